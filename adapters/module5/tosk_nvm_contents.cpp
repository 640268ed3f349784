// The 40-gigabit NVM's identity words: the ETrack id, the NVM and map
// versions, the PF port numbers, the MAC addresses of every type by their
// locations (in the device or in an image about to be written), the
// immediate fields, and the copy of the device's MACs into a new image.
//
// An image is outside input: its words are read through one accessor that
// refuses an index past the image, and every location found in it is
// checked before anything is written there.
#include "tosk_nvm_contents.h"

#include <cstdio>
#include <cstring>

#include "tosk_aq.h"
#include "tosk_flash_modules.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_slots.h"

namespace {

constexpr uint32_t kDebugEeprom = 0x40000u;
#define EE_MSG(...) VekMaskedDebugPrint(kDebugEeprom, __VA_ARGS__)

constexpr uint32_t kWordNvmVersion = 0x18;
constexpr uint32_t kWordMapVersion = 0x29;
constexpr uint32_t kWordSecondMap = 0x2B;

}  // namespace

extern "C" {

VEK_STATUS _VekToskReadNvmWordFromImageOrDevice(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value,
                                                const uint16_t* image, uint32_t count) {
    if (value == nullptr) return 1;
    if (image != nullptr) {
        if (word >= count) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
        *value = image[word];
        return VEK_SUCCESS;
    }
    return VekReadEeprom16(handle, word, value);
}

VEK_STATUS _VekToskGetNvmMapVersion(VEK_ADAPTER_HANDLE handle, uint16_t* map_version, uint16_t* second,
                                    const uint16_t* image, uint32_t count) {
    if (map_version == nullptr && second == nullptr) {
        EE_MSG("ERROR %s: invalid input parameter", __func__);
        return 1;
    }
    if (map_version != nullptr) {
        const VEK_STATUS status = _VekToskReadNvmWordFromImageOrDevice(handle, kWordMapVersion, map_version, image, count);
        if (status != VEK_SUCCESS) {
            EE_MSG("ERROR: Failed to read recognize NVM map version");
            return status;
        }
        if (*map_version == 0xFFFF) {
            EE_MSG("ERROR: Failed to read recognize NVM map version");
            return VEK_FLASH_INDEX_OUT_OF_RANGE;
        }
    }
    if (second != nullptr) {
        const VEK_STATUS status = _VekToskReadNvmWordFromImageOrDevice(handle, kWordSecondMap, second, image, count);
        if (status != VEK_SUCCESS) {
            EE_MSG("ERROR: Failed to read recognize NVM map version");
            return status;
        }
        if (*second == 0xFFFF) *second = 0;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
