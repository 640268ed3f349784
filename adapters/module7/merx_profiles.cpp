// Profiles and VSI groups on the pipeline blocks' software tables. Every
// operation collects its changes as records and writes them to the device
// in one update buffer at its end; a failure part-way frees the records
// unwritten, so the device keeps its previous state for them.
//
// A profile ID is shared by every profile with the same field vector; it is
// given back only with the last profile that uses it, so a profile that
// stays never holds an ID another profile may be handed.
#include <cstring>

#include "merx_pipe.h"
#include "merx_profiles.h"
#include "merx_shared.h"
#include "vek_os.h"

namespace {

constexpr uint16_t kProfIdTypeBase = 72;
constexpr uint16_t kProfTcamTypeBase = 73;
constexpr uint64_t kProfDbgPkg = 0x10000;
constexpr uint16_t kProfNoTcam = 0xFFFF;

// The masks of a TCAM entry: update, don't-care, never-match.
constexpr uint8_t kProfGroupUpd[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kProfGroupDc[5] = {0xFF, 0xFF, 0x00, 0x00, 0x00};
constexpr uint8_t kProfZero[5] = {0, 0, 0, 0, 0};
constexpr uint8_t kProfReleaseDc[5] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kProfBit0[5] = {0x01, 0, 0, 0, 0};

merx_pipe_block* ProfBlock(merx_hw* hw, uint32_t block) {
    if (hw == nullptr || block >= MERX_PIPE_BLOCKS || hw->blk[block].xlt1.ptypes == nullptr) return nullptr;
    return &hw->blk[block];
}

uint16_t ProfIdType(uint32_t block) { return static_cast<uint16_t>(kProfIdTypeBase + 8 * block); }
uint16_t ProfTcamType(uint32_t block) { return static_cast<uint16_t>(kProfTcamTypeBase + 8 * block); }

void* ProfZeroed(size_t bytes) {
    void* at = VEK_ALLOCATE(bytes);
    if (at != nullptr) std::memset(at, 0, bytes);
    return at;
}

void ProfFreeList(merx_list_head* head) {
    if (head->next == nullptr) return;
    while (!merx_list_empty(head)) VEK_FREE(merx_list_del(head->next));
}

merx_vsig_entry* ProfGroup(merx_pipe_block* b, uint16_t vsig) {
    const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
    return idx < MERX_VSIG_COUNT ? &b->xlt2.vsig_tbl[idx] : nullptr;
}

merx_group_profile* ProfInList(merx_list_head* head, uint64_t id) {
    if (head->next == nullptr) return nullptr;
    for (merx_list_head* at = head->next; at != head; at = at->next) {
        auto* entry = reinterpret_cast<merx_group_profile*>(at);
        if (entry->profile_cookie == id) return entry;
    }
    return nullptr;
}

bool ProfGroupHas(merx_pipe_block* b, uint16_t vsig, uint64_t id) {
    merx_vsig_entry* group = ProfGroup(b, vsig);
    return group != nullptr && group->in_use && ProfInList(&group->prop_lst, id) != nullptr;
}

bool ProfOnlyVsi(merx_pipe_block* b, uint16_t vsig, uint16_t vsi) {
    merx_vsig_entry* group = ProfGroup(b, vsig);
    return group != nullptr && group->first == &b->xlt2.vsis[vsi] && group->first->next == nullptr;
}

// Gives a profile ID back when no profile map and no TCAM entry uses it.
int32_t ProfIdDrop(merx_hw* hw, uint32_t block, uint8_t prof_id) {
    merx_pipe_block* b = &hw->blk[block];
    if (prof_id >= b->es.count || !b->es.written[prof_id] || b->es.ref_count[prof_id] != 0) return MERX_SUCCESS;
    for (merx_list_head* at = b->es.prof_map.next; at != &b->es.prof_map; at = at->next) {
        if (reinterpret_cast<merx_profile_entry*>(at)->prof_id == prof_id) return MERX_SUCCESS;
    }
    return merx_pool_release_profile_id(hw, block, prof_id);
}

merx_table_change* ProfChange(uint32_t type) {
    auto* change = static_cast<merx_table_change*>(ProfZeroed(sizeof(merx_table_change)));
    if (change != nullptr) change->type = type;
    return change;
}

// Writes the changes and frees them whatever the outcome.
int32_t ProfWrite(merx_hw* hw, uint32_t block, merx_list_head* chg, int32_t status) {
    if (status == MERX_SUCCESS) status = merx_pipe_changes_write(hw, block, chg);
    ProfFreeList(chg);
    return status;
}

}  // namespace

extern "C" {

// ---- TCAM entries -----------------------------------------------------------------------------

int32_t merx_tcam_entry_write(merx_hw* hw, uint32_t block, uint16_t idx, uint8_t prof_id, uint8_t ptg, uint16_t vsig,
                              const uint8_t* upd, const uint8_t* dc, const uint8_t* nm) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || idx >= b->prof.count) return MERX_ERR_INVALID_PARAM;
    uint16_t keyed = vsig;
    switch (b->prof.cdid_bits) {
    case 0:
        break;
    case 2:
        keyed = static_cast<uint16_t>((vsig & 0x3FFF) | 0x4000);
        break;
    case 4:
        keyed = static_cast<uint16_t>((vsig & 0x0FFF) | 0x1000);
        break;
    case 8:
        keyed = static_cast<uint16_t>(vsig & 0xFF);
        break;
    default:
        merx_debug_print(hw, kProfDbgPkg, "Error in profile config\n");
        break;
    }
    const uint8_t input[MERX_TCAM_KEY_BYTES] = {0, 0, ptg, static_cast<uint8_t>(keyed),
                                                static_cast<uint8_t>(keyed >> 8)};
    merx_prof_tcam_entry& entry = b->prof.t[idx];
    const int32_t status = merx_tcam_key_encode(entry.key, 2 * MERX_TCAM_KEY_BYTES, input, upd, dc, nm, 0,
                                                MERX_TCAM_KEY_BYTES);
    if (status != MERX_SUCCESS) return status;
    entry.addr[0] = static_cast<uint8_t>(idx);
    entry.addr[1] = static_cast<uint8_t>(idx >> 8);
    entry.prof_id = prof_id;
    return MERX_SUCCESS;
}

int32_t merx_tcam_entry_enable(merx_hw* hw, uint32_t block, bool enable, uint16_t vsig, merx_group_tcam* tcam,
                               merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || tcam == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_table_change* change = ProfChange(MERX_TCAM_ADD);
    if (change == nullptr) return MERX_ERR_NO_MEMORY;
    const int32_t status = merx_tcam_entry_write(hw, block, tcam->tcam_idx, tcam->prof_id, tcam->ptg, vsig,
                                                 kProfBit0, enable ? kProfBit0 : kProfZero,
                                                 enable ? kProfZero : kProfBit0);
    if (status != MERX_SUCCESS) {
        VEK_FREE(change);
        return status;
    }
    tcam->in_use = enable ? 1 : 0;
    change->add_tcam_idx = 1;
    change->prof_id = tcam->prof_id;
    change->ptg = tcam->ptg;
    change->tcam_idx = tcam->tcam_idx;
    change->tcam = b->prof.t[tcam->tcam_idx];
    merx_list_add_tail(&change->list, chg);
    return MERX_SUCCESS;
}

// ---- Profiles ---------------------------------------------------------------------------------

int32_t merx_add_prof(merx_hw* hw, uint32_t block, uint64_t id, const uint8_t* ptypes, const merx_fv_word* es) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || ptypes == nullptr) return MERX_ERR_INVALID_PARAM;
    const size_t fv_bytes = sizeof(merx_fv_word) * b->es.fvw;
    uint16_t prof_id = 0;
    bool found = false;
    if (es != nullptr) {
        for (uint16_t i = 0; i < b->es.count && !found; ++i) {
            if (std::memcmp(&b->es.t[uint32_t(i) * b->es.fvw], es, fv_bytes) != 0) continue;
            prof_id = i;
            found = true;
        }
    }
    if (!found) {
        const int32_t status = merx_pool_take_index(hw, ProfIdType(block), &prof_id);
        if (status != MERX_SUCCESS) return status;
        merx_fv_word* slot = &b->es.t[uint32_t(prof_id) * b->es.fvw];
        if (es != nullptr) std::memcpy(slot, es, fv_bytes);
        else std::memset(slot, 0, fv_bytes);
    }
    auto* map = static_cast<merx_profile_entry*>(ProfZeroed(sizeof(merx_profile_entry)));
    if (map == nullptr) {
        if (!found) (void)ProfIdDrop(hw, block, static_cast<uint8_t>(prof_id));
        return MERX_ERR_NO_MEMORY;
    }
    map->profile_cookie = id;
    map->prof_id = static_cast<uint8_t>(prof_id);
    for (uint32_t byte = 0; byte < MERX_PTYPE_COUNT / 8 && map->ptg_cnt < 8; ++byte) {
        for (uint32_t bit = 0; bit < 8 && map->ptg_cnt < 8; ++bit) {
            if ((ptypes[byte] & (1u << bit)) == 0) continue;
            map->ptg[map->ptg_cnt++] = static_cast<uint16_t>(8 * byte + bit);
        }
    }
    merx_list_add_tail(&map->list, &b->es.prof_map);
    return MERX_SUCCESS;
}

int32_t merx_remove_prof(merx_hw* hw, uint32_t block, uint64_t id) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    if (map == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    // Out of the list while the groups are emptied, so that the profile ID
    // goes back once nothing else holds it.
    merx_list_del(&map->list);
    merx_list_head chg;
    merx_init_list_head(&chg);
    int32_t status = MERX_SUCCESS;
    for (uint16_t idx = 1; idx < MERX_VSIG_COUNT && status == MERX_SUCCESS; ++idx) {
        merx_vsig_entry& group = b->xlt2.vsig_tbl[idx];
        if (!group.in_use) continue;
        const uint16_t vsig = static_cast<uint16_t>(idx | (hw->pf_number << MERX_VSIG_PF_SHIFT));
        if (ProfInList(&group.prop_lst, id) == nullptr) {
            merx_debug_print(hw, MERX_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
            continue;
        }
        status = merx_vsi_group_remove_profile(hw, block, vsig, id, &chg);
    }
    status = ProfWrite(hw, block, &chg, status);
    if (status == MERX_SUCCESS) status = ProfIdDrop(hw, block, map->prof_id);
    if (status != MERX_SUCCESS) {
        merx_list_add_tail(&map->list, &b->es.prof_map);
        return status;
    }
    VEK_FREE(map);
    return MERX_SUCCESS;
}

// ---- VSI groups -------------------------------------------------------------------------------

int32_t merx_vsi_group_add_profile(merx_hw* hw, uint32_t block, uint16_t vsig, uint64_t id, merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    merx_vsig_entry* group = b != nullptr ? ProfGroup(b, vsig) : nullptr;
    if (group == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    if (map == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    if (ProfInList(&group->prop_lst, id) != nullptr) return MERX_ERR_ALREADY_EXISTS;
    merx_debug_print(hw, MERX_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
    auto* entry = static_cast<merx_group_profile*>(ProfZeroed(sizeof(merx_group_profile)));
    if (entry == nullptr) return MERX_ERR_NO_MEMORY;
    entry->profile_cookie = id;
    entry->prof_id = map->prof_id;
    entry->tcam_count = map->ptg_cnt;
    for (uint8_t i = 0; i < map->ptg_cnt; ++i) {
        uint8_t ptg = 0;
        uint16_t tcam_idx = 0;
        merx_table_change* change = nullptr;
        bool ok = merx_ptype_group_get_or_new(hw, block, map->ptg[i], &ptg, nullptr) == MERX_SUCCESS;
        if (ok) ok = (change = ProfChange(MERX_TCAM_ADD)) != nullptr;
        if (ok) ok = merx_pool_take_index(hw, ProfTcamType(block), &tcam_idx) == MERX_SUCCESS;
        if (ok) {
            entry->tcam[i] = {ptg, map->prof_id, tcam_idx, 1};
            ok = merx_tcam_entry_write(hw, block, tcam_idx, map->prof_id, ptg, vsig, kProfGroupUpd, kProfGroupDc,
                                       kProfZero) == MERX_SUCCESS;
        }
        if (!ok) {
            VEK_FREE(change);
            VEK_FREE(entry);
            return MERX_ERR_NO_MEMORY;
        }
        change->add_tcam_idx = 1;
        change->prof_id = map->prof_id;
        change->ptg = ptg;
        change->vsig = vsig;
        change->tcam_idx = tcam_idx;
        change->tcam = b->prof.t[tcam_idx];
        ++b->es.ref_count[map->prof_id];
        merx_list_add_tail(&change->list, chg);
    }
    merx_list_add_tail(&entry->list, &group->prop_lst);
    return MERX_SUCCESS;
}

// The released TCAM index is also marked free in the local pool, so that
// it can be taken again.
int32_t merx_group_profile_release_tcam(merx_hw* hw, uint32_t block, uint16_t vsig, merx_group_profile* prof,
                                        merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || prof == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint8_t i = 0; i < prof->tcam_count && i < 8; ++i) {
        merx_group_tcam& rec = prof->tcam[i];
        if (rec.tcam_idx >= b->prof.count) continue;  // never given an entry
        merx_table_change* change = ProfChange(MERX_TCAM_REM);
        if (change == nullptr) return MERX_ERR_NO_MEMORY;
        change->vsig = vsig;
        change->prof_id = rec.prof_id;
        change->ptg = rec.ptg;
        change->tcam_idx = rec.tcam_idx;
        change->tcam = b->prof.t[rec.tcam_idx];
        rec.in_use = 0;
        const int32_t status = merx_tcam_entry_write(hw, block, rec.tcam_idx, 0, 0, 0, kProfGroupUpd, kProfReleaseDc,
                                                     kProfBit0);
        if (status != MERX_SUCCESS) {
            merx_list_add_tail(&change->list, chg);
            return MERX_ERR_NO_MEMORY;
        }
        const uint16_t index = rec.tcam_idx;
        (void)merx_free_hw_res(hw, ProfTcamType(block), 1, &index);
        b->prof.tcam_used[index] = 0;
        if (b->es.ref_count[rec.prof_id] != 0 && --b->es.ref_count[rec.prof_id] == 0)
            (void)ProfIdDrop(hw, block, rec.prof_id);
        merx_list_add_tail(&change->list, chg);
    }
    return MERX_SUCCESS;
}

int32_t merx_vsi_group_remove(merx_hw* hw, uint32_t block, uint16_t vsig, merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    merx_vsig_entry* group = b != nullptr ? ProfGroup(b, vsig) : nullptr;
    if (group == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    if (!group->in_use) return MERX_ERR_DOES_NOT_EXIST;
    while (!merx_list_empty(&group->prop_lst)) {
        auto* entry = reinterpret_cast<merx_group_profile*>(group->prop_lst.next);
        if (merx_group_profile_release_tcam(hw, block, vsig, entry, chg) != MERX_SUCCESS) return MERX_ERR_NO_MEMORY;
        VEK_FREE(merx_list_del(&entry->list));
    }
    if (group->first == nullptr) return MERX_ERR_CFG;
    for (merx_vsig_vsi* v = group->first; v != nullptr; v = v->next) {
        merx_table_change* change = ProfChange(MERX_VSIG_REM);
        if (change == nullptr) return MERX_ERR_NO_MEMORY;
        change->vsi = static_cast<uint16_t>(v - b->xlt2.vsis);
        change->orig_vsig = vsig;
        change->vsig = 0;
        merx_list_add_tail(&change->list, chg);
    }
    return merx_vsi_group_release(hw, block, vsig);
}

int32_t merx_vsi_group_remove_profile(merx_hw* hw, uint32_t block, uint16_t vsig, uint64_t id, merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    merx_vsig_entry* group = b != nullptr ? ProfGroup(b, vsig) : nullptr;
    if (group == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_group_profile* entry = group->in_use ? ProfInList(&group->prop_lst, id) : nullptr;
    if (entry == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    if (group->prop_lst.next == &entry->list && entry->list.next == &group->prop_lst)
        return merx_vsi_group_remove(hw, block, vsig, chg);
    const int32_t status = merx_group_profile_release_tcam(hw, block, vsig, entry, chg);
    if (status != MERX_SUCCESS) return status;
    VEK_FREE(merx_list_del(&entry->list));
    return MERX_SUCCESS;
}

// For each packet-type group only the first profile of the group's list
// (its highest priority) keeps its entry enabled.
int32_t merx_vsi_group_priorities(merx_hw* hw, uint32_t block, uint16_t vsig, merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    merx_vsig_entry* group = b != nullptr ? ProfGroup(b, vsig) : nullptr;
    if (group == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    uint8_t seen[MERX_PTG_COUNT / 8] = {};
    if (group->prop_lst.next == nullptr) return MERX_SUCCESS;
    for (merx_list_head* at = group->prop_lst.next; at != &group->prop_lst; at = at->next) {
        auto* entry = reinterpret_cast<merx_group_profile*>(at);
        for (uint8_t i = 0; i < entry->tcam_count && i < 8; ++i) {
            merx_group_tcam& rec = entry->tcam[i];
            const bool was_seen = (seen[rec.ptg / 8] & (1u << (rec.ptg % 8))) != 0;
            int32_t status = MERX_SUCCESS;
            if (!was_seen && !rec.in_use) status = merx_tcam_entry_enable(hw, block, true, vsig, &rec, chg);
            else if (was_seen && rec.in_use) status = merx_tcam_entry_enable(hw, block, false, vsig, &rec, chg);
            if (status != MERX_SUCCESS) return status;
            seen[rec.ptg / 8] = static_cast<uint8_t>(seen[rec.ptg / 8] | (1u << (rec.ptg % 8)));
        }
    }
    return MERX_SUCCESS;
}

int32_t merx_vsi_group_from_list(merx_hw* hw, uint32_t block, uint16_t vsi, merx_list_head* lst,
                                 merx_list_head* chg) {
    if (lst == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    const uint16_t vsig = merx_vsi_group_new(hw, block);
    if (vsig == 0) return MERX_ERR_HW_TABLE;
    int32_t status = merx_vsi_move_recorded(hw, block, vsi, vsig, chg);
    for (merx_list_head* at = lst->next; at != lst && status == MERX_SUCCESS; at = at->next) {
        status = merx_vsi_group_add_profile(hw, block, vsig,
                                            reinterpret_cast<merx_group_profile*>(at)->profile_cookie, chg);
    }
    return status;
}

// ---- Attaching and detaching --------------------------------------------------------------------

int32_t merx_add_prof_to_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint64_t id) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || vsi >= MERX_VSIG_COUNT) return MERX_ERR_INVALID_PARAM;
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    if (map == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    merx_list_head chg;
    merx_init_list_head(&chg);
    uint8_t ptgs[8] = {};
    for (uint8_t i = 0; i < map->ptg_cnt; ++i) {
        uint8_t is_new = 0;
        if (merx_ptype_group_get_or_new(hw, block, map->ptg[i], &ptgs[i], &is_new) != MERX_SUCCESS)
            return ProfWrite(hw, block, &chg, MERX_ERR_NO_MEMORY);
        const bool new_prof = b->es.ref_count[map->prof_id] == 0;
        if (!is_new && !new_prof) continue;
        merx_table_change* change = ProfChange(MERX_PTG_ES_ADD);
        if (change == nullptr) return ProfWrite(hw, block, &chg, MERX_ERR_NO_MEMORY);
        change->ptype = map->ptg[i];
        change->ptg = ptgs[i];
        change->add_ptg = is_new;
        change->add_prof = new_prof ? 1 : 0;
        change->prof_id = map->prof_id;
        merx_list_add_tail(&change->list, &chg);
    }
    uint16_t vsig = 0;
    if (merx_vsi_group_get(hw, block, vsi, &vsig) != MERX_SUCCESS) vsig = 0;
    int32_t status = MERX_SUCCESS;
    if ((vsig & MERX_VSIG_IDX_MASK) == 0) {
        merx_list_head one;
        merx_init_list_head(&one);
        merx_group_profile probe = {};
        probe.profile_cookie = id;
        merx_list_add_tail(&probe.list, &one);
        uint16_t same = 0;
        const bool found = merx_vsi_group_find_same(hw, block, &one, &same) == MERX_SUCCESS;
        merx_list_del(&probe.list);
        if (found) return ProfWrite(hw, block, &chg, merx_vsi_move_recorded(hw, block, vsi, same, &chg));
        merx_table_change* change = ProfChange(MERX_VSIG_ADD);
        if (change == nullptr) return ProfWrite(hw, block, &chg, MERX_ERR_NO_MEMORY);
        const uint16_t fresh = merx_vsi_group_new(hw, block);
        if (fresh == 0) {
            VEK_FREE(change);
            return ProfWrite(hw, block, &chg, MERX_ERR_HW_TABLE);
        }
        status = merx_vsi_move_recorded(hw, block, vsi, fresh, &chg);
        if (status == MERX_SUCCESS) status = merx_vsi_group_add_profile(hw, block, fresh, id, &chg);
        if (status != MERX_SUCCESS) {
            VEK_FREE(change);
            return ProfWrite(hw, block, &chg, status);
        }
        change->vsi = vsi;
        change->vsig = fresh;
        change->orig_vsig = 0;
        merx_list_add_tail(&change->list, &chg);
        return ProfWrite(hw, block, &chg, MERX_SUCCESS);
    }
    if (ProfGroupHas(b, vsig, id)) return ProfWrite(hw, block, &chg, MERX_ERR_ALREADY_EXISTS);
    merx_debug_print(hw, MERX_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
    merx_vsig_entry* group = ProfGroup(b, vsig);
    if (group == nullptr || !group->in_use) return ProfWrite(hw, block, &chg, MERX_ERR_DOES_NOT_EXIST);
    const bool only = ProfOnlyVsi(b, vsig, vsi);
    merx_list_head copy;
    merx_init_list_head(&copy);
    status = merx_vsi_group_copy_profiles(hw, block, vsig, &copy);
    auto* added = status == MERX_SUCCESS
                      ? static_cast<merx_group_profile*>(ProfZeroed(sizeof(merx_group_profile)))
                      : nullptr;
    if (status == MERX_SUCCESS && added == nullptr) status = MERX_ERR_NO_MEMORY;
    if (status == MERX_SUCCESS) {
        added->profile_cookie = id;
        added->prof_id = map->prof_id;
        added->tcam_count = map->ptg_cnt;
        for (uint8_t i = 0; i < map->ptg_cnt; ++i) added->tcam[i] = {ptgs[i], map->prof_id, kProfNoTcam, 0};
        merx_list_add_tail(&added->list, &copy);
        uint16_t same = 0;
        if (merx_vsi_group_find_same(hw, block, &copy, &same) == MERX_SUCCESS) {
            // The old group is removed while the VSI is still in it: a group
            // without VSIs cannot be removed, and would keep its entries.
            if (only) status = merx_vsi_group_remove(hw, block, vsig, &chg);
            if (status == MERX_SUCCESS) status = merx_vsi_move_recorded(hw, block, vsi, same, &chg);
        } else if (only) {
            status = merx_vsi_group_add_profile(hw, block, vsig, id, &chg);
            if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, vsig, &chg);
        } else {
            // The new group is the one whose list holds the profile; its
            // entries are the ones to order.
            status = merx_vsi_group_from_list(hw, block, vsi, &copy, &chg);
            uint16_t fresh = 0;
            if (status == MERX_SUCCESS) status = merx_vsi_group_get(hw, block, vsi, &fresh);
            if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, fresh, &chg);
        }
    }
    ProfFreeList(&copy);
    return ProfWrite(hw, block, &chg, status);
}

int32_t merx_remove_prof_from_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint64_t id) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    uint16_t vsig = 0;
    if (merx_vsi_group_get(hw, block, vsi, &vsig) != MERX_SUCCESS || (vsig & MERX_VSIG_IDX_MASK) == 0)
        return MERX_ERR_DOES_NOT_EXIST;
    merx_vsig_entry* group = ProfGroup(b, vsig);
    if (group == nullptr || !group->in_use) return MERX_ERR_DOES_NOT_EXIST;
    merx_list_head chg;
    merx_init_list_head(&chg);
    int32_t status = MERX_SUCCESS;
    if (ProfOnlyVsi(b, vsig, vsi)) {
        const bool single = !merx_list_empty(&group->prop_lst) && group->prop_lst.next->next == &group->prop_lst;
        if (single) {
            status = ProfInList(&group->prop_lst, id) != nullptr ? merx_vsi_group_remove(hw, block, vsig, &chg)
                                                                  : MERX_ERR_DOES_NOT_EXIST;
        } else {
            status = merx_vsi_group_remove_profile(hw, block, vsig, id, &chg);
            if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, vsig, &chg);
        }
        return ProfWrite(hw, block, &chg, status);
    }
    merx_list_head copy;
    merx_init_list_head(&copy);
    status = merx_vsi_group_copy_profiles(hw, block, vsig, &copy);
    merx_group_profile* gone = status == MERX_SUCCESS ? ProfInList(&copy, id) : nullptr;
    if (status == MERX_SUCCESS && gone == nullptr) status = MERX_ERR_DOES_NOT_EXIST;
    if (status == MERX_SUCCESS) {
        VEK_FREE(merx_list_del(&gone->list));
        uint16_t same = 0;
        if (merx_list_empty(&copy)) {
            status = merx_vsi_move_recorded(hw, block, vsi, 0, &chg);
        } else if (merx_vsi_group_find_same(hw, block, &copy, &same) == MERX_SUCCESS) {
            status = merx_vsi_move_recorded(hw, block, vsi, same, &chg);
        } else {
            status = merx_vsi_group_from_list(hw, block, vsi, &copy, &chg);
            uint16_t fresh = 0;
            if (status == MERX_SUCCESS) status = merx_vsi_group_get(hw, block, vsi, &fresh);
            if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, fresh, &chg);
        }
    }
    ProfFreeList(&copy);
    return ProfWrite(hw, block, &chg, status);
}

int32_t merx_add_prof_to_vsis(merx_hw* hw, uint32_t block, const uint16_t* vsis, uint32_t count, uint64_t id) {
    if (vsis == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint32_t i = 0; i < (count & 0xFF); ++i) {
        const int32_t status = merx_add_prof_to_vsi(hw, block, vsis[i], id);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

int32_t merx_remove_prof_from_vsis(merx_hw* hw, uint32_t block, const uint16_t* vsis, uint32_t count, uint64_t id) {
    if (vsis == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint32_t i = 0; i < (count & 0xFF); ++i) {
        const int32_t status = merx_remove_prof_from_vsi(hw, block, vsis[i], id);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

}  // extern "C"
