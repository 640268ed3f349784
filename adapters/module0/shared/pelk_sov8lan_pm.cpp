// The integrated-LAN MACs' LEDs, receive addresses, multicast mirror and
// statistics, and their power management: low-power link-up, Energy
// Efficient Ethernet after link-up, and the latency tolerance and buffer
// flush values the later hub types report at every link check.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_osdep.h"
#include "pelk_parts_sov8lan.h"
#include "pelk_phy.h"
#include "pelk_sov8lan_regs.h"
#include "pelk_type.h"

#include <initializer_list>

namespace {

// Each LED owns five adjacent bits of the configuration word: mode in the low three, invert in
// 0x08. LED 0 starts at bit 0, LED 1 at bit 5 and LED 2 at bit 10.
constexpr uint32_t kLedFieldBits = 5;
constexpr uint32_t kLedFieldMask = 0x1F;
constexpr uint32_t kLedModeMask = 0x07;
constexpr uint32_t kLedModeLinkUp = 2;
constexpr uint32_t kLedModeInvert = 0x08;
constexpr uint16_t kPhyPortConfigSmartSpeed = 0x0080;
constexpr uint32_t kPhyPortConfig = 0x10;

// The MAC statistics of these types that the base clear does not read.
constexpr uint32_t kExtraCounters[] = {0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC,
                                       0x40B4, 0x40B8, 0x40BC, 0x4100, 0x4124};

// The field is not masked here, so callers must pass no more than 0x1F or it spills into the next
// LED. Shift 5 with field 0xA puts 0x140 into the word and leaves the other LEDs' bits alone.
void SetField(uint32_t* value, uint32_t shift, uint32_t field) {
    *value = (*value & ~(kLedFieldMask << shift)) | (field << shift);
}

// The PHY LED configuration of a mode, with the link-up LEDs inverted while
// the link is down so that they light as commanded.
int32_t WriteHubLeds(pelk_hw* hw, uint32_t mode) {
    using namespace sov8lan_regs;
    uint16_t leds = static_cast<uint16_t>(mode);
    // The register is 16 bits wide and so holds three whole five-bit fields, which is why the loop
    // stops at three LEDs.
    if ((pelk_read_reg(hw, PELK_STATUS) & kStatusLinkUp) == 0) {
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t shift = i * kLedFieldBits;
            // The mode test ignores the invert bit, so a field of 0x2 becomes 0xA and a field of
            // 0xA becomes 0x2. The shift binds tighter than the XOR, which moves 0x08 into this
            // LED's field before it is flipped.
            if (((leds >> shift) & kLedModeMask) == kLedModeLinkUp) leds = static_cast<uint16_t>(leds ^ kLedModeInvert << shift);
        }
    }
    return hw->phy.ops.write_reg(hw, kPhyHvLedConfig, leds);
}

// The jor PHY drives its LEDs from its own register 27.
int32_t WriteJorLed(pelk_hw* hw, uint16_t value) { return hw->phy.ops.write_reg(hw, 27, value); }

// Logs and hands back the error in one step, so that a caller can return its result directly.
int32_t RarFailed(pelk_hw* hw, const char* func, uint32_t index) {
    (void)hw;
    pelk_hw_dbg("%s: Failed to write receive address at index %d\n", func, static_cast<int>(index));
    return PELK_ERR_SETUP;
}

// Packs the six address bytes little-endian into the register pair: bytes 02 00 00 00 00 01 give
// low 0x00000002 and high 0x80000100.
void SplitAddress(const uint8_t* address, uint32_t* low, uint32_t* high) {
    using namespace sov8lan_regs;
    *low = static_cast<uint32_t>(address[0]) | static_cast<uint32_t>(address[1]) << 8 |
           static_cast<uint32_t>(address[2]) << 16 | static_cast<uint32_t>(address[3]) << 24;
    *high = static_cast<uint32_t>(address[4]) | static_cast<uint32_t>(address[5]) << 8;
    // An all-zero address gets no valid bit, so setting it empties the entry.
    if (*low != 0 || *high != 0) *high |= kRahValid;
}

// The valid bit travels in the high half, so the low half goes first: an unused entry does not
// turn valid before its low bytes are in place. The flush after each write keeps the two from
// being posted late or together.
void WriteEntry(pelk_hw* hw, uint32_t low_reg, uint32_t high_reg, uint32_t low, uint32_t high) {
    pelk_write_reg(hw, low_reg, low);
    pelk_write_flush(hw);
    pelk_write_reg(hw, high_reg, high);
    pelk_write_flush(hw);
}

// The outcomes are kept apart because only a read-back mismatch hints at a firmware lock; without
// the flag nothing was written at all.
enum class SharedWrite { kNoFlag, kReadBackDiffers, kWritten };

// Under the software flag, then read back.
SharedWrite WriteSharedEntry(pelk_hw* hw, uint32_t low_reg, uint32_t high_reg, uint32_t low, uint32_t high) {
    // Every shared write needs the software flag; when it cannot be had, both registers keep their
    // contents.
    if (pelk_acquire_swflag_sov8lan(hw) != PELK_SUCCESS) return SharedWrite::kNoFlag;
    WriteEntry(hw, low_reg, high_reg, low, high);
    pelk_release_swflag_sov8lan(hw);
    // Firmware can leave the registers unchanged without reporting an error, so only two matching
    // halves count as written.
    return pelk_read_reg(hw, low_reg) == low && pelk_read_reg(hw, high_reg) == high ? SharedWrite::kWritten
                                                                                    : SharedWrite::kReadBackDiffers;
}

// Entry 0 is the host's own; the others are shared with the firmware and go
// through `shared`, which says whether the entry took the address.
int32_t SetReceiveAddress(pelk_hw* hw, const uint8_t* address, uint32_t index, const char* func,
                          bool (*shared)(pelk_hw*, uint32_t, uint32_t, uint32_t)) {
    using namespace sov8lan_regs;
    uint32_t low = 0;
    uint32_t high = 0;
    SplitAddress(address, &low, &high);
    // Entry 0 is written without the flag and without a read-back, and reports success
    // unconditionally.
    if (index == 0) {
        WriteEntry(hw, kRal, kRah, low, high);
        return PELK_SUCCESS;
    }
    // The range test comes first, so `shared` is not called with an index at or beyond
    // rar_entry_count. An index out of range and a refused write end in the same error.
    if (index < hw->mac.rar_entry_count && shared(hw, index, low, high)) return PELK_SUCCESS;
    return RarFailed(hw, func, index);
}

// Applies the configured smart speed once low-power link-up is off: 1 sets the bit, 2 clears it,
// and any other setting leaves the PHY register untouched and counts as success.
int32_t SetSmartSpeed(pelk_hw* hw) {
    if (hw->phy.smart_speed != 1 && hw->phy.smart_speed != 2) return PELK_SUCCESS;
    uint16_t value = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, kPhyPortConfig, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    value = static_cast<uint16_t>(hw->phy.smart_speed == 1 ? value | kPhyPortConfigSmartSpeed
                                                           : value & ~kPhyPortConfigSmartSpeed);
    return hw->phy.ops.write_reg(hw, kPhyPortConfig, value);
}

// Counterpart of SetSmartSpeed for when low-power link-up goes on: the bit is cleared whatever
// phy.smart_speed says, and that setting is kept for the way back. On pelk_sov8lan the gigabit
// downshift workaround runs before the PHY access.
int32_t ClearSmartSpeed(pelk_hw* hw) {
    if (hw->mac.type == pelk_sov8lan) pelk_gig_downshift_workaround_sov8lan(hw);
    uint16_t value = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, kPhyPortConfig, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg(hw, kPhyPortConfig, static_cast<uint16_t>(value & ~kPhyPortConfigSmartSpeed));
}

}  // namespace

extern "C" {

int32_t pelk_led_on_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.type == pelk_phy_jor) return WriteJorLed(hw, 0x27);
    // ledctl_mode2 is the prepared "on" word and ledctl_mode1 the "off" word, so both must be
    // filled in before the LED is switched.
    pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_mode2);
    return PELK_SUCCESS;
}

int32_t pelk_led_off_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.type == pelk_phy_jor) return WriteJorLed(hw, 0x26);
    pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_mode1);
    return PELK_SUCCESS;
}

// The MAC path puts back the saved ledctl_default, while the jor path has no saved value and
// writes 0 in place of the 0x27 or 0x26 that on and off leave behind.
int32_t pelk_cleanup_led_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.type == pelk_phy_jor) return WriteJorLed(hw, 0);
    pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_default);
    return PELK_SUCCESS;
}

// Prepares the three words that the other LED functions write, so it has to run before them. If
// the NVM read fails, the words keep their earlier contents.
int32_t pelk_id_led_init_hoblan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t word = 0;
    const int32_t ret_val = hw->nvm.ops.valid_led_default(hw, &word);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_mac_info& mac = hw->mac;
    mac.ledctl_default = pelk_read_reg(hw, PELK_LEDCTL);
    mac.ledctl_mode1 = mac.ledctl_default;
    mac.ledctl_mode2 = mac.ledctl_default;
    // Each nibble of the NVM word describes one LED. With 0x0080, LED 1 has code 8: its field
    // becomes 0xA in ledctl_mode1 (0x140) and 0x2 in ledctl_mode2 (0x040).
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t code = (word >> (4 * i)) & 0xF;
        const uint32_t shift = kLedFieldBits * i;
        // Codes 4 to 9 change the "off" word, in groups of three; the "on" word depends on the
        // position within the group. Codes 0, 1 and those above 9 leave both words at the default.
        if (code >= 4 && code <= 6) SetField(&mac.ledctl_mode1, shift, kLedModeLinkUp);
        if (code >= 7 && code <= 9) SetField(&mac.ledctl_mode1, shift, kLedModeLinkUp | kLedModeInvert);
        if (code == 2 || code == 5 || code == 8) SetField(&mac.ledctl_mode2, shift, kLedModeLinkUp);
        if (code == 3 || code == 6 || code == 9) SetField(&mac.ledctl_mode2, shift, kLedModeLinkUp | kLedModeInvert);
    }
    return PELK_SUCCESS;
}

// Starts from the "off" word. It is written as it stands, without the link-down inversion that
// WriteHubLeds applies.
int32_t pelk_setup_led_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    return hw->phy.ops.write_reg(hw, kPhyHvLedConfig, static_cast<uint16_t>(hw->mac.ledctl_mode1));
}

int32_t pelk_cleanup_led_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    return hw->phy.ops.write_reg(hw, kPhyHvLedConfig, static_cast<uint16_t>(hw->mac.ledctl_default));
}

int32_t pelk_led_on_hoblan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return WriteHubLeds(hw, hw->mac.ledctl_mode2);
}

int32_t pelk_led_off_hoblan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return WriteHubLeds(hw, hw->mac.ledctl_mode1);
}

int32_t pelk_rar_set_hob_hbx(pelk_hw* hw, const uint8_t* address, uint32_t index) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    return SetReceiveAddress(hw, address, index, __func__, [](pelk_hw* h, uint32_t i, uint32_t low, uint32_t high) {
        // The lock field reads 0 for no lock, 1 for all shared entries locked, and a larger n for
        // entries above n locked. With 3, indexes 1 to 3 may be written and 4 is refused before
        // any register access.
        const uint32_t locked = (pelk_read_reg(h, kFwsm) & kFwsmWlockMac) >> 7;
        if (locked == 1 || (locked > 0 && i > locked)) return false;
        // Register pairs are 8 bytes apart, so entry 3 lies at 0x5418 and 0x541C.
        return WriteSharedEntry(h, kRal + 8 * i, kRah + 8 * i, low, high) == SharedWrite::kWritten;
    });
}

int32_t pelk_rar_set_hob2lan(pelk_hw* hw, const uint8_t* address, uint32_t index) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    return SetReceiveAddress(hw, address, index, __func__, [](pelk_hw* h, uint32_t i, uint32_t low, uint32_t high) {
        // Only an entry that did not take the address may be the firmware's.
        const SharedWrite written = WriteSharedEntry(h, kShral + 8 * i, kShrah + 8 * i, low, high);
        if (written == SharedWrite::kWritten) return true;
        if (written == SharedWrite::kNoFlag) return false;
        // The shared entries count from 1 in the index but from 0 in the message, hence i - 1. The
        // function name is spelled out because __func__ inside the lambda would name its call
        // operator.
        pelk_hw_dbg("%s: SHRA[%d] might be locked by QE - FWSM=0x%8.8x\n", "pelk_rar_set_hob2lan",
                    static_cast<int>(i - 1), pelk_read_reg(h, kFwsm));
        return false;
    });
}

void pelk_update_mc_addr_list_hob2lan(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // The PHY copy below is taken from mta_shadow, so the MAC update has to come first. If the PHY
    // cannot be acquired, the MAC keeps the new list, the PHY keeps its old one, and the caller is
    // not told.
    pelk_update_mc_addr_list_generic(hw, mc_addr_list, mc_addr_count);
    if (hw->phy.ops.acquire(hw) != PELK_SUCCESS) return;
    uint16_t saved = 0;
    // `saved` carries the state from the enable call to the disable call. The page writes are
    // valid only between the two, with the PHY held throughout.
    if (pelk_enable_phy_wakeup_reg_access_zk(hw, &saved) == PELK_SUCCESS) {
        for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) {
            // Each 32-bit table word fills two 16-bit PHY registers, low half first: word 3 goes
            // to wake-up registers 134 and 135.
            const uint32_t value = hw->mac.mta_shadow[i];
            (void)hw->phy.ops.write_reg_page(hw, WakeupReg(128 + 2 * i), static_cast<uint16_t>(value));
            (void)hw->phy.ops.write_reg_page(hw, WakeupReg(129 + 2 * i), static_cast<uint16_t>(value >> 16));
        }
        (void)pelk_disable_phy_wakeup_reg_access_zk(hw, &saved);
    }
    hw->phy.ops.release(hw);
}

// Mirrors what the MAC registers hold at this moment, so it must run after the receive addresses
// have been set; later changes need another call.
void pelk_copy_rx_addrs_to_phy_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.acquire(hw) != PELK_SUCCESS) return;
    uint16_t saved = 0;
    if (pelk_enable_phy_wakeup_reg_access_zk(hw, &saved) == PELK_SUCCESS) {
        // Four PHY registers per entry: three with address bits and one with the valid bit, which
        // moves from bit 31 to bit 15. Entry 2 fills wake-up registers 24 to 27.
        for (uint32_t i = 0; i < hw->mac.rar_entry_count; ++i) {
            const uint32_t low = pelk_read_reg(hw, kRal + 8 * i);
            const uint32_t high = pelk_read_reg(hw, kRah + 8 * i);
            (void)hw->phy.ops.write_reg_page(hw, WakeupReg(16 + 4 * i), static_cast<uint16_t>(low));
            (void)hw->phy.ops.write_reg_page(hw, WakeupReg(17 + 4 * i), static_cast<uint16_t>(low >> 16));
            (void)hw->phy.ops.write_reg_page(hw, WakeupReg(18 + 4 * i), static_cast<uint16_t>(high));
            (void)hw->phy.ops.write_reg_page(hw, WakeupReg(19 + 4 * i),
                                             static_cast<uint16_t>((high & kRahValid) >> 16));
        }
        (void)pelk_disable_phy_wakeup_reg_access_zk(hw, &saved);
    }
    hw->phy.ops.release(hw);
}

void pelk_clear_hw_cntrs_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    // Reading is what clears these counters, so the values are dropped.
    for (uint32_t counter : kExtraCounters) (void)pelk_read_reg(hw, counter);
    // A range test on the enumeration: a PHY type added between these two would be treated as
    // having the statistics page.
    if (hw->phy.type < pelk_phy_q318 || hw->phy.type > pelk_phy_hub_late) return;
    if (hw->phy.ops.acquire(hw) != PELK_SUCCESS) return;
    // The paged reads rely on this page selection, so they are skipped if it fails. The page goes
    // in shifted by 5: 778 becomes 0x6140.
    if (hw->phy.ops.set_page(hw, static_cast<uint16_t>(kPhyStatsPage << 5)) == PELK_SUCCESS) {
        for (uint32_t reg = 16; reg <= 30; ++reg) {
            if (reg == 22) continue;
            uint16_t value = 0;
            (void)hw->phy.ops.read_reg_page(hw, PhyReg(kPhyStatsPage, reg), &value);
        }
    }
    hw->phy.ops.release(hw);
}

// Switches low-power link-up for the full-power state in the MAC's PHY control register. Only
// pelk_phy_nuq_3 also needs its smart speed bit changed, and only that step can return an error,
// by which time the MAC bit is already written.
int32_t pelk_set_d0_lplu_state_sov8lan(pelk_hw* hw, bool active) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->phy.type == pelk_phy_jor) return PELK_SUCCESS;
    const uint32_t phy_ctrl = pelk_read_reg(hw, kPhyCtrl);
    pelk_write_reg(hw, kPhyCtrl, active ? phy_ctrl | kPhyCtrlD0Lplu : phy_ctrl & ~kPhyCtrlD0Lplu);
    if (hw->phy.type != pelk_phy_nuq_3) return PELK_SUCCESS;
    return active ? ClearSmartSpeed(hw) : SetSmartSpeed(hw);
}

int32_t pelk_set_d3_lplu_state_sov8lan(pelk_hw* hw, bool active) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    const uint32_t phy_ctrl = pelk_read_reg(hw, kPhyCtrl);
    if (active) {
        const uint16_t advertised = hw->phy.autoneg_advertised;
        // With any other advertised set, 0x20 for example, nothing is changed and the caller still
        // sees success.
        if (advertised != 0x0F && advertised != 0x2F && advertised != 0x03) return PELK_SUCCESS;
        pelk_write_reg(hw, kPhyCtrl, phy_ctrl | kPhyCtrlNoD0Lplu);
        if (hw->phy.type != pelk_phy_nuq_3) return PELK_SUCCESS;
        return ClearSmartSpeed(hw);
    }
    // Switching off does not look at the advertised speeds, so the bit can be removed whatever is
    // advertised by then.
    pelk_write_reg(hw, kPhyCtrl, phy_ctrl & ~kPhyCtrlNoD0Lplu);
    if (hw->phy.type != pelk_phy_nuq_3) return PELK_SUCCESS;
    return SetSmartSpeed(hw);
}

// The hub PHYs keep low-power link-up in a PHY register, not in the MAC, so this is a
// read-modify-write over the PHY ops, and a failed read leaves the setting as it was.
int32_t pelk_set_lplu_state_hoblan(pelk_hw* hw, bool active) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint16_t oem = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, kPhyHvOemBits, &oem);
    if (ret_val != PELK_SUCCESS) return ret_val;
    oem = static_cast<uint16_t>(active ? oem | 0x0004 : oem & ~0x0004);
    // 0x0400 is added only while a PHY reset is not blocked; otherwise that bit goes back as it
    // was read.
    if (hw->phy.ops.check_reset_block(hw) == PELK_SUCCESS) oem |= 0x0400;
    return hw->phy.ops.write_reg(hw, kPhyHvOemBits, oem);
}

// Enables Energy Efficient Ethernet for the speeds that both ends advertise. The link partner's
// advertisement is only meaningful once negotiation is done, so this belongs after link-up. PHY
// types without an address set here return success untouched.
int32_t pelk_set_eee_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint16_t adv_addr = 0;
    uint16_t lpa_addr = 0;
    uint16_t pcs_addr = 0;
    if (hw->phy.type == pelk_phy_q319) {
        adv_addr = 0x040E;
        lpa_addr = 0x040F;
        pcs_addr = 0x182E;
    } else if (hw->phy.type == pelk_phy_hub_late) {
        adv_addr = 0x8001;
        lpa_addr = 0x8002;
        pcs_addr = 0x9401;
    } else {
        return PELK_SUCCESS;
    }
    int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t power = 0;
    // A reference into the family state: the partner's ability is stored as soon as it is read and
    // stays stored even if a later step fails.
    uint16_t& lp_ability = hw->family.sov8lan.eee_lp_ability;
    // The PHY is held from here on, so each access uses a _locked variant. The one-pass loop lets
    // every failure break out to the single release below.
    do {
        ret_val = hw->phy.ops.read_reg_locked(hw, kPhyPowerCtrl, &power);
        if (ret_val != PELK_SUCCESS) break;
        // Both speeds start as disabled, so one that the partner no longer offers is switched off
        // when the word is written back.
        power = static_cast<uint16_t>(power & ~(kPowerCtrlEee100 | kPowerCtrlEee1000));
        ret_val = pelk_read_emi_reg_locked(hw, lpa_addr, &lp_ability);
        if (ret_val != PELK_SUCCESS) break;
        uint16_t advertised = 0;
        ret_val = pelk_read_emi_reg_locked(hw, adv_addr, &advertised);
        if (ret_val != PELK_SUCCESS) break;
        // With 0x6 advertised here and 0x2 by the partner, the common set is 0x2: 1000 Mb/s stays
        // off and 100 Mb/s goes on to the next test.
        const uint16_t common = advertised & lp_ability;
        if ((common & 0x4) != 0) power |= kPowerCtrlEee1000;
        if ((common & 0x2) != 0) {
            uint16_t partner = 0;
            ret_val = hw->phy.ops.read_reg_locked(hw, PHY_LP_ABILITY, &partner);
            if (ret_val != PELK_SUCCESS) break;
            // 100 Mb/s also needs the partner to offer 100BASE-TX full duplex, bit 0x0100 of its
            // ability register. If it does not, the bit is dropped from the stored ability too, so
            // the record matches what was enabled.
            if ((partner & 0x0100) != 0) {
                power |= kPowerCtrlEee100;
            } else {
                lp_ability = static_cast<uint16_t>(lp_ability & ~0x2);
            }
        }
        if (hw->phy.type == pelk_phy_q319) {
            uint16_t value = 0;
            ret_val = pelk_read_emi_reg_locked(hw, 0x4412, &value);
            if (ret_val != PELK_SUCCESS) break;
            ret_val = pelk_write_emi_reg_locked(hw, 0x4412, static_cast<uint16_t>(value & ~0x4));
            if (ret_val != PELK_SUCCESS) break;
        }
        uint16_t pcs = 0;
        // The value itself is not used, but a failed read still ends the sequence before the
        // enable bits are written.
        ret_val = pelk_read_emi_reg_locked(hw, pcs_addr, &pcs);
        if (ret_val != PELK_SUCCESS) break;
        // Written last, so any earlier failure leaves the PHY's enable bits as they were.
        ret_val = hw->phy.ops.write_reg_locked(hw, kPhyPowerCtrl, power);
    } while (false);
    hw->phy.ops.release(hw);
    return ret_val;
}

// Ten bits of value and three of scale, each scale step worth a factor of 32. 0x0C64 is value 100
// at scale 3: 100 << 15 = 3276800 ns.
uint32_t pelk_decode_ltr_latency_hob_hbx(uint16_t value) {
    return static_cast<uint32_t>(value & 0x3FF) << (5 * ((value >> 10) & 7));
}

// Works out how long the receive buffer can absorb traffic at the current speed, reports that as
// the tolerated latency, and derives the buffer flush mark from it. With the link down both are
// written as zero. The error returns come before the first register write, so a failure keeps the
// earlier values.
int32_t pelk_platform_pm_hob_hbx(pelk_hw* hw, bool link) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint32_t encoded = 0;
    uint32_t high_water = 0;
    if (link) {
        if (hw->mac.max_frame_size == 0) {
            pelk_hw_dbg("%s: max_frame_size not set.\n", __func__);
            return PELK_ERR_SETUP;
        }
        uint16_t speed = 0;
        uint16_t duplex = 0;
        (void)hw->mac.ops.get_link_up_info(hw, &speed, &duplex);
        if (speed == 0) {
            pelk_hw_dbg("%s: Speed not set.\n", __func__);
            return PELK_ERR_SETUP;
        }
        const int64_t rxa = pelk_read_reg(hw, kPba) & 0xFFFF;
        // This is half of (buffer bytes - two maximum frames), and 16000 / speed turns it into ns
        // at a speed in Mb/s. With 26 KB, frames of 1522 and 1000 Mb/s: 13312 - 1522 = 11790,
        // giving 188640 ns. A buffer too small for two frames gives 0.
        const int64_t room = rxa * 512 - static_cast<int64_t>(hw->mac.max_frame_size);
        int64_t value = room > 0 ? room * 16000 / speed : 0;
        int64_t latency = value;
        uint32_t scale = 0;
        // Each step divides by 32 and rounds up, so the encoded time is not below the computed
        // one. 188640 becomes 5895, then 185 at scale 2, encoded as 0x8B9.
        while (value > 1023) {
            value = (value + 31) / 32;
            ++scale;
        }
        // PCI Express defines latency scales 0 to 5 only, although three bits could hold more.
        if (scale > 5) {
            pelk_hw_dbg("%s: Invalid LTR latency scale %d\n", __func__, static_cast<int>(scale));
            return PELK_ERR_SETUP;
        }
        encoded = scale << 10 | static_cast<uint32_t>(value);
        uint16_t max_snoop = 0;
        uint16_t max_no_snoop = 0;
        pelk_read_pci_cfg16(hw, kPciLtrMaxSnoop, &max_snoop);
        pelk_read_pci_cfg16(hw, kPciLtrMaxNoSnoop, &max_no_snoop);
        const uint16_t max = max_snoop > max_no_snoop ? max_snoop : max_no_snoop;
        if (max < encoded) {
            encoded = max;
            // The mark below must match the latency actually reported, so the platform's limit is
            // decoded back to ns when it replaces the computed value.
            latency = pelk_decode_ltr_latency_hob_hbx(max);
        }
        if (latency != 0) {
            // The KB that arrive during the latency are taken off the buffer size: 188640 ns at
            // 1000 Mb/s is 23 KB, leaving a mark of 3 out of 26. The result must fit the
            // register's five bits, hence 0 to 31.
            const int64_t hw_mark = rxa - (latency * speed * 1000 / 8) / 1000000000;
            if (hw_mark < 0 || hw_mark > 31) {
                pelk_hw_dbg("%s: Invalid high water mark %d\n", __func__, static_cast<int>(hw_mark));
                return PELK_ERR_SETUP;
            }
            high_water = static_cast<uint32_t>(hw_mark);
        }
    }
    // The same value goes into both halves of the word, and bit 15 of each half is set only with
    // link. 0x8B9 gives 0xC8B988B9 with link; without link the word is 0x40000000.
    uint32_t ltr = 0x40000000u | encoded | encoded << 16;
    if (link) ltr |= 0x80008000u;
    pelk_write_reg(hw, kLtrValue, ltr);
    // Only the low five bits belong to the mark; the rest of the register is carried over.
    pelk_write_reg(hw, kObffHighWater, (pelk_read_reg(hw, kObffHighWater) & 0xFFFFFFE0u) | high_water);
    pelk_write_reg(hw, kObffCtrl, pelk_read_reg(hw, kObffCtrl) | 0x1001);
    return PELK_SUCCESS;
}

int32_t pelk_set_obff_timer_hob_hbx(pelk_hw* hw, uint32_t itr) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // An itr of 488 gives 124. Masking to 20 bits keeps the product within 32 bits.
    const uint32_t timer = (itr & 0xFFFFF) * 256 / 1000;
    // The timer takes the upper half; the lower half is kept because it holds the 0x1001 bits that
    // pelk_platform_pm_hob_hbx sets.
    pelk_write_reg(hw, kObffCtrl, (pelk_read_reg(hw, kObffCtrl) & 0xFFFF) | timer << 16);
    return PELK_SUCCESS;
}

// The power-state operations below are carried for the module's power
// transitions; nothing in this system calls them yet.

// Both PHY power-down sequences start by disabling gigabit speed in every
// power state, so that the PHY does not renegotiate to it on the way down.
void pelk_wq_phy_powerdown_workaround_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_hoblan) return;
    // 0x48 contains kPhyCtrlGbeDisable (0x40) plus bit 0x08.
    pelk_write_reg(hw, kPhyCtrl, pelk_read_reg(hw, kPhyCtrl) | 0x48);
}

void pelk_nuq3_phy_powerdown_workaround_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->phy.type != pelk_phy_nuq_3) return;
    pelk_write_reg(hw, kPhyCtrl, pelk_read_reg(hw, kPhyCtrl) | 0x48);
    // The downshift workaround runs after gigabit has been disabled in the MAC.
    pelk_gig_downshift_workaround_sov8lan(hw);
}

// Collects the PHY control changes in phy_ctrl and writes them once, after the PHY has been
// consulted. If the PHY cannot be acquired, its part is skipped and gigabit is still disabled.
void pelk_suspend_workarounds_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint32_t phy_ctrl = pelk_read_reg(hw, kPhyCtrl) | kPhyCtrlGbeDisable;
    if (hw->phy.type == pelk_phy_hub_late && hw->phy.ops.acquire(hw) == PELK_SUCCESS) {
        // Each suspend setting is read and written back under the flag; the
        // bits a suspend would change in them are not known, so each keeps
        // its value (docs/family-gigabit.md). A failed read skips its write.
        for (uint32_t reg : {PhyReg(772, 18), PhyReg(772, 26), PhyReg(772, 29), PhyReg(769, 28)}) {
            uint16_t value = 0;
            if (hw->phy.ops.read_reg_locked(hw, reg, &value) == PELK_SUCCESS) {
                (void)hw->phy.ops.write_reg_locked(hw, reg, value);
            }
        }
        // LPLU stays off over the suspend when 100 Mb/s EEE is advertised
        // and both of the area's suspend flags ask for it.
        uint16_t advertised = 0;
        if (pelk_read_emi_reg_locked(hw, 0x8001, &advertised) == PELK_SUCCESS && (advertised & 0x0002) != 0 &&
            hw->family.sov8lan.suspend_lplu_flags[0] && hw->family.sov8lan.suspend_lplu_flags[1]) {
            // Clears kPhyCtrlD0Lplu and kPhyCtrlNoD0Lplu together.
            phy_ctrl &= ~0x06u;
        }
        hw->phy.ops.release(hw);
    }
    pelk_write_reg(hw, kPhyCtrl, phy_ctrl);
    if (hw->mac.type == pelk_sov8lan) pelk_gig_downshift_workaround_sov8lan(hw);
    // Relies on the MAC types being numbered in order: pelk_sov10lan and those before it are
    // finished here.
    if (hw->mac.type <= pelk_sov10lan) return;
    (void)pelk_oem_bits_config_sov8lan(hw, false);
    // The reset comes before the SMBus address is written, so it cannot undo that write.
    if (hw->mac.type == pelk_hoblan) (void)pelk_phy_hw_reset_generic(hw);
    if (hw->phy.ops.acquire(hw) != PELK_SUCCESS) return;
    (void)pelk_write_smbus_addr(hw);
    hw->phy.ops.release(hw);
}

int32_t pelk_resume_workarounds_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // The types up to and including pelk_hoblan have nothing to restore here.
    if (hw->mac.type <= pelk_hoblan) return PELK_SUCCESS;
    int32_t ret_val = pelk_init_phy_workarounds_hoblan(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Failed to init PHY flow ret_val=%d\n", __func__, static_cast<int>(ret_val));
        return ret_val;
    }
    // With management mode active, the suspend settings of the PHY are left alone.
    if (hw->phy.type != pelk_phy_hub_late || hw->mac.ops.check_mng_mode(hw)) return PELK_SUCCESS;
    ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error %d in resume workarounds\n", __func__, static_cast<int>(ret_val));
        return ret_val;
    }
    uint16_t value = 0;
    // Each setting is read first so that only its own bit changes. The first failure ends the
    // sequence, and settings already written stay written.
    do {
        ret_val = hw->phy.ops.read_reg_locked(hw, PhyReg(772, 18), &value);
        if (ret_val != PELK_SUCCESS) break;
        ret_val = hw->phy.ops.write_reg_locked(hw, PhyReg(772, 18), static_cast<uint16_t>(value & ~0x0800));
        if (ret_val != PELK_SUCCESS) break;
        ret_val = hw->phy.ops.read_reg_locked(hw, PhyReg(772, 26), &value);
        if (ret_val != PELK_SUCCESS) break;
        ret_val = hw->phy.ops.write_reg_locked(hw, PhyReg(772, 26), static_cast<uint16_t>(value | 0x10));
        if (ret_val != PELK_SUCCESS) break;
        // This register is cleared only when no valid firmware is reported. The number equals
        // WakeupReg(70).
        if ((pelk_read_reg(hw, kFwsm) & kFwsmFwValid) == 0) {
            ret_val = hw->phy.ops.write_reg_locked(hw, 0x406406, 0);
            if (ret_val != PELK_SUCCESS) break;
        }
        ret_val = hw->phy.ops.read_reg_locked(hw, PhyReg(772, 29), &value);
        if (ret_val != PELK_SUCCESS) break;
        ret_val = hw->phy.ops.write_reg_locked(hw, PhyReg(772, 29), static_cast<uint16_t>(value & ~0x0002));
    } while (false);
    // ret_val still holds the step that failed; the release does not overwrite it.
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error %d in resume workarounds\n", __func__, static_cast<int>(ret_val));
    hw->phy.ops.release(hw);
    return ret_val;
}

}  // extern "C"
