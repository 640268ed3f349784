// The 40-gigabit transmit path's segmentation: what the device makes of a
// packet whose context descriptor asks it to cut the packet into segments.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace offload_model {

constexpr uint64_t kOffloadContextType = 0x1;
constexpr uint64_t kOffloadSegment = 0x10;

uint64_t OffloadQword(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

void OffloadPut16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

uint32_t OffloadSum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (length % 2 != 0) sum += uint32_t(bytes[length - 1]) << 8;
    return sum;
}

uint16_t OffloadFolded(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// A TCP-in-IPv4 segment's headers as the device rewrites them.
void OffloadRewrite(ring::Frame& segment, size_t ip, size_t tcp, uint32_t index, uint32_t payload_before) {
    uint8_t* bytes = segment.data();
    OffloadPut16(bytes + ip + 2, static_cast<uint32_t>(segment.size() - ip));
    OffloadPut16(bytes + ip + 4, (uint32_t(bytes[ip + 4]) << 8 | bytes[ip + 5]) + index);
    OffloadPut16(bytes + ip + 10, 0);
    OffloadPut16(bytes + ip + 10, static_cast<uint16_t>(~OffloadFolded(OffloadSum(bytes + ip, tcp - ip))));
    const uint32_t sequence = (uint32_t(bytes[tcp + 4]) << 24 | uint32_t(bytes[tcp + 5]) << 16 |
                               uint32_t(bytes[tcp + 6]) << 8 | bytes[tcp + 7]) + payload_before;
    OffloadPut16(bytes + tcp + 4, sequence >> 16);
    OffloadPut16(bytes + tcp + 6, sequence & 0xFFFF);
    const size_t tcp_bytes = segment.size() - tcp;
    OffloadPut16(bytes + tcp + 16, 0);
    const uint32_t pseudo = OffloadSum(bytes + ip + 12, 8, 6 + static_cast<uint32_t>(tcp_bytes));
    OffloadPut16(bytes + tcp + 16, static_cast<uint16_t>(~OffloadFolded(OffloadSum(bytes + tcp, tcp_bytes, pseudo))));
}

}  // namespace offload_model

std::vector<ring::Frame> FortygigabitDevice::TransmitForm(const ring::ContextPacket& packet) {
    namespace om = offload_model;
    const uint64_t context = om::OffloadQword(packet.context_words[2], packet.context_words[3]);
    if (!packet.context || (context & 0xF) != om::kOffloadContextType || (context & om::kOffloadSegment) == 0) {
        return {packet.data};
    }
    const uint64_t data = om::OffloadQword(packet.first_words[0], packet.first_words[1]);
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
