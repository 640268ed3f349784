// Module 7's SPI-controller flash path: what the library drives itself
// when the firmware cannot serve the NVM (a blank flash, programming mode
// 4, or the flash debug mode, programming mode 1).
//
// on a blank flash (programming mode 4) and in the flash debug mode (mode 1)
// no firmware serves NVM commands, so the library moves the flash through the
// MAC's SPI controller 0xB7020-0xB7300: blocks of 4 to 64 bytes in whole
// dwords inside one 64-byte block (anything else answers 1 before the
// controller is touched), 4 KB sector erases, sector rewrites that read the
// sector first, the size found by twelve probing reads (8 MB down to 4 KB
// steps; in mode 0 the firmware's admin-command flash read, whatever window is
// mapped), the flash identity 0xFAFA, the shadow-RAM checksum, MAC addresses
// and immediate fields rewritten sector by sector, and whole images written
// block by block with erased blocks skipped. Reads, writes and erases are
// tried four times, busy or not (a write the controller saw miscounted is not:
// the same counts would go again). Decisions: an image larger than the flash
// is refused with 0xC86A2010 before anything is erased, and the last block of
// an image is filled up with 0xFF, never read past the image's end; the
// discovery without flash ownership returns the ownership failure (a size from
// probes nobody guarded is not one to map); a MAC location is a word of the
// valid shadow-RAM bank, so its bytes are written into that bank (bank 0 alone
// would leave the active copy as it was); on a blank flash the shared code's
// NVM set-up never ran, so the checksum takes the shadow-RAM size from the NVM
// status register read at opening; an immediate field is looked up through the
// first bank's pointer word. The opening with the flash level runs the
// identification after the programming mode is known; release unmaps a flash
// window it mapped. The slots 170, 225 and 348 (mode 4, shadow-RAM level) and
// 186, 215, 219, 220 and, without a mapped window, 205-207 (modes 1 and 4,
// flash level) are filled after the groups. Keeping the MACs of a flash that
// holds an image copies them into the image's shadow-RAM module (module 0 of
// the combined image) and redoes the image's PFA checksum with the same code
// as the firmware path's image writes (`merx_flash_update.cpp`); an image
// without a PFA checksum TLV is refused before anything is erased.
#pragma once

#include <cstdint>

#include "merx_i.h"

// Bits of the block's `flash_flags`.
#define MERX_FLASH_SIZE_UPDATED 0x01u  // the debug mode's real size was discovered
#define MERX_FLASH_MAPPING 0x02u       // the flash window may be mapped (opened with the flash level)

#define MERX_SPI_FLASH_ID 0xFAFAu


extern "C" {

uint32_t _VekMerxSpiWaitForNotBusy(VEK_ADAPTER_HANDLE handle, uint32_t total_us, uint32_t step_us);
VEK_STATUS _VekMerxSpiReadBlock(VEK_ADAPTER_HANDLE handle, uint32_t address, void* buffer, uint32_t count);
VEK_STATUS _VekMerxSpiWriteBlock(VEK_ADAPTER_HANDLE handle, uint32_t address, const void* data, uint32_t count);
VEK_STATUS _VekMerxSpiWriteFlashDword(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t data);
VEK_STATUS _VekMerxSpiReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value);
VEK_STATUS _VekMerxSpiReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t* value);
VEK_STATUS _VekMerxSpiReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value);
VEK_STATUS _VekMerxSpiEraseSector(VEK_ADAPTER_HANDLE handle, uint32_t sector);
VEK_STATUS _VekMerxSpiReadFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, uint8_t* buffer, uint32_t* length);
VEK_STATUS _VekMerxSpiWriteFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data,
                                       uint32_t length);
VEK_STATUS _VekMerxSpiEraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSpiWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, uint32_t flags,
                                        VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekMerxSpiWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                      VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekMerxDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekMerxSpiGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekMerxMapAndIdFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSpiGetShadowRamValidBankOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekMerxSpiCalculateChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum);
VEK_STATUS _VekMerxSpiUpdateChecksum(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekMerxSpiWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac, uint32_t index);
VEK_STATUS _VekMerxSpiWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value);
VEK_STATUS _VekMerxSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports);

}  // extern "C"
