// The device API of the adapter access library: the module registry, opening
// and releasing adapters, handles, and the public operations on an open
// adapter (one wrapper per operation slot, plus the accessors of adapter
// settings that need no slot).
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_module_rows.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_private.h"

// Status codes of the device API.
#define VEK_NO_SLOT_AVAILABLE 0xC86A2002u
#define VEK_ADAPTER_START_REQUIRED 0xC86A2003u
#define VEK_FEATURE_NOT_ENABLED_IN_HW 0xC86A0005u
#define VEK_FEATURE_NOT_SUPPORTED_IN_MODE 0xC86A0007u
#define VEK_OTP_CANNOT_BE_UPDATED 0xC86A1008u
#define VEK_FLASH_DOES_NOT_EXIST 0xC86A200Du
#define VEK_FLASH_INDEX_OUT_OF_RANGE 0xC86A200Fu
#define VEK_ADAPTER_ALREADY_IN_USE 0xC86A201Au
#define VEK_WRONG_MODULE_SIGNATURE 0xC86A201Eu
#define VEK_WRONG_MODULE_FOR_DEVICE 0xC86A201Fu
#define VEK_FEATURE_NOT_SUPPORTED 0xC86A2026u
#define VEK_FLASH_CHIP_NOT_SUPPORTED 0xC86A2053u
#define VEK_MODULE_BUFFER_FAILED 0xC86A4002u
#define VEK_PCI_MEMORY_EXCLUSIVE 0xC86A8027u
// What VekInitializeAdapter answers when it cannot get an entry or memory.
#define VEK_INITIALIZE_NO_MEMORY 0xFFFFFFFFu

// Init flags of VekInitializeAdapter.
#define VEK_INIT_CSR_WINDOW 0x00000002u
#define VEK_INIT_IO_PORTS 0x00000004u
#define VEK_INIT_BASE_DRIVER_REQUIRED 0x00000008u
#define VEK_INIT_FLASH_THROUGH_IO 0x00000200u
#define VEK_INIT_BASE_DRIVER_REQUIRED_2 0x00000800u
#define VEK_INIT_DIRECT_MEMORY 0x00001000u
#define VEK_INIT_FORCE_BASE_DRIVER 0x00002000u
#define VEK_INIT_BASE_DRIVER_WHEN_NEEDED 0x00004000u
// The caller means to change the NVM in this run (and has saved what it
// needs to put it back). Only then may a family that can find its EEPROM's
// geometry by nothing but a trial write run that trial; without the flag no
// detection writes the NVM, so a listing leaves it as it found it.
#define VEK_INIT_NVM_CHANGE 0x00400000u
#define VEK_INIT_ENABLE_PCI_DEVICE 0x08000000u
#define VEK_INIT_EXCLUSIVE 0x10000000u
#define VEK_INIT_NVM 0x20000000u
#define VEK_INIT_FLASH 0x40000000u
#define VEK_INIT_TXRX 0x80000000u

// One registry entry per row of VEK_MODULES.
#define VEK_MODULE_COUNT VEK_MODULE_ROW_COUNT
// Byte 14 of a location: 1 for a synthesized virtual-function location.
#define VEK_LOCATION_KIND_BYTE 14
#define VEK_LOCATION_KIND_VIRTUAL_FUNCTION 1u

// The eleven entry functions every family module supplies.
struct VEK_MODULE_INTERFACE {
    uint32_t (*GetApiVersion)();
    uint32_t (*GetModuleSignature)();
    VEK_STATUS (*ModuleGlobalHook)();
    VEK_STATUS (*GetVirtualDeviceInformation)(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);
    BOOLEAN (*IsSpecialDevice)(const VEK_DEVICE_LOCATION* location);
    VEK_STATUS (*GetBrandingStringByIds)(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length);
    VEK_STATUS (*GetMacTypeByLocation)(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type);
    BOOLEAN (*IsDeviceSupportedByIds)(const VEK_DEVICE_IDS* ids);
    BOOLEAN (*IsDeviceSupportedByLocation)(const VEK_DEVICE_LOCATION* location);
    VEK_STATUS (*GetBrandingStringByLocation)(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length);
    VEK_STATUS (*InitializeAdapterByLocation)
    (const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle, uint32_t init_flags);
};

#define VEK_LINK_MODE_ENTRIES 128
#define VEK_LINK_MODE_NAME_SIZE 128

struct VEK_LINK_MODE_ENTRY {
    BOOLEAN InUse;
    uint32_t Code;
    char Name[VEK_LINK_MODE_NAME_SIZE];
};

#define VEK_LINK_MODE_UNKNOWN 0u
#define VEK_LINK_MODE_FIBER 1u
#define VEK_LINK_MODE_COPPER 2u
#define VEK_LINK_MODE_SERDES 4u

// What VekVerifyNvm reports as the failing module when the whole-flash
// comparison found the mismatch.
#define VEK_FLASH_MODULE_WHOLE_FLASH 37u

#define VEK_ULT_DATA_SIZE 32
#define VEK_DEFAULT_CONFIRM_TIMEOUT_MS 500u

extern "C" {

// The registry: what each module must answer to GetModuleSignature, and the
// entry functions the registry reaches by module index. The product fills the
// interfaces with the modules of VEK_MODULES; a test may put a module of its
// own in an entry.
extern uint32_t Global_VekModuleSignatures[VEK_MODULE_COUNT];
extern VEK_MODULE_INTERFACE Global_VekModuleInterfaces[VEK_MODULE_COUNT];
extern VEK_LINK_MODE_ENTRY Global_LinkModeStruct[VEK_LINK_MODE_ENTRIES];

// Handles.
BOOLEAN VekIsAdapterHandleValid(VEK_ADAPTER_HANDLE handle, const char* file, int line);
BOOLEAN VekIsAdapterHandleSignatureValid(VEK_ADAPTER_HANDLE handle, const char* file, int line);
uint64_t VekGetAdapterHandleSignature(VEK_ADAPTER_HANDLE handle);
VEK_ADAPTER_STRUCTURE* VekGetAdapterStructure(VEK_ADAPTER_HANDLE handle);
VEK_MAC_TYPE VekGetMacType(VEK_ADAPTER_HANDLE handle);

// The registry.
BOOLEAN VekIsDeviceSupportedByModule(const VEK_DEVICE_LOCATION* location, uint32_t module);
BOOLEAN VekFindModuleForDevice(const VEK_DEVICE_LOCATION* location, uint32_t* module);
BOOLEAN VekIsDeviceSupported(const VEK_DEVICE_LOCATION* location);
int32_t VekGetDeviceModuleIndex(const VEK_DEVICE_LOCATION* location);
BOOLEAN VekIsPciDeviceSupported(const PCI_DEVICE* header);
BOOLEAN VekIsSpecialDevice(const VEK_DEVICE_LOCATION* location);
uint32_t VekGetModuleSignature(uint32_t module);
BOOLEAN VekIsDeviceModuleValid(const VEK_DEVICE_LOCATION* location);
uint32_t VekIsModuleEnabled(uint32_t module);
VEK_STATUS VekGetModuleBrandingStringFromIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                             uint32_t module);
VEK_STATUS VekGetModuleBrandingString(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                      uint32_t module);
BOOLEAN VekIsDeviceIdSupportedByModule(const VEK_DEVICE_IDS* ids, uint32_t module);
BOOLEAN VekFindModuleForDeviceIds(const VEK_DEVICE_IDS* ids, uint32_t* module);
VEK_MAC_TYPE VekGetMacTypeFromPci(const VEK_DEVICE_LOCATION* location);
VEK_STATUS VekGetModuleDeviceInformation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device);
VEK_STATUS VekInitializeAdapterByModule(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                        VEK_ADAPTER_HANDLE* handle, uint32_t init_flags, uint32_t module);
VEK_STATUS VekInitializeModules();

// Device IDs.
VEK_STATUS VekGetDeviceIdsFromDevice(const VEK_DEVICE* device, VEK_DEVICE_IDS* ids);
VEK_STATUS VekApplyDeviceIdsOverride(PCI_DEVICE* header, const VEK_DEVICE_IDS* override_ids);

// Opening and releasing. The device record is a VEK_DEVICE, a 64-byte
// PCI_DEVICE header, or NULL to read it from the location.
VEK_STATUS VekInitializeAdapter(VEK_DEVICE_LOCATION location, const void* device_record, VEK_ADAPTER_HANDLE* handle,
                                uint32_t init_flags);
VEK_STATUS VekUnmarkAdapterInUse(VEK_ADAPTER_HANDLE handle);

// Link-mode names.
uint32_t VekRegisterLinkMode(uint32_t code, const char* name);
const char* VekGetLinkModeName(uint32_t code);

// One wrapper per operation slot, declared from the slot table.
#define VEK_DECLARE_G(wrapper, result, params) result wrapper params;
#define VEK_DECLARE_H(wrapper, result, params) result wrapper params;
#define VEK_DECLARE_N(wrapper, result, params)
#define VEK_DECLARE_WRAPPER(slot, op, wrapper, result, params, args, kind, rule, check) \
    VEK_DECLARE_##kind(wrapper, result, params)
VEK_ADAPTER_SLOT_TABLE(VEK_DECLARE_WRAPPER)
#undef VEK_DECLARE_WRAPPER

// Wrappers whose shape differs from their slot's.
VEK_STATUS VekTransmitData(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t packet_size,
                           uint32_t* descriptor_status);
VEK_STATUS VekTransmitDataAndConfirm(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t packet_size,
                                     uint32_t timeout_ms, uint32_t* descriptor_status);
VEK_STATUS VekTransmitDescriptor(VEK_ADAPTER_HANDLE handle, void* descriptor);
VEK_STATUS VekTransmitDataAndDescriptor(VEK_ADAPTER_HANDLE handle, uint8_t* packet, uint32_t packet_size,
                                        uint32_t* descriptor_status, void* descriptor);
VEK_STATUS VekGetTransmitResourceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count);
VEK_STATUS VekReceiveData(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size, uint32_t* descriptor_status);
VEK_STATUS VekReceiveDataAndDescriptor(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                       uint32_t* descriptor_status, void* descriptor);
VEK_STATUS VekGetReceiveResourceCount(VEK_ADAPTER_HANDLE handle, uint32_t* count);
VEK_STATUS VekValidateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS VekUpdateManageabilityCrcs(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t image_words);
VEK_STATUS VekGetFlashImageType(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* type);
VEK_STATUS VekUpdateChecksumInImage(VEK_ADAPTER_HANDLE handle, void* image);
VEK_STATUS VekUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image, uint32_t length);
VEK_STATUS VekWriteSharedFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                    VEK_PROGRESS_CALLBACK progress);
VEK_STATUS VekGetFlashChipSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS VekGetOtpInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_OTP_INFO* info);

// Accessors of adapter settings.
VEK_STATUS VekRegisterAdapterEventCallback(VEK_ADAPTER_HANDLE handle, VEK_ADAPTER_EVENT_CALLBACK callback,
                                           uint32_t event, uint32_t context);
VEK_STATUS VekUnregisterAdapterEventCallback(VEK_ADAPTER_HANDLE handle, uint32_t event);
VEK_STATUS VekSetResetDelay(VEK_ADAPTER_HANDLE handle, uint32_t delay_ms);
void VekSetUserContext(VEK_ADAPTER_HANDLE handle, void* context);
void* VekGetUserContext(VEK_ADAPTER_HANDLE handle);
// A deadline for the adapter's waits: a time stamp of VekGetTimeStamp, or 0
// for none. VekWaitFitsDeadline answers whether a pause of the given length
// would still end by it (always TRUE without one, and for an invalid handle).
VEK_STATUS VekSetWaitDeadline(VEK_ADAPTER_HANDLE handle, uint64_t time_stamp);
BOOLEAN VekWaitFitsDeadline(VEK_ADAPTER_HANDLE handle, uint32_t milliseconds);
void* VekGetModulePrivateStructure(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekGetAdapterInitFlags(VEK_ADAPTER_HANDLE handle, uint32_t* flags);
VEK_STATUS VekGetAdapterDeviceLocation(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* location);
VEK_STATUS VekGetAdapterDeviceIds(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_IDS* ids);
VEK_STATUS VekSetTimesyncMode(VEK_ADAPTER_HANDLE handle, uint32_t mode);
VEK_STATUS VekGetTimesyncMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode);
uint32_t VekGetOffloadCapabilities(VEK_ADAPTER_HANDLE handle);
uint32_t VekGetOffloadMode(VEK_ADAPTER_HANDLE handle);
// The RSS hash key the families load when RSS is switched on: the
// well-known 40-byte Toeplitz-hash sample key, then 12 zero bytes for the
// families whose key registers hold 52.
#define VEK_RSS_RANDOM_KEY_BYTES 52u
extern const uint8_t VekRssRandomKey[VEK_RSS_RANDOM_KEY_BYTES];
BOOLEAN VekIsOffloadModeSupported(VEK_ADAPTER_HANDLE handle, uint32_t mode);
BOOLEAN VekIsOffloadModeEnabled(VEK_ADAPTER_HANDLE handle, uint32_t mode);
uint32_t VekGetResourceCalculationMethod(VEK_ADAPTER_HANDLE handle, BOOLEAN transmit);
VEK_EEPROM_INFO* VekGetEepromInfoStructure(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekUpdateEepromChecksumAndCrcs(VEK_ADAPTER_HANDLE handle);
void VekFlushReceiveQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue);
uint32_t VekGetPhyNvmType(VEK_ADAPTER_HANDLE handle);
VEK_STATUS VekGetPhyEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS VekGetPhyFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS VekGetPhyVendorId(VEK_ADAPTER_HANDLE handle, uint16_t* vendor);
BOOLEAN VekIsSBNexaSupported(VEK_ADAPTER_HANDLE handle);

// Structure set-up and small register and configuration helpers.
VEK_STATUS _VekAllocateAdapterStructure(const VEK_DEVICE_LOCATION* location, VEK_ADAPTER_HANDLE* handle);
void _VekClearAdapterFunctions(VEK_ADAPTER_STRUCTURE* adapter);
uint32_t VekReadMacRegister32Value(VEK_ADAPTER_HANDLE handle, uint32_t offset);
uint64_t VekReadMacRegister64Value(VEK_ADAPTER_HANDLE handle, uint32_t offset);
uint16_t VekReadAdapterPciConfig16(VEK_ADAPTER_HANDLE handle, uint32_t offset);
VEK_STATUS VekWriteAdapterPciConfig16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value);

// Register access through the adapter's CSR window in configuration space,
// for the families' ReadMacRegister32 and WriteMacRegister32 slots.
VEK_STATUS _VekGenericReadMacRegister32Pci(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekGenericWriteMacRegister32Pci(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

// The OTP operations built on a family's 32-bit OTP access and lock bits, for
// the families' GetOtpSize, ReadOtp, WriteOtp and GetAvailableOtpSize slots.
VEK_STATUS _VekGetOtpSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);
VEK_STATUS _VekReadOtp(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                       uint32_t* lock_count);
VEK_STATUS _VekWriteOtp(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                        uint32_t* lock_count);
VEK_STATUS _VekGetAvailableOtpSize(VEK_ADAPTER_HANDLE handle, uint32_t* size);

}  // extern "C"

// The handle check with the caller's place, as every operation makes it.
#define VEK_HANDLE_VALID(handle) (VekIsAdapterHandleValid((handle), __FILE__, __LINE__) != FALSE)
