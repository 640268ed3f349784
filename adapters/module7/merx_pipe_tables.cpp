// The software copy of the pipeline blocks' tables: set-up from the block
// sizes and the active package's table sections, packet-type and VSI groups,
// the per-PF pools, field vectors and profile maps, TCAM keys, and the
// update sections that carry recorded changes to the device.
//
// Group membership is kept as singly linked chains through the packet-type
// and VSI arrays, so that a move needs no allocation.
#include <cstring>

#include "merx_flex_pipe.h"
#include "merx_flow.h"
#include "merx_os.h"
#include "merx_pipe.h"
#include "merx_setup.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Holds each pipeline block's tables in host memory, changes them there first and then sends the
// changes to the device. merx_pipe_tables_init allocates the arrays, copies package sections into
// the value tables and derives group membership from them; until that has run, calls on a block
// are refused. Group calls move packet types and VSIs between chains, where group 0 means no
// group. Changes reach the device either as a list of change records through
// merx_pipe_changes_write, or from the changed flags through merx_write_changed_vsi_map. The
// caller must serialise all of this, as the arrays are shared and not locked here.
struct PipeBlockSizes {
    uint16_t ptypes;
    uint16_t vsis;
    uint16_t tcam;
    uint16_t prof_ids;  // stored, not read: profile IDs are numbered by the field vectors
    uint8_t cdid_bits;
    uint16_t redir;
    uint16_t fvs;
    uint16_t fvw;
    uint8_t mask_ena;
    uint8_t reverse;
};

// Rows are indexed by block number, in the same order as kPipeBlockSids, and columns follow
// PipeBlockSizes. Row 2, for example, has 512 TCAM entries and 128 field vectors of 24 words. The
// 768 VSIs of each row equal MERX_VSIG_COUNT, which the range checks below rely on.
constexpr PipeBlockSizes kPipeBlockSizes[MERX_PIPE_BLOCKS] = {
    {1024, 768, 512, 256, 0, 256, 256, 48, 0, 0},
    {1024, 768, 512, 128, 0, 128, 128, 32, 0, 0},
    {1024, 768, 512, 128, 0, 128, 128, 24, 0, 1},
    {1024, 768, 512, 128, 0, 128, 128, 24, 1, 1},
    {1024, 768, 64, 32, 0, 32, 32, 24, 0, 0},
};

// Section types of each block: packet-type map, VSI map, TCAM, redirect,
// field vectors (the further columns of the table are not used).
constexpr uint32_t kPipeBlockSids[MERX_PIPE_BLOCKS][5] = {
    {12, 13, 14, 15, 16}, {22, 23, 24, 25, 26}, {32, 33, 34, 35, 36}, {42, 43, 44, 45, 46}, {82, 83, 84, 85, 86},
};

// Pool resource types of block 0; each further block adds 8.
constexpr uint16_t kPipeProfIdType = 72;
// Together with the step of 8, TCAM types run 73, 81, 89, 97, 105 for blocks 0 to 4.
constexpr uint16_t kPipeTcamType = 73;

// The gate for the calls below: a null packet-type array marks a block whose tables are not built
// or have been freed, so they fail instead of indexing missing arrays.
merx_pipe_block* PipeBlock(merx_hw* hw, uint32_t block) {
    if (hw == nullptr || block >= MERX_PIPE_BLOCKS || hw->blk[block].xlt1.ptypes == nullptr) return nullptr;
    return &hw->blk[block];
}

// Zeroed memory is the valid starting state of the tables: every group is unused, every entry is
// in group 0 and every chain is empty.
void* PipeZeroed(size_t bytes) {
    void* at = VEK_ALLOCATE(bytes);
    if (at != nullptr) std::memset(at, 0, bytes);
    return at;
}

// Puts the PF number above the 13-bit group index: PF 3 gives 0x6000, so its group 5 is 0x6005.
uint16_t PipePf(const merx_hw* hw) { return static_cast<uint16_t>(hw->pf_number << MERX_VSIG_PF_SHIFT); }

// Writes the low byte first whatever the host's byte order or the address's alignment: 0x1234
// becomes 34 12.
void PipePut16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PipeFreeList(merx_list_head* head) {
    // A head still zeroed was never initialised and has nothing to free. Nodes are freed by their
    // list address, so `list` has to stay the first member of the types kept on these lists.
    if (head->next == nullptr) return;
    while (!merx_list_empty(head)) VEK_FREE(merx_list_del(head->next));
}

// The pointers are left as they are; merx_pipe_tables_free clears the block afterwards, and until
// then they must not be used.
void PipeFreeBlockArrays(merx_pipe_block* b) {
    VEK_FREE(b->xlt1.ptypes);
    VEK_FREE(b->xlt1.ptg_tbl);
    VEK_FREE(b->xlt1.t);
    VEK_FREE(b->xlt2.vsis);
    VEK_FREE(b->xlt2.vsig_tbl);
    VEK_FREE(b->xlt2.t);
    VEK_FREE(b->prof.t);
    VEK_FREE(b->prof.tcam_used);
    VEK_FREE(b->prof_redir.t);
    VEK_FREE(b->es.t);
    VEK_FREE(b->es.ref_count);
    VEK_FREE(b->es.written);
}

// Tries all the allocations and tests them together at the end. On false the arrays that did
// succeed stay in the block, and the caller must release them.
bool PipeAllocateBlock(merx_pipe_block* b, const PipeBlockSizes& size) {
    b->xlt1.ptypes = static_cast<merx_ptg_ptype*>(PipeZeroed(sizeof(merx_ptg_ptype) * size.ptypes));
    // 256 entries cover every value of an 8-bit group number, so a group needs no range check
    // before it indexes this table.
    b->xlt1.ptg_tbl = static_cast<merx_ptg_entry*>(PipeZeroed(sizeof(merx_ptg_entry) * MERX_PTG_COUNT));
    b->xlt1.t = static_cast<uint8_t*>(PipeZeroed(size.ptypes));
    b->xlt2.vsis = static_cast<merx_vsig_vsi*>(PipeZeroed(sizeof(merx_vsig_vsi) * size.vsis));
    b->xlt2.vsig_tbl = static_cast<merx_vsig_entry*>(PipeZeroed(sizeof(merx_vsig_entry) * size.vsis));
    b->xlt2.t = static_cast<uint16_t*>(PipeZeroed(sizeof(uint16_t) * size.vsis));
    b->prof.t = static_cast<merx_prof_tcam_entry*>(PipeZeroed(sizeof(merx_prof_tcam_entry) * size.tcam));
    b->prof_redir.t = static_cast<uint8_t*>(PipeZeroed(size.redir));
    b->es.t = static_cast<merx_fv_word*>(PipeZeroed(sizeof(merx_fv_word) * size.fvs * size.fvw));
    b->es.ref_count = static_cast<uint16_t*>(PipeZeroed(sizeof(uint16_t) * size.fvs));
    b->es.written = static_cast<uint8_t*>(PipeZeroed(size.fvs));
    b->prof.tcam_used = static_cast<uint8_t*>(PipeZeroed(size.tcam));
    return b->xlt1.ptypes != nullptr && b->xlt1.ptg_tbl != nullptr && b->xlt1.t != nullptr &&
           b->xlt2.vsis != nullptr && b->xlt2.vsig_tbl != nullptr && b->xlt2.t != nullptr && b->prof.t != nullptr &&
           b->prof_redir.t != nullptr && b->es.t != nullptr && b->es.ref_count != nullptr &&
           b->es.written != nullptr && b->prof.tcam_used != nullptr;
}

// Where a table section's entries start, how big one entry is, and where
// and how large the destination table is.
struct PipeFillTarget {
    uint32_t header;
    uint32_t entry;
    // Null marks the VSI map, whose 16-bit values are converted one by one; the other tables are
    // copied as raw bytes.
    uint8_t* table;
    uint32_t table_bytes;
};

bool PipeFillTargetOf(merx_pipe_block* b, uint32_t block, uint32_t sid, PipeFillTarget* target) {
    // Sizes are in bytes. For a block with 128 field vectors of 24 words, one entry is 48 bytes
    // and the table 6144. TCAM entries are copied as 13-byte records straight over
    // merx_prof_tcam_entry, so that struct has to keep the section's layout.
    const PipeBlockSizes& size = kPipeBlockSizes[block];
    if (sid == b->xlt1.sid) *target = {4, 1, b->xlt1.t, size.ptypes};
    else if (sid == b->xlt2.sid) *target = {4, 2, nullptr, 2u * size.vsis};
    else if (sid == b->prof.sid) *target = {2, 13, reinterpret_cast<uint8_t*>(b->prof.t), 13u * size.tcam};
    else if (sid == b->prof_redir.sid) *target = {4, 1, b->prof_redir.t, size.redir};
    else if (sid == b->es.sid) *target = {4, 2u * size.fvw, reinterpret_cast<uint8_t*>(b->es.t), 2u * size.fvs * size.fvw};
    else return false;
    return true;
}

// Switch field-vector sections: u16 count, u16 first index, then 96-byte
// vectors, as many as the section's size holds.
void* PipeSwFvHandler(uint32_t sect_type, void* section, uint16_t sect_size, uint32_t index, uint32_t* offset) {
    (void)sect_type;
    // Anything shorter cannot hold the two header words, and the subtraction below would wrap.
    if (section == nullptr || sect_size < 4) return nullptr;
    uint32_t count = merx_pkg_le16(section);
    // The header's count is cut to what fits: a 200-byte section has room for (200 - 4) / 96 = 2
    // vectors, whatever it claims.
    const uint32_t fits = (sect_size - 4u) / MERX_SW_FV_BYTES;
    if (count > fits) count = fits;
    if (index >= count) return nullptr;
    // Reports the vector's number in the whole table, which is the section's first index plus the
    // position within it.
    if (offset != nullptr) *offset = merx_pkg_le16(static_cast<uint8_t*>(section) + 2) + index;
    return static_cast<uint8_t*>(section) + 4 + MERX_SW_FV_BYTES * index;
}

bool PipeListsEqual(const merx_list_head* a, const merx_list_head* b) {
    // Compares profile cookies pairwise and in order, so the same profiles in another order count
    // as different.
    const merx_list_head* x = a->next;
    const merx_list_head* y = b->next;
    for (; x != a && y != b; x = x->next, y = y->next) {
        if (reinterpret_cast<const merx_group_profile*>(x)->profile_cookie !=
            reinterpret_cast<const merx_group_profile*>(y)->profile_cookie) {
            return false;
        }
    }
    // Both walks must end together; otherwise one list is just the beginning of the other.
    return x == a && y == b;
}

// A section of one entry {count 1, offset, data}.
uint8_t* PipeAddOne(merx_build_buf* bld, uint32_t sid, uint16_t size, uint16_t offset) {
    // The size includes the 4 header bytes, and the returned pointer is just past them. Null means
    // that the section could not be added.
    auto* section = static_cast<uint8_t*>(merx_build_buf_add_section(bld, sid, size));
    if (section == nullptr) return nullptr;
    PipePut16(section, 1);
    PipePut16(section + 2, offset);
    return section + 4;
}

}  // namespace

extern "C" {

// ---- Set-up and release ----------------------------------------------------------------------

int32_t merx_pipe_tables_init(merx_hw* hw) {
    // Done for all blocks before anything is allocated, so that a failure in a later step finds
    // usable flow-profile lists in every block.
    for (merx_pipe_block& b : hw->blk) {
        merx_init_lock(&b.fl_profs_locks);
        merx_init_list_head(&b.fl_profs);
    }
    for (uint32_t block = 0; block < MERX_PIPE_BLOCKS; ++block) {
        merx_pipe_block& b = hw->blk[block];
        const PipeBlockSizes& size = kPipeBlockSizes[block];
        // The section types have to be in place before the fills below, because PipeFillTargetOf
        // finds the destination by comparing against them.
        b.xlt1.sid = kPipeBlockSids[block][0];
        b.xlt1.count = size.ptypes;
        b.xlt2.sid = kPipeBlockSids[block][1];
        b.xlt2.count = size.vsis;
        b.prof.sid = kPipeBlockSids[block][2];
        b.prof.count = size.tcam;
        b.prof.max_prof_id = size.prof_ids;
        b.prof.cdid_bits = size.cdid_bits;
        b.prof_redir.sid = kPipeBlockSids[block][3];
        b.prof_redir.count = size.redir;
        b.es.sid = kPipeBlockSids[block][4];
        b.es.count = size.fvs;
        b.es.fvw = size.fvw;
        b.es.reverse = size.reverse;
        b.es.mask_ena = size.mask_ena;
        // One failed allocation gives up all blocks, including those already filled, so the tables
        // are either complete or absent.
        if (!PipeAllocateBlock(&b, size)) {
            merx_pipe_tables_free(hw);
            return MERX_ERR_NO_MEMORY;
        }
        merx_init_list_head(&b.es.prof_map);
        // These calls fill only the value tables. Group chains are built in the next loop, once
        // the values are there.
        merx_pipe_table_fill(hw, block, b.xlt1.sid);
        merx_pipe_table_fill(hw, block, b.xlt2.sid);
        merx_pipe_table_fill(hw, block, b.prof.sid);
        merx_pipe_table_fill(hw, block, b.prof_redir.sid);
        merx_pipe_table_fill(hw, block, b.es.sid);
    }
    // Memberships from the filled value tables.
    for (uint32_t block = 0; block < MERX_PIPE_BLOCKS; ++block) {
        merx_pipe_block& b = hw->blk[block];
        for (uint16_t k = 0; k < b.xlt1.count; ++k) {
            const uint8_t ptg = b.xlt1.t[k];
            // Group 0 needs no chain, and the zeroed entries are already in it.
            if (ptg == 0) continue;
            // Marked first, because merx_ptype_group_move refuses a group that is not in use.
            b.xlt1.ptg_tbl[ptg].in_use = 1;
            (void)merx_ptype_group_move(hw, block, k, ptg);
        }
        for (uint16_t k = 0; k < b.xlt2.count; ++k) {
            const uint16_t vsig = b.xlt2.t[k];
            // Drops the PF bits: 0x2005 gives index 5.
            const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
            if (vsig == 0 || idx >= MERX_VSIG_COUNT) continue;  // a value no group can hold stays unmapped
            merx_vsig_entry& group = b.xlt2.vsig_tbl[idx];
            if (!group.in_use) {
                // The first VSI of a group sets up its profile list, which in the zeroed table has
                // no valid links yet; later VSIs of the same group must not reset it.
                merx_init_list_head(&group.prop_lst);
                group.in_use = 1;
            }
            (void)merx_vsi_group_move(hw, block, k, vsig);
            // The move sets this flag, but a membership loaded from the package is no change to
            // report. Left set, merx_write_changed_vsi_map would send an update for each loaded
            // VSI.
            b.xlt2.vsis[k].changed = 0;
        }
    }
    return MERX_SUCCESS;
}

// Only blocks 1 to 3 mirror the package's tables; a section is appended at
// a running offset (its own offset field is not used), cut to the space
// left in the table and to the entries its size holds.
void merx_pipe_table_fill(merx_hw* hw, uint32_t block, uint32_t sid) {
    if (hw->seg == nullptr) {
        merx_debug_print(hw, MERX_DBG_PKG, "hw->seg is NULL, tables are not filled\n");
        return;
    }
    // Matches the section types of blocks 1 to 3 in kPipeBlockSids; for blocks 0 and 4 the call
    // returns without copying.
    const bool mirrored = (sid >= 22 && sid <= 26) || (sid >= 32 && sid <= 36) || (sid >= 42 && sid <= 46);
    merx_pipe_block* b = PipeBlock(hw, block);
    PipeFillTarget target = {};
    if (!mirrored || b == nullptr || !PipeFillTargetOf(b, block, sid, &target)) return;
    uint32_t at = 0;
    merx_pkg_enum state = {};
    // The first call starts the search with the segment and type; the following ones pass null and
    // 0 and go on from `state`.
    for (void* section = merx_pkg_next_section(hw->seg, &state, sid); section != nullptr;
         section = merx_pkg_next_section(nullptr, &state, 0)) {
        const uint8_t* data = static_cast<uint8_t*>(section);
        const uint32_t size = state.sect_size;
        // A section too short for its header is skipped, which also keeps the subtraction below
        // from wrapping.
        if (size < target.header) continue;
        uint32_t count = merx_pkg_le16(data);
        const uint32_t fits = (size - target.header) / target.entry;
        // Takes the smaller of the header's count and the number of entries the section has room
        // for, so a wrong count cannot cause a read past its end.
        if (count > fits) count = fits;
        uint32_t bytes = count * target.entry;
        // `at` never passes table_bytes, so the difference cannot wrap. With 120 of 128 bytes
        // filled, a section of 20 one-byte entries adds 8, and later sections add none.
        if (bytes > target.table_bytes - at) bytes = target.table_bytes - at;
        if (target.table == nullptr) {  // VSI map: little-endian values
            // Values are assembled from bytes, which does not depend on host order; `at` counts
            // bytes, so it is halved to index the 16-bit table.
            for (uint32_t i = 0; i + 1 < bytes; i += 2) b->xlt2.t[(at + i) / 2] = merx_pkg_le16(data + 4 + i);
        } else {
            std::memcpy(target.table + at, data + target.header, bytes);
        }
        at += bytes;
    }
}

void merx_pipe_tables_free(merx_hw* hw) {
    for (uint32_t block = 0; block < MERX_PIPE_BLOCKS; ++block) {
        merx_pipe_block& b = hw->blk[block];
        // Lists go before the arrays, since the profile list heads of the VSI groups live inside
        // vsig_tbl.
        PipeFreeList(&b.es.prof_map);
        if (b.xlt2.vsig_tbl != nullptr) {
            for (uint32_t idx = 1; idx < MERX_VSIG_COUNT; ++idx) {
                merx_vsig_entry& group = b.xlt2.vsig_tbl[idx];
                if (group.in_use) PipeFreeList(&group.prop_lst);
            }
        }
        PipeFreeBlockArrays(&b);
        // The flow code's profiles of the block go with it: their entries,
        // their action copies and the profiles themselves.
        if (b.fl_profs.next != nullptr) {
            while (!merx_list_empty(&b.fl_profs)) {
                // The profile is freed through its list address, so the list must be the first
                // member of merx_flow_profile.
                auto* prof = reinterpret_cast<merx_flow_profile*>(merx_list_del(b.fl_profs.next));
                // Takes the first entry anew each time, with the entry's address as its handle.
                // The loop ends only because merx_flow_rem_entry is expected to unlink the entry,
                // as its result is ignored.
                while (!merx_list_empty(&prof->entries)) {
                    (void)merx_flow_rem_entry(hw, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(prof->entries.next)));
                }
                merx_destroy_lock(&prof->entries_lock);
                VEK_FREE(prof->acts);
                VEK_FREE(prof);
            }
        }
        merx_destroy_lock(&b.fl_profs_locks);
        // Clears the freed pointers too, after which PipeBlock refuses the block until the tables
        // are set up again.
        std::memset(&b, 0, sizeof(b));
    }
}

// ---- Packet-type groups ----------------------------------------------------------------------

int32_t merx_ptype_group_get(merx_hw* hw, uint32_t block, uint16_t ptype, uint8_t* ptg) {
    // A packet type without a group is no error: the call succeeds and gives 0, so callers have to
    // test the group as well as the status.
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr || ptype >= MERX_PTYPE_COUNT || ptg == nullptr) return MERX_ERR_INVALID_PARAM;
    *ptg = b->xlt1.ptypes[ptype].ptg;
    return MERX_SUCCESS;
}

uint8_t merx_ptype_group_new(merx_hw* hw, uint32_t block) {
    merx_pipe_block* b = PipeBlock(hw, block);
    // 0 doubles as the failure value, which is unambiguous because the search below starts at 1.
    if (b == nullptr) return 0;
    for (uint32_t ptg = 1; ptg < MERX_PTG_COUNT; ++ptg) {
        if (b->xlt1.ptg_tbl[ptg].in_use) continue;
        // Reserves the group while it is still empty, so the next call cannot hand it out again;
        // packet types join through merx_ptype_group_move.
        b->xlt1.ptg_tbl[ptg].in_use = 1;
        return static_cast<uint8_t>(ptg);
    }
    return 0;
}

void merx_ptype_group_release(merx_hw* hw, uint32_t block, uint8_t ptg) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr) return;
    merx_ptg_entry& group = b->xlt1.ptg_tbl[ptg];
    group.in_use = 0;
    for (merx_ptg_ptype* p = group.first; p != nullptr;) {
        // The successor is read before the link is cleared. Each member falls back to group 0, so
        // none keeps pointing at a released group.
        merx_ptg_ptype* next = p->next;
        p->ptg = 0;
        p->next = nullptr;
        p = next;
    }
    group.first = nullptr;
}

int32_t merx_ptype_group_move(merx_hw* hw, uint32_t block, uint16_t ptype, uint8_t ptg) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr || ptype >= MERX_PTYPE_COUNT) return MERX_ERR_INVALID_PARAM;
    // Group 0 can be the target without being marked in use, as moving there just removes the
    // packet type from its group.
    if (ptg != 0 && !b->xlt1.ptg_tbl[ptg].in_use) return MERX_ERR_DOES_NOT_EXIST;
    merx_ptg_ptype* entry = &b->xlt1.ptypes[ptype];
    // Besides saving work, this keeps an entry from being linked a second time into its own chain.
    if (entry->ptg == ptg) return MERX_SUCCESS;
    if (entry->ptg != 0) {
        // Walks the addresses of the links and not the entries, so the first member is unlinked in
        // the same way as one in the middle.
        for (merx_ptg_ptype** link = &b->xlt1.ptg_tbl[entry->ptg].first; *link != nullptr; link = &(*link)->next) {
            if (*link == entry) {
                *link = entry->next;
                break;
            }
        }
    }
    entry->ptg = ptg;
    entry->next = nullptr;
    if (ptg != 0) {
        // New members go in at the front, which needs no walk; the order within a chain carries no
        // meaning.
        entry->next = b->xlt1.ptg_tbl[ptg].first;
        b->xlt1.ptg_tbl[ptg].first = entry;
        b->xlt1.t[ptype] = ptg;
    }
    return MERX_SUCCESS;
}

int32_t merx_ptype_group_get_or_new(merx_hw* hw, uint32_t block, uint16_t ptype, uint8_t* ptg, uint8_t* is_new) {
    // Also checks the block, packet type and output pointer, so the steps below can rely on them.
    int32_t status = merx_ptype_group_get(hw, block, ptype, ptg);
    if (status != MERX_SUCCESS) return status;
    if (*ptg != 0) {
        if (is_new != nullptr) *is_new = 0;
        return MERX_SUCCESS;
    }
    const uint8_t fresh = merx_ptype_group_new(hw, block);
    // All 255 usable groups are taken.
    if (fresh == 0) return MERX_ERR_HW_TABLE;
    status = merx_ptype_group_move(hw, block, ptype, fresh);
    if (status != MERX_SUCCESS) return MERX_ERR_HW_TABLE;
    *ptg = fresh;
    // Tells the caller that the group was created by this call, so that it can record the addition
    // for the device.
    if (is_new != nullptr) *is_new = 1;
    return MERX_SUCCESS;
}

// ---- VSI groups -------------------------------------------------------------------------------

int32_t merx_vsi_group_get(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t* vsig) {
    // As with packet types, a VSI in no group succeeds with 0. A group comes back with its PF
    // bits, so mask it before using it as an index.
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr || vsi >= MERX_VSIG_COUNT || vsig == nullptr) return MERX_ERR_INVALID_PARAM;
    *vsig = b->xlt2.vsis[vsi].vsig;
    return MERX_SUCCESS;
}

uint16_t merx_vsi_group_new(merx_hw* hw, uint32_t block) {
    merx_pipe_block* b = PipeBlock(hw, block);
    // 0 means failure here as well, since index 0 is never handed out.
    if (b == nullptr) return 0;
    for (uint16_t idx = 1; idx < MERX_VSIG_COUNT; ++idx) {
        merx_vsig_entry& group = b->xlt2.vsig_tbl[idx];
        if (group.in_use) continue;
        // A new group starts with an empty profile list. The links must be valid before the group
        // is marked in use, because searches and the release walk the list of groups in use.
        merx_init_list_head(&group.prop_lst);
        group.in_use = 1;
        // The caller gets the index with the PF bits: index 5 on PF 2 is 0x4005.
        return static_cast<uint16_t>(idx | PipePf(hw));
    }
    return 0;
}

int32_t merx_vsi_group_release(merx_hw* hw, uint32_t block, uint16_t vsig) {
    merx_pipe_block* b = PipeBlock(hw, block);
    const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
    if (b == nullptr || idx >= MERX_VSIG_COUNT) return MERX_ERR_INVALID_PARAM;
    merx_vsig_entry& group = b->xlt2.vsig_tbl[idx];
    if (!group.in_use) return MERX_ERR_DOES_NOT_EXIST;
    group.in_use = 0;
    if (group.first == nullptr) return MERX_ERR_CFG;
    for (merx_vsig_vsi* v = group.first; v != nullptr;) {
        merx_vsig_vsi* next = v->next;
        v->vsig = 0;
        // Marks the VSI for merx_write_changed_vsi_map, which will then send its new group 0 to
        // the device.
        v->changed = 1;
        v->next = nullptr;
        v = next;
    }
    group.first = nullptr;
    PipeFreeList(&group.prop_lst);
    return MERX_SUCCESS;
}

int32_t merx_vsi_group_drop_vsi(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig) {
    merx_pipe_block* b = PipeBlock(hw, block);
    const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
    // Both limits are 768, the size of the VSI array and of the group table.
    if (b == nullptr || idx >= MERX_VSIG_COUNT || vsi >= MERX_VSIG_COUNT) return MERX_ERR_INVALID_PARAM;
    merx_vsig_entry& group = b->xlt2.vsig_tbl[idx];
    if (!group.in_use) return MERX_ERR_DOES_NOT_EXIST;
    if (idx == 0) return MERX_SUCCESS;
    if (group.first == nullptr) return MERX_ERR_CFG;
    merx_vsig_vsi* entry = &b->xlt2.vsis[vsi];
    // Unlinks through the address of the link, so the head of the chain needs no special case. A
    // VSI that is not a member of this group is left alone and reported as not existing.
    for (merx_vsig_vsi** link = &group.first; *link != nullptr; link = &(*link)->next) {
        if (*link != entry) continue;
        *link = entry->next;
        entry->vsig = 0;
        // Leaving a group has to reach the device too, so the entry is flagged here and not just
        // when it joins another.
        entry->changed = 1;
        entry->next = nullptr;
        return MERX_SUCCESS;
    }
    return MERX_ERR_DOES_NOT_EXIST;
}

int32_t merx_vsi_group_move(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig) {
    merx_pipe_block* b = PipeBlock(hw, block);
    const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
    if (b == nullptr || idx >= MERX_VSIG_COUNT || vsi >= MERX_VSIG_COUNT) return MERX_ERR_INVALID_PARAM;
    if (idx != 0 && !b->xlt2.vsig_tbl[idx].in_use) return MERX_ERR_DOES_NOT_EXIST;
    merx_vsig_vsi* entry = &b->xlt2.vsis[vsi];
    // The PF bits come from this function and not from the argument: 0x2005 passed on PF 0 gives
    // 0x0005. The comparison below is therefore between complete values.
    const uint16_t target = idx == 0 ? 0 : static_cast<uint16_t>(idx | PipePf(hw));
    if (entry->vsig == target) return MERX_SUCCESS;
    // A VSI has one `next` link and can be in one chain at a time, so it must leave the old group
    // before it joins the new one.
    if ((entry->vsig & MERX_VSIG_IDX_MASK) != 0) {
        const int32_t status = merx_vsi_group_drop_vsi(hw, block, vsi, entry->vsig);
        if (status != MERX_SUCCESS) return status;
    }
    // Moving to group 0 is complete once the VSI has been dropped, since group 0 keeps no chain.
    if (idx == 0) return MERX_SUCCESS;
    entry->vsig = target;
    entry->changed = 1;
    entry->next = b->xlt2.vsig_tbl[idx].first;
    b->xlt2.vsig_tbl[idx].first = entry;
    // Keeps the value table in line with the new membership.
    b->xlt2.t[vsi] = target;
    return MERX_SUCCESS;
}

int32_t merx_vsi_group_find_same(merx_hw* hw, uint32_t block, merx_list_head* chs, uint16_t* vsig) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr || chs == nullptr || vsig == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint16_t idx = 0; idx < MERX_VSIG_COUNT; ++idx) {
        const merx_vsig_entry& group = b->xlt2.vsig_tbl[idx];
        // Unused groups are skipped first, as their list heads may not be initialised. The first
        // match wins, and an empty list matches a group in use that has no profiles.
        if (!group.in_use || !PipeListsEqual(&group.prop_lst, chs)) continue;
        *vsig = static_cast<uint16_t>(idx | PipePf(hw));
        return MERX_SUCCESS;
    }
    return MERX_ERR_DOES_NOT_EXIST;
}

int32_t merx_vsi_group_copy_profiles(merx_hw* hw, uint32_t block, uint16_t vsig, merx_list_head* list) {
    merx_pipe_block* b = PipeBlock(hw, block);
    const uint16_t idx = vsig & MERX_VSIG_IDX_MASK;
    if (b == nullptr || idx >= MERX_VSIG_COUNT || list == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_list_head* head = &b->xlt2.vsig_tbl[idx].prop_lst;
    // A zeroed head belongs to a group that never had profiles; the caller's list is then left
    // unchanged and the call succeeds.
    if (head->next == nullptr) return MERX_SUCCESS;
    for (merx_list_head* at = head->next; at != head; at = at->next) {
        // The copy brings along the original's list links, which must not be followed; adding it
        // to the caller's list replaces them. The copies belong to the caller.
        auto* copy = static_cast<merx_group_profile*>(
            merx_memdup(hw, at, sizeof(merx_group_profile), MERX_NONDMA_TO_NONDMA));
        if (copy == nullptr) {
            // On failure the whole list is freed, including nodes that were on it before the call.
            PipeFreeList(list);
            return MERX_ERR_NO_MEMORY;
        }
        merx_list_add_tail(&copy->list, list);
    }
    return MERX_SUCCESS;
}

int32_t merx_vsi_move_recorded(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig, merx_list_head* chg) {
    // Allocated before the move, so that running out of memory leaves the membership unchanged.
    auto* change = static_cast<merx_table_change*>(PipeZeroed(sizeof(merx_table_change)));
    if (change == nullptr) return MERX_ERR_NO_MEMORY;
    uint16_t orig = 0;
    // Read before the move, which overwrites the group the record has to remember.
    int32_t status = merx_vsi_group_get(hw, block, vsi, &orig);
    if (status == MERX_SUCCESS) status = merx_vsi_group_move(hw, block, vsi, vsig);
    if (status != MERX_SUCCESS) {
        VEK_FREE(change);
        return status;
    }
    change->type = MERX_VSI_MOVE;
    change->vsi = vsi;
    change->orig_vsig = orig;
    change->vsig = vsig;
    // From here the record belongs to the change list, and whoever owns that list frees it.
    merx_list_add_tail(&change->list, chg);
    return MERX_SUCCESS;
}

// ---- Pools --------------------------------------------------------------------------------------

int32_t merx_pool_type_to_block(uint16_t res_type, uint32_t* block, bool* is_tcam) {
    if (block == nullptr || is_tcam == nullptr || res_type < kPipeProfIdType) return MERX_ERR_INVALID_PARAM;
    // Type 81 gives step 9: 9 / 8 = block 1, and remainder 1 means TCAM. Type 88 gives step 16,
    // which is block 2's profile IDs. Type 74 has remainder 2 and is refused.
    const uint32_t step = res_type - kPipeProfIdType;
    if (step / 8 >= MERX_PIPE_BLOCKS || step % 8 > 1) return MERX_ERR_INVALID_PARAM;
    *block = step / 8;
    *is_tcam = step % 8 == 1;
    return MERX_SUCCESS;
}

// Each PF draws from its quarter of the pool; indexes 0 to 3 are never
// handed out. The firmware is not asked.
int32_t merx_pool_take_index(merx_hw* hw, uint16_t res_type, uint16_t* index) {
    uint32_t block = 0;
    bool is_tcam = false;
    // Four PFs share each pool, so a higher PF number has no part in it.
    if (hw->pf_number >= 4 || index == nullptr || merx_pool_type_to_block(res_type, &block, &is_tcam) != MERX_SUCCESS)
        return MERX_ERR_AQ_ERROR;
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr) return MERX_ERR_AQ_ERROR;
    const uint32_t pool = is_tcam ? b->prof.count : b->es.count;
    // For profile IDs the `written` array of the field vectors serves as the in-use map, so a slot
    // is taken once its byte is nonzero.
    uint8_t* used = is_tcam ? b->prof.tcam_used : b->es.written;
    // With 512 TCAM entries the share is 128: PF 0 searches 4 to 127 and PF 1 searches 128 to 255.
    // With 32 profile IDs it is 8, which leaves PF 0 just 4 to 7.
    const uint32_t share = pool / 4;
    uint32_t first = hw->pf_number * share;
    const uint32_t end = first + share;
    if (hw->pf_number == 0) first = 4;
    for (uint32_t i = first; i < end; ++i) {
        if (used[i]) continue;
        used[i] = 1;
        *index = static_cast<uint16_t>(i);
        return MERX_SUCCESS;
    }
    // An exhausted share gives the same error as a bad argument, so callers cannot tell the two
    // apart.
    return MERX_ERR_AQ_ERROR;
}

int32_t merx_pool_release_profile_id(merx_hw* hw, uint32_t block, uint8_t prof_id) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    // An ID beyond the block's field vectors is ignored and still reported as success; block 4,
    // for instance, has only 32 of them.
    if (prof_id < b->es.count) {
        const uint16_t id = prof_id;
        (void)merx_free_hw_res(hw, static_cast<uint16_t>(kPipeProfIdType + 8 * block), 1, &id);
        // Makes the ID available to merx_pool_take_index again.
        b->es.written[prof_id] = 0;
    }
    return MERX_SUCCESS;
}

// ---- Field vectors and profile maps ---------------------------------------------------------------

int32_t merx_field_vector_word(merx_hw* hw, uint32_t block, uint8_t prof_id, uint16_t word, uint8_t* prot_id,
                               uint16_t* off) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr || prof_id >= b->es.count || word >= b->es.fvw) return MERX_ERR_INVALID_PARAM;
    // Vectors lie one after another in a flat array: profile 3, word 5 with 24 words per vector is
    // element 3 * 24 + 5 = 77.
    const merx_fv_word& fv = b->es.t[uint32_t(prof_id) * b->es.fvw + word];
    if (prot_id != nullptr) *prot_id = fv.prot_id;
    if (off != nullptr) *off = fv.off;
    return MERX_SUCCESS;
}

merx_profile_entry* merx_find_prof_map(merx_hw* hw, uint32_t block, uint64_t id) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr) return nullptr;
    // A linear search by cookie. The result points into the block's own list, so it stays valid
    // only as long as the entry is on it.
    for (merx_list_head* at = b->es.prof_map.next; at != &b->es.prof_map; at = at->next) {
        auto* map = reinterpret_cast<merx_profile_entry*>(at);
        if (map->profile_cookie == id) return map;
    }
    return nullptr;
}

merx_profile_entry* merx_profile_entry_lookup(merx_hw* hw, uint32_t block, uint64_t id) {
    return merx_find_prof_map(hw, block, id);
}

void merx_profile_context_set(merx_hw* hw, uint32_t block, uint64_t id, uint32_t context, uint32_t context2) {
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    // An unknown profile is ignored without a report.
    if (map == nullptr) return;
    map->context = context;
    map->context2 = context2;
}

void merx_profile_context_get(merx_hw* hw, uint32_t block, uint64_t id, uint32_t* context, uint32_t* context2) {
    merx_profile_entry* map = merx_find_prof_map(hw, block, id);
    // The outputs are not written for an unknown profile, so the caller should set them to a known
    // value beforehand.
    if (map == nullptr) return;
    if (context != nullptr) *context = map->context;
    if (context2 != nullptr) *context2 = map->context2;
}

int32_t merx_get_sw_fv_list(merx_hw* hw, const uint8_t* prot_ids, uint16_t count, merx_list_head* list) {
    if (count == 0 || prot_ids == nullptr || list == nullptr || hw->seg == nullptr) return MERX_ERR_INVALID_PARAM;
    // Limits the search to the 48 words that a 96-byte vector holds, even if the block's word
    // count were larger.
    const uint32_t words = hw->blk[0].es.fvw < MERX_SW_FV_BYTES / 2 ? hw->blk[0].es.fvw : MERX_SW_FV_BYTES / 2;
    merx_pkg_enum state = {};
    uint32_t index = 0;
    for (auto* fv = static_cast<uint8_t*>(
             merx_pkg_next_entry(hw->seg, &state, MERX_SID_SW_FIELD_VECTORS, &index, PipeSwFvHandler));
         fv != nullptr;
         fv = static_cast<uint8_t*>(merx_pkg_next_entry(nullptr, &state, 0, &index, nullptr))) {
        // A vector qualifies when each requested protocol appears in at least one of its words, in
        // whatever order; words for other protocols do no harm.
        bool all = true;
        for (uint16_t i = 0; i < count && all; ++i) {
            bool found = false;
            // Each word takes two bytes, and the first of them is compared as the protocol ID.
            for (uint32_t w = 0; w < words && !found; ++w) found = fv[2 * w] == prot_ids[i];
            all = found;
        }
        if (!all) continue;
        auto* node = static_cast<merx_sw_fv_node*>(PipeZeroed(sizeof(merx_sw_fv_node)));
        if (node == nullptr) {
            // Frees the caller's whole list and not just the nodes added by this call.
            merx_sw_fv_list_free(list);
            return MERX_ERR_NO_MEMORY;
        }
        node->fv_idx = static_cast<uint16_t>(index);
        // Points into the package segment and is not a copy: freeing the node leaves the vector
        // alone, and the pointer is good only while the segment exists.
        node->fv = fv;
        merx_list_add_tail(&node->list, list);
    }
    // Tests the list and not the number of matches, so the caller should pass an empty one to
    // learn whether a vector was found.
    return merx_list_empty(list) ? MERX_ERR_CFG : MERX_SUCCESS;
}

void merx_sw_fv_list_free(merx_list_head* list) { PipeFreeList(list); }

// ---- TCAM keys ------------------------------------------------------------------------------------

int32_t merx_tcam_key_encode(uint8_t* key, uint16_t size, const uint8_t* val, const uint8_t* upd,
                             const uint8_t* dc, const uint8_t* nm, uint16_t off, uint16_t len) {
    const uint32_t half = size / 2u;
    // The key is stored as two halves of equal size, so the size must be even, and offset plus
    // length must stay within one half.
    if (key == nullptr || val == nullptr || size % 2 != 0 || half < uint32_t(off) + len) return MERX_ERR_CFG;
    if (nm != nullptr) {
        // At most one never-match bit is accepted in the whole range. Each step of the inner loop
        // clears the lowest set bit, so the steps count the bits.
        uint32_t bits = 0;
        for (uint16_t i = 0; i < len; ++i) {
            for (uint8_t v = nm[i]; v != 0; v &= static_cast<uint8_t>(v - 1)) ++bits;
        }
        if (bits > 1) return MERX_ERR_CFG;
    }
    if (len == 0) return MERX_SUCCESS;
    uint8_t* inv = key + half;
    for (uint16_t i = 0; i < len; ++i) {
        // Without an update mask all bits are written; without the other two masks no bit is
        // don't-care or never-match.
        const uint8_t u = upd != nullptr ? upd[i] : 0xFF;
        const uint8_t d = dc != nullptr ? dc[i] : 0;
        const uint8_t n = nm != nullptr ? nm[i] : 0;
        // A bit cannot be both don't-care and never-match. Bytes before this one have already been
        // written when the call fails.
        if ((d & n) != 0) return MERX_ERR_CFG;
        uint8_t k = key[off + i];
        uint8_t ik = inv[off + i];
        for (unsigned bit = 0; bit < 8; ++bit) {
            const uint8_t m = static_cast<uint8_t>(1u << bit);
            // Bits outside the update mask keep what the key already held, which is why both bytes
            // were read first.
            if ((u & m) == 0) continue;
            bool kb = false, ib = false;
            // Each bit becomes a pair in the two halves: 0 is 1/0, 1 is 0/1, don't-care is 1/1 and
            // never-match is 0/0. Value 0x05 with don't-care 0xF0 gives 0xFA in the first half and
            // 0xF5 in the second.
            if ((d & m) != 0) kb = ib = true;
            else if ((n & m) != 0) kb = ib = false;
            else if ((val[i] & m) != 0) ib = true;
            else kb = true;
            k = static_cast<uint8_t>(kb ? k | m : k & ~m);
            ik = static_cast<uint8_t>(ib ? ik | m : ik & ~m);
        }
        key[off + i] = k;
        inv[off + i] = ik;
    }
    return MERX_SUCCESS;
}

// ---- Writing to the device ------------------------------------------------------------------------

int32_t merx_pipe_changes_write(merx_hw* hw, uint32_t block, merx_list_head* chg) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr || chg == nullptr) return MERX_ERR_INVALID_PARAM;
    // Counts the sections first, one per table entry to be written. An MERX_PTG_ES_ADD record can
    // need two, one or none, depending on its flags, and the conditions here must match those of
    // the passes below.
    uint32_t es = 0, tcam = 0, xlt1 = 0, xlt2 = 0;
    for (merx_list_head* at = chg->next; at != chg; at = at->next) {
        const auto* c = reinterpret_cast<const merx_table_change*>(at);
        if (c->type == MERX_PTG_ES_ADD) {
            es += c->add_prof ? 1 : 0;
            xlt1 += c->add_ptg ? 1 : 0;
        } else if (c->type == MERX_TCAM_REM || (c->type == MERX_TCAM_ADD && c->add_tcam_idx)) {
            ++tcam;
        } else if (c->type == MERX_VSIG_ADD || c->type == MERX_VSIG_REM || c->type == MERX_VSI_MOVE) {
            ++xlt2;
        }
    }
    const uint32_t sections = es + tcam + xlt1 + xlt2;
    if (sections == 0) return MERX_SUCCESS;
    merx_build_buf* bld = merx_build_buf_new(hw);
    if (bld == nullptr) return MERX_ERR_NO_MEMORY;
    int32_t status = merx_build_buf_reserve(bld, static_cast<uint16_t>(sections > 0xFFFF ? 0xFFFF : sections));
    const uint16_t fv_bytes = static_cast<uint16_t>(2u * b->es.fvw);
    // One pass per table gives the buffer a fixed order: field vectors come ahead of the TCAM
    // entries that name their profile, and the maps that put packet types and VSIs into groups
    // come last.
    for (unsigned pass = 0; pass < 4 && status == MERX_SUCCESS; ++pass) {
        for (merx_list_head* at = chg->next; at != chg && status == MERX_SUCCESS; at = at->next) {
            const auto* c = reinterpret_cast<const merx_table_change*>(at);
            uint8_t* data = nullptr;
            if (pass == 0 && c->type == MERX_PTG_ES_ADD && c->add_prof) {
                // The ID indexes the field-vector table just below, so a record with an ID beyond
                // the table ends the build and nothing is sent.
                if (c->prof_id >= b->es.count) {
                    status = MERX_ERR_INVALID_PARAM;
                    break;
                }
                // With 24 words per vector the section is 48 bytes of data plus the 4-byte header,
                // 52 in all.
                data = PipeAddOne(bld, b->es.sid, static_cast<uint16_t>(fv_bytes + 4), c->prof_id);
                if (data != nullptr) std::memcpy(data, &b->es.t[uint32_t(c->prof_id) * b->es.fvw], fv_bytes);
            } else if (pass == 1 && (c->type == MERX_TCAM_REM || (c->type == MERX_TCAM_ADD && c->add_tcam_idx))) {
                // A removal record keeps the entry as it was before the
                // release; the device takes the released entry, which never
                // matches, so that no packet meets a profile that is gone.
                const merx_prof_tcam_entry& entry =
                    c->type == MERX_TCAM_REM && c->tcam_idx < b->prof.count ? b->prof.t[c->tcam_idx] : c->tcam;
                // 15 bytes are the 4-byte header, 10 key bytes and the profile ID.
                data = PipeAddOne(bld, b->prof.sid, 15, c->tcam_idx);
                if (data != nullptr) {
                    // The key begins 2 bytes into the software entry, and both 5-byte halves are
                    // copied; the bytes before it are not sent, as the entry's index goes into the
                    // section header.
                    std::memcpy(data, reinterpret_cast<const uint8_t*>(&entry) + 2, 10);
                    data[10] = entry.prof_id;
                }
            } else if (pass == 2 && c->type == MERX_PTG_ES_ADD && c->add_ptg) {
                data = PipeAddOne(bld, b->xlt1.sid, 5, c->ptype);
                if (data != nullptr) data[0] = c->ptg;
            } else if (pass == 3 &&
                       (c->type == MERX_VSIG_ADD || c->type == MERX_VSIG_REM || c->type == MERX_VSI_MOVE)) {
                data = PipeAddOne(bld, b->xlt2.sid, 6, c->vsi);
                if (data != nullptr) PipePut16(data, c->vsig);
            } else {
                continue;
            }
            // No section could be added. The status ends both loops, and the incomplete buffer is
            // dropped without being sent.
            if (data == nullptr) status = MERX_ERR_MAX_LIMIT;
        }
    }
    if (status == MERX_SUCCESS) {
        // Guards against sending part of a change: the buffer goes out only when it holds exactly
        // the sections counted at the start.
        if (merx_build_buf_section_count(bld) == sections) {
            status = merx_send_update_bufs(hw, merx_build_buf_data(bld), 1);
            if (status == MERX_ERR_AQ_ERROR) merx_debug_print(hw, MERX_DBG_INIT, "Unable to update HW profile.");
        } else {
            status = MERX_ERR_INVALID_SIZE;
        }
    }
    // Reached from success and failure alike, as the build buffer belongs to this call.
    merx_build_buf_free(hw, bld);
    return status;
}

int32_t merx_vsi_move_write(merx_hw* hw, uint32_t block, uint16_t vsi, uint16_t vsig) {
    // Group 0 cannot be a target here, whichever PF bits come with it.
    if ((vsig & MERX_VSIG_IDX_MASK) == 0) return MERX_ERR_INVALID_PARAM;
    merx_list_head chg;
    merx_init_list_head(&chg);
    // The software tables change first, and the record it leaves is what is then sent to the
    // device.
    int32_t status = merx_vsi_move_recorded(hw, block, vsi, vsig, &chg);
    if (status == MERX_SUCCESS) status = merx_pipe_changes_write(hw, block, &chg);
    // The records were needed only for the write. If the move failed, the list is still empty.
    PipeFreeList(&chg);
    return status;
}

int32_t merx_write_changed_vsi_map(merx_hw* hw, uint32_t block) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    for (uint16_t vsi = 0; vsi < MERX_VSIG_COUNT; ++vsi) {
        merx_vsig_vsi& entry = b->xlt2.vsis[vsi];
        if (!entry.changed) continue;
        void* section = nullptr;
        // 6 bytes are the 4-byte header and one 16-bit group value. Each changed VSI gets a buffer
        // of its own, so it is sent and acknowledged separately.
        merx_build_buf* bld = merx_build_buf_one_section(hw, b->xlt2.sid, 6, &section);
        if (bld == nullptr) return MERX_ERR_NO_MEMORY;
        auto* data = static_cast<uint8_t*>(section);
        PipePut16(data, 1);
        PipePut16(data + 2, vsi);
        PipePut16(data + 4, entry.vsig);
        const int32_t status = merx_send_update_bufs(hw, merx_build_buf_data(bld), 1);
        merx_build_buf_free(hw, bld);
        if (status != MERX_SUCCESS) return status;
        // Cleared only after the device took the update, so a failure leaves this VSI and those
        // after it flagged for the next call.
        entry.changed = 0;
    }
    return MERX_SUCCESS;
}

int32_t merx_write_ptype_map(merx_hw* hw, uint32_t block) {
    merx_pipe_block* b = PipeBlock(hw, block);
    if (b == nullptr) return MERX_ERR_INVALID_PARAM;
    void* section = nullptr;
    // The whole map goes out as one section of 4 + 1024 = 1028 bytes that starts at packet type 0.
    merx_build_buf* bld = merx_build_buf_one_section(hw, b->xlt1.sid, 4 + MERX_PTYPE_COUNT, &section);
    if (bld == nullptr) return MERX_ERR_NO_MEMORY;
    auto* data = static_cast<uint8_t*>(section);
    PipePut16(data, MERX_PTYPE_COUNT);
    PipePut16(data + 2, 0);
    // Taken from the membership array and not from xlt1.t, because releasing a group or moving to
    // group 0 changes only the membership.
    for (uint32_t ptype = 0; ptype < MERX_PTYPE_COUNT; ++ptype) data[4 + ptype] = b->xlt1.ptypes[ptype].ptg;
    const int32_t status = merx_send_update_bufs(hw, merx_build_buf_data(bld), 1);
    merx_build_buf_free(hw, bld);
    return status;
}

}  // extern "C"
