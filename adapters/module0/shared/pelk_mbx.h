// Mailbox of the gigabit shared code between a PF and its VFs, the VF message
// words, and the virtual function's MAC operations.
#pragma once

#include <cstdint>

#include "pelk_type.h"

// VF mailbox messages: word 0 holds the type (bits 15:0), information
// (bits 23:16) and the PF's answer.
constexpr uint32_t PELK_VF_MSG_ACK = 0x80000000u;   // the PF accepted the request
constexpr uint32_t PELK_VF_MSG_NACK = 0x40000000u;  // the PF refused it
constexpr uint32_t PELK_VF_MSG_CTS = 0x20000000u;   // clear to send: the PF talks to this VF
constexpr uint32_t PELK_VF_REQ_RESET = 1;
constexpr uint32_t PELK_VF_REQ_MAC_ADDRESS = 2;
constexpr uint32_t PELK_VF_REQ_MULTICAST = 3;
constexpr uint32_t PELK_VF_REQ_VLAN = 4;
constexpr uint32_t PELK_VF_REQ_MAX_FRAME = 5;
constexpr uint32_t PELK_VF_REQ_PROMISC = 6;

extern "C" {

// The mailbox (PF and VF) and the virtual function's MAC.
int32_t pelk_read_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_write_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_check_for_msg(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_ack(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_rst(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_poll_for_msg(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_poll_for_ack(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_read_posted_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_write_posted_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_init_mbx_params_pf(pelk_hw* hw);
int32_t pelk_init_mbx_params_vf(pelk_hw* hw);
int32_t pelk_read_mbx_pf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t vf_number);
int32_t pelk_write_mbx_pf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t vf_number);
int32_t pelk_check_for_msg_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_check_for_ack_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_check_for_rst_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_obtain_mbx_lock_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_read_mbx_vf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_write_mbx_vf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_check_for_msg_vf(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_ack_vf(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_rst_vf(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_obtain_mbx_lock_vf(pelk_hw* hw);
uint32_t pelk_read_vf_mailbox_ctrl(pelk_hw* hw);
int32_t pelk_test_mailbox_bits_vf(pelk_hw* hw, uint32_t mask);
void pelk_init_function_pointers_vf(pelk_hw* hw);
int32_t pelk_init_mac_params_vf(pelk_hw* hw);
int32_t pelk_init_nvm_params_vf(pelk_hw* hw);
int32_t pelk_init_phy_params_vf(pelk_hw* hw);
int32_t pelk_acquire_vf(pelk_hw* hw);
void pelk_release_vf(pelk_hw* hw);
int32_t pelk_get_bus_info_pcie_vf(pelk_hw* hw);
int32_t pelk_setup_link_vf(pelk_hw* hw);
int32_t pelk_reset_hw_vf(pelk_hw* hw);
int32_t pelk_init_hw_vf(pelk_hw* hw);
int32_t pelk_check_for_link_vf(pelk_hw* hw);
int32_t pelk_get_link_up_info_vf(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_rar_set_vf(pelk_hw* hw, const uint8_t* address, uint32_t index);
int32_t pelk_read_mac_addr_vf(pelk_hw* hw);
void pelk_update_mc_addr_list_vf(pelk_hw* hw, const uint8_t* addresses, uint32_t count);
uint32_t pelk_hash_mc_addr_vf(pelk_hw* hw, const uint8_t* address);
int32_t pelk_send_request_vf(pelk_hw* hw, uint32_t* message, uint16_t words);
int32_t pelk_set_vfta_vf(pelk_hw* hw, uint16_t vlan_id, bool add);
int32_t pelk_set_max_frame_vf(pelk_hw* hw, uint16_t size);
int32_t pelk_set_promisc_vf(pelk_hw* hw, uint32_t mode);

}  // extern "C"

// Names that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

constexpr uint16_t kMailboxWords = 16;

}  // namespace pelk_shared
