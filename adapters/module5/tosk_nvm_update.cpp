// The 40-gigabit NVM update flows and the image writes that keep the
// device's configuration.
//
// An image is outside input: every word read from it goes through a
// bounds-checked accessor, and a structure that does not fit (a PFA, its
// TLVs, a PF-allocation table) refuses the image before anything is
// written.
#include "tosk_nvm_update.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/tosk_nvm.h"
#include "shared/tosk_protected_blocks.h"
#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_i.h"
#include "tosk_nvm_config.h"
#include "tosk_nvm_contents.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "tosk_registers.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_private.h"
#include "vek_slots.h"

namespace tosk_update {

// Writes whole NVM images while carrying over what belongs to the adapter: MAC addresses, feature
// configuration and PF allocation. _VekToskWriteSharedFlashImageEx finds the update type and calls
// the flat flow, the structured flow or one of two transitions, which rearrange the flash where
// needed and then end in the flat or structured flow. Preservation edits image words before they
// are written, so a caller's image buffer can be changed. The nvm_transition field tells the inner
// flows that they run inside a transition; the entry point clears it on every exit.
constexpr uint32_t kMinImageSize = 0x400000u;
constexpr uint32_t kEmpResetDelayRegister = 0xB8180u;
constexpr uint32_t kEmpResetDelayDuringUpdate = 31u;
// Counted in 16-bit words, so a full piece is 4096 bytes and its byte length fits the 16-bit
// parameter of the completion wait.
constexpr uint32_t kPieceWords = 2048u;
constexpr uint32_t kRearrangeAttempts = 3;
// One budget shared by the attempts. _VekToskRearrangeNvm adds 100 ms per poll, so 1800 polls use
// it up; the time taken by commands and by the pause between attempts is not counted.
constexpr uint32_t kRearrangeBudgetMs = 180000u;
constexpr uint32_t kRearrangePollMs = 100u;
constexpr uint32_t kRearrangeRetryWaitMs = 2000u;
constexpr uint32_t kPfaWord = 0x40u;
// Word offset at which the rebuilt PFA is written to the device's shadow RAM, whatever place word
// 0x40 of the image gives.
constexpr uint32_t kPfaDeviceWord = 0x6800u;
// The value of this word is the start of an area; the preservation code adds fixed steps of 4 and
// 5 words to it.
constexpr uint32_t kPfAllocationWord = 0x48u;
constexpr uint16_t kPxeVersionField = 0x4846u;
constexpr uint16_t kIbaCapabilitiesField = 0x5246u;
constexpr VEK_STATUS kNotImplemented = 0xC86A0003u;
// The rearrangement loop reads this answer of the event wait as work still going on, not as a
// failure.
constexpr VEK_STATUS kAqNothingReceived = 0xC86A2023u;
constexpr VEK_STATUS kOemPostUpdateFailed = 0xC86A0A02u;
constexpr VEK_STATUS kEepromReadFailure = 0xC86A2029u;
constexpr uint32_t kDebugDiagnosticFailures = 0x800000u;

#define UPD_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)
#define UPD_EE_MSG(...) VekMaskedDebugPrint(TOSK_DEBUG_EEPROM, __VA_ARGS__)

// A null callback is allowed. The percentage is cut to 8 bits, so callers have to keep it small.
void Report(VEK_PROGRESS_CALLBACK progress, uint32_t percent) {
    if (progress != nullptr) progress(static_cast<uint8_t>(percent));
}

VEK_TOSK_ADAPTER_INTERFACE* Block(VEK_ADAPTER_HANDLE handle) { return ToskPrivate(handle); }

// Without a private block the request is dropped and InTransition answers false, so the flow then
// runs as an ordinary update.
void SetTransition(VEK_ADAPTER_HANDLE handle, uint8_t value) {
    if (VEK_TOSK_ADAPTER_INTERFACE* block = Block(handle)) block->nvm_transition = value;
}

bool InTransition(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = Block(handle);
    return block != nullptr && block->nvm_transition != 0;
}

// A 16-bit little-endian value of an image; callers check the range.
uint16_t ImageWord(const uint8_t* image, uint32_t byte) {
    // Needs byte + 1 inside the buffer. Building the value from single bytes makes it independent
    // of alignment and host byte order: the bytes 4B 15 give 0x154B.
    return static_cast<uint16_t>(image[byte] | image[byte + 1] << 8);
}

// A null image with a count of 0 selects the device as the source, which is how DeviceWord uses
// the same call.
VEK_STATUS ReadWord(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value, const uint16_t* image,
                    uint32_t count) {
    return _VekToskReadNvmWordFromImageOrDevice(handle, word, value, image, count);
}

VEK_STATUS DeviceWord(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    return _VekToskReadNvmWordFromImageOrDevice(handle, word, value, nullptr, 0);
}

// Writes a module through the firmware, or the base driver in driverless mode.
VEK_STATUS UpdateModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data, uint32_t size) {
    // An empty slot is reported as kNotImplemented, so a module that cannot be written does not
    // pass as written.
    if (handle->Functions.UpdateFlashModule == nullptr) return kNotImplemented;
    return handle->Functions.UpdateFlashModule(handle, module, 0, data, size);
}

// The PFA of an image: where word 0x40 places it and its length; both must
// lie inside the image.
VEK_STATUS FindPfa(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count, uint16_t** pfa, uint32_t* words) {
    uint16_t at = 0;
    uint16_t length = 0;
    VEK_STATUS status = ReadWord(handle, kPfaWord, &at, image, count);
    if (status == VEK_SUCCESS) status = ReadWord(handle, at, &length, image, count);
    if (status != VEK_SUCCESS) return status;
    // The length word counts itself, so the PFA ends at at + length. With the PFA at 0x6800 and a
    // length of 0x100 the image needs 0x6900 words. The sum is taken in 64 bits and cannot wrap.
    if (length == 0 || uint64_t(at) + length > count) return VEK_EEPROM_IMAGE_BAD;
    *pfa = image + at;
    *words = length;
    return VEK_SUCCESS;
}

// The TLV type and words per entry of a MAC type in the PFA.
bool PfaMacPlace(uint32_t type, uint16_t* tlv_type, uint32_t* per_entry) {
    // Both tables are indexed by type - 1: type 4 lies in TLV 15 with four words per entry, the
    // others take three. Types 3 and 5 lead to TLV 1, the section that
    // _VekToskSetPfaImmediateField searches.
    static constexpr uint16_t kTypes[] = {17, 16, 1, 15, 1};
    static constexpr uint32_t kPerEntry[] = {3, 3, 3, 4, 3};
    // Has to come before the lookup, as type 0 would wrap to a huge index and type 6 would read
    // past the tables.
    if (type < 1 || type > 5) return false;
    *tlv_type = kTypes[type - 1];
    *per_entry = kPerEntry[type - 1];
    return true;
}

// The PFA section that holds MACs of this type, with the words an entry takes.
VEK_STATUS FindPfaMacTlv(uint16_t* pfa, uint32_t words, uint32_t type, uint32_t* per_entry, uint16_t** tlv,
                         uint16_t* length) {
    uint16_t tlv_type = 0;
    if (!PfaMacPlace(type, &tlv_type, per_entry)) {
        UPD_MSG("There is no place in PFA for selected MAC address.");
        return 1;
    }
    // The returned pointer is at the TLV's type word, so the data starts two words later, and
    // length counts the data words alone.
    const VEK_STATUS status = _VekToskFindPfaTlv(tlv_type, pfa, words, tlv, length);
    if (status != VEK_SUCCESS) UPD_MSG("There is no such section in PFA.");
    return status;
}

}  // namespace tosk_update

extern "C" {

// ---------------------------------------------------------------- PFA

VEK_STATUS _VekToskFindPfaTlv(uint16_t type, uint16_t* pfa, uint32_t words, uint16_t** tlv, uint16_t* length) {
    // 0xFFFF marks the end of the list, so it cannot be searched for as a type.
    if (type == 0xFFFF) return 1;
    if (pfa == nullptr || tlv == nullptr || length == nullptr) return 1;
    // Word 0 is the PFA's own length, so the walk starts at 1. Each TLV is a type word, a length
    // word and that many data words.
    uint32_t at = 1;
    while (at + 1 < words) {
        const uint16_t tlv_type = pfa[at];
        const uint16_t tlv_length = pfa[at + 1];
        if (tlv_type == 0xFFFF) return 1;
        // Every TLV must fit the PFA it lies in.
        if (tlv_length == 0 || tlv_length >= words || uint64_t(at) + 2 + tlv_length > words) {
            return VEK_EEPROM_IMAGE_BAD;
        }
        // The first match wins. The fit test has already passed, so a caller may use tlv[2] up to
        // tlv[1 + length], and there is at least one data word.
        if (tlv_type == type) {
            *tlv = pfa + at;
            *length = tlv_length;
            return VEK_SUCCESS;
        }
        // A TLV at word 1 with a length of 4 covers words 1 to 6, so the next one starts at 1 + 2
        // + 4 = 7.
        at += 2u + tlv_length;
    }
    // Reaching the end of the PFA without an end marker counts as not found, with the same result
    // as the marker gives.
    return 1;
}

// Changes the value of an existing pair and does not add one. If the id is absent the call returns
// 1 and the section stays as it was.
VEK_STATUS _VekToskSetPfaImmediateField(uint16_t* pfa, uint32_t words, uint16_t id, uint16_t value) {
    using namespace tosk_update;
    uint16_t* tlv = nullptr;
    uint16_t length = 0;
    VEK_STATUS status = _VekToskFindPfaTlv(1, pfa, words, &tlv, &length);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't find Immediate field in specified PFA module.");
        return status;
    }
    // Data: a pair count N, then N (id, value) pairs, all inside the TLV.
    uint16_t* data = tlv + 2;
    // This read comes before the length test but is within bounds, since _VekToskFindPfaTlv
    // refuses a TLV without data.
    const uint32_t pairs = data[0];
    // The count word and two words per pair must fit: 5 pairs need 11 data words. The count comes
    // from 16 bits, so the 32-bit product cannot overflow.
    if (length < 4 || 2u * pairs + 1 > length) return VEK_EEPROM_IMAGE_BAD;
    for (uint32_t i = 0; i < pairs; ++i) {
        uint16_t* pair = data + 1 + 2 * i;
        // An id of 0xFFFF is an unfilled slot, and the slots behind it are taken as unfilled too.
        if (pair[0] == 0xFFFF) {
            UPD_MSG("Immediate field area is not fully filled.");
            break;
        }
        if (pair[0] == id) {
            pair[1] = value;
            return VEK_SUCCESS;
        }
    }
    UPD_MSG("Can't find apropriate Immediate Field for MAC address.");
    return 1;
}

// Reads one MAC address from the device and stores it in the image's PFA as three 16-bit words.
// Port and serial addresses go into immediate fields found by id, the other types into their own
// TLV at a position computed from index. A failure midway can leave one or two of the words
// already changed.
VEK_STATUS _VekToskCopyMacAddressToPfa(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words, uint32_t type,
                                       uint32_t index) {
    using namespace tosk_update;
    uint32_t per_entry = 0;
    uint16_t* tlv = nullptr;
    uint16_t length = 0;
    VEK_STATUS status = FindPfaMacTlv(pfa, words, type, &per_entry, &tlv, &length);
    if (status != VEK_SUCCESS) return status;
    uint8_t mac[6] = {};
    status = _VekToskReadMacAddressByIndex(handle, type, mac, index);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't read selected MAC address.");
        return status;
    }
    uint16_t base = 0;
    // The id base is needed for these two types alone; for the others it stays 0 and is not used.
    if (type == TOSK_MAC_ADDR_PORT || type == TOSK_MAC_ADDR_PCIE_SERIAL) {
        if ((status = _VekToskGetMacAddressConfigIdBase(type, &base)) != VEK_SUCCESS) return status;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        // The first byte of each pair goes into the low half: an address that begins 02 1A gives
        // the word 0x1A02.
        const uint16_t word = static_cast<uint16_t>(mac[2 * k] | mac[2 * k + 1] << 8);
        if (type == TOSK_MAC_ADDR_PORT || type == TOSK_MAC_ADDR_PCIE_SERIAL) {
            // The ids fall as k rises, and each index has a block of ten. For index 1 the three
            // words get 12, 11 and 10 in the high byte, with the base in the low byte.
            const uint16_t id = static_cast<uint16_t>(((10 * index + 2 - k) << 8) | base);
            status = _VekToskSetPfaImmediateField(pfa, words, id, word);
            if (status != VEK_SUCCESS) return status;
            continue;
        }
        const uint32_t position = index * per_entry + k;
        // The position counts data words. Index 2 with four words per entry and k = 1 gives 2 * 4
        // + 1 = 9, which needs a TLV of at least ten data words and lands in tlv[11].
        if (position >= length) {
            UPD_MSG("Pointed MAC address is out of TLV.");
            return 1;
        }
        tlv[2 + position] = word;
    }
    return VEK_SUCCESS;
}

// Copies a whole table instead of single addresses. The device's table is read straight into the
// TLV's data, so both must have the same length.
VEK_STATUS _VekToskCopyMacTableToPfa(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words, uint32_t type) {
    using namespace tosk_update;
    uint32_t per_entry = 0;
    uint16_t* tlv = nullptr;
    uint16_t length = 0;
    VEK_STATUS status = FindPfaMacTlv(pfa, words, type, &per_entry, &tlv, &length);
    if (status != VEK_SUCCESS) return status;
    uint32_t first = 0;
    status = _VekToskGetMacAddressOffset(handle, type, 0, &first, nullptr, nullptr, 0);
    // An offset of 0 is taken as no table; it would also make first - 1 below wrap around.
    if (status != VEK_SUCCESS || first == 0) {
        UPD_MSG("Can't get MAC address table ofset from device.");
        return status != VEK_SUCCESS ? status : VEK_EEPROM_IMAGE_BAD;
    }
    uint16_t table_length = 0;
    if ((status = DeviceWord(handle, first - 1, &table_length)) != VEK_SUCCESS) return status;
    // The word just before the table holds its length. Demanding equality keeps the read inside
    // the TLV and prevents a table that mixes device and image entries.
    if (table_length != length) return VEK_EEPROM_IMAGE_BAD;
    return VekReadEepromBuffer16(handle, first, length, tlv + 2);
}

// The device is asked twice, first with a null array for the count and then for the items. Values
// are stored under ids that the image already holds; a device feature the image does not list is
// left out.
VEK_STATUS _VekToskCopyFeatureConfigFromDeviceToPfaBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words) {
    using namespace tosk_update;
    uint16_t* tlv = nullptr;
    uint16_t length = 0;
    VEK_STATUS status = _VekToskFindPfaTlv(0, pfa, words, &tlv, &length);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't find Feature Config in PFA from image.");
        return status;
    }
    uint32_t count = 0;
    status = _VekToskReadFeatureConfigFromDevice(handle, nullptr, &count);
    // A device without a feature configuration has nothing to carry over, so the update may go on.
    // Other read errors are returned.
    if (status == VEK_FEATURE_NOT_ENABLED_IN_HW) {
        UPD_MSG("No features to preserve.");
        return VEK_SUCCESS;
    }
    if (status != VEK_SUCCESS) {
        UPD_MSG("No preservation of Feature Configuration on device.");
        return status;
    }
    if (count == 0) return VEK_SUCCESS;
    std::vector<VEK_TOSK_FEATURE_CONFIG_ITEM> items(count);
    status = _VekToskReadFeatureConfigFromDevice(handle, items.data(), &count);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can' read feature configuration from device.");
        return status;
    }
    const uint32_t slots = length >= 4 ? (length - 4u) / 2u : 0u;
    uint16_t* data = tlv + 2;
    // The second read receives count by address and can change it, so the vector's size bounds the
    // loop as well.
    for (uint32_t n = 0; n < count && n < items.size(); ++n) {
        // The item bytes are high byte first, unlike the words of an image: 12 34 00 01 is id
        // 0x1234 with the value 0x0001.
        const uint16_t id = static_cast<uint16_t>(items[n].Bytes[0] << 8 | items[n].Bytes[1]);
        const uint16_t value = static_cast<uint16_t>(items[n].Bytes[2] << 8 | items[n].Bytes[3]);
        for (uint32_t i = 0; i < slots; ++i) {
            if (data[2 * i] == id) data[2 * i + 1] = value;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskCopyMfpConfigFromDeviceToPfaBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words) {
    using namespace tosk_update;
    uint16_t* tlv = nullptr;
    uint16_t length = 0;
    VEK_STATUS status = _VekToskFindPfaTlv(1, pfa, words, &tlv, &length);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't find Feature Config in PFA from image.");
        return status;
    }
    uint16_t* data = tlv + 2;
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        if (data[i] != 0x2C00) continue;
        uint16_t area = 0;
        if ((status = DeviceWord(handle, kPfAllocationWord, &area)) != VEK_SUCCESS) return status;
        return DeviceWord(handle, area + 4u, &data[i + 1]);
    }
    UPD_MSG("Can't find apropriate Immediate Field for MAC address.");
    return 1;
}

// ---------------------------------------------------------------- preservation

VEK_STATUS _VekToskPreserveFeatureConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    using namespace tosk_update;
    uint32_t count = 0;
    VEK_STATUS status = _VekToskReadFeatureConfigFromDevice(handle, nullptr, &count);
    // Passed back as it is and not turned into success; WriteShadowRamModule accepts this status
    // and continues.
    if (status == VEK_FEATURE_NOT_ENABLED_IN_HW) {
        UPD_MSG("Info: Feature Configuration pointer not set on device.");
        return status;
    }
    if (status != VEK_SUCCESS) {
        UPD_MSG("Error: Read of Feature Configuration on device fail.");
        return status;
    }
    if (count == 0) {
        UPD_MSG("Warning: Empty list of Feature Configuration on device.");
        return VEK_SUCCESS;
    }
    std::vector<VEK_TOSK_FEATURE_CONFIG_ITEM> device(count);
    if ((status = _VekToskReadFeatureConfigFromDevice(handle, device.data(), &count)) != VEK_SUCCESS) {
        UPD_MSG("Error: Cannot read ANVM Feature Configuration from device.");
        return status;
    }
    uint32_t image_count = 0;
    status = _VekToskReadFeatureConfigFromImage(handle, image, image_words, nullptr, &image_count);
    if (status != VEK_SUCCESS) {
        UPD_MSG("No preservation of Feature Configuration in image.");
        // An image without a readable feature list fails an ordinary update. Within a transition
        // it is accepted, and the image is left unchanged.
        if (!InTransition(handle)) return status;
        UPD_MSG("But there can be no such feature during transition.");
        return VEK_SUCCESS;
    }
    std::vector<VEK_TOSK_FEATURE_CONFIG_ITEM> items(image_count);
    // For a count of 0 the vector's data() may be null, which would turn the second call into
    // another count query.
    if (image_count != 0 &&
        (status = _VekToskReadFeatureConfigFromImage(handle, image, image_words, items.data(), &image_count)) !=
            VEK_SUCCESS) {
        UPD_MSG("Error: Cannot read ANVM Feature Configuration from image.");
        return status;
    }
    // Bytes 0 and 1 are the id, bytes 2 and 3 the value. The image decides which features exist: a
    // device item without a counterpart is dropped, and an image item the device lacks keeps the
    // image's value.
    for (uint32_t d = 0; d < count && d < device.size(); ++d) {
        for (uint32_t i = 0; i < image_count && i < items.size(); ++i) {
            if (items[i].Bytes[0] == device[d].Bytes[0] && items[i].Bytes[1] == device[d].Bytes[1]) {
                items[i].Bytes[2] = device[d].Bytes[2];
                items[i].Bytes[3] = device[d].Bytes[3];
            }
        }
    }
    if (image_count == 0) return VEK_SUCCESS;
    status = _VekToskWriteFeatureConfigToImage(handle, image, image_words, items.data(), image_count);
    if (status != VEK_SUCCESS) UPD_MSG("Error: Feature Configuration preservation failed.");
    return status;
}

// Carries over the word four past the area that word 0x48 points to, and then the allocation
// table. Each side is followed through its own pointers, so the areas may lie at different places.
// The single word is stored before the table is checked, so a failing call can leave the buffer
// partly changed; WriteShadowRamModule passes a copy and drops it on failure.
VEK_STATUS _VekToskPreservePfAllocation(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    using namespace tosk_update;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    if (_VekToskGetFlashProgrammingMode(handle) == 1) {
        UPD_MSG("Error: MFP configuration preservation not supported in Flash Blank mode.");
        return VEK_FEATURE_NOT_ENABLED_IN_HW;
    }
    UPD_MSG("Preserving PF Allocation and OEM Technology fields.");
    uint16_t image_area = 0;
    uint16_t device_area = 0;
    VEK_STATUS status = ReadWord(handle, kPfAllocationWord, &image_area, image, image_words);
    if (status == VEK_SUCCESS) status = DeviceWord(handle, kPfAllocationWord, &device_area);
    if (status != VEK_SUCCESS) return status;
    // For this pair of MAC type and subsystem vendor the image's own word stays in place. The
    // table below is still carried over.
    if (!(handle->MacType == 0x50001u && handle->SubsystemVendorId == 0x1137)) {
        const uint32_t at = image_area + 4u;
        // The pointer comes from the image, so the target is checked before the store. It is a
        // 16-bit value, so adding 4 in 32 bits cannot wrap.
        if (at >= image_words) return VEK_EEPROM_IMAGE_BAD;
        uint16_t value = 0;
        if ((status = DeviceWord(handle, device_area + 4u, &value)) != VEK_SUCCESS) return status;
        image[at] = value;
    }
    // The table: at I + w(I) with I = w(0x48) + 5, its length first.
    const uint32_t image_index = image_area + 5u;
    // If word 0x48 holds 0x100, the index is 0x105; if word 0x105 then holds 0x20, the table's
    // length is at 0x125 and its entries start at 0x126.
    const uint32_t device_index = device_area + 5u;
    uint16_t image_step = 0;
    uint16_t device_step = 0;
    uint16_t image_length = 0;
    uint16_t device_length = 0;
    status = ReadWord(handle, image_index, &image_step, image, image_words);
    if (status == VEK_SUCCESS) status = ReadWord(handle, image_index + image_step, &image_length, image, image_words);
    if (status == VEK_SUCCESS) status = DeviceWord(handle, device_index, &device_step);
    if (status == VEK_SUCCESS) status = DeviceWord(handle, device_index + device_step, &device_length);
    if (status != VEK_SUCCESS) return status;
    const uint32_t image_table = image_index + image_step;
    // The length word and the entries must lie inside the image, because the read at the end
    // stores image_length words directly into it.
    if (uint64_t(image_table) + 1 + image_length > image_words) {
        UPD_MSG("Error: Incorrect pointer to PF allocations.");
        return VEK_EEPROM_IMAGE_BAD;
    }
    // With different lengths the image keeps its own table, and the result is still success, so
    // the update goes on.
    if (image_length != device_length) {
        UPD_MSG("Error: Can not preserve PF allocations, size mismatch.");
        return VEK_SUCCESS;
    }
    if (image_length == 0) return VEK_SUCCESS;
    return VekReadEepromBuffer16(handle, device_index + device_step + 1u, image_length, image + image_table + 1);
}

namespace {

// Carries words 0x32 and 0x33 of the current shadow RAM into two immediate fields of the PFA. Both
// ids must already exist in the PFA, otherwise the call fails.
VEK_STATUS KeepPxeInTransitionToFlat(VEK_ADAPTER_HANDLE handle, uint16_t* pfa, uint32_t words,
                                     const uint16_t* current, uint32_t current_words, uint32_t flags) {
    using namespace tosk_update;
    if ((flags & 0x40u) == 0) {
        UPD_MSG("Don't preserve PXE version and IBA capabilities.");
        return VEK_SUCCESS;
    }
    uint16_t pxe = 0;
    uint16_t iba = 0;
    // Reads the caller's copy of the shadow RAM if there is one, and the device if current is
    // null.
    VEK_STATUS status = ReadWord(handle, 0x32, &pxe, current, current_words);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't read PXE version from device.");
        return status;
    }
    if ((status = _VekToskSetPfaImmediateField(pfa, words, kPxeVersionField, pxe)) != VEK_SUCCESS) return status;
    if ((status = ReadWord(handle, 0x33, &iba, current, current_words)) != VEK_SUCCESS) {
        UPD_MSG("Can't read IBA capabilities from device.");
        return status;
    }
    return _VekToskSetPfaImmediateField(pfa, words, kIbaCapabilitiesField, iba);
}

}  // namespace

// Fills the image's PFA with the device's values, then writes that PFA to the device's shadow RAM
// and brings the checksum up to date. Flag 0x02 leaves out the MAC addresses and 0x08 the feature
// configuration; the PFA is written even with both set. The words are changed in place, and
// _VekToskTransitionToFlatNvm copies them back into its byte image.
VEK_STATUS _VekToskPreserveFieldsInTransitionToFlat(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint16_t* image,
                                                    uint32_t image_words) {
    using namespace tosk_update;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    uint16_t* pfa = nullptr;
    uint32_t words = 0;
    VEK_STATUS status = FindPfa(handle, image, image_words, &pfa, &words);
    if (status != VEK_SUCCESS) return status;
    if ((flags & 0x02u) == 0) {
        if ((status = _VekToskCopyMacAddressToPfa(handle, pfa, words, TOSK_MAC_ADDR_PCIE_SERIAL, 0)) != VEK_SUCCESS) {
            UPD_MSG("Can't preserve Serial MAC address.");
            return status;
        }
        // The ports 0 to 3 use the high id bytes 0 to 2, 10 to 12, 20 to 22 and 30 to 32 of the
        // immediate fields.
        for (uint32_t port = 0; port < 4; ++port) {
            if ((status = _VekToskCopyMacAddressToPfa(handle, pfa, words, TOSK_MAC_ADDR_PORT, port)) != VEK_SUCCESS) {
                UPD_MSG("Can't preserve Port MAC addresses.");
                return status;
            }
        }
        static constexpr struct {
            uint32_t type;
            const char* failure;
        } kTables[] = {{TOSK_MAC_ADDR_LAN, "Can't preserve PF MAC addresses."},
                       {TOSK_MAC_ADDR_BMC, "Can't preserve Manageability MAC addresses."},
                       {TOSK_MAC_ADDR_SAN, "Can't preserve SAN MAC addresses."}};
        // These types are copied as whole tables, so the number of addresses need not be known
        // here.
        for (const auto& table : kTables) {
            if ((status = _VekToskCopyMacTableToPfa(handle, pfa, words, table.type)) != VEK_SUCCESS) {
                UPD_MSG("%s", table.failure);
                return status;
            }
        }
    }
    if ((flags & 0x08u) == 0) {
        if ((status = _VekToskCopyFeatureConfigFromDeviceToPfaBuffer(handle, pfa, words)) != VEK_SUCCESS) {
            UPD_MSG("Can't preserve Feature Configuration.");
            return status;
        }
    }
    uint16_t device_pfa = 0;
    if ((status = DeviceWord(handle, kPfaWord, &device_pfa)) != VEK_SUCCESS) {
        UPD_MSG("Can't read PFA offset from device.");
        return status;
    }
    // Has to follow the copies above, so that the shadow RAM receives the device's preserved
    // values and not the image's defaults.
    if ((status = VekWriteEepromBuffer16(handle, kPfaDeviceWord, words, pfa)) != VEK_SUCCESS) {
        UPD_MSG("Can't write PFA to Shadow RAM.");
        return status;
    }
    // Comes after the PFA write because the checksum must cover the new words; a failure here is
    // the result of the whole call.
    if ((status = VekUpdateEepromChecksum(handle)) != VEK_SUCCESS) {
        UPD_MSG("Can't commit Shadowe RAM with PFA to flash.");
    }
    return status;
}

VEK_STATUS _VekToskPreserveFieldsInTransitionToStructured(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint16_t* image,
                                                          uint32_t image_words) {
    using namespace tosk_update;
    // With flag 0x02 the image's own MAC addresses stay and there is nothing to do. Otherwise the
    // device's addresses are the one thing carried over at this step.
    if ((flags & 0x02u) != 0) return VEK_SUCCESS;
    const VEK_STATUS status = _VekToskWriteMacAddressToImage(handle, image, image_words);
    if (status != VEK_SUCCESS) UPD_MSG("%s: Can not update image to write", __func__);
    return status;
}

// ---------------------------------------------------------------- shadow-RAM image writes

VEK_STATUS _VekToskWritePointersToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    using namespace tosk_update;
    // These words are overwritten with the device's values, so that the shadow RAM still points to
    // where the modules lie now. The image's own pointers could name places that hold something
    // else on this device.
    static constexpr uint16_t kPointers[] = {0x03, 0x04, 0x05, 0x09, 0x0B, 0x0C, 0x0E, 0x0F, 0x40, 0x46};
    for (uint16_t word : kPointers) {
        // This MAC has no pointer in word 0x03, the same exception as in
        // _VekToskIsShadowRamWordAPointer.
        if (word == 0x03 && handle->MacType == VEK_MAC_TOSK_SDM_PF) continue;
        if (word >= image_words) continue;
        uint16_t value = 0;
        const VEK_STATUS status = DeviceWord(handle, word, &value);
        if (status != VEK_SUCCESS) return status;
        image[word] = value;
    }
    return VEK_SUCCESS;
}

// Passes FALSE for keep_image_pointers, so the device's pointers replace those of the image.
VEK_STATUS _VekToskWriteShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                       BOOLEAN keep_image_mac, uint16_t* current) {
    return VekWriteSharedEepromImage(handle, image, image_words, keep_image_mac, FALSE, current);
}

// Puts the device's MAC addresses and pointers into the image unless told to keep the image's own,
// then writes it in pieces. A refused piece is written word by word, stepping over read-only
// words. The optional current copy serves this fallback, where words that are already equal are
// skipped; accepted pieces are written whole.
VEK_STATUS _VekToskWriteSharedShadowRamImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             BOOLEAN keep_image_mac, BOOLEAN keep_image_pointers,
                                             uint16_t* current) {
    using namespace tosk_update;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if ((handle->InitFlags & TOSK_INIT_NVM) == 0) {
        UPD_MSG("%s: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.",
                __func__);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    VEK_STATUS status = VEK_SUCCESS;
    if (!keep_image_mac && (status = _VekToskWriteMacAddressToImage(handle, image, image_words)) != VEK_SUCCESS) {
        UPD_MSG("%s: Can not update image to write", __func__);
        return status;
    }
    if (!keep_image_pointers && (status = _VekToskWritePointersToImage(handle, image, image_words)) != VEK_SUCCESS) {
        return status;
    }
    uint32_t sr_size = 0;
    VEK_STATUS written = VekGetEepromSize(handle, &sr_size);
    // An image longer than the shadow RAM is cut to its size; a shorter one leaves the words past
    // its end out of the piece loop.
    const uint32_t total = std::min(image_words, sr_size);
    std::vector<uint16_t> piece(kPieceWords);
    for (uint32_t done = 0; written == VEK_SUCCESS && done < total;) {
        const uint32_t words = std::min(total - done, kPieceWords);
        std::copy(image + done, image + done + words, piece.begin());
        if ((written = VekAcquireFlashOwnership(handle, TRUE)) != VEK_SUCCESS) break;
        (void)_VekToskWaitForAqEvent(handle, 0, 0, nullptr, 0);
        if (tosk_write_nvm_aq(hw, 0, done, static_cast<uint16_t>(words), piece.data(), false) == TOSK_SUCCESS) {
            // The event counts bytes: the second full piece is awaited at offset 4096 with a
            // length of 4096, a last piece of 100 words with a length of 200.
            written = _VekToskWaitForNvmUpdateCompletion(handle, 0, 0, done * 2, static_cast<uint16_t>(words * 2));
            (void)VekReleaseFlashOwnership(handle);
        } else {
            (void)VekReleaseFlashOwnership(handle);
            for (uint32_t i = 0; i < words && written == VEK_SUCCESS; ++i) {
                // An equal word needs no write, which saves a command and a completion wait.
                // Without a current copy each word of the piece is written.
                if (current != nullptr && current[done + i] == piece[i]) continue;
                // Ownership is already released at this point, since the word writer takes its
                // own.
                written = VekWriteEeprom16(handle, done + i, piece[i]);
                if (written == VEK_TOSK_RO_WORD_WRITE) written = VEK_SUCCESS;
            }
        }
        done += words;
    }
    // The checksum is brought up to date in every case; a write that
    // stopped early still reports why.
    status = VekUpdateEepromChecksum(handle);
    return written != VEK_SUCCESS ? written : status;
}

namespace {

constexpr uint32_t kBaseDriverPage = 4096u;
constexpr uint32_t kBaseDriverWordPage = 0xF000u;  // written word by word like the first page
constexpr uint32_t kEmpVersionByte = 968u;

// One base-driver write of the shadow RAM (module 0), busy answers retried
// every 100 ms for up to 180 s, then the driver's state awaited.
VEK_STATUS BaseDriverPiece(VEK_ADAPTER_HANDLE handle, bool* first, uint32_t offset, const uint8_t* data,
                           uint32_t length, uint32_t step_us) {
    UPD_EE_MSG("Write offset: 0x%X, data size %d.", offset, static_cast<int>(length));
    // The kinds match TOSK_NVM_TRANSACTION_FIRST and TOSK_NVM_TRANSACTION_MIDDLE; the kind for a
    // last piece is not sent from here.
    const uint32_t transaction = *first ? 0u : 1u;
    VEK_STATUS status = ToskWhileBaseDriverBusy(
        [&] { return _VekBaseDriverWriteNvm(handle, transaction, 0, 0, offset, data, length); });
    // A refused piece leaves first set, so the next piece that is tried still opens the
    // transaction.
    if (status != VEK_SUCCESS) return status;
    *first = false;
    return _VekToskBaseDriverWaitForStatus(handle, 4000, step_us);
}

}  // namespace

// Writes the image through the operating system's driver in pages of 4096 bytes. Two fixed pages,
// and pages the driver rejects as protected, go word by word, where words can be passed over one
// at a time. The flag first is handed from piece to piece, so the pages and single words belong to
// one transaction.
VEK_STATUS _VekToskBaseDriverWriteSharedEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                    BOOLEAN keep_image_mac, BOOLEAN keep_image_pointers,
                                                    uint16_t* current) {
    using namespace tosk_update;
    (void)keep_image_pointers;
    if ((handle->InitFlags & TOSK_INIT_NVM) == 0) {
        UPD_MSG("%s: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init level.",
                __func__);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    uint32_t version = 0;
    VEK_STATUS status = _VekToskGetFlashFwVersion(handle, &version);
    uint8_t raw[4] = {};
    if (status == VEK_SUCCESS) status = VekReadFlashModule(handle, TOSK_MODULE_EMP_IMAGE, kEmpVersionByte, raw, 4);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't read flash module.");
        return status;
    }
    // Bytes 0 and 1 form the high half and bytes 2 and 3 the low half, each low byte first: 06 00
    // 01 80 gives 0x00068001. The pointer test in the word loop takes this version.
    version = uint32_t(raw[0] | raw[1] << 8) << 16 | uint32_t(raw[2] | raw[3] << 8);
    UPD_MSG("FW version from flash: %X.", version);
    if (!keep_image_mac && (status = _VekToskWriteMacAddressToImage(handle, image, image_words)) != VEK_SUCCESS) {
        UPD_MSG("%s: Can not update image to write", __func__);
        return status;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(image);
    const uint32_t total = image_words * 2u;
    bool first = true;
    uint32_t failed_at = 0;
    for (uint32_t page = 0; page < total && status == VEK_SUCCESS; page += kBaseDriverPage) {
        const uint32_t length = std::min(total - page, kBaseDriverPage);
        // These are byte offsets, so the page at 0xF000 starts with word 0x7800.
        bool word_mode = page == 0 || page == kBaseDriverWordPage;
        if (!word_mode) {
            status = BaseDriverPiece(handle, &first, page, bytes + page, length, 20000);
            if (status == VEK_FLASH_REGION_PROTECTED) {
                UPD_EE_MSG("Read Only word detected on page at address %d, switch to writing word by word.",
                           static_cast<int>(page));
                word_mode = true;
                // The refusal is not an error of the update. Status must be reset, or the word
                // loop below would not run over this page.
                status = VEK_SUCCESS;
            }
            failed_at = page;
        }
        // The test at + 1 keeps a whole word inside the page. Outside word mode the loop does not
        // run at all.
        for (uint32_t at = page; word_mode && at + 1 < page + length && status == VEK_SUCCESS; at += 2) {
            const uint32_t word = at / 2;
            if (current != nullptr && current[word] == image[word]) continue;
            // Pointer words keep the device's value, whatever the image holds.
            if (_VekToskIsFlashModulePointer(handle, version, word)) continue;
            // Recorded before the write, so that the message after the loop gives the byte offset
            // of the word that failed.
            failed_at = at;
            status = BaseDriverPiece(handle, &first, at, bytes + at, 2, 1000);
            // The read-only word that sent the page here keeps its value.
            if (status == VEK_FLASH_REGION_PROTECTED) status = VEK_SUCCESS;
        }
    }
    // The driver's write is closed before the error is returned, and the checksum is not updated
    // on this path.
    if (status != VEK_SUCCESS) {
        (void)_VekToskBaseDriverCloseWrite(handle, TOSK_MODULE_SHADOW_RAM);
        UPD_EE_MSG("Error: Can not write Shadow RAM, offset: %d.", static_cast<int>(failed_at));
        return status;
    }
    if ((status = VekUpdateEepromChecksum(handle)) != VEK_SUCCESS) {
        UPD_EE_MSG("Error: Can not update Shadow RAM checksum in flash.");
    }
    return status;
}

// Prepares the image for a memory buffer instead of the device. The device's MAC addresses are put
// in unless the image's are kept, but the pointers stay those of the image. The smaller of the two
// sizes is copied, and the rest of a longer destination is left as it was.
VEK_STATUS _VekToskWriteShadowRamImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               BOOLEAN keep_image_mac, uint16_t* destination,
                                               uint32_t destination_words) {
    if (image == nullptr || destination == nullptr) return VEK_EEPROM_IMAGE_BAD;
    if (!keep_image_mac && _VekToskWriteMacAddressToImage(handle, image, image_words) != VEK_SUCCESS) {
        return VEK_TOSK_PRESERVATION_FAILED;
    }
    std::copy(image, image + std::min(image_words, destination_words), destination);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- protected blocks

VEK_STATUS _VekToskKeepConfigInTransitionToFlat(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                const uint16_t* current, uint32_t flags) {
    using namespace tosk_update;
    if ((flags & 0x40u) == 0) {
        UPD_MSG("Don't preserve PXE version and IBA capabilities.");
        return VEK_SUCCESS;
    }
    uint16_t* pfa = nullptr;
    uint32_t words = 0;
    const VEK_STATUS status = FindPfa(handle, image, image_words, &pfa, &words);
    if (status != VEK_SUCCESS) return status;
    // Without a current copy the count is 0 and the image null, which makes the reads go to the
    // device.
    return KeepPxeInTransitionToFlat(handle, pfa, words, current, current != nullptr ? image_words : 0, flags);
}

// Carries the protected blocks of the current shadow RAM into the image: it lists the blocks on
// both sides, compares their number and sizes, reads the current contents and writes them into the
// image. The image is not changed by this until the whole list matches. A flat update returns at
// once; its flow gives the module update a preservation level instead.
VEK_STATUS _VekToskWriteShadowRamImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                 BOOLEAN write, uint16_t* current, uint32_t mask,
                                                 void* prepared, uint32_t prepared_count) {
    using namespace tosk_update;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t type = 0;
    VEK_STATUS status = _VekToskGetRequiredUpdateType(handle, &type, reinterpret_cast<uint8_t*>(image),
                                                      image_words * 2u);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't retrieve required update type.");
        return status;
    }
    if (type == TOSK_UPDATE_FLAT) return VEK_SUCCESS;
    // From here to the release the steps record errors in status and do not return, so that
    // ownership is given back on each path.
    if ((status = VekAcquireFlashOwnership(handle, TRUE)) != VEK_SUCCESS) return status;
    const uint32_t current_words = current != nullptr ? image_words : 0;
    std::vector<tosk_protected_block> fresh;
    std::vector<tosk_protected_block> kept;
    std::vector<std::vector<uint16_t>> saved;
    auto* given = static_cast<tosk_protected_block*>(prepared);
    if (given != nullptr) {
        // Prepared blocks describe both sides, so the comparisons below hold from the start. The
        // list is copied, and the caller's array does not receive the pointers set later.
        fresh.assign(given, given + prepared_count);
        kept.assign(given, given + prepared_count);
    } else {
        uint32_t count = 0;
        // A null array asks for the count, and the second call fills an array of that length.
        // Finding no block for this mask is reported as not implemented.
        if (tosk_get_protected_blocks(hw, nullptr, &count, mask, image, image_words) != TOSK_SUCCESS || count == 0) {
            status = VEK_NOT_IMPLEMENTED;
        } else {
            fresh.resize(count);
            if (tosk_get_protected_blocks(hw, fresh.data(), &count, mask, image, image_words) != TOSK_SUCCESS) {
                UPD_MSG("Error: Cannot read new EEPROM blocks!");
                status = kEepromReadFailure;
            }
        }
        uint32_t current_count = 0;
        if (status == VEK_SUCCESS &&
            (tosk_get_protected_blocks(hw, nullptr, &current_count, mask, current, current_words) != TOSK_SUCCESS ||
             current_count == 0)) {
            status = VEK_NOT_IMPLEMENTED;
        }
        if (status == VEK_SUCCESS) {
            kept.resize(current_count);
            if (tosk_get_protected_blocks(hw, kept.data(), &current_count, mask, current, current_words) !=
                TOSK_SUCCESS) {
                UPD_MSG("Error: Cannot read current EEPROM blocks!");
                status = kEepromReadFailure;
            }
        }
    }
    if (status == VEK_SUCCESS && fresh.size() != kept.size()) {
        UPD_MSG("Cannot merge config data with new EEPROM image!");
        status = VEK_TOSK_CANNOT_MERGE_IMAGES;
    }
    for (size_t i = 0; status == VEK_SUCCESS && i < kept.size(); ++i) {
        // Blocks are paired by position, so a different size would put one block's configuration
        // into words that belong to something else.
        if (fresh[i].size != kept[i].size) {
            UPD_MSG("Block size mismatch at block %d!", static_cast<int>(i));
            status = VEK_TOSK_CANNOT_MERGE_IMAGES;
        }
    }
    if (status == VEK_SUCCESS) {
        // saved owns the contents, and both block lists hold plain pointers into it, so it must
        // live unchanged until the write below is done.
        saved.resize(kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            saved[i].assign(kept[i].size, 0);
            kept[i].saved = saved[i].data();
        }
        if (tosk_read_protected_blocks(hw, kept.data(), static_cast<uint32_t>(kept.size()), current, current_words) !=
            TOSK_SUCCESS) {
            UPD_MSG("Error: Cannot read current EEPROM blocks content!");
            status = kEepromReadFailure;
        }
    }
    if (status == VEK_SUCCESS) {
        // The image's blocks keep their own places and take the contents of the current ones, so a
        // block may lie at different offsets on the two sides.
        for (size_t i = 0; i < fresh.size(); ++i) fresh[i].saved = kept[i].saved;
        if (tosk_write_protected_blocks(hw, fresh.data(), static_cast<uint32_t>(fresh.size()), image, image_words) !=
            TOSK_SUCCESS) {
            UPD_MSG("Error: Cannot write current EEPROM blocks content!");
            status = kEepromReadFailure;
        }
    }
    (void)VekReleaseFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    // Bit 0x40 of mask decides in this call whether the PXE and IBA words are carried over.
    if (type == TOSK_UPDATE_TO_FLAT) {
        status = _VekToskKeepConfigInTransitionToFlat(handle, image, image_words, current, mask);
        if (status != VEK_SUCCESS) return status;
    }
    // The transition types are not written here, whatever write says. FALSE takes the MAC
    // addresses from the device, and TRUE keeps the image's pointers.
    if (write && type != TOSK_UPDATE_TO_FLAT && type != TOSK_UPDATE_TO_STRUCTURED) {
        status = VekWriteSharedEepromImage(handle, image, image_words, FALSE, TRUE, current);
    }
    return status;
}

// ---------------------------------------------------------------- flows

VEK_STATUS _VekToskWriteFlatFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t flags,
                                       VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_update;
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    // In an ordinary update the option ROM goes first and the NVM bank second; a transition turns
    // the order round. The flag is cleared as soon as it is read, so it affects this one call.
    VEK_FLASH_MODULE order[2] = {TOSK_MODULE_OPTION_ROM, TOSK_MODULE_NVM_BANK};
    if (InTransition(handle)) {
        SetTransition(handle, 0);
        std::swap(order[0], order[1]);
    }
    uint8_t preservation = 2;
    const bool no_mac = (flags & 0x2u) != 0;
    const bool no_config = (flags & 0x8u) != 0;
    // Level 2 is full preservation, 1 partial and 0 none. With PF allocation skipped, both 0x2 and
    // 0x8 are needed for 0, otherwise the level is 1. Without that skip, either flag lowers the
    // level to 1 and 0 cannot be reached.
    if ((flags & TOSK_UPDATE_SKIP_PF_ALLOCATION) != 0) {
        preservation = no_mac && no_config ? 0 : 1;
    } else {
        preservation = no_mac || no_config ? 1 : 2;
    }
    UPD_MSG(preservation == 0   ? "No preservation selected.\n"
            : preservation == 1 ? "Partial preservation selected.\n"
                                : "Full preservation selected\n");
    const bool driverless = VekIsDriverlessMode() != FALSE;
    for (unsigned n = 0; n < 2 && status == VEK_SUCCESS; ++n) {
        const VEK_FLASH_MODULE module = order[n];
        UPD_MSG("Updating module 0x%X.\n", module);
        uint8_t* data = nullptr;
        uint32_t size = 0;
        // The module is looked up even if the option ROM is to be skipped, so an image without it
        // fails either way.
        status = VekGetModuleFromComboImage(handle, module, image, image_size, &data, &size);
        if (status != VEK_SUCCESS) {
            UPD_MSG("ERROR 0x%X: Cannot get module %d from image\n", status, module);
            break;
        }
        if (!(module == TOSK_MODULE_OPTION_ROM && (flags & TOSK_UPDATE_SKIP_OPTION_ROM) != 0)) {
            status = driverless
                         ? _VekToskBaseDriverUpdateFlashModuleEx(handle, module, preservation, FALSE, data, size)
                         : _VekToskUpdateFlashModuleEx(handle, module, preservation, 0, data, size);
            if (status != VEK_SUCCESS) {
                UPD_MSG("ERROR 0x%X: Failed updating module %d\n", status, module);
                break;
            }
        }
        Report(progress, n == 0 ? 50 : 100);
    }
    if (status == VEK_SUCCESS) {
        // required_reset comes from the NVM bank's completion event. The two reset statuses differ
        // from VEK_SUCCESS although the modules were written, so callers must tell them from
        // failures, as _VekToskTransitionToFlatNvm does.
        const VEK_TOSK_ADAPTER_INTERFACE* block = Block(handle);
        const uint16_t reset = block != nullptr ? block->required_reset : 0;
        if (reset == 1) status = VEK_TOSK_POWER_CYCLE_NEEDED;
        else if (reset == 2) status = VEK_TOSK_REBOOT_NEEDED;
    }
    (void)_VekToskReleaseToolsAq(handle);
    return status;
}

// Writes the image's EMP firmware ahead of the other modules if three conditions hold: the word at
// byte 644 is 0x154B, the low 30 bits of the module id are 1, and the image's firmware version
// equals the running one. If one does not hold, the call succeeds without writing.
VEK_STATUS _VekToskPreUpdateEmpImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size) {
    using namespace tosk_update;
    uint32_t fpa = 0;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    VEK_STATUS status = _VekToskGetModuleFpaType(handle, TOSK_MODULE_EMP_IMAGE, &fpa);
    if (status == VEK_SUCCESS) status = VekGetModuleFromComboImage(handle, fpa, image, image_size, &data, &size);
    if (status != VEK_SUCCESS) {
        UPD_MSG("ERROR 0x%X: Cannot get ShadowRAM module from image\n", status);
        return status;
    }
    constexpr uint32_t kDeviceId = 644;
    constexpr uint32_t kLadModuleId = 60;
    constexpr uint32_t kVersion = 968;
    // The version at byte 968 is the furthest field, so 972 bytes cover the reads that follow.
    if (size < kVersion + 4) return VEK_FLASH_IMAGE_BAD;
    if (ImageWord(data, kDeviceId) != 0x154B) {
        UPD_MSG("Double Update not applicable - DID not equal to 0x154B\n");
        return VEK_SUCCESS;
    }
    const uint32_t lad = ImageWord(data, kLadModuleId) | uint32_t(ImageWord(data, kLadModuleId + 2)) << 16;
    // The top two bits are ignored, so 0x40000001 passes as well as 0x00000001.
    if ((lad & 0x3FFFFFFFu) != 1) {
        UPD_MSG("Double Update not applicable - LAN Module ID not equal to 0x1\n");
        return VEK_SUCCESS;
    }
    // The high word comes first: the words 0x0006 and 0x8001 give 0x00068001, to be compared with
    // the running version.
    const uint32_t image_version = uint32_t(ImageWord(data, kVersion)) << 16 | ImageWord(data, kVersion + 2);
    uint32_t running = 0;
    if ((status = _VekToskGetFlashFwVersion(handle, &running)) != VEK_SUCCESS) {
        UPD_MSG("ERROR 0x%X: Could not read FW Version for module EMP Image\n", status);
        return status;
    }
    if (image_version != running) {
        UPD_MSG("WARNING: transition FW version do not match running FW version.\n");
        return VEK_SUCCESS;
    }
    UPD_MSG("Upgrading from NVM Image without Adaptive NVM support to one with this support enabled.\n");
    if ((status = VekGetModuleFromComboImage(handle, fpa, image, image_size, &data, &size)) != VEK_SUCCESS) {
        UPD_MSG("ERROR 0x%X: Cannot get module %d from image\n", status, fpa);
        return status;
    }
    status = UpdateModule(handle, TOSK_MODULE_EMP_IMAGE, data, size);
    if (status != VEK_SUCCESS) UPD_MSG("ERROR 0x%X: Cannot pre-update (DCR185) EMP Image.\n", status);
    return status;
}

// Sends the command while holding the Tools queue. The answer TOSK_ERR_OEM_REFUSED counts as
// success; other failures become kOemPostUpdateFailed.
VEK_STATUS _VekToskRunOemPostUpdate(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_update;
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    const int32_t answer = tosk_aq_run_oem_post_update(ToskHw(handle), nullptr);
    (void)_VekToskReleaseToolsAq(handle);
    return answer == TOSK_SUCCESS || answer == TOSK_ERR_OEM_REFUSED ? VEK_SUCCESS : kOemPostUpdateFailed;
}

namespace {

// The shadow-RAM module of the structured flow: the device's PF allocation
// and feature configuration carried into a copy of the image's bank, then
// written over the device's shadow RAM.
VEK_STATUS WriteShadowRamModule(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t size, uint32_t flags) {
    using namespace tosk_update;
    // An odd last byte is dropped. Preservation changes the word copy made here, so the caller's
    // image bytes stay as they are.
    const uint32_t words = size / 2;
    std::vector<uint16_t> image(words);
    std::vector<uint16_t> current(words);
    for (uint32_t i = 0; i < words; ++i) image[i] = ImageWord(data, 2 * i);
    VEK_STATUS status = VEK_SUCCESS;
    if ((flags & TOSK_UPDATE_SKIP_PF_ALLOCATION) == 0 &&
        (status = _VekToskPreservePfAllocation(handle, image.data(), words)) != VEK_SUCCESS) {
        UPD_EE_MSG("ERROR: Can not update image to write");
        return status;
    }
    if ((flags & TOSK_UPDATE_SKIP_FEATURE_CONFIG) == 0) {
        status = VekPreserveFeatureConfig(handle, image.data(), words);
        // A device without a feature configuration does not stop the update; the image then keeps
        // its own.
        if (status != VEK_SUCCESS && status != VEK_FEATURE_NOT_ENABLED_IN_HW) {
            UPD_MSG("ERROR: Can not update image to write (preserve Feature Configuration)");
            return status;
        }
    }
    // Reads the device's words just before the write, so that the writer can skip those that
    // already equal the image.
    if ((status = VekReadEepromBuffer16(handle, 0, words, current.data())) != VEK_SUCCESS) return status;
    return VekWriteEepromImage(handle, image.data(), words, (flags & TOSK_UPDATE_KEEP_IMAGE_MAC) != 0 ? TRUE : FALSE,
                               current.data());
}

}  // namespace

VEK_STATUS _VekToskWriteStructuredFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                             uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_update;
    VEK_STATUS status = VEK_SUCCESS;
    // Within a transition the validation is left out whatever the flags say, and the flag is
    // cleared once it has been read.
    if (InTransition(handle)) {
        SetTransition(handle, 0);
    } else if ((flags & TOSK_UPDATE_SKIP_VALIDATION) == 0) {
        if ((status = _VekToskValidateImageForUpdate(handle, 0xFFFFFFFFu, image, image_size)) != VEK_SUCCESS) {
            return status;
        }
    }
    if ((status = _VekToskPreUpdateEmpImage(handle, image, image_size)) != VEK_SUCCESS) {
        UPD_MSG("ERROR 0x%X: Cannot pre-update EMP Image to enable support for Adaptive NVM.\n", status);
        return status;
    }
    std::vector<VEK_FLASH_MODULE> modules;
    for (VEK_FLASH_MODULE module = 0; module <= 26; ++module) {
        // The list is complete before the first write, so progress can be given as a share of it:
        // with 8 modules the second one reports 2 * 100 / 8 = 25.
        if (_VekToskIsFlashModuleSupported(handle, module)) modules.push_back(module);
    }
    SetTransition(handle, 0);
    for (size_t i = 0; i < modules.size() && status == VEK_SUCCESS; ++i) {
        const VEK_FLASH_MODULE module = modules[i];
        UPD_MSG("Updating module 0x%X.\n", module);
        uint8_t* data = nullptr;
        uint32_t size = 0;
        status = VekGetModuleFromComboImage(handle, module, image, image_size, &data, &size);
        if (status != VEK_SUCCESS) {
            // An image without a metadata module is still accepted. Status has to be reset, or the
            // loop condition would end the update here.
            if (module == TOSK_MODULE_METADATA) {
                UPD_MSG("WARNING: None-ANVM image skipping Metadata module update.\n");
                status = VEK_SUCCESS;
                continue;
            }
            UPD_MSG("ERROR 0x%X: Cannot get module %d from image\n", status, module);
            return status;
        }
        VEK_STATUS written = VEK_SUCCESS;
        if (module == TOSK_MODULE_SHADOW_RAM) {
            Report(progress, 5);
            written = WriteShadowRamModule(handle, data, size, flags);
        } else if (!(module == TOSK_MODULE_OPTION_ROM && (flags & TOSK_UPDATE_SKIP_OPTION_ROM) != 0)) {
            written = UpdateModule(handle, module, data, size);
        }
        if (written != VEK_SUCCESS) {
            UPD_MSG("ERROR 0x%X: Failed updating module %d\n", written, module);
            // The module number is merged into the status, so the caller can tell which module
            // failed; the numbers go up to 26 and fit in five bits.
            return VEK_TOSK_MODULE_UPDATE_FAILED | module;
        }
        Report(progress, static_cast<uint32_t>((i + 1) * 100 / modules.size()));
    }
    // Left out for the SDM MAC. A missing implementation counts as success, while another failure
    // is returned although the modules are already written.
    if (handle->MacType != VEK_MAC_TOSK_SDM_PF) {
        status = VekRunOemPostUpdate(handle);
        if (status != VEK_SUCCESS) {
            UPD_MSG("ERROR: Can't run OEM post update flow\n");
            if (status == kNotImplemented) {
                UPD_MSG("OEM post update is not implemented.\n");
                status = VEK_SUCCESS;
            }
        }
    }
    return status;
}

// Asks the firmware to change the flash layout and waits for the end, in at most three attempts. A
// failed acquire or a refused command ends the loop at once, while a failure during the wait is
// tried again. held records whether ownership is out, so that each acquire is matched by one
// release.
VEK_STATUS _VekToskRearrangeNvm(VEK_ADAPTER_HANDLE handle, uint8_t direction) {
    using namespace tosk_update;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const bool driverless = VekIsDriverlessMode() != FALSE;
    uint32_t spent_ms = 0;
    bool held = false;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t attempt = 1; attempt <= kRearrangeAttempts; ++attempt) {
        if ((status = _VekToskAcquireFlashOwnership(handle, TRUE)) != VEK_SUCCESS) {
            UPD_MSG("Can't acquire flash ownership for write.\n");
            break;
        }
        held = true;
        if (tosk_aq_rearrange_nvm(hw, direction, nullptr) != TOSK_SUCCESS) {
            UPD_MSG("Error during execution of rearrangement command.\n");
            status = VEK_FLASH_WRITE_FAILED;
            break;
        }
        for (;;) {
            // Driverless mode asks the base driver for its state; otherwise the update event is
            // polled with a timeout of 0. Busy or nothing received means that the work goes on,
            // and another answer leaves the loop.
            if (driverless) {
                status = _VekToskBaseDriverGetStatus(handle);
                if (status != VEK_FLASH_BUSY) break;
            } else {
                VekDelayMilliseconds(2);
                status = _VekToskWaitForAqEvent(handle, tosk_aqc_opc_nvm_update, 0, nullptr, 0);
                if (status != kAqNothingReceived) break;
            }
            VekDelayMilliseconds(kRearrangePollMs);
            uint8_t percent = 0;
            // The percentage goes to the debug output alone, so failing to read it does not affect
            // the result.
            if (tosk_aq_nvm_progress(hw, &percent, nullptr) == TOSK_SUCCESS) {
                UPD_MSG("Flash rearrangemet progress: %d%%.\n", percent);
            } else {
                VekMaskedDebugPrint(kDebugDiagnosticFailures, "Can't read rearrangemet progress.\n");
            }
            spent_ms += kRearrangePollMs;
            if (spent_ms >= kRearrangeBudgetMs) {
                // A spent budget has its own code in each mode: VEK_TIMEOUT for the driver, the
                // last event status otherwise.
                status = driverless ? VEK_TIMEOUT : kAqNothingReceived;
                break;
            }
        }
        if (status == VEK_SUCCESS) {
            UPD_MSG("Flash rearrangement finished successfully.\n");
            break;
        }
        UPD_MSG("Flash rearrangement failed, %d attempts left.\n", kRearrangeAttempts - attempt);
        (void)_VekToskReleaseFlashOwnership(handle);
        held = false;
        // Ownership is already given back during this pause. After the last attempt there is
        // nothing to wait for.
        if (attempt < kRearrangeAttempts) VekDelayMilliseconds(kRearrangeRetryWaitMs);
    }
    // Ownership goes back once, whichever way the attempts ended.
    if (held) (void)_VekToskReleaseFlashOwnership(handle);
    return status;
}

namespace {

// The flash image's ETrack: words 0x2D (low) and 0x2E (high) of its first bank.
uint32_t ImageETrack(const uint8_t* image) {
    using namespace tosk_update;
    // Word 0x2D is byte 0x5A and word 0x2E is byte 0x5C: low 0x1234 and high 0x8000 give
    // 0x80001234. The image must have at least 0x5E bytes, which the entry point's minimum size
    // grants.
    return uint32_t(ImageWord(image, 0x5C)) << 16 | ImageWord(image, 0x5A);
}

// The transition firmware the image carries right after the first copy of
// its NVM bank, written as the EMP image.
VEK_STATUS WriteTransitionFirmware(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size) {
    using namespace tosk_update;
    uint32_t bank_size = 0;
    VEK_STATUS status = VekGetFlashModuleSizeFromBuffer(handle, TOSK_MODULE_NVM_BANK, image, image_size, &bank_size);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't read NVM bank module size from image.\n");
        return status;
    }
    uint16_t pointer_word = 0;
    if ((status = VekGetFlashModulePointerOffset(handle, TOSK_MODULE_NVM_BANK, &pointer_word)) != VEK_SUCCESS) {
        return status;
    }
    // The word to read is named by the device's tables and not by the image, so its place is
    // checked against the image first.
    if (2u * pointer_word + 2u > image_size) return VEK_FLASH_IMAGE_BAD;
    const uint16_t pointer = ImageWord(image, 2u * pointer_word);
    // Both values are taken as no pointer set, so no offset is computed from them.
    if (pointer == 0x7FFF || pointer == 0xFFFF) return VEK_FLASH_IMAGE_BAD;
    // Bit 15 chooses the unit: 0x8010 means 0x10 blocks of 4096 bytes, byte 0x10000, while 0x2000
    // counts words and means byte 0x4000.
    const uint64_t offset = (pointer & 0x8000u) != 0 ? uint64_t(pointer & 0x7FFFu) * 4096u : uint64_t(pointer) * 2u;
    // Taken in 64 bits, so that large sizes cannot wrap and pass the two range checks that follow.
    const uint64_t end = offset + bank_size;
    if (end > image_size) {
        UPD_MSG("NVM bank 2 is beyond NVM size.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    uint32_t emp_size = 0;
    if ((status = VekGetFlashModuleSize(handle, TOSK_MODULE_EMP_IMAGE, &emp_size)) != VEK_SUCCESS) {
        UPD_MSG("Can't read EMP image module size.\n");
        return status;
    }
    // The length is that of the device's EMP module, and the image must hold this many bytes
    // behind the bank.
    if (end + emp_size > image_size) {
        UPD_MSG("NVM bank 2 is beyond NVM size.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    status = UpdateModule(handle, TOSK_MODULE_EMP_IMAGE, image + end, emp_size);
    if (status != VEK_SUCCESS) UPD_MSG("Can't write transition FW during transition to flat NVM.\n");
    return status;
}

}  // namespace

VEK_STATUS _VekToskTransitionToFlatNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t flags,
                                       VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_update;
    VEK_STATUS status = VEK_SUCCESS;
    // This step and the rearrangement are left out if the device is already past them, so a
    // repeated call goes on from where the device stands. The firmware is put in place before the
    // layout is changed.
    if (_VekToskIsTransitionFwLoaded(handle)) {
        UPD_MSG("Transition to flat FW is already loaded.\n");
    } else if ((status = WriteTransitionFirmware(handle, image, image_size)) != VEK_SUCCESS) {
        return status;
    }
    Report(progress, 5);
    BOOLEAN flat = FALSE;
    if ((status = _VekToskIsFlatNvm(handle, &flat, nullptr, 0)) != VEK_SUCCESS) return status;
    if (!flat && (status = _VekToskRearrangeNvm(handle, TOSK_REARRANGE_TO_FLAT)) != VEK_SUCCESS) {
        UPD_MSG("Flash rearrangement failed.\n");
        return status;
    }
    Report(progress, 10);
    // Held from the PFA work until after the ETrack check, so the later steps set status and fall
    // through to the release.
    if ((status = VekAcquireFlashOwnership(handle, TRUE)) != VEK_SUCCESS) {
        UPD_MSG("Can't acquire flash ownership for write.\n");
        return status;
    }
    // The PFA is built in the image itself, which the flat flow then writes:
    // the preserved fields go to the flash with the image's modules.
    std::vector<uint16_t> words(image_size / 2);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = ImageWord(image, 2 * i);
    status = _VekToskPreserveFieldsInTransitionToFlat(handle, flags, words.data(), static_cast<uint32_t>(words.size()));
    // The words go back even if the preservation failed, so the caller's image may then hold a
    // partly filled PFA. An odd last byte is not touched.
    for (uint32_t i = 0; i < words.size(); ++i) {
        image[2 * i] = static_cast<uint8_t>(words[i]);
        image[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't create PFA during transition to flat.\n");
    } else {
        Report(progress, 15);
        status = _VekToskWriteFlatFlashImage(handle, image, image_size, flags, progress);
        // The two reset statuses count as a finished write, so the ETrack check still runs. If it
        // passes, the caller gets the reset status.
        if (status != VEK_SUCCESS && status != VEK_TOSK_POWER_CYCLE_NEEDED && status != VEK_TOSK_REBOOT_NEEDED) {
            UPD_MSG("Can't write flat NVM during transition to flat.\n");
        } else {
            uint32_t device = 0;
            // Checks the result by asking the device. A failed read or a different id replaces the
            // status of the write, even a reset status.
            const VEK_STATUS read = VekReadETrackId(handle, &device);
            if (read != VEK_SUCCESS) {
                UPD_MSG("Can't read ETrack ID from device.\n");
                status = read;
            } else {
                UPD_MSG("Device Etrack ID %#X, Image Etrack ID %#X.\n", device, ImageETrack(image));
                if (device != ImageETrack(image)) {
                    UPD_MSG("Device Etrack Id doesn't mach with image ETrack Id - update failed.\n");
                    status = VEK_FLASH_WRITE_FAILED;
                }
            }
        }
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekToskTransitionToStructuredNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                             uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_update;
    // Unlike the way to flat, this flow does not load the transition firmware; without it the call
    // stops before the layout is touched.
    if (!_VekToskIsTransitionFwLoaded(handle)) {
        UPD_MSG("Error. TFW is not loaded, transition can't be completed.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    BOOLEAN flat = FALSE;
    VEK_STATUS status = _VekToskIsFlatNvm(handle, &flat, nullptr, 0);
    if (status != VEK_SUCCESS) return status;
    // Left out if the flash is already structured, so a repeated call can go straight on to the
    // image.
    if (flat && (status = _VekToskRearrangeNvm(handle, TOSK_REARRANGE_TO_STRUCTURED)) != VEK_SUCCESS) {
        UPD_MSG("Flash rearrangement failed in transition to structured NVM.\n");
        return status;
    }
    uint8_t* bank = nullptr;
    uint32_t bank_size = 0;
    // The changed words are stored back through bank, and the structured flow then looks the
    // module up in the image again, so bank has to point into the image for them to take effect.
    status = VekGetModuleFromComboImage(handle, TOSK_MODULE_SHADOW_RAM, image, image_size, &bank, &bank_size);
    if (status == VEK_SUCCESS) {
        std::vector<uint16_t> words(bank_size / 2);
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = ImageWord(bank, 2 * i);
        status = _VekToskPreserveFieldsInTransitionToStructured(handle, flags, words.data(),
                                                                static_cast<uint32_t>(words.size()));
        if (status == VEK_SUCCESS) {
            for (uint32_t i = 0; i < words.size(); ++i) {
                bank[2 * i] = static_cast<uint8_t>(words[i]);
                bank[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
            }
        }
    }
    if (status != VEK_SUCCESS) {
        UPD_MSG("Preservation faild in transition to structured NVM.\n");
        return status;
    }
    // Adds the bits 0x2 and 0x8, which the flat flow reads as no MAC and no configuration
    // preservation; the MAC addresses have already been handled above. nvm_transition is still set
    // at this point, so the flow leaves out its validation.
    status = _VekToskWriteStructuredFlashImage(handle, image, image_size, flags | 0x8000000Au, progress);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Structured to structured update failed during transition to structured NVM.\n");
    }
    return status;
}

// Checks the size, takes the Tools queue, changes the EMP reset delay register, picks the flow and
// undoes these steps at the end. The two early exits clear nvm_transition themselves; after the
// register change the code runs on to the common end and does not return in between.
VEK_STATUS _VekToskWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                           uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_update;
    if (image == nullptr || image_size < kMinImageSize) {
        UPD_MSG("Incorrect image size (image to small).\n");
        SetTransition(handle, 0);
        return VEK_FLASH_IMAGE_BAD;
    }
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) {
        UPD_MSG("Can't acquire tool AQ.\n");
        SetTransition(handle, 0);
        return status;
    }
    tosk_hw* hw = ToskHw(handle);
    // Read before the change, because this value is written back after the flow, whether it
    // succeeded or not.
    const uint32_t saved_delay = tosk_rd32(hw, kEmpResetDelayRegister);
    (void)_VekToskWriteRegisterViaFw(handle, kEmpResetDelayRegister, kEmpResetDelayDuringUpdate);
    uint32_t type = 0;
    uint32_t recovery = 0;
    if ((status = _VekToskGetRequiredUpdateType(handle, &type, image, image_size)) != VEK_SUCCESS) {
        UPD_MSG("Can't retrieve required update type.\n");
    } else if ((status = VekGetFirmwareRecoveryMode(handle, &recovery)) != VEK_SUCCESS) {
        UPD_MSG("Can't get reocovery mode type.\n");
    } else {
        // Recovery mode does not stop the update; the added flags reach the chosen flow through
        // this local copy.
        if (recovery != 0) {
            UPD_MSG("Recovery mode detected, skipping preservation, preserved fields could be corrupted.\n");
            flags |= TOSK_UPDATE_RECOVERY_FLAGS;
        }
        switch (type) {
        case TOSK_UPDATE_FLAT: {
            SetTransition(handle, 0);
            uint8_t* bank = nullptr;
            uint32_t bank_size = 0;
            status = VekGetModuleFromComboImage(handle, TOSK_MODULE_SHADOW_RAM, image, image_size, &bank, &bank_size);
            if (status != VEK_SUCCESS) {
                UPD_MSG("Error: Both SR basic banks are invalid.\n");
                break;
            }
            // Word 0x10 is at byte 32, so the bank needs at least 34 bytes for the test. If bit 15
            // is set, as in 0x8123, the NVM bank is switched before the flat flow runs; a value
            // such as 0x0123 goes straight on.
            if (bank_size >= 2 * 0x10 + 2 && (ImageWord(bank, 2 * 0x10) & 0x8000u) != 0) {
                if ((status = _VekToskSwitchNvmBank(handle)) != VEK_SUCCESS) {
                    UPD_MSG("Error: can't switch NVM banks for transition to structured.\n");
                    break;
                }
                Report(progress, 5);
            }
            status = _VekToskWriteFlatFlashImage(handle, image, image_size, flags, progress);
            break;
        }
        case TOSK_UPDATE_STRUCTURED:
            SetTransition(handle, 0);
            status = _VekToskWriteStructuredFlashImage(handle, image, image_size, flags, progress);
            break;
        case TOSK_UPDATE_TO_FLAT:
            // Must be set before the call, since the flat flow reads it to write the NVM bank
            // ahead of the option ROM.
            SetTransition(handle, 1);
            status = _VekToskTransitionToFlatNvm(handle, image, image_size, flags, progress);
            break;
        case TOSK_UPDATE_TO_STRUCTURED:
            // The structured flow reads this flag and then leaves out its own validation of the
            // image.
            SetTransition(handle, 1);
            status = _VekToskTransitionToStructuredNvm(handle, image, image_size, flags, progress);
            break;
        default:
            UPD_MSG("Not supported update type.\n");
            status = VEK_FLASH_IMAGE_BAD;
            break;
        }
    }
    // Covers the paths on which no inner flow cleared the flag, such as a failed rearrangement.
    // Left set, it would change the next update's module order or skip its validation.
    SetTransition(handle, 0);
    (void)_VekToskWriteRegisterViaFw(handle, kEmpResetDelayRegister, saved_delay);
    (void)_VekToskReleaseToolsAq(handle);
    return status;
}

// Compares the supported modules with the image under the Tools queue and stops at the first one
// that differs. failing_module is filled in when a module comparison fails and keeps its old value
// for other errors.
VEK_STATUS _VekToskVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* failing_module,
                             uint32_t* failing_offset, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_update;
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) {
        UPD_MSG("%s: Error: Unable to acquire admin queue \n", "_VekToskVerifyNvm");
        return status;
    }
    uint16_t map_version = 0;
    if ((status = _VekToskGetNvmMapVersion(handle, &map_version, nullptr, nullptr, 0)) != VEK_SUCCESS) {
        UPD_MSG("ERROR: Failed to get NVM map version\n");
        (void)_VekToskReleaseToolsAq(handle);
        return status;
    }
    std::vector<VEK_FLASH_MODULE> modules;
    // Starts at 1 and so leaves out module 0, the shadow RAM, whose words may differ from the
    // image after preservation.
    for (VEK_FLASH_MODULE module = 1; module <= 26; ++module) {
        // Modules 5 and 6 are compared for map version 0x1016 and for versions above 0x2010:
        // 0x2011 includes them, 0x2010 does not.
        if ((module == 5 || module == 6) && !(map_version == 0x1016 || map_version > 0x2010)) continue;
        if (_VekToskIsFlashModuleSupported(handle, module)) modules.push_back(module);
    }
    for (size_t i = 0; i < modules.size() && status == VEK_SUCCESS; ++i) {
        const VEK_FLASH_MODULE module = modules[i];
        if (module == TOSK_MODULE_METADATA) {
            BOOLEAN in_image = FALSE;
            BOOLEAN in_flash = FALSE;
            if ((status = _VekToskIsAdaptiveNvmEnabled(handle, image, image_size, &in_image, &in_flash)) !=
                VEK_SUCCESS) {
                break;
            }
            // With adaptive NVM on neither side there is no metadata to compare. With it on one
            // side alone, the verification fails.
            if (!in_image && !in_flash) continue;
            if (in_image != in_flash) {
                UPD_MSG("%s: Error 0x%X - Adaptive NVM is not supported in both Image and Flash\n", __func__,
                        VEK_FLASH_IMAGE_BAD);
                status = VEK_FLASH_IMAGE_BAD;
                break;
            }
        }
        status = _VekGenericVerifyNvmModule(handle, image, image_size, module, failing_offset, nullptr);
        if (status != VEK_SUCCESS) {
            if (failing_module != nullptr) *failing_module = module;
            UPD_MSG("%s: Error 0x%X - module %d verification failed\n", __func__, status, module);
            break;
        }
        Report(progress, static_cast<uint32_t>((i + 1) * 100 / modules.size()));
    }
    (void)_VekToskReleaseToolsAq(handle);
    return status;
}

}  // extern "C"

#undef UPD_EE_MSG
#undef UPD_MSG
