// The node services the engines use around each frame: the random pool,
// accepting a received frame by its addresses, the VLAN id rotation and the
// judging of a VLAN exchange, and clearing the per-queue receive counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "engines_fixture.h"

namespace test_node_helpers_cases {

using engines_fixture::EngineNodeTest;
using RandomPool = EngineNodeTest;
using PacketAddress = EngineNodeTest;
using VlanSteps = EngineNodeTest;
using QueueStatistics = EngineNodeTest;

std::array<uint8_t, 256> Pool(DAKT_ADAPTER_NODE* node) {
    std::array<uint8_t, 256> pool;
    std::memcpy(pool.data(), node->RandomPool, pool.size());
    return pool;
}

TEST_F(RandomPool, InitialisedPoolIsAShuffledPermutation) {
    std::memset(node_->RandomPool, 0x77, sizeof(node_->RandomPool));
    _DaktShuffleRandomPool(node_, 1);
    std::array<uint8_t, 256> first = Pool(node_);
    std::array<uint8_t, 256> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i);
    int in_place = 0;
    for (int i = 0; i < 256; ++i) in_place += first[i] == i ? 1 : 0;
    EXPECT_LT(in_place, 32);  // 2048 random swaps leave about one byte in place
    // The generator is seeded once per process, so a second shuffle from the
    // same start goes on with the sequence instead of repeating it.
    _DaktShuffleRandomPool(node_, 1);
    EXPECT_NE(Pool(node_), first);
}

TEST_F(RandomPool, WithoutInitialiseOnlyShuffles) {
    // Pairs of equal bytes: a re-initialised pool would hold each value once.
    for (int i = 0; i < 256; ++i) node_->RandomPool[i] = static_cast<uint8_t>(0x80 + i / 2);
    std::array<uint8_t, 256> before = Pool(node_);
    _DaktShuffleRandomPool(node_, 0);
    std::array<uint8_t, 256> after = Pool(node_);
    EXPECT_NE(after, before);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);  // `before` is sorted already
    _DaktShuffleRandomPool(nullptr, 1);  // no node: nothing happens
}

TEST_F(PacketAddress, AcceptsByDestinationFilterAndSource) {
    const uint8_t station[6] = {0x02, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t foreign[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const uint8_t peer[6] = {0x06, 0x17, 0x28, 0x39, 0x4A, 0x5B};
    const uint8_t other[6] = {0x0E, 0x1F, 0x2D, 0x3B, 0x49, 0x57};
    const uint8_t none[6] = {0, 0, 0, 0, 0, 0};
    struct Case {
        const uint8_t* destination;
        const uint8_t* source;
        uint8_t accept_broadcast, restrict_source;
        const uint8_t* expected_source;
        BOOLEAN filter;
        VEK_STATUS result;
        bool filter_asked;
    } cases[] = {
        {station, peer, 0, 0, none, 0, 1, false},
        {broadcast, peer, 1, 0, none, 0, 1, false},
        {broadcast, peer, 0, 0, none, 0, 0, true},   // broadcasts not allowed
        {foreign, peer, 1, 0, none, 0, 0, true},     // allowed, but not broadcast
        {foreign, peer, 0, 0, none, 1, 1, true},     // a queue filter takes it
        {foreign, peer, 0, 0, none, 7, 7, true},     // the adapter layer's own answer
        {station, peer, 0, 1, peer, 0, 1, false},
        {station, other, 0, 1, peer, 0, 0, false},   // unknown source
        {station, other, 0, 1, none, 0, 1, false},   // no expected source set
        {station, other, 0, 2, peer, 0, 1, false},   // only 1 sets a flag
        {foreign, other, 0, 1, peer, 1, 0, true},
    };
    for (const Case& c : cases) {
        uint8_t frame[64];
        std::memset(frame, 0x6C, sizeof(frame));
        std::memcpy(frame, c.destination, 6);
        std::memcpy(frame + 6, c.source, 6);
        parameters_->AcceptBroadcastPackets = c.accept_broadcast;
        parameters_->RestrictToExpectedSource = c.restrict_source;
        std::memcpy(parameters_->ExpectedSourceAddress, c.expected_source, 6);
        engines_fixture::queue_filter_answer = c.filter;
        engines_fixture::queue_filter_asked.clear();
        size_t row = &c - cases;
        EXPECT_EQ(_DaktValidatePacketAddress(node_, frame, parameters_, 3), c.result) << row;
        ASSERT_EQ(engines_fixture::queue_filter_asked.size(), c.filter_asked ? 1u : 0u) << row;
        if (c.filter_asked) {
            EXPECT_EQ(engines_fixture::queue_filter_asked[0], 3u) << row;
        }
    }
    // The entry without an index asks about queue 0.
    uint8_t frame[64];
    std::memset(frame, 0x6C, sizeof(frame));
    engines_fixture::queue_filter_answer = 1;
    engines_fixture::queue_filter_asked.clear();
    parameters_->RestrictToExpectedSource = 0;
    EXPECT_EQ(_DaktValidatePacketAddressOnFirstQueue(node_, frame, parameters_), 1u);
    ASSERT_EQ(engines_fixture::queue_filter_asked, std::vector<uint32_t>{0});
}

// While a threaded test runs, each thread takes the frames addressed to its
// own expected address, on its own index only.
TEST_F(PacketAddress, ThreadsTakeTheirOwnExpectedAddress) {
    DAKT_THREAD_CONTEXT* contexts = _DaktAllocateThreadContexts(node_, nullptr, 2);
    ASSERT_NE(contexts, nullptr);
    const uint8_t expected[6] = {0x02, 0x1B, 0x22, 0x3C, 0x4D, 0x5E};
    std::memcpy(node_->ThreadTable[1].ExpectedAddress, expected, 6);
    uint8_t frame[64] = {};
    std::memcpy(frame, expected, 6);
    EXPECT_EQ(_DaktValidatePacketAddress(node_, frame, parameters_, 1), 1u);
    EXPECT_EQ(_DaktValidatePacketAddress(node_, frame, parameters_, 0), 0u);
    EXPECT_EQ(_DaktValidatePacketAddress(node_, frame, parameters_, 2), 0u);  // no such thread
    EXPECT_EQ(engines_fixture::queue_filter_asked, (std::vector<uint32_t>{0, 2}));
    _DaktFreeThreadContexts(node_, contexts, 2);
    EXPECT_EQ(node_->ThreadTable, nullptr);
    EXPECT_EQ(_DaktValidatePacketAddress(node_, frame, parameters_, 1), 0u);
    // No thread asked for: an empty table, not a refusal.
    contexts = _DaktAllocateThreadContexts(node_, nullptr, 0);
    EXPECT_NE(contexts, nullptr);
    EXPECT_EQ(node_->ThreadCount, 0u);
    _DaktFreeThreadContexts(node_, contexts, 0);
}

TEST_F(PacketAddress, RejectionsAreLogged) {
    VekSetDebugPrintMask(0x100000);
    uint8_t frame[64];
    std::memset(frame, 0x6C, sizeof(frame));
    parameters_->AcceptBroadcastPackets = 1;
    EXPECT_EQ(_DaktValidatePacketAddress(node_, frame, parameters_, 0), 0u);
    std::string log = testing_support::DebugLog(*machine_);
    EXPECT_NE(log.find("Allow broadcast is true, packet is not broadcast.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Dest Address: 0x6c-0x6c-0x6c-0x6c-0x6c-0x6c Source Address: 0x6c-0x6c"), std::string::npos);
    EXPECT_NE(log.find("Expected    Packet header: 0x02 0x1b 0x21 0x3c 0x4d 0x5e\n"), std::string::npos) << log;
}

TEST_F(VlanSteps, FilteringMovesToTheNextEnabledId) {
    engines_fixture::enabled_vlans = {5, 4095};
    parameters_->VlanFilteringEnabled = 1;
    parameters_->VlanStrippingEnabled = 1;  // filtering decides first
    struct Case {
        uint32_t from, to;
    } cases[] = {{3, 5}, {5, 4095}, {4095, 5}, {0, 5}};
    for (const Case& c : cases) {
        uint32_t id = c.from;
        uint32_t word = 0x0000A5C3u;
        _DaktSelectNextVlanId(node_, parameters_, &word, &id);
        EXPECT_EQ(id, c.to) << c.from;
        EXPECT_EQ(word, 0xA5C7u | c.to << 16) << c.from;
    }
    engines_fixture::enabled_vlans.clear();
    uint32_t id = 17;
    uint32_t word = 0x12340000u;
    _DaktSelectNextVlanId(node_, parameters_, &word, &id);
    EXPECT_EQ(id, 0u);  // none enabled: gives up with 0
    EXPECT_EQ(word, 0x4u);
}

TEST_F(VlanSteps, StrippingStepsOnceAndNeitherLeavesAlone) {
    parameters_->VlanStrippingEnabled = 1;
    uint32_t id = 7, word = 0x00010000u;
    _DaktSelectNextVlanId(node_, parameters_, &word, &id);
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(word, 0x00080004u);
    id = 4095;
    _DaktSelectNextVlanId(node_, parameters_, &word, &id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(word, 0x00000004u);
    parameters_->VlanStrippingEnabled = 0;
    id = 9;
    word = 0x00090000u;
    _DaktSelectNextVlanId(node_, parameters_, &word, &id);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(word, 0x00090000u);
}

TEST_F(VlanSteps, ExchangeVerdicts) {
    engines_fixture::enabled_vlans = {12};
    const VEK_STATUS lost = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
    const VEK_STATUS vlan_failed = DAKT_PACKET_FAILED_VLAN_VALIDATION;
    struct Case {
        uint8_t filtering, stripping;
        uint32_t sent, received, id;
        VEK_STATUS status, result;
    } cases[] = {
        {1, 0, 0, 0, 13, lost, 0},                       // meant to be dropped
        {1, 0, 0, 0, 13, 0, vlan_failed},                // came through a disabled id
        {1, 0, 0, 0, 12, lost, lost},                    // an enabled id must arrive
        {1, 1, 0x000C0004u, 0x000C0000u, 12, 0, 0},
        {1, 1, 0x000C0004u, 0x000D0000u, 12, 0, vlan_failed},
        {0, 1, 0x00200004u, 0x00200011u, 99, 0, 0},      // only the upper halves count
        {0, 1, 0x00200004u, 0x00210004u, 99, 0, vlan_failed},
        {0, 0, 0x00200004u, 0x00210004u, 99, 0x1234, 0x1234},
    };
    for (const Case& c : cases) {
        parameters_->VlanFilteringEnabled = c.filtering;
        parameters_->VlanStrippingEnabled = c.stripping;
        EXPECT_EQ(_DaktCheckReceivedVlanTag(node_, parameters_, c.sent, c.received, c.id, c.status), c.result)
            << &c - cases;
    }
}

TEST_F(QueueStatistics, ClearsTheReceivedCountOfEveryQueue) {
    // One entry more than the adapter has queues: it must stay as it is.
    DAKT_RX_QUEUE_COUNTER table[engines_fixture::kRxQueues + 1] = {};
    node_->RxQueueCounters = table;
    for (uint32_t i = 0; i <= engines_fixture::kRxQueues; ++i) {
        table[i].PacketsReceived = 0x1111u * (i + 1);
        table[i].InUse = 1;
    }
    EXPECT_EQ(_DaktClearQueueStatistics(node_), 0u);
    for (uint32_t i = 0; i < engines_fixture::kRxQueues; ++i) {
        EXPECT_EQ(table[i].PacketsReceived, 0u) << i;
        EXPECT_EQ(table[i].InUse, 1) << i;
    }
    EXPECT_EQ(table[engines_fixture::kRxQueues].PacketsReceived, 0x5555u);
    node_->RxQueueCounters = nullptr;  // the node's release frees its own table
    EXPECT_EQ(_DaktClearQueueStatistics(node_), 0u);
}

}  // namespace test_node_helpers_cases

namespace test_node_helpers_cases {

using engines_fixture::QueueSet;
using engines_fixture::queue_sets;
using QueueSelection = engines_fixture::EngineNodeTest;

TEST_F(QueueSelection, TransmitRotationIsSharedByAllNodes) {
    DAKT_ADAPTER_NODE* second = DaktGetAdapterNode(list_, 1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(DaktInitializeAdapter(0x20000000u, second), 0u);
    parameters_->TxQueueNumber = 0xFFFFFFFFu;
    // Start the shared counter at a known queue: rotate until queue 0 is set.
    for (int i = 0; i < 4 && (queue_sets.empty() || queue_sets.back().queue != 0); ++i) {
        _DaktSelectTestQueue(node_, parameters_, 1);
    }
    ASSERT_EQ(queue_sets.back().queue, 0u);
    queue_sets.clear();
    DAKT_ADAPTER_NODE* order[] = {node_, second, node_, second, second};
    for (DAKT_ADAPTER_NODE* node : order) _DaktSelectTestQueue(node, parameters_, 1);
    std::vector<QueueSet> expected = {{node_->AdapterHandle, 1, true},
                                      {second->AdapterHandle, 2, true},
                                      {node_->AdapterHandle, 3, true},
                                      {second->AdapterHandle, 0, true},
                                      {second->AdapterHandle, 1, true}};
    EXPECT_EQ(queue_sets, expected);
}

TEST_F(QueueSelection, FixedQueuesAreSetOnlyWhenTheyChange) {
    parameters_->TxQueueNumber = 2;
    _DaktSelectTestQueue(node_, parameters_, 1);
    _DaktSelectTestQueue(node_, parameters_, 1);  // already current
    parameters_->RxQueueNumber = 3;
    _DaktSelectTestQueue(node_, parameters_, 0);
    _DaktSelectTestQueue(node_, parameters_, 0);  // receive queues are always set
    std::vector<QueueSet> expected = {
        {node_->AdapterHandle, 2, true}, {node_->AdapterHandle, 3, false}, {node_->AdapterHandle, 3, false}};
    EXPECT_EQ(queue_sets, expected);
}

TEST_F(QueueSelection, ReceiveRotationPassesOverDisabledQueues) {
    parameters_->RxQueueNumber = 0xFFFFFFFFu;
    // Bring the shared counter to queue 0 first.
    for (int i = 0; i < 4 && (queue_sets.empty() || queue_sets.back().queue != 0); ++i) {
        _DaktSelectTestQueue(node_, parameters_, 0);
    }
    ASSERT_EQ(queue_sets.back().queue, 0u);
    queue_sets.clear();
    engines_fixture::disabled_rx_queues = {2};
    for (int i = 0; i < 3; ++i) _DaktSelectTestQueue(node_, parameters_, 0);
    std::vector<QueueSet> expected = {
        {node_->AdapterHandle, 1, false}, {node_->AdapterHandle, 3, false}, {node_->AdapterHandle, 0, false}};
    EXPECT_EQ(queue_sets, expected);
    // From queue 0 at most four queues are tried: none enabled leaves the current one.
    engines_fixture::disabled_rx_queues = {0, 1, 2, 3};
    queue_sets.clear();
    _DaktSelectTestQueue(node_, parameters_, 0);
    EXPECT_TRUE(queue_sets.empty());
}

}  // namespace test_node_helpers_cases
