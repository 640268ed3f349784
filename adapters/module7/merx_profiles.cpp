// Profiles and VSI groups on the pipeline blocks' software tables, and the
// flow segments and flow profiles built on them. Every profile
// operation collects its changes as records and writes them to the device
// in one update buffer at its end; a failure part-way frees the records
// unwritten, so the device keeps its previous state for them.
#include <cstring>

#include "merx_flow.h"
#include "merx_os.h"
#include "merx_pipe.h"
#include "merx_profiles.h"
#include "merx_setup.h"
#include "merx_switch.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Resource types for the index pools come in steps of eight per block: profile IDs use 72 + 8 *
// block and TCAM entries use the number after it.
constexpr uint16_t kProfIdTypeBase = 72;
constexpr uint16_t kProfTcamTypeBase = 73;
constexpr uint64_t kProfDbgPkg = 0x10000;
// Stands in the TCAM index of a list entry that has no hardware entry yet.
// merx_group_profile_release_tcam skips records whose index is at or past the table size, so such
// an entry gives nothing back.
constexpr uint16_t kProfNoTcam = 0xFFFF;

// The masks of a TCAM entry: update, don't-care, never-match.
constexpr uint8_t kProfGroupUpd[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The five mask bytes line up with the key built in merx_tcam_entry_write: two zero bytes, the
// packet-type group, then the VSIG low byte first. With this mask the first two bytes match
// anything, while the group and the VSIG must match exactly.
constexpr uint8_t kProfGroupDc[5] = {0xFF, 0xFF, 0x00, 0x00, 0x00};
constexpr uint8_t kProfZero[5] = {0, 0, 0, 0, 0};
// Everything is don't-care except bit 0 of the first byte. That bit is set in the never-match mask
// on release, so the released entry cannot hit, whatever the rest of the key holds.
constexpr uint8_t kProfReleaseDc[5] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
// Bit 0 of key byte 0 acts as the on/off switch of an entry. The key input there is zero and no
// group or VSIG bit shares the byte, so it can be flipped without disturbing what the entry
// matches.
constexpr uint8_t kProfBit0[5] = {0x01, 0, 0, 0, 0};

// A null xlt1.ptypes is the sign that the block's software tables are not loaded. The public
// functions that start here can index the tables of the block they get back, but still have to
// check their own indices.
merx_pipe_block* ProfBlock(merx_hw* hw, uint32_t block) {
    if (hw == nullptr || block >= MERX_PIPE_BLOCKS || hw->blk[block].xlt1.ptypes == nullptr) return nullptr;
    return &hw->blk[block];
}

// For block 3 this gives 72 + 24 = 96, and the TCAM type below gives 97. Mixing the two up would
// take or free indices in the wrong pool.
uint16_t ProfIdType(uint32_t block) { return static_cast<uint16_t>(kProfIdTypeBase + 8 * block); }
uint16_t ProfTcamType(uint32_t block) { return static_cast<uint16_t>(kProfTcamTypeBase + 8 * block); }

// Callers rely on the zeroes: change records and list entries set just the fields that matter to
// them and leave the others at 0.
void* ProfZeroed(size_t bytes) {
    void* at = VEK_ALLOCATE(bytes);
    if (at != nullptr) std::memset(at, 0, bytes);
    return at;
}

// A null next pointer means the head was never initialised, as in zeroed memory, and is treated as
// empty. Each node is freed through its list link, so every record type put on these lists must
// have that link as its first member.
void ProfFreeList(merx_list_head* head) {
    if (head->next == nullptr) return;
    while (!merx_list_empty(head)) VEK_FREE(merx_list_del(head->next));
}

// Strips the function number from the VSIG and keeps the table index. Index 0 still yields an
// entry, although it stands for "no group", so callers for whom that matters must test the masked
// index themselves.
merx_vsig_entry* ProfGroup(merx_pipe_block* b, uint16_t vsig) {
    const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
    return idx < MERX_VSIG_COUNT ? &b->xlt2.vsig_tbl[idx] : nullptr;
}

merx_group_profile* ProfInList(merx_list_head* head, uint64_t id) {
    if (head->next == nullptr) return nullptr;
    for (merx_list_head* at = head->next; at != head; at = at->next) {
        // The cast works because the link is the first member of merx_group_profile. Moving it
        // would break the walks over these lists.
        auto* entry = reinterpret_cast<merx_group_profile*>(at);
        if (entry->profile_cookie == id) return entry;
    }
    return nullptr;
}

bool ProfGroupHas(merx_pipe_block* b, uint16_t vsig, uint64_t id) {
    merx_vsig_entry* group = ProfGroup(b, vsig);
    return group != nullptr && group->in_use && ProfInList(&group->prop_lst, id) != nullptr;
}

// A group's members are linked through the vsis array, so the VSI is alone exactly when the
// group's first pointer is its own slot and nothing follows. That decides whether a group may be
// edited in place or must be left alone for its other members.
bool ProfOnlyVsi(merx_pipe_block* b, uint16_t vsig, uint16_t vsi) {
    merx_vsig_entry* group = ProfGroup(b, vsig);
    return group != nullptr && group->first == &b->xlt2.vsis[vsi] && group->first->next == nullptr;
}

// Gives a profile ID back when no profile map and no TCAM entry uses it.
int32_t ProfIdDrop(merx_hw* hw, uint32_t block, uint8_t prof_id) {
    merx_pipe_block* b = &hw->blk[block];
    // Not being able to release is no error: an ID that is out of range, not marked written or
    // still counted simply stays, and the caller carries on.
    if (prof_id >= b->es.count || !b->es.written[prof_id] || b->es.ref_count[prof_id] != 0) return MERX_SUCCESS;
    for (merx_list_head* at = b->es.prof_map.next; at != &b->es.prof_map; at = at->next) {
        // Several profile maps can name one ID, because merx_add_prof reuses the ID of a profile
        // with equal extraction words. The ID must survive until the last of those maps is gone.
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
    // An error passed in skips the write and comes back unchanged. Callers can therefore end both
    // good and bad paths with the same return and have the records freed either way.
    if (status == MERX_SUCCESS) status = merx_pipe_changes_write(hw, block, chg);
    ProfFreeList(chg);
    return status;
}

// Moves the VSI into a new group holding the listed profiles and orders
// that group's entries.
int32_t ProfNewGroupFromList(merx_hw* hw, uint32_t block, uint16_t vsi, merx_list_head* list, merx_list_head* chg) {
    int32_t status = merx_vsi_group_from_list(hw, block, vsi, list, chg);
    uint16_t fresh = 0;
    // merx_vsi_group_from_list does not report which group it made, so the number is read back
    // from the VSI, which has moved there by now. Asking before the move would give the old group
    // and order the wrong entries.
    if (status == MERX_SUCCESS) status = merx_vsi_group_get(hw, block, vsi, &fresh);
    if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, fresh, chg);
    return status;
}

}  // namespace

extern "C" {

// ---- TCAM entries -----------------------------------------------------------------------------

int32_t merx_tcam_entry_write(merx_hw* hw, uint32_t block, uint16_t idx, uint8_t prof_id, uint8_t ptg, uint16_t vsig,
                              const uint8_t* upd, const uint8_t* dc, const uint8_t* nm) {
    merx_pipe_block* b = ProfBlock(hw, block);
    // The index is checked against the block's TCAM size before the entry is touched, so an index
    // from a list entry that has no TCAM slot is refused here.
    if (b == nullptr || idx >= b->prof.count) return MERX_ERR_INVALID_PARAM;
    // Some blocks replace the top bits of the VSIG in the key. With VSIG 0x0805, a width of 2
    // keeps 14 bits and sets bit 14, giving 0x4805; a width of 4 keeps 12 bits and sets bit 12,
    // giving 0x1805. The caller's own VSIG is not altered.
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
    // The order of these bytes is fixed by the masks at the top. A keyed VSIG of 0x4805 with
    // packet-type group 7 becomes 00 00 07 05 48.
    const uint8_t input[MERX_TCAM_KEY_BYTES] = {0, 0, ptg, static_cast<uint8_t>(keyed),
                                                static_cast<uint8_t>(keyed >> 8)};
    merx_prof_tcam_entry& entry = b->prof.t[idx];
    // The encoded key takes two bytes for every input byte, hence the doubled size. The three
    // masks decide which key bits change and whether a bit is compared, ignored or can never
    // match.
    const int32_t status = merx_tcam_key_encode(entry.key, 2 * MERX_TCAM_KEY_BYTES, input, upd, dc, nm, 0,
                                                MERX_TCAM_KEY_BYTES);
    if (status != MERX_SUCCESS) return status;
    // The address is stored low byte first: index 300 is 0x012C and becomes 0x2C, 0x01. It is set
    // after the key, so a failed encoding leaves the old address and profile ID in place.
    entry.addr[0] = static_cast<uint8_t>(idx);
    entry.addr[1] = static_cast<uint8_t>(idx >> 8);
    entry.prof_id = prof_id;
    return MERX_SUCCESS;
}

// Turns one entry of a group on or off without giving up its TCAM index, and records the result
// for the device. merx_vsi_group_priorities uses it when two profiles of a group compete for the
// same packet types.
int32_t merx_tcam_entry_enable(merx_hw* hw, uint32_t block, bool enable, uint16_t vsig, merx_group_tcam* tcam,
                               merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || tcam == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    // The record is allocated before the entry is edited, so running out of memory leaves both the
    // software entry and its in_use flag as they were.
    merx_table_change* change = ProfChange(MERX_TCAM_ADD);
    if (change == nullptr) return MERX_ERR_NO_MEMORY;
    // The update mask names just bit 0 of the first key byte. Enabling makes that bit don't-care,
    // so the entry can match again; disabling makes it never-match. Group and VSIG bits lie
    // outside the update mask.
    const int32_t status = merx_tcam_entry_write(hw, block, tcam->tcam_idx, tcam->prof_id, tcam->ptg, vsig,
                                                 kProfBit0, enable ? kProfBit0 : kProfZero,
                                                 enable ? kProfZero : kProfBit0);
    if (status != MERX_SUCCESS) {
        VEK_FREE(change);
        return status;
    }
    // The flag follows the entry only after a successful write. merx_vsi_group_priorities compares
    // it with the wanted state, so a flag that ran ahead would make it skip a needed change.
    tcam->in_use = enable ? 1 : 0;
    change->add_tcam_idx = 1;
    change->prof_id = tcam->prof_id;
    change->ptg = tcam->ptg;
    change->tcam_idx = tcam->tcam_idx;
    // The record takes a copy of the entry as it now stands, so later edits of the table do not
    // reach into a record already queued.
    change->tcam = b->prof.t[tcam->tcam_idx];
    merx_list_add_tail(&change->list, chg);
    return MERX_SUCCESS;
}

// ---- Profiles ---------------------------------------------------------------------------------

int32_t merx_add_prof(merx_hw* hw, uint32_t block, uint64_t id, const uint8_t* ptypes, const merx_fv_word* es) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || ptypes == nullptr) return MERX_ERR_INVALID_PARAM;
    // One profile occupies fvw consecutive extraction words in es.t, so profile i starts at word i
    // * fvw. With 48 words per profile, profile 3 starts at word 144.
    const size_t fv_bytes = sizeof(merx_fv_word) * b->es.fvw;
    uint16_t prof_id = 0;
    bool found = false;
    // Without extraction words there is nothing to compare, so such a profile takes an ID of its
    // own and its words are cleared. With words given, an equal set already in the table lends its
    // ID, and both profiles then share it.
    if (es != nullptr) {
        for (uint16_t i = 0; i < b->es.count && !found; ++i) {
            // The whole set is compared, including the words a profile does not use. Callers must
            // fill those the same way each time or equal profiles will not be recognised.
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
        // An ID found by comparison belongs to an earlier profile, so only one newly taken here is
        // handed back.
        if (!found) (void)ProfIdDrop(hw, block, static_cast<uint8_t>(prof_id));
        return MERX_ERR_NO_MEMORY;
    }
    map->profile_cookie = id;
    map->prof_id = static_cast<uint8_t>(prof_id);
    // The array named ptg holds packet types at this stage, not groups;
    // merx_ptype_group_get_or_new turns them into groups when the profile is attached. They are
    // collected in ascending order, and both loops stop once the eight places are full.
    for (uint32_t byte = 0; byte < MERX_PTYPE_COUNT / 8 && map->ptg_cnt < 8; ++byte) {
        for (uint32_t bit = 0; bit < 8 && map->ptg_cnt < 8; ++bit) {
            if ((ptypes[byte] & (1u << bit)) == 0) continue;
            // Bit 2 of byte 3 stands for packet type 8 * 3 + 2 = 26.
            map->ptg[map->ptg_cnt++] = static_cast<uint16_t>(8 * byte + bit);
        }
    }
    merx_list_add_tail(&map->list, &b->es.prof_map);
    return MERX_SUCCESS;
}

int32_t merx_remove_prof(merx_hw* hw, uint32_t block, uint64_t id) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    // A profile that was never added, or was removed before, is reported as missing and nothing is
    // changed.
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    if (map == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    // Out of the list while the groups are emptied, so that the profile ID
    // goes back once nothing else holds it.
    merx_list_del(&map->list);
    // All groups feed this one list, so the profile leaves every group in a single device update
    // instead of one update per group.
    merx_list_head chg;
    merx_init_list_head(&chg);
    int32_t status = MERX_SUCCESS;
    // Index 0 is left out because it stands for "no group". The loop ends at the first failure,
    // and the status then keeps the collected records from being written.
    for (uint16_t idx = 1; idx < MERX_VSIG_COUNT && status == MERX_SUCCESS; ++idx) {
        merx_vsig_entry& group = b->xlt2.vsig_tbl[idx];
        if (!group.in_use) continue;
        // Group functions take a full VSIG, that is the table index with the function number above
        // it. They mask the number off for table lookups, but it goes into the change records.
        const uint16_t vsig = static_cast<uint16_t>(idx | (hw->pf_number << MERX_VSIG_PF_SHIFT));
        // Not finding the profile is the normal case for groups that do not use it. The message is
        // informative and the loop goes on.
        if (ProfInList(&group.prop_lst, id) == nullptr) {
            merx_debug_print(hw, MERX_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
            continue;
        }
        // If this is the group's last profile, the call removes the whole group and records its
        // VSIs as moving to group 0.
        status = merx_vsi_group_remove_profile(hw, block, vsig, id, &chg);
    }
    status = ProfWrite(hw, block, &chg, status);
    // With the map out of the list, ProfIdDrop releases the ID unless another map or a remaining
    // TCAM entry still uses it.
    if (status == MERX_SUCCESS) status = ProfIdDrop(hw, block, map->prof_id);
    if (status != MERX_SUCCESS) {
        // The map goes back on the list, so a failed removal leaves the profile known and the
        // caller can try again. It moves to the end, which changes the list order but not the
        // lookup by ID.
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
    // The group's in_use flag is not tested here, since this also fills a group that has just been
    // created.
    if (group == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    if (map == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    // A profile may be in a group once. A second copy would claim further TCAM entries for the
    // same packet types.
    if (ProfInList(&group->prop_lst, id) != nullptr) return MERX_ERR_ALREADY_EXISTS;
    // The message appears on the normal path: adding needs the profile to be absent from the
    // group.
    merx_debug_print(hw, MERX_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
    // The entry is private to this function until every packet type has its TCAM entry. A failure
    // part-way can thus free it without having to take it off the group's list.
    auto* entry = static_cast<merx_group_profile*>(ProfZeroed(sizeof(merx_group_profile)));
    if (entry == nullptr) return MERX_ERR_NO_MEMORY;
    entry->profile_cookie = id;
    entry->prof_id = map->prof_id;
    entry->tcam_count = map->ptg_cnt;
    // Each packet type needs four things in turn: its group, a change record, a TCAM index and the
    // entry itself. The ok flag stops the chain at the first that fails, so later steps do not run
    // on unset values.
    for (uint8_t i = 0; i < map->ptg_cnt; ++i) {
        uint8_t ptg = 0;
        uint16_t tcam_idx = 0;
        merx_table_change* change = nullptr;
        bool ok = merx_ptype_group_get_or_new(hw, block, map->ptg[i], &ptg, nullptr) == MERX_SUCCESS;
        if (ok) ok = (change = ProfChange(MERX_TCAM_ADD)) != nullptr;
        if (ok) ok = merx_pool_take_index(hw, ProfTcamType(block), &tcam_idx) == MERX_SUCCESS;
        if (ok) {
            // New entries start enabled. Where a profile ahead in the list has the same
            // packet-type group, merx_vsi_group_priorities has to turn the duplicate off
            // afterwards.
            entry->tcam[i] = {ptg, map->prof_id, tcam_idx, 1};
            ok = merx_tcam_entry_write(hw, block, tcam_idx, map->prof_id, ptg, vsig, kProfGroupUpd, kProfGroupDc,
                                       kProfZero) == MERX_SUCCESS;
        }
        // All causes are reported as lack of memory, even a full TCAM pool. Records queued for
        // earlier packet types stay on the caller's list, which the caller frees.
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
        // The count is per TCAM entry, not per profile: a profile with three packet types adds
        // three for each group it joins. Release takes one off per entry, so the two must stay in
        // step.
        ++b->es.ref_count[map->prof_id];
        merx_list_add_tail(&change->list, chg);
    }
    // Adding at the tail makes the new profile the lowest in priority within the group.
    merx_list_add_tail(&entry->list, &group->prop_lst);
    return MERX_SUCCESS;
}

// The released TCAM index is also marked free in the local pool, so that
// it can be taken again.
int32_t merx_group_profile_release_tcam(merx_hw* hw, uint32_t block, uint16_t vsig, merx_group_profile* prof,
                                        merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr || prof == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    // The entry itself is neither unlinked nor freed here; callers do that after success. On
    // failure it stays on its group's list.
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
        // The entry is rewritten to point at profile 0 with its whole key updated. The masks make
        // all bits don't-care except bit 0 of the first byte, which can never match, so the slot
        // is dead until it is taken again.
        const int32_t status = merx_tcam_entry_write(hw, block, rec.tcam_idx, 0, 0, 0, kProfGroupUpd, kProfReleaseDc,
                                                     kProfBit0);
        if (status != MERX_SUCCESS) {
            // The record is queued even on failure, so that the caller frees it together with the
            // others.
            merx_list_add_tail(&change->list, chg);
            return MERX_ERR_NO_MEMORY;
        }
        // The index is copied out because merx_free_hw_res takes a pointer to a list of indices,
        // here a list of one.
        const uint16_t index = rec.tcam_idx;
        (void)merx_free_hw_res(hw, ProfTcamType(block), 1, &index);
        b->prof.tcam_used[index] = 0;
        // The test for zero keeps the count from wrapping. When the last entry goes, the profile
        // ID is offered back, but ProfIdDrop keeps it as long as a profile map still names it.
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
    // Profiles go one at a time from the head, each freed only after its TCAM entries are
    // released. If a release fails, that entry and those behind it are still on the list.
    while (!merx_list_empty(&group->prop_lst)) {
        auto* entry = reinterpret_cast<merx_group_profile*>(group->prop_lst.next);
        if (merx_group_profile_release_tcam(hw, block, vsig, entry, chg) != MERX_SUCCESS) return MERX_ERR_NO_MEMORY;
        VEK_FREE(merx_list_del(&entry->list));
    }
    // A group must have at least one VSI to be removed. Callers that want to move the last VSI
    // elsewhere must therefore remove the group first and move the VSI afterwards.
    if (group->first == nullptr) return MERX_ERR_CFG;
    for (merx_vsig_vsi* v = group->first; v != nullptr; v = v->next) {
        merx_table_change* change = ProfChange(MERX_VSIG_REM);
        if (change == nullptr) return MERX_ERR_NO_MEMORY;
        // The links point into the vsis array, so the distance from its start is the VSI number.
        // VSIG 0 in the record means the VSI ends up in no group.
        change->vsi = static_cast<uint16_t>(v - b->xlt2.vsis);
        change->orig_vsig = vsig;
        change->vsig = 0;
        merx_list_add_tail(&change->list, chg);
    }
    // Comes last, since the loop above still needs the group's list of VSIs.
    return merx_vsi_group_release(hw, block, vsig);
}

int32_t merx_vsi_group_remove_profile(merx_hw* hw, uint32_t block, uint16_t vsig, uint64_t id, merx_list_head* chg) {
    merx_pipe_block* b = ProfBlock(hw, block);
    merx_vsig_entry* group = b != nullptr ? ProfGroup(b, vsig) : nullptr;
    if (group == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_group_profile* entry = group->in_use ? ProfInList(&group->prop_lst, id) : nullptr;
    if (entry == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    // Head and entry pointing at each other means this is the only profile. A group is not kept
    // without profiles, so the whole group goes and its VSIs return to group 0.
    if (group->prop_lst.next == &entry->list && entry->list.next == &group->prop_lst)
        return merx_vsi_group_remove(hw, block, vsig, chg);
    // The remaining profiles keep their entries as they are. One that was turned off in favour of
    // the removed profile stays off until merx_vsi_group_priorities runs, which is up to the
    // caller.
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
    // One bit per packet-type group, set once an entry for it has been met: group 19 is byte 2,
    // bit 3.
    uint8_t seen[MERX_PTG_COUNT / 8] = {};
    // A list head that was never initialised counts as a group without profiles, so there is
    // nothing to order.
    if (group->prop_lst.next == nullptr) return MERX_SUCCESS;
    for (merx_list_head* at = group->prop_lst.next; at != &group->prop_lst; at = at->next) {
        auto* entry = reinterpret_cast<merx_group_profile*>(at);
        for (uint8_t i = 0; i < entry->tcam_count && i < 8; ++i) {
            merx_group_tcam& rec = entry->tcam[i];
            const bool was_seen = (seen[rec.ptg / 8] & (1u << (rec.ptg % 8))) != 0;
            int32_t status = MERX_SUCCESS;
            // Only entries whose state is wrong are touched, so a group already in order adds no
            // records. If profiles A and B both have group 5 and A comes first, A's entry stays on
            // and B's goes off. After A is removed, B is met first and is turned on again.
            if (!was_seen && !rec.in_use) status = merx_tcam_entry_enable(hw, block, true, vsig, &rec, chg);
            else if (was_seen && rec.in_use) status = merx_tcam_entry_enable(hw, block, false, vsig, &rec, chg);
            if (status != MERX_SUCCESS) return status;
            // The bit is set after each record, so two packet types of one profile that fall into
            // the same group also keep just one entry enabled.
            seen[rec.ptg / 8] = static_cast<uint8_t>(seen[rec.ptg / 8] | (1u << (rec.ptg % 8)));
        }
    }
    return MERX_SUCCESS;
}

int32_t merx_vsi_group_from_list(merx_hw* hw, uint32_t block, uint16_t vsi, merx_list_head* lst,
                                 merx_list_head* chg) {
    if (lst == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    const uint16_t vsig = merx_vsi_group_new(hw, block);
    // VSIG 0 doubles as the answer "no free group", as index 0 is not a usable group.
    if (vsig == 0) return MERX_ERR_HW_TABLE;
    int32_t status = merx_vsi_move_recorded(hw, block, vsi, vsig, chg);
    // Only the profile IDs are read from the list; the TCAM records in its entries are ignored,
    // and merx_vsi_group_add_profile claims new ones. List order carries over, so the first
    // profile keeps the highest priority.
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
    // The packet types are prepared first, before the choice of group. A record is needed only if
    // a packet-type group is new or the profile's extraction words are not in use yet; otherwise
    // the packet type is skipped.
    for (uint8_t i = 0; i < map->ptg_cnt; ++i) {
        uint8_t is_new = 0;
        if (merx_ptype_group_get_or_new(hw, block, map->ptg[i], &ptgs[i], &is_new) != MERX_SUCCESS)
            return ProfWrite(hw, block, &chg, MERX_ERR_NO_MEMORY);
        // Zero references means that no TCAM entry uses the profile ID. This must be read before
        // merx_vsi_group_add_profile, which raises the count.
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
    // A failed lookup is treated like a VSI without a group, so both continue in the branch below.
    if (merx_vsi_group_get(hw, block, vsi, &vsig) != MERX_SUCCESS) vsig = 0;
    int32_t status = MERX_SUCCESS;
    if ((vsig & MERX_VSIG_IDX_MASK) == 0) {
        merx_list_head one;
        merx_init_list_head(&one);
        // The probe lives on the stack and serves only to search for a group that holds just this
        // profile.
        merx_group_profile probe = {};
        probe.profile_cookie = id;
        merx_list_add_tail(&probe.list, &one);
        uint16_t same = 0;
        const bool found = merx_vsi_group_find_same(hw, block, &one, &same) == MERX_SUCCESS;
        // The probe must be off the list before the function returns, and must not reach
        // ProfFreeList, which would free stack memory.
        merx_list_del(&probe.list);
        // Joining a matching group saves TCAM entries: that group already has its own, and only
        // the VSI's membership changes.
        if (found) return ProfWrite(hw, block, &chg, merx_vsi_move_recorded(hw, block, vsi, same, &chg));
        // Allocated before the group is created, so that lack of memory is found while there is no
        // new group to leave behind.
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
    // The records made for packet types above are freed unwritten here, and the caller learns that
    // nothing was added.
    if (ProfGroupHas(b, vsig, id)) return ProfWrite(hw, block, &chg, MERX_ERR_ALREADY_EXISTS);
    merx_debug_print(hw, MERX_DBG_INIT, "Characteristic list for VSI group %d not found.\n", vsig);
    merx_vsig_entry* group = ProfGroup(b, vsig);
    if (group == nullptr || !group->in_use) return ProfWrite(hw, block, &chg, MERX_ERR_DOES_NOT_EXIST);
    // Must be known before any move, because moving the VSI changes the list of members this looks
    // at.
    const bool only = ProfOnlyVsi(b, vsig, vsi);
    // The wanted result is built as a separate list. For a VSI in a group with profile A that now
    // also gets B, the list is A, B. The VSI joins a group with that list if there is one; failing
    // that, a lone VSI's group gets B in place, and a shared group stays at A while the VSI gets a
    // new one.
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
        // These records describe the profile for the comparison only. They own no TCAM entry,
        // which the placeholder index and the cleared in_use flag express.
        for (uint8_t i = 0; i < map->ptg_cnt; ++i) added->tcam[i] = {ptgs[i], map->prof_id, kProfNoTcam, 0};
        // At the tail, as merx_vsi_group_add_profile would place it, so that the list has the same
        // priority order as the group it is meant to describe.
        merx_list_add_tail(&added->list, &copy);
        uint16_t same = 0;
        if (merx_vsi_group_find_same(hw, block, &copy, &same) == MERX_SUCCESS) {
            // The old group is removed while the VSI is still in it: a group
            // without VSIs cannot be removed, and would keep its entries.
            if (only) status = merx_vsi_group_remove(hw, block, vsig, &chg);
            if (status == MERX_SUCCESS) status = merx_vsi_move_recorded(hw, block, vsi, same, &chg);
        } else if (only) {
            status = merx_vsi_group_add_profile(hw, block, vsig, id, &chg);
            // The added profile comes with its entries enabled, so those whose packet types are
            // already covered by an earlier profile are turned off here.
            if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, vsig, &chg);
        } else {
            // The new group is the one whose list holds the profile; its
            // entries are the ones to order.
            status = ProfNewGroupFromList(hw, block, vsi, &copy, &chg);
        }
    }
    // The copy is only a description and is freed on success too; groups hold entries of their
    // own.
    ProfFreeList(&copy);
    return ProfWrite(hw, block, &chg, status);
}

int32_t merx_remove_prof_from_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint64_t id) {
    merx_pipe_block* b = ProfBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    uint16_t vsig = 0;
    // Without a group the VSI has no profiles, so the one asked for cannot be attached.
    if (merx_vsi_group_get(hw, block, vsi, &vsig) != MERX_SUCCESS || (vsig & MERX_VSIG_IDX_MASK) == 0)
        return MERX_ERR_DOES_NOT_EXIST;
    merx_vsig_entry* group = ProfGroup(b, vsig);
    if (group == nullptr || !group->in_use) return MERX_ERR_DOES_NOT_EXIST;
    merx_list_head chg;
    merx_init_list_head(&chg);
    int32_t status = MERX_SUCCESS;
    if (ProfOnlyVsi(b, vsig, vsi)) {
        // True for exactly one profile: the list is not empty and the first node leads straight
        // back to the head.
        const bool single = !merx_list_empty(&group->prop_lst) && group->prop_lst.next->next == &group->prop_lst;
        if (single) {
            // With a single profile in the group, that profile has to be the one asked for.
            // Removing the group without this test would take away a different profile.
            status = ProfInList(&group->prop_lst, id) != nullptr ? merx_vsi_group_remove(hw, block, vsig, &chg)
                                                                  : MERX_ERR_DOES_NOT_EXIST;
        } else {
            status = merx_vsi_group_remove_profile(hw, block, vsig, id, &chg);
            // Entries that were off in favour of the removed profile must be enabled again, or
            // their packet types would match nothing in this group.
            if (status == MERX_SUCCESS) status = merx_vsi_group_priorities(hw, block, vsig, &chg);
        }
        return ProfWrite(hw, block, &chg, status);
    }
    // Other VSIs still use this group, so it is not edited. The VSI is moved to wherever the
    // remaining profiles are found or built.
    merx_list_head copy;
    merx_init_list_head(&copy);
    status = merx_vsi_group_copy_profiles(hw, block, vsig, &copy);
    merx_group_profile* gone = status == MERX_SUCCESS ? ProfInList(&copy, id) : nullptr;
    if (status == MERX_SUCCESS && gone == nullptr) status = MERX_ERR_DOES_NOT_EXIST;
    if (status == MERX_SUCCESS) {
        // Taken off the copy, so what is left is the list of profiles the VSI should end up with.
        VEK_FREE(merx_list_del(&gone->list));
        uint16_t same = 0;
        if (merx_list_empty(&copy)) {
            // No profile remains, so the VSI goes to group 0, meaning no group.
            status = merx_vsi_move_recorded(hw, block, vsi, 0, &chg);
        } else if (merx_vsi_group_find_same(hw, block, &copy, &same) == MERX_SUCCESS) {
            status = merx_vsi_move_recorded(hw, block, vsi, same, &chg);
        } else {
            status = ProfNewGroupFromList(hw, block, vsi, &copy, &chg);
        }
    }
    ProfFreeList(&copy);
    return ProfWrite(hw, block, &chg, status);
}

int32_t merx_add_prof_to_vsis(merx_hw* hw, uint32_t block, const uint16_t* vsis, uint32_t count, uint64_t id) {
    if (vsis == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint32_t i = 0; i < (count & 0xFF); ++i) {
        // Each VSI is its own operation with its own device update. The loop stops at the first
        // error, and the VSIs handled before it keep the profile. A repeated VSI ends the loop
        // with MERX_ERR_ALREADY_EXISTS.
        const int32_t status = merx_add_prof_to_vsi(hw, block, vsis[i], id);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

int32_t merx_remove_prof_from_vsis(merx_hw* hw, uint32_t block, const uint16_t* vsis, uint32_t count, uint64_t id) {
    if (vsis == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint32_t i = 0; i < (count & 0xFF); ++i) {
        // As with adding, VSIs handled before a failure stay changed. One that does not have the
        // profile stops the loop with MERX_ERR_DOES_NOT_EXIST.
        const int32_t status = merx_remove_prof_from_vsi(hw, block, vsis[i], id);
        if (status != MERX_SUCCESS) return status;
    }
    return MERX_SUCCESS;
}

}  // extern "C"

// ---- Flow segments and flow profiles -----------------------------------------------------------
//
// A segment holds the headers and fields a flow matches; from one or two
// segments come the packet types a profile applies to and the header words
// the hardware extracts.

namespace {

// The header bits each field brings to its segment (the IP TTL and protocol
// fields belong to whichever IP header the segment has).
constexpr uint32_t kFlowFieldHdrs[MERX_FLOW_FIELD_COUNT] = {
    MERX_FLOW_HDR_ETH,  MERX_FLOW_HDR_ETH,  MERX_FLOW_HDR_VLAN, MERX_FLOW_HDR_VLAN, MERX_FLOW_HDR_ETH,
    MERX_FLOW_HDR_IPV4, 0,                  0,                  MERX_FLOW_HDR_IPV4, MERX_FLOW_HDR_IPV4,
    MERX_FLOW_HDR_IPV6, MERX_FLOW_HDR_IPV6, MERX_FLOW_HDR_TCP,  MERX_FLOW_HDR_TCP,  MERX_FLOW_HDR_UDP,
    MERX_FLOW_HDR_UDP,  MERX_FLOW_HDR_SCTP, MERX_FLOW_HDR_SCTP, MERX_FLOW_HDR_TCP,  MERX_FLOW_HDR_ARP,
    MERX_FLOW_HDR_ARP,  MERX_FLOW_HDR_ARP,  MERX_FLOW_HDR_ARP,  MERX_FLOW_HDR_ARP,  MERX_FLOW_HDR_ICMP,
    MERX_FLOW_HDR_ICMP, MERX_FLOW_HDR_BIT9,
};

// The headers an RSS segment may have. Fields that bring in another one, such as the Ethernet
// address fields, make merx_flow_set_rss_segment refuse the segment.
constexpr uint32_t kFlowRssHdrs =
    MERX_FLOW_HDR_IPV4 | MERX_FLOW_HDR_IPV6 | MERX_FLOW_HDR_TCP | MERX_FLOW_HDR_UDP | MERX_FLOW_HDR_SCTP;

}  // namespace

extern "C" {

void merx_flow_set_field(merx_flow_segment* seg, uint32_t fld, uint16_t val_loc, uint16_t mask_loc,
                         uint16_t last_loc, bool range) {
    // Bad input is dropped silently, as there is no status to return. The field number must be in
    // range because it serves as a bit position and as an index into two tables.
    if (seg == nullptr || fld >= MERX_FLOW_FIELD_COUNT) return;
    seg->match |= uint64_t(1) << fld;
    if (range) seg->range |= uint64_t(1) << fld;
    merx_flow_field& f = seg->fields[fld];
    f.type = range ? MERX_FLOW_FLD_TYPE_RANGE : MERX_FLOW_FLD_TYPE_REG;
    f.val = val_loc;
    f.mask = mask_loc;
    f.last = last_loc;
    // A field pulls in its header, so callers need not name it. The IP TTL and protocol fields add
    // nothing here, and their IP header must come from another field or from the caller.
    seg->hdrs |= kFlowFieldHdrs[fld];
}

void merx_flow_set_field_prefix(merx_flow_segment* seg, uint32_t fld, uint16_t val_loc, uint16_t pref_loc,
                                uint8_t pref_sz) {
    if (seg == nullptr || fld >= MERX_FLOW_FIELD_COUNT) return;
    seg->match |= uint64_t(1) << fld;
    merx_flow_field& f = seg->fields[fld];
    f.type = MERX_FLOW_FLD_TYPE_PREFIX;
    f.val = val_loc;
    f.mask = pref_loc;
    // For a prefix field the last member holds the prefix size and the mask member holds the
    // prefix's location, unlike in merx_flow_set_field.
    f.last = pref_sz;
    seg->hdrs |= kFlowFieldHdrs[fld];
}

void merx_flow_add_raw_field(merx_flow_segment* seg, uint16_t off, uint8_t len, uint16_t val_loc,
                             uint16_t mask_loc) {
    if (seg == nullptr) return;
    if (seg->raws_cnt < MERX_FLOW_RAW_MAX) {
        merx_flow_seg_fld_raw& raw = seg->raws[seg->raws_cnt];
        raw.off = off;
        raw.info.type = MERX_FLOW_FLD_TYPE_SIZE;
        raw.info.val = val_loc;
        raw.info.mask = mask_loc;
        // For a raw field the last member is the length in bytes. FlowExtract multiplies it by
        // eight to find how many words it needs.
        raw.info.last = len;
    }
    // Counted even past the space, so that the profile build refuses the segment.
    if (seg->raws_cnt < 0xFF) ++seg->raws_cnt;
}

int32_t merx_flow_set_rss_segment(merx_flow_segment* seg, uint64_t hash_fields, uint32_t hdrs) {
    if (seg == nullptr) return MERX_ERR_BAD_PTR;
    // Hashing needs the fields extracted but has no values to compare them with, so all three
    // locations are marked invalid.
    for (uint32_t fld = 0; fld < MERX_FLOW_FIELD_COUNT; ++fld) {
        if ((hash_fields & (uint64_t(1) << fld)) != 0)
            merx_flow_set_field(seg, fld, MERX_FLOW_FLD_OFF_INVAL, MERX_FLOW_FLD_OFF_INVAL, MERX_FLOW_FLD_OFF_INVAL,
                                false);
    }
    seg->hdrs |= hdrs;
    // The checks run on the complete header set, fields and caller's bits together. The segment
    // has been changed by then, so after an error it should not be used as it is.
    if ((seg->hdrs & ~kFlowRssHdrs) != 0) return MERX_ERR_INVALID_PARAM;
    const uint32_t l3 = seg->hdrs & (MERX_FLOW_HDR_IPV4 | MERX_FLOW_HDR_IPV6);
    // Exactly one IP version is required: neither or both fails the two comparisons.
    if (l3 != MERX_FLOW_HDR_IPV4 && l3 != MERX_FLOW_HDR_IPV6) return MERX_ERR_CFG;
    const uint32_t l4 = seg->hdrs & (MERX_FLOW_HDR_TCP | MERX_FLOW_HDR_UDP | MERX_FLOW_HDR_SCTP);
    // Clearing the lowest set bit leaves something only if two or more bits were set. No L4 header
    // at all is accepted, two are not.
    if ((l4 & (l4 - 1)) != 0) return MERX_ERR_CFG;
    return MERX_SUCCESS;
}

}  // extern "C"

namespace {

constexpr uint64_t kFlowDbg = 0x200;
// Size of the extraction buffer in merx_flow_add_profile, and a second limit for raw words next to
// the block's own word count.
constexpr uint32_t kFlowSlots = 48;
constexpr uint8_t kFlowRawProtId = 15;

// Both ends belong to the range, so a single packet type has first equal to last.
struct FlowPtypeRange {
    uint16_t first;
    uint16_t last;
};

// Packet types each header allows, by segment (outer, inner).
constexpr FlowPtypeRange kFlowPtEthOuter[] = {
    {1, 2}, {6, 7}, {10, 11}, {22, 24}, {26, 31}, {33, 38}, {40, 46}, {48, 53}, {55, 61}, {63, 68}, {70, 76},
    {78, 83}, {85, 90}, {92, 97}, {99, 104}, {106, 112}, {114, 119}, {121, 127}, {129, 134}, {136, 142}, {144, 149},
    {151, 153}, {256, 259}, {264, 267}, {272, 273}, {275, 275}};
constexpr FlowPtypeRange kFlowPtEthInner[] = {
    {73, 76}, {78, 83}, {85, 87}, {139, 142}, {144, 149}, {151, 153}};
constexpr FlowPtypeRange kFlowPtVlanInner[] = {
    {58, 61}, {63, 68}, {70, 72}, {124, 127}, {129, 134}, {136, 138}};
// ARP is checked in the outer segment only, so it has no inner table.
constexpr FlowPtypeRange kFlowPtArpOuter[] = {
    {11, 11}};
constexpr FlowPtypeRange kFlowPtIpv4Outer[] = {
    {22, 24}, {26, 31}, {33, 38}, {40, 46}, {48, 53}, {55, 61}, {63, 68}, {70, 76}, {78, 83}, {85, 87}, {256, 259},
    {272, 273}};
constexpr FlowPtypeRange kFlowPtIpv4Inner[] = {
    {29, 31}, {33, 35}, {44, 46}, {48, 50}, {59, 61}, {63, 65}, {74, 76}, {78, 80}, {95, 97}, {99, 101}, {110, 112},
    {114, 116}, {125, 127}, {129, 131}, {140, 142}, {144, 146}};
constexpr FlowPtypeRange kFlowPtIpv6Outer[] = {
    {88, 90}, {92, 97}, {99, 104}, {106, 112}, {114, 119}, {121, 127}, {129, 134}, {136, 142}, {144, 149},
    {151, 153}, {264, 267}, {275, 275}};
constexpr FlowPtypeRange kFlowPtIpv6Inner[] = {
    {36, 38}, {40, 42}, {51, 53}, {55, 57}, {66, 68}, {70, 72}, {81, 83}, {85, 87}, {117, 119}, {121, 123},
    {132, 134}, {136, 138}, {147, 149}, {151, 153}};
constexpr FlowPtypeRange kFlowPtIcmpOuter[] = {
    {28, 28}};
constexpr FlowPtypeRange kFlowPtIcmpInner[] = {
    {35, 35}, {42, 42}, {50, 50}, {57, 57}, {65, 65}, {72, 72}, {80, 80}, {87, 87}, {94, 94}, {101, 101},
    {108, 108}, {116, 116}, {123, 123}, {131, 131}, {138, 138}, {146, 146}, {153, 153}};
constexpr FlowPtypeRange kFlowPtUdpOuter[] = {
    {24, 24}, {31, 31}, {90, 90}};
constexpr FlowPtypeRange kFlowPtUdpInner[] = {
    {31, 31}, {38, 38}, {46, 46}, {53, 53}, {61, 61}, {68, 68}, {76, 76}, {83, 83}, {97, 97}, {104, 104},
    {112, 112}, {119, 119}, {127, 127}, {134, 134}, {142, 142}, {149, 149}};
// TCP and SCTP use one table for both segments. The IP header's own table, which does differ by
// segment, narrows the result further.
constexpr FlowPtypeRange kFlowPtTcp[] = {
    {26, 26}, {33, 33}, {40, 40}, {48, 48}, {55, 55}, {63, 63}, {70, 70}, {78, 78}, {85, 85}, {92, 92}, {99, 99},
    {106, 106}, {114, 114}, {121, 121}, {126, 126}, {129, 129}, {144, 144}, {151, 151}};
constexpr FlowPtypeRange kFlowPtSctp[] = {
    {27, 27}, {34, 34}, {41, 41}, {49, 49}, {56, 56}, {64, 64}, {71, 71}, {79, 79}, {86, 86}, {93, 93}, {100, 100},
    {107, 107}, {115, 115}, {122, 122}, {130, 130}, {137, 137}, {145, 145}, {152, 152}};
constexpr FlowPtypeRange kFlowPtBit9Outer[] = {
    {43, 46}, {48, 53}, {55, 61}, {63, 68}, {70, 76}, {78, 83}, {85, 87}, {109, 112}, {114, 119}, {121, 127},
    {129, 134}, {136, 142}, {144, 149}, {151, 153}};

// Only points at one of the constant tables above and owns nothing.
struct FlowMask {
    const FlowPtypeRange* ranges;
    size_t count;
};
template <size_t N>
constexpr FlowMask FlowMaskOf(const FlowPtypeRange (&ranges)[N]) {
    // The length comes from the array type, so rows can be added to a table without a count to
    // keep up to date.
    return {ranges, N};
}

// One row of the field table: header bit offset and size, the protocol IDs
// of the outer and inner segments (0 where the IP header decides), the
// sibling that shares a word (-1 none).
struct FlowFieldInfo {
    // Counted in bits from the start of the header. FlowExtract turns it into the byte offset of a
    // 16-bit word and a displacement within that word.
    uint16_t off;
    uint16_t size;
    uint8_t prot_outer;
    uint8_t prot_inner;
    // Signed so that -1 can mean no sibling. Otherwise it is the number of another field, and the
    // two rows must name each other.
    int8_t sibling;
};

// Rows are indexed by field number and must keep the same order as kFlowFieldHdrs. FlowProtId,
// FlowAdjust and FlowSibling also name rows 5 to 7, 24 and 25 by number, so inserting a row means
// changing them too.
constexpr FlowFieldInfo merx_flow_fields[MERX_FLOW_FIELD_COUNT] = {
    {0, 48, 1, 4, -1},      {48, 48, 1, 4, -1},     {96, 16, 1, 4, -1},     {112, 16, 1, 4, -1},
    {96, 16, 9, 10, -1},    {8, 8, 0, 0, -1},       {64, 8, 0, 0, 7},       {72, 8, 0, 0, 6},
    {96, 32, 32, 33, -1},   {128, 32, 32, 33, -1},  {64, 128, 40, 41, -1},  {192, 128, 40, 41, -1},
    {0, 16, 49, 49, -1},    {16, 16, 49, 49, -1},   {0, 16, 53, 52, -1},    {16, 16, 53, 52, -1},
    {0, 16, 96, 96, -1},    {16, 16, 96, 96, -1},   {104, 8, 49, 49, -1},   {112, 32, 118, 118, -1},
    {192, 32, 118, 118, -1}, {64, 48, 118, 118, -1}, {144, 48, 118, 118, -1}, {48, 16, 118, 118, -1},
    {0, 8, 98, 98, 25},     {8, 8, 98, 98, 24},     {96, 32, 64, 64, -1},
};

// Builds the bitmap of allowed packet types and intersects it with the set. Type 26 is byte 3, bit
// 2, the layout merx_add_prof reads. Range ends must stay below MERX_PTYPE_COUNT, as the bitmap
// has no room beyond.
void FlowMaskAnd(uint8_t* set, FlowMask mask) {
    uint8_t allowed[MERX_PTYPE_COUNT / 8] = {};
    for (size_t i = 0; i < mask.count; ++i) {
        for (uint32_t p = mask.ranges[i].first; p <= mask.ranges[i].last; ++p)
            allowed[p / 8] = static_cast<uint8_t>(allowed[p / 8] | (1u << (p % 8)));
    }
    for (uint32_t i = 0; i < MERX_PTYPE_COUNT / 8; ++i) set[i] &= allowed[i];
}

// Starts with every packet type, and each header of each segment removes those that cannot carry
// it. An outer segment with IPv4 and TCP leaves 26, 33, 40, 48, 55, 63, 70, 78 and 85, the types
// in both tables. Headers that exclude each other leave an empty set, not an error.
void FlowPacketTypes(const merx_flow_segment* segs, uint8_t segs_cnt, uint8_t* set) {
    std::memset(set, 0xFF, MERX_PTYPE_COUNT / 8);
    for (uint8_t s = 0; s < segs_cnt; ++s) {
        const uint32_t hdrs = segs[s].hdrs;
        const bool outer = s == 0;
        if (hdrs & MERX_FLOW_HDR_ETH) FlowMaskAnd(set, outer ? FlowMaskOf(kFlowPtEthOuter) : FlowMaskOf(kFlowPtEthInner));
        if (outer && (hdrs & MERX_FLOW_HDR_ARP)) FlowMaskAnd(set, FlowMaskOf(kFlowPtArpOuter));
        if (!outer && (hdrs & MERX_FLOW_HDR_VLAN)) FlowMaskAnd(set, FlowMaskOf(kFlowPtVlanInner));
        if (hdrs & MERX_FLOW_HDR_IPV4) FlowMaskAnd(set, outer ? FlowMaskOf(kFlowPtIpv4Outer) : FlowMaskOf(kFlowPtIpv4Inner));
        else if (hdrs & MERX_FLOW_HDR_IPV6)
            FlowMaskAnd(set, outer ? FlowMaskOf(kFlowPtIpv6Outer) : FlowMaskOf(kFlowPtIpv6Inner));
        if (hdrs & MERX_FLOW_HDR_ICMP) FlowMaskAnd(set, outer ? FlowMaskOf(kFlowPtIcmpOuter) : FlowMaskOf(kFlowPtIcmpInner));
        else if (hdrs & MERX_FLOW_HDR_UDP) FlowMaskAnd(set, outer ? FlowMaskOf(kFlowPtUdpOuter) : FlowMaskOf(kFlowPtUdpInner));
        else if (hdrs & MERX_FLOW_HDR_TCP) FlowMaskAnd(set, FlowMaskOf(kFlowPtTcp));
        else if (hdrs & MERX_FLOW_HDR_SCTP) FlowMaskAnd(set, FlowMaskOf(kFlowPtSctp));
        else if (outer && (hdrs & MERX_FLOW_HDR_BIT9)) FlowMaskAnd(set, FlowMaskOf(kFlowPtBit9Outer));
    }
}

uint8_t FlowProtId(uint32_t fld, uint8_t s, uint32_t hdrs) {
    const FlowFieldInfo& info = merx_flow_fields[fld];
    // These fields exist in both IP versions, so the segment's header picks the ID. Without an IP
    // header the result is 0, which FlowExtract also reads as "not extracted" when it looks at a
    // sibling.
    if (fld >= 5 && fld <= 7) {
        if (hdrs & MERX_FLOW_HDR_IPV4) return s == 0 ? 32 : 33;
        if (hdrs & MERX_FLOW_HDR_IPV6) return s == 0 ? 40 : 41;
        return 0;
    }
    // The ICMP rows of the table hold the ID for IPv4; any other segment gets the one for IPv6.
    if (fld == 24 || fld == 25) return (hdrs & MERX_FLOW_HDR_IPV4) ? 98 : 100;
    return s == 0 ? info.prot_outer : info.prot_inner;
}

// The table gives IPv4 positions for the shared IP fields; this is the correction in bits for
// IPv6. Field 5 sits at bit 8 in IPv4, and 8 - 4 = 4 is its displacement in the first word of an
// IPv6 header.
int FlowAdjust(uint32_t fld, uint32_t hdrs) {
    if ((hdrs & MERX_FLOW_HDR_IPV6) == 0) return 0;
    return fld == 5 ? -4 : fld == 6 ? -8 : fld == 7 ? -16 : 0;
}

int FlowSibling(uint32_t fld, uint32_t hdrs) {
    const int sibling = merx_flow_fields[fld].sibling;
    // Fields 6 and 7 share a 16-bit word only in the IPv4 header, at bits 64 and 72. In other
    // segments each has to bring its own word.
    if ((fld == 6 || fld == 7) && (hdrs & MERX_FLOW_HDR_IPV4) == 0) return -1;
    return sibling;
}

// Extraction words of every segment's matched fields, then of the segments'
// raw fields.
int32_t FlowExtract(merx_pipe_block* b, merx_flow_segment* segs, uint8_t segs_cnt, merx_fv_word* es) {
    uint32_t words = 0;
    const uint32_t fvw = b->es.fvw;
    for (uint8_t s = 0; s < segs_cnt; ++s) {
        merx_flow_segment& seg = segs[s];
        for (uint32_t fld = 0; fld < MERX_FLOW_FIELD_COUNT; ++fld) {
            if ((seg.match & (uint64_t(1) << fld)) == 0) continue;
            const FlowFieldInfo& info = merx_flow_fields[fld];
            // The position found is stored in the segment itself, so this must be the profile's
            // own copy and not the caller's.
            merx_flow_fld_xtrct& x = seg.fields[fld].xtrct;
            x.prot_id = FlowProtId(fld, s, seg.hdrs);
            x.off = static_cast<uint8_t>((info.off / 16) * 2);
            // Adding 16 before the second remainder keeps the result between 0 and 15 even if the
            // correction made the sum negative.
            x.disp = static_cast<uint8_t>(((FlowAdjust(fld, seg.hdrs) + info.off) % 16 + 16) % 16);
            x.idx = static_cast<uint8_t>(words);
            const int sibling = FlowSibling(fld, seg.hdrs);
            // Rounds up to whole 16-bit words, counting the displacement. A 48-bit address at
            // displacement 0 gives (0 + 48 + 15) / 16 = 3 words, and an 8-bit field at
            // displacement 8 gives (8 + 8 + 15) / 16 = 1.
            const uint32_t count = (x.disp + info.size + 15u) / 16u;
            for (uint32_t w = 0; w < count; ++w) {
                const uint8_t off = static_cast<uint8_t>(x.off + 2 * w);
                // A word the sibling has already brought in is not extracted twice. IPv4 fields 6
                // and 7 both start at byte 8, so field 7 adds no word after field 6. A nonzero
                // prot_id is taken as proof of extraction, so segments must arrive with their
                // xtrct members cleared.
                if (sibling >= 0 && seg.fields[sibling].xtrct.prot_id != 0 && seg.fields[sibling].xtrct.off == off)
                    continue;
                if (words >= fvw) return MERX_ERR_MAX_LIMIT;
                // Some blocks fill their words from the end: with 48 words, the first goes to slot
                // 47, the next to 46.
                const uint32_t slot = b->es.reverse ? fvw - 1 - words : words;
                es[slot] = {x.prot_id, off};
                ++words;
            }
        }
    }
    // The raw fields' words follow the fields of every segment.
    for (uint8_t s = 0; s < segs_cnt; ++s) {
        merx_flow_segment& seg = segs[s];
        if (seg.raws_cnt == 0) continue;
        if (seg.raws_cnt > MERX_FLOW_RAW_MAX) return MERX_ERR_MAX_LIMIT;
        // Raw offsets count from the start of the packet, while the extraction is relative to the
        // end of the known headers. Their length is added up here from fixed header sizes, such as
        // 14 + 20 + 8 = 42 for IPv4 with UDP. An L4 header without an L3 header below it has no
        // known position and is refused.
        uint32_t hdr_len = (seg.hdrs & MERX_FLOW_HDR_VLAN) ? 16 : 14;
        if (seg.hdrs & MERX_FLOW_HDR_IPV4) hdr_len += 20;
        else if (seg.hdrs & MERX_FLOW_HDR_IPV6) hdr_len += 40;
        else if (seg.hdrs & MERX_FLOW_HDR_ARP) hdr_len += 28;
        else if (seg.hdrs & (MERX_FLOW_HDR_ICMP | MERX_FLOW_HDR_TCP | MERX_FLOW_HDR_UDP | MERX_FLOW_HDR_SCTP))
            return MERX_ERR_INVALID_PARAM;
        if (seg.hdrs & MERX_FLOW_HDR_ICMP) hdr_len += 8;
        else if (seg.hdrs & MERX_FLOW_HDR_TCP) hdr_len += 20;
        else if (seg.hdrs & MERX_FLOW_HDR_UDP) hdr_len += 8;
        else if (seg.hdrs & MERX_FLOW_HDR_SCTP) hdr_len += 12;
        for (uint8_t r = 0; r < seg.raws_cnt; ++r) {
            merx_flow_seg_fld_raw& raw = seg.raws[r];
            // Bytes inside the known headers cannot be reached as raw data, and the subtraction
            // below would wrap.
            if (raw.off < hdr_len) return MERX_ERR_INVALID_PARAM;
            const uint32_t rel = raw.off - hdr_len;
            merx_flow_fld_xtrct& x = raw.info.xtrct;
            // With 42 header bytes, a raw field at offset 45 with length 4 has rel = 3. It starts
            // in the word at byte 2 with displacement 8 and needs (8 + 32 + 15) / 16 = 3 words, at
            // bytes 2, 4 and 6.
            x = {kFlowRawProtId, static_cast<uint8_t>((rel / 2) * 2), static_cast<uint8_t>(words),
                 static_cast<uint8_t>((rel & 1) * 8)};
            uint32_t off = x.off;
            const uint32_t count = (x.disp + 8u * raw.info.last + 15u) / 16u;
            for (uint32_t w = 0; w < count; ++w) {
                // Both limits are needed: the block's word count and the size of the caller's
                // buffer.
                if (words >= fvw || words > kFlowSlots - 1) return MERX_ERR_MAX_LIMIT;
                es[words] = {kFlowRawProtId, static_cast<uint8_t>(off)};
                off += 2;
                ++words;
            }
        }
    }
    return MERX_SUCCESS;
}

// Requires at least one of the nine low header bits and none above them, with at most one L3 and
// one L4 header. FlowPacketTypes and FlowExtract rely on this, as their else-if chains look at
// just one header per layer.
bool FlowHdrsValid(uint32_t hdrs) {
    const uint32_t l3 = hdrs & (MERX_FLOW_HDR_IPV4 | MERX_FLOW_HDR_IPV6 | MERX_FLOW_HDR_ARP);
    const uint32_t l4 = hdrs & (MERX_FLOW_HDR_ICMP | MERX_FLOW_HDR_TCP | MERX_FLOW_HDR_UDP | MERX_FLOW_HDR_SCTP);
    return (hdrs & 0x1FF) != 0 && (hdrs & ~0x1FFu) == 0 && (l3 & (l3 - 1)) == 0 && (l4 & (l4 - 1)) == 0;
}

}  // namespace

extern "C" {

// Gives the flow functions the block's lock and profile list. They take null as "no flow support"
// and must not touch the lock in that case.
merx_pipe_block* merx_flow_block(merx_hw* hw, uint32_t block) {
    if (hw == nullptr || block >= MERX_PIPE_BLOCKS || hw->blk[block].xlt1.ptypes == nullptr) return nullptr;
    return &hw->blk[block];
}

int32_t merx_flow_add_profile(merx_hw* hw, uint32_t block, uint32_t dir, uint64_t prof_id,
                              const merx_flow_segment* segs, uint8_t segs_cnt, const void* acts, uint8_t acts_cnt,
                              merx_flow_profile** prof) {
    // The count is checked before the pointer and the headers, so the loop below stays within the
    // two segments a profile can hold.
    if (segs_cnt > 2) return MERX_ERR_MAX_LIMIT;
    if (segs_cnt == 0) return MERX_ERR_INVALID_PARAM;
    if (segs == nullptr) return MERX_ERR_BAD_PTR;
    for (uint8_t s = 0; s < segs_cnt; ++s) {
        if (!FlowHdrsValid(segs[s].hdrs)) return MERX_ERR_INVALID_PARAM;
    }
    // A block the device does not have, or whose tables are not loaded, has
    // no lock or profile list to take: it has no flow support.
    merx_pipe_block* b = merx_flow_block(hw, block);
    if (b == nullptr) return MERX_ERR_NOT_IMPLEMENTED;
    if (prof == nullptr || (acts_cnt != 0 && acts == nullptr)) return MERX_ERR_BAD_PTR;
    // Held until the profile is on the list or has been given up, so a profile under construction
    // cannot be found under the lock.
    merx_acquire_lock(&b->fl_profs_locks);
    auto* p = static_cast<merx_flow_profile*>(VEK_ALLOCATE(sizeof(merx_flow_profile)));
    if (p == nullptr) {
        merx_release_lock(&b->fl_profs_locks);
        return MERX_ERR_NO_MEMORY;
    }
    std::memset(p, 0, sizeof(*p));
    p->id = prof_id;
    p->dir = dir;
    p->segs_cnt = segs_cnt;
    // The profile keeps its own copy, because the caller's segments are const and FlowExtract
    // writes positions into them.
    std::memcpy(p->segs, segs, sizeof(merx_flow_segment) * segs_cnt);
    int32_t status = MERX_SUCCESS;
    if (acts_cnt != 0) {
        // Each action takes eight bytes. They are copied, so the caller's array may go away after
        // the call.
        p->acts = VEK_ALLOCATE(8u * acts_cnt);
        if (p->acts == nullptr) status = MERX_ERR_NO_MEMORY;
        else std::memcpy(p->acts, acts, 8u * acts_cnt);
        p->acts_cnt = acts_cnt;
    }
    uint8_t ptypes[MERX_PTYPE_COUNT / 8];
    merx_fv_word es[kFlowSlots];
    // Unused words get a fixed pattern. merx_add_prof compares complete sets to find a profile it
    // can share, and leftover stack contents would make equal profiles look different.
    std::memset(es, 0xFF, sizeof(es));
    if (status == MERX_SUCCESS) {
        FlowPacketTypes(p->segs, segs_cnt, ptypes);
        status = FlowExtract(b, p->segs, segs_cnt, es);
        // Only blocks 2 and 3 get hardware profiles. The test follows the extraction, so a segment
        // that cannot be extracted reports its own error first.
        if (status == MERX_SUCCESS && block != 2 && block != 3) status = MERX_ERR_NOT_IMPLEMENTED;
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, kFlowDbg, "Error processing a flow's packet segments\n");
        } else {
            // The flow profile's ID also becomes the ID of the hardware profile, which is how the
            // attach, detach and remove functions find it later.
            status = merx_add_prof(hw, block, prof_id, ptypes, es);
            if (status != MERX_SUCCESS) merx_debug_print(hw, kFlowDbg, "Error adding a HW flow profile\n");
        }
    }
    // The profile is not on any list yet, so freeing its memory is enough to undo the work up to
    // here.
    if (status != MERX_SUCCESS) {
        VEK_FREE(p->acts);
        VEK_FREE(p);
        merx_release_lock(&b->fl_profs_locks);
        return status;
    }
    merx_init_list_head(&p->entries);
    merx_init_lock(&p->entries_lock);
    *prof = p;
    // Linked last, when the entry list and its lock are ready for anyone who finds the profile.
    merx_list_add_tail(&p->l_entry, &b->fl_profs);
    merx_release_lock(&b->fl_profs_locks);
    return MERX_SUCCESS;
}

// Does not take the block's profile lock itself. merx_flow_remove_profile_by_id calls it with that
// lock held, and it must not be taken twice.
int32_t merx_flow_remove_profile(merx_hw* hw, uint32_t block, merx_flow_profile* prof) {
    if (prof == nullptr) return MERX_ERR_BAD_PTR;
    int32_t status = MERX_SUCCESS;
    if (!merx_list_empty(&prof->entries)) {
        merx_acquire_lock(&prof->entries_lock);
        // Always takes the first entry, so it depends on merx_flow_free_entry unlinking what it
        // frees. The first failure ends the loop and leaves the profile in place with the
        // remaining entries.
        while (!merx_list_empty(&prof->entries) && status == MERX_SUCCESS)
            status = merx_flow_free_entry(reinterpret_cast<merx_flow_entry*>(prof->entries.next));
        merx_release_lock(&prof->entries_lock);
        if (status != MERX_SUCCESS) return status;
    }
    // The hardware profile goes first. If that fails, the flow profile is still linked and intact,
    // and the removal can be repeated.
    status = merx_remove_prof(hw, block, prof->id);
    if (status != MERX_SUCCESS) return status;
    merx_list_del(&prof->l_entry);
    merx_destroy_lock(&prof->entries_lock);
    VEK_FREE(prof->acts);
    VEK_FREE(prof);
    return MERX_SUCCESS;
}

int32_t merx_flow_remove_profile_by_id(merx_hw* hw, uint32_t block, uint64_t prof_id) {
    merx_pipe_block* b = merx_flow_block(hw, block);
    if (b == nullptr) return MERX_ERR_NOT_IMPLEMENTED;
    merx_acquire_lock(&b->fl_profs_locks);
    int32_t status = MERX_ERR_DOES_NOT_EXIST;
    for (merx_list_head* at = b->fl_profs.next; at != &b->fl_profs; at = at->next) {
        auto* p = reinterpret_cast<merx_flow_profile*>(at);
        if (p->id != prof_id) continue;
        // On success p has been freed and its link with it, so the loop has to end here and must
        // not step on from it.
        status = merx_flow_remove_profile(hw, block, p);
        break;
    }
    merx_release_lock(&b->fl_profs_locks);
    return status;
}

// The bits in conds adjust the search: 1 also compares the matched fields, 2 wants the VSI
// attached, and 4 ignores the direction. Header sets and segment counts must be equal in every
// case. The list is walked without locking, so the caller should hold the profile lock, as
// merx_flow_find_profile does.
merx_flow_profile* merx_flow_find_profile_by_conditions(merx_hw* hw, uint32_t block, uint32_t dir,
                                                        const merx_flow_segment* segs, uint8_t segs_cnt,
                                                        uint16_t vsi_handle, uint32_t conds) {
    merx_pipe_block* b = merx_flow_block(hw, block);
    if (b == nullptr || segs == nullptr || segs_cnt == 0 || segs_cnt > 2) return nullptr;
    for (merx_list_head* at = b->fl_profs.next; at != &b->fl_profs; at = at->next) {
        auto* p = reinterpret_cast<merx_flow_profile*>(at);
        if ((conds & 4) == 0 && p->dir != dir) continue;
        if (p->segs_cnt != segs_cnt) continue;
        // A handle without a VSI context asks for no attachment.
        if ((conds & 2) != 0 && merx_is_vsi_valid(hw, vsi_handle) &&
            (p->vsis[vsi_handle / 64] & (uint64_t(1) << (vsi_handle % 64))) == 0)
            continue;
        bool same = true;
        for (uint8_t s = 0; s < segs_cnt && same; ++s) {
            same = p->segs[s].hdrs == segs[s].hdrs && ((conds & 1) == 0 || p->segs[s].match == segs[s].match);
        }
        if (same) return p;
    }
    return nullptr;
}

uint64_t merx_flow_find_profile(merx_hw* hw, uint32_t block, uint32_t dir, const merx_flow_segment* segs,
                                uint8_t segs_cnt) {
    merx_pipe_block* b = merx_flow_block(hw, block);
    if (b == nullptr) return ~uint64_t(0);
    merx_acquire_lock(&b->fl_profs_locks);
    // Condition 1 asks for equal headers and fields. The handle is not looked at without condition
    // 2, so 768, one past the highest handle, is just a filler.
    merx_flow_profile* p = merx_flow_find_profile_by_conditions(hw, block, dir, segs, segs_cnt, 768, 1);
    merx_release_lock(&b->fl_profs_locks);
    return p != nullptr ? p->id : ~uint64_t(0);
}

// A handle without a VSI context is refused before its hardware number is read.
int32_t merx_flow_attach_vsi(merx_hw* hw, uint32_t block, merx_flow_profile* prof, uint16_t vsi_handle) {
    if (prof == nullptr || !merx_is_vsi_valid(hw, vsi_handle) || vsi_handle >= 768) return MERX_ERR_INVALID_PARAM;
    // One bit per handle in 64-bit words: handle 130 is word 2, bit 2, and 768 handles fill twelve
    // words.
    const uint64_t bit = uint64_t(1) << (vsi_handle % 64);
    // Attaching twice is fine and does not reach the device, where merx_add_prof_to_vsi would
    // report that the profile already exists.
    if ((prof->vsis[vsi_handle / 64] & bit) != 0) return MERX_SUCCESS;
    // The tables work with the hardware VSI number, while the profile's bitmap goes by the handle.
    // The two must not be exchanged.
    const int32_t status = merx_add_prof_to_vsi(hw, block, merx_get_hw_vsi_num(hw, vsi_handle), prof->id);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, kFlowDbg, "HW profile add failed, %d\n", status);
        return status;
    }
    // Marked only after the hardware accepted it, so a failed attach can be tried again.
    prof->vsis[vsi_handle / 64] |= bit;
    return MERX_SUCCESS;
}

int32_t merx_flow_detach_vsi(merx_hw* hw, merx_flow_profile* prof, uint16_t vsi_handle) {
    if (prof == nullptr || !merx_is_vsi_valid(hw, vsi_handle) || vsi_handle >= 768) return MERX_ERR_INVALID_PARAM;
    const uint64_t bit = uint64_t(1) << (vsi_handle % 64);
    // A VSI that is not attached counts as success, so detaching is safe to repeat.
    if ((prof->vsis[vsi_handle / 64] & bit) == 0) return MERX_SUCCESS;
    const int32_t status = merx_remove_prof_from_vsi(hw, 3, merx_get_hw_vsi_num(hw, vsi_handle), prof->id);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, kFlowDbg, "HW profile remove failed, %d\n", status);
        return status;
    }
    // Cleared only after the removal worked; until then the profile still counts as attached.
    prof->vsis[vsi_handle / 64] &= ~bit;
    return MERX_SUCCESS;
}

// Scans upward, so the lowest attached handle is returned. The index is optional and is left
// untouched when no bit is set.
bool merx_flow_first_vsi(const uint64_t* vsis, uint16_t* index) {
    for (uint16_t v = 0; v < 768; ++v) {
        if ((vsis[v / 64] & (uint64_t(1) << (v % 64))) == 0) continue;
        if (index != nullptr) *index = v;
        return true;
    }
    return false;
}

// Translates a profile ID into the hardware's 8-bit number. Passing a null hw_prof just asks
// whether the profile exists. Two profiles with equal extraction words can give the same number.
int32_t merx_flow_get_hw_profile(merx_hw* hw, uint32_t block, uint64_t prof_id, uint8_t* hw_prof) {
    merx_profile_entry* map = merx_find_prof_map(hw, block, prof_id);
    if (map == nullptr) return MERX_ERR_DOES_NOT_EXIST;
    if (hw_prof != nullptr) *hw_prof = map->prof_id;
    return MERX_SUCCESS;
}

}  // extern "C"
