// Writing the 100-gigabit flash through its firmware: a module's update bank
// erased and written page by page with a completion event per page, a module
// updated whole or merged at an offset, a combined image written module by
// module with validation, activation and the EMP reset that starts the new
// firmware, the rollback of a pending update, the workaround for early
// firmware, and the PFA checksum of an image.
#include <cstring>

#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_type.h"
#include "vek_flash.h"
#include "vek_phynvm.h"
#include "vek_os.h"

namespace merx_flash_update {

// Must stay within 16 bits, because each page's length is handed to the firmware as a uint16_t.
constexpr uint32_t kPageBytes = 4096;
constexpr unsigned kPageFailures = 3;  // a module write gives up at the fourth failed page send
constexpr uint16_t kEraseOpcode = 0x0702;
// The low byte is left free for the module number: a failed update of module 14 returns
// 0xC86A2F0E.
constexpr VEK_STATUS kModuleUpdateFailed = 0xC86A2F00u;
constexpr VEK_STATUS kNeedsPowerOnReset = 0x086A2057u;
constexpr VEK_STATUS kNeedsPerst = 0x086A2058u;

// Update flags.
constexpr uint32_t kSkipModule7 = 0x04;
constexpr uint32_t kSkipValidation = 0x20;
constexpr uint32_t kKeepNothing = 0x200;
constexpr uint32_t kKeepAll = 0x80;
constexpr uint32_t kKeepModuleOnly = 0x400;
constexpr uint32_t kWorkaround = 0x100;
constexpr uint32_t kSkipModule13 = 0x800;
constexpr uint32_t kActivate14 = 0x1000;
constexpr uint32_t kActivate7 = 0x2000;
constexpr uint32_t kActivate13 = 0x4000;
// Any of these bits makes a module write finish with an activation. The image write keeps its own
// bits out of the flags until the last module is done, so that they are sent together.
constexpr uint32_t kAnyActivation = kActivate14 | kActivate7 | kActivate13;
constexpr uint32_t kRevert = 0x10000;
constexpr uint32_t kNoNewFirmware = 0x20000;
constexpr uint32_t kRollBack = 0x40000;

// Validation flags: all of them, and validation of module 7.
constexpr uint32_t kValidateAll = 0x7D;
constexpr uint32_t kValidateModule7 = 0x40;

// The early firmware whose module 14 needs the device's MAC TLVs in its
// shadow RAM, and where that shadow RAM starts in the module.
constexpr char kEarlyFirmware[] = "FW:1.7 API:1.3 DBG";
constexpr uint32_t kImageSrBytes = 704;
constexpr uint32_t kImageSrWords = kImageSrBytes / 2;
// 706 bytes: the 704 in front of the shadow RAM and at least one word of it.
constexpr uint32_t kSmallestWorkaroundModule = kImageSrBytes + 2;
constexpr uint16_t kWorkaroundTlvs[] = {0x10F, 0x28, 0x39};
constexpr uint32_t kChecksumTlv = 0x3F;

// The flags are tested in order of precedence, so keeping nothing beats keeping all, which beats
// keeping the module only. Flags 0x280 give 0, 0x1080 gives 2, and no preservation flag at all
// gives 6. The value goes to the firmware with every page.
uint8_t Preservation(uint32_t flags) {
    if ((flags & kKeepNothing) != 0) return 0;
    if ((flags & kKeepAll) != 0) return 2;
    if ((flags & kKeepModuleOnly) != 0) return 4;
    return 6;
}

// The lookup's status is dropped and the id starts at 0, the value also used for module 0. Callers
// check that the module is supported before they rely on the result.
uint16_t TypeId(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    uint16_t type = 0;
    if (module != 0) (void)_VekMerxGetFlashModulePointerOffset(handle, module, &type);
    return type;
}

// A PFA copy freed with its owner.
struct PfaCopy {
    // Owned by this object and freed by its destructor. Copying the object would free the same
    // memory twice.
    uint16_t* words = nullptr;
    uint16_t length = 0;
    ~PfaCopy() {
        if (words != nullptr) VEK_FREE(words);
    }
    // Works in two passes: the first asks for the length with no destination, the second fills the
    // buffer allocated from it. A null image reads the device's PFA. Call it once per object,
    // since a second call would replace `words` without freeing the earlier buffer. The extra two
    // bytes keep the allocation from being empty when the length is 0.
    VEK_STATUS Read(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
        VEK_STATUS status = _VekMerxReadPfa(handle, image, image_words, &length, nullptr);
        if (status != VEK_SUCCESS) return status;
        words = static_cast<uint16_t*>(VEK_ALLOCATE(size_t(length) * 2 + 2));
        if (words == nullptr) return VEK_NOT_ENOUGH_SPACE;
        return _VekMerxReadPfa(handle, image, image_words, &length, words);
    }
};

}  // namespace merx_flash_update

// `taken` is both input and output and must be initialised by the caller. Ownership already held,
// here or further up, is left as it is, and the flag becomes true only after a successful acquire.
// Pass the same flag to MerxGiveFlashBack, so that an outer owner does not lose the flash.
VEK_STATUS MerxTakeFlashForWrite(VEK_ADAPTER_HANDLE handle, bool* taken) {
    if (*taken || MerxInterface(handle)->flash_owned) return VEK_SUCCESS;
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Failed to acquire flash ownership\n");
        return status;
    }
    *taken = true;
    return VEK_SUCCESS;
}

void MerxGiveFlashBack(VEK_ADAPTER_HANDLE handle, bool taken) {
    if (!taken) return;
    (void)VekReleaseFlashOwnership(handle);
    VekMaskedDebugPrint(kMerxFlashTrace, "Releasing FLASH ownership\n");
}

extern "C" {

using namespace merx_flash_update;

// Called before new data is written. The pending state is queried even when no rollback was asked
// for, so a failing query stops the write in either case. A pending update without the rollback
// flag is accepted, and in recovery mode the whole check is skipped with success.
VEK_STATUS _VekMerxCheckPendingUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return 1;
    if (_VekMerxIsInRecoveryMode(handle)) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Device is in recovery  mode, rollback is not supported\n");
        return VEK_SUCCESS;
    }
    uint32_t pending = 0;
    VEK_STATUS status = _VekMerxIsPendingUpdate(handle, &pending);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Pending Update function is failed with error 0x%x\n", status);
        return status;
    }
    if ((flags & kRollBack) == 0 || pending == 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMerxFlashTrace, "Rollback is required to update new image\n");
    status = _VekMerxWriteActivate(handle, kRevert);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxFlashTrace, "Write activate function failed with error 0x%x\n", status);
    return status;
}

// Requests the EMP reset that starts the firmware already written and activated. It writes no
// module and selects no bank, so the activation has to come before it, as in the image write.
VEK_STATUS _VekMerxActivateNewFirmware(VEK_ADAPTER_HANDLE handle) {
    if (!VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return 1;
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Could not acquire Tools Q \n");
        return status;
    }
    bool taken = false;
    status = MerxTakeFlashForWrite(handle, &taken);
    if (status == VEK_SUCCESS) {
        if (merx_aq_nvm_update_empr(&MerxInterface(handle)->hw) != MERX_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: EMP reset failed\n");
            status = VEK_MERX_AQ_COMMAND_FAILED;
        }
        MerxGiveFlashBack(handle, taken);
    }
    VekMaskedDebugPrint(kMerxFlashTrace, "Releasing Tools Q\n");
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

VEK_STATUS _VekMerxEraseFlashModuleFpa(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // Asking to erase the shadow RAM or an unknown module does nothing and returns success. A
    // caller that needs to know the difference has to check beforehand, as the module update does.
    if (module == 0 || !_VekMerxIsFlashModuleSupported(handle, module)) {
        (void)_VekMerxReleaseToolsAq(handle);
        return VEK_SUCCESS;
    }
    bool taken = false;
    status = MerxTakeFlashForWrite(handle, &taken);
    if (status == VEK_SUCCESS) {
        if (merx_aq_erase_nvm(&MerxInterface(handle)->hw, TypeId(handle, module), nullptr) != MERX_SUCCESS) {
            status = VEK_FLASH_NOT_ERASED;
        } else if (!MerxInterface(handle)->csr_window) {
            // Accepting the command only starts the erase, so the method waits for the event with
            // the erase opcode before it gives the flash back. With `csr_window` set, no event is
            // awaited and the accepted command counts as done.
            status = _VekMerxWaitForEventCompletion(handle, kEraseOpcode);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: %s %x \n", "_VekMerxEraseFlashModuleFpa", status);
            }
        }
        MerxGiveFlashBack(handle, taken);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM module %d erase failed 0x%X\n", static_cast<int>(module), status);
    }
    return status;
}

// Pages of 4 KB, each confirmed by its completion event. A refused send
// gives the NVM resource back and takes it again before the page goes
// again; the fourth refusal in one module ends the write.
VEK_STATUS _VekMerxWriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, const uint8_t* data,
                                    const VEK_MERX_MODULE_SIZE* size, uint32_t flags) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    // Comes before the flash is taken, since a rollback sends its own activation. A failure here
    // skips the page loop and goes straight to the cleanup.
    status = _VekMerxCheckPendingUpdate(handle, flags);
    bool taken = false;
    if (status == VEK_SUCCESS && _VekMerxIsFlashModuleSupported(handle, module) && data != nullptr &&
        size != nullptr) {
        uint32_t module_size = 0;
        status = VekGetFlashModuleSize(handle, module, &module_size);
        const uint16_t type = TypeId(handle, module);
        if (status == VEK_SUCCESS) status = MerxTakeFlashForWrite(handle, &taken);
        merx_hw& hw = MerxInterface(handle)->hw;
        const uint32_t total = size->bytes;
        unsigned failures = 0;
        for (uint32_t at = 0; status == VEK_SUCCESS && at < total;) {
            const uint32_t page = at / kPageBytes;
            VekMaskedDebugPrint(kMerxFlashTrace, "Updating page %d...\n", static_cast<int>(page));
            // The comparison includes equality, so a module that exactly fills its pages still
            // gets a last page: with 8192 bytes, the page at 4096 is the last. With 10000 bytes,
            // the page at 8192 is the last and carries 1808 bytes.
            const bool last = at + kPageBytes >= total;
            const auto length = static_cast<uint16_t>(last ? total - at : kPageBytes);
            if (merx_aq_update_nvm(&hw, type, at, length, const_cast<uint8_t*>(data + at), last, false,
                                   Preservation(flags), nullptr) != MERX_SUCCESS) {
                VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: merx_aq_update_nvm page %d failed\n", static_cast<int>(page));
                // The count covers the whole module and is not reset by a page that succeeds, so
                // refusals spread over different pages add up.
                if (++failures > kPageFailures) {
                    status = VEK_MERX_AQ_COMMAND_FAILED;
                    break;
                }
                VekMaskedDebugPrint(kMerxFlashTrace, "Reacquire NVM semaphore\n");
                (void)VekReleaseFlashOwnership(handle);
                VekDelayMicroseconds(50);
                status = VekAcquireFlashOwnership(handle, TRUE);
                // `at` has not moved, so the same page is sent again. If the flash could not be
                // taken back, the loop condition sees the failed status and ends the write.
                continue;
            }
            // The next page must not go out before this one's completion. A failed completion is
            // not retried like a refused send; it ends the loop through the status.
            status = _VekMerxWaitForNvmUpdateCompletion(handle, type, at, length);
            at += length;
        }
    }
    // Reached after the last page while the flash is still held. Without an activation bit in the
    // flags, the data is written but activating it is left to the caller.
    if (status == VEK_SUCCESS && (flags & kAnyActivation) != 0) {
        status = _VekMerxWriteActivate(handle, flags);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "Write activate function failed with error 0x%x\n", status);
        }
    }
    MerxGiveFlashBack(handle, taken);
    (void)_VekMerxReleaseToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM module %d write failed 0x%X\n", static_cast<int>(module), status);
    }
    return status;
}

// Written from its start the module takes the caller's bytes; at an offset
// it is read whole, the bytes merged in and the whole module written back.
VEK_STATUS _VekMerxUpdateFlashModuleEx(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                       const uint8_t* data, uint32_t size, uint32_t flags) {
    // Each failure in this method returns this one code. The exact cause shows only in the debug
    // output of the steps that report it.
    const VEK_STATUS failed = kModuleUpdateFailed | (module & 0xFF);
    if (module == 0 || !_VekMerxIsFlashModuleSupported(handle, module) || data == nullptr) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Flash module unsupported or module == SHADOW RAM");
        return failed;
    }
    // The erase and write below take the Tools AQ again while it is held here, so acquires nest
    // and each needs its own release on every path.
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return failed;
    uint32_t module_size = 0;
    status = VekGetFlashModuleSize(handle, module, &module_size);
    uint8_t* merged = nullptr;
    // Checked before anything is erased. The subtraction runs only when the offset lies below the
    // module size, so it cannot wrap.
    if (status == VEK_SUCCESS && (offset >= module_size || module_size - offset < size)) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Requested Offset + BufferSize overlaps module size 0x%X\n", module_size);
        status = 1;
    }
    VEK_MERX_MODULE_SIZE length = {size, 0};
    // The erase covers the whole module, so the bytes around the caller's range have to be saved
    // first. For 0x100 bytes at offset 0x2000 of a 0x50000-byte module, all 0x50000 bytes are
    // read, patched and written back.
    if (status == VEK_SUCCESS && offset > 0) {
        merged = static_cast<uint8_t*>(VEK_ALLOCATE(module_size));
        if (merged == nullptr) {
            status = VEK_NOT_ENOUGH_SPACE;
        } else {
            std::memset(merged, 0xFF, module_size);
            // A failed read leaves its status set, so neither the erase nor the write runs and the
            // incomplete copy does not reach the flash.
            status = VekReadFlashModule(handle, module, 0, merged, module_size);
            std::memcpy(merged + offset, data, size);
            length.bytes = module_size;
        }
    }
    if (status == VEK_SUCCESS) status = _VekMerxEraseFlashModuleFpa(handle, module);
    if (status == VEK_SUCCESS) status = _VekMerxWriteFlashModule(handle, module, merged != nullptr ? merged : data,
                                                                 &length, flags);
    if (merged != nullptr) VEK_FREE(merged);
    (void)_VekMerxReleaseToolsAq(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: NVM Module (%d) update failed ().\n", static_cast<int>(module));
        return failed;
    }
    return VEK_SUCCESS;
}

// The slot version of the update: it keeps all preserved data and activates the module as soon as
// it is written, so module 14 goes out with flags 0x1080. It does not start the new firmware.
VEK_STATUS _VekMerxUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t size) {
    uint32_t flags = kKeepAll;
    if (module == 14) flags |= kActivate14;
    if (module == 7) flags |= kActivate7;
    if (module == 13) flags |= kActivate13;
    return _VekMerxUpdateFlashModuleEx(handle, module, offset, data, size, flags);
}

// Copies the device's MAC TLVs into the shadow RAM inside an early
// firmware's module 14, which would otherwise bring its own.
VEK_STATUS _VekMerxApplyUpdateWorkaround(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Invalid argument");
        return 1;
    }
    if (size < kSmallestWorkaroundModule) {
        VekMaskedDebugPrint(kMerxFlashTrace, "ERROR: Module of %u bytes holds no Shadow RAM\n", size);
        return VEK_EEPROM_IMAGE_BAD;
    }
    // From here on, positions are 16-bit words counted from the shadow RAM inside the module,
    // while `data` and `size` count bytes from the module's start.
    auto* image_sr = reinterpret_cast<uint16_t*>(data + kImageSrBytes);
    const uint32_t image_words = (size - kImageSrBytes) / 2;
    PfaCopy device;
    PfaCopy image;
    VEK_STATUS status = device.Read(handle, nullptr, 0);
    if (status == VEK_SUCCESS) status = image.Read(handle, image_sr, image_words);
    for (const uint16_t type : kWorkaroundTlvs) {
        if (status != VEK_SUCCESS) break;
        uint16_t* from = nullptr;
        uint16_t from_length = 0;
        status = _VekMerxFindPfaSubmoduleInBuffer(handle, type, device.words, device.length, &from, &from_length);
        if (status != VEK_SUCCESS) break;
        if (from == nullptr || from_length == 0) {
            status = VEK_EEPROM_IMAGE_BAD;
            break;
        }
        uint16_t* to = nullptr;
        uint16_t to_length = 0;
        status = _VekMerxFindPfaSubmoduleInBuffer(handle, type, image.words, image.length, &to, &to_length);
        // When the image lacks one of the TLVs, the loop ends with the lookup's own status, and
        // the remaining types in the list are not copied.
        if (status != VEK_SUCCESS || to == nullptr || to_length == 0) break;
        // The TLV is overwritten in place, so both must have the same length; a longer one would
        // run into the data that follows it.
        if (to_length != from_length) {
            status = VEK_EEPROM_IMAGE_BAD;
            break;
        }
        uint32_t position = 0;
        status = _VekMerxGetTlvOffset(handle, type, image_sr, image_words, &position);
        if (status != VEK_SUCCESS) break;
        // The right side is the end of the copy in bytes. A TLV of 3 words at position 100 ends at
        // (100 + 3 + 352) * 2 = 910, so a module of 910 bytes just holds it.
        if (size < (uint64_t(position) + from_length + kImageSrWords) * 2) {
            status = VEK_EEPROM_IMAGE_BAD;
            break;
        }
        // This writes into the caller's module data, and so into the image itself when the data
        // came from one.
        std::memcpy(data + 2 * position + kImageSrBytes, from, size_t(from_length) * 2);
    }
    return status;
}

// The image's PFA checksum (TLV 0x3F): 0xBABA less the sum of every other PFA word.
VEK_STATUS _VekMerxUpdateChecksumInBuffer(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size) {
    uint8_t* sr = nullptr;
    uint32_t sr_bytes = 0;
    // The pointer obtained lies inside the image, in its valid shadow RAM bank, so the checksum
    // stored at the end lands in the caller's buffer.
    if (VekGetModuleFromComboImage(handle, 0, image, image_size, &sr, &sr_bytes) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to get active ShadowRam\n");
        return VEK_EEPROM_IMAGE_BAD;
    }
    auto* words = reinterpret_cast<uint16_t*>(sr);
    const uint32_t count = sr_bytes / 2;
    PfaCopy pfa;
    // Asks for the length alone first, so that a PFA of unknown size is logged separately from one
    // that cannot be copied. The read that follows determines the length again.
    VEK_STATUS status = _VekMerxReadPfa(handle, words, count, &pfa.length, nullptr);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to get PFA size\n");
        return status;
    }
    status = pfa.Read(handle, words, count);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to read PFA module\n");
        return status;
    }
    const uint16_t pointer = words[kMerxPfaPointerWord];
    if (pointer == 0 || pointer == 0xFFFF) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: PFA pointer is not set\n");
        return VEK_EEPROM_IMAGE_BAD;
    }
    uint32_t checksum_word = 0;
    status = _VekMerxGetTlvOffset(handle, kChecksumTlv, words, count, &checksum_word);
    if (status != VEK_SUCCESS || checksum_word >= count) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Failed to get Checksum offset\n");
        return status != VEK_SUCCESS ? status : VEK_EEPROM_IMAGE_BAD;
    }
    uint16_t sum = 0;
    for (uint32_t i = 0; i < pfa.length; ++i) {
        // Word i of the copy is word pointer + i of the shadow RAM. The checksum's own word is
        // left out, otherwise the old value would distort the new one. The sum is cut to 16 bits
        // at each step.
        if (pointer + i != checksum_word) sum = static_cast<uint16_t>(sum + pfa.words[i]);
    }
    // A sum of 0x1234 gives 0xA886. A sum above 0xBABA wraps: 0xC000 gives 0xFABA. Either way the
    // PFA words including the checksum add up to 0xBABA in 16 bits.
    const auto checksum = static_cast<uint16_t>(0xBABA - sum);
    words[checksum_word] = checksum;
    VekMaskedDebugPrint(kMerxEepromTrace, "Calculated checksum 0x%X \n", checksum);
    return VEK_SUCCESS;
}

// The modules of the image in order, each erased and written, then the
// activation of what was written and the new firmware's start. A failed
// validation stops the write: a foreign or older image must not reach the
// flash. A caller that skips the validation (0x20) takes the image as it is.
VEK_STATUS _VekMerxWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                           uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    VEK_STATUS status = VEK_SUCCESS;
    if ((flags & kSkipValidation) == 0) {
        uint32_t checks = kValidateAll;
        // Leaving module 7 out of the write also leaves out its validation, which turns 0x7D into
        // 0x3D.
        if ((flags & kSkipModule7) != 0) checks &= ~kValidateModule7;
        status = _VekMerxValidateImageForUpdate(handle, checks, image, image_size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "Image check failed: 0x%X\n", status);
            return status;
        }
    }
    status = _VekMerxCheckPendingUpdate(handle, flags);
    if (status != VEK_SUCCESS) return status;
    VEK_FLASH_MODULE modules[kMerxLastModule];
    uint32_t count = 0;
    for (VEK_FLASH_MODULE module = 1; module <= kMerxLastModule; ++module) {
        if (_VekMerxIsFlashModuleSupported(handle, module)) modules[count++] = module;
    }
    VEK_MERX_ADAPTER_INTERFACE* block = MerxInterface(handle);
    // Cleared before the first write, so that the value tested at the end belongs to this update
    // and not to an earlier one.
    block->required_reset_type = 0;
    const bool recovery = _VekMerxIsInRecoveryMode(handle) != FALSE;
    bool redo_checksum = false;
    uint32_t activations = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const VEK_FLASH_MODULE module = modules[i];
        // In recovery mode module 7 is left out whatever the flags say. A skipped module makes no
        // progress call and adds no activation bit.
        if (module == 7 && ((flags & kSkipModule7) != 0 || recovery)) continue;
        if (module == 13 && (flags & kSkipModule13) != 0) continue;
        VekMaskedDebugPrint(kMerxFlashTrace, "Updating module 0x%X.\n", static_cast<unsigned>(module));
        uint8_t* data = nullptr;
        uint32_t size = 0;
        status = VekGetModuleFromComboImage(handle, module, image, image_size, &data, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Cannot get module %d from image\n", status,
                                static_cast<int>(module));
            return status;
        }
        if (module == 14 && (flags & kWorkaround) != 0) {
            char version[64] = {};
            status = VekGetFirmwareVersion(handle, version);
            if (status != VEK_SUCCESS) return status;
            // Compares the 18 characters of the constant without its terminator, so a version text
            // that continues after this prefix also matches.
            if (std::strncmp(version, kEarlyFirmware, sizeof(kEarlyFirmware) - 1) == 0) {
                VekMaskedDebugPrint(kMerxFlashTrace, "Rnv FW version alpha 2 or alpha 2.1 or Wvm alpha detected");
                status = _VekMerxApplyUpdateWorkaround(handle, data, size);
                if (status != VEK_SUCCESS) return status;
                // The TLVs came from the device, so the checksum that module 14 brought along no
                // longer fits them. It is redone after the loop, when the modules have been
                // written.
                redo_checksum = true;
                flags &= ~kWorkaround;
            }
        }
        // The flags go in without the bits gathered in `activations`, so unless the caller set
        // activation bits itself, a failure here leaves the modules written so far without
        // activation.
        status = _VekMerxUpdateFlashModuleEx(handle, module, 0, data, size, flags);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxFlashTrace, "ERROR 0x%X: Failed updating module %d\n", status, static_cast<int>(module));
            return status;
        }
        activations |= module == 14 ? kActivate14 : module == 7 ? kActivate7 : kActivate13;
        if (progress != nullptr) progress(static_cast<uint8_t>((i + 1) * 100 / count));
    }
    if (redo_checksum) (void)_VekMerxUpdateShadowRamSwChecksum(handle);
    uint32_t mode = 0;
    // The mode value is not used further; what counts is that the query succeeds. If it fails, the
    // write ends before activation.
    status = VekGetFirmwareRecoveryMode(handle, &mode);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Can't get reocovery mode type.\n");
        return status;
    }
    if (_VekMerxIsInRecoveryMode(handle)) {
        VekMaskedDebugPrint(kMerxFlashTrace, "Recovery mode detected, skipping activation.\n");
    } else {
        // Activation bits from the caller are kept and joined with those of the modules written.
        // With modules 7, 13 and 14 written, 0x7000 is added.
        flags |= activations;
        if ((flags & kAnyActivation) != 0) {
            status = _VekMerxWriteActivate(handle, flags);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMerxFlashTrace, "Write activate function failed with error 0x%x\n", status);
                return status;
            }
            // The EMP reset follows a successful activation. With kNoNewFirmware set it is left to
            // the caller, who can call _VekMerxActivateNewFirmware later.
            if ((flags & kNoNewFirmware) == 0) {
                status = _VekMerxActivateNewFirmware(handle);
                if (status != VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMerxFlashTrace, "Activate new firmware cmd failed with error 0x%x\n", status);
                    return status;
                }
            }
        }
    }
    // By this point the write has succeeded. These two codes tell the caller which reset is still
    // needed, so they must not be handled as a failed update.
    if (block->required_reset_type == 1) return kNeedsPowerOnReset;
    if (block->required_reset_type == 2) return kNeedsPerst;
    return VEK_SUCCESS;
}

}  // extern "C"
