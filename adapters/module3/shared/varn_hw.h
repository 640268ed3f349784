// The 10-gigabit shared code's hardware structure, its five operation tables,
// the MAC types and the API the family module calls.
//
// The family module zero-fills a varn_hw, sets the register base, the adapter
// back-pointer and the PCI IDs, calls varn_init_shared_code, and from then on
// reaches the device only through the API below and the information fields.
// Every operation table is one X-macro list in slot order; the structure, the
// slot checks and the name table of each list are generated from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varn_defines.h"
#include "vek_adapter.h"

enum varn_mac_type : uint32_t {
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
    varn_num_macs  // keep last
};

enum varn_eeprom_type : uint32_t {
    varn_eeprom_uninitialized = 0,
    varn_eeprom_spi = 1,
    varn_flash = 2,
    varn_eeprom_none = 3,
};

// PHY types.
enum varn_phy_type : uint32_t {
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
    varn_phy_nl = 12,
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
    varn_sfp_type_da_cu = 0,
    varn_sfp_type_sr = 1,
    varn_sfp_type_lr = 2,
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
    varn_sfp_type_not_present = 0xFFFE,
    varn_sfp_type_not_known = 0xFFFF,
};

// Link-speed mask.
constexpr uint32_t VARN_LINK_SPEED_UNKNOWN = 0;
constexpr uint32_t VARN_LINK_SPEED_10_FULL = 0x2;
constexpr uint32_t VARN_LINK_SPEED_100_FULL = 0x8;
constexpr uint32_t VARN_LINK_SPEED_1GB_FULL = 0x20;
constexpr uint32_t VARN_LINK_SPEED_10GB_FULL = 0x80;
constexpr uint32_t VARN_LINK_SPEED_2_5GB_FULL = 0x400;
constexpr uint32_t VARN_LINK_SPEED_5GB_FULL = 0x800;

struct varn_hw;

// One protected block of the NVM: a region an image update carries over.
struct varn_protected_block {
    uint32_t word;     // NVM word of the block, or of the pointer that locates it
    uint32_t type;     // 0x80, 0x200 or 0x1000
    uint32_t pointer;  // not 0: `word` is a pointer word
    uint32_t offset;   // of the block inside the pointed section
    uint32_t length;   // in words; 0 until the size rule computed it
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

#define VARN_LINK_OPERATIONS(X)                                          \
    X(0, read, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t*))        \
    X(1, read_unlocked, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t*)) \
    X(2, write, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t))        \
    X(3, write_unlocked, int32_t, (varn_hw*, uint8_t, uint16_t, uint16_t))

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

#define VARN_OPERATION_MEMBER(slot, name, result, parameters) result(*name) parameters;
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
#define VARN_PHY_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_phy_operations, name) == (slot) * sizeof(void (*)()), "phy slot " #name);
#define VARN_LINK_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_link_operations, name) == (slot) * sizeof(void (*)()), "link slot " #name);
#define VARN_EEPROM_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_eeprom_operations, name) == (slot) * sizeof(void (*)()), "eeprom slot " #name);
#define VARN_MBX_SLOT(slot, name, result, parameters) \
    static_assert(offsetof(varn_mbx_operations, name) == (slot) * sizeof(void (*)()), "mbx slot " #name);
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
static_assert(sizeof(varn_phy_operations) == 25 * sizeof(void (*)()), "25 phy slots");
static_assert(sizeof(varn_link_operations) == 4 * sizeof(void (*)()), "4 link slots");
static_assert(sizeof(varn_eeprom_operations) == 12 * sizeof(void (*)()), "12 eeprom slots");
static_assert(sizeof(varn_mbx_operations) == 9 * sizeof(void (*)()), "9 mbx slots");

// The slot names of each table, in slot order.
extern const char* const varn_mac_operation_names[85];
extern const char* const varn_phy_operation_names[25];
extern const char* const varn_link_operation_names[4];
extern const char* const varn_eeprom_operation_names[12];
extern const char* const varn_mbx_operation_names[9];

struct varn_thermal_diode_data {
    uint8_t location;
    uint8_t temp;
    uint8_t caution_thresh;
    uint8_t max_op_thresh;
};

struct varn_dmac_config {
    uint16_t watchdog_timer;
    bool fcoe_en;
    uint32_t link_speed;
    uint8_t fcoe_tc;
    uint8_t num_tcs;
};

struct varn_mac_info {
    varn_mac_operations ops;
    varn_mac_type type;
    uint8_t addr[6];
    uint8_t perm_addr[6];
    uint8_t san_addr[6];
    uint16_t wwnn_prefix;
    uint16_t wwpn_prefix;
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
    uint8_t san_mac_rar_index;
    bool get_link_status;
    uint32_t orig_autoc2;
    uint16_t max_msix_vectors;
    bool arc_subsystem_valid;
    bool orig_link_settings_stored;
    bool autotry_restart;
    uint8_t flags;
    varn_thermal_diode_data thermal_sensor_data[3];
    bool thermal_sensor_enabled;
    bool set_lben;  // semaphore bypass: SMBI/SWESMBI neither taken nor released
    bool fpga_platform;
    varn_dmac_config dmac_config;
    bool local_loopback_was_enabled;
    uint32_t max_link_up_time;
    uint8_t led_link_act;
};

struct varn_addr_filter_info {
    uint32_t num_mc_addrs;
    uint32_t rar_used_count;
    uint32_t mta_in_use;
    uint32_t overflow_promisc;
    bool user_set_promisc;
};

struct varn_fc_info {
    uint32_t high_water[8];
    uint32_t low_water[8];
    uint16_t pause_time;
    bool strict_ieee;
    bool disable_fc_autoneg;
    bool fc_was_autonegged;
    uint32_t current_mode;
    uint32_t requested_mode;
};

struct varn_phy_info {
    varn_phy_operations ops;
    uint32_t type;
    uint32_t addr;
    uint32_t id;
    uint32_t sfp_type;
    bool sfp_setup_needed;
    uint32_t revision;
    uint32_t media_type;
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
    uint8_t addr;
};

struct varn_eeprom_info {
    varn_eeprom_operations ops;
    varn_eeprom_type type;
    uint32_t semaphore_delay;
    uint16_t word_size;
    uint16_t address_bits;
    uint16_t word_page_size;
    uint16_t ctrl_word_3;  // copy of NVM word 0x38
};

struct varn_bus_info {
    uint32_t speed;
    uint32_t width;
    uint32_t type;
    uint16_t func;
    uint8_t lan_id;
    uint16_t instance_id;
};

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
    uint32_t timeout;
    uint32_t udelay;
    uint32_t vf_mailbox;
    uint16_t size;
};

struct varn_hw {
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
    bool oem_valid;
    uint8_t oem_major;
    uint8_t oem_minor;
    uint16_t oem_release;
    bool or_valid;
    uint8_t or_major;
    uint16_t or_build;
    uint8_t or_patch;
    uint8_t second_major;
    uint16_t second_minor;
    uint8_t second_id;
    uint8_t word29_high;
    uint8_t word29_low;
    uint16_t word2a;
    uint8_t phy_fw_major;
    uint8_t phy_fw_minor;
};

// The raw PBA block: NVM words 0x15 and 0x16 and the caller's block buffer.
struct varn_pba {
    uint16_t word[2];
    uint16_t* pba_block;
};

// The five register-offset tables, by group of MAC types.
extern const uint32_t varn_mvals_q35x[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q502[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q503[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q503em_x[VARN_MVALS_ENTRIES];
extern const uint32_t varn_mvals_q503em_a[VARN_MVALS_ENTRIES];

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
#define VARN_API_ARGUMENTS(...) (hw __VA_ARGS__)

extern "C" {

#define VARN_DECLARE_SLOT_API(function, table, slot, result, empty, parameters, arguments) \
    result function VARN_API_PARAMETERS parameters;
#define VARN_DECLARE_VOID_SLOT_API(function, table, slot, parameters, arguments) \
    void function VARN_API_PARAMETERS parameters;
VARN_SLOT_API(VARN_DECLARE_SLOT_API)
VARN_VOID_SLOT_API(VARN_DECLARE_VOID_SLOT_API)
#undef VARN_DECLARE_SLOT_API
#undef VARN_DECLARE_VOID_SLOT_API

// Set-up.
int32_t varn_set_mac_type(varn_hw* hw);
int32_t varn_init_shared_code(varn_hw* hw);

// PHY slots with identification first.
int32_t varn_identify_phy(varn_hw* hw);
int32_t varn_reset_phy(varn_hw* hw);
int32_t varn_read_phy_reg(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value);
int32_t varn_write_phy_reg(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value);
// The bypass-status check takes the two words only.
bool varn_bypass_valid_rd(varn_hw* hw, uint32_t in_reg, uint32_t out_reg);

// MAC information.
uint32_t varn_get_max_tx_queues(varn_hw* hw);
uint32_t varn_get_max_rx_queues(varn_hw* hw);
uint32_t varn_get_num_rar_entries(varn_hw* hw);

// Part number and NVM version.
int32_t varn_read_pba_num(varn_hw* hw, uint32_t* pba_num);
int32_t varn_read_pba_string(varn_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t varn_read_pba_num_generic(varn_hw* hw, uint32_t* pba_num);
int32_t varn_read_pba_string_generic(varn_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t varn_get_pba_block_size(varn_hw* hw, uint16_t* image, uint32_t image_size, uint16_t* pba_block_size);
int32_t varn_read_pba_block(varn_hw* hw, uint16_t* image, uint32_t image_size, uint32_t max_pba_block_size,
                            varn_pba* pba);
int32_t varn_write_pba_block(varn_hw* hw, uint16_t* image, uint32_t image_size, varn_pba* pba);
void varn_get_nvm_version(varn_hw* hw, varn_nvm_version* nvm_ver);
void varn_get_etrack_id(varn_hw* hw, varn_nvm_version* nvm_ver);
void varn_get_option_rom_version(varn_hw* hw, varn_nvm_version* nvm_ver);
void varn_get_oem_product_version(varn_hw* hw, varn_nvm_version* nvm_ver);

// The generic EEPROM layer.
int32_t varn_init_eeprom_params_generic(varn_hw* hw);
int32_t varn_read_eeprom_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_eeprom_buffer_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_read_eeprom_buffer_bit_bang(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eeprom_generic(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_eeprom_buffer_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eeprom_buffer_bit_bang(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_detect_eeprom_page_size_generic(varn_hw* hw, uint16_t offset);
int32_t varn_acquire_eeprom(varn_hw* hw);
void varn_release_eeprom(varn_hw* hw);
int32_t varn_ready_eeprom(varn_hw* hw);
void varn_standby_eeprom(varn_hw* hw);
void varn_shift_out_eeprom_bits(varn_hw* hw, uint16_t data, uint16_t count);
uint16_t varn_shift_in_eeprom_bits(varn_hw* hw, uint16_t count);
void varn_raise_eeprom_clk(varn_hw* hw, uint32_t* eec);
void varn_lower_eeprom_clk(varn_hw* hw, uint32_t* eec);
int32_t varn_read_eerd_generic(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_eerd_buffer_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eewr_generic(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_eewr_buffer_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_poll_eerd_eewr_done(varn_hw* hw, uint32_t ee_reg);
int32_t varn_get_eeprom_semaphore(varn_hw* hw);
void varn_release_eeprom_semaphore(varn_hw* hw);
int32_t varn_acquire_swfw_sync(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync(varn_hw* hw, uint32_t mask);
int32_t varn_calc_eeprom_checksum_generic(varn_hw* hw);
int32_t varn_validate_eeprom_checksum_generic(varn_hw* hw, uint16_t* checksum_val);
int32_t varn_update_eeprom_checksum_generic(varn_hw* hw);
int32_t varn_get_protected_block_size_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                              uint32_t image_size);
int32_t varn_get_protected_blocks_from_table(varn_hw* hw, const varn_protected_block* table, uint32_t table_rows,
                                             varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                             uint16_t* image, uint32_t image_size);
int32_t varn_validate_protected_block(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                      uint32_t image_size, bool* skip);
int32_t varn_read_eeprom_protected_block_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                                 uint32_t image_size);
int32_t varn_write_eeprom_protected_block_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                                  uint32_t image_size);
int32_t varn_read_protected_blocks_generic(varn_hw* hw, varn_protected_block* blocks, uint16_t count,
                                           uint16_t* image, uint32_t image_size);
int32_t varn_write_protected_blocks_generic(varn_hw* hw, varn_protected_block* blocks, uint16_t count,
                                            uint16_t* image, uint32_t image_size);

// Common MAC operations.
int32_t varn_init_ops_generic(varn_hw* hw);
int32_t varn_init_hw_generic(varn_hw* hw);
int32_t varn_start_hw_generic(varn_hw* hw);
void varn_start_hw_queue_defaults(varn_hw* hw);
void varn_enable_relaxed_ordering_gen2(varn_hw* hw);
int32_t varn_stop_adapter_generic(varn_hw* hw);
int32_t varn_disable_pcie_master(varn_hw* hw);
void varn_clear_tx_pending(varn_hw* hw);
uint32_t varn_pcie_timeout_poll_count(varn_hw* hw);
int32_t varn_clear_hw_cntrs_generic(varn_hw* hw);
int32_t varn_get_bus_info_generic(varn_hw* hw);
void varn_decode_pcie_link_status(varn_hw* hw, uint16_t link_status);
void varn_set_lan_id_multi_port_pcie(varn_hw* hw);
uint16_t varn_get_pcie_msix_count_generic(varn_hw* hw);
void varn_set_mac_table_sizes(varn_hw* hw, uint32_t rx_pb_size);
int32_t varn_get_mac_addr_generic(varn_hw* hw, uint8_t* mac_addr);
int32_t varn_get_san_mac_addr_generic(varn_hw* hw, uint8_t* san_mac_addr);
int32_t varn_set_san_mac_addr_generic(varn_hw* hw, uint8_t* san_mac_addr);
int32_t varn_get_san_mac_addr_offset(varn_hw* hw, uint16_t* san_mac_offset);
int32_t varn_get_wwn_prefix_generic(varn_hw* hw, uint16_t* wwnn_prefix, uint16_t* wwpn_prefix);
int32_t varn_get_fcoe_boot_status_generic(varn_hw* hw, uint16_t* bs);
int32_t varn_get_device_caps_generic(varn_hw* hw, uint16_t* device_caps);
void varn_enable_rx_generic(varn_hw* hw);
void varn_disable_rx_generic(varn_hw* hw);
int32_t varn_enable_rx_dma_generic(varn_hw* hw, uint32_t regval);
int32_t varn_disable_sec_rx_path_generic(varn_hw* hw);
int32_t varn_enable_sec_rx_path_generic(varn_hw* hw);
int32_t varn_toggle_txdctl_generic(varn_hw* hw, uint32_t vf_number);
void varn_set_rxpba_generic(varn_hw* hw, int32_t num_pb, uint32_t headroom, int32_t strategy);
int32_t varn_led_on_generic(varn_hw* hw, uint32_t index);
int32_t varn_led_off_generic(varn_hw* hw, uint32_t index);
int32_t varn_blink_led_start_generic(varn_hw* hw, uint32_t index);
int32_t varn_blink_led_stop_generic(varn_hw* hw, uint32_t index);
int32_t varn_init_led_link_act_generic(varn_hw* hw);
void varn_dcb_get_rtrup2tc_generic(varn_hw* hw, uint8_t* map);
bool varn_manageability_enabled(varn_hw* hw);
bool varn_manageability_present(varn_hw* hw);
int32_t prot_autoc_read_generic(varn_hw* hw, bool* locked, uint32_t* reg_val);
int32_t prot_autoc_write_generic(varn_hw* hw, uint32_t reg_val, bool locked);

// Receive-address, multicast, VLAN and pool filters.
int32_t varn_validate_mac_addr(uint8_t* mac_addr);
int32_t varn_set_rar_generic(varn_hw* hw, uint32_t index, uint8_t* addr, uint32_t vmdq, uint32_t enable_addr);
int32_t varn_clear_rar_generic(varn_hw* hw, uint32_t index);
int32_t varn_init_rx_addrs_generic(varn_hw* hw);
int32_t varn_insert_mac_addr_generic(varn_hw* hw, uint8_t* addr, uint32_t vmdq);
void varn_add_uc_addr(varn_hw* hw, uint8_t* addr, uint32_t vmdq);
int32_t varn_update_uc_addr_list_generic(varn_hw* hw, uint8_t* addr_list, uint32_t addr_count,
                                         varn_mc_addr_itr next);
uint32_t varn_mta_vector(varn_hw* hw, uint8_t* mc_addr);
void varn_set_mta(varn_hw* hw, uint8_t* mc_addr);
int32_t varn_update_mc_addr_list_generic(varn_hw* hw, uint8_t* mc_addr_list, uint32_t mc_addr_count,
                                         varn_mc_addr_itr next, bool clear);
int32_t varn_enable_mc_generic(varn_hw* hw);
int32_t varn_disable_mc_generic(varn_hw* hw);
int32_t varn_set_quplex_generic(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_set_quplex_san_mac_generic(varn_hw* hw, uint32_t vmdq);
int32_t varn_clear_quplex_generic(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_clear_vfta_generic(varn_hw* hw);
int32_t varn_find_vlvf_slot(varn_hw* hw, uint32_t vlan, bool vlvf_bypass);
int32_t varn_set_vlvf_generic(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, uint32_t* vfta_delta,
                              uint32_t vfta, bool vlvf_bypass);
int32_t varn_set_vfta_generic(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, bool vlvf_bypass);
int32_t varn_init_uta_tables_generic(varn_hw* hw);
void varn_set_mac_anti_spoofing(varn_hw* hw, bool enable, int32_t vf);
void varn_set_vlan_anti_spoofing(varn_hw* hw, bool enable, int32_t vf);

// Link check and flow control.
int32_t varn_check_mac_link_generic(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete);
int32_t varn_setup_mac_link_multispeed_fiber(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
void varn_set_soft_rate_select_speed(varn_hw* hw, uint32_t speed);
int32_t varn_fc_enable_generic(varn_hw* hw);
int32_t varn_setup_fc_generic(varn_hw* hw);
void varn_fc_autoneg(varn_hw* hw);
int32_t varn_negotiate_fc(varn_hw* hw, uint32_t adv_reg, uint32_t lp_reg, uint32_t adv_sym, uint32_t adv_asm,
                          uint32_t lp_sym, uint32_t lp_asm);
int32_t varn_fc_autoneg_fiber(varn_hw* hw);
int32_t varn_fc_autoneg_backplane(varn_hw* hw);
int32_t varn_fc_autoneg_copper(varn_hw* hw);
bool varn_device_supports_autoneg_fc(varn_hw* hw);

// PHY access, identification and I2C.
int32_t varn_init_phy_ops_generic(varn_hw* hw);
int32_t varn_identify_phy_generic(varn_hw* hw);
bool varn_probe_phy(varn_hw* hw, uint16_t phy_addr);
bool varn_validate_phy_addr(varn_hw* hw, uint32_t phy_addr);
int32_t varn_get_phy_id(varn_hw* hw);
uint32_t varn_get_phy_type_from_id(uint32_t phy_id);
int32_t varn_read_phy_reg_generic(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value);
int32_t varn_write_phy_reg_generic(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value);
int32_t varn_read_phy_reg_mdi(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value);
int32_t varn_write_phy_reg_mdi(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value);
bool varn_check_reset_blocked(varn_hw* hw);
int32_t varn_reset_phy_generic(varn_hw* hw);
int32_t varn_set_copper_phy_power(varn_hw* hw, bool on);
int32_t varn_get_copper_link_capabilities_generic(varn_hw* hw, uint32_t* speed, bool* autoneg);
int32_t varn_setup_phy_link_generic(varn_hw* hw);
int32_t varn_setup_phy_link_tnx(varn_hw* hw);
int32_t varn_setup_phy_link_speed_generic(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete);
int32_t varn_check_phy_link_tnx(varn_hw* hw, uint32_t* speed, bool* link_up);
int32_t varn_get_phy_firmware_version_generic(varn_hw* hw, uint16_t* firmware_version);
int32_t varn_get_phy_firmware_version_tnx(varn_hw* hw, uint16_t* firmware_version);
int32_t varn_tn_check_overtemp(varn_hw* hw);
int32_t varn_read_i2c_byte_generic(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data);
int32_t varn_read_i2c_byte_generic_unlocked(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data);
int32_t varn_write_i2c_byte_generic(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data);
int32_t varn_write_i2c_byte_generic_unlocked(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data);
int32_t varn_read_i2c_eeprom_generic(varn_hw* hw, uint8_t byte_offset, uint8_t* eeprom_data);
int32_t varn_read_i2c_sff8472_generic(varn_hw* hw, uint8_t byte_offset, uint8_t* sff8472_data);
int32_t varn_write_i2c_eeprom_generic(varn_hw* hw, uint8_t byte_offset, uint8_t eeprom_data);
int32_t varn_write_i2c_combined_generic_int(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val, bool lock);
int32_t varn_read_i2c_combined_generic_int(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val, bool lock);
void varn_i2c_bus_clear(varn_hw* hw);

// Pluggable modules and the NVM's PHY initialisation sequences.
int32_t varn_identify_module_generic(varn_hw* hw);
int32_t varn_identify_sfp_module_generic(varn_hw* hw);
int32_t varn_identify_qsfp_module_generic(varn_hw* hw);
uint64_t varn_get_supported_phy_sfp_layer_generic(varn_hw* hw);
int32_t varn_get_sfp_init_sequence_offsets(varn_hw* hw, uint16_t* list_offset, uint16_t* data_offset);
int32_t varn_reset_phy_nl(varn_hw* hw);

// Firmware host interface, thermal sensors and bypass control.
int32_t varn_hic_unlocked(varn_hw* hw, uint32_t* buffer, uint32_t length, uint32_t timeout);
int32_t varn_host_interface_command(varn_hw* hw, uint32_t* buffer, uint32_t length, uint32_t timeout,
                                    bool return_data);
int32_t varn_get_hi_status(varn_hw* hw, uint8_t* status);
uint8_t varn_calculate_checksum(const uint8_t* buffer, uint32_t length);
int32_t varn_set_fw_drv_ver_generic(varn_hw* hw, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub,
                                    uint16_t len, const char* driver_ver);
int32_t varn_get_thermal_sensor_data_generic(varn_hw* hw);
int32_t varn_init_thermal_sensor_thresh_generic(varn_hw* hw);
int32_t varn_bypass_rw_generic(varn_hw* hw, uint32_t cmd, uint32_t* status);
bool varn_bypass_valid_rd_generic(uint32_t in_reg, uint32_t out_reg);
int32_t varn_bypass_set_generic(varn_hw* hw, uint32_t ctrl, uint32_t event, uint32_t action);
int32_t varn_bypass_rd_eep_generic(varn_hw* hw, uint32_t addr, uint8_t* value);

// The PF/VF mailbox: API, posted operations and both sides.
int32_t varn_read_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_write_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_check_for_msg(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_ack(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_rst(varn_hw* hw, uint16_t mbx_id);
int32_t varn_clear_mbx(varn_hw* hw, uint16_t mbx_id);
int32_t varn_poll_for_msg(varn_hw* hw, uint16_t mbx_id);
int32_t varn_poll_for_ack(varn_hw* hw, uint16_t mbx_id);
int32_t varn_read_posted_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_write_posted_mbx(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
void varn_init_mbx_posted_ops(varn_hw* hw);
int32_t varn_read_mbx_pf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t vf_number);
int32_t varn_write_mbx_pf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t vf_number);
int32_t varn_check_for_msg_pf(varn_hw* hw, uint16_t vf_number);
int32_t varn_check_for_ack_pf(varn_hw* hw, uint16_t vf_number);
int32_t varn_check_for_rst_pf(varn_hw* hw, uint16_t vf_number);
int32_t varn_clear_mbx_pf(varn_hw* hw, uint16_t vf_number);
void varn_init_mbx_params_pf(varn_hw* hw);
int32_t varn_read_mbx_vf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_write_mbx_vf(varn_hw* hw, uint32_t* msg, uint16_t size, uint16_t mbx_id);
int32_t varn_check_for_msg_vf(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_ack_vf(varn_hw* hw, uint16_t mbx_id);
int32_t varn_check_for_rst_vf(varn_hw* hw, uint16_t mbx_id);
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

// Q351 MAC operations.
int32_t varn_init_ops_q351(varn_hw* hw);
int32_t varn_init_phy_ops_q351(varn_hw* hw);
uint32_t varn_get_media_type_q351(varn_hw* hw);
uint64_t varn_get_supported_physical_layer_q351(varn_hw* hw);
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
int32_t varn_set_vfta_q351(varn_hw* hw, uint32_t vlan, uint32_t vind, bool vlan_on, bool vlvf_bypass);
int32_t varn_clear_vfta_q351(varn_hw* hw);
int32_t varn_set_quplex_q351(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_clear_quplex_q351(varn_hw* hw, uint32_t rar, uint32_t vmdq);
int32_t varn_enable_rx_dma_q351(varn_hw* hw, uint32_t regval);
int32_t varn_read_analog_reg8_q351(varn_hw* hw, uint32_t reg, uint8_t* val);
int32_t varn_write_analog_reg8_q351(varn_hw* hw, uint32_t reg, uint8_t val);
void varn_set_lan_id_multi_port_pcie_q351(varn_hw* hw);
int32_t varn_read_i2c_phy_q351(varn_hw* hw, uint8_t dev_addr, uint8_t byte_offset, uint8_t* data);
int32_t varn_read_i2c_eeprom_q351(varn_hw* hw, uint8_t byte_offset, uint8_t* eeprom_data);
int32_t varn_read_i2c_sff8472_q351(varn_hw* hw, uint8_t byte_offset, uint8_t* sff8472_data);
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
int32_t prot_autoc_read_q352(varn_hw* hw, bool* locked, uint32_t* reg_val);
int32_t prot_autoc_write_q352(varn_hw* hw, uint32_t reg_val, bool locked);
int32_t varn_reset_pipeline_q352(varn_hw* hw);
bool varn_verify_lesm_fw_enabled_q352(varn_hw* hw);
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
int32_t varn_read_i2c_byte_q352(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data);
int32_t varn_write_i2c_byte_q352(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data);
int32_t varn_read_eeprom_q352(varn_hw* hw, uint16_t offset, uint16_t* data);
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
int32_t varn_acquire_swfw_sync_Q502(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync_Q502(varn_hw* hw, uint32_t mask);
void varn_init_swfw_sync_Q502(varn_hw* hw);
int32_t varn_init_eeprom_params_Q502(varn_hw* hw);
int32_t varn_read_eerd_Q502(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_eerd_buffer_Q502(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eewr_Q502(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_eewr_buffer_Q502(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_calc_eeprom_checksum_Q502(varn_hw* hw);
int32_t varn_validate_eeprom_checksum_Q502(varn_hw* hw, uint16_t* checksum_val);
int32_t varn_update_eeprom_checksum_Q502(varn_hw* hw);
int32_t varn_poll_flash_update_done_Q502(varn_hw* hw);
int32_t varn_update_flash_Q502(varn_hw* hw);
int32_t varn_get_protected_blocks_Q502(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size);
int32_t varn_reset_hw_Q502(varn_hw* hw);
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

// Q503 NVM and firmware commands through the host interface.
int32_t varn_init_ops_Q503(varn_hw* hw);
int32_t varn_init_eeprom_params_Q503(varn_hw* hw);
int32_t varn_read_ee_hostif_Q503(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_ee_hostif_buffer_Q503(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_ee_hostif_data_Q503(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_ee_hostif_Q503(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_ee_hostif_buffer_Q503(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_checksum_ptr_q503(varn_hw* hw, uint16_t pointer, uint16_t size, uint16_t* csum, uint16_t* buffer,
                               uint32_t buffer_size);
int32_t varn_calc_checksum_Q503(varn_hw* hw, uint16_t* buffer, uint32_t buffer_size);
int32_t varn_calc_eeprom_checksum_Q503(varn_hw* hw);
int32_t varn_validate_eeprom_checksum_Q503(varn_hw* hw, uint16_t* checksum_val);
int32_t varn_update_eeprom_checksum_Q503(varn_hw* hw);
int32_t varn_update_flash_Q503(varn_hw* hw);
int32_t varn_get_protected_blocks_Q503(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size);
int32_t varn_set_fw_drv_ver_q503(varn_hw* hw, uint8_t maj, uint8_t min, uint8_t build, uint8_t sub, uint16_t len,
                                 const char* driver_ver);
void varn_disable_rx_q503(varn_hw* hw);

// Q503-family operation tables, identification and reset.
int32_t varn_init_ops_Q503EM(varn_hw* hw);
int32_t varn_init_ops_Q503EM_x(varn_hw* hw);
int32_t varn_init_ops_Q503EM_a(varn_hw* hw);
int32_t varn_init_phy_ops_Q503em(varn_hw* hw);
void varn_init_mac_link_ops_Q503em(varn_hw* hw);
uint32_t varn_get_media_type_Q503em(varn_hw* hw);
int32_t varn_get_bus_info_Q503em(varn_hw* hw);
int32_t varn_get_link_capabilities_Q503em(varn_hw* hw, uint32_t* speed, bool* autoneg);
uint64_t varn_get_supported_physical_layer_Q503em(varn_hw* hw);
int32_t varn_read_mng_if_sel_q503em(varn_hw* hw);
int32_t varn_identify_phy_q503em(varn_hw* hw);
int32_t varn_identify_sfp_module_Q503em(varn_hw* hw);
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
int32_t varn_read_nexa_sb_reg_q503(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t* data);
int32_t varn_write_nexa_sb_reg_q503(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t data);
int32_t varn_read_nexa_sb_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t* data);
int32_t varn_write_nexa_sb_reg_q503a(varn_hw* hw, uint32_t reg, uint32_t device_type, uint32_t data);
int32_t varn_get_phy_token(varn_hw* hw);
int32_t varn_put_phy_token(varn_hw* hw);
int32_t varn_acquire_swfw_sync_Q503a(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync_Q503a(varn_hw* hw, uint32_t mask);
int32_t varn_acquire_swfw_sync_Q503em(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync_Q503em(varn_hw* hw, uint32_t mask);
void varn_select_i2c_port_q503em(varn_hw* hw, bool on);
int32_t varn_read_i2c_combined_generic(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val);
int32_t varn_read_i2c_combined_generic_unlocked(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t* val);
int32_t varn_write_i2c_combined_generic(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val);
int32_t varn_write_i2c_combined_generic_unlocked(varn_hw* hw, uint8_t addr, uint16_t reg, uint16_t val);
int32_t varn_read_phy_reg_mdi_22(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* data);
int32_t varn_write_phy_reg_mdi_22(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t data);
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
int32_t varn_fw_phy_request(varn_hw* hw, uint16_t activity, uint32_t data[4]);
int32_t varn_identify_fw_phy(varn_hw* hw);
int32_t varn_reset_fw_phy(varn_hw* hw);
int32_t varn_check_fw_phy_overtemp(varn_hw* hw);
int32_t varn_fw_phy_link_down(varn_hw* hw);
int32_t varn_setup_fw_link(varn_hw* hw);
int32_t varn_setup_fw_phy_eee(varn_hw* hw, bool enable);
int32_t varn_get_lasi_ext_t_q503em(varn_hw* hw, bool* lsc);
int32_t varn_enable_ext_t_alarms_q503em(varn_hw* hw);
int32_t varn_handle_lasi_ext_t_q503em(varn_hw* hw);
int32_t varn_reset_phy_t_Q503em(varn_hw* hw);
int32_t varn_enter_lplu_t_q503em(varn_hw* hw);
int32_t varn_check_link_t_Q503em(varn_hw* hw, uint32_t* speed, bool* link_up, bool link_up_wait_to_complete);
int32_t varn_led_on_t_Q503em(varn_hw* hw, uint32_t index);
int32_t varn_led_off_t_Q503em(varn_hw* hw, uint32_t index);

// Q503-family malicious-driver detection, VF filters, EEE and DMA coalescing.
void varn_mdd_event_Q503(varn_hw* hw, uint32_t* vf_bitmap);
void varn_restore_mdd_vf_Q503(varn_hw* hw, uint32_t vf);
void varn_enable_mdd_Q503(varn_hw* hw);
void varn_disable_mdd_Q503(varn_hw* hw);
void varn_set_ethertype_anti_spoofing_Q503(varn_hw* hw, bool enable, int32_t vf);
void varn_set_source_address_pruning_Q503(varn_hw* hw, bool enable, uint32_t pool);
int32_t varn_enable_eee_q503(varn_hw* hw);
int32_t varn_disable_eee_q503(varn_hw* hw);
int32_t varn_setup_eee_Q503(varn_hw* hw, bool enable);
int32_t varn_dmac_config_tcs_Q503(varn_hw* hw);
int32_t varn_dmac_update_tcs_Q503(varn_hw* hw);
int32_t varn_dmac_config_Q503(varn_hw* hw);

}  // extern "C"
