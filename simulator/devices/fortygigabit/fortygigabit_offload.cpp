// The 40-gigabit transmit path's offloads: the checksums a data descriptor
// asks the device to insert, and the segments a context descriptor asks it
// to cut a packet into.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/packet_sums.h"

namespace sim::fortygigabit {

namespace offload_model {

constexpr uint64_t kOffloadContextType = 0x1;
constexpr uint64_t kOffloadSegment = 0x10;

uint64_t OffloadQword(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

void OffloadPut16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// A TCP-in-IPv4 segment's headers as the device rewrites them.
void OffloadRewrite(ring::Frame& segment, size_t ip, size_t tcp, uint32_t index, uint32_t payload_before) {
    uint8_t* bytes = segment.data();
    OffloadPut16(bytes + ip + 2, static_cast<uint32_t>(segment.size() - ip));
    OffloadPut16(bytes + ip + 4, (uint32_t(bytes[ip + 4]) << 8 | bytes[ip + 5]) + index);
    OffloadPut16(bytes + ip + 10, 0);
    OffloadPut16(bytes + ip + 10, static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + ip, tcp - ip))));
    const uint32_t sequence = (uint32_t(bytes[tcp + 4]) << 24 | uint32_t(bytes[tcp + 5]) << 16 |
                               uint32_t(bytes[tcp + 6]) << 8 | bytes[tcp + 7]) + payload_before;
    OffloadPut16(bytes + tcp + 4, sequence >> 16);
    OffloadPut16(bytes + tcp + 6, sequence & 0xFFFF);
    const size_t tcp_bytes = segment.size() - tcp;
    OffloadPut16(bytes + tcp + 16, 0);
    const uint32_t pseudo = ring::InternetSum(bytes + ip + 12, 8, 6 + static_cast<uint32_t>(tcp_bytes));
    OffloadPut16(bytes + tcp + 16, static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + tcp, tcp_bytes, pseudo))));
}

// The data descriptor's checksum requests (second quadword): the IP header
// kind in bits 9-10 (3: IPv4 with its header checksum) and the layer-4 kind
// in bits 12-13 (1 TCP, 2 SCTP, 3 UDP); the headers' places from the MAC
// length (bits 16-22, 2-byte units) and the IP length (bits 23-29, 4-byte
// units). A tunnel context (first quadword: outer IP kind in bits 0-1, 3 with
// its checksum; its length in bits 2-8, 4-byte units; the tunnel header with
// the inner MAC header in bits 12-18, 2-byte units) moves the inner headers
// past the outer IP header and the tunnel.
void OffloadChecksums(ring::Frame& frame, uint64_t data, bool tunnel, uint64_t tunnel_word) {
    size_t ip = ((data >> 16) & 0x7F) * 2;
    if (tunnel) {
        const size_t outer_ip = ip;
        const size_t outer_length = ((tunnel_word >> 2) & 0x7F) * 4;
        if ((tunnel_word & 0x3) == 0x3 && outer_ip + outer_length <= frame.size() && outer_length >= 20) {
            OffloadPut16(frame.data() + outer_ip + 10, 0);
            OffloadPut16(frame.data() + outer_ip + 10,
                         static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(frame.data() + outer_ip, outer_length))));
        }
        ip = outer_ip + outer_length + ((tunnel_word >> 12) & 0x7F) * 2;
    }
    const size_t ip_length = ((data >> 23) & 0x7F) * 4;
    const size_t l4 = ip + ip_length;
    if (ip_length < 20 || l4 > frame.size()) return;
    uint8_t* bytes = frame.data();
    const bool ipv4 = (bytes[ip] >> 4) == 4;
    if (((data >> 9) & 0x3) == 0x3 && ipv4) {
        OffloadPut16(bytes + ip + 10, 0);
        OffloadPut16(bytes + ip + 10, static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + ip, ip_length))));
    }
    const unsigned kind = (data >> 12) & 0x3;
    // The layer-4 bytes end where the IP header's length says (bytes past it
    // are padding), else with the frame.
    size_t l4_bytes = frame.size() - l4;
    const size_t total = ipv4 ? (size_t(bytes[ip + 2]) << 8 | bytes[ip + 3])
                              : ip_length + (size_t(bytes[ip + 4]) << 8 | bytes[ip + 5]);
    if (total >= ip_length && ip + total <= frame.size()) l4_bytes = total - ip_length;
    // The pseudo-header: IPv4 addresses (12-19) or IPv6 addresses (8-39).
    const uint32_t pseudo = ipv4 ? ring::InternetSum(bytes + ip + 12, 8, static_cast<uint32_t>(l4_bytes))
                                 : ring::InternetSum(bytes + ip + 8, 32, static_cast<uint32_t>(l4_bytes));
    if (kind == 1 && l4_bytes >= 20) {
        OffloadPut16(bytes + l4 + 16, 0);
        OffloadPut16(bytes + l4 + 16, static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + l4, l4_bytes, pseudo + 6))));
    } else if (kind == 3 && l4_bytes >= 8) {
        OffloadPut16(bytes + l4 + 6, 0);
        uint16_t sum = static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + l4, l4_bytes, pseudo + 17)));
        OffloadPut16(bytes + l4 + 6, sum == 0 ? 0xFFFF : sum);
    } else if (kind == 2 && l4_bytes >= 12) {
        std::fill(bytes + l4 + 8, bytes + l4 + 12, 0);
        const uint32_t crc = ring::Crc32c(bytes + l4, l4_bytes);
        for (int i = 0; i < 4; ++i) bytes[l4 + 8 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

}  // namespace offload_model

std::vector<ring::Frame> FortygigabitDevice::TransmitForm(const ring::ContextPacket& packet) {
    namespace om = offload_model;
    const uint64_t context = om::OffloadQword(packet.context_words[2], packet.context_words[3]);
    const uint64_t data = om::OffloadQword(packet.first_words[0], packet.first_words[1]);
    if (!packet.context || (context & 0xF) != om::kOffloadContextType || (context & om::kOffloadSegment) == 0) {
        ring::Frame frame = packet.data;
        if (!tx_checksum_ignored && (((data >> 9) & 0x3) == 0x3 || ((data >> 12) & 0x3) != 0)) {
            const bool tunnel = packet.context && (context & 0xF) == om::kOffloadContextType &&
                                (packet.context_words[0] & 0x600u) != 0;
            om::OffloadChecksums(frame, data, tunnel, packet.context_words[0]);
        }
        // Command bit 3 (second quadword bit 7): the tag of bits 48-63 goes
        // in after the addresses.
        if ((data & 0x80u) != 0 && frame.size() >= 12) {
            const uint16_t tag = static_cast<uint16_t>(data >> 48);
            const uint8_t header[4] = {0x81, 0x00, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
            frame.insert(frame.begin() + 12, header, header + 4);
        }
        return {frame};
    }
    const size_t ip = ((data >> 16) & 0x7F) * 2;
    const size_t tcp = ip + ((data >> 23) & 0x7F) * 4;
    const size_t header = tcp + ((data >> 30) & 0xF) * 4;
    const size_t mss = (context >> 50) & 0x3FFF;
    const ring::Frame& frame = packet.data;
    if (mss == 0 || header > frame.size()) {
        ++malformed_segmentations;
        return {};
    }
    const bool rewrite = ip >= 14 && tcp >= ip + 20 && header >= tcp + 20 && frame[ip - 2] == 0x08 &&
                         frame[ip - 1] == 0x00 && (frame[ip] >> 4) == 4 && frame[ip + 9] == 6;
    std::vector<ring::Frame> segments;
    uint32_t index = 0;
    for (size_t at = header; at < frame.size(); at += mss, ++index) {
        ring::Frame segment(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(header));
        const size_t take = std::min(mss, frame.size() - at);
        segment.insert(segment.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                       frame.begin() + static_cast<std::ptrdiff_t>(at + take));
        if (rewrite) om::OffloadRewrite(segment, ip, tcp, index, static_cast<uint32_t>(at - header));
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace sim::fortygigabit
