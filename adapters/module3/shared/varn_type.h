// The 10-gigabit shared code's hardware structure varn_hw: the MAC, PHY, SFP and
// EEPROM types, the five operation tables (each one X-macro list in slot order
// from which the structure, the slot checks and the name table are generated),
// the information records, the register-offset tables and the fields' types.
// The adapter block embeds it; the operations are declared by area beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_adapter.h"

// Entries of the register-offset table.
enum varn_mvals_entry : uint32_t {
    // The values are indexes into the array that varn_hw::mvals points to, for example
    // hw->mvals[VARN_SWSM] for element 5. The same index must mean the same register in all five
    // tables, so a renumbered entry has to move in each of them.
    VARN_EEC = 0,
    VARN_FLA = 1,
    VARN_GRC = 2,
    VARN_FACTPS_ENTRY_3 = 3,  // bit 6 reloads the PHY image (Q502)
    VARN_FACTPS = 4,
    VARN_SWSM = 5,
    VARN_SW_FW_SYNC = 6,
    VARN_FWSM = 7,
    // Numbers 8 to 15 have no enumerator, but the tables still have elements there. In an
    // initialised table, an element left without an initialiser reads as 0, which looks the same
    // as a real offset of 0.
    VARN_I2C_CLK_IN = 16,
    VARN_I2C_CLK_OUT = 17,
    VARN_I2C_DATA_IN = 18,
    VARN_I2C_DATA_OUT = 19,
    VARN_I2C_DATA_OE_N_EN = 20,
    VARN_I2C_BB_EN = 21,
    VARN_I2C_CLK_OE_N_EN = 22,
    VARN_I2CCTL = 23,
    // Highest index plus one, 23 + 1 = 24, and not the number of names above. It is the array
    // bound of the offset tables, so an entry added after VARN_I2CCTL must raise it.
    VARN_MVALS_ENTRIES = 24,
};

// The order does not separate the _vf types from the others: they have the values 3, 5, 9, 10 and
// 11. A range test such as type >= varn_mac_q503 therefore also takes in 9 to 11, and code meant
// for the other types has to exclude them.
enum varn_mac_type : uint32_t {
    // Being 0, this is what a zero-filled varn_hw reports until a type is stored.
    varn_mac_unknown = 0,
    varn_mac_q351 = 1,
    varn_mac_q352 = 2,
    varn_mac_q352_vf = 3,
    varn_mac_q502 = 4,
    varn_mac_q502_vf = 5,
    varn_mac_q503 = 6,
    varn_mac_q503em_x = 7,
    varn_mac_q503em_a = 8,
    varn_mac_q503_vf = 9,
    varn_mac_q503em_x_vf = 10,
    varn_mac_q503em_a_vf = 11,
    // Without a value of its own it becomes 11 + 1 = 12. That counts varn_mac_unknown too, so an
    // array indexed directly by MAC type needs 12 elements. A type added below this line would not
    // be counted.
    varn_num_macs  // keep last
};

// Value 0 and varn_eeprom_none are kept apart, so a zero-filled structure reads as "not determined
// yet" and cannot be mistaken for a device found to have no EEPROM.
enum varn_eeprom_type : uint32_t {
    varn_eeprom_uninitialized = 0,
    varn_eeprom_spi = 1,
    varn_flash = 2,
    varn_eeprom_none = 3,
};

// PHY types.
enum varn_phy_type : uint32_t {
    // varn_phy_info::type stores these as a plain uint32_t. An enumerator converts to it silently,
    // but going back to varn_phy_type needs a cast, and the compiler does not reject a number
    // outside this list. As with the EEPROM types, 0 for unknown differs from 1 for none.
    varn_phy_unknown = 0,
    varn_phy_none = 1,
    varn_phy_tn = 2,
    varn_phy_fw_copper = 3,     // copper PHY with its firmware version in 30.0x20
    varn_phy_kr_backplane = 4,
    varn_phy_kx4_backplane = 5,
    varn_phy_internal_serial = 6,  // the MAC's internal 10 Gb/s serial link alone
    varn_phy_ext_copper = 7,    // external copper PHY whose reset completes in 1.0xCC02
    varn_phy_ext_1g_t = 8,
    varn_phy_copper_unknown = 9,
    varn_phy_copper_43a4 = 10,
    // Value 11 is unassigned. The explicit numbers keep the later types in place despite the gap.
    varn_phy_nl = 12,
    // The SFP module types start here and run to 20, the QSFP ones take 21 to 24, and 25 and 26
    // are SFP again. A single range from 13 to 26 would therefore mix both module families.
    varn_phy_sfp_passive_tyco = 13,
    varn_phy_sfp_passive_unknown = 14,
    varn_phy_sfp_active_unknown = 15,
    varn_phy_sfp_avago = 16,
    varn_phy_sfp_ftl = 17,
    varn_phy_sfp_ftl_active = 18,
    varn_phy_sfp_unknown = 19,
    varn_phy_sfp_maker = 20,
    varn_phy_qsfp_passive_unknown = 21,
    varn_phy_qsfp_active_unknown = 22,
    varn_phy_qsfp_maker = 23,
    varn_phy_qsfp_unknown = 24,
    varn_phy_sfp_unsupported = 25,
    varn_phy_sfp_unidentified = 26,  // a Q503EM_a SFP port whose module could not be identified
    varn_phy_sgmii = 27,
    varn_phy_fw_controlled = 28,     // the device firmware drives the PHY
    varn_phy_generic = 29,
};

// SFP types; odd values from 3 on are port 0, even ones port 1.
enum varn_sfp_type : uint32_t {
    // The first three values name no port, so the odd and even rule does not apply to them: 2 is
    // even without meaning port 1. Since this type is 0, a zero-filled varn_phy_info reads as a
    // real module type and not as varn_sfp_type_not_known.
    varn_sfp_type_da_cu = 0,
    varn_sfp_type_sr = 1,
    varn_sfp_type_lr = 2,
    // From here on the types come in pairs, where the port 1 value is the port 0 value plus 1, as
    // in 3 + 0 = 3 and 3 + 1 = 4. A new type needs both numbers, starting at an odd one, or the
    // port can no longer be told from the value.
    varn_sfp_type_da_cu_core0 = 3,
    varn_sfp_type_da_cu_core1 = 4,
    varn_sfp_type_srlr_core0 = 5,
    varn_sfp_type_srlr_core1 = 6,
    varn_sfp_type_da_act_lmt_core0 = 7,
    varn_sfp_type_da_act_lmt_core1 = 8,
    varn_sfp_type_1g_cu_core0 = 9,
    varn_sfp_type_1g_cu_core1 = 10,
    varn_sfp_type_1g_sx_core0 = 11,
    varn_sfp_type_1g_sx_core1 = 12,
    varn_sfp_type_1g_lx_core0 = 13,
    varn_sfp_type_1g_lx_core1 = 14,
    varn_sfp_type_10g_bit7_core0 = 15,
    varn_sfp_type_10g_bit7_core1 = 16,
    // The two markers lie outside the paired range, although 0xFFFE is even and 0xFFFF is odd.
    // Test for them before deriving a port from the lowest bit. The field that holds them is 32
    // bits wide, so 0xFFFF is stored as 65535 and does not compare equal to -1.
    varn_sfp_type_not_present = 0xFFFE,
    varn_sfp_type_not_known = 0xFFFF,
};

// The operation tables take varn_hw pointers, while varn_hw itself contains those tables by value.
// The declaration breaks this circle: a pointer needs only the name, and the full definition can
// follow once the tables are complete.
struct varn_hw;

// One protected block of the NVM: a region an image update carries over.
struct varn_protected_block {
    uint32_t word;     // NVM word of the block, or of the pointer that locates it
    uint32_t type;     // 0x80, 0x200 or 0x1000
    uint32_t pointer;  // not 0: `word` is a pointer word
    uint32_t offset;   // of the block inside the pointed section
    // Counts 16-bit words, not bytes, so a length of 16 covers 32 bytes of the buffer.
    uint32_t length;   // in words; 0 until the size rule computed it
    // With mask 0xFF00, an old word 0x1234 and a new word 0xABCD combine to 0x12CD: the high byte
    // is carried over and the low byte comes from the new image. The block words are 16 bits wide,
    // so only the low 16 bits of the mask can have an effect.
    uint32_t mask;     // bits of each block word that are carried over
    uint16_t* buffer;  // the caller's words of the block
};

// Walks an address list for the filter updates: returns the current address
// and advances the list pointer; may store a pool.
typedef uint8_t* (*varn_mc_addr_itr)(varn_hw* hw, uint8_t** list, uint32_t* pool);

// X(slot, name, result, parameters)
#define VARN_MAC_OPERATIONS(X)                                                                                  \
    X(0, init_hw, int32_t, (varn_hw*))                                                                          \
    X(1, reset_hw, int32_t, (varn_hw*))                                                                         \
    X(2, start_hw, int32_t, (varn_hw*))                                                                         \
    X(3, clear_hw_cntrs, int32_t, (varn_hw*))                                                                   \
    X(4, enable_relaxed_ordering, void, (varn_hw*))                                                             \
    X(5, get_media_type, uint32_t, (varn_hw*))                                                                  \
    X(6, get_supported_physical_layer, uint64_t, (varn_hw*))                                                    \
    X(7, get_mac_addr, int32_t, (varn_hw*, uint8_t*))                                                           \
    X(8, get_san_mac_addr, int32_t, (varn_hw*, uint8_t*))                                                       \
    X(9, set_san_mac_addr, int32_t, (varn_hw*, uint8_t*))                                                       \
    X(10, get_device_caps, int32_t, (varn_hw*, uint16_t*))                                                      \
    X(11, get_wwn_prefix, int32_t, (varn_hw*, uint16_t*, uint16_t*))                                            \
    X(12, get_fcoe_boot_status, int32_t, (varn_hw*, uint16_t*))                                                 \
    X(13, stop_adapter, int32_t, (varn_hw*))                                                                    \
    X(14, get_bus_info, int32_t, (varn_hw*))                                                                    \
    X(15, set_lan_id, void, (varn_hw*))                                                                         \
    X(16, read_analog_reg8, int32_t, (varn_hw*, uint32_t, uint8_t*))                                            \
    X(17, write_analog_reg8, int32_t, (varn_hw*, uint32_t, uint8_t))                                            \
    X(18, setup_sfp, int32_t, (varn_hw*))                                                                       \
    X(19, enable_rx_dma, int32_t, (varn_hw*, uint32_t))                                                         \
    X(20, disable_sec_rx_path, int32_t, (varn_hw*))                                                             \
    X(21, enable_sec_rx_path, int32_t, (varn_hw*))                                                              \
    X(22, acquire_swfw_sync, int32_t, (varn_hw*, uint32_t))                                                     \
    X(23, release_swfw_sync, void, (varn_hw*, uint32_t))                                                        \
    X(24, init_swfw_sync, void, (varn_hw*))                                                                     \
    X(25, prot_autoc_read, int32_t, (varn_hw*, bool*, uint32_t*))                                               \
    X(26, prot_autoc_write, int32_t, (varn_hw*, uint32_t, bool))                                                \
    X(27, disable_tx_laser, void, (varn_hw*))                                                                   \
    X(28, enable_tx_laser, void, (varn_hw*))                                                                    \
    X(29, flap_tx_laser, void, (varn_hw*))                                                                      \
    X(30, setup_link, int32_t, (varn_hw*, uint32_t, bool))                                                      \
    X(31, setup_mac_link, int32_t, (varn_hw*, uint32_t, bool))                                                  \
    X(32, check_link, int32_t, (varn_hw*, uint32_t*, bool*, bool))                                              \
    X(33, get_link_capabilities, int32_t, (varn_hw*, uint32_t*, bool*))                                         \
    X(34, set_rate_select_speed, void, (varn_hw*, uint32_t))                                                    \
    X(35, setup_rxpba, void, (varn_hw*, int32_t, uint32_t, int32_t))                                            \
    X(36, led_on, int32_t, (varn_hw*, uint32_t))                                                                \
    X(37, led_off, int32_t, (varn_hw*, uint32_t))                                                               \
    X(38, blink_led_start, int32_t, (varn_hw*, uint32_t))                                                       \
    X(39, blink_led_stop, int32_t, (varn_hw*, uint32_t))                                                        \
    X(40, init_led_link_act, int32_t, (varn_hw*))                                                               \
    X(41, set_rar, int32_t, (varn_hw*, uint32_t, uint8_t*, uint32_t, uint32_t))                                 \
    X(42, set_uc_addr, int32_t, (varn_hw*, uint32_t, uint8_t*))                                                 \
    X(43, clear_rar, int32_t, (varn_hw*, uint32_t))                                                             \
    X(44, insert_mac_addr, int32_t, (varn_hw*, uint8_t*, uint32_t))                                             \
    X(45, set_quplex, int32_t, (varn_hw*, uint32_t, uint32_t))                                                  \
    X(46, set_quplex_san_mac, int32_t, (varn_hw*, uint32_t))                                                    \
    X(47, clear_quplex, int32_t, (varn_hw*, uint32_t, uint32_t))                                                \
    X(48, init_rx_addrs, int32_t, (varn_hw*))                                                                   \
    X(49, update_uc_addr_list, int32_t, (varn_hw*, uint8_t*, uint32_t, varn_mc_addr_itr))                       \
    X(50, update_mc_addr_list, int32_t, (varn_hw*, uint8_t*, uint32_t, varn_mc_addr_itr, bool))                 \
    X(51, enable_mc, int32_t, (varn_hw*))                                                                       \
    X(52, disable_mc, int32_t, (varn_hw*))                                                                      \
    X(53, clear_vfta, int32_t, (varn_hw*))                                                                      \
    X(54, set_vfta, int32_t, (varn_hw*, uint32_t, uint32_t, bool, bool))                                        \
    X(55, set_vlvf, int32_t, (varn_hw*, uint32_t, uint32_t, bool, uint32_t*, uint32_t, bool))                   \
    X(56, init_uta_tables, int32_t, (varn_hw*))                                                                 \
    X(57, set_mac_anti_spoofing, void, (varn_hw*, bool, int32_t))                                               \
    X(58, set_vlan_anti_spoofing, void, (varn_hw*, bool, int32_t))                                              \
    X(59, toggle_txdctl, int32_t, (varn_hw*, uint32_t))                                                         \
    X(60, fc_enable, int32_t, (varn_hw*))                                                                       \
    X(61, setup_fc, int32_t, (varn_hw*))                                                                        \
    X(62, fc_autoneg, void, (varn_hw*))                                                                         \
    X(63, set_fw_drv_ver, int32_t, (varn_hw*, uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, const char*))       \
    X(64, get_thermal_sensor_data, int32_t, (varn_hw*))                                                         \
    X(65, init_thermal_sensor_thresh, int32_t, (varn_hw*))                                                      \
    X(66, bypass_rw, int32_t, (varn_hw*, uint32_t, uint32_t*))                                                  \
    X(67, bypass_valid_rd, bool, (uint32_t, uint32_t))                                                          \
    X(68, bypass_set, int32_t, (varn_hw*, uint32_t, uint32_t, uint32_t))                                        \
    X(69, bypass_rd_eep, int32_t, (varn_hw*, uint32_t, uint8_t*))                                               \
    X(70, get_rtrup2tc, void, (varn_hw*, uint8_t*))                                                             \
    X(71, disable_rx, void, (varn_hw*))                                                                         \
    X(72, enable_rx, void, (varn_hw*))                                                                          \
    X(73, set_source_address_pruning, void, (varn_hw*, bool, uint32_t))                                         \
    X(74, set_ethertype_anti_spoofing, void, (varn_hw*, bool, int32_t))                                         \
    X(75, dmac_update_tcs, int32_t, (varn_hw*))                                                                 \
    X(76, dmac_config_tcs, int32_t, (varn_hw*))                                                                 \
    X(77, dmac_config, int32_t, (varn_hw*))                                                                     \
    X(78, setup_eee, int32_t, (varn_hw*, bool))                                                                 \
    X(79, read_nexa_sb_reg, int32_t, (varn_hw*, uint32_t, uint32_t, uint32_t*))                                 \
    X(80, write_nexa_sb_reg, int32_t, (varn_hw*, uint32_t, uint32_t, uint32_t))                                 \
    X(81, disable_mdd, void, (varn_hw*))                                                                        \
    X(82, enable_mdd, void, (varn_hw*))                                                                         \
    X(83, mdd_event, void, (varn_hw*, uint32_t*))                                                               \
    X(84, restore_mdd_vf, void, (varn_hw*, uint32_t))

// Slots 13 and 14 have the same signatures as the _unlocked slots 23 and 24, so the compiler
// accepts one function in the place of the other; the names alone tell whether the caller must
// already hold the lock. The names setup_link and check_link also occur in the MAC table, with
// other parameters, so hw->phy.ops and hw->mac.ops are not interchangeable.
#define VARN_PHY_OPERATIONS(X)                                           \
    X(0, identify, int32_t, (varn_hw*))                                  \
    X(1, identify_sfp, int32_t, (varn_hw*))                              \
    X(2, init, int32_t, (varn_hw*))                                      \
    X(3, reset, int32_t, (varn_hw*))                                     \
    X(4, read_reg, int32_t, (varn_hw*, uint32_t, uint32_t, uint16_t*))   \
    X(5, write_reg, int32_t, (varn_hw*, uint32_t, uint32_t, uint16_t))   \
    X(6, read_reg_mdi, int32_t, (varn_hw*, uint32_t, uint32_t, uint16_t*)) \
    X(7, write_reg_mdi, int32_t, (varn_hw*, uint32_t, uint32_t, uint16_t)) \
    X(8, setup_link, int32_t, (varn_hw*))                                \
    X(9, setup_internal_link, int32_t, (varn_hw*))                       \
    X(10, setup_link_speed, int32_t, (varn_hw*, uint32_t, bool))         \
    X(11, check_link, int32_t, (varn_hw*, uint32_t*, bool*))             \
    X(12, get_firmware_version, int32_t, (varn_hw*, uint16_t*))          \
    X(13, read_i2c_byte, int32_t, (varn_hw*, uint8_t, uint8_t, uint8_t*)) \
    X(14, write_i2c_byte, int32_t, (varn_hw*, uint8_t, uint8_t, uint8_t)) \
    X(15, read_i2c_sff8472, int32_t, (varn_hw*, uint8_t, uint8_t*))      \
    X(16, read_i2c_eeprom, int32_t, (varn_hw*, uint8_t, uint8_t*))       \
    X(17, write_i2c_eeprom, int32_t, (varn_hw*, uint8_t, uint8_t))       \
    X(18, i2c_bus_clear, void, (varn_hw*))                               \
    X(19, check_overtemp, int32_t, (varn_hw*))                           \
    X(20, set_phy_power, int32_t, (varn_hw*, bool))                      \
    X(21, enter_lplu, int32_t, (varn_hw*))                               \
    X(22, handle_lasi, int32_t, (varn_hw*))                              \
    X(23, read_i2c_byte_unlocked, int32_t, (varn_hw*, uint8_t, uint8_t, uint8_t*)) \
    X(24, write_i2c_byte_unlocked, int32_t, (varn_hw*, uint8_t, uint8_t, uint8_t))

// Each locked operation is followed by its unlocked twin with an identical signature. Swapping the
// two functions when filling the table compiles without a warning, so the pairing has to be
// checked by name.
#define VARN_LINK_OPERATIONS(X)                                          \
    X(0, read, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t*))        \
    X(1, read_unlocked, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t*)) \
    X(2, write, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t))        \
    X(3, write_unlocked, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t))

// Word offsets are uint16_t, which limits read and write to words 0 to 65535. Widths differ among
// the protected-block operations: slot 9 takes a uint32_t pointer after the records, slots 10 and
// 11 a uint16_t value, so a number passed from one to the other is narrowed to 16 bits. A //
// comment cannot follow an entry in these lists, because the backslash would join the next lines
// to it.
#define VARN_EEPROM_OPERATIONS(X)                                                                        \
    X(0, init_params, int32_t, (varn_hw*))                                                               \
    X(1, read, int32_t, (varn_hw*, uint16_t, uint16_t*))                                                 \
    X(2, read_buffer, int32_t, (varn_hw*, uint16_t, uint16_t, uint16_t*))                                \
    X(3, write, int32_t, (varn_hw*, uint16_t, uint16_t))                                                 \
    X(4, write_buffer, int32_t, (varn_hw*, uint16_t, uint16_t, uint16_t*))                               \
    X(5, validate_checksum, int32_t, (varn_hw*, uint16_t*))                                              \
    X(6, update_checksum, int32_t, (varn_hw*))                                                           \
    X(7, calc_checksum, int32_t, (varn_hw*))                                                             \
    X(8, get_protected_block_size, int32_t, (varn_hw*, varn_protected_block*, uint16_t*, uint32_t))      \
    X(9, get_protected_blocks, int32_t,                                                                  \
      (varn_hw*, varn_protected_block*, uint32_t*, uint32_t, uint16_t*, uint32_t))                       \
    X(10, read_protected_blocks, int32_t, (varn_hw*, varn_protected_block*, uint16_t, uint16_t*, uint32_t)) \
    X(11, write_protected_blocks, int32_t, (varn_hw*, varn_protected_block*, uint16_t, uint16_t*, uint32_t))

// The plain and the _posted forms of read and write share one signature and can be exchanged
// without a compile error. Message buffers are made of 32-bit words, and init_params is the one
// operation here that returns no status.
#define VARN_MBX_OPERATIONS(X)                                   \
    X(0, init_params, void, (varn_hw*))                          \
    X(1, read, int32_t, (varn_hw*, uint32_t*, uint16_t, uint16_t)) \
    X(2, write, int32_t, (varn_hw*, uint32_t*, uint16_t, uint16_t)) \
    X(3, read_posted, int32_t, (varn_hw*, uint32_t*, uint16_t, uint16_t)) \
    X(4, write_posted, int32_t, (varn_hw*, uint32_t*, uint16_t, uint16_t)) \
    X(5, check_for_msg, int32_t, (varn_hw*, uint16_t))           \
    X(6, check_for_ack, int32_t, (varn_hw*, uint16_t))           \
    X(7, check_for_rst, int32_t, (varn_hw*, uint16_t))           \
    X(8, clear, int32_t, (varn_hw*, uint16_t))

// Turns a list entry into a function pointer member: X(67, bypass_valid_rd, bool, (uint32_t,
// uint32_t)) becomes bool(*bypass_valid_rd)(uint32_t, uint32_t);. The parameter list carries its
// own parentheses so that its commas do not split it into further macro arguments. The slot number
// is unused here, so the order of the list alone decides where a member lies.
#define VARN_OPERATION_MEMBER(slot, name, result, parameters) result(*name) parameters;

// Calling through a null member is undefined behaviour, so an empty slot has to be caught before
// the call. An int32_t operation can then be answered with VARN_NOT_IMPLEMENTED, but a void one
// such as set_lan_id has no way to tell its caller that nothing happened.
struct varn_mac_operations {
    VARN_MAC_OPERATIONS(VARN_OPERATION_MEMBER)
};

struct varn_phy_operations {
    VARN_PHY_OPERATIONS(VARN_OPERATION_MEMBER)
};

struct varn_link_operations {
    VARN_LINK_OPERATIONS(VARN_OPERATION_MEMBER)
};

struct varn_eeprom_operations {
    VARN_EEPROM_OPERATIONS(VARN_OPERATION_MEMBER)
};

struct varn_mbx_operations {
    VARN_MBX_OPERATIONS(VARN_OPERATION_MEMBER)
};

#undef VARN_OPERATION_MEMBER

// Every member sits at its slot number, and each table has its slot count.
#define VARN_MAC_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_mac_operations, name) == (slot) * sizeof(void (*)()), "mac slot " #name);

// Compares a member's offset with its slot number times the size of a function pointer. With
// 8-byte pointers, read_i2c_byte in slot 13 must lie at 13 * 8 = 104. Moving an entry without
// renumbering it, or inserting one in the middle, stops the build, and #name puts the operation
// into the message.
#define VARN_PHY_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_phy_operations, name) == (slot) * sizeof(void (*)()), "phy slot " #name);

// offsetof needs the structure's name, so each table has its own check macro. The prefix in the
// message is needed as well, since a name such as read occurs in several tables.
#define VARN_LINK_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_link_operations, name) == (slot) * sizeof(void (*)()), "link slot " #name);

#define VARN_EEPROM_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_eeprom_operations, name) == (slot) * sizeof(void (*)()), "eeprom slot " #name);

#define VARN_MBX_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_mbx_operations, name) == (slot) * sizeof(void (*)()), "mbx slot " #name);

// Each list expands to one static_assert per entry. The macros supply the semicolons, which is why
// none follows here. The checks compare the list only with its own numbers: swapping two entries
// together with their numbers still passes, although it changes the layout.
VARN_MAC_OPERATIONS(VARN_MAC_SLOT)
VARN_PHY_OPERATIONS(VARN_PHY_SLOT)
VARN_LINK_OPERATIONS(VARN_LINK_SLOT)
VARN_EEPROM_OPERATIONS(VARN_EEPROM_SLOT)
VARN_MBX_OPERATIONS(VARN_MBX_SLOT)
#undef VARN_MAC_SLOT
#undef VARN_PHY_SLOT
#undef VARN_LINK_SLOT
#undef VARN_EEPROM_SLOT
#undef VARN_MBX_SLOT
static_assert(sizeof(varn_mac_operations) == 85 * sizeof(void (*)()), "85 mac slots");
// Catches what the offset checks let through: an entry appended with the correct next number 25
// lies at the right offset, but makes the table 26 pointers long instead of 25.
static_assert(sizeof(varn_phy_operations) == 25 * sizeof(void (*)()), "25 phy slots");
static_assert(sizeof(varn_link_operations) == 4 * sizeof(void (*)()), "4 link slots");
static_assert(sizeof(varn_eeprom_operations) == 12 * sizeof(void (*)()), "12 eeprom slots");
static_assert(sizeof(varn_mbx_operations) == 9 * sizeof(void (*)()), "9 mbx slots");

// The slot names of each table, in slot order.
extern const char* const varn_mac_operation_names[85];
// The bound is a literal, separate from the size check above, so both must change when a list
// grows. An index here is the slot number. The extern matters because a const object at namespace
// scope otherwise has internal linkage; the defining source needs to see this declaration.
extern const char* const varn_phy_operation_names[25];
extern const char* const varn_link_operation_names[4];
extern const char* const varn_eeprom_operation_names[12];
// Names repeat between tables, for example init_params here and in the EEPROM table, so a message
// needs the table as well as the slot name to be unambiguous.
extern const char* const varn_mbx_operation_names[9];

// All fields are unsigned bytes, so a reading is limited to 0 to 255 and a negative temperature
// cannot be represented.
struct varn_thermal_diode_data {
    uint8_t location;
    uint8_t temp;
    uint8_t caution_thresh;
    uint8_t max_op_thresh;
};

// The name dmac_config stands for two things in varn_mac_info: the record hw->mac.dmac_config and
// the operation hw->mac.ops.dmac_config. The operation takes only the varn_hw pointer, so the
// settings have no parameter of their own.
struct varn_dmac_config {
    uint16_t watchdog_timer;
    bool fcoe_en;
    uint32_t link_speed;
    uint8_t fcoe_tc;
    uint8_t num_tcs;
};

struct varn_mac_info {
    // Held by value, so each varn_hw has its own set of pointers and replacing an operation on one
    // device leaves the others unchanged.
    varn_mac_operations ops;
    varn_mac_type type;
    uint8_t addr[6];
    uint8_t perm_addr[6];
    uint8_t san_addr[6];
    uint16_t wwnn_prefix;
    uint16_t wwpn_prefix;
    // 128 words of 32 bits make 4096 bits. Seen as one bit table, bit n is bit n % 32 of word n /
    // 32: bit 2748 is bit 28 of word 85, as 85 * 32 + 28 = 2748.
    uint32_t mta_shadow[128];
    int32_t mc_filter_type;
    uint32_t mcft_size;
    uint32_t vft_size;
    uint32_t num_rar_entries;
    uint32_t rar_highwater;
    uint32_t rx_pb_size;
    uint32_t max_tx_queues;
    uint32_t max_rx_queues;
    uint32_t orig_autoc;
    // Only 8 bits wide, while the receive address operations take 32-bit indexes. An index above
    // 255 would be cut off here, 256 becoming 0.
    uint8_t san_mac_rar_index;
    bool get_link_status;
    uint32_t orig_autoc2;
    uint16_t max_msix_vectors;
    bool arc_subsystem_valid;
    // Needed beside orig_autoc and orig_autoc2 because 0 in those fields does not by itself show
    // whether a value was saved.
    bool orig_link_settings_stored;
    bool autotry_restart;
    uint8_t flags;
    // Neither get_thermal_sensor_data nor init_thermal_sensor_thresh has an output parameter; they
    // return just a status, and readings and thresholds have their place in these three records.
    varn_thermal_diode_data thermal_sensor_data[3];
    bool thermal_sensor_enabled;
    bool set_lben;  // semaphore bypass: SMBI/SWESMBI neither taken nor released
    // SW_FW_SYNC firmware bits this structure found stuck and took over: an
    // acquire no longer waits for them, until one reads clear again.
    uint32_t swfw_firmware_taken_over;
    bool fpga_platform;
    varn_dmac_config dmac_config;
    bool local_loopback_was_enabled;
    uint32_t max_link_up_time;
    uint8_t led_link_act;
};

// Overflow and the user's own choice are recorded separately as reasons for promiscuous mode, so
// ending one need not cancel the other.
struct varn_addr_filter_info {
    uint32_t num_mc_addrs;
    uint32_t rar_used_count;
    uint32_t mta_in_use;
    uint32_t overflow_promisc;
    bool user_set_promisc;
};

// Element i of high_water belongs with element i of low_water, for i from 0 to 7. The flow control
// operations take only the varn_hw pointer, so this record carries both the request and the
// outcome.
struct varn_fc_info {
    uint32_t high_water[8];
    uint32_t low_water[8];
    // 16 bits wide, like the pause time field of an IEEE 802.3 pause frame, so larger values must
    // be limited before they are stored.
    uint16_t pause_time;
    bool strict_ieee;
    bool disable_fc_autoneg;
    bool fc_was_autonegged;
    // Kept apart from requested_mode because negotiation can settle on something other than what
    // was asked for. Writing the outcome over the request would lose the setting for the next
    // negotiation. As fc_autoneg returns void, its caller has to look at fields such as
    // fc_was_autonegged to learn how it ended.
    uint32_t current_mode;
    uint32_t requested_mode;
};

struct varn_phy_info {
    varn_phy_operations ops;
    // Holds a varn_phy_type value as a bare number, unlike varn_mac_info::type, which has the enum
    // type.
    uint32_t type;
    uint32_t addr;
    uint32_t id;
    uint32_t sfp_type;
    bool sfp_setup_needed;
    uint32_t revision;
    uint32_t media_type;
    // Has the width of the mask parameter of acquire_swfw_sync and release_swfw_sync. An acquire
    // and its release must use the same mask, so do not change this field while the semaphore is
    // held.
    uint32_t phy_semaphore_mask;
    bool reset_disable;
    uint32_t autoneg_advertised;
    uint32_t speeds_supported;
    uint32_t eee_speeds_supported;
    uint32_t eee_speeds_advertised;
    uint32_t smart_speed;
    bool smart_speed_active;
    bool multispeed_fiber;
    bool reset_if_overtemp;
    bool qsfp_shared_i2c_bus;
    uint32_t nw_mng_if_sel;
};

struct varn_link_info {
    varn_link_operations ops;
    // Matches the uint8_t parameter that follows the varn_hw pointer in each link operation.
    uint8_t addr;
};

struct varn_eeprom_info {
    varn_eeprom_operations ops;
    varn_eeprom_type type;
    uint32_t semaphore_delay;
    // A 16-bit field ends at 65535; a size of 65536 would be stored as 0.
    uint16_t word_size;
    uint16_t address_bits;
    uint16_t word_page_size;
    uint16_t ctrl_word_3;  // copy of NVM word 0x38
};

// get_bus_info returns only a status and set_lan_id nothing at all, so what they find out is read
// from this record after the call.
struct varn_bus_info {
    uint32_t speed;
    uint32_t width;
    uint32_t type;
    uint16_t func;
    uint8_t lan_id;
    uint16_t instance_id;
};

// The counters are unsigned and wrap from 0xFFFFFFFF to 0. A difference taken in uint32_t stays
// right across one wrap: 5 - 0xFFFFFFFE gives 7.
struct varn_mbx_stats {
    uint32_t msgs_tx;
    uint32_t msgs_rx;
    uint32_t acks;
    uint32_t reqs;
    uint32_t rsts;
};

struct varn_mbx_info {
    varn_mbx_operations ops;
    varn_mbx_stats stats;
    // read_posted and write_posted have no parameter for a time limit; timeout and udelay are the
    // wait settings this record offers.
    uint32_t timeout;
    uint32_t udelay;
    uint32_t vf_mailbox;
    uint16_t size;
};

// The tables hold plain function pointers, so the structure is passed explicitly, as in
// hw->mac.ops.reset_hw(hw). A table must be filled before its first use, and the pointer given
// must be the structure the table came from, or the operation works on another device's state.
struct varn_hw {
    // A byte pointer, so register offsets are added unscaled: offset 0x10 lies 16 bytes past the
    // base. volatile keeps the compiler from dropping or merging accesses made through it.
    volatile uint8_t* register_base;
    VEK_ADAPTER_HANDLE adapter;  // every register access goes through it
    varn_mac_info mac;
    varn_addr_filter_info addr_ctrl;
    varn_fc_info fc;
    varn_phy_info phy;
    varn_link_info link;
    varn_eeprom_info eeprom;
    varn_bus_info bus;
    varn_mbx_info mbx;
    // Points to shared constant data that this structure does not own and must not free. It
    // depends on mac.type, so it has to be set after the type is known and before the first lookup
    // through a varn_mvals_entry.
    const uint32_t* mvals;  // the register-offset table of the MAC type
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    bool adapter_stopped;
    bool force_full_reset;
    bool allow_unsupported_sfp;
    bool wol_enabled;
    bool need_crosstalk_fix;
};

// The NVM version record.
struct varn_nvm_version {
    uint32_t etk_id;
    uint8_t nvm_major;
    uint16_t nvm_minor;
    uint8_t nvm_id;
    // Tells whether the oem_ fields below hold a version. Check it first, because zeros there
    // could be either a version or nothing found.
    bool oem_valid;
    uint8_t oem_major;
    uint8_t oem_minor;
    uint16_t oem_release;
    // Plays the same part for the or_ fields, independently of oem_valid: one version can be
    // present without the other.
    bool or_valid;
    uint8_t or_major;
    uint16_t or_build;
    uint8_t or_patch;
    uint8_t second_major;
    uint16_t second_minor;
    uint8_t second_id;
    // Two halves of one 16-bit word, so 0x1234 is kept as 0x12 here and 0x34 in word29_low, while
    // word2a stays whole.
    uint8_t word29_high;
    uint8_t word29_low;
    uint16_t word2a;
    uint8_t phy_fw_major;
    uint8_t phy_fw_minor;
};

// The raw PBA block: NVM words 0x15 and 0x16 and the caller's block buffer.
struct varn_pba {
    uint16_t word[2];
    // The record carries no buffer length, so the caller must know how many words the block needs
    // and keep the buffer alive as long as the record is used.
    uint16_t* pba_block;
};

// The five register-offset tables, by group of MAC types.
extern const uint32_t varn_mvals_q35x[VARN_MVALS_ENTRIES];
// Each table is 24 * 4 = 96 bytes. The bound is part of the declared type, so a definition of
// another size fails to compile where this header is included. A new MAC type must use one of the
// five tables or bring its own.
extern const uint32_t varn_mvals_q502[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q503[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q503em_x[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q503em_a[VARN_MVALS_ENTRIES];
