// A virtual function of a 10-gigabit physical function as its driver meets
// it: a register window with the function's control register (bit 26 resets
// the function; the bit clears itself) and its side of the mailbox it shares
// with the physical function: the control register at 0x002FC, whose PF
// message, PF acknowledge and reset-done bits clear when read, and the 16
// message words at 0x00200. The link status at 0x00010 reads what the
// physical function's LINKS register reads (0 without a physical function).
#pragma once

#include <cstdint>
#include <map>

#include "devices/mailbox/vf_mailbox.h"

namespace sim {
class Machine;
}

namespace sim::tengigabit {

class TengigabitDevice;

class TengigabitVfDevice : public mailbox::VfFunction {
public:
    static constexpr size_t kWindowLength = 0x4000;

    TengigabitVfDevice(Machine& machine, TengigabitDevice* pf, unsigned vf_number);

    // Registers the window at `base`.
    void Attach(uintptr_t base);

    // One 32-bit access as the bus delivers it.
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value);

    // Register accesses by offset.
    std::map<uint32_t, uint32_t> reads;
    std::map<uint32_t, uint32_t> writes;

private:
    TengigabitDevice* pf_;
};

}  // namespace sim::tengigabit
