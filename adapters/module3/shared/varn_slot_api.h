// The slot API of the 10-gigabit shared code: one X-macro list of the functions that
// call a slot, with the answer of an empty slot, the declarations generated from
// it, the set-up, the PHY slots with identification first and the MAC
// information.
#pragma once

#include <cstdint>

#include "varn_status.h"
#include "varn_type.h"

// API functions that call a slot: X(function, table, slot, result, empty-slot
// answer, parameters after hw, arguments after hw). The ones with behaviour
// of their own (PHY identification first, bypass_valid_rd without hw) are
// declared below.
#define VARN_SLOT_API(X)                                                                                          \
    X(varn_init_hw, mac, init_hw, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                         \
    X(varn_reset_hw, mac, reset_hw, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                       \
    X(varn_start_hw, mac, start_hw, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                       \
    X(varn_clear_hw_cntrs, mac, clear_hw_cntrs, int32_t, VARN_NOT_IMPLEMENTED, (), ())                           \
    X(varn_get_media_type, mac, get_media_type, uint32_t, 0, (), ())                                             \
    X(varn_get_supported_physical_layer, mac, get_supported_physical_layer, uint64_t, 0, (), ())                 \
    X(varn_get_mac_addr, mac, get_mac_addr, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t* addr), (, addr))          \
    X(varn_get_san_mac_addr, mac, get_san_mac_addr, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t* addr), (, addr))  \
    X(varn_set_san_mac_addr, mac, set_san_mac_addr, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t* addr), (, addr))  \
    X(varn_get_device_caps, mac, get_device_caps, int32_t, VARN_NOT_IMPLEMENTED, (, uint16_t* caps), (, caps))   \
    X(varn_get_wwn_prefix, mac, get_wwn_prefix, int32_t, VARN_NOT_IMPLEMENTED,                                   \
      (, uint16_t* wwnn, uint16_t* wwpn), (, wwnn, wwpn))                                                         \
    X(varn_get_fcoe_boot_status, mac, get_fcoe_boot_status, int32_t, VARN_NOT_IMPLEMENTED, (, uint16_t* status), \
      (, status))                                                                                                 \
    X(varn_stop_adapter, mac, stop_adapter, int32_t, VARN_NOT_IMPLEMENTED, (), ())                               \
    X(varn_get_bus_info, mac, get_bus_info, int32_t, VARN_NOT_IMPLEMENTED, (), ())                               \
    X(varn_read_analog_reg8, mac, read_analog_reg8, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t reg, uint8_t* val), \
      (, reg, val))                                                                                               \
    X(varn_write_analog_reg8, mac, write_analog_reg8, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t reg, uint8_t val), \
      (, reg, val))                                                                                               \
    X(varn_enable_rx_dma, mac, enable_rx_dma, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t regval), (, regval))    \
    X(varn_disable_sec_rx_path, mac, disable_sec_rx_path, int32_t, VARN_NOT_IMPLEMENTED, (), ())                 \
    X(varn_enable_sec_rx_path, mac, enable_sec_rx_path, int32_t, VARN_NOT_IMPLEMENTED, (), ())                   \
    X(varn_acquire_swfw_semaphore, mac, acquire_swfw_sync, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t mask),     \
      (, mask))                                                                                                   \
    X(varn_setup_link, mac, setup_link, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t speed, bool wait),            \
      (, speed, wait))                                                                                            \
    X(varn_setup_mac_link, mac, setup_mac_link, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t speed, bool wait),    \
      (, speed, wait))                                                                                            \
    X(varn_check_link, mac, check_link, int32_t, VARN_NOT_IMPLEMENTED,                                           \
      (, uint32_t* speed, bool* link_up, bool wait), (, speed, link_up, wait))                                    \
    X(varn_get_link_capabilities, mac, get_link_capabilities, int32_t, VARN_NOT_IMPLEMENTED,                     \
      (, uint32_t* speed, bool* autoneg), (, speed, autoneg))                                                     \
    X(varn_led_on, mac, led_on, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t index), (, index))                    \
    X(varn_led_off, mac, led_off, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t index), (, index))                  \
    X(varn_blink_led_start, mac, blink_led_start, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t index), (, index))  \
    X(varn_blink_led_stop, mac, blink_led_stop, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t index), (, index))    \
    X(varn_set_rar, mac, set_rar, int32_t, VARN_NOT_IMPLEMENTED,                                                 \
      (, uint32_t index, uint8_t* addr, uint32_t vmdq, uint32_t enable_addr), (, index, addr, vmdq, enable_addr)) \
    X(varn_clear_rar, mac, clear_rar, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t index), (, index))              \
    X(varn_insert_mac_addr, mac, insert_mac_addr, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t* addr, uint32_t vmdq), \
      (, addr, vmdq))                                                                                             \
    X(varn_set_quplex, mac, set_quplex, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t rar, uint32_t vmdq),          \
      (, rar, vmdq))                                                                                              \
    X(varn_set_quplex_san_mac, mac, set_quplex_san_mac, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t vmdq),        \
      (, vmdq))                                                                                                   \
    X(varn_clear_quplex, mac, clear_quplex, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t rar, uint32_t vmdq),      \
      (, rar, vmdq))                                                                                              \
    X(varn_init_rx_addrs, mac, init_rx_addrs, int32_t, VARN_NOT_IMPLEMENTED, (), ())                             \
    X(varn_update_uc_addr_list, mac, update_uc_addr_list, int32_t, VARN_NOT_IMPLEMENTED,                         \
      (, uint8_t* list, uint32_t count, varn_mc_addr_itr next), (, list, count, next))                            \
    X(varn_update_mc_addr_list, mac, update_mc_addr_list, int32_t, VARN_NOT_IMPLEMENTED,                         \
      (, uint8_t* list, uint32_t count, varn_mc_addr_itr next, bool clear), (, list, count, next, clear))         \
    X(varn_enable_mc, mac, enable_mc, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                     \
    X(varn_disable_mc, mac, disable_mc, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                   \
    X(varn_clear_vfta, mac, clear_vfta, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                   \
    X(varn_set_vfta, mac, set_vfta, int32_t, VARN_NOT_IMPLEMENTED,                                               \
      (, uint32_t vlan, uint32_t vind, bool on, bool bypass), (, vlan, vind, on, bypass))                         \
    X(varn_set_vlvf, mac, set_vlvf, int32_t, VARN_NOT_IMPLEMENTED,                                               \
      (, uint32_t vlan, uint32_t vind, bool on, uint32_t* changed, uint32_t vfta, bool bypass),                   \
      (, vlan, vind, on, changed, vfta, bypass))                                                                  \
    X(varn_init_uta_tables, mac, init_uta_tables, int32_t, VARN_NOT_IMPLEMENTED, (), ())                         \
    X(varn_toggle_txdctl, mac, toggle_txdctl, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t vf), (, vf))            \
    X(varn_fc_enable, mac, fc_enable, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                     \
    X(varn_setup_fc, mac, setup_fc, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                       \
    X(varn_set_fw_drv_ver, mac, set_fw_drv_ver, int32_t, VARN_NOT_IMPLEMENTED,                                   \
      (, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub, uint16_t len, const char* driver_ver),             \
      (, maj, min, build, sub, len, driver_ver))                                                                  \
    X(varn_get_thermal_sensor_data, mac, get_thermal_sensor_data, int32_t, VARN_NOT_IMPLEMENTED, (), ())         \
    X(varn_init_thermal_sensor_thresh, mac, init_thermal_sensor_thresh, int32_t, VARN_NOT_IMPLEMENTED, (), ())   \
    X(varn_bypass_rw, mac, bypass_rw, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t cmd, uint32_t* status),         \
      (, cmd, status))                                                                                            \
    X(varn_bypass_set, mac, bypass_set, int32_t, VARN_NOT_IMPLEMENTED,                                           \
      (, uint32_t cmd, uint32_t event, uint32_t action), (, cmd, event, action))                                  \
    X(varn_bypass_rd_eep, mac, bypass_rd_eep, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t addr, uint8_t* value),  \
      (, addr, value))                                                                                            \
    X(varn_dmac_update_tcs, mac, dmac_update_tcs, int32_t, VARN_NOT_IMPLEMENTED, (), ())                         \
    X(varn_dmac_config_tcs, mac, dmac_config_tcs, int32_t, VARN_NOT_IMPLEMENTED, (), ())                         \
    X(varn_dmac_config, mac, dmac_config, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                 \
    X(varn_setup_eee, mac, setup_eee, int32_t, VARN_NOT_IMPLEMENTED, (, bool enable), (, enable))                \
    X(varn_read_nexa_sb_reg, mac, read_nexa_sb_reg, int32_t, VARN_NOT_IMPLEMENTED,                               \
      (, uint32_t reg, uint32_t target, uint32_t* value), (, reg, target, value))                                 \
    X(varn_write_nexa_sb_reg, mac, write_nexa_sb_reg, int32_t, VARN_NOT_IMPLEMENTED,                             \
      (, uint32_t reg, uint32_t target, uint32_t value), (, reg, target, value))                                  \
    X(varn_setup_phy_link, phy, setup_link, int32_t, VARN_NOT_IMPLEMENTED, (), ())                               \
    X(varn_setup_internal_phy, phy, setup_internal_link, int32_t, 0, (), ())                                     \
    X(varn_setup_phy_link_speed, phy, setup_link_speed, int32_t, VARN_NOT_IMPLEMENTED,                           \
      (, uint32_t speed, bool wait), (, speed, wait))                                                             \
    X(varn_check_phy_link, phy, check_link, int32_t, VARN_NOT_IMPLEMENTED, (, uint32_t* speed, bool* link_up),   \
      (, speed, link_up))                                                                                         \
    X(varn_get_phy_firmware_version, phy, get_firmware_version, int32_t, VARN_NOT_IMPLEMENTED,                   \
      (, uint16_t* version), (, version))                                                                         \
    X(varn_read_i2c_byte, phy, read_i2c_byte, int32_t, VARN_NOT_IMPLEMENTED,                                     \
      (, uint8_t offset, uint8_t address, uint8_t* data), (, offset, address, data))                              \
    X(varn_write_i2c_byte, phy, write_i2c_byte, int32_t, VARN_NOT_IMPLEMENTED,                                   \
      (, uint8_t offset, uint8_t address, uint8_t data), (, offset, address, data))                               \
    X(varn_read_i2c_eeprom, phy, read_i2c_eeprom, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t offset, uint8_t* data), \
      (, offset, data))                                                                                           \
    X(varn_write_i2c_eeprom, phy, write_i2c_eeprom, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t offset, uint8_t data), \
      (, offset, data))                                                                                           \
    X(varn_set_phy_power, phy, set_phy_power, int32_t, VARN_NOT_IMPLEMENTED, (, bool on), (, on))                \
    X(varn_enter_lplu, phy, enter_lplu, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                   \
    X(varn_handle_lasi, phy, handle_lasi, int32_t, VARN_NOT_IMPLEMENTED, (), ())                                 \
    X(varn_read_i2c_byte_unlocked, phy, read_i2c_byte_unlocked, int32_t, VARN_NOT_IMPLEMENTED,                   \
      (, uint8_t offset, uint8_t address, uint8_t* data), (, offset, address, data))                              \
    X(varn_write_i2c_byte_unlocked, phy, write_i2c_byte_unlocked, int32_t, VARN_NOT_IMPLEMENTED,                 \
      (, uint8_t offset, uint8_t address, uint8_t data), (, offset, address, data))                               \
    X(varn_read_link, link, read, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t addr, uint16_t reg, uint16_t* val),  \
      (, addr, reg, val))                                                                                         \
    X(varn_read_link_unlocked, link, read_unlocked, int32_t, VARN_NOT_IMPLEMENTED,                               \
      (, uint8_t addr, uint16_t reg, uint16_t* val), (, addr, reg, val))                                          \
    X(varn_write_link, link, write, int32_t, VARN_NOT_IMPLEMENTED, (, uint8_t addr, uint16_t reg, uint16_t val), \
      (, addr, reg, val))                                                                                         \
    X(varn_write_link_unlocked, link, write_unlocked, int32_t, VARN_NOT_IMPLEMENTED,                             \
      (, uint8_t addr, uint16_t reg, uint16_t val), (, addr, reg, val))                                           \
    X(varn_init_eeprom_params, eeprom, init_params, int32_t, VARN_NOT_IMPLEMENTED, (), ())                       \
    X(varn_read_eeprom, eeprom, read, int32_t, VARN_NOT_IMPLEMENTED, (, uint16_t offset, uint16_t* data),        \
      (, offset, data))                                                                                           \
    X(varn_read_eeprom_buffer, eeprom, read_buffer, int32_t, VARN_NOT_IMPLEMENTED,                               \
      (, uint16_t offset, uint16_t words, uint16_t* data), (, offset, words, data))                               \
    X(varn_write_eeprom, eeprom, write, int32_t, VARN_NOT_IMPLEMENTED, (, uint16_t offset, uint16_t data),       \
      (, offset, data))                                                                                           \
    X(varn_write_eeprom_buffer, eeprom, write_buffer, int32_t, VARN_NOT_IMPLEMENTED,                             \
      (, uint16_t offset, uint16_t words, uint16_t* data), (, offset, words, data))                               \
    X(varn_validate_eeprom_checksum, eeprom, validate_checksum, int32_t, VARN_NOT_IMPLEMENTED,                   \
      (, uint16_t* checksum), (, checksum))                                                                       \
    X(varn_update_eeprom_checksum, eeprom, update_checksum, int32_t, VARN_NOT_IMPLEMENTED, (), ())               \
    X(varn_get_protected_block_size, eeprom, get_protected_block_size, int32_t, VARN_NOT_IMPLEMENTED,            \
      (, varn_protected_block* block, uint16_t* image, uint32_t image_size), (, block, image, image_size))        \
    X(varn_get_protected_blocks, eeprom, get_protected_blocks, int32_t, VARN_NOT_IMPLEMENTED,                    \
      (, varn_protected_block* blocks, uint32_t* count, uint32_t mask, uint16_t* image, uint32_t image_size),     \
      (, blocks, count, mask, image, image_size))                                                                 \
    X(varn_read_protected_blocks, eeprom, read_protected_blocks, int32_t, VARN_NOT_IMPLEMENTED,                  \
      (, varn_protected_block* blocks, uint16_t count, uint16_t* image, uint32_t image_size),                     \
      (, blocks, count, image, image_size))                                                                       \
    X(varn_write_protected_blocks, eeprom, write_protected_blocks, int32_t, VARN_NOT_IMPLEMENTED,                \
      (, varn_protected_block* blocks, uint16_t count, uint16_t* image, uint32_t image_size),                     \
      (, blocks, count, image, image_size))

// API functions of slots without a result: an empty slot has no effect.
#define VARN_VOID_SLOT_API(X)                                                                                     \
    X(varn_enable_relaxed_ordering, mac, enable_relaxed_ordering, (), ())                                        \
    X(varn_release_swfw_semaphore, mac, release_swfw_sync, (, uint32_t mask), (, mask))                          \
    X(varn_init_swfw_sync, mac, init_swfw_sync, (), ())                                                     \
    X(varn_disable_tx_laser, mac, disable_tx_laser, (), ())                                                      \
    X(varn_enable_tx_laser, mac, enable_tx_laser, (), ())                                                        \
    X(varn_flap_tx_laser, mac, flap_tx_laser, (), ())                                                            \
    X(varn_set_rate_select_speed, mac, set_rate_select_speed, (, uint32_t speed), (, speed))                     \
    X(varn_dcb_get_rtrup2tc, mac, get_rtrup2tc, (, uint8_t* map), (, map))                                       \
    X(varn_disable_rx, mac, disable_rx, (), ())                                                                  \
    X(varn_enable_rx, mac, enable_rx, (), ())                                                                    \
    X(varn_set_source_address_pruning, mac, set_source_address_pruning, (, bool enable, uint32_t pool),          \
      (, enable, pool))                                                                                           \
    X(varn_set_ethertype_anti_spoofing, mac, set_ethertype_anti_spoofing, (, bool enable, int32_t vf),           \
      (, enable, vf))                                                                                             \
    X(varn_disable_mdd, mac, disable_mdd, (), ())                                                                \
    X(varn_enable_mdd, mac, enable_mdd, (), ())                                                                  \
    X(varn_mdd_event, mac, mdd_event, (, uint32_t* vf_bitmap), (, vf_bitmap))                                    \
    X(varn_restore_mdd_vf, mac, restore_mdd_vf, (, uint32_t vf), (, vf))

// The parameter lists above start with a comma after hw.
#define VARN_API_PARAMETERS(...) (varn_hw * hw __VA_ARGS__)

// Expects the row's parenthesised list directly behind its name: VARN_API_ARGUMENTS (, addr)
// becomes (hw , addr), and an empty list () becomes (hw ). This is why each nonempty list starts
// with a comma. The code that expands it must have a variable called hw in scope. The argument
// list of a row has to name the same variables, in the same order, as its parameter list. The
// declarations below use only the parameter form, and this macro stays defined after the header.
#define VARN_API_ARGUMENTS(...) (hw __VA_ARGS__)

extern "C" {

// Turns one row into a prototype. The row for varn_get_mac_addr becomes int32_t
// varn_get_mac_addr(varn_hw* hw, uint8_t* addr). Table, slot, empty answer and arguments are not
// used here, but the macro must still take all seven fields, because the list passes the same row
// to whatever X it is given. The parentheses around the parameter list keep its commas from
// splitting it into several macro arguments.
#define VARN_DECLARE_SLOT_API(function, table, slot, result, empty, parameters, arguments) \
    result function VARN_API_PARAMETERS parameters;

// The void list needs its own generator because its rows have five fields, without a result type
// or an empty-slot answer. The row for varn_release_swfw_semaphore becomes void
// varn_release_swfw_semaphore(varn_hw* hw, uint32_t mask). A caller of such a function gets no
// sign of whether the slot was filled.
#define VARN_DECLARE_VOID_SLOT_API(function, table, slot, parameters, arguments) \
    void function VARN_API_PARAMETERS parameters;

// The expansion happens inside the extern "C" block, so the generated functions have C linkage and
// can't be overloaded: each function name may appear in one row only. Changing a row changes the
// public prototype. Function and slot names need not agree: varn_setup_link uses the MAC's
// setup_link and varn_setup_phy_link the PHY's, while varn_acquire_swfw_semaphore uses
// acquire_swfw_sync. Most rows answer an empty slot with VARN_NOT_IMPLEMENTED, but
// varn_get_media_type, varn_get_supported_physical_layer and varn_setup_internal_phy answer 0, so
// their callers can't recognise an empty slot by that code.
VARN_SLOT_API(VARN_DECLARE_SLOT_API)
VARN_VOID_SLOT_API(VARN_DECLARE_VOID_SLOT_API)
#undef VARN_DECLARE_SLOT_API
#undef VARN_DECLARE_VOID_SLOT_API

// Set-up.
int32_t varn_set_mac_type(varn_hw* hw);
// Like varn_set_mac_type, this belongs to neither list, so its prototype is kept by hand and must
// be changed together with the definition. The slot tables have to be filled before the module
// code runs: the identification and NL reset routines call hw->mac.ops, hw->phy.ops and
// hw->eeprom.ops directly, without a test for an empty slot.
int32_t varn_init_shared_code(varn_hw* hw);

// PHY slots with identification first.
int32_t varn_identify_phy(varn_hw* hw);
// Not a row of the list, since a row describes a plain slot call and has no place for an
// identification step. For an NL PHY the order matters in practice: varn_reset_phy_nl picks its
// script by hw->phy.sfp_type and returns an error, after the reset itself, if the module is not
// known or not present.
int32_t varn_reset_phy(varn_hw* hw);
// The register comes before the device type, the same order in which varn_reset_phy_nl calls the
// read_reg slot. The register value comes back through the pointer and the return value is the
// status, so check the status before using the value, or set the variable beforehand as the reset
// routine does.
int32_t varn_read_phy_reg(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value);
// Takes the whole 16-bit register value, not a mask. To change a single bit, read the register
// first and write the combined value, as varn_reset_phy_nl does when it ORs 0x8000 into what it
// has read.
int32_t varn_write_phy_reg(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value);

// The bypass-status check takes the two words only.
bool varn_bypass_valid_rd(varn_hw* hw, uint32_t in_reg, uint32_t out_reg);

// MAC information.
uint32_t varn_get_max_tx_queues(varn_hw* hw);
// Returns the count itself, as does the transmit function above. There is no status code, so the
// result must not be compared with VARN_SUCCESS or VARN_NOT_IMPLEMENTED, as can be done for most
// functions of the slot list.
uint32_t varn_get_max_rx_queues(varn_hw* hw);
// Also a plain count without a status. varn_set_rar and varn_clear_rar in the list take a uint32_t
// index, the same type as this result, so the two can be compared without a cast.
uint32_t varn_get_num_rar_entries(varn_hw* hw);

}  // extern "C"
