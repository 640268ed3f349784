// Packets through the LAN rings of a 40-gigabit port: frames sent through
// the transmit tail and looped back by the MAC into the receive ring, the
// wait for their completion, LLDP frames skipped on receive, context
// descriptors and the loaded-packet bulk transmit. The rings are set up
// through the queue contexts in the host memory cache, without the start.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../tosk_queues/queues_fixture.h"
#include "tosk_packets.h"
#include "tosk_txrx.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace tosk_packets_test {
namespace {

using namespace tosk_queues_test;

constexpr uint32_t kPacketQueues = 2;

class Packets : public QueuesTest {
protected:
    void SetUp() override {
        QueuesTest::SetUp();
        block().tx_queue_count = block().rx_queue_count = kPacketQueues;
        block().tx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_TX_CONTROL) * kPacketQueues);
        block().rx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_RX_CONTROL) * kPacketQueues);
        std::memset(block().tx_control, 0, sizeof(VEK_TOSK_TX_CONTROL) * kPacketQueues);
        std::memset(block().rx_control, 0, sizeof(VEK_TOSK_RX_CONTROL) * kPacketQueues);
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.IsQueueEnabled = _VekToskIsQueueEnabled;
        slots.GetTransmitDescriptorCountOnQueue = _VekToskGetTransmitDescriptorCountOnQueue;
        slots.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
        slots.TransmitDataOnQueue = _VekToskTransmitDataOnQueue;
        slots.TransmitDataOnQueueAndConfirm = _VekToskTransmitDataOnQueueAndConfirm;
        slots.TransmitDataAndDescOnQueueAndConfirm = _VekToskTransmitDataAndDescOnQueueAndConfirm;
        slots.TransmitDescriptorOnQueue = _VekToskTransmitDescriptorOnQueue;
        slots.TransmitDataAndDescriptorOnQueue = _VekToskTransmitDataAndDescriptorOnQueue;
        slots.ReceiveDataOnQueue = _VekToskReceiveDataOnQueue;
        slots.ReceiveDataAndDescriptorOnQueue = _VekToskReceiveDataAndDescriptorOnQueue;
        slots.LoadPackets = _VekToskLoadPackets;
        slots.TransmitPackets = _VekToskTransmitPackets;
        handle_->MaximumPacketSize = 9728;
        device_->config().pf_number = static_cast<uint8_t>(hw()->pf_id);
        ASSERT_EQ(tosk_init_lan_hmc(hw(), kPacketQueues, kPacketQueues, 0, 0), TOSK_SUCCESS);
        ASSERT_EQ(tosk_configure_lan_hmc(hw(), TOSK_HMC_MODEL_PAGED_ONLY), TOSK_SUCCESS);
    }
    void TearDown() override {
        (void)_VekToskFreeTransmitResources(handle_);
        (void)_VekToskFreeReceiveResources(handle_);
        VEK_FREE(block().tx_control);
        VEK_FREE(block().rx_control);
        block().tx_control = block().rx_control = nullptr;
        QueuesTest::TearDown();
    }
    // Queue 0 both ways, 64 descriptors each, and the MAC looping frames back
    // (the first MAC loopback register, bit 15, as the loopback code sets it
    // on an opened port).
    void Rings(uint32_t method = TOSK_METHOD_WRITEBACK) {
        ASSERT_EQ(_VekToskSetResourceCalculationMethod(handle_, method, TRUE), VEK_SUCCESS);
        ASSERT_EQ(_VekToskAllocateTransmitResources(handle_, 64, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekToskAllocateReceiveResources(handle_, 64, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekToskSetupTxRing(handle_, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekToskSetupRxRing(handle_, 0), VEK_SUCCESS);
        device_->Write(0x1E2000 + 4 * device_->config().port, 0x8000);
    }
    VEK_TOSK_TX_CONTROL& Tx(uint32_t q) { return static_cast<VEK_TOSK_TX_CONTROL*>(block().tx_control)[q]; }
    // A frame of `length` bytes of EtherType `type`, every byte non-zero.
    static std::vector<uint8_t> Frame(uint32_t length, uint16_t type, uint8_t seed) {
        std::vector<uint8_t> frame(length);
        for (uint32_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(1 + (seed + 7 * i) % 251);
        frame[12] = static_cast<uint8_t>(type >> 8);
        frame[13] = static_cast<uint8_t>(type);
        return frame;
    }
    uint32_t Tail() { return device_->Read(TOSK_QTX_TAIL(0)); }
};

TEST_F(Packets, FrameRoundTripInMacLoopback) {
    Rings();
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    const std::vector<uint8_t> sent = Frame(1000, 0x0800, 3);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(sent.data()), 1000, 10, nullptr),
              VEK_SUCCESS);
    EXPECT_EQ(Tail(), 1u);
    // The confirmed descriptor's buffer is back in the pool.
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    EXPECT_EQ(Tx(0).BufferIndex[0], TOSK_NO_BUFFER);
    std::vector<uint8_t> got(2048, 0xEE);
    uint32_t length = 2048, status = 0xA5A5A5A5u;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
    ASSERT_EQ(length, 1000u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 1000), sent);
    EXPECT_EQ(got[1000], 0xEE);
    EXPECT_EQ(status, 1u);  // end of packet, no errors
    EXPECT_TRUE(Logged("0) Length of packet = 1000\n"));
    // Nothing more came back; without the loopback nothing comes back at all.
    EXPECT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_TOSK_NO_RESOURCES);
    EXPECT_TRUE(Logged("_VekToskReceiveDataAndDescriptorOnQueue: Resource not available.  Queue = 0\n"));
    device_->Write(0x1E2000 + 4 * device_->config().port, 0);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(sent.data()), 1000, 10, nullptr),
              VEK_SUCCESS);
    length = 2048;
    EXPECT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_TOSK_NO_RESOURCES);
}

// A frame longer than a pool buffer is refused whole: nothing is taken from
// the pool, no descriptor is written and nothing goes out cut short. Loading
// packets of that size is refused the same way.
TEST_F(Packets, AFrameLongerThanAPoolBufferIsRefused) {
    Rings();
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    const uint32_t buffer_size = VekGetTransmitBufferPool(handle_)->BufferSize;
    std::vector<uint8_t> sent = Frame(buffer_size + 1, 0x0800, 11);
    EXPECT_EQ(VekTransmitDataOnQueue(handle_, 0, sent.data(), buffer_size + 1, nullptr), 1u);
    EXPECT_EQ(Tail(), 0u);
    EXPECT_EQ(Tx(0).NextToUse, 0u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    EXPECT_EQ(device_->dma_port().counters.sent, 0u);
    uint32_t count = 4;
    EXPECT_EQ(VekLoadPackets(handle_, 0, sent.data(), buffer_size + 1, buffer_size + 1, &count), 1u);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
    // A frame of exactly a buffer's length goes out whole.
    sent.resize(buffer_size);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, sent.data(), buffer_size, 10, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Tail(), 1u);
}

TEST_F(Packets, HeadWritebackConfirmationReleasesTheConfirmedBuffer) {
    Rings(TOSK_METHOD_HEAD_WRITEBACK);
    const uint32_t pool_free = _VekGetFreeTransmitBufferCount(handle_);
    const std::vector<uint8_t> sent = Frame(200, 0x0800, 9);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(sent.data()), 200, 10, nullptr),
                  VEK_SUCCESS);
        EXPECT_EQ(*Tx(0).HeadWriteback, i + 1);
        EXPECT_EQ(Tx(0).BufferIndex[i], TOSK_NO_BUFFER) << i;
    }
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), pool_free);
}

TEST_F(Packets, UnconfirmedTransmitTimesOut) {
    Rings();
    device_->Write(TOSK_QTX_ENA(0), 0);  // the device fetches nothing
    const std::vector<uint8_t> sent = Frame(100, 0x0800, 5);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(sent.data()), 100, 3, nullptr),
              VEK_TOSK_NOT_CONFIRMED);
    EXPECT_TRUE(Logged("Basic time for waiting for packet has ended, switch to extended timeout.\n"));
}

TEST_F(Packets, LldpFramesAreSkippedOnReceive) {
    struct Case {
        uint32_t lldp_frames, lldp_length, last_length;
        uint16_t last_type;
        uint32_t expected;
    };
    // The fifth LLDP frame in a row is returned as it is; each skipped
    // frame leaves the caller's length as the limit of the next copy.
    const Case cases[] = {{1, 100, 300, 0x0800, 300}, {1, 64, 1000, 0x0800, 1000}, {4, 80, 90, 0x88CC, 90}};
    Rings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_length);
        for (uint32_t i = 0; i < c.lldp_frames; ++i) ASSERT_TRUE(device_->InjectFrame(Frame(c.lldp_length, 0x88CC, 40 + i)));
        const std::vector<uint8_t> last = Frame(c.last_length, c.last_type, 77);
        ASSERT_TRUE(device_->InjectFrame(last));
        std::vector<uint8_t> got(2048, 0xEE);
        uint32_t length = 2048, status = 0;
        ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
        ASSERT_EQ(length, c.expected);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + length), last);
    }
}

TEST_F(Packets, SixthFrameWaitsBehindFiveLldpFrames) {
    Rings();
    for (uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(device_->InjectFrame(Frame(70 + i, 0x88CC, i)));
    const std::vector<uint8_t> ipv4 = Frame(500, 0x0800, 1);
    ASSERT_TRUE(device_->InjectFrame(ipv4));
    std::vector<uint8_t> got(2048, 0xEE);
    uint32_t length = 2048, status = 0;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
    EXPECT_EQ(length, 74u);  // the fifth LLDP frame
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 74), Frame(74, 0x88CC, 4));
    length = 2048;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
    EXPECT_EQ(length, 500u);
}

TEST_F(Packets, ContextDescriptorWaitsForTheDataDescriptorsTail) {
    Rings();
    const uint32_t context[4] = {0, 0, 0x11u | (1200u << 30), 1460u << 18};
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, 0, const_cast<uint32_t*>(context)), VEK_SUCCESS);
    EXPECT_EQ(Tail(), 0u);
    EXPECT_EQ(Tx(0).NextToUse, 1u);
    EXPECT_EQ(device_->dma_port().counters.sent, 0u);
    const std::vector<uint8_t> sent = Frame(300, 0x0800, 11);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, const_cast<uint8_t*>(sent.data()), 300, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Tail(), 2u);
    EXPECT_EQ(device_->dma_port().counters.sent, 1u);
    std::vector<uint8_t> got(2048, 0xEE);
    uint32_t length = 2048, status = 0;
    ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + length), sent);
}

TEST_F(Packets, SegmentationOffloadSendsAContextDescriptorFirst) {
    Rings();
    handle_->CurrentOffloadMode = 0x2000;
    VEK_PACKET_CONTEXT_INFO& packet = handle_->PacketContext;
    packet.HeaderFlags = 0x12;  // IPv4, TCP
    packet.MacHeaderLength = 14;
    packet.IpHeaderLength = 20;
    packet.IsIpv4 = 1;
    packet.L4HeaderLength = 32;
    packet.L4Type = 1;
    packet.MaximumSegmentSize = 1448;
    packet.PayloadLength = 2896;
    packet.Changed = 1;
    const std::vector<uint8_t> sent = Frame(600, 0x0800, 13);
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, const_cast<uint8_t*>(sent.data()), 600, nullptr), VEK_SUCCESS);
    EXPECT_EQ(packet.Changed, 0u);
    EXPECT_EQ(handle_->CurrentOffloadMode, 0x2005u);
    const uint32_t* ring = static_cast<const uint32_t*>(Tx(0).Ring);
    const uint64_t context = uint64_t(ring[3]) << 32 | ring[2];
    EXPECT_EQ(context, 0x11u | uint64_t(2896) << 30 | uint64_t(1448) << 50);
    // The data descriptor: EOP, RS, CRC, IPv4 with checksum, TCP, and the
    // header lengths; the device marked it done.
    const uint64_t data = uint64_t(ring[7]) << 32 | ring[6];
    EXPECT_EQ(data & 0x3FF0u, 0x10u | 0x20u | 0x40u | 0x600u | 0x1000u);
    EXPECT_EQ(data & 0xFu, 0xFu);
    EXPECT_EQ((data >> 16) & 0x7Fu, 7u);
    EXPECT_EQ((data >> 23) & 0x7Fu, 5u);
    EXPECT_EQ((data >> 30) & 0xFu, 8u);
    EXPECT_EQ((data >> 34) & 0x3FFFu, 600u);
    EXPECT_EQ(Tail(), 2u);
}

TEST_F(Packets, TransmitPacketsForEveryDescriptorSendsTwoFewer) {
    Rings();
    const uint32_t size = 128;
    std::vector<uint8_t> data(4 * size);
    for (uint32_t k = 0; k < 4; ++k) {
        const std::vector<uint8_t> frame = Frame(size, 0x0800, static_cast<uint8_t>(20 + k));
        std::memcpy(data.data() + k * size, frame.data(), size);
    }
    uint32_t count = 64;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, data.data(), static_cast<uint32_t>(data.size()), size, &count), VEK_SUCCESS);
    EXPECT_EQ(Tail(), 62u);
    EXPECT_EQ(Tx(0).NextToUse, 62u);
    EXPECT_EQ(device_->dma_port().counters.sent, 62u);
    EXPECT_TRUE(Logged("Packet Count from VekLoadPackets = 62\n"));
    // The received frames cycle through the four loaded packets.
    std::vector<uint8_t> got(2048, 0xEE);
    for (uint32_t j = 0; j < 5; ++j) {
        uint32_t length = 2048, status = 0;
        ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
        ASSERT_EQ(length, size);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + size), Frame(size, 0x0800, static_cast<uint8_t>(20 + j % 4)));
    }
}

TEST_F(Packets, TransmitPacketsRefusesATailBeyondTheRing) {
    Rings();
    VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x4A00818u);  // with the tail messages
    device_->stuck[TOSK_QTX_TAIL(0)] = 64;
    uint32_t count = 8;
    EXPECT_EQ(VekTransmitPackets(handle_, 0, nullptr, 0, 64, &count), VEK_TOSK_TAIL_INVALID);
    EXPECT_TRUE(Logged("Index was invalid at 64 re-reading Tail Offset\n"));
}

}  // namespace
}  // namespace tosk_packets_test

namespace tosk_packets_test {

// With 32-byte receive descriptors the caller still gets the write-back's
// two quadwords, 16 bytes, and nothing past them.
TEST_F(Packets, AWideDescriptorHandsOverItsFirstSixteenBytes) {
    ASSERT_EQ(_VekToskSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
    Rings();
    const std::vector<uint8_t> sent = Frame(300, 0x0800, 9);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(sent.data()), 300, 10, nullptr),
              VEK_SUCCESS);
    std::vector<uint8_t> got(2048, 0xEE);
    uint32_t length = 2048, status = 0;
    uint32_t record[8];
    std::fill(record, record + 8, 0xEEEEEEEEu);
    ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle_, 0, got.data(), &length, &status, record), VEK_SUCCESS);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(record[2] & 0x3u, 0x3u);   // done, end of packet
    EXPECT_EQ(record[3] >> 6, 300u);     // the length
    for (int i = 4; i < 8; ++i) EXPECT_EQ(record[i], 0xEEEEEEEEu) << i;
}

}  // namespace tosk_packets_test
