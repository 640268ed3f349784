// The 100-gigabit transmit scheduler: the firmware's element records and
// resource answer, the software mirror of each port's tree, the records of
// rate-limit profiles and aggregators that the tree's release frees, and the
// functions that build, change and release the tree.
//
// `merx_init_hw` builds the trees when the full set-up is asked for, and
// `merx_shutdown_hw` and the release free them (the release before it shuts
// the admin queue down, so the firmware deletes the nodes software added). A
// VSI's scheduler data are the fields of its `merx_vsi_ctx` in `vsi_contexts`.
#pragma once

#include <cstdint>

#include "merx_type.h"

// Scheduler admin commands.
constexpr uint16_t merx_aqc_opc_get_dflt_topo = 0x0400;
constexpr uint16_t merx_aqc_opc_add_sched_elems = 0x0401;
constexpr uint16_t merx_aqc_opc_cfg_sched_elems = 0x0403;
constexpr uint16_t merx_aqc_opc_query_sched_elems = 0x0404;
constexpr uint16_t merx_aqc_opc_move_sched_elems = 0x0408;
constexpr uint16_t merx_aqc_opc_suspend_sched_elems = 0x0409;
constexpr uint16_t merx_aqc_opc_resume_sched_elems = 0x040A;
constexpr uint16_t merx_aqc_opc_delete_sched_elems = 0x040F;
constexpr uint16_t merx_aqc_opc_add_rl_profiles = 0x0410;
constexpr uint16_t merx_aqc_opc_query_rl_profiles = 0x0411;
constexpr uint16_t merx_aqc_opc_query_sched_res = 0x0412;
constexpr uint16_t merx_aqc_opc_query_node_to_root = 0x0413;
constexpr uint16_t merx_aqc_opc_cfg_l2_node_cgd = 0x0414;
constexpr uint16_t merx_aqc_opc_remove_rl_profiles = 0x0415;
constexpr uint16_t merx_aqc_opc_read_l2_node_cgd = 0x0416;

namespace merx_aqc {
namespace sched_elements {  // every element and profile command
constexpr unsigned kCount = 16;      // u16: elements, TEIDs, groups or profiles sent
constexpr unsigned kProcessed = 18;  // u16 reply: how many the firmware carried out
}  // namespace sched_elements
namespace default_topology {
constexpr unsigned kLogicalPort = 16;
constexpr unsigned kBranchCount = 17;  // reply
}  // namespace default_topology
namespace sched_teid_query {
constexpr unsigned kTeid = 16;
}
}  // namespace merx_aqc

// Element types.
constexpr uint8_t MERX_SCHED_ELEM_ROOT_PORT = 1;
constexpr uint8_t MERX_SCHED_ELEM_TC = 2;
constexpr uint8_t MERX_SCHED_ELEM_SE_GENERIC = 3;
constexpr uint8_t MERX_SCHED_ELEM_ENTRY_POINT = 4;
constexpr uint8_t MERX_SCHED_ELEM_LEAF = 5;

// Valid sections.
constexpr uint8_t MERX_SCHED_VALID_GENERIC = 0x1;
constexpr uint8_t MERX_SCHED_VALID_CIR = 0x2;
constexpr uint8_t MERX_SCHED_VALID_EIR = 0x4;
constexpr uint8_t MERX_SCHED_VALID_SHARED = 0x8;

constexpr uint8_t MERX_SCHED_PORT_STATE_READY = 1;
constexpr uint8_t MERX_SCHED_OWNER_LAN = 0;
constexpr uint32_t MERX_SCHED_RES_BYTES = 320;
constexpr uint32_t MERX_SCHED_TOPO_BYTES = 4096;
constexpr uint32_t MERX_SCHED_BRANCH_BYTES = 224;
constexpr uint32_t MERX_SCHED_MAX_BRANCHES = 8;
constexpr uint32_t MERX_SCHED_MAX_BRANCH_ELEMS = 9;
constexpr uint32_t MERX_MAX_BURST_SIZE = 2096128;

// A scheduling element as the firmware keeps it (24 bytes, little-endian).
struct merx_sched_element {
    uint32_t parent_teid;
    uint32_t node_teid;
    uint8_t elem_type;
    uint8_t valid_sections;
    uint8_t generic;  // bits 1-3: priority among siblings
    uint8_t flags;
    uint16_t cir_profile_id;
    uint16_t cir_bw_weight;
    uint16_t eir_profile_id;
    uint16_t eir_bw_weight;
    uint16_t srl_id;
    uint16_t reserved;
};
static_assert(sizeof(merx_sched_element) == 24, "a scheduling element is 24 bytes");

// One layer's properties in the resource answer (32 bytes).
struct merx_sched_layer_props {
    uint8_t layer_num;
    uint8_t reserved0;
    uint16_t max_device_nodes;
    uint16_t max_pf_nodes;
    uint8_t reserved1[4];
    uint16_t max_sibl_grp_sz;
    uint16_t max_cir_rl_profiles;
    uint16_t max_eir_rl_profiles;
    uint16_t max_srl_profiles;
    uint8_t reserved2[14];
};
static_assert(sizeof(merx_sched_layer_props) == 32, "a layer record is 32 bytes");

// The resource answer: 32 bytes general, then one record per layer.
struct merx_sched_res_answer {
    uint16_t num_phys_layers;
    uint16_t num_logical_layers;
    uint8_t flattened_layers;  // byte 4
    uint8_t reserved0;
    uint8_t max_cgds;  // byte 6
    uint8_t reserved1[25];
    merx_sched_layer_props layers[MERX_MAX_SCHED_LAYERS];
};
static_assert(sizeof(merx_sched_res_answer) == MERX_SCHED_RES_BYTES, "the resource answer is 320 bytes");

// A branch of the default topology: the path from the root down one TC.
struct merx_sched_topo_branch {
    uint8_t reserved0[4];
    uint16_t num_elems;
    uint8_t reserved1[2];
    merx_sched_element elems[MERX_SCHED_MAX_BRANCH_ELEMS];
};
static_assert(sizeof(merx_sched_topo_branch) == MERX_SCHED_BRANCH_BYTES, "a branch is 224 bytes");

// The group header of the add, move and delete commands: one parent (two
// for a move) and the elements or TEIDs behind it.
struct merx_sched_group_hdr {
    uint32_t parent_teid;
    uint16_t num_elems;
    uint16_t reserved;
};
struct merx_sched_move_hdr {
    uint32_t src_parent_teid;
    uint32_t dest_parent_teid;
    uint16_t num_elems;
    uint16_t reserved;
};

// A node of the software mirror.
struct merx_sched_tree_node {
    merx_sched_tree_node* parent;
    merx_sched_tree_node* sibling;    // the next node of the same layer under the same TC
    merx_sched_tree_node** children;  // room for layer_child_limit of the node's layer
    merx_sched_element info;
    uint32_t agg_id;
    uint16_t vsi_handle;
    uint8_t in_use;  // 1 while the element is not suspended
    uint8_t tx_sched_layer;
    uint8_t num_children;
    uint8_t tc_num;
    uint8_t owner;
};

// A rate-limit profile of a layer; the first 12 bytes are the firmware's.
struct merx_aqc_rl_profile {
    uint8_t level;
    uint8_t flags;  // profile type: 0 CIR, 1 EIR, 2 SRL
    uint16_t profile_id;
    uint16_t max_burst_size;
    uint16_t rl_multiply;
    uint16_t wake_up_calc;
    uint16_t rl_encode;
};
static_assert(sizeof(merx_aqc_rl_profile) == 12, "a rate-limit profile is 12 bytes");
struct merx_rl_profile {
    merx_aqc_rl_profile profile;
    merx_list_head list_entry;
    uint32_t bw;
    uint16_t prof_id_ref;
};

// A saved bandwidth setting (merx_bw_saved) is declared in merx_type.h.

// A transmit queue's context in a VSI's per-TC array (36 bytes).
struct merx_q_ctx {
    uint16_t q_handle;
    uint32_t q_teid;
    merx_bw_saved bw;
};
static_assert(sizeof(merx_q_ctx) == 36, "a queue context is 36 bytes");

// An aggregator and the VSIs it groups.
struct merx_agg_vsi_entry {
    merx_list_head list_entry;
    uint32_t tc_bitmap;
    uint16_t vsi_handle;
    uint32_t replay_tc_bitmap;
};
struct merx_agg_record {
    merx_list_head agg_vsi_list;
    merx_list_head list_entry;
    uint32_t tc_bitmap;
    uint32_t agg_id;
    uint32_t agg_type;
    merx_bw_saved bw[MERX_MAX_TRAFFIC_CLASS];
    uint32_t replay_tc_bitmap;
};

extern "C" {

// ---- Commands -----------------------------------------------------------------------------
int32_t merx_aq_sched_element_cmd(merx_hw* hw, uint16_t opcode, uint16_t count, void* buffer, uint16_t buffer_size,
                                  uint16_t* processed, merx_sq_cd* cd);
int32_t merx_aq_rl_profile_cmd(merx_hw* hw, uint16_t opcode, uint16_t count, void* buffer, uint16_t buffer_size,
                               uint16_t* processed, merx_sq_cd* cd);
int32_t merx_aq_query_sched_elems(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size,
                                  uint16_t* processed, merx_sq_cd* cd);
int32_t merx_aq_query_rl_profiles(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size,
                                  merx_sq_cd* cd);
int32_t merx_aq_get_dflt_topo(merx_hw* hw, uint8_t lport, void* buffer, uint16_t buffer_size, uint8_t* branches,
                              merx_sq_cd* cd);
int32_t merx_aq_query_sched_res(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_sched_teid_query(merx_hw* hw, uint32_t teid, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_sched_elem_list(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size, merx_sq_cd* cd);
int32_t merx_aq_sched_elem_list_read(merx_hw* hw, uint16_t count, void* buffer, uint16_t buffer_size,
                                     merx_sq_cd* cd);
int32_t merx_sched_query_elem(merx_hw* hw, uint32_t teid, merx_sched_element* element);

// ---- Resources and ports ------------------------------------------------------------------
int32_t merx_sched_query_res_alloc(merx_hw* hw);
int32_t merx_sched_init_port(merx_port_info* pi);
void merx_sched_port_release(merx_port_info* pi);
void merx_sched_cleanup_all(merx_hw* hw);
void merx_sched_clear_agg(merx_hw* hw);
void merx_sched_clear_agg_tc_bitmaps(merx_hw* hw);
int32_t merx_cfg_rl_burst_size(merx_hw* hw, uint32_t bytes);

// ---- Lookups (under the caller's lock) --------------------------------------------------
merx_sched_tree_node* merx_sched_find_node_by_teid(merx_sched_tree_node* start, uint32_t teid);
merx_sched_tree_node* merx_sched_node_by_teid(merx_port_info* pi, uint32_t teid);
merx_sched_tree_node* merx_sched_get_tc_node(merx_port_info* pi, uint8_t tc);
merx_sched_tree_node* merx_sched_layer_first(merx_hw* hw, merx_sched_tree_node* parent, uint8_t layer);
bool merx_sched_in_subtree(merx_hw* hw, merx_sched_tree_node* base, merx_sched_tree_node* node);
merx_sched_tree_node* merx_sched_vsi_node(merx_hw* hw, merx_sched_tree_node* tc_node, uint16_t vsi_handle);
merx_sched_tree_node* merx_sched_agg_node(merx_hw* hw, merx_sched_tree_node* tc_node, uint32_t agg_id);
bool merx_sched_has_leaf(merx_sched_tree_node* node);
merx_sched_tree_node* merx_sched_get_free_qparent(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t owner);
bool merx_sched_verify_subtree(merx_hw* hw, merx_sched_tree_node* node);

// Layers derived from the layer count and the entry layer.
uint8_t merx_sched_vsi_layer(merx_hw* hw);
uint8_t merx_sched_agg_layer(merx_hw* hw);
uint8_t merx_sched_qgrp_layer(merx_hw* hw);
uint8_t merx_sched_leaf_layer(merx_hw* hw);

// ---- Tree changes -----------------------------------------------------------------------
int32_t merx_sched_add_node(merx_port_info* pi, uint8_t layer, const merx_sched_element* info);
int32_t merx_sched_add_layer_nodes(merx_port_info* pi, merx_sched_tree_node* tc_node, merx_sched_tree_node* parent,
                                   uint8_t layer, uint16_t count, uint32_t* first_teid, uint16_t* added);
int32_t merx_sched_delete_element(merx_hw* hw, merx_sched_tree_node* parent, uint32_t teid);
void merx_free_sched_node(merx_port_info* pi, merx_sched_tree_node* node);
int32_t merx_sched_suspend_element(merx_hw* hw, uint32_t teid, bool suspend);
int32_t merx_sched_cfg_vsi(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint16_t max_queues, uint8_t owner,
                           bool enable);
int32_t merx_rm_vsi_lan_cfg(merx_port_info* pi, uint16_t vsi_handle);

}  // extern "C"
