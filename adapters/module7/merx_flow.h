// Flow segments, flow entries and RSS configurations: the headers and fields a
// flow profile matches in a packet's outer and inner headers, and the profiles
// of the RSS block that VSIs hashing alike share (the profiles themselves:
// merx_profiles.cpp). Its decisions: docs/family-100g.md.
#pragma once

#include <cstdint>

#include "merx_type.h"

// Header bits of a segment.
constexpr uint32_t MERX_FLOW_HDR_ETH = 0x001;
constexpr uint32_t MERX_FLOW_HDR_VLAN = 0x002;
constexpr uint32_t MERX_FLOW_HDR_IPV4 = 0x004;
constexpr uint32_t MERX_FLOW_HDR_IPV6 = 0x008;
constexpr uint32_t MERX_FLOW_HDR_ARP = 0x010;
constexpr uint32_t MERX_FLOW_HDR_ICMP = 0x020;
constexpr uint32_t MERX_FLOW_HDR_TCP = 0x040;
constexpr uint32_t MERX_FLOW_HDR_UDP = 0x080;
constexpr uint32_t MERX_FLOW_HDR_SCTP = 0x100;
constexpr uint32_t MERX_FLOW_HDR_BIT9 = 0x200;

constexpr uint32_t MERX_FLOW_FIELD_COUNT = 27;
constexpr uint32_t MERX_FLOW_RAW_MAX = 2;
constexpr uint16_t MERX_FLOW_FLD_OFF_INVAL = 0xFFFF;

enum merx_flow_fld_match_type : uint32_t {
    MERX_FLOW_FLD_TYPE_REG = 0,
    MERX_FLOW_FLD_TYPE_RANGE = 1,
    MERX_FLOW_FLD_TYPE_PREFIX = 2,
    MERX_FLOW_FLD_TYPE_SIZE = 3,
};

struct merx_flow_fld_xtrct {
    uint8_t prot_id;
    uint8_t off;   // in bytes
    uint8_t idx;   // extraction-word index
    uint8_t disp;  // in bits
};

struct merx_flow_field {
    uint32_t type;
    uint16_t val;
    uint16_t mask;
    uint16_t last;  // prefix size for prefix fields, length for raw fields
    uint16_t entry_val;
    uint16_t entry_mask;
    uint16_t entry_last;
    merx_flow_fld_xtrct xtrct;
};

struct merx_flow_seg_fld_raw {
    uint16_t off;  // in the packet
    merx_flow_field info;
};

struct merx_flow_segment {
    uint32_t hdrs;
    uint64_t match;
    uint64_t range;
    merx_flow_field fields[MERX_FLOW_FIELD_COUNT];
    uint8_t raws_cnt;
    merx_flow_seg_fld_raw raws[MERX_FLOW_RAW_MAX];
};

constexpr uint32_t MERX_FLOW_VSI_WORDS = 768 / 64;

// A flow profile of a block: its segments, the VSIs attached, its entries.
struct merx_flow_profile {
    merx_list_head l_entry;  // in the block's profile list
    uint64_t id;
    uint32_t dir;
    merx_lock entries_lock;
    merx_list_head entries;
    uint8_t segs_cnt;
    merx_flow_segment segs[2];
    uint64_t vsis[MERX_FLOW_VSI_WORDS];
    void* acts;  // a copy of the caller's actions, 8 bytes each
    uint8_t acts_cnt;
};

extern "C" {

void merx_flow_set_field(merx_flow_segment* seg, uint32_t fld, uint16_t val_loc, uint16_t mask_loc,
                         uint16_t last_loc, bool range);
void merx_flow_set_field_prefix(merx_flow_segment* seg, uint32_t fld, uint16_t val_loc, uint16_t pref_loc,
                                uint8_t pref_sz);
void merx_flow_add_raw_field(merx_flow_segment* seg, uint16_t off, uint8_t len, uint16_t val_loc,
                             uint16_t mask_loc);
int32_t merx_flow_set_rss_segment(merx_flow_segment* seg, uint64_t hash_fields, uint32_t hdrs);

// A block's flow tables: null for a block past the device's or one whose
// tables are not loaded, neither of which has flow support.
merx_pipe_block* merx_flow_block(merx_hw* hw, uint32_t block);
int32_t merx_flow_add_profile(merx_hw* hw, uint32_t block, uint32_t dir, uint64_t prof_id,
                              const merx_flow_segment* segs, uint8_t segs_cnt, const void* acts, uint8_t acts_cnt,
                              merx_flow_profile** prof);
int32_t merx_flow_remove_profile(merx_hw* hw, uint32_t block, merx_flow_profile* prof);
int32_t merx_flow_remove_profile_by_id(merx_hw* hw, uint32_t block, uint64_t prof_id);
merx_flow_profile* merx_flow_find_profile_by_conditions(merx_hw* hw, uint32_t block, uint32_t dir,
                                                        const merx_flow_segment* segs, uint8_t segs_cnt,
                                                        uint16_t vsi_handle, uint32_t conds);
uint64_t merx_flow_find_profile(merx_hw* hw, uint32_t block, uint32_t dir, const merx_flow_segment* segs,
                                uint8_t segs_cnt);
int32_t merx_flow_attach_vsi(merx_hw* hw, uint32_t block, merx_flow_profile* prof, uint16_t vsi_handle);
int32_t merx_flow_detach_vsi(merx_hw* hw, merx_flow_profile* prof, uint16_t vsi_handle);
bool merx_flow_first_vsi(const uint64_t* vsis, uint16_t* index);
int32_t merx_flow_get_hw_profile(merx_hw* hw, uint32_t block, uint64_t prof_id, uint8_t* hw_prof);

}  // extern "C"

// ---- Flow entries and RSS configurations (merx_flow.cpp) ----

// An entry on a flow profile, handed to callers by its address.
struct merx_flow_entry {
    merx_list_head l_entry;  // in the profile's entry list
    uint64_t id;
    uint16_t vsi_handle;
    uint32_t priority;
    merx_flow_profile* prof;
    void* entry;  // the entry data (the caller's is checked, never kept)
    uint8_t acts_cnt;
    void* acts;
};

// One RSS configuration of a VSI, kept so that it can be replayed.
struct merx_rss_config {
    merx_list_head l_entry;  // in the VSI context's RSS list
    uint64_t hashed_flds;
    uint32_t packet_hdr;
};

// The RSS block and the second block that takes flow entries.
constexpr uint32_t MERX_FLOW_BLK_RSS = 3;
constexpr uint32_t MERX_FLOW_BLK_FD = 2;
constexpr uint32_t MERX_FLOW_RX = 2;  // the direction of RSS profiles

// Lookup conditions of merx_flow_find_profile_by_conditions.
constexpr uint32_t MERX_FLOW_FIND_MATCH_FLDS = 1;
constexpr uint32_t MERX_FLOW_FIND_VSI_ATTACHED = 2;
constexpr uint32_t MERX_FLOW_FIND_ANY_DIR = 4;

// Hash-field sets the flow-type flags choose.
constexpr uint64_t MERX_FLOW_HASH_IPV4 = 0x300;
constexpr uint64_t MERX_FLOW_HASH_IPV6 = 0xC00;
constexpr uint64_t MERX_FLOW_HASH_TCP_PORTS = 0x3000;
constexpr uint64_t MERX_FLOW_HASH_UDP_PORTS = 0xC000;
constexpr uint64_t MERX_FLOW_HASH_SCTP_PORTS = 0x30000;

extern "C" {

int32_t merx_flow_add_entry(merx_hw* hw, uint32_t block, uint64_t prof_id, uint64_t entry_id, uint16_t vsi_handle,
                            uint32_t prio, void* data, const void* acts, uint8_t acts_cnt, uint64_t* entry_h);
int32_t merx_flow_free_entry(merx_flow_entry* entry);
int32_t merx_flow_rem_entry(merx_hw* hw, uint64_t entry_h);
merx_flow_entry* merx_flow_find_entry(merx_hw* hw, uint32_t block, uint64_t entry_id);

int32_t merx_flow_add_rss_config(merx_hw* hw, uint16_t vsi_handle, uint64_t hashed_flds, uint32_t addl_hdrs);
int32_t merx_flow_add_rss_config_locked(merx_hw* hw, uint16_t vsi_handle, uint64_t hashed_flds, uint32_t addl_hdrs);
int32_t merx_flow_remove_rss_config(merx_hw* hw, uint16_t vsi_handle, uint64_t hashed_flds, uint32_t addl_hdrs);
int32_t merx_flow_remove_vsi_rss_config(merx_hw* hw, uint16_t vsi_handle);
int32_t merx_flow_replay_rss_config(merx_hw* hw, uint16_t vsi_handle);
int32_t merx_flow_add_rss_config_by_flags(merx_hw* hw, uint16_t vsi_handle, uint64_t flags);
uint64_t merx_flow_get_rss_hash_fields(merx_hw* hw, uint16_t vsi_handle, uint32_t hdrs);
int32_t merx_flow_rss_list_add(merx_hw* hw, uint16_t vsi_handle, const merx_flow_profile* prof);
void merx_flow_rss_list_remove(merx_hw* hw, uint16_t vsi_handle, const merx_flow_profile* prof);
void merx_rem_vsi_flow_cfg_list(merx_hw* hw, uint16_t vsi_handle);

}  // extern "C"
// ---- end of flow entries and RSS configurations ----
