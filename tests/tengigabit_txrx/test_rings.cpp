// Ring sizes, the transmit buffer pool, the ways of counting free transmit
// descriptors, the control records and the descriptor types.
#include <cstring>

#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace rings_cases {

// Checks how descriptor rings are sized, set up, counted and moved between queues. Tests that
// change a setting the setup depends on call OpenDevice, make the change and then allocate or call
// StartOpened; the others begin with Start, which leaves queue 0 ready for traffic. Results are
// compared in three places: the driver's records Rx(n) and Tx(n), the device's registers, and
// frames passed through Send and Receive. Loops that need a fresh adapter for each case close the
// old one with EndMachine.
struct RingSizeCase {
    const char* name;
    bool transmit;
    uint32_t requested;
    uint32_t queue;     // the queue whose ring is looked at
    uint32_t expected;  // descriptors
};

TEST_F(TxRxTest, RingSizesRoundUpToEightAndDefaultByQueue) {
    // Zero and all ones both ask for the default, which is 64 receive or 32 transmit descriptors
    // on queue 0 and 8 on the other queues listed. Any other request is rounded up to a multiple
    // of eight, so 5 gives 8.
    const RingSizeCase cases[] = {
        {"receive 5", false, 5, 0, 8},
        {"receive 0 on queue 0", false, 0, 0, 64},
        {"receive all ones on queue 0", false, 0xFFFFFFFFu, 0, 64},
        {"receive default on queue 1", false, 0xFFFFFFFFu, 1, 8},
        {"transmit 5 on queue 0", true, 5, 0, 8},
        {"transmit 5 on queue 1", true, 5, 1, 8},
        {"transmit 0 on queue 0", true, 0, 0, 32},
        {"transmit all ones on queue 0", true, 0xFFFFFFFFu, 0, 32},
        {"transmit default on queue 7", true, 0, 7, 8},
    };
    for (const RingSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDevice(kQ352);
        if (c.transmit) {
            // One call sizes the rings of more than queue 0, which is why the record of queue 1 or
            // 7 can be checked without selecting that queue.
            ASSERT_EQ(VekAllocateTransmitResources(handle_, c.requested, 0), VEK_SUCCESS);
            EXPECT_EQ(Tx(c.queue).DescriptorCount, c.expected);
            EXPECT_NE(Tx(c.queue).HeadWriteBack, nullptr);
        } else if (c.queue == 0) {
            ASSERT_EQ(VekAllocateReceiveResources(handle_, c.requested, 0), VEK_SUCCESS);
            EXPECT_EQ(Rx(0).DescriptorCount, c.expected);
            EXPECT_EQ(Rx(0).BufferCount, c.expected);
        } else {
            // No allocation comes first: making the queue current is what builds its ring, with
            // the default size.
            ASSERT_EQ(VekSetCurrentRxQueue(handle_, c.queue), VEK_SUCCESS);
            EXPECT_EQ(Rx(c.queue).DescriptorCount, c.expected);
            // The register holds bytes and a descriptor takes 16, so 8 descriptors give 128. For
            // queue 1 the address is 0x1048.
            EXPECT_EQ(Reg(0x1000 + 0x40 * c.queue + 0x08), c.expected * 16);  // its ring set up
        }
        EndMachine();
    }
}

TEST_F(TxRxTest, TheDefaultPoolHasABufferPerTransmitQueueAndAtLeast64) {
    struct PoolCase {
        uint16_t device_id;
        uint32_t queues;  // transmit queues the adapter has
        uint32_t buffers;
    };
    for (const PoolCase& c : {PoolCase{kQ352, 16, 64}, PoolCase{kQ351, 32, 64}, PoolCase{kQ352, 128, 128}}) {
        SCOPED_TRACE(c.queues);
        OpenDevice(c.device_id);
        // Changed after the open but before the allocation, because the pool is sized from this
        // count when the transmit resources are allocated. With 16 or 32 queues the minimum of 64
        // applies; 128 queues need 128 buffers.
        VarnInterface(handle_)->TxQueueCount = c.queues;
        ASSERT_EQ(VekAllocateTransmitResources(handle_, 0xFFFFFFFFu, 0), VEK_SUCCESS);
        EXPECT_EQ(handle_->TransmitBufferPool.Count, c.buffers);
        EndMachine();
    }
}

TEST_F(TxRxTest, FreeDescriptorsByHeadWriteBackAndByHeadAndTail) {
    OpenDevice(kQ352);
    // Chosen before the start, so that the ring setup writes the head write-back address into the
    // device. Bit 0 of that register, checked below, turns the write-back on.
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 4, TRUE), VEK_SUCCESS);
    StartOpened();
    EXPECT_EQ(Reg(0x6038), static_cast<uint32_t>(Tx(0).HeadWriteBackPhysical) | 1u);
    ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);  // confirmed by the head the device wrote back
    uint32_t head = 0;
    std::memcpy(&head, Tx(0).HeadWriteBack, 4);
    EXPECT_EQ(head, 1u);
    uint32_t count = 0xDEAD;
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    // Head and tail both stand at 1, so the ring is empty, and 32 - 1 are free. One slot is held
    // back, since a full ring would otherwise look like an empty one.
    EXPECT_EQ(count, 31u);

    // Valid heads run from 0 to 31, so 32 is the smallest value that is out of range. The count
    // then answers success with 0 free descriptors, which keeps a caller from filling slots whose
    // state is unknown.
    const uint32_t invalid = Tx(0).DescriptorCount;
    std::memcpy(Tx(0).HeadWriteBack, &invalid, 4);
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Logged("Invalid value read from head writeback: Head = 0x20, Descriptor count = 0x20"));

    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 2, TRUE), VEK_SUCCESS);
    // Checked first, because the count below follows from head and tail being equal.
    ASSERT_EQ(Reg(0x6010), Reg(0x6018));
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 31u);  // head = tail: all but one
    // Method 4 relies on the transmit head write-back, so it is refused for receive. The supported
    // masks agree: 7 is 1 + 2 + 4 and 3 is 1 + 2.
    EXPECT_EQ(VekSetResourceCalculationMethod(handle_, 4, FALSE), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetSupportedResourceMethods(handle_, TRUE), 7u);
    EXPECT_EQ(VekGetSupportedResourceMethods(handle_, FALSE), 3u);
}

TEST_F(TxRxTest, SentDescriptorsGiveTheirBuffersBackWhenCounted) {
    Start();
    const uint32_t free_before = _VekGetFreeTransmitBufferCount(handle_);
    // Each transmit counts the free descriptors first, which gives back the
    // buffers of the descriptors already done: only the last stays held.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, Frame(60).data(), 60, nullptr), VEK_SUCCESS);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), free_before - 1);
    EXPECT_NE(Tx(0).BufferIndex[2], VARN_NO_BUFFER);
    uint32_t count = 0;
    // Counting has a side effect: it releases the buffers of finished descriptors. Until it runs,
    // slot 2 holds its buffer and the pool stays one short.
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 31u);  // every descriptor is done or empty
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), free_before);
    EXPECT_EQ(Tx(0).BufferIndex[2], VARN_NO_BUFFER);
}

TEST_F(TxRxTest, ControlRecordsByQueue) {
    Start();
    const uint32_t queues = VekGetTxQueueCount(handle_);
    VEK_VARN_TX_CONTROL record;
    std::memset(&record, 0xA5, sizeof(record));
    // Queues count from 0, so the number of queues is the first index that is refused.
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, queues, &record), VEK_INVALID_PARAMETER);
    ASSERT_EQ(VekGetTxControlStructureForQueue(handle_, 3, &record), VEK_SUCCESS);
    EXPECT_EQ(record.RingPhysical, Tx(3).RingPhysical);
    // Each queue's registers are 0x40 apart: 0x6018 + 3 * 0x40 is 0x60D8.
    EXPECT_EQ(record.TailRegister, 0x60D8u);
    VEK_VARN_RX_CONTROL rx;
    ASSERT_EQ(VekGetRxControlStructure(handle_, &rx), VEK_SUCCESS);
    EXPECT_EQ(rx.TailRegister, 0x1018u);
    uint32_t amount = 0;
    ASSERT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 32u);
}

TEST_F(TxRxTest, AdvancedReceiveDescriptorsAndAnUnknownType) {
    Start();
    // A refused type must leave the current one in force, so the getter still answers 0.
    EXPECT_EQ(VekSetRxDescriptorType(handle_, 2), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetRxDescriptorType(handle_), 0u);
    ASSERT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
    // The ring is set up again: header and packet address in each descriptor,
    // the advanced write-back form in SRRCTL bits 25-27.
    const uint32_t* first = Words(Rx(0).Ring, 0);
    // Words 2 and 3 hold the second address, which here is the same buffer as the first. In a
    // legacy descriptor they do not carry an address, so this also shows that the ring was
    // rewritten.
    EXPECT_EQ(first[2], static_cast<uint32_t>(Rx(0).BufferPhysical[0]));
    EXPECT_EQ((Reg(0x2100) >> 25) & 7, 1u);
    const std::vector<uint8_t> frame = Frame(70, 9);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 1u);
    EXPECT_EQ(got.data, frame);
}

TEST_F(TxRxTest, TheReceiveUnitAndRingsOff) {
    Start();
    ASSERT_EQ(VekSetReceiveUnit(handle_, FALSE), VEK_SUCCESS);
    // Sending still succeeds with the receive unit off; only the way back is closed, and the frame
    // is lost.
    ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
    ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekDisableRxQueue(handle_, 0), VEK_SUCCESS);
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 0, FALSE));
    ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
    // Two frames were lost but only one is counted: the first came while the whole receive unit
    // was off, the second met a running unit without an enabled ring.
    EXPECT_EQ(Reg(0x3FA0), 1u);  // missed for want of an enabled ring
    ASSERT_EQ(VekSetTransmitUnit(handle_, FALSE), VEK_SUCCESS);
    // Turning the transmit unit off also ends the queue, and bit 0 of 0x4A80 shows it.
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 0, TRUE));
    EXPECT_EQ(Reg(0x4A80) & 1, 0u);
}

TEST_F(TxRxTest, ReceiveResourcesMoveToAnotherQueue) {
    Start();
    const uint64_t ring = Rx(0).RingPhysical;
    // The target comes first and the source second. A target that already has a ring is refused,
    // so its memory is not overwritten or lost.
    EXPECT_EQ(VekMoveAndSetupRxResourcesToQueue(handle_, 0, 2), VEK_INVALID_ADAPTER_HANDLE);  // 0 has a ring
    ASSERT_EQ(VekMoveAndSetupRxResourcesToQueue(handle_, 2, 0), VEK_SUCCESS);
    EXPECT_EQ(Rx(2).RingPhysical, ring);
    // The source gives up its pointer, so the ring has one owner and is not in use by two queues.
    EXPECT_EQ(Rx(0).Ring, nullptr);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 2u);
    EXPECT_EQ(Reg(0x1080), static_cast<uint32_t>(ring));
    // The tail of queue 2, at 0x1080 + 0x18, stands on the last of 64 descriptors, which leaves 63
    // for the device.
    EXPECT_EQ(Reg(0x1098), 63u);
}

}  // namespace rings_cases
}  // namespace tengigabit_txrx_test
