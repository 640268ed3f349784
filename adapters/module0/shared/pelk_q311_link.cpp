// The Q311 family's link, PHY and reset operations: the internal-SerDes link
// state machine, copper and fiber set-up, low-power link-up, the PHY's
// identity and the family's PHY operations, the MAC reset with the MDIO
// ownership held across it, the one-time hardware bits, hardware
// initialisation, the VLAN filter clear that keeps the manageability VLAN,
// the Q314 LED and the statistics clear.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_CTRL_SPD_FORCE = 0x00000800;   // force speed
constexpr uint32_t PELK_CTRL_DUP_FORCE = 0x00001000;   // force duplex
using pelk_shared::PELK_CTRL_RST;
constexpr uint32_t PELK_CTRL_BIT29 = 0x20000000;
constexpr uint32_t PELK_CTRL_EXT_DMA_CLOCK_GATING = 0x00080000;
constexpr uint32_t PELK_CTRL_EXT_BIT22 = 0x00400000;
constexpr uint32_t PELK_CTRL_EXT_BIT23 = 0x00800000;
constexpr uint32_t PELK_EECD_REQ_GNT = 0x000000C0;
using pelk_shared::PELK_SCTL;
using pelk_shared::PELK_SCTL_DISABLE_SERDES_LOOPBACK;
using pelk_shared::PELK_ICR;
using pelk_shared::PELK_RCTL;
using pelk_shared::PELK_TCTL_EN;
constexpr uint32_t PELK_TCTL_MULR = 0x10000000;
constexpr uint32_t PELK_PHY_OEM_BITS = 0x00F10;
constexpr uint32_t PELK_OEM_D0_LPLU = 0x00000002;
constexpr uint32_t PELK_OEM_NOND0A_LPLU = 0x00000004;
constexpr uint32_t PELK_PBECCSTS = 0x01100;
constexpr uint32_t PELK_PBECCSTS_ECC_ENABLE = 0x00000001;
using pelk_shared::PELK_TXDCTL0;
using pelk_shared::PELK_TXDCTL1;
using pelk_shared::PELK_TXDCTL_WTHRESH_MASK;
using pelk_shared::PELK_TXDCTL_WTHRESH_ONE;
constexpr uint32_t PELK_TXDCTL_BIT22 = 0x00400000;
using pelk_shared::PELK_TXDCTL_BIT24;
using pelk_shared::PELK_TARC0;
using pelk_shared::PELK_TARC1;
using pelk_shared::PELK_RFCTL;
constexpr uint32_t PELK_RFCTL_IPV6_EX_DIS_BOTH = 0x00030000;  // bits 16 and 17
constexpr uint32_t PELK_GCR_BIT22 = 0x00400000;
constexpr uint32_t PELK_GCR_BIT27 = 0x08000000;
constexpr uint32_t PELK_GCR2 = 0x05B64;
constexpr uint32_t PELK_GCR2_BIT0 = 0x00000001;
constexpr uint32_t PHY_ID_Q311 = 0x02A80380;
constexpr uint32_t PHY_ID_Q313 = 0x01410CC0;
constexpr uint32_t PHY_ID_Q314_A = 0x01410CD0;
constexpr uint32_t PHY_ID_Q314_B = 0x01410CB1;
// Five looks ten microseconds apart give a noisy receiver about 50 microseconds before the state
// machine settles on a state.
constexpr uint32_t kSerdesInvalidRetries = 5;
constexpr uint8_t kLedModeOn = 0x0E;
constexpr uint8_t kLedInvert = 0x40;

// The clear-on-read statistics of the family beyond the base set.
constexpr uint32_t kQ311Counters[] = {
    0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8, 0x40DC, 0x40E0, 0x40E4,
    0x40E8, 0x40EC, 0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x40B8,
    0x40BC, 0x4100, 0x4124, 0x4104, 0x4108, 0x410C, 0x4110, 0x4118, 0x411C, 0x4120,
};
static_assert(sizeof(kQ311Counters) / sizeof(kQ311Counters[0]) == 30, "thirty family counters");

// Kept in mac->serdes_link_state between calls of the link check. The reset stores kDown, and the
// check's default case takes that value, or one outside this list, as the start of a new
// negotiation.
enum SerdesState : uint32_t { kDown = 0, kAnProg = 1, kAnUp = 2, kForcedUp = 3 };

using pelk_shared::IsQ311OrQ312;
using pelk_shared::IsQ314OrQ323;
bool IsQ313ToQ323(const pelk_hw* hw) { return hw->mac.type == pelk_q313 || IsQ314OrQ323(hw); }

// Clears before it sets, so a field can be replaced by passing its mask and its new value, and a
// bit named in both masks ends up set. Bits in neither mask are written back as they were read.
void ReadModifyWrite(pelk_hw* hw, uint32_t reg, uint32_t clear, uint32_t set) {
    const uint32_t value = pelk_read_reg(hw, reg);
    pelk_write_reg(hw, reg, (value & ~clear) | set);
}

// Back to autonegotiation: the configuration word as set up, the forced link off.
void RestartSerdesAutoneg(pelk_hw* hw, uint32_t ctrl) {
    pelk_write_reg(hw, PELK_TXCW, hw->mac.tx_config_word);
    pelk_write_reg(hw, PELK_CTRL, ctrl & ~PELK_CTRL_SLU);
}

// The write-back threshold of one and the two enable bits of a transmit queue.
void SetupTxDescriptorControl(pelk_hw* hw, uint32_t reg) {
    ReadModifyWrite(hw, reg, PELK_TXDCTL_WTHRESH_MASK, PELK_TXDCTL_WTHRESH_ONE | PELK_TXDCTL_BIT22 | PELK_TXDCTL_BIT24);
}

}  // namespace

extern "C" {

// ---- The SerDes link state machine ---------------------------------------------------

int32_t pelk_check_for_serdes_link_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    // The synchronised and invalid bits are sticky: the first read clears them.
    (void)pelk_read_reg(hw, PELK_RXCW);
    pelk_usec_delay(10);
    uint32_t rxcw = pelk_read_reg(hw, PELK_RXCW);

    // Only a synchronised receiver without invalid symbols walks the state machine. Lost
    // synchronisation goes straight to DOWN, and synchronisation with invalid symbols gets the
    // retries at the end.
    if ((rxcw & PELK_RXCW_SYNCH) != 0 && (rxcw & PELK_RXCW_IV) == 0) {
        switch (mac->serdes_link_state) {
            case kAnUp:
                if ((status & PELK_STATUS_LU) != 0) {
                    mac->serdes_has_link = true;
                    break;
                }
                // The receiver is still synchronised and the negotiation settings are still in
                // place, so the state steps back by one only. The next call decides from the C bit
                // how to go on.
                mac->serdes_link_state = kAnProg;
                mac->serdes_has_link = false;
                pelk_hw_dbg("%s: AN_UP     -> AN_PROG\n", __func__);
                break;
            case kForcedUp:
                // The link was forced because the partner sent no configuration words. The C bit
                // now shows that the partner negotiates after all, so the forced settings are
                // undone. Without the bit the forced link stands.
                if ((rxcw & PELK_RXCW_C) != 0) {
                    RestartSerdesAutoneg(hw, ctrl);
                    mac->serdes_link_state = kAnProg;
                    mac->serdes_has_link = false;
                    pelk_hw_dbg("%s: FORCED_UP -> AN_PROG\n", __func__);
                } else {
                    mac->serdes_has_link = true;
                }
                break;
            case kAnProg:
                if ((rxcw & PELK_RXCW_C) != 0) {
                    if ((status & PELK_STATUS_LU) != 0) {
                        mac->serdes_link_state = kAnUp;
                        pelk_hw_dbg("%s: AN_PROG   -> AN_UP\n", __func__);
                        mac->serdes_has_link = true;
                    } else {
                        // serdes_has_link needs no write, since each path in this function that
                        // enters AN_PROG has already cleared it. From DOWN the next call with a
                        // good receiver writes TXCW and CTRL again.
                        mac->serdes_link_state = kDown;
                        pelk_hw_dbg("%s: AN_PROG   -> DOWN\n", __func__);
                    }
                } else {
                    // The partner does not negotiate: force the link up.
                    pelk_write_reg(hw, PELK_TXCW, mac->tx_config_word & ~PELK_TXCW_ANE);
                    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_SLU | PELK_CTRL_FD);
                    // Flow control is settled before the state changes. On failure the state
                    // remains AN_PROG, so the next call that still sees no configuration words
                    // forces the link again and repeats this step.
                    const int32_t ret_val = pelk_config_fc_after_link_up_generic(hw);
                    if (ret_val != PELK_SUCCESS) {
                        pelk_hw_dbg("%s: Error config flow control\n", __func__);
                        return ret_val;
                    }
                    mac->serdes_link_state = kForcedUp;
                    mac->serdes_has_link = true;
                    pelk_hw_dbg("%s: AN_PROG   -> FORCED_UP\n", __func__);
                }
                break;
            // Reached from kDown. This call only starts the negotiation, so a link that begins
            // here is reported by the next call at the earliest.
            default:
                RestartSerdesAutoneg(hw, ctrl);
                mac->serdes_link_state = kAnProg;
                mac->serdes_has_link = false;
                pelk_hw_dbg("%s: DOWN      -> AN_PROG\n", __func__);
                break;
        }
        return PELK_SUCCESS;
    }

    if ((rxcw & PELK_RXCW_SYNCH) == 0) {
        mac->serdes_has_link = false;
        mac->serdes_link_state = kDown;
        pelk_hw_dbg("%s: ANYSTATE  -> DOWN\n", __func__);
        return PELK_SUCCESS;
    }

    // Synchronised but with invalid symbols: look again a few times.
    for (uint32_t i = 0; i < kSerdesInvalidRetries; ++i) {
        pelk_usec_delay(10);
        rxcw = pelk_read_reg(hw, PELK_RXCW);
        // Synchronisation together with the C bit outweighs the invalid bit: such a read counts as
        // a negotiating partner and the loop goes on. Otherwise a single read with the invalid bit
        // is enough for DOWN. If no read ends that way, negotiation is enabled again below.
        if ((rxcw & PELK_RXCW_SYNCH) != 0 && (rxcw & PELK_RXCW_C) != 0) continue;
        if ((rxcw & PELK_RXCW_IV) != 0) {
            mac->serdes_has_link = false;
            mac->serdes_link_state = kDown;
            pelk_hw_dbg("%s: ANYSTATE  -> DOWN\n", __func__);
            return PELK_SUCCESS;
        }
    }
    ReadModifyWrite(hw, PELK_TXCW, 0, PELK_TXCW_ANE);
    mac->serdes_link_state = kAnProg;
    mac->serdes_has_link = false;
    pelk_hw_dbg("%s: ANYSTATE  -> AN_PROG\n", __func__);
    return PELK_SUCCESS;
}

// ---- Link set-up ----------------------------------------------------------------------

int32_t pelk_setup_link_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // From Q313 to Q323 an unset flow control request becomes full here, before the generic set-up
    // runs. On Q311 and Q312 the default value is passed on unchanged.
    if (IsQ313ToQ323(hw) && hw->fc.requested_mode == pelk_fc_default) hw->fc.requested_mode = pelk_fc_full;
    return pelk_setup_link_generic(hw);
}

// Takes forced speed and duplex off and sets link-up first, then programs the PHY by its type,
// then runs the common copper part. A PHY type not listed gives PELK_ERR_PHY, but CTRL has already
// been changed by then.
int32_t pelk_setup_copper_link_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    ReadModifyWrite(hw, PELK_CTRL, PELK_CTRL_SPD_FORCE | PELK_CTRL_DUP_FORCE, PELK_CTRL_SLU);
    int32_t ret_val = PELK_SUCCESS;
    switch (hw->phy.type) {
        case pelk_phy_m88:
        case pelk_phy_zk:
            ret_val = pelk_copper_link_setup_m88(hw);
            break;
        case pelk_phy_nuq_2:
            ret_val = pelk_copper_link_setup_nuq(hw);
            break;
        default:
            return PELK_ERR_PHY;
    }
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_setup_copper_link_generic(hw);
}

// On Q311 and Q312 SerDes loopback is switched off before the generic set-up, because with
// loopback on the port would hear itself and not its partner.
int32_t pelk_setup_fiber_serdes_link_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (IsQ311OrQ312(hw)) pelk_write_reg(hw, PELK_SCTL, PELK_SCTL_DISABLE_SERDES_LOOPBACK);
    return pelk_setup_fiber_serdes_link_generic(hw);
}

// ---- Low-power link-up ----------------------------------------------------------------

int32_t pelk_set_d0_lplu_state_q311(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    return pelk_set_d0_lplu_state_nuq(hw, active, false);
}

// Changes bit 1 alone and keeps the non-D0a bit beside it. With 0x4 in the register, active gives
// 0x6, and inactive then brings back 0x4.
int32_t pelk_set_d0_lplu_state_q314(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    ReadModifyWrite(hw, PELK_PHY_OEM_BITS, active ? 0 : PELK_OEM_D0_LPLU, active ? PELK_OEM_D0_LPLU : 0);
    return PELK_SUCCESS;
}

// Switching the state on works only for three exact advertisement values. With another value, such
// as 0x20, the bit keeps what the register held and the call still returns success. Switching it
// off clears the bit whatever is advertised.
int32_t pelk_set_d3_lplu_state_q314(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    uint32_t oem = pelk_read_reg(hw, PELK_PHY_OEM_BITS);
    if (!active) {
        oem &= ~PELK_OEM_NOND0A_LPLU;
    } else {
        const uint16_t advertised = hw->phy.autoneg_advertised;
        if (advertised == 0x2F || advertised == 0x0F || advertised == 0x03) oem |= PELK_OEM_NOND0A_LPLU;
    }
    pelk_write_reg(hw, PELK_PHY_OEM_BITS, oem);
    return PELK_SUCCESS;
}

// ---- PHY identity and parameters ------------------------------------------------------

int32_t pelk_get_phy_id_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (IsQ311OrQ312(hw)) {
        // The integrated PHY of these parts is known; reading it is not needed.
        hw->phy.id = PHY_ID_Q311;
        return PELK_SUCCESS;
    }
    if (hw->mac.type == pelk_q313) return pelk_get_phy_id(hw);
    if (!IsQ314OrQ323(hw)) return PELK_ERR_PHY;
    // The two halves are joined here: 0x0141 from PHY_ID1 and 0x0CB1 from PHY_ID2 give 0x01410CB1
    // with revision 1. pelk_init_phy_family_q311 compares the whole word, so 0x01410CB0 would be
    // refused. If the second read fails, phy.id holds the upper half only, so it counts only after
    // success.
    uint16_t value = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, PHY_ID1, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    hw->phy.id = static_cast<uint32_t>(value) << 16;
    pelk_usec_delay(20);
    ret_val = hw->phy.ops.read_reg(hw, PHY_ID2, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The whole word: the revision decides which PHYs the family accepts.
    hw->phy.id |= value;
    hw->phy.revision = value & 0xF;
    return PELK_SUCCESS;
}

int32_t pelk_get_cfg_done_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return pelk_wait_cfg_done(hw, PELK_NVM_CFG_DONE_PORT_0, __func__) ? PELK_SUCCESS : PELK_ERR_AUTO_READ;
}

// Powers the PHY down only when management mode is off and PHY resets are not blocked. Without a
// check_reset_block operation the second question cannot be answered, so the PHY stays on.
void pelk_power_down_phy_copper_q311(pelk_hw* hw) {
    if (hw->phy.ops.check_reset_block == nullptr) return;
    if (pelk_check_mng_mode(hw)) return;
    if (hw->phy.ops.check_reset_block(hw) != 0) return;
    pelk_power_down_phy_copper(hw);
}

// Whether the Q314's PHY still answers after a power change: a PHY that
// reads all ones in register 0x15 and 0xFF in the low byte of register 0x0A.
bool pelk_check_phy_q314(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t data = 0;
    if (pelk_read_phy_reg(hw, 0x15, &data) != PELK_SUCCESS || data != 0xFFFF) return false;
    if (pelk_read_phy_reg(hw, 0x0A, &data) != PELK_SUCCESS) return false;
    return (data & 0xFF) == 0xFF;
}

// The family's own PHY operations over the register access that
// pelk_init_phy_params_q311 chose, then the identity check.
int32_t pelk_init_phy_family_q311(pelk_hw* hw) {
    pelk_phy_info* phy = &hw->phy;
    if (hw->mac.type < pelk_q311 || hw->mac.type > pelk_q323) return PELK_ERR_PHY;
    phy->ops.check_reset_block = pelk_check_reset_block_generic;
    phy->ops.reset = pelk_phy_hw_reset_generic;
    phy->ops.set_d0_lplu_state = pelk_set_d0_lplu_state_q311;
    phy->ops.set_d3_lplu_state = pelk_set_d3_lplu_state_generic;
    phy->ops.power_up = pelk_power_up_phy_copper;
    phy->ops.power_down = pelk_power_down_phy_copper_q311;
    if (IsQ311OrQ312(hw)) phy->ops.get_cfg_done = pelk_get_cfg_done_q311;
    if (IsQ314OrQ323(hw)) {
        pelk_hw_dbg("Shared code requesting mutex init, we ignore");
        // These replace two of the slots filled above, so this block has to stay after the common
        // assignments.
        phy->ops.set_d0_lplu_state = pelk_set_d0_lplu_state_q314;
        phy->ops.set_d3_lplu_state = pelk_set_d3_lplu_state_q314;
    }

    // phy.ops.read_reg has to be in place by now, since the Q314 and Q323 path reads the
    // identifier through it. An error here, or an unknown identifier, leaves the operations filled
    // in, so the caller has to go by the return value.
    int32_t ret_val = pelk_get_phy_id_q311(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error getting PHY ID\n", "pelk_init_phy_params_q311");
        return ret_val;
    }
    bool known = false;
    if (IsQ311OrQ312(hw)) {
        known = phy->id == PHY_ID_Q311;
    } else if (hw->mac.type == pelk_q313) {
        known = phy->id == PHY_ID_Q313;
    } else {
        known = phy->id == PHY_ID_Q314_A || phy->id == PHY_ID_Q314_B;
    }
    if (!known) {
        pelk_hw_dbg("%s: PHY ID unknown: type = 0x%08x\n", "pelk_init_phy_params_q311", phy->id);
        return PELK_ERR_PHY;
    }
    return PELK_SUCCESS;
}

// ---- Reset and initialisation ---------------------------------------------------------

int32_t pelk_reset_hw_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (pelk_disable_pcie_master_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: PCI-E Master disable polling has failed.\n", __func__);
    }
    pelk_hw_dbg("%s: Masking off all interrupts\n", __func__);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    pelk_write_reg(hw, PELK_RCTL, 0);
    // Transmit is stopped by its enable bit alone, while RCTL is cleared whole. The flush pushes
    // the posted writes out to the device, so that the ten milliseconds for pending transfers
    // start after they have arrived.
    ReadModifyWrite(hw, PELK_TCTL, PELK_TCTL_EN, 0);
    pelk_write_flush(hw);
    pelk_msec_delay(10);

    // The PHY's MDIO ownership is held across the reset, so the firmware
    // does not touch the PHY while the MAC restarts.
    int32_t semaphore = PELK_ERR_PHY;
    // The starting error value stays for Q311 and Q312, which take no semaphore, so the release
    // below is skipped for them. It is skipped as well when the acquire fails, and the MAC is
    // reset all the same.
    if (hw->mac.type == pelk_q313) {
        semaphore = pelk_get_hw_semaphore_q313(hw);
    } else if (IsQ314OrQ323(hw)) {
        semaphore = pelk_get_hw_semaphore_q314(hw);
    }

    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_hw_dbg("%s: Issuing a global reset to MAC\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_RST);

    if (semaphore == PELK_SUCCESS) {
        if (hw->mac.type == pelk_q313) {
            pelk_put_hw_semaphore_q313(hw);
        } else {
            pelk_put_hw_semaphore_q314(hw);
        }
    }

    if (hw->nvm.type == pelk_nvm_flash_hw) {
        pelk_usec_delay(10);
        ReadModifyWrite(hw, PELK_CTRL_EXT, 0, PELK_CTRL_EXT_EE_RST);
        pelk_write_flush(hw);
    }

    const int32_t auto_read = pelk_get_auto_rd_done_generic(hw);
    if (auto_read != PELK_SUCCESS) return auto_read;

    if (IsQ311OrQ312(hw)) {
        ReadModifyWrite(hw, PELK_EECD, PELK_EECD_REQ_GNT, 0);
    } else {
        pelk_msec_delay(25);
    }
    // The reset may have changed the mask, so interrupts are masked again, and the ICR read
    // discards causes raised in the meantime.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, PELK_ICR);

    if (hw->mac.type == pelk_q311) {
        const int32_t ret_val = pelk_check_alt_mac_addr_generic(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // This state makes pelk_init_hw_q311 hold back the last receive address entry.
        pelk_set_laa_state_q311(hw, true);
    }
    // The next link check with a good receiver then takes its DOWN case and writes TXCW and CTRL
    // afresh, instead of trusting a state from before the reset.
    if (hw->phy.media_type == pelk_media_type_internal_serdes) hw->mac.serdes_link_state = kDown;
    return PELK_SUCCESS;
}

void pelk_initialize_hw_bits_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    ReadModifyWrite(hw, PELK_TXDCTL0, 0, PELK_TXDCTL_BIT22);
    ReadModifyWrite(hw, PELK_TXDCTL1, 0, PELK_TXDCTL_BIT22);

    uint32_t tarc0_set = 0;
    if (IsQ311OrQ312(hw)) tarc0_set = 0x07800000;  // bits 23-26
    if (IsQ314OrQ323(hw)) tarc0_set = 0x04000000;  // bit 26
    // Bits 27 to 30 are cleared on every part, then the part's own bits are added. Q313 adds none,
    // so 0x7F800000 would become 0x07800000 there.
    ReadModifyWrite(hw, PELK_TARC0, 0x78000000, tarc0_set);

    if (IsQ311OrQ312(hw)) {
        uint32_t tarc1 = pelk_read_reg(hw, PELK_TARC1);
        tarc1 &= ~0x60000000u;                                   // bits 29-30
        tarc1 |= 0x07400000u;                                    // bits 22, 24, 25, 26
        // Bit 28 is kept opposite to the MULR bit of TCTL. Code that changes MULR after this point
        // has to change bit 28 as well.
        if ((pelk_read_reg(hw, PELK_TCTL) & PELK_TCTL_MULR) != 0) {
            tarc1 &= ~0x10000000u;                               // bit 28
        } else {
            tarc1 |= 0x10000000u;
        }
        pelk_write_reg(hw, PELK_TARC1, tarc1);
    }
    if (IsQ313ToQ323(hw)) {
        ReadModifyWrite(hw, PELK_CTRL, PELK_CTRL_BIT29, 0);
        ReadModifyWrite(hw, PELK_CTRL_EXT, PELK_CTRL_EXT_BIT23, PELK_CTRL_EXT_BIT22);
    }
    if (hw->mac.type == pelk_q311) ReadModifyWrite(hw, PELK_PBECCSTS, 0, PELK_PBECCSTS_ECC_ENABLE);
    if (IsQ311OrQ312(hw)) ReadModifyWrite(hw, PELK_CTRL_EXT, PELK_CTRL_EXT_DMA_CLOCK_GATING, 0);
    if (hw->mac.type <= pelk_q313) ReadModifyWrite(hw, PELK_RFCTL, 0, PELK_RFCTL_IPV6_EX_DIS_BOTH);
    if (IsQ314OrQ323(hw)) {
        ReadModifyWrite(hw, PELK_GCR, 0, PELK_GCR_BIT22);
        ReadModifyWrite(hw, PELK_GCR2, 0, PELK_GCR2_BIT0);
    }
}

// The status of the link set-up is kept and returned only at the end, so the queue, GCR and
// counter steps run even if the link failed. The counters are cleared last, so that events counted
// during set-up do not remain.
int32_t pelk_init_hw_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_initialize_hw_bits_q311(hw);
    if (pelk_id_led_init(hw) != PELK_SUCCESS) pelk_hw_dbg("%s: Error initializing identification LED\n", __func__);
    pelk_hw_dbg("%s: Initializing the IEEE VLAN\n", __func__);
    pelk_clear_vfta(hw);

    // With the LAA workaround the last entry keeps the station address.
    uint16_t rar_count = hw->mac.rar_entry_count;
    // With 15 entries and the state on, the generic routine is told of 14, which leaves entry 14
    // out.
    if (pelk_get_laa_state_q311(hw)) --rar_count;
    pelk_init_rx_addrs_generic(hw, rar_count);

    pelk_hw_dbg("%s: Zeroing the MTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) pelk_write_reg_array(hw, PELK_MTA, i, 0);

    const int32_t ret_val = pelk_setup_link(hw);

    SetupTxDescriptorControl(hw, PELK_TXDCTL0);
    if (hw->mac.type == pelk_q313) {
        (void)pelk_enable_tx_pkt_filtering_generic(hw);
        ReadModifyWrite(hw, PELK_GCR, 0, PELK_GCR_BIT27);
    } else if (IsQ314OrQ323(hw)) {
        ReadModifyWrite(hw, PELK_GCR, 0, PELK_GCR_BIT27);
    } else if (IsQ311OrQ312(hw)) {
        SetupTxDescriptorControl(hw, PELK_TXDCTL1);
    }
    pelk_clear_hw_cntrs_q311(hw);
    return ret_val;
}

// Clears the VLAN filter, keeping the filter bit of the manageability VLAN.
void pelk_clear_vfta_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // An index one past the last entry means that no VLAN is kept, as the loop never reaches it.
    // VLAN 100 gives entry 100 >> 5 = 3 and bit 100 & 31 = 4, so entry 3 gets 0x00000010 and the
    // others zero. VLAN 0 counts as none.
    uint32_t keep_index = PELK_VFTA_ENTRIES;
    uint32_t keep_bit = 0;
    if (IsQ313ToQ323(hw) && hw->dhcp_cookie.vlan_id != 0) {
        keep_index = (hw->dhcp_cookie.vlan_id >> 5) & 0x7F;
        keep_bit = 1u << (hw->dhcp_cookie.vlan_id & 0x1F);
    }
    for (uint32_t index = 0; index < PELK_VFTA_ENTRIES; ++index) {
        pelk_write_reg_array(hw, PELK_VFTA, index, index == keep_index ? keep_bit : 0);
        pelk_write_flush(hw);
    }
}

// Without link, the LEDs that show "on" are inverted so that they light.
int32_t pelk_led_on_q314(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Each byte is handled as one LED. Without link 0x00070E00 becomes 0x00074E00: the byte 0x0E
    // gains the invert bit and the byte 0x07 stays. The change is made on a local copy, so
    // ledctl_mode2 is the same at the next call.
    uint32_t ledctl = hw->mac.ledctl_mode2;
    if ((pelk_read_reg(hw, PELK_STATUS) & PELK_STATUS_LU) == 0) {
        for (uint32_t shift = 0; shift < 32; shift += 8) {
            if (((ledctl >> shift) & 0xFF) == kLedModeOn) ledctl |= static_cast<uint32_t>(kLedInvert) << shift;
        }
    }
    pelk_write_reg(hw, PELK_LEDCTL, ledctl);
    return PELK_SUCCESS;
}

void pelk_clear_hw_cntrs_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    for (uint32_t reg : kQ311Counters) (void)pelk_read_reg(hw, reg);
}

}  // extern "C"
