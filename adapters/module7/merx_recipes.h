// Recipes and advanced switch rules: a rule described by a list of protocol
// headers with values and word masks, matched by recipes composed from the
// package's switch field vectors; the replay of every recipe's rules after a
// reset, their release, and the dumps of one lookup type.
//
// a rule given as protocol headers (types 0-12, each a hardware protocol id
// and its words) with values and word masks yields up to 20 lookup words; a
// recipe holding the same words is reused, else the words are grouped (the
// preferred groups first, the rest by four) into recipes with a root that
// joins them (at most five recipes, four with a tunnel match), written with
// 0x0290 on a copy of recipe 1 as the firmware reads it back (0x0292) and
// associated (0x0293/0x0291) with every switch profile whose field vector
// holds the headers' protocols. The template read is checked: an element built
// on an unread template would be garbage. A recipe that cannot be finished
// gives back the recipe ids it took and points profiles it already associated
// away from them again, so no id stays allocated with nothing behind it; a
// separate root is marked created, since the lookup finds a recipe by its
// root. The rule is one 0x02A0 record whose header is the GRE, UDP or TCP
// template with the values written in (zero values keep the template's bytes);
// a rule the switch took but whose entry cannot be kept is removed again. A
// second VSI on the same rule makes a VSI list (lookup type 11). When a shared
// rule is down to one VSI it forwards to that VSI and its list and map go at
// once: a list kept would stay allocated unused, and a VSI joining later would
// be added to a list the rule no longer reaches. Removing a VSI's advanced
// rules takes every rule that forwards to it, alone or through a list, and
// only those.
#pragma once

#include <cstdint>

#include "merx_type.h"

// Recipe commands.
constexpr uint16_t merx_aqc_opc_add_recipe = 0x0290;
constexpr uint16_t merx_aqc_opc_recipe_to_profile = 0x0291;
constexpr uint16_t merx_aqc_opc_get_recipe = 0x0292;
constexpr uint16_t merx_aqc_opc_get_recipe_to_profile = 0x0293;

constexpr uint32_t MERX_RECIPE_ELEMENT_BYTES = 64;
constexpr uint32_t MERX_ADV_HDR_BYTES = 40;
constexpr uint32_t MERX_ADV_HDR_WORDS = 20;
constexpr uint32_t MERX_MAX_LKUP_WORDS = 20;

// Protocol types of an advanced rule's headers (0-12). Type 7 chooses the
// UDP packet template.
constexpr uint32_t MERX_ADV_PROT_LAST = 13;
constexpr uint32_t MERX_ADV_PROT_UDP_OUTER = 7;

// Tunnel types: 1-3 make a several-recipe lookup a tunnel match, 4 and 6
// choose the GRE packet template.
constexpr uint32_t MERX_ADV_TUN_GRE = 4;
constexpr uint32_t MERX_ADV_TUN_GRE_ALT = 6;

// One header of an advanced rule: values and a mask of twenty 16-bit
// words, each 0x0000 or 0xFFFF.
struct merx_adv_header {
    uint32_t type;
    uint8_t h_raw[MERX_ADV_HDR_BYTES];
    uint16_t mask[MERX_ADV_HDR_WORDS];
};

struct merx_advanced_rule_info {
    uint32_t tun_type;
    uint16_t src;
    uint16_t flag;      // MERX_FLTR_TX: the source is the VSI
    uint32_t fltr_act;  // forward to VSI, queue or drop; forward to list is set here
    uint16_t fwd_id;    // hardware VSI number, queue or VSI list id
    uint16_t vsi_handle;
    uint32_t unused;
    uint8_t priority;
    uint8_t rx;
    uint16_t rule_id;
};

// An element of an advanced recipe's active or replay list.
struct merx_advanced_rule_entry {
    merx_list_head list_entry;
    merx_adv_header* lkups;  // a copy of the rule's headers
    merx_advanced_rule_info rule_info;
    uint16_t lkups_cnt;
    merx_vsi_list_map* vsi_list_info;
    uint16_t vsi_count;
};

// What an add reports: the recipe, the rule and the VSI.
struct merx_rule_query_data {
    uint16_t rid;
    uint16_t rule_id;
    uint16_t vsi_handle;
};

extern "C" {

// ---- Recipe commands ----
int32_t merx_aq_add_recipe(merx_hw* hw, void* buf, uint16_t count, uint16_t opcode, merx_sq_cd* cd);
int32_t merx_aq_read_recipe(merx_hw* hw, void* buf, uint16_t count, merx_sq_cd* cd);
int32_t merx_aq_write_recipe(merx_hw* hw, void* buf, uint16_t count, merx_sq_cd* cd);
int32_t merx_aq_assoc_recipe_to_prof(merx_hw* hw, uint16_t profile, uint64_t bitmap, merx_sq_cd* cd);
int32_t merx_aq_get_recipe_to_prof(merx_hw* hw, uint16_t profile, uint64_t* bitmap, merx_sq_cd* cd);

// ---- Advanced rules ----
uint16_t merx_find_recipe(merx_hw* hw, const merx_lkup_words* words);
merx_advanced_rule_entry* merx_find_advanced_rule(merx_hw* hw, const merx_adv_header* headers, uint16_t count,
                                                  uint16_t recipe, const merx_advanced_rule_info* info);
int32_t merx_add_advanced_rule(merx_hw* hw, const merx_adv_header* headers, uint16_t count,
                               merx_advanced_rule_info* info, merx_rule_query_data* added);
int32_t merx_remove_advanced_rule(merx_hw* hw, const merx_adv_header* headers, uint16_t count,
                                  const merx_advanced_rule_info* info);
int32_t merx_remove_advanced_rule_by_id(merx_hw* hw, const merx_rule_query_data* added);
int32_t merx_remove_vsi_advanced_rules(merx_hw* hw, uint16_t handle);
int32_t merx_advanced_rule_drop_vsi(merx_hw* hw, uint16_t handle, merx_advanced_rule_entry* entry);

// ---- Rule lists: release, replay, dumps ----
void merx_free_filter_entries(merx_list_head* list);
void merx_free_advanced_entries(merx_list_head* list);
void merx_free_all_replay_rules(merx_hw* hw);
void merx_free_all_active_rules(merx_hw* hw);
int32_t merx_replay_vsi_fltrs(merx_hw* hw, uint16_t handle);
int32_t merx_replay_all_rules(merx_hw* hw);
void merx_print_lookup_rules(merx_hw* hw, uint32_t lkup_type);

}  // extern "C"
