// OS layer of the 100-gigabit shared code: register access, debug prints, DMA memory,
// copies and fills, lists, locks and the hooks that send a command.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

// Declares the C-linkage calls the shared code makes in place of operating-system services. Calls
// that touch memory take one of the type constants from the end of the header, which picks the
// routine for the side that is DMA memory. A list head has to be initialised before it is tested
// or added to, since an empty list is a head that points at itself. Admin commands go out through
// merx_aq_send_cmd, which may hand them to merx_csr_send_cmd.
uint32_t merx_rd32(merx_hw* hw, uint32_t offset);
void merx_wr32(merx_hw* hw, uint32_t offset, uint32_t value);
void merx_debug_print(merx_hw* hw, uint64_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
void merx_error_print(merx_hw* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
void merx_info_print(merx_hw* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
void merx_dump_buffer(merx_hw* hw, uint64_t mask, uint32_t row_length, uint32_t group_size, const void* buffer,
                      uint32_t length);
void* merx_alloc_dma_mem(merx_hw* hw, merx_dma_mem* mem, uint64_t size);
void merx_free_dma_mem(merx_hw* hw, merx_dma_mem* mem);
void merx_memset(void* buffer, uint32_t value, uint32_t length, uint32_t type);
void merx_memcpy(void* destination, const void* source, uint32_t length, uint32_t type);
void* merx_memdup(merx_hw* hw, const void* source, uint32_t length, uint32_t type);
void merx_init_list_head(merx_list_head* head);
bool merx_list_empty(const merx_list_head* head);
void merx_list_add_tail(merx_list_head* node, merx_list_head* head);
void merx_list_add_head(merx_list_head* node, merx_list_head* head);
// Hands the unlinked node back with its links cleared, so that a caller can unlink and free in one
// expression.
merx_list_head* merx_list_del(merx_list_head* node);
void merx_list_replace_init(merx_list_head* old_head, merx_list_head* new_head);
void merx_hlist_add_head(merx_hlist_node* node, merx_hlist_head* head);
void merx_hlist_del(merx_hlist_node* node);
uint32_t* merx_clear_word(uint32_t* word);
bool merx_word_is_zero(const uint32_t* word);
void merx_init_lock(merx_lock* lock);
void merx_acquire_lock(merx_lock* lock);
void merx_release_lock(merx_lock* lock);
void merx_destroy_lock(merx_lock* lock);
uint32_t merx_hweight8(uint32_t value);
int32_t merx_aq_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_csr_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size);

// Copy and fill types of merx_memcpy and merx_memset.
constexpr uint32_t MERX_NONDMA_TO_NONDMA = 0;
constexpr uint32_t MERX_NONDMA_TO_DMA = 1;
constexpr uint32_t MERX_DMA_TO_DMA = 2;
constexpr uint32_t MERX_DMA_TO_NONDMA = 3;
// The fill types share their values with the first two copy types: 0 and 1 mean the memory's own
// kind to merx_memset, but a direction to merx_memcpy.
constexpr uint32_t MERX_NONDMA_MEM = 0;
constexpr uint32_t MERX_DMA_MEM = 1;

}  // extern "C"
