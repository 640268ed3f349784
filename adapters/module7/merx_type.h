// The 100-gigabit shared code's types: its statuses (one X-macro table with
// their texts), the control-queue descriptor, ring and queue records, the
// opcodes merx_aqc_opc_*, the descriptor fields of the commands the wrappers
// lay out by hand (per-command namespaces of merx_aqc), the capability ids
// merx_cap_* the family uses (module 8's code uses them too), capabilities,
// port, VSI and switch records, and `merx_hw`, which holds everything the
// shared code knows of one device.
#pragma once

#include <cstdint>

#include "vek_adapter.h"
#include "vek_aq_descriptor.h"

// ---- Statuses and their texts ------------------------------------------------------

#define MERX_STATUS_TABLE(X)                                                   \
    X(MERX_SUCCESS, 0, "Success")                                              \
    X(MERX_ERR_INVALID_PARAM, -1, "Invalid Parameter")                         \
    X(MERX_ERR_NOT_IMPLEMENTED, -2, "Not implemented")                         \
    X(MERX_ERR_NOT_READY, -3, "Not ready")                                     \
    X(MERX_ERR_NOT_SUPPORTED, -4, "Not supported")                             \
    X(MERX_ERR_BAD_PTR, -5, "Bad pointer")                                     \
    X(MERX_ERR_INVALID_SIZE, -6, "Invalid size")                               \
    X(MERX_ERR_TIMEOUT, -7, "Timeout")                                         \
    X(MERX_ERR_DEVICE_NOT_SUPPORTED, -8, "Device not supported")               \
    X(MERX_ERR_RESET_FAILED, -9, "Reset failed")                               \
    X(MERX_ERR_FW_API_VER, -10, "Wrong FW API ver")                            \
    X(MERX_ERR_NO_MEMORY, -11, "No memory")                                    \
    X(MERX_ERR_CFG, -12, "Wrong configuration")                                \
    X(MERX_ERR_OUT_OF_RANGE, -13, "Out of range")                              \
    X(MERX_ERR_ALREADY_EXISTS, -14, "Already exists")                          \
    X(MERX_ERR_DOES_NOT_EXIST, -15, "Does not exist")                          \
    X(MERX_ERR_IN_USE, -16, "In use")                                          \
    X(MERX_ERR_MAX_LIMIT, -17, "Max limit")                                    \
    X(MERX_ERR_RESET_ONGOING, -18, "Reset ongoing")                            \
    X(MERX_ERR_HW_TABLE, -19, "HW Table error")                                \
    X(MERX_ERR_NVM, -50, "NVM Error")                                          \
    X(MERX_ERR_NVM_CHECKSUM, -51, "NVM Checksum error")                        \
    X(MERX_ERR_BUF_TOO_SHORT, -52, "Buffer is too short")                      \
    X(MERX_ERR_NVM_BLANK_MODE, -53, "NVM Blank mode")                          \
    X(MERX_ERR_UNKNOWN_PHY, -60, "Unknown PHY")                                \
    X(MERX_ERR_PHY, -61, "PHY Error")                                          \
    X(MERX_ERR_INVALID_MAC_ADDR, -70, "Invalid MAC address")                   \
    X(MERX_ERR_INVALID_MAC_TYPE, -71, "Invalid MAC type")                      \
    X(MERX_ERR_INVALID_MSG_SIZE, -90, "Invalid message size")                  \
    X(MERX_ERR_TOO_MANY_WARNINGS, -99, "To many warnings posted")              \
    X(MERX_ERR_AQ_ERROR, -100, "Admin Queue error")                            \
    X(MERX_ERR_AQ_TIMEOUT, -101, "Admin Queue timeout")                        \
    X(MERX_ERR_AQ_FULL, -102, "Admin Queue is full")                           \
    X(MERX_ERR_AQ_NO_WORK, -103, "Admin Queue no work")                        \
    X(MERX_ERR_AQ_EMPTY, -104, "Admin Queue is empty")                         \
    X(MERX_ERR_DIAG_TEST_FAILED, -110, "Diagnostic test failed")

// A shared-code result: 0 or one of the negative codes below.
typedef int32_t merx_status;

#define MERX_STATUS_CONSTANT(name, value, text) constexpr merx_status name = value;
MERX_STATUS_TABLE(MERX_STATUS_CONSTANT)
#undef MERX_STATUS_CONSTANT

// The CSR command window's own answer: mechanism not enabled, or a buffer
// above its 4096 bytes. It has no text of its own.
constexpr int32_t MERX_ERR_CSR_UNUSABLE = -120;

// Firmware return values in a descriptor (merx_aq_err) that the shared code looks at.
enum merx_aq_err : uint16_t {
    MERX_AQ_RC_OK = 0,
    MERX_AQ_RC_ENOMEM = 9,
    MERX_AQ_RC_EBUSY = 12,
};

// ---- The control-queue descriptor ------------------------------------------------

// The firmware queues' shared 32-byte layout.
using merx_aq_desc = vek_aq_desc;

// Admin and control-queue opcodes this family sends.
enum merx_aq_opcode : uint16_t {
    merx_aqc_opc_get_ver = 0x0001,
    merx_aqc_opc_driver_ver = 0x0002,
    merx_aqc_opc_q_shutdown = 0x0003,
    merx_aqc_opc_set_pf_context = 0x0004,
    merx_aqc_opc_req_res = 0x0008,
    merx_aqc_opc_release_res = 0x0009,
    merx_aqc_opc_list_func_caps = 0x000A,
    merx_aqc_opc_list_dev_caps = 0x000B,
    merx_aqc_opc_manage_mac_read = 0x0107,
    merx_aqc_opc_manage_mac_write = 0x0108,
    merx_aqc_opc_get_sw_cfg = 0x0200,
    merx_aqc_opc_alloc_res = 0x0208,
    merx_aqc_opc_free_res = 0x0209,
    merx_aqc_opc_set_mac_cfg = 0x0603,
    merx_aqc_opc_nvm_read = 0x0701,
    merx_aqc_opc_nvm_erase = 0x0702,
    merx_aqc_opc_nvm_write = 0x0703,
    merx_aqc_opc_nvm_cfg_read = 0x0704,
    merx_aqc_opc_nvm_cfg_write = 0x0705,
    merx_aqc_opc_nvm_checksum = 0x0706,
    merx_aqc_opc_nvm_write_activate = 0x0707,
    merx_aqc_opc_nvm_save_factory_settings = 0x0708,
    merx_aqc_opc_nvm_update_empr = 0x0709,
    merx_aqc_opc_read_alt_direct = 0x0902,
    merx_aqc_opc_fw_logs_get = 0xFF11,
};

// Each command's parameters: byte offsets into the descriptor, named for
// what the field holds. The firmware writes its reply over the same bytes,
// so a reply field may share an offset with a parameter.
namespace merx_aqc {
namespace get_version {  // reply only
constexpr unsigned kFirmwareBuild = 20;
constexpr unsigned kFirmwareVersion = 24;  // 4 bytes: branch, major, minor, patch
constexpr unsigned kApiVersion = 28;       // 4 bytes: branch, major, minor, patch
}  // namespace get_version
namespace request_resource {
constexpr unsigned kResourceId = 16;
constexpr unsigned kAccessType = 18;
constexpr unsigned kTimeout = 20;  // the caller's in, the firmware's out
constexpr unsigned kResourceNumber = 24;
constexpr unsigned kGlobalStatus = 28;  // reply
}  // namespace request_resource
namespace release_resource {
constexpr unsigned kResourceId = 16;
constexpr unsigned kResourceNumber = 20;
}  // namespace release_resource
namespace mac_address_read {
constexpr unsigned kFlags = 16;         // reply: bit 4, the addresses are valid
constexpr unsigned kPortRequest = 18;   // 2 bytes: 0xFF, 1 asks a multi-port device for every port
constexpr unsigned kEntryCount = 20;    // reply
}  // namespace mac_address_read
namespace mac_address_write {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kFlags = 17;
constexpr unsigned kAddressBytes0To1 = 18;  // byte 0 high
constexpr unsigned kAddressBytes2To5 = 20;  // byte 2 highest
}  // namespace mac_address_write
namespace alt_ram_read {
constexpr unsigned kAddress0 = 16;
constexpr unsigned kValue0 = 20;  // reply
constexpr unsigned kAddress1 = 24;
constexpr unsigned kValue1 = 28;  // reply
}  // namespace alt_ram_read
namespace nvm_access {  // read, erase, update and write-activate; the update's completion event too
constexpr unsigned kOffsetLow = 16;   // 16 bits: offset bits 15:0
constexpr unsigned kOffsetHigh = 18;  // 8 bits: offset bits 23:16
constexpr unsigned kFlags = 19;       // bit 0: the last command
constexpr unsigned kModule = 20;
constexpr unsigned kLength = 22;
}  // namespace nvm_access
namespace nvm_access_flat_offset {  // the same commands as the single-port programmable part's firmware lays them out
constexpr unsigned kFlags = 16;   // bit 0: the last command
constexpr unsigned kModule = 17;
constexpr unsigned kLength = 18;
constexpr unsigned kOffset = 20;  // 32 bits, of which 23:0 used
}  // namespace nvm_access_flat_offset
namespace nvm_checksum {
constexpr unsigned kFlags = 16;     // 1 verify, 2 recalculate
constexpr unsigned kChecksum = 18;  // reply
}  // namespace nvm_checksum
namespace nvm_config {  // read and write
constexpr unsigned kFlags = 16;
constexpr unsigned kElementCount = 18;  // the write's parameter, the read's reply
constexpr unsigned kFieldId = 20;       // read
}  // namespace nvm_config
}  // namespace merx_aqc

// Capability ids of the device and function capability lists.
enum merx_capability_id : uint16_t {
    merx_cap_switching_mode = 0x01,
    merx_cap_manageability_mode = 0x02,
    merx_cap_os2bmc = 0x04,
    merx_cap_valid_functions = 0x05,
    merx_cap_wol_proxy = 0x08,
    merx_cap_evb_802_1_qbg = 0x15,
    merx_cap_evb_802_1_qbh = 0x16,
    merx_cap_vsi = 0x17,
    merx_cap_dcb = 0x18,
    merx_cap_iscsi = 0x22,
    merx_cap_rss = 0x40,
    merx_cap_rxq = 0x41,
    merx_cap_txq = 0x42,
    merx_cap_msix = 0x43,
    merx_cap_1588 = 0x46,
    merx_cap_max_mtu = 0x47,
    merx_cap_skipped = 0x48,  // known and ignored
    merx_cap_pending_update = 0x49,  // number bits 0-2: the pending-update flags
    merx_cap_gpio_led = 0x61,
    merx_cap_gpio_sdp = 0x62,
    merx_cap_wr_csr_prot = 0x64,
    merx_cap_inline_ipsec = 0x70,
    merx_cap_logical_ports = 0x72,
    merx_cap_cem = 0xF2,
};

constexpr uint16_t MERX_AQ_FLAG_DD = 0x0001;
constexpr uint16_t MERX_AQ_FLAG_CMP = 0x0002;
constexpr uint16_t MERX_AQ_FLAG_ERR = 0x0004;
constexpr uint16_t MERX_AQ_FLAG_LB = 0x0200;
constexpr uint16_t MERX_AQ_FLAG_RD = 0x0400;
constexpr uint16_t MERX_AQ_FLAG_BUF = 0x1000;
constexpr uint16_t MERX_AQ_FLAG_SI = 0x2000;
constexpr uint16_t MERX_AQ_LARGE_BUF = 512;

// ---- DMA memory, locks and lists --------------------------------------------------

struct merx_dma_mem {
    void* va;
    uint64_t pa;
    uint64_t size;
};

struct merx_lock {
    uint32_t unused;
};

struct merx_list_head {
    merx_list_head* next;
    merx_list_head* prev;
};

// A singly headed list: the head points at the first node, each node back
// at the link that points at it.
struct merx_hlist_node {
    merx_hlist_node* next;
    merx_hlist_node** pprev;
};
struct merx_hlist_head {
    merx_hlist_node* first;
};

// ---- Control queues -----------------------------------------------------------------

enum merx_ctl_q_type : uint32_t {
    MERX_CTL_Q_UNKNOWN = 0,
    MERX_CTL_Q_ADMIN = 1,
    MERX_CTL_Q_MAILBOX = 2,
    MERX_CTL_Q_SB = 3,
    MERX_CTL_Q_TYPE_4 = 4,
    MERX_CTL_Q_TYPE_5 = 5,
    MERX_CTL_Q_TYPE_6 = 6,
    MERX_CTL_Q_TYPE_7 = 7,
    MERX_CTL_Q_TYPE_8 = 8,
    MERX_CTL_Q_TYPE_9 = 9,
};

// Command details: a copy of the written-back descriptor goes to wb_desc.
struct merx_sq_cd {
    uint32_t reserved[5];
    merx_aq_desc* wb_desc;
};

struct merx_ctl_q_ring {
    void* dma_head;            // the buffer records' allocation
    merx_dma_mem desc_buf;     // the descriptor ring
    merx_sq_cd* cmd_buf;       // send ring only: one command-details slot per entry
    merx_dma_mem* r_bi;        // one DMA buffer record per entry
    uint16_t count;            // entries while the ring is up, 0 when down
    uint16_t next_to_use;
    uint16_t next_to_clean;
    uint32_t head, tail, len, bah, bal;
    uint32_t len_mask, len_ena_mask, head_mask;
};

struct merx_ctl_q_info {
    uint32_t qtype;
    uint32_t rq_last_status;
    merx_ctl_q_ring rq;
    merx_ctl_q_ring sq;
    uint32_t sq_cmd_timeout;  // 1-ms polls
    uint16_t num_rq_entries;
    uint16_t num_sq_entries;
    uint16_t rq_buf_size;
    uint16_t sq_buf_size;
    uint32_t sq_last_status;  // low byte of the last command's return value
    merx_lock sq_lock;
    merx_lock rq_lock;
};

struct merx_rq_event_info {
    merx_aq_desc desc;
    uint16_t msg_len;
    uint16_t buf_len;
    uint8_t* msg_buf;
};

// The seven queue records of merx_hw.
enum merx_ctl_q_record : uint32_t {
    MERX_CQ_ADMIN = 0,
    MERX_CQ_SIDEBAND = 1,
    MERX_CQ_MAILBOX = 2,
    MERX_CQ_TYPE_6 = 3,
    MERX_CQ_TYPE_7 = 4,
    MERX_CQ_TYPE_8 = 5,
    MERX_CQ_TYPE_9 = 6,
    MERX_CQ_RECORDS = 7,
};

// ---- Capabilities -------------------------------------------------------------------

struct merx_caps {
    uint64_t wr_csr_prot;
    uint32_t sw_mode;
    uint32_t mgmt_mode;
    uint32_t mgmt_protocol;
    uint32_t os2bmc;
    uint32_t valid_funcs;
    uint32_t active_tc_bitmap;
    uint32_t maxtc;
    uint32_t rss_table_size;
    uint32_t rss_table_entry_width;
    uint32_t num_rxq;
    uint32_t rx_first_queue;
    uint32_t num_txq;
    uint32_t tx_first_queue;
    uint32_t num_msix_vectors;
    uint32_t msix_first_vector;
    uint32_t max_mtu;
    uint32_t wol_proxy_filters;
    uint32_t wol_proxy_vsi_seid;
    uint32_t led_pin_num;
    uint32_t sdp_pin_num;
    uint8_t led[12];
    uint8_t sdp[8];
    uint8_t evb_802_1_qbg;
    uint8_t evb_802_1_qbh;
    uint8_t dcb;
    uint8_t iscsi;
    uint8_t ieee_1588;
    uint8_t mgmt_cem;
    uint8_t wol_proxy_flags[3];
    uint8_t inline_ipsec;
    uint8_t cap_0x49_flags[3];
};

struct merx_hw_dev_caps {
    merx_caps common;
    uint32_t host_vsi_count;
    uint32_t ts_logical_id;
    uint32_t ts_physical_id;
    uint32_t ts_tmr_owned;  // number bits 0-2
    uint32_t ts_tmr_assoc;  // number bits 4-6
    uint8_t ts_flags[5];    // number bits 3, 7, 24, 25, 26
};

struct merx_hw_func_caps {
    merx_caps common;
    uint32_t guaranteed_vsi_count;
    uint32_t ts_src_tmr;     // number bit 4
    uint32_t ts_clk_freq;    // number bits 16-18
    uint32_t ts_clk_src;     // number bit 20
    uint32_t ts_ena;         // number bit 24
    uint8_t ts_flags[3];     // number bits 0, 1, 2
};

// A capability element as the firmware returns it.
struct merx_aqc_list_caps_elem {
    uint16_t cap;
    uint8_t major_ver;
    uint8_t minor_ver;
    uint32_t number;
    uint32_t logical_id;
    uint32_t phys_id;
    uint8_t reserved[16];
};
static_assert(sizeof(merx_aqc_list_caps_elem) == 32, "a capability element is 32 bytes");

// ---- Ports, VSIs and the switch -----------------------------------------------------------

struct merx_hw;

// ---- Link records (link, FEC and PHY operations) ----
// The link as the firmware's link-information reply gives it.
struct merx_link_status {
    uint64_t phy_type_low;
    uint64_t phy_type_high;
    uint8_t topo_media_conflict;
    uint16_t max_frame_size;
    uint16_t link_speed;  // one MERX_LINK_SPEED_* bit
    uint16_t req_speeds;
    uint8_t lse_ena;      // link-status events enabled
    uint8_t link_info;    // MERX_LINK_INFO_* bits
    uint8_t an_info;      // MERX_AN_INFO_* bits
    uint8_t ext_info;
    uint8_t fec_info;
    uint8_t pacing;
};
// ---- end of link records ----
// ---- Transmit scheduler (merx_sched.h) ----
// Layers of a port's scheduler tree: the resource answer has room for 9.
constexpr uint32_t MERX_MAX_SCHED_LAYERS = 9;
struct merx_sched_tree_node;
// ---- end of transmit scheduler ----
// ---- Scheduler bandwidth (merx_bw.cpp) ----
// A saved bandwidth setting, kept for replay: flags bit 0 priority, 1 CIR
// limit, 2 CIR weight, 3 EIR limit, 4 EIR weight, 5 shared limit.
struct merx_bw_saved {
    uint32_t flags;
    uint8_t priority;
    uint32_t cir_bw;
    uint16_t cir_weight;
    uint32_t eir_bw;
    uint16_t eir_weight;
    uint32_t shared_bw;
};
// ---- end of scheduler bandwidth ----
// ---- DCB (merx_dcb.cpp) ----
constexpr uint32_t MERX_DCBX_MAX_APPS = 32;
struct merx_dcb_ets_cfg {
    uint8_t willing;
    uint8_t cbs;  // credit-based shaper
    uint8_t maxtcs;
    uint8_t prio_table[8];  // priority -> TC
    uint8_t tcbwtable[8];   // percent per TC
    uint8_t tsatable[8];    // 0 strict priority, 2 ETS
};
struct merx_dcb_pfc_cfg {
    uint8_t willing;
    uint8_t mbc;  // MACsec bypass capability
    uint8_t pfccap;
    uint8_t pfcena;
};
struct merx_dcb_app_priority_table {
    uint16_t prot_id;
    uint8_t priority;
    uint8_t selector;
};
struct merx_dcbx_cfg {
    uint32_t numapps;
    uint32_t tlv_status;
    merx_dcb_ets_cfg etscfg;
    merx_dcb_ets_cfg etsrec;
    merx_dcb_pfc_cfg pfc;
    merx_dcb_app_priority_table app[MERX_DCBX_MAX_APPS];
    uint8_t dcbx_mode;  // 1 CEE, 2 IEEE
    uint8_t app_mode;   // 1: applications sent as not willing
};
// ---- end of DCB ----

struct merx_port_info {
    merx_hw* hw;
    // ---- Link state of the port (link, FEC and PHY operations) ----
    merx_link_status link;
    merx_link_status link_old;
    uint64_t phy_caps_low;   // PHY types of the last report-mode-2 capability query
    uint64_t phy_caps_high;
    uint32_t fc_current_mode;  // 0 none, 1 receive pause, 2 transmit pause, 3 both
    uint32_t fc_req_mode;
    uint32_t media_type;       // MERX_MEDIA_* from the link's PHY types
    uint8_t module_type[3];
    uint8_t link_stale;        // the link information must be refreshed
    // ---- end of the link state ----
    uint16_t sw_id;
    uint16_t pf_vf_num;
    uint16_t dflt_tx_vsi_rule_id;
    uint16_t dflt_tx_vsi_num;
    uint16_t dflt_rx_vsi_rule_id;
    uint16_t dflt_rx_vsi_num;
    uint16_t dflt_vsi_rule_id;
    uint16_t dflt_vsi_num;  // 0xFF: none
    uint8_t is_phys;
    uint8_t phys_port;
    uint8_t lport;
    uint8_t is_vf;
    uint8_t mac_addr[6];
    uint8_t perm_addr[6];
    // ---- Transmit scheduler (merx_sched.cpp) ----
    merx_sched_tree_node* root;
    uint32_t default_last_teid;
    uint8_t sched_state;  // 1: the tree is ready
    merx_lock sched_lock;
    merx_list_head rl_profile_lists[MERX_MAX_SCHED_LAYERS];
    // ---- end of transmit scheduler ----
    // ---- DCB (merx_dcb.cpp) ----
    merx_dcbx_cfg local_dcbx_cfg;
    merx_dcbx_cfg remote_dcbx_cfg;
    merx_dcbx_cfg desired_dcbx_cfg;  // the local MIB of a port that runs CEE
    uint8_t dcbx_status;             // the firmware agent's, 7: disabled
    uint8_t is_sw_lldp;
    // ---- end of DCB ----
};

constexpr uint32_t MERX_MAX_VSI = 768;
constexpr uint32_t MERX_MAX_TRAFFIC_CLASS = 8;
constexpr uint32_t MERX_MAX_NUM_RECIPES = 64;

struct merx_vsi_ctx {
    uint16_t vsi_num;
    uint16_t vsis_allocd;
    uint16_t vsis_unallocated;
    uint16_t flags;
    uint8_t info[128];
    void* sched_vsi_node[MERX_MAX_TRAFFIC_CLASS];
    void* sched_ag_node[MERX_MAX_TRAFFIC_CLASS];
    uint16_t max_lanq[MERX_MAX_TRAFFIC_CLASS];
    uint8_t alloc_from_pool;
    uint16_t num_lan_q_entries[MERX_MAX_TRAFFIC_CLASS];
    void* lan_q_ctx[MERX_MAX_TRAFFIC_CLASS];
    merx_list_head rss_list_head;  // the VSI's flow configurations
    merx_lock rss_locks;
    // ---- Scheduler bandwidth (merx_bw.cpp) ----
    merx_bw_saved bw_saved[MERX_MAX_TRAFFIC_CLASS];  // the VSI node's settings per TC
    // ---- end of scheduler bandwidth ----
};

// ---- Recipes and advanced rules (merx_recipes.cpp) ----
// The lookup words of a recipe's advanced rules: {hardware protocol id,
// byte offset} per word, and the words already placed while grouping.
struct merx_lkup_word {
    uint8_t prot_id;
    uint8_t off;
};
struct merx_lkup_words {
    uint16_t prot_type;
    uint8_t n_val_words;
    uint8_t field_off[20];
    merx_lkup_word fv_words[20];
    uint32_t done;
};
// ---- end of recipes and advanced rules ----

struct merx_sw_recipe {
    uint8_t root_rid;  // the recipe id
    uint8_t recp_created;
    uint8_t n_ext_words;
    uint8_t ext_words[20][2];  // protocol id, offset
    uint8_t big_recp;
    uint8_t chain_idx;
    uint8_t adv_rule;
    merx_list_head filt_rules;
    merx_list_head filt_replay_rules;
    merx_lock filt_rule_lock;
    // ---- Recipes and advanced rules (merx_recipes.cpp) ----
    merx_lkup_words lkup_exts;  // a root recipe's words, which finds it again
    // ---- end of recipes and advanced rules ----
};

struct merx_switch_info {
    merx_list_head vsi_list_map_head;
    merx_sw_recipe* recp_list;
};

// ---- The device ---------------------------------------------------------------------

enum merx_mac_type : uint32_t {
    MERX_MAC_UNKNOWN = 0,
    MERX_MAC_FPGA = 1,
    MERX_MAC_MULTI_PORT = 2,
    MERX_MAC_GENERIC = 3,
};

struct merx_nvm_info {
    uint32_t oem_ver;
    uint32_t sr_words;  // code 7 gives 65,536 words: kept in 32 bits
    uint8_t blank_nvm_mode;
};

// ---- Flexible-pipeline tables and tunnels (merx_pipe_tables.cpp, merx_tunnels.cpp) ----
constexpr uint32_t MERX_PIPE_BLOCKS = 5;
constexpr uint32_t MERX_TUNNEL_MAX = 16;
// A packet type in its group's chain; a PTG and the first packet type of its chain.
struct merx_ptg_ptype {
    uint8_t ptg;
    merx_ptg_ptype* next;
};
struct merx_ptg_entry {
    uint8_t in_use;
    merx_ptg_ptype* first;
};
// A VSI in its group's chain; a VSIG, its characteristic list and first VSI.
struct merx_vsig_vsi {
    uint16_t changed;
    uint16_t vsig;
    merx_vsig_vsi* next;
};
struct merx_vsig_entry {
    uint8_t in_use;
    merx_list_head prop_lst;  // merx_group_profile entries, in priority order
    merx_vsig_vsi* first;
};
// A profile TCAM entry as the TCAM sections lay it out: the key and the
// inverted key follow each other.
struct merx_prof_tcam_entry {
    uint8_t addr[2];
    uint8_t key[5];
    uint8_t inv_key[5];
    uint8_t prof_id;
};
static_assert(sizeof(merx_prof_tcam_entry) == 13, "a TCAM entry is 13 bytes");
// One field-vector word.
struct merx_fv_word {
    uint8_t prot_id;
    uint8_t off;
};
struct merx_pipe_xlt1 {  // packet-type map
    uint32_t sid;
    uint16_t count;
    merx_ptg_entry* ptg_tbl;
    merx_ptg_ptype* ptypes;
    uint8_t* t;
};
struct merx_pipe_xlt2 {  // VSI map
    uint32_t sid;
    uint16_t count;
    merx_vsig_entry* vsig_tbl;
    merx_vsig_vsi* vsis;
    uint16_t* t;
};
struct merx_pipe_prof_tcam {
    uint32_t sid;
    uint16_t count;
    uint16_t max_prof_id;
    uint8_t cdid_bits;  // VSIG key mode
    merx_prof_tcam_entry* t;
    uint8_t* tcam_used;
};
struct merx_pipe_redir {
    uint32_t sid;
    uint16_t count;
    uint8_t* t;
};
struct merx_pipe_es {  // extraction sequences: one field vector per profile ID
    uint32_t sid;
    uint16_t count;
    uint16_t fvw;
    uint16_t* ref_count;
    uint8_t reverse;
    merx_list_head prof_map;  // merx_profile_entry entries
    merx_fv_word* t;
    uint8_t* written;  // profile IDs in use
    uint8_t mask_ena;  // stored, never read
};
struct merx_pipe_block {
    merx_pipe_xlt1 xlt1;
    merx_pipe_xlt2 xlt2;
    merx_pipe_prof_tcam prof;
    merx_pipe_redir prof_redir;
    merx_pipe_es es;
    merx_lock fl_profs_locks;   // the flow code's profiles of the block
    merx_list_head fl_profs;
};
struct merx_tunnel_entry {
    uint32_t type;
    uint8_t valid;
    uint8_t in_use;
    uint8_t marked;
    uint16_t boost_addr;
    uint16_t port;
    uint8_t* boost_entry;  // the parser TCAM entry inside the stored package
};
struct merx_tunnel_table {
    uint16_t count;
    merx_tunnel_entry tbl[MERX_TUNNEL_MAX];
};
// ---- end of flexible-pipeline tables and tunnels ----

struct merx_hw {
    VEK_ADAPTER_HANDLE back;
    void* sched_layers;
    merx_port_info* ports;
    uint64_t debug_categories;
    uint32_t mac_type;
    uint16_t fw_vsi_num;
    uint16_t device_id;
    uint16_t vendor_id;
    uint16_t subsystem_device_id;
    uint16_t subsystem_vendor_id;
    uint8_t revision_id;
    uint8_t pf_number;
    uint16_t rl_burst_size;
    uint16_t num_tx_sched_layers;
    uint16_t num_tx_sched_phys_layers;
    uint8_t flattened_layers;
    uint8_t max_cgds;
    uint8_t sw_entry_layer;
    merx_list_head aggregators;
    merx_vsi_ctx* vsi_contexts[MERX_MAX_VSI];
    uint8_t veb_mode;
    uint8_t reset_ongoing;
    merx_nvm_info nvm;
    merx_hw_dev_caps device_caps;
    merx_hw_func_caps function_caps;
    merx_switch_info* switch_data;
    merx_ctl_q_info cq[MERX_CQ_RECORDS];
    uint8_t full_init;
    uint8_t api_version[4];  // branch, major, minor, patch
    uint8_t fw_version[4];
    uint32_t fw_build_number;
    uint8_t itr_granularity;
    uint8_t intrl_granularity;
    uint8_t port_count;
    uint8_t lport_count;
    uint32_t lport_bitmap;
    uint8_t is_fpga;
    uint8_t tools_aq_only;
    uint8_t skip_api_check;
    uint8_t is_multi_port;
    uint8_t fw_recovery;
    uint8_t skip_reset;
    uint8_t no_txrx;  // module 7 asked for no transmit/receive set-up
    // ---- Transmit scheduler (merx_sched.cpp) ----
    // The most children a node of each layer may have: the sibling-group
    // size of the layer below it (the leaf layer's entry is 0).
    uint16_t layer_child_limit[MERX_MAX_SCHED_LAYERS];
    // ---- end of transmit scheduler ----
    // ---- RPX package (merx_flex_pipe.cpp) ----
    // Versions and names of the package's metadata and device segments;
    // names are copied with a terminator whatever the image holds.
    uint8_t pkg_ver[4];
    char pkg_name[33];
    uint8_t active_pkg_ver[4];
    char active_pkg_name[33];
    void* seg;          // the active device segment, inside pkg_copy; set after a download
    uint8_t* pkg_copy;  // the stored copy of the downloaded image
    uint32_t pkg_size;
    // ---- end of RPX package ----
    // ---- Flexible-pipeline tables and tunnels (merx_pipe_tables.cpp, merx_tunnels.cpp) ----
    merx_pipe_block blk[MERX_PIPE_BLOCKS];
    merx_tunnel_table tnl;
    // ---- end of flexible-pipeline tables and tunnels ----
    // ---- Scheduler bandwidth (merx_bw.cpp) ----
    merx_bw_saved tc_bw_saved[MERX_MAX_TRAFFIC_CLASS];  // the TC nodes' settings
    // ---- end of scheduler bandwidth ----
};

// Shared-code debug categories.
constexpr uint64_t MERX_DBG_TRACE = 0x1;
constexpr uint64_t MERX_DBG_INIT = 0x2;
constexpr uint64_t MERX_DBG_NVM = 0x80;
constexpr uint64_t MERX_DBG_LINK = 0x10;
constexpr uint64_t MERX_DBG_SW = 0x2000;
constexpr uint64_t MERX_DBG_SCHED = 0x4000;
constexpr uint64_t MERX_DBG_RES = 0x20000;
constexpr uint64_t MERX_DBG_AQ_DESC = 0x2000000;
constexpr uint64_t MERX_DBG_AQ_DESC_BUF = 0x4000000;

// ---- Switch rules, VSI lists and filters ---------------------------------------------------

// Switch opcodes beyond the configuration read.
constexpr uint16_t merx_aqc_opc_get_res_alloc = 0x0204;
constexpr uint16_t merx_aqc_opc_get_res_descs = 0x020A;
constexpr uint16_t merx_aqc_opc_add_vsi = 0x0210;
constexpr uint16_t merx_aqc_opc_update_vsi = 0x0211;
constexpr uint16_t merx_aqc_opc_get_vsi_params = 0x0212;
constexpr uint16_t merx_aqc_opc_free_vsi = 0x0213;
constexpr uint16_t merx_aqc_opc_set_mirror_rule = 0x0260;
constexpr uint16_t merx_aqc_opc_del_mirror_rule = 0x0261;
constexpr uint16_t merx_aqc_opc_write_storm_cfg = 0x0280;
constexpr uint16_t merx_aqc_opc_read_storm_cfg = 0x0281;
constexpr uint16_t merx_aqc_opc_add_sw_rules = 0x02A0;
constexpr uint16_t merx_aqc_opc_update_sw_rules = 0x02A1;
constexpr uint16_t merx_aqc_opc_remove_sw_rules = 0x02A2;

// Switch resource types of the allocate and free commands.
constexpr uint16_t MERX_AQC_RES_TYPE_VEB_COUNTER = 0x00;
constexpr uint16_t MERX_AQC_RES_TYPE_COUNTER = 0x01;
constexpr uint16_t MERX_AQC_RES_TYPE_VSI_LIST_REP = 0x03;
constexpr uint16_t MERX_AQC_RES_TYPE_VSI_LIST_PRUNE = 0x04;
constexpr uint16_t MERX_AQC_RES_TYPE_RECIPE = 0x05;
constexpr uint16_t MERX_AQC_RES_TYPE_SWID = 0x07;
constexpr uint16_t MERX_AQC_RES_TYPE_WIDE_TABLE_1 = 0x0A;
constexpr uint16_t MERX_AQC_RES_TYPE_WIDE_TABLE_2 = 0x0B;
constexpr uint16_t MERX_AQC_RES_TYPE_WIDE_TABLE_4 = 0x0C;
constexpr uint16_t MERX_AQC_RES_TYPE_FLAG_SHARED = 0x80;

enum merx_sw_lkup_type : uint32_t {
    MERX_SW_LKUP_ETHERTYPE = 0,
    MERX_SW_LKUP_MAC = 1,
    MERX_SW_LKUP_MAC_VLAN = 2,
    MERX_SW_LKUP_PROMISC = 3,
    MERX_SW_LKUP_VLAN = 4,
    MERX_SW_LKUP_DFLT = 5,
    MERX_SW_LKUP_ETHERTYPE_MAC = 8,
    MERX_SW_LKUP_PROMISC_VLAN = 9,
    MERX_SW_LKUP_DFLT_PORT = 10,
    MERX_SW_LKUP_LAST = 11,
};

enum merx_sw_fwd_act_type : uint32_t {
    MERX_FWD_TO_VSI = 0,
    MERX_FWD_TO_VSI_LIST = 1,
    MERX_FWD_TO_Q = 2,
    MERX_FWD_TO_QGRP = 3,
    MERX_DROP_PACKET = 4,
};

constexpr uint16_t MERX_FLTR_RX = 1;
constexpr uint16_t MERX_FLTR_TX = 2;
constexpr uint32_t MERX_SRC_ID_VSI = 1;
constexpr uint32_t MERX_SRC_ID_LPORT = 3;

// Promiscuous bits.
constexpr uint8_t MERX_PROMISC_UCAST_RX = 0x01;
constexpr uint8_t MERX_PROMISC_UCAST_TX = 0x02;
constexpr uint8_t MERX_PROMISC_MCAST_RX = 0x04;
constexpr uint8_t MERX_PROMISC_MCAST_TX = 0x08;
constexpr uint8_t MERX_PROMISC_BCAST_RX = 0x10;
constexpr uint8_t MERX_PROMISC_BCAST_TX = 0x20;
constexpr uint8_t MERX_PROMISC_VLAN_RX = 0x40;
constexpr uint8_t MERX_PROMISC_VLAN_TX = 0x80;

// A filter's lookup data: 8 bytes, read by its lookup type.
union merx_lkup_data {
    uint8_t raw[8];
    struct {
        uint16_t ethertype;
    } ethertype;
    struct {
        uint8_t mac_addr[6];
    } mac;
    struct {
        uint8_t mac_addr[6];
        uint16_t vlan_id;
    } mac_vlan;
    struct {
        uint16_t vlan_id;
    } vlan;
    struct {
        uint16_t ethertype;
        uint8_t mac_addr[6];
    } ethertype_mac;
    struct {
        uint16_t lport;
    } dflt_port;
};
static_assert(sizeof(merx_lkup_data) == 8, "lookup data is 8 bytes");

struct merx_filter_info {
    uint32_t lkup_type;
    uint32_t fltr_act;
    uint16_t fltr_rule_id;
    uint16_t flag;
    uint16_t src;
    uint32_t src_id;
    merx_lkup_data l_data;
    uint16_t fwd_id;  // hardware VSI number, queue or VSI list id
    uint16_t vsi_handle;
    uint8_t qgrp_size;
    uint8_t lb_en;
    uint8_t lan_en;
};

// An element of a caller's filter list.
struct merx_filter_list_entry {
    merx_list_head list_entry;
    int32_t status;
    merx_filter_info fltr_info;
};

struct merx_vsi_list_map {
    merx_list_head list_entry;
    uint32_t vsi_map[MERX_MAX_VSI / 32];  // bit = VSI handle
    uint16_t vsi_list_id;
    uint16_t ref_cnt;
};

// An element of a recipe's active rule list.
struct merx_filter_entry {
    merx_vsi_list_map* vsi_list_info;
    uint16_t vsi_count;
    uint16_t lg_act_idx;    // 0xFFFF: none
    uint16_t sw_marker_id;  // 0xFFFF: none
    merx_list_head list_entry;
    merx_filter_info fltr_info;
    uint8_t counter_index;  // 0xFF: none
};

// Switch-rule records of the add, update and remove commands.
constexpr uint16_t MERX_AQC_SW_RULES_T_LKUP_RX = 0;
constexpr uint16_t MERX_AQC_SW_RULES_T_LKUP_TX = 1;
constexpr uint16_t MERX_AQC_SW_RULES_T_LG_ACT = 2;
constexpr uint16_t MERX_AQC_SW_RULES_T_VSI_LIST_SET = 3;
constexpr uint16_t MERX_AQC_SW_RULES_T_VSI_LIST_CLEAR = 4;
constexpr uint16_t MERX_AQC_SW_RULES_T_PRUNE_LIST_SET = 5;
constexpr uint16_t MERX_AQC_SW_RULES_T_PRUNE_LIST_CLEAR = 6;

struct merx_sw_rule_lkup_rx_tx {
    uint16_t type;
    uint16_t status;
    uint16_t recipe_id;
    uint16_t src;
    uint32_t act;
    uint16_t index;
    uint16_t hdr_len;
    uint8_t hdr[16];
};
static_assert(sizeof(merx_sw_rule_lkup_rx_tx) == 32, "a lookup record with header is 32 bytes");
constexpr uint16_t MERX_SW_RULE_RX_TX_ETH_HDR_SIZE = 32;
constexpr uint16_t MERX_SW_RULE_RX_TX_NO_HDR_SIZE = 16;

// Large action and VSI-list records: an 8-byte head, then their words.
struct merx_sw_rule_head {
    uint16_t type;
    uint16_t status;
    uint16_t index;
    uint16_t count;
};
static_assert(sizeof(merx_sw_rule_head) == 8, "a list or large-action head is 8 bytes");
