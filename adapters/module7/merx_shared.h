// The 100-gigabit shared code's functions: its OS layer, control queues,
// device set-up, admin-command wrappers, NVM access and switch records.
// Results are the merx statuses of merx_type.h.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

// ---- OS layer ---------------------------------------------------------------------------
uint32_t merx_rd32(merx_hw* hw, uint32_t offset);
void merx_wr32(merx_hw* hw, uint32_t offset, uint32_t value);
void merx_debug_print(merx_hw* hw, uint64_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
void merx_error_print(merx_hw* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
void merx_info_print(merx_hw* hw, const char* format, ...) __attribute__((format(printf, 2, 3)));
void merx_dump_buffer(merx_hw* hw, uint64_t mask, uint32_t row_length, uint32_t group_size, const void* buffer,
                      uint32_t length);
void* merx_alloc_dma_mem(merx_hw* hw, merx_dma_mem* mem, uint64_t size);
void merx_free_dma_mem(merx_hw* hw, merx_dma_mem* mem);
void merx_memset(void* buffer, uint32_t value, uint32_t length, uint32_t type);
void merx_memcpy(void* destination, const void* source, uint32_t length, uint32_t type);
void* merx_memdup(merx_hw* hw, const void* source, uint32_t length, uint32_t type);
void merx_init_list_head(merx_list_head* head);
bool merx_list_empty(const merx_list_head* head);
void merx_list_add_tail(merx_list_head* node, merx_list_head* head);
void merx_list_add_head(merx_list_head* node, merx_list_head* head);
merx_list_head* merx_list_del(merx_list_head* node);
void merx_list_replace_init(merx_list_head* old_head, merx_list_head* new_head);
void merx_hlist_add_head(merx_hlist_node* node, merx_hlist_head* head);
void merx_hlist_del(merx_hlist_node* node);
uint32_t* merx_clear_word(uint32_t* word);
bool merx_word_is_zero(const uint32_t* word);
void merx_init_lock(merx_lock* lock);
void merx_acquire_lock(merx_lock* lock);
void merx_release_lock(merx_lock* lock);
void merx_destroy_lock(merx_lock* lock);
uint32_t merx_hweight8(uint32_t value);
int32_t merx_aq_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_csr_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size);

// Copy and fill types of merx_memcpy and merx_memset.
constexpr uint32_t MERX_NONDMA_TO_NONDMA = 0;
constexpr uint32_t MERX_NONDMA_TO_DMA = 1;
constexpr uint32_t MERX_DMA_TO_DMA = 2;
constexpr uint32_t MERX_DMA_TO_NONDMA = 3;
constexpr uint32_t MERX_NONDMA_MEM = 0;
constexpr uint32_t MERX_DMA_MEM = 1;

// ---- Control queues ---------------------------------------------------------------------
void merx_fill_dflt_direct_cmd_desc(merx_aq_desc* desc, uint16_t opcode);
merx_ctl_q_info* merx_ctl_q_record_of(merx_hw* hw, uint32_t type);
int32_t merx_init_ctrlq(merx_hw* hw, uint32_t type);
int32_t merx_shutdown_ctrlq(merx_hw* hw, uint32_t type);
int32_t merx_init_all_ctrlq(merx_hw* hw);
void merx_shutdown_all_ctrlq(merx_hw* hw);
int32_t merx_send_on_sq(merx_hw* hw, merx_ctl_q_info* cq, merx_aq_desc* desc, void* buffer, uint16_t buffer_size,
                        merx_sq_cd* cd);
int32_t merx_receive_event(merx_hw* hw, merx_ctl_q_info* cq, merx_rq_event_info* event, uint16_t* pending);
uint16_t merx_reclaim_sq(merx_hw* hw, merx_ctl_q_info* cq);
bool merx_sq_is_alive(merx_hw* hw, merx_ctl_q_info* cq);
void merx_write_sq_regs(merx_hw* hw, merx_ctl_q_info* cq);
void merx_write_rq_regs(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_setup_all_ctrlq(merx_hw* hw);
void merx_teardown_all_ctrlq(merx_hw* hw);
int32_t merx_init_sq(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_init_rq(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_sq_desc_ring(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_rq_desc_ring(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_sq_buffers(merx_hw* hw, merx_ctl_q_info* cq);
int32_t merx_alloc_rq_buffers(merx_hw* hw, merx_ctl_q_info* cq);
void merx_free_ring_desc(merx_hw* hw, merx_ctl_q_ring* ring);
int32_t merx_write_ring_regs(merx_hw* hw, merx_ctl_q_ring* ring, uint16_t entries);
bool merx_sq_is_done(merx_hw* hw, merx_ctl_q_info* cq);
void merx_ctrlq_locks_init(merx_ctl_q_info* cq);
void merx_ctrlq_locks_destroy(merx_ctl_q_info* cq);
void merx_adminq_init_regs(merx_hw* hw, merx_ctl_q_info* cq);
void merx_mailbox_init_regs(merx_hw* hw, merx_ctl_q_info* cq);
void merx_sb_init_regs(merx_hw* hw, merx_ctl_q_info* cq);
bool merx_ctl_q_init_regs(merx_hw* hw, merx_ctl_q_info* cq, uint32_t type);
int32_t merx_init_check_adminq(merx_hw* hw);
bool merx_fw_api_verdict(merx_hw* hw);
void merx_dump_cq_desc(merx_hw* hw, const merx_aq_desc* desc, const void* buffer, uint16_t buffer_size);

// ---- Device set-up ----------------------------------------------------------------------
int32_t merx_set_mac_type(merx_hw* hw);
int32_t merx_init_hw(merx_hw* hw);
void merx_shutdown_hw(merx_hw* hw);
int32_t merx_alloc_switch_info(merx_hw* hw);
void merx_free_switch_filters(merx_hw* hw);
int32_t merx_trigger_reset(merx_hw* hw, uint32_t kind);
int32_t merx_pf_sw_reset(merx_hw* hw);
int32_t merx_wait_reset_done(merx_hw* hw);
int32_t merx_aq_req_res(merx_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp, uint32_t* timeout,
                        merx_sq_cd* cd);
int32_t merx_aq_release_res(merx_hw* hw, uint16_t resource, uint8_t sdp, merx_sq_cd* cd);
int32_t merx_acquire_res(merx_hw* hw, uint16_t resource, uint16_t access, uint32_t timeout_ms);
void merx_release_res(merx_hw* hw, uint16_t resource);
int32_t merx_aq_list_caps(merx_hw* hw, void* buffer, uint16_t buffer_size, uint32_t* count, uint16_t opcode,
                          merx_sq_cd* cd);
int32_t merx_query_caps(merx_hw* hw, uint16_t opcode);
int32_t merx_read_all_caps(merx_hw* hw);
void merx_dump_caps(merx_hw* hw);
int32_t merx_aq_alloc_free_res(merx_hw* hw, uint16_t entries, void* buffer, uint16_t buffer_size, uint16_t opcode,
                               merx_sq_cd* cd);
int32_t merx_obtain_hw_res(merx_hw* hw, uint16_t type, uint16_t count, bool shared, uint16_t* ids);
int32_t merx_free_hw_res(merx_hw* hw, uint16_t type, uint16_t count, const uint16_t* ids);
int32_t merx_find_pfa_tlv(merx_hw* hw, uint16_t* position, uint16_t* length, uint16_t module_type);
int32_t merx_read_pba_text(merx_hw* hw, uint8_t* buffer, uint32_t buffer_size);
uint16_t merx_phy_type_to_link_speed(uint64_t low, uint64_t high);
void merx_link_speeds_to_phy_types(uint64_t* low, uint64_t* high, uint16_t speeds);
void merx_apply_register_defaults(merx_hw* hw);
void merx_init_rx_flex_profile(merx_hw* hw, uint32_t profile);

constexpr uint16_t MERX_RES_NVM = 1;
constexpr uint16_t MERX_RES_CHANGE_LOCK = 3;
constexpr uint16_t MERX_RES_GLOBAL_CONFIG = 4;
constexpr uint16_t MERX_RES_READ = 1;
constexpr uint16_t MERX_RES_WRITE = 2;

// ---- Admin-command wrappers ---------------------------------------------------------------
int32_t merx_aq_firmware_version(merx_hw* hw, merx_sq_cd* cd);
int32_t merx_aq_queue_shutdown(merx_hw* hw, merx_ctl_q_info* cq, bool unloading);
int32_t merx_aq_set_pf_context(merx_hw* hw, uint8_t pf_number, merx_sq_cd* cd);
int32_t merx_aq_mac_config(merx_hw* hw, uint16_t max_frame_size, merx_sq_cd* cd);
int32_t merx_aq_mac_address_read(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_mac_address_write(merx_hw* hw, const uint8_t* address, uint8_t lport, uint8_t flags, merx_sq_cd* cd);
int32_t merx_aq_alt_ram_read(merx_hw* hw, uint32_t address0, uint32_t* value0, uint32_t address1, uint32_t* value1);
int32_t merx_adminq_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);

// ---- NVM ----------------------------------------------------------------------------------
constexpr uint32_t MERX_SR_SECTOR_WORDS = 2048;
int32_t merx_aq_read_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                         bool last_command, merx_sq_cd* cd);
int32_t merx_aq_update_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                           bool last_command, bool flag_40, uint8_t command_flags, merx_sq_cd* cd);
int32_t merx_aq_erase_nvm(merx_hw* hw, uint16_t module, merx_sq_cd* cd);
int32_t merx_aq_nvm_checksum(merx_hw* hw, bool recalculate, merx_sq_cd* cd);
int32_t merx_aq_read_nvm_cfg(merx_hw* hw, uint8_t command_flags, uint16_t field_id, void* buffer,
                             uint16_t buffer_size, uint16_t* element_count, merx_sq_cd* cd);
int32_t merx_aq_write_nvm_cfg(merx_hw* hw, uint8_t command_flags, void* buffer, uint16_t buffer_size,
                              uint16_t element_count, merx_sq_cd* cd);
int32_t merx_nvm_write_activate(merx_hw* hw, uint8_t activation_flags);
int32_t merx_nvm_save_factory_settings(merx_hw* hw);
int32_t merx_aq_nvm_update_empr(merx_hw* hw);
int32_t merx_aq_get_fw_log(merx_hw* hw, uint16_t buffer_size, void* buffer, merx_sq_cd* cd);
int32_t merx_check_sr_bounds(merx_hw* hw, uint32_t offset, uint16_t words);
int32_t merx_read_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command);
int32_t merx_write_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command);
int32_t merx_read_sr_word_aq(merx_hw* hw, uint16_t offset, uint16_t* data);
int32_t merx_read_sr_buf_aq(merx_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data);
int32_t __merx_write_sr_word(merx_hw* hw, uint32_t offset, const uint16_t* data);
int32_t __merx_write_sr_buf(merx_hw* hw, uint32_t offset, uint16_t words, const uint16_t* data);
int32_t merx_read_sr_word_locked(merx_hw* hw, uint16_t offset, uint16_t* data);
int32_t merx_read_sr_buf_locked(merx_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data);
int32_t merx_calc_sr_checksum(merx_hw* hw, uint16_t* checksum);
int32_t merx_update_sr_checksum(merx_hw* hw);
int32_t merx_validate_sr_checksum(merx_hw* hw, uint16_t* checksum);
int32_t merx_nvm_validate_checksum(merx_hw* hw);
int32_t merx_acquire_nvm(merx_hw* hw, uint16_t access);
void merx_release_nvm(merx_hw* hw);
int32_t merx_init_nvm(merx_hw* hw);

// ---- Switch records -----------------------------------------------------------------------
int32_t merx_init_sw_recipes(merx_hw* hw);
int32_t merx_aq_get_sw_cfg(merx_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* next, uint16_t* count,
                           merx_sq_cd* cd);
int32_t merx_get_initial_sw_cfg(merx_hw* hw);
void merx_fill_port_info(merx_port_info* port, uint16_t number, uint8_t type, uint16_t switch_id,
                         uint16_t pf_vf_num, bool is_vf);
void merx_release_vsi_ctx(merx_hw* hw, uint16_t handle);
void merx_clear_all_vsi_ctx(merx_hw* hw);

// ---- VSIs, switch resources, switch rules and filters ------------------------------------------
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
