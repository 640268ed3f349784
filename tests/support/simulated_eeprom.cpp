/*
 * Backs an adapter's EEPROM and flash slots with vectors in memory. AttachEeprom must run first,
 * since it stores the part that the slot functions look up on each call. EEPROM reads and writes
 * share one index decoding, while flash reads are bounded by the image's own length.
 */
#include "simulated_eeprom.h"

#include "vek_branding.h"

namespace testing_support {

namespace {

SimulatedEeprom* PartOf(VEK_ADAPTER_HANDLE handle) {
    return static_cast<SimulatedEeprom*>(VekGetModulePrivateStructure(handle));
}

// The word of the part that an index reaches, or false when the index is
// refused.
bool Decode(VEK_ADAPTER_HANDLE handle, const SimulatedEeprom& part, uint32_t index, uint32_t* word) {
    // The empty check also keeps the modulo below from dividing by zero.
    if (index >= handle->EepromInfo.SizeInWords || part.words.empty()) return false;
    // With 64 words and a description raised to 128, index 70 reaches word 6 here and is refused
    // without mirroring.
    if (part.mirrors) {
        *word = index % static_cast<uint32_t>(part.words.size());
        return true;
    }
    if (index >= part.words.size()) return false;
    *word = index;
    return true;
}

VEK_STATUS GetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    *size = handle->EepromInfo.SizeInWords;
    return VEK_SUCCESS;
}

VEK_STATUS ReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t* value) {
    const SimulatedEeprom& part = *PartOf(handle);
    uint32_t word = 0;
    if (!Decode(handle, part, index, &word)) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    *value = part.words[word];
    return VEK_SUCCESS;
}

VEK_STATUS WriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t index, uint16_t value) {
    SimulatedEeprom& part = *PartOf(handle);
    uint32_t word = 0;
    if (!Decode(handle, part, index, &word)) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    // The hook gets the caller's index, not the decoded word; a refusal returns before the word or
    // the log changes.
    if (part.write_fault) {
        const VEK_STATUS status = part.write_fault(index, value);
        if (status != VEK_SUCCESS) return status;
    }
    part.words[word] = value;
    part.writes.emplace_back(index, value);
    return VEK_SUCCESS;
}

VEK_STATUS GetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* bytes) {
    *bytes = static_cast<uint32_t>(PartOf(handle)->flash.size() * 2);
    return VEK_SUCCESS;
}

VEK_STATUS ReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t byte_offset, uint16_t* value) {
    const std::vector<uint16_t>& flash = PartOf(handle)->flash;
    // Halving drops the low bit, so offsets 4 and 5 both read word 2.
    if (byte_offset / 2 >= flash.size()) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    *value = flash[byte_offset / 2];
    return VEK_SUCCESS;
}

}  // namespace

void AttachEeprom(VEK_ADAPTER_STRUCTURE* adapter, SimulatedEeprom* eeprom) {
    // Only the pointer is kept, so the part must outlive its use through the slots.
    adapter->FamilyPrivate = eeprom;
    // The size is taken once; resizing the words later does not update it.
    adapter->EepromInfo.SizeInWords = static_cast<uint32_t>(eeprom->words.size());
    VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
    slots.GetEepromSize = GetEepromSize;
    slots.ReadEeprom16 = ReadEeprom16;
    slots.WriteEeprom16 = WriteEeprom16;
    slots.GetFlashSize = GetFlashSize;
    slots.ReadFlash16 = ReadFlash16;
}

}  // namespace testing_support
