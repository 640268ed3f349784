// CRC-32, CRC-32C and the Internet checksums of test frames, each checked
// against an independent computation in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_checksum_cases {

using frames_fixture::BitwiseCrc;
using frames_fixture::FrameTest;
using frames_fixture::Get16;
using frames_fixture::HostLong;
using frames_fixture::HostWord;
using frames_fixture::OnesSum;
using frames_fixture::TransportSum;

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, CheckValuesAndTablesMatchABitwiseComputation) {
    EXPECT_EQ(_DaktCalculateCrc32(kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(_DaktCalculateCrc32c(kDigits, 9), 0x839206E3u);  // 0xE3069283 byte-reversed
    EXPECT_EQ(BitwiseCrc(0xEDB88320u, kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(BitwiseCrc(0x82F63B78u, kDigits, 9), 0xE3069283u);
    std::vector<uint8_t> data(1501);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 17);
    for (uint32_t length : {0u, 1u, 60u, 1501u}) {
        EXPECT_EQ(_DaktCalculateCrc32(data.data(), length), BitwiseCrc(0xEDB88320u, data.data(), length));
        uint32_t c = BitwiseCrc(0x82F63B78u, data.data(), length);
        EXPECT_EQ(_DaktCalculateCrc32c(data.data(), static_cast<uint16_t>(length)), __builtin_bswap32(c));
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t byte = static_cast<uint8_t>(i);
        // One step from a zero register is the table entry.
        EXPECT_EQ(_DaktCrc32Update(Global_StandardCrc32Table, 0, &byte, 1), Global_StandardCrc32Table[i]);
    }
    EXPECT_EQ(Global_CastagnoliCrc32Table[1], 0xF26B8303u);
    EXPECT_EQ(Global_StandardCrc32Table[1], 0x77073096u);
    EXPECT_EQ(Global_StandardCrc32Table[255], 0x2D02EF8Du);
}

// Frames built from the template (records written outermost first, a
// payload, checksums inserted, headers turned to network order) carry
// checksums an independent sum accepts.
TEST_F(FrameTest, BuiltFramesCarryChecksumsThatVerify) {
    struct Case {
        std::vector<uint32_t> stack;
        uint32_t payload;
        size_t ip, transport;
        uint8_t protocol;
        bool ip_options = false;  // a router-alert option: a 24-byte IPv4 header
    } cases[] = {
        {{DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET}, 21, 14, 38, 6, true},
        {{DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET}, 33, 14, 34, 6},
        {{DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET}, 18, 14, 34, 17},
        {{DAKT_HEADER_TCP, DAKT_HEADER_IPV6, DAKT_HEADER_ETHERNET}, 7, 14, 54, 6},
        {{DAKT_HEADER_UDP, DAKT_HEADER_IPV6, DAKT_HEADER_VLAN}, 100, 18, 58, 17},
        {{DAKT_HEADER_TCP, DAKT_HEADER_AH, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET}, 9, 14, 70, 6},
        {{DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET}, 12, 34, 54, 6},
        {{DAKT_HEADER_RPC_CALL, DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET}, 5, 14, 34, 17},
    };
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        for (uint32_t type : c.stack) _DaktAddHeaderRecord(node_, type);
        uint32_t count = _DaktGetHeaderRecordCount(&Template());
        if (c.ip_options) {
            const uint8_t option[] = {0x94, 0x04, 0x00, 0x00};
            const uint16_t version_and_length = 0x4600;  // host order, as the records hold it
            std::memcpy(Record(1).Header + 20, option, sizeof(option));
            std::memcpy(Record(1).Header, &version_and_length, 2);
        }
        std::vector<uint8_t> frame = Written(c.payload);
        // The lengths the builder's field pass fills.
        for (uint32_t i = 0; i < count; ++i) {
            DAKT_HEADER_RECORD& record = Record(i);
            uint32_t below = 0;
            for (uint32_t j = 0; j < i; ++j) below += Record(j).HeaderLength;
            below += c.payload;
            size_t at = 0;
            for (uint32_t j = count - 1; j > i; --j) at += Record(j).HeaderLength;
            if (record.HeaderType == DAKT_HEADER_IPV4) {
                uint16_t total = static_cast<uint16_t>(below + record.HeaderLength);
                std::memcpy(&frame[at + 2], &total, 2);
            } else if (record.HeaderType == DAKT_HEADER_IPV6) {
                uint16_t payload_length = static_cast<uint16_t>(below);
                std::memcpy(&frame[at + 4], &payload_length, 2);
            } else if (record.HeaderType == DAKT_HEADER_UDP) {
                uint16_t length = static_cast<uint16_t>(below + 8);
                std::memcpy(&frame[at + 4], &length, 2);
            }
        }
        uint32_t length = static_cast<uint32_t>(frame.size());
        frame.resize(DAKT_FRAME_BUFFER_SIZE);
        ASSERT_EQ(_DaktInsertPacketChecksums(node_, count, 0, frame.data(), &length), 0u) << c.stack[0];
        ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, count, frame.data(), length), 0u);
        frame.resize(length);
        // Every IPv4 header, outer ones of nested headers too.
        size_t at = 0;
        for (uint32_t n = count; n-- > 0; at += Record(n).HeaderLength) {
            if (Record(n).HeaderType != DAKT_HEADER_IPV4) continue;
            // The header with its options: 4 bytes per length-nibble unit.
            const size_t header_bytes = (frame[at] & 0x0Fu) * 4u;
            EXPECT_EQ(header_bytes, c.ip_options && at == c.ip ? 24u : 20u);
            EXPECT_EQ(OnesSum(&frame[at], header_bytes), 0xFFFF) << "IPv4 header at " << at << " of " << c.stack[0];
            EXPECT_NE(Get16(frame, at + 10), 0);
        }
        EXPECT_EQ(TransportSum(frame, c.ip, c.transport, c.protocol), 0xFFFF) << c.stack[0] << "/" << c.stack[1];
        // The record keeps the host-order value of what went out.
        const DAKT_HEADER_RECORD& transport = Record(c.stack[0] == DAKT_HEADER_RPC_CALL ? 1 : 0);
        size_t field = c.protocol == 6 ? 16 : 6;
        EXPECT_EQ(HostWord(transport.Header, field), Get16(frame, c.transport + field));
    }
}

TEST_F(FrameTest, Ipv4HeaderChecksumRefusesAHeaderLengthOfZero) {
    Stack({DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    std::vector<uint8_t> frame = Written(0);
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 2, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    uint32_t offset = 0;
    uint32_t sum = _DaktCalculateIpv4HeaderChecksum(node_, frame.data(), &offset, static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(sum, static_cast<uint32_t>(static_cast<uint16_t>(~OnesSum(&frame[14], 20))));
    frame[14] = 0x40;
    EXPECT_EQ(_DaktCalculateIpv4HeaderChecksum(node_, frame.data(), &offset, static_cast<uint32_t>(frame.size())),
              0xFFFFFFFFu);
    // A header that runs past the frame is not summed.
    frame[14] = 0x4F;
    EXPECT_EQ(_DaktCalculateIpv4HeaderChecksum(node_, frame.data(), &offset, static_cast<uint32_t>(frame.size())),
              0xFFFFFFFFu);
    EXPECT_EQ(offset, 0u);
}

// A network-order UDP/IPv4/Ethernet frame whose last payload word is chosen
// so that the whole sum folds to `target`.
std::vector<uint8_t> UdpFrameSummingTo(uint16_t target) {
    std::vector<uint8_t> frame(14 + 20 + 8 + 10);
    frame[12] = 0x08;
    frame[14] = 0x45;
    frame[16] = 0x00, frame[17] = static_cast<uint8_t>(frame.size() - 14);
    frame[22] = 64, frame[23] = 17;
    const uint8_t addresses[8] = {10, 1, 2, 3, 10, 4, 5, 6};
    std::memcpy(&frame[26], addresses, 8);
    frame[34] = 0x12, frame[35] = 0x34, frame[36] = 0x56, frame[37] = 0x78;
    frame[38] = 0, frame[39] = 18;
    for (size_t i = 42; i < 50; ++i) frame[i] = static_cast<uint8_t>(0x90 + i);
    uint16_t partial = frames_fixture::TransportSum(frame, 14, 34, 17);
    // One's-complement: adding (target - partial) gives target.
    uint32_t word = static_cast<uint32_t>(target) + (0xFFFFu - partial);
    while (word >> 16) word = (word & 0xFFFF) + (word >> 16);
    frame[50] = static_cast<uint8_t>(word >> 8), frame[51] = static_cast<uint8_t>(word);
    return frame;
}

TEST_F(FrameTest, UdpSumThatFoldsToAllOnesGoesOutAsAllOnes) {
    std::vector<uint8_t> frame = UdpFrameSummingTo(0xFFFF);
    ASSERT_EQ(TransportSum(frame, 14, 34, 17), 0xFFFF);
    uint32_t offset = 0;
    EXPECT_EQ(_DaktCalculateUdpChecksum(node_, frame.data(), &offset, static_cast<uint32_t>(frame.size()), 0), 0xFFFFu);
    EXPECT_EQ(offset, 40u);

    frame = UdpFrameSummingTo(0x1234);
    EXPECT_EQ(_DaktCalculateUdpChecksum(node_, frame.data(), &offset, static_cast<uint32_t>(frame.size()), 0),
              static_cast<uint32_t>(0xFFFF - 0x1234));
    // Pseudo-header only: addresses, protocol and length, not inverted.
    uint16_t pseudo = OnesSum(&frame[26], 8, 17 + 18);
    EXPECT_EQ(_DaktCalculateUdpChecksum(node_, frame.data(), &offset, static_cast<uint32_t>(frame.size()), 1), pseudo);
}

TEST_F(FrameTest, TcpPseudoHeaderModesOverABareHeader) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    Record(1).Header[12] = 0x0B, Record(1).Header[13] = 0x16;  // source address low half 0x160B in host order
    std::vector<uint8_t> frame = Written(0);
    uint32_t length = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 3, frame.data(), length), 0u);
    uint16_t addresses = OnesSum(&frame[26], 8);
    uint32_t offset = 0;
    EXPECT_EQ(_DaktCalculateTcpChecksum(node_, frame.data(), &offset, 1, length), OnesSum(nullptr, 0, addresses + 6u + 20u));
    EXPECT_EQ(offset, 50u);
    EXPECT_EQ(_DaktCalculateTcpChecksum(node_, frame.data(), &offset, 2, length), OnesSum(nullptr, 0, addresses + 6u));
    // No TCP header in the frame: no offset.
    frame[23] = 17;
    EXPECT_EQ(_DaktCalculateTcpChecksum(node_, frame.data(), &offset, 0, length), 0u);
    EXPECT_EQ(offset, 0u);
}

// An IPv4 header tunnelled in IPv4 (protocol 4) that ends the frame with a
// UDP or TCP header behind it. The pseudo-header takes the inner header's
// addresses, 8 bytes for IPv4; an inner version field of 6 would ask for 32
// bytes from an IPv6 header the frame does not hold, so there is no
// transport header to sum then. The frame's buffer is exactly its length.
TEST(TunnelledChecksum, TheInnerHeaderMustSayTheVersionItsCarrierAnnounced) {
    for (uint8_t inner_version : {0x45, 0x65}) {
        for (uint8_t protocol : {17, 6}) {
            SCOPED_TRACE(testing::Message() << "inner byte " << int{inner_version} << ", protocol " << int{protocol});
            std::vector<uint8_t> frame(14 + 20 + 20 + (protocol == 6 ? 20 : 8));
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x11 + i * 7);
            frame[12] = 0x08, frame[13] = 0x00;
            frame[14] = 0x45, frame[14 + 9] = 4;
            frame[34] = inner_version, frame[34 + 9] = protocol;
            frame[54 + 4] = 0x00, frame[54 + 5] = 0x08;  // UDP length: the header alone
            uint32_t length = static_cast<uint32_t>(frame.size()), offset = 0xA5A5A5A5u;
            uint32_t sum = protocol == 17 ? _DaktCalculateUdpChecksum(nullptr, frame.data(), &offset, length, 1)
                                          : _DaktCalculateTcpChecksum(nullptr, frame.data(), &offset, 2, length);
            if (inner_version == 0x65) {
                EXPECT_EQ(offset, 0u);
                EXPECT_EQ(sum, 0u);
                continue;
            }
            EXPECT_EQ(offset, protocol == 17 ? 60u : 70u);
            uint32_t extra = protocol + (protocol == 17 ? 8u : 0u);
            EXPECT_EQ(sum, OnesSum(&frame[34 + 12], 8, extra));
        }
    }
}

// A 24-byte SIA tag carries the IP header directly: IPv4 at 24, SCTP at 44.
TEST_F(FrameTest, ASiaTagMovesTheIpAndSctpHeaders) {
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_IPV4});
    DAKT_HEADER_RECORD& tag = Record(2);
    tag.HeaderType = DAKT_HEADER_SIA;
    tag.HeaderLength = 24;
    for (int i = 0; i < 24; ++i) tag.Header[i] = static_cast<uint8_t>(0xC1 + i);
    EXPECT_EQ(_DaktGetSwitchTagLength(node_, 0x50000000), 24u);
    EXPECT_EQ(_DaktGetSwitchTagLength(node_, 0x20000000), 0u);
    // A DATA chunk in host order: length 16, TSN 0x11223344, stream 1.
    const uint8_t chunk[16] = {0x00, 0x03, 0x10, 0x00, 0x44, 0x33, 0x22, 0x11,
                               0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
    std::memcpy(Record(0).Control.Sctp.Chunks, chunk, sizeof(chunk));
    Record(0).Control.Sctp.TotalChunkLength = sizeof(chunk);
    Record(0).Control.Sctp.ChunkCount = 1;
    uint32_t total = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);  // the tag keeps the length it was built with
    std::vector<uint8_t> frame = Written(0);
    ASSERT_EQ(frame.size(), 24u + 20 + 12 + 16);
    uint32_t length = static_cast<uint32_t>(frame.size());
    ASSERT_EQ(_DaktInsertPacketChecksums(node_, 3, 0, frame.data(), &length), 0u);
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 3, frame.data(), length), 0u);
    EXPECT_EQ(OnesSum(&frame[24], 20), 0xFFFF);
    // The CRC-32C over the SCTP header (checksum zero) and chunk goes out
    // least significant byte first.
    std::vector<uint8_t> sctp(frame.begin() + 44, frame.end());
    std::memset(&sctp[8], 0, 4);
    uint32_t crc = BitwiseCrc(0x82F63B78u, sctp.data(), sctp.size());
    EXPECT_EQ(frame[52], crc & 0xFF);
    EXPECT_EQ(frame[53], (crc >> 8) & 0xFF);
    EXPECT_EQ(frame[55], crc >> 24);
    EXPECT_EQ(HostLong(Record(0).Header, 8), __builtin_bswap32(crc));
    uint32_t offset = 0;
    EXPECT_EQ(_DaktCalculateSctpChecksum(node_, frame.data(), &offset, length, 1), __builtin_bswap32(crc));
    EXPECT_EQ(offset, 52u);
    EXPECT_EQ(_DaktCalculateSctpChecksum(node_, frame.data(), &offset, length, 2), 0u);
}

TEST_F(FrameTest, InsertionFailsWithoutTheChecksumFieldAndAppendsAnEthernetCrc) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    Record(1).Header[8] = 17;  // the IP header now announces UDP
    std::vector<uint8_t> frame = Written(8);
    uint32_t length = static_cast<uint32_t>(frame.size());
    frame.resize(DAKT_FRAME_BUFFER_SIZE);
    EXPECT_EQ(_DaktInsertPacketChecksums(node_, 3, 0, frame.data(), &length), 0xC86A0002u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(_DaktInsertPacketChecksums(node_, 0, 0, frame.data(), &length), 1u);
    EXPECT_EQ(_DaktInsertPacketChecksums(node_, 9, 0, frame.data(), &length), 1u);

    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    Record(1).Control.Ethernet.InsertCrc = 1;
    frame = Written(26);
    length = static_cast<uint32_t>(frame.size());
    frame.resize(DAKT_FRAME_BUFFER_SIZE);
    ASSERT_EQ(_DaktInsertPacketChecksums(node_, 2, 0, frame.data(), &length), 0u);
    ASSERT_EQ(length, 60u + 4);
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 2, frame.data(), length), 0u);
    uint32_t crc = BitwiseCrc(0xEDB88320u, frame.data(), 60);
    EXPECT_EQ(frame[60], crc & 0xFF);
    EXPECT_EQ(frame[63], crc >> 24);
}

}  // namespace test_checksum_cases
