// What the flash paths and the generic flash operations ask of the family the
// same way: the sizes it reports and whether ownership is held.
#pragma once

#include "vek_device.h"

namespace vek_flash {

constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x00080000u;
constexpr VEK_DEBUG_PRINT_MASK kFailureTrace = 0x00880000u;  // flash access and diagnostic failures
constexpr VEK_DEBUG_PRINT_MASK kLibraryTrace = 0x00010000u;

// The long loops give the flash back now and then so that the device's
// firmware can use it; verification reports progress every so many bytes.
constexpr uint32_t kOwnershipRunBytes = 4096;
constexpr uint32_t kOwnershipPauseMs = 5;
constexpr uint32_t kVerifyProgressBytes = 1000;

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
