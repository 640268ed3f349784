// NVM configuration fields and the feature-configuration list of a
// 40-gigabit adapter.
#include "tosk_nvm_config.h"

#include <cstring>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_i.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"

namespace tosk_nvm_config {

// Any failure of the two configuration commands becomes this one status, so the firmware's own
// error code is not passed on.
constexpr VEK_STATUS kCommandFailed = VEK_TOSK_AQ_COMMAND_FAILED;
constexpr VEK_STATUS kNoList = VEK_FEATURE_NOT_ENABLED_IN_HW;  // 0xC86A0005
constexpr VEK_STATUS kOutsideImage = VEK_FLASH_IMAGE_BAD;      // 0xC86A2010
constexpr VEK_STATUS kTooSmall = VEK_NOT_ENOUGH_SPACE;         // 0xC86A0002
// Compared with the low 15 bits of a pointer word. An erased 0xFFFF masks to the same value, so it
// also counts as no list.
constexpr uint16_t kNoPointer = 0x7FFF;
constexpr uint16_t kErased = 0xFFFF;
constexpr uint16_t kSectorPointer = 0x8000;
// Sectors are counted in words here, because list starts are word offsets: 2048 words are 4 KB.
constexpr uint32_t kSectorWords = 2048;

// Command flags of 0x0704/0x0705: bit 0 every element, bit 1 immediate fields.
constexpr uint16_t kAllElements = 0x1;
constexpr uint16_t kImmediate = 0x2;

// What keeps the firmware's NVM ours while a command runs: the Tools queue,
// or in base-driver mode the NVM ownership for reading or writing.
enum class Guard { kToolsQueue, kOwnership };

// `write` matters only for NVM ownership; the Tools queue is taken the same way for both
// directions. A failed take leaves nothing to give back.
VEK_STATUS Take(VEK_ADAPTER_HANDLE handle, Guard guard, bool write) {
    return guard == Guard::kToolsQueue ? _VekToskAcquireToolsAq(handle, TRUE)
                                       : _VekToskAcquireFlashOwnership(handle, write ? TRUE : FALSE);
}

// Must be called with the same guard as the `Take` before it, and only after that one succeeded.
// Its result is dropped so that the command's status stays the answer.
void Give(VEK_ADAPTER_HANDLE handle, Guard guard) {
    if (guard == Guard::kToolsQueue) {
        (void)_VekToskReleaseToolsAq(handle);
    } else {
        (void)_VekToskReleaseFlashOwnership(handle);
    }
}

// The common body of the four reading entry points, which differ in the guard and the field kind.
// The handle is checked before the guard is taken, so that early return owes no release.
VEK_STATUS Read(VEK_ADAPTER_HANDLE handle, Guard guard, bool immediate, uint32_t element_id, uint8_t* buffer,
                uint16_t buffer_size, uint16_t* element_count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = Take(handle, guard, false);
    if (status != VEK_SUCCESS) return status;
    uint16_t flags = immediate ? kImmediate : 0;
    // Element id 0 asks for every element, so the buffer must have room for more than one record.
    // Any other id reads without that flag.
    if (element_id == 0) flags |= kAllElements;
    if (tosk_aq_read_nvm_config(hw, flags, element_id, buffer, buffer_size, element_count, nullptr) != TOSK_SUCCESS) {
        status = kCommandFailed;
    }
    Give(handle, guard);
    return status;
}

// The writing counterpart of `Read`. There is no flag for all elements: `element_count` tells how
// many records the buffer holds.
VEK_STATUS Write(VEK_ADAPTER_HANDLE handle, Guard guard, bool immediate, uint8_t* buffer, uint16_t buffer_size,
                 uint16_t element_count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = Take(handle, guard, true);
    if (status != VEK_SUCCESS) return status;
    if (tosk_aq_write_nvm_config(hw, immediate ? kImmediate : 0, buffer, buffer_size, element_count, nullptr) !=
        TOSK_SUCCESS) {
        status = kCommandFailed;
    }
    Give(handle, guard);
    return status;
}

// Where a pointer word places the list: a count of sectors or a word offset.
uint32_t ListStart(uint16_t pointer) {
    return (pointer & kSectorPointer) != 0 ? uint32_t(pointer & kNoPointer) * kSectorWords : pointer;
}

// Puts the high byte of each word first, whatever the byte order of the host: 0x1234 and 0x5678
// become 12 34 56 78. `_VekToskWriteFeatureConfigToImage` undoes exactly this order.
void ToItem(uint16_t first, uint16_t second, VEK_TOSK_FEATURE_CONFIG_ITEM* item) {
    item->Bytes[0] = static_cast<uint8_t>(first >> 8);
    item->Bytes[1] = static_cast<uint8_t>(first);
    item->Bytes[2] = static_cast<uint8_t>(second >> 8);
    item->Bytes[3] = static_cast<uint8_t>(second);
}

// The list's start in an image: kNoList, kOutsideImage or 0.
VEK_STATUS ImageListStart(const uint16_t* image, uint32_t image_words, uint32_t* start) {
    // The pointer word itself must lie inside the image before it is read; a very short image is
    // refused here.
    if (TOSK_FEATURE_CONFIG_POINTER >= image_words) return kOutsideImage;
    const uint16_t pointer = image[TOSK_FEATURE_CONFIG_POINTER];
    if ((pointer & kNoPointer) == kNoPointer) return kNoList;
    *start = ListStart(pointer);
    // On success the length word at the start can be read. The items behind it are not covered by
    // this check, so callers test each of them.
    return *start < image_words ? VEK_SUCCESS : kOutsideImage;
}

}  // namespace tosk_nvm_config

extern "C" {

using tosk_nvm_config::Guard;

// This and the next three entry points hold the Tools queue while the command runs. The choice
// between immediate fields and feature configuration is just the boolean passed on.
VEK_STATUS _VekToskReadNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                          uint16_t buffer_size, uint16_t* element_count) {
    return tosk_nvm_config::Read(handle, Guard::kToolsQueue, true, element_id, buffer, buffer_size, element_count);
}

VEK_STATUS _VekToskReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                        uint16_t buffer_size, uint16_t* element_count) {
    return tosk_nvm_config::Read(handle, Guard::kToolsQueue, false, element_id, buffer, buffer_size, element_count);
}

VEK_STATUS _VekToskWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                           uint16_t element_count) {
    return tosk_nvm_config::Write(handle, Guard::kToolsQueue, true, buffer, buffer_size, element_count);
}

VEK_STATUS _VekToskWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                         uint16_t element_count) {
    return tosk_nvm_config::Write(handle, Guard::kToolsQueue, false, buffer, buffer_size, element_count);
}

// This and the next three send the same commands as the Tools queue entry points, but take NVM
// ownership, for reading or for writing, instead of the queue.
VEK_STATUS _VekToskBaseDriverReadNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                                    uint16_t buffer_size, uint16_t* element_count) {
    return tosk_nvm_config::Read(handle, Guard::kOwnership, true, element_id, buffer, buffer_size, element_count);
}

VEK_STATUS _VekToskBaseDriverReadNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint32_t element_id, uint8_t* buffer,
                                                  uint16_t buffer_size, uint16_t* element_count) {
    return tosk_nvm_config::Read(handle, Guard::kOwnership, false, element_id, buffer, buffer_size, element_count);
}

VEK_STATUS _VekToskBaseDriverWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer,
                                                     uint16_t buffer_size, uint16_t element_count) {
    return tosk_nvm_config::Write(handle, Guard::kOwnership, true, buffer, buffer_size, element_count);
}

VEK_STATUS _VekToskBaseDriverWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t buffer_size,
                                                   uint16_t element_count) {
    return tosk_nvm_config::Write(handle, Guard::kOwnership, false, buffer, buffer_size, element_count);
}

// ---------------------------------------------------------------- the list

VEK_STATUS _VekToskReadFeatureConfigFromDevice(VEK_ADAPTER_HANDLE handle, VEK_TOSK_FEATURE_CONFIG_ITEM* items,
                                               uint32_t* count) {
    using namespace tosk_nvm_config;
    // Without `count` neither the room nor the result could be passed, so this is the one
    // parameter that may not be null.
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, TOSK_FEATURE_CONFIG_POINTER, &pointer);
    if (status == VEK_SUCCESS && (pointer & kNoPointer) == kNoPointer) status = kNoList;
    uint16_t length = 0;
    // Computed even when the pointer read failed, which does no harm: the value is used only while
    // the status is still success.
    const uint32_t start = ListStart(pointer);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, start, &length);
    if (status != VEK_SUCCESS) {
        *count = 0;
        return status;
    }
    // Two words make an item, so a length of 5 gives 2 items and the fifth word belongs to none.
    const uint32_t needed = length / 2u;
    if (items == nullptr) {
        *count = needed;
        return VEK_SUCCESS;
    }
    // With too little room no item is touched and `count` tells the number needed, so the caller
    // can allocate and call again.
    if (*count < needed) {
        *count = needed;
        return kTooSmall;
    }
    *count = needed;
    if (length == 0) return VEK_SUCCESS;
    // The whole length is read, an odd last word too; only pairs are items.
    auto* words = static_cast<uint16_t*>(VEK_ALLOCATE(length * sizeof(uint16_t)));
    // A failed allocation gives the same status as too little room, but here `count` already fits
    // the items.
    if (words == nullptr) return kTooSmall;
    // The conversion below runs even after a failed read, so the words are cleared first and no
    // uninitialised memory can reach the items.
    std::memset(words, 0, length * sizeof(uint16_t));
    status = VekReadEepromBuffer16(handle, start + 1, length, words);
    for (uint32_t i = 0; i < needed; ++i) ToItem(words[2 * i], words[2 * i + 1], &items[i]);
    VEK_FREE(words);
    return status;
}

VEK_STATUS _VekToskReadFeatureConfigFromImage(VEK_ADAPTER_HANDLE, const uint16_t* image, uint32_t image_words,
                                              VEK_TOSK_FEATURE_CONFIG_ITEM* items, uint32_t* count) {
    using namespace tosk_nvm_config;
    if (image == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t start = 0;
    const VEK_STATUS status = ImageListStart(image, image_words, &start);
    if (status != VEK_SUCCESS) {
        *count = 0;
        return status;
    }
    const uint16_t length = image[start];
    // A length of 0 or 1 holds no full pair, so it is an empty list and not an error.
    if (length < 2) {
        *count = 0;
        return VEK_SUCCESS;
    }
    const uint32_t needed = length / 2u;
    if (items == nullptr) {
        *count = needed;
        return VEK_SUCCESS;
    }
    if (*count < needed) {
        *count = needed;
        return kTooSmall;
    }
    for (uint32_t i = 0; i < needed; ++i) {
        const uint32_t at = start + 1 + 2 * i;
        // An item must lie wholly inside the image. With 100 words, a list at 95 and length 6, the
        // items at 96 and 98 are converted; the third would start at 100, so `count` becomes 2 and
        // the status tells of the cut.
        if (at + 1 >= image_words) {
            *count = i;
            return kOutsideImage;
        }
        ToItem(image[at], image[at + 1], &items[i]);
    }
    *count = needed;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskWriteFeatureConfigToImage(VEK_ADAPTER_HANDLE, uint16_t* image, uint32_t image_words,
                                             const VEK_TOSK_FEATURE_CONFIG_ITEM* items, uint32_t count) {
    using namespace tosk_nvm_config;
    if (image == nullptr || (items == nullptr && count != 0)) return VEK_INVALID_PARAMETER;
    uint32_t start = 0;
    const VEK_STATUS status = ImageListStart(image, image_words, &start);
    if (status != VEK_SUCCESS) return status;
    // The old length is the room there is, as whatever follows the list must not be overwritten.
    // It also keeps 2 * count within 16 bits, since half a length word is at most 32767.
    if (image[start] / 2u < count) return 1;
    // A shorter list shrinks the length: 3 items over a length of 8 set it to 6, and the fourth
    // item's old words stay behind the list.
    image[start] = static_cast<uint16_t>(2 * count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = start + 1 + 2 * i;
        // The length word and the earlier items have already been changed when this returns, so
        // after this status the image should not be taken as untouched.
        if (at + 1 >= image_words) return kOutsideImage;
        const uint8_t* bytes = items[i].Bytes;
        image[at] = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        image[at + 1] = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    }
    return VEK_SUCCESS;
}

BOOLEAN _VekToskIsAnvmSupported(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_nvm_config;
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    // This MAC type is answered without reading the NVM; the pointer words decide only for the
    // other type.
    if (handle->MacType == VEK_MAC_TOSK_SDM_PF) return TRUE;
    if (handle->MacType != VEK_MAC_TOSK_PF) return FALSE;
    // The feature list's pointer and the two pointer words after it.
    uint16_t list = 0;
    uint16_t word4d = 0;
    uint16_t word4e = 0;
    // A word that cannot be read means not supported: the function has no way to report a read
    // failure.
    if (VekReadEeprom16(handle, TOSK_FEATURE_CONFIG_POINTER, &list) != VEK_SUCCESS ||
        VekReadEeprom16(handle, 0x4D, &word4d) != VEK_SUCCESS || VekReadEeprom16(handle, 0x4E, &word4e) != VEK_SUCCESS) {
        return FALSE;
    }
    const uint16_t device = handle->DeviceId;
    if (device != 0x1583 && device != 0x1584 && device != 0x1585) return FALSE;
    // Both the erased value and the no-pointer value disqualify a word, and all three words must
    // pass.
    auto valid = [](uint16_t word) { return word != kErased && word != kNoPointer; };
    return valid(word4e) && valid(word4d) && valid(list) ? TRUE : FALSE;
}

}  // extern "C"
