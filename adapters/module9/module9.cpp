// Module 9: the programmable 100-gigabit family's entry into the module
// registry, the device it claims and its branding table. The one device is
// vendor 0x8086, device 0x15FE (MAC code 0x90001).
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
    return MerxClassifyScratch<zaff_hw>(header, _VekZaffGetMacTypeFromSharedCode);
}

VEK_MAC_TYPE _VekZaffGetMacTypeFromSharedCode(zaff_hw* hw) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering %s\n", "_VekZaffGetMacTypeFromSharedCode");
    hw->mac_type = 0;
    if (hw->vendor_id != 0x8086) return 0;
    (void)zaff_set_mac_type(hw);
    return hw->mac_type == 1 ? uint32_t{VEK_MAC_ZAFF} : 0u;
}

BOOLEAN _VekZaffIsPciDeviceSupported(const PCI_DEVICE* header) {
    return _VekZaffGetMacTypeFromPci(header) != 0 ? TRUE : FALSE;
}

BOOLEAN _VekZaffSetAdapterMacType(VEK_ADAPTER_HANDLE handle) {
    const PCI_DEVICE header = MerxEntryHeaderOfAdapter(handle);
    handle->MacType = _VekZaffGetMacTypeFromPci(&header);
    return handle->MacType != 0 ? TRUE : FALSE;
}

}  // extern "C"

MERX_DEFINE_MODULE_ENTRIES(Zaff, VEK_MODULE9_SIGNATURE, FALSE, Global_Module9AdapterLookupTable,
                           VEK_MODULE9_LOOKUP_ROWS, _VekZaffGetMacTypeFromPci)
