// The walks over received frames at their edges: each frame one byte short
// of a header it claims, each length field one past the frame, each field
// value the walk does not take. Header sizes from the formats: Ethernet 14
// bytes (EtherType at 12; 0x0800 IPv4, 0x86DD IPv6), IPv4 IHL x 4 bytes with
// IHL at least 5 and the protocol at byte 9, IPv6 40 bytes with the next
// header at byte 6, TCP 20, UDP 8, SCTP 12 and its chunks (type, flags,
// 16-bit length counting the 4-byte chunk header, padded to 4; the walk
// passes types below 16 and above 253), AH 36 and ESP 16 taken as TCP. An
// IPv6 extension header is next header, data length in bytes, data, padded
// to a multiple of 8. Transport types: 36 TCP, 37 UDP, 38 SCTP, 0 none.
// Each frame sits in a buffer of exactly its length, so that a read past it
// is a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"

namespace test_received_frame_edges_cases {

struct Field {
    uint32_t at;
    uint8_t value;
};

// A frame of `length` bytes, filler non-zero and changing from byte to byte,
// with the fields given.
std::vector<uint8_t> Frame(uint32_t length, std::initializer_list<Field> fields) {
    std::vector<uint8_t> frame(length);
    for (uint32_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(0x61 + i % 0x9D);
    for (const Field& field : fields) {
        if (field.at < length) frame[field.at] = field.value;
    }
    return frame;
}

struct WalkCase {
    const char* what;
    std::vector<uint8_t> frame;
    uint32_t type;    // 0: no transport header found
    uint32_t offset;  // checked when a type is found
};

void CheckWalk(const WalkCase& c, bool ipv6) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame = c.frame;
    const auto length = static_cast<uint32_t>(frame.size());
    uint32_t type = 0xA5A5A5A5u;
    uint64_t history = 0;
    const uint32_t offset = ipv6 ? _DaktFindIpv6TransportHeaderNet(frame.data(), length, &type, &history)
                                 : _DaktFindTransportHeader(frame.data(), length, &type, &history);
    EXPECT_EQ(type, c.type);
    if (c.type != 0) {
        EXPECT_EQ(offset, c.offset);
    }
    EXPECT_LE(offset, length);
}

}  // namespace test_received_frame_edges_cases

using test_received_frame_edges_cases::CheckWalk;
using test_received_frame_edges_cases::Field;
using test_received_frame_edges_cases::Frame;
using test_received_frame_edges_cases::WalkCase;

TEST(ReceivedFrameEdges, Ipv4WalkTakesEachHeaderWholeOrNotAtAll) {
    // IPv4 with IHL 5 behind Ethernet, and its protocol.
    auto v4 = [](uint32_t length, uint8_t protocol, uint8_t ihl = 5) {
        return Frame(length, {{12, 0x08}, {13, 0x00}, {14, static_cast<uint8_t>(0x40 | ihl)}, {23, protocol}});
    };
    const WalkCase cases[] = {
        {"TCP whole", v4(54, 6), 36, 34},
        {"TCP one byte short", v4(53, 6), 0, 0},
        {"UDP whole", v4(42, 17), 37, 34},
        {"UDP one byte short", v4(41, 17), 0, 0},
        {"SCTP whole", v4(46, 132), 38, 34},
        {"SCTP one byte short", v4(45, 132), 0, 0},
        {"IPv4 header one byte short", v4(33, 17), 0, 0},
        {"EtherType cut", v4(13, 6), 0, 0},
        // IHL: 5 is the least; the header it claims must fit.
        {"IHL 4", v4(54, 6, 4), 0, 0},
        {"IHL 6, TCP whole", v4(58, 6, 6), 36, 38},
        {"IHL 6, TCP one byte short", v4(57, 6, 6), 0, 0},
        {"IHL 15 whole", v4(94, 17, 15), 37, 74},
        {"IHL 15, header one byte past the frame", v4(73, 17, 15), 0, 0},
        // ESP and AH are skipped whole and taken as TCP behind them.
        {"ESP then TCP whole", v4(70, 50), 36, 50},
        {"ESP then TCP one byte short", v4(69, 50), 0, 0},
        {"AH then TCP whole", v4(90, 51), 36, 70},
        {"AH then TCP one byte short", v4(89, 51), 0, 0},
        // Protocols outside the table end the walk.
        {"no next header (59)", v4(94, 59), 0, 0},
        {"ICMP (1)", v4(94, 1), 0, 0},
        {"experimental (253)", v4(94, 253), 0, 0},
        // Version nibble: 4 only.
        {"version 5", Frame(54, {{12, 0x08}, {13, 0x00}, {14, 0x55}, {23, 6}}), 0, 0},
        // IPv4 in IPv4: the inner header must be IPv4 and fit.
        {"inner IPv4 then UDP whole",
         Frame(62, {{12, 0x08}, {13, 0x00}, {14, 0x45}, {23, 4}, {34, 0x45}, {43, 17}}), 37, 54},
        {"inner IPv4 then UDP one byte short",
         Frame(61, {{12, 0x08}, {13, 0x00}, {14, 0x45}, {23, 4}, {34, 0x45}, {43, 17}}), 0, 0},
        {"protocol 4 carrying version 6",
         Frame(102, {{12, 0x08}, {13, 0x00}, {14, 0x45}, {23, 4}, {34, 0x65}, {40, 17}}), 0, 0},
    };
    for (const WalkCase& c : cases) CheckWalk(c, false);
}

TEST(ReceivedFrameEdges, Ipv6WalkTakesEachHeaderWholeOrNotAtAll) {
    auto v6 = [](uint32_t length, uint8_t next, std::initializer_list<Field> more = {}) {
        std::vector<uint8_t> frame = Frame(length, {{12, 0x86}, {13, 0xDD}, {14, 0x6B}, {20, next}});
        for (const Field& field : more) {
            if (field.at < length) frame[field.at] = field.value;
        }
        return frame;
    };
    const WalkCase cases[] = {
        {"TCP whole", v6(74, 6), 36, 54},
        {"TCP one byte short", v6(73, 6), 0, 0},
        {"IPv6 header one byte short", v6(53, 17), 0, 0},
        // A hop-by-hop header of 6 data bytes: 8 in all.
        {"hop-by-hop then UDP whole", v6(70, 0, {{54, 17}, {55, 6}}), 37, 62},
        {"hop-by-hop then UDP one byte short", v6(69, 0, {{54, 17}, {55, 6}}), 0, 0},
        {"hop-by-hop cut after its next header", v6(55, 0, {{54, 17}}), 0, 0},
        // 7 data bytes pad to 16: the header then ends where UDP would.
        {"hop-by-hop length one past 8", v6(70, 0, {{54, 17}, {55, 7}}), 0, 0},
        {"routing (43) then SCTP whole", v6(74, 43, {{54, 132}, {55, 6}}), 38, 62},
        {"destination options (60) then TCP whole", v6(82, 60, {{54, 6}, {55, 6}}), 36, 62},
        {"version 4 nibble under 0x86DD", Frame(74, {{12, 0x86}, {13, 0xDD}, {14, 0x4B}, {20, 6}}), 0, 0},
    };
    for (const WalkCase& c : cases) CheckWalk(c, true);
}

TEST(ReceivedFrameEdges, SctpChunksAreSkippedWholeOrNotAtAll) {
    struct ChunkCase {
        const char* what;
        std::vector<uint8_t> frame;
        uint32_t skipped;
    };
    // The SCTP header at 8, its first chunk at 20.
    auto chunk = [](uint32_t length, uint8_t type, uint8_t chunk_length) {
        return Frame(length, {{20, type}, {22, 0x00}, {23, chunk_length}, {40, 0xFE}, {42, 0x00}, {43, 0x0C}});
    };
    const ChunkCase cases[] = {
        {"common header one byte short", chunk(19, 0, 16), 0},
        {"common header alone", chunk(20, 0, 16), 12},
        {"chunk of 16 whole", chunk(36, 0, 16), 28},
        {"chunk of 16 one byte short", chunk(35, 0, 16), 12},
        {"chunk length 17 pads to 20, whole", chunk(40, 0, 17), 32},
        {"chunk length 17, padding one byte past the frame", chunk(39, 0, 17), 12},
        {"chunk length 4, the least", chunk(24, 0, 4), 16},
        {"chunk length 0, which would never move", chunk(36, 0, 0), 12},
        {"chunk type 15 walked", chunk(36, 15, 16), 28},
        {"chunk type 16 not walked", chunk(36, 16, 16), 12},
        {"chunk type 253 not walked", chunk(36, 253, 16), 12},
        {"chunk type 254 walked", chunk(36, 254, 16), 28},
        // A second chunk (type 254, 12 bytes) at 40 after a chunk of 20.
        {"two chunks whole", chunk(52, 0, 20), 44},
        {"two chunks, the second one byte short", chunk(51, 0, 20), 32},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> frame = c.frame;
        EXPECT_EQ(_DaktSkipSctpChunks(frame.data(), static_cast<uint32_t>(frame.size()), 8), c.skipped);
    }
}
