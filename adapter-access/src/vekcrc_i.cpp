// The NVM checksum toolkit: CRC-8 and 16-bit checksums over sections of an
// EEPROM, either the adapter's own or an image of it in memory, and the
// generic EEPROM size detection.
//
// Validation never writes; an update writes exactly the one word that holds
// the CRC or checksum.
#include <cstring>
#include <iterator>

#include "vek_branding.h"
#include "vek_device.h"

// CRC-8 over x^8 + x^2 + x + 1, initial value 0, no reflection, no final XOR:
// the CRC of an index byte with a zero register.
// clang-format off
extern "C" constexpr uint8_t Global_CrcTable[] = {
    0x00, 0x07, 0x0E, 0x09, 0x1C, 0x1B, 0x12, 0x15, 0x38, 0x3F, 0x36, 0x31, 0x24, 0x23, 0x2A, 0x2D,
    0x70, 0x77, 0x7E, 0x79, 0x6C, 0x6B, 0x62, 0x65, 0x48, 0x4F, 0x46, 0x41, 0x54, 0x53, 0x5A, 0x5D,
    0xE0, 0xE7, 0xEE, 0xE9, 0xFC, 0xFB, 0xF2, 0xF5, 0xD8, 0xDF, 0xD6, 0xD1, 0xC4, 0xC3, 0xCA, 0xCD,
    0x90, 0x97, 0x9E, 0x99, 0x8C, 0x8B, 0x82, 0x85, 0xA8, 0xAF, 0xA6, 0xA1, 0xB4, 0xB3, 0xBA, 0xBD,
    0xC7, 0xC0, 0xC9, 0xCE, 0xDB, 0xDC, 0xD5, 0xD2, 0xFF, 0xF8, 0xF1, 0xF6, 0xE3, 0xE4, 0xED, 0xEA,
    0xB7, 0xB0, 0xB9, 0xBE, 0xAB, 0xAC, 0xA5, 0xA2, 0x8F, 0x88, 0x81, 0x86, 0x93, 0x94, 0x9D, 0x9A,
    0x27, 0x20, 0x29, 0x2E, 0x3B, 0x3C, 0x35, 0x32, 0x1F, 0x18, 0x11, 0x16, 0x03, 0x04, 0x0D, 0x0A,
    0x57, 0x50, 0x59, 0x5E, 0x4B, 0x4C, 0x45, 0x42, 0x6F, 0x68, 0x61, 0x66, 0x73, 0x74, 0x7D, 0x7A,
    0x89, 0x8E, 0x87, 0x80, 0x95, 0x92, 0x9B, 0x9C, 0xB1, 0xB6, 0xBF, 0xB8, 0xAD, 0xAA, 0xA3, 0xA4,
    0xF9, 0xFE, 0xF7, 0xF0, 0xE5, 0xE2, 0xEB, 0xEC, 0xC1, 0xC6, 0xCF, 0xC8, 0xDD, 0xDA, 0xD3, 0xD4,
    0x69, 0x6E, 0x67, 0x60, 0x75, 0x72, 0x7B, 0x7C, 0x51, 0x56, 0x5F, 0x58, 0x4D, 0x4A, 0x43, 0x44,
    0x19, 0x1E, 0x17, 0x10, 0x05, 0x02, 0x0B, 0x0C, 0x21, 0x26, 0x2F, 0x28, 0x3D, 0x3A, 0x33, 0x34,
    0x4E, 0x49, 0x40, 0x47, 0x52, 0x55, 0x5C, 0x5B, 0x76, 0x71, 0x78, 0x7F, 0x6A, 0x6D, 0x64, 0x63,
    0x3E, 0x39, 0x30, 0x37, 0x22, 0x25, 0x2C, 0x2B, 0x06, 0x01, 0x08, 0x0F, 0x1A, 0x1D, 0x14, 0x13,
    0xAE, 0xA9, 0xA0, 0xA7, 0xB2, 0xB5, 0xBC, 0xBB, 0x96, 0x91, 0x98, 0x9F, 0x8A, 0x8D, 0x84, 0x83,
    0xDE, 0xD9, 0xD0, 0xD7, 0xC2, 0xC5, 0xCC, 0xCB, 0xE6, 0xE1, 0xE8, 0xEF, 0xFA, 0xFD, 0xF4, 0xF3,
};
// clang-format on
static_assert(std::size(Global_CrcTable) == 256, "one entry per byte value");

namespace {

constexpr uint8_t kCrc8Polynomial = 0x07;

constexpr bool CrcTableMatchesPolynomial() {
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ kCrc8Polynomial) & 0xFF : (crc << 1) & 0xFF;
        if (Global_CrcTable[value] != crc) return false;
    }
    return true;
}
static_assert(CrcTableMatchesPolynomial(), "the table is the polynomial's");

// Sections shorter than this many words cannot hold the pointed sections.
constexpr uint32_t kPointedSectionMinimumWords = 511;
constexpr uint32_t kAsf2MinimumWords = 496;
constexpr uint32_t kAsf1MinimumWords = 256;

constexpr uint32_t kAsf2PointerWord = 248;
constexpr uint32_t kAsf2FixedFirstWord = 256;
constexpr uint32_t kAsf2FixedWordCount = 145;
constexpr uint32_t kAsf2SectionWordCount = 92;  // the checksum word follows them

constexpr uint32_t kAsf1AreaBytes = 367;

constexpr uint16_t kNoSection = 0x0000;
constexpr uint16_t kErasedPointer = 0xFFFF;

constexpr uint32_t kDetectFirstCandidate = 32768;
constexpr uint32_t kDetectRounds = 9;
constexpr uint32_t kDetectSmallestStep = 31;  // halving stops at this many words or below
constexpr uint16_t kDetectPattern = 0xA5A5;

constexpr VEK_DEBUG_PRINT_MASK kEepromDebugMask = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kDetectEntryDebugMask = 0x50200;

class Crc8 {
public:
    void Feed(uint8_t byte) { crc_ = Global_CrcTable[crc_ ^ byte]; }
    // An EEPROM word enters the CRC low byte first.
    void FeedWord(uint16_t word) {
        Feed(static_cast<uint8_t>(word & 0xFF));
        Feed(static_cast<uint8_t>(word >> 8));
    }
    uint8_t Value() const { return crc_; }

private:
    uint8_t crc_ = 0;
};

uint16_t SwapBytes(uint16_t word) { return static_cast<uint16_t>((word << 8) | (word >> 8)); }

// Number of words the view holds: the image's, or the adapter's EEPROM size.
uint32_t ViewWords(VEK_ADAPTER_HANDLE handle, const uint16_t* image, uint32_t image_words) {
    if (image != nullptr) return image_words;
    uint32_t words = 0;
    if (VekGetEepromSize(handle, &words) != VEK_SUCCESS) words = 0;
    return words;
}

// A read whose status the algorithm ignores: unreadable words count as 0.
uint16_t ReadOrZero(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t index) {
    uint16_t value = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, index, &value) != VEK_SUCCESS) value = 0;
    return value;
}

}  // namespace

extern "C" {

VEK_STATUS _VekReadEepromImageWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t index,
                                   uint16_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (image == nullptr) return VekReadEeprom16(handle, index, value);
    if (index >= image_words) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    *value = image[index];
    return VEK_SUCCESS;
}

VEK_STATUS _VekWriteEepromImageWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t index,
                                    uint16_t value) {
    if (image == nullptr) return VekWriteEeprom16(handle, index, value);
    if (index >= image_words) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    image[index] = value;
    return VEK_SUCCESS;
}

// The section starts at word `start` with its length L in words, itself
// included; its CRC sits in the high byte of word start + L.
VEK_STATUS _VekCalculateFirmwareCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t start,
                                    uint8_t* crc, uint16_t* end) {
    if (crc == nullptr || end == nullptr) return VEK_INVALID_PARAMETER;
    if (start > ViewWords(handle, image, image_words)) return VEK_INVALID_PARAMETER;

    const uint16_t length = ReadOrZero(handle, image, image_words, start);
    // The end is a 16-bit word index: a length that runs past 0xFFFF wraps,
    // and a wrapped end below the start leaves nothing to cover.
    const auto last = static_cast<uint16_t>(start + length);
    Crc8 sum;
    for (uint32_t index = start; index < last; ++index) {
        uint16_t word = 0;
        const VEK_STATUS status = _VekReadEepromImageWord(handle, image, image_words, index, &word);
        if (status != VEK_SUCCESS) return status;
        sum.FeedWord(word);
    }
    *crc = sum.Value();
    *end = last;
    return VEK_SUCCESS;
}

VEK_STATUS _VekEvaluateFirmwareCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t start,
                                   uint8_t mode) {
    uint8_t crc = 0;
    uint16_t end = 0;
    if (_VekCalculateFirmwareCrc(handle, image, image_words, start, &crc, &end) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    if (end == kNoSection) return VEK_SUCCESS;
    if (end == kErasedPointer) return VEK_EEPROM_READ_FAILURE;
    uint16_t stored = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, end, &stored) != VEK_SUCCESS) {
        return VEK_EEPROM_READ_FAILURE;
    }
    const auto expected = static_cast<uint16_t>(crc << 8);
    if (mode == VEK_CRC_MODE_UPDATE) {
        if (_VekWriteEepromImageWord(handle, image, image_words, end, expected) != VEK_SUCCESS) {
            return VEK_EEPROM_WRITE_FAILURE;
        }
        return VEK_SUCCESS;
    }
    return stored == expected ? VEK_SUCCESS : VEK_FIRMWARE_CRC_INVALID;
}

// Word `pointer_word` holds P; word P counts the data words N, word P + 1
// holds the CRC (high byte 0), the data follow.
VEK_STATUS _VekCalculatePointedSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                          uint32_t pointer_word, uint8_t* crc, uint16_t* pointer) {
    if (crc == nullptr || pointer == nullptr) return VEK_INVALID_PARAMETER;
    if (ViewWords(handle, image, image_words) < kPointedSectionMinimumWords) return VEK_INVALID_PARAMETER;

    uint16_t section = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, pointer_word, &section) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    *pointer = section;
    *crc = 0;
    if (section == kNoSection || section == kErasedPointer) return VEK_SUCCESS;

    uint16_t count = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, section, &count) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    Crc8 sum;
    const uint32_t first = section + 2u;
    for (uint32_t index = first; index < first + count; ++index) {
        sum.FeedWord(ReadOrZero(handle, image, image_words, index));
    }
    *crc = sum.Value();
    return VEK_SUCCESS;
}

VEK_STATUS _VekEvaluatePointedSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                         uint32_t pointer_word, uint8_t mode) {
    uint8_t crc = 0;
    uint16_t section = 0;
    if (_VekCalculatePointedSectionCrc(handle, image, image_words, pointer_word, &crc, &section) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    if (section == kNoSection) return VEK_SUCCESS;
    if (section == kErasedPointer) return VEK_EEPROM_READ_FAILURE;
    const uint32_t crc_word = section + 1u;
    uint16_t stored = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, crc_word, &stored) != VEK_SUCCESS) {
        return VEK_EEPROM_READ_FAILURE;
    }
    if (mode == VEK_CRC_MODE_UPDATE) {
        if (_VekWriteEepromImageWord(handle, image, image_words, crc_word, crc) != VEK_SUCCESS) {
            return VEK_EEPROM_WRITE_FAILURE;
        }
        return VEK_SUCCESS;
    }
    return stored == crc ? VEK_SUCCESS : VEK_SECTION_CRC_INVALID;
}

// Word `pointer_word` holds P; word P holds the section's length in words
// (low byte, itself included) and its CRC (high byte). Pointer words beyond
// the EEPROM live in the flash image behind it.
VEK_STATUS _VekCalculatePointedSectionHeaderCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                uint32_t pointer_word, uint8_t* crc, uint16_t* pointer) {
    uint32_t eeprom_words = 0;
    if (VekGetEepromSize(handle, &eeprom_words) != VEK_SUCCESS) eeprom_words = 0;
    const uint32_t view_words = image != nullptr ? image_words : eeprom_words;
    if (view_words < kPointedSectionMinimumWords || crc == nullptr || pointer == nullptr) {
        return VEK_INVALID_PARAMETER;
    }

    uint16_t section = 0;
    if (image != nullptr || pointer_word < eeprom_words) {
        if (_VekReadEepromImageWord(handle, image, image_words, pointer_word, &section) != VEK_SUCCESS) {
            return VEK_MANAGEABILITY_CRC_FAILURE;
        }
    } else {
        uint32_t flash_bytes = 0;
        if (VekGetFlashSize(handle, &flash_bytes) != VEK_SUCCESS) flash_bytes = 0;
        if (pointer_word >= flash_bytes) return VEK_INVALID_PARAMETER;
        if (VekReadFlash16(handle, 2 * pointer_word, &section) != VEK_SUCCESS) return VEK_MANAGEABILITY_CRC_FAILURE;
        if (section >= view_words) section = kNoSection;
    }
    *pointer = section;
    *crc = 0;
    if (section == kNoSection || section == kErasedPointer) return VEK_SUCCESS;

    uint16_t header = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, section, &header) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    const uint32_t length = header & 0xFFu;
    Crc8 sum;
    for (uint32_t index = section; index < section + length; ++index) {
        uint16_t word = ReadOrZero(handle, image, image_words, index);
        if (index == section) word &= 0x00FF;  // the CRC byte itself counts as 0
        sum.FeedWord(word);
    }
    *crc = sum.Value();
    return VEK_SUCCESS;
}

VEK_STATUS _VekEvaluatePointedSectionHeaderCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                               uint32_t pointer_word, uint8_t mode) {
    uint8_t crc = 0;
    uint16_t section = 0;
    if (_VekCalculatePointedSectionHeaderCrc(handle, image, image_words, pointer_word, &crc, &section) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    if (section == kNoSection) return VEK_SUCCESS;
    if (section == kErasedPointer) return VEK_EEPROM_READ_FAILURE;
    uint16_t header = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, section, &header) != VEK_SUCCESS) {
        return VEK_EEPROM_READ_FAILURE;
    }
    if (mode == VEK_CRC_MODE_UPDATE) {
        const auto updated = static_cast<uint16_t>((crc << 8) | (header & 0xFF));
        if (_VekWriteEepromImageWord(handle, image, image_words, section, updated) != VEK_SUCCESS) {
            return VEK_EEPROM_WRITE_FAILURE;
        }
        return VEK_SUCCESS;
    }
    return (header >> 8) == crc ? VEK_SUCCESS : VEK_SECTION_CRC_INVALID;
}

// The sum of the byte-swapped words 256..400 and of the section's 92
// byte-swapped words, negated.
VEK_STATUS _VekCalculateAsf2Checksum(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t pointer,
                                     uint16_t* checksum) {
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    if (ViewWords(handle, image, image_words) < kAsf2MinimumWords) return VEK_INVALID_PARAMETER;
    uint16_t sum = 0;
    for (uint32_t index = kAsf2FixedFirstWord; index < kAsf2FixedFirstWord + kAsf2FixedWordCount; ++index) {
        sum = static_cast<uint16_t>(sum + SwapBytes(ReadOrZero(handle, image, image_words, index)));
    }
    for (uint32_t index = pointer; index < pointer + kAsf2SectionWordCount; ++index) {
        sum = static_cast<uint16_t>(sum + SwapBytes(ReadOrZero(handle, image, image_words, index)));
    }
    *checksum = static_cast<uint16_t>(0u - sum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekEvaluateAsf2Checksum(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    uint32_t /*unused1*/, uint32_t /*unused2*/, uint8_t mode) {
    uint16_t stored_pointer = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, kAsf2PointerWord, &stored_pointer) != VEK_SUCCESS) {
        return VEK_EEPROM_READ_FAILURE;
    }
    const uint16_t section = SwapBytes(stored_pointer);  // kept big-endian
    if (section == kNoSection) return VEK_SUCCESS;
    if (section == kErasedPointer) return VEK_EEPROM_READ_FAILURE;
    if (section + kAsf2SectionWordCount - 1 >= ViewWords(handle, image, image_words)) {
        return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    }
    uint16_t checksum = 0;
    if (_VekCalculateAsf2Checksum(handle, image, image_words, section, &checksum) != VEK_SUCCESS) {
        return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    const uint32_t checksum_word = section + kAsf2SectionWordCount;
    if (mode == VEK_CRC_MODE_UPDATE) {
        return _VekWriteEepromImageWord(handle, image, image_words, checksum_word, SwapBytes(checksum));
    }
    uint16_t stored = 0;
    const VEK_STATUS status = _VekReadEepromImageWord(handle, image, image_words, checksum_word, &stored);
    if (stored != SwapBytes(checksum)) return VEK_ASF2_CHECKSUM_INVALID;
    return status;
}

// 367 bytes from `byte_offset` on; the last byte is the low byte of the word
// whose high byte holds the CRC.
VEK_STATUS _VekCalculateAsf1Crc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t byte_offset,
                                uint8_t* crc) {
    if (crc == nullptr) return VEK_INVALID_PARAMETER;
    if (ViewWords(handle, image, image_words) < kAsf1MinimumWords) return VEK_INVALID_PARAMETER;
    Crc8 sum;
    uint32_t fed = 0;
    for (uint32_t index = byte_offset / 2; fed < kAsf1AreaBytes; ++index) {
        const uint16_t word = ReadOrZero(handle, image, image_words, index);
        sum.Feed(static_cast<uint8_t>(word & 0xFF));
        if (++fed == kAsf1AreaBytes) break;
        sum.Feed(static_cast<uint8_t>(word >> 8));
        ++fed;
    }
    *crc = sum.Value();
    return VEK_SUCCESS;
}

VEK_STATUS _VekEvaluateAsf1Crc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t crc_word,
                               uint32_t byte_offset, uint8_t mode) {
    uint16_t stored = 0;
    VEK_STATUS status = _VekReadEepromImageWord(handle, image, image_words, crc_word, &stored);
    if (status != VEK_SUCCESS) return status;
    uint8_t crc = 0;
    status = _VekCalculateAsf1Crc(handle, image, image_words, byte_offset, &crc);
    if (status != VEK_SUCCESS) return status;
    if (mode == VEK_CRC_MODE_UPDATE) {
        const auto updated = static_cast<uint16_t>((crc << 8) | (stored & 0xFF));
        return _VekWriteEepromImageWord(handle, image, image_words, crc_word, updated);
    }
    return (stored >> 8) == crc ? VEK_SUCCESS : VEK_ASF1_CRC_INVALID;
}

// A part smaller than the candidate ignores the address bits above its size,
// so a pattern written to the candidate's last word shows again at the last
// word of every smaller power of two down to the real size.
//
// The probe writes the NVM, so it runs only for an adapter opened to change
// it: a power loss between the pattern and the put-back leaves a word no
// checksum covers. Any other opening is refused with nothing written, and
// the family keeps the size it read.
VEK_STATUS _VekGenericDetectEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kDetectEntryDebugMask, "Entering _VekGenericDetectEepromSize\n");
    if (handle == nullptr || size == nullptr) return VEK_INVALID_PARAMETER;
    if ((handle->InitFlags & VEK_INIT_NVM_CHANGE) == 0) {
        VekMaskedDebugPrint(kEepromDebugMask, "EEPROM size detection by trial skipped: the NVM is not to change\n");
        return VEK_ACCESS_DENIED;
    }
    uint32_t& size_word = handle->EepromInfo.SizeInWords;  // the accessors address a part of this many words
    const uint32_t size_before = size_word;

    uint32_t candidate = kDetectFirstCandidate;
    for (uint32_t round = 0; round < kDetectRounds; ++round, candidate /= 2) {
        VekMaskedDebugPrint(kEepromDebugMask, "Testing for a %d word EEPROM\n", static_cast<int>(candidate));
        size_word = candidate;
        const uint32_t probe = candidate - 1;

        // A word whose value cannot be read could not be put back: leave it
        // alone and count the candidate as too large.
        uint16_t kept = 0;
        if (VekReadEeprom16(handle, probe, &kept) != VEK_SUCCESS) {
            size_word = 2 * candidate;
            continue;
        }

        // Whether the pattern took shows in the reads that follow.
        VekWriteEeprom16(handle, probe, kDetectPattern);
        uint32_t found = candidate;
        for (uint32_t step = candidate; step > kDetectSmallestStep; step /= 2) {
            uint16_t word = 0;
            VekReadEeprom16(handle, step - 1, &word);
            if (word != kDetectPattern) {
                found = 2 * step;
                VekMaskedDebugPrint(kEepromDebugMask, "Size is %d word\n", static_cast<int>(found));
                break;
            }
        }

        // Put the probed word back at once, still addressed as a part of the
        // candidate's size, and make sure it holds its old value again.
        uint16_t now = 0;
        if (VekReadEeprom16(handle, probe, &now) != VEK_SUCCESS || now != kept) {
            VEK_STATUS status = VekWriteEeprom16(handle, probe, kept);
            if (status == VEK_SUCCESS) {
                status = VekReadEeprom16(handle, probe, &now);
                if (status == VEK_SUCCESS && now != kept) status = VEK_EEPROM_WRITE_FAILURE;
            }
            if (status != VEK_SUCCESS) {
                size_word = size_before;
                return status;
            }
        }

        size_word = found;
        if (found <= candidate) break;  // else the pattern did not even read back: try a smaller part
    }
    *size = size_word;
    return VEK_SUCCESS;
}

}  // extern "C"
