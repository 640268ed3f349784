// The 40-gigabit switch's VEB: frames sent by one VSI under it reach another
// VSI under it by their destination MAC address and VLAN without going
// through the port.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace veb_model {
constexpr uint16_t kAnyVlan = 0x0004;  // a VF filter's flags: the VLAN is not compared
constexpr uint16_t kVlanType = 0x8100;
constexpr uint16_t kVlanMask = 0x0FFF;
}  // namespace veb_model

FortygigabitDevice::VebForwarding FortygigabitDevice::VebForward(uint32_t queue, const ring::Frame& frame) {
    namespace vm = veb_model;
    // The defaults send the frame to the port alone. They stand when there is no VEB, its
    // switching is ignored or the frame lacks a full Ethernet header.
    VebForwarding forwarding;
    if (!veb || veb_switching_ignored || frame.size() < 14) return forwarding;
    std::array<uint8_t, 6> destination{};
    std::copy_n(frame.begin(), 6, destination.begin());
    const bool group = (destination[0] & 0x01) != 0;
    const bool tagged = frame.size() >= 18 && (frame[12] << 8 | frame[13]) == vm::kVlanType;
    // Only the low 12 bits are the VLAN, so a tag word of 0x6005 gives 5; an untagged frame counts
    // as VLAN 0.
    const uint16_t vlan = tagged ? static_cast<uint16_t>((frame[14] << 8 | frame[15]) & vm::kVlanMask) : 0;
    const auto under_veb = [&](const VfVsi& vsi) { return vsi.uplink == veb->seid; };
    // The sender is the VSI with a filter naming the sending queue. Without one it stays unset,
    // and the main VSI is then not tried below.
    std::optional<uint16_t> source;
    for (const auto& [seid, vsi] : vf_vsis) {
        if (under_veb(vsi) && std::any_of(vsi.filters.begin(), vsi.filters.end(),
                                          [&](const VfFilter& f) { return f.queue == queue; })) {
            source = seid;
        }
    }
    for (const auto& [seid, vsi] : vf_vsis) {
        if (!under_veb(vsi) || source == seid) continue;
        const auto held = std::find_if(vsi.filters.begin(), vsi.filters.end(), [&](const VfFilter& f) {
            return f.mac == destination && ((f.flags & vm::kAnyVlan) != 0 || f.vlan == vlan);
        });
        if (held == vsi.filters.end()) continue;
        forwarding.vf_queues.push_back(held->queue);
        // A unicast frame stops at the first VSI that matches; a group frame goes on to collect
        // one queue from each matching VSI.
        if (!group) break;
    }
    if (!group && forwarding.vf_queues.empty() && source && veb->downlink != 0) {
        // The LAN address matches whatever the VLAN, while a MAC/VLAN filter must agree on both.
        forwarding.main_vsi = destination == config_.lan_mac ||
                              std::any_of(macvlan_filters.begin(), macvlan_filters.end(), [&](const MacVlanFilter& f) {
                                  return f.mac == destination && f.vlan == vlan;
                              });
    }
    // A group frame goes up as well as to the VSIs, a unicast frame only when nothing under the
    // VEB took it.
    forwarding.uplink = group || (forwarding.vf_queues.empty() && !forwarding.main_vsi);
    veb_switched += forwarding.vf_queues.size() + (forwarding.main_vsi ? 1 : 0);
    return forwarding;
}

}  // namespace sim::fortygigabit
