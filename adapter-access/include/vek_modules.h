// The entry functions of the family modules 0 to 9, as the module registry
// reaches them, and the validity signature each module answers.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_pci.h"

#define VEK_MODULE0_SIGNATURE 0x56D0A11Cu
#define VEK_MODULE1_SIGNATURE 0x56D1F35Au
#define VEK_MODULE2_SIGNATURE 0x56D2B497u
#define VEK_MODULE3_SIGNATURE 0x56D37E2Du
#define VEK_MODULE4_SIGNATURE 0x56D4C6E1u
#define VEK_MODULE5_SIGNATURE 0x56D5093Fu
#define VEK_MODULE6_SIGNATURE 0x56D6D27Bu
#define VEK_MODULE7_SIGNATURE 0x56D71AC4u
#define VEK_MODULE8_SIGNATURE 0x56D8E50Du
#define VEK_MODULE9_SIGNATURE 0x56D96F88u

// One block per module: API version, signature, module-wide hook, virtual
// devices, the adapter-list kind, branding, MAC type, the two claim tests and
// the adapter initialisation.
#define VEK_DECLARE_MODULE_ENTRIES(Name)                                                                        \
    uint32_t _Vek##Name##GetApiVersion();                                                                       \
    uint32_t _Vek##Name##GetModuleSignature();                                                                  \
    VEK_STATUS _Vek##Name##ModuleGlobalHook();                                                                  \
    VEK_STATUS _Vek##Name##GetVirtualDeviceInformation(VEK_DEVICE_LOCATION location, VEK_DEVICE* device);       \
    BOOLEAN _Vek##Name##IsSpecialDevice(const VEK_DEVICE_LOCATION* location);                                   \
    VEK_STATUS _Vek##Name##GetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length);   \
    VEK_STATUS _Vek##Name##GetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type);   \
    BOOLEAN _Vek##Name##IsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids);                                      \
    BOOLEAN _Vek##Name##IsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location);                       \
    VEK_STATUS _Vek##Name##GetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer,       \
                                                       uint32_t* length);                                       \
    VEK_STATUS _Vek##Name##InitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device, \
                                                       VEK_ADAPTER_HANDLE* handle, uint32_t init_flags);

extern "C" {
VEK_DECLARE_MODULE_ENTRIES(Hapt)   // module 0
VEK_DECLARE_MODULE_ENTRIES(Fesk)   // module 1
VEK_DECLARE_MODULE_ENTRIES(Brel)   // module 2
VEK_DECLARE_MODULE_ENTRIES(Varn)   // module 3
VEK_DECLARE_MODULE_ENTRIES(Quib)   // module 4
VEK_DECLARE_MODULE_ENTRIES(Tosk)   // module 5
VEK_DECLARE_MODULE_ENTRIES(Drell)  // module 6
VEK_DECLARE_MODULE_ENTRIES(Merx)   // module 7
VEK_DECLARE_MODULE_ENTRIES(Solk)   // module 8
VEK_DECLARE_MODULE_ENTRIES(Zaff)   // module 9
}  // extern "C"

#undef VEK_DECLARE_MODULE_ENTRIES
