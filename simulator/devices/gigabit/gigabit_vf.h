// A virtual function of a gigabit physical function (device IDs 0x10CA and
// 0x1520) as its driver meets it: a small register window with the device
// control register (bit 26 resets the function), a status register that
// shows the physical function's link, and its side of the mailbox it shares
// with the physical function (control at 0x0C40, 16 words at 0x0800).
//
// The mailbox is channel n of the physical function's model; a description
// ties the function to it with `model=gigabit-vf pf=SSSS:BB:DD.F vf=N`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "devices/mailbox/vf_mailbox.h"
#include "devices/ring/descriptor_ring.h"
#include "sim_pci.h"

namespace sim {
class Machine;
}

namespace sim::gigabit {

class GigabitDevice;

class GigabitVfDevice : public DeviceModel, public mailbox::VfFunction {
public:
    static constexpr size_t kWindowLength = 0x4000;

    // Tied to a PF model's mailbox n; `pf` gives the link state (may be null:
    // link up at 1000 full).
    GigabitVfDevice(Machine& machine, GigabitDevice* pf, unsigned vf_number);

    // Registers the window at `base`.
    void Attach(uintptr_t base);
    // Puts the device behind the function's memory BAR 0.
    void AttachToFunction(PciFunction& function);

    uint32_t Read(uint32_t offset, unsigned width);
    void Write(uint32_t offset, unsigned width, uint32_t value);
    // The rest of the window is a plain register file: the free-running
    // packet and octet counters (0x0F10-0x0F3C), the queue registers. Tests
    // set the counters here.
    uint32_t Peek(uint32_t offset) const;
    void Poke(uint32_t offset, uint32_t value) { registers_[offset & ~3u] = value; }

    unsigned vf_number() const { return vf_number_; }

    // The VF's data path (gigabit_vf_queues.cpp): two transmit and two
    // receive queues in the window's queue blocks (0x3800/0x2800 + 0x100 n).
    // A frame for the VF goes into receive queue 0 while the PF lets the VF
    // receive, the queue is on and a buffer is posted; false when it was not
    // stored.
    static constexpr unsigned kVfQueues = 2;
    bool ReceiveVfFrame(const std::vector<uint8_t>& frame);
    // Frames the VF lost for want of a posted buffer.
    uint32_t missed_frames = 0;

private:
    bool IsVfTransmitTail(uint32_t offset) const;
    void RunVfTransmitQueue(unsigned queue);

    GigabitDevice* pf_;
    unsigned vf_number_;
    std::map<uint32_t, uint32_t> registers_;
    std::array<ring::TransmitPacket, kVfQueues> vf_transmit_state_{};
};

}  // namespace sim::gigabit
