// The 100-gigabit firmware's port link: what the PHY can do, the
// configuration the driver set, the link partner and the link that results.
// The firmware answers the PHY and link commands from it and mirrors the
// link in register 0x1E47A0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim::hundredgigabit {

namespace link_command {
// Sizes of the buffers.
constexpr uint16_t kCapabilityBytes = 560;
constexpr uint16_t kConfigBytes = 24;
constexpr uint16_t kLinkStatusBytes = 32;
}  // namespace link_command

// The 24-byte PHY configuration (also the first bytes of a capability answer,
// with the FEC options at 34 there).
struct PhyConfig {
    uint64_t phy_type_low = 0;
    uint64_t phy_type_high = 0;
    uint8_t caps = 0;  // bits 0-1 pause, 3 link enable, 5 auto link update, 7 automatic FEC
    uint8_t low_power_ctrl = 0;
    uint16_t eee_cap = 0;
    uint16_t eeer_value = 0;
    uint8_t fec_options = 0;  // request bits 1-4
    uint8_t module_enforcement = 0;
};

struct PortLink {
    // What the PHY can do (report modes 0 and 2), and its FEC abilities
    // (bits 0, 6 and 7 of the FEC options).
    uint64_t capability_low = (uint64_t(1) << 0) | (uint64_t(1) << 13) | (uint64_t(1) << 20) |
                              (uint64_t(1) << 36) | (uint64_t(1) << 51) | (uint64_t(1) << 52);
    uint64_t capability_high = 0x1;
    uint8_t fec_abilities = 0xC1;
    std::array<uint8_t, 3> module_type = {0x11, 0x83, 0x2C};
    uint8_t qualified_modules = 3;
    // The configuration the firmware starts with (report mode 6), and the
    // one in force (report mode 4); every configuration set, in order.
    PhyConfig defaults = {capability_low, capability_high, 0x0B, 0x01, 0x0006, 0x0A0B, 0x00, 0};
    PhyConfig active = defaults;
    std::vector<PhyConfig> configs;
    // The partner and the link the two negotiate.
    bool partner = false;        // a partner at the other end: a wire brings one
    bool module_present = true;  // link_info bit 6: a module in the cage
    bool never_up = false;       // fault: the link never comes up
    uint16_t speed = 1024;       // link-status speed bit while up (1024: 100 Gb/s)
    uint64_t link_low = 0;       // the link's PHY types while up; 0 and 0: the highest active type
    uint64_t link_high = 0;
    uint8_t an_info = 0;         // auto-negotiation information (bits 5, 6: pause)
    uint8_t fec_pacing = 0;      // while up: the FEC in use (bits 0-2) and the pacing (bits 3-6)
    // What the driver set.
    bool enabled = true;  // the last restart enabled the link
    bool events = false;  // link-status events on
    bool mac_loopback = false;
    uint8_t debug_mode = 0;
    uint8_t debug_value = 0;
    unsigned restarts = 0;
    unsigned events_posted = 0;
};

}  // namespace sim::hundredgigabit
