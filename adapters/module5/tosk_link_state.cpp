// Link state, link reset and flow control of a 40-gigabit adapter, and its
// PHY registers through the firmware or MDIO.
#include <cstring>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_ext_phy.h"
#include "tosk_flash.h"
#include "tosk_link.h"
#include "tosk_nvm_contents.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_phy.h"
#include "tosk_private.h"
#include "tosk_registers.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

namespace abilities = tosk_aqc::phy_abilities;
namespace config = tosk_aqc::phy_config;

// While this bit is clear in InitFlags, _VekToskGetLinkState reads the MAC register instead of
// asking the firmware.
constexpr uint32_t kAdminQueueInitFlag = 0x10000000u;
constexpr uint32_t kLinkStatusRegister = 0x1E2420;
// Belongs to the abilities byte, not the FEC byte, where 0x10 is a separate bit. The
// auto-negotiation branch of ResetWithSettings also sets it, as part of 0x18, so it has to be
// cleared after that branch.
constexpr uint8_t kAutoFecAbility = 0x10;
// Bit 0x01 is the transmit side and 0x02 the receive side. Both users clear the pair before
// setting new bits, otherwise a pause direction could never be turned off.
constexpr uint8_t kPauseBits = 0x03;

// Both conditions must hold. The answer steers the order of loopback and configuration, the
// one-speed rule, and the route to the PHY registers.
bool FirmwareSixOnFirstMac(VEK_ADAPTER_HANDLE handle, tosk_hw* hw) {
    return handle->MacType == VEK_MAC_TOSK_PF && hw->aq.fw_maj_ver >= 6;
}

// The library's speed bit of the link-speed byte.
uint32_t LibrarySpeed(uint32_t link_speed) {
    // Every set bit contributes its row, so a byte with several speeds gives a combined word: 0x18
    // becomes 0x80 | 0x200 = 0x280. A byte of 0 gives 0.
    constexpr struct {
        uint8_t link;
        uint32_t library;
    } kSpeeds[] = {{0x01, 0x400}, {0x02, 0x8},   {0x04, 0x20},  {0x08, 0x80},
                   {0x10, 0x200}, {0x20, 0x100}, {0x40, 0x1000}, {0x80, 0x800}};
    uint32_t speed = 0;
    for (const auto& row : kSpeeds) {
        if ((link_speed & row.link) != 0) speed |= row.library;
    }
    return speed;
}

// The link-speed byte a library speed word asks for; 0x8000 is the
// device's default speed.
uint8_t LinkSpeedByte(VEK_ADAPTER_HANDLE handle, uint32_t speed) {
    // Not an exact inverse of LibrarySpeed: 0x4 and 0x8 both ask for link bit 0x02. Library bits
    // without a row are dropped, so 0x28 gives 0x02 | 0x04 = 0x06.
    constexpr struct {
        uint32_t library;
        uint8_t link;
    } kSpeeds[] = {{0x400, 0x01}, {0x4, 0x02},   {0x8, 0x02},   {0x20, 0x04},  {0x80, 0x08},
                   {0x200, 0x10}, {0x100, 0x20}, {0x1000, 0x40}, {0x800, 0x80}};
    uint8_t link = 0;
    for (const auto& row : kSpeeds) {
        if ((speed & row.library) != 0) link |= row.link;
    }
    // The default is added to whatever other speeds were named, not put in their place. A nonzero
    // second_mac_loopback_register is tested first and wins over the device IDs.
    if ((speed & 0x8000u) != 0) {
        link |= ToskPrivate(handle)->second_mac_loopback_register != 0                ? 0x10
                : handle->DeviceId == 0x158A || handle->DeviceId == 0x158B ? 0x40
                                                                                     : 0x08;
    }
    return link;
}

// The speed bit of the register's speed code (bits 27-29 of 0x1E2420).
uint32_t RegisterSpeed(uint32_t code, bool second_mac) {
    // Codes 2 to 4 mean different speeds on the two MACs: code 2 is 0x80 on the first and 0x400 on
    // the second. Codes 5 to 7 give 0, an unknown speed.
    switch (code) {
    case 0:
        return 0x8;
    case 1:
        return 0x20;
    case 2:
        return second_mac ? 0x400 : 0x80;
    case 3:
        return second_mac ? 0x800 : 0x200;
    case 4:
        return second_mac ? 0x80 : 0x100;
    default:
        return 0;
    }
}

// A failed read gives 0, which callers cannot tell from loopback being off.
uint32_t CurrentLoopback(VEK_ADAPTER_HANDLE handle) {
    uint32_t mode = 0;
    if (_VekToskGetLoopbackMode(handle, &mode) != VEK_SUCCESS) return 0;
    return mode;
}

// Called on both the register path and the firmware path, after the record is filled.
void PrintLinkState(const VEK_LINK_STATE* state) {
    VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Link status: %s, speed: 0x%X, loopback: 0x%X\n",
                        state->LinkEstablished ? "UP" : "DOWN", state->LinkSpeedDuplex, state->LoopbackMode);
}

// The 16-byte PHY configuration the abilities describe.
void ConfigFromAbilities(const uint8_t* caps, uint8_t* request) {
    // The FEC byte is left out on purpose: its layout needs masking, so each caller sets kFec
    // itself. Callers pass a zeroed request, so any byte not copied here goes out as 0.
    std::memcpy(request + config::kPhyType, caps + abilities::kPhyType, 4);
    request[config::kLinkSpeed] = caps[abilities::kLinkSpeed];
    request[config::kAbilities] = caps[abilities::kAbilities];
    std::memcpy(request + config::kEeeCapability, caps + abilities::kEeeCapability, 2);
    std::memcpy(request + config::kEeer, caps + abilities::kEeer, 4);
    request[config::kD3Lpan] = caps[abilities::kD3Lpan];
    request[config::kPhyTypeExt] = caps[abilities::kPhyTypeExt];
}

}  // namespace

extern "C" {

// Fills only the fields the register and the loopback query can give and leaves the others as they
// were, so _VekToskGetLinkState zeroes the record first.
VEK_STATUS _VekToskReadMacLinkStatus(VEK_ADAPTER_HANDLE handle, VEK_LINK_STATE* state) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || state == nullptr) return VEK_INVALID_PARAMETER;
    // Bit 30 is link up and bits 27 to 29 the speed code. For 0x58000000 the link is up and the
    // code is 3: speed 0x200 on the first MAC, 0x800 on the second.
    const uint32_t value = tosk_rd32(hw, kLinkStatusRegister);
    state->Size = sizeof(VEK_LINK_STATE);
    state->LinkEstablished = (value & 0x40000000u) != 0;
    // The register has no separate media bit here, so media counts as present only while the link
    // is up.
    state->MediaPresent = state->LinkEstablished;
    state->LinkSpeedDuplex = RegisterSpeed((value >> 27) & 7u, handle->MacType == VEK_MAC_TOSK_SDM_PF);
    state->LoopbackMode = CurrentLoopback(handle);
    return VEK_SUCCESS;
}

// The record is zeroed before anything is read, so a query that fails further on leaves its field
// 0 and the call still succeeds. Only a null argument, or failure to acquire the tools queue,
// makes the firmware path return an error.
VEK_STATUS _VekToskGetLinkState(VEK_ADAPTER_HANDLE handle, void* record) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    auto* state = static_cast<VEK_LINK_STATE*>(record);
    std::memset(state, 0, sizeof(*state));
    if (hw->is_fpga || (handle->InitFlags & kAdminQueueInitFlag) == 0) {
        const VEK_STATUS status = _VekToskReadMacLinkStatus(handle, state);
        PrintLinkState(state);
        return status;
    }
    // From here to the release there must be no early return, or the tools queue would stay
    // acquired.
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    state->Size = sizeof(VEK_LINK_STATE);
    // The media bit and speed below come from hw->link_info, so this request and the status call
    // have to precede them.
    hw->get_link_info = 1;
    // Starts false, so a status call that fails without writing it reports the link as down.
    bool up = false;
    (void)tosk_get_link_status(hw, &up);
    state->LinkEstablished = up ? 1 : 0;
    state->MediaPresent = (hw->link_info.link_info & TOSK_LINK_MEDIA_AVAILABLE) != 0;
    state->LoopbackMode = CurrentLoopback(handle);
    // A PHY that cannot be read leaves the state 0; the rest of the link still tells.
    uint32_t autoneg = 0;
    if (tosk_get_qsm_link_mode(handle, &autoneg) == VEK_SUCCESS) {
        state->AutoNegotiationState = autoneg;
    } else {
        VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Can't read AutoNegotiation mode.\n");
    }
    state->LinkSpeedDuplex = LibrarySpeed(hw->link_info.link_speed);
    state->MediaType = _VekToskGetMediaType(handle);
    uint32_t fec = 0;
    // An unreadable FEC mode is not an error; the field keeps the 0 it was cleared to.
    if (VekGetFecMode(handle, &fec) == VEK_SUCCESS) state->FecMode = fec;
    state->LinkFlowControl = hw->fc.current_mode;
    _VekToskReleaseToolsAq(handle);
    PrintLinkState(state);
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

// Pause frames through the firmware-assisted register access: the
// transmit side in 0x1E4640, the receive side in 0x1E2400 (+ 4 x port).
uint8_t SetFlowControlRegisters(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, uint32_t flow_control) {
    // In these two modes the base registers are used whatever the port is. Otherwise each port has
    // its own register 4 bytes on: port 2 uses 0x1E4648 and 0x1E2408.
    const bool plain = _VekToskGetFlashProgrammingMode(handle) != 0 || ToskPrivate(handle)->direct_access != 0;
    const uint32_t r = plain ? 0 : 4u * hw->port;
    // Collects the bits for the PHY's abilities byte while the MAC registers are written, so both
    // sides follow the same request. Request 1 is receive, 2 transmit, 3 both; a value above 3
    // writes no register and returns 0.
    uint8_t pause = 0;
    uint32_t value = 0;
    // Bits 3 and 4 form one field, cleared before bit 3 is set: 0x1F becomes 0x07, then 0x0F. The
    // other bits keep their values.
    if (flow_control == 2 || flow_control == 3) {
        (void)_VekToskReadRegisterViaFw(handle, 0x1E4640 + r, &value);
        (void)_VekToskWriteRegisterViaFw(handle, 0x1E4640 + r, (value & ~0x18u) | 0x08u);
        pause |= 0x01;
    }
    // Exchanges bit 2 for bit 3 and keeps the rest, so 0x05 becomes 0x09.
    if (flow_control == 1 || flow_control == 3) {
        (void)_VekToskReadRegisterViaFw(handle, 0x1E2400 + r, &value);
        (void)_VekToskWriteRegisterViaFw(handle, 0x1E2400 + r, (value & ~0x4u) | 0x8u);
        pause |= 0x02;
    }
    // Turning pause off clears just the two-bit field on the transmit side, but writes the receive
    // register and 0x1C0980 as whole zeros.
    if (flow_control == 0) {
        (void)_VekToskReadRegisterViaFw(handle, 0x1E4640 + r, &value);
        (void)_VekToskWriteRegisterViaFw(handle, 0x1E4640 + r, value & ~0x18u);
        (void)_VekToskWriteRegisterViaFw(handle, 0x1E2400 + r, 0);
        (void)_VekToskWriteRegisterViaFw(handle, 0x1C0980 + r, 0);
    }
    return pause;
}

// The reset proper, once the settings are known; the caller fills the
// link state and frees the settings.
VEK_STATUS ResetWithSettings(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, const VEK_LINK_SETTINGS& settings) {
    const uint32_t loopback = settings.LoopbackMode;
    // Loopback has to be off before a normal configuration is applied, and MAC loopback on this
    // firmware is set ahead of it too. Other modes wait until the PHY has taken the configuration,
    // at the end of this function.
    if (loopback == 0 || (loopback == 1 && FirmwareSixOnFirstMac(handle, hw))) {
        if (_VekToskSetLoopbackMode(handle, loopback) == 0) {
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Failed to set Loopback mode = 0x%X\n", loopback);
            return VEK_TOSK_RESET_FAILED;
        }
    }
    // The capabilities serve only the warnings about unsupported speeds below, yet failing to read
    // them ends the reset.
    uint32_t capabilities = 0;
    const VEK_STATUS caps_status = _VekToskGetLinkCapabilities(handle, &capabilities);
    if (caps_status != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Failed to get link capabilities\n");
        return caps_status;
    }
    uint8_t caps[abilities::kSize] = {};
    int32_t read = tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr);
    uint32_t phy_type = 0;
    std::memcpy(&phy_type, caps + abilities::kPhyType, sizeof(phy_type));
    // An answer with no PHY type in either field would make a configuration that names no PHY. The
    // abilities are then asked for again with the other form of the query; a first read that
    // failed is not repeated.
    if (read == TOSK_SUCCESS && phy_type == 0 && caps[abilities::kPhyTypeExt] == 0) {
        read = tosk_aq_get_phy_capabilities(hw, false, true, caps, nullptr);
    }
    if (read != TOSK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Failed to get PHY capabilities\n");
        return VEK_TOSK_RESET_FAILED;
    }
    uint8_t request[16] = {};
    ConfigFromAbilities(caps, request);
    // The settings' FEC request, the family's FecMode word at byte 32:
    // 2 automatic, 4 KR, 8 RS.
    uint32_t fec = 0;
    std::memcpy(&fec, settings.Reserved + 7, sizeof(fec));
    // 0xE3 clears bits 2 to 4, the three FEC request bits, so at most one is set again below. KR
    // and RS together (0xC) count as automatic and give 0x10; a request of 0 leaves all three
    // clear.
    uint8_t fec_byte = caps[abilities::kFec] & 0xE3;
    if ((fec & 0x2u) != 0 || (fec & 0xCu) == 0xCu) {
        fec_byte |= 0x10;
    } else if ((fec & 0x4u) != 0) {
        fec_byte |= 0x04;
    } else if ((fec & 0x8u) != 0) {
        fec_byte |= 0x08;
    }
    request[config::kFec] = fec_byte;
    uint8_t ability = caps[abilities::kAbilities];
    uint32_t speed = 0;
    // Either branch sets 0x08; the difference is 0x10, which auto-negotiation sets and a forced
    // speed clears. Forced, 0x1B becomes 0x03 | 0x08 = 0x0B.
    if (settings.AutoNegEnabled) {
        ability |= 0x18;
        speed = settings.AutoNegAdvertisedSpeedDuplex;
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "Autoneg link reset\n");
        // A warning only: the speed is still sent, and the firmware decides.
        if ((speed & ~capabilities) != 0) VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "AutoNeg an unsupported speed\n");
    } else {
        ability = static_cast<uint8_t>((ability & 0xE7) | 0x08);
        speed = settings.ForcedSpeedDuplex;
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "Forced link reset\n");
        if ((speed & ~capabilities) != 0) VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "Forcing an unsupported speed\n");
    }
    // The old pause bits go first, so a direction no longer wanted does not survive from the
    // abilities. The MAC's pause registers are written by this call, before the checks below can
    // end the reset.
    ability = static_cast<uint8_t>(ability & ~kPauseBits);
    ability |= SetFlowControlRegisters(handle, hw, settings.AutoNegAdvertisedFlowControl);
    const uint8_t speed_byte = LinkSpeedByte(handle, speed);
    request[config::kLinkSpeed] = speed_byte;
    if (FirmwareSixOnFirstMac(handle, hw)) {
        // This firmware runs exactly one speed unless the PHY negotiates FEC itself.
        const bool one_speed = speed_byte != 0 && (speed_byte & (speed_byte - 1)) == 0;
        // Looks at the abilities as the PHY reported them, because the local copy may have gained
        // the same bit from the auto-negotiation branch.
        if ((caps[abilities::kAbilities] & kAutoFecAbility) == 0 && !one_speed) {
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: \n");
            return VEK_TOSK_RESET_FAILED;
        }
        ability = static_cast<uint8_t>(ability & ~kAutoFecAbility);
    }
    if (hw->dev_caps.flex10_enable) {
        VekMaskedDebugPrint(TOSK_DEBUG_ALL, "Speed & duplex settings are not available in current mode\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    // Overwrites the abilities byte copied earlier, now that speed mode, pause and FEC bits are
    // settled. The restart bit makes the new configuration take effect on the link.
    request[config::kAbilities] = ability | TOSK_ABILITY_ATOMIC_RESTART;
    if (tosk_aq_set_phy_config(hw, request, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: AQ set link settings failed\n");
        return VEK_TOSK_RESET_FAILED;
    }
    // Any nonzero loopback is applied on top of the finished configuration, including MAC loopback
    // that was already set at the start. A failure here has its own status, which tells it from
    // one before the configuration was sent.
    if (loopback != 0 && _VekToskSetLoopbackMode(handle, loopback) == 0) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Failed to set Loopback mode = 0x%X\n", loopback);
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Works on a private copy of the settings, taken from the caller or, when `requested` is null,
// from the adapter. Once the copy is allocated, all paths meet at the end, where `result` is
// filled and the copy freed, even if the reset failed.
VEK_STATUS _VekToskResetLink(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* requested, VEK_LINK_SETTINGS* result) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(0x11000, "Entering %s\n", __func__);
    // A partitioned function shares the port: its link is not its own to reset.
    if (hw->dev_caps.npar_enable) return VEK_SUCCESS;
    auto* settings = static_cast<VEK_LINK_SETTINGS*>(VEK_ALLOCATE(sizeof(VEK_LINK_SETTINGS)));
    if (settings == nullptr) return VEK_NOT_ENOUGH_SPACE;
    std::memset(settings, 0, sizeof(*settings));
    VEK_STATUS status = VEK_SUCCESS;
    // An FPGA gets no PHY configuration, only the loopback mode. Without requested settings it
    // takes the ordinary path.
    if (handle->MacType == VEK_MAC_TOSK_PF && hw->is_fpga && requested != nullptr && !hw->dev_caps.flex10_enable) {
        if (_VekToskSetLoopbackMode(handle, requested->LoopbackMode) == 0) {
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Cannot set Loopback = 0x%X\n", requested->LoopbackMode);
            status = VEK_TOSK_RESET_FAILED;
        }
    } else {
        (void)_VekToskHasLinkChanged(handle);
        if (requested != nullptr) {
            *settings = *requested;
            // Stored before the reset runs, so the handle holds the latest request whatever the
            // outcome.
            handle->LinkSettings = *requested;
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "VekToskResetLink - New specified settings:\n");
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, " AutoNegEnabled               = %d\n",
                                int(settings->AutoNegEnabled));
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, " AutoNegAdvertisedFlowControl = 0x%X\n",
                                settings->AutoNegAdvertisedFlowControl);
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                                settings->AutoNegAdvertisedSpeedDuplex);
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, " ForcedSpeedDuplex            = 0x%X\n",
                                settings->ForcedSpeedDuplex);
            VekMaskedDebugPrint(TOSK_DEBUG_ERROR, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
        } else {
            (void)VekGetLinkSettings(handle, settings);
        }
        status = ResetWithSettings(handle, hw, *settings);
    }
    if (result != nullptr) (void)VekGetLinkState(handle, result);
    VEK_FREE(settings);
    return status;
}

// Unlike ResetWithSettings, this changes only the PHY's advertised pause bits, not the MAC's pause
// registers. `failures` is cleared first and gathers a flag for each step that fails.
int32_t tosk_set_flow_control(tosk_hw* hw, uint8_t* failures, bool atomic_restart) {
    const uint32_t requested = hw->fc.requested_mode;
    // Request 1 is receive only, 2 transmit only and 3 both; any other value advertises no pause.
    const uint8_t pause = requested == 1 ? 0x02 : requested == 2 ? 0x01 : requested == 3 ? 0x03 : 0x00;
    *failures = 0;
    uint8_t caps[abilities::kSize] = {};
    int32_t status = tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr);
    if (status != TOSK_SUCCESS) {
        *failures |= 0x01;
        return status;
    }
    const uint8_t ability = static_cast<uint8_t>((caps[abilities::kAbilities] & ~kPauseBits) | pause);
    // The configuration is sent only if the pause bits change, which spares the link a needless
    // restart. With request 1, 0x3B becomes 0x3A and is sent, while 0x3A stays as it is and is
    // skipped.
    if (ability != caps[abilities::kAbilities]) {
        uint8_t request[16] = {};
        ConfigFromAbilities(caps, request);
        uint8_t next = atomic_restart ? ability | TOSK_ABILITY_ATOMIC_RESTART : ability;
        // Done on the byte to be sent, after the comparison, so this bit alone never triggers a
        // configuration.
        if (hw->mac_type == TOSK_MAC_PF && hw->aq.fw_maj_ver > 5) next = static_cast<uint8_t>(next & ~kAutoFecAbility);
        request[config::kAbilities] = next;
        // Only the low five bits carry over from the abilities: 0xF3 is sent as 0x13.
        request[config::kFec] = caps[abilities::kFec] & 0x1F;
        status = tosk_aq_set_phy_config(hw, request, nullptr);
        if (status != TOSK_SUCCESS) *failures |= 0x02;
    }
    // The link information is refreshed even when nothing was sent. One failure is forgiven: the
    // second try comes a second later, and only its failure sets the flag.
    if (tosk_update_link_info(hw) != TOSK_SUCCESS) {
        tosk_msec_delay(1000);
        status = tosk_update_link_info(hw);
        if (status != TOSK_SUCCESS) {
            *failures |= 0x04;
            return status;
        }
    }
    return status;
}

}  // extern "C"

// ---------------------------------------------------------------- PHY registers

namespace {

// The minor version matters only for major 1: 1.9 and 2.0 pass, 1.8 does not.
bool ApiAtLeast19(tosk_hw* hw) { return hw->aq.api_maj_ver > 1 || (hw->aq.api_maj_ver == 1 && hw->aq.api_min_ver >= 9); }

// The first two both go through AdminPhyAccess and differ only in its `select` argument; kMdio
// drives the bus directly.
enum class PhyPath { kAdminSelected, kAdmin, kMdio };

PhyPath PathOf(VEK_ADAPTER_HANDLE handle, tosk_hw* hw) {
    // Tested first, so the device IDs excluded below matter only with an older API. Device 0x1586
    // with firmware 6 and API 1.8 ends on the MDIO path.
    if (ApiAtLeast19(hw)) return PhyPath::kAdminSelected;
    if (FirmwareSixOnFirstMac(handle, hw) && handle->DeviceId != 0x1586 && handle->DeviceId != 0x1589) {
        return PhyPath::kAdmin;
    }
    return PhyPath::kMdio;
}

// The mask keeps the index inside the four-entry tables; 5 would become 1.
uint32_t CurrentIndex(VEK_ADAPTER_HANDLE handle) { return ToskPrivate(handle)->phy_port_index & 3u; }

// `value` is the input of a write and the output of a read, and a failed read leaves it untouched.
// The tools queue is held for just this one command and released whether or not it succeeds.
VEK_STATUS AdminPhyAccess(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, bool select, bool write, uint32_t device,
                          uint32_t reg, uint16_t* value) {
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_WRITE, "ERROR: Failed to aquire Tool AQ.\n");
        return acquired;
    }
    // This table is filled by _VekToskGetPhyAddress, which maps each port to its interface.
    const uint8_t mdio = static_cast<uint8_t>(ToskPrivate(handle)->phy_mdio_interfaces[CurrentIndex(handle)]);
    VEK_STATUS result = VEK_SUCCESS;
    const uint8_t device_address = static_cast<uint8_t>(device);
    if (write) {
        const int32_t status =
            tosk_aq_write_phy_register(hw, 1, device_address, false, select, mdio, reg, *value, nullptr);
        if (status != TOSK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: can't write PHY register via AQ command.\n");
            result = VEK_TOSK_PHY_FAILED;
        }
    } else {
        // The command returns 32 bits, of which the register's 16 are kept.
        uint32_t read = 0;
        const int32_t status =
            tosk_aq_read_phy_register(hw, 1, device_address, false, select, mdio, reg, &read, nullptr);
        if (status != TOSK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_READ, "ERROR: can't read PHY register via AQ command.\n");
            result = VEK_TOSK_PHY_FAILED;
        } else {
            *value = static_cast<uint16_t>(read);
        }
    }
    _VekToskReleaseToolsAq(handle);
    return result;
}

// Reads the table as it stands; _VekToskGetPhyAddress fills it from the device while all four
// entries are 0.
uint8_t CurrentPhyAddress(VEK_ADAPTER_HANDLE handle) {
    return static_cast<uint8_t>(handle->ExternalPhyAddresses[CurrentIndex(handle)]);
}

}  // namespace

extern "C" {

VEK_STATUS _VekToskWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VekMaskedDebugPrint(TOSK_DEBUG_WRITE, "PHY register write: %02X.%04X = %04X\n", device, reg, value);
    VEK_STATUS status = VEK_SUCCESS;
    const PhyPath path = PathOf(handle, hw);
    // The admin path takes the full register number, while MDIO cuts it to 16 bits.
    if (path != PhyPath::kMdio) {
        status = AdminPhyAccess(handle, hw, path == PhyPath::kAdminSelected, true, device, reg, &value);
    } else {
        const int32_t written = tosk_write_phy_register(hw, static_cast<uint8_t>(device), static_cast<uint16_t>(reg),
                                                        CurrentPhyAddress(handle), value);
        if (written != TOSK_SUCCESS) {
            // The two messages tell an unknown access mode from a bus failure; the caller gets the
            // same status for both.
            VekMaskedDebugPrint(TOSK_DEBUG_WRITE, written == TOSK_ERR_UNKNOWN_PHY
                                                 ? "ERROR: unidentified phy access mode for write register.\n"
                                                 : "ERROR: write PHY register failure.\n");
            status = VEK_TOSK_PHY_FAILED;
        }
    }
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Exiting %s - status 0x%08X\n", __func__, status);
    return status;
}

VEK_STATUS _VekToskReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    const PhyPath path = PathOf(handle, hw);
    if (path != PhyPath::kMdio) {
        status = AdminPhyAccess(handle, hw, path == PhyPath::kAdminSelected, false, device, reg, value);
    } else {
        const int32_t read = tosk_read_phy_register(hw, static_cast<uint8_t>(device), static_cast<uint16_t>(reg),
                                                    CurrentPhyAddress(handle), value);
        if (read != TOSK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_READ, read == TOSK_ERR_UNKNOWN_PHY
                                                ? "ERROR: unidentified phy access mode for read register.\n"
                                                : "ERROR: read PHY register failure.\n");
            status = VEK_TOSK_PHY_FAILED;
        }
    }
    // Logged only on success, since after a failure `value` may never have been written.
    if (status == VEK_SUCCESS)
        VekMaskedDebugPrint(TOSK_DEBUG_READ, "PHY register read: %02X.%04X = %04X\n", device, reg, *value);
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Exiting %s - status 0x%08X\n", __func__, status);
    return status;
}

VEK_STATUS _VekToskReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return _VekToskReadPhyRegister16Ex(handle, 1, reg, value);
}

VEK_STATUS _VekToskWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return _VekToskWritePhyRegister16Ex(handle, 1, reg, value);
}

// A register read that an unsettled MDIO bus may garble: a value counts once
// it comes back twice.
VEK_STATUS _VekToskReadPhyRegisterSafe16Ex(VEK_ADAPTER_HANDLE handle, uint32_t device, uint32_t reg, uint16_t* value) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    // Stays a failure if three good reads bring three different values.
    VEK_STATUS status = VEK_TOSK_PHY_FAILED;
    // One read through the firmware is enough here. The choice rests on MAC and firmware version
    // alone, without the API version and device IDs that PathOf weighs.
    if (FirmwareSixOnFirstMac(handle, hw)) {
        status = AdminPhyAccess(handle, hw, false, false, device, reg, value);
    } else {
        uint16_t seen[3] = {};
        for (unsigned attempt = 0; attempt < 3; ++attempt) {
            // The pause lets the bus settle between reads, so a value that needs all three costs a
            // full second of waiting.
            if (attempt > 0) VekDelayMilliseconds(500);
            const int32_t read = tosk_read_phy_register(hw, static_cast<uint8_t>(device), static_cast<uint16_t>(reg),
                                                        CurrentPhyAddress(handle), &seen[attempt]);
            if (read != TOSK_SUCCESS) {
                status = VEK_TOSK_PHY_FAILED;
                break;
            }
            bool repeated = false;
            // Compares with all earlier reads, not just the last: 0x1234, 0xFFFF, 0x1234 yields
            // 0x1234 on the third.
            for (unsigned earlier = 0; earlier < attempt; ++earlier) repeated |= seen[earlier] == seen[attempt];
            if (repeated) {
                *value = seen[attempt];
                VekMaskedDebugPrint(TOSK_DEBUG_READ, "PHY register read: %02X.%04X = %04X\n", device, reg, *value);
                status = VEK_SUCCESS;
                break;
            }
        }
    }
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Exiting %s - status 0x%08X\n", __func__, status);
    return status;
}

VEK_STATUS _VekToskGetPhyId(VEK_ADAPTER_HANDLE handle, uint32_t* phy_id) {
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering: %s\n", __func__);
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr || phy_id == nullptr) return VEK_INVALID_PARAMETER;
    // The ID is read once and then served from the private block. Zero and the not-read marker
    // both mean there is none yet, so a PHY that answers 0 is read again at each call.
    if (block->ext_phy_id != 0 && block->ext_phy_id != TOSK_PHY_ID_NOT_READ) {
        *phy_id = block->ext_phy_id;
        return VEK_SUCCESS;
    }
    uint32_t id = 0;
    // This device gives a 16-bit ID in a register of its own, read with the double-check; the
    // upper half of the result is 0.
    if (handle->DeviceId == 0x37D3) {
        uint16_t value = 0;
        const VEK_STATUS status = _VekToskReadPhyRegisterSafe16Ex(handle, 0, 0x019F, &value);
        if (status != VEK_SUCCESS) return status;
        id = value;
    } else {
        uint16_t high = 0;
        uint16_t low = 0;
        // Registers 2 and 3 of device 1 are the two halves of the identifier in IEEE 802.3 clause
        // 45. High 0x0154 and low 0x1234 make 0x01541234.
        VEK_STATUS status = _VekToskReadPhyRegister16Ex(handle, 1, 2, &high);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "%s returns PHY ID = 0x%X\n", __func__, *phy_id);
            return status;
        }
        status = _VekToskReadPhyRegister16Ex(handle, 1, 3, &low);
        if (status != VEK_SUCCESS) return status;
        id = uint32_t(high) << 16 | low;
    }
    // Stored only after every read has succeeded, so half an ID is never kept.
    block->ext_phy_id = id;
    *phy_id = id;
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "%s returns PHY ID = 0x%X\n", __func__, id);
    return VEK_SUCCESS;
}

// Loads the address and interface tables on first use, then answers for the current port.
// 0xFFFFFFFF means the adapter has no private block.
uint32_t _VekToskGetPhyAddress(VEK_ADAPTER_HANDLE handle) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return 0xFFFFFFFFu;
    tosk_hw* hw = &block->hw;
    bool none = true;
    // One nonzero address is enough to count the table as loaded; if all four are 0, the load runs
    // again.
    for (uint32_t entry = 0; entry < 4; ++entry) none &= handle->ExternalPhyAddresses[entry] == 0;
    if (none) {
        for (uint32_t entry = 0; entry < 4; ++entry) {
            (void)_VekToskGetExternalPhyAddress(handle, hw->func_caps.mdio_port_num, entry,
                                                &handle->ExternalPhyAddresses[entry]);
        }
        // Each port's MDIO interface is the one of the PF the NVM puts there.
        for (uint32_t pf = 0; pf < 4; ++pf) {
            uint32_t port = 0;
            if (_VekToskReadPfPortNumber(handle, pf, &port, nullptr, 0) == VEK_SUCCESS && port < 4) {
                block->phy_mdio_interfaces[port] = pf;
            }
        }
    }
    return handle->ExternalPhyAddresses[CurrentIndex(handle)];
}

}  // extern "C"
