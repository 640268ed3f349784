// The turn-taking multi-adapter engine over wired gigabit adapters: roles
// decide who sends and who receives, frames move in 2048-byte pieces, and
// the frame size is limited for the run and stays limited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "twostation_fixture.h"

namespace test_multi_adapter_cases {

using twostation_fixture::Family;

class MultiAdapterTest : public twostation_fixture::TwoStationTest {
protected:
    void SetUp() override { DaktClearTxRxAdapterList(); }
    void TearDown() override {
        DaktClearTxRxAdapterList();
        TwoStationTest::TearDown();
    }

    VEK_STATUS Run(DAKT_TXRX_PARAMETERS* parameters) {
        return _DaktRunMultipleAdapterTxRx(parameters, nullptr, 0, nullptr, &stop_);
    }
    const DAKT_TXRX_STATISTICS& Stats(int index) { return nodes_[index]->Statistics; }
    // Lists both adapters with these roles, each sending to the other (or,
    // for a loopback, to itself).
    void ListBoth(uint32_t first_role, uint32_t second_role, bool to_self = false) {
        ASSERT_EQ(DaktAddTxRxAdapter(nodes_[0], nodes_[to_self ? 0 : 1]->StationAddress, first_role), VEK_SUCCESS);
        ASSERT_EQ(DaktAddTxRxAdapter(nodes_[1], nodes_[to_self ? 1 : 0]->StationAddress, second_role), VEK_SUCCESS);
    }
};

// A list where nobody takes part polls no adapter and sends nothing.
TEST_F(MultiAdapterTest, AllRolesNoneEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    ASSERT_NO_FATAL_FAILURE(ListBoth(0, 0));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 5;
    EXPECT_EQ(Run(parameters), 1u);
    EXPECT_EQ(Stats(0).PacketsSent, 0u);
    EXPECT_EQ(Stats(1).PacketsSent, 0u);
    EXPECT_FALSE(Logged("Polling for link"));
}

// The first adapter only receives, the second only sends to it: every frame
// goes one way, and each one the first took passed its checks. The goal is
// the sender's, so the frame of its last turn is still on the wire.
TEST_F(MultiAdapterTest, ReceiveOnlyAndTransmitOnlyRolesKeepToTheirSide) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    ASSERT_NO_FATAL_FAILURE(ListBoth(3, 2));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 10;
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    EXPECT_EQ(Stats(1).PacketsSent, 10u);
    EXPECT_EQ(Stats(1).PacketsReceived, 0u);
    EXPECT_EQ(Stats(0).PacketsSent, 0u);
    EXPECT_EQ(Stats(0).PacketsReceived, 9u);
    EXPECT_EQ(Stats(0).PacketsFailedValidation, 0u);
    EXPECT_GE(Stats(0).DataCompareSuccesses, 9u);
    EXPECT_TRUE(Logged("Adapters have link. Proceeding with the test."));
}

// Both adapters send and receive; frames longer than a piece arrive in
// pieces and every piece is checked against the start of the frame.
TEST_F(MultiAdapterTest, BothWaysInPieces) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    ASSERT_NO_FATAL_FAILURE(ListBoth(1, 1));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketSize = 3000;
    parameters->PacketsToSend = 6;
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    EXPECT_EQ(Stats(0).PacketsSent, 6u);
    EXPECT_EQ(Stats(1).PacketsSent, 5u);
    EXPECT_EQ(Stats(0).PacketsReceived, 5u);
    EXPECT_EQ(Stats(1).PacketsReceived, 5u);  // the first's sixth frame ended the run
    EXPECT_EQ(Stats(0).PacketsFailedValidation + Stats(1).PacketsFailedValidation, 0u);
}

// Without a wire no adapter has link and the run refuses to start.
TEST_F(MultiAdapterTest, AnAdapterWithoutLinkStopsTheRun) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit, false)));
    ASSERT_NO_FATAL_FAILURE(ListBoth(1, 1));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 3;
    EXPECT_EQ(Run(parameters), 0xC86A2008u);
    EXPECT_EQ(Stats(0).PacketsSent, 0u);
    EXPECT_TRUE(Logged("Adapter 0 does not have link, breaking"));
}

// Frames too large for the build buffer are cut to 12272 bytes, and the
// parameters keep the size the run used.
TEST_F(MultiAdapterTest, OversizedFramesAreLimitedAndTheLimitStays) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(Family::Gigabit)));
    Peer().echo = false;
    ASSERT_EQ(DaktAddTxRxAdapter(nodes_[0], Peer().address(), 2), VEK_SUCCESS);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketSize = 16000;
    parameters->PacketsToSend = 2;
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    EXPECT_EQ(parameters->PacketSize, 12272u);
    EXPECT_EQ(Stats(0).PacketsSent, 2u);
    ASSERT_EQ(Peer().received.size(), 2u);
    EXPECT_LE(Peer().received[0].size(), 12272u);
    EXPECT_GT(Peer().received[0].size(), 12272u - 2048u);
}

// A 5000-byte frame leaves as pieces of 2048, 2048 and 904 bytes, each
// taken from the start of the frame.
TEST_F(MultiAdapterTest, LongFramesGoOutInPiecesFromTheirStart) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(Family::Gigabit)));
    Peer().echo = false;
    ASSERT_EQ(DaktAddTxRxAdapter(nodes_[0], Peer().address(), 2), VEK_SUCCESS);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketSize = 5000;
    parameters->PacketsToSend = 1;
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    ASSERT_EQ(Peer().received.size(), 1u);
    const std::vector<uint8_t>& frame = Peer().received[0];
    ASSERT_EQ(frame.size(), 5000u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 2048, frame.begin() + 2048));
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 904, frame.begin() + 4096));
    // The start is the built frame: to the peer, with a payload that varies.
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 6, Peer().address()));
    EXPECT_FALSE(std::all_of(frame.begin() + 14, frame.begin() + 2048, [&](uint8_t b) { return b == frame[14]; }));
}

// Two adapters, each with a loopback plug, take turns in lock-step after
// their external loopback set-up: every frame comes back and passes.
TEST_F(MultiAdapterTest, LockStepOverExternalLoopback) {
    using twostation_fixture::AdapterLine;
    ASSERT_NO_FATAL_FAILURE(Boot(AdapterLine(Family::Gigabit, 3, 0x03, "plug=loopback") +
                                 AdapterLine(Family::Gigabit, 4, 0x14, "plug=loopback")));
    ASSERT_NO_FATAL_FAILURE(ListBoth(1, 1, true));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 5;
    parameters->PacketsToReceive = 5;
    EXPECT_EQ(_DaktLaunchMultipleAdapterExternalLoopback(parameters, 1000, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Stats(0).PacketsSent, 5u);
    EXPECT_EQ(Stats(0).PacketsReceived, 5u);
    EXPECT_EQ(Stats(1).PacketsSent, 4u);
    EXPECT_EQ(Stats(1).PacketsReceived, 4u);
    EXPECT_EQ(Stats(0).DataCompareFailures + Stats(1).DataCompareFailures, 0u);
    EXPECT_FALSE(Logged("Expected packet not received."));
}

// Both goals are judged on the adapter of the turn: the second adapter's
// old receive count does not end the run at the first adapter's turn, which
// has sent enough but received too few.
TEST_F(MultiAdapterTest, LockStepJudgesBothGoalsOnTheAdapterOfTheTurn) {
    using twostation_fixture::AdapterLine;
    ASSERT_NO_FATAL_FAILURE(Boot(AdapterLine(Family::Gigabit, 3, 0x03, "plug=loopback") +
                                 AdapterLine(Family::Gigabit, 4, 0x14, "plug=loopback")));
    ASSERT_NO_FATAL_FAILURE(ListBoth(1, 1, true));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 3;
    parameters->PacketsToReceive = 5;
    nodes_[1]->Statistics.PacketsReceived = 100;  // counts the run does not clear
    EXPECT_EQ(_DaktGenericMultiTransmitAndReceiveLockStep(parameters, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Stats(0).PacketsSent, 3u);
    EXPECT_EQ(Stats(0).PacketsReceived, 3u);
    EXPECT_EQ(Stats(1).PacketsSent, 3u);
    EXPECT_EQ(Stats(1).PacketsReceived, 103u);
}

// A set-up the family refuses ends the run before any frame; an adapter
// without plug or wire has no link and is marked.
TEST_F(MultiAdapterTest, LockStepStopsOnSetUpOrLink) {
    using twostation_fixture::AdapterLine;
    ASSERT_NO_FATAL_FAILURE(Boot(AdapterLine(Family::Gigabit, 3, 0x03, "plug=loopback") +
                                 AdapterLine(Family::Gigabit, 4, 0x14)));
    ASSERT_NO_FATAL_FAILURE(ListBoth(1, 1, true));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 5;
    EXPECT_EQ(_DaktLaunchMultipleAdapterExternalLoopback(parameters, 50, &stop_), 0xC86A0003u);
    EXPECT_TRUE(Logged("_DaktLaunchMultipleAdapterExternalLoopback: Setup External Failed"));
    EXPECT_EQ(_DaktGenericMultiTransmitAndReceiveLockStep(parameters, &stop_), 0xC86A2008u);
    EXPECT_TRUE(Logged("_DaktGenericMultiTransmitAndReceiveLockStep: No link adapter 1."));
    EXPECT_EQ(DaktGetTxRxAdapterList()[0].NoLink, 0u);
    EXPECT_EQ(DaktGetTxRxAdapterList()[1].NoLink, 1u);
    EXPECT_EQ(Stats(0).PacketsSent + Stats(1).PacketsSent, 0u);
}

// The node accessors: the node's own fields, the family's statistics slot,
// and the search of a list by adapter handle.
TEST_F(MultiAdapterTest, NodeAccessorsReadTheNodeAndItsList) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    DAKT_ADAPTER_NODE* node = nodes_[1];
    EXPECT_EQ(DaktGetInitFlags(node), twostation_fixture::kOpenWithRings);
    EXPECT_EQ(DaktGetHwStats(node), node->HwStats);
    EXPECT_EQ(DaktGetLinkStateRecord(node), node->TestLinkState);
    EXPECT_EQ(DaktGetInitFlags(nullptr), 0u);
    EXPECT_EQ(DaktGetHwStats(nullptr), nullptr);
    EXPECT_EQ(DaktGetLinkStateRecord(nullptr), nullptr);

    EXPECT_EQ(DaktFindAdapterNodeByHandle(node->AdapterHandle, list_), node);
    EXPECT_EQ(DaktFindAdapterNodeByHandle(nodes_[0]->AdapterHandle, list_), nodes_[0]);
    EXPECT_EQ(DaktFindAdapterNodeByHandle(node->AdapterHandle, nullptr), nullptr);
    EXPECT_EQ(DaktFindAdapterNodeByHandle(nullptr, list_), nullptr);

    DAKT_BASIC_HW_STATS stats{};
    EXPECT_EQ(DaktGetBasicHwStats(nullptr, &stats), 0xC86A0008u);
    EXPECT_EQ(DaktGetBasicHwStats(node, nullptr), 0xC86A0008u);
    ASSERT_NE(node->DaktFuncGetBasicHwStats, nullptr);
    const VEK_STATUS direct = node->DaktFuncGetBasicHwStats(node, &stats);
    EXPECT_EQ(DaktGetBasicHwStats(node, &stats), direct);
    node->DaktFuncGetBasicHwStats = nullptr;
    EXPECT_EQ(DaktGetBasicHwStats(node, &stats), 0xC86A0003u);
}

}  // namespace test_multi_adapter_cases
