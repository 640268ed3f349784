// Tunnelled frames as a device's parser sees them: an IPv4 frame (behind at
// most one 802.1Q tag) that carries an NVGRE header (GRE, protocol 47, with
// the key present and the bridged-Ethernet type 0x6558) or a VXLAN header
// (UDP to a port the device was given, the header's valid-VNI flag set), and
// the inner Ethernet frame behind it. The sums a receive path checks on the
// inner frame are here too: the IPv4 header checksum, the TCP or UDP checksum
// over the pseudo-header (a UDP checksum of 0 is not checked) and the SCTP
// CRC-32C.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "devices/ring/descriptor_ring.h"

namespace sim::ring {

enum class TunnelKind { kNone, kVxlan, kNvgre };

struct TunnelFrame {
    TunnelKind kind = TunnelKind::kNone;
    size_t inner = 0;     // where the inner Ethernet header starts
    uint32_t tenant = 0;  // the VNI, or the whole GRE key
    std::array<uint8_t, 6> inner_destination{};
};

// The tunnel `frame` carries; `vxlan_port` says whether a UDP destination
// port is one the device takes VXLAN on.
TunnelFrame ParseTunnel(const Frame& frame, const std::function<bool(uint16_t)>& vxlan_port);

// The IPv4 header of the Ethernet frame at `at` (behind up to two 802.1Q
// tags): its offset and length; false when there is none.
bool Ipv4HeaderAt(const Frame& frame, size_t at, size_t* ip, size_t* length);

// Whether the IPv4 header's checksum holds.
bool Ipv4ChecksumGood(const Frame& frame, size_t ip, size_t length);

// Whether the TCP, UDP or SCTP sum behind the IPv4 header holds (true for
// any other protocol, and for a UDP checksum of 0).
bool Layer4SumGood(const Frame& frame, size_t ip, size_t length);

}  // namespace sim::ring
