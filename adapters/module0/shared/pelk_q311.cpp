// The Q311 family (Q311, Q312, Q313, Q314, Q323): its operation set, its
// three hardware semaphores, the NVM geometry and write path with the
// family's word fix-ups, the checksum with the flash commit of the parts
// that keep their NVM in flash, the LED default and the station address.
//
// The family's link, PHY and reset operations are in pelk_q311_link.cpp.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_SWSM2 = 0x05B58;
constexpr uint32_t PELK_SWSM2_LOCK = 0x00000002;  // one port already cleared SMBI
constexpr uint32_t PELK_EXTCNF_CTRL_MDIO_SW_OWNERSHIP = 0x00000020;
constexpr uint32_t PELK_FLOP = 0x0103C;
constexpr uint32_t PELK_FLOP_VENDOR_OPCODE = 0xDB;  // in bits 15:8

using pelk_shared::PELK_EECD_ADDR_BITS;
using pelk_shared::PELK_EECD_SIZE_MASK;
using pelk_shared::PELK_EECD_SIZE_SHIFT;
constexpr uint32_t PELK_EECD_TYPE_FLASH = 0x00018000;  // bits 15-16 both set: NVM in flash
constexpr uint32_t PELK_EECD_FLUPD = 0x00080000;       // flash commit: set to start, reads 1 while busy
constexpr uint32_t PELK_EECD_AUPDEN = 0x00100000;      // autonomous flash update

constexpr uint16_t NVM_WORD19_VALID_BIT = 0x1000;
constexpr uint16_t NVM_WORD1B = 0x001B;
constexpr uint16_t NVM_WORD1B_Q314_CLEAR = 0x0040;
constexpr uint16_t NVM_WORD1B_CLEAR = 0x03C0;
constexpr uint16_t NVM_WORD4A = 0x004A;
constexpr uint16_t NVM_WORD4A_FLASH_CLEAR = 0x0020;
constexpr uint16_t NVM_FUTURE_INIT_WORD1 = 0x0019;
constexpr uint16_t NVM_WORD10 = 0x0010;
constexpr uint16_t NVM_WORD10_FIX_DONE = 0x0010;
constexpr uint16_t NVM_WORD23 = 0x0023;
constexpr uint16_t NVM_WORD23_FIX = 0x8000;
constexpr uint16_t NVM_MNG_MODE_MASK = 0x6000;
constexpr uint16_t ID_LED_RESERVED_F746 = 0xF746;
constexpr uint16_t ID_LED_DEFAULT_Q314 = 0x1811;
// At 1 ms per poll this bounds one wait at about 2 seconds. A checksum update on a flash part
// waits twice, so it can take about twice that before it fails.
constexpr uint32_t kFlashUpdatePolls = 2000;
constexpr uint32_t kMdioOwnershipTries = 10;
// The count in family.q311.smbi_timeouts is not lowered by a later success, so once the limit is
// reached the short SMBI wait stays in force until pelk_init_mac_params_q311 sets the count back
// to 0.
constexpr uint32_t kSmbiTimeoutLimit = 3;

// Media by device ID; the rest are copper.
constexpr uint16_t kFiberDeviceIds[] = {0x105F, 0x107E, 0x10A1, 0x10A5, 0x10C1};
constexpr uint16_t kSerdesDeviceIds[] = {0x1060, 0x107F, 0x10D9, 0x10DA};
// The two asserts tie each list to its expected length: a device ID added or dropped stops the
// build until the count is changed with it. An ID missing from both lists would silently be set up
// as copper.
static_assert(sizeof(kFiberDeviceIds) / sizeof(kFiberDeviceIds[0]) == 5, "five fiber device IDs");
static_assert(sizeof(kSerdesDeviceIds) / sizeof(kSerdesDeviceIds[0]) == 4, "four SerDes device IDs");
constexpr uint16_t kFpgaDeviceId = 0xF0F3;

using pelk_shared::Contains;

using pelk_shared::IsQ311OrQ312;
using pelk_shared::IsQ314OrQ323;

// Waits for a flash update in progress to end; false after 2000 busy reads.
bool WaitForFlashUpdate(pelk_hw* hw) {
    // The delay comes before the read, so even an idle flash costs 1 ms, and a commit started just
    // before the call gets that time before its busy bit is first looked at.
    for (uint32_t i = 0; i < kFlashUpdatePolls; ++i) {
        pelk_msec_delay(1);
        if ((pelk_read_reg(hw, PELK_EECD) & PELK_EECD_FLUPD) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Only the three init entry points are set here; each of them fills in the rest of its own table
// when it runs. The MAC one has to run before the PHY one, because pelk_init_phy_params_q311
// branches on the media type and the FPGA flag that the MAC one stores.
void pelk_init_function_pointers_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q311;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q311;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q311;
}

// ---- Semaphores -----------------------------------------------------------------------

// SMBI guards against the other port and the firmware; a stuck SMBI is
// logged and, after three such time-outs, tried only once. Only SWESMBI,
// which the firmware lets stick when it does not need the NVM itself, decides.
int32_t pelk_get_hw_semaphore_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The number of tries grows with the NVM size. With 2048 words there are 2049 tries at 50 us,
    // so each of the two loops gives up after roughly 100 ms. The added 1 guarantees one try even
    // while word_size is still 0, before the NVM parameters are set.
    const uint32_t tries = static_cast<uint32_t>(hw->nvm.word_size) + 1;
    const uint32_t smbi_tries = hw->family.q311.smbi_timeouts < kSmbiTimeoutLimit ? tries : 1;
    uint32_t i = 0;
    for (; i < smbi_tries; ++i) {
        // No write claims SMBI here: a read that finds the bit clear counts as the grant, and the
        // loop leaves at once.
        if ((pelk_read_reg(hw, PELK_SWSM) & PELK_SWSM_SMBI) == 0) break;
        pelk_usec_delay(50);
    }
    // The index reaches the limit only when no read found SMBI clear. The function still goes on
    // to SWESMBI, so the return value says nothing about whether SMBI was obtained.
    if (i == smbi_tries) {
        pelk_hw_dbg("%s: Driver can't access device - SMBI bit is set.\n", __func__);
        ++hw->family.q311.smbi_timeouts;
    }
    for (i = 0; i < tries; ++i) {
        const uint32_t swsm = pelk_read_reg(hw, PELK_SWSM);
        // The bit is requested by writing it and granted only if it can be read back as set. The
        // rest of SWSM is written back as just read, so the request leaves the other bits as they
        // were.
        pelk_write_reg(hw, PELK_SWSM, swsm | PELK_SWSM_SWESMBI);
        if ((pelk_read_reg(hw, PELK_SWSM) & PELK_SWSM_SWESMBI) != 0) return PELK_SUCCESS;
        pelk_usec_delay(50);
    }
    // On failure both bits are dropped before returning, so a caller that gets an error holds
    // nothing and must not call the release.
    pelk_put_hw_semaphore_q311(hw);
    pelk_hw_dbg("%s: Driver can't access the NVM\n", __func__);
    return PELK_ERR_NVM_ACCESS;
}

void pelk_put_hw_semaphore_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t swsm = pelk_read_reg(hw, PELK_SWSM);
    // Both bits go in a single write. The other bits are kept from the read just before it, which
    // matters because SWSM is shared with the firmware.
    pelk_write_reg(hw, PELK_SWSM, swsm & ~(PELK_SWSM_SMBI | PELK_SWSM_SWESMBI));
}

// MDIO ownership: the bit sticks only when nobody else owns the interface.
int32_t pelk_get_hw_semaphore_q313(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t extcnf_ctrl = pelk_read_reg(hw, PELK_EXTCNF_CTRL);
    for (uint32_t i = 0; i < kMdioOwnershipTries; ++i) {
        // Each round works on the value read back in the round before, so changes in the other
        // bits are carried along rather than overwritten with a stale copy. Ten rounds of 2 ms
        // give the current owner about 20 ms to let go.
        extcnf_ctrl |= PELK_EXTCNF_CTRL_MDIO_SW_OWNERSHIP;
        pelk_write_reg(hw, PELK_EXTCNF_CTRL, extcnf_ctrl);
        extcnf_ctrl = pelk_read_reg(hw, PELK_EXTCNF_CTRL);
        if ((extcnf_ctrl & PELK_EXTCNF_CTRL_MDIO_SW_OWNERSHIP) != 0) return PELK_SUCCESS;
        pelk_msec_delay(2);
    }
    // The request bit is withdrawn after the last failed round, so that it cannot take effect
    // later with no one left to release it.
    pelk_put_hw_semaphore_q313(hw);
    pelk_hw_dbg("%s: Driver can't access the PHY\n", __func__);
    return PELK_ERR_PHY;
}

void pelk_put_hw_semaphore_q313(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t extcnf_ctrl = pelk_read_reg(hw, PELK_EXTCNF_CTRL);
    pelk_write_reg(hw, PELK_EXTCNF_CTRL, extcnf_ctrl & ~PELK_EXTCNF_CTRL_MDIO_SW_OWNERSHIP);
}

// Q314 and Q323 use this one bit for both the NVM and the PHY, as the two init functions install
// it for each. The bit does not count its holders: if a PHY access were nested inside a held NVM
// section, the inner release would end the outer ownership too.
int32_t pelk_get_hw_semaphore_q314(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("Shared code requesting mutex acquire, we ignore");
    const int32_t ret_val = pelk_get_hw_semaphore_q313(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("Shared code requesting mutex release, we ignore");
    return ret_val;
}

void pelk_put_hw_semaphore_q314(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_put_hw_semaphore_q313(hw);
    pelk_hw_dbg("Shared code requesting mutex release, we ignore");
}

// ---- NVM --------------------------------------------------------------------------------

int32_t pelk_init_nvm_params_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_nvm_info* nvm = &hw->nvm;
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    nvm->opcode_bits = 8;
    nvm->delay_usec = 1;
    if ((eecd & PELK_EECD_ADDR_BITS) != 0) {
        nvm->page_size = 32;
        nvm->address_bits = 16;
    } else {
        nvm->page_size = 8;
        nvm->address_bits = 8;
    }
    const bool later_part = hw->mac.type == pelk_q313 || IsQ314OrQ323(hw);
    // Both type bits must be set. A value of 0x00008000 or 0x00010000 after masking is not flash
    // and takes the SPI EEPROM path. The type stored here later decides whether checksum updates
    // are committed and whether the word fix-ups for flash apply.
    if (later_part && (eecd & PELK_EECD_TYPE_FLASH) == PELK_EECD_TYPE_FLASH) {
        nvm->type = pelk_nvm_flash_hw;
        nvm->word_size = 2048;
        // The driver commits on its own: no autonomous flash updates.
        eecd &= ~PELK_EECD_AUPDEN;
        pelk_write_reg(hw, PELK_EECD, eecd);
    } else {
        nvm->type = pelk_nvm_eeprom_spi;
        // The size field is an exponent offset by 6: a field of 2 gives 1 << 8 = 256 words, and a
        // field of 9 gives 15, which is capped at 14, or 16384 words. The result bounds the EEWR
        // writes and sets the semaphore wait.
        uint32_t size = ((eecd & PELK_EECD_SIZE_MASK) >> PELK_EECD_SIZE_SHIFT) + 6;
        if (size > 14) size = 14;
        nvm->word_size = static_cast<uint16_t>(1u << size);
    }

    // Q314 and Q323 guard the NVM with the MDIO ownership bit alone. The other parts take the SWSM
    // semaphore and, except for Q313, the generic NVM grant on top of it.
    if (IsQ314OrQ323(hw)) {
        nvm->ops.acquire = pelk_get_hw_semaphore_q314;
        nvm->ops.release = pelk_put_hw_semaphore_q314;
    } else {
        nvm->ops.acquire = pelk_acquire_nvm_q311;
        nvm->ops.release = pelk_release_nvm_q311;
    }
    nvm->ops.read = pelk_read_nvm_eerd;
    nvm->ops.update = pelk_update_nvm_checksum_q311;
    nvm->ops.valid_led_default = pelk_valid_led_default_q311;
    nvm->ops.validate = pelk_validate_nvm_checksum_q311;
    nvm->ops.write = pelk_write_nvm_q311;
    return PELK_SUCCESS;
}

int32_t pelk_acquire_nvm_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = pelk_get_hw_semaphore_q311(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Order matters: the semaphore is taken first and the generic grant second. If the grant
    // fails, the semaphore is given back, so an error leaves nothing held.
    if (hw->mac.type != pelk_q313) {
        ret_val = pelk_acquire_nvm_generic(hw);
        if (ret_val != PELK_SUCCESS) pelk_put_hw_semaphore_q311(hw);
    }
    return ret_val;
}

void pelk_release_nvm_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The reverse of the order in which they were taken, so the semaphore still covers the giving
    // back of the generic grant.
    pelk_release_nvm_generic(hw);
    pelk_put_hw_semaphore_q311(hw);
}

// Words the family keeps in a fixed state whatever the caller writes; the
// caller's array shows what was written.
int32_t pelk_validate_nvm_bits_q311(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    for (uint16_t i = 0; i < words; ++i) {
        // The address is computed in 32 bits so that a high offset plus the index cannot wrap
        // round to one of the special words. A block at offset 0x18 with two words reaches word
        // 0x19 at i = 1, so data[1] gets bit 12 set.
        const uint32_t address = static_cast<uint32_t>(offset) + i;
        if (address == NVM_FUTURE_INIT_WORD1) {
            data[i] |= NVM_WORD19_VALID_BIT;
        } else if (address == NVM_WORD1B) {
            // Q314 loses only bit 6, the others bits 6 to 9: a caller's 0x03FF becomes 0x03BF on
            // Q314 and 0x003F elsewhere.
            data[i] &= static_cast<uint16_t>(~(hw->mac.type == pelk_q314 ? NVM_WORD1B_Q314_CLEAR : NVM_WORD1B_CLEAR));
        } else if (address == NVM_WORD4A && (hw->mac.type == pelk_q313 || IsQ314OrQ323(hw)) &&
                   hw->nvm.type == pelk_nvm_flash_hw) {
            data[i] &= static_cast<uint16_t>(~NVM_WORD4A_FLASH_CLEAR);
        }
    }
    return PELK_SUCCESS;
}

// The fix-ups run first and change the caller's array in place, even when the write is then
// refused or fails, so data cannot be treated as untouched after an error. Q311 and Q312 write
// over SPI and the later parts through EEWR.
int32_t pelk_write_nvm_q311(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    (void)pelk_validate_nvm_bits_q311(hw, offset, words, data);
    if (IsQ311OrQ312(hw)) return pelk_write_nvm_spi(hw, offset, words, data);
    if (hw->mac.type == pelk_q313 || IsQ314OrQ323(hw)) return pelk_write_nvm_eewr_q311(hw, offset, words, data);
    return PELK_ERR_NVM_ACCESS;
}

// One word per EEWR cycle, each started only when the previous one is done.
int32_t pelk_write_nvm_eewr_q311(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    // The first test must come first: it ensures that word_size - offset is positive when the
    // second test uses it. Written this way, offset + words is never formed. With 2048 words,
    // offset 2047 accepts one word and refuses two; a count of 0 is an error, not an empty
    // success.
    if (offset >= hw->nvm.word_size || words > hw->nvm.word_size - offset || words == 0) {
        pelk_hw_dbg("%s: nvm parameter(s) out of bounds\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    for (uint16_t i = 0; i < words; ++i) {
        const uint32_t eewr = (static_cast<uint32_t>(data[i]) << PELK_NVM_RW_REG_DATA) |
                              (static_cast<uint32_t>(offset + i) << PELK_NVM_RW_ADDR_SHIFT) | PELK_NVM_RW_REG_START;
        // The poll before the write keeps a new cycle from being started over one that is still
        // running. The poll after it makes sure that the last word is finished when the function
        // reports success.
        int32_t ret_val = pelk_poll_eerd_eewr_done(hw, true);
        if (ret_val != PELK_SUCCESS) return ret_val;
        pelk_write_reg(hw, PELK_EEWR, eewr);
        ret_val = pelk_poll_eerd_eewr_done(hw, true);
        // Words written before a failure stay written; there is no rollback, so a caller that sees
        // an error may have a partly written block.
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// The generic update; parts with their NVM in flash then commit the shadow
// copy to the flash.
int32_t pelk_update_nvm_checksum_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = pelk_update_nvm_checksum_generic(hw);
    // For parts without flash the generic update is the whole job, and its failure ends the
    // function before any commit, so the flash is not updated from a shadow copy with a failed
    // checksum update.
    if (ret_val != PELK_SUCCESS || hw->nvm.type != pelk_nvm_flash_hw) return ret_val;

    // An earlier commit may still be running, and a new one is started only once FLUPD reads 0.
    if (!WaitForFlashUpdate(hw)) return PELK_ERR_NVM_ACCESS;
    // A flash of this vendor needs the firmware out of the way first.
    if (((pelk_read_reg(hw, PELK_FLOP) >> 8) & 0xFF) == PELK_FLOP_VENDOR_OPCODE) {
        pelk_write_reg(hw, PELK_HICR, PELK_HICR_FW_RESET_ENABLE);
        // The flush pushes the enable out to the device before the reset request follows; without
        // it the first write could still be on its way.
        pelk_write_flush(hw);
        pelk_write_reg(hw, PELK_HICR, PELK_HICR_FW_RESET);
    }
    // EECD is read afresh here so that its current bits are kept, with only the start bit added.
    // The wait that follows is what turns a commit that never ends into an error.
    const uint32_t eecd = pelk_read_reg(hw, PELK_EECD) | PELK_EECD_FLUPD;
    pelk_write_reg(hw, PELK_EECD, eecd);
    ret_val = WaitForFlashUpdate(hw) ? PELK_SUCCESS : PELK_ERR_NVM_ACCESS;
    return ret_val;
}

int32_t pelk_validate_nvm_checksum_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The repair comes before the check because it rewrites the checksum. It runs only on flash
    // parts where pelk_nvm_change_consented agrees, since it writes to the adapter. Its result is
    // dropped on purpose: whatever happened, the generic validation that follows decides the
    // return value.
    if (hw->nvm.type == pelk_nvm_flash_hw && pelk_nvm_change_consented(hw)) (void)pelk_fix_nvm_checksum_q311(hw);
    return pelk_validate_nvm_checksum_generic(hw);
}

// Older flash images lack bit 15 of word 0x23; it is set once, with the
// checksum rewritten and committed.
int32_t pelk_fix_nvm_checksum_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->nvm.type != pelk_nvm_flash_hw) return PELK_SUCCESS;
    uint16_t data = 0;
    int32_t ret_val = hw->nvm.ops.read(hw, NVM_WORD10, 1, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Bit 4 of word 0x10 marks an image that needs no repair, so word 0x23 is not even read. This
    // function does not set that bit; after a repair it is bit 15 of word 0x23 that stops the next
    // run.
    if ((data & NVM_WORD10_FIX_DONE) != 0) return PELK_SUCCESS;
    ret_val = hw->nvm.ops.read(hw, NVM_WORD23, 1, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if ((data & NVM_WORD23_FIX) != 0) return PELK_SUCCESS;
    // The other 15 bits of the word are kept: 0x1234 becomes 0x9234.
    data |= NVM_WORD23_FIX;
    ret_val = hw->nvm.ops.write(hw, NVM_WORD23, 1, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The changed word makes the stored checksum stale, and on flash it is so far only in the
    // shadow copy. The update operation deals with both, so returning without it would lose the
    // repair or leave a bad checksum.
    return hw->nvm.ops.update(hw);
}

int32_t pelk_valid_led_default_q311(pelk_hw* hw, uint16_t* data) {
    PELK_DEBUG_FUNC();
    // A failed read is not reported; it is turned into 0xFFFF. On Q311 and Q312 that value is one
    // of the two replaced by the default below, so they end up with usable settings.
    if (hw->nvm.ops.read(hw, NVM_ID_LED_SETTINGS, 1, data) != PELK_SUCCESS) *data = 0xFFFF;
    if (hw->mac.type == pelk_q313 || IsQ314OrQ323(hw)) {
        if (*data == ID_LED_RESERVED_F746) *data = ID_LED_DEFAULT_Q314;
    } else if (*data == 0x0000 || *data == 0xFFFF) {
        *data = NVM_ID_LED_DEFAULT;
    }
    return PELK_SUCCESS;
}

// The mode comes from bits 13 and 14 of an NVM word rather than from a register. Either bit is
// enough for true, and a read error counts as no management mode.
bool pelk_check_mng_mode_q314(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t data = 0;
    if (hw->nvm.ops.read(hw, NVM_INIT_CONTROL2_REG, 1, &data) != PELK_SUCCESS) return false;
    return (data & NVM_MNG_MODE_MASK) != 0;
}

// ---- Station address -------------------------------------------------------------------

void pelk_set_laa_state_q311(pelk_hw* hw, bool state) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_q311) return;
    hw->family.q311.laa_present = state;
    // The address is also placed in the last receive address entry: with 15 entries that is index
    // 14. This needs mac.addr and rar_entry_count to be set already. Clearing the state only drops
    // the flag and leaves the entry as it is.
    if (state) (void)pelk_rar_set(hw, hw->mac.addr, static_cast<uint32_t>(hw->mac.rar_entry_count) - 1);
}

bool pelk_get_laa_state_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return hw->mac.type == pelk_q311 ? hw->family.q311.laa_present : false;
}

int32_t pelk_read_mac_addr_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type == pelk_q311) {
        // The alternate address check has to come before the generic read, and its error ends the
        // function with no address read.
        const int32_t ret_val = pelk_check_alt_mac_addr_generic(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return pelk_read_mac_addr_generic(hw);
}

// ---- MAC and PHY parameters ----------------------------------------------------------

int32_t pelk_init_mac_params_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    pelk_mac_operations* ops = &mac->ops;
    // The device ID alone settles the media type, and later choices depend on it: the link
    // operations below and, in pelk_init_phy_params_q311, whether there is a PHY to set up at all.
    if (Contains(kFiberDeviceIds, hw->device_id)) {
        hw->phy.media_type = pelk_media_type_fiber;
    } else if (Contains(kSerdesDeviceIds, hw->device_id)) {
        hw->phy.media_type = pelk_media_type_internal_serdes;
    } else {
        hw->phy.media_type = pelk_media_type_copper;
        if (hw->device_id == kFpgaDeviceId) mac->fpga_device = true;
    }
    mac->mta_reg_count = 128;
    mac->rar_entry_count = 15;
    mac->asf_firmware_present = true;
    mac->adaptive_ifs = true;

    switch (hw->phy.media_type) {
        case pelk_media_type_fiber:
            ops->check_for_link = pelk_check_for_fiber_link_generic;
            ops->get_link_up_info = pelk_get_speed_and_duplex_fiber_serdes_generic;
            break;
        case pelk_media_type_internal_serdes:
            ops->check_for_link = pelk_check_for_serdes_link_q311;
            ops->get_link_up_info = pelk_get_speed_and_duplex_fiber_serdes_generic;
            break;
        default:
            ops->check_for_link = pelk_check_for_copper_link_generic;
            ops->get_link_up_info = pelk_get_speed_and_duplex_copper_generic;
            break;
    }
    ops->setup_physical_interface = hw->phy.media_type == pelk_media_type_copper
                                        ? pelk_setup_copper_link_q311
                                        : pelk_setup_fiber_serdes_link_q311;
    ops->get_bus_info = pelk_get_bus_info_pcie_generic;
    ops->reset_hw = pelk_reset_hw_q311;
    ops->init_hw = pelk_init_hw_q311;
    ops->setup_link = pelk_setup_link_q311;
    ops->update_mc_addr_list = pelk_update_mc_addr_list_generic;
    ops->write_vfta = pelk_write_vfta_generic;
    ops->clear_vfta = pelk_clear_vfta_q311;
    ops->clear_hw_cntrs = pelk_clear_hw_cntrs_q311;
    ops->read_mac_addr = pelk_read_mac_addr_q311;
    ops->id_led_init = pelk_id_led_init_generic;
    ops->setup_led = pelk_setup_led_generic;
    ops->cleanup_led = pelk_cleanup_led_generic;
    ops->led_off = pelk_led_off_generic;
    // Q314 and Q323 get their own way of switching the LED on, and blink_led is left as it was for
    // them, so it cannot be assumed to be filled in by this function.
    if (IsQ314OrQ323(hw)) {
        ops->led_on = pelk_led_on_q314;
    } else {
        ops->led_on = pelk_led_on_generic;
        ops->blink_led = pelk_blink_led_generic;
    }
    ops->check_mng_mode = IsQ314OrQ323(hw) ? pelk_check_mng_mode_q314 : pelk_check_mng_mode_generic;
    if (!IsQ311OrQ312(hw)) ops->set_lan_id = pelk_set_lan_id_single_port;

    if (IsQ311OrQ312(hw) || hw->mac.type == pelk_q313) {
        mac->has_fw_mode_reg = true;
        // Any of bits 1 to 3 of FWSM is enough: a value of 0x2 gives true, while 0x1 gives false
        // because bit 0 is outside the mask. For Q311 and Q312 the flag is not touched here.
        if (hw->mac.type == pelk_q313) mac->arc_subsystem_valid = (pelk_read_reg(hw, PELK_FWSM) & 0xE) != 0;
    }

    // The first port of a card to get here clears an SMBI left set.
    if (IsQ311OrQ312(hw)) {
        const uint32_t swsm2 = pelk_read_reg(hw, PELK_SWSM2);
        if ((swsm2 & PELK_SWSM2_LOCK) == 0) {
            // The mark is set before SMBI is cleared, and a port that finds it already set skips
            // the whole block. Clearing SMBI a second time could take it away from the other port
            // while that port is using it.
            pelk_write_reg(hw, PELK_SWSM2, swsm2 | PELK_SWSM2_LOCK);
            const uint32_t swsm = pelk_read_reg(hw, PELK_SWSM);
            if ((swsm & PELK_SWSM_SMBI) != 0) pelk_hw_dbg("%s: Please update your Q311 Pxlet\n", __func__);
            pelk_write_reg(hw, PELK_SWSM, swsm & ~PELK_SWSM_SMBI);
        }
    }
    hw->family.q311.smbi_timeouts = 0;
    return PELK_SUCCESS;
}

namespace {

// The M88 operations of the Q313 and Q314 PHYs.
void UseM88PhyOperations(pelk_phy_info* phy) {
    phy->ops.get_cfg_done = pelk_get_cfg_done_generic;
    phy->ops.get_info = pelk_get_phy_info_m88;
    phy->ops.check_polarity = pelk_check_polarity_m88;
    phy->ops.commit = pelk_phy_sw_reset_generic;
    phy->ops.force_speed_duplex = pelk_phy_force_speed_duplex_m88;
    phy->ops.get_cable_length = pelk_get_cable_length_m88;
}

}  // namespace

// The PHY kind, its register access and semaphore, and the link operations
// of the generic PHY layer; the family's own PHY operations come on top.
int32_t pelk_init_phy_params_q311(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info* phy = &hw->phy;
    // Without copper there is no PHY to drive: the function returns before any PHY operation is
    // installed, so callers must look at the type before using them.
    if (phy->media_type != pelk_media_type_copper) {
        phy->type = pelk_phy_none;
        return PELK_SUCCESS;
    }
    phy->addr = 1;
    phy->autoneg_mask = 0x2F;
    phy->reset_delay_us = 100;
    if (IsQ311OrQ312(hw)) {
        phy->type = pelk_phy_nuq_2;
        phy->ops.get_info = pelk_get_phy_info_nuq;
        phy->ops.check_polarity = pelk_check_polarity_nuq;
        phy->ops.force_speed_duplex = pelk_phy_force_speed_duplex_nuq;
        phy->ops.get_cable_length = pelk_get_cable_length_nuq_2;
        phy->ops.read_reg = pelk_read_phy_reg_nuq;
        phy->ops.write_reg = pelk_write_phy_reg_nuq;
        phy->ops.acquire = pelk_get_hw_semaphore_q311;
        phy->ops.release = pelk_put_hw_semaphore_q311;
    } else if (hw->mac.type == pelk_q313) {
        phy->type = pelk_phy_m88;
        UseM88PhyOperations(phy);
        phy->ops.read_reg = pelk_read_phy_reg_m88;
        phy->ops.write_reg = pelk_write_phy_reg_m88;
        phy->ops.acquire = pelk_get_hw_semaphore_q311;
        phy->ops.release = pelk_put_hw_semaphore_q311;
    } else {
        // The M88 set goes in first for both kinds of PHY on these parts. The FPGA device and the
        // real one then differ only in the PHY type and in how registers are reached.
        UseM88PhyOperations(phy);
        phy->ops.acquire = pelk_get_hw_semaphore_q314;
        phy->ops.release = pelk_put_hw_semaphore_q314;
        if (hw->mac.fpga_device) {
            phy->type = pelk_phy_m88;
            phy->ops.read_reg = pelk_read_phy_reg_m88;
            phy->ops.write_reg = pelk_write_phy_reg_m88;
        } else {
            phy->type = pelk_phy_zk;
            phy->ops.read_reg = pelk_read_phy_reg_zk2;
            phy->ops.write_reg = pelk_write_phy_reg_zk2;
        }
    }
    // This call comes last so that it finds the type, address and operations already in place and
    // can replace them; its result becomes the result of the whole setup.
    return pelk_init_phy_family_q311(hw);
}

}  // extern "C"
