// The SR-IOV capability of a gigabit physical function (the Q316's, at
// configuration offset 0x160) and the virtual functions it brings up: while
// VF Enable and VF Memory Space Enable are set, VF BAR 0 holds one 16 KB
// register window per enabled VF (each a GigabitVfDevice, tied to the PF's
// mailbox of the same number) and VF BAR 3 one 16 KB MSI-X window per VF,
// both a system page or 16 KB apart, whichever is larger.
//
// The PF side that belongs with them: the VF receive and transmit enables
// (0x0C8C, 0x0C90) and the indirect window onto a VF's registers (0x5B88
// address: bit 31 enable, VF number from bit 16, byte offset in bits 15:0;
// 0x5B8C data).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devices/gigabit/gigabit_vf.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::gigabit {

class GigabitDevice;

class GigabitSriov {
public:
    static constexpr unsigned kCapability = 0x160;
    static constexpr unsigned kLength = 0x40;
    static constexpr uint16_t kFirstVfOffset = 0x80;
    static constexpr uint16_t kVfStride = 2;
    static constexpr uint16_t kVfDeviceId = 0x10CA;
    static constexpr uint64_t kVfWindow = 0x4000;

    // Builds the capability into the function's configuration space and
    // takes over the PF registers above; `total` VFs (1-8).
    GigabitSriov(Machine& machine, PciFunction& function, GigabitDevice& pf, unsigned total);
    GigabitSriov(const GigabitSriov&) = delete;
    GigabitSriov& operator=(const GigabitSriov&) = delete;

    GigabitVfDevice& vf(unsigned number) { return *vfs_[number % vfs_.size()]; }
    unsigned total() const { return static_cast<unsigned>(vfs_.size()); }
    // The capability's registers as they stand.
    uint16_t Control() const;
    uint16_t NumVfs() const;
    uint32_t VfBar(unsigned index) const;
    // The VFs whose windows are decoded now (0 while VFs are off).
    unsigned Enabled() const { return decoded_; }
    uint64_t Stride() const;
    // The PF's VF receive (0x0C8C) and transmit (0x0C90) enables.
    uint32_t receive_enables = 0;
    uint32_t transmit_enables = 0;

private:
    uint32_t Config32(unsigned offset) const;
    void PutConfig32(unsigned offset, uint32_t value);
    bool WriteCapability(unsigned offset, unsigned width, uint32_t value);
    void Decode();
    GigabitVfDevice* IndirectVf();
    bool ReadPfRegister(uint32_t offset, uint32_t* value);
    bool WritePfRegister(uint32_t offset, uint32_t value);

    PciFunction& function_;
    std::vector<std::unique_ptr<GigabitVfDevice>> vfs_;
    // The VFs' MSI-X windows: plain storage, a map per VF.
    std::vector<std::map<uint32_t, uint32_t>> msix_;
    unsigned decoded_ = 0;
    uint32_t indirect_address_ = 0;
};

}  // namespace sim::gigabit
