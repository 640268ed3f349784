// Module 8: the reduced 100-gigabit family's entry into the module registry,
// the device it claims and its branding table. The one device is the
// simulated 100-gigabit controller, vendor 0x8086, device 0x1694 (MAC code
// 0x80001): the shared code's MAC type 1.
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
    return MerxClassifyScratch<solk_hw>(header, [](solk_hw* hw) -> VEK_MAC_TYPE {
        return solk_set_mac_type(hw) == MERX_SUCCESS && hw->mac_type == SOLK_MAC_SIMULATED ? uint32_t{VEK_MAC_SOLK} : 0u;
    });
}

// Installed in no slot: the module answers these two questions with 0.
uint32_t _VekSolkGetVersion() { return 0; }
VEK_STATUS _VekSolkNoOperation(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

}  // extern "C"

MERX_DEFINE_MODULE_ENTRIES(Solk, VEK_MODULE8_SIGNATURE, FALSE, Global_Module8AdapterLookupTable,
                           VEK_MODULE8_LOOKUP_ROWS, _VekSolkMacTypeFromConfig)
