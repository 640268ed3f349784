// The 40-gigabit flash modules: which modules an adapter has in its target
// layout, their pointer words, sizes and places in the flash or in an
// image, the layout and the update an image needs, the NVM bank switch and
// the check of an image against the flash; then the module transfers
// through the firmware (reads in pieces, FPA erase, whole-module writes
// with their completion events) and through the base driver.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// Module ids with a role of their own.
#define TOSK_MODULE_SHADOW_RAM 0u
#define TOSK_MODULE_OPTION_ROM 7u
#define TOSK_MODULE_PHY_IMAGE 9u
#define TOSK_MODULE_METADATA 12u
#define TOSK_MODULE_NVM_BANK 14u
#define TOSK_MODULE_EMP_IMAGE 20u
#define TOSK_MODULE_RO_UPDATE 36u

// Update types an image needs.
#define TOSK_UPDATE_FLAT 1u
#define TOSK_UPDATE_STRUCTURED 2u
#define TOSK_UPDATE_TO_FLAT 3u
#define TOSK_UPDATE_TO_STRUCTURED 4u

// The bytes of one NVM bank in the flash.
constexpr uint32_t TOSK_BANK_BYTES = 0x10000u;

#define VEK_LOWER_SECURITY_REVISION 0xC86A205Au
#define VEK_TOSK_ADAPTER_RESET_FAILED 0xC86A2005u

extern "C" {

VEK_STATUS _VekToskIsFlatNvm(VEK_ADAPTER_HANDLE handle, BOOLEAN* flat, uint8_t* image, uint32_t image_size);
BOOLEAN _VekToskIsTransitionFwLoaded(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekToskIsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekToskIsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
// The slot's output is the 16-bit shadow-RAM word number.
VEK_STATUS _VekToskGetFlashModulePointerOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
VEK_STATUS _VekToskGetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekToskGetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size);
VEK_STATUS _VekToskGetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekToskGetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** data, uint32_t* module_size);
VEK_STATUS _VekToskGetRequiredUpdateType(VEK_ADAPTER_HANDLE handle, uint32_t* type, uint8_t* image,
                                         uint32_t image_size);
VEK_STATUS _VekToskGetModuleFpaType(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* fpa);
BOOLEAN _VekToskIsFlashModulePointer(VEK_ADAPTER_HANDLE handle, uint32_t flash_fw_version, uint32_t word);
VEK_STATUS _VekToskSwitchNvmBank(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image,
                                          uint32_t image_size);
VEK_STATUS _VekToskIsAdaptiveNvmEnabled(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                        BOOLEAN* image_flag, BOOLEAN* flash_flag);
// The running firmware's version as major << 16 | minor: from the admin
// queue's handshake on a flat NVM, else from the EMP image's header.
VEK_STATUS _VekToskGetFlashFwVersion(VEK_ADAPTER_HANDLE handle, uint32_t* version);
// The firmware version an image's EMP image carries, in the same form.
VEK_STATUS _VekToskGetFlashFwVersionFromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                              uint32_t* version);
// Refreshes the firmware's capability records (the security-revision check
// among them).
VEK_STATUS _VekToskDiscoverCapabilities(VEK_ADAPTER_HANDLE handle);

// Module transfers through the firmware.
VEK_STATUS _VekToskReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekToskEraseFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekToskWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t preservation,
                                    uint8_t* data, uint32_t* size);
VEK_STATUS _VekToskUpdateFlashModuleEx(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t preservation,
                                       uint32_t offset, uint8_t* data, uint32_t size);
VEK_STATUS _VekToskUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t size);

// Module transfers through the base driver (driverless mode).
VEK_STATUS _VekToskBaseDriverReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                             uint8_t* buffer, uint32_t length);
VEK_STATUS _VekToskBaseDriverWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module,
                                              uint8_t preservation, BOOLEAN partial, uint8_t* data, uint32_t size);
VEK_STATUS _VekToskBaseDriverUpdateFlashModuleEx(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module,
                                                 uint8_t preservation, BOOLEAN partial, uint8_t* data,
                                                 uint32_t size);
// The offset argument only says whether the write is partial.
VEK_STATUS _VekToskBaseDriverUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                               uint8_t* data, uint32_t size);
VEK_STATUS _VekToskBaseDriverEraseFpa(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekToskBaseDriverCloseWrite(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
// The driver's 16-byte feature record; `size` at least 16, set to 16.
VEK_STATUS _VekToskBaseDriverGetDriverFeatures(VEK_ADAPTER_HANDLE handle, uint32_t* buffer, uint32_t* size);

// The shadow-RAM map version (word 0x29; 0xFFFF: none) and the second map
// word (0x2B; 0xFFFF read as 0), from an image of `count` words or the device.
VEK_STATUS _VekToskGetNvmMapVersion(VEK_ADAPTER_HANDLE handle, uint16_t* map_version, uint16_t* second,
                                    const uint16_t* image, uint32_t count);

}  // extern "C"

// The module pointer byte a firmware or base-driver NVM command addresses
// a module by: 0 for the shadow RAM, 1 for the read-only update module,
// else its pointer word.
VEK_STATUS ToskModulePointerByte(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* pointer);
// The pointer byte of the FPA that stages a module's updates.
VEK_STATUS ToskFpaPointerByte(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* pointer);
// The failure notes of the module transfers (flash-access and
// diagnostic-failure categories): a function's failure, and a module update's.
void ToskLogFailure(const char* function, VEK_STATUS status);
void ToskLogModuleUpdateFailure(const char* function, VEK_STATUS status, VEK_FLASH_MODULE module);
