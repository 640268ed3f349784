// Per-part operations of the older gigabit families: Q303, Q304, Q301,
// Q302, q340lan and Q311 (MAC types 1-18).
#pragma once

#include <cstdint>

#include "pelk_type.h"

extern "C" {

// The Q303 (MAC type 1).
void pelk_init_function_pointers_q303(pelk_hw* hw);
// hw->mac.type has to be set before the first register access: pelk_read_reg and pelk_write_reg
// translate offsets just for types below pelk_q304. With a later type left in the structure,
// offset 0x05400 would go out as it is instead of as 0x00040.
int32_t pelk_init_mac_params_q303(pelk_hw* hw);
int32_t pelk_init_nvm_params_q303(pelk_hw* hw);
int32_t pelk_init_phy_params_q303(pelk_hw* hw);
int32_t pelk_get_bus_info_q303(pelk_hw* hw);
int32_t pelk_read_mac_addr_q303(pelk_hw* hw);
// For a register table on this part, pelk_write_reg_array translates the base and then adds the
// index: base 0x05400 with index 2 gives 0x00040 + 8 = 0x00048. Adding the index first would give
// 0x05408, which has no entry in the translation table and would pass through unchanged.
int32_t pelk_rar_set_q303(pelk_hw* hw, const uint8_t* addr, uint32_t index);
int32_t pelk_led_on_q303(pelk_hw* hw);
int32_t pelk_led_off_q303(pelk_hw* hw);
int32_t pelk_setup_link_q303(pelk_hw* hw);
int32_t pelk_init_hw_q303(pelk_hw* hw);
int32_t pelk_reset_hw_q303(pelk_hw* hw);
void pelk_clear_hw_cntrs_q303(pelk_hw* hw);

// The Q304 family (MAC types 2-3).
void pelk_init_function_pointers_q304(pelk_hw* hw);
int32_t pelk_init_mac_params_q304(pelk_hw* hw);
int32_t pelk_init_nvm_params_q304(pelk_hw* hw);
int32_t pelk_init_phy_params_q304(pelk_hw* hw);
// The setter returns nothing, so the state in force has to be asked for through the matching query
// below.
void pelk_set_tbi_compatibility_q304(pelk_hw* hw, bool state);
bool pelk_tbi_compatibility_enabled_q304(pelk_hw* hw);
void pelk_set_tbi_sbp_q304(pelk_hw* hw, bool state);
bool pelk_tbi_sbp_enabled_q304(pelk_hw* hw);
void pelk_tbi_adjust_stats_q304(pelk_hw* hw, pelk_tbi_stats* stats, uint32_t frame_len, const uint8_t* mac_addr,
                                uint32_t max_frame_size);
// The flag counts in the negative: true turns the step off. The query below answers in the same
// sense, so a saved answer can be handed back here without inverting it.
void pelk_disable_init_phy_q304(pelk_hw* hw, bool disable);
bool pelk_init_phy_disabled_q304(pelk_hw* hw);
// The register value comes back through data and the return value is a status, so check the status
// before using data.
int32_t pelk_read_phy_reg_q304(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_q304(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_phy_hw_reset_q304(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_q304(pelk_hw* hw);
int32_t pelk_polarity_reversal_workaround_q304(pelk_hw* hw);
int32_t pelk_config_mac_to_phy_q304(pelk_hw* hw);
int32_t pelk_setup_copper_link_q304(pelk_hw* hw);
int32_t pelk_check_for_copper_link_q304(pelk_hw* hw);
int32_t pelk_check_for_fiber_link_q304(pelk_hw* hw);
int32_t pelk_setup_fiber_link_q304(pelk_hw* hw);
int32_t pelk_setup_link_q304(pelk_hw* hw);
int32_t pelk_init_hw_q304(pelk_hw* hw);
int32_t pelk_reset_hw_q304(pelk_hw* hw);
int32_t pelk_led_on_q304(pelk_hw* hw);
int32_t pelk_led_off_q304(pelk_hw* hw);
// The value is a full 32-bit entry. To change one bit, the caller has to supply the other 31 as
// they should remain.
void pelk_write_vfta_q304(pelk_hw* hw, uint32_t index, uint32_t value);
void pelk_clear_hw_cntrs_q304(pelk_hw* hw);

// The Q301 family (MAC types 4-8).
void pelk_init_function_pointers_q301(pelk_hw* hw);
// One set of operations serves MAC types 4 to 8, so a change made for one of them reaches all
// five.
int32_t pelk_init_mac_params_q301(pelk_hw* hw);
int32_t pelk_init_nvm_params_q301(pelk_hw* hw);
int32_t pelk_init_phy_params_q301(pelk_hw* hw);
int32_t pelk_read_mac_addr_q301(pelk_hw* hw);
int32_t pelk_set_phy_mode_q301(pelk_hw* hw);
int32_t pelk_set_vco_speed_q301(pelk_hw* hw);
int32_t pelk_adjust_serdes_amplitude_q301(pelk_hw* hw);
int32_t pelk_setup_fiber_serdes_link_q301(pelk_hw* hw);
int32_t pelk_setup_copper_link_q301(pelk_hw* hw);
void pelk_power_down_phy_copper_q301(pelk_hw* hw);
int32_t pelk_init_hw_q301(pelk_hw* hw);
int32_t pelk_reset_hw_q301(pelk_hw* hw);
void pelk_clear_hw_cntrs_q301(pelk_hw* hw);

// The Q302 family (MAC types 9-12).
void pelk_init_function_pointers_q302(pelk_hw* hw);
int32_t pelk_init_mac_params_q302(pelk_hw* hw);
int32_t pelk_init_nvm_params_q302(pelk_hw* hw);
int32_t pelk_init_phy_params_q302(pelk_hw* hw);
void pelk_init_script_state_q302(pelk_hw* hw, bool state);
void pelk_set_ttl_workaround_state_q302(pelk_hw* hw, bool state);
bool pelk_ttl_workaround_enabled_q302(pelk_hw* hw);
int32_t pelk_set_dsp_config_q302(pelk_hw* hw, uint32_t value);
// Getter and setter use the same 32-bit value, so a caller that changes the setting for a while
// can read it here first and hand it back to the setter afterwards.
int32_t pelk_get_dsp_config_q302(pelk_hw* hw, uint32_t* value);
int32_t pelk_set_ffe_config_q302(pelk_hw* hw, uint32_t value);
int32_t pelk_get_ffe_config_q302(pelk_hw* hw, uint32_t* value);
int32_t pelk_phy_init_script_q302(pelk_hw* hw);
int32_t pelk_phy_hw_reset_q302(pelk_hw* hw);
int32_t pelk_setup_copper_link_q302(pelk_hw* hw);
int32_t pelk_check_for_link_q302(pelk_hw* hw);
// The link state is an argument, so the caller has to report a lost link as well as a new one.
int32_t pelk_config_dsp_after_link_change_q302(pelk_hw* hw, bool link_up);
int32_t pelk_get_cable_length_nuq_q302(pelk_hw* hw);
int32_t pelk_get_link_up_info_q302(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_set_d3_lplu_state_q302(pelk_hw* hw, bool active);
int32_t pelk_setup_led_q302(pelk_hw* hw);
int32_t pelk_cleanup_led_q302(pelk_hw* hw);
void pelk_power_down_phy_copper_q302(pelk_hw* hw);
int32_t pelk_init_hw_q302(pelk_hw* hw);
int32_t pelk_reset_hw_q302(pelk_hw* hw);
// The length is 16 bits wide here but 32 bits in pelk_update_tx_fifo_head_q308. A larger value is
// cut on the way in: 65536 arrives as 0.
int32_t pelk_fifo_workaround_q308(pelk_hw* hw, uint16_t length);
void pelk_update_tx_fifo_head_q308(pelk_hw* hw, uint32_t length);
int32_t pelk_nuq_ttl_workaround_q308(pelk_hw* hw);
void pelk_clear_hw_cntrs_q302(pelk_hw* hw);

// The q340lan (MAC type 18).
void pelk_init_function_pointers_q340lan(pelk_hw* hw);
// This part is MAC type 18, above the Q311 family's 13 to 17, although it is declared first. A
// range test written for that family does not include it, while an open-ended test from 13 upwards
// does.
int32_t pelk_init_mac_params_q340lan(pelk_hw* hw);
int32_t pelk_init_nvm_params_q340lan(pelk_hw* hw);
int32_t pelk_init_phy_params_q340lan(pelk_hw* hw);
// The mask names what is being claimed. Release with the same mask, and just after an acquire that
// succeeded; the release returns no status that could reveal a mismatch.
int32_t pelk_acquire_swfw_sync_q340lan(pelk_hw* hw, uint16_t mask);
void pelk_release_swfw_sync_q340lan(pelk_hw* hw, uint16_t mask);
int32_t pelk_acquire_phy_q340lan(pelk_hw* hw);
void pelk_release_phy_q340lan(pelk_hw* hw);
// Unlike the sync call above, the PHY, NVM and MAC CSR pairs take no mask, so the caller chooses
// the resource by choosing the function.
int32_t pelk_acquire_nvm_q340lan(pelk_hw* hw);
void pelk_release_nvm_q340lan(pelk_hw* hw);
int32_t pelk_acquire_mac_csr_q340lan(pelk_hw* hw);
void pelk_release_mac_csr_q340lan(pelk_hw* hw);
int32_t pelk_read_dstl_reg_q340lan(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg_q340lan(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_ggq332_q340lan(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_ggq332_q340lan(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_reset_hw_q340lan(pelk_hw* hw);
int32_t pelk_init_hw_q340lan(pelk_hw* hw);
void pelk_initialize_hw_bits_q340lan(pelk_hw* hw);
void pelk_clear_hw_cntrs_q340lan(pelk_hw* hw);
int32_t pelk_setup_copper_link_q340lan(pelk_hw* hw);
int32_t pelk_copper_link_setup_ggq332_q340lan(pelk_hw* hw);
int32_t pelk_cfg_on_link_up_q340lan(pelk_hw* hw);
int32_t pelk_cfg_dstl_1000_q340lan(pelk_hw* hw);
// Duplex matters at these speeds and is passed in; the 1000 variant above takes none.
int32_t pelk_cfg_dstl_10_100_q340lan(pelk_hw* hw, uint16_t duplex);
int32_t pelk_phy_force_speed_duplex_q340lan(pelk_hw* hw);
int32_t pelk_get_cable_length_q340lan(pelk_hw* hw);
int32_t pelk_get_cfg_done_q340lan(pelk_hw* hw);
int32_t pelk_get_link_up_info_q340lan(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
void pelk_power_down_phy_copper_q340lan(pelk_hw* hw);
int32_t pelk_read_mac_addr_q340lan(pelk_hw* hw);
int32_t pelk_write_nvm_q340lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
// This returns nothing, so it cannot stop a write by reporting an error, whereas
// pelk_validate_nvm_bits_q311 returns a status that its caller can act on.
void pelk_validate_nvm_bits_q340lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);

// The Q311 family (MAC types 13-17).
void pelk_init_function_pointers_q311(pelk_hw* hw);
int32_t pelk_init_mac_params_q311(pelk_hw* hw);
int32_t pelk_init_nvm_params_q311(pelk_hw* hw);
int32_t pelk_init_phy_params_q311(pelk_hw* hw);
int32_t pelk_acquire_nvm_q311(pelk_hw* hw);
void pelk_release_nvm_q311(pelk_hw* hw);
int32_t pelk_write_nvm_q311(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_eewr_q311(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_validate_nvm_bits_q311(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_update_nvm_checksum_q311(pelk_hw* hw);
// Where a validation mends an old image in place, the consent rule of pelk_osdep.h applies:
// pelk_nvm_change_consented must be true, which takes a non-null adapter with VEK_INIT_NVM_CHANGE
// in its InitFlags.
int32_t pelk_validate_nvm_checksum_q311(pelk_hw* hw);
int32_t pelk_fix_nvm_checksum_q311(pelk_hw* hw);
int32_t pelk_valid_led_default_q311(pelk_hw* hw, uint16_t* data);
// The get can fail and the put cannot report anything. There are three variants, for q311, q313
// and q314; take and give back with the same one.
int32_t pelk_get_hw_semaphore_q311(pelk_hw* hw);
void pelk_put_hw_semaphore_q311(pelk_hw* hw);
int32_t pelk_get_hw_semaphore_q313(pelk_hw* hw);
void pelk_put_hw_semaphore_q313(pelk_hw* hw);
int32_t pelk_get_hw_semaphore_q314(pelk_hw* hw);
void pelk_put_hw_semaphore_q314(pelk_hw* hw);
void pelk_set_laa_state_q311(pelk_hw* hw, bool state);
bool pelk_get_laa_state_q311(pelk_hw* hw);
bool pelk_check_mng_mode_q314(pelk_hw* hw);
int32_t pelk_read_mac_addr_q311(pelk_hw* hw);

// The Q311 family's link, PHY and reset operations.
int32_t pelk_check_for_serdes_link_q311(pelk_hw* hw);
int32_t pelk_setup_link_q311(pelk_hw* hw);
int32_t pelk_setup_copper_link_q311(pelk_hw* hw);
int32_t pelk_setup_fiber_serdes_link_q311(pelk_hw* hw);
int32_t pelk_set_d0_lplu_state_q311(pelk_hw* hw, bool active);
int32_t pelk_set_d0_lplu_state_q314(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state_q314(pelk_hw* hw, bool active);
int32_t pelk_get_phy_id_q311(pelk_hw* hw);
int32_t pelk_init_phy_family_q311(pelk_hw* hw);
int32_t pelk_get_cfg_done_q311(pelk_hw* hw);
void pelk_power_down_phy_copper_q311(pelk_hw* hw);
bool pelk_check_phy_q314(pelk_hw* hw);
int32_t pelk_reset_hw_q311(pelk_hw* hw);
void pelk_initialize_hw_bits_q311(pelk_hw* hw);
int32_t pelk_init_hw_q311(pelk_hw* hw);
void pelk_clear_vfta_q311(pelk_hw* hw);
int32_t pelk_led_on_q314(pelk_hw* hw);
void pelk_clear_hw_cntrs_q311(pelk_hw* hw);

}  // extern "C"

// Names that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

// Two equality tests, not a range, so the other types of the family give false. hw must not be
// null and mac.type must already be set. Being inline lets several source files include this
// definition without clashing at link time.
inline bool IsQ311OrQ312(const pelk_hw* hw) { return hw->mac.type == pelk_q311 || hw->mac.type == pelk_q311_b; }

// The same kind of test for another pair of types. Both helpers can be false for one adapter, as
// with pelk_q304, so a false answer from one does not imply the other.
inline bool IsQ314OrQ323(const pelk_hw* hw) { return hw->mac.type == pelk_q314 || hw->mac.type == pelk_q323; }

}  // namespace pelk_shared
