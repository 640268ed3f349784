// The platform's periphery: firmware tables in physical memory ($PIR, SMBIOS,
// ACPI with MCFG and ASF!, iBFT), configuration space through the MMCONFIG
// window, the PCI Express configuration store and hot-plug slots.
#pragma once

#include <cstdint>

#include "vek_base.h"
#include "vek_os.h"

#define VEK_PCIEXP_CONFIG_STORE_ROWS 32
#define VEK_PCIEXP_SAVED_LOCATIONS 32
#define VEK_PCIEXP_CONFIG_SIZE 4096
// The first 28 bytes of a PCI Express capability: capability header and
// registers up to Slot Control and Slot Status.
#define VEK_PCIEXP_SLOT_BLOCK_SIZE 28
#define VEK_SMBIOS_ENTRY_POINT_SIZE 31

// A device's whole configuration as saved; the row is free while the first
// dword of the image is 0.
struct VEK_CONFIG_STORE_ENTRY {
    VEK_DEVICE_LOCATION Location;
    uint8_t Image[VEK_PCIEXP_CONFIG_SIZE];
};

extern "C" {

extern uint32_t Global_AcpiMcfgBaseAddress;
extern BOOLEAN Global_AcpiMcfgBaseAddrValid;
extern VEK_CONFIG_STORE_ENTRY Global_PciExpConfigStore[VEK_PCIEXP_CONFIG_STORE_ROWS];
extern VEK_DEVICE_LOCATION Global_SavedDeviceLocations[VEK_PCIEXP_SAVED_LOCATIONS];
extern uint32_t Global_SavedDeviceLocationMaxIndex;

// Firmware tables.
VEK_STATUS VekGetPciExpressConfigAddress(VEK_DEVICE_LOCATION location, uint32_t* address);
VEK_STATUS VekIsMcfgTablePresent();
VEK_STATUS VekIsAsfTablePresent();
VEK_STATUS VekGetPirTable(void* buffer, uint32_t* length);
VEK_STATUS VekGetSmbiosTable(void* entry_point, void* buffer, uint32_t* length);
BOOLEAN VekIsIscsiBootAdapter(const VEK_DEVICE_LOCATION* location);
uint64_t _VekFindRsdp(uint64_t start);
uint32_t _VekFindMcfgBaseAddress(uint64_t start);
uint64_t _VekFindAcpiAsfTable(uint32_t* length, uint64_t start);
uint64_t _VekFindSmbiosEntryPoint();
uint64_t _VekFindIbft();
uint64_t _VekFindIbftInWindow(uint64_t address, uint32_t size);
void* _VekFindPirTable(void* window);
uint32_t _VekReadMappedDword(const void* mapped);

// The configuration store.
int32_t VekFindStorageForConfigSpace(VEK_DEVICE_LOCATION location, BOOLEAN* is_new);
VEK_STATUS _VekStoreConfigSpace(VEK_DEVICE_LOCATION location);
VEK_STATUS _VekRestoreConfigSpace(VEK_DEVICE_LOCATION location);

// Bridges and hot-plug slots.
VEK_STATUS VekFindPciExpressParentBridge(const VEK_DEVICE_LOCATION* location, VEK_DEVICE_LOCATION* bridge);
VEK_STATUS VekFindVirtualBridgeAssociatedWithTheSlot(VEK_DEVICE_LOCATION location, VEK_DEVICE_LOCATION* bridge);
VEK_STATUS VekGetPciExpCapRegSetOfVBridge(VEK_DEVICE_LOCATION location, BOOLEAN skip_check,
                                          uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE], VEK_DEVICE_LOCATION* bridge,
                                          uint8_t* capability_offset);
VEK_STATUS _VekFindHotplugSlotBridge(VEK_DEVICE_LOCATION location, VEK_DEVICE_LOCATION* bridge,
                                     uint8_t block[VEK_PCIEXP_SLOT_BLOCK_SIZE], uint8_t* capability_offset,
                                     BOOLEAN save);
VEK_STATUS VekInitHotPlug(VEK_DEVICE_LOCATION location);
VEK_STATUS VekPowerOffSlot(VEK_DEVICE_LOCATION location, BOOLEAN save);
VEK_STATUS VekPowerOnSlot(VEK_DEVICE_LOCATION location, BOOLEAN restore);
VEK_STATUS VekFlashSlotLeds(VEK_DEVICE_LOCATION location);
BOOLEAN VekIsHotplugCapable(VEK_DEVICE_LOCATION location, VEK_DEVICE_LOCATION* bridge);
BOOLEAN VekIsCardPresent(VEK_DEVICE_LOCATION location);
VEK_STATUS VekAlignPciExpressMaxPayload(const VEK_DEVICE_LOCATION* location);

// Configuration space through the MMCONFIG window.
VEK_STATUS VekReadPciExConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value);
VEK_STATUS VekWritePciExConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value);
VEK_STATUS VekReadPciExConfigspace(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count, void* buffer);
VEK_STATUS VekWritePCiExConfigSpace(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count, const void* data);
VEK_STATUS VekGetPciExpressBaseAddress(uint32_t* address);

}  // extern "C"
