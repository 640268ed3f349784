// The generic receive filters of the 10-gigabit MACs: receive-address entries
// with their pools, unicast and multicast lists, the VLAN filter and VLAN pool
// tables, the unicast table and the anti-spoofing bits of virtual functions.
#include "varn_mac.h"
#include "varn_osdep.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// A wildcard in the pool argument, not a bit mask: varn_clear_quplex_generic compares against it
// before treating the argument as a pool number.
constexpr uint32_t kAllPools = 0xFFFFFFFFu;
constexpr uint32_t kVlvfEntries = 64;
constexpr uint32_t kVlvfValid = 0x80000000u;
constexpr uint32_t kUtaWords = 128;
constexpr uint32_t kMaxVlan = 4095;

// Each receive-address entry owns two adjacent 32-bit pool words, pools 0-31 in the low one and
// 32-63 in the high one, hence the stride of 8. Entry 3 has them at base + 24 and base + 28.
uint32_t MpsarLow(uint32_t rar) { return VARN_MPSAR_BASE + 8 * rar; }
uint32_t MpsarHigh(uint32_t rar) { return VARN_MPSAR_BASE + 8 * rar + 4; }
// Takes a pool number and picks the word that holds it, so any pool of a half selects the same
// register. Slot 5 with pool 40 gives base + 40 + 4.
uint32_t VlvfBits(uint32_t slot, uint32_t pool) { return VARN_VLVFB_BASE + 8 * slot + 4 * (pool / 32); }

bool RarInRange(varn_hw* hw, uint32_t rar, const char* function) {
    if (rar < hw->mac.num_rar_entries) return true;
    varn_hw_dbg("%s: RAR index %d is out of range.\n\n", function, rar);
    return false;
}

// The first address byte goes into the lowest bits. 00:11:22:33:44:55 gives 0x33221100 here and
// 0x5544 from AddressHigh.
uint32_t AddressLow(const uint8_t* addr) {
    return static_cast<uint32_t>(addr[0]) | static_cast<uint32_t>(addr[1]) << 8 |
           static_cast<uint32_t>(addr[2]) << 16 | static_cast<uint32_t>(addr[3]) << 24;
}

uint32_t AddressHigh(const uint8_t* addr) { return static_cast<uint32_t>(addr[4]) | static_cast<uint32_t>(addr[5]) << 8; }

// Both bounds are inclusive, so a caller computing last as a count minus one must rule out a count
// of zero first. The high word is zeroed whole, and the pool words of the entries are not touched.
void ClearEntryRegisters(varn_hw* hw, uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) {
        varn_write_reg(hw, VARN_RAL(i), 0);
        varn_write_reg(hw, VARN_RAH(i), 0);
    }
}

// Rewrites the whole control register from the filter type on each call, so nothing set there by
// other means survives.
void WriteMulticastControl(varn_hw* hw, bool enable) {
    uint32_t value = static_cast<uint32_t>(hw->mac.mc_filter_type);
    if (enable) value |= VARN_MCSTCTRL_MFE;
    varn_write_reg(hw, VARN_MCSTCTRL, value);
}

// One VF's anti-spoofing bit: MAC bits from 0, VLAN bits from 8.
void SetSpoofBit(varn_hw* hw, bool enable, int32_t vf, uint32_t first_bit) {
    // On this MAC type the request is silently ignored and no register is accessed.
    if (hw->mac.type == varn_mac_q351) return;
    // Eight functions share one register, each with a MAC bit and a VLAN bit. VF 19 lands in the
    // third register (offset 8), at bit 3 for MAC and bit 11 for VLAN.
    const uint32_t offset = VARN_PFVFSPOOF_BASE + 4 * (static_cast<uint32_t>(vf) / 8);
    const uint32_t bit = 1u << (static_cast<uint32_t>(vf) % 8 + first_bit);
    const uint32_t value = varn_read_reg(hw, offset);
    varn_write_reg(hw, offset, enable ? value | bit : value & ~bit);
}

}  // namespace

extern "C" {

// Accepts only a nonzero unicast address. The lowest bit of the first byte marks a group address,
// so the broadcast address is turned away by the same test.
int32_t varn_validate_mac_addr(uint8_t* mac_addr) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering %s\n", __func__);
    if ((mac_addr[0] & 0x1) != 0) {
        varn_hw_dbg("%s: MAC address is multicast\n", __func__);
        return VARN_ERR_INVALID_MAC_ADDR;
    }
    bool zero = true;
    for (uint32_t i = 0; i < 6; ++i) zero = zero && mac_addr[i] == 0;
    if (zero) {
        varn_hw_dbg("%s: MAC address is all zeros\n", __func__);
        return VARN_ERR_INVALID_MAC_ADDR;
    }
    return VARN_SUCCESS;
}

// Programs one entry in the order pool, low word, high word. The valid bit travels with the high
// word, so it is not set by this call until the low four bytes are in place.
int32_t varn_set_rar_generic(varn_hw* hw, uint32_t index, uint8_t* addr, uint32_t vmdq, uint32_t enable_addr) {
    VARN_DEBUG_FUNC();
    if (!RarInRange(hw, index, __func__)) return VARN_ERR_INVALID_ARGUMENT;
    (void)varn_set_quplex(hw, index, vmdq);
    // The high register also carries bits that are not part of the address. Those under
    // VARN_RAH_POOL_BITS are read first and merged back in.
    const uint32_t old_high = varn_read_reg(hw, VARN_RAH(index));
    varn_write_reg(hw, VARN_RAL(index), AddressLow(addr));
    uint32_t high = (old_high & VARN_RAH_POOL_BITS) | AddressHigh(addr);
    if (enable_addr != 0) high |= VARN_RAH_AV;
    varn_write_reg(hw, VARN_RAH(index), high);
    return VARN_SUCCESS;
}

// Empties the entry, then drops its pools. varn_clear_quplex_generic in turn calls the clear_rar
// operation when an entry loses its last pool, so the two can call each other; its early return on
// empty pool words ends that cycle.
int32_t varn_clear_rar_generic(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    if (!RarInRange(hw, index, __func__)) return VARN_ERR_INVALID_ARGUMENT;
    const uint32_t high = varn_read_reg(hw, VARN_RAH(index));
    varn_write_reg(hw, VARN_RAL(index), 0);
    varn_write_reg(hw, VARN_RAH(index), high & VARN_RAH_POOL_BITS);
    (void)varn_clear_quplex(hw, index, kAllPools);
    return VARN_SUCCESS;
}

int32_t varn_init_rx_addrs_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t entries = hw->mac.num_rar_entries;
    uint8_t* addr = hw->mac.addr;
    // An unusable address in hw->mac.addr means the current one is fetched into that same buffer
    // and entry 0 is left as it is. A usable one is written to entry 0 instead.
    if (varn_validate_mac_addr(addr) != VARN_SUCCESS) {
        (void)hw->mac.ops.get_mac_addr(hw, addr);
        varn_hw_dbg("%s:  Keeping Current RAR0 Addr =%.2X %.2X %.2X ", __func__, addr[0], addr[1], addr[2]);
        varn_hw_dbg("%s: %.2X %.2X %.2X\n", __func__, addr[3], addr[4], addr[5]);
    } else {
        varn_hw_dbg("%s: Overriding MAC Address in RAR[0]\n", __func__);
        varn_hw_dbg("%s:  New MAC Addr =%.2X %.2X %.2X ", __func__, addr[0], addr[1], addr[2]);
        varn_hw_dbg("%s: %.2X %.2X %.2X\n", __func__, addr[3], addr[4], addr[5]);
        (void)hw->mac.ops.set_rar(hw, 0, addr, 0, 1);
    }
    (void)hw->mac.ops.clear_quplex(hw, 0, kAllPools);

    // Entry 0 belongs to the station address, so the count of used entries restarts at 1, which is
    // also the next index varn_add_uc_addr hands out.
    hw->addr_ctrl.overflow_promisc = 0;
    hw->addr_ctrl.rar_used_count = 1;
    varn_hw_dbg("%s: Clearing RAR[1-%d]\n", __func__, entries - 1);
    // Without this test, zero entries would make the unsigned subtraction wrap to a huge upper
    // bound.
    if (entries > 1) ClearEntryRegisters(hw, 1, entries - 1);

    hw->addr_ctrl.mta_in_use = 0;
    // Multicast filtering is switched off before the table behind it is wiped.
    WriteMulticastControl(hw, false);
    varn_hw_dbg("%s:  Clearing MTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.mcft_size; ++i) varn_write_reg(hw, VARN_MTA_BASE + 4 * i, 0);

    (void)varn_init_uta_tables(hw);
    return VARN_SUCCESS;
}

// Returns the index of the entry now holding the address, or a negative-style status when the
// table is full. A known address just gains another pool. Otherwise the lowest free entry below
// the high-water mark is reused, and only then does the mark grow: with a mark of 5 and entry 2
// free, entry 2 is taken and the mark stays 5.
int32_t varn_insert_mac_addr_generic(varn_hw* hw, uint8_t* addr, uint32_t vmdq) {
    VARN_DEBUG_FUNC();
    const uint32_t low = AddressLow(addr);
    const uint32_t high = AddressHigh(addr);
    const uint32_t highwater = hw->mac.rar_highwater;
    uint32_t first_empty = 0xFFFFFFFFu;
    uint32_t match = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < highwater; ++i) {
        const uint32_t rah = varn_read_reg(hw, VARN_RAH(i));
        if ((rah & VARN_RAH_AV) == 0) {
            // The search goes on after a free entry is found, because the address may still sit
            // further up and must not be stored twice.
            if (first_empty == 0xFFFFFFFFu) first_empty = i;
            continue;
        }
        // The low register is read only when the upper two bytes already match, which saves a
        // register access for most mismatches.
        if ((rah & 0xFFFF) == high && varn_read_reg(hw, VARN_RAL(i)) == low) {
            match = i;
            break;
        }
    }
    uint32_t rar;
    if (match != 0xFFFFFFFFu) {
        rar = match;
        (void)varn_set_quplex(hw, rar, vmdq);
    } else if (first_empty != 0xFFFFFFFFu) {
        rar = first_empty;
        (void)varn_set_rar(hw, rar, addr, vmdq, 1);
    } else if (highwater >= hw->mac.num_rar_entries) {
        // Reached only when each entry below the mark is valid, none matches, and the mark has hit
        // the table size.
        return VARN_ERR_INVALID_MAC_ADDR;
    } else {
        rar = highwater;
        (void)varn_set_rar(hw, rar, addr, vmdq, 1);
        hw->mac.rar_highwater = highwater + 1;
    }
    // Entry 0 loses pool 0 here. The generic clear never releases entry 0, so its address stays
    // even if no pool is left.
    if (rar == 0) (void)varn_clear_quplex(hw, 0, 0);
    return static_cast<int32_t>(rar);
}

// Fills entries in rising order from rar_used_count. Once the table is full the address is only
// counted in overflow_promisc, which varn_update_uc_addr_list_generic turns into unicast
// promiscuous mode.
void varn_add_uc_addr(varn_hw* hw, uint8_t* addr, uint32_t vmdq) {
    VARN_DEBUG_FUNC();
    varn_hw_dbg("%s:  UC Addr = %.2X %.2X %.2X %.2X %.2X %.2X\n", __func__, addr[0], addr[1], addr[2], addr[3],
                addr[4], addr[5]);
    if (hw->addr_ctrl.rar_used_count < hw->mac.num_rar_entries) {
        const uint32_t rar = hw->addr_ctrl.rar_used_count;
        (void)hw->mac.ops.set_rar(hw, rar, addr, vmdq, 1);
        varn_hw_dbg("%s: Added a secondary address to RAR[%d]\n", __func__, rar);
        hw->addr_ctrl.rar_used_count++;
    } else {
        hw->addr_ctrl.overflow_promisc++;
    }
    varn_hw_dbg("%s: varn_add_uc_addr Complete\n", __func__);
}

// Replaces the whole secondary list rather than merging: old entries are cleared, the new ones
// added from index 1, and promiscuous mode adjusted at the end.
int32_t varn_update_uc_addr_list_generic(varn_hw* hw, uint8_t* addr_list, uint32_t addr_count,
                                         varn_mc_addr_itr next) {
    VARN_DEBUG_FUNC();
    // Saved before the reset below, since the change of mode at the end depends on comparing the
    // old overflow state with the new one.
    const uint32_t old_overflow = hw->addr_ctrl.overflow_promisc;
    // Leaves out entry 0: a count of 4 means entries 1 to 3 are cleared.
    const uint32_t used = hw->addr_ctrl.rar_used_count > 0 ? hw->addr_ctrl.rar_used_count - 1 : 0;
    hw->addr_ctrl.rar_used_count = 1;
    hw->addr_ctrl.overflow_promisc = 0;
    varn_hw_dbg("%s: Clearing RAR[1-%d]\n", __func__, used);
    if (used > 0) ClearEntryRegisters(hw, 1, used);

    for (uint32_t i = 0; i < addr_count; ++i) {
        varn_hw_dbg("%s:  Adding the secondary addresses:\n", __func__);
        uint32_t vmdq = 0;
        // The iterator gets the address of the list pointer, so it can move on to the next
        // element, and it reports the pool through vmdq.
        uint8_t* addr = next(hw, &addr_list, &vmdq);
        varn_add_uc_addr(hw, addr, vmdq);
    }

    // The register is touched only on a transition into or out of overflow, and not while the user
    // has asked for promiscuous mode, so that choice is not undone. With 128 entries and 130
    // addresses, 127 fit and the overflow count is 3.
    if (hw->addr_ctrl.overflow_promisc != 0) {
        if (old_overflow == 0 && !hw->addr_ctrl.user_set_promisc) {
            varn_hw_dbg("%s:  Entering address overflow promisc mode\n", __func__);
            varn_write_reg(hw, VARN_FCTRL, varn_read_reg(hw, VARN_FCTRL) | VARN_FCTRL_UPE);
        }
    } else if (old_overflow != 0 && !hw->addr_ctrl.user_set_promisc) {
        varn_hw_dbg("%s:  Leaving address overflow promisc mode\n", __func__);
        varn_write_reg(hw, VARN_FCTRL, varn_read_reg(hw, VARN_FCTRL) & ~VARN_FCTRL_UPE);
    }
    varn_hw_dbg("%s: varn_update_uc_addr_list_generic Complete\n", __func__);
    return VARN_SUCCESS;
}

// Picks 12 of the 16 bits in the last two address bytes; the filter type decides which window. For
// final bytes AB CD, types 0 to 3 give 0xCDA, 0x9B5, 0x36A and 0xDAB. The type must match what
// WriteMulticastControl programs, or the hardware would look up other bits than those set here.
uint32_t varn_mta_vector(varn_hw* hw, uint8_t* mc_addr) {
    VARN_DEBUG_FUNC();
    uint32_t vector = 0;
    switch (hw->mac.mc_filter_type) {
        case 0:
            vector = (mc_addr[4] >> 4) | (static_cast<uint32_t>(mc_addr[5]) << 4);
            break;
        case 1:
            vector = (mc_addr[4] >> 3) | (static_cast<uint32_t>(mc_addr[5]) << 5);
            break;
        case 2:
            vector = (mc_addr[4] >> 2) | (static_cast<uint32_t>(mc_addr[5]) << 6);
            break;
        case 3:
            vector = mc_addr[4] | (static_cast<uint32_t>(mc_addr[5]) << 8);
            break;
        default:
            varn_hw_dbg("%s: MC filter type param set incorrectly\n", __func__);
            break;
    }
    // Types 1 to 3 produce more than 12 bits, and the mask keeps the index inside the 4096-bit
    // table. An unknown type ends up as vector 0.
    return vector & 0xFFF;
}

// Changes only the shadow table; the registers follow when varn_update_mc_addr_list_generic copies
// it out. The counter goes up per call, so addresses sharing a vector are counted separately.
void varn_set_mta(varn_hw* hw, uint8_t* mc_addr) {
    VARN_DEBUG_FUNC();
    hw->addr_ctrl.mta_in_use++;
    const uint32_t vector = varn_mta_vector(hw, mc_addr);
    varn_hw_dbg("%s:  bit-vector = 0x%03X\n", __func__, vector);
    // The upper seven bits select the word and the lower five the bit: vector 0xCDA is word 102,
    // bit 26.
    hw->mac.mta_shadow[vector >> 5] |= 1u << (vector & 0x1F);
}

// Collects the addresses in the shadow, then writes it to the hardware in one pass. With clear
// false, the new bits are added to those of earlier calls.
int32_t varn_update_mc_addr_list_generic(varn_hw* hw, uint8_t* mc_addr_list, uint32_t mc_addr_count,
                                         varn_mc_addr_itr next, bool clear) {
    VARN_DEBUG_FUNC();
    hw->addr_ctrl.num_mc_addrs = mc_addr_count;
    hw->addr_ctrl.mta_in_use = 0;
    if (clear) {
        varn_hw_dbg("%s:  Clearing MTA\n", __func__);
        for (uint32_t& word : hw->mac.mta_shadow) word = 0;
    }
    for (uint32_t i = 0; i < mc_addr_count; ++i) {
        varn_hw_dbg("%s:  Adding the multicast addresses:\n", __func__);
        uint32_t vmdq = 0;
        varn_set_mta(hw, next(hw, &mc_addr_list, &vmdq));
    }
    // A vector can address at most 128 words, so the copy stops there even if mcft_size is larger.
    const uint32_t words = hw->mac.mcft_size < 128 ? hw->mac.mcft_size : 128;
    for (uint32_t i = 0; i < words; ++i) varn_write_reg(hw, VARN_MTA_BASE + 4 * i, hw->mac.mta_shadow[i]);
    // Filtering is enabled only after the table is written. With an empty list the control
    // register is left unchanged.
    if (hw->addr_ctrl.mta_in_use > 0) WriteMulticastControl(hw, true);
    varn_hw_dbg("%s: varn_update_mc_addr_list_generic Complete\n", __func__);
    return VARN_SUCCESS;
}

int32_t varn_enable_mc_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->addr_ctrl.mta_in_use > 0) WriteMulticastControl(hw, true);
    return VARN_SUCCESS;
}

// Leaves the table and mta_in_use alone, so varn_enable_mc_generic can resume with the same
// addresses.
int32_t varn_disable_mc_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->addr_ctrl.mta_in_use > 0) WriteMulticastControl(hw, false);
    return VARN_SUCCESS;
}

// Adds a pool and keeps those already set, so one address can serve several. Pool 37 is bit 5 of
// the high word.
int32_t varn_set_quplex_generic(varn_hw* hw, uint32_t rar, uint32_t vmdq) {
    VARN_DEBUG_FUNC();
    if (!RarInRange(hw, rar, __func__)) return VARN_ERR_INVALID_ARGUMENT;
    const uint32_t offset = vmdq < 32 ? MpsarLow(rar) : MpsarHigh(rar);
    varn_write_reg(hw, offset, varn_read_reg(hw, offset) | (1u << (vmdq % 32)));
    return VARN_SUCCESS;
}

// Unlike varn_set_quplex_generic this overwrites both words, leaving exactly one pool on the SAN
// entry. vmdq must be below 64, as the shift is not range-checked.
int32_t varn_set_quplex_san_mac_generic(varn_hw* hw, uint32_t vmdq) {
    VARN_DEBUG_FUNC();
    const uint32_t rar = hw->mac.san_mac_rar_index;
    if (vmdq < 32) {
        varn_write_reg(hw, MpsarLow(rar), 1u << vmdq);
        varn_write_reg(hw, MpsarHigh(rar), 0);
    } else {
        varn_write_reg(hw, MpsarLow(rar), 0);
        varn_write_reg(hw, MpsarHigh(rar), 1u << (vmdq - 32));
    }
    return VARN_SUCCESS;
}

// Removes one pool, or all with kAllPools, and releases the address entry once no pool refers to
// it.
int32_t varn_clear_quplex_generic(varn_hw* hw, uint32_t rar, uint32_t vmdq) {
    VARN_DEBUG_FUNC();
    if (!RarInRange(hw, rar, __func__)) return VARN_ERR_INVALID_ARGUMENT;
    uint32_t low = varn_read_reg(hw, MpsarLow(rar));
    uint32_t high = varn_read_reg(hw, MpsarHigh(rar));
    // Besides saving writes, this stops the recursion through clear_rar, which calls back here
    // after the words are already zero.
    if (low == 0 && high == 0) return VARN_SUCCESS;
    if (vmdq == kAllPools) {
        if (low != 0) varn_write_reg(hw, MpsarLow(rar), 0);
        if (high != 0) varn_write_reg(hw, MpsarHigh(rar), 0);
        low = 0;
        high = 0;
    } else if (vmdq < 32) {
        low &= ~(1u << vmdq);
        varn_write_reg(hw, MpsarLow(rar), low);
    } else {
        high &= ~(1u << (vmdq % 32));
        varn_write_reg(hw, MpsarHigh(rar), high);
    }
    if (low != 0 || high != 0) return VARN_SUCCESS;
    // Entry 0 and the SAN entry keep their addresses even without pools.
    if (rar != 0 && rar != hw->mac.san_mac_rar_index) (void)hw->mac.ops.clear_rar(hw, rar);
    return VARN_SUCCESS;
}

int32_t varn_clear_vfta_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    for (uint32_t i = 0; i < hw->mac.vft_size; ++i) varn_write_reg(hw, VARN_VFTA_BASE + 4 * i, 0);
    for (uint32_t s = 0; s < kVlvfEntries; ++s) {
        varn_write_reg(hw, VARN_VLVF_BASE + 4 * s, 0);
        // The arguments 0 and 32 are just any pool of each half, so this line and the next clear
        // both pool words of the slot.
        varn_write_reg(hw, VlvfBits(s, 0), 0);
        varn_write_reg(hw, VlvfBits(s, 32), 0);
    }
    return VARN_SUCCESS;
}

// Returns the slot already holding the VLAN, else a free one, else an error. VLAN 0 is tied to
// slot 0, which the scan never visits; that lets 0 stand for "none found" in first_empty. Scanning
// runs downward, so the highest free slot wins. With vlvf_bypass only an existing entry counts,
// and a miss is reported without a message.
int32_t varn_find_vlvf_slot(varn_hw* hw, uint32_t vlan, bool vlvf_bypass) {
    VARN_DEBUG_FUNC();
    if (vlan == 0) return 0;
    int32_t first_empty = 0;
    const uint32_t wanted = vlan | kVlvfValid;
    for (uint32_t s = kVlvfEntries - 1; s > 0; --s) {
        const uint32_t entry = varn_read_reg(hw, VARN_VLVF_BASE + 4 * s);
        if (entry == wanted) return static_cast<int32_t>(s);
        if (entry == 0 && first_empty == 0 && !vlvf_bypass) first_empty = static_cast<int32_t>(s);
    }
    if (first_empty != 0) return first_empty;
    if (!vlvf_bypass) varn_hw_dbg("%s: No space in VLVF.\n\n", __func__);
    return VARN_ERR_NO_SPACE;
}

// Updates the pool membership of a VLAN and tells the caller through vfta_delta whether the shared
// VLAN filter bit may still change.
int32_t varn_set_vlvf_generic(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, uint32_t* vfta_delta,
                              uint32_t vfta, bool vlvf_bypass) {
    VARN_DEBUG_FUNC();
    if (vlan > kMaxVlan || vind >= VARN_POOLS) return VARN_ERR_PARAM;
    // With this bit clear the pool table is skipped, and the untouched delta lets the caller
    // update the filter table alone.
    if ((varn_read_reg(hw, VARN_PFVTCTL) & 0x1) == 0) return VARN_SUCCESS;
    const int32_t slot = varn_find_vlvf_slot(hw, vlan, vlvf_bypass);
    if (slot < 0) return slot;
    const uint32_t s = static_cast<uint32_t>(slot);
    uint32_t bits = varn_read_reg(hw, VlvfBits(s, vind));
    const uint32_t bit = 1u << (vind % 32);
    if (vlan_on) {
        bits |= bit;
    } else {
        bits &= ~bit;
        // The VLAN is dropped only if neither half has a pool left. If pools 3 and 40 use it and 3
        // leaves, the other word is nonzero, so the delta is zeroed and the filter bit stays on
        // for pool 40.
        const uint32_t other = varn_read_reg(hw, VlvfBits(s, vind < 32 ? 32 : 0));
        if (bits == 0 && other == 0) {
            // The filter bit goes off before the slot and its pool bits are released.
            if (*vfta_delta != 0) varn_write_reg(hw, VARN_VFTA_BASE + 4 * (vlan / 32), vfta);
            varn_write_reg(hw, VARN_VLVF_BASE + 4 * s, 0);
            varn_write_reg(hw, VlvfBits(s, vind), 0);
            return VARN_SUCCESS;
        }
        *vfta_delta = 0;
    }
    // Pool membership is written before the slot is marked valid, so a new entry does not become
    // active without its pools.
    varn_write_reg(hw, VlvfBits(s, vind), bits);
    varn_write_reg(hw, VARN_VLVF_BASE + 4 * s, vlan | kVlvfValid);
    return VARN_SUCCESS;
}

int32_t varn_set_vfta_generic(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, bool vlvf_bypass) {
    VARN_DEBUG_FUNC();
    if (vlan > kMaxVlan || vind >= VARN_POOLS) return VARN_ERR_PARAM;
    const uint32_t offset = VARN_VFTA_BASE + 4 * (vlan / 32);
    const uint32_t word = varn_read_reg(hw, offset);
    const uint32_t bit = 1u << (vlan % 32);
    // Nonzero only if the filter bit has to flip. VLAN 100 is bit 4 of word 3; if it is already
    // set and vlan_on is true, the delta is 0 and the word stays as it is.
    uint32_t delta = ((word & bit) != 0) != vlan_on ? bit : 0;
    const uint32_t updated = word ^ delta;
    const int32_t status = varn_set_vlvf_generic(hw, vlan, vind, vlan_on, &delta, updated, vlvf_bypass);
    // With bypass, a VLAN that has no slot is no failure, and the filter table is still updated.
    if (status != VARN_SUCCESS && !vlvf_bypass) return status;
    if (delta != 0) varn_write_reg(hw, offset, updated);
    return VARN_SUCCESS;
}

// Zeroes all 128 words, which leaves no unicast hash bit set.
int32_t varn_init_uta_tables_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_hw_dbg("%s:  Clearing UTA\n", __func__);
    for (uint32_t i = 0; i < kUtaWords; ++i) varn_write_reg(hw, VARN_UTA_BASE + 4 * i, 0);
    return VARN_SUCCESS;
}

void varn_set_mac_anti_spoofing(varn_hw* hw, bool enable, int32_t vf) {
    VARN_DEBUG_FUNC();
    SetSpoofBit(hw, enable, vf, 0);
}

// Shares its register with the MAC bits of the same eight functions; SetSpoofBit reads and merges,
// so the two settings do not disturb each other. vf must not be negative, since it is cast to
// unsigned to find the register.
void varn_set_vlan_anti_spoofing(varn_hw* hw, bool enable, int32_t vf) {
    VARN_DEBUG_FUNC();
    SetSpoofBit(hw, enable, vf, 8);
}

}  // extern "C"
