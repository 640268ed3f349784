// The 10-gigabit flash: its window and identification at opening, the size
// the device lets software use, ownership shared with the firmware, write
// enables, the Q502's erase through the flash-access register, and the Q503
// family's access through the firmware's flash commands, where the flash is
// not reached directly.
#include <cstring>

#include "shared/varn_manage.h"
#include "shared/varn_osdep.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFailureTrace = 0x880000;
constexpr VEK_DEBUG_PRINT_MASK kReinitTrace = 0x10200;

// Offset of the register that _VekVarnUpdateFlopRegister loads with the chip's erase opcodes.
constexpr uint32_t kFlop = 0x1013C;
// Length asked for in the first, short mapping of _VekVarnMapAndIdFlash. That mapping serves
// identification and is dropped before the flash is mapped at its final size.
constexpr uint32_t kIdentificationWindow = 0x5555;

// EEC.
constexpr uint32_t kEecWriteField = 0x30;
// Enable and disable are two values of the same two-bit field, so the field is cleared before
// either is set. OR-ing 0x10 onto an enabled field would give 0x30, which is neither of them.
constexpr uint32_t kEecWriteEnable = 0x20;
constexpr uint32_t kEecWriteDisable = 0x10;
constexpr uint32_t kEecFlashPresent = 0x100;

// The flash-access register.
constexpr uint32_t kFlaClock = 0x1;
constexpr uint32_t kFlaChipSelect = 0x2;
constexpr uint32_t kFlaDataOut = 0x4;
constexpr uint32_t kFlaDataIn = 0x8;
constexpr uint32_t kFlaRequest = 0x10;
constexpr uint32_t kFlaGrant = 0x20;
constexpr uint32_t kFlaDirectAccess = 0x40;
// The sector number takes nine bits from bit 20 up, which covers numbers 0 to 511 and so matches
// kSectors. At 4096 bytes each, that reaches 2 MB.
constexpr uint32_t kFlaSectorShift = 20;
constexpr uint32_t kFlaSectorMask = 0x1FFu << kFlaSectorShift;
constexpr uint32_t kFlaSectorErase = 1u << 29;
constexpr uint32_t kFlaBusy = 1u << 30;
constexpr uint32_t kFlaDeviceErase = 1u << 31;
// 10000 polls of 100 microseconds bound the wait for the grant at about one second.
constexpr uint32_t kFlaGrantPolls = 10000;
constexpr uint32_t kFlaGrantPollUs = 100;

// Ten tries with 800 ms after each failed one make about eight seconds before VEK_TIMEOUT.
constexpr uint32_t kOwnershipTries = 10;
constexpr uint32_t kOwnershipWaitMs = 800;
// One poll per millisecond, so an erase gets at least 100 seconds before it counts as failed. The
// limit serves both a single sector and the whole device.
constexpr uint32_t kEraseBusyPolls = 100000;
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kSectors = 512;
constexpr uint32_t kSectorsPerHold = 4;
constexpr uint32_t kHoldPauseMs = 5;

// The firmware's flash commands.
constexpr uint8_t kReadCommand = 0x30;
constexpr uint8_t kWriteCommand = 0x32;
constexpr uint8_t kEraseCommand = 0x35;
constexpr uint8_t kIdentityCommand = 0x37;
// 448 words. A full chunk with its header takes 12 + 1024 = 1036 bytes, so it fits both ways. If
// kChunkBytes is raised, it must still fit here together with kHeaderBytes.
constexpr uint32_t kCommandBufferBytes = 1792;
constexpr uint32_t kChunkBytes = 1024;
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kReadTimeoutMs = 500;
constexpr uint32_t kWriteTimeoutMs = 500;
constexpr uint32_t kEraseTimeoutMs = 1000;
constexpr uint32_t kIdentityTimeoutMs = 500;
constexpr uint32_t kWritePauseChunks = 10;
constexpr uint32_t kWritePauseMs = 8;
constexpr uint32_t kErasePauseMs = 10;
constexpr uint32_t kEraseGroupSectors = 3;
// Stands in for the chip id when the identity command fails or its reply does not carry the valid
// mark.
constexpr uint16_t kUnknownHostIfId = 0xFAFA;

// Programming modes of the Q503 family.
constexpr uint32_t kModeDirect = 0;
// These values leave out 3, which _VekQ503GetFlashProgrammingMode returns for an invalid handle.
constexpr uint32_t kModeFirmware = 1;
constexpr uint32_t kModeNoFlash = 2;
constexpr uint32_t kModeCorrupt = 4;

// Relies on the order of the VEK_MAC_TYPE enumerators: all that lie after the Q502, up to and
// including the Q503EM_A, count as family. A new enumerator placed in that range joins the family
// without any change here.
bool IsQ503Family(VEK_MAC_TYPE code) { return code > VEK_MAC_VARN_Q502 && code <= VEK_MAC_VARN_Q503EM_A; }

uint32_t Read(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }

// The offset of one register differs between parts, so it comes from the hardware block's own
// table. Without a hardware block the Q35x table is used, which keeps the lookup from
// dereferencing null.
uint32_t MvalOffset(VEK_ADAPTER_HANDLE handle, varn_mvals_entry entry) {
    varn_hw* hw = VarnHw(handle);
    return hw != nullptr ? varn_mval(hw, entry) : varn_mvals_q35x[entry];
}

uint32_t FlaOffset(VEK_ADAPTER_HANDLE handle) { return MvalOffset(handle, VARN_FLA); }
uint32_t EecOffset(VEK_ADAPTER_HANDLE handle) { return MvalOffset(handle, VARN_EEC); }

// FlashSize is taken as the length of the mapping, so it must still hold the mapped length here.
// Callers change FlashSize, and clear the physical address, after this call and not before.
// Clearing the pointer makes a second call do nothing.
void Unmap(VEK_FLASH_INFO& flash) {
    if (flash.MappedFlashAddress == nullptr) return;
    VekUnmapAddress(flash.MappedFlashAddress, flash.FlashPhysicalAddress, flash.FlashSize);
    flash.MappedFlashAddress = nullptr;
}

// 0x10000 << code, less a reserve unless the rule keeps the whole part. A
// reserve at least as large as the part leaves the part whole: software
// then still reaches a usable size.
uint32_t LessReserve(uint32_t size, uint32_t reserve, bool keep_whole) {
    // With a reserve of 0x20000, a size of 0x80000 becomes 0x60000, while 0x20000 stays 0x20000
    // instead of dropping to 0. The size test also keeps the unsigned subtraction from wrapping
    // for a part smaller than its reserve.
    return keep_whole || size <= reserve ? size : size - reserve;
}

// The word the PCIe section's pointer (word 0x06) leads to, seven words on.
bool SizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* word) {
    uint16_t pointer = 0;
    // If word 0x06 holds 0x20, the size word is word 0x27. A failure of either read returns false,
    // and each caller then falls back to 0x10000.
    if (VekReadEeprom16(handle, 0x06, &pointer) != VEK_SUCCESS) return false;
    return VekReadEeprom16(handle, pointer + 7u, word) == VEK_SUCCESS;
}

bool ChecksumValid(VEK_ADAPTER_HANDLE handle) { return _VekVarnValidateEepromChecksum(handle) == VEK_SUCCESS; }

// The size the device lets software use, as its straps or its NVM tell.
uint32_t DeviceFlashSize(VEK_ADAPTER_STRUCTURE* adapter) {
    const VEK_MAC_TYPE code = adapter->MacType;
    // Up to the Q351 the size code comes from the NVM, and an invalid checksum or a failed read
    // gives 0x10000, the smallest size the code can express. A size word of 0x0300 has code 3,
    // which gives 0x10000 << 3 = 0x80000. These parts have no reserve.
    if (code <= VEK_MAC_VARN_Q351) {
        uint16_t word = 0;
        if (!ChecksumValid(adapter) || !SizeWord(adapter, &word)) return 0x10000;
        return 0x10000u << ((word >> 8) & 7u);
    }
    // From here on the size comes from a register, so no checksum is involved. Code 4 in bits 8 to
    // 10 gives 0x100000, less the 0x20000 reserve 0xE0000; bit 13 keeps the whole size.
    if (code <= VEK_MAC_VARN_Q502) {
        const uint32_t value = Read(adapter, VARN_FLASH_SIZE_Q35X);
        const uint32_t size = 0x10000u << ((value >> 8) & 7u);
        return LessReserve(size, 0x20000, size == 0x10000 || size == 0x20000 || (value & 0x2000) != 0);
    }
    // The family's size code sits two bits lower, in bits 6 to 8, and its reserve is larger. A
    // value of 0x100 has code 4, which gives 0x100000 and, less 0x40000, 0xC0000; bit 2 keeps the
    // whole size.
    const uint32_t value = Read(adapter, VARN_FLASH_SIZE_Q503);
    const uint32_t size = 0x10000u << ((value >> 6) & 7u);
    return LessReserve(size, 0x40000, (value & 0x4) != 0);
}

uint32_t ProgrammingMode(VEK_ADAPTER_HANDLE handle) {
    // The order of the tests decides the mode: an absent flash wins over the direct-access bit,
    // and the firmware is asked only when neither settles it.
    if ((Read(handle, EecOffset(handle)) & kEecFlashPresent) == 0) return kModeNoFlash;
    if ((Read(handle, FlaOffset(handle)) & kFlaDirectAccess) != 0) return kModeDirect;
    // The firmware-status query says (and prints) whether the firmware is valid.
    uint32_t firmware = 1;
    // Only a query that succeeds and reports 0 gives the firmware mode. A query that fails, or one
    // that leaves the starting value of 1 in place, ends as corrupt.
    if (_VekQ503GetFirmwareStatus(handle, &firmware) == VEK_SUCCESS && firmware == 0) return kModeFirmware;
    return kModeCorrupt;
}

// ---- Firmware commands -------------------------------------------------------------------

// A command block: code, payload length (big-endian), 0xFF for "no
// checksum", then the command's bytes.
void StartCommand(uint8_t* bytes, uint8_t code, uint16_t payload) {
    // A payload of 1032 is 0x0408, so bytes 1 and 2 become 0x04 and 0x08. In the reply, byte 2
    // holds the command's status, so until SendCommand has succeeded that byte is still the low
    // half of the length and must not be read as a status.
    bytes[0] = code;
    bytes[1] = static_cast<uint8_t>(payload >> 8);
    bytes[2] = static_cast<uint8_t>(payload);
    bytes[3] = 0xFF;
}

// Puts the highest of the `count` low bytes first: 0x00012000 with a count of 4 gives 00 01 20 00,
// and 1024 with a count of 2 gives 04 00. Bits above the count are dropped.
void PutBigEndian(uint8_t* bytes, uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// Sends the block of `length` bytes (a multiple of 4) and leaves the reply
// in it; false when the command could not be carried out.
bool SendCommand(VEK_ADAPTER_HANDLE handle, uint8_t* bytes, uint32_t length, uint32_t timeout_ms) {
    // The block goes through an array of words because the host interface takes 32-bit words and a
    // byte buffer need not be aligned for them. `length` must not exceed kCommandBufferBytes, the
    // size of that array. The copy back happens on failure too, so after a false result the
    // block's contents mean nothing to the caller. Without a hardware block the bytes stay
    // untouched.
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return false;
    uint32_t words[kCommandBufferBytes / 4];
    std::memcpy(words, bytes, length);
    const int32_t status = varn_host_interface_command(hw, words, length, timeout_ms, true);
    std::memcpy(bytes, words, length);
    return status == VARN_SUCCESS;
}

// Ownership for writing covers reading as well, so a reader under either kind must not take the
// flash again, nor release it on its caller's behalf.
bool HoldsForReading(VEK_ADAPTER_HANDLE handle) {
    return handle->FlashInfo.FlashOwnedForReading || handle->FlashInfo.FlashOwnedForWriting;
}

VEK_STATUS FlashSizeOf(VEK_ADAPTER_HANDLE handle, uint32_t* size) { return VekGetFlashSize(handle, size); }

// The payload of 5 is the four address bytes and the sector count; the zeros after them fill the
// block to 12 bytes, a multiple of 4 as SendCommand needs. Ownership is held for this one command
// and given back before the reply is judged, so that the failure path releases it too.
VEK_STATUS EraseCommand(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t sectors) {
    uint8_t bytes[kHeaderBytes] = {};
    StartCommand(bytes, kEraseCommand, 5);
    PutBigEndian(bytes + 4, address, 4);
    bytes[8] = static_cast<uint8_t>(sectors);
    const VEK_STATUS owned = VekAcquireFlashOwnership(handle, TRUE);
    if (owned != VEK_SUCCESS) return owned;
    const bool sent = SendCommand(handle, bytes, sizeof(bytes), kEraseTimeoutMs);
    (void)VekReleaseFlashOwnership(handle);
    if (sent && bytes[2] == VARN_COMMAND_STATUS_OK) return VEK_SUCCESS;
    VekMaskedDebugPrint(kFailureTrace, "Failed to erase region 0x%X, breaking!\n", address);
    return VEK_FLASH_WRITE_FAILED;
}

}  // namespace

extern "C" {

// The serial lines belong to the flash controller until it grants them.
void _VekVarnSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    // VEK_NOT_IMPLEMENTED is let through, so an adapter without an ownership function can still
    // use the serial lines. Any other failure returns before the request bit is set. The function
    // has no result, so the caller is not told.
    const VEK_STATUS owned = VekAcquireFlashOwnership(adapter, FALSE);
    if (owned != VEK_SUCCESS && owned != VEK_NOT_IMPLEMENTED) return;
    const uint32_t fla = FlaOffset(adapter);
    uint32_t value = Read(adapter, fla) | kFlaRequest;
    VekWriteMacRegister32(adapter, fla, value);
    for (uint32_t i = 0; i < kFlaGrantPolls && (value & kFlaGrant) == 0; ++i) {
        VekDelayMicroseconds(kFlaGrantPollUs);
        value = Read(adapter, fla);
    }
    // Only the three pin bits change. The rest, the request bit included, goes back as last read,
    // so this write does not withdraw the request. The lines start with chip select at 1 and clock
    // and data-out at 0.
    value = (value | kFlaChipSelect) & ~(kFlaDataOut | kFlaClock);
    VekWriteMacRegister32(adapter, fla, value);
}

// Undoes the enabling in reverse order: the request for the lines is withdrawn while ownership is
// still held, and only then is the flash given up to others.
void _VekVarnSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    const uint32_t fla = FlaOffset(adapter);
    VekWriteMacRegister32(adapter, fla, Read(adapter, fla) & ~kFlaRequest);
    (void)VekReleaseFlashOwnership(adapter);
}

// ---- Set-up ------------------------------------------------------------------------------

VEK_STATUS _VekVarnSetupSerialFlashInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    // Describes the pins to the serial flash code. Control and data share the one flash-access
    // register, and a DataInShift of 3 brings the data-in bit, 0x8, down to bit 0. If the mask
    // moves, the shift must move with it. The two hooks bracket an access: the first obtains
    // ownership and the lines, the second gives both back.
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    const uint32_t fla = FlaOffset(adapter);
    flash.SerialControlRegister = fla;
    flash.ClockMask = kFlaClock;
    flash.ChipSelectMask = kFlaChipSelect;
    flash.SerialDataRegister = fla;
    flash.DataOutMask = kFlaDataOut;
    flash.DataInMask = kFlaDataIn;
    flash.DataInShift = 3;
    flash.PreAccessHook = _VekVarnSerialFlashEnableBitInterface;
    flash.PostAccessHook = _VekVarnSerialFlashDisableBitInterface;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnIdentifyFlashByHostIf(VEK_ADAPTER_STRUCTURE* adapter) {
    uint16_t id = adapter->FlashInfo.FlashId;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    (void)VekGetFlashChipTableEntry(&id, &row);
    uint8_t bytes[kHeaderBytes] = {};
    StartCommand(bytes, kIdentityCommand, 0);
    const bool sent = SendCommand(adapter, bytes, sizeof(bytes), kIdentityTimeoutMs);
    uint8_t status = 0;
    varn_hw* hw = VarnHw(adapter);
    if (hw != nullptr) (void)varn_get_hi_status(hw, &status);
    // Bit 7 of byte 8 marks the id as valid. Bytes 9 and 10 then form it with the high byte first,
    // so 0xC2 and 0x20 give 0xC220.
    id = sent && (bytes[8] & 0x80) != 0 ? static_cast<uint16_t>(bytes[9] << 8 | bytes[10]) : kUnknownHostIfId;
    // The chip's size comes with the reply, high byte first: 00 20 00 00 is 0x200000, or 2 MB. It
    // goes to VekSetFlashChipInformation together with the table row.
    const uint32_t size = uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 | bytes[7];
    (void)VekGetFlashChipTableEntry(&id, &row);
    if (row == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
    return VekSetFlashChipInformation(adapter, row, size);
}

VEK_STATUS _VekVarnUpdateFlopRegister(VEK_ADAPTER_STRUCTURE* adapter) {
    const VEK_FLASH_CHIP_INFORMATION& chip = adapter->FlashInfo.ChipInformation;
    const bool older = adapter->MacType <= VEK_MAC_VARN_Q352;
    // The chip erase opcode goes in bits 8 to 15 and a sector erase opcode in the low byte: 0xC7
    // and 0x20 make 0xC720. Parts up to the Q352 get the large erase opcode there, later ones the
    // small.
    const uint32_t wanted = uint32_t{chip.ChipEraseOpcode} << 8 | (older ? chip.LargeEraseOpcode : chip.SmallEraseOpcode);
    // Comparing first saves the write, and its trace, when the register already matches, so
    // repeated calls change nothing.
    if (Read(adapter, kFlop) != wanted) {
        VekWriteMacRegister32(adapter, kFlop, wanted);
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Wrote %X to FLOP register\n", wanted);
    }
    return VEK_SUCCESS;
}

// Maps the window, identifies the chip, and keeps the size the device lets
// software use. The Q503 family then reaches the flash through its
// firmware, unless the firmware is corrupt.
VEK_STATUS _VekVarnMapAndIdFlash(VEK_ADAPTER_STRUCTURE* adapter) {
    VEK_FLASH_INFO& flash = adapter->FlashInfo;
    const VEK_MAC_TYPE code = adapter->MacType;
    // Without the flash flag nothing is mapped, and the record is set to say so. Queries that
    // ignore this status then report a size of 0 and the id 0xFFFF.
    if ((adapter->InitFlags & VARN_FLAG_FLASH) == 0) {
        flash.FlashSize = 0;
        flash.FlashChipSize = 0;
        flash.FlashId = 0xFFFF;
        return VEK_VARN_FLASH_DOES_NOT_EXIST;
    }
    // An existing mapping means the work is done, which lets the query functions call this each
    // time at little cost.
    if (flash.MappedFlashAddress != nullptr) return VEK_SUCCESS;
    // The Q503 family gives up its mapping at the end of this function, so a null pointer does not
    // show that it still needs setting up. A size other than 0 stands for that instead, as long as
    // the flash is still reported present.
    if (IsQ503Family(code) && flash.FlashSize != 0 && ProgrammingMode(adapter) != kModeNoFlash) return VEK_SUCCESS;
    VekMaskedDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash Address: %08X'%08X\n", VarnHigh(flash.FlashPhysicalAddress),
                        VarnLow(flash.FlashPhysicalAddress));
    if (flash.FlashPhysicalAddress == 0) return VEK_VARN_FLASH_DOES_NOT_EXIST;
    uint32_t length = kIdentificationWindow;
    VEK_STATUS status = VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length);
    if (status != VEK_SUCCESS) {
        flash.MappedFlashAddress = nullptr;
        return status;
    }
    // Unmap takes its length from FlashSize, so the field must describe the short window while
    // that window is mapped.
    flash.FlashSize = length;
    // Parts outside the family have no programming mode. The value they get here has no effect,
    // because both later tests of `mode` are joined to a family test.
    const uint32_t mode = IsQ503Family(code) ? ProgrammingMode(adapter) : kModeFirmware;
    // Identification goes over the serial lines for parts up to the Q502, and for family parts
    // that are neither in direct mode nor a Q503EM_A. The other family parts are asked through the
    // firmware's identity command. _VekQ503InitFlashFunctions sets debug_path by the same test, so
    // the two should change together.
    if (!IsQ503Family(code) || (mode != kModeDirect && code != VEK_MAC_VARN_Q503EM_A)) {
        (void)_VekSerialFlashIdentifyChip(adapter);
    } else {
        (void)_VekVarnIdentifyFlashByHostIf(adapter);
    }
    VekMaskedDebugPrint(VARN_DEBUG_FLASH_INIT, "Flash ID: %04X Size: %08X\n", flash.FlashId, flash.FlashChipSize);
    (void)_VekVarnUpdateFlopRegister(adapter);
    // The short window must go before the second mapping, which stores its address in the same
    // field; otherwise the first address would be lost and could not be unmapped.
    Unmap(flash);
    uint32_t size = flash.FlashChipSize;
    // The smaller of the chip's size and the device's limit wins. A 0x200000 chip on a device that
    // allows 0xE0000 is mapped at 0xE0000, while FlashChipSize keeps the full 0x200000.
    const uint32_t allowed = DeviceFlashSize(adapter);
    if (allowed < size) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH_INIT,
                            "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                            static_cast<int>(allowed));
        size = allowed;
    }
    length = size;
    status = VekMmapAddress(&flash.MappedFlashAddress, flash.FlashPhysicalAddress, &length);
    // Setting FlashSize to 0 matters for the Q503 family: a size left over here would make the
    // next call take the early success return without any set-up.
    if (status != VEK_SUCCESS) {
        flash.MappedFlashAddress = nullptr;
        flash.FlashSize = 0;
        return status;
    }
    flash.FlashSize = size;
    // Once the firmware slots are in place, the window is no longer needed and the record takes
    // the full chip size. That assignment comes after Unmap because Unmap needs the mapped length.
    // With corrupt firmware this step is skipped: the mapping stays, and so does the limited size.
    if (IsQ503Family(code) && mode != kModeCorrupt) {
        _VekQ503InitFlashFunctions(adapter);
        Unmap(flash);
        flash.FlashSize = flash.FlashChipSize;
    }
    return VEK_SUCCESS;
}

// ---- Queries -----------------------------------------------------------------------------

VEK_STATUS _VekVarnGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* id) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // A failure to map does not stop the query: the caller gets whatever id the record holds,
    // 0xFFFF when the flash flag is off. The returned status is that of the name lookup for this
    // id, not that of the mapping.
    if (id == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekVarnMapAndIdFlash(handle);
    *id = handle->FlashInfo.FlashId;
    return VekGetFlashChipNameById(*id, nullptr);
}

VEK_STATUS _VekVarnGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VEK_VARN_ADAPTER_INTERFACE* block = VarnInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    // FlashSizeKnown is set only after a successful identification, so a failed one is tried again
    // on the next call. The call that identifies the chip also returns the result of looking up
    // its name; later calls return VEK_SUCCESS without another lookup. The size is written in
    // either case, even when the status is an error.
    if (block->FlashSizeKnown == 0) {
        status = _VekVarnMapAndIdFlash(handle);
        if (status == VEK_SUCCESS) {
            block->FlashSizeKnown = 1;
            status = VekGetFlashChipNameById(handle->FlashInfo.FlashId, nullptr);
        }
    }
    *size = handle->FlashInfo.FlashSize;
    return status;
}

VEK_STATUS _VekVarnGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The caller gets a copy of the record as it stands, even if mapping failed. The mapped
    // address in that copy is good only until the flash is unmapped.
    if (info == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekVarnMapAndIdFlash(handle);
    *info = handle->FlashInfo;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnGetFlashAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical, void** mapped) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mapped == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // This query does not map the flash itself, so it succeeds only while an earlier mapping
    // stands. A Q503-family part served by its firmware has dropped its mapping and gets the
    // error. The physical address is optional for the caller, the mapped one is not.
    if (flash.FlashId == 0 || flash.FlashPhysicalAddress == 0 || flash.MappedFlashAddress == nullptr) {
        return VEK_VARN_FLASH_DOES_NOT_EXIST;
    }
    *mapped = flash.MappedFlashAddress;
    if (physical != nullptr) *physical = flash.FlashPhysicalAddress;
    return VEK_SUCCESS;
}

// The Q351 and Q352 trust their NVM's size code only under a valid
// checksum; the later parts take it from word 0 as it stands.
uint32_t _VekIVarnGetEepromFlashSize(VEK_ADAPTER_HANDLE handle) {
    // The result has no room for a status, so each failure here yields 0x10000, the smallest size
    // the code can express.
    if (!VEK_HANDLE_VALID(handle)) return 0x10000;
    const VEK_MAC_TYPE code = handle->MacType;
    uint16_t word = 0;
    if (code <= VEK_MAC_VARN_Q352) {
        if (!ChecksumValid(handle) || !SizeWord(handle, &word)) return 0x10000;
        const uint32_t size = 0x10000u << ((word >> 8) & 7u);
        // The Q351 stops here, since it has no reserve. The Q352 goes on to subtract 0x20000
        // unless bit 13 of the same word keeps the whole size.
        if (code != VEK_MAC_VARN_Q352) return size;
        return LessReserve(size, 0x20000, size == 0x10000 || size == 0x20000 || (word & 0x2000) != 0);
    }
    uint16_t first = 0;
    if (VekReadEeprom16(handle, 0, &first) != VEK_SUCCESS) return 0x10000;
    // A word 0 of 0x0400 has code 4 and gives 0x100000. From that the Q502 ends at 0xE0000 and the
    // Q503 family at 0xC0000, unless the whole part is kept.
    const uint32_t size = 0x10000u << ((first >> 8) & 7u);
    // The Q502 takes the size code from word 0 but the keep-whole bit from the PCIe section's size
    // word, so it needs both reads to succeed.
    if (code == VEK_MAC_VARN_Q502) {
        if (!SizeWord(handle, &word)) return 0x10000;
        return LessReserve(size, 0x20000, size == 0x10000 || size == 0x20000 || (word & 0x2000) != 0);
    }
    // For the family the size code comes from the NVM, while the keep-whole bit comes from the
    // size register that DeviceFlashSize also reads.
    return LessReserve(size, 0x40000, (Read(handle, VARN_FLASH_SIZE_Q503) & 0x4) != 0);
}

uint32_t _VekQ503GetFlashProgrammingMode(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return 3;
    return ProgrammingMode(handle);
}

// ---- Ownership and write enables ---------------------------------------------------------

VEK_STATUS _VekQ352AcquireFlashOwnership(VEK_ADAPTER_HANDLE, BOOLEAN) { return VEK_SUCCESS; }

VEK_STATUS _VekQ352ReleaseFlashOwnership(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// The firmware shares the flash: software takes the NVM semaphore while no
// flash-access operation is running, trying ten times.
VEK_STATUS _VekQ502AcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t attempt = 0; attempt < kOwnershipTries; ++attempt) {
        // The busy bit is tested first, so the semaphore is not even asked for while an operation
        // is running. The unnamed BOOLEAN plays no part: ownership for reading and for writing are
        // the same semaphore here.
        if ((Read(handle, FlaOffset(handle)) & kFlaBusy) == 0 &&
            hw->mac.ops.acquire_swfw_sync(hw, VARN_GSSR_EEP_SM) == VARN_SUCCESS) {
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(kOwnershipWaitMs);
    }
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Unable to acquire SW semaphore\n");
    return VEK_TIMEOUT;
}

VEK_STATUS _VekQ502ReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Does not check that the semaphore is held, so each release must match an acquire that
    // succeeded.
    hw->mac.ops.release_swfw_sync(hw, VARN_GSSR_EEP_SM);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnEnableFlashWrites(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t eec = EecOffset(handle);
    VekWriteMacRegister32(handle, eec, (Read(handle, eec) & ~kEecWriteField) | kEecWriteEnable);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnDisableFlashWrites(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t eec = EecOffset(handle);
    VekWriteMacRegister32(handle, eec, (Read(handle, eec) & ~kEecWriteField) | kEecWriteDisable);
    return VEK_SUCCESS;
}

// ---- Register-set erase (Q502) -----------------------------------------------------------

VEK_STATUS _VekVarnRegisterSetEraseSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, BOOLEAN all) {
    // The caller must already own the flash; this function neither takes nor releases it. With
    // `all` set, the sector number is ignored and not checked.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t fla = FlaOffset(handle);
    uint32_t value = Read(handle, fla);
    if (all) {
        value |= kFlaDeviceErase;
    } else {
        if (sector >= kSectors) return VEK_INVALID_PARAMETER;
        // The old sector number is cleared first, since OR-ing a new one onto it would select a
        // different sector. Sector 5 adds 0x00500000 and the erase bit 0x20000000, so 0x20500000
        // in all.
        value = (value & ~kFlaSectorMask) | sector << kFlaSectorShift | kFlaSectorErase;
    }
    const uint32_t eec_offset = EecOffset(handle);
    // The register is kept as it was, because the write field is 0 during the erase, neither
    // enabled nor disabled. Both ways out of the loop put it back, and a new exit must do the
    // same.
    const uint32_t eec = Read(handle, eec_offset);
    VekWriteMacRegister32(handle, eec_offset, eec & ~kEecWriteField);
    VekWriteMacRegister32(handle, fla, value);
    for (uint32_t poll = 0; poll < kEraseBusyPolls; ++poll) {
        // The wait comes before the look, so the busy bit is first read a millisecond after the
        // erase was started.
        VekDelayMilliseconds(1);
        if ((Read(handle, fla) & kFlaBusy) == 0) {
            VekWriteMacRegister32(handle, eec_offset, eec);
            return VEK_SUCCESS;
        }
    }
    VekMaskedDebugPrint(kFailureTrace,
                        "FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n");
    VekWriteMacRegister32(handle, eec_offset, eec);
    return VEK_FLASH_WRITE_FAILED;
}

VEK_STATUS _VekVarnRegisterSetEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    // Ownership is held for the whole device erase, with no pause for the firmware, unlike the
    // region erase below.
    const VEK_STATUS owned = VekAcquireFlashOwnership(handle, TRUE);
    if (owned != VEK_SUCCESS) return owned;
    const VEK_STATUS status = _VekVarnRegisterSetEraseSector(handle, 0, TRUE);
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

// Ownership is given back for a moment after every fourth sector, so that
// the firmware is not kept from the flash for a whole region.
VEK_STATUS _VekVarnRegisterSetEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t start, uint32_t length) {
    // The start must lie on a sector boundary, but the length may be anything.
    if (start % kSectorBytes != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFailureTrace, "Unable to acquire access!\n");
        return status;
    }
    const uint32_t first = start / kSectorBytes;
    // A partly covered last sector counts in full: 5000 bytes make two sectors, so the 3192 bytes
    // after them are erased too. A length of 0 erases nothing and succeeds.
    const uint32_t count = length / kSectorBytes + (length % kSectorBytes != 0 ? 1 : 0);
    for (uint32_t sector = first; sector < first + count; ++sector) {
        // A sector number of 512 or more is refused here and not before the loop, so the sectors
        // ahead of it have by then been erased.
        status = _VekVarnRegisterSetEraseSector(handle, sector, FALSE);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFailureTrace, "Unable to erase sector %x!\n", sector);
            (void)VekReleaseFlashOwnership(handle);
            return status;
        }
        // The test is on the absolute sector number, not on how many were erased. For sectors 3 to
        // 9 the pauses come after 4 and after 8.
        if (sector != 0 && sector % kSectorsPerHold == 0) {
            (void)VekReleaseFlashOwnership(handle);
            VekDelayMilliseconds(kHoldPauseMs);
            status = VekAcquireFlashOwnership(handle, TRUE);
            // Nothing is held at this point, so this exit, unlike the one above, must not release.
            // The sectors done so far stay erased.
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFailureTrace, "Lost flash access!\n");
                return status;
            }
        }
    }
    (void)VekReleaseFlashOwnership(handle);
    return VEK_SUCCESS;
}

// ---- Firmware flash access (Q503 family) -------------------------------------------------

VEK_STATUS _VekVarnHostIfReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                                       VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnHostIfReadFlashData\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = FlashSizeOf(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap round
    // and pass. The length must be a multiple of 4, but the offset need not be. A length of 0
    // succeeds without sending a command.
    if (buffer == nullptr || length % 4 != 0 || uint64_t{offset} + length > size) return VEK_INVALID_PARAMETER;
    uint8_t* block = static_cast<uint8_t*>(VEK_ALLOCATE(kCommandBufferBytes));
    if (block == nullptr) return VEK_NOT_ENOUGH_SPACE;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = length - done < kChunkBytes ? length - done : kChunkBytes;
        const uint32_t at = offset + done;
        // The reply to the last command lies in this block, so it is filled again for each chunk.
        // The payload of 6 is the address and the two-byte count.
        std::memset(block, 0xFF, kCommandBufferBytes);
        StartCommand(block, kReadCommand, 6);
        PutBigEndian(block + 4, at, 4);
        PutBigEndian(block + 8, chunk, 2);
        block[10] = block[11] = 0;
        // Ownership is taken and released for each chunk, which gives the firmware its turn in
        // between. When the caller already holds the flash, it is left alone, so that the caller
        // still owns it afterwards.
        const bool take = !HoldsForReading(handle);
        if (take) {
            status = VekAcquireFlashOwnership(handle, FALSE);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFailureTrace, "Failed to obtain flash ownership!\n");
                break;
            }
        }
        // The whole buffer is passed, not just the short command, because the data comes back in
        // the same block and SendCommand copies back only `length` bytes.
        const bool sent = SendCommand(handle, block, kCommandBufferBytes, kReadTimeoutMs);
        if (take) (void)VekReleaseFlashOwnership(handle);
        // Only the low four bits of the status byte count for a read; the write and erase commands
        // compare the whole byte.
        if (!sent || (block[2] & 0x0F) != VARN_COMMAND_STATUS_OK) {
            VekMaskedDebugPrint(kFailureTrace, "Failed to read offset 0x%X, breaking!\n", at);
            status = VEK_FLASH_READ_FAILED;
            break;
        }
        std::memcpy(buffer + done, block + kHeaderBytes, chunk);
        // Counts up from the bytes done before this chunk, so a 4096-byte read reports 0, 25, 50
        // and 75, and never 100. The product is 64-bit because 32 bits would overflow beyond about
        // 42 MB.
        if (progress != nullptr) progress(static_cast<uint8_t>(uint64_t{done} * 100 / length));
        done += chunk;
    }
    VEK_FREE(block);
    return status;
}

VEK_STATUS _VekVarnHostIfWriteFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length,
                                        const uint8_t* data, VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = FlashSizeOf(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // Unlike the read, a write takes any length; the block is padded further down.
    if (data == nullptr || uint64_t{offset} + length > size) return VEK_INVALID_PARAMETER;
    uint8_t* block = static_cast<uint8_t*>(VEK_ALLOCATE(kCommandBufferBytes));
    if (block == nullptr) return VEK_NOT_ENOUGH_SPACE;
    VEK_STATUS status = VEK_SUCCESS;
    uint32_t owned_chunks = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = length - done < kChunkBytes ? length - done : kChunkBytes;
        const uint32_t at = offset + done;
        // Counts down, unlike the read: a 4096-byte write reports 100, 75, 50 and 25. The division
        // is sound because the loop does not run for a length of 0.
        if (progress != nullptr) progress(static_cast<uint8_t>(uint64_t{length - done} * 100 / length));
        std::memset(block, 0, kCommandBufferBytes);
        // The 8 bytes beyond the data are the rest of the header after byte 3: address, count and
        // two zero bytes. A full chunk gives 1032.
        StartCommand(block, kWriteCommand, static_cast<uint16_t>(chunk + 8));
        PutBigEndian(block + 4, at, 4);
        PutBigEndian(block + 8, chunk, 2);
        std::memcpy(block + kHeaderBytes, data + done, chunk);
        const bool take = !handle->FlashInfo.FlashOwnedForWriting;
        if (take) {
            status = VekAcquireFlashOwnership(handle, TRUE);
            if (status != VEK_SUCCESS) break;
        }
        // Rounds the block up to a multiple of 4, as SendCommand needs. One data byte gives (12 +
        // 1 + 3) & ~3 = 16. The three extra bytes are zeros from the memset, and the count in the
        // header still says 1.
        const bool sent = SendCommand(handle, block, (kHeaderBytes + chunk + 3) & ~3u, kWriteTimeoutMs);
        if (take) {
            (void)VekReleaseFlashOwnership(handle);
            // The longer pause after every tenth chunk applies only where ownership is taken here.
            // A caller that holds the flash would keep it during the pause, so nobody would gain
            // from it.
            if (++owned_chunks % kWritePauseChunks == 0) VekDelayMilliseconds(kWritePauseMs);
        }
        // Stops at the first failed chunk. The chunks before it are already in the flash and are
        // not undone.
        if (!sent || block[2] != VARN_COMMAND_STATUS_OK) {
            VekMaskedDebugPrint(kFailureTrace, "Failed to write sector 0x%X, breaking!\n", at);
            status = VEK_FLASH_WRITE_FAILED;
            break;
        }
        done += chunk;
    }
    VEK_FREE(block);
    return status;
}

VEK_STATUS _VekVarnHostIfReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t bytes[4] = {};
    const VEK_STATUS status = _VekVarnHostIfReadFlashData(handle, offset, 4, bytes, nullptr);
    // The byte at the lowest offset becomes the lowest byte: 78 56 34 12 reads as 0x12345678. On
    // failure the caller's value is left as it was.
    if (status == VEK_SUCCESS) {
        *value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    }
    return status;
}

VEK_STATUS _VekVarnHostIfReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t whole = 0;
    // The data read takes multiples of 4 only, so four bytes are fetched. The low half holds the
    // two at `offset` and `offset` + 1, because ReadFlash32 puts the first byte lowest. The 8-bit
    // read below works the same way.
    const VEK_STATUS status = _VekVarnHostIfReadFlash32(handle, offset, &whole);
    if (status == VEK_SUCCESS) *value = static_cast<uint16_t>(whole);
    return status;
}

VEK_STATUS _VekVarnHostIfReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t whole = 0;
    const VEK_STATUS status = _VekVarnHostIfReadFlash32(handle, offset, &whole);
    if (status == VEK_SUCCESS) *value = static_cast<uint8_t>(whole);
    return status;
}

VEK_STATUS _VekVarnHostIfWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // Lowest byte first, the same order in which _VekVarnHostIfReadFlash32 puts the bytes
    // together, so a value reads back as written.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return _VekVarnHostIfWriteFlashData(handle, offset, 4, bytes, nullptr);
}

VEK_STATUS _VekVarnHostIfWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return _VekVarnHostIfWriteFlashData(handle, offset, 2, bytes, nullptr);
}

VEK_STATUS _VekVarnHostIfWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    return _VekVarnHostIfWriteFlashData(handle, offset, 1, &value, nullptr);
}

VEK_STATUS _VekVarnHostIfReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length,
                                        VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Entering _VekVarnHostIfReadFlashImage\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    const VEK_STATUS sized = FlashSizeOf(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // A null or short buffer is also the way to ask for the size: it is stored in `length` along
    // with VEK_NOT_ENOUGH_SPACE. On success `length` is not changed, so it may be larger than the
    // image.
    if (buffer == nullptr || *length < size) {
        *length = size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    return _VekVarnHostIfReadFlashData(handle, 0, size, buffer, progress);
}

// Whole 4 KB sectors from the one that holds `offset`: three to a command
// while more than three remain, then one at a time.
VEK_STATUS _VekVarnHostIfEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Entering _VekVarnHostIfEraseFlashRegion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = FlashSizeOf(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    uint64_t start = offset & ~uint64_t{kSectorBytes - 1};
    const uint64_t end = (start + length + kSectorBytes - 1) & ~uint64_t{kSectorBytes - 1};
    // Checked before the first command, so a refused region leaves the flash as it was.
    if (end > size) {
        VekMaskedDebugPrint(kFailureTrace, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                            length, size);
        return VEK_INVALID_PARAMETER;
    }
    while (start < end) {
        // The comparison is strict, so exactly three remaining sectors go one by one. Seven
        // sectors are erased as 3, 3, 1, and six as 3, 1, 1, 1.
        const uint32_t sectors = start + kEraseGroupSectors * kSectorBytes < end ? kEraseGroupSectors : 1;
        const VEK_STATUS status = EraseCommand(handle, static_cast<uint32_t>(start), sectors);
        if (status != VEK_SUCCESS) return status;
        start += uint64_t{sectors} * kSectorBytes;
        // Ownership was released inside EraseCommand, so this pause leaves the flash free for the
        // firmware. There is none after the last command.
        if (start < end) VekDelayMilliseconds(kErasePauseMs);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnHostIfWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                          VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Entering _VekVarnHostIfWriteFlashRegion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    VEK_STATUS status = FlashSizeOf(handle, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFailureTrace, "Flash size cannot be defined\n");
        return status;
    }
    // A length of 0 is an error here, although the data write itself would accept it. The check
    // comes before the erase, so an image that does not fit costs no data.
    if (data == nullptr || length == 0 || uint64_t{offset} + length > size) {
        VekMaskedDebugPrint(kFailureTrace, "Flash image doesn't fit flash device\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // Erasing must come first, because programming flash can only clear bits. If the write then
    // fails, the region is left erased or partly written; the old contents are not restored.
    status = VekEraseFlashRegion(handle, offset, length);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be erased\n");
        return status;
    }
    status = _VekVarnHostIfWriteFlashData(handle, offset, length, data, progress);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be written\n");
    return status;
}

}  // extern "C"

namespace varn {
namespace {

// The six flash accessors of one path, under one condition.
#define VARN_FLASH_ACCESSOR_ROWS(...) VARN_FLASH_ACCESSOR_ROWS_OF(__VA_ARGS__)
// The arguments after the six names form the condition, repeated on each row, so the six accessors
// of a path are installed together or not at all.
#define VARN_FLASH_ACCESSOR_ROWS_OF(r32, r16, r8, w32, w16, w8, ...)                                    \
    {VEK_SLOT(ReadFlash32, r32), __VA_ARGS__}, {VEK_SLOT(ReadFlash16, r16), __VA_ARGS__},               \
        {VEK_SLOT(ReadFlash8, r8), __VA_ARGS__}, {VEK_SLOT(WriteFlash32, w32), __VA_ARGS__},             \
        {VEK_SLOT(WriteFlash16, w16), __VA_ARGS__}, {VEK_SLOT(WriteFlash8, w8), __VA_ARGS__}

// The accessors by path: the base driver's when it holds the device; the
// serial pins when a register path is asked for on a Q352 or Q502, or up to
// the Q502 when driverless with no mapping and no base driver connection;
// else the mapped window, taking the flash semaphore from the Q502 on.
enum FlashAccess : uint32_t { kNoFlashAccess, kMappedFlash, kSemaphoreFlash, kSerialFlash, kBaseDriverFlash };
uint32_t FlashAccessOf(const SlotFacts& f) {
    // The base driver is tested first because it wins over any flag.
    if (f.base_driver) return kBaseDriverFlash;
    const bool register_path = (f.flags & (VARN_FLAG_CSR_WINDOW | VARN_FLAG_IO_PORTS)) != 0;
    // A register path asked for on a Q503-family part does not lead to the serial pins: it falls
    // through to the semaphore path below. On a Q352 the same flag gives kSerialFlash.
    if ((register_path && (IsQ352(f) || IsQ502(f))) ||
        (f.driverless_unmapped && f.code <= VEK_MAC_VARN_Q502 && !f.base_connection)) {
        return kSerialFlash;
    }
    if (AboveQ352(f)) return kSemaphoreFlash;
    // kNoFlashAccess matches no row of the table, so the accessor slots then stay as they were.
    return IsQ351(f) || IsQ352(f) ? kMappedFlash : kNoFlashAccess;
}
// The whole-image read: the base driver's, else from the Q352 on the
// mapped window's under the semaphore; a Q351's slot stays as it was.
enum ImageRead : uint32_t { kNoImageRead, kSemaphoreImageRead, kBaseDriverImageRead };
uint32_t ImageReadOf(const SlotFacts& f) {
    if (f.base_driver) return kBaseDriverImageRead;
    return AboveQ351(f) ? kSemaphoreImageRead : kNoImageRead;
}
// The flash semaphore of the Q352, and the one from the Q502 on.
enum FlashOwnership : uint32_t { kNoFlashOwnership, kQ352FlashOwnership, kQ502FlashOwnership };
uint32_t FlashOwnershipOf(const SlotFacts& f) {
    // A Q351 matches neither pair of ownership rows, so its slots are not touched.
    if (IsQ352(f)) return kQ352FlashOwnership;
    return AboveQ352(f) ? kQ502FlashOwnership : kNoFlashOwnership;
}

// Rows without a condition apply to each adapter. Where a slot appears more than once, its
// conditions exclude one another: a selector returns a single value, and If is paired with Unless.
// A Q503-family part gets the serial erase from here first; kFirmwareFlashSlotRows later puts its
// own region erase over it.
constexpr SlotRow kFlashSlotRows[] = {
    {VEK_SLOT(GetFlashAddress, _VekVarnGetFlashAddress)},
    {VEK_SLOT(GetFlashSize, _VekVarnGetFlashSize)},
    {VEK_SLOT(GetFlashChipId, _VekVarnGetFlashChipId)},
    {VEK_SLOT(GetFlashChipIdString, nullptr)},
    {VEK_SLOT(GetFlashInfoStructure, _VekVarnGetFlashInfoStructure)},
    {VEK_SLOT(GetEepromFlashSize, _VekIVarnGetEepromFlashSize)},
    {VEK_SLOT(ForceAccessToFlashByRegisters, _VekVarnForceAccessToFlashByRegisters)},
    {VEK_SLOT(EnableFlashWrites, _VekVarnEnableFlashWrites)},
    {VEK_SLOT(DisableFlashWrites, _VekVarnDisableFlashWrites)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekSerialFlashWriteStatusRegister)},
    {VEK_SLOT(AcquireFlashOwnership, _VekQ352AcquireFlashOwnership), Is(FlashOwnershipOf, kQ352FlashOwnership)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekQ352ReleaseFlashOwnership), Is(FlashOwnershipOf, kQ352FlashOwnership)},
    {VEK_SLOT(AcquireFlashOwnership, _VekQ502AcquireFlashOwnership), Is(FlashOwnershipOf, kQ502FlashOwnership)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekQ502ReleaseFlashOwnership), Is(FlashOwnershipOf, kQ502FlashOwnership)},
    {VEK_SLOT(GetFlashProgrammingMode, _VekQ503GetFlashProgrammingMode), If(AboveQ502)},

    VARN_FLASH_ACCESSOR_ROWS(VekMemReadFlash32, VekMemReadFlash16, VekMemReadFlash8, VekMemWriteFlash32,
                             VekMemWriteFlash16, VekMemWriteFlash8, Is(FlashAccessOf, kMappedFlash)),
    VARN_FLASH_ACCESSOR_ROWS(VekMemReadFlash32WithSemaphore, VekMemReadFlash16WithSemaphore,
                             VekMemReadFlash8WithSemaphore, VekMemWriteFlash32WithSemaphore,
                             VekMemWriteFlash16WithSemaphore, VekMemWriteFlash8WithSemaphore,
                             Is(FlashAccessOf, kSemaphoreFlash)),
    VARN_FLASH_ACCESSOR_ROWS(VekSerialReadFlash32, VekSerialReadFlash16, VekSerialReadFlash8, VekSerialWriteFlash32,
                             VekSerialWriteFlash16, VekSerialWriteFlash8, Is(FlashAccessOf, kSerialFlash)),
    VARN_FLASH_ACCESSOR_ROWS(_VekBaseDriverReadFlash32, _VekBaseDriverReadFlash16, _VekBaseDriverReadFlash8,
                             _VekBaseDriverWriteFlash32, _VekBaseDriverWriteFlash16, _VekBaseDriverWriteFlash8,
                             Is(FlashAccessOf, kBaseDriverFlash)),
    {VEK_SLOT(ReadFlashImage, VekMemReadFlashImageWithSemaphore), Is(ImageReadOf, kSemaphoreImageRead)},
    {VEK_SLOT(ReadFlashImage, _VekBaseDriverReadFlashImage), Is(ImageReadOf, kBaseDriverImageRead)},
    {VEK_SLOT(GetFlashOffset, _VekVarnGetFlashOffset), If(BaseDriver)},
    {VEK_SLOT(VerifyFlash, _VekBaseDriverVerifyFlash), If(BaseDriver)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash), Unless(BaseDriver)},

    // The Q502 erases through its register set, the others by the serial
    // commands.
    {VEK_SLOT(EraseFlashImage, _VekVarnRegisterSetEraseFlashImage), If(IsQ502)},
    {VEK_SLOT(EraseFlashRegion, _VekVarnRegisterSetEraseFlashRegion), If(IsQ502)},
    {VEK_SLOT(EraseFlashImage, _VekSerialEraseFlashImage), Unless(IsQ502)},
    {VEK_SLOT(EraseFlashRegion, _VekSerialEraseFlashRegion), Unless(IsQ502)},
    {VEK_SLOT(WriteFlashImage, VekGenericWriteFlashImage)},
    {VEK_SLOT(WriteFlashImageEx, VekGenericWriteFlashImageEx)},
    {VEK_SLOT(WriteFlashRegion, VekGenericWriteFlashRegion)},
    {VEK_SLOT(WriteSharedFlashImageEx, VekGenericWriteFlashImageEx), If(AboveQ502)},
};
// Checked at compile time, so a table that breaks the rules of Sound stops the build and not a
// running adapter.
static_assert(vek_slot_rows::Sound(kFlashSlotRows));

// A Q503-family flash its firmware serves: the host interface's accessors;
// around the firmware (the debug path) the 8-bit ones go through the serial
// pins, or through the mapped window when the firmware is corrupt.
enum ByteAccess : uint32_t { kHostInterfaceBytes, kSerialBytes, kMappedBytes };
uint32_t ByteAccessOf(const FirmwareFlashFacts& f) {
    // The corrupt flag counts only on the debug path, so a Q503EM_A, which is never on it, keeps
    // the host interface even when its firmware is reported corrupt.
    if (!f.debug_path) return kHostInterfaceBytes;
    return f.corrupt ? kMappedBytes : kSerialBytes;
}

// Laid over slots that are already filled, so those without a matching row keep what they had, as
// WriteFlashImage does. The 32-bit and 16-bit accessors go through the host interface on the debug
// path too; only the 8-bit ones change with it.
constexpr vek_slot_rows::Row<FirmwareFlashFacts> kFirmwareFlashSlotRows[] = {
    {VEK_SLOT(ReadFlash32, _VekVarnHostIfReadFlash32)},
    {VEK_SLOT(ReadFlash16, _VekVarnHostIfReadFlash16)},
    {VEK_SLOT(WriteFlash32, _VekVarnHostIfWriteFlash32)},
    {VEK_SLOT(WriteFlash16, _VekVarnHostIfWriteFlash16)},
    {VEK_SLOT(ReadFlash8, _VekVarnHostIfReadFlash8), Is(ByteAccessOf, kHostInterfaceBytes)},
    {VEK_SLOT(WriteFlash8, _VekVarnHostIfWriteFlash8), Is(ByteAccessOf, kHostInterfaceBytes)},
    {VEK_SLOT(ReadFlash8, VekSerialReadFlash8), Is(ByteAccessOf, kSerialBytes)},
    {VEK_SLOT(WriteFlash8, VekSerialWriteFlash8), Is(ByteAccessOf, kSerialBytes)},
    {VEK_SLOT(ReadFlash8, VekMemReadFlash8), Is(ByteAccessOf, kMappedBytes)},
    {VEK_SLOT(WriteFlash8, VekMemWriteFlash8), Is(ByteAccessOf, kMappedBytes)},
    {VEK_SLOT(ReadFlashImage, _VekVarnHostIfReadFlashImage)},
    {VEK_SLOT(EraseFlashRegion, _VekVarnHostIfEraseFlashRegion)},
    {VEK_SLOT(EraseFlashImage, _VekSerialEraseFlashImage), If(AroundTheFirmware)},
    {VEK_SLOT(WriteFlashRegion, _VekVarnHostIfWriteFlashRegion)},
    {VEK_SLOT(EnableFlashWrites, _VekFlswFlashWriteEnable)},
    {VEK_SLOT(DisableFlashWrites, _VekFlswFlashWriteDisable)},
};
static_assert(vek_slot_rows::Sound(kFirmwareFlashSlotRows));

#undef VARN_FLASH_ACCESSOR_ROWS
#undef VARN_FLASH_ACCESSOR_ROWS_OF

}  // namespace
}  // namespace varn

// The Q503 family's flash slots once the firmware serves the flash, with its
// module, validation and image slots.
void _VekQ503InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->MacType <= VEK_MAC_VARN_Q502) return;
    const uint32_t mode = ProgrammingMode(adapter);
    varn::FirmwareFlashFacts facts = {};
    facts.code = adapter->MacType;
    // The same test by which _VekVarnMapAndIdFlash chooses serial identification, so the chip is
    // identified and then reached by the same route.
    facts.debug_path = mode != kModeDirect && adapter->MacType != VEK_MAC_VARN_Q503EM_A;
    facts.corrupt = mode == kModeCorrupt;
    // Must run after the general flash slots are filled, or they would overwrite these. The module
    // slots are then filled from the same facts, so both agree on the mode.
    vek_slot_rows::Fill(varn::kFirmwareFlashSlotRows, facts, adapter->Functions);
    _VekQ503FillModuleSlots(adapter, facts);
}

// The flash slots of the slot filler.
void _VekVarnFillFlashSlots(VEK_ADAPTER_HANDLE handle, const varn::SlotFacts& facts) {
    vek_slot_rows::Fill(varn::kFlashSlotRows, facts, handle->Functions);
}

extern "C" {

// Reaches the flash through the register set again, after the base driver
// or another path had it: the device record and the register set are
// taken afresh, the flash mapped and identified, and the slots filled anew.
VEK_STATUS _VekVarnForceAccessToFlashByRegisters(VEK_ADAPTER_HANDLE handle, uint32_t init_flags) {
    VekMaskedDebugPrint(kReinitTrace, "Entering _VekVarnForceAccessToFlashByRegisters\n");
    VEK_STATUS status = VEK_SUCCESS;
    VEK_DEVICE device{};
    if (!VEK_HANDLE_VALID(handle) || VarnInterface(handle) == nullptr) {
        VekMaskedDebugPrint(kReinitTrace, "Returning early, parameter invalid\n");
        status = VEK_INVALID_PARAMETER;
    } else if ((status = VekGetDeviceInformation(handle->Location, &device)) != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_INIT, "VekGetDeviceInformation error\n");
    } else {
        VEK_FLASH_INFO& flash = handle->FlashInfo;
        // Unmapping comes first because it needs the physical address and size that the next lines
        // clear. Zeroing FlashSize also makes _VekVarnMapAndIdFlash identify a Q503-family flash
        // again and not return early.
        Unmap(flash);
        flash.FlashId = 0;
        flash.FlashSize = 0;
        flash.FlashChipSize = 0;
        flash.FlashPhysicalAddress = 0;
        VekEnableMappingToUserSpace();
        // The length must be the one that fits the part, since the family's register set has its
        // own size. The pointer is cleared so that the old mapping cannot be used or unmapped
        // again.
        if (handle->RegisterSet != nullptr) {
            VekUnmapAddress(const_cast<uint8_t*>(handle->RegisterSet), handle->RegisterSetPhysical,
                            handle->MacType < VEK_MAC_VARN_Q503 ? VARN_REGISTER_SET_SIZE : VARN_REGISTER_SET_SIZE_Q503);
            handle->RegisterSet = nullptr;
        }
        // The registers have to be back before the flash is identified, because identification
        // reads the flash-access register and the size straps through them.
        _VekVarnMapRegisterSet(handle, &device, &handle->RegisterSet, &handle->RegisterSetPhysical);
        status = _VekVarnStoreFlashAddress(handle, &device);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_INIT, "_VekVarnStoreFlashAddress failed 0x%X\n", status);
        } else if ((status = _VekVarnMapAndIdFlash(handle)) != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_INIT, "_VekVarnMapAndIdFlash\n");
        } else {
            // The mask drops bits 1 and 2 and the upper sixteen bits of the caller's flags:
            // 0x00010007 becomes 0x1.
            _VekVarnInitAdapterFunctions(handle, init_flags & ~0xFFFF0006u);
            // Mapping may already have installed the firmware slots, but the general fill just
            // above comes after it, so for the family they are laid on top once more.
            if (IsQ503Family(handle->MacType)) _VekQ503InitFlashFunctions(handle);
        }
    }
    VekMaskedDebugPrint(kReinitTrace, "_VekReInitializeAdapter returning %x\n", status);
    return status;
}

}  // extern "C"
