// The link reset that refuses a speed the adapter lacks, and the
// identification LED's blink over the LED control register.
#include <gtest/gtest.h>

#include <cstring>

#include "../tengigabit_txrx/txrx_fixture.h"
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
    Device().Set(LEDCTL, 0x8A1B2C3D);
    Device().led_changes.clear();
    const uint64_t before = Now();
    ASSERT_EQ(VekBlinkAdapterLed(handle_, 0, 100), VEK_SUCCESS);
    const auto& changes = Device().led_changes;
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.front().value, 0x8A1B2C4Eu) << "blink control in the low byte";
    EXPECT_EQ(changes.back().value, 0x8A1B2C3Du);
    EXPECT_LT(Now() - before, 100'000'000u) << "no blinking";
}

TEST_F(TxRxTest, BlinkAlternatesForTheSeconds) {
    OpenDevice(kQ502);
    Device().Set(LEDCTL, 0x8A1B2C3D);
    Device().led_changes.clear();
    const uint64_t before = Now();
    ASSERT_EQ(VekBlinkAdapterLed(handle_, 1, 250), VEK_SUCCESS);
    EXPECT_GE(Now() - before, 1'000'000'000u);
    // Set-up, four toggles, off and the restore.
    EXPECT_GE(Device().led_changes.size(), 7u);
    EXPECT_EQ(Device().Peek(LEDCTL), 0x8A1B2C3Du);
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
