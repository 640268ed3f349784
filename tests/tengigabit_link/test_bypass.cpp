// The bypass controls of a bypass adapter (device 0x155C, function 0) over
// the controller's control word behind the extended pins.
#include <gtest/gtest.h>

#include <vector>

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

// The controller answers an exchange during the next one: after another
// command (here the log walk's EEPROM reads) the control word still reads as
// it is, not as that command's answer.
TEST_F(Bypass, TheControlWordReadsTrueAfterAnotherCommand) {
    OpenBypass();
    Control() = 0x0003A9C1;
    ASSERT_EQ(handle_->Functions.ClearBypassLog(handle_), VEK_SUCCESS);
    uint32_t mode = 0xA5A5A5A5u;
    ASSERT_EQ(handle_->Functions.GetBypassMode(handle_, 2, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 3u);  // bits 7:6
    ASSERT_EQ(handle_->Functions.GetBypassMode(handle_, 0, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 1u);  // bits 1:0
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

// The log: base 0x10 in EEPROM byte 1, five bytes an entry, event word low
// byte first (bit 26 valid, bit 27 cleared), then the action byte.
class BypassLog : public Bypass {
protected:
    static constexpr uint32_t kBase = 0x10;
    void PutEntry(uint32_t position, uint32_t event, uint8_t action) {
        uint8_t* at = Device().bypass.eeprom + kBase + 5 * position;
        for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(event >> (8 * i));
        at[4] = action;
    }
    uint32_t Event(uint32_t position) {
        const uint8_t* at = Device().bypass.eeprom + kBase + 5 * position;
        return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
    }
    // The EEPROM writes the controller took, by the address they wrote.
    std::vector<uint32_t> Writes() {
        std::vector<uint32_t> addresses;
        for (uint32_t command : Device().bypass.commands) {
            if ((command & 0xE0010000u) == 0xA0010000u) addresses.push_back((command >> 8) & 0xFF);
        }
        return addresses;
    }
    void OpenWithLog(uint8_t head) {
        OpenBypass();
        Device().bypass.eeprom[1] = kBase;
        Device().bypass.log_head = head;
    }
};

TEST_F(BypassLog, ClearingMarksTheValidEntriesFromTheHeadDownOldestFirst) {
    OpenWithLog(1);
    ASSERT_NE(handle_->Functions.ClearBypassLog, nullptr);
    PutEntry(1, 0x04A1B2C3, 0x11);   // newest
    PutEntry(0, 0x05D4E5F6, 0x22);
    PutEntry(43, 0x0471829A, 0x33);  // position 0 is followed by 43
    PutEntry(42, 0x0C123456, 0x44);  // already cleared: the walk stops
    PutEntry(41, 0x04ABCDEF, 0x55);  // valid, but beyond the stop
    ASSERT_EQ(handle_->Functions.ClearBypassLog(handle_), VEK_SUCCESS);
    EXPECT_EQ(Writes(), (std::vector<uint32_t>{kBase + 5 * 43 + 3, kBase + 0 + 3, kBase + 5 + 3}));
    EXPECT_EQ(Event(1), 0x0CA1B2C3u);
    EXPECT_EQ(Event(0), 0x0DD4E5F6u);
    EXPECT_EQ(Event(43), 0x0C71829Au);
    EXPECT_EQ(Event(41), 0x04ABCDEFu);
    EXPECT_EQ(Device().bypass.eeprom[kBase + 5 * 1 + 4], 0x11) << "the action byte stays";

    Device().bypass.commands.clear();
    ASSERT_EQ(handle_->Functions.ClearBypassLog(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Writes().empty()) << "a cleared log is left alone";
}

TEST_F(BypassLog, AnInvalidHeadLeavesTheLogAlone) {
    OpenWithLog(7);
    PutEntry(7, 0x08A1B2C3, 0x11);  // bit 26 clear
    PutEntry(6, 0x04D4E5F6, 0x22);
    ASSERT_EQ(handle_->Functions.ClearBypassLog(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Event(6), 0x04D4E5F6u);
}

TEST_F(BypassLog, AFullLogIsWalkedFortyThreeEntriesDeep) {
    OpenWithLog(20);
    for (uint32_t position = 0; position <= 43; ++position) PutEntry(position, 0x04000000 | position, 0x60);
    ASSERT_EQ(handle_->Functions.ClearBypassLog(handle_), VEK_SUCCESS);
    EXPECT_EQ(Writes().size(), 43u);
    EXPECT_EQ(Event(21), 0x04000015u) << "the one entry beyond the walk";
    EXPECT_EQ(Event(22), 0x0C000016u);
}

TEST_F(Bypass, OnlyBypassDevicesHaveTheSlots) {
    StartMachine(TenGigabitLine(3, kQ502, "bypass=q502"), 0, 0x200);
    ASSERT_EQ(Open(3, 0x80000000u), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.SetBypassMode, nullptr);
    EXPECT_EQ(handle_->Functions.ClearBypassLog, nullptr);
}

}  // namespace test_bypass_cases
}  // namespace module3_test
