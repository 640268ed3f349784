// The Q315 family's NVM: the software/firmware resource lock (SW_FW_SYNC
// under the hardware semaphore), NVM geometry and slots, acquire and release,
// the per-section checksums, the LED default and the blocks an image rewrite
// keeps.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

using pelk_shared::PELK_SW_FW_SYNC;
using pelk_shared::kSwFwSyncAttempts;
using pelk_shared::SWFW_EEP_SM;

using pelk_shared::PELK_EECD_ADDR_BITS;
using pelk_shared::PELK_EECD_SIZE_MASK;
using pelk_shared::PELK_EECD_SIZE_SHIFT;
// The first three bits are error flags, gathered in kEecdErrors. The fourth is the bit that
// pelk_acquire_nvm_q315 writes on the Q410 to clear them.
constexpr uint32_t PELK_EECD_BLOCKED = 0x00008000;
constexpr uint32_t PELK_EECD_ABORT = 0x00010000;
constexpr uint32_t PELK_EECD_TIMEOUT = 0x00020000;
constexpr uint32_t PELK_EECD_ERROR_CLR = 0x00040000;
constexpr uint32_t kEecdErrors = PELK_EECD_BLOCKED | PELK_EECD_ABORT | PELK_EECD_TIMEOUT;
// Equal to 1 << 15, the cap that pelk_init_nvm_params_q315 puts on the size. At exactly this size
// the page size and the read routine change.
constexpr uint16_t kLargestNvmWords = 32768;
// The word size is a power of two, so this threshold falls between 256 words, which is refused,
// and 512 words, which is accepted.
constexpr uint16_t kFourSectionWords = 0x140;  // the last section ends at 0x13F

// Tested and set in the NVM_COMPAT word by the Q320 checksum routines. The Q410 routines don't
// look at it and work on four sections unconditionally.
constexpr uint16_t NVM_COMPATIBILITY_BIT_MASK = 0x8000;
constexpr uint16_t ID_LED_DEFAULT_Q315 = 0x8911;
constexpr uint16_t ID_LED_DEFAULT_Q315_SERDES = 0x1118;

// Every port has its own 64-word section from the second port on.
constexpr uint16_t kPortSections[] = {0x000, 0x080, 0x0C0, 0x100};
// ValidateSections is called with a literal 4 and indexes this table without a bounds check, so
// the length must not shrink unnoticed.
static_assert(sizeof(kPortSections) / sizeof(kPortSections[0]) == 4, "four port sections");

// Port 0 is the exception to the rule, because the words from 0x40 to 0x7F belong to no port
// section. The others follow 0x40 + 0x40 * port: port 1 gives 0x80, port 2 gives 0xC0 and port 3
// gives 0x100.
constexpr uint16_t SectionStart(uint16_t port) { return port == 0 ? 0 : static_cast<uint16_t>(0x40 + 0x40 * port); }
static_assert(SectionStart(1) == kPortSections[1] && SectionStart(3) == kPortSections[3], "section rule");

// Blocks an image rewrite keeps: word address (or pointer word), type,
// pointer flag, pointer offset, size (0: read from the block), kept bits.
constexpr pelk_protected_block kProtectedBlocksQ320[] = {
    {0x000, 0x0001, false, 0, 3, 0xFFFF, nullptr},  {0x080, 0x0001, false, 0, 3, 0xFFFF, nullptr},
    {0x0C0, 0x0001, false, 0, 3, 0xFFFF, nullptr},  {0x100, 0x0001, false, 0, 3, 0xFFFF, nullptr},
    {0x024, 0x0008, false, 0, 1, 0x0480, nullptr},  {0x0A4, 0x0008, false, 0, 1, 0x0480, nullptr},
    {0x0E4, 0x0008, false, 0, 1, 0x0480, nullptr},  {0x124, 0x0008, false, 0, 1, 0x0480, nullptr},
    {0x030, 0x0040, false, 0, 7, 0xFFFF, nullptr},  {0x038, 0x0040, false, 0, 4, 0xFFFF, nullptr},
    {0x037, 0x0002, true, 0, 12, 0xFFFF, nullptr},  {0x03D, 0x0080, true, 0, 0, 0xFFFF, nullptr},
    {0x00F, 0x0100, false, 0, 1, 0x0720, nullptr},  {0x03C, 0x1000, true, 0, 0, 0xFFFF, nullptr},
};
// The row count is repeated as a literal in pelk_get_protected_blocks_q320 and as the size of the
// scratch copy in ProtectedBlocks. A new row has to change all three places.
static_assert(sizeof(kProtectedBlocksQ320) / sizeof(kProtectedBlocksQ320[0]) == 14, "14 Q320 blocks");

// Rows may name the same word more than once with a different type and different kept bits. Word
// 0x024, for example, appears as type 0x0008 keeping 0x0480 and as type 0x0100 keeping 0x2000, so
// the type mask of the caller decides which bits are wanted.
constexpr pelk_protected_block kProtectedBlocksQ316[] = {
    {0x000, 0x0001, false, 0, 3, 0xFFFF, nullptr}, {0x014, 0x0008, false, 0, 1, 0x0480, nullptr},
    {0x024, 0x0008, false, 0, 1, 0x0480, nullptr}, {0x030, 0x0040, false, 0, 7, 0xFFFF, nullptr},
    {0x038, 0x0040, false, 0, 4, 0xFFFF, nullptr}, {0x037, 0x0002, true, 0, 3, 0xFFFF, nullptr},
    {0x03D, 0x0080, true, 0, 0, 0xFFFF, nullptr},  {0x014, 0x0100, false, 0, 1, 0x2000, nullptr},
    {0x024, 0x0100, false, 0, 1, 0x2000, nullptr}, {0x00F, 0x0100, false, 0, 1, 0x0700, nullptr},
    {0x03C, 0x1000, true, 0, 0, 0xFFFF, nullptr},
};
// pelk_get_protected_blocks_q316 passes this count as a literal 11, so the two must change
// together.
static_assert(sizeof(kProtectedBlocksQ316) / sizeof(kProtectedBlocksQ316[0]) == 11, "11 Q316 blocks");

// Shared body of the two get_protected_blocks operations. The caller's count pointer is required,
// while the other pointers are handed on unchecked. The result is whatever the table walk returns.
int32_t ProtectedBlocks(pelk_hw* hw, const pelk_protected_block* table, uint16_t rows, pelk_protected_block* blocks,
                        uint16_t* count, uint32_t type_mask, uint16_t* image, uint32_t image_words) {
    if (count == nullptr) return PELK_ERR_ARGUMENT;
    // The table is constant; the walk gets a copy it may fill in.
    pelk_protected_block copy[14];
    // There is no bounds check here: rows must not exceed the 14 entries of the copy, which the
    // larger of the two tables fills exactly.
    for (uint16_t i = 0; i < rows; ++i) copy[i] = table[i];
    return pelk_get_protected_blocks_from_table(hw, copy, rows, blocks, count, type_mask, image, image_words);
}

// Checks the first sections in port order and stops at the first one that fails, so the result
// tells that some section is bad but not which. With sections equal to 1 just the section at word
// 0 is checked.
int32_t ValidateSections(pelk_hw* hw, uint16_t sections) {
    for (uint16_t i = 0; i < sections; ++i) {
        const int32_t ret_val = pelk_validate_nvm_checksum_with_offset(hw, kPortSections[i]);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// Rewrites the checksum of all four sections in port order. A failure stops the loop, and sections
// before the failing one keep their new checksums. Callers make sure through HoldsFourSections
// that the last section exists.
int32_t UpdateSections(pelk_hw* hw) {
    for (uint16_t offset : kPortSections) {
        const int32_t ret_val = pelk_update_nvm_checksum_with_offset(hw, offset);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// Whether the NVM is large enough for the four port sections an update rewrites.
bool HoldsFourSections(const pelk_hw* hw, const char* function) {
    // The comparison includes equality because 0x140 words means addresses 0x000 to 0x13F, which
    // is just enough for the section that starts at 0x100.
    if (hw->nvm.word_size >= kFourSectionWords) return true;
    pelk_hw_dbg("%s: NVM too small for four sections\n", function);
    return false;
}

}  // namespace

extern "C" {

// Each attempt holds the hardware semaphore only for the read-modify-write of
// SW_FW_SYNC; a resource that software or firmware holds is waited for.
int32_t pelk_acquire_swfw_sync_q315(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    return pelk_take_swfw_sync(hw, mask, kSwFwSyncAttempts, __func__);
}

// Takes a software/firmware resource for the driver. The lower 16 bits of SW_FW_SYNC hold the
// software owners and the upper 16 bits the firmware owners of the same resources, so mask 0x0020
// is checked as 0x00000020 and 0x00200000. The lock doesn't nest: a second acquire of a held
// resource finds its own software bit and waits until it times out.
int32_t pelk_take_swfw_sync(pelk_hw* hw, uint16_t mask, uint32_t attempts, const char* caller) {
    const uint32_t swmask = mask;
    const uint32_t fwmask = static_cast<uint32_t>(mask) << 16;
    for (uint32_t i = 0; i < attempts; ++i) {
        // Not getting the hardware semaphore ends the acquire at once. The remaining attempts are
        // meant for a resource that is busy, not for a semaphore that can't be had.
        if (pelk_get_hw_semaphore_generic(hw) != PELK_SUCCESS) return PELK_ERR_SWFW_SYNC;
        const uint32_t swfw_sync = pelk_read_reg(hw, PELK_SW_FW_SYNC);
        if ((swfw_sync & (swmask | fwmask)) == 0) {
            // Only the software bits are added. The other bits are written back as read, which is
            // correct just because the hardware semaphore keeps other agents out between the read
            // and the write.
            pelk_write_reg(hw, PELK_SW_FW_SYNC, swfw_sync | swmask);
            pelk_put_hw_semaphore_generic(hw);
            return PELK_SUCCESS;
        }
        // The semaphore goes back before the wait, since the present owner needs it to clear its
        // bit in SW_FW_SYNC.
        pelk_put_hw_semaphore_generic(hw);
        pelk_msec_delay(5);
    }
    pelk_hw_dbg("%s: Driver can't access resource, SW_FW_SYNC timeout.\n", caller);
    return PELK_ERR_SWFW_SYNC;
}

// The hardware semaphore is retried as often as an acquire tries, 5 ms
// apart; a semaphore that another agent never gives back ends the release
// with a message and the resource still taken, instead of hanging the caller.
void pelk_release_swfw_sync_q315(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    for (uint32_t attempt = 0; attempt < kSwFwSyncAttempts; ++attempt) {
        if (pelk_get_hw_semaphore_generic(hw) == PELK_SUCCESS) {
            // Clears the software bits of this mask and keeps those of other resources and of the
            // firmware. Nothing checks that the caller holds the resource, so a release without a
            // matching acquire would drop somebody else's software claim.
            const uint32_t swfw_sync = pelk_read_reg(hw, PELK_SW_FW_SYNC) & ~static_cast<uint32_t>(mask);
            pelk_write_reg(hw, PELK_SW_FW_SYNC, swfw_sync);
            pelk_put_hw_semaphore_generic(hw);
            return;
        }
        pelk_msec_delay(5);
    }
    pelk_hw_dbg("%s: Driver can't release resource, hardware semaphore timeout.\n", __func__);
}

// The NVM resource first, then the EECD request and grant.
int32_t pelk_acquire_nvm_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Everything after this touches EECD, which the resource protects, so the order can't be
    // turned round. On failure nothing is held and the caller must not call release.
    int32_t ret_val = pelk_acquire_swfw_sync_q315(hw, SWFW_EEP_SM);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (hw->mac.type == pelk_q410) {
        const uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
        // Error flags left by an earlier access are cleared before the new request. The Q410 does
        // so through a separate clear bit, unlike the Q320 below.
        if ((eecd & kEecdErrors) != 0) {
            pelk_write_reg(hw, PELK_EECD, eecd | PELK_EECD_ERROR_CLR);
            pelk_hw_dbg("%s: Nvm bit banging access error detected and cleared.\n", __func__);
        }
    }
    if (hw->mac.type == pelk_q320) {
        const uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
        if ((eecd & PELK_EECD_BLOCKED) != 0) {
            // The flag clears on a written 1.
            pelk_write_reg(hw, PELK_EECD, eecd);
            pelk_hw_dbg("%s: Nvm bit banging access error detected and cleared.\n", __func__);
        }
    }
    ret_val = pelk_acquire_nvm_generic(hw);
    // A refused grant gives the resource back, so a failed acquire leaves nothing for the caller
    // to release.
    if (ret_val != PELK_SUCCESS) pelk_release_swfw_sync_q315(hw, SWFW_EEP_SM);
    return ret_val;
}

// Undoes the acquire in reverse: the EECD request is dropped while the resource still protects the
// register, and then the resource is freed.
void pelk_release_nvm_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_release_nvm_generic(hw);
    pelk_release_swfw_sync_q315(hw, SWFW_EEP_SM);
}

int32_t pelk_init_nvm_params_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_nvm_info* nvm = &hw->nvm;
    const uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    // The size field counts powers of two from 64 words. A field of 4 gives 4 + 6 = 10 and so 1024
    // words; a field of 12 would give 18 and is cut to 15, or 32768 words, the largest power of
    // two a uint16_t holds.
    uint32_t size = ((eecd & PELK_EECD_SIZE_MASK) >> PELK_EECD_SIZE_SHIFT) + 6;
    if (size > 15) size = 15;
    nvm->word_size = static_cast<uint16_t>(1u << size);

    // Depends on the order of the MAC type enumeration: types up to pelk_q411 get the SPI
    // parameters. Inserting a new type before or after it decides which branch that type takes.
    if (hw->mac.type <= pelk_q411) {
        nvm->opcode_bits = 8;
        nvm->delay_usec = 1;
        if ((eecd & PELK_EECD_ADDR_BITS) != 0) {
            nvm->page_size = 32;
            nvm->address_bits = 16;
        } else {
            nvm->page_size = 8;
            nvm->address_bits = 8;
        }
        // Runs after the address-width choice on purpose, because the largest part has 128-byte
        // pages whatever the EECD bit says.
        if (nvm->word_size == kLargestNvmWords) nvm->page_size = 128;
        nvm->type = pelk_nvm_eeprom_spi;
    } else {
        nvm->type = pelk_nvm_flash_hw;
    }

    nvm->ops.acquire = pelk_acquire_nvm_q315;
    nvm->ops.release = pelk_release_nvm_q315;
    // The register read cannot address the largest parts: those are read
    // over the bit-banged lines.
    nvm->ops.read = nvm->word_size < kLargestNvmWords ? pelk_read_nvm_eerd : pelk_read_nvm_spi;
    nvm->ops.write = pelk_write_nvm_spi;
    nvm->ops.valid_led_default = pelk_valid_led_default_q315;
    // The checksum routines differ by the number of sections: the generic pair, the Q320 pair that
    // goes by the compatibility bit, and the Q410 pair with a fixed four.
    switch (hw->mac.type) {
        case pelk_q316:
            nvm->ops.validate = pelk_validate_nvm_checksum_generic;
            nvm->ops.update = pelk_update_nvm_checksum_generic;
            nvm->ops.get_protected_blocks = pelk_get_protected_blocks_q316;
            break;
        case pelk_q320:
            nvm->ops.validate = pelk_validate_nvm_checksum_q320;
            nvm->ops.update = pelk_update_nvm_checksum_q320;
            nvm->ops.get_protected_blocks = pelk_get_protected_blocks_q320;
            break;
        case pelk_q410:
        case pelk_q411:
            nvm->ops.validate = pelk_validate_nvm_checksum_q410;
            nvm->ops.update = pelk_update_nvm_checksum_q410;
            nvm->ops.get_protected_blocks = pelk_get_protected_blocks_q320;
            break;
        // get_protected_blocks is left as it was for these types, so whoever calls it has to allow
        // for an operation that this function didn't set.
        default:
            nvm->ops.validate = pelk_validate_nvm_checksum_generic;
            nvm->ops.update = pelk_update_nvm_checksum_generic;
            break;
    }
    return PELK_SUCCESS;
}

// Replaces an unprogrammed word, all zeros or all ones, with the default and still reports
// success. After a failed read the default is stored as well but the read error is returned, so
// *data is usable in either case.
int32_t pelk_valid_led_default_q315(pelk_hw* hw, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = hw->nvm.ops.read(hw, NVM_ID_LED_SETTINGS, 1, data);
    if (ret_val == PELK_SUCCESS && *data != 0x0000 && *data != 0xFFFF) return PELK_SUCCESS;
    *data = hw->phy.media_type == pelk_media_type_internal_serdes ? ID_LED_DEFAULT_Q315_SERDES : ID_LED_DEFAULT_Q315;
    return ret_val;
}

// Makes the words of one section, the checksum word included, add up to NVM_SUM modulo 65536. A
// read error returns before anything is written, so the old checksum stays in place.
int32_t pelk_update_nvm_checksum_with_offset(pelk_hw* hw, uint16_t offset) {
    PELK_DEBUG_FUNC();
    uint16_t checksum = 0;
    for (uint16_t i = offset; i < offset + NVM_CHECKSUM_REG; ++i) {
        uint16_t nvm_data = 0;
        const int32_t ret_val = hw->nvm.ops.read(hw, i, 1, &nvm_data);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Read Error while updating checksum.\n", __func__);
            return ret_val;
        }
        checksum = static_cast<uint16_t>(checksum + nvm_data);
    }
    // The subtraction wraps at 16 bits like the sum. If the words add up to 0x12345, the running
    // sum is 0x2345 and NVM_SUM - 0x2345 is stored, so that validation comes back to NVM_SUM.
    checksum = static_cast<uint16_t>(NVM_SUM - checksum);
    const int32_t ret_val =
        hw->nvm.ops.write(hw, static_cast<uint16_t>(offset + NVM_CHECKSUM_REG), 1, &checksum);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: NVM Write Error while updating checksum.\n", __func__);
    return ret_val;
}

// Unlike the update, this loop includes the checksum word itself, so an intact section adds up to
// exactly NVM_SUM. A read failure returns the error of the read, and a wrong sum returns
// PELK_ERR_NVM_ACCESS.
int32_t pelk_validate_nvm_checksum_with_offset(pelk_hw* hw, uint16_t offset) {
    PELK_DEBUG_FUNC();
    uint16_t checksum = 0;
    for (uint16_t i = offset; i <= offset + NVM_CHECKSUM_REG; ++i) {
        uint16_t nvm_data = 0;
        const int32_t ret_val = hw->nvm.ops.read(hw, i, 1, &nvm_data);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Read Error\n", __func__);
            return ret_val;
        }
        checksum = static_cast<uint16_t>(checksum + nvm_data);
    }
    if (checksum != NVM_SUM) {
        pelk_hw_dbg("%s: NVM Checksum Invalid\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    return PELK_SUCCESS;
}

// Bit 15 of word 0x03 says whether the NVM carries the four port sections.
int32_t pelk_validate_nvm_checksum_q320(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t compat = 0;
    const int32_t ret_val = hw->nvm.ops.read(hw, NVM_COMPAT, 1, &compat);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: NVM Read Error\n", __func__);
        return ret_val;
    }
    return ValidateSections(hw, (compat & NVM_COMPATIBILITY_BIT_MASK) != 0 ? 4 : 1);
}

// An update always leaves four sections, with the compatibility bit set. An
// NVM too small for the last section is refused before anything is written,
// so that no half-converted image is left behind.
int32_t pelk_update_nvm_checksum_q320(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!HoldsFourSections(hw, __func__)) return PELK_ERR_NVM_SIZE;
    uint16_t compat = 0;
    int32_t ret_val = hw->nvm.ops.read(hw, NVM_COMPAT, 1, &compat);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: NVM Read Error while updating checksum compatibility bit.\n", __func__);
        return ret_val;
    }
    // The bit is set before the checksums are computed because the word lies in the first section
    // and counts towards its sum. It is written only when clear, which spares the NVM a needless
    // write.
    if ((compat & NVM_COMPATIBILITY_BIT_MASK) == 0) {
        compat |= NVM_COMPATIBILITY_BIT_MASK;
        ret_val = hw->nvm.ops.write(hw, NVM_COMPAT, 1, &compat);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Write Error while updating checksum compatibility bit.\n", __func__);
            return ret_val;
        }
    }
    return UpdateSections(hw);
}

int32_t pelk_validate_nvm_checksum_q410(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return ValidateSections(hw, 4);
}

// The same refusal as the Q320's: the four sections must all fit.
int32_t pelk_update_nvm_checksum_q410(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!HoldsFourSections(hw, __func__)) return PELK_ERR_NVM_SIZE;
    return UpdateSections(hw);
}

int32_t pelk_get_protected_blocks_q316(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                       uint32_t type_mask, uint16_t* image, uint32_t image_words) {
    PELK_DEBUG_FUNC();
    return ProtectedBlocks(hw, kProtectedBlocksQ316, 11, blocks, count, type_mask, image, image_words);
}

int32_t pelk_get_protected_blocks_q320(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                       uint32_t type_mask, uint16_t* image, uint32_t image_words) {
    PELK_DEBUG_FUNC();
    return ProtectedBlocks(hw, kProtectedBlocksQ320, 14, blocks, count, type_mask, image, image_words);
}

}  // extern "C"
