// The link of a 10-gigabit adapter as the diagnostics and the console see
// and choose it: the named link modes of the Q351 and Q352 over AUTOC and
// AUTOC2, the link state and capabilities, link-change detection, the PHY's
// identifier, address and media, the SFP type, the physical-layer mask and
// the flow-control pause time. The shared code does the PHY and link work.
#include "shared/varn_mac.h"
#include "shared/varn_osdep.h"
#include "shared/varn_parts_early.h"
#include "shared/varn_parts_q503.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_private.h"

namespace {

// Translates between the library's numbered link modes and the AUTOC and AUTOC2 register fields,
// and answers link, PHY and module queries for an adapter handle. Setting a mode starts from the
// AUTOC values remembered in the shared hardware structure and stores the result there for the
// next call, while reading a mode decodes the live registers. The link-state query identifies the
// PHY before it checks the link, and a down link gets a recovery step and a second check on the
// adapters that have one. The pause-time calls act on the queue the interface currently has
// selected.
constexpr uint32_t ESDP = 0x00020;
constexpr uint32_t FCTTV = 0x03200;
constexpr uint32_t LINKS = 0x042A4;
constexpr uint32_t kEicrLinkChange = 1u << 20;
constexpr uint32_t kEsdpModulePresent = 1u << 0;
constexpr uint32_t kLinksUp = 1u << 30;
constexpr uint32_t kKxBit = 1u << 9;
constexpr uint32_t kParallelShift = 7;
constexpr uint32_t kParallelMask = 3u << kParallelShift;
constexpr uint32_t kSerialShift = 16;
constexpr uint32_t kSerialMask = 3u << kSerialShift;
constexpr uint32_t kInternalPhyOnly = 1u << 24;
constexpr uint32_t kLinkMessages = 0x2000;
// The union is 0xCAA, the same six speeds that kSpeedNames lists.
constexpr uint32_t kSpeedBits = 0x2 | 0x8 | 0x20 | 0x80 | 0x400 | 0x800;
constexpr uint32_t kSfpNotPresent = 0xFFFE;

// Negative because 0 is a real value for each optional field; this is why those fields are signed.
constexpr int kKeep = -1;

// One named link mode and how SetLinkMode encodes it; kKeep leaves the
// field as it was.
struct LinkMode {
    uint32_t code;
    const char* name;
    // Stored unshifted. There is no kKeep for this field, since SetLinkMode clears the old value
    // before it puts this one in.
    uint32_t lms;
    int parallel;  // AUTOC bits 8:7
    int kx;        // AUTOC bit 9
    int serial;    // AUTOC2 bits 17:16
};

// In the order SetLinkMode compares them.
constexpr LinkMode kLinkModes[] = {
    {6, "XAUI 10gb No AN", 1, 0, kKeep, kKeep},
    {7, "CX4 10gb No AN", 1, 2, kKeep, kKeep},
    {12, "KX4 10gb No AN", 1, 1, kKeep, kKeep},
    {8, "KX/KX4 1gb/10gb", 4, 1, 1, kKeep},
    {9, "KX/KX4 1g/10g with Clause 37 1gb AN ", 6, 1, 1, kKeep},
    {13, "KX 1gb", 0, kKeep, 1, kKeep},
    {10, "BX 1gb", 0, kKeep, 0, kKeep},
    {11, "BX 1gb with Clause 37 AN", 2, kKeep, 0, kKeep},
    {14, "SFI 1gb", 0, kKeep, 0, kKeep},
    {15, "SFI 1gb with Clause 37 AN", 2, kKeep, 0, kKeep},
    {16, "SFI 10gb Serial No Backplane AN", 3, kKeep, kKeep, 2},
    {17, "KR 10gb Serial No Backplane AN", 3, kKeep, kKeep, 0},
    {18, "XFI 10gb Serial No Backplane AN", 3, kKeep, kKeep, 1},
    {19, "KR/KX4/KX 1gb/10gb No 1gb AN", 4, 1, 1, 0},
    {20, "KR/KX4/KX with Clause 37 1gb AN", 6, 1, 1, 0},
    {21, "KR/KX4/KX/SGMII 100mb/1gb/10gb", 7, 1, 1, 0},
    {22, "SGMII KX 100mb/1gb", 5, kKeep, 1, kKeep},
    {23, "SGMII SFI 100mb/1gb", 5, kKeep, 0, kKeep},
    {24, "KX/BX 1gb", 0, kKeep, 1, kKeep},
    {25, "KX/BX 1gb with Clause 37 AN", 2, kKeep, 1, kKeep},
};

// The order here is the order in which the supported modes are handed out. Each code must also be
// in kLinkModes, or it would be registered under the name "Unknown".
constexpr uint32_t kQ351Modes[] = {6, 7, 8, 9, 10, 11, 12, 13};
constexpr uint32_t kQ352Modes[] = {6, 7, 22, 23, 24, 25, 14, 15, 16, 17, 18, 19, 20, 21, 12};

// Null means the code has no table entry, as with 0, the starting code of GetLinkMode.
const LinkMode* ModeOf(uint32_t code) {
    for (const LinkMode& mode : kLinkModes) {
        if (mode.code == code) return &mode;
    }
    return nullptr;
}

// Enters the code and its name into the library's table and answers it.
uint32_t Named(uint32_t code) {
    const LinkMode* mode = ModeOf(code);
    return VekRegisterLinkMode(code, mode != nullptr ? mode->name : "Unknown");
}

// The field is not masked, so it must fit the width of the mask. For code 7 the parallel field is
// 2: bits 0x180 are cleared and 2 << 7 = 0x100 is set.
uint32_t ModeField(uint32_t value, uint32_t mask, int field, uint32_t shift) {
    return field == kKeep ? value : (value & ~mask) | (static_cast<uint32_t>(field) << shift);
}

// The PHY's own set-up, when its table has one, before the identification.
VEK_STATUS IdentifyPhy(varn_hw* hw) {
    // The result is dropped so that identification still runs when the set-up fails, and its
    // status is the one returned.
    if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
    return static_cast<VEK_STATUS>(varn_identify_phy(hw));
}

// The Q503EM_x with an external copper PHY that software manages, whose link
// events come through the PHY's alarm registers.
bool ExternalCopperManaged(VEK_ADAPTER_HANDLE handle, const varn_hw* hw) {
    // All three conditions are needed: GetLinkState and HasLinkChanged call the alarm routines
    // only after this test passes.
    return handle->MacType == VEK_MAC_VARN_Q503EM_X && hw->phy.type == varn_phy_ext_copper &&
           (hw->phy.nw_mng_if_sel & kInternalPhyOnly) == 0;
}

struct LinkCheck {
    uint32_t speed = 0;
    bool up = false;
};

// A failing check counts as no link.
LinkCheck CheckLink(varn_hw* hw, bool wait) {
    LinkCheck check;
    // Both fields are reset together, so a speed or up flag written before the failure cannot
    // reach the caller.
    if (varn_check_link(hw, &check.speed, &check.up, wait) != VARN_SUCCESS) check = LinkCheck{};
    return check;
}

struct SpeedName {
    uint32_t speed;
    const char* text;
};
constexpr SpeedName kSpeedNames[] = {
    {0x2, "10mb full link found.\n"},   {0x8, "100mb full link found.\n"}, {0x20, "1gb full link found.\n"},
    {0x80, "10gb full link found.\n"},  {0x400, "2.5gb full link found.\n"}, {0x800, "5gb full link found.\n"},
};

}  // namespace

extern "C" {

VEK_STATUS _VekVarnIdentifyPhy(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    return hw != nullptr ? IdentifyPhy(hw) : VEK_INVALID_ADAPTER_HANDLE;
}

// Works on copies of both registers, then stores and writes them. For code 19 the copy of AUTOC
// gets link mode 4, parallel 1 (0x80) and bit 9 (0x200), and bits 17:16 of AUTOC2 become 0.
VEK_STATUS _VekVarnSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t code) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const bool q352 = handle->MacType == VEK_MAC_VARN_Q352;
    // A mode is applied over what the last SetLinkMode chose, not over what
    // the link set-up may have left in the registers since.
    uint32_t autoc = hw->mac.orig_link_settings_stored ? hw->mac.orig_autoc : varn_read_reg(hw, VARN_AUTOC);
    // The condition groups as (stored && q352), so other adapters take the register value. They
    // never write it back, because the store and the write below are for the Q352 only.
    uint32_t autoc2 = hw->mac.orig_link_settings_stored && q352 ? hw->mac.orig_autoc2 : varn_read_reg(hw, VARN_AUTOC2);
    // The mode is OR-ed in below, so old bits left here would mix with the new ones.
    autoc &= ~VARN_AUTOC_LMS_MASK;
    if (const LinkMode* mode = ModeOf(code)) {
        autoc |= mode->lms << VARN_AUTOC_LMS_SHIFT;
        autoc = ModeField(autoc, kParallelMask, mode->parallel, kParallelShift);
        autoc = ModeField(autoc, kKxBit, mode->kx, 9);
        autoc2 = ModeField(autoc2, kSerialMask, mode->serial, kSerialShift);
    }
    // AUTOC2 goes out before AUTOC, so the serial selection is already in place when the AUTOC
    // write restarts negotiation.
    if (q352) {
        hw->mac.orig_autoc2 = autoc2;
        varn_write_reg(hw, VARN_AUTOC2, autoc2);
    }
    // The stored value leaves out the restart bit, which goes only to the register; the next call
    // then starts from the pure mode selection.
    hw->mac.orig_autoc = autoc;
    varn_write_reg(hw, VARN_AUTOC, autoc | VARN_AUTOC_AN_RESTART);
    if (q352) (void)varn_reset_pipeline_q352(hw);
    // From here on, later calls build on the stored values instead of reading the registers.
    hw->mac.orig_link_settings_stored = true;
    return VEK_SUCCESS;
}

// Starts from code 0, named "Unknown", and keeps it when no combination below matches. The result
// reflects what the registers hold now, not what SetLinkMode stored.
uint32_t _VekVarnGetLinkMode(VEK_ADAPTER_HANDLE handle) {
    uint32_t code = Named(0);
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return code;
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    const uint32_t autoc2 = varn_read_reg(hw, VARN_AUTOC2);
    const uint32_t lms = (autoc & VARN_AUTOC_LMS_MASK) >> VARN_AUTOC_LMS_SHIFT;
    const uint32_t parallel = (autoc & kParallelMask) >> kParallelShift;
    const bool kx = (autoc & kKxBit) != 0;
    const uint32_t serial = (autoc2 & kSerialMask) >> kSerialShift;
    // These three modes are decoded alike for every MAC type, and the branches below leave them
    // unchanged. A parallel value of 3 stays unknown.
    if (lms == 1) {
        if (parallel == 2) code = 7;
        if (parallel == 0) code = 6;
        if (parallel == 1) code = 12;
    }
    // The MAC type has to decide, because table rows share encodings: link mode 0 with bit 9 clear
    // is code 10 on the Q351 but 14 on the Q352, and with bit 9 set it is 13 or 24.
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        if (!kx) {
            if (lms == 2) code = 11;
            if (lms == 0) code = 10;
        } else if (lms == 0) {
            code = 13;
        } else if (parallel == 1 && lms == 6) {
            code = 9;
        } else if (parallel == 1 && lms == 4) {
            code = 8;
        }
    } else if (handle->MacType == VEK_MAC_VARN_Q352) {
        if (lms == 2) {
            code = kx ? 25 : 15;
        } else if (lms == 0) {
            code = kx ? 24 : 14;
        } else if (lms == 5) {
            code = kx ? 22 : 23;
        } else if (lms == 3) {
            // The serial field picks the 10-gigabit variant: 2 gives 16, 1 gives 18 and 0 gives
            // 17, while 3 leaves the code as it was.
            code = serial == 2 ? 16 : serial == 1 ? 18 : serial == 0 ? 17 : code;
        } else if (parallel == 1 && kx && serial == 0) {
            // Undoes the encoding of codes 19 to 21, which differ only in the link mode: 4, 6 or
            // 7.
            code = lms == 4 ? 19 : lms == 6 ? 20 : lms == 7 ? 21 : code;
        }
    }
    return Named(code);
}

// A caller can pass null modes to learn the count first. The array then needs room for 8 entries
// on the Q351 or 15 on the Q352.
VEK_STATUS _VekVarnGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count) {
    const uint32_t* list = nullptr;
    uint32_t length = 0;
    if (handle->MacType == VEK_MAC_VARN_Q351) {
        list = kQ351Modes;
        length = sizeof(kQ351Modes) / sizeof(kQ351Modes[0]);
    } else if (handle->MacType == VEK_MAC_VARN_Q352) {
        list = kQ352Modes;
        length = sizeof(kQ352Modes) / sizeof(kQ352Modes[0]);
    }
    // Set before the support test, so an unsupported adapter reports a count of 0 along with the
    // error.
    if (count != nullptr) *count = length;
    if (list == nullptr) return VEK_FEATURE_NOT_SUPPORTED;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t code = Named(list[i]);
        if (modes != nullptr) modes[i] = code;
    }
    return VEK_SUCCESS;
}

// Copies the settings kept in the handle; no register is read.
VEK_STATUS _VekVarnGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings) {
    if (settings == nullptr) return 1;
    if (VarnInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    *static_cast<VEK_LINK_SETTINGS*>(settings) = handle->LinkSettings;
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetMediaType(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 0xFFFF;
    // Folds the shared code's media numbers into the library's own: 1, 2 and 6 all become 1. The
    // value 0xFFFF stands both for a null hardware pointer and for a type not listed.
    switch (varn_get_media_type(hw)) {
        case 1:
        case 2:
        case 6:
            VekMaskedDebugPrint(kLinkMessages, "Media type is fiber.\n");
            return 1;
        case 3:
            VekMaskedDebugPrint(kLinkMessages, "Media type is QSFP.\n");
            return 2;
        case 4:
            VekMaskedDebugPrint(kLinkMessages, "Media type is copper.\n");
            return 0;
        case 5:
            VekMaskedDebugPrint(kLinkMessages, "Media type is SerDes.\n");
            return 3;
        default:
            return 0xFFFF;
    }
}

// More than a passive read: it identifies the PHY and, when the link is down, may reset the link
// or service the PHY's alarms before it fills the record.
VEK_STATUS _VekVarnGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    VEK_LINK_STATE* state = static_cast<VEK_LINK_STATE*>(record);
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || state == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(kLinkMessages, "Checking for loopback mode\n");
    // Preset because the status of the loopback query is ignored.
    uint32_t loopback = VEK_LOOPBACK_MODE_NONE;
    (void)_VekVarnGetLoopbackMode(handle, &loopback);
    state->LoopbackMode = loopback;
    VekMaskedDebugPrint(kLinkMessages, "No loopback mode. reading the LINKS register 0x42A4.\n");
    (void)IdentifyPhy(hw);
    LinkCheck link = CheckLink(hw, false);
    // One reset and one new check, with no loop, so a port without a partner is still reported as
    // down.
    if (!link.up && hw->phy.multispeed_fiber) {
        (void)VekResetLink(handle, nullptr, nullptr);
        link = CheckLink(hw, false);
    }
    // The pending PHY alarm is handled before the link is checked again, this time with the wait
    // flag set.
    if (!link.up && ExternalCopperManaged(handle, hw)) {
        (void)varn_handle_lasi(hw);
        link = CheckLink(hw, true);
    }
    state->Size = sizeof(VEK_LINK_STATE);
    if (link.up) {
        VekMaskedDebugPrint(kLinkMessages, "Links up bit Bit 30 indicates adapter has link.\n");
        state->LinkEstablished = 1;
        state->MediaPresent = 1;
        // The table's keys are the shared code's speed bits and go into the record as they are:
        // 0x80 prints the 10gb text and is stored as 0x80.
        for (const SpeedName& speed : kSpeedNames) {
            if (speed.speed != link.speed) continue;
            VekMaskedDebugPrint(kLinkMessages, "%s", speed.text);
            state->LinkSpeedDuplex = speed.speed;
        }
    } else {
        VekMaskedDebugPrint(kLinkMessages, "No Link according to bit 30 of LINKS register.\n");
        state->LinkSpeedDuplex = 0;
        state->LinkEstablished = 0;
        state->MediaPresent = 0;
    }
    // This is the advertised setting from the handle, not a result negotiated with the partner.
    state->LinkFlowControl = handle->LinkSettings.AutoNegAdvertisedFlowControl;
    state->MediaType = _VekVarnGetMediaType(handle);
    VekMaskedDebugPrint(kLinkMessages, "VekVarnGetLinkState: returning(%08X)\n", 0u);
    VekMaskedDebugPrint(kLinkMessages, " LinkEstablished = %d\n", static_cast<int>(state->LinkEstablished));
    VekMaskedDebugPrint(kLinkMessages, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
    VekMaskedDebugPrint(kLinkMessages, " MediaType       = %d\n", static_cast<int>(state->MediaType));
    VekMaskedDebugPrint(kLinkMessages, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
    return VEK_SUCCESS;
}

// Tries the interrupt cause first, then the test that suits the port type; a port of neither type
// reports no change.
BOOLEAN _VekVarnHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return FALSE;
    if ((varn_read_reg(hw, VARN_EICR) & kEicrLinkChange) != 0) return TRUE;
    if (hw->phy.multispeed_fiber) {
        const bool module_pin = (varn_read_reg(hw, ESDP) & kEsdpModulePresent) != 0;
        const bool up = (varn_read_reg(hw, LINKS) & kLinksUp) != 0;
        // This tests a condition, not a transition: the answer stays TRUE for as long as the pin
        // bit and the link bit are both clear.
        return !module_pin && !up ? TRUE : FALSE;
    }
    if (ExternalCopperManaged(handle, hw)) {
        bool changed = false;
        if (varn_get_lasi_ext_t_q503em(hw, &changed) != VARN_SUCCESS) return FALSE;
        // A reported change also sets up the internal PHY again, so calling this function can
        // alter the hardware.
        if (changed) (void)varn_setup_internal_phy(hw);
        return changed ? TRUE : FALSE;
    }
    return FALSE;
}

VEK_STATUS _VekVarnGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || capabilities == nullptr) return 1;
    (void)IdentifyPhy(hw);
    // Preset to 0 because the status of the query is ignored; the autonegotiation flag is read
    // only to satisfy the call.
    uint32_t speed = 0;
    bool autoneg = false;
    (void)varn_get_link_capabilities(hw, &speed, &autoneg);
    *capabilities = speed & kSpeedBits;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* identifier) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || identifier == nullptr) return 1;
    // An identifier of 0 means not yet identified. Later calls answer from the stored value
    // without touching the PHY.
    if (hw->phy.id == 0) (void)varn_identify_phy(hw);
    *identifier = hw->phy.id;
    return VEK_SUCCESS;
}

// Address 0 is also a valid answer, so it does not by itself show a bad handle.
uint32_t _VekVarnGetPhyAddress(VEK_ADAPTER_HANDLE handle) {
    const varn_hw* hw = VarnHw(handle);
    return hw != nullptr ? hw->phy.addr : 0;
}

VEK_STATUS _VekVarnSetPhyAddress(VEK_ADAPTER_HANDLE handle, uint32_t address) {
    varn_hw* hw = VarnHw(handle);
    // PHY addresses on the management bus are five bits wide, so 31 is the highest. Only the
    // stored address changes here.
    if (hw == nullptr || address >= 32) return 1;
    hw->phy.addr = address;
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetSfpType(VEK_ADAPTER_HANDLE handle) {
    const varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 2;
    const uint32_t type = hw->phy.sfp_type;
    // Must come before the range test, since 0xFFFE is also above 16 and would otherwise answer 3
    // instead of 2.
    if (type == kSfpNotPresent) return 2;
    if (type > 16) return 3;
    // Direct-attach copper and the 1-Gb/s copper modules answer 0, the
    // optical modules 1.
    return type == 0 || type == 3 || type == 4 || (type >= 7 && type <= 10) ? 0 : 1;
}

VEK_STATUS _VekVarnGetSupportedPhysicalLayerType(VEK_ADAPTER_HANDLE handle, uint64_t* layers) {
    varn_hw* hw = VarnHw(handle);
    if (layers == nullptr) return 1;
    *layers = 0;
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // An empty cage is not an error: the caller gets success with an empty mask.
    if (hw->phy.sfp_type == kSfpNotPresent) return VEK_SUCCESS;
    uint64_t mask = varn_get_supported_physical_layer(hw);
    // The library numbers five layers differently from the shared code.
    struct Move {
        uint32_t from;
        uint32_t to;  // bit of the 64-bit pair of words
    };
    // Bits not listed pass through unchanged. A mask of 0x24000 (bits 14 and 17) becomes
    // 0x180000000 (bits 31 and 32).
    constexpr Move kMoves[] = {{14, 31}, {15, 29}, {16, 30}, {17, 32}, {18, 33}};
    uint64_t moved = 0;
    for (const Move& move : kMoves) {
        if ((mask & (uint64_t{1} << move.from)) == 0) continue;
        mask &= ~(uint64_t{1} << move.from);
        // The 64-bit one is needed because targets 32 and 33 lie beyond a 32-bit shift.
        moved |= uint64_t{1} << move.to;
    }
    *layers = mask | moved;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || value == nullptr) return 1;
    const uint32_t queue = VarnInterface(handle)->CurrentTxQueue;
    // Two queues share a register, the even one in the low half. Queue 5 reads 0x3200 + 4 * 2 =
    // 0x3208 and takes the high half.
    const uint32_t timers = varn_read_reg(hw, FCTTV + 4 * (queue / 2));
    *value = (queue % 2 == 0 ? timers : timers >> 16) & 0xFFFF;
    return VEK_SUCCESS;
}

// Each register holds the timers of two queues: only the chosen queue's half
// changes, so setting one queue's pause time leaves its neighbour's alone.
VEK_STATUS _VekVarnSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t value) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t queue = VarnInterface(handle)->CurrentTxQueue;
    const uint32_t offset = FCTTV + 4 * (queue / 2);
    const uint32_t timers = varn_read_reg(hw, offset);
    const uint32_t shift = queue % 2 == 0 ? 0 : 16;
    // The value is cut to 16 bits so it cannot spill into the other half. With queue 5, timers
    // 0xAAAA5555 and value 0x1234, the register becomes 0x12345555.
    varn_write_reg(hw, offset, (timers & ~(0xFFFFu << shift)) | ((value & 0xFFFF) << shift));
    return VEK_SUCCESS;
}

}  // extern "C"
