// The gigabit shared code's hardware structure pelk_hw: its enums, the four operation
// tables, the per-family areas and the constants that size its fields. The
// adapter block embeds it; the operations are declared by area beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_adapter.h"

// Words of the multicast table that pelk_mac_info shadows.
constexpr uint32_t PELK_MTA_SHADOW_WORDS = 128;

enum pelk_mac_type : uint32_t {
    pelk_undefined = 0,
    pelk_q303,
    pelk_q304,
    pelk_q305,
    pelk_q301,
    pelk_q306,
    pelk_q306_b,
    pelk_q307,
    pelk_q307_b,
    pelk_q302,
    pelk_q302_b,
    pelk_q308,
    pelk_q308_b,
    pelk_q311,
    pelk_q311_b,
    pelk_q313,
    pelk_q314,
    pelk_q323,
    pelk_q340lan,
    pelk_sov8lan,
    pelk_sov9lan,
    pelk_sov10lan,
    pelk_hoblan,
    pelk_hob2lan,
    pelk_hob_hbx,
    pelk_hob_hby,
    pelk_hob_gen5,
    pelk_hob_gen6,
    pelk_q315,
    pelk_q316,
    pelk_q320,
    pelk_q410,
    pelk_q411,
    pelk_q401,
    pelk_q402,
    pelk_q406,
    pelk_q316_vf,
    pelk_q410_vf,
    pelk_num_macs  // keep last
};

enum pelk_media_type : uint32_t {
    pelk_media_type_unknown = 0,
    pelk_media_type_copper = 1,
    pelk_media_type_fiber = 2,
    pelk_media_type_internal_serdes = 3,
};

enum pelk_nvm_type : uint32_t {
    pelk_nvm_unknown = 0,
    pelk_nvm_none,
    pelk_nvm_eeprom_spi,
    pelk_nvm_eeprom_microwire,
    pelk_nvm_flash_hw,
    pelk_nvm_invm,
    pelk_nvm_flash_sw,
};

enum pelk_phy_type : uint32_t {
    pelk_phy_undefined = 0,
    pelk_phy_none,
    pelk_phy_m88,
    pelk_phy_nuq,
    pelk_phy_nuq_2,
    pelk_phy_ggq332,
    pelk_phy_nuq_3,
    pelk_phy_jor,
    pelk_phy_zk,
    pelk_phy_q318,
    pelk_phy_q317,
    pelk_phy_q319,
    pelk_phy_hub_late,
    pelk_phy_q320,
    pelk_phy_vf,
    pelk_phy_q401,
    pelk_phy_q406,
};

enum pelk_bus_type : uint32_t {
    pelk_bus_type_unknown = 0,
    pelk_bus_type_pci,
    pelk_bus_type_pcix,
    pelk_bus_type_pci_express,
    pelk_bus_type_reserved,
};

enum pelk_bus_speed : uint32_t {
    pelk_bus_speed_unknown = 0,
    pelk_bus_speed_33,
    pelk_bus_speed_66,
    pelk_bus_speed_100,
    pelk_bus_speed_120,  // not produced
    pelk_bus_speed_133,
    pelk_bus_speed_2500,
    pelk_bus_speed_5000,
    pelk_bus_speed_reserved,
};

enum pelk_bus_width : uint32_t {
    pelk_bus_width_unknown = 0,
    pelk_bus_width_pcie_x1,
    pelk_bus_width_pcie_x2,
    pelk_bus_width_pcie_x4 = 4,
    pelk_bus_width_pcie_x8 = 8,
    pelk_bus_width_32,
    pelk_bus_width_64,
    pelk_bus_width_reserved,
};

enum pelk_fc_mode : uint32_t {
    pelk_fc_none = 0,
    pelk_fc_rx_pause,
    pelk_fc_tx_pause,
    pelk_fc_full,
    pelk_fc_default = 0xFF,
};

struct pelk_hw;

// The firmware's DHCP cookie in host-interface RAM.
struct pelk_dhcp_cookie {
    uint32_t signature;
    uint8_t status;
    uint8_t reserved0;
    uint16_t vlan_id;
    uint32_t reserved1;
    uint16_t reserved2;
    uint8_t reserved3;
    uint8_t checksum;
};
static_assert(sizeof(pelk_dhcp_cookie) == 16, "the cookie is 16 bytes of host-interface RAM");

// The command header at the start of host-interface RAM.
struct pelk_host_command_header {
    uint8_t command_id;
    uint8_t checksum;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t command_length;
};
static_assert(sizeof(pelk_host_command_header) == 8, "the header is two dwords");

// One NVM block that an image update keeps.
struct pelk_protected_block {
    uint32_t word_address;
    uint32_t block_type;
    bool pointer_based;
    uint32_t pointer_offset;
    uint32_t word_count;
    uint16_t preserve_mask;
    uint16_t* saved_words;
};

// The board part number: NVM words 8 and 9 and, in the string form, its section.
struct pelk_pba {
    uint16_t words[2];
    uint16_t* section;
};

struct pelk_fw_version {
    uint32_t etrack_id;
    uint16_t nvm_major;
    uint16_t nvm_minor;
    uint16_t nvm_build;
    uint8_t otp_major;
    uint8_t otp_minor;
    uint8_t otp_image_type;
    bool option_rom_valid;
    uint16_t option_rom_major;
    uint16_t option_rom_build;
    uint16_t option_rom_patch;
};

// The operation tables, in slot order.
struct pelk_mac_operations {
    int32_t (*init_mac_params)(pelk_hw*);
    int32_t (*id_led_init)(pelk_hw*);
    int32_t (*blink_led)(pelk_hw*);
    bool (*check_mng_mode)(pelk_hw*);
    int32_t (*check_for_link)(pelk_hw*);
    int32_t (*cleanup_led)(pelk_hw*);
    void (*clear_hw_cntrs)(pelk_hw*);
    void (*clear_vfta)(pelk_hw*);
    int32_t (*get_bus_info)(pelk_hw*);
    void (*set_lan_id)(pelk_hw*);
    int32_t (*get_link_up_info)(pelk_hw*, uint16_t* speed, uint16_t* duplex);
    int32_t (*led_on)(pelk_hw*);
    int32_t (*led_off)(pelk_hw*);
    void (*update_mc_addr_list)(pelk_hw*, const uint8_t* addresses, uint32_t count);
    int32_t (*reset_hw)(pelk_hw*);
    int32_t (*init_hw)(pelk_hw*);
    void (*shutdown_serdes)(pelk_hw*);
    void (*power_up_serdes)(pelk_hw*);
    int32_t (*setup_link)(pelk_hw*);
    int32_t (*setup_physical_interface)(pelk_hw*);
    int32_t (*setup_led)(pelk_hw*);
    void (*write_vfta)(pelk_hw*, uint32_t index, uint32_t value);
    void (*config_collision_dist)(pelk_hw*);
    int32_t (*rar_set)(pelk_hw*, const uint8_t* address, uint32_t index);
    int32_t (*read_mac_addr)(pelk_hw*);
    int32_t (*validate_mdi_setting)(pelk_hw*);
    void (*get_mac_addr)(pelk_hw*, uint8_t* address);
    int32_t (*set_obff_timer)(pelk_hw*, uint32_t timer);
    int32_t (*get_thermal_sensor_data)(pelk_hw*);
    int32_t (*init_thermal_sensor_thresh)(pelk_hw*);
    int32_t (*acquire_swfw_sync)(pelk_hw*, uint16_t mask);
    void (*release_swfw_sync)(pelk_hw*, uint16_t mask);
};
static_assert(sizeof(pelk_mac_operations) == 32 * sizeof(void (*)()), "32 mac slots");

struct pelk_phy_operations {
    int32_t (*init_phy_params)(pelk_hw*);
    int32_t (*acquire)(pelk_hw*);
    int32_t (*cfg_on_link_up)(pelk_hw*);
    int32_t (*check_polarity)(pelk_hw*);
    int32_t (*check_reset_block)(pelk_hw*);
    int32_t (*commit)(pelk_hw*);
    int32_t (*force_speed_duplex)(pelk_hw*);
    int32_t (*get_cfg_done)(pelk_hw*);
    int32_t (*get_cable_length)(pelk_hw*);
    int32_t (*get_info)(pelk_hw*);
    int32_t (*set_page)(pelk_hw*, uint16_t page);
    int32_t (*read_reg)(pelk_hw*, uint32_t offset, uint16_t* data);
    int32_t (*read_reg_locked)(pelk_hw*, uint32_t offset, uint16_t* data);
    int32_t (*read_reg_page)(pelk_hw*, uint32_t offset, uint16_t* data);
    void (*release)(pelk_hw*);
    int32_t (*reset)(pelk_hw*);
    int32_t (*set_d0_lplu_state)(pelk_hw*, bool active);
    int32_t (*set_d3_lplu_state)(pelk_hw*, bool active);
    int32_t (*write_reg)(pelk_hw*, uint32_t offset, uint16_t data);
    int32_t (*write_reg_locked)(pelk_hw*, uint32_t offset, uint16_t data);
    int32_t (*write_reg_page)(pelk_hw*, uint32_t offset, uint16_t data);
    void (*power_up)(pelk_hw*);
    void (*power_down)(pelk_hw*);
    int32_t (*read_i2c_byte)(pelk_hw*, uint8_t offset, uint8_t device_address, uint8_t* data);
    int32_t (*write_i2c_byte)(pelk_hw*, uint8_t offset, uint8_t device_address, uint8_t data);
};
static_assert(sizeof(pelk_phy_operations) == 25 * sizeof(void (*)()), "25 phy slots");

struct pelk_nvm_operations {
    int32_t (*init_nvm_params)(pelk_hw*);
    int32_t (*acquire)(pelk_hw*);
    int32_t (*read)(pelk_hw*, uint16_t offset, uint16_t words, uint16_t* data);
    void (*release)(pelk_hw*);
    void (*reload)(pelk_hw*);
    int32_t (*update)(pelk_hw*);
    int32_t (*valid_led_default)(pelk_hw*, uint16_t* data);
    int32_t (*validate)(pelk_hw*);
    int32_t (*write)(pelk_hw*, uint16_t offset, uint16_t words, uint16_t* data);
    int32_t (*get_protected_block_size)(pelk_hw*, pelk_protected_block* block, uint16_t* image, uint32_t image_words);
    int32_t (*get_protected_blocks)(pelk_hw*, pelk_protected_block* blocks, uint16_t* count, uint32_t type_mask,
                                    uint16_t* image, uint32_t image_words);
    int32_t (*read_protected_blocks)(pelk_hw*, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                                     uint32_t image_words);
    int32_t (*write_protected_blocks)(pelk_hw*, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                                      uint32_t image_words);
};
static_assert(sizeof(pelk_nvm_operations) == 13 * sizeof(void (*)()), "13 nvm slots");

struct pelk_mbx_operations {
    int32_t (*init_mbx_params)(pelk_hw*);
    int32_t (*read)(pelk_hw*, uint32_t* message, uint16_t words, uint16_t mailbox_id);
    int32_t (*write)(pelk_hw*, uint32_t* message, uint16_t words, uint16_t mailbox_id);
    int32_t (*read_posted)(pelk_hw*, uint32_t* message, uint16_t words, uint16_t mailbox_id);
    int32_t (*write_posted)(pelk_hw*, uint32_t* message, uint16_t words, uint16_t mailbox_id);
    int32_t (*check_for_msg)(pelk_hw*, uint16_t mailbox_id);
    int32_t (*check_for_ack)(pelk_hw*, uint16_t mailbox_id);
    int32_t (*check_for_rst)(pelk_hw*, uint16_t mailbox_id);
};
static_assert(sizeof(pelk_mbx_operations) == 8 * sizeof(void (*)()), "8 mbx slots");

// The thermal sensors a part reports: the internal one first, then those of
// the external sensor block.
constexpr uint32_t PELK_MAX_SENSORS = 3;

struct pelk_thermal_diode_data {
    uint8_t location;
    uint8_t temp;
    uint8_t caution_thresh;
    uint8_t max_op_thresh;
};

struct pelk_thermal_sensor_data {
    pelk_thermal_diode_data sensor[PELK_MAX_SENSORS];
};
static_assert(sizeof(pelk_thermal_sensor_data) == 12, "three four-byte sensor records");

struct pelk_mac_info {
    pelk_mac_operations ops;
    uint8_t addr[6];
    uint8_t perm_addr[6];
    pelk_mac_type type;
    uint32_t collision_delta;
    uint32_t ledctl_default;
    uint32_t ledctl_mode1;
    uint32_t ledctl_mode2;
    uint32_t mc_filter_type;
    uint32_t tx_packet_delta;
    uint32_t tx_config_word;
    uint16_t current_ifs_val;
    uint16_t ifs_max_val;
    uint16_t ifs_min_val;
    uint16_t ifs_ratio;
    uint16_t ifs_step_size;
    uint16_t mta_reg_count;
    uint16_t uta_reg_count;
    uint32_t mta_shadow[PELK_MTA_SHADOW_WORDS];
    uint16_t rar_entry_count;
    uint8_t forced_speed_duplex;
    bool adaptive_ifs;
    bool has_fw_mode_reg;
    bool arc_subsystem_valid;
    bool asf_firmware_present;
    bool autoneg;
    bool autoneg_failed;
    bool disable_hw_init_bits;
    bool get_link_status;
    bool in_ifs_mode;
    bool no_rx_pause;
    uint32_t serdes_link_state;
    bool serdes_has_link;
    bool tx_pkt_filtering;
    bool alternate_device_id;
    bool fpga_device;  // an FPGA build of the part
    uint32_t max_frame_size;
    pelk_thermal_sensor_data thermal_sensor_data;
};

struct pelk_fc_info {
    uint32_t high_water;
    uint32_t low_water;
    uint16_t pause_time;
    uint16_t refresh_time;
    bool send_xon;
    pelk_fc_mode current_mode;
    pelk_fc_mode requested_mode;
};

struct pelk_phy_info {
    pelk_phy_operations ops;
    pelk_phy_type type;
    uint32_t local_rx;
    uint32_t remote_rx;
    uint32_t master_slave;        // 0 hardware default, 1 force master, 2 force slave, 3 automatic
    uint32_t saved_master_slave;  // what register 9 held before the set-up
    uint32_t cable_polarity;
    uint32_t smart_speed;
    uint32_t addr;
    uint32_t id;
    uint32_t reset_delay_us;
    uint32_t revision;
    pelk_media_type media_type;
    uint16_t autoneg_advertised;
    uint16_t autoneg_mask;
    uint16_t cable_length;
    uint16_t min_cable_length;
    uint16_t max_cable_length;
    uint8_t mdix;
    bool disable_polarity_correction;
    bool is_mdix;
    bool polarity_correction;
    bool reset_disable;
    bool speed_downgraded;
    bool autoneg_wait_to_complete;
};

struct pelk_nvm_info {
    pelk_nvm_operations ops;
    pelk_nvm_type type;
    uint32_t override;
    uint32_t flash_bank_size;
    uint32_t flash_base_addr;
    uint32_t write_delay_ms;
    uint16_t word_size;
    uint16_t delay_usec;
    uint16_t address_bits;
    uint16_t opcode_bits;
    uint16_t page_size;
};

struct pelk_bus_info {
    pelk_bus_type type;
    pelk_bus_speed speed;
    pelk_bus_width width;
    uint16_t func;
    uint16_t pci_cmd_word;
};

struct pelk_mbx_stats {
    uint32_t sent_count;
    uint32_t received_count;
    uint32_t ack_count;
    uint32_t request_count;
    uint32_t reset_count;
};

struct pelk_mbx_info {
    pelk_mbx_operations ops;
    pelk_mbx_stats stats;
    uint32_t timeout;
    uint32_t poll_interval_us;
    uint16_t size;
};

// The Q311 family: the locally administered address workaround and the
// count of SMBI phases that ran out since initialisation.
struct pelk_dev_spec_q311 {
    bool laa_present;
    uint32_t smbi_timeouts;
};

// The Q315 family: how the port reaches its PHY or module, and what the
// pluggable module said about itself.
struct pelk_dev_spec_q315 {
    bool sgmii_active;
    bool global_reset_pending;
    bool eee_off;
    bool sfp_present;
    bool smbi_clear_once;
    uint32_t mtu;
    uint8_t sfp_flags;  // byte 6 of the module's ID memory
    uint8_t media_port;  // a PHY with two ports: 1 copper, 2 the other port
    bool media_changed;
};

// The Q302 family: the PHY's DSP tuning states, the Q308's transmit-FIFO
// bookkeeping and the workarounds a caller may switch on.
struct pelk_dev_spec_q302 {
    uint32_t dsp_config;  // 0 disabled, 1 enabled, 2 activated
    uint32_t ffe_config;  // 0 enabled, 1 active
    uint32_t tx_fifo_head;
    uint32_t tx_fifo_start;
    uint32_t tx_fifo_size;
    uint16_t ttl_count;
    uint16_t spd_default;
    bool phy_init_script;
    bool ttl_workaround;
};

// The Q304 family: TBI compatibility (bit 0 on, bit 1 store-bad-packets on)
// and whether the PHY reset of the parameter pass is skipped.
struct pelk_dev_spec_q304 {
    uint32_t tbi_compatibility;
    bool init_phy_disabled;
};

// The q340lan: whether PHY pages are read back and paced (decided at init).
struct pelk_dev_spec_q340lan {
    bool mdic_workaround;
};

// The receive counters the Q304's TBI workaround corrects for a frame it
// kept although the MAC counted it as bad.
struct pelk_tbi_stats {
    uint64_t crcerrs;
    uint64_t gprc;
    uint64_t gorc;
    uint64_t bprc;
    uint64_t mprc;
    uint64_t roc;
    uint64_t prc64;
    uint64_t prc127;
    uint64_t prc255;
    uint64_t prc511;
    uint64_t prc1023;
    uint64_t prc1522;
};

// A virtual function: its number among the PF's VFs (set by the module
// when it initialises the hardware), and the read-to-clear bits of its
// mailbox control register seen so far and not yet consumed.
struct pelk_dev_spec_vf {
    uint32_t vf_number;
    uint32_t vf_mailbox_bits;
};

// One word of the integrated-LAN parts' shadow RAM: a value the host wrote
// and the flash does not hold yet, while `modified` is set.
struct pelk_shadow_word {
    uint16_t value;
    bool modified;
};

constexpr uint32_t PELK_SHADOW_RAM_WORDS = 2048;

// The integrated-LAN parts (MAC types 19-27): their NVM lives in two banks of
// the platform flash, and writes wait in the shadow RAM until a commit.
struct pelk_sov8lan_area {
    bool kmrn_lock_loss_workaround_enabled;
    pelk_shadow_word shadow_ram[PELK_SHADOW_RAM_WORDS];
    bool nvm_k1_enabled;
    uint16_t eee_lp_ability;
    // The two flags that, with 100 Mb/s EEE advertised, turn LPLU off for a
    // suspend; nothing in this system sets them.
    bool suspend_lplu_flags[2];
};

// The family-specific area; each family's set-up gives it a member.
union pelk_family_area {
    uint64_t reserved;
    pelk_dev_spec_q302 q302;
    pelk_dev_spec_q304 q304;
    pelk_dev_spec_q340lan q340lan;
    pelk_dev_spec_q311 q311;
    pelk_dev_spec_q315 q315;
    pelk_dev_spec_vf vf;
    pelk_sov8lan_area sov8lan;
};

struct pelk_hw {
    VEK_ADAPTER_HANDLE adapter;
    volatile uint8_t* register_base;  // mapped register window; null when not mapped
    volatile uint8_t* flash_base;
    uint16_t io_base;
    pelk_mac_info mac;
    pelk_fc_info fc;
    pelk_phy_info phy;
    pelk_nvm_info nvm;
    pelk_bus_info bus;
    pelk_mbx_info mbx;
    pelk_dhcp_cookie dhcp_cookie;
    pelk_family_area family;
    uint16_t device_id;
    uint16_t subsystem_vendor_id;
    uint16_t subsystem_device_id;
    uint16_t vendor_id;
    uint8_t revision_id;
};
