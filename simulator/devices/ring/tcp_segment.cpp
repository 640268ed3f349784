// TCP segmentation as a transmit engine does it (tcp_segment.h).
#include "devices/ring/tcp_segment.h"
#include "devices/ring/packet_sums.h"

#include <algorithm>
#include <cstdint>

namespace sim::ring {

namespace tcp_segment_detail {

constexpr uint16_t kTcpFin = 0x01;
constexpr uint16_t kTcpPsh = 0x08;
constexpr uint16_t kTcpCwr = 0x80;
constexpr uint8_t kTcpProtocol = 6;

uint32_t SegGet16(const uint8_t* at) { return static_cast<uint32_t>(at[0] << 8 | at[1]); }

// Stores the low 16 bits, high byte first; anything above them is dropped, which gives the
// identification its wrap from 0xFFFF to 0.
void SegPut16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// Works in place on a segment that already holds its headers and payload, because every length
// written here comes from the segment's final size. The fields must be set before the checksums
// that cover them.
void SegRewrite(Frame& segment, const SegmentLayout& layout, uint32_t index, uint32_t payload_before, bool first,
                bool last) {
    uint8_t* bytes = segment.data();
    const size_t ip = layout.ip;
    const size_t tcp = layout.tcp;
    const size_t tcp_bytes = segment.size() - tcp;
    if (layout.ipv4) {
        SegPut16(bytes + ip + 2, static_cast<uint32_t>(segment.size() - ip));
        SegPut16(bytes + ip + 4, SegGet16(bytes + ip + 4) + index);
        if (layout.ip_checksum) {
            // The sum covers the IPv4 header alone (its own length field),
            // not an AH or ESP header between it and TCP.
            const size_t ip_bytes = std::min<size_t>((bytes[ip] & 0xFu) * 4u, tcp - ip);
            // The old checksum must be zero while summing, or it would be counted into the new
            // one.
            SegPut16(bytes + ip + 10, 0);
            SegPut16(bytes + ip + 10, static_cast<uint16_t>(~FoldInternetSum(InternetSum(bytes + ip, ip_bytes))));
        }
    } else {
        // The IPv6 payload length leaves out the fixed 40-byte header but counts any extension
        // headers before TCP.
        SegPut16(bytes + ip + 4, static_cast<uint32_t>(segment.size() - ip - 40));
    }
    // Unsigned 32-bit addition lets the sequence number wrap past 0xFFFFFFFF to 0, as TCP expects.
    const uint32_t sequence = (SegGet16(bytes + tcp + 4) << 16 | SegGet16(bytes + tcp + 6)) + payload_before;
    SegPut16(bytes + tcp + 4, sequence >> 16);
    SegPut16(bytes + tcp + 6, sequence & 0xFFFF);
    uint8_t flags = bytes[tcp + 13];
    if (!last) flags = static_cast<uint8_t>(flags & ~(kTcpFin | kTcpPsh));
    if (!first) flags = static_cast<uint8_t>(flags & ~kTcpCwr);
    bytes[tcp + 13] = flags;
    if (layout.tcp_checksum) {
        // The pseudo-header: both addresses, the protocol and the TCP length.
        const uint32_t pseudo = layout.ipv4 ? InternetSum(bytes + ip + 12, 8, kTcpProtocol + static_cast<uint32_t>(tcp_bytes))
                                            : InternetSum(bytes + ip + 8, 32, kTcpProtocol + static_cast<uint32_t>(tcp_bytes));
        SegPut16(bytes + tcp + 16, 0);
        SegPut16(bytes + tcp + 16, static_cast<uint16_t>(~FoldInternetSum(InternetSum(bytes + tcp, tcp_bytes, pseudo))));
    }
}

}  // namespace tcp_segment_detail

bool SegmentTcpPacket(const Frame& frame, const SegmentLayout& layout, std::vector<Frame>* segments) {
    namespace d = tcp_segment_detail;
    // Clearing first leaves the list empty on failure; `frame` must therefore not be an element of
    // `segments`.
    segments->clear();
    const size_t ip_minimum = layout.ipv4 ? 20 : 40;
    // Rejecting a header length that reaches the frame's end keeps the payload at one byte or
    // more, so the subtraction below cannot wrap and at least one segment results.
    if (layout.mss == 0 || layout.tcp < layout.ip + ip_minimum || layout.header < layout.tcp + 20 ||
        layout.header >= frame.size()) {
        return false;
    }
    const size_t payload = frame.size() - layout.header;
    // Rounds up: 3000 payload bytes at an MSS of 1448 give 3 segments, carrying 1448, 1448 and 104
    // bytes.
    const size_t count = (payload + layout.mss - 1) / layout.mss;
    segments->reserve(count);
    for (size_t index = 0; index < count; ++index) {
        const size_t at = layout.header + index * layout.mss;
        const size_t take = std::min(layout.mss, frame.size() - at);
        Frame segment(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(layout.header));
        segment.insert(segment.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                       frame.begin() + static_cast<std::ptrdiff_t>(at + take));
        // A packet that fits one segment is both first and last, so it keeps its flags but still
        // gets its lengths and requested checksums rewritten.
        if (layout.rewrite) {
            d::SegRewrite(segment, layout, static_cast<uint32_t>(index), static_cast<uint32_t>(index * layout.mss),
                          index == 0, index + 1 == count);
        }
        segments->push_back(std::move(segment));
    }
    return true;
}

}  // namespace sim::ring
