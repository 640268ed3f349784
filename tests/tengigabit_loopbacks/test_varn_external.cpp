// The 10-gigabit external loopback through a plug over the device model:
// the speeds the adapter offers, a missing plug, and counts for speeds the
// adapter does not have.
#include <cstring>
#include <deque>
#include <string>

#include "devices/phy/clause45_phy.h"
#include "dakt_internal.h"
#include "varn_i.h"
#include "varn_loopbacks_fixture.h"

namespace test_varn_external_cases {

using namespace varn_loopbacks;

class VarnExternal : public VarnLoopbacksTest {
protected:
    // A Q502 whose copper PHY offers the speeds of its ability register
    // (1.4: bit 0 10 Gb/s, 4 1 Gb/s, 5 100 Mb/s) from power-up.
    DAKT_ADAPTER_NODE* OpenWith(uint16_t abilities, const std::string& keys) {
        Boot(VarnLine(kQ502Id, "phy=0x01540200 " + keys));
        Ten().Phy(0)->Set(1, 4, abilities);
        DAKT_ADAPTER_NODE* node = Node(kVarnLbBus, kOpenFlags);
        VekSetDebugPrintMask(0x900000u | 0x10000u);
        return node;
    }
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node, DAKT_EXTERNAL_LOOPBACK_COUNTS counts, DAKT_STOP stop = 0) {
        std::memset(message_, 'x', sizeof(message_));
        message_[sizeof(message_) - 1] = '\0';
        return _DaktVarnExternalLoopbackTest(node, &counts, message_, &stop);
    }
    char message_[96];
};

TEST_F(VarnExternal, APlugPassesEverySpeedTheAdapterOffers) {
    DAKT_ADAPTER_NODE* node = OpenWith(0x0031, "plug=loopback");
    ASSERT_NE(node, nullptr);
    uint32_t capabilities = 0;
    ASSERT_EQ(VekGetLinkCapabilities(node->AdapterHandle, &capabilities), VEK_SUCCESS);
    EXPECT_EQ(capabilities & 0xAAu, 0xA8u) << std::hex << capabilities;
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[1] = 7;
    counts.Packets[2] = 9;
    counts.Packets[5] = 11;
    EXPECT_EQ(Run(node, counts), VEK_SUCCESS) << Log();
    EXPECT_EQ(Ten().port().counters.sent, 7u + 9u + 11u);
    EXPECT_STREQ(message_, "");
    EXPECT_TRUE(Logged("Performing Ext. Loopback @ 100Mbps ...\n"));
    EXPECT_TRUE(Logged("Performing Ext. Loopback @ 10000Mbps ...\n"));
    EXPECT_TRUE(Logged("External Loopback success - 0 data verify failure, 11 data successes\n"));
    EXPECT_TRUE(Logged("ExternalLoopback test - successful.\n"));
}

// Without the plug nothing comes back: five attempts, then the speed fails
// and its line is left for the caller.
TEST_F(VarnExternal, WithoutAPlugTheFirstSpeedFails) {
    DAKT_ADAPTER_NODE* node = OpenWith(0x0011, "");
    ASSERT_NE(node, nullptr);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[5] = 4;
    counts.Packets[2] = 4;
    EXPECT_EQ(Run(node, counts), 0xC86B7017u);
    EXPECT_EQ(Times("attempt "), 5u);
    EXPECT_TRUE(Logged("attempt 5 of 5\n"));
    EXPECT_STREQ(message_, "External Loopback Test failed loopback at 1000Mbps.\n");
    EXPECT_FALSE(Logged("@ 10000Mbps"));
}

// The 10 Mb/s count runs with the link forced to 10 Mb/s (mask 0x2), not
// at 100 Mb/s. No modelled PHY offers 10 Mb/s, so the board's speeds are
// given to the shared code directly: the PHY, which has nothing to
// advertise at 10 Mb/s, offers nothing, and even the plug gives no link at
// that speed rather than one at another.
TEST_F(VarnExternal, TheTenMegabitCountRunsAtTenMegabits) {
    DAKT_ADAPTER_NODE* node = OpenWith(0x0011, "plug=loopback");
    ASSERT_NE(node, nullptr);
    VarnHw(node->AdapterHandle)->phy.speeds_supported |= 0x2;
    VekSetDebugPrintMask(0x900000u | 0x10000u | 0x1000u);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[0] = 5;
    EXPECT_EQ(Run(node, counts), 0xC86B7017u);
    EXPECT_EQ(Ten().port().counters.sent, 0u);
    EXPECT_TRUE(Logged("Performing Ext. Loopback @ 10Mbps ...\n"));
    EXPECT_TRUE(Logged(" AutoNegAdvertisedSpeedDuplex = 0x2\n")) << Log();
    EXPECT_TRUE(Logged(" ForcedSpeedDuplex            = 0x2\n")) << Log();
    EXPECT_FALSE(Logged(" ForcedSpeedDuplex            = 0x8\n"));
    EXPECT_STREQ(_DaktFailureCause(), "The adapter reports no link at 10 Mb/s: nothing in the port links at that "
                                      "speed (no loopback plug is fitted, or the far end of the cable does not run "
                                      "that speed)\n");
}

// Each pass runs at the speed it names: the link comes up offering that
// speed alone before the PHY turns round, so the plug, which answers the
// port's own offer, links at it. A link that still reports another speed
// (LINKS scripted at 10 Gb/s) fails the pass, whatever came back, and the
// cause names the speed it ran at.
TEST_F(VarnExternal, EachPassRunsAtTheSpeedItNames) {
    DAKT_ADAPTER_NODE* node = OpenWith(0x0031, "plug=loopback");
    ASSERT_NE(node, nullptr);
    VekSetDebugPrintMask(0x900000u | 0x10000u | 0x2000u);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[1] = 3;
    counts.Packets[2] = 3;
    EXPECT_EQ(Run(node, counts), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("100mb full link found.\n"));
    EXPECT_TRUE(Logged("1gb full link found.\n"));

    // Up at 10 Gb/s on every read of the run.
    Ten().links_script = std::deque<uint32_t>(100000, 0xC0000000u | 3u << 28);
    counts.Packets[1] = 0;
    EXPECT_EQ(Run(node, counts), 0xC86B7017u);
    EXPECT_STREQ(message_, "External Loopback Test failed loopback at 1000Mbps.\n");
    EXPECT_STREQ(_DaktFailureCause(),
                 "The adapter reports link at 10000 Mb/s, not at 1000 Mb/s: the pass did not run at the speed it "
                 "names\n");
}

// An operator's stop ends the first speed with "Operator termination" and
// its line, and no further speed runs.
TEST_F(VarnExternal, AnOperatorStopEndsTheTest) {
    DAKT_ADAPTER_NODE* node = OpenWith(0x0011, "plug=loopback");
    ASSERT_NE(node, nullptr);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[2] = 6;
    counts.Packets[5] = 6;
    EXPECT_EQ(Run(node, counts, 1), 0x486B6004u);
    EXPECT_STREQ(message_, "External Loopback Test cancelled by user during 1000Mbps test.\n");
    EXPECT_FALSE(Logged("@ 10000Mbps"));
}

// Counts only for speeds the adapter lacks run nothing: 1, after the message
// was emptied. None of the four counts the family reads: 1, the message kept.
TEST_F(VarnExternal, CountsForMissingSpeedsRunNothing) {
    DAKT_ADAPTER_NODE* node = OpenWith(0x0030, "plug=loopback");
    ASSERT_NE(node, nullptr);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = {};
    counts.Packets[5] = 10;
    EXPECT_EQ(Run(node, counts), VEK_INVALID_PARAMETER);
    EXPECT_EQ(Ten().port().counters.sent, 0u);
    EXPECT_TRUE(Logged("Extlb returns: "));
    EXPECT_FALSE(Logged("Incorrect number of packets"));
    EXPECT_EQ(message_[0], '\0');
    // The cause names the speeds the port runs (its PHY's abilities 0x0030:
    // 100 Mb/s and 1 Gb/s).
    EXPECT_STREQ(_DaktFailureCause(),
                 "No frame count was given at a speed this adapter runs its external loopback at (100, 1000 Mb/s)\n");
    counts.Packets[5] = 0;
    counts.Packets[3] = 10;  // 2.5 Gb/s: not a speed this family runs
    EXPECT_EQ(Run(node, counts), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Incorrect number of packets set for all supported speeds"));
    EXPECT_EQ(message_[0], 'x');
    EXPECT_EQ(_DaktVarnExternalLoopbackTest(node, nullptr, nullptr, nullptr), VEK_INVALID_PARAMETER);
}

}  // namespace test_varn_external_cases
