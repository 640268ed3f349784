// Transmit resource counting on a 100-gigabit queue, the method selection
// with its completion queue, and the confirm of a transmit by the written
// back descriptor or by the completion queue.
#include "frames_fixture.h"

namespace merx_frames_test {
namespace counting_cases {

class CountingTest : public FramesTest {
protected:
    // Entry `d` of the buffer-index table carries a fresh pool buffer.
    uint32_t Carry(uint32_t d) {
        const int32_t taken = _VekReserveTransmitBuffer(handle_, 0);
        EXPECT_GE(taken, 0);
        Tx().BufferIndex[d] = static_cast<uint32_t>(taken);
        return static_cast<uint32_t>(taken);
    }
};

// The free descriptors between the tail and the head register, less a
// reserve of 10; the buffers of the finished descriptors before the head go
// back, walking backwards until an entry without a buffer.
TEST_F(CountingTest, TheHeadRegisterCountsAndGivesBackFinishedBuffers) {
    OpenLooped();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        uint32_t head;
        uint32_t tail;
        uint32_t count;
        std::vector<uint32_t> carried;   // entries with a buffer
        std::vector<uint32_t> released;  // those given back
    };
    const Case cases[] = {
        {"head above tail", 5, 3, 0, {4, 3, 2}, {4, 3}},
        {"head at tail: all free", 3, 3, 118, {2, 1, 127}, {2, 1}},
        {"head at the count", 128, 3, 0, {127, 2}, {}},
        {"head 0 walks from the ring's end", 0, 5, 113, {127, 126, 1}, {127, 126}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t d = 0; d < Tx().DescriptorCount; ++d) Tx().BufferIndex[d] = MERX_NO_TX_BUFFER;
        ASSERT_EQ(_VekResetTransmitBuffers(handle_), VEK_SUCCESS);
        std::vector<uint32_t> buffers;
        for (uint32_t d : c.carried) buffers.push_back(Carry(d));
        Device().stuck[MERX_QTX_HEAD(0)] = c.head;
        Tx().Tail = c.tail;
        uint32_t count = 0xFFFF;
        ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
        EXPECT_EQ(count, c.count);
        for (size_t k = 0; k < c.carried.size(); ++k) {
            const uint32_t d = c.carried[k];
            const bool released = std::find(c.released.begin(), c.released.end(), d) != c.released.end();
            EXPECT_EQ(Tx().BufferIndex[d] == MERX_NO_TX_BUFFER, released) << d;
            EXPECT_EQ(References(buffers[k]), released ? 0u : 1u) << d;
        }
    }
}

// Method 4 is never set here but counts like the default; method 1 counts
// nothing by the head register.
TEST_F(CountingTest, MethodsFourAndOneCount) {
    OpenLooped();
    if (HasFatalFailure()) return;
    Device().stuck[MERX_QTX_HEAD(0)] = 3;
    Tx().Tail = 3;
    EXPECT_EQ(VekSetResourceCalculationMethod(handle_, MERX_METHOD_HEAD_WRITEBACK, TRUE), VEK_INVALID_PARAMETER);
    handle_->TransmitResourceCalculation = MERX_METHOD_HEAD_WRITEBACK;
    uint32_t count = 0;
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 118u);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, MERX_METHOD_WRITEBACK, TRUE), VEK_SUCCESS);
    EXPECT_EQ(VekGetResourceCalculationMethod(handle_, TRUE), MERX_METHOD_WRITEBACK);
    count = 0xFFFF;
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(VekGetSupportedResourceMethods(handle_, TRUE), 9u);
    EXPECT_EQ(VekGetSupportedResourceMethods(handle_, FALSE), 1u);
}

// Method 8 sets the completion queue up once: the first free id, its ring
// in DMA memory, the PF's association; a receive method 8 is refused.
TEST_F(CountingTest, TheCompletionQueueIsSetUpOnce) {
    OpenLooped();
    if (HasFatalFailure()) return;
    // Ids 0 and 1 belong to another function.
    ASSERT_EQ(VekWriteMacRegister32(handle_, MERX_CQ_BASE_LOW(0), 0x11110000u), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, MERX_CQ_BASE_HIGH(1), 0x2u), VEK_SUCCESS);
    const unsigned dma_before = DmaInUse();
    EXPECT_EQ(VekSetResourceCalculationMethod(handle_, MERX_TX_METHOD_COMPLETION, FALSE), VEK_INVALID_PARAMETER);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, MERX_TX_METHOD_COMPLETION, TRUE), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, MERX_TX_METHOD_COMPLETION, TRUE), VEK_SUCCESS) << Log();
    EXPECT_EQ(DmaInUse(), dma_before + 1);
    EXPECT_EQ(Writes(MERX_CQ_BASE_LOW(2)).size(), 1u);
    EXPECT_EQ(Block().cq_id, 2u);
    EXPECT_EQ(Block().cq_length, 32u);
    EXPECT_NE(Block().cq_ring, nullptr);
    EXPECT_EQ(Register(MERX_CQ_BASE_LOW(2)), static_cast<uint32_t>(Block().cq_physical));
    EXPECT_EQ(Register(MERX_CQ_BASE_HIGH(2)), static_cast<uint32_t>(Block().cq_physical >> 32));
    EXPECT_EQ(Register(MERX_CQ_LENGTH(2)), 32u);
    EXPECT_EQ(Register(MERX_CQ_ASSOCIATION(2)), 0x4000u);
    EXPECT_EQ(VekGetResourceCalculationMethod(handle_, TRUE), MERX_TX_METHOD_COMPLETION);
    EXPECT_EQ(VekGetResourceCalculationMethod(handle_, FALSE), 0u);
}

// With every id taken the set-up fails and the method stays as it was.
TEST_F(CountingTest, NoFreeIdKeepsTheMethod) {
    OpenLooped();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, MERX_METHOD_WRITEBACK, TRUE), VEK_SUCCESS);
    Device().completion_ids_taken = true;
    const unsigned dma_before = DmaInUse();
    EXPECT_EQ(VekSetResourceCalculationMethod(handle_, MERX_TX_METHOD_COMPLETION, TRUE), kNoResources);
    EXPECT_EQ(VekGetResourceCalculationMethod(handle_, TRUE), MERX_METHOD_WRITEBACK);
    EXPECT_FALSE(Block().cq_initialized);
    EXPECT_EQ(DmaInUse(), dma_before);
    EXPECT_EQ(handle_->Functions.GetTransmitDescriptorCountOnQueue, _VekMerxGetTransmitDescriptorCountOnQueueWb);
}

// Under the completion queue the count is the head register's, so counted
// transmits go on; the completion of each frame confirms it.
TEST_F(CountingTest, TheCompletionQueueConfirmsAndTheHeadStillCounts) {
    OpenLooped();
    if (HasFatalFailure()) return;
    UseCompletionQueue();
    if (HasFatalFailure()) return;
    uint32_t count = 0;
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS) << Log();
    EXPECT_EQ(count, 118u);
    for (uint8_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> frame = Frame(k + 1);
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 10, nullptr), VEK_SUCCESS)
            << Log();
        EXPECT_EQ(Receive().bytes, frame);
        // The newest completion, first in the cache, names the queue, the
        // frame's descriptor and type 1; the one before it moved down.
        const uint32_t cached = Register(MERX_CQ_CACHE(0, Block().cq_id));
        if (k > 0) {
            EXPECT_EQ((Register(MERX_CQ_CACHE(1, Block().cq_id)) >> 16) & 0x1FFFu, k - 1u);
        }
        EXPECT_EQ(cached & 0x3FFFu, 0u);
        EXPECT_EQ((cached >> 16) & 0x1FFFu, k);
        EXPECT_EQ(cached >> 29, 1u);
        EXPECT_EQ((cached >> 15) & 1u, Register(MERX_CQ_GENERATION(Block().cq_id)) & 1u);
    }
}

// The completion names the queue by its number in the function, so a
// confirm on another queue than 0 finds its own.
TEST_F(CountingTest, TheCompletionOfALaterQueueNamesThatQueue) {
    // A PF whose queue counts come from its ranges: transmit queues 0-2.
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    for (auto& capability : Device().config().function_capabilities) {
        if (capability.id == sim::adminq::capability::kTxQueues) capability.number = 0;
    }
    Device().last_tx_queue = 2;
    Device().last_rx_queue = 0;
    ASSERT_EQ(Open(kFullOpening), VEK_SUCCESS) << Log();
    ASSERT_EQ(_VekMerxSetMacLoopback(handle_, TRUE), VEK_SUCCESS) << Log();
    UseCompletionQueue();
    if (HasFatalFailure()) return;
    const uint32_t queue = 2;
    ASSERT_EQ(Block().tx_queue_count, 3u);
    std::vector<uint8_t> frame = Frame(5);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, queue, frame.data(), kPacketBytes, 10, nullptr), VEK_SUCCESS)
        << Log();
    EXPECT_EQ(Register(MERX_CQ_CACHE(0, Block().cq_id)) & 0x3FFFu, queue);
}

// A cached completion of the queue with the other generation ends the
// confirm at once; with tries 0 the confirm looks once and times out
// before the completion arrives, which a later look still finds.
TEST_F(CountingTest, TheConfirmEndsOnAStaleCompletionOrTimesOut) {
    OpenLooped();
    if (HasFatalFailure()) return;
    UseCompletionQueue();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = Frame(9);
    Device().stale_completions = 1;
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 1000, nullptr), kNoResources);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    EXPECT_EQ(_VekMerxConfirmTransmit(handle_, &Tx(), 0, 0), kTimedOut);
    EXPECT_EQ(_VekMerxConfirmTransmit(handle_, &Tx(), 5, 0), VEK_SUCCESS);
}

// Without the completion queue the confirm watches the last descriptor
// written and gives back that descriptor's own buffer.
TEST_F(CountingTest, TheDescriptorConfirmGivesBackTheWatchedBuffer) {
    OpenLooped();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = Frame(3);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    ASSERT_NE(Tx().BufferIndex[1], MERX_NO_TX_BUFFER);
    const uint32_t watched = Tx().BufferIndex[1];
    const uint32_t first = Carry(0);  // the count of the second transmit gave entry 0 back
    ASSERT_EQ(_VekMerxConfirmTransmit(handle_, &Tx(), 10, 0), VEK_SUCCESS);
    EXPECT_EQ(Tx().BufferIndex[1], MERX_NO_TX_BUFFER);
    EXPECT_EQ(References(watched), 0u);
    EXPECT_EQ(Tx().BufferIndex[0], first);
    EXPECT_EQ(References(first), 1u);
    // A descriptor the device has not finished times out.
    Tx().Tail = 5;
    EXPECT_EQ(_VekMerxConfirmTransmit(handle_, &Tx(), 3, 0), kTimedOut);
}

}  // namespace counting_cases
}  // namespace merx_frames_test
