// Module 0, the gigabit family: its MAC codes, its private adapter block and
// the operations its files share.
#pragma once

#include <cstdint>

#include "shared/pelk_hw.h"
#include "vek_branding.h"
#include "vek_device.h"

// The module's MAC codes, derived from the shared code's MAC type. Code 0 is
// not a gigabit device. Other parts of the module test codes by value and by
// range: 50-58 the integrated-hub LAN parts, above 59, above 63, above 67.
enum VEK_HAPT_MAC_TYPE : uint32_t {
    VEK_MAC_HAPT_UNKNOWN = 0,
    VEK_MAC_HAPT_Q303 = 1,
    VEK_MAC_HAPT_Q304 = 3,
    VEK_MAC_HAPT_Q305 = 6,
    VEK_MAC_HAPT_Q301 = 7,
    VEK_MAC_HAPT_Q306 = 8,
    VEK_MAC_HAPT_Q302 = 11,
    VEK_MAC_HAPT_Q308 = 13,
    VEK_MAC_HAPT_Q311 = 20,
    VEK_MAC_HAPT_Q313 = 30,
    VEK_MAC_HAPT_Q314 = 31,
    VEK_MAC_HAPT_Q340LAN = 40,
    VEK_MAC_HAPT_SOV8 = 50,
    VEK_MAC_HAPT_SOV9 = 51,
    VEK_MAC_HAPT_SOV10 = 52,
    VEK_MAC_HAPT_HOB = 53,
    VEK_MAC_HAPT_HOB2 = 54,
    VEK_MAC_HAPT_HOB_HBX = 55,
    VEK_MAC_HAPT_HOB_HBY = 57,
    VEK_MAC_HAPT_HOB_GEN5 = 58,
    VEK_MAC_HAPT_HOB_GEN6 = 59,
    VEK_MAC_HAPT_Q315 = 60,
    VEK_MAC_HAPT_Q316 = 62,
    VEK_MAC_HAPT_Q316_VF = 63,
    VEK_MAC_HAPT_Q320 = 64,
    VEK_MAC_HAPT_Q410 = 65,
    VEK_MAC_HAPT_Q411 = 67,
    VEK_MAC_HAPT_Q401 = 68,
    VEK_MAC_HAPT_Q402 = 69,
    VEK_MAC_HAPT_Q406 = 70,
};

constexpr bool VekHaptIsHubLan(uint32_t code) { return code >= VEK_MAC_HAPT_SOV8 && code <= VEK_MAC_HAPT_HOB_GEN5; }

#define VEK_HAPT_VENDOR_ID 0x8086u
#define VEK_HAPT_REGISTER_SET_SIZE 0x20000u
#define VEK_HAPT_LAST_REGISTER 0x1FFFFu
#define VEK_HAPT_STATISTICS_COUNT 84

// Status codes of the module.
#define VEK_INVALID_MAC_REGISTER 0xC86A2006u
#define VEK_HARDWARE_FAILURE 0xC86A2019u
#define VEK_CANNOT_ACCESS_REGISTERS 0xC86A2054u
#define VEK_SFP_EEPROM_ACCESS_FAILED 0xC86A100Au
#define VEK_ADAPTER_INITIALIZATION_FAILED 0xC86A2002u
#define VEK_PCI_DEVICE_IN_D3 0xC86A4011u

// The module's private block of an open adapter, the shared code's hardware
// structure at its head so that both work on the same structure.
struct VEK_HAPT_ADAPTER_INTERFACE {
    pelk_hw hw;
    uint32_t TxQueueCount;
    uint32_t RxQueueCount;
    uint32_t CurrentTxQueue;
    uint32_t CurrentRxQueue;
    void* TxQueueControl;
    void* RxQueueControl;
    uint32_t LoopbackMode;
    BOOLEAN FlashSizeKnown;
    uint64_t Statistics[VEK_HAPT_STATISTICS_COUNT];
};

#define VEK_MODULE0_LOOKUP_ROWS 209u

extern "C" {

// The branding texts of the gigabit devices, the default row last.
extern const VEK_ADAPTER_LOOKUP_ENTRY Global_Module0AdapterLookupTable[VEK_MODULE0_LOOKUP_ROWS];

// Module entry and MAC type.
VEK_HAPT_MAC_TYPE _VekHaptGetMacIdFromPci(const PCI_DEVICE* image, pelk_hw* hw);
BOOLEAN _VekHaptIsDeviceSupported(const PCI_DEVICE* image);
BOOLEAN _VekHaptSetAdapterMacType(VEK_ADAPTER_STRUCTURE* adapter);

// Opening, releasing and the operation slots.
VEK_STATUS _VekHaptInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                     uint32_t init_flags);
VEK_STATUS _VekHaptReleaseAdapter(VEK_ADAPTER_HANDLE handle);
VEK_STATUS _VekHaptInitAdapterFunctions(VEK_ADAPTER_HANDLE handle, uint32_t flags);
VEK_STATUS _VekHaptVirtInitializeAdapter(VEK_DEVICE_LOCATION location, VEK_DEVICE* device, VEK_ADAPTER_HANDLE* handle,
                                         uint32_t init_flags);

// MAC and PHY registers.
uint32_t _VekHaptTranslateRegisterQ303(uint32_t offset);
VEK_STATUS _VekHaptReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekHaptWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptReadMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value);
VEK_STATUS _VekHaptWriteMacRegisterIo32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value);
VEK_STATUS _VekHaptTestRegisterAccess(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptTestRegisterPortIoAccess(VEK_ADAPTER_STRUCTURE* adapter);
VEK_STATUS _VekHaptReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value);
VEK_STATUS _VekHaptWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value);
VEK_STATUS _VekHaptReadI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t* value);
VEK_STATUS _VekHaptWriteI2CEeprom8(VEK_ADAPTER_HANDLE handle, uint8_t offset, uint8_t value);
void _VekHaptInitPhyParamsIfNeeded(VEK_ADAPTER_HANDLE handle);

// Register windows.
VEK_STATUS _VekHaptConfigurePciCsrWindow(VEK_ADAPTER_HANDLE handle);
BOOLEAN _VekHaptIsPciCsrSupported(VEK_ADAPTER_HANDLE handle);

}  // extern "C"

// The private block of an open adapter, and its shared-code structure.
inline VEK_HAPT_ADAPTER_INTERFACE* VekHaptInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    return static_cast<VEK_HAPT_ADAPTER_INTERFACE*>(adapter->FamilyPrivate);
}
inline pelk_hw* VekHaptHw(VEK_ADAPTER_STRUCTURE* adapter) {
    return adapter->FamilyPrivate != nullptr ? &VekHaptInterface(adapter)->hw : nullptr;
}
