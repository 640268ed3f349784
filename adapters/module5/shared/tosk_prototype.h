// The admin commands of the 40-gigabit firmware: one wrapper per opcode, the
// only place where descriptor bytes are laid out, each through one small
// descriptor builder (parameters by named byte offset, buffer kind, reply
// fields), so a wrapper reads as the command's fields; the configure/query
// group and the promiscuous forms are tables. Every wrapper ends with the
// optional command details it passes to the send entry unchanged.
#pragma once

#include <cstdint>

#include "tosk_type.h"

// An alias and not a new type: a pointer to either name can be passed to these wrappers without a
// cast.
typedef tosk_asq_send_options tosk_asq_cmd_details;

// The version record of 0x0002.
struct tosk_driver_version {
    // All members are single bytes, so the record has no padding: four version numbers, then the
    // text at offset 4, 36 bytes in total. A number above 255 is cut to its low byte, so 256
    // becomes 0.
    uint8_t major_version;
    uint8_t minor_version;
    uint8_t build_version;
    uint8_t subbuild_version;
    // A text of 32 characters fills the array and leaves no room for a terminating zero, so code
    // that measures it must stop at the array's end.
    uint8_t driver_string[32];
};

// 16-byte MAC/VLAN filter element.
struct tosk_aqc_macvlan_element {
    // The member order is the layout: the address takes bytes 0-5, the VLAN tag 6-7, the flags
    // 8-9, the queue 10-11 and the reserved bytes 12-15.
    uint8_t mac_addr[6];
    uint16_t vlan_tag;
    uint16_t flags;
    uint16_t queue_number;
    // These bytes bring the element from 12 to 16; without them, every element after the first in
    // a list would sit at the wrong offset.
    uint8_t reserved[4];
};
// Guards the step between list elements, so ten elements take 160 bytes. It catches a changed size
// but not two members of equal width that trade places.
static_assert(sizeof(tosk_aqc_macvlan_element) == 16, "a MAC/VLAN element is 16 bytes");
// A single-bit mask to be combined with OR: 0x0001 with this bit becomes 0x0011.
#define TOSK_AQC_MACVLAN_ADD_IS_MULTICAST 0x0010u

// Declared without its members because the prototypes below only take pointers to it; code that
// creates a context or reads one needs the full definition.
struct tosk_vsi_context;

// Forms of the promiscuous command (0x0254).
enum tosk_promiscuous_form : uint32_t {
    // The values count up from 0 in the order listed, so a form inserted in the middle renumbers
    // those after it.
    tosk_promisc_unicast,
    tosk_promisc_multicast,
    tosk_promisc_broadcast,
    tosk_promisc_vlan_unicast,
    tosk_promisc_vlan_multicast,
    tosk_promisc_vlan_broadcast,
    tosk_promisc_all,
    // The hexadecimal number belongs to the name only. By position this enumerator is 7 and the
    // next one 8, so neither can be used as a bit mask.
    tosk_promisc_bit_0x10,
    tosk_promisc_bit_0x08,
};

extern "C" {

// Firmware and queue control.
int32_t tosk_aq_get_firmware_version(tosk_hw* hw, uint16_t* fw_major, uint16_t* fw_minor, uint32_t* fw_build,
                                     uint16_t* api_major, uint16_t* api_minor, tosk_asq_cmd_details* details);
int32_t tosk_aq_send_driver_version(tosk_hw* hw, const tosk_driver_version* version, tosk_asq_cmd_details* details);
// Takes no command details, so a caller has no send options to choose here.
int32_t tosk_aq_queue_shutdown(tosk_hw* hw, bool unloading);
int32_t tosk_aq_set_pf_context(tosk_hw* hw, uint8_t pf_id, tosk_asq_cmd_details* details);
// For the NVM, tosk_nvm.h defines the numbers to pass: resource 1, with access 1 to read or 2 to
// write.
int32_t tosk_aq_request_resource(tosk_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp_number,
                                 uint64_t* timeout, tosk_asq_cmd_details* details);
// There is no access argument: a release names the holding only by resource and sdp_number, so
// both must match those of the request.
int32_t tosk_aq_release_resource(tosk_hw* hw, uint16_t resource, uint8_t sdp_number, tosk_asq_cmd_details* details);
// The buffer size is 16 bits wide, and a larger number is cut without an error: 0x10000 would
// arrive as 0. The reply's size has its own pointer, so the capacity passed in is not overwritten.
int32_t tosk_aq_discover_capabilities(tosk_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* data_size,
                                      uint16_t list_type, tosk_asq_cmd_details* details);
// The record count of the last capability list (its parse is the set-up's).
int32_t tosk_aq_discover_capabilities_count(tosk_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* data_size,
                                            uint32_t* count, uint16_t list_type, tosk_asq_cmd_details* details);

// MAC addresses and other commands.
int32_t tosk_aq_send_block20(tosk_hw* hw, const void* data20, tosk_asq_cmd_details* details);
// The pointer carries no length, so a buffer shorter than the 60 bytes in its name cannot be
// noticed by the callee. The same holds for the other parameters whose names end in a size.
int32_t tosk_aq_send_block60(tosk_hw* hw, const void* data60, tosk_asq_cmd_details* details);
// The 24 bytes have room for four addresses of six bytes each.
int32_t tosk_aq_mac_address_read(tosk_hw* hw, uint16_t* flags, void* addresses24, tosk_asq_cmd_details* details);
int32_t tosk_aq_mac_address_write(tosk_hw* hw, uint16_t write_type, const uint8_t* mac, tosk_asq_cmd_details* details);
int32_t tosk_aq_prepare_start(tosk_hw* hw, tosk_asq_cmd_details* details);
int32_t tosk_aq_set_indexed_entry(tosk_hw* hw, uint16_t index, const void* entry144, bool second_flag,
                                  bool flag_0x8000, bool flag_0x4000, tosk_asq_cmd_details* details);
int32_t tosk_aq_query_word(tosk_hw* hw, uint16_t* value, tosk_asq_cmd_details* details);
int32_t tosk_aq_switch_signal(tosk_hw* hw, tosk_asq_cmd_details* details);
int32_t tosk_get_lan_mac_addr(tosk_hw* hw, uint8_t* mac);
int32_t tosk_get_port_mac_addr(tosk_hw* hw, uint8_t* mac);

// Switch, VSI and filters.
int32_t tosk_aq_get_switch_config(tosk_hw* hw, void* buffer, uint16_t buffer_size, uint16_t* start_seid,
                                  tosk_asq_cmd_details* details);
int32_t tosk_aq_alloc_element_index(tosk_hw* hw, uint16_t seid, uint16_t vlan, uint16_t* index,
                                    tosk_asq_cmd_details* details);
// Freeing takes the same seid and vlan as the allocation plus the index it returned, so the caller
// has to keep all three.
int32_t tosk_aq_free_element_index(tosk_hw* hw, uint16_t seid, uint16_t vlan, uint16_t index,
                                   tosk_asq_cmd_details* details);
// The three switches differ only by position; the compiler does not notice when two of them are
// exchanged.
int32_t tosk_aq_set_port_parameters(tosk_hw* hw, uint16_t seid, bool bit0, bool bit1, bool bit2,
                                    tosk_asq_cmd_details* details);
// The capacity is 16 bits wide but the returned count only 8, so a single call can report at most
// 255 entries.
int32_t tosk_aq_get_element_list(tosk_hw* hw, void* buffer, uint16_t entries, uint8_t* count,
                                 tosk_asq_cmd_details* details);
int32_t tosk_aq_set_switch_config(tosk_hw* hw, uint16_t flags, uint16_t valid_flags, uint8_t mode,
                                  tosk_asq_cmd_details* details);
// The value comes back through a pointer because the return carries the status; a register that
// holds 0 can thus be told from a failed read.
int32_t tosk_aq_rx_ctl_read_register(tosk_hw* hw, uint32_t reg, uint32_t* value, tosk_asq_cmd_details* details);
int32_t tosk_aq_rx_ctl_write_register(tosk_hw* hw, uint32_t reg, uint32_t value, tosk_asq_cmd_details* details);
// The context is not const here or in the next two prototypes, so a caller should not rely on its
// members being unchanged afterwards.
int32_t tosk_aq_add_vsi(tosk_hw* hw, tosk_vsi_context* context, tosk_asq_cmd_details* details);
int32_t tosk_aq_update_vsi_params(tosk_hw* hw, tosk_vsi_context* context, tosk_asq_cmd_details* details);
int32_t tosk_aq_get_vsi_params(tosk_hw* hw, tosk_vsi_context* context, tosk_asq_cmd_details* details);
int32_t tosk_aq_add_element(tosk_hw* hw, uint16_t first, uint16_t second, uint16_t third, uint16_t* seid,
                            tosk_asq_cmd_details* details);
int32_t tosk_aq_add_veb(tosk_hw* hw, uint16_t uplink_seid, uint16_t downlink_seid, uint8_t value,
                        bool default_port, uint16_t* veb_seid, bool enable_stats, tosk_asq_cmd_details* details);
int32_t tosk_aq_get_veb_parameters(tosk_hw* hw, uint16_t seid, uint16_t* switch_id, bool* floating,
                                   uint16_t* statistic_index, uint16_t* vebs_used, uint16_t* vebs_free,
                                   tosk_asq_cmd_details* details);
int32_t tosk_aq_delete_element(tosk_hw* hw, uint16_t seid, tosk_asq_cmd_details* details);
// The count is in elements, not bytes: 8 elements take 128 bytes. From 4096 elements on, the list
// no longer fits a 16-bit byte length (4096 * 16 = 65536).
int32_t tosk_aq_add_macvlan_filters(tosk_hw* hw, uint16_t vsi_seid, tosk_aqc_macvlan_element* elements,
                                    uint16_t count, tosk_asq_cmd_details* details);
int32_t tosk_aq_remove_macvlan_filters(tosk_hw* hw, uint16_t vsi_seid, tosk_aqc_macvlan_element* elements,
                                       uint16_t count, tosk_asq_cmd_details* details);
// The count is 8 bits wide, so a list of more than 255 elements has to be split over several
// calls.
int32_t tosk_aq_add_vlan(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count, tosk_asq_cmd_details* details);
int32_t tosk_aq_remove_vlan(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count,
                            tosk_asq_cmd_details* details);
// One signature serves all forms, so callers pass a vlan and high_bit_variant even with a form
// that has no VLAN in its name.
int32_t tosk_aq_set_vsi_promiscuous(tosk_hw* hw, tosk_promiscuous_form form, uint16_t seid, bool enable,
                                    uint16_t vlan, bool high_bit_variant, tosk_asq_cmd_details* details);
int32_t tosk_aq_add_value(tosk_hw* hw, uint16_t vsi_seid, uint16_t value, bool to_queue, uint16_t queue,
                          uint16_t* used, uint16_t* free_count, tosk_asq_cmd_details* details);
int32_t tosk_aq_remove_value(tosk_hw* hw, uint16_t seid, uint16_t value, uint16_t* used, uint16_t* free_count,
                             tosk_asq_cmd_details* details);
int32_t tosk_aq_add_value_list(tosk_hw* hw, uint16_t seid, uint16_t value, uint16_t* list, uint8_t count,
                               uint16_t* used, uint16_t* free_count, tosk_asq_cmd_details* details);
int32_t tosk_aq_remove_value_list(tosk_hw* hw, uint16_t seid, uint16_t value, uint16_t* used, uint16_t* free_count,
                                  tosk_asq_cmd_details* details);
// The old value comes before the new one, and as both have the same type, a swapped pair still
// compiles.
int32_t tosk_aq_replace_value(tosk_hw* hw, uint16_t seid, uint16_t old_value, uint16_t new_value, uint16_t* used,
                              uint16_t* free_count, tosk_asq_cmd_details* details);
// As a parameter, counters[4] is a plain pointer: the compiler does not check the array's length,
// and sizeof inside the function would give a pointer's size. The caller provides four 16-bit
// words.
int32_t tosk_aq_add_rem_control_packet_filter(tosk_hw* hw, bool add, const uint8_t* mac, uint16_t ethtype,
                                              uint16_t flags, uint16_t vsi_seid, uint16_t queue, uint16_t counters[4],
                                              tosk_asq_cmd_details* details);
int32_t tosk_aq_add_rem_cloud_filters(tosk_hw* hw, bool add, uint16_t vsi_seid, void* elements, uint8_t count,
                                      bool extended, tosk_asq_cmd_details* details);
// This form and the next fix the direction in their names and leave out the extended switch and
// the command details of the general form above.
int32_t tosk_aq_add_cloud_filters(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count);
int32_t tosk_aq_remove_cloud_filters(tosk_hw* hw, uint16_t vsi_seid, void* elements, uint8_t count);
int32_t tosk_aq_cloud_filter_buffer_command(tosk_hw* hw, const uint8_t request[5], void* buffer64,
                                            tosk_asq_cmd_details* details);
int32_t tosk_aq_add_rule(tosk_hw* hw, uint16_t seid, uint16_t rule_type, uint16_t destination, uint16_t count,
                         uint16_t* list, uint16_t* rule_id, uint16_t* used, uint16_t* free_count,
                         tosk_asq_cmd_details* details);
// Needs the rule type as well as the rule number handed out when the rule was added, so the caller
// must store both.
int32_t tosk_aq_delete_rule(tosk_hw* hw, uint16_t seid, uint16_t rule_type, uint16_t rule_id, uint16_t count,
                            uint16_t* list, uint16_t* used, uint16_t* free_count, tosk_asq_cmd_details* details);
// The write answers the reply's error offset and information also when the
// firmware refuses the section.
int32_t tosk_aq_write_profile(tosk_hw* hw, void* section, uint16_t size, uint32_t track_id, uint32_t* error_offset,
                              uint32_t* error_info, tosk_asq_cmd_details* details);
// No argument returns a length, so how much of the buffer is filled has to be learned from the
// buffer's own contents.
int32_t tosk_aq_get_profile_list(tosk_hw* hw, void* buffer, uint16_t size, uint8_t flags,
                                 tosk_asq_cmd_details* details);

// The DCB (0x03xx) and transmit-scheduler (0x04xx) groups.
int32_t tosk_aq_dcb_ignore_pfc(tosk_hw* hw, uint8_t value, bool second_flag, uint8_t* reply,
                               tosk_asq_cmd_details* details);
// Unlike the previous prototype, this query has no pointer for a result.
int32_t tosk_aq_dcb_query_pfc_mode(tosk_hw* hw, tosk_asq_cmd_details* details);
int32_t tosk_aq_dcb_set_pfc_mode(tosk_hw* hw, bool flag, tosk_asq_cmd_details* details);
int32_t tosk_aq_sched_topology(tosk_hw* hw, uint16_t first, uint16_t second, uint8_t third,
                               tosk_asq_cmd_details* details);
int32_t tosk_aq_sched_rate_limit(tosk_hw* hw, uint16_t first, uint16_t second, uint8_t third,
                                 tosk_asq_cmd_details* details);
// Configure (0x0406, 0x0407, 0x0413-0x0417) and query (0x0408, 0x040A,
// 0x0418-0x041A) commands; any other opcode is refused.
int32_t tosk_aq_config_query(tosk_hw* hw, uint16_t opcode, uint16_t id, void* buffer, uint16_t size,
                             tosk_asq_cmd_details* details);
// The fixed-size forms: the opcode's own size.
int32_t tosk_aq_config_query_fixed(tosk_hw* hw, uint16_t opcode, uint16_t id, void* buffer,
                                   tosk_asq_cmd_details* details);
int32_t tosk_aq_sched_signal(tosk_hw* hw, tosk_asq_cmd_details* details);
// 34 is not a multiple of 4: a structure with 32-bit members would be padded to 36 bytes, so it
// needs packing to match this size exactly.
int32_t tosk_aq_sched_send_block34(tosk_hw* hw, const void* data34, tosk_asq_cmd_details* details);

// PHY and link.
int32_t tosk_aq_get_phy_capabilities(tosk_hw* hw, bool qualified_modules, bool report_init, void* abilities536,
                                     tosk_asq_cmd_details* details);
int32_t tosk_aq_set_phy_config(tosk_hw* hw, const void* config16, tosk_asq_cmd_details* details);
// The frame size is 16 bits wide; 70000 would arrive as 4464.
int32_t tosk_aq_set_mac_config(tosk_hw* hw, uint16_t max_frame_size, bool crc_enable, uint8_t pacing,
                               bool drop_mode, tosk_asq_cmd_details* details);
int32_t tosk_aq_set_link_restart_an(tosk_hw* hw, bool enable_link, tosk_asq_cmd_details* details);
// The reply's parameter bytes (16-31) go to `reply16`; their reading is the
// link code's.
// Refreshes hw->link_info (the previous record kept in link_info_old).
int32_t tosk_aq_get_link_info(tosk_hw* hw, bool enable_events, tosk_link_status* copy,
                              tosk_asq_cmd_details* details);
// Link status, media type and PHY features.
uint32_t tosk_get_link_speed(tosk_hw* hw);
int32_t tosk_update_link_info(tosk_hw* hw);
// Two answers that must be kept apart: the return tells whether the query worked, *link_up whether
// there is a link. Test the return first.
int32_t tosk_get_link_status(tosk_hw* hw, bool* link_up);
int32_t tosk_set_phy_feature_enable(tosk_hw* hw, bool enable);
// Returns the type itself with no status beside it, so the signature offers no separate way to
// report a failure.
uint32_t tosk_get_media_type(tosk_hw* hw);
int32_t tosk_aq_set_phy_int_mask(tosk_hw* hw, uint16_t mask, tosk_asq_cmd_details* details);
int32_t tosk_aq_set_phy_value(tosk_hw* hw, uint32_t first, uint16_t second, tosk_asq_cmd_details* details);
int32_t tosk_aq_get_phy_value(tosk_hw* hw, uint32_t* first, uint16_t* second, tosk_asq_cmd_details* details);
int32_t tosk_aq_set_lb_modes(tosk_hw* hw, uint8_t type, uint8_t second, uint8_t third, tosk_asq_cmd_details* details);
int32_t tosk_aq_set_phy_debug(tosk_hw* hw, uint8_t flags, tosk_asq_cmd_details* details);
// The outputs are named after descriptor byte offsets: three 32-bit words at 20, 24 and 28, the
// last ending with byte 31.
int32_t tosk_aq_phy_query(tosk_hw* hw, uint16_t selector, uint32_t value, uint32_t* out20, uint32_t* out24,
                          uint32_t* out28, tosk_asq_cmd_details* details);
int32_t tosk_aq_write_phy_register(tosk_hw* hw, uint8_t phy_select, uint8_t dev_addr, bool page_change,
                                   bool set_mdio, uint8_t mdio_num, uint32_t reg, uint32_t value,
                                   tosk_asq_cmd_details* details);
// Takes the same selection arguments in the same order as the write above; only the last value
// turns into a pointer. A read-back must repeat all of them to reach the same register.
int32_t tosk_aq_read_phy_register(tosk_hw* hw, uint8_t phy_select, uint8_t dev_addr, bool page_change,
                                  bool set_mdio, uint8_t mdio_num, uint32_t reg, uint32_t* value,
                                  tosk_asq_cmd_details* details);
int32_t tosk_get_phy_counters(tosk_hw* hw, uint32_t* first, uint32_t* second);
// The baselines are 32 bits wide like the counters of the previous prototype, while the deltas
// have 64. All four belong to the caller and have to outlive the call if they are to serve the
// next one.
int32_t tosk_update_phy_counter_deltas(tosk_hw* hw, bool keep_baseline, uint32_t* baseline1, uint64_t* delta1,
                                       uint32_t* baseline2, uint64_t* delta2);

// NVM.
int32_t tosk_aq_read_nvm(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* data, bool last,
                         tosk_asq_cmd_details* details);
// Takes the same module, offset and length as the read, but no data pointer, as an erase has no
// contents to carry.
int32_t tosk_aq_erase_nvm(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, bool last,
                          tosk_asq_cmd_details* details);
int32_t tosk_aq_update_nvm(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t length, void* data, bool last,
                           uint8_t mode, tosk_asq_cmd_details* details);
int32_t tosk_aq_rearrange_nvm(tosk_hw* hw, uint8_t flags, tosk_asq_cmd_details* details);
int32_t tosk_aq_read_nvm_config(tosk_hw* hw, uint16_t cmd_flags, uint32_t field_id, void* data, uint16_t size,
                                uint16_t* element_count, tosk_asq_cmd_details* details);
int32_t tosk_aq_write_nvm_config(tosk_hw* hw, uint16_t cmd_flags, void* data, uint16_t size, uint16_t element_count,
                                 tosk_asq_cmd_details* details);
int32_t tosk_aq_nvm_progress(tosk_hw* hw, uint8_t* progress, tosk_asq_cmd_details* details);
int32_t tosk_aq_run_oem_post_update(tosk_hw* hw, tosk_asq_cmd_details* details);

// Virtual functions, alternate RAM, LLDP, tunnels, RSS and debug.
int32_t tosk_aq_send_msg_to_vf(tosk_hw* hw, uint32_t target, uint32_t opcode, uint32_t value, void* message,
                               uint16_t length, tosk_asq_cmd_details* details);
// Here each address is followed by its value, while the direct read below takes both addresses
// first. All four arguments are 32-bit numbers, so a wrong order compiles.
int32_t tosk_aq_alternate_write(tosk_hw* hw, uint32_t address1, uint32_t value1, uint32_t address2, uint32_t value2);
// The amount is in 32-bit words, so the buffer must hold four times as many bytes: 16 words need
// 64.
int32_t tosk_aq_alternate_write_indirect(tosk_hw* hw, uint32_t address, uint32_t dwords, void* buffer);
int32_t tosk_aq_alternate_read(tosk_hw* hw, uint32_t address1, uint32_t address2, uint32_t* value1,
                               uint32_t* value2);
int32_t tosk_aq_alternate_read_indirect(tosk_hw* hw, uint32_t address, uint32_t dwords, void* buffer);
int32_t tosk_aq_alternate_write_done(tosk_hw* hw, uint16_t mode, bool* reset_needed);
int32_t tosk_aq_alternate_command_value(tosk_hw* hw, uint16_t value);
int32_t tosk_aq_alternate_clear(tosk_hw* hw);
int32_t tosk_aq_get_lldp_mib(tosk_hw* hw, uint8_t bridge_type, uint8_t mib_type, void* buffer, uint16_t size,
                             uint16_t* local_length, uint16_t* remote_length, tosk_asq_cmd_details* details);
int32_t tosk_aq_cfg_lldp_mib_change_event(tosk_hw* hw, bool enable_update, tosk_asq_cmd_details* details);
int32_t tosk_aq_add_lldp_tlv(tosk_hw* hw, uint8_t bridge_type, void* buffer, uint16_t size, uint16_t tlv_length,
                             uint16_t* mib_length, tosk_asq_cmd_details* details);
// Three lengths and an offset of the same type stand in a row: the whole buffer, the old and new
// length of the entry, then its position. Their order is the only thing that tells them apart.
int32_t tosk_aq_update_lldp_tlv(tosk_hw* hw, uint8_t bridge_type, void* buffer, uint16_t size, uint16_t old_length,
                                uint16_t new_length, uint16_t offset, uint16_t* mib_length,
                                tosk_asq_cmd_details* details);
int32_t tosk_aq_delete_lldp_tlv(tosk_hw* hw, uint8_t bridge_type, void* buffer, uint16_t size, uint16_t tlv_length,
                                uint16_t* mib_length, tosk_asq_cmd_details* details);
// Two adjacent switches: the first concerns the agent, the second persistence. The start command
// below has only the persistence one.
int32_t tosk_aq_stop_lldp(tosk_hw* hw, bool shutdown_agent, bool persist, tosk_asq_cmd_details* details);
int32_t tosk_aq_start_lldp(tosk_hw* hw, bool persist, tosk_asq_cmd_details* details);
int32_t tosk_aq_lldp_read(tosk_hw* hw, void* buffer, uint16_t size, tosk_asq_cmd_details* details);
int32_t tosk_aq_lldp_write(tosk_hw* hw, uint8_t type, void* buffer, uint16_t size, tosk_asq_cmd_details* details);
int32_t tosk_aq_lldp_agent_control(tosk_hw* hw, bool flag, tosk_asq_cmd_details* details);
int32_t tosk_aq_restore_lldp(tosk_hw* hw, uint8_t* setting, bool restore, tosk_asq_cmd_details* details);
int32_t tosk_aq_add_udp_tunnel(tosk_hw* hw, uint16_t port, uint8_t protocol, uint8_t* filter_index,
                               tosk_asq_cmd_details* details);
// Removal goes by index and not by port, so the caller has to remember the filter_index that the
// add returned for each port.
int32_t tosk_aq_del_udp_tunnel(tosk_hw* hw, uint8_t index, tosk_asq_cmd_details* details);
// 52 bytes are thirteen 32-bit words; the get below needs a buffer of the same size.
int32_t tosk_aq_set_rss_key(tosk_hw* hw, uint16_t vsi_id, void* key52);
int32_t tosk_aq_get_rss_key(tosk_hw* hw, uint16_t vsi_id, void* key52);
int32_t tosk_aq_set_rss_lut(tosk_hw* hw, uint16_t vsi_id, bool pf_lut, void* lut, uint16_t size);
int32_t tosk_aq_get_rss_lut(tosk_hw* hw, uint16_t vsi_id, bool pf_lut, void* lut, uint16_t size);
// Values are 64 bits wide here, against 32 in the rx_ctl pair, so the two reads cannot share a
// result variable.
int32_t tosk_aq_debug_read_register(tosk_hw* hw, uint32_t reg, uint64_t* value, tosk_asq_cmd_details* details);
int32_t tosk_aq_debug_write_register(tosk_hw* hw, uint32_t reg, uint64_t value, tosk_asq_cmd_details* details);
// The numbers in the names are descriptor byte offsets: the request fills 16, 24 and 28, and the
// reply word is the one at 20 between them.
int32_t tosk_aq_debug_exchange(tosk_hw* hw, uint32_t value16, uint32_t value24, uint32_t value28, uint32_t* reply20,
                               tosk_asq_cmd_details* details);
// next_id and next_index have the widths of the id and index arguments, so a dump larger than one
// buffer can be carried on by passing them to a further call.
int32_t tosk_aq_debug_dump(tosk_hw* hw, uint8_t first_id, uint8_t second_id, uint32_t index, void* buffer,
                           uint16_t size, uint16_t* returned_length, uint8_t* next_id, uint32_t* next_index,
                           tosk_asq_cmd_details* details);

// Registers through the firmware.
int32_t tosk_write_fw_register(tosk_hw* hw, uint32_t reg, uint32_t value);
// Returns the register's value alone, so a caller that must tell a failed access from a real value
// cannot do so from the return.
uint32_t tosk_read_fw_register(tosk_hw* hw, uint32_t reg);

// The packet-type decode table's row of one type: four bytes.
void tosk_ptype_entry(uint8_t ptype, uint8_t entry[4]);

}  // extern "C"
