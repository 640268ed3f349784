// The NVM of an external PHY: the SPI flash behind the NVR interface of a
// flash PHY, the EEPROM behind the register interface of a register-EEPROM
// PHY, and the PHY firmware versions. The 10- and 40-gigabit families put
// these into their PHY-NVM slots according to the PHY they find; the 16- and
// 32-bit PHY flash accessors suit any family with PHY flash byte slots.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

// The PHY firmware version record of GetPhyFirmwareVersionEx: five
// components, each with its present flag in bit 31 and its value in 30..0.
struct VEK_PHY_FIRMWARE_VERSION {
    uint32_t Components[5];
};
#define VEK_PHY_VERSION_PRESENT 0x80000000u
#define VEK_PHY_VERSION_KIND_DEFAULT 0u

#define VEK_CONFIGURATION_FAILED 0xC86A0006u
#define VEK_HARDWARE_FAILURE 0xC86A2019u
#define VEK_FLASH_NOT_ERASED 0xC86A2025u

extern "C" {

// ---- The flash PHY (NVR interface) ----
VEK_STATUS _VekAquantiaGetExternalPhyFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version);
VEK_STATUS _VekAquantiaPreparePhyFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekAquantiaReleasePhyFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekAquantiaResetPhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekAquantiaDetectPhyFlash(VEK_ADAPTER_HANDLE handle, VEK_PHY_FLASH_INFO* description);
VEK_STATUS _VekAquantiaErasePhyFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekAquantiaReadPhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekAquantiaWritePhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekAquantiaReadPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekAquantiaWritePhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                          BOOLEAN erase_first, VEK_PROGRESS_CALLBACK progress);
// The NVR steps a family's own flash routines build on: the configuration
// register's data, dummy and address byte counts, the flash address the next
// command sends, the flash's status byte, and whether the flash is busy
// (true also when its status cannot be read).
VEK_STATUS _VekAquantiaChangePhyNvrConfig(VEK_ADAPTER_HANDLE handle, uint32_t data_bytes, uint32_t dummy_bytes,
                                          uint32_t address_bytes);
VEK_STATUS _VekAquantiaSetPhyFlashOffset(VEK_ADAPTER_HANDLE handle, uint32_t offset);
VEK_STATUS _VekAquantiaGetPhyFlashControl(VEK_ADAPTER_HANDLE handle, uint8_t* flash_status);
bool _VekAquantiaIsPhyFlashBusy(VEK_ADAPTER_HANDLE handle);
// One 256-byte page at `position` of the image, four bytes per NVR command;
// the fallback of private slot 28.
VEK_STATUS _VekGenericWriteAquantiaPhyFlashPage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                                uint32_t position);
// Private slot 28's wrapper: the family's page write unless it answers
// 0xC86A0003, else the generic one.
VEK_STATUS VekWriteAquantiaPhyFlashPage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                        uint32_t position);

// ---- 16- and 32-bit PHY flash accessors over the byte slots (big-endian) ----
VEK_STATUS _VekReadPhyFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekReadPhyFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekWritePhyFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekWritePhyFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

// ---- Firmware versions ----
VEK_STATUS _VekCortinaGetPhyFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version);
VEK_STATUS _VekCortinaGetPhyFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record);
VEK_STATUS _VekCortinaGetPhyFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                    uint32_t text_size);
VEK_STATUS _VekTinmarshGetPhyFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record);
VEK_STATUS _VekTinmarshGetPhyFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                     uint32_t text_size);

// ---- The register-EEPROM PHY ----
VEK_STATUS _VekCortinaDetectI2CPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description);
VEK_STATUS _VekCortinaDetectMdioPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description);
uint32_t _VekCortinaGetI2CPhyAddress(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekCortinaReadI2CPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekCortinaReadI2CPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg,
                                             uint16_t* value);
VEK_STATUS _VekCortinaWriteI2CPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekCortinaWriteI2CPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg,
                                              uint16_t value);
VEK_STATUS _VekCortinaReadMdioPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekCortinaWriteMdioPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekCortinaReadPhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekCortinaWritePhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekCortinaReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekCortinaWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                          uint32_t reserved, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekCortinaErasePhyEeprom(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekCortinaReloadPhyEeprom(VEK_ADAPTER_HANDLE handle);

}  // extern "C"
