// The software copy of the five pipeline blocks' tables (`merx_hw::blk`), built
// by `merx_pipe_tables_init` from the block-size table and the active package's
// sections: packet-type and VSI groups, the per-PF pools of profile IDs and
// TCAM entries, TCAM keys, the update sections that write recorded changes
// back, the switch field-vector search and the package's tunnel ports.
#pragma once

#include <cstdint>

#include "merx_type.h"

// Section types of the parser TCAM and of the switch block's field vectors.
constexpr uint32_t MERX_SID_PARSER_TCAM = 56;
constexpr uint32_t MERX_SID_SW_FIELD_VECTORS = 16;
constexpr uint32_t MERX_PARSER_TCAM_ENTRY_BYTES = 88;
constexpr uint32_t MERX_PARSER_TCAM_PER_SECTION = 47;
constexpr uint32_t MERX_PARSER_TCAM_KEY_BYTES = 40;
constexpr uint32_t MERX_SW_FV_BYTES = 96;
constexpr uint32_t MERX_PTYPE_COUNT = 1024;
constexpr uint32_t MERX_PTG_COUNT = 256;
constexpr uint32_t MERX_VSIG_COUNT = 768;
constexpr uint16_t MERX_VSIG_IDX_MASK = 0x1FFF;
constexpr unsigned MERX_VSIG_PF_SHIFT = 13;
constexpr uint32_t MERX_TCAM_KEY_BYTES = 5;

// A profile added to a block (the profile operations create them).
struct merx_profile_entry {
    merx_list_head list;
    uint64_t profile_cookie;
    uint32_t context;
    uint32_t context2;
    uint8_t prof_id;
    uint8_t ptg_cnt;
    uint16_t ptg[8];  // the packet types (0..1023), kept whole
};

struct merx_group_tcam {
    uint8_t ptg;
    uint8_t prof_id;
    uint16_t tcam_idx;
    uint8_t in_use;
};

// One profile of a VSIG's characteristic list.
struct merx_group_profile {
    merx_list_head list;
    uint64_t profile_cookie;
    uint8_t prof_id;
    uint8_t tcam_count;
    merx_group_tcam tcam[8];
};

enum merx_change_type : uint32_t {
    MERX_PTG_ES_ADD = 1,
    MERX_TCAM_ADD = 2,
    MERX_TCAM_REM = 3,
    MERX_VSIG_ADD = 4,
    MERX_VSIG_REM = 5,
    MERX_VSI_MOVE = 6,
};

struct merx_table_change {
    merx_list_head list;
    uint32_t type;
    uint8_t add_ptg;
    uint8_t add_tcam_idx;
    uint8_t add_prof;
    uint16_t ptype;
    uint8_t ptg;
    uint8_t prof_id;
    uint16_t vsi;
    uint16_t vsig;
    uint16_t orig_vsig;
    uint16_t tcam_idx;
    merx_prof_tcam_entry tcam;
};

// A switch field vector that holds every protocol asked for.
struct merx_sw_fv_node {
    merx_list_head list;
    uint16_t fv_idx;
    uint8_t* fv;  // 96 bytes inside the stored package
};

extern "C" {

// ---- Set-up and release ----
int32_t merx_pipe_tables_init(merx_hw* hw);
void merx_pipe_table_fill(merx_hw* hw, uint32_t block, uint32_t sid);
void merx_pipe_tables_free(merx_hw* hw);

// ---- Packet-type groups ----
int32_t merx_ptype_group_get(merx_hw* hw, uint32_t block, uint16_t ptype, uint8_t* ptg);
uint8_t merx_ptype_group_new(merx_hw* hw, uint32_t block);
void merx_ptype_group_release(merx_hw* hw, uint32_t block, uint8_t ptg);
int32_t merx_ptype_group_move(merx_hw* hw, uint32_t block, uint16_t ptype, uint8_t ptg);
int32_t merx_ptype_group_get_or_new(merx_hw* hw, uint32_t block, uint16_t ptype, uint8_t* ptg, uint8_t* is_new);

// ---- VSI groups ----
int32_t merx_vsi_group_get(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t* vsig);
uint16_t merx_vsi_group_new(merx_hw* hw, uint32_t block);
int32_t merx_vsi_group_release(merx_hw* hw, uint32_t block, uint16_t vsig);
int32_t merx_vsi_group_drop_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig);
int32_t merx_vsi_group_move(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig);
int32_t merx_vsi_group_find_same(merx_hw* hw, uint32_t block, merx_list_head* chs, uint16_t* vsig);
int32_t merx_vsi_group_copy_profiles(merx_hw* hw, uint32_t block, uint16_t vsig, merx_list_head* list);
int32_t merx_vsi_move_recorded(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig, merx_list_head* chg);

// ---- Pools of profile IDs and TCAM entries ----
int32_t merx_pool_type_to_block(uint16_t res_type, uint32_t* block, bool* is_tcam);
int32_t merx_pool_take_index(merx_hw* hw, uint16_t res_type, uint16_t* index);
int32_t merx_pool_release_profile_id(merx_hw* hw, uint32_t block, uint8_t prof_id);

// ---- Field vectors and profile maps ----
int32_t merx_field_vector_word(merx_hw* hw, uint32_t block, uint8_t prof_id, uint16_t word, uint8_t* prot_id,
                               uint16_t* off);
merx_profile_entry* merx_find_prof_map(merx_hw* hw, uint32_t block, uint64_t id);
merx_profile_entry* merx_profile_entry_lookup(merx_hw* hw, uint32_t block, uint64_t id);
void merx_profile_context_set(merx_hw* hw, uint32_t block, uint64_t id, uint32_t context, uint32_t context2);
void merx_profile_context_get(merx_hw* hw, uint32_t block, uint64_t id, uint32_t* context, uint32_t* context2);
int32_t merx_get_sw_fv_list(merx_hw* hw, const uint8_t* prot_ids, uint16_t count, merx_list_head* list);
void merx_sw_fv_list_free(merx_list_head* list);

// ---- TCAM keys ----
int32_t merx_tcam_key_encode(uint8_t* key, uint16_t size, const uint8_t* val, const uint8_t* upd,
                             const uint8_t* dc, const uint8_t* nm, uint16_t off, uint16_t len);

// ---- Writing to the device ----
int32_t merx_pipe_changes_write(merx_hw* hw, uint32_t block, merx_list_head* chg);
int32_t merx_vsi_move_write(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig);
int32_t merx_write_changed_vsi_map(merx_hw* hw, uint32_t block);
int32_t merx_write_ptype_map(merx_hw* hw, uint32_t block);

// ---- Tunnel ports ----
void merx_tunnel_table_init(merx_hw* hw, void* seg);
bool merx_tunnel_port_in_use(merx_hw* hw, uint16_t port, uint16_t* index);
int32_t merx_tunnel_port_set(merx_hw* hw, uint32_t kind, uint16_t port);
int32_t merx_tunnel_port_clear(merx_hw* hw, uint16_t port, bool all);
int32_t merx_replay_tunnels(merx_hw* hw);
// The parser TCAM section's entry handler (entries bounded by the section's size).
void* merx_parser_tcam_handler(uint32_t sect_type, void* section, uint16_t sect_size, uint32_t index,
                               uint32_t* offset);

}  // extern "C"
