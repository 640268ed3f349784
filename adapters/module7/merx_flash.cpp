// The 100-gigabit flash as the firmware serves it: the map of flash modules
// (shadow RAM, option ROM, modules 13 and 14, each in two banks), the same
// map read from a combined image, flash reads by admin command, the flash
// address recorded at opening, the image type, module 13's version text and
// the verification of an image against the flash. The flash slots are filled
// here too.
#include <cstring>

#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_setup.h"
#include "merx_slot_facts.h"
#include "merx_type.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace merx_flash {

// Module 0 has no size word to read, so both size lookups report this fixed figure. It is the
// length of one shadow RAM bank, not of the two together.
constexpr uint32_t kShadowRamModuleBytes = 0x10000;
constexpr uint32_t kFlashExposure = 0x9DE74;  // bit 3: the flash is visible in BAR 0
constexpr uint64_t kFlashWindowOffset = 0x1000000;
// Keep this a multiple of 4. The image read steps by four bytes and reports when the position
// divides evenly, so callbacks come at 0, 10000, 20000 and so on; with 10001 the second one would
// not come before 40004.
constexpr uint32_t kImageProgressBytes = 10000;
// The smallest image whose second shadow-RAM bank has a control word.
constexpr uint32_t kSmallestImage = kMerxSecondBank + 2;
constexpr uint8_t RnvSpiControllerHeader[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xA5, 0xF0, 0x0F};

// A module's words in the shadow RAM and its bank-select bit in the NVM
// control word (word 0).
struct ModuleWords {
    VEK_FLASH_MODULE module;
    uint16_t pointer;
    uint16_t size;
    uint16_t bank_bit;
};
// The pointer and size columns are word indexes, so a reader of raw image bytes doubles them:
// module 7's size word 0x45 lies at byte 0x8A of its shadow RAM bank. Adding a row makes the
// module supported everywhere Find is consulted, including the update and verify loops, which also
// need its number to be at most kMerxLastModule.
constexpr ModuleWords kModules[] = {{7, 0x44, 0x45, 0x08}, {13, 0x46, 0x47, 0x10}, {14, 0x42, 0x43, 0x20}};

// Module 0 has no row here, so callers deal with the shadow RAM before they look a module up. The
// pointer returned refers to the constant table and stays valid for the life of the program.
const ModuleWords* Find(VEK_FLASH_MODULE module) {
    for (const ModuleWords& row : kModules) {
        if (row.module == module) return &row;
    }
    return nullptr;
}

// A pointer word's byte offset: in 4 KB units when bit 15 is set, else in words.
uint32_t PointerOffset(uint16_t value) {
    // For example, 0x8012 has bit 15 set and gives 0x12 * 4096 = 0x12000, while 0x1000 counts
    // words and gives 0x2000. The largest result, 0x7FFF * 4096, still fits in 32 bits.
    return (value & 0x8000) != 0 ? uint32_t(value & 0x7FFF) * 4096 : uint32_t(value) * 2;
}

// The little-endian word at `at`, when the image holds it.
bool ImageWord(const uint8_t* image, uint32_t size, uint64_t at, uint16_t* value) {
    // The position is 64 bits wide so that adding 2 cannot wrap round and pass the test. With a
    // size of 0x10002, position 0x10000 is accepted, since its two bytes are the last ones held;
    // position 0x10001 is refused and the value is left untouched.
    if (at + 2 > size) return false;
    *value = static_cast<uint16_t>(image[at] | image[at + 1] << 8);
    return true;
}

// Flash ownership for reading unless it is held; `taken` says whether it was
// taken here.
VEK_STATUS TakeForRead(VEK_ADAPTER_HANDLE handle, bool* taken) {
    *taken = false;
    // An owner further up the call chain keeps its ownership: `taken` stays false, and the caller
    // that releases by that flag leaves the flash alone.
    if (MerxInterface(handle)->flash_owned) return VEK_SUCCESS;
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    *taken = true;
    return VEK_SUCCESS;
}

// Shared by the 8, 16 and 32-bit reads. The offset is an absolute flash address, because module
// type 0 is passed, and the single command carries the last-command flag itself. Ownership taken
// here is given back on success and on failure alike.
VEK_STATUS ReadUnit(VEK_ADAPTER_HANDLE handle, uint32_t offset, void* value, uint16_t length) {
    bool taken = false;
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    if (merx_aq_read_nvm(&MerxInterface(handle)->hw, 0, offset, length, value, true, nullptr) != MERX_SUCCESS) {
        status = VEK_FLASH_READ_FAILED;
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

}  // namespace merx_flash

extern "C" {

using namespace merx_flash;

// ---- The module map -----------------------------------------------------------------------

BOOLEAN _VekMerxIsFlashModuleSupported(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module) {
    // Module 0, the shadow RAM, counts as supported although it has no row. Code that must not
    // touch it, such as the erase and the module update, therefore tests for 0 separately.
    return module == 0 || Find(module) != nullptr ? TRUE : FALSE;
}

// The size word counts 4 KB units, so a word of 0x80 means 0x80000 bytes. When the EEPROM read
// fails, its status is returned and the caller's size is not written.
VEK_STATUS _VekMerxGetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    if (size == nullptr) return 1;
    if (module == 0) {
        *size = kShadowRamModuleBytes;
        return VEK_SUCCESS;
    }
    const ModuleWords* row = Find(module);
    if (row == nullptr) return 1;
    uint16_t units = 0;
    const VEK_STATUS status = VekReadEeprom16(handle, row->size, &units);
    if (status == VEK_SUCCESS) *size = uint32_t(units) * 4096;
    return status;
}

// Gives the absolute start of the bank in use. For a module with a row, the pointer word names the
// first bank and the second follows directly after it, so a set bank bit adds one module size.
// With pointer 0x8100, size word 0x50 and the bit set, the result is 0x100000 + 0x50000 =
// 0x150000.
VEK_STATUS _VekMerxGetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr || !_VekMerxIsFlashModuleSupported(handle, module)) return 1;
    if (module == 0) {
        const VEK_STATUS status = _VekMerxGetShadowRamValidBankOffset(handle, offset);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to get Shadow Ram offset.\n");
        return status;
    }
    const ModuleWords* row = Find(module);
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, row->pointer, &pointer);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read module (%d) pointer\n", static_cast<int>(module));
        return status;
    }
    // Word 0 holds the bank bits of the three modules in the table, one bit each, so modules can
    // be in different banks at the same time.
    uint16_t control = 0;
    status = VekReadEeprom16(handle, 0, &control);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read NVM Control Word.\n");
        return status;
    }
    uint32_t size = 0;
    status = VekGetFlashModuleSize(handle, module, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read Module size.\n");
        return status;
    }
    *offset = PointerOffset(pointer) + ((control & row->bank_bit) != 0 ? size : 0);
    return VEK_SUCCESS;
}

// The bank rule on an image's bytes 0 and 0x10000. An image too short to hold
// the second bank's control word is no image of this flash.
VEK_STATUS _VekMerxGetShadowRamValidBankOffsetFromImage(VEK_ADAPTER_HANDLE, const uint8_t* image, uint32_t size,
                                                        uint32_t* offset) {
    if (image == nullptr || size == 0 || offset == nullptr) return 1;
    // This check has to come before the validity tests below, which read a byte at the start of
    // the second bank. It also guarantees that the control word of either bank can be fetched
    // later.
    if (size < kSmallestImage) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Image of 0x%X bytes holds no second Shadow RAM bank\n", size);
        return VEK_FLASH_IMAGE_BAD;
    }
    // A bank is valid when the top two bits of its first byte are 01, so 0x42 passes while 0x02
    // and 0xC2 do not.
    const bool first_valid = (image[0] & 0xC0) == 0x40;
    const bool second_valid = (image[kMerxSecondBank] & 0xC0) == 0x40;
    // Exactly one bank may be valid. With both or neither marked there is no way to choose, so the
    // call fails and leaves the offset unwritten.
    if (first_valid == second_valid) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: both banks marked %s\n", first_valid ? "valid" : "not valid");
        return VEK_FLASH_INDEX_OUT_OF_RANGE;
    }
    *offset = first_valid ? 0 : kMerxSecondBank;
    return VEK_SUCCESS;
}

// The image counterpart of the size lookup. The size word is taken from the valid shadow RAM bank,
// so an image without exactly one valid bank is refused even for module 0, whose size is a
// constant.
VEK_STATUS _VekMerxGetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size) {
    if (size == nullptr) return 1;
    uint32_t bank = 0;
    const VEK_STATUS status = _VekMerxGetShadowRamValidBankOffsetFromImage(handle, image, image_size, &bank);
    if (status != VEK_SUCCESS) return status;
    if (module == 0) {
        *size = kShadowRamModuleBytes;
        return VEK_SUCCESS;
    }
    const ModuleWords* row = Find(module);
    if (row == nullptr) return VEK_SUCCESS;
    uint16_t units = 0;
    // Module 13's size word 0x47 lies 0x8E bytes into the bank. With the second bank valid, that
    // is byte 0x1008E of the image.
    if (!ImageWord(image, image_size, uint64_t(bank) + 2u * row->size, &units)) return VEK_FLASH_IMAGE_BAD;
    *size = uint32_t(units) * 4096;
    return VEK_SUCCESS;
}

// Follows the same rule as the lookup on the device, but takes the pointer, control and size words
// from the image's valid bank. The result is a byte offset from the start of the image and is not
// yet compared with the image's length; _VekMerxGetModuleFromComboImage does that.
VEK_STATUS _VekMerxGetFlashModuleOffsetFromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                                 VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr || !_VekMerxIsFlashModuleSupported(handle, module)) return 1;
    uint32_t bank = 0;
    VEK_STATUS status = _VekMerxGetShadowRamValidBankOffsetFromImage(handle, image, image_size, &bank);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to get Shadow Ram offset from image.\n");
        return status;
    }
    if (module == 0) {
        *offset = bank;
        return VEK_SUCCESS;
    }
    const ModuleWords* row = Find(module);
    uint16_t pointer = 0;
    uint16_t control = 0;
    if (!ImageWord(image, image_size, uint64_t(bank) + 2u * row->pointer, &pointer) ||
        !ImageWord(image, image_size, bank, &control)) {
        return VEK_FLASH_IMAGE_BAD;
    }
    uint32_t at = PointerOffset(pointer);
    VekMaskedDebugPrint(kMerxFlashTrace, "Module %d offset in image: 0x%X\n", static_cast<int>(module), at);
    uint32_t size = 0;
    status = _VekMerxGetFlashModuleSizeFromBuffer(handle, module, image, image_size, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read Module size from image.\n");
        return status;
    }
    // The bank bit comes from the image's own control word, not the device's, because the image
    // may hold a module in a different bank from the one the device is running.
    if ((control & row->bank_bit) != 0) at += size;
    *offset = at;
    return VEK_SUCCESS;
}

// The whole module must lie in the image, not only its start.
VEK_STATUS _VekMerxGetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** start, uint32_t* size) {
    // On success `start` points into the caller's image and nothing is copied. It lives as long as
    // that image, and a write through it changes the image, which the checksum update and the
    // early-firmware workaround rely on.
    if (!_VekMerxIsFlashModuleSupported(handle, module) || start == nullptr || size == nullptr) return 1;
    uint32_t module_size = 0;
    if (_VekMerxGetFlashModuleSizeFromBuffer(handle, module, image, image_size, &module_size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read Module size from image.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    uint32_t offset = 0;
    if (_VekMerxGetFlashModuleOffsetFromImage(handle, image, image_size, module, &offset) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to read Module offset from image.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // The sum is formed in 64 bits so that it cannot wrap. A shadow RAM in the second bank needs
    // 0x10000 + 0x10000 bytes, so an image of 0x18000 bytes is refused here although its control
    // word could be read.
    if (uint64_t(offset) + module_size > image_size) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Module offset = %x exceeds buf size = %x\n", offset, image_size);
        return 1;
    }
    *start = image + offset;
    *size = module_size;
    return VEK_SUCCESS;
}

// ---- Reads by admin command ----------------------------------------------------------------------

VEK_STATUS _VekMerxReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    return ReadUnit(handle, offset, value, 1);
}

VEK_STATUS _VekMerxReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return ReadUnit(handle, offset, value, 2);
}

VEK_STATUS _VekMerxReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return ReadUnit(handle, offset, value, 4);
}

// Pieces end at 4 KB boundaries; the piece that completes the read carries
// the last-command flag. An empty read at or past the module's end succeeds;
// one that asks for bytes there is refused, since its buffer would come back
// untouched as if read.
VEK_STATUS _VekMerxReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length) {
    if (!_VekMerxIsFlashModuleSupported(handle, module)) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM Module read failed (0x%X)\n", 1u);
        return 1;
    }
    // Held until the end of the read, so each return below this point has to release it first.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    uint32_t size = 0;
    status = VekGetFlashModuleSize(handle, module, &size);
    if (status != VEK_SUCCESS) {
        (void)_VekMerxReleaseToolsAq(handle);
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM Module read failed (0x%X)\n", status);
        return status;
    }
    if (offset >= size && length == 0) {
        (void)_VekMerxReleaseToolsAq(handle);
        return VEK_SUCCESS;
    }
    // Subtracting after the first test avoids an overflowing sum. Offset 0x10 with length
    // 0xFFFFFFF8 would add up to 8 and seem to fit; size - offset < length refuses it.
    if (offset >= size || size - offset < length) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Requested Offset+BufferSize overlaps module size.\n");
        (void)_VekMerxReleaseToolsAq(handle);
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM Module read failed (0x%X)\n", 1u);
        return 1;
    }
    // The type id tells the firmware which module an offset belongs to, so for numbered modules
    // the offset stays relative to the module. The shadow RAM is read with type 0 and an absolute
    // address, which is why the start of its valid bank is added below.
    uint16_t type = 0;
    if (module > 0) {
        (void)_VekMerxGetFlashModulePointerOffset(handle, module, &type);
    } else {
        uint32_t bank = 0;
        status = VekGetFlashModuleOffset(handle, 0, &bank);
        offset += bank;
    }
    bool taken = false;
    if (status == VEK_SUCCESS) {
        // Filling the buffer first means that after a failure part way through, the pieces that
        // were not reached hold 0xFF and not the caller's old bytes.
        std::memset(buffer, 0xFF, length);
        merx_hw& hw = MerxInterface(handle)->hw;
        for (uint32_t done = 0; done < length;) {
            const uint32_t at = offset + done;
            // A read of 0x30 bytes at 0x1FF0 has 0x10 bytes of room before the 4 KB boundary. It
            // goes out as 0x10 bytes and then 0x20 bytes at 0x2000, the second flagged as last.
            const uint32_t room = kMerxFlashPieceBytes - at % kMerxFlashPieceBytes;
            const uint32_t piece = length - done < room ? length - done : room;
            // Ownership is looked at again before each piece. `taken` stays set once a piece has
            // taken it, so the flash is released once after the loop, and not at all when the
            // caller already owned it.
            if (!MerxInterface(handle)->flash_owned) {
                bool now = false;
                if (TakeForRead(handle, &now) != VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to acquire flash ownership\n");
                    status = VEK_RESOURCE_UNAVAILABLE;
                    break;
                }
                taken = taken || now;
            }
            const bool last = done + piece == length;
            if (merx_aq_read_nvm(&hw, type, at, static_cast<uint16_t>(piece), buffer + done, last, nullptr) !=
                MERX_SUCCESS) {
                status = VEK_FLASH_READ_FAILED;
                break;
            }
            done += piece;
        }
    }
    if (taken) {
        (void)VekReleaseFlashOwnership(handle);
        VekMaskedDebugPrint(kMerxFlashTrace, "Releasing FLASH ownership\n");
    }
    (void)_VekMerxReleaseToolsAq(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM Module read failed (0x%X)\n", status);
    return status;
}

// Can be called first to learn the size: a null buffer or one that is too small gets the flash
// size back with VEK_NOT_ENOUGH_SPACE. The same status is returned when the size lookup itself
// fails.
VEK_STATUS _VekMerxReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress) {
    if (size == nullptr) return 1;
    uint32_t flash_size = 0;
    const VEK_STATUS found = VekGetFlashSize(handle, &flash_size);
    if (found != VEK_SUCCESS || buffer == nullptr || *size < flash_size) {
        *size = flash_size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // Whole 32-bit words are read; a remainder of one to three bytes would not be copied. The
    // percentage is computed in 64 bits, because the position times 100 passes 32 bits at about 43
    // MB. The last callback comes before the end, so 100 is not reported.
    for (uint32_t at = 0; at + 4 <= flash_size; at += 4) {
        if (progress != nullptr && at % kImageProgressBytes == 0) {
            progress(static_cast<uint8_t>(uint64_t(at) * 100 / flash_size));
        }
        uint32_t value = 0;
        const VEK_STATUS status = VekReadFlash32(handle, at, &value);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Read flash failed (0x%X)\n", status);
            return status;
        }
        std::memcpy(buffer + at, &value, 4);
    }
    return VEK_SUCCESS;
}

// ---- The flash address -----------------------------------------------------------------------------

// The flash shows in BAR 0 above the registers unless the device protects it.
VEK_STATUS _VekMerxStoreFlashAddress(VEK_ADAPTER_HANDLE handle) {
    // The status of the register read is ignored. Starting from 0 means that a read which stores
    // nothing counts as a protected flash, and no address is recorded.
    uint32_t exposure = 0;
    (void)VekReadMacRegister32(handle, kFlashExposure, &exposure);
    if ((exposure & 0x8) != 0) {
        // With the registers at physical 0xF0000000, the flash address recorded is 0xF1000000.
        const uint64_t physical = handle->RegisterSetPhysical + kFlashWindowOffset;
        handle->FlashInfo.FlashPhysicalAddress = physical;
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash Physical Address: %08X'%08X\n", static_cast<uint32_t>(physical >> 32),
                            static_cast<uint32_t>(physical));
    } else {
        handle->FlashInfo.FlashPhysicalAddress = 0;
        // clang-format off
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash Physical Address: 00000000'00000000 - we are in Protected Flash mode and Flash is not exposed via BAR0/1.\n");
        // clang-format on
    }
    return VEK_SUCCESS;
}

// Needs both halves: the physical address recorded by _VekMerxStoreFlashAddress and a mapping made
// elsewhere. A flash that is not exposed has physical address 0 and is reported as not existing.
// The physical output is optional, the mapped one is not.
VEK_STATUS _VekMerxGetFlashAddress(VEK_ADAPTER_HANDLE handle, void** mapped, uint64_t* physical) {
    if (mapped == nullptr) return 1;
    const VEK_FLASH_INFO& info = handle->FlashInfo;
    if (info.FlashPhysicalAddress == 0 || info.MappedFlashAddress == nullptr) return VEK_FLASH_DOES_NOT_EXIST;
    *mapped = info.MappedFlashAddress;
    if (physical != nullptr) *physical = info.FlashPhysicalAddress;
    VekMaskedDebugPrint(kMerxFlashTrace, "Flash address (Virtual): 0x%X\n",
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.MappedFlashAddress)));
    VekMaskedDebugPrint(kMerxFlashTrace, "Flash address (Physical): 0x%X\n", static_cast<uint32_t>(info.FlashPhysicalAddress));
    return VEK_SUCCESS;
}

// ---- Images and verification ------------------------------------------------------------------------

VEK_STATUS _VekMerxGetFlashImageType(uint8_t* image, uint32_t size, uint32_t* type) {
    // The length test keeps the comparison of the whole header inside the image. A full match
    // gives type 1, anything else type 2, so type 2 says nothing about whether the content is a
    // usable image.
    if (image == nullptr || size < sizeof(RnvSpiControllerHeader) || type == nullptr) return 1;
    *type = std::memcmp(image, RnvSpiControllerHeader, sizeof(RnvSpiControllerHeader)) == 0 ? 1 : 2;
    return VEK_SUCCESS;
}

// Tells the verification how much of the image to skip. Type 1 images start 4096 bytes in, others
// at 0. An image whose type cannot be determined, for example one shorter than the header, also
// gets 0 and success, not an error.
VEK_STATUS _VekMerxGetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                             uint32_t* start) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr || size == 0 || start == nullptr) return 1;
    uint32_t type = 0;
    const VEK_STATUS status = VekGetFlashImageType(handle, image, size, &type);
    *start = status == VEK_SUCCESS && type == 1 ? 4096 : 0;
    return VEK_SUCCESS;
}

// Module 13 carries its version in four 32-bit fields behind a table whose
// length is the word at byte 4.
VEK_STATUS _VekMerxGetModuleVersionString(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, char* text) {
    // Refused before any argument is used, so with old firmware the text is left unwritten even
    // when an image is supplied.
    if (MerxInterface(handle)->old_firmware) return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    // `data` is where the module's bytes are, `read` is what has to be freed. With an image,
    // `data` points into the caller's buffer and `read` stays null, so the cleanup at the end
    // cannot free the caller's memory.
    uint8_t* data = nullptr;
    uint8_t* read = nullptr;
    uint32_t size = 0;
    VEK_STATUS status = VEK_SUCCESS;
    if (image != nullptr) {
        status = _VekMerxGetModuleFromComboImage(handle, 13, image, image_size, &data, &size);
    } else {
        status = _VekMerxGetFlashModuleSize(handle, 13, &size);
        if (status == VEK_SUCCESS) {
            // A size of 0 still allocates one byte, so a null result means that memory ran out.
            // The empty read then succeeds, and the size test below turns it into
            // VEK_FLASH_INDEX_OUT_OF_RANGE.
            read = static_cast<uint8_t*>(VEK_ALLOCATE(size != 0 ? size : 1));
            if (read == nullptr) return VEK_NOT_ENOUGH_SPACE;
            status = _VekMerxReadFlashModule(handle, 13, 0, read, size);
            data = read;
        }
    }
    if (status == VEK_SUCCESS) {
        const uint32_t table = size >= 6 ? uint32_t(data[4] | data[5] << 8) : 0;
        if (size >= 6 && table * 4 + 30 < size) {
            uint32_t fields[4];
            // The table length counts 4-byte entries and the fields start 16 bytes beyond that: a
            // table of 10 puts them at byte 56. They are copied out because that position need not
            // be aligned for a 32-bit load.
            std::memcpy(fields, data + table * 4 + 16, sizeof(fields));
            VekPrintStringFormatted(text, kMerxVersionTextBytes, "%d.%d.%d.%d", static_cast<int>(fields[0]),
                                    static_cast<int>(fields[1]), static_cast<int>(fields[2]),
                                    static_cast<int>(fields[3]));
        } else {
            status = VEK_FLASH_INDEX_OUT_OF_RANGE;
        }
    }
    if (read != nullptr) VEK_FREE(read);
    return status;
}

VEK_STATUS _VekMerxVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, uint32_t* failing_module,
                             uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    uint32_t start = 0;
    status = _VekMerxGetFlashVerifyStartOffset(handle, image, size, &start);
    // Without this test, size - start in the loop would wrap round to a huge length for an image
    // shorter than the 4096 bytes to be skipped.
    if (status == VEK_SUCCESS && start > size) status = 1;
    VEK_FLASH_MODULE modules[kMerxLastModule];
    uint32_t count = 0;
    // Starts at 1, so the shadow RAM is not compared as a module of its own.
    for (VEK_FLASH_MODULE module = 1; module <= kMerxLastModule; ++module) {
        if (_VekMerxIsFlashModuleSupported(handle, module)) modules[count++] = module;
    }
    // Stops at the first module that fails and names it in `failing_module`. The generic check
    // gets no callback of its own; progress moves once per module, so three modules report 33, 66
    // and 100.
    for (uint32_t i = 0; i < count && status == VEK_SUCCESS; ++i) {
        status = _VekGenericVerifyNvmModule(handle, image + start, size - start, modules[i], mismatch_offset, nullptr);
        if (status != VEK_SUCCESS) {
            if (failing_module != nullptr) *failing_module = modules[i];
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: module %d verification failed 0x%X\n", static_cast<int>(modules[i]),
                                status);
        } else if (progress != nullptr) {
            progress(static_cast<uint8_t>((i + 1) * 100 / count));
        }
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// ---- Function capabilities ----------------------------------------------------------------------------

// Refreshes the function capabilities the shared code keeps, which image
// validation relies on.
VEK_STATUS _VekMerxReadFunctionCapabilities(VEK_ADAPTER_HANDLE handle) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // The list is received in this temporary buffer and freed unread. What the caller wants is the
    // effect on the hardware structure passed to the command, so success means the command went
    // through.
    void* buffer = VEK_ALLOCATE(kMerxFlashPieceBytes);
    if (buffer == nullptr) {
        status = VEK_RESOURCE_ALLOCATION_FAILED;
    } else {
        std::memset(buffer, 0, kMerxFlashPieceBytes);
        uint32_t count = 0;
        if (merx_aq_list_caps(&MerxInterface(handle)->hw, buffer, static_cast<uint16_t>(kMerxFlashPieceBytes), &count,
                              merx_aqc_opc_list_func_caps, nullptr) != MERX_SUCCESS) {
            status = VEK_MERX_AQ_COMMAND_FAILED;
        }
        VEK_FREE(buffer);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

}  // extern "C"

// ---- Slots ------------------------------------------------------------------------------------------------

namespace {

using namespace merx;

// Reads through the window when it is mapped; the SPI controller's own reads
// in modes 1 and 4 come with that path (its own rows).
enum FlashReads : uint32_t { kNoFlashReads, kWindowReads, kFirmwareReads };
// A mapped window wins whatever the mode is. Without one, firmware reads are chosen except in
// modes 1 and kMerxBlankFlashMode, where these rows leave the read slots alone.
uint32_t FlashReadsOf(const SlotFacts& f) {
    if (!Flash(f)) return kNoFlashReads;
    if (f.flash_mapped) return kWindowReads;
    return f.mode != 1 && f.mode != kMerxBlankFlashMode ? kFirmwareReads : kNoFlashReads;
}
// The flash modules, in programming modes 0 and 1.
bool FlashModules(const SlotFacts& f) { return Flash(f) && (f.mode == 0 || f.mode == 1); }

// The three read slots each appear twice, once per read path. Their conditions compare the same
// function with different values, so at most one of the two rows can apply to an adapter. Keep
// that exclusive when adding another path.
constexpr SlotRow kFlashSlotRows[] = {
    // Always: they work on images or through other slots.
    {VEK_SLOT(GetFlashImageType, _VekMerxGetFlashImageType)},
    {VEK_SLOT(ValidateImageForUpdate, _VekMerxValidateImageForUpdate)},
    {VEK_SLOT(UpdateMinimalSecurityRevision, _VekMerxUpdateMinimalSecurityRevision)},
    {VEK_SLOT(ActivateNewFirmware, _VekMerxActivateNewFirmware)},
    {VEK_SLOT(AcquireFlashOwnership, _VekMerxAcquireFlashOwnership), If(Flash)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekMerxReleaseFlashOwnership), If(Flash)},
    {VEK_SLOT(ReadFlashImage, _VekMerxReadFlashImage), If(Flash)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash), If(Flash)},
    {VEK_SLOT(GetFlashVerifyStartOffset, _VekMerxGetFlashVerifyStartOffset), If(Flash)},
    {VEK_SLOT(IsFlashModuleSupported, _VekMerxIsFlashModuleSupported), If(Flash)},
    {VEK_SLOT(IsFlashModuleSigned, _VekMerxIsFlashModuleSigned), If(Flash)},
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekMerxGetFlashModuleSizeFromBuffer), If(Flash)},
    {VEK_SLOT(GetModuleFromComboImage, _VekMerxGetModuleFromComboImage), If(Flash)},
    {VEK_SLOT(ReadFlash32, VekMemReadFlash32), Is(FlashReadsOf, kWindowReads)},
    {VEK_SLOT(ReadFlash16, VekMemReadFlash16), Is(FlashReadsOf, kWindowReads)},
    {VEK_SLOT(ReadFlash8, VekMemReadFlash8), Is(FlashReadsOf, kWindowReads)},
    {VEK_SLOT(ReadFlash32, _VekMerxReadFlash32), Is(FlashReadsOf, kFirmwareReads)},
    {VEK_SLOT(ReadFlash16, _VekMerxReadFlash16), Is(FlashReadsOf, kFirmwareReads)},
    {VEK_SLOT(ReadFlash8, _VekMerxReadFlash8), Is(FlashReadsOf, kFirmwareReads)},
    {VEK_SLOT(GetFlashModuleSize, _VekMerxGetFlashModuleSize), If(FlashModules)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekMerxGetFlashModulePointerOffset), If(FlashModules)},
    {VEK_SLOT(GetFlashModuleOffset, _VekMerxGetFlashModuleOffset), If(FlashModules)},
    {VEK_SLOT(ReadFlashModule, _VekMerxReadFlashModule), If(FlashModules)},
    {VEK_SLOT(VerifyNvm, _VekMerxVerifyNvm), If(FlashModules)},
    {VEK_SLOT(VerifyNvmModule, _VekGenericVerifyNvmModule), If(FlashModules)},
    {VEK_SLOT(UpdateFlashModule, _VekMerxUpdateFlashModule), If(FlashModules)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekMerxWriteSharedFlashImageEx), If(FlashModules)},
};
// Checks the table while compiling, so a row that breaks the table's rules stops the build and
// does not surface on a device.
static_assert(vek_slot_rows::Sound(kFlashSlotRows));

}  // namespace

// The facts decide which rows apply, so they have to be settled before this call; later changes to
// them do not alter slots already filled.
void _VekMerxInitFlashFunctions(VEK_ADAPTER_HANDLE handle, const merx::SlotFacts& facts) {
    vek_slot_rows::Fill(kFlashSlotRows, facts, handle->Functions);
}
