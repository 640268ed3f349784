// Mailbox of the 10-gigabit shared code between a PF and its VFs, and the
// virtual function's MAC operations.
#pragma once

#include <cstdint>

#include "varn_type.h"

extern "C" {

// The PF/VF mailbox: API, posted operations and both sides.
int32_t varn_read_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
// Sizes count 32-bit words, not bytes. The message must fit the mailbox, or the call fails without
// sending.
int32_t varn_write_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
// The three checks report a pending event as VARN_SUCCESS and its absence as VARN_ERR_MBX, so an
// error here usually just means that nothing has happened yet. A hit consumes the event.
int32_t varn_check_for_msg(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_ack(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_rst(varn_hw* hw, uint16_t mbx_id);
int32_t varn_clear_mbx(varn_hw* hw, uint16_t mbx_id);
int32_t varn_poll_for_msg(varn_hw* hw, uint16_t mbx_id);
int32_t varn_poll_for_ack(varn_hw* hw, uint16_t mbx_id);
int32_t varn_read_posted_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
// Success means that the other side acknowledged the message, not merely that it was sent.
int32_t varn_write_posted_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
void varn_init_mbx_posted_ops(varn_hw* hw);
int32_t varn_read_mbx_pf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t vf_number);
int32_t varn_write_mbx_pf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t vf_number);
// On the PF side vf_number selects both the register and the bit, and must be below 64.
int32_t varn_check_for_msg_pf(varn_hw* hw, uint16_t vf_number);
int32_t varn_check_for_ack_pf(varn_hw* hw, uint16_t vf_number);
int32_t varn_check_for_rst_pf(varn_hw* hw, uint16_t vf_number);
int32_t varn_clear_mbx_pf(varn_hw* hw, uint16_t vf_number);
// Call this, or the VF counterpart, before the other mailbox functions: it fills the slots and the
// size they depend on.
void varn_init_mbx_params_pf(varn_hw* hw);
// On the VF side mbx_id is ignored; the parameter keeps the signature equal to the PF slots.
int32_t varn_read_mbx_vf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_write_mbx_vf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_check_for_msg_vf(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_ack_vf(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_rst_vf(varn_hw* hw, uint16_t mbx_id);
// Also zeroes the statistics, so calling it again loses the counts.
void varn_init_mbx_params_vf(varn_hw* hw);

// Virtual-function MAC operations: requests to the PF over the mailbox, and
// the translation of a VF register offset to the PF's copy for VF n.
uint32_t varn_map_vf_reg_to_pf(uint32_t vf_offset, uint32_t vf_number);
int32_t varn_init_ops_vf(varn_hw* hw);
int32_t varn_init_hw_vf(varn_hw* hw);
int32_t varn_reset_hw_vf(varn_hw* hw);
int32_t varn_start_hw_vf(varn_hw* hw);
int32_t varn_stop_adapter_vf(varn_hw* hw);
int32_t varn_get_mac_addr_vf(varn_hw* hw, uint8_t* addr);
int32_t varn_setup_mac_link_vf(varn_hw* hw, uint32_t speed, bool wait);
int32_t varn_check_mac_link_vf(varn_hw* hw, uint32_t* speed, bool* link_up, bool wait);
int32_t varn_set_rar_vf(varn_hw* hw, uint32_t index, uint8_t* addr, uint32_t pool, uint32_t enable_addr);
int32_t varnvf_set_uc_addr_vf(varn_hw* hw, uint32_t index, uint8_t* addr);
int32_t varn_update_mc_addr_list_vf(varn_hw* hw, uint8_t* mc_addr_list, uint32_t mc_addr_count,
                                    varn_mc_addr_itr next, bool clear);
int32_t varn_set_vfta_vf(varn_hw* hw, uint32_t vlan, uint32_t pool, bool vlan_on, bool vlvf_bypass);
int32_t varn_vf_set_max_frame(varn_hw* hw, uint32_t max_size);
int32_t varn_vf_request_reply(varn_hw* hw, uint32_t* request, uint32_t* reply, uint16_t size);

}  // extern "C"
