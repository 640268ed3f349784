// The VLAN and wake-up filter tests over the gigabit model's VLAN filter
// table and wake-up filters.
#include <string>

#include "offloads_fixture.h"

namespace offloads_vlan_cases {

using offloads_test::OffloadsTest;

constexpr VEK_STATUS kFailedVlanValidation = 0x486B7020u;
constexpr VEK_STATUS kWakeUpMissed = 0xC86B8020u;

size_t Lines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// The library enables every id but 32-63 and the even ones of 4064-4095.
// The loopback's 4096 tagged frames take the enabled ids and come back
// stripped; the 48 frames of the refused ids in the second half stay away.
// A filter table that drops nothing lets them back.
TEST_F(OffloadsTest, EnabledVlanFramesLoopBackAndRefusedOnesStayAway) {
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        Gigabit().faults.vlan_filter_ignored = ignored;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
        const VEK_STATUS status = _DaktGenericTestVlan(node_, parameters, nullptr, &stop_);
        const std::string log = Log();
        if (!ignored) {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(Lines(log, "Received packet and stripped VLAN tag: "), 4096u);
            EXPECT_TRUE(Logged("stripped VLAN tag: 0x001F\n"));
            EXPECT_FALSE(Logged("stripped VLAN tag: 0x0020\n"));
            EXPECT_TRUE(Logged("stripped VLAN tag: 0x0FE1\n"));
            EXPECT_FALSE(Logged("stripped VLAN tag: 0x0FE0\n"));
            EXPECT_EQ(Gigabit().port().counters.sent, 4096u + 48u);
            EXPECT_TRUE(Logged("Running VLAN test with disabled VIDs\n"));
        } else {
            EXPECT_EQ(status, kFailedVlanValidation) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        }
        EXPECT_TRUE(Logged("VLAN Loopback function testing enabled VIDs returned " +
                           std::string(ignored ? "486b7020" : "00000000") + "\n"));
        // The caller's record keeps what the test set; filtering is off again.
        EXPECT_EQ(parameters->DontResetAdapter, 1u);
        EXPECT_EQ(parameters->PacketFormat, 0xFF190001u);
        EXPECT_EQ(parameters->PacketsToSend, 4096u);
        EXPECT_EQ(VekReadMacRegister32Value(node_->AdapterHandle, 0x100) & (1u << 18), 0u);
    }
}

// A revision-0 Q401-class part loops its frames as copies of 2048 bytes a
// transmit. Each copy goes out with an enabled id in front of the frame's
// own tag (id 1); the receive side takes the outer one off, and the frame
// comes back as it was built.
TEST_F(OffloadsTest, CopiesOfAVlanFrameLoopBackWithTheirOwnTagOnARevisionZeroQ401) {
    ASSERT_NE(OpenGigabit(0x1533, "family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M phy-id=0x01410C00 "
                                  "words=0x12:0x4000,0x19:0x4000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum"),
              nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktGenericTestVlan(node_, parameters, nullptr, &stop_), 0u) << Log().substr(0, 3000);
    EXPECT_TRUE(Logged("Entering _DaktGenericTestTransmitAndReceiveLockStepEx\n"));
    EXPECT_TRUE(Logged("Running VLAN test with disabled VIDs\n"));
    EXPECT_EQ(Gigabit().port().counters.sent, 4096u + 48u);
}

// A table whose refused words read as all enabled: the second half finds
// no id to send and passes.
TEST_F(OffloadsTest, AFilterAcceptingEveryIdSendsNothingInTheSecondHalf) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    Gigabit().faults.stuck_high[0x5604] = 0xFFFFFFFFu;
    Gigabit().faults.stuck_high[0x57FC] = 0xFFFFFFFFu;
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktGenericTestVlan(node_, parameters, nullptr, &stop_), 0u);
    EXPECT_EQ(Gigabit().port().counters.sent, 4096u);
    EXPECT_TRUE(Logged("Running VLAN test with disabled VIDs\n"));
}

TEST_F(OffloadsTest, TheClientVlanTestLoopsTenPlainFramesBack) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktClientTestVlan(node_, parameters, nullptr, &stop_), 0u);
    EXPECT_EQ(Gigabit().port().counters.sent, 10u);
    EXPECT_EQ(parameters->VlanFilteringEnabled, 0u);
    EXPECT_EQ(parameters->VlanStrippingEnabled, 1u);
    EXPECT_EQ(parameters->PacketFormat, 0xFF030001u);
}

// Pass 0 (the magic packet to everyone) allows MAG, MC and BC; a status of
// the magic-packet bit alone passes, the exact-match bit fails.
TEST_F(OffloadsTest, WakeUpStatusBitsOutsideAPassFailIt) {
    struct Case {
        const char* name;
        uint32_t kept;
        uint32_t extra;
        VEK_STATUS expected;
        const char* line;
    };
    for (const Case& c :
         {Case{"as built", 0xFFFFFFFFu, 0, 0, "DaktTestWakeUpFilters: Filter check for BC / MC passed!\n"},
          Case{"magic bit only", 0x2, 0, 0, "DaktTestWakeUpFilters: Filter check for BC / MC passed!\n"},
          Case{"exact match", 0xFFFFFFFFu, 0x4, kWakeUpMissed,
               "DaktTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
        Gigabit().faults.wake_up_bits_kept = c.kept;
        Gigabit().faults.wake_up_extra_bits = c.extra;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
        parameters->AcceptBroadcastPackets = 1;
        EXPECT_EQ(_DaktGenericTestWakeUpFilters(node_, parameters, 0, &stop_), c.expected);
        EXPECT_TRUE(Logged(c.line)) << Log();
        EXPECT_EQ(Gigabit().port().counters.sent, c.expected == 0 ? 3u : 1u);
        // Passing, the last frame (a plain broadcast) leaves the broadcast bit.
        uint32_t status = 0;
        VekReadMacRegister32(node_->AdapterHandle, 0x5810, &status);
        EXPECT_EQ(status, c.expected != 0 ? 0x16u : (0x10u & c.kept));
    }
}

}  // namespace offloads_vlan_cases
