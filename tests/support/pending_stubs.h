// TEMPORARY: the test-facing side of pending_stubs.cpp, the stand-ins for the
// bus and OS-side functions of the adapter access library that are not on this
// branch yet. Delete with pending_stubs.cpp when the real functions arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace pending_stubs {

// A device on the stand-in bus.
struct Device {
    VEK_DEVICE_LOCATION location = {};
    uint16_t vendor_id = 0;
    uint16_t device_id = 0;
    uint16_t subsystem_vendor_id = 0;
    uint16_t subsystem_id = 0;
    uint8_t revision_id = 0;
    std::vector<uint8_t> config = std::vector<uint8_t>(4096, 0);  // configuration space
};

// What the stand-in OS side answers and what it was asked.
struct OsSide {
    VEK_STATUS initialize_status = VEK_SUCCESS;
    VEK_STATUS update_status = VEK_SUCCESS;
    VEK_STATUS mapping_status = VEK_SUCCESS;
    BOOLEAN cannot_map = FALSE;
    int initialize_calls = 0;
    int update_calls = 0;
    int release_calls = 0;
    uint32_t last_initialize_flags = 0;
    bool mapping_disabled = false;
};

// The devices the bus holds; VekGetDeviceInformation and the location lookups
// answer from them. Reset() empties the bus and the OS side.
std::vector<Device>& Bus();
OsSide& Os();
void Reset();

// A plain PCI location.
VEK_DEVICE_LOCATION Location(uint8_t bus, uint8_t device, uint8_t function, uint8_t segment = 0);

}  // namespace pending_stubs
