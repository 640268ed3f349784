// The SR-IOV side of a 10-gigabit physical function (`sriov=N` in a
// description): the shared capability (devices/sriov/sriov_capability.h)
// with one 16 KB TengigabitVfDevice window per VF, VF n on the PF's mailbox
// channel n. The first VF's routing offset is 0x180 and the stride 2; the VF
// device ID is 0x10ED on the Q352 map and 0x1515 on the later ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/sriov/sriov_capability.h"
#include "devices/tengigabit/tengigabit_vf.h"

namespace sim {
class Machine;
}

namespace sim::tengigabit {

class TengigabitDevice;

class TengigabitSriov {
public:
    static constexpr uint16_t kFirstVfOffset = 0x180;
    static constexpr uint16_t kVfStride = 2;
    static constexpr uint64_t kVfWindow = TengigabitVfDevice::kWindowLength;

    // `total` VFs (1-64) behind the function's configuration space and its
    // register BAR.
    TengigabitSriov(Machine& machine, PciFunction& function, TengigabitDevice& pf, unsigned total, uint16_t vf_device_id);
    TengigabitSriov(const TengigabitSriov&) = delete;
    TengigabitSriov& operator=(const TengigabitSriov&) = delete;

    TengigabitVfDevice& vf(unsigned number) { return *vfs_[number % vfs_.size()]; }
    const sriov::SriovCapability& capability() const { return *capability_; }

private:
    TengigabitVfDevice* IndirectVf();

    std::vector<std::unique_ptr<TengigabitVfDevice>> vfs_;
    std::unique_ptr<sriov::SriovCapability> capability_;
    uint32_t indirect_address_ = 0;
};

}  // namespace sim::tengigabit
