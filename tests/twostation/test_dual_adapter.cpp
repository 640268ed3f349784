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
