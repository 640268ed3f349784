// Transmit segmentation on the device: a TCP packet sent with the
// segmentation context comes back from the wire as its segments, each with
// its own lengths, identification, sequence number, flags and checksums.
#include "offload_fixture.h"

namespace tengigabit_offload_test {
namespace segmentation_cases {

constexpr uint32_t kMss = 100;
constexpr uint32_t kPayload = 250;  // two full segments and a last one of 50
constexpr uint32_t kSequence = 0xFFFFFFA7u;  // wraps in the second segment
constexpr uint16_t kIdentification = 0xC3B1;
constexpr uint8_t kFlags = 0x99;  // CWR, ACK, PSH, FIN

uint32_t Sum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    for (size_t at = 0; at + 1 < length; at += 2) sum += static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]);
    if ((length & 1) != 0) sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}
uint32_t Get16(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint32_t>(f[at] << 8 | f[at + 1]); }
uint32_t Get32(const std::vector<uint8_t>& f, size_t at) { return Get16(f, at) << 16 | Get16(f, at + 2); }

// A broadcast TCP packet over IPv4 (20-byte header) or IPv6 (40), its
// header and payload bytes all different and non-zero.
std::vector<uint8_t> TcpPacket(bool ipv4) {
    const size_t ip_bytes = ipv4 ? 20 : 40;
    std::vector<uint8_t> f(14 + ip_bytes + 20 + kPayload);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x21 + i * 7);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    f[12] = ipv4 ? 0x08 : 0x86;
    f[13] = ipv4 ? 0x00 : 0xDD;
    const size_t tcp = 14 + ip_bytes;
    if (ipv4) {
        f[14] = 0x45;
        f[18] = kIdentification >> 8;
        f[19] = kIdentification & 0xFF;
        f[23] = 6;
    } else {
        f[14] = 0x60;
        f[20] = 6;
    }
    for (int i = 0; i < 4; ++i) f[tcp + 4 + i] = static_cast<uint8_t>(kSequence >> (24 - 8 * i));
    f[tcp + 12] = 0x50;
    f[tcp + 13] = kFlags;
    return f;
}

VEK_PACKET_CONTEXT_INFO SegmentationContext(bool ipv4, uint32_t payload) {
    VEK_PACKET_CONTEXT_INFO context = {};
    context.HeaderFlags = ipv4 ? 0x12 : 0x14;
    context.MacHeaderLength = 14;
    context.IpHeaderLength = ipv4 ? 20 : 40;
    context.Ipv4 = ipv4 ? 1 : 0;
    context.L4HeaderLength = 20;
    context.L4Type = 1;
    context.Mss = kMss;
    context.PayloadLength = static_cast<uint16_t>(payload);
    return context;
}

class SegmentationTest : public OffloadTest {
protected:
    void StartSegmenting(bool ipv4, uint32_t payload = kPayload) {
        Start(kQ352);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        VEK_PACKET_CONTEXT_INFO context = SegmentationContext(ipv4, payload);
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, 0x2000), VEK_SUCCESS);
    }

    std::vector<std::vector<uint8_t>> Segments() {
        std::vector<std::vector<uint8_t>> segments;
        for (Received r = Receive(); r.status == VEK_SUCCESS; r = Receive()) segments.push_back(r.data);
        return segments;
    }
};

TEST_F(SegmentationTest, EachSegmentCarriesItsOwnHeaders) {
    for (bool ipv4 : {true, false}) {
        SCOPED_TRACE(ipv4 ? "IPv4" : "IPv6");
        StartSegmenting(ipv4);
        const std::vector<uint8_t> packet = TcpPacket(ipv4);
        const size_t ip = 14;
        const size_t tcp = ip + (ipv4 ? 20 : 40);
        const size_t header = tcp + 20;
        ASSERT_EQ(Send(packet), VEK_SUCCESS);
        const auto segments = Segments();
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_EQ(Reg(0x40D4), 3u);  // every segment counts as a frame sent
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const std::vector<uint8_t>& s = segments[i];
            const uint32_t part = i < 2 ? kMss : kPayload - 2 * kMss;
            ASSERT_EQ(s.size(), header + part);
            EXPECT_TRUE(std::equal(s.begin(), s.begin() + ip, packet.begin()));
            EXPECT_TRUE(std::equal(s.begin() + header, s.end(), packet.begin() + header + i * kMss));
            if (ipv4) {
                EXPECT_EQ(Get16(s, ip + 2), 40 + part);
                EXPECT_EQ(Get16(s, ip + 4), kIdentification + i);
                EXPECT_EQ(Sum(s.data() + ip, 20), 0xFFFFu);
            } else {
                EXPECT_EQ(Get16(s, ip + 4), 20 + part);
            }
            EXPECT_EQ(Get32(s, tcp + 4), kSequence + i * kMss);
            const uint8_t flags = i == 0 ? 0x90 : i == 1 ? 0x10 : 0x19;  // CWR first, FIN and PSH last
            EXPECT_EQ(s[tcp + 13], flags);
            const uint32_t tcp_bytes = static_cast<uint32_t>(s.size() - tcp);
            const uint32_t pseudo = ipv4 ? Sum(s.data() + ip + 12, 8, 6 + tcp_bytes)
                                         : Sum(s.data() + ip + 8, 32, 6 + tcp_bytes);
            EXPECT_EQ(Sum(s.data() + tcp, tcp_bytes, pseudo), 0xFFFFu);
        }
        EndMachine();
    }
}

TEST_F(SegmentationTest, ABrokenEngineSendsThePacketsHeadersUnchanged) {
    StartSegmenting(true);
    Device().faults.segments_keep_headers = true;
    const std::vector<uint8_t> packet = TcpPacket(true);
    ASSERT_EQ(Send(packet), VEK_SUCCESS);
    const auto segments = Segments();
    ASSERT_EQ(segments.size(), 3u);
    for (const auto& s : segments) EXPECT_TRUE(std::equal(s.begin(), s.begin() + 54, packet.begin()));
}

TEST_F(SegmentationTest, APayloadLengthTheDescriptorsDoNotHoldSendsNothing) {
    StartSegmenting(true, kPayload + 1);
    ASSERT_EQ(Send(TcpPacket(true)), VEK_SUCCESS);
    EXPECT_TRUE(Segments().empty());
    EXPECT_EQ(Device().malformed_segmentations, 1u);
    EXPECT_EQ(Reg(0x40D4), 0u);
}

}  // namespace segmentation_cases
}  // namespace tengigabit_offload_test
