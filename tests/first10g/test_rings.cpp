// The transmit and receive rings of first 10-gigabit adapters over DMA
// memory of the simulated kernel module, with frames looped back by the MAC.
#include "first10g_fixture.h"

namespace first10g_test {
namespace {

// Sends frames through the transmit ring, lets the MAC loop them back and compares what comes out
// of the receive ring. Most tests begin with OpenStartedInLoopback, while the allocation and
// single-descriptor tests only open the adapter and allocate rings themselves. This helper takes
// one frame off the receive ring and returns its bytes, or an empty vector if the call fails, with
// the reason in status. Frames stay queued until they are taken, so a test has to drain earlier
// ones before it expects a later one.
std::vector<uint8_t> Receive(VEK_ADAPTER_HANDLE handle, uint32_t buffer_size = 16384, VEK_STATUS* status = nullptr) {
    std::vector<uint8_t> buffer(buffer_size);
    // The length goes in as the room available and comes back as the bytes copied, which is what
    // the resize below relies on.
    uint32_t length = buffer_size;
    uint32_t end_of_packet = 0;
    const VEK_STATUS result = VekReceiveData(handle, buffer.data(), &length, &end_of_packet);
    if (status != nullptr) *status = result;
    // The end mark is checked only on success, so an empty ring can be probed without failing the
    // test.
    if (result == VEK_SUCCESS) {
        EXPECT_EQ(end_of_packet, 1u);
    }
    buffer.resize(result == VEK_SUCCESS ? length : 0);
    return buffer;
}

// Counts round up to a multiple of eight: 10 becomes 16 and 17 becomes 24. Both rings have to
// start on a 4096-byte boundary.
TEST_F(First10gTest, AllocationRoundsToEightAndKeepsExistingRings) {
    Boot(First10gLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 10, 0), VEK_SUCCESS);
    BREL_TX_CONTROL tx = {};
    ASSERT_EQ(VekGetTxControlStructure(handle_, &tx), VEK_SUCCESS);
    EXPECT_EQ(tx.DescriptorCount, 16u);
    EXPECT_EQ(tx.BufferCount, 16u);
    EXPECT_EQ(tx.RingPhysical % 4096, 0u);
    // 40 is already a multiple of eight, so the 16 reported afterwards can only be the first ring,
    // kept as it was. The call succeeds all the same, so a caller who wants another size has to
    // free the ring first.
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 40, 0), VEK_SUCCESS);
    uint32_t amount = 0;
    ASSERT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 16u);
    ASSERT_EQ(VekFreeTransmitResources(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekGetTxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 0u);

    ASSERT_EQ(VekAllocateReceiveResources(handle_, 17, 0), VEK_SUCCESS);
    BREL_RX_CONTROL rx = {};
    ASSERT_EQ(VekGetRxControlStructure(handle_, &rx), VEK_SUCCESS);
    EXPECT_EQ(rx.DescriptorCount, 24u);
    EXPECT_EQ(rx.BufferCount, 24u);
    EXPECT_EQ(rx.RingPhysical % 4096, 0u);
    EXPECT_NE(rx.Ring, nullptr);
    EXPECT_EQ(VekGetRxControlStructure(handle_, nullptr), VEK_INVALID_PARAMETER);
    ASSERT_EQ(VekGetRxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 24u);
}

// A caller's descriptor goes into the next slot as it is and the tail
// moves past it; without a ring it is refused.
TEST_F(First10gTest, ADescriptorAloneTakesTheNextSlotAsItIs) {
    Boot(First10gLine(3));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint8_t descriptor[16];
    // The first fifteen bytes run from 0x11 to 0xFF in steps of 0x11 and the last is 0x12, so all
    // sixteen differ and a swapped or changed byte shows.
    for (uint8_t i = 0; i < 16; ++i) descriptor[i] = static_cast<uint8_t>(0x11 * (i % 15 + 1) + i / 15);
    // With no ring the call has to fail and leave the tail at 0, or the controller would be told
    // of a descriptor that does not exist.
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, descriptor), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Register(BREL_TDT), 0u);
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 16, 0), VEK_SUCCESS);
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, descriptor), VEK_SUCCESS);
    BREL_TX_CONTROL tx = {};
    ASSERT_EQ(VekGetTxControlStructure(handle_, &tx), VEK_SUCCESS);
    uint8_t slot[16] = {};
    // The tail was 0, so the descriptor lands in slot 0, at the very start of the ring. The ring
    // is kernel memory, hence the copy.
    VekKtoUMemcpy(slot, tx.Ring, sizeof(slot));
    EXPECT_EQ(std::memcmp(slot, descriptor, sizeof(slot)), 0);
    EXPECT_EQ(Register(BREL_TDT), 1u);
}

TEST_F(First10gTest, HundredFramesOfMixedSizesComeBackInOrder) {
    OpenStartedInLoopback();
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 100; ++i) {
        // Lengths run from 60 to at most 9059 and wrap: frame 22 has 8794 bytes and frame 23 has
        // 191. All of them fit the helper's default buffer.
        sent.push_back(TestFrame(60 + (i * 397) % 9000, static_cast<uint8_t>(i)));
        ASSERT_EQ(VekTransmitData(handle_, sent.back().data(), static_cast<uint32_t>(sent.back().size()), nullptr),
                  VEK_SUCCESS)
            << i;
        // Taking the frame back before the next one goes out ties a mismatch to a single frame
        // number.
        EXPECT_EQ(Receive(handle_), sent.back()) << i;
    }
    VEK_STATUS status = VEK_SUCCESS;
    EXPECT_TRUE(Receive(handle_, 16384, &status).empty());
    EXPECT_EQ(status, VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Device().port().counters.delivered, 100u);
    uint64_t counters[42] = {};
    ASSERT_EQ(VekGetAdapterStatistics(handle_, counters, sizeof(counters)), VEK_SUCCESS);
    EXPECT_EQ(counters[17], 100u);  // frames sent
    EXPECT_EQ(counters[0], 100u);   // frames received
}

TEST_F(First10gTest, AShortReceiveBufferGetsTheFirstBytes) {
    OpenStartedInLoopback();
    std::vector<uint8_t> frame = TestFrame(300);
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 300, nullptr), VEK_SUCCESS);
    uint32_t ready = 0;
    // The count is read before Receive, which takes the frame off the ring.
    ASSERT_EQ(VekGetReceiveResourceCount(handle_, &ready), VEK_SUCCESS);
    EXPECT_EQ(ready, 1u);
    // A buffer of 100 for a frame of 300 is no error: the call succeeds and the rest of the frame
    // is not handed over.
    const std::vector<uint8_t> head = Receive(handle_, 100);
    EXPECT_EQ(head, std::vector<uint8_t>(frame.begin(), frame.begin() + 100));
}

TEST_F(First10gTest, AnEmptyRingIsAllFreeAndSendingItAllSendsOneFewer) {
    OpenStartedInLoopback();
    uint32_t free = 0;
    ASSERT_EQ(VekGetTransmitResourceCount(handle_, &free), VEK_SUCCESS);
    EXPECT_EQ(free, BREL_DEFAULT_DESCRIPTORS);
    // 512 bytes make exactly four packets of 128, so the fifth packet starts the data over.
    std::vector<uint8_t> data = TestFrame(128 * 4);
    uint32_t count = free;
    // The count goes in as the packets wanted and comes back as the packets sent. One slot stays
    // unused, because with equal head and tail a full ring would look empty.
    ASSERT_EQ(VekTransmitPackets(handle_, 0, data.data(), static_cast<uint32_t>(data.size()), 128, &count),
              VEK_SUCCESS);
    EXPECT_EQ(count, BREL_DEFAULT_DESCRIPTORS - 1);
    EXPECT_EQ(Device().port().counters.sent, BREL_DEFAULT_DESCRIPTORS - 1);
    // The data repeats once it runs out.
    const std::vector<uint8_t> first = Receive(handle_);
    // Packets two to four are thrown away so that the next one read is the fifth, which has to
    // equal the first.
    for (int i = 0; i < 3; ++i) Receive(handle_);
    EXPECT_EQ(Receive(handle_), first);
}

// A packet that would run past the end of the data starts again at its
// beginning: no buffer gets bytes from beyond the caller's data. (The slot
// itself: the core's load takes only data a whole number of packets long.)
TEST_F(First10gTest, LoadedPacketsNeverReadPastTheData) {
    OpenStartedInLoopback();
    const std::vector<uint8_t> data = TestFrame(250);
    // The tail as it stands before the load marks the first slot to be filled.
    const uint32_t tail = Register(BREL_TDT);
    uint32_t count = 3;
    ASSERT_EQ(_VekBrelLoadPackets(handle_, 0, const_cast<uint8_t*>(data.data()), 250, 100, &count), VEK_SUCCESS);
    ASSERT_EQ(count, 3u);
    BREL_TX_CONTROL tx = {};
    ASSERT_EQ(VekGetTxControlStructure(handle_, &tx), VEK_SUCCESS);
    // The third packet would need bytes 200 to 299, but the data ends at 250, so it repeats bytes
    // 0 to 99.
    const std::vector<uint8_t> expected[] = {
        {data.begin(), data.begin() + 100}, {data.begin() + 100, data.begin() + 200}, {data.begin(), data.begin() + 100}};
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> loaded(100);
        // The slot number is taken modulo the ring size, because the load may run over the end of
        // the ring.
        VekKtoUMemcpy(loaded.data(), tx.Buffers[(tail + i) % tx.DescriptorCount], 100);
        EXPECT_EQ(loaded, expected[i]) << i;
    }
}

TEST_F(First10gTest, ConfirmWithoutPollsTimesOutAfterQueueing) {
    OpenStartedInLoopback();
    std::vector<uint8_t> frame = TestFrame(64);
    // The core gives a poll count of 0 its default; the slot takes it as it is.
    EXPECT_EQ(_VekBrelTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 0, nullptr),
              VEK_BREL_TRANSMIT_TIMED_OUT);
    // The frame went out despite the timeout, so that status does not mean it was not sent; a
    // caller who repeats it sends it twice.
    EXPECT_EQ(Device().port().counters.sent, 1u);
    EXPECT_EQ(VekTransmitDataAndConfirm(handle_, frame.data(), 64, 5, nullptr), VEK_SUCCESS);
}

TEST_F(First10gTest, AFrameLargerThanTheBufferIsRefusedBeforeCopying) {
    OpenStartedInLoopback();
    // One byte over the buffer size is the smallest frame that has to be refused, both when sent
    // directly and when loaded as a packet.
    std::vector<uint8_t> frame = TestFrame(BREL_BUFFER_SIZE + 1);
    EXPECT_EQ(VekTransmitData(handle_, frame.data(), static_cast<uint32_t>(frame.size()), nullptr),
              VEK_BREL_PACKET_TOO_LARGE);
    uint32_t count = 4;
    EXPECT_EQ(_VekBrelLoadPackets(handle_, 0, frame.data(), static_cast<uint32_t>(frame.size()),
                             static_cast<uint32_t>(frame.size()), &count),
              VEK_BREL_PACKET_TOO_LARGE);
    EXPECT_EQ(Device().port().counters.sent, 0u);
}

TEST_F(First10gTest, ACorruptedOrDroppedFrameShowsInTheCompare) {
    OpenStartedInLoopback();
    std::vector<uint8_t> frame = TestFrame(200);
    Device().port().corrupt_next = 1;
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 200, nullptr), VEK_SUCCESS);
    const std::vector<uint8_t> corrupted = Receive(handle_);
    // The corrupted frame keeps its length, so only a comparison of the bytes can find the damage.
    EXPECT_EQ(corrupted.size(), frame.size());
    EXPECT_NE(corrupted, frame);
    Device().port().drop_next = 1;
    // The transmit succeeds even though the frame is dropped, and the loss shows only in the empty
    // receive ring. The corrupted frame was already taken off, so it cannot be mistaken for this
    // one.
    ASSERT_EQ(VekTransmitData(handle_, frame.data(), 200, nullptr), VEK_SUCCESS);
    VEK_STATUS status = VEK_SUCCESS;
    EXPECT_TRUE(Receive(handle_, 16384, &status).empty());
    EXPECT_EQ(status, VEK_RESOURCE_UNAVAILABLE);
}

TEST_F(First10gTest, ResetAdapterInitialisesTheHardwareAgain) {
    OpenStartedInLoopback();
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    // The reset leaves the adapter running with its transmit unit programmed again, but a caller
    // who needs loopback has to set it once more.
    EXPECT_EQ(BrelHw(handle_)->adapter_stopped, 0);
    EXPECT_EQ(Register(BREL_CTRL) & BREL_CTRL_MAC_LOOPBACK, 0u);  // the reset cleared the loopback
    EXPECT_EQ(Register(BREL_TCTL), 5u);
}

}  // namespace
}  // namespace first10g_test
