// Functions of the bus and mapping layer that the adapter access core calls
// and that vek_pci.h does not declare. Their owners declare them as well; the
// declarations here are the shapes the core relies on.
#pragma once

#include <cstdint>

#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

extern "C" {

// Configuration space beyond the first 256 bytes, at a location.
VEK_STATUS VekReadExtendedPciConfigBlock(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count,
                                         void* buffer);
VEK_STATUS VekWriteExtendedPciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value);

// The scanned location whose IDs equal the header's.
VEK_STATUS VekGetDeviceLocationFromPciDevice(const PCI_DEVICE* header, VEK_DEVICE_LOCATION* location);

// Whether the device's first memory resource can be mapped into the process;
// the flag comes out TRUE when it cannot (a base driver holds it).
VEK_STATUS _VekOsSpecCheckMemoryResourceMapping(const VEK_DEVICE* device, BOOLEAN* cannot_map);

// Turns off mapping of device memory into the process.
void VekDisableMappingToUserSpace();

}  // extern "C"
