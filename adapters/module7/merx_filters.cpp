// The 100-gigabit switch rules: the records of the add, update and remove
// commands, VSI lists, and the filter manager on top of them (MAC, MAC+VLAN,
// VLAN, ethertype, promiscuous and default-VSI rules, large actions). Each
// filter lives in the active list of the recipe of its lookup type; a rule
// that several VSIs share forwards to a VSI list, whose members the list's
// map records by VSI handle.
#include <cstddef>
#include <cstring>

#include "merx_controlq.h"
#include "merx_os.h"
#include "merx_rules.h"
#include "merx_setup.h"
#include "merx_switch.h"
#include "merx_type.h"

namespace {

// Marks "no large action" and "no marker" in a filter entry. Because the value is reserved,
// merx_add_mac_marker refuses it as a marker and merx_add_mac_counter gives back an allocated
// index that equals it.
constexpr uint16_t kNone16 = 0xFFFF;
constexpr uint8_t kNoCounter = 0xFF;
constexpr uint32_t kRulesPerCommand = 128;  // 4096 bytes of 32-byte records
// Starting bytes of the header a rule matches on. merx_build_sw_rule overwrites bytes 0 to 5 with
// the MAC, 12 and 13 with the ethertype and 14 and 15 with the VLAN ID, each only when the lookup
// type carries that field, so the other positions keep these values.
constexpr uint8_t kHeaderTemplate[16] = {0x02, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0x81, 0x00, 0x00, 0x00};
constexpr uint16_t kMaxVlanId = 0xFFF;

// Single-action word bits.
constexpr uint32_t kActValid = 0x20000;
// Bit 14, directly above a 10-bit VSI or list number shifted left by 4 (bits 4 to 13). Queue
// numbers are 11 bits wide and reach into bit 14 themselves, so this flag has its meaning only in
// the VSI forwarding actions.
constexpr uint32_t kActVsiList = 0x4000;
constexpr uint32_t kActQueue = 0x1;
constexpr uint32_t kActDrop = 0x60000;
constexpr uint32_t kActLoopback = 0x4;
constexpr uint32_t kActLan = 0x8;
constexpr uint32_t kActVlanPrune = 0x18002;
constexpr uint32_t kActLargeAction = 0x2;
// Large-action words.
constexpr uint32_t kLgActForward = 0x10000;
// Bit 13, directly above the 10-bit number that LargeForward shifts left by 3 (bits 3 to 12).
constexpr uint32_t kLgActForwardList = 0x2000;
constexpr uint32_t kLgActFixed = 0xD;
// The marker is ORed in shifted left by 3. Its 16 bits take bits 3 to 18, between the low three
// bits and bits 19 to 21 of this constant, so no marker value can disturb them.
constexpr uint32_t kLgActMarker = 0x380005;
constexpr uint32_t kLgActCounter = 0x7;

// Steps back from an embedded list link to the structure that holds it. The offset must be that of
// the link field within T, and the link must not be a list head, since a head has no such
// structure around it.
template <class T>
T* Owner(merx_list_head* link, size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(link) - offset);
}
merx_filter_entry* EntryOf(merx_list_head* link) {
    return Owner<merx_filter_entry>(link, offsetof(merx_filter_entry, list_entry));
}
merx_filter_list_entry* ListEntryOf(merx_list_head* link) {
    return Owner<merx_filter_list_entry>(link, offsetof(merx_filter_list_entry, list_entry));
}

// Frees the elements of a filter list the collectors built.
void FreeFilterList(merx_list_head* list) {
    while (!merx_list_empty(list)) {
        // The link is taken out of the list before its memory goes, so the next read of list->next
        // does not touch a freed element. The head belongs to the caller and is left empty, ready
        // for reuse.
        merx_list_head* link = list->next;
        merx_list_del(link);
        VEK_FREE(ListEntryOf(link));
    }
}

// The lookup type is the array index as it stands, with no range check, so a caller must pass a
// type that has a recipe of its own.
merx_sw_recipe* Recipe(merx_hw* hw, uint32_t lkup_type) { return &hw->switch_data->recp_list[lkup_type]; }

bool MapHas(const merx_vsi_list_map* map, uint16_t handle) {
    // One bit for each VSI handle, 32 to a word: handle 37 is bit 5 of word 1. A handle outside
    // the map counts as not a member, so callers may ask about one they have not checked.
    return handle < MERX_MAX_VSI && (map->vsi_map[handle / 32] >> (handle % 32) & 1) != 0;
}
// Unlike MapHas, this and MapClear do not check the range. Handles must be validated first, which
// merx_set_vsi_list_members does before a map is created or changed.
void MapSet(merx_vsi_list_map* map, uint16_t handle) { map->vsi_map[handle / 32] |= 1u << (handle % 32); }
void MapClear(merx_vsi_list_map* map, uint16_t handle) { map->vsi_map[handle / 32] &= ~(1u << (handle % 32)); }

// The lowest bit of the first byte marks a group address, so broadcast counts as multicast here
// too. Code that has to tell the two apart must test for broadcast first, as PromiscBits does.
bool IsMulticast(const uint8_t* mac) { return (mac[0] & 1) != 0; }

// The MAC a lookup type carries, or none.
const uint8_t* MacOf(const merx_filter_info& f) {
    switch (f.lkup_type) {
    case MERX_SW_LKUP_MAC:
    case MERX_SW_LKUP_MAC_VLAN:
    case MERX_SW_LKUP_PROMISC:
    case MERX_SW_LKUP_PROMISC_VLAN: return f.l_data.mac.mac_addr;
    case MERX_SW_LKUP_ETHERTYPE_MAC: return f.l_data.ethertype_mac.mac_addr;
    default: return nullptr;
    }
}

bool HasVlan(uint32_t lkup_type) {
    return lkup_type == MERX_SW_LKUP_MAC_VLAN || lkup_type == MERX_SW_LKUP_VLAN || lkup_type == MERX_SW_LKUP_PROMISC_VLAN;
}

uint16_t VlanOf(const merx_filter_info& f) {
    // MAC+VLAN and promiscuous VLAN rules both keep the ID in the mac_vlan member. The result
    // means something only for the types HasVlan accepts.
    return f.lkup_type == MERX_SW_LKUP_VLAN ? f.l_data.vlan.vlan_id : f.l_data.mac_vlan.vlan_id;
}

// Returns an entry that is in no list yet and that the caller owns until it links it. The filter
// data is copied, so the caller's list element may go away afterwards. Zero filling leaves
// vsi_list_info null, which means the entry has no VSI list. Null is returned without memory.
merx_filter_entry* NewEntry(const merx_filter_info& f) {
    auto* entry = static_cast<merx_filter_entry*>(VEK_ALLOCATE(sizeof(merx_filter_entry)));
    if (entry == nullptr) return nullptr;
    std::memset(entry, 0, sizeof(*entry));
    entry->fltr_info = f;
    entry->vsi_count = 1;
    // Zero would read as large action 0, marker 0 and counter 0, so the "none" marks have to be
    // written after the zero fill.
    entry->lg_act_idx = kNone16;
    entry->sw_marker_id = kNone16;
    entry->counter_index = kNoCounter;
    return entry;
}

// Sends one 16-byte remove record for the rule.
int32_t RemoveRuleRecord(merx_hw* hw, merx_filter_info* f) {
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    // For the remove opcode the builder takes only fltr_rule_id from the filter, so that field
    // must hold the ID the switch gave when the rule was added.
    merx_build_sw_rule(hw, f, &record, merx_aqc_opc_remove_sw_rules);
    return merx_aq_sw_rules(hw, &record, MERX_SW_RULE_RX_TX_NO_HDR_SIZE, 1, merx_aqc_opc_remove_sw_rules);
}

// The large action's first word: forward to the entry's VSI or its list.
uint32_t LargeForward(const merx_filter_entry& entry) {
    // Forwarding to VSI 5 gives 5 << 3 | 0x10000 = 0x10028, and forwarding to VSI list 5 gives
    // 0x12028. The word is a snapshot of the entry's target, so it must be sent again when the
    // target changes.
    uint32_t word = uint32_t(entry.fltr_info.fwd_id & 0x3FF) << 3 | kLgActForward;
    if (entry.fltr_info.fltr_act == MERX_FWD_TO_VSI_LIST) word |= kLgActForwardList;
    return word;
}

// A large action of `words` followed by the entry's lookup record pointing
// at it, sent as two update records.
int32_t SendLargeAction(merx_hw* hw, merx_filter_entry* entry, uint16_t index, const uint32_t* words,
                        uint16_t count) {
    // The large action comes first and is as long as its word count needs: three words take the
    // head plus 12 bytes. The lookup record starts right behind it, at head_bytes.
    const uint16_t head_bytes = static_cast<uint16_t>(sizeof(merx_sw_rule_head) + 4u * count);
    const uint16_t size = static_cast<uint16_t>(head_bytes + MERX_SW_RULE_RX_TX_ETH_HDR_SIZE);
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(buffer, 0, size);
    const merx_sw_rule_head head = {MERX_AQC_SW_RULES_T_LG_ACT, 0, index, count};
    std::memcpy(buffer, &head, sizeof(head));
    std::memcpy(buffer + sizeof(head), words, 4u * count);
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    merx_build_sw_rule(hw, &entry->fltr_info, &record, merx_aqc_opc_update_sw_rules);
    // The builder has just written a plain forwarding action into the record. It is replaced by a
    // reference to the large action, which does the forwarding instead: index 5 gives 5 << 4 | 2 =
    // 0x52. The mask leaves 13 bits for the index.
    record.act = uint32_t(index & 0x1FFF) << 4 | kActLargeAction;
    // The builder sets the index only for removals, so an update has to name its target itself.
    // The rule keeps its ID and only its action changes.
    record.index = entry->fltr_info.fltr_rule_id;
    std::memcpy(buffer + head_bytes, &record, sizeof(record));
    // Both records travel in one command, hence the count of 2 with the combined size.
    const int32_t status = merx_aq_sw_rules(hw, buffer, size, 2, merx_aqc_opc_update_sw_rules);
    VEK_FREE(buffer);
    return status;
}

// Walks a caller's list with `one` for each element of the accepted lookup
// types, storing each status and stopping at the first error.
template <class Each>
int32_t WalkList(merx_hw* hw, merx_list_head* list, uint32_t type_a, uint32_t type_b, bool adding, Each one) {
    // An empty list is a success. After an error the elements already handled stay applied and the
    // later ones keep their old status, so a caller can tell from the status fields how far the
    // walk came.
    if (hw == nullptr || list == nullptr) return MERX_ERR_INVALID_PARAM;
    // The step to the next link happens after the callback has run, so the callback must neither
    // unlink nor free the element it is given.
    for (merx_list_head* link = list->next; link != list; link = link->next) {
        merx_filter_list_entry* element = ListEntryOf(link);
        const uint32_t type = element->fltr_info.lkup_type;
        if (type != type_a && type != type_b) return MERX_ERR_INVALID_PARAM;
        // merx_lookup_rule compares the flag as well, so added rules are stored with the transmit
        // flag. A removal does not set it: the element must already carry the flag its rule was
        // stored with.
        if (adding) element->fltr_info.flag = MERX_FLTR_TX;
        element->status = one(element);
        if (element->status != MERX_SUCCESS) return element->status;
    }
    return MERX_SUCCESS;
}

uint8_t PromiscBits(const merx_filter_info& f) {
    const bool tx = f.flag == MERX_FLTR_TX;
    const uint8_t* mac = f.l_data.mac.mac_addr;
    uint8_t bits = 0;
    // Broadcast is tested before multicast because 0xFF also has the group bit set. The first two
    // bytes are enough to recognise the broadcast address that merx_set_vsi_promisc stores.
    if (mac[0] == 0xFF && mac[1] == 0xFF) {
        bits = tx ? MERX_PROMISC_BCAST_TX : MERX_PROMISC_BCAST_RX;
    } else if (!IsMulticast(mac)) {
        bits = tx ? MERX_PROMISC_UCAST_TX : MERX_PROMISC_UCAST_RX;
    } else {
        bits = tx ? MERX_PROMISC_MCAST_TX : MERX_PROMISC_MCAST_RX;
    }
    // The VLAN bit is added to the packet bit in the same direction: a transmit rule for multicast
    // with VLAN 5 gives MERX_PROMISC_MCAST_TX together with MERX_PROMISC_VLAN_TX.
    if (f.l_data.mac_vlan.vlan_id != 0) bits |= tx ? MERX_PROMISC_VLAN_TX : MERX_PROMISC_VLAN_RX;
    return bits;
}

int32_t GetPromisc(merx_hw* hw, uint16_t handle, uint8_t* mask, uint16_t* vlan_id, uint32_t lkup_type) {
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    *vlan_id = 0;
    *mask = 0;
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    merx_acquire_lock(&recipe->filt_rule_lock);
    for (merx_list_head* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
        merx_filter_entry* entry = EntryOf(link);
        // The mask gathers the bits of all the rules that reach the VSI, whether directly or
        // through a VSI list it is a member of. With no such rule it stays 0.
        if (merx_rule_serves_vsi(entry, handle)) *mask |= PromiscBits(entry->fltr_info);
    }
    merx_release_lock(&recipe->filt_rule_lock);
    return MERX_SUCCESS;
}

// Adds the MAC filter a counter or marker goes on, as the one element of
// `list`; one that exists already is kept. `added` says whether this call
// added it, so that a failure later can take it out again.
int32_t AddActionFilter(merx_hw* hw, const merx_filter_info* f_info, merx_list_head* list,
                        merx_filter_list_entry* element, bool* added) {
    // The head and the element both live in the caller's frame and stay linked after the return,
    // so the same list can be handed to merx_remove_mac_fltrs to undo the addition.
    merx_init_list_head(list);
    std::memset(element, 0, sizeof(*element));
    element->fltr_info = *f_info;
    merx_list_add_tail(&element->list_entry, list);
    // This call also completes the element: it sets the transmit flag, the source and the hardware
    // VSI number, which the lookup in AttachToMacFilter then relies on.
    const int32_t status = merx_add_mac_fltrs(hw, list);
    *added = status == MERX_SUCCESS;
    return status == MERX_ERR_ALREADY_EXISTS ? MERX_SUCCESS : status;
}

// Puts a counter or marker on the rule of the MAC filter `f_info` names:
// `attach` runs on the rule under the recipe's lock, and a filter this call
// added is taken out again when it fails.
template <typename Attach>
int32_t AttachToMacFilter(merx_hw* hw, const merx_filter_info* f_info, Attach&& attach) {
    merx_list_head list;
    merx_filter_list_entry element;
    bool added = false;
    int32_t status = AddActionFilter(hw, f_info, &list, &element, &added);
    if (status != MERX_SUCCESS) return status;
    merx_sw_recipe* recipe = Recipe(hw, MERX_SW_LKUP_MAC);
    merx_acquire_lock(&recipe->filt_rule_lock);
    // The lookup goes by the element and not by f_info, because only the element has been given
    // the transmit flag that merx_lookup_rule compares.
    merx_filter_entry* entry = merx_lookup_rule(hw, MERX_SW_LKUP_MAC, &element.fltr_info);
    // The lock was free between the addition and this lookup, so the rule may be gone by now. The
    // callback runs with the lock held and must not call functions that take the recipe's lock
    // themselves.
    status = entry == nullptr ? MERX_ERR_BAD_PTR : attach(*entry);
    merx_release_lock(&recipe->filt_rule_lock);
    // The removal takes the recipe's lock itself, so it comes after the release. Its own result is
    // dropped and the caller gets the error of the attachment.
    if (status != MERX_SUCCESS && added) (void)merx_remove_mac_fltrs(hw, &list);
    return status;
}

}  // namespace

extern "C" {

// ---- Rule records and VSI lists -------------------------------------------------------------

int32_t merx_aq_sw_rules(merx_hw* hw, void* buffer, uint16_t buffer_size, uint16_t count, uint16_t opcode) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_sw_rules\n");
    // The accepted opcodes are one numeric range from add to remove, with update between them.
    if (opcode < merx_aqc_opc_add_sw_rules || opcode > merx_aqc_opc_remove_sw_rules) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    desc.param0 = count;
    // The buffer carries data both ways: after an add command the callers read the ID of the new
    // rule from the index field of each record. The buffer must therefore stay valid and writable
    // until this returns.
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, nullptr);
}

// Fills one switch record from a filter. The caller zeroes the record first, since fields such as
// hdr_len on an update are left alone. The filter is changed too: lb_en and lan_en are worked out
// here and stored in it. The index is written only for removals; after an add it comes from the
// switch, and for an update the caller sets it.
void merx_build_sw_rule(merx_hw* hw, merx_filter_info* f, merx_sw_rule_lkup_rx_tx* rule, uint16_t opcode) {
    if (opcode == merx_aqc_opc_remove_sw_rules) {
        rule->act = 0;
        rule->hdr_len = 0;
        rule->index = f->fltr_rule_id;
        return;
    }
    std::memcpy(rule->hdr, kHeaderTemplate, sizeof(kHeaderTemplate));
    // Both are recomputed on each build, so that a filter that is sent again does not keep what an
    // earlier build found, for example under another veb_mode.
    f->lb_en = 0;
    f->lan_en = 0;
    const uint32_t type = f->lkup_type;
    // The comparison relies on the order of the action values: the forwarding actions come up to
    // MERX_FWD_TO_QGRP. Receive rules and other actions keep both bits clear at this point.
    if ((f->flag & MERX_FLTR_TX) != 0 && f->fltr_act <= MERX_FWD_TO_QGRP) {
        f->lb_en = type != MERX_SW_LKUP_VLAN;
        // In VEB mode a unicast MAC or MAC+VLAN rule stays off the LAN, while multicast and the
        // listed types also go out. For a transmit MAC rule to VSI 5 the action is 0x20054 in VEB
        // mode with a unicast address, and 0x2005C with a multicast address or outside VEB mode.
        if (hw->veb_mode) {
            const uint8_t* mac = MacOf(*f);
            if (type == MERX_SW_LKUP_ETHERTYPE || type == MERX_SW_LKUP_PROMISC || type == MERX_SW_LKUP_VLAN ||
                type == MERX_SW_LKUP_ETHERTYPE_MAC || type == MERX_SW_LKUP_PROMISC_VLAN ||
                ((type == MERX_SW_LKUP_MAC || type == MERX_SW_LKUP_MAC_VLAN) && IsMulticast(mac))) {
                f->lan_en = 1;
            }
        } else {
            f->lan_en = 1;
        }
    }
    // This holds whatever the direction, so the receive rule that merx_cfg_dflt_vsi_per_port
    // builds has the LAN bit as well.
    if (type == MERX_SW_LKUP_DFLT_PORT) f->lan_en = 1;

    const bool vlan = type == MERX_SW_LKUP_VLAN;
    uint32_t act = 0;
    switch (f->fltr_act) {
    // VLAN rules go without kActValid and get kActVlanPrune further down instead. A transmit VLAN
    // rule to list 7 ends up as 0x70 | 0x4000 | 0x18002 | 0x8 = 0x1C07A.
    case MERX_FWD_TO_VSI: act = uint32_t(f->fwd_id & 0x3FF) << 4 | (vlan ? 0 : kActValid); break;
    case MERX_FWD_TO_VSI_LIST: act = uint32_t(f->fwd_id & 0x3FF) << 4 | kActVsiList | (vlan ? 0 : kActValid); break;
    case MERX_FWD_TO_Q: act = uint32_t(f->fwd_id & 0x7FF) << 4 | kActQueue; break;
    case MERX_FWD_TO_QGRP: {
        uint32_t region = 0;
        // Counts the halvings down to 1, which is the base-2 logarithm rounded down: a group of 8
        // queues gives 3, and sizes 0 and 1 give 0. The three bits it is stored in can express
        // groups of up to 128.
        for (uint32_t size = f->qgrp_size; size > 1; size >>= 1) ++region;
        act = uint32_t(f->fwd_id & 0x7FF) << 4 | kActQueue | (region & 7) << 15;
        break;
    }
    case MERX_DROP_PACKET: act = kActDrop; break;
    default: return;
    }
    if (f->lb_en) act |= kActLoopback;
    if (f->lan_en) act |= kActLan;
    if (vlan && (f->fltr_act == MERX_FWD_TO_VSI || f->fltr_act == MERX_FWD_TO_VSI_LIST)) act |= kActVlanPrune;

    // The receive flag decides: a filter with both flags set becomes a receive record.
    rule->type = (f->flag & MERX_FLTR_RX) != 0 ? MERX_AQC_SW_RULES_T_LKUP_RX : MERX_AQC_SW_RULES_T_LKUP_TX;
    rule->recipe_id = static_cast<uint16_t>(type);
    rule->src = f->src;
    rule->act = act;
    if (type == MERX_SW_LKUP_ETHERTYPE || type == MERX_SW_LKUP_ETHERTYPE_MAC) {
        // The header is in network order, high byte first: ethertype 0x1234 becomes 0x12 in byte
        // 12 and 0x34 in byte 13.
        rule->hdr[12] = static_cast<uint8_t>(f->l_data.ethertype.ethertype >> 8);
        rule->hdr[13] = static_cast<uint8_t>(f->l_data.ethertype.ethertype);
    }
    if (const uint8_t* mac = MacOf(*f); mac != nullptr) std::memcpy(rule->hdr, mac, 6);
    if (HasVlan(type)) {
        const uint16_t vlan_id = VlanOf(*f);
        // A larger value leaves the two zero bytes of the template in place. VLAN 0x123 is stored
        // as 0x01 in byte 14 and 0x23 in byte 15.
        if (vlan_id <= kMaxVlanId) {
            rule->hdr[14] = static_cast<uint8_t>(vlan_id >> 8);
            rule->hdr[15] = static_cast<uint8_t>(vlan_id);
        }
    }
    // An update leaves the length at the zero the caller filled in. Only an add sends a header
    // length.
    if (opcode != merx_aqc_opc_update_sw_rules) rule->hdr_len = sizeof(rule->hdr);
}

// Changes the action of a rule in place, so its ID stays valid. fltr_rule_id must be that of an
// existing rule, and the loopback and LAN bits of the filter are recomputed on the way. No entry
// is touched: the callers record the new target themselves once this has succeeded.
int32_t merx_rewrite_fwd_rule(merx_hw* hw, merx_filter_info* f_info) {
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    merx_build_sw_rule(hw, f_info, &record, merx_aqc_opc_update_sw_rules);
    record.index = f_info->fltr_rule_id;
    return merx_aq_sw_rules(hw, &record, sizeof(record), 1, merx_aqc_opc_update_sw_rules);
}

int32_t merx_set_vsi_list_members(merx_hw* hw, const uint16_t* handles, uint16_t count, uint16_t list_id,
                                  bool remove, uint16_t opcode, uint32_t lkup_type) {
    if (count == 0) return MERX_ERR_INVALID_PARAM;
    uint16_t type = 0;
    switch (lkup_type) {
    case MERX_SW_LKUP_ETHERTYPE:
    case MERX_SW_LKUP_MAC:
    case MERX_SW_LKUP_MAC_VLAN:
    case MERX_SW_LKUP_PROMISC:
    case MERX_SW_LKUP_ETHERTYPE_MAC:
    case MERX_SW_LKUP_PROMISC_VLAN:
    case MERX_SW_LKUP_LAST:
        type = remove ? MERX_AQC_SW_RULES_T_VSI_LIST_CLEAR : MERX_AQC_SW_RULES_T_VSI_LIST_SET;
        break;
    // A VLAN rule prunes rather than forwards, so its list needs the prune record types. The
    // lookup type must therefore be the same here as when the list was allocated and when it is
    // freed.
    case MERX_SW_LKUP_VLAN:
        type = remove ? MERX_AQC_SW_RULES_T_PRUNE_LIST_CLEAR : MERX_AQC_SW_RULES_T_PRUNE_LIST_SET;
        break;
    default: return MERX_ERR_INVALID_PARAM;
    }
    // All the handles are checked before anything is built, so one bad handle leaves the list in
    // the switch unchanged.
    for (uint16_t i = 0; i < count; ++i) {
        if (!merx_is_vsi_valid(hw, handles[i])) return MERX_ERR_INVALID_PARAM;
    }
    const uint16_t size = static_cast<uint16_t>(sizeof(merx_sw_rule_head) + 2u * count);
    auto* buffer = static_cast<uint8_t*>(VEK_ALLOCATE(size));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    const merx_sw_rule_head head = {type, 0, list_id, count};
    std::memcpy(buffer, &head, sizeof(head));
    for (uint16_t i = 0; i < count; ++i) {
        // Handles are the driver's own numbers, while the switch knows only hardware VSI numbers,
        // so each is translated on its way into the record. Three members take the head plus 6
        // bytes.
        const uint16_t number = merx_get_hw_vsi_num(hw, handles[i]);
        std::memcpy(buffer + sizeof(head) + 2u * i, &number, 2);
    }
    // However many members it names, the command holds a single record, hence the count of 1.
    const int32_t status = merx_aq_sw_rules(hw, buffer, size, 1, opcode);
    VEK_FREE(buffer);
    return status;
}

// A list whose members could not be set is given back at once rather than
// left allocated with nothing pointing at it.
int32_t merx_new_vsi_list(merx_hw* hw, const uint16_t* handles, uint16_t count, uint16_t* list_id,
                          uint32_t lkup_type) {
    int32_t status = merx_alloc_free_vsi_list_res(hw, list_id, lkup_type, merx_aqc_opc_alloc_res);
    if (status != MERX_SUCCESS) return status;
    status = merx_set_vsi_list_members(hw, handles, count, *list_id, false, merx_aqc_opc_add_sw_rules, lkup_type);
    if (status != MERX_SUCCESS) (void)merx_free_vsi_list(hw, *list_id, lkup_type);
    return status;
}

// Keeps the driver's record of a list that already exists in the switch; no command is sent. The
// handles must have been validated. The map joins the switch-wide list of maps and is freed by
// merx_remove_filter_rule with the last rule that uses it. Null is returned without memory.
merx_vsi_list_map* merx_add_vsi_list_map(merx_hw* hw, const uint16_t* handles, uint16_t count, uint16_t list_id) {
    auto* map = static_cast<merx_vsi_list_map*>(VEK_ALLOCATE(sizeof(merx_vsi_list_map)));
    if (map == nullptr) return nullptr;
    std::memset(map, 0, sizeof(*map));
    for (uint16_t i = 0; i < count; ++i) MapSet(map, handles[i]);
    map->vsi_list_id = list_id;
    // Counts the rules that share the list, not its members. The member count is vsi_count in the
    // entry.
    map->ref_cnt = 1;
    merx_list_add_tail(&map->list_entry, &hw->switch_data->vsi_list_map_head);
    return map;
}

// Looks for a list to reuse by going through the rules of the recipe rather than the list of maps,
// so the recipe's lock must be held. list_id is written only when a map is found.
merx_vsi_list_map* merx_find_vsi_list_map(merx_hw* hw, uint32_t lkup_type, uint16_t handle, uint16_t* list_id) {
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    for (merx_list_head* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
        merx_filter_entry* entry = EntryOf(link);
        merx_vsi_list_map* map = entry->vsi_list_info;
        if (map == nullptr || !MapHas(map, handle)) continue;
        // Outside advanced recipes only a list with a single member qualifies. It then holds just
        // this VSI, so another rule can use it without reaching further VSIs.
        if (recipe->adv_rule || entry->vsi_count == 1) {
            *list_id = map->vsi_list_id;
            return map;
        }
    }
    return nullptr;
}

// Tells whether a rule delivers to the VSI. Rules that drop or forward to queues give false even
// if their vsi_handle matches, so merx_collect_vsi_rules does not pick them up.
bool merx_rule_serves_vsi(const merx_filter_entry* entry, uint16_t handle) {
    const merx_filter_info& f = entry->fltr_info;
    if (f.fltr_act == MERX_FWD_TO_VSI) return f.vsi_handle == handle;
    return f.fltr_act == MERX_FWD_TO_VSI_LIST && entry->vsi_list_info != nullptr &&
           MapHas(entry->vsi_list_info, handle);
}

uint16_t merx_first_vsi_in_map(const merx_vsi_list_map* map) {
    for (uint16_t handle = 0; handle < MERX_MAX_VSI; ++handle) {
        if (MapHas(map, handle)) return handle;
    }
    // An empty map gives a value one past the last handle, so the result needs checking before it
    // is used as a handle.
    return MERX_MAX_VSI;
}

// Finds a rule by its match data and flag alone. The VSI and the action are not compared, which is
// how a second VSI with the same match finds the rule it should join. The caller holds the
// recipe's lock for as long as it uses the returned entry.
merx_filter_entry* merx_lookup_rule(merx_hw* hw, uint32_t lkup_type, const merx_filter_info* f_info) {
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    for (merx_list_head* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
        merx_filter_entry* entry = EntryOf(link);
        // The whole raw area is compared, including bytes the lookup type does not use. Callers
        // must zero the filter before filling it in, or an equal rule is missed.
        if (std::memcmp(entry->fltr_info.l_data.raw, f_info->l_data.raw, sizeof(f_info->l_data.raw)) == 0 &&
            entry->fltr_info.flag == f_info->flag) {
            return entry;
        }
    }
    return nullptr;
}

// ---- The filter manager -------------------------------------------------------------------

int32_t merx_create_fwd_rule(merx_hw* hw, merx_filter_list_entry* f_entry) {
    merx_filter_entry* entry = NewEntry(f_entry->fltr_info);
    if (entry == nullptr) return MERX_ERR_NO_MEMORY;
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    // The record is built from the entry's copy, so the loopback and LAN bits worked out here are
    // kept in the stored rule.
    merx_build_sw_rule(hw, &entry->fltr_info, &record, merx_aqc_opc_add_sw_rules);
    const int32_t status = merx_aq_sw_rules(hw, &record, sizeof(record), 1, merx_aqc_opc_add_sw_rules);
    if (status != MERX_SUCCESS) {
        VEK_FREE(entry);
        return status;
    }
    // The switch has put the new ID into the record. It goes to the caller's element and to the
    // entry, since later updates and removals address the rule by it.
    f_entry->fltr_info.fltr_rule_id = record.index;
    entry->fltr_info.fltr_rule_id = record.index;
    // The entry is linked only now that the switch has accepted the rule, so a failed command
    // leaves nothing in the active list.
    merx_list_add_tail(&entry->list_entry, &Recipe(hw, entry->fltr_info.lkup_type)->filt_rules);
    return MERX_SUCCESS;
}

// Makes an existing rule serve one more VSI. If the rule already has a VSI list, the VSI is added
// to it; otherwise a new list of both VSIs replaces the single target. For example, a rule to VSI
// 3 joined by VSI 9 gets a list of 3 and 9, and vsi_count goes from 1 to 2. The callers pass the
// entry's own filter as `current` and hold the recipe's lock.
int32_t merx_join_rule_vsi_list(merx_hw* hw, merx_filter_entry* entry, merx_filter_info* current,
                                merx_filter_info* added) {
    const bool current_queue = current->fltr_act == MERX_FWD_TO_Q || current->fltr_act == MERX_FWD_TO_QGRP;
    const bool added_queue = added->fltr_act == MERX_FWD_TO_Q || added->fltr_act == MERX_FWD_TO_QGRP;
    const bool current_vsi = current->fltr_act == MERX_FWD_TO_VSI || current->fltr_act == MERX_FWD_TO_VSI_LIST;
    // A VSI list can hold only VSIs, so a rule that forwards to a queue or queue group cannot be
    // shared, nor can such a filter join a VSI rule.
    if (current_queue || (added_queue && current_vsi)) return MERX_ERR_NOT_IMPLEMENTED;

    if (entry->vsi_count > 1 || entry->vsi_list_info != nullptr) {
        merx_vsi_list_map* map = entry->vsi_list_info;
        if (map == nullptr) return MERX_ERR_CFG;
        // Joining twice is a success and must not raise vsi_count, which has to match the number
        // of bits set in the map.
        if (MapHas(map, added->vsi_handle)) return MERX_SUCCESS;
        const int32_t status = merx_set_vsi_list_members(hw, &added->vsi_handle, 1, map->vsi_list_id, false,
                                                         merx_aqc_opc_update_sw_rules, added->lkup_type);
        if (status != MERX_SUCCESS) return status;
        // The map follows only after the switch has taken the member, so the two agree when the
        // command fails.
        MapSet(map, added->vsi_handle);
    } else {
        // This compares hardware VSI numbers, so the caller must have set fwd_id in the new
        // filter, as merx_add_filter_rule does.
        if (current->fwd_id == added->fwd_id) return MERX_ERR_ALREADY_EXISTS;
        const uint16_t handles[2] = {current->vsi_handle, added->vsi_handle};
        uint16_t list_id = 0;
        int32_t status = merx_new_vsi_list(hw, handles, 2, &list_id, added->lkup_type);
        if (status != MERX_SUCCESS) return status;
        merx_filter_info rewritten = *added;
        rewritten.fltr_act = MERX_FWD_TO_VSI_LIST;
        rewritten.fwd_id = list_id;
        // The rewritten filter starts as a copy of the new one and takes over the ID of the
        // existing rule. The switch then changes that rule rather than getting a second one with
        // the same match.
        rewritten.fltr_rule_id = current->fltr_rule_id;
        status = merx_rewrite_fwd_rule(hw, &rewritten);
        if (status != MERX_SUCCESS) {
            (void)merx_free_vsi_list(hw, list_id, added->lkup_type);
            return status;
        }
        // The entry is changed only after the switch has accepted the rewrite. Until then
        // `current` still describes the rule as it stands.
        current->fltr_act = MERX_FWD_TO_VSI_LIST;
        current->fwd_id = list_id;
        entry->vsi_list_info = merx_add_vsi_list_map(hw, handles, 2, list_id);
        if (entry->vsi_list_info == nullptr) return MERX_ERR_NO_MEMORY;
        // The rewrite has replaced the reference to the large action with a plain forward. Sending
        // the marker again under the same large-action index restores the reference, and its first
        // word now names the new list because fwd_id and fltr_act were updated before.
        if (entry->sw_marker_id != kNone16) {
            status = merx_add_marker_action(hw, entry, entry->sw_marker_id, entry->lg_act_idx);
            if (status != MERX_SUCCESS) return status;
        }
    }
    ++entry->vsi_count;
    return MERX_SUCCESS;
}

int32_t merx_add_filter_rule(merx_hw* hw, uint32_t lkup_type, merx_filter_list_entry* f_entry) {
    merx_filter_info* added = &f_entry->fltr_info;
    if (!merx_is_vsi_valid(hw, added->vsi_handle)) return MERX_ERR_INVALID_PARAM;
    const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, added->vsi_handle);
    // Callers fill in the VSI handle, and the hardware number is derived here. Other actions keep
    // the target the caller gave them.
    if (added->fltr_act == MERX_FWD_TO_VSI) added->fwd_id = hw_vsi;
    // A receive rule has the logical port as its source and a transmit rule the sending VSI.
    if ((added->flag & MERX_FLTR_RX) != 0) added->src = hw->ports[0].lport;
    if ((added->flag & MERX_FLTR_TX) != 0) added->src = hw_vsi;
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    merx_acquire_lock(&recipe->filt_rule_lock);
    merx_filter_entry* existing = merx_lookup_rule(hw, lkup_type, added);
    if (existing != nullptr) {
        const int32_t status = merx_join_rule_vsi_list(hw, existing, &existing->fltr_info, added);
        merx_release_lock(&recipe->filt_rule_lock);
        return status;
    }
    merx_release_lock(&recipe->filt_rule_lock);
    return merx_create_fwd_rule(hw, f_entry);
}

// Takes one VSI off a rule. A rule without a VSI list, or one whose list other rules share, is
// deleted. Otherwise the VSI leaves the list, and what remains decides: a non-VLAN rule with one
// VSI left goes back to forwarding to it directly, and a VLAN rule goes only with its last VSI.
// The element's match data and flag must equal those of the stored rule.
int32_t merx_remove_filter_rule(merx_hw* hw, uint32_t lkup_type, merx_filter_list_entry* f_entry) {
    merx_filter_info* f = &f_entry->fltr_info;
    if (!merx_is_vsi_valid(hw, f->vsi_handle)) return MERX_ERR_INVALID_PARAM;
    f->fwd_id = merx_get_hw_vsi_num(hw, f->vsi_handle);
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    merx_acquire_lock(&recipe->filt_rule_lock);
    int32_t status = MERX_SUCCESS;
    bool remove_rule = false;
    merx_filter_entry* entry = merx_lookup_rule(hw, lkup_type, f);
    if (entry == nullptr) {
        status = MERX_ERR_DOES_NOT_EXIST;
    } else if (entry->fltr_info.fltr_act != MERX_FWD_TO_VSI_LIST) {
        remove_rule = true;
    } else if (entry->vsi_list_info == nullptr) {
        status = MERX_ERR_DOES_NOT_EXIST;
    } else if (entry->vsi_list_info->ref_cnt > 1) {
        // Other VLAN rules still use this list, so its members and its map stay. Only this rule
        // goes, along with its reference.
        --entry->vsi_list_info->ref_cnt;
        remove_rule = true;
    } else if (entry->vsi_count == 0) {
        status = MERX_ERR_INVALID_PARAM;
    } else {
        merx_vsi_list_map* map = entry->vsi_list_info;
        const uint16_t list_id = map->vsi_list_id;
        uint16_t handle = f->vsi_handle;
        if (!MapHas(map, handle)) {
            status = MERX_ERR_DOES_NOT_EXIST;
        } else {
            status = merx_set_vsi_list_members(hw, &handle, 1, list_id, true, merx_aqc_opc_update_sw_rules,
                                               lkup_type);
        }
        if (status == MERX_SUCCESS) {
            --entry->vsi_count;
            MapClear(map, handle);
            const bool vlan = lkup_type == MERX_SW_LKUP_VLAN;
            // From here a list of VSIs 3 and 9 losing 9 is traced like this: vsi_count drops to 1,
            // 3 is found as the remaining member and cleared from the list, the rule is rewritten
            // to forward to 3, and the list and its map are freed while the entry stays.
            if (!vlan && entry->vsi_count == 1) {
                const uint16_t remaining = merx_first_vsi_in_map(map);
                if (!merx_is_vsi_valid(hw, remaining)) {
                    status = MERX_ERR_OUT_OF_RANGE;
                } else {
                    status = merx_set_vsi_list_members(hw, &remaining, 1, list_id, true,
                                                       merx_aqc_opc_update_sw_rules, lkup_type);
                }
                if (status == MERX_SUCCESS) {
                    merx_filter_info rewritten = entry->fltr_info;
                    rewritten.fltr_act = MERX_FWD_TO_VSI;
                    rewritten.fwd_id = merx_get_hw_vsi_num(hw, remaining);
                    rewritten.vsi_handle = remaining;
                    status = merx_rewrite_fwd_rule(hw, &rewritten);
                    if (status != MERX_SUCCESS) {
                        merx_debug_print(hw, MERX_DBG_SW,
                                         "Failed to update pkt fwd rule to FWD_TO_VSI on HW VSI %d, error %d\n",
                                         rewritten.fwd_id, status);
                    } else {
                        // The stored filter changes only when the switch has taken the rewrite, so
                        // after a failure the entry still names the list.
                        entry->fltr_info = rewritten;
                    }
                }
            }
            // The list has served its purpose when a non-VLAN rule is down to one VSI or a VLAN
            // rule to none. A VLAN rule with a single VSI keeps its list, because VLAN rules prune
            // by list even for one member.
            if (status == MERX_SUCCESS && ((!vlan && entry->vsi_count == 1) || (vlan && entry->vsi_count == 0))) {
                status = merx_free_vsi_list(hw, list_id, lkup_type);
                if (status != MERX_SUCCESS) {
                    merx_debug_print(hw, MERX_DBG_SW, "Failed to remove VSI list %d, error %d\n", list_id, status);
                } else {
                    merx_list_del(&map->list_entry);
                    VEK_FREE(map);
                    entry->vsi_list_info = nullptr;
                }
            }
            // Only a VLAN rule gets here with no members, since the others return to a direct
            // forward at one.
            if (status == MERX_SUCCESS && entry->vsi_count == 0) remove_rule = true;
        }
    }
    if (remove_rule) {
        status = RemoveRuleRecord(hw, &entry->fltr_info);
        // The entry holds the rule ID, so it is kept when the switch refuses the removal and the
        // caller can try again.
        if (status == MERX_SUCCESS) {
            merx_list_del(&entry->list_entry);
            VEK_FREE(entry);
        }
    }
    merx_release_lock(&recipe->filt_rule_lock);
    return status;
}

// Works in two passes. The first checks each element and adds multicast addresses at once, as
// these may be shared between VSIs. The second sends the unicast rules together in large commands
// and then creates their entries. An error in the first pass leaves the multicast rules before it
// in place.
int32_t merx_add_mac_fltrs(merx_hw* hw, merx_list_head* list) {
    if (hw == nullptr || list == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_sw_recipe* recipe = Recipe(hw, MERX_SW_LKUP_MAC);
    uint32_t unicast = 0;
    for (merx_list_head* link = list->next; link != list; link = link->next) {
        merx_filter_list_entry* element = ListEntryOf(link);
        merx_filter_info* f = &element->fltr_info;
        f->flag = MERX_FLTR_TX;
        if (!merx_is_vsi_valid(hw, f->vsi_handle)) return MERX_ERR_INVALID_PARAM;
        const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, f->vsi_handle);
        f->fwd_id = hw_vsi;
        if (f->src_id != MERX_SRC_ID_VSI || f->lkup_type != MERX_SW_LKUP_MAC) return MERX_ERR_INVALID_PARAM;
        f->src = hw_vsi;
        const uint8_t* mac = f->l_data.mac.mac_addr;
        static constexpr uint8_t kZero[6] = {};
        if (std::memcmp(mac, kZero, 6) == 0) return MERX_ERR_INVALID_PARAM;
        if (IsMulticast(mac)) {
            element->status = merx_add_filter_rule(hw, MERX_SW_LKUP_MAC, element);
            if (element->status != MERX_SUCCESS) return element->status;
            continue;
        }
        merx_acquire_lock(&recipe->filt_rule_lock);
        const bool exists = merx_lookup_rule(hw, MERX_SW_LKUP_MAC, f) != nullptr;
        merx_release_lock(&recipe->filt_rule_lock);
        // A unicast address belongs to one rule, so a second VSI is refused here instead of
        // joining a VSI list.
        if (exists) return MERX_ERR_ALREADY_EXISTS;
        ++unicast;
    }
    merx_acquire_lock(&recipe->filt_rule_lock);
    if (unicast == 0) {
        merx_release_lock(&recipe->filt_rule_lock);
        return MERX_SUCCESS;
    }
    // The byte count uses the record size constant while the array is stepped by the structure's
    // own size, so the two must stay equal.
    const uint32_t bytes = unicast * MERX_SW_RULE_RX_TX_ETH_HDR_SIZE;
    auto* records = static_cast<merx_sw_rule_lkup_rx_tx*>(VEK_ALLOCATE(bytes));
    if (records == nullptr) {
        merx_release_lock(&recipe->filt_rule_lock);
        return MERX_ERR_NO_MEMORY;
    }
    std::memset(records, 0, bytes);
    uint32_t at = 0;
    for (merx_list_head* link = list->next; link != list; link = link->next) {
        merx_filter_info* f = &ListEntryOf(link)->fltr_info;
        // Records are filled in list order without the multicast elements. The last loop skips the
        // same elements, which is what pairs each returned rule ID with its filter.
        if (!IsMulticast(f->l_data.mac.mac_addr)) merx_build_sw_rule(hw, f, &records[at++], merx_aqc_opc_add_sw_rules);
    }
    int32_t status = MERX_SUCCESS;
    uint32_t sent = 0;
    while (sent < unicast) {
        // With 300 unicast filters the commands carry 128, 128 and 44 records.
        const uint32_t chunk = unicast - sent < kRulesPerCommand ? unicast - sent : kRulesPerCommand;
        status = merx_aq_sw_rules(hw, &records[sent], static_cast<uint16_t>(chunk * MERX_SW_RULE_RX_TX_ETH_HDR_SIZE),
                                  static_cast<uint16_t>(chunk), merx_aqc_opc_add_sw_rules);
        if (status != MERX_SUCCESS) break;
        // Only records of accepted commands are counted. If the third of those commands fails,
        // `sent` is 256 and exactly the first 256 rules are taken out again below.
        sent += chunk;
    }
    if (status != MERX_SUCCESS) {
        // The rules of the commands that went through would be in the switch
        // with no entry to remove them by: they are taken out again.
        for (uint32_t i = 0; i < sent; ++i) {
            merx_sw_rule_lkup_rx_tx removal;
            std::memset(&removal, 0, sizeof(removal));
            removal.index = records[i].index;
            (void)merx_aq_sw_rules(hw, &removal, MERX_SW_RULE_RX_TX_NO_HDR_SIZE, 1, merx_aqc_opc_remove_sw_rules);
        }
        VEK_FREE(records);
        merx_release_lock(&recipe->filt_rule_lock);
        return status;
    }
    at = 0;
    for (merx_list_head* link = list->next; link != list && status == MERX_SUCCESS; link = link->next) {
        merx_filter_info* f = &ListEntryOf(link)->fltr_info;
        if (IsMulticast(f->l_data.mac.mac_addr)) continue;
        // The switch has written the ID of each new rule into its record. It must be in the filter
        // before NewEntry copies it.
        f->fltr_rule_id = records[at++].index;
        f->fltr_act = MERX_FWD_TO_VSI;
        merx_filter_entry* entry = NewEntry(*f);
        if (entry == nullptr) {
            status = MERX_ERR_NO_MEMORY;
            break;
        }
        merx_list_add_tail(&entry->list_entry, &recipe->filt_rules);
    }
    VEK_FREE(records);
    merx_release_lock(&recipe->filt_rule_lock);
    return status;
}

int32_t merx_add_vlan_rule(merx_hw* hw, merx_filter_list_entry* f_entry) {
    merx_filter_info* f = &f_entry->fltr_info;
    if (!merx_is_vsi_valid(hw, f->vsi_handle)) return MERX_ERR_INVALID_PARAM;
    // VLAN IDs have 12 bits, so 4095 is the largest accepted, and the rule's source must be a VSI.
    if (f->l_data.vlan.vlan_id > kMaxVlanId || f->src_id != MERX_SRC_ID_VSI) return MERX_ERR_INVALID_PARAM;
    const uint16_t handle = f->vsi_handle;
    f->src = merx_get_hw_vsi_num(hw, handle);
    merx_sw_recipe* recipe = Recipe(hw, MERX_SW_LKUP_VLAN);
    merx_acquire_lock(&recipe->filt_rule_lock);
    int32_t status = MERX_SUCCESS;
    merx_filter_entry* entry = merx_lookup_rule(hw, MERX_SW_LKUP_VLAN, f);
    if (entry == nullptr) {
        merx_vsi_list_map* map = nullptr;
        uint16_t list_id = 0;
        bool new_list = false;
        // A VLAN rule that forwards to VSIs always forwards to a prune list,
        // shared with another VLAN's rule that prunes to this VSI alone.
        if (f->fltr_act == MERX_FWD_TO_VSI) {
            // For example, if VLAN 10 already prunes to a list that holds only VSI 3, adding VSI 3
            // to VLAN 20 reuses that list and raises its reference count to 2.
            map = merx_find_vsi_list_map(hw, MERX_SW_LKUP_VLAN, handle, &list_id);
            if (map == nullptr) {
                status = merx_new_vsi_list(hw, &handle, 1, &list_id, MERX_SW_LKUP_VLAN);
                new_list = true;
            }
            // The caller's element is changed as well: from here on it describes a rule that
            // forwards to a list.
            f->fltr_act = MERX_FWD_TO_VSI_LIST;
            f->fwd_id = list_id;
        }
        if (status == MERX_SUCCESS) {
            status = merx_create_fwd_rule(hw, f_entry);
            // Only a list made by this call is given back. A reused one still serves the other
            // VLAN's rule.
            if (status != MERX_SUCCESS && new_list) (void)merx_free_vsi_list(hw, list_id, MERX_SW_LKUP_VLAN);
        }
        if (status == MERX_SUCCESS) {
            // merx_create_fwd_rule reports only a status, so the entry it linked is looked up
            // again to attach the map.
            entry = merx_lookup_rule(hw, MERX_SW_LKUP_VLAN, f);
            if (entry == nullptr) {
                status = MERX_ERR_DOES_NOT_EXIST;
            } else if (map != nullptr) {
                ++map->ref_cnt;
                entry->vsi_list_info = map;
            } else if (new_list) {
                entry->vsi_list_info = merx_add_vsi_list_map(hw, &handle, 1, list_id);
                if (entry->vsi_list_info == nullptr) status = MERX_ERR_NO_MEMORY;
            }
        }
    } else if (entry->vsi_list_info == nullptr || entry->vsi_list_info->ref_cnt == 1) {
        // The list belongs to this rule alone, so a member can be added to it without affecting
        // other VLANs.
        status = merx_join_rule_vsi_list(hw, entry, &entry->fltr_info, f);
    } else if (entry->vsi_count < 2) {
        // The list is shared with other VLAN rules, and a new member would reach them too, so this
        // rule gets a list of its own. If VLANs 10 and 20 share list 4 with VSI 3, adding VSI 7 to
        // VLAN 20 makes a new list of 3 and 7 for it, and list 4 goes back to one reference.
        merx_vsi_list_map* shared = entry->vsi_list_info;
        const uint16_t current = merx_first_vsi_in_map(shared);
        if (current == handle) {
            status = MERX_ERR_ALREADY_EXISTS;
        } else {
            const uint16_t handles[2] = {current, handle};
            uint16_t list_id = 0;
            status = merx_new_vsi_list(hw, handles, 2, &list_id, MERX_SW_LKUP_VLAN);
            if (status == MERX_SUCCESS) {
                merx_filter_info rewritten = *f;
                rewritten.fltr_act = MERX_FWD_TO_VSI_LIST;
                rewritten.fwd_id = list_id;
                rewritten.fltr_rule_id = entry->fltr_info.fltr_rule_id;
                status = merx_rewrite_fwd_rule(hw, &rewritten);
                if (status != MERX_SUCCESS) (void)merx_free_vsi_list(hw, list_id, MERX_SW_LKUP_VLAN);
            }
            if (status == MERX_SUCCESS) {
                // The reference is given up only after the rewrite has moved the rule to the new
                // list. The old map stays alive through the rules that still count on it.
                --shared->ref_cnt;
                entry->fltr_info.fwd_id = list_id;
                entry->vsi_list_info = merx_add_vsi_list_map(hw, handles, 2, list_id);
                ++entry->vsi_count;
                if (entry->vsi_list_info == nullptr) status = MERX_ERR_NO_MEMORY;
            }
        }
    } else {
        merx_debug_print(hw, MERX_DBG_SW,
                         "Invalid configuration: Optimization to reuse VSI list with more than one VSI is not being "
                         "done yet\n");
        status = MERX_ERR_CFG;
    }
    merx_release_lock(&recipe->filt_rule_lock);
    return status;
}

int32_t merx_add_eth_fltrs(merx_hw* hw, merx_list_head* list) {
    // The list may mix the two ethertype lookups, so the recipe is chosen by each element's own
    // type.
    return WalkList(hw, list, MERX_SW_LKUP_ETHERTYPE, MERX_SW_LKUP_ETHERTYPE_MAC, true,
                    [hw](merx_filter_list_entry* e) { return merx_add_filter_rule(hw, e->fltr_info.lkup_type, e); });
}

int32_t merx_add_mac_vlan_fltrs(merx_hw* hw, merx_list_head* list) {
    return WalkList(hw, list, MERX_SW_LKUP_MAC_VLAN, MERX_SW_LKUP_MAC_VLAN, true,
                    [hw](merx_filter_list_entry* e) { return merx_add_filter_rule(hw, MERX_SW_LKUP_MAC_VLAN, e); });
}

int32_t merx_add_vlan_fltrs(merx_hw* hw, merx_list_head* list) {
    return WalkList(hw, list, MERX_SW_LKUP_VLAN, MERX_SW_LKUP_VLAN, true,
                    [hw](merx_filter_list_entry* e) { return merx_add_vlan_rule(hw, e); });
}

int32_t merx_remove_eth_fltrs(merx_hw* hw, merx_list_head* list) {
    return WalkList(hw, list, MERX_SW_LKUP_ETHERTYPE, MERX_SW_LKUP_ETHERTYPE_MAC, false,
                    [hw](merx_filter_list_entry* e) { return merx_remove_filter_rule(hw, e->fltr_info.lkup_type, e); });
}

int32_t merx_remove_mac_fltrs(merx_hw* hw, merx_list_head* list) {
    return WalkList(hw, list, MERX_SW_LKUP_MAC, MERX_SW_LKUP_MAC, false,
                    [hw](merx_filter_list_entry* e) { return merx_remove_filter_rule(hw, MERX_SW_LKUP_MAC, e); });
}

int32_t merx_remove_mac_vlan_fltrs(merx_hw* hw, merx_list_head* list) {
    return WalkList(hw, list, MERX_SW_LKUP_MAC_VLAN, MERX_SW_LKUP_MAC_VLAN, false,
                    [hw](merx_filter_list_entry* e) { return merx_remove_filter_rule(hw, MERX_SW_LKUP_MAC_VLAN, e); });
}

int32_t merx_remove_vlan_fltrs(merx_hw* hw, merx_list_head* list) {
    return WalkList(hw, list, MERX_SW_LKUP_VLAN, MERX_SW_LKUP_VLAN, false,
                    [hw](merx_filter_list_entry* e) { return merx_remove_filter_rule(hw, MERX_SW_LKUP_VLAN, e); });
}

// ---- A VSI's rules ------------------------------------------------------------------------

int32_t merx_queue_vsi_rule_copy(merx_hw* hw, uint16_t handle, merx_list_head* out, const merx_filter_info* f_info) {
    // The copy belongs to the `out` list, and whoever owns that list frees it with FreeFilterList.
    auto* copy = static_cast<merx_filter_list_entry*>(VEK_ALLOCATE(sizeof(merx_filter_list_entry)));
    if (copy == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(copy, 0, sizeof(*copy));
    copy->fltr_info = *f_info;
    // The copy stands for this VSI's share of the rule alone, so a forward to a list is turned
    // into a forward to the one VSI. The match data, flag and rule ID stay as they are, and by the
    // first two the removal finds the rule again.
    copy->fltr_info.fltr_act = MERX_FWD_TO_VSI;
    copy->fltr_info.vsi_handle = handle;
    copy->fltr_info.fwd_id = merx_get_hw_vsi_num(hw, handle);
    merx_list_add_tail(&copy->list_entry, out);
    return MERX_SUCCESS;
}

// Copies each rule that reaches the VSI. The caller holds the lock of the recipe the rules belong
// to. When memory runs out, the copies made so far stay in `out`, so the caller has to free it
// after a failure too.
int32_t merx_collect_vsi_rules(merx_hw* hw, uint16_t handle, merx_list_head* rules, merx_list_head* out) {
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    for (merx_list_head* link = rules->next; link != rules; link = link->next) {
        merx_filter_entry* entry = EntryOf(link);
        if (!merx_rule_serves_vsi(entry, handle)) continue;
        const int32_t status = merx_queue_vsi_rule_copy(hw, handle, out, &entry->fltr_info);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

void merx_remove_vsi_lookup_rules(merx_hw* hw, uint16_t handle, uint32_t lkup_type) {
    switch (lkup_type) {
    case MERX_SW_LKUP_DFLT:
    case MERX_SW_LKUP_DFLT_PORT: {
        // Default rules are not in a recipe's active list. They are found through the port that
        // records this hardware VSI as its default, and their ID is kept there.
        merx_port_info* port = nullptr;
        if (merx_is_vsi_valid(hw, handle)) {
            const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, handle);
            for (unsigned i = 0; i < hw->port_count; ++i) {
                if (hw->ports[i].dflt_vsi_num == hw_vsi) port = &hw->ports[i];
            }
        }
        if (port == nullptr) {
            merx_debug_print(hw, MERX_DBG_SW, "no port_info for vsi_handle %d\n", handle);
        } else if (merx_cfg_dflt_vsi_per_port(hw, handle, false, port) != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_SW, "error clearing default VSI for port %d\n", port->lport);
        }
        return;
    }
    case MERX_SW_LKUP_LAST: merx_debug_print(hw, MERX_DBG_SW, "Unsupported lookup type\n"); return;
    case 6:
    case 7: return;
    default: break;
    }
    // The removals take the recipe's lock one by one and may free entries of the active list. The
    // VSI's rules are therefore copied under the lock first and removed from the copies after its
    // release.
    merx_list_head copies;
    merx_init_list_head(&copies);
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    merx_acquire_lock(&recipe->filt_rule_lock);
    const int32_t collected = merx_collect_vsi_rules(hw, handle, &recipe->filt_rules, &copies);
    merx_release_lock(&recipe->filt_rule_lock);
    if (collected == MERX_SUCCESS) {
        switch (lkup_type) {
        case MERX_SW_LKUP_ETHERTYPE:
        case MERX_SW_LKUP_ETHERTYPE_MAC: (void)merx_remove_eth_fltrs(hw, &copies); break;
        case MERX_SW_LKUP_MAC: (void)merx_remove_mac_fltrs(hw, &copies); break;
        case MERX_SW_LKUP_MAC_VLAN: (void)merx_remove_mac_vlan_fltrs(hw, &copies); break;
        case MERX_SW_LKUP_VLAN: (void)merx_remove_vlan_fltrs(hw, &copies); break;
        case MERX_SW_LKUP_PROMISC:
        case MERX_SW_LKUP_PROMISC_VLAN:
            for (merx_list_head* link = copies.next; link != &copies; link = link->next) {
                // Stops at the first rule that cannot be removed, as WalkList does for the other
                // types.
                if (merx_remove_filter_rule(hw, lkup_type, ListEntryOf(link)) != MERX_SUCCESS) break;
            }
            break;
        default: break;
        }
    }
    FreeFilterList(&copies);
}

// Strips a VSI of its rules, one lookup type after another. The handle must still be valid,
// because the lookup and the translation to a hardware number depend on it, so this has to run
// before the VSI is given up. Failures are not reported to the caller.
void merx_remove_vsi_fltr(merx_hw* hw, uint16_t handle) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_remove_vsi_fltr\n");
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_MAC);
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_MAC_VLAN);
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_PROMISC);
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_VLAN);
    // Exactly one of the two default types is handled, depending on is_multi_port: this one, or
    // MERX_SW_LKUP_DFLT_PORT at the end.
    if (!hw->is_multi_port) merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_DFLT);
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_ETHERTYPE);
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_ETHERTYPE_MAC);
    merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_PROMISC_VLAN);
    if (hw->is_multi_port) merx_remove_vsi_lookup_rules(hw, handle, MERX_SW_LKUP_DFLT_PORT);
}

// ---- Default VSI ------------------------------------------------------------------------------

int32_t merx_cfg_dflt_vsi(merx_port_info* port, uint16_t handle, bool set, uint16_t direction) {
    merx_hw* hw = port->hw;
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, handle);
    merx_filter_info f;
    std::memset(&f, 0, sizeof(f));
    f.lkup_type = MERX_SW_LKUP_DFLT;
    f.fltr_act = MERX_FWD_TO_VSI;
    f.fwd_id = hw_vsi;
    f.vsi_handle = handle;
    f.flag = direction;
    // A receive default catches what arrives on the port, so its source is the logical port. A
    // transmit default has the VSI as its source. For a removal only the stored rule ID matters,
    // and each direction has its own.
    if (direction == MERX_FLTR_RX) {
        f.src_id = MERX_SRC_ID_LPORT;
        f.src = port->lport;
        if (!set) f.fltr_rule_id = port->dflt_rx_vsi_rule_id;
    } else if (direction == MERX_FLTR_TX) {
        f.src_id = MERX_SRC_ID_VSI;
        f.src = hw_vsi;
        if (!set) f.fltr_rule_id = port->dflt_tx_vsi_rule_id;
    }
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    int32_t status = MERX_SUCCESS;
    if (set) {
        merx_build_sw_rule(hw, &f, &record, merx_aqc_opc_add_sw_rules);
        status = merx_aq_sw_rules(hw, &record, MERX_SW_RULE_RX_TX_ETH_HDR_SIZE, 1, merx_aqc_opc_add_sw_rules);
    } else {
        merx_build_sw_rule(hw, &f, &record, merx_aqc_opc_remove_sw_rules);
        status = merx_aq_sw_rules(hw, &record, MERX_SW_RULE_RX_TX_NO_HDR_SIZE, 1, merx_aqc_opc_remove_sw_rules);
    }
    if (status != MERX_SUCCESS) return status;
    // The port's fields change only after the switch has accepted the command. Clearing puts 0xFF
    // in place of the VSI number and the lookup type value in place of the rule ID.
    const uint16_t rule_id = set ? record.index : uint16_t(MERX_SW_LKUP_DFLT);
    const uint16_t vsi = set ? hw_vsi : uint16_t(0xFF);
    if (direction == MERX_FLTR_RX) {
        port->dflt_rx_vsi_rule_id = rule_id;
        port->dflt_rx_vsi_num = vsi;
    } else if (direction == MERX_FLTR_TX) {
        port->dflt_tx_vsi_rule_id = rule_id;
        port->dflt_tx_vsi_num = vsi;
    }
    return MERX_SUCCESS;
}

int32_t merx_cfg_dflt_vsi_per_port(merx_hw* hw, uint16_t handle, bool set, merx_port_info* port) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_cfg_dflt_vsi_per_port\n");
    if (port == nullptr || !merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, handle);
    merx_filter_info f;
    std::memset(&f, 0, sizeof(f));
    f.lkup_type = MERX_SW_LKUP_DFLT_PORT;
    // The logical port is part of the match data here, and so each port can have a default rule of
    // its own.
    f.l_data.dflt_port.lport = port->lport;
    f.src = port->lport;
    f.src_id = MERX_SRC_ID_LPORT;
    f.flag = MERX_FLTR_RX;
    f.fwd_id = hw_vsi;
    f.vsi_handle = handle;
    merx_sw_rule_lkup_rx_tx record;
    std::memset(&record, 0, sizeof(record));
    if (set) {
        f.fltr_act = MERX_FWD_TO_VSI;
        merx_build_sw_rule(hw, &f, &record, merx_aqc_opc_add_sw_rules);
        const int32_t status =
            merx_aq_sw_rules(hw, &record, MERX_SW_RULE_RX_TX_ETH_HDR_SIZE, 1, merx_aqc_opc_add_sw_rules);
        if (status != MERX_SUCCESS) return status;
        port->dflt_vsi_num = hw_vsi;
        port->dflt_vsi_rule_id = record.index;
        return MERX_SUCCESS;
    }
    // The removal needs nothing but the ID saved when the rule was set, so the action can stay
    // unset on this path.
    f.fltr_rule_id = port->dflt_vsi_rule_id;
    merx_build_sw_rule(hw, &f, &record, merx_aqc_opc_remove_sw_rules);
    const int32_t status = merx_aq_sw_rules(hw, &record, MERX_SW_RULE_RX_TX_NO_HDR_SIZE, 1, merx_aqc_opc_remove_sw_rules);
    // After this, merx_remove_vsi_lookup_rules no longer finds the port by its former default VSI.
    // A failed removal keeps the number, so the rule can still be found.
    if (status == MERX_SUCCESS) port->dflt_vsi_num = 0xFF;
    return status;
}

// ---- Promiscuous rules ------------------------------------------------------------------------

int32_t merx_set_vsi_promisc(merx_hw* hw, uint16_t handle, uint8_t mask, uint16_t vlan_id) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_set_vsi_promisc\n");
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    // One VLAN bit moves the whole request to the VLAN recipe, and each rule made by this call
    // then carries vlan_id. Without such a bit the ID is ignored.
    const bool with_vlan = (mask & (MERX_PROMISC_VLAN_RX | MERX_PROMISC_VLAN_TX)) != 0;
    const uint32_t lkup_type = with_vlan ? MERX_SW_LKUP_PROMISC_VLAN : MERX_SW_LKUP_PROMISC;
    if (mask == 0) return MERX_SUCCESS;
    const uint16_t hw_vsi = merx_get_hw_vsi_num(hw, handle);
    merx_filter_list_entry element;
    std::memset(&element, 0, sizeof(element));
    merx_filter_info& f = element.fltr_info;
    if (with_vlan) f.l_data.mac_vlan.vlan_id = vlan_id;
    struct Packet {
        uint8_t bit;
        bool tx;
        uint8_t mac[6];
    };
    // One sample address for each packet kind and direction. PromiscBits turns the stored address
    // and flag back into the same bit, so the two must be changed together.
    static constexpr Packet kPackets[] = {
        {MERX_PROMISC_UCAST_RX, false, {0x02, 0, 0, 0, 0, 0}}, {MERX_PROMISC_UCAST_TX, true, {0x02, 0, 0, 0, 0, 0}},
        {MERX_PROMISC_MCAST_RX, false, {0x03, 0, 0, 0, 0, 0}}, {MERX_PROMISC_MCAST_TX, true, {0x03, 0, 0, 0, 0, 0}},
        {MERX_PROMISC_BCAST_RX, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {MERX_PROMISC_BCAST_TX, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Each turn takes one packet bit and at most one VLAN bit and makes one rule. Unicast receive
    // and transmit with both VLAN bits gives two rules: the first turn uses up the receive pair,
    // the second the transmit pair.
    while (mask != 0) {
        bool tx = false;
        for (const Packet& packet : kPackets) {
            if ((mask & packet.bit) == 0) continue;
            mask = static_cast<uint8_t>(mask & ~packet.bit);
            tx = packet.tx;
            std::memcpy(f.l_data.mac.mac_addr, packet.mac, 6);
            break;
        }
        if ((mask & MERX_PROMISC_VLAN_RX) != 0) {
            mask = static_cast<uint8_t>(mask & ~MERX_PROMISC_VLAN_RX);
        } else if ((mask & MERX_PROMISC_VLAN_TX) != 0) {
            mask = static_cast<uint8_t>(mask & ~MERX_PROMISC_VLAN_TX);
            tx = true;
        }
        f.lkup_type = lkup_type;
        f.fltr_act = MERX_FWD_TO_VSI;
        f.fwd_id = hw_vsi;
        f.vsi_handle = handle;
        if (tx) {
            f.flag = MERX_FLTR_TX;
            f.src_id = MERX_SRC_ID_VSI;
            f.src = hw_vsi;
        } else {
            f.flag = MERX_FLTR_RX;
            f.src_id = MERX_SRC_ID_LPORT;
            f.src = hw->ports[0].lport;
        }
        // If another VSI already has the same promiscuous rule, this one joins its VSI list. On an
        // error the rules added in earlier turns stay.
        const int32_t status = merx_add_filter_rule(hw, lkup_type, &element);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

int32_t merx_clear_vsi_promisc(merx_hw* hw, uint16_t handle, uint8_t mask, uint16_t vlan_id) {
    if (!merx_is_vsi_valid(hw, handle)) return MERX_ERR_INVALID_PARAM;
    const uint32_t lkup_type = vlan_id != 0 ? MERX_SW_LKUP_PROMISC_VLAN : MERX_SW_LKUP_PROMISC;
    merx_sw_recipe* recipe = Recipe(hw, lkup_type);
    merx_list_head copies;
    merx_init_list_head(&copies);
    int32_t status = MERX_SUCCESS;
    merx_acquire_lock(&recipe->filt_rule_lock);
    for (merx_list_head* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
        merx_filter_entry* entry = EntryOf(link);
        if (!merx_rule_serves_vsi(entry, handle)) continue;
        // A rule is cleared only if the mask covers all its bits. A multicast transmit rule with a
        // VLAN is left alone when the mask has MERX_PROMISC_MCAST_TX but not MERX_PROMISC_VLAN_TX.
        if ((PromiscBits(entry->fltr_info) & ~mask) != 0) continue;
        status = merx_queue_vsi_rule_copy(hw, handle, &copies, &entry->fltr_info);
        if (status != MERX_SUCCESS) break;
    }
    merx_release_lock(&recipe->filt_rule_lock);
    if (status == MERX_SUCCESS) {
        for (merx_list_head* link = copies.next; link != &copies; link = link->next) {
            merx_filter_list_entry* copy = ListEntryOf(link);
            copy->status = merx_remove_filter_rule(hw, lkup_type, copy);
            // Unlike WalkList, this goes on after a failure, so as many rules as possible are
            // cleared, and reports the first error.
            if (copy->status != MERX_SUCCESS && status == MERX_SUCCESS) status = copy->status;
        }
    }
    FreeFilterList(&copies);
    return status;
}

int32_t merx_promisc_on_vsi_vlans(merx_hw* hw, uint16_t handle, uint8_t mask, bool remove) {
    merx_list_head vlans;
    merx_init_list_head(&vlans);
    merx_sw_recipe* recipe = Recipe(hw, MERX_SW_LKUP_VLAN);
    merx_acquire_lock(&recipe->filt_rule_lock);
    // The VLANs are copied first so that the VLAN recipe's lock is free again before the
    // promiscuous functions take the lock of their own recipe.
    int32_t status = merx_collect_vsi_rules(hw, handle, &recipe->filt_rules, &vlans);
    merx_release_lock(&recipe->filt_rule_lock);
    // A failed collection skips the loop through the same condition. An error on one VLAN ends the
    // walk, and the VLANs before it keep their change. When setting, the mask needs a VLAN bit, or
    // merx_set_vsi_promisc leaves the ID out of the rule.
    for (merx_list_head* link = vlans.next; status == MERX_SUCCESS && link != &vlans; link = link->next) {
        const uint16_t vlan_id = ListEntryOf(link)->fltr_info.l_data.vlan.vlan_id;
        status = remove ? merx_clear_vsi_promisc(hw, handle, mask, vlan_id)
                        : merx_set_vsi_promisc(hw, handle, mask, vlan_id);
    }
    FreeFilterList(&vlans);
    return status;
}

int32_t merx_get_vsi_promisc(merx_hw* hw, uint16_t handle, uint8_t* mask, uint16_t* vlan_id) {
    return GetPromisc(hw, handle, mask, vlan_id, MERX_SW_LKUP_PROMISC);
}

int32_t merx_get_vsi_promisc_vlan(merx_hw* hw, uint16_t handle, uint8_t* mask, uint16_t* vlan_id) {
    return GetPromisc(hw, handle, mask, vlan_id, MERX_SW_LKUP_PROMISC_VLAN);
}

// ---- Large actions ------------------------------------------------------------------------------

int32_t merx_add_marker_action(merx_hw* hw, merx_filter_entry* entry, uint16_t marker, uint16_t index) {
    if (entry->fltr_info.lkup_type != MERX_SW_LKUP_MAC) return MERX_ERR_INVALID_PARAM;
    // Marker 5 gives 5 << 3 | 0x380005 = 0x38002D as the third word. The first word takes the
    // entry's present target, which is why merx_join_rule_vsi_list calls this again after moving a
    // rule to a list.
    const uint32_t words[3] = {LargeForward(*entry), kLgActFixed, kLgActMarker | uint32_t(marker) << 3};
    const int32_t status = SendLargeAction(hw, entry, index, words, 3);
    if (status == MERX_SUCCESS) {
        // Recorded only once the switch has the action, so the entry does not claim a marker that
        // was not attached.
        entry->lg_act_idx = index;
        entry->sw_marker_id = marker;
    }
    return status;
}

// A counter or marker needs the MAC filter; one this call added is taken
// out again when its large action cannot be attached.
int32_t merx_add_mac_counter(merx_hw* hw, merx_filter_info* f_info) {
    if (f_info->lkup_type != MERX_SW_LKUP_MAC || f_info->fltr_act != MERX_FWD_TO_VSI ||
        !merx_is_vsi_valid(hw, f_info->vsi_handle)) {
        return MERX_ERR_INVALID_PARAM;
    }
    return AttachToMacFilter(hw, f_info, [hw](merx_filter_entry& entry) -> int32_t {
        // A rule refers to a single large action, so it can have a counter or a marker but not
        // both. merx_add_mac_marker makes the opposite check.
        if (entry.sw_marker_id != kNone16) return MERX_ERR_INVALID_PARAM;
        if (entry.counter_index != kNoCounter) return MERX_ERR_ALREADY_EXISTS;
        uint16_t counter = 0;
        uint16_t index = kNone16;
        int32_t status = merx_alloc_counter_res(hw, &counter);
        if (status != MERX_SUCCESS) return status;
        status = merx_alloc_lg_act_res(hw, &index, 2);
        // Remembered apart from the status, because an index that is refused just below was still
        // allocated and has to be given back.
        const bool have_index = status == MERX_SUCCESS;
        // 0xFFFF is the "no large action" mark: such an index cannot be kept.
        if (status == MERX_SUCCESS && index == kNone16) status = MERX_ERR_MAX_LIMIT;
        if (status == MERX_SUCCESS) {
            // Counter 5 gives 5 << 3 | 7 = 0x2F. The mask leaves seven bits, so the word can name
            // counters 0 to 127.
            const uint32_t words[2] = {LargeForward(entry), (uint32_t(counter) << 3 & 0x3F8) | kLgActCounter};
            status = SendLargeAction(hw, &entry, index, words, 2);
        }
        if (status == MERX_SUCCESS) {
            entry.lg_act_idx = index;
            entry.counter_index = static_cast<uint8_t>(counter);
        } else {
            (void)merx_free_counter_res(hw, counter);
            if (have_index) (void)merx_free_hw_res(hw, MERX_AQC_RES_TYPE_WIDE_TABLE_2, 1, &index);
        }
        return status;
    });
}

int32_t merx_add_mac_marker(merx_hw* hw, merx_filter_info* f_info, uint16_t marker) {
    if (f_info->lkup_type != MERX_SW_LKUP_MAC || f_info->fltr_act != MERX_FWD_TO_VSI || marker == kNone16 ||
        !merx_is_vsi_valid(hw, f_info->vsi_handle)) {
        return MERX_ERR_INVALID_PARAM;
    }
    return AttachToMacFilter(hw, f_info, [hw, marker](merx_filter_entry& entry) -> int32_t {
        if (entry.counter_index != kNoCounter) return MERX_ERR_INVALID_PARAM;
        if (entry.sw_marker_id == marker) return MERX_ERR_ALREADY_EXISTS;
        uint16_t index = 0;
        // Three words, matching those merx_add_marker_action sends: the forward, the fixed word
        // and the marker.
        const int32_t status = merx_alloc_lg_act_res(hw, &index, 3);
        return status == MERX_SUCCESS ? merx_add_marker_action(hw, &entry, marker, index) : status;
    });
}

// Sends the unicast transmit MAC rules again with unchanged targets. The builder recomputes the
// LAN bit from the current veb_mode, so this brings rules written under the other mode into line.
int32_t merx_refresh_tx_ucast_rules(merx_hw* hw) {
    merx_sw_recipe* recipe = Recipe(hw, MERX_SW_LKUP_MAC);
    int32_t status = MERX_SUCCESS;
    merx_acquire_lock(&recipe->filt_rule_lock);
    for (merx_list_head* link = recipe->filt_rules.next; link != &recipe->filt_rules; link = link->next) {
        merx_filter_info* f = &EntryOf(link)->fltr_info;
        // Multicast rules can be skipped because they have the LAN bit in either mode, and receive
        // rules because the mode does not enter into them.
        if ((f->flag & MERX_FLTR_TX) == 0 || IsMulticast(f->l_data.mac.mac_addr) || f->fltr_act > MERX_FWD_TO_QGRP) {
            continue;
        }
        status = merx_rewrite_fwd_rule(hw, f);
        // The first failure ends the walk: the rules before it are already rewritten, the later
        // ones still have their old action.
        if (status != MERX_SUCCESS) break;
    }
    merx_release_lock(&recipe->filt_rule_lock);
    return status;
}

}  // extern "C"
