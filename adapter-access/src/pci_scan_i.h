// Searches over a fresh scan of the bus, shared by the bus layer and the PCI
// Express periphery.
#pragma once

#include "vek_pci.h"

// A search's test of one scanned location: 1 takes it, 0 goes on, -1 ends
// the search without a match.
using VekScanVerdict = int (*)(const VEK_DEVICE_LOCATION& scanned, void* search);

// Hands the scanned locations, in scan order, to `verdict` until it takes one
// (copied to `found`, VEK_SUCCESS) or ends the search; see below.
VEK_STATUS _VekSearchScannedLocations(VEK_STATUS allocation_failure, VEK_STATUS no_match, VEK_DEVICE_LOCATION* found,
                                      VekScanVerdict verdict, void* search);

// The first scanned location the test accepts: the test answers 1 (or true)
// to take it, 0 (or false) to go on, -1 to end the search. Each location is
// the record a whole scan holds (its first four bytes as scanned, the rest
// zero). A scan that fails or finds nothing answers 0xC86A4006
// (allocation_failure when the driverless list could not be had); a search
// without a match answers no_match, and `found` is written only on a match.
// Through the kernel module the probe stops at the search's answer.
template <typename Test>
VEK_STATUS _VekFindScannedLocation(VEK_STATUS allocation_failure, VEK_STATUS no_match, VEK_DEVICE_LOCATION* found,
                                   Test test) {
    VekScanVerdict verdict = [](const VEK_DEVICE_LOCATION& scanned, void* search) {
        return static_cast<int>((*static_cast<Test*>(search))(scanned));
    };
    return _VekSearchScannedLocations(allocation_failure, no_match, found, verdict, &test);
}
