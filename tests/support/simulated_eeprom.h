// A small EEPROM part, with the flash image behind it, that a fake family's
// NVM slots reach as a family's accessors reach its part: tests of code that
// reads and writes the adapter's EEPROM through the core's wrappers put one
// behind an adapter and watch its words and the writes that arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "vek_device.h"

namespace testing_support {

struct SimulatedEeprom {
    // The part's own words. A part that mirrors decodes only the address bits
    // of its size, so a larger address reaches word (address mod size); one
    // that does not refuses addresses beyond its words.
    std::vector<uint16_t> words;
    bool mirrors = true;
    // Consulted before a write is stored; a status other than 0 refuses it.
    std::function<VEK_STATUS(uint32_t index, uint16_t value)> write_fault;
    // Every write the part took, by the index the caller gave.
    std::vector<std::pair<uint32_t, uint16_t>> writes;
    // The flash image behind the EEPROM, in words.
    std::vector<uint16_t> flash;
};

// Points the adapter's GetEepromSize, ReadEeprom16, WriteEeprom16,
// GetFlashSize and ReadFlash16 slots at the part, which becomes the family's
// private block, and records the part's size in the EEPROM description. As a
// family's accessors do, the slots address a part of as many words as the
// description's size word says: an index at or beyond it is refused
// (0xC86A200A) before the part sees it.
void AttachEeprom(VEK_ADAPTER_STRUCTURE* adapter, SimulatedEeprom* eeprom);

}  // namespace testing_support
