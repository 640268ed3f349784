// One-directional tests over a wire to the peer station: transmit only,
// receive only, the bit-error-rate pair, and the wire-speed meter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/ring/peer_station.h"
#include "test_support.h"
#include "twostation_fixture.h"
#include "vek_device.h"

namespace test_oneway_cases {

using twostation_fixture::Family;
using twostation_fixture::StopAt;
using twostation_fixture::TwoStationTest;

class OneWayTest : public TwoStationTest, public testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(GetParam())));
        // No test here reads the log, and the gigabit receive path's per-poll
        // trace would write tens of megabytes of it while a test waits.
        VekSetDebugPrintMask(0x900000u);
    }
    DAKT_ADAPTER_NODE* Node() { return nodes_[0]; }
    uint8_t* PeerAddress() { return const_cast<uint8_t*>(Peer().address()); }

    // The frame the node builds to itself with these parameters: what a peer
    // running the same transmit test sends it.
    sim::ring::Frame OwnFrame(DAKT_TXRX_PARAMETERS* parameters) {
        std::vector<uint8_t> frame(DAKT_FRAME_BUFFER_SIZE, 0);
        const uint32_t length = DaktBuildPacket(Node(), parameters, Node()->StationAddress, 0, nullptr, frame.data());
        frame.resize(length);
        return frame;
    }
};

TEST_P(OneWayTest, TransmitOnlyReachesTheFarEndFrameForFrame) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 25;
    Peer().echo = false;
    ASSERT_EQ(_DaktTransmit(Node(), parameters, PeerAddress(), 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Node()->Statistics.PacketsSent, 25u);
    EXPECT_EQ(Peer().counters.test_frames, 25u);
    ASSERT_FALSE(Peer().received.empty());
    EXPECT_EQ(std::memcmp(Peer().received.back().data(), PeerAddress(), 6), 0);
    EXPECT_EQ(std::memcmp(Peer().received.back().data() + 6, Node()->StationAddress, 6), 0);
}

// Without a goal only the operator ends the test.
TEST_P(OneWayTest, TransmitWithoutGoalRunsUntilStopped) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 0x00000000FFFFFFFFull;
    Peer().echo = false;
    StopAt watch{Node(), &stop_};
    watch.sent = 40;
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &StopAt::Check, 1, &watch), VEK_SUCCESS);
    ASSERT_EQ(_DaktTransmit(Node(), parameters, PeerAddress(), 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_GE(Node()->Statistics.PacketsSent, 40u);
    EXPECT_EQ(Peer().counters.test_frames, Node()->Statistics.PacketsSent);
}

TEST_P(OneWayTest, ReceiveOnlyTakesAPeersFramesAndFailsOnACorruptedOne) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    Peer().Send(OwnFrame(parameters), 8);
    StopAt watch{Node(), &stop_};
    watch.received = 8;
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &StopAt::Check, 1, &watch), VEK_SUCCESS);
    EXPECT_EQ(_DaktGenericTestReceive(Node(), parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 8u);
    EXPECT_EQ(Node()->Statistics.DataCompareSuccesses, 8u);
    EXPECT_EQ(Node()->TestState, 6u);

    stop_ = 0;
    DaktClearStatistics(Node());
    Peer().Send(OwnFrame(parameters), 2);
    Peer().corrupt_sent = 1;
    Peer().Send(OwnFrame(parameters), 3);
    EXPECT_EQ(_DaktReceive(Node(), parameters, 0, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 3u);
    EXPECT_EQ(Node()->Statistics.DataCompareFailures, 1u);
}

TEST_P(OneWayTest, BerTransmitSendsItsCountAndNothingForZero) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    Peer().echo = false;
    uint32_t state = 0;
    parameters->PacketsToSend = 0;
    EXPECT_EQ(_DaktGenericPerformBerTransmit(Node(), nullptr, parameters, &state), VEK_SUCCESS);
    EXPECT_EQ(Peer().received.size(), 0u);
    EXPECT_EQ(state, 4u);

    parameters->PacketsToSend = 12;
    parameters->PacketSize = 600;
    EXPECT_EQ(_DaktGenericPerformBerTransmit(Node(), nullptr, parameters, &state), VEK_SUCCESS);
    EXPECT_EQ(Node()->Statistics.PacketsSent, 12u);
    ASSERT_EQ(Peer().received.size(), 12u);
    EXPECT_EQ(Peer().received[0].size(), 600u);
}

TEST_P(OneWayTest, BerReceiveEndsOnItsGoal) {
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToReceive = 6;
    const uint8_t* self = Node()->StationAddress;
    const uint8_t destination[6] = {self[0], self[1], self[2], self[3], self[4], self[5]};
    uint32_t state = 0;
    // The adapter restarts first, so the frames arrive once it is up again:
    // a callback has the peer send them on the first pass.
    struct Late {
        sim::ring::PeerStation* peer;
        const uint8_t* destination;
        bool sent = false;
        static void Send(void* context) {
            auto* self = static_cast<Late*>(context);
            if (!self->sent) self->peer->SendTestFrames(self->destination, 9, 300);
            self->sent = true;
        }
    } late{&Peer(), destination};
    ASSERT_EQ(DaktRegisterTxRxCallback(Node(), &Late::Send, 1, &late), VEK_SUCCESS);
    EXPECT_EQ(_DaktGenericPerformBerReceive(Node(), nullptr, parameters, &state), VEK_SUCCESS);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(Node()->Statistics.PacketsReceived, 6u);
}

INSTANTIATE_TEST_SUITE_P(Families, OneWayTest, testing::ValuesIn(twostation_fixture::kFamilies),
                         twostation_fixture::FamilyName);

// Two adapters of one family cabled to each other: the first transmits, the
// second receives, and each frame the transmitter counts out crosses the
// cable once and is counted in, checked, by the receiver.
class TwoAdapterOneWayTest : public TwoStationTest, public testing::WithParamInterface<Family> {};

TEST_P(TwoAdapterOneWayTest, FramesCountedOutOnOneAdapterAreCountedInOnTheOther) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(GetParam())));
    VekSetDebugPrintMask(0x900000u);
    ASSERT_EQ(nodes_.size(), 2u);
    DAKT_ADAPTER_NODE* transmitter = nodes_[0];
    DAKT_ADAPTER_NODE* receiver = nodes_[1];
    constexpr uint64_t kFrames = 12;
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = kFrames;
    ASSERT_EQ(_DaktTransmit(transmitter, parameters, receiver->StationAddress, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(transmitter->Statistics.PacketsSent, kFrames);
    EXPECT_EQ(PortOn(3).counters.sent, kFrames);
    // (The receive test waits for every frame: a lost one would hold it.)
    ASSERT_EQ(PortOn(4).counters.delivered, kFrames);

    StopAt watch{receiver, &stop_};
    watch.received = kFrames;
    ASSERT_EQ(DaktRegisterTxRxCallback(receiver, &StopAt::Check, 1, &watch), VEK_SUCCESS);
    EXPECT_EQ(_DaktGenericTestReceive(receiver, parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(receiver->Statistics.PacketsReceived, kFrames);
    EXPECT_EQ(receiver->Statistics.DataCompareSuccesses, kFrames);
    EXPECT_EQ(receiver->Statistics.DataCompareFailures, 0u);
    std::printf("%s: %llu frames counted out, %llu counted in\n", twostation_fixture::FamilyName({GetParam(), 0}).c_str(),
                static_cast<unsigned long long>(transmitter->Statistics.PacketsSent),
                static_cast<unsigned long long>(receiver->Statistics.PacketsReceived));
}

INSTANTIATE_TEST_SUITE_P(Families, TwoAdapterOneWayTest, testing::ValuesIn(twostation_fixture::kFamilies),
                         twostation_fixture::FamilyName);

// The byte counters of a node whose transmit side moved 1,000,000 bytes and
// receive side 250,000 bytes in exactly one second since the last reading
// (or no time at all, when `same_stamp`).
struct Counters {
    static inline bool same_stamp = false;
    static inline uint64_t transmitted = 1005000;
    static void Rewind(DAKT_ADAPTER_NODE* node) {
        DAKT_TXRX_STATISTICS& stats = node->Statistics;
        stats.PreviousTimeStamp =
            same_stamp ? stats.CurrentTimeStamp : stats.CurrentTimeStamp - 1000 * VekGetTimeStampsPerMillisecond();
        stats.PreviousBytesTransmitted = 5000;
        stats.PreviousBytesReceived = 7000;
    }
    static VEK_STATUS Transmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
        Rewind(node);
        *bytes = transmitted;
        return VEK_SUCCESS;
    }
    static VEK_STATUS Received(DAKT_ADAPTER_NODE*, uint64_t* bytes) {
        *bytes = 257000;
        return VEK_SUCCESS;
    }
};

TEST_F(TwoStationTest, WireSpeedIsBitsPerSecondOverTheTimeSinceTheLastReading) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(Family::Gigabit)));
    DAKT_ADAPTER_NODE* node = nodes_[0];
    node->DaktFuncGetTotalBytesTransmitted = &Counters::Transmitted;
    node->DaktFuncGetTotalBytesReceived = &Counters::Received;
    Counters::same_stamp = false;
    ASSERT_EQ(_DaktCalculateCurrentWireSpeed(node), VEK_SUCCESS);
    const DAKT_TXRX_STATISTICS& stats = node->Statistics;
    EXPECT_EQ(stats.TransmitBitsPerSecond, 8000000u);
    EXPECT_EQ(stats.TransmitMegabitsPerSecond, 7u);  // 2^20-bit megabits
    EXPECT_EQ(stats.ReceiveBitsPerSecond, 2000000u);
    EXPECT_EQ(stats.ReceiveMegabitsPerSecond, 1u);
    EXPECT_EQ(stats.TotalMegabitsPerSecond, 8u);
    EXPECT_EQ(stats.PreviousTimeStamp, stats.CurrentTimeStamp);
    EXPECT_EQ(stats.PreviousBytesTransmitted, 1005000u);
    EXPECT_EQ(stats.PreviousBytesReceived, 257000u);

    // No time passed: the rates stay, only the total reads 0.
    Counters::same_stamp = true;
    ASSERT_EQ(_DaktCalculateCurrentWireSpeed(node), VEK_SUCCESS);
    EXPECT_EQ(stats.TransmitBitsPerSecond, 8000000u);
    EXPECT_EQ(stats.ReceiveMegabitsPerSecond, 1u);
    EXPECT_EQ(stats.TotalMegabitsPerSecond, 0u);

    // The rate is worked out in single precision: 2^24 + 1 bytes in a
    // second read as 2^24 bytes per second.
    Counters::same_stamp = false;
    Counters::transmitted = 5000 + 16777217;
    ASSERT_EQ(_DaktCalculateCurrentWireSpeed(node), VEK_SUCCESS);
    Counters::transmitted = 1005000;
    EXPECT_EQ(stats.TransmitBitsPerSecond, 134217728u);
    EXPECT_EQ(stats.TransmitMegabitsPerSecond, 128u);
}

}  // namespace test_oneway_cases
