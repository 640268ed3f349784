// The generic link check of the 10-gigabit MACs (LINKS), the multispeed fibre
// set-up, SFP soft rate select, and the flow-control layer: pause registers
// from the requested mode and water marks, pause advertisement on fibre,
// backplane and copper links, and resolution of the negotiated mode.
#include <initializer_list>

#include "varn_mac.h"
#include "varn_osdep.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Reports link state, brings up fibre links one speed at a time and decides which side may send
// pause frames. Flow control has two stages: varn_setup_fc_generic turns the requested mode into
// advertised bits, and later varn_fc_enable_generic calls varn_fc_autoneg, which picks a resolver
// by media type, and programs the registers from the outcome. hw->fc is the shared state:
// requested_mode is the wish and current_mode the result, and where nothing could be negotiated
// the wish is taken over as it stands.
constexpr uint32_t kLinksSpeedShift = 28;
constexpr uint32_t kLinksSpeedAlt = 1u << 27;
constexpr uint32_t kLinks2AnSupported = 1u << 6;
constexpr uint32_t kLinkPollMs = 100;
constexpr uint32_t kAutocSymPause = 0x10000000u;
constexpr uint32_t kAutocAsmPause = 0x20000000u;
// The partner's backplane word has its pause bits in other positions than AUTOC, which is why
// varn_negotiate_fc takes separate masks for each side.
constexpr uint32_t kAnlp1SymPause = 0x400;
constexpr uint32_t kAnlp1AsmPause = 0x800;
constexpr uint32_t kPcsSymPause = 0x80;
constexpr uint32_t kPcsAsmPause = 0x100;
constexpr uint32_t kPcsAnComplete = 0x10000;
constexpr uint32_t kPcsAnTimedOut = 0x40000;
constexpr uint32_t kPcsAnTimeoutEnable = 1u << 18;
constexpr uint16_t kTafSymPause = 0x400;
constexpr uint16_t kTafAsmPause = 0x800;
constexpr uint32_t kPhyAdvertisement = 0x10;
constexpr uint32_t kPhyPartner = 0x13;
constexpr uint32_t kMflcnPmcf = 1u << 1;
constexpr uint32_t kMflcnRfce = 1u << 3;
constexpr uint32_t kMflcnClear = 0xFFCu;  // bits 11:2
constexpr uint32_t kFccfgTfce = 1u << 3;
constexpr uint32_t kFccfgClear = 0x18u;  // bits 4:3
constexpr uint32_t kFcrtEnable = 0x80000000u;
constexpr uint32_t kHighThresholdHeadroom = 0x6000;
constexpr uint8_t kSfpDiagnostics = 0xA2;
constexpr uint8_t kRateSelect0 = 0x6E;
constexpr uint8_t kRateSelect1 = 0x76;
constexpr uint8_t kRateSelectBit = 1u << 3;

// Relies on the fibre media types being consecutive in the enumeration: a type added between these
// two ends counts as fibre here.
bool IsFiber(uint32_t media) { return media >= varn_media_type_fiber && media <= varn_media_type_fiber_qsfp; }

bool TransmitPause(uint32_t mode) { return (mode & varn_fc_tx_pause) != 0; }

// Module-present pin of the MAC types with the crosstalk work-around; none
// on the others.
bool ModulePresent(varn_hw* hw) {
    uint32_t bit = 0;
    switch (hw->mac.type) {
        case varn_mac_q352:
            bit = 1u << 2;
            break;
        case varn_mac_q503em_x:
        case varn_mac_q503em_a:
            bit = 1u << 0;
            break;
        default:
            // A MAC type that is given need_crosstalk_fix also needs its pin listed above;
            // otherwise varn_check_mac_link_generic reports its pluggable fibre links as down.
            return false;
    }
    return (varn_read_reg(hw, VARN_ESDP) & bit) != 0;
}

// Bits 29:28 give the speed and bit 27 picks the alternative on some MAC types. 0x38000000 is
// value 3 with bit 27 set: 2.5 Gb/s from the Q503 on and 10 Gb/s on earlier types. For value 1 the
// alternative, 5 Gb/s, applies to the Q503 alone. Value 0 is a real speed only on the two device
// IDs named.
uint32_t SpeedOf(varn_hw* hw, uint32_t links) {
    const bool alternative = (links & kLinksSpeedAlt) != 0;
    switch ((links >> kLinksSpeedShift) & 0x3) {
        case 1:
            return hw->mac.type == varn_mac_q503 && alternative ? VARN_LINK_SPEED_5GB_FULL
                                                                 : VARN_LINK_SPEED_100_FULL;
        case 2:
            return VARN_LINK_SPEED_1GB_FULL;
        case 3:
            return hw->mac.type >= varn_mac_q503 && alternative ? VARN_LINK_SPEED_2_5GB_FULL
                                                                 : VARN_LINK_SPEED_10GB_FULL;
        default:
            return hw->device_id == 0x15E4 || hw->device_id == 0x15E5 ? VARN_LINK_SPEED_10_FULL
                                                                       : VARN_LINK_SPEED_UNKNOWN;
    }
}

// Rate select of the media that have it, before a speed is tried.
void SelectRate(varn_hw* hw, uint32_t speed) {
    switch (hw->phy.media_type) {
        case varn_media_type_fiber:
        case varn_media_type_fiber_fixed:
            varn_set_rate_select_speed(hw, speed);
            break;
        case varn_media_type_fiber_qsfp:
            break;
        default:
            varn_hw_dbg("%s: Unexpected media type.\n", "varn_setup_mac_link_multispeed_fiber");
            break;
    }
}

bool DeviceIn(uint16_t device, std::initializer_list<uint16_t> devices) {
    for (const uint16_t candidate : devices) {
        if (candidate == device) return true;
    }
    return false;
}

// Leaves value alone when the PHY has no read routine, so callers that ignore the result must
// initialise it first.
int32_t ReadPhy(varn_hw* hw, uint32_t reg, uint16_t* value) {
    if (hw->phy.ops.read_reg == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->phy.ops.read_reg(hw, reg, VARN_MDIO_AUTO_NEG_DEV_TYPE, value);
}

// One rate-select register: bit 3 set for 10 Gb/s, clear for 1 Gb/s.
bool WriteRateSelect(varn_hw* hw, uint8_t reg, bool high, const char* read_failed, const char* write_failed) {
    uint8_t value = 0;
    if (varn_read_i2c_byte(hw, reg, kSfpDiagnostics, &value) != VARN_SUCCESS) {
        varn_hw_dbg(read_failed, "varn_set_soft_rate_select_speed");
        return false;
    }
    // Only bit 3 changes and the rest of the byte is written back as read: 0x41 becomes 0x49 for
    // 10 Gb/s.
    value = static_cast<uint8_t>(high ? value | kRateSelectBit : value & ~kRateSelectBit);
    if (varn_write_i2c_byte(hw, reg, kSfpDiagnostics, value) != VARN_SUCCESS) {
        varn_hw_dbg(write_failed, "varn_set_soft_rate_select_speed");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// With waiting, polls up to max_link_up_time times, 100 ms apart. A link that is down still
// returns VARN_SUCCESS, so callers must look at link_up.
int32_t varn_check_mac_link_generic(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete) {
    VARN_DEBUG_FUNC();
    if (hw->need_crosstalk_fix) {
        const uint32_t media = varn_get_media_type(hw);
        // An empty cage is reported as link down without reading LINKS, because crosstalk could
        // make it look linked. Fixed fibre is not part of this test.
        if ((media == varn_media_type_fiber || media == varn_media_type_fiber_qsfp) && !ModulePresent(hw)) {
            *link_up = false;
            *speed = VARN_LINK_SPEED_UNKNOWN;
            return VARN_SUCCESS;
        }
    }
    const uint32_t links_orig = varn_read_reg(hw, VARN_LINKS);
    // The second reading is the one used; the first only lets the debug output show that the state
    // was changing.
    uint32_t links = varn_read_reg(hw, VARN_LINKS);
    if (links_orig != links) varn_hw_dbg("%s: LINKS changed from %08X to %08X\n", __func__, links_orig, links);

    if (link_up_wait_to_complete) {
        *link_up = false;
        for (uint32_t i = 0; i < hw->mac.max_link_up_time; ++i) {
            if ((links & VARN_LINKS_UP) != 0) {
                *link_up = true;
                break;
            }
            *link_up = false;
            varn_msec_delay(kLinkPollMs);
            links = varn_read_reg(hw, VARN_LINKS);
        }
    } else {
        *link_up = (links & VARN_LINKS_UP) != 0;
    }
    *speed = SpeedOf(hw, links);
    return VARN_SUCCESS;
}

// Tries 10 Gb/s, then 1 Gb/s, and stops at the first that links. Speeds the link cannot do are
// masked off first, so a request with neither left touches no link settings, clears
// autoneg_advertised and succeeds. Failing to link is not an error either.
int32_t varn_setup_mac_link_multispeed_fiber(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    uint32_t capabilities = 0;
    bool autoneg = false;
    int32_t status = varn_get_link_capabilities(hw, &capabilities, &autoneg);
    if (status != VARN_SUCCESS) return status;
    speed &= capabilities;

    uint32_t highest = VARN_LINK_SPEED_UNKNOWN;
    uint32_t link_speed = VARN_LINK_SPEED_UNKNOWN;
    bool link_up = false;
    bool linked = false;

    if ((speed & VARN_LINK_SPEED_10GB_FULL) != 0) {
        highest = VARN_LINK_SPEED_10GB_FULL;
        SelectRate(hw, VARN_LINK_SPEED_10GB_FULL);
        // Gives the rate change 40 ms to take effect before the MAC is set up for that speed.
        varn_msec_delay(40);
        status = varn_setup_mac_link(hw, VARN_LINK_SPEED_10GB_FULL, autoneg_wait_to_complete);
        if (status != VARN_SUCCESS) return status;
        varn_flap_tx_laser(hw);
        // Allows 10 Gb/s up to 500 ms but stops at the first check that finds a link; 1 Gb/s gets
        // one check after 100 ms.
        for (uint32_t i = 0; i < 5 && !linked; ++i) {
            varn_msec_delay(100);
            status = varn_check_link(hw, &link_speed, &link_up, false);
            if (status != VARN_SUCCESS) return status;
            linked = link_up;
        }
    }
    if (!linked && (speed & VARN_LINK_SPEED_1GB_FULL) != 0) {
        if (highest == VARN_LINK_SPEED_UNKNOWN) highest = VARN_LINK_SPEED_1GB_FULL;
        SelectRate(hw, VARN_LINK_SPEED_1GB_FULL);
        varn_msec_delay(40);
        status = varn_setup_mac_link(hw, VARN_LINK_SPEED_1GB_FULL, autoneg_wait_to_complete);
        if (status != VARN_SUCCESS) return status;
        varn_flap_tx_laser(hw);
        varn_msec_delay(100);
        status = varn_check_link(hw, &link_speed, &link_up, false);
        if (status != VARN_SUCCESS) return status;
        linked = link_up;
    }
    // Neither speed linked: try the highest once more on its own.
    if (!linked && highest == VARN_LINK_SPEED_10GB_FULL && (speed & VARN_LINK_SPEED_1GB_FULL) != 0) {
        // The inner call is given a single speed, so it cannot meet this condition again and the
        // recursion ends after one level. It leaves the link set for 10 Gb/s instead of the 1 Gb/s
        // tried last.
        status = varn_setup_mac_link_multispeed_fiber(hw, highest, autoneg_wait_to_complete);
    } else {
        status = VARN_SUCCESS;
    }
    // Comes after the retry because the inner call stores 10 Gb/s alone. The value reflects the
    // masked request, not the speed that linked.
    hw->phy.autoneg_advertised = 0;
    if ((speed & VARN_LINK_SPEED_10GB_FULL) != 0) hw->phy.autoneg_advertised |= VARN_LINK_SPEED_10GB_FULL;
    if ((speed & VARN_LINK_SPEED_1GB_FULL) != 0) hw->phy.autoneg_advertised |= VARN_LINK_SPEED_1GB_FULL;
    return status;
}

// Accepts 10 and 1 Gb/s only. RS1 is not touched when RS0 fails, and since nothing is returned,
// failures show only in the debug output.
void varn_set_soft_rate_select_speed(varn_hw* hw, uint32_t speed) {
    VARN_DEBUG_FUNC();
    bool high = false;
    if (speed == VARN_LINK_SPEED_10GB_FULL) {
        high = true;
    } else if (speed != VARN_LINK_SPEED_1GB_FULL) {
        varn_hw_dbg("%s: Invalid fixed module speed\n", __func__);
        return;
    }
    if (!WriteRateSelect(hw, kRateSelect0, high, "%s: Failed to read Rx Rate Select RS0\n",
                         "%s: Failed to write Rx Rate Select RS0\n")) {
        return;
    }
    (void)WriteRateSelect(hw, kRateSelect1, high, "%s: Failed to read Rx Rate Select RS1\n",
                          "%s: Failed to write Rx Rate Select RS1\n");
}

// Settles the mode through varn_fc_autoneg and programs the MAC for it. The settings are checked
// before the first write to a flow-control register, so a rejected configuration leaves those
// registers as they were. A pause_time of 0 is refused.
int32_t varn_fc_enable_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_fc_info& fc = hw->fc;
    if (fc.pause_time == 0) return VARN_ERR_INVALID_LINK_SETTINGS;
    if (TransmitPause(fc.current_mode)) {
        for (uint32_t i = 0; i < VARN_TRAFFIC_CLASSES; ++i) {
            // A high mark of 0 means that the class sends no pause frames, so its low mark does
            // not matter. Otherwise the low mark must be above 0 and below the high one, to keep
            // the level that stops the sender apart from the level that lets it resume.
            if (fc.high_water[i] == 0) continue;
            if (fc.low_water[i] == 0 || fc.low_water[i] >= fc.high_water[i]) {
                varn_hw_dbg("%s: Invalid water mark configuration\n", __func__);
                return VARN_ERR_INVALID_LINK_SETTINGS;
            }
        }
    }
    // Has to precede the switch below, because it may replace fc.current_mode.
    varn_fc_autoneg(hw);

    // The old enable bits are cleared first, so that a direction enabled by an earlier call does
    // not stay on when the new mode leaves it out.
    uint32_t mflcn = varn_read_reg(hw, VARN_MFLCN) & ~kMflcnClear;
    uint32_t fccfg = varn_read_reg(hw, VARN_FCCFG) & ~kFccfgClear;
    switch (fc.current_mode) {
        case varn_fc_none:
            break;
        case varn_fc_rx_pause:
            mflcn |= kMflcnRfce;
            break;
        case varn_fc_tx_pause:
            fccfg |= kFccfgTfce;
            break;
        case varn_fc_full:
            mflcn |= kMflcnRfce;
            fccfg |= kFccfgTfce;
            break;
        default:
            varn_hw_dbg("%s: Flow control param set incorrectly\n\n", __func__);
            return VARN_ERR_CONFIG;
    }
    varn_write_reg(hw, VARN_MFLCN, mflcn | kMflcnPmcf);
    varn_write_reg(hw, VARN_FCCFG, fccfg);

    for (uint32_t i = 0; i < VARN_TRAFFIC_CLASSES; ++i) {
        if (TransmitPause(fc.current_mode) && fc.high_water[i] != 0) {
            // The marks go in from bit 10 up, a factor of 1024: a high_water of 64 becomes
            // 0x10000, and 0x80010000 with the enable bit.
            varn_write_reg(hw, VARN_FCRTL_BASE + 4 * i, (fc.low_water[i] << 10) | kFcrtEnable);
            varn_write_reg(hw, VARN_FCRTH_BASE + 4 * i, (fc.high_water[i] << 10) | kFcrtEnable);
        } else {
            varn_write_reg(hw, VARN_FCRTL_BASE + 4 * i, 0);
            // A class without pause frames still gets a threshold, 0x6000 below its packet buffer
            // size: 0x80000 gives 0x7A000.
            varn_write_reg(hw, VARN_FCRTH_BASE + 4 * i,
                           varn_read_reg(hw, VARN_RXPBSIZE_BASE + 4 * i) - kHighThresholdHeadroom);
        }
    }
    // One register serves two traffic classes, so the multiplication copies the time into both
    // halves: 0x0680 becomes 0x06800680. The refresh value is half the time, 0x0340, so that a
    // pause can be renewed before it runs out.
    const uint32_t pause = fc.pause_time * 0x00010001u;
    for (uint32_t i = 0; i < VARN_TRAFFIC_CLASSES / 2; ++i) varn_write_reg(hw, VARN_FCTTV_BASE + 4 * i, pause);
    varn_write_reg(hw, VARN_FCRTV, fc.pause_time / 2u);
    return VARN_SUCCESS;
}

// Sets only what is advertised and leaves current_mode alone, since the outcome is not known until
// varn_fc_autoneg sees both sides. A default request is replaced by full in hw->fc itself, so
// later readers find the mode actually used.
int32_t varn_setup_fc_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_fc_info& fc = hw->fc;
    if (fc.strict_ieee && fc.requested_mode == varn_fc_rx_pause) {
        varn_hw_dbg("%s: varn_fc_rx_pause not valid in strict IEEE mode\n\n", __func__);
        return VARN_ERR_INVALID_LINK_SETTINGS;
    }
    if (fc.requested_mode == varn_fc_default) fc.requested_mode = varn_fc_full;

    const uint32_t media = hw->phy.media_type;
    uint32_t reg = 0;
    uint32_t autoc = 0;
    uint16_t advertisement = 0;
    bool locked = false;
    switch (media) {
        case varn_media_type_copper:
            (void)ReadPhy(hw, kPhyAdvertisement, &advertisement);
            break;
        case varn_media_type_backplane: {
            // locked is filled in here and handed on unchanged to prot_autoc_write, the other half
            // of this read-modify-write.
            const int32_t status = hw->mac.ops.prot_autoc_read(hw, &locked, &autoc);
            if (status != VARN_SUCCESS) return status;
            reg = varn_read_reg(hw, VARN_PCS1GANA);
            break;
        }
        case varn_media_type_fiber:
        case varn_media_type_fiber_fixed:
        case varn_media_type_fiber_qsfp:
            reg = varn_read_reg(hw, VARN_PCS1GANA);
            break;
        default:
            break;
    }

    switch (fc.requested_mode) {
        case varn_fc_none:
            reg &= ~(kPcsSymPause | kPcsAsmPause);
            if (media == varn_media_type_backplane) autoc &= ~(kAutocSymPause | kAutocAsmPause);
            if (media == varn_media_type_copper) advertisement &= static_cast<uint16_t>(~(kTafSymPause | kTafAsmPause));
            break;
        // Receiving alone cannot be advertised, so this mode sends the same two bits as full.
        // varn_negotiate_fc later tells them apart by requested_mode.
        case varn_fc_rx_pause:
        case varn_fc_full:
            reg |= kPcsSymPause | kPcsAsmPause;
            if (media == varn_media_type_backplane) autoc |= kAutocSymPause | kAutocAsmPause;
            if (media == varn_media_type_copper) advertisement |= kTafSymPause | kTafAsmPause;
            break;
        case varn_fc_tx_pause:
            // The asymmetric bit alone offers to send pause frames but not to obey them. The
            // symmetric bit is cleared because the value read may still have it set.
            reg = (reg | kPcsAsmPause) & ~kPcsSymPause;
            if (media == varn_media_type_backplane) autoc = (autoc | kAutocAsmPause) & ~kAutocSymPause;
            if (media == varn_media_type_copper) {
                advertisement = static_cast<uint16_t>((advertisement | kTafAsmPause) & ~kTafSymPause);
            }
            break;
        default:
            varn_hw_dbg("%s: Flow control param set incorrectly\n\n", __func__);
            return VARN_ERR_CONFIG;
    }

    // On later MAC types the PCS registers are not written, and reg then serves only the debug
    // line at the end.
    if (hw->mac.type < varn_mac_q502) {
        varn_write_reg(hw, VARN_PCS1GANA, reg);
        reg = varn_read_reg(hw, VARN_PCS1GLCTL);
        if (fc.strict_ieee) reg &= ~kPcsAnTimeoutEnable;
        varn_write_reg(hw, VARN_PCS1GLCTL, reg);
        varn_hw_dbg("%s: Set up FC; PCS1GLCTL = 0x%08X\n", __func__, reg);
    }

    if (media == varn_media_type_backplane) {
        // The partner sees the new pause bits only when negotiation runs again, so the restart
        // goes out in the same write.
        autoc |= VARN_AUTOC_AN_RESTART;
        const int32_t status = hw->mac.ops.prot_autoc_write(hw, autoc, locked);
        if (status != VARN_SUCCESS) return status;
    } else if (media == varn_media_type_copper && varn_device_supports_autoneg_fc(hw) &&
               hw->phy.ops.write_reg != nullptr) {
        (void)hw->phy.ops.write_reg(hw, kPhyAdvertisement, VARN_MDIO_AUTO_NEG_DEV_TYPE, advertisement);
    }
    varn_hw_dbg("%s: Set up FC; PCS1GLCTL = 0x%08X\n", __func__, reg);
    return VARN_SUCCESS;
}

// Leaves a usable current_mode on every path. When negotiation is disabled, the link is down, the
// speed or device does not allow it, or a resolver fails, requested_mode is used as it is;
// fc_was_autonegged tells the two outcomes apart.
void varn_fc_autoneg(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = VARN_ERR_FC_NOT_NEGOTIATED;
    if (hw->fc.disable_fc_autoneg) {
        varn_hw_dbg("%s: Flow control autoneg is disabled\n", __func__);
    } else {
        uint32_t speed = 0;
        bool link_up = false;
        (void)varn_check_link(hw, &speed, &link_up, false);
        if (!link_up) {
            varn_hw_dbg("%s: The link is down\n", __func__);
        } else {
            const uint32_t media = hw->phy.media_type;
            if (IsFiber(media)) {
                // The fibre resolver depends on the 1 Gb/s PCS registers, so at other speeds it is
                // not called and the requested mode stands.
                if (speed == VARN_LINK_SPEED_1GB_FULL) status = varn_fc_autoneg_fiber(hw);
            } else if (media == varn_media_type_copper) {
                if (varn_device_supports_autoneg_fc(hw)) status = varn_fc_autoneg_copper(hw);
            } else if (media == varn_media_type_backplane) {
                status = varn_fc_autoneg_backplane(hw);
            }
        }
    }
    if (status == VARN_SUCCESS) {
        hw->fc.fc_was_autonegged = true;
    } else {
        hw->fc.fc_was_autonegged = false;
        hw->fc.current_mode = hw->fc.requested_mode;
    }
}

// Applies the usual symmetric and asymmetric pause rules to the two advertisements. With the fibre
// masks, local 0x180 against partner 0x100 gives receive only, and local 0x100 against partner
// 0x180 gives transmit only. A result of no flow control is still VARN_SUCCESS, because it was
// negotiated.
int32_t varn_negotiate_fc(varn_hw* hw, uint32_t adv_reg, uint32_t lp_reg, uint32_t adv_sym, uint32_t adv_asm,
                          uint32_t lp_sym, uint32_t lp_asm) {
    // A register that is entirely zero counts as no advertisement at all, which also catches a PHY
    // read that left the caller's zero in place.
    if (adv_reg == 0 || lp_reg == 0) {
        varn_hw_dbg(
            "%s: Local or link partner's advertised flow control settings are NULL. Local: %x, link partner: %x\n\n",
            __func__, adv_reg, lp_reg);
        return VARN_ERR_FC_NOT_NEGOTIATED;
    }
    const bool local_sym = (adv_reg & adv_sym) != 0;
    const bool local_asm = (adv_reg & adv_asm) != 0;
    const bool partner_sym = (lp_reg & lp_sym) != 0;
    const bool partner_asm = (lp_reg & lp_asm) != 0;
    if (local_sym && partner_sym) {
        // A receive-only request advertises the symmetric bit too, so the bits alone cannot show
        // whether this side wanted to send pause frames.
        if (hw->fc.requested_mode == varn_fc_full) {
            hw->fc.current_mode = varn_fc_full;
            varn_hw_dbg("%s: Flow Control = FULL.\n", __func__);
        } else {
            hw->fc.current_mode = varn_fc_rx_pause;
            varn_hw_dbg("%s: Flow Control=RX PAUSE frames only\n", __func__);
        }
    } else if (local_sym) {
        if (local_asm && partner_asm) {
            hw->fc.current_mode = varn_fc_rx_pause;
            varn_hw_dbg("%s: Flow Control = RX PAUSE frames only.\n", __func__);
        } else {
            hw->fc.current_mode = varn_fc_none;
            varn_hw_dbg("%s: Flow Control = NONE.\n", __func__);
        }
    } else if (local_asm && partner_sym && partner_asm) {
        hw->fc.current_mode = varn_fc_tx_pause;
        varn_hw_dbg("%s: Flow Control = TX PAUSE frames only.\n", __func__);
    } else {
        hw->fc.current_mode = varn_fc_none;
        varn_hw_dbg("%s: Flow Control = NONE.\n", __func__);
    }
    return VARN_SUCCESS;
}

int32_t varn_fc_autoneg_fiber(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t status = varn_read_reg(hw, VARN_PCS1GLSTA);
    // Needs the complete bit set and the timed-out bit clear: 0x10000 passes, while 0x50000 and 0
    // do not.
    if ((status & (kPcsAnComplete | kPcsAnTimedOut)) != kPcsAnComplete) {
        varn_hw_dbg("%s: Auto-Negotiation did not complete or timed out\n", __func__);
        return VARN_ERR_FC_NOT_NEGOTIATED;
    }
    return varn_negotiate_fc(hw, varn_read_reg(hw, VARN_PCS1GANA), varn_read_reg(hw, VARN_PCS1GANLP), kPcsSymPause,
                             kPcsAsmPause, kPcsSymPause, kPcsAsmPause);
}

int32_t varn_fc_autoneg_backplane(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if ((varn_read_reg(hw, VARN_LINKS) & VARN_LINKS_AN_COMPLETE) == 0) {
        varn_hw_dbg("%s: Auto-Negotiation did not complete\n", __func__);
        return VARN_ERR_FC_NOT_NEGOTIATED;
    }
    // On the Q352 completion is not enough: the partner must also be shown as taking part before
    // its advertisement in ANLP1 is used.
    if (hw->mac.type == varn_mac_q352 && (varn_read_reg(hw, VARN_LINKS2) & kLinks2AnSupported) == 0) {
        varn_hw_dbg("%s: Link partner is not AN enabled\n", __func__);
        return VARN_ERR_FC_NOT_NEGOTIATED;
    }
    return varn_negotiate_fc(hw, varn_read_reg(hw, VARN_AUTOC), varn_read_reg(hw, VARN_ANLP1), kAutocSymPause,
                             kAutocAsmPause, kAnlp1SymPause, kAnlp1AsmPause);
}

// The read results are ignored because both values start at zero, and varn_negotiate_fc turns a
// zero into VARN_ERR_FC_NOT_NEGOTIATED.
int32_t varn_fc_autoneg_copper(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t local = 0;
    uint16_t partner = 0;
    (void)ReadPhy(hw, kPhyAdvertisement, &local);
    (void)ReadPhy(hw, kPhyPartner, &partner);
    return varn_negotiate_fc(hw, local, partner, kTafSymPause, kTafAsmPause, kTafSymPause, kTafAsmPause);
}

// The device lists work in opposite directions: copper names the devices that support it, fibre
// and backplane those that do not, so a new copper device is unsupported until it is added. Fibre
// also needs 1 Gb/s, but a link that is down counts as supported since its speed is not yet known.
bool varn_device_supports_autoneg_fc(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    bool supported = false;
    const uint32_t media = hw->phy.media_type;
    if (IsFiber(media)) {
        if (!DeviceIn(hw->device_id, {0x15C4, 0x15CA, 0x15CC, 0x15CE})) {
            uint32_t speed = 0;
            bool link_up = false;
            (void)varn_check_link(hw, &speed, &link_up, false);
            supported = !link_up || speed == VARN_LINK_SPEED_1GB_FULL;
        }
    } else if (media == varn_media_type_copper) {
        supported = DeviceIn(hw->device_id, {0x10FA, 0x1512, 0x151C, 0x1528, 0x155C, 0x1560, 0x1563, 0x15AD,
                                             0x15C8, 0x15D1, 0x15E4, 0x15E5});
    } else if (media == varn_media_type_backplane) {
        supported = hw->device_id != 0x15B0;
    }
    if (!supported) varn_hw_dbg("%s: Device %x does not support flow control autoneg\n", __func__, hw->device_id);
    return supported;
}

}  // extern "C"
