// Module 9: the programmable 100-gigabit family's entry into the module
// registry, the device it claims and its branding table. The one device is
// vendor 0x8086, device 0x15FE (MAC code 0x90001).
#include <cstring>
#include <iterator>

#include "merx_entries.h"
#include "vek_module_entry.h"
#include "vek_modules.h"
#include "zaff_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kLibraryTrace = 0x10000;

}  // namespace

extern "C" {

constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module9AdapterLookupTable[VEK_MODULE9_LOOKUP_ROWS] = {
    {0x8086, 0x15FE, 0x8086, 0x001A, VEK_ANY_REVISION, 0, 0, "M100 Programmable 100 Gigabit Development Adapter",
     "M100P"},
    {0x8086, 0x15FE, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Programmable 100 Gigabit Network Adapter",
     "M100P"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Programmable Network Adapter", ""},
};
static_assert(std::size(Global_Module9AdapterLookupTable) == VEK_MODULE9_LOOKUP_ROWS, "3 branding rows");

// The shared code classifies a scratch family block holding the header's IDs.
VEK_MAC_TYPE _VekZaffGetMacTypeFromPci(const PCI_DEVICE* header) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering %s\n", "_VekZaffGetMacTypeFromPci");
    auto* hw = static_cast<zaff_hw*>(VEK_ALLOCATE(sizeof(zaff_hw)));
    if (hw == nullptr) return 0;
    std::memset(hw, 0, sizeof(*hw));
    hw->vendor_id = static_cast<uint16_t>(header->Dword[0]);
    hw->device_id = static_cast<uint16_t>(header->Dword[0] >> 16);
    hw->subsystem_vendor_id = static_cast<uint16_t>(header->Dword[11]);
    hw->subsystem_device_id = static_cast<uint16_t>(header->Dword[11] >> 16);
    hw->revision_id = static_cast<uint8_t>(header->Dword[2]);
    const VEK_MAC_TYPE code = _VekZaffGetMacTypeFromSharedCode(hw);
    VEK_FREE(hw);
    return code;
}

VEK_MAC_TYPE _VekZaffGetMacTypeFromSharedCode(zaff_hw* hw) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering %s\n", "_VekZaffGetMacTypeFromSharedCode");
    hw->mac_type = 0;
    if (hw->vendor_id != 0x8086) return 0;
    (void)zaff_set_mac_type(hw);
    return hw->mac_type == 1 ? VEK_MAC_ZAFF : 0;
}

BOOLEAN _VekZaffIsPciDeviceSupported(const PCI_DEVICE* header) {
    return _VekZaffGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

BOOLEAN _VekZaffSetAdapterMacType(VEK_ADAPTER_HANDLE handle) {
    const PCI_DEVICE header = MerxEntryHeaderOfAdapter(handle);
    handle->MacType = _VekZaffGetMacTypeFromPci(&header);
    return handle->MacType != 0 ? TRUE : FALSE;
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekZaffGetApiVersion() { return 1; }

uint32_t _VekZaffGetModuleSignature() { return VEK_MODULE9_SIGNATURE; }

VEK_STATUS _VekZaffModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekZaffGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekZaffIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekZaffGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return MerxEntryBrandingByIds(ids, buffer, length, Global_Module9AdapterLookupTable, VEK_MODULE9_LOOKUP_ROWS);
}

VEK_STATUS _VekZaffGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    return MerxEntryMacTypeByLocation(location, mac_type, _VekZaffGetMacTypeFromPci);
}

BOOLEAN _VekZaffIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    return MerxEntrySupportedByIds(ids, _VekZaffGetMacTypeFromPci);
}

BOOLEAN _VekZaffIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    return MerxEntrySupportedByLocation(location, _VekZaffGetMacTypeFromPci);
}

VEK_STATUS _VekZaffGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    return MerxEntryBrandingByLocation(location, buffer, length, Global_Module9AdapterLookupTable,
                                       VEK_MODULE9_LOOKUP_ROWS, _VekZaffGetMacTypeFromPci);
}

VEK_STATUS _VekZaffInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekZaffIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekZaffInitializeAdapter(*location, device, handle, init_flags);
}

}  // extern "C"
