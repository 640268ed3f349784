// The 100-gigabit firmware's LLDP agent and DCB state: the local MIB it
// sends and the remote MIB its link partner sent (both as read: a 14-byte
// Ethernet header, then TLVs), the CEE configuration it negotiated, its
// DCBX status (register 0x83020 bits 0-2), the MIB change events, the PFC
// mode and ignore bitmap, and the TC elements the port's ETS uses.
//
// The LLDP agent (the `lldp` member): `local_mib` and `remote_mib` as read (a
// 14-byte Ethernet header, then TLVs; the test sets them, malformed ones too);
// 0x0A00 answers one of them with both lengths in bytes 18 and 20, an empty
// remote MIB with error 2 (no remote peer) and a MIB larger than the buffer
// with 9. `cee_config` (32 bytes) answers 0x0A07; none answers error 2,
// `software_agent` error 1. 0x0A08 stores the TLVs sent behind the firmware's
// own header; 0x0A02/0x0A03/0x0A04 append, replace or remove a TLV of the
// local MIB and answer the MIB in the caller's buffer with its length. 0x0A01
// sets `mib_events`, 0x0A06 and 0x0A09 start the agents, 0x0301 keeps the
// PFC-ignore bitmap, 0x0302/0x0303 the PFC mode (above 2 refused), 0x0306
// needs its valid byte. Register 0x83020 reads `dcbx_status`. 0x040E answers
// 64 bytes for the port's root TEID with the TEIDs of the TC elements at bytes
// 32-63 and 0xFFFFFFFF for TCs outside `ets_tcs`.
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
