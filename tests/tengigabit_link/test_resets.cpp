// The link reset that refuses a speed the adapter lacks or brings a
// dual-rate module up, the identification LED's blink over the LED control
// register, and the adapter reset.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../tengigabit_txrx/txrx_fixture.h"
#include "devices/i2c/i2c_bus.h"
#include "shared/varn_mac.h"
#include "vek_adapter.h"

namespace tengigabit_txrx_test {
namespace test_resets_cases {

constexpr uint32_t LEDCTL = 0x00200;
constexpr uint32_t AUTOC = 0x042A0;

TEST_F(TxRxTest, LinkResetRefusesASpeedTheAdapterLacks) {
    OpenDevice(kQ352);
    VekSetDebugPrintMask(0x1000);
    Device().Set(AUTOC, 0x0000C0A0);
    Device().links_script = {(1u << 30) | 0x30000000};
    VEK_LINK_SETTINGS settings = handle_->LinkSettings;
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = 0x800;  // 5 Gb/s
    VEK_LINK_STATE state;
    std::memset(&state, 0x5A, sizeof(state));
    EXPECT_EQ(VekResetLink(handle_, &settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state)), 1u);
    EXPECT_EQ(Device().Peek(AUTOC), 0x0000C0A0u) << "the link is left as it was";
    EXPECT_EQ(state.Size, 36u);
    EXPECT_EQ(state.LinkEstablished, 1);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x80u);
    EXPECT_TRUE(Logged("Unsupported autoneg speed settings 0x800")) << Log();
}

TEST_F(TxRxTest, BlinkWithoutSecondsTurnsTheLedOffAndGivesTheRegisterBack) {
    OpenDevice(kQ502);
    Device().Set(LEDCTL, 0x8A4B0C2D);
    Device().led_changes.clear();
    const uint64_t before = Now();
    ASSERT_EQ(VekBlinkAdapterLed(handle_, 0, 100), VEK_SUCCESS);
    const auto& changes = Device().led_changes;
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.front().value, 0x8A4B0C4Eu) << "blink control in the low byte";
    EXPECT_EQ(changes.back().value, 0x8A4B0C2Du);
    EXPECT_LT(Now() - before, 100'000'000u) << "no blinking";
}

TEST_F(TxRxTest, BlinkAlternatesForTheSeconds) {
    OpenDevice(kQ502);
    Device().Set(LEDCTL, 0x8A4B0C2D);
    Device().led_changes.clear();
    const uint64_t before = Now();
    ASSERT_EQ(VekBlinkAdapterLed(handle_, 1, 250), VEK_SUCCESS);
    EXPECT_GE(Now() - before, 1'000'000'000u);
    // Set-up, four toggles, off and the restore.
    EXPECT_GE(Device().led_changes.size(), 7u);
    EXPECT_EQ(Device().Peek(LEDCTL), 0x8A4B0C2Du);
}

}  // namespace test_resets_cases
}  // namespace tengigabit_txrx_test

namespace tengigabit_txrx_test {
namespace test_resets_cases {

// The reset leaves a MAC loopback the link reset entered: it puts the
// default link settings back and applies their place.
TEST_F(TxRxTest, AdapterResetReturnsToTheDefaultLinkSettings) {
    Start(kQ352);
    VEK_LINK_SETTINGS defaults = handle_->LinkSettings;
    VEK_LINK_SETTINGS settings = defaults;
    settings.LoopbackMode = 1;
    settings.ForcedSpeedDuplex = 0x80;
    ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    ASSERT_NE(Reg(0x04240) & (1u << 15), 0u);
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 1), VEK_SUCCESS);
    Device().reset_bits.clear();

    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Reg(0x04240) & (1u << 15), 0u) << "MAC loopback left";
    EXPECT_EQ(VarnInterface(handle_)->LoopbackMode, 0u);
    EXPECT_EQ(handle_->LinkSettings.LoopbackMode, 0u);
    EXPECT_EQ(handle_->LinkSettings.Size, 36u);
    EXPECT_EQ(VekGetCurrentTxQueue(handle_), 0u);
    ASSERT_FALSE(Device().reset_bits.empty());
    EXPECT_EQ(Device().reset_bits.front() & 0x8, 0x8u) << "the link reset comes first on a Q352";
}

// An FPGA platform's reset waits a second more for the part to settle.
TEST_F(TxRxTest, AdapterResetWaitsLongerOnAnFpgaPlatform) {
    Start(kQ352);
    auto reset_ms = [&] {
        const uint64_t start = (*machine_)->clock.Now();
        EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
        return ((*machine_)->clock.Now() - start) / 1'000'000;
    };
    const uint64_t silicon = reset_ms();
    VarnHw(handle_)->mac.fpga_platform = true;
    const uint64_t fpga = reset_ms();
    EXPECT_GE(fpga, silicon + 1000) << silicon;
    EXPECT_LT(fpga, silicon + 1100) << silicon;
}

}  // namespace test_resets_cases
}  // namespace tengigabit_txrx_test

namespace tengigabit_txrx_test {
namespace test_resets_cases {

// A dual-rate SR/SX module from a supported maker in a Q352's cage.
std::vector<uint8_t> DualRateModule() {
    std::vector<uint8_t> bytes(256, 0);
    bytes[0] = 0x03;   // SFP
    bytes[3] = 0x10;   // 10GBASE-SR
    bytes[6] = 0x01;   // 1000BASE-SX
    bytes[37] = 0x00;  // the maker's OUI
    bytes[38] = 0x1B;
    bytes[39] = 0x21;
    return bytes;
}

// Neither speed links: the set-up tries 10 Gb/s, then 1 Gb/s, then 10 Gb/s
// once more on its own, and still advertises both.
TEST_F(TxRxTest, MultispeedFibreWithoutLinkEndsWithOneMoreTenGigabitAttempt) {
    machine_ = std::make_unique<testing_support::ScopedMachine>(
        module3_test::TenGigabitLine(3, 0x10FB, "", "mac=001b21000e00 checksum"));
    Device().i2c.Add(std::make_unique<sim::i2c::ByteMemory>(0xA0, DualRateModule()));
    ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
    ASSERT_EQ(Open(3, kOpenHardware), VEK_SUCCESS);
    ASSERT_TRUE(VarnHw(handle_)->phy.multispeed_fiber);
    Device().links_script = {0};
    VekSetDebugPrintMask(0x10000);
    VEK_LINK_SETTINGS settings = handle_->LinkSettings;
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = 0xA0;  // 10 Gb/s and 1 Gb/s
    settings.LoopbackMode = 0;
    ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Occurrences("Entering varn_setup_mac_link_multispeed_fiber\n"), 2u) << Log();
    EXPECT_EQ(VarnHw(handle_)->phy.autoneg_advertised, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL);
}

}  // namespace test_resets_cases
}  // namespace tengigabit_txrx_test
