// The receive-side-scaling hash the adapters compute over a frame's addresses
// (and ports): the Toeplitz hash under the 40-byte key software loads into
// the key registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/ring/frame_port.h"

namespace sim::ring {

constexpr uint32_t kRssKeyBytes = 40;

// The Toeplitz hash of `bytes` input bytes: for every set input bit (most
// significant first), the 32 key bits that start at that bit are XORed in.
uint32_t ToeplitzHash(const uint8_t (&key)[kRssKeyBytes], const uint8_t* input, size_t bytes);

// What the hash of an untagged Ethernet frame covers, by the hash types a
// part has switched on.
struct RssFields {
    bool ipv4 = false;     // IPv4 source and destination addresses
    bool tcp_ipv4 = false;  // the same and the TCP ports
    bool ipv6 = false;
    bool tcp_ipv6 = false;
};

// The hash type a frame was hashed as (the code written back in a receive
// descriptor), 0 when no switched-on type fits the frame.
enum RssType : uint32_t {
    kRssNone = 0,
    kRssTcpIpv4 = 1,
    kRssIpv4 = 2,
    kRssTcpIpv6 = 3,
    kRssIpv6 = 5,
};

// Hashes `frame` by the first switched-on type that fits it (TCP before the
// bare addresses); `hash` is written only when the answer is not kRssNone.
RssType HashFrame(const Frame& frame, const RssFields& fields, const uint8_t (&key)[kRssKeyBytes], uint32_t* hash);

}  // namespace sim::ring
