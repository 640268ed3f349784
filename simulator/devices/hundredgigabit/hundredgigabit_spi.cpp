// The 100-gigabit MAC's SPI controller reaches the flash array as it lies:
// programming only clears bits, an erase sets the 4 KB sector to 0xFF, and
// both persist with the rest of the flash.
#include <algorithm>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

flash::SpiController::Array HundredgigabitDevice::SpiArray() {
    flash::SpiController::Array array;
    array.size = [this] { return static_cast<uint32_t>(flash().size()); };
    array.read = [this](uint32_t at) { return flash()[at]; };
    array.program = [this](uint32_t at, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t>& chip = flash();
        for (size_t i = 0; i < bytes.size(); ++i) chip[at + i] &= bytes[i];
        SaveFlash(at, bytes.size());
    };
    array.erase_sector = [this](uint32_t at) {
        std::vector<uint8_t>& chip = flash();
        const size_t end = std::min<size_t>(chip.size(), size_t(at) + flash::SpiController::kSectorBytes);
        std::fill(chip.begin() + at, chip.begin() + static_cast<std::ptrdiff_t>(end), 0xFF);
        SaveFlash(at, end - at);
    };
    return array;
}

}  // namespace sim::hundredgigabit
