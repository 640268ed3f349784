// Programming a blank (or directly accessed) 40-gigabit flash: the valid
// shadow-RAM bank, section pointers, the bank's checksum, whole-image
// writes and sector rewrites of immediate fields and MAC addresses.
//
// The checksum leaves out the VPD and alternate auto-load areas and word 0x3F.
// An image larger than the flash is refused; the last SPI word is padded from
// 0xFF; module 0 of the image is found as its valid bank, since the module
// slots need a firmware. Sector rewrites use the SPI controller's sector write
// on MAC code 0x50003.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

// Flash offset of the one valid shadow-RAM bank (0 or 0x10000); both or
// neither valid: 0xC86A200F.
VEK_STATUS _VekToskBlankFlashGetShadowRamPointer(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekToskBlankFlashIsSectionInShadowRam(VEK_ADAPTER_HANDLE handle, uint16_t pointer, uint32_t* sector);
VEK_STATUS _VekToskBlankFlashGetSectionPointer(VEK_ADAPTER_HANDLE handle, uint32_t section, uint32_t* offset);
VEK_STATUS _VekToskBlankFlashCalculateChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekToskBlankFlashUpdateChecksum(VEK_ADAPTER_HANDLE handle);
// Flags: bit 0 skips the whole-flash erase, bit 1 the MAC preservation and
// the checksum update.
VEK_STATUS _VekToskWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekSdmWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekSdmWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                  VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskBlankFlashWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value);

}  // extern "C"
