// The gigabit family's transmit, receive, bit-error-rate, sender, responder
// and wire-speed slots hold the generic engines: each public entry, run on a
// gigabit adapter wired to the peer station, reaches its engine and the
// frames cross the wire.
#include <gtest/gtest.h>

#include <cstdint>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/ring/peer_station.h"
#include "twostation_fixture.h"

namespace test_gigabit_slots_cases {

using twostation_fixture::Family;

class GigabitSlotsTest : public twostation_fixture::TwoStationTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(Family::Gigabit)));
        VekSetDebugPrintMask(0x900000u);
    }
    DAKT_ADAPTER_NODE* Node() { return nodes_[0]; }
    uint8_t* PeerAddress() { return const_cast<uint8_t*>(Peer().address()); }
};

TEST_F(GigabitSlotsTest, TransmitSenderAndBitErrorRateEntriesSendThroughTheirEngines) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 7;
    Peer().echo = false;
    EXPECT_EQ(DaktTestTransmit(Node(), *parameters, nullptr, PeerAddress(), 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Peer().counters.test_frames, 7u);

    // The sender finds the peer's responder and sends its count to it.
    Peer().echo = true;
    EXPECT_EQ(DaktTestSender(Node(), 40, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_GE(Peer().counters.echoed, 40u);
    EXPECT_EQ(Node()->TestState, 0u);  // the entry lowers it again

    // The bit-error-rate transmit meets its receiver through the state word.
    Peer().echo = false;
    Peer().received.clear();
    uint32_t state = 0;
    EXPECT_EQ(DaktPerformBerTransmit(Node(), 0, 6, &state), VEK_SUCCESS);
    EXPECT_EQ(state, 4u);
    ASSERT_EQ(Peer().received.size(), 6u);
    EXPECT_EQ(Peer().received[0].size(), 1024u);
}

// The responder echoes what the peer sends it until its operator stops it;
// the peer's frames come once the responder has restarted the adapter.
TEST_F(GigabitSlotsTest, ResponderEntryEchoesThePeersFrames) {
    struct Drive {
        sim::ring::PeerStation* peer;
        DAKT_ADAPTER_NODE* node;
        DAKT_STOP* stop;
        bool sent = false;
        static void Tick(void* context) {
            auto* self = static_cast<Drive*>(context);
            if (!self->sent) self->peer->SendTestFrames(self->node->StationAddress, 5, 400);
            self->sent = true;
            if (self->node->Statistics.PacketsReceived >= 5) *self->stop = 1;
        }
    } drive{&Peer(), Node(), &stop_};
    Peer().echo = false;  // the echoes end at the peer
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &Drive::Tick, 1, &drive), VEK_SUCCESS);
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    EXPECT_EQ(DaktTestResponder(Node(), *parameters, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 5u);
    EXPECT_EQ(Peer().counters.test_frames, 5u);  // the echoes came back to the peer
}

// The wire-speed entry reaches the meter: each reading takes the time and
// becomes the baseline of the next.
TEST_F(GigabitSlotsTest, WireSpeedEntryRunsTheMeter) {
    DAKT_TXRX_STATISTICS& stats = Node()->Statistics;
    stats.PreviousTimeStamp = 0x5A5A;
    stats.TotalMegabitsPerSecond = 0xA5A5;
    ASSERT_EQ(DaktCalculateCurrentWireSpeed(Node()), VEK_SUCCESS);
    EXPECT_NE(stats.CurrentTimeStamp, 0u);
    EXPECT_EQ(stats.PreviousTimeStamp, stats.CurrentTimeStamp);
    EXPECT_EQ(stats.TotalMegabitsPerSecond, 0u);
}

}  // namespace test_gigabit_slots_cases
