// The hub parts' indirect window onto their own registers: the address goes
// into 0x5B64, write data into 0x5B6C, then a command into 0x5B60 (bit 0
// starts, bit 1 makes it a write); bit 2 reports it done, and a read leaves
// the register's value in 0x5B68.
#include "devices/gigabit/gigabit_device.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t INDIRECT_COMMAND = 0x5B60;
constexpr uint32_t INDIRECT_ADDRESS = 0x5B64;
constexpr uint32_t INDIRECT_READ_DATA = 0x5B68;
constexpr uint32_t INDIRECT_WRITE_DATA = 0x5B6C;
constexpr uint32_t COMMAND_START = 1u << 0;
constexpr uint32_t COMMAND_WRITE = 1u << 1;
constexpr uint32_t COMMAND_DONE = 1u << 2;
constexpr uint32_t kRegisterOffsetMask = 0x1FFFF;

}  // namespace

void GigabitDevice::AddHubIndirectWindow(Table& table) {
    table[INDIRECT_COMMAND] = {"INDIRECT_CMD", 0, nullptr, &GigabitDevice::WriteIndirectCommand};
    table[INDIRECT_ADDRESS] = {"INDIRECT_ADDR", 0, nullptr, nullptr};
    table[INDIRECT_READ_DATA] = {"INDIRECT_RDATA", 0, nullptr, &GigabitDevice::WriteReadOnly};
    table[INDIRECT_WRITE_DATA] = {"INDIRECT_WDATA", 0, nullptr, nullptr};
}

void GigabitDevice::WriteIndirectCommand(uint32_t, uint32_t value) {
    values_[INDIRECT_COMMAND] = value & (COMMAND_START | COMMAND_WRITE);
    if ((value & COMMAND_START) == 0 || faults.indirect_never_done) return;
    const uint32_t target = values_[INDIRECT_ADDRESS] & kRegisterOffsetMask & ~3u;
    if ((value & COMMAND_WRITE) != 0) {
        Write(target, 4, values_[INDIRECT_WRITE_DATA]);
    } else {
        const uint32_t data = Read(target, 4);
        values_[INDIRECT_READ_DATA] = data;
    }
    values_[INDIRECT_COMMAND] |= COMMAND_DONE;
}

}  // namespace sim::gigabit
