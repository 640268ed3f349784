// Whole NVM images for the gigabit adapters: writing one into the adapter
// (keeping its own MAC addresses and, on request, its protected
// configuration blocks), copying one into a buffer as it would be written,
// and the version words, the ETrack id and the MAC addresses each port keeps
// in the NVM.
#include <cstdio>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_nvm.h"
#include "hapt_slot_facts.h"
#include "shared/pelk_common.h"
#include "shared/pelk_nvm.h"
#include "shared/pelk_type.h"
#include "vek_branding.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace {

using hapt::kEntryTrace;
using hapt::kEepromTrace;

using hapt::kEecdRegister;
constexpr uint32_t kEecdAutoUpdate = 1u << 20;
// The Q401's EEPROM control: with bit 6 clear its address lives in the
// flash's first bytes.
constexpr uint32_t kQ401EepromControl = 0x12010;
constexpr uint32_t kQ401AddressInNvmWords = 1u << 6;

using hapt::kSizeWord;
constexpr uint16_t kFlashOpcodeWord = 0x11;
constexpr uint16_t kFlashSizeWord = 0x0F;
constexpr uint16_t kChipEraseWord = 0x4A;
// The word at this index holds a word address, not an address block. 0x0000 and 0xFFFF both mean
// that there is no block, which is what Usable tests.
constexpr uint16_t kAlternateMacPointer = 0x37;
// An image can hold two banks, and a pointer in the second counts from that bank's start. The
// second bank's alternate pointer is therefore word 0x37 + 0x800 = 0x837.
constexpr uint32_t kBankWords = 2048;
constexpr uint16_t kEtrackLow = 0x42;
constexpr uint16_t kEtrackHigh = 0x43;
constexpr uint32_t kMacWords = 3;
using hapt::kVersionTextSize;

using hapt::kTypeSpi;
using hapt::kTypeFlash;

constexpr uint32_t kKindPort = 0;
constexpr uint32_t kKindSecond = 2;
constexpr uint32_t kKindAlternate = 6;

// The first word of each port's section.
constexpr uint16_t kPortSection[] = {0x000, 0x080, 0x0C0, 0x100};

// Both ends are included. The test rests on the numeric order of the MAC codes, so a code inserted
// into a range changes the answer for the callers of that range.
bool Between(uint32_t code, uint32_t low, uint32_t high) { return code >= low && code <= high; }

// How many ports' addresses an image write keeps.
uint32_t PortsKept(uint32_t code) {
    // A code not named here keeps four addresses. For a new part with one port that would put the
    // adapter's words at 0x80, 0xC0 and 0x100 over whatever the image holds there, so such a part
    // must join the list below.
    if (code == VEK_MAC_HAPT_Q311) return 2;
    const bool one = code == VEK_MAC_HAPT_Q314 || Between(code, VEK_MAC_HAPT_SOV8, VEK_MAC_HAPT_HOB_HBX) ||
                     code == VEK_MAC_HAPT_HOB_HBY || code == VEK_MAC_HAPT_HOB_GEN5 || code == VEK_MAC_HAPT_Q315 ||
                     code == VEK_MAC_HAPT_Q316 || code == VEK_MAC_HAPT_Q401 || code == VEK_MAC_HAPT_Q402;
    return one ? 1 : 4;
}

bool Usable(uint16_t pointer) { return pointer != 0x0000 && pointer != 0xFFFF; }

void Erase(uint16_t* image, uint32_t image_words, uint32_t first, uint32_t count) {
    // The second bound lets a pointer near or past the end of the image be passed in: with 0x100
    // image words, first 0xFE and count 12, only words 0xFE and 0xFF are blanked.
    for (uint32_t word = first; word < first + count && word < image_words; ++word) image[word] = 0xFFFF;
}

// The image gets the adapter's own addresses; on the parts above the Q320
// the image's alternate addresses are blanked. An address that cannot be
// read stops here, before anything is written.
VEK_STATUS PreserveMacAddresses(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    const uint32_t ports = PortsKept(handle->MacType);
    for (uint32_t port = 0; port < ports; ++port) {
        for (uint32_t i = 0; i < kMacWords; ++i) {
            const uint32_t word = kPortSection[port] + i;
            // A short image is not an error; the address words beyond its end are left out, and a
            // later port may still be skipped the same way.
            if (word >= image_words) continue;
            // The adapter's word goes straight into the caller's image. On a failure the words
            // read before it have already been replaced there, although the adapter is untouched.
            const VEK_STATUS status = VekReadEeprom16(handle, word, &image[word]);
            if (status != VEK_SUCCESS) return status;
        }
    }
    if (handle->MacType > VEK_MAC_HAPT_Q320 && image_words > kAlternateMacPointer) {
        // The pointer comes from the image, not from the adapter, because it is the image's own
        // block that is blanked. Four ports take 12 words there, one port takes 3.
        const uint16_t pointer = image[kAlternateMacPointer];
        if (Usable(pointer)) Erase(image, image_words, pointer, kMacWords * ports);
    }
    return VEK_SUCCESS;
}

// Ports of the parts whose alternate block is blanked: four up to the Q411,
// one above it.
uint32_t AlternateBlockPorts(uint32_t code) {
    if (Between(code, VEK_MAC_HAPT_Q410, VEK_MAC_HAPT_Q411)) return 4;
    return code > VEK_MAC_HAPT_Q411 ? 1 : 0;
}

// Rounds down, and gives 0 for both 0 and 1, so a caller that must tell zero apart has to test for
// it first.
uint32_t Log2(uint32_t value) {
    uint32_t bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

bool FlashChipIdentified(VEK_ADAPTER_HANDLE handle) {
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // Both conditions are needed: the record must be marked valid and the flash id must be one the
    // name lookup knows. The name itself is not wanted, hence the null pointer.
    return flash.ChipInformationValid != FALSE && VekGetFlashChipNameById(flash.FlashId, nullptr) == VEK_SUCCESS;
}

// The Q313/Q314 image keeps its NVM in flash: the opcode words must name the
// chip. An unidentified chip has an empty record, whose opcode 0 in words
// 0x11 and 0x4A (and sector bits in 0x12) would make the part erase its
// flash with a command no chip knows, so the image keeps its own words then.
void PutFlashWordsIntoImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words) {
    (void)_VekHaptMapAndIdFlash(handle);
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    // The Q314's flash size word is written whether or not the chip is named.
    if (handle->MacType == VEK_MAC_HAPT_Q314 && words >= 16) {
        // Bits 11:8 hold log2 of the size in 128-byte units, when it fits.
        const uint32_t units = flash.FlashChipSize / 128;
        // The expression keeps only the lowest set bit, so the logarithm is exact for a power of
        // two. A 1 MB chip has 8192 units and gives index 13. A size of zero gives 16, which the
        // test below rejects, so the image's own size bits stay.
        const uint32_t index = units != 0 ? Log2(units & (~units + 1)) : 16;
        if (index < 16) {
            // Only the four size bits change; index 13 turns 0x1034 into 0x1D34. Index 15, a 4 MB
            // chip, is the largest that fits.
            image[kFlashSizeWord] = static_cast<uint16_t>((image[kFlashSizeWord] & 0xF0FF) | (index << 8));
        }
    }
    if (!FlashChipIdentified(handle)) {
        VekMaskedDebugPrint(kEepromTrace, "Flash chip not identified; opcode words left as the image has them.\n");
        return;
    }
    const VEK_FLASH_CHIP_INFORMATION& chip = flash.ChipInformation;
    // The word count may be smaller than the full layout, so the words patched here are each
    // guarded by their own index.
    if (words > kFlashOpcodeWord) {
        // The opcode goes into the high byte and the image keeps its low byte: opcode 0xD8 turns
        // 0x1234 into 0xD834.
        image[kFlashOpcodeWord] =
            static_cast<uint16_t>((image[kFlashOpcodeWord] & 0x00FF) | (chip.SmallEraseOpcode << 8));
    }
    if (words > kSizeWord) {
        // Bits 0, 1, 4 and 6 are kept from the image, bits 14:9 are forced on and the rest are
        // cleared before the two conditions add theirs. An image word of 0 with a 4096-byte erase
        // size becomes 0x7E04, and on the Q314 0x7E94.
        uint16_t value = static_cast<uint16_t>((image[kSizeWord] & 0x0053) | 0x7E00);
        if (chip.SmallEraseSize == 4096) value |= 0x0004;
        if (handle->MacType == VEK_MAC_HAPT_Q314) value |= 0x0090;
        image[kSizeWord] = value;
    }
    // Unlike word 0x11, this word keeps nothing from the image: the low byte becomes zero.
    if (words > kChipEraseWord) image[kChipEraseWord] = static_cast<uint16_t>(chip.ChipEraseOpcode << 8);
}

// Checks the arguments (the handle only where `check_handle`), takes the NVM
// size and the number of words to write, and puts the adapter's own addresses
// into the image when it keeps them. A size that cannot be read stops here:
// nothing else of the handle is reached.
VEK_STATUS StartImageWrite(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN write_mac_address,
                           bool check_handle, uint32_t* size, uint32_t* n) {
    if (check_handle && !VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    // The size is read before the image is touched, so a failure here leaves the caller's image as
    // it was.
    VEK_STATUS status = VekGetEepromSize(handle, size);
    if (status != VEK_SUCCESS) return status;
    // Zero means that the adapter keeps its own addresses, and non-zero that the image's addresses
    // are written. The adapter's addresses are put in over the whole image length, before the
    // count is cut to the NVM size.
    if (write_mac_address == 0) {
        status = _VekHaptPreserveMacAddresses(handle, image, image_words);
        if (status != VEK_SUCCESS) return status;
    }
    *n = *size < image_words ? *size : image_words;
    return VEK_SUCCESS;
}

// Writes words first..n-1 that differ from the reference; the first failure
// is the answer.
VEK_STATUS WriteImageWords(VEK_ADAPTER_HANDLE handle, const uint16_t* image, const uint16_t* reference, uint32_t first,
                           uint32_t n, bool skip_size_word) {
    for (uint32_t word = first; word < n; ++word) {
        // A null reference writes the whole range. Otherwise the reference stands for what the NVM
        // already holds and must have at least n words; a word wrongly equal in it would be left
        // unwritten.
        if (reference != nullptr && reference[word] == image[word]) continue;
        if (skip_size_word && word == kSizeWord) continue;
        const VEK_STATUS status = _VekHaptWriteEeprom16(handle, word, image[word]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS ReadWords(VEK_ADAPTER_HANDLE handle, uint32_t first, uint8_t* address) {
    for (uint32_t i = 0; i < kMacWords; ++i) {
        uint16_t word = 0;
        const VEK_STATUS status = VekReadEeprom16(handle, first + i, &word);
        if (status != VEK_SUCCESS) return status;
        // The address is stored low byte first: a word of 0x2211 gives the bytes 0x11, 0x22. When
        // a later word fails, the bytes already filled in stay in the caller's buffer.
        address[2 * i] = static_cast<uint8_t>(word & 0xFF);
        address[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    return VEK_SUCCESS;
}

// The first failed word ends the write: a later word's success must not hide
// an address left half written.
VEK_STATUS WriteWords(VEK_ADAPTER_HANDLE handle, uint32_t first, const uint8_t* address) {
    for (uint32_t i = 0; i < kMacWords; ++i) {
        // The inverse of ReadWords: bytes 0x11, 0x22 are written as the word 0x2211.
        const VEK_STATUS status = VekWriteEeprom16(handle, first + i,
                                                   static_cast<uint16_t>(address[2 * i] | (address[2 * i + 1] << 8)));
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// The second address's first word, per MAC code; FALSE for a code without one.
bool SecondAddressWord(VEK_ADAPTER_HANDLE handle, uint32_t* first, VEK_STATUS* status) {
    *status = VEK_SUCCESS;
    const bool port1 = _VekHaptGetLanPort(handle) == 1;
    // The return value and the status answer different questions. True says that the code has a
    // second address; the status says whether its place could be found. Only the Q316 can return
    // true with a failed status, because its place is behind a pointer word, and then the word
    // number must not be used.
    switch (handle->MacType) {
        case VEK_MAC_HAPT_Q302:
            *first = 0x9B;
            return true;
        case VEK_MAC_HAPT_Q311:
        case VEK_MAC_HAPT_Q340LAN:
            *first = port1 ? 0x52 : 0x42;
            return true;
        case VEK_MAC_HAPT_Q313:
            *first = 0x80;
            return true;
        case VEK_MAC_HAPT_Q316: {
            uint16_t pointer = 0;
            *status = VekReadEeprom16(handle, port1 ? 0x59 : 0x56, &pointer);
            *first = pointer + 9u;
            return true;
        }
        default:
            return false;
    }
}

// The flip is its own inverse, so reading and writing share it: a last byte of 0xA4 becomes 0xA5,
// and a second flip gives 0xA4 again.
void FlipPortBit(uint8_t* address) { address[5] ^= 0x01; }

}  // namespace

extern "C" {

// StartImageWrite comes through here, so the handle and image are checked again on that path; the
// buffer writer calls the inner function directly after its own null checks.
VEK_STATUS _VekHaptPreserveMacAddresses(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    return PreserveMacAddresses(handle, image, image_words);
}

VEK_STATUS _VekHaptWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    BOOLEAN write_mac_address, uint16_t* reference) {
    uint32_t size = 0;
    uint32_t n = 0;
    VEK_STATUS status = StartImageWrite(handle, image, image_words, write_mac_address, true, &size, &n);
    if (status != VEK_SUCCESS) return status;
    const uint32_t code = handle->MacType;
    bool skip_size_word = false;
    // These two parts may keep the NVM in flash. Then the image needs opcode words for the chip
    // that is fitted, which replaces the plain size word update.
    if (code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) {
        if (_VekHaptIsFlashBasedEeprom(handle)) {
            PutFlashWordsIntoImage(handle, image, n);
        } else {
            (void)_VekHaptUpdateEepromSizeWord(handle, image, n, nullptr);
        }
        if (handle->EepromInfo.Type == kTypeFlash) {
            // Only the auto-update bit is cleared, by read and write back, so the other bits of
            // the register keep their state. It must happen before the first word is written.
            VekHaptWriteRegister(handle, kEecdRegister, VekHaptReadRegister(handle, kEecdRegister) & ~kEecdAutoUpdate);
        }
    } else {
        (void)_VekHaptUpdateEepromSizeWord(handle, image, n, nullptr);
        uint16_t stored = 0;
        // The size word takes the separate path only on a Q311 whose stored word is readable, not
        // erased, different from the image's and read-only. The image's size word has to be
        // brought up to date first, as it is the value compared here and handed on.
        if (n > kSizeWord && VekReadEeprom16(handle, kSizeWord, &stored) == VEK_SUCCESS &&
            stored != image[kSizeWord] && _VekHaptIsEepromSizeWordReadOnly(handle) && stored != 0xFFFF &&
            code == VEK_MAC_HAPT_Q311) {
            skip_size_word = true;
            status = _VekQ311UpdateLockedSizeWord(handle, image[kSizeWord], size);
        }
    }
    // If the locked size word could not be updated, the status already holds that failure and no
    // image word is written.
    if (status == VEK_SUCCESS) status = WriteImageWords(handle, image, reference, 0, n, skip_size_word);
    // The checksum and CRCs are recomputed from the handle alone, so the new words must be in the
    // NVM first. After a failed write this step is left out.
    if (status == VEK_SUCCESS) status = VekUpdateEepromChecksumAndCrcs(handle);
    uint16_t first = 0;
    (void)VekReadEeprom16(handle, 0, &first);
    // An SPI part is reloaded even after a failed write. The result of the reload does not change
    // the answer, which stays that of the write.
    if (handle->EepromInfo.Type == kTypeSpi) (void)_VekHaptReloadEeprom(handle);
    return status;
}

// The parts above the Q316's VF: words 0-2 stay the adapter's when its
// addresses are kept.
VEK_STATUS _VekGlonWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                    BOOLEAN write_mac_address, uint16_t* reference) {
    uint32_t size = 0;
    uint32_t n = 0;
    // The handle is not checked here; a caller must pass a valid one.
    VEK_STATUS status = StartImageWrite(handle, image, image_words, write_mac_address, false, &size, &n);
    if (status != VEK_SUCCESS) return status;
    // Starting at word 3 leaves out the first port's address only. The other ports' address words
    // are in the written range, but the image already holds the adapter's own values for them, so
    // writing them changes nothing.
    const uint32_t first = write_mac_address == 0 ? kMacWords : 0;
    (void)_VekHaptUpdateEepromSizeWord(handle, image, n, nullptr);
    status = WriteImageWords(handle, image, reference, first, n, false);
    if (status == VEK_SUCCESS) status = VekUpdateEepromChecksumAndCrcs(handle);
    if (handle->EepromInfo.Type == kTypeSpi) (void)_VekHaptReloadEeprom(handle);
    return status;
}

VEK_STATUS _VekHaptWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN write_mac_address, uint16_t* buffer, uint32_t buffer_words) {
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (image == nullptr || buffer == nullptr) return VEK_EEPROM_IMAGE_BAD;
    uint32_t first = 0;
    if (write_mac_address == 0) {
        const VEK_STATUS status = PreserveMacAddresses(handle, image, image_words);
        if (status != VEK_SUCCESS) return status;
        // Buffer words 0 to 2 are then not written at all. A caller that needs the full content
        // must have put the adapter's words there beforehand.
        first = kMacWords;
    }
    const uint32_t n = image_words < buffer_words ? image_words : buffer_words;
    (void)VekUpdateEepromSizeWord(handle, image, n, nullptr);
    // Only the parts above the Q316's VF have further port addresses at fixed places to leave
    // alone; on the others the words at 0x80, 0xC0 and 0x100 are ordinary image content.
    const bool keep_sections = write_mac_address == 0 && handle->MacType > VEK_MAC_HAPT_Q316_VF;
    for (uint32_t word = first; word < n; ++word) {
        bool section_address = false;
        for (uint32_t port = 1; port < 4; ++port) {
            // Covers words 0x80 to 0x82, 0xC0 to 0xC2 and 0x100 to 0x102. Port 0 is missing from
            // the loop because its words 0 to 2 are already excluded by the start index.
            section_address = section_address || (word >= kPortSection[port] && word < kPortSection[port] + kMacWords);
        }
        if (keep_sections && section_address) continue;
        buffer[word] = image[word];
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptCheckProtectedBlocks(VEK_ADAPTER_STRUCTURE* adapter, pelk_protected_block* records,
                                        uint16_t* count, uint16_t* image, uint32_t image_words) {
    pelk_hw* hw = VekHaptHw(adapter);
    uint16_t found = 0;
    // The first call has no array and only asks for the count; the second fills an array of that
    // size. The mask asks for blocks of every type, so a record of the old list is not missed in
    // the new image because of its type.
    if (pelk_get_protected_blocks(hw, nullptr, &found, 0xFFFFFFFFu, image, image_words) != PELK_SUCCESS) {
        return VEK_NOT_IMPLEMENTED;
    }
    // The extra record keeps the allocation from being zero bytes when no block is found, so a
    // null result can only mean a lack of memory.
    auto* fresh = static_cast<pelk_protected_block*>(VEK_ALLOCATE((found + 1u) * sizeof(pelk_protected_block)));
    if (fresh == nullptr) return VEK_NOT_ENOUGH_SPACE;
    if (pelk_get_protected_blocks(hw, fresh, &found, 0xFFFFFFFFu, image, image_words) != PELK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Error: Cannot read new EEPROM blocks!\n");
        VEK_FREE(fresh);
        return VEK_EEPROM_READ_FAILURE;
    }
    VEK_STATUS status = VEK_SUCCESS;
    uint16_t index = 0;
    while (index < *count && status == VEK_SUCCESS) {
        const pelk_protected_block* match = nullptr;
        for (uint16_t j = 0; j < found && match == nullptr; ++j) {
            // Blocks are matched by word address alone; a length that differs is dealt with below
            // as a conflict, not as a missing block.
            if (fresh[j].word_address == records[index].word_address) match = &fresh[j];
        }
        if (match == nullptr) {
            // Not in the new image: nothing to keep there.
            for (uint16_t k = index; k + 1 < *count; ++k) records[k] = records[k + 1];
            // The index stays where it is, because the next record has moved into this place. With
            // records A, B, C and B missing from the image, C moves to index 1 and is examined
            // next. The caller's count shrinks along with the array.
            --*count;
        } else if (match->word_count != records[index].word_count) {
            VekMaskedDebugPrint(kEepromTrace, "Cannot merge config data with new EEPROM image!\n");
            // The saved words would not fit the block in the new image, so the merge is refused as
            // a whole. Records removed before this point stay removed.
            status = VEK_CANNOT_MERGE_EEPROM_IMAGES;
        } else {
            ++index;
        }
    }
    VEK_FREE(fresh);
    return status;
}

// The record array is the operation's once handed over: it is freed here
// on every way out, also when the caller allocated it.
VEK_STATUS _VekHaptWriteEepromImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              BOOLEAN write_flag, uint16_t* current, uint32_t type_mask,
                                              void* given_records, uint32_t given_count) {
    VekMaskedDebugPrint(kEntryTrace, "Entering _VekHaptWriteEepromImageKeepConfig\n");
    auto* records = static_cast<pelk_protected_block*>(given_records);
    auto count = static_cast<uint16_t>(given_count);
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) {
        // A given array is released even when the handle is refused, so the caller must not free
        // or use it after the call. It must come from VEK_ALLOCATE to match VEK_FREE.
        VEK_FREE(records);
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    pelk_hw* hw = VekHaptHw(handle);
    VEK_STATUS status = VEK_SUCCESS;
    // Without a given list the blocks are looked up in the current content by type mask and then
    // checked against the new image. A given list skips that check, so its addresses and lengths
    // must already suit the image.
    if (records == nullptr) {
        count = 0;
        if (pelk_get_protected_blocks(hw, nullptr, &count, type_mask, current, image_words) != PELK_SUCCESS) {
            // Nothing has been allocated yet on this path, so a plain return leaves nothing
            // behind.
            return VEK_NOT_IMPLEMENTED;
        }
        records = static_cast<pelk_protected_block*>(VEK_ALLOCATE((count + 1u) * sizeof(pelk_protected_block)));
        if (records == nullptr) return VEK_NOT_ENOUGH_SPACE;
        if (pelk_get_protected_blocks(hw, records, &count, type_mask, current, image_words) != PELK_SUCCESS) {
            VekMaskedDebugPrint(kEepromTrace, "Error: Cannot read current EEPROM blocks!\n");
            status = VEK_EEPROM_READ_FAILURE;
        } else {
            status = _VekHaptCheckProtectedBlocks(handle, records, &count, image, image_words);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kEepromTrace, "Cannot merge config data with new EEPROM image!\n");
            }
        }
    }
    for (uint16_t i = 0; i < count && status == VEK_SUCCESS; ++i) {
        // One word more than the block needs, so that a block of zero words still gets a real
        // allocation and null keeps its meaning of failure.
        records[i].saved_words =
            static_cast<uint16_t*>(VEK_ALLOCATE((records[i].word_count + 1u) * sizeof(uint16_t)));
        if (records[i].saved_words == nullptr) status = VEK_NOT_ENOUGH_SPACE;
    }
    // The blocks travel in two steps: from the current content into saved_words, then from there
    // into the image. The buffers must therefore exist for the whole list before this call.
    if (status == VEK_SUCCESS && pelk_read_protected_blocks(hw, records, count, current, image_words) != PELK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Error: Cannot read current EEPROM blocks content!\n");
        status = VEK_EEPROM_READ_FAILURE;
    }
    // The merge is done in the caller's image. With write_flag other than 1 that merged image is
    // the result, and the adapter is not written.
    if (status == VEK_SUCCESS && pelk_write_protected_blocks(hw, records, count, image, image_words) != PELK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Error: Cannot write current EEPROM blocks content!\n");
        status = VEK_EEPROM_READ_FAILURE;
    }
    // The 1 tells the writer to take the image's address words as they stand. The current content
    // serves as the reference, so words that the merge left equal are not written again.
    if (status == VEK_SUCCESS && write_flag == 1) status = VekWriteEepromImage(handle, image, image_words, 1, current);
    for (uint16_t i = 0; i < count; ++i) {
        VEK_FREE(records[i].saved_words);
        records[i].saved_words = nullptr;
    }
    VEK_FREE(records);
    return status;
}

VEK_STATUS _VekHaptReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* id) {
    if (!VEK_HANDLE_VALID(handle) || VekHaptHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (id == nullptr) return VEK_INVALID_PARAMETER;
    // The record starts zeroed, so an id that the shared code does not set comes back as 0 with a
    // success status.
    pelk_fw_version version = {};
    pelk_get_fw_version(VekHaptHw(handle), &version);
    *id = version.etrack_id;
    return VEK_SUCCESS;
}

// A word that could not be written is reported: half an id must not pass
// for the id written.
VEK_STATUS _VekHaptWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t id) {
    // The id is split low half first: 0x80001234 puts 0x1234 in word 0x42 and 0x8000 in word 0x43.
    // A failure in the second half leaves the new low half in place and is returned.
    const VEK_STATUS status = VekWriteEeprom16(handle, kEtrackLow, static_cast<uint16_t>(id & 0xFFFF));
    if (status != VEK_SUCCESS) return status;
    return VekWriteEeprom16(handle, kEtrackHigh, static_cast<uint16_t>(id >> 16));
}

VEK_STATUS _VekHaptGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* version) {
    if (handle == nullptr || version == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t words[4] = {};  // words 3, 8, 9, 5, read in that order
    const uint32_t offsets[4] = {0x03, 0x08, 0x09, 0x05};
    for (uint32_t i = 0; i < 4; ++i) {
        // The four words are read before the format is chosen. A failed read therefore ends the
        // call even where the part's format would not use that word.
        const VEK_STATUS status = VekReadEeprom16(handle, offsets[i], &words[i]);
        if (status != VEK_SUCCESS) return status;
    }
    const uint16_t w3 = words[0], w8 = words[1], w9 = words[2], w5 = words[3];
    auto* text = static_cast<char*>(version);
    const uint32_t code = handle->MacType;
    auto short_form = [&]() -> VEK_STATUS {
        if (w5 == 0xFFFF) return VEK_NOT_IMPLEMENTED;
        // Decimal form, three bits and eight bits of word 5: 0x1234 gives 1 and 0x23, printed as
        // "1.35". The caller's buffer must hold kVersionTextSize characters.
        std::snprintf(text, kVersionTextSize, "%d.%d", (w5 >> 12) & 7, (w5 >> 4) & 0xFF);
        return VEK_SUCCESS;
    };
    if (code > VEK_MAC_HAPT_Q320) {
        if (w5 == 0xFFFF) return VEK_NOT_IMPLEMENTED;
        // Hexadecimal form with other bits than the short form: 0x1234 prints as "1.34" here.
        std::snprintf(text, kVersionTextSize, "%x.%x", w5 >> 12, w5 & 0xFF);
        return VEK_SUCCESS;
    }
    // The tests run from the highest codes down, each relying on those above it having returned.
    // Changing their order would send a newer part to an older format.
    if (code >= VEK_MAC_HAPT_SOV8) return short_form();
    if (code >= VEK_MAC_HAPT_Q302) {
        // Bit 11 of word 3 chooses the format. Clear, words 8 and 9 are printed as eight hex
        // digits. Set, word 8 alone makes up the text: 0x5123 prints as "5.18.3". Word 9 then only
        // helps to tell an erased pair, which falls back to word 5.
        if ((w3 & 0x0800) == 0) {
            std::snprintf(text, kVersionTextSize, "%04x%04x", w8, w9);
        } else if (w8 != 0xFFFF || w9 != 0xFFFF) {
            std::snprintf(text, kVersionTextSize, "%d.%d.%d", w8 >> 12, (w8 >> 4) & 0xFF, w8 & 0xF);
        } else {
            return short_form();
        }
        return VEK_SUCCESS;
    }
    return VEK_NOT_IMPLEMENTED;
}

VEK_STATUS _VekHaptReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    if (kind == kKindPort || kind == kKindAlternate) {
        uint16_t first = 0;
        if (kind == kKindAlternate) (void)VekReadEeprom16(handle, kAlternateMacPointer, &first);
        status = ReadWords(handle, first, address);
        // The NVM holds one address for both ports, and port 1 gets its own by the flip. Second
        // addresses are not flipped, as they have their own place.
        if (status == VEK_SUCCESS && _VekHaptGetLanPort(handle) == 1) FlipPortBit(address);
    } else if (kind == kKindSecond) {
        uint32_t first = 0;
        // Two failures are told apart here: a part without a second address gives an invalid
        // parameter, while a pointer that could not be read gives the status of that read.
        if (!SecondAddressWord(handle, &first, &status)) return VEK_INVALID_PARAMETER;
        if (status == VEK_SUCCESS) status = ReadWords(handle, first, address);
    }
    return status;
}

VEK_STATUS _VekHaptWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    if (kind == kKindPort) {
        // The stored address is port 0's, so port 1 must undo its flip before writing; an address
        // ending in 0xA5 is stored as 0xA4 and read back by port 1 as 0xA5. The flip is made in
        // the caller's buffer.
        if (_VekHaptGetLanPort(handle) == 1) FlipPortBit(address);
        return WriteWords(handle, 0, address);
    }
    if (kind != kKindSecond) return VEK_FEATURE_NOT_SUPPORTED;
    uint32_t first = 0;
    VEK_STATUS status = VEK_SUCCESS;
    if (!SecondAddressWord(handle, &first, &status)) return VEK_FEATURE_NOT_SUPPORTED;
    return status != VEK_SUCCESS ? status : WriteWords(handle, first, address);
}

// The parts above the Q316's VF keep each port's address in its section and
// a copy in the alternate block.
VEK_STATUS _VekQ320ReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    // The mask keeps the port within the four entries of kPortSection.
    const uint32_t port = _VekHaptGetLanPort(handle) & 3;
    uint32_t first = 0;
    if (kind == kKindPort) {
        first = kPortSection[port];
    } else if (kind == kKindAlternate) {
        uint16_t pointer = 0;
        (void)VekReadEeprom16(handle, kAlternateMacPointer, &pointer);
        // The block holds the ports' addresses one after another, three words each: with pointer
        // 0x300, port 2 starts at word 0x306.
        first = pointer + kMacWords * port;
    } else {
        return VEK_FEATURE_NOT_SUPPORTED;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t i = 0; i < kMacWords; ++i) {
        uint16_t word = 0;
        status = VekReadEeprom16(handle, first + i, &word);
        address[2 * i] = static_cast<uint8_t>(word & 0xFF);
        address[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    return status;
}

VEK_STATUS _VekQ320WriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    // The alternate address cannot be written on its own; it only follows the port's address,
    // further down.
    if (kind != kKindPort) return VEK_FEATURE_NOT_SUPPORTED;
    const uint32_t code = handle->MacType;
    VEK_STATUS status = VEK_SUCCESS;
    if (code == VEK_MAC_HAPT_Q401 && (VekHaptReadRegister(handle, kQ401EepromControl) & kQ401AddressInNvmWords) == 0) {
        // The part takes its address from the flash's first bytes.
        for (uint32_t i = 0; i < 6 && status == VEK_SUCCESS; ++i) status = VekWriteFlash8(handle, i, address[i]);
    } else {
        // Each port writes only to its own section, so the addresses of the other ports are not
        // affected.
        status = WriteWords(handle, kPortSection[_VekHaptGetLanPort(handle) & 3], address);
    }
    // A failed address leaves the alternate copy as it was; a copy that could
    // not be updated is a failure too, as it no longer matches the address.
    if (status != VEK_SUCCESS || code == VEK_MAC_HAPT_Q320) return status;
    uint16_t pointer = 0;
    status = VekReadEeprom16(handle, kAlternateMacPointer, &pointer);
    // Without a usable pointer there is no copy to keep in step, and the status is already success
    // from the read.
    if (status != VEK_SUCCESS || !Usable(pointer)) return status;
    const uint32_t function = static_cast<uint32_t>(handle->Location.DeviceFunction >> 5);  // the top three bits
    // Functions 0 to 3 have their own three words and higher ones use the first place. A
    // DeviceFunction of 0x40 is function 2 and goes to pointer + 6.
    return WriteWords(handle, pointer + (function <= 3 ? kMacWords * function : 0), address);
}

VEK_STATUS _VekHaptBlankAlternateMacAddress(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t ports = AlternateBlockPorts(handle->MacType);
    // A part without such a block has nothing to blank, which counts as success, so a caller need
    // not test the MAC code first.
    if (ports == 0) return VEK_SUCCESS;
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, kAlternateMacPointer, &pointer);
    // A pointer that cannot be read is a failure, but a missing block is not: the status is
    // success in that case.
    if (status != VEK_SUCCESS || !Usable(pointer)) return status;
    // Four ports make 12 words and one port makes 3. A failed write stops the loop and leaves the
    // words before it blanked.
    for (uint32_t word = pointer; word < pointer + kMacWords * ports; ++word) {
        status = VekWriteEeprom16(handle, word, 0xFFFF);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptBlankAlternateMacAddressInImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    const uint32_t ports = AlternateBlockPorts(handle->MacType);
    // An image too short to hold the pointer word cannot name a block, so it is left as it is.
    if (ports == 0 || image_words <= kAlternateMacPointer) return VEK_SUCCESS;
    for (uint32_t bank = 0; bank < 2; ++bank) {
        const uint32_t pointer_word = kAlternateMacPointer + bank * kBankWords;
        // The banks are judged separately: a missing pointer in the first does not keep the second
        // from being blanked, and an image of a single bank simply ends the work there.
        if (pointer_word >= image_words || !Usable(image[pointer_word])) continue;
        // The pointer is relative to its bank. A value of 0x300 in the second bank blanks from
        // word 0x300 + 0x800 = 0xB00.
        Erase(image, image_words, image[pointer_word] + bank * kBankWords, kMacWords * ports);
    }
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

using namespace hapt;

// How the NVM's size word is kept: the Q308 to Q311 parts' own way, the
// generic way, or the generic way with the later parts' update.
enum SizeWord : uint32_t { kQ308SizeWord, kGenericSizeWord, kLaterSizeWord };
uint32_t SizeWordOf(const SlotFacts& f) {
    // The range is tested before AboveHobGen6, so a code within it always gets the Q308 way. It
    // rests on the numeric order of the codes, both ends included.
    if (f.code >= VEK_MAC_HAPT_Q308 && f.code <= VEK_MAC_HAPT_Q311) return kQ308SizeWord;
    return AboveHobGen6(f) ? kLaterSizeWord : kGenericSizeWord;
}
// The verify and erase slots need only a yes or no, so they use this in place of the three-way
// choice.
bool Q308SizeWord(const SlotFacts& f) { return SizeWordOf(f) == kQ308SizeWord; }

// For a slot with conditions, an If row and an Unless row on the same test give one row for either
// answer, and three Is rows cover the three results of SizeWordOf. A change to one row's condition
// has to be matched in its partners. The null rows set a slot to empty on purpose where the part
// lacks the operation.
constexpr SlotRow kNvmImageSlotRows[] = {
    {VEK_SLOT(IsEepromSizeWordReadOnly, _VekHaptIsEepromSizeWordReadOnly)},
    {VEK_SLOT(EvaluateManageabilityCrcs, _VekHaptEvaluateManageabilityCrcs)},
    {VEK_SLOT(GetAsfEepromSupport, _VekHaptGetAsfEepromSupport)},
    {VEK_SLOT(WriteEepromImageKeepConfig, _VekHaptWriteEepromImageKeepConfig)},
    {VEK_SLOT(WriteEepromImage, _VekGlonWriteEepromImage), If(AboveVf)},
    {VEK_SLOT(WriteEepromImage, _VekHaptWriteEepromImage), Unless(AboveVf)},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekHaptWriteEepromImageToBuffer), If(AboveVf)},
    {VEK_SLOT(WriteEepromImageToBuffer, _VekGenericWriteEepromImageToBuffer), Unless(AboveVf)},
    {VEK_SLOT(ReadMacAddressFromEeprom, _VekQ320ReadMacAddressFromEeprom), If(AboveVf)},
    {VEK_SLOT(ReadMacAddressFromEeprom, _VekHaptReadMacAddressFromEeprom), Unless(AboveVf)},
    {VEK_SLOT(WriteMacAddressToEeprom, _VekQ320WriteMacAddressToEeprom), If(AboveVf)},
    {VEK_SLOT(WriteMacAddressToEeprom, _VekHaptWriteMacAddressToEeprom), Unless(AboveVf)},
    {VEK_SLOT(ReadETrackId, _VekHaptReadETrackId), If(AboveHobGen6)},
    {VEK_SLOT(ReadETrackId, nullptr), Unless(AboveHobGen6)},
    {VEK_SLOT(WriteETrackId, _VekHaptWriteETrackId), If(AboveHobGen6)},
    {VEK_SLOT(WriteETrackId, nullptr), Unless(AboveHobGen6)},
    // The Q401 class without a flash empties it again (the flash rows).
    {VEK_SLOT(GetEepromVersion, _VekHaptGetEepromVersion)},
    {VEK_SLOT(CalculateEepromSizeWord, _VekHaptCalculateEepromSizeWord), Is(SizeWordOf, kQ308SizeWord)},
    {VEK_SLOT(CalculateEepromSizeWord, _VekHaptGenericCalculateEepromSizeWord), Is(SizeWordOf, kGenericSizeWord)},
    {VEK_SLOT(CalculateEepromSizeWord, _VekHaptGenericCalculateEepromSizeWord), Is(SizeWordOf, kLaterSizeWord)},
    {VEK_SLOT(UpdateEepromSizeWord, _VekHaptUpdateEepromSizeWord), Is(SizeWordOf, kQ308SizeWord)},
    {VEK_SLOT(UpdateEepromSizeWord, _VekHaptGenericUpdateEepromSizeWord), Is(SizeWordOf, kGenericSizeWord)},
    {VEK_SLOT(UpdateEepromSizeWord, _VekHaptUpdateEepromSizeWord), Is(SizeWordOf, kLaterSizeWord)},
    {VEK_SLOT(VerifyEepromSizeWord, _VekHaptVerifyEepromSizeWord), If(Q308SizeWord)},
    {VEK_SLOT(VerifyEepromSizeWord, _VekHaptGenericVerifyEepromSizeWord), Unless(Q308SizeWord)},
    {VEK_SLOT(EraseEepromImage, _VekQ311EraseEepromImage), If(Q308SizeWord)},
    {VEK_SLOT(EraseEepromImage, nullptr), Unless(Q308SizeWord)},
};
// Runs at compile time, so a table that Sound rejects stops the build and never reaches an
// adapter.
static_assert(vek_slot_rows::Sound(kNvmImageSlotRows));

}  // namespace

// The NVM image, version, MAC-address, size-word and CRC slots.
void _VekHaptFillNvmImageSlots(VEK_ADAPTER_HANDLE handle, const hapt::SlotFacts& facts) {
    // The flash rows may empty a slot set here, so they have to be applied after this call.
    vek_slot_rows::Fill(kNvmImageSlotRows, facts, handle->Functions);
}
