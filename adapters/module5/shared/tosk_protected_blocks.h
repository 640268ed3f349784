// The protected blocks of the 40-gigabit shadow RAM: per-device
// configuration blocks that a new image takes over from the device (or
// from a copy of its image), found by their pointer words and merged word
// by word under a mask.
#pragma once

#include <cstdint>

#include "tosk_type.h"

// A block: its word (or the pointer word that locates it), the block type
// that selects it, whether it starts at the pointer's value plus the
// offset, its size in words (0 until computed), the bits kept, and the
// caller's buffer of saved words.
struct tosk_protected_block {
    uint32_t word;
    uint32_t type;
    bool pointer_based;
    uint32_t offset;
    uint32_t size;
    uint16_t mask;
    uint16_t* saved;
};

// A record list shorter than its count.
constexpr int32_t TOSK_ERR_PROTECTED_LIST_SHORT = -55;

int32_t tosk_get_protected_block_size(tosk_hw* hw, tosk_protected_block* block, const uint16_t* image,
                                      uint32_t image_words);
int32_t tosk_get_protected_blocks_from_table(tosk_hw* hw, const tosk_protected_block* table, uint32_t rows,
                                             tosk_protected_block* blocks, uint32_t* count, uint32_t mask,
                                             const uint16_t* image, uint32_t image_words);
int32_t tosk_get_protected_blocks(tosk_hw* hw, tosk_protected_block* blocks, uint32_t* count, uint32_t mask,
                                  const uint16_t* image, uint32_t image_words);
int32_t tosk_read_protected_block(tosk_hw* hw, tosk_protected_block* block, const uint16_t* image,
                                  uint32_t image_words);
int32_t tosk_read_protected_blocks(tosk_hw* hw, tosk_protected_block* blocks, uint32_t count, const uint16_t* image,
                                   uint32_t image_words);
int32_t tosk_write_protected_block(tosk_hw* hw, tosk_protected_block* block, uint16_t* image, uint32_t image_words);
int32_t tosk_write_protected_blocks(tosk_hw* hw, tosk_protected_block* blocks, uint32_t count, uint16_t* image,
                                    uint32_t image_words);
