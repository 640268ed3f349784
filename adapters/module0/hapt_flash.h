// Module 0: the flash: location and identification, the Q401 and Q406 flash,
// the integrated hub's flash and controller, and the NVM kept in flash.
#pragma once

#include <cstdint>

#include "hapt_i.h"
#include "vek_flash.h"

// The hub flash controller inside the register set (codes 57 and 58) and the
// register whose bits 5:1 give those parts' NVM bank size in K words less one.
constexpr uint32_t kVekHubControllerInRegisters = 0xE000;
// The field counts from zero: a register reading of 0x06 holds 3 in bits 5:1 and means 4 K words,
// which is 8 KB for each bank.
constexpr uint32_t kVekHubBankSizeRegister = 0x000C;

extern "C" {

// Flash location and identification.
VEK_STATUS _VekHaptLocateFlash(VEK_ADAPTER_STRUCTURE* adapter, const VEK_DEVICE* device);
// The hub's bank erases and the Q313/Q314 erase call this first and drop its status; they read
// FlashInfo only afterwards, so a change to what it leaves there changes which regions and chips
// they accept.
VEK_STATUS _VekHaptMapAndIdFlash(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info);
void _VekHaptInitSerialFlashInterface(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptInitFlswRegisters(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
void _VekHaptSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekQ401IdentifyProtectedFlash(VEK_ADAPTER_STRUCTURE* adapter);
uint32_t _VekQ401GetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle);
// The Q313/Q314 identification calls this when the chip has been identified but the NVM is not
// valid.
VEK_STATUS _VekHaptSetFlashOpcodesInRegisterSet(VEK_ADAPTER_STRUCTURE* adapter);
uint32_t _VekHaptGetEepromFlashSize(VEK_ADAPTER_HANDLE handle);
// For an unshared Q313/Q314 flash that could not be identified, this answer picks the source of
// the chip's ID: a valid NVM means the configuration is read, an invalid one leaves only the trial
// with test commits.
BOOLEAN _VekHaptIsEepromValid(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekHaptGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
VEK_STATUS _VekHaptGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped);
VEK_STATUS _VekHaptGetFlashOffset(VEK_ADAPTER_HANDLE handle, uint32_t* offset);
VEK_STATUS _VekHaptReadFlashIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekHaptReadFlashIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekHaptReadFlashIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekHaptWriteFlashIo8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekHaptWriteFlashIo16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekHaptWriteFlashIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptEnableFlashWrites(VEK_ADAPTER_HANDLE handle);
// The Q313/Q314 chip erase ends with this call, after its fixed wait, so writes are not disabled
// while the erase is still given time.
VEK_STATUS _VekHaptDisableFlashWrites(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptRegisterSetEraseFlashImage(VEK_ADAPTER_HANDLE handle);

// The Q401 and Q406 flash: modules, slots by programming mode, ownership,
// module reads, verification, erase, updates and image writes.
BOOLEAN _VekQ401IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekQ406IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
BOOLEAN _VekQ401IsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module);
VEK_STATUS _VekQ401GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
VEK_STATUS _VekQ406GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word);
VEK_STATUS _VekQ401GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekQ406GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size);
VEK_STATUS _VekQ401GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t length, uint32_t* size);
VEK_STATUS _VekQ406GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t length, uint32_t* size);
VEK_STATUS _VekQ401GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekQ406GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset);
VEK_STATUS _VekQ401GetFlashModuleOffsetFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                  uint32_t length, uint32_t* offset);
VEK_STATUS _VekQ406GetFlashModuleOffsetFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                  uint32_t length, uint32_t* offset);
VEK_STATUS _VekQ401GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t length, uint8_t** start, uint32_t* size);
VEK_STATUS _VekQ406GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t length, uint8_t** start, uint32_t* size);
BOOLEAN _VekQ401IsRegionProtected(VEK_ADAPTER_HANDLE adapter, uint32_t offset, uint32_t length);
BOOLEAN _VekQ406IsRegionProtected(VEK_ADAPTER_HANDLE adapter, uint32_t offset, uint32_t length);
VEK_STATUS _VekQ401WriteFlashRegionWithProtectionCheck(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                                       uint32_t offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ406WriteFlashRegionWithProtectionCheck(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                                       uint32_t offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekHaptUpdateChecksumInImage(void* image);
VEK_STATUS _VekQ401AcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN for_writing);
VEK_STATUS _VekQ401ReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekQ406ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length);
VEK_STATUS _VekVerifyFlashQ401(VEK_ADAPTER_HANDLE handle, uint32_t ignored, uint8_t* image, uint32_t length,
                               uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVerifyFlashQ406(VEK_ADAPTER_HANDLE handle, uint32_t ignored, uint8_t* image, uint32_t length,
                               uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVerifyNvmQ401(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t* ignored,
                             uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekVerifyNvmQ406(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t* ignored,
                             uint32_t* failing, VEK_PROGRESS_CALLBACK progress);
void _VekQ401InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter);
void _VekQ406InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekQ401EraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekQ401WriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ401WriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ401WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t flash_offset,
                                    uint8_t* data, uint32_t* length);
VEK_STATUS _VekQ401UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length);
VEK_STATUS _VekQ406UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length);
VEK_STATUS _VekQ401WriteSharedFlashModules(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ406WriteSharedFlashModules(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ401WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekQ406WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekHaptSaveMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* destination, BOOLEAN copy);

// The integrated hub's flash through the shared code's controller routines.
VEK_STATUS _VekSov8ReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
// The offset is in bytes, while the shared routine counts 16-bit words. An odd offset therefore
// reads the word that holds it: 0x101 gives the word at 0x100.
VEK_STATUS _VekSov8ReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
// Two word reads make up the value, which is stored even when one of them fails, with 0 for the
// half not read; look at the status before using it.
VEK_STATUS _VekSov8ReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekSov8WriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekSov8WriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
// The two halves are programmed one after the other, so a failure can leave the low word changed
// and the high word as it was.
VEK_STATUS _VekSov8WriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// Erases bank 0 and then bank 1. A failure at bank 0 returns before bank 1 is tried, so the NVM
// may be left half erased.
VEK_STATUS _VekSov8EraseFlashImage(VEK_ADAPTER_HANDLE handle);
// The smallest unit is a whole NVM bank, so a request for a few bytes clears everything else in
// that bank; a caller that needs the rest must save it first.
VEK_STATUS _VekSov8EraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);

// The hub flash controller's software-sequenced cycles.
uint8_t _VekSovFlashControlReadSsStatus(VEK_ADAPTER_HANDLE handle);
// A done or error flag is cleared by writing it as 1, as the idle wait does, so the value is not a
// plain store.
void _VekSovFlashControlWriteSsStatus(VEK_ADAPTER_HANDLE handle, uint8_t status);
// Returns the 24 control bits moved down to bit 0, without the status byte that shares their
// dword. The cycle table and the start bit are expressed in this shifted form.
uint32_t _VekSovFlashControlReadSsControl(VEK_ADAPTER_HANDLE handle);
void _VekSovFlashControlWriteSsControl(VEK_ADAPTER_HANDLE handle, uint32_t control);
void _VekSovFlashControlWriteOpcodeTypes(VEK_ADAPTER_HANDLE handle, uint16_t types);
// The two dwords hold eight opcodes, lowest byte first. A cycle selects its opcode by place in
// this menu, so changing the order here means changing the cycle table too.
void _VekSovFlashControlWriteOpcodeMenu(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high);
// Must succeed before the address, data or control of a new cycle is programmed. VEK_TIMEOUT means
// the controller stayed busy for the whole poll limit.
VEK_STATUS _VekSovFlashControlWaitIdle(VEK_ADAPTER_HANDLE handle);
// Starts the cycle that is already programmed, so address, data and control have to be in place.
// The limit counts polls about a microsecond apart.
VEK_STATUS _VekSovFlashControlRunCycle(VEK_ADAPTER_HANDLE handle, uint32_t limit);
// Does not check the handle; the write enable and the region erase do so before they call it.
VEK_STATUS _VekSovFlashControlUnprotect(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlSSReadData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
// Programs one byte, the low 8 bits of the value, whatever the width of the parameter suggests.
VEK_STATUS _VekSovFlashControlSSWriteData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// Works in the chip's large erase units, so the chip information has to be filled in first;
// without a large erase size nothing is erased.
VEK_STATUS _VekSovFlashControlSSEraseFlash(VEK_ADAPTER_HANDLE handle);
// The opcode used is the small erase opcode that the identification placed in the menu, so the
// chip has to be identified before this is called.
VEK_STATUS _VekSovFlashControlSSEraseRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
VEK_STATUS _VekSovFlashControlWriteEnable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekSovFlashControlWriteDisable(VEK_ADAPTER_HANDLE handle);
// Uses whatever ID opcode the menu holds at the time. The caller gives *id a starting value,
// because it is looked at even when the cycle fails.
VEK_STATUS _VekSovFlashControlSSReadId(VEK_ADAPTER_HANDLE handle, uint16_t* id);
// Replaces slots in the adapter's function table, so later flash calls through those slots run
// software-sequenced cycles.
void _VekSovInitFlashControlFunctions(VEK_ADAPTER_HANDLE handle);
// Besides finding the chip it leaves the controller's opcode menu and prefix opcodes set up for
// it, which the erase and program cycles rely on.
VEK_STATUS _VekSovFlashControlIdentifyFlash(VEK_ADAPTER_HANDLE handle);
// On success the three flash sizes come from the descriptor. On a missing signature they stay as
// they were, though the accessor slots may already have been replaced.
VEK_STATUS _VekSovDetectDescriptorFlash(VEK_ADAPTER_HANDLE handle);

// The Q313/Q314 NVM kept in flash.
BOOLEAN _VekHaptIsFlashBasedEeprom(VEK_ADAPTER_STRUCTURE* adapter);
// Runs after the bit-banged identification, whose result is passed in, and decides between the
// configured chip, the trial and the fixed values of a shared flash.
void _VekHaptIdentifySarnFlash(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN identified);
// Changes nothing in the NVM: size and ID are both derived from register fields, so this is the
// choice whenever the NVM is valid.
VEK_STATUS _VekHaptGetConfiguredSarnFlashIdAndSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* id);
// Rewrites and commits the NVM while it runs, so the identification calls it only when the adapter
// was opened with VEK_INIT_NVM_CHANGE. If no candidate works, the size comes back as 0 and the ID
// as 0xFFFF.
VEK_STATUS _VekHaptGetSarnFlashIdAndSize(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* id);
// One step of the trial. It expects the two marker bytes to have been programmed to 0 beforehand,
// since its verdict rests on their being erased.
VEK_STATUS _VekHaptFillAndCommitShadowRam(VEK_ADAPTER_STRUCTURE* adapter, uint8_t chip_erase, uint8_t sector_erase,
                                          uint32_t sector_size, uint8_t not_sst);
// Finds only the maker's half of the ID, from the sector erase opcode, and leaves the chip
// information alone when that opcode is unknown.
VEK_STATUS _VekHaptGetSharedFlashIdFromRegisterSet(VEK_ADAPTER_STRUCTURE* adapter);
// Refuses a shared flash with VEK_FLASH_WRITE_FAILED.
VEK_STATUS _VekHaptSarnEraseFlashImage(VEK_ADAPTER_HANDLE handle);
// The image is given without the first 8 KB: byte 0 of the image lands at flash offset 0x2000, and
// the chip must have room for both.
VEK_STATUS _VekHaptPennecWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekHaptPennecEraseFlashImage(VEK_ADAPTER_HANDLE handle);
// Moves the caller's start offset to match where the image write puts the image, so that
// verification does not compare the image with the kept 8 KB.
VEK_STATUS _VekHaptGetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                             uint32_t* start);

}  // extern "C"

// Flash constants that several of the module's files use.
namespace hapt {

// Debug masks: this one marks entry into a routine, the next one progress messages while the flash
// is being accessed.
constexpr VEK_DEBUG_PRINT_MASK kFlashEntryTrace = 0x10200;
constexpr VEK_DEBUG_PRINT_MASK kFlashAccessTrace = 0x80200;
// The module numbers as plain uint32_t, the type the combo image functions take, where the other
// module functions take VEK_FLASH_MODULE.
constexpr uint32_t kModuleFirmware = VEK_FLASH_MODULE_FIRMWARE;
constexpr uint32_t kModuleFreeArea = VEK_FLASH_MODULE_FPA;
constexpr uint32_t kModuleOptionRom = VEK_FLASH_MODULE_OPTION_ROM;
constexpr uint32_t kModuleShadowRam = VEK_FLASH_MODULE_SHADOW_RAM;

}  // namespace hapt
