// Set-up of the gigabit shared code (MAC type, parameters, the generic operation
// tables) and the null operations that fill the slots a part leaves empty.
#pragma once

#include <cstdint>

#include "pelk_type.h"

extern "C" {

// Set-up.
int32_t pelk_setup_init_funcs(pelk_hw* hw, bool init_all);
// The sov8lan set-up branches on hw->mac.type, for instance when
// pelk_init_function_pointers_sov8lan picks the PHY hook, so the type has to be settled before a
// family's function pointers are chosen.
int32_t pelk_set_mac_type(pelk_hw* hw);
int32_t pelk_init_mac_params(pelk_hw* hw);
int32_t pelk_init_nvm_params(pelk_hw* hw);
// The sov8lan hooks for PHY parameters access the hardware: they probe or reset the PHY and read
// its ID, so they can fail at run time and their result has to be checked.
int32_t pelk_init_phy_params(pelk_hw* hw);
int32_t pelk_init_mbx_params(pelk_hw* hw);
// Families assign only part of the table. pelk_check_for_copper_link_sov8lan calls
// mac.ops.config_collision_dist, which pelk_init_mac_params_sov8lan does not set, so that slot
// must already be filled.
void pelk_init_mac_ops_generic(pelk_hw* hw);
void pelk_init_nvm_ops_generic(pelk_hw* hw);
void pelk_init_phy_ops_generic(pelk_hw* hw);
void pelk_init_mbx_ops_generic(pelk_hw* hw);

// Null operations.
int32_t pelk_null_ops_generic(pelk_hw* hw);
// Each null operation has to keep the exact signature of the slot it stands in, because callers go
// through the table without testing the pointer.
int32_t pelk_null_link_info(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
bool pelk_null_mng_mode(pelk_hw* hw);
void pelk_null_mac_generic(pelk_hw* hw);
void pelk_null_update_mc(pelk_hw* hw, const uint8_t* addresses, uint32_t count);
void pelk_null_write_vfta(pelk_hw* hw, uint32_t index, uint32_t value);
int32_t pelk_null_set_obff_timer(pelk_hw* hw, uint32_t timer);
void pelk_null_mac_addr(pelk_hw* hw, uint8_t* address);
int32_t pelk_null_rar_set(pelk_hw* hw, const uint8_t* address, uint32_t index);
int32_t pelk_null_read_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
void pelk_null_nvm_generic(pelk_hw* hw);
int32_t pelk_null_led_default(pelk_hw* hw, uint16_t* data);
int32_t pelk_null_write_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_null_set_page(pelk_hw* hw, uint16_t page);
int32_t pelk_null_read_reg(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_null_write_reg(pelk_hw* hw, uint32_t offset, uint16_t data);
void pelk_null_phy_generic(pelk_hw* hw);
int32_t pelk_null_lplu_state(pelk_hw* hw, bool active);
int32_t pelk_read_i2c_byte_null(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t* data);
int32_t pelk_write_i2c_byte_null(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t data);
int32_t pelk_null_mbx_transact(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_null_mbx_check_for_flag(pelk_hw* hw, uint16_t mailbox_id);

}  // extern "C"
