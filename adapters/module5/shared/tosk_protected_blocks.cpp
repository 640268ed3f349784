// The protected blocks of the 40-gigabit shadow RAM. Words come from an
// image when one is given (each read checked against its size), else from
// the device.
#include "tosk_protected_blocks.h"

#include "tosk_nvm.h"
#include "vek_base.h"

namespace {

// Only the row for word 0x33 starts at its own word, so its size of 1 is fixed; the other rows
// hold 0 until their size is read through the pointer. tosk_get_protected_blocks passes the row
// count as a literal 5, so adding or removing a row means changing that number too.
constexpr tosk_protected_block kProtectedBlocks[] = {
    {0x17, 0x80, true, 0, 0, 0xFFFF, nullptr},
    {0x30, 0x40, true, 0, 0, 0xFFFF, nullptr},
    {0x31, 0x40, true, 0, 0, 0xFFFF, nullptr},
    {0x33, 0x40, false, 0, 1, 0xFFFF, nullptr},
    {0x37, 0x1000, true, 0, 0, 0xFFFF, nullptr},
};

int32_t ProtectedWord(tosk_hw* hw, uint32_t word, uint16_t* value, const uint16_t* image, uint32_t image_words) {
    if (image == nullptr) return tosk_read_nvm_word(hw, word, value);
    // Tested before the image is indexed: an image of 0x1000 words accepts word 0xFFF and refuses
    // 0x1000.
    if (word >= image_words) return TOSK_ERR_PARAM;
    *value = image[word];
    return TOSK_SUCCESS;
}

// Where a block starts: its word, or its pointer's value plus the offset.
int32_t ProtectedStart(tosk_hw* hw, const tosk_protected_block* block, uint32_t* start, const uint16_t* image,
                       uint32_t image_words, uint16_t* pointer) {
    *pointer = 0;
    if (!block->pointer_based) {
        *start = block->word;
        return TOSK_SUCCESS;
    }
    const int32_t status = ProtectedWord(hw, block->word, pointer, image, image_words);
    // Set only after a successful read. The sum is formed in 32 bits, so pointer 0xFFFF plus
    // offset 1 gives 0x10000 and not 0.
    if (status == TOSK_SUCCESS) *start = uint32_t(*pointer) + block->offset;
    return status;
}

}  // namespace

int32_t tosk_get_protected_block_size(tosk_hw* hw, tosk_protected_block* block, const uint16_t* image,
                                      uint32_t image_words) {
    if (block == nullptr) return TOSK_ERR_PARAM;
    if (!block->pointer_based) return TOSK_SUCCESS;
    uint16_t pointer = 0;
    int32_t status = ProtectedWord(hw, block->word, &pointer, image, image_words);
    if (status != TOSK_SUCCESS) return status;
    // Both values count as a pointer to nothing; the answer is success with size 0, so a later
    // read or write loop has no words to handle.
    if (pointer == 0x7FFF || pointer == 0xFFFF) {
        block->size = 0;
        return TOSK_SUCCESS;
    }
    uint16_t value = 0;
    switch (block->type) {
    case 0x80:
        status = ProtectedWord(hw, pointer + 1u, &value, image, image_words);
        // For this type the length sits one word past the pointer and is halved: a stored 9 gives
        // 4 words.
        if (status == TOSK_SUCCESS) block->size = value >> 1;
        return status;
    case 0x40:
    case 0x1000:
        status = ProtectedWord(hw, pointer, &value, image, image_words);
        // The block is one word longer than its stored length: 5 gives 6, and 0xFFFF gives
        // 0x10000, which still fits the 32-bit size.
        if (status == TOSK_SUCCESS) block->size = value + 1u;
        return status;
    default:
        return TOSK_ERR_PARAM;
    }
}

// Works in two calls. With no list it only counts the matching rows into *count; with a list,
// *count is the capacity going in and is left unchanged, and each copied row gets its size.
int32_t tosk_get_protected_blocks_from_table(tosk_hw* hw, const tosk_protected_block* table, uint32_t rows,
                                             tosk_protected_block* blocks, uint32_t* count, uint32_t mask,
                                             const uint16_t* image, uint32_t image_words) {
    if (count == nullptr || table == nullptr) return TOSK_ERR_PARAM;
    uint32_t found = 0;
    for (uint32_t row = 0; row < rows; ++row) {
        if ((table[row].type & mask) == 0) continue;
        if (table[row].pointer_based) {
            uint16_t pointer = 0;
            const int32_t status = tosk_read_nvm_word(hw, table[row].word, &pointer);
            if (status != TOSK_SUCCESS) return status;
            if (pointer == 0xFFFF) continue;
        }
        if (blocks != nullptr) {
            if (found >= *count) return TOSK_ERR_PROTECTED_LIST_SHORT;
            blocks[found] = table[row];
            // The caller attaches its own buffer of block size words after this call; the read and
            // write functions refuse a block without one.
            blocks[found].saved = nullptr;
            const int32_t status = tosk_get_protected_block_size(hw, &blocks[found], image, image_words);
            if (status != TOSK_SUCCESS) return status;
        }
        ++found;
    }
    if (blocks == nullptr) *count = found;
    return TOSK_SUCCESS;
}

int32_t tosk_get_protected_blocks(tosk_hw* hw, tosk_protected_block* blocks, uint32_t* count, uint32_t mask,
                                  const uint16_t* image, uint32_t image_words) {
    return tosk_get_protected_blocks_from_table(hw, kProtectedBlocks, 5, blocks, count, mask, image, image_words);
}

int32_t tosk_read_protected_block(tosk_hw* hw, tosk_protected_block* block, const uint16_t* image,
                                  uint32_t image_words) {
    if (block == nullptr || block->saved == nullptr) return TOSK_ERR_PARAM;
    uint32_t start = 0;
    uint16_t pointer = 0;
    int32_t status = ProtectedStart(hw, block, &start, image, image_words, &pointer);
    if (status != TOSK_SUCCESS) return status;
    if (image != nullptr) {
        // Added in 64 bits, so a large size cannot wrap past the limit and the copy below stays
        // within the image.
        if (uint64_t(start) + block->size > image_words) return TOSK_ERR_PARAM;
        for (uint32_t i = 0; i < block->size; ++i) block->saved[i] = image[start + i];
        return TOSK_SUCCESS;
    }
    for (uint32_t done = 0; done < block->size;) {
        // The word count of one read is 16 bits wide, so larger blocks go in pieces: 0x10000 words
        // take two reads of 0x8000.
        uint16_t words = static_cast<uint16_t>(block->size - done > 0x8000u ? 0x8000u : block->size - done);
        status = tosk_read_nvm_buffer(hw, start + done, &words, block->saved + done);
        if (status != TOSK_SUCCESS) return status;
        // A read that succeeds with no words would make no progress, and the loop would never end.
        if (words == 0) return TOSK_ERR_PARAM;
        done += words;
    }
    return TOSK_SUCCESS;
}

int32_t tosk_write_protected_block(tosk_hw* hw, tosk_protected_block* block, uint16_t* image, uint32_t image_words) {
    if (block == nullptr || block->saved == nullptr) return TOSK_ERR_PARAM;
    uint32_t start = 0;
    uint16_t pointer = 0;
    int32_t status = ProtectedStart(hw, block, &start, image, image_words, &pointer);
    if (status != TOSK_SUCCESS) return status;
    if (block->pointer_based && pointer == 0xFFFF) {
        VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, "%s: Error. Cannot merge record %d", "tosk_write_protected_block",
                            block->word);
        return TOSK_ERR_CONFIG;
    }
    if (image != nullptr && uint64_t(start) + block->size > image_words) return TOSK_ERR_PARAM;
    for (uint32_t i = 0; i < block->size; ++i) {
        uint16_t current = 0;
        if ((status = tosk_read_nvm_word(hw, start + i, &current)) != TOSK_SUCCESS) return status;
        // Bits set in the mask come from the saved word, the rest from the current one: current
        // 0x1234, saved 0xABCD and mask 0x00FF give 0x12CD.
        uint16_t merged = static_cast<uint16_t>((current & ~block->mask) | (block->saved[i] & block->mask));
        if (image != nullptr) {
            image[start + i] = merged;
        } else if ((status = __tosk_write_nvm_word(hw, start + i, &merged)) != TOSK_SUCCESS) {
            return status;
        }
    }
    return TOSK_SUCCESS;
}

int32_t tosk_read_protected_blocks(tosk_hw* hw, tosk_protected_block* blocks, uint32_t count, const uint16_t* image,
                                   uint32_t image_words) {
    if (blocks == nullptr) return TOSK_ERR_PARAM;
    // Every buffer is checked before the first read, so a missing one fails the call before any
    // block is filled.
    for (uint32_t i = 0; i < count; ++i) {
        if (blocks[i].saved == nullptr) return TOSK_ERR_PARAM;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t status = tosk_read_protected_block(hw, &blocks[i], image, image_words);
        if (status != TOSK_SUCCESS) return status;
    }
    return TOSK_SUCCESS;
}

int32_t tosk_write_protected_blocks(tosk_hw* hw, tosk_protected_block* blocks, uint32_t count, uint16_t* image,
                                    uint32_t image_words) {
    if (blocks == nullptr) return TOSK_ERR_PARAM;
    // Checked for the whole list first, because a write cannot be taken back: once the loop below
    // runs, a failure stops it with the earlier blocks already merged.
    for (uint32_t i = 0; i < count; ++i) {
        if (blocks[i].saved == nullptr) return TOSK_ERR_PARAM;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t status = tosk_write_protected_block(hw, &blocks[i], image, image_words);
        if (status != TOSK_SUCCESS) return status;
    }
    return TOSK_SUCCESS;
}
