// The transmit ring: refusal at the last free descriptors, the wrap of next
// to use, free counts by method, and the bulk load and transmit.
#include "txrx_fixture.h"

namespace gigabit_txrx_test {
namespace {

// Drives the transmit calls against the device model and checks three views of a queue: the
// module's record, the descriptors in ring memory and the head and tail registers. The ring tests
// keep the transmit unit off and set the registers by hand, so free counts, refusals and buffer
// release can be checked one step at a time. The later tests switch the unit on and follow frames
// through the device, in most cases back through loopback. One descriptor of a ring stays unused,
// so a 64-entry ring offers at most 63.
constexpr uint32_t kLegacyEop = 0x0B000000;
constexpr uint32_t kLegacyNoEop = 0x0A000000;

// Units left off: the device takes nothing from the ring, so head and tail
// stay where the test puts them.
class TransmitRingTest : public TxRxTest {
protected:
    // The ring is allocated before the adapter starts. Method 2 makes the free count come from the
    // head and tail registers, which the tests then set.
    void OpenStopped(uint32_t descriptors = 64) {
        ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
        ASSERT_EQ(VekAllocateTransmitResources(handle_, descriptors, 0), VEK_SUCCESS);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(TxRecord(0).DescriptorCount, descriptors);
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 2, TRUE), VEK_SUCCESS);
    }
    // This moves only the registers. The module's NextToUse stays as it was, so a test that starts
    // elsewhere in the ring must set that too.
    void PlaceHeadAndTail(uint32_t head, uint32_t tail) {
        Model().Poke(kTxHead0, head);
        Model().Poke(kTxTail0, tail);
    }
    // Under the head and tail method a count also releases the buffers of sent descriptors, so
    // where it is called affects later pool checks.
    uint32_t FreeCount() {
        uint32_t free = 0;
        EXPECT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &free), VEK_SUCCESS);
        return free;
    }
};

TEST_F(TransmitRingTest, WithThreeFreeOnlyAnEndOfPacketDescriptorIsTaken) {
    OpenStopped();
    PlaceHeadAndTail(4, 0);  // 64 + 4 - 1 - 0 - 64: three free
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    uint32_t refused[4] = {0, 0, kLegacyNoEop, 0};
    // The refusal must leave no trace: ring slot, tail and buffer pool stay as they were.
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, refused), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Words(TxRecord(0).Ring, 0)[2], 0u);
    EXPECT_EQ(Reg(kTxTail0), 0u);
    EXPECT_EQ(TxRecord(0).FreeCount, 3u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);

    // Still three free, so the end-of-packet bit alone decides between refusal and success.
    uint32_t taken[4] = {0, 0, kLegacyEop, 0};
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, taken), VEK_SUCCESS);
    EXPECT_EQ(Words(TxRecord(0).Ring, 0)[2], kLegacyEop);
    EXPECT_EQ(Reg(kTxTail0), 1u);
}

TEST_F(TransmitRingTest, AfterTheLastDescriptorNextToUseAndTheTailAreZero) {
    OpenStopped();
    // LiveTx gives a reference, so this changes the module's own record. It has to agree with the
    // tail of 63 set next.
    LiveTx(0).NextToUse = 63;
    // Leaves 64 + 10 - 1 - 63 = 10 free, well clear of the refusal near a full ring.
    PlaceHeadAndTail(10, 63);
    uint32_t descriptor[4] = {0, 0, kLegacyEop, 0};
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, descriptor), VEK_SUCCESS);
    EXPECT_EQ(TxRecord(0).NextToUse, 0u);
    EXPECT_EQ(Reg(kTxTail0), 0u);
}

TEST_F(TransmitRingTest, FreeCountsByMethod) {
    OpenStopped();
    struct Case {
        uint32_t head, tail, free;
    };
    // With the head above the tail the count is 10 - 3 - 1 = 6; otherwise the ring size is added,
    // 64 + 3 - 1 - 10 = 56. A head or tail of 70 lies outside the 64 entries and gives 0.
    for (const Case& c : {Case{5, 5, 63}, Case{10, 3, 6}, Case{3, 10, 56}, Case{70, 3, 0}, Case{5, 70, 0}}) {
        PlaceHeadAndTail(c.head, c.tail);
        EXPECT_EQ(FreeCount(), c.free) << "head " << c.head << " tail " << c.tail;
    }
    // The registers still hold head 5 and tail 70, which method 2 counted as 0, so the 63 below
    // cannot come from them.
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 1, TRUE), VEK_SUCCESS);
    EXPECT_EQ(FreeCount(), 63u);  // the done scan of an untouched ring
    uint32_t pending[4] = {0, 0, kLegacyEop, 0};
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, pending), VEK_SUCCESS);
    EXPECT_EQ(FreeCount(), 62u);  // the scan stops at the pending descriptor before it wraps
}

TEST_F(TransmitRingTest, TheHeadTailCountGivesBackTheBuffersBehindTheHead) {
    OpenStopped();
    PlaceHeadAndTail(0, 0);
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    std::vector<uint8_t> frame = Frame(60);
    uint32_t descriptor[4] = {0, 0, kLegacyEop, 0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(VekTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 60, nullptr, descriptor), VEK_SUCCESS);
    }
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free - 2);
    Model().Poke(kTxHead0, 2);  // the device has sent both
    // Head and tail are both 2, so the ring is empty again. This call must come before the pool
    // check because it is what releases the two buffers.
    EXPECT_EQ(FreeCount(), 63u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    // All ones marks a slot that holds no pool buffer.
    EXPECT_EQ(TxRecord(0).PoolIndices[0], 0xFFFFFFFFu);
}

TEST_F(TransmitRingTest, ALoadCyclesItsPacketsWithAReferencePerDescriptor) {
    OpenStopped();
    // 180 bytes at 60 each make three packets, and the running byte values keep them distinct.
    std::vector<uint8_t> packets = Frame(180);
    uint32_t count = 8;
    ASSERT_EQ(VekLoadPackets(handle_, 0, packets.data(), 180, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 8u);
    const VEK_HAPT_TX_CONTROL tx = TxRecord(0);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(tx.PoolIndices[k], tx.PoolIndices[k % 3]);
        const uint32_t* d = Words(tx.Ring, k);
        EXPECT_EQ(d[2], 0x0B000000u | 60);
        EXPECT_EQ(d[3], 1u);  // loaded: counts as free until released
        const VEK_TRANSMIT_BUFFER* buffer = VekGetTransmitBuffer(handle_, tx.PoolIndices[k]);
        EXPECT_EQ(static_cast<uint64_t>(d[1]) << 32 | d[0], buffer->PhysicalAddress);
    }
    EXPECT_NE(tx.PoolIndices[0], tx.PoolIndices[1]);
    // Slots 0, 3 and 6 share the first packet's buffer, while the third packet has only slots 2
    // and 5.
    EXPECT_EQ(VekGetTransmitBuffer(handle_, tx.PoolIndices[0])->ReferenceCount, 3u);
    EXPECT_EQ(VekGetTransmitBuffer(handle_, tx.PoolIndices[2])->ReferenceCount, 2u);
    EXPECT_EQ(Reg(kTxTail0), 0u);  // nothing handed to the device yet
    // The buffer of the next descriptor to hand over is the first packet's.
    const auto* current = static_cast<const uint8_t*>(VekGetCurrentTxHwBuffer(handle_, 0xFFFFFFFFu));
    ASSERT_EQ(current, VekGetTransmitBuffer(handle_, tx.PoolIndices[tx.NextToUse])->VirtualAddress);
    // Slot n holds packet n % 3, so the expected bytes start at 60 times that remainder.
    EXPECT_TRUE(std::equal(packets.begin() + 60 * (tx.NextToUse % 3), packets.begin() + 60 * (tx.NextToUse % 3 + 1),
                           current));
    EXPECT_EQ(VekGetCurrentTxHwBuffer(handle_, 16), nullptr) << "no such queue";
}

TEST_F(TxRxTest, ABulkTransmitOfARingsWorthSendsOneLessAndAllComeBack) {
    Start(kQ316, true, 64);
    std::vector<uint8_t> packet = Frame(60);
    uint32_t count = 64;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, packet.data(), 60, 60, &count), VEK_SUCCESS);
    // The count goes in as 64 and comes back as the number sent. A 64th frame would bring the tail
    // round to the head, which reads as an empty ring.
    EXPECT_EQ(count, 63u);
    EXPECT_EQ(TxRecord(0).NextToUse, 63u);
    EXPECT_EQ(Reg(kTxTail0), 63u);
    EXPECT_EQ(Reg(kTxHead0), 63u);
    uint32_t waiting = 0;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &waiting), VEK_SUCCESS);
    EXPECT_EQ(waiting, 63u);
    EXPECT_EQ(Receive().data, packet);
}

TEST_F(TxRxTest, WithHeadWriteBackTheWaitAndTheCountReadTheWrittenHead) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 4, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
    std::vector<uint8_t> frame = Frame(60);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr), VEK_SUCCESS);
    }
    const VEK_HAPT_TX_CONTROL tx = TxRecord(0);
    // Both sends were confirmed, so the head written to memory has reached 2, level with the tail,
    // and all but one descriptor are free.
    EXPECT_EQ(*tx.HeadWriteback, 2u);
    uint32_t free = 0;
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &free), VEK_SUCCESS);
    EXPECT_EQ(free, tx.DescriptorCount - 1);
}

// Data with the caller's descriptor, then the wait for the device to take it.
TEST_F(TxRxTest, DataWithItsDescriptorIsSentAndWaitedFor) {
    Start(kQ316);
    std::vector<uint8_t> frame = Frame(60, 5);
    uint32_t descriptor[4] = {0, 0, kLegacyEop, 0};
    ASSERT_EQ(VekTransmitDataAndDescOnQueueAndConfirm(handle_, 0, frame.data(), 60, 0, nullptr, descriptor),
              VEK_SUCCESS);
    EXPECT_EQ(Reg(kTxHead0), 1u) << "taken by the device before the answer";
    // The caller's descriptor carried no length; the call put 60 into the low 16 bits of the
    // ring's copy.
    EXPECT_EQ(Words(TxRecord(0).Ring, 0)[2] & 0xFFFF, 60u);
    EXPECT_EQ(Receive().data, frame);
}

TEST_F(TxRxTest, SegmentationWithoutAContextIsDroppedByTheDevice) {
    Start(kQ316);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    std::vector<uint8_t> frame = Frame(200);
    uint32_t descriptor[4] = {0, 0, 0x2B300000u | (1u << 31), 0};
    // The call succeeds because the descriptor is accepted into the ring. The drop happens in the
    // device, so it shows only in the model's malformed count and in the empty receive queue.
    ASSERT_EQ(VekTransmitDataAndDescriptorOnQueue(handle_, 0, frame.data(), 200, nullptr, descriptor), VEK_SUCCESS);
    EXPECT_EQ(Model().malformed_frames, 1u);
    EXPECT_EQ(Receive().status, VEK_RESOURCE_UNAVAILABLE);
}

}  // namespace
}  // namespace gigabit_txrx_test
