// The queue-pair EEPROM: 1024 words behind a command register (0x20, data in
// 0x24), five signed sections found from word 0 and the sections' length
// words, section 2's plain 16-bit checksum, the MAC address the section
// holds, and image writes.
#include <algorithm>

#include "quib_i.h"

namespace {

// Reads and writes single EEPROM words by putting an offset and a direction bit into the command
// register and polling until the device drops that bit. Both accesses first pass an offset check
// that builds the section map on first use; the map lives in the adapter block and is itself
// filled from EEPROM reads. The signature, checksum, address and image functions find their words
// relative to the section starts in that map. An image write ends with a checksum update, once the
// image words have gone out.
constexpr VEK_DEBUG_PRINT_MASK kEepromTrace = 0x40000;
// The direction bits sit above any accepted word offset, which stays below 1024, so offset and bit
// share one register value: reading word 0x20 writes 0x10020, writing it writes 0x20020.
constexpr uint32_t kRead = 1u << 16;
constexpr uint32_t kWrite = 1u << 17;
// With a 10 microsecond delay per poll, this limit comes to about one second of waiting per
// command (100000 x 10).
constexpr uint32_t kEepromPolls = 100000;
// Indexed by section number minus one. The entry for section 2 is also the value
// _VekQuibUpdateEepromSwSignature writes back.
constexpr uint16_t kSignatures[QUIB_EEPROM_SECTIONS] = {0x5746, 0x5753, 0x414D, 0x4F52, 0x464E};

uint16_t Section2(VEK_ADAPTER_HANDLE handle) { return _VekQuibGetEepromSectionStartOffset(handle, 2); }

// Polls the command register until the device clears `bit`.
VEK_STATUS WaitCommand(VEK_ADAPTER_HANDLE handle, uint32_t bit) {
    uint32_t command = 0;
    for (uint32_t i = 0; i < kEepromPolls; ++i) {
        // The delay comes before the first look, so even a command that finishes at once costs 10
        // microseconds.
        VekDelayMicroseconds(10);
        VekReadMacRegister32(handle, QUIB_EEPROM_COMMAND, &command);
        if ((command & bit) == 0) return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kEepromTrace, "Eeprom command is in progress, Read Command: 0x%x\n", command);
    return VEK_TIMEOUT;
}

VEK_STATUS CheckOffset(VEK_ADAPTER_HANDLE handle, uint32_t word) {
    // The map must exist before the range test, because EepromSize is filled in by the build.
    const VEK_STATUS status = _VekQuibBuildEepromMap(handle);
    if (status != VEK_SUCCESS) return status;
    if (word >= QUIB_EEPROM_WORDS || word >= QuibInterface(handle)->EepromSize) {
        VekMaskedDebugPrint(kEepromTrace, "Invalid word offset: 0x%x\n", word);
        return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Built once per adapter.
VEK_STATUS _VekQuibBuildEepromMap(VEK_ADAPTER_HANDLE handle) {
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (block->EepromMapBuilt != 0) return VEK_SUCCESS;
    // Set first, so that the map's own reads pass the offset test.
    block->EepromMapBuilt = 1;
    // The size has to be in place before the first read below: CheckOffset compares against it,
    // and a size of 0 would turn down even word 0.
    block->EepromSize = QUIB_EEPROM_WORDS;
    uint16_t word = 0;
    (void)VekReadEeprom16(handle, 0, &word);
    // The low seven bits are a count and bit 7 doubles it. Word 0 = 0x0007 gives n = 7 and section
    // 1 at 4 * 7 + 1 = 29; 0x0087 gives n = 14 and section 1 at 57.
    uint16_t n = word & 0x7F;
    if ((word & 0x80) != 0) n = static_cast<uint16_t>(n * 2);
    uint16_t* start = block->SectionStart;
    start[0] = static_cast<uint16_t>(4 * n + 1);
    uint16_t lengths = 0;
    // The word after a section's start gives its size: the low byte times four words, repeated
    // high byte plus one times. With section 1 at 29 and a length word of 0x0120, section 2 starts
    // at 29 + 4 * 32 * 2 = 285. Each start depends on the one before, so the order of the loop
    // matters.
    for (unsigned k = 0; k < 4; ++k) {
        (void)VekReadEeprom16(handle, start[k] + 1u, &word);
        const uint16_t low = word & 0xFF;
        const uint16_t count = word >> 8;
        lengths = static_cast<uint16_t>(lengths + low);
        if (k < 3) start[k + 1] = static_cast<uint16_t>(start[k] + 4 * low * (count + 1));
    }
    // The fifth start is computed differently: from the fourth start plus four times the low bytes
    // of all four length words added up.
    start[4] = static_cast<uint16_t>(start[3] + 4 * lengths);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibGetEepromSize ...\n");
    VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr || size == nullptr) return VEK_INVALID_PARAMETER;
    // A size of 0 means the map has not been built yet, so the first caller triggers the build.
    if (block->EepromSize == 0) (void)_VekQuibBuildEepromMap(handle);
    *size = block->EepromSize;
    return VEK_SUCCESS;
}

uint16_t _VekQuibGetEepromSectionStartOffset(VEK_ADAPTER_HANDLE handle, uint32_t section) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibGetEepromSectionStartOffset ...\n");
    // Sections are numbered from 1. The answer 0 can only mean failure: each start in a finished
    // map is 4n + 1 plus multiples of four, so it is never divisible by four.
    if (_VekQuibBuildEepromMap(handle) != VEK_SUCCESS || section < 1 || section > QUIB_EEPROM_SECTIONS) return 0;
    return QuibInterface(handle)->SectionStart[section - 1];
}

VEK_STATUS _VekQuibReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibReadEeprom16 ...\n");
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // A refused offset returns before any register is touched, and the caller's value stays as it
    // was on each failure path.
    VEK_STATUS status = CheckOffset(handle, word);
    if (status != VEK_SUCCESS) return status;
    VekWriteMacRegister32(handle, QUIB_EEPROM_COMMAND, word | kRead);
    status = WaitCommand(handle, kRead);
    if (status != VEK_SUCCESS) return status;
    uint32_t data = 0;
    // The data register is read only after the read bit has cleared; only its low 16 bits are the
    // word.
    VekReadMacRegister32(handle, QUIB_EEPROM_DATA, &data);
    *value = static_cast<uint16_t>(data);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibWriteEeprom16 ...\n");
    const VEK_STATUS status = CheckOffset(handle, word);
    if (status != VEK_SUCCESS) return status;
    // The value goes into the data register first, because the command that follows is what starts
    // the write.
    VekWriteMacRegister32(handle, QUIB_EEPROM_DATA, value);
    VekWriteMacRegister32(handle, QUIB_EEPROM_COMMAND, word | kWrite);
    return WaitCommand(handle, kWrite);
}

VEK_STATUS _VekQuibVerifyEepromSignature(VEK_ADAPTER_HANDLE handle, uint32_t section) {
    const uint16_t start = _VekQuibGetEepromSectionStartOffset(handle, section);
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibVerifyEepromSignature ...\n");
    uint16_t word = 0;
    (void)VekReadEeprom16(handle, start + 2u, &word);
    const uint16_t expected = section >= 1 && section <= QUIB_EEPROM_SECTIONS ? kSignatures[section - 1] : 0;
    return word == expected ? VEK_SUCCESS : VEK_EEPROM_IMAGE_BAD;
}

VEK_STATUS _VekQuibCalculateEepromSwChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* sum) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibCalculateEepromSwChecksum ...\n");
    const uint16_t s2 = Section2(handle);
    uint16_t total = 0;
    VEK_STATUS status = VEK_SUCCESS;
    // The sum runs from the section's first word up to, but not including, the checksum word, and
    // wraps at 16 bits: 0xFFFF + 0x0002 gives 0x0001.
    for (uint32_t i = 0; i < QUIB_S2_CHECKSUM; ++i) {
        uint16_t word = 0;
        status = VekReadEeprom16(handle, s2 + i, &word);
        if (status != VEK_SUCCESS) break;
        total = static_cast<uint16_t>(total + word);
    }
    // After a failed read this holds the partial sum, so the returned status must be looked at
    // before the sum is used.
    if (sum != nullptr) *sum = total;
    return status;
}

VEK_STATUS _VekQuibVerifyEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibVerifyEepromChecksum ...\n");
    uint16_t word = 0;
    // Word 0 is read as a probe: if it cannot be read, the answer is a read failure rather than a
    // checksum mismatch.
    if (VekReadEeprom16(handle, 0, &word) != VEK_SUCCESS) return VEK_EEPROM_READ_FAILURE;
    uint16_t sum = 0;
    (void)VekCalculateEepromChecksum(handle, &sum);
    uint16_t stored = 0;
    (void)VekReadEeprom16(handle, Section2(handle) + QUIB_S2_CHECKSUM, &stored);
    return stored == sum ? VEK_SUCCESS : VEK_MANAGEABILITY_CRC_FAILURE;
}

VEK_STATUS _VekQuibUpdateEepromSwSignature(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibUpdateEepromSwSignature ...\n");
    return VekWriteEeprom16(handle, Section2(handle) + 2u, kSignatures[1]);
}

VEK_STATUS _VekQuibUpdateEepromSwChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibUpdateEepromSwChecksum ...\n");
    (void)_VekQuibUpdateEepromSwSignature(handle);
    uint16_t word = 0;
    // The signature has been written by now, so a sum that covers that word sees its new value.
    // The probe of word 0 then stops the update before a sum is stored from an EEPROM that does
    // not answer.
    VEK_STATUS status = VekReadEeprom16(handle, 0, &word);
    if (status != VEK_SUCCESS) return status;
    uint16_t sum = 0;
    (void)VekCalculateEepromChecksum(handle, &sum);
    return VekWriteEeprom16(handle, Section2(handle) + QUIB_S2_CHECKSUM, sum);
}

// The address of port p is the adapter's address with p added to its last
// byte; a failed word read is answered as it came.
VEK_STATUS _VekQuibReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address) {
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    // An address is taken only from a section 2 that carries its signature; otherwise the words
    // there could be anything.
    if (_VekQuibVerifyEepromSignature(handle, 2) != VEK_SUCCESS) return VEK_EEPROM_IMAGE_BAD;
    const uint16_t s2 = Section2(handle);
    // The bytes are gathered locally so that a failed read leaves the caller's buffer untouched.
    uint8_t bytes[6];
    for (uint32_t i = 0; i < 3; ++i) {
        uint16_t word = 0;
        const VEK_STATUS status = VekReadEeprom16(handle, s2 + QUIB_S2_MAC + i, &word);
        if (status != VEK_SUCCESS) return status;
        // Each word holds two address bytes, the high byte first: 0x1234 becomes 0x12, 0x34.
        bytes[2 * i] = static_cast<uint8_t>(word >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(word);
    }
    // The addition wraps within the last byte and carries nothing into the byte before: 0xFF on
    // port 1 becomes 0x00.
    bytes[5] = static_cast<uint8_t>(bytes[5] + QuibInterface(handle)->Port);
    std::copy(bytes, bytes + 6, mac_address);
    return VEK_SUCCESS;
}

// The port's share is taken off the last byte again, so that an address read
// and written back leaves the EEPROM as it was.
VEK_STATUS _VekQuibWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t selector, uint8_t* mac_address) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibWriteMacAddressToEeprom ...\n");
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    if (selector != 0) return VEK_FEATURE_NOT_SUPPORTED;
    const VEK_QUIB_ADAPTER_INTERFACE* block = QuibInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint16_t s2 = Section2(handle);
    // This undoes the addition made by the read, with the same wrap: 0x00 on port 1 goes back to
    // 0xFF.
    const uint8_t last = static_cast<uint8_t>(mac_address[5] - block->Port);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t low = i == 2 ? last : mac_address[2 * i + 1];
        status = VekWriteEeprom16(handle, s2 + QUIB_S2_MAC + i, static_cast<uint16_t>(mac_address[2 * i] << 8 | low));
    }
    return status;
}

// Copies the three address words now stored in the device into the image, at the same offsets and
// without adding the port. The image must reach past the third address word; both callers in this
// file test that before calling.
VEK_STATUS _VekQuibWriteMacAddressToImage(VEK_ADAPTER_HANDLE handle, uint16_t* image) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibWriteMacAddressToImage ...\n");
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    const uint16_t s2 = Section2(handle);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t at = s2 + QUIB_S2_MAC + i;
        if (at < QUIB_EEPROM_WORDS) (void)VekReadEeprom16(handle, at, &image[at]);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t words, BOOLEAN keep_address,
                                    uint16_t* previous) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibWriteEepromImage\n");
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    uint32_t size = 0;
    (void)_VekQuibGetEepromSize(handle, &size);
    // Neither the device nor the image is overrun: the shorter of the two sets the number of
    // words.
    const uint32_t count = std::min(size, words);
    // Without keep_address the image's address words are replaced by the device's own, which
    // changes the caller's image. The + 3 makes sure all three address words lie inside the part
    // being written.
    if (!keep_address && count >= Section2(handle) + QUIB_S2_MAC + 3u) (void)_VekQuibWriteMacAddressToImage(handle, image);
    for (uint32_t i = 0; i < count; ++i) {
        // A word equal to its counterpart in previous is skipped, which saves a write cycle. When
        // given, previous must hold at least count words.
        if (previous != nullptr && previous[i] == image[i]) continue;
        (void)VekWriteEeprom16(handle, i, image[i]);
    }
    return VekUpdateEepromChecksum(handle);
}

VEK_STATUS _VekQuibWriteEepromImageToBuffer(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words,
                                            BOOLEAN keep_address, uint16_t* buffer, uint32_t buffer_words) {
    VekMaskedDebugPrint(kEepromTrace, "Entering function _VekQuibWriteEepromImageToBuffer ...\n");
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    if (image == nullptr || buffer == nullptr) return VEK_EEPROM_IMAGE_BAD;
    if (!keep_address && image_words >= Section2(handle) + QUIB_S2_MAC + 3u) {
        (void)_VekQuibWriteMacAddressToImage(handle, image);
    }
    // The copy is cut to the shorter of the two lengths and still succeeds, so a caller with a
    // small buffer has to compare the lengths itself.
    std::copy(image, image + std::min(image_words, buffer_words), buffer);
    return VEK_SUCCESS;
}

}  // extern "C"
