// The congestion-notification tests over the Q316's EtherType filters and
// CM-tag insertion, the wait for a bridge-group frame from the peer station,
// and the usable thread count.
#include <cstring>

#include "devices/ring/peer_station.h"
#include "hapt_i.h"
#include "offloads_fixture.h"
#include "vek_private.h"

namespace offloads_congestion_cases {

using offloads_test::OffloadsTest;

constexpr uint32_t kBcnMode = 0x80000;
constexpr VEK_STATUS kFailedValidation = 0x486B701Au;

class OffloadsCongestionTest : public OffloadsTest {
protected:
    // The BCN transmit test's parameters as its feature entry gives them.
    DAKT_TXRX_PARAMETERS* TransmitParameters() {
        DAKT_TXRX_PARAMETERS* parameters = Parameters(0, kBcnMode);
        parameters->PacketSize = 200;
        return parameters;
    }
    uint32_t TxQueueCount() { return VekGetTxQueueCount(node_->AdapterHandle); }
};

// Every transmit queue of the Q316 that the test uses (two) names itself in
// the tag; ten frames each.
TEST_F(OffloadsCongestionTest, TheTransmitTestFindsTheTagNamingEachQueue) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    ASSERT_GE(TxQueueCount(), 2u);
    EXPECT_EQ(_DaktGenericTestBcnTx(node_, TransmitParameters(), nullptr, &stop_), 0u) << Log();
    EXPECT_TRUE(Logged("BCN Tx test passed: CM tag inserted correctly.\n"));
    EXPECT_EQ(Gigabit().port().counters.sent, 20u);
}

// Without tags every queue is still tried; the first failure is the answer
// and names the bytes it found and wanted (queue 0: 0xFF, queue 1: 0xFE).
TEST_F(OffloadsCongestionTest, MissingTagsFailOnEveryQueue) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    Gigabit().faults.cm_tags_not_inserted = true;
    EXPECT_EQ(_DaktGenericTestBcnTx(node_, TransmitParameters(), nullptr, &stop_), kFailedValidation) << Log();
    EXPECT_TRUE(Logged("BCN tag not inserted correctly.\n"));
    EXPECT_TRUE(Logged("Expected: 88 86 0 FF \n")) << Log();
    EXPECT_TRUE(Logged("Expected: 88 86 0 FE \n")) << Log();
    EXPECT_EQ(Gigabit().port().counters.sent, 2u);
}

// An adapter with one transmit queue: only queue 0, whose tag ends in 0xFF.
TEST_F(OffloadsCongestionTest, OneTransmitQueueIsTaggedAsQueueZero) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    VekHaptInterface(node_->AdapterHandle)->TxQueueCount = 1;
    ASSERT_EQ(TxQueueCount(), 1u);
    EXPECT_EQ(_DaktGenericTestBcnTx(node_, TransmitParameters(), nullptr, &stop_), 0u) << Log();
    EXPECT_EQ(Gigabit().port().counters.sent, 10u);
    EXPECT_FALSE(Logged("Expected: 88 86 0 FE"));
}

// Filter 4 steers the congestion frame to each receive queue in turn; a
// frame that meets another filter first fails even on the right queue.
TEST_F(OffloadsCongestionTest, TheReceiveTestNeedsItsOwnFilterOnEveryQueue) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    const uint32_t queues = VekGetRxQueueCount(node_->AdapterHandle);
    ASSERT_GE(queues, 2u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(1, 0);
    EXPECT_EQ(DaktTestBcnRx(node_, nullptr, 1, &stop_), 0u) << Log();
    EXPECT_TRUE(Logged("BCN Rx Test Info: Number of Rx Queues: " + std::to_string(queues) + "\n"));
    EXPECT_TRUE(Logged("BCN Test Rx Passed: Packet 1 was received on expected queue. 1\n")) << Log();
    EXPECT_TRUE(Logged("BCN Rx test passed: Packets filtered correctly.\n"));
    uint32_t filter = 0xFFFFFFFFu;
    VekReadMacRegister32(node_->AdapterHandle, 0x5CB0 + 4 * 4, &filter);
    EXPECT_EQ(filter & (1u << 31), 0u);  // left off

    // Filter 2 takes the same EtherType to the same queue, and meets it first.
    _DaktStartAdapterForTest(node_, parameters, nullptr, 1);
    _DaktResetLinkForTest(node_, nullptr);
    ASSERT_EQ(VekEnableEth2FilterRx(node_->AdapterHandle, 2, 0, 0x8886, TRUE), VEK_SUCCESS);
    EXPECT_EQ(_DaktGenericTestBcnRx(node_, parameters, 4, &stop_), kFailedValidation) << Log();
    EXPECT_TRUE(Logged("BCN Rx Test Failed: Packet 0 was filtered through incorrect ethertype filter.\n"));
}

// The peer's spanning-tree BPDU ends the wait; without one the wait lasts
// its time-out, 90 s of virtual time for 0.
TEST_F(OffloadsCongestionTest, TheBridgeFrameWaitSeesThePeersBpduOrWaitsItsTimeOut) {
    Boot(hapt_diag::Gigabit(offloads_test::kBus, offloads_test::kQ316, "mac=001b21a0c316") +
         "wire 0000:04:00.0 peer\n");
    node_ = Node(offloads_test::kBus, hapt_diag::kFullFlags);
    ASSERT_NE(node_, nullptr);
    sim::ring::PeerStation& peer = *(*machine_)->PeerOf("0000:04:00.0");
    // A group address passes the receive filter in multicast promiscuous mode.
    ASSERT_EQ(VekSetPromiscuousMode(node_->AdapterHandle, 2), VEK_SUCCESS);
    uint8_t found = 0xA5;
    stop_ = 7;
    // The adapter's reset takes about a second: the frame comes after it, at
    // an alarm (the wait reads only registers and the clock, which run no
    // scheduled events).
    sim::Clock& clock = (*machine_)->clock;
    clock.on_alarm = [&peer] { peer.SendBridgeFrame(); };
    clock.SetTimer(3000 * 1000000ull, 0);
    const uint64_t start = (*machine_)->clock.Now();
    EXPECT_EQ(DaktDetectBridgeProtocolFrame(node_, 10000, &found, &stop_), 0u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(peer.counters.sent, 1u);
    clock.on_alarm = nullptr;
    EXPECT_EQ(stop_, 0);
    EXPECT_LT((*machine_)->clock.Now() - start, 4000 * 1000000ull);

    found = 0xA5;
    const uint64_t again = (*machine_)->clock.Now();
    EXPECT_EQ(DaktDetectBridgeProtocolFrame(node_, 0, &found, &stop_), 0u);
    EXPECT_EQ(found, 0u);
    const uint64_t waited_ms = ((*machine_)->clock.Now() - again) / 1000000;
    EXPECT_GE(waited_ms, 90000u);
    EXPECT_LT(waited_ms, 92000u);
    EXPECT_EQ(DaktDetectBridgeProtocolFrame(node_, 0, nullptr, &stop_), 1u);
}

TEST_F(OffloadsCongestionTest, ThreadsAreBoundByQueuesAndProcessors) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    ASSERT_GE(VekGetRxQueueCount(handle), 4u);
    ASSERT_GE(VekGetTxQueueCount(handle), 4u);
    ASSERT_EQ(VekGetNumberOfProcessors(), 2u);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    struct Case {
        uint8_t threaded;
        uint32_t threads;
        uint32_t usable;
    } cases[] = {{1, 8, 2}, {0, 8, 1}, {1, 1, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        parameters->EnableThreadedTxrx = c.threaded;
        parameters->Threads = c.threads;
        EXPECT_EQ(_DaktGetUsableThreadCount(node_, parameters), c.usable) << c.threads;
    }
    // One transmit queue: one thread.
    parameters->EnableThreadedTxrx = 1;
    parameters->Threads = 8;
    VekHaptInterface(handle)->TxQueueCount = 1;
    EXPECT_EQ(_DaktGetUsableThreadCount(node_, parameters), 1u);
}

}  // namespace offloads_congestion_cases

namespace offloads_congestion_cases {

// A part without virtual functions (a Q316 whose function has no SR-IOV
// capability) counts 0: not supported, before anything is reset. A family
// that cannot count them answers "Not Implemented", which as a count passes:
// the test goes on, and the family's missing step answers.
TEST_F(OffloadsCongestionTest, TheIovTestNeedsTwoVirtualFunctions) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    EXPECT_EQ(VekGetNumOfSupportedVfs(node_->AdapterHandle), 0u);
    EXPECT_EQ(_DaktGenericTestIov(node_, &stop_), 0xC86B8014u);
    EXPECT_TRUE(Logged(" _DaktGenericTestIov: Error no supported VF's.\n"));
    for (bool switch_host : {false, true}) {
        SCOPED_TRACE(switch_host ? "switch host" : "Q320");
        ASSERT_NE(switch_host ? OpenSwitchHost() : OpenGigabit(offloads_test::kQ320), nullptr);
        EXPECT_EQ(VekGetNumOfSupportedVfs(node_->AdapterHandle), VEK_NOT_IMPLEMENTED);
        EXPECT_EQ(_DaktGenericTestIov(node_, &stop_), VEK_NOT_IMPLEMENTED);
        EXPECT_TRUE(Logged("Enabling 2 VFs for testing"));
    }
}

}  // namespace offloads_congestion_cases
