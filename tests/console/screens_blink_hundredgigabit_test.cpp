// The device selection's blink key on a 100-gigabit adapter: the firmware
// model's identification LED goes on for each blink and back to its default.
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "screen_fixture.h"
#include "sim_pci.h"
#include "vek_device.h"
#include "vek_os.h"

namespace screens_blink_hundredgigabit_cases {

using screens::Char;

class HundredGigabitBlink : public screens::ScreenTest {
protected:
    HundredGigabitBlink()
        : ScreenTest("kw-module installed\n"
                     "pci 0000:12:00.0 id=8086:1592 subsystem=8086:0002 class=020000 bar0=mem64:0xe9000000:8M "
                     "model=hundred-gigabit mac=5A6B7C8D9E00\n") {}
    sim::hundredgigabit::HundredgigabitDevice& Device() {
        sim::PciFunction* function = machine_->pci->Find(0, 0x12, 0, 0);
        return *dynamic_cast<sim::hundredgigabit::HundredgigabitDevice*>(function->model.get());
    }
};

TEST_F(HundredGigabitBlink, TheBlinkKeyTurnsTheLedOnAndRestoresIt) {
    ASSERT_EQ(VekInitializeOsEx(0), 0u);
    // Blink polls the keys between its blinks: Escape after the second.
    Script(std::vector<screens::Key>{Char('b'), Char('z'), screens::kEscape, Char('x')});
    VEK_DEVICE_LOCATION location = {};
    VEK_STATUS status = 0;
    Capture([&] { status = TumSelectDevice(DAKT_LIST_SUPPORTED_DEVICES, nullptr, &location); });
    EXPECT_EQ(status, TUM_USER_EXIT);
    const auto& changes = Device().led_changes;
    ASSERT_EQ(changes.size(), 4u) << "two blinks";
    for (size_t i = 0; i + 1 < changes.size(); i += 2) {
        EXPECT_TRUE(changes[i].second);
        EXPECT_FALSE(changes[i + 1].second);
        EXPECT_GE(changes[i + 1].first - changes[i].first, 1'000'000'000ull) << "on for the second asked";
    }
    EXPECT_FALSE(Device().led_identify) << "restored";
    EXPECT_EQ(Global_VekAdapters[0], nullptr) << "released after blinking";
}

}  // namespace screens_blink_hundredgigabit_cases
