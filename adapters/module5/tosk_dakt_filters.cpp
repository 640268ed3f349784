// The module's filter commands and decode table as the 40-gigabit
// diagnostics use them (vek_tosk_dakt.h): always on the main VSI the
// adapter opened with.
#include "shared/tosk_prototype.h"
#include "shared/tosk_type.h"
#include "tosk_i.h"
#include "tosk_private.h"
#include "vek_tosk_dakt.h"

extern "C" {

int32_t _VekToskDaktMacVlanFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN add, void* elements, uint16_t count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || elements == nullptr) return TOSK_ERR_PARAM;
    const auto seid = static_cast<uint16_t>(ToskPrivate(handle)->main_vsi_seid);
    auto* list = static_cast<tosk_aqc_macvlan_element*>(elements);
    return add ? tosk_aq_add_macvlan_filters(hw, seid, list, count, nullptr)
               : tosk_aq_remove_macvlan_filters(hw, seid, list, count, nullptr);
}

int32_t _VekToskDaktCloudFilters(VEK_ADAPTER_HANDLE handle, BOOLEAN add, void* elements, uint8_t count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return TOSK_ERR_PARAM;
    const auto seid = static_cast<uint16_t>(ToskPrivate(handle)->main_vsi_seid);
    return add ? tosk_aq_add_cloud_filters(hw, seid, elements, count)
               : tosk_aq_remove_cloud_filters(hw, seid, elements, count);
}

void _VekToskDaktPacketTypeEntry(uint8_t ptype, uint8_t entry[4]) { tosk_ptype_entry(ptype, entry); }

}  // extern "C"
