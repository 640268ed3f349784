// Transmit and receive queues of a switch host-interface PF opened for full
// use: ring sizes, their programming, and a release that leaves no DMA.
#include <cstring>

#include "switchhost_fixture.h"
#include "sim_physical.h"
#include "vek_private.h"

namespace switchhost_test {
namespace {

// These tests drive a fully opened adapter through its public calls and then check the result from
// the device side, by reading back the simulated registers and the rings in simulated physical
// memory. A typical run boots, opens, starts the adapter so that the queues are programmed, sends
// or receives on a queue, and compares the queue's control record with what the device holds. The
// handle and the machine come from the shared fixture, so a test that releases the adapter also
// clears the handle. Per-queue registers lie 64 apart, which is why register numbers are written
// as a base plus 64 times the queue.
class SwitchHostQueuesTest : public SwitchHostTest {
protected:
    // Counts the buffers that simulated physical memory currently lists; it is only meaningful as
    // a difference between two moments.
    size_t LiveDma() { return machine().physical->Buffers().size(); }

    // The 0xA5 fill makes a field the call leaves unwritten stand out instead of reading as zero.
    // EXPECT is used because gtest's ASSERT macros need a function returning void, so after a
    // failure the caller still gets the record and goes on.
    VEK_DRELL_TX_QUEUE Tx(uint32_t queue) {
        VEK_DRELL_TX_QUEUE record;
        std::memset(&record, 0xA5, sizeof(record));
        EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, queue, &record), VEK_SUCCESS);
        return record;
    }
};

TEST_F(SwitchHostQueuesTest, FullOpenStartProgramsEveryQueueAndReleaseFreesAllDma) {
    Boot(SwitchLine(1, ""));
    // Taken after the boot but before the open, so that buffers belonging to the machine itself
    // are not counted against the adapter.
    const size_t before = LiveDma();
    ASSERT_EQ(Open(1, kOpenFull), VEK_SUCCESS);
    // The open leaves the adapter stopped: its first start builds the queues.
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // This reference is used again after the release, when the handle is gone but the machine
    // still runs.
    SwitchHostDevice& device = Device();
    // The first and last words of the table; 128 words of 32 bits cover the 4096 possible VLAN
    // ids, and all ones lets a whole word through.
    EXPECT_EQ(device.Peek(DRELL_VLAN_TABLE(0)), 0xFFFFFFFFu);
    EXPECT_EQ(device.Peek(DRELL_VLAN_TABLE(127)), 0xFFFFFFFFu);
    EXPECT_GT(LiveDma(), before);
    // Every transmit queue: 32 descriptors, ring and registers programmed,
    // enabled in pull mode.
    for (uint32_t q : {0u, 1u, 127u}) {
        const VEK_DRELL_TX_QUEUE tx = Tx(q);
        EXPECT_EQ(tx.DescriptorCount, 32u) << q;
        // The record holds a register number, not a pointer: for queue 127 it is 0x8004 + 0x1FC0 =
        // 0x9FC4.
        EXPECT_EQ(tx.HeadRegister, 0x8004u + 64u * q);
        // The 64-bit ring address is split over two registers, low half first.
        EXPECT_EQ(device.Peek(0x8000u + 64u * q), static_cast<uint32_t>(tx.RingPhysical)) << q;
        EXPECT_EQ(device.Peek(0x8001u + 64u * q), static_cast<uint32_t>(tx.RingPhysical >> 32)) << q;
        // The ring length is in bytes: 32 descriptors of 16 bytes.
        EXPECT_EQ(device.Peek(0x8002u + 64u * q), 512u) << q;
        // Addition and multiplication bind before the OR, so queue 127 expects 0x3F8 | 0x50000 =
        // 0x503F8.
        EXPECT_EQ(device.Peek(0x800Cu + 64u * q), 8u * q | 0x50000u) << q;
        EXPECT_EQ(device.Peek(0x800Eu + 64u * q), 1u) << q;
        EXPECT_EQ(device.Peek(0x8006u + 64u * q), DRELL_TXDCTL_ENABLE) << q;
        EXPECT_TRUE(VekIsQueueEnabled(handle_, q, TRUE)) << q;
    }
    // Receive queue 0: 128 descriptors of 32 bytes, each holding its buffer
    // twice; the buffer size control and the data-path bits.
    VEK_DRELL_RX_QUEUE rx;
    std::memset(&rx, 0xA5, sizeof(rx));
    ASSERT_EQ(VekGetRxControlStructureForQueue(handle_, 0, &rx), VEK_SUCCESS);
    EXPECT_EQ(rx.DescriptorCount, 128u);
    EXPECT_EQ(rx.DescriptorType, 1u);
    EXPECT_EQ(device.Peek(0x4002u), 128u * 32u);
    EXPECT_EQ(device.Peek(0x4009u), 0x813Cu);
    EXPECT_EQ(device.Peek(0x4007u), 0x301u);
    // One less than the 128 descriptors, which is the index of the last one.
    EXPECT_EQ(device.Peek(0x4005u), 127u);
    // The mask asks for bit 0 and bits 2 to 7 and leaves bit 1 and everything above the low byte
    // open.
    EXPECT_EQ(device.Peek(0x4006u) & 0xFDu, 0xFDu);
    EXPECT_EQ(device.Peek(DRELL_DATA_PATH_CONTROL) & 0x110u, 0x110u);
    sim::PhysicalSpace& memory = *machine().physical;
    // If both ends of the ring shared one buffer, the descriptor checks below could not tell a
    // wrong entry from a right one.
    EXPECT_NE(rx.BufferPhysical[0], rx.BufferPhysical[127]);
    // A descriptor is read as 8-byte words: the buffer address at 0 and again at 8, then zero at
    // 16. The last descriptor starts at byte 32 * 127 = 4064, so its second copy is at 4072.
    EXPECT_EQ(memory.Read(rx.RingPhysical, 8), rx.BufferPhysical[0]);
    EXPECT_EQ(memory.Read(rx.RingPhysical + 8, 8), rx.BufferPhysical[0]);
    EXPECT_EQ(memory.Read(rx.RingPhysical + 16, 8), 0u);
    EXPECT_EQ(memory.Read(rx.RingPhysical + 32 * 127 + 8, 8), rx.BufferPhysical[127]);
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 0, FALSE));
    // The answers are bit masks: 7 holds methods 1, 2 and 4 for transmit, 3 only 1 and 2 for
    // receive. This agrees with method 4 being refused for receive in the free-count test.
    EXPECT_EQ(VekGetSupportedResourceMethods(handle_, TRUE), 7u);
    EXPECT_EQ(VekGetSupportedResourceMethods(handle_, FALSE), 3u);

    ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    EXPECT_EQ(LiveDma(), before);
    // The release must also switch the queues off in the device, or it could go on using rings
    // whose memory has been freed.
    EXPECT_EQ(device.Peek(0x8006u) & DRELL_TXDCTL_ENABLE, 0u);
    EXPECT_EQ(device.Peek(0x4006u) & DRELL_RXQCTL_ENABLE, 0u);
}

TEST_F(SwitchHostQueuesTest, QueueCountsRoundUpToEightWithDefaults) {
    BootAndOpen("", kOpenFull);
    struct Case {
        uint32_t asked, transmit, receive;
    };
    // Zero and all ones both select the defaults, 32 for transmit and 128 for receive. Other
    // counts go up to a multiple of eight: 100 becomes 13 * 8 = 104, while 8 stays as it is.
    for (const Case c : {Case{0, 32, 128}, Case{0xFFFFFFFFu, 32, 128}, Case{100, 104, 104}, Case{8, 8, 8}}) {
        ASSERT_EQ(_VekDrellAllocateTransmitResourcesPerQueue(handle_, c.asked, 5), VEK_SUCCESS);
        ASSERT_EQ(_VekDrellAllocateReceiveResourcesPerQueue(handle_, c.asked, 5), VEK_SUCCESS);
        VEK_DRELL_RX_QUEUE rx;
        ASSERT_EQ(VekGetRxControlStructureForQueue(handle_, 5, &rx), VEK_SUCCESS);
        EXPECT_EQ(Tx(5).DescriptorCount, c.transmit) << c.asked;
        EXPECT_EQ(rx.DescriptorCount, c.receive) << c.asked;
        EXPECT_EQ(rx.BufferCount, c.receive) << c.asked;
        // The frees take no queue number. They come after the records have been read and before
        // the next pass allocates again.
        ASSERT_EQ(_VekDrellFreeTransmitResources(handle_), VEK_SUCCESS);
        ASSERT_EQ(_VekDrellFreeReceiveResources(handle_), VEK_SUCCESS);
    }
    uint8_t record[sizeof(VEK_DRELL_TX_QUEUE)];
    // Queues run from 0 to 127, so 128 is the first number refused.
    EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, 128, record), 1u);
}

TEST_F(SwitchHostQueuesTest, FreeingWithoutQueuesIsRefused) {
    // A utility open has no queues to free, and the frees report that instead of succeeding
    // quietly.
    BootAndOpen("", kOpenUtility);
    EXPECT_EQ(_VekDrellFreeTransmitResources(handle_), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_VekDrellFreeReceiveResources(handle_), VEK_RESOURCE_UNAVAILABLE);
}

TEST_F(SwitchHostQueuesTest, StartGivesEveryQueueTheAdapterTransmitMode) {
    BootAndOpen("", kOpenFull);
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekSetTxMode(handle_, 1), VEK_SUCCESS);
    // The registers are checked only after another start, since it is the start that carries the
    // adapter's mode to the queues. The first and last queues stand for the whole range, and queue
    // 3 is asked through the driver.
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x8006u), DRELL_TX_PUSH_MODE);
    EXPECT_EQ(Device().Peek(0x8006u + 64u * 127u), DRELL_TX_PUSH_MODE);
    EXPECT_EQ(_VekDrellGetQueueTxMode(handle_, 3), 1u);
}

// A frame sent on a queue in switch loopback comes back on the receive
// queue of the same number byte for byte, and the transmit descriptor is
// marked done.
TEST_F(SwitchHostQueuesTest, PullTransmitLoopsAFrameBackByteForByte) {
    BootAndOpen("", kOpenFull);
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 1, DRELL_SWITCH_LOOPBACK), VEK_SUCCESS);
    uint8_t frame[60];
    // The values climb from 0x11 to 0xC2 without wrapping, so each byte differs from the others
    // and a shifted or swapped copy fails the comparison.
    for (size_t i = 0; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(0x11 + 3 * i);
    uint8_t received[200];
    uint32_t flags = 0, length = sizeof(received);
    // With nothing sent yet, an empty queue answers with a status instead of waiting.
    EXPECT_EQ(VekReceiveDataOnQueue(handle_, 0, received, &length, &flags), VEK_RESOURCE_UNAVAILABLE);
    for (uint32_t round = 0; round < 3; ++round) {
        // A different first byte each round keeps a frame left over from the previous round from
        // passing.
        frame[0] = static_cast<uint8_t>(0xA0 + round);
        uint32_t send_flags = 0;
        ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame, sizeof(frame), &send_flags), VEK_SUCCESS);
        std::memset(received, 0xEE, sizeof(received));
        // The length goes in as the room available and comes out as the frame's size, so it has to
        // be set again before each receive. The odd flags value shows that the call really writes
        // them.
        length = sizeof(received);
        flags = 0xDEAD;
        ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, received, &length, &flags), VEK_SUCCESS) << round;
        ASSERT_EQ(length, sizeof(frame));
        EXPECT_EQ(std::memcmp(received, frame, sizeof(frame)), 0) << round;
        // The byte just past the 60-byte frame must still hold the fill, so nothing was copied
        // beyond the reported length.
        EXPECT_EQ(received[sizeof(frame)], 0xEE);
        EXPECT_EQ(flags, 1u);
    }
    const VEK_DRELL_TX_QUEUE tx = Tx(0);
    // Each frame took one descriptor, so three rounds leave both the driver's next index and the
    // device's head at 3.
    EXPECT_EQ(tx.NextIndex, 3u);
    EXPECT_EQ(Device().Peek(0x8004u), 3u);
    // This is the third descriptor: 2 * 16 + 12 = 44 is the offset of its last dword, whose bit 31
    // is the done mark.
    EXPECT_NE(machine().physical->Read(tx.RingPhysical + 2 * 16 + 12, 4) & 0x80000000u, 0u);
    EXPECT_EQ(Device().queue_counts.received, 3u);
    // Without loopback the frame leaves on the wire and nothing comes back.
    ASSERT_EQ(VekWriteMacRegister32(handle_, 1, 0), VEK_SUCCESS);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame, sizeof(frame), nullptr), VEK_SUCCESS);
    length = sizeof(received);
    EXPECT_EQ(VekReceiveDataOnQueue(handle_, 0, received, &length, &flags), VEK_RESOURCE_UNAVAILABLE);
}

// Free descriptors by the head and tail and by the descriptors' done bits:
// the model holds a descriptor back while its queue is disabled. With
// exactly three free only a descriptor with dword 3 bit 30 goes out.
TEST_F(SwitchHostQueuesTest, FreeCountsAndTheLastThreeDescriptors) {
    BootAndOpen("", kOpenFull);
    ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    // Method 4 is outside the receive mask, and 3 is two methods at once rather than one. The
    // refused descriptor type must also leave the current type at 1.
    EXPECT_EQ(VekSetResourceCalculationMethod(handle_, 4, FALSE), 1u);
    EXPECT_EQ(VekSetResourceCalculationMethod(handle_, 3, TRUE), 1u);
    EXPECT_EQ(VekSetRxDescriptorType(handle_, 2), 1u);
    EXPECT_EQ(VekGetRxDescriptorType(handle_), 1u);
    uint8_t frame[64];
    for (size_t i = 0; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(0x21 + i);
    for (uint32_t method : {1u, 2u}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, TRUE), VEK_SUCCESS);
        const uint32_t q = method;  // a fresh queue each time
        uint32_t count = 0;
        ASSERT_EQ(VekGetTransmitResourceCountOnQueue(handle_, q, &count), VEK_SUCCESS);
        // An idle ring counts 31 free under method 1 and 32 under method 2, yet with two
        // descriptors held back both count 30.
        EXPECT_EQ(count, method == 1 ? 31u : 32u);
        // Held back: the queue is off, so the descriptor stays in use.
        Device().Poke(0x8006u + 64u * q, 0);
        ASSERT_EQ(VekTransmitDataOnQueue(handle_, q, frame, sizeof(frame), nullptr), VEK_SUCCESS);
        ASSERT_EQ(VekTransmitDataOnQueue(handle_, q, frame, sizeof(frame), nullptr), VEK_SUCCESS);
        ASSERT_EQ(VekGetTransmitResourceCountOnQueue(handle_, q, &count), VEK_SUCCESS);
        EXPECT_EQ(count, 30u);
    }
    // Head/tail: fill queue 5 (disabled, nothing completes) to 3 free.
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 2, TRUE), VEK_SUCCESS);
    Device().Poke(0x8006u + 64u * 5, 0);
    // 29 of the 32 descriptors are taken, which leaves 3. A single extra or missing send would
    // miss the limit under test.
    for (int i = 0; i < 29; ++i) ASSERT_EQ(VekTransmitDataOnQueue(handle_, 5, frame, sizeof(frame), nullptr), VEK_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(VekGetTransmitResourceCountOnQueue(handle_, 5, &count), VEK_SUCCESS);
    ASSERT_EQ(count, 3u);
    // The two descriptors differ only in bit 30: 0x24000000 sets bits 29 and 26, and 0x64000000
    // adds bit 30.
    uint32_t without_bit30[4] = {0, 0, 0, 0x24000000u};
    uint32_t with_bit30[4] = {0, 0, 0, 0x64000000u};
    EXPECT_EQ(VekTransmitDataAndDescriptorOnQueue(handle_, 5, frame, sizeof(frame), nullptr, without_bit30),
              VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(VekTransmitDataAndDescriptorOnQueue(handle_, 5, frame, sizeof(frame), nullptr, with_bit30), VEK_SUCCESS);
    // 29 sends plus the one accepted make 30, so the refused send did not use up a descriptor.
    EXPECT_EQ(Tx(5).NextIndex, 30u);
}

}  // namespace
}  // namespace switchhost_test
