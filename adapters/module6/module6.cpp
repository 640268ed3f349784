// Module 6: the switch host-interface family's entry into the module
// registry, the devices it claims and its branding table.
//
// The shared code decides the family: vendor 0x8086 with device 0x15A4,
// 0x15D0 or 0x15D5 is a physical function (MAC type 0x60001), 0x15A5 a
// virtual function (0x60002).
#include <cstring>
#include <iterator>

#include "drell_i.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

namespace {

// Decides whether a PCI device belongs to this family, names it and passes it on for
// initialization. Identity arrives as a config-space header, as bare ids or as an adapter handle.
// Ids are first turned into a header, and both header and handle end in a drell_hw that
// drell_set_mac_type classifies. MacTypeOf turns the answer into the library's MAC type, where 0
// means not claimed, and the support checks test against that 0. Branding and initialization by
// location refuse an unclaimed device before doing anything else.
constexpr VEK_DEBUG_PRINT_MASK kAllocationTrace = 0x200000;

// A type other than the two known ones becomes 0, so a device the shared code accepts but this
// module does not know stays unclaimed.
VEK_MAC_TYPE MacTypeOf(const drell_hw& hw) {
    switch (hw.mac.type) {
        case DRELL_MAC_PF: return VEK_MAC_DRELL_PF;
        case DRELL_MAC_VF: return VEK_MAC_DRELL_VF;
        default: return 0;
    }
}

}  // namespace

extern "C" {

// Rows overlap on purpose: a 0x15D0 with subsystem 0x8086:0x0002 fits both the Quad Host row and
// the general SH41 row, so the narrower rows stand before the wildcard row of the same device. The
// last row has wildcards in all id columns, so finding a name here does not prove that the device
// is supported.
constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module6AdapterLookupTable[VEK_MODULE6_LOOKUP_ROWS] = {
    {0x8086, 0x15A4, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "SH40 Switch Host Interface", ""},
    {0x8086, 0x15A5, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "SH40 Switch Host Interface Virtual Function", ""},
    {0x8086, 0x15D0, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "SH41 Dual Host Switch Adapter", ""},
    {0x8086, 0x15D0, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "SH41 Quad Host Switch Adapter", ""},
    {0x8086, 0x15D0, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "SH41 Switch Host Interface", ""},
    {0x8086, 0x15D5, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "SH42 Switch Host Adapter", ""},
    {0x8086, 0x15D5, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "SH42 Switch Host Interface", ""},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Switch Host Interface", ""},
};
static_assert(std::size(Global_Module6AdapterLookupTable) == VEK_MODULE6_LOOKUP_ROWS, "8 branding rows");

// ---- MAC type ------------------------------------------------------------------

VEK_MAC_TYPE _VekDrellGetMacTypeFromPciHeader(const PCI_DEVICE* header) {
    // The null check sits here so that the support check below can pass its pointer on untested
    // and get FALSE.
    if (header == nullptr) return 0;
    drell_hw hw = {};
    // The vendor is the low half of the dword and the device the high half: 0x15A48086 splits into
    // 0x8086 and 0x15A4.
    hw.vendor_id = static_cast<uint16_t>(header->Dword[0]);
    hw.device_id = static_cast<uint16_t>(header->Dword[0] >> 16);
    // Dword 11 is config offset 0x2C, with the subsystem vendor in the low half and the subsystem
    // id in the high half.
    hw.subsystem_vendor_id = static_cast<uint16_t>(header->Dword[11]);
    hw.subsystem_device_id = static_cast<uint16_t>(header->Dword[11] >> 16);
    hw.revision_id = static_cast<uint8_t>(header->Dword[2]);
    if (drell_set_mac_type(&hw) != DRELL_SUCCESS) return 0;
    return MacTypeOf(hw);
}

BOOLEAN _VekDrellIsDeviceSupportedByPciHeader(const PCI_DEVICE* header) {
    return _VekDrellGetMacTypeFromPciHeader(header) != 0 ? TRUE : FALSE;
}

// Same decision as for a header, but from the ids already stored in the handle, which must not be
// null. A result of 0 can mean a foreign vendor, a failed allocation or a refused device.
VEK_MAC_TYPE _VekDrellGetMacTypeFromSharedCode(VEK_ADAPTER_HANDLE handle) {
    if (handle->VendorId != DRELL_VENDOR_ID) return 0;
    auto* hw = static_cast<drell_hw*>(VEK_ALLOCATE(sizeof(drell_hw)));
    if (hw == nullptr) {
        VekMaskedDebugPrint(kAllocationTrace, "drell_hw mem allocation failed!");
        return 0;
    }
    hw->vendor_id = handle->VendorId;
    hw->device_id = handle->DeviceId;
    hw->subsystem_vendor_id = handle->SubsystemVendorId;
    hw->subsystem_device_id = handle->SubsystemId;
    hw->revision_id = handle->RevisionId;
    // The type is copied out before the structure is freed.
    const VEK_MAC_TYPE type = drell_set_mac_type(hw) == DRELL_SUCCESS ? MacTypeOf(*hw) : 0;
    VEK_FREE(hw);
    return type;
}

BOOLEAN _VekDrellDetermineMacType(VEK_ADAPTER_HANDLE handle) {
    // The result is stored even when it is 0, so a failed attempt clears an earlier type.
    handle->MacType = _VekDrellGetMacTypeFromSharedCode(handle);
    return handle->MacType != 0 ? TRUE : FALSE;
}

// ---- The eleven entry functions -------------------------------------------------

uint32_t _VekDrellGetApiVersion() { return 1; }

uint32_t _VekDrellGetModuleSignature() { return VEK_MODULE6_SIGNATURE; }

VEK_STATUS _VekDrellModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekDrellGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekDrellIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

// A buffer of length 0 has no room for the terminator: nothing is written
// and the needed length comes back with 0xC86A0002.
VEK_STATUS _VekDrellGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    // There is no claim check here, unlike the lookup by location.
    return VekCopyBrandingStringByIds(ids, buffer, length, Global_Module6AdapterLookupTable, VEK_MODULE6_LOOKUP_ROWS);
}

VEK_STATUS _VekDrellGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    if (mac_type == nullptr || location == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = 0;
    PCI_DEVICE header = {};
    const VEK_STATUS status = VekReadPciConfigSpace(*location, &header, 16);
    // A foreign device still returns VEK_SUCCESS with type 0, so callers must look at the type as
    // well as the status.
    if (status == VEK_SUCCESS) *mac_type = _VekDrellGetMacTypeFromPciHeader(&header);
    return status;
}

BOOLEAN _VekDrellIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    // Building a header from the ids keeps one decision path for ids and locations.
    const PCI_DEVICE header = VekModuleHeaderOfIds(*ids);
    return _VekDrellIsDeviceSupportedByPciHeader(&header);
}

BOOLEAN _VekDrellIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    PCI_DEVICE header = {};
    // An unreadable header counts as unsupported, so the two functions below answer it with
    // VEK_WRONG_MODULE_FOR_DEVICE too.
    if (!VekReadClaimHeader(location, &header)) return FALSE;
    return _VekDrellIsDeviceSupportedByPciHeader(&header);
}

VEK_STATUS _VekDrellGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (!_VekDrellIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module6AdapterLookupTable,
                                         VEK_MODULE6_LOOKUP_ROWS);
}

VEK_STATUS _VekDrellInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                                VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekDrellIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekDrellInitializeAdapter(*location, device, handle, init_flags);
}

}  // extern "C"
