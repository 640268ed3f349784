// Switch rules and filters of the 100-gigabit shared code: rule building, VSI lists,
// MAC, VLAN and Ethertype filters, default VSI, promiscuous modes, markers
// and counters.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

int32_t merx_aq_sw_rules(merx_hw* hw, void* buffer, uint16_t buffer_size, uint16_t count, uint16_t opcode);
void merx_build_sw_rule(merx_hw* hw, merx_filter_info* f_info, merx_sw_rule_lkup_rx_tx* rule, uint16_t opcode);
int32_t merx_rewrite_fwd_rule(merx_hw* hw, merx_filter_info* f_info);
int32_t merx_set_vsi_list_members(merx_hw* hw, const uint16_t* handles, uint16_t count, uint16_t list_id,
                                  bool remove, uint16_t opcode, uint32_t lkup_type);
int32_t merx_new_vsi_list(merx_hw* hw, const uint16_t* handles, uint16_t count, uint16_t* list_id,
                          uint32_t lkup_type);
merx_vsi_list_map* merx_add_vsi_list_map(merx_hw* hw, const uint16_t* handles, uint16_t count, uint16_t list_id);
merx_vsi_list_map* merx_find_vsi_list_map(merx_hw* hw, uint32_t lkup_type, uint16_t handle, uint16_t* list_id);
bool merx_rule_serves_vsi(const merx_filter_entry* entry, uint16_t handle);
uint16_t merx_first_vsi_in_map(const merx_vsi_list_map* map);
merx_filter_entry* merx_lookup_rule(merx_hw* hw, uint32_t lkup_type, const merx_filter_info* f_info);
int32_t merx_create_fwd_rule(merx_hw* hw, merx_filter_list_entry* f_entry);
int32_t merx_join_rule_vsi_list(merx_hw* hw, merx_filter_entry* entry, merx_filter_info* current,
                                merx_filter_info* added);
int32_t merx_add_filter_rule(merx_hw* hw, uint32_t lkup_type, merx_filter_list_entry* f_entry);
int32_t merx_remove_filter_rule(merx_hw* hw, uint32_t lkup_type, merx_filter_list_entry* f_entry);
int32_t merx_add_vlan_rule(merx_hw* hw, merx_filter_list_entry* f_entry);
int32_t merx_add_eth_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_add_mac_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_add_mac_vlan_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_add_vlan_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_remove_eth_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_remove_mac_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_remove_mac_vlan_fltrs(merx_hw* hw, merx_list_head* list);
int32_t merx_remove_vlan_fltrs(merx_hw* hw, merx_list_head* list);
void merx_remove_vsi_fltr(merx_hw* hw, uint16_t handle);
void merx_remove_vsi_lookup_rules(merx_hw* hw, uint16_t handle, uint32_t lkup_type);
int32_t merx_collect_vsi_rules(merx_hw* hw, uint16_t handle, merx_list_head* rules, merx_list_head* out);
int32_t merx_queue_vsi_rule_copy(merx_hw* hw, uint16_t handle, merx_list_head* out, const merx_filter_info* f_info);
int32_t merx_cfg_dflt_vsi(merx_port_info* port, uint16_t handle, bool set, uint16_t direction);
int32_t merx_cfg_dflt_vsi_per_port(merx_hw* hw, uint16_t handle, bool set, merx_port_info* port);
int32_t merx_set_vsi_promisc(merx_hw* hw, uint16_t handle, uint8_t mask, uint16_t vlan_id);
int32_t merx_clear_vsi_promisc(merx_hw* hw, uint16_t handle, uint8_t mask, uint16_t vlan_id);
int32_t merx_promisc_on_vsi_vlans(merx_hw* hw, uint16_t handle, uint8_t mask, bool remove);
int32_t merx_get_vsi_promisc(merx_hw* hw, uint16_t handle, uint8_t* mask, uint16_t* vlan_id);
int32_t merx_get_vsi_promisc_vlan(merx_hw* hw, uint16_t handle, uint8_t* mask, uint16_t* vlan_id);
int32_t merx_add_marker_action(merx_hw* hw, merx_filter_entry* entry, uint16_t marker, uint16_t index);
int32_t merx_add_mac_counter(merx_hw* hw, merx_filter_info* f_info);
int32_t merx_add_mac_marker(merx_hw* hw, merx_filter_info* f_info, uint16_t marker);
int32_t merx_refresh_tx_ucast_rules(merx_hw* hw);

}  // extern "C"
