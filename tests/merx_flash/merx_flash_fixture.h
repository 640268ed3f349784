// 100-gigabit adapters opened for flash access with the library's own admin
// queue; the flash modules as the device holds them and combined images
// copied from its flash.
#pragma once

#include "../merx_nvm/merx_nvm_fixture.h"
#include "vek_flash.h"

namespace merx_flash_test {

using merx_nvm_test::Descriptor;
using module7_test::Answer;
using sim::hundredgigabit::HundredgigabitDevice;

constexpr uint32_t kFlashFlags = 0x70000000u;  // admin queue, shadow RAM and flash
constexpr uint16_t kType14 = 0x42;
constexpr uint16_t kType7 = 0x44;
constexpr uint16_t kType13 = 0x46;

class MerxFlashTest : public merx_nvm_test::MerxNvmTest {
protected:
    // The flash messages of the opening are shown too.
    void OpenFlash(const std::string& keys = "", uint32_t flags = kFlashFlags) {
        Boot(module7_test::AdapterLine(0x12, 0x1592, 0, keys));
        if (HasFatalFailure()) return;
        ShowNvmMessages();
        ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
    }

    HundredgigabitDevice::ModulePlace Place(uint16_t type) {
        const auto place = Device().FlashModule(type);
        EXPECT_TRUE(place.has_value());
        return place.value_or(HundredgigabitDevice::ModulePlace{});
    }
    // The active and the update bank of a module, as the device holds them.
    std::vector<uint8_t> Bank(uint16_t type, bool active = true) {
        const auto place = Place(type);
        const uint32_t at = active ? Device().ActiveBank(place) : Device().UpdateBank(place);
        const auto& chip = Device().flash();
        return std::vector<uint8_t>(chip.begin() + at, chip.begin() + at + place.size);
    }
    // A combined image: the device's flash as it is.
    std::vector<uint8_t> Image() { return Device().flash(); }

    // The commands of one opcode for one module type.
    std::vector<Descriptor> SentFor(uint16_t opcode, uint16_t type) {
        std::vector<Descriptor> found;
        for (const Descriptor& desc : Sent(opcode)) {
            if (desc.Word(20) == type) found.push_back(desc);
        }
        return found;
    }
    static uint8_t Flags(const Descriptor& desc) { return desc.Byte(19); }
};

}  // namespace merx_flash_test
