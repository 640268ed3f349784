// Module 9: the programmable 100-gigabit family. Its MAC code, the family
// block `zaff_hw` with its shared code, and the module's operations.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_families.h"
#include "vek_branding.h"
#include "vek_device.h"

#define VEK_MODULE9_LOOKUP_ROWS 3u
#define VEK_ZAFF_FAMILY 9u
#define ZAFF_REGISTER_WINDOW 0x1000u
#define ZAFF_FLAG_ENABLE_PCI 0x8000000u
#define ZAFF_FLAG_FLASH 0x40000000u

// Shared-code statuses.
constexpr int32_t ZAFF_SUCCESS = 0;
constexpr int32_t ZAFF_ERR_DEVICE_NOT_SUPPORTED = -8;
constexpr int32_t ZAFF_ERR_OUT_OF_RANGE = -13;
constexpr int32_t ZAFF_ERR_IN_USE = -14;
constexpr int32_t ZAFF_ERR_SEMAPHORE = -15;

// The family block: what the shared code knows of one device.
struct zaff_hw {
    volatile uint8_t* hw_addr;  // the 4 KiB register window
    VEK_ADAPTER_HANDLE back;
    uint32_t mac_type;  // 1 for the one known device
    uint32_t init_word;  // set to 33 by zaff_init_hw
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    uint8_t init_byte;  // cleared by zaff_init_hw
    uint8_t owner;      // written into the resource-owner registers
    uint8_t skip_reset;
};

extern "C" {

extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module9AdapterLookupTable[VEK_MODULE9_LOOKUP_ROWS];

VEK_MAC_TYPE _VekZaffGetMacTypeFromPci(const PCI_DEVICE* header);
BOOLEAN _VekZaffIsPciDeviceSupported(const PCI_DEVICE* header);
VEK_MAC_TYPE _VekZaffGetMacTypeFromSharedCode(zaff_hw* hw);
BOOLEAN _VekZaffSetAdapterMacType(VEK_ADAPTER_HANDLE handle);
void _VekZaffGetMemoryAddress(VEK_ADAPTER_HANDLE handle, VEK_DEVICE* device, volatile uint8_t** window,
                              uint64_t* physical_address);
void _VekZaffSetFlashInformation(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekZaffInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekZaffInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t init_flags);
VEK_STATUS _VekZaffReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekZaffResetAdapter(VEK_ADAPTER_HANDLE handle);
uint32_t _VekZaffGetAdapterFamily(VEK_ADAPTER_HANDLE handle);
void* _VekZaffGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical);
VEK_STATUS _VekZaffReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekZaffWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);

// Shared code.
int32_t zaff_set_mac_type(zaff_hw* hw);
int32_t zaff_init_hw(zaff_hw* hw, uint8_t owner);
int32_t zaff_reset(zaff_hw* hw, uint32_t kind);
int32_t zaff_acquire_register_semaphore(zaff_hw* hw);
int32_t zaff_acquire_resources(zaff_hw* hw, uint32_t mask);
int32_t zaff_release_resources(zaff_hw* hw, uint32_t mask);
void zaff_debug_print(zaff_hw* hw, uint32_t category, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // extern "C"
