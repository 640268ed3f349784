// Module 2: the first 10-gigabit family's entry into the module registry and
// the devices it claims: vendor 0x8086 with one of four device IDs, all of
// them MAC type 0x20001; and its branding table.
#include <iterator>

#include "brel_i.h"
#include "vek_modules.h"

namespace {

constexpr uint16_t kVendorId = 0x8086;
constexpr uint16_t kDeviceIds[] = {0x1048, 0x109E, 0x1A48, 0x1B48};

BOOLEAN IsClaimed(const PCI_DEVICE& header) {
    return _VekBrelIsClaimedDevice(static_cast<uint16_t>(header.Dword[0]), static_cast<uint16_t>(header.Dword[0] >> 16));
}

}  // namespace

extern "C" {

BOOLEAN _VekBrelIsClaimedDevice(uint16_t vendor_id, uint16_t device_id) {
    if (vendor_id != kVendorId) return FALSE;
    for (uint16_t id : kDeviceIds) {
        if (id == device_id) return TRUE;
    }
    return FALSE;
}

uint32_t _VekBrelGetApiVersion() { return 1; }

uint32_t _VekBrelGetModuleSignature() { return VEK_MODULE2_SIGNATURE; }

VEK_STATUS _VekBrelModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekBrelGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekBrelIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekBrelGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return VekCopyBrandingStringByIds(ids, buffer, length, Global_Module2AdapterLookupTable, VEK_MODULE2_LOOKUP_ROWS);
}

// Every device of the family is one MAC type, so the device is not read: any
// location gets it. The registry asks only the module that claims a location.
VEK_STATUS _VekBrelGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = VEK_MAC_BREL;
    return VEK_SUCCESS;
}

BOOLEAN _VekBrelIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    return _VekBrelIsClaimedDevice(ids->VendorId, ids->DeviceId);
}

BOOLEAN _VekBrelIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    PCI_DEVICE header = {};
    return VekReadClaimHeader(location, &header) ? IsClaimed(header) : FALSE;
}

VEK_STATUS _VekBrelGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (!_VekBrelIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module2AdapterLookupTable,
                                         VEK_MODULE2_LOOKUP_ROWS);
}

VEK_STATUS _VekBrelInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekBrelIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekBrelInitializeAdapter(*location, device, handle, init_flags);
}

// The branding rows: boards told apart by their subsystem IDs before the
// wildcard row of their device; the last row is the default.
constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module2AdapterLookupTable[VEK_MODULE2_LOOKUP_ROWS] = {
    {0x8086, 0x1048, 0x8086, 0xA01F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit LR Server Adapter", "X110"},
    {0x8086, 0x1048, 0x8086, 0xA11F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit LR Dual Port Server Adapter", "X110"},
    {0x8086, 0x1048, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit LR Server Adapter", "X110"},
    {0x8086, 0x109E, 0x8086, 0xA01F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit CX4 Server Adapter", "X110"},
    {0x8086, 0x109E, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit CX4 Server Adapter", "X110"},
    {0x8086, 0x1A48, 0x8086, 0xA01F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit SR Server Adapter", "X110"},
    {0x8086, 0x1A48, 0x8086, 0xA11F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit SR Dual Port Server Adapter", "X110"},
    {0x8086, 0x1A48, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit SR Server Adapter", "X110"},
    {0x8086, 0x1B48, 0x8086, 0xA01F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit LR Fiber Server Adapter", "X110"},
    {0x8086, 0x1B48, 0x8086, 0xA11F, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit LR Fiber Dual Port Server Adapter", "X110"},
    {0x8086, 0x1B48, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "X110 10 Gigabit LR Fiber Server Adapter", "X110"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "10 Gigabit Network Connection", ""},
};
static_assert(std::size(Global_Module2AdapterLookupTable) == VEK_MODULE2_LOOKUP_ROWS, "12 branding rows");

}  // extern "C"
