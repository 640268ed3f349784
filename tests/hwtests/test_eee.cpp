// The EEE check on a Q410 in PHY loopback: the idle link rests in Low Power
// Idle, frames take it out, and it rests again when they stop; a link that
// never leaves Low Power Idle runs into the 30 s limit. The adapter's EEE
// support is restored on every path.
#include <gtest/gtest.h>

#include <string>

#include "hwtests_fixture.h"

namespace hwtests {
namespace {

constexpr uint32_t kEeer = 0x0E30;
constexpr uint32_t kEeeSupportBits = 7u << 16;
constexpr uint32_t kEeeForced = 1u << 28;

class EeeCheck : public HwTest {
protected:
    void SetUp() override {
        Boot(GigabitAdapter("family=server checksum", "1521"));
        ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), VEK_SUCCESS);  // rings for the frames
        // A slow wire, so that the frames of the endless run take virtual
        // time and the callback, every 250 ms of it, comes round.
        Device().board.transmit_pace_ns = 1'000'000;
    }

    VEK_STATUS RunEee() {
        DAKT_STOP stop = 0;
        const VEK_STATUS status = _DaktGenericTestEee(node_, nullptr, &stop);
        EXPECT_EQ(stop, 0);
        return status;
    }
    size_t Callbacks() {
        const std::string log = Log();
        const std::string key = "DaktEeeTestCallback: Running the EEE test callback.\n";
        size_t count = 0;
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) ++count;
        return count;
    }
};

TEST_F(EeeCheck, FramesWakeTheRestingLinkAndItRestsAgainAfterwards) {
    ASSERT_EQ(VekSetEeeSupport(node_->AdapterHandle, FALSE), VEK_SUCCESS);
    const uint64_t before = NowUs();
    EXPECT_EQ(RunEee(), VEK_SUCCESS);
    // The callbacks of the link wait found the link resting; the first one
    // while frames flowed found it awake and ended the run, long before 30 s.
    EXPECT_GE(Callbacks(), 2u);
    EXPECT_LE(Callbacks(), 4u);
    EXPECT_LT(NowUs() - before, 10000000u);
    EXPECT_TRUE(Logged("DaktGenericTestEee: Setting the PHY loopback.\n"));
    EXPECT_TRUE(Logged("DaktGenericTestEee: Forcing the EEE autoneg.\n"));
    EXPECT_TRUE(Logged("DaktGenericTestEee: Disabling the EEE autoneg.\n"));
    EXPECT_FALSE(Logged("Error"));
    // Support off as found, the forced negotiation undone.
    EXPECT_EQ(Device().Peek(kEeer) & (kEeeSupportBits | kEeeForced), 0u);
}

TEST_F(EeeCheck, ALinkThatNeverLeavesLowPowerIdleFailsAtThirtySeconds) {
    ASSERT_EQ(VekSetEeeSupport(node_->AdapterHandle, TRUE), VEK_SUCCESS);
    Device().board.lpi_never_exits = true;
    const uint64_t before = NowUs();
    EXPECT_EQ(RunEee(), DAKT_LPI_NOT_ACHIEVED);
    EXPECT_STREQ(VekGetStatusCodeDescription(DAKT_LPI_NOT_ACHIEVED),
                 "The expected Low Power Idle state was not achived.");
    EXPECT_TRUE(Logged("DaktEeeTestCallback: Error, test took too much time.\n"));
    EXPECT_EQ(Callbacks(), 121u);  // 250 ms apart, the 121st past 30,000 ms
    const uint64_t took = NowUs() - before;
    EXPECT_GE(took, 30000000u);
    EXPECT_LT(took, 40000000u);
    EXPECT_FALSE(Logged("no LPI state"));
    // Support on as found.
    EXPECT_EQ(Device().Peek(kEeer) & kEeeSupportBits, kEeeSupportBits);
    EXPECT_EQ(Device().Peek(kEeer) & kEeeForced, 0u);
}

// In PHY loopback only the forced EEE negotiation lets the link rest: with
// it refused the link never rests, before or after the frames.
TEST_F(EeeCheck, ALinkThatNeverRestsFailsBeforeAndAfterTheFrames) {
    Device().phy().loopback_refused = true;
    Device().faults.loopback_refused = true;
    EXPECT_EQ(RunEee(), DAKT_LPI_NOT_ACHIEVED);
    EXPECT_TRUE(Logged("DaktGenericTestEee: Error, no LPI state before transmit.\n"));
    EXPECT_TRUE(Logged("DaktGenericTestEee: Restoring initial state of EEE support.\n"));
}

}  // namespace
}  // namespace hwtests
