// The 40-gigabit external loopback over the device model: the boards'
// speeds, the counts and an operator's stop.
#include <cstring>
#include <initializer_list>
#include <string>

#include "tosk_traffic_fixture.h"

namespace test_tosk_loopback_cases {

using namespace tosk_traffic;

class ToskExternal : public ToskTraffic {
protected:
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node, std::initializer_list<uint32_t> counts, DAKT_STOP stop = 0) {
        DAKT_EXTERNAL_LOOPBACK_COUNTS record = {};
        uint32_t i = 0;
        for (uint32_t count : counts) record.Packets[i++] = count;
        std::memset(message_, 'x', sizeof(message_));
        message_[sizeof(message_) - 1] = '\0';
        stop_ = stop;
        return node->DaktFuncExternalLoopbackTest(node, &record, message_, &stop_);
    }
    char message_[80];
    DAKT_STOP stop_ = 0;
};

TEST_F(ToskExternal, TheBoardsOverridesDecideTheSpeeds) {
    struct Case {
        uint16_t device_id;
        const char* runs;
        const char* skipped;
    };
    const Case cases[] = {
        {0x37D2, "@ 10000Mbps", "@ 1000Mbps"},
        {0x1589, "@ 10000Mbps", "@ 1000Mbps"},
        {0x37D1, "@ 1000Mbps", "@ 10000Mbps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_id);
        DAKT_ADAPTER_NODE* node = Open(c.device_id);
        ASSERT_NE(node, nullptr);
        VekSetDebugPrintMask(0x900000u);
        // Counts at 1 Gb/s and 10 Gb/s; no loopback comes back, so the first
        // speed run fails and ends the walk.
        EXPECT_NE(Run(node, {0, 0, 3, 0, 0, 4, 0}), VEK_SUCCESS);
        EXPECT_TRUE(Logged(std::string("Performing Ext. Loopback ") + c.runs)) << Log();
        EXPECT_FALSE(Logged(std::string("Performing Ext. Loopback ") + c.skipped));
    }
}

TEST_F(ToskExternal, CountsForNoSpeedItRunsAnswerOne) {
    DAKT_ADAPTER_NODE* node = Open(0x37D2);
    ASSERT_NE(node, nullptr);
    VekSetDebugPrintMask(0x900000u);
    // Only the 10 Mb/s count: no speed of this family takes it.
    EXPECT_EQ(Run(node, {9, 0, 0, 0, 0, 0, 0}), 1u);
    EXPECT_TRUE(Logged("Incorrect number of packets set for all supported speeds"));
    EXPECT_EQ(message_[0], 'x');  // the message is left alone
    // A count only for a speed the board does not run: nothing runs.
    EXPECT_EQ(Run(node, {0, 0, 0, 0, 0, 0, 5}), 1u);
    EXPECT_FALSE(Logged("Performing Ext. Loopback"));
    EXPECT_EQ(message_[0], '\0');
}

TEST_F(ToskExternal, AStopDuringTenGigabitLeavesTheCancelLine) {
    DAKT_ADAPTER_NODE* node = Open(0x37D2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Run(node, {0, 0, 3, 0, 0, 4, 0}, 1), 0x486B6004u);
    EXPECT_STREQ(message_, "External Loopback Test cancelled by user during 10000Mbps test.\n");
}

}  // namespace test_tosk_loopback_cases
