// The transmit FIFO's back-pressure test: the pin the port owns, the signal
// a burst asserts until it has drained, and the MAC that never gets it.
#include "selftests_fixture.h"

namespace tosk_selftests {
namespace {

class FifoTests : public SelfTest {
protected:
    // A port whose NVM gives PF 0 the LAN port `port` (map version 0x2011,
    // the MAC module at 0x300, its PF table at 0x310).
    DAKT_ADAPTER_NODE* OpenFifo(uint16_t port) {
        DAKT_ADAPTER_NODE* node = Open(0x158A);
        // The shadow RAM and the flash bank the firmware reads it from.
        const std::pair<uint32_t, uint16_t> words[] = {
            {0x07, 0x0300}, {0x29, 0x2011}, {0x315, 0x0010}, {0x316, 0x0300}, {0x310, port}, {0x311, 0}};
        for (const auto& [word, value] : words) {
            Forty().config().shadow_ram[word] = value;
            Forty().chip()->contents()[2 * word] = static_cast<uint8_t>(value);
            Forty().chip()->contents()[2 * word + 1] = static_cast<uint8_t>(value >> 8);
        }
        return node;
    }
};

TEST_F(FifoTests, ThePinOfThePortCarriesTheBackPressure) {
    struct Case {
        uint32_t pin_port;  // 0x88108 bits 0-1
        uint32_t bit;
    };
    for (const Case& c : {Case{0, 0x4}, Case{1, 0x1000}}) {
        SCOPED_TRACE(c.pin_port);
        DAKT_ADAPTER_NODE* node = OpenFifo(0);
        Forty().Write(0x88108, c.pin_port);
        const size_t from = Forty().writes.size();
        EXPECT_EQ(node->DaktFuncTestFifo(node, nullptr), VEK_SUCCESS) << Log();
        std::vector<uint32_t> controls;
        for (size_t i = from; i < Forty().writes.size(); ++i) {
            if (Forty().writes[i].first == 0x88180) controls.push_back(Forty().writes[i].second);
        }
        EXPECT_EQ(controls, (std::vector<uint32_t>{c.bit, 0}));
        EXPECT_EQ(Forty().back_pressure_asserts, 1u) << "the burst asserted the pin";
        EXPECT_EQ(Forty().Read(0x88180), 0u) << "back-pressure released";
        EXPECT_EQ(Forty().Read(0x8817C) & 0x1004u, 0u);
        EXPECT_TRUE(Logged("FIFO test succeeded.\n"));
    }
}

// The link goes back to the settings it had, loopback mode included.
TEST_F(FifoTests, TheLinkGetsItsOwnSettingsBack) {
    DAKT_ADAPTER_NODE* node = OpenFifo(0);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    ASSERT_EQ(VekGetLinkSettings(handle, &settings), VEK_SUCCESS);
    settings.LoopbackMode = 1;
    ASSERT_EQ(VekResetLink(handle, &settings, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(node->DaktFuncTestFifo(node, nullptr), VEK_SUCCESS) << Log();
    VEK_LINK_SETTINGS after = {};
    after.Size = sizeof(after);
    ASSERT_EQ(VekGetLinkSettings(handle, &after), VEK_SUCCESS);
    EXPECT_EQ(after.LoopbackMode, 1u);
}

// The pin is active only while the burst drains at 40 Gb/s, and only once
// the control asks for it; the control reads the signal the MAC took.
TEST_F(FifoTests, ABurstAssertsTheAskedPinUntilItHasDrained) {
    OpenFifo(0);
    sim::fortygigabit::FortygigabitDevice& forty = Forty();
    forty.BackPressureBurst(5000);  // nothing asked for: nothing asserted
    EXPECT_EQ(forty.Read(0x8817C) & 0x1004u, 0u);
    forty.Write(0x88180, 0xFFFFFFFFu);
    EXPECT_EQ(forty.Read(0x88180), 0u) << "no burst yet: the MAC took nothing";
    forty.Write(0x88180, 0x1000u);
    forty.BackPressureBurst(5000);  // 1000 ns of wire time
    EXPECT_EQ(forty.Read(0x8817C) & 0x1004u, 0x1000u);
    EXPECT_EQ(forty.Read(0x88180), 0x1000u);
    (*machine_)->clock.Advance(999);
    EXPECT_EQ(forty.Read(0x8817C) & 0x1004u, 0x1000u);
    (*machine_)->clock.Advance(1);
    EXPECT_EQ(forty.Read(0x8817C) & 0x1004u, 0u) << "drained";
    EXPECT_EQ(forty.Read(0x88180), 0x1000u) << "the MAC keeps what it took";
}

// A control that drops the request and pins that never assert both leave
// the MAC without the signal.
TEST_F(FifoTests, AMacThatNeverGetsTheSignalFailsTheTest) {
    for (bool pins_quiet : {false, true}) {
        SCOPED_TRACE(pins_quiet ? "pins never assert" : "control write dropped");
        DAKT_ADAPTER_NODE* node = OpenFifo(0);
        Forty().back_pressure_ignored = !pins_quiet;
        Forty().back_pressure_never_asserts = pins_quiet;
        EXPECT_EQ(node->DaktFuncTestFifo(node, nullptr), DAKT_FIFO_TEST_FAILED);
        EXPECT_TRUE(Logged("MAC did't get backpressure signal.\n")) << Log();
        EXPECT_TRUE(Logged("FIFO test failed.\n"));
        EXPECT_EQ(Forty().back_pressure_asserts, 0u);
    }
}

}  // namespace
}  // namespace tosk_selftests
