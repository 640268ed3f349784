// The 10-gigabit NVM checksum and protected blocks: the regions an NVM image
// update carries over from the device into the new image. Every word goes
// through the EEPROM table, so a MAC type's own NVM access takes effect.
#include <cstring>

#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Words 0x03 to 0x0E are treated as pointers to sections that the checksum includes. The range
// ends before 0x0F, so the section named there is not followed.
constexpr uint16_t kFirstPointer = 0x03;
constexpr uint16_t kLastPointer = 0x0E;
// The value of an erased word, taken to mean that no pointer or length was ever programmed.
constexpr uint16_t kBlank = 0xFFFF;

// The checksum through the EEPROM table, after a first read has shown that
// the NVM answers at all: 0 with the checksum, or the failure.
int32_t CheckedChecksum(varn_hw* hw, const char* caller, uint16_t* checksum) {
    uint16_t word = 0;
    // Word 0 is read only as a probe; its value is not used. A device that does not answer fails
    // here with its own status, before the long walk over the NVM begins.
    int32_t status = varn_read_eeprom(hw, 0, &word);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: EEPROM read failed\n", caller);
        return status;
    }
    if (hw->eeprom.ops.calc_checksum == nullptr) return VARN_NOT_IMPLEMENTED;
    // The slot returns one number for two purposes: negative is an error, anything else is the
    // checksum. A 16-bit checksum is never negative in 32 bits, so the two cannot collide.
    status = hw->eeprom.ops.calc_checksum(hw);
    if (status < 0) return status;
    *checksum = static_cast<uint16_t>(status);
    return VARN_SUCCESS;
}

// A word of the image (refused at or beyond its end) or of the NVM.
int32_t WordOf(varn_hw* hw, const uint16_t* image, uint32_t image_size, uint32_t index, uint16_t* value) {
    // The image argument selects the source for the whole protected-block code: null means the
    // device, otherwise words come from memory and image_size, counted in words, bounds them.
    if (image != nullptr) {
        if (index >= image_size) return VARN_ERR_INVALID_ARGUMENT;
        *value = image[index];
        return VARN_SUCCESS;
    }
    return varn_read_eeprom(hw, static_cast<uint16_t>(index), value);
}

// Where a block starts: its word, or the pointed section plus the offset.
int32_t BlockStart(varn_hw* hw, const varn_protected_block* block, const uint16_t* image, uint32_t image_size,
                   uint32_t* start, uint16_t* pointer) {
    *pointer = 0;
    // For a direct block, word is the start itself. For a pointed block it is the place of the
    // pointer: if that word holds 0x0400 and offset is 5, the block starts at 0x0405. The raw
    // pointer is handed back too, so that a caller can recognise a blank one.
    if (block->pointer == 0) {
        *start = block->word;
        return VARN_SUCCESS;
    }
    const int32_t status = WordOf(hw, image, image_size, block->word, pointer);
    if (status != VARN_SUCCESS) return status;
    *start = static_cast<uint32_t>(*pointer) + block->offset;
    return VARN_SUCCESS;
}

// Runs one operation over a list and stops at the first failure; blocks handled before it stay
// done.
template <typename One>
int32_t EachBlock(varn_hw* hw, varn_protected_block* blocks, uint16_t count, uint16_t* image, uint32_t image_size,
                  One one) {
    if (blocks == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    // All buffers are checked before the first block is touched, so a null buffer late in the list
    // cannot leave a write half finished.
    for (uint16_t i = 0; i < count; ++i) {
        if (blocks[i].buffer == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const int32_t status = one(hw, &blocks[i], image, image_size);
        if (status != VARN_SUCCESS) return status;
    }
    return VARN_SUCCESS;
}

}  // namespace

extern "C" {

// ---- Checksum --------------------------------------------------------------------------

int32_t varn_calc_eeprom_checksum_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Taken outside the lambda because __func__ inside it would name the lambda's own call
    // operator in the debug message.
    const char* const name = __func__;
    const auto read = [hw, name](uint32_t index, uint16_t* word) {
        if (varn_read_eeprom(hw, static_cast<uint16_t>(index), word) == VARN_SUCCESS) return true;
        varn_hw_dbg("%s: EEPROM read failed\n", name);
        return false;
    };
    uint16_t checksum = 0;
    uint16_t word = 0;
    // Stops just before word 0x3F: the stored checksum must not be part of its own sum.
    for (uint16_t i = 0; i < VARN_EEPROM_CHECKSUM; ++i) {
        if (!read(i, &word)) return VARN_ERR_EEPROM;
        checksum = static_cast<uint16_t>(checksum + word);
    }
    // The sections the pointer words name count as well.
    for (uint16_t i = kFirstPointer; i <= kLastPointer; ++i) {
        uint16_t pointer = 0;
        uint16_t length = 0;
        if (!read(i, &pointer)) return VARN_ERR_EEPROM;
        // Zero and blank both mean no section. The pointer word itself has already been added by
        // the first loop.
        if (pointer == 0 || pointer == kBlank) continue;
        if (!read(pointer, &length)) return VARN_ERR_EEPROM;
        if (length == 0 || length == kBlank) continue;
        // A section at 0x40 with length 3 adds words 0x41 to 0x43; the length word is not counted.
        // The index is 32 bits wide because a 16-bit one would wrap at 0xFFFF and might never pass
        // the end.
        for (uint32_t j = pointer + 1u; j <= static_cast<uint32_t>(pointer) + length; ++j) {
            if (!read(j, &word)) return VARN_ERR_EEPROM;
            checksum = static_cast<uint16_t>(checksum + word);
        }
    }
    // Chosen so that the sum plus the stored word gives VARN_EEPROM_SUM modulo 0x10000. A sum of
    // 0x1234 yields 0xA886, and 0xC000 yields 0xFABA. The cast keeps the result from looking like
    // a negative error code.
    return static_cast<uint16_t>(VARN_EEPROM_SUM - checksum);
}

int32_t varn_validate_eeprom_checksum_generic(varn_hw* hw, uint16_t* checksum_val) {
    VARN_DEBUG_FUNC();
    uint16_t checksum = 0;
    int32_t status = CheckedChecksum(hw, __func__, &checksum);
    if (status != VARN_SUCCESS) return status;
    uint16_t stored = 0;
    status = varn_read_eeprom(hw, VARN_EEPROM_CHECKSUM, &stored);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: EEPROM read failed\n", __func__);
        return status;
    }
    // Filled in before the comparison, so the caller receives the computed value on a mismatch as
    // well. It is left alone when a read fails.
    if (checksum_val != nullptr) *checksum_val = checksum;
    return stored == checksum ? VARN_SUCCESS : VARN_ERR_EEPROM_CHECKSUM;
}

int32_t varn_update_eeprom_checksum_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t checksum = 0;
    const int32_t status = CheckedChecksum(hw, __func__, &checksum);
    if (status != VARN_SUCCESS) return status;
    return varn_write_eeprom(hw, VARN_EEPROM_CHECKSUM, checksum);
}

// ---- Protected blocks ------------------------------------------------------------------

int32_t varn_get_protected_block_size_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                              uint32_t image_size) {
    VARN_DEBUG_FUNC();
    if (block == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    // A length that is already set is trusted as given, and neither the image nor the device is
    // read.
    if (block->length != 0) return VARN_SUCCESS;
    uint16_t pointer = 0;
    if (block->pointer != 0) {
        const int32_t status = WordOf(hw, image, image_size, block->word, &pointer);
        if (status != VARN_SUCCESS) return status;
        // A blank pointer is no error: the block is simply empty, with length 0.
        if (pointer == kBlank) {
            block->length = 0;
            return VARN_SUCCESS;
        }
    }
    // The section's own header tells its length, by block type: the word at
    // the pointer for 0x200 (plus one), the next one for 0x80 (halved) and
    // 0x1000 (bits 15:9; the word at the pointer is the 0x4C56 signature).
    if (block->type != VARN_PROTECTED_BLOCK_0x200 && block->type != VARN_PROTECTED_BLOCK_0x1000 &&
        block->type != VARN_PROTECTED_BLOCK_0x80) {
        return VARN_ERR_INVALID_ARGUMENT;
    }
    // Picks the header word that holds the length: for a section at 0x0400 that is word 0x0400 for
    // type 0x200 and 0x0401 for the other two.
    const uint32_t index = pointer + (block->type == VARN_PROTECTED_BLOCK_0x200 ? 0u : 1u);
    uint16_t word = 0;
    const int32_t status = WordOf(hw, image, image_size, index, &word);
    if (status != VARN_SUCCESS) return status;
    switch (block->type) {
        case VARN_PROTECTED_BLOCK_0x200:
            // A header word of 9 gives 10 words, since the length word belongs to the block.
            block->length = word + 1u;
            break;
        case VARN_PROTECTED_BLOCK_0x1000:
            // A header word of 0x0A00 gives 5; the low nine bits are ignored.
            block->length = (word >> 9) & 0x7Fu;
            break;
        default:
            block->length = word >> 1;
            break;
    }
    return VARN_SUCCESS;
}

// A 0x1000 block counts only when its first word carries the signature.
int32_t varn_validate_protected_block(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                      uint32_t image_size, bool* skip) {
    VARN_DEBUG_FUNC();
    *skip = false;
    if (block->type != VARN_PROTECTED_BLOCK_0x1000) return VARN_SUCCESS;
    uint16_t first = 0;
    // A one-word copy is read into a local variable, so the caller's length and buffer stay
    // unchanged.
    varn_protected_block copy = *block;
    copy.length = 1;
    copy.buffer = &first;
    const int32_t status = varn_read_protected_blocks(hw, &copy, 1, image, image_size);
    if (status != VARN_SUCCESS) return status;
    *skip = first != VARN_PROTECTED_BLOCK_SIGNATURE;
    return VARN_SUCCESS;
}

int32_t varn_get_protected_blocks_from_table(varn_hw* hw, const varn_protected_block* table, uint32_t table_rows,
                                             varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                             uint16_t* image, uint32_t image_size) {
    VARN_DEBUG_FUNC();
    // Works in two passes. With blocks null it only counts the matching rows into *count; with an
    // array, *count is the capacity on entry and is not changed.
    if (table == nullptr || count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    uint32_t found = 0;
    for (uint32_t row = 0; row < table_rows; ++row) {
        // Types are single bits, so a mask of 0x280 selects the 0x80 and 0x200 rows together.
        if ((table[row].type & mask) == 0) continue;
        varn_protected_block candidate = table[row];
        if (candidate.pointer != 0) {
            uint16_t pointer = 0;
            // The pointer tested for blank comes from the device even when an image is given; rows
            // the device does not use are left out without an error.
            const int32_t status = varn_read_eeprom(hw, static_cast<uint16_t>(candidate.word), &pointer);
            if (status != VARN_SUCCESS) return status;
            if (pointer == kBlank) continue;
        }
        bool skip = false;
        int32_t status = varn_validate_protected_block(hw, &candidate, image, image_size, &skip);
        if (status != VARN_SUCCESS) return status;
        if (skip) continue;
        if (blocks != nullptr) {
            // The capacity is tested only when another match turns up, so an array of exactly the
            // right size succeeds. Entries filled before this failure remain.
            if (found >= *count) return VARN_ERR_NO_SPACE;
            status = varn_get_protected_block_size(hw, &candidate, image, image_size);
            // Stored before the status is looked at, so on failure the entry whose length could
            // not be found is already in the array.
            blocks[found] = candidate;
            if (status != VARN_SUCCESS) return status;
        }
        ++found;
    }
    if (blocks == nullptr) *count = found;
    return VARN_SUCCESS;
}

int32_t varn_read_eeprom_protected_block_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                                 uint32_t image_size) {
    VARN_DEBUG_FUNC();
    if (block == nullptr || block->buffer == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    uint32_t start = 0;
    uint16_t pointer = 0;
    const int32_t status = BlockStart(hw, block, image, image_size, &start, &pointer);
    if (status != VARN_SUCCESS) return status;
    if (image == nullptr) {
        return varn_read_eeprom_buffer(hw, static_cast<uint16_t>(start), static_cast<uint16_t>(block->length),
                                       block->buffer);
    }
    // The sum is made in 64 bits because a large start plus length could wrap in 32 bits and pass
    // the test.
    if (static_cast<uint64_t>(start) + block->length > image_size) return VARN_ERR_INVALID_ARGUMENT;
    std::memcpy(block->buffer, image + start, block->length * sizeof(uint16_t));
    return VARN_SUCCESS;
}

// Merge: the block's masked bits from the caller's buffer, every other bit
// as the device holds it now.
int32_t varn_write_eeprom_protected_block_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                                  uint32_t image_size) {
    VARN_DEBUG_FUNC();
    if (block == nullptr || block->buffer == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    uint32_t start = 0;
    uint16_t pointer = 0;
    int32_t status = BlockStart(hw, block, image, image_size, &start, &pointer);
    if (status != VARN_SUCCESS) return status;
    // There is no section to merge into, so the block is passed over with success and the rest of
    // a list still runs.
    if (block->pointer != 0 && pointer == kBlank) {
        varn_hw_dbg("%s: Cannot merge record %d", __func__, block->word);
        return VARN_SUCCESS;
    }
    if (image != nullptr && static_cast<uint64_t>(start) + block->length > image_size) {
        return VARN_ERR_INVALID_ARGUMENT;
    }
    // One 16-bit mask applies to each word of the block alike.
    const uint16_t mask = static_cast<uint16_t>(block->mask);
    for (uint32_t i = 0; i < block->length; ++i) {
        uint16_t current = 0;
        status = varn_read_eeprom(hw, static_cast<uint16_t>(start + i), &current);
        if (status != VARN_SUCCESS) return status;
        // With a current word of 0x12AB, a mask of 0x00FF and a buffer word of 0x34CD the result
        // is 0x12CD.
        const uint16_t merged = static_cast<uint16_t>((current & ~mask) | (block->buffer[i] & mask));
        if (image != nullptr) {
            image[start + i] = merged;
            continue;
        }
        // Device words are written one at a time, so a failure leaves the earlier ones changed.
        // The checksum is not renewed here; that takes a separate update afterwards.
        status = varn_write_eeprom(hw, static_cast<uint16_t>(start + i), merged);
        if (status != VARN_SUCCESS) return status;
    }
    return VARN_SUCCESS;
}

int32_t varn_read_protected_blocks_generic(varn_hw* hw, varn_protected_block* blocks, uint16_t count,
                                           uint16_t* image, uint32_t image_size) {
    VARN_DEBUG_FUNC();
    return EachBlock(hw, blocks, count, image, image_size, varn_read_eeprom_protected_block_generic);
}

int32_t varn_write_protected_blocks_generic(varn_hw* hw, varn_protected_block* blocks, uint16_t count,
                                            uint16_t* image, uint32_t image_size) {
    VARN_DEBUG_FUNC();
    return EachBlock(hw, blocks, count, image, image_size, varn_write_eeprom_protected_block_generic);
}

}  // extern "C"
