// Link, FEC and PHY operations of a 100-gigabit adapter. The firmware owns
// the PHY: every operation reads or sets it through the shared code's PHY
// and link commands, under the tools admin queue, and turns the shared
// code's failures into the adapter interface's statuses: link reset, link
// state (by command, or by register 0x1E47A0 for InitFlags 0), settings,
// capabilities, media and module type, link-mode names, link change from the
// admin receive ring, FEC, MAC loopback, and the PHY register slots, which
// answer 0xC86A0003.
#include <cstring>

#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_link.h"
#include "merx_type.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kAllCategories = 0xFFFFFFFFu;
// Told apart from a command failure: the reset ran to its end, but the link did not come up.
constexpr VEK_STATUS kNoLink = 0xC86A2008u;
constexpr uint32_t kLinkStateRegister = 0x1E47A0;
constexpr uint32_t kRegisterLinkUp = 0x40000000u;
constexpr uint32_t kRegisterSpeedShift = 26;
constexpr uint32_t kRegisterSpeedMask = 0xF;
constexpr uint32_t kAllSpeeds = 0x8000;
constexpr uint32_t kFpgaSpeeds = 0x28;
// Zero cannot stand for unknown here, because 0 is the code for copper.
constexpr uint32_t kUnknownMedia = 0xFFFF;
constexpr uint32_t kLinkWaitMs = 1000;
constexpr uint32_t kMacLoopback = 1;
constexpr uint32_t kNoLoopback = 0;
constexpr uint32_t kLoopbackSpeed = 0x4000;

// The values are single bits, so the capabilities can be reported as a set and a request can name
// several modes.
enum FecMode : uint32_t { kFecNone = 1, kFecAuto = 2, kFecBaseR = 4, kFecRs = 8 };
// Clears the four request bits, 0x02 | 0x04 | 0x08 | 0x10 = 0x1E, and keeps the ability bits.
constexpr uint8_t kFecKeptOptions = 0xE1;
constexpr uint8_t kFecBaseRRequests = MERX_FEC_10G_KR_REQUEST | MERX_FEC_25G_KR_REQUEST;
constexpr uint8_t kFecRsRequests = MERX_FEC_25G_RS_REQUEST | MERX_FEC_25G_RS_544_REQUEST;

// Link speeds: the link-status speed bits, in the order of the register's
// speed codes 0-10, and the library's speed flags they read as.
constexpr uint32_t kSpeedFlags[] = {0x2, 0x8, 0x20, 0x400, 0x800, 0x80, 0x100, 0x1000, 0x200, 0x2000, 0x4000};
constexpr size_t kSpeedCodes = sizeof(kSpeedFlags) / sizeof(kSpeedFlags[0]);

// The speed must be exactly one bit: 0x4 is code 2 and gives 0x20. Zero, several bits or a bit
// above 10 give 0.
uint32_t SpeedOfLinkStatus(uint16_t link_speed) {
    for (size_t code = 0; code < kSpeedCodes; ++code) {
        if (link_speed == (1u << code)) return kSpeedFlags[code];
    }
    return 0;
}

// The register field is four bits wide, so codes 11 to 15 can arrive and must not index the table.
uint32_t SpeedOfRegisterCode(uint32_t code) { return code < kSpeedCodes ? kSpeedFlags[code] : 0; }

// Both ends are included: Range(2, 6) is 0x7F without 0x3, which is 0x7C. Bit 63 has its own case
// because shifting a 64-bit value by 64 is undefined.
constexpr uint64_t Range(unsigned first, unsigned last) {
    return (last == 63 ? ~uint64_t(0) : (uint64_t(1) << (last + 1)) - 1) & ~((uint64_t(1) << first) - 1);
}

// PHY types of each speed: those a link reset requests for the speed
// flags, and the speed flag the capabilities report for them.
struct SpeedPhyTypes {
    // The two masks differ in the first row: flags 0x4 and 0x8 both request it, but only 0x8 is
    // ever reported.
    uint32_t requested_by;
    uint32_t reported_as;
    uint64_t low;
    uint64_t high;
};
// The low ranges follow each other from bit 0 to bit 63 without gap or overlap, so each low PHY
// type belongs to one speed. High types belong to the last row alone.
constexpr SpeedPhyTypes kSpeedPhyTypes[] = {
    {0x4 | 0x8, 0x8, Range(0, 1), 0},       {0x20, 0x20, Range(2, 6), 0},
    {0x400, 0x400, Range(7, 9), 0},         {0x800, 0x800, Range(10, 11), 0},
    {0x80, 0x80, Range(12, 18), 0},         {0x1000, 0x1000, Range(19, 29), 0},
    {0x200, 0x200, Range(30, 35), 0},       {0x2000, 0x2000, Range(36, 50), 0},
    {0x4000, 0x4000, Range(51, 63), Range(0, 4)},
};

// Link modes of a single low PHY-type bit.
struct LinkModeName {
    uint32_t code;
    const char* name;
};
constexpr LinkModeName kUnknownMode = {0, "Unknown"};
// Indexed by bit number, so an entry's position is its meaning. Adding or removing one in the
// middle shifts all later names.
constexpr LinkModeName kLowBitModes[64] = {
    {2, "Copper"}, {3, "SGMII"}, {2, "Copper"}, {2, "Copper"}, {2, "Copper"},  // 0-4
    {13, "KX 1gb"}, {3, "SGMII"}, {2, "Copper"}, {62, "2500BASE-X"}, {26, "2500BASE-KX"},  // 5-9
    {64, "Copper 5gb"}, {63, "KR 5gb"}, {2, "Copper"}, {16, "SFI 10gb Serial No Backplane AN"},  // 10-13
    {35, "SR 10gb"}, {33, "LR 10gb"}, {17, "KR 10gb Serial No Backplane AN"}, {58, "AOC/ACC 10gb"},  // 14-17
    {59, "C2C 10gb"}, {2, "Copper"}, {38, "CR 25gb"}, kUnknownMode, {38, "CR 25gb"},  // 18-22
    {39, "SR 25gb"}, {40, "LR 25gb"}, {37, "KR 25gb"}, kUnknownMode, {37, "KR 25gb"},  // 23-27
    {60, "AOC/ACC 25gb"}, {61, "C2C 25gb"}, {32, "CR4 40gb"}, {36, "SR4 40gb"}, {34, "LR4 40gb"},  // 28-32
    {28, "KR4 40gb Serial No Backplane AN"}, {29, "XLAUI"}, {29, "XLAUI"}, {43, "CR2 50gb"},  // 33-36
    kUnknownMode, kUnknownMode, {44, "KR2 50gb"}, kUnknownMode, kUnknownMode, kUnknownMode,  // 37-42
    kUnknownMode, {45, "CP 50gb"}, {46, "SR 50gb"}, kUnknownMode, {47, "LR 50gb"}, kUnknownMode,  // 43-48
    kUnknownMode, kUnknownMode, {48, "CR4 100gb"}, {49, "SR4 100gb"}, {50, "LR4 100gb"},  // 49-53
    {51, "KR4 100gb"}, {52, "AOC/ACC 100gb"}, {53, "100gb Backplane"}, kUnknownMode, kUnknownMode,  // 54-58
    kUnknownMode, kUnknownMode, {54, "CP2 100gb"}, {55, "SR2 100gb"}, {56, "DR 100gb"},  // 59-63
};

// Looks at the high word only when the low word is empty. Low 0x100000 is bit 20 and gives code
// 38, "CR 25gb"; two low bits give the unknown mode.
LinkModeName LinkModeOf(uint64_t low, uint64_t high) {
    if (low != 0) {
        if ((low & (low - 1)) != 0) return kUnknownMode;
        // The search needs no upper bound, because the low word is known to have one set bit.
        unsigned bit = 0;
        while (((low >> bit) & 1) == 0) ++bit;
        return kLowBitModes[bit];
    }
    // The switch below sees only 32 bits. Without this test a high word of 0x100000001 would pass
    // for 1.
    if ((high >> 32) != 0) return kUnknownMode;
    switch (static_cast<uint32_t>(high)) {
    case 1: return {57, "KR2 100gb"};
    case 2:
    case 8: return {52, "AOC/ACC 100gb"};
    case 4:
    case 16: return {53, "100gb Backplane"};
    default: return kUnknownMode;
    }
}

// Null when the adapter has no interface block. The shared code's capability, link-information and
// refresh functions answer a null port with an invalid-parameter error.
merx_port_info* PortOf(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    return block != nullptr ? block->hw.ports : nullptr;
}

template <typename T>
T Get(const uint8_t* bytes, unsigned at) {
    T value;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}

// The configuration the capability reply describes, PHY types and all.
merx_phy_config ConfigOf(const uint8_t* caps) {
    // Starting from the reply lets an operation change a few bits and send everything else back as
    // reported. The compliance byte is not taken over and stays 0.
    merx_phy_config config = {};
    config.phy_type_low = Get<uint64_t>(caps, merx_phy_caps::kPhyTypeLow);
    config.phy_type_high = Get<uint64_t>(caps, merx_phy_caps::kPhyTypeHigh);
    config.caps = caps[merx_phy_caps::kCaps];
    config.low_power_ctrl = caps[merx_phy_caps::kLowPowerCtrl];
    config.eee_cap = Get<uint16_t>(caps, merx_phy_caps::kEeeCap);
    config.eeer_value = Get<uint16_t>(caps, merx_phy_caps::kEeerValue);
    config.link_fec_opt = caps[merx_phy_caps::kLinkFecOptions];
    return config;
}

// The capability reply of `mode` for the adapter's port.
struct CapabilityReply {
    uint8_t bytes[merx_phy_caps::kSize];
};
// Clears the buffer first, so a failed query leaves zeros and not old stack contents. A topology
// query also updates the PHY types stored in the port.
int32_t QueryCapabilities(VEK_ADAPTER_HANDLE handle, uint16_t mode, CapabilityReply* reply) {
    std::memset(reply->bytes, 0, sizeof(reply->bytes));
    return merx_aq_phy_capabilities(PortOf(handle), false, mode, reply->bytes, nullptr);
}

// The tools admin queue for the length of one operation: taken when the
// operation starts, given back on every path.
class LinkToolsQueue {
public:
    // A constructor cannot return the failure, so each user must check status() before sending a
    // command.
    explicit LinkToolsQueue(VEK_ADAPTER_HANDLE handle) : handle_(handle), status_(_VekMerxAcquireToolsAq(handle)) {}
    ~LinkToolsQueue() {
        // A queue that was never obtained must not be given back, or the release would not match
        // an acquire.
        if (status_ == VEK_SUCCESS) (void)_VekMerxReleaseToolsAq(handle_);
    }
    // A copy would release the same acquire twice.
    LinkToolsQueue(const LinkToolsQueue&) = delete;
    LinkToolsQueue& operator=(const LinkToolsQueue&) = delete;
    VEK_STATUS status() const { return status_; }

private:
    VEK_ADAPTER_HANDLE handle_;
    VEK_STATUS status_;
};

// The signature is tested first, so the interface block is looked up only for a handle that
// passed.
bool HandleValid(VEK_ADAPTER_HANDLE handle) {
    if (VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) && MerxInterface(handle) != nullptr) return true;
    VekMaskedDebugPrintFileLine(kMerxLinkTrace, __FILE__, __LINE__, "Adapter handle is invalid\n");
    return false;
}

void PrintLinkStatus(const merx_link_status& link) {
    VekMaskedDebugPrint(kMerxLinkTrace, "Current SC link status: .\n");
    // The casts match the %llx format on platforms where uint64_t is unsigned long.
    VekMaskedDebugPrint(kMerxLinkTrace,
                        "\tphy_type_low: 0x%llx\n\tphy_type_high: 0x%llx\n\ttopo_media_conflict: 0x%hhx\n"
                        "\tmax_frame_size: 0x%hx\n\tlink_speed: 0x%hx\n\treq_speeds: 0x%hx \n",
                        static_cast<unsigned long long>(link.phy_type_low),
                        static_cast<unsigned long long>(link.phy_type_high), link.topo_media_conflict,
                        link.max_frame_size, link.link_speed, link.req_speeds);
    VekMaskedDebugPrint(kMerxLinkTrace,
                        "\tlse_ena: 0x%hhx\n\tlink_info: 0x%hhx\n\tan_info: 0x%hhx\n\text_info: 0x%hhx\n"
                        "\tfec_info: 0x%hhx\n\tpacing: 0x%hhx \n",
                        link.lse_ena, link.link_info, link.an_info, link.ext_info, link.fec_info, link.pacing);
}

// The link state's pause field from the auto-negotiation information.
uint32_t PauseOf(uint8_t an_info) {
    // The same encoding as the shared code's flow-control mode: 3 both, 2 transmit, 1 receive, 0
    // none.
    const bool tx = (an_info & MERX_AN_INFO_TX_PAUSE) != 0;
    const bool rx = (an_info & MERX_AN_INFO_RX_PAUSE) != 0;
    return tx && rx ? 3 : tx ? 2 : rx ? 1 : 0;
}

// Hands the status back unchanged, so that a return statement can trace the exit and return in one
// expression.
VEK_STATUS FecLeave(const char* function, VEK_STATUS status) {
    VekMaskedDebugPrint(kMerxLibraryTrace, "Leaving %s with status 0x%X.\n", function, status);
    return status;
}

// The FEC capability reply for one of the FEC operations; false (logged) on failure.
bool FecCapabilities(VEK_ADAPTER_HANDLE handle, const char* function, CapabilityReply* reply) {
    // The topology report carries both the FEC ability bits and the request bits, so reading the
    // mode, reading the capabilities and setting the mode can share it.
    if (QueryCapabilities(handle, MERX_PHY_REPORT_TOPOLOGY, reply) == MERX_SUCCESS) return true;
    VekMaskedDebugPrint(kMerxLinkTrace, "%s: ERROR: Failed to get PHY capabilities\n", function);
    return false;
}

}  // namespace

extern "C" {

// ---- Link reset ------------------------------------------------------------------------------

VEK_STATUS _VekMerxResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result) {
    // The order matters: read capabilities and link information, set the configuration, set the
    // loopback, restart the link, then wait and read the state. Each failing step returns at once,
    // and earlier steps are not undone.
    if (!HandleValid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_LINK_SETTINGS settings = {};
    uint32_t capabilities = 0;
    // Without a request the adapter's own settings are applied again. Capabilities are fetched
    // only in that case, which is why the speed warnings below are limited to it.
    const bool asked = requested != nullptr;
    if (asked) {
        settings = *requested;
    } else {
        VEK_STATUS status = VekGetLinkSettings(handle, &settings);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxLinkTrace, "ERROR: Failed to get link settings\n");
            return status;
        }
        status = VekGetLinkCapabilities(handle, &capabilities);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxLinkTrace, "ERROR: Failed to get link capabilities\n");
            return status;
        }
    }
    // Held until the function returns. The loopback change below takes the tools queue again in
    // the meantime, so acquiring must work nested, with one release for each acquire.
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return tools.status();
    merx_hw& hw = MerxInterface(handle)->hw;
    merx_port_info* port = PortOf(handle);
    CapabilityReply caps;
    // Built on the topology report and not on the active one, so that a speed limit set by an
    // earlier reset does not narrow this one.
    int32_t shared = QueryCapabilities(handle, MERX_PHY_REPORT_TOPOLOGY, &caps);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot get PHY capabilities: %d\n", shared);
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    uint32_t speeds = 0;
    // Both branches only choose the speed mask; a forced speed goes through the same PHY-type
    // filter as an advertised one.
    if (settings.AutoNegEnabled) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Autoneg link reset\n");
        speeds = settings.AutoNegAdvertisedSpeedDuplex;
        // Only a warning. An unsupported speed drops out later, when its PHY types are masked with
        // those the port reported.
        if (!asked && (speeds & ~(capabilities | kAllSpeeds)) != 0) {
            VekMaskedDebugPrint(kMerxLinkTrace, "AutoNeg an unsupported speed\n");
        }
    } else {
        VekMaskedDebugPrint(kMerxLinkTrace, "Forced link reset\n");
        speeds = settings.ForcedSpeedDuplex;
        if (!asked && (speeds & ~(capabilities | kAllSpeeds)) != 0) {
            VekMaskedDebugPrint(kMerxLinkTrace, "Forcing (AutoNeg) an unsupported speed\n");
        }
    }
    // The media bit tested below must be current, so the link information is read again first.
    // This also switches link events off until a later refresh turns them on.
    shared = merx_aq_link_info(port, false, nullptr, nullptr);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Could not get link info: %d\n", shared);
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    merx_phy_config config = ConfigOf(caps.bytes);
    // Without media, or in MAC loopback, the link is configured and restarted without being
    // enabled. The restart command gets the same value, so the two cannot disagree.
    const bool enable = (port->link.link_info & MERX_LINK_INFO_MEDIA_AVAILABLE) != 0 &&
                        settings.LoopbackMode != kMacLoopback;
    // Cleared whatever the firmware reported, so that link enable depends on the decision above
    // alone. The restart is sent explicitly further down.
    config.caps = static_cast<uint8_t>(config.caps & ~(MERX_PHY_CAPS_LINK_ENABLE | MERX_PHY_CAPS_AUTO_LINK_UPDATE));
    if (enable) config.caps |= MERX_PHY_CAPS_LINK_ENABLE;
    // Flag 0x8000 keeps every reported PHY type. Otherwise speeds 0x800 | 0x80 select bits 10-11
    // and 12-18, a low mask of 0x7FC00 and an empty high mask.
    if ((speeds & kAllSpeeds) == 0) {
        uint64_t low = 0, high = 0;
        for (const SpeedPhyTypes& row : kSpeedPhyTypes) {
            if ((speeds & row.requested_by) == 0) continue;
            low |= row.low;
            high |= row.high;
        }
        // Masking can only remove types, so nothing the port did not report is ever requested.
        config.phy_type_low &= low;
        config.phy_type_high &= high;
    }
    shared = merx_aq_phy_config(&hw, port->lport, &config, nullptr);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot set PHY configuration: %d\n", shared);
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    // Sends a command only if the mode differs from the stored one. A mode other than 0 or 1 that
    // is not already stored ends the reset here, before the restart.
    if (!_VekMerxSetLoopbackMode(handle, settings.LoopbackMode)) {
        VekMaskedDebugPrint(kMerxLinkTrace, "ERROR: Failed to set Loopback mode = 0x%X\n", settings.LoopbackMode);
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    shared = merx_aq_link_restart(port, enable, nullptr);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Could not restart the link, error: 0x%X\n", static_cast<unsigned>(shared));
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    // The restart command returns before the link has settled. With the retries below the waits
    // add up to two seconds at most, 1000 ms plus ten times 100 ms.
    VekDelayMilliseconds(kLinkWaitMs);
    // Only a failed refresh is tried again. The first refresh that succeeds decides the result,
    // even if the link is still down.
    for (uint32_t attempt = 0; attempt < kMerxLinkRefreshAttempts; ++attempt) {
        if (merx_refresh_link_info(port) != MERX_SUCCESS) {
            VekDelayMilliseconds(kMerxLinkRefreshWaitMs);
            continue;
        }
        VEK_LINK_STATE state = {};
        state.Size = sizeof(state);
        const VEK_STATUS status = VekGetLinkState(handle, &state);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxLinkTrace, "ERROR: Failed to get link state after link reset\n");
            return status;
        }
        static_assert(sizeof(VEK_LINK_STATE) == sizeof(VEK_LINK_SETTINGS), "both records are 36 bytes");
        // The caller's record is typed as settings but receives the bytes of a link state, which
        // the equal sizes allow. It is filled even when the link is down.
        if (result != nullptr) std::memcpy(result, &state, sizeof(state));
        if (state.LinkEstablished) return VEK_SUCCESS;
        VekMaskedDebugPrint(kMerxLinkTrace, "Reseting the link has been finished with success, but there is no link\n");
        return kNoLink;
    }
    VekMaskedDebugPrint(kMerxLinkTrace, "Failed to get the updated link info: %s\n", VekGetStatusCodeDescription(0));
    return VEK_MERX_AQ_COMMAND_FAILED;
}

// ---- Link state ------------------------------------------------------------------------------

VEK_STATUS _VekMerxReadLinkStateRegister(VEK_ADAPTER_HANDLE handle, VEK_LINK_STATE* state) {
    // Starts at zero, so a read that stores nothing shows the link as down.
    uint32_t value = 0;
    (void)VekReadMacRegister32(handle, kLinkStateRegister, &value);
    const bool up = (value & kRegisterLinkUp) != 0;
    state->LinkEstablished = up ? TRUE : FALSE;
    // No separate media bit is read on this path, so media counts as present only while the link
    // is up.
    state->MediaPresent = up ? TRUE : FALSE;
    // The speed code sits in bits 26-29, just below the link bit. 0x58000000 has the link up with
    // code 6, which gives 0x100.
    state->LinkSpeedDuplex = SpeedOfRegisterCode((value >> kRegisterSpeedShift) & kRegisterSpeedMask);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    auto* state = static_cast<VEK_LINK_STATE*>(record);
    // The record must have room for a whole VEK_LINK_STATE and is not tested for null. Fields that
    // a path does not fill stay 0.
    std::memset(state, 0, sizeof(*state));
    state->Size = sizeof(*state);
    VEK_STATUS status = VEK_SUCCESS;
    // This path sends no admin command and needs no queue. Media type, flow control and loopback
    // mode are left at 0.
    if (handle->InitFlags == 0) {
        (void)_VekMerxReadLinkStateRegister(handle, state);
    } else {
        const LinkToolsQueue tools(handle);
        if (tools.status() != VEK_SUCCESS) return tools.status();
        merx_port_info* port = PortOf(handle);
        // Forces the next call to ask the firmware instead of answering from the stored record.
        if (port != nullptr) port->link_stale = 1;
        bool up = false;
        if (merx_link_up_state(port, &up) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxLinkTrace, "Couldn't get link info.\n");
            status = VEK_MERX_AQ_COMMAND_FAILED;
        } else {
            state->LinkEstablished = up ? TRUE : FALSE;
            state->MediaPresent = (port->link.link_info & MERX_LINK_INFO_MEDIA_AVAILABLE) != 0 ? TRUE : FALSE;
            // Replaces the value set above, because this call also counts an FPGA without a
            // detected link as up. It answers from the record that was just refreshed.
            state->LinkEstablished = _VekMerxGetLinkStatus(handle) == TRUE ? TRUE : FALSE;
            merx_link_status link = {};
            // Works on a local copy, since reading the media type below refreshes the port's
            // record again. If this query fails, speed, media type and flow control stay 0 and the
            // status is still success.
            if (merx_aq_link_info(port, true, &link, nullptr) == MERX_SUCCESS) {
                PrintLinkStatus(link);
                state->LinkSpeedDuplex = SpeedOfLinkStatus(link.link_speed);
                state->MediaType = _VekMerxGetMediaType(handle);
                state->LinkFlowControl = PauseOf(link.an_info);
                // In MAC loopback the firmware's answer does not count: a link reset leaves the
                // link disabled in that mode. The state is reported as up with fixed speed and
                // both pause directions.
                if (handle->LinkSettings.LoopbackMode == kMacLoopback) {
                    state->LinkEstablished = TRUE;
                    state->LinkFlowControl = 3;
                    state->LinkSpeedDuplex = kLoopbackSpeed;
                    state->LoopbackMode = kMacLoopback;
                }
            } else {
                VekMaskedDebugPrint(kMerxLinkTrace, "Couldn't get link info.\n");
            }
        }
    }
    VekMaskedDebugPrint(kMerxLinkTrace, "Link status: %s, speed: 0x%X, loopback: 0x%X\n",
                        state->LinkEstablished ? "UP" : "DOWN", state->LinkSpeedDuplex, state->LoopbackMode);
    return status;
}

// Copies the stored settings without asking the firmware, so no queue is needed.
VEK_STATUS _VekMerxGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* record) {
    if (record == nullptr) return 1;
    std::memcpy(record, &handle->LinkSettings, sizeof(handle->LinkSettings));
    return VEK_SUCCESS;
}

// Takes no queue itself, so the caller must hold it whenever the record may be stale. A failed
// query is reported as FALSE, the same as a link that is down.
BOOLEAN _VekMerxGetLinkStatus(VEK_ADAPTER_HANDLE handle) {
    if (!HandleValid(handle)) return FALSE;
    bool up = false;
    const int32_t shared = merx_link_up_state(PortOf(handle), &up);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot read link from shared code: %d\n", shared);
        return FALSE;
    }
    if (!up && MerxInterface(handle)->hw.is_fpga) {
        VekMaskedDebugPrint(kMerxLinkTrace,
                            "Link not detected, but as FPGA has been detected, forcing link UP state as workaround\n");
        return TRUE;
    }
    return up ? TRUE : FALSE;
}

VEK_STATUS _VekMerxSetLinkStatus(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return tools.status();
    CapabilityReply caps;
    // Uses the active report, so that the running configuration goes back with only the
    // link-enable bit changed.
    int32_t shared = QueryCapabilities(handle, MERX_PHY_REPORT_ACTIVE, &caps);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot get PHY capabilities: %d\n", shared);
        return VEK_MERX_INITIALIZATION_FAILED;
    }
    merx_phy_config config = ConfigOf(caps.bytes);
    // Only the value 1 enables the link; any other value, even a non-zero one, disables it.
    if (enable == 1) config.caps |= MERX_PHY_CAPS_LINK_ENABLE;
    else config.caps = static_cast<uint8_t>(config.caps & ~MERX_PHY_CAPS_LINK_ENABLE);
    // The configuration command is all that is sent; no link restart follows.
    shared = merx_aq_phy_config(&MerxInterface(handle)->hw, PortOf(handle)->lport, &config, nullptr);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot set PHY configuration: %d\n", shared);
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* speeds) {
    // An FPGA gets the fixed set 0x8 | 0x20, and its PHY is not asked.
    if (MerxInterface(handle)->hw.is_fpga) {
        *speeds = kFpgaSpeeds;
        return VEK_SUCCESS;
    }
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return tools.status();
    CapabilityReply caps;
    if (QueryCapabilities(handle, MERX_PHY_REPORT_TOPOLOGY, &caps) != MERX_SUCCESS) return VEK_MERX_AQ_COMMAND_FAILED;
    const merx_phy_config config = ConfigOf(caps.bytes);
    *speeds = 0;
    for (const SpeedPhyTypes& row : kSpeedPhyTypes) {
        // One PHY type in a range is enough to report its speed. Low 0x2000 is bit 13, within
        // 12-18, and gives 0x80.
        if ((config.phy_type_low & row.low) != 0 || (config.phy_type_high & row.high) != 0) *speeds |= row.reported_as;
    }
    VekMaskedDebugPrint(kMerxLinkTrace, "Returned Phy Abilities:\n");
    VekMaskedDebugPrint(kMerxLinkTrace, "\tphy_type_low: 0x%llx\n", static_cast<unsigned long long>(config.phy_type_low));
    VekMaskedDebugPrint(kMerxLinkTrace, "\tphy_type_high: 0x%llx\n", static_cast<unsigned long long>(config.phy_type_high));
    VekMaskedDebugPrint(kMerxLinkTrace, "\tcaps: 0x%x\n", config.caps);
    VekMaskedDebugPrint(kMerxLinkTrace, "\teee_cap: 0x%x\n", config.eee_cap);
    VekMaskedDebugPrint(kMerxLinkTrace, "\teeer_value: 0x%x\n", config.eeer_value);
    VekMaskedDebugPrint(kMerxLinkTrace, "\tlink_fec_options: 0x%x\n", config.link_fec_opt);
    VekMaskedDebugPrint(kMerxLinkTrace, "\tlow_power_ctrl: 0x%x\n", config.low_power_ctrl);
    VekMaskedDebugPrint(kMerxLinkTrace, "\tqualified_module_count: \n");
    return VEK_SUCCESS;
}

// ---- Media, module type and link mode ----------------------------------------------------------

uint32_t _VekMerxGetMediaType(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Only a queue of the library's own needs no taking.
    const bool take = !(block->queue_up[MERX_UP_ADMIN] && !block->hw.tools_aq_only);
    // Taking is conditional here, so the queue is released by hand; a return added below must
    // release it too.
    bool taken = false;
    if (take) {
        // The unknown value covers a queue that could not be taken, a failed refresh and an
        // unlisted medium, so callers cannot tell them apart.
        if (_VekMerxAcquireToolsAq(handle) != VEK_SUCCESS) return kUnknownMedia;
        taken = true;
    }
    merx_port_info* port = PortOf(handle);
    uint32_t media = kUnknownMedia;
    if (merx_refresh_link_info(port) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Couldn't get link info.\n");
    } else {
        // Translates the shared code's numbering into the interface's: fiber is 1 in both, but
        // BASET goes from 2 to 0, backplane from 3 to 7 and direct attach from 4 to 6.
        switch (port->media_type) {
        case MERX_MEDIA_FIBER:
            VekMaskedDebugPrint(kMerxLinkTrace, "Media type is fiber.\n");
            media = 1;
            break;
        case MERX_MEDIA_BASET:
            VekMaskedDebugPrint(kMerxLinkTrace, "Media type is copper.\n");
            media = 0;
            break;
        case MERX_MEDIA_BACKPLANE:
            VekMaskedDebugPrint(kMerxLinkTrace, "Media type is backplane.\n");
            media = 7;
            break;
        case MERX_MEDIA_DA:
            VekMaskedDebugPrint(kMerxLinkTrace, "Media type is Direct Attach.\n");
            media = 6;
            break;
        default: VekMaskedDebugPrint(kMerxLinkTrace, "Media type unknown.\n"); break;
        }
    }
    if (taken) (void)_VekMerxReleaseToolsAq(handle);
    return media;
}

uint32_t _VekMerxGetSfpType(VEK_ADAPTER_HANDLE handle) {
    // Folds the media codes in pairs: copper and direct attach give 0, fiber and backplane give 1.
    // Unknown media, 0xFFFF, gives 3.
    switch (_VekMerxGetMediaType(handle)) {
    case 0:
    case 6: return 0;
    case 1:
    case 7: return 1;
    default: return 3;
    }
}

uint32_t _VekMerxGetLinkMode(VEK_ADAPTER_HANDLE handle) {
    // Registered before anything can fail, so every early return has a valid code to give.
    uint32_t code = VekRegisterLinkMode(kUnknownMode.code, kUnknownMode.name);
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return code;
    merx_port_info* port = PortOf(handle);
    // The query below always goes to the firmware. The mark matters if it fails: the record then
    // stays stale, and the next reader asks again.
    if (port != nullptr) port->link_stale = 1;
    merx_link_status link = {};
    if (merx_aq_link_info(port, true, &link, nullptr) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Couldn't get link info.\n");
        return code;
    }
    PrintLinkStatus(link);
    const LinkModeName mode = LinkModeOf(link.phy_type_low, link.phy_type_high);
    code = VekRegisterLinkMode(mode.code, mode.name);
    return code;
}

// Takes events off the admin receive ring, so the answer is used up: a second call returns FALSE
// until a new link event arrives. Events of other kinds are taken off as well.
BOOLEAN _VekMerxHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    merx_hw& hw = block->hw;
    if (block->csr_window || hw.mac_type == MERX_MAC_FPGA) return FALSE;
    merx_ctl_q_info& admin = hw.cq[MERX_CQ_ADMIN];
    bool changed = false;
    // Bounds the loop, so a ring that refills while it is being emptied cannot hold the caller
    // forever. With 64 entries at most 65 events are taken.
    const uint32_t limit = admin.num_rq_entries + 1u;
    for (uint32_t taken = 0; taken < limit; ++taken) {
        // The event carries no message buffer, because the opcode in the descriptor is all that is
        // needed.
        merx_rq_event_info event = {};
        uint16_t pending = 0;
        if (merx_receive_event(&hw, &admin, &event, &pending) != MERX_SUCCESS) break;
        // A link event arrives under the same opcode, 0x0607, as the link-information command. The
        // loop goes on after a match so that the ring is emptied.
        if (event.desc.opcode == merx_aqc_opc_get_link_status) changed = true;
        if (pending == 0) break;
    }
    return changed ? TRUE : FALSE;
}

// ---- FEC -------------------------------------------------------------------------------------------

VEK_STATUS _VekMerxGetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    VekMaskedDebugPrint(kMerxLibraryTrace, "Entering %s.\n", __func__);
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return FecLeave(__func__, tools.status());
    CapabilityReply caps;
    if (!FecCapabilities(handle, __func__, &caps)) return FecLeave(__func__, VEK_MERX_AQ_COMMAND_FAILED);
    const uint8_t fec = caps.bytes[merx_phy_caps::kLinkFecOptions];
    // The first match wins, so exactly one mode is returned. Automatic hides any request bits;
    // options 0x14 without it give 8, and no request at all gives 1.
    if ((caps.bytes[merx_phy_caps::kCaps] & MERX_PHY_CAPS_AUTO_FEC) != 0) *mode = kFecAuto;
    else if ((fec & kFecBaseRRequests) != 0) *mode = kFecBaseR;
    else if ((fec & kFecRsRequests) != 0) *mode = kFecRs;
    else *mode = kFecNone;
    return FecLeave(__func__, VEK_SUCCESS);
}

VEK_STATUS _VekMerxGetFecCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    VekMaskedDebugPrint(kMerxLibraryTrace, "Entering %s.\n", __func__);
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return FecLeave(__func__, tools.status());
    CapabilityReply caps;
    if (!FecCapabilities(handle, __func__, &caps)) return FecLeave(__func__, VEK_MERX_AQ_COMMAND_FAILED);
    // Reads the ability bits, not the requests. Options 0xC0 give 1 | 4 | 8 = 13; automatic mode
    // is never part of the answer.
    const uint8_t fec = caps.bytes[merx_phy_caps::kLinkFecOptions];
    *capabilities = (fec & (MERX_FEC_10G_KR_ABILITY | MERX_FEC_25G_KR_ABILITY)) != 0 ? kFecNone | kFecBaseR : kFecNone;
    if ((fec & MERX_FEC_25G_RS_CLAUSE_91_ABILITY) != 0) *capabilities |= kFecRs;
    return FecLeave(__func__, VEK_SUCCESS);
}

VEK_STATUS _VekMerxSetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VekMaskedDebugPrint(kMerxLibraryTrace, "Entering %s.\n", __func__);
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return FecLeave(__func__, tools.status());
    CapabilityReply caps;
    if (!FecCapabilities(handle, __func__, &caps)) return FecLeave(__func__, VEK_MERX_AQ_COMMAND_FAILED);
    merx_phy_config config = ConfigOf(caps.bytes);
    // Old requests are dropped first, otherwise a change from RS to BASE-R would leave both
    // requested.
    config.link_fec_opt &= kFecKeptOptions;
    // A mode other than automatic turns automatic FEC off: left on, it
    // would overrule the requested mode.
    config.caps = static_cast<uint8_t>(config.caps & ~MERX_PHY_CAPS_AUTO_FEC);
    // Asking for BASE-R and RS together, mode 12, is treated as automatic, and no single request
    // bit is set. Mode 8 sets 0x14, and mode 1 sets nothing, which turns FEC off.
    if ((mode & kFecAuto) != 0 || (mode & (kFecBaseR | kFecRs)) == (kFecBaseR | kFecRs)) {
        config.caps |= MERX_PHY_CAPS_AUTO_FEC;
    } else {
        if ((mode & kFecBaseR) != 0) config.link_fec_opt |= kFecBaseRRequests;
        if ((mode & kFecRs) != 0) config.link_fec_opt |= kFecRsRequests;
    }
    // Stored before the command is sent, so it holds the last requested mode, whatever the
    // firmware answers.
    MerxInterface(handle)->fec_mode = mode;
    const int32_t shared = merx_aq_phy_config(&MerxInterface(handle)->hw, PortOf(handle)->lport, &config, nullptr);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot set PHY configuration: %d\n", shared);
        return FecLeave(__func__, VEK_MERX_AQ_COMMAND_FAILED);
    }
    return FecLeave(__func__, VEK_SUCCESS);
}

// ---- Loopback ----------------------------------------------------------------------------------------

VEK_STATUS _VekMerxSetMacLoopback(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) || MerxInterface(handle) == nullptr) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Adapter handle is not valid: %p\n", static_cast<void*>(handle));
        return 1;
    }
    // Taken here even when a link reset already holds the queue, so that the function also works
    // when called alone.
    const LinkToolsQueue tools(handle);
    if (tools.status() != VEK_SUCCESS) return tools.status();
    const int32_t shared = merx_aq_mac_loopback(&MerxInterface(handle)->hw, enable != 0, nullptr);
    if (shared != MERX_SUCCESS) {
        VekMaskedDebugPrint(kMerxLinkTrace, "Cannot set MAC loopback - AQ command failed: %s (%s)\n",
                            _VekMerxGetStatusString(shared), _VekMerxGetLastAqErrorString(handle));
        return VEK_MERX_AQ_COMMAND_FAILED;
    }
    VekMaskedDebugPrint(kMerxLinkTrace, "MAC Loopback successfully set to %s\n", enable ? "enabled" : "disabled");
    return VEK_SUCCESS;
}

BOOLEAN _VekMerxSetLoopbackMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__) || MerxInterface(handle) == nullptr) {
        VekMaskedDebugPrint(kMerxLinkTrace, "VekMerxSetLoopbackMode: Adapter handle is invalid!\n");
        return FALSE;
    }
    // The stored mode stands for the hardware's state: a command is sent only when the two modes
    // differ.
    const uint32_t stored = handle->LinkSettings.LoopbackMode;
    if (mode == stored) return TRUE;
    VEK_STATUS status = VEK_SUCCESS;
    if (mode == kMacLoopback) {
        status = _VekMerxSetMacLoopback(handle, TRUE);
    } else if (mode == kNoLoopback) {
        // Only MAC loopback has anything to switch off; from another stored mode just the setting
        // changes.
        if (stored == kMacLoopback) status = _VekMerxSetMacLoopback(handle, FALSE);
    } else {
        return FALSE;
    }
    if (status != VEK_SUCCESS) return FALSE;
    // Stored only after success, so a failed change can be tried again and is not taken for done.
    // The link state reads this value to decide whether to report loopback.
    handle->LinkSettings.LoopbackMode = mode;
    return TRUE;
}

// ---- PHY registers -----------------------------------------------------------------------------------

VEK_STATUS _VekMerxReadPhyRegister16(VEK_ADAPTER_HANDLE, uint32_t, uint16_t*) {
    // The caller's value is left unwritten, so it must not be used after this status.
    VekMaskedDebugPrint(kAllCategories, "Cannot access PHY, function is not implemented\n");
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS _VekMerxReadPhyRegister16Ex(VEK_ADAPTER_HANDLE, uint32_t, uint32_t, uint16_t*) {
    VekMaskedDebugPrint(kAllCategories, "Cannot access PHY, function is not implemented\n");
    return VEK_NOT_IMPLEMENTED;
}

// Nothing reaches the PHY; its settings change only through the firmware's configuration command.
VEK_STATUS _VekMerxWritePhyRegister16(VEK_ADAPTER_HANDLE, uint32_t, uint16_t) {
    VekMaskedDebugPrint(kAllCategories, "Cannot access PHY, function is not implemented\n");
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS _VekMerxWritePhyRegister16Ex(VEK_ADAPTER_HANDLE, uint32_t, uint32_t, uint16_t) {
    VekMaskedDebugPrint(kAllCategories, "Cannot access PHY, function is not implemented\n");
    return VEK_NOT_IMPLEMENTED;
}

}  // extern "C"
