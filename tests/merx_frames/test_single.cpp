// Single descriptors and whole rings on a 100-gigabit queue: the refusals
// before anything is written, the context descriptor that waits for its
// data descriptor, a ring loaded whole, a frame the device loses, and the
// release after a run.
#include "frames_fixture.h"

namespace merx_frames_test {
namespace single_cases {

// Loading "all" prepares every descriptor of the ring; two of them stay
// unsent so that the tail never reaches the head.
TEST_F(FramesTest, ALoadOfAllFillsTheRingAndTheTransmitLeavesTwo) {
    OpenLooped();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = Frame(4);
    uint32_t count = 0xFFFFFFFFu;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, frame.data(), kPacketBytes, kPacketBytes, &count), VEK_SUCCESS) << Log();
    EXPECT_EQ(count, 126u);
    const uint32_t buffer = Tx().BufferIndex[0];
    for (uint32_t d = 0; d < 128; ++d) EXPECT_EQ(Tx().BufferIndex[d], buffer) << d;
    EXPECT_EQ(References(buffer), 128u);
    EXPECT_EQ(Tx().Tail, 126u);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).back(), 126u);
    EXPECT_EQ(Device().TransmitHead(0), 126u);
    EXPECT_EQ(Device().frame_port().counters.sent, 126u);
    // The ring held 63 posted buffers; the rest of the frames found no room.
    EXPECT_EQ(Waiting(), 63u);
    EXPECT_EQ(Receive().bytes, frame);
}

// Fewer than 4 free resources refuse a single descriptor before a buffer
// is taken or the ring is written; 4 are enough.
TEST_F(FramesTest, ASingleDescriptorNeedsFourFreeResources) {
    OpenLooped();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = Frame(5);
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    const size_t tail_writes = Writes(MERX_QTX_TAIL(0)).size();
    Device().stuck[MERX_QTX_HEAD(0)] = 13;  // 13 free, 3 after the reserve
    EXPECT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), kNoResources);
    EXPECT_EQ(Tx().LastFreeCount, 3u);
    EXPECT_EQ(Tx().Tail, 0u);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).size(), tail_writes);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(Tx().Ring), static_cast<uint8_t*>(Tx().Ring) + 16),
              std::vector<uint8_t>(16, 0));
    Device().stuck[MERX_QTX_HEAD(0)] = 14;
    EXPECT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Tx().LastFreeCount, 4u);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).back(), 1u);
}

// A context descriptor goes into the ring with its reserved bits cleared
// and moves the tail in memory only; the data descriptor after it rings
// the doorbell for both.
TEST_F(FramesTest, AContextDescriptorWaitsForItsDataDescriptor) {
    OpenLooped();
    if (HasFatalFailure()) return;
    const size_t tail_writes = Writes(MERX_QTX_TAIL(0)).size();
    uint8_t context[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xF1, 0xFF, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34};
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, context), VEK_SUCCESS) << Log();
    EXPECT_EQ(Tx().Tail, 1u);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).size(), tail_writes);
    uint8_t expected[16];
    std::memcpy(expected, context, 16);
    expected[8] = 0xB1;  // bit 6 cleared
    expected[9] = 0x77;  // bits 11 and 15 cleared
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(Tx().Ring), static_cast<uint8_t*>(Tx().Ring) + 16),
              std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(Tx().BufferIndex[0], MERX_NO_TX_BUFFER);
    std::vector<uint8_t> frame = Frame(6);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).back(), 2u);
    EXPECT_EQ(Receive().bytes, frame);
}

// A frame longer than the adapter's largest packet is refused with 1
// before anything is reserved, copied or written; the largest one goes.
TEST_F(FramesTest, AFrameAboveTheLargestPacketIsRefusedBeforeAnyCopy) {
    OpenLooped();
    if (HasFatalFailure()) return;
    ASSERT_EQ(handle_->MaximumPacketSize, MERX_TXRX_BUFFER_BYTES);
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    const size_t tail_writes = Writes(MERX_QTX_TAIL(0)).size();
    std::vector<uint8_t> big = Frame(7, MERX_TXRX_BUFFER_BYTES + 1);
    Tx().LastFreeCount = 0x5A5A;
    EXPECT_EQ(VekTransmitDataOnQueue(handle_, 0, big.data(), MERX_TXRX_BUFFER_BYTES + 1, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(Tx().LastFreeCount, 0x5A5Au);
    EXPECT_EQ(Tx().Tail, 0u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).size(), tail_writes);
    // The pool's buffers are as the set-up cleared them.
    const VEK_TRANSMIT_BUFFER_POOL* pool = VekGetTransmitBufferPool(handle_);
    for (uint32_t i = 0; i < pool->Count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(pool->Entries[i].VirtualAddress);
        EXPECT_EQ(std::count(bytes, bytes + pool->BufferSize, 0), static_cast<long>(pool->BufferSize)) << i;
    }
    big.pop_back();
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, big.data(), MERX_TXRX_BUFFER_BYTES, nullptr), VEK_SUCCESS);
    const Received got = Receive(MERX_TXRX_BUFFER_BYTES);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.bytes, big);
}

// A frame the device loses is neither completed nor received: the receive
// ring stays as it was and the confirm times out.
TEST_F(FramesTest, ALostFrameLeavesTheReceiveRingAndTimesOut) {
    OpenLooped();
    if (HasFatalFailure()) return;
    UseCompletionQueue();
    if (HasFatalFailure()) return;
    const uint32_t bytes = Rx().Count * 16;
    const std::vector<uint8_t> ring(static_cast<uint8_t*>(Rx().Ring), static_cast<uint8_t*>(Rx().Ring) + bytes);
    Device().frame_port().drop_next = 1;
    std::vector<uint8_t> frame = Frame(8);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 50, nullptr), kTimedOut);
    EXPECT_EQ(Device().frame_port().counters.dropped, 1u);
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(Rx().Ring), static_cast<uint8_t*>(Rx().Ring) + bytes), ring);
    // The next frame goes through and is confirmed.
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 50, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Receive().bytes, frame);
    // The same with the caller's descriptor (end of packet, report status).
    uint8_t descriptor[16] = {};
    descriptor[8] = 0x30;
    std::vector<uint8_t> second = Frame(10);
    Device().frame_port().drop_next = 1;
    EXPECT_EQ(VekTransmitDataAndDescOnQueueAndConfirm(handle_, 0, second.data(), kPacketBytes, 50, nullptr, descriptor),
              kTimedOut);
    ASSERT_EQ(VekTransmitDataAndDescOnQueueAndConfirm(handle_, 0, second.data(), kPacketBytes, 50, nullptr, descriptor),
              VEK_SUCCESS);
    EXPECT_EQ(Receive().bytes, second);
}

// The release after a run with the completion queue gives every DMA block
// back and leaves the device no completion queue to write.
TEST_F(FramesTest, TheReleaseTakesTheCompletionQueueAway) {
    Boot(AdapterLine(0x12));
    if (HasFatalFailure()) return;
    const unsigned dma_before = DmaInUse();
    ASSERT_EQ(Open(kFullOpening), VEK_SUCCESS) << Log();
    ASSERT_EQ(_VekMerxSetMacLoopback(handle_, TRUE), VEK_SUCCESS);
    UseCompletionQueue();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = Frame(9);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 50, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().ActiveCompletionQueues(), std::vector<uint32_t>{Block().cq_id});
    EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS) << Log();
    handle_ = nullptr;
    EXPECT_TRUE(Device().ActiveCompletionQueues().empty());
    EXPECT_EQ(DmaInUse(), dma_before);
}

}  // namespace single_cases
}  // namespace merx_frames_test
