// NVM word access of 10-gigabit adapters over the shared code's EEPROM table:
// the size limit and status mapping, the checksum slots, lazy EEPROM type and
// size detection (stored settings, both address widths, EEC's geometry, and
// trial writes for an adapter opened to change its NVM), the size word, the
// LAN port, the version text and the ETrack ID.
#include <cstdio>
#include <initializer_list>

#include "shared/varn_nvm.h"
#include "shared/varn_osdep.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_phynvm.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kEepromTrace = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kDetectTrace = 0x50200;
constexpr VEK_DEBUG_PRINT_MASK kChecksumTrace = 0x40200;
// The bound handed to snprintf for the version text. The caller's buffer comes as a void pointer
// without a length, so it must hold the text: at most nine characters, two four-digit hex words
// and a dot, plus the terminator.
constexpr uint32_t kVersionLength = 64;
// 32768 words are 65536 bytes, the reach of a 16-bit byte address. It is also the largest power of
// two that the 16-bit word_size can hold, as 0x10000 would become 0.
constexpr uint16_t kLargestWordSize = 0x8000;

// What the module keeps of the EEPROM beside size and type.
VEK_VARN_EEPROM_FIELDS& Fields(VEK_ADAPTER_HANDLE handle) { return handle->EepromInfo.Varn; }

// The handle is tested before VarnHw looks into it. The helpers in this namespace use
// VarnHw(handle) without a test of their own, so the exported functions call this first or go
// through a size query that does.
bool Valid(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) && VarnHw(handle) != nullptr; }

// Copies one way, from the shared code's description to the handle's, so a change made to the
// shared block shows in size queries once this has run. For a flash type the handle's AddressBits
// stays as it was, since only an SPI part has that width.
void _VekVarnFillEepromInfo(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnFillEepromInfo\n");
    const varn_eeprom_info& shared = VarnHw(handle)->eeprom;
    VEK_EEPROM_INFO& info = handle->EepromInfo;
    if (shared.type == varn_eeprom_spi || shared.type == varn_flash) {
        info.Varn.Present = 1;
        info.Varn.PresentSecond = 1;
        info.Type = shared.type;
        info.SizeInWords = shared.word_size;
        if (shared.type == varn_eeprom_spi) info.Varn.AddressBits = shared.address_bits;
    } else {
        // Size 0 makes _VekVarnReadEeprom16 and _VekVarnWriteEeprom16 refuse each index as out of
        // range, so no word access reaches the shared code while no part is known.
        info.Varn.Present = 0;
        info.Type = varn_eeprom_none;
        info.SizeInWords = 0;
        info.Varn.AddressBits = shared.address_bits;
    }
}

// EEC reports the SPI part's address width (bit 10) and size (bits 14:11)
// whether or not bit 8 shows the part.
void _VekVarnTakeEecGeometry(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    // The register's offset differs between MAC types, so it is looked up in the adapter's offset
    // table and not written as a constant.
    const uint32_t eec = varn_read_reg(hw, varn_mval(hw, VARN_EEC));
    const uint16_t width = (eec & VARN_EEC_ADDR_SIZE) != 0 ? 16 : 8;
    const uint32_t code = (eec & VARN_EEC_SIZE_MASK) >> VARN_EEC_SIZE_SHIFT;
    VekMaskedDebugPrint(kEepromTrace, "Setting SPI %d bit address EEPROM\n", width);
    varn_eeprom_info& shared = hw->eeprom;
    shared.type = varn_eeprom_spi;
    shared.address_bits = width;
    // The sum is the power of two of the size: 15 gives 32768 words. From 16 up the size is held
    // at 0x8000, because 1 << 16 cut to 16 bits would be 0 and the last word's index could not be
    // formed from it.
    shared.word_size = static_cast<uint16_t>(code + VARN_EEPROM_WORD_SIZE_SHIFT < 16
                                                 ? 1u << (code + VARN_EEPROM_WORD_SIZE_SHIFT)
                                                 : kLargestWordSize);
    // Of the handle's copy just the width is set here. Type and size follow when
    // _VekVarnFillEepromInfo runs, which the check of the stored settings does as its first step.
    Fields(handle).AddressBits = width;
}

// A fitted part answers its status register with the ready bit; with no part
// the data line floats high and the status reads busy. Only the status is
// read.
bool PartAnswers(varn_hw* hw) {
    // Failing to get the EEPROM counts as no answer. Once it is acquired, the release runs for a
    // ready and for a busy part alike, so the result is kept in a variable until after it.
    if (varn_acquire_eeprom(hw) != VARN_SUCCESS) return false;
    const bool ready = varn_ready_eeprom(hw) == VARN_SUCCESS;
    varn_release_eeprom(hw);
    return ready;
}

// The answer rests on the shared code's status; the checksum value it hands back is dropped. The
// words are read at the width that stands in the shared block at that moment, which is how the
// caller tests one width and then the other.
bool ComputeChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kChecksumTrace, "Verifying EEPROM checksum\n");
    uint16_t checksum = 0;
    const bool correct = varn_validate_eeprom_checksum(VarnHw(handle), &checksum) == VARN_SUCCESS;
    VekMaskedDebugPrint(kChecksumTrace, "Checksum is %s\n", correct ? "Correct" : "Incorrect");
    return correct;
}

// The stored settings hold when the checksum is right with the stored width
// or, failing that, with the other one; the switched width stays either way.
bool _VekVarnAreStoredSettingsWorkable(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnAreStoredSettingsWorkable\n");
    // The handle's copy is refreshed first, so both descriptions agree before the width may be
    // switched below.
    _VekVarnFillEepromInfo(handle);
    varn_eeprom_info& shared = VarnHw(handle)->eeprom;
    // On MAC types after the Q502 a flash type is accepted without a checksum, so true does not
    // mean there that the image is valid. There is also no SPI address width to try.
    if (handle->MacType > VEK_MAC_VARN_Q502 && shared.type == varn_flash) return true;
    if (ComputeChecksum(handle)) return true;
    // 8 becomes 16 and whatever else stands there becomes 8. When the second checksum fails too,
    // the switched width remains in both descriptions, and a caller that wants the earlier one
    // back must have saved it.
    shared.address_bits = static_cast<uint16_t>(shared.address_bits == 8 ? 16 : 8);
    Fields(handle).AddressBits = shared.address_bits;
    return ComputeChecksum(handle);
}

// Detection by trial writes the NVM, so it runs only for an adapter opened
// with VEK_INIT_NVM_CHANGE: the caller means to change the NVM in this run.
// Any other opening (a listing, the IO-mode utility's change) reads only.
bool MayTrialWrite(VEK_ADAPTER_HANDLE handle) { return (handle->InitFlags & VEK_INIT_NVM_CHANGE) != 0; }

// A trial passes when exactly this value comes back from the last word.
constexpr uint16_t kTrialPattern = 0xA5A5;
// At the 8-bit width the last word is 255, at byte address 510 (0x1FE). That needs nine bits, so
// the low byte 0xFE goes out as the address and bit 8 travels in the instruction.
constexpr uint16_t kSmallPartWords = 256;

// Sets a trial mode in both descriptions without touching the part: 256 words for 8 bits, 32768
// for 16. The shared code addresses the part by its own block, while size queries answer from the
// handle, so the two must change together.
void _VekVarnSetEepromMode(VEK_ADAPTER_HANDLE handle, uint16_t width) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnSetEepromMode\n");
    VekMaskedDebugPrint(kEepromTrace, "Setting SPI %d bit address EEPROM\n", width);
    varn_eeprom_info& shared = VarnHw(handle)->eeprom;
    const uint16_t words = width == 16 ? kLargestWordSize : kSmallPartWords;
    shared.type = varn_eeprom_spi;
    shared.address_bits = width;
    shared.word_size = words;
    handle->EepromInfo.Type = varn_eeprom_spi;
    handle->EepromInfo.SizeInWords = words;
    Fields(handle).AddressBits = width;
}

// The pattern goes into the last word the width addresses and must read
// back; the word is put back when it does. A word that cannot be read is not
// written over, as it could not be put back.
bool _VekVarnDoesEepromAccessWork(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEepromTrace, "Entering _VekVarnDoesEepromAccessWork to test EEPROM settings by trial and error\n");
    varn_hw* hw = VarnHw(handle);
    // word_size must not be 0 here, as 0 - 1 would name word 0xFFFF. _VekVarnSetEepromMode runs
    // before each trial and gives 255 for the 8-bit width and 0x7FFF for the 16-bit one.
    const uint16_t last = static_cast<uint16_t>(hw->eeprom.word_size - 1);
    VekMaskedDebugPrint(kEepromTrace, "Reading word 0x%x from EEPROM to save it off.\n", last);
    uint16_t saved = 0;
    if (varn_read_eeprom(hw, last, &saved) != VARN_SUCCESS) return false;
    VekMaskedDebugPrint(kEepromTrace, "Writing 0x%x to word 0x%x in EEPROM\n", kTrialPattern, last);
    (void)varn_write_eeprom(hw, last, kTrialPattern);
    // Neither the write's nor the read's status is consulted, as the value decides. Starting from
    // 0 makes a read that delivers nothing count as a mismatch.
    uint16_t read_back = 0;
    (void)varn_read_eeprom(hw, last, &read_back);
    VekMaskedDebugPrint(kEepromTrace, "Read 0x%x from word 0x%x in EEPROM\n", read_back, last);
    if (read_back != kTrialPattern) {
        VekMaskedDebugPrint(kEepromTrace, "Current settings do not work. EEPROM detection not yet complete.\n");
        return false;
    }
    VekMaskedDebugPrint(kEepromTrace, "Current settings work. EEPROM detection succeeded\n");
    (void)varn_write_eeprom(hw, last, saved);
    return true;
}

// Without the caller's consent to writes detection reads only: a trial
// write of a pattern into the last word lands as data at a width the chip
// does not have (the address bytes of a 16-bit command are written into an
// 8-bit part), and a power loss before the word is put back leaves a change
// no checksum covers. Then the geometry is the one EEC reports; a stored
// image that checks out at the other width takes that width.
void DetermineFromEec(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    _VekVarnTakeEecGeometry(handle);
    // Saved before the check of the stored settings, because that check may switch the width and
    // leaves it switched when neither width gives a right checksum.
    const uint16_t reported = hw->eeprom.address_bits;
    if (_VekVarnAreStoredSettingsWorkable(handle)) {
        VekMaskedDebugPrint(kDetectTrace, "Initial settings for EEPROM addressing works, usiing %d bit addressing.\n",
                            hw->eeprom.address_bits);
    } else {
        // Both widths failed the checksum, so the image tells nothing about the part. Back to the
        // width EEC gave, in both descriptions; the word size was not changed by the check.
        hw->eeprom.address_bits = reported;
        Fields(handle).AddressBits = reported;
        VekMaskedDebugPrint(kDetectTrace, "EEPROM image not valid: using the %d bit addressing and %d words EEC reports.\n",
                            reported, hw->eeprom.word_size);
    }
    // Asked last and independently of the checksum: a blank or damaged part that answers is still
    // detected and can be read. Without an answer Detected stays 0, which
    // _VekVarnManuallyDetectEeprom turns into "no EEPROM".
    if (PartAnswers(hw)) {
        Fields(handle).Detected = 1;
        return;
    }
    VekMaskedDebugPrint(0x840200, "EEPROM addressing mode manual detection not succeeded. No working addressing mode.\n");
}

// With consent, the stored settings are kept when the image checks out;
// otherwise each width is tried by writing. The 8-bit trial goes first: its
// command for the last word carries address bit 8 in the instruction (0x0A,
// 0x0B), which a 16-bit part does not know and ignores, while a 16-bit
// command reaching an 8-bit part would write its low address byte and the
// pattern as data into the part's first half, where nothing puts them back.
void _VekVarnDetermineEepromType(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnDetermineEepromType\n");
    // Without consent the whole decision is left to the reading path, so the trials further down
    // are not reached.
    if (!MayTrialWrite(handle)) {
        DetermineFromEec(handle);
        return;
    }
    varn_hw* hw = VarnHw(handle);
    if (_VekVarnAreStoredSettingsWorkable(handle)) {
        // The checksum came out right although the type still says none. The type must be set to
        // SPI at the width that worked, or the final _VekVarnFillEepromInfo would publish a size
        // of 0 for a working part.
        if (hw->eeprom.type == varn_eeprom_none) _VekVarnSetEepromMode(handle, hw->eeprom.address_bits);
        VekMaskedDebugPrint(kDetectTrace, "Initial settings for EEPROM addressing works, usiing %d bit addressing.\n",
                            hw->eeprom.address_bits);
        Fields(handle).Detected = 1;
        return;
    }
    _VekVarnSetEepromMode(handle, 8);
    if (_VekVarnDoesEepromAccessWork(handle)) {
        VekMaskedDebugPrint(kDetectTrace, "Manually detected working 8 bit addressing mode.\n");
        Fields(handle).Detected = 1;
        return;
    }
    // Replaces both the width and the size left by the 8-bit trial, so the second trial goes to
    // word 0x7FFF and not to word 255.
    _VekVarnSetEepromMode(handle, 16);
    if (_VekVarnDoesEepromAccessWork(handle)) {
        VekMaskedDebugPrint(kDetectTrace, "Manually detected working 16 bit addressing mode.\n");
        Fields(handle).Detected = 1;
        return;
    }
    // Reached with Detected still 0 and the 16-bit mode set in both descriptions. The caller
    // clears the type afterwards, so that mode is not taken for a result.
    VekMaskedDebugPrint(0x840200, "EEPROM addressing mode manual detection not succeeded. No working addressing mode.\n");
}

// First use of the EEPROM: the shared code's own detection runs, and its answer is then checked
// against the image. Manual detection follows when it found no part, or when the checksum fails on
// a MAC type up to the Q352. Nothing is returned; the outcome stands in the handle's EEPROM
// description.
void _VekVarnSetupEepromSettings(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    VekMaskedDebugPrint(kEepromTrace, "Setting shared code EEPROM settings..\n");
    (void)varn_init_eeprom_params(hw);
    // Set after varn_init_eeprom_params so that a value left by it does not survive. The delay
    // stays 0 while settings are being tried and becomes 10 below once they prove workable.
    hw->eeprom.semaphore_delay = 0;
    // No part found by the shared code. Manual detection fills the handle's description itself, so
    // nothing more is done here afterwards.
    if (hw->eeprom.type == varn_eeprom_none) {
        VekMaskedDebugPrint(kEepromTrace,
                            "Manually detecting EEPROM settings because EEPROM image and EEC is invalid\n");
        (void)_VekVarnManuallyDetectEeprom(handle);
        return;
    }
    VekMaskedDebugPrint(kEepromTrace, "Shared code settings seem to work - bypassing manual EEPROM detection.\n");
    _VekVarnFillEepromInfo(handle);
    VekMaskedDebugPrint(kEepromTrace, "Validating EEPROM settings work\n");
    if (_VekVarnAreStoredSettingsWorkable(handle)) {
        hw->eeprom.semaphore_delay = 10;
        return;
    }
    // Later MAC types keep what the shared code found even with a bad checksum, so a part with an
    // invalid image still has a size and can be written.
    if (handle->MacType > VEK_MAC_VARN_Q352) return;
    VekMaskedDebugPrint(kEepromTrace, "Manually detecting EEPROM settings because EEPROM image validation failed.\n");
    (void)_VekVarnManuallyDetectEeprom(handle);
}

VEK_STATUS ReadWord(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) { return VekReadEeprom16(handle, word, value); }

// Word 0x06 points at the port's PCIe configuration section.
VEK_STATUS ReadSectionWord(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    // The pointer is taken as it stands and added in 32 bits: an unset 0xFFFF with offset 5 gives
    // 0x10004, which lies past the NVM, where a 16-bit sum would have wrapped to word 4.
    uint16_t pointer = 0;
    const VEK_STATUS status = ReadWord(handle, 0x06, &pointer);
    if (status != VEK_SUCCESS) return status;
    return ReadWord(handle, static_cast<uint32_t>(pointer) + offset, value);
}

// The logarithm rounded down: 32768 gives 15, 300 gives 8, and both 0 and 1 give 0. The value must
// be below 0x80000000, as the shift would otherwise reach the full width of the type.
uint32_t Log2(uint32_t value) {
    uint32_t bits = 0;
    while ((1u << (bits + 1)) <= value) ++bits;
    return bits;
}

// The EEPROM description is filled by the first size query: asked before
// it, an SPI part would pass for one without a size word.
bool IsSpiEeprom(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    (void)VekGetEepromSize(handle, &size);
    return handle->EepromInfo.Type == varn_eeprom_spi;
}

// Builds word 0 as it should be for the fitted part. The size is that of the adapter's NVM also
// when an image is given; the image supplies just the other bits of the word. Nothing is written,
// so the update and the verify function share it.
VEK_STATUS _VekVarnComputeEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* out, const uint16_t* image, bool use_image) {
    uint32_t size = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    uint16_t word0 = 0;
    if (image != nullptr && use_image) {
        // The image must hold at least one word; its length is not passed to this function.
        word0 = image[0];
    } else {
        status = ReadWord(handle, 0, &word0);
        if (status != VEK_SUCCESS) return status;
    }
    // Bits 11:8 hold the power of two of the size less 6, so the size must be at least 64 words.
    // For 16384 words that is 14 - 6 = 8, and a word 0 of 0x2640 becomes 0x2840.
    const uint32_t code = (Log2(size) - 6) & 0xF;
    *out = static_cast<uint16_t>((word0 & 0xF0FF) | (code << 8));
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Runs detection on first use and answers from the handle's copy. The word and buffer transfers
// ask for the size before they touch the part, so detection has happened by the time they address
// a word.
VEK_STATUS _VekVarnGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // An adapter opened without this flag gets success with size 0, not an error. Detection is
    // skipped altogether, and word accesses then fail their range check.
    if ((handle->InitFlags & VARN_FLAG_EEPROM) == 0) {
        *size = 0;
        return VEK_SUCCESS;
    }
    // Detected is set by manual detection alone. When the shared code's settings were good it
    // stays 0, and each query repeats the copy from the shared block, which is cheap. The full
    // setup runs again just while the type is uninitialized or none.
    if (!Fields(handle).Detected) {
        _VekVarnFillEepromInfo(handle);
        const varn_eeprom_type type = VarnHw(handle)->eeprom.type;
        if (type == varn_eeprom_uninitialized || type == varn_eeprom_none) _VekVarnSetupEepromSettings(handle);
    }
    *size = handle->EepromInfo.SizeInWords;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    uint32_t size = 0;
    const VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // Compared at full width before the index is narrowed below; otherwise word 0x10001 would pass
    // as word 1.
    if (word >= size) return VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE;
    if (varn_read_eeprom(VarnHw(handle), static_cast<uint16_t>(word), value) != VARN_SUCCESS) {
        return VEK_VARN_EEPROM_READ_FAILED;
    }
    return VEK_SUCCESS;
}

// Writes one word and leaves the checksum as it is. A caller that changes words the checksum
// covers has to update it afterwards, best once after the last word.
VEK_STATUS _VekVarnWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    uint32_t size = 0;
    const VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    if (word >= size) return VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE;
    if (varn_write_eeprom(VarnHw(handle), static_cast<uint16_t>(word), value) != VARN_SUCCESS) {
        return VEK_VARN_EEPROM_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

// The common part of the buffer read and write: argument and range checks, then the shared routine
// given as `transfer`. `failure` is the status for a transfer that was tried and did not succeed,
// so each direction keeps its own code.
template <typename Transfer>
VEK_STATUS BufferTransfer(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values,
                          VEK_STATUS failure, Transfer transfer) {
    if (values == nullptr || count == 0) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    const VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // The last word touched must lie in the NVM. With 32768 words, first 32760 and count 8 end at
    // 32767 and pass, while count 9 is refused. The 64-bit sum keeps a large first from wrapping
    // round to a small index.
    if (static_cast<uint64_t>(first) + count - 1 >= size) return VEK_INVALID_PARAMETER;
    // first and count are within the NVM size by now, and the detection above holds that to 0x8000
    // words, so the casts to 16 bits lose nothing.
    const int32_t result = transfer(VarnHw(handle), static_cast<uint16_t>(first), static_cast<uint16_t>(count), values);
    if (result == VARN_SUCCESS) return VEK_SUCCESS;
    // A routine the shared code does not have is kept apart from a transfer that failed, so a
    // caller can choose another way to do it.
    return result == VARN_NOT_IMPLEMENTED ? VEK_NOT_IMPLEMENTED : failure;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values) {
    return BufferTransfer(handle, first, count, values, VEK_VARN_EEPROM_READ_FAILED, varn_read_eeprom_buffer);
}

VEK_STATUS _VekVarnWriteEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values) {
    return BufferTransfer(handle, first, count, values, VEK_VARN_EEPROM_WRITE_FAILED, varn_write_eeprom_buffer);
}

VEK_STATUS _VekVarnUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnUpdateEepromChecksum to update checksum in EEPROM\n");
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return varn_update_eeprom_checksum(VarnHw(handle)) == VARN_SUCCESS ? VEK_SUCCESS : VEK_VARN_EEPROM_WRITE_FAILED;
}

// Passes null because just the verdict is wanted. A checksum that does not match and a word that
// cannot be read both come back as the read failure; a caller cannot tell them apart.
VEK_STATUS _VekVarnValidateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return varn_validate_eeprom_checksum(VarnHw(handle), nullptr) == VARN_SUCCESS ? VEK_SUCCESS
                                                                                   : VEK_VARN_EEPROM_READ_FAILED;
}

// Gives out the checksum the shared code works out and also compares it with the stored one. A
// mismatch is answered as a bad image, unlike in the plain validation above, so the status must be
// looked at separately from the value.
VEK_STATUS _VekVarnCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    return varn_validate_eeprom_checksum(VarnHw(handle), checksum) == VARN_SUCCESS ? VEK_SUCCESS
                                                                                    : VEK_VARN_EEPROM_IMAGE_BAD;
}

// FALSE covers an invalid handle as well as a bad image.
BOOLEAN _VekVarnIsEepromValid(VEK_ADAPTER_HANDLE handle) {
    return _VekVarnValidateEepromChecksum(handle) == VEK_SUCCESS ? TRUE : FALSE;
}

// Finds the part anew, whatever an earlier run found. With consent the type is found by the
// checksum or by trial writes and the size is probed; without it both come from EEC. The result is
// published to the handle on success and on failure.
VEK_STATUS _VekVarnManuallyDetectEeprom(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnManuallyDetectEeprom\n");
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Cleared first, as the steps below just set it and do not clear it. A value left from an
    // earlier run would hide a part that no longer answers.
    Fields(handle).Detected = 0;
    varn_hw* hw = VarnHw(handle);
    // With consent the search starts from the largest size. When the stored settings check out, no
    // trial mode replaces this value, and it is then what the size probe starts from. Without
    // consent EEC supplies the size.
    if (MayTrialWrite(handle)) hw->eeprom.word_size = kLargestWordSize;
    _VekVarnDetermineEepromType(handle);
    VEK_STATUS status = VEK_SUCCESS;
    if (Fields(handle).Detected && MayTrialWrite(handle)) {
        // The part's size by the generic probe, addressed at the width found.
        uint32_t words = hw->eeprom.word_size;
        // With Detected set, the size query answers from this field without refreshing it, so it
        // must hold the starting size before the probe runs.
        handle->EepromInfo.SizeInWords = words;
        if (_VekGenericDetectEepromSize(handle, &words) == VEK_SUCCESS) {
            // The size is held to 0x8000 before the cast, so a larger probe result cannot be cut
            // to a small number. If the probe fails, the size detection started with stays.
            hw->eeprom.word_size = static_cast<uint16_t>(words < kLargestWordSize ? words : kLargestWordSize);
        }
    }
    if (!Fields(handle).Detected) {
        // A part that does not answer has no NVM to address.
        VekMaskedDebugPrint(kDetectTrace, "Unable to detect EEPROM\n");
        // Type none makes the copy below publish an absent part of size 0, in place of the mode
        // the last attempt left behind.
        hw->eeprom.type = varn_eeprom_none;
        status = VEK_VARN_EEPROM_IMAGE_BAD;
    }
    // Must come last: type, width and size were changed in the shared block above, and the
    // handle's copy would otherwise keep the probe's starting size.
    _VekVarnFillEepromInfo(handle);
    return status;
}

VEK_STATUS _VekVarnCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* size_word) {
    // clang-format off
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnCalculateEepromSizeWord to calculate the EEPROM size value to be written to the EEPROM\n");
    // clang-format on
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size_word == nullptr) return VEK_INVALID_PARAMETER;
    // No image, so the other bits come from word 0 of the NVM. The result is handed out and not
    // written.
    return _VekVarnComputeEepromSizeWord(handle, size_word, nullptr, false);
}

// Corrects the size bits of word 0, either in the image in memory or in the NVM itself. With an
// image and a nonzero use_image the NVM is left alone and the caller writes the image later; in
// all other cases the NVM word is written at once.
VEK_STATUS _VekVarnUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t use_image,
                                        BOOLEAN* changed) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Set before the first early return, so a caller sees FALSE also for a part that has no size
    // word.
    if (changed != nullptr) *changed = FALSE;
    if (!IsSpiEeprom(handle)) return VEK_SUCCESS;
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnUpdateEepromSizeWord to update the EEPROM size in the EEPROM\n");
    const bool from_image = image != nullptr && use_image != 0;
    uint16_t computed = 0;
    VEK_STATUS status = _VekVarnComputeEepromSizeWord(handle, &computed, image, from_image);
    if (status != VEK_SUCCESS) {
        if (changed != nullptr) *changed = FALSE;
        return status;
    }
    uint16_t current = 0;
    if (from_image) current = image[0];
    else if ((status = ReadWord(handle, 0, &current)) != VEK_SUCCESS) return status;
    bool written = false;
    // A word that is already right is not written again, which spares the part a write and leaves
    // `changed` FALSE.
    if (current != computed) {
        if (from_image) {
            image[0] = computed;
            written = true;
        } else {
            status = VekWriteEeprom16(handle, 0, computed);
            // A failed NVM write must not be reported as a change, as a caller may take `changed`
            // as the sign that the checksum needs an update.
            written = status == VEK_SUCCESS;
        }
    }
    if (changed != nullptr) *changed = written ? TRUE : FALSE;
    return status;
}

// Compares word 0 of the NVM with the word computed for the fitted part. A part that is not SPI
// passes, as it has no size word to verify.
VEK_STATUS _VekVarnVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!IsSpiEeprom(handle)) return VEK_SUCCESS;
    // clang-format off
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnVerifyEepromSizeWord to verify the EEPROM size is set correctly in the EEPROM\n");
    // clang-format on
    uint16_t computed = 0;
    uint16_t word0 = 0;
    VEK_STATUS status = _VekVarnComputeEepromSizeWord(handle, &computed, nullptr, false);
    if (status == VEK_SUCCESS) status = ReadWord(handle, 0, &word0);
    if (status != VEK_SUCCESS) return status;
    return computed == word0 ? VEK_SUCCESS : VEK_VARN_EEPROM_SIZE_INCORRECT;
}

// Where the swap bit lives depends on the MAC type: bit 10 of section word 5 on the Q351, bit 3 of
// that word on the others up to the Q502, bit 15 of word 1 on later ones. The Q351 must be tested
// first, or the second case would take it. A word that cannot be read counts as not swapped.
BOOLEAN _VekVarnIsLanFunctionSwapped(VEK_ADAPTER_HANDLE handle) {
    uint16_t word = 0;
    const VEK_MAC_TYPE code = handle->MacType;
    if (code == VEK_MAC_VARN_Q351) return ReadSectionWord(handle, 5, &word) == VEK_SUCCESS && (word & 0x400) != 0;
    if (code <= VEK_MAC_VARN_Q502) return ReadSectionWord(handle, 5, &word) == VEK_SUCCESS && (word & 0x8) != 0;
    return ReadWord(handle, 0x01, &word) == VEK_SUCCESS && (word & 0x8000) != 0;
}

// Turns the PCI function into the LAN port. The function number is in bits 7:5 of DeviceFunction,
// so 0x20 is function 1. The port selects the LAN section whose MAC address is read and written
// below.
uint32_t _VekVarnGetLanPort(VEK_ADAPTER_HANDLE handle) {
    const uint32_t function = (handle->Location.DeviceFunction >> 5) & 7;
    if (handle->DeviceId == 0x10C7 || handle->DeviceId == 0x10C8) {
        uint16_t word = 0;
        const bool read = ReadSectionWord(handle, 5, &word) == VEK_SUCCESS;
        // For these two device IDs function 0 can stand for either port. With bit 10 set and no
        // swap, bit 0 of the same word decides: set means port 0, clear means port 1. In the
        // remaining cases, a failed read included, the port equals the function.
        if (read && !_VekVarnIsLanFunctionSwapped(handle) && (word & 0x400) != 0 && function == 0) {
            return (word & 1) != 0 ? 0 : 1;
        }
        return function;
    }
    // Function 0 becomes port 1, and each other function becomes port 0.
    if (_VekVarnIsLanFunctionSwapped(handle)) return function == 0 ? 1 : 0;
    return function;
}

// Formats the version from the NVM word or words the MAC type keeps it in. Nothing is written to
// the buffer when a read fails, so it must not be printed without looking at the status.
VEK_STATUS _VekVarnGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text) {
    if (handle == nullptr || text == nullptr) return VEK_INVALID_PARAMETER;
    char* buffer = static_cast<char*>(text);
    const VEK_MAC_TYPE code = handle->MacType;
    uint16_t first = 0;
    if (code <= VEK_MAC_VARN_Q352) {
        uint16_t second = 0;
        VEK_STATUS status = ReadWord(handle, 0x29, &first);
        if (status == VEK_SUCCESS) status = ReadWord(handle, 0x2A, &second);
        if (status != VEK_SUCCESS) return status;
        // Words 0x8000 and 0x1234 print as "8000.1234".
        std::snprintf(buffer, kVersionLength, "%04x.%04x", first, second);
        return VEK_SUCCESS;
    }
    const VEK_STATUS status = ReadWord(handle, 0x18, &first);
    if (status != VEK_SUCCESS) return status;
    if (code == VEK_MAC_VARN_Q502) {
        // The word's digits are split 1-2-1: 0x1234 prints as "1.23.4".
        std::snprintf(buffer, kVersionLength, "%.1x.%02x.%.1x", first >> 12, (first >> 4) & 0xFF, first & 0xF);
    } else {
        // Bits 11:8 are left out here: 0x1234 prints as "1.34".
        std::snprintf(buffer, kVersionLength, "%.1x.%02x", first >> 12, first & 0xFF);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack_id) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (etrack_id == nullptr) return VEK_INVALID_PARAMETER;
    // Zeroed beforehand, so an ID the shared code does not fill in is answered as 0. The status is
    // success in that case too.
    varn_nvm_version version = {};
    varn_get_nvm_version(VarnHw(handle), &version);
    *etrack_id = version.etk_id;
    return VEK_SUCCESS;
}

// A half-written ID is reported as the failing write.
VEK_STATUS _VekVarnWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack_id) {
    // The low half goes to word 0x2D and the high half to 0x2E: 0x80001234 is stored as 0x1234 and
    // 0x8000. The second word is not tried when the first fails, and the checksum is left to the
    // caller.
    VEK_STATUS status = VekWriteEeprom16(handle, 0x2D, static_cast<uint16_t>(etrack_id));
    if (status == VEK_SUCCESS) status = VekWriteEeprom16(handle, 0x2E, static_cast<uint16_t>(etrack_id >> 16));
    return status;
}

VEK_STATUS _VekVarnGetOriginalETrackIdOffset(uint32_t* offset) {
    if (offset != nullptr) *offset = 0;
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetAsfEepromSupport(VEK_ADAPTER_HANDLE, uint32_t, uint32_t) { return 2; }

// The words of the NVM that are treated as pointers to sections: 0x03 to 0x0F, both ends included,
// and 0x2B.
BOOLEAN _VekVarnIsEepromWordPointer(VEK_ADAPTER_HANDLE, uint32_t word) {
    return (word >= 0x03 && word <= 0x0F) || word == 0x2B ? TRUE : FALSE;
}

}  // extern "C"

// ---- Whole images, MAC addresses in NVM sections, manageability CRCs ------------------
//
// A MAC address takes three words, two bytes each, low byte first. The image
// writes keep what belongs to the adapter (its MAC addresses, the pointers of
// the flash modules it runs, its configuration blocks) unless told to carry
// the image's own.

namespace {

constexpr VEK_DEBUG_PRINT_MASK kImageFailureTrace = 0x840000;

// The answer of the block merge when a configuration block has another length in the new image, so
// a caller can tell this from a failed read or a lack of memory.
constexpr VEK_STATUS kCannotMergeImages = 0xC86A2037u;

constexpr uint32_t kMacWords = 3;
// These numbers are what callers pass as `kind` or `index`, so they are part of the interface and
// cannot be renumbered.
constexpr uint32_t kKindLan = 0;
constexpr uint32_t kKindSan = 1;
constexpr uint32_t kKindSection = 5;
constexpr uint32_t kKindAlternate = 6;

constexpr uint16_t kPcieSectionPointer = 0x06;
// Indexed by LAN port, not by PCI function; the two differ when the ports are swapped.
constexpr uint16_t kLanPointer[2] = {0x09, 0x0A};
constexpr uint16_t kFirmwarePointer = 0x0F;
constexpr uint16_t kSanPointer = 0x27;
constexpr uint16_t kKeptSectionPointer = 0x28;
constexpr uint32_t kKeptSectionWords = 6;
constexpr uint16_t kAlternatePointer = 0x37;
// Two ports of three words each.
constexpr uint32_t kAlternateWords = 6;
// Pointer words of the flash modules the running firmware needs (modules 29
// and 20) and the words every image keeps.
constexpr uint16_t kQ503ModulePointers[] = {0x40, 0x3A};
constexpr uint16_t kQ502KeptWords[] = {0x3E, 0x0F};
constexpr uint16_t kModulePointerWord = 0x04;
constexpr uint16_t kSecondModulePointerWord = 0x05;
constexpr uint16_t kKeptControlBits = 0x0700;  // bits 8-10 of word 0

// Serves two purposes: the size of one shadow-RAM bank in a flash image, and the unit of a
// firmware pointer whose bit 15 is set.
constexpr uint32_t kBankWords = 2048;
constexpr uint32_t kSectionCrcMinimumWords = 511;

// 0x0000 and 0xFFFF, the latter being what erased cells read as, both mean that there is no
// section. This says nothing about whether the pointer lies within the NVM or the image; that is
// checked where it is used.
bool ValidPointer(uint16_t pointer) { return pointer != 0x0000 && pointer != 0xFFFF; }

// The address 02:11:22:33:44:55 gives the words 0x1102, 0x3322 and 0x5544 for i from 0 to 2.
// PutMacWord is the exact inverse, and the two must stay so for an address read and written back
// to be unchanged.
uint16_t MacWord(const uint8_t* address, uint32_t i) {
    return static_cast<uint16_t>(address[2 * i] | (address[2 * i + 1] << 8));
}

void PutMacWord(uint8_t* address, uint32_t i, uint16_t word) {
    address[2 * i] = static_cast<uint8_t>(word & 0xFF);
    address[2 * i + 1] = static_cast<uint8_t>(word >> 8);
}

// The raw PCI function, without the correction for swapped ports that _VekVarnGetLanPort makes.
uint32_t PciFunction(VEK_ADAPTER_HANDLE handle) { return (handle->Location.DeviceFunction >> 5) & 7; }

// The three words of the address kept in the word-0x06 section, in the
// order of the address's bytes.
void SectionWords(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t words[kMacWords]) {
    // On the Q503 the words are not in address order. With offset 0x104 the first two bytes are in
    // word 0x107, the next two in 0x104 and the last two in 0x105; word 0x106 is not part of the
    // address and is left alone.
    if (handle->MacType == VEK_MAC_VARN_Q503) {
        words[0] = offset + 3;
        words[1] = offset;
        words[2] = offset + 1;
        return;
    }
    for (uint32_t i = 0; i < kMacWords; ++i) words[i] = offset + i;
}

// The address's first word in the word-0x06 section. `found` is false (and
// the answer 0) when the NVM or image has no such section.
VEK_STATUS SectionOffset(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t* offset,
                         bool* found) {
    *found = false;
    // Looks in the image when there is one, otherwise in the NVM, and takes the matching size as
    // the limit for the pointer.
    uint16_t pointer = 0;
    uint32_t size = image_words;
    if (image != nullptr) {
        // Word 0x06 itself must lie in the image.
        if (image_words <= kPcieSectionPointer) return VEK_CONFIGURATION_FAILED;
        pointer = image[kPcieSectionPointer];
    } else {
        VEK_STATUS status = VekGetEepromSize(handle, &size);
        if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, kPcieSectionPointer, &pointer);
        if (status != VEK_SUCCESS) return status;
    }
    // An absent section is success with `found` false, and *offset is left untouched. Callers must
    // therefore test both the status and `found` before they use the offset.
    if (!ValidPointer(pointer) || pointer >= size) return VEK_SUCCESS;
    const VEK_MAC_TYPE code = handle->MacType;
    *found = true;
    // The address starts at a fixed place in the section, by MAC type: a pointer of 0x100 gives
    // 0x111 on the Q352 and Q502, and 0x104 on the Q503.
    if (code == VEK_MAC_VARN_Q352 || code == VEK_MAC_VARN_Q502) {
        *offset = pointer + 0x11u;
    } else if (code == VEK_MAC_VARN_Q503) {
        *offset = pointer + 4u;
    } else {
        *offset = pointer;
        // On other MAC types the section's start is still handed out, but the status tells that no
        // address is known there. The read and write functions stop at the status and do not use
        // the offset.
        return VEK_FEATURE_NOT_SUPPORTED;
    }
    return VEK_SUCCESS;
}

// Reads from the image or, with a null image, from the NVM. Without a section it answers success
// and leaves the address bytes as they were, so the caller should have them filled beforehand. A
// read that fails part-way leaves the earlier bytes already replaced.
VEK_STATUS ReadSectionAddress(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint8_t* address,
                              bool* found) {
    uint32_t offset = 0;
    VEK_STATUS status = SectionOffset(handle, image, image_words, &offset, found);
    if (status != VEK_SUCCESS || !*found) return status;
    uint32_t words[kMacWords];
    SectionWords(handle, offset, words);
    for (uint32_t i = 0; i < kMacWords; ++i) {
        uint16_t word = 0;
        status = _VekReadEepromImageWord(handle, image, image_words, words[i], &word);
        if (status != VEK_SUCCESS) return status;
        PutMacWord(address, i, word);
    }
    return VEK_SUCCESS;
}

// The first word that cannot be written ends the write: the address would
// be left half written.
VEK_STATUS WriteSectionAddress(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                               const uint8_t* address) {
    uint32_t offset = 0;
    bool found = false;
    VEK_STATUS status = SectionOffset(handle, image, image_words, &offset, &found);
    if (status != VEK_SUCCESS || !found) return status;
    uint32_t words[kMacWords];
    SectionWords(handle, offset, words);
    for (uint32_t i = 0; i < kMacWords && status == VEK_SUCCESS; ++i) {
        status = _VekWriteEepromImageWord(handle, image, image_words, words[i], MacWord(address, i));
    }
    return status;
}

// `first` is the index of the address's first word, already past any section header. On failure
// the bytes of the words read so far have been replaced.
VEK_STATUS ReadNvmAddress(VEK_ADAPTER_HANDLE handle, uint32_t first, uint8_t* address) {
    for (uint32_t i = 0; i < kMacWords; ++i) {
        uint16_t word = 0;
        const VEK_STATUS status = VekReadEeprom16(handle, first + i, &word);
        if (status != VEK_SUCCESS) return status;
        PutMacWord(address, i, word);
    }
    return VEK_SUCCESS;
}

VEK_STATUS WriteNvmAddress(VEK_ADAPTER_HANDLE handle, uint32_t first, const uint8_t* address) {
    for (uint32_t i = 0; i < kMacWords; ++i) {
        const VEK_STATUS status = VekWriteEeprom16(handle, first + i, MacWord(address, i));
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// The LAN section's pointer word of this adapter's port.
uint16_t LanPointerWord(VEK_ADAPTER_HANDLE handle) { return kLanPointer[_VekVarnGetLanPort(handle) == 1 ? 1 : 0]; }

VEK_STATUS ReadLanAddress(VEK_ADAPTER_HANDLE handle, uint8_t* address) {
    uint16_t pointer = 0;
    const VEK_STATUS status = VekReadEeprom16(handle, LanPointerWord(handle), &pointer);
    if (status != VEK_SUCCESS) return status;
    // The address begins one word after the section's start: a pointer of 0x200 means words 0x201
    // to 0x203.
    return ReadNvmAddress(handle, pointer + 1u, address);
}

// The alternate section holds three words per port.
VEK_STATUS WriteAlternateAddress(VEK_ADAPTER_HANDLE handle, const uint8_t* address) {
    uint16_t pointer = 0;
    const VEK_STATUS status = VekReadEeprom16(handle, kAlternatePointer, &pointer);
    // An adapter without an alternate section has nothing to update, which is not an error. A
    // pointer word that cannot be read is treated the same way, so the LAN address written before
    // still counts as success.
    if (status != VEK_SUCCESS || !ValidPointer(pointer)) return VEK_SUCCESS;
    uint32_t port = _VekVarnGetLanPort(handle);
    // Undoes the swap, as the slots follow the PCI function. On a swapped adapter function 1 has
    // LAN port 0, turned back to 1 here, so a section at 0x300 is written from word 0x303. The
    // read of the alternate address picks the same slot from the PCI function.
    if (_VekVarnIsLanFunctionSwapped(handle)) port = port == 0 ? 1 : 0;
    return WriteNvmAddress(handle, pointer + kMacWords * port, address);
}

// *value is overwritten even when the answer is false, so it must not be a variable whose old
// content is still needed.
bool ReadValid(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    return VekReadEeprom16(handle, word, value) == VEK_SUCCESS && ValidPointer(*value);
}

// Copies `count` NVM words from `from` to image words from `to`, each only
// below the image size; nothing is copied unless every word could be read.
void CopyNvmWords(VEK_ADAPTER_HANDLE handle, uint32_t from, uint16_t* image, uint32_t image_words, uint32_t to,
                  uint32_t count) {
    // This array sets the limit for `count`: no more than kKeptSectionWords. The MAC address
    // copies use three, the kept section all six.
    uint16_t words[kKeptSectionWords] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (VekReadEeprom16(handle, from + i, &words[i]) != VEK_SUCCESS) return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (to + i < image_words) image[to + i] = words[i];
    }
}

void KeepNvmWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint16_t word) {
    uint16_t value = 0;
    // A word that is unset or unreadable on the adapter does not replace the image's own, so the
    // image keeps a usable pointer if it has one.
    if (word < image_words && ReadValid(handle, word, &value)) image[word] = value;
}

// Writes the image one word at a time and stops at the first failure, leaving the words before it
// written. `previous`, if given, must describe the NVM's content and be at least `count` words
// long; without it each word is written.
VEK_STATUS WriteWordByWord(VEK_ADAPTER_HANDLE handle, const uint16_t* image, uint32_t count, const uint16_t* previous) {
    VekMaskedDebugPrint(kEepromTrace, "Writing EEPOM buffer did ont succeed, trying write by word");
    for (uint32_t word = 0; word < count; ++word) {
        // Equal words are skipped to save slow writes. This holds also after a buffer write that
        // stopped half-way, as such a word has the image's value whether or not it was reached.
        if (previous != nullptr && previous[word] == image[word]) continue;
        const VEK_STATUS status = VekWriteEeprom16(handle, word, image[word]);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kImageFailureTrace, "Writing EEPOM word failed, terminating the loop.");
            return status;
        }
    }
    return VEK_SUCCESS;
}

// Length is left out on purpose: a block found with another length must show up as a conflict in
// the merge, not as a block the new image lacks.
bool SameBlock(const varn_protected_block& a, const varn_protected_block& b) {
    return a.word == b.word && a.type == b.type && a.pointer == b.pointer && a.offset == b.offset;
}

// Frees the buffers but not the list. Each `buffer` must be null or allocated by then, which is
// why the caller nulls them all before it allocates the first one.
void FreeBlockBuffers(varn_protected_block* blocks, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (blocks[i].buffer != nullptr) VEK_FREE(blocks[i].buffer);
        blocks[i].buffer = nullptr;
    }
}

// Word `index` of the image, or of the NVM and, beyond it, of the flash
// behind it (at twice the word offset).
VEK_STATUS ReadSectionPointer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, uint32_t index,
                              uint16_t* value) {
    if (image != nullptr) return _VekReadEepromImageWord(handle, image, image_words, index, value);
    uint32_t size = 0;
    // A size that cannot be found counts as 0, so the index is then looked up in flash and not
    // refused at once. The flash size below is treated likewise, and with both at 0 the answer is
    // an invalid parameter.
    if (VekGetEepromSize(handle, &size) != VEK_SUCCESS) size = 0;
    if (index < size) return VekReadEeprom16(handle, index, value);
    uint32_t flash_bytes = 0;
    if (VekGetFlashSize(handle, &flash_bytes) != VEK_SUCCESS) flash_bytes = 0;
    // The index counts words and the flash bytes, so word 0x9000 is at byte 0x12000. The product
    // is formed in 64 bits so that a large index cannot wrap to a small offset.
    if (2ull * index >= flash_bytes) return VEK_INVALID_PARAMETER;
    return VekReadFlash16(handle, 2 * index, value);
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnGetMacAddressWordOffset(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                           uint32_t* offset) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (offset == nullptr) return VEK_INVALID_PARAMETER;
    bool found = false;
    // `found` is not passed on: without a section the answer is success and *offset keeps its old
    // value. A caller that must tell the difference has to set a marker value first.
    return SectionOffset(handle, image, image_words, offset, &found);
}

VEK_STATUS _VekVarnReadMacAddressFromSection(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                             uint8_t* address) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    bool found = false;
    // As with the offset, a missing section is success with the address left unchanged.
    return ReadSectionAddress(handle, image, image_words, address, &found);
}

VEK_STATUS _VekVarnWriteMacAddressToSection(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            uint8_t* address) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    return WriteSectionAddress(handle, image, image_words, address);
}

// Each kind has its own way: the LAN address through the port's section pointer, the SAN address
// through the shared code, the other two through their pointer words. A kind not listed is
// answered as not supported.
VEK_STATUS _VekVarnReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    switch (kind) {
        case kKindLan:
            return ReadLanAddress(handle, address);
        case kKindSan:
            return varn_get_san_mac_addr(VarnHw(handle), address) == VARN_SUCCESS ? VEK_SUCCESS
                                                                                  : VEK_FEATURE_NOT_SUPPORTED;
        case kKindSection: {
            bool found = false;
            return ReadSectionAddress(handle, nullptr, 0, address, &found);
        }
        case kKindAlternate: {
            uint16_t pointer = 0;
            const VEK_STATUS status = VekReadEeprom16(handle, kAlternatePointer, &pointer);
            if (status != VEK_SUCCESS) return status;
            // Function 0 has the first three words and each other function the second three.
            return ReadNvmAddress(handle, pointer + (PciFunction(handle) == 0 ? 0u : kMacWords), address);
        }
        default:
            return VEK_FEATURE_NOT_SUPPORTED;
    }
}

VEK_STATUS _VekIVarnReadMacAddressByIndex(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* address, uint32_t) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Of the kinds just the section's address can be read by index; the last parameter is not
    // used.
    if (index != kKindSection) return VEK_FEATURE_NOT_SUPPORTED;
    return _VekVarnReadMacAddressFromEeprom(handle, index, address);
}

// Every copy of the address is written in turn; the first one that fails is
// the answer and ends the write.
VEK_STATUS _VekVarnWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* address) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (address == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_MAC_TYPE code = handle->MacType;
    if (kind == kKindSan) {
        // The NVM copy is written even when the shared code could not.
        const VEK_STATUS shared = varn_set_san_mac_addr(VarnHw(handle), address) == VARN_SUCCESS
                                      ? VEK_SUCCESS
                                      : VEK_FEATURE_NOT_SUPPORTED;
        uint16_t pointer = 0;
        if (ReadValid(handle, kSanPointer, &pointer)) {
            // One word of header, then three words for each function: with a pointer of 0x400,
            // function 1 has 0x404 to 0x406 and the others 0x401 to 0x403.
            const VEK_STATUS status = WriteNvmAddress(handle, pointer + (PciFunction(handle) != 1 ? 1u : 4u), address);
            if (status != VEK_SUCCESS) return status;
        }
        // With the NVM copy written or absent, the shared code's result is still the answer, so
        // "not supported" here does not mean that the NVM is unchanged.
        return shared;
    }
    if (kind == kKindSection) return WriteSectionAddress(handle, nullptr, 0, address);
    if (kind != kKindLan) return VEK_FEATURE_NOT_SUPPORTED;
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, LanPointerWord(handle), &pointer);
    if (status == VEK_SUCCESS) status = WriteNvmAddress(handle, pointer + 1u, address);
    // The Q351 keeps no further copy. On later types the address also stands in the alternate
    // section, and on the Q352's port 0 in the word-0x06 section too; a copy left out would keep
    // the old address.
    if (status != VEK_SUCCESS || code == VEK_MAC_VARN_Q351) return status;
    if (code == VEK_MAC_VARN_Q352 && _VekVarnGetLanPort(handle) == 0) {
        status = WriteSectionAddress(handle, nullptr, 0, address);
        if (status != VEK_SUCCESS) return status;
    }
    return WriteAlternateAddress(handle, address);
}

// Changes the caller's image in place, ahead of the write, so that it carries this adapter's
// addresses. Parts that either side lacks are passed over without an error, so success does not
// mean that something was copied.
VEK_STATUS _VekVarnPreserveImageWords(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_VARN_EEPROM_IMAGE_BAD;
    const VEK_MAC_TYPE code = handle->MacType;
    // The LAN address of each port.
    for (uint16_t word : kLanPointer) {
        if (image_words <= word) continue;
        uint16_t pointer = 0;
        // The section may lie elsewhere in the new image, so the source goes by the NVM's pointer
        // and the destination by the image's: with 0x200 and 0x240, words 0x201 to 0x203 are
        // copied to 0x241 to 0x243.
        if (!ReadValid(handle, word, &pointer) || !ValidPointer(image[word])) continue;
        CopyNvmWords(handle, pointer + 1u, image, image_words, image[word] + 1u, kMacWords);
    }
    // The alternate addresses are not carried over but blanked to 0xFFFF, so that addresses that
    // came with the image are not taken for this adapter's.
    if (code >= VEK_MAC_VARN_Q352 && image_words > kAlternatePointer && ValidPointer(image[kAlternatePointer])) {
        for (uint32_t i = 0; i < kAlternateWords; ++i) {
            const uint32_t word = image[kAlternatePointer] + i;
            if (word < image_words) image[word] = 0xFFFF;
        }
    }
    if (code == VEK_MAC_VARN_Q352 || code == VEK_MAC_VARN_Q502 || code == VEK_MAC_VARN_Q503) {
        uint8_t address[6] = {};
        bool found = false;
        uint32_t offset = 0;
        bool image_has_section = false;
        // The adapter's address is read before the image's section is located, and both must
        // exist. An image offset of its own is needed because the two sections may start at
        // different words.
        if (ReadSectionAddress(handle, nullptr, 0, address, &found) == VEK_SUCCESS && found &&
            SectionOffset(handle, image, image_words, &offset, &image_has_section) == VEK_SUCCESS &&
            image_has_section) {
            (void)WriteSectionAddress(handle, image, image_words, address);
        }
    }
    if (code == VEK_MAC_VARN_Q351 || image_words <= kKeptSectionPointer) return VEK_SUCCESS;
    if (image[kKeptSectionPointer] == 0xFFFF) return VEK_SUCCESS;
    uint16_t pointer = 0;
    if (ReadValid(handle, kKeptSectionPointer, &pointer) && ValidPointer(image[kKeptSectionPointer])) {
        CopyNvmWords(handle, pointer, image, image_words, image[kKeptSectionPointer], kKeptSectionWords);
    }
    return VEK_SUCCESS;
}

// Prepares an image as the NVM write would, but puts it in memory. The caller's image is changed
// as well. When the sizes differ the shorter one counts: buffer words past the image keep their
// content, and image words past the buffer are dropped without an error.
VEK_STATUS _VekVarnWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN keep, uint16_t* buffer, uint32_t buffer_words) {
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (image == nullptr || buffer == nullptr) return VEK_VARN_EEPROM_IMAGE_BAD;
    // `keep` refers to the image's own words: 0 replaces them with the adapter's addresses and
    // kept section, nonzero leaves the image as it came.
    if (keep == 0) (void)_VekVarnPreserveImageWords(handle, image, image_words);
    const uint32_t count = image_words < buffer_words ? image_words : buffer_words;
    (void)VekUpdateEepromSizeWord(handle, image, count, nullptr);
    for (uint32_t word = 0; word < count; ++word) buffer[word] = image[word];
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnPreserveSharedEepromWords(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_VARN_EEPROM_IMAGE_BAD;
    // Just a flash part holds modules that the running firmware needs; for other types the image
    // stays as it is.
    if (handle->EepromInfo.Type != varn_flash) return VEK_SUCCESS;
    const VEK_MAC_TYPE code = handle->MacType;
    if (code == VEK_MAC_VARN_Q502) {
        for (uint16_t word : kQ502KeptWords) KeepNvmWord(handle, image, image_words, word);
    } else {
        for (uint16_t word : kQ503ModulePointers) KeepNvmWord(handle, image, image_words, word);
    }
    if (code == VEK_MAC_VARN_Q502 || code == VEK_MAC_VARN_Q503) {
        KeepNvmWord(handle, image, image_words, kModulePointerWord);
    }
    KeepNvmWord(handle, image, image_words, kSecondModulePointerWord);
    uint16_t control = 0;
    if (image_words > 0 && VekReadEeprom16(handle, 0, &control) == VEK_SUCCESS) {
        // With 0x0340 in the image and 0x8540 in the NVM, word 0 becomes 0x0540: bits 8 to 10 are
        // the adapter's and all others the image's.
        image[0] = static_cast<uint16_t>((image[0] & ~kKeptControlBits) | (control & kKeptControlBits));
    }
    return VEK_SUCCESS;
}

// A write that fails part-way is answered as the failure, before the
// checksum update: the update would commit (or make valid) an image that is
// neither the old one nor the new one.
VEK_STATUS _VekVarnWriteSharedEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                          BOOLEAN keep, BOOLEAN skip_shared_words, uint16_t* previous) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_VARN_EEPROM_IMAGE_BAD;
    const uint32_t mode = VekGetFlashProgrammingMode(handle);
    uint32_t size = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    if (keep == 0) (void)_VekVarnPreserveImageWords(handle, image, image_words);
    // Words beyond the NVM have nowhere to go on either path.
    const uint32_t count = image_words < size ? image_words : size;
    // The buffer write is used when a flash programming mode is reported or the MAC type comes
    // before the Q503EM_X. In the remaining case the image goes out word by word, without the
    // shared words and the size word being adjusted.
    if (mode != 0 || handle->MacType < VEK_MAC_VARN_Q503EM_X) {
        if (skip_shared_words == 0) (void)_VekVarnPreserveSharedEepromWords(handle, image, image_words);
        (void)VekUpdateEepromSizeWord(handle, image, count, nullptr);
        // A failed buffer write is not final: the code goes on to write word by word, and the
        // image with its adjusted words is used for that too.
        if (VekWriteEepromBuffer16(handle, 0, count, image) == VEK_SUCCESS) return VekUpdateEepromChecksumAndCrcs(handle);
    }
    status = WriteWordByWord(handle, image, count, previous);
    if (status != VEK_SUCCESS) return status;
    return VekUpdateEepromChecksumAndCrcs(handle);
}

VEK_STATUS _VekVarnWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words, BOOLEAN keep,
                                    uint16_t* previous) {
    return _VekVarnWriteSharedEepromImage(handle, image, image_words, keep, FALSE, previous);
}

// Blocks of the current list that the new image lacks are dropped; a block
// whose size differs there cannot be carried over.
VEK_STATUS _VekVarnMergeProtectedBlocks(VEK_ADAPTER_HANDLE handle, varn_protected_block* blocks, uint32_t* count,
                                        uint16_t* image, uint32_t image_words) {
    // Asks the shared code twice, first with a null list for the number of blocks, then with a
    // list of that size to be filled. The caller's list is then reduced to the blocks that both
    // images have.
    varn_hw* hw = VarnHw(handle);
    uint32_t found = 0;
    if (varn_get_protected_blocks(hw, nullptr, &found, 0xFFFFFFFFu, image, image_words) != VARN_SUCCESS) {
        return VEK_NOT_IMPLEMENTED;
    }
    // One entry more than needed, so that an image without blocks does not ask for an allocation
    // of zero bytes.
    auto* fresh = static_cast<varn_protected_block*>(VEK_ALLOCATE((found + 1u) * sizeof(varn_protected_block)));
    if (fresh == nullptr) return VEK_NOT_ENOUGH_SPACE;
    if (varn_get_protected_blocks(hw, fresh, &found, 0xFFFFFFFFu, image, image_words) != VARN_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Error: Cannot read new EEPROM blocks!\n");
        VEK_FREE(fresh);
        return VEK_VARN_EEPROM_READ_FAILED;
    }
    VEK_STATUS status = VEK_SUCCESS;
    uint32_t index = 0;
    while (index < *count && status == VEK_SUCCESS) {
        const varn_protected_block* match = nullptr;
        for (uint32_t j = 0; j < found && match == nullptr; ++j) {
            if (SameBlock(fresh[j], blocks[index])) match = &fresh[j];
        }
        if (match == nullptr) {
            // Closes the gap by moving the later entries down, and the index stays, as the next
            // entry now has this place. With A, B, C and B missing, the list becomes A, C and C is
            // checked next. The entries have no buffers yet, so none is lost.
            for (uint32_t k = index; k + 1 < *count; ++k) blocks[k] = blocks[k + 1];
            --*count;
        } else if (match->length != blocks[index].length) {
            VekMaskedDebugPrint(kEepromTrace, "Cannot merge config data with new EEPROM image!\n");
            // Ends the loop with the list partly reduced. The count matches it at each step, so
            // the caller can still clean up with it.
            status = kCannotMergeImages;
        } else {
            ++index;
        }
    }
    VEK_FREE(fresh);
    return status;
}

// The block list is the operation's once handed over: it is freed on every
// way out, also a list the caller allocated.
VEK_STATUS _VekVarnWriteEepromImageKeepConfig(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              BOOLEAN write_afterwards, uint16_t* current, uint32_t selector,
                                              void* given_blocks, uint32_t given_count) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering VekVarnWriteEepromImageKeepConfig\n");
    auto* blocks = static_cast<varn_protected_block*>(given_blocks);
    uint32_t count = given_count;
    if (!Valid(handle)) {
        if (blocks != nullptr) VEK_FREE(blocks);
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    varn_hw* hw = VarnHw(handle);
    VEK_STATUS status = VEK_SUCCESS;
    // A list handed in is used as it stands, without the merge against the new image; its blocks
    // must already fit that image.
    if (blocks == nullptr) {
        count = 0;
        if (varn_get_protected_blocks(hw, nullptr, &count, selector, current, image_words) != VARN_SUCCESS) {
            return VEK_NOT_IMPLEMENTED;
        }
        blocks = static_cast<varn_protected_block*>(VEK_ALLOCATE((count + 1u) * sizeof(varn_protected_block)));
        if (blocks == nullptr) return VEK_NOT_ENOUGH_SPACE;
        if (varn_get_protected_blocks(hw, blocks, &count, selector, current, image_words) != VARN_SUCCESS) {
            VekMaskedDebugPrint(kEepromTrace, "Error: Cannot read current EEPROM blocks!\n");
            status = VEK_VARN_EEPROM_READ_FAILED;
        } else {
            status = _VekVarnMergeProtectedBlocks(handle, blocks, &count, image, image_words);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kEepromTrace, "Cannot merge config data with new EEPROM image!\n");
            }
        }
    }
    // Runs also after an error above, because the cleanup at the end frees each non-null buffer
    // and a fresh list holds undefined pointers. A list handed in must come without buffers of its
    // own, as the pointers are cleared and not freed.
    for (uint32_t i = 0; i < count; ++i) blocks[i].buffer = nullptr;
    for (uint32_t i = 0; i < count && status == VEK_SUCCESS; ++i) {
        blocks[i].buffer = static_cast<uint16_t*>(VEK_ALLOCATE((blocks[i].length + 1u) * sizeof(uint16_t)));
        if (blocks[i].buffer == nullptr) status = VEK_NOT_ENOUGH_SPACE;
    }
    const auto listed = static_cast<uint16_t>(count);
    // The content comes out of `current` and is then put into `image`. Both steps use the same
    // list, whose lengths gave the buffer sizes.
    if (status == VEK_SUCCESS && varn_read_protected_blocks(hw, blocks, listed, current, image_words) != VARN_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Error: Cannot read current EEPROM blocks content!\n");
        status = VEK_VARN_EEPROM_READ_FAILED;
    }
    if (status == VEK_SUCCESS && varn_write_protected_blocks(hw, blocks, listed, image, image_words) != VARN_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Error: Cannot write current EEPROM blocks content!\n");
        status = VEK_VARN_EEPROM_READ_FAILED;
    }
    if (status == VEK_SUCCESS && write_afterwards == 1) {
        // TRUE leaves the image as it is, since the adapter's blocks have just been put in.
        // `current` serves as the previous content, so that a word-by-word write can skip equal
        // words.
        status = VekWriteEepromImage(handle, image, image_words, TRUE, current);
    }
    FreeBlockBuffers(blocks, count);
    VEK_FREE(blocks);
    return status;
}

// A section whose first word holds its length in words (low byte) and its
// CRC (high byte); the CRC covers the section without that high byte.
VEK_STATUS _VekVarnGetSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                 uint32_t pointer_word, uint8_t* crc, uint16_t* section) {
    if (image != nullptr && image_words < kSectionCrcMinimumWords) return VEK_INVALID_PARAMETER;
    if (crc == nullptr || section == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t pointer = 0;
    // An index beyond the NVM and the flash keeps its own status; other failures become a
    // manageability CRC failure.
    const VEK_STATUS read = ReadSectionPointer(handle, image, image_words, pointer_word, &pointer);
    if (read == VEK_INVALID_PARAMETER) return read;
    if (read != VEK_SUCCESS) return VEK_MANAGEABILITY_CRC_FAILURE;
    *section = pointer;
    *crc = 0;
    // An unset pointer is success with a CRC of 0. The caller must look at *section, which holds
    // the raw 0x0000 or 0xFFFF, to see that no CRC was formed.
    if (!ValidPointer(pointer)) return VEK_SUCCESS;
    uint16_t header = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, pointer, &header) != VEK_SUCCESS) {
        return VEK_VARN_EEPROM_READ_FAILED;
    }
    // The header's low byte is the first byte of the CRC, which starts from 0. Its high byte is
    // the stored CRC and has to stay out, or writing the result would change what it was formed
    // over.
    uint8_t sum = Global_CrcTable[header & 0xFF];
    const uint32_t length = header & 0xFFu;
    // The length counts the header word: at pointer 0x100 a length of 4 covers words 0x101 to
    // 0x103, and with 0 or 1 the header's byte is all. Within a word the low byte goes first.
    for (uint32_t index = pointer + 1u; index < pointer + length; ++index) {
        uint16_t word = 0;
        if (_VekReadEepromImageWord(handle, image, image_words, index, &word) != VEK_SUCCESS) {
            return VEK_VARN_EEPROM_READ_FAILED;
        }
        sum = Global_CrcTable[sum ^ (word & 0xFF)];
        sum = Global_CrcTable[sum ^ (word >> 8)];
    }
    *crc = sum;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnEvaluateFirmwareSectionCrc(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                              uint32_t pointer_word, BOOLEAN update) {
    uint8_t crc = 0;
    uint16_t section = 0;
    const VEK_STATUS status = _VekVarnGetSectionCrc(handle, image, image_words, pointer_word, &crc, &section);
    if (status != VEK_SUCCESS) return status;
    // The two unset values differ here: 0x0000 means no section and passes, while 0xFFFF is
    // answered as a failed read.
    if (section == 0x0000) return VEK_SUCCESS;
    if (section == 0xFFFF) return VEK_VARN_EEPROM_READ_FAILED;
    uint16_t header = 0;
    if (_VekReadEepromImageWord(handle, image, image_words, section, &header) != VEK_SUCCESS) {
        return VEK_VARN_EEPROM_READ_FAILED;
    }
    if (update == 1) {
        // Just the high byte is replaced: a CRC of 0x5A and a header of 0x1204 give 0x5A04. The
        // length byte must stay, as it is covered by the CRC.
        const auto updated = static_cast<uint16_t>((crc << 8) | (header & 0xFF));
        return _VekWriteEepromImageWord(handle, image, image_words, section, updated) == VEK_SUCCESS
                   ? VEK_SUCCESS
                   : VEK_VARN_EEPROM_WRITE_FAILED;
    }
    return (header >> 8) == crc ? VEK_SUCCESS : VEK_SECTION_CRC_INVALID;
}

VEK_STATUS _VekVarnEvaluateEepromManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                                   BOOLEAN update) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_MAC_TYPE code = handle->MacType;
    // The helpers take a mode byte in place of the flag. An `update` other than 1 means check
    // only, the same rule as in the section function above.
    const uint8_t mode = update == 1 ? VEK_CRC_MODE_UPDATE : 0;
    uint32_t firmware = 0;
    if (code == VEK_MAC_VARN_Q502 && image != nullptr && image_words > kBankWords) {
        // A flash image: the firmware module the valid shadow-RAM bank names.
        if (image_words < 2 * kBankWords) return VEK_VARN_EEPROM_IMAGE_BAD;
        // Bits 7:6 of a bank's first word must be 01, so 0x40 is valid and 0x00 or 0xC0 is not.
        // The first bank is taken if it is valid, and the second is looked at just when it is not.
        const auto bank_valid = [](uint16_t control) { return (control & 0xC0) == 0x40; };
        const uint16_t* bank = image;
        if (!bank_valid(bank[0])) {
            bank = image + kBankWords;
            if (!bank_valid(bank[0])) return VEK_VARN_EEPROM_IMAGE_BAD;
        }
        const uint16_t pointer = bank[kFirmwarePointer];
        if ((pointer & 0x8000) == 0 || pointer == 0xFFFF) return VEK_VARN_EEPROM_IMAGE_BAD;
        firmware = static_cast<uint16_t>(pointer * kBankWords);
        const uint32_t needed = ((bank[0] >> 8) & 7) == 4 ? 0x10000u : 0x20000u;
        if (static_cast<uint64_t>(firmware) + needed > image_words) return VEK_FLASH_IMAGE_BAD;
    } else {
        uint16_t pointer = 0;
        const VEK_STATUS status = _VekReadEepromImageWord(handle, image, image_words, kFirmwarePointer, &pointer);
        if (status != VEK_SUCCESS) return status;
        // Without a firmware module there are no CRCs to check or update, so this is success.
        if (!ValidPointer(pointer)) return VEK_SUCCESS;
        // Bit 15 marks a pointer in units of 2048 words: 0x8002 means word 4096. Otherwise the
        // pointer is the word index itself.
        firmware = (pointer & 0x8000) != 0 ? (pointer & 0x7FFFu) * kBankWords : pointer;
    }
    if (code > VEK_MAC_VARN_Q502) {
        const uint32_t last = code == VEK_MAC_VARN_Q503EM_X || code == VEK_MAC_VARN_Q503EM_A ? 8 : 7;
        uint32_t sections[8] = {};
        uint32_t listed = 0;
        for (uint32_t k = 1; k <= last; ++k) {
            uint16_t value = 0;
            const VEK_STATUS status = _VekReadEepromImageWord(handle, image, image_words, firmware + k, &value);
            if (status != VEK_SUCCESS) return status;
            // These pointers count from their own word: with the module at 0x1000, word 3 holding
            // 0x20 points at 0x1023. The list has eight places, which is also the largest `last`.
            if (ValidPointer(value)) sections[listed++] = firmware + k + value;
        }
        // Starts after all pointers have been read, so a pointer that cannot be read ends the call
        // before a CRC is changed. The module's own header comes first, then its sections.
        VEK_STATUS status = _VekEvaluateFirmwareCrc(handle, image, image_words, firmware, mode);
        for (uint32_t i = 0; i < listed && status == VEK_SUCCESS; ++i) {
            status = _VekEvaluateFirmwareCrc(handle, image, image_words, sections[i], mode);
        }
        return status;
    }
    // Offsets from the module's start of the pointers to sections with a CRC, for the Q502 and
    // older types. On the Q502 the one at 6 has its length and CRC in one header word and so needs
    // the section function. The first failure ends the loop; CRCs updated before it stay updated.
    for (uint32_t offset : {0u, 5u, 6u, 7u, 8u, 10u}) {
        const VEK_STATUS status =
            code == VEK_MAC_VARN_Q502 && offset == 6
                ? _VekVarnEvaluateFirmwareSectionCrc(handle, image, image_words, firmware + offset, update)
                : _VekEvaluatePointedSectionHeaderCrc(handle, image, image_words, firmware + offset, mode);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

}  // extern "C"
