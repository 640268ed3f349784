// Loopback places chosen through the link reset: a frame sent in MAC or PHY
// loopback comes back through the rings with nobody on the cable, the
// Q351's link-mode select follows the forced speed, asking for the place the
// device is in changes nothing, and the analog register slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../tengigabit_txrx/txrx_fixture.h"
#include "devices/phy/clause45_phy.h"
#include "vek_adapter.h"
#include "vek_phynvm.h"

namespace tengigabit_txrx_test {
namespace test_loopback_cases {

constexpr uint32_t HLREG0 = 0x04240;
constexpr uint32_t AUTOC = 0x042A0;
constexpr uint32_t kMacLoopback = 1u << 15;
constexpr uint32_t kLmsMask = 0xE000;

class Loopback : public TxRxTest {
protected:
    // Opens and starts without a partner on the cable.
    void StartAlone(uint16_t device_id) {
        OpenDevice(device_id);
        StartUnits();
    }
    void StartUnits() {
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
        ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    }

    // A frame sent comes back byte for byte.
    void ExpectLoopedBack(size_t length, uint8_t seed) {
        const std::vector<uint8_t> frame = Frame(length, seed);
        ASSERT_EQ(Send(frame), VEK_SUCCESS);
        const Received got = Receive();
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.data, frame);
    }

    VEK_STATUS ResetTo(uint32_t mode, uint32_t forced = 0x80) {
        VEK_LINK_SETTINGS settings = handle_->LinkSettings;
        settings.LoopbackMode = mode;
        settings.ForcedSpeedDuplex = forced;
        VEK_LINK_STATE state;
        std::memset(&state, 0x5A, sizeof(state));
        const VEK_STATUS status = VekResetLink(handle_, &settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state));
        last_state_ = state;
        return status;
    }

    VEK_LINK_STATE last_state_{};
};

TEST_F(Loopback, MacLoopbackBringsTheFrameBackThroughTheRings) {
    StartAlone(kQ352);
    ASSERT_EQ(ResetTo(1), VEK_SUCCESS);
    EXPECT_NE(Reg(HLREG0) & kMacLoopback, 0u);
    EXPECT_EQ(Reg(AUTOC) & (kLmsMask | 0x1), 0x2000u | 0x1) << "LMS 001 with the link forced up";
    EXPECT_EQ(last_state_.LoopbackMode, 1u);
    ExpectLoopedBack(124, 0x21);

    // Leaving the loopback restores the link-mode select and sends frames
    // to the empty cable again.
    const uint32_t original_lms = VarnHw(handle_)->mac.orig_autoc & kLmsMask;
    ASSERT_EQ(ResetTo(0), VEK_SUCCESS);
    EXPECT_EQ(Reg(HLREG0) & kMacLoopback, 0u);
    EXPECT_EQ(Reg(AUTOC) & (kLmsMask | 0x1), original_lms);
    EXPECT_EQ(VarnInterface(handle_)->LoopbackMode, 0u);
    ASSERT_EQ(Send(Frame(60, 0x31)), VEK_SUCCESS);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
}

// A Q502 with a copper PHY on its MDIO bus loops in the PHY's PCS: the MAC
// keeps its own loopback off and the frame still comes back.
TEST_F(Loopback, PhyLoopbackBringsTheFrameBackThroughThePhy) {
    OpenDevice(kQ502);
    sim::tengigabit::PhyConfig config;
    config.address = 0;
    sim::tengigabit::Clause45Phy& phy = Device().AddPhy(config);
    phy.Set(3, 0x0000, 0x2040);
    uint32_t identifier = 0;
    ASSERT_EQ(VekGetPhyId(handle_, &identifier), VEK_SUCCESS);
    ASSERT_EQ(VarnHw(handle_)->phy.type, varn_phy_fw_copper);
    StartUnits();

    ASSERT_EQ(ResetTo(2), VEK_SUCCESS);
    EXPECT_EQ(phy.Peek(3, 0x0000), 0x6040);
    EXPECT_EQ(Reg(HLREG0) & kMacLoopback, 0u);
    EXPECT_EQ(last_state_.LoopbackMode, 2u);
    ExpectLoopedBack(146, 0x47);

    ASSERT_EQ(ResetTo(0), VEK_SUCCESS);
    EXPECT_EQ(phy.Peek(3, 0x0000), 0x2040);
    ASSERT_EQ(Send(Frame(60, 0x53)), VEK_SUCCESS);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
}

TEST_F(Loopback, Q351LinkModeFollowsTheForcedSpeed) {
    struct Case {
        uint32_t forced;
        uint32_t lms;
    };
    for (const Case c : {Case{0x20, 0x0000}, Case{0x80, 0x2000}, Case{0x8, 0x2000}}) {
        OpenDevice(kQ351);
        Device().Set(AUTOC, 0xE000);
        ASSERT_EQ(ResetTo(1, c.forced), VEK_SUCCESS);
        EXPECT_EQ(Device().Peek(AUTOC), c.lms | 0x1000 | 0x1) << "forced 0x" << std::hex << c.forced;
        // The analog lanes turned for the loop.
        EXPECT_EQ(Device().analog[0x24] & 0x10, 0x10);
        for (uint32_t reg : {0x0B, 0x0C, 0x0D}) EXPECT_EQ(Device().analog[reg] & 0xF0, 0xF0) << reg;
        EndMachine();
    }
}

TEST_F(Loopback, RequestingTheCurrentPlaceWritesNothing) {
    StartAlone(kQ352);
    Device().Set(HLREG0, Device().Peek(HLREG0) | kMacLoopback);
    Device().Set(AUTOC, 0x0000C0A0);
    ASSERT_EQ(ResetTo(1), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(AUTOC), 0x0000C0A0u);
    EXPECT_EQ(VarnInterface(handle_)->LoopbackMode, 1u);
}

// The Q352 clean-up of the Q351's MAC-loopback lanes is the Q351's only.
TEST_F(Loopback, Q351LanesAreUndoneBeforeTheNextPlace) {
    OpenDevice(kQ351);
    Device().analog[0x24] = 0x12;
    Device().analog[0x0B] = 0xF7;
    ASSERT_EQ(ResetTo(3), VEK_SUCCESS);  // transceiver loopback
    EXPECT_EQ(Device().analog[0x24], 0x03);
    EXPECT_EQ(Device().analog[0x0B], 0x07);
    EXPECT_EQ(Device().analog[0x07] & 0x10, 0x10);
    EXPECT_EQ(VarnInterface(handle_)->LoopbackMode, 3u);
    EndMachine();

    OpenDevice(kQ352);
    Device().analog[0x24] = 0x13;
    (void)ResetTo(0);
    EXPECT_EQ(Device().analog[0x24], 0x13);
}

TEST_F(Loopback, AnalogPagesStopAt15) {
    OpenDevice(kQ352);
    Device().analog[0x42] = 0x9C;
    Device().analog[1] = 0x3B;
    uint8_t value = 0x5A;
    EXPECT_EQ(VekReadAnalogReg8Ex(handle_, 15, 0x42, &value), 1u);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(Device().analog[1], 0x3B) << "no page selected";
    ASSERT_EQ(VekReadAnalogReg8Ex(handle_, 7, 0x42, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x9C);
    EXPECT_EQ(Device().analog[1], 7);
    ASSERT_EQ(VekWriteAnalogReg8Ex(handle_, 13, 0x43, 0x6D), VEK_SUCCESS);
    EXPECT_EQ(Device().analog[0x43], 0x6D);
    EXPECT_EQ(Device().analog[1], 13);
}

}  // namespace test_loopback_cases
}  // namespace tengigabit_txrx_test

namespace tengigabit_txrx_test {
namespace test_loopback_cases {

TEST_F(Loopback, LineLoopbackIsRefusedWhileAnotherPlaceIsOn) {
    StartAlone(kQ352);
    Device().Set(0x042B8, 0x00000105);
    ASSERT_EQ(VekSetLineLoopback(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x042B8), 0x00000905u);
    ASSERT_EQ(VekSetLineLoopback(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x042B8), 0x00000105u);
    ASSERT_EQ(ResetTo(1), VEK_SUCCESS);
    EXPECT_EQ(VekSetLineLoopback(handle_, TRUE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(Device().Peek(0x042B8), 0x00000105u);
}

}  // namespace test_loopback_cases
}  // namespace tengigabit_txrx_test
