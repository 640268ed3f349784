// The PHY sequences of the integrated-LAN MACs: the interconnect workarounds
// of the first I/O-hub type, the wq (type 22) and yx (type 23) PHY
// workarounds, K1 power-state control, the jumbo-frame workaround, the
// extended-management (EMI) registers and the PHY configuration the NVM
// carries (extended LCD configuration, SMBus address, OEM bits).
//
// Every sequence stops at its first failing PHY or interconnect access and
// returns that code; what it already wrote stays written.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_osdep.h"
#include "pelk_parts_sov8lan.h"
#include "pelk_phy.h"
#include "pelk_sov8lan_regs.h"
#include "pelk_type.h"

namespace {

// Bounds the reset-and-recheck loop of the lock-loss workaround. With 5 ms after each reset, a
// part that never recovers costs at least 50 ms before the routine gives up.
constexpr uint32_t kLockLossTries = 10;
constexpr uint32_t kDstlInbandCtrl = 0x07;  // interconnect register 7: bit 1 K1 enable
constexpr uint32_t kDstlCtrl = 0x01;
constexpr uint32_t kDstlHdCtrl = 0x10;
constexpr uint32_t kDstlDiag = 0x03;
constexpr uint16_t kK1Enable = 0x0002;

// Read-modify-write through the unlocked PHY operations; a failed read is
// taken as 0 where the jumbo sequence says reads may fail.
int32_t Modify(pelk_hw* hw, uint32_t offset, uint16_t keep, uint16_t set) {
    // The keep argument names the bits that survive, not the bits to clear, so callers pass an
    // inverted mask to drop a bit. The set bits go in after the mask, so a bit that is cleared by
    // keep and present in set ends up 1.
    uint16_t value = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, offset, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg(hw, offset, static_cast<uint16_t>((value & keep) | set));
}

int32_t ModifyLoose(pelk_hw* hw, uint32_t offset, uint16_t keep, uint16_t set) {
    // Starting at 0 matters because the result of the read is ignored: if the read fails without
    // storing anything, the write carries the set bits alone.
    uint16_t value = 0;
    (void)hw->phy.ops.read_reg(hw, offset, &value);
    return hw->phy.ops.write_reg(hw, offset, static_cast<uint16_t>((value & keep) | set));
}

// Same keep and set rule as Modify, but on interconnect registers. A failed read stops it before
// the write, even within the jumbo sequence.
int32_t ModifyDstl(pelk_hw* hw, uint32_t offset, uint16_t keep, uint16_t set) {
    uint16_t value = 0;
    int32_t ret_val = pelk_read_dstl_reg_generic(hw, offset, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_write_dstl_reg_generic(hw, offset, static_cast<uint16_t>((value & keep) | set));
}

// Writes in order, stopping at the first failure.
struct PhyWrite {
    uint32_t offset;
    uint16_t value;
};
// N is deduced from the array, so callers can pass a whole table or a braced list such as two
// entries picked out of kWqTuning.
template <size_t N>
int32_t WriteAll(pelk_hw* hw, const PhyWrite (&writes)[N]) {
    for (const PhyWrite& w : writes) {
        const int32_t ret_val = hw->phy.ops.write_reg(hw, w.offset, w.value);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// Position in this table matters: the type 22 workaround uses entries 0 and 1 under one revision
// test and entries 2 and 3 under another, while the tuning workaround writes all four in order.
// Append new entries rather than inserting them.
constexpr PhyWrite kWqTuning[] = {
    {sov8lan_regs::PhyReg(769, 25), 0x4431},
    {sov8lan_regs::PhyReg(770, 16), 0xA204},
    {sov8lan_regs::PhyReg(3, 9), 0x66C0},
    {sov8lan_regs::PhyReg(2, 30), 0xFFFF}};

// Here the offset field holds an extended-management address, not a PHY register offset. Each pair
// is sent as an address write followed by a data write, so this table must not be handed to
// WriteAll.
constexpr PhyWrite kWqDebugPairs[] = {{0x8823, 0x18}, {0x8824, 0x16}, {0x8825, 0x1A}, {0x888C, 0x7}, {0x888D, 0x7},
                                      {0x888E, 0x7},  {0x8827, 0x1},  {0x8835, 0x1},  {0x8834, 0x1},  {0x8833, 0x2}};

}  // namespace

extern "C" {

// Only records the choice; no register is touched. pelk_dstl_lock_loss_workaround_sov8lan tests
// the flag each time it runs and does nothing while it is false.
void pelk_set_dstl_lock_loss_workaround_sov8lan(pelk_hw* hw, bool state) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_sov8lan) {
        pelk_hw_dbg("%s: Workaround applies to SOV8 only.\n", __func__);
        return;
    }
    hw->family.sov8lan.kmrn_lock_loss_workaround_enabled = state;
}

bool pelk_get_dstl_lock_loss_workaround_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_sov8lan) {
        pelk_hw_dbg("%s: Workaround applies to SOV8 only.\n", __func__);
        return false;
    }
    return hw->family.sov8lan.kmrn_lock_loss_workaround_enabled;
}

// Pulses bit 0x1000 of the interconnect diagnostic register, high and then low. Both writes derive
// from the one value read at the start, so the other bits are preserved and the bit ends up clear
// even if it was set on entry. Any failure ends the pulse quietly, since there is no return value.
void pelk_gig_downshift_workaround_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_sov8lan || hw->phy.type == pelk_phy_jor) return;
    uint16_t value = 0;
    if (pelk_read_dstl_reg_generic(hw, kDstlDiag, &value) != PELK_SUCCESS) return;
    if (pelk_write_dstl_reg_generic(hw, kDstlDiag, static_cast<uint16_t>(value | 0x1000)) != PELK_SUCCESS) return;
    (void)pelk_write_dstl_reg_generic(hw, kDstlDiag, static_cast<uint16_t>(value & ~0x1000));
}

// Resets the PHY until bit 0x0002 of the K1 configuration register reads clear, for at most
// kLockLossTries rounds. A missing link, or a failure to read the link state, counts as success
// because there is nothing to check without a link.
int32_t pelk_dstl_lock_loss_workaround_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (!hw->family.sov8lan.kmrn_lock_loss_workaround_enabled) return PELK_SUCCESS;
    bool link = false;
    int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS || !link) return PELK_SUCCESS;
    for (uint32_t i = 0; i < kLockLossTries; ++i) {
        uint16_t value = 0;
        ret_val = hw->phy.ops.read_reg(hw, kPhyKmrnK1Config, &value);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // The register is read twice in a row and only the second value is tested; the first
        // result is overwritten unused, though its failure still ends the routine.
        ret_val = hw->phy.ops.read_reg(hw, kPhyKmrnK1Config, &value);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if ((value & 0x0002) == 0) return PELK_SUCCESS;
        (void)hw->phy.ops.reset(hw);
        pelk_msec_delay(5);
    }
    // Reached only when every try saw the bit set. The two bits 0x48 are the ones
    // pelk_oem_bits_config_sov8lan takes as gigabit disable outside D0, so giving up here also
    // influences that later configuration.
    pelk_write_reg(hw, kPhyCtrl, pelk_read_reg(hw, kPhyCtrl) | 0x48);
    pelk_gig_downshift_workaround_sov8lan(hw);
    return PELK_ERR_PHY;
}

// Goes through read_reg and write_reg rather than the locked variants, so callers run it before
// they acquire the PHY, as both workaround routines below do.
int32_t pelk_set_mdio_slow_mode_wq(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    return Modify(hw, kPhyMdioSlow, 0xFFFF, 0x0400);
}

// An access takes two steps: the address register selects the target, then the data register is
// read or written. The caller must hold the PHY lock across both, or another access could change
// the selected address in between. The data pointer is input for a write and output for a read.
int32_t __pelk_access_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t* data, bool read) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    int32_t ret_val = hw->phy.ops.write_reg_locked(hw, kEmiAddress, address);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (read) return hw->phy.ops.read_reg_locked(hw, kEmiData, data);
    return hw->phy.ops.write_reg_locked(hw, kEmiData, *data);
}

int32_t pelk_write_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t data) {
    PELK_DEBUG_FUNC();
    return __pelk_access_emi_reg_locked(hw, address, &data, false);
}

int32_t pelk_read_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return __pelk_access_emi_reg_locked(hw, address, data, true);
}

// Changes the K1 enable bit, then briefly forces the MAC speed setting and puts it back. It uses
// the locked interconnect accessors and never acquires the lock itself, so the caller must already
// hold it.
int32_t pelk_configure_k1_sov8lan(pelk_hw* hw, bool enable) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint16_t value = 0;
    int32_t ret_val = pelk_read_dstl_reg_locked(hw, kDstlInbandCtrl, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    value = static_cast<uint16_t>(enable ? value | kK1Enable : value & ~kK1Enable);
    ret_val = pelk_write_dstl_reg_locked(hw, kDstlInbandCtrl, value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_usec_delay(20);
    // Both registers are captured before either is modified, so the later writes can restore them
    // exactly.
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    const uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    pelk_write_reg(hw, PELK_CTRL, (ctrl & ~0x300u) | kCtrlForceSpeed);
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext | kCtrlExtSpeedBypass);
    // The flush pushes the posted register writes out to the device; without it part of the 20
    // microseconds could pass before the forced setting takes effect.
    pelk_write_flush(hw);
    pelk_usec_delay(20);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    pelk_write_flush(hw);
    pelk_usec_delay(20);
    return PELK_SUCCESS;
}

// Starts from the K1 setting the NVM gave and can only turn it off, never on. That happens when
// there is a link and the PHY status matches a pattern specific to its type; without a link the
// NVM setting is applied as it is.
int32_t pelk_k1_gig_workaround_wq(pelk_hw* hw, bool link) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_hoblan) return PELK_SUCCESS;
    bool k1 = hw->family.sov8lan.nvm_k1_enabled;
    int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (link) {
        uint16_t status = 0;
        if (hw->phy.type == pelk_phy_q318) {
            ret_val = hw->phy.ops.read_reg_locked(hw, 17, &status);
            // The pattern needs bits 15, 11 and 10 set and bit 14 clear, with other bits ignored:
            // 0xAC00 masks to 0x8C00 and matches, while 0xCC00 does not.
            if (ret_val == PELK_SUCCESS && (status & 0xCC00) == 0x8C00) k1 = false;
        } else if (hw->phy.type == pelk_phy_q317) {
            ret_val = hw->phy.ops.read_reg_locked(hw, 26, &status);
            if (ret_val == PELK_SUCCESS && (status & 0x1340) == 0x1240) k1 = false;
        }
        if (ret_val != PELK_SUCCESS) {
            hw->phy.ops.release(hw);
            return ret_val;
        }
        ret_val = hw->phy.ops.write_reg_locked(hw, kPhyKmrnK1Config, 0x0100);
    } else {
        ret_val = hw->phy.ops.write_reg_locked(hw, kPhyKmrnK1Config, 0x4100);
    }
    // Runs before the release because pelk_configure_k1_sov8lan relies on the lock taken here.
    if (ret_val == PELK_SUCCESS) ret_val = pelk_configure_k1_sov8lan(hw, k1);
    hw->phy.ops.release(hw);
    return ret_val;
}

// Applies fixes chosen by MAC revision, PHY type and PHY revision, then runs steps common to all
// type 22 parts. The lock is taken separately for short stretches, because the helpers called in
// between either acquire it themselves or use the unlocked operations.
int32_t pelk_wq_phy_workarounds_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_hoblan) return PELK_SUCCESS;
    // Only the low four bits of the MAC revision take part in the tests below, so 0x12 is treated
    // as revision 2.
    const uint32_t r = hw->revision_id & 0x0F;
    const uint32_t pr = hw->phy.revision;
    const pelk_phy_type pt = hw->phy.type;
    int32_t ret_val = PELK_SUCCESS;
    if (pt == pelk_phy_q317) {
        // Slow management access is switched on before any other PHY write in this routine, so the
        // writes that follow on this PHY type already run in that mode.
        ret_val = pelk_set_mdio_slow_mode_wq(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    const bool early_q317 = r == 2 && pt == pelk_phy_q317 && (pr == 2 || pr == 3);
    if (early_q317) {
        // The results are deliberately dropped, so unlike the other steps a failed write here does
        // not stop the sequence.
        for (const PhyWrite& pair : kWqDebugPairs) {
            (void)hw->phy.ops.write_reg(hw, kEmiAddress, static_cast<uint16_t>(pair.offset));
            (void)hw->phy.ops.write_reg(hw, kEmiData, pair.value);
        }
    }
    if ((pt == pelk_phy_q317 && (pr == 1 || pr == 2)) || (pt == pelk_phy_q318 && pr == 1)) {
        ret_val = WriteAll(hw, {kWqTuning[0], kWqTuning[1]});
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (pt == pelk_phy_q318) {
        if (r <= 2) {
            ret_val = WriteAll(hw, {kWqTuning[2], kWqTuning[3]});
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        if (pr <= 1) {
            ret_val = pelk_phy_sw_reset_generic(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
            // Must follow the reset, which could otherwise undo this control register value.
            ret_val = hw->phy.ops.write_reg(hw, PHY_CONTROL, 0x3140);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
    }
    if (early_q317) {
        ret_val = WriteAll(hw, {PhyWrite{PhyReg(768, 25), 0x400}, PhyWrite{PhyReg(768, 25), 0x400}});
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The address stays 1 after this routine returns, so later users of hw->phy.addr see it too.
    // It is set before the write below so that the write can use it.
    hw->phy.addr = 1;
    ret_val = pelk_write_phy_reg_mdic(hw, 31, 0);
    hw->phy.ops.release(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // This routine acquires the lock on its own, which is why the lock was released just above.
    // Passing true makes it inspect the PHY status instead of simply applying the NVM setting.
    ret_val = pelk_k1_gig_workaround_wq(hw, true);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t value = 0;
    ret_val = hw->phy.ops.read_reg_locked(hw, kPhyHvOemBitsDebug, &value);
    if (ret_val == PELK_SUCCESS) {
        // Keeps the low byte and clears the high byte, so 0x1234 becomes 0x0034.
        ret_val = hw->phy.ops.write_reg_locked(hw, kPhyHvOemBitsDebug, static_cast<uint16_t>(value & 0x00FF));
    }
    if (ret_val == PELK_SUCCESS) ret_val = pelk_write_emi_reg_locked(hw, 0x887, 0x34);
    hw->phy.ops.release(hw);
    return ret_val;
}

// Writes the whole table without testing MAC or PHY type, so the caller must decide whether it
// applies.
int32_t pelk_wq_phy_tuning_workaround_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return WriteAll(hw, kWqTuning);
}

int32_t pelk_yx_phy_workarounds_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_hob2lan) return PELK_SUCCESS;
    int32_t ret_val = pelk_set_mdio_slow_mode_wq(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_write_emi_reg_locked(hw, 0x084F, 0x34);
    if (ret_val == PELK_SUCCESS) ret_val = pelk_write_emi_reg_locked(hw, 0x2411, 0x5);
    hw->phy.ops.release(hw);
    return ret_val;
}

// Acts only when status bits 0x1000 and 0x0040 are both set. If either 0x0300 bit is also set, it
// clears 0x4000 in the mode control register; otherwise it sets the low three bits of the MAC
// register to 3. For example, status 0x1240 takes the first path and 0x1040 the second.
int32_t pelk_k1_workaround_yx(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_hob2lan) return PELK_SUCCESS;
    uint16_t status = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, 26, &status);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if ((status & 0x1040) != 0x1040) return PELK_SUCCESS;
    if ((status & 0x0300) != 0) return Modify(hw, kPhyKmrnModeCtrl, static_cast<uint16_t>(~0x4000), 0);
    pelk_write_reg(hw, kFextnvm4, (pelk_read_reg(hw, kFextnvm4) & ~0x7u) | 0x3u);
    return PELK_SUCCESS;
}

// On a gigabit link, K1 is switched off while bit 0x100 of the MAC register is set, then returned
// to its earlier state. In all other cases that bit is cleared, and slower links on PHY revisions
// up to 5 may also get new K1 parameters. There is no MAC type test, so the caller must choose
// when it applies.
int32_t pelk_link_k1_workaround_hob_hbx(pelk_hw* hw, bool link) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint32_t fextnvm6 = pelk_read_reg(hw, kFextnvm6);
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    if (link && (status & kStatusSpeed1000) != 0) {
        int32_t ret_val = hw->phy.ops.acquire(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        uint16_t saved = 0;
        ret_val = pelk_read_dstl_reg_locked(hw, kDstlInbandCtrl, &saved);
        if (ret_val == PELK_SUCCESS) {
            ret_val = pelk_write_dstl_reg_locked(hw, kDstlInbandCtrl, static_cast<uint16_t>(saved & ~kK1Enable));
        }
        if (ret_val == PELK_SUCCESS) {
            pelk_usec_delay(10);
            pelk_write_reg(hw, kFextnvm6, fextnvm6 | 0x100);
            // Writes back the saved value rather than forcing K1 on, so a link that had K1
            // disabled keeps it disabled.
            ret_val = pelk_write_dstl_reg_locked(hw, kDstlInbandCtrl, saved);
        }
        hw->phy.ops.release(hw);
        return ret_val;
    }
    fextnvm6 &= ~0x100u;
    // A masked status of 0x41, 100 Mb/s at full duplex, skips this block, leaving the PHY
    // parameters and bit 0x200 as they were.
    if (link && hw->phy.revision <= 5 && (status & (kStatusSpeed100 | kStatusFullDuplex)) != 0x41) {
        uint16_t params = 0;
        int32_t ret_val = hw->phy.ops.read_reg(hw, kPhyK1Params, &params);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Clears the six-bit field at bits 8 to 13 before a new value goes in. The 100 Mb/s case
        // stores 5, giving 0x0500, and the remaining case stores 50, giving 0x3200, which still
        // fits the field.
        params = static_cast<uint16_t>(params & ~0x3F00);
        if ((status & kStatusSpeed100) != 0) {
            params = static_cast<uint16_t>(params | 5 << 8);
            fextnvm6 &= ~0x200u;
        } else {
            params = static_cast<uint16_t>(params | 50 << 8);
            fextnvm6 |= 0x200u;
        }
        ret_val = hw->phy.ops.write_reg(hw, kPhyK1Params, params);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    pelk_write_reg(hw, kFextnvm6, fextnvm6);
    return PELK_SUCCESS;
}

// Computes the reflected CRC-32 used by Ethernet over exactly six address bytes, starting from all
// ones and inverting at the end. The pointer must therefore refer to at least six readable bytes.
uint32_t pelk_calc_rx_da_crc(const uint8_t* address) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i) {
        crc ^= address[i];
        // Avoids a branch: 0 minus the low bit is either 0 or 0xFFFFFFFF, so the polynomial is
        // applied only when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Switches the MAC, the interconnect and the PHY together between jumbo and normal settings. Bit
// 0x4000 of the jumbo control register is set before the changes and cleared as the last step, so
// it brackets the whole sequence.
int32_t pelk_yx_jumbo_workaround_sov8lan(pelk_hw* hw, bool enable) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type < pelk_hob2lan) return PELK_SUCCESS;
    uint16_t save = 0;
    (void)hw->phy.ops.read_reg(hw, kPhyJumboCtrl, &save);
    int32_t ret_val = hw->phy.ops.write_reg(hw, kPhyJumboCtrl, static_cast<uint16_t>(save | 0x4000));
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (enable) {
        for (uint32_t i = 0; i < hw->mac.rar_entry_count; ++i) {
            const uint32_t high = pelk_read_reg(hw, kRah + 8 * i);
            // Entries without the valid bit are skipped, and their CRC registers keep whatever
            // they held.
            if ((high & kRahValid) == 0) continue;
            const uint32_t low = pelk_read_reg(hw, kRal + 8 * i);
            // The receive address registers hold the address lowest byte first: bytes 11 22 33 44
            // 55 66 appear as low 0x44332211 and 0x6655 in the lower half of high.
            const uint8_t address[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                                        static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                                        static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
            pelk_write_reg(hw, kCrcOffset + 4 * i, pelk_calc_rx_da_crc(address));
        }
        pelk_copy_rx_addrs_to_phy_sov8lan(hw);
        // Bits 14 to 17 act as one field here: clearing 0x4000 and setting 0x38000 leaves 0xE in
        // it, while the disable path clears all four bits.
        pelk_write_reg(hw, kFfltDbg, (pelk_read_reg(hw, kFfltDbg) & ~0x4000u) | 0x38000u);
        pelk_write_reg(hw, kRctl, pelk_read_reg(hw, kRctl) | 0x04000000u);
        ret_val = ModifyDstl(hw, kDstlCtrl, 0xFFFF, 0x1);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyDstl(hw, kDstlHdCtrl, 0xF0FF, 0xB00);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // The mask clears bits 5 to 11 and 0x6E0 puts 0x37 there; the disable path leaves the same
        // field at 0.
        ret_val = ModifyLoose(hw, kPhyCvSmbusCtrl, 0xF01F, 0x6E0);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyLoose(hw, kPhyMdioSlow, static_cast<uint16_t>(~0x2000), 0);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyLoose(hw, kPhyRxTiming, 0xF003, 0x7C);
        if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.write_reg(hw, kPhyRxTiming2, 0xF100);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyLoose(hw, kPhyKmrnModeCtrl, 0xFFFF, 0x400);
    } else {
        pelk_write_reg(hw, kFfltDbg, pelk_read_reg(hw, kFfltDbg) & ~0x3C000u);
        pelk_write_reg(hw, kRctl, pelk_read_reg(hw, kRctl) & ~0x04000000u);
        ret_val = ModifyDstl(hw, kDstlCtrl, static_cast<uint16_t>(~0x1), 0);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyDstl(hw, kDstlHdCtrl, 0xF0FF, 0xB00);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = ModifyLoose(hw, kPhyCvSmbusCtrl, 0xF01F, 0);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyLoose(hw, kPhyMdioSlow, 0xFFFF, 0x2000);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyLoose(hw, kPhyRxTiming, 0xF003, 0x20);
        if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.write_reg(hw, kPhyRxTiming2, 0x7E00);
        if (ret_val == PELK_SUCCESS) ret_val = ModifyLoose(hw, kPhyKmrnModeCtrl, static_cast<uint16_t>(~0x400), 0);
    }
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg(hw, kPhyJumboCtrl, static_cast<uint16_t>(save & ~0x4000));
}

// Uses the locked accessors without acquiring, so it must run under the PHY lock, as it does in
// pelk_sw_lcd_config_sov8lan.
int32_t pelk_write_smbus_addr(pelk_hw* hw) {
    using namespace sov8lan_regs;
    uint16_t value = 0;
    int32_t ret_val = pelk_read_phy_reg_wq_locked(hw, kPhyHvSmbAddr, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint32_t strap = pelk_read_reg(hw, kStrap);
    // Strap bits 17 to 23 become the low seven bits, and 0x280 is always set. With strap
    // 0x00880000 and an old value of 0, the shift gives 0x44 and the result is 0x2C4.
    value = static_cast<uint16_t>((value & 0xFF80) | 0x280 | ((strap >> 17) & 0x7F));
    if (hw->phy.type == pelk_phy_hub_late) {
        const uint32_t freq = (strap >> 12) & 0x3;
        if (freq == 0) {
            pelk_hw_dbg("%s: Unsupported SMB frequency in PHY\n", __func__);
        } else {
            // The strap codes 1 to 3 map to 0 to 2, whose two bits land apart in bits 8 and 12.
            // Code 3 gives 2, so bit 12 is set and bit 8 clear. Code 0 is only logged, and the
            // address is still written with the old frequency bits.
            const uint32_t f = freq - 1;
            value = static_cast<uint16_t>((value & ~0x1100) | (f & 1) << 8 | ((f >> 1) & 1) << 12);
        }
    }
    return pelk_write_phy_reg_wq_locked(hw, kPhyHvSmbAddr, value);
}

// Replays a list of PHY writes stored in the NVM, holding the PHY lock from the first check to the
// last write. Returning success does not mean anything was written: unsuitable parts, a clear
// enable bit and an empty list all end early with success.
int32_t pelk_sw_lcd_config_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint32_t mask = 0x08000000u;
    if (hw->mac.type == pelk_sov8lan) {
        if (hw->phy.type != pelk_phy_nuq_3) return PELK_SUCCESS;
        if (hw->device_id == 0x104A || hw->device_id == 0x104B) mask = 0x1;
    } else if (hw->mac.type < pelk_hoblan) {
        return PELK_SUCCESS;
    }
    int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if ((pelk_read_reg(hw, kFextnvm) & mask) == 0) {
        hw->phy.ops.release(hw);
        return PELK_SUCCESS;
    }
    const uint32_t extcnf = pelk_read_reg(hw, kExtcnfCtrl);
    const uint32_t size = (pelk_read_reg(hw, kExtcnfSize) >> 16) & 0xFF;
    if ((hw->mac.type <= pelk_hoblan && (extcnf & kExtcnfLcdWriteEnable) != 0) || size == 0) {
        hw->phy.ops.release(hw);
        return PELK_SUCCESS;
    }
    if ((hw->mac.type == pelk_hoblan && (extcnf & kExtcnfOemWriteEnable) == 0) || hw->mac.type >= pelk_hob2lan) {
        ret_val = pelk_write_smbus_addr(hw);
        if (ret_val == PELK_SUCCESS) {
            ret_val = pelk_write_phy_reg_wq_locked(hw, kPhyHvLedConfig,
                                                   static_cast<uint16_t>(pelk_read_reg(hw, PELK_LEDCTL)));
        }
        if (ret_val != PELK_SUCCESS) {
            hw->phy.ops.release(hw);
            return ret_val;
        }
    }
    // The field counts double words while the NVM read takes word offsets, hence the doubling: a
    // field of 0x020 starts at word 0x40. Each entry then uses two words, data first and register
    // address second.
    uint32_t pointer = ((extcnf >> 16) & 0xFFF) * 2;
    uint16_t page = 0;
    for (uint32_t i = 0; i < size; ++i, pointer += 2) {
        uint16_t data = 0;
        uint16_t address = 0;
        ret_val = hw->nvm.ops.read(hw, static_cast<uint16_t>(pointer), 1, &data);
        if (ret_val != PELK_SUCCESS) break;
        ret_val = hw->nvm.ops.read(hw, static_cast<uint16_t>(pointer + 1), 1, &address);
        if (ret_val != PELK_SUCCESS) break;
        // An entry addressed to 0x1F writes nothing; its data becomes the page for the entries
        // after it. The page is combined with the register number unshifted, so the NVM must store
        // it already in position.
        if (address == 0x1F) {
            page = data;
            continue;
        }
        ret_val = hw->phy.ops.write_reg_locked(hw, (address & 0x1Fu) | page, data);
        if (ret_val != PELK_SUCCESS) break;
    }
    hw->phy.ops.release(hw);
    return ret_val;
}

// Carries the gigabit-disable and low-power link-up choices from the MAC's PHY control register
// into the PHY, using the same 0x08000000 enable bit as most parts of the LCD configuration.
int32_t pelk_oem_bits_config_sov8lan(pelk_hw* hw, bool d0_state) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type < pelk_hoblan) return PELK_SUCCESS;
    int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if ((hw->mac.type == pelk_hoblan && (pelk_read_reg(hw, kExtcnfCtrl) & kExtcnfOemWriteEnable) != 0) ||
        (pelk_read_reg(hw, kFextnvm) & 0x08000000u) == 0) {
        hw->phy.ops.release(hw);
        return PELK_SUCCESS;
    }
    const uint32_t phy_ctrl = pelk_read_reg(hw, kPhyCtrl);
    uint16_t oem = 0;
    ret_val = hw->phy.ops.read_reg_locked(hw, kPhyHvOemBits, &oem);
    if (ret_val != PELK_SUCCESS) {
        hw->phy.ops.release(hw);
        return ret_val;
    }
    // Both bits are cleared first, so a setting left from an earlier power state cannot survive
    // when the MAC no longer asks for it.
    oem = static_cast<uint16_t>(oem & ~0x0044);
    bool gbe_disable = false;
    bool lplu = false;
    if (d0_state) {
        gbe_disable = (phy_ctrl & kPhyCtrlGbeDisable) != 0;
        lplu = (phy_ctrl & kPhyCtrlD0Lplu) != 0;
    } else {
        // Outside D0 either bit of each pair is enough: a control value of 0x0008 alone sets
        // 0x0040 in the PHY register.
        gbe_disable = (phy_ctrl & 0x48) != 0;
        lplu = (phy_ctrl & 0x6) != 0;
    }
    if (gbe_disable) oem |= 0x0040;
    if (lplu) oem |= 0x0004;
    // Bit 0x0400 is added in both power states on newer MACs but only in D0 on type 22, and only
    // when the reset-block check succeeds. A blocked reset does not prevent the other bits from
    // being written.
    if (!(hw->mac.type == pelk_hoblan && !d0_state) && hw->phy.ops.check_reset_block(hw) == PELK_SUCCESS) {
        oem |= 0x0400;
    }
    ret_val = hw->phy.ops.write_reg_locked(hw, kPhyHvOemBits, oem);
    hw->phy.ops.release(hw);
    return ret_val;
}

}  // extern "C"
