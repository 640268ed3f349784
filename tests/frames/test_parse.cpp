// Byte order of built frames and the parsers of frames in network order:
// link-layer kinds, tunnel offsets, the walks to the transport header and
// the messages behind it, and how crafted frames end those walks inside the
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "frames_fixture.h"

namespace test_parse_cases {

using frames_fixture::FrameTest;
using frames_fixture::Get16;

// A frame in network order, written field by field.
struct Wire {
    // The finished frame; each method appends at its end, so the order of calls is the order on
    // the wire.
    std::vector<uint8_t> bytes;
    // Keeps the low eight bits, which lets U16 and U32 pass shifted values without masking.
    // Returning the same object allows a whole frame to be chained on a temporary and copied into
    // a case table within one expression.
    Wire& U8(uint32_t value) {
        bytes.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    // High byte first whatever the host's order: U16(0x0800) appends 08 00.
    Wire& U16(uint32_t value) { return U8(value >> 8).U8(value); }
    Wire& U32(uint32_t value) { return U16(value >> 16).U16(value); }
    // Appends `count` equal bytes and nothing for a count of zero, which the option and padding
    // arithmetic below relies on.
    Wire& Fill(size_t count, uint8_t value) {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    // Fourteen bytes with `type` at offset 12. The same field doubles as the 802.3 length, so
    // Ethernet(46) gives a length-style frame.
    Wire& Ethernet(uint32_t type) { return Fill(6, 0xFF).Fill(6, 0x02).U16(type); }
    // Eighteen bytes: the tag type 0x8100 at 12, the tag word at 14 and the inner type or length
    // at 16.
    Wire& Vlan(uint32_t inner) { return Fill(6, 0xFF).Fill(6, 0x02).U16(0x8100).U16(0x0064).U16(inner); }
    // An IPv4 header of `ihl` words announcing `protocol`; `total` is not checked by the walks.
    Wire& Ipv4(uint8_t protocol, uint8_t ihl = 5) {
        // Writes 20 bytes even when `ihl` is below 5, so Ipv4(6, 2) declares an 8-byte header but
        // occupies 20. `ihl` must fit in four bits, or it would spill into the version. The header
        // checksum stays zero.
        U8(0x40 | ihl).U8(0).U16(20).U32(0x12340000).U8(64).U8(protocol).U16(0).U32(0x0A010203).U32(0x0A040506);
        // Option bytes for the words above five: an `ihl` of 7 adds 8 bytes, for a 28-byte header.
        // The test on `ihl` keeps the subtraction from going negative and becoming a huge count.
        return Fill((ihl > 5 ? ihl - 5 : 0) * 4, 0x01);
    }
    // Forty bytes with a payload length of zero; offsets behind it therefore cannot come from that
    // field.
    Wire& Ipv6(uint8_t next) { return U32(0x60000000).U16(0).U8(next).U8(64).Fill(16, 0x20).Fill(16, 0x30); }
    // An extension header the way the builders write it: data length in
    // bytes, padded to a multiple of 8.
    Wire& Extension(uint8_t next, uint8_t data) {
        // The two leading bytes count towards the padded size but not towards `data`.
        U8(next).U8(data).Fill(data, 0x5C);
        // The outer remainder turns a padding of 8 into 0 for sizes already aligned. Data of 6
        // gives 8 bytes with no padding, data of 10 gives 12 plus 4, and data of 0 gives 2 plus 6.
        return Fill((8 - (2 + data) % 8) % 8, 0);
    }
    // The length field says 8, the header alone, whatever payload is appended afterwards.
    Wire& Udp(uint32_t source, uint32_t destination) { return U16(source).U16(destination).U16(8).U16(0); }
    // `words` is the data offset, written to the high nibble. Seven words make 28 bytes, and the
    // maximum of 15 makes 60.
    Wire& Tcp(uint32_t source, uint32_t destination, uint8_t words = 5) {
        U16(source).U16(destination).U32(1).U32(0).U8(words << 4).U8(0x10).U16(0xFFFF).U32(0);
        return Fill((words > 5 ? words - 5 : 0) * 4, 0x01);
    }
    Wire& RpcCall(uint32_t credential, uint32_t verifier) {
        // The credential length stands at byte 20 of the message with its bytes behind it. Each
        // variable part is followed by length mod 4 extra bytes, so 9 takes 10 bytes and 6 takes
        // 8.
        U32(0x11).U32(2).U32(100963).U32(4).U32(38).U32(credential).Fill(credential + credential % 4, 0xC7);
        // The fixed parts add up to 52 bytes: five words, two length words and these 24 bytes. The
        // expected message offsets in the walk tests are built from that number.
        return U32(verifier).Fill(verifier + verifier % 4, 0xD8).Fill(24, 0xE9);
    }
    // Narrowed because the parsers take 32-bit lengths.
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

TEST_F(FrameTest, TcpIpv4EthernetConvertsAtZeroFourteenAndThirtyFour) {
    // Records are stacked innermost first but written outermost first, so Ethernet lands at 0,
    // IPv4 at 14, TCP at 34 and the payload at 54.
    Stack({DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_ETHERNET});
    std::vector<uint8_t> frame = Written(6);
    // Kept for the round trip: converting back must restore exactly these bytes.
    std::vector<uint8_t> host = frame;
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 3, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    EXPECT_EQ(Get16(frame, 12), 0x0800);
    EXPECT_EQ(frame[14], 0x45);
    // Time to live and protocol share one 16-bit word in the host-order image, so the swap is what
    // brings 0xFF to byte 22 and 6 to byte 23.
    EXPECT_EQ(frame[22], 0xFF);
    EXPECT_EQ(frame[23], 6);
    EXPECT_EQ(frame[26], 0xC0);
    EXPECT_EQ(frame[27], 0xA8);
    EXPECT_EQ(frame[29], 0x01);
    EXPECT_EQ(Get16(frame, 34), 1021);
    EXPECT_EQ(Get16(frame, 36), 1022);
    EXPECT_EQ(frame[46], 0x50);
    EXPECT_EQ(Get16(frame, 48), 0xFFFF);
    // The payload stays as it was.
    EXPECT_EQ(std::memcmp(&frame[54], &host[54], 6), 0);
    ASSERT_EQ(_DaktHeadersToHostOrder(node_, 3, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    EXPECT_EQ(frame, host);
    // A record count of zero, a count of nine and a null node are each refused with 1.
    EXPECT_EQ(_DaktHeadersToNetworkOrder(node_, 0, frame.data(), 60), 1u);
    EXPECT_EQ(_DaktHeadersToNetworkOrder(node_, 9, frame.data(), 60), 1u);
    EXPECT_EQ(_DaktHeadersToNetworkOrder(nullptr, 3, frame.data(), 60), 1u);
}

TEST_F(FrameTest, PtpSequenceIdStaysLowByteFirst) {
    // The PTP record goes in before the Ethernet one, which makes it the innermost, Record(0), and
    // puts it at offset 14 of the frame.
    ASSERT_NE(_DaktAddPtpHeaderRecord(node_, 1, 0xABCD), nullptr);
    Stack({DAKT_HEADER_ETHERNET});
    Record(0).Header[2] = 44;  // message length, host order
    std::vector<uint8_t> frame = Written(0);
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 2, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    EXPECT_EQ(Get16(frame, 12), 0x88F7);
    // The sequence id is 0xABCD; its low byte CD still comes first after conversion, unlike the
    // length at 2 and the word at 28, which are swapped.
    EXPECT_EQ(frame[14 + 30], 0xCD);
    EXPECT_EQ(frame[14 + 31], 0xAB);
    EXPECT_EQ(Get16(frame, 14 + 2), 44);
    EXPECT_EQ(Get16(frame, 14 + 28), 320);
    // A received PTP header back to host order.
    _DaktPtpHeaderToHostOrder(&frame[14]);
    // Compares all 34 header bytes, so the sequence id must be left alone on the way back as well.
    EXPECT_EQ(std::memcmp(&frame[14], Record(0).Header, 34), 0);
}

// Every header type with a conversion, in a frame of its own with every
// image byte set: to network order changes the frame, back gives it again.
TEST_F(FrameTest, NetworkOrderAndBackGivesTheHostOrderFrame) {
    struct Case {
        std::vector<uint32_t> stack;  // innermost first
    } cases[] = {
        {{DAKT_HEADER_ETHERNET}}, {{DAKT_HEADER_8023}}, {{DAKT_HEADER_8023_SNAP}}, {{DAKT_HEADER_VLAN}},
        {{DAKT_HEADER_VLAN_SNAP}}, {{DAKT_HEADER_FCOE_LONG}}, {{DAKT_HEADER_FCOE_SHORT_SOF13}}, {{DAKT_HEADER_PTP}},
        {{DAKT_HEADER_IPV4}}, {{DAKT_HEADER_IPV6}}, {{DAKT_HEADER_AH, DAKT_HEADER_IPV4}}, {{DAKT_HEADER_ESP}},
        {{DAKT_HEADER_TCP}}, {{DAKT_HEADER_UDP}}, {{DAKT_HEADER_SCTP}}, {{DAKT_HEADER_RPC_CALL, DAKT_HEADER_TCP}},
        {{DAKT_HEADER_RPC_CALL, DAKT_HEADER_UDP}}, {{DAKT_HEADER_RPC_REPLY, DAKT_HEADER_TCP}},
        {{DAKT_HEADER_RPC_REPLY}}, {{DAKT_HEADER_NVGRE}}, {{DAKT_HEADER_CTSL3}}, {{DAKT_HEADER_ICMP}},
        {{DAKT_HEADER_8023_LLC}},
    };
    for (const Case& c : cases) {
        _DaktClearPacketTemplate(node_);
        for (uint32_t type : c.stack) _DaktAddHeaderRecord(node_, type);
        uint32_t count = static_cast<uint32_t>(c.stack.size());
        for (uint32_t i = 0; i < count; ++i) {
            DAKT_HEADER_RECORD& record = Record(i);
            // The type is set again after the add call, so the conversion is driven by exactly the
            // type named in the case.
            record.HeaderType = c.stack[i];
            // The remainder lies in 0 to 238, so the bytes run from 0x11 to 0xFF and none is zero.
            // As 13 and 239 share no factor, values repeat only after 239 bytes, and a misplaced
            // field shows up.
            for (size_t b = 0; b < DAKT_HEADER_IMAGE_SIZE; ++b) record.Header[b] = static_cast<uint8_t>(0x11 + b * 13 % 239);
        }
        DAKT_HEADER_RECORD& first = Record(0);
        // Zero means that the frame is produced by Written. The types given a length here get
        // their frame straight from the header image instead, with no payload behind it.
        uint32_t length = 0;
        switch (c.stack[0]) {
        case DAKT_HEADER_CTSL3: length = 24; break;
        case DAKT_HEADER_ICMP: length = 8; break;
        case DAKT_HEADER_8023_LLC: length = 17; break;
        case DAKT_HEADER_FCOE_LONG:
        case DAKT_HEADER_FCOE_SHORT_SOF13: first.Header[28] = first.Header[29] = 0; break;  // zeroed on the way out
        case DAKT_HEADER_RPC_CALL: {
            // The fill pattern would read as enormous lengths, so small ones replace it. Both are
            // no multiple of 4, which brings the padding of the variable parts into play.
            uint32_t credential = 9, verifier = 6;
            std::memcpy(first.Header + DAKT_RPC_CALL_CREDENTIAL, &credential, 4);
            std::memcpy(first.Header + DAKT_RPC_CALL_VERIFIER, &verifier, 4);
            break;
        }
        case DAKT_HEADER_RPC_REPLY: {
            // As for the call, a small odd length replaces the fill pattern so that the verifier
            // fits in the record.
            uint32_t verifier = 5;
            std::memcpy(first.Header + DAKT_RPC_REPLY_VERIFIER, &verifier, 4);
            break;
        }
        case DAKT_HEADER_SCTP: {
            // Chunks of the types with their own conversion, host order.
            std::vector<uint8_t> chunks;
            for (uint8_t type : {0, 1, 3, 4, 7, 10, 6, 14}) {
                // Types 4 and 10 get 40 bytes and the others 32, which makes 272 bytes in all.
                // Both sizes are multiples of 4, so the chunks follow each other without padding.
                uint16_t size = type == 4 || type == 10 ? 40 : 32;
                size_t at = chunks.size();
                chunks.resize(at + size);
                for (size_t b = 0; b < size; ++b) chunks[at + b] = static_cast<uint8_t>(0x21 + (at + b) * 7 % 200);
                // Type and length go in after the pattern, since the conversion needs them to
                // choose the fields of a chunk and to find the next one.
                chunks[at] = type;
                std::memcpy(&chunks[at + 2], &size, 2);
            }
            std::memcpy(first.Control.Sctp.Chunks, chunks.data(), chunks.size());
            first.Control.Sctp.ChunkCount = 8;
            first.Control.Sctp.TotalChunkLength = static_cast<uint16_t>(chunks.size());
            break;
        }
        default: break;
        }
        std::vector<uint8_t> frame;
        if (length != 0) {
            first.HeaderLength = length;
            frame.assign(first.Header, first.Header + length);
        } else {
            frame = Written(4);
            // RPC reply result fields travel as one byte each.
            if (c.stack[0] == DAKT_HEADER_RPC_REPLY) {
                size_t results = (count == 2 ? 4 : 0) + 20 + 5 + 2;
                for (size_t f = 0; f < 3; ++f) {
                    // Values 0x41 to 0x43 fit in one byte and leave the rest of each field zero,
                    // so a conversion that carries a single byte per field can still restore it
                    // whole.
                    uint32_t value = 0x41u + static_cast<uint32_t>(f);
                    std::memcpy(&frame[results + 4 * f], &value, 4);
                }
            }
        }
        std::vector<uint8_t> host = frame;
        uint32_t size = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, count, frame.data(), size), 0u);
        // Without this check a conversion that did nothing in either direction would pass the
        // round trip.
        EXPECT_NE(frame, host) << "type " << c.stack[0];
        ASSERT_EQ(_DaktHeadersToHostOrder(node_, count, frame.data(), size), 0u);
        EXPECT_EQ(frame, host) << "type " << c.stack[0];
    }
}

// Every row of the conversion table, written down from the table itself:
// a record alone at offset 0, every image byte distinct and non-zero; the
// expected frame swaps exactly the listed fields and leaves the rest.
TEST_F(FrameTest, EachHeaderTypeConvertsExactlyItsListedFields) {
    struct Row {
        uint32_t type;
        uint32_t length;
        // All offsets count from the start of the header. A byte that no list names must come
        // through unchanged.
        std::vector<uint32_t> words;   // 16-bit fields, byte-swapped
        std::vector<uint32_t> dwords;  // 32-bit fields, reversed
        std::vector<uint32_t> exchanged;  // pairs of 32-bit words reversed and exchanged
        std::vector<uint32_t> zeroed;     // 16-bit fields set to 0
    };
    std::vector<uint32_t> ipv6_words = {4};
    // The two 16-byte addresses convert as sixteen separate 16-bit words at 8, 10 and so on up to
    // 38, not as 32-bit units. Offset 4 is the payload length.
    for (uint32_t at = 8; at < 40; at += 2) ipv6_words.push_back(at);
    // The four FCoE types share one layout and so one set of offsets.
    const std::vector<uint32_t> fcoe_words = {12, 14, 16, 18, 20, 46, 48, 50};
    const std::vector<uint32_t> fcoe_dwords = {24, 32, 36, 40, 52, 120};
    const Row rows[] = {
        {DAKT_HEADER_ETHERNET, 14, {12}, {}, {}, {}},
        {DAKT_HEADER_8023, 14, {12}, {}, {}, {}},
        {DAKT_HEADER_8023_LLC, 17, {12}, {}, {}, {}},
        {DAKT_HEADER_8023_SNAP, 22, {12, 20}, {}, {}, {}},
        {DAKT_HEADER_VLAN, 18, {12, 14, 16}, {}, {}, {}},
        {DAKT_HEADER_VLAN_SNAP, 26, {12, 14, 16, 24}, {}, {}, {}},
        {DAKT_HEADER_FCOE_LONG, 124, fcoe_words, fcoe_dwords, {}, {28}},
        {DAKT_HEADER_FCOE_SHORT, 124, fcoe_words, fcoe_dwords, {}, {28}},
        {DAKT_HEADER_FCOE_LONG_SOF13, 124, fcoe_words, fcoe_dwords, {}, {28}},
        {DAKT_HEADER_FCOE_SHORT_SOF13, 124, fcoe_words, fcoe_dwords, {}, {28}},
        {DAKT_HEADER_PTP, 34, {2, 6, 28}, {}, {}, {}},
        {DAKT_HEADER_IPV4, 20, {0, 2, 4, 6, 8, 10}, {12, 16}, {}, {}},
        {DAKT_HEADER_IPV6, 40, ipv6_words, {0}, {}, {}},
        {DAKT_HEADER_AH, 36, {2}, {4, 8, 20, 24, 28, 32}, {12, 16}, {}},
        {DAKT_HEADER_ESP, 16, {}, {0, 4}, {8, 12}, {}},
        {DAKT_HEADER_ICMP, 8, {2, 4, 6}, {}, {}, {}},
        {DAKT_HEADER_TCP, 20, {0, 2, 12, 14, 16, 18}, {4, 8}, {}, {}},
        {DAKT_HEADER_UDP, 8, {0, 2, 4, 6}, {}, {}, {}},
        {DAKT_HEADER_SCTP, 12, {0, 2}, {4, 8}, {}, {}},
        {DAKT_HEADER_CTSL3, 16, {}, {0, 4, 8, 12}, {}, {}},  // the adapter's tag length 0: 4 x 0 + 16 bytes
        {DAKT_HEADER_NVGRE, 8, {0, 2}, {}, {}, {}},
        {DAKT_HEADER_VXLAN, 8, {}, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        _DaktClearPacketTemplate(node_);
        ASSERT_NE(_DaktAddHeaderRecord(node_, row.type), nullptr);
        DAKT_HEADER_RECORD& record = Record(0);
        // Type and length are forced to the row's values, so the frame depends on the table and
        // not on what the add call filled in.
        record.HeaderType = row.type;
        record.HeaderLength = row.length;
        for (size_t b = 0; b < DAKT_HEADER_IMAGE_SIZE; ++b) record.Header[b] = static_cast<uint8_t>(0x11 + b * 13 % 239);
        std::vector<uint8_t> frame(record.Header, record.Header + row.length);
        // Four bytes behind the header stand for payload; they belong to no listed field, so a
        // conversion that runs past the header length fails.
        frame.insert(frame.end(), {0xA1, 0xB2, 0xC3, 0xD4});
        std::vector<uint8_t> expected = frame;
        for (uint32_t at : row.words) std::swap(expected[at], expected[at + 1]);
        for (uint32_t at : row.dwords) std::reverse(expected.begin() + at, expected.begin() + at + 4);
        // Reversing both words and exchanging them equals reversing all eight bytes. For the pair
        // 12 and 16, byte 12 receives the old byte 19 and byte 19 the old byte 12.
        for (size_t n = 0; n + 1 < row.exchanged.size(); n += 2) {
            const uint32_t a = row.exchanged[n], b = row.exchanged[n + 1];
            for (uint32_t i = 0; i < 4; ++i) {
                // Reads from `frame`, which is still unconverted here, so writing one half of the
                // pair does not destroy the source of the other.
                expected[a + i] = frame[b + 3 - i];
                expected[b + i] = frame[a + 3 - i];
            }
        }
        // Both bytes become zero whatever the image held, so this step cannot be undone by
        // converting back.
        for (uint32_t at : row.zeroed) expected[at] = expected[at + 1] = 0;
        ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 1, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
        // Comparing byte by byte makes a failure name the offset of the field that went wrong.
        for (size_t b = 0; b < frame.size(); ++b) EXPECT_EQ(frame[b], expected[b]) << "byte " << b;
    }
}

// SCTP chunks convert by their type: every kind of the chunk table in one
// record, each chunk's bytes distinct, the expected bytes from the table.
TEST_F(FrameTest, EachSctpChunkTypeConvertsExactlyItsListedFields) {
    struct Chunk {
        uint8_t type;
        uint16_t size;
        // Offsets count from the chunk's first byte. Each row lists 2, the chunk length, among its
        // words.
        std::vector<uint32_t> words;
        std::vector<uint32_t> dwords;
    };
    std::vector<uint32_t> eight_from_8, eight_from_4;
    for (uint32_t i = 0; i < 8; ++i) {
        // Gives 8, 12 and so on up to 36 for the 40-byte chunks; the other list starts at 4 and
        // ends at 32 for the 36-byte one.
        eight_from_8.push_back(8 + 4 * i);
        eight_from_4.push_back(4 + 4 * i);
    }
    const Chunk chunks[] = {
        {0, 16, {2, 8}, {4, 12}},
        {1, 20, {2, 12, 14}, {4, 8, 16}},
        {2, 20, {2, 12, 14}, {4, 8, 16}},
        {3, 32, {2, 12, 14, 16, 18, 20, 22}, {4, 8, 24, 28}},
        {4, 40, {2, 4, 6}, eight_from_8},
        {5, 40, {2, 4, 6}, eight_from_8},
        {7, 8, {2}, {4}},
        {10, 36, {2}, eight_from_4},
        {6, 8, {2, 4, 6}, {}},
        {9, 8, {2, 4, 6}, {}},
        {8, 12, {2}, {}},
        {11, 12, {2}, {}},
        {14, 12, {2}, {}},
    };
    for (const Chunk& chunk : chunks) {
        SCOPED_TRACE(static_cast<int>(chunk.type));
        _DaktClearPacketTemplate(node_);
        Stack({DAKT_HEADER_SCTP});
        DAKT_HEADER_RECORD& record = Record(0);
        std::vector<uint8_t> host(chunk.size);
        // At most 40 bytes are filled and the pattern repeats only after 211, so each byte within
        // a chunk is distinct before type and length are written over it.
        for (size_t b = 0; b < host.size(); ++b) host[b] = static_cast<uint8_t>(0x21 + b * 7 % 211);
        host[0] = chunk.type;
        std::memcpy(&host[2], &chunk.size, 2);  // host order
        std::memcpy(record.Control.Sctp.Chunks, host.data(), host.size());
        record.Control.Sctp.ChunkCount = 1;
        record.Control.Sctp.TotalChunkLength = chunk.size;
        std::vector<uint8_t> frame = Written(0);
        // The 12-byte SCTP header is followed by the chunk alone. The comparison below skips these
        // 12 bytes, as the header has its own row in the previous test.
        ASSERT_EQ(frame.size(), 12u + chunk.size);
        std::vector<uint8_t> expected = host;
        for (uint32_t at : chunk.words) std::swap(expected[at], expected[at + 1]);
        for (uint32_t at : chunk.dwords) std::reverse(expected.begin() + at, expected.begin() + at + 4);
        ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 1, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
        for (size_t b = 0; b < host.size(); ++b) EXPECT_EQ(frame[12 + b], expected[b]) << "byte " << b;
    }
}

TEST_F(FrameTest, ConversionOfAnSctpRecordWalksItsChunksByType) {
    Stack({DAKT_HEADER_SCTP});
    // A DATA chunk: TSN, stream id and protocol id turn, the stream
    // sequence number stays.
    const uint8_t data[16] = {0x00, 0x03, 0x10, 0x00, 0x44, 0x33, 0x22, 0x11,
                              0x02, 0x01, 0x04, 0x03, 0x88, 0x77, 0x66, 0x55};
    // Chunks live in the record's control part and not in its header image; count and total length
    // must agree with the bytes copied.
    std::memcpy(Record(0).Control.Sctp.Chunks, data, sizeof(data));
    Record(0).Control.Sctp.ChunkCount = 1;
    Record(0).Control.Sctp.TotalChunkLength = sizeof(data);
    std::vector<uint8_t> frame = Written(0);
    ASSERT_EQ(_DaktHeadersToNetworkOrder(node_, 1, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    const uint8_t expected[16] = {0x00, 0x03, 0x00, 0x10, 0x11, 0x22, 0x33, 0x44,
                                  0x01, 0x02, 0x04, 0x03, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(&frame[12], expected, 16), 0);
}

TEST(LinkLayer, KindsAndLengthsOfNetworkOrderFrames) {
    struct Case {
        const char* name;
        Wire frame;
        // `length` includes what follows the link header for some kinds: PTP gives 14 + 34 = 48,
        // SNAP 14 + 8 = 22, and tagged FCoE 18 + 46 = 64. A frame cut before its type field or
        // inside its tag gives kind 0 and length 0.
        uint32_t kind, length, type_offset;
    } cases[] = {
        {"IPv4", Wire().Ethernet(0x0800).Fill(20, 0x45), 3, 14, 0},
        {"IPv6", Wire().Ethernet(0x86DD).Fill(20, 0x60), 3, 14, 0},
        {"802.3", Wire().Ethernet(46).Fill(20, 0x11), 1, 14, 0},
        {"802.3 SNAP", Wire().Ethernet(46).U8(0xAA).U8(0xAA).U8(0x03).Fill(20, 0), 4, 22, 0},
        {"diagnostic", Wire().Ethernet(0x8887).Fill(40, 0x11), 2, 48, 0},
        {"PTP", Wire().Ethernet(0x88F7).Fill(40, 0x11), 27, 48, 14},
        {"802.1Q PTP", Wire().Vlan(0x88F7).Fill(40, 0x11), 28, 52, 18},
        {"802.1Q FCoE", Wire().Vlan(0x8906).Fill(50, 0x11), 10, 64, 0},
        {"802.1Q IPv4", Wire().Vlan(0x0800).Fill(20, 0x45), 25, 18, 4},
        {"802.1Q SNAP", Wire().Vlan(40).U8(0xAA).Fill(20, 0), 26, 26, 4},
        {"802.1Q length", Wire().Vlan(40).U8(0x42).Fill(20, 0), 25, 18, 0},
        {"short", Wire().Fill(13, 0x08), 0, 0, 0},
        {"short tag", Wire().Fill(12, 0xFF).U16(0x8100).U8(0x01), 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = c.frame.bytes;
        // Starts at a value no case expects, so a call that leaves the kind unset fails, including
        // the short frames where 0 is expected.
        uint32_t kind = 0xEE;
        EXPECT_EQ(_DaktGetLinkLayerHeaderLength(frame.data(), c.frame.size(), &kind), c.length) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(_DaktGetLinkLayerHeaderType(frame.data(), c.frame.size(), &kind), c.type_offset) << c.name;
    }
}

TEST(LinkLayer, HostOrderLengthsAndTunnelOffsets) {
    // Host-order frames: 16-bit fields stand low byte first.
    auto host_frame = [](std::initializer_list<uint16_t> words, size_t size) {
        std::vector<uint8_t> frame(size, 0);
        size_t at = 12;
        // The comma keeps both actions in the loop body. Steps of 4 put the first word at 12 and
        // the second at 16, which leaves the tag word at 14 zero.
        for (uint16_t word : words) std::memcpy(&frame[at], &word, 2), at += 4;
        return frame;
    };
    // VXLAN: an 18-byte outer link layer, IPv4 (IHL 5, protocol 17), UDP,
    // the VXLAN flags byte 0x08.
    std::vector<uint8_t> vxlan = host_frame({0x8100, 0x0800}, 120);
    // In host order the version byte 0x45 lands at offset 19 and the protocol 0x11 at 26, each
    // swapped with its neighbour compared with the wire.
    uint16_t first = 0x4500, ttl_protocol = 0xFF11;
    std::memcpy(&vxlan[18], &first, 2);
    std::memcpy(&vxlan[26], &ttl_protocol, 2);
    vxlan[18 + 20 + 8] = 0x08;
    EXPECT_EQ(_DaktGetHostLinkLayerLength(vxlan.data(), 120), 18u);
    // 18 link + 20 IPv4 + 8 UDP + 8 VXLAN = 54.
    EXPECT_EQ(_DaktGetTunnelInnerOffset(vxlan.data(), 120), 54u);
    // The last argument is 1 for this host-order frame; the network-order frame in the walk tests
    // passes 0.
    EXPECT_EQ(_DaktGetIpVersion(vxlan.data(), 120, 1), 4u);
    // One more flag bit and the frame no longer counts as VXLAN, so there is no inner offset.
    vxlan[18 + 20 + 8] = 0x0C;
    EXPECT_EQ(_DaktGetTunnelInnerOffset(vxlan.data(), 120), 0u);
    // NVGRE over plain Ethernet: 14 + 24 (IHL 6) + 8.
    std::vector<uint8_t> nvgre = host_frame({0x0800}, 100);
    // The low byte 0x2F is protocol 47, and 0x46 makes a 24-byte IPv4 header.
    first = 0x4600, ttl_protocol = 0xFF2F;
    std::memcpy(&nvgre[14], &first, 2);
    std::memcpy(&nvgre[22], &ttl_protocol, 2);
    EXPECT_EQ(_DaktGetTunnelInnerOffset(nvgre.data(), 100), 46u);
    EXPECT_EQ(_DaktGetTunnelInnerOffset(nvgre.data(), 45), 0u);  // the inner frame would start past the end
    EXPECT_EQ(_DaktGetTunnelInnerOffset(nvgre.data(), 30), 0u);

    struct Case {
        std::vector<uint16_t> words;
        uint32_t length;
    } cases[] = {{{0x0800}, 14}, {{0x86DD}, 14}, {{0x88F7}, 48}, {{40}, 14}, {{0x8100, 0x88F7}, 52},
                 {{0x8100, 0x8906}, 64}, {{0x8100, 0x0800}, 18}, {{0x8100, 40}, 18}};
    for (const Case& c : cases) {
        // 64 bytes is also the longest length expected, that of the tagged FCoE case.
        std::vector<uint8_t> frame(64, 0);
        for (size_t i = 0; i < c.words.size(); ++i) std::memcpy(&frame[12 + 4 * i], &c.words[i], 2);
        EXPECT_EQ(_DaktGetHostLinkLayerLength(frame.data(), 64), c.length) << c.words[0];
    }
}

TEST_F(FrameTest, ADumpOfSeventeenBytesPrintsTwoLines) {
    VekSetDebugPrintMask(0x20);
    uint8_t bytes[17];
    // Values 0xA0 to 0xB0: sixteen fill the first line and the last one starts the second.
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    _DaktDumpPacket(bytes, 17);
    std::string log = testing_support::DebugLog(*machine_);
    EXPECT_NE(log.find("\nPacketLength = 17\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nA0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "), std::string::npos) << log;
    EXPECT_NE(log.find("\nB0 "), std::string::npos) << log;
    // The line must break between the sixteenth and seventeenth byte, and no further byte
    // beginning with B may follow the last one.
    EXPECT_EQ(log.find("AF B0"), std::string::npos) << log;
    EXPECT_EQ(log.find("B0 B"), std::string::npos) << log;
}

// Network-order frames the walks find their way through.
TEST(Walks, FromTheIpHeaderToTheTransportHeaderAndBeyond) {
    struct Case {
        const char* name;
        Wire frame;
        bool ipv6;
        uint32_t offset, type;
        // One byte per header found, outermost first: 0x1F is IPv4, 0x20 IPv6, 0x21 AH, 0x22 ESP,
        // 0x24 TCP, 0x25 UDP and 0x26 SCTP. TCP in IPv6 in IPv4 thus reads 0x1F2024. IPv6
        // extension headers leave no entry.
        uint64_t history;
        uint32_t message;  // _DaktFindPtpMessage, with the RPC kind it found
        // Differs from `history` only for the RPC cases, where the message walk goes one header
        // further and adds 0x27.
        uint64_t message_history;
    } cases[] = {
        {"TCP/IPv4", Wire().Ethernet(0x0800).Ipv4(6).Tcp(1021, 1022).Fill(6, 0x77), false, 34, 36, 0x1F24, 54, 0x1F24},
        {"TCP/IPv4 options", Wire().Ethernet(0x0800).Ipv4(6, 6).Tcp(1, 2, 7).Fill(4, 0x77), false, 38, 36, 0x1F24, 66,
         0x1F24},
        {"UDP/IPv4/802.1Q", Wire().Vlan(0x0800).Ipv4(17).Udp(319, 319).Fill(34, 0x66), false, 38, 37, 0x1F25, 46,
         0x1F25},
        {"TCP/IPv4/IPv4", Wire().Ethernet(0x0800).Ipv4(4).Ipv4(6).Tcp(5, 6), false, 54, 36, 0x1F1F24, 74, 0x1F1F24},
        {"TCP/IPv6/IPv4", Wire().Ethernet(0x0800).Ipv4(41).Ipv6(6).Tcp(5, 6), false, 74, 36, 0x1F2024, 94, 0x1F2024},
        {"TCP/AH/IPv4", Wire().Ethernet(0x0800).Ipv4(51).Fill(36, 0x51).Tcp(5, 6), false, 70, 36, 0x1F2124, 90,
         0x1F2124},
        {"TCP/ESP/IPv4", Wire().Ethernet(0x0800).Ipv4(50).Fill(16, 0x50).Tcp(5, 6), false, 50, 36, 0x1F2224, 70,
         0x1F2224},
        {"none/IPv4", Wire().Ethernet(0x0800).Ipv4(253).Fill(20, 0x11), false, 34, 0, 0x1F, 34, 0},
        {"SCTP/IPv4", Wire().Ethernet(0x0800).Ipv4(132).U32(0x03FE03FD).U32(7).U32(0).U8(0).U8(3).U16(17)
                          .Fill(13, 0x2F).Fill(3, 0).U8(14).U8(0).U16(4).Fill(8, 0x99),
         false, 34, 38, 0x1F26, 34 + 12 + 20 + 4, 0x1F26},
        {"UDP/IPv6 extensions", Wire().Ethernet(0x86DD).Ipv6(0).Extension(60, 6).Extension(17, 10).Udp(319, 320)
                                    .Fill(10, 0x44),
         true, 78, 37, 0x2025, 86, 0x2025},
        {"TCP/IPv6", Wire().Ethernet(0x86DD).Ipv6(6).Tcp(5, 6), true, 54, 36, 0x2024, 74, 0x2024},
        {"RPC/UDP/IPv4", Wire().Ethernet(0x0800).Ipv4(17).Udp(1021, 2049).RpcCall(9, 6), false, 34, 37, 0x1F25,
         42 + 52 + 9 + 6 + 1 + 2, 0x1F2527},
        {"RPC/TCP/IPv4", Wire().Ethernet(0x0800).Ipv4(6).Tcp(2049, 1022).U32(0x80000000).RpcCall(0, 0), false, 34, 36,
         0x1F24, 54 + 4 + 52, 0x1F2427},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = c.frame.bytes;
        uint32_t type = 0xEE;
        uint64_t history = 0;
        // Each walk starts from its own IP version, so the case says which one applies. With
        // extensions of 8 and 16 bytes, the IPv6 one arrives at 14 + 40 + 8 + 16 = 78.
        uint32_t offset = c.ipv6 ? _DaktFindIpv6TransportHeaderNet(frame.data(), c.frame.size(), &type, &history)
                                 : _DaktFindTransportHeader(frame.data(), c.frame.size(), &type, &history);
        EXPECT_EQ(offset, c.offset) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(history, c.history) << c.name;
        // Cleared so that the value left by the first walk cannot satisfy the check on the second.
        history = 0;
        EXPECT_EQ(_DaktFindPtpMessage(frame.data(), c.frame.size(), &history), c.message) << c.name;
        EXPECT_EQ(history, c.message_history) << c.name;
    }
}

TEST(Walks, IpHeaderAndExtensionHeaders) {
    // Header 43 names 51 as next and that one names 17. Data lengths of 3 and 0 both pad to 8
    // bytes, which puts UDP at 14 + 40 + 16 = 70.
    Wire v6 = Wire().Ethernet(0x86DD).Ipv6(43).Extension(51, 3).Extension(17, 0).Udp(1, 2);
    uint32_t link = 0, protocol = 0, transport = 0, ip_length = 0, link_kind = 0, ip_kind = 0;
    EXPECT_EQ(_DaktFindIpHeader(v6.bytes.data(), v6.size(), &link, &protocol, &transport, &ip_length, &link_kind,
                                &ip_kind),
              1u);
    EXPECT_EQ(link, 14u);
    EXPECT_EQ(ip_kind, 32u);
    EXPECT_EQ(protocol, 17u);  // 51 counts as an extension header here
    EXPECT_EQ(ip_length, 40u + 8 + 8);
    EXPECT_EQ(transport, 14u + 56);
    uint32_t next = 0;
    // The result counts from the IP header at 14 and includes its 40 bytes; it is not an offset
    // into the frame.
    EXPECT_EQ(_DaktSkipIpv6ExtensionHeaders(v6.bytes.data(), v6.size(), 14, &next), 56u);
    EXPECT_EQ(next, 17u);

    Wire v4 = Wire().Ethernet(0x0800).Ipv4(6, 7).Tcp(1, 2);
    EXPECT_EQ(_DaktFindIpHeader(v4.bytes.data(), v4.size(), &link, &protocol, &transport, &ip_length, &link_kind,
                                &ip_kind),
              1u);
    EXPECT_EQ(ip_kind, 31u);
    EXPECT_EQ(ip_length, 28u);
    EXPECT_EQ(transport, 42u);
    EXPECT_EQ(_DaktGetIpVersion(v4.bytes.data(), v4.size(), 0), 4u);

    // The fill byte looks like the start of an IPv4 header, so only the link-layer kind can tell
    // that there is none. The transport offset then falls back to the link-layer length.
    Wire diagnostic = Wire().Ethernet(0x8887).Fill(50, 0x45);
    EXPECT_EQ(_DaktFindIpHeader(diagnostic.bytes.data(), diagnostic.size(), &link, &protocol, &transport, &ip_length,
                                &link_kind, &ip_kind),
              0u);
    EXPECT_EQ(transport, 48u);
    EXPECT_EQ(link_kind, 2u);
    // EtherType 0x8888 carries no IP header, even with 0x45 where one would be.
    Wire not_ip = Wire().Ethernet(0x8888).Fill(50, 0x45);
    EXPECT_EQ(_DaktFindIpHeader(not_ip.bytes.data(), not_ip.size(), &link, &protocol, &transport, &ip_length,
                                &link_kind, &ip_kind),
              0u);
    // The output variables are shared by all calls in this test, so a search that fails must still
    // store its own values here.
    EXPECT_EQ(ip_length, 0u);
    EXPECT_EQ(transport, link);

    // 59 and 254 count as transport protocols too, while 41 does not: it announces a nested IPv6
    // header, and the walk goes on into that.
    for (uint32_t value : {6u, 17u, 59u, 132u, 254u}) EXPECT_EQ(_DaktIsTransportProtocol(value), 1) << value;
    for (uint32_t value : {0u, 43u, 44u, 50u, 51u, 60u}) EXPECT_EQ(_DaktIsIpv6ExtensionHeader(value), 1) << value;
    EXPECT_EQ(_DaktIsTransportProtocol(41), 0);
    EXPECT_EQ(_DaktIsIpv6ExtensionHeader(6), 0);
}

// Crafted frames whose lengths point past the frame end or go round in
// circles: the walks stop inside the frame, each frame in a buffer of its
// exact size.
struct Hostile {
    // Also the key by which the expectations below look a frame up, so a renamed entry must be
    // renamed in both places.
    const char* name;
    Wire frame;
    // Chooses the walk used for the frame's expected result; the prefix test runs both walks on
    // each frame.
    bool ipv6;
};

std::vector<Hostile> HostileFrames() {
    Wire nested;
    nested.Ethernet(0x0800);
    // Twenty levels for IPv4 and twelve for IPv6, both beyond the eight headers after which the
    // expected offsets show the walk giving up.
    for (int i = 0; i < 20; ++i) nested.Ipv4(4);
    nested.Tcp(1, 2);
    Wire nested6;
    nested6.Ethernet(0x86DD);
    for (int i = 0; i < 12; ++i) nested6.Ipv6(41);
    nested6.Tcp(1, 2);
    // Some lengths lie close to 2^32, so adding them to an offset in 32 bits would wrap round to a
    // small number that looks valid. The last entry is complete as a whole; its prefixes are what
    // cut its 40 option bytes short.
    return {
        {"TCP past the end", Wire().Ethernet(0x0800).Ipv4(6).Fill(6, 0x33), false},
        {"IHL 15", Wire().Ethernet(0x0800).U8(0x4F).Fill(30, 0x06), false},
        {"IHL below 5", Wire().Ethernet(0x0800).Ipv4(6, 2).Tcp(1, 2), false},
        {"extension past the end", Wire().Ethernet(0x86DD).Ipv6(60).U8(17).U8(0xFF).Fill(20, 0x11), true},
        {"extension loop", Wire().Ethernet(0x86DD).Ipv6(0).Extension(0, 0).Extension(0, 0).Extension(0, 0), true},
        {"RPC credential past the end", Wire().Ethernet(0x0800).Ipv4(17).Udp(1, 2049).U32(1).U32(2).Fill(12, 0)
                                             .U32(300).Fill(40, 0xC7),
         false},
        {"RPC credential huge", Wire().Ethernet(0x0800).Ipv4(17).Udp(1, 2049).U32(1).U32(2).Fill(12, 0)
                                     .U32(0xFFFFFFFF).Fill(60, 0xC7),
         false},
        {"RPC verifier huge", Wire().Ethernet(0x0800).Ipv4(6).Tcp(2049, 1).U32(0).U32(1).U32(2).U32(100963).U32(4)
                                   .U32(38).U32(0).U32(0xFFFFFFF0).Fill(30, 0),
         false},
        {"RPC reply verifier past the end", Wire().Ethernet(0x0800).Ipv4(17).Udp(2049, 1).U32(1).U32(1).U32(0)
                                                 .U32(200).Fill(30, 0),
         false},
        {"SCTP chunk length 0", Wire().Ethernet(0x0800).Ipv4(132).Fill(12, 0x01).U8(0).U8(0).U16(0).Fill(8, 0), false},
        {"SCTP chunk past the end", Wire().Ethernet(0x0800).Ipv4(132).Fill(12, 0x01).U8(0).U8(0).U16(900).Fill(8, 0),
         false},
        {"AH past the end", Wire().Ethernet(0x0800).Ipv4(51).Fill(30, 0x51), false},
        {"nested IPv4", nested, false},
        {"nested IPv6", nested6, true},
        {"TCP data offset 15", Wire().Ethernet(0x0800).Ipv4(6).Tcp(1, 2, 15).Fill(0, 0), false},
    };
}

TEST(Walks, HostileFramesEndTheWalkInsideTheFrame) {
    for (const Hostile& h : HostileFrames()) {
        const std::vector<uint8_t>& whole = h.frame.bytes;
        // The frame and every prefix of it, each in a buffer of its size.
        for (size_t size = 0; size <= whole.size(); ++size) {
            // An exact-size copy puts the first byte past the frame outside the buffer, where a
            // memory checker can see a stray read. Size zero is passed as a null pointer.
            std::vector<uint8_t> frame(whole.begin(), whole.begin() + static_cast<long>(size));
            const uint8_t* at = frame.empty() ? nullptr : frame.data();
            uint32_t length = static_cast<uint32_t>(size);
            uint32_t type = 0, kind = 0, next = 0;
            uint64_t history = 0;
            EXPECT_LE(_DaktFindTransportHeader(at, length, &type, &history), length) << h.name << " " << size;
            EXPECT_LE(_DaktFindIpv6TransportHeaderNet(at, length, &type, &history), length) << h.name;
            uint32_t message = _DaktFindPtpMessage(at, length, &history);
            EXPECT_LE(message, length) << h.name << " " << size;
            // The bound is the longest link-layer length, 64, and not the frame length.
            EXPECT_LE(_DaktGetLinkLayerHeaderLength(at, length, &kind), 64u);
            uint32_t link = 0, protocol = 0, transport = 0, ip_length = 0, link_kind = 0, ip_kind = 0;
            _DaktFindIpHeader(at, length, &link, &protocol, &transport, &ip_length, &link_kind, &ip_kind);
            // The transport offset is held to the frame only when an IP header was found.
            if (ip_kind != 0) {
                EXPECT_LE(transport, length) << h.name << " " << size;
            }
            // The result is relative to offset 14, so the limit is what remains behind it. The
            // comparison avoids an unsigned wrap for frames shorter than that.
            EXPECT_LE(_DaktSkipIpv6ExtensionHeaders(at, length, 14, &next), length > 14 ? length - 14 : 0u) << h.name;
            EXPECT_LE(_DaktSkipSctpChunks(at, length, 34), length > 34 ? length - 34 : 0u) << h.name;
            // Not const, because its address is passed to the search. Both transports start at 42
            // whatever the frame holds there.
            for (uint32_t transport_type : {36u, 37u}) {
                uint32_t rpc_kind = 0;
                uint32_t end = _DaktFindRpcMessage(at, length, 42, &transport_type, &rpc_kind);
                // Without a message the start offset may come back, and 42 lies past the end of
                // the shorter prefixes.
                if (rpc_kind != 0) {
                    EXPECT_LE(end, length) << h.name;
                }
            }
            EXPECT_LE(_DaktGetTunnelInnerOffset(at, length), length);
        }
    }
}

TEST(Walks, HostileFramesFindNoTransportHeader) {
    struct Expected {
        const char* name;
        uint32_t type;
        // Damage in the IP part gives type 0 and the offset where the walk stopped, such as 14 + 8
        // * 20 = 174 for nested IPv4. Damage behind the transport header still gives its type, and
        // the message offset stays right behind that header: 42 for UDP, 54 for TCP, 46 for SCTP.
        uint32_t message;  // _DaktFindPtpMessage on the whole frame
    } expected[] = {
        {"TCP past the end", 0, 34}, {"IHL 15", 0, 14}, {"RPC verifier huge", 36, 54}, {"extension past the end", 0, 54},
        {"extension loop", 0, 78}, {"RPC credential past the end", 37, 42}, {"RPC credential huge", 37, 42},
        {"RPC reply verifier past the end", 37, 42}, {"SCTP chunk length 0", 38, 46},
        {"SCTP chunk past the end", 38, 46}, {"AH past the end", 0, 34}, {"nested IPv4", 0, 14 + 8 * 20},
        {"nested IPv6", 0, 14 + 8 * 40},
    };
    std::vector<Hostile> frames = HostileFrames();
    for (const Expected& e : expected) {
        const Hostile* h = nullptr;
        for (const Hostile& candidate : frames) {
            if (std::string(candidate.name) == e.name) h = &candidate;
        }
        // Stops the test on a name that matches no frame, before the pointer is used.
        ASSERT_NE(h, nullptr) << e.name;
        std::vector<uint8_t> frame = h->frame.bytes;
        uint32_t type = 0xEE;
        uint64_t history = 0;
        if (h->ipv6) _DaktFindIpv6TransportHeaderNet(frame.data(), h->frame.size(), &type, &history);
        else _DaktFindTransportHeader(frame.data(), h->frame.size(), &type, &history);
        EXPECT_EQ(type, e.type) << e.name;
        EXPECT_EQ(_DaktFindPtpMessage(frame.data(), h->frame.size(), &history), e.message) << e.name;
        uint32_t rpc_kind = 0xEE, transport = e.type;
        // RPC is searched for behind TCP and UDP only, at 14 + 20 + 20 = 54 and 14 + 20 + 8 = 42.
        if (e.type == 37 || e.type == 36) {
            uint32_t at = e.type == 37 ? 42 : 54;
            // A rejected message leaves the offset where it started and sets the kind to 0,
            // overwriting the 0xEE put there beforehand.
            EXPECT_EQ(_DaktFindRpcMessage(frame.data(), h->frame.size(), at, &transport, &rpc_kind), at) << e.name;
            EXPECT_EQ(rpc_kind, 0u) << e.name;
        }
    }
}

}  // namespace test_parse_cases
