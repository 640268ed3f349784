// Module 7: the 100-gigabit family's entry into the module registry, the
// devices it claims and its branding table.
//
// A device is claimed when the shared code knows its IDs: vendor 0x8086 and
// a device ID of the shared code's MAC types 1 and 2 (MAC code 0x70001) or
// 3 (0x70002).
#include <cstring>
#include <iterator>

#include "merx_entries.h"
#include "merx_i.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "vek_module_entry.h"
#include "vek_modules.h"

extern "C" {

// Answers the registry's questions about one device: whether this family claims it, which MAC code
// it gets and what name it carries. Claims and MAC lookups first put the device's IDs into a PCI
// header, taken from given IDs, an adapter handle or configuration space, and hand it to a
// classifier; a non-zero MAC code is the claim. The table only supplies names and decides no
// claim. The MerxEntry functions take classifier and table as arguments, so they hold no knowledge
// of one family and keep no state between calls.
constexpr VEK_ADAPTER_LOOKUP_ENTRY Global_Module7AdapterLookupTable[VEK_MODULE7_LOOKUP_ROWS] = {
    {0x8086, 0x1888, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 FPGA 100 Gigabit Network Adapter", "M100F"},
    {0x8086, 0x188A, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 100 Gigabit Network Connection", "M100"},
    {0x8086, 0x188B, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 100 Gigabit Network Connection", "M100"},
    {0x8086, 0x188C, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 100 Gigabit Network Connection", "M100"},
    {0x8086, 0x188D, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 100 Gigabit Network Connection", "M100"},
    {0x8086, 0x188E, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 100 Gigabit Network Connection", "M100"},
    {0x8086, 0x1890, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 SFP 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1891, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 SFP 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1892, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 SFP 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1893, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 SFP 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1894, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 SFP 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1896, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Multi-Port Switch Network Connection", "M100S"},
    {0x8086, 0x18E4, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Development 100 Gigabit Network Adapter", "M100"},
    {0x8086, 0x18ED, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Development 100 Gigabit Network Adapter", "M100"},
    {0x8086, 0xF0A5, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 FPGA 100 Gigabit Network Adapter", "M100F"},
    {0x8086, 0x1590, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 FPGA 100 Gigabit Network Adapter", "M100F"},
    {0x8086, 0x1591, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 100 Gigabit Network Connection", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0001, VEK_ANY_REVISION, 0, 0, "M100 Dual Port 100 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0002, VEK_ANY_REVISION, 0, 0, "M100 Single Port 100 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0003, VEK_ANY_REVISION, 0, 0, "M100 Dual Port 100 Gigabit OCP Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0004, VEK_ANY_REVISION, 0, 0, "M100 Single Port 100 Gigabit OCP Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "M100 Quad Port 25 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0006, VEK_ANY_REVISION, 0, 0, "M100 Dual Port 25 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0007, VEK_ANY_REVISION, 0, 0, "M100 Quad Port 25 Gigabit OCP Adapter", "M100"},
    {0x8086, 0x1592, 0x8086, 0x0008, VEK_ANY_REVISION, 0, 0, "M100 Dual Port 25 Gigabit OCP Adapter", "M100"},
    {0x8086, 0x1592, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 100 Gigabit Network Adapter", "M100"},
    {0x8086, 0x1593, 0x8086, 0x0005, VEK_ANY_REVISION, 0, 0, "M100 Quad Port 25 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1593, 0x8086, 0x0006, VEK_ANY_REVISION, 0, 0, "M100 Dual Port 25 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1593, 0x8086, 0x0007, VEK_ANY_REVISION, 0, 0, "M100 Quad Port 25 Gigabit OCP Adapter", "M100"},
    {0x8086, 0x1593, 0x8086, 0x0008, VEK_ANY_REVISION, 0, 0, "M100 Dual Port 25 Gigabit OCP Adapter", "M100"},
    {0x8086, 0x1593, 0x8086, 0x0009, VEK_ANY_REVISION, 0, 0, "M100 Single Port 25 Gigabit Server Adapter", "M100"},
    {0x8086, 0x1593, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Adapter", "M100"},
    {0x8086, 0x1594, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Quad Port 25 Gigabit Network Adapter", "M100"},
    {0x8086, 0x1595, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 Backplane 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1598, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x1599, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x159A, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x159B, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x159C, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Connection", "M100"},
    {0x8086, 0x159D, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0, 0, "M100 25 Gigabit Network Connection", "M100"},
    {VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_ID, VEK_ANY_REVISION, 0xFF, 0, "100 Gigabit Network Adapter", ""},
};
// Rows naming a subsystem stand before the wildcard row of the same device: 0x1592 with subsystem
// 0x8086:0x0002 has its own name, and other subsystems are left to the 0x1592 wildcard row. Keep
// that order for a search that stops at its first match, and keep the all-wildcard row last. The
// constant is also the array's bound, so raise it with each new row: one initialiser too many does
// not compile, one too few leaves a zero-filled row at the end.
static_assert(std::size(Global_Module7AdapterLookupTable) == VEK_MODULE7_LOOKUP_ROWS, "41 branding rows");

// The shared code classifies a scratch structure holding the header's IDs.
VEK_MAC_TYPE _VekMerxGetMacTypeFromPciDevice(const PCI_DEVICE* header) {
    // The lambda runs on a temporary merx_hw, so a device can be classified before any adapter
    // exists for it.
    return MerxClassifyScratch<merx_hw>(header, [](merx_hw* hw) -> VEK_MAC_TYPE {
        // An ID the shared code refuses becomes 0, the value the callers here read as "not this
        // family".
        if (merx_set_mac_type(hw) != MERX_SUCCESS) return 0;
        // Two shared-code types fold into one MAC code, so code that sees only the MAC code cannot
        // tell the FPGA from the multi-port part.
        if (hw->mac_type == MERX_MAC_FPGA || hw->mac_type == MERX_MAC_MULTI_PORT) return VEK_MAC_MERX_1;
        // A type the shared code accepts but this mapping does not list also yields 0 and is not
        // claimed. The cast gives both arms of the conditional the same unsigned type.
        return hw->mac_type == MERX_MAC_GENERIC ? uint32_t{VEK_MAC_MERX_2} : 0u;
    });
}

BOOLEAN _VekMerxIsPciDeviceSupported(const PCI_DEVICE* header) {
    return _VekMerxGetMacTypeFromPciDevice(header) != 0 ? TRUE : FALSE;
}

// Works from the IDs already stored in the handle, so these must be filled in before the call.
// MacType is written even when the answer is FALSE, which replaces an earlier value with 0.
BOOLEAN _VekMerxSetAdapterMacType(VEK_ADAPTER_HANDLE handle) {
    const PCI_DEVICE header = MerxEntryHeaderOfAdapter(handle);
    handle->MacType = _VekMerxGetMacTypeFromPciDevice(&header);
    return handle->MacType != 0 ? TRUE : FALSE;
}

}  // extern "C"

// Every device of the family is of the diagnostics' special kind.
MERX_DEFINE_MODULE_ENTRIES(Merx, VEK_MODULE7_SIGNATURE, TRUE, Global_Module7AdapterLookupTable,
                           VEK_MODULE7_LOOKUP_ROWS, _VekMerxGetMacTypeFromPciDevice)

// ---- Entries the three 100-gigabit modules share -------------------------------------------

VEK_STATUS MerxEntryBrandingByIds(const VEK_DEVICE_IDS* ids, char* buffer, uint32_t* length,
                                  const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows) {
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    // The capacity is saved first because the copy may overwrite *length, and the check below
    // needs both values.
    const uint32_t size = *length;
    const VEK_STATUS status = VekCopyBrandingStringByIds(ids, buffer, length, table, rows);
    // A successful copy counts only if the length it leaves is below the capacity passed in. With
    // 32 passed in, 31 coming back is a success, while 32 coming back is reported as
    // VEK_NOT_ENOUGH_SPACE.
    if (status == VEK_SUCCESS && size <= *length) return VEK_NOT_ENOUGH_SPACE;
    return status;
}

// The status tells whether the device could be read, and *mac_type tells whether it is claimed. A
// readable device of another family therefore gives VEK_SUCCESS with a MAC type of 0, so callers
// must look at both.
VEK_STATUS MerxEntryMacTypeByLocation(const VEK_DEVICE_LOCATION* location, VEK_MAC_TYPE* mac_type,
                                      MerxHeaderClassifier classify) {
    // This check comes before the location check so that the output can be cleared first; each
    // later failure then leaves 0 and not the caller's old value.
    if (mac_type == nullptr) return VEK_INVALID_PARAMETER;
    *mac_type = 0;
    if (location == nullptr) return VEK_INVALID_PARAMETER;
    // A configuration read the bus refuses is the caller's answer: the
    // registry then counts the location as no device of this family.
    PCI_DEVICE header = {};
    // The first 16 bytes of a PCI header hold the vendor, device and revision IDs but not the
    // subsystem IDs, which start at offset 0x2C. Those stay 0 from the initialiser, so a
    // classifier used here must not depend on them.
    const VEK_STATUS status = VekReadPciConfigSpace(*location, &header, 16);
    if (status == VEK_SUCCESS) *mac_type = classify(&header);
    return status;
}

// Needs no access to the device: the header is built from the IDs alone.
BOOLEAN MerxEntrySupportedByIds(const VEK_DEVICE_IDS* ids, MerxHeaderClassifier classify) {
    if (ids == nullptr) return FALSE;
    const PCI_DEVICE header = VekModuleHeaderOfIds(*ids);
    return classify(&header) != 0 ? TRUE : FALSE;
}

BOOLEAN MerxEntrySupportedByLocation(const VEK_DEVICE_LOCATION* location, MerxHeaderClassifier classify) {
    PCI_DEVICE header = {};
    // A header that cannot be read counts as unsupported. The BOOLEAN gives no reason, unlike the
    // status of MerxEntryMacTypeByLocation.
    if (!VekReadClaimHeader(location, &header)) return FALSE;
    return classify(&header) != 0 ? TRUE : FALSE;
}

VEK_STATUS MerxEntryBrandingByLocation(const VEK_DEVICE_LOCATION* location, char* buffer, uint32_t* length,
                                       const VEK_ADAPTER_LOOKUP_ENTRY* table, uint32_t rows,
                                       MerxHeaderClassifier classify) {
    // The claim is checked before the table is searched, because the table may end in an
    // all-wildcard row that would give a name to a device of another family. A device whose header
    // cannot be read ends here with the same status.
    if (!MerxEntrySupportedByLocation(location, classify)) return VEK_WRONG_MODULE_FOR_DEVICE;
    return VekGetBrandingStringFromTable(location, buffer, length, table, rows);
}

// The handle is read without a check, so it must be valid. The initialisers go by position:
// vendor, device, subsystem vendor, subsystem, revision.
PCI_DEVICE MerxEntryHeaderOfAdapter(VEK_ADAPTER_HANDLE handle) {
    const VEK_DEVICE_IDS ids = {handle->VendorId, handle->DeviceId, handle->SubsystemVendorId, handle->SubsystemId,
                                handle->RevisionId};
    return VekModuleHeaderOfIds(ids);
}
