// The Q351: the first 10-gigabit MAC. Media and physical layer by device ID,
// link set-up and check over AUTOC/LINKS (with the NL PHY of SFP+ boards),
// flow control with per-class water marks, the VLAN filter with its four
// pool-index tables, the pool of a receive address in RAH bits 21:18, the
// analog register window, module EEPROM reads through the NL PHY, the reset
// (a separate sequence for revision 0) and the start-up tweaks.
#include <initializer_list>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

constexpr uint32_t kAnalogControl = 0x04800;
constexpr uint32_t kAnalogRead = 0x10000;
constexpr uint32_t kGcr = 0x11000;
// Bits 15:12. varn_set_completion_timeout_q351 chooses a timeout only while this field is zero.
constexpr uint32_t kGcrCompletionTimeout = 0xF000;
constexpr uint32_t kGcrCapVer2 = 1u << 18;
constexpr uint32_t kGcrCmplTmoutResend = 1u << 16;
// Lies inside the kGcrCompletionTimeout field, so once it is set a later call finds the field
// non-zero and keeps it.
constexpr uint32_t kGcrCmplTmout10ms = 1u << 12;
constexpr uint16_t kPcieCompletionTimeout = 0x5;  // 50 µs to 50 ms, both ranges
constexpr uint32_t kLaneControl = 0x110B0;
constexpr uint32_t kLaneControlKeep = 0xFFDBFDBF;  // clears bits 21, 18, 9 and 6
constexpr uint32_t kRmcs = 0x03D00;
constexpr uint32_t kRmcsTransmitPause = 1u << 3;
constexpr uint32_t kRmcsPriorityPause = 1u << 4;
constexpr uint32_t kFctrlReceivePause = 1u << 15;
constexpr uint32_t kFctrlPriorityPause = 1u << 14;
constexpr uint32_t kFctrlDiscardPause = 1u << 13;
// Bit 31, set in both the low and the high water mark register of a traffic class that uses them.
constexpr uint32_t kWaterMarkEnable = 0x80000000u;
constexpr uint32_t kDcaTxCtrlQ351Base = 0x07200;
constexpr uint32_t kPoolTableBase = 0x0A200;
// 0x200 bytes hold 128 registers of 4 bytes, so the four tables follow each other without gaps at
// 0xA200, 0xA400, 0xA600 and 0xA800.
constexpr uint32_t kPoolTableStride = 0x200;
constexpr uint32_t kRahPoolShift = 18;
constexpr uint32_t kRahPoolMask = 0xFu << kRahPoolShift;

constexpr uint32_t kAutoc10gCx4 = 0x100;
constexpr uint32_t kAutoc10gKx4 = 0x080;
constexpr uint32_t kLinks10g = 1u << 29;
// Polled 100 ms apart, which bounds the wait for autonegotiation to 4.5 seconds.
constexpr uint32_t kAutonegPolls = 45;
constexpr uint32_t kRestartSettleMs = 50;

constexpr uint32_t kNlLinkStatus = 0xC79F;
constexpr uint32_t kNlLinkFault = 0xC00C;
constexpr uint32_t kNlSfpAddress = 0xC30A;
constexpr uint32_t kNlSfpData = 0xC30B;
constexpr uint32_t kNlSfpStatus = 0xC30C;
constexpr uint16_t kNlSfpRead = 0x100;
// Compared with the low two bits of kNlSfpStatus: 3 keeps the poll going, 1 means the data
// register can be read, and the other values count as failure.
constexpr uint16_t kNlSfpBusy = 3;
constexpr uint16_t kNlSfpPass = 1;
constexpr uint32_t kNlSfpPolls = 100;
// For this device ID a link reported by the MAC is believed only after varn_validate_link_ready
// agrees.
constexpr uint16_t kCopperDeviceNeedingReady = 0x150B;

constexpr uint32_t kStatusLanId1 = 1u << 2;

// True for the two link modes in which the KX4 and KX bits of AUTOC choose the advertised speeds.
// Speed selection and the wait for autonegotiation both depend on it.
bool IsKx4Kx(uint32_t autoc) {
    const uint32_t lms = autoc & VARN_AUTOC_LMS_MASK;
    return lms == VARN_AUTOC_LMS_KX4_KX || lms == VARN_AUTOC_LMS_KX4_KX_AN_1G;
}

// Pushes posted writes out to the device, so that a delay started afterwards does not run while
// the write is still on its way.
void FlushQ351(varn_hw* hw) { varn_write_flush(hw); }

// One round of the reset: request, poll briefly for the bit to clear.
bool ResetOnce(varn_hw* hw, const char* function) {
    // Read-modify-write, so the other control bits are written back as they were read.
    varn_write_reg(hw, VARN_CTRL, varn_read_reg(hw, VARN_CTRL) | VARN_CTRL_RST);
    FlushQ351(hw);
    // Ten polls of 1 µs each. Callers add their own 50 ms settling delay whether or not the bit
    // cleared.
    for (uint32_t i = 0; i < 10; ++i) {
        varn_usec_delay(1);
        if ((varn_read_reg(hw, VARN_CTRL) & VARN_CTRL_RST) == 0) return true;
    }
    varn_hw_dbg("%s: Reset polling failed to complete.\n", function);
    return false;
}

// The common tail of both resets: lane power-down bits, the AUTOC reference
// and the permanent address.
void AfterReset(varn_hw* hw) {
    varn_write_reg(hw, kLaneControl, varn_read_reg(hw, kLaneControl) & kLaneControlKeep);
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    // The first reset records AUTOC as the reference. Later resets compare with it and write it
    // back if the register came up different, which also undoes speeds narrowed by
    // varn_setup_mac_link_q351.
    if (!hw->mac.orig_link_settings_stored) {
        hw->mac.orig_autoc = autoc;
        hw->mac.orig_link_settings_stored = true;
    } else if (autoc != hw->mac.orig_autoc) {
        varn_write_reg(hw, VARN_AUTOC, hw->mac.orig_autoc);
    }
    (void)varn_get_mac_addr(hw, hw->mac.perm_addr);
}

uint32_t RahOf(uint32_t rar) { return VARN_RAH(rar); }

// One 4-byte register per queue: queue 3 is at 0x07200 + 12 = 0x0720C.
uint32_t DcaTxCtrl(uint32_t queue) { return kDcaTxCtrlQ351Base + 4 * queue; }

// Calls edit(register, bits) for the transmit queues and then the receive queues. The walk is
// shared so that start-up, which clears the bits, and varn_enable_relaxed_ordering_q351, which
// sets them, touch the same registers.
template <typename Edit>
void ForDcaQueues(varn_hw* hw, Edit edit) {
    // Capped at 16 registers per direction. With the 32 transmit and 64 receive queues set in
    // varn_init_ops_q351, both loops run 16 rounds.
    const uint32_t tx = hw->mac.max_tx_queues < 16 ? hw->mac.max_tx_queues : 16;
    const uint32_t rx = hw->mac.max_rx_queues < 16 ? hw->mac.max_rx_queues : 16;
    for (uint32_t i = 0; i < tx; ++i) edit(DcaTxCtrl(i), VARN_DCA_TXCTRL_DESC_WRO);
    for (uint32_t i = 0; i < rx; ++i) {
        edit(VARN_DCA_RXCTRL(i), VARN_DCA_RXCTRL_DATA_WRO | VARN_DCA_RXCTRL_HEAD_WRO);
    }
}

}  // namespace

extern "C" {

// ---- Media, physical layer, capabilities ----------------------------------------------

uint32_t varn_get_media_type_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The identified PHY type outranks the device ID, so the answer can change once
    // varn_identify_phy has run.
    if (hw->phy.type == varn_phy_tn || hw->phy.type == varn_phy_copper_unknown) return varn_media_type_copper;
    return varn_media_type_of_device(hw, varn_mac_q351, varn_mac_q351);
}

// Builds the layer mask in stages. A copper PHY answers from its ability register and returns at
// once; otherwise AUTOC gives a first answer, an NL PHY replaces it with the module's, and certain
// device IDs replace that again.
uint64_t varn_get_supported_physical_layer_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    (void)varn_identify_phy(hw);
    uint64_t layer = 0;
    if (hw->phy.type == varn_phy_tn || hw->phy.type == varn_phy_copper_unknown) {
        // The read status is ignored; starting from zero means that a read which stores nothing
        // reports no layers.
        uint16_t ability = 0;
        (void)varn_read_phy_reg(hw, VARN_MDIO_PHY_EXT_ABILITY, VARN_MDIO_PMA_PMD_DEV_TYPE, &ability);
        // Each ability bit adds its own layer bit: an ability of 0x24 gives 0x1 | 0x2 = 0x3.
        if ((ability & 0x4) != 0) layer |= 0x1;
        if ((ability & 0x20) != 0) layer |= 0x2;
        if ((ability & 0x80) != 0) layer |= 0x4;
        return layer;
    }
    switch (autoc & VARN_AUTOC_LMS_MASK) {
        case VARN_AUTOC_LMS_1G_LINK_NO_AN:
        case VARN_AUTOC_LMS_1G_AN:
            layer = (autoc & VARN_AUTOC_1G_KX) != 0 ? 0x200 : 0x400;
            break;
        case VARN_AUTOC_LMS_10G_LINK_NO_AN:
            // The PMA field is compared as a whole, and a value matching neither constant leaves
            // the mask empty.
            layer = (autoc & VARN_AUTOC_10G_PMA) == kAutoc10gCx4   ? 0x100
                    : (autoc & VARN_AUTOC_10G_PMA) == kAutoc10gKx4 ? 0x80
                                                                   : 0;
            break;
        case VARN_AUTOC_LMS_KX4_KX:
        case VARN_AUTOC_LMS_KX4_KX_AN_1G:
            // Both bits may be set, in which case the mask is 0x200 | 0x80 = 0x280.
            if ((autoc & VARN_AUTOC_KX) != 0) layer |= 0x200;
            if ((autoc & VARN_AUTOC_KX4) != 0) layer |= 0x80;
            break;
        default:
            break;
    }
    // The AUTOC answer is dropped for an NL PHY, because the plugged module decides the layer. A
    // module type not listed here gives 0, not the AUTOC value.
    if (hw->phy.type == varn_phy_nl) {
        // Runs before sfp_type is read so that the switch sees the current module; without the
        // operation the stored type is used.
        if (hw->phy.ops.identify_sfp != nullptr) (void)hw->phy.ops.identify_sfp(hw);
        switch (hw->phy.sfp_type) {
            case varn_sfp_type_da_cu:
                layer = 0x8;
                break;
            case varn_sfp_type_sr:
                layer = 0x40;
                break;
            case varn_sfp_type_lr:
                layer = 0x10;
                break;
            default:
                layer = 0;
                break;
        }
    }
    // Last word for boards whose layer is fixed by device ID, even over the module result above.
    // Copper PHYs have already returned.
    switch (hw->device_id) {
        case 0x10C6:
        case 0x10C7:
        case 0x10E1:
            layer = 0x40;
            break;
        case 0x10F1:
            layer = 0x8;
            break;
        case 0x10F4:
            layer = 0x10;
            break;
        default:
            break;
    }
    return layer;
}

// Works from the AUTOC value saved at the first reset when there is one. varn_setup_mac_link_q351
// clears KX4 or KX in the live register, so reading that would shrink the capabilities: after a
// 1G-only request, 10G would seem unsupported.
int32_t varn_get_link_capabilities_q351(varn_hw* hw, uint32_t* speed, bool* autoneg) {
    VARN_DEBUG_FUNC();
    const uint32_t autoc =
        hw->mac.orig_link_settings_stored ? hw->mac.orig_autoc : varn_read_reg(hw, VARN_AUTOC);
    switch (autoc & VARN_AUTOC_LMS_MASK) {
        case VARN_AUTOC_LMS_1G_LINK_NO_AN:
            *speed = VARN_LINK_SPEED_1GB_FULL;
            *autoneg = false;
            return VARN_SUCCESS;
        case VARN_AUTOC_LMS_1G_AN:
            *speed = VARN_LINK_SPEED_1GB_FULL;
            *autoneg = true;
            return VARN_SUCCESS;
        case VARN_AUTOC_LMS_10G_LINK_NO_AN:
            *speed = VARN_LINK_SPEED_10GB_FULL;
            *autoneg = false;
            return VARN_SUCCESS;
        case VARN_AUTOC_LMS_KX4_KX:
        case VARN_AUTOC_LMS_KX4_KX_AN_1G:
            *speed = VARN_LINK_SPEED_UNKNOWN;
            // The speeds accumulate: with KX4 and KX both set, the result holds 10G and 1G
            // together.
            if ((autoc & VARN_AUTOC_KX4) != 0) *speed |= VARN_LINK_SPEED_10GB_FULL;
            if ((autoc & VARN_AUTOC_KX) != 0) *speed |= VARN_LINK_SPEED_1GB_FULL;
            *autoneg = true;
            return VARN_SUCCESS;
        // Neither output is written here, so callers must check the status before using them.
        default:
            return VARN_ERR_LINK_SETUP;
    }
}

// ---- Link set-up and check ----------------------------------------------------------------

int32_t varn_start_mac_link_q351(varn_hw* hw, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    // The restart bit is added to the live AUTOC value, so the link mode and the advertised speeds
    // just written by varn_setup_mac_link_q351 are kept.
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC) | VARN_AUTOC_AN_RESTART;
    varn_write_reg(hw, VARN_AUTOC, autoc);
    // The wait applies just to the KX4/KX modes; in other modes the function returns after the
    // settling delay even when asked to wait.
    if (autoneg_wait_to_complete && IsKx4Kx(autoc)) {
        bool complete = false;
        for (uint32_t i = 0; i < kAutonegPolls && !complete; ++i) {
            complete = (varn_read_reg(hw, VARN_LINKS) & VARN_LINKS_AN_COMPLETE) != 0;
            if (!complete) varn_msec_delay(100);
        }
        if (!complete) {
            varn_hw_dbg("%s: Autonegotiation did not complete.\n", __func__);
            // The settling delay is kept on the timeout path too. The error reports a slow partner
            // or none; the restart itself has been issued.
            varn_msec_delay(kRestartSettleMs);
            return VARN_ERR_AUTONEG_NOT_COMPLETE;
        }
    }
    varn_msec_delay(kRestartSettleMs);
    return VARN_SUCCESS;
}

// Narrows the requested speeds to the supported ones, updates the advertisement if the mode has
// one, and restarts the link.
int32_t varn_setup_mac_link_q351(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    uint32_t capabilities = 0;
    bool autoneg = false;
    // Goes through the operation table, so it uses whichever capability query is installed at that
    // moment.
    const int32_t status = varn_get_link_capabilities(hw, &capabilities, &autoneg);
    if (status != VARN_SUCCESS) return status;
    // A request for 10G and 1G on a 1G-only port becomes 1G. A request with no supported speed is
    // refused below, before AUTOC is written.
    speed &= capabilities;
    if (speed == VARN_LINK_SPEED_UNKNOWN) return VARN_ERR_LINK_SETUP;
    if (IsKx4Kx(autoc)) {
        // Both bits are cleared first so that a speed left out of the request is withdrawn. Asking
        // for 1G alone clears KX4 and sets KX.
        uint32_t advertised = autoc & ~(VARN_AUTOC_KX4 | VARN_AUTOC_KX);
        if ((speed & VARN_LINK_SPEED_10GB_FULL) != 0) advertised |= VARN_AUTOC_KX4;
        if ((speed & VARN_LINK_SPEED_1GB_FULL) != 0) advertised |= VARN_AUTOC_KX;
        // Must come before varn_start_mac_link_q351, which reads AUTOC again and restarts with
        // whatever it finds.
        if (advertised != autoc) varn_write_reg(hw, VARN_AUTOC, advertised);
    }
    return varn_start_mac_link_q351(hw, autoneg_wait_to_complete);
}

// The MAC side is restarted even when the PHY set-up failed. The PHY status is what the caller
// gets; the MAC status is dropped.
int32_t varn_setup_copper_link_q351(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_setup_phy_link_speed(hw, speed, autoneg_wait_to_complete);
    (void)varn_start_mac_link_q351(hw, autoneg_wait_to_complete);
    return status;
}

// Waits up to 50 × 100 ms = 5 seconds for bits 5 and 2 of the register to be set in the same read.
int32_t varn_validate_link_ready(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    for (uint32_t i = 0; i < 50; ++i) {
        // Declared inside the loop, so a value from an earlier round cannot satisfy the test.
        uint16_t status = 0;
        (void)varn_read_phy_reg(hw, 0x0001, VARN_MDIO_AUTO_NEG_DEV_TYPE, &status);
        if ((status & 0x24) == 0x24) return VARN_SUCCESS;
        varn_msec_delay(100);
    }
    varn_hw_dbg("%s: Link was indicated but link is down\n", __func__);
    return VARN_ERR_LINK_SETUP;
}

// With an NL PHY the link must be up at the PHY first and then at the MAC; otherwise LINKS alone
// decides. The function returns VARN_SUCCESS whether the link is up or down, so callers must look
// at link_up.
int32_t varn_check_mac_link_q351(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete) {
    VARN_DEBUG_FUNC();
    const uint32_t polls = hw->mac.max_link_up_time;
    // A max_link_up_time of zero turns the wait off even if the caller asked for it.
    const bool wait = link_up_wait_to_complete && polls != 0;
    if (hw->phy.type == varn_phy_nl) {
        // The second read of kNlLinkStatus overwrites the first, so only the newer value counts.
        // Up means bit 0 of the status is set and bit 0 of the fault register is clear.
        auto nl_up = [hw] {
            uint16_t status = 0;
            uint16_t fault = 0;
            (void)varn_read_phy_reg(hw, kNlLinkStatus, VARN_MDIO_PMA_PMD_DEV_TYPE, &status);
            (void)varn_read_phy_reg(hw, kNlLinkStatus, VARN_MDIO_PMA_PMD_DEV_TYPE, &status);
            (void)varn_read_phy_reg(hw, kNlLinkFault, VARN_MDIO_PMA_PMD_DEV_TYPE, &fault);
            return (status & 1) != 0 && (fault & 1) == 0;
        };
        bool up = nl_up();
        for (uint32_t i = 0; wait && !up && i < polls; ++i) {
            varn_msec_delay(100);
            up = nl_up();
        }
        // This early return leaves the speed unwritten, so callers should initialise it or ignore
        // it while the link is down.
        if (!up) {
            *link_up = false;
            return VARN_SUCCESS;
        }
    }
    uint32_t links = varn_read_reg(hw, VARN_LINKS);
    *link_up = (links & VARN_LINKS_UP) != 0;
    // Has its own allowance of polls. An NL port can therefore wait up to twice max_link_up_time ×
    // 100 ms, once for the PHY and once here.
    for (uint32_t i = 0; wait && !*link_up && i < polls; ++i) {
        varn_msec_delay(100);
        links = varn_read_reg(hw, VARN_LINKS);
        *link_up = (links & VARN_LINKS_UP) != 0;
    }
    *speed = (links & kLinks10g) != 0 ? VARN_LINK_SPEED_10GB_FULL : VARN_LINK_SPEED_1GB_FULL;
    // The order of the tests matters: varn_validate_link_ready can take 5 seconds, so it runs just
    // for this device and a link already seen up. It does so even when the caller did not ask to
    // wait.
    if (hw->device_id == kCopperDeviceNeedingReady && *link_up && varn_validate_link_ready(hw) != VARN_SUCCESS) {
        *link_up = false;
    }
    return VARN_SUCCESS;
}

// ---- Reset and start-up ---------------------------------------------------------------------

int32_t varn_reset_hw_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The adapter must be stopped before CTRL is touched; if that fails, no reset is attempted.
    int32_t status = varn_stop_adapter(hw);
    if (status != VARN_SUCCESS) return status;
    uint8_t analog = 0;
    (void)varn_read_analog_reg8(hw, 0x24, &analog);
    // If bit 4 of analog register 0x24 is set, it is cleared, and the upper halves of registers
    // 0x0B to 0x0D are cleared with it: a value of 0xF3 becomes 0x03.
    if ((analog & 0x10) != 0) {
        (void)varn_write_analog_reg8(hw, 0x24, static_cast<uint8_t>(analog & ~0x10));
        for (uint32_t reg : {0x0Bu, 0x0Cu, 0x0Du}) {
            (void)varn_read_analog_reg8(hw, reg, &analog);
            (void)varn_write_analog_reg8(hw, reg, static_cast<uint8_t>(analog & 0x0F));
        }
    }
    if (!hw->phy.reset_disable) {
        // init has to precede reset: varn_init_phy_ops_q351 may install varn_reset_phy_nl, and the
        // next line then calls the new pointer. Its status is dropped, so an unsupported module
        // does not prevent the MAC reset.
        if (hw->phy.ops.init != nullptr) (void)hw->phy.ops.init(hw);
        if (hw->phy.ops.reset != nullptr) (void)hw->phy.ops.reset(hw);
    }
    bool failed = false;
    // Runs once, or twice if a double reset was requested. The flag is cleared before the second
    // pass, so the loop ends.
    for (bool again = true; again;) {
        again = false;
        // ResetOnce must stay on the left of ||. With failed first, a failure in one pass would
        // skip the reset in the next.
        failed = !ResetOnce(hw, __func__) || failed;
        varn_msec_delay(50);
        if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) != 0) {
            hw->mac.flags = static_cast<uint8_t>(hw->mac.flags & ~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
            again = true;
        }
    }
    // Done even after a failed poll, so the AUTOC reference and the permanent address are set up
    // either way; the failure is reported at the end.
    AfterReset(hw);
    (void)varn_init_rx_addrs(hw);
    return failed ? VARN_ERR_RESET_FAILED : VARN_SUCCESS;
}

// Revision 0 resets with the master disabled before each of ten passes, does
// no PHY initialisation and leaves the receive addresses alone.
int32_t varn_reset_hw_rev_0_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = varn_stop_adapter(hw);
    if (status != VARN_SUCCESS) return status;
    // Calls whatever reset operation is installed, without consulting reset_disable.
    if (hw->phy.ops.reset != nullptr) (void)hw->phy.ops.reset(hw);
    bool failed = false;
    // The ten passes follow each other directly and share the one 50 ms delay after the loop. A
    // failed pass does not stop the others but makes the final result VARN_ERR_RESET_FAILED.
    for (uint32_t pass = 0; pass < 10; ++pass) {
        (void)varn_disable_pcie_master(hw);
        failed = !ResetOnce(hw, __func__) || failed;
    }
    varn_msec_delay(50);
    // Adds one more reset with its own delay, and clears the flag so that the next call does not
    // repeat it.
    if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) != 0) {
        hw->mac.flags = static_cast<uint8_t>(hw->mac.flags & ~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
        failed = !ResetOnce(hw, __func__) || failed;
        varn_msec_delay(50);
    }
    AfterReset(hw);
    return failed ? VARN_ERR_RESET_FAILED : VARN_SUCCESS;
}

// Picks a completion timeout only if none is configured, and disables the resend after a timeout
// in every case.
void varn_set_completion_timeout_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t gcr = varn_read_reg(hw, kGcr);
    if ((gcr & kGcrCompletionTimeout) == 0) {
        // With the version 2 capability the timeout lives in PCI Device Control 2; otherwise it is
        // a bit of GCR itself, which the final write below stores.
        if ((gcr & kGcrCapVer2) != 0) {
            const uint16_t control = VekReadAdapterPciConfig16(hw->adapter, VARN_PCI_DEVICE_CONTROL2);
            // The value is ORed in, so other control bits survive: 0x0010 becomes 0x0015.
            VekWriteAdapterPciConfig16(hw->adapter, VARN_PCI_DEVICE_CONTROL2, control | kPcieCompletionTimeout);
        } else {
            gcr |= kGcrCmplTmout10ms;
        }
    }
    // Must remain the last step, since it carries both the 10 ms bit chosen above and the cleared
    // resend bit.
    varn_write_reg(hw, kGcr, gcr & ~kGcrCmplTmoutResend);
}

int32_t varn_start_hw_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_start_hw_generic(hw);
    if (status != VARN_SUCCESS) return status;
    // Comes after the generic start and clears the write relaxed-ordering bits, so ordering is
    // strict until varn_enable_relaxed_ordering_q351 is called.
    ForDcaQueues(hw, [hw](uint32_t reg, uint32_t bits) { varn_write_reg(hw, reg, varn_read_reg(hw, reg) & ~bits); });
    varn_set_completion_timeout_q351(hw);
    return VARN_SUCCESS;
}

void varn_enable_relaxed_ordering_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    ForDcaQueues(hw, [hw](uint32_t reg, uint32_t bits) { varn_write_reg(hw, reg, varn_read_reg(hw, reg) | bits); });
}

// ---- Flow control and packet buffers ----------------------------------------------------------

int32_t varn_fc_enable_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // A reference, so the change to requested_mode below stays in hw->fc after the call.
    varn_fc_info& fc = hw->fc;
    if (fc.pause_time == 0) return VARN_ERR_INVALID_LINK_SETTINGS;
    for (uint32_t i = 0; i < 8; ++i) {
        // A class with a high mark needs a non-zero low mark below it: low 0x40 with high 0x80
        // passes, low 0x80 with high 0x80 is refused. A high mark of zero means the class has no
        // marks and is skipped.
        if ((fc.current_mode & varn_fc_tx_pause) != 0 && fc.high_water[i] != 0 &&
            (fc.low_water[i] == 0 || fc.low_water[i] >= fc.high_water[i])) {
            varn_hw_dbg("%s: Invalid water mark configuration\n", __func__);
            return VARN_ERR_INVALID_LINK_SETTINGS;
        }
    }
    uint32_t speed = 0;
    bool link_up = false;
    (void)varn_check_link(hw, &speed, &link_up, false);
    // Receive pause is not used at 1G: full becomes transmit only, and receive only becomes none.
    // This is settled before varn_fc_autoneg runs.
    if (link_up && speed == VARN_LINK_SPEED_1GB_FULL) {
        if (fc.requested_mode == varn_fc_full) fc.requested_mode = varn_fc_tx_pause;
        else if (fc.requested_mode == varn_fc_rx_pause) fc.requested_mode = varn_fc_none;
    }
    varn_fc_autoneg(hw);
    // The pause bits are cleared in both copies first, so the switch only has to add what the mode
    // needs and nothing remains from an earlier mode.
    uint32_t fctrl = varn_read_reg(hw, VARN_FCTRL) & ~(kFctrlReceivePause | kFctrlPriorityPause);
    uint32_t rmcs = varn_read_reg(hw, kRmcs) & ~(kRmcsTransmitPause | kRmcsPriorityPause);
    switch (fc.current_mode) {
        case varn_fc_none:
            break;
        case varn_fc_rx_pause:
            fctrl |= kFctrlReceivePause;
            break;
        case varn_fc_tx_pause:
            rmcs |= kRmcsTransmitPause;
            break;
        case varn_fc_full:
            fctrl |= kFctrlReceivePause;
            rmcs |= kRmcsTransmitPause;
            break;
        // Returns before the first register write, so an invalid mode leaves the hardware settings
        // as they were.
        default:
            varn_hw_dbg("%s: Flow control param set incorrectly\n", __func__);
            return VARN_ERR_CONFIG;
    }
    // The discard bit is set in each mode, including the one without flow control.
    varn_write_reg(hw, VARN_FCTRL, fctrl | kFctrlDiscardPause);
    varn_write_reg(hw, kRmcs, rmcs);
    for (uint32_t i = 0; i < 8; ++i) {
        const bool marks = (fc.current_mode & varn_fc_tx_pause) != 0 && fc.high_water[i] != 0;
        // The shift multiplies by 1024: a low mark of 0x40 becomes 0x10000, written with the
        // enable bit as 0x80010000. Classes without marks get zero, which also removes old ones.
        varn_write_reg(hw, VARN_FCRTL_BASE + 8 * i, marks ? (fc.low_water[i] << 10) | kWaterMarkEnable : 0);
        varn_write_reg(hw, VARN_FCRTH_BASE + 8 * i, marks ? (fc.high_water[i] << 10) | kWaterMarkEnable : 0);
    }
    // The multiplication puts the same 16-bit time in both halves of the register: 0x0680 becomes
    // 0x06800680.
    for (uint32_t i = 0; i < 4; ++i) varn_write_reg(hw, VARN_FCTTV_BASE + 4 * i, fc.pause_time * 0x00010001u);
    // Half the pause time, 0x0340 for 0x0680, so that a pause is refreshed before it runs out at
    // the partner.
    varn_write_reg(hw, VARN_FCRTV, fc.pause_time / 2u);
    return VARN_SUCCESS;
}

// num_pb matters only as zero or not; any other count programs the same eight buffers. The unnamed
// third argument is ignored.
void varn_set_rxpba_q351(varn_hw* hw, int32_t num_pb, uint32_t, int32_t strategy) {
    VARN_DEBUG_FUNC();
    if (num_pb == 0) return;
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t size = 0x10000;
        // Both layouts add up to 0x80000 bytes, the 512 KB given as rx_pb_size: 8 × 0x10000, or 4
        // × 0x14000 + 4 × 0xC000. Keep that sum when changing a size.
        if (strategy == 1) size = i < 4 ? 0x14000 : 0xC000;
        varn_write_reg(hw, VARN_RXPBSIZE_BASE + 4 * i, size);
    }
    for (uint32_t i = 0; i < 8; ++i) varn_write_reg(hw, VARN_TXPBSIZE_BASE + 4 * i, 0xA000);
}

// ---- VLAN filter and pools -------------------------------------------------------------------

// A pool index lives in a 4-bit field: a larger one would spill into the
// neighbouring VLANs' fields, so it is refused before anything is written.
int32_t varn_set_vfta_q351(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, bool) {
    VARN_DEBUG_FUNC();
    if (vlan > 4095 || vind > 0xF) return VARN_ERR_PARAM;
    // For VLAN 110 the index is 3, the table 1 and the shift 24, so its pool field is bits 27:24
    // of register 0xA40C; its filter bit is bit 14 of entry 3.
    const uint32_t index = (vlan >> 5) & 0x7F;
    const uint32_t table = (vlan >> 3) & 3;
    const uint32_t pool_reg = kPoolTableBase + table * kPoolTableStride + 4 * index;
    const uint32_t shift = 4 * (vlan & 7);
    uint32_t pools = varn_read_reg(hw, pool_reg);
    pools = (pools & ~(0xFu << shift)) | (vind << shift);
    // The pool is written before the filter bit, so a VLAN being switched on already has its pool.
    // The field is also written when the VLAN is switched off.
    varn_write_reg(hw, pool_reg, pools);
    const uint32_t vfta_reg = VARN_VFTA_BASE + 4 * index;
    uint32_t vfta = varn_read_reg(hw, vfta_reg);
    if (vlan_on) vfta |= 1u << (vlan & 0x1F);
    else vfta &= ~(1u << (vlan & 0x1F));
    varn_write_reg(hw, vfta_reg, vfta);
    return VARN_SUCCESS;
}

// Clears the filter bits first and then the four pool tables. A vft_size of 128 matches the table
// stride exactly; a larger one would run past the last table.
int32_t varn_clear_vfta_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    for (uint32_t i = 0; i < hw->mac.vft_size; ++i) varn_write_reg(hw, VARN_VFTA_BASE + 4 * i, 0);
    for (uint32_t table = 0; table < 4; ++table) {
        for (uint32_t i = 0; i < hw->mac.vft_size; ++i) {
            varn_write_reg(hw, kPoolTableBase + table * kPoolTableStride + 4 * i, 0);
        }
    }
    return VARN_SUCCESS;
}

// Guards the register address computed from rar. The caller passes its own name so that the
// message shows which operation was refused.
static bool Q351RarInRange(varn_hw* hw, uint32_t rar, const char* function) {
    if (rar < hw->mac.num_rar_entries) return true;
    varn_hw_dbg("%s: RAR index %d is out of range.\n", function, rar);
    return false;
}

int32_t varn_set_quplex_q351(varn_hw* hw, uint32_t rar, uint32_t vmdq) {
    VARN_DEBUG_FUNC();
    if (!Q351RarInRange(hw, rar, __func__)) return VARN_ERR_INVALID_ARGUMENT;
    const uint32_t rah = varn_read_reg(hw, RahOf(rar));
    // Replaces the pool field and keeps the rest of RAH. Pool 5 is stored as 0x140000. The index
    // is masked to four bits, not refused, so 17 ends up as 1.
    varn_write_reg(hw, RahOf(rar), (rah & ~kRahPoolMask) | ((vmdq & 0xF) << kRahPoolShift));
    return VARN_SUCCESS;
}

// There is one pool per receive address, so the pool argument is ignored and the whole field goes
// to 0. The write is skipped if it is 0 already.
int32_t varn_clear_quplex_q351(varn_hw* hw, uint32_t rar, uint32_t) {
    VARN_DEBUG_FUNC();
    if (!Q351RarInRange(hw, rar, __func__)) return VARN_ERR_INVALID_ARGUMENT;
    const uint32_t rah = varn_read_reg(hw, RahOf(rar));
    if ((rah & kRahPoolMask) != 0) varn_write_reg(hw, RahOf(rar), rah & ~kRahPoolMask);
    return VARN_SUCCESS;
}

int32_t varn_enable_rx_dma_q351(varn_hw* hw, uint32_t regval) {
    VARN_DEBUG_FUNC();
    varn_write_reg(hw, VARN_RXCTRL, regval);
    return VARN_SUCCESS;
}

// ---- Analog registers, LAN ID, module EEPROM ----------------------------------------------------

// The analog core answers through one window register: (register << 8) |
// byte writes, bit 16 asks for the register's byte in the low byte.
int32_t varn_read_analog_window(varn_hw* hw, uint32_t window, uint32_t reg, uint8_t* val) {
    // Selects the register to read: 0x24 is requested as 0x12400. The flush and the 10 µs delay
    // give the analog core time to answer before the window is read back, and no other access to
    // the window may come in between.
    varn_write_reg(hw, window, (reg << 8) | kAnalogRead);
    FlushQ351(hw);
    varn_usec_delay(10);
    *val = static_cast<uint8_t>(varn_read_reg(hw, window));
    return VARN_SUCCESS;
}

// Bit 16 must stay clear for a write, so reg has to fit in 8 bits; 0x100 would set it. Writing
// 0x03 to register 0x0B sends 0x0B03.
int32_t varn_write_analog_window(varn_hw* hw, uint32_t window, uint32_t reg, uint8_t val) {
    varn_write_reg(hw, window, (reg << 8) | val);
    FlushQ351(hw);
    varn_usec_delay(10);
    return VARN_SUCCESS;
}

int32_t varn_read_analog_reg8_q351(varn_hw* hw, uint32_t reg, uint8_t* val) {
    VARN_DEBUG_FUNC();
    return varn_read_analog_window(hw, kAnalogControl, reg, val);
}

int32_t varn_write_analog_reg8_q351(varn_hw* hw, uint32_t reg, uint8_t val) {
    VARN_DEBUG_FUNC();
    return varn_write_analog_window(hw, kAnalogControl, reg, val);
}

// A port whose LAN is disabled but not swapped away answers as function 0.
void varn_set_lan_id_multi_port_pcie_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The common detection runs first; the EEPROM check below may then override its function
    // number. If a read fails, the common result stands.
    varn_set_lan_id_multi_port_pcie(hw);
    uint16_t pointer = 0;
    // 0 and 0xFFFF both count as no section being present.
    if (varn_read_eeprom(hw, 0x0006, &pointer) != VARN_SUCCESS || pointer == 0 || pointer == 0xFFFF) return;
    uint16_t word = 0;
    if (varn_read_eeprom(hw, static_cast<uint16_t>(pointer + 5), &word) != VARN_SUCCESS) return;
    // Requires bits 1:0 to equal 2 and bit 3 to be clear: 0x2 selects function 0, while 0x3 and
    // 0xA leave the number unchanged.
    if ((word & 0x3) == 0x2 && (word & 0x8) == 0) hw->bus.func = 0;
}

int32_t varn_read_i2c_phy_q351(varn_hw* hw, uint8_t dev_addr, uint8_t byte_offset, uint8_t* data) {
    VARN_DEBUG_FUNC();
    // Each port has its own PHY semaphore, chosen by the LAN ID bit of the status register and not
    // by bus.func, which may have been overridden.
    const uint32_t mask = (varn_read_reg(hw, VARN_STATUS) & kStatusLanId1) != 0 ? VARN_GSSR_PHY1_SM : VARN_GSSR_PHY0_SM;
    if (varn_acquire_swfw_semaphore(hw, mask) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    // Stays in force for a PHY other than NL or when an MDI operation is missing. From here on
    // there must be no early return, because the semaphore is released at the end.
    int32_t status = VARN_ERR_PHY;
    if (hw->phy.type == varn_phy_nl && hw->phy.ops.read_reg_mdi != nullptr && hw->phy.ops.write_reg_mdi != nullptr) {
        // Device address in the high byte, offset in the low byte, and bit 8 marks a read: device
        // 0xA0, offset 0x14 becomes 0xA114. Device addresses are therefore passed in their even
        // form.
        const uint16_t request = static_cast<uint16_t>((dev_addr << 8 | byte_offset) | kNlSfpRead);
        (void)hw->phy.ops.write_reg_mdi(hw, kNlSfpAddress, VARN_MDIO_PMA_PMD_DEV_TYPE, request);
        uint16_t sfp_status = 0;
        // At most 100 polls, 10 ms apart, so the semaphore can be held for about a second.
        for (uint32_t i = 0; i < kNlSfpPolls; ++i) {
            (void)hw->phy.ops.read_reg_mdi(hw, kNlSfpStatus, VARN_MDIO_PMA_PMD_DEV_TYPE, &sfp_status);
            if ((sfp_status & 0x3) != kNlSfpBusy) break;
            varn_msec_delay(10);
        }
        // A poll that ran out while busy and a read that failed are treated alike: both report a
        // missing module and leave the data byte unwritten.
        if ((sfp_status & 0x3) == kNlSfpPass) {
            uint16_t value = 0;
            (void)hw->phy.ops.read_reg_mdi(hw, kNlSfpData, VARN_MDIO_PMA_PMD_DEV_TYPE, &value);
            *data = static_cast<uint8_t>(value >> 8);
            status = VARN_SUCCESS;
        } else {
            varn_hw_dbg("%s: EEPROM read did not pass.\n", __func__);
            status = VARN_ERR_SFP_NOT_PRESENT;
        }
    }
    varn_release_swfw_semaphore(hw, mask);
    return status;
}

int32_t varn_read_i2c_eeprom_q351(varn_hw* hw, uint8_t byte_offset, uint8_t* eeprom_data) {
    VARN_DEBUG_FUNC();
    return varn_read_i2c_phy_q351(hw, 0xA0, byte_offset, eeprom_data);
}

// Differs from the EEPROM read just in the device address, the second one that SFF-8472 defines
// for diagnostics.
int32_t varn_read_i2c_sff8472_q351(varn_hw* hw, uint8_t byte_offset, uint8_t* sff8472_data) {
    VARN_DEBUG_FUNC();
    return varn_read_i2c_phy_q351(hw, 0xA2, byte_offset, sff8472_data);
}

// ---- The operation tables -------------------------------------------------------------------------

int32_t varn_init_phy_ops_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)varn_identify_phy(hw);
    varn_mac_operations& mac = hw->mac.ops;
    varn_phy_operations& phy = hw->phy.ops;
    // Needs the identification above, since the media type depends on the PHY type. The two
    // pointers replace the ones set by varn_init_ops_q351, so that function has to run earlier.
    if (varn_get_media_type(hw) == varn_media_type_copper) {
        mac.setup_link = varn_setup_copper_link_q351;
        mac.get_link_capabilities = varn_get_copper_link_capabilities_generic;
    }
    switch (hw->phy.type) {
        case varn_phy_tn:
            phy.setup_link = varn_setup_phy_link_tnx;
            phy.check_link = varn_check_phy_link_tnx;
            phy.get_firmware_version = varn_get_phy_firmware_version_tnx;
            return VARN_SUCCESS;
        case varn_phy_nl: {
            phy.reset = varn_reset_phy_nl;
            if (phy.identify_sfp != nullptr) {
                // Its error is passed on unchanged, while an unknown module or a missing
                // initialisation sequence becomes VARN_ERR_SFP_NOT_SUPPORTED.
                const int32_t status = phy.identify_sfp(hw);
                if (status != VARN_SUCCESS) return status;
            }
            if (hw->phy.sfp_type == varn_sfp_type_not_known) return VARN_ERR_SFP_NOT_SUPPORTED;
            uint16_t list_offset = 0;
            uint16_t data_offset = 0;
            // The offsets are not kept; the lookup just confirms that a sequence exists for this
            // module.
            if (varn_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset) != VARN_SUCCESS) {
                return VARN_ERR_SFP_NOT_SUPPORTED;
            }
            return VARN_SUCCESS;
        }
        default:
            return VARN_SUCCESS;
    }
}

// Fills the tables with the generic operations first and then replaces those that differ on this
// MAC. Reversing the order would let the generic set-up overwrite the replacements.
int32_t varn_init_ops_q351(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)varn_init_phy_ops_generic(hw);
    // The generic status is kept and returned at the end; the overrides are installed even if it
    // is an error.
    const int32_t status = varn_init_ops_generic(hw);

    // Only stored here. It runs from varn_reset_hw_q351, when the PHY is identified and the
    // remaining PHY operations can be chosen.
    hw->phy.ops.init = varn_init_phy_ops_q351;

    varn_mac_operations& mac = hw->mac.ops;
    mac.start_hw = varn_start_hw_q351;
    mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_q351;
    // revision_id must be filled in before this call, because the reset sequence is chosen once,
    // here.
    mac.reset_hw = hw->revision_id == 0 ? varn_reset_hw_rev_0_q351 : varn_reset_hw_q351;
    // Null marks an operation this MAC does not offer, here and for the three pointers cleared
    // below.
    mac.set_vlvf = nullptr;
    mac.get_media_type = varn_get_media_type_q351;
    mac.get_supported_physical_layer = varn_get_supported_physical_layer_q351;
    mac.read_analog_reg8 = varn_read_analog_reg8_q351;
    mac.write_analog_reg8 = varn_write_analog_reg8_q351;
    mac.set_lan_id = varn_set_lan_id_multi_port_pcie_q351;
    mac.enable_rx_dma = varn_enable_rx_dma_q351;
    mac.set_quplex = varn_set_quplex_q351;
    mac.clear_quplex = varn_clear_quplex_q351;
    mac.set_vfta = varn_set_vfta_q351;
    mac.clear_vfta = varn_clear_vfta_q351;
    mac.fc_enable = varn_fc_enable_q351;
    mac.flap_tx_laser = nullptr;
    mac.set_fw_drv_ver = nullptr;
    mac.get_rtrup2tc = nullptr;
    mac.check_link = varn_check_mac_link_q351;
    mac.setup_link = varn_setup_mac_link_q351;
    mac.get_link_capabilities = varn_get_link_capabilities_q351;
    mac.setup_rxpba = varn_set_rxpba_q351;

    hw->mac.mcft_size = 128;
    // 128 registers of 32 bits give one filter bit for each of the 4096 VLAN IDs.
    hw->mac.vft_size = 128;
    // Valid receive address indices are 0 to 15; Q351RarInRange checks against this value.
    hw->mac.num_rar_entries = 16;
    hw->mac.rx_pb_size = 512;
    hw->mac.max_tx_queues = 32;
    hw->mac.max_rx_queues = 64;
    hw->mac.max_msix_vectors = varn_get_pcie_msix_count_generic(hw);

    // Set last, so module reads go through the NL PHY's registers instead of the operations
    // installed by the generic PHY set-up.
    hw->phy.ops.read_i2c_eeprom = varn_read_i2c_eeprom_q351;
    hw->phy.ops.read_i2c_sff8472 = varn_read_i2c_sff8472_q351;
    return status;
}

}  // extern "C"
