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

    // The internal switch (gigabit_vf_queues.cpp). While the PF's pools are
    // on (MRQC low bits 011), a unicast frame VF `vf` sends whose destination
    // is a receive address of another pool stays inside the adapter: an
    // enabled VF of that pool that may receive gets it in its receive
    // queue, any other pool is the PF's receive path. Every other frame goes
    // to the wire. A frame to the VF's own pool goes to the wire too.
    void SwitchVfFrame(unsigned vf, const std::vector<uint8_t>& frame);
    // A frame the PF's receive filter gave pool `pool`: true when an
    // enabled VF of that pool that may receive took it over (stored or
    // lost for want of a buffer), false when it stays with the PF.
    bool DeliverToPool(int pool, const std::vector<uint8_t>& frame);
    bool VfMayReceive(unsigned vf) const { return vf < Enabled() && ((receive_enables >> vf) & 1) != 0; }
    bool VfMayTransmit(unsigned vf) const { return vf < Enabled() && ((transmit_enables >> vf) & 1) != 0; }
    uint32_t switched_frames = 0;  // frames the switch kept inside the adapter
    // Frames another pool's traffic puts into the destination's queue ahead
    // of the next frame the switch keeps inside the adapter.
    std::vector<std::vector<uint8_t>> foreign_ahead;
    // Switches that break the feature for tests.
    struct Faults {
        bool switch_drops_vf_frames = false;  // frames from one pool to another vanish in the switch
        bool vf_transmit_stalls = false;       // a VF's transmit tail moves nothing
        bool vf_receive_lost = false;          // frames for a VF never reach its queue
    } faults;

private:
    GigabitVfDevice* IndirectVf();
    bool ReadPfRegister(uint32_t offset, uint32_t* value);
    bool WritePfRegister(uint32_t offset, uint32_t value);

    GigabitDevice& pf_;
    std::vector<std::unique_ptr<GigabitVfDevice>> vfs_;
    std::unique_ptr<sriov::SriovCapability> capability_;
    uint32_t indirect_address_ = 0;
};

}  // namespace sim::gigabit
