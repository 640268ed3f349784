// The SR-IOV side of a gigabit physical function (the Q316's): the shared
// capability (devices/sriov/sriov_capability.h) with one 16 KB GigabitVfDevice
// window per VF, each tied to the PF's mailbox of the same number.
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
#include "devices/sriov/sriov_capability.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::gigabit {

class GigabitDevice;

class GigabitSriov {
public:
    static constexpr unsigned kCapability = sriov::SriovCapability::kCapability;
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
    unsigned total() const { return capability_->total(); }
    // The capability's registers as they stand.
    uint16_t Control() const { return capability_->Control(); }
    uint16_t NumVfs() const { return capability_->NumVfs(); }
    uint32_t VfBar(unsigned index) const { return capability_->VfBar(index); }
    // The VFs whose windows are decoded now (0 while VFs are off).
    unsigned Enabled() const { return capability_->Enabled(); }
    uint64_t Stride() const { return capability_->Stride(); }
    // The PF's VF receive (0x0C8C) and transmit (0x0C90) enables.
    uint32_t receive_enables = 0;
    uint32_t transmit_enables = 0;

private:
    GigabitVfDevice* IndirectVf();
    bool ReadPfRegister(uint32_t offset, uint32_t* value);
    bool WritePfRegister(uint32_t offset, uint32_t value);

    std::vector<std::unique_ptr<GigabitVfDevice>> vfs_;
    std::unique_ptr<sriov::SriovCapability> capability_;
    uint32_t indirect_address_ = 0;
};

}  // namespace sim::gigabit
