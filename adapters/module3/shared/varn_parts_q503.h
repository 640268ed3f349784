// Per-part operations of the Q503 family (Q503, Q503EM_x, Q503EM_a): NVM
// and firmware commands, operation tables, link, sideband, semaphores, PHY,
// malicious-driver detection, EEE and DMA coalescing.
#pragma once

#include <cstdint>

#include "varn_type.h"

extern "C" {

// Q503 NVM and firmware commands through the host interface.
int32_t varn_init_ops_Q503(varn_hw* hw);
// Like its siblings of the other parts this takes the device structure alone, so parameters it
// finds have no other way back to the caller through the call.
int32_t varn_init_eeprom_params_Q503(varn_hw* hw);
int32_t varn_read_ee_hostif_Q503(varn_hw* hw, uint16_t offset, uint16_t* data);
// offset and words are both uint16_t and stand side by side, so exchanged arguments compile; data
// must hold as many 16-bit entries as words says.
int32_t varn_read_ee_hostif_buffer_Q503(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
// The signature equals that of varn_write_ee_hostif_Q503, so calling one in place of the other is
// not caught by the compiler.
int32_t varn_write_ee_hostif_data_Q503(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_ee_hostif_Q503(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_ee_hostif_buffer_Q503(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
// The pointer and size of the section are 16-bit values, while buffer_size is 32-bit and belongs
// to the buffer in front of it, not to the section.
int32_t varn_checksum_ptr_q503(varn_hw* hw, uint16_t pointer, uint16_t size, uint16_t* csum, uint16_t* buffer,
                               uint32_t buffer_size);
// Takes the words from a caller's buffer as well as the device structure;
// varn_calc_eeprom_checksum_Q503 is the form without a buffer.
int32_t varn_calc_checksum_Q503(varn_hw* hw, uint16_t* buffer, uint32_t buffer_size);
int32_t varn_calc_eeprom_checksum_Q503(varn_hw* hw);
int32_t varn_validate_eeprom_checksum_Q503(varn_hw* hw, uint16_t* checksum_val);
int32_t varn_update_eeprom_checksum_Q503(varn_hw* hw);
int32_t varn_update_flash_Q503(varn_hw* hw);
int32_t varn_get_protected_blocks_Q503(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size);
// The four version parts are adjacent uint8_t values, so their order is checked by nobody but the
// caller. len accompanies driver_ver, which lets the length travel apart from the string.
int32_t varn_set_fw_drv_ver_q503(varn_hw* hw, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub, uint16_t len,
                                 const char* driver_ver);
void varn_disable_rx_q503(varn_hw* hw);

// Q503-family operation tables, identification and reset.
int32_t varn_init_ops_Q503EM(varn_hw* hw);
// These functions have C linkage, so the spelling is the whole symbol: Q503EM, Q503em and q503em
// in the names of this header are different suffixes and must be copied exactly. A changed
// parameter list does not alter the symbol, so declaration and definition have to be changed
// together.
int32_t varn_init_ops_Q503EM_x(varn_hw* hw);
int32_t varn_init_ops_Q503EM_a(varn_hw* hw);
int32_t varn_init_phy_ops_Q503em(varn_hw* hw);
void varn_init_mac_link_ops_Q503em(varn_hw* hw);
uint32_t varn_get_media_type_Q503em(varn_hw* hw);
int32_t varn_get_bus_info_Q503em(varn_hw* hw);
int32_t varn_get_link_capabilities_Q503em(varn_hw* hw, uint32_t* speed, bool* autoneg);
uint64_t varn_get_supported_physical_layer_Q503em(varn_hw* hw);
// varn_identify_phy_generic looks at hw->phy.nw_mng_if_sel and, when it is not 0, probes just the
// address in bits 7:3. A value loaded after identification comes too late to steer it.
int32_t varn_read_mng_if_sel_q503em(varn_hw* hw);
int32_t varn_identify_phy_q503em(varn_hw* hw);
int32_t varn_identify_sfp_module_Q503em(varn_hw* hw);
// linear is a second result beside the status, which alone tells whether the call succeeded.
int32_t varn_supported_sfp_modules_Q503em(varn_hw* hw, bool* linear);
int32_t varn_setup_sfp_modules_Q503em(varn_hw* hw);
void varn_set_sfp_sdp_q503em(varn_hw* hw);
void varn_select_mdio_clock_q503em(varn_hw* hw);
int32_t varn_start_ext_phy_q503em(varn_hw* hw);
int32_t varn_reset_hw_Q503em(varn_hw* hw);

// Q503-family link set-up and flow control.
int32_t varn_restart_an_internal_phy_q503em(varn_hw* hw);
int32_t varn_set_kr_speeds_q503em(varn_hw* hw, uint32_t speed);
int32_t varn_setup_kr_q503em(varn_hw* hw);
int32_t varn_setup_kx4_q503em(varn_hw* hw);
int32_t varn_set_internal_link_speed_q503em(varn_hw* hw, uint32_t speed);
int32_t varn_tune_internal_link_q503em_x(varn_hw* hw);
int32_t varn_set_sfi_speed_q503em_a(varn_hw* hw, uint32_t speed);
// The link state comes through the pointer and the return value is a status; a successful call
// does not by itself mean that the link is up.
int32_t varn_get_ext_t_link_q503em(varn_hw* hw, bool* link_up);
int32_t varn_setup_internal_phy_t_q503em(varn_hw* hw);
int32_t varn_setup_mac_link_t_Q503em(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_sgmii(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_sgmii_fw(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_mac_link_sfp_q503em(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_mac_link_sfp_q503a(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_setup_fc_Q503em(varn_hw* hw);
int32_t varn_setup_fc_backplane_q503em_a(varn_hw* hw);
int32_t varn_setup_fc_fw_phy(varn_hw* hw);
void varn_fc_autoneg_backplane_q503em_a(varn_hw* hw);
void varn_fc_autoneg_sgmii_q503em_a(varn_hw* hw);
void varn_fc_autoneg_fiber_q503em_a(varn_hw* hw);
int32_t varn_force_internal_10g_q503em_x(varn_hw* hw);

// Q503-family sideband, semaphores and PHY handling.
int32_t varn_nexa_wait(varn_hw* hw, uint32_t* ctrl);
// Sideband data is 32 bits wide, while the PHY register accessors below carry 16 bits, so their
// buffers cannot be shared even though reg and device_type stand in the same order.
int32_t varn_read_nexa_sb_reg_q503(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t* data);
int32_t varn_write_nexa_sb_reg_q503(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t data);
int32_t varn_read_nexa_sb_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t* data);
int32_t varn_write_nexa_sb_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t data);
// Pairs with varn_put_phy_token, which also returns a status, unlike the void semaphore releases
// below.
int32_t varn_get_phy_token(varn_hw* hw);
int32_t varn_put_phy_token(varn_hw* hw);
// In the generic PHY accessors any result other than VARN_SUCCESS from the acquire slot becomes
// VARN_ERR_SWFW_SYNC, so a more detailed error code does not reach their callers.
int32_t varn_acquire_swfw_sync_Q503a(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync_Q503a(varn_hw* hw, uint32_t mask);
int32_t varn_acquire_swfw_sync_Q503em(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync_Q503em(varn_hw* hw, uint32_t mask);
void varn_select_i2c_port_q503em(varn_hw* hw, bool on);
int32_t varn_read_i2c_combined_generic(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val);
// Same signature as varn_read_i2c_combined_generic, so the compiler does not notice when the wrong
// one of the two is called.
int32_t varn_read_i2c_combined_generic_unlocked(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val);
int32_t varn_write_i2c_combined_generic(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val);
int32_t varn_write_i2c_combined_generic_unlocked(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val);
// Has the shape of the read_reg_mdi slot. varn_read_phy_reg_generic calls that slot with the PHY
// semaphore already held, so a function placed there must not expect to find it free.
int32_t varn_read_phy_reg_mdi_22(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* data);
int32_t varn_write_phy_reg_mdi_22(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t data);
// Has the shape of the read_reg slot. Callers such as varn_validate_phy_addr drop the status and
// rely on the 0 they stored beforehand, so a failing read in that slot should leave data
// untouched.
int32_t varn_read_phy_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* data);
int32_t varn_write_phy_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t data);
int32_t varn_read_phy_reg_q503em(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* data);
int32_t varn_write_phy_reg_q503em(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t data);
int32_t varn_read_pe(varn_hw* hw, uint8_t reg, uint8_t* value);
int32_t varn_write_pe(varn_hw* hw, uint8_t reg, uint8_t value);
int32_t varn_cs4227_read_reg(varn_hw* hw, uint16_t reg, uint16_t* value);
int32_t varn_cs4227_write_reg(varn_hw* hw, uint16_t reg, uint16_t value);
int32_t varn_reset_cs4227(varn_hw* hw);
int32_t varn_check_cs4227(varn_hw* hw);
// An array parameter is a pointer in C++, so the 4 is not enforced; the caller has to supply four
// uint32_t entries.
int32_t varn_fw_phy_request(varn_hw* hw, uint16_t activity, uint32_t data[4]);
int32_t varn_identify_fw_phy(varn_hw* hw);
int32_t varn_reset_fw_phy(varn_hw* hw);
// Has the shape of the check_overtemp slot. varn_reset_phy_generic compares that slot's result
// with VARN_ERR_OVERTEMP alone, so another error there does not hold back the reset.
int32_t varn_check_fw_phy_overtemp(varn_hw* hw);
int32_t varn_fw_phy_link_down(varn_hw* hw);
int32_t varn_setup_fw_link(varn_hw* hw);
int32_t varn_setup_fw_phy_eee(varn_hw* hw, bool enable);
int32_t varn_get_lasi_ext_t_q503em(varn_hw* hw, bool* lsc);
int32_t varn_enable_ext_t_alarms_q503em(varn_hw* hw);
int32_t varn_handle_lasi_ext_t_q503em(varn_hw* hw);
int32_t varn_reset_phy_t_Q503em(varn_hw* hw);
int32_t varn_enter_lplu_t_q503em(varn_hw* hw);
// Unlike varn_check_phy_link_tnx this has a wait flag as its last parameter, so the two do not fit
// the same function pointer.
int32_t varn_check_link_t_Q503em(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete);
int32_t varn_led_on_t_Q503em(varn_hw* hw, uint32_t index);
int32_t varn_led_off_t_Q503em(varn_hw* hw, uint32_t index);

// Q503-family malicious-driver detection, VF filters, EEE and DMA coalescing.
void varn_mdd_event_Q503(varn_hw* hw, uint32_t* vf_bitmap);
void varn_restore_mdd_vf_Q503(varn_hw* hw, uint32_t vf);
void varn_enable_mdd_Q503(varn_hw* hw);
void varn_disable_mdd_Q503(varn_hw* hw);
// The flag comes before the index. bool and integers convert implicitly, so the reverse order
// compiles; note also that vf is signed here while varn_set_source_address_pruning_Q503 takes an
// unsigned pool.
void varn_set_ethertype_anti_spoofing_Q503(varn_hw* hw, bool enable, int32_t vf);
void varn_set_source_address_pruning_Q503(varn_hw* hw, bool enable, uint32_t pool);
int32_t varn_enable_eee_q503(varn_hw* hw);
int32_t varn_disable_eee_q503(varn_hw* hw);
int32_t varn_setup_eee_Q503(varn_hw* hw, bool enable);
int32_t varn_dmac_config_tcs_Q503(varn_hw* hw);
int32_t varn_dmac_update_tcs_Q503(varn_hw* hw);
int32_t varn_dmac_config_Q503(varn_hw* hw);

}  // extern "C"
