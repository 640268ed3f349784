// The services the 40-gigabit shared code is written against: registers
// through the adapter's register slots, DMA and virtual memory, fills and
// copies with a kind or direction code, delays, the debug print and the four
// lock services (empty: the library runs in one thread).
#pragma once

#include <cstdint>

#include "shared/tosk_type.h"
#include "vek_base.h"

// Memory kinds of tosk_allocate_dma_mem (recorded nowhere).
enum tosk_memory_type : uint32_t {
    tosk_mem_arq_buf = 0,
    tosk_mem_asq_buf = 1,
    tosk_mem_arq_ring = 3,
    tosk_mem_atq_ring = 4,
};

// Fill kinds and copy directions.
#define TOSK_NONDMA_MEM 0u
#define TOSK_DMA_MEM 1u
#define TOSK_NONDMA_TO_NONDMA 0u
#define TOSK_NONDMA_TO_DMA 1u
#define TOSK_DMA_TO_DMA 2u
#define TOSK_DMA_TO_NONDMA 3u

#define TOSK_DEBUG_TRACE 0x00010000u

extern "C" {

uint32_t tosk_rd32(tosk_hw* hw, uint32_t offset);
void tosk_wr32(tosk_hw* hw, uint32_t offset, uint32_t value);
void tosk_usec_delay(uint32_t microseconds);
void tosk_msec_delay(uint32_t milliseconds);

int32_t tosk_allocate_dma_mem(tosk_hw* hw, tosk_dma_mem* mem, uint32_t kind, uint64_t size, uint32_t alignment);
int32_t tosk_free_dma_mem(tosk_hw* hw, tosk_dma_mem* mem);
int32_t tosk_allocate_virt_mem(tosk_hw* hw, tosk_virt_mem* mem, uint32_t size);
int32_t tosk_free_virt_mem(tosk_hw* hw, tosk_virt_mem* mem);
void tosk_memset(void* buffer, uint32_t value, uint32_t length, uint32_t kind);
void tosk_memcpy(void* destination, const void* source, uint32_t length, uint32_t direction);
void tosk_debug_print(tosk_hw* hw, uint32_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
uint64_t tosk_align_512(uint64_t bytes);

void tosk_init_lock(tosk_lock* lock);
void tosk_acquire_lock(tosk_lock* lock);
void tosk_release_lock(tosk_lock* lock);
void tosk_destroy_lock(tosk_lock* lock);

// Every admin command of the family passes through here: to the OS base
// driver in driverless mode, else to the engine, with recovery from a
// critical error on the Tools queue.
int32_t tosk_osdep_asq_send_command(tosk_hw* hw, tosk_aq_desc* desc, void* buffer, uint16_t buffer_size,
                                    tosk_asq_send_options* options);

}  // extern "C"

#define TOSK_DEBUG_FUNC() VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering %s\n", __func__)
