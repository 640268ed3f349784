// The 40-gigabit shared code's structures: the admin-queue descriptor and its
// flags, the shared-code status values, the DMA and virtual memory records,
// the admin-queue block and the family hardware structure tosk_hw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek_adapter.h"

// Shared-code status values.
enum tosk_status_code : int32_t {
    TOSK_SUCCESS = 0,
    TOSK_ERR_CONFIG = -4,
    TOSK_ERR_PARAM = -5,
    TOSK_ERR_MAC_ADDR = -10,
    TOSK_ERR_DEVICE_NOT_SUPPORTED = -11,
    TOSK_ERR_NO_MEMORY = -18,
    TOSK_ERR_INVALID_SIZE = -26,
    TOSK_ERR_QUEUE_EMPTY = -32,
    TOSK_ERR_ADMIN_QUEUE_ERROR = -53,
    TOSK_ERR_ADMIN_QUEUE_TIMEOUT = -54,
    TOSK_ERR_ADMIN_QUEUE_FULL = -56,
    TOSK_ERR_ADMIN_QUEUE_NO_WORK = -57,
    TOSK_ERR_OEM_REFUSED = -60,
    TOSK_ERR_NOT_READY = -63,
    TOSK_ERR_FIRMWARE_TOO_OLD = -64,
    TOSK_ERR_FIRMWARE_API_VERSION = -65,
    TOSK_ERR_ADMIN_QUEUE_CRITICAL_ERROR = -66,
    TOSK_ERR_RESOURCE_BUSY = -67,
};

// Shared-code MAC types.
enum tosk_mac_type : uint32_t {
    TOSK_MAC_UNKNOWN = 0,
    TOSK_MAC_PF = 1,
    TOSK_MAC_VF = 2,
    TOSK_MAC_SDM_PF = 3,
    TOSK_MAC_SDM_VF = 4,
    TOSK_MAC_GENERIC = 5,
};

// The 32-byte admin-queue descriptor, little-endian; one layout for commands,
// write-backs and events.
struct tosk_aq_desc {
    uint16_t flags;
    uint16_t opcode;
    uint16_t datalen;
    uint16_t retval;
    uint32_t cookie_high;
    uint32_t cookie_low;
    uint32_t param0;
    uint32_t param1;
    uint32_t addr_high;
    uint32_t addr_low;
};
static_assert(sizeof(tosk_aq_desc) == 32, "the admin-queue descriptor is 32 bytes");

// Admin-queue opcodes. Where the firmware gives a command no purpose the
// driver knows, the name says the command's group and what it carries.
enum tosk_aq_opcode : uint16_t {
    // Firmware and queue control.
    tosk_aqc_opc_get_version = 0x0001,
    tosk_aqc_opc_driver_version = 0x0002,
    tosk_aqc_opc_queue_shutdown = 0x0003,
    tosk_aqc_opc_set_pf_context = 0x0004,
    tosk_aqc_opc_request_resource = 0x0008,
    tosk_aqc_opc_release_resource = 0x0009,
    tosk_aqc_opc_list_func_capabilities = 0x000A,
    tosk_aqc_opc_list_dev_capabilities = 0x000B,
    // MAC addresses and other commands.
    tosk_aqc_opc_send_block20 = 0x0104,
    tosk_aqc_opc_send_block60 = 0x0105,
    tosk_aqc_opc_mac_address_read = 0x0107,
    tosk_aqc_opc_mac_address_write = 0x0108,
    tosk_aqc_opc_prepare_start = 0x0110,
    tosk_aqc_opc_set_indexed_entry = 0x0120,
    tosk_aqc_opc_query_word = 0x0121,
    // Switch, VSI and filters.
    tosk_aqc_opc_get_switch_config = 0x0200,
    tosk_aqc_opc_alloc_element_index = 0x0201,
    tosk_aqc_opc_free_element_index = 0x0202,
    tosk_aqc_opc_set_port_parameters = 0x0203,
    tosk_aqc_opc_get_element_list = 0x0204,
    tosk_aqc_opc_set_switch_config = 0x0205,
    tosk_aqc_opc_rx_ctl_reg_read = 0x0206,
    tosk_aqc_opc_rx_ctl_reg_write = 0x0207,
    tosk_aqc_opc_add_vsi = 0x0210,
    tosk_aqc_opc_update_vsi_parameters = 0x0211,
    tosk_aqc_opc_get_vsi_parameters = 0x0212,
    tosk_aqc_opc_add_element = 0x0220,
    tosk_aqc_opc_add_veb = 0x0230,
    tosk_aqc_opc_get_veb_parameters = 0x0232,
    tosk_aqc_opc_delete_element = 0x0243,
    tosk_aqc_opc_add_macvlan = 0x0250,
    tosk_aqc_opc_remove_macvlan = 0x0251,
    tosk_aqc_opc_add_vlan = 0x0252,
    tosk_aqc_opc_remove_vlan = 0x0253,
    tosk_aqc_opc_set_vsi_promiscuous_modes = 0x0254,
    tosk_aqc_opc_add_value = 0x0255,
    tosk_aqc_opc_remove_value = 0x0256,
    tosk_aqc_opc_add_value_list = 0x0257,
    tosk_aqc_opc_remove_value_list = 0x0258,
    tosk_aqc_opc_replace_value = 0x0259,
    tosk_aqc_opc_add_control_packet_filter = 0x025A,
    tosk_aqc_opc_remove_control_packet_filter = 0x025B,
    tosk_aqc_opc_add_cloud_filters = 0x025C,
    tosk_aqc_opc_remove_cloud_filters = 0x025D,
    tosk_aqc_opc_switch_signal = 0x025E,
    tosk_aqc_opc_cloud_filter_buffer = 0x025F,
    tosk_aqc_opc_add_rule = 0x0260,
    tosk_aqc_opc_delete_rule = 0x0261,
    tosk_aqc_opc_write_rpx_profile = 0x0270,
    tosk_aqc_opc_get_rpx_profile_list = 0x0271,
    // DCB.
    tosk_aqc_opc_dcb_ignore_pfc = 0x0301,
    tosk_aqc_opc_dcb_query_pfc_mode = 0x0302,
    tosk_aqc_opc_dcb_set_pfc_mode = 0x0303,
    // Transmit scheduler: the two three-value commands, the configure and
    // query commands and the last two of the group.
    tosk_aqc_opc_sched_topology = 0x0400,
    tosk_aqc_opc_sched_configure_0 = 0x0406,
    tosk_aqc_opc_sched_configure_1 = 0x0407,
    tosk_aqc_opc_sched_query_0 = 0x0408,
    tosk_aqc_opc_sched_query_1 = 0x040A,
    tosk_aqc_opc_sched_rate_limit = 0x0410,
    tosk_aqc_opc_sched_configure_first_of_range = 0x0413,
    tosk_aqc_opc_sched_configure_2 = 0x0416,
    tosk_aqc_opc_sched_configure_last_of_range = 0x0417,
    tosk_aqc_opc_sched_query_first_of_range = 0x0418,
    tosk_aqc_opc_sched_query_2 = 0x0419,
    tosk_aqc_opc_sched_query_last_of_range = 0x041A,
    tosk_aqc_opc_sched_signal = 0x041C,
    tosk_aqc_opc_sched_send_block34 = 0x041D,
    // PHY and link.
    tosk_aqc_opc_get_phy_abilities = 0x0600,
    tosk_aqc_opc_set_phy_config = 0x0601,
    tosk_aqc_opc_set_mac_config = 0x0603,
    tosk_aqc_opc_set_link_restart_an = 0x0605,
    tosk_aqc_opc_get_link_status = 0x0607,
    tosk_aqc_opc_set_phy_int_mask = 0x0613,
    tosk_aqc_opc_set_phy_value = 0x0614,
    tosk_aqc_opc_get_phy_value = 0x0616,
    tosk_aqc_opc_set_lb_modes = 0x0618,
    tosk_aqc_opc_set_phy_debug = 0x0622,
    tosk_aqc_opc_phy_query = 0x0626,
    tosk_aqc_opc_set_phy_register = 0x0628,
    tosk_aqc_opc_get_phy_register = 0x0629,
    // NVM.
    tosk_aqc_opc_nvm_read = 0x0701,
    tosk_aqc_opc_nvm_erase = 0x0702,
    tosk_aqc_opc_nvm_update = 0x0703,  // also the rearrange form
    tosk_aqc_opc_nvm_config_read = 0x0704,
    tosk_aqc_opc_nvm_config_write = 0x0705,
    tosk_aqc_opc_nvm_progress = 0x0706,
    tosk_aqc_opc_oem_post_update = 0x0720,
    // Virtual functions and alternate RAM.
    tosk_aqc_opc_send_msg_to_vf = 0x0802,
    tosk_aqc_opc_alternate_write = 0x0900,
    tosk_aqc_opc_alternate_write_indirect = 0x0901,
    tosk_aqc_opc_alternate_read = 0x0902,
    tosk_aqc_opc_alternate_read_indirect = 0x0903,
    tosk_aqc_opc_alternate_write_done = 0x0904,
    tosk_aqc_opc_alternate_command_value = 0x0905,
    tosk_aqc_opc_alternate_clear = 0x0906,
    // LLDP.
    tosk_aqc_opc_lldp_get_mib = 0x0A00,
    tosk_aqc_opc_lldp_update_mib = 0x0A01,
    tosk_aqc_opc_lldp_add_tlv = 0x0A02,
    tosk_aqc_opc_lldp_update_tlv = 0x0A03,
    tosk_aqc_opc_lldp_delete_tlv = 0x0A04,
    tosk_aqc_opc_lldp_stop = 0x0A05,
    tosk_aqc_opc_lldp_start = 0x0A06,
    tosk_aqc_opc_lldp_read = 0x0A07,
    tosk_aqc_opc_lldp_write = 0x0A08,
    tosk_aqc_opc_lldp_agent_control = 0x0A09,
    tosk_aqc_opc_lldp_restore = 0x0A0A,
    // Tunnels and RSS.
    tosk_aqc_opc_add_udp_tunnel = 0x0B00,
    tosk_aqc_opc_del_udp_tunnel = 0x0B01,
    tosk_aqc_opc_set_rss_key = 0x0B02,
    tosk_aqc_opc_set_rss_lut = 0x0B03,
    tosk_aqc_opc_get_rss_key = 0x0B04,
    tosk_aqc_opc_get_rss_lut = 0x0B05,
    // Debug.
    tosk_aqc_opc_debug_read_reg = 0xFF03,
    tosk_aqc_opc_debug_write_reg = 0xFF04,
    tosk_aqc_opc_debug_exchange = 0xFF07,
    tosk_aqc_opc_debug_dump_internals = 0xFF08,
};

// Byte offsets of the descriptor's parameter area: two parameter dwords,
// then the indirect buffer's address (high dword, low dword).
#define TOSK_AQ_DESC_PARAM0 16u
#define TOSK_AQ_DESC_PARAM1 20u
#define TOSK_AQ_DESC_ADDR_HIGH 24u
#define TOSK_AQ_DESC_ADDR_LOW 28u

// Capability ids of the device and function capability lists.
enum tosk_capability_id : uint16_t {
    tosk_cap_switch_mode = 1,
    tosk_cap_management_mode = 2,
    tosk_cap_npar = 3,
    tosk_cap_os2bmc = 4,
    tosk_cap_valid_functions = 5,
    tosk_cap_wol_proxy = 8,
    tosk_cap_sriov = 18,
    tosk_cap_vf = 19,
    tosk_cap_quplex = 20,
    tosk_cap_802_1_qbg = 21,
    tosk_cap_802_1_qbh = 22,
    tosk_cap_vsi = 23,
    tosk_cap_dcb = 24,
    tosk_cap_fcoe = 33,
    tosk_cap_iscsi = 34,
    tosk_cap_rss = 64,
    tosk_cap_rx_queue_pairs = 65,
    tosk_cap_tx_queue_pairs = 66,
    tosk_cap_msix = 67,
    tosk_cap_vf_msix = 68,
    tosk_cap_trafsort = 69,
    tosk_cap_ieee_1588 = 70,
    tosk_cap_iwarp = 81,
    tosk_cap_led = 97,
    tosk_cap_sdp = 98,
    tosk_cap_mdio = 99,
    tosk_cap_wr_csr_prot = 100,
    tosk_cap_nvm_management = 128,
    tosk_cap_flex10 = 241,
    tosk_cap_cem = 242,
};

#define TOSK_AQ_FLAG_ERR 0x0004u
#define TOSK_AQ_FLAG_LB 0x0200u
#define TOSK_AQ_FLAG_RD 0x0400u
#define TOSK_AQ_FLAG_BUF 0x1000u
#define TOSK_AQ_FLAG_SI 0x2000u

#define TOSK_AQ_RC_OK 0u
#define TOSK_AQ_RC_EBUSY 12u
#define TOSK_AQ_LARGE_BUF 512u

// Length register bits.
#define TOSK_AQ_LEN_MASK 0x3FFu
#define TOSK_AQ_LEN_ENABLE 0x80000000u
#define TOSK_AQ_LEN_CRITICAL 0x40000000u
#define TOSK_AQ_LEN_IN_USE 0xF0000000u  // any of these: the queue is set up

// Tools register set.
#define TOSK_TOOLS_ATQBAL 0x80040u
#define TOSK_TOOLS_ATQBAH 0x80140u
#define TOSK_TOOLS_ATQLEN 0x80240u
#define TOSK_TOOLS_ARQLEN 0x802C0u
#define TOSK_PF_ATQLEN 0x80200u
#define TOSK_TOOLS_PF_REGISTER 0x9C4F8u

// Reset status (bits 0-1 while a reset runs) and the NVM upload status
// (bits 3 and 4 once the firmware and its modules are ready again).
#define GLGEN_RSTAT 0xB8188u
#define GLNVM_ULD 0xB6008u

// Debug masks of the admin-queue engine.
#define TOSK_DEBUG_AQ_MESSAGE 0x01000000u
#define TOSK_DEBUG_AQ_DESCRIPTOR 0x02000000u
#define TOSK_DEBUG_AQ_DESC_BUFFER 0x04000000u
#define TOSK_DEBUG_AQ_COMMAND (TOSK_DEBUG_AQ_DESCRIPTOR | TOSK_DEBUG_AQ_DESC_BUFFER)

struct tosk_dma_mem {
    void* va;
    uint64_t pa;
    uint64_t size;
};

struct tosk_virt_mem {
    void* va;
    uint32_t size;
};

struct tosk_lock {
    uint8_t unused;
};

struct tosk_hw;
typedef void (*tosk_asq_callback)(tosk_hw* hw, tosk_aq_desc* desc);

struct tosk_asq_send_options {
    tosk_asq_callback callback;
    uint64_t cookie;
    uint16_t flags_ena;
    uint16_t flags_dis;
    uint8_t async;
    uint8_t postpone;
    tosk_aq_desc* wb_desc;
};

struct tosk_arq_event_info {
    tosk_aq_desc desc;
    uint16_t msg_len;
    uint16_t buf_len;
    uint8_t* msg_buf;
};

struct tosk_adminq_ring {
    tosk_virt_mem dma_head;  // per-slot buffer records
    tosk_dma_mem desc_buf;   // the descriptors
    tosk_virt_mem cmd_buf;   // send ring: one options record per slot
    tosk_dma_mem* r_buffers;
    uint16_t count;
    uint16_t next_to_use;
    uint16_t next_to_clean;
    uint32_t head;
    uint32_t tail;
    uint32_t len;
    uint32_t bah;
    uint32_t bal;
};

struct tosk_adminq_info {
    tosk_adminq_ring arq;
    tosk_adminq_ring asq;
    uint32_t asq_cmd_timeout;  // microseconds
    uint16_t num_arq_entries;
    uint16_t num_asq_entries;
    uint16_t arq_buf_size;
    uint16_t asq_buf_size;
    uint16_t fw_maj_ver;
    uint16_t fw_min_ver;
    uint32_t fw_build;
    uint16_t api_maj_ver;
    uint16_t api_min_ver;
    tosk_lock asq_spinlock;
    tosk_lock arq_spinlock;
    uint32_t asq_last_status;
    uint32_t arq_last_status;
    uint8_t use_tools_aq;
    uint8_t skip_api_check;
};

// Link status as the get-link-information command reports it.
struct tosk_link_status {
    uint32_t phy_type;
    uint32_t link_speed;
    uint8_t link_info;
    uint8_t an_info;
    uint8_t loopback;
    uint8_t ext_info;
    uint16_t max_frame_size;
    uint8_t pacing;
    uint8_t requested_speeds;
    uint8_t fec_info;
    uint8_t reserved[3];
};

struct tosk_bus_info {
    uint32_t speed;
    uint32_t width;
    uint32_t type;
    uint16_t func;
    uint16_t device;
    uint16_t lan_id;
    uint16_t bus_id;
};

struct tosk_nvm_info {
    uint64_t hw_semaphore_timeout;
    uint32_t timeout;  // ms
    uint32_t sr_size;  // words, 512 to 65536
    uint8_t blank_nvm_mode;
    uint16_t version;
    uint32_t eetrack;
    uint32_t oem_ver;
};

struct tosk_fc_info {
    uint32_t current_mode;
    uint32_t requested_mode;
};

struct tosk_hw_capabilities {
    uint32_t switch_mode;
    uint32_t management_mode;
    uint32_t mng_protocols_over_mctp;
    uint32_t npar_enable;
    uint32_t os2bmc;
    uint32_t valid_functions;
    uint8_t sr_iov_1_1;
    uint8_t quplex;
    uint8_t evb_802_1_qbg;
    uint8_t evb_802_1_qbh;
    uint8_t dcb;
    uint8_t fcoe;
    uint8_t iscsi;
    uint8_t flex10_enable;
    uint8_t flex10_capable;
    uint32_t flex10_mode;
    uint32_t flex10_status;
    uint8_t sec_rev_disabled;
    uint8_t update_disabled;
    uint8_t cem;
    uint8_t ieee_1588;
    uint8_t iwarp;
    uint8_t trafsort;
    uint32_t trafsort_guaranteed;
    uint32_t trafsort_best_effort;
    uint8_t rss;
    uint32_t rss_table_size;
    uint32_t rss_table_entry_width;
    uint8_t led[30];
    uint8_t sdp[30];
    uint32_t num_vfs;
    uint32_t vf_base_id;
    uint32_t num_vsis;
    uint32_t num_rx_qp;
    uint32_t num_tx_qp;
    uint32_t base_queue;
    uint32_t num_msix_vectors;
    uint32_t num_msix_vectors_vf;
    uint32_t mdio_port_num;
    uint32_t mdio_port_mode;
    uint32_t enabled_tcmap;
    uint32_t maxtc;
    uint64_t wr_csr_prot;
    uint8_t apm_wol_support;
    uint32_t acpi_prog_method;
    uint8_t proxy_support;
};

// NVM-update state (the NVM code keeps it between the steps of an update).
struct tosk_nvm_update_state {
    uint32_t nvmupd_state;
    tosk_aq_desc nvm_wb_desc;
    tosk_aq_desc nvm_aq_event_desc;
    tosk_virt_mem nvm_buff;
    uint8_t nvm_release_on_done;
    uint16_t nvm_wait_opcode;
};

// One record of the firmware's capability lists.
struct tosk_capability_element {
    uint16_t id;
    uint8_t major_rev;
    uint8_t minor_rev;
    uint32_t number;
    uint32_t logical_id;
    uint32_t phys_id;
    uint8_t reserved[16];
};
static_assert(sizeof(tosk_capability_element) == 32, "a capability record is 32 bytes");

// Host-memory cache description (its own code fills it).
struct tosk_hmc_info {
    uint32_t signature;
    uint8_t hmc_fn_id;
    uint16_t first_sd_index;
    void* hmc_obj;
    tosk_virt_mem hmc_obj_virt_mem;
    uint64_t sd_table[2];
};

// Filter-control settings: four size codes and four switches.
struct tosk_filter_control_settings {
    uint32_t pe_filt_num;
    uint32_t pe_cntx_num;
    uint32_t trafsort_filt_num;
    uint32_t trafsort_cntx_num;
    uint8_t trafsort_enable;
    uint8_t hash_lut_size;
    uint8_t enable_ethtype;
    uint8_t enable_macvlan;
};

// The family's hardware structure; the head of the private adapter block.
struct tosk_hw {
    volatile uint8_t* hw_addr;
    VEK_ADAPTER_HANDLE back;
    tosk_link_status link_info;
    tosk_link_status link_info_old;
    uint8_t get_link_info;
    uint32_t media_type;
    uint64_t phy_types;
    uint32_t mac_type;
    uint8_t mac_addr[6];
    uint8_t perm_addr[6];
    uint8_t san_addr[6];
    uint8_t port_addr[6];
    uint16_t max_fcoeq;
    uint8_t is_fpga;
    tosk_bus_info bus;
    tosk_nvm_info nvm;
    tosk_fc_info fc;
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    uint8_t port;
    uint8_t adapter_stopped;
    tosk_hw_capabilities dev_caps;
    tosk_hw_capabilities func_caps;
    uint8_t pf_id;
    uint16_t partition_id;
    uint16_t num_partitions;
    uint16_t num_ports;
    tosk_adminq_info aq;
    tosk_nvm_update_state nvmupd;
    tosk_hmc_info hmc;
    uint16_t num_wol_proxy_filters;
    uint16_t wol_proxy_vsi_seid;
    uint64_t flags;
    uint16_t switch_tag;
    uint16_t first_tag;
    uint16_t second_tag;
    uint32_t debug_mask;
};

// Feature flags of tosk_hw.
#define TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE 0x01ull
#define TOSK_HW_FLAG_802_1AD_CAPABLE 0x02ull
#define TOSK_HW_FLAG_AQ_PHY_ACCESS_CAPABLE 0x04ull
#define TOSK_HW_FLAG_NVM_READ_REQUIRES_LOCK 0x08ull
#define TOSK_HW_FLAG_FW_LLDP_STOPPABLE 0x10ull
#define TOSK_HW_FLAG_FW_LLDP_PERSISTENT 0x20ull
#define TOSK_HW_FLAG_AQ_PHY_ACCESS_EXTENDED 0x40ull
#define TOSK_HW_FLAG_DROP_MODE 0x80ull
