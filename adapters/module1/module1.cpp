// Module 1: the fast-ethernet family's entry into the module registry, the
// devices it claims and the MAC codes it gives them.
//
// A device is claimed when its vendor is 0x8086 and its device ID has a row
// in the device table; the row's hub generation tells a stand-alone part
// (code 0x10000 plus its revision) from one integrated in the I/O hub
// (0x10011 whatever its revision).
#include <cstring>
#include <iterator>

#include "fesk_i.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

namespace {

constexpr uint16_t kVendorId = 0x8086;
constexpr uint32_t kHeaderDwords = 16;

BOOLEAN IsClaimed(const PCI_DEVICE& header) {
    const uint16_t vendor = static_cast<uint16_t>(header.Dword[0]);
    const uint16_t device = static_cast<uint16_t>(header.Dword[0] >> 16);
    return vendor == kVendorId && _VekFeskLookupDevice(device) != nullptr ? TRUE : FALSE;
}

VEK_MAC_TYPE MacTypeOf(const PCI_DEVICE& header) {
    const FESK_DEVICE_ROW* row = _VekFeskLookupDevice(static_cast<uint16_t>(header.Dword[0] >> 16));
    if (row == nullptr) return 0;
    return row->Generation != 0 ? VEK_MAC_FESK_SOV : VEK_MAC_FESK + (header.Dword[2] & 0xFF);
}

}  // namespace

extern "C" {

constexpr FESK_DEVICE_ROW Global_DornSovLookupTable[VEK_FESK_DEVICE_ROWS] = {
    {0x8086, 0x1029, 0}, {0x8086, 0x1030, 0}, {0x8086, 0x1059, 0}, {0x8086, 0x1209, 0}, {0x8086, 0x1229, 0},
    {0x8086, 0x2449, 2}, {0x8086, 0x2459, 2}, {0x8086, 0x1031, 3}, {0x8086, 0x1032, 3}, {0x8086, 0x1033, 3},
    {0x8086, 0x1034, 3}, {0x8086, 0x1038, 3}, {0x8086, 0x1039, 4}, {0x8086, 0x103A, 4}, {0x8086, 0x103B, 4},
    {0x8086, 0x103C, 4}, {0x8086, 0x103D, 4}, {0x8086, 0x103E, 4}, {0x8086, 0x1050, 5}, {0x8086, 0x1051, 5},
    {0x8086, 0x1052, 5}, {0x8086, 0x1053, 5}, {0x8086, 0x1054, 5}, {0x8086, 0x1055, 5}, {0x8086, 0x1056, 5},
    {0x8086, 0x1057, 5}, {0x8086, 0x1064, 6}, {0x8086, 0x1065, 6}, {0x8086, 0x1066, 6}, {0x8086, 0x1067, 6},
    {0x8086, 0x1068, 6}, {0x8086, 0x1069, 6}, {0x8086, 0x106A, 6}, {0x8086, 0x106B, 6}, {0x8086, 0x27DC, 7},
    {0x8086, 0x1091, 7}, {0x8086, 0x1092, 7}, {0x8086, 0x1093, 7}, {0x8086, 0x1094, 7}, {0x8086, 0x1095, 7},
    {0x8086, 0x10FE, 7},
};
static_assert(std::size(Global_DornSovLookupTable) == VEK_FESK_DEVICE_ROWS, "41 device rows");

// The first row with the device ID; the vendor column is not compared.
const FESK_DEVICE_ROW* _VekFeskLookupDevice(uint16_t device_id) {
    for (const FESK_DEVICE_ROW& row : Global_DornSovLookupTable) {
        if (row.DeviceId == device_id) return &row;
    }
    return nullptr;
}

uint32_t _VekFeskGeneration(VEK_ADAPTER_HANDLE handle) {
    const FESK_DEVICE_ROW* row = handle != nullptr ? _VekFeskLookupDevice(handle->DeviceId) : nullptr;
    return row != nullptr ? row->Generation : 0;
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekFeskGetApiVersion() { return 1; }

uint32_t _VekFeskGetModuleSignature() { return VEK_MODULE1_SIGNATURE; }

VEK_STATUS _VekFeskModuleGlobalHook() { return VEK_SUCCESS; }

VEK_STATUS _VekFeskGetVirtualDeviceInformation(VEK_DEVICE_LOCATION, VEK_DEVICE*) { return VEK_SUCCESS; }

BOOLEAN _VekFeskIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

VEK_STATUS _VekFeskGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return VekCopyBrandingStringByIds(ids, buffer, length, Global_Module1AdapterLookupTable, VEK_MODULE1_LOOKUP_ROWS);
}

VEK_STATUS _VekFeskGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    if (location == nullptr || mac_type == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = 0;
    PCI_DEVICE header = {};
    const VEK_STATUS status = VekReadPciConfigSpace(*location, &header, kHeaderDwords);
    if (status == VEK_SUCCESS) *mac_type = MacTypeOf(header);
    return status;
}

BOOLEAN _VekFeskIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    return IsClaimed(VekModuleHeaderOfIds(*ids));
}

BOOLEAN _VekFeskIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    PCI_DEVICE header = {};
    return VekReadClaimHeader(location, &header) ? IsClaimed(header) : FALSE;
}

VEK_STATUS _VekFeskGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (!_VekFeskIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module1AdapterLookupTable,
                                         VEK_MODULE1_LOOKUP_ROWS);
}

VEK_STATUS _VekFeskInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekFeskIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return _VekFeskInitializeAdapter(*location, device, handle, init_flags);
}

// The MAC code of an opened adapter, from its IDs.
VEK_MAC_TYPE _VekFeskMacTypeOfAdapter(VEK_ADAPTER_HANDLE handle) {
    VEK_DEVICE_IDS ids = {};
    ids.VendorId = handle->VendorId;
    ids.DeviceId = handle->DeviceId;
    ids.RevisionId = handle->RevisionId;
    return MacTypeOf(VekModuleHeaderOfIds(ids));
}

}  // extern "C"
