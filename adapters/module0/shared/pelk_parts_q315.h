// Per-part operations of the Q315 family and the Q401 and Q406 classes (MAC
// types 28-35): set-up, NVM and resource lock, link, PHY and EEE.
#pragma once

#include <cstdint>

#include "pelk_type.h"

extern "C" {

// The Q315 family (MAC types 28-32, and the start of 33-35).
void pelk_init_function_pointers_q315(pelk_hw* hw);
// The phy slots left behind by set-up decide how an access runs. In pelk_phy.cpp the m88, nuq and
// interconnect routines that lock for themselves return PELK_SUCCESS without touching the PHY when
// acquire is null, while the zk, wq, tzq and vly ones go ahead unlocked.
void pelk_init_function_pointers_q401(pelk_hw* hw);
void pelk_init_function_pointers_q406(pelk_hw* hw);
int32_t pelk_init_mac_params_q315(pelk_hw* hw);
int32_t pelk_get_media_type_q315(pelk_hw* hw);
int32_t pelk_set_sfp_media_type_q315(pelk_hw* hw);
// True here means yes, whereas the int32_t routines report success as 0, so the two kinds of
// result can't be tested the same way.
bool pelk_sgmii_active_q315(pelk_hw* hw);
bool pelk_sgmii_uses_mdio_q315(pelk_hw* hw);
int32_t pelk_reset_hw_q315(pelk_hw* hw);
int32_t pelk_reset_hw_q320(pelk_hw* hw);
int32_t pelk_init_hw_q315(pelk_hw* hw);
void pelk_clear_hw_cntrs_q315(pelk_hw* hw);
void pelk_config_collision_dist_q315(pelk_hw* hw);
int32_t pelk_read_mac_addr_q315(pelk_hw* hw);
void pelk_write_vfta_q410(pelk_hw* hw, uint32_t index, uint32_t value);
void pelk_clear_vfta_q410(pelk_hw* hw);
void pelk_set_vm_replication_q315(pelk_hw* hw, bool enable);
void pelk_set_vm_loopback_q315(pelk_hw* hw, bool enable);
void pelk_set_vm_anti_spoof_q315(pelk_hw* hw, bool enable, uint32_t pool);
void pelk_rx_fifo_flush_q315(pelk_hw* hw);
// The size is the return value itself, which leaves no separate status for a caller to test.
uint16_t pelk_get_rxpbs_size_q320(pelk_hw* hw, uint32_t index);
int32_t pelk_reset_mdicnfg_q320(pelk_hw* hw);
int32_t pelk_reset_init_script_q315(pelk_hw* hw);
void pelk_set_completion_timeout_q315(pelk_hw* hw);

// The Q315 family's NVM and its software/firmware resource lock.
int32_t pelk_acquire_swfw_sync_q315(pelk_hw* hw, uint16_t mask);

// Up to `attempts` attempts 5 ms apart, each holding the hardware semaphore only for
// the read-modify-write; the time-out is logged under the caller's name.
int32_t pelk_take_swfw_sync(pelk_hw* hw, uint16_t mask, uint32_t attempts, const char* caller);
// Pair this with a take of the same mask that returned PELK_SUCCESS. It returns nothing, so a
// caller can't tell from the call whether the bits were given back.
void pelk_release_swfw_sync_q315(pelk_hw* hw, uint16_t mask);
int32_t pelk_acquire_nvm_q315(pelk_hw* hw);
void pelk_release_nvm_q315(pelk_hw* hw);
int32_t pelk_init_nvm_params_q315(pelk_hw* hw);
int32_t pelk_valid_led_default_q315(pelk_hw* hw, uint16_t* data);
// The offset argument lets one routine work at several places in the NVM; the per-part forms below
// take just hw.
int32_t pelk_update_nvm_checksum_with_offset(pelk_hw* hw, uint16_t offset);
int32_t pelk_validate_nvm_checksum_with_offset(pelk_hw* hw, uint16_t offset);
int32_t pelk_update_nvm_checksum_q320(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum_q320(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_q410(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum_q410(pelk_hw* hw);
// The image is an array of 16-bit words and image_words counts those, not bytes: a 4096-byte
// buffer is passed as 2048.
int32_t pelk_get_protected_blocks_q316(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                       uint32_t type_mask, uint16_t* image, uint32_t image_words);
// The signature matches the q316 routine, so one function pointer type can hold either.
int32_t pelk_get_protected_blocks_q320(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                       uint32_t type_mask, uint16_t* image, uint32_t image_words);

// The Q401 class (types 33 and 34, and the twin set of type 35): an NVM in a
// flash behind a shadow RAM, or only the iNVM (OTP) when no flash is fitted.
bool pelk_get_flash_presence_q401(pelk_hw* hw);
// The q401 and q406 twins have identical signatures, so calling the wrong one compiles without
// complaint. The choice has to follow the MAC type, with the q406 set belonging to type 35.
bool pelk_get_flash_presence_q406(pelk_hw* hw);
int32_t pelk_read_invm_version(pelk_hw* hw, pelk_fw_version* invm_ver);
int32_t pelk_read_invm_version_q406(pelk_hw* hw, pelk_fw_version* invm_ver);
int32_t pelk_init_nvm_params_q401(pelk_hw* hw);
int32_t pelk_init_nvm_params_q406(pelk_hw* hw);
int32_t pelk_get_hw_semaphore_q401(pelk_hw* hw);
int32_t pelk_get_hw_semaphore_q406(pelk_hw* hw);
int32_t pelk_acquire_swfw_sync_q401(pelk_hw* hw, uint16_t mask);
int32_t pelk_acquire_swfw_sync_q406(pelk_hw* hw, uint16_t mask);
void pelk_release_swfw_sync_q401(pelk_hw* hw, uint16_t mask);
void pelk_release_swfw_sync_q406(pelk_hw* hw, uint16_t mask);
int32_t pelk_acquire_nvm_q401(pelk_hw* hw);
int32_t pelk_acquire_nvm_q406(pelk_hw* hw);
void pelk_release_nvm_q401(pelk_hw* hw);
void pelk_release_nvm_q406(pelk_hw* hw);
// The buffer is made of 16-bit entries, so its size in bytes is twice the word count: 8 words need
// 16 bytes.
int32_t pelk_read_nvm_srrd_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_srrd_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
// The data pointer is not const even though this is a write, so a constant table has to be copied
// to a writable buffer first.
int32_t pelk_write_nvm_srwr(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t __pelk_write_nvm_srwr(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_srwr_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_srwr_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_validate_nvm_checksum_q401(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum_q406(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_q401(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_q406(pelk_hw* hw);
int32_t pelk_update_flash_q401(pelk_hw* hw);
int32_t pelk_update_flash_q406(pelk_hw* hw);
int32_t pelk_pool_flash_update_done_q401(pelk_hw* hw);
int32_t pelk_pool_flash_update_done_q406(pelk_hw* hw);
// The address is 8 bits wide and a larger value is cut silently at the call: 0x105 arrives as
// 0x05. The multi-word read below takes a 16-bit offset instead.
int32_t pelk_read_invm_word_q401(pelk_hw* hw, uint8_t address, uint16_t* data);
int32_t pelk_read_invm_word_q406(pelk_hw* hw, uint8_t address, uint16_t* data);
int32_t pelk_read_invm_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_invm_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_valid_led_default_q401(pelk_hw* hw, uint16_t* data);
int32_t pelk_valid_led_default_q406(pelk_hw* hw, uint16_t* data);

// The Q315 family's link.
int32_t pelk_setup_serdes_link_q315(pelk_hw* hw);
int32_t pelk_setup_copper_link_q315(pelk_hw* hw);
int32_t pelk_check_for_link_q315(pelk_hw* hw);
int32_t pelk_check_for_link_media_swap(pelk_hw* hw);
int32_t pelk_get_link_up_info_q315(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_get_pcs_speed_and_duplex_q315(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
void pelk_power_up_serdes_link_q315(pelk_hw* hw);
void pelk_shutdown_serdes_link_q315(pelk_hw* hw);

// The Q315 family's PHY, I2C, thermal sensors and EEE.
int32_t pelk_init_phy_params_q315(pelk_hw* hw);
void pelk_set_phy_register_access_q315(pelk_hw* hw);
int32_t pelk_get_phy_id_q315(pelk_hw* hw);
// This has the shape of the phy acquire slot. The accessors in pelk_phy.cpp take PELK_SUCCESS to
// mean the PHY is held, and after any other result they return at once without calling release.
int32_t pelk_acquire_phy_q315(pelk_hw* hw);
void pelk_release_phy_q315(pelk_hw* hw);
// The argument list is that of the phy read_reg slot: a 32-bit offset and a pointer to one 16-bit
// result.
int32_t pelk_read_phy_reg_sgmii_q315(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_sgmii_q315(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_q320(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_q320(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_phy_hw_reset_sgmii_q315(pelk_hw* hw);
int32_t pelk_get_cfg_done_q315(pelk_hw* hw);
void pelk_power_down_phy_copper_q315(pelk_hw* hw);
int32_t pelk_initialize_M88E1512_phy(pelk_hw* hw);
int32_t pelk_initialize_M88E1543_phy(pelk_hw* hw);
// The extra report_off_write flag keeps this from fitting the set_d0_lplu_state slot, which passes
// hw and one bool. The q315 and q320 forms below do fit it.
int32_t pelk_set_d0_lplu_state_nuq(pelk_hw* hw, bool active, bool report_off_write);
int32_t pelk_set_d0_lplu_state_q315(pelk_hw* hw, bool active);
int32_t pelk_set_d0_lplu_state_q320(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state_q320(pelk_hw* hw, bool active);
int32_t pelk_set_i2c_bb(pelk_hw* hw);
// The register offset comes before the device address, as in the read_i2c_byte slot. Both are
// uint8_t, so swapped arguments compile.
int32_t pelk_read_i2c_byte_generic(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t* data);
// Three uint8_t arguments follow one another here, in the order offset, device address, data.
int32_t pelk_write_i2c_byte_generic(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t data);
int32_t pelk_init_thermal_sensor_thresh_generic(pelk_hw* hw);
int32_t pelk_get_thermal_sensor_data_generic(pelk_hw* hw);
int32_t pelk_set_eee_q410(pelk_hw* hw, bool adv1g, bool adv100m);
int32_t pelk_set_eee_q411(pelk_hw* hw, bool adv1g, bool adv100m);
// The answer comes back through status and the return value carries the error code, so test the
// return value before using the flag.
int32_t pelk_get_eee_status_q411(pelk_hw* hw, bool* status);
int32_t pelk_read_emi_reg(pelk_hw* hw, uint16_t address, uint16_t* data);

// The Q401 and Q406 classes' hardware initialisation, link, LPLU and EEE.
int32_t pelk_init_hw_q401(pelk_hw* hw);
int32_t pelk_init_hw_q406(pelk_hw* hw);
int32_t pelk_recover_phy_pll_q401(pelk_hw* hw);
int32_t pelk_recover_phy_pll_q406(pelk_hw* hw);
int32_t pelk_get_cfg_done_q401(pelk_hw* hw);
int32_t pelk_get_cfg_done_q406(pelk_hw* hw);
int32_t pelk_setup_copper_link_q406(pelk_hw* hw);
int32_t pelk_set_d0_lplu_state_q406(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state_q406(pelk_hw* hw, bool active);
// The 2.5G flag comes first, which shifts the others: the leading true in a (true, false) call to
// the q410 form means 1G, but in this form the first flag means 2.5G.
int32_t pelk_set_eee_q406(pelk_hw* hw, bool adv2p5g, bool adv1g, bool adv100m);

}  // extern "C"
