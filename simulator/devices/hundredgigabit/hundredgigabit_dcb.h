// The 100-gigabit firmware's LLDP agent and DCB state: the local MIB it
// sends and the remote MIB its link partner sent (both as read: a 14-byte
// Ethernet header, then TLVs), the CEE configuration it negotiated, its
// DCBX status (register 0x83020 bits 0-2), the MIB change events, the PFC
// mode and ignore bitmap, and the TC elements the port's ETS uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim::hundredgigabit {

struct LldpAgent {
    std::vector<uint8_t> local_mib;
    // Empty: no remote peer (reads of it answer error 2).
    std::vector<uint8_t> remote_mib;
    // None: the agent runs IEEE (0x0A07 answers error 2).
    std::optional<std::array<uint8_t, 32>> cee_config;
    uint8_t dcbx_status = 2;
    bool software_agent = false;  // the agent is not the firmware's: 0x0A07 answers error 1
    bool mib_events = false;
    bool running = true;
    bool dcbx_running = true;
    uint8_t pfc_mode = 0;
    uint8_t pfc_ignored = 0;
    bool dcb_enabled = false;
    uint8_t set_mib_type = 0;  // the MIB type of the last 0x0A08
    // TCs the port's ETS uses; the others answer 0xFFFFFFFF in 0x040E.
    uint8_t ets_tcs = 0xFF;
};

}  // namespace sim::hundredgigabit
