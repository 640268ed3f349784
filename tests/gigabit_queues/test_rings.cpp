// Rings, buffers and their sizes; queue selection with first-use
// allocation; resource methods; allocation failures.
#include <cstring>

#include "queues_fixture.h"

namespace gigabit_queues_test {
namespace {

TEST_F(QueuesTest, RequestedCountsRoundUpToEightAndASecondAllocationKeepsTheFirstRing) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 20, 0), VEK_SUCCESS);
    ASSERT_EQ(VekAllocateReceiveResources(handle_, 20, 0), VEK_SUCCESS);
    const VEK_HAPT_TX_CONTROL tx = TxRecord(3);
    const VEK_HAPT_RX_CONTROL rx = RxRecord(0);
    EXPECT_EQ(tx.DescriptorCount, 24u);
    EXPECT_EQ(rx.DescriptorCount, 24u);
    EXPECT_EQ(rx.BufferCount, 24u);
    // Ring sizes are rounded up to a multiple of 8, so 20 becomes 24, while the buffer pool keeps
    // the 20 asked for.
    EXPECT_EQ(VekGetTransmitBufferPool(handle_)->Count, 20u);
    // A slot with no pool buffer attached holds 0xFFFFFFFF, which no index into a pool of 20 can
    // equal.
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(tx.PoolIndices[i], 0xFFFFFFFFu);
    EXPECT_NE(rx.Buffers[23], nullptr);
    EXPECT_NE(tx.HeadWriteback, nullptr);  // code 62 has the write-back area from the start

    const size_t live = LiveDma();
    // The requests for 64 succeed but change nothing, so a caller that wants another size cannot
    // get it by allocating again over a live ring.
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 64, 0), VEK_SUCCESS);
    ASSERT_EQ(VekAllocateReceiveResources(handle_, 64, 0), VEK_SUCCESS);
    EXPECT_EQ(TxRecord(3).Ring, tx.Ring);
    EXPECT_EQ(TxRecord(3).DescriptorCount, 24u);
    EXPECT_EQ(RxRecord(0).Ring, rx.Ring);
    EXPECT_EQ(LiveDma(), live);
}

TEST_F(QueuesTest, AFailedReceiveBufferFreesTheWholeQueue) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    // Taken after the open, so the last check asks for the ring and the nine buffers already made
    // to be given back, and nothing else.
    const size_t live = LiveDma();
    FailDmaAllocation(11);  // the ring, then the tenth buffer
    // A count of 0 does not ask for an empty ring: the call gets as far as the tenth buffer before
    // it fails.
    EXPECT_EQ(VekAllocateReceiveResources(handle_, 0, 0), VEK_RESOURCE_ALLOCATION_FAILED);
    const VEK_HAPT_RX_CONTROL rx = RxRecord(0);
    EXPECT_EQ(rx.Ring, nullptr);
    EXPECT_EQ(rx.Buffers, nullptr);
    EXPECT_EQ(rx.BufferCount, 0u);
    EXPECT_EQ(LiveDma(), live);
}

TEST_F(QueuesTest, AFailedTransmitRingLeavesTheQueueEmptyAndStartFails) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    FailDmaAllocation(65);  // after the 64 pool buffers: queue 0's ring
    EXPECT_EQ(VekStartAdapter(handle_), VEK_RESOURCE_ALLOCATION_FAILED);
    // A failed start leaves the adapter marked as stopped, even though the buffer pool had already
    // been allocated.
    EXPECT_TRUE(handle_->Stopped);
    EXPECT_EQ(TxRecord(0).Ring, nullptr);
}

TEST_F(QueuesTest, SelectingAReceiveQueueTheFirstTimeGivesItARingOfSixteen) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 3), VEK_SUCCESS);
    const VEK_HAPT_RX_CONTROL rx = RxRecord(3);
    ASSERT_EQ(rx.DescriptorCount, 16u);
    const auto* ring = static_cast<const uint64_t*>(rx.Ring);
    // Each descriptor is two 64-bit words, so ring[2 * i] is the address of buffer i and ring[2 *
    // i + 1] the rest, which starts at 0.
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(ring[2 * i], rx.BufferPhysical[i]) << i;
        EXPECT_EQ(ring[2 * i + 1], 0u) << i;
    }
    const GigabitDevice::QueueRing programmed = Model().ReceiveQueue(3);
    EXPECT_EQ(programmed.base, rx.RingPhysical);
    EXPECT_EQ(programmed.head, 0u);
    EXPECT_EQ(programmed.tail, 15u);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 3u);
    EXPECT_EQ(VekSetCurrentRxQueue(handle_, 16), VEK_INVALID_PARAMETER);
}

TEST_F(QueuesTest, WithOneTransmitQueueSelectingQueueZeroAllocatesNothing) {
    ASSERT_EQ(BootAndOpen(kQ306, kOpenRings, "family=classic"), VEK_SUCCESS);
    ASSERT_EQ(VekGetTxQueueCount(handle_), 1u);
    // No start has run, so there is no ring yet; with a single queue the selection succeeds
    // without making one, unlike the first selection of a further receive queue.
    const size_t live = LiveDma();
    EXPECT_EQ(VekSetCurrentTxQueue(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(LiveDma(), live);
    EXPECT_EQ(TxRecord(0).Ring, nullptr);
}

TEST_F(QueuesTest, SelectingATransmitQueueEnablesIt) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // A start alone leaves queue 5 off, though it already has a ring of 8 descriptors; selecting
    // the queue is what enables it.
    EXPECT_FALSE(Model().TransmitQueue(5).enabled);
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 5), VEK_SUCCESS);
    EXPECT_TRUE(Model().TransmitQueue(5).enabled);
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 5, TRUE));
    EXPECT_EQ(Model().TransmitQueue(5).base, TxRecord(5).RingPhysical);  // block of the queues from 4 on
}

TEST_F(QueuesTest, HeadWriteBackIsATransmitMethodOfTheLaterParts) {
    struct Case {
        uint16_t device;
        std::string extra;
        BOOLEAN transmit;
        VEK_STATUS status;
    };
    const Case cases[] = {
        {kQ340, "family=q311", TRUE, VEK_INVALID_PARAMETER},
        {kQ340, "family=q311", FALSE, VEK_INVALID_PARAMETER},
        {kQ316, "", TRUE, VEK_SUCCESS},
        {kQ316, "", FALSE, VEK_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " transmit " << int(c.transmit));
        ASSERT_EQ(BootAndOpen(c.device, 0, c.extra), VEK_SUCCESS);
        EXPECT_EQ(VekSetResourceCalculationMethod(handle_, 4, c.transmit), c.status);
        EXPECT_EQ(VekGetResourceCalculationMethod(handle_, c.transmit), c.status == VEK_SUCCESS ? 4u : 0u);
        // Method numbers are bits of this mask: 7 is 3 with the write-back method 4 added.
        EXPECT_EQ(VekGetSupportedResourceMethods(handle_, c.transmit), c.device == kQ316 && c.transmit ? 7u : 3u);
        EndMachine();
    }
}

TEST_F(QueuesTest, HeadWriteBackProgramsTheQueuesWriteBackAddress) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 4, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // Bit 0 of the register is a flag rather than part of the address, so the write-back area must
    // lie at an even physical address.
    EXPECT_EQ(Model().TransmitQueue(0).writeback, TxRecord(0).HeadWritebackPhysical | 1u);
}

TEST_F(QueuesTest, WithoutQueueArraysTheAccessorsAnswerTheirFailure) {
    ASSERT_EQ(BootAndOpen(kQ316, 0x20000000u), VEK_SUCCESS);
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(handle_);
    // The arrays are freed by hand and then set to null, so that the release in TearDown does not
    // meet pointers to freed memory.
    VEK_FREE(block->TxQueueControl);
    VEK_FREE(block->RxQueueControl);
    block->TxQueueControl = nullptr;
    block->RxQueueControl = nullptr;
    // Starts at 7 so that the 0 shows the call clears the output even when it fails.
    uint32_t amount = 7;
    EXPECT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(amount, 0u);
    EXPECT_EQ(VekGetRxResourceAllocationAmount(handle_, &amount), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekGetTxDescriptorType(handle_), 0u);
    EXPECT_EQ(VekGetCurrentRxHwBuffer(handle_, 0xFFFFFFFFu), nullptr);
    // Selecting a queue answers VEK_INVALID_PARAMETER here, where the per-queue free and the type
    // setter answer VEK_RESOURCE_UNAVAILABLE.
    EXPECT_EQ(VekSetCurrentTxQueue(handle_, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekFreeReceiveResourcesPerQueue(handle_, 0), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_RESOURCE_UNAVAILABLE);
}

}  // namespace
}  // namespace gigabit_queues_test
