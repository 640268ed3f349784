// The RPX package slots of module 7 and their statuses.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

#define VEK_MERX_RPX_NOT_LOADED 0xC86A1020u
#define VEK_MERX_RPX_ALREADY_LOADED 0x086A1021u
#define VEK_MERX_RPX_SECURITY 0xC86A1022u
#define VEK_MERX_RPX_NO_INFORMATION 0xC86A1023u
#define VEK_MERX_RPX_BAD 0xC86A1024u
#define VEK_MERX_RPX_UNREADABLE 0xC86A1025u
#define VEK_MERX_RPX_NO_LOCK 0xC86A1026u

extern "C" {
// `information`: 36 bytes, four version bytes and a 32-byte name.
VEK_STATUS _VekMerxGetRPXPackageInfoFromBuffer(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                               void* information);
VEK_STATUS _VekMerxGetRPXPackageInfo(VEK_ADAPTER_HANDLE handle, void* information);
VEK_STATUS _VekMerxWriteRPXPackage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size);
VEK_STATUS _VekMerxReadRPXPackageSelected(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size);
VEK_STATUS _VekMerxTestRPXPackage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size);
}

// Group A: the five package slots.
void MerxFillPackageSlots(VEK_ADAPTER_FUNCTIONS& slots);
