// Link set-up of the embedded Q503 variants: the internal link block (KR,
// KX4, SGMII, SFI) programmed over the sideband, the retimer behind a
// Q503EM_x SFP cage, the external 10GBASE-T PHY's internal link, and the
// family's flow-control set-up and autonegotiation.
#include <initializer_list>

#include "varn_mac.h"
#include "varn_osdep.h"
#include "varn_parts_q503.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Internal-link registers of port 0; port 1's sit 0x4000 higher (the KX4
// link control excepted).
constexpr uint32_t kLinkControl = 0x420C;
constexpr uint32_t kAdvertisement = 0x422C;
constexpr uint32_t kLinkStatus = 0x4200;
constexpr uint32_t kPartnerAbility = 0x436C;
constexpr uint32_t kSgmiiControl = 0x42A0;
constexpr uint32_t kLaneMode = 0x5054;
constexpr uint32_t kForcedTuning = 0x4010;
constexpr uint32_t kReceiverTraining = 0x4B00;
constexpr uint32_t kTxEqualiser0 = 0x4634;
constexpr uint32_t kTxEqualiser1 = 0x4638;
constexpr uint32_t kRxSettings = 0x4E00;
constexpr uint32_t kPmdControl = 0x05520;
constexpr uint32_t kKx4LinkControl = 0x004C;
constexpr uint32_t kKx4DeviceType = 2;

constexpr uint32_t kRestart = 1u << 31;
constexpr uint32_t kAutonegEnable = 1u << 29;
constexpr uint32_t kAdvertise1G = 1u << 16;
constexpr uint32_t kAdvertise10G = 1u << 18;
constexpr uint32_t kForcedSpeedMask = 0x7u << 8;
constexpr uint32_t kPauseSymmetric = 1u << 28;
constexpr uint32_t kPauseAsymmetric = 1u << 29;
// Covers bits 25 to 30, so the restart bit, bit 31 of the same register, survives when the field
// is replaced.
constexpr uint32_t kLaneModeField = 0x3Fu << 25;
constexpr uint32_t kMngIfSelInternalLink = 1u << 24;

// Retimer registers as port 0 sees them. Each further port adds 0x1000, so the first one becomes
// 0x22B0 on port 1.
constexpr uint16_t kRetimerHostEdc = 0x12B0;
constexpr uint16_t kRetimerHostEq = 0x12AD;
constexpr uint16_t kRetimerLineEdc = 0x1AB0;
constexpr uint16_t kRetimerLineEq = 0x1AAD;

// Any non-zero lan_id gets the offset: 0x420C stays as it is on port 0 and becomes 0x820C on port
// 1.
uint32_t PortRegister(const varn_hw* hw, uint32_t port0) { return port0 + (hw->bus.lan_id != 0 ? 0x4000 : 0); }

int32_t ReadSideband(varn_hw* hw, uint32_t port0, uint32_t* value, uint32_t device_type = 0) {
    return varn_read_nexa_sb_reg(hw, PortRegister(hw, port0), device_type, value);
}

int32_t WriteSideband(varn_hw* hw, uint32_t port0, uint32_t value, uint32_t device_type = 0) {
    return varn_write_nexa_sb_reg(hw, PortRegister(hw, port0), device_type, value);
}

// Read, change, write back: a failed read is answered.
template <typename Change>
int32_t Modify(varn_hw* hw, uint32_t port0, Change change) {
    uint32_t value = 0;
    const int32_t status = ReadSideband(hw, port0, &value);
    // Nothing is written after a failed read, since the zero in value would otherwise wipe the
    // bits that the change means to keep.
    if (status != VARN_SUCCESS) return status;
    return WriteSideband(hw, port0, change(value));
}

// On varn_mac_q503em_x this bit picks between two ways to run the internal link: set means KR
// autonegotiation, clear means a forced speed through varn_set_internal_link_speed_q503em.
bool SelectionBit24(const varn_hw* hw) { return (hw->phy.nw_mng_if_sel & kMngIfSelInternalLink) != 0; }

// Strict IEEE forbids receive pause alone; the default mode is full.
int32_t CheckRequestedMode(varn_hw* hw, const char* function) {
    if (hw->fc.strict_ieee && hw->fc.requested_mode == varn_fc_rx_pause) {
        varn_hw_dbg("%s: varn_fc_rx_pause not valid in strict IEEE mode\n\n", function);
        return VARN_ERR_INVALID_LINK_SETTINGS;
    }
    // The resolved mode is stored in hw, so later steps such as FcAutonegResult copy a concrete
    // mode and not the default marker.
    if (hw->fc.requested_mode == varn_fc_default) hw->fc.requested_mode = varn_fc_full;
    return VARN_SUCCESS;
}

// The pause bits of the advertisement for the requested mode, or false for
// a mode out of range.
bool PauseBits(uint32_t mode, uint32_t* bits) {
    switch (mode) {
        case varn_fc_none:
            *bits = 0;
            return true;
        case varn_fc_tx_pause:
            *bits = kPauseAsymmetric;
            return true;
        // Receive-only pause shares the pattern of full, so the advertisement alone does not tell
        // the two apart; only requested_mode still does.
        case varn_fc_rx_pause:
        case varn_fc_full:
            *bits = kPauseSymmetric | kPauseAsymmetric;
            return true;
        default:
            return false;
    }
}

// Gate for the flow-control autonegotiation functions. The disable flag is tested first, so no
// link query is made when varn_setup_fc_Q503em has set it. The link check's status is not used:
// link_up starts false, and only a reported link lets negotiation go on.
bool FcAutonegAllowed(varn_hw* hw, const char* function) {
    if (hw->fc.disable_fc_autoneg) {
        varn_hw_dbg("%s: Flow control autoneg is disabled\n", function);
        return false;
    }
    uint32_t speed = 0;
    bool link_up = false;
    (void)varn_check_link(hw, &speed, &link_up, false);
    if (!link_up) {
        varn_hw_dbg("%s: The link is down\n", function);
        return false;
    }
    return true;
}

// Closing step of each varn_fc_autoneg function. After a negotiation current_mode is left as it
// stands; in every other case the requested mode becomes the current one, so the port still ends
// up with a defined mode.
void FcAutonegResult(varn_hw* hw, bool negotiated) {
    if (negotiated) {
        hw->fc.fc_was_autonegged = true;
        return;
    }
    hw->fc.fc_was_autonegged = false;
    hw->fc.current_mode = hw->fc.requested_mode;
}

int32_t CheckModule(varn_hw* hw, bool* linear) {
    return varn_supported_sfp_modules_Q503em(hw, linear);
}

}  // namespace

extern "C" {

// Sets the restart bit in the link control and, on varn_mac_q503em_a, in the lane mode register as
// well. The set-up functions call it last, after their own register changes, so the restart works
// on the new settings. A failure on the first register skips the second.
int32_t varn_restart_an_internal_phy_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = Modify(hw, kLinkControl, [](uint32_t v) { return v | kRestart; });
    if (status == VARN_SUCCESS && hw->mac.type == varn_mac_q503em_a) {
        status = Modify(hw, kLaneMode, [](uint32_t v) { return v | kRestart; });
    }
    if (status != VARN_SUCCESS) varn_hw_dbg("%s: Auto-negotiation did not complete\n", __func__);
    return status;
}

int32_t varn_set_kr_speeds_q503em(varn_hw* hw, uint32_t speed) {
    VARN_DEBUG_FUNC();
    uint32_t value = 0;
    int32_t status = ReadSideband(hw, kLinkControl, &value);
    if (status != VARN_SUCCESS) return status;
    // Both speed bits are cleared before the requested ones are added, so an earlier advertisement
    // does not linger. A speed of 10G and 1G together sets bits 16, 18 and 29; a speed with
    // neither leaves autonegotiation on with no speed advertised here.
    value = (value | kAutonegEnable) & ~(kAdvertise1G | kAdvertise10G);
    if ((speed & VARN_LINK_SPEED_10GB_FULL) != 0) value |= kAdvertise10G;
    if ((speed & VARN_LINK_SPEED_1GB_FULL) != 0) value |= kAdvertise1G;
    (void)WriteSideband(hw, kLinkControl, value);
    // This MAC type also needs its lane mode field set for KR. 0x48000000 sets bits 27 and 30
    // within the field, and the mask clears whatever SGMII or SFI set-up left there.
    if (hw->mac.type == varn_mac_q503em_a) {
        status = ReadSideband(hw, kLaneMode, &value);
        if (status != VARN_SUCCESS) return status;
        (void)WriteSideband(hw, kLaneMode, (value & ~kLaneModeField) | 0x48000000u);
    }
    return varn_restart_an_internal_phy_q503em(hw);
}

int32_t varn_setup_kr_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // With 2.5G advertised the KR registers are left untouched and the call counts as a success,
    // as it does while a reset is blocked.
    if ((hw->phy.autoneg_advertised & VARN_LINK_SPEED_2_5GB_FULL) != 0) return VARN_SUCCESS;
    if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
    return varn_set_kr_speeds_q503em(hw, hw->phy.autoneg_advertised);
}

int32_t varn_setup_kx4_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // One KX4 link control serves both ports: no port offset.
    uint32_t value = 0;
    int32_t status = varn_read_nexa_sb_reg(hw, kKx4LinkControl, kKx4DeviceType, &value);
    if (status != VARN_SUCCESS) return status;
    const uint32_t advertised = hw->phy.autoneg_advertised;
    // True only when 2.5G is the sole speed within the 0x4A0 mask. That case turns autonegotiation
    // off and sets bits 8, 9, 10 and 30; it sets no restart bit, unlike the other branch.
    if ((advertised & 0x4A0) == VARN_LINK_SPEED_2_5GB_FULL) {
        value = (value & ~kAutonegEnable) | 0x40000700u;
    } else {
        // Bit 30 is dropped along with the old speed bits because the 2.5G branch sets it. Note
        // that 10G is bit 17 in this register, while the KR link control uses bit 18.
        value &= ~((1u << 16) | (1u << 17) | (1u << 30));
        value |= kAutonegEnable;
        if ((advertised & VARN_LINK_SPEED_10GB_FULL) != 0) value |= 1u << 17;
        if ((advertised & VARN_LINK_SPEED_1GB_FULL) != 0) value |= 1u << 16;
        value |= kRestart;
    }
    return varn_write_nexa_sb_reg(hw, kKx4LinkControl, kKx4DeviceType, value);
}

// Read-modify-write steps on the receiver training, both transmit equalisers and the PMD control,
// then a restart. The first failing access ends the sequence, so the restart happens only after
// every register has been changed.
int32_t varn_tune_internal_link_q503em_x(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = Modify(hw, kReceiverTraining, [](uint32_t v) { return v | (1u << 4); });
    for (uint32_t reg : {kTxEqualiser0, kTxEqualiser1}) {
        // Tested at the top of the loop, this catches a failure of the training step on the first
        // pass and of the first equaliser on the second. The second equaliser's status is caught
        // by the condition after the loop.
        if (status != VARN_SUCCESS) return status;
        status = Modify(hw, reg, [](uint32_t v) { return v & ~((1u << 6) | (1u << 15) | (1u << 16)); });
    }
    if (status == VARN_SUCCESS) status = Modify(hw, kPmdControl, [](uint32_t v) { return v | 0x8000000Eu; });
    if (status != VARN_SUCCESS) return status;
    return varn_restart_an_internal_phy_q503em(hw);
}

// Forces one speed with autonegotiation off, on varn_mac_q503em_x only. The speed is compared for
// equality, so a mask holding both 1G and 10G is refused with VARN_ERR_LINK_SETUP before any
// register is touched. Callers that hold a mask must reduce it first, as
// varn_setup_mac_link_t_Q503em does.
int32_t varn_set_internal_link_speed_q503em(varn_hw* hw, uint32_t speed) {
    VARN_DEBUG_FUNC();
    if (hw->mac.type != varn_mac_q503em_x) return VARN_ERR_LINK_SETUP;
    uint32_t forced = 0;
    if (speed == VARN_LINK_SPEED_1GB_FULL) forced = 2;
    else if (speed == VARN_LINK_SPEED_10GB_FULL) forced = 4;
    else return VARN_ERR_LINK_SETUP;
    uint32_t value = 0;
    int32_t status = ReadSideband(hw, kLinkControl, &value);
    if (status != VARN_SUCCESS) return status;
    // The speed code goes into bits 8 to 10: 1G gives 2 << 8 = 0x200 and 10G gives 4 << 8 = 0x400.
    // Autonegotiation is cleared in the same write.
    value = (value & ~(kForcedSpeedMask | kAutonegEnable)) | (forced << 8);
    status = WriteSideband(hw, kLinkControl, value);
    if (status != VARN_SUCCESS) return status;
    return varn_tune_internal_link_q503em_x(hw);
}

// Selects the SFI lane mode for exactly one speed; like the forced-speed function it rejects a
// combined mask. 1G sets bit 29 of the field and 10G sets bits 28 and 29, and the restart then
// follows.
int32_t varn_set_sfi_speed_q503em_a(varn_hw* hw, uint32_t speed) {
    VARN_DEBUG_FUNC();
    uint32_t mode = 0;
    if (speed == VARN_LINK_SPEED_1GB_FULL) mode = 0x20000000u;
    else if (speed == VARN_LINK_SPEED_10GB_FULL) mode = 0x30000000u;
    else return VARN_ERR_LINK_SETUP;
    uint32_t value = 0;
    const int32_t status = ReadSideband(hw, kLaneMode, &value);
    if (status != VARN_SUCCESS) return status;
    (void)WriteSideband(hw, kLaneMode, (value & ~kLaneModeField) | mode);
    return varn_restart_an_internal_phy_q503em(hw);
}

int32_t varn_get_ext_t_link_q503em(varn_hw* hw, bool* link_up) {
    VARN_DEBUG_FUNC();
    uint16_t value = 0;
    int32_t status = varn_read_phy_reg(hw, 0x0001, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    // The link bit of this MDIO status register latches low, so the first read may report a drop
    // that is already over. The second read gives the present state. On failure link_up is left
    // unchanged.
    if (status == VARN_SUCCESS) status = varn_read_phy_reg(hw, 0x0001, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    if (status != VARN_SUCCESS) return status;
    *link_up = (value & (1u << 2)) != 0;
    return VARN_SUCCESS;
}

int32_t varn_setup_internal_phy_t_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (varn_get_media_type(hw) != varn_media_type_copper) return VARN_ERR_CONFIG;
    // Only varn_mac_q503em_x with the selection bit clear has to follow the external PHY's speed.
    // All other cases let KR negotiate between 10G and 1G and need no look at the external link.
    if (!(hw->mac.type == varn_mac_q503em_x && !SelectionBit24(hw))) {
        return varn_set_kr_speeds_q503em(hw, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL);
    }
    bool link_up = false;
    int32_t status = varn_get_ext_t_link_q503em(hw, &link_up);
    // A link that is down is no error: the internal link stays as it is and success is returned,
    // so the call has to be repeated once the external link is up.
    if (status != VARN_SUCCESS || !link_up) return status;
    uint16_t speed_word = 0;
    status = varn_read_phy_reg(hw, 0xC800, VARN_MDIO_AUTO_NEG_DEV_TYPE, &speed_word);
    if (status != VARN_SUCCESS) return status;
    // The link is checked again after the speed read, so a speed word taken while the link was
    // dropping is not used to force the internal side.
    status = varn_get_ext_t_link_q503em(hw, &link_up);
    if (status != VARN_SUCCESS || !link_up) return status;
    // Only the low three bits count. A word ending in 5 forces 1G and one ending in 7 forces 10G;
    // any other value is refused and leaves the internal link unchanged.
    switch (speed_word & 0x7) {
        case 5:
            return varn_set_internal_link_speed_q503em(hw, VARN_LINK_SPEED_1GB_FULL);
        case 7:
            return varn_set_internal_link_speed_q503em(hw, VARN_LINK_SPEED_10GB_FULL);
        default:
            return VARN_ERR_INVALID_LINK_SETTINGS;
    }
}

int32_t varn_setup_mac_link_t_Q503em(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    // Reduces the mask to the single speed that the forced-speed function accepts. 10G wins when
    // both are requested, and 1G is taken when 10G is absent. The external PHY still receives the
    // whole mask below.
    const uint32_t forced =
        (speed & VARN_LINK_SPEED_10GB_FULL) != 0 ? VARN_LINK_SPEED_10GB_FULL : VARN_LINK_SPEED_1GB_FULL;
    if (hw->mac.type == varn_mac_q503em_x && !SelectionBit24(hw)) {
        const int32_t status = varn_set_internal_link_speed_q503em(hw, forced);
        if (status != VARN_SUCCESS) return status;
    }
    return varn_setup_phy_link_speed(hw, speed, autoneg_wait_to_complete);
}

int32_t varn_setup_sgmii(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    int32_t status = Modify(hw, kLinkControl, [](uint32_t v) {
        // Bit 9 is code 2 in the forced speed field, the same 1G code that
        // varn_set_internal_link_speed_q503em uses.
        return (v & ~(kForcedSpeedMask | kAutonegEnable)) | (1u << 9) | (1u << 12) | (1u << 13);
    });
    if (status == VARN_SUCCESS) status = Modify(hw, kSgmiiControl, [](uint32_t v) { return v | (1u << 12) | (1u << 19); });
    if (status == VARN_SUCCESS) {
        // The mask clears bits 27 to 30 only. Bits 25 and 26 need no clearing because 0x26000000
        // sets both, so the whole lane mode field ends up defined whatever it held before.
        status = Modify(hw, kLaneMode, [](uint32_t v) { return (v & ~(0xFu << 27)) | 0x26000000u; });
    }
    if (status == VARN_SUCCESS) status = varn_restart_an_internal_phy_q503em(hw);
    if (status != VARN_SUCCESS) return status;
    return varn_setup_phy_link_speed(hw, speed, autoneg_wait_to_complete);
}

// Counterpart of varn_setup_sgmii with no forced speed: the speed field stays zero, and bits 12
// and 19 of the SGMII control are cleared where the other function sets them. The lane mode value
// also differs, with bit 30 in place of bit 29.
int32_t varn_setup_sgmii_fw(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    uint32_t control = 0;
    int32_t status = ReadSideband(hw, kLinkControl, &control);
    if (status != VARN_SUCCESS) return status;
    control = (control & ~(kForcedSpeedMask | kAutonegEnable)) | (1u << 12) | (1u << 13);
    status = WriteSideband(hw, kLinkControl, control);
    if (status == VARN_SUCCESS) {
        status = Modify(hw, kSgmiiControl, [](uint32_t v) { return v & ~((1u << 12) | (1u << 19)); });
    }
    // Writes the control word computed above a second time, after the SGMII control has changed.
    // It is not read again, so both writes carry the same value.
    if (status == VARN_SUCCESS) status = WriteSideband(hw, kLinkControl, control);
    if (status == VARN_SUCCESS) {
        status = Modify(hw, kLaneMode, [](uint32_t v) { return (v & ~(0xFu << 27)) | 0x46000000u; });
    }
    if (status != VARN_SUCCESS) return status;
    (void)varn_restart_an_internal_phy_q503em(hw);
    return varn_setup_phy_link_speed(hw, speed, autoneg_wait_to_complete);
}

// Sets up the retimer and the internal link for the module in the cage. An empty cage returns
// success with nothing programmed, so start-up does not fail for want of a module. With the
// selection bit clear, speed must be exactly 1G or 10G, because the final forced-speed call
// refuses a mask, by then after the retimer writes.
int32_t varn_setup_mac_link_sfp_q503em(varn_hw* hw, uint32_t speed, bool) {
    VARN_DEBUG_FUNC();
    bool linear = false;
    int32_t status = CheckModule(hw, &linear);
    if (status == VARN_ERR_SFP_NOT_PRESENT) return VARN_SUCCESS;
    if (status != VARN_SUCCESS) return status;
    const uint16_t port = static_cast<uint16_t>(0x1000 * hw->bus.lan_id);
    const uint16_t edc = linear ? 5 : 9;
    // On the KR path only the host-side register is written, and it takes the value that depends
    // on the module. On the path below the host side gets a fixed 9 and the line side takes the
    // module's value.
    if (SelectionBit24(hw)) {
        (void)varn_set_kr_speeds_q503em(hw, speed);
        return varn_write_link(hw, hw->link.addr, static_cast<uint16_t>(kRetimerHostEdc + port), edc);
    }
    (void)varn_write_link(hw, hw->link.addr, static_cast<uint16_t>(kRetimerHostEq + port), 0);
    (void)varn_write_link(hw, hw->link.addr, static_cast<uint16_t>(kRetimerHostEdc + port), 9);
    (void)varn_write_link(hw, hw->link.addr, static_cast<uint16_t>(kRetimerLineEq + port),
                          (speed & VARN_LINK_SPEED_10GB_FULL) != 0 ? 0 : 0x8000);
    (void)varn_write_link(hw, hw->link.addr, static_cast<uint16_t>(kRetimerLineEdc + port), edc);
    return varn_set_internal_link_speed_q503em(hw, speed);
}

int32_t varn_setup_mac_link_sfp_q503a(varn_hw* hw, uint32_t speed, bool) {
    VARN_DEBUG_FUNC();
    bool linear = false;
    int32_t status = CheckModule(hw, &linear);
    if (status == VARN_ERR_SFP_NOT_PRESENT) return VARN_SUCCESS;
    if (status != VARN_SUCCESS) return status;
    if (hw->device_id == 0x15C4) {
        // Bits 20 and 21 form one field here: 0 for a linear module, 1 otherwise. Both are cleared
        // first so that no earlier module's setting remains.
        status = Modify(hw, kLaneMode, [linear](uint32_t v) {
            v &= ~(0x3u << 20);
            return linear ? v : v | (1u << 20);
        });
        if (status != VARN_SUCCESS) return status;
        return varn_set_sfi_speed_q503em_a(hw, speed);
    }
    (void)varn_set_kr_speeds_q503em(hw, speed);
    // The PHY register accesses below depend on this address, so 0 and 0xFFFF are turned away
    // before the first of them.
    if (hw->phy.addr == 0 || hw->phy.addr == 0xFFFF) {
        varn_hw_dbg("%s: Invalid NW_MNG_IF_SEL.MDIO_PHY_ADD value\n", __func__);
        return VARN_ERR_PHY_ADDR_INVALID;
    }
    uint16_t value = 0;
    status = varn_read_phy_reg(hw, 0x019F, 0, &value);
    if (status != VARN_SUCCESS) return status;
    // When the register reads 16, the instance counts too: lan_id 1 on instance 1 gives index 3
    // and register 0x42B0. Otherwise lan_id alone decides, and the same port uses 0x22B0.
    const uint32_t index = value == 16 ? hw->bus.lan_id + 2u * hw->bus.instance_id : hw->bus.lan_id;
    const uint32_t reg = kRetimerHostEdc + 0x1000 * index;
    status = varn_read_phy_reg(hw, reg, 0, &value);
    if (status != VARN_SUCCESS) return status;
    // Bits 2 and 3 are cleared before the new value goes in. Going from 9 to a linear module gives
    // 1 | 5 = 5; without the clearing the result would be 0xD.
    value = static_cast<uint16_t>((value & ~0xCu) | (linear ? 5 : 9));
    status = varn_write_phy_reg(hw, reg, 0, value);
    if (status != VARN_SUCCESS) return status;
    // The value read back is dropped, but a failing read makes the whole set-up fail.
    return varn_read_phy_reg(hw, reg, 0, &value);
}

// Settles the requested mode for every device and rejects a bad one, then programs the
// advertisement only for the device IDs listed first. No restart is issued here, unlike in
// varn_setup_fc_backplane_q503em_a.
int32_t varn_setup_fc_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t checked = CheckRequestedMode(hw, __func__);
    if (checked != VARN_SUCCESS) return checked;
    uint32_t pause = 0;
    if (!PauseBits(hw->fc.requested_mode, &pause)) {
        varn_hw_dbg("%s: Flow control param set incorrectly\n\n", __func__);
        return VARN_ERR_CONFIG;
    }
    switch (hw->device_id) {
        case 0x15AB:
        case 0x15C2:
        case 0x15C3: {
            uint32_t value = 0;
            const int32_t status = ReadSideband(hw, kAdvertisement, &value);
            if (status != VARN_SUCCESS) return status;
            value = (value & ~(kPauseSymmetric | kPauseAsymmetric)) | pause;
            // With this flag set FcAutonegAllowed answers false, so later autonegotiation calls
            // fall back to the requested mode.
            hw->fc.disable_fc_autoneg = true;
            return WriteSideband(hw, kAdvertisement, value);
        }
        case 0x15B0:
            hw->fc.disable_fc_autoneg = true;
            return VARN_SUCCESS;
        default:
            return VARN_SUCCESS;
    }
}

int32_t varn_setup_fc_backplane_q503em_a(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t checked = CheckRequestedMode(hw, __func__);
    if (checked != VARN_SUCCESS) return checked;
    uint32_t value = 0;
    const int32_t status = ReadSideband(hw, kAdvertisement, &value);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: Auto-Negotiation did not complete\n", __func__);
        return status;
    }
    uint32_t pause = 0;
    if (!PauseBits(hw->fc.requested_mode, &pause)) {
        varn_hw_dbg("%s: Flow control param set incorrectly\n\n", __func__);
        return VARN_ERR_CONFIG;
    }
    (void)WriteSideband(hw, kAdvertisement, (value & ~(kPauseSymmetric | kPauseAsymmetric)) | pause);
    // Pause bits are exchanged during autonegotiation, so the partner learns of the new ones only
    // through a restart.
    return varn_restart_an_internal_phy_q503em(hw);
}

int32_t varn_setup_fc_fw_phy(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Resolved before the firmware link set-up runs, so requested_mode no longer holds the default
    // marker by then.
    if (hw->fc.requested_mode == varn_fc_default) hw->fc.requested_mode = varn_fc_full;
    return varn_setup_fw_link(hw);
}

void varn_fc_autoneg_backplane_q503em_a(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    bool negotiated = false;
    if (FcAutonegAllowed(hw, __func__)) {
        uint32_t status_word = 0;
        uint32_t local = 0;
        uint32_t partner = 0;
        // The conditions run in order and stop at the first failure: bit 28 of the link status
        // must be set before the local and partner words are read. Any failure leaves negotiated
        // false, and the requested mode applies.
        const bool read = ReadSideband(hw, kLinkStatus, &status_word) == VARN_SUCCESS &&
                          (status_word & (1u << 28)) != 0 &&
                          ReadSideband(hw, kAdvertisement, &local) == VARN_SUCCESS &&
                          ReadSideband(hw, kPartnerAbility, &partner) == VARN_SUCCESS;
        if (!read) {
            varn_hw_dbg("%s: Auto-Negotiation did not complete\n", __func__);
        } else {
            // The local masks match kPauseSymmetric and kPauseAsymmetric as written by the set-up,
            // whereas the partner word carries its pause bits at 10 and 11.
            negotiated = varn_negotiate_fc(hw, local, partner, 0x10000000, 0x20000000, 0x400, 0x800) == VARN_SUCCESS;
        }
    }
    FcAutonegResult(hw, negotiated);
}

void varn_fc_autoneg_sgmii_q503em_a(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    bool negotiated = false;
    if (FcAutonegAllowed(hw, __func__)) {
        uint32_t data[4] = {};
        if (varn_fw_phy_request(hw, 3, data) != VARN_SUCCESS || (data[0] & (1u << 24)) == 0) {
            varn_hw_dbg("%s: Auto-Negotiation did not complete\n", __func__);
        } else {
            // One firmware word holds both sides, so it is passed twice with different masks: bits
            // 21 and 20 for the local side, 29 and 28 for the partner. It is used only if bit 24
            // is set.
            negotiated = varn_negotiate_fc(hw, data[0], data[0], 0x200000, 0x100000, 0x20000000, 0x10000000) ==
                         VARN_SUCCESS;
        }
    }
    FcAutonegResult(hw, negotiated);
}

void varn_fc_autoneg_fiber_q503em_a(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Nothing is negotiated on fiber: the requested mode is always taken over as the current one.
    FcAutonegResult(hw, false);
}

// Forces 10G with the same code 4 as varn_set_internal_link_speed_q503em, then sets tuning,
// receive and training bits. Each step runs only if the one before succeeded. It neither checks
// the MAC type nor restarts the internal link, so both are left to the caller.
int32_t varn_force_internal_10g_q503em_x(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = Modify(hw, kLinkControl, [](uint32_t v) {
        return (v & ~(kForcedSpeedMask | kAutonegEnable)) | (4u << 8);
    });
    if (status == VARN_SUCCESS) status = Modify(hw, kForcedTuning, [](uint32_t v) { return v | (1u << 9) | (1u << 11); });
    if (status == VARN_SUCCESS) status = Modify(hw, kRxSettings, [](uint32_t v) { return v | (0x3u << 16); });
    if (status == VARN_SUCCESS) status = Modify(hw, kReceiverTraining, [](uint32_t v) { return v | (1u << 2); });
    return status;
}

}  // extern "C"
