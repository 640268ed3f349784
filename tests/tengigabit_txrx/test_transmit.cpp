// Descriptors handed over one at a time, loaded packets, blasting, and the
// receive side's length and status word.
#include <cstring>
#include <set>

#include "txrx_fixture.h"

namespace tengigabit_txrx_test {
namespace transmit_cases {

// A legacy descriptor that neither ends a packet nor asks for its status: the
// device fetches it but never marks it done.
constexpr uint32_t kOpenDescriptor[4] = {0, 0, 0x02000000, 0};
constexpr uint32_t kEndingDescriptor[4] = {0, 0, 0x03000000, 0};

TEST_F(TxRxTest, TheLastThreeFreeDescriptorsTakeOnlyAPacketsEnd) {
    OpenDevice(kQ352);
    ASSERT_EQ(VekAllocateTransmitResources(handle_, 8, 0), VEK_SUCCESS);
    StartOpened();
    for (int i = 0; i < 4; ++i) {
        uint32_t d[4];
        std::memcpy(d, kOpenDescriptor, sizeof(d));
        ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, d), VEK_SUCCESS);
    }
    uint32_t d[4];
    std::memcpy(d, kOpenDescriptor, sizeof(d));
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, d), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Tx(0).FreeDescriptors, 3u);
    EXPECT_EQ(Reg(kTxTail0), 4u);
    std::memcpy(d, kEndingDescriptor, sizeof(d));
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, d), VEK_SUCCESS);
    EXPECT_EQ(Reg(kTxTail0), 5u);
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(TxRxTest, TransmitPacketsLeavesOneDescriptorOfTheRing) {
    Start();
    std::vector<uint8_t> packets = Frame(60, 1);
    const std::vector<uint8_t> second = Frame(60, 0x40);
    packets.insert(packets.end(), second.begin(), second.end());
    uint32_t count = 0xFFFFFFFFu;  // the whole ring
    ASSERT_EQ(VekTransmitPackets(handle_, 0, packets.data(), 120, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(Reg(kTxTail0), 31u);
    EXPECT_EQ(Tx(0).NextToUse, 31u);
    EXPECT_EQ(Reg(0x40D4), 31u);  // the device sent them all
    EXPECT_EQ(Receive().data, Frame(60, 1));
    EXPECT_EQ(Receive().data, second);
    EXPECT_EQ(Receive().data, Frame(60, 1));
}

TEST_F(TxRxTest, LoadingMorePacketsThanFreeBuffersReusesTheBuffersItHas) {
    Start();
    // All but four buffers of the pool are held by another queue.
    const uint32_t pool = handle_->TransmitBufferPool.Count;
    for (uint32_t i = 0; i < pool - 4; ++i) ASSERT_GE(_VekReserveTransmitBuffer(handle_, 1), 0);
    std::vector<uint8_t> packets;
    for (uint8_t k = 0; k < 10; ++k) {
        const std::vector<uint8_t> packet = Frame(60, static_cast<uint8_t>(0x10 * k + 1));
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    uint32_t count = 0xFFFFFFFFu;
    ASSERT_EQ(VekLoadPackets(handle_, 0, packets.data(), 600, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 32u);
    EXPECT_TRUE(Logged("Not enough buffers (4) to transmit all packets (10).Only pakets that have assigned buffer will "
                       "be transmited"));
    std::set<uint32_t> used;
    for (uint32_t j = 0; j < 32; ++j) {
        const uint32_t buffer = Tx(0).BufferIndex[j];
        ASSERT_LT(buffer, pool);
        EXPECT_EQ(buffer, Tx(0).BufferIndex[j % 4]);
        used.insert(buffer);
        const uint32_t* d = Words(Tx(0).Ring, j);
        EXPECT_EQ(d[0], static_cast<uint32_t>(VekGetTransmitBuffer(handle_, buffer)->PhysicalAddress));
        EXPECT_EQ(d[2], 0x0B000000u | 60);
        EXPECT_EQ(d[3], 1u);  // loaded descriptors count as free
    }
    EXPECT_EQ(used.size(), 4u);
    for (uint32_t buffer : used) EXPECT_EQ(VekGetTransmitBuffer(handle_, buffer)->ReferenceCount, 8u);
    EXPECT_EQ(Reg(kTxTail0), 0u);  // nothing handed over yet
}

TEST_F(TxRxTest, BlastRingsAreSizedPerQueueInMultiplesOfEight) {
    OpenDevice(kQ351);  // 32 transmit queues
    uint32_t count = 100;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 256u);  // ceil(100 / 32) = 4, rounded up to 8, times 32
    EXPECT_EQ(Tx(0).DescriptorCount, 8u);
    EXPECT_EQ(Tx(31).DescriptorCount, 8u);
    // 64-byte packets, 256 to a 16 KB buffer: one buffer per queue.
    EXPECT_EQ(handle_->TransmitBufferPool.Count, 32u);
    EXPECT_EQ(VekGetCurrentTxQueue(handle_), 0u);

    const std::vector<uint8_t> packet = Frame(60, 5);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(VekLoadBlastPacket(handle_, const_cast<uint8_t*>(packet.data()), 60), VEK_SUCCESS);
    EXPECT_EQ(VekGetCurrentTxQueue(handle_), 1u);  // queue 0's ring is full
    EXPECT_EQ(Tx(1).NextToUse, 1u);
    const uint32_t* second = Words(Tx(0).Ring, 1);
    EXPECT_EQ(second[0], static_cast<uint32_t>(VekGetTransmitBuffer(handle_, 0)->PhysicalAddress) + 64);

    count = 0xFFFFFFFFu;  // more than any ring may hold
    EXPECT_EQ(VekAllocateTxBlastResources(handle_, 60, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(Tx(0).DescriptorCount, 32u);  // back to the ordinary rings
}

TEST_F(TxRxTest, BlastingOnSixteenQueues) {
    OpenDevice(kQ352);
    VarnInterface(handle_)->TxQueueCount = 16;  // as an adapter with 16 transmit queues
    uint32_t count = 100;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 60, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(Tx(15).DescriptorCount, 8u);
}

TEST_F(TxRxTest, AReceiveLengthOfZeroCopiesNothing) {
    Start();
    ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);
    std::vector<uint8_t> buffer(16, 0xAB);
    uint32_t length = 0;
    uint32_t word = 0;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, buffer.data(), &length, &word), VEK_SUCCESS);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(Rx(0).NextToExamine, 1u);
}

TEST_F(TxRxTest, ReceiveErrorsMapIntoTheStatusWord) {
    Start();
    struct Case {
        uint8_t errors;
        uint32_t word;
    };
    // Legacy error bits 0, 1, 3, 4, 5, 6, 7.
    for (const Case& c : {Case{0x01, 0x3}, Case{0x02, 0x101}, Case{0x08, 0x201}, Case{0x10, 0x401}, Case{0x20, 0x801},
                          Case{0x40, 0x21}, Case{0x80, 0x41}}) {
        SCOPED_TRACE(c.errors);
        sim::ring::Completion marks;
        marks.errors = c.errors;
        Device().receive_marks.push_back(marks);
        ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);
        EXPECT_EQ(Receive().word, c.word);
    }
    uint8_t descriptor[16] = {};
    ASSERT_EQ(Send(Frame(61)), VEK_SUCCESS);
    uint32_t length = 0;
    ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle_, 0, nullptr, &length, nullptr, descriptor), VEK_SUCCESS);
    uint32_t words[4];
    std::memcpy(words, descriptor, sizeof(words));
    EXPECT_EQ(words[2] & 0xFFFF, 61u);  // the descriptor as the device wrote it back
    EXPECT_EQ(words[3] & 0x3, 0x3u);
}

TEST_F(TxRxTest, AdvancedWriteBacksMapTheirSecurityRssAndFilterFields) {
    Start();
    ASSERT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
    sim::ring::Completion marks;
    marks.word0 = 0x90B5;      // EtherType filter 3 matched, ESP, RSS type 5
    marks.word1 = 0x12345678;  // RSS hash
    marks.status = 1u << 17;   // security processed
    marks.errors = 0x08;       // bit 27: error bit 3 and security code 1
    Device().receive_marks.push_back(marks);
    ASSERT_EQ(Send(Frame(60)), VEK_SUCCESS);
    const Received got = Receive();
    ASSERT_EQ(got.status, VEK_SUCCESS);
    // End of packet, 0x200, IPsec code 1, RSS type << 23, filter index << 20.
    EXPECT_EQ(got.word, 0x1u | 0x200u | 0x20000u | (5u << 23) | (3u << 20));
}

}  // namespace transmit_cases
}  // namespace tengigabit_txrx_test
