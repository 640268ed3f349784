// The board part number (PBA) of the 10-gigabit NVM in its numeric and string
// forms, the raw PBA block for image work, and the NVM version record.
#include <cstring>

#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// An image must reach past the two PBA words.
constexpr uint32_t kMinimumImageWords = 23;
// Stands both for a failed read and for a word that really holds all ones; the version code treats
// the two alike.
constexpr uint16_t kUnreadable = 0xFFFF;

// Version words: bits 15:12 major, 11:4 minor, 3:0 id.
struct VersionWord {
    // The widths leave room to spare: major and id hold 0 to 15, and minor holds 0 to 255 although
    // its type is 16 bits wide.
    uint8_t major;
    uint16_t minor;
    uint8_t id;
};

// For example 0x4123 gives major 4, minor 0x12 (18) and id 3. An unreadable word decodes to 15,
// 255 and 15, which a caller can recognise.
VersionWord Decode(uint16_t word) {
    return {static_cast<uint8_t>((word >> 12) & 0xF), static_cast<uint16_t>((word >> 4) & 0xFF),
            static_cast<uint8_t>(word & 0xF)};
}

// The version record never fails: a word that cannot be read is all ones.
uint16_t WordOrOnes(varn_hw* hw, uint32_t offset) {
    // The offset arrives as 32 bits so that callers can add to a pointer word without a cast; it
    // is cut to 16 bits just before the read.
    uint16_t word = kUnreadable;
    if (varn_read_eeprom(hw, static_cast<uint16_t>(offset), &word) != VARN_SUCCESS) return kUnreadable;
    return word;
}

// Expects a value of 0 to 15, which the callers ensure by masking. Letters are upper case: 0xB
// gives 'B'.
char Digit(uint8_t nibble) { return static_cast<char>(nibble < 0xA ? '0' + nibble : 'A' + (nibble - 0xA)); }

// The two PBA words, from the image or the NVM.
int32_t PbaWords(varn_hw* hw, const uint16_t* image, uint32_t image_size, uint16_t* words) {
    // A null image selects the NVM throughout the block functions. The single read of two words
    // relies on VARN_PBANUM1_PTR directly following VARN_PBANUM0_PTR.
    if (image == nullptr) return varn_read_eeprom_buffer(hw, VARN_PBANUM0_PTR, 2, words);
    // With at least 23 words the highest valid index is 22, so neither PBA offset may be moved
    // beyond that without raising the minimum.
    if (image_size < kMinimumImageWords) return VARN_ERR_PARAM;
    words[0] = image[VARN_PBANUM0_PTR];
    words[1] = image[VARN_PBANUM1_PTR];
    return VARN_SUCCESS;
}

}  // namespace

extern "C" {

// Joins the two words into one number, the first in the upper half: 0xE123 and 0x4507 give
// 0xE1234507. This works for the numeric form alone; with the guard in the first word the second
// is a pointer, not digits.
int32_t varn_read_pba_num_generic(varn_hw* hw, uint32_t* pba_num) {
    VARN_DEBUG_FUNC();
    if (pba_num == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    uint16_t data = 0;
    int32_t status = varn_read_eeprom(hw, VARN_PBANUM0_PTR, &data);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: NVM Read Error\n", __func__);
        return status;
    }
    if (data == VARN_PBANUM_PTR_GUARD) {
        varn_hw_dbg("%s: NVM Not supported\n", __func__);
        return VARN_NOT_IMPLEMENTED;
    }
    *pba_num = static_cast<uint32_t>(data) << 16;
    // If this read fails, the caller's variable already holds the first word in its upper half, so
    // the result counts only together with VARN_SUCCESS.
    status = varn_read_eeprom(hw, VARN_PBANUM1_PTR, &data);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: NVM Read Error\n", __func__);
        return status;
    }
    *pba_num |= data;
    return VARN_SUCCESS;
}

// Gives text for both storage forms. The first word decides: the guard means that the second word
// points to a string section, anything else means that both words are digits to be formatted here.
int32_t varn_read_pba_string_generic(varn_hw* hw, uint8_t* pba_num, uint32_t pba_num_size) {
    VARN_DEBUG_FUNC();
    if (pba_num == nullptr) {
        varn_hw_dbg("%s: PBA string buffer was null\n", __func__);
        return VARN_ERR_INVALID_ARGUMENT;
    }
    uint16_t data = 0;
    uint16_t pba_ptr = 0;
    int32_t status = varn_read_eeprom(hw, VARN_PBANUM0_PTR, &data);
    // The second word is read before its meaning is known; in the numeric form pba_ptr holds the
    // last four digits and is not a pointer.
    if (status == VARN_SUCCESS) status = varn_read_eeprom(hw, VARN_PBANUM1_PTR, &pba_ptr);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: NVM Read Error\n", __func__);
        return status;
    }
    if (data != VARN_PBANUM_PTR_GUARD) {
        // The numeric form as text: six digits of the two words, a dash, a
        // zero and the last two digits.
        varn_hw_dbg("%s: NVM PBA number is not stored as string\n", __func__);
        // The numeric form writes 11 bytes, indices 0 to 10 with the terminator, so
        // VARN_PBANUM_LENGTH must not be less than that.
        if (pba_num_size < VARN_PBANUM_LENGTH) {
            varn_hw_dbg("%s: PBA string buffer too small\n", __func__);
            return VARN_ERR_NO_SPACE;
        }
        // With words 0xE123 and 0x4507 these are E, 1, 2, 3, 4 and 5, and the finished string is
        // E12345-007.
        const uint8_t nibbles[] = {
            static_cast<uint8_t>((data >> 12) & 0xF), static_cast<uint8_t>((data >> 8) & 0xF),
            static_cast<uint8_t>((data >> 4) & 0xF),  static_cast<uint8_t>(data & 0xF),
            static_cast<uint8_t>((pba_ptr >> 12) & 0xF), static_cast<uint8_t>((pba_ptr >> 8) & 0xF),
        };
        for (size_t i = 0; i < sizeof(nibbles); ++i) pba_num[i] = static_cast<uint8_t>(Digit(nibbles[i]));
        pba_num[6] = '-';
        pba_num[7] = '0';
        pba_num[8] = static_cast<uint8_t>(Digit((pba_ptr >> 4) & 0xF));
        pba_num[9] = static_cast<uint8_t>(Digit(pba_ptr & 0xF));
        pba_num[10] = '\0';
        return VARN_SUCCESS;
    }
    uint16_t length = 0;
    status = varn_read_eeprom(hw, pba_ptr, &length);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: NVM Read Error\n", __func__);
        return status;
    }
    // The length word counts itself, so 1 is valid and gives an empty string, while 0 and all ones
    // cannot describe a section.
    if (length == 0 || length == 0xFFFF) {
        varn_hw_dbg("%s: NVM PBA number section invalid length\n", __func__);
        return VARN_ERR_PBA_SECTION;
    }
    // Two characters a word and the terminator.
    if (pba_num_size < static_cast<uint32_t>(length) * 2 - 1) {
        varn_hw_dbg("%s: PBA string buffer too small\n", __func__);
        return VARN_ERR_NO_SPACE;
    }
    uint32_t offset = 0;
    // The text starts one word after the length. Each word holds two characters, the upper byte
    // first: 0x4531 gives 'E' and then '1'. A length of 6 means five words, ten characters and a
    // buffer of at least 11 bytes.
    for (; offset + 1 < length; ++offset) {
        status = varn_read_eeprom(hw, static_cast<uint16_t>(pba_ptr + 1 + offset), &data);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: NVM Read Error\n", __func__);
            return status;
        }
        pba_num[offset * 2] = static_cast<uint8_t>(data >> 8);
        pba_num[offset * 2 + 1] = static_cast<uint8_t>(data & 0xFF);
    }
    // offset now equals length - 1, so the terminator lands directly behind the last character.
    pba_num[offset * 2] = '\0';
    return VARN_SUCCESS;
}

// The size is in 16-bit words and includes the length word. The numeric form has no block, so it
// reports 0 with VARN_SUCCESS.
int32_t varn_get_pba_block_size(varn_hw* hw, uint16_t* image, uint32_t image_size, uint16_t* pba_block_size) {
    VARN_DEBUG_FUNC();
    uint16_t words[2] = {};
    int32_t status = PbaWords(hw, image, image_size, words);
    if (status != VARN_SUCCESS) return status;
    uint16_t length = 0;
    if (words[0] == VARN_PBANUM_PTR_GUARD) {
        if (image == nullptr) {
            status = varn_read_eeprom(hw, words[1], &length);
            if (status != VARN_SUCCESS) return status;
        } else {
            // The pointer comes from the image itself and must be checked before it is used as an
            // index.
            if (words[1] >= image_size) return VARN_ERR_PARAM;
            length = image[words[1]];
        }
        if (length == 0 || length == 0xFFFF) return VARN_ERR_PBA_SECTION;
    }
    // The output is optional; with null the call just checks that the PBA data is well formed.
    if (pba_block_size != nullptr) *pba_block_size = length;
    return VARN_SUCCESS;
}

// Fills pba->word first and then, for the string form, copies the block, length word included, to
// the caller's pba_block. max_pba_block_size is the room there in 16-bit words.
int32_t varn_read_pba_block(varn_hw* hw, uint16_t* image, uint32_t image_size, uint32_t max_pba_block_size,
                            varn_pba* pba) {
    VARN_DEBUG_FUNC();
    if (pba == nullptr) return VARN_ERR_PARAM;
    int32_t status = PbaWords(hw, image, image_size, pba->word);
    if (status != VARN_SUCCESS) return status;
    // Numeric form: the two words are the whole number, so pba_block may be null and stays
    // untouched.
    if (pba->word[0] != VARN_PBANUM_PTR_GUARD) return VARN_SUCCESS;
    if (pba->pba_block == nullptr) return VARN_ERR_PARAM;
    uint16_t length = 0;
    status = varn_get_pba_block_size(hw, image, image_size, &length);
    if (status != VARN_SUCCESS) return status;
    if (length > max_pba_block_size) return VARN_ERR_PARAM;
    if (image == nullptr) return varn_read_eeprom_buffer(hw, pba->word[1], length, pba->pba_block);
    // The sum is formed in 32 bits so that it cannot wrap, and it must stay below image_size:
    // pointer 100 with length 10 needs an image of at least 111 words.
    if (static_cast<uint32_t>(pba->word[1]) + length >= image_size) return VARN_ERR_PARAM;
    std::memcpy(pba->pba_block, image + pba->word[1], length * sizeof(uint16_t));
    return VARN_SUCCESS;
}

// Counterpart of varn_read_pba_block: stores the two words and, when the first is the guard, the
// block at the place the second names. Errors found after the words are stored leave them in
// place.
int32_t varn_write_pba_block(varn_hw* hw, uint16_t* image, uint32_t image_size, varn_pba* pba) {
    VARN_DEBUG_FUNC();
    if (pba == nullptr) return VARN_ERR_PARAM;
    if (image == nullptr) {
        const int32_t status = varn_write_eeprom_buffer(hw, VARN_PBANUM0_PTR, 2, pba->word);
        if (status != VARN_SUCCESS) return status;
    } else {
        if (image_size < kMinimumImageWords) return VARN_ERR_PARAM;
        image[VARN_PBANUM0_PTR] = pba->word[0];
        image[VARN_PBANUM1_PTR] = pba->word[1];
    }
    // Without the guard the second word is part of the number, so it must not be used as a
    // destination.
    if (pba->word[0] != VARN_PBANUM_PTR_GUARD) return VARN_SUCCESS;
    if (pba->pba_block == nullptr) return VARN_ERR_PARAM;
    // The block's first word is its length.
    const uint16_t length = pba->pba_block[0];
    if (image == nullptr) return varn_write_eeprom_buffer(hw, pba->word[1], length, pba->pba_block);
    if (static_cast<uint32_t>(pba->word[1]) + length >= image_size) return VARN_ERR_PARAM;
    std::memcpy(image + pba->word[1], pba->pba_block, length * sizeof(uint16_t));
    return VARN_SUCCESS;
}

// ---- NVM version -------------------------------------------------------------------

void varn_get_etrack_id(varn_hw* hw, varn_nvm_version* nvm_ver) {
    VARN_DEBUG_FUNC();
    const uint16_t low = WordOrOnes(hw, VARN_ETRACK_ID_LOW);
    const uint16_t high = WordOrOnes(hw, VARN_ETRACK_ID_HIGH);
    // Bit 15 of the second word says the halves are stored the other way round.
    if ((high & 0x8000) == 0) {
        // First word 0x8000 and second word 0x1234 give 0x80001234.
        nvm_ver->etk_id = (static_cast<uint32_t>(low) << 16) | high;
    } else {
        // First word 0x1234 and second word 0x8000 also give 0x80001234. Two failed reads take
        // this branch and yield all ones.
        nvm_ver->etk_id = (static_cast<uint32_t>(high) << 16) | low;
    }
}

void varn_get_option_rom_version(varn_hw* hw, varn_nvm_version* nvm_ver) {
    VARN_DEBUG_FUNC();
    // Cleared first, so each early return below leaves the version marked as absent; the other or_
    // fields are then not written.
    nvm_ver->or_valid = false;
    const uint16_t pointer = WordOrOnes(hw, VARN_OPTION_ROM_PTR);
    if (pointer == 0 || pointer == 0xFFFF) return;
    const uint16_t a = WordOrOnes(hw, pointer + VARN_OPTION_ROM_VERSION_A);
    const uint16_t b = WordOrOnes(hw, pointer + VARN_OPTION_ROM_VERSION_B);
    if ((a == 0 && b == 0) || a == 0xFFFF || b == 0xFFFF) return;
    nvm_ver->or_valid = true;
    nvm_ver->or_major = static_cast<uint8_t>(a >> 8);
    // The build number straddles the two words: a = 0x0102 and b = 0x0304 give major 1, build
    // 0x0203 and patch 4.
    nvm_ver->or_build = static_cast<uint16_t>(((a & 0xFF) << 8) | (b >> 8));
    nvm_ver->or_patch = static_cast<uint8_t>(b & 0xFF);
}

void varn_get_oem_product_version(varn_hw* hw, varn_nvm_version* nvm_ver) {
    VARN_DEBUG_FUNC();
    nvm_ver->oem_valid = false;
    const uint16_t pointer = WordOrOnes(hw, VARN_NVM_OEM_PROD_VER_PTR);
    // A block of length 3 without capabilities.
    if (WordOrOnes(hw, pointer) != 3 || (WordOrOnes(hw, pointer + 1u) & 0xF) != 0) return;
    const uint16_t version = WordOrOnes(hw, pointer + 2u);
    const uint16_t release = WordOrOnes(hw, pointer + 3u);
    // Both words at zero mean no version, but a single zero is accepted; all ones in either one
    // rejects the pair.
    if ((version == 0 && release == 0) || version == 0xFFFF || release == 0xFFFF) return;
    nvm_ver->oem_major = static_cast<uint8_t>(version >> 8);
    nvm_ver->oem_minor = static_cast<uint8_t>(version & 0xFF);
    nvm_ver->oem_release = release;
    // Set last, after the fields it vouches for: version word 0x0105 gives major 1 and minor 5,
    // and the release word is kept whole.
    nvm_ver->oem_valid = true;
}

// Collects the record from independent reads and has no status: failed words show up as all ones
// and absent parts as zero or a cleared valid flag. The OEM product version is not collected, and
// because the record is zeroed here, varn_get_oem_product_version has to be called afterwards if
// both are wanted.
void varn_get_nvm_version(varn_hw* hw, varn_nvm_version* nvm_ver) {
    VARN_DEBUG_FUNC();
    std::memset(nvm_ver, 0, sizeof(*nvm_ver));
    auto image_version = [nvm_ver](uint16_t word) {
        const VersionWord version = Decode(word);
        nvm_ver->nvm_major = version.major;
        nvm_ver->nvm_minor = version.minor;
        nvm_ver->nvm_id = version.id;
    };
    switch (hw->mac.type) {
        case varn_mac_q502:
        case varn_mac_q503:
        case varn_mac_q503em_x:
        case varn_mac_q503em_a: {
            // These MAC types carry two image version words; the second goes to its own set of
            // fields.
            image_version(WordOrOnes(hw, VARN_NVM_IMAGE_VER));
            const VersionWord second = Decode(WordOrOnes(hw, VARN_NVM_IMAGE_VER_2));
            nvm_ver->second_major = second.major;
            nvm_ver->second_minor = second.minor;
            nvm_ver->second_id = second.id;
            break;
        }
        case varn_mac_q351:
            image_version(WordOrOnes(hw, VARN_NVM_VER_WORD_2A));
            break;
        // Other MAC types keep zeros in the image version fields; the words read below are still
        // collected for them.
        default:
            break;
    }
    varn_get_etrack_id(hw, nvm_ver);
    const uint16_t word29 = WordOrOnes(hw, VARN_NVM_VER_WORD_29);
    nvm_ver->word29_high = static_cast<uint8_t>((word29 >> 12) & 0xF);
    nvm_ver->word29_low = static_cast<uint8_t>(word29 & 0xF);
    nvm_ver->word2a = WordOrOnes(hw, VARN_NVM_VER_WORD_2A);
    uint16_t phy_version = 0;
    // A failed read is turned into all ones like the NVM words, so both parts of the PHY version
    // become 255.
    if (varn_get_phy_firmware_version(hw, &phy_version) != VARN_SUCCESS) phy_version = 0xFFFF;
    nvm_ver->phy_fw_major = static_cast<uint8_t>(phy_version >> 8);
    nvm_ver->phy_fw_minor = static_cast<uint8_t>(phy_version & 0xFF);
    varn_get_option_rom_version(hw, nvm_ver);
}

}  // extern "C"
