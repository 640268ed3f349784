// Profiles of the pipeline blocks and the VSI groups that carry them: a
// profile is a set of packet types and a field vector named by a 64-bit
// handle; VSIs with the same list of profiles share one VSI group, whose
// profiles own one TCAM entry per packet-type group.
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
