// The flash of the Q401 and Q406: one chip behind the FLSW registers that
// holds the shadow-RAM banks, the option ROM (Q401), the running firmware and
// the free provisioning area the next firmware is staged in. The NVM words
// (or an image's own words) locate the modules; this file turns them into
// offsets and sizes, installs the flash slots by programming mode, and reads
// and verifies modules.
#include <cstring>
#include <vector>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "shared/pelk_type.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_slot_rows.h"

namespace {

using hapt::kFlashTrace;

using hapt::EECD;
// RunningBank tests this one bit: set selects the bank at 0x1000, clear the bank at 0.
constexpr uint32_t kEecdBank1 = 1u << 25;

using hapt::kModuleShadowRam;
using hapt::kModuleOptionRom;
using hapt::kModuleFirmware;
using hapt::kModuleFreeArea;

// These constants are word numbers, not byte offsets. ImageWord doubles them, so word 0x10 is read
// from bytes 0x20 and 0x21 of an image.
constexpr uint32_t kWordFirmwarePointer = 0x10;
// The high byte of this word marks a bank as valid. It sits at byte 2 * 0x12 + 1 = 0x25 of a bank,
// which is where kBankImageByte0 and kBankImageByte1 point.
constexpr uint32_t kWordBank = 0x12;
using hapt::kWordFreeAreaPointer;
using hapt::kWordFreeAreaSize;
// The word's value is never used as an address here. Whether it is valid picks between the "with
// ROM" and "without ROM" constants below.
constexpr uint32_t kWordOptionRomQ406 = 0x4A;
// Holds the word address of a 1024-byte area that verification leaves out; 0xFFFF means there is
// none. Skipped does the arithmetic.
constexpr uint32_t kWordSkipArea = 0x2F;
// Like kWordSkipArea, but it points at six bytes, the length of one MAC address.
constexpr uint32_t kWordAlternateMac = 0x37;

constexpr uint32_t kShadowRamBytes = 4096;
// Equal to two banks of kShadowRamBytes, so the option ROM begins directly behind the second bank.
// Everything below this offset is refused by RegionProtected.
constexpr uint32_t kOptionRomStart = 0x2000;
// The bound is exclusive: a flash of exactly this size counts as small, both in LargeFlash and in
// _VekQ401IsFlashModuleSupported.
constexpr uint32_t kOneMegabyte = 0x100000;
constexpr uint32_t kQ406OptionRomBytes = 0x80000;
// The sizes with and without ROM differ by 0x80000, which is kQ406OptionRomBytes, and so do the
// two kQ406BelowPointer distances. Changing one of these five constants alone breaks that
// relation.
constexpr uint32_t kQ406FirmwareWithRom = 0xFB000;
constexpr uint32_t kQ406FirmwareWithoutRom = 0x7B000;
// The Q406 firmware module starts below the address its pointer word gives, and these distances
// are subtracted from the decoded pointer. A word of 0x80C0 decodes to 0xC0000, so the module
// starts at 0x20000 with an option ROM and at 0xA0000 without one.
constexpr uint32_t kQ406BelowPointerWithRom = 0xA0000;
constexpr uint32_t kQ406BelowPointerWithoutRom = 0x20000;
constexpr uint32_t kBankImageByte0 = 0x25;
constexpr uint32_t kBankImageByte1 = 0x1025;
// The delay follows each failed attempt, the last one included, so a semaphore that never comes
// free costs 10 * 800 ms = 8 seconds before the timeout is reported.
constexpr uint32_t kOwnershipAttempts = 10;
constexpr uint32_t kOwnershipRetryMs = 800;

using hapt::kModeProtected;
using hapt::kModeNoFlash;

// 0xFFFF is what erased flash reads as, and 0 is treated as unset as well. Neither may reach
// Decode as a pointer, since 0xFFFF would turn into 0x7FFF000.
bool Valid(uint16_t word) { return word != 0 && word != 0xFFFF; }

// Bit 15 set: bits 14:0 count 4 KB units; clear: a byte offset as it stands.
uint32_t Decode(uint16_t word) { return (word & 0x8000) != 0 ? (word & 0x7FFFu) * 4096u : word; }

// The top two bits must be exactly 01, so 0x40 to 0x7F pass, while 0x00, 0x80 and an erased 0xFF
// fail.
bool BankValid(uint8_t high_byte) { return (high_byte & 0xC0) == 0x40; }

// A word of an image, only where the image holds it whole.
VEK_STATUS ImageWord(const uint8_t* image, uint32_t length, uint32_t word, uint16_t* value) {
    // Word 0x10 needs at least 2 * 16 + 2 = 34 bytes. On failure *value is left as it was, so
    // callers have to look at the status first.
    if (image == nullptr || length < 2 * word + 2) return VEK_FLASH_IMAGE_BAD;
    *value = static_cast<uint16_t>(image[2 * word] | image[2 * word + 1] << 8);
    return VEK_SUCCESS;
}

// The byte counterpart of ImageWord: the offset is in bytes and is not doubled, and the last
// readable one is length - 1.
VEK_STATUS ImageByte(const uint8_t* image, uint32_t length, uint32_t offset, uint8_t* value) {
    if (image == nullptr || length <= offset) return VEK_FLASH_IMAGE_BAD;
    *value = image[offset];
    return VEK_SUCCESS;
}

// Logs and hands back the one status for unusable NVM words, so that a caller can do both in a
// single return statement. The message goes through "%s" and is not itself read as a format.
VEK_STATUS Corrupted(const char* message) {
    VekMaskedDebugPrint(kFlashTrace, "%s", message);
    return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
}

// The firmware and free-area pointers from the NVM, decoded: both must read
// and be valid.
VEK_STATUS NvmPointers(VEK_ADAPTER_HANDLE handle, uint32_t* firmware, uint32_t* free_area) {
    uint16_t word = 0;
    // A failed read and an invalid word give the same answer. *firmware is already written when
    // the free-area step below fails, so neither output counts unless the status is success.
    if (VekReadEeprom16(handle, kWordFirmwarePointer, &word) != VEK_SUCCESS || !Valid(word)) {
        return Corrupted("Could not read correct FW pointer!\n");
    }
    *firmware = Decode(word);
    uint8_t pointer = 0;
    // The lookup returns the number of the NVM word that holds the pointer, not the pointer. The
    // word itself is fetched by the read that follows.
    if (VekGetFlashModulePointerOffset(handle, kModuleFreeArea, &pointer) != VEK_SUCCESS) {
        return Corrupted("Could not read correct FW pointer!\n");
    }
    if (VekReadEeprom16(handle, pointer, &word) != VEK_SUCCESS || !Valid(word)) {
        return Corrupted("Could not read correct Free Area pointer!\n");
    }
    *free_area = Decode(word);
    return VEK_SUCCESS;
}

// The Q406's option-ROM word; only whether it is valid matters.
VEK_STATUS Q406OptionRom(VEK_ADAPTER_HANDLE handle, bool* present) {
    uint16_t word = 0;
    // A failed read is an error, but an empty word is a normal answer: the call succeeds with
    // *present set to false.
    if (VekReadEeprom16(handle, kWordOptionRomQ406, &word) != VEK_SUCCESS) {
        return Corrupted("Could not read correct OROM pointer!\n");
    }
    *present = Valid(word);
    return VEK_SUCCESS;
}

VEK_STATUS FreeAreaSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value) {
    const VEK_STATUS status = VekReadEeprom16(handle, kWordFreeAreaSize, value);
    // The value is tested before the status, so a word left at 0 or 0xFFFF is reported as
    // corrupted even when the read itself failed. Callers start the word at 0 for that reason to
    // hold.
    if (!Valid(*value)) return Corrupted("Shadow RAM FPA size corrupted!\n");
    return status;
}

// The option ROM fills the room from 0x2000 to the lower of the two modules
// behind it (none when one of them starts there).
uint32_t OptionRomBytes(uint32_t firmware, uint32_t free_area) {
    // With the firmware at 0x82000 and the free area at 0x102000 the lower is 0x82000, which
    // leaves 0x80000 bytes. The comparison before the subtraction keeps a module at or below
    // 0x2000 from wrapping the unsigned result into a huge size.
    const uint32_t lower = firmware < free_area ? firmware : free_area;
    return lower > kOptionRomStart ? lower - kOptionRomStart : 0;
}

VEK_STATUS LargeFlash(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    const VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // A small flash is answered with "region empty" rather than an error about the device.
    // ModuleFromCombo lets that status through for modules located by the flash, while other
    // failures stop it.
    return size <= kOneMegabyte ? VEK_FLASH_REGION_EMPTY : VEK_SUCCESS;
}

// Module 0 in the flash: the bank the part runs from.
uint32_t RunningBank(VEK_ADAPTER_HANDLE handle) {
    return (VekHaptReadRegister(handle, EECD) & kEecdBank1) != 0 ? kShadowRamBytes : 0;
}

// A pointer module's offset in the flash, from its NVM word.
VEK_STATUS NvmPointerOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    // Two lookups are needed: first the number of the NVM word for this module, then the word.
    // Unlike NvmPointers, only 0xFFFF is refused here; a word of 0 decodes to offset 0.
    uint8_t pointer = 0;
    VEK_STATUS status = VekGetFlashModulePointerOffset(handle, module, &pointer);
    if (status != VEK_SUCCESS) return status;
    uint16_t word = 0;
    status = VekReadEeprom16(handle, pointer, &word);
    *offset = word;
    // This test comes before the status check, so an all-ones word is reported as corrupted
    // whatever the read returned. After a failed read with another value, *offset holds the raw
    // word and must not be used.
    if (word == 0xFFFF) return Corrupted("Shadow RAM FPA pointer corrupted!\n");
    if (status == VEK_SUCCESS) *offset = Decode(word);
    return status;
}

VEK_STATUS ImageBankOffset(const uint8_t* image, uint32_t length, uint32_t* offset) {
    uint8_t byte = 0;
    // Bank 0 is tried first and wins when both banks are marked valid. An image too short to hold
    // a marker byte counts as not having that bank, so anything under 0x1026 bytes can only match
    // bank 0.
    if (ImageByte(image, length, kBankImageByte0, &byte) == VEK_SUCCESS && BankValid(byte)) {
        *offset = 0;
        return VEK_SUCCESS;
    }
    if (ImageByte(image, length, kBankImageByte1, &byte) == VEK_SUCCESS && BankValid(byte)) {
        *offset = kShadowRamBytes;
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kFlashTrace, "No valid Shadow RAM bank found in image!\n");
    return VEK_FLASH_IMAGE_BAD;
}

VEK_STATUS ImagePointerOffset(const uint8_t* image, uint32_t length, VEK_FLASH_MODULE module, uint32_t* offset) {
    // Every module other than the firmware falls to the free-area word. The callers pass only
    // those two modules, so a new caller with a third one would silently get the wrong pointer.
    const uint32_t word_number = module == kModuleFirmware ? kWordFirmwarePointer : kWordFreeAreaPointer;
    uint16_t word = 0;
    const VEK_STATUS status = ImageWord(image, length, word_number, &word);
    if (status != VEK_SUCCESS) return status;
    // An empty pointer in an image means the image lacks the module, so the answer is "region
    // empty", not the corruption status that the NVM readers give.
    if (!Valid(word)) {
        VekMaskedDebugPrint(kFlashTrace, "Pointer for module %d is empty\n", module);
        return VEK_FLASH_REGION_EMPTY;
    }
    *offset = Decode(word);
    return VEK_SUCCESS;
}

// Shared by the firmware and free-area sizes, which are the same on the Q406. Reading word 0x4A
// takes an image of at least 150 bytes, and *size is written only on success.
VEK_STATUS Q406ImageSizeByRom(const uint8_t* image, uint32_t length, uint32_t* size) {
    uint16_t rom = 0;
    const VEK_STATUS status = ImageWord(image, length, kWordOptionRomQ406, &rom);
    if (status != VEK_SUCCESS) return status;
    *size = Valid(rom) ? kQ406FirmwareWithRom : kQ406FirmwareWithoutRom;
    return VEK_SUCCESS;
}

VEK_STATUS ImageFreeAreaSizeWord(const uint8_t* image, uint32_t length, uint16_t* value) {
    // The length check comes first, so a short image answers VEK_FLASH_IMAGE_BAD and only a word
    // that is present but empty counts as corrupted.
    const VEK_STATUS status = ImageWord(image, length, kWordFreeAreaSize, value);
    if (status != VEK_SUCCESS) return status;
    if (!Valid(*value)) return Corrupted("Shadow RAM FPA size offset corrupted!\n");
    return VEK_SUCCESS;
}

// Combined-image extraction, shared by both parts: `flash_offset_modules`
// take their offset from the flash, the others from the image.
using OffsetInImage = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE, uint8_t*, uint32_t, uint32_t*);

// Finds a module inside an image in three steps: its size from the image's words, its offset from
// the image or the flash, then a check that both fit the buffer. On success *start points into the
// caller's image; nothing is copied, so it lives only as long as that buffer.
VEK_STATUS ModuleFromCombo(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image, uint32_t length,
                           uint8_t** start, uint32_t* size, bool from_flash, OffsetInImage in_image) {
    if (start == nullptr || size == nullptr || image == nullptr || !VekIsFlashModuleSupported(handle, module)) {
        return VEK_INVALID_PARAMETER;
    }
    *start = nullptr;
    VEK_STATUS status = VekGetFlashModuleSizeFromBuffer(handle, module, image, length, size);
    if (status != VEK_SUCCESS) return status;
    uint32_t offset = 0;
    if (module == kModuleShadowRam) {
        // The valid bank may be the second one, at 0x1000, so the image must hold both banks: at
        // least 8192 bytes.
        if (length < 2 * kShadowRamBytes) {
            VekMaskedDebugPrint(kFlashTrace, "Given image is too small!\n");
            return VEK_FLASH_IMAGE_BAD;
        }
        status = in_image(handle, module, image, length, &offset);
        if (status != VEK_SUCCESS) return status;
    } else if (from_flash) {
        status = VekGetFlashModuleOffset(handle, module, &offset);
        uint16_t word = 0;
        // 0x8002 decodes to 2 * 4096 = 0x2000, the very start of the option ROM, so the image's
        // firmware leaves no room for one. The module is then reported as empty, replacing
        // whatever the offset lookup answered.
        if (ImageWord(image, length, kWordFirmwarePointer, &word) == VEK_SUCCESS && word == 0x8002) {
            status = VEK_FLASH_REGION_EMPTY;
        }
        // An empty region is not fatal here: the bounds check still runs, *start is still set, and
        // the caller receives the empty status along with the pointer and size.
        if (status != VEK_SUCCESS && status != VEK_FLASH_REGION_EMPTY) return status;
    } else {
        status = in_image(handle, module, image, length, &offset);
        if (status != VEK_SUCCESS) return status;
    }
    // Written as a subtraction so that offset + size cannot wrap past 32 bits. The first test
    // guarantees length - offset is not negative. With length 0x100000 and offset 0xF0000, a size
    // of 0x10000 fits and 0x10001 does not.
    if (offset > length || *size > length - offset) {
        *size = 0;
        VekMaskedDebugPrint(kFlashTrace,
                            "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    *start = image + offset;
    // Returns the kept status instead of plain success, because the flash branch may have left
    // VEK_FLASH_REGION_EMPTY in it.
    return status;
}

VEK_STATUS LogCombo(VEK_STATUS status) {
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Error: _VekQ401GetModuleFromComboImage returned %x\n", status);
    }
    return status;
}

// The firmware's range in the flash, or FALSE when it cannot be known.
bool RegionProtected(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    // A true result means the write is refused. Any range starting in the two shadow-RAM banks,
    // below 0x2000, is protected without looking at the firmware, and the failures below also
    // answer true: when the firmware's place cannot be read, no write is let through.
    if (offset <= kOptionRomStart - 1) return true;
    uint32_t firmware = 0;
    uint32_t size = 0;
    if (VekGetFlashModuleOffset(handle, kModuleFirmware, &firmware) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Error reading FLASH module offset");
        return true;
    }
    if (VekGetFlashModuleSize(handle, kModuleFirmware, &size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Error reading FLASH module size");
        return true;
    }
    // Both ends are inclusive. Firmware at 0x80000 with size 0x7B000 ends at 0xFAFFF, so a write
    // starting at 0xFB000 is allowed.
    const uint32_t last = firmware + size - 1;
    const uint32_t range_last = offset + length - 1;
    VekMaskedDebugPrint(kFlashTrace, "Protected module Start 0x%x, End 0x%x\n", firmware, last);
    VekMaskedDebugPrint(kFlashTrace, "Tried to write from 0x%x to 0x%x\n", offset, range_last);
    // The ranges are apart only if one ends before the other begins. A single shared byte, such as
    // a write whose last byte is 0x80000 against firmware starting there, is enough to refuse the
    // whole write.
    if (last < offset || range_last < firmware) return false;
    VekMaskedDebugPrint(kFlashTrace, "Tried to write to protected region!\n");
    return true;
}

// The range is asked of the part's own protection check.
VEK_STATUS WriteRegionChecked(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length, uint32_t offset,
                              VEK_PROGRESS_CALLBACK progress,
                              BOOLEAN (*is_protected)(VEK_ADAPTER_HANDLE, uint32_t, uint32_t)) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The check covers the whole range before the first byte is written, so a refused request
    // leaves the flash unchanged.
    if (is_protected(handle, offset, length)) {
        VekMaskedDebugPrint(kFlashTrace, "ERROR: Trying to write to protected region\n");
        return VEK_FLASH_REGION_PROTECTED;
    }
    return _VekFlswWriteFlashRegion(handle, buffer, length, offset, progress);
}

// ---- Module read ---------------------------------------------------------------------

VEK_STATUS ReadModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset, uint8_t* buffer,
                      uint32_t length) {
    uint32_t size = 0;
    // The offset is relative to the module and must lie inside it. A module of size 0 therefore
    // has no readable offset, and each request for it ends here.
    if (buffer == nullptr || !VekIsFlashModuleSupported(handle, module) ||
        VekGetFlashModuleSize(handle, module, &size) != VEK_SUCCESS || offset >= size) {
        return VEK_INVALID_PARAMETER;
    }
    // Has to run before length is reduced: the part of the caller's buffer beyond the module's end
    // then reads as 0xFF, like erased flash, instead of holding old contents.
    std::memset(buffer, 0xFF, length);
    // Reading 0x200 bytes at offset 0xF00 of a 0x1000-byte module is cut to 0x100. The call can
    // still succeed, so a caller learns of the shortening only through the trace and the 0xFF
    // filler.
    if (size - offset < length) {
        length = size - offset;
        VekMaskedDebugPrint(kFlashTrace,
                            "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
                            length);
    }
    uint32_t module_offset = 0;
    VEK_STATUS status = VekGetFlashModuleOffset(handle, module, &module_offset);
    if (status != VEK_SUCCESS) return status;
    VekMaskedDebugPrint(kFlashTrace, "Requested to read Module=%d of size=0x%X from offset=0x%X\n", module, size,
                        module_offset);
    uint32_t flash_size = 0;
    // Summed in 64 bits, so a large module offset cannot wrap round and pass the comparison with
    // the flash size.
    const uint64_t end = uint64_t(offset) + module_offset + length;
    if (VekGetFlashSize(handle, &flash_size) != VEK_SUCCESS || end > flash_size) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Requested read region overlaps flash size!\n");
        return VEK_INVALID_PARAMETER;
    }
    // FALSE asks for ownership for reading only; _VekQ401AcquireFlashOwnership grants that without
    // taking the semaphore.
    status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    const uint32_t base = offset + module_offset;
    uint32_t position = 0;
    // Reads whole 32-bit words first and leaves the rest to the byte loop: 10 bytes take two words
    // and two single bytes. position advances by 4 only when at least 4 bytes remain, so length -
    // position never goes below zero.
    for (; length - position >= 4 && status == VEK_SUCCESS; position += 4) {
        uint32_t value = 0;
        status = VekReadFlash32(handle, base + position, &value);
        // Spreads the word low byte first, which keeps the buffer in flash byte order whatever the
        // host's byte order is. This also runs after a failed read, so the buffer has no meaning
        // when the call fails.
        for (uint32_t i = 0; i < 4; ++i) buffer[position + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    for (; position < length && status == VEK_SUCCESS; ++position) {
        status = VekReadFlash8(handle, base + position, &buffer[position]);
    }
    (void)VekReleaseFlashOwnership(handle);
    // Any read error becomes VEK_FLASH_READ_FAILED, and it is returned only after the ownership
    // has been released.
    return status == VEK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

// The format needs exactly one conversion, which receives the status. The status passes through
// unchanged, so the call can wrap a return value.
VEK_STATUS LogRead(const char* format, VEK_STATUS status) {
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, format, status);
    return status;
}

// ---- Verification --------------------------------------------------------------------

struct Verify {
    VEK_ADAPTER_HANDLE handle;
    // Must not be null, as ShadowRam and Compare index it directly; VerifyFlash checks this before
    // it builds the object.
    const uint8_t* image;
    uint32_t length;
    // Optional, may be null. It receives a flash byte offset for flash errors, but an NVM word
    // number when one of the NVM words could not be read or was empty.
    uint32_t* failing;
    VEK_PROGRESS_CALLBACK progress;

    VEK_STATUS Fail(uint32_t at, const char* message, VEK_STATUS status) const {
        if (failing != nullptr) *failing = at;
        VekMaskedDebugPrint(kFlashTrace, message, at);
        return status;
    }

    void Progress(uint32_t position) const {
        // Calls back only at multiples of 1000 to keep the callback rare. The product is taken in
        // 64 bits because position * 100 would overflow 32 bits above about 42.9 million, and the
        // length test avoids a division by zero.
        if (progress != nullptr && position % 1000 == 0 && length != 0) {
            progress(static_cast<uint8_t>(uint64_t(position) * 100 / length));
        }
    }

    // Flash bytes from `flash` against image bytes from `at` for `count`
    // bytes; a difference answers `mismatch`.
    VEK_STATUS Compare(uint32_t flash, uint32_t at, uint32_t count, VEK_STATUS mismatch) const {
        // An image too short for the range counts as a mismatch at the range's first flash byte
        // and is settled before any flash read. The subtraction form avoids overflow in at +
        // count.
        if (at > length || count > length - at) {
            return Fail(flash, "Flash verify error at offset 0x%x\n", mismatch);
        }
        for (uint32_t j = 0; j < count; ++j) {
            uint8_t byte = 0;
            // A failed read answers VEK_FLASH_READ_FAILED whatever `mismatch` is, so a caller can
            // tell it from differing contents.
            if (VekReadFlash8(handle, flash + j, &byte) != VEK_SUCCESS) {
                return Fail(flash + j, "Flash read error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
            }
            if (byte != image[at + j]) return Fail(flash + j, "Flash verify error at offset 0x%x\n", mismatch);
            Progress(flash + j);
        }
        return VEK_SUCCESS;
    }

    // The shadow RAM, less the words and areas that differ between adapters.
    VEK_STATUS ShadowRam() const {
        uint16_t skip_area = 0;
        uint16_t alternate = 0;
        // Both skip words are taken from the adapter's NVM and not from the image, so the areas
        // left out are the ones this adapter uses.
        if (VekReadEeprom16(handle, kWordSkipArea, &skip_area) != VEK_SUCCESS) {
            return Fail(kWordSkipArea, "Flash read error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
        }
        if (VekReadEeprom16(handle, kWordAlternateMac, &alternate) != VEK_SUCCESS) {
            return Fail(kWordAlternateMac, "Flash read error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
        }
        uint32_t size = 0;
        VEK_STATUS status = VekGetFlashModuleSize(handle, kModuleShadowRam, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Error reading flash Shadow Ram module siz\n");
            return status;
        }
        uint16_t bank = 0;
        // Byte 0x24 is word 0x12 of the first bank in the flash. Its high byte holds the marker
        // that BankValid tests.
        if (VekReadFlash16(handle, 2 * kWordBank, &bank) != VEK_SUCCESS) {
            return Fail(2 * kWordBank, "Flash read error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
        }
        // If the first bank is not marked valid the second, at 0x1000, is assumed without testing
        // its own marker. The image side below chooses the same way, and separately: an adapter on
        // its second bank is compared with an image's first as 0x1000 + i against i.
        const uint32_t flash_start = BankValid(static_cast<uint8_t>(bank >> 8)) ? 0 : size;
        uint8_t image_bank = 0;
        const bool image_bank0 =
            ImageByte(image, length, kBankImageByte0, &image_bank) == VEK_SUCCESS && BankValid(image_bank);
        const uint32_t image_start = image_bank0 ? 0 : size;
        // From here on the loop indexes the image without further checks, so a whole bank has to
        // fit behind image_start.
        if (image_start > length || size > length - image_start) {
            return Fail(flash_start, "Flash verify error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
        }
        for (uint32_t i = 0; i < size; ++i) {
            // The index is relative to the bank, so the same skip rules hold whichever bank either
            // side uses.
            if (Skipped(i, skip_area, alternate)) continue;
            uint8_t byte = 0;
            if (VekReadFlash8(handle, flash_start + i, &byte) != VEK_SUCCESS) {
                return Fail(flash_start + i, "Flash read error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
            }
            // Unlike Compare as used for the modules, a difference here answers the same status as
            // a failed read. Only the trace text tells the two apart.
            if (byte != image[image_start + i]) {
                return Fail(flash_start + i, "Flash verify error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
            }
            Progress(i);
        }
        return VEK_SUCCESS;
    }

    static bool Skipped(uint32_t byte, uint16_t skip_area, uint16_t alternate) {
        // Includes word 0x3F, the checksum that _VekHaptUpdateChecksumInImage writes. That sum
        // covers words 0 to 0x3E, so it changes whenever one of the other skipped words there
        // does, and comparing it would fail on good flash.
        static constexpr uint16_t kWords[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x30, 0x31, 0x3F, 0x40, 0x41};
        for (uint16_t word : kWords) {
            // Halving maps both bytes of a word to its number: bytes 0x20 and 0x21 both give word
            // 0x10.
            if (byte / 2 == word) return true;
        }
        // The pointer counts words, so it is doubled. A value of 0x0100 leaves out bytes 0x200 to
        // 0x5FF. The 0xFFFF test means "no such area".
        if (skip_area != 0xFFFF && byte >= 2u * skip_area && byte < 2u * skip_area + 1024) return true;
        // Same scheme for three words: a value of 0x0200 leaves out bytes 0x400 to 0x405.
        return alternate != 0xFFFF && byte >= 2u * alternate && byte < 2u * alternate + 6;
    }

    VEK_STATUS PointerWord(uint32_t word, uint32_t* offset) const {
        uint16_t value = 0;
        if (VekReadEeprom16(handle, word, &value) != VEK_SUCCESS) {
            return Fail(word, "Eeprom read error at offset 0x%x\n", VEK_FLASH_READ_FAILED);
        }
        // Only an erased word is refused. The failure position is the word number, the same as for
        // a failed read of that word.
        if (value == 0xFFFF) return Fail(word, "Shadow RAM FW pointer corrupted!\n", VEK_FLASH_READ_FAILED);
        *offset = Decode(value);
        return VEK_SUCCESS;
    }

    // Checks the option ROM, when there is one, and then the firmware. Places in the flash come
    // from the adapter's NVM, and the places in the image from the image's own words, so the
    // firmware may lie at different offsets in the two.
    VEK_STATUS Q401Modules() const {
        uint32_t free_area = 0;
        uint32_t firmware = 0;
        VEK_STATUS status = PointerWord(kWordFreeAreaPointer, &free_area);
        if (status == VEK_SUCCESS) status = PointerWord(kWordFirmwarePointer, &firmware);
        if (status != VEK_SUCCESS) return status;
        // With either module at 0x2000 there is no room for an option ROM; OptionRomBytes would
        // give 0 in the same case. The check is then left out, not failed.
        if (firmware == kOptionRomStart || free_area == kOptionRomStart) {
            VekMaskedDebugPrint(kFlashTrace, "Option ROM not present in Flash ");
        } else {
            uint32_t flash_size = 0;
            uint32_t image_size = 0;
            status = VekGetFlashModuleSize(handle, kModuleOptionRom, &flash_size);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFlashTrace, "Error reading flash module size!\n");
                return status;
            }
            // The const_cast only meets the function's signature; the size readers in this
            // document do not write to the image.
            status = VekGetFlashModuleSizeFromBuffer(handle, kModuleOptionRom, const_cast<uint8_t*>(image), length,
                                                     &image_size);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFlashTrace, "Error reading flash module size from buffer!\n");
                return status;
            }
            // An image without an option ROM has size 0 and is let through, and the Compare below
            // then has no bytes to look at. A different size that is not zero fails at the start
            // of the ROM without comparing contents.
            if (image_size != 0 && image_size != flash_size) {
                if (failing != nullptr) *failing = kOptionRomStart;
                VekMaskedDebugPrint(kFlashTrace,
                                    "Option ROM in file has different size than Option ROM in NVM!\n");
                return VEK_INVALID_PARAMETER;
            }
            // The same offset serves for both sides because the Q401's option ROM always starts at
            // 0x2000, in the flash and in the image.
            status = Compare(kOptionRomStart, kOptionRomStart, image_size, VEK_INVALID_PARAMETER);
            if (status != VEK_SUCCESS) return status;
        }
        uint16_t word = 0;
        status = ImageWord(image, length, kWordFirmwarePointer, &word);
        if (status != VEK_SUCCESS) return status;
        uint32_t size = 0;
        status = VekGetFlashModuleSize(handle, kModuleFirmware, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Error reading FLASH FW module size");
            return status;
        }
        // The count is the adapter's firmware size, not the image's. An image that ends before
        // that many bytes past its own pointer fails in Compare.
        return Compare(firmware, Decode(word), size, VEK_INVALID_PARAMETER);
    }

    // The Q406 compares the firmware as staged in the free area. Firmware of
    // another size cannot be the same firmware: that fails at the free area.
    VEK_STATUS Q406Modules() const {
        uint32_t free_area = 0;
        VEK_STATUS status = _VekQ406GetFlashModuleOffset(handle, kModuleFreeArea, &free_area);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Could not get flash module offset from NVM on platform.\n");
            return status;
        }
        // The first 2048 bytes are enough for the two lookups below: the highest word they read is
        // 0x4A, which ends at byte 150. The comparison at the end uses the full length again.
        const uint32_t header = length < 2048 ? length : 2048;
        uint8_t* data = const_cast<uint8_t*>(image);
        uint32_t image_firmware = 0;
        status = _VekQ406GetFlashModuleOffsetFromBuffer(handle, kModuleFirmware, data, header, &image_firmware);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Could not get secured module offset from buffer.\n");
            return status;
        }
        uint32_t flash_size = 0;
        status = VekGetFlashModuleSize(handle, kModuleFirmware, &flash_size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Error reading FLASH secured module size");
            return status;
        }
        uint32_t image_size = 0;
        status = _VekQ406GetFlashModuleSizeFromBuffer(handle, kModuleFirmware, data, header, &image_size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Could not get secured module size from buffer.\n");
            return status;
        }
        // With sizes of 0xFB000 and 0x7B000 one side has an option ROM and the other has none. No
        // byte is compared then, and the start of the free area is reported as the failing place.
        if (flash_size != image_size) {
            if (failing != nullptr) *failing = free_area;
            VekMaskedDebugPrint(kFlashTrace, "Secured module in Platform NVM is defferent from the NVM on the file.\n");
            return VEK_INVALID_PARAMETER;
        }
        return Compare(free_area, image_firmware, flash_size, VEK_INVALID_PARAMETER);
    }
};

VEK_STATUS VerifyFlash(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t* failing,
                       VEK_PROGRESS_CALLBACK progress, bool q406) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    const Verify verify{handle, image, length, failing, progress};
    VEK_STATUS status = verify.ShadowRam();
    // The modules are compared only after the shadow RAM has passed, since its words are what
    // locates them. The first failure ends the run.
    if (status == VEK_SUCCESS) status = q406 ? verify.Q406Modules() : verify.Q401Modules();
    if (status != VEK_SUCCESS) return status;
    // The final 100 is sent only on full success; the callbacks during the run come at multiples
    // of 1000 and need not reach it.
    if (progress != nullptr) progress(100);
    return VEK_SUCCESS;
}

// ---- Slot installation ---------------------------------------------------------------

// What the Q401 and Q406 flash slots are chosen by: the part, its flash
// programming mode, and whether it is a blank part.
struct FlashFacts {
    bool q406;
    // Holds the value from VekGetFlashProgrammingMode. Only kModeProtected and kModeNoFlash are
    // told apart; other modes keep the standard slots.
    uint32_t mode;
    bool blank;  // a blank part's device ID
};
// Small predicates with one signature, so that a table row can name one as its condition.
bool Q406(const FlashFacts& f) { return f.q406; }
bool NoFlashMode(const FlashFacts& f) { return f.mode == kModeNoFlash; }
bool Blank(const FlashFacts& f) { return f.blank; }
// Without a flash, or on a blank part, there are no modules to read or check.
bool NoModules(const FlashFacts& f) { return NoFlashMode(f) || Blank(f); }
// A protected flash takes only region writes that check the protection (a
// blank part keeps its own slots).
bool Protected(const FlashFacts& f) { return f.mode == kModeProtected && !f.blank; }
// Joins the mode and the part into one value, because a row below carries a single condition and
// the checked region writers differ by both.
enum Protection : uint32_t { kUnprotected, kProtectedQ401, kProtectedQ406 };
uint32_t ProtectionOf(const FlashFacts& f) {
    if (!Protected(f)) return kUnprotected;
    return f.q406 ? kProtectedQ406 : kProtectedQ401;
}

using vek_slot_rows::If;
using vek_slot_rows::Is;
using vek_slot_rows::Overrides;
using vek_slot_rows::Unless;

// The first block gives the standard slots, with If and Unless pairs where the parts differ. The
// rows marked Overrides then change slots for a mode or a blank part. A protected Q401, for
// example, loses the whole-image erase and write and gets the checking region writer. A new slot
// that touches the flash needs its nullptr row for NoFlashMode too.
constexpr vek_slot_rows::Row<FlashFacts> kQ401FlashSlotRows[] = {
    {VEK_SLOT(ReadFlash32, VekFlswReadFlash32)},
    {VEK_SLOT(ReadFlash16, VekFlswReadFlash16)},
    {VEK_SLOT(ReadFlash8, VekFlswReadFlash8)},
    {VEK_SLOT(WriteFlash32, VekFlswWriteFlash32)},
    {VEK_SLOT(WriteFlash16, VekFlswWriteFlash16)},
    {VEK_SLOT(WriteFlash8, VekFlswWriteFlash8)},
    {VEK_SLOT(EnableFlashWrites, _VekFlswFlashWriteEnable)},
    {VEK_SLOT(DisableFlashWrites, _VekFlswFlashWriteDisable)},
    {VEK_SLOT(EraseFlashImage, _VekQ401EraseFlashImage)},
    {VEK_SLOT(EraseFlashRegion, VekFlswEraseFlashRegion)},
    {VEK_SLOT(ReadFlashImage, _VekFlswReadFlashImage)},
    {VEK_SLOT(WriteFlashImage, _VekQ401WriteFlashImage)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekQ406WriteSharedFlashImageEx), If(Q406)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekQ401WriteSharedFlashImageEx), Unless(Q406)},
    {VEK_SLOT(WriteFlashRegion, _VekFlswWriteFlashRegion)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlashQ406), If(Q406)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash), Unless(Q406)},
    {VEK_SLOT(IsFlashModuleSupported, _VekQ406IsFlashModuleSupported), If(Q406)},
    {VEK_SLOT(IsFlashModuleSupported, _VekQ401IsFlashModuleSupported), Unless(Q406)},
    // The Q406 leaves the signature check as it was.
    {VEK_SLOT(IsFlashModuleSigned, _VekQ401IsFlashModuleSigned), Unless(Q406)},
    {VEK_SLOT(GetFlashModuleSize, _VekQ406GetFlashModuleSize), If(Q406)},
    {VEK_SLOT(GetFlashModuleSize, _VekQ401GetFlashModuleSize), Unless(Q406)},
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekQ406GetFlashModuleSizeFromBuffer), If(Q406)},
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekQ401GetFlashModuleSizeFromBuffer), Unless(Q406)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekQ406GetFlashModulePointer), If(Q406)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekQ401GetFlashModulePointer), Unless(Q406)},
    {VEK_SLOT(GetFlashModuleOffset, _VekQ406GetFlashModuleOffset), If(Q406)},
    {VEK_SLOT(GetFlashModuleOffset, _VekQ401GetFlashModuleOffset), Unless(Q406)},
    {VEK_SLOT(ReadFlashModule, _VekQ406ReadFlashModule), If(Q406)},
    {VEK_SLOT(ReadFlashModule, _VekQ401ReadFlashModule), Unless(Q406)},
    {VEK_SLOT(UpdateFlashModule, _VekQ406UpdateFlashModule), If(Q406)},
    {VEK_SLOT(UpdateFlashModule, _VekQ401UpdateFlashModule), Unless(Q406)},
    {VEK_SLOT(AcquireFlashOwnership, _VekQ401AcquireFlashOwnership)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekQ401ReleaseFlashOwnership)},
    {VEK_SLOT(VerifyNvm, _VekVerifyNvmQ406), If(Q406)},
    {VEK_SLOT(VerifyNvm, _VekVerifyNvmQ401), Unless(Q406)},
    {VEK_SLOT(VerifyNvmModule, _VekGenericVerifyNvmModule)},

    // Without a flash nothing is read, written or erased.
    {VEK_SLOT(ReadFlash32, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(ReadFlash16, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(ReadFlash8, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(WriteFlash32, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(WriteFlash16, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(WriteFlash8, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(EnableFlashWrites, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(DisableFlashWrites, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(EraseFlashImage, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(EraseFlashRegion, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(WriteFlashImage, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(WriteSharedFlashImageEx, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(WriteFlashRegion, nullptr), If(NoFlashMode), Overrides},
    {VEK_SLOT(IsFlashModuleSupported, nullptr), If(NoModules), Overrides},
    {VEK_SLOT(GetFlashModuleSize, nullptr), If(NoModules), Overrides},
    {VEK_SLOT(ReadFlashModule, nullptr), If(NoModules), Overrides},
    {VEK_SLOT(UpdateFlashModule, nullptr), If(NoModules), Overrides},
    {VEK_SLOT(VerifyFlash, nullptr), If(NoModules), Overrides},
    {VEK_SLOT(VerifyNvm, nullptr), If(NoModules), Overrides},
    {VEK_SLOT(VerifyNvmModule, nullptr), If(NoModules), Overrides},
    // A blank part takes a shared image as a whole image.
    {VEK_SLOT(WriteSharedFlashImageEx, _VekQ401WriteFlashImageEx), If(Blank), Overrides},
    {VEK_SLOT(EraseFlashImage, nullptr), If(Protected), Overrides},
    {VEK_SLOT(WriteFlashImage, nullptr), If(Protected), Overrides},
    {VEK_SLOT(WriteFlashRegion, _VekQ401WriteFlashRegionWithProtectionCheck), Is(ProtectionOf, kProtectedQ401),
     Overrides},
    {VEK_SLOT(WriteFlashRegion, _VekQ406WriteFlashRegionWithProtectionCheck), Is(ProtectionOf, kProtectedQ406),
     Overrides},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlashQ401), Is(ProtectionOf, kProtectedQ401), Overrides},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlashQ406), Is(ProtectionOf, kProtectedQ406), Overrides},
};
// Checks the table at compile time, so a row set that breaks the rules of vek_slot_rows stops the
// build and not a running adapter.
static_assert(vek_slot_rows::Sound(kQ401FlashSlotRows));

void InstallFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter, bool q406) {
    const uint32_t mode = VekGetFlashProgrammingMode(adapter);
    // Called for the wrong part, this returns without a word and leaves the adapter's function
    // slots as they were.
    if (adapter->MacType != (q406 ? VEK_MAC_HAPT_Q406 : VEK_MAC_HAPT_Q401)) return;
    const bool blank = adapter->DeviceId == 0x15FD || adapter->DeviceId == 0x1531;
    vek_slot_rows::Fill(kQ401FlashSlotRows, FlashFacts{q406, mode, blank}, adapter->Functions);
}

}  // namespace

extern "C" {

// ---- Support and pointers -----------------------------------------------------------

BOOLEAN _VekQ406IsFlashModuleSupported(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module) {
    // The option ROM is not a module of its own on the Q406, although the Q406 size functions
    // still answer for it. Anything that checks support first will refuse it.
    return module == kModuleShadowRam || module == kModuleFirmware || module == kModuleFreeArea ? TRUE : FALSE;
}

BOOLEAN _VekQ401IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    bool supported = module == kModuleShadowRam || module == kModuleFirmware || module == kModuleFreeArea;
    // Depends on the flash and not only on the module: the option ROM needs more than 1 MB, and a
    // size query that fails counts as unsupported.
    if (module == kModuleOptionRom) {
        uint32_t size = 0;
        supported = VekGetFlashSize(handle, &size) == VEK_SUCCESS && size > kOneMegabyte;
    }
    if (!supported) VekMaskedDebugPrint(kFlashTrace, "Flash module not supported: %d\n", module);
    return supported ? TRUE : FALSE;
}

BOOLEAN _VekQ401IsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    return module == kModuleFirmware && VekIsFlashModuleSupported(handle, module) ? TRUE : FALSE;
}

VEK_STATUS _VekQ401GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word) {
    // The result is the number of an NVM word, written as a single byte through the void pointer,
    // so a uint8_t is enough to receive it. The shadow RAM and option ROM have fixed places and no
    // pointer word, and are refused below.
    if (word == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    if (module == kModuleFirmware) {
        *static_cast<uint8_t*>(word) = kWordFirmwarePointer;
    } else if (module == kModuleFreeArea) {
        *static_cast<uint8_t*>(word) = kWordFreeAreaPointer;
    } else {
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ406GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word) {
    // The pointer words are the same on both parts. What the Q406 does differently is the
    // subtraction in _VekQ406GetFlashModuleOffset.
    return _VekQ401GetFlashModulePointer(handle, module, word);
}

// ---- Sizes ----------------------------------------------------------------------------

VEK_STATUS _VekQ401GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    switch (module) {
        case kModuleShadowRam:
            *size = kShadowRamBytes;
            return VEK_SUCCESS;
        case kModuleOptionRom: {
            uint32_t firmware = 0;
            uint32_t free_area = 0;
            const VEK_STATUS status = NvmPointers(handle, &firmware, &free_area);
            // Written only on success, so a caller's value survives corrupted pointers. A missing
            // ROM is a success with size 0.
            if (status == VEK_SUCCESS) *size = OptionRomBytes(firmware, free_area);
            return status;
        }
        case kModuleFirmware:
        case kModuleFreeArea: {
            uint16_t word = 0;
            const VEK_STATUS status = FreeAreaSizeWord(handle, &word);
            // One word serves both modules, as the free area has to hold a complete next firmware.
            // It counts 4 KB units: 0x7B gives 0x7B000 bytes. The largest valid word, 0xFFFE,
            // gives 0xFFFE000 and still fits in 32 bits.
            if (status == VEK_SUCCESS) *size = word * 4096u;
            return status;
        }
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _VekQ406GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    bool rom = false;
    VEK_STATUS status = VEK_SUCCESS;
    switch (module) {
        case kModuleShadowRam:
            *size = kShadowRamBytes;
            return VEK_SUCCESS;
        case kModuleOptionRom:
            status = Q406OptionRom(handle, &rom);
            if (status == VEK_SUCCESS) *size = rom ? kQ406OptionRomBytes : 0;
            return status;
        case kModuleFirmware: {
            uint32_t firmware = 0;
            uint32_t free_area = 0;
            // The two addresses are not used. The call only makes sure both pointers are readable
            // and valid before a size is given, as the size itself is a constant chosen by the
            // option-ROM word.
            status = NvmPointers(handle, &firmware, &free_area);
            if (status != VEK_SUCCESS) return status;
            status = Q406OptionRom(handle, &rom);
            if (status == VEK_SUCCESS) *size = rom ? kQ406FirmwareWithRom : kQ406FirmwareWithoutRom;
            return status;
        }
        case kModuleFreeArea: {
            uint16_t word = 0;
            // Here too the word only has to be valid; its value does not enter the size, unlike on
            // the Q401.
            status = FreeAreaSizeWord(handle, &word);
            if (status != VEK_SUCCESS) return status;
            status = Q406OptionRom(handle, &rom);
            if (status == VEK_SUCCESS) *size = rom ? kQ406FirmwareWithRom : kQ406FirmwareWithoutRom;
            return status;
        }
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _VekQ401GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t length, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t word = 0;
    VEK_STATUS status = VEK_SUCCESS;
    switch (module) {
        case kModuleShadowRam:
            *size = kShadowRamBytes;
            return VEK_SUCCESS;
        case kModuleOptionRom: {
            // Mirrors the NVM version step by step with the image's own words. A short image
            // answers VEK_FLASH_IMAGE_BAD, an empty pointer the corruption status.
            status = ImageWord(image, length, kWordFirmwarePointer, &word);
            if (status != VEK_SUCCESS) return status;
            if (!Valid(word)) return Corrupted("Could not read correct FW pointer!\n");
            const uint32_t firmware = Decode(word);
            status = ImageWord(image, length, kWordFreeAreaPointer, &word);
            if (status != VEK_SUCCESS) return status;
            if (!Valid(word)) return Corrupted("Could not read correct Free Area pointer!\n");
            *size = OptionRomBytes(firmware, Decode(word));
            return VEK_SUCCESS;
        }
        case kModuleFirmware:
        case kModuleFreeArea:
            status = ImageFreeAreaSizeWord(image, length, &word);
            // The same 4 KB units as in the NVM. The result may exceed the image; ModuleFromCombo
            // and Compare check it against the buffer.
            if (status == VEK_SUCCESS) *size = word * 4096u;
            return status;
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _VekQ406GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t length, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t word = 0;
    VEK_STATUS status = VEK_SUCCESS;
    switch (module) {
        case kModuleShadowRam:
            *size = kShadowRamBytes;
            return VEK_SUCCESS;
        case kModuleOptionRom:
            status = ImageWord(image, length, kWordOptionRomQ406, &word);
            if (status == VEK_SUCCESS) *size = Valid(word) ? kQ406OptionRomBytes : 0;
            return status;
        case kModuleFirmware:
            // The pointer is read only to see that the image has firmware at all; the size then
            // follows from word 0x4A.
            status = ImageWord(image, length, kWordFirmwarePointer, &word);
            if (status != VEK_SUCCESS) return status;
            if (!Valid(word)) return Corrupted("Could not read correct FW pointer!\n");
            return Q406ImageSizeByRom(image, length, size);
        case kModuleFreeArea:
            status = ImageFreeAreaSizeWord(image, length, &word);
            if (status != VEK_SUCCESS) return status;
            return Q406ImageSizeByRom(image, length, size);
        default:
            return VEK_INVALID_PARAMETER;
    }
}

// ---- Offsets --------------------------------------------------------------------------

VEK_STATUS _VekQ401GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    switch (module) {
        case kModuleShadowRam:
            *offset = RunningBank(handle);
            return VEK_SUCCESS;
        case kModuleOptionRom: {
            const VEK_STATUS status = LargeFlash(handle);
            // The option ROM has no pointer word: its place is fixed, and only the flash size
            // decides whether it exists.
            if (status == VEK_SUCCESS) *offset = kOptionRomStart;
            return status;
        }
        case kModuleFirmware:
        case kModuleFreeArea:
            return NvmPointerOffset(handle, module, offset);
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _VekQ406GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    switch (module) {
        case kModuleShadowRam:
            *offset = RunningBank(handle);
            return VEK_SUCCESS;
        case kModuleFirmware: {
            // The steps run in order, and each one only if the one before succeeded. *offset first
            // holds the decoded pointer and becomes the module's start only after the final
            // subtraction, so it must not be used when the status is a failure.
            VEK_STATUS status = LargeFlash(handle);
            if (status == VEK_SUCCESS) status = NvmPointerOffset(handle, module, offset);
            bool rom = false;
            if (status == VEK_SUCCESS) status = Q406OptionRom(handle, &rom);
            if (status != VEK_SUCCESS) return status;
            *offset -= rom ? kQ406BelowPointerWithRom : kQ406BelowPointerWithoutRom;
            return VEK_SUCCESS;
        }
        case kModuleFreeArea:
            return NvmPointerOffset(handle, module, offset);
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _VekQ401GetFlashModuleOffsetFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                  uint32_t length, uint32_t* offset) {
    if (offset == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    switch (module) {
        case kModuleShadowRam:
            return ImageBankOffset(image, length, offset);
        case kModuleOptionRom: {
            // Even for an image, the presence of an option ROM is judged by the adapter's own
            // flash size, so a handle with a working size query is needed.
            const VEK_STATUS status = LargeFlash(handle);
            if (status == VEK_SUCCESS) *offset = kOptionRomStart;
            return status;
        }
        case kModuleFirmware:
        case kModuleFreeArea:
            return ImagePointerOffset(image, length, module, offset);
        default:
            return VEK_INVALID_PARAMETER;
    }
}

VEK_STATUS _VekQ406GetFlashModuleOffsetFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                  uint32_t length, uint32_t* offset) {
    if (offset == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    switch (module) {
        case kModuleShadowRam:
            return ImageBankOffset(image, length, offset);
        case kModuleFirmware: {
            VEK_STATUS status = LargeFlash(handle);
            if (status == VEK_SUCCESS) status = ImagePointerOffset(image, length, module, offset);
            if (status != VEK_SUCCESS) return status;
            uint16_t rom = 0;
            // The image's own word 0x4A picks the distance here, not the adapter's. An image with
            // a ROM and an adapter without one thus yield different firmware offsets from equal
            // pointers.
            status = ImageWord(image, length, kWordOptionRomQ406, &rom);
            if (status != VEK_SUCCESS) return status;
            *offset -= Valid(rom) ? kQ406BelowPointerWithRom : kQ406BelowPointerWithoutRom;
            return VEK_SUCCESS;
        }
        case kModuleFreeArea:
            return ImagePointerOffset(image, length, module, offset);
        default:
            return VEK_INVALID_PARAMETER;
    }
}

// ---- Combined images, protection, image checksum ---------------------------------------

VEK_STATUS _VekQ401GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t length, uint8_t** start, uint32_t* size) {
    // Only the option ROM takes its offset from the flash on the Q401; firmware and free area
    // follow the image's pointers.
    return LogCombo(ModuleFromCombo(handle, module, image, length, start, size, module == kModuleOptionRom,
                                    _VekQ401GetFlashModuleOffsetFromBuffer));
}

VEK_STATUS _VekQ406GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t length, uint8_t** start, uint32_t* size) {
    // On the Q406 the firmware is located by the flash as well, so the 0x8002 test in
    // ModuleFromCombo applies to it too.
    const bool from_flash = module == kModuleOptionRom || module == kModuleFirmware;
    return LogCombo(ModuleFromCombo(handle, module, image, length, start, size, from_flash,
                                    _VekQ406GetFlashModuleOffsetFromBuffer));
}

BOOLEAN _VekQ401IsRegionProtected(VEK_ADAPTER_HANDLE adapter, uint32_t offset, uint32_t length) {
    return RegionProtected(adapter, offset, length) ? TRUE : FALSE;
}

BOOLEAN _VekQ406IsRegionProtected(VEK_ADAPTER_HANDLE adapter, uint32_t offset, uint32_t length) {
    return RegionProtected(adapter, offset, length) ? TRUE : FALSE;
}

VEK_STATUS _VekQ401WriteFlashRegionWithProtectionCheck(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                                       uint32_t offset, VEK_PROGRESS_CALLBACK progress) {
    // Passing the part's own check as a function keeps the write path shared; a part with other
    // protected ranges would need only its own check.
    return WriteRegionChecked(handle, buffer, length, offset, progress, _VekQ401IsRegionProtected);
}

VEK_STATUS _VekQ406WriteFlashRegionWithProtectionCheck(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                                       uint32_t offset, VEK_PROGRESS_CALLBACK progress) {
    return WriteRegionChecked(handle, buffer, length, offset, progress, _VekQ406IsRegionProtected);
}

VEK_STATUS _VekHaptUpdateChecksumInImage(void* image) {
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    auto* bytes = static_cast<uint8_t*>(image);
    // The caller must supply at least 128 bytes, as no length is passed: 126 are summed and the
    // next two are overwritten. Only the bank at the start of the image is updated.
    std::vector<uint8_t> copy(bytes, bytes + 126);
    uint16_t sum = 0;
    // Adds words 0 to 0x3E, low byte first, and leaves out the checksum word 0x3F itself. The sum
    // wraps at 16 bits on purpose.
    for (uint32_t word = 0; word < 0x3F; ++word) {
        sum = static_cast<uint16_t>(sum + (copy[2 * word] | copy[2 * word + 1] << 8));
    }
    // Chosen so that all 64 words add up to 0xBABA. A sum of 0x1234 gives 0xA886; a sum of 0xC000
    // wraps to 0xFABA.
    const uint16_t checksum = static_cast<uint16_t>(0xBABA - sum);
    bytes[126] = static_cast<uint8_t>(checksum);
    bytes[127] = static_cast<uint8_t>(checksum >> 8);
    return VEK_SUCCESS;
}

// ---- Ownership, module reads, verification, installation -------------------------------

VEK_STATUS _VekQ401AcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN for_writing) {
    // Reading needs no semaphore and succeeds at once, without touching the held flag.
    if (!for_writing) return VEK_SUCCESS;
    pelk_hw* hw = VekHaptHw(handle);
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(handle);
    if (hw == nullptr || block == nullptr || hw->nvm.ops.acquire == nullptr) return VEK_NOT_IMPLEMENTED;
    for (uint32_t attempt = 0; attempt < kOwnershipAttempts; ++attempt) {
        if (hw->nvm.ops.acquire(hw) == 0) {
            // Recorded only after a successful acquire. The release function relies on this flag
            // to know that there is something to give back.
            block->FlashSemaphoreHeld = TRUE;
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(kOwnershipRetryMs);
    }
    VekMaskedDebugPrint(kFlashTrace, "Error: Unable to acquire SW semaphore\n");
    return VEK_TIMEOUT;
}

// Only a semaphore this adapter took is given back: a hold of the firmware
// or of another port's driver stays where it is.
VEK_STATUS _VekQ401ReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    VEK_HAPT_ADAPTER_INTERFACE* block = VekHaptInterface(handle);
    // Releasing without a hold is a success, so callers such as ReadModule can release without
    // tracking how they acquired.
    if (hw == nullptr || block == nullptr || !block->FlashSemaphoreHeld) return VEK_SUCCESS;
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    block->FlashSemaphoreHeld = FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ401ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length) {
    // The shared reader asks for sizes and offsets through the handle, so the two parts differ
    // here only in the trace text.
    return LogRead("Error: _VekQ401ReadFlashModule returned %x\n", ReadModule(handle, module, offset, buffer, length));
}

VEK_STATUS _VekQ406ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length) {
    return LogRead("Error: _VekQ406ReadFlashModule returned %x\n", ReadModule(handle, module, offset, buffer, length));
}

VEK_STATUS _VekVerifyFlashQ401(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* image, uint32_t length,
                               uint32_t* failing, VEK_PROGRESS_CALLBACK progress) {
    // The unnamed second parameter is accepted to fit the slot's signature and has no effect; the
    // final argument selects the Q401 module checks.
    return VerifyFlash(handle, image, length, failing, progress, false);
}

VEK_STATUS _VekVerifyFlashQ406(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* image, uint32_t length,
                               uint32_t* failing, VEK_PROGRESS_CALLBACK progress) {
    return VerifyFlash(handle, image, length, failing, progress, true);
}

VEK_STATUS _VekVerifyNvmQ401(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t*,
                             uint32_t* failing, VEK_PROGRESS_CALLBACK progress) {
    // The NVM check is the same full comparison as the flash check. The unnamed pointer parameter
    // is neither read nor written, so a caller must not expect a result in it.
    return _VekVerifyFlashQ401(handle, 0, image, length, failing, progress);
}

VEK_STATUS _VekVerifyNvmQ406(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t*,
                             uint32_t* failing, VEK_PROGRESS_CALLBACK progress) {
    return _VekVerifyFlashQ406(handle, 0, image, length, failing, progress);
}

// The flag must agree with the adapter's MacType, or InstallFlashFunctions installs nothing.
void _VekQ401InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter) { InstallFlashFunctions(adapter, false); }

void _VekQ406InitFlashFunctions(VEK_ADAPTER_STRUCTURE* adapter) { InstallFlashFunctions(adapter, true); }

}  // extern "C"
