// The family modules as the module registry reaches them: their entry
// functions and the validity signature each answers.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_base.h"
#include "vek_pci.h"

// The family modules, one row each: the name its entry functions carry
// (_Vek<Name>GetApiVersion, ...), its index in the registry and the validity
// signature it answers. The row is the whole registration: the entry
// functions are declared from it, the registry's entry and signature tables
// are built from it (adapter-access/src/device_i.cpp, which checks at
// compile time that the indexes are dense and the signatures distinct), and
// VEK_MODULE<index>_SIGNATURE is defined from it. A new family is a row here
// and its own folder under adapters/.
#define VEK_MODULES(X)       \
    X(Hapt, 0, 0x56D0A11Cu)  \
    X(Fesk, 1, 0x56D1F35Au)  \
    X(Brel, 2, 0x56D2B497u)  \
    X(Varn, 3, 0x56D37E2Du)  \
    X(Quib, 4, 0x56D4C6E1u)  \
    X(Tosk, 5, 0x56D5093Fu)  \
    X(Drell, 6, 0x56D6D27Bu) \
    X(Merx, 7, 0x56D71AC4u)  \
    X(Solk, 8, 0x56D8E50Du)  \
    X(Zaff, 9, 0x56D96F88u)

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
