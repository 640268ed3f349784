// What the flash paths and the generic flash operations ask of the family the
// same way: the sizes it reports and whether ownership is held.
#pragma once

#include "vek_device.h"

namespace vek_flash {

constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x00080000u;
constexpr VEK_DEBUG_PRINT_MASK kFailureTrace = 0x00880000u;  // flash access and diagnostic failures
constexpr VEK_DEBUG_PRINT_MASK kLibraryTrace = 0x00010000u;

// The flash size the family reports; 0 when it cannot tell.
inline uint32_t FlashSize(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    if (VekGetFlashSize(handle, &size) != VEK_SUCCESS) return 0;
    return size;
}

inline uint32_t ChipSize(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    VekGetFlashChipSize(handle, &size);
    return size;
}

// Ownership that the family does not implement counts as held.
inline bool OwnershipTaken(VEK_STATUS status) { return status == VEK_SUCCESS || status == VEK_NOT_IMPLEMENTED; }

}  // namespace vek_flash
