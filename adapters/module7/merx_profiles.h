// Profiles of the pipeline blocks and the VSI groups that carry them: a
// profile is a set of packet types and a field vector named by a 64-bit
// handle; VSIs with the same list of profiles share one VSI group, whose
// profiles own one TCAM entry per packet-type group.
//
// `merx_add_prof` keeps up to eight packet types whole (0-1023, so a profile
// programs the types it was given) and reuses the profile ID of an equal field
// vector; a shared profile ID goes back only when the last profile map and the
// last TCAM entry using it are gone, so a remaining profile never holds an ID
// another may be handed. VSIs with the same profile list share a group; each
// profile of a group owns one TCAM entry per packet-type group, keyed by (PTG,
// VSIG in the block's key mode), and the priority pass leaves only the first
// profile's entry enabled for a PTG. A group made for a VSI that left a shared
// group is the one the priority pass orders (its list is the one that
// changed). A released TCAM entry is also freed in the local pool, so it is
// taken again. When a VSI leaves a group it was alone in for an existing
// group, the old group is removed before the VSI moves (a group without VSIs
// cannot be removed and would keep its entries). Each operation writes its
// changes in one update buffer at its end; a failure part-way frees them
// unwritten.
#pragma once

#include <cstdint>

#include "merx_pipe.h"

extern "C" {

int32_t merx_add_prof(merx_hw* hw, uint32_t block, uint64_t id, const uint8_t* ptypes, const merx_fv_word* es);
int32_t merx_remove_prof(merx_hw* hw, uint32_t block, uint64_t id);
int32_t merx_add_prof_to_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint64_t id);
int32_t merx_remove_prof_from_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint64_t id);
int32_t merx_add_prof_to_vsis(merx_hw* hw, uint32_t block, const uint16_t* vsis, uint32_t count, uint64_t id);
int32_t merx_remove_prof_from_vsis(merx_hw* hw, uint32_t block, const uint16_t* vsis, uint32_t count, uint64_t id);

int32_t merx_tcam_entry_write(merx_hw* hw, uint32_t block, uint16_t idx, uint8_t prof_id, uint8_t ptg, uint16_t vsig,
                              const uint8_t* upd, const uint8_t* dc, const uint8_t* nm);
int32_t merx_tcam_entry_enable(merx_hw* hw, uint32_t block, bool enable, uint16_t vsig, merx_group_tcam* tcam,
                               merx_list_head* chg);
int32_t merx_vsi_group_add_profile(merx_hw* hw, uint32_t block, uint16_t vsig, uint64_t id, merx_list_head* chg);
int32_t merx_group_profile_release_tcam(merx_hw* hw, uint32_t block, uint16_t vsig, merx_group_profile* prof,
                                        merx_list_head* chg);
int32_t merx_vsi_group_remove(merx_hw* hw, uint32_t block, uint16_t vsig, merx_list_head* chg);
int32_t merx_vsi_group_remove_profile(merx_hw* hw, uint32_t block, uint16_t vsig, uint64_t id, merx_list_head* chg);
int32_t merx_vsi_group_priorities(merx_hw* hw, uint32_t block, uint16_t vsig, merx_list_head* chg);
int32_t merx_vsi_group_from_list(merx_hw* hw, uint32_t block, uint16_t vsi, merx_list_head* lst,
                                 merx_list_head* chg);

}  // extern "C"
