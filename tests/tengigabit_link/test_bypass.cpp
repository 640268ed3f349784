// The bypass controls of a bypass adapter (device 0x155C, function 0) over
// the controller's control word behind the extended pins.
#include <gtest/gtest.h>

#include "../module3/module3_fixture.h"
#include "varn_i.h"
#include "vek_adapter.h"

namespace module3_test {
namespace test_bypass_cases {

class Bypass : public Module3Test {
protected:
    void OpenBypass(uint16_t device_id = 0x155C) {
        StartMachine(TenGigabitLine(3, device_id, "bypass=q502"), 0, 0x200);
        ASSERT_EQ(Open(3, 0x80000000u), VEK_SUCCESS);
    }
    uint32_t& Control() { return Device().bypass.control; }
};

TEST_F(Bypass, ModesAreFieldsOfTheControlWord) {
    OpenBypass();
    ASSERT_NE(handle_->Functions.SetBypassMode, nullptr);
    Control() = 0x0003A9C1;  // every field holding something
    // Mode 4 ("no action") stores 0; the event field reads back as 4.
    ASSERT_EQ(handle_->Functions.SetBypassMode(handle_, 2, 4), VEK_SUCCESS);
    EXPECT_EQ(Control() & 0x3FFFFFFF & ~0xCu, 0x0003A901u & ~0xCu) << std::hex << Control();
    uint32_t mode = 0xA5A5A5A5u;
    ASSERT_EQ(handle_->Functions.GetBypassMode(handle_, 2, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 4u);
    ASSERT_EQ(handle_->Functions.GetBypassMode(handle_, 0, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 1u);
    ASSERT_EQ(handle_->Functions.SetBypassMode(handle_, 5, 3), VEK_SUCCESS);
    ASSERT_EQ(handle_->Functions.GetBypassMode(handle_, 5, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(handle_->Functions.SetBypassMode(handle_, 6, 1), 1u);
    EXPECT_EQ(handle_->Functions.SetBypassMode(handle_, 1, 5), 1u);
    EXPECT_EQ(handle_->Functions.GetBypassMode(handle_, 6, &mode), 1u);
}

TEST_F(Bypass, WatchdogTimeoutAndEnable) {
    OpenBypass();
    Control() = 0;
    ASSERT_EQ(handle_->Functions.SetBypassWatchdogTimer(handle_, 5), VEK_SUCCESS);
    ASSERT_EQ(handle_->Functions.EnableBypassWatchdogTimer(handle_, TRUE), VEK_SUCCESS);
    uint8_t enabled = 0xA5;
    uint32_t timeout = 0xA5A5A5A5u;
    ASSERT_EQ(handle_->Functions.GetBypassWatchdogSettings(handle_, &enabled, &timeout), VEK_SUCCESS);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(timeout, 5u);
    EXPECT_EQ(handle_->Functions.SetBypassWatchdogTimer(handle_, 8), 1u);
}

TEST_F(Bypass, OnlyBypassDevicesHaveTheSlots) {
    StartMachine(TenGigabitLine(3, kQ502, "bypass=q502"), 0, 0x200);
    ASSERT_EQ(Open(3, 0x80000000u), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.SetBypassMode, nullptr);
}

}  // namespace test_bypass_cases
}  // namespace module3_test
