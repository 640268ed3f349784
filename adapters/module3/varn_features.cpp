// Firmware-owned state beside the 10-gigabit MAC: the feature-configuration
// records and immediate fields of the Q503EM_a NVM (carried over from the
// device into a new image, and written through the firmware's command
// 0x3A), the flash of an external flash PHY read and written through its NVR
// interface under the PHY semaphore, the PHY-interface and PHY-flash
// ownership, and the firmware status, firmware version, overheating, PHY
// reset veto and thermal queries.
#include <cstring>

#include "shared/varn_manage.h"
#include "shared/varn_nvm.h"
#include "shared/varn_osdep.h"
#include "shared/varn_phy.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_phynvm.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFeatureTrace = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kWriteTrace = 0x80000;
constexpr VEK_DEBUG_PRINT_MASK kPhyFlashTrace = 0x80180;
constexpr VEK_DEBUG_PRINT_MASK kOwnershipTrace = 0x180;
constexpr VEK_DEBUG_PRINT_MASK kVersionNvmTrace = 0x840000;

// NVM words of the Q503EM_a.
constexpr uint32_t kFeaturePointerWord = 0x49;
constexpr uint32_t kImmediatePointerWord = 0x4E;
// Compared after bit 15 has been masked off in SectionStart, so an NVM word of 0xFFFF counts as
// "no section" just as 0x7FFF does.
constexpr uint16_t kNoSection = 0x7FFF;
constexpr uint32_t kSectorShift = 11;      // words per 4 KB sector, as a shift
constexpr uint16_t kListEnd = 0xFFFF;
constexpr uint32_t kRecordBytes = 4;

// The firmware's NVM-configuration command: a 12-byte block in front of the
// records in the host-interface memory.
constexpr uint32_t kHostData = 0x1580C;
constexpr uint32_t kHostWindowBytes = 1792;
constexpr uint32_t kCommandBlockBytes = 12;
// 1792 - 12 = 1780 bytes of records at most. A longer request is refused before anything is
// written to the window.
constexpr uint32_t kLargestConfiguration = kHostWindowBytes - kCommandBlockBytes;
constexpr uint8_t kNvmConfigurationCommand = 0x3A;
constexpr uint32_t kHostTimeoutMs = 500;

// The external flash PHY's NVR interface (MDIO device 0x1E).
constexpr uint32_t kNvrDevice = 0x1E;
constexpr uint32_t kNvrCommand = 0x0100;
constexpr uint32_t kNvrDataHigh = 0x0104;
constexpr uint32_t kNvrDataLow = 0x0105;
// Both read and program command words already carry this bit (0x800B, 0xC002, 0xC082), so writing
// one to the command register starts it. Waiting for the bit to read clear is how the code learns
// that the command has been taken.
constexpr uint16_t kNvrExecute = 1u << 15;
constexpr uint16_t kNvrBusy = 1u << 8;
constexpr uint16_t kFastRead = 0x800B;
constexpr uint16_t kProgram = 0xC002;
constexpr uint16_t kBufferProgram = 0xC082;  // the DataFlash part
constexpr uint16_t kContinue = 1u << 10;
constexpr uint32_t kDataFlashDevice = 0x2400;
// With 10 microseconds between polls this bounds a wait at about 30 ms of delay, plus the time the
// MDIO reads take.
constexpr uint32_t kNvrPolls = 3000;
constexpr uint32_t kNvrPollUs = 10;
constexpr uint32_t kPageBytes = 256;
constexpr uint32_t kSemaphorePauseBytes = 1024;
constexpr uint32_t kSemaphorePauseMs = 50;
constexpr uint32_t kFlashBusyPolls = 60;
constexpr uint32_t kFlashBusyPollUs = 100;
// Joined to the PHY's own semaphore mask on taking and on giving back. The two calls must use the
// same mask, or part of what was taken would stay held.
constexpr uint32_t kPhySemaphoreExtra = 0x40000000u;

constexpr uint32_t kInterfaceTries = 10;
constexpr uint32_t kInterfaceTryMs = 10;

constexpr uint32_t kFwsmValid = 1u << 15;
constexpr uint32_t kFirmwarePointerWord = 0x0F;
constexpr uint32_t kMmngc = 0x042D0;
constexpr uint32_t kMmngcVeto = 1u << 0;
constexpr uint32_t kInitFlagPhyResetVeto = 0x10;
constexpr uint32_t kAquantiaOvertemp = 0xCC00;
constexpr uint16_t kAquantiaOvertempBit = 1u << 14;

// Passes a shared-code status on with its number unchanged, so the caller receives the VARN_ERR_
// value itself and not a VEK_ code chosen for it.
VEK_STATUS Failed(int32_t status) { return static_cast<VEK_STATUS>(status); }

// Where a pointer word puts a feature section: none for 0x7FFF in the low
// bits; bit 15 counts 4 KB sectors.
bool SectionStart(uint16_t pointer, uint32_t* start) {
    // The result is a word offset. 0x0123 stays word 0x123, while 0x8003 means sector 3 and gives
    // 3 << 11 = 6144. On false, `start` is left as it was.
    if ((pointer & ~VARN_NVM_POINTER_IN_SECTORS) == kNoSection) return false;
    *start = (pointer & VARN_NVM_POINTER_IN_SECTORS) != 0
                 ? static_cast<uint32_t>(pointer & ~VARN_NVM_POINTER_IN_SECTORS) << kSectorShift
                 : pointer;
    return true;
}

// A record as callers hand it over: id high and low byte, value high and low.
void StoreRecord(uint8_t* record, uint16_t id, uint16_t value) {
    // Id 0x1234 with value 0xABCD is stored as 12 34 AB CD, whatever the byte order of the host.
    // RecordWord is the inverse and has to change together with this layout.
    record[0] = static_cast<uint8_t>(id >> 8);
    record[1] = static_cast<uint8_t>(id);
    record[2] = static_cast<uint8_t>(value >> 8);
    record[3] = static_cast<uint8_t>(value);
}

// Word 0 is the id and word 1 the value, each rebuilt from its high byte first.
uint16_t RecordWord(const uint8_t* record, uint32_t word) {
    return static_cast<uint16_t>(record[2 * word] << 8 | record[2 * word + 1]);
}

// Converts the section's record words (after its length word) until the list
// ends or the count is reached; the number converted goes to `count`.
void ConvertRecords(const uint16_t* words, uint32_t records, uint8_t* buffer, uint32_t* count) {
    uint32_t converted = 0;
    // The count is tested before the id is read, so a section filled to its end is not read past.
    // An id of 0xFFFF ends the list early, which is why the number converted can be lower than the
    // number the length word allows. `buffer` needs four bytes for each of `records`.
    while (converted < records && words[2 * converted] != kListEnd) {
        StoreRecord(buffer + kRecordBytes * converted, words[2 * converted], words[2 * converted + 1]);
        ++converted;
    }
    *count = converted;
}

// The section of an image: its start and length word, checked against the
// image's size.
VEK_STATUS ImageSection(const uint16_t* image, uint32_t words, uint32_t* start, uint32_t* length) {
    // The image has to reach past word 0x49 before its pointer word can be read; with 0x49 words
    // or fewer it is reported as bad.
    if (image == nullptr || words <= kFeaturePointerWord) return VEK_FLASH_IMAGE_BAD;
    if (!SectionStart(image[kFeaturePointerWord], start)) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    if (*start >= words) return VEK_FLASH_IMAGE_BAD;
    *length = image[*start];
    // The section takes its length word plus `length` words: a start of 0x100 and a length of 6
    // need an image of at least 0x107 words. Lengths 0 and 1 pass without this check because they
    // hold no complete record, and the callers touch no record words for them.
    if (*length >= 2 && static_cast<uint64_t>(*start) + 1 + *length > words) return VEK_FLASH_IMAGE_BAD;
    return VEK_SUCCESS;
}

// The result can be null for a handle without a shared-code structure, so the entry points that
// use it test it before going on.
varn_hw* HwOf(VEK_ADAPTER_HANDLE handle) { return VarnHw(handle); }

uint32_t PhySemaphore(varn_hw* hw) { return hw->phy.phy_semaphore_mask | kPhySemaphoreExtra; }
// One attempt, without a retry of its own. Callers that want to wait, such as
// _VekVarnAcquirePhyInterfaceOwnership, loop around it.
bool TakePhySemaphore(varn_hw* hw) { return hw->mac.ops.acquire_swfw_sync(hw, PhySemaphore(hw)) == VARN_SUCCESS; }
void GivePhySemaphore(varn_hw* hw) { hw->mac.ops.release_swfw_sync(hw, PhySemaphore(hw)); }

// The NVR registers straight over MDIO: the caller holds the PHY semaphore.
VEK_STATUS ReadNvr(varn_hw* hw, uint32_t reg, uint16_t* value) {
    // Whatever the MDIO access reports as its error becomes one status here, so callers need to
    // tell apart only success and a failed register access.
    return varn_read_phy_reg_mdi(hw, reg, kNvrDevice, value) == VARN_SUCCESS ? VEK_SUCCESS : VEK_VARN_INVALID_PHY_REGISTER;
}

VEK_STATUS WriteNvr(varn_hw* hw, uint32_t reg, uint16_t value) {
    return varn_write_phy_reg_mdi(hw, reg, kNvrDevice, value) == VARN_SUCCESS ? VEK_SUCCESS
                                                                               : VEK_VARN_INVALID_PHY_REGISTER;
}

// Polls the NVR command while any of `bits` reads set: a failed read, or
// the bits still set after the last poll.
VEK_STATUS WaitForNvr(varn_hw* hw, uint16_t bits) {
    // The first poll comes without a delay, so a command that is already finished costs a single
    // register read. A failed read ends the wait at once and is told apart from a timeout by its
    // status.
    for (uint32_t poll = 0; poll < kNvrPolls; ++poll) {
        uint16_t command = 0;
        if (ReadNvr(hw, kNvrCommand, &command) != VEK_SUCCESS) return VEK_VARN_INVALID_PHY_REGISTER;
        if ((command & bits) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(kNvrPollUs);
    }
    return VEK_TIMEOUT;
}

}  // namespace

extern "C" {

// ---- Feature-configuration records -----------------------------------------------------

VEK_STATUS _VekVarnReadNvmConfig(VEK_ADAPTER_HANDLE handle, uint8_t* records, uint32_t* count) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnReadNvmConfig\n");
    // Works in two steps: a call with null `records` or too small a `count` puts the number of
    // records into `count` and returns VEK_NOT_ENOUGH_SPACE, and a second call with room for them
    // fetches the data. On success `count` is the number converted, which an end marker can make
    // smaller than the number announced.
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, kFeaturePointerWord, &pointer);
    if (status != VEK_SUCCESS) return status;
    uint32_t start = 0;
    if (!SectionStart(pointer, &start)) return VEK_FEATURE_NOT_ENABLED_IN_HW;
    uint16_t length = 0;
    status = VekReadEeprom16(handle, start, &length);
    if (status != VEK_SUCCESS) return status;
    // The length counts words and a record takes two, so a length of 0 or 1 holds no record.
    if (length < 2) {
        VekMaskedDebugPrint(kFeatureTrace, "No preservation of Feature Configuration on device.\n");
        return VEK_FEATURE_NOT_ENABLED_IN_HW;
    }
    // An odd trailing word is ignored: a length of 7 gives 3 records.
    const uint32_t available = length / 2u;
    if (records == nullptr || *count < available) {
        *count = available;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // The words go through a buffer of their own because the caller's layout is bytes with the
    // high byte first, not 16-bit words. `length` is in words, hence the factor of two.
    auto* words = static_cast<uint16_t*>(VEK_ALLOCATE(2u * length));
    if (words == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    // Reading begins one word after `start` to skip the length word. If the read fails, neither
    // `records` nor `count` is changed, and the buffer is still freed below.
    status = VekReadEepromBuffer16(handle, start + 1, length, words);
    if (status == VEK_SUCCESS) ConvertRecords(words, available, records, count);
    VEK_FREE(words);
    return status;
}

// Follows the same two-step protocol as _VekVarnReadNvmConfig, but takes the section from an image
// in memory. The handle is not used.
VEK_STATUS _VekVarnReadNvmConfigFromBuffer(VEK_ADAPTER_HANDLE, const uint16_t* image, uint32_t image_words,
                                           uint8_t* records, uint32_t* count) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnReadNvmConfigFromBuffer\n");
    if (count == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t start = 0;
    uint32_t length = 0;
    const VEK_STATUS status = ImageSection(image, image_words, &start, &length);
    if (status != VEK_SUCCESS) return status;
    if (length < 2) {
        VekMaskedDebugPrint(kFeatureTrace, "No preservation of Feature Configuration in the image.\n");
        return VEK_FEATURE_NOT_ENABLED_IN_HW;
    }
    const uint32_t available = length / 2;
    if (records == nullptr || *count < available) {
        *count = available;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // No temporary copy is needed: ImageSection has already shown that the section's words lie
    // inside the image, so they can be converted in place.
    ConvertRecords(image + start + 1, available, records, count);
    return VEK_SUCCESS;
}

// Puts records back by position, not by id: record 0 goes to the first place in the section,
// record 1 to the second. Callers therefore have to pass them in the image's own order. The length
// word is not changed.
VEK_STATUS _VekVarnWriteNvmConfigToBuffer(VEK_ADAPTER_HANDLE, uint16_t* image, uint32_t image_words,
                                          const uint8_t* records, uint32_t count) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnWriteNvmConfigToBuffer\n");
    uint32_t start = 0;
    uint32_t length = 0;
    const VEK_STATUS status = ImageSection(image, image_words, &start, &length);
    if (status != VEK_SUCCESS) return status;
    if (records == nullptr && count != 0) return VEK_INVALID_PARAMETER;
    // The section never grows. With a length of 6 there is room for 3 records, so of 5 given the
    // last two are left out; with fewer given than fit, the remaining places keep their contents.
    const uint32_t writable = count < length / 2 ? count : length / 2;
    for (uint32_t i = 0; i < writable; ++i) {
        // The word at `start` is the length, so record i has its id at start + 1 + 2i and its
        // value at start + 2 + 2i.
        image[start + 1 + 2 * i] = RecordWord(records + kRecordBytes * i, 0);
        image[start + 2 + 2 * i] = RecordWord(records + kRecordBytes * i, 1);
    }
    return VEK_SUCCESS;
}

// The device's values go into the image's records of the same id; device
// records the image lacks are dropped, image records the device lacks keep
// their values.
VEK_STATUS _VekVarnPreserveFeatureConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnPreserveFeatureConfig\n");
    uint32_t device_count = 0;
    VEK_STATUS status = _VekVarnReadNvmConfig(handle, nullptr, &device_count);
    // With no buffer given, VEK_NOT_ENOUGH_SPACE is the answer that means there are records to
    // carry over. Anything else goes back to the caller, including VEK_FEATURE_NOT_ENABLED_IN_HW
    // for a device without such records, and the image stays untouched.
    if (status != VEK_NOT_ENOUGH_SPACE) return status;
    auto* device = static_cast<uint8_t*>(VEK_ALLOCATE(kRecordBytes * device_count));
    if (device == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    uint8_t* held = nullptr;
    // This call lowers `device_count` to the records really converted, so the merge below does not
    // run into the unused end of the buffer.
    status = _VekVarnReadNvmConfig(handle, device, &device_count);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFeatureTrace, "Error: Cannot read ANVM Feature Configuration from device.\n");
    } else {
        uint32_t image_count = 0;
        status = _VekVarnReadNvmConfigFromBuffer(handle, image, image_words, nullptr, &image_count);
        // As with the device, the size query has to end in VEK_NOT_ENOUGH_SPACE to go on. An image
        // without a usable section skips the merge, and its status is what the caller gets.
        if (status == VEK_NOT_ENOUGH_SPACE) {
            held = static_cast<uint8_t*>(VEK_ALLOCATE(kRecordBytes * image_count));
            status = held == nullptr ? VEK_RESOURCE_ALLOCATION_FAILED
                                     : _VekVarnReadNvmConfigFromBuffer(handle, image, image_words, held, &image_count);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFeatureTrace, "Error: Cannot read ANVM Feature Configuration from image.\n");
            }
        }
        if (status == VEK_SUCCESS) {
            // For each device record the first image record with the same id takes the value. If
            // the device lists an id twice, the later value wins; if the image lists it twice,
            // only the first of the two is changed, because the search stops there.
            for (uint32_t d = 0; d < device_count; ++d) {
                const uint8_t* from = device + kRecordBytes * d;
                for (uint32_t i = 0; i < image_count; ++i) {
                    uint8_t* to = held + kRecordBytes * i;
                    // Bytes 0 and 1 are the id, and bytes 2 and 3 the value that is copied.
                    if (to[0] != from[0] || to[1] != from[1]) continue;
                    to[2] = from[2];
                    to[3] = from[3];
                    break;
                }
            }
            // `held` still has the image's order, which the write by position relies on.
            // `image_count` stops at the image's end marker, so the marker and the words after it
            // are not rewritten.
            status = _VekVarnWriteNvmConfigToBuffer(handle, image, image_words, held, image_count);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFeatureTrace, "Error: Feature Configuration preservation failed.\n");
            }
        }
    }
    VEK_FREE(device);
    VEK_FREE(held);
    return status;
}

// Not supported on this path: no argument is looked at and the outputs keep what the caller had in
// them.
VEK_STATUS _VekVarnReadNvmFeatureConfig(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint16_t, uint16_t*) {
    return VEK_NOT_IMPLEMENTED;
}

// The firmware takes the records from the host-interface memory after the
// 12-byte command block: byte 0 the command, bytes 1-2 the block's length
// with the records (big endian), byte 3 the default checksum, byte 4 what
// the records are (0 feature configuration, 1 immediate fields), bytes 8-9
// the records' length. The whole block is sent, so that the firmware finds
// the kind and length it reads there. Only the caller's bytes are written,
// and no more than the window holds.
VEK_STATUS _VekVarnWriteNvmConfiguration(VEK_ADAPTER_HANDLE handle, const uint8_t* buffer, uint32_t length,
                                         uint8_t kind) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnWriteNvmConfiguration\n");
    varn_hw* hw = HwOf(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr || length > kLargestConfiguration) return VEK_INVALID_PARAMETER;
    // The records have to be in the window before the command is sent, since the command is what
    // makes the firmware pick them up. Byte 0 of the buffer goes into the low bits of the first
    // register. A length of 6 takes two registers, the second with bytes 4 and 5 in its low half
    // and zeros above, so the caller's buffer is not read past its end.
    for (uint32_t at = 0; at < length; at += 4) {
        uint32_t word = 0;
        for (uint32_t i = 0; i < 4 && at + i < length; ++i) word |= static_cast<uint32_t>(buffer[at + i]) << (8 * i);
        VekWriteMacRegister32(handle, kHostData + at, word);
    }
    // For 0x100 bytes of records the total is 0x10C, so bytes 1 and 2 are 01 0C while bytes 8 and
    // 9 are 01 00. The two lengths differ by the block itself and must stay in step.
    const uint32_t total = length + kCommandBlockBytes;
    uint8_t block[kCommandBlockBytes] = {kNvmConfigurationCommand,
                                         static_cast<uint8_t>(total >> 8),
                                         static_cast<uint8_t>(total),
                                         0xFF,
                                         kind,
                                         0,
                                         0,
                                         0,
                                         static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length),
                                         0,
                                         0};
    uint32_t words[kCommandBlockBytes / 4];
    // The block is laid out by bytes, but the interface takes 32-bit words. Copying keeps the byte
    // order and gives the words their proper alignment.
    std::memcpy(words, block, sizeof(words));
    int32_t status = varn_host_interface_command(hw, words, sizeof(words), kHostTimeoutMs, false);
    // Getting the command across is not enough: the firmware's own status is asked for next, and a
    // failure of either step is reported as VEK_FLASH_WRITE_FAILED.
    if (status == VARN_SUCCESS) status = varn_get_hi_status(hw, nullptr);
    if (status != VARN_SUCCESS) {
        VekMaskedDebugPrint(kWriteTrace, "Failed to write byte 0x%X, breaking!\n", 0u);
        return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// Sends the records as kind 0; the last argument is ignored. The 16-bit length can still exceed
// the window, which the common function checks.
VEK_STATUS _VekVarnWriteNvmFeatureConfig(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t length, uint16_t) {
    return _VekVarnWriteNvmConfiguration(handle, buffer, length, 0);
}

// Same path as the feature configuration, with kind 1 telling the firmware that these are
// immediate fields.
VEK_STATUS _VekVarnWriteNvmImmediateFields(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint16_t length, uint16_t) {
    return _VekVarnWriteNvmConfiguration(handle, buffer, length, 1);
}

// The entries are found on the device; the value goes into the image when
// one is given, else into the NVM.
VEK_STATUS _VekVarnWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t id, uint16_t value, uint16_t* image,
                                       uint32_t image_words) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnWriteImmediateField\n");
    uint16_t pointer = 0;
    VEK_STATUS status = _VekVarnReadEeprom16(handle, kImmediatePointerWord, &pointer);
    if (status != VEK_SUCCESS) return status;
    // The whole word is compared here, and any other value is used as a word offset as it stands.
    if (pointer == kNoSection || pointer == kListEnd) {
        VekMaskedDebugPrint(kFeatureTrace, "ERROR: Invalid Immediate Field module pointer\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    uint16_t length = 0;
    status = _VekVarnReadEeprom16(handle, pointer, &length);
    if (status != VEK_SUCCESS) return status;
    // The length word at `pointer` counts words, and an entry is an id followed by its value. With
    // a pointer of 0x200 the third entry (i = 4) has its id at 0x205 and its value at 0x206. The
    // first matching id ends the search.
    for (uint32_t i = 0; i < length; i += 2) {
        uint16_t entry = 0;
        status = _VekVarnReadEeprom16(handle, pointer + 1 + i, &entry);
        if (status != VEK_SUCCESS) return status;
        if (entry != id) continue;
        const uint32_t target = pointer + 2 + i;
        if (image == nullptr) return VekWriteEeprom16(handle, target, value);
        // The offset was found on the device, so the image has to have its immediate fields at the
        // same place. This check keeps the write inside the image; it does not compare the id
        // stored there.
        if (target >= image_words) return VEK_FLASH_IMAGE_BAD;
        image[target] = value;
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kFeatureTrace, "ERROR: Did not found requested Immediate Field ID (0x%X)\n",
                        static_cast<unsigned>(id));
    return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
}

// ---- The external flash PHY ------------------------------------------------------------

// Four bytes per NVR read command; the PHY gets its interface back after
// every 1 KB. Ownership and semaphore are given back on every way out.
VEK_STATUS _VekVarnReadAquantiaPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                             VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering: %s\n", "_VekVarnReadAquantiaPhyFlashImage");
    varn_hw* hw = HwOf(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (buffer == nullptr && length != 0) return VEK_INVALID_PARAMETER;
    // Flash ownership is the outer lock and the PHY semaphore the inner one: ownership is held for
    // the whole read, while the semaphore is given up from time to time.
    VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyFlashTrace, "Waiting for NVR interface timeout.\n");
        VekReleasePhyFlashOwnership(handle);
        return status;
    }
    status = _VekAquantiaChangePhyNvrConfig(handle, 4, 1, 3);
    if (status == VEK_SUCCESS) {
        // The loop below sends no address with its commands, so setting the offset to 0 here is
        // what makes the data start at the beginning of the flash.
        status = _VekAquantiaSetPhyFlashOffset(handle, 0);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kPhyFlashTrace, "Can't set required offset for write.\n");
    }
    // Tried only if the setup worked. That way the error exit below never holds the semaphore and
    // has just the ownership to give back.
    if (status == VEK_SUCCESS && !TakePhySemaphore(hw)) {
        VekMaskedDebugPrint(kPhyFlashTrace, "Can't acquire PHY semaphore.\n");
        status = VEK_VARN_RESOURCE_BUSY;
    }
    if (status != VEK_SUCCESS) {
        VekReleasePhyFlashOwnership(handle);
        return status;
    }
    for (uint32_t at = 0; at < length; at += 4) {
        status = WriteNvr(hw, kNvrCommand, kFastRead);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kPhyFlashTrace, "Can't write command to NVR.");
            break;
        }
        // Both bits must be clear before the data registers are read; otherwise they might not yet
        // hold this command's four bytes.
        status = WaitForNvr(hw, kNvrExecute | kNvrBusy);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kPhyFlashTrace, "PHY flash read error.");
            break;
        }
        // The low register carries the first two bytes, each with the earlier byte in its low
        // half: low 0x2211 and high 0x4433 become 11 22 33 44.
        uint16_t low = 0;
        uint16_t high = 0;
        status = ReadNvr(hw, kNvrDataLow, &low);
        if (status == VEK_SUCCESS) status = ReadNvr(hw, kNvrDataHigh, &high);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kPhyFlashTrace, "Can't read data from PHY flash.");
            break;
        }
        // A length that is not a multiple of four ends inside the last unit.
        const uint8_t unit[4] = {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8),
                                 static_cast<uint8_t>(high), static_cast<uint8_t>(high >> 8)};
        for (uint32_t i = 0; i < 4 && at + i < length; ++i) buffer[at + i] = unit[i];
        // This also holds for at = 0, so the first pause comes after the first four bytes and the
        // next ones after the units at 1024, 2048 and so on.
        if (at % kSemaphorePauseBytes == 0) {
            GivePhySemaphore(hw);
            VekDelayMilliseconds(kSemaphorePauseMs);
            // When the semaphore cannot be taken again it is not ours to give back, so this exit
            // releases the ownership alone and bypasses the common end of the function.
            if (!TakePhySemaphore(hw)) {
                VekReleasePhyFlashOwnership(handle);
                return Failed(VARN_ERR_SWFW_SYNC);
            }
        }
        if (progress != nullptr && (at & 0xFF) == 0) {
            // The product is formed in 64 bits because at * 100 would overflow 32 bits from about
            // 43 million bytes on. `length` cannot be zero inside the loop. Unit 256 of a
            // 1024-byte read reports 25.
            progress(static_cast<uint8_t>(static_cast<uint64_t>(at) * 100 / length));
        }
    }
    // Each `break` above leaves with the semaphore held, so success and failure meet here. A
    // progress of 100 is reported only for a complete read.
    GivePhySemaphore(hw);
    if (progress != nullptr && status == VEK_SUCCESS) progress(100);
    VekReleasePhyFlashOwnership(handle);
    return status;
}

// One 256-byte page from `position` of the image, four bytes a command;
// bytes past the image's end are sent as 0xFF and never read.
VEK_STATUS _VekVarnWriteAquantiaPhyFlashPage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                             uint32_t position) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering: %s\n", "_VekVarnWriteAquantiaPhyFlashPage");
    varn_hw* hw = HwOf(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // `position` selects bytes of the image only. No flash address is sent from here, so the flash
    // offset has to be in place before the call.
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    if (!TakePhySemaphore(hw)) {
        VekMaskedDebugPrint(kPhyFlashTrace, "Can't acquire PHY semaphore.\n");
        status = VEK_VARN_RESOURCE_BUSY;
    } else {
        // The command depends on the device id in the handle's PHY flash information, which must
        // be filled in before a page is written.
        const uint16_t program = handle->PhyFlashInfo.DeviceId == kDataFlashDevice ? kBufferProgram : kProgram;
        // Kept in 64 bits so that a position near the top of the 32-bit range does not wrap to the
        // start of the image while the page is padded.
        uint64_t at = position;
        for (uint32_t k = 0; k < kPageBytes && status == VEK_SUCCESS; k += 4, at += 4) {
            // Indexes below `length` only, which fit the address space.
            auto byte = [image](uint64_t index) { return image[static_cast<size_t>(index)]; };
            // Starts as padding and is replaced only where the image has data. With a length of
            // 1027 and a position of 1024, the first unit sends bytes 1024 and 1025 in `low` and
            // 0xFF above byte 1026 in `high`; the remaining 63 units are 0xFFFF in both.
            uint16_t low = 0xFFFF;
            uint16_t high = 0xFFFF;
            if (at < length) {
                low = at + 1 < length ? static_cast<uint16_t>(byte(at + 1) << 8 | byte(at))
                                      : static_cast<uint16_t>(0xFF00 | byte(at));
            }
            if (at + 2 < length) {
                const uint16_t top = at + 3 < length ? byte(at + 3) : 0xFF;
                high = static_cast<uint16_t>(top << 8 | byte(at + 2));
            }
            // Both data registers are loaded before the command, because the command starts the
            // transfer of what they hold.
            status = WriteNvr(hw, kNvrDataLow, low);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kPhyFlashTrace, "Can't DataLow command to NVR.");
                break;
            }
            status = WriteNvr(hw, kNvrDataHigh, high);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kPhyFlashTrace, "Can't DataHi command to NVR.");
                break;
            }
            // A page is 64 commands. The first 63 carry the continue bit (0xC402 for the ordinary
            // part) and the last, at k = 252, goes without it (0xC002), which closes the page.
            const bool last = k + 4 == kPageBytes;
            status = WriteNvr(hw, kNvrCommand, last ? program : static_cast<uint16_t>(program | kContinue));
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kPhyFlashTrace, "Can't write command to NVR.");
                break;
            }
            // Only the execute bit is waited for between units, unlike in the read path. A failure
            // here ends the loop through its condition.
            status = WaitForNvr(hw, kNvrExecute);
            if (status != VEK_SUCCESS) VekMaskedDebugPrint(kPhyFlashTrace, "NVR command error.");
        }
        GivePhySemaphore(hw);
    }
    // Runs after the semaphore has been given back, and also when the write failed. A flash still
    // busy after 60 checks, with 59 pauses of 100 microseconds between them, returns VEK_TIMEOUT
    // in place of any earlier error.
    for (uint32_t poll = 0; _VekAquantiaIsPhyFlashBusy(handle); ++poll) {
        if (poll + 1 >= kFlashBusyPolls) return VEK_TIMEOUT;
        VekDelayMicroseconds(kFlashBusyPollUs);
    }
    return status;
}

// ---- Ownership ------------------------------------------------------------------------------

// The PHY semaphore is taken whatever else the synchronisation register
// shows: another owner's bits do not grant this one.
VEK_STATUS _VekVarnAcquirePhyInterfaceOwnership(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering: %s\n", "_VekVarnAcquirePhyInterfaceOwnership");
    varn_hw* hw = HwOf(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Ten attempts with 10 ms after each, the last included, so a semaphore that stays taken costs
    // at least 100 ms before VEK_TIMEOUT. On success it stays held until
    // _VekVarnReleasePhyInterfaceOwnership is called.
    for (uint32_t attempt = 0; attempt < kInterfaceTries; ++attempt) {
        if (TakePhySemaphore(hw)) return VEK_SUCCESS;
        VekDelayMilliseconds(kInterfaceTryMs);
    }
    VekMaskedDebugPrint(kOwnershipTrace, "Error: Unable to acquire SW semaphore\n");
    return VEK_TIMEOUT;
}

// Gives back the same mask that the acquire took. It does not check that the caller holds it, so
// the calls have to be paired.
VEK_STATUS _VekVarnReleasePhyInterfaceOwnership(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering: %s\n", "_VekVarnReleasePhyInterfaceOwnership");
    varn_hw* hw = HwOf(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    GivePhySemaphore(hw);
    return VEK_SUCCESS;
}

// The register-EEPROM PHY's EEPROM is arbitrated through the NVM's own
// ownership.
VEK_STATUS _VekVarnAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering: %s\n", "_VekVarnAcquirePhyFlashOwnership");
    // PHY flash access and NVM access exclude each other through this one ownership. A successful
    // call has to be matched by _VekVarnReleasePhyFlashOwnership.
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kOwnershipTrace,
                            "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
    }
    return status;
}

VEK_STATUS _VekVarnReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering: %s\n", "_VekVarnReleasePhyFlashOwnership");
    const VEK_STATUS status = VekReleaseFlashOwnership(handle);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kOwnershipTrace,
                            "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).\n");
    }
    return status;
}

// ---- Firmware status and version, overheating, PHY reset veto, thermal data ------------------

VEK_STATUS _VekQ503GetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* firmware_status) {
    // Starts as the answer for a missing output pointer or hardware structure, so those cases fall
    // through to the common trace and return.
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    varn_hw* hw = HwOf(handle);
    if (firmware_status != nullptr && hw != nullptr) {
        uint32_t fwsm = 0;
        status = VekReadMacRegister32(handle, varn_mval(hw, VARN_FWSM), &fwsm);
        // The result is 0 for a set valid bit and 1 for a clear one. If the register cannot be
        // read, the output is not written, so the status has to be checked first.
        if (status == VEK_SUCCESS && (fwsm & kFwsmValid) != 0) {
            VekMaskedDebugPrint(kWriteTrace, "Firmware is valid.\n");
            *firmware_status = 0;
        } else if (status == VEK_SUCCESS) {
            VekMaskedDebugPrint(kWriteTrace, "Firmware is corrupted!.\n");
            *firmware_status = 1;
        }
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kWriteTrace, "Error: _VekQ401GetFirmwareStatus returned %x\n", status);
    }
    return status;
}

// The version block sits in the firmware module (NVM word 0x0F, 4 KB
// units): its length word at byte 8, the date and revision words after the
// block's words.
VEK_STATUS _VekVarnGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    // `text` needs room for VARN_VERSION_TEXT_BYTES, the limit given to the formatter below.
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, kFirmwarePointerWord, &pointer);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kVersionNvmTrace, "Error reading eeprom");
        return status;
    }
    // Flash reads here use byte addresses, so the pointer is shifted by 12 after bit 15 is
    // dropped: 0x0012 and 0x8012 both give 0x12000.
    const uint32_t base = static_cast<uint32_t>(pointer & 0x7FFF) << 12;
    uint16_t length = 0;
    uint16_t date = 0;
    uint16_t extra = 0;
    uint16_t revision = 0;
    status = VekReadFlash16(handle, base + 8, &length);
    // The length counts words, hence the doubling. A length of 0x10 puts the date at base + 0x2A,
    // the next word at base + 0x2C and the revision at base + 0x2E. If the length read failed, the
    // address is computed but not used, since each later read depends on the status.
    const uint32_t block = base + 2u * length;
    if (status == VEK_SUCCESS) status = VekReadFlash16(handle, block + 10, &date);
    if (status == VEK_SUCCESS) status = VekReadFlash16(handle, block + 12, &extra);
    if (status == VEK_SUCCESS) status = VekReadFlash16(handle, block + 14, &revision);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_VERSION_FLASH, "Error reading flash");
        return status;
    }
    // The high byte is printed before the low byte: a date word of 0x0C1F shows as 12-31 and a
    // revision of 0x0105 as 1.5. Of the word between them only the low byte is used.
    VekPrintStringFormatted(text, VARN_VERSION_TEXT_BYTES, "DATE:%d-%d-%d REV:%d.%d", date >> 8, date & 0xFF,
                            extra & 0xFF, revision >> 8, revision & 0xFF);
    return VEK_SUCCESS;
}

// The external copper PHY reports its overheat stop in 0x1E:0xCC00 bit 14.
VEK_STATUS _VekQ503EmTCheckOverheating(VEK_ADAPTER_HANDLE handle, uint8_t* overheated) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekQ503EmTCheckOverheating");
    if (overheated == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t value = 0;
    // A failed read also sets the output to 0, so 0 means "not overheated" only together with a
    // successful status.
    const VEK_STATUS status = VekReadPhyRegister16Ex(handle, kNvrDevice, kAquantiaOvertemp, &value);
    *overheated = status == VEK_SUCCESS && (value & kAquantiaOvertempBit) != 0 ? 1 : 0;
    return status;
}

BOOLEAN _VekVarnCheckIfPhyResetIsBlocked(VEK_ADAPTER_HANDLE handle) {
    // Without this flag the register is not consulted and resets are allowed. A failed register
    // read is likewise answered with FALSE, so TRUE means that the veto bit was really seen set.
    if ((handle->InitFlags & kInitFlagPhyResetVeto) == 0) return FALSE;
    uint32_t value = 0;
    if (VekReadMacRegister32(handle, kMmngc, &value) != VEK_SUCCESS) return FALSE;
    return (value & kMmngcVeto) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekVarnReadThermalData(VEK_ADAPTER_HANDLE handle, void* thermal) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnReadThermalData");
    varn_hw* hw = HwOf(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The null test comes first, so the sensors are not queried without a place for the result.
    // Both cases give the same status.
    if (thermal == nullptr || varn_get_thermal_sensor_data(hw) != VARN_SUCCESS) return VEK_NOT_IMPLEMENTED;
    // `thermal` is untyped, so the caller's buffer must hold 12 bytes. The assertion stops the
    // build if the shared structure changes size, which would otherwise make the copy below
    // overrun that buffer or fill it only partly.
    static_assert(sizeof(hw->mac.thermal_sensor_data) == 12, "three sensors of four bytes");
    std::memcpy(thermal, hw->mac.thermal_sensor_data, sizeof(hw->mac.thermal_sensor_data));
    return VEK_SUCCESS;
}

}  // extern "C"
