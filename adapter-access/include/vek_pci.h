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

// The adapter's OS side. The kernel-mode context is the record the kernel
// module reads; its layout is fixed.
#pragma pack(push, 1)
struct VEK_KERNEL_MODE_CONTEXT {
    uint32_t FirstWord;      // 0
    uint8_t InterruptSeen;   // written by the kernel side
    uint8_t Reserved[3];
    uint32_t RegisterSet;    // the adapter's register window as the module knows it
    uint32_t InterruptLine;  // low byte of configuration dword 15
    VEK_MAC_TYPE MacType;
};
#pragma pack(pop)
static_assert(sizeof(VEK_KERNEL_MODE_CONTEXT) == 20, "the module reads a 20-byte context");

#define VEK_INTERFACE_NAME_SIZE 16
#define VEK_BASE_DRIVER_NAME_SIZE 256

struct VEK_OS_DEVICE_CONTEXT {
    uint32_t InUseMark;  // last value asked of the module's in-use mark
    VEK_KERNEL_MODE_CONTEXT* KernelModeContext;  // non-paged; kernel-module mode only
    uint32_t KernelDeviceHandle;  // the module's handle of the device, 0 when none
    char InterfaceName[VEK_INTERFACE_NAME_SIZE];
    char BaseDriverName[VEK_BASE_DRIVER_NAME_SIZE];
    uint32_t RegionsRequested;
};

// Access modes of an open adapter.
#define VEK_OS_ACCESS_KW_DRIVER 0u
#define VEK_OS_ACCESS_BASE_DRIVER 1u
#define VEK_OS_ACCESS_DRIVERLESS 3u

// Flags of VekInitializeAdapter that the OS side reads.
#define VEK_INIT_FLAG_BASE_DRIVER_REQUIRED 0x00000008u
#define VEK_INIT_FLAG_BASE_DRIVER_NVM 0x00000800u
#define VEK_INIT_FLAG_EXCLUSIVE 0x10000000u
#define VEK_INIT_FLAG_TRANSMIT_RECEIVE 0x80000000u

// Base-driver ids of VekGetBaseDriverVersionById.
#define VEK_BASE_DRIVER_GIGABIT 0u
#define VEK_BASE_DRIVER_10_GIGABIT 1u
#define VEK_BASE_DRIVER_40_GIGABIT 2u
#define VEK_BASE_DRIVER_100_GIGABIT 3u

// Byte 14 of an extended location: the kind, 1 for a virtual device.
#define VEK_LOCATION_KIND_VIRTUAL 1u

extern "C" {

extern VEK_SUBST_DEVICE_ENTRY Global_SubstDeviceTable[VEK_SUBST_TABLE_SIZE];

// Configuration space, first 256 bytes.
VEK_STATUS VekReadPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value);
VEK_STATUS VekWritePciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value);
VEK_STATUS VekReadPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask, uint32_t* value);
VEK_STATUS VekWritePciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask, uint32_t value);
VEK_STATUS VekReadPciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t* value);
VEK_STATUS VekWritePciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value);
VEK_STATUS VekReadPciConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords);

// Configuration space, 4 KB.
VEK_STATUS VekReadExtendedPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value);
VEK_STATUS VekWriteExtendedPciConfig32(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value);
VEK_STATUS VekReadExtendedPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask,
                                            uint32_t* value);
VEK_STATUS VekWriteExtendedPciConfig32Masked(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t mask,
                                             uint32_t value);
VEK_STATUS VekWriteExtendedPciConfig8(VEK_DEVICE_LOCATION location, uint32_t offset, uint8_t value);
VEK_STATUS VekWriteExtendedPciConfig16(VEK_DEVICE_LOCATION location, uint32_t offset, uint16_t value);
VEK_STATUS VekReadExtendedPciConfigBlock(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count,
                                         void* buffer);
VEK_STATUS VekWriteExtendedPciConfigBlock(VEK_DEVICE_LOCATION location, uint32_t offset, uint32_t count,
                                          const void* buffer);
VEK_STATUS VekReadExtendedPciConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords);

// Bus scan and lookups.
uint32_t VekGetDeviceCount();
VEK_STATUS VekScanForDevices(VEK_DEVICE_LOCATION* locations, uint32_t* count);
VEK_STATUS VekScanForPciExpressDevices(VEK_DEVICE_LOCATION* locations, uint32_t* count);
VEK_STATUS _VekScanPciBus(VEK_DEVICE_LOCATION* locations, uint32_t* count);
VEK_STATUS VekNormalizeDeviceLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE_LOCATION* normalized);
VEK_STATUS VekGetDeviceLocationFromPciExpressSlot(uint16_t key, VEK_DEVICE_LOCATION* location);
// The record (and, when asked, the location) of a virtual function's parent,
// found by the slot key in word 2 of the VF's extended location; a failed
// lookup or read is printed under `trace` and answered.
VEK_STATUS _VekGetVirtualParentInformation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* parent,
                                           VEK_DEVICE_LOCATION* parent_location, VEK_DEBUG_PRINT_MASK trace);
VEK_STATUS VekGetDeviceLocationFromPciDevice(const PCI_DEVICE* header, VEK_DEVICE_LOCATION* location);
VEK_STATUS VekGetHighestFunctionNumber(VEK_DEVICE_LOCATION location, uint32_t* highest);

// Device records.
VEK_STATUS VekGetDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
VEK_STATUS _VekGetPciDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
BOOLEAN VekIsExtendedDeviceLocation(const VEK_DEVICE_LOCATION* location);
BOOLEAN VekIsDeviceInfoValid(const void* record);
VEK_STATUS VekGetDeviceLocationFromDeviceInfo(const VEK_DEVICE* device, VEK_DEVICE_LOCATION* location);
VEK_STATUS VekGetPciDeviceFromDeviceInfo(const VEK_DEVICE* device, PCI_DEVICE* header);
// The 16 header dwords a module's claim test looks at: from the device record
// for an extended (virtual-device) location, else from configuration space.
// FALSE when the location is NULL or the header cannot be read.
BOOLEAN VekReadClaimHeader(const VEK_DEVICE_LOCATION* location, PCI_DEVICE* header);
uint64_t VekGetDeviceResourceAddress(const VEK_DEVICE* device, uint32_t index, uint32_t type);
BOOLEAN VekCompareDeviceLocations(const VEK_DEVICE_LOCATION* first, const VEK_DEVICE_LOCATION* second);

// Device-ID substitution.
VEK_STATUS VekSetSubstDeviceId(const VEK_DEVICE_LOCATION* location, uint16_t device_id, void* record);
VEK_STATUS VekGetSubstDeviceId(const VEK_DEVICE_LOCATION* location, uint16_t* device_id);

// Capabilities.
VEK_STATUS VekFindPciCapabilityOffset(const VEK_DEVICE_LOCATION* location, uint8_t capability_id, uint8_t* offset);
BOOLEAN VekIsPciCapabilityPresent(const VEK_DEVICE_LOCATION* location, uint8_t capability_id, uint8_t* offset);
BOOLEAN VekIsPciXDevice(const VEK_DEVICE_LOCATION* location);
BOOLEAN VekIsMultiFunctionDevice(VEK_DEVICE_LOCATION location);

// Sysfs: device control, configuration files and the device directory.
VEK_STATUS _VekOsPciDeviceEnableSysfs(VEK_DEVICE_LOCATION location);
VEK_STATUS _VekOsPciDeviceDisableSysfs(VEK_DEVICE_LOCATION location);
int _VekOsGetPciSlotNumber(VEK_DEVICE_LOCATION location);
VEK_STATUS _VekOsSysfsSwitchDevice(VEK_DEVICE_LOCATION location, BOOLEAN enable, BOOLEAN* written);
VEK_STATUS _VekOsSysfsReadConfigSpace(VEK_DEVICE_LOCATION location, void* buffer, uint32_t dwords);
VEK_STATUS _VekOsSysfsReadConfigDword(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t* value);
VEK_STATUS _VekOsSysfsWriteConfigDword(VEK_DEVICE_LOCATION location, uint32_t dword, uint32_t value);
// Lists the device directory: fills up to capacity records (none without an
// array) and counts what it saw; 0xC86A8001 when the directory cannot be read.
VEK_STATUS _VekOsSysfsListDevices(VEK_DEVICE_LOCATION* locations, uint32_t capacity, uint32_t* found);
// "SSSS:BB:DD.F" of a location.
void _VekOsFormatPciAddress(VEK_DEVICE_LOCATION location, char* text, size_t size);

// Virtual-function records of the gigabit (0) and 10-gigabit (3) families.
VEK_STATUS _VekHaptGetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
VEK_STATUS _VekVarnGetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);

// Memory resources of a device: whether its first memory resource can be mapped.
VEK_STATUS _VekOsSpecCheckMemoryResourceMapping(const VEK_DEVICE* device, BOOLEAN* cannot_map);

// DMA memory of an open adapter, through the module's handle of its device.
void* _VekOsSpecAllocateMemoryNonPagedPci(VEK_ADAPTER_STRUCTURE* adapter, uint32_t size, uint32_t alignment,
                                          uint64_t* physical);
void _VekOsSpecFreeMemoryNonPagedPci(VEK_ADAPTER_STRUCTURE* adapter, void* address);

// The adapter's OS side, called by the core when it opens and releases an adapter.
VEK_STATUS _VekInitializeAdapterOs(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                   VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags);
VEK_STATUS _VekUpdateAdapterContextOs(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekReleaseAdapterOs(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekOsSpecInitializeAdapterWithKwDriver(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                                   VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags);
VEK_STATUS _VekOsSpecInitializeAdapterInDriverlessMode(VEK_DEVICE_LOCATION location, const VEK_DEVICE* device,
                                                       VEK_ADAPTER_STRUCTURE* adapter, uint32_t init_flags);
// Interrupt detection by the kernel module on the adapter's kernel-side
// context: start and stop answer 1 without a connection (or without a
// context), else the module's status; the query answers the context's
// interrupt-seen flag.
VEK_STATUS _VekOsSpecInitializeInterrupts(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekOsSpecUninitializeInterrupts(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekOsSpecHasInterruptOccurred(VEK_ADAPTER_STRUCTURE* adapter);

// The kernel module's per-device requests on an OS device context.
BOOLEAN _VekOsSpecIsAdapterInUse(VEK_DEVICE_LOCATION location);
BOOLEAN _VekOsSpecMarkAdapterInUse(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location, BOOLEAN used);
VEK_STATUS _VekOsPciMemoryRegionsRequest(uint32_t function, VEK_OS_DEVICE_CONTEXT* context,
                                         VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
VEK_STATUS _VekOsRequestPciMemoryRegions(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location,
                                         VEK_DEVICE* device);
VEK_STATUS _VekOsGetPciMemoryRegions(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location,
                                     VEK_DEVICE* device);
VEK_STATUS _VekOsReleasePciMemoryRegions(VEK_OS_DEVICE_CONTEXT* context, VEK_DEVICE_LOCATION location);

// Base-driver control.
VEK_STATUS _VekConnectToBaseDriver(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekDisconnectFromBaseDriver(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekStopBaseDriver(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekStartBaseDriver(VEK_ADAPTER_STRUCTURE* adapter);
BOOLEAN _VekIsBaseDriverStopped(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekOsSpecBindBaseDriver(VEK_DEVICE_LOCATION location, const char* driver_name);
VEK_STATUS _VekOsSpecUnbindBaseDriver(VEK_DEVICE_LOCATION location, const char* driver_name);
BOOLEAN _VekIsBaseDriverBinded(VEK_DEVICE_LOCATION location, const char* driver_name);
VEK_STATUS _VekOsSpecUpBaseDriver(const char* interface_name);
VEK_STATUS _VekOsSpecDownBaseDriver(const char* interface_name);
VEK_STATUS _VekOsSpecReloadBaseDriver(const char* interface_name);
VEK_STATUS _VekOsSpecFindBaseDriverName(VEK_DEVICE_LOCATION location, char* buffer, uint32_t size);
BOOLEAN _VekIsBaseDriverAvailable(VEK_DEVICE_LOCATION location);
VEK_STATUS _VekOsSpecFindInterfaceName(VEK_DEVICE_LOCATION location, const char* driver_name,
                                       char interface_name[VEK_INTERFACE_NAME_SIZE]);
VEK_STATUS _VekOsSpecFindInterfaceNameFromSysFs(VEK_DEVICE_LOCATION location, const char* driver_name,
                                                char interface_name[VEK_INTERFACE_NAME_SIZE]);
VEK_STATUS _VekOsSpecGuessInterfaceName(VEK_DEVICE_LOCATION location, char interface_name[VEK_INTERFACE_NAME_SIZE]);
VEK_STATUS _VekOsSpecGetDeviceLocationFromInterfaceName(const char* interface_name, VEK_DEVICE_LOCATION* location);
VEK_STATUS VekGetDeviceConnectionName(VEK_DEVICE_LOCATION location, char* buffer, uint32_t* length);

// NVM through the base driver.
VEK_STATUS _VekBaseDriverWriteNvm(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint32_t word,
                                  uint32_t module, uint32_t offset, const void* data, uint32_t length);
VEK_STATUS _VekBaseDriverEraseNvm(VEK_ADAPTER_STRUCTURE* adapter, uint32_t module, uint32_t length);
VEK_STATUS _VekBaseDriverWriteEeprom16(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint32_t word_number,
                                       const uint16_t* data);
VEK_STATUS _VekBaseDriverExecuteAqCommand(VEK_ADAPTER_STRUCTURE* adapter, uint32_t command, void* buffer,
                                          uint32_t length);
VEK_STATUS _VekBaseDriverReadNvm(VEK_ADAPTER_STRUCTURE* adapter, uint32_t transaction, uint32_t module,
                                 uint32_t offset, void* buffer, uint32_t length);
VEK_STATUS _VekBaseDriverReadNvmBuffer(VEK_ADAPTER_STRUCTURE* adapter, uint32_t module, uint32_t offset,
                                       void* buffer, uint32_t length);
VEK_STATUS _VekBaseDriverReadEeprom16(VEK_ADAPTER_STRUCTURE* adapter, uint32_t word_number, uint16_t* value);
VEK_STATUS _VekBaseDriverGetDescriptor(VEK_ADAPTER_STRUCTURE* adapter, uint32_t command, void* buffer,
                                       uint32_t length);

// Versions and features of the base drivers.
VEK_STATUS VekGetBaseDriverVersionById(uint32_t id, char* version, uint32_t size);
VEK_STATUS _VekOsSpecGetBaseDriverVersionViaCommand(const char* driver_name, char* version, uint32_t size);
VEK_STATUS VekGetBaseDriverVersionByLocation(VEK_DEVICE_LOCATION location, char* version, uint32_t size);
VEK_STATUS VekGetBaseDriverVersion(VEK_ADAPTER_STRUCTURE* adapter, char* version, uint32_t size);
VEK_STATUS VekGetBaseDriverFeaturesByLocation(VEK_DEVICE_LOCATION location, uint8_t* features, uint32_t size);

}  // extern "C"
