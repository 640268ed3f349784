// Tunnelled frames on the Q503 parts, from the hardware's side.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Works out what a tunnelled frame needs on the maps that ParsesTunnels accepts. On transmit,
// TransmitTunnelBytes takes the length of the outer part from the context descriptor. On receive,
// MarkTunnelSums and TunnelTrafsortQueue both parse the frame through TunnelOf, then check the
// inner sums or pick a queue from the trafsort entries.
constexpr uint32_t kVxlanPort = 0x0507C;
constexpr uint32_t kTunnelled = 1u << 17;
constexpr uint32_t kTunnelledEmA = 1u << 26;
constexpr uint32_t kTrafsortControl = 0x0EE00;
constexpr uint32_t kTunnelFiltering = 1u << 22;
constexpr uint32_t kPerfect = 0x30;
constexpr uint32_t kTunnelMask = 0x0EE74;
constexpr uint32_t kKindUnmasked = 1u << 11;
constexpr uint32_t kTenantMasked = 0xFu << 12;
constexpr uint32_t kVxlanEntry = 1u << 31;

bool ParsesTunnels(RegisterMap map) {
    return map == RegisterMap::kQ503 || map == RegisterMap::kQ503EmX || map == RegisterMap::kQ503EmA;
}

}  // namespace

ring::TunnelFrame TengigabitDevice::TunnelOf(const ring::Frame& frame) const {
    if (!ParsesTunnels(config_.map)) return {};
    const uint16_t port = static_cast<uint16_t>(Peek(kVxlanPort));
    // A port register of 0 matches no frame; without that test a frame sent to port 0 would be
    // taken for VXLAN.
    return ring::ParseTunnel(frame, [port](uint16_t destination) { return port != 0 && destination == port; });
}

size_t TengigabitDevice::TransmitTunnelBytes(const ring::TransmitPacket& packet) const {
    if (!packet.context || !ParsesTunnels(config_.map) || faults.tunnel_offsets_ignored) return 0;
    const uint32_t mark = config_.map == RegisterMap::kQ503EmA ? kTunnelledEmA : kTunnelled;
    if ((packet.first_words[0] & mark) == 0) return 0;
    const uint32_t lengths = packet.context_words[1];
    // Adds the two byte-wide lengths in bits 23:16 and 31:24: 0x0E320000 gives 50 + 14 = 64.
    return ((lengths >> 16) & 0xFF) + (lengths >> 24);
}

void TengigabitDevice::MarkTunnelSums(const ring::Frame& frame, ring::Completion* completion) const {
    if (faults.tunnel_sums_unchecked) return;
    const ring::TunnelFrame tunnel = TunnelOf(frame);
    if (tunnel.kind == ring::TunnelKind::kNone) return;
    size_t ip = 0;
    size_t length = 0;
    // Only an inner IPv4 header is checked; for anything else the completion status stays as it
    // was.
    if (!ring::Ipv4HeaderAt(frame, tunnel.inner, &ip, &length)) return;
    if (!ring::Ipv4ChecksumGood(frame, ip, length)) completion->status |= kRxIpv4SumError;
    if (!ring::Layer4SumGood(frame, ip, length)) completion->status |= kRxLayer4SumError;
}

int TengigabitDevice::TunnelTrafsortQueue(const ring::Frame& frame) const {
    const uint32_t control = Peek(kTrafsortControl);
    // Both bits of kPerfect must be set, not just one. The result -1 means that no queue was
    // chosen here.
    if ((control & kTunnelFiltering) == 0 || (control & kPerfect) != kPerfect || faults.tunnel_filters_ignored) {
        return -1;
    }
    const ring::TunnelFrame tunnel = TunnelOf(frame);
    if (tunnel.kind == ring::TunnelKind::kNone) return -1;
    const uint32_t mask = Peek(kTunnelMask);
    for (const TrafsortEntry& entry : trafsort) {
        const bool vxlan = (entry.fields[1] & kVxlanEntry) != 0;
        // A set mask bit takes its field out of the comparison, so the kind is compared only while
        // this bit is clear.
        if ((mask & kKindUnmasked) == 0 && vxlan != (tunnel.kind == ring::TunnelKind::kVxlan)) continue;
        // The tenant is skipped only when all four bits are set; a partly set group still compares
        // it whole.
        if ((mask & kTenantMasked) != kTenantMasked) {
            const uint32_t wanted = vxlan ? entry.fields[2] & 0xFFFFFF : entry.fields[2];
            if (wanted != tunnel.tenant) continue;
        }
        bool same = true;
        for (uint32_t k = 0; k < 6 && same; ++k) {
            if ((mask >> (4 + k) & 1) != 0) continue;
            // Bytes 0-3 of the inner address come from fields[0], lowest byte first, and bytes 4-5
            // from the low half of fields[1]. Mask bits 4-9 leave out one byte each.
            const uint32_t word = k < 4 ? entry.fields[0] : entry.fields[1];
            same = static_cast<uint8_t>(word >> (8 * (k % 4))) == tunnel.inner_destination[k];
        }
        if (same) return static_cast<int>((entry.command >> 16) & 0x7F);
    }
    return -1;
}

}  // namespace sim::tengigabit
