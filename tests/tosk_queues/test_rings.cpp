// The LAN queues and rings: ring sizes, set-up through the queue contexts
// the device reads back from the cache, the enable and disable handshakes,
// the current queues, the free and ready counts and the slot rows.
#include <cstring>

#include "queues_fixture.h"
#include "tosk_txrx.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace tosk_queues_test {
namespace {

// Runs the queue code on four queues, from ring allocation through set-up and enabling to counting
// and freeing. Allocation fills a queue's control record, set-up writes its context into the host
// memory cache and enables it, and the tests compare the record, the register writes and the
// context the device reads back. Freeing needs a disabled queue. Descriptors, head words and tail
// registers are set by hand in place of a working device, and buffers from the shared transmit
// pool are counted to see that each one comes back.
constexpr uint32_t kQueues = 4;

class Rings : public QueuesTest {
protected:
    // Builds what the queue calls rely on: zeroed control records, where a null Ring means the
    // queue has no resources, and a paged cache sized for exactly these queues. The cache must be
    // configured before a ring is set up, because set-up writes the context into it.
    void SetUp() override {
        QueuesTest::SetUp();
        block().tx_queue_count = block().rx_queue_count = kQueues;
        block().tx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_TX_CONTROL) * kQueues);
        block().rx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_RX_CONTROL) * kQueues);
        std::memset(block().tx_control, 0, sizeof(VEK_TOSK_TX_CONTROL) * kQueues);
        std::memset(block().rx_control, 0, sizeof(VEK_TOSK_RX_CONTROL) * kQueues);
        // Filled by hand here; SlotRowsServeTheQueueOperations installs the table through
        // _VekToskInitAdapterFunctions instead.
        handle_->Functions.IsQueueEnabled = _VekToskIsQueueEnabled;
        ASSERT_EQ(tosk_init_lan_hmc(hw(), kQueues, kQueues, 0, 0), TOSK_SUCCESS);
        ASSERT_EQ(tosk_configure_lan_hmc(hw(), TOSK_HMC_MODEL_PAGED_ONLY), TOSK_SUCCESS);
    }
    // The order matters. Frozen enables are released first, or their queues could not be disabled
    // and would keep their memory. Resources go next, while the control records and the cache
    // still exist, since freeing a queue reads the one and clears its context in the other. The
    // base class stops the cache last.
    void TearDown() override {
        device_->frozen_queue_enables.clear();
        (void)_VekToskFreeTransmitResources(handle_);
        (void)_VekToskFreeReceiveResources(handle_);
        VEK_FREE(block().tx_control);
        VEK_FREE(block().rx_control);
        // Cleared so that nothing in the base tear-down finds the freed arrays.
        block().tx_control = block().rx_control = nullptr;
        QueuesTest::TearDown();
    }
    // The block holds both arrays as untyped pointers, so the cast happens here. There is no range
    // check: q must be below kQueues.
    VEK_TOSK_TX_CONTROL& Tx(uint32_t q) { return static_cast<VEK_TOSK_TX_CONTROL*>(block().tx_control)[q]; }
    VEK_TOSK_RX_CONTROL& Rx(uint32_t q) { return static_cast<VEK_TOSK_RX_CONTROL*>(block().rx_control)[q]; }
    uint32_t Register(uint32_t offset) { return device_->Read(offset); }
    // Descriptor i of a transmit ring: its four words.
    void PutTx(uint32_t q, uint32_t i, uint32_t w0, uint32_t w2) {
        // The first word is the buffer address, and the low four bits of the third are the type:
        // 0xF is a data descriptor the device is done with, 1 a context descriptor, and 0 with an
        // address set is one still in use. The other two words are filler.
        uint32_t words[4] = {w0, 0x11, w2, 0x22};
        std::memcpy(static_cast<uint8_t*>(Tx(q).Ring) + 16 * i, words, sizeof(words));
    }
    // The receive buffer size the contexts are expected to carry: the largest contiguous
    // allocation, but at most 9728 bytes.
    static uint32_t BufferBytes() {
        const uint32_t contiguous = VekGetMaximumContiguousAllocationSize();
        return contiguous < 9728 ? contiguous : 9728;
    }
};

TEST_F(Rings, DescriptorCountsRoundAsEachDirectionDoes) {
    struct Case {
        bool transmit;
        uint32_t asked, descriptors;
    };
    // The directions differ: 20 stays 20 for receive but becomes 32 for transmit. Receive 40 and
    // transmit 33 both become 64, which is also what receive 0 and transmit 0xFFFFFFFF get.
    const Case cases[] = {{false, 20, 20}, {false, 40, 64}, {false, 0, 64}, {false, 32, 32},
                          {true, 20, 32},  {true, 0xFFFFFFFFu, 64}, {true, 33, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.transmit << " " << c.asked);
        if (c.transmit) {
            ASSERT_EQ(_VekToskAllocateTransmitResourcesPerQueue(handle_, c.asked, 1), VEK_SUCCESS);
            EXPECT_EQ(Tx(1).DescriptorCount, c.descriptors);
            EXPECT_NE(Tx(1).HeadWriteback, nullptr);
            // The last entry is checked to show that the whole table was filled with the no-buffer
            // mark.
            EXPECT_EQ(Tx(1).BufferIndex[c.descriptors - 1], TOSK_NO_BUFFER);
            // Each case must free its ring, because allocating again on the same queue would keep
            // the old ring and its count.
            EXPECT_EQ(_VekToskFreeTransmitResourcesPerQueue(handle_, 1), VEK_SUCCESS);
            EXPECT_EQ(Tx(1).Ring, nullptr);
        } else {
            ASSERT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, c.asked, 1), VEK_SUCCESS);
            EXPECT_EQ(Rx(1).DescriptorCount, c.descriptors);
            EXPECT_EQ(Rx(1).BufferCount, c.descriptors);
            // Receive rings get their buffers at allocation, one per descriptor up to the last.
            EXPECT_NE(Rx(1).Buffer[c.descriptors - 1], nullptr);
            EXPECT_EQ(_VekToskFreeReceiveResourcesPerQueue(handle_, 1), VEK_SUCCESS);
            EXPECT_EQ(Rx(1).Ring, nullptr);
            EXPECT_EQ(Rx(1).Buffer, nullptr);
        }
    }
    EXPECT_TRUE(Logged("_VekToskAllocateTransmitResourcesPerQueue: AllocationAmount is 20\n"));
    EXPECT_TRUE(Logged("Freeing RX buffers.\n"));
}

TEST_F(Rings, ReceiveAllocationFailureFreesTheQueue) {
    // The third request is the second buffer, so the ring and one buffer are already held when it
    // fails and both have to be given back.
    FailDma(3);  // ring, first buffer, second buffer
    EXPECT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, 8, 0), VEK_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Logged("_VekToskAllocateReceiveResourcesPerQueue: Rx Buffer Alloc Failed\n"));
    EXPECT_EQ(Rx(0).Ring, nullptr);
    EXPECT_EQ(Rx(0).Buffer, nullptr);
    // The queue is left clean enough by the failure for a new allocation to succeed.
    EXPECT_EQ(_VekToskAllocateReceiveResources(handle_, 8, 0), VEK_SUCCESS);
    EXPECT_EQ(Rx(0).DescriptorCount, 8u);
}

// The transmit context the device reads back carries the ring, the head
// write-back word, time sync and the main VSI's queue set; the queue is
// enabled through its pre-disable register and handshake.
TEST_F(Rings, TransmitSetupWritesTheContextAndEnables) {
    // The pre-disable registers cover 128 queues each: 131 is queue 3 of register 1, at 0xE6504.
    // The enable writes bit 31 with that 3, and the disable later adds bit 30.
    block().first_queue = 130;  // queue 1 is global queue 131
    // The two bytes form 0x01A5, low byte first. Its low ten bits are the queue set expected at
    // bit 980 of the context.
    block().main_vsi.info[96] = 0xA5;
    block().main_vsi.info[97] = 0x01;
    handle_->CurrentOffloadMode = 0x10000;
    ASSERT_EQ(_VekToskSetResourceCalculationMethod(handle_, TOSK_METHOD_HEAD_WRITEBACK, TRUE), VEK_SUCCESS);
    ASSERT_EQ(_VekToskAllocateTransmitResourcesPerQueue(handle_, 64, 1), VEK_SUCCESS);
    // Dirties the ring so that the zero found in its last byte shows that set-up cleared all 64 x
    // 16 bytes.
    std::memset(Tx(1).Ring, 0x5A, 64 * 16);
    const size_t from = device_->writes.size();
    ASSERT_EQ(_VekToskSetupTxRing(handle_, 1), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Turning on head write-back feature.\n"));
    EXPECT_EQ(static_cast<uint8_t*>(Tx(1).Ring)[64 * 16 - 1], 0u);
    EXPECT_EQ(Tx(1).FreeCount, 64u);
    EXPECT_EQ(WritesTo(0x104004, from), std::vector<uint32_t>{0xAu});  // PF 2
    EXPECT_EQ(WritesTo(0xE6504, from), std::vector<uint32_t>{0x80000003u});
    EXPECT_TRUE(_VekToskIsQueueEnabled(handle_, 1, TRUE));

    auto context = DeviceContext(true, 1);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(Bits(*context, 0, 13), 0u);
    EXPECT_EQ(Bits(*context, 28, 3), 0x7u);  // bits 28, 29, new context
    // The base is stored in units of 128 bytes, so the ring has to start on a 128-byte boundary.
    EXPECT_EQ(Bits(*context, 32, 57), Tx(1).RingPhysical / 128);
    EXPECT_EQ(Bits(*context, 89, 4), 0x2u);  // time sync only
    EXPECT_EQ(Bits(*context, 160, 1), 1u);
    EXPECT_EQ(Bits(*context, 161, 13), 64u);
    EXPECT_EQ(Bits(*context, 192, 64), Tx(1).HeadWritebackPhysical);
    EXPECT_EQ(Bits(*context, 980, 10), 0x1A5u);

    // Without head write-back the address stays 0; a queue without a ring
    // has nothing to set up.
    ASSERT_EQ(_VekToskSetResourceCalculationMethod(handle_, TOSK_METHOD_WRITEBACK, TRUE), VEK_SUCCESS);
    // Set-up can be run again on a ring that is already enabled; it rewrites the context with the
    // method now chosen.
    ASSERT_EQ(_VekToskSetupTxRing(handle_, 1), VEK_SUCCESS);
    context = DeviceContext(true, 1);
    EXPECT_EQ(Bits(*context, 160, 1), 0u);
    EXPECT_EQ(Bits(*context, 192, 64), 0u);
    EXPECT_EQ(_VekToskSetupTxRing(handle_, 2), VEK_RESOURCE_UNAVAILABLE);

    // Freeing: refused while enabled; once disabled the context is cleared.
    EXPECT_EQ(_VekToskFreeTransmitResourcesPerQueue(handle_, 1), VEK_TOSK_QUEUE_NOT_DISABLED);
    EXPECT_TRUE(Logged("Error in _VekToskFreeTransmitResourcesPerQueue: Tx queue no 1 is still enabled. Disable queue prior to freeing its resources. \n"));
    const size_t before_disable = device_->writes.size();
    ASSERT_EQ(_VekToskDisableQueue(handle_, 1, 1), VEK_SUCCESS);
    // The pre-disable register is plain: the enable's clear bit stays in it.
    EXPECT_EQ(WritesTo(0xE6504, before_disable), std::vector<uint32_t>{0xC0000003u});
    // This call was refused a moment ago; the disable in between is all that changed. The context
    // must not be cleared while the queue is enabled, as the device may still be using it.
    ASSERT_EQ(_VekToskFreeTransmitResourcesPerQueue(handle_, 1), VEK_SUCCESS);
    EXPECT_EQ(*DeviceContext(true, 1), std::vector<uint8_t>(128, 0));
}

TEST_F(Rings, SetupFailsWithoutTheCache) {
    // Allocation does not need the cache but set-up does, so the stop comes between the two and
    // the failure belongs to the context write.
    ASSERT_EQ(_VekToskAllocateTransmitResourcesPerQueue(handle_, 32, 0), VEK_SUCCESS);
    ASSERT_EQ(tosk_stop_lan_hmc(hw()), TOSK_SUCCESS);
    EXPECT_EQ(_VekToskSetupTxRing(handle_, 0), 0xC86A0006u);
}

// Type 1 keeps the ring at count x 16 bytes: half as many 32-byte
// descriptors, descriptor i on buffer 2i.
TEST_F(Rings, WideReceiveDescriptorsUseEveryOtherBuffer) {
    // 64 descriptors of 16 bytes make 1024 bytes. Read as 32-byte descriptors that is 32 of them,
    // so the last tail moves from 63 to 31.
    ASSERT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, 64, 2), VEK_SUCCESS);
    ASSERT_EQ(_VekToskSetupRxRing(handle_, 2), VEK_SUCCESS);
    EXPECT_EQ(Rx(2).LastTail, 63u);
    const size_t from = device_->writes.size();
    // The type is set on the current receive queue, so that has to be queue 2 before the call.
    block().current_rx_queue = 2;
    ASSERT_EQ(_VekToskSetRxDescriptorType(handle_, TOSK_RX_DESCRIPTOR_32), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Setting descriptor type 1 in queue 2\n"));
    EXPECT_EQ(_VekToskGetRxDescriptorType(handle_), 1u);
    // The ring is set up anew: the tail goes to 0 first and then to the last descriptor, 31, once
    // the buffers are in place.
    EXPECT_EQ(WritesTo(0x128008, from), (std::vector<uint32_t>{0, 31}));
    EXPECT_EQ(Rx(2).LastTail, 31u);
    const uint8_t* ring = static_cast<const uint8_t*>(Rx(2).Ring);
    for (uint32_t i : {0u, 1u, 17u, 31u}) {
        uint64_t address = 0;
        std::memcpy(&address, ring + 32 * i, 8);
        // Descriptor 31 thus takes buffer 62, and the odd-numbered buffers stay allocated but
        // unused.
        EXPECT_EQ(address, Rx(2).BufferPhysical[2 * i]) << i;
        for (unsigned b = 8; b < 32; ++b) EXPECT_EQ(ring[32 * i + b], 0u) << i;
    }
    auto context = DeviceContext(false, 2);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(Bits(*context, 32, 57), Rx(2).RingPhysical / 128);
    EXPECT_EQ(Bits(*context, 89, 13), 32u);
    // The buffer size is stored in 128-byte units; 9728 bytes would give 76.
    EXPECT_EQ(Bits(*context, 102, 7), (BufferBytes() >> 7) & 0x7Fu);
    EXPECT_EQ(Bits(*context, 116, 2), 0x3u);  // 32-byte descriptors, CRC stripped
    EXPECT_EQ(Bits(*context, 174, 14), (5 * BufferBytes()) & 0x3FFFu);
    EXPECT_TRUE(_VekToskIsQueueEnabled(handle_, 2, FALSE));
    // Only types 0 and 1 exist for this call's callers here; 2 is refused.
    EXPECT_EQ(_VekToskSetRxDescriptorType(handle_, 2), 1u);
}

TEST_F(Rings, WritebackCountsFreeDescriptors) {
    ASSERT_EQ(_VekToskAllocateTransmitResources(handle_, 0, 0), VEK_SUCCESS);
    ASSERT_EQ(Tx(0).DescriptorCount, 64u);
    ASSERT_EQ(_VekToskSetupTxRing(handle_, 0), VEK_SUCCESS);
    uint32_t count = 0xA5A5A5A5u;
    ASSERT_EQ(_VekToskGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    // An empty ring of 64 reports 62, as two descriptors are held back from the count.
    EXPECT_EQ(count, 62u);
    EXPECT_TRUE(Logged("Using Writeback for TX resource count\n"));
    EXPECT_TRUE(Logged("62 TX resources available (lowered by 2 from total available)\n"));

    // Done data descriptors give their buffers back; a context descriptor is
    // passed; a descriptor still owned by the device stops the count.
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    for (uint32_t i = 0; i < 4; ++i) {
        Tx(0).BufferIndex[i] = static_cast<uint32_t>(_VekReserveTransmitBuffer(handle_, 0));
        // Four finished data descriptors, each holding a buffer from the pool, so their return can
        // be seen in the pool's free count.
        PutTx(0, i, 0x1000 + i, 0xF);
    }
    PutTx(0, 4, 0, 0x1);
    PutTx(0, 9, 0x2000, 0x0);
    ASSERT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free - 4);
    ASSERT_EQ(_VekToskGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    // The walk passes 0 to 3, the context descriptor 4 and the empty 5 to 8, then stops at 9: nine
    // passed, less two is 7.
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(Logged("Desc index 9 not clean, TX resources available: 9,"));
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    EXPECT_EQ(Tx(0).BufferIndex[0], TOSK_NO_BUFFER);
    PutTx(0, 9, 0x2000, 0xF);
    // Descriptor 1 now has an address but not the done mark. Starting from 63, the walk wraps to 0
    // and stops at 1, so it never gets as far as 9.
    PutTx(0, 1, 0x2000, 0x3);
    Tx(0).NextToUse = 63;
    ASSERT_EQ(_VekToskGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 0u);  // two passed
    EXPECT_EQ(_VekToskGetTransmitDescriptorCountOnQueue(handle_, 0, nullptr), 1u);
}

// A second allocation of a queue's resources keeps the ring and the table of
// the pool buffers its descriptors hold, so that the count gives them back.
TEST_F(Rings, ASecondTransmitAllocationKeepsTheRingAndItsBuffers) {
    ASSERT_EQ(_VekToskAllocateTransmitResources(handle_, 0, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskSetupTxRing(handle_, 0), VEK_SUCCESS);
    void* ring = Tx(0).Ring;
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    // Three finished descriptors with pool buffers. If the second allocation replaced the index
    // table, the count could no longer find these buffers and the pool would stay three short.
    for (uint32_t i = 0; i < 3; ++i) {
        Tx(0).BufferIndex[i] = static_cast<uint32_t>(_VekReserveTransmitBuffer(handle_, 0));
        PutTx(0, i, 0x1000 + i, 0xF);
    }
    // 96 is a larger request than the first, yet the existing ring of 64 stays.
    ASSERT_EQ(_VekToskAllocateTransmitResources(handle_, 96, 0), VEK_SUCCESS);
    EXPECT_EQ(Tx(0).Ring, ring);
    EXPECT_EQ(Tx(0).DescriptorCount, 64u);
    uint32_t count = 0;
    ASSERT_EQ(_VekToskGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
}

TEST_F(Rings, HeadWritebackCountsFromHeadAndTail) {
    ASSERT_EQ(_VekToskAllocateTransmitResources(handle_, 0, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskSetResourceCalculationMethod(handle_, TOSK_METHOD_HEAD_WRITEBACK, TRUE), VEK_SUCCESS);
    ASSERT_EQ(_VekToskSetupTxRing(handle_, 0), VEK_SUCCESS);
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    // Seven buffers in all: descriptors 4 to 9 hold six and descriptor 2 holds one. The gap at 3
    // is what stops the downward walk in the first case.
    for (uint32_t i = 4; i < 10; ++i) Tx(0).BufferIndex[i] = static_cast<uint32_t>(_VekReserveTransmitBuffer(handle_, 0));
    Tx(0).BufferIndex[2] = static_cast<uint32_t>(_VekReserveTransmitBuffer(handle_, 0));
    struct Case {
        uint32_t head, tail, free;
        uint32_t held;  // pool buffers still with the device afterwards
    };
    // Tail below head: head - tail; else count + head - tail; both lowered
    // by 2. The buffers below the head go back, walking down to the first
    // descriptor without one.
    for (const Case& c : {Case{8, 60, 10, 3}, Case{10, 4, 4, 1}, Case{3, 3, 62, 0}, Case{70, 0, 0, 0}}) {
        *Tx(0).HeadWriteback = c.head;
        // The tail register of queue 0, standing in for descriptors handed to the device.
        device_->Write(0x108000, c.tail);
        uint32_t count = 0xA5A5A5A5u;
        ASSERT_EQ(_VekToskGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
        // Head 8, tail 60: 64 + 8 - 60 - 2 = 10, and the walk from 7 frees 7, 6, 5 and 4, leaving
        // three. Head 10, tail 4: 10 - 4 - 2 = 4, freeing 9 and 8. Head 3, tail 3: 64 - 2 = 62,
        // freeing 2. Head 70 is past the ring, so the answer is 0 and nothing is freed. The cases
        // share the buffers, so their order matters.
        EXPECT_EQ(count, c.free) << c.head << " " << c.tail;
        EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free - c.held) << c.head << " " << c.tail;
    }
    EXPECT_TRUE(Logged("Invalid value read from head writeback: Head = 0x46, Descriptor count = 0x40\n"));
}

TEST_F(Rings, EnableThatNeverCompletesTimesOut) {
    // The transmit enable register of queue 2, at 0x100000 + 4 x 2; frozen, it does not take the
    // request, and the call has to give up by itself.
    device_->frozen_queue_enables.insert(0x100008);
    const uint64_t start = Now();
    EXPECT_EQ(_VekToskEnableQueue(handle_, 2, 1), VEK_TOSK_QUEUE_NOT_ENABLED);
    EXPECT_GE(Now() - start, 105'000'000u);
    EXPECT_TRUE(Logged("Error in the _VekToskEnableQueue: Could not enable the Tx queue no 2, (global queue index 2), although tried for 100 milliseconds\n"));
    // An enabled queue is left alone unless the device is an FPGA.
    device_->frozen_queue_enables.clear();
    ASSERT_EQ(_VekToskEnableQueue(handle_, 2, 0), VEK_SUCCESS);
    const size_t from = device_->writes.size();
    // The second call succeeds without a write, since the queue is already on. With is_fpga set,
    // the same call writes the register once more.
    EXPECT_EQ(_VekToskEnableQueue(handle_, 2, 0), VEK_SUCCESS);
    EXPECT_TRUE(WritesTo(0x120008, from).empty());
    hw()->is_fpga = 1;
    EXPECT_EQ(_VekToskEnableQueue(handle_, 2, 0), VEK_SUCCESS);
    EXPECT_EQ(WritesTo(0x120008, from).size(), 1u);
}

// A receive queue that will not disable keeps its memory; the others go.
TEST_F(Rings, ReceiveQueueThatWillNotDisableKeepsItsMemory) {
    for (uint32_t q : {0u, 1u}) {
        ASSERT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, 32, q), VEK_SUCCESS);
        ASSERT_EQ(_VekToskSetupRxRing(handle_, q), VEK_SUCCESS);
    }
    // Frozen only after both queues were enabled, so queue 1 stays on whatever is written to its
    // enable register.
    device_->frozen_queue_enables.insert(0x120004);
    // The per-queue call refuses a queue that is still enabled. The call for all queues below
    // tries to disable each one first and reports the one that would not stop, but still frees
    // queue 0.
    EXPECT_EQ(_VekToskFreeReceiveResourcesPerQueue(handle_, 1), VEK_TOSK_QUEUE_NOT_DISABLED);
    EXPECT_TRUE(Logged("Error in _VekToskFreeReceiveResourcesPerQueue: Rx queue no 1 is still enabled. Disable queue prior to freeing its resources. \n"));
    EXPECT_EQ(_VekToskFreeReceiveResources(handle_), VEK_TOSK_QUEUE_NOT_DISABLED);
    EXPECT_TRUE(Logged("Error in _VekToskFreeReceiveResources: Could not disable Rx queue no 1\n"));
    EXPECT_TRUE(Logged("Error in the _VekToskDisableQueue: Could not disable the Rx queue no 1, (global queue index 1), although tried for 100 milliseconds\n"));
    EXPECT_EQ(Rx(0).Ring, nullptr);
    // The device can still write into an enabled receive queue, so its ring, its buffers and its
    // context all have to stay in place.
    EXPECT_NE(Rx(1).Ring, nullptr);
    EXPECT_NE(Rx(1).Buffer, nullptr);
    EXPECT_TRUE(DeviceContext(false, 1).has_value());
    EXPECT_NE(Bits(*DeviceContext(false, 1), 89, 13), 0u);
}

TEST_F(Rings, CurrentQueuesGetTheirRingsWhenFirstChosen) {
    EXPECT_EQ(_VekToskSetCurrentTxQueue(handle_, kQueues), 1u);
    uint32_t amount = 0;
    // No queue has been chosen yet, and the current one has no ring, so there is no amount to
    // report.
    EXPECT_EQ(_VekToskGetTxResourceAllocationAmount(handle_, &amount), VEK_RESOURCE_UNAVAILABLE);
    // Choosing a queue without a ring allocates one of the default 64 descriptors, sets it up and
    // enables it, as the next checks show.
    ASSERT_EQ(_VekToskSetCurrentTxQueue(handle_, 3), VEK_SUCCESS);
    EXPECT_EQ(_VekToskGetCurrentTxQueue(handle_), 3u);
    ASSERT_EQ(_VekToskGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 64u);
    EXPECT_TRUE(_VekToskIsQueueEnabled(handle_, 3, TRUE));
    EXPECT_EQ(Bits(*DeviceContext(true, 3), 161, 13), 64u);
    ASSERT_EQ(_VekToskSetCurrentRxQueue(handle_, 1), VEK_SUCCESS);
    ASSERT_EQ(_VekToskGetRxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 64u);
    VEK_TOSK_RX_CONTROL copy = {};
    ASSERT_EQ(_VekToskGetRxControlStructure(handle_, &copy), VEK_SUCCESS);
    EXPECT_EQ(copy.Ring, Rx(1).Ring);
    EXPECT_EQ(_VekToskGetTxControlStructureForQueue(handle_, kQueues, &copy), 1u);
    EXPECT_EQ(_VekToskGetTxQueueCount(handle_), kQueues);
}

TEST_F(Rings, ReceiveResourcesMoveToAnotherQueue) {
    ASSERT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, 16, 0), VEK_SUCCESS);
    void* ring = Rx(0).Ring;
    // Marks buffer 5 so that the zero found after the move shows that set-up clears the buffers it
    // takes over.
    std::memset(Rx(0).Buffer[5], 0x77, 64);
    // The destination comes first, the source second. The ring itself moves, with no new one
    // allocated, and the destination becomes the current receive queue.
    ASSERT_EQ(_VekToskMoveAndSetupRxResourcesToQueue(handle_, 2, 0), VEK_SUCCESS);
    EXPECT_EQ(Rx(2).Ring, ring);
    EXPECT_EQ(Rx(0).Ring, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(Rx(2).Buffer[5])[0], 0u);
    EXPECT_EQ(_VekToskGetCurrentRxQueue(handle_), 2u);
    EXPECT_EQ(Bits(*DeviceContext(false, 2), 89, 13), 16u);
    EXPECT_EQ(_VekToskMoveAndSetupRxResourcesToQueue(handle_, kQueues, 2), VEK_RESOURCE_ALLOCATION_FAILED);
    // A source past the array is not read; a queue without a ring moved onto
    // itself has no buffers to take over.
    EXPECT_EQ(_VekToskMoveAndSetupRxResourcesToQueue(handle_, 1, kQueues), VEK_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(_VekToskMoveAndSetupRxResourcesToQueue(handle_, 0, 0), VEK_RESOURCE_ALLOCATION_FAILED);
    EXPECT_TRUE(Logged("RX buffers count is zero - skipping allocation.\n"));
    // None of the three refused moves disturbed the queue that owns the ring.
    EXPECT_EQ(Rx(2).Ring, ring);
}

TEST_F(Rings, ReadyReceiveDescriptors) {
    block().interrupt_base = 3;
    ASSERT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, 16, 0), VEK_SUCCESS);
    ASSERT_EQ(_VekToskSetupRxRing(handle_, 0), VEK_SUCCESS);
    uint8_t* ring = static_cast<uint8_t*>(Rx(0).Ring);
    // Bit 0 of byte 8 marks a descriptor as filled. Descriptor 2 is left out on purpose, so that
    // 3, though filled, lies behind a gap.
    for (uint32_t i : {14u, 15u, 0u, 1u, 3u}) ring[16 * i + 8] = 0x01;
    Rx(0).NextIndex = 14;
    const size_t from = device_->writes.size();
    uint32_t count = 0;
    ASSERT_EQ(_VekToskGetReceiveResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    // From 14 the count takes 14, 15, 0 and 1 and stops at the unfilled 2.
    EXPECT_EQ(count, 4u);
    // The register is picked by the interrupt base: 0x347FC + 4 x 3. Asking for the count writes
    // it once.
    EXPECT_EQ(WritesTo(0x347FC + 12, from), std::vector<uint32_t>{0x19});
    for (uint32_t i = 0; i < 16; ++i) ring[16 * i + 8] = 0x01;
    ASSERT_EQ(_VekToskGetReceiveResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    // With every descriptor filled the count ends after one full round instead of circling on.
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(_VekToskGetReceiveResourceCountOnQueue(handle_, 0, nullptr), 1u);
}

// The start's ring set-up: every transmit ring, then receive queue 0 alone.
TEST_F(Rings, SetupRingsTakesEveryTransmitQueueAndReceiveQueueZero) {
    // Every queue gets both rings, so a receive queue left off afterwards was passed over by the
    // set-up and not for want of memory.
    for (uint32_t q = 0; q < kQueues; ++q) {
        ASSERT_EQ(_VekToskAllocateTransmitResourcesPerQueue(handle_, 32, q), VEK_SUCCESS);
        ASSERT_EQ(_VekToskAllocateReceiveResourcesPerQueue(handle_, 16, q), VEK_SUCCESS);
    }
    ASSERT_EQ(_VekToskSetupRings(handle_), VEK_SUCCESS);
    for (uint32_t q = 0; q < kQueues; ++q) {
        EXPECT_TRUE(_VekToskIsQueueEnabled(handle_, q, TRUE)) << q;
        EXPECT_EQ(Bits(*DeviceContext(true, q), 161, 13), 32u) << q;
        EXPECT_EQ(bool(_VekToskIsQueueEnabled(handle_, q, FALSE)), q == 0) << q;
    }
    EXPECT_EQ(Bits(*DeviceContext(false, 0), 89, 13), 16u);
    // Receive queue 1 has a ring, but its context was never written.
    EXPECT_EQ(*DeviceContext(false, 1), std::vector<uint8_t>(32, 0));
}

TEST_F(Rings, ResourceCalculationMethods) {
    struct Case {
        uint32_t method;
        BOOLEAN transmit;
        VEK_STATUS status;
        const char* text;
    };
    const Case cases[] = {
        {1, TRUE, VEK_SUCCESS, "Setting transmit resource calculation method to descriptor writeback\n"},
        {0, FALSE, VEK_SUCCESS, "Setting receive resource calculation method to default\n"},
        {4, TRUE, VEK_SUCCESS, "Setting transmit resource calculation method to head writeback\n"},
        {4, FALSE, 1, nullptr},
        {2, TRUE, 1, nullptr},
    };
    // The messages below are only logged while their bits are in the mask.
    VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | 0x18u);
    // A value no case sets, so the 0 expected at the end shows that the receive method really was
    // stored.
    handle_->ReceiveResourceCalculation = 7;
    for (const Case& c : cases) {
        EXPECT_EQ(_VekToskSetResourceCalculationMethod(handle_, c.method, c.transmit), c.status) << c.method;
        if (c.text != nullptr) {
            EXPECT_TRUE(Logged(c.text)) << c.text;
        }
    }
    // The refused method 2 came after 4 and did not replace it; likewise the refused 4 for receive
    // left the 0.
    EXPECT_EQ(handle_->TransmitResourceCalculation, 4u);
    EXPECT_EQ(handle_->ReceiveResourceCalculation, 0u);
    // The methods are bits: 5 stands for descriptor writeback, 1, and head writeback, 4, the two
    // that were accepted for transmit above.
    EXPECT_EQ(_VekToskGetSupportedResourceMethods(handle_, TRUE), 5u);
    EXPECT_EQ(_VekToskGetSupportedResourceMethods(handle_, FALSE), 1u);
}

TEST_F(Rings, SlotRowsServeTheQueueOperations) {
    // Installing the table also replaces the register accessors, so the fixture's own have to go
    // back in before any queue call touches a register.
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    // The registers stay the fixture's window.
    handle_->Functions.ReadMacRegister32 = ReadWindow;
    handle_->Functions.WriteMacRegister32 = WriteWindow;
    EXPECT_EQ(handle_->Functions.AllocateTransmitResources, _VekToskAllocateTransmitResources);
    EXPECT_EQ(handle_->Functions.GetTransmitDescriptorCountOnQueue, _VekToskGetTransmitDescriptorCountOnQueue);
    EXPECT_EQ(handle_->Functions.MoveAndSetupRxResourcesToQueue, _VekToskMoveAndSetupRxResourcesToQueue);
    EXPECT_EQ(handle_->Functions.GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue);
    ASSERT_NE(handle_->PrivateFunctions, nullptr);
    EXPECT_EQ(handle_->PrivateFunctions->EnableQueue, _VekToskEnableQueue);
    EXPECT_EQ(handle_->PrivateFunctions->DisableQueue, _VekToskDisableQueue);
    // From here the calls go through the public entry points. Choosing queue 2 gives it a ring and
    // enables it, so the disable that follows has something to turn off.
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 2), VEK_SUCCESS);
    EXPECT_EQ(VekGetCurrentTxQueue(handle_), 2u);
    EXPECT_EQ(VekDisableQueue(handle_, 2, 1), VEK_SUCCESS);
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 2, TRUE));
}

}  // namespace
}  // namespace tosk_queues_test
