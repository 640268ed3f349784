// The 40-gigabit shared code's services over the adapter access library.
#include "tosk_osdep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vek_device.h"
#include "vek_os.h"
#include "vek_settings.h"

extern "C" {

// Backs the shared code's register, delay, memory, copy and print calls with the adapter access
// library. Register and DMA calls reach the adapter through hw->back, so that pointer has to be
// set before the first of them. The allocation calls fill a record on success, and the matching
// free call takes the same record back and clears it. Fills and copies choose between the C
// library and the platform's kernel routines by the caller's kind or direction code.
uint32_t tosk_rd32(tosk_hw* hw, uint32_t offset) { return VekReadMacRegister32Value(hw->back, offset); }

void tosk_wr32(tosk_hw* hw, uint32_t offset, uint32_t value) { (void)VekWriteMacRegister32(hw->back, offset, value); }

void tosk_usec_delay(uint32_t microseconds) { VekDelayMicroseconds(microseconds); }

void tosk_msec_delay(uint32_t milliseconds) { VekDelayMilliseconds(milliseconds); }

// The record is written only after the allocation succeeded, so on an error it keeps what it held
// before. The unnamed kind argument has no effect on where the memory comes from.
int32_t tosk_allocate_dma_mem(tosk_hw* hw, tosk_dma_mem* mem, uint32_t, uint64_t size, uint32_t alignment) {
    if (size == 0 || mem == nullptr || hw == nullptr || hw->back == nullptr) return TOSK_ERR_PARAM;
    uint64_t physical = 0;
    void* address =
        VekAllocateDeviceDmaMemory(hw->back, static_cast<uint32_t>(size), alignment, &physical, __FILE__, __LINE__);
    if (address == nullptr) return TOSK_ERR_NO_MEMORY;
    mem->va = address;
    mem->pa = physical;
    mem->size = size;
    return TOSK_SUCCESS;
}

int32_t tosk_free_dma_mem(tosk_hw* hw, tosk_dma_mem* mem) {
    if (mem == nullptr || hw == nullptr || hw->back == nullptr) return TOSK_ERR_PARAM;
    VekFreeDeviceDmaMemory(hw->back, mem->va, __FILE__, __LINE__);
    // Clearing the whole record drops the physical address and size along with the pointer, so no
    // stale address is left for a later descriptor.
    std::memset(mem, 0, sizeof(*mem));
    return TOSK_SUCCESS;
}

int32_t tosk_allocate_virt_mem(tosk_hw* hw, tosk_virt_mem* mem, uint32_t size) {
    if (size == 0 || mem == nullptr || hw == nullptr || hw->back == nullptr) return TOSK_ERR_PARAM;
    void* address = _VekAllocateMemory(size, __FILE__, __LINE__);
    if (address == nullptr) return TOSK_ERR_NO_MEMORY;
    mem->va = address;
    mem->size = size;
    return TOSK_SUCCESS;
}

int32_t tosk_free_virt_mem(tosk_hw* hw, tosk_virt_mem* mem) {
    if (mem == nullptr || hw == nullptr || hw->back == nullptr) return TOSK_ERR_PARAM;
    _VekFreeMemory(mem->va, __FILE__, __LINE__);
    mem->va = nullptr;
    mem->size = 0;
    return TOSK_SUCCESS;
}

// A kind other than the two known codes leaves the buffer unchanged and reports nothing.
void tosk_memset(void* buffer, uint32_t value, uint32_t length, uint32_t kind) {
    if (buffer == nullptr) return;
    if (kind == TOSK_NONDMA_MEM) {
        std::memset(buffer, static_cast<int>(value), length);
    } else if (kind == TOSK_DMA_MEM) {
        VekKMemset(buffer, value, length);
    }
}

void tosk_memcpy(void* destination, const void* source, uint32_t length, uint32_t direction) {
    if (destination == nullptr || source == nullptr) return;
    switch (direction) {
    case TOSK_NONDMA_TO_NONDMA: std::memcpy(destination, source, length); break;
    case TOSK_NONDMA_TO_DMA:
        // The platform's user-to-kernel copy always asks the kernel module
        // for a kernel-side address; DMA memory mapped into the process is
        // written in place, as the other directions do.
        if (VekIsMappingToUserSpaceEnabled()) {
            std::memcpy(destination, source, length);
        } else {
            VekUtoKMemcpy(destination, source, length);
        }
        break;
    case TOSK_DMA_TO_DMA: VekKtoKMemcpy(destination, source, length); break;
    case TOSK_DMA_TO_NONDMA: VekKtoUMemcpy(destination, source, length); break;
    default: break;
    }
}

// The hw and mask arguments are not used: every shared-code message is
// filtered by the library's shared-code category alone.
void tosk_debug_print(tosk_hw*, uint32_t, const char* format, ...) {
    if (!_VekDebugPrintSelected(VEK_DEBUG_SHARED_CODE)) return;
    char text[500];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts a message at 499 characters plus the terminator, so a long one is shortened
    // instead of overrunning text.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // The finished text goes through "%s" so that a percent sign in it is not read as a format
    // again.
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s", text);
}

// Adding 511 and clearing the low nine bits rounds up: 1 gives 512, 512 stays 512, 513 gives 1024
// and 0 stays 0.
uint64_t tosk_align_512(uint64_t bytes) { return (bytes + 511u) & ~uint64_t(511u); }

void tosk_init_lock(tosk_lock*) {}
void tosk_acquire_lock(tosk_lock*) {}
void tosk_release_lock(tosk_lock*) {}
void tosk_destroy_lock(tosk_lock*) {}

}  // extern "C"
