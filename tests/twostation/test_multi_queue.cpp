// The receive that serves every queue marked in use: frames a peer sends
// are counted on the queue they arrive on, unmarked queues are skipped, and
// only the operator ends it.
#include <gtest/gtest.h>

#include <cstdint>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/ring/peer_station.h"
#include "twostation_fixture.h"

namespace test_multi_queue_cases {

using twostation_fixture::Family;

class MultiQueueTest : public twostation_fixture::TwoStationTest {};

// Has the peer send its frames on the first pass (the adapter is up by
// then) and stops the receive once queue 0 counted them all.
struct Feed {
    sim::ring::PeerStation* peer;
    DAKT_ADAPTER_NODE* node;
    DAKT_STOP* stop;
    uint32_t count;
    uint32_t passes = 0;
    static void Tick(void* context) {
        auto* self = static_cast<Feed*>(context);
        if (self->passes++ == 0) self->peer->SendTestFrames(self->node->StationAddress, self->count, 300);
        if (self->node->RxQueueCounters[0].PacketsReceived >= self->count || self->passes > 1000) *self->stop = 1;
    }
};

TEST_F(MultiQueueTest, MultiQueueReceiveCountsPerMarkedQueue) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(Family::Gigabit)));
    // The queue lines share mask 0x20 with the receive path's per-poll trace,
    // which would write megabytes while the receive waits: counts only.
    VekSetDebugPrintMask(0x900000u);
    DAKT_ADAPTER_NODE* node = nodes_[0];
    ASSERT_GE(VekGetRxQueueCount(node->AdapterHandle), 3u);
    Peer().echo = false;
    int32_t stop = 0;
    EXPECT_EQ(DaktMultiQueueReceive(node, nullptr, &stop), VEK_INVALID_PARAMETER);  // no queue marked

    node->RxQueueCounters[0].InUse = 1;
    node->RxQueueCounters[2].InUse = 1;
    node->RxQueueCounters[2].PacketsReceived = 0;
    Feed feed{&Peer(), node, &stop, 6};
    ASSERT_EQ(DaktRegisterTxRxCallback(node, &Feed::Tick, 1, &feed), VEK_SUCCESS);
    EXPECT_EQ(DaktMultiQueueReceive(node, nullptr, &stop), VEK_SUCCESS);
    EXPECT_EQ(node->RxQueueCounters[0].PacketsReceived, 6u);
    EXPECT_EQ(node->RxQueueCounters[2].PacketsReceived, 0u);
    EXPECT_EQ(VekGetCurrentRxQueue(node->AdapterHandle), 0u);
}

TEST_F(MultiQueueTest, MultiQueueReceiveWithoutLinkQuits) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit, false)));
    VekSetDebugPrintMask(0x900000u);
    DAKT_ADAPTER_NODE* node = nodes_[0];
    node->RxQueueCounters[0].InUse = 1;
    int32_t stop = 0;
    EXPECT_EQ(DaktMultiQueueReceive(node, nullptr, &stop), 0xC86A2008u);
}

}  // namespace test_multi_queue_cases
