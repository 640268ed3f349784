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
#include <iterator>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_flash.h"
#include "tosk_flash_modules.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_private.h"
#include "vek_slots.h"

namespace {

#define EE_MSG(...) VekMaskedDebugPrint(TOSK_DEBUG_EEPROM, __VA_ARGS__)
#define EE_FLASH_MSG(...) VekMaskedDebugPrint(TOSK_DEBUG_EEPROM | VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)

constexpr uint32_t kWordMacModule = 0x07;
constexpr uint32_t kWordNvmVersion = 0x18;
constexpr uint32_t kWordSanTable = 0x28;
constexpr uint32_t kWordMapVersion = 0x29;
constexpr uint32_t kWordSecondMap = 0x2B;
constexpr uint32_t kWordETrackLow = 0x2D;
constexpr uint32_t kWordETrackHigh = 0x2E;
constexpr uint32_t kWordOriginalETrack = 0x34;
constexpr uint32_t kWordPortMacBase = 0x3B;
// Points at the tables of PF, LAN and BMC addresses. The place found there depends on the MAC type
// and the second map word.
constexpr uint32_t kWordMacTables = 0x48;
constexpr uint32_t kWordImmediateFields = 0x4E;
// The low byte of a configuration element id, and also the first immediate field id, for port
// MACs; the serial MAC uses the next constant in the same two ways.
constexpr uint16_t kPortMacConfigBase = 60;
constexpr uint16_t kSerialMacConfigBase = 70;
// The command flag passed for both reading and writing, although the name speaks of reading. One
// record is moved per command.
constexpr uint16_t kConfigReadOne = 2;
// Port numbers found in the NVM are 32-bit values, so they are compared with this before they
// index an array. As a port number it also stands for none.
constexpr unsigned kPorts = 4;
constexpr unsigned kPfs = 16;

// A shadow-RAM word source: an image of `count` words, or the device.
struct Source {
    VEK_ADAPTER_HANDLE handle;
    const uint16_t* image;
    uint32_t count;
    VEK_STATUS operator()(uint32_t word, uint16_t* value) const {
        return _VekToskReadNvmWordFromImageOrDevice(handle, word, value, image, count);
    }
};

// A MAC is kept in three words with the lower byte first: bytes 00 11 give word 0x1100.
// `PutMacWord` is the reverse, and both must change together.
uint16_t MacWord(const uint8_t* mac, unsigned k) { return static_cast<uint16_t>(mac[2 * k] | mac[2 * k + 1] << 8); }
void PutMacWord(uint8_t* mac, unsigned k, uint16_t word) {
    mac[2 * k] = static_cast<uint8_t>(word);
    mac[2 * k + 1] = static_cast<uint8_t>(word >> 8);
}

// Tells the older MAC type, whose map versions need special cases in the lookups below, from the
// newer one.
bool FirstMac(VEK_ADAPTER_HANDLE handle) { return handle->MacType == VEK_MAC_TOSK_PF; }

// Ports and PCIe serial MACs live in the firmware's configuration elements
// on a flat NVM that no transition is rewriting.
VEK_STATUS UseConfigElements(VEK_ADAPTER_HANDLE handle, bool check_transition_fw, bool* use) {
    BOOLEAN flat = FALSE;
    const VEK_STATUS status = _VekToskIsFlatNvm(handle, &flat, nullptr, 0);
    if (status != VEK_SUCCESS) return status;
    // Without the private block the transition state is unknown, so the configuration elements are
    // not used.
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    *use = flat && block != nullptr && block->nvm_transition == 0 &&
           (!check_transition_fw || !_VekToskIsTransitionFwLoaded(handle));
    return VEK_SUCCESS;
}

// The high byte numbers the element and counts down with `k`, ten apart for each index. For port
// index 0 the ids are 0x023C, 0x013C and 0x003C; for index 1 they start at 0x0C3C.
uint16_t ConfigElementId(uint16_t base, uint32_t index, unsigned k) {
    return static_cast<uint16_t>(((10u * index + 2u - k) << 8) | base);
}

// Moves one MAC as three records of two bytes each. A failure stops the loop, so the records
// before it have already been written, or their bytes already stored in `mac`.
VEK_STATUS ConfigElements(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac, uint32_t index, bool write) {
    uint16_t base = 0;
    if (_VekToskGetMacAddressConfigIdBase(type, &base) != VEK_SUCCESS) return 1;
    // The Tools queue is taken first and flash ownership second, and they are given back in
    // reverse order. When the second cannot be had, only the queue is released.
    VEK_STATUS status = _VekToskAcquireToolsAq(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    status = VekAcquireFlashOwnership(handle, write ? TRUE : FALSE);
    if (status == VEK_SUCCESS) {
        tosk_hw* hw = ToskHw(handle);
        for (unsigned k = 0; k < 3 && status == VEK_SUCCESS; ++k) {
            const uint16_t id = ConfigElementId(base, index, k);
            // A record is the id with its low byte first, two zero bytes, then two MAC bytes. On a
            // read the answer overwrites the same buffer, so bytes 4 and 5 are taken from it.
            uint8_t record[6] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 0, 0};
            int32_t result;
            if (write) {
                record[4] = mac[2 * k];
                record[5] = mac[2 * k + 1];
                result = tosk_aq_write_nvm_config(hw, kConfigReadOne, record, sizeof(record), 1, nullptr);
            } else {
                uint16_t elements = 0;
                result = tosk_aq_read_nvm_config(hw, kConfigReadOne, id, record, sizeof(record), &elements, nullptr);
                if (result == TOSK_SUCCESS) {
                    mac[2 * k] = record[4];
                    mac[2 * k + 1] = record[5];
                }
            }
            if (result != TOSK_SUCCESS) {
                // A critical queue error keeps a code of its own on reads, so a caller can tell it
                // from an ordinary refusal; on writes both give the general failure.
                status = !write && result == TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR ? VEK_TOSK_AQ_CRITICAL_ERROR
                                                                                  : VEK_TOSK_AQ_COMMAND_FAILED;
            }
        }
        (void)VekReleaseFlashOwnership(handle);
    }
    (void)_VekToskReleaseToolsAq(handle);
    return status;
}

// Reads both words before printing, so a failure leaves `text` as it was. The buffer must hold
// `TOSK_VERSION_TEXT_BYTES`.
VEK_STATUS FormatVersion(const Source& source, char* text) {
    uint16_t version = 0;
    uint16_t map = 0;
    VEK_STATUS status = source(kWordNvmVersion, &version);
    if (status == VEK_SUCCESS) status = source(kWordMapVersion, &map);
    if (status != VEK_SUCCESS) return status;
    // The top four bits are the major number and the low byte the minor, both in hexadecimal; bits
    // 8 to 11 are not shown. 0x7213 with map 0x3039 prints as 7.13 MAP3.39.
    std::snprintf(text, TOSK_VERSION_TEXT_BYTES, "%.1x.%02x MAP%.1x.%02x", version >> 12, version & 0xFF, map >> 12,
                  map & 0xFF);
    return VEK_SUCCESS;
}

// An image word written only inside the image.
VEK_STATUS WriteImageWord(uint16_t* image, uint32_t count, uint32_t word, uint16_t value, VEK_STATUS outside) {
    if (word >= count) return outside;
    image[word] = value;
    return VEK_SUCCESS;
}

// The start of one of the 40Gb MAC lists (pointer pair at `at` of the
// module behind word 0x07) and its length in entries.
VEK_STATUS MacList(const Source& source, uint32_t at, uint32_t* start, uint32_t* length) {
    uint16_t module = 0;
    uint16_t high = 0;
    uint16_t low = 0;
    uint16_t header = 0;
    VEK_STATUS status = source(kWordMacModule, &module);
    if (status == VEK_SUCCESS) status = source(module + at, &high);
    if (status == VEK_SUCCESS) status = source(module + at + 1u, &low);
    if (status != VEK_SUCCESS) return status;
    *start = uint32_t(high) + low;
    // The list's length sits in the word before it.
    if (*start == 0) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    // The zero check above keeps this subtraction from wrapping round to a huge index.
    status = source(*start - 1, &header);
    // The entry count sits above the low five bits, so a header of 0x0080 means 4 entries. The
    // copying code takes two words for each entry.
    if (status == VEK_SUCCESS) *length = header >> 5;
    return status;
}

}  // namespace

extern "C" {

// The one accessor behind `Source`. An image given by the caller wins over the device, and its
// bounds are checked at each read, so callers may pass on locations computed from image content.
VEK_STATUS _VekToskReadNvmWordFromImageOrDevice(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value,
                                                const uint16_t* image, uint32_t count) {
    if (value == nullptr) return 1;
    if (image != nullptr) {
        if (word >= count) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
        *value = image[word];
        return VEK_SUCCESS;
    }
    // In this programming mode the word comes straight from the flash: the word number is doubled
    // to a byte address and added to the start of the shadow RAM bank.
    if (_VekToskGetFlashProgrammingMode(handle) == 1) {
        uint32_t bank = 0;
        const VEK_STATUS status = _VekToskBlankFlashGetShadowRamPointer(handle, &bank);
        if (status != VEK_SUCCESS) return status;
        return VekReadFlash16(handle, word * 2u + bank, value);
    }
    // In the other modes the ordinary EEPROM read serves the device.
    return VekReadEeprom16(handle, word, value);
}

// Either output may be null, but not both. The two words treat an erased value differently: it is
// an error for the first and becomes 0 for the second.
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
        // An erased version would compare as newer than every real one and choose the wrong
        // layout, so it is refused.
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
        // As 0, an erased word falls on the old side of the comparisons with this value, the same
        // as a map that lacks it.
        if (*second == 0xFFFF) *second = 0;
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- ETrack and versions

VEK_STATUS _VekToskReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack) {
    if (etrack == nullptr) return 1;
    uint16_t low = 0;
    uint16_t high = 0;
    // A failed read is reported: an ETrack id of 0 would pass for a real one.
    VEK_STATUS status = VekReadEeprom16(handle, kWordETrackLow, &low);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, kWordETrackHigh, &high);
    if (status != VEK_SUCCESS) return status;
    *etrack = uint32_t(high) << 16 | low;
    return VEK_SUCCESS;
}

// The checksum is updated last, and only when both words were written, because it has to cover the
// new content.
VEK_STATUS _VekToskWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack) {
    VEK_STATUS status = VekWriteEeprom16(handle, kWordETrackLow, static_cast<uint16_t>(etrack));
    if (status == VEK_SUCCESS) status = VekWriteEeprom16(handle, kWordETrackHigh, static_cast<uint16_t>(etrack >> 16));
    if (status == VEK_SUCCESS) status = VekUpdateEepromChecksum(handle);
    return status;
}

// Gives a fixed word offset and never touches the device, so it needs no handle.
VEK_STATUS _VekToskGetOriginalETrackIdOffset(uint32_t* offset) {
    if (offset == nullptr) return 1;
    *offset = kWordOriginalETrack;
    return VEK_SUCCESS;
}

// `text` is untyped but must be a character buffer of the size `FormatVersion` prints into.
VEK_STATUS _VekToskGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text) {
    if (text == nullptr) return 1;
    return FormatVersion(Source{handle, nullptr, 0}, static_cast<char*>(text));
}

// With a null image this reads the device, the same as the function above.
VEK_STATUS _VekToskGetEepromVersionEx(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count, char* text) {
    if (text == nullptr) return 1;
    return FormatVersion(Source{handle, image, count}, text);
}

// ---------------------------------------------------------------- locations

VEK_STATUS _VekToskReadPfPortNumber(VEK_ADAPTER_HANDLE handle, uint32_t pf, uint32_t* port, const uint16_t* image,
                                    uint32_t count) {
    if (port == nullptr) return 1;
    const Source source{handle, image, count};
    uint16_t version = 0;
    VEK_STATUS status = _VekToskGetNvmMapVersion(handle, &version, nullptr, image, count);
    if (status != VEK_SUCCESS) return status;
    // On the first MAC, maps below 0x2011 are refused before the table pointer is followed.
    if (FirstMac(handle) && version < 0x2011) return VEK_EEPROM_IMAGE_BAD;
    uint16_t module = 0;
    uint16_t high = 0;
    uint16_t low = 0;
    if ((status = source(kWordMacModule, &module)) != VEK_SUCCESS) return status;
    if ((status = source(module + 0x16u, &high)) != VEK_SUCCESS) return status;
    if ((status = source(module + 0x15u, &low)) != VEK_SUCCESS) return status;
    // The table holds two words for each PF. With `high` 0x1000, `low` 0x0200 and PF 3 the pair
    // starts at 0x1206. The sum of the two pointer words is cut to 16 bits before the PF's offset
    // is added.
    const uint32_t base = static_cast<uint16_t>(high + low) + 2u * pf;
    uint16_t first = 0;
    uint16_t second = 0;
    if ((status = source(base, &first)) != VEK_SUCCESS) return status;
    if ((status = source(base + 1, &second)) != VEK_SUCCESS) return status;
    *port = uint32_t(second) << 16 | first;
    return VEK_SUCCESS;
}

// Finds where a MAC lies without reading it. `first` is the place of words 0 and 1, and `second`,
// if wanted, that of word 2. The locations come from NVM content and are not compared with the
// image size here, so writers must do that.
VEK_STATUS _VekToskGetMacAddressOffset(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t index, uint32_t* first,
                                       uint32_t* second, const uint16_t* image, uint32_t count) {
    if (first == nullptr) return 1;
    const Source source{handle, image, count};
    uint16_t a = 0;
    uint16_t b = 0;
    VEK_STATUS status = VEK_SUCCESS;
    uint32_t location = 0;
    uint32_t apart = 0;
    switch (type) {
    case TOSK_MAC_ADDR_SAN:
        if (index > 15) {
            EE_FLASH_MSG("ERROR: Invalid SAN MAC address index");
            return 1;
        }
        if ((status = source(kWordSanTable, &a)) != VEK_SUCCESS) return status;
        // One word precedes the table and each address takes three: with the table at 0x100, index
        // 2 starts at 0x107.
        location = a + 3u * index + 1u;
        break;
    case TOSK_MAC_ADDR_PCIE_SERIAL: {
        if (index != 0) {
            EE_FLASH_MSG("ERROR: Invalid PCIe Serial address index");
            return 1;
        }
        uint16_t module = 0;
        if ((status = source(kWordMacModule, &module)) != VEK_SUCCESS) return status;
        if ((status = source(module + 7u, &a)) != VEK_SUCCESS) return status;
        if ((status = source(module + 8u, &b)) != VEK_SUCCESS) return status;
        // There is one serial MAC, found through a pair of pointer words added together as for the
        // other lists.
        location = uint32_t(a) + b;
        break;
    }
    case TOSK_MAC_ADDR_PORT: {
        if (index > 3) {
            EE_FLASH_MSG("ERROR: Invalid Port MAC address index");
            return 1;
        }
        uint16_t version = 0;
        if ((status = _VekToskGetNvmMapVersion(handle, &version, nullptr, image, count)) != VEK_SUCCESS) return status;
        // The first MAC's older maps keep the port MACs at fixed places
        // after word 0x3B; 0x1016 was laid out like a newer map.
        const bool fixed_old = FirstMac(handle) && version <= 0x1090 && version != 0x1016;
        const bool fixed_new = FirstMac(handle) && (version == 0x1095 || version == 0x1099 || version == 0x2003);
        if (fixed_old || fixed_new) {
            if ((status = source(kWordPortMacBase, &a)) != VEK_SUCCESS) return status;
            // The first two words of all ports lie together, and the third words lie in a second
            // row. In the old layout with a base of 0x1000, port 1 has 0x1045 and 0x1046, and its
            // third word is at 0x1050.
            location = a + (fixed_old ? 0x43u : 0x58u) + 2u * index;
            apart = a + (fixed_old ? 0x4Eu : 0x63u) + 2u * index;
        } else {
            uint16_t module = 0;
            uint16_t c = 0;
            uint16_t d = 0;
            if ((status = source(kWordMacModule, &module)) != VEK_SUCCESS) return status;
            if ((status = source(module + 11u, &a)) != VEK_SUCCESS) return status;
            if ((status = source(module + 12u, &b)) != VEK_SUCCESS) return status;
            if ((status = source(module + 13u, &c)) != VEK_SUCCESS) return status;
            if ((status = source(module + 14u, &d)) != VEK_SUCCESS) return status;
            // Newer maps keep the same split into two rows, but each row has its own pair of
            // pointer words.
            location = uint32_t(a) + b + 2u * index;
            apart = uint32_t(c) + d + 2u * index;
        }
        break;
    }
    // PF and LAN are treated alike and lead to the same place. Only BMC has a pointer of its own
    // and a shorter entry.
    case TOSK_MAC_ADDR_PF:
    case TOSK_MAC_ADDR_BMC:
    case TOSK_MAC_ADDR_LAN: {
        if (index > 15) {
            EE_FLASH_MSG("ERROR: Invalid PF MAC address index");
            return 1;
        }
        uint16_t version = 0;
        uint16_t map_word = 0;
        status = _VekToskGetNvmMapVersion(handle, &version, &map_word, image, count);
        if (status != VEK_SUCCESS) return status;
        // Older maps of the first MAC have no such tables at a known place, so the lookup stops
        // before following a pointer.
        if (FirstMac(handle) && version <= 0x2010 && version != 0x1016) {
            EE_MSG("ERROR: Not supported NVM map version");
            return VEK_EEPROM_IMAGE_BAD;
        }
        if ((status = source(kWordMacTables, &a)) != VEK_SUCCESS) return status;
        uint32_t entry = a + (type == TOSK_MAC_ADDR_BMC ? 23u : 24u);
        // On the first MAC, a second map word up to 0x2000 means that the pointer sits eight words
        // earlier. An erased map word has become 0 and falls on this side.
        if (FirstMac(handle) && map_word <= 0x2000) entry -= 8;
        if ((status = source(entry, &b)) != VEK_SUCCESS) return status;
        // The pointer counts from its own place. For LAN, with the entry at 0x4018 and a pointer
        // of 0x20, index 2 lies at 0x4018 + 0x20 + 1 + 8 = 0x4041. BMC entries are three words
        // apart, the others four.
        location = b + entry + 1u + index * (type == TOSK_MAC_ADDR_BMC ? 3u : 4u);
        break;
    }
    default:
        EE_MSG("ERROR: Invalid mac address type");
        return 1;
    }
    *first = location;
    // Only a port MAC has its third word elsewhere; for the other types it directly follows the
    // first two.
    if (second != nullptr) *second = type == TOSK_MAC_ADDR_PORT ? apart : location + 2u;
    return VEK_SUCCESS;
}

// Also serves as the test for which types have configuration elements or immediate fields: any
// other type gives 1 and leaves `base` unchanged.
VEK_STATUS _VekToskGetMacAddressConfigIdBase(uint32_t type, uint16_t* base) {
    if (base == nullptr) return 1;
    if (type == TOSK_MAC_ADDR_PORT) *base = kPortMacConfigBase;
    else if (type == TOSK_MAC_ADDR_PCIE_SERIAL) *base = kSerialMacConfigBase;
    else return 1;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- MAC addresses in the device

VEK_STATUS _VekToskReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac) {
    const tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t index = 0;
    // PF, SAN and LAN addresses are numbered by PF and port addresses by port. The remaining types
    // use index 0.
    if (type == TOSK_MAC_ADDR_PF || type == TOSK_MAC_ADDR_SAN || type == TOSK_MAC_ADDR_LAN) index = hw->pf_id;
    else if (type == TOSK_MAC_ADDR_PORT) index = hw->port;
    return VekReadMacAddressByIndex(handle, type, mac, index);
}

VEK_STATUS _VekToskWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac) {
    const tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t index = 0;
    if (type == TOSK_MAC_ADDR_PF || type == TOSK_MAC_ADDR_SAN) index = hw->pf_id;
    else if (type == TOSK_MAC_ADDR_PORT) index = hw->port;
    return VekWriteMacAddressByIndex(handle, type, mac, index);
}

// Tries the firmware's configuration elements first where the type has them, and otherwise reads
// three shadow RAM words under flash ownership. After a failure `mac` may be partly filled.
VEK_STATUS _VekToskReadMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac, uint32_t index) {
    if (mac == nullptr) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    if (type == TOSK_MAC_ADDR_PORT || type == TOSK_MAC_ADDR_PCIE_SERIAL) {
        bool use = false;
        if ((status = UseConfigElements(handle, true, &use)) != VEK_SUCCESS) return status;
        // `ConfigElements` takes and releases its own guards, so this return comes before
        // ownership is acquired here.
        if (use) return ConfigElements(handle, type, mac, index, false);
    }
    if ((status = VekAcquireFlashOwnership(handle, FALSE)) != VEK_SUCCESS) return status;
    uint32_t first = 0;
    uint32_t second = 0;
    status = _VekToskGetMacAddressOffset(handle, type, index, &first, &second, nullptr, 0);
    // The third word has a place of its own because of the port layout. After a failed lookup
    // these are zeros, but the loop then does not run.
    const uint32_t words[3] = {first, first + 1, second};
    for (unsigned k = 0; k < 3 && status == VEK_SUCCESS; ++k) {
        uint16_t word = 0;
        status = _VekToskReadNvmWordFromImageOrDevice(handle, words[k], &word, nullptr, 0);  // the flash bank when blank
        if (status != VEK_SUCCESS) EE_MSG("Failed to read Shadow RAM");
        else PutMacWord(mac, k, word);
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekToskWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac, uint32_t index) {
    if (mac == nullptr) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    if (type == TOSK_MAC_ADDR_PORT || type == TOSK_MAC_ADDR_PCIE_SERIAL) {
        bool use = false;
        if ((status = UseConfigElements(handle, false, &use)) != VEK_SUCCESS) return status;
        if (use) return ConfigElements(handle, type, mac, index, true);
        // A port MAC cannot go through the loop below, which writes three consecutive words, since
        // its third word lies apart.
        if (type == TOSK_MAC_ADDR_PORT) return _VekToskWritePortMacAddress(handle, mac, index, nullptr, 0);
    }
    if ((status = VekAcquireFlashOwnership(handle, FALSE)) != VEK_SUCCESS) return status;
    uint32_t first = 0;
    status = _VekToskGetMacAddressOffset(handle, type, index, &first, nullptr, nullptr, 0);
    for (unsigned k = 0; k < 3 && status == VEK_SUCCESS; ++k) {
        // A failure ends the loop with the earlier words already written, so the address may then
        // be a mix of old and new.
        status = VekWriteEeprom16(handle, first + k, MacWord(mac, k));
        if (status != VEK_SUCCESS) EE_MSG("Failed to write Port MAC Address");
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

// Writes to the image when one is given and to the device otherwise. `port` is the port number in
// the target, which may differ from the one the address came from.
VEK_STATUS _VekToskWritePortMacAddress(VEK_ADAPTER_HANDLE handle, const uint8_t* mac, uint32_t port, uint16_t* image,
                                       uint32_t count) {
    if (mac == nullptr) return 1;
    VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (status != VEK_SUCCESS) return status;
    const uint16_t words[3] = {MacWord(mac, 0), MacWord(mac, 1), MacWord(mac, 2)};
    if (image != nullptr) {
        // This runs only for an image, and before the lookup. The fields are addressed by type
        // alone, so `port` plays no part in it.
        status = _VekToskWriteMacAddressToImmediateField(handle, TOSK_MAC_ADDR_PORT, words, image, count);
        // A map without these fields is no failure; the address still goes into its usual words.
        if (status == VEK_FEATURE_NOT_SUPPORTED_IN_MODE) status = VEK_SUCCESS;
    }
    uint32_t first = 0;
    uint32_t second = 0;
    if (status == VEK_SUCCESS) status = _VekToskGetMacAddressOffset(handle, TOSK_MAC_ADDR_PORT, port, &first, &second, image, count);
    // Taken from the image's own layout when there is an image, so an old device and a newer image
    // may place the words differently.
    const uint32_t places[3] = {first, first + 1, second};
    for (unsigned k = 0; k < 3 && status == VEK_SUCCESS; ++k) {
        // The image locations come from the image itself, so each word is checked before it is
        // stored.
        status = image != nullptr ? WriteImageWord(image, count, places[k], words[k], VEK_SHADOW_RAM_POINTERS_CORRUPTED)
                                  : VekWriteEeprom16(handle, places[k], words[k]);
        if (status != VEK_SUCCESS) EE_MSG("Failed to write Port MAC Address");
    }
    (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekToskReadPortMacCount(VEK_ADAPTER_HANDLE handle, uint32_t* count) {
    if (count == nullptr) return 1;
    uint32_t first = 0;
    VEK_STATUS status = _VekToskGetMacAddressOffset(handle, TOSK_MAC_ADDR_PORT, 0, &first, nullptr, nullptr, 0);
    if (status != VEK_SUCCESS) return status;
    // The header is one word before the first port MAC, and a location of 0 has no word before it.
    if (first == 0) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    uint16_t word = 0;
    status = VekReadEeprom16(handle, first - 1, &word);
    // The count is encoded as in the 40Gb lists: a header of 0x0080 means 4.
    if (status == VEK_SUCCESS) *count = word >> 5;
    return status;
}

// ---------------------------------------------------------------- immediate fields

VEK_STATUS _VekToskWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value, uint16_t* image,
                                       uint32_t count) {
    const Source source{handle, image, count};
    uint16_t map_word = 0;
    VEK_STATUS status = _VekToskGetNvmMapVersion(handle, nullptr, &map_word, image, count);
    if (status != VEK_SUCCESS) return status;
    // Only the second MAC's newer maps have immediate fields.
    if (map_word <= 0x3FFF || handle->MacType != VEK_MAC_TOSK_SDM_PF) return VEK_SUCCESS;
    uint16_t pointer = 0;
    if ((status = source(kWordImmediateFields, &pointer)) != VEK_SUCCESS) return status;
    // Both values mean that there is no list. Callers that write MACs turn this status into
    // success.
    if (pointer == 0x7FFF || pointer == 0xFFFF) {
        EE_MSG("ERROR: Invalid Immediate Field module pointer");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    const uint32_t start = (pointer & 0x8000u) != 0 ? uint32_t(pointer & 0x7FFFu) << 12 : pointer;
    uint16_t length = 0;
    if ((status = source(start, &length)) != VEK_SUCCESS) return status;
    // The list is a length word, then pairs of id and value. With a start of 0x500 and length 4,
    // ids are at 0x501 and 0x503 and their values at 0x502 and 0x504.
    for (uint32_t i = 0; i < length; i += 2) {
        uint16_t id = 0;
        if ((status = source(start + 1 + i, &id)) != VEK_SUCCESS) return status;
        // The first matching id is the one changed; the search ends there.
        if (id != field) continue;
        const uint32_t at = start + 2 + i;
        return image != nullptr ? WriteImageWord(image, count, at, value, VEK_EEPROM_INDEX_OUT_OF_RANGE)
                                : VekWriteEeprom16(handle, at, value);
    }
    EE_MSG("ERROR: Did not found requested Immediate Field ID (0x%X)", field);
    return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
}

// `words` must hold three MAC words. A failure part of the way leaves the earlier fields changed.
VEK_STATUS _VekToskWriteMacAddressToImmediateField(VEK_ADAPTER_HANDLE handle, uint32_t type, const uint16_t* words,
                                                   uint16_t* image, uint32_t count) {
    uint16_t base = 0;
    if (words == nullptr || _VekToskGetMacAddressConfigIdBase(type, &base) != VEK_SUCCESS) return 1;
    VEK_STATUS status = VEK_SUCCESS;
    for (unsigned k = 0; k < 3 && status == VEK_SUCCESS; ++k) {
        // The three words have field ids 16 apart: 60, 76 and 92 for a port MAC, 70, 86 and 102
        // for the serial MAC.
        status = _VekToskWriteImmediateField(handle, static_cast<uint16_t>(base + 16 * k), words[k], image, count);
    }
    return status;
}

// ---------------------------------------------------------------- the device's MACs into an image

VEK_STATUS _VekToskWriteMacAddressToImageByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t index,
                                                 uint16_t* image, uint32_t count) {
    // Port MACs are refused because they need the split layout and a choice of port;
    // `_VekToskWriteMacAddressToImage` handles them.
    if (type == TOSK_MAC_ADDR_PORT || image == nullptr) return 1;
    uint32_t first = 0;
    VEK_STATUS status = _VekToskGetMacAddressOffset(handle, type, index, &first, nullptr, image, count);
    if (status != VEK_SUCCESS) return status;
    // The room is checked before the device is read or the image changed, so a bad pointer leaves
    // the image as it was. The sum is made in 64 bits so that it cannot wrap.
    if (uint64_t(first) + 3 >= count) return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    uint8_t mac[6] = {};
    if ((status = VekReadMacAddressByIndex(handle, type, mac, index)) != VEK_SUCCESS) return status;
    uint16_t words[3];
    // The words are kept as well as stored, because the serial MAC is written a second time as
    // immediate fields below.
    for (unsigned k = 0; k < 3; ++k) image[first + k] = words[k] = MacWord(mac, k);
    if (type == TOSK_MAC_ADDR_PCIE_SERIAL) {
        status = _VekToskWriteMacAddressToImmediateField(handle, type, words, image, count);
        if (status == VEK_FEATURE_NOT_SUPPORTED_IN_MODE) status = VEK_SUCCESS;
    }
    return status;
}

// Works in stages: the addresses that keep their index, then a map of PFs to ports on both sides,
// then the port MACs in two passes, and last the 40Gb lists. A failure status therefore does not
// mean that the image is unchanged.
VEK_STATUS _VekToskWriteMacAddressToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count) {
    if (image == nullptr) return 1;
    // Every address that can be kept is kept: a failure is logged and the
    // copy goes on; the first one is the result.
    VEK_STATUS first_failure = VEK_SUCCESS;
    const auto fail = [&first_failure](VEK_STATUS status) {
        if (first_failure == VEK_SUCCESS) first_failure = status;
    };
    VEK_STATUS status = _VekToskWriteMacAddressToImageByIndex(handle, TOSK_MAC_ADDR_PCIE_SERIAL, 0, image, count);
    if (status != VEK_SUCCESS) {
        EE_MSG("Error: Failed to preserve PCIe Serial MAC Address.");
        fail(status);
    }
    // All sixteen indexes are tried for each type, whatever the number of PFs in use, and each of
    // the three copies stands alone.
    for (uint32_t n = 0; n < kPfs; ++n) {
        if ((status = _VekToskWriteMacAddressToImageByIndex(handle, TOSK_MAC_ADDR_LAN, n, image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to preserve LAN MAC Address (index %d).", n);
            fail(status);
        }
        if ((status = _VekToskWriteMacAddressToImageByIndex(handle, TOSK_MAC_ADDR_BMC, n, image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to preserve BMC MAC Address.");
            fail(status);
        }
        if ((status = _VekToskWriteMacAddressToImageByIndex(handle, TOSK_MAC_ADDR_SAN, n, image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to preserve SAN MAC Address.");
            fail(status);
        }
    }
    // Where each PF's LAN MAC lies in the image, which port it has in the
    // device and in the image, and the lowest PF on each device port. A PF
    // whose LAN location is unknown is never compared, so no word outside
    // the image is read; one whose image port is unknown names no port.
    uint32_t lan[kPfs] = {};
    bool lan_known[kPfs] = {};
    uint32_t image_port[kPfs] = {};
    // -1 marks a device port that no PF names.
    int lowest[kPorts] = {-1, -1, -1, -1};
    for (uint32_t n = 0; n < kPfs; ++n) {
        // The locations are read after the LAN copies above, so the later comparison sees the
        // device's addresses in the image and not the ones it came with.
        if ((status = _VekToskGetMacAddressOffset(handle, TOSK_MAC_ADDR_LAN, n, &lan[n], nullptr, image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to read LAN MAC Address offset.");
            fail(status);
        } else if (uint64_t(lan[n]) + 3 >= count) {
            EE_MSG("Error: Illegal value of LAN MAC Address offset.");
            fail(VEK_SHADOW_RAM_POINTERS_CORRUPTED);
        } else {
            lan_known[n] = true;
        }
        uint32_t device_port = 0;
        if ((status = _VekToskReadPfPortNumber(handle, n, &device_port, nullptr, 0)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to read PF Port Num (EEPROM).");
            // PFs are visited in rising order, so the first one to name a port is its lowest. A
            // port number of 4 or more is ignored.
            fail(status);
        } else if (device_port < kPorts && lowest[device_port] < 0) {
            lowest[device_port] = static_cast<int>(n);
        }
        if ((status = _VekToskReadPfPortNumber(handle, n, &image_port[n], image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to read PF Port Num (NVM image).");
            fail(status);
            // `kPorts` is not a valid port, so the first pass skips this PF and its port's MAC is
            // left for the second pass.
            image_port[n] = kPorts;
        }
    }
    // A device port whose MAC could not be read counts as done, so no made-up
    // address is written for it into any image port.
    uint8_t port_mac[kPorts][6] = {};
    bool done[kPorts] = {};
    bool written[kPorts] = {};
    // First pass: a port MAC follows its lowest PF. If PF 1 is the lowest on device port 1 and the
    // image puts PF 1 on port 3, the MAC of device port 1 goes to image port 3.
    for (uint32_t k = 0; k < kPorts; ++k) {
        if ((status = VekReadMacAddressByIndex(handle, TOSK_MAC_ADDR_PORT, port_mac[k], k)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to read Port MAC address.");
            fail(status);
            // The image port that would have received it keeps what the image has, unless another
            // device port takes it.
            done[k] = true;
            continue;
        }
        // A port without a PF gives no hint where to go, so it waits for the second pass.
        if (lowest[k] < 0) continue;
        const uint32_t f = static_cast<uint32_t>(lowest[k]);
        const uint32_t q = image_port[f];
        // The first device port to claim an image port keeps it. A later one stays undone and gets
        // a free port below.
        if (q >= kPorts || written[q]) continue;
        // A port MAC that is another PF's LAN MAC in the image gives way to
        // the LAN MAC of the port's own first PF.
        for (uint32_t m = 0; m < kPfs && lan_known[f]; ++m) {
            // Equality with the LAN MAC of its own PF is expected and not a clash, so `m` equal to
            // `f` is left out. All three words must match.
            bool same = m != f && lan_known[m];
            for (unsigned w = 0; w < 3 && same; ++w) same = image[lan[m] + w] == MacWord(port_mac[k], w);
            if (!same) continue;
            // The replacement is read from the image at the location of `f`, which is why the loop
            // runs only when that location is known.
            for (unsigned w = 0; w < 3; ++w) PutMacWord(port_mac[k], w, image[lan[f] + w]);
            break;
        }
        if ((status = _VekToskWritePortMacAddress(handle, port_mac[k], q, image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to write Port MAC address to image.");
            fail(status);
        }
        // Set even after a failed write: the failure is recorded, and the second pass does not try
        // this address at another port.
        done[k] = true;
        written[q] = true;
    }
    // Second pass: the MACs left over go to the lowest image ports still free. If ports 0 and 3
    // were written and device port 2 is left, its MAC goes to image port 1.
    for (uint32_t k = 0; k < kPorts; ++k) {
        if (done[k]) continue;
        uint32_t q = 0;
        while (q < kPorts && written[q]) ++q;
        // No free port is left, so the remaining addresses have no place in the image. This is not
        // counted as a failure.
        if (q == kPorts) break;
        if ((status = _VekToskWritePortMacAddress(handle, port_mac[k], q, image, count)) != VEK_SUCCESS) {
            EE_MSG("Error: Failed to write Port MAC address to image.");
            fail(status);
            // Unlike in the first pass, a failed write ends this pass, so later leftovers are not
            // tried.
            break;
        }
        written[q] = true;
    }
    // The lists are copied only when everything before succeeded and only for the first MAC, so an
    // earlier failure leaves the image's own lists in place.
    if (first_failure == VEK_SUCCESS && FirstMac(handle) &&
        (status = _VekToskPreserve40GbMacAddresses(handle, image, count)) != VEK_SUCCESS) {
        EE_MSG("Error: Failed to preserve 40Gb MAC addresses.");
        fail(status);
    }
    return first_failure;
}

// Copies four lists from the device to the image, each side found through its own pointers. The
// lists are handled in turn, and a failure returns at once with the earlier ones already copied.
VEK_STATUS _VekToskPreserve40GbMacAddresses(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t count) {
    if (image == nullptr) return 1;
    uint16_t device_version = 0;
    uint16_t image_version = 0;
    uint16_t image_map_word = 0;
    VEK_STATUS status = _VekToskGetNvmMapVersion(handle, &device_version, nullptr, nullptr, 0);
    if (status == VEK_SUCCESS) status = _VekToskGetNvmMapVersion(handle, &image_version, &image_map_word, image, count);
    if (status != VEK_SUCCESS) {
        EE_MSG("ERROR: Can not retrieve NVM image Map Version.");
        return status;
    }
    // Both sides need a map above 0x2047. Otherwise there is nothing to carry over, and the
    // message comes with a success status.
    if (!FirstMac(handle) || device_version <= 0x2047 || image_version <= 0x2047) {
        EE_MSG("ERROR: 40Gb MAC addresses not supported.");
        return VEK_SUCCESS;
    }
    // In this programming mode the list's start and length come from the flash helper instead of
    // the pointer words.
    const bool blank = _VekToskGetFlashProgrammingMode(handle) == 1;
    // Offsets within the module behind word 0x07. Each is the first of two pointer words, hence
    // the steps of two.
    static constexpr uint32_t kListPointers[] = {47, 49, 51, 53};
    for (uint32_t list = 0; list < std::size(kListPointers); ++list) {
        uint32_t from = 0;
        uint32_t device_length = 0;
        uint32_t to = 0;
        uint32_t image_length = 0;
        status = blank ? _VekToskBlankFlashRead40GbMacList(handle, list, &from, &device_length)
                       : MacList(Source{handle, nullptr, 0}, kListPointers[list], &from, &device_length);
        if (status == VEK_SUCCESS) status = MacList(Source{handle, image, count}, kListPointers[list], &to, &image_length);
        // The shorter list sets the amount, at two words an entry: 4 entries in the device and 2
        // in the image copy 4 words. The image's header is left alone, so its length stays valid.
        const uint32_t words = 2 * (device_length < image_length ? device_length : image_length);
        // Checked for the whole list before the first word is stored, because the loop below
        // writes into the image directly.
        if (status == VEK_SUCCESS && uint64_t(to) + words > count) status = VEK_EEPROM_INDEX_OUT_OF_RANGE;
        for (uint32_t i = 0; i < words && status == VEK_SUCCESS; ++i) {
            // The null image makes this a device read, and in the blank programming mode it goes
            // to the flash bank. The word lands straight in the image.
            status = _VekToskReadNvmWordFromImageOrDevice(handle, from + i, &image[to + i], nullptr, 0);
        }
        if (status != VEK_SUCCESS) {
            EE_MSG("ERROR: failed to preserve 40Gb MAC filed %d.", list);
            return status;
        }
    }
    return VEK_SUCCESS;
}

}  // extern "C"

#undef EE_FLASH_MSG
#undef EE_MSG
