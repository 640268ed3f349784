// What the Q401 and Q406 classes add to the Q315 family's hardware
// initialisation and link: the recovery of the internal PHY's PLL on parts
// without a flash, the configuration-done wait, the Q406's copper link, its
// low-power link-up and EEE at 2.5, 1 and 0.1 Gb/s. The _q406 functions are
// the _q401 ones over the Q406's own iNVM and flash-presence routines.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

using pelk_shared::PELK_CTRL_FRCSPD;
using pelk_shared::PELK_CTRL_FRCDPX;
// Brings up the Q401 and Q406 hardware around the shared Q315 initialisation and controls the Q406
// link's power features. InitHw first asks whether a flash is present and, if not, has RecoverPll
// reset the PHY until its PLL reports a configured state; only then does it install the
// configuration-done routine and call pelk_init_hw_q315. The Twin tables supply the class-specific
// routines, so both classes share one implementation. The link, low-power and EEE functions are
// independent of that sequence and work by read-modify-write on registers that hold other settings
// too.
constexpr uint32_t PELK_CTRL_EXT_PLL_RECOVERY = 0x00140000;  // bits 18 and 20
using pelk_shared::PELK_MDICNFG_EXT_MDIO;
using pelk_shared::PELK_PHPM;
using pelk_shared::PELK_PHPM_GO_LINK_DISCONNECT;
constexpr uint32_t PELK_PHPM_D0_LPLU_Q406 = 0x00000840;  // bits 6 and 11
constexpr uint32_t PELK_PHPM_D3_LPLU_Q406 = 0x00001208;  // bits 3, 9 and 12
constexpr uint32_t PELK_EEER = 0x00E30;
constexpr uint32_t PELK_EEER_LPI_BITS = 0x00070000;
constexpr uint32_t PELK_EEE_SU = 0x00E34;
constexpr uint32_t PELK_EEE_SU_LPI_CLK_STP = 0x00800000;
constexpr uint32_t PELK_IPCNFG = 0x00E38;
constexpr uint32_t PELK_IPCNFG_EEE_100M_AN = 0x00000004;
constexpr uint32_t PELK_IPCNFG_EEE_1G_AN = 0x00000008;
constexpr uint32_t PELK_IPCNFG_EEE_2_5G_AN = 0x00000010;
constexpr uint32_t PELK_WUC = 0x05800;
constexpr uint32_t PELK_EEARBC = 0x12024;  // the NVM autoload register
// Low half of the value written to the autoload register; the iNVM word goes into the upper half.
constexpr uint32_t kAutoloadLow = 0xA0;
constexpr uint32_t kPmcsrOffset = 0x44;
// The two power-state bits of the PCI power management control register: 3 selects D3hot and 0
// selects D0.
constexpr uint16_t kPmcsrPowerStateMask = 0x0003;
constexpr uint8_t kInvmAutoloadWord = 0x0A;
constexpr uint16_t kInvmAutoloadDefault = 0x202F;
constexpr uint16_t kAutoloadPllBit = 0x0010;
constexpr uint16_t kPhyPageSelect = 22;
constexpr uint16_t kPllPage = 0xFC;
constexpr uint16_t kPllStatusRegister = 14;
constexpr uint16_t kPllUnconfigured = 0xFF;
constexpr uint32_t kPllRecoveryTries = 5;

// The routines in which the two classes differ.
struct Twin {
    bool (*flash_present)(pelk_hw*);
    int32_t (*recover_pll)(pelk_hw*);
    int32_t (*read_invm_word)(pelk_hw*, uint8_t, uint16_t*);
    int32_t (*get_cfg_done)(pelk_hw*);
};

int32_t RecoverPll(pelk_hw* hw, const Twin& twin);
int32_t InitHw(pelk_hw* hw, const Twin& twin, bool recover);

// Reads the PLL's state through the MDI control register on page 0xFC.
uint16_t ReadPllStatus(pelk_hw* hw) {
    // The page is put back to 0 before returning, because later PHY accesses would otherwise land
    // on page 0xFC. The caller must already hold the PHY and have cleared the external-MDIO bit,
    // as RecoverPll does.
    uint16_t value = 0;
    (void)pelk_write_phy_reg_mdic(hw, kPhyPageSelect, kPllPage);
    pelk_usec_delay(20);
    (void)pelk_read_phy_reg_mdic(hw, kPllStatusRegister, &value);
    pelk_usec_delay(20);
    (void)pelk_write_phy_reg_mdic(hw, kPhyPageSelect, 0);
    return value;
}

int32_t RecoverPll(pelk_hw* hw, const Twin& twin) {
    // A part with no acquire operation goes on without a lock; a failed acquire returns before any
    // register has been changed.
    int32_t ret_val = hw->phy.ops.acquire != nullptr ? hw->phy.ops.acquire(hw) : PELK_SUCCESS;
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint32_t wuc = pelk_read_reg(hw, PELK_WUC);
    // Saved because the external-MDIO bit is cleared only for the recovery, so that the MDI
    // accesses reach the internal PHY. The original value is written back after the loop on
    // success and failure alike.
    const uint32_t mdicnfg = pelk_read_reg(hw, PELK_MDICNFG);
    pelk_write_reg(hw, PELK_MDICNFG, mdicnfg & ~PELK_MDICNFG_EXT_MDIO);

    uint16_t word = 0;
    if (twin.read_invm_word(hw, kInvmAutoloadWord, &word) != PELK_SUCCESS) word = kInvmAutoloadDefault;
    // With the default word 0x202F, restore_value is 0x202F00A0. Setting bit 4 makes the word
    // 0x203F, so recovery_value is 0x203F00A0.
    const uint32_t restore_value = (static_cast<uint32_t>(word) << 16) | kAutoloadLow;
    const uint32_t recovery_value = (static_cast<uint32_t>(word | kAutoloadPllBit) << 16) | kAutoloadLow;

    ret_val = PELK_ERR_PHY;
    for (uint32_t i = 0; i < kPllRecoveryTries; ++i) {
        // The state is checked before each reset, so a PLL that is already configured is left
        // undisturbed. Only the low byte counts, and 0xFF there means unconfigured.
        if ((ReadPllStatus(hw) & 0xFF) != kPllUnconfigured) {
            ret_val = PELK_SUCCESS;
            break;
        }
        // Reset the PHY and cycle the function through D3 so that the
        // autoload runs again with the PLL bit.
        pelk_write_reg(hw, PELK_CTRL, pelk_read_reg(hw, PELK_CTRL) | PELK_CTRL_PHY_RST);
        pelk_write_reg(hw, PELK_CTRL_EXT, pelk_read_reg(hw, PELK_CTRL_EXT) | PELK_CTRL_EXT_PLL_RECOVERY);
        pelk_write_reg(hw, PELK_WUC, 0);
        // The modified word has to be in place before the power-state change below, since that
        // transition is what triggers the autoload.
        pelk_write_reg(hw, PELK_EEARBC, recovery_value);
        uint16_t pmcsr = 0;
        pelk_read_pci_cfg16(hw, kPmcsrOffset, &pmcsr);
        // Setting both state bits enters D3 and clearing them returns to D0, with a millisecond in
        // between. The other bits are written back as they were read.
        pmcsr = static_cast<uint16_t>(pmcsr | kPmcsrPowerStateMask);
        pelk_write_pci_cfg16(hw, kPmcsrOffset, &pmcsr);
        pelk_msec_delay(1);
        pmcsr = static_cast<uint16_t>(pmcsr & ~kPmcsrPowerStateMask);
        pelk_write_pci_cfg16(hw, kPmcsrOffset, &pmcsr);
        // The plain autoload word and the saved wake-up control go back in every round, so neither
        // the PLL bit nor the zeroed WUC outlives the attempt.
        pelk_write_reg(hw, PELK_EEARBC, restore_value);
        pelk_write_reg(hw, PELK_WUC, wuc);
    }
    pelk_write_reg(hw, PELK_MDICNFG, mdicnfg);
    if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
    return ret_val;
}

int32_t InitHw(pelk_hw* hw, const Twin& twin, bool recover) {
    // Parts with a flash skip the recovery. If it fails, initialisation stops here, before the
    // shared code has touched the hardware.
    if (recover && !twin.flash_present(hw)) {
        const int32_t ret_val = twin.recover_pll(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // Installed before the shared initialisation runs, so that the class's own wait is already in
    // place for it.
    hw->phy.ops.get_cfg_done = twin.get_cfg_done;
    return pelk_init_hw_q315(hw);
}

// EEE advertisement and the LPI bits; `eee_off` clears them whatever is asked.
void SetEee(pelk_hw* hw, uint32_t advertise, uint32_t mask, const char* name) {
    uint32_t ipcnfg = pelk_read_reg(hw, PELK_IPCNFG);
    uint32_t eeer = pelk_read_reg(hw, PELK_EEER);
    // Only the bits in mask are cleared, so advertise must lie within it. For the Q406 the mask is
    // 0x1C, and asking for 100 Mb/s and 2.5 Gb/s sets 0x14, which leaves 1 Gb/s off.
    ipcnfg &= ~mask;
    if (hw->family.q315.eee_off) {
        eeer &= ~PELK_EEER_LPI_BITS;
    } else {
        ipcnfg |= advertise;
        eeer |= PELK_EEER_LPI_BITS;
        // A set clock-stop bit is only reported; the EEE settings are still applied.
        if ((pelk_read_reg(hw, PELK_EEE_SU) & PELK_EEE_SU_LPI_CLK_STP) != 0) {
            pelk_hw_dbg("%s: LPI Clock Stop Bit should not be set!\n", name);
        }
    }
    // The register reads that follow the two writes push them out to the device before the
    // function returns.
    pelk_write_reg(hw, PELK_IPCNFG, ipcnfg);
    pelk_write_reg(hw, PELK_EEER, eeer);
    (void)pelk_read_reg(hw, PELK_IPCNFG);
    (void)pelk_read_reg(hw, PELK_EEER);
}

}  // namespace

extern "C" {

int32_t pelk_get_cfg_done_q401(pelk_hw* hw) {
    // The result of the wait is dropped and success returned, so a timeout here does not make the
    // caller's reset or initialisation fail.
    PELK_DEBUG_FUNC();
    (void)pelk_wait_cfg_done(hw, PELK_NVM_CFG_DONE_PORT_0, __func__);
    return PELK_SUCCESS;
}

int32_t pelk_get_cfg_done_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    (void)pelk_wait_cfg_done(hw, PELK_NVM_CFG_DONE_PORT_0, __func__);
    return PELK_SUCCESS;
}

}  // extern "C"

namespace {

// The initialisers are positional and must follow the member order of Twin. The two invm and
// recovery routines have different signatures, but a mix-up between the Q401 and Q406 names would
// compile.
const Twin kQ401Twin = {pelk_get_flash_presence_q401, pelk_recover_phy_pll_q401, pelk_read_invm_word_q401,
                        pelk_get_cfg_done_q401};
const Twin kQ406Twin = {pelk_get_flash_presence_q406, pelk_recover_phy_pll_q406, pelk_read_invm_word_q406,
                        pelk_get_cfg_done_q406};

}  // namespace

extern "C" {

int32_t pelk_recover_phy_pll_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return RecoverPll(hw, kQ401Twin);
}

int32_t pelk_recover_phy_pll_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return RecoverPll(hw, kQ406Twin);
}

int32_t pelk_init_hw_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return InitHw(hw, kQ401Twin, true);
}

int32_t pelk_init_hw_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Other MAC types that use this entry point skip the PLL recovery, whether or not they have a
    // flash.
    return InitHw(hw, kQ406Twin, hw->mac.type == pelk_q406);
}

int32_t pelk_setup_copper_link_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // Clearing the force bits leaves speed and duplex to negotiation, while set-link-up ends up
    // set whatever it was before.
    ctrl &= ~(PELK_CTRL_SLU | PELK_CTRL_FRCSPD | PELK_CTRL_FRCDPX);
    ctrl |= PELK_CTRL_SLU;
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    // The go-link-disconnect bit must be off before the generic set-up tries to bring the link up.
    pelk_write_reg(hw, PELK_PHPM, pelk_read_reg(hw, PELK_PHPM) & ~PELK_PHPM_GO_LINK_DISCONNECT);
    return pelk_setup_copper_link_generic(hw);
}

int32_t pelk_set_d0_lplu_state_q406(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    const uint32_t phpm = pelk_read_reg(hw, PELK_PHPM);
    // The D0 and D3 bits share this register but do not overlap, so switching one state leaves the
    // other as configured.
    pelk_write_reg(hw, PELK_PHPM, active ? phpm | PELK_PHPM_D0_LPLU_Q406 : phpm & ~PELK_PHPM_D0_LPLU_Q406);
    return PELK_SUCCESS;
}

int32_t pelk_set_d3_lplu_state_q406(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    const uint32_t phpm = pelk_read_reg(hw, PELK_PHPM);
    pelk_write_reg(hw, PELK_PHPM, active ? phpm | PELK_PHPM_D3_LPLU_Q406 : phpm & ~PELK_PHPM_D3_LPLU_Q406);
    return PELK_SUCCESS;
}

int32_t pelk_set_eee_q406(pelk_hw* hw, bool adv2p5g, bool adv1g, bool adv100m) {
    PELK_DEBUG_FUNC();
    // Other MAC types and non-copper media report success without a register access, so callers
    // need not check first.
    if (hw->mac.type != pelk_q406 || hw->phy.media_type != pelk_media_type_copper) return PELK_SUCCESS;
    const uint32_t advertise = (adv100m ? PELK_IPCNFG_EEE_100M_AN : 0) | (adv1g ? PELK_IPCNFG_EEE_1G_AN : 0) |
                               (adv2p5g ? PELK_IPCNFG_EEE_2_5G_AN : 0);
    SetEee(hw, advertise, PELK_IPCNFG_EEE_100M_AN | PELK_IPCNFG_EEE_1G_AN | PELK_IPCNFG_EEE_2_5G_AN, __func__);
    return PELK_SUCCESS;
}

// The Q410 and Q411 advertise at 100 Mb/s and 1 Gb/s only.
int32_t pelk_set_eee_q410(pelk_hw* hw, bool adv1g, bool adv100m) {
    PELK_DEBUG_FUNC();
    // The comparison depends on the order of the MAC type enumeration: every type from pelk_q410
    // upwards is accepted.
    if (hw->mac.type < pelk_q410 || hw->phy.media_type != pelk_media_type_copper) return PELK_SUCCESS;
    const uint32_t advertise = (adv100m ? PELK_IPCNFG_EEE_100M_AN : 0) | (adv1g ? PELK_IPCNFG_EEE_1G_AN : 0);
    // The mask leaves out the 2.5 Gb/s bit, so that bit keeps whatever value the register had.
    SetEee(hw, advertise, PELK_IPCNFG_EEE_100M_AN | PELK_IPCNFG_EEE_1G_AN, __func__);
    return PELK_SUCCESS;
}

}  // extern "C"
