// GPIO pin levels of the 40-gigabit controller and the Qsm PHY set's reset
// line on one of them.
#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace {
constexpr uint32_t kQsmGpioControl = 0x88100;  // + 4 x pin
constexpr uint32_t kQsmPinLevels = 0x8817C;
constexpr uint32_t kQsmPinDrive = 0x88184;
constexpr uint32_t kQsmDrive = 1u << 6;
constexpr uint32_t kQsmLevel = 1u << 5;
constexpr uint32_t kQsmOutputMask = 0x390;
constexpr uint32_t kQsmOutput = 0x10;
}  // namespace

// The line idles high: the set runs.
void FortygigabitDevice::AttachQsmResetLine(unsigned pin, phy::QsmPhy* phy) {
    qsm_reset_lines[pin & 0x1Fu] = phy;
    values_[kQsmPinLevels] = values_.Get(kQsmPinLevels) | 1u << (pin & 0x1Fu);
    phy->ResetLine(true);
}

bool FortygigabitDevice::WriteQsmGpio(uint32_t offset, uint32_t value) {
    if (offset == kQsmPinLevels) return true;  // the pins' levels are read-only
    if (offset != kQsmPinDrive) return false;
    gpio_drives.push_back(value);
    const unsigned pin = value & 0x1Fu;
    if ((value & kQsmDrive) == 0 || pin >= 30) return true;
    if ((values_.Get(kQsmGpioControl + 4 * pin) & kQsmOutputMask) != kQsmOutput) return true;
    const bool high = (value & kQsmLevel) != 0;
    const uint32_t levels = values_.Get(kQsmPinLevels);
    values_[kQsmPinLevels] = high ? levels | 1u << pin : levels & ~(1u << pin);
    auto line = qsm_reset_lines.find(pin);
    if (line != qsm_reset_lines.end()) line->second->ResetLine(high);
    return true;
}

}  // namespace sim::fortygigabit
