// Flash chips: the built-in chip table, the optional external table read from
// "fparts.txt", the lookup by flash ID, storing an identified chip into an
// adapter's flash description, and the serial flash access over the four
// bit-banged lines that many adapters wire their SPI flash to.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_device.h"

// Declares how an adapter's flash chip is identified and how its flash is read, erased, written
// and verified. An ID read from the chip is matched to a chip row, whose sizes and opcodes become
// the adapter's flash description, which the serial erase and program steps depend on. Four access
// paths follow: bit-banged lines, the controller's software interface, a memory window and the OS
// base driver. Their single accesses share one shape (handle, offset, value), so the generic
// image, region and verify operations can run over whichever path the adapter's slots hold. The
// chip table globals are shared by every adapter in the process.
#define VEK_FLASH_ID_UNKNOWN 0x086A200Eu
// The codes from here on have their top two bits set (0xC8...), while VEK_FLASH_ID_UNKNOWN has
// them clear (0x08...), so a test of those bits alone does not class an unknown ID with these.
#define VEK_FLASH_TABLE_FILE_BAD 0xC86A1011u
#define VEK_FLASH_TABLE_FILE_MISSING 0xC86A1012u
#define VEK_FLASH_IMAGE_BAD 0xC86A2010u
#define VEK_EEPROM_SIZE_INCORRECT 0xC86A201Bu
#define VEK_FLASH_REGION_EMPTY 0xC86A2036u
#define VEK_FLASH_TOO_SMALL 0xC86A203Fu
#define VEK_SHADOW_RAM_POINTERS_CORRUPTED 0xC86A2038u

// Flash modules of the parts that keep NVM, option ROM and firmware in one
// flash.
#define VEK_FLASH_MODULE_SHADOW_RAM 0u
// Module numbers are sparse (0, 7, 20, 29), so they identify a module and cannot serve as indexes
// into a dense array.
#define VEK_FLASH_MODULE_OPTION_ROM 7u
#define VEK_FLASH_MODULE_FIRMWARE 20u
#define VEK_FLASH_MODULE_FPA 29u
#define VEK_FIRMWARE_AUTHENTICATION_FAILED 0xC86A2039u
#define VEK_PREVIOUS_FIRMWARE_UPDATE_PENDING 0xC86A203Au
#define VEK_FIRMWARE_AUTHENTICATION_TIMEOUT 0xC86A203Bu

// This is the declared bound of Global_FlashChipTable. When adding a row, raise it too; a
// definition with fewer initialisers than the bound still compiles and leaves zeroed rows at the
// end.
#define VEK_FLASH_CHIP_TABLE_ROWS 67
#define VEK_FLASH_GENERIC_ID 0xFDFDu
#define VEK_FLASH_TABLE_FILE_NAME "fparts.txt"
// Includes the terminator, so a scan width for the name must be one less, 49. Changing it also
// moves the fields after Name and can break the 84-byte size check.
#define VEK_FLASH_NAME_SIZE 50

// One row of the external table, as loaded from one line of the file.
struct VEK_FLASH_CHIP_EXTERNAL_ENTRY {
    // The Reserved members spell out the padding the compiler would otherwise insert, which keeps
    // the offsets visible: Name starts at 16 and takes 50 bytes, Reserved2 fills 66 and 67, and
    // WriteStrategy lands aligned at 68.
    uint16_t FlashId;
    uint16_t Reserved1;
    uint32_t Size;
    uint32_t SmallEraseSize;
    uint32_t LargeEraseSize;
    char Name[VEK_FLASH_NAME_SIZE];  // at most 49 characters and a terminator
    uint8_t Reserved2[2];
    // Valid values are 0 to 2; the line parser has a separate result for anything higher.
    uint32_t WriteStrategy;
    uint8_t ChipEraseOpcode;
    uint8_t SmallEraseOpcode;
    uint8_t LargeEraseOpcode;
    uint8_t ReadOpcode;
    uint8_t ProgramOpcode;
    uint8_t Reserved3;
    // For example, 0x5006 holds 0x06 as write enable and 0x50 as status-register write enable.
    // Reserved3 before it keeps this 16-bit field at the even offset 78.
    uint16_t WriteEnableOpcodes;  // low byte write enable, high byte status-register write enable
    uint8_t Unprotect;
    uint8_t Reserved4[3];
};
// The members add up to 84 with no hidden padding, so a changed, added or removed field that
// alters the row size stops the build here.
static_assert(sizeof(VEK_FLASH_CHIP_EXTERNAL_ENTRY) == 84, "an external chip row is 84 bytes");

// What one line of the parts file is.
#define VEK_FLASH_LINE_SKIPPED 0u  // a comment, empty or blank line
#define VEK_FLASH_LINE_ROW 1u      // a good row
#define VEK_FLASH_LINE_SHORT 2u    // fewer than 13 fields converted
#define VEK_FLASH_LINE_STRATEGY 3u  // write strategy above 2
#define VEK_FLASH_LINE_UNPROTECT 4u  // unprotect above 1
// One for each member of the external row that is not reserved, from FlashId to Unprotect. A new
// column needs this count, the row structure and the parser changed together.
#define VEK_FLASH_LINE_FIELDS 13

extern "C" {

extern const VEK_FLASH_CHIP_INFORMATION Global_FlashChipTable[VEK_FLASH_CHIP_TABLE_ROWS];
// A single writable row, unlike the const table above, so a pointer to it sees whatever is stored
// there next.
extern VEK_FLASH_CHIP_INFORMATION Global_FlashChipInformation;
// The pointer and the size below describe one table and must change together. Its rows have
// another type than the row pointer VekGetFlashChipTableEntry hands out, so an external row needs
// converting before it can be returned that way.
extern VEK_FLASH_CHIP_EXTERNAL_ENTRY* Global_FlashChipTableExternal;
extern uint32_t Global_FlashChipTableExternalSize;

// The chip table.
BOOLEAN VekGetFlashChipTableEntry(uint16_t* flash_id, const VEK_FLASH_CHIP_INFORMATION** row);
VEK_STATUS VekEnableExternalFlashTable();
void VekDisableExternalFlashTable();
VEK_STATUS _VekLoadExternalFlashTable(VEK_FLASH_CHIP_EXTERNAL_ENTRY* rows, uint32_t* count);
// Scans one line of the parts file (a terminated string). For a row, `row`
// holds it; `converted` gets the number of fields converted and `value` the
// out-of-bounds strategy or unprotect value.
uint32_t _VekParseExternalFlashLine(const char* line, VEK_FLASH_CHIP_EXTERNAL_ENTRY* row, int32_t* converted,
                                    uint32_t* value);
// The chip size is passed apart from the row, so a size detected from the chip can be given even
// where the row says otherwise.
VEK_STATUS VekSetFlashChipInformation(VEK_ADAPTER_STRUCTURE* adapter, const VEK_FLASH_CHIP_INFORMATION* row,
                                      uint32_t chip_size);
void VekDisableFlashWriteProtection(VEK_ADAPTER_HANDLE handle);
// Hands out a pointer to a constant string, unlike VekGetFlashChipIdString, which takes the
// caller's buffer. The caller must not write to the name.
VEK_STATUS VekGetFlashChipNameById(uint16_t flash_id, const char** name);
VEK_STATUS VekGetFlashChipIdString(VEK_ADAPTER_HANDLE handle, char* buffer, uint32_t* length);

// Serial flash: line primitives (no handle check).
void _VekSerialFlashSetChipSelect(VEK_ADAPTER_STRUCTURE* adapter, uint32_t level);
// SPI flash samples its input on the rising clock edge, so the data line has to be settled while
// the clock is still low; changing it after the edge would send the wrong bit.
void _VekSerialFlashSetDataOut(VEK_ADAPTER_STRUCTURE* adapter, uint32_t level);
uint32_t _VekSerialFlashReadDataIn(VEK_ADAPTER_STRUCTURE* adapter);
void _VekSerialFlashClockHigh(VEK_ADAPTER_STRUCTURE* adapter);
void _VekSerialFlashClockLow(VEK_ADAPTER_STRUCTURE* adapter);
void _VekSerialFlashShiftOutBit(VEK_ADAPTER_STRUCTURE* adapter, uint32_t bit);
// Serial flash takes the most significant bit first: 0x9F travels as 1 0 0 1 1 1 1 1.
void _VekSerialFlashShiftOutByte(VEK_ADAPTER_STRUCTURE* adapter, uint8_t byte);
VEK_STATUS _VekSerialFlashShiftOutDataByte(VEK_ADAPTER_STRUCTURE* adapter, uint8_t byte);
uint32_t _VekSerialFlashShiftInBit(VEK_ADAPTER_STRUCTURE* adapter);
// A serial flash drops its write-enable latch when a program, erase or status write completes, so
// the next such operation needs a new enable or the chip ignores it.
void _VekSerialFlashWriteEnable(VEK_ADAPTER_STRUCTURE* adapter);
void _VekSerialFlashWriteDisable(VEK_ADAPTER_STRUCTURE* adapter);
// By common serial flash convention, bit 0 is set while a program or erase is running. Until it
// clears, the chip does not accept ordinary reads or new writes, so callers poll it between
// operations.
uint8_t _VekSerialFlashReadStatusRegister(VEK_ADAPTER_STRUCTURE* adapter);
void _VekSerialFlashReadIdWord(VEK_ADAPTER_STRUCTURE* adapter, uint16_t* word);

// Serial flash: chip operations.
VEK_STATUS _VekSerialFlashIdentifyChip(VEK_ADAPTER_STRUCTURE* adapter);
// Answers a BOOLEAN and has the same parameters as the legacy variant below, so a failed JEDEC
// attempt can be followed by the older ID command with the same outputs.
BOOLEAN _VekSerialFlashReadJedecId(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* flash_id,
                                   const VEK_FLASH_CHIP_INFORMATION** row);
BOOLEAN _VekSerialFlashReadLegacyId(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* flash_id,
                                    const VEK_FLASH_CHIP_INFORMATION** row);
VEK_STATUS VekSerialReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS VekSerialReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS VekSerialReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS VekSerialReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t length, uint8_t* buffer, uint32_t offset,
                                  VEK_PROGRESS_CALLBACK progress, uint8_t progress_base);
VEK_STATUS VekSerialReadFlashFromStart(VEK_ADAPTER_HANDLE handle, uint32_t length, uint8_t* buffer);
// Programming NOR flash can clear bits but not set them: writing 0xF0 over 0x3C leaves 0x30. The
// target must be erased to 0xFF first unless the new value merely clears bits.
VEK_STATUS VekSerialWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS VekSerialWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS VekSerialWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// Block protection lives in the chip's status register, so erases and programs of protected blocks
// have no effect until it is lifted. Writing that register needs its own enable command first.
VEK_STATUS _VekSerialFlashWriteStatusRegister(VEK_ADAPTER_HANDLE handle, BOOLEAN unprotect);
// Erasing works on whole sectors, so a range that is not aligned touches its neighbours. With
// 0x1000-byte sectors, offset 0x1800 and length 0x1000 involve the sectors at 0x1000 and 0x2000.
// Offset comes before length here, and as both are uint32_t a swap compiles silently.
VEK_STATUS _VekSerialFlashEraseSectors(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
VEK_STATUS _VekSerialEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
// The opcode and sector size must describe the same erase. A length of 0x10000 in 0x1000-byte
// sectors takes 16 commands; a step larger than what the opcode erases would leave gaps of old
// data.
VEK_STATUS _VekSerialFlashEraseRange(VEK_ADAPTER_STRUCTURE* adapter, uint32_t length, uint8_t opcode,
                                     uint32_t sector_size);
VEK_STATUS _VekSerialFlashEraseBySectors(VEK_ADAPTER_STRUCTURE* adapter, uint32_t length);
VEK_STATUS _VekSerialEraseFlashImage(VEK_ADAPTER_HANDLE handle);
// Takes the first byte alone, so the rest of the page is shifted out afterwards in the same
// chip-select period. Page programming wraps inside the page: with 256-byte pages, 32 bytes
// started at 0xF0 put the last 16 at 0x00 to 0x0F, so a write must be split at page boundaries.
VEK_STATUS _VekSerialFlashStartPageProgram(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t first_byte);
// Auto-address-increment programming sends the address once, at the start, and it must be even
// because data goes in words. An odd final byte needs a partner; 0xFF leaves that partner's erased
// cell unchanged.
VEK_STATUS _VekSerialFlashAaiStart(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t word);
// Has no offset because the chip advances its own address after each word. The sequence stays open
// until a write disable ends it, so other commands must wait for that.
VEK_STATUS _VekSerialFlashAaiContinue(VEK_ADAPTER_STRUCTURE* adapter, uint16_t word);
VEK_STATUS _VekAtmelSerialFlashWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                          uint32_t flash_offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekSstSerialFlashWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                        uint32_t flash_offset, VEK_PROGRESS_CALLBACK progress);


// The flash software interface (FLSW): command, data and byte-count
// registers through which the controller reads, writes and erases.
VEK_STATUS _VekFlswSetByteCount(VEK_ADAPTER_STRUCTURE* adapter, uint32_t count);
// Carries no length, so the byte count has to be set beforehand with _VekFlswSetByteCount.
VEK_STATUS _VekFlswIssueCommand(VEK_ADAPTER_STRUCTURE* adapter, uint32_t opcode, uint32_t address);
// Reports through two channels: the status and the separate error flag. Callers need to look at
// both before trusting the data or starting the next command.
VEK_STATUS _VekFlswWaitForCompletion(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN* error);
VEK_STATUS _VekFlswFlashWriteEnable(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekFlswFlashWriteDisable(VEK_ADAPTER_HANDLE handle);
// The bytes come back in a single uint32_t, so count cannot usefully exceed 4; longer transfers
// must be split.
VEK_STATUS _VekFlswReadFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t* value);
VEK_STATUS _VekFlswWriteFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t value);
VEK_STATUS VekFlswReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS VekFlswReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS VekFlswReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS VekFlswWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS VekFlswWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS VekFlswWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekFlswReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                                 VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekFlswWriteFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, const uint8_t* data,
                                  VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekFlswReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress);
// The data pointer is not const, unlike in _VekFlswWriteFlashData, so callers should not assume
// the buffer comes back unchanged. Length precedes offset here, the reverse of the erase below.
VEK_STATUS _VekFlswWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekFlswEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t size);

// The flash mapped into a memory window of the device.
VEK_STATUS VekMemReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS VekMemReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS VekMemReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS VekMemWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS VekMemWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS VekMemWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
// The same signatures as the plain accessors, so either set fits the same slots. A semaphore taken
// for one access protects that access alone; a sequence that needs a consistent view must hold it
// throughout.
VEK_STATUS VekMemReadFlash8WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS VekMemReadFlash16WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS VekMemReadFlash32WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS VekMemWriteFlash8WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS VekMemWriteFlash16WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS VekMemWriteFlash32WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS VekMemReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                               VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekMemReadFlashImageWithSemaphore(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                             VEK_PROGRESS_CALLBACK progress);

// Flash and registers through the OS base driver: NVM module 0, the flash at
// the family's flash offset.
VEK_STATUS _VekBaseDriverReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value);
VEK_STATUS _VekBaseDriverReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value);
VEK_STATUS _VekBaseDriverReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekBaseDriverWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value);
VEK_STATUS _VekBaseDriverWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);
VEK_STATUS _VekBaseDriverWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekBaseDriverReadRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekBaseDriverWriteRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekVarnBaseDriverReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length,
                                           uint8_t* buffer, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekBaseDriverReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                        VEK_PROGRESS_CALLBACK progress);
// Matches the parameter types of _VekVerifyFlash, so both fit one function pointer type. The
// second argument is the skip value there but is ignored here, so a caller cannot rely on it
// having an effect on this path.
VEK_STATUS _VekBaseDriverVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t ignored, uint8_t* image, uint32_t image_size,
                                     uint32_t* failing_offset, VEK_PROGRESS_CALLBACK progress);

// Generic image, region and NVM operations over whichever path the family
// put into the single-access slots.
VEK_STATUS VekGenericWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                     VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekGenericWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                       VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekGenericWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t offset,
                                      VEK_PROGRESS_CALLBACK progress);
// Length, offset and flags are adjacent uint32_t arguments, so the compiler will not catch them
// being passed in the wrong order.
VEK_STATUS VekGenericWriteFlashRegionEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t offset,
                                        uint32_t flags, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekGenericEraseFlashImage(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekGenericEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length);
VEK_STATUS VekGenericWriteSharedFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                           VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekGenericWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                             uint32_t flags, VEK_PROGRESS_CALLBACK progress);
// A mismatch is located by two outputs, and the offset has to be read together with the failing
// module.
VEK_STATUS VekGenericVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                               uint32_t* failing_module, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekGenericWriteFlashData(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                     uint32_t offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekSerialFlashUsingBarsWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                              uint32_t offset, VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekSlotFlashWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length, uint32_t offset,
                                   VEK_PROGRESS_CALLBACK progress);
// This and the two JEDEC writers below take no offset, so they suit whole images and cannot stand
// in for the region writers above.
VEK_STATUS _VekParallelFlashProgramVerifyWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekJedecFlashByteProgramWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                               VEK_PROGRESS_CALLBACK progress);
VEK_STATUS _VekJedecFlashPageWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                        VEK_PROGRESS_CALLBACK progress);
// Parallel flash flips a status bit on successive reads while it is busy, so two reads that agree
// on that bit mean the operation has ended.
VEK_STATUS _VekParallelFlashWaitToggle(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekJedecFlashChipErase(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekProgramVerifyFlashChipErase(VEK_ADAPTER_HANDLE handle);
// Takes neither image nor range, so the answer concerns the adapter's flash as a whole and not one
// particular write.
BOOLEAN _VekFlashNeedsErase(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekGetFlashIdAndSize(VEK_ADAPTER_HANDLE handle, uint32_t* size, uint16_t* id);
uint32_t _VekGetParallelFlashSize(uint16_t id);

// Verification of the flash against an image: whole, and one NVM module of a
// combined image.
VEK_STATUS _VekVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t skip, uint8_t* image, uint32_t image_size,
                           uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress);
// Needs the combined image as well as the module number, since the module's expected contents have
// to be located within that image before they can be compared.
VEK_STATUS _VekGenericVerifyNvmModule(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                      VEK_FLASH_MODULE module, uint32_t* mismatch_offset,
                                      VEK_PROGRESS_CALLBACK progress);

}  // extern "C"
