// The integrated hub's flash as the module's flash slots reach it: through
// the shared code's routines on the hub's flash controller, which address the
// LAN region of the platform flash and its two NVM banks.
#include "hapt_i.h"

namespace {

constexpr uint32_t kSectorBytes = 4096;

// The shared code's structure of an open adapter; NULL for a bad handle.
pelk_hw* HubHw(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr; }

uint32_t RoundDown(uint32_t value) { return value & ~(kSectorBytes - 1); }
uint64_t RoundUp(uint32_t value) { return (uint64_t(value) + kSectorBytes - 1) & ~uint64_t(kSectorBytes - 1); }

}  // namespace

extern "C" {

VEK_STATUS _VekSov8ReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_read_flash_byte_sov8lan(hw, offset, value) == PELK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

VEK_STATUS _VekSov8ReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_read_flash_word_sov8lan(hw, offset / 2, value) == PELK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

VEK_STATUS _VekSov8ReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t low = 0;
    uint16_t high = 0;
    const bool read = pelk_read_flash_word_sov8lan(hw, offset / 2, &low) == PELK_SUCCESS &&
                      pelk_read_flash_word_sov8lan(hw, offset / 2 + 1, &high) == PELK_SUCCESS;
    *value = uint32_t(high) << 16 | low;
    return read ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

VEK_STATUS _VekSov8WriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_write_flash_byte_sov8lan(hw, offset, value) == PELK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_WRITE_FAILED;
}

VEK_STATUS _VekSov8WriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_write_flash_word_sov8lan(hw, offset / 2, value) == PELK_SUCCESS ? VEK_SUCCESS
                                                                                : VEK_FLASH_WRITE_FAILED;
}

VEK_STATUS _VekSov8WriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    const bool written =
        pelk_write_flash_word_sov8lan(hw, offset / 2, static_cast<uint16_t>(value)) == PELK_SUCCESS &&
        pelk_write_flash_word_sov8lan(hw, offset / 2 + 1, static_cast<uint16_t>(value >> 16)) == PELK_SUCCESS;
    return written ? VEK_SUCCESS : VEK_FLASH_WRITE_FAILED;
}

// Both NVM banks; the first bank that will not erase is reported.
VEK_STATUS _VekSov8EraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    for (uint32_t bank = 0; bank < 2; ++bank) {
        if (pelk_erase_flash_bank_sov8lan(hw, bank) != PELK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// The banks are the region's erase units: each bank the 4 KB-aligned region
// touches is erased, and no other.
VEK_STATUS _VekSov8EraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    const uint64_t start = RoundDown(offset);
    const uint64_t end = start + RoundUp(length);
    if (end > handle->FlashInfo.FlashSize) return VEK_INVALID_PARAMETER;
    const uint64_t bank_bytes = 2ull * hw->nvm.flash_bank_size;
    for (uint32_t bank = 0; bank < 2; ++bank) {
        const uint64_t bank_start = bank * bank_bytes;
        const bool touched = bank_bytes != 0 && start < bank_start + bank_bytes && end > bank_start;
        if (touched && pelk_erase_flash_bank_sov8lan(hw, bank) != PELK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
