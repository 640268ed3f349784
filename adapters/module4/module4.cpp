// Module 4: the queue-pair 10-gigabit family's entry into the module
// registry, the devices it claims and its branding table.
//
// A device is claimed when its vendor is 0x1678 and its device ID 0x0100 or
// 0x0110; every claimed device has the one MAC type 0x40001.
#include <iterator>

#include "quib_i.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

namespace {

VEK_MAC_TYPE ClaimHeader(const PCI_DEVICE& header) {
    return _VekQuibClaim(static_cast<uint16_t>(header.Dword[0]), static_cast<uint16_t>(header.Dword[0] >> 16));
}

}  // namespace

extern "C" {

constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module4AdapterLookupTable[VEK_MODULE4_LOOKUP_ROWS] = {
    {0x1678, 0x0100, 0x1678, 0x0001, VEK_ANY_REVISION, 0, 0, "QP10 Dual Port 10 Gigabit Server Adapter", "QP10"},
    {0x1678, 0x0100, 0x1678, 0x0002, VEK_ANY_REVISION, 0, 0, "QP10 Single Port 10 Gigabit Server Adapter", "QP10"},
    {0x1678, 0x0100, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "QP10 10 Gigabit Server Adapter", "QP10"},
    {0x1678, 0x0110, 0x1678, 0x0001, VEK_ANY_REVISION, 0, 0, "QP11 Dual Port 10 Gigabit Server Adapter", "QP11"},
    {0x1678, 0x0110, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "QP11 10 Gigabit Server Adapter", "QP11"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "Queue Pair 10 Gigabit Network Adapter", ""},
};
static_assert(std::size(Global_Module4AdapterLookupTable) == VEK_MODULE4_LOOKUP_ROWS, "6 branding rows");

VEK_MAC_TYPE _VekQuibClaim(uint16_t vendor_id, uint16_t device_id) {
    return vendor_id == VEK_QUIB_VENDOR && (device_id == 0x0100 || device_id == 0x0110) ? uint32_t{VEK_MAC_QUIB} : 0u;
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekQuibGetApiVersion() { return 1; }

uint32_t _VekQuibGetModuleSignature() { return VEK_MODULE4_SIGNATURE; }

VEK_STATUS _VekQuibModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekQuibGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekQuibIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekQuibGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return VekCopyBrandingStringByIds(ids, buffer, length, Global_Module4AdapterLookupTable, VEK_MODULE4_LOOKUP_ROWS);
}

// The family has one MAC type, so the device is not read: any location gets
// it. The registry asks only the module that claims a location.
VEK_STATUS _VekQuibGetMacTypeByLocation(const VEK_DEVICE_LOCATION*, VEK_MAC_TYPE* mac_type) {
    if (mac_type == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = VEK_MAC_QUIB;
    return VEK_SUCCESS;
}

BOOLEAN _VekQuibIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    return ClaimHeader(VekModuleHeaderOfIds(*ids)) != 0 ? TRUE : FALSE;
}

BOOLEAN _VekQuibIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    PCI_DEVICE header = {};
    if (!VekReadClaimHeader(location, &header)) return FALSE;
    return ClaimHeader(header) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekQuibGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (!_VekQuibIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module4AdapterLookupTable,
                                         VEK_MODULE4_LOOKUP_ROWS);
}

VEK_STATUS _VekQuibInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekQuibIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekQuibInitializeAdapter(*location, device, handle, init_flags);
}

}  // extern "C"
