// The transmit buffer pool over the stand-in kernel module's device DMA
// memory: allocation with partial failure, reservation by next fit,
// references and release, reset, and the transmit resource count.
#include "core_fixture.h"
#include "sim_kwmodule.h"

namespace core_test {
namespace transmit_pool_cases {

// Transmit descriptor count the fake family reports for whatever queue is asked. It is a global so
// that a test can change the answer after the adapter is open.
uint32_t g_descriptors;

class TransmitPool : public CoreTest {
protected:
    // The kernel module has to run before the adapter is opened, as the buffers come from its
    // device DMA memory. A failed assertion here makes the test framework skip the test body, so
    // the tests use handle_ without checking it.
    void SetUp() override {
        // The global outlives the fixture, and the resource count test lowers it to 2, so it is
        // set again before each test.
        g_descriptors = 100;
        CoreTest::SetUp();
        StartKernelModule();
        FakeFamily& family = InstallFakeFamily(5);
        family.fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            adapter->Functions.GetTransmitDescriptorCountOnQueue = [](VEK_ADAPTER_HANDLE, uint32_t,
                                                                      uint32_t* count) -> VEK_STATUS {
                *count = g_descriptors;
                return VEK_SUCCESS;
            };
        };
        handle_ = OpenClaimed(family, 4);
        ASSERT_NE(handle_, nullptr);
    }

    // The n-th device DMA allocation from now on fails.
    void FailAllocation(uint32_t n) {
        // The module compares against a running request number, so the requests already made are
        // added. With 2 behind it, FailAllocation(9) picks request 11.
        machine_->module->failing_device_dma = machine_->module->device_dma_requests + n;
    }

    // Hands out the live pool, so a test can read its fields and also move NextIndex. It stays
    // readable after the buffers are freed: Entries is then null and Count 0.
    VEK_TRANSMIT_BUFFER_POOL& Pool() { return *VekGetTransmitBufferPool(handle_); }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

// Together with the next test this pins the boundary for a request of 16: 8 buffers are kept as a
// smaller pool, 7 are given back.
TEST_F(TransmitPool, NinthAllocationFailingKeepsEight) {
    EnableTrace(0x200000);
    FailAllocation(9);
    EXPECT_EQ(_VekAllocateTransmitBuffers(handle_, 16, 2048, 64), VEK_PARTIAL_ALLOCATION);
    EXPECT_EQ(Pool().Count, 8u);
    EXPECT_EQ(Pool().BufferSize, 2048u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        VEK_TRANSMIT_BUFFER* entry = VekGetTransmitBuffer(handle_, i);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry->VirtualAddress, nullptr);
        EXPECT_NE(entry->PhysicalAddress, 0u);
    }
    // The pool shrank to what it got, so index 8 is out of range although 16 buffers were asked
    // for.
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 8), nullptr);
    EXPECT_NE(Log().find("Buffer allocation partially failed. Only allocated 8 buffers"), std::string::npos) << testing::PrintToString(Log());
    EXPECT_EQ(_VekFreeTransmitBuffers(handle_), VEK_SUCCESS);
    EXPECT_EQ(Pool().Entries, nullptr);
}

TEST_F(TransmitPool, EighthAllocationFailingFreesAll) {
    FailAllocation(8);
    EXPECT_EQ(_VekAllocateTransmitBuffers(handle_, 16, 2048, 64), VEK_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(Pool().Count, 0u);
    EXPECT_EQ(Pool().Entries, nullptr);
    EXPECT_EQ(Pool().NextIndex, 0u);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 0), nullptr);
    // Without a pool a reset is refused with a status, while a reservation gives -1, the same
    // answer as for a full pool.
    EXPECT_EQ(_VekResetTransmitBuffers(handle_), VEK_ADAPTER_START_REQUIRED);
    EXPECT_EQ(_VekReserveTransmitBuffer(handle_, 0), -1);
}

// A second allocation replaces the pool instead of writing into the old
// array (the sanitizer build catches an overrun or a leak of the first).
TEST_F(TransmitPool, ReallocationReplacesTheOldPool) {
    ASSERT_EQ(_VekAllocateTransmitBuffers(handle_, 2, 256, 16), VEK_SUCCESS);
    // Larger than the first pool and with no free in between, so six entries could not fit in the
    // old array of two.
    ASSERT_EQ(_VekAllocateTransmitBuffers(handle_, 6, 512, 16), VEK_SUCCESS);
    EXPECT_EQ(Pool().Count, 6u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), 6u);
    EXPECT_EQ(_VekFreeTransmitBuffers(handle_), VEK_SUCCESS);
}

// Follows the search position through a pool of four, including a start on entries already taken.
TEST_F(TransmitPool, ReserveTakesTheNextFreeEntry) {
    ASSERT_EQ(_VekAllocateTransmitBuffers(handle_, 4, 256, 16), VEK_SUCCESS);
    EXPECT_EQ(_VekReserveTransmitBuffer(handle_, 0), 0);
    EXPECT_EQ(_VekReserveTransmitBuffer(handle_, 0), 1);
    // Moves the search back onto the taken entries 0 and 1, so the next reservation has to step
    // over both to reach 2.
    Pool().NextIndex = 0;
    EXPECT_EQ(_VekReserveTransmitBuffer(handle_, 5), 2);
    // The position moves one on from where the search began (0 to 1), not past the entry found,
    // which would give 3.
    EXPECT_EQ(Pool().NextIndex, 1u);
    // The owner is stored as queue plus one, here 5 + 1, which leaves 0 to mark a free entry even
    // though queue 0 exists.
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 2)->Owner, 6u);
    EXPECT_EQ(_VekReserveTransmitBuffer(handle_, 0), 3);
    EXPECT_EQ(_VekReserveTransmitBuffer(handle_, 0), -1);  // full
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), 0u);
    // A reset takes back entries that are still reserved; nothing was released before it.
    EXPECT_EQ(_VekResetTransmitBuffers(handle_), VEK_SUCCESS);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), 4u);
    EXPECT_EQ(Pool().NextIndex, 0u);
    EXPECT_EQ(_VekFreeTransmitBuffers(handle_), VEK_SUCCESS);
}

// A reservation starts with one reference, the added one makes two, and the entry becomes free
// when the second release brings the count to 0.
TEST_F(TransmitPool, ReferencesBelongToTheOwningQueue) {
    ASSERT_EQ(_VekAllocateTransmitBuffers(handle_, 4, 256, 16), VEK_SUCCESS);
    const int32_t taken = _VekReserveTransmitBuffer(handle_, 2);
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(_VekAddTransmitBufferReference(handle_, 0, 1), VEK_INVALID_PARAMETER);
    // Index 9 lies beyond the four entries; the queue is the right one, so the index alone causes
    // the refusal.
    EXPECT_EQ(_VekAddTransmitBufferReference(handle_, 9, 2), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekAddTransmitBufferReference(handle_, 0, 2), VEK_SUCCESS);

    int32_t index = taken;
    EXPECT_EQ(_VekReleaseTransmitBuffer(handle_, &index, 1), VEK_INVALID_PARAMETER);  // wrong queue
    // A refused release leaves both the caller's index and the count of 2 as they were.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 0)->ReferenceCount, 2u);
    EXPECT_EQ(_VekReleaseTransmitBuffer(handle_, &index, 2), VEK_SUCCESS);
    // Success overwrites the caller's index with -1 even while the buffer keeps a reference, so
    // the index has to be set again before the second release.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 0)->Owner, 3u);  // still referenced once
    index = 0;
    EXPECT_EQ(_VekReleaseTransmitBuffer(handle_, &index, 2), VEK_SUCCESS);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 0)->Owner, 0u);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, 0)->ReferenceCount, 0u);
    index = 0;
    EXPECT_EQ(_VekReleaseTransmitBuffer(handle_, &index, 2), VEK_INVALID_PARAMETER);  // free entry
    EXPECT_EQ(_VekFreeTransmitBuffers(handle_), VEK_SUCCESS);
}

// One of four buffers is reserved, leaving 3. Against 100 descriptors the answer is 3; against 2
// descriptors it is 2.
TEST_F(TransmitPool, ResourceCountIsTheSmallerOfDescriptorsAndFreeBuffers) {
    ASSERT_EQ(_VekAllocateTransmitBuffers(handle_, 4, 256, 16), VEK_SUCCESS);
    (void)_VekReserveTransmitBuffer(handle_, 0);
    uint32_t count = 0;
    EXPECT_EQ(_VekGetTransmitResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 3u);
    g_descriptors = 2;
    EXPECT_EQ(_VekGetTransmitResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(_VekFreeTransmitBuffers(handle_), VEK_SUCCESS);
    EXPECT_EQ(_VekFreeTransmitBuffers(nullptr), VEK_INVALID_PARAMETER);
}

// A ring in DMA memory: with the rings mapped a caller that asks to skip
// the copy gets the ring itself; without mapping the descriptor goes through
// the module both ways.
TEST_F(TransmitPool, DescriptorCopies) {
    // Eight different words, enough for one 32-byte descriptor or two of 16 bytes, so the word
    // where a copy stopped can be told.
    const uint32_t local[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    uint64_t physical = 0;
    auto* mapped_ring = static_cast<uint32_t*>(VEK_ALLOCATE_DEVICE_DMA(handle_, 64, 16, &physical));
    ASSERT_NE(mapped_ring, nullptr);
    ASSERT_TRUE(VekIsMappingToUserSpaceEnabled());
    EXPECT_NE(VekWriteDescriptor(mapped_ring, local, 0, 1), VEK_SUCCESS);
    EXPECT_EQ(mapped_ring[0], 0u) << "nothing copied";
    uint32_t copy[8] = {};
    EXPECT_EQ(VekReadDescriptor(mapped_ring, copy, 0, 1), mapped_ring);
    // A descriptor reference is its address.
    EXPECT_EQ(VekGetDescriptorPointer(mapped_ring + 4), static_cast<void*>(mapped_ring + 4));
    VEK_FREE_DEVICE_DMA(handle_, mapped_ring);

    // The setting takes no handle and so reaches beyond this adapter. It is switched off before
    // the second ring is allocated, and back on at the end for the tests that follow.
    VekDisableMappingToUserSpace();
    auto* ring = static_cast<uint32_t*>(VEK_ALLOCATE_DEVICE_DMA(handle_, 64, 16, &physical));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(VekWriteDescriptor(ring, local, 4, 1), VEK_SUCCESS);  // 32 bytes
    EXPECT_EQ(VekReadDescriptor(ring, copy, 0, 1), copy);             // 16 bytes
    EXPECT_EQ(copy[3], 0x44u);
    EXPECT_EQ(copy[4], 0u);
    // The third argument chooses the size: 7 reads 32 bytes as 4 did for the write, while 0 moved
    // 16 and left copy[4] at zero.
    EXPECT_EQ(VekReadDescriptor(ring, copy, 7, 0), copy);
    EXPECT_EQ(copy[7], 0x88u);
    VEK_FREE_DEVICE_DMA(handle_, ring);
    VekEnableMappingToUserSpace();
}

}  // namespace
}  // namespace core_test
