// The switch host-interface family's NVM: the 1 MB image in the switch's
// flash, divided into modules that the Base Configuration module (22, at
// offset 0) locates. Modules 25 (bank B) and 26 (bank A) alternate; byte 11
// bit 0 of module 22 names the active one, whose checksum counts in module
// 22's. Module reads, writes and updates, checksums, the shared image update
// that keeps the adapter's MAC addresses and the flash's module layout, image
// validation and verification, the ETrack ID and the NVM version.
//
// Pointers are 24-bit, most significant byte first; sizes count 4 KB units;
// checksum words are stored least significant byte first. Offsets a file
// gives are checked against the image's end before anything is copied or
// summed.
//
// Module and bank updates never overwrite the active bank and leave every
// checksum valid; an image file whose module 25 or 23 lies beyond its end is
// refused with 0xC86A2010.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "drell_i.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace {

// Trace mask given to VekMaskedDebugPrint for the NVM messages below; the two ETrack functions
// also announce their entry under kEntryTrace.
constexpr VEK_DEBUG_PRINT_MASK kNvTrace = 0x80000;
constexpr uint32_t kNvBase = 22;
constexpr uint32_t kNvMac = 23;
constexpr uint32_t kNvModule24 = 24;
constexpr uint32_t kNvBankB = 25;
constexpr uint32_t kNvBankA = 26;
// Stands for whichever bank is active, not for a module of its own.
// _VekDrellIsFlashModuleSupported accepts it, so functions that need a real module refuse it
// separately, and _VekDrellVerifyNvmModule replaces it with 25 or 26.
constexpr uint32_t kNvActiveBank = 28;
constexpr uint32_t kNvModuleBytes = 4096;
// Module 22 is summed over bytes 0 to 125 only. The same number is the offset of its checksum
// word, which therefore lies just past the summed bytes.
constexpr uint32_t kNvBaseArea = 126;
// Subtracted from every byte sum. Adding two finished checksums subtracts it twice, so code that
// joins module 22's sum with a bank's adds it back once.
constexpr uint16_t kNvChecksumBase = 0x4546;
// Means that a module has no checksum word of its own. Test for it before adding an offset to it
// or indexing with it.
constexpr uint32_t kNvNoChecksum = 0xFFFFFFFFu;
constexpr uint32_t kNvBankByte = 11;
constexpr uint32_t kNvETrackOffset = 84;

// Where a module's checksum word lies inside it; none for the banks, whose
// sum counts in module 22's.
uint32_t NvChecksumOffset(uint32_t module) {
    // The three real offsets all lie in the first 4 KB of their module, and
    // _VekDrellUpdateModuleChecksum relies on that when it writes back one unit only.
    switch (module) {
        case kNvBase: return kNvBaseArea;
        case kNvMac: return 4094;
        case kNvModule24: return 4;
        default: return kNvNoChecksum;
    }
}

// The byte of module 22 that holds a module's size, or 0.
uint32_t NvSizeByte(uint32_t module) {
    // Each size byte sits directly before the module's three pointer bytes, for example size at 12
    // and pointer at 13 to 15 for module 23. Because 0 is also a real byte of module 22, callers
    // check NvIsPointerModule first.
    switch (module) {
        case kNvMac: return 12;
        case kNvModule24: return 16;
        case kNvBankB: return 24;
        case kNvBankA: return 20;
        default: return 0;
    }
}

// Modules 23 to 26 have a size byte and a pointer in module 22. Module 22 itself has neither: its
// place and its size of 4096 bytes are fixed.
bool NvIsPointerModule(uint32_t module) { return module >= kNvMac && module <= kNvBankA; }

// Bytes 01 20 00 give 0x012000. The checksum words go the other way round, so NvGet24 and NvGet16
// must not be modelled on each other.
uint32_t NvGet24(const uint8_t* bytes) { return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]; }

void NvPut24(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 16);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value);
}

// Low byte first: 0x0ABA is stored as BA 0A.
void NvPut16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t NvGet16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// A whole module read from the flash into a buffer of its size.
VEK_STATUS NvReadWhole(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t** buffer, uint32_t* size) {
    *buffer = nullptr;
    // The size comes from module 22 in the flash, so the buffer fits the module as the flash
    // describes it. On success the caller owns the buffer and must free it; on failure it gets a
    // null pointer and nothing to free.
    VEK_STATUS status = _VekDrellGetFlashModuleSize(handle, module, size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Error reading module size.\n");
        return status;
    }
    *buffer = static_cast<uint8_t*>(VEK_ALLOCATE(*size));
    if (*buffer == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    status = _VekDrellReadFlashModule(handle, module, 0, *buffer, *size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Failed to read NVM Module %d.\n", static_cast<int>(module));
        VEK_FREE(*buffer);
        *buffer = nullptr;
    }
    return status;
}

// The checksum of a module in the flash; module 22's counts the active bank.
VEK_STATUS NvModuleChecksum(VEK_ADAPTER_HANDLE handle, uint32_t module, uint16_t* checksum, uint8_t** kept,
                            uint32_t* kept_size) {
    // On success a caller that passes `kept` takes over the module's buffer and must free it. In
    // every other case the buffer is freed here and `kept` stays untouched, so it may be read only
    // after success.
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    VEK_STATUS status = NvReadWhole(handle, module, &buffer, &size);
    if (status != VEK_SUCCESS) return status;
    status = _VekDrellCalculateModuleChecksum(handle, module, buffer, size, checksum);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Failed to calculate checksum.\n");
    if (status == VEK_SUCCESS && module == kNvBase) {
        uint16_t bank = 0;
        // The function calls itself once at most, since a bank is not module 22 and takes no
        // further step.
        status = NvModuleChecksum(handle, _VekDrellIsBankAActive(handle) ? kNvBankA : kNvBankB, &bank, nullptr, nullptr);
        // With byte sums S for module 22 and B for the bank, the two results are S - base and B -
        // base. Adding them and one base gives S + B - base, the same form as a single module's
        // checksum. The cast keeps the sum modulo 65536.
        if (status == VEK_SUCCESS) *checksum = static_cast<uint16_t>(*checksum + bank + kNvChecksumBase);
    }
    if (kept != nullptr && status == VEK_SUCCESS) {
        *kept = buffer;
        *kept_size = size;
    } else {
        VEK_FREE(buffer);
    }
    return status;
}

// The active bank's checksum plus that of module 22 held in `base`.
VEK_STATUS NvBaseChecksumWithBank(VEK_ADAPTER_HANDLE handle, const uint8_t* base, uint16_t* checksum) {
    // Module 22 is summed from the caller's buffer but the bank from the flash, so changes made in
    // the buffer count before they are written. The buffer must be a full 4096 bytes, the length
    // claimed in the call below.
    uint16_t own = 0;
    VEK_STATUS status = _VekDrellCalculateModuleChecksum(handle, kNvBase, base, kNvModuleBytes, &own);
    uint16_t bank = 0;
    if (status == VEK_SUCCESS) {
        status = NvModuleChecksum(handle, _VekDrellIsBankAActive(handle) ? kNvBankA : kNvBankB, &bank, nullptr, nullptr);
    }
    if (status == VEK_SUCCESS) *checksum = static_cast<uint16_t>(own + bank + kNvChecksumBase);
    return status;
}

// Says which bytes may differ between an image and the flash without failing verification:
// checksum words, and bytes that updates deliberately keep from the flash. It must stay in step
// with _VekDrellPreserveModulePointers and _VekDrellPreserveMacAddresses.
bool NvVerifySkips(uint32_t module, uint32_t offset) {
    const uint32_t checksum = module == kNvBankB ? kNvBaseArea : NvChecksumOffset(module);
    // Bank A has no skipped bytes at all, whereas for bank B bytes 126 and 127 are passed over.
    if (module != kNvBankA && checksum != kNvNoChecksum && (offset == checksum || offset == checksum + 1)) return true;
    // Bytes 1 to 3 hold the active bank's address and byte 11 its flag, both of which change when
    // the banks switch. The pointers from byte 13 on are still compared, so an image laid out
    // differently from the flash does not match.
    if (module == kNvBase && ((offset >= 1 && offset <= 3) || offset == kNvBankByte)) return true;
    // The same two ranges that _VekDrellPreserveMacAddresses copies from the flash, written here
    // with inclusive ends: 8 to 79 and 92 to 123.
    if (module == kNvMac && ((offset >= 8 && offset <= 79) || (offset >= 92 && offset <= 123))) return true;
    return false;
}

}  // namespace

extern "C" {

// ---- The module map ---------------------------------------------------------------

BOOLEAN _VekDrellIsFlashModuleSupported(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module) {
    // Accepts 22 to 26 and 28, but not 27. Loops that start at module 0 use this to pass over the
    // numbers that mean nothing here.
    return (module >= kNvBase && module <= kNvBankA) || module == kNvActiveBank ? TRUE : FALSE;
}

// Gives the place of the pointer field inside module 22, not the module's address.
// `pointer_offset` must point to a uint32_t. Module 22 has no such field, and the 0 returned for
// it must not be read as a pointer.
VEK_STATUS _VekDrellGetFlashModulePointer(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, void* pointer_offset) {
    if (pointer_offset == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t at = 0;
    switch (module) {
        case kNvBase: at = 0; break;
        case kNvMac: at = 13; break;
        case kNvModule24: at = 17; break;
        case kNvBankB: at = 25; break;
        case kNvBankA: at = 21; break;
        default: return VEK_INVALID_PARAMETER;
    }
    *static_cast<uint32_t*>(pointer_offset) = at;
    return VEK_SUCCESS;
}

// Follows the module's pointer in the flash's own module 22. Since that module starts at offset 0,
// the field's offset is also its flash address. `offset` is written only on success.
VEK_STATUS _VekDrellGetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kNvBase) {
        *offset = 0;
        return VEK_SUCCESS;
    }
    if (!NvIsPointerModule(module)) {
        VekMaskedDebugPrint(kNvTrace, "Error: Unknown module %d\n", static_cast<int>(module));
        return VEK_INVALID_PARAMETER;
    }
    uint32_t at = 0;
    (void)_VekDrellGetFlashModulePointer(handle, module, &at);
    uint8_t bytes[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        const VEK_STATUS status = VekReadFlash8(handle, at + i, &bytes[i]);
        if (status != VEK_SUCCESS) return status;
    }
    const uint32_t pointer = NvGet24(bytes);
    // All zeros or all ones, the latter being what erased flash reads as, mean that no place has
    // been given to the module. This has a status of its own so that callers can tell it from a
    // failed read.
    if (pointer == 0 || pointer == 0xFFFFFFu) {
        VekMaskedDebugPrint(kNvTrace, "Pointer for module %d is empty\n", static_cast<int>(module));
        return VEK_FLASH_REGION_EMPTY;
    }
    *offset = pointer;
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellGetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kNvBase) {
        *size = kNvModuleBytes;
        return VEK_SUCCESS;
    }
    if (!NvIsPointerModule(module)) return VEK_INVALID_PARAMETER;
    uint8_t units = 0;
    const VEK_STATUS status = VekReadFlash8(handle, NvSizeByte(module), &units);
    if (status != VEK_SUCCESS) return status;
    // Accepted values run from 1 to 254, so a size is at least 4096 bytes and at most 254 * 4096 =
    // 1040384. Callers depend on the lower bound when they reach for a checksum word at 4094
    // without checking again.
    if (units == 0 || units == 0xFF) {
        VekMaskedDebugPrint(kNvTrace, "Module %d size corrupted!\n", static_cast<int>(module));
        return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = units * kNvModuleBytes;
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellGetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint8_t* image,
                                                 uint32_t image_size, uint32_t* size) {
    if (size == nullptr || image == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kNvBase) {
        *size = kNvModuleBytes;
        return VEK_SUCCESS;
    }
    if (!NvIsPointerModule(module)) return VEK_INVALID_PARAMETER;
    // Size bytes lie at 12 to 24, so demanding a complete module 22 keeps the lookup below inside
    // the image. Whether the module itself fits is checked later, in
    // _VekDrellGetModuleFromComboImage.
    if (image_size < kNvModuleBytes) {
        VekMaskedDebugPrint(kNvTrace, "Module size offset is higher than Base Configuration module size!\n");
        return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    const uint8_t units = image[NvSizeByte(module)];
    if (units == 0 || units == 0xFF) {
        VekMaskedDebugPrint(kNvTrace, "Module size value in Base Configuration module is corrupted!\n");
        return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = units * kNvModuleBytes;
    return VEK_SUCCESS;
}

BOOLEAN _VekDrellIsBankAActive(VEK_ADAPTER_HANDLE handle) {
    uint8_t flags = 0;
    // A failed read is reported as bank A being active; the caller gets no sign that the flag
    // could not be read.
    if (VekReadFlash8(handle, kNvBankByte, &flags) != VEK_SUCCESS) return TRUE;
    return (flags & 1u) == 0 ? TRUE : FALSE;
}

// ---- Checksums ----------------------------------------------------------------------

VEK_STATUS _VekDrellCalculateModuleChecksum(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, const uint8_t* buffer,
                                            uint32_t length, uint16_t* checksum) {
    if (buffer == nullptr || checksum == nullptr) return VEK_INVALID_PARAMETER;
    // How much is summed depends on the module and not on `length`, which only has to be large
    // enough. For modules 23 to 26 the size comes from the flash even when `buffer` points into an
    // image, so an image module smaller than the flash's is refused as a bad image.
    uint32_t area = 0;
    if (module == kNvBase) {
        area = kNvBaseArea;
    } else if (!NvIsPointerModule(module) || _VekDrellGetFlashModuleSize(handle, module, &area) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Could not get checksum area size.\n");
        // This status also covers a size that could not be read or is corrupted, not just an
        // unsuitable module number.
        return VEK_WRONG_MODULE_FOR_DEVICE;
    }
    if (length < area) {
        VekMaskedDebugPrint(kNvTrace, "Buffer too small.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    const uint32_t skip = NvChecksumOffset(module);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < area; ++i) {
        // A checksum cannot count itself, so its two bytes are left out; this lets callers sum a
        // module whose stored word is stale. For module 22 the test never hits, because the word
        // at 126 is outside the summed area.
        if (skip != kNvNoChecksum && (i == skip || i == skip + 1)) continue;
        sum = static_cast<uint16_t>(sum + buffer[i]);
    }
    *checksum = static_cast<uint16_t>(sum - kNvChecksumBase);
    return VEK_SUCCESS;
}

// For module 22 the result includes the active bank. For a bank it is the bank's own sum, which is
// not stored anywhere by itself.
VEK_STATUS _VekDrellGetModuleChecksum(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint16_t* checksum) {
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    return NvModuleChecksum(handle, module, checksum, nullptr, nullptr);
}

VEK_STATUS _VekDrellUpdateModuleChecksum(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint16_t checksum = 0;
    VEK_STATUS status = VEK_SUCCESS;
    // A changed bank makes module 22's word stale, so it is module 22 that gets rewritten. The sum
    // takes the bank that is active at this moment, so a switch of banks must come before this
    // call.
    if (module == kNvBankA || module == kNvBankB) {
        // The bank counts in module 22's checksum.
        status = NvReadWhole(handle, kNvBase, &buffer, &size);
        if (status == VEK_SUCCESS) status = NvBaseChecksumWithBank(handle, buffer, &checksum);
        if (status == VEK_SUCCESS) {
            // The old word in the buffer needs no clearing first, because bytes 126 and 127 are
            // not part of the sum.
            NvPut16(buffer + kNvBaseArea, checksum);
            status = _VekDrellWriteFlashModule(handle, kNvBase, buffer, size);
        }
        VEK_FREE(buffer);
        return status;
    }
    // Modules 22, 23 and 24 come this way. The buffer that was summed is kept, so the word can be
    // set in it and written back without a second read of the flash.
    status = NvModuleChecksum(handle, module, &checksum, &buffer, &size);
    if (status != VEK_SUCCESS) return status;
    uint32_t offset = 0;
    status = _VekDrellGetFlashModuleOffset(handle, module, &offset);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Failed to get flash module %d offset.\n", static_cast<int>(module));
    } else {
        NvPut16(buffer + NvChecksumOffset(module), checksum);
        // Only the first 4 KB are written, since the checksum word lies there and the rest has not
        // changed. The buffer holds at least that much, a module being no smaller than one unit.
        status = _VekDrellWriteFlashRegion(handle, buffer, kNvModuleBytes, offset, nullptr);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Failed to write module %d checksum.\n", static_cast<int>(module));
        }
    }
    VEK_FREE(buffer);
    return status;
}

VEK_STATUS _VekDrellUpdateNvmChecksums(VEK_ADAPTER_HANDLE handle) {
    // Visits 22, 23 and 24. The banks are left out because the active one is already counted with
    // module 22. The first failure ends the loop, and modules done before it keep their new
    // checksums.
    for (uint32_t module = 0; module < kNvBankB; ++module) {
        if (!_VekDrellIsFlashModuleSupported(handle, module)) continue;
        const VEK_STATUS status = _VekDrellUpdateModuleChecksum(handle, module);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error updating module %d checksum.\n", static_cast<int>(module));
            return status;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellValidateNvmChecksums(VEK_ADAPTER_HANDLE handle) {
    // Goes through the same modules as _VekDrellUpdateNvmChecksums, so what that function writes
    // is what this one checks. Each of them has a real checksum offset, which is why kNvNoChecksum
    // needs no test here.
    for (uint32_t module = 0; module < kNvBankB; ++module) {
        if (!_VekDrellIsFlashModuleSupported(handle, module)) continue;
        uint16_t checksum = 0;
        VEK_STATUS status = NvModuleChecksum(handle, module, &checksum, nullptr, nullptr);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error getting module %d checksum.\n", static_cast<int>(module));
            return status;
        }
        uint32_t offset = 0;
        status = _VekDrellGetFlashModuleOffset(handle, module, &offset);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error getting module %d offset.\n", static_cast<int>(module));
            return status;
        }
        uint16_t stored = 0;
        status = VekReadFlash16(handle, offset + NvChecksumOffset(module), &stored);
        if (status != VEK_SUCCESS) return status;
        // The first module that differs decides the result; later ones are not looked at, so
        // success means that all three match.
        if (stored != checksum) {
            VekMaskedDebugPrint(kNvTrace, "Checksum verification for module %d failed.\n", static_cast<int>(module));
            return VEK_FLASH_IMAGE_BAD;
        }
    }
    return VEK_SUCCESS;
}

// ---- Reading, writing and updating modules -------------------------------------------------

VEK_STATUS _VekDrellReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                    uint8_t* buffer, uint32_t length) {
    uint32_t size = 0;
    // An offset equal to the module's size is refused too, although a length running past the end
    // is merely cut below. The test for 28 is needed because the support check lets it through.
    if (buffer == nullptr || module == kNvActiveBank || !_VekDrellIsFlashModuleSupported(handle, module) ||
        _VekDrellGetFlashModuleSize(handle, module, &size) != VEK_SUCCESS || offset >= size) {
        return VEK_INVALID_PARAMETER;
    }
    // The fill covers the full requested length, before it is cut, so the part of the buffer
    // beyond the module's end looks like erased flash. A read that fails below has also
    // overwritten the caller's earlier contents.
    std::memset(buffer, 0xFF, length);
    // The sum is made in 64 bits so that a large length cannot wrap and pass. With a 4096-byte
    // module, offset 4000 and length 200, 96 bytes are read and the other 104 stay 0xFF. The call
    // still succeeds, and only the trace tells of the cut.
    if (static_cast<uint64_t>(offset) + length > size) {
        length = size - offset;
        VekMaskedDebugPrint(kNvTrace, "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
                            static_cast<int>(length));
    }
    uint32_t module_offset = 0;
    VEK_STATUS status = _VekDrellGetFlashModuleOffset(handle, module, &module_offset);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Failed to obtain module offset for module %d\n", static_cast<int>(module));
    } else {
        VekMaskedDebugPrint(kNvTrace, "Requested to read Module=%d of size=0x%X from offset=0x%X\n",
                            static_cast<int>(module), length, module_offset + offset);
        const uint32_t flash_size = handle->FlashInfo.FlashSize;
        // The pointer comes from the flash and may lead anywhere in 24 bits, so the region is
        // checked against the device's size. A FlashSize of 0 leaves nothing to check against and
        // the read is refused.
        if (flash_size == 0 || uint64_t(module_offset) + offset + length > flash_size) {
            VekMaskedDebugPrint(kNvTrace, "Error: Requested read region overlaps flash size!\n");
            status = VEK_INVALID_PARAMETER;
        } else if (length != 0) {
            uint32_t read = length;
            status = _VekDrellReadFlashData(handle, module_offset + offset, buffer, &read, nullptr);
        }
    }
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Error: _VekDrellReadFlashModule returned %x\n", status);
    return status;
}

VEK_STATUS _VekDrellWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data,
                                     uint32_t length) {
    // Writes from the module's start and does no more: it neither protects the active bank nor
    // refreshes a checksum. _VekDrellUpdateFlashModule does both around this call and is the entry
    // to use for new contents.
    if (data == nullptr || module == kNvActiveBank || !_VekDrellIsFlashModuleSupported(handle, module)) {
        return VEK_INVALID_PARAMETER;
    }
    uint32_t offset = 0;
    uint32_t size = 0;
    VEK_STATUS status = _VekDrellGetFlashModuleOffset(handle, module, &offset);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "ERROR: Could not get flash module offset.\n");
    if (status == VEK_SUCCESS) status = _VekDrellGetFlashModuleSize(handle, module, &size);
    // A shorter length is accepted; a longer one would run into whatever follows the module in the
    // flash.
    if (status == VEK_SUCCESS && length > size) {
        VekMaskedDebugPrint(kNvTrace, "Module too big for module area.\n");
        status = VEK_FLASH_TOO_SMALL;
    }
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Upgrading NVM module %d\n", static_cast<int>(module));
        status = VekWriteFlashRegion(handle, data, length, offset, nullptr);
    }
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Error: _VekDrellWriteFlashModule returned %x\n", status);
    return status;
}

VEK_STATUS _VekDrellSwitchActiveBank(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE bank) {
    // Makes `bank` the active one by rewriting module 22 with a new flag and address. Module 22's
    // checksum still counts the former bank afterwards, so the caller has to follow with
    // _VekDrellUpdateModuleChecksum.
    uint32_t size = 0;
    if (_VekDrellGetFlashModuleSize(handle, kNvBase, &size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Failed to get Base Configuration Module Size.\n");
        return VEK_INVALID_PARAMETER;
    }
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (buffer == nullptr) {
        VekMaskedDebugPrint(kNvTrace, "Failed to allocate memory for Base Configuration Module.\n");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    VEK_STATUS status = _VekDrellReadFlashModule(handle, kNvBase, 0, buffer, size);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Failed to read Base Configuration Module.\n");
    uint32_t bank_offset = 0;
    if (status == VEK_SUCCESS) {
        // Bit 0 clear means bank A and set means bank B; the other seven bits are kept. The change
        // is made in the buffer only, so if the bank's pointer below is empty the flash stays as
        // it was.
        if (bank == kNvBankA) buffer[kNvBankByte] &= static_cast<uint8_t>(~1u);
        else buffer[kNvBankByte] |= 1u;
        status = _VekDrellGetFlashModuleOffset(handle, bank, &bank_offset);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Failed to change active bank address.\n");
    }
    if (status == VEK_SUCCESS) {
        // Bytes 1 to 3 repeat the active bank's address. Flag and address go out in the same
        // write, so they are changed together.
        NvPut24(buffer + 1, bank_offset);
        uint32_t base_offset = 0;
        status = _VekDrellGetFlashModuleOffset(handle, kNvBase, &base_offset);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Failed to get Base Configuration Module Offset.\n");
        if (status == VEK_SUCCESS) status = _VekDrellWriteFlashRegion(handle, buffer, size, base_offset, nullptr);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Failed to write Base Configuration Module with new pointers.\n");
        }
    }
    VEK_FREE(buffer);
    return status;
}

// A new Base Configuration keeps the flash's layout: the active bank and the
// modules' current places.
VEK_STATUS _VekDrellPreserveModulePointers(VEK_ADAPTER_HANDLE handle, uint8_t* base) {
    // Twelve bytes just reach byte 11, the flag, and include the active bank's address at 1 to 3.
    uint8_t flash_base[12] = {};
    for (uint32_t i = 0; i < sizeof(flash_base); ++i) {
        const VEK_STATUS status = VekReadFlash8(handle, i, &flash_base[i]);
        if (status != VEK_SUCCESS) return status;
    }
    // Only bit 0 comes from the flash: a new byte 0x06 with a flash byte 0x01 gives 0x07.
    base[kNvBankByte] = static_cast<uint8_t>((base[kNvBankByte] & ~1u) | (flash_base[kNvBankByte] & 1u));
    std::memcpy(base + 1, flash_base + 1, 3);
    // Pointers are replaced but the size bytes stay as the caller gave them. One empty pointer in
    // the flash fails the whole call, with `base` already partly changed. `base` must reach at
    // least byte 27, the end of bank B's pointer.
    for (const uint32_t module : {kNvMac, kNvModule24, kNvBankA, kNvBankB}) {
        uint32_t offset = 0;
        uint32_t at = 0;
        const VEK_STATUS status = _VekDrellGetFlashModuleOffset(handle, module, &offset);
        if (status != VEK_SUCCESS) return status;
        (void)_VekDrellGetFlashModulePointer(handle, module, &at);
        NvPut24(base + at, offset);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                      uint8_t* data, uint32_t length) {
    VEK_STATUS status = VEK_SUCCESS;
    uint8_t* whole = nullptr;
    uint32_t size = 0;
    // The checks below run from cheap to costly, and the first that fails sets the status; each
    // later step runs only while it is still success. That leads every path to the one release of
    // `whole` at the end.
    const bool bank_a = _VekDrellIsBankAActive(handle) != FALSE;
    if (data == nullptr || module == kNvActiveBank || !_VekDrellIsFlashModuleSupported(handle, module)) {
        VekMaskedDebugPrint(kNvTrace, "Error: Not supported module: %d.\n", static_cast<int>(module));
        status = VEK_INVALID_PARAMETER;
    } else if ((module == kNvBankA && bank_a) || (module == kNvBankB && !bank_a)) {
        VekMaskedDebugPrint(kNvTrace, "Error: Trying to overwrite active bank.\n");
        status = VEK_FLASH_WRITE_FAILED;
    } else if ((status = _VekDrellGetFlashModuleSize(handle, module, &size)) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Error reading module size.\n");
    } else if (offset >= size || uint64_t(offset) + length > size) {
        VekMaskedDebugPrint(kNvTrace, "Error: Requested Offset+BufferSize overlaps module size.\n");
        status = VEK_FLASH_IMAGE_BAD;
    }
    // Without a copy, the caller's data is written directly. This is the case for offset 0 in any
    // module but 22.
    uint8_t* source = data;
    uint32_t source_length = length;
    if (status == VEK_SUCCESS && (offset != 0 || module == kNvBase)) {
        // A part of a module, or a Base Configuration whose layout must be
        // kept, is written as a whole module of the caller's copy.
        whole = static_cast<uint8_t*>(VEK_ALLOCATE(size));
        if (whole == nullptr) {
            status = VEK_RESOURCE_ALLOCATION_FAILED;
        } else if (offset != 0 || length < size) {
            // The flash's contents are needed only where the caller's data leaves gaps. With
            // offset 0 and a full length every byte is about to be replaced, so the read is left
            // out.
            status = _VekDrellReadFlashModule(handle, module, 0, whole, size);
            if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Error reading module %d.\n", static_cast<int>(module));
        }
        if (status == VEK_SUCCESS) {
            // With offset 100, length 8 and a 4096-byte module, bytes 100 to 107 are replaced and
            // all 4096 are written. The range check above keeps this copy inside `whole`.
            std::memcpy(whole + offset, data, length);
            source = whole;
            source_length = offset != 0 ? size : length;
        }
    }
    if (status == VEK_SUCCESS && module == kNvBase) {
        // For module 22 `source` is always the copy, which spans the whole module, so the pointers
        // can be patched even if the caller gave fewer bytes, and the caller's data is not
        // altered.
        status = _VekDrellPreserveModulePointers(handle, source);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Could not preserve modules pointers.\n");
    }
    if (status == VEK_SUCCESS) {
        status = _VekDrellWriteFlashModule(handle, module, source, source_length);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Error writing module %d.\n", static_cast<int>(module));
    }
    // The switch comes only after the bank's contents were written. Had that write failed, the
    // former bank, which was not touched, would still be the active one.
    if (status == VEK_SUCCESS && (module == kNvBankA || module == kNvBankB)) {
        status = _VekDrellSwitchActiveBank(handle, module);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error switching active module to %d.\n", static_cast<int>(module));
        }
    }
    if (status == VEK_SUCCESS) {
        // Must come last: for a bank the sum counts whichever is active after the switch, and for
        // module 22 the kept pointers have changed the bytes that are summed.
        status = _VekDrellUpdateModuleChecksum(handle, module);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error updating module %d checksum.\n", static_cast<int>(module));
        }
    }
    VEK_FREE(whole);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Error: _VekDrellUpdateFlashModule returned %x\n", status);
    return status;
}

// ---- Images --------------------------------------------------------------------------

VEK_STATUS _VekDrellGetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                            uint32_t image_size, uint8_t** module_start, uint32_t* module_size) {
    if (image == nullptr || module_start == nullptr || module_size == nullptr || module == kNvActiveBank ||
        !_VekDrellIsFlashModuleSupported(handle, module)) {
        return VEK_INVALID_PARAMETER;
    }
    // On success `module_start` points into `image` itself. Nothing is copied, so it must not be
    // freed and lasts no longer than the image. On failure the size is set to 0 and `module_start`
    // is left as it was.
    VEK_STATUS status = VEK_SUCCESS;
    uint32_t length = 0;
    uint32_t pointer = 0;
    if (image_size < kNvModuleBytes) {
        VekMaskedDebugPrint(kNvTrace, "Given image is too small!\n");
        status = VEK_FLASH_IMAGE_BAD;
    } else if ((status = _VekDrellGetFlashModuleSizeFromBuffer(handle, module, image, image_size, &length)) !=
               VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Failed to get module %d from buffer!\n", static_cast<int>(module));
    } else if (module != kNvBase) {
        // Module 22 does not come here: its pointer stays 0, so its start is the start of the
        // image.
        uint32_t at = 0;
        status = _VekDrellGetFlashModulePointer(handle, module, &at);
        if (status != VEK_SUCCESS || uint64_t(at) + 3 > image_size) {
            VekMaskedDebugPrint(kNvTrace, "Failed to get module %d pointer!\n", static_cast<int>(module));
            if (status == VEK_SUCCESS) status = VEK_FLASH_IMAGE_BAD;
        } else if ((pointer = NvGet24(image + at)) == 0 || pointer == 0xFFFFFFu) {
            length = 0;
            VekMaskedDebugPrint(kNvTrace, "Pointer for module %d is empty\n", static_cast<int>(module));
            status = VEK_FLASH_REGION_EMPTY;
        } else if (uint64_t(pointer) + length > image_size) {
            // A module beyond the image's end is refused: nothing outside
            // the image is ever read.
            length = 0;
            VekMaskedDebugPrint(kNvTrace, "Corrupted image detected! ModuleOffset + ModuleSize exceeds buffer size\n");
            status = VEK_FLASH_IMAGE_BAD;
        }
    }
    if (status != VEK_SUCCESS) {
        *module_size = 0;
        VekMaskedDebugPrint(kNvTrace, "Error: _VekDrellGetModuleFromComboImage returned %x\n", status);
        return status;
    }
    *module_start = image + pointer;
    *module_size = length;
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellPreserveMacAddresses(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length) {
    // Sixteen bytes are the least that hold module 23's pointer at 13 to 15.
    if (image == nullptr || length < 16) {
        VekMaskedDebugPrint(kNvTrace, "Module pointer points outside Buffer size boundry.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    const uint32_t pointer = NvGet24(image + 13);
    if (pointer == 0) {
        VekMaskedDebugPrint(kNvTrace, "Pointer for module %d is empty\n", static_cast<int>(kNvMac));
        return VEK_FLASH_REGION_EMPTY;
    }
    uint32_t size = 0;
    // This size is the flash's, while the pointer above is the image's. The checksum function
    // below takes its area from the flash as well, so both work on the same number of bytes.
    VEK_STATUS status = _VekDrellGetFlashModuleSize(handle, kNvMac, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Error reading module size.\n");
        return status;
    }
    // Keeps both address ranges and the word at 4094 inside the image, so the loops below need no
    // checks of their own.
    if (uint64_t(pointer) + size > length || size < 4096) {
        VekMaskedDebugPrint(kNvTrace, "Module pointer points outside Buffer size boundry.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // Half-open ranges of 72 and 32 bytes, read as 18 and 8 words. Both lengths must remain
    // multiples of 4, or the last word would run past the range.
    static constexpr uint32_t kMacRanges[2][2] = {{8, 80}, {92, 124}};
    for (const auto& range : kMacRanges) {
        for (uint32_t at = pointer + range[0]; at < pointer + range[1]; at += 4) {
            uint32_t word = 0;
            status = VekReadFlash32(handle, at, &word);
            if (status != VEK_SUCCESS) return status;
            // Spreads the word out low byte first, so 0x44332211 becomes 11 22 33 44 in the image.
            for (uint32_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(word >> (8 * i));
        }
    }
    uint16_t checksum = 0;
    // The copied bytes are part of module 23's sum, so the word the image came with no longer
    // fits. The caller's image is changed in place, and stays changed if a later step of the
    // update fails.
    status = _VekDrellCalculateModuleChecksum(handle, kNvMac, image + pointer, size, &checksum);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Failed to calculate module checksum.\n");
        return status;
    }
    NvPut16(image + pointer + 4094, checksum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* image, uint32_t image_size) {
    if (image == nullptr || image_size <= kNvBankByte) return VEK_FLASH_IMAGE_BAD;
    // The checksum test below pairs module 22 with bank A, which is right only for an image that
    // names bank A as active.
    if ((image[kNvBankByte] & 1u) != 0) {
        VekMaskedDebugPrint(kNvTrace, "Error: Images with active bank B are not supported\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // Leaves just 22 and 24 to check. Bank A is covered through module 22's checksum, while 23 and
    // bank B are not looked at here; _VekDrellWriteSharedFlashImageEx finds out whether they lie
    // inside the image when it reaches them.
    for (uint32_t module = 0; module <= kNvBankA; ++module) {
        if (!_VekDrellIsFlashModuleSupported(handle, module) || module == kNvMac || module == kNvBankB ||
            module == kNvBankA) {
            continue;
        }
        uint8_t* start = nullptr;
        uint32_t size = 0;
        VEK_STATUS status = _VekDrellGetModuleFromComboImage(handle, module, image, image_size, &start, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error: Problem getting module %x from file\n", module);
            return status;
        }
        uint16_t checksum = 0;
        status = _VekDrellCalculateModuleChecksum(handle, module, start, size, &checksum);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Failed to calculate checksum.\n");
            return status;
        }
        if (module == kNvBase) {
            uint8_t* bank = nullptr;
            uint32_t bank_size = 0;
            uint16_t bank_checksum = 0;
            status = _VekDrellGetModuleFromComboImage(handle, kNvBankA, image, image_size, &bank, &bank_size);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kNvTrace, "Error: Problem getting module %x from file\n", module);
                return status;
            }
            status = _VekDrellCalculateModuleChecksum(handle, kNvBankA, bank, bank_size, &bank_checksum);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kNvTrace, "Failed to calculate checksum.\n");
                return status;
            }
            // The same joining of two sums as in NvModuleChecksum, with both parts taken from the
            // image. The flash's active bank plays no role.
            checksum = static_cast<uint16_t>(checksum + bank_checksum + kNvChecksumBase);
        }
        const uint32_t at = NvChecksumOffset(module);
        // The bound is tested first, so the stored word is never read from beyond the module.
        if (at + 2 > size || NvGet16(start + at) != checksum) {
            VekMaskedDebugPrint(kNvTrace, "Module %x checksum verification in NVM file failed.\n", module);
            return VEK_FLASH_IMAGE_BAD;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                            uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    if (progress != nullptr) progress(0);
    VEK_STATUS status = VEK_SUCCESS;
    // Flag 0x20 leaves out the validation. The bounds checks in _VekDrellGetModuleFromComboImage
    // still apply to each module.
    if ((flags & 0x20u) == 0) {
        status = VekValidateImageForUpdate(handle, flags, image, image_size);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "Error: NVM image file verification failed\n");
    }
    // Modules go in ascending order and the first failure ends the loop. What was written before
    // it stays in the flash; nothing is rolled back.
    for (uint32_t module = 0; status == VEK_SUCCESS && module <= kNvBankA; ++module) {
        if (!_VekDrellIsFlashModuleSupported(handle, module)) continue;
        // Flag 0x10 keeps the flash's module 24.
        if (module == kNvModule24 && (flags & 0x10u) != 0) {
            VekMaskedDebugPrint(kNvTrace, "Skipping update of module %x\n", module);
            continue;
        }
        if (module == kNvBankA || module == kNvBankB) {
            // The active bank is read afresh for each bank, which matters. If A is active, B is
            // written and becomes active, so A is then no longer active and is written too. If B
            // is active, it is skipped and only A is written. Either way a completed update ends
            // with bank A active, as _VekDrellVerifyNvm requires.
            const bool bank_a = _VekDrellIsBankAActive(handle) != FALSE;
            if ((module == kNvBankA) == bank_a) continue;
        }
        // Unless flag 0x2 is set, the flash's addresses are put into the image before module 23 is
        // taken from it. Since `start` points into that same image, the update then writes them
        // back.
        if (module == kNvMac && (flags & 0x2u) == 0) {
            status = _VekDrellPreserveMacAddresses(handle, image, image_size);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kNvTrace, "Error: Problem preserving mac addresses\n");
                break;
            }
        }
        uint8_t* start = nullptr;
        uint32_t size = 0;
        status = _VekDrellGetModuleFromComboImage(handle, module, image, image_size, &start, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error: Problem getting module %x from file\n", module);
            break;
        }
        status = VekUpdateFlashModule(handle, module, start, size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "Error: Problem updating module %x\n", module);
            break;
        }
        // Modules 22 to 26 report 20, 40, 60, 80 and 100. A skipped module reports nothing, so a
        // step may be missing.
        if (progress != nullptr) progress(static_cast<uint8_t>((module - 21) * 20));
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "Error: _VekDrellWriteSharedFlashImageEx returned %x\n", status);
        return status;
    }
    // This may repeat the 100 already reported after bank A. After a failure the function returns
    // before it.
    if (progress != nullptr) progress(100);
    return VEK_SUCCESS;
}

// ---- Verification against an image ------------------------------------------------------

VEK_STATUS _VekDrellVerifyNvmModule(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                    VEK_FLASH_MODULE module, uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK) {
    static const char* const kWho = "_VekDrellVerifyNvmModule";
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    // Resolved before anything else, because the size and image lookups below refuse 28.
    if (module == kNvActiveBank) {
        const bool bank_a = _VekDrellIsBankAActive(handle) != FALSE;
        module = bank_a ? kNvBankA : kNvBankB;
        VekMaskedDebugPrint(kNvTrace, "%s: Warning - verification will be done on currently active module Bank %s\n",
                            kWho, bank_a ? "A" : "B");
    }
    uint32_t size = 0;
    VEK_STATUS status = _VekDrellGetFlashModuleSize(handle, module, &size);
    if (status != VEK_SUCCESS) return status;
    auto* flash = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (flash == nullptr) {
        VekMaskedDebugPrint(kNvTrace, "%s: Error 0x%X - memory allocation failed for module %d\n", kWho,
                            VEK_RESOURCE_ALLOCATION_FAILED, static_cast<int>(module));
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    uint8_t* start = nullptr;
    uint32_t length = 0;
    status = _VekDrellGetModuleFromComboImage(handle, module, image, image_size, &start, &length);
    // An empty pointer in the image is traced as a warning only, but its status is still returned,
    // so callers see it as a failure.
    if (status == VEK_FLASH_REGION_EMPTY) {
        VekMaskedDebugPrint(kNvTrace, "%s: Warning 0x%X - Module %d is empty\n", kWho, status, static_cast<int>(module));
    } else if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kNvTrace, "%s: Error 0x%X - get module %d form NVM Image failed\n", kWho, status,
                            static_cast<int>(module));
    } else {
        status = _VekDrellReadFlashModule(handle, module, 0, flash, size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kNvTrace, "%s: Error 0x%X - read module %d failed\n", kWho, status,
                                static_cast<int>(module));
        }
    }
    if (status == VEK_SUCCESS) {
        // Image bytes past the flash module's end have nothing in the flash
        // to match: the first of them is the difference.
        for (uint32_t i = 0; i < length; ++i) {
            // `i < size` has to stand before the comparison, since `flash` holds only `size`
            // bytes. If the image's module is the shorter one, the rest of the flash module is not
            // compared.
            if (NvVerifySkips(module, i) || (i < size && start[i] == flash[i])) continue;
            // The offset counts from the module's start, not from the start of the image or the
            // flash.
            if (mismatch_offset != nullptr) *mismatch_offset = i;
            status = VEK_FLASH_IMAGE_BAD;
            VekMaskedDebugPrint(kNvTrace, "%s: Error 0x%X - module %d verification failed on offset 0x%X\n", kWho,
                                status, static_cast<int>(module), i);
            break;
        }
    }
    VEK_FREE(flash);
    return status;
}

VEK_STATUS _VekDrellVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* failing_module,
                              uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    static const char* const kWho = "_VekDrellVerifyNvm";
    // Bank B is not among them. Bank A comes last and is compared only while it is the active
    // bank.
    for (const uint32_t module : {kNvBase, kNvMac, kNvModule24, kNvBankA}) {
        if (module == kNvBankA && !_VekDrellIsBankAActive(handle)) {
            VekMaskedDebugPrint(kNvTrace, "%s: Bank B cannot be active on properly configured device\n", kWho);
            // Here `failing_module` and `mismatch_offset` are left unset, since no comparison was
            // made; a caller should give them a value beforehand.
            return VEK_FLASH_IMAGE_BAD;
        }
        const VEK_STATUS status = _VekDrellVerifyNvmModule(handle, image, image_size, module, mismatch_offset, nullptr);
        if (status != VEK_SUCCESS) {
            if (failing_module != nullptr) *failing_module = module;
            VekMaskedDebugPrint(kNvTrace, "%s: Error 0x%X - module %d verification failed\n", kWho, status,
                                static_cast<int>(module));
            return status;
        }
        // Reports 20, 40, 60 and then 100; the 80 of bank B does not occur.
        if (progress != nullptr) progress(static_cast<uint8_t>((module - 21) * 20));
    }
    return VEK_SUCCESS;
}

// ---- ETrack ID and version ----------------------------------------------------------------

VEK_STATUS _VekDrellReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack_id) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    if (etrack_id == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = VekReadFlash32(handle, kNvETrackOffset, etrack_id);
    if (status != VEK_SUCCESS) {
        // On failure the caller's variable gets 0xDEADBEAF instead of a leftover value, but the
        // returned status is what tells a failure from an ID.
        VekMaskedDebugPrint(kNvTrace, "%s: Error reading ETrackId: 0x%08x\n", __func__, status);
        *etrack_id = 0xDEADBEAFu;
    }
    return status;
}

// A program can only clear bits of the flash, and the ID's bytes are already
// programmed: its sector is read, patched and written back, which erases it
// first.
VEK_STATUS _VekDrellWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack_id) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    // Rounds the ID's offset down to a 4 KB boundary: 84 / 4096 * 4096 = 0, so this is the sector
    // that holds module 22.
    constexpr uint32_t sector = kNvETrackOffset / kNvModuleBytes * kNvModuleBytes;
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(kNvModuleBytes));
    if (buffer == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    uint32_t length = kNvModuleBytes;
    VEK_STATUS status = _VekDrellReadFlashData(handle, sector, buffer, &length, nullptr);
    if (status == VEK_SUCCESS) {
        // Low byte first, into bytes 84 to 87: 0x80001234 is stored as 34 12 00 80. These bytes
        // are within the 126 that module 22's checksum covers, and the word is not refreshed here,
        // so its update is a separate step for the caller.
        for (uint32_t i = 0; i < 4; ++i) buffer[kNvETrackOffset - sector + i] = static_cast<uint8_t>(etrack_id >> (8 * i));
        status = _VekDrellWriteFlashRegion(handle, buffer, kNvModuleBytes, sector, nullptr);
    }
    VEK_FREE(buffer);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kNvTrace, "%s: Error writing ETrackId: 0x%08x\n", __func__, status);
    return status;
}

// Needs no adapter handle, since the ID's place in the flash is fixed.
VEK_STATUS _VekDrellGetOriginalETrackIdOffset(uint32_t* offset) {
    if (offset == nullptr) return VEK_INVALID_PARAMETER;
    *offset = kNvETrackOffset;
    return VEK_SUCCESS;
}

// `version` must point to at least 64 characters, the limit given to snprintf. It is left
// untouched if a byte cannot be read.
VEK_STATUS _VekDrellGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* version) {
    if (version == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t bytes[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        const VEK_STATUS status = VekReadFlash8(handle, 4 + i, &bytes[i]);
        if (status != VEK_SUCCESS) return status;
    }
    // Flash bytes 4 to 7 holding 10 32 01 0A give "01.0a.2": bytes 6 and 7 in two hex digits each,
    // then the low four bits of byte 5. Byte 4 is read but does not appear in the text.
    std::snprintf(static_cast<char*>(version), 64, "%.02x.%02x.%.01x", bytes[2], bytes[3], bytes[1] & 0x0Fu);
    return VEK_SUCCESS;
}

}  // extern "C"
