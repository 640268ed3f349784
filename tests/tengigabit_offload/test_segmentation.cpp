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

// Ones' complement sum of big-endian 16-bit words, as IP and TCP use it. Data that includes its
// own correct checksum field folds to 0xFFFF, which is how the tests below verify headers without
// recomputing the field. The third argument carries in a pseudo-header's sum.
uint32_t Sum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    for (size_t at = 0; at + 1 < length; at += 2) sum += static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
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
    // The step of 7 repeats only every 256 bytes, so payload copied from the wrong multiple of 100
    // does not match. Length and checksum fields keep this fill, so correct values in a segment
    // must have been written on the way out.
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
    // Most significant byte first, as Get32 reads it back.
    for (int i = 0; i < 4; ++i) f[tcp + 4 + i] = static_cast<uint8_t>(kSequence >> (24 - 8 * i));
    // Data offset of 5 words: a 20-byte TCP header without options, which the context's
    // L4HeaderLength has to match.
    f[tcp + 12] = 0x50;
    f[tcp + 13] = kFlags;
    return f;
}

// Describes the layout TcpPacket builds. The payload length is a parameter so that a test can
// announce a length that differs from the packet's; it is cut to 16 bits.
VEK_PACKET_CONTEXT_INFO SegmentationContext(bool ipv4, uint32_t payload) {
    VEK_PACKET_CONTEXT_INFO context = {};
    context.HeaderFlags = ipv4 ? 0x12 : 0x14;
    context.MacHeaderLength = 14;
    context.IpHeaderLength = ipv4 ? 20 : 40;
    context.IsIpv4 = ipv4 ? 1 : 0;
    context.L4HeaderLength = 20;
    context.L4Type = 1;
    context.MaximumSegmentSize = kMss;
    context.PayloadLength = static_cast<uint16_t>(payload);
    return context;
}

class SegmentationTest : public OffloadTest {
protected:
    // A failed ASSERT in here returns from this helper alone: the calling test records the failure
    // but still runs on.
    void StartSegmenting(bool ipv4, uint32_t payload = kPayload) {
        Start(kQ352);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        VEK_PACKET_CONTEXT_INFO context = SegmentationContext(ipv4, payload);
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, 0x2000), VEK_SUCCESS);
    }

    // Drains the wire in arrival order until a receive does not succeed. The failed receive is not
    // stored, so an empty result means that nothing was sent.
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
            // 100, 100, then 50. This line, the count of 3 and the flags below assume that
            // kPayload needs exactly three segments of kMss, so they change together.
            const uint32_t part = i < 2 ? kMss : kPayload - 2 * kMss;
            ASSERT_EQ(s.size(), header + part);
            EXPECT_TRUE(std::equal(s.begin(), s.begin() + ip, packet.begin()));
            // Segment i holds the packet's payload from offset i * 100; the last one is compared
            // with bytes 200 to 249.
            EXPECT_TRUE(std::equal(s.begin() + header, s.end(), packet.begin() + header + i * kMss));
            if (ipv4) {
                // The IPv4 total length counts both 20-byte headers: 140, 140 and 90.
                EXPECT_EQ(Get16(s, ip + 2), 40 + part);
                EXPECT_EQ(Get16(s, ip + 4), kIdentification + i);
                EXPECT_EQ(Sum(s.data() + ip, 20), 0xFFFFu);
            } else {
                // The IPv6 length field leaves out the 40-byte IPv6 header, so it is 120, 120 and
                // 70.
                EXPECT_EQ(Get16(s, ip + 4), 20 + part);
            }
            // Unsigned arithmetic wraps as the sequence space does: 0xFFFFFFA7, then 0x0000000B,
            // then 0x0000006F.
            EXPECT_EQ(Get32(s, tcp + 4), kSequence + i * kMss);
            // Derived from kFlags, 0x99: the first segment drops FIN and PSH (0x09), the middle
            // one also drops CWR (0x80), and the last drops only CWR.
            const uint8_t flags = i == 0 ? 0x90 : i == 1 ? 0x10 : 0x19;  // CWR first, FIN and PSH last
            EXPECT_EQ(s[tcp + 13], flags);
            const uint32_t tcp_bytes = static_cast<uint32_t>(s.size() - tcp);
            // The pseudo-header is the two addresses (8 bytes from offset 12 in IPv4, 32 from
            // offset 8 in IPv6), protocol 6 and the TCP length of this segment, not of the whole
            // packet. A full segment starts from 6 + 120.
            const uint32_t pseudo = ipv4 ? Sum(s.data() + ip + 12, 8, 6 + tcp_bytes)
                                         : Sum(s.data() + ip + 8, 32, 6 + tcp_bytes);
            EXPECT_EQ(Sum(s.data() + tcp, tcp_bytes, pseudo), 0xFFFFu);
        }
        EndMachine();
    }
}

// With this fault the payload is still cut in three, but all 54 header bytes (14 + 20 + 20) stay
// as the packet had them, which the checks in the test above would reject.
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
    // The context announces 251 bytes while the packet holds 250. Send still succeeds; the
    // mismatch shows only in the device's malformed count and in the absence of frames.
    StartSegmenting(true, kPayload + 1);
    ASSERT_EQ(Send(TcpPacket(true)), VEK_SUCCESS);
    EXPECT_TRUE(Segments().empty());
    EXPECT_EQ(Device().malformed_segmentations, 1u);
    EXPECT_EQ(Reg(0x40D4), 0u);
}

// A TCP packet behind AH or ESP cut under the SA the context names: every
// segment carries its own security sequence number and the 64-bit value
// after it (the packet's plus the segment's index, carried across bytes),
// an IPv4 sum over the IPv4 header alone and an ICV of its own; a broken
// engine sends every segment with the packet's numbers and no ICV.
constexpr uint32_t kSecuredSequence = 0x7F3A91FEu;  // + 2 carries into the third byte
constexpr uint8_t kSecuredValue[8] = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xFE};  // + 2 carries too
constexpr uint32_t kSecuredSpi = 0x0C0D0E0Fu;

struct SecuredCase {
    const char* name;
    bool esp;
    size_t security_bytes;  // AH: 12 + 8 + a 16-byte ICV; ESP: SPI, sequence, 8-byte value
    // AH puts 4 bytes before its SPI, so its sequence number is at 8; ESP starts with the SPI, so
    // it is at 4. The 64-bit value follows directly in both.
    size_t sequence_at;     // within the security header
};
constexpr SecuredCase kSecuredCases[] = {{"AH", false, 36, 8}, {"ESP", true, 16, 4}};

// Lays out Ethernet, IPv4, the security header, TCP and payload: 340 bytes for AH, 320 for ESP. No
// ESP trailer is added, so the frame's last 16 bytes, where the test looks for the ICV, are
// ordinary fill.
std::vector<uint8_t> SecuredPacket(const SecuredCase& c) {
    const size_t security = 14 + 20;
    const size_t tcp = security + c.security_bytes;
    std::vector<uint8_t> f(tcp + 20 + kPayload);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x21 + i * 7);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    f[12] = 0x08;
    f[13] = 0x00;
    f[14] = 0x45;
    f[18] = kIdentification >> 8;
    f[19] = kIdentification & 0xFF;
    // IP protocol numbers: 50 is ESP, 51 is AH.
    f[23] = c.esp ? 50 : 51;
    if (!c.esp) {
        f[security] = 6;      // next header TCP
        f[security + 1] = 7;  // (7 + 2) 4-byte words
    }
    const size_t spi = security + (c.esp ? 0 : 4);
    const size_t sequence = security + c.sequence_at;
    for (int i = 0; i < 4; ++i) {
        f[spi + i] = static_cast<uint8_t>(kSecuredSpi >> (24 - 8 * i));
        f[sequence + i] = static_cast<uint8_t>(kSecuredSequence >> (24 - 8 * i));
    }
    std::copy(kSecuredValue, kSecuredValue + 8, f.begin() + static_cast<std::ptrdiff_t>(sequence + 4));
    for (int i = 0; i < 4; ++i) f[tcp + 4 + i] = static_cast<uint8_t>(kSequence >> (24 - 8 * i));
    f[tcp + 12] = 0x50;
    f[tcp + 13] = 0x10;  // ACK
    return f;
}

class SecuredSegmentationTest : public SegmentationTest {
protected:
    void StartSecured(const SecuredCase& c) {
        Start(kQ352);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        VEK_IPSEC_CONFIGURATION& configuration = handle_->IpsecConfiguration;
        ASSERT_NE(configuration.SaTable, nullptr);
        // Only entry 0 is filled after this, and CurrentSaIndex below selects it.
        std::memset(configuration.SaTable, 0, sizeof(VEK_IPSEC_SA) * 1024);
        VEK_IPSEC_SA& sa = configuration.SaTable[0];
        for (uint32_t i = 0; i < 16; ++i) sa.Key[i] = static_cast<uint8_t>(0x31 + 0x0D * i);
        sa.HardwareSpi = 0x5A17C3E1u;
        sa.Ipv4Address = 0xC0A80A01u;
        // The same SPI that SecuredPacket writes into the frame, unlike HardwareSpi above.
        sa.FrameSpi = kSecuredSpi;
        sa.Protocol = c.esp ? 2 : 0;
        configuration.CurrentSaIndex = 0;
        configuration.SetupDone = 0;
        configuration.TransmitEnable = 1;
        configuration.ReceiveEnable = 1;
        VEK_PACKET_CONTEXT_INFO context = SegmentationContext(true, kPayload);
        // The security header is counted as part of the IP header, 56 bytes for AH and 36 for ESP,
        // so that the TCP header begins right after it.
        context.IpHeaderLength = static_cast<uint16_t>(20 + c.security_bytes);
        ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
        // The 0x2000 of StartSegmenting together with 0x8000.
        ASSERT_EQ(VekSetOffloadMode(handle_, 0xA000), VEK_SUCCESS);
    }
};

TEST_F(SecuredSegmentationTest, EachSegmentIsNumberedAndSealedOnItsOwn) {
    for (bool broken : {false, true}) {
        for (const SecuredCase& c : kSecuredCases) {
            SCOPED_TRACE(std::string(c.name) + (broken ? ", broken engine" : ""));
            StartSecured(c);
            Device().faults.ipsec_segments_unprocessed = broken;
            const std::vector<uint8_t> packet = SecuredPacket(c);
            const size_t ip = 14;
            const size_t security = ip + 20;
            const size_t sequence = security + c.sequence_at;
            const size_t tcp = security + c.security_bytes;
            const size_t header = tcp + 20;
            ASSERT_EQ(Send(packet), VEK_SUCCESS);
            const auto segments = Segments();
            ASSERT_EQ(segments.size(), 3u);
            std::vector<std::vector<uint8_t>> icvs;
            for (uint32_t i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                const std::vector<uint8_t>& s = segments[i];
                const uint32_t part = i < 2 ? kMss : kPayload - 2 * kMss;
                ASSERT_EQ(s.size(), header + part);
                // For AH the full segments give 20 + 36 + 20 + 100 = 176 and the last 126; for ESP
                // 156 and 106.
                EXPECT_EQ(Get16(s, ip + 2), 20 + c.security_bytes + 20 + part);
                EXPECT_EQ(Sum(s.data() + ip, 20), 0xFFFFu);  // the IPv4 header alone
                // Holds in the broken rounds too: that fault leaves the TCP numbering and the IPv4
                // header sum working.
                EXPECT_EQ(Get32(s, tcp + 4), kSequence + i * kMss);
                // A broken engine repeats the packet's own security numbers, so nothing is added
                // for any segment.
                const uint32_t step = broken ? 0 : i;
                EXPECT_EQ(Get32(s, sequence), kSecuredSequence + step);
                // The 64-bit value: its low byte 0xFE plus the index, carried.
                std::vector<uint8_t> value(kSecuredValue, kSecuredValue + 8);
                if (step == 1) value[7] = 0xFF;
                // 0xFE + 2 is 0x100: the low byte becomes 0x00 and the carry turns 0xAC into 0xAD.
                if (step == 2) value[7] = 0x00, value[6] = 0xAD;
                EXPECT_EQ(std::vector<uint8_t>(s.begin() + sequence + 4, s.begin() + sequence + 12), value);
                // The ICV: AH's last 16 header bytes, an ESP frame's last 16.
                const size_t icv = c.esp ? s.size() - 16 : tcp - 16;
                // Where the packet held the bytes now at the ICV's place. AH's header sits at the
                // same offset in both. For ESP the segment's end is mapped back into the packet:
                // in the last segment 70 + 200 + 50 - 16 = 304, the final 16 of 320 bytes.
                const size_t sent_at = c.esp ? header + i * kMss + part - 16 : icv;
                const std::vector<uint8_t> got(s.begin() + icv, s.begin() + icv + 16);
                const std::vector<uint8_t> sent(packet.begin() + sent_at, packet.begin() + sent_at + 16);
                if (broken) {
                    EXPECT_EQ(got, sent);
                } else {
                    // No expected ICV is computed; the test requires that the packet's bytes were
                    // replaced and that no two segments of a round share a value.
                    EXPECT_NE(got, sent);
                    for (const auto& other : icvs) EXPECT_NE(got, other);
                }
                // Stored after the comparison, as otherwise the segment would be compared with
                // itself and fail.
                icvs.push_back(got);
            }
            EndMachine();
        }
    }
}

}  // namespace segmentation_cases
}  // namespace tengigabit_offload_test
