// Bandwidth of the 100-gigabit transmit scheduler's nodes: rate-limit profiles
// shared per layer, limits, weights and priorities, aggregators, and their
// replay after a reset; with the counters, the recovery test, the state replay
// and the debug dumps of the shared code. Its decisions: docs/family-100g.md.
#pragma once

#include <cstdint>

#include "merx_sched.h"

// Rate-limit types of the interfaces (a profile's own type is one less).
constexpr uint8_t MERX_RL_CIR = 1;
// With the one-less rule, this type 2 is profile type 1. CIR becomes 0 and shared becomes 2, so
// the two numberings overlap and a value alone does not tell which one it follows.
constexpr uint8_t MERX_RL_EIR = 2;
constexpr uint8_t MERX_RL_SHARED = 3;
// A bandwidth of all ones sets a limit back to its default.
constexpr uint32_t MERX_BW_DEFAULT = 0xFFFFFFFF;
// The range runs from 0.5 Mbit/s to 100 Gbit/s. MERX_BW_DEFAULT is 4294967295, far above the upper
// bound of 100000000, so no rate inside the range can be mistaken for the reset value.
constexpr uint32_t MERX_RL_MIN_KBPS = 500;
constexpr uint32_t MERX_RL_MAX_KBPS = 100000000;

// Flags of a saved bandwidth record.
constexpr uint32_t MERX_BW_SAVED_PRIORITY = 0x1;
// Each flag is its own bit, so one record can hold several settings at once: saved CIR and EIR
// limits together give 0x2 | 0x8 = 0xA.
constexpr uint32_t MERX_BW_SAVED_CIR = 0x2;
constexpr uint32_t MERX_BW_SAVED_CIR_WEIGHT = 0x4;
constexpr uint32_t MERX_BW_SAVED_EIR = 0x8;
constexpr uint32_t MERX_BW_SAVED_EIR_WEIGHT = 0x10;
constexpr uint32_t MERX_BW_SAVED_SHARED = 0x20;

// Kinds of node a TC limit names.
constexpr uint8_t MERX_SCHED_NODE_AGG = 2;
constexpr uint8_t MERX_SCHED_NODE_VSI = 3;
constexpr uint8_t MERX_SCHED_NODE_QUEUE_PARENT = 4;
constexpr uint8_t MERX_SCHED_NODE_QUEUE = 5;

constexpr uint32_t MERX_DFLT_AGG_ID = 0;
// Equal in value to MERX_SCHED_NODE_AGG but a separate numbering: this one goes with the 32-bit
// agg_type parameter, the other with the 8-bit kind.
constexpr uint32_t MERX_AGG_TYPE_AGG = 2;

// Recovery test and the per-VSI counter.
constexpr uint32_t MERX_GL_MNG_FWSM = 0xB6134;
constexpr uint32_t MERX_GLV_REPC_BASE = 0x295804;

extern "C" {

// ---- Node settings (no lock of their own) ---------------------------------------------
int32_t merx_sched_element_update(merx_hw* hw, merx_sched_tree_node* node, const merx_sched_element* info);
// The saved-record flags have a weight bit for CIR and for EIR but none for shared, so a shared
// weight has no flag of its own.
int32_t merx_sched_node_weight(merx_hw* hw, merx_sched_tree_node* node, uint8_t type, uint16_t weight);
int32_t merx_sched_node_profile(merx_hw* hw, merx_sched_tree_node* node, uint8_t type, uint16_t profile_id);
int32_t merx_sched_node_priority(merx_hw* hw, merx_sched_tree_node* node, uint8_t priority);
// The result is an unsigned 8-bit layer, so a negative status cannot come back through it as it
// can from the neighbouring calls.
uint8_t merx_rl_profile_layer(merx_port_info* pi, uint8_t type, uint8_t layer);
int32_t merx_sched_node_limit(merx_port_info* pi, merx_sched_tree_node* node, uint8_t type, uint32_t bw);
int32_t merx_sched_node_limit_default(merx_port_info* pi, merx_sched_tree_node* node, uint8_t type,
                                      uint8_t profile_layer);
int32_t merx_rl_profile_delete(merx_hw* hw, merx_rl_profile* profile);
// Takes the profile's own numbering, not the interface one: for a limit set with MERX_RL_EIR (2),
// profile_type is 1. Profiles are shared per layer, so other nodes may be using the same one.
int32_t merx_rl_profile_release(merx_port_info* pi, uint8_t layer, uint8_t profile_type, uint16_t profile_id);
void merx_rl_profile_sweep(merx_port_info* pi);

// ---- Per-object settings ---------------------------------------------------------------
int32_t merx_queue_limit(merx_port_info* pi, uint32_t q_teid, uint8_t type, uint32_t bw);
int32_t merx_queue_limit_default(merx_port_info* pi, uint32_t q_teid, uint8_t type);
// One count covers both arrays, so each needs at least that many entries, with q_teids[i] paired
// with priorities[i].
int32_t merx_queue_priority(merx_port_info* pi, uint16_t count, const uint32_t* q_teids, const uint8_t* priorities);
int32_t merx_tc_node_limit(merx_port_info* pi, uint8_t tc, uint8_t type, uint32_t bw);
int32_t merx_tc_node_limit_default(merx_port_info* pi, uint8_t tc, uint8_t type);
int32_t merx_tc_node_weight(merx_port_info* pi, uint8_t tc, uint8_t type, uint16_t weight);
// The meaning of id follows kind, and its 32 bits leave room for an aggregator id as well as a
// 16-bit VSI handle. Kind, tc and type are all uint8_t in a row, so swapping them still compiles.
int32_t merx_sched_tc_limit(merx_port_info* pi, uint32_t id, uint8_t kind, uint8_t tc, uint8_t type, uint32_t bw);
int32_t merx_agg_tc_limit(merx_port_info* pi, uint32_t agg_id, uint8_t tc, uint8_t type, uint32_t bw);
int32_t merx_agg_tc_limit_default(merx_port_info* pi, uint32_t agg_id, uint8_t tc, uint8_t type);
int32_t merx_agg_shared_limit(merx_port_info* pi, uint32_t agg_id, uint32_t bw);
int32_t merx_agg_shared_limit_default(merx_port_info* pi, uint32_t agg_id);
// No length is passed with weights, so the callee cannot check it; the caller must size the array
// to suit tc_bitmap.
int32_t merx_agg_weight(merx_port_info* pi, uint32_t agg_id, uint8_t tc_bitmap, uint8_t type, const uint16_t* weights);
int32_t merx_vsi_tc_limit(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t type, uint32_t bw);
int32_t merx_vsi_tc_limit_default(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t type);
int32_t merx_vsi_shared_limit(merx_port_info* pi, uint16_t vsi_handle, uint32_t bw);
int32_t merx_vsi_shared_limit_default(merx_port_info* pi, uint16_t vsi_handle);
int32_t merx_vsi_weight(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc_bitmap, uint8_t type,
                        const uint16_t* weights);
int32_t merx_vsi_slot_limits_default(merx_port_info* pi, uint16_t vsi_handle);
int32_t merx_agg_vsi_priority(merx_port_info* pi, uint32_t agg_id, uint16_t count, const uint16_t* vsi_handles,
                              const uint8_t* priorities, uint8_t tc);
int32_t merx_agg_limit_save(merx_port_info* pi, uint32_t agg_id, uint8_t tc, uint8_t type, uint32_t bw);
int32_t merx_vsi_limit_save(merx_port_info* pi, uint16_t vsi_handle, uint8_t tc, uint8_t type, uint32_t bw);

// ---- Aggregators -------------------------------------------------------------------------
int32_t merx_agg_configure(merx_port_info* pi, uint32_t agg_id, uint32_t agg_type, uint8_t tc_bitmap);
// The bitmap is 32 bits wide here but 8 in merx_agg_configure. Passing it on keeps the low eight
// bits only: 0x101 would arrive as 0x01.
int32_t merx_agg_setup(merx_port_info* pi, uint32_t agg_id, uint32_t agg_type, uint32_t tc_bitmap);
int32_t merx_agg_remove_tc(merx_port_info* pi, merx_agg_record* agg, uint8_t tc, bool free_vsi_entries);
int32_t merx_agg_remove(merx_port_info* pi, uint32_t agg_id);
int32_t merx_agg_assign_vsi(merx_port_info* pi, uint32_t agg_id, uint16_t vsi_handle, uint8_t tc_bitmap);
int32_t merx_agg_add_vsi(merx_port_info* pi, uint32_t agg_id, uint16_t vsi_handle, uint32_t tc_bitmap);
// The VSI handle comes before the aggregator id, the reverse of merx_agg_assign_vsi and
// merx_agg_add_vsi, and integer conversion lets a swap compile. The last argument is one TC
// number, not a bitmap: TC 3 is 3 here and 0x8 there.
int32_t merx_sched_vsi_to_agg(merx_port_info* pi, uint16_t vsi_handle, uint32_t agg_id, uint8_t tc);
merx_sched_tree_node* merx_sched_vsi_parent_with_room(merx_hw* hw, merx_sched_tree_node* node, uint16_t* counts);
bool merx_agg_in_use(merx_port_info* pi, merx_sched_tree_node* agg_node);
void merx_sched_tc_bitmap_present(merx_port_info* pi, uint32_t tc_bitmap, uint32_t* present);

// ---- Replay ----------------------------------------------------------------------------
int32_t merx_sched_node_replay(merx_hw* hw, merx_sched_tree_node* node, const merx_bw_saved* bw);
int32_t merx_queue_replay(merx_port_info* pi, const merx_q_ctx* q_ctx);
int32_t merx_agg_bw_replay(merx_hw* hw, merx_agg_record* agg);
// Returns nothing, so a caller cannot learn from the call that an aggregator failed to replay,
// unlike the status-returning replays around it.
void merx_sched_replay_agg(merx_hw* hw);
int32_t merx_sched_replay_tc_node_bw(merx_hw* hw);
int32_t merx_sched_replay_vsi_agg(merx_hw* hw, uint16_t vsi_handle);

// ---- Counters, recovery test, state replay, dumps (merx_debug_dump.cpp) --------------------
bool merx_fw_in_recovery(merx_hw* hw);
void merx_stat_delta32(merx_hw* hw, uint32_t reg, bool base_loaded, uint64_t* base, uint64_t* delta);
// The high register comes first, and both are plain uint32_t, so a swapped pair compiles
// unnoticed. Base and delta are the caller's storage and must outlive the call for the next
// reading to build on them.
void merx_stat_delta40(merx_hw* hw, uint32_t high_reg, uint32_t low_reg, bool base_loaded, uint64_t* base,
                       uint64_t* delta);
void merx_vsi_counter_collect(merx_hw* hw, uint16_t vsi_handle, bool collect, uint64_t* stats);
merx_port_info* merx_find_port_info(merx_hw* hw, uint8_t lport);
void merx_replay_finish(merx_hw* hw);
int32_t merx_replay_vsi_state(merx_hw* hw, uint16_t vsi_handle);
void merx_dump_sched_node(merx_hw* hw, merx_sched_tree_node* node);
void merx_dump_sched_tree(merx_port_info* pi);
// The only dump here that returns a status; the other three give the caller no sign of failure.
int32_t merx_dump_sched_topology(merx_port_info* pi);
void merx_dump_port_info(merx_port_info* pi);

}  // extern "C"
