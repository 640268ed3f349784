// The reduced shared code's OS layer: registers and DMA memory through the
// family's ring engine, prints under the library's shared-code category,
// and the family's memory, list and no-op lock routines.
#include <cstdarg>
#include <cstdio>

#include "merx_os.h"
#include "merx_ring.h"
#include "merx_type.h"
#include "solk_shared.h"
#include "vek_os.h"

namespace {

constexpr unsigned kPrintBytes = 500;

void Print(const char* format, va_list arguments) {
    if (!_VekDebugPrintSelected(VEK_DEBUG_SHARED_CODE)) return;
    char text[kPrintBytes];
    std::vsnprintf(text, sizeof(text), format, arguments);
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s", text);
}

}  // namespace

extern "C" {

uint32_t solk_rd32(solk_hw* hw, uint32_t offset) { return merx_ring::Rd32(hw->back, offset); }

void solk_wr32(solk_hw* hw, uint32_t offset, uint32_t value) { merx_ring::Wr32(hw->back, offset, value); }

// The mask does not select: every message goes out under the shared-code category.
void solk_debug_print(solk_hw*, uint32_t, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Print(format, arguments);
    va_end(arguments);
}

void solk_info_print(solk_hw*, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Print(format, arguments);
    va_end(arguments);
}

void* solk_alloc_dma_mem(solk_hw* hw, solk_dma_mem* mem, uint64_t size, uint32_t) {
    return merx_ring::AllocDma(hw != nullptr ? hw->back : nullptr, mem, size);
}

void solk_free_dma_mem(solk_hw* hw, solk_dma_mem* mem) { merx_ring::FreeDma(hw != nullptr ? hw->back : nullptr, mem); }

void solk_memset(void* buffer, uint32_t value, uint32_t length, uint32_t type) {
    merx_memset(buffer, value, length, type);
}

void solk_memcpy(void* destination, const void* source, uint32_t length, uint32_t type) {
    merx_memcpy(destination, source, length, type);
}

// Always heap memory, whatever the copy type.
void* solk_memdup(solk_hw*, const void* source, uint32_t length, uint32_t type) {
    void* copy = VEK_ALLOCATE(length);
    if (copy != nullptr) solk_memcpy(copy, source, length, type);
    return copy;
}

void solk_init_list_head(solk_list_head* head) { merx_init_list_head(head); }
bool solk_list_empty(const solk_list_head* head) { return merx_list_empty(head); }
void solk_list_add_tail(solk_list_head* node, solk_list_head* head) { merx_list_add_tail(node, head); }
solk_list_head* solk_list_del(solk_list_head* node) { return merx_list_del(node); }
void solk_hlist_add_head(solk_hlist_node* node, solk_hlist_head* head) { merx_hlist_add_head(node, head); }
void solk_hlist_del(solk_hlist_node* node) { merx_hlist_del(node); }
uint32_t* solk_clear_word(uint32_t* word) { return merx_clear_word(word); }
bool solk_word_is_zero(const uint32_t* word) { return merx_word_is_zero(word); }

// The shared code runs in its caller's thread; its locks only mark the walks.
void solk_init_lock(solk_lock* lock) { merx_init_lock(lock); }
void solk_acquire_lock(solk_lock* lock) { merx_acquire_lock(lock); }
void solk_release_lock(solk_lock* lock) { merx_release_lock(lock); }
void solk_destroy_lock(solk_lock* lock) { merx_destroy_lock(lock); }

// The PF reset of the programmable variant: it needs nothing of the device.
int32_t solk_no_pf_reset(solk_hw*) { return MERX_SUCCESS; }

}  // extern "C"
