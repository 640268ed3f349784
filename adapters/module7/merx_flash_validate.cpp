// Checking a combined image against the 100-gigabit device before an update:
// the signed headers of modules 14 and 7 (LAD id, size, device ID, key block)
// and their security revisions against the minimum the device keeps in PFA
// TLV 0x130; and raising that minimum to the revisions in the flash.
#include <cstring>

#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_type.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace merx_flash_validate {

constexpr uint32_t kMinimumTlv = 0x130;
// Word 0 holds the valid bits, words 1-2 the minimum of module 14 and words 3-4 that of module 7,
// so the highest index used is 4 and a shorter TLV can't be used.
constexpr uint16_t kMinimumTlvWords = 5;
// The compared fields all end inside these 660 bytes: the key block at 128 + 260 = 388, the device
// ID at 644 + 2 = 646. Checking a module against this size therefore covers each field offset.
constexpr uint32_t kTrailerBytes = 660;  // module 7's header lies this far before its end
constexpr VEK_STATUS kRevisionTooLow = 0xC86A205Au;
// Returned both when the TLV is shorter than required and when no requested module's minimum was
// written.
constexpr VEK_STATUS kRevisionNotRaised = 0xC86A2FFEu;

// Validation flags.
constexpr uint32_t kCheckRevision = 0x01;
constexpr uint32_t kCheckLadId = 0x04;
constexpr uint32_t kCheckSize = 0x08;
constexpr uint32_t kCheckDeviceId = 0x10;
constexpr uint32_t kCheckKeyBlock = 0x20;
// Unlike the field flags, this one decides whether module 7 is compared at all.
constexpr uint32_t kCheckModule7 = 0x40;

// Header fields: offset, width and the names the messages give them.
struct Field {
    uint32_t flag;
    uint32_t offset;
    // At most 260, the size of the buffer in CompareField; the key block fills it exactly.
    uint32_t width;
    // Both messages are printf formats that take the status first and the module number second.
    const char* read_failed;
    const char* differs;
};
constexpr Field kLadId = {kCheckLadId, 60, 4, "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
                          "ERROR 0x%X: LAD ModuleID for module %d do not match\n"};
constexpr Field kSize = {kCheckSize, 24, 4, "ERROR 0x%X: Could not read Module Size for module %d\n",
                         "ERROR 0x%X: Module Size for module %d do not match\n"};
constexpr Field kDeviceId = {kCheckDeviceId, 644, 2, "ERROR 0x%X: Could not read DeviceID for module %d\n",
                             "ERROR 0x%X: Device ID for module %d do not match\n"};
constexpr Field kKeyBlock = {kCheckKeyBlock, 128, 260, "ERROR 0x%X: Could not read module %d RSA Private Key\n",
                             "ERROR 0x%X: RSA Private Key for module %d do not match\n"};
constexpr uint32_t kRevisionOffset = 40;

// The subtraction is unsigned, so a size below 660 would wrap; ValidateModule rules that out
// before calling. For module 7 with 4096 bytes the header starts at 3436.
uint32_t HeaderOffset(VEK_FLASH_MODULE module, uint32_t size) { return module == 7 ? size - kTrailerBytes : 0; }

// The device's copy of a header field against the image's.
VEK_STATUS CompareField(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t device_header,
                        const uint8_t* image_header, const Field& field) {
    uint8_t device[260];
    // The device header is placed by the device's module size and the image header by the image's,
    // so the two offsets may differ while the field offset within the header is the same.
    VEK_STATUS status = VekReadFlashModule(handle, module, device_header + field.offset, device, field.width);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, field.read_failed, status, static_cast<int>(module));
        return status;
    }
    // Raw bytes are compared, so the byte order of numeric fields plays no part.
    if (std::memcmp(device, image_header + field.offset, field.width) != 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, field.differs, VEK_FLASH_IMAGE_BAD, static_cast<int>(module));
        return VEK_FLASH_IMAGE_BAD;
    }
    return VEK_SUCCESS;
}

// A copy of TLV 0x130 and where it lies in the shadow RAM.
struct MinimumTlv {
    // Counted in 16-bit words; the NVM write doubles it to get bytes.
    uint32_t offset = 0;
    uint16_t words = 0;
    // Owned by this struct and freed by its destructor. Null means that nothing was read yet,
    // which CheckRevision uses to read the TLV once for both modules. A copy of the struct would
    // free the block twice, so it is handed on by pointer.
    uint16_t* data = nullptr;

    ~MinimumTlv() {
        if (data != nullptr) VEK_FREE(data);
    }
    // The module's minimum (words 1-2 for module 14, 3-4 for module 7).
    uint32_t Minimum(VEK_FLASH_MODULE module) const {
        const unsigned at = module == 14 ? 1 : 3;
        // The low word comes first: words 0x0003 and 0x0001 give 0x00010003, or 65539. The data
        // must have been read before.
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 16;
    }
    // Bit 0 of word 0 belongs to module 14 and bit 1 to module 7.
    bool Valid(VEK_FLASH_MODULE module) const { return (data[0] & (module == 14 ? 1 : 2)) != 0; }

    // Finds the TLV, checks its length and copies it whole. Call it once per object: a second call
    // would replace the data pointer without freeing the first block.
    VEK_STATUS Read(VEK_ADAPTER_HANDLE handle, uint16_t least) {
        VEK_STATUS status = VekGetTlvOffset(handle, kMinimumTlv, nullptr, 0, &offset);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Could not read TLV offset for ID 0x%X \n", status, kMinimumTlv);
            return status;
        }
        status = VekGetTlvSize(handle, kMinimumTlv, nullptr, 0, &words);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Could not read TLV size for ID 0x%X \n", status, kMinimumTlv);
            return status;
        }
        // This check keeps the fixed indices in Minimum, Valid and the update within the allocated
        // words.
        if (words < least) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Incorrect TlvSize for ID 0x%X\n", kMinimumTlv);
            return kRevisionNotRaised;
        }
        data = static_cast<uint16_t*>(VEK_ALLOCATE(size_t(words) * 2));
        if (data == nullptr) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Could not allocate memory for TLV ID 0x%X \n", kMinimumTlv);
            return VEK_RESOURCE_ALLOCATION_FAILED;
        }
        // On failure the block stays allocated with unusable contents; callers must go by the
        // status, and the destructor still frees it.
        status = VekReadEepromBuffer16(handle, offset, words, data);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Could not read TLV value for ID 0x%X \n", status, kMinimumTlv);
        }
        return status;
    }
};

// The security revision of one module against the device's minimum. In
// recovery mode a low revision is only reported: the device must be able to
// take back any image then.
VEK_STATUS CheckRevision(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, const uint8_t* image_header,
                         MinimumTlv* minimum, bool* taken) {
    // The taken flag belongs to the caller, which passes it to MerxGiveFlashBack after the last
    // module, also when a check fails.
    VEK_STATUS status = MerxTakeFlashForWrite(handle, taken);
    if (status == VEK_SUCCESS && minimum->data == nullptr) status = minimum->Read(handle, kMinimumTlvWords);
    if (status != VEK_SUCCESS) return status;
    // With the valid bit clear the minimum counts as 0, and no unsigned revision is lower than
    // that.
    const uint32_t least = minimum->Valid(module) ? minimum->Minimum(module) : 0;
    uint32_t revision = 0;
    // Copied rather than read through a cast pointer, since the header may start at any address
    // inside the image.
    std::memcpy(&revision, image_header + kRevisionOffset, 4);
    if (_VekMerxIsInRecoveryMode(handle)) {
        if (revision < least) {
            VekMaskedDebugPrint(kMerxFlashTrace, "Image Security Revision - %d is lower than MinSecRev on device - %d \n",
                                static_cast<int>(revision), static_cast<int>(least));
        }
        return VEK_SUCCESS;
    }
    status = _VekMerxReadFunctionCapabilities(handle);
    if (status != VEK_SUCCESS) return status;
    // An equal revision passes: with a minimum of 5, revision 5 is accepted and 4 is refused.
    if (revision < least) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Module %d has Security Revision lower than MinSecRev on device\n",
                            kRevisionTooLow, static_cast<int>(module));
        return kRevisionTooLow;
    }
    VekMaskedDebugPrint(kMerxFlashTrace, "FW enables sec_rev check\n");
    return VEK_SUCCESS;
}

// One signed module of the image against the device.
VEK_STATUS ValidateModule(VEK_ADAPTER_HANDLE handle, uint32_t flags, VEK_FLASH_MODULE module, const uint8_t* data,
                          uint32_t size, MinimumTlv* minimum, bool* taken) {
    uint32_t device_size = 0;
    VEK_STATUS status = VekGetFlashModuleSize(handle, module, &device_size);
    if (status != VEK_SUCCESS) return status;
    // Both headers must lie inside their modules.
    if (size < kTrailerBytes || device_size < kTrailerBytes) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Cannot get module %d from image\n", VEK_FLASH_IMAGE_BAD,
                            static_cast<int>(module));
        return VEK_FLASH_IMAGE_BAD;
    }
    const uint8_t* header = data + HeaderOffset(module, size);
    const uint32_t device_header = HeaderOffset(module, device_size);
    // The checks run in a fixed order and the first failure ends them, so the status returned is
    // that of the earliest mismatch. Each condition also stores the status it tests.
    if ((flags & kCheckLadId) != 0 && (status = CompareField(handle, module, device_header, header, kLadId)) != 0) {
        return status;
    }
    if ((flags & kCheckSize) != 0 && (status = CompareField(handle, module, device_header, header, kSize)) != 0) {
        return status;
    }
    // This is the step that takes the flash and fills the TLV copy; the field comparisons need
    // neither.
    if ((flags & kCheckRevision) != 0 && (status = CheckRevision(handle, module, header, minimum, taken)) != 0) {
        return status;
    }
    if ((flags & kCheckDeviceId) != 0 &&
        (status = CompareField(handle, module, device_header, header, kDeviceId)) != 0) {
        return status;
    }
    if ((flags & kCheckKeyBlock) != 0) return CompareField(handle, module, device_header, header, kKeyBlock);
    return VEK_SUCCESS;
}

// A module's 32-bit security revision as the flash holds it.
VEK_STATUS ReadRevision(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* revision) {
    // For module 14 the header is at the start, so the revision is at 40. For module 7 with 4096
    // bytes it is at 4096 - 660 + 40 = 3476.
    uint32_t at = kRevisionOffset;
    if (module == 7) {
        uint32_t size = 0;
        const VEK_STATUS status = VekGetFlashModuleSize(handle, 7, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Could not read module %d size\n", status, 7);
            return status;
        }
        // Keeps the unsigned subtraction below from wrapping.
        if (size < kTrailerBytes) return VEK_FLASH_IMAGE_BAD;
        at = size - kTrailerBytes + kRevisionOffset;
    }
    // The four bytes go straight into the integer, the same reading of the field that
    // CheckRevision uses for the image.
    const VEK_STATUS status = VekReadFlashModule(handle, module, at, reinterpret_cast<uint8_t*>(revision), 4);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Could not read module %d Security Revision\n", status,
                            static_cast<int>(module));
    }
    return status;
}

}  // namespace merx_flash_validate

extern "C" {

using namespace merx_flash_validate;

BOOLEAN _VekMerxIsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    return (module == 7 || module == 14) && _VekMerxIsFlashModuleSupported(handle, module) ? TRUE : FALSE;
}

VEK_STATUS _VekMerxValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image,
                                          uint32_t image_size) {
    // Shared by all modules of the loop, so the TLV is read at most once per validation, and not
    // at all without the revision flag.
    MinimumTlv minimum;
    bool taken = false;
    VEK_STATUS status = VEK_SUCCESS;
    // Stops at the first module that fails. A device that supports neither signed module passes
    // with VEK_SUCCESS.
    for (VEK_FLASH_MODULE module = 0; module <= kMerxLastModule && status == VEK_SUCCESS; ++module) {
        if (!_VekMerxIsFlashModuleSupported(handle, module) || !_VekMerxIsFlashModuleSigned(handle, module)) continue;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        // Runs before the module 7 flag is looked at, so an image from which a supported module 7
        // can't be taken fails even when its comparison is not requested.
        status = VekGetModuleFromComboImage(handle, module, image, image_size, &data, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Cannot get module %d from image\n", status,
                                static_cast<int>(module));
            break;
        }
        if (module == 7 && (flags & kCheckModule7) == 0) continue;
        status = ValidateModule(handle, flags, module, data, size, &minimum, &taken);
    }
    // Reached on every path out of the loop, including the break.
    MerxGiveFlashBack(handle, taken);
    return status;
}

// Raises the stored minimums to the revisions now in the flash, for the modules chosen by flags.
// The TLV copy is changed in memory first and written once at the end, so a failure while reading
// either revision leaves the device's TLV as it was.
VEK_STATUS _VekMerxUpdateMinimalSecurityRevision(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint32_t reserved) {
    // Each flag is the bit with the module's number: 1 << 7 is 0x80 and 1 << 14 is 0x4000.
    constexpr uint32_t kModule7 = 0x80;
    constexpr uint32_t kModule14 = 0x4000;
    if (reserved != 0 || (flags & ~(kModule7 | kModule14)) != 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Modules passed to function as an argument are not supported \n");
        return 1;
    }
    if ((flags & (kModule7 | kModule14)) == 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Any of supported modules weren't passed to function as an argument\n");
        return 1;
    }
    // The tools queue is taken before the flash and released after it; if this fails nothing is
    // held yet, hence the direct return.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Could not acquire Tools Q \n");
        return status;
    }
    bool taken = false;
    MinimumTlv minimum;
    status = MerxTakeFlashForWrite(handle, &taken);
    if (status == VEK_SUCCESS) status = minimum.Read(handle, kMinimumTlvWords);
    bool raised = false;
    // The valid bit and first word index of each row must agree with MinimumTlv::Valid and
    // MinimumTlv::Minimum, which read the same layout.
    const struct {
        uint32_t flag;
        VEK_FLASH_MODULE module;
        uint16_t valid;
        unsigned at;
    } kRows[] = {{kModule14, 14, 1, 1}, {kModule7, 7, 2, 3}};
    for (const auto& row : kRows) {
        if (status != VEK_SUCCESS || (flags & row.flag) == 0) continue;
        uint32_t revision = 0;
        status = ReadRevision(handle, row.module, &revision);
        // A lower flash revision leaves the row alone, so the minimum can't go down. An equal one
        // goes on: it sets the valid bit and counts as raised.
        if (status != VEK_SUCCESS || revision < minimum.Minimum(row.module)) continue;
        VekMaskedDebugPrint(kMerxFlashTrace, "MinSecRev will be updated for module %d\n", static_cast<int>(row.module));
        minimum.data[0] |= row.valid;
        // Split low word first, the reverse of Minimum: 65539 is stored as 3 and 1.
        minimum.data[row.at] = static_cast<uint16_t>(revision);
        minimum.data[row.at + 1] = static_cast<uint16_t>(revision >> 16);
        raised = true;
    }
    if (status == VEK_SUCCESS && !raised) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Sec Rev won't be updated for any module\n");
        status = kRevisionNotRaised;
    }
    if (status == VEK_SUCCESS) {
        // The admin queue call takes bytes, so word offset and word count are doubled; five words
        // make 10 bytes. The whole TLV goes back, which keeps the other module's minimum and
        // further words as they were read.
        const int32_t shared =
            merx_aq_update_nvm(&MerxInterface(handle)->hw, 0, 2 * minimum.offset,
                               static_cast<uint16_t>(2 * minimum.words), minimum.data, false, true, 0, nullptr);
        if (shared != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "Admin Queue command failed: %s (%s)\n", _VekMerxGetStatusString(shared),
                                _VekMerxGetLastAqErrorString(handle));
            // The shared code's own result appears only in the message; callers get this one
            // status for each such failure.
            status = VEK_MERX_AQ_COMMAND_FAILED;
        } else if ((status = VekUpdateEepromChecksum(handle)) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to update checksum \n");
        }
    }
    MerxGiveFlashBack(handle, taken);
    VekMaskedDebugPrint(kMerxFlashTrace, "Releasing Tools Q\n");
    (void)_VekMerxReleaseToolsAq(handle);
    // The result of releasing the queue is dropped, so the caller sees the outcome of the update
    // itself.
    return status;
}

}  // extern "C"
