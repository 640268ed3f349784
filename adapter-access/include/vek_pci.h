// The library's view of the PCI bus: device records, configuration space
// access, the bus scan, device-ID substitution, and the adapter's OS side.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_os.h"

#define VEK_DEVICE_SIGNATURE 0xA55A5AA5u
#define VEK_RESOURCE_TYPE_IO 1u
#define VEK_RESOURCE_TYPE_MEMORY 2u
#define VEK_MAX_DEVICE_RESOURCES 6
#define VEK_SUBST_TABLE_SIZE 128

#pragma pack(push, 1)
struct VEK_DEVICE_RESOURCE {
    uint32_t Type;  // 1 I/O, 2 memory
    uint32_t AddressLow;
    uint32_t AddressHigh;
};

// What the library knows about a device.
struct VEK_DEVICE {
    uint32_t Signature;  // VEK_DEVICE_SIGNATURE
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubsystemId;        // configuration offset 0x2E
    uint16_t SubsystemVendorId;  // 0x2C
    uint8_t RevisionId;
    uint32_t Class;  // base class byte, zero-extended
    uint8_t Subclass;
    uint32_t ResourceCount;
    VEK_DEVICE_RESOURCE Resources[VEK_MAX_DEVICE_RESOURCES];
    uint8_t FromConfigurationSpace;
    uint32_t InterruptLine;
    uint8_t Reserved[24];
    VEK_DEVICE_LOCATION Location;
    uint8_t Reserved2;
};

// The standard configuration header as read.
struct PCI_DEVICE {
    uint32_t Dword[16];
};

struct VEK_SUBST_DEVICE_ENTRY {
    uint16_t DeviceId;  // 0 = free row
    VEK_DEVICE_LOCATION Location;
};
#pragma pack(pop)
static_assert(sizeof(VEK_DEVICE) == 140, "device records are 140 bytes");
static_assert(sizeof(PCI_DEVICE) == 64, "the configuration header is 64 bytes");
static_assert(sizeof(VEK_SUBST_DEVICE_ENTRY) == 18, "substitution rows are 18 bytes");

extern "C" {

extern VEK_SUBST_DEVICE_ENTRY Global_SubstDeviceTable[VEK_SUBST_TABLE_SIZE];

// Device records and the bus scan.
VEK_STATUS VekGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
VEK_STATUS VekNormalizeDeviceLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE_LOCATION* normalized);
BOOLEAN VekIsExtendedDeviceLocation(const VEK_DEVICE_LOCATION* location);
BOOLEAN VekIsDeviceInfoValid(const void* record);
VEK_STATUS VekScanForDevices(VEK_DEVICE_LOCATION* locations, uint32_t* count);
uint64_t VekGetDeviceResourceAddress(const VEK_DEVICE* device, uint32_t index, uint32_t type);
VEK_STATUS VekReadPciConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords);

// The adapter's OS side, called by the core when it opens and releases an adapter.
VEK_STATUS _VekInitializeAdapterOs(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                   VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags);
VEK_STATUS _VekUpdateAdapterContextOs(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekReleaseAdapterOs(VEK_ADAPTER_STRUCTURE* adapter);

}  // extern "C"
