// The 100-gigabit shared code's PHY and link commands (capabilities 0x0600,
// configuration 0x0601, restart 0x0605, link information 0x0607, MAC
// loopback 0x0620) and the link functions built on them: the media type of
// the link's PHY types, refresh, link-up state and flow control. The port's
// link record is a marked block of merx_port_info.
#include <cstring>
#include <initializer_list>

#include "merx_controlq.h"
#include "merx_link.h"
#include "merx_os.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Bit 0 is left out on purpose: the qualified-modules bit comes in through its own argument, so a
// report mode that carries it is rejected.
constexpr uint16_t kReportModeBits = 0x06;
constexpr uint16_t kEventsOn = 3;
constexpr uint16_t kEventsOff = 2;
constexpr uint8_t kRestart = 0x02;
constexpr uint8_t kRestartAndEnable = 0x06;
constexpr uint8_t kPauseBits = MERX_PHY_CAPS_TX_PAUSE | MERX_PHY_CAPS_RX_PAUSE;

// Copies by byte offset, in host byte order and with no bounds check, so the caller keeps the
// offset plus the length inside the descriptor.
void SetBytes(merx_aq_desc* desc, unsigned at, const void* value, unsigned length) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, value, length);
}

// Copying instead of casting the pointer lets the field sit at any alignment. The caller must know
// that the buffer reaches past the field.
template <typename T>
T Get(const void* bytes, unsigned at) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(bytes) + at, sizeof(value));
    return value;
}

// The media each single low PHY-type bit stands for; bits not listed are 0.
struct MediaBits {
    uint32_t media;
    uint64_t bits;
};
// Bit numbers must stay below 64, and the one is widened before the shift because most positions
// in the table lie beyond a 32-bit int. Bits({0, 2}) gives 0x5.
constexpr uint64_t Bits(std::initializer_list<unsigned> list) {
    uint64_t value = 0;
    for (unsigned bit : list) value |= uint64_t(1) << bit;
    return value;
}
// No bit appears in two rows, so the search order does not matter. A new bit must keep that true,
// or the earlier row wins.
constexpr MediaBits kMediaBits[] = {
    {MERX_MEDIA_FIBER, Bits({3, 4, 14, 15, 18, 23, 24, 29, 31, 32, 37, 38, 45, 46, 47, 52, 53, 62, 63})},
    {MERX_MEDIA_BASET, Bits({0, 2, 7, 10, 12, 19})},
    {MERX_MEDIA_BACKPLANE, Bits({5, 8, 9, 11, 16, 25, 26, 27, 33, 39, 48, 54, 60})},
    {MERX_MEDIA_DA, Bits({13, 20, 21, 22, 30, 36, 44, 51, 59, 61})},
};

}  // namespace

extern "C" {

// The buffer must hold all 560 bytes, since its size is not passed in and the full reply length is
// handed to the queue.
int32_t merx_aq_phy_capabilities(merx_port_info* port, bool qualified_modules, uint16_t report_mode, void* buffer,
                                 merx_sq_cd* cd) {
    if (buffer == nullptr || port == nullptr || (report_mode & ~kReportModeBits) != 0) return MERX_ERR_INVALID_PARAM;
    merx_hw* hw = port->hw;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_phy_caps);
    desc.flags |= MERX_AQ_FLAG_BUF;
    if (hw->is_multi_port) SetBytes(&desc, merx_aqc::phy_caps::kLogicalPort, &port->lport, 1);
    // The topology report with qualified modules goes out as 0x02 | 0x01 = 0x03.
    const uint16_t mode = static_cast<uint16_t>(report_mode | (qualified_modules ? MERX_PHY_REPORT_QUALIFIED : 0));
    SetBytes(&desc, merx_aqc::phy_caps::kReportMode, &mode, 2);
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, merx_phy_caps::kSize, cd);
    // Only a topology report may update the port's stored PHY types. The active report is read by
    // every refresh with media present, and would replace them with the current configuration.
    if (status == MERX_SUCCESS && report_mode == MERX_PHY_REPORT_TOPOLOGY) {
        port->phy_caps_low = Get<uint64_t>(buffer, merx_phy_caps::kPhyTypeLow);
        port->phy_caps_high = Get<uint64_t>(buffer, merx_phy_caps::kPhyTypeHigh);
    }
    return status;
}

// On an FPGA this answers success without sending anything, so success there does not mean that
// the PHY took the configuration.
int32_t merx_aq_phy_config(merx_hw* hw, uint8_t lport, const merx_phy_config* config, merx_sq_cd* cd) {
    if (config == nullptr) return MERX_ERR_INVALID_PARAM;
    if (hw->is_fpga) return MERX_SUCCESS;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_phy_cfg);
    // This is the one command here whose buffer travels to the firmware, and RD beside BUF marks
    // that direction.
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    SetBytes(&desc, merx_aqc::phy_config::kLogicalPort, &lport, 1);
    // The queue gets a local copy, so the caller's const record is never handed out as a writable
    // buffer.
    merx_phy_config copy = *config;
    return merx_aq_send_cmd(hw, &desc, &copy, sizeof(copy), cd);
}

// Success means that the command was accepted, not that the link is up; callers have to wait and
// refresh. The port must not be null.
int32_t merx_aq_link_restart(merx_port_info* port, bool enable_link, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_restart_an);
    SetBytes(&desc, merx_aqc::link_restart::kLogicalPort, &port->lport, 1);
    const uint8_t flags = enable_link ? kRestartAndEnable : kRestart;
    SetBytes(&desc, merx_aqc::link_restart::kCommandFlags, &flags, 1);
    return merx_aq_send_cmd(port->hw, &desc, nullptr, 0, cd);
}

// A type is found only when exactly one bit is set across both words. Low 0x4 is bit 2 and gives
// BASET, while low 0x6 has two bits and gives unknown.
uint32_t merx_media_type_of(uint64_t low, uint64_t high) {
    if (low != 0 && high != 0) return MERX_MEDIA_UNKNOWN;
    // Bit 0 is the only high bit with a known medium. Two empty words also end here, as unknown.
    if (low == 0) return high == 1 ? MERX_MEDIA_BACKPLANE : MERX_MEDIA_UNKNOWN;
    // Clearing the lowest set bit leaves something only if there was a second one: 0x6 & 0x5 =
    // 0x4.
    if ((low & (low - 1)) != 0) return MERX_MEDIA_UNKNOWN;
    for (const MediaBits& row : kMediaBits) {
        if ((row.bits & low) != 0) return row.media;
    }
    return MERX_MEDIA_UNKNOWN;
}

// Updates the port's link record, and the caller's copy if one is wanted. A failed command leaves
// the record, the previous record and the stale flag as they were.
int32_t merx_aq_link_info(merx_port_info* port, bool enable_events, merx_link_status* link, merx_sq_cd* cd) {
    if (port == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_link_status);
    desc.flags |= MERX_AQ_FLAG_BUF;
    SetBytes(&desc, merx_aqc::link_status::kLogicalPort, &port->lport, 1);
    const uint16_t events = enable_events ? kEventsOn : kEventsOff;
    SetBytes(&desc, merx_aqc::link_status::kCommandFlags, &events, 2);
    uint8_t reply[merx_link_reply::kSize] = {};
    const int32_t status = merx_aq_send_cmd(port->hw, &desc, reply, sizeof(reply), cd);
    if (status != MERX_SUCCESS) return status;
    port->link_old = port->link;
    // The record is changed in place, so a field that is not assigned below, such as req_speeds,
    // keeps its value.
    merx_link_status& now = port->link;
    now.topo_media_conflict = reply[merx_link_reply::kTopoMediaConflict];
    now.link_info = reply[merx_link_reply::kLinkInfo];
    now.an_info = reply[merx_link_reply::kAnInfo];
    now.ext_info = reply[merx_link_reply::kExtInfo];
    now.max_frame_size = Get<uint16_t>(reply, merx_link_reply::kMaxFrameSize);
    // Both fields share one byte and pacing is not shifted down: 0x2A gives FEC 2 and pacing 0x28.
    now.fec_info = reply[merx_link_reply::kFecPacing] & 0x07;
    now.pacing = reply[merx_link_reply::kFecPacing] & 0x78;
    now.link_speed = Get<uint16_t>(reply, merx_link_reply::kLinkSpeed);
    now.phy_type_low = Get<uint64_t>(reply, merx_link_reply::kPhyTypeLow);
    now.phy_type_high = Get<uint64_t>(reply, merx_link_reply::kPhyTypeHigh);
    // This answer comes back in the descriptor, in the field that carried the event request, and
    // not in the reply buffer.
    now.lse_ena = Get<uint16_t>(&desc, merx_aqc::link_status::kCommandFlags) & 1;
    const bool tx = (now.an_info & MERX_AN_INFO_TX_PAUSE) != 0;
    const bool rx = (now.an_info & MERX_AN_INFO_RX_PAUSE) != 0;
    // Uses the same numbers as fc_req_mode: 1 receive, 2 transmit, 3 both, 0 none.
    port->fc_current_mode = tx && rx ? 3 : rx ? 1 : tx ? 2 : 0;
    port->media_type = merx_media_type_of(now.phy_type_low, now.phy_type_high);
    if (link != nullptr) *link = now;
    // Cleared only here, after the whole record is filled, so a failed query leaves a stale record
    // marked stale.
    port->link_stale = 0;
    return MERX_SUCCESS;
}

int32_t merx_aq_mac_loopback(merx_hw* hw, bool enable, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_mac_lb);
    const uint8_t value = enable ? 1 : 0;
    SetBytes(&desc, merx_aqc::mac_loopback::kEnable, &value, 1);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// Also turns link events on, because it asks for the link information with events enabled. If the
// capability query fails, the error is returned although the link record is already new.
int32_t merx_refresh_link_info(merx_port_info* port) {
    if (port == nullptr) return MERX_ERR_INVALID_PARAM;
    auto* caps = static_cast<uint8_t*>(VEK_ALLOCATE(merx_phy_caps::kSize));
    if (caps == nullptr) return MERX_ERR_NO_MEMORY;
    int32_t status = merx_aq_link_info(port, true, nullptr, nullptr);
    if (status == MERX_SUCCESS && (port->link.link_info & MERX_LINK_INFO_MEDIA_AVAILABLE) != 0) {
        status = merx_aq_phy_capabilities(port, false, MERX_PHY_REPORT_ACTIVE, caps, nullptr);
        if (status == MERX_SUCCESS) std::memcpy(port->module_type, caps + merx_phy_caps::kModuleType, 3);
    }
    VEK_FREE(caps);
    return status;
}

// Asks the firmware only when the record is marked stale; a caller that needs a fresh answer sets
// link_stale first. On failure link_up still gets the last known state, so the status must be
// checked.
int32_t merx_link_up_state(merx_port_info* port, bool* link_up) {
    if (port == nullptr || link_up == nullptr) return MERX_ERR_INVALID_PARAM;
    int32_t status = MERX_SUCCESS;
    if (port->link_stale) {
        status = merx_refresh_link_info(port);
        if (status != MERX_SUCCESS) {
            merx_debug_print(port->hw, MERX_DBG_LINK, "get link status error, status = %d\n", status);
        }
    }
    *link_up = (port->link.link_info & MERX_LINK_INFO_UP) != 0;
    return status;
}

// The failure stage tells how far it got: 1 reading the capabilities, 2 setting the configuration,
// 3 refreshing the link. It stays 0 on success and when memory runs out.
int32_t merx_set_flow_control(merx_port_info* port, uint8_t* failure_stage, bool automatic_link_update) {
    if (port == nullptr) return MERX_ERR_INVALID_PARAM;
    if (failure_stage != nullptr) *failure_stage = 0;
    auto fail_at = [failure_stage](uint8_t stage) {
        if (failure_stage != nullptr) *failure_stage = stage;
    };
    uint8_t pause = 0;
    switch (port->fc_req_mode) {
    case 1: pause = MERX_PHY_CAPS_RX_PAUSE; break;
    case 2: pause = MERX_PHY_CAPS_TX_PAUSE; break;
    case 3: pause = kPauseBits; break;
    default: break;
    }
    auto* caps = static_cast<uint8_t*>(VEK_ALLOCATE(merx_phy_caps::kSize));
    if (caps == nullptr) return MERX_ERR_NO_MEMORY;
    int32_t status = merx_aq_phy_capabilities(port, false, MERX_PHY_REPORT_ACTIVE, caps, nullptr);
    if (status != MERX_SUCCESS) {
        fail_at(1);
        VEK_FREE(caps);
        return status;
    }
    const uint8_t current = caps[merx_phy_caps::kCaps];
    // Only the pause bits are replaced. With 0x29 and mode 3 this gives 0x28 | 0x03 = 0x2B, which
    // differs and is sent.
    uint8_t wanted = static_cast<uint8_t>((current & ~kPauseBits) | pause);
    if (wanted == current) {
        VEK_FREE(caps);
        return MERX_SUCCESS;
    }
    // Added after the comparison, so asking for automatic update alone never causes a
    // configuration command.
    if (automatic_link_update) wanted |= MERX_PHY_CAPS_AUTO_LINK_UPDATE;
    // The set command replaces the whole configuration, so the other settings are carried over
    // from the active report.
    merx_phy_config config = {};
    config.phy_type_low = Get<uint64_t>(caps, merx_phy_caps::kPhyTypeLow);
    config.phy_type_high = Get<uint64_t>(caps, merx_phy_caps::kPhyTypeHigh);
    config.caps = wanted;
    config.low_power_ctrl = caps[merx_phy_caps::kLowPowerCtrl];
    config.eee_cap = Get<uint16_t>(caps, merx_phy_caps::kEeeCap);
    config.eeer_value = Get<uint16_t>(caps, merx_phy_caps::kEeerValue);
    config.link_fec_opt = caps[merx_phy_caps::kLinkFecOptions];
    status = merx_aq_phy_config(port->hw, port->lport, &config, nullptr);
    if (status != MERX_SUCCESS) {
        fail_at(2);
    } else {
        // Up to ten tries with 100 ms after each failure, about one second of waiting. By now the
        // configuration is already accepted.
        for (uint32_t attempt = 0; attempt < kMerxLinkRefreshAttempts; ++attempt) {
            status = merx_refresh_link_info(port);
            if (status == MERX_SUCCESS) break;
            VekDelayMilliseconds(kMerxLinkRefreshWaitMs);
        }
        if (status != MERX_SUCCESS) fail_at(3);
    }
    VEK_FREE(caps);
    return status;
}

}  // extern "C"
