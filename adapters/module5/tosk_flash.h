// The lowest flash layer of a 40-gigabit adapter: the programming mode, the
// flash window's address (from 0xBE484), identification by FLASHID and the
// chip table, the BAR cap and its alignment on MAC code 0x50001, sizing and
// mapping at opening, the size getters, the binary size search every probe
// shares, and the admin-command reads they probe with.
#pragma once

#include <cstdint>
#include <functional>

#include "tosk_private.h"
#include "vek_adapter.h"

#define VEK_TOSK_FLASH_NOT_MAPPED 0xC86A2031u
#define VEK_TOSK_FLASH_ID_HIDDEN 0xFEFEu

// The flash's erase sector, and how long a busy flash is waited for: retried
// every TOSK_FLASH_BUSY_RETRY_MS up to TOSK_FLASH_BUSY_LIMIT_MS.
constexpr uint32_t TOSK_SECTOR_BYTES = 4096;
constexpr uint32_t TOSK_FLASH_BUSY_RETRY_MS = 100;
constexpr uint32_t TOSK_FLASH_BUSY_LIMIT_MS = 180000;

extern "C" {

// 1 in blank-flash programming mode, else 0.
uint32_t _VekToskGetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskBaseDriverAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write);
VEK_STATUS _VekToskBaseDriverReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);

VEK_STATUS _VekToskStoreFlashAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskMapAndIdFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskAqDiscoverFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekToskBaseDriverGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);

VEK_STATUS _VekToskGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekToskGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
VEK_STATUS _VekToskGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info);
VEK_STATUS _VekToskGetFlashAddress(VEK_ADAPTER_HANDLE handle, void** mapped, uint64_t* physical);

// Flash reads the firmware carries out (normal mode).
VEK_STATUS _VekToskAqReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekToskAqReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekToskAqReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);

}  // extern "C"

// The binary size search shared by the firmware, SPI-controller and
// base-driver probes.
VEK_STATUS ToskBinarySearchFlashSize(const std::function<VEK_STATUS(uint32_t)>& probe,
                                     const std::function<bool(VEK_STATUS)>& fails, uint32_t* size);
