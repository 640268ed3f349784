// The registry entries the three 100-gigabit modules build alike: a device is
// theirs when the family's classifier gives a MAC code for its header, and
// its branding comes from the family's own table.
#pragma once

#include <cstdint>

#include "vek_branding.h"
#include "vek_device.h"

// The MAC code of a configuration header, 0 when the family does not drive it.
using MerxHeaderClassifier = VEK_MAC_TYPE (*)(const PCI_DEVICE* header);

// A buffer whose size equals the text's length has no room for the
// terminator: it is too small, as for the other families.
VEK_STATUS MerxEntryBrandingByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                  const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows);
VEK_STATUS MerxEntryMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type,
                                      MerxHeaderClassifier classify);
BOOLEAN MerxEntrySupportedByIds(const VEK_DEVICE_IDS* ids, MerxHeaderClassifier classify);
BOOLEAN MerxEntrySupportedByLocation(const VEK_DEVICE_LOCATION* location, MerxHeaderClassifier classify);
VEK_STATUS MerxEntryBrandingByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                       const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows,
                                       MerxHeaderClassifier classify);
// The header's IDs as an adapter structure holds them.
PCI_DEVICE MerxEntryHeaderOfAdapter(VEK_ADAPTER_HANDLE handle);
