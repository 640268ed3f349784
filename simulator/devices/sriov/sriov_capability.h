// The SR-IOV capability of a physical function (at configuration offset
// 0x160 on the parts modelled here) and the windows of its virtual
// functions: while VF Enable and VF Memory Space Enable are set, VF BAR 0
// holds one register window per enabled VF and VF BAR 3 one MSI-X window per
// VF (plain storage), both a system page or the window length apart,
// whichever is larger. Writes land only in the capability's writable bits.
//
// A family model gives the VF count, the routing offset and stride, the VF
// device ID and each VF's register window; what the PF's own registers do
// for its VFs stays with the family.
//
// The SR-IOV capability is one part both the gigabit and the 10-gigabit models
// use; a family gives its VF count, routing offset and stride, VF device ID
// and a register window per VF, and keeps what its PF registers do for the
// VFs. It sits at configuration offset 0x160 (the function becomes PCI
// Express): TotalVFs and InitialVFs N, System Page Size 1 at power-up; the
// control word (0x168), NumVFs (0x170), System Page Size (0x180) and VF BAR 0
// and 3 (0x184, 0x190; 16 KB a VF, the low four bits read 0, the other VF BARs
// read 0) take writes, the rest is read-only. While VF Enable and VF Memory
// Space Enable (control bits 0 and 3) are set, the function decodes for each
// of the first min(NumVFs, N) VFs a 16 KB register window at VF BAR 0 + n x
// stride and a 16 KB MSI-X window at VF BAR 3 + n x stride (plain storage),
// the stride being 16 KB or the system page (4 KB shifted by the lowest bit
// set in System Page Size), whichever is larger; nothing is decoded while a VF
// BAR is 0 (no firmware places them: software or a test writes them). Limits:
// the capability is not linked into the extended capability list at 0x100; VF
// windows exist only in the physical space (the bus scan, sysfs and the kernel
// module know no VF function), and a VF's MSI-X window holds no table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim_pci.h"

namespace sim::sriov {

// One VF's register window as the bus reaches it.
struct VfWindow {
    std::function<uint32_t(uint32_t offset, unsigned width)> read;
    std::function<void(uint32_t offset, unsigned width, uint32_t value)> write;
};

struct SriovLayout {
    uint16_t first_vf_offset = 0x80;
    uint16_t vf_stride = 2;
    uint16_t vf_device_id = 0;
    uint64_t window = 0x4000;
};

class SriovCapability {
public:
    static constexpr unsigned kCapability = 0x160;
    static constexpr unsigned kLength = 0x40;

    // Builds the capability into the function's configuration space (made
    // 4 KB) and takes over its configuration writes there; one window per
    // VF the function offers.
    SriovCapability(PciFunction& function, const SriovLayout& layout, std::vector<VfWindow> windows);
    SriovCapability(const SriovCapability&) = delete;
    SriovCapability& operator=(const SriovCapability&) = delete;

    unsigned total() const { return static_cast<unsigned>(windows_.size()); }
    // The capability's registers as they stand.
    uint16_t Control() const;
    uint16_t NumVfs() const;
    uint32_t VfBar(unsigned index) const;
    // The VFs whose windows are decoded now (0 while VFs are off).
    unsigned Enabled() const { return decoded_; }
    uint64_t Stride() const;

private:
    uint32_t Config32(unsigned offset) const;
    void PutConfig32(unsigned offset, uint32_t value);
    uint32_t WritableBits(unsigned offset) const;
    bool WriteCapability(unsigned offset, unsigned width, uint32_t value);
    void Decode();

    PciFunction& function_;
    SriovLayout layout_;
    std::vector<VfWindow> windows_;
    std::vector<std::map<uint32_t, uint32_t>> msix_;
    unsigned decoded_ = 0;
};

}  // namespace sim::sriov
