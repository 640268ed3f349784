// Tunnelled frames and the inner sums a receive path checks.
#include "devices/ring/tunnel_frame.h"

#include "devices/ring/packet_sums.h"

namespace sim::ring {

namespace tunnel_frame_bits {

// Finds the inner Ethernet frame behind an NVGRE or VXLAN header and checks the sums of IPv4
// packets. ParseTunnel gives the inner frame's offset, which Ipv4HeaderAt can take as its start;
// the IP offset and header length it answers are what both sum checks expect. Those checks read
// the IP header without a bounds check of their own, so Ipv4HeaderAt must have returned true for
// them. No state is kept and the frame is not changed.
constexpr uint8_t kGre = 47;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kSctp = 132;
constexpr uint16_t kBridgedEthernet = 0x6558;
constexpr uint16_t kGreChecksum = 0x8000;
constexpr uint16_t kGreKey = 0x2000;
constexpr uint16_t kGreSequence = 0x1000;
constexpr uint8_t kVxlanValid = 0x08;
constexpr size_t kVxlanHeader = 8;
constexpr size_t kUdpHeader = 8;
constexpr size_t kEthernet = 14;

uint16_t Word(const Frame& frame, size_t at) { return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]); }

}  // namespace tunnel_frame_bits

namespace tf = tunnel_frame_bits;

bool Ipv4HeaderAt(const Frame& frame, size_t at, size_t* ip, size_t* length) {
    size_t type = at + 12;
    // The six bytes asked for cover the tag and the EtherType behind it, so the next read stays
    // inside the frame.
    for (int tags = 0; tags < 2 && frame.size() >= type + 6 && tf::Word(frame, type) == 0x8100; ++tags) type += 4;
    if (frame.size() < type + 2 + 20 || tf::Word(frame, type) != 0x0800) return false;
    *ip = type + 2;
    *length = size_t{frame[*ip] & 0xFu} * 4;
    // Both outputs are already written by now, so they count only when the answer is true.
    return (frame[*ip] >> 4) == 4 && *length >= 20 && *ip + *length <= frame.size();
}

bool Ipv4ChecksumGood(const Frame& frame, size_t ip, size_t length) {
    // The stored checksum is part of the sum, so an intact header folds to all ones.
    return FoldInternetSum(InternetSum(frame.data() + ip, length)) == 0xFFFF;
}

bool Layer4SumGood(const Frame& frame, size_t ip, size_t length) {
    const uint8_t protocol = frame[ip + 9];
    const size_t l4 = ip + length;
    // The IP total length bounds the segment; padding after it is not summed.
    const size_t total = tf::Word(frame, ip + 2);
    // A total length shorter than the header or reaching past the frame is not used; the segment
    // then runs to the frame's end.
    const size_t end = total >= length && ip + total <= frame.size() ? ip + total : frame.size();
    if (end < l4) return false;
    const size_t segment = end - l4;
    const uint8_t* bytes = frame.data();
    if (protocol == tf::kSctp) {
        if (segment < 12) return false;
        const uint32_t crc = Crc32c(bytes + l4, segment, 8);
        for (size_t i = 0; i < 4; ++i) {
            if (bytes[l4 + 8 + i] != static_cast<uint8_t>(crc >> (8 * i))) return false;
        }
        return true;
    }
    if (protocol != tf::kTcp && protocol != tf::kUdp) return true;
    const size_t field = protocol == tf::kTcp ? 16 : 6;
    if (segment < field + 2) return false;
    if (protocol == tf::kUdp && tf::Word(frame, l4 + field) == 0) return true;
    // The pseudo-header's protocol and length enter as the starting value: 17 + 20 = 37 for a UDP
    // segment of 20 bytes.
    const uint32_t pseudo = InternetSum(bytes + ip + 12, 8, protocol + static_cast<uint32_t>(segment));
    return FoldInternetSum(InternetSum(bytes + l4, segment, pseudo)) == 0xFFFF;
}

TunnelFrame ParseTunnel(const Frame& frame, const std::function<bool(uint16_t)>& vxlan_port) {
    TunnelFrame tunnel;
    const size_t l3 = frame.size() >= 18 && tf::Word(frame, 12) == 0x8100 ? 18 : 14;
    if (frame.size() < l3 + 20 || tf::Word(frame, l3 - 2) != 0x0800 || (frame[l3] >> 4) != 4) return tunnel;
    const size_t l4 = l3 + size_t{frame[l3] & 0x0Fu} * 4;
    size_t inner = 0;
    if (frame[l3 + 9] == tf::kGre && frame.size() >= l4 + 8) {
        const uint16_t flags = tf::Word(frame, l4);
        if ((flags & tf::kGreKey) == 0 || tf::Word(frame, l4 + 2) != tf::kBridgedEthernet) return tunnel;
        // The optional checksum word lies before the key, the sequence number after it. With l4 at
        // 34, a key and a sequence number but no checksum put the key at 38 and the inner frame at
        // 46.
        const size_t key = l4 + 4 + ((flags & tf::kGreChecksum) != 0 ? 4 : 0);
        inner = key + 4 + ((flags & tf::kGreSequence) != 0 ? 4 : 0);
        // Returning before the kind is set makes a cut-off frame answer kNone.
        if (frame.size() < inner + tf::kEthernet) return tunnel;
        tunnel.kind = TunnelKind::kNvgre;
        tunnel.tenant = uint32_t{tf::Word(frame, key)} << 16 | tf::Word(frame, key + 2);
    } else if (frame[l3 + 9] == tf::kUdp && frame.size() >= l4 + tf::kUdpHeader + tf::kVxlanHeader + tf::kEthernet) {
        if (!vxlan_port(tf::Word(frame, l4 + 2)) || (frame[l4 + tf::kUdpHeader] & tf::kVxlanValid) == 0) return tunnel;
        inner = l4 + tf::kUdpHeader + tf::kVxlanHeader;
        tunnel.kind = TunnelKind::kVxlan;
        tunnel.tenant = uint32_t{frame[l4 + 12]} << 16 | uint32_t{frame[l4 + 13]} << 8 | frame[l4 + 14];
    } else {
        return tunnel;
    }
    tunnel.inner = inner;
    for (size_t i = 0; i < 6; ++i) tunnel.inner_destination[i] = frame[inner + i];
    return tunnel;
}

}  // namespace sim::ring
