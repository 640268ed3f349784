// Frames sent on a 100-gigabit queue and taken back under the MAC loopback:
// the loader's descriptors over shared transmit buffers, the doorbell, the
// receive write-back with its flags and VLAN tags, and the port counters.
#include "frames_fixture.h"

namespace merx_frames_test {
namespace loopback_cases {

// Three distinct packets over ten descriptors: each buffer carries three
// or four of them, one reference each; the device sends all ten and the
// receive side hands them back in order, byte for byte.
TEST_F(FramesTest, LoadedPacketsComeBackInOrderOverSharedBuffers) {
    OpenLooped();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> data;
    for (uint8_t p = 0; p < 3; ++p) {
        const std::vector<uint8_t> frame = Frame(p + 1);
        data.insert(data.end(), frame.begin(), frame.end());
    }
    uint32_t count = 10;
    ASSERT_EQ(VekLoadPackets(handle_, 0, data.data(), 3 * kPacketBytes, kPacketBytes, &count), VEK_SUCCESS) << Log();
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(Tx().Tail, 0u) << "loading moves no tail";
    const uint32_t first[3] = {Tx().BufferIndex[0], Tx().BufferIndex[1], Tx().BufferIndex[2]};
    for (uint32_t d = 0; d < 10; ++d) EXPECT_EQ(Tx().BufferIndex[d], first[d % 3]) << d;
    EXPECT_EQ(References(first[0]), 4u);
    EXPECT_EQ(References(first[1]), 3u);
    EXPECT_EQ(References(first[2]), 3u);
    EXPECT_EQ(Tx().BufferIndex[10], MERX_NO_TX_BUFFER);
    ASSERT_EQ(Writes(MERX_QTX_TAIL(0)).size(), 1u) << "only the set-up wrote the tail";

    ASSERT_EQ(VekTransmitPackets(handle_, 0, nullptr, 0, kPacketBytes, &count), VEK_SUCCESS) << Log();
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(Tx().Tail, 10u);
    EXPECT_EQ(Writes(MERX_QTX_TAIL(0)).back(), 10u);
    EXPECT_EQ(Device().TransmitHead(0), 10u);
    EXPECT_EQ(Device().frame_port().counters.sent, 10u);

    EXPECT_EQ(Waiting(), 10u);
    for (uint32_t k = 0; k < 10; ++k) {
        const Received got = Receive();
        ASSERT_EQ(got.status, VEK_SUCCESS) << k;
        EXPECT_EQ(got.bytes, Frame(static_cast<uint8_t>(k % 3 + 1))) << k;
        EXPECT_EQ(got.flags, 0x1u) << "end of packet, no error or tag bits: " << k;
    }
    EXPECT_EQ(Receive().status, kNoResources);
    EXPECT_EQ(Rx().NextToClean, 10u);
    EXPECT_EQ(Writes(MERX_QRX_TAIL(0)).back(), 9u) << "the tail points at the last descriptor given back";

    // The port's counters of the frames: unicast packets and bytes each way.
    VEK_MERX_STATISTICS statistics = {};
    ASSERT_EQ(VekGetAdapterStatistics(handle_, &statistics, sizeof(statistics)), VEK_SUCCESS);
    EXPECT_EQ(statistics.counters[8], 10u * kPacketBytes);
    EXPECT_EQ(statistics.counters[9], 10u);
    EXPECT_EQ(statistics.counters[0], 10u * kPacketBytes);
    EXPECT_EQ(statistics.counters[1], 10u);

    // The device finished all ten: the count gives their buffers back.
    uint32_t free = 0;
    ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, 0, &free), VEK_SUCCESS);
    EXPECT_EQ(free, 118u);
    for (uint32_t b : first) EXPECT_EQ(References(b), 0u);
    for (uint32_t d = 0; d < 10; ++d) EXPECT_EQ(Tx().BufferIndex[d], MERX_NO_TX_BUFFER) << d;
}

// The flags report the receive status bits and the first VLAN tag; a done
// descriptor without end of packet reports no status, only its tag.
TEST_F(FramesTest, ReceiveFlagsCarryStatusBitsAndTheFirstTag) {
    OpenLooped();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        uint32_t error_bits;
        uint32_t status_clear;
        uint32_t flags;
    };
    const Case cases[] = {
        {"plain", Frame(1), 0, 0, 0x1},
        {"tagged", Tagged(2, 0x0ABC), 0, 0, 0x0ABC0001},
        {"tag without end of packet", Tagged(3, 0x0123), 0, 0x2, 0x01230000},
        {"no end of packet", Frame(4), 0, 0x2, 0},
        {"error bits", Frame(5), 0x3Fu << 19, 0, 0x1000000u | 0x700000u | 0x60u | 0x1u},
        {"one error bit", Frame(6), 1u << 22, 0, 0x41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device().receive_error_bits = c.error_bits;
        Device().receive_status_clear = c.status_clear;
        std::vector<uint8_t> frame = c.frame;
        ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS) << Log();
        const Received got = Receive();
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.bytes, c.frame);
    }
}

// With 32-byte descriptors a second tag replaces the first in the flags.
TEST_F(FramesTest, ASecondTagReplacesTheFirstOnWideDescriptors) {
    OpenLooped();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekSetRxDescriptorType(handle_, MERX_RX_DESCRIPTOR_32), VEK_SUCCESS) << Log();
    std::vector<uint8_t> frame = Tagged(7, 0x0456, 0x88A8);
    frame[16] = 0x81;
    frame[17] = 0x00;
    frame[18] = 0x07;
    frame[19] = 0x89;
    ASSERT_EQ(VekTransmitDataOnQueue(handle_, 0, frame.data(), kPacketBytes, nullptr), VEK_SUCCESS) << Log();
    uint8_t descriptor[32];
    std::memset(descriptor, 0xEE, sizeof(descriptor));
    std::vector<uint8_t> buffer(kPacketBytes, 0xA5);
    uint32_t length = kPacketBytes;
    uint32_t flags = 0;
    ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle_, 0, buffer.data(), &length, &flags, descriptor), VEK_SUCCESS);
    EXPECT_EQ(flags, 0x07890001u);
    EXPECT_EQ(buffer, frame);
    uint32_t words[8];
    std::memcpy(words, descriptor, sizeof(words));
    EXPECT_EQ(words[0] >> 16, 0x0456u);
    EXPECT_EQ(words[3] >> 6, kPacketBytes);
    EXPECT_EQ(words[4] & 1u, 1u);
}

}  // namespace loopback_cases
}  // namespace merx_frames_test

namespace merx_frames_test {
namespace wire_cases {

// Without the MAC loopback frames leave on the cable: a station at its far
// end gets them and its frames reach receive queue 0. Without a cable they
// are lost on the wire, yet the device finished them.
TEST_F(FramesTest, WithoutLoopbackFramesTakeTheCable) {
    Boot(AdapterLine(0x12) + "wire 0000:12:00.0 peer\n");
    if (HasFatalFailure()) return;
    ASSERT_EQ(Open(kFullOpening), VEK_SUCCESS) << Log();
    ASSERT_FALSE(Device().link.mac_loopback);
    ASSERT_EQ(machine().peers.size(), 1u);
    sim::ring::PeerStation& peer = *machine().peers[0];
    peer.echo = false;
    std::vector<uint8_t> frame = Frame(12);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 10, nullptr), VEK_SUCCESS);
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received[0], frame);
    EXPECT_EQ(Waiting(), 0u);
    const std::vector<uint8_t> answer = Frame(13);
    peer.Send(answer, 1);
    EXPECT_EQ(Receive().bytes, answer);
    // The cable pulled: the frame is lost on the wire.
    Device().frame_port().Disconnect();
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), kPacketBytes, 10, nullptr), VEK_SUCCESS);
    EXPECT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(Device().frame_port().counters.dropped, 1u);
}

}  // namespace wire_cases
}  // namespace merx_frames_test
