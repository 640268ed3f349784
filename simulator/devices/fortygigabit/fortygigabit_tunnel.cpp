// Tunnelled frames on the 40-gigabit receive path: the VXLAN and NVGRE
// headers the device parses, and the cloud filters that send a tunnelled
// frame to a queue of its own by its inner destination and tenant.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace tunnel_model {

enum class TunnelKind { kVxlan = 1, kNvgre = 2 };

struct Tunnel {
    TunnelKind kind;
    uint32_t tenant;  // the VNI, or the whole GRE key
    std::array<uint8_t, 6> inner_destination;
};

constexpr uint8_t kTunnelGre = 47;
constexpr uint8_t kTunnelUdp = 17;
constexpr uint16_t kTunnelBridging = 0x6558;
constexpr uint16_t kTunnelGreChecksum = 0x8000;
constexpr uint16_t kTunnelGreKey = 0x2000;
constexpr uint16_t kTunnelGreSequence = 0x1000;
constexpr uint8_t kTunnelVxlanValid = 0x08;
constexpr uint8_t kTunnelVxlanProtocol = 0;

constexpr uint16_t kCloudKindMask = 0x7F;
constexpr uint16_t kCloudInnerMac = 0x0A;
constexpr uint16_t kCloudInnerMacTenant = 0x0B;
constexpr uint16_t kCloudToQueue = 0x80;
constexpr unsigned kCloudTypeShift = 9;
constexpr uint16_t kCloudTypeMask = 0xF;

uint16_t TunnelWord(const ring::Frame& frame, size_t at) {
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

uint32_t TunnelLe(const std::array<uint8_t, 64>& element, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint32_t(element[at + i]) << (8 * i);
    return value;
}

bool TunnelMatches(const std::array<uint8_t, 64>& element, const Tunnel& tunnel) {
    const uint16_t flags = static_cast<uint16_t>(TunnelLe(element, 30, 2));
    const unsigned type = (flags >> kCloudTypeShift) & kCloudTypeMask;
    if (type != 0 && type != static_cast<unsigned>(tunnel.kind)) return false;
    const uint16_t kind = flags & kCloudKindMask;
    if (kind != kCloudInnerMac && kind != kCloudInnerMacTenant) return false;
    if (!std::equal(tunnel.inner_destination.begin(), tunnel.inner_destination.end(), element.begin() + 6)) {
        return false;
    }
    if (kind == kCloudInnerMac) return true;
    const uint32_t tenant = TunnelLe(element, 32, 4);
    if (tunnel.kind == TunnelKind::kVxlan) return tunnel.tenant == (tenant & 0xFFFFFF);
    // An NVGRE element of its own type carries the VSID where the key does.
    if (type == static_cast<unsigned>(TunnelKind::kNvgre)) return (tunnel.tenant & ~0xFFu) == (tenant & ~0xFFu);
    return tunnel.tenant >> 8 == (tenant & 0xFFFFFF);
}

}  // namespace tunnel_model

namespace tunnel_model {
// The tunnel a frame carries and where its inner Ethernet header starts.
std::optional<Tunnel> TunnelOf(const std::array<FortygigabitDevice::UdpTunnel, FortygigabitDevice::kUdpTunnels>& udp_tunnels,
                               const ring::Frame& frame, size_t* inner) {
    namespace tm = tunnel_model;
    using UdpTunnel = FortygigabitDevice::UdpTunnel;
    const size_t l3 = frame.size() >= 18 && tm::TunnelWord(frame, 12) == 0x8100 ? 18 : 14;
    if (frame.size() < l3 + 20 || tm::TunnelWord(frame, l3 - 2) != 0x0800 || (frame[l3] >> 4) != 4) {
        return std::nullopt;
    }
    const size_t l4 = l3 + size_t(frame[l3] & 0x0F) * 4;
    std::optional<tm::Tunnel> tunnel;
    if (frame[l3 + 9] == tm::kTunnelGre && frame.size() >= l4 + 8) {
        const uint16_t gre = tm::TunnelWord(frame, l4);
        if ((gre & tm::kTunnelGreKey) == 0 || tm::TunnelWord(frame, l4 + 2) != tm::kTunnelBridging) return std::nullopt;
        const size_t key = l4 + 4 + ((gre & tm::kTunnelGreChecksum) != 0 ? 4 : 0);
        *inner = key + 4 + ((gre & tm::kTunnelGreSequence) != 0 ? 4 : 0);
        if (frame.size() < *inner + 14) return std::nullopt;
        tunnel = tm::Tunnel{tm::TunnelKind::kNvgre,
                            uint32_t(tm::TunnelWord(frame, key)) << 16 | tm::TunnelWord(frame, key + 2), {}};
    } else if (frame[l3 + 9] == tm::kTunnelUdp && frame.size() >= l4 + 16 + 14) {
        const uint16_t port = tm::TunnelWord(frame, l4 + 2);
        const bool registered = std::any_of(udp_tunnels.begin(), udp_tunnels.end(), [&](const UdpTunnel& t) {
            return t.used && t.port == port && t.protocol == tm::kTunnelVxlanProtocol;
        });
        if (!registered || (frame[l4 + 8] & tm::kTunnelVxlanValid) == 0) return std::nullopt;
        *inner = l4 + 16;
        tunnel = tm::Tunnel{tm::TunnelKind::kVxlan,
                            uint32_t(frame[l4 + 12]) << 16 | uint32_t(frame[l4 + 13]) << 8 | frame[l4 + 14], {}};
    }
    if (tunnel) std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(*inner), 6, tunnel->inner_destination.begin());
    return tunnel;
}
}  // namespace tunnel_model

size_t FortygigabitDevice::InnerFrameAt(const ring::Frame& frame) const {
    size_t inner = 0;
    return tunnel_model::TunnelOf(udp_tunnels, frame, &inner) ? inner : 0;
}

std::optional<uint32_t> FortygigabitDevice::CloudQueue(const ring::Frame& frame) const {
    namespace tm = tunnel_model;
    if (cloud_filters.empty() || cloud_steering_ignored) return std::nullopt;
    size_t inner = 0;
    const std::optional<tm::Tunnel> tunnel = tm::TunnelOf(udp_tunnels, frame, &inner);
    if (!tunnel) return std::nullopt;
    for (const auto& element : cloud_filters) {
        const uint16_t flags = static_cast<uint16_t>(tm::TunnelLe(element, 30, 2));
        if ((flags & tm::kCloudToQueue) != 0 && tm::TunnelMatches(element, *tunnel)) {
            return tm::TunnelLe(element, 40, 2);
        }
    }
    return std::nullopt;
}

}  // namespace sim::fortygigabit
