// Flash operations that work the same on every path: whole images and
// regions written, the flash erased and blank-checked, a combined image
// written module by module, and the flash verified against an image, whole or
// module by module. They reach the flash only through the single-access
// slots (whichever path the family put there) and the stored chip
// description. Older adapters carry a parallel flash with one of three
// command sets chosen by its ID; newer ones a serial flash from the chip
// table.
#include <algorithm>
#include <cstring>

#include "vek_branding.h"
#include "vek_flash.h"
#include "vek_flash_i.h"

namespace {

using vek_flash::ChipSize;
using vek_flash::FlashSize;
using vek_flash::OwnershipTaken;

using vek_flash::kFailureTrace;
using vek_flash::kFlashTrace;
using vek_flash::kLibraryTrace;
using vek_flash::kOwnershipPauseMs;
using vek_flash::kOwnershipRunBytes;
using vek_flash::kVerifyProgressBytes;
constexpr VEK_DEBUG_PRINT_MASK kParallelIdTrace = 0x00010200u;

constexpr uint32_t kImageFlagNoErase = 0x1;
// The image and region writers read these two flags. The combined-image writer reads its own pair
// below, where the same bit 0x2 has another meaning, so a flags value cannot be handed from one
// kind of write to the other.
constexpr uint32_t kImageFlagNoMacPreservation = 0x2;
constexpr uint32_t kSharedFlagMacAddress = 0x2;
constexpr uint32_t kSharedFlagSkipOptionRom = 0x4;
constexpr uint32_t kEraseAttempts = 10;
constexpr uint32_t kAfterEraseUs = 100;
constexpr uint32_t kByteAttempts = 25;
constexpr uint32_t kProgressEveryBytes = 1024;

// Parallel flash commands and the addresses the JEDEC sets unlock at.
constexpr uint32_t kUnlockFirst = 0x5555;
constexpr uint32_t kUnlockSecond = 0x2AAA;
constexpr uint8_t kUnlockByteFirst = 0xAA;
constexpr uint8_t kUnlockByteSecond = 0x55;
constexpr uint8_t kJedecProgram = 0xA0;
// A chip erase takes two full unlock sequences, the first ending in this setup byte and the second
// in the erase byte below. The other JEDEC commands here need one sequence.
constexpr uint8_t kJedecEraseSetup = 0x80;
constexpr uint8_t kJedecChipErase = 0x10;
constexpr uint8_t kJedecReadId = 0x90;
constexpr uint8_t kJedecReset = 0xF0;
constexpr uint8_t kPvProgram = 0x40;
constexpr uint8_t kPvProgramVerify = 0xC0;
constexpr uint8_t kPvErase = 0x20;
constexpr uint8_t kPvEraseVerify = 0xA0;
// Bit 6, which a JEDEC part flips on successive reads while it is still programming or erasing.
// Two equal reads mean the operation has ended.
constexpr uint8_t kToggleBit = 0x40;
constexpr uint32_t kTogglePolls = 1000;

constexpr uint32_t kCombinedImageMinimum = 0x100000;
// The last module number, itself included: lists of modules are sized kLastModule + 1, which is 27
// entries for modules 0 to 26.
constexpr uint32_t kLastModule = 26;
constexpr VEK_FLASH_MODULE kShadowRamModule = 0;
constexpr VEK_FLASH_MODULE kOptionRomModule = 7;
constexpr VEK_FLASH_MODULE kUnverifiedModule = 21;
constexpr uint32_t kEepromInFlash = 2;

// How a part is programmed. kNone covers IDs without a row as well as the row that names no
// command set; an image write then goes through _VekGenericWriteFlashData instead of a parallel
// writer.
enum class CommandSet { kNone, kProgramVerify, kJedecByte, kJedecPage };

// One row of the table below. The size is in bytes and is what _VekGetParallelFlashSize reports
// for the ID.
struct ParallelChip {
    uint16_t id;
    CommandSet commands;
    uint32_t size;
};

// The parallel parts: command set and size by their ID (maker byte high).
constexpr ParallelChip kParallelChips[] = {
    {0x012A, CommandSet::kProgramVerify, 0x40000}, {0x2002, CommandSet::kProgramVerify, 0x10000},
    {0x31B4, CommandSet::kProgramVerify, 0x20000}, {0x31B8, CommandSet::kProgramVerify, 0x10000},
    {0x31B9, CommandSet::kProgramVerify, 0x8000},  {0x31BD, CommandSet::kProgramVerify, 0x40000},
    {0x89B4, CommandSet::kProgramVerify, 0x20000}, {0x89BD, CommandSet::kProgramVerify, 0x40000},
    {0x1F03, CommandSet::kJedecByte, 0x10000},     {0x1F05, CommandSet::kJedecByte, 0x20000},
    {0x1F07, CommandSet::kJedecByte, 0x40000},     {0x1F13, CommandSet::kJedecByte, 0x80000},
    {0x1F17, CommandSet::kJedecByte, 0x20000},     {0x1F3D, CommandSet::kJedecByte, 0x10000},
    {0x2027, CommandSet::kJedecByte, 0x10000},     {0xBFB4, CommandSet::kJedecByte, 0x10000},
    {0xBFD4, CommandSet::kJedecByte, 0x10000},     {0xBFD5, CommandSet::kJedecByte, 0x20000},
    {0xBFD6, CommandSet::kJedecByte, 0x40000},     {0xBFD7, CommandSet::kJedecByte, 0x80000},
    {0x1F35, CommandSet::kJedecPage, 0x20000},     {0x1FBA, CommandSet::kJedecPage, 0x40000},
    {0x1FDC, CommandSet::kJedecPage, 0x8000},      {0xBF3D, CommandSet::kJedecPage, 0x10000},
    // A part whose size is not a power of two.
    {0xEF70, CommandSet::kNone, 0xFA0000},
};
constexpr size_t kParallelChipCount = sizeof(kParallelChips) / sizeof(kParallelChips[0]);
// Adding or removing a row fails the build until this count is changed with it.
static_assert(kParallelChipCount == 25, "every parallel part has its row");

// Returns a pointer into the constant table, so nobody frees it, or null for an ID without a row.
// It is constexpr so that the assertions below can run it at compile time.
constexpr const ParallelChip* FindParallelChip(uint16_t id) {
    for (const ParallelChip& chip : kParallelChips) {
        if (chip.id == id) return &chip;
    }
    return nullptr;
}

// Compares each row with the rows after it. The lookup stops at its first match, so a second row
// with the same ID would never be reached.
constexpr bool UniqueIds() {
    for (size_t i = 0; i < kParallelChipCount; ++i) {
        for (size_t j = i + 1; j < kParallelChipCount; ++j) {
            if (kParallelChips[i].id == kParallelChips[j].id) return false;
        }
    }
    return true;
}
static_assert(UniqueIds(), "a parallel ID has one row");
// 0xFA0000 is 16,384,000 bytes, or 16,000 times 1024. If the row were removed, the lookup would
// give null and the build would stop here too, since a null pointer cannot be followed in a
// constant expression.
static_assert(FindParallelChip(0xEF70)->size == 0xFA0000, "the one part of 16,000 KB");

CommandSet CommandSetOf(uint16_t id) {
    const ParallelChip* chip = FindParallelChip(id);
    return chip != nullptr ? chip->commands : CommandSet::kNone;
}

// The status is dropped. If the call leaves the ID at 0, no table row matches and the part is
// handled as CommandSet::kNone.
uint16_t FlashIdOf(VEK_ADAPTER_HANDLE handle) {
    uint16_t id = 0;
    VekGetFlashChipId(handle, &id);
    return id;
}

// The status is dropped and the value starts at 0, so a read that delivers nothing counts as 0x00,
// which a blank check takes as not erased.
uint8_t ReadByte(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    uint8_t value = 0;
    VekReadFlash8(handle, offset, &value);
    return value;
}

void WriteByte(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) { VekWriteFlash8(handle, offset, value); }

// The JEDEC command prefix: 0xAA to 0x5555, 0x55 to 0x2AAA, then the command to 0x5555. The part
// accepts a command only after these writes in this order, and the caller must have flash writes
// enabled beforehand.
void Unlock(VEK_ADAPTER_HANDLE handle, uint8_t command) {
    WriteByte(handle, kUnlockFirst, kUnlockByteFirst);
    WriteByte(handle, kUnlockSecond, kUnlockByteSecond);
    WriteByte(handle, kUnlockFirst, command);
}

// Reports a percentage when the index is a multiple of 1024, index 0 included: byte 1024 of 4096
// gives 25. The product is taken in 64 bits because a 32-bit one would overflow from index
// 42,949,673 on. The final 100 is left to the callers.
void ReportEvery(VEK_PROGRESS_CALLBACK progress, uint32_t index, uint32_t length) {
    if (progress != nullptr && index % kProgressEveryBytes == 0 && length != 0) {
        progress(static_cast<uint8_t>(uint64_t(index) * 100 / length));
    }
}

// The messages, whole so that they can be found as they print.
// clang-format off
const char* const kWriteFailed = "_VekSerialFlashUsingBarsWriteImage: Flash write failed for offset 0x%x\n";
const char* const kNoSectorErase = "Flash sector erase not supported on this hardware.  Unable to program flash at region offset 0x%X\n";
const char* const kMisalignedRegion = "Flash region offset does not align to Flash sector size.  Sector size = 0x%X and requested Region Offset = 0x%X\n";
// clang-format on

// One byte written and read back, up to 25 times; `store` writes it, `load`
// reads it back.
template <typename Store, typename Load>
bool WriteByteVerified(VEK_ADAPTER_HANDLE handle, uint8_t value, uint32_t settle_us, Store store, Load load) {
    // Writes are enabled afresh for each attempt and disabled again before the read-back, so the
    // comparison sees the stored byte with writing off. The settle time lies between the store and
    // the disable, which keeps writes enabled while the byte programs.
    for (uint32_t attempt = 0; attempt < kByteAttempts; ++attempt) {
        VekEnableFlashWrites(handle);
        store(value);
        VekDelayMicroseconds(settle_us);
        VekDisableFlashWrites(handle);
        if (load() == value) return true;
        VekDelayMicroseconds(100);
    }
    return false;
}

// The image data from `offset`: the serial writer of the chip's strategy.
VEK_STATUS SerialWrite(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length, uint32_t offset,
                       VEK_PROGRESS_CALLBACK progress) {
    // The chip table's strategy selects the writer. Any other strategy is refused before anything
    // is sent to the chip.
    switch (handle->FlashInfo.ChipInformation.WriteStrategy) {
        case VEK_FLASH_WRITE_PAGE_PROGRAM:
            return _VekAtmelSerialFlashWriteImage(handle, image, length, offset, progress);
        case VEK_FLASH_WRITE_WORD_PROGRAM:
            return _VekSstSerialFlashWriteImage(handle, image, length, offset, progress);
        default:
            return VEK_FLASH_ID_UNKNOWN;
    }
}

// Up to ten attempts of an erase; the last failure is the answer.
template <typename Erase>
VEK_STATUS EraseWithRetries(const char* message, Erase erase) {
    VEK_STATUS status = VEK_SUCCESS;
    // A successful attempt gets a short pause before the caller starts writing. The message is
    // printed once, after the tenth failure, and not for each failed attempt.
    for (uint32_t attempt = 0; attempt < kEraseAttempts; ++attempt) {
        status = erase();
        if (status == VEK_SUCCESS) {
            VekDelayMicroseconds(kAfterEraseUs);
            return VEK_SUCCESS;
        }
    }
    VekMaskedDebugPrint(kFlashTrace, "%s", message);
    return status;
}

// The write every image and region write ends with: byte 0 read once,
// flash writes enabled around the writer.
template <typename Writer>
VEK_STATUS WriteEnabled(VEK_ADAPTER_HANDLE handle, Writer writer) {
    ReadByte(handle, 0);
    VekEnableFlashWrites(handle);
    // The writer's status is held until writes are disabled again, so a failed write leaves them
    // disabled as well.
    const VEK_STATUS status = writer();
    VekDisableFlashWrites(handle);
    return status;
}

// The modules of `first`..26 the family supports, in order.
uint32_t SupportedModules(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE first, VEK_FLASH_MODULE skip,
                          VEK_FLASH_MODULE* modules) {
    uint32_t count = 0;
    // The bound is inclusive, so the caller's array needs room for kLastModule + 1 entries. A skip
    // value past the last module leaves nothing out.
    for (VEK_FLASH_MODULE module = first; module <= kLastModule; ++module) {
        if (module != skip && VekIsFlashModuleSupported(handle, module)) modules[count++] = module;
    }
    return count;
}

}  // namespace

extern "C" {

// ---- Parallel flash identification ------------------------------------------------------

uint32_t _VekGetParallelFlashSize(uint16_t id) {
    const ParallelChip* chip = FindParallelChip(id);
    // An unknown ID gives size 0, which callers must take as unrecognized and not as an empty
    // part.
    if (chip != nullptr) return chip->size;
    VekMaskedDebugPrint(kFlashTrace, "Flash ID 0x%04x not recognized\n", id);
    return 0;
}

// Puts the part into ID mode and reads the maker byte at address 0 and the device byte at address
// 1: 0x1F and 0x35 give 0x1F35. An ID without a table row still returns VEK_SUCCESS, with a size
// of 0, so the caller has to look at the size.
VEK_STATUS _VekGetFlashIdAndSize(VEK_ADAPTER_HANDLE handle, uint32_t* size, uint16_t* id) {
    VekMaskedDebugPrint(kParallelIdTrace, "Entering _VekGetFlashIdAndSize - Issuing Parallel Flash ID Command\n");
    if (size == nullptr || id == nullptr) return VEK_INVALID_PARAMETER;
    VekEnableFlashWrites(handle);
    Unlock(handle, kJedecReadId);
    VekDelayMicroseconds(10);
    *id = static_cast<uint16_t>(ReadByte(handle, 0) << 8 | ReadByte(handle, 1));
    // The reset ends ID mode. Without it, later reads at addresses 0 and 1 would keep returning ID
    // bytes instead of flash contents.
    Unlock(handle, kJedecReset);
    VekDelayMicroseconds(10);
    VekDisableFlashWrites(handle);
    *size = _VekGetParallelFlashSize(*id);
    return VEK_SUCCESS;
}

// Reads address 0 twice per poll and compares bit 6 only: 0x40 then 0x00 differ in it and mean
// busy, while 0x40 twice means done. After 1000 polls, at least 10 ms of waiting, it gives up. The
// JEDEC writers and the chip erase call it repeatedly to wait longer.
VEK_STATUS _VekParallelFlashWaitToggle(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t poll = 0; poll < kTogglePolls; ++poll) {
        const uint8_t first = ReadByte(handle, 0);
        const uint8_t second = ReadByte(handle, 0);
        if (((first ^ second) & kToggleBit) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(10);
    }
    return VEK_FLASH_WRITE_FAILED;
}

// Stops at the first byte that is not 0xFF, so only a blank flash costs a full read. An invalid
// handle answers TRUE, while a flash size of 0 leaves nothing to check and answers FALSE.
BOOLEAN _VekFlashNeedsErase(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return TRUE;
    const uint32_t size = FlashSize(handle);
    for (uint32_t at = 0; at < size; ++at) {
        if (ReadByte(handle, at) != 0xFF) return TRUE;
    }
    return FALSE;
}

// ---- Parallel writers -------------------------------------------------------------------

VEK_STATUS _VekParallelFlashProgramVerifyWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                                    VEK_PROGRESS_CALLBACK progress) {
    // Each attempt sends the program command and the byte, waits 20 us, then sends the verify
    // command and reads the byte back after 10 us. A byte that does not hold is programmed again,
    // up to 25 times, before the whole write fails. Writes must already be enabled, which
    // WriteEnabled does.
    for (uint32_t i = 0; i < length; ++i) {
        ReportEvery(progress, i, length);
        bool written = false;
        for (uint32_t attempt = 0; attempt < kByteAttempts && !written; ++attempt) {
            WriteByte(handle, 0, kPvProgram);
            WriteByte(handle, i, image[i]);
            VekDelayMicroseconds(20);
            WriteByte(handle, 0, kPvProgramVerify);
            VekDelayMicroseconds(10);
            written = ReadByte(handle, i) == image[i];
        }
        if (!written) return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekJedecFlashByteProgramWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                               VEK_PROGRESS_CALLBACK progress) {
    for (uint32_t i = 0; i < length; ++i) {
        // An erased byte already reads 0xFF, so such bytes need no programming. They are not read
        // back either, so the image comes out right only on a flash that was erased first.
        if (image[i] == 0xFF) continue;
        ReportEvery(progress, i, length);
        Unlock(handle, kJedecProgram);
        WriteByte(handle, i, image[i]);
        VekDelayMicroseconds(50);
        // Running out of waits is not itself a failure. The read-back below decides whether the
        // byte took, so a toggle bit that never settles does not fail a byte that was stored
        // correctly.
        for (uint32_t wait = 0; wait < 200 && _VekParallelFlashWaitToggle(handle) != VEK_SUCCESS; ++wait) {
            VekDelayMicroseconds(50);
        }
        bool written = false;
        // These attempts only read again, with 50 us between them. The byte is not programmed a
        // second time, unlike in the program-verify writer.
        for (uint32_t read = 0; read < kByteAttempts && !written; ++read) {
            written = ReadByte(handle, i) == image[i];
            if (!written) VekDelayMicroseconds(50);
        }
        if (!written) {
            ReadByte(handle, 0);
            return VEK_FLASH_WRITE_FAILED;
        }
    }
    if (progress != nullptr) progress(100);
    ReadByte(handle, 0);
    return VEK_SUCCESS;
}

VEK_STATUS _VekJedecFlashPageWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                        VEK_PROGRESS_CALLBACK progress) {
    const uint16_t id = FlashIdOf(handle);
    // The number of bytes the part programs at once, chosen by ID; the other two page parts in the
    // table take 128. Each of these sizes divides 1024, so page starts still fall on the progress
    // steps.
    const uint32_t page = id == 0x1FBA ? 256 : id == 0x1FDC ? 64 : 128;
    for (uint32_t start = 0; start < length; start += page) {
        ReportEvery(progress, start, length);
        // The last page may be short: 300 bytes with a page of 128 are written as 128, 128 and 44.
        const uint32_t count = std::min(page, length - start);
        // One unlock opens the load of a whole page, and its bytes then follow without a delay
        // between them. The part programs them together, so waiting and comparing are done per
        // page and not per byte.
        Unlock(handle, kJedecProgram);
        VekDelayMicroseconds(10);
        for (uint32_t i = 0; i < count; ++i) WriteByte(handle, start + i, image[start + i]);
        VekDelayMicroseconds(50);
        for (uint32_t wait = 0; wait < 100 && _VekParallelFlashWaitToggle(handle) != VEK_SUCCESS; ++wait) {
        }
        bool same = false;
        // Compares the whole page up to ten times and stops each pass at the first difference. The
        // page is not written again; a page that still differs after the last pass fails the
        // write.
        for (uint32_t compare = 0; compare < 10 && !same; ++compare) {
            same = true;
            for (uint32_t i = 0; i < count && same; ++i) same = ReadByte(handle, start + i) == image[start + i];
            if (!same) VekDelayMicroseconds(50);
        }
        if (!same) return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// ---- Chip erases ------------------------------------------------------------------------

VEK_STATUS _VekJedecFlashChipErase(VEK_ADAPTER_HANDLE handle) {
    VekEnableFlashWrites(handle);
    Unlock(handle, kJedecEraseSetup);
    // The second unlock sequence turns the setup into an erase of the whole chip. From here on the
    // toggle bit at address 0 shows whether the erase is still running.
    Unlock(handle, kJedecChipErase);
    for (uint32_t poll = 0; poll < 100000; ++poll) {
        VekDelayMicroseconds(50);
        if (_VekParallelFlashWaitToggle(handle) == VEK_SUCCESS) {
            VekDisableFlashWrites(handle);
            return VEK_SUCCESS;
        }
    }
    VekDisableFlashWrites(handle);
    VekMaskedDebugPrint(kFlashTrace, "Flash polling didnt work. Checking flash manually\n");
    // When polling never sees the toggle bit settle, the contents decide: the erase still succeeds
    // if each byte reads 0xFF, and the first byte that does not is logged and fails it.
    const uint32_t size = FlashSize(handle);
    for (uint32_t at = 0; at < size; ++at) {
        const uint8_t value = ReadByte(handle, at);
        if (value != 0xFF) {
            VekMaskedDebugPrint(kFlashTrace, "Byte %d did not erase. Contains: %02x\n", static_cast<int>(at), value);
            return VEK_FLASH_WRITE_FAILED;
        }
    }
    return VEK_SUCCESS;
}

// Each round writes the erase command twice, to set up and to start, and gives the erase 20 ms. It
// then sends the verify command to each address before reading it. The first byte that is not 0xFF
// ends the check and starts another round, up to ten in all.
VEK_STATUS _VekProgramVerifyFlashChipErase(VEK_ADAPTER_HANDLE handle) {
    VekEnableFlashWrites(handle);
    const uint32_t size = FlashSize(handle);
    for (uint32_t round = 0; round < 10; ++round) {
        WriteByte(handle, 0, kPvErase);
        WriteByte(handle, 0, kPvErase);
        VekDelayMilliseconds(20);
        bool blank = true;
        for (uint32_t at = 0; at < size && blank; ++at) {
            WriteByte(handle, at, kPvEraseVerify);
            VekDelayMicroseconds(10);
            blank = ReadByte(handle, at) == 0xFF;
        }
        if (blank) {
            VekDisableFlashWrites(handle);
            return VEK_SUCCESS;
        }
    }
    VekDisableFlashWrites(handle);
    return VEK_IO_FAILURE;
}

VEK_STATUS VekGenericEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // A flash that is already blank is left alone, which saves an erase cycle. Otherwise
    // program-verify parts get their own sequence, and every other ID, one without a table row
    // included, gets the JEDEC one.
    if (!_VekFlashNeedsErase(handle)) return VEK_SUCCESS;
    if (CommandSetOf(FlashIdOf(handle)) == CommandSet::kProgramVerify) return _VekProgramVerifyFlashChipErase(handle);
    return _VekJedecFlashChipErase(handle);
}

// For adapters whose flash cannot erase a region.
VEK_STATUS _VekGenericEraseFlashRegion(VEK_ADAPTER_HANDLE, uint32_t, uint32_t) { return VEK_TIMEOUT; }

// ---- Serial image data ------------------------------------------------------------------

VEK_STATUS _VekSerialFlashUsingBarsWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                              uint32_t offset, VEK_PROGRESS_CALLBACK progress) {
    // This status is not VEK_NOT_IMPLEMENTED, so _VekGenericWriteFlashData skips the byte slots
    // and goes straight to the serial lines when there is no mapping.
    if (!VEK_HANDLE_VALID(handle) || handle->FlashInfo.MappedFlashAddress == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Flash not mapped!");
        return VEK_INVALID_PARAMETER;
    }
    uint32_t size = 0;
    VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "VekGetFlashSize failed");
        return status;
    }
    // Only the part inside the flash size is written here, and the caller sends the rest. With a
    // size of 0x80000, an offset of 0x70000 and a length of 0x20000, the count is 0x10000. An
    // offset at or past the size gives 0 and keeps the subtraction from wrapping.
    const uint32_t count = offset < size ? std::min(length, size - offset) : 0;
    // A failure is passed up unchanged, and VEK_NOT_IMPLEMENTED among them is what makes
    // _VekGenericWriteFlashData turn to the byte slots.
    status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "VekAcquireFlashOwnership failed");
        return status;
    }
    auto* window = static_cast<volatile uint8_t*>(handle->FlashInfo.MappedFlashAddress);
    for (uint32_t i = 0; i < count; ++i) {
        // The percentage is of the full length, not of the clipped count, so it stays in step with
        // the whole image when a part remains for the serial lines.
        ReportEvery(progress, i, length);
        // Ownership is given up and taken again after each run of kOwnershipRunBytes, so that a
        // long write does not hold the flash throughout. If it cannot be regained, the return
        // below must not release it, since it is no longer held.
        if (i != 0 && i % kOwnershipRunBytes == 0) {
            VekReleaseFlashOwnership(handle);
            VekDelayMilliseconds(kOwnershipPauseMs);
            status = VekAcquireFlashOwnership(handle, TRUE);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFailureTrace, "Lost flash access!");
                return status;
            }
        }
        volatile uint8_t* at = window + offset + i;
        if (!WriteByteVerified(
                handle, image[i], 20, [&](uint8_t value) { VekWriteRegister8(at, value); },
                [&] { return VekReadRegister8(at); })) {
            VekMaskedDebugPrint(kFlashTrace, kWriteFailed, offset + i);
            VekReleaseFlashOwnership(handle);
            return VEK_FLASH_WRITE_FAILED;
        }
    }
    VekReleaseFlashOwnership(handle);
    return VEK_SUCCESS;
}

// The same clipping and byte-by-byte verification as the mapped writer, but through the
// single-access slots, without taking ownership and with 15 us instead of 20 us of settling.
VEK_STATUS _VekSlotFlashWriteImage(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length, uint32_t offset,
                                   VEK_PROGRESS_CALLBACK progress) {
    uint32_t size = 0;
    const VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "VekGetFlashSize failed");
        return status;
    }
    const uint32_t count = offset < size ? std::min(length, size - offset) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        ReportEvery(progress, i, length);
        const uint32_t at = offset + i;
        if (!WriteByteVerified(
                handle, image[i], 15, [&](uint8_t value) { WriteByte(handle, at, value); },
                [&] { return ReadByte(handle, at); })) {
            VekMaskedDebugPrint(kFlashTrace, kWriteFailed, at);
            return VEK_FLASH_WRITE_FAILED;
        }
    }
    return VEK_SUCCESS;
}

// Through the mapped window (or the byte slots when the family has no
// ownership), the part beyond the window over the serial lines; over the
// serial lines entirely when the window cannot be written.
VEK_STATUS _VekGenericWriteFlashData(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t length,
                                     uint32_t offset, VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The serial writers are chosen from the stored chip description, so nothing is attempted
    // without a valid one.
    if (!handle->FlashInfo.ChipInformationValid) return VEK_FLASH_ID_UNKNOWN;
    VEK_STATUS status = _VekSerialFlashUsingBarsWriteImage(handle, image, length, offset, progress);
    if (status == VEK_NOT_IMPLEMENTED) status = _VekSlotFlashWriteImage(handle, image, length, offset, progress);
    if (status != VEK_SUCCESS) {
        // The serial lines start again from the original offset, rewriting any bytes the failed
        // path had already stored. A mapped write that breaks off halfway therefore does not
        // decide the result; the serial write does.
        status = SerialWrite(handle, image, length, offset, progress);
    } else {
        const uint32_t window = FlashSize(handle);
        // Taken in 64 bits so that offset plus length cannot wrap. With a window of 0x80000, an
        // offset of 0x70000 and a length of 0x20000, the end is 0x90000, and the serial writer
        // gets 0x10000 bytes from image + 0x10000 at offset 0x80000. An offset already past the
        // window sends the whole image that way.
        const uint64_t end = uint64_t(offset) + length;
        if (end > window) {
            const uint32_t from = std::max(offset, window);
            status = SerialWrite(handle, image + (from - offset), static_cast<uint32_t>(end - from), from, progress);
        }
    }
    if (status != VEK_SUCCESS) return status;
    if (progress != nullptr) progress(100);
    return VEK_SUCCESS;
}

// ---- Image and region writes ------------------------------------------------------------

VEK_STATUS VekGenericWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                       VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "ERROR: Invalid adapter handle.\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    // The caller must state that the MAC address need not be kept, because this function writes
    // the image as given. VekGenericWriteFlashImage sets the flag itself.
    if ((flags & kImageFlagNoMacPreservation) == 0) {
        VekMaskedDebugPrint(kFlashTrace, "MAC address preservation not supported in generic function.\n");
        return VEK_NOT_IMPLEMENTED;
    }
    // The chip size may exceed the flash size that the byte accesses reach, so a known chip sets
    // the limit. Without a description, the flash size is the limit.
    const uint32_t capacity = handle->FlashInfo.ChipInformationValid ? ChipSize(handle) : FlashSize(handle);
    if (image == nullptr || length > capacity) {
        VekMaskedDebugPrint(kFlashTrace, "ERROR: Bad flash image.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // Only the sectors for the image's length are erased. A caller that sets the no-erase flag
    // must have erased the flash itself, since programming cannot turn 0 bits back into 1 bits.
    if ((flags & kImageFlagNoErase) == 0) {
        const VEK_STATUS erased = EraseWithRetries(
            "ERROR: Flash erase failed\n", [&] { return _VekSerialFlashEraseBySectors(handle, length); });
        if (erased != VEK_SUCCESS) return erased;
    }
    return WriteEnabled(handle, [&] {
        switch (CommandSetOf(FlashIdOf(handle))) {
            case CommandSet::kProgramVerify:
                return _VekParallelFlashProgramVerifyWriteImage(handle, image, length, progress);
            case CommandSet::kJedecByte:
                return _VekJedecFlashByteProgramWriteImage(handle, image, length, progress);
            case CommandSet::kJedecPage:
                return _VekJedecFlashPageWriteImage(handle, image, length, progress);
            case CommandSet::kNone:
                break;
        }
        // Reached for an ID without a parallel command set. This path needs a valid chip
        // description and fails with VEK_FLASH_ID_UNKNOWN otherwise.
        return _VekGenericWriteFlashData(handle, image, length, 0, progress);
    });
}

VEK_STATUS VekGenericWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                     VEK_PROGRESS_CALLBACK progress) {
    return VekGenericWriteFlashImageEx(handle, image, length, kImageFlagNoMacPreservation, progress);
}

// The erase takes whole sectors: the bytes after the region up to the end of
// its last sector are read first and written back with it, so that a region
// write never wipes its neighbours.
VEK_STATUS VekGenericWriteFlashRegionEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t offset,
                                        uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (!flash.ChipInformationValid) return VEK_NOT_IMPLEMENTED;
    const uint32_t chip_size = ChipSize(handle);
    // An offset equal to the chip size passes here, but the next check then allows only a length
    // of 0. This check must stay first, because it keeps chip_size - offset from wrapping.
    if (offset > chip_size) {
        VekMaskedDebugPrint(kFlashTrace, "Incorrect Region Offset 0x%X\n", offset);
        return VEK_FLASH_INDEX_OUT_OF_RANGE;
    }
    if (image == nullptr || length > chip_size - offset) return VEK_FLASH_IMAGE_BAD;
    uint32_t sector = flash.ChipInformation.SmallEraseSize;
    // The small erase size is preferred, since it leaves fewer neighbouring bytes to save. A chip
    // with neither size is accepted only at offset 0.
    if (sector == 0) {
        sector = flash.ChipInformation.LargeEraseSize;
        if (offset != 0 && sector == 0) {
            VekMaskedDebugPrint(kFlashTrace, kNoSectorErase, offset);
            return VEK_FLASH_INDEX_OUT_OF_RANGE;
        }
    }
    // The region must begin on a sector boundary, because only the bytes after it are saved below.
    // Bytes before it in the same sector would be lost to the erase.
    if (sector != 0 && offset % sector != 0) {
        VekMaskedDebugPrint(kFlashTrace, kMisalignedRegion, sector, offset);
        return VEK_FLASH_INDEX_OUT_OF_RANGE;
    }
    const uint8_t* data = image;
    uint32_t total = length;
    // Owns the joined buffer when one is needed and stays null otherwise. The data pointer only
    // borrows either this buffer or the caller's image, so every return after the allocation must
    // free merged and never data.
    uint8_t* merged = nullptr;
    if ((flags & kImageFlagNoErase) == 0) {
        const uint64_t end = uint64_t(offset) + length;
        // Rounds the end up to a sector boundary, but not past the chip. With sectors of 0x1000,
        // an offset of 0x2000 and a length of 0x1800, the end moves from 0x3800 to 0x4000, so the
        // total becomes 0x2000 and 0x800 neighbouring bytes are kept. A region that ends on a
        // boundary needs no buffer.
        const uint64_t sector_end =
            sector == 0 ? end : std::min<uint64_t>((end + sector - 1) / sector * sector, chip_size);
        if (sector_end > end) {
            total = static_cast<uint32_t>(sector_end - offset);
            merged = static_cast<uint8_t*>(VEK_ALLOCATE(total));
            if (merged == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
            std::memcpy(merged, image, length);
            // These reads have to come before the erase, after which the neighbours' contents
            // exist only in this buffer.
            for (uint32_t i = length; i < total; ++i) merged[i] = ReadByte(handle, offset + i);
            data = merged;
        }
        const VEK_STATUS erased =
            EraseWithRetries("Flash erase error\n", [&] { return VekEraseFlashRegion(handle, offset, length); });
        if (erased != VEK_SUCCESS) {
            if (merged != nullptr) VEK_FREE(merged);
            return erased;
        }
    }
    const VEK_STATUS status =
        WriteEnabled(handle, [&] { return _VekGenericWriteFlashData(handle, data, total, offset, progress); });
    if (merged != nullptr) VEK_FREE(merged);
    return status;
}

VEK_STATUS VekGenericWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t offset,
                                      VEK_PROGRESS_CALLBACK progress) {
    // Flags of 0 mean the sectors are erased and the neighbouring bytes kept.
    return VekGenericWriteFlashRegionEx(handle, image, length, offset, 0, progress);
}

// ---- Combined images ---------------------------------------------------------------------

VEK_STATUS VekGenericWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                             uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering VekGenericWriteSharedFlashImageEx. \n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The progress callback is required here, unlike in the other writers, because it is called
    // below without a null check.
    if (image == nullptr || progress == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_EEPROM_INFO* eeprom = VekGetEepromInfoStructure(handle);
    if (eeprom == nullptr || eeprom->Type != kEepromInFlash) return VEK_NOT_IMPLEMENTED;
    if (length < kCombinedImageMinimum || length > FlashSize(handle)) return VEK_FLASH_IMAGE_BAD;

    const uint32_t words = length / 2;
    auto* buffer = static_cast<uint16_t*>(VEK_ALLOCATE(words * sizeof(uint16_t)));
    if (buffer == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Puts the bytes together low byte first, whatever the host's byte order: 0x34 followed by
    // 0x12 becomes 0x1234. An odd last byte belongs to no word and stays as it is.
    for (uint32_t i = 0; i < words; ++i) buffer[i] = static_cast<uint16_t>(image[2 * i] | image[2 * i + 1] << 8);
    VEK_STATUS status = VekUpdateManageabilityCrcs(handle, buffer, words);
    // The updated words go back into the caller's image, so the caller's buffer is changed by this
    // call. If the update fails, the image stays untouched and nothing has been written to the
    // flash.
    if (status == VEK_SUCCESS) {
        for (uint32_t i = 0; i < words; ++i) {
            image[2 * i] = static_cast<uint8_t>(buffer[i]);
            image[2 * i + 1] = static_cast<uint8_t>(buffer[i] >> 8);
        }
    }
    VEK_FREE(buffer);
    if (status != VEK_SUCCESS) return status;

    VEK_FLASH_MODULE modules[kLastModule + 1];
    // The skip value lies past the last module, so every supported module from 0 to 26 is listed.
    const uint32_t count = SupportedModules(handle, 0, kLastModule + 1, modules);
    // The first failure ends the loop. Modules written before it stay written, so a failed call
    // can leave the flash with a mix of old and new modules.
    for (uint32_t position = 0; position < count && status == VEK_SUCCESS; ++position) {
        progress(static_cast<uint8_t>(position * 100 / count));
        const VEK_FLASH_MODULE module = modules[position];
        uint8_t* start = nullptr;
        uint32_t size = 0;
        // The module is located before its kind is looked at, so an option ROM that is to be
        // skipped must still be found in the image. Any failure here becomes VEK_FLASH_IMAGE_BAD.
        if (VekGetModuleFromComboImage(handle, module, image, length, &start, &size) != VEK_SUCCESS) {
            status = VEK_FLASH_IMAGE_BAD;
        } else if (module == kShadowRamModule) {
            // Module 0 goes through the EEPROM writer, which takes words, so its bytes are first
            // copied into words low byte first. The extra word keeps the allocation from being
            // zero bytes when the module is empty.
            auto* shadow = static_cast<uint16_t*>(VEK_ALLOCATE((size / 2 + 1) * sizeof(uint16_t)));
            if (shadow == nullptr) {
                status = VEK_RESOURCE_ALLOCATION_FAILED;
            } else {
                for (uint32_t i = 0; i < size / 2; ++i) {
                    shadow[i] = static_cast<uint16_t>(start[2 * i] | start[2 * i + 1] << 8);
                }
                const BOOLEAN mac_address = (flags & kSharedFlagMacAddress) != 0 ? TRUE : FALSE;
                if (VekWriteSharedEepromImage(handle, shadow, size / 2, mac_address, TRUE, nullptr) != VEK_SUCCESS) {
                    status = VEK_EEPROM_WRITE_FAILURE;
                }
                VEK_FREE(shadow);
            }
        } else if (module == kOptionRomModule && (flags & kSharedFlagSkipOptionRom) != 0) {
            continue;
        } else {
            status = VekUpdateFlashModule(handle, module, start, size);
        }
    }
    // Also called when a module failed, so 100 means that the work has ended and only the returned
    // status tells whether it succeeded.
    progress(100);
    return status;
}

VEK_STATUS VekGenericWriteSharedFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                           VEK_PROGRESS_CALLBACK progress) {
    return VekGenericWriteSharedFlashImageEx(handle, image, length, 0, progress);
}

// ---- Verification -----------------------------------------------------------------------

VEK_STATUS _VekGenericVerifyNvmModule(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                      VEK_FLASH_MODULE module, uint32_t* mismatch_offset,
                                      VEK_PROGRESS_CALLBACK progress) {
    static const char kName[] = "_VekGenericVerifyNvmModule";
    if (image == nullptr || !VEK_HANDLE_VALID(handle) || mismatch_offset == nullptr || image_size == 0) {
        VekMaskedDebugPrint(kFlashTrace, "%s: Error: Invalid parameter\n", kName);
        return VEK_INVALID_PARAMETER;
    }
    if (!VekIsFlashModuleSupported(handle, module)) {
        VekMaskedDebugPrint(kFlashTrace, "%s: Error: Module %d is not supported\n", kName, static_cast<int>(module));
        return VEK_WRONG_MODULE_FOR_DEVICE;
    }
    uint32_t flash_size = 0;
    VEK_STATUS status = VekGetFlashModuleSize(handle, module, &flash_size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Unable to get module size\n");
        return status;
    }
    uint8_t* start = nullptr;
    uint32_t size = 0;
    status = VekGetModuleFromComboImage(handle, module, image, image_size, &start, &size);
    // Passed back as its own status so that VekGenericVerifyNvm can tell an empty module from a
    // failed one.
    if (status == VEK_FLASH_REGION_EMPTY) {
        VekMaskedDebugPrint(kFlashTrace, "%s: Error 0x%X - Empty module %d pointer\n", kName, status,
                            static_cast<int>(module));
        return status;
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "%s: Error 0x%X - Problem getting module %d from combo image\n", kName,
                            status, static_cast<int>(module));
        return status;
    }
    // The module in the image may be smaller than its space in flash; only the image's bytes are
    // then compared. A larger one could not have been stored whole and is refused before anything
    // is read.
    if (flash_size < size) {
        VekMaskedDebugPrint(kFlashTrace,
                            "%s: Error: Mismatch between sizes of module %d in flash (%d bytes) and file (%d bytes)\n",
                            kName, static_cast<int>(module), static_cast<int>(flash_size), static_cast<int>(size));
        return VEK_EEPROM_SIZE_INCORRECT;
    }
    if (size == 0) return VEK_SUCCESS;
    auto* from_flash = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (from_flash == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "%s: Error: Unable to allocate ModuleBufferFromFlash memory\n", kName);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    status = VekReadFlashModule(handle, module, 0, from_flash, size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "%s: Error 0x%X - read module %d failed\n", kName, status,
                            static_cast<int>(module));
    } else {
        // A module of fewer than ten bytes reports at every byte.
        const uint32_t step = std::max<uint32_t>(size / 10, 1);
        for (uint32_t i = 0; i < size; ++i) {
            // With 1000 bytes the step is 100, so reports come at bytes 1, 101, 201 and so on up
            // to 901, giving 0, 10, 20 up to 90.
            if (i >= 1 && progress != nullptr && (i - 1) % step == 0) {
                progress(static_cast<uint8_t>(uint64_t(i) * 100 / size));
            }
            // The first difference ends the comparison, and the offset handed back counts from the
            // start of the module, not of the flash or the image.
            if (from_flash[i] != start[i]) {
                *mismatch_offset = i;
                VekMaskedDebugPrint(kFlashTrace, "%s: Error 0x%X - module %d verification failed on offset 0x%X\n",
                                    kName, VEK_FLASH_IMAGE_BAD, static_cast<int>(module), i);
                status = VEK_FLASH_IMAGE_BAD;
                break;
            }
        }
    }
    // Reached after a failed read, a mismatch and a full match alike, so the buffer is released
    // once on each path after its allocation.
    VEK_FREE(from_flash);
    return status;
}

VEK_STATUS VekGenericVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                               uint32_t* failing_module, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    static const char kName[] = "VekGenericVerifyNvm";
    VEK_FLASH_MODULE modules[kLastModule + 1];
    // Starts at module 1 and leaves out module 21, so neither the shadow RAM module nor that one
    // is compared.
    const uint32_t count = SupportedModules(handle, 1, kUnverifiedModule, modules);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t position = 0; position < count; ++position) {
        const VEK_FLASH_MODULE module = modules[position];
        uint32_t size = 0;
        status = VekGetFlashModuleSize(handle, module, &size);
        if (status != VEK_SUCCESS) return status;
        // No callback is passed down, because progress is counted here in whole modules: with four
        // of them the caller sees 25, 50, 75 and 100.
        status = _VekGenericVerifyNvmModule(handle, image, image_size, module, mismatch_offset, nullptr);
        if (progress != nullptr) progress(static_cast<uint8_t>((position + 1) * 100 / count));
        // An empty module only draws a warning and the loop goes on to the next one. Any other
        // failure ends the verification and names the module.
        if (status == VEK_FLASH_REGION_EMPTY) {
            VekMaskedDebugPrint(kFlashTrace, "%s: Warning 0x%X - Empty module %d pointer\n", kName, status,
                                static_cast<int>(module));
        } else if (status != VEK_SUCCESS) {
            if (failing_module != nullptr) *failing_module = module;
            VekMaskedDebugPrint(kFlashTrace, "%s: Error 0x%X - module %d verification failed\n", kName, status,
                                static_cast<int>(module));
            return status;
        }
    }
    return status;
}

// Image byte i against flash byte i, from the start offset up to the image's
// end: byte by byte as far as the flash size reaches, the rest in one serial
// transfer.
VEK_STATUS _VekVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t skip, uint8_t* image, uint32_t image_size,
                           uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr || mismatch_offset == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t chip_size = 0;
    uint32_t flash_size = 0;
    VekGetFlashChipSize(handle, &chip_size);
    VekGetFlashSize(handle, &flash_size);
    // Both sizes start at 0, so a chip size that could not be obtained rejects a non-empty image
    // here instead of letting the comparison run.
    if (chip_size < image_size) return VEK_FLASH_TOO_SMALL;
    uint32_t start = 0;
    if (handle->Functions.GetFlashVerifyStartOffset != nullptr) {
        // The family may move the start depending on the image. VEK_NOT_IMPLEMENTED is accepted
        // like a missing slot, and any other failure ends the verification.
        const VEK_STATUS status = handle->Functions.GetFlashVerifyStartOffset(handle, image, image_size, &start);
        if (status != VEK_SUCCESS && status != VEK_NOT_IMPLEMENTED) return status;
    }
    // Nothing to compare when the offsets reach the image's end.
    const uint64_t first = uint64_t(start) + skip;
    // The number of bytes to compare, used as the divisor for progress. An image of 0x10000 bytes
    // with a start of 0x1000 and a skip of 0x200 begins at 0x1200 and leaves 0xEE00. When it is 0,
    // the position equals the end and neither division is reached.
    const uint32_t count = first < image_size ? static_cast<uint32_t>(image_size - first) : 0;
    const uint32_t end = count != 0 ? image_size : static_cast<uint32_t>(std::min<uint64_t>(first, image_size));
    VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (!OwnershipTaken(status)) return status;
    // Until a byte has been read, status holds only the answer to the ownership request. This flag
    // keeps that answer from being taken for a comparison result after the loop.
    bool read_any = false;
    uint32_t at = static_cast<uint32_t>(std::min<uint64_t>(first, image_size));
    // Image and flash share one offset, so the position indexes both. The loop stops at the flash
    // size, and whatever remains before the end is left for the serial read.
    for (; at < end && at < flash_size; ++at) {
        if (progress != nullptr && at % kVerifyProgressBytes == 0) {
            progress(static_cast<uint8_t>(uint64_t(at - first) * 100 / count));
        }
        uint8_t byte = 0;
        read_any = true;
        if (VekReadFlash8(handle, at, &byte) != VEK_SUCCESS) {
            *mismatch_offset = at;
            status = VEK_FLASH_READ_FAILED;
            break;
        }
        if (byte != image[at]) {
            *mismatch_offset = at;
            status = VEK_FLASH_IMAGE_BAD;
            break;
        }
        status = VEK_SUCCESS;
    }
    // Released on every way out of the loop, and before the serial read, which therefore runs
    // without ownership taken here.
    VekReleaseFlashOwnership(handle);
    if (read_any && status != VEK_SUCCESS) return status;
    if (at < end) {
        // The flash beyond what the byte reads reach.
        const uint32_t rest = end - at;
        auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(rest));
        if (buffer == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        // The share already compared, handed on so that progress continues from there. With an
        // image of 0x100000 bytes, a flash size of 0x80000 and a first offset of 0, the serial
        // read covers the last 0x80000 bytes and starts at 50.
        const uint8_t base = static_cast<uint8_t>(uint64_t(at - first) * 100 / count);
        status = VekSerialReadFlashData(handle, rest, buffer, at, progress, base);
        // A failed transfer does not tell which byte was at fault, so the offset reported is where
        // the transfer began. A mismatch below reports the exact byte.
        if (status != VEK_SUCCESS) {
            *mismatch_offset = at;
            status = VEK_FLASH_READ_FAILED;
        } else {
            for (uint32_t i = 0; i < rest; ++i) {
                if (buffer[i] != image[at + i]) {
                    *mismatch_offset = at + i;
                    status = VEK_FLASH_IMAGE_BAD;
                    break;
                }
            }
        }
        VEK_FREE(buffer);
        read_any = true;
    }
    if (status == VEK_SUCCESS && progress != nullptr) progress(100);
    return status;
}

}  // extern "C"
