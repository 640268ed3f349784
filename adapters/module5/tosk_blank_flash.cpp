// Programming a 40-gigabit flash that holds no valid NVM (or one opened for
// direct access): the valid shadow-RAM bank inside the flash, section
// pointers, the bank's checksum, whole-image writes byte by byte (EMP
// writer) or word by word (SPI controller), and MAC addresses and
// immediate fields changed by rewriting whole 4 KB sectors.
//
// An image is outside input: nothing is read past its length and an image
// larger than the flash is refused before the flash is touched.
#include "tosk_blank_flash.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "tosk_flash.h"
#include "tosk_flash_io.h"
#include "tosk_flash_modules.h"
#include "tosk_nvm_contents.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "tosk_sdm_flash.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_slots.h"

namespace tosk_blank {

// A word index, so the checksum sits at byte 2 * 0x3F = 0x7E of the bank.
constexpr uint32_t kChecksumWord = 0x3Fu;
// In bytes, as the checksum loop steps over byte offsets; 1024 bytes are 512 words left out of the
// sum.
constexpr uint32_t kSkippedArea = 1024u;
// Section ids index kSectionWords: id 9 finds its pointer in shadow-RAM word 0x2F, and id 18 below
// in word 0x3E. Reordering that table would silently change what the checksum leaves out.
constexpr uint32_t kSectionVpd = 9;
constexpr uint32_t kSectionAltAutoload = 18;
// Bytes between progress reports. It has to stay a multiple of four, because the SPI writer
// advances four bytes at a time and tests i % kProgressEvery.
constexpr uint32_t kProgressEvery = 10000u;
// Also the answer when an immediate field or its module does not exist, which the MAC address
// writer accepts as a normal outcome.
constexpr VEK_STATUS kNotSupportedInMode = 0xC86A0007u;
constexpr VEK_STATUS kIndexOutOfRange = 0xC86A200Au;

#define BLANK_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)

// The shadow-RAM word of each section's pointer, by section id.
constexpr uint16_t kSectionWords[] = {0x06, 0x0A, 0x0D, 0x37, 0x28, 0x27, 0x16, 0x30, 0x31, 0x2F, 0x17, 0x08,
                                      0x38, 0x3C, 0x3B, 0x4A, 0x48, 0x07, 0x3E, 0x03, 0x04, 0x09, 0x0E, 0x0F,
                                      0x46, 0x05, 0x0B, 0x40, 0x42, 0x44, 0x4B, 0x4D, 0x49, 0x4E};

// A sector write: erase and byte writes on the first MAC, the SPI controller
// on the higher ones.
VEK_STATUS WriteSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data) {
    return handle->MacType < 0x50002u ? _VekToskWriteFlashSector(handle, sector, data, TOSK_SECTOR_BYTES)
                                      : _VekSdmWriteFlashSector(handle, sector, data, TOSK_SECTOR_BYTES);
}

// One 16-bit word of the flash at byte `at` changed by rewriting its sector;
// the two texts are logged when the read or the write fails.
VEK_STATUS RewriteFlashWord(VEK_ADAPTER_HANDLE handle, uint32_t at, uint16_t value, const char* read_failure,
                            const char* write_failure) {
    // The whole sector is read first because the write replaces all of it; the other bytes must go
    // back unchanged. `at` must be even, so that both bytes of the word fall in the same sector.
    std::vector<uint8_t> sector(TOSK_SECTOR_BYTES);
    uint32_t size = TOSK_SECTOR_BYTES;
    VEK_STATUS status = _VekToskReadFlashSector(handle, at / TOSK_SECTOR_BYTES, sector.data(), &size);
    if (status != VEK_SUCCESS) {
        BLANK_MSG("%s", read_failure);
        return status;
    }
    // Low byte first: 0x1234 is stored as 0x34, then 0x12.
    sector[at % TOSK_SECTOR_BYTES] = static_cast<uint8_t>(value);
    sector[at % TOSK_SECTOR_BYTES + 1] = static_cast<uint8_t>(value >> 8);
    status = WriteSector(handle, at / TOSK_SECTOR_BYTES, sector.data());
    if (status != VEK_SUCCESS) BLANK_MSG("%s", write_failure);
    return status;
}

// Whether the flash already holds an image: its first ten bytes not all 0xFF.
VEK_STATUS ImagePresent(VEK_ADAPTER_HANDLE handle, bool* present) {
    // ANDing the bytes together leaves 0xFF only if all ten were 0xFF; a single cleared bit in one
    // of them marks the flash as holding an image.
    uint8_t all = 0xFF;
    for (uint32_t i = 0; i < 10; ++i) {
        uint8_t value = 0;
        const VEK_STATUS status = VekReadFlash8(handle, i, &value);
        if (status != VEK_SUCCESS) return status;
        all &= value;
    }
    *present = all != 0xFF;
    return VEK_SUCCESS;
}

// The device's MAC addresses copied into module 0 of the new image.
VEK_STATUS KeepMacs(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, const char* module_failure) {
    // Module 0 of the image is its valid shadow-RAM bank. (The module
    // slots need a firmware, which a blank flash does not run.)
    auto valid = [&](uint32_t at) { return uint64_t(at) + TOSK_BANK_BYTES <= length && (image[at] & 0xC0u) == 0x40u; };
    // A bank counts only if it lies wholly inside the image and bits 7 and 6 of its first byte are
    // 01. The sum is taken in 64 bits so that it cannot wrap, and the length is tested before
    // image[at] is read. If both banks qualify, the first one is used.
    if (!valid(0) && !valid(TOSK_BANK_BYTES)) {
        BLANK_MSG("%s", module_failure);
        return VEK_FLASH_IMAGE_BAD;
    }
    uint8_t* bank = image + (valid(0) ? 0 : TOSK_BANK_BYTES);
    const uint32_t size = TOSK_BANK_BYTES;
    VEK_STATUS status = VEK_SUCCESS;
    std::vector<uint16_t> words(size / 2);
    // The MAC address routine works on 16-bit words, so the bytes are joined low byte first and
    // split the same way afterwards, whatever the host's byte order.
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(bank[2 * i] | bank[2 * i + 1] << 8);
    status = _VekToskWriteMacAddressToImage(handle, words.data(), static_cast<uint32_t>(words.size()));
    if (status != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Can not update image to write");
        return status;
    }
    // The caller's own image buffer is changed here. Its stored checksum no longer covers the new
    // addresses, which is why the image writers recompute the checksum in flash once the image is
    // written.
    for (uint32_t i = 0; i < words.size(); ++i) {
        bank[2 * i] = static_cast<uint8_t>(words[i]);
        bank[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return VEK_SUCCESS;
}

// The image must fit the flash: the size the flash slot reports, or on an
// unmapped flash the size found when the adapter was opened.
VEK_STATUS CheckImageFits(VEK_ADAPTER_HANDLE handle, uint32_t length) {
    uint32_t flash = 0;
    if (VekGetFlashSize(handle, &flash) != VEK_SUCCESS) flash = handle->FlashInfo.FlashSize;
    return flash != 0 && length > flash ? VEK_FLASH_IMAGE_BAD : VEK_SUCCESS;
}

}  // namespace tosk_blank

extern "C" {

// Finds the bank in use by reading the first word of both banks, and returns its byte offset, 0 or
// TOSK_BANK_BYTES. The other blank-flash routines that address the bank start from this offset, so
// they fail when it cannot be determined.
VEK_STATUS _VekToskBlankFlashGetShadowRamPointer(VEK_ADAPTER_HANDLE handle, uint32_t* offset) {
    using namespace tosk_blank;
    if (offset == nullptr) {
        BLANK_MSG("ERROR: Invalid parameter\n");
        return 1;
    }
    uint16_t first = 0;
    uint16_t second = 0;
    VEK_STATUS status = VekReadFlash16(handle, 0, &first);
    if (status != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Flash read failed\n");
        return status;
    }
    if ((status = VekReadFlash16(handle, TOSK_BANK_BYTES, &second)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: flash read failed\n");
        return status;
    }
    // Bits 7 and 6 must read 01. A word of 0x0040 passes; an erased 0xFFFF gives 0xC0 and does
    // not.
    const bool first_valid = (first & 0xC0u) == 0x40u;
    const bool second_valid = (second & 0xC0u) == 0x40u;
    // Exactly one bank may be marked valid. With both or neither marked there is no way to choose,
    // so the call fails and leaves *offset untouched.
    if (first_valid == second_valid) {
        BLANK_MSG("ERROR: both banks marked %s\n", first_valid ? "valid" : "not valid");
        return VEK_FLASH_INDEX_OUT_OF_RANGE;
    }
    *offset = first_valid ? 0 : TOSK_BANK_BYTES;
    return VEK_SUCCESS;
}

// Splits a section pointer: with bit 15 set the low 15 bits are a 4 KB sector number, otherwise
// the result is 0. So 0x8005 gives 5 and 0x1234 gives 0. As 0 can also be a sector number, a
// caller must test bit 15 itself, as _VekToskBlankFlashGetSectionPointer does.
VEK_STATUS _VekToskBlankFlashIsSectionInShadowRam(VEK_ADAPTER_HANDLE, uint16_t pointer, uint32_t* sector) {
    using namespace tosk_blank;
    if (sector == nullptr) {
        BLANK_MSG("%s: invalid parameter\n", __func__);
        return 1;
    }
    *sector = (pointer & 0x8000u) != 0 ? pointer & 0x7FFFu : 0;
    return VEK_SUCCESS;
}

// Turns a section id into a byte offset in the flash: the id selects a word of the valid bank, and
// that word is the pointer. A pointer of 0x8005 gives 5 * 4096 = 0x5000 from the start of the
// flash, while 0x0400 counts words within the bank and gives bank + 0x800.
VEK_STATUS _VekToskBlankFlashGetSectionPointer(VEK_ADAPTER_HANDLE handle, uint32_t section, uint32_t* offset) {
    using namespace tosk_blank;
    if (offset == nullptr) {
        BLANK_MSG("%s: invalid parameter\n", __func__);
        return 1;
    }
    uint32_t bank = 0;
    VEK_STATUS status = _VekToskBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != VEK_SUCCESS) {
        BLANK_MSG("%s: failed to get Shadow RAM pointer\n", __func__);
        return status;
    }
    // The id indexes kSectionWords directly, so it must be checked before the read below.
    if (section >= std::size(kSectionWords)) {
        BLANK_MSG("%s: failed to get Auto Generated Pointers module pointer\n", __func__);
        return 1;
    }
    uint16_t pointer = 0;
    if ((status = VekReadFlash16(handle, bank + 2u * kSectionWords[section], &pointer)) != VEK_SUCCESS) {
        BLANK_MSG("%s: flash read failed\n", __func__);
        return status;
    }
    uint32_t sector = 0;
    (void)_VekToskBlankFlashIsSectionInShadowRam(handle, pointer, &sector);
    *offset = (pointer & 0x8000u) != 0 ? sector * TOSK_SECTOR_BYTES : bank + 2u * pointer;
    return VEK_SUCCESS;
}

// Sums the valid bank as 16-bit words read from the flash, leaving out the checksum word itself
// and the two 1024-byte areas at the VPD and PCIe ALT Auto-Load pointers. The result is the value
// that brings the sum to 0xBABA modulo 0x10000.
VEK_STATUS _VekToskBlankFlashCalculateChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    using namespace tosk_blank;
    if (checksum == nullptr) return 1;
    uint32_t bank = 0;
    uint32_t vpd = 0;
    uint32_t autoload = 0;
    VEK_STATUS status = _VekToskBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != VEK_SUCCESS) {
        BLANK_MSG("Failed to get Shadow RAM pointer\n");
        return status;
    }
    if ((status = _VekToskBlankFlashGetSectionPointer(handle, kSectionVpd, &vpd)) != VEK_SUCCESS) {
        BLANK_MSG("Failed to get VPD pointer\n");
        return status;
    }
    if ((status = _VekToskBlankFlashGetSectionPointer(handle, kSectionAltAutoload, &autoload)) != VEK_SUCCESS) {
        BLANK_MSG("Failed to get PCIe ALT Auto-Load pointer\n");
        return status;
    }
    const uint32_t end = bank + TOSK_BANK_BYTES;
    uint16_t sum = 0;
    for (uint32_t at = bank; at < end; at += 2) {
        // An area is left out only when `at` meets its exact start, so a section pointer that
        // leads outside the bank has no effect on the sum.
        if (at == bank + 2 * kChecksumWord) at += 2;
        if (at == vpd) at += kSkippedArea;
        if (at == autoload) at += kSkippedArea;
        // A skip can carry `at` past the bank's end after the loop condition was tested, so the
        // end is checked again before reading.
        if (at >= end) break;
        uint16_t word = 0;
        if ((status = VekReadFlash16(handle, at, &word)) != VEK_SUCCESS) {
            BLANK_MSG("Failed to read flash at offset: %x\n", at);
            return status;
        }
        // The sum wraps at 16 bits, and so does the subtraction below: a sum of 0x1000 gives
        // 0xAABA, and 0xC000 gives 0xFABA.
        sum = static_cast<uint16_t>(sum + word);
    }
    *checksum = static_cast<uint16_t>(0xBABA - sum);
    return VEK_SUCCESS;
}

// Computes the checksum from what the flash holds now, so it must run after the other changes to
// the bank have been written.
VEK_STATUS _VekToskBlankFlashUpdateChecksum(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_blank;
    uint32_t bank = 0;
    uint16_t checksum = 0;
    VEK_STATUS status = _VekToskBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    if ((status = _VekToskBlankFlashCalculateChecksum(handle, &checksum)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Failed calculate checksum\n");
        return status;
    }
    return RewriteFlashWord(handle, bank + 2 * kChecksumWord, checksum, "ERROR: Failed to read flash sector\n",
                            "ERROR: Failed to write new checksum\n");
}

// Bit 0 of flags skips the erase and bit 1 gives up the device's MAC addresses. The size check,
// the look for an existing image and the MAC address merge come before the erase, so a refusal
// there leaves the old contents in place.
VEK_STATUS _VekToskWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                     VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_blank;
    if (image == nullptr) return 1;
    VEK_STATUS status = CheckImageFits(handle, length);
    if (status != VEK_SUCCESS) return status;
    bool present = false;
    if ((status = ImagePresent(handle, &present)) != VEK_SUCCESS) return status;
    const bool keep = present && (flags & 0x2u) == 0;
    if (keep && (status = KeepMacs(handle, image, length, "ERROR: Problem geting SR module pointer\n")) != VEK_SUCCESS) {
        return status;
    }
    // The result is dropped; if the flash stays protected, the erase or the writes below have to
    // report it.
    if (handle->MacType == 0x50001u) (void)_VekToskUnprotectSerialFlash(handle);
    if ((flags & 0x1u) == 0) {
        // Up to ten tries; status keeps the result of the last one, which decides whether writing
        // starts.
        for (unsigned attempt = 0; attempt < 10; ++attempt) {
            if ((status = VekEraseFlashImage(handle)) == VEK_SUCCESS) break;
        }
        if (status != VEK_SUCCESS) {
            BLANK_MSG("ERROR: Flash erase failed\n");
            return status;
        }
        VekDelayMicroseconds(100);
    }
    uint8_t ignored = 0;
    (void)VekReadFlash8(handle, 0, &ignored);
    (void)VekEnableFlashWrites(handle);
    for (uint32_t i = 0; i < length && status == VEK_SUCCESS; ++i) {
        // The product is taken in 64 bits because i * 100 passes 32 bits once i exceeds about 42.9
        // million. As i stays below length, this writer reports at most 99.
        if (i % kProgressEvery == 0 && progress != nullptr) progress(static_cast<uint8_t>(uint64_t(i) * 100 / length));
        // Erased flash already reads 0xFF, so these bytes need no write. A caller that skips the
        // erase must therefore supply a flash that is already erased, or old bytes remain at these
        // positions.
        if (image[i] == 0xFF) continue;
        // A failure ends the loop through its condition rather than by returning, so that flash
        // writes are disabled again on the way out.
        if (_VekToskEmpWriteFlash8(handle, i, image[i]) != VEK_SUCCESS) status = VEK_FLASH_WRITE_FAILED;
    }
    (void)VekDisableFlashWrites(handle);
    if (status != VEK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
    // Only a merge of MAC addresses changes the bank, so an image written as supplied keeps its
    // own checksum.
    if (keep) {
        const VEK_STATUS checksum = _VekToskBlankFlashUpdateChecksum(handle);
        // A checksum that could not be written leaves the image unusable.
        if (checksum != VEK_SUCCESS) {
            BLANK_MSG("ERROR: Failed to update checksum\n");
            return checksum;
        }
    }
    return VEK_SUCCESS;
}

// Flags of 0 erase the flash first and keep the MAC addresses of an image already there.
VEK_STATUS _VekToskWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress) {
    return _VekToskWriteFlashImageEx(handle, image, length, 0, progress);
}

// The SPI controller's counterpart of _VekToskWriteFlashImageEx, with the same flags. It writes
// four bytes at a time under flash ownership, and once ownership is held, failures are carried in
// status to the single release at the end instead of returning early.
VEK_STATUS _VekSdmWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                    VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_blank;
    if (image == nullptr) return 1;
    VEK_STATUS status = CheckImageFits(handle, length);
    if (status != VEK_SUCCESS) return status;
    bool present = false;
    if ((status = ImagePresent(handle, &present)) != VEK_SUCCESS) return status;
    const bool keep = present && (flags & 0x2u) == 0;
    if (keep) {
        BLANK_MSG("Valid image found in flash - preserve MAC addresses\n");
        if ((status = KeepMacs(handle, image, length, "ERROR: Problem getting SR module pointer\n")) != VEK_SUCCESS) {
            return status;
        }
    }
    // Ownership the caller already holds is neither taken again nor released here; only what this
    // call acquired is given back.
    const bool owned = handle->FlashInfo.FlashOwnedForWriting != FALSE;
    if (!owned && (status = VekAcquireFlashOwnership(handle, TRUE)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Failed to acquire flash ownership\n");
        return status;
    }
    // A failed erase does not return: status stops the write loop and the checksum step, and
    // control still reaches the release.
    if ((flags & 0x1u) == 0 && (status = VekEraseFlashImage(handle)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Flash erase failed\n");
    }
    if (status == VEK_SUCCESS) BLANK_MSG("Flash write started.\n");
    for (uint32_t i = 0; i < length && status == VEK_SUCCESS; i += 4) {
        if (i % kProgressEvery == 0 && progress != nullptr) progress(static_cast<uint8_t>(uint64_t(i) * 100 / length));
        // The last word is padded from 0xFF; nothing past the image is read.
        uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        // For a length of 10 the last pass has i = 8 and copies two bytes, leaving the other two
        // at 0xFF, which does not alter erased flash.
        std::copy(image + i, image + std::min(length, i + 4), word);
        if (word[0] == 0xFF && word[1] == 0xFF && word[2] == 0xFF && word[3] == 0xFF) continue;
        // Each word gets up to four tries before its status ends the outer loop.
        for (unsigned attempt = 0; attempt < 4; ++attempt) {
            if ((status = _VekSdmSpiWriteFlash(handle, i, word, 4)) == VEK_SUCCESS) break;
        }
        if (status != VEK_SUCCESS) BLANK_MSG("ERROR: Flash write failed on offset 0x%X (Status: 0x%X).\n", i, status);
    }
    if (status == VEK_SUCCESS) {
        BLANK_MSG("Flash write done.\n");
        // Done before the release, because it rewrites a flash sector and needs the ownership too.
        if (keep && (status = _VekToskBlankFlashUpdateChecksum(handle)) != VEK_SUCCESS) {
            BLANK_MSG("ERROR: Failed to update checksum\n");
        }
    }
    if (!owned) (void)VekReleaseFlashOwnership(handle);
    // The loop reports less than 100, so the final figure is sent only once the image, and the
    // checksum if it was needed, are written.
    if (status == VEK_SUCCESS && progress != nullptr) progress(100);
    return status;
}

VEK_STATUS _VekSdmWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                  VEK_PROGRESS_CALLBACK progress) {
    return _VekSdmWriteFlashImageEx(handle, image, length, 0, progress);
}

// Looks up one field by its id in the Immediate Field module and replaces its value. It applies
// only to the SDM physical function with an NVM map version of 0x4000 or above; otherwise, and
// when the id is not found, it returns kNotSupportedInMode without writing.
VEK_STATUS _VekToskBlankFlashWriteImmediateField(VEK_ADAPTER_HANDLE handle, uint16_t field, uint16_t value) {
    using namespace tosk_blank;
    uint16_t second = 0;
    VEK_STATUS status = _VekToskGetNvmMapVersion(handle, nullptr, &second, nullptr, 0);
    if (status != VEK_SUCCESS) return status;
    if (second <= 0x3FFF || handle->MacType != VEK_MAC_TOSK_SDM_PF) return kNotSupportedInMode;
    uint16_t pointer = 0;
    // Byte 0x9C is word 0x4E, the last entry of kSectionWords.
    if ((status = VekReadFlash16(handle, 0x9C, &pointer)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Failed to get Immediate Fiels module offset\n");
        return status;
    }
    // Both values stand for no module. They must be caught before decoding, since 0xFFFF has bit
    // 15 set and would pass for sector 0x7FFF.
    if (pointer == 0x7FFF || pointer == 0xFFFF) {
        VekMaskedDebugPrint(0x40000u, "ERROR: Invalid Immediate Field module pointer\n");
        return kNotSupportedInMode;
    }
    // The same pointer form as in the section pointers: bit 15 selects a sector number, otherwise
    // the value counts words.
    const uint32_t module = (pointer & 0x8000u) != 0 ? (pointer & 0x7FFFu) * TOSK_SECTOR_BYTES : 2u * pointer;
    uint16_t words = 0;
    if ((status = VekReadFlash16(handle, module, &words)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Failed to get Immediate Fiels module size\n");
        return status;
    }
    // (id, value) pairs after the length word; the value of the matching
    // pair is changed in its sector, which is written back whole.
    for (uint32_t pair = 0; 2 * pair + 2 <= words; ++pair) {
        // Each pair takes four bytes after the two-byte length. Pair 1 has its id at module + 6
        // and its value at module + 8. The loop admits only whole pairs: a length of 5 words
        // covers pairs 0 and 1.
        const uint32_t at = module + 2 + 4 * pair;
        uint16_t id = 0;
        if ((status = VekReadFlash16(handle, at, &id)) != VEK_SUCCESS) {
            BLANK_MSG("ERROR: Failed to read Flash sector\n");
            return status;
        }
        if (id != field) continue;
        // The first match ends the search, so a later pair with the same id keeps its value.
        return RewriteFlashWord(handle, at + 2, value, "ERROR: Failed to read Flash sector\n",
                                "ERROR: Failed to replace Flash sector\n");
    }
    return kNotSupportedInMode;
}

// Writes a MAC address in two places: for port and PCIe serial addresses first the immediate
// fields, then for every type the bytes in the valid shadow-RAM bank. The bank's checksum is not
// recomputed here; _VekToskBlankFlashUpdateChecksum does that.
VEK_STATUS _VekToskBlankFlashWriteMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t type, uint8_t* mac,
                                                    uint32_t index) {
    using namespace tosk_blank;
    if (mac == nullptr) return 1;
    VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, "Entering %s (MAC Address type: %d)\n", __func__, type);
    VEK_STATUS status = VEK_SUCCESS;
    if (type == TOSK_MAC_ADDR_PORT || type == TOSK_MAC_ADDR_PCIE_SERIAL) {
        uint16_t base = 0;
        if ((status = _VekToskGetMacAddressConfigIdBase(type, &base)) != VEK_SUCCESS) return status;
        // MAC word k is the immediate field base + 16k, as in the device's
        // immediate-field module; base + 1 and base + 2 are other fields.
        for (uint32_t k = 0; k < 3; ++k) {
            // For 00:11:22:33:44:55 the words are 0x1100, 0x3322 and 0x5544, and they go to fields
            // base, base + 16 and base + 32.
            const uint16_t word = static_cast<uint16_t>(mac[2 * k] | mac[2 * k + 1] << 8);
            const VEK_STATUS field =
                _VekToskBlankFlashWriteImmediateField(handle, static_cast<uint16_t>(base + 16 * k), word);
            // A device or map without these fields answers kNotSupportedInMode, which does not
            // stop the loop.
            if (field != VEK_SUCCESS && field != kNotSupportedInMode) break;
        }
    }
    uint32_t first = 0;
    uint32_t second = 0;
    if ((status = _VekToskGetMacAddressOffset(handle, type, index, &first, &second, nullptr, 0)) != VEK_SUCCESS) {
        BLANK_MSG("ERROR: Failed to get MAC address offset\n");
        return status;
    }
    uint32_t bank = 0;
    if ((status = _VekToskBlankFlashGetShadowRamPointer(handle, &bank)) != VEK_SUCCESS) return status;
    std::vector<uint8_t> sector(TOSK_SECTOR_BYTES);
    // No byte address divides to this sector number, so the first byte always loads its sector.
    uint32_t loaded = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 6; ++i) {
        // The offsets are in words from the bank's start. A port address is split: bytes 0 to 3
        // lie at first, bytes 4 and 5 at second. With first = 0x100 and second = 0x200, byte 3 is
        // at bank + 0x203 and byte 4 at bank + 0x400. Other types keep all six bytes together at
        // first.
        const uint32_t at = type == TOSK_MAC_ADDR_PORT && i >= 4 ? bank + 2 * second + (i - 4) : bank + 2 * first + i;
        if (at / TOSK_SECTOR_BYTES != loaded) {
            loaded = at / TOSK_SECTOR_BYTES;
            uint32_t size = TOSK_SECTOR_BYTES;
            if ((status = _VekToskReadFlashSector(handle, loaded, sector.data(), &size)) != VEK_SUCCESS) {
                BLANK_MSG("ERROR: Failed to read Flash sector\n");
                return status;
            }
        }
        sector[at % TOSK_SECTOR_BYTES] = mac[i];
        // Where byte i + 1 will go, by the same rule as `at`; i - 3 is (i + 1) - 4.
        const uint32_t next = i + 1 < 6 ? (type == TOSK_MAC_ADDR_PORT && i + 1 >= 4 ? bank + 2 * second + (i - 3)
                                                                                    : bank + 2 * first + i + 1)
                                        : 0xFFFFFFFFu;
        // The sector is written back only when the next byte lies in another sector or none is
        // left, so neighbouring bytes share one rewrite. If a second sector then fails, the first
        // has already been changed.
        if (i + 1 == 6 || next / TOSK_SECTOR_BYTES != loaded) {
            if ((status = WriteSector(handle, loaded, sector.data())) != VEK_SUCCESS) {
                BLANK_MSG("ERROR: Failed to replace Flash sector\n");
                return status;
            }
        }
    }
    return VEK_SUCCESS;
}

// Follows the pointer in shadow-RAM word 0x07 to a module, adds up the two words that locate the
// chosen list, and reads the list's length from the word just before its start. The address
// returned counts words from the start of the valid bank, not bytes of flash.
VEK_STATUS _VekToskBlankFlashRead40GbMacList(VEK_ADAPTER_HANDLE handle, uint32_t list, uint32_t* address,
                                             uint32_t* length) {
    using namespace tosk_blank;
    if (address == nullptr || length == nullptr) return 1;
    static constexpr uint32_t kListPointers[] = {47, 49, 51, 53};
    // There are four lists; list 1, for example, is located by words 49 and 50 of the module.
    if (list >= std::size(kListPointers)) return 1;
    uint32_t bank = 0;
    VEK_STATUS status = _VekToskBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != VEK_SUCCESS) return status;
    uint16_t module = 0;
    uint16_t high = 0;
    uint16_t low = 0;
    uint16_t header = 0;
    if ((status = VekReadFlash16(handle, bank + 2 * 0x07, &module)) != VEK_SUCCESS) return status;
    if ((status = VekReadFlash16(handle, bank + 2 * (module + kListPointers[list]), &high)) != VEK_SUCCESS) return status;
    if ((status = VekReadFlash16(handle, bank + 2 * (module + kListPointers[list] + 1u), &low)) != VEK_SUCCESS) {
        return status;
    }
    const uint32_t start = uint32_t(high) + low;
    // Zero is refused because the header is read at start - 1, and a start at or past the bank's
    // word count would lead outside the bank.
    if (start == 0 || start >= TOSK_BANK_BYTES / 2) return kIndexOutOfRange;
    // With words 0x1000 and 0x0200 the start is 0x1200 and the header is word 0x11FF. Its upper 11
    // bits are the length, so a header of 0x00C0 gives 6.
    if ((status = VekReadFlash16(handle, bank + 2 * (start - 1), &header)) != VEK_SUCCESS) return status;
    *address = start;
    *length = header >> 5;
    return VEK_SUCCESS;
}

}  // extern "C"

#undef BLANK_MSG
