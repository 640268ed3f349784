// The SR-IOV capability of a physical function (configuration offset 0x160)
// and the windows of its virtual functions, shared by the gigabit and
// 10-gigabit models: a family gives the VF count, routing offset and stride,
// VF device ID and each VF's register window, and keeps what its PF registers
// do for the VFs. It is not linked into the extended capability list, and VFs
// exist only in the physical space (no bus-scan function, no MSI-X table).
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
