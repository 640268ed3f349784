// The sender and responder protocol over a wire to the peer station: the
// finder learns the responder's address from the echo, the sender judges
// the echoes it counted, the product's responder echoes and obeys
// commands, and the send-on-request pair counts the stop command as the
// last frame asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/ring/peer_station.h"
#include "test_support.h"
#include "twostation_fixture.h"
#include "vek_device.h"

namespace test_responder_cases {

using twostation_fixture::Family;
using twostation_fixture::TwoStationTest;

constexpr VEK_STATUS kNotFound = 0x486B7001u;
constexpr VEK_STATUS kTooManyMissing = 0x886B700Bu;

class ResponderTest : public TwoStationTest, public testing::WithParamInterface<Family> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(GetParam()))); }
    DAKT_ADAPTER_NODE* Node() { return nodes_[0]; }
    const uint8_t* Station() { return Node()->StationAddress; }
};

// Runs `action` on the first pass of the node's progress callback, once the
// test has started the adapter (a restart empties the receive ring).
struct OnFirstPass {
    std::function<void()> action;
    bool done = false;
    static void Run(void* context) {
        auto* self = static_cast<OnFirstPass*>(context);
        if (!self->done) {
            self->done = true;
            self->action();
        }
    }
};

TEST_P(ResponderTest, FinderLearnsTheResponderFromItsEcho) {
    uint8_t found[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_EQ(_DaktFindResponder(Node(), found, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(found, Peer().address(), 6), 0);
    EXPECT_EQ(Node()->TestState, 4u);
    EXPECT_EQ(Peer().counters.test_frames, 1u);  // the first probe found it
}

TEST_P(ResponderTest, FinderGivesUpAfterNineAttempts) {
    Peer().echo = false;
    uint8_t found[6] = {};
    EXPECT_EQ(_DaktFindResponder(Node(), found, nullptr, &stop_), kNotFound);
    EXPECT_EQ(Peer().counters.test_frames, 8u * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9));
    EXPECT_TRUE(Logged("10 attempts to find responder\n"));
}

// A port that can send nothing still ends its search: every probe counts
// toward the attempt's budget, whether its transmit went out or not. (The
// first 10-gigabit and queue-pair models keep sending with their transmit
// unit switched off, so those two cannot show it.)
TEST_P(ResponderTest, FinderGivesUpWhenNoProbeGoesOut) {
    if (GetParam() == Family::First10G || GetParam() == Family::QueuePair) return;
    struct TransmitOff {
        static void Run(void* context) { VekSetTransmitUnit(static_cast<VEK_ADAPTER_HANDLE>(context), FALSE); }
    };
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &TransmitOff::Run, 1, Node()->AdapterHandle), VEK_SUCCESS);
    uint8_t found[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(_DaktFindResponder(Node(), found, nullptr, &stop_), kNotFound);
    EXPECT_EQ(Peer().counters.test_frames, 0u);
    EXPECT_TRUE(Logged("10 attempts to find responder\n"));
}

TEST_P(ResponderTest, SenderPassesOnEchoesAndFailsWhenTheyStop) {
    ASSERT_EQ(_DaktGenericTestSender(Node(), 100, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Node()->Statistics.PacketsSent, 100u);
    EXPECT_GE(Node()->Statistics.PacketsReceived, 99u);  // the last echo may still be on its way
    EXPECT_EQ(Node()->TestState, 5u);

    // Found, then silent: both passes come back empty.
    struct Silence {
        sim::ring::PeerStation* peer;
        static void After(void* context) {
            auto* self = static_cast<Silence*>(context);
            if (self->peer->counters.echoed != 0) self->peer->echo = false;
        }
    } silence{&Peer()};
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &Silence::After, 1, &silence), VEK_SUCCESS);
    const uint64_t before = Peer().counters.test_frames;
    EXPECT_EQ(_DaktGenericTestSender(Node(), 100, nullptr, 0, nullptr, &stop_), kTooManyMissing);
    EXPECT_GE(Peer().counters.test_frames - before, 200u);  // two passes of 100 after the probes
}

TEST_P(ResponderTest, NoResponderEndsTheSenderWithTheFindersStatus) {
    Peer().echo = false;
    EXPECT_EQ(_DaktGenericTestSender(Node(), 100, nullptr, 0, nullptr, &stop_), kNotFound);
    EXPECT_TRUE(Logged("_DaktGenericTestSender: Responder Not Found\n"));
}

TEST_P(ResponderTest, ResponderEchoesSwappedAndObeysCommands) {
    Peer().echo = false;
    const uint8_t* self = Station();
    const uint8_t other[6] = {0x02, 0x44, 0x55, 0x66, 0x77, 0x88};
    Peer().SendTestFrames(self, 3, 300);
    Peer().SendCommand(self, 2, nullptr, 0);
    Peer().SendCommand(self, 7, nullptr, 0);
    Peer().SendCommand(self, 4, nullptr, 0);          // clear: counts start again
    Peer().SendCommand(self, 3, nullptr, 0, other);   // another station's stop is not served
    Peer().SendCommand(self, 6, nullptr, 0);
    Peer().SendTestFrames(self, 2, 300);
    Peer().SendCommand(self, 3, nullptr, 0);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    twostation_fixture::Deadline deadline{&stop_, 200};
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &twostation_fixture::Deadline::Tick, 1, &deadline), VEK_SUCCESS);
    EXPECT_EQ(_DaktRunResponder(Node(), parameters, &stop_), VEK_SUCCESS);
    EXPECT_FALSE(deadline.expired);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 2u);
    EXPECT_EQ(Node()->Statistics.PacketsSent, 2u);

    // Three test frames, the two unknown commands, the statistics answer,
    // two test frames: each echoed to the peer from the station.
    std::vector<sim::ring::Frame>& back = Peer().received;
    ASSERT_EQ(back.size(), 8u);
    for (const sim::ring::Frame& frame : back) {
        EXPECT_EQ(std::memcmp(frame.data(), Peer().address(), 6), 0);
        EXPECT_EQ(std::memcmp(frame.data() + 6, self, 6), 0);
    }
    EXPECT_EQ(_DaktGetResponderCommand(back[3].data(), 100), 2u);
    EXPECT_EQ(_DaktGetResponderCommand(back[4].data(), 100), 7u);
    EXPECT_EQ(_DaktGetResponderCommand(back[5].data(), 100), 6u);
    EXPECT_TRUE(Logged("Responder received unhandled command 0x2\n"));
    EXPECT_TRUE(Logged("Responder received unhandled command 0x7\n"));
    EXPECT_TRUE(Logged("Responder received clear stats command\n"));
    EXPECT_TRUE(Logged("Responder ignored command 0x3 from another station\n"));
    EXPECT_TRUE(Logged("Responder received get IEEE stats command\n"));
    EXPECT_TRUE(Logged("Responder received stop command\n"));
}

TEST_P(ResponderTest, RestrictedResponderServesOnlyTheExpectedStation) {
    Peer().echo = false;
    const uint8_t other[6] = {0x02, 0x44, 0x55, 0x66, 0x77, 0x88};
    sim::ring::Frame foreign(300, 0x5A);
    std::memcpy(foreign.data(), Station(), 6);
    std::memcpy(foreign.data() + 6, other, 6);
    std::memcpy(foreign.data() + 18, "ADAPTER DIAGNOSTIC", 18);
    std::memset(foreign.data() + 14, 0, 4);
    Peer().Send(foreign, 2);
    Peer().SendCommand(Station(), 3, nullptr, 0, other);
    Peer().SendTestFrames(Station(), 1, 300);
    Peer().SendCommand(Station(), 3, nullptr, 0);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->RestrictToExpectedSource = 1;
    std::memcpy(parameters->ExpectedSourceAddress, Peer().address(), 6);
    twostation_fixture::Deadline deadline{&stop_, 200};
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &twostation_fixture::Deadline::Tick, 1, &deadline), VEK_SUCCESS);
    EXPECT_EQ(_DaktRunResponder(Node(), parameters, &stop_), VEK_SUCCESS);
    EXPECT_FALSE(deadline.expired);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 1u);
    EXPECT_EQ(Peer().received.size(), 1u);
}

TEST_P(ResponderTest, CommandDataBeyondTheFrameIsRefused) {
    uint8_t data[71] = {};
    EXPECT_EQ(_DaktSendResponderCommand(Node(), const_cast<uint8_t*>(Peer().address()), 2, data, 71), 1u);
    EXPECT_EQ(Peer().counters.commands, 0u);
    EXPECT_EQ(_DaktSendResponderCommand(Node(), const_cast<uint8_t*>(Peer().address()), 4, data, 70), VEK_SUCCESS);
    EXPECT_EQ(Peer().counters.clears, 1u);
}

TEST_P(ResponderTest, RequestedFramesEndWithTheStopCommand) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToReceive = 10;
    uint32_t state = 0;
    uint8_t record[48];
    std::memset(record, 0xC3, sizeof(record));
    EXPECT_EQ(_DaktRequestPacketsFromPeer(Node(), nullptr, parameters, reinterpret_cast<DAKT_STOP*>(&state), record),
              VEK_SUCCESS);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 10u);
    EXPECT_EQ(Peer().counters.sent, 10u);  // nine test frames and the stop command
    uint64_t expected = 0;
    std::memcpy(&expected, record + 40, sizeof(expected));
    EXPECT_EQ(expected, 10u);
}

TEST_P(ResponderTest, PeersRequestIsServedWithCountLessOneAndTheStop) {
    Peer().echo = false;
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    const uint8_t* self = Station();
    uint8_t count[8] = {10, 0, 0, 0, 0, 0, 0, 0};
    OnFirstPass request{[&] { Peer().SendCommand(self, 5, count, sizeof(count)); }};
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &OnFirstPass::Run, 1, &request), VEK_SUCCESS);
    uint32_t state = 0;
    EXPECT_EQ(_DaktSendPacketsOnRequest(Node(), nullptr, parameters, reinterpret_cast<DAKT_STOP*>(&state)),
              VEK_SUCCESS);
    EXPECT_EQ(parameters->PacketsToSend, 10u);
    EXPECT_EQ(Peer().counters.test_frames, 9u);
    EXPECT_EQ(Peer().counters.stops, 1u);
    EXPECT_TRUE(Logged("Packets To Send = (UINT32)10\n"));
}

INSTANTIATE_TEST_SUITE_P(Families, ResponderTest, testing::ValuesIn(twostation_fixture::kFamilies),
                         twostation_fixture::FamilyName);

TEST(SenderVerdict, MoreThanAQuarterMustComeBack) {
    DAKT_ADAPTER_NODE node{};
    struct Case {
        uint64_t sent;
        uint64_t received;
        VEK_STATUS verdict;
    } cases[] = {{100, 25, kTooManyMissing}, {100, 26, VEK_SUCCESS}, {0, 0, kTooManyMissing}, {0, 1, VEK_SUCCESS},
                 {3, 1, VEK_SUCCESS}};
    for (const Case& c : cases) {
        node.Statistics.PacketsSent = c.sent;
        node.Statistics.PacketsReceived = c.received;
        EXPECT_EQ(_DaktDetermineSenderResults(&node), c.verdict) << c.sent << " " << c.received;
    }
    EXPECT_EQ(_DaktDetermineSenderResults(nullptr), 1u);
}

}  // namespace test_responder_cases
