// TEMPORARY stand-ins for services of the core and the bus layer that the
// branding, NVM checksum and settings tests need before those branches land
// (definitions in pending_stubs_branding.cpp). Remove both files, and point
// the tests at the real services, once the owners' definitions are in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vek_adapter.h"
#include "vek_pci.h"

namespace pending_stubs {

// An EEPROM of words.size() words behind every handle. An index at or beyond
// the adapter's EEPROM size word is refused, as a family's accessor would; a
// part that mirrors ignores the address bits above its size.
struct SimulatedEeprom {
    std::vector<uint16_t> words;
    bool mirrors = true;
    // Consulted before every write; a status other than 0 refuses the write.
    std::function<VEK_STATUS(uint32_t index, uint16_t value)> write_fault;
    std::vector<std::pair<uint32_t, uint16_t>> writes;  // every accepted write, by given index
};

struct State {
    SimulatedEeprom eeprom;
    std::vector<uint16_t> flash;  // the flash image behind the EEPROM, in words
    uint32_t tuple_filter_count = 0;
    uint32_t trafsort_filter_count = 0;
    uint32_t ipsec_max_sa_count = 0;
    uint64_t physical_layer_types = 0;
    VEK_STATUS physical_layer_status = 0;
    int module_for_location = -1;  // the module that claims every location, -1 none
    int module_for_ids = -1;
    std::string module_text = "Module Branding Text";
    // Configuration space by bus and device/function; 256 bytes each.
    std::map<uint16_t, std::vector<uint8_t>> config_space;
    std::vector<std::pair<uint32_t, uint32_t>> config_writes;  // dword index, value
    // Device records of synthesized virtual-function locations, by bus and device/function.
    std::map<uint16_t, VEK_DEVICE> virtual_devices;
};

State& Stubs();
void Reset();

// Configuration header helpers.
std::vector<uint8_t>& AddPciFunction(uint8_t bus, uint8_t device_function, uint16_t vendor, uint16_t device,
                                     uint16_t subsystem_vendor, uint16_t subsystem, uint8_t revision);

}  // namespace pending_stubs
