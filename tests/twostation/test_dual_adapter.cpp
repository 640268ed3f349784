// Two adapters of one machine wired to each other play sender and
// responder: every frame goes out on the first, comes back from the second
// with its addresses swapped and is checked at the first; a frame lost or
// damaged on either leg ends the run with its own status.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_test.h"
#include "dakt.h"
#include "dakt_private.h"
#include "twostation_fixture.h"

namespace test_dual_adapter_cases {

using twostation_fixture::Family;

class DualAdapterTest : public twostation_fixture::TwoStationTest {
protected:
    VEK_STATUS Run(DAKT_TXRX_PARAMETERS* parameters) {
        return _DaktGenericTestDualAdapterSenderResponder(nodes_[0], nodes_[1], parameters, nullptr, 0, nullptr,
                                                          &stop_);
    }
    const DAKT_TXRX_STATISTICS& Stats(int index) { return nodes_[index]->Statistics; }
};

class DualAdapterFamilyTest : public DualAdapterTest, public testing::WithParamInterface<Family> {};

// Each family's pair: every frame makes the round trip, so both ends count
// the same frames each way, and the echo compared equal to what was sent.
TEST_P(DualAdapterFamilyTest, EveryFrameComesBackChecked) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(GetParam())));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 25;
    parameters->ClearStatsCounts = 1;
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    EXPECT_EQ(Stats(0).PacketsSent, 25u);
    EXPECT_EQ(Stats(0).PacketsReceived, 25u);
    EXPECT_EQ(Stats(1).PacketsReceived, 25u);
    EXPECT_EQ(Stats(1).PacketsSent, 25u);
    EXPECT_EQ(Stats(0).DataCompareFailures, 0u);
    EXPECT_GE(Stats(0).DataCompareSuccesses, 25u);
    EXPECT_EQ(nodes_[0]->TestState, 7u);
    EXPECT_EQ(PortOn(3).counters.delivered, 25u);  // the echoes reached the sender
    EXPECT_EQ(PortOn(4).counters.delivered, 25u);
}

INSTANTIATE_TEST_SUITE_P(Families, DualAdapterFamilyTest, testing::ValuesIn(twostation_fixture::kFamilies),
                         twostation_fixture::FamilyName);

// The two ports of one queue-pair adapter cabled to each other make the
// same round trip: each port has its own wire, queue engine and station
// address (the second one's last byte one higher).
TEST_F(DualAdapterTest, TheTwoPortsOfOneQueuePairAdapterCabledToEachOther) {
    ASSERT_NO_FATAL_FAILURE(Boot("pci 0000:0d:00.0 id=1678:0100 subsystem=1678:0001 class=020000 "
                                 "bar0=mem:0xf1b00000:4K model=queue-pair phy-type=1 mac=001b21a00d00\n"
                                 "pci 0000:0d:00.1 id=1678:0100 subsystem=1678:0001 class=020000 "
                                 "bar0=mem:0xf1b01000:4K model=queue-pair\n"
                                 "wire 0000:0d:00.0 0000:0d:00.1\n"));
    ASSERT_EQ(nodes_.size(), 2u);
    const uint8_t first[6] = {0x00, 0x1B, 0x21, 0xA0, 0x0D, 0x00};
    const uint8_t second[6] = {0x00, 0x1B, 0x21, 0xA0, 0x0D, 0x01};
    EXPECT_EQ(std::memcmp(nodes_[0]->StationAddress, first, 6), 0);
    EXPECT_EQ(std::memcmp(nodes_[1]->StationAddress, second, 6), 0);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 9;
    parameters->ClearStatsCounts = 1;
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    EXPECT_EQ(Stats(0).PacketsSent, 9u);
    EXPECT_EQ(Stats(0).PacketsReceived, 9u);
    EXPECT_EQ(Stats(1).PacketsReceived, 9u);
    EXPECT_EQ(Stats(1).PacketsSent, 9u);
    EXPECT_GE(Stats(0).DataCompareSuccesses, 9u);
    auto port = [this](uint8_t function) -> sim::ring::FramePort& {
        return *Machine().pci->Find(0, 0x0d, 0, function)->model->WirePort();
    };
    EXPECT_EQ(port(0).counters.delivered, 9u);  // the echoes
    EXPECT_EQ(port(1).counters.delivered, 9u);  // the test frames
}

// The echo carries the responder's address as source and the sender's as
// destination: with RestrictToExpectedSource each side takes only the other
// adapter's frames, so a stranger's frame ahead of the test frame is skipped.
TEST_F(DualAdapterTest, RestrictedSourceSkipsAStrangersFrame) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 3;
    parameters->RestrictToExpectedSource = 1;
    std::vector<uint8_t> stranger = testing_support::TestFrame(300, 0x61);
    std::memcpy(stranger.data(), nodes_[1]->StationAddress, 6);
    const uint8_t elsewhere[6] = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    std::memcpy(stranger.data() + 6, elsewhere, 6);
    PortOn(3).foreign_ahead.push_back(stranger);
    EXPECT_EQ(Run(parameters), VEK_SUCCESS);
    EXPECT_EQ(Stats(0).PacketsReceived, 3u);
    EXPECT_EQ(std::memcmp(parameters->ExpectedSourceAddress, nodes_[1]->StationAddress, 6), 0);
}

// Where the round trip breaks decides the status; the run ends at the first
// broken exchange unless it goes on after verify errors.
struct Broken {
    const char* name;
    uint8_t faulty_bus;  // the port whose next frame is hit
    bool lose;           // lost (else damaged)
    uint8_t go_on;       // ContinueAfterVerifyError
    VEK_STATUS status;
    uint64_t sent;  // frames the sender sent
    const char* line;
};

const Broken kBroken[] = {
    {"TestFrameLost", 3, true, 0, 0xC86B7014u, 1, "Packet was sent but was not received by responder"},
    {"EchoLost", 4, true, 0, 0xC86B7014u, 1, "Packet was not received from the responder"},
    {"EchoDamaged", 4, false, 0, 0x486B701Au, 1, "failed verification (corrupted)"},
    {"DamagedGoingOn", 3, false, 1, VEK_SUCCESS, 6, "failed verification (corrupted)"},
};

class BrokenRoundTripTest : public DualAdapterTest, public testing::WithParamInterface<Broken> {};

TEST_P(BrokenRoundTripTest, EndsWithItsStatus) {
    const Broken& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 6;
    parameters->ClearStatsCounts = 1;
    parameters->ContinueAfterVerifyError = c.go_on;
    (c.lose ? PortOn(c.faulty_bus).drop_next : PortOn(c.faulty_bus).corrupt_next) = 1;
    EXPECT_EQ(Run(parameters), c.status);
    EXPECT_EQ(Stats(0).PacketsSent, c.sent);
    EXPECT_TRUE(Logged(c.line));
}

INSTANTIATE_TEST_SUITE_P(Legs, BrokenRoundTripTest, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST_F(DualAdapterTest, NoLinkOrNoNodeSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit, false)));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 4;
    EXPECT_EQ(Run(parameters), 0xC86A2008u);
    EXPECT_TRUE(Logged("one of the adapters did not have link - returning 0xc86a2008"));
    EXPECT_EQ(Stats(0).PacketsSent, 0u);
    EXPECT_EQ(_DaktGenericTestDualAdapterSenderResponder(nodes_[0], nullptr, parameters, nullptr, 0, nullptr, &stop_),
              1u);
    EXPECT_EQ(_DaktGenericTestDualAdapterSenderResponder(nullptr, nodes_[1], parameters, nullptr, 0, nullptr, &stop_),
              1u);
}

}  // namespace test_dual_adapter_cases

namespace test_dual_adapter_cases {

// The link-speed passes: the sender records the speed its link ran at when
// each pass's first exchange was done.
class PeerTest : public DualAdapterTest {
protected:
    struct Speeds {
        DAKT_ADAPTER_NODE* node;
        std::vector<uint32_t> seen;
        static void Check(void* context) {
            auto* self = static_cast<Speeds*>(context);
            if (self->node->Statistics.PacketsSent != 1) return;
            VEK_LINK_STATE state{};
            state.Size = sizeof(state);
            VekGetLinkState(self->node->AdapterHandle, &state);
            self->seen.push_back(state.LinkEstablished == TRUE ? state.LinkSpeedDuplex : 0);
        }
    };

    VEK_STATUS RunPeer(DAKT_TXRX_PARAMETERS* parameters) {
        speeds_.node = nodes_[0];
        DaktRegisterTxRxCallback(nodes_[0], &Speeds::Check, 1, &speeds_);
        return _DaktGenericTestPeerSenderResponder(nodes_[0], nodes_[1], parameters, &stop_);
    }
    Speeds speeds_;
};

// Two gigabit copper adapters share 10, 100 and 1000 Mb/s: one pass each,
// relinked at that speed, with its own frame count.
TEST_F(PeerTest, GigabitCopperRunsThreeSpeeds) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    VekSetDebugPrintMask(0x100000u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    EXPECT_EQ(RunPeer(parameters), VEK_SUCCESS);
    EXPECT_EQ(speeds_.seen, (std::vector<uint32_t>{2, 8, 32}));
    EXPECT_TRUE(Logged("Link Capabilities: 0x0000002f, 0x0000002f"));
    EXPECT_TRUE(Logged("Link 10mbit entered for testing"));
    EXPECT_TRUE(Logged("Link 100mbit entered for testing"));
    EXPECT_TRUE(Logged("Link 1 gbit entered for testing"));
    EXPECT_TRUE(Logged("Pass 2 of DaktTestDualAdapterSenderResponder returned code 0x00000000"));
    // The last pass's goal stays in the parameters, and its frames in the
    // statistics the pass cleared.
    EXPECT_EQ(parameters->PacketsToSend, 15000u);
    EXPECT_EQ(Stats(0).PacketsSent, 15000u);
    EXPECT_EQ(Stats(0).PacketsReceived, 15000u);
    EXPECT_EQ(parameters->DontResetAdapter, 1);
    EXPECT_EQ(parameters->DontStartAdapter, 1);
    EXPECT_EQ(PortOn(3).counters.delivered, 20500u);  // every echo of the three passes
}

// Two fiber gigabit adapters offer only 1 Gb/s: one pass of 15000 frames.
TEST_F(PeerTest, FiberPairRunsOnlyTheGigabitPass) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::FiberPair()));
    VekSetDebugPrintMask(0x100000u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    EXPECT_EQ(RunPeer(parameters), VEK_SUCCESS);
    EXPECT_EQ(speeds_.seen, (std::vector<uint32_t>{32}));
    EXPECT_TRUE(Logged("Link 1 gbit entered for testing"));
    EXPECT_FALSE(Logged("Link 100mbit"));
    EXPECT_EQ(Stats(0).PacketsSent, 15000u);
    EXPECT_EQ(PortOn(3).counters.delivered, 15000u);
}

// Fast-ethernet adapters relink at 10 and then 100 Mb/s; a test frame lost
// on the first try is a failure worth another try, after a settling wait.
TEST_F(PeerTest, FastEthernetRetriesALostFrame) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::FastEthernet)));
    VekSetDebugPrintMask(0x900000u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    PortOn(3).drop_next = 1;
    EXPECT_EQ(RunPeer(parameters), VEK_SUCCESS);
    EXPECT_EQ(speeds_.seen, (std::vector<uint32_t>{2, 2, 8}));  // pass 0 twice
    EXPECT_TRUE(Logged("Error: Expected packet was not received on pass 1. Retrying...."));
    EXPECT_EQ(parameters->PacketsToSend, 5000u);
}

// A failure that another try would not mend ends the test at once: the
// damaged echo of the first pass, and no further pass or try.
TEST_F(PeerTest, AFailureOtherThanLinkOrLossEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    VekSetDebugPrintMask(0x900000u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    PortOn(4).corrupt_next = 1;
    EXPECT_EQ(RunPeer(parameters), 0x486B701Au);
    EXPECT_TRUE(Logged("on pass 1. breaking and ending test..."));
    EXPECT_FALSE(Logged("Retrying"));
    EXPECT_FALSE(Logged("Linking at speed 1"));
    EXPECT_EQ(Stats(0).PacketsSent, 1u);
}

// Without a pass to run the test fails as finding no common speed: none in
// common (a gigabit and a 10-gigabit adapter), or a stop before the first.
TEST_F(PeerTest, NoPassRunMeansNoCommonSpeed) {
    const std::string mixed = twostation_fixture::AdapterLine(Family::Gigabit, 3, 0x03) +
                              twostation_fixture::AdapterLine(Family::First10G, 4, 0x14) +
                              "wire 0000:03:00.0 0000:04:00.0\n";
    ASSERT_NO_FATAL_FAILURE(Boot(mixed));
    VekSetDebugPrintMask(0x900000u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    EXPECT_EQ(RunPeer(parameters), 0xC86B701Fu);
    EXPECT_TRUE(Logged("No link speeds were in common on the two adapters."));
    EXPECT_EQ(Stats(0).PacketsSent, 0u);
    EXPECT_EQ(PortOn(3).counters.sent, 0u);
}

TEST_F(PeerTest, AStopBeforeTheFirstPassRunsNone) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    VekSetDebugPrintMask(0x100000u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    stop_ = 1;
    EXPECT_EQ(RunPeer(parameters), 0xC86B701Fu);
    EXPECT_TRUE(Logged("Breaking due to user hitting escape - pass 0"));
    EXPECT_FALSE(Logged("Resetting both adapters"));
    EXPECT_EQ(PortOn(3).counters.sent, 0u);
}

}  // namespace test_dual_adapter_cases
