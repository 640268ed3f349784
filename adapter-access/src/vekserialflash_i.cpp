// Serial flash over bit-banged lines: a control register carries the clock
// and chip select, a data register the data-out and data-in bits (the
// adapter's flash description says which). SPI mode 0: most significant bit
// first, the chip samples on the rising edge and answers after the falling
// one, so the first bit of an answer is there right after the command's last
// pulse. Every line change is a read-modify-write through the family's
// register slots.
#include <algorithm>

#include "vek_flash.h"
#include "vek_flash_i.h"

namespace {

using vek_flash::kFlashTrace;
constexpr VEK_DEBUG_PRINT_MASK kSerialFlashEntryTrace = 0x00010200u;

constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kEnableStatusWrite = 0x50;
constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kReadManufacturerId = 0x90;
constexpr uint8_t kReleaseAndReadId = 0xAB;
constexpr uint8_t kReadIdOld = 0x15;

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusUnprotected = 0x02;
constexpr uint8_t kStatusProtected = 0xBE;

constexpr uint32_t kPageBytes = 256;
constexpr uint32_t kSerialProgressEveryBytes = 50;
constexpr uint32_t kProgressEveryImageBytes = 1024;
constexpr uint32_t kEraseWaitMs = 100;
constexpr uint32_t kSectorErasePolls = 100;
constexpr uint32_t kChipErasePolls = 600;
constexpr uint32_t kProgramPollUs = 5;
constexpr uint32_t kProgramPolls = 1000;
constexpr uint32_t kWordProgramUs = 21;
constexpr uint32_t kClockWaitUs = 1;
constexpr uint32_t kAtmelMaker = 0x1F;
constexpr uint32_t kLargestCapacityShift = 31;

constexpr uint8_t kDeselect = 1;
constexpr uint8_t kSelect = 0;

uint32_t ReadRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(adapter, offset, &value);
    return value;
}

// Sets (1) or clears (0) the bits; another level writes the register back
// unchanged.
void SetBits(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t mask, uint32_t level) {
    uint32_t value = ReadRegister(adapter, offset);
    if (level == 1) value |= mask;
    else if (level == 0) value &= ~mask;
    VekWriteMacRegister32(adapter, offset, value);
}

// Where a family claims the lines before a group of transactions and gives
// them back after it.
void PreAccess(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->FlashInfo.PreAccessHook != nullptr) adapter->FlashInfo.PreAccessHook(adapter);
}

void PostAccess(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter->FlashInfo.PostAccessHook != nullptr) adapter->FlashInfo.PostAccessHook(adapter);
}

void SendAddress(VEK_ADAPTER_STRUCTURE* adapter, uint32_t address) {
    _VekSerialFlashShiftOutByte(adapter, static_cast<uint8_t>(address >> 16));
    _VekSerialFlashShiftOutByte(adapter, static_cast<uint8_t>(address >> 8));
    _VekSerialFlashShiftOutByte(adapter, static_cast<uint8_t>(address));
}

// A command and its 24-bit address with the chip selected.
void StartCommand(VEK_ADAPTER_STRUCTURE* adapter, uint8_t opcode, uint32_t address) {
    _VekSerialFlashSetChipSelect(adapter, kSelect);
    _VekSerialFlashShiftOutByte(adapter, opcode);
    SendAddress(adapter, address);
}

// The first byte of an answer: its first bit is already on the line.
uint8_t ReadFirstByte(VEK_ADAPTER_STRUCTURE* adapter) {
    uint32_t value = _VekSerialFlashReadDataIn(adapter) & 1;
    for (int bit = 1; bit < 8; ++bit) value = (value << 1) | (_VekSerialFlashShiftInBit(adapter) & 1);
    return static_cast<uint8_t>(value);
}

// A further byte of an answer: eight clocked bits.
uint8_t ReadNextByte(VEK_ADAPTER_STRUCTURE* adapter) {
    uint32_t value = 0;
    for (int bit = 0; bit < 8; ++bit) value = (value << 1) | (_VekSerialFlashShiftInBit(adapter) & 1);
    return static_cast<uint8_t>(value);
}

// Waits for the chip's busy bit to clear: `polls` reads, `wait_us` apart
// (the wait before each read). True when it cleared; the last status read
// comes back in *status.
bool WaitWhileBusy(VEK_ADAPTER_STRUCTURE* adapter, uint32_t polls, uint32_t wait_us, uint8_t* status) {
    for (uint32_t poll = 0; poll < polls; ++poll) {
        VekDelayMicroseconds(wait_us);
        *status = _VekSerialFlashReadStatusRegister(adapter);
        if ((*status & kStatusBusy) == 0) return true;
    }
    return false;
}

// One erase command per step of `sector_size` from `start` while below
// `end`, each followed by the busy poll.
VEK_STATUS EraseSteps(VEK_ADAPTER_STRUCTURE* adapter, uint64_t start, uint64_t end, uint8_t opcode,
                      uint32_t sector_size) {
    for (uint64_t address = start; address < end; address += sector_size) {
        VekMaskedDebugPrint(kFlashTrace, "Erasing Sector cmd(%x) range %d-%d\n", opcode, static_cast<int>(address),
                            static_cast<int>(address + sector_size));
        _VekSerialFlashWriteEnable(adapter);
        StartCommand(adapter, opcode, static_cast<uint32_t>(address));
        _VekSerialFlashSetChipSelect(adapter, kDeselect);
        uint8_t status = 0;
        const bool done = WaitWhileBusy(adapter, kSectorErasePolls, kEraseWaitMs * 1000, &status);
        VekMaskedDebugPrint(kFlashTrace, "Status Register = %08X\n", status);
        if (!done) {
            VekMaskedDebugPrint(kFlashTrace, "Timeout error on erase\n");
            return VEK_TIMEOUT;
        }
    }
    return VEK_SUCCESS;
}

// The chip size for an image write; 0 when it cannot be read.
uint32_t ChipSizeForWrite(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    if (VekGetFlashChipSize(handle, &size) != VEK_SUCCESS || size == 0) {
        VekMaskedDebugPrint(kFlashTrace, "Failed to read flash chip size\n");
        return 0;
    }
    return size;
}

void ReportImageProgress(VEK_PROGRESS_CALLBACK progress, uint32_t done, uint32_t length, uint32_t flash_offset,
                         uint32_t chip_size) {
    if (progress == nullptr) return;
    const uint64_t percent = uint64_t(done) * 100 / (uint64_t(flash_offset) + length) +
                             uint64_t(flash_offset) * 100 / chip_size;
    progress(static_cast<uint8_t>(percent));
}

// The image's word at `at`; a last odd byte is paired with 0xFF.
uint16_t ImageWord(const uint8_t* image, uint32_t length, uint32_t at) {
    const uint8_t high = at + 1 < length ? image[at + 1] : 0xFF;
    return static_cast<uint16_t>(image[at] | (high << 8));
}

// A value read as its two halves, the lower half at the offset; the status
// is that of the second read.
template <typename Whole, typename Half>
VEK_STATUS ReadTwoHalves(VEK_ADAPTER_HANDLE handle, uint32_t offset, Whole* value,
                         VEK_STATUS (*read)(VEK_ADAPTER_HANDLE, uint32_t, Half*)) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    Half low = 0;
    Half high = 0;
    read(handle, offset, &low);
    const VEK_STATUS status = read(handle, offset + sizeof(Half), &high);
    *value = static_cast<Whole>(static_cast<Whole>(low) | (static_cast<Whole>(high) << (8 * sizeof(Half))));
    return status;
}

// How an image writer reports a chunk that does not finish: its message,
// and what is added to the image offset in it.
struct ImageWrite {
    const char* failure_message;
    uint32_t failure_offset_base;
};

// The frame both image writers share: the chip size check, the lines held for
// the whole image, progress every 1024 bytes, and after each chunk (written by
// `write_chunk`, which answers the bytes it took) the busy poll.
template <typename WriteChunk>
VEK_STATUS WriteImageInChunks(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length, uint32_t flash_offset,
                              VEK_PROGRESS_CALLBACK progress, const ImageWrite& write, WriteChunk write_chunk) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t chip_size = ChipSizeForWrite(handle);
    if (chip_size == 0) return VEK_FLASH_DOES_NOT_EXIST;
    PreAccess(handle);
    uint32_t reported = UINT32_MAX;
    for (uint32_t done = 0; done < length;) {
        if (done / kProgressEveryImageBytes != reported) {
            reported = done / kProgressEveryImageBytes;
            ReportImageProgress(progress, done, length, flash_offset, chip_size);
        }
        const uint32_t chunk = write_chunk(done);
        uint8_t status = 0;
        if (!WaitWhileBusy(handle, kProgramPolls, kProgramPollUs, &status)) {
            VekMaskedDebugPrint(kFlashTrace, write.failure_message, write.failure_offset_base + done);
            PostAccess(handle);
            return VEK_FLASH_WRITE_FAILED;
        }
        done += chunk;
    }
    PostAccess(handle);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// ---- Line primitives --------------------------------------------------------------------

void _VekSerialFlashSetChipSelect(VEK_ADAPTER_STRUCTURE* adapter, uint32_t level) {
    SetBits(adapter, adapter->FlashInfo.SerialControlRegister, adapter->FlashInfo.ChipSelectMask, level);
}

void _VekSerialFlashSetDataOut(VEK_ADAPTER_STRUCTURE* adapter, uint32_t level) {
    SetBits(adapter, adapter->FlashInfo.SerialDataRegister, adapter->FlashInfo.DataOutMask, level);
}

uint32_t _VekSerialFlashReadDataIn(VEK_ADAPTER_STRUCTURE* adapter) {
    const VEK_FLASH_INFO& flash = adapter->FlashInfo;
    return (ReadRegister(adapter, flash.SerialDataRegister) & flash.DataInMask) >> (flash.DataInShift & 31);
}

void _VekSerialFlashClockHigh(VEK_ADAPTER_STRUCTURE* adapter) {
    SetBits(adapter, adapter->FlashInfo.SerialControlRegister, adapter->FlashInfo.ClockMask, 1);
    VekDelayMicroseconds(kClockWaitUs);
}

void _VekSerialFlashClockLow(VEK_ADAPTER_STRUCTURE* adapter) {
    SetBits(adapter, adapter->FlashInfo.SerialControlRegister, adapter->FlashInfo.ClockMask, 0);
    VekDelayMicroseconds(kClockWaitUs);
}

void _VekSerialFlashShiftOutBit(VEK_ADAPTER_STRUCTURE* adapter, uint32_t bit) {
    _VekSerialFlashSetDataOut(adapter, bit);
    _VekSerialFlashClockHigh(adapter);
    _VekSerialFlashClockLow(adapter);
}

void _VekSerialFlashShiftOutByte(VEK_ADAPTER_STRUCTURE* adapter, uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) _VekSerialFlashShiftOutBit(adapter, (byte >> bit) & 1u);
}

VEK_STATUS _VekSerialFlashShiftOutDataByte(VEK_ADAPTER_STRUCTURE* adapter, uint8_t byte) {
    if (adapter == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    _VekSerialFlashShiftOutByte(adapter, byte);
    return VEK_SUCCESS;
}

uint32_t _VekSerialFlashShiftInBit(VEK_ADAPTER_STRUCTURE* adapter) {
    _VekSerialFlashClockHigh(adapter);
    _VekSerialFlashClockLow(adapter);
    return _VekSerialFlashReadDataIn(adapter);
}

// Sent twice, as the chips that drop the first one after a power-up need.
void _VekSerialFlashWriteEnable(VEK_ADAPTER_STRUCTURE* adapter) {
    for (int time = 0; time < 2; ++time) {
        _VekSerialFlashSetChipSelect(adapter, kSelect);
        _VekSerialFlashShiftOutByte(adapter, kWriteEnable);
        _VekSerialFlashSetChipSelect(adapter, kDeselect);
    }
}

void _VekSerialFlashWriteDisable(VEK_ADAPTER_STRUCTURE* adapter) {
    _VekSerialFlashSetChipSelect(adapter, kSelect);
    _VekSerialFlashShiftOutByte(adapter, kWriteDisable);
    _VekSerialFlashSetChipSelect(adapter, kDeselect);
}

uint8_t _VekSerialFlashReadStatusRegister(VEK_ADAPTER_STRUCTURE* adapter) {
    _VekSerialFlashSetChipSelect(adapter, kSelect);
    _VekSerialFlashShiftOutByte(adapter, kReadStatus);
    const uint8_t status = ReadFirstByte(adapter);
    _VekSerialFlashSetChipSelect(adapter, kDeselect);
    return status;
}

void _VekSerialFlashReadIdWord(VEK_ADAPTER_STRUCTURE* adapter, uint16_t* word) {
    const uint8_t first = ReadFirstByte(adapter);
    const uint8_t second = ReadNextByte(adapter);
    *word = static_cast<uint16_t>((first << 8) | second);
}

// ---- Identification ---------------------------------------------------------------------

BOOLEAN _VekSerialFlashReadJedecId(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* flash_id,
                                   const VEK_FLASH_CHIP_INFORMATION** row) {
    if (adapter == nullptr || size == nullptr || flash_id == nullptr || row == nullptr) return FALSE;
    PreAccess(adapter);
    _VekSerialFlashSetChipSelect(adapter, kSelect);
    _VekSerialFlashShiftOutByte(adapter, kReadJedecId);
    const uint8_t maker = ReadFirstByte(adapter);
    const uint8_t type = ReadNextByte(adapter);
    const uint8_t capacity = ReadNextByte(adapter);
    _VekSerialFlashSetChipSelect(adapter, kDeselect);
    PostAccess(adapter);
    *flash_id = static_cast<uint16_t>((maker << 8) | type);
    *size = 0;
    if (!VekGetFlashChipTableEntry(flash_id, row)) return FALSE;
    // Two families of parts share an ID and differ in capacity.
    uint16_t by_capacity = *flash_id;
    if (*flash_id == 0x2020) {
        if (capacity == 0x10) by_capacity = 0x20FC;
        else if (capacity == 0x11) by_capacity = 0x20FD;
        else if (capacity >= 0x12 && capacity <= 0x17) by_capacity = 0x20FE;
    } else if (*flash_id == 0x2080 && capacity == 0x15) {
        by_capacity = 0x20FB;
    }
    if (by_capacity != *flash_id) {
        *flash_id = by_capacity;
        if (!VekGetFlashChipTableEntry(flash_id, row)) return FALSE;
    }
    if ((*row)->Size != 0) {
        *size = (*row)->Size;
    } else if (maker == kAtmelMaker) {
        *size = static_cast<uint32_t>(capacity) << 17;
    } else if (capacity <= kLargestCapacityShift) {
        *size = 1u << capacity;
    } else {
        // A capacity no 32-bit size can hold: the chip stays unsized and
        // unidentified.
        *flash_id = VEK_FLASH_GENERIC_ID;
        *row = &Global_FlashChipTable[0];
        return FALSE;
    }
    return TRUE;
}

BOOLEAN _VekSerialFlashReadLegacyId(VEK_ADAPTER_STRUCTURE* adapter, uint32_t* size, uint16_t* flash_id,
                                    const VEK_FLASH_CHIP_INFORMATION** row) {
    if (adapter == nullptr || size == nullptr || flash_id == nullptr || row == nullptr) return FALSE;
    struct Command {
        uint8_t opcode;
        bool address;
    };
    static constexpr Command kCommands[] = {{kReadManufacturerId, true}, {kReleaseAndReadId, true}, {kReadIdOld, false}};
    BOOLEAN found = FALSE;
    PreAccess(adapter);
    for (const Command& command : kCommands) {
        _VekSerialFlashSetChipSelect(adapter, kSelect);
        _VekSerialFlashShiftOutByte(adapter, command.opcode);
        if (command.address) SendAddress(adapter, 0);
        _VekSerialFlashReadIdWord(adapter, flash_id);
        _VekSerialFlashSetChipSelect(adapter, kDeselect);
        found = VekGetFlashChipTableEntry(flash_id, row);
        if (found) break;
    }
    PostAccess(adapter);
    *size = found ? (*row)->Size : 0;
    return found;
}

VEK_STATUS _VekSerialFlashIdentifyChip(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
    uint32_t size = 0;
    uint16_t jedec_id = 0;
    const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
    BOOLEAN found = _VekSerialFlashReadJedecId(adapter, &size, &jedec_id, &row);
    if (!found) {
        uint16_t legacy_id = 0;
        found = _VekSerialFlashReadLegacyId(adapter, &size, &legacy_id, &row);
    }
    if (found) {
        VekSetFlashChipInformation(adapter, row, size);
        return VEK_SUCCESS;
    }
    adapter->FlashInfo.FlashId = jedec_id;
    adapter->FlashInfo.ChipInformation.FlashId = jedec_id;
    adapter->FlashInfo.ChipInformationValid = FALSE;
    return VEK_FLASH_DOES_NOT_EXIST;
}

// ---- Reads ------------------------------------------------------------------------------

VEK_STATUS VekSerialReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    PreAccess(handle);
    StartCommand(handle, kRead, offset);
    *value = ReadFirstByte(handle);
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    PostAccess(handle);
    return VEK_SUCCESS;
}

VEK_STATUS VekSerialReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return ReadTwoHalves(handle, offset, value, VekSerialReadFlash8);
}

VEK_STATUS VekSerialReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return ReadTwoHalves(handle, offset, value, VekSerialReadFlash16);
}

// One read command, then the bytes streamed.
VEK_STATUS VekSerialReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t length, uint8_t* buffer, uint32_t offset,
                                  VEK_PROGRESS_CALLBACK progress, uint8_t progress_base) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr) return VEK_INVALID_PARAMETER;
    if (length == 0) return VEK_SUCCESS;
    PreAccess(handle);
    StartCommand(handle, kRead, offset);
    buffer[0] = ReadFirstByte(handle);
    for (uint32_t index = 1; index < length; ++index) {
        buffer[index] = ReadNextByte(handle);
        if (progress != nullptr && index % kSerialProgressEveryBytes == 0) {
            const int64_t base = progress_base;
            progress(static_cast<uint8_t>(base + (100 - base) * int64_t(index) / int64_t(length)));
        }
    }
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    PostAccess(handle);
    return VEK_SUCCESS;
}

VEK_STATUS VekSerialReadFlashFromStart(VEK_ADAPTER_HANDLE handle, uint32_t length, uint8_t* buffer) {
    return VekSerialReadFlashData(handle, length, buffer, 0, nullptr, 0);
}

// ---- Byte writes: the caller enables writes first and waits afterwards -------------------

VEK_STATUS VekSerialWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    StartCommand(handle, kPageProgram, offset);
    _VekSerialFlashShiftOutByte(handle, value);
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    return VEK_SUCCESS;
}

namespace {

// A word of `bytes` bytes, low byte first, one program instruction each. The
// caller enabled writes for the first; a chip clears its write enable once a
// program starts, so every further byte waits for the chip and enables
// writes again, as the caller did, or it would be dropped.
VEK_STATUS WriteFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value, uint32_t bytes) {
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t index = 0; index < bytes; ++index) {
        if (index > 0) {
            uint8_t chip_status = 0;
            if (!WaitWhileBusy(handle, kProgramPolls, kProgramPollUs, &chip_status)) return VEK_TIMEOUT;
            _VekSerialFlashWriteEnable(handle);
        }
        status = VekSerialWriteFlash8(handle, offset + index, static_cast<uint8_t>(value >> (8 * index)));
    }
    return status;
}

}  // namespace

VEK_STATUS VekSerialWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return WriteFlashBytes(handle, offset, value, 2);
}

VEK_STATUS VekSerialWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return WriteFlashBytes(handle, offset, value, 4);
}

// ---- Status register and erases ---------------------------------------------------------

VEK_STATUS _VekSerialFlashWriteStatusRegister(VEK_ADAPTER_HANDLE handle, BOOLEAN unprotect) {
    VekMaskedDebugPrint(kSerialFlashEntryTrace, "Entering _VekSerialFlashWriteStatusRegister - writing status register\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const bool word_program = handle->FlashInfo.ChipInformation.WriteStrategy == VEK_FLASH_WRITE_WORD_PROGRAM;
    PreAccess(handle);
    _VekSerialFlashSetChipSelect(handle, kSelect);
    _VekSerialFlashShiftOutByte(handle, word_program ? kEnableStatusWrite : kWriteEnable);
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    _VekSerialFlashSetChipSelect(handle, kSelect);
    _VekSerialFlashShiftOutByte(handle, kWriteStatus);
    _VekSerialFlashShiftOutByte(handle, unprotect ? kStatusUnprotected : kStatusProtected);
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    PostAccess(handle);
    return VEK_SUCCESS;
}

// Every sector the range touches is erased: the start is rounded down and
// the end up to the sector size.
VEK_STATUS _VekSerialFlashEraseSectors(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_FLASH_CHIP_INFORMATION& chip = handle->FlashInfo.ChipInformation;
    uint32_t sector_size = chip.SmallEraseSize;
    uint8_t opcode = chip.SmallEraseOpcode;
    if (sector_size == 0) {
        sector_size = chip.LargeEraseSize;
        opcode = chip.LargeEraseOpcode;
    }
    if (length == 0) return VEK_TIMEOUT;
    if (sector_size == 0) return VEK_FLASH_CHIP_NOT_SUPPORTED;
    const uint64_t start = offset - offset % sector_size;
    const uint64_t end = uint64_t(offset) + length;
    PreAccess(handle);
    const VEK_STATUS status = EraseSteps(handle, start, end, opcode, sector_size);
    PostAccess(handle);
    return status;
}

VEK_STATUS _VekSerialEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    return _VekSerialFlashEraseSectors(handle, offset, length);
}

VEK_STATUS _VekSerialFlashEraseRange(VEK_ADAPTER_STRUCTURE* adapter, uint32_t length, uint8_t opcode,
                                     uint32_t sector_size) {
    if (adapter == nullptr) return VEK_INVALID_PARAMETER;
    if (length == 0) return VEK_TIMEOUT;
    if (sector_size == 0) return VEK_FLASH_CHIP_NOT_SUPPORTED;
    return EraseSteps(adapter, 0, length, opcode, sector_size);
}

VEK_STATUS _VekSerialFlashEraseBySectors(VEK_ADAPTER_STRUCTURE* adapter, uint32_t length) {
    if (adapter == nullptr) return VEK_INVALID_PARAMETER;
    if (!adapter->FlashInfo.ChipInformationValid) return VekEraseFlashImage(adapter);
    const VEK_FLASH_CHIP_INFORMATION& chip = adapter->FlashInfo.ChipInformation;
    uint8_t opcode = chip.SmallEraseOpcode;
    uint32_t sector_size = chip.SmallEraseSize;
    if (chip.SmallEraseOpcode == 0 || (chip.LargeEraseOpcode != 0 && chip.SmallEraseSize < length)) {
        VekMaskedDebugPrint(kFlashTrace, "Running large sector erase\n");
        opcode = chip.LargeEraseOpcode;
        sector_size = chip.LargeEraseSize;
    } else {
        VekMaskedDebugPrint(kFlashTrace, "Running small sector erase\n");
    }
    PreAccess(adapter);
    const VEK_STATUS status = _VekSerialFlashEraseRange(adapter, length, opcode, sector_size);
    PostAccess(adapter);
    return status;
}

// A chip without a chip-erase command is erased sector by sector over its
// whole size, each sector with its own wait. An unidentified chip has no
// erase commands to send (and the sector erase would come back here through
// the family's slot).
VEK_STATUS _VekSerialEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!handle->FlashInfo.ChipInformationValid) return VEK_FLASH_DOES_NOT_EXIST;
    const uint8_t opcode = handle->FlashInfo.ChipInformation.ChipEraseOpcode;
    if (opcode == 0) return _VekSerialFlashEraseBySectors(handle, handle->FlashInfo.FlashChipSize);
    PreAccess(handle);
    _VekSerialFlashWriteEnable(handle);
    _VekSerialFlashSetChipSelect(handle, kSelect);
    _VekSerialFlashShiftOutByte(handle, opcode);
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    uint8_t status = 0;
    const bool done = WaitWhileBusy(handle, kChipErasePolls, kEraseWaitMs * 1000, &status);
    PostAccess(handle);
    return done ? VEK_SUCCESS : VEK_TIMEOUT;
}

// ---- Programming ------------------------------------------------------------------------

// Leaves the chip selected, so that the rest of the page can follow.
VEK_STATUS _VekSerialFlashStartPageProgram(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t first_byte) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    StartCommand(handle, kPageProgram, offset);
    _VekSerialFlashShiftOutByte(handle, first_byte);
    return VEK_SUCCESS;
}

VEK_STATUS _VekSerialFlashAaiStart(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t word) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    StartCommand(handle, handle->FlashInfo.ChipInformation.ProgramOpcode, offset);
    _VekSerialFlashShiftOutByte(handle, static_cast<uint8_t>(word));
    _VekSerialFlashShiftOutByte(handle, static_cast<uint8_t>(word >> 8));
    _VekSerialFlashSetChipSelect(handle, kDeselect);
    VekDelayMicroseconds(kWordProgramUs);
    return VEK_SUCCESS;
}

VEK_STATUS _VekSerialFlashAaiContinue(VEK_ADAPTER_STRUCTURE* adapter, uint16_t word) {
    if (adapter == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    _VekSerialFlashSetChipSelect(adapter, kSelect);
    _VekSerialFlashShiftOutByte(adapter, adapter->FlashInfo.ChipInformation.ProgramOpcode);
    _VekSerialFlashShiftOutByte(adapter, static_cast<uint8_t>(word));
    _VekSerialFlashShiftOutByte(adapter, static_cast<uint8_t>(word >> 8));
    _VekSerialFlashSetChipSelect(adapter, kDeselect);
    VekDelayMicroseconds(kWordProgramUs);
    return VEK_SUCCESS;
}

// Page program, 256 bytes a command. A chunk ends at the chip's page
// boundary, so an image at an unaligned offset does not wrap inside a page.
VEK_STATUS _VekAtmelSerialFlashWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                          uint32_t flash_offset, VEK_PROGRESS_CALLBACK progress) {
    const ImageWrite write = {"_VekAtmelSerialFlashWriteImage: Flash write failed for offset 0x%x\n", 0};
    return WriteImageInChunks(handle, image, length, flash_offset, progress, write, [&](uint32_t done) {
        const uint32_t address = flash_offset + done;
        const uint32_t chunk = std::min(length - done, kPageBytes - address % kPageBytes);
        _VekSerialFlashWriteEnable(handle);
        _VekSerialFlashStartPageProgram(handle, address, image[done]);
        for (uint32_t index = 1; index < chunk; ++index) _VekSerialFlashShiftOutDataByte(handle, image[done + index]);
        _VekSerialFlashSetChipSelect(handle, kDeselect);
        return chunk;
    });
}

// Auto-address-increment word program: a word a command, 128 to a chunk; an
// odd last byte goes out with 0xFF beside it.
VEK_STATUS _VekSstSerialFlashWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                        uint32_t flash_offset, VEK_PROGRESS_CALLBACK progress) {
    const ImageWrite write = {"_VekSstSerialFlashWriteImage: Flash write failed for offset 0x%x\n", flash_offset};
    return WriteImageInChunks(handle, image, length, flash_offset, progress, write, [&](uint32_t done) {
        const uint32_t end = std::min(length, done + kPageBytes);
        _VekSerialFlashWriteEnable(handle);
        _VekSerialFlashAaiStart(handle, flash_offset + done, ImageWord(image, length, done));
        for (uint32_t at = done + 2; at < end; at += 2) _VekSerialFlashAaiContinue(handle, ImageWord(image, length, at));
        _VekSerialFlashWriteDisable(handle);
        return end - done;
    });
}

}  // extern "C"
