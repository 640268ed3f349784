// Module 0: the gigabit family's entry into the module registry, the rule by
// which it claims a PCI device, and the module's MAC codes.
//
// A MAC code comes from the PCI IDs: the shared code's MAC type for the
// device ID, mapped through a fixed table. The module claims a device exactly
// when its vendor is 0x8086 and the shared code knows its device ID.
#include <cstring>
#include <iterator>

#include "hapt_i.h"
#include "hapt_virt.h"
#include "shared/pelk_setup.h"
#include "shared/pelk_type.h"
#include "vek_branding.h"
#include "vek_modules.h"

namespace {

using hapt::kEntryTrace;
using hapt::kAllocationTrace;
constexpr uint32_t kHeaderDwords = 16;

// The module's code for each shared-code MAC type, indexed by type - 1.
constexpr VEK_HAPT_MAC_TYPE kMacCodeOfType[] = {
    VEK_MAC_HAPT_Q303,     VEK_MAC_HAPT_Q304,     VEK_MAC_HAPT_Q305,     VEK_MAC_HAPT_Q301,
    VEK_MAC_HAPT_Q306,     VEK_MAC_HAPT_Q306,     VEK_MAC_HAPT_Q306,     VEK_MAC_HAPT_Q306,
    VEK_MAC_HAPT_Q302,     VEK_MAC_HAPT_Q302,     VEK_MAC_HAPT_Q308,     VEK_MAC_HAPT_Q308,
    VEK_MAC_HAPT_Q311,     VEK_MAC_HAPT_Q311,     VEK_MAC_HAPT_Q313,     VEK_MAC_HAPT_Q314,
    VEK_MAC_HAPT_Q314,     VEK_MAC_HAPT_Q340LAN,  VEK_MAC_HAPT_SOV8,     VEK_MAC_HAPT_SOV9,
    VEK_MAC_HAPT_SOV10,    VEK_MAC_HAPT_HOB,      VEK_MAC_HAPT_HOB2,     VEK_MAC_HAPT_HOB_HBX,
    VEK_MAC_HAPT_HOB_HBY,  VEK_MAC_HAPT_HOB_GEN5, VEK_MAC_HAPT_HOB_GEN6, VEK_MAC_HAPT_Q315,
    VEK_MAC_HAPT_Q316,     VEK_MAC_HAPT_Q320,     VEK_MAC_HAPT_Q410,     VEK_MAC_HAPT_Q411,
    VEK_MAC_HAPT_Q401,     VEK_MAC_HAPT_Q402,     VEK_MAC_HAPT_Q406,     VEK_MAC_HAPT_Q316_VF,
    VEK_MAC_HAPT_Q411,  // the Q410 virtual function has no code of its own
};
static_assert(std::size(kMacCodeOfType) == 37, "one code per shared-code MAC type");
static_assert(std::size(kMacCodeOfType) == pelk_num_macs - 1, "the table follows the shared code's types");
static_assert(kMacCodeOfType[pelk_q306 - 1] == VEK_MAC_HAPT_Q306 && kMacCodeOfType[pelk_q307_b - 1] == VEK_MAC_HAPT_Q306,
              "the Q306 and Q307 parts share a code");
static_assert(kMacCodeOfType[pelk_q316_vf - 1] == VEK_MAC_HAPT_Q316_VF, "the Q316 virtual function");
static_assert(kMacCodeOfType[pelk_q410_vf - 1] == VEK_MAC_HAPT_Q411, "the Q410 virtual function");
static_assert(kMacCodeOfType[pelk_q406 - 1] == VEK_MAC_HAPT_Q406, "the last part");

// Devices the shared code knows under another ID.
struct DeviceIdAlias {
    uint16_t device_id;
    uint16_t classified_as;
};
constexpr DeviceIdAlias kDeviceIdAliases[] = {
    {0x10BE, 0x10F5},
    {0xFF20, 0xF0E0},
};
static_assert(std::size(kDeviceIdAliases) == 2, "two device IDs are classified as others");

// A configuration header with the five IDs at their places.
PCI_DEVICE HeaderOfIds(const VEK_DEVICE_IDS& ids) {
    PCI_DEVICE header = {};
    header.Dword[0] = uint32_t(ids.DeviceId) << 16 | ids.VendorId;
    header.Dword[2] = ids.RevisionId;
    header.Dword[11] = uint32_t(ids.SubsystemId) << 16 | ids.SubsystemVendorId;
    return header;
}

uint16_t VendorOf(const PCI_DEVICE& header) { return static_cast<uint16_t>(header.Dword[0]); }

uint16_t ModuleIndexOf(const VEK_DEVICE_LOCATION* location) {
    return static_cast<uint16_t>(location->Extended[8] | location->Extended[9] << 8);
}

}  // namespace

extern "C" {

VEK_HAPT_MAC_TYPE _VekHaptGetMacIdFromPci(const PCI_DEVICE* image, pelk_hw* hw) {
    VekMaskedDebugPrint(kEntryTrace, "Entering _VekHaptGetMacIdFromPci\n");
    if (image == nullptr) return VEK_MAC_HAPT_UNKNOWN;
    pelk_hw* scratch = nullptr;
    if (hw == nullptr) {
        scratch = static_cast<pelk_hw*>(VEK_ALLOCATE(sizeof(pelk_hw)));
        if (scratch == nullptr) {
            VekMaskedDebugPrint(kAllocationTrace, "Failed to allocate memory\n");
            return VEK_MAC_HAPT_UNKNOWN;
        }
        scratch->mac.type = pelk_undefined;
        hw = scratch;
    }
    hw->vendor_id = static_cast<uint16_t>(image->Dword[0]);
    hw->device_id = static_cast<uint16_t>(image->Dword[0] >> 16);
    hw->revision_id = static_cast<uint8_t>(image->Dword[2]);
    hw->subsystem_vendor_id = static_cast<uint16_t>(image->Dword[11]);
    hw->subsystem_device_id = static_cast<uint16_t>(image->Dword[11] >> 16);
    // The adapter's own structure keeps the ID it is classified as for life.
    for (const DeviceIdAlias& alias : kDeviceIdAliases) {
        if (hw->device_id == alias.device_id) hw->device_id = alias.classified_as;
    }
    (void)pelk_set_mac_type(hw);  // an unknown device leaves the type as it was
    const uint32_t type = hw->mac.type;
    const VEK_HAPT_MAC_TYPE code =
        type >= 1 && type <= std::size(kMacCodeOfType) ? kMacCodeOfType[type - 1] : VEK_MAC_HAPT_UNKNOWN;
    VEK_FREE(scratch);
    return code;
}

BOOLEAN _VekHaptIsDeviceSupported(const PCI_DEVICE* image) {
    if (image == nullptr) return FALSE;
    return VendorOf(*image) == VEK_HAPT_VENDOR_ID && _VekHaptGetMacIdFromPci(image, nullptr) != 0 ? TRUE : FALSE;
}

BOOLEAN _VekHaptSetAdapterMacType(VEK_ADAPTER_STRUCTURE* adapter) {
    if (adapter == nullptr) return FALSE;
    VEK_DEVICE_IDS ids = {};
    ids.VendorId = adapter->VendorId;
    ids.DeviceId = adapter->DeviceId;
    ids.SubsystemVendorId = adapter->SubsystemVendorId;
    ids.SubsystemId = adapter->SubsystemId;
    ids.RevisionId = adapter->RevisionId;
    const PCI_DEVICE header = HeaderOfIds(ids);
    adapter->MacType = _VekHaptGetMacIdFromPci(&header, VekHaptHw(adapter));
    return adapter->MacType != 0 ? TRUE : FALSE;
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekHaptGetApiVersion() { return 1; }

uint32_t _VekHaptGetModuleSignature() { return VEK_MODULE0_SIGNATURE; }

VEK_STATUS _VekHaptModuleGlobalHook() { return VEK_SUCCESS; }

// _VekHaptGetVirtualDeviceInformation is with the SR-IOV code
// (hapt_sriov.cpp).

BOOLEAN _VekHaptIsSpecialDevice(const VEK_DEVICE_LOCATION*) { return FALSE; }

// The text is cut to the buffer and terminated; the length variable gets the
// text's length. A buffer without room for the terminator as well answers
// "Not enough space", as the lookup by location does.
VEK_STATUS _VekHaptGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return VekCopyWholeBrandingStringByIds(ids, buffer, length, Global_Module0AdapterLookupTable,
                                           VEK_MODULE0_LOOKUP_ROWS);
}

VEK_STATUS _VekHaptGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    if (location == nullptr || mac_type == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = 0;
    PCI_DEVICE header = {};
    const VEK_STATUS status = VekReadPciConfigSpace(*location, &header, kHeaderDwords);
    // No vendor check: the code of a device of another vendor is still told.
    if (status == VEK_SUCCESS) *mac_type = _VekHaptGetMacIdFromPci(&header, nullptr);
    return status;
}

BOOLEAN _VekHaptIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    const PCI_DEVICE header = HeaderOfIds(*ids);
    return _VekHaptIsDeviceSupported(&header);
}

BOOLEAN _VekHaptIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    // A synthesized virtual function belongs to the module its location
    // names; nothing is read for it.
    if (_VekHaptIsVirtualDeviceLocation(location)) return ModuleIndexOf(location) == 0 ? TRUE : FALSE;
    PCI_DEVICE header = {};
    if (VekIsExtendedDeviceLocation(location)) {
        VEK_DEVICE device = {};
        VekGetDeviceInformation(*location, &device);
        VekGetPciDeviceFromDeviceInfo(&device, &header);
    } else {
        (void)VekReadPciConfigSpace(*location, &header, kHeaderDwords);
    }
    return _VekHaptIsDeviceSupported(&header);
}

VEK_STATUS _VekHaptGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    if (!_VekHaptIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module0AdapterLookupTable,
                                         VEK_MODULE0_LOOKUP_ROWS);
}

VEK_STATUS _VekHaptInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekHaptIsDeviceSupportedByLocation(location)) return VEK_WRONG_MODULE_FOR_DEVICE;
    if (_VekHaptIsVirtualDeviceLocation(location)) {
        return _VekHaptVirtInitializeAdapter(*location, device, handle, init_flags);
    }
    return _VekHaptInitializeAdapter(*location, device, handle, init_flags);
}

}  // extern "C"
