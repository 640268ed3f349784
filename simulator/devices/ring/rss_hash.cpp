// The Toeplitz receive-side-scaling hash (rss_hash.h).
#include "devices/ring/rss_hash.h"

#include <vector>

namespace sim::ring {

namespace {

constexpr size_t kRssEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kTcp = 6;

}  // namespace

uint32_t ToeplitzHash(const uint8_t (&key)[kRssKeyBytes], const uint8_t* input, size_t bytes) {
    uint32_t hash = 0;
    for (size_t bit = 0; bit < bytes * 8; ++bit) {
        // Clear input bits add nothing, so an all-zero input hashes to 0.
        if (((input[bit / 8] >> (7 - bit % 8)) & 1) == 0) continue;
        uint32_t window = 0;
        for (size_t k = 0; k < 32; ++k) {
            const size_t at = bit + k;
            // Key bits past the end count as zero. The longest input HashFrame builds is 36 bytes,
            // whose last window covers key bits 287 to 318 of 320, so it stays inside the key.
            const uint32_t key_bit = at / 8 < kRssKeyBytes ? (key[at / 8] >> (7 - at % 8)) & 1 : 0;
            window = window << 1 | key_bit;
        }
        hash ^= window;
    }
    return hash;
}

RssType HashFrame(const Frame& frame, const RssFields& fields, const uint8_t (&key)[kRssKeyBytes], uint32_t* hash) {
    // Guarantees 34 bytes, enough to read the fixed IPv4 header below without further checks.
    if (frame.size() < kRssEthernetHeader + 20) return kRssNone;
    const uint16_t ethertype = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    const size_t ip = kRssEthernetHeader;
    std::vector<uint8_t> input;
    RssType type = kRssNone;
    size_t l4 = 0;
    if (ethertype == 0x0800 && (frame[ip] >> 4) == 4) {
        l4 = ip + 4 * (frame[ip] & 0xF);
        // Without four bytes for the ports the frame is not treated as TCP and can still hash by
        // its addresses.
        const bool tcp = frame[ip + 9] == kTcp && frame.size() >= l4 + 4;
        type = tcp && fields.tcp_ipv4 ? kRssTcpIpv4 : fields.ipv4 ? kRssIpv4 : kRssNone;
        input.assign(frame.begin() + ip + 12, frame.begin() + ip + 20);
    } else if (ethertype == 0x86DD && frame.size() >= ip + kIpv6Header && (frame[ip] >> 4) == 6) {
        l4 = ip + kIpv6Header;
        // Only a TCP header directly after the fixed header counts; with an extension header
        // between, the addresses alone are hashed.
        const bool tcp = frame[ip + 6] == kTcp && frame.size() >= l4 + 4;
        type = tcp && fields.tcp_ipv6 ? kRssTcpIpv6 : fields.ipv6 ? kRssIpv6 : kRssNone;
        input.assign(frame.begin() + ip + 8, frame.begin() + ip + 40);
    }
    if (type == kRssNone) return kRssNone;
    // Ports follow the addresses, giving 12 input bytes for IPv4 and 36 for IPv6.
    if (type == kRssTcpIpv4 || type == kRssTcpIpv6) input.insert(input.end(), frame.begin() + l4, frame.begin() + l4 + 4);
    *hash = ToeplitzHash(key, input.data(), input.size());
    return type;
}

}  // namespace sim::ring
