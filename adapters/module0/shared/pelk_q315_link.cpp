// The Q315 family's link: the PCS of an internal SerDes or SGMII port, the
// copper set-up over the PHY, the link check and the link-up information,
// the media swap of a PHY with two ports, and the SerDes power.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_CTRL_SPEED_1000 = 0x00000200;
using pelk_shared::PELK_CTRL_FRCSPD;
using pelk_shared::PELK_CTRL_FRCDPX;
constexpr uint32_t PELK_CTRL_SWDPIN0_1 = 0x000C0000;  // software-definable pins 0 and 1
using pelk_shared::PELK_CTRL_EXT_SDP3_DATA;
using pelk_shared::PELK_CTRL_EXT_LINK_MODE_MASK;
using pelk_shared::PELK_CTRL_EXT_LINK_MODE_1000BASE_KX;
using pelk_shared::PELK_CTRL_EXT_LINK_MODE_SGMII;
using pelk_shared::PELK_SCTL;
using pelk_shared::PELK_SCTL_DISABLE_SERDES_LOOPBACK;
using pelk_shared::PELK_PHPM;
using pelk_shared::PELK_PHPM_GO_LINK_DISCONNECT;
constexpr uint32_t PELK_PCS_CFG0 = 0x04200;
constexpr uint32_t PELK_PCS_CFG_PCS_EN = 0x00000008;
constexpr uint32_t PELK_PCS_LCTL_FLV_LINK_UP = 0x00000001;
constexpr uint32_t PELK_PCS_LCTL_FSV_1000 = 0x00000004;
constexpr uint32_t PELK_PCS_LCTL_FDV_FULL = 0x00000008;
constexpr uint32_t PELK_PCS_LCTL_FSD = 0x00000010;
constexpr uint32_t PELK_PCS_LCTL_FORCE_LINK = 0x00000020;
constexpr uint32_t PELK_PCS_LCTL_AN_ENABLE = 0x00010000;
constexpr uint32_t PELK_PCS_LCTL_AN_RESTART = 0x00020000;
constexpr uint32_t PELK_PCS_LCTL_AN_TIMEOUT = 0x00040000;
constexpr uint32_t PELK_PCS_LSTS_LINK_OK = 0x00000001;
constexpr uint32_t PELK_PCS_LSTS_SPEED_100 = 0x00000002;
constexpr uint32_t PELK_PCS_LSTS_SPEED_1000 = 0x00000004;
constexpr uint32_t PELK_PCS_LSTS_DUPLEX_FULL = 0x00000008;
constexpr uint32_t PELK_STATUS_2P5_SKU_MASK = 0x00003000;
constexpr uint32_t PELK_STATUS_2P5_SKU = 0x00001000;
constexpr uint16_t NVM_COMPAT_PCS_AN_OFF = 0x4000;
using pelk_shared::M88_PAGE_SELECT;
constexpr uint16_t MII_SR_LINK_UP = 0x0004;
constexpr uint16_t kSpeed2500 = 2500;

// Matched for equality against hw->phy.id, so an id that differs in even one bit gets the plain
// M88 set-up in pelk_setup_copper_link_q315.
constexpr uint32_t kGen2M88Ids[] = {0x01410C00, 0x01410C90, 0x01410DC0, 0x01410DD0, 0x01410DF0, 0x01410EA0, 0x67C9DC00};

// Guards the power-up and shutdown below. The media type alone isn't enough, because a port with
// another media type can still run its link through the PCS in SGMII mode.
bool SerdesOrSgmii(pelk_hw* hw) {
    return hw->phy.media_type == pelk_media_type_internal_serdes || pelk_sgmii_active_q315(hw);
}

bool IsGen2M88(uint32_t id) {
    for (uint32_t known : kGen2M88Ids) {
        if (known == id) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Programs the PCS and the MAC's matching control bits, either for autonegotiation or for a forced
// link. It also runs as a step of the copper set-up, where it returns success without touching the
// link registers unless SGMII is active.
int32_t pelk_setup_serdes_link_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const bool sgmii = pelk_sgmii_active_q315(hw);
    if (hw->phy.media_type != pelk_media_type_internal_serdes && !sgmii) return PELK_SUCCESS;

    pelk_write_reg(hw, PELK_SCTL, PELK_SCTL_DISABLE_SERDES_LOOPBACK);
    uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    // SDP3 low is the powered state: the power-up clears this bit too, and the shutdown sets it.
    ctrl_ext &= ~PELK_CTRL_EXT_SDP3_DATA;
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);

    // The new CTRL and PCS_LCTL values are built up in locals and written only after the NVM read
    // below, so a failed read leaves both registers as they were. SCTL and CTRL_EXT have been
    // written by then.
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL) | PELK_CTRL_SLU;
    if (hw->mac.type == pelk_q315 || hw->mac.type == pelk_q316) ctrl |= PELK_CTRL_SWDPIN0_1;
    uint32_t lctl = pelk_read_reg(hw, PELK_PCS_LCTL);
    bool autoneg = hw->mac.autoneg;

    const uint32_t link_mode = ctrl_ext & PELK_CTRL_EXT_LINK_MODE_MASK;
    if (link_mode == PELK_CTRL_EXT_LINK_MODE_SGMII) {
        // SGMII always negotiates in the PCS; the PHY decides speed and duplex.
        autoneg = true;
        lctl &= ~PELK_PCS_LCTL_AN_TIMEOUT;
    } else {
        // This mode, and the NVM bit below, can only turn autonegotiation off. If neither applies,
        // the caller's mac.autoneg stands.
        if (link_mode == PELK_CTRL_EXT_LINK_MODE_1000BASE_KX) autoneg = false;
        if (hw->mac.type == pelk_q315 || hw->mac.type == pelk_q316) {
            uint16_t data = 0;
            const int32_t ret_val = hw->nvm.ops.read(hw, NVM_COMPAT, 1, &data);
            if (ret_val != PELK_SUCCESS) {
                pelk_hw_dbg("%s: NVM Read Error\n", __func__);
                return ret_val;
            }
            if ((data & NVM_COMPAT_PCS_AN_OFF) != 0) autoneg = false;
        }
        // Outside SGMII the speed is fixed at 1000 full duplex on both the PCS and the MAC side,
        // even when autonegotiation stays on.
        lctl |= PELK_PCS_LCTL_FSV_1000 | PELK_PCS_LCTL_FDV_FULL;
        ctrl |= PELK_CTRL_SPEED_1000 | PELK_CTRL_FRCSPD | PELK_CTRL_FRCDPX | PELK_CTRL_FD;
    }
    pelk_write_reg(hw, PELK_CTRL, ctrl);

    // Drops force and autonegotiation bits left by an earlier set-up, so that a switch between the
    // two modes can't leave both enabled.
    lctl &= ~(PELK_PCS_LCTL_FLV_LINK_UP | PELK_PCS_LCTL_FSD | PELK_PCS_LCTL_FORCE_LINK | PELK_PCS_LCTL_AN_ENABLE);
    if (autoneg) {
        lctl |= PELK_PCS_LCTL_AN_ENABLE | PELK_PCS_LCTL_AN_RESTART;
        lctl &= ~PELK_PCS_LCTL_FORCE_FCTRL;
        uint32_t anadv = pelk_read_reg(hw, PELK_PCS_ANADV);
        // The two pause bits are cleared first because the register keeps its old advertisement.
        // Rx pause and full both advertise the pair, since the standard encoding has no way to
        // offer receive-only pause; tx pause sets ASM_DIR alone, and any other mode leaves both
        // clear.
        anadv &= ~(PELK_TXCW_PCS_PAUSE | PELK_TXCW_PCS_ASM_DIR);
        if (hw->fc.requested_mode == pelk_fc_rx_pause || hw->fc.requested_mode == pelk_fc_full) {
            anadv |= PELK_TXCW_PCS_PAUSE | PELK_TXCW_PCS_ASM_DIR;
        } else if (hw->fc.requested_mode == pelk_fc_tx_pause) {
            anadv |= PELK_TXCW_PCS_ASM_DIR;
        }
        pelk_write_reg(hw, PELK_PCS_ANADV, anadv);
        pelk_hw_dbg("%s: Configuring Autoneg:PCS_LCTL=0x%08X\n", __func__, lctl);
    } else {
        // Speed, duplex and flow control forced by the MAC.
        lctl |= PELK_PCS_LCTL_FSD | PELK_PCS_LCTL_FORCE_FCTRL;
        pelk_hw_dbg("%s: Configuring Forced Link:PCS_LCTL=0x%08X\n", __func__, lctl);
    }
    pelk_write_reg(hw, PELK_PCS_LCTL, lctl);
    // With no negotiation there is no partner result to take flow control from, so the MAC's
    // settings are forced here. The result is ignored and doesn't fail the set-up.
    if (!autoneg && !sgmii) (void)pelk_force_mac_fc_generic(hw);
    return PELK_SUCCESS;
}

// Brings up the MAC side first, then the PCS if SGMII is active, then resets and configures the
// PHY. An error at any step returns at once, with the registers written so far left as they are.
int32_t pelk_setup_copper_link_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    ctrl |= PELK_CTRL_SLU;
    // Lets the MAC follow the speed and duplex the PHY settles on. The PCS set-up called below
    // doesn't set these bits again in SGMII link mode.
    ctrl &= ~(PELK_CTRL_FRCSPD | PELK_CTRL_FRCDPX);
    pelk_write_reg(hw, PELK_CTRL, ctrl);

    const pelk_mac_type type = hw->mac.type;
    if (type == pelk_q320 || type == pelk_q410 || type == pelk_q401 || type == pelk_q402) {
        const uint32_t phpm = pelk_read_reg(hw, PELK_PHPM);
        pelk_write_reg(hw, PELK_PHPM, phpm & ~PELK_PHPM_GO_LINK_DISCONNECT);
    }

    int32_t ret_val = pelk_setup_serdes_link_q315(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;

    // With reset_disable set, both the wait and the reset are skipped and the PHY set-up goes
    // straight on.
    if (pelk_sgmii_active_q315(hw) && !hw->phy.reset_disable) {
        // The PHY needs the SGMII link settled before its reset.
        pelk_msec_delay(300);
        // A missing reset handler is reported as PELK_ERR_SETUP instead of being called through a
        // null pointer.
        ret_val = hw->phy.ops.reset != nullptr ? hw->phy.ops.reset(hw) : PELK_ERR_SETUP;
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error resetting the PHY.\n", __func__);
            return ret_val;
        }
    }

    switch (hw->phy.type) {
        case pelk_phy_m88:
        case pelk_phy_q401:
        case pelk_phy_q406:
            ret_val = IsGen2M88(hw->phy.id) ? pelk_copper_link_setup_m88_gen2(hw) : pelk_copper_link_setup_m88(hw);
            break;
        case pelk_phy_nuq_3:
            ret_val = pelk_copper_link_setup_nuq(hw);
            break;
        case pelk_phy_q320:
            ret_val = pelk_copper_link_setup_q317(hw);
            break;
        default:
            return PELK_ERR_PHY;
    }
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_setup_copper_link_generic(hw);
}

// Reports link through serdes_has_link and the two outputs, not through the return value, which is
// success even when the link is down. Both outputs are written on each path, as 0 and 0 without
// link.
int32_t pelk_get_pcs_speed_and_duplex_q315(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    PELK_DEBUG_FUNC();
    const uint32_t pcs = pelk_read_reg(hw, PELK_PCS_LSTAT);
    if ((pcs & PELK_PCS_LSTS_LINK_OK) == 0) {
        hw->mac.serdes_has_link = false;
        *speed = 0;
        *duplex = 0;
        return PELK_SUCCESS;
    }
    hw->mac.serdes_has_link = true;
    // 10 is the fallback when neither speed bit is set. For example, a status of 0x0B has link,
    // 100 and full duplex set, and gives 100 full.
    if ((pcs & PELK_PCS_LSTS_SPEED_1000) != 0) {
        *speed = SPEED_1000;
    } else if ((pcs & PELK_PCS_LSTS_SPEED_100) != 0) {
        *speed = SPEED_100;
    } else {
        *speed = SPEED_10;
    }
    *duplex = (pcs & PELK_PCS_LSTS_DUPLEX_FULL) != 0 ? FULL_DUPLEX : HALF_DUPLEX;
    // Overrides the speed and duplex decoded above, and only once link is up. Both bits of the
    // field are compared, so 0x3000 doesn't match although it contains 0x1000.
    if (hw->mac.type == pelk_q411 &&
        (pelk_read_reg(hw, PELK_STATUS) & PELK_STATUS_2P5_SKU_MASK) == PELK_STATUS_2P5_SKU) {
        *speed = kSpeed2500;
        *duplex = FULL_DUPLEX;
        pelk_hw_dbg("%s: 2500 Mbs, ", __func__);
        pelk_hw_dbg("%s: Full Duplex\n", __func__);
    }
    return PELK_SUCCESS;
}

// Copper goes to the generic PHY check; other media are judged by the PCS status alone.
int32_t pelk_check_for_link_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type == pelk_media_type_copper) return pelk_check_for_copper_link_generic(hw);
    uint16_t speed = 0;
    uint16_t duplex = 0;
    (void)pelk_get_pcs_speed_and_duplex_q315(hw, &speed, &duplex);
    // get_link_status stays true while there is no link, so it is the inverse of what the PCS read
    // has just stored.
    hw->mac.get_link_status = !hw->mac.serdes_has_link;
    // Runs with or without link, and its result is what the caller gets. A link that is down shows
    // only in the mac flags.
    const int32_t ret_val = pelk_config_fc_after_link_up_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", __func__);
    return ret_val;
}

int32_t pelk_get_link_up_info_q315(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type == pelk_media_type_copper) return pelk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    return pelk_get_pcs_speed_and_duplex_q315(hw, speed, duplex);
}

// A PHY with a copper port and a second (fibre or SGMII) port: the port with
// link wins, the second one first.
int32_t pelk_check_for_link_media_swap(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t copper = 0;
    uint16_t other = 0;
    // PHY_STATUS is read twice through the page register: page 0 gives the copper port, page 1 the
    // other.
    int32_t ret_val = pelk_write_phy_reg(hw, M88_PAGE_SELECT, 0);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_read_phy_reg(hw, PHY_STATUS, &copper);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_write_phy_reg(hw, M88_PAGE_SELECT, 1);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_read_phy_reg(hw, PHY_STATUS, &other);
    if (ret_val != PELK_SUCCESS) return ret_val;

    // 0 means no link on either port. With link on both, port is 2.
    uint8_t port = 0;
    if ((other & MII_SR_LINK_UP) != 0) {
        port = 2;
    } else if ((copper & MII_SR_LINK_UP) != 0) {
        port = 1;
    }
    pelk_dev_spec_q315* dev_spec = &hw->family.q315;
    // When both ports are down, the last media_port is kept, so a link that drops and returns on
    // the same port isn't flagged as a change. This function sets media_changed but doesn't clear
    // it.
    if (port != 0 && port != dev_spec->media_port) {
        dev_spec->media_port = port;
        dev_spec->media_changed = true;
    }

    // A failed link check counts as well as a failed page write; the page
    // write's own failure comes first.
    int32_t link_ret = PELK_SUCCESS;
    // For copper, page 0 must be back before the link check, which would otherwise run with the
    // other port's page selected. In the other cases the check runs on page 1 and page 0 is
    // restored afterwards.
    if (port == 1) {
        ret_val = pelk_write_phy_reg(hw, M88_PAGE_SELECT, 0);
        if (ret_val != PELK_SUCCESS) return ret_val;
        link_ret = pelk_check_for_link_q315(hw);
    } else {
        link_ret = pelk_check_for_link_q315(hw);
        ret_val = pelk_write_phy_reg(hw, M88_PAGE_SELECT, 0);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return link_ret;
}

// Undoes pelk_shutdown_serdes_link_q315, and does nothing on a port that doesn't use the PCS.
void pelk_power_up_serdes_link_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!SerdesOrSgmii(hw)) return;
    pelk_write_reg(hw, PELK_PCS_CFG0, pelk_read_reg(hw, PELK_PCS_CFG0) | PELK_PCS_CFG_PCS_EN);
    pelk_write_reg(hw, PELK_CTRL_EXT, pelk_read_reg(hw, PELK_CTRL_EXT) & ~PELK_CTRL_EXT_SDP3_DATA);
    // Pushes the register writes out to the device, so the 1 ms wait starts after they have
    // arrived.
    pelk_write_flush(hw);
    pelk_msec_delay(1);
}

void pelk_shutdown_serdes_link_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!SerdesOrSgmii(hw)) return;
    // The manageability firmware still talks over the link.
    if (pelk_enable_mng_pass_thru(hw)) return;
    // Both writes change a single bit and keep the rest of the register, so the power-up can
    // restore the link without a full set-up of these two registers.
    pelk_write_reg(hw, PELK_PCS_CFG0, pelk_read_reg(hw, PELK_PCS_CFG0) & ~PELK_PCS_CFG_PCS_EN);
    pelk_write_reg(hw, PELK_CTRL_EXT, pelk_read_reg(hw, PELK_CTRL_EXT) | PELK_CTRL_EXT_SDP3_DATA);
    pelk_write_flush(hw);
    pelk_msec_delay(1);
}

}  // extern "C"
