// Tunnelled frames on the 40-gigabit receive path: the VXLAN and NVGRE
// headers the device parses (the shared tunnel parser, VXLAN on the UDP
// ports the firmware was given), and the cloud filters that send a tunnelled
// frame to a queue of its own by its inner destination and tenant.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/tunnel_frame.h"

namespace sim::fortygigabit {

namespace tunnel_model {

constexpr uint8_t kTunnelVxlanProtocol = 0;

constexpr uint16_t kCloudKindMask = 0x7F;
constexpr uint16_t kCloudInnerMac = 0x0A;
constexpr uint16_t kCloudInnerMacTenant = 0x0B;
constexpr uint16_t kCloudToQueue = 0x80;
constexpr unsigned kCloudTypeShift = 9;
constexpr uint16_t kCloudTypeMask = 0xF;
// A cloud filter's tunnel type (flags bits 9-12; 0 takes any).
constexpr unsigned kCloudTypeVxlan = 1;
constexpr unsigned kCloudTypeNvgre = 2;

uint32_t TunnelLe(const std::array<uint8_t, 64>& element, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint32_t(element[at + i]) << (8 * i);
    return value;
}

bool TunnelMatches(const std::array<uint8_t, 64>& element, const ring::TunnelFrame& tunnel) {
    const uint16_t flags = static_cast<uint16_t>(TunnelLe(element, 30, 2));
    const unsigned type = (flags >> kCloudTypeShift) & kCloudTypeMask;
    const unsigned own = tunnel.kind == ring::TunnelKind::kVxlan ? kCloudTypeVxlan : kCloudTypeNvgre;
    if (type != 0 && type != own) return false;
    const uint16_t kind = flags & kCloudKindMask;
    if (kind != kCloudInnerMac && kind != kCloudInnerMacTenant) return false;
    if (!std::equal(tunnel.inner_destination.begin(), tunnel.inner_destination.end(), element.begin() + 6)) {
        return false;
    }
    if (kind == kCloudInnerMac) return true;
    const uint32_t tenant = TunnelLe(element, 32, 4);
    if (tunnel.kind == ring::TunnelKind::kVxlan) return tunnel.tenant == (tenant & 0xFFFFFF);
    // An NVGRE element of its own type carries the VSID where the key does.
    if (type == kCloudTypeNvgre) return (tunnel.tenant & ~0xFFu) == (tenant & ~0xFFu);
    return tunnel.tenant >> 8 == (tenant & 0xFFFFFF);
}

// The tunnel a frame carries: VXLAN on a UDP port the firmware was given for
// it (protocol 0), or NVGRE.
ring::TunnelFrame TunnelOf(const std::array<FortygigabitDevice::UdpTunnel, FortygigabitDevice::kUdpTunnels>& udp_tunnels,
                           const ring::Frame& frame) {
    using UdpTunnel = FortygigabitDevice::UdpTunnel;
    return ring::ParseTunnel(frame, [&udp_tunnels](uint16_t port) {
        return std::any_of(udp_tunnels.begin(), udp_tunnels.end(), [port](const UdpTunnel& t) {
            return t.used && t.port == port && t.protocol == kTunnelVxlanProtocol;
        });
    });
}

}  // namespace tunnel_model

size_t FortygigabitDevice::InnerFrameAt(const ring::Frame& frame) const {
    return tunnel_model::TunnelOf(udp_tunnels, frame).inner;
}

std::optional<uint32_t> FortygigabitDevice::CloudQueue(const ring::Frame& frame) const {
    namespace tm = tunnel_model;
    if (cloud_filters.empty() || cloud_steering_ignored) return std::nullopt;
    const ring::TunnelFrame tunnel = tm::TunnelOf(udp_tunnels, frame);
    if (tunnel.kind == ring::TunnelKind::kNone) return std::nullopt;
    for (const auto& element : cloud_filters) {
        const uint16_t flags = static_cast<uint16_t>(tm::TunnelLe(element, 30, 2));
        if ((flags & tm::kCloudToQueue) != 0 && tm::TunnelMatches(element, tunnel)) {
            return tm::TunnelLe(element, 40, 2);
        }
    }
    return std::nullopt;
}

}  // namespace sim::fortygigabit
