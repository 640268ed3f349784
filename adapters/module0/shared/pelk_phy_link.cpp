// PHY link set-up: advertisement and autonegotiation, the wait for link, the
// copper set-up of each PHY kind, forcing speed and duplex, low-power link-up
// in D3, the hardware and software PHY resets, power and the fixed scripts.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PHY_1000T_CTRL = 9;
constexpr uint32_t PHY_EXT_STATUS_17 = 17;
using pelk_shared::M88_PHY_SPECIFIC_CTRL;
constexpr uint32_t M88_EXT_PHY_SPECIFIC_CTRL = 20;
constexpr uint32_t M88_PHY_PAGE_SELECT = 29;
constexpr uint32_t M88_PHY_GEN_CONTROL = 30;
constexpr uint32_t NUQ_PHY_PORT_CTRL = 18;
constexpr uint32_t NUQ_PHY_SPECIFIC_CTRL = 16;
using pelk_shared::JOR_PHY_MODE_CTRL;
constexpr uint32_t Q317_PHY_CTRL_2 = 18;
constexpr uint32_t Q317_CFG_REG = 22;
constexpr uint32_t LPLU_CTRL = 25;
constexpr uint32_t FPGA_FIXUP_REG = 24;
constexpr uint32_t MMD_EEE_ADV_2500 = 0x00070020;  // MMD 7 register 0x20 in the MMD encoding
// Shifting the page by five leaves the low five bits for the register number; page 776 with
// register 16 makes 0x6110.
constexpr uint32_t WQ_KMRN_FIFO_CTRL = (776u << 5) | 16;  // page 776, register 16

constexpr uint16_t MII_CR_RESET = 0x8000;
constexpr uint16_t MII_CR_LOOPBACK = 0x4000;
// Speed is split over two bits of register 0: this one alone means 100 Mb/s, 0x0040 alone 1000
// Mb/s, and both clear 10 Mb/s. Forcing a speed has to settle both.
constexpr uint16_t MII_CR_SPEED_100 = 0x2000;
constexpr uint16_t MII_CR_AUTO_NEG_EN = 0x1000;
using pelk_shared::MII_CR_POWER_DOWN;
constexpr uint16_t MII_CR_RESTART_AUTO_NEG = 0x0200;
constexpr uint16_t MII_CR_FULL_DUPLEX = 0x0100;
constexpr uint16_t MII_CR_SPEED_1000 = 0x0040;

constexpr uint16_t NWAY_AR_10T_HD = 0x0020;
constexpr uint16_t NWAY_AR_10T_FD = 0x0040;
constexpr uint16_t NWAY_AR_100TX_HD = 0x0080;
constexpr uint16_t NWAY_AR_100TX_FD = 0x0100;
constexpr uint16_t CR_1000T_HD = 0x0100;
constexpr uint16_t CR_1000T_FD = 0x0200;
constexpr uint16_t CR_1000T_MS_VALUE = 0x0800;
constexpr uint16_t CR_1000T_MS_ENABLE = 0x1000;
constexpr uint16_t MMD_ADV_2500_FD = 0x0080;

// The driver's own bits for autoneg_advertised and autoneg_mask, not register bits;
// pelk_phy_setup_autoneg translates them. The four 10/100 modes make 0x0F, and adding 1000 full
// makes 0x2F.
constexpr uint16_t ADVERTISE_10_HALF = 0x01;
constexpr uint16_t ADVERTISE_10_FULL = 0x02;
constexpr uint16_t ADVERTISE_100_HALF = 0x04;
constexpr uint16_t ADVERTISE_100_FULL = 0x08;
constexpr uint16_t ADVERTISE_1000_HALF = 0x10;
constexpr uint16_t ADVERTISE_1000_FULL = 0x20;
constexpr uint16_t ADVERTISE_2500_HALF = 0x40;
constexpr uint16_t ADVERTISE_2500_FULL = 0x80;
constexpr uint32_t Q406_PHY_ID = 0x67C9DC00;
constexpr uint32_t FPGA_PHY_ID = 0x01410CD0;
constexpr uint32_t ZK_PHY_ID_B1 = 0x01410CB1;
constexpr uint32_t M88_PHY_ID_CC0 = 0x01410CC0;
constexpr uint32_t M88_PHY_ID_C90 = 0x01410C90;
constexpr uint32_t M88_PHY_ID_EA0 = 0x01410EA0;

using pelk_shared::M88_PSCR_POLARITY_REVERSAL;
// Serves both as the mask of the crossover field and as its fully automatic value.
constexpr uint16_t M88_PSCR_AUTO_X_MODE = 0x0060;
constexpr uint16_t M88_PSCR_MDIX_MODE = 0x0020;
constexpr uint16_t M88_PSCR_AUTO_X_1000T = 0x0040;
constexpr uint16_t M88_PSCR_ASSERT_CRS_ON_TX = 0x0800;
constexpr uint16_t M88_PSCR_DOWNSHIFT_MASK = 0x7000;
constexpr uint16_t M88_PSCR_DOWNSHIFT_6X = 0x5000;
constexpr uint16_t M88_EPSCR_TX_CLK_25 = 0x0070;
constexpr uint16_t M88_EPSCR_MASTER_DOWNSHIFT_MASK = 0x0C00;
constexpr uint16_t M88_EPSCR_SLAVE_DOWNSHIFT_MASK = 0x0300;
// Zero, so the setting really comes from clearing the mask first; OR-ing it in alone would change
// nothing.
constexpr uint16_t M88_EPSCR_MASTER_DOWNSHIFT_1X = 0x0000;
constexpr uint16_t M88_EPSCR_SLAVE_DOWNSHIFT_1X = 0x0100;
// Overlaps the master downshift field at 0x0C00, so a PHY gets either this layout or the master
// and slave one, not both.
constexpr uint16_t M88_EPSCR_DOWNSHIFT_CC0 = 0x0E00;
constexpr uint16_t M88_EPSCR_DOWNSHIFT_CC0_SET = 0x0800;
constexpr uint16_t Q318_EPSCR_CLEAR = 0x001C;
constexpr uint16_t Q318_EPSCR_SET = 0x0020;
constexpr uint16_t NUQ_PSCR_AUTO_MDIX = 0x1000;
constexpr uint16_t NUQ_PSCR_FORCE_MDI_MDIX = 0x2000;
constexpr uint16_t NUQ_PSCR_SMART_SPEED = 0x0080;
constexpr uint16_t Q317_CFG_ENABLE_MASK = 0x8000;
constexpr uint16_t Q317_CFG_PAUSE = 0x0C00;
// Covers both crossover bits. Clearing them without setting one is the setting for mdix mode 1.
constexpr uint16_t Q317_MDIX_MASK = 0x0600;
constexpr uint16_t Q317_MDIX_FORCE = 0x0200;
constexpr uint16_t Q317_MDIX_AUTO = 0x0400;
constexpr uint16_t JOR_PMC_AUTO_MDIX = 0x00C0;
constexpr uint16_t IGP_SMART_SPEED = 0x0080;
constexpr uint16_t LPLU_D3_ENABLE = 0x0004;
constexpr uint16_t WQ_LINK_STALL_MASK = 0xCC00;
// Under the mask this asks for bits 15, 11 and 10 set and bit 14 clear.
constexpr uint16_t WQ_LINK_STALL_VALUE = 0x8C00;

using pelk_shared::PELK_CTRL_SPD_100;
constexpr uint32_t PELK_CTRL_SPD_SEL = 0x00000300;
constexpr uint32_t PELK_CTRL_ASDE = 0x00000020;
using pelk_shared::PELK_CTRL_FRCSPD;
using pelk_shared::PELK_CTRL_FRCDPX;
// Uses the ADVERTISE_ bit values: 10 half and 100 half together. FORCED_100 likewise joins 100
// half and 100 full, so one forced mode answers both questions.
constexpr uint8_t FORCED_HALF_DUPLEX = 0x05;
constexpr uint8_t FORCED_100 = 0x0C;
constexpr uint32_t PELK_MANC_BLK_PHY_RST_ON_IDE = 0x00040000;
constexpr int32_t PELK_BLK_PHY_RESET = 12;

// 45 passes of 100 ms bound the wait for autonegotiation at about 4.5 seconds.
constexpr uint32_t kAutonegWaitPasses = 45;
constexpr uint32_t kAutonegWaitMs = 100;
// 20 passes of 100 ms make a round of about 2 seconds, and a forced link gets up to two rounds.
constexpr uint32_t kForcedLinkIterations = 20;
constexpr uint32_t kForcedLinkIntervalUs = 100000;

// Takes microseconds but delays in whole milliseconds from 1000 up, dropping the remainder: 1500
// waits 1 ms and 100000 waits 100 ms.
void WaitInterval(uint32_t usec_interval) {
    if (usec_interval < 1000) {
        pelk_usec_delay(usec_interval);
    } else {
        pelk_msec_delay(usec_interval / 1000);
    }
}

using pelk_shared::Read;
// Calls the hook without a null check, so write_reg must be set before any path that ends here.
int32_t Write(pelk_hw* hw, uint32_t offset, uint16_t data) { return hw->phy.ops.write_reg(hw, offset, data); }

// Read, change, write back; a failed read ends it.
template <typename Change>
int32_t Modify(pelk_hw* hw, uint32_t offset, Change change) {
    uint16_t value = 0;
    const int32_t ret_val = Read(hw, offset, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The callback edits the value in place, and bits it leaves alone are written back as read.
    change(value);
    return Write(hw, offset, value);
}

int32_t Commit(pelk_hw* hw, const char* name) {
    // The commit hook is optional, and a PHY without one counts as committed.
    if (hw->phy.ops.commit == nullptr) return PELK_SUCCESS;
    const int32_t ret_val = hw->phy.ops.commit(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error committing the PHY changes\n", name);
    return ret_val;
}

void SetBits(uint16_t& value, uint16_t bits, bool on) {
    value = on ? static_cast<uint16_t>(value | bits) : static_cast<uint16_t>(value & ~bits);
}

// The crossover mode of register 16 from phy.mdix (mode 3: `auto_1000`) and
// the polarity correction.
void SetM88Crossover(pelk_hw* hw, uint16_t* data, uint16_t auto_1000) {
    *data &= static_cast<uint16_t>(~M88_PSCR_AUTO_X_MODE);
    // The field was cleared just above, so mode 1 has nothing to add. Any value other than 1 to 3,
    // 0 included, selects the automatic mode.
    switch (hw->phy.mdix) {
        case 1:
            break;
        case 2:
            *data |= M88_PSCR_MDIX_MODE;
            break;
        case 3:
            *data |= auto_1000;
            break;
        default:
            *data |= M88_PSCR_AUTO_X_MODE;
            break;
    }
    SetBits(*data, M88_PSCR_POLARITY_REVERSAL, hw->phy.disable_polarity_correction);
}

// Some PHYs take the new settings only with carrier sense on transmit off
// and a commit first.
int32_t CommitWithoutCrs(pelk_hw* hw, uint16_t* data, const char* name) {
    *data &= static_cast<uint16_t>(~M88_PSCR_ASSERT_CRS_ON_TX);
    // The caller's copy keeps the carrier-sense bit cleared after this, so the caller must set it
    // again and write the register a second time.
    const int32_t ret_val = Write(hw, M88_PHY_SPECIFIC_CTRL, *data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return Commit(hw, name);
}

// After forcing: optionally wait two rounds for the link.
int32_t ForcedLinkWait(pelk_hw* hw, const char* waiting, const char* name) {
    // Without the wait the caller gets success as soon as the registers are written, whether or
    // not a link follows.
    if (!hw->phy.autoneg_wait_to_complete) return PELK_SUCCESS;
    pelk_hw_dbg(waiting, name);
    bool link = false;
    int32_t ret_val = pelk_phy_has_link_generic(hw, kForcedLinkIterations, kForcedLinkIntervalUs, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (!link) pelk_hw_dbg("%s: Link taking longer than expected.\n", name);
    // If the first round found the link, this normally ends on its first pass. A link still
    // missing is not an error; only a failed register read is returned.
    return pelk_phy_has_link_generic(hw, kForcedLinkIterations, kForcedLinkIntervalUs, &link);
}

// Register 0 forced through the MAC and PHY control set-up, then the kind's
// crossover register cleared of its automatic modes.
int32_t ForceSpeedDuplex(pelk_hw* hw, uint32_t crossover_reg, uint16_t crossover_clear, const char* crossover_log,
                         const char* waiting, const char* name) {
    uint16_t phy_data = 0;
    int32_t ret_val = Read(hw, PHY_CONTROL, &phy_data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Edits phy_data and also programs the MAC side, so MAC and PHY are given the same speed and
    // duplex. The register 0 write has to follow it.
    pelk_phy_force_speed_duplex_setup(hw, &phy_data);
    ret_val = Write(hw, PHY_CONTROL, phy_data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A null log text doubles as the sign that the kind has no crossover register to clear;
    // register and mask are then ignored.
    if (crossover_log != nullptr) {
        ret_val = Read(hw, crossover_reg, &phy_data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        phy_data &= static_cast<uint16_t>(~crossover_clear);
        ret_val = Write(hw, crossover_reg, phy_data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        pelk_hw_dbg(crossover_log, name, phy_data);
    }
    pelk_usec_delay(1);
    return ForcedLinkWait(hw, waiting, name);
}

// True for PHYs of type pelk_phy_m88 whose id is not listed. The ids are tested first, so a listed
// PHY is left out even when its type is M88.
bool HasM88LinkFallback(pelk_hw* hw) {
    switch (hw->phy.id) {
        case 0x01410C00:
        case 0x01410C90:
        case 0x01410DC0:
        case 0x01410DD0:
        case 0x01410DF0:
        case 0x01410EA0:
        case 0x67C9DC00:
            return false;
        default:
            return hw->phy.type == pelk_phy_m88;
    }
}

struct NuqScriptEntry {
    uint16_t offset;
    uint16_t value;
};

// Written from first to last. Register 0x0000 appears twice, with 0x0140 midway and 0x1340 at the
// end, so entries must not be sorted or merged.
constexpr NuqScriptEntry kNuq3Script[] = {
    {0x2F5B, 0x9018}, {0x2F52, 0x0000}, {0x2FB1, 0x8B24}, {0x2FB2, 0xF8F0}, {0x2010, 0x10B0}, {0x2011, 0x0000},
    {0x20DD, 0x249A}, {0x20DE, 0x00D3}, {0x28B4, 0x04CE}, {0x2F70, 0x29E4}, {0x0000, 0x0140}, {0x1F30, 0x1606},
    {0x1F31, 0xB814}, {0x1F35, 0x002A}, {0x1F3E, 0x0067}, {0x1F54, 0x0065}, {0x1F55, 0x002A}, {0x1F56, 0x002A},
    {0x1F72, 0x3FB0}, {0x1F76, 0xC0FF}, {0x1F77, 0x1DEC}, {0x1F78, 0xF9EF}, {0x1F79, 0x0210}, {0x1895, 0x0003},
    {0x1796, 0x0008}, {0x1798, 0xD008}, {0x1898, 0xD918}, {0x187A, 0x0800}, {0x0019, 0x008D}, {0x001B, 0x2080},
    {0x0014, 0x0045}, {0x0000, 0x1340},
};
static_assert(sizeof(kNuq3Script) / sizeof(kNuq3Script[0]) == 32, "the script writes 32 registers");

}  // namespace

extern "C" {

int32_t pelk_phy_setup_autoneg(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    // Bits outside the mask are dropped in the stored field itself, so later readers see the
    // reduced set too.
    phy->autoneg_advertised &= phy->autoneg_mask;
    const bool gigabit = (phy->autoneg_mask & ADVERTISE_1000_FULL) != 0;
    // The 2500 Mb/s register is touched for this one PHY id only, even if the mask allows the
    // speed elsewhere.
    const bool mmd_2500 = (phy->autoneg_mask & ADVERTISE_2500_FULL) != 0 && phy->id == Q406_PHY_ID;

    uint16_t adv = 0;
    uint16_t gig = 0;
    uint16_t mmd = 0;
    // The registers are read before the first write, so a failed read leaves the PHY's
    // advertisement as it was.
    int32_t ret_val = Read(hw, PHY_AUTONEG_ADV, &adv);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (gigabit) {
        ret_val = Read(hw, PHY_1000T_CTRL, &gig);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (mmd_2500) {
        ret_val = Read(hw, MMD_EEE_ADV_2500, &mmd);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }

    // Start from no speeds, so modes dropped since the last call disappear while unrelated bits
    // survive.
    adv &= static_cast<uint16_t>(~(NWAY_AR_100TX_FD | NWAY_AR_100TX_HD | NWAY_AR_10T_FD | NWAY_AR_10T_HD));
    gig &= static_cast<uint16_t>(~(CR_1000T_HD | CR_1000T_FD));
    pelk_hw_dbg("%s: autoneg_advertised %x\n", __func__, phy->autoneg_advertised);

    // Each driver bit maps to its register bit. For 0x2F the four 10/100 modes add 0x01E0 to adv
    // and 1000 full adds 0x0200 to gig.
    const uint16_t wanted = phy->autoneg_advertised;
    if ((wanted & ADVERTISE_10_HALF) != 0) {
        pelk_hw_dbg("%s: Advertise 10mb Half duplex\n", __func__);
        adv |= NWAY_AR_10T_HD;
    }
    if ((wanted & ADVERTISE_10_FULL) != 0) {
        pelk_hw_dbg("%s: Advertise 10mb Full duplex\n", __func__);
        adv |= NWAY_AR_10T_FD;
    }
    if ((wanted & ADVERTISE_100_HALF) != 0) {
        pelk_hw_dbg("%s: Advertise 100mb Half duplex\n", __func__);
        adv |= NWAY_AR_100TX_HD;
    }
    if ((wanted & ADVERTISE_100_FULL) != 0) {
        pelk_hw_dbg("%s: Advertise 100mb Full duplex\n", __func__);
        adv |= NWAY_AR_100TX_FD;
    }
    // Only logged: the half duplex bit was cleared above and stays clear, so a request for this
    // mode alone advertises nothing at 1000 Mb/s.
    if ((wanted & ADVERTISE_1000_HALF) != 0) pelk_hw_dbg("%s: Advertise 1000mb Half duplex request denied!\n", __func__);
    if ((wanted & ADVERTISE_1000_FULL) != 0) {
        pelk_hw_dbg("%s: Advertise 1000mb Full duplex\n", __func__);
        gig |= CR_1000T_FD;
    }
    if ((wanted & ADVERTISE_2500_HALF) != 0) pelk_hw_dbg("%s: Advertise 2500mb Half duplex request denied!\n", __func__);
    if ((wanted & ADVERTISE_2500_FULL) != 0) {
        pelk_hw_dbg("%s: Advertise 2500mb Full duplex\n", __func__);
        mmd |= MMD_ADV_2500_FD;
    } else {
        mmd &= static_cast<uint16_t>(~MMD_ADV_2500_FD);
    }

    // Pause is announced by two bits. Receive-only shares the pattern of full pause, while
    // transmit-only sets the direction bit without the pause bit.
    switch (hw->fc.current_mode) {
        case pelk_fc_none:
            adv &= static_cast<uint16_t>(~(NWAY_AR_ASM_DIR | NWAY_AR_PAUSE));
            break;
        case pelk_fc_rx_pause:
        case pelk_fc_full:
            adv |= NWAY_AR_ASM_DIR | NWAY_AR_PAUSE;
            break;
        case pelk_fc_tx_pause:
            adv |= NWAY_AR_ASM_DIR;
            adv &= static_cast<uint16_t>(~NWAY_AR_PAUSE);
            break;
        default:
            pelk_hw_dbg("%s: Flow control param set incorrectly\n", __func__);
            // Leaves before any write, so a bad flow control mode does not half-update the
            // advertisement.
            return PELK_ERR_SETUP;
    }

    // The link partner sees the new abilities after autonegotiation restarts, which
    // pelk_copper_link_autoneg does next.
    ret_val = Write(hw, PHY_AUTONEG_ADV, adv);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_hw_dbg("%s: Auto-Neg Advertising %x\n", __func__, adv);

    // A failed register-9 write is reported even when the MMD write after it
    // succeeds: the 1000 Mb/s advertisement would otherwise be lost silently.
    if (gigabit) ret_val = Write(hw, PHY_1000T_CTRL, gig);
    if (mmd_2500) {
        const int32_t mmd_ret = Write(hw, MMD_EEE_ADV_2500, mmd);
        // When both writes fail, the error of the register 9 write is kept.
        if (ret_val == PELK_SUCCESS) ret_val = mmd_ret;
    }
    return ret_val;
}

int32_t pelk_copper_link_autoneg(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    phy->autoneg_advertised &= phy->autoneg_mask;
    // An empty choice means everything the mask allows. With a mask of 0x2F, a request for 0x80
    // alone is reduced to 0 and then becomes 0x2F.
    if (phy->autoneg_advertised == 0) phy->autoneg_advertised = phy->autoneg_mask;

    pelk_hw_dbg("%s: Reconfiguring auto-neg advertisement params\n", __func__);
    int32_t ret_val = pelk_phy_setup_autoneg(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error Setting up Auto-Negotiation\n", __func__);
        return ret_val;
    }
    pelk_hw_dbg("%s: Restarting Auto-Neg\n", __func__);
    // Must follow the advertisement writes, because the restart is what sends them to the partner.
    // Enabling in the same write also takes a PHY out of a forced mode.
    ret_val = Modify(hw, PHY_CONTROL, [](uint16_t& v) { v |= MII_CR_AUTO_NEG_EN | MII_CR_RESTART_AUTO_NEG; });
    if (ret_val != PELK_SUCCESS) return ret_val;

    if (phy->autoneg_wait_to_complete) {
        ret_val = pelk_wait_autoneg(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error while waiting for autoneg to complete\n", __func__);
            return ret_val;
        }
    }
    // Reached only once the restart was written and any requested wait returned without an error.
    hw->mac.get_link_status = true;
    return PELK_SUCCESS;
}

// Expiry is not an error: the link check that follows tells the caller.
int32_t pelk_wait_autoneg(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // With no way to read the PHY there is nothing to wait for, and this counts as success.
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    for (uint32_t i = 0; i < kAutonegWaitPasses; ++i) {
        uint16_t status = 0;
        // Read twice because the status register has latched bits; the first value is thrown away
        // and the second one is judged.
        int32_t ret_val = Read(hw, PHY_STATUS, &status);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = Read(hw, PHY_STATUS, &status);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if ((status & MII_SR_AUTONEG_COMPLETE) != 0) return PELK_SUCCESS;
        pelk_msec_delay(kAutonegWaitMs);
    }
    return PELK_SUCCESS;
}

// Link is reported by the latched-low status bit, so a failed read is tried
// once more after an interval. A read that fails twice ends the wait with
// its status and no link.
int32_t pelk_phy_has_link_generic(pelk_hw* hw, uint32_t iterations, uint32_t usec_interval, bool* success) {
    PELK_DEBUG_FUNC();
    // Returns success without writing *success, so callers must set it to false beforehand, as
    // those in these files do.
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;

    int32_t ret_val = PELK_SUCCESS;
    uint16_t phy_status = 0;
    uint16_t i = 0;
    for (; i < iterations; ++i) {
        // The value of this read is not used: it clears a link-down event latched earlier. If the
        // read fails, the interval gives the PHY time before the next one.
        if (Read(hw, PHY_STATUS, &phy_status) != PELK_SUCCESS) WaitInterval(usec_interval);
        // This second read shows the present link state, and its status alone decides whether the
        // wait goes on.
        ret_val = Read(hw, PHY_STATUS, &phy_status);
        if (ret_val != PELK_SUCCESS) break;
        // Leaving here keeps i below iterations, which is how the result below tells a link from a
        // timeout. Zero iterations therefore report no link.
        if ((phy_status & MII_SR_LINK_STATUS) != 0) break;
        WaitInterval(usec_interval);
    }
    *success = ret_val == PELK_SUCCESS && i < iterations;
    return ret_val;
}

// Autonegotiates or forces the link, then looks for it briefly. Collision distance and flow
// control are set up only when the link is found.
int32_t pelk_setup_copper_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = PELK_SUCCESS;
    if (hw->mac.autoneg) {
        ret_val = pelk_copper_link_autoneg(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    } else {
        pelk_hw_dbg("%s: Forcing Speed and Duplex\n", __func__);
        if (hw->phy.ops.force_speed_duplex != nullptr) ret_val = hw->phy.ops.force_speed_duplex(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error Forcing Speed and Duplex\n", __func__);
            return ret_val;
        }
    }
    bool link = false;
    // Ten passes 10 microseconds apart, a quick look rather than a real wait; longer waiting
    // belongs to the steps above, under autoneg_wait_to_complete.
    ret_val = pelk_phy_has_link_generic(hw, 10, 10, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (!link) {
        pelk_hw_dbg("%s: Unable to establish link!!!\n", __func__);
        // No link is not a failure of the set-up: the cable may simply be unplugged.
        return PELK_SUCCESS;
    }
    pelk_hw_dbg("%s: Valid link established!!!\n", __func__);
    if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
    return pelk_config_fc_after_link_up_generic(hw);
}

// Remembers the register's present master/slave setting, then applies phy.master_slave. From
// 0x1A00 it saves 1, and a request for slave writes 0x1200.
int32_t pelk_apply_master_slave(pelk_hw* hw) {
    uint16_t value = 0;
    int32_t ret_val = Read(hw, PHY_1000T_CTRL, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // With the manual bit clear the value bit has no effect, so the setting counts as automatic,
    // saved as 3. Otherwise it is 1 for master and 2 for slave.
    if ((value & CR_1000T_MS_ENABLE) == 0) {
        hw->phy.saved_master_slave = 3;
    } else {
        hw->phy.saved_master_slave = (value & CR_1000T_MS_VALUE) != 0 ? 1 : 2;
    }
    switch (hw->phy.master_slave) {
        case 1:
            value |= CR_1000T_MS_ENABLE | CR_1000T_MS_VALUE;
            break;
        case 2:
            value |= CR_1000T_MS_ENABLE;
            value &= static_cast<uint16_t>(~CR_1000T_MS_VALUE);
            break;
        case 3:
            // Clearing the manual bit is enough; the value bit may keep its old content.
            value &= static_cast<uint16_t>(~CR_1000T_MS_ENABLE);
            break;
        // Other values leave the two bits as they are, yet the register is still written back.
        default:
            break;
    }
    return Write(hw, PHY_1000T_CTRL, value);
}

int32_t pelk_copper_link_setup_m88(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    // Success with nothing touched: neither the settings nor the commit below may disturb a PHY
    // whose reset is disabled.
    if (phy->reset_disable) return PELK_SUCCESS;

    uint16_t data = 0;
    int32_t ret_val = Read(hw, M88_PHY_SPECIFIC_CTRL, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The zk type gets this bit further down, because one of its ids needs a commit with the bit
    // off first.
    if (phy->type != pelk_phy_zk) data |= M88_PSCR_ASSERT_CRS_ON_TX;
    SetM88Crossover(hw, &data, M88_PSCR_AUTO_X_1000T);

    if (phy->type == pelk_phy_zk) {
        if (phy->id == ZK_PHY_ID_B1) {
            ret_val = CommitWithoutCrs(hw, &data, __func__);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        // Set after the optional commit, so the write below turns carrier sense on transmit on for
        // every zk PHY.
        data |= M88_PSCR_ASSERT_CRS_ON_TX;
    }
    ret_val = Write(hw, M88_PHY_SPECIFIC_CTRL, data);
    if (ret_val != PELK_SUCCESS) return ret_val;

    // Only early revisions of the plain M88 type have their transmit clock and downshift
    // programmed here.
    if (phy->type == pelk_phy_m88 && phy->revision <= 3 && phy->id != ZK_PHY_ID_B1) {
        ret_val = Read(hw, M88_EXT_PHY_SPECIFIC_CTRL, &data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        data |= M88_EPSCR_TX_CLK_25;
        // This revision and id use a different downshift layout in the same register, so the
        // general masks must not be applied to it.
        if (phy->revision == 2 && phy->id == M88_PHY_ID_CC0) {
            data &= static_cast<uint16_t>(~M88_EPSCR_DOWNSHIFT_CC0);
            data |= M88_EPSCR_DOWNSHIFT_CC0_SET;
        } else {
            // Clears both counters before setting them: 0x0F70 becomes 0x0070 and then 0x0170.
            data &= static_cast<uint16_t>(~(M88_EPSCR_MASTER_DOWNSHIFT_MASK | M88_EPSCR_SLAVE_DOWNSHIFT_MASK));
            data |= M88_EPSCR_MASTER_DOWNSHIFT_1X | M88_EPSCR_SLAVE_DOWNSHIFT_1X;
        }
        ret_val = Write(hw, M88_EXT_PHY_SPECIFIC_CTRL, data);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (phy->type == pelk_phy_zk && phy->id == ZK_PHY_ID_B1) {
        // Register 30 is reached through the page chosen in register 29, so these two writes have
        // to stay in this order.
        ret_val = Write(hw, M88_PHY_PAGE_SELECT, 0x0003);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = Write(hw, M88_PHY_GEN_CONTROL, 0x0000);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // The crossover and downshift settings above are committed together, so register changes meant
    // to be part of the commit belong before this call.
    ret_val = Commit(hw, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;

    if (phy->type == pelk_phy_q318) {
        // For this type the extended control register is changed after the commit, as the last
        // step.
        return Modify(hw, M88_EXT_PHY_SPECIFIC_CTRL, [](uint16_t& v) {
            v &= static_cast<uint16_t>(~Q318_EPSCR_CLEAR);
            v |= Q318_EPSCR_SET;
        });
    }
    return PELK_SUCCESS;
}

int32_t pelk_copper_link_setup_m88_gen2(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    if (phy->reset_disable) return PELK_SUCCESS;

    uint16_t data = 0;
    int32_t ret_val = Read(hw, M88_PHY_SPECIFIC_CTRL, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // This PHY has no automatic-at-1000-only mode.
    SetM88Crossover(hw, &data, phy->id == M88_PHY_ID_C90 ? M88_PSCR_AUTO_X_MODE : M88_PSCR_AUTO_X_1000T);

    if (phy->id == M88_PHY_ID_EA0) {
        // Writes the crossover setting and commits once with carrier sense off; the full value
        // follows below with a second commit.
        ret_val = CommitWithoutCrs(hw, &data, __func__);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // Downshift shares a register with crossover on these PHYs, so a single write carries both.
    // The old count is cleared before the new one is set.
    data &= static_cast<uint16_t>(~M88_PSCR_DOWNSHIFT_MASK);
    data |= M88_PSCR_DOWNSHIFT_6X | M88_PSCR_ASSERT_CRS_ON_TX;
    ret_val = Write(hw, M88_PHY_SPECIFIC_CTRL, data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = Commit(hw, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Left until after the commit, and its status becomes the result of the whole set-up.
    return pelk_apply_master_slave(hw);
}

int32_t pelk_copper_link_setup_nuq(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    if (phy->reset_disable) return PELK_SUCCESS;

    // The reset comes first so that the settings below are written to the PHY after it; a missing
    // hook counts as done.
    int32_t ret_val = phy->ops.reset != nullptr ? phy->ops.reset(hw) : PELK_SUCCESS;
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error resetting the PHY.\n", __func__);
        return ret_val;
    }
    // Gives the PHY 100 ms after the reset before its registers are used again.
    pelk_msec_delay(100);
    // Low-power link-up in D3 is switched off for the first NUQ type only, in D0 for any type that
    // supplies the hook.
    if (phy->type == pelk_phy_nuq && phy->ops.set_d3_lplu_state != nullptr) {
        ret_val = phy->ops.set_d3_lplu_state(hw, false);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error Disabling LPLU D3\n", __func__);
            return ret_val;
        }
    }
    if (phy->ops.set_d0_lplu_state != nullptr) {
        ret_val = phy->ops.set_d0_lplu_state(hw, false);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error Disabling LPLU D0\n", __func__);
            return ret_val;
        }
    }
    const uint8_t mdix = phy->mdix;
    // Automatic crossover is cleared first and comes back unless mode 1 or 2 is asked for. In
    // automatic mode the forced bit is left as read.
    ret_val = Modify(hw, NUQ_PHY_PORT_CTRL, [mdix](uint16_t& v) {
        v &= static_cast<uint16_t>(~NUQ_PSCR_AUTO_MDIX);
        if (mdix == 1) {
            v &= static_cast<uint16_t>(~NUQ_PSCR_FORCE_MDI_MDIX);
        } else if (mdix == 2) {
            v |= NUQ_PSCR_FORCE_MDI_MDIX;
        } else {
            v |= NUQ_PSCR_AUTO_MDIX;
        }
    });
    if (ret_val != PELK_SUCCESS) return ret_val;
    // What follows concerns negotiation, so a forced link is finished here.
    if (!hw->mac.autoneg) return PELK_SUCCESS;

    // An exact match: 1000 full must be the sole advertised mode. A set such as 0x2F keeps
    // SmartSpeed as it is.
    if (phy->autoneg_advertised == ADVERTISE_1000_FULL) {
        // SmartSpeed off and automatic master/slave resolution.
        ret_val = Modify(hw, NUQ_PHY_SPECIFIC_CTRL, [](uint16_t& v) { v &= static_cast<uint16_t>(~NUQ_PSCR_SMART_SPEED); });
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = Modify(hw, PHY_1000T_CTRL, [](uint16_t& v) { v &= static_cast<uint16_t>(~CR_1000T_MS_ENABLE); });
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // Runs after the automatic choice above, so an explicit phy.master_slave of 1 or 2 still
    // prevails.
    return pelk_apply_master_slave(hw);
}

int32_t pelk_copper_link_setup_q317(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    if (phy->reset_disable) return PELK_SUCCESS;

    int32_t ret_val = PELK_SUCCESS;
    // Only the q320 type is reset here; the others go straight to their registers.
    if (phy->type == pelk_phy_q320) {
        ret_val = phy->ops.reset != nullptr ? phy->ops.reset(hw) : PELK_SUCCESS;
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error resetting the PHY.\n", __func__);
            return ret_val;
        }
    }
    // For these two types the enable bit is left as read rather than cleared.
    const bool enable_mask = phy->type != pelk_phy_q319 && phy->type != pelk_phy_hub_late;
    ret_val = Modify(hw, Q317_CFG_REG, [enable_mask](uint16_t& v) {
        if (enable_mask) v |= Q317_CFG_ENABLE_MASK;
        v |= Q317_CFG_PAUSE;
    });
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint8_t mdix = phy->mdix;
    // Mode 2 sets the forced bit, mode 1 leaves both bits clear, and any other value selects
    // automatic crossover.
    ret_val = Modify(hw, Q317_PHY_CTRL_2, [mdix](uint16_t& v) {
        v &= static_cast<uint16_t>(~Q317_MDIX_MASK);
        if (mdix == 2) {
            v |= Q317_MDIX_FORCE;
        } else if (mdix != 1) {
            v |= Q317_MDIX_AUTO;
        }
    });
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_apply_master_slave(hw);
}

// Prepares both ends of a forced link: it writes the MAC control register itself but only edits
// *phy_control, which the caller must write to register 0.
void pelk_phy_force_speed_duplex_setup(pelk_hw* hw, uint16_t* phy_control) {
    PELK_DEBUG_FUNC();
    hw->fc.current_mode = pelk_fc_none;  // no pause frames on a forced link

    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // The MAC must stop following the PHY, so speed and duplex are forced and automatic speed
    // detection goes off. The speed field is emptied so a value can be OR-ed in.
    ctrl |= PELK_CTRL_FRCSPD | PELK_CTRL_FRCDPX;
    ctrl &= ~(PELK_CTRL_SPD_SEL | PELK_CTRL_ASDE);
    *phy_control &= static_cast<uint16_t>(~MII_CR_AUTO_NEG_EN);

    // Example: 0x08 is 100 full, so full duplex and 100 Mb/s are set in both words. 0x01 is 10
    // half, which leaves the speed bits clear in both.
    const uint8_t forced = hw->mac.forced_speed_duplex;
    if ((forced & FORCED_HALF_DUPLEX) != 0) {
        ctrl &= ~PELK_CTRL_FD;
        *phy_control &= static_cast<uint16_t>(~MII_CR_FULL_DUPLEX);
        pelk_hw_dbg("%s: Half Duplex\n", __func__);
    } else {
        ctrl |= PELK_CTRL_FD;
        *phy_control |= MII_CR_FULL_DUPLEX;
        pelk_hw_dbg("%s: Full Duplex\n", __func__);
    }
    if ((forced & FORCED_100) != 0) {
        ctrl |= PELK_CTRL_SPD_100;
        *phy_control |= MII_CR_SPEED_100;
        *phy_control &= static_cast<uint16_t>(~MII_CR_SPEED_1000);
        pelk_hw_dbg("%s: Forcing 100mb\n", __func__);
    } else {
        ctrl &= ~PELK_CTRL_SPD_SEL;
        *phy_control &= static_cast<uint16_t>(~(MII_CR_SPEED_1000 | MII_CR_SPEED_100));
        pelk_hw_dbg("%s: Forcing 10mb\n", __func__);
    }
    if (hw->mac.ops.config_collision_dist != nullptr) hw->mac.ops.config_collision_dist(hw);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
}

int32_t pelk_phy_force_speed_duplex_q317(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The null log text makes ForceSpeedDuplex skip the crossover step, so the zero register and
    // mask are not used.
    return ForceSpeedDuplex(hw, 0, 0, nullptr, "%s: Waiting for forced speed/duplex link on Q317 phy\n", __func__);
}

int32_t pelk_phy_force_speed_duplex_jor(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return ForceSpeedDuplex(hw, JOR_PHY_MODE_CTRL, JOR_PMC_AUTO_MDIX, "%s: JOR PMC: %X\n",
                            "%s: Waiting for forced speed/duplex link on JOR phy.\n", __func__);
}

int32_t pelk_phy_force_speed_duplex_nuq(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Clears the automatic and the forced crossover bit together, the same state that mdix mode 1
    // gives in pelk_copper_link_setup_nuq.
    return ForceSpeedDuplex(hw, NUQ_PHY_PORT_CTRL, NUQ_PSCR_AUTO_MDIX | NUQ_PSCR_FORCE_MDI_MDIX, "%s: NUQ PSCR: %X\n",
                            "%s: Waiting for forced speed/duplex link on NUQ phy.\n", __func__);
}

int32_t pelk_phy_force_speed_duplex_m88(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    uint16_t data = 0;
    int32_t ret_val = PELK_SUCCESS;
    // The q401 type skips the crossover change; the other types lose automatic crossover before
    // the speed is forced.
    if (phy->type != pelk_phy_q401) {
        ret_val = Read(hw, M88_PHY_SPECIFIC_CTRL, &data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        data &= static_cast<uint16_t>(~M88_PSCR_AUTO_X_MODE);
        ret_val = Write(hw, M88_PHY_SPECIFIC_CTRL, data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        pelk_hw_dbg("%s: M88PELK PSCR: %X\n", __func__, data);
    }
    ret_val = Read(hw, PHY_CONTROL, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_phy_force_speed_duplex_setup(hw, &data);
    ret_val = Write(hw, PHY_CONTROL, data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Follows the register 0 write so that the commit covers the forced speed and duplex.
    ret_val = phy->ops.commit != nullptr ? phy->ops.commit(hw) : PELK_SUCCESS;
    if (ret_val != PELK_SUCCESS) return ret_val;

    // Decides two things below: whether a missing link triggers the DSP reset, and whether clock
    // and carrier sense are set again at the end.
    const bool fallback = HasM88LinkFallback(hw);
    if (phy->autoneg_wait_to_complete) {
        pelk_hw_dbg("%s: Waiting for forced speed/duplex link on M88 phy.\n", __func__);
        bool link = false;
        ret_val = pelk_phy_has_link_generic(hw, kForcedLinkIterations, kForcedLinkIntervalUs, &link);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if (!link) {
            if (!fallback) {
                pelk_hw_dbg("%s: Link taking longer than expected.\n", __func__);
            } else {
                // Older M88 PHYs need their DSP reset to find a forced link.
                ret_val = Write(hw, M88_PHY_PAGE_SELECT, 0x001D);
                if (ret_val != PELK_SUCCESS) return ret_val;
                ret_val = pelk_phy_reset_dsp_generic(hw);
                if (ret_val != PELK_SUCCESS) return ret_val;
            }
        }
        // Another round after the DSP reset or the log message. Its link result is not returned,
        // so success does not prove that a link exists.
        ret_val = pelk_phy_has_link_generic(hw, kForcedLinkIterations, kForcedLinkIntervalUs, &link);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (!fallback) return PELK_SUCCESS;
    // After the commit these PHYs get the 25 MHz transmit clock bits and carrier sense on transmit
    // again, the bits pelk_copper_link_setup_m88 also sets.
    ret_val = Modify(hw, M88_EXT_PHY_SPECIFIC_CTRL, [](uint16_t& v) { v |= M88_EPSCR_TX_CLK_25; });
    if (ret_val != PELK_SUCCESS) return ret_val;
    return Modify(hw, M88_PHY_SPECIFIC_CTRL, [](uint16_t& v) { v |= M88_PSCR_ASSERT_CRS_ON_TX; });
}

int32_t pelk_phy_reset_dsp_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.write_reg == nullptr) return PELK_SUCCESS;
    // Two writes make up the reset: the pattern starts it and the zero ends it. If the first fails
    // the second is not sent.
    const int32_t ret_val = Write(hw, M88_PHY_GEN_CONTROL, 0x00C1);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return Write(hw, M88_PHY_GEN_CONTROL, 0x0000);
}

int32_t pelk_set_d3_lplu_state_generic(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    if (phy->ops.read_reg == nullptr) return PELK_SUCCESS;
    uint16_t data = 0;
    int32_t ret_val = Read(hw, LPLU_CTRL, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;

    // Switching off always clears the D3 bit; SmartSpeed then goes on for a setting of 1, off for
    // 2, and stays untouched for other values.
    if (!active) {
        data &= static_cast<uint16_t>(~LPLU_D3_ENABLE);
        ret_val = Write(hw, LPLU_CTRL, data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // SmartSpeed back as the settings ask.
        if (phy->smart_speed == 1) return Modify(hw, M88_PHY_SPECIFIC_CTRL, [](uint16_t& v) { v |= IGP_SMART_SPEED; });
        if (phy->smart_speed == 2) {
            return Modify(hw, M88_PHY_SPECIFIC_CTRL, [](uint16_t& v) { v &= static_cast<uint16_t>(~IGP_SMART_SPEED); });
        }
        return PELK_SUCCESS;
    }
    const uint16_t adv = phy->autoneg_advertised;
    // Low-power link-up is enabled only for three advertised sets: both 10 Mb/s modes, all 10/100
    // modes, or those plus 1000 full. Others, such as 0x0C without 10 Mb/s, return success with
    // nothing changed.
    if (adv != 0x03 && adv != 0x0F && adv != 0x2F) return PELK_SUCCESS;
    data |= LPLU_D3_ENABLE;
    ret_val = Write(hw, LPLU_CTRL, data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // SmartSpeed is switched off while low-power link-up is active; the inactive path restores it
    // according to the settings.
    return Modify(hw, M88_PHY_SPECIFIC_CTRL, [](uint16_t& v) { v &= static_cast<uint16_t>(~IGP_SMART_SPEED); });
}

int32_t pelk_phy_hw_reset_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    // A blocked reset returns success without resetting, so callers cannot tell from the result
    // that the PHY was left alone.
    if (phy->ops.check_reset_block != nullptr && phy->ops.check_reset_block(hw) != 0) return PELK_SUCCESS;

    if (phy->ops.acquire != nullptr) {
        const int32_t ret_val = phy->ops.acquire(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // The value is kept so that the second write ends the reset by restoring exactly what was
    // there before.
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_PHY_RST);
    // Pushes the write out to the device before the delay starts; otherwise the reset pulse could
    // be shorter than reset_delay_us.
    pelk_write_flush(hw);
    pelk_usec_delay(phy->reset_delay_us);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    pelk_write_flush(hw);
    pelk_usec_delay(150);
    // Released before get_cfg_done is called, so that hook does not run with the PHY still held by
    // this function.
    if (phy->ops.release != nullptr) phy->ops.release(hw);

    const int32_t ret_val = phy->ops.get_cfg_done != nullptr ? phy->ops.get_cfg_done(hw) : PELK_SUCCESS;
    // Written even if get_cfg_done failed, and its own status is dropped so that the hook's result
    // reaches the caller.
    if (hw->mac.fpga_device && phy->id == FPGA_PHY_ID) (void)Write(hw, FPGA_FIXUP_REG, 0x4104);
    return ret_val;
}

int32_t pelk_phy_sw_reset_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    // Keeps the other bits of register 0 as read and adds the reset bit, which the PHY clears by
    // itself. The end of the reset is not polled for.
    const int32_t ret_val = Modify(hw, PHY_CONTROL, [](uint16_t& v) { v |= MII_CR_RESET; });
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_usec_delay(1);
    return PELK_SUCCESS;
}

// Positive 12, not an error: the firmware keeps the PHY as it is.
int32_t pelk_check_reset_block_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Compare the result with zero, as pelk_phy_hw_reset_generic does; a test for negative errors
    // would miss the block.
    return (pelk_read_reg(hw, PELK_MANC) & PELK_MANC_BLK_PHY_RST_ON_IDE) != 0 ? PELK_BLK_PHY_RESET : PELK_SUCCESS;
}

int32_t pelk_get_cfg_done_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    (void)hw;
    // A fixed pause with no check of any done bit; pelk_wait_cfg_done is the polling counterpart.
    pelk_msec_delay(10);
    return PELK_SUCCESS;
}

void pelk_power_up_phy_copper(pelk_hw* hw) {
    uint16_t mii_reg = 0;
    (void)hw->phy.ops.read_reg(hw, PHY_CONTROL, &mii_reg);
    // Only the power-down bit is cleared, so speed, duplex and autonegotiation settings in
    // register 0 carry over.
    mii_reg &= static_cast<uint16_t>(~MII_CR_POWER_DOWN);
    (void)hw->phy.ops.write_reg(hw, PHY_CONTROL, mii_reg);
}

void pelk_power_down_phy_copper(pelk_hw* hw) {
    uint16_t mii_reg = 0;
    (void)hw->phy.ops.read_reg(hw, PHY_CONTROL, &mii_reg);
    mii_reg |= MII_CR_POWER_DOWN;
    (void)hw->phy.ops.write_reg(hw, PHY_CONTROL, mii_reg);
    // Leaves the PHY 1 ms to power down before the caller goes on.
    pelk_msec_delay(1);
}

int32_t pelk_phy_init_script_nuq3(pelk_hw* hw) {
    pelk_hw_dbg("%s: Running NUQ 3 PHY init script\n", __func__);
    // Write failures are ignored so that the script runs to its end, and the result is success
    // either way.
    for (const NuqScriptEntry& entry : kNuq3Script) (void)Write(hw, entry.offset, entry.value);
    return PELK_SUCCESS;
}

int32_t pelk_link_stall_workaround_wq(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.type != pelk_phy_q318) return PELK_SUCCESS;
    uint16_t data = 0;
    (void)Read(hw, PHY_CONTROL, &data);
    // In loopback the stall pattern is not looked for and the FIFO is left alone.
    if ((data & MII_CR_LOOPBACK) != 0) return PELK_SUCCESS;
    int32_t ret_val = Read(hw, PHY_EXT_STATUS_17, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Anything but the exact pattern means no stall; 0xCC00, for instance, has bit 14 set and is
    // left alone.
    if ((data & WQ_LINK_STALL_MASK) != WQ_LINK_STALL_VALUE) return PELK_SUCCESS;
    pelk_msec_delay(200);
    // Both values go out whatever the first write answers: the second is the
    // one that leaves the FIFO running, and its status is the answer.
    (void)Write(hw, WQ_KMRN_FIFO_CTRL, 0x0404);
    return Write(hw, WQ_KMRN_FIFO_CTRL, 0x0400);
}

}  // extern "C"

// The configuration cycle after a reset: up to 100 reads of the manageability
// NVM control register 1 ms apart until the bit is set; a cycle that never
// ends is logged under the caller's name.
extern "C" bool pelk_wait_cfg_done(pelk_hw* hw, uint32_t done_bit, const char* name) {
    // The bit is read before each wait, so a finished cycle returns at once; otherwise the loop
    // gives up after about 100 ms.
    for (uint32_t i = 0; i < 100; ++i) {
        if ((pelk_read_reg(hw, PELK_MNG_NVM_CONTROL) & done_bit) != 0) return true;
        pelk_msec_delay(1);
    }
    // The timeout is reported by the false result as well as the log, and the caller decides
    // whether it counts as an error.
    pelk_hw_dbg("%s: MNG configuration cycle has not completed.\n", name);
    return false;
}
