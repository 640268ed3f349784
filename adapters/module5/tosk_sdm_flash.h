// The flash of the second 40-gigabit MAC generation (MAC code 0x50003),
// reached through its SPI controller: reads, writes, sector and whole-flash
// erase, the flash size found by a binary search, and the size getters of
// its re-mapping.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

VEK_STATUS _VekSdmSpiReadFlash(VEK_ADAPTER_HANDLE handle, uint32_t offset, void* buffer, uint32_t count);
VEK_STATUS _VekSdmSpiWriteFlash(VEK_ADAPTER_HANDLE handle, uint32_t offset, const void* data, uint32_t count);
VEK_STATUS _VekSdmSpiReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekSdmSpiReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekSdmSpiWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekSdmEraseFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector);
VEK_STATUS _VekSdmWriteFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data, uint32_t size);
VEK_STATUS _VekSdmEraseFlashImage(VEK_ADAPTER_HANDLE handle);

VEK_STATUS _VekSdmDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekSdmBaseDriverDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekSdmGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekSdmBaseDriverGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);

}  // extern "C"
