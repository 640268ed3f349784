// Module 3: the 10-gigabit family's entry into the module registry, the rule
// by which it claims a device and the MAC codes of its devices.
//
// A device is claimed when its vendor is 0x8086 and the shared code knows its
// device ID; the shared code's MAC type gives the module's MAC code.
#include <cstring>
#include <iterator>

#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_tengigabit_ids.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

namespace {

// Decides whether a device belongs to this module and which MAC code it has, then sends supported
// devices on to branding or initialisation. IDs from a PCI header, an ID structure or an adapter
// all end in _VekVarnGetMacTypeFromSharedCode, through a temporary varn_hw, and a MAC code of 0
// means the device is not claimed. Virtual-function locations are the exception: they are
// recognised by a byte in the location and claimed by the module index stored there. The
// by-location entry points for branding and initialisation check the claim before doing anything
// else.
constexpr uint16_t kVendor = 0x8086;
constexpr uint8_t kVirtualFunctionKind = 1;
constexpr unsigned kModuleIndex = 3;
// This byte has meaning only in an extended location, so _VekVarnIsVirtualLocation tests for that
// first.
constexpr size_t kLocationKindByte = 14;

// MAC code by shared-code MAC type - 1.
constexpr VEK_MAC_TYPE kMacCodeOfType[] = {
    VEK_MAC_VARN_Q351, VEK_MAC_VARN_Q352,     VEK_MAC_VARN_VF,       VEK_MAC_VARN_Q502,
    VEK_MAC_VARN_VF,   VEK_MAC_VARN_Q503,     VEK_MAC_VARN_Q503EM_X, VEK_MAC_VARN_Q503EM_A,
    VEK_MAC_VARN_VF,   VEK_MAC_VARN_VF,       VEK_MAC_VARN_VF,
};
// The table is indexed by type - 1, so a new shared-code type needs its entry at the matching
// position.
static_assert(std::size(kMacCodeOfType) == 11, "a MAC code per shared-code MAC type");

// The virtual-function device IDs are the rows the ID table marks so.
constexpr size_t VirtualFunctionIdCount() {
    size_t count = 0;
    for (const vek_tengigabit::DeviceId& row : vek_tengigabit::kDeviceIds) count += row.function == vek_tengigabit::kVf;
    return count;
}
static_assert(VirtualFunctionIdCount() == 9, "nine virtual-function device IDs");

constexpr uint16_t kSpecialDeviceIds[] = {0x1306, 0x1307};

}  // namespace

extern "C" {

// ---- MAC codes -------------------------------------------------------------------

VEK_MAC_TYPE _VekVarnGetMacTypeFromSharedCode(varn_hw* hw) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnGetMacTypeFromSharedCode\n");
    // Reset before the vendor test, so that a type from an earlier call does not survive when the
    // vendor is not ours.
    hw->mac.type = varn_mac_unknown;
    if (hw->vendor_id != kVendor) return 0;
    (void)varn_set_mac_type(hw);
    const uint32_t type = hw->mac.type;
    // Type 0 has no table entry and types above 11 lie past its end; both answer 0. Type 4 reads
    // index 3, VEK_MAC_VARN_Q502.
    if (type == 0 || type > std::size(kMacCodeOfType)) return 0;
    return kMacCodeOfType[type - 1];
}

// The temporary structure is a heap block: varn_hw is large.
static VEK_MAC_TYPE MacTypeOfIds(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem,
                                 uint8_t revision, bool report_failure) {
    auto* hw = static_cast<varn_hw*>(VEK_ALLOCATE(sizeof(varn_hw)));
    // A failed allocation answers 0, just as an unknown device does, so callers cannot tell the
    // two apart.
    if (hw == nullptr) {
        if (report_failure) VekMaskedDebugPrint(0x200000, "varn_hw mem allocation failed!");
        return 0;
    }
    // Zeroed so that the shared code does not see leftover heap content in the fields not set
    // below.
    std::memset(static_cast<void*>(hw), 0, sizeof(varn_hw));
    hw->device_id = device;
    hw->vendor_id = vendor;
    hw->subsystem_device_id = subsystem;
    hw->subsystem_vendor_id = subsystem_vendor;
    hw->revision_id = revision;
    const VEK_MAC_TYPE code = _VekVarnGetMacTypeFromSharedCode(hw);
    VEK_FREE(hw);
    return code;
}

VEK_MAC_TYPE _VekVarnGetMacTypeFromPci(const PCI_DEVICE* header) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering _VekVarnGetMacTypeFromPci\n");
    if (header == nullptr) return 0;
    // Each ID pair has the vendor in the low half: Dword[0] = 0x12348086 is vendor 0x8086, device
    // 0x1234. Dword[11] holds the subsystem pair in the same way, and the low byte of Dword[2] is
    // the revision.
    return MacTypeOfIds(static_cast<uint16_t>(header->Dword[0]), static_cast<uint16_t>(header->Dword[0] >> 16),
                        static_cast<uint16_t>(header->Dword[11]), static_cast<uint16_t>(header->Dword[11] >> 16),
                        static_cast<uint8_t>(header->Dword[2]), false);
}

BOOLEAN _VekVarnIsMacTypeKnown(const PCI_DEVICE* header) { return _VekVarnGetMacTypeFromPci(header) != 0 ? TRUE : FALSE; }

// MacType is overwritten even on failure, when it becomes 0.
BOOLEAN _VekVarnSetAdapterMacType(VEK_ADAPTER_STRUCTURE* adapter) {
    adapter->MacType = MacTypeOfIds(adapter->VendorId, adapter->DeviceId, adapter->SubsystemVendorId,
                                    adapter->SubsystemId, adapter->RevisionId, true);
    return adapter->MacType != 0 ? TRUE : FALSE;
}

BOOLEAN _VekVarnIsVfDeviceId(uint16_t device_id) {
    return vek_tengigabit::IsVirtualFunctionId(device_id) ? TRUE : FALSE;
}

BOOLEAN _VekVarnIsVirtualLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr || !VekIsExtendedDeviceLocation(location)) return FALSE;
    const auto* bytes = reinterpret_cast<const uint8_t*>(location);
    return bytes[kLocationKindByte] == kVirtualFunctionKind ? TRUE : FALSE;
}

// ---- The eleven entry functions ---------------------------------------------

uint32_t _VekVarnGetApiVersion() { return 1; }

uint32_t _VekVarnGetModuleSignature() { return VEK_MODULE3_SIGNATURE; }

VEK_STATUS _VekVarnModuleGlobalHook() { return VEK_SUCCESS; }

// A device whose information cannot be read counts as not special.
BOOLEAN _VekVarnIsSpecialDevice(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    VEK_DEVICE device = {};
    if (VekGetDeviceInformation(*location, &device) != VEK_SUCCESS) return FALSE;
    for (uint16_t id : kSpecialDeviceIds) {
        if (device.DeviceId == id) return TRUE;
    }
    return FALSE;
}

VEK_STATUS _VekVarnGetBrandingStringByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length) {
    return VekCopyBrandingStringByIds(ids, buffer, length, Global_Module3AdapterLookupTable, VEK_MODULE3_LOOKUP_ROWS);
}

// Reads configuration space even for a virtual-function location.
VEK_STATUS _VekVarnGetMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type) {
    if (mac_type == nullptr || location == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = 0;
    PCI_DEVICE header = {};
    const VEK_STATUS status = VekReadPciConfigSpace(*location, &header, 16);
    // The decoding reaches Dword[11], so the read above must cover at least that far. An unknown
    // device still answers VEK_SUCCESS with a MAC type of 0; on a failed read the type stays 0 as
    // well.
    if (status == VEK_SUCCESS) *mac_type = _VekVarnGetMacTypeFromPci(&header);
    return status;
}

BOOLEAN _VekVarnIsDeviceSupportedByIds(const VEK_DEVICE_IDS* ids) {
    if (ids == nullptr) return FALSE;
    // Putting the IDs into header form lets this path use the same decoding as a header read from
    // the bus.
    const PCI_DEVICE header = VekModuleHeaderOfIds(*ids);
    return _VekVarnIsMacTypeKnown(&header);
}

BOOLEAN _VekVarnIsDeviceSupportedByLocation(const VEK_DEVICE_LOCATION* location) {
    if (location == nullptr) return FALSE;
    // A VF location the PF's scan made belongs to the module it names;
    // nothing answers at its routing ID on the bus.
    if (_VekVarnIsVirtualLocation(location)) {
        // The module index is stored low byte first: bytes 3 and 0 make 3, which is this module.
        return (location->Extended[8] | location->Extended[9] << 8) == kModuleIndex ? TRUE : FALSE;
    }
    PCI_DEVICE header = {};
    if (!VekReadClaimHeader(location, &header)) return FALSE;
    return _VekVarnIsMacTypeKnown(&header);
}

VEK_STATUS _VekVarnGetBrandingStringByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length) {
    // The claim is tested before the table lookup, so a foreign device gets the wrong-module
    // status and not a name from this table.
    if (!_VekVarnIsDeviceSupportedByLocation(location)) return VEK_VARN_WRONG_MODULE;
    return VekGetBrandingStringFromTable(location, buffer, length, Global_Module3AdapterLookupTable,
                                         VEK_MODULE3_LOOKUP_ROWS);
}

// A virtual-function location opens through its parent PF.
VEK_STATUS _VekVarnInitializeAdapterByLocation(const VEK_DEVICE_LOCATION* location, VEK_DEVICE* device,
                                               VEK_ADAPTER_HANDLE* handle, uint32_t init_flags) {
    if (!_VekVarnIsDeviceSupportedByLocation(location)) return VEK_VARN_WRONG_MODULE;
    // Must come before the ordinary path, which is meant for physical functions. The claim test
    // above has already matched the module index of such a location.
    if (_VekVarnIsVirtualLocation(location)) return _VekVarnVirtInitializeAdapter(*location, device, handle, init_flags);
    return _VekVarnInitializeAdapter(*location, device, handle, init_flags);
}

}  // extern "C"

