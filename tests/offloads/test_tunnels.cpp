// The tunnel tests: the filtering tests' frame schedule, a tunnel frame that
// no steering moves off queue 0, and the checksum-error bits the offload
// tests need in their first pass, over the gigabit model's write-back.
#include "offloads_fixture.h"

namespace offloads_tunnel_cases {

using offloads_test::OffloadsTest;

// A family's tunnel steering that steers nothing.
VEK_STATUS SteerNothing(DAKT_ADAPTER_NODE*, uint32_t, void*) { return VEK_SUCCESS; }

TEST(OffloadsTunnelSchedule, MultiplesOfSevenThenFiveThenThreeGetTheTunnelFrames) {
    struct Case {
        uint32_t n;
        uint32_t kind;  // 0 inner TCP, 1 inner UDP, 2 inner SCTP, 3 plain
    };
    for (const Case& c : {Case{0, 0}, Case{7, 0}, Case{35, 0}, Case{105, 0}, Case{5, 1}, Case{10, 1}, Case{15, 1},
                          Case{3, 2}, Case{9, 2}, Case{33, 2}, Case{1, 3}, Case{2, 3}, Case{499, 3}, Case{490, 0}}) {
        EXPECT_EQ(_DaktTunnelFilteringFrameKind(c.n), c.kind) << c.n;
    }
}

TEST_F(OffloadsTest, ATunnelFrameLeftOnQueueZeroEndsTheFilteringTest) {
    for (bool vxlan : {true, false}) {
        SCOPED_TRACE(vxlan);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        node_->DaktFuncConfigureFiltersForTunneledPackets = SteerNothing;
        node_->DaktFuncCleeanUpFiltersForTunneledPackets = SteerNothing;
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
        parameters->AcceptBroadcastPackets = 1;
        parameters->CustomProtocolInfo[79] = 1;  // the builder's own header values
        const VEK_STATUS status = vxlan ? _DaktGenericTestVxlanFiltering(node_, parameters, nullptr, &stop_)
                                        : _DaktGenericTestNvgreFiltering(node_, parameters, nullptr, &stop_);
        EXPECT_EQ(status, 0xC86B7014u) << Log();
        EXPECT_TRUE(Logged(vxlan ? "No packet received in VXLAN filtering test.\n"
                                 : "No packet received in NVGRE filtering test.\n"));
        EXPECT_TRUE(Logged("Received in default queue instead.\n"));
        EXPECT_EQ(Logged("Exiting NVGRE filtering test with status -932483052.\n"), !vxlan) << Log();
        EXPECT_EQ(Gigabit().port().counters.sent, 1u);  // frame 0, the inner-TCP tunnel frame
    }
}

TEST_F(OffloadsTest, TheUnfilledPassNeedsBothChecksumErrorBits) {
    using Marks = sim::gigabit::GigabitDevice::ReceiveMarks;
    struct Case {
        const char* name;
        uint8_t errors;   // what the write-back says of the 100 unfilled frames
        VEK_STATUS expected;
    };
    for (const Case& c : {Case{"both", 0x60, VEK_SUCCESS}, Case{"IPv4 only", 0x40, 0x486B701Au},
                          Case{"layer 4 only", 0x20, 0x486B701Au}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
        Marks marks;
        marks.errors = c.errors;
        Gigabit().receive_marks.assign(100, marks);
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
        parameters->CustomProtocolInfo[79] = 1;  // the builder's own header values
        EXPECT_EQ(_DaktGenericTestNvgreOffload(node_, parameters, nullptr, &stop_), c.expected) << Log();
        EXPECT_EQ(Logged("Rx offload failed - no checksum corruption detected.\n"), c.expected != VEK_SUCCESS);
        // Passing, the second pass's frames came back with no error bit.
        EXPECT_EQ(Gigabit().port().counters.delivered, c.expected == VEK_SUCCESS ? 200u : 1u);
    }
}

}  // namespace offloads_tunnel_cases
