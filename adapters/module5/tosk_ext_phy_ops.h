// The external PHYs of the 40-gigabit boards: the download-type PHY's reset
// and firmware download, the kind-1 PHY's EEPROM image and detection, the
// board PHY's firmware version, PHY-flash ownership, I2C through an MDIO
// port, the PHY ID NVM, and the access paths around the controller:
// bit-banged I2C with the combined protocol, I2C bytes by command register
// or admin command, the module type, PHY-interface ownership, the sideband
// fabric and the kind-2 PHY's reset and flash.
//
// The operations are installed by device ID (the external-PHY rows of the slot
// filler). The download-type PHY's image is checked (size a multiple of 4)
// before the first PHY write, since it is outside input. The kind-1 PHY's
// EEPROM image keeps byte 0 (the valid marker) at 0 until every other byte is
// in; its detection records the flagged MDIO port, whose I2C parameter
// register then carries every bit-banged transfer, and no flagged port is an
// error, not success, so a board without the PHY is not taken for one. The
// combined I2C protocol retries twice after a bus clear. A byte write through
// an MDIO port reads the aligned word and changes one byte. The PHY ID NVM
// images are at most 256 bytes. PHY-flash ownership takes NVM ownership first
// and gives it back when the PHY interface cannot be taken. The kind-2 boards
// serve the flash operations from the port that holds the PHY flash and select
// the previous PHY again afterwards.
#pragma once

#include <cstdint>

#include "vek_adapter.h"

extern "C" {

// ---- Download-type PHY (0x15FF)
VEK_STATUS _VekToskBcmResetPhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskBcmUploadFirmware(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t count,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskBcmUploadFirmwareModule(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* image, uint32_t count,
                                           VEK_PROGRESS_CALLBACK progress);

// ---- Board PHY firmware version (0x37D2, 0x1589)
VEK_STATUS _VekToskTinmarshGetPhyFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record);
VEK_STATUS _VekToskTinmarshGetPhyFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                         uint32_t text_size);

// ---- Kind-1 PHY EEPROM (0x37D3)
VEK_STATUS _VekToskCortinaReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t count,
                                             VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskCortinaWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t count,
                                              uint32_t unused, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskCortinaDetectI2CPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description);

// ---- PHY-flash ownership (0x37D1, 0x37D3)
VEK_STATUS _VekToskAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);

// ---- I2C through the command register of an MDIO port (0-3)
VEK_STATUS _VekToskWriteI2CWordByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                          uint16_t data);
VEK_STATUS _VekToskReadI2CWordByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                         uint16_t* data);
VEK_STATUS _VekToskWriteI2CByteByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                          uint8_t value);
VEK_STATUS _VekToskReadI2CByteByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                         uint8_t* value);
VEK_STATUS _VekToskWaitForI2CCommandReady(VEK_ADAPTER_HANDLE handle, uint8_t port);

// ---- PHY ID NVM (MAC code 0x50003)
VEK_STATUS _VekToskGetPhyIdNvmConfiguration(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekToskIsPhyIdNvmSupported(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReadPhyIdNvm8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekToskWritePhyIdNvm8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekToskReadPhyIdNvmImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskWritePhyIdNvmImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                      VEK_PROGRESS_CALLBACK progress);

// ---- Helpers of the access paths
// The 8-bit sum of two bytes plus the carry out of bit 7.
uint8_t _VekToskAddWithCarry8(uint8_t first, uint8_t second);
// At most 1000 reads of the sideband command register until its busy bit
// clears; the last value read goes to `status` when asked.
VEK_STATUS _VekToskWaitForSidebandDone(VEK_ADAPTER_HANDLE handle, uint32_t* status);

// ---- Bit-banged I2C on the recorded MDIO port's I2C parameter register
// The steps work on the register value the caller keeps: each write is a
// read-modify-write of it followed by a posting flush.
void _VekToskI2cStart(VEK_ADAPTER_HANDLE handle, uint32_t* value);
void _VekToskI2cStop(VEK_ADAPTER_HANDLE handle, uint32_t* value);
void _VekToskI2cBusClear(VEK_ADAPTER_HANDLE handle, uint32_t* value);
VEK_STATUS _VekToskI2cSetData(VEK_ADAPTER_HANDLE handle, uint32_t* value, bool bit);
// The data line as read before the line was released.
bool _VekToskI2cSampleData(VEK_ADAPTER_HANDLE handle, uint32_t* value);
void _VekToskI2cRaiseClock(VEK_ADAPTER_HANDLE handle, uint32_t* value);
void _VekToskI2cLowerClock(VEK_ADAPTER_HANDLE handle, uint32_t* value);
VEK_STATUS _VekToskI2cClockOutBit(VEK_ADAPTER_HANDLE handle, uint32_t* value, bool bit);
VEK_STATUS _VekToskI2cClockInBit(VEK_ADAPTER_HANDLE handle, uint32_t* value, bool* bit);
VEK_STATUS _VekToskI2cClockOutByte(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t byte);
VEK_STATUS _VekToskI2cClockInByte(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t* byte);
VEK_STATUS _VekToskI2cGetAck(VEK_ADAPTER_HANDLE handle, uint32_t* value);
// A byte out, then the device's acknowledge.
VEK_STATUS _VekToskI2cWriteByteAck(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t byte);
// A byte in, then a 0 bit out.
VEK_STATUS _VekToskI2cReadByteAck(VEK_ADAPTER_HANDLE handle, uint32_t* value, uint8_t* byte);
VEK_STATUS _VekToskWriteI2CCombinedUnlocked(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device);
VEK_STATUS _VekToskReadI2CCombinedUnlocked(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device);
VEK_STATUS _VekToskWriteI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t value, uint8_t device);
VEK_STATUS _VekToskReadI2CCombined(VEK_ADAPTER_HANDLE handle, uint16_t reg, uint16_t* value, uint8_t device);

// ---- I2C bytes, the module EEPROM and the module type
VEK_STATUS _VekToskWriteI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t value);
VEK_STATUS _VekToskReadI2CByte(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t* value);
VEK_STATUS _VekToskWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t value);
VEK_STATUS _VekToskReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t* value);
VEK_STATUS _VekToskWaitI2cCommandDone(VEK_ADAPTER_HANDLE handle);
// 1 optical, 0 copper or backplane, 3 a direct-attach module, 2 unknown.
uint32_t _VekToskGetSfpType(VEK_ADAPTER_HANDLE handle);

// ---- PHY-interface ownership and the sideband fabric
VEK_STATUS _VekToskAcquirePhyInterface(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReleasePhyInterface(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t destination,
                                        uint32_t* value);
VEK_STATUS _VekToskWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t destination,
                                         uint32_t value);

// ---- Kind-2 PHY: reset and its flash, searched on PHY ports 0-3
VEK_STATUS _VekToskAquantiaResetPhy(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskAqantiaAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskAqantiaReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskDetectPhyFlash(VEK_ADAPTER_HANDLE handle, VEK_PHY_FLASH_INFO* description);
VEK_STATUS _VekToskErasePhyFlash(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekToskReadPhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekToskWritePhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekToskReadPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t size,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekToskWritePhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, BOOLEAN erase_first,
                                      VEK_PROGRESS_CALLBACK progress);

}  // extern "C"
