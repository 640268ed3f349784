// Recipes and advanced switch rules: a rule described by protocol headers with
// values and word masks, matched by recipes composed from the package's switch
// field vectors; their replay after a reset, their release, and the dumps of
// one lookup type. Its decisions: docs/family-100g.md.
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
