/*
 * Wraps register and NVM access in small helpers that work on the caller's pelk_hw and keep no
 * state of their own. pelk_use_microwire_nvm fills the NVM slots, and
 * pelk_read_station_address_words calls the read slot untested, so a slot must be set before the
 * address is read. The other helpers go to the registers: they quiet the MAC, write CTRL through
 * the I/O window, set descriptor write-back and clear tables and counters. Those that log print
 * the caller's name.
 */
#include "pelk_family_common.h"

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

// In the order the families read them: packet sizes, then the rest.
constexpr uint32_t kFamilyCounters[] = {0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8, 0x40DC,
                                        0x40E0, 0x40E4, 0x40E8, 0x40EC, 0x4004, 0x400C, 0x4034, 0x403C,
                                        0x40F8, 0x40FC, 0x40B4, 0x40B8, 0x40BC, 0x4100, 0x4124, 0x4104,
                                        0x4108, 0x410C, 0x4110, 0x4118, 0x411C, 0x4120};
static_assert(sizeof(kFamilyCounters) / sizeof(kFamilyCounters[0]) == 30, "thirty counters");

using pelk_shared::PELK_TXDCTL_WTHRESH_MASK;
using pelk_shared::PELK_TXDCTL_WTHRESH_ONE;
using pelk_shared::PELK_TXDCTL_BIT24;

}  // namespace

extern "C" {

int32_t pelk_read_station_address_words(pelk_hw* hw, bool flip_port_bit, const char* caller) {
    for (uint16_t k = 0; k < 3; ++k) {
        uint16_t word = 0;
        const int32_t ret_val = hw->nvm.ops.read(hw, k, 1, &word);
        // A failure part way leaves the bytes of the earlier words in perm_addr, while mac.addr is
        // still untouched because the copy comes after the loop.
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Read Error\n", caller);
            return ret_val;
        }
        // Word 0x2211 at k = 1 gives perm_addr[2] = 0x11 and perm_addr[3] = 0x22.
        hw->mac.perm_addr[2 * k] = static_cast<uint8_t>(word & 0xFF);
        hw->mac.perm_addr[2 * k + 1] = static_cast<uint8_t>(word >> 8);
    }
    // Flipped before the copy, so perm_addr and addr agree: a last byte of 0x10 becomes 0x11, and
    // 0x11 becomes 0x10.
    if (flip_port_bit) hw->mac.perm_addr[5] ^= 0x01;
    for (int i = 0; i < 6; ++i) hw->mac.addr[i] = hw->mac.perm_addr[i];
    return PELK_SUCCESS;
}

void pelk_use_microwire_nvm(pelk_hw* hw, bool large) {
    pelk_nvm_info& nvm = hw->nvm;
    nvm.type = pelk_nvm_eeprom_microwire;
    nvm.delay_usec = 50;
    nvm.opcode_bits = 3;
    nvm.word_size = large ? 256 : 64;
    nvm.address_bits = large ? 8 : 6;
    nvm.ops.read = pelk_read_nvm_microwire;
    nvm.ops.update = pelk_update_nvm_checksum_generic;
    nvm.ops.valid_led_default = pelk_valid_led_default_generic;
    nvm.ops.validate = pelk_validate_nvm_checksum_generic;
    nvm.ops.write = pelk_write_nvm_microwire;
}

void pelk_zero_multicast_table(pelk_hw* hw, const char* caller) {
    pelk_hw_dbg("%s: Zeroing the MTA\n", caller);
    for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) {
        pelk_write_reg_array(hw, PELK_MTA, i, 0);
        pelk_write_flush(hw);
    }
}

void pelk_set_tx_descriptor_writeback(pelk_hw* hw, uint32_t offset) {
    const uint32_t value = pelk_read_reg(hw, offset);
    pelk_write_reg(hw, offset, (value & ~PELK_TXDCTL_WTHRESH_MASK) | PELK_TXDCTL_WTHRESH_ONE | PELK_TXDCTL_BIT24);
}

void pelk_quiesce_mac(pelk_hw* hw, const char* caller) {
    pelk_hw_dbg("%s: Masking off all interrupts\n", caller);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    pelk_write_reg(hw, pelk_older::PELK_RCTL, 0);
    pelk_write_reg(hw, PELK_TCTL, pelk_older::PELK_TCTL_PSP);
    pelk_write_flush(hw);
    pelk_msec_delay(10);
}

int32_t pelk_write_ctrl_through_io(pelk_hw* hw, uint32_t value) {
    const VEK_STATUS status = pelk_write_register_io32(hw->adapter, PELK_CTRL, value);
    return status == VEK_SUCCESS ? PELK_SUCCESS : PELK_ERR_SETUP;
}

void pelk_clear_family_counters(pelk_hw* hw, uint32_t count) {
    // The read is the clear, so its value is dropped; the bound of 30 keeps a larger count inside
    // the table.
    for (uint32_t i = 0; i < count && i < 30; ++i) (void)pelk_read_reg(hw, kFamilyCounters[i]);
}

}  // extern "C"
