// Module 7's SPI-controller flash path: what the library drives itself
// through the MAC's SPI controller when no firmware serves the NVM (a blank
// flash, programming mode 4, or the flash debug mode, mode 1). Its decisions:
// docs/family-100g.md.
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
