// The paths from the controller to the devices around it: each port's I2C
// parameter register drives a two-wire bus bit by bit, its I2C command
// register moves one 16-bit word to or from a device, and the sideband
// fabric reaches 32-bit registers of other units.
#include <limits>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace {
constexpr uint32_t kExtI2cParams = 0x881ACu;   // + 4 x port
constexpr uint32_t kExtI2cCommand = 0x881E0u;  // + 4 x port
constexpr uint32_t kExtSidebandCommand = 0xBE708u;
constexpr uint32_t kExtSidebandData = 0xBE70Cu;
constexpr uint32_t kExtBitBang = 1u << 8;
constexpr uint32_t kExtClockOut = 1u << 9;
constexpr uint32_t kExtDataOut = 1u << 10;
constexpr uint32_t kExtDataRelease = 1u << 11;
constexpr uint32_t kExtDataIn = 1u << 12;
constexpr uint32_t kExtClockRelease = 1u << 13;
constexpr uint32_t kExtClockIn = 1u << 14;
constexpr uint32_t kExtRead = 1u << 27;
constexpr uint32_t kExtReady = 1u << 29;
constexpr uint32_t kExtError = 1u << 31;
constexpr uint32_t kExtBusy = 1u << 31;
constexpr uint32_t kExtSidebandErrors = 3u << 18;

unsigned ExtPort(uint32_t offset, uint32_t base) { return (offset - base) / 4; }
bool ExtInBlock(uint32_t offset, uint32_t base) { return offset >= base && offset < base + 16 && offset % 4 == 0; }
}  // namespace

bool FortygigabitDevice::ReadExtPhyPaths(uint32_t offset, uint32_t* value) {
    if (ExtInBlock(offset, kExtI2cParams)) {
        const i2c::Bus& bus = ext_i2c[ExtPort(offset, kExtI2cParams)];
        uint32_t read = values_.Get(offset) & ~(kExtDataIn | kExtClockIn);
        if (bus.Data()) read |= kExtDataIn;
        if (bus.Clock(Now())) read |= kExtClockIn;
        *value = read;
        return true;
    }
    if (ExtInBlock(offset, kExtI2cCommand)) {
        const unsigned port = ExtPort(offset, kExtI2cCommand);
        const uint32_t stored = values_.Get(offset);
        const bool done = !i2c_command_stuck && Now() >= i2c_command_done_at[port];
        *value = done ? stored | kExtReady : stored & ~(kExtReady | kExtError);
        return true;
    }
    if (offset == kExtSidebandCommand) {
        const bool busy = sideband_stuck || Now() < sideband_done_at;
        *value = sideband_command | (busy ? kExtBusy : 0u) | (!busy && sideband_error ? kExtSidebandErrors : 0u);
        return true;
    }
    if (offset == kExtSidebandData) {
        *value = sideband[sideband_command & 0x7001FFFFu];
        return true;
    }
    return false;
}

bool FortygigabitDevice::WriteExtPhyPaths(uint32_t offset, uint32_t value) {
    if (ExtInBlock(offset, kExtI2cParams)) {
        values_[offset] = value & ~(kExtDataIn | kExtClockIn);
        // Open drain: a line is high when released or driven high; without
        // bit-bang enable the controller lets both go.
        const bool enabled = (value & kExtBitBang) != 0;
        const bool clock = !enabled || (value & (kExtClockOut | kExtClockRelease)) != 0;
        const bool data = !enabled || (value & (kExtDataOut | kExtDataRelease)) != 0;
        ext_i2c[ExtPort(offset, kExtI2cParams)].Drive(clock, data, Now());
        return true;
    }
    if (ExtInBlock(offset, kExtI2cCommand)) {
        const unsigned port = ExtPort(offset, kExtI2cCommand);
        // Ready and error are the controller's; the host's copies are ignored.
        uint32_t command = value & ~(kExtReady | kExtError);
        i2c_commands.push_back(command);
        i2c_command_done_at[port] = Now() + i2c_command_ns;
        const uint32_t key = port << 3 | ((command >> 24) & 7u);
        const uint32_t reg = (command >> 16) & 0xFFu;
        auto found = i2c_command_devices.find(key);
        if (found == i2c_command_devices.end() || reg + 1 >= found->second.size()) {
            command |= kExtError;
        } else if ((command & kExtRead) != 0) {
            command = (command & ~0xFFFFu) | found->second[reg] | static_cast<uint32_t>(found->second[reg + 1]) << 8;
        } else {
            found->second[reg] = static_cast<uint8_t>(command);
            found->second[reg + 1] = static_cast<uint8_t>(command >> 8);
        }
        values_[offset] = command;
        return true;
    }
    if (offset == kExtSidebandCommand) {
        sideband_command = value & 0x7001FFFFu;
        sideband_done_at = Now() + sideband_busy_ns;
        return true;
    }
    if (offset == kExtSidebandData) {
        sideband[sideband_command] = value;
        return true;
    }
    return false;
}

}  // namespace sim::fortygigabit
