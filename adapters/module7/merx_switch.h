// Switch records of the 100-gigabit shared code: the initial switch configuration,
// ports, VSIs and their contexts, switch resources, storm control and mirror
// rules.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

// These calls share one `merx_hw`, which holds the port records, the VSI contexts and the switch
// data they work on. Set-up creates the recipe table and reads the initial configuration, which
// fills the ports and the firmware's VSI number. Contexts are addressed by a software handle,
// which is distinct from the hardware's VSI number. Calls that take a `merx_sq_cd` pass it along
// with the admin command.
int32_t merx_init_sw_recipes(merx_hw* hw);
// `next` is input and output: start with 0 and pass back what was returned until it is 0 again.
// `next` and `count` are written only on success.
int32_t merx_aq_get_sw_cfg(merx_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* next, uint16_t* count,
                           merx_sq_cd* cd);
// Returns MERX_ERR_CFG when the firmware reports more ports than the device should have; records
// filled up to then stay filled.
int32_t merx_get_initial_sw_cfg(merx_hw* hw);
// Needs `port->hw` set first. A type other than physical or virtual port leaves the record
// unchanged.
void merx_fill_port_info(merx_port_info* port, uint16_t number, uint8_t type, uint16_t switch_id,
                         uint16_t pf_vf_num, bool is_vf);
// Frees the context with its queue contexts and empties the slot; a handle out of range or without
// a context is ignored.
void merx_release_vsi_ctx(merx_hw* hw, uint16_t handle);
void merx_clear_all_vsi_ctx(merx_hw* hw);
bool merx_is_vsi_valid(merx_hw* hw, uint16_t handle);
uint16_t merx_get_hw_vsi_num(merx_hw* hw, uint16_t handle);
merx_vsi_ctx* merx_get_vsi_ctx(merx_hw* hw, uint16_t handle);
int32_t merx_aq_add_vsi(merx_hw* hw, merx_vsi_ctx* ctx, merx_sq_cd* cd);
int32_t merx_aq_update_vsi(merx_hw* hw, merx_vsi_ctx* ctx, merx_sq_cd* cd);
int32_t merx_aq_get_vsi_params(merx_hw* hw, merx_vsi_ctx* ctx, merx_sq_cd* cd);
int32_t merx_aq_free_vsi(merx_hw* hw, merx_vsi_ctx* ctx, bool keep_vsi_alloc, merx_sq_cd* cd);
int32_t merx_update_vsi(merx_hw* hw, uint16_t handle, merx_vsi_ctx* ctx, merx_sq_cd* cd);
int32_t merx_add_vsi_by_handle(merx_hw* hw, uint16_t handle, merx_vsi_ctx* ctx, merx_sq_cd* cd);
int32_t merx_free_vsi_by_handle(merx_hw* hw, uint16_t handle, merx_vsi_ctx* ctx, bool keep_vsi_alloc,
                                merx_sq_cd* cd);
int32_t merx_alloc_free_vsi_list_res(merx_hw* hw, uint16_t* list_id, uint32_t lkup_type, uint16_t opcode);
int32_t merx_free_vsi_list(merx_hw* hw, uint16_t list_id, uint32_t lkup_type);
int32_t merx_alloc_lg_act_res(merx_hw* hw, uint16_t* id, uint16_t num_acts);
int32_t merx_alloc_counter_res(merx_hw* hw, uint16_t* id);
int32_t merx_free_counter_res(merx_hw* hw, uint16_t id);
int32_t merx_alloc_recipe_res(merx_hw* hw, uint16_t* rid);
int32_t merx_alloc_switch_id(merx_hw* hw, bool with_counter, bool shared, uint16_t* switch_id, uint16_t* counter_id);
int32_t merx_free_switch_id(merx_hw* hw, uint16_t switch_id, uint16_t counter_id);
int32_t merx_aq_get_res_alloc_info(merx_hw* hw, uint16_t* count, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_get_res_descs(merx_hw* hw, uint16_t num_entries, void* buffer, uint16_t buffer_size, uint16_t res_type,
                              bool res_shared, uint16_t* desc_id, merx_sq_cd* cd);
int32_t merx_aq_write_storm_cfg(merx_hw* hw, uint32_t bcast_threshold, uint32_t mcast_threshold,
                                uint32_t control_bits);
int32_t merx_aq_read_storm_cfg(merx_hw* hw, uint32_t* bcast_threshold, uint32_t* mcast_threshold,
                               uint32_t* control_bits);

// A mirror-rule entry: bits 0-10 the VSI index, bit 15 add (clear: remove).
int32_t merx_aq_set_mirror_rule(merx_hw* hw, uint16_t rule_type, uint16_t dest_vsi, uint16_t count,
                                const uint16_t* entries, merx_sq_cd* cd, uint16_t* rule_id);
int32_t merx_aq_del_mirror_rule(merx_hw* hw, uint16_t rule_id, bool keep_allocd, merx_sq_cd* cd);
int32_t merx_print_sw_cfg(merx_hw* hw);

}  // extern "C"
