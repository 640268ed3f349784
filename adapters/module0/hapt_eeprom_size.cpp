// The size word of a gigabit SPI EEPROM (word 0x0F on the Q313 and Q314,
// word 0x12 elsewhere): the value it must hold for the EEPROM found, its
// update in an image or in the device, its check, the Q311's lock on it and
// the firmware patch that changes it regardless, and the Q311 erase.
#include <cstdio>

#include "hapt_i.h"
#include "hapt_nvm.h"
#include "shared/pelk_type.h"
#include "vek_branding.h"
#include "vek_flash.h"

namespace {

using hapt::kEepromTrace;

using hapt::kEecdRegister;
constexpr uint32_t kSoftwareSemaphore = 0x5B50;
using hapt::kHostInterfaceControl;
constexpr uint32_t kFirmwareSemaphore = 0x5B54;
constexpr uint32_t kEecdSizeWordLocked = 1u << 8;
constexpr uint32_t kEecdSizeWordChecked = 1u << 13;
constexpr uint32_t kSemaphorePatchRun = 1u << 2;
constexpr uint32_t kFirmwareResetWithEnable = 0xC0;
constexpr uint32_t kFirmwareBusy = 1u << 0;
constexpr uint32_t kPatchPolls = 100;
constexpr uint32_t kPatchPollMs = 20;
constexpr uint32_t kPatchStartUs = 500;

using hapt::kSizeWord;
constexpr uint16_t kFlashNvmSizeWord = 0x0F;
using hapt::kChecksumWord;
constexpr uint16_t kPatchPointerWord = 0xF8;
constexpr uint16_t kPatchFirstWord = 0x200;
constexpr uint16_t kErasedSizeWord = 0xFFEF;
// The patch needs words up to 0x243: a part of 580 words or less has no room.
constexpr uint32_t kSmallestPatchableEeprom = 581;

// The firmware patch that copies word 0x3F into word 0x12 while the device
// keeps the host away from word 0x12.
constexpr uint16_t kLockedWordPatch[] = {
    /* 0x200 */ 0x0078, 0x00AD, 0x0040, 0x0001, 0x0811, 0x080B, 0x3006, 0x0101,
    /* 0x208 */ 0x3E04, 0x100E, 0xFE14, 0x619F, 0x3E80, 0x2FDC, 0x3000, 0x2FAF,
    /* 0x210 */ 0xFFFE, 0x402D, 0xFE12, 0x601F, 0x5B80, 0x2FAF, 0xFFFC, 0x402D,
    /* 0x218 */ 0xFE3F, 0x601F, 0x5A00, 0x2FAF, 0x89FE, 0x080D, 0x7A10, 0x67E0,
    /* 0x220 */ 0x89FC, 0x082D, 0x0381, 0x2000, 0x7C00, 0x6040, 0xC3FF, 0xFFFF,
    /* 0x228 */ 0xFC00, 0x6000, 0x3C00, 0x0000, 0x0400, 0x6800, 0x1000, 0x1820,
    /* 0x230 */ 0x81FC, 0x108D, 0xFE12, 0x601F, 0x6180, 0x2FAF, 0x4780, 0x2FAF,
    /* 0x238 */ 0xFE14, 0x619F, 0x7500, 0x27DC, 0x4E49, 0x0249, 0x0000, 0x0000,
    /* 0x240 */ 0x0000, 0x0000, 0x0000, 0x0000,
};
constexpr uint32_t kPatchWords = sizeof(kLockedWordPatch) / sizeof(kLockedWordPatch[0]);
static_assert(kPatchWords == 68 && kPatchFirstWord + kPatchWords - 1 == 0x243, "the patch fills 0x200-0x243");
static_assert(kPatchFirstWord + kPatchWords <= kSmallestPatchableEeprom, "the smallest part takes the patch");

// The EEPROM's kind is known once its size has been asked for.
bool IsSpi(VEK_ADAPTER_STRUCTURE* adapter) {
    uint32_t words = 0;
    (void)VekGetEepromSize(adapter, &words);
    return adapter->EepromInfo.Type == 1;
}

uint16_t SizeWordOf(uint32_t code) {
    return code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314 ? kFlashNvmSizeWord : kSizeWord;
}

// log2 of the size in words less 6; the older parts count one less.
int32_t SizeField(uint32_t code, uint32_t words) {
    int32_t log2 = -1;
    for (uint32_t rest = words; rest != 0; rest >>= 1) ++log2;
    int32_t field = words == 0 ? -6 : log2 - 6;
    if (code < VEK_MAC_HAPT_Q311 && field > 0) --field;
    return field;
}

uint16_t SizeWordValue(VEK_ADAPTER_STRUCTURE* adapter, uint16_t current, int32_t field) {
    const uint32_t code = adapter->MacType;
    const auto f = static_cast<uint16_t>(field);
    if (code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) {
        return static_cast<uint16_t>((current & 0xF0FF) | ((f & 0xF) << 8));
    }
    if (code >= VEK_MAC_HAPT_Q311) return static_cast<uint16_t>((current & 0xC3FF) | ((f & 0xF) << 10));
    const pelk_hw* hw = VekHaptHw(adapter);
    const bool sixteen_bit = hw != nullptr && hw->nvm.address_bits == 16;
    return static_cast<uint16_t>((current & 0xE1FF) | ((f & 0x7) << 10) | (sixteen_bit ? 0x0200 : 0));
}

// The current size word, from the image when it holds the word.
VEK_STATUS CurrentSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t word, const uint16_t* image, uint32_t image_words,
                           uint16_t* value) {
    if (image != nullptr && image_words > word) {
        *value = image[word];
        return VEK_SUCCESS;
    }
    return VekReadEeprom16(handle, word, value);
}

// Words the patch run changes and what they held, so that every way out
// puts them back.
struct PatchArea {
    uint16_t patch[kPatchWords];
    uint32_t patch_saved = 0;  // patch words read so far
    uint32_t patch_written = 0;
    uint16_t pointer = 0;
    bool pointer_written = false;
    uint16_t checksum = 0;
    bool checksum_written = false;

    // Puts back what was changed; the first failure is the answer.
    VEK_STATUS Restore(VEK_ADAPTER_HANDLE handle, bool keep_checksum) const {
        VEK_STATUS first = VEK_SUCCESS;
        auto put = [&](uint32_t word, uint16_t value) {
            const VEK_STATUS status = VekWriteEeprom16(handle, word, value);
            if (first == VEK_SUCCESS) first = status;
        };
        if (pointer_written) put(kPatchPointerWord, pointer);
        for (uint32_t i = 0; i < patch_written; ++i) put(kPatchFirstWord + i, patch[i]);
        if (checksum_written && !keep_checksum) put(kChecksumWord, checksum);
        return first;
    }
};

VEK_STATUS RunLockedWordPatch(VEK_ADAPTER_HANDLE handle, uint16_t value, PatchArea& area) {
    for (uint32_t i = 0; i < kPatchWords; ++i) {
        VEK_STATUS status = VekReadEeprom16(handle, kPatchFirstWord + i, &area.patch[i]);
        if (status != VEK_SUCCESS) return status;
        area.patch_saved = i + 1;
        status = VekWriteEeprom16(handle, kPatchFirstWord + i, kLockedWordPatch[i]);
        area.patch_written = i + 1;
        if (status != VEK_SUCCESS) return status;
    }
    VEK_STATUS status = VekReadEeprom16(handle, kPatchPointerWord, &area.pointer);
    if (status != VEK_SUCCESS) return status;
    status = VekWriteEeprom16(handle, kPatchPointerWord, kPatchFirstWord);
    area.pointer_written = true;
    if (status != VEK_SUCCESS) return status;
    status = VekReadEeprom16(handle, kChecksumWord, &area.checksum);
    if (status != VEK_SUCCESS) return status;
    status = VekWriteEeprom16(handle, kChecksumWord, value);
    area.checksum_written = true;
    if (status != VEK_SUCCESS) return status;

    // From here until the firmware is done the EEPROM is the firmware's.
    VekHaptWriteRegister(handle, kSoftwareSemaphore,
                         VekHaptReadRegister(handle, kSoftwareSemaphore) | kSemaphorePatchRun);
    VekHaptWriteRegister(handle, kHostInterfaceControl, kFirmwareResetWithEnable);
    VekDelayMicroseconds(kPatchStartUs);
    bool released = false;
    for (uint32_t poll = 0; poll < kPatchPolls && !released; ++poll) {
        released = (VekHaptReadRegister(handle, kFirmwareSemaphore) & kFirmwareBusy) == 0;
        if (!released) VekDelayMilliseconds(kPatchPollMs);
    }
    if (!released) {
        VekMaskedDebugPrint(kEepromTrace, "FW did not release semaphore!\n");
        return VEK_EEPROM_SIZE_WRITE_FAILED;
    }
    // A firmware that refused the patch released the EEPROM all the same.
    uint16_t now = 0;
    status = VekReadEeprom16(handle, kSizeWord, &now);
    if (status != VEK_SUCCESS) return status;
    return now == value ? VEK_SUCCESS : VEK_EEPROM_SIZE_WRITE_FAILED;
}

}  // namespace

extern "C" {

VEK_STATUS _VekHaptComputeEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value, uint16_t* image,
                                         uint32_t image_words) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (!IsSpi(handle)) return VEK_SUCCESS;
    (void)_VekHaptManuallyDetectEeprom(handle);
    uint32_t words = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &words);
    if (status != VEK_SUCCESS) return status;
    const uint16_t word = SizeWordOf(handle->MacType);
    uint16_t current = 0;
    status = CurrentSizeWord(handle, word, image, image_words, &current);
    if (status != VEK_SUCCESS) return status;
    *value = SizeWordValue(handle, current, SizeField(handle->MacType, words));
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* value) {
    return _VekHaptComputeEepromSizeWord(handle, value, nullptr, 0);
}

VEK_STATUS _VekHaptUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                        BOOLEAN* changed) {
    if (changed != nullptr) *changed = FALSE;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!IsSpi(handle)) return VEK_SUCCESS;
    uint16_t wanted = 0;
    VEK_STATUS status = _VekHaptComputeEepromSizeWord(handle, &wanted, image, image_words);
    if (status != VEK_SUCCESS) return status;
    const uint16_t word = SizeWordOf(handle->MacType);
    uint16_t current = 0;
    status = CurrentSizeWord(handle, word, image, image_words, &current);
    if (status != VEK_SUCCESS || current == wanted) return status;
    VekMaskedDebugPrint(kEepromTrace, "Word 12h = 0x%04x. Need to write 0x%04x\n", current, wanted);
    if (image != nullptr && image_words > word) {
        image[word] = wanted;
    } else if (handle->MacType == VEK_MAC_HAPT_Q311) {
        status = _VekQ311UpdateLockedSizeWord(handle, wanted, handle->EepromInfo.SizeInWords);
    } else {
        status = VekWriteEeprom16(handle, word, wanted);
    }
    if (changed != nullptr && status == VEK_SUCCESS) *changed = TRUE;
    return status;
}

VEK_STATUS _VekHaptVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle) {
    uint32_t eecd = 0;
    VEK_STATUS status = VekReadMacRegister32(handle, kEecdRegister, &eecd);
    if (status != VEK_SUCCESS) return status;
    if ((eecd & kEecdSizeWordChecked) == 0) return VEK_SUCCESS;
    uint16_t computed = 0;
    status = _VekHaptCalculateEepromSizeWord(handle, &computed);
    if (status != VEK_SUCCESS) return status;
    uint16_t stored = 0;
    status = VekReadEeprom16(handle, kSizeWord, &stored);
    if (status == VEK_SUCCESS && stored != computed) return VEK_EEPROM_SIZE_INCORRECT;
    return status;
}

BOOLEAN _VekHaptIsEepromSizeWordReadOnly(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->MacType != VEK_MAC_HAPT_Q311) return FALSE;
    return (VekHaptReadRegister(handle, kEecdRegister) & kEecdSizeWordLocked) != 0 ? TRUE : FALSE;
}

// The parts whose size word needs no care.
VEK_STATUS _VekHaptGenericCalculateEepromSizeWord(VEK_ADAPTER_HANDLE, uint16_t*) { return VEK_SUCCESS; }
VEK_STATUS _VekHaptGenericUpdateEepromSizeWord(VEK_ADAPTER_HANDLE, uint16_t*, uint32_t, BOOLEAN*) {
    return VEK_SUCCESS;
}
VEK_STATUS _VekHaptGenericVerifyEepromSizeWord(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// While EECD bit 8 is set the device ignores the host's writes to word
// 0x12; its firmware changes the word when given the patch. Every word the
// run borrows is put back, whatever happens; word 0x3F keeps the new value
// only when the change took (the caller recomputes the checksum).
VEK_STATUS _VekQ311UpdateLockedSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t value, uint32_t eeprom_words) {
    uint16_t current = 0;
    VEK_STATUS status = VekReadEeprom16(handle, kSizeWord, &current);
    if (status != VEK_SUCCESS) return status;
    if (current == value) return VEK_SUCCESS;
    uint32_t eecd = 0;
    status = VekReadMacRegister32(handle, kEecdRegister, &eecd);
    if (status != VEK_SUCCESS) return status;
    if ((eecd & kEecdSizeWordLocked) == 0) return VekWriteEeprom16(handle, kSizeWord, value);

    VekMaskedDebugPrint(kEepromTrace, "Word 12h is locked, must unlock\n");
    if (eeprom_words < kSmallestPatchableEeprom) {
        constexpr const char* kTooSmall =
            "Cannot update word 12h with FW patch because EEPROM is not large enough to write patch data. Size = %d words\n";
        VekMaskedDebugPrint(kEepromTrace, kTooSmall, static_cast<int>(eeprom_words));
        return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    }
    PatchArea area;
    status = RunLockedWordPatch(handle, value, area);
    const VEK_STATUS restored = area.Restore(handle, status == VEK_SUCCESS);
    return status != VEK_SUCCESS ? status : restored;
}

VEK_STATUS _VekQ311EraseEepromImage(VEK_ADAPTER_HANDLE handle) {
    uint32_t words = 0;
    (void)VekGetEepromSize(handle, &words);
    VekMaskedDebugPrint(kEepromTrace, "Erasing Mundt EEPROM image\n");
    VEK_STATUS status = VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t word = 0; word < words; ++word) {
        status = word == kSizeWord ? _VekQ311UpdateLockedSizeWord(handle, kErasedSizeWord, words)
                                   : VekWriteEeprom16(handle, word, 0xFFFF);
    }
    (void)_VekHaptReloadEeprom(handle);
    return status;
}

}  // extern "C"
