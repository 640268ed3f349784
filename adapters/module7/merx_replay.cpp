// The recipes' rule lists after a reset and at release: the firmware has
// forgotten every rule while the lists still hold them, so each VSI's rules
// are added again from the replay lists (which the reset path fills from
// the active lists) and build new active lists; the lists are freed by the
// kind of entry their recipe holds. The dumps print the rules of one
// lookup type.
#include <cstddef>
#include <cstring>

#include "merx_os.h"
#include "merx_recipes.h"
#include "merx_rules.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Puts switch rules back through the ordinary add functions, in two ways. merx_replay_vsi_fltrs
// walks each recipe's filt_replay_rules for one VSI handle and leaves the entries in place, so it
// can run for one VSI after another before merx_free_all_replay_rules drops them.
// merx_replay_all_rules takes the filt_rules of the recipes without advanced rules away and adds
// them anew for the VSIs they cover. Both work on copies of the stored rule, narrowed to one VSI
// where the entry held a VSI list. A recipe's adv_rule flag tells which entry type its links
// belong to, so replay and release consult it before turning a link into an entry.
constexpr uint32_t kReplayVlanRecipe = MERX_SW_LKUP_VLAN;
// Value of dflt_vsi_num that makes the default port dump pass over a port.
constexpr uint8_t kReplayNoDefaultVsi = 0xFF;

// Steps back from the embedded list_entry to the start of its entry. The link must sit in a filter
// entry: a list head or an advanced entry's link would give a pointer to unrelated memory.
merx_filter_entry* ReplayFilterOf(merx_list_head* link) {
    return reinterpret_cast<merx_filter_entry*>(reinterpret_cast<uint8_t*>(link) -
                                                offsetof(merx_filter_entry, list_entry));
}
merx_advanced_rule_entry* ReplayAdvancedOf(merx_list_head* link) {
    return reinterpret_cast<merx_advanced_rule_entry*>(reinterpret_cast<uint8_t*>(link) -
                                                       offsetof(merx_advanced_rule_entry, list_entry));
}

// The map is an array of 32-bit words: handle 37 is bit 5 of word 1. A handle of MERX_MAX_VSI or
// more counts as absent, so the array is not read past its end.
bool ReplayMapHas(const merx_vsi_list_map* map, uint16_t handle) {
    return handle < MERX_MAX_VSI && (map->vsi_map[handle / 32] >> (handle % 32) & 1) != 0;
}
// Has no range check of its own; callers test the handle with ReplayMapHas or merx_is_vsi_valid
// first.
void ReplayMapClear(merx_vsi_list_map* map, uint16_t handle) { map->vsi_map[handle / 32] &= ~(1u << (handle % 32)); }

// The search starts after the given handle, so the map can be walked without clearing bits.
// MERX_MAX_VSI, one past the last handle, means that none is left.
uint16_t ReplayNextVsi(const merx_vsi_list_map* map, uint16_t handle) {
    for (uint16_t next = static_cast<uint16_t>(handle + 1); next < MERX_MAX_VSI; ++next) {
        if (ReplayMapHas(map, next)) return next;
    }
    return MERX_MAX_VSI;
}

// The flag has to be the one under which the entries were added: taking an advanced entry for a
// filter entry would compute the wrong start address and lose its lkups allocation.
void ReplayFreeList(merx_sw_recipe* recipe, merx_list_head* list) {
    if (merx_list_empty(list)) return;
    if (recipe->adv_rule) {
        merx_free_advanced_entries(list);
    } else {
        merx_free_filter_entries(list);
    }
}

// A rule copy for one VSI: forward to it, its source its current number
// when the source names a VSI.
void ReplayForVsi(merx_hw* hw, merx_filter_list_entry* copy, uint16_t handle) {
    // The stored number may date from before the reset, so the hardware VSI number is looked up
    // again from the handle, which is the lasting name of the VSI.
    merx_filter_info& f = copy->fltr_info;
    f.fltr_act = MERX_FWD_TO_VSI;
    f.vsi_handle = handle;
    f.fwd_id = merx_get_hw_vsi_num(hw, handle);
    if (f.src_id == MERX_SRC_ID_VSI) f.src = merx_get_hw_vsi_num(hw, handle);
}

// VLAN rules go through their own add function because they work with VSI lists even for a single
// VSI; that is also why the callers keep them off the single-VSI shortcut.
int32_t ReplayAdd(merx_hw* hw, uint32_t recipe, merx_filter_list_entry* copy) {
    return recipe == kReplayVlanRecipe ? merx_add_vlan_rule(hw, copy) : merx_add_filter_rule(hw, recipe, copy);
}

// One replayed filter of the handle.
int32_t ReplayFilter(merx_hw* hw, uint32_t recipe, merx_filter_entry* entry, uint16_t handle) {
    merx_filter_list_entry copy;
    std::memset(&copy, 0, sizeof(copy));
    copy.fltr_info = entry->fltr_info;
    merx_filter_info& f = copy.fltr_info;
    // A filter the handle had alone keeps its stored action, for example a queue or a drop; only a
    // source that names the VSI is refreshed. VLAN rules and filters with several VSIs go on to
    // the map below.
    if (recipe != kReplayVlanRecipe && entry->vsi_count <= 1 && f.vsi_handle == handle) {
        if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
        if (f.src_id == MERX_SRC_ID_VSI) f.src = merx_get_hw_vsi_num(hw, handle);
        return merx_add_filter_rule(hw, recipe, &copy);
    }
    merx_vsi_list_map* map = entry->vsi_list_info;
    // Not an error: the caller offers every entry to every VSI, and one that does not concern this
    // handle is passed over.
    if (map == nullptr || !ReplayMapHas(map, handle)) return MERX_SUCCESS;
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    // A VSI's prune list is shared by its VLAN rules: clearing the VSI in
    // it would drop every VLAN rule of the VSI after the first.
    if (map->ref_cnt <= 1) ReplayMapClear(map, handle);
    ReplayForVsi(hw, &copy, handle);
    return ReplayAdd(hw, recipe, &copy);
}

// One replayed advanced rule of the handle: a rule it had alone, or its
// place in a shared rule, added again as a rule forwarding to it.
int32_t ReplayAdvanced(merx_hw* hw, merx_advanced_rule_entry* entry, uint16_t handle) {
    merx_advanced_rule_info info = entry->rule_info;
    // A list rule concerns the handle only if its map has the bit, and it comes back as a plain
    // forward to that VSI; adding it for the next VSI can then form a shared rule again. Any other
    // action, such as queue or drop, is kept and belongs to the one VSI in vsi_handle.
    if (info.fltr_act == MERX_FWD_TO_VSI_LIST) {
        if (entry->vsi_list_info == nullptr || !ReplayMapHas(entry->vsi_list_info, handle)) return MERX_SUCCESS;
        info.fltr_act = MERX_FWD_TO_VSI;
    } else if (info.vsi_handle != handle) {
        return MERX_SUCCESS;
    }
    info.vsi_handle = handle;
    // The add receives a local copy of the rule info, so the replay entry stays as it was for the
    // next VSI. The null pointer means that no report of recipe and rule id is wanted.
    return merx_add_advanced_rule(hw, entry->lkups, entry->lkups_cnt, &info, nullptr);
}

void ReplayMacLine(merx_hw* hw, const merx_filter_entry& entry, bool with_vlan) {
    const merx_filter_info& f = entry.fltr_info;
    const uint8_t* mac = f.l_data.mac_vlan.mac_addr;
    if (with_vlan) {
        merx_info_print(hw,
                        "\tmac: %02x:%02x:%02x:%02x:%02x:%02x, vlan_id = %d, vsi_count = %d, fw_act_flag = %d, "
                        "lb_en = %d, lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], f.l_data.mac_vlan.vlan_id, entry.vsi_count,
                        f.flag, f.lb_en, f.lan_en, f.fltr_act, f.fltr_rule_id);
    } else {
        merx_info_print(hw,
                        "\tmac: %02x:%02x:%02x:%02x:%02x:%02x, vsi_count = %d, fw_act_flag = %d, lb_en = %d, "
                        "lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], entry.vsi_count, f.flag, f.lb_en, f.lan_en,
                        f.fltr_act, f.fltr_rule_id);
    }
}

void ReplayPrintEntry(merx_hw* hw, uint32_t lkup_type, const merx_filter_entry& entry) {
    const merx_filter_info& f = entry.fltr_info;
    switch (lkup_type) {
    case MERX_SW_LKUP_ETHERTYPE:
        merx_info_print(hw,
                        "\tethertype = %d, vsi_count = %d, fw_act_flag = %d, lb_en = %d, lan_en = %d, "
                        "filt_act = %d, filt_rule_id = %d\n",
                        f.l_data.ethertype.ethertype, entry.vsi_count, f.flag, f.lb_en, f.lan_en, f.fltr_act,
                        f.fltr_rule_id);
        break;
    case MERX_SW_LKUP_MAC: ReplayMacLine(hw, entry, false); break;
    case MERX_SW_LKUP_MAC_VLAN:
    case MERX_SW_LKUP_PROMISC: ReplayMacLine(hw, entry, true); break;
    // The list id printed is the low ten bits of fwd_id, whatever the action is; it names a VSI
    // list only when the rule forwards to one.
    case MERX_SW_LKUP_VLAN:
        merx_info_print(hw,
                        "\tvlan_id = %d, vsi_count = %d, vsi_list_id = %d, fw_act_flag = %d, filt_act = %d, "
                        "lb_en = %d, lan_en = %d, filt_rule_id = %d\n",
                        f.l_data.vlan.vlan_id, entry.vsi_count, f.fwd_id & 0x3FF, f.flag, f.fltr_act, f.lb_en,
                        f.lan_en, f.fltr_rule_id);
        break;
    case MERX_SW_LKUP_ETHERTYPE_MAC: {
        const uint8_t* mac = f.l_data.ethertype_mac.mac_addr;
        merx_info_print(hw,
                        "mac: %02x:%02x:%02x:%02x:%02x:%02x, ethertype = %d, vsi_count = %d, fw_act_flag = %d, "
                        "lb_en = %d, lan_en = %d, filt_act = %d, filt_rule_id = %d\n",
                        mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], f.l_data.ethertype_mac.ethertype,
                        entry.vsi_count, f.flag, f.lb_en, f.lan_en, f.fltr_act, f.fltr_rule_id);
        break;
    }
    default: break;
    }
}

}  // namespace

extern "C" {

// Empties the list but leaves its head usable, so the head may live in a recipe or on the stack.
// The VSI list map an entry points to can be shared with other entries and is left alone.
void merx_free_filter_entries(merx_list_head* list) {
    while (!merx_list_empty(list)) {
        merx_list_head* link = merx_list_del(list->next);
        VEK_FREE(ReplayFilterOf(link));
    }
}

// The header copy goes first, since the entry holds the only pointer used to reach it.
void merx_free_advanced_entries(merx_list_head* list) {
    while (!merx_list_empty(list)) {
        merx_advanced_rule_entry* entry = ReplayAdvancedOf(merx_list_del(list->next));
        VEK_FREE(entry->lkups);
        VEK_FREE(entry);
    }
}

// Without switch data or a recipe list there is nothing to free, so this may be called for
// hardware that was never fully set up.
void merx_free_all_replay_rules(merx_hw* hw) {
    if (hw->switch_data == nullptr || hw->switch_data->recp_list == nullptr) return;
    for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
        merx_sw_recipe* recipe = &hw->switch_data->recp_list[i];
        ReplayFreeList(recipe, &recipe->filt_replay_rules);
    }
}

void merx_free_all_active_rules(merx_hw* hw) {
    if (hw->switch_data == nullptr || hw->switch_data->recp_list == nullptr) return;
    for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
        merx_sw_recipe* recipe = &hw->switch_data->recp_list[i];
        ReplayFreeList(recipe, &recipe->filt_rules);
    }
}

// Needs switch_data and its recipe list to exist. The first failing rule ends the replay for this
// VSI: rules added before it stay, and the later ones are not tried.
int32_t merx_replay_vsi_fltrs(merx_hw* hw, uint16_t handle) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_replay_vsi_fltrs\n");
    for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
        merx_sw_recipe* recipe = &hw->switch_data->recp_list[i];
        merx_list_head* list = &recipe->filt_replay_rules;
        for (merx_list_head* link = list->next; link != list; link = link->next) {
            const int32_t status = recipe->adv_rule ? ReplayAdvanced(hw, ReplayAdvancedOf(link), handle)
                                                    : ReplayFilter(hw, i, ReplayFilterOf(link), handle);
            if (status != MERX_SUCCESS) return status;
        }
    }
    return MERX_SUCCESS;
}

int32_t merx_replay_all_rules(merx_hw* hw) {
    for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
        merx_sw_recipe* recipe = &hw->switch_data->recp_list[i];
        // Advanced recipes are skipped, because their entries have another layout and the code
        // below reads each link as a filter entry.
        if (recipe->adv_rule || merx_list_empty(&recipe->filt_rules)) continue;
        merx_list_head held;
        merx_init_list_head(&held);
        merx_acquire_lock(&recipe->filt_rule_lock);
        // The old entries move to a local list and filt_rules becomes empty before anything is
        // added. Otherwise the adds would meet the old entries as existing rules, and the walk
        // could run into the ones just added.
        merx_list_replace_init(&recipe->filt_rules, &held);
        merx_release_lock(&recipe->filt_rule_lock);
        for (merx_list_head* link = held.next; link != &held; link = link->next) {
            merx_filter_entry* entry = ReplayFilterOf(link);
            merx_filter_list_entry copy;
            std::memset(&copy, 0, sizeof(copy));
            copy.fltr_info = entry->fltr_info;
            int32_t status = MERX_SUCCESS;
            // One VSI and no VLAN: the rule is added as stored. All others are split into one add
            // per VSI in the map.
            if (i != kReplayVlanRecipe && entry->vsi_count <= 1) {
                status = merx_add_filter_rule(hw, i, &copy);
            } else if (entry->vsi_list_info != nullptr) {
                // A map shared by several rules (a VSI's VLANs) is walked, not emptied.
                merx_vsi_list_map* map = entry->vsi_list_info;
                const bool shared = map->ref_cnt > 1;
                // An unshared map loses each VSI before its add, and the next one is again the
                // first left. With VSIs 2 and 5 the map goes from {2, 5} to {5} to empty. A shared
                // map keeps its bits, because the next rule using it has to find the same VSIs,
                // and is walked by handle instead.
                for (uint16_t handle = merx_first_vsi_in_map(map);
                     status == MERX_SUCCESS && merx_is_vsi_valid(hw, handle);
                     handle = shared ? ReplayNextVsi(map, handle) : merx_first_vsi_in_map(map)) {
                    if (!shared) ReplayMapClear(map, handle);
                    // The copy is taken afresh for each VSI, so nothing the previous add wrote
                    // into it carries over.
                    copy.fltr_info = entry->fltr_info;
                    ReplayForVsi(hw, &copy, handle);
                    status = ReplayAdd(hw, i, &copy);
                }
            }
            if (status != MERX_SUCCESS) {
                // An error drops the whole held list, including entries not yet added, and leaves
                // the remaining recipes untouched.
                merx_free_filter_entries(&held);
                return status;
            }
        }
        merx_free_filter_entries(&held);
    }
    return MERX_SUCCESS;
}

void merx_print_lookup_rules(merx_hw* hw, uint32_t lkup_type) {
    switch (lkup_type) {
    case MERX_SW_LKUP_ETHERTYPE: merx_info_print(hw, "\tDump Ethertype hash list of lookup type %d\n", lkup_type); break;
    case MERX_SW_LKUP_MAC: merx_info_print(hw, "\tDump MAC hash list of lookup type %d\n", lkup_type); break;
    case MERX_SW_LKUP_MAC_VLAN: merx_info_print(hw, "\tDump MAC VLAN hash list of lookup type %d\n", lkup_type); break;
    case MERX_SW_LKUP_PROMISC:
        merx_info_print(hw, "\tDump Promisc/Promisc VLAN mode hash list of lookup type %d\n", lkup_type);
        merx_info_print(hw, "\tNote: Ignore VLAN in case of Promisc only lookup type & ignore MAC in case of Promisc "
                            "VLAN lookup type\n");
        break;
    case MERX_SW_LKUP_VLAN: merx_info_print(hw, "\tDump VLAN hash list of lookup type %d\n", lkup_type); break;
    case MERX_SW_LKUP_ETHERTYPE_MAC:
        merx_info_print(hw, "\tDump Ethertype MAC hash list of lookup type %d\n", lkup_type);
        break;
    // Default port rules are read from the port array, not from a recipe list, so this case
    // returns before the list walk.
    case MERX_SW_LKUP_DFLT_PORT:
        merx_info_print(hw, "\tDefault VSI per logical port filters (lookup type %d, filter act = %d)\n", 10, 0);
        for (unsigned i = 0; hw->ports != nullptr && i < hw->port_count; ++i) {
            const merx_port_info& port = hw->ports[i];
            if (port.dflt_vsi_num == kReplayNoDefaultVsi) continue;
            merx_info_print(hw, "\tport[%2d]: dflt_vsi_num = %3d, filt_rule_id = %d\n", i, port.dflt_vsi_num,
                            port.dflt_vsi_rule_id);
        }
        return;
    default: merx_info_print(hw, "\tDump for this lookup type hasn't been implemented yet\n"); return;
    }
    // The lookup type doubles as the recipe index. Only types named in the switch get here, which
    // keeps the index within the list; the lock is held for the whole walk so that entries cannot
    // go away while they are printed.
    merx_sw_recipe* recipe = &hw->switch_data->recp_list[lkup_type];
    merx_acquire_lock(&recipe->filt_rule_lock);
    for (merx_list_head* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
        ReplayPrintEntry(hw, lkup_type, *ReplayFilterOf(link));
    }
    merx_release_lock(&recipe->filt_rule_lock);
}

}  // extern "C"
