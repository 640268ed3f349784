// Searches over a fresh scan of the bus, shared by the bus layer and the PCI
// Express periphery.
#pragma once

#include "vek_pci.h"

// The first scanned location the test accepts: the test answers 1 (or true)
// to take it, 0 (or false) to go on, -1 to end the search. A scan that fails
// or finds nothing answers 0xC86A4006 (allocation_failure when no array could
// be had); a search without a match answers no_match.
template <typename Test>
VEK_STATUS _VekFindScannedLocation(VEK_STATUS allocation_failure, VEK_STATUS no_match, VEK_DEVICE_LOCATION* found,
                                   Test test) {
    uint32_t count = 0;
    VEK_STATUS status = VEK_NOT_A_VALID_PCI_SLOT;
    VEK_DEVICE_LOCATION* locations = _VekScanPciBusAllocated(&count, &status, allocation_failure);
    if (locations == nullptr) return status;
    status = no_match;
    for (uint32_t i = 0; i < count; ++i) {
        int verdict = static_cast<int>(test(locations[i]));
        if (verdict < 0) break;
        if (verdict > 0) {
            *found = locations[i];
            status = VEK_SUCCESS;
            break;
        }
    }
    VEK_FREE(locations);
    return status;
}
