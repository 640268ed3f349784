// The 100-gigabit NVM's preserved field array (PFA): TLV lookups in the
// device and in images, the MAC kinds as one constexpr table, the
// MAC-address stores by kind and index, the copy
// of the device's MACs into an image before it is written, immediate
// fields, and the adapter MAC by admin command.
#include <algorithm>
#include <cstring>
#include <vector>

#include "merx_adminq.h"
#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kAltRamFailure = 0x840000;
// Used for kind 5 on old firmware, where the address is found through this pointer word and not
// through a TLV.
constexpr uint16_t kOldSerialPointerWord = 7;
constexpr uint16_t kImmediatePointerWord = 0x4E;
// PF n has its address in units 64 * n and 64 * n + 1, so PF 3 uses units 192 and 193.
constexpr uint32_t kAltRamUnitsPerPf = 64;
constexpr uint32_t kMerxLastPfForPort = 7;  // kind 3 looks among PFs 0..7
constexpr uint16_t kMacReadBytes = 16;
constexpr uint16_t kMultiPortMacReadBytes = 168;

// Where each kind of MAC address lives.
struct MacKind {
    uint32_t kind;
    uint16_t tlv;
    // Distance between entries in 16-bit words. A MAC address fills three words, so with a
    // distance of 4 the fourth word of an entry is neither read nor written here.
    uint16_t words_per_entry;
    // Highest index accepted, not a count: 7 allows the eight entries 0..7. The TLV on the device
    // may still be shorter, which _VekMerxGetMacAddressOffset checks separately.
    uint32_t last_index;
};
// Kinds 0, 3 and 4 share TLV 0x10F with the same entry size, so the same index names the same
// words for all three. Kind 6 has no row because it lives in alternate RAM;
// _VekMerxReadMacAddressByIndex handles it before any lookup here.
constexpr MacKind kMacKinds[] = {
    {0, 0x10F, 4, 20}, {1, 0x28, 3, 7}, {3, 0x10F, 4, 20}, {4, 0x10F, 4, 20},
    {5, 0x133, 4, 0},  {7, 0x110, 3, 31}, {8, 0x39, 3, 7},  {9, 0x11E, 3, 59},
};

// Returns a row of the static table, which the caller must not free, or null for a kind without a
// row.
const MacKind* FindKind(uint32_t kind) {
    for (const MacKind& row : kMacKinds) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

bool NotSet(uint16_t pointer) { return pointer == 0 || pointer == 0x7FFF || pointer == 0xFFFF; }

// Reads the PFA pointer and length and copies the PFA: from an image or
// in programming mode 4 word by word, else as `read_device` says.
template <typename ReadDevice>
VEK_STATUS CopyPfa(VEK_ADAPTER_HANDLE handle, const uint16_t* image, uint32_t image_words, uint16_t* pointer,
                   std::vector<uint16_t>* copy, const char* read_failure, ReadDevice read_device,
                   const char* size_failure = nullptr) {
    // On success the caller gets the pointer as well as the copy, because offsets found in the
    // copy are relative to the PFA and need the pointer added to become NVM word offsets.
    VEK_STATUS status = _VekMerxReadNvmWord(handle, kMerxPfaPointerWord, pointer, image, image_words);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "%s", read_failure);
        return status;
    }
    if (NotSet(*pointer)) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: PFA pointer is not set\n");
        return VEK_EEPROM_IMAGE_BAD;
    }
    uint16_t length = 0;
    status = _VekMerxReadNvmWord(handle, *pointer, &length, image, image_words);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "%s", size_failure != nullptr ? size_failure : read_failure);
        return status;
    }
    if (length == 0 || length == 0xFFFF) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: PFA size is not set\n");
        return VEK_EEPROM_IMAGE_BAD;
    }
    // The length word counts itself. copy[0] holds the length again, the first TLV starts at
    // copy[1], and a length of 12 leaves 11 words for TLVs.
    copy->assign(length, 0);
    // An image must take this branch, since read_device knows nothing of it and would return the
    // device's words instead.
    if (image != nullptr || _VekMerxGetFlashProgrammingMode(handle) == kMerxBlankFlashMode) {
        for (uint32_t i = 0; i < length; ++i) {
            status = _VekMerxReadNvmWord(handle, *pointer + i, &(*copy)[i], image, image_words);
            if (status != VEK_SUCCESS) return status;
        }
        return VEK_SUCCESS;
    }
    return read_device(*pointer, length, copy->data());
}

// The PFA of the device in one buffered shadow-RAM read.
VEK_STATUS ReadPfaBuffered(VEK_ADAPTER_HANDLE handle, uint16_t pointer, uint16_t length, uint16_t* words) {
    // Length is in words here, whereas ReadPfaByCommands has to convert pointer and length to
    // bytes.
    return VekReadEepromBuffer16(handle, pointer, length, words);
}

// The PFA of the device by NVM reads of at most 4 KB under flash ownership.
VEK_STATUS ReadPfaByCommands(VEK_ADAPTER_HANDLE handle, uint16_t pointer, uint16_t length, uint16_t* words) {
    bool taken = false;
    // _VekMerxReadMacAddressByIndex and _VekMerxWriteMacAddressByIndex already hold ownership when
    // they get here, so this take is nested and must stay paired with the give below.
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    merx_hw& hw = MerxInterface(handle)->hw;
    // Up to 65534 words make 131068 bytes, which does not fit 16 bits, so the byte count and the
    // running offset are 32 bits wide.
    const uint32_t total = 2u * length;
    auto* bytes = reinterpret_cast<uint8_t*>(words);
    // A failed piece ends the loop through the status test rather than a return, so that ownership
    // is still given back. With 3000 words the pieces are 4096 and 1904 bytes, and the second is
    // flagged as the last one.
    for (uint32_t done = 0; done < total && status == VEK_SUCCESS;) {
        const uint32_t piece = std::min(kMerxFlashPieceBytes, total - done);
        if (merx_aq_read_nvm(&hw, 0, 2u * pointer + done, static_cast<uint16_t>(piece), bytes + done,
                             done + piece == total, nullptr) != MERX_SUCCESS) {
            status = VEK_FLASH_READ_FAILED;
        }
        done += piece;
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

}  // namespace

extern "C" {

// ---- TLV lookups ----------------------------------------------------------------------------------

VEK_STATUS _VekMerxFindPfaSubmoduleOffsetInBuffer(VEK_ADAPTER_HANDLE, uint16_t type, uint16_t* pfa, uint16_t words,
                                                  uint16_t* offset) {
    // Cleared before the arguments are checked, so a caller that passes a valid pointer sees 0
    // after any failure. A real offset is at least 3: the length word, the type and the TLV length
    // come before the data.
    if (offset != nullptr) *offset = 0;
    if (pfa == nullptr || words == 0 || offset == nullptr) return 1;
    // Each TLV is a type word, a length word and that many data words. Example with 12 words: type
    // 0x10F at 1 with length 4, then type 0x28 at 7 with length 3. A search for 0x28 steps from 1
    // by 2 + 4 to 7, finds that 7 + 2 + 3 does not exceed 12, and returns 9. The bound keeps the
    // length word at + 1 inside the buffer, and the 32-bit position cannot wrap on a huge length.
    for (uint32_t at = 1; at + 1 < words; at += 2u + pfa[at + 1]) {
        // The first TLV of the type decides. If it overruns the PFA the search ends, and a later
        // duplicate is not considered.
        if (pfa[at] != type) continue;
        // A TLV that claims more than the PFA holds is not there at all.
        if (words < at + 2 + pfa[at + 1]) break;
        *offset = static_cast<uint16_t>(at + 2);
        return VEK_SUCCESS;
    }
    return VEK_EEPROM_IMAGE_BAD;
}

VEK_STATUS _VekMerxFindPfaSubmoduleInBuffer(VEK_ADAPTER_HANDLE handle, uint16_t type, uint16_t* pfa, uint16_t words,
                                            uint16_t** data, uint16_t* length) {
    // Erased flash reads as all ones, so a search for 0xFFFF could match blank words; it is
    // refused before the walk.
    if (type == 0xFFFF) {
        VekMaskedDebugPrint(kMerxEepromTrace, "Invalid argument\n");
        return 1;
    }
    if (pfa == nullptr || words == 0) {
        VekMaskedDebugPrint(kMerxEepromTrace, "PFA buffer not provided\n");
        return 1;
    }
    uint16_t offset = 0;
    const VEK_STATUS status = _VekMerxFindPfaSubmoduleOffsetInBuffer(handle, type, pfa, words, &offset);
    if (status != VEK_SUCCESS) return status;
    if (offset != 0) {
        // The result points into the caller's buffer and is valid only as long as that buffer is.
        // Nothing is copied.
        if (data != nullptr) *data = pfa + offset;
        // The word just before the data is the TLV's length, in words and without its two header
        // words.
        if (length != nullptr) *length = pfa[offset - 1];
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxReadPfa(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint16_t* length,
                           uint16_t* words) {
    // Both outputs are optional. A caller can ask for the length alone, allocate, and call again;
    // each call reads the whole PFA anew.
    uint16_t pointer = 0;
    std::vector<uint16_t> copy;
    const VEK_STATUS status = CopyPfa(handle, image, image_words, &pointer, &copy, "Can't read PFA offset\n",
                                      [&](uint16_t at, uint16_t count, uint16_t* into) {
                                          return ReadPfaBuffered(handle, at, count, into);
                                      });
    if (status != VEK_SUCCESS) return status;
    if (length != nullptr) *length = static_cast<uint16_t>(copy.size());
    // No capacity is passed in, so the caller's array must have room for the full PFA, including
    // its length word at index 0.
    if (words != nullptr) std::memcpy(words, copy.data(), copy.size() * 2);
    return VEK_SUCCESS;
}

// The TLV types of the PFA, in order. `count` brings the capacity of
// `types` (when given) and takes back the number of TLVs; a short array is
// answered with the count it needs.
VEK_STATUS _VekMerxGetTlvsFromPfa(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t* count,
                                  void* types) {
    uint16_t pointer = 0;
    std::vector<uint16_t> copy;
    const VEK_STATUS status = CopyPfa(handle, image, image_words, &pointer, &copy,
                                      "ERROR: Can't read PFA offset from device\n",
                                      [&](uint16_t at, uint16_t words, uint16_t* into) {
                                          return ReadPfaBuffered(handle, at, words, into);
                                      },
                                      "ERROR: Can't read PFA size from device\n");
    if (status != VEK_SUCCESS) return status;
    // count is read and written without a null check, so it is required even when types is null.
    // It keeps its old value if the PFA cannot be copied.
    const uint32_t capacity = *count;
    uint32_t found = 0;
    for (uint32_t at = 1; at + 1 < copy.size(); at += 2u + copy[at + 1]) {
        // Types beyond the capacity are counted but not stored. With room for 2 and 5 TLVs in the
        // PFA, the first two are stored, count becomes 5 and the answer is VEK_NOT_ENOUGH_SPACE.
        if (types != nullptr && found < capacity) static_cast<uint16_t*>(types)[found] = copy[at];
        ++found;
    }
    *count = found;
    // Without an array this is a pure count query, so the capacity brought in does not matter and
    // the call succeeds.
    return types != nullptr && found > capacity ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}

VEK_STATUS _VekMerxGetTlvOffset(VEK_ADAPTER_HANDLE handle, uint32_t type, uint16_t* image, uint32_t image_words,
                                uint32_t* offset) {
    bool taken = false;
    // Ownership covers both the copy and the search, and is taken for an image too. From here on
    // there is no early return, so the give at the end runs on success and failure alike.
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Could not acquire Tools Q \n");
        return status;
    }
    uint16_t pointer = 0;
    std::vector<uint16_t> copy;
    status = CopyPfa(handle, image, image_words, &pointer, &copy, "Can't read PFA offset from device.\n",
                     [&](uint16_t at, uint16_t words, uint16_t* into) {
                         return ReadPfaBuffered(handle, at, words, into);
                     });
    uint16_t found = 0;
    if (status == VEK_SUCCESS) {
        status = VekFindPfaSubmoduleOffsetInBuffer(handle, static_cast<uint16_t>(type), copy.data(),
                                                   static_cast<uint16_t>(copy.size()), &found);
        // The search result is relative to the PFA; adding the pointer gives the NVM word offset
        // of the TLV's data. With the PFA at 0x1000 and data at 9 the answer is 0x1009. On failure
        // the caller's offset is left as it was.
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kMerxEepromTrace, "There is no such section in PFA. \n");
        else *offset = uint32_t(pointer) + found;
    }
    VekMaskedDebugPrint(kMerxEepromTrace, "Releasing Tools Q\n");
    MerxGiveOwnership(handle, taken);
    return status;
}

VEK_STATUS _VekMerxGetTlvSize(VEK_ADAPTER_HANDLE handle, uint32_t type, uint16_t* image, uint32_t image_words,
                              uint16_t* size) {
    uint32_t offset = 0;
    const VEK_STATUS status = _VekMerxGetTlvOffset(handle, type, image, image_words, &offset);
    if (status != VEK_SUCCESS) return status;
    // The offset names the first data word, and the length word sits directly before it. The size
    // is therefore in words and leaves out the TLV header.
    return _VekMerxReadNvmWord(handle, offset - 1, size, image, image_words);
}

// ---- Immediate fields --------------------------------------------------------------------------------

VEK_STATUS _VekMerxWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value, uint16_t* image,
                                       uint32_t image_words) {
    uint16_t module = 0;
    VEK_STATUS status = _VekMerxReadNvmWord(handle, kImmediatePointerWord, &module, image, image_words);
    if (status != VEK_SUCCESS) return status;
    if (module == 0x7FFF || module == 0xFFFF) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Invalid Immediate Field module pointer\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    // With bit 15 set, the low 15 bits are shifted up by 12: 0x8003 gives word 0x3000, while
    // 0x0123 is used as it stands. The result can need 27 bits, hence the 32-bit type.
    const uint32_t position = (module & 0x8000) != 0 ? uint32_t(module & 0x7FFF) << 12 : module;
    uint16_t length = 0;
    status = _VekMerxReadNvmWord(handle, position, &length, image, image_words);
    if (status != VEK_SUCCESS) return status;
    // After the length word come pairs of ID and value, and the length does not count its own
    // word. A length of 4 puts IDs at words 1 and 3 and their values at words 2 and 4. The first
    // pair with the wanted ID is the one changed.
    for (uint32_t at = 1; at < length; at += 2) {
        uint16_t id = 0;
        status = _VekMerxReadNvmWord(handle, position + at, &id, image, image_words);
        if (status != VEK_SUCCESS) return status;
        if (id != field) continue;
        const uint32_t value_word = position + at + 1;
        // Without an image the value goes to the device. With one, just the caller's array
        // changes, and writing it out is left to the caller.
        if (image == nullptr) return VekWriteEeprom16(handle, value_word, value);
        // Reading the ID says nothing about the word after it, which may lie past the end of a
        // truncated image, so the value's own position is checked before the store.
        if (value_word >= image_words) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
        image[value_word] = value;
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", field);
    return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
}

// ---- MAC addresses --------------------------------------------------------------------------------

VEK_STATUS _VekMerxGetMacAddressOffset(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t index, uint32_t* location,
                                       uint32_t* second, const uint16_t* image, uint32_t image_words) {
    // location is required. second is optional and receives the position of the word with bytes 4
    // and 5 of the address.
    if (location == nullptr) return 1;
    const MacKind* row = FindKind(kind);
    if (row == nullptr) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Invalid MAC address type\n");
        return 1;
    }
    if (index > row->last_index) {
        VekMaskedDebugPrint(kMerxEepromTrace, "ERROR: Invalid MAC address index\n");
        return 1;
    }
    // Old firmware keeps the kind 5 address outside the TLVs. Word 7 points to a block whose words
    // 5 and 6 are added to give the address's position.
    if (kind == 5 && MerxInterface(handle)->old_firmware) {
        uint16_t pointer = 0;
        VEK_STATUS status = _VekMerxReadNvmWord(handle, kOldSerialPointerWord, &pointer, image, image_words);
        if (status != VEK_SUCCESS) return status;
        if (NotSet(pointer)) return VEK_EEPROM_IMAGE_BAD;
        uint16_t low = 0;
        uint16_t high = 0;
        status = _VekMerxReadNvmWord(handle, pointer + 5u, &low, image, image_words);
        if (status == VEK_SUCCESS) status = _VekMerxReadNvmWord(handle, pointer + 6u, &high, image, image_words);
        if (status != VEK_SUCCESS) return status;
        // The sum is cut to 16 bits: 0x1200 and 0x0034 give 0x1234, and the address then takes
        // words 0x1234 to 0x1236.
        const uint16_t at = static_cast<uint16_t>(low + high);
        // The limit must come from the same source as the words just read: the image's size for an
        // image, the shadow RAM size for the device.
        const uint32_t limit = image != nullptr ? image_words : MerxInterface(handle)->hw.nvm.sr_words;
        // The whole address must lie inside.
        if (uint32_t(at) + 3 > limit) return VEK_EEPROM_IMAGE_BAD;
        *location = at;
        if (second != nullptr) *second = at + 2u;
        return VEK_SUCCESS;
    }
    uint16_t pointer = 0;
    std::vector<uint16_t> copy;
    VEK_STATUS status = CopyPfa(handle, image, image_words, &pointer, &copy, "Can't read PFA offset from device.\n",
                                [&](uint16_t at, uint16_t words, uint16_t* into) {
                                    return ReadPfaByCommands(handle, at, words, into);
                                });
    if (status != VEK_SUCCESS) return status;
    uint16_t data = 0;
    // Search offsets count from the start of the copy, so the length word at data - 1 can be read
    // from the copy without another NVM access.
    status = _VekMerxFindPfaSubmoduleOffsetInBuffer(handle, row->tlv, copy.data(), static_cast<uint16_t>(copy.size()),
                                                    &data);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "PFA has no submodule 0x%X.\n", row->tlv);
        return status;
    }
    // The table caps the index, but the TLV decides how many entries really exist, and the whole
    // entry must fit. Kind 4 with index 2 needs 3 * 4 = 12 words. With the PFA at 0x1000 and data
    // at 9, its address starts at 0x1000 + 9 + 2 * 4 = 0x1011.
    if (copy[data - 1] < (index + 1) * row->words_per_entry) {
        VekMaskedDebugPrint(kMerxEepromTrace, "%s Offset not inside submodule.\n", "_VekMerxGetMacAddressOffset");
        return VEK_EEPROM_IMAGE_BAD;
    }
    *location = uint32_t(pointer) + data + index * row->words_per_entry;
    if (second != nullptr) *second = *location + 2;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxReadAltRamMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac) {
    if (mac == nullptr || !VekIsAdapterHandleSignatureValid(handle, __FILE__, __LINE__)) return 1;
    uint32_t size = 0;
    if (VekGetAltRamSize(handle, &size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "Failed to get AltRam size\n");
        return VEK_MERX_ALT_RAM_READ_FAILED;
    }
    merx_hw& hw = MerxInterface(handle)->hw;
    const uint32_t address = kAltRamUnitsPerPf * hw.pf_number;
    // Two units are read, so the second one has to be below the size as well.
    if (address + 1 >= size) {
        VekMaskedDebugPrint(kMerxEepromTrace, "_VekMerxReadAltRamMacAddress: address: %x is beyond AltRAM size\n", address);
        return VEK_MERX_ALT_RAM_READ_FAILED;
    }
    uint32_t low = 0;
    uint32_t high = 0;
    if (merx_aq_alt_ram_read(&hw, address, &low, address + 1, &high) != MERX_SUCCESS) {
        VekMaskedDebugPrint(kAltRamFailure,
                            "_VekMerxReadAltRamMacAddress: Failed to read alternate MAC address at address: %x\n",
                            address);
        return VEK_MERX_ALT_RAM_READ_FAILED;
    }
    // The first unit holds bytes 0-3 low byte first, the second bytes 4-5
    // in its low half and the valid bit.
    const uint8_t bytes[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                              static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                              static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
    // The bytes are handed over before the valid bit is judged, so mac is overwritten even when
    // the result is VEK_MERX_ALT_RAM_MAC_INVALID. Example: low 0x33221100 and high 0x80005544 give
    // 00 11 22 33 44 55 and success, because bit 31 of high is set.
    std::memcpy(mac, bytes, 6);
    return (high & 0x80000000u) != 0 ? VEK_SUCCESS : VEK_MERX_ALT_RAM_MAC_INVALID;
}

VEK_STATUS _VekMerxReadMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac, uint32_t index) {
    bool taken = false;
    VEK_STATUS status = MerxTakeOwnership(handle, false, &taken);
    if (status != VEK_SUCCESS) return status;
    // Alternate RAM is addressed by the adapter's own PF number, so the index has no effect for
    // kind 6.
    if (kind == 6) {
        status = _VekMerxReadAltRamMacAddress(handle, mac);
    } else {
        uint32_t location = 0;
        status = _VekMerxGetMacAddressOffset(handle, kind, index, &location, nullptr, nullptr, 0);
        // The status test in the loop condition also covers a failed lookup: no word is then read
        // and mac stays untouched. A failure in a later word leaves the earlier bytes already
        // replaced.
        for (uint32_t w = 0; status == VEK_SUCCESS && w < 3; ++w) {
            uint16_t word = 0;
            status = _VekMerxReadNvmWord(handle, location + w, &word, nullptr, 0);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMerxEepromTrace, "Failed to read Shadow RAM\n");
                break;
            }
            // Each word holds its first byte in the low half: 0x1100 becomes 00 then 11.
            // _VekMerxWriteMacAddressToImageByIndex packs words the same way, and the two must
            // stay in step.
            mac[2 * w] = static_cast<uint8_t>(word);
            mac[2 * w + 1] = static_cast<uint8_t>(word >> 8);
        }
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

// The tools queue is always taken: it counts references, and in tools mode
// the write cannot reach the firmware without it.
VEK_STATUS _VekMerxWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac, uint32_t index) {
    bool taken = false;
    // The second argument is true here and false in the read paths of this code. Ownership is held
    // until the update has completed, not just until the command was accepted.
    VEK_STATUS status = MerxTakeOwnership(handle, true, &taken);
    if (status != VEK_SUCCESS) return status;
    uint32_t location = 0;
    // Kind 6 has no table row, so an attempt to write it ends here with 1.
    status = _VekMerxGetMacAddressOffset(handle, kind, index, &location, nullptr, nullptr, 0);
    if (status == VEK_SUCCESS) {
        uint8_t bytes[6];
        std::memcpy(bytes, mac, 6);
        // The lookup gives a word offset while the command takes bytes, hence the doubling. Word
        // 0x1011 becomes byte 0x2022.
        if (merx_aq_update_nvm(&MerxInterface(handle)->hw, 0, 2 * location, 6, bytes, false, false, 0, nullptr) !=
            MERX_SUCCESS) {
            status = VEK_MERX_AQ_COMMAND_FAILED;
        } else {
            // Offset and length must match those of the update, since they name the write being
            // waited for.
            status = _VekMerxWaitForNvmUpdateCompletion(handle, 0, 2 * location, 6);
        }
    }
    MerxGiveOwnership(handle, taken);
    return status;
}

VEK_STATUS _VekMerxReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac) {
    const merx_hw& hw = MerxInterface(handle)->hw;
    uint32_t index = 0;
    // Picks the entry belonging to this function: by PF number for kinds 0, 1 and 4, by logical
    // port for kind 3, and entry 0 for the rest or when no port data exists. The table's last
    // index still applies, so kind 1 fails for a PF number above 7.
    if (kind == 0 || kind == 1 || kind == 4) index = hw.pf_number;
    else if (kind == 3 && hw.ports != nullptr) index = hw.ports[0].lport;
    return VekReadMacAddressByIndex(handle, kind, mac, index);
}

VEK_STATUS _VekMerxWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* mac) {
    const merx_hw& hw = MerxInterface(handle)->hw;
    uint32_t index = 0;
    if (kind == 0 || kind == 1) index = hw.pf_number;
    else if (kind == 3 && hw.ports != nullptr) index = hw.ports[0].lport;
    return VekWriteMacAddressByIndex(handle, kind, mac, index);
}

VEK_STATUS _VekMerxReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac) {
    // Kind 0 makes this the entry at the adapter's own PF number in TLV 0x10F.
    return VekReadMacAddressFromEeprom(handle, 0, mac);
}

VEK_STATUS _VekMerxSetAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* mac) {
    // The unnamed number is ignored; the entry written is chosen from the PF number.
    return VekWriteMacAddressToEeprom(handle, 0, mac);
}

// A multi-port device answers for every port: its reply needs the larger buffer.
VEK_STATUS _VekMerxReadAdapterMacAddressAq(VEK_ADAPTER_HANDLE handle, uint8_t* mac) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw& hw = MerxInterface(handle)->hw;
    const uint16_t size = hw.is_multi_port ? kMultiPortMacReadBytes : kMacReadBytes;
    void* buffer = VEK_ALLOCATE(size);
    if (buffer == nullptr) {
        status = VEK_NOT_ENOUGH_SPACE;
    } else if (merx_aq_mac_address_read(&hw, buffer, size, nullptr) != MERX_SUCCESS) {
        status = VEK_MERX_MANAGE_MAC_FAILED;
    } else {
        // The reply buffer is not parsed here: the address is taken from the port data in hw after
        // the command succeeds. The release result is dropped below so that the command's own
        // status reaches the caller.
        std::memcpy(mac, hw.ports[0].mac_addr, 6);
    }
    (void)_VekMerxReleaseToolsAq(handle);
    VEK_FREE(buffer);
    return status;
}

VEK_STATUS _VekMerxSetAdapterMacAddressAq(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* mac) {
    VEK_STATUS status = _VekMerxAcquireToolsAq(handle);
    if (status != VEK_SUCCESS) return status;
    merx_hw& hw = MerxInterface(handle)->hw;
    // Without port data the command is sent for logical port 0.
    const uint8_t lport = hw.ports != nullptr ? hw.ports[0].lport : 0;
    if (merx_aq_mac_address_write(&hw, mac, lport, 0, nullptr) != MERX_SUCCESS) status = VEK_MERX_MANAGE_MAC_FAILED;
    (void)_VekMerxReleaseToolsAq(handle);
    return status;
}

// Copies the device's MAC of one kind and index into the image. Kind 3
// looks its index up among the port numbers of PFs 0..7 (each PF's port
// number is its own index): an index no PF has copies nothing (0). A found
// PF is refused (1): its mapping takes the image's port number of the PF
// before it, which for PF 0 does not exist.
VEK_STATUS _VekMerxWriteMacAddressToImageByIndex(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint32_t index,
                                                 uint16_t* image, uint32_t image_words) {
    if (kind == 3) return index > kMerxLastPfForPort ? VEK_SUCCESS : 1;
    uint32_t location = 0;
    uint32_t second = 0;
    // This position comes from the image's own PFA. The device read below looks up its position
    // separately, so the two layouts may differ.
    VEK_STATUS status = _VekMerxGetMacAddressOffset(handle, kind, index, &location, &second, image, image_words);
    if (status != VEK_SUCCESS) return status;
    if (location == 0 || location == 0x7FFF || location == 0xFFFF) return VEK_SUCCESS;
    // In both lookup paths second is location + 2, so the three words are consecutive for kind 5
    // too.
    const uint32_t third = kind == 5 ? second : location + 2;
    // All bounds are checked and the whole address is read from the device before the first store,
    // so a failure leaves this entry of the image unchanged.
    if (location + 1 >= image_words || third >= image_words) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    uint8_t mac[6] = {};
    status = VekReadMacAddressByIndex(handle, kind, mac, index);
    if (status != VEK_SUCCESS) return status;
    image[location] = static_cast<uint16_t>(mac[0] | mac[1] << 8);
    image[location + 1] = static_cast<uint16_t>(mac[2] | mac[3] << 8);
    image[third] = static_cast<uint16_t>(mac[4] | mac[5] << 8);
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxWriteMacAddressToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    // The steps differ in strictness: a failure of kind 5 or kind 9 ends the copy and is returned,
    // while kinds 4 and 7 are logged and passed over. Entries copied before a failure stay in the
    // image, so an error can leave it partly updated.
    VEK_STATUS status = _VekMerxWriteMacAddressToImageByIndex(handle, 5, 0, image, image_words);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMerxEepromTrace, "Error: Failed to preserve PCIe Serial MAC Address.\n");
        return status;
    }
    struct Group {
        uint32_t kind;
        uint32_t count;
        const char* failure;
    };
    // The counts are this copy's own and need not match the table: kind 4 takes 8 of its 21
    // entries, kind 7 all 32.
    constexpr Group kGroups[] = {{4, 8, "Error: Failed to preserve Port/PF/LAN MAC Address.\n"},
                                 {7, 32, "Error: Failed to preserve MNG MAC Address.\n"}};
    for (const Group& group : kGroups) {
        for (uint32_t index = 0; index < group.count; ++index) {
            if (_VekMerxWriteMacAddressToImageByIndex(handle, group.kind, index, image, image_words) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMerxEepromTrace, "%s", group.failure);
                // Leaves this group and goes on with the next. When the TLV is too short for one
                // index, higher ones need still more words and would fail as well.
                break;
            }
        }
    }
    // Covers indexes 0..19 of the 60 that the table allows for kind 9.
    for (uint32_t index = 0; index < 20; ++index) {
        status = _VekMerxWriteMacAddressToImageByIndex(handle, 9, index, image, image_words);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMerxEepromTrace, "Error: Failed to preserve HLP MAC Address.\n");
            return status;
        }
    }
    return VEK_SUCCESS;
}

// Kinds other than 3 and 5 have no pointer word here; they are answered with 1 and word is left
// unset.
VEK_STATUS _VekMerxGetMacAddressPointerWord(VEK_ADAPTER_HANDLE, uint32_t kind, uint16_t* word) {
    if (kind == 3) *word = 0x3C;
    else if (kind == 5) *word = 0x3D;
    else return 1;
    return VEK_SUCCESS;
}

VEK_STATUS _VekMerxReadPfPortNumber(VEK_ADAPTER_HANDLE, uint32_t pf, uint16_t* port, const uint16_t*, uint32_t) {
    *port = static_cast<uint16_t>(pf);
    // The mapping is the identity and reads neither device nor image, so it cannot fail and does
    // not check the PF number.
    return VEK_SUCCESS;
}

}  // extern "C"
