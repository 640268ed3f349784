// Per-part operations of the Q351, Q352 and Q502 MACs.
#pragma once

#include <cstdint>

#include "varn_type.h"

extern "C" {

// Q351 MAC operations.
int32_t varn_init_ops_q351(varn_hw* hw);
// varn_init_phy_ops_generic fills its PHY slots without looking at what they held before, so a
// replacement that a part wants to keep has to be stored after that call, not ahead of it.
int32_t varn_init_phy_ops_q351(varn_hw* hw);
// The media of the device's port as its row of the device-ID table gives it,
// for a device of the MAC types first_type to last_type (unknown for any
// other device).
uint32_t varn_media_type_of_device(const varn_hw* hw, uint32_t first_type, uint32_t last_type);
// The media is the return value itself, with no status beside it, so a caller has to handle the
// unknown media as an ordinary result.
uint32_t varn_get_media_type_q351(varn_hw* hw);
// The result is 64 bits wide, unlike the 32-bit speed masks; keeping it in a uint32_t would drop
// the upper half.
uint64_t varn_get_supported_physical_layer_q351(varn_hw* hw);
// Both results leave through pointers and the return value is a status. In the copper counterpart
// varn_get_copper_link_capabilities_generic, speed is a mask that can hold several VARN_LINK_SPEED
// bits at once, not a single speed.
int32_t varn_get_link_capabilities_q351(varn_hw* hw, uint32_t* speed, bool* autoneg);
int32_t varn_start_mac_link_q351(varn_hw* hw, bool autoneg_wait_to_complete);
int32_t varn_setup_mac_link_q351(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_copper_link_q351(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_validate_link_ready(varn_hw* hw);
int32_t varn_check_mac_link_q351(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete);
int32_t varn_reset_hw_q351(varn_hw* hw);
int32_t varn_reset_hw_rev_0_q351(varn_hw* hw);
void varn_set_completion_timeout_q351(varn_hw* hw);
int32_t varn_start_hw_q351(varn_hw* hw);
void varn_enable_relaxed_ordering_q351(varn_hw* hw);
int32_t varn_fc_enable_q351(varn_hw* hw);
void varn_set_rxpba_q351(varn_hw* hw, int32_t num_pb, uint32_t headroom, int32_t strategy);
// vlan and vind share a type, and so do the two flags, so exchanged arguments still compile; check
// the order at the call.
int32_t varn_set_vfta_q351(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, bool vlvf_bypass);
int32_t varn_clear_vfta_q351(varn_hw* hw);
int32_t varn_set_quplex_q351(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_clear_quplex_q351(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_enable_rx_dma_q351(varn_hw* hw, uint32_t regval);
int32_t varn_read_analog_reg8_q351(varn_hw* hw, uint32_t reg, uint8_t* val);
int32_t varn_write_analog_reg8_q351(varn_hw* hw, uint32_t reg, uint8_t val);
void varn_set_lan_id_multi_port_pcie_q351(varn_hw* hw);
// The device address comes before the byte offset here, while varn_read_i2c_byte_q352 takes the
// byte offset first. Both are uint8_t, so a call copied from one to the other compiles with the
// two exchanged.
int32_t varn_read_i2c_phy_q351(varn_hw* hw, uint8_t dev_addr, uint8_t byte_offset, uint8_t* data);
int32_t varn_read_i2c_eeprom_q351(varn_hw* hw, uint8_t byte_offset, uint8_t* eeprom_data);
int32_t varn_read_i2c_sff8472_q351(varn_hw* hw, uint8_t byte_offset, uint8_t* sff8472_data);
// The window comes before the register and both are uint32_t, so the compiler cannot tell them
// apart.
int32_t varn_read_analog_window(varn_hw* hw, uint32_t window, uint32_t reg, uint8_t* val);
int32_t varn_write_analog_window(varn_hw* hw, uint32_t window, uint32_t reg, uint8_t val);

// Q352 MAC operations.
int32_t varn_init_ops_q352(varn_hw* hw);
int32_t varn_init_phy_ops_q352(varn_hw* hw);
void varn_init_mac_link_ops_q352(varn_hw* hw);
int32_t varn_identify_phy_q352(varn_hw* hw);
uint32_t varn_get_media_type_q352(varn_hw* hw);
int32_t varn_get_link_capabilities_q352(varn_hw* hw, uint32_t* speed, bool* autoneg);
uint64_t varn_get_supported_physical_layer_q352(varn_hw* hw);
// The flag comes out first and the register value second, but prot_autoc_write_q352 takes the
// value first and the flag last. bool and uint32_t convert into each other implicitly, so a call
// to the write in the wrong order compiles.
int32_t prot_autoc_read_q352(varn_hw* hw, bool* locked, uint32_t* reg_val);
int32_t prot_autoc_write_q352(varn_hw* hw, uint32_t reg_val, bool locked);
int32_t varn_reset_pipeline_q352(varn_hw* hw);
bool varn_verify_lesm_fw_enabled_q352(varn_hw* hw);
// The result is a status to compare with VARN_SUCCESS, unlike the bool of
// varn_verify_lesm_fw_enabled_q352, so the two cannot be tested in the same way.
int32_t varn_verify_fw_version_q352(varn_hw* hw);
int32_t varn_setup_mac_link_q352(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_mac_link_smartspeed(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_start_mac_link_q352(varn_hw* hw, bool autoneg_wait_to_complete);
int32_t varn_setup_copper_link_q352(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
void varn_stop_mac_link_on_d3_q352(varn_hw* hw);
void varn_disable_tx_laser_multispeed_fiber(varn_hw* hw);
void varn_enable_tx_laser_multispeed_fiber(varn_hw* hw);
void varn_flap_tx_laser_multispeed_fiber(varn_hw* hw);
void varn_set_hard_rate_select_speed(varn_hw* hw, uint32_t speed);
int32_t varn_reset_hw_q352(varn_hw* hw);
void varn_reset_addresses(varn_hw* hw);
int32_t varn_start_hw_q352(varn_hw* hw);
int32_t varn_start_hw_rev_0_q352(varn_hw* hw);
int32_t varn_setup_sfp_modules_q352(varn_hw* hw);
// The byte offset comes before the device address, the reverse of varn_read_i2c_phy_q351.
int32_t varn_read_i2c_byte_q352(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data);
int32_t varn_write_i2c_byte_q352(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data);
int32_t varn_read_eeprom_q352(varn_hw* hw, uint16_t offset, uint16_t* data);
// The count is in 16-bit words, not bytes, so data needs room for that many uint16_t entries; a
// count of 2 fills four bytes.
int32_t varn_read_eeprom_buffer_q352(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_get_protected_blocks_q352(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size);
int32_t varn_enable_rx_dma_q352(varn_hw* hw, uint32_t regval);
int32_t varn_read_analog_reg8_q352(varn_hw* hw, uint32_t reg, uint8_t* val);
int32_t varn_write_analog_reg8_q352(varn_hw* hw, uint32_t reg, uint8_t val);

// Q502 MAC operations.
int32_t varn_init_ops_Q502(varn_hw* hw);
int32_t varn_get_swfw_sync_semaphore(varn_hw* hw);
void varn_release_swfw_sync_semaphore(varn_hw* hw);
// The status has to be checked before the guarded resource is touched. varn_read_phy_reg_generic
// shows the pattern: on failure it returns at once, without the access and without a release.
int32_t varn_acquire_swfw_sync_Q502(varn_hw* hw, uint32_t mask);
// Takes the same mask as the acquire it ends and reports no failure. The register accessors in
// varn_phy.cpp keep the mask in a local so that both calls see one value.
void varn_release_swfw_sync_Q502(varn_hw* hw, uint32_t mask);
void varn_init_swfw_sync_Q502(varn_hw* hw);
int32_t varn_init_eeprom_params_Q502(varn_hw* hw);
int32_t varn_read_eerd_Q502(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_eerd_buffer_Q502(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eewr_Q502(varn_hw* hw, uint16_t offset, uint16_t data);
// data is not const even though this is a write, so a const buffer cannot be passed without a copy
// or a cast.
int32_t varn_write_eewr_buffer_Q502(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_calc_eeprom_checksum_Q502(varn_hw* hw);
int32_t varn_validate_eeprom_checksum_Q502(varn_hw* hw, uint16_t* checksum_val);
int32_t varn_update_eeprom_checksum_Q502(varn_hw* hw);
int32_t varn_poll_flash_update_done_Q502(varn_hw* hw);
int32_t varn_update_flash_Q502(varn_hw* hw);
int32_t varn_get_protected_blocks_Q502(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size);
int32_t varn_reset_hw_Q502(varn_hw* hw);
// The status and the completed flag are separate results, so a caller that needs to know about
// completion must look at both.
int32_t varn_request_ctrl_reset(varn_hw* hw, uint32_t phy_mask, uint32_t bit, const char* caller, bool* completed);
int32_t varn_start_hw_Q502(varn_hw* hw);
int32_t varn_blink_led_start_Q502(varn_hw* hw, uint32_t index);
int32_t varn_blink_led_stop_Q502(varn_hw* hw, uint32_t index);
int32_t varn_get_thermal_sensor_data_Q502(varn_hw* hw);
int32_t varn_init_thermal_sensor_thresh_Q502(varn_hw* hw);
uint32_t varn_get_media_type_Q502(varn_hw* hw);
uint64_t varn_get_supported_physical_layer_Q502(varn_hw* hw);
int32_t varn_get_link_capabilities_Q502(varn_hw* hw, uint32_t* speed, bool* autoneg);
int32_t varn_setup_mac_link_Q502(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);

}  // extern "C"
