// Module 8: the reduced 100-gigabit family's entry into the module registry,
// the device it claims and its branding table. The one device is the
// simulated 100-gigabit controller, vendor 0x8086, device 0x1694 (MAC code
// 0x80001): the shared code's MAC type 1.
#include <cstring>
#include <iterator>

#include "merx_entries.h"
#include "solk_i.h"
#include "solk_shared.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

extern "C" {

constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module8AdapterLookupTable[VEK_MODULE8_LOOKUP_ROWS] = {
    {0x8086, 0x1694, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Simulated 100 Gigabit Network Controller",
     "M100E"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "100 Gigabit Network Controller", ""},
};
static_assert(std::size(Global_Module8AdapterLookupTable) == VEK_MODULE8_LOOKUP_ROWS, "2 branding rows");

// The shared code classifies a scratch structure holding the header's IDs.
VEK_MAC_TYPE _VekSolkMacTypeFromConfig(const PCI_DEVICE* header) {
    auto* hw = static_cast<solk_hw*>(VEK_ALLOCATE(sizeof(solk_hw)));
    if (hw == nullptr) return 0;
    std::memset(hw, 0, sizeof(*hw));
    hw->vendor_id = static_cast<uint16_t>(header->Dword[0]);
    hw->device_id = static_cast<uint16_t>(header->Dword[0] >> 16);
    hw->subsystem_vendor_id = static_cast<uint16_t>(header->Dword[11]);
    hw->subsystem_device_id = static_cast<uint16_t>(header->Dword[11] >> 16);
    hw->revision_id = static_cast<uint8_t>(header->Dword[2]);
    const VEK_MAC_TYPE code =
        solk_set_mac_type(hw) == MERX_SUCCESS && hw->mac_type == SOLK_MAC_SIMULATED ? VEK_MAC_SOLK : 0;
    VEK_FREE(hw);
    return code;
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekSolkGetApiVersion() { return 1; }

uint32_t _VekSolkGetModuleSignature() { return VEK_MODULE8_SIGNATURE; }

VEK_STATUS _VekSolkModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekSolkGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekSolkIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekSolkGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return MerxEntryBrandingByIds(ids, buffer, length, Global_Module8AdapterLookupTable, VEK_MODULE8_LOOKUP_ROWS);
}

VEK_STATUS _VekSolkGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    return MerxEntryMacTypeByLocation(location, mac_type, _VekSolkMacTypeFromConfig);
}

BOOLEAN _VekSolkIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    return MerxEntrySupportedByIds(ids, _VekSolkMacTypeFromConfig);
}

BOOLEAN _VekSolkIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    return MerxEntrySupportedByLocation(location, _VekSolkMacTypeFromConfig);
}

VEK_STATUS _VekSolkGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    return MerxEntryBrandingByLocation(location, buffer, length, Global_Module8AdapterLookupTable,
                                       VEK_MODULE8_LOOKUP_ROWS, _VekSolkMacTypeFromConfig);
}

VEK_STATUS _VekSolkInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekSolkIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekSolkInitializeAdapter(*location, device, handle, init_flags);
}

// Installed in no slot: the module answers these two questions with 0.
uint32_t _VekSolkGetVersion() { return 0; }
VEK_STATUS _VekSolkNoOperation(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

}  // extern "C"
