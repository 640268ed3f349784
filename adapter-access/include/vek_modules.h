// The family modules as the module registry reaches them: their entry
// functions and the validity signature each answers.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_module_rows.h"
#include "vek_pci.h"

#define VEK_DEFINE_MODULE_SIGNATURE(Name, index, signature) \
    inline constexpr uint32_t VEK_MODULE##index##_SIGNATURE = signature;
VEK_MODULES(VEK_DEFINE_MODULE_SIGNATURE)
#undef VEK_DEFINE_MODULE_SIGNATURE

// One block per module: API version, signature, module-wide hook, virtual
// devices, the adapter-list kind, branding, MAC type, the two claim tests and
// the adapter initialisation.
#define VEK_DECLARE_MODULE_ENTRIES(Name, index, signature)    \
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
VEK_MODULES(VEK_DECLARE_MODULE_ENTRIES)
}  // extern "C"

#undef VEK_DECLARE_MODULE_ENTRIES
