// The registry entries the three 100-gigabit modules build alike: a device is
// theirs when the family's classifier gives a MAC code for its header, and
// its branding comes from the family's own table.
#pragma once

#include <cstdint>
#include <cstring>

#include "vek_os.h"

#include "vek_branding.h"
#include "vek_device.h"

// The MAC code of a configuration header, 0 when the family does not drive it.
using MerxHeaderClassifier = VEK_MAC_TYPE (*)(const PCI_DEVICE* header);

// A buffer whose size equals the text's length has no room for the
// terminator: it is too small, as for the other families.
VEK_STATUS MerxEntryBrandingByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                  const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows);
VEK_STATUS MerxEntryMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type,
                                      MerxHeaderClassifier classify);
BOOLEAN MerxEntrySupportedByIds(const VEK_DEVICE_IDS* ids, MerxHeaderClassifier classify);
BOOLEAN MerxEntrySupportedByLocation(const VEK_DEVICE_LOCATION* location, MerxHeaderClassifier classify);
VEK_STATUS MerxEntryBrandingByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                       const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows,
                                       MerxHeaderClassifier classify);
// The header's IDs as an adapter structure holds them.
PCI_DEVICE MerxEntryHeaderOfAdapter(VEK_ADAPTER_HANDLE handle);

// A zero-filled scratch copy of a shared code's hardware structure holding
// the header's IDs, handed to `classify` for the MAC code; 0 without memory.
template <typename Hw, typename Classify>
VEK_MAC_TYPE MerxClassifyScratch(const PCI_DEVICE* header, Classify classify) {
    auto* hw = static_cast<Hw*>(VEK_ALLOCATE(sizeof(Hw)));
    if (hw == nullptr) return 0;
    std::memset(static_cast<void*>(hw), 0, sizeof(Hw));
    hw->vendor_id = static_cast<uint16_t>(header->Dword[0]);
    hw->device_id = static_cast<uint16_t>(header->Dword[0] >> 16);
    hw->subsystem_vendor_id = static_cast<uint16_t>(header->Dword[11]);
    hw->subsystem_device_id = static_cast<uint16_t>(header->Dword[11] >> 16);
    hw->revision_id = static_cast<uint8_t>(header->Dword[2]);
    const VEK_MAC_TYPE code = classify(hw);
    VEK_FREE(hw);
    return code;
}

// The eleven registry entries of a 100-gigabit module: `Family` names them
// (_Vek<Family>GetApiVersion ...), the module answers with its signature and
// special-device verdict, claims what `classify` gives a MAC code and opens
// it with _Vek<Family>InitializeAdapter.
#define MERX_DEFINE_MODULE_ENTRIES(Family, signature, special, table, rows, classify)                            \
    extern "C" {                                                                                                 \
    uint32_t _Vek##Family##GetApiVersion() { return 1; }                                                         \
    uint32_t _Vek##Family##GetModuleSignature() { return signature; }                                            \
    VEK_STATUS _Vek##Family##ModuleGlobalHook() { return VEK_SUCCESS; }                                          \
    VEK_STATUS _Vek##Family##GetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; } \
    BOOLEAN _Vek##Family##IsSpecialDevice(const VEK_DEVICE_LOCATION*) { return special; }                        \
    VEK_STATUS _Vek##Family##GetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) { \
        return MerxEntryBrandingByIds(ids, buffer, length, table, rows);                                         \
    }                                                                                                            \
    VEK_STATUS _Vek##Family##GetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) { \
        return MerxEntryMacTypeByLocation(location, mac_type, classify);                                         \
    }                                                                                                            \
    BOOLEAN _Vek##Family##IsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {                                    \
        return MerxEntrySupportedByIds(ids, classify);                                                           \
    }                                                                                                            \
    BOOLEAN _Vek##Family##IsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {                     \
        return MerxEntrySupportedByLocation(location, classify);                                                 \
    }                                                                                                            \
    VEK_STATUS _Vek##Family##GetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer,       \
                                                         uint32_t* length) {                                     \
        return MerxEntryBrandingByLocation(location, buffer, length, table, rows, classify);                     \
    }                                                                                                            \
    VEK_STATUS _Vek##Family##InitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device, \
                                                         VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {      \
        if (!_Vek##Family##IsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;            \
        return _Vek##Family##InitializeAdapter(*location, device, handle, init_flags);                           \
    }                                                                                                            \
    }
