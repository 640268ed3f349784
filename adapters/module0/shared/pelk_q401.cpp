// Q401-class parts without a flash keep their NVM in a one-time-programmable
// memory (iNVM) of 64 dwords: whether a flash is fitted, and the version of
// what was programmed into the iNVM.
#include "pelk_common.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_type.h"

namespace {

// Reads the flash-detected bit, and decodes the version and image type programmed into the iNVM.
// Both pelk_read_invm_version entry points go through ReadInvmVersion, which copies the whole
// memory into a local array and then searches that copy twice, first for the version and then for
// the image type. The field helpers cut the bits of one record, and a result is stored in the
// caller's structure as soon as its search settles.
constexpr uint32_t PELK_INVM_DATA_REG = 0x12120;
constexpr uint32_t PELK_INVM_SIZE = 64;
constexpr uint32_t PELK_INVM_VER_FIELD_ONE_SHIFT = 3;
constexpr uint32_t PELK_INVM_VER_FIELD_TWO_SHIFT = 13;
constexpr uint32_t PELK_INVM_VER_FIELD_MASK = 0x3FF;
constexpr uint32_t PELK_INVM_IMGTYPE_SHIFT = 23;
constexpr uint32_t PELK_INVM_IMGTYPE_MASK = 0x3F;
constexpr uint32_t PELK_INVM_RECORD_TYPE_MASK = 0x3;  // 0: the record slot is free
// A ten-bit version holds six major bits above four minor bits, so 0x035 decodes to major 3, minor
// 5.
constexpr uint32_t PELK_INVM_MAJOR_SHIFT = 4;
constexpr uint32_t PELK_INVM_MAJOR_MASK = 0x3F;
constexpr uint32_t PELK_INVM_MINOR_MASK = 0xF;

uint32_t FieldOne(uint32_t record) { return (record >> PELK_INVM_VER_FIELD_ONE_SHIFT) & PELK_INVM_VER_FIELD_MASK; }
uint32_t FieldTwo(uint32_t record) { return (record >> PELK_INVM_VER_FIELD_TWO_SHIFT) & PELK_INVM_VER_FIELD_MASK; }
uint32_t ImageType(uint32_t record) { return (record >> PELK_INVM_IMGTYPE_SHIFT) & PELK_INVM_IMGTYPE_MASK; }
bool RecordUsed(uint32_t record) { return (record & PELK_INVM_RECORD_TYPE_MASK) != 0; }

}  // namespace

extern "C" bool pelk_get_flash_presence_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return (pelk_read_reg(hw, PELK_EECD) & PELK_EECD_FLASH_DETECTED) != 0;
}

extern "C" bool pelk_get_flash_presence_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return (pelk_read_reg(hw, PELK_EECD) & PELK_EECD_FLASH_DETECTED) != 0;
}

namespace {

// The version and image type are kept in the last records written, searched
// from the end of the memory backwards.
int32_t ReadInvmVersion(pelk_hw* hw, pelk_fw_version* invm_ver) {
    uint32_t buffer[PELK_INVM_SIZE];
    for (uint32_t i = 0; i < PELK_INVM_SIZE; ++i) buffer[i] = pelk_read_reg(hw, PELK_INVM_DATA_REG + 4 * i);

    int32_t status = PELK_ERR_INVM_VALUE_NOT_FOUND;
    for (uint32_t k = 1; k < PELK_INVM_SIZE - 2; ++k) {
        // The walk visits dwords 61 down to 1. From the second step on, next is the dword examined
        // one step earlier.
        const uint32_t record = buffer[PELK_INVM_SIZE - 2 - k];
        const uint32_t next = buffer[PELK_INVM_SIZE - 1 - k];
        uint32_t version = 0;
        bool found = true;
        // In the topmost record an empty first field gives version 0, and an empty second field
        // leaves the first one as the latest.
        if (k == 1 && FieldOne(record) == 0) {
            version = 0;
        } else if (k == 1 && FieldTwo(record) == 0) {
            version = FieldOne(record);
        } else if ((FieldOne(record) == 0 && !RecordUsed(record)) || (RecordUsed(record) && k != 1)) {
            // The scan has stepped below the last written version, so the answer is the second
            // field of the dword above.
            version = FieldTwo(next);
        } else if (FieldTwo(record) == 0 && !RecordUsed(record)) {
            version = FieldOne(record);
        } else {
            found = false;
        }
        if (found) {
            invm_ver->otp_major = static_cast<uint8_t>((version >> PELK_INVM_MAJOR_SHIFT) & PELK_INVM_MAJOR_MASK);
            invm_ver->otp_minor = static_cast<uint8_t>(version & PELK_INVM_MINOR_MASK);
            status = PELK_SUCCESS;
            break;
        }
    }

    // The image type has one field per record, so this search has no counterpart to the two-field
    // cases above.
    for (uint32_t k = 1; k < PELK_INVM_SIZE - 2; ++k) {
        const uint32_t record = buffer[PELK_INVM_SIZE - 2 - k];
        const uint32_t next = buffer[PELK_INVM_SIZE - 1 - k];
        if (k == 1 && ImageType(record) == 0) {
            invm_ver->otp_image_type = 0;
            return PELK_SUCCESS;
        }
        if ((ImageType(record) == 0 && !RecordUsed(record)) || (RecordUsed(record) && k != 1)) {
            invm_ver->otp_image_type = static_cast<uint8_t>(ImageType(next));
            return PELK_SUCCESS;
        }
    }
    // If neither search settles, the structure is untouched and the not-found code is returned.
    return status;
}

}  // namespace

extern "C" int32_t pelk_read_invm_version(pelk_hw* hw, pelk_fw_version* invm_ver) {
    PELK_DEBUG_FUNC();
    return ReadInvmVersion(hw, invm_ver);
}

extern "C" int32_t pelk_read_invm_version_q406(pelk_hw* hw, pelk_fw_version* invm_ver) {
    PELK_DEBUG_FUNC();
    return ReadInvmVersion(hw, invm_ver);
}
