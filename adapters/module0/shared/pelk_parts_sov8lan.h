// Per-part operations of the integrated-LAN parts (MAC types 19-27): the NVM
// in the platform flash, set-up, PHY workarounds, LEDs and power management.
#pragma once

#include <cstdint>

#include "pelk_type.h"

extern "C" {

// The integrated-LAN parts' NVM in two banks of the platform flash, behind
// the flash controller (types 19-27).
int32_t pelk_init_nvm_params_sov8lan(pelk_hw* hw);
// The result has to be tested before any NVM access, and the release below belongs only to a take
// that succeeded.
int32_t pelk_acquire_nvm_sov8lan(pelk_hw* hw);
void pelk_release_nvm_sov8lan(pelk_hw* hw);
int32_t pelk_read_nvm_sov8lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_hby(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_sov8lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_update_nvm_checksum_sov8lan(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_hby(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum_sov8lan(pelk_hw* hw);
int32_t pelk_valid_led_default_sov8lan(pelk_hw* hw, uint16_t* data);
int32_t pelk_flash_cycle_init_sov8lan(pelk_hw* hw);
int32_t pelk_flash_cycle_sov8lan(pelk_hw* hw, uint32_t timeout);
// Data comes back through a uint16_t whatever the size argument says, so a 32-bit read needs the
// data32 routine below.
int32_t pelk_read_flash_data_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t size, uint16_t* data);
int32_t pelk_read_flash_data32_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t* data);
// The value is passed as 16 bits, so a wider one would lose its upper half at the call: 0x12345678
// arrives as 0x5678. The data32 form takes the full width.
int32_t pelk_write_flash_data_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t size, uint16_t data);
int32_t pelk_write_flash_data32_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t data);
int32_t pelk_read_flash_byte_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t* data);
int32_t pelk_read_flash_word_sov8lan(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_read_flash_dword_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t* data);
int32_t pelk_write_flash_byte_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t data);
int32_t pelk_write_flash_word_sov8lan(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_retry_write_flash_byte_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t byte);
int32_t pelk_retry_write_flash_dword_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t dword);
int32_t pelk_erase_flash_bank_sov8lan(pelk_hw* hw, uint32_t bank);
// The bank number comes back through the pointer, which leaves the return value free for the
// status. Test that status before using the bank.
int32_t pelk_valid_nvm_bank_detect_sov8lan(pelk_hw* hw, uint32_t* bank);

// The integrated-LAN MACs (types 19-27): set-up, software flag, reset, link.
void pelk_init_function_pointers_sov8lan(pelk_hw* hw);
int32_t pelk_init_mac_params_sov8lan(pelk_hw* hw);
int32_t pelk_init_phy_params_sov8lan(pelk_hw* hw);
int32_t pelk_init_phy_params_hoblan(pelk_hw* hw);
// Acquire reports a status but the release below returns nothing, so the decision whether to go on
// belongs here.
int32_t pelk_acquire_swflag_sov8lan(pelk_hw* hw);
void pelk_release_swflag_sov8lan(pelk_hw* hw);
// This has the shape of the phy check_reset_block slot, whose default in pelk_phy.cpp reports
// PELK_SUCCESS.
int32_t pelk_check_reset_block_sov8lan(pelk_hw* hw);
bool pelk_check_mng_mode_sov8lan(pelk_hw* hw);
bool pelk_check_mng_mode_hoblan(pelk_hw* hw);
void pelk_power_down_phy_copper_sov8lan(pelk_hw* hw);
void pelk_gate_hw_phy_config_sov8lan(pelk_hw* hw, bool gate);
void pelk_toggle_lanphypc_hob_hbx(pelk_hw* hw);
bool pelk_check_phy_reachable_hoblan(pelk_hw* hw);
int32_t pelk_init_phy_workarounds_hoblan(pelk_hw* hw);
void pelk_lan_init_done_sov8lan(pelk_hw* hw);
int32_t pelk_get_cfg_done_sov8lan(pelk_hw* hw);
int32_t pelk_post_phy_reset_sov8lan(pelk_hw* hw);
int32_t pelk_phy_hw_reset_sov8lan(pelk_hw* hw);
int32_t pelk_reset_hw_sov8lan(pelk_hw* hw);
void pelk_initialize_hw_bits_sov8lan(pelk_hw* hw);
int32_t pelk_init_hw_sov8lan(pelk_hw* hw);
int32_t pelk_get_bus_info_sov8lan(pelk_hw* hw);
int32_t pelk_setup_link_sov8lan(pelk_hw* hw);
int32_t pelk_setup_copper_link_sov8lan(pelk_hw* hw);
int32_t pelk_setup_copper_link_hob_hbx(pelk_hw* hw);
int32_t pelk_check_for_copper_link_sov8lan(pelk_hw* hw);
int32_t pelk_get_link_up_info_sov8lan(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);

// Their PHY workarounds and the PHY configuration from the NVM.
void pelk_set_dstl_lock_loss_workaround_sov8lan(pelk_hw* hw, bool state);
// The state is the return value itself, so true is not an error code.
bool pelk_get_dstl_lock_loss_workaround_sov8lan(pelk_hw* hw);
int32_t pelk_dstl_lock_loss_workaround_sov8lan(pelk_hw* hw);
void pelk_gig_downshift_workaround_sov8lan(pelk_hw* hw);
int32_t pelk_set_mdio_slow_mode_wq(pelk_hw* hw);
int32_t pelk_wq_phy_workarounds_sov8lan(pelk_hw* hw);
int32_t pelk_wq_phy_tuning_workaround_sov8lan(pelk_hw* hw);
int32_t pelk_yx_phy_workarounds_sov8lan(pelk_hw* hw);
int32_t pelk_configure_k1_sov8lan(pelk_hw* hw, bool enable);
int32_t pelk_k1_gig_workaround_wq(pelk_hw* hw, bool link);
int32_t pelk_k1_workaround_yx(pelk_hw* hw);
int32_t pelk_link_k1_workaround_hob_hbx(pelk_hw* hw, bool link);
int32_t pelk_yx_jumbo_workaround_sov8lan(pelk_hw* hw, bool enable);
// No pelk_hw is passed, so the caller needs no PHY lock for this. The address bytes are read
// through a const pointer and stay unchanged.
uint32_t pelk_calc_rx_da_crc(const uint8_t* address);
// One routine serves both directions: data is the destination when read is true and the source
// when it is false. In pelk_phy.cpp a _locked name means that the caller already holds the PHY.
int32_t __pelk_access_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t* data, bool read);
// The value is passed by copy, so unlike the shared routine above this can't hand anything back
// through data.
int32_t pelk_write_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t data);
int32_t pelk_read_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t* data);
int32_t pelk_sw_lcd_config_sov8lan(pelk_hw* hw);
int32_t pelk_write_smbus_addr(pelk_hw* hw);
int32_t pelk_oem_bits_config_sov8lan(pelk_hw* hw, bool d0_state);

// Their LEDs, receive addresses, statistics and power management.
int32_t pelk_led_on_sov8lan(pelk_hw* hw);
int32_t pelk_led_off_sov8lan(pelk_hw* hw);
int32_t pelk_cleanup_led_sov8lan(pelk_hw* hw);
int32_t pelk_id_led_init_hoblan(pelk_hw* hw);
int32_t pelk_setup_led_hoblan(pelk_hw* hw);
int32_t pelk_cleanup_led_hoblan(pelk_hw* hw);
int32_t pelk_led_on_hoblan(pelk_hw* hw);
int32_t pelk_led_off_hoblan(pelk_hw* hw);
// The index comes after the address, and the status should be tested because the call can report
// that the entry was not set.
int32_t pelk_rar_set_hob_hbx(pelk_hw* hw, const uint8_t* address, uint32_t index);
int32_t pelk_rar_set_hob2lan(pelk_hw* hw, const uint8_t* address, uint32_t index);
// The list is a bare byte pointer with no length besides the count, so the caller must keep the
// two in step. Nothing is returned.
void pelk_update_mc_addr_list_hob2lan(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count);
void pelk_copy_rx_addrs_to_phy_sov8lan(pelk_hw* hw);
void pelk_clear_hw_cntrs_sov8lan(pelk_hw* hw);
// This and the d3 form have the shape of the two LPLU slots, which share one signature; installing
// them the wrong way round would compile.
int32_t pelk_set_d0_lplu_state_sov8lan(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state_sov8lan(pelk_hw* hw, bool active);
int32_t pelk_set_lplu_state_hoblan(pelk_hw* hw, bool active);
int32_t pelk_set_eee_hoblan(pelk_hw* hw);
int32_t pelk_platform_pm_hob_hbx(pelk_hw* hw, bool link);
// A 16-bit code goes in and a 32-bit value comes out, so storing the result back into a uint16_t
// could cut it.
uint32_t pelk_decode_ltr_latency_hob_hbx(uint16_t value);
int32_t pelk_set_obff_timer_hob_hbx(pelk_hw* hw, uint32_t itr);
void pelk_wq_phy_powerdown_workaround_sov8lan(pelk_hw* hw);
void pelk_nuq3_phy_powerdown_workaround_sov8lan(pelk_hw* hw);
void pelk_suspend_workarounds_sov8lan(pelk_hw* hw);
// Resume reports a status while the suspend counterpart above returns nothing, so a failure can be
// noticed on this side alone.
int32_t pelk_resume_workarounds_hoblan(pelk_hw* hw);

}  // extern "C"
