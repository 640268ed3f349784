// TEMPORARY: services of the core (registry, handle checks, slot wrappers) and
// of the bus layer that branding, the NVM checksum toolkit and the settings
// records call, declared here until their owners' headers declare them.
//
// Every name is a weak reference, so that the utility, which links the whole
// library, still links while the definitions are missing; the tests define
// them in tests/support/pending_stubs_branding.cpp. Delete this header (and its
// includes) once the owners' definitions are in the tree.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_os.h"
#include "vek_pci.h"

extern "C" {

// Core: handles and the registry.
BOOLEAN VekIsAdapterHandleValid(VEK_ADAPTER_HANDLE handle, const char* file, int line);
BOOLEAN VekIsAdapterHandleSignatureValid(VEK_ADAPTER_HANDLE handle, const char* file, int line);
VEK_MAC_TYPE VekGetMacType(VEK_ADAPTER_HANDLE handle);
BOOLEAN VekFindModuleForDevice(const VEK_DEVICE_LOCATION* location, uint32_t* module);
BOOLEAN VekFindModuleForDeviceIds(const VEK_DEVICE_IDS* ids, uint32_t* module);
VEK_STATUS VekGetModuleBrandingString(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                      uint32_t module);
VEK_STATUS VekGetModuleBrandingStringFromIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                             uint32_t module);

// Core: slot wrappers.
VEK_STATUS VekReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value);
VEK_STATUS VekWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value);
VEK_STATUS VekGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* words);
VEK_STATUS VekGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* bytes);
VEK_STATUS VekReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t byte_offset, uint16_t* value);
VEK_STATUS VekGetSupportedPhysicalLayerType(VEK_ADAPTER_HANDLE handle, uint64_t* types);
uint32_t VekGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t filter_type);
uint32_t VekGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle);

// Bus layer and the adapter's OS side.
VEK_STATUS VekGetDeviceLocationFromPciDevice(const PCI_DEVICE* device, VEK_DEVICE_LOCATION* location);
VEK_STATUS VekFindPciCapabilityOffset(const VEK_DEVICE_LOCATION* location, uint8_t capability_id, uint8_t* offset);
VEK_STATUS VekReadPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value);
VEK_STATUS VekWritePciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value);
VEK_STATUS VekGetDeviceConnectionName(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length);
void* _VekOsSpecAllocateMemoryNonPagedPci(VEK_ADAPTER_STRUCTURE* adapter, uint32_t size, uint32_t alignment,
                                          uint64_t* physical);
void _VekOsSpecFreeMemoryNonPagedPci(VEK_ADAPTER_STRUCTURE* adapter, void* address);
BOOLEAN _VekOsSpecHasInterruptOccurred(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekOsSpecInitializeInterrupts(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekOsSpecUninitializeInterrupts(VEK_ADAPTER_STRUCTURE* adapter);

}  // extern "C"

#pragma weak VekIsAdapterHandleValid
#pragma weak VekIsAdapterHandleSignatureValid
#pragma weak VekGetMacType
#pragma weak VekFindModuleForDevice
#pragma weak VekFindModuleForDeviceIds
#pragma weak VekGetModuleBrandingString
#pragma weak VekGetModuleBrandingStringFromIds
#pragma weak VekReadEeprom16
#pragma weak VekWriteEeprom16
#pragma weak VekGetEepromSize
#pragma weak VekGetFlashSize
#pragma weak VekReadFlash16
#pragma weak VekGetSupportedPhysicalLayerType
#pragma weak VekGetFilterCount
#pragma weak VekGetIpSecMaxSaCount
#pragma weak VekGetDeviceLocationFromPciDevice
#pragma weak VekFindPciCapabilityOffset
#pragma weak VekReadPciConfig32
#pragma weak VekWritePciConfig32
#pragma weak VekGetDeviceConnectionName
#pragma weak _VekOsSpecAllocateMemoryNonPagedPci
#pragma weak _VekOsSpecFreeMemoryNonPagedPci
#pragma weak _VekOsSpecHasInterruptOccurred
#pragma weak _VekOsSpecInitializeInterrupts
#pragma weak _VekOsSpecUninitializeInterrupts
// Declared by vek_pci.h, defined by the bus layer.
#pragma weak VekGetDeviceInformation
#pragma weak VekIsExtendedDeviceLocation
#pragma weak VekReadPciConfigSpace
#pragma weak VekGetDeviceResourceAddress
