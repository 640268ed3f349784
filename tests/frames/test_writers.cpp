// The header writers: what each checks of its record and its place in the
// stack, what it copies into the frame, HeadersAsGiven, and the state the
// SCTP and TCP writers change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_writers_cases {

using frames_fixture::FrameTest;
using frames_fixture::HostLong;

constexpr VEK_STATUS kFailed = 0x486B701Au;
constexpr VEK_STATUS kInvalidType = 0xC86B6013u;

void PutWord(uint8_t* image, size_t at, uint16_t value) { std::memcpy(image + at, &value, 2); }
void PutLong(uint8_t* image, size_t at, uint32_t value) { std::memcpy(image + at, &value, 4); }

class WriterTest : public FrameTest {
protected:
    // A frame buffer of the size every builder allocates, filled with a
    // pattern so that bytes a writer leaves alone show.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(DAKT_FRAME_BUFFER_SIZE, 0xA7);
    uint32_t frame_length_ = 0;
    VEK_STATUS status_ = 0x5A5A5A5A;

    // Settles the lengths as the builder does, then writes the headers of a
    // frame of `frame_length` bytes; answers the bytes written.
    uint32_t Write(uint32_t frame_length = 60) {
        uint32_t total = 0;
        if (Template().HeadersAsGiven == 0) {
            EXPECT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
        }
        frame_length_ = frame_length;
        return _DaktWriteHeaders(node_, buffer_.data(), &frame_length_, &status_);
    }
    uint32_t Stored() {
        uint32_t total = 0;
        _DaktSumHeaderLengths(node_, &total);
        return total;
    }
};

TEST_F(WriterTest, DefaultTcpIpv4EthernetIsWrittenAsItsImages) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    PutWord(Record(1).Header, 2, 46);  // the total length the builder's field pass sets
    std::vector<uint8_t> expected = Written(0);
    ASSERT_EQ(Write(), 54u);
    EXPECT_EQ(status_, 0u);
    EXPECT_EQ(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + 54), expected);
    EXPECT_EQ(buffer_[54], 0xA7);
    EXPECT_EQ(frame_length_, 60u);
    EXPECT_EQ(Template().TcpSequenceNumber, 0u);

    // Nothing to write with.
    EXPECT_EQ(_DaktWriteHeaders(nullptr, buffer_.data(), &frame_length_, &status_), 0u);
    EXPECT_EQ(status_, 1u);
    EXPECT_EQ(_DaktWriteHeaders(node_, nullptr, &frame_length_, nullptr), 0u);
}

// Each case breaks one rule of one writer: the writing stops at that record
// with its status; with HeadersAsGiven the same stack is written whole,
// except where the rule holds always.
TEST_F(WriterTest, ChecksStopTheWritingAndHeadersAsGivenSkipsThem) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stack;
        std::function<void(DAKT_PACKET_TEMPLATE&)> change;
        VEK_STATUS status;
        uint32_t written;   // before the failing record
        bool always = false;  // the check holds with HeadersAsGiven too
    } cases[] = {
        {"TCP SYN and FIN", {36, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 12, 0x5003); }, kFailed, 34},
        {"TCP reserved bit", {36, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 12, 0x5040); }, kFailed, 34},
        {"TCP checksum set", {36, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 16, 0x1234); }, kFailed, 34},
        {"TCP data offset 6 without options", {36, 31, 3},
         [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 12, 0x6000); }, kFailed, 34},
        {"TCP inside NVGRE", {36, 53, 31, 3}, nullptr, kFailed, 42},
        {"UDP checksum set", {37, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 6, 0xBEEF); }, kFailed, 34},
        {"UDP inside NVGRE", {37, 53, 31, 3}, nullptr, kFailed, 42},
        {"802.1Q over UDP", {37, 25}, nullptr, kFailed, 0},  // EtherType 0x8888 with two records
        {"SCTP inside NVGRE", {38, 53, 31, 3}, nullptr, kFailed, 42},
        {"IPv4 protocol not the inner record's", {36, 31, 3},
         [](DAKT_PACKET_TEMPLATE& t) { t.HeaderRecords[1].Header[8] = 17; }, kFailed, 14},
        {"IPv4 protocol unlisted", {31, 3}, [](DAKT_PACKET_TEMPLATE& t) { t.HeaderRecords[0].Header[8] = 99; }, kFailed, 14},
        {"IPv4 checksum set", {31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 10, 0x0101); }, kFailed, 14},
        {"IPv4 version word", {31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 0, 0x4501); }, kFailed, 14},
        {"IPv4 total length below 20", {31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 2, 19); }, kFailed, 14},
        {"IPv6 version", {32, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutLong(t.HeaderRecords[0].Header, 0, 0x40000000); }, kFailed, 14},
        {"IPv6 next header", {32, 3}, [](DAKT_PACKET_TEMPLATE& t) { t.HeaderRecords[0].Header[6] = 47; }, kFailed, 14},
        {"802.1Q VLAN 0", {31, 25}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[1].Header, 14, 0x2000); }, kFailed, 0},
        {"802.1Q VLAN 4095", {31, 25}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[1].Header, 14, 0x0FFF); }, kFailed, 0},
        {"Ethernet unlisted EtherType", {37, 3}, nullptr, kFailed, 0},
        {"802.3 SNAP over UDP", {37, 4}, nullptr, kFailed, 0},
        {"802.1Q SNAP length above 1500", {31, 26}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[1].Header, 16, 1501); }, 1, 0},
        {"802.3 length above 1500", {29}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 12, 1501); }, 1, 0},
        {"PTP alone", {27}, nullptr, kFailed, 0},
        {"NVGRE flags and protocol", {53, 31, 3},
         [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 0, 0x3000), PutWord(t.HeaderRecords[0].Header, 2, 0x0800); }, kFailed,
         34},
        {"VXLAN flags", {54, 37, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { t.HeaderRecords[0].Header[0] = 0x0C; }, kFailed, 42},
        {"AH outside any IP header", {36, 33}, nullptr, 1, 0, true},
        {"ESP outside any IP header", {36, 34}, nullptr, 1, 0, true},
        {"packet type 5", {36, 31, 5}, nullptr, kInvalidType, 0, true},
        {"packet type 6", {36, 31, 6}, nullptr, kInvalidType, 0, true},
        {"packet type 7", {36, 31, 7}, nullptr, kInvalidType, 0, true},
        {"packet type 8", {36, 31, 8}, nullptr, kInvalidType, 0, true},
        {"packet type 9", {36, 31, 9}, nullptr, kInvalidType, 0, true},
        {"packet type 12", {36, 31, 12}, nullptr, kInvalidType, 0, true},
        {"packet type 24", {36, 31, 24}, nullptr, kInvalidType, 0, true},
        {"no writer", {36, 31, 35}, nullptr, 1, 0, true},
    };
    for (const Case& c : cases) {
        for (uint8_t as_given : {0, 1}) {
            _DaktClearPacketTemplate(node_);
            Template().HeadersAsGiven = 0;
            for (uint32_t type : c.stack) {
                DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node_, type);
                ASSERT_NE(record, nullptr);
                record->HeaderType = type;  // the types without defaults, too
            }
            if (c.stack.back() == 35) Record(static_cast<uint32_t>(c.stack.size()) - 1).HeaderLength = 8;
            if (c.status == kInvalidType) Record(static_cast<uint32_t>(c.stack.size()) - 1).HeaderLength = 14;
            for (uint32_t i = 0; i < c.stack.size(); ++i) {
                if (Record(i).HeaderType == DAKT_HEADER_IPV4) PutWord(Record(i).Header, 2, 40);
            }
            uint32_t total = 0;
            _DaktComputeHeaderLengths(node_, &total);
            if (c.change) c.change(Template());
            Template().HeadersAsGiven = as_given;
            uint32_t written = _DaktWriteHeaders(node_, buffer_.data(), &frame_length_, &status_);
            if (as_given == 0 || c.always) {
                EXPECT_EQ(status_, c.status) << c.name << " as given " << int(as_given);
                EXPECT_EQ(written, c.written) << c.name;
            } else {
                EXPECT_EQ(status_, 0u) << c.name << " as given";
                EXPECT_EQ(written, Stored()) << c.name << " as given";
            }
        }
    }
}

TEST_F(WriterTest, AcceptedVariantsOfTheCheckedFields) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stack;
        std::function<void(DAKT_PACKET_TEMPLATE&)> change;
        uint32_t written;
    } cases[] = {
        {"802.1Q VLAN 4094", {31, 25}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[1].Header, 14, 0x0FFE); }, 38},
        {"lone Ethernet 0x8888", {3}, nullptr, 14},
        {"lone 802.1Q 0x8888", {25}, nullptr, 18},
        {"PTP over Ethernet", {27, 3}, nullptr, 48},
        {"TCP SYN", {36, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 12, 0x5002); }, 54},
        {"UDP over IPv6", {37, 32, 3}, nullptr, 62},
        {"TCP over AH over IPv4", {36, 33, 31, 3}, nullptr, 90},
        {"SCTP over ESP over IPv6", {38, 34, 32, 3}, nullptr, 82},
        {"NVGRE with its flags only", {53, 31, 3}, [](DAKT_PACKET_TEMPLATE& t) { PutWord(t.HeaderRecords[0].Header, 2, 0x0800); }, 42},
    };
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        for (uint32_t type : c.stack) ASSERT_NE(_DaktAddHeaderRecord(node_, type), nullptr);
        for (uint32_t i = 0; i < c.stack.size(); ++i) {
            if (Record(i).HeaderType == DAKT_HEADER_IPV4) PutWord(Record(i).Header, 2, 40);
        }
        uint32_t total = 0;
        _DaktComputeHeaderLengths(node_, &total);
        if (c.change) c.change(Template());
        EXPECT_EQ(_DaktWriteHeaders(node_, buffer_.data(), &frame_length_, &status_), c.written) << c.name;
        EXPECT_EQ(status_, 0u) << c.name;
    }
}

// Option strings end with their terminator and are padded to 4 with zeros
// in the frame, whatever the image holds after them; a header length that
// does not hold them exactly fails.
TEST_F(WriterTest, OptionsArePaddedWithZerosAndMustFitTheHeaderLength) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    const uint8_t ip_options[] = {0x94, 0x04, 0x00};  // router alert: two bytes and the terminator
    const uint8_t tcp_options[] = {0x02, 0x04, 0x05, 0xB4, 0x01, 0x00};
    std::memcpy(Record(1).Header + 20, ip_options, sizeof(ip_options));
    std::memset(Record(1).Header + 23, 0xEE, 8);
    std::memcpy(Record(0).Header + 20, tcp_options, sizeof(tcp_options));
    std::memset(Record(0).Header + 26, 0xEE, 8);
    PutWord(Record(1).Header, 0, 0x4600);
    PutWord(Record(1).Header, 2, 24 + 28);
    PutWord(Record(0).Header, 12, 0x7000);
    ASSERT_EQ(Write(), 14u + 24 + 28);
    EXPECT_EQ(status_, 0u);
    const uint8_t ip_expected[] = {0x94, 0x04, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&buffer_[34], ip_expected, 4), 0);
    const uint8_t tcp_expected[] = {0x02, 0x04, 0x05, 0xB4, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&buffer_[38 + 20], tcp_expected, 8), 0);

    // An IPv4 length nibble of 7 for 4 option bytes, a TCP data offset of 6
    // for 8: both fail; as given, the TCP image goes out as it stands and
    // the IPv4 header is left out, adding no length.
    PutWord(Record(1).Header, 0, 0x4700);
    EXPECT_EQ(Write(), 14u);
    EXPECT_EQ(status_, kFailed);
    PutWord(Record(1).Header, 0, 0x4600);
    PutWord(Record(0).Header, 12, 0x6000);
    EXPECT_EQ(Write(), 38u);
    EXPECT_EQ(status_, kFailed);
    Template().HeadersAsGiven = 1;
    PutWord(Record(1).Header, 0, 0x4700);
    EXPECT_EQ(Write(), 14u + 28);
    EXPECT_EQ(status_, 0u);
    EXPECT_EQ(buffer_[14 + 20], 0x02);  // the TCP options follow the Ethernet header
    PutWord(Record(1).Header, 0, 0x4600);
    EXPECT_EQ(Write(), 14u + 24 + 28);
    EXPECT_EQ(buffer_[14 + 23], 0x00);  // the IPv4 option padding
}

TEST_F(WriterTest, Ipv6ExtensionHeadersAndTheAhTailOverIpv6) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_AH, DAKT_HEADER_IPV6, DAKT_HEADER_ETHERNET});
    DAKT_HEADER_RECORD& ip = Record(2);
    const uint8_t extension[8] = {51, 6, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
    std::memcpy(ip.Control.Ipv6.ExtensionHeaders, extension, sizeof(extension));
    ip.Control.Ipv6.ExtensionLength = 8;
    ip.Control.Ipv6.ExtensionCount = 1;
    ip.Control.Ipv6.HasExtensionHeaders = 1;
    ip.Header[6] = 0;  // hop-by-hop options first
    ASSERT_EQ(Write(), 14u + 48 + 40 + 20);
    EXPECT_EQ(status_, 0u);
    EXPECT_EQ(std::memcmp(&buffer_[54], extension, 8), 0);
    const uint8_t tail[4] = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(&buffer_[62 + 36], tail, 4), 0);

    // An extension length past its area is refused, as given too.
    Template().HeadersAsGiven = 1;
    ip.Control.Ipv6.ExtensionLength = DAKT_IPV6_EXTENSION_AREA + 4;
    EXPECT_EQ(Write(), 14u);
    EXPECT_EQ(status_, kFailed);
}

TEST_F(WriterTest, SegmentationAdvancesTheTemplatesTcpSequence) {
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    PutLong(Record(0).Header, 4, 0xFFFFFFF0u);
    PutWord(Record(1).Header, 2, 20 + 20 + 946);
    Record(0).Control.Tcp.Segmentation = 1;
    ASSERT_EQ(Write(1000), 54u);
    EXPECT_EQ(Template().TcpSequenceNumber, 0xFFFFFFF0u + 946);  // wraps
    Record(0).Control.Tcp.Segmentation = 0;
    Template().TcpSequenceNumber = 7;
    Write(1000);
    EXPECT_EQ(Template().TcpSequenceNumber, 7u);
}

// The SCTP writer ends the frame after its chunks and uses them up.
TEST_F(WriterTest, SctpChunksAreWrittenOnceAndMustFitTheFrame) {
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    DAKT_HEADER_RECORD& sctp = Record(0);
    for (uint32_t i = 0; i < 20; ++i) sctp.Control.Sctp.Chunks[i] = static_cast<uint8_t>(0x41 + i);
    sctp.Control.Sctp.TotalChunkLength = 20;
    sctp.Control.Sctp.ChunkCount = 1;
    PutWord(Record(1).Header, 2, 52);
    ASSERT_EQ(Write(200), 14u + 20 + 32);
    EXPECT_EQ(status_, 0u);
    EXPECT_EQ(frame_length_, 66u);
    EXPECT_EQ(buffer_[46], 0x41);
    EXPECT_EQ(buffer_[65], 0x41 + 19);
    EXPECT_EQ(sctp.Control.Sctp.TotalChunkLength, 0u);
    EXPECT_EQ(sctp.Control.Sctp.Chunks[0], 0u);
    EXPECT_EQ(sctp.Control.Sctp.ChunkCount, 1u);

    // Built again without new chunks: the header alone.
    std::fill(buffer_.begin(), buffer_.end(), 0xA7);
    ASSERT_EQ(Write(200), 14u + 20 + 12);
    EXPECT_EQ(frame_length_, 46u);
    EXPECT_EQ(buffer_[46], 0xA7);

    // A failed check still uses the chunks up and ends the frame, logged.
    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_NVGRE, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    Record(0).Control.Sctp.TotalChunkLength = 20;
    Record(0).Control.Sctp.ChunkCount = 1;
    PutWord(Record(2).Header, 2, 100);
    VekSetDebugPrintMask(0x20);
    ASSERT_EQ(Write(500), 42u);
    EXPECT_EQ(status_, kFailed);
    EXPECT_EQ(frame_length_, 42u + 32);
    EXPECT_EQ(Record(0).Control.Sctp.TotalChunkLength, 0u);
    EXPECT_TRUE(testing_support::Logged(*machine_, "Sctp packet header build error\n"));

    // A chunk set that would run past the 16,384-byte buffer is refused.
    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_SCTP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    std::vector<uint8_t> exact(DAKT_FRAME_BUFFER_SIZE, 0xA7);
    Record(0).Control.Sctp.TotalChunkLength = DAKT_FRAME_BUFFER_SIZE - 40;
    Record(0).Control.Sctp.ChunkCount = 3;
    uint32_t total = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    uint32_t frame_length = 0;
    EXPECT_EQ(_DaktWriteHeaders(node_, exact.data(), &frame_length, &status_), 34u);
    EXPECT_EQ(status_, kFailed);
    EXPECT_EQ(exact[34], 0xA7);
    EXPECT_EQ(frame_length, 0u);
}

// RPC headers go out packed, behind a record marker over TCP, where the
// parser finds their end once the frame is in network order.
TEST_F(WriterTest, RpcHeadersArePackedAndEndWhereTheParserEndsThem) {
    struct Case {
        uint32_t type;
        uint32_t transport;
    } cases[] = {{DAKT_HEADER_RPC_CALL, DAKT_HEADER_UDP}, {DAKT_HEADER_RPC_CALL, DAKT_HEADER_TCP},
                 {DAKT_HEADER_RPC_REPLY, DAKT_HEADER_UDP}, {DAKT_HEADER_RPC_REPLY, DAKT_HEADER_TCP}};
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        Template().HeadersAsGiven = 0;
        Stack({c.type, c.transport, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
        uint8_t* image = Record(0).Header;
        bool call = c.type == DAKT_HEADER_RPC_CALL;
        uint32_t credential = 5, verifier = 6;
        if (call) PutLong(image, DAKT_RPC_CALL_CREDENTIAL, credential);
        PutLong(image, call ? DAKT_RPC_CALL_VERIFIER : DAKT_RPC_REPLY_VERIFIER, verifier);
        for (uint32_t i = 0; i < 8; ++i) image[(call ? DAKT_RPC_CALL_VERIFIER : DAKT_RPC_REPLY_VERIFIER) + 4 + i] = 0xB1;
        if (call) {
            for (uint32_t i = 0; i < 6; ++i) image[DAKT_RPC_CALL_CREDENTIAL + 4 + i] = 0xC1;
        }
        uint32_t area = call ? DAKT_RPC_CALL_ARGUMENTS : DAKT_RPC_REPLY_RESULTS;
        for (uint32_t i = 0; i < 12; ++i) image[area + i] = static_cast<uint8_t>(0xD1 + i);
        uint32_t total = 0;
        ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
        uint32_t transport_length = c.transport == DAKT_HEADER_TCP ? 20 : 8;
        PutWord(Record(2).Header, 2, static_cast<uint16_t>(total - 14));
        if (c.transport == DAKT_HEADER_UDP) PutWord(Record(1).Header, 4, static_cast<uint16_t>(total - 34));
        ASSERT_EQ(Write(total), total) << c.type << " " << c.transport;
        ASSERT_EQ(status_, 0u);
        uint32_t rpc = 34 + transport_length;
        uint32_t marker = c.transport == DAKT_HEADER_TCP ? 4 : 0;
        if (marker != 0) {
            EXPECT_EQ(HostLong(&buffer_[rpc], 0), 0u);
        }
        uint32_t verifier_at = rpc + marker + (call ? 24 + credential + credential % 4 : 12);
        if (call) {
            EXPECT_EQ(buffer_[rpc + marker + 24 + 4], 0xC1);
            EXPECT_EQ(buffer_[rpc + marker + 24 + 5], 0xC1);  // the credential's padding byte is copied
        }
        EXPECT_EQ(HostLong(&buffer_[verifier_at], 0), verifier);
        EXPECT_EQ(buffer_[verifier_at + 4 + 7], 0xB1);
        // The area's first field ends the header at its 12 (call: 24) last bytes.
        EXPECT_EQ(buffer_[total - (call ? 24 : 12)], 0xD1);

        std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + total);
        ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 4, frame.data(), total), 0u);
        uint32_t kind = 0;
        EXPECT_EQ(_DaktFindRpcMessage(frame.data(), total, rpc, &c.transport, &kind), total);
        EXPECT_EQ(kind, c.type);
    }
}

// With HeadersAsGiven the RPC writers check their words instead; lengths
// whose blocks leave their places in the image are refused either way.
TEST_F(WriterTest, RpcChecksApplyToHeadersAsGiven) {
    Stack({DAKT_HEADER_RPC_CALL, DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    PutWord(Record(2).Header, 2, 100);
    uint32_t total = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    Template().HeadersAsGiven = 1;
    EXPECT_EQ(Write(), total);
    EXPECT_EQ(status_, 0u);
    PutLong(Record(0).Header, 12, 5);  // the version word
    EXPECT_EQ(Write(), 42u);
    EXPECT_EQ(status_, 1u);
    Template().HeadersAsGiven = 0;
    EXPECT_EQ(Write(), total);
    PutLong(Record(0).Header, 12, 4);
    PutLong(Record(0).Header, DAKT_RPC_CALL_VERIFIER, 399);  // 399 and 3 bytes of padding: past its place
    Template().HeadersAsGiven = 1;
    EXPECT_EQ(Write(), 42u);
    EXPECT_EQ(status_, kFailed);

    _DaktClearPacketTemplate(node_);
    Stack({DAKT_HEADER_RPC_REPLY, DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    PutWord(Record(2).Header, 2, 100);
    Template().HeadersAsGiven = 0;
    ASSERT_EQ(_DaktComputeHeaderLengths(node_, &total), 0u);
    Template().HeadersAsGiven = 1;
    PutLong(Record(0).Header, 4, 2);  // a call's direction
    EXPECT_EQ(Write(), 42u);
    EXPECT_EQ(status_, 1u);
}

// Header lengths as given may be anything: nothing is read past an image or
// written past the frame buffer.
TEST_F(WriterTest, LengthsAsGivenStayInsideTheImageAndTheBuffer) {
    Stack({DAKT_HEADER_UDP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    Template().HeadersAsGiven = 1;
    for (uint32_t length : {DAKT_HEADER_IMAGE_SIZE + 1u, DAKT_FRAME_BUFFER_SIZE, 0xFFFFFFF0u}) {
        Record(1).HeaderLength = length;
        EXPECT_EQ(Write(), 14u) << length;
        EXPECT_EQ(status_, kFailed);
    }
    Record(1).HeaderLength = 20;
    Record(2).HeaderLength = DAKT_HEADER_IMAGE_SIZE;
    EXPECT_EQ(Write(), DAKT_HEADER_IMAGE_SIZE + 20u + 8u);
    EXPECT_EQ(status_, 0u);
}

}  // namespace test_writers_cases
