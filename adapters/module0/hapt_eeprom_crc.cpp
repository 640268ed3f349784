// Which manageability integrity values a gigabit NVM (or an image of it)
// carries, by MAC code, and in which order they are checked or recomputed.
// The arithmetic of each value is the core's.
#include <initializer_list>

#include "hapt_nvm.h"
#include "vek_branding.h"

namespace {

// The field is bits 10:8 and is compared as a whole, not bit by bit. A control word of 0x0A34
// masks to 0x0200 and turns the sections on; an erased 0xFFFF masks to 0x0700 and leaves them off.
constexpr uint16_t kModeFieldMask = 0x0700;
constexpr uint16_t kModeFieldSections = 0x0200;  // 010b: the extra sections are there

// The CRC's place is a word index while the area's start is a byte offset. Byte 0x80 is word 0x40,
// and 0x40 + 0xB7 = 0xF7: the CRC lies 0xB7 words past the start of the area. The Q313's other
// pair and the pointed layouts keep the same distance, so the two values must be changed together.
constexpr uint32_t kAsf1CrcWord = 0xF7;
constexpr uint32_t kAsf1FirstByte = 0x80;

bool SectionsOn(uint16_t control) { return (control & kModeFieldMask) == kModeFieldSections; }

VEK_STATUS Asf1(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, uint32_t crc_word, uint32_t first_byte,
                BOOLEAN mode) {
    return _VekEvaluateAsf1Crc(handle, image, words, crc_word, first_byte, mode);
}

// Header CRCs of the sections the pointer words name, in order; the first
// failure ends the walk.
VEK_STATUS Headers(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, std::initializer_list<uint32_t> pointers,
                   BOOLEAN mode) {
    // The list holds the numbers of the words that contain the pointers, not the section
    // addresses. As the walk stops at a failure, the order of the list decides which failure the
    // caller sees.
    for (uint32_t pointer : pointers) {
        const VEK_STATUS status = _VekEvaluatePointedSectionHeaderCrc(handle, image, words, pointer, mode);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// The Q340LAN and Q315 layouts: an ASF1 area behind a pointer word unless
// the mode field turns the sections on, then the sections.
struct PointedLayout {
    uint32_t control_word;
    uint32_t asf1_pointer_word;
    // An initializer_list does not own its elements. The lists built in the callers' braces live
    // until the end of that call expression, which is long enough for EvaluatePointedLayout; a
    // layout kept for later would point at dead arrays.
    std::initializer_list<uint32_t> always;
    std::initializer_list<uint32_t> with_sections;
};

VEK_STATUS EvaluatePointedLayout(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words,
                                 const PointedLayout& layout, BOOLEAN mode) {
    uint16_t control = 0;
    VEK_STATUS status = _VekReadEepromImageWord(handle, image, words, layout.control_word, &control);
    if (status != VEK_SUCCESS) return status;
    // The ASF1 pointer word also stands in with_sections for both layouts (0x44 for the Q340LAN,
    // 0x56 for the Q315). The mode field decides which of the two readings applies, so the ASF1
    // branch and the second list must stay mutually exclusive.
    if (!SectionsOn(control)) {
        uint16_t pointer = 0;
        status = _VekReadEepromImageWord(handle, image, words, layout.asf1_pointer_word, &pointer);
        if (status != VEK_SUCCESS) return status;
        if (pointer != 0) {
            // The pointer is in words and the first byte in bytes, hence the doubling. A pointer
            // of 0x40 gives CRC word 0xF7 and first byte 0x80, the fixed pair of the older parts.
            status = Asf1(handle, image, words, pointer + 0xB7u, 2u * pointer, mode);
            if (status != VEK_SUCCESS) return status;
        }
    }
    status = Headers(handle, image, words, layout.always, mode);
    // One return serves two cases: a failure from the list that is walked in both modes, or
    // success where the mode field leaves the second list out.
    if (status != VEK_SUCCESS || !SectionsOn(control)) return status;
    return Headers(handle, image, words, layout.with_sections, mode);
}

}  // namespace

extern "C" {

VEK_STATUS _VekQ302EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    // The ASF2 checksum is reached only after the ASF1 CRC succeeds, so an ASF1 failure is
    // reported alone.
    const VEK_STATUS status = Asf1(handle, image, words, kAsf1CrcWord, kAsf1FirstByte, mode);
    if (status != VEK_SUCCESS) return status;
    return _VekEvaluateAsf2Checksum(handle, image, words, 0, 0, mode);
}

VEK_STATUS _VekQ311EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    uint16_t control = 0;
    // The control word is read before a CRC is touched. If it cannot be read, the call ends with
    // nothing checked or recomputed, not with the first two sections already done.
    VEK_STATUS status = _VekReadEepromImageWord(handle, image, words, 0x13, &control);
    if (status != VEK_SUCCESS) return status;
    status = Asf1(handle, image, words, kAsf1CrcWord, kAsf1FirstByte, mode);
    if (status == VEK_SUCCESS) status = Headers(handle, image, words, {0xFA, 0xFB}, mode);
    if (status == VEK_SUCCESS && SectionsOn(control)) status = Headers(handle, image, words, {0xFC, 0xFD}, mode);
    return status;
}

VEK_STATUS _VekQ313EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    uint16_t control = 0;
    const VEK_STATUS status = _VekReadEepromImageWord(handle, image, words, 0x10, &control);
    if (status != VEK_SUCCESS) return status;
    // Bit 0 of word 0x10 chooses between two fixed places for the area. The second is 0x40 words
    // further on: 0xF7 + 0x40 = 0x137 for the CRC, and 0x80 + 0x80 = 0x100 for the first byte.
    if ((control & 1) != 0) return Asf1(handle, image, words, 0x137, 0x100, mode);
    return Asf1(handle, image, words, kAsf1CrcWord, kAsf1FirstByte, mode);
}

VEK_STATUS _VekQ340lanEvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    return EvaluatePointedLayout(handle, image, words, {0x13, 0x44, {0x45}, {0x48, 0x44, 0x40, 0x46, 0x47}}, mode);
}

VEK_STATUS _VekQ315EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    return EvaluatePointedLayout(handle, image, words, {0x54, 0x56, {0x50, 0x57}, {0x56, 0x58, 0x59, 0x5B}}, mode);
}

VEK_STATUS _VekQ320EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    uint16_t control = 0;
    const VEK_STATUS status = _VekReadEepromImageWord(handle, image, words, 0x54, &control);
    if (status != VEK_SUCCESS || !SectionsOn(control)) return status;
    // The manageability section, then word 0x11 of each port section.
    for (uint32_t pointer : {0x57u, 0x11u, 0x91u, 0xD1u, 0x111u}) {
        // The port sections start at words 0x00, 0x80, 0xC0 and 0x100, so their word 0x11 is 0x11,
        // 0x91, 0xD1 and 0x111. This part uses the section CRC call, not the header CRC call of
        // the pointed layouts.
        const VEK_STATUS section = _VekEvaluatePointedSectionCrc(handle, image, words, pointer, mode);
        if (section != VEK_SUCCESS) return section;
    }
    return VEK_SUCCESS;
}

// Every section is evaluated; the answer is the last failure that counts.
VEK_STATUS _VekQ410EvaluateCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN mode) {
    uint16_t base = 0;
    // An unreadable or erased base word means there is nothing to evaluate, and that counts as
    // success. The offsets below are all taken from this base.
    if (_VekReadEepromImageWord(handle, image, words, 0x51, &base) != VEK_SUCCESS || base == 0xFFFF) return VEK_SUCCESS;
    auto header = [&](uint32_t pointer) { return _VekEvaluatePointedSectionHeaderCrc(handle, image, words, pointer, mode); };
    const VEK_STATUS first = header(base + 3u);
    const VEK_STATUS second = header(base + 7u);
    // The second header is evaluated whatever the first gave. Its own failure replaces the first
    // answer unless it is a read failure, in which case the first answer stands, be it success or
    // failure.
    VEK_STATUS result = second == VEK_SUCCESS || second == VEK_EEPROM_READ_FAILURE ? first : second;
    VEK_STATUS status = header(base + 11u);
    if (status != VEK_SUCCESS) result = status;
    for (uint32_t round = 0; round < 3; ++round) {
        uint16_t list = 0;
        status = _VekReadEepromImageWord(handle, image, words, base + 12u, &list);
        if (status != VEK_SUCCESS) {
            result = status;
            break;
        }
        // An erased list word ends the list without being a failure. Otherwise the rounds evaluate
        // the pointer words list, list + 1 and list + 2, and a failure leaves only this loop; the
        // sections after it are still evaluated.
        if (list == 0xFFFF) break;
        status = header(list + round);
        if (status != VEK_SUCCESS) {
            result = status;
            break;
        }
    }
    status = _VekEvaluatePointedSectionCrc(handle, image, words, base + 15u, mode);
    if (status != VEK_SUCCESS && status != VEK_EEPROM_READ_FAILURE) result = status;
    uint16_t control_pointer = 0;
    uint16_t control = 0;
    status = _VekReadEepromImageWord(handle, image, words, base + 3u, &control_pointer);
    // The control word is found in two steps: word base + 3 points at a section, and the mode
    // field is in that section's word 1.
    if (status == VEK_SUCCESS) status = _VekReadEepromImageWord(handle, image, words, control_pointer + 1u, &control);
    if (status != VEK_SUCCESS) return status;
    if (!SectionsOn(control)) return result;
    // There is no early exit here, so with two failing headers the later one in this order is
    // reported.
    for (uint32_t offset : {6u, 5u, 8u, 13u, 14u}) {
        status = header(base + offset);
        if (status != VEK_SUCCESS) result = status;
    }
    return result;
}

VEK_STATUS _VekHaptEvaluateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words,
                                             BOOLEAN mode) {
    // Success from the default case means only that nothing was evaluated; a caller cannot tell it
    // from values that were found correct.
    switch (VekGetMacType(handle)) {
        case VEK_MAC_HAPT_Q301:
        case VEK_MAC_HAPT_Q306:
            return Asf1(handle, image, words, kAsf1CrcWord, kAsf1FirstByte, mode);
        case VEK_MAC_HAPT_Q302:
        case VEK_MAC_HAPT_Q308:
            return _VekQ302EvaluateCrcs(handle, image, words, mode);
        case VEK_MAC_HAPT_Q311:
            return _VekQ311EvaluateCrcs(handle, image, words, mode);
        case VEK_MAC_HAPT_Q313:
            return _VekQ313EvaluateCrcs(handle, image, words, mode);
        case VEK_MAC_HAPT_Q340LAN:
            return _VekQ340lanEvaluateCrcs(handle, image, words, mode);
        case VEK_MAC_HAPT_Q315:
        case 61:
        case VEK_MAC_HAPT_Q316:
        case VEK_MAC_HAPT_Q316_VF:
            return _VekQ315EvaluateCrcs(handle, image, words, mode);
        case VEK_MAC_HAPT_Q320:
            return _VekQ320EvaluateCrcs(handle, image, words, mode);
        case VEK_MAC_HAPT_Q410:
        case VEK_MAC_HAPT_Q411:
        case VEK_MAC_HAPT_Q401:
        case VEK_MAC_HAPT_Q406:
            return _VekQ410EvaluateCrcs(handle, image, words, mode);
        default:
            // The Q314 among them: its NVM carries none.
            return VEK_SUCCESS;
    }
}

// The answer depends on the MAC code alone. It does not follow the dispatch above: the Q314 gets 1
// although no CRC is evaluated for it, and the Q320 gets 0 although its sections are.
uint32_t _VekHaptGetAsfEepromSupport(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t) {
    switch (VekGetMacType(handle)) {
        case VEK_MAC_HAPT_Q301:
        case VEK_MAC_HAPT_Q306:
        case VEK_MAC_HAPT_Q313:
        case VEK_MAC_HAPT_Q314:
            return 1;
        case VEK_MAC_HAPT_Q302:
        case VEK_MAC_HAPT_Q308:
        case VEK_MAC_HAPT_Q311:
        case VEK_MAC_HAPT_Q340LAN:
        case VEK_MAC_HAPT_Q315:
        case VEK_MAC_HAPT_Q316:
            return 2;
        default:
            return 0;
    }
}

}  // extern "C"
