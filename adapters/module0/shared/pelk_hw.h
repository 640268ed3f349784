// The gigabit shared code's hardware structure, its four operation tables and
// the entry points the family module calls.
//
// The family module fills the identity and base-address members of a zeroed
// pelk_hw, calls pelk_setup_init_funcs, and from then on reaches the hardware
// only through the API functions below and the operation tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelk_defines.h"
#include "vek_adapter.h"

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
    uint32_t ms_type;        // 0 hardware default, 1 force master, 2 force slave, 3 automatic
    uint32_t prior_ms_type;  // what register 9 held before the set-up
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

extern "C" {

// Set-up.
int32_t pelk_setup_init_funcs(pelk_hw* hw, bool init_all);
int32_t pelk_set_mac_type(pelk_hw* hw);
int32_t pelk_init_mac_params(pelk_hw* hw);
int32_t pelk_init_nvm_params(pelk_hw* hw);
int32_t pelk_init_phy_params(pelk_hw* hw);
int32_t pelk_init_mbx_params(pelk_hw* hw);
void pelk_init_mac_ops_generic(pelk_hw* hw);
void pelk_init_nvm_ops_generic(pelk_hw* hw);
void pelk_init_phy_ops_generic(pelk_hw* hw);
void pelk_init_mbx_ops_generic(pelk_hw* hw);

// Slot dispatchers.
int32_t pelk_get_bus_info(pelk_hw* hw);
void pelk_clear_vfta(pelk_hw* hw);
void pelk_write_vfta(pelk_hw* hw, uint32_t offset, uint32_t value);
void pelk_update_mc_addr_list(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count);
int32_t pelk_check_for_link(pelk_hw* hw);
bool pelk_check_mng_mode(pelk_hw* hw);
int32_t pelk_reset_hw(pelk_hw* hw);
int32_t pelk_init_hw(pelk_hw* hw);
int32_t pelk_setup_link(pelk_hw* hw);
int32_t pelk_get_speed_and_duplex(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_setup_led(pelk_hw* hw);
int32_t pelk_cleanup_led(pelk_hw* hw);
int32_t pelk_blink_led(pelk_hw* hw);
int32_t pelk_id_led_init(pelk_hw* hw);
int32_t pelk_led_on(pelk_hw* hw);
int32_t pelk_led_off(pelk_hw* hw);
void pelk_config_collision_dist(pelk_hw* hw);
int32_t pelk_rar_set(pelk_hw* hw, const uint8_t* addr, uint32_t index);
int32_t pelk_validate_mdi_setting(pelk_hw* hw);
void pelk_get_mac_addr(pelk_hw* hw, uint8_t* addr);
void pelk_clear_hw_cntrs(pelk_hw* hw);
int32_t pelk_set_obff_timer(pelk_hw* hw, uint32_t timer);
void pelk_shutdown_serdes_link(pelk_hw* hw);
void pelk_power_up_serdes_link(pelk_hw* hw);
int32_t pelk_get_thermal_sensor_data(pelk_hw* hw);
int32_t pelk_init_thermal_sensor_thresh(pelk_hw* hw);
int32_t pelk_check_polarity(pelk_hw* hw);
int32_t pelk_check_reset_block(pelk_hw* hw);
int32_t pelk_read_phy_reg(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg(pelk_hw* hw, uint32_t offset, uint16_t data);
void pelk_release_phy(pelk_hw* hw);
int32_t pelk_acquire_phy(pelk_hw* hw);
int32_t pelk_cfg_on_link_up(pelk_hw* hw);
int32_t pelk_get_cable_length(pelk_hw* hw);
int32_t pelk_get_phy_info(pelk_hw* hw);
int32_t pelk_phy_hw_reset(pelk_hw* hw);
int32_t pelk_phy_commit(pelk_hw* hw);
int32_t pelk_set_d0_lplu_state(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state(pelk_hw* hw, bool active);
void pelk_power_down_phy(pelk_hw* hw);
int32_t pelk_power_up_phy(pelk_hw* hw);
int32_t pelk_read_mac_addr(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum(pelk_hw* hw);
int32_t pelk_update_nvm_checksum(pelk_hw* hw);
void pelk_reload_nvm(pelk_hw* hw);
int32_t pelk_read_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_get_protected_block_size(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                      uint32_t image_words);
int32_t pelk_get_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count, uint32_t type_mask,
                                  uint16_t* image, uint32_t image_words);
int32_t pelk_read_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                                   uint32_t image_words);
int32_t pelk_write_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                                    uint32_t image_words);

// Direct forwards.
int32_t pelk_write_8bit_ctrl_reg(pelk_hw* hw, uint32_t reg, uint32_t offset, uint8_t data);
uint32_t pelk_hash_mc_addr(pelk_hw* hw, const uint8_t* mc_addr);
int32_t pelk_disable_pcie_master(pelk_hw* hw);
void pelk_update_adaptive(pelk_hw* hw);
void pelk_reset_adaptive(pelk_hw* hw);
int32_t pelk_force_mac_fc(pelk_hw* hw);
int32_t pelk_check_downshift(pelk_hw* hw);
int32_t pelk_read_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_pba_num(pelk_hw* hw, uint32_t* pba_num);
int32_t pelk_read_pba_length(pelk_hw* hw, uint32_t* pba_num_size);
int32_t pelk_read_pba_string(pelk_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t pelk_mng_enable_host_if(pelk_hw* hw);
int32_t pelk_mng_write_cmd_header(pelk_hw* hw, pelk_host_command_header* hdr_cmd);
int32_t pelk_mng_host_if_write(pelk_hw* hw, const uint8_t* buffer, uint16_t length, uint16_t offset, uint8_t* sum);
int32_t pelk_mng_write_dhcp_info(pelk_hw* hw, const uint8_t* buffer, uint16_t length);
bool pelk_enable_tx_pkt_filtering(pelk_hw* hw);

// Null operations.
int32_t pelk_null_ops_generic(pelk_hw* hw);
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
// One byte of the pluggable module's identification memory (offsets 0-511).
int32_t pelk_read_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t* data);
int32_t pelk_write_sfp_data_byte(pelk_hw* hw, uint16_t offset, uint8_t data);
int32_t pelk_write_i2c_byte_null(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t data);
int32_t pelk_null_mbx_transact(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_null_mbx_check_for_flag(pelk_hw* hw, uint16_t mailbox_id);

// Generic MAC operations.
int32_t pelk_get_bus_info_pci_generic(pelk_hw* hw);
int32_t pelk_get_bus_info_pcie_generic(pelk_hw* hw);
void pelk_set_lan_id_single_port(pelk_hw* hw);
void pelk_set_lan_id_multi_port_pci(pelk_hw* hw);
void pelk_set_lan_id_multi_port_pcie(pelk_hw* hw);
int32_t pelk_check_for_copper_link_generic(pelk_hw* hw);
int32_t pelk_check_for_fiber_link_generic(pelk_hw* hw);
int32_t pelk_check_for_serdes_link_generic(pelk_hw* hw);
int32_t pelk_setup_fiber_serdes_link_generic(pelk_hw* hw);
int32_t pelk_poll_fiber_serdes_link_generic(pelk_hw* hw);
int32_t pelk_get_speed_and_duplex_copper_generic(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_get_speed_and_duplex_fiber_serdes_generic(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_setup_link_generic(pelk_hw* hw);
int32_t pelk_set_default_fc_generic(pelk_hw* hw);
int32_t pelk_commit_fc_settings_generic(pelk_hw* hw);
int32_t pelk_force_mac_fc_generic(pelk_hw* hw);
int32_t pelk_set_fc_watermarks_generic(pelk_hw* hw);
int32_t pelk_config_fc_after_link_up_generic(pelk_hw* hw);
void pelk_config_collision_dist_generic(pelk_hw* hw);
int32_t pelk_rar_set_generic(pelk_hw* hw, const uint8_t* addr, uint32_t index);
void pelk_init_rx_addrs_generic(pelk_hw* hw, uint16_t rar_count);
int32_t pelk_check_alt_mac_addr_generic(pelk_hw* hw);
void pelk_get_mac_addr_generic(pelk_hw* hw, uint8_t* addr);
uint32_t pelk_hash_mc_addr_generic(pelk_hw* hw, const uint8_t* mc_addr);
void pelk_update_mc_addr_list_generic(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count);
void pelk_write_vfta_generic(pelk_hw* hw, uint32_t offset, uint32_t value);
void pelk_clear_vfta_generic(pelk_hw* hw);
int32_t pelk_id_led_init_generic(pelk_hw* hw);
int32_t pelk_setup_led_generic(pelk_hw* hw);
int32_t pelk_cleanup_led_generic(pelk_hw* hw);
int32_t pelk_blink_led_generic(pelk_hw* hw);
int32_t pelk_led_on_generic(pelk_hw* hw);
int32_t pelk_led_off_generic(pelk_hw* hw);
int32_t pelk_valid_led_default_generic(pelk_hw* hw, uint16_t* data);
int32_t pelk_validate_mdi_setting_generic(pelk_hw* hw);
int32_t pelk_validate_mdi_setting_crossover_generic(pelk_hw* hw);
int32_t pelk_get_auto_rd_done_generic(pelk_hw* hw);
int32_t pelk_disable_pcie_master_generic(pelk_hw* hw);
void pelk_enable_pcie_master_generic(pelk_hw* hw);
void pelk_set_pcie_no_snoop_generic(pelk_hw* hw, uint32_t no_snoop);
void pelk_pcix_mmrbc_workaround_generic(pelk_hw* hw);
int32_t pelk_write_8bit_ctrl_reg_generic(pelk_hw* hw, uint32_t reg, uint32_t offset, uint8_t data);
int32_t pelk_get_hw_semaphore_generic(pelk_hw* hw);
void pelk_put_hw_semaphore_generic(pelk_hw* hw);
void pelk_update_adaptive_generic(pelk_hw* hw);
void pelk_reset_adaptive_generic(pelk_hw* hw);
void pelk_clear_hw_cntrs_base_generic(pelk_hw* hw);
void pelk_stop_adapter(pelk_hw* hw, bool* stopped);

// Generic NVM operations.
int32_t pelk_validate_nvm_checksum_generic(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_generic(pelk_hw* hw);
int32_t pelk_read_nvm_eerd(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_microwire(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_microwire(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_spi(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_spi(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_acquire_nvm_generic(pelk_hw* hw);
void pelk_release_nvm_generic(pelk_hw* hw);
int32_t pelk_ready_nvm_eeprom(pelk_hw* hw);
void pelk_standby_nvm(pelk_hw* hw);
void pelk_stop_nvm(pelk_hw* hw);
void pelk_shift_out_eec_bits(pelk_hw* hw, uint16_t data, uint16_t count);
uint16_t pelk_shift_in_eec_bits(pelk_hw* hw, uint16_t count);
void pelk_eec_clock_high(pelk_hw* hw, uint32_t* eecd);
void pelk_eec_clock_low(pelk_hw* hw, uint32_t* eecd);
int32_t pelk_poll_eerd_eewr_done(pelk_hw* hw, bool write_register);
void pelk_reload_nvm_generic(pelk_hw* hw);
int32_t pelk_read_mac_addr_generic(pelk_hw* hw);
int32_t pelk_read_pba_num_generic(pelk_hw* hw, uint32_t* pba_num);
int32_t pelk_read_pba_length_generic(pelk_hw* hw, uint32_t* pba_num_size);
int32_t pelk_read_pba_string_generic(pelk_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t pelk_get_pba_block_size(pelk_hw* hw, uint16_t* image, uint32_t image_words, uint16_t* pba_block_size);
int32_t pelk_read_pba_block(pelk_hw* hw, uint16_t* image, uint32_t image_words, uint16_t max_pba_block_size,
                            pelk_pba* pba);
int32_t pelk_write_pba_block(pelk_hw* hw, uint16_t* image, uint32_t image_words, pelk_pba* pba);
int32_t pelk_get_protected_block_size_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                              uint32_t image_words);
int32_t pelk_read_protected_block_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                          uint32_t image_words);
int32_t pelk_read_protected_blocks_generic(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                           uint16_t* image, uint32_t image_words);
int32_t pelk_write_protected_block_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                           uint32_t image_words);
int32_t pelk_write_protected_blocks_generic(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                            uint16_t* image, uint32_t image_words);
int32_t pelk_validate_protected_block(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                      uint32_t image_words, bool* skip);
int32_t pelk_get_protected_blocks_from_table(pelk_hw* hw, const pelk_protected_block* table, uint16_t table_entries,
                                             pelk_protected_block* blocks, uint16_t* count, uint32_t type_mask,
                                             uint16_t* image, uint32_t image_words);
void pelk_get_fw_version(pelk_hw* hw, pelk_fw_version* fw_vers);

// Manageability.
bool pelk_check_mng_mode_generic(pelk_hw* hw);
int32_t pelk_mng_enable_host_if_generic(pelk_hw* hw);
int32_t pelk_host_interface_command(pelk_hw* hw, uint32_t* buffer, uint32_t length);
int32_t pelk_load_firmware(pelk_hw* hw, const uint32_t* buffer, uint32_t length);
int32_t pelk_mng_host_if_write_generic(pelk_hw* hw, const uint8_t* buffer, uint16_t length, uint16_t offset,
                                       uint8_t* sum);
int32_t pelk_mng_write_cmd_header_generic(pelk_hw* hw, pelk_host_command_header* hdr_cmd);
int32_t pelk_mng_write_dhcp_info_generic(pelk_hw* hw, const uint8_t* buffer, uint16_t length);
uint8_t pelk_calculate_checksum(const uint8_t* buffer, uint32_t length);
bool pelk_enable_tx_pkt_filtering_generic(pelk_hw* hw);
bool pelk_enable_mng_pass_thru(pelk_hw* hw);
int32_t pelk_flex_write(pelk_hw* hw, uint32_t offset, const uint8_t* buffer, uint32_t length);
int32_t pelk_flex_read(pelk_hw* hw, uint32_t offset, uint8_t* buffer, uint32_t length);

// PHY register engines: MDI, I2C, the interconnect, the mPHY.
int32_t pelk_read_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_mdic(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_i2c(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_i2c(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg_generic(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_dstl_reg_locked(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t __pelk_read_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked);
int32_t __pelk_write_dstl_reg(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked);
bool pelk_is_mphy_ready(pelk_hw* hw);
int32_t pelk_read_phy_reg_mphy(pelk_hw* hw, uint32_t address, uint32_t* data);
int32_t pelk_write_phy_reg_mphy(pelk_hw* hw, uint32_t address, uint32_t data, bool line_override);

// PHY register access per PHY kind, with its page scheme and locking.
int32_t pelk_read_phy_reg_m88(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_m88(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t __pelk_read_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked);
int32_t __pelk_write_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked);
int32_t pelk_read_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_nuq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_nuq_locked(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_nuq_locked(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_set_page_nuq(pelk_hw* hw, uint16_t page);
uint32_t pelk_zk_page_phy_addr(uint32_t page, uint32_t offset);
uint32_t pelk_wq_page_phy_addr(uint16_t page);
int32_t pelk_read_phy_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_zk2(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_zk2(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t __pelk_read_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool locked, bool page_set);
int32_t __pelk_write_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t data, bool locked, bool page_set);
int32_t pelk_read_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_wq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_wq_locked(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_wq_locked(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_page_wq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_page_wq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_access_phy_wakeup_reg_zk(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read, bool page_set);
int32_t pelk_enable_phy_wakeup_reg_access_zk(pelk_hw* hw, uint16_t* saved);
int32_t pelk_disable_phy_wakeup_reg_access_zk(pelk_hw* hw, uint16_t* saved);
int32_t pelk_access_phy_debug_regs_wq(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read);
int32_t pelk_read_phy_reg_tzq(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_tzq(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_vly(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_vly(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t __pelk_access_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t* data, bool read);
int32_t pelk_read_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t* data);
int32_t pelk_write_xmdio_reg(pelk_hw* hw, uint16_t address, uint8_t dev_addr, uint16_t data);

// PHY identification.
int32_t pelk_get_phy_id(pelk_hw* hw);
pelk_phy_type pelk_phy_type_from_id(uint32_t phy_id);
int32_t pelk_scan_phy_address(pelk_hw* hw);

// PHY link set-up.
int32_t pelk_phy_setup_autoneg(pelk_hw* hw);
int32_t pelk_copper_link_autoneg(pelk_hw* hw);
int32_t pelk_wait_autoneg(pelk_hw* hw);
int32_t pelk_phy_has_link_generic(pelk_hw* hw, uint32_t iterations, uint32_t usec_interval, bool* success);
int32_t pelk_setup_copper_link_generic(pelk_hw* hw);
int32_t pelk_apply_master_slave(pelk_hw* hw);
int32_t pelk_copper_link_setup_m88(pelk_hw* hw);
int32_t pelk_copper_link_setup_m88_gen2(pelk_hw* hw);
int32_t pelk_copper_link_setup_nuq(pelk_hw* hw);
int32_t pelk_copper_link_setup_q317(pelk_hw* hw);
void pelk_phy_force_speed_duplex_setup(pelk_hw* hw, uint16_t* phy_control);
int32_t pelk_phy_force_speed_duplex_m88(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_nuq(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_jor(pelk_hw* hw);
int32_t pelk_phy_force_speed_duplex_q317(pelk_hw* hw);
int32_t pelk_phy_reset_dsp_generic(pelk_hw* hw);
int32_t pelk_set_d3_lplu_state_generic(pelk_hw* hw, bool active);
int32_t pelk_phy_hw_reset_generic(pelk_hw* hw);
int32_t pelk_phy_sw_reset_generic(pelk_hw* hw);
int32_t pelk_check_reset_block_generic(pelk_hw* hw);
int32_t pelk_get_cfg_done_generic(pelk_hw* hw);
void pelk_power_up_phy_copper(pelk_hw* hw);
void pelk_power_down_phy_copper(pelk_hw* hw);
int32_t pelk_phy_init_script_nuq3(pelk_hw* hw);
int32_t pelk_link_stall_workaround_wq(pelk_hw* hw);
bool pelk_wait_cfg_done(pelk_hw* hw, uint32_t done_bit, const char* name);

// PHY link information.
int32_t pelk_get_cable_length_m88(pelk_hw* hw);
int32_t pelk_get_cable_length_m88_gen2(pelk_hw* hw);
int32_t pelk_get_cable_length_nuq_2(pelk_hw* hw);
int32_t pelk_get_cable_length_q317(pelk_hw* hw);
int32_t pelk_check_polarity_m88(pelk_hw* hw);
int32_t pelk_check_polarity_nuq(pelk_hw* hw);
int32_t pelk_check_polarity_jor(pelk_hw* hw);
int32_t pelk_check_polarity_q317(pelk_hw* hw);
int32_t pelk_get_phy_info_m88(pelk_hw* hw);
int32_t pelk_get_phy_info_nuq(pelk_hw* hw);
int32_t pelk_get_phy_info_jor(pelk_hw* hw);
int32_t pelk_get_phy_info_q317(pelk_hw* hw);
int32_t pelk_check_downshift_generic(pelk_hw* hw);

// The Q303 (MAC type 1).
void pelk_init_function_pointers_q303(pelk_hw* hw);
int32_t pelk_init_mac_params_q303(pelk_hw* hw);
int32_t pelk_init_nvm_params_q303(pelk_hw* hw);
int32_t pelk_init_phy_params_q303(pelk_hw* hw);
int32_t pelk_get_bus_info_q303(pelk_hw* hw);
int32_t pelk_read_mac_addr_q303(pelk_hw* hw);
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
void pelk_set_tbi_compatibility_q304(pelk_hw* hw, bool state);
bool pelk_tbi_compatibility_enabled_q304(pelk_hw* hw);
void pelk_set_tbi_sbp_q304(pelk_hw* hw, bool state);
bool pelk_tbi_sbp_enabled_q304(pelk_hw* hw);
void pelk_tbi_adjust_stats_q304(pelk_hw* hw, pelk_tbi_stats* stats, uint32_t frame_len, const uint8_t* mac_addr,
                                uint32_t max_frame_size);
void pelk_disable_init_phy_q304(pelk_hw* hw, bool disable);
bool pelk_init_phy_disabled_q304(pelk_hw* hw);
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
void pelk_write_vfta_q304(pelk_hw* hw, uint32_t index, uint32_t value);
void pelk_clear_hw_cntrs_q304(pelk_hw* hw);
// The Q301 family (MAC types 4-8).
void pelk_init_function_pointers_q301(pelk_hw* hw);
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
int32_t pelk_get_dsp_config_q302(pelk_hw* hw, uint32_t* value);
int32_t pelk_set_ffe_config_q302(pelk_hw* hw, uint32_t value);
int32_t pelk_get_ffe_config_q302(pelk_hw* hw, uint32_t* value);
int32_t pelk_phy_init_script_q302(pelk_hw* hw);
int32_t pelk_phy_hw_reset_q302(pelk_hw* hw);
int32_t pelk_setup_copper_link_q302(pelk_hw* hw);
int32_t pelk_check_for_link_q302(pelk_hw* hw);
int32_t pelk_config_dsp_after_link_change_q302(pelk_hw* hw, bool link_up);
int32_t pelk_get_cable_length_nuq_q302(pelk_hw* hw);
int32_t pelk_get_link_up_info_q302(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_set_d3_lplu_state_q302(pelk_hw* hw, bool active);
int32_t pelk_setup_led_q302(pelk_hw* hw);
int32_t pelk_cleanup_led_q302(pelk_hw* hw);
void pelk_power_down_phy_copper_q302(pelk_hw* hw);
int32_t pelk_init_hw_q302(pelk_hw* hw);
int32_t pelk_reset_hw_q302(pelk_hw* hw);
int32_t pelk_fifo_workaround_q308(pelk_hw* hw, uint16_t length);
void pelk_update_tx_fifo_head_q308(pelk_hw* hw, uint32_t length);
int32_t pelk_nuq_ttl_workaround_q308(pelk_hw* hw);
void pelk_clear_hw_cntrs_q302(pelk_hw* hw);
// The q340lan (MAC type 18).
void pelk_init_function_pointers_q340lan(pelk_hw* hw);
int32_t pelk_init_mac_params_q340lan(pelk_hw* hw);
int32_t pelk_init_nvm_params_q340lan(pelk_hw* hw);
int32_t pelk_init_phy_params_q340lan(pelk_hw* hw);
int32_t pelk_acquire_swfw_sync_q340lan(pelk_hw* hw, uint16_t mask);
void pelk_release_swfw_sync_q340lan(pelk_hw* hw, uint16_t mask);
int32_t pelk_acquire_phy_q340lan(pelk_hw* hw);
void pelk_release_phy_q340lan(pelk_hw* hw);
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
int32_t pelk_cfg_dstl_10_100_q340lan(pelk_hw* hw, uint16_t duplex);
int32_t pelk_phy_force_speed_duplex_q340lan(pelk_hw* hw);
int32_t pelk_get_cable_length_q340lan(pelk_hw* hw);
int32_t pelk_get_cfg_done_q340lan(pelk_hw* hw);
int32_t pelk_get_link_up_info_q340lan(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
void pelk_power_down_phy_copper_q340lan(pelk_hw* hw);
int32_t pelk_read_mac_addr_q340lan(pelk_hw* hw);
int32_t pelk_write_nvm_q340lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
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
int32_t pelk_validate_nvm_checksum_q311(pelk_hw* hw);
int32_t pelk_fix_nvm_checksum_q311(pelk_hw* hw);
int32_t pelk_valid_led_default_q311(pelk_hw* hw, uint16_t* data);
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

// The Q315 family (MAC types 28-32, and the start of 33-35).
void pelk_init_function_pointers_q315(pelk_hw* hw);
void pelk_init_function_pointers_q401(pelk_hw* hw);
void pelk_init_function_pointers_q406(pelk_hw* hw);
int32_t pelk_init_mac_params_q315(pelk_hw* hw);
int32_t pelk_get_media_type_q315(pelk_hw* hw);
int32_t pelk_set_sfp_media_type_q315(pelk_hw* hw);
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
uint16_t pelk_get_rxpbs_size_q320(pelk_hw* hw, uint32_t index);
int32_t pelk_reset_mdicnfg_q320(pelk_hw* hw);
int32_t pelk_reset_init_script_q315(pelk_hw* hw);
void pelk_set_completion_timeout_q315(pelk_hw* hw);

// The Q315 family's NVM and its software/firmware resource lock.
int32_t pelk_acquire_swfw_sync_q315(pelk_hw* hw, uint16_t mask);
// Up to `attempts` attempts 5 ms apart, each holding the hardware semaphore only for
// the read-modify-write; the time-out is logged under the caller's name.
int32_t pelk_take_swfw_sync(pelk_hw* hw, uint16_t mask, uint32_t attempts, const char* caller);
void pelk_release_swfw_sync_q315(pelk_hw* hw, uint16_t mask);
int32_t pelk_acquire_nvm_q315(pelk_hw* hw);
void pelk_release_nvm_q315(pelk_hw* hw);
int32_t pelk_init_nvm_params_q315(pelk_hw* hw);
int32_t pelk_valid_led_default_q315(pelk_hw* hw, uint16_t* data);
int32_t pelk_update_nvm_checksum_with_offset(pelk_hw* hw, uint16_t offset);
int32_t pelk_validate_nvm_checksum_with_offset(pelk_hw* hw, uint16_t offset);
int32_t pelk_update_nvm_checksum_q320(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum_q320(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_q410(pelk_hw* hw);
int32_t pelk_validate_nvm_checksum_q410(pelk_hw* hw);
int32_t pelk_get_protected_blocks_q316(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                       uint32_t type_mask, uint16_t* image, uint32_t image_words);
int32_t pelk_get_protected_blocks_q320(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count,
                                       uint32_t type_mask, uint16_t* image, uint32_t image_words);

// The integrated-LAN parts' NVM in two banks of the platform flash, behind
// the flash controller (types 19-27).
int32_t pelk_init_nvm_params_sov8lan(pelk_hw* hw);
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
int32_t pelk_read_flash_data_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t size, uint16_t* data);
int32_t pelk_read_flash_data32_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t* data);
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
int32_t pelk_valid_nvm_bank_detect_sov8lan(pelk_hw* hw, uint32_t* bank);

// The integrated-LAN MACs (types 19-27): set-up, software flag, reset, link.
void pelk_init_function_pointers_sov8lan(pelk_hw* hw);
int32_t pelk_init_mac_params_sov8lan(pelk_hw* hw);
int32_t pelk_init_phy_params_sov8lan(pelk_hw* hw);
int32_t pelk_init_phy_params_hoblan(pelk_hw* hw);
int32_t pelk_acquire_swflag_sov8lan(pelk_hw* hw);
void pelk_release_swflag_sov8lan(pelk_hw* hw);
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
uint32_t pelk_calc_rx_da_crc(const uint8_t* address);
int32_t __pelk_access_emi_reg_locked(pelk_hw* hw, uint16_t address, uint16_t* data, bool read);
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
int32_t pelk_rar_set_hob_hbx(pelk_hw* hw, const uint8_t* address, uint32_t index);
int32_t pelk_rar_set_hob2lan(pelk_hw* hw, const uint8_t* address, uint32_t index);
void pelk_update_mc_addr_list_hob2lan(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count);
void pelk_copy_rx_addrs_to_phy_sov8lan(pelk_hw* hw);
void pelk_clear_hw_cntrs_sov8lan(pelk_hw* hw);
int32_t pelk_set_d0_lplu_state_sov8lan(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state_sov8lan(pelk_hw* hw, bool active);
int32_t pelk_set_lplu_state_hoblan(pelk_hw* hw, bool active);
int32_t pelk_set_eee_hoblan(pelk_hw* hw);
int32_t pelk_platform_pm_hob_hbx(pelk_hw* hw, bool link);
uint32_t pelk_decode_ltr_latency_hob_hbx(uint16_t value);
int32_t pelk_set_obff_timer_hob_hbx(pelk_hw* hw, uint32_t itr);
void pelk_wq_phy_powerdown_workaround_sov8lan(pelk_hw* hw);
void pelk_nuq3_phy_powerdown_workaround_sov8lan(pelk_hw* hw);
void pelk_suspend_workarounds_sov8lan(pelk_hw* hw);
int32_t pelk_resume_workarounds_hoblan(pelk_hw* hw);
// The Q401 class (types 33 and 34, and the twin set of type 35): an NVM in a
// flash behind a shadow RAM, or only the iNVM (OTP) when no flash is fitted.
bool pelk_get_flash_presence_q401(pelk_hw* hw);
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
int32_t pelk_read_nvm_srrd_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_srrd_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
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
int32_t pelk_read_invm_word_q401(pelk_hw* hw, uint8_t address, uint16_t* data);
int32_t pelk_read_invm_word_q406(pelk_hw* hw, uint8_t address, uint16_t* data);
int32_t pelk_read_invm_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_invm_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_valid_led_default_q401(pelk_hw* hw, uint16_t* data);
int32_t pelk_valid_led_default_q406(pelk_hw* hw, uint16_t* data);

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
int32_t pelk_acquire_phy_q315(pelk_hw* hw);
void pelk_release_phy_q315(pelk_hw* hw);
int32_t pelk_read_phy_reg_sgmii_q315(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_sgmii_q315(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_read_phy_reg_q320(pelk_hw* hw, uint32_t offset, uint16_t* data);
int32_t pelk_write_phy_reg_q320(pelk_hw* hw, uint32_t offset, uint16_t data);
int32_t pelk_phy_hw_reset_sgmii_q315(pelk_hw* hw);
int32_t pelk_get_cfg_done_q315(pelk_hw* hw);
void pelk_power_down_phy_copper_q315(pelk_hw* hw);
int32_t pelk_initialize_M88E1512_phy(pelk_hw* hw);
int32_t pelk_initialize_M88E1543_phy(pelk_hw* hw);
int32_t pelk_set_d0_lplu_state_nuq(pelk_hw* hw, bool active, bool report_off_write);
int32_t pelk_set_d0_lplu_state_q315(pelk_hw* hw, bool active);
int32_t pelk_set_d0_lplu_state_q320(pelk_hw* hw, bool active);
int32_t pelk_set_d3_lplu_state_q320(pelk_hw* hw, bool active);
int32_t pelk_set_i2c_bb(pelk_hw* hw);
int32_t pelk_read_i2c_byte_generic(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t* data);
int32_t pelk_write_i2c_byte_generic(pelk_hw* hw, uint8_t offset, uint8_t device_address, uint8_t data);
int32_t pelk_init_thermal_sensor_thresh_generic(pelk_hw* hw);
int32_t pelk_get_thermal_sensor_data_generic(pelk_hw* hw);
int32_t pelk_set_eee_q410(pelk_hw* hw, bool adv1g, bool adv100m);
int32_t pelk_set_eee_q411(pelk_hw* hw, bool adv1g, bool adv100m);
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
int32_t pelk_set_eee_q406(pelk_hw* hw, bool adv2p5g, bool adv1g, bool adv100m);

// The mailbox (PF and VF) and the virtual function's MAC.
int32_t pelk_read_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_write_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_check_for_msg(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_ack(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_rst(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_poll_for_msg(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_poll_for_ack(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_read_posted_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_write_posted_mbx(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_init_mbx_params_pf(pelk_hw* hw);
int32_t pelk_init_mbx_params_vf(pelk_hw* hw);
int32_t pelk_read_mbx_pf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t vf_number);
int32_t pelk_write_mbx_pf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t vf_number);
int32_t pelk_check_for_msg_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_check_for_ack_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_check_for_rst_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_obtain_mbx_lock_pf(pelk_hw* hw, uint16_t vf_number);
int32_t pelk_read_mbx_vf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_write_mbx_vf(pelk_hw* hw, uint32_t* message, uint16_t words, uint16_t mailbox_id);
int32_t pelk_check_for_msg_vf(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_ack_vf(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_check_for_rst_vf(pelk_hw* hw, uint16_t mailbox_id);
int32_t pelk_obtain_mbx_lock_vf(pelk_hw* hw);
uint32_t pelk_read_vf_mailbox_ctrl(pelk_hw* hw);
int32_t pelk_test_mailbox_bits_vf(pelk_hw* hw, uint32_t mask);

void pelk_init_function_pointers_vf(pelk_hw* hw);
int32_t pelk_init_mac_params_vf(pelk_hw* hw);
int32_t pelk_init_nvm_params_vf(pelk_hw* hw);
int32_t pelk_init_phy_params_vf(pelk_hw* hw);
int32_t pelk_acquire_vf(pelk_hw* hw);
void pelk_release_vf(pelk_hw* hw);
int32_t pelk_get_bus_info_pcie_vf(pelk_hw* hw);
int32_t pelk_setup_link_vf(pelk_hw* hw);
int32_t pelk_reset_hw_vf(pelk_hw* hw);
int32_t pelk_init_hw_vf(pelk_hw* hw);
int32_t pelk_check_for_link_vf(pelk_hw* hw);
int32_t pelk_get_link_up_info_vf(pelk_hw* hw, uint16_t* speed, uint16_t* duplex);
int32_t pelk_rar_set_vf(pelk_hw* hw, const uint8_t* address, uint32_t index);
int32_t pelk_read_mac_addr_vf(pelk_hw* hw);
void pelk_update_mc_addr_list_vf(pelk_hw* hw, const uint8_t* addresses, uint32_t count);
uint32_t pelk_hash_mc_addr_vf(pelk_hw* hw, const uint8_t* address);
int32_t pelk_send_request_vf(pelk_hw* hw, uint32_t* message, uint16_t words);
int32_t pelk_set_vfta_vf(pelk_hw* hw, uint16_t vlan_id, bool add);
int32_t pelk_set_max_frame_vf(pelk_hw* hw, uint16_t size);
int32_t pelk_set_promisc_vf(pelk_hw* hw, uint32_t mode);

}  // extern "C"

// Registers, PHY registers and limits that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

constexpr uint32_t PELK_ICR = 0x000C0;
constexpr uint32_t PELK_RCTL = 0x00100;
constexpr uint32_t PELK_RCTL_SBP = 0x00000004;
constexpr uint32_t PELK_TCTL_EN = 0x00000002;
constexpr uint32_t PELK_TXDCTL0 = 0x03828;
constexpr uint32_t PELK_CTRL_FRCSPD = 0x00000800;
constexpr uint32_t PELK_CTRL_FRCDPX = 0x00001000;
constexpr uint32_t PELK_CTRL_RST = 0x04000000;
constexpr uint32_t PELK_CTRL_SPD_100 = 0x00000100;
constexpr uint32_t PELK_CTRL_I2C_ENA = 0x02000000;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_MASK = 0x00C00000;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_1000BASE_KX = 0x00400000;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_SGMII = 0x00800000;
constexpr uint32_t PELK_CTRL_EXT_SDP3_DATA = 0x00000080;  // set: the module cage is powered off
constexpr uint32_t PELK_DSTL_CTRL = 0x0034;  // MAC-PHY interconnect control and status
constexpr uint32_t PELK_EECD_ADDR_BITS = 0x00000400;
constexpr uint32_t PELK_EECD_PRES = 0x00000100;
constexpr uint32_t PELK_EECD_SIZE_MASK = 0x00007800;
constexpr uint32_t PELK_EECD_SIZE_SHIFT = 11;
constexpr uint32_t PELK_MDICNFG_EXT_MDIO = 0x80000000;
constexpr uint32_t PELK_PHPM = 0x00E14;
constexpr uint32_t PELK_PHPM_GO_LINK_DISCONNECT = 0x00000020;
constexpr uint32_t PELK_RFCTL = 0x05008;
constexpr uint32_t PELK_SCTL = 0x00024;
constexpr uint32_t PELK_SCTL_DISABLE_SERDES_LOOPBACK = 0x0400;
constexpr uint32_t PELK_SW_FW_SYNC = 0x05B5C;
constexpr uint32_t PELK_TARC0 = 0x03840;
constexpr uint32_t PELK_TARC1 = 0x03940;
constexpr uint32_t PELK_TCTL_EXT = 0x00404;
constexpr uint32_t PELK_TXDCTL1 = 0x03928;
constexpr uint32_t PELK_TXDCTL_BIT24 = 0x01000000;
constexpr uint32_t PELK_TXDCTL_WTHRESH_MASK = 0x003F0000;
constexpr uint32_t PELK_TXDCTL_WTHRESH_ONE = 0x00010000;
constexpr uint16_t SWFW_EEP_SM = 0x0001;
constexpr uint16_t SWFW_PHY0_SM = 0x0002;
constexpr uint16_t SWFW_PHY1_SM = 0x0004;
constexpr uint16_t MII_CR_POWER_DOWN = 0x0800;
constexpr uint32_t PHY_1000T_STATUS = 10;
constexpr uint32_t JOR_PHY_MODE_CTRL = 28;
constexpr uint32_t M88_PAGE_SELECT = 22;
constexpr uint16_t M88_PAGE_ADDRESS = 0x1D;
constexpr uint16_t M88_PAGE_DATA = 0x1E;
constexpr uint32_t M88_PHY_SPECIFIC_CTRL = 16;
constexpr uint16_t M88_PSCR_POLARITY_REVERSAL = 0x0002;
constexpr uint16_t M88_PSSR_1000MBS = 0x8000;
constexpr uint16_t M88_PSSR_SPEED = 0xC000;
constexpr uint32_t kSwFwSyncAttempts = 200;
constexpr uint16_t kMailboxWords = 16;

// PHY register helpers and part checks that several of the family files use.
template <size_t N>
inline bool Contains(const uint16_t (&ids)[N], uint16_t id) {
    for (uint16_t entry : ids) {
        if (entry == id) return true;
    }
    return false;
}

inline bool IsQ311OrQ312(const pelk_hw* hw) { return hw->mac.type == pelk_q311 || hw->mac.type == pelk_q311_b; }

inline bool IsQ314OrQ323(const pelk_hw* hw) { return hw->mac.type == pelk_q314 || hw->mac.type == pelk_q323; }

inline int32_t Read(pelk_hw* hw, uint32_t offset, uint16_t* data) { return hw->phy.ops.read_reg(hw, offset, data); }

inline int32_t UpdatePhy(pelk_hw* hw, uint32_t offset, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    const int32_t ret_val = hw->phy.ops.read_reg(hw, offset, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg(hw, offset, static_cast<uint16_t>((value & ~clear) | set));
}

// The two bytes of a 16-bit word exchanged.
inline uint16_t SwapBytes(uint16_t word) { return static_cast<uint16_t>((word >> 8) | (word << 8)); }

}  // namespace pelk_shared
