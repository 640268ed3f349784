// Entries on flow profiles, and RSS: a VSI's RSS configuration (hashed
// fields and header bits) becomes a flow profile of the RSS block that the
// VSI is attached to; VSIs hashing alike share the profile, and a profile
// no VSI uses any more is removed. Each VSI keeps a list of its
// configurations so that they can be replayed after the tables are rebuilt.
#include <cstring>

#include "merx_flow.h"
#include "merx_os.h"
#include "merx_switch.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Asked right after a detach: false means the profile's last VSI has gone and the caller may
// remove the profile. The handle found is dropped, since only its existence matters.
bool FlowRssAnyVsi(const merx_flow_profile* prof) {
    uint16_t first = 0;
    return merx_flow_first_vsi(prof->vsis, &first);
}

// Narrows the profile search to one receive segment of the RSS block; `conds` decides what else
// must agree. Matching the fields finds a profile hashing alike, requiring attachment limits the
// search to profiles `vsi_handle` is on, and the add path combines both.
merx_flow_profile* FlowRssFind(merx_hw* hw, const merx_flow_segment* seg, uint16_t vsi_handle, uint32_t conds) {
    return merx_flow_find_profile_by_conditions(hw, MERX_FLOW_BLK_RSS, MERX_FLOW_RX, seg, 1, vsi_handle, conds);
}

// A zeroed segment built for the hashed fields and headers; null without
// memory, else the segment's status in `status`.
merx_flow_segment* FlowRssSegment(uint64_t hashed_flds, uint32_t addl_hdrs, int32_t* status) {
    // The caller owns the segment and frees it. A rejected segment still comes back non-null with
    // the failure in `status`, so testing the pointer alone is not enough.
    auto* seg = static_cast<merx_flow_segment*>(VEK_ALLOCATE(sizeof(merx_flow_segment)));
    if (seg == nullptr) {
        *status = MERX_ERR_NO_MEMORY;
        return nullptr;
    }
    std::memset(seg, 0, sizeof(*seg));
    *status = merx_flow_set_rss_segment(seg, hashed_flds, addl_hdrs);
    return seg;
}

// Gives the last segment, whose `match` and `hdrs` identify a configuration in a VSI's list. The
// profile must have at least one segment, as with a count of 0 the index falls outside the array;
// both list functions check this first.
const merx_flow_segment& FlowRssKey(const merx_flow_profile* prof) { return prof->segs[prof->segs_cnt - 1]; }

// Each flow-type flag group names one hash configuration; the groups are
// taken IPv4 first, in this order.
struct FlowRssFlagGroup {
    // Any one of these bits selects the whole group, and choosing the group clears them all, so
    // two flow types of one group lead to a single configuration.
    uint64_t flags;
    uint64_t hashed_flds;
};
// Mask of the bits `first` to `last`, both included: (32, 33) gives (1 << 2) - 1 = 3, shifted to
// 0x300000000. `first` must not exceed `last`, and the span must stay below 64 bits, where the
// inner shift would be undefined.
constexpr uint64_t FlowRssBits(unsigned first, unsigned last) {
    return ((uint64_t(1) << (last - first + 1)) - 1) << first;
}
constexpr FlowRssFlagGroup kFlowRssFlagGroups[] = {
    {FlowRssBits(32, 33), MERX_FLOW_HASH_IPV4 | MERX_FLOW_HASH_TCP_PORTS},
    {FlowRssBits(29, 31), MERX_FLOW_HASH_IPV4 | MERX_FLOW_HASH_UDP_PORTS},
    {FlowRssBits(34, 34), MERX_FLOW_HASH_IPV4 | MERX_FLOW_HASH_SCTP_PORTS},
    {FlowRssBits(35, 36), MERX_FLOW_HASH_IPV4},
    {FlowRssBits(42, 43), MERX_FLOW_HASH_IPV6 | MERX_FLOW_HASH_TCP_PORTS},
    {FlowRssBits(39, 41), MERX_FLOW_HASH_IPV6 | MERX_FLOW_HASH_UDP_PORTS},
    {FlowRssBits(44, 44), MERX_FLOW_HASH_IPV6 | MERX_FLOW_HASH_SCTP_PORTS},
    {FlowRssBits(45, 46), MERX_FLOW_HASH_IPV6},
};
// Covers the IPv4 groups above without gaps, bits 29 to 36; the IPv6 mask does the same for 39 to
// 46. A group added to the table needs its bits in one of these masks, or its flags are refused
// before the table is searched.
constexpr uint64_t kFlowRssIpv4Flags = FlowRssBits(29, 36);
constexpr uint64_t kFlowRssIpv6Flags = FlowRssBits(39, 46);

}  // namespace

extern "C" {

// ---- Entries ----------------------------------------------------------------------------------

int32_t merx_flow_add_entry(merx_hw* hw, uint32_t block, uint64_t prof_id, uint64_t entry_id, uint16_t vsi_handle,
                            uint32_t prio, void* data, const void* acts, uint8_t acts_cnt, uint64_t* entry_h) {
    if (acts_cnt != 0 && acts == nullptr) return MERX_ERR_INVALID_PARAM;
    // RSS entries may come without `data`; for the other blocks it is required.
    if (entry_h == nullptr || (data == nullptr && block != MERX_FLOW_BLK_RSS)) return MERX_ERR_BAD_PTR;
    if (hw == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    // A block past the table, or without loaded tables, has no flow support.
    merx_pipe_block* b = merx_flow_block(hw, block);
    if (b == nullptr) return MERX_ERR_NOT_IMPLEMENTED;
    // Held until the end, so that the profile found cannot leave the list between the search and
    // the linking of the new entry by code that takes this lock.
    merx_acquire_lock(&b->fl_profs_locks);
    merx_flow_profile* prof = nullptr;
    for (merx_list_head* at = b->fl_profs.next; at != &b->fl_profs && prof == nullptr; at = at->next) {
        // The cast from list node to profile holds only while the link is the structure's first
        // member. The entry and RSS configuration lists are walked in the same way.
        auto* p = reinterpret_cast<merx_flow_profile*>(at);
        if (p->id == prof_id) prof = p;
    }
    int32_t status = prof == nullptr ? MERX_ERR_DOES_NOT_EXIST : MERX_SUCCESS;
    merx_flow_entry* e = nullptr;
    if (status == MERX_SUCCESS) {
        e = static_cast<merx_flow_entry*>(VEK_ALLOCATE(sizeof(merx_flow_entry)));
        if (e == nullptr) status = MERX_ERR_NO_MEMORY;
        else std::memset(e, 0, sizeof(*e));
    }
    // Attaching comes after the allocation, so that running out of memory leaves the profile's
    // VSIs as they were.
    if (status == MERX_SUCCESS) status = merx_flow_attach_vsi(hw, block, prof, vsi_handle);
    if (status == MERX_SUCCESS) {
        e->id = entry_id;
        e->vsi_handle = vsi_handle;
        e->priority = prio;
        e->prof = prof;
        if (block == MERX_FLOW_BLK_FD || block == MERX_FLOW_BLK_RSS) {
            // The entries lock is taken inside the block's profile lock, the same order as in
            // `merx_flow_find_entry`. Reversing it in one place could deadlock the two. The handle
            // given out below is the entry's own address.
            merx_acquire_lock(&prof->entries_lock);
            merx_list_add_tail(&e->l_entry, &prof->entries);
            merx_release_lock(&prof->entries_lock);
            *entry_h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(e));
        } else {
            status = MERX_ERR_NOT_IMPLEMENTED;
        }
    }
    // No failing path has linked the entry into the profile's list, so it can be freed without
    // unlinking.
    if (status != MERX_SUCCESS) VEK_FREE(e);
    merx_release_lock(&b->fl_profs_locks);
    return status;
}

// Takes no lock itself: the caller holds the profile's entries lock, as `merx_flow_rem_entry`
// does. The entry is unlinked before its memory goes, so that the list never points at freed
// memory.
int32_t merx_flow_free_entry(merx_flow_entry* entry) {
    if (entry == nullptr) return MERX_ERR_BAD_PTR;
    merx_list_del(&entry->l_entry);
    VEK_FREE(entry->entry);
    VEK_FREE(entry->acts);
    entry->acts = nullptr;
    entry->acts_cnt = 0;
    VEK_FREE(entry);
    return MERX_SUCCESS;
}

int32_t merx_flow_rem_entry(merx_hw* hw, uint64_t entry_h) {
    (void)hw;
    // A handle is an entry's address, so 0 names none. Any other value is dereferenced as it is
    // and must come from `merx_flow_add_entry` for an entry not yet removed.
    if (entry_h == 0) return MERX_ERR_INVALID_PARAM;
    auto* entry = reinterpret_cast<merx_flow_entry*>(static_cast<uintptr_t>(entry_h));
    // Read before the entry is freed, because the lock to release afterwards belongs to the
    // profile and the entry can no longer be asked for it.
    merx_flow_profile* prof = entry->prof;
    merx_acquire_lock(&prof->entries_lock);
    const int32_t status = merx_flow_free_entry(entry);
    merx_release_lock(&prof->entries_lock);
    return status;
}

merx_flow_entry* merx_flow_find_entry(merx_hw* hw, uint32_t block, uint64_t entry_id) {
    merx_pipe_block* b = merx_flow_block(hw, block);
    if (b == nullptr) return nullptr;
    merx_flow_entry* found = nullptr;
    merx_acquire_lock(&b->fl_profs_locks);
    for (merx_list_head* at = b->fl_profs.next; at != &b->fl_profs && found == nullptr; at = at->next) {
        auto* p = reinterpret_cast<merx_flow_profile*>(at);
        merx_acquire_lock(&p->entries_lock);
        for (merx_list_head* e = p->entries.next; e != &p->entries; e = e->next) {
            auto* entry = reinterpret_cast<merx_flow_entry*>(e);
            if (entry->id != entry_id) continue;
            found = entry;
            // Leaves only the inner loop, so that this profile's entries lock is released; the
            // outer loop then stops because `found` is set.
            break;
        }
        merx_release_lock(&p->entries_lock);
    }
    merx_release_lock(&b->fl_profs_locks);
    return found;
}

// ---- RSS configurations -----------------------------------------------------------------------

int32_t merx_flow_add_rss_config(merx_hw* hw, uint16_t vsi_handle, uint64_t hashed_flds, uint32_t addl_hdrs) {
    if (hw == nullptr || hashed_flds == 0 || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    merx_acquire_lock(&ctx->rss_locks);
    // The work is in the locked variant so that a replay, which already holds the VSI's RSS lock,
    // can share it without taking the lock twice.
    const int32_t status = merx_flow_add_rss_config_locked(hw, vsi_handle, hashed_flds, addl_hdrs);
    merx_release_lock(&ctx->rss_locks);
    return status;
}

// A VSI hashes on one set of fields per set of headers: a configuration with
// the headers of one it has but other fields replaces it.
int32_t merx_flow_add_rss_config_locked(merx_hw* hw, uint16_t vsi_handle, uint64_t hashed_flds, uint32_t addl_hdrs) {
    int32_t status = MERX_SUCCESS;
    merx_flow_segment* seg = FlowRssSegment(hashed_flds, addl_hdrs, &status);
    if (seg == nullptr || status != MERX_SUCCESS) {
        VEK_FREE(seg);
        return status;
    }
    // Three lookups run from narrowest to widest. This one finds the very configuration already in
    // force, leaving nothing to do; without it, the next lookup would tear that configuration down
    // as if it were being replaced.
    merx_flow_profile* prof = FlowRssFind(hw, seg, vsi_handle, MERX_FLOW_FIND_MATCH_FLDS | MERX_FLOW_FIND_VSI_ATTACHED);
    if (prof != nullptr) {
        VEK_FREE(seg);
        return MERX_SUCCESS;
    }
    // With exact matches ruled out, a hit here has the same headers but other fields. If the VSI
    // hashes fields 0x3 and 0xF is asked for, the 0x3 profile is found, the VSI is detached and
    // its list entry dropped, and the search goes on for a 0xF profile.
    prof = FlowRssFind(hw, seg, vsi_handle, MERX_FLOW_FIND_VSI_ATTACHED);
    if (prof != nullptr) {
        status = merx_flow_detach_vsi(hw, prof, vsi_handle);
        if (status == MERX_SUCCESS) {
            // Must come before the profile is removed, as the list entry is found through the
            // profile's own segment.
            merx_flow_rss_list_remove(hw, vsi_handle, prof);
            if (!FlowRssAnyVsi(prof)) status = merx_flow_remove_profile(hw, MERX_FLOW_BLK_RSS, prof);
        }
        if (status != MERX_SUCCESS) {
            VEK_FREE(seg);
            return status;
        }
    }
    // A profile other VSIs use may already hash alike. Attaching to it avoids a second profile for
    // the same fields and headers.
    prof = FlowRssFind(hw, seg, vsi_handle, MERX_FLOW_FIND_MATCH_FLDS);
    if (prof != nullptr) {
        status = merx_flow_attach_vsi(hw, MERX_FLOW_BLK_RSS, prof, vsi_handle);
        if (status == MERX_SUCCESS) status = merx_flow_rss_list_add(hw, vsi_handle, prof);
        VEK_FREE(seg);
        return status;
    }
    // The profile is named by what it hashes: the fields' low 32 bits and
    // the segment's headers above them.
    const uint64_t prof_id = (hashed_flds & 0xFFFFFFFFull) | (uint64_t(seg->hdrs) << 32);
    // For fields 0x3 and segment headers 0x8 the id is 0x0000000800000003. The headers come from
    // the built segment, not from `addl_hdrs`.
    status = merx_flow_add_profile(hw, MERX_FLOW_BLK_RSS, MERX_FLOW_RX, prof_id, seg, 1, nullptr, 0, &prof);
    if (status == MERX_SUCCESS) {
        status = merx_flow_attach_vsi(hw, MERX_FLOW_BLK_RSS, prof, vsi_handle);
        // The profile was created just above for this VSI, so a failed attach removes it again
        // instead of leaving a profile without users.
        if (status != MERX_SUCCESS) (void)merx_flow_remove_profile(hw, MERX_FLOW_BLK_RSS, prof);
        else status = merx_flow_rss_list_add(hw, vsi_handle, prof);
    }
    VEK_FREE(seg);
    return status;
}

int32_t merx_flow_remove_rss_config(merx_hw* hw, uint16_t vsi_handle, uint64_t hashed_flds, uint32_t addl_hdrs) {
    if (hw == nullptr || hashed_flds == 0 || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    merx_acquire_lock(&ctx->rss_locks);
    int32_t status = MERX_SUCCESS;
    // A segment no configuration could have been added with finds no profile.
    merx_flow_segment* seg = FlowRssSegment(hashed_flds, addl_hdrs, &status);
    merx_flow_profile* prof = nullptr;
    if (seg == nullptr) {
        status = MERX_ERR_NO_MEMORY;
    } else {
        prof = FlowRssFind(hw, seg, vsi_handle, MERX_FLOW_FIND_MATCH_FLDS);
        status = prof == nullptr ? MERX_ERR_DOES_NOT_EXIST : MERX_SUCCESS;
    }
    // Same order as in a replacement: detach, forget the configuration, then remove the profile if
    // no VSI is left. A failed detach keeps the list entry, so list and hardware state are not
    // parted by it.
    if (status == MERX_SUCCESS) status = merx_flow_detach_vsi(hw, prof, vsi_handle);
    if (status == MERX_SUCCESS) {
        merx_flow_rss_list_remove(hw, vsi_handle, prof);
        if (!FlowRssAnyVsi(prof)) status = merx_flow_remove_profile(hw, MERX_FLOW_BLK_RSS, prof);
    }
    VEK_FREE(seg);
    merx_release_lock(&ctx->rss_locks);
    return status;
}

// The VSI's RSS list stays: it is what a replay restores.
int32_t merx_flow_remove_vsi_rss_config(merx_hw* hw, uint16_t vsi_handle) {
    if (hw == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    merx_pipe_block* b = merx_flow_block(hw, MERX_FLOW_BLK_RSS);
    // Without RSS tables there are no profiles to detach from, which counts as done and not as an
    // error.
    if (b == nullptr) return MERX_SUCCESS;
    merx_acquire_lock(&b->fl_profs_locks);
    int32_t status = MERX_SUCCESS;
    merx_list_head* at = b->fl_profs.next;
    while (at != &b->fl_profs && status == MERX_SUCCESS) {
        auto* p = reinterpret_cast<merx_flow_profile*>(at);
        at = at->next;  // the profile may go
        // The VSI set is a bitmap of 64-bit words: handle 70 is bit 6 of word 1. Skipping is fine
        // here because `at` has already moved on.
        if ((p->vsis[vsi_handle / 64] & (uint64_t(1) << (vsi_handle % 64))) == 0) continue;
        status = merx_flow_detach_vsi(hw, p, vsi_handle);
        if (status == MERX_SUCCESS && !FlowRssAnyVsi(p)) status = merx_flow_remove_profile(hw, MERX_FLOW_BLK_RSS, p);
    }
    merx_release_lock(&b->fl_profs_locks);
    return status;
}

int32_t merx_flow_replay_rss_config(merx_hw* hw, uint16_t vsi_handle) {
    if (hw == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    merx_acquire_lock(&ctx->rss_locks);
    int32_t status = MERX_SUCCESS;
    for (merx_list_head* at = ctx->rss_list_head.next; at != &ctx->rss_list_head && status == MERX_SUCCESS;
         at = at->next) {
        const auto* cfg = reinterpret_cast<const merx_rss_config*>(at);
        // The stored headers go back in as the additional headers. Adding skips a pair the list
        // already holds, so a replay does not duplicate its own entries. The first failure ends
        // the replay.
        status = merx_flow_add_rss_config_locked(hw, vsi_handle, cfg->hashed_flds, cfg->packet_hdr);
    }
    merx_release_lock(&ctx->rss_locks);
    return status;
}

int32_t merx_flow_add_rss_config_by_flags(merx_hw* hw, uint16_t vsi_handle, uint64_t flags) {
    if (hw == nullptr || flags == 0 || !merx_is_vsi_valid(hw, vsi_handle)) return MERX_ERR_INVALID_PARAM;
    // Bits outside both ranges, such as 37 and 38, refuse the whole request before anything is
    // added.
    if ((flags & ~(kFlowRssIpv4Flags | kFlowRssIpv6Flags)) != 0) return MERX_ERR_CFG;
    // Every flow type hashes its addresses too.
    if ((flags & kFlowRssIpv4Flags) != 0) flags |= FlowRssBits(35, 36);
    if ((flags & kFlowRssIpv6Flags) != 0) flags |= FlowRssBits(45, 46);
    // One slot per group is enough, since a chosen group's flags are cleared and it cannot be
    // chosen again.
    uint64_t added[sizeof(kFlowRssFlagGroups) / sizeof(kFlowRssFlagGroups[0])] = {};
    size_t count = 0;
    // Each pass takes the first group with a flag still set. Bit 33 alone becomes 0x1A00000000
    // once the address bits are added; the first pass adds the TCP group and leaves 0x1800000000,
    // the second adds the plain IPv4 group and leaves 0.
    while (flags != 0) {
        const FlowRssFlagGroup* group = nullptr;
        for (const FlowRssFlagGroup& g : kFlowRssFlagGroups) {
            if ((flags & g.flags) == 0) continue;
            group = &g;
            break;
        }
        if (group == nullptr) break;  // not reached: every allowed flag is in a group
        flags &= ~group->flags;
        const int32_t status = merx_flow_add_rss_config(hw, vsi_handle, group->hashed_flds, 0);
        if (status != MERX_SUCCESS) {
            // `added` holds only groups whose add succeeded, so the failing one is not removed
            // here.
            for (size_t i = 0; i < count; ++i) (void)merx_flow_remove_rss_config(hw, vsi_handle, added[i], 0);
            return status;
        }
        added[count++] = group->hashed_flds;
    }
    return MERX_SUCCESS;
}

uint64_t merx_flow_get_rss_hash_fields(merx_hw* hw, uint16_t vsi_handle, uint32_t hdrs) {
    if (hw == nullptr || hdrs == 0 || !merx_is_vsi_valid(hw, vsi_handle)) return 0;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    uint64_t hashed = 0;
    merx_acquire_lock(&ctx->rss_locks);
    for (merx_list_head* at = ctx->rss_list_head.next; at != &ctx->rss_list_head; at = at->next) {
        const auto* cfg = reinterpret_cast<const merx_rss_config*>(at);
        // The headers must be equal in full; a subset does not match. Adding keeps one set of
        // fields per set of headers, so the first hit is the answer, and 0 means that none was
        // found.
        if (cfg->packet_hdr != hdrs) continue;
        hashed = cfg->hashed_flds;
        break;
    }
    merx_release_lock(&ctx->rss_locks);
    return hashed;
}

// ---- The VSI's RSS list -----------------------------------------------------------------------

int32_t merx_flow_rss_list_add(merx_hw* hw, uint16_t vsi_handle, const merx_flow_profile* prof) {
    if (hw == nullptr || prof == nullptr || prof->segs_cnt == 0 || !merx_is_vsi_valid(hw, vsi_handle))
        return MERX_ERR_INVALID_PARAM;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    const merx_flow_segment& key = FlowRssKey(prof);
    for (merx_list_head* at = ctx->rss_list_head.next; at != &ctx->rss_list_head; at = at->next) {
        const auto* cfg = reinterpret_cast<const merx_rss_config*>(at);
        // A pair already recorded is a success, which lets a replay add configurations that are
        // still on the list.
        if (cfg->hashed_flds == key.match && cfg->packet_hdr == key.hdrs) return MERX_SUCCESS;
    }
    auto* cfg = static_cast<merx_rss_config*>(VEK_ALLOCATE(sizeof(merx_rss_config)));
    if (cfg == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(cfg, 0, sizeof(*cfg));
    // Only the fields and headers are kept, not the profile, so the entry stays usable after the
    // profile is removed and can rebuild it later.
    cfg->hashed_flds = key.match;
    cfg->packet_hdr = key.hdrs;
    merx_list_add_tail(&cfg->l_entry, &ctx->rss_list_head);
    return MERX_SUCCESS;
}

void merx_flow_rss_list_remove(merx_hw* hw, uint16_t vsi_handle, const merx_flow_profile* prof) {
    if (hw == nullptr || prof == nullptr || prof->segs_cnt == 0 || !merx_is_vsi_valid(hw, vsi_handle)) return;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    const merx_flow_segment& key = FlowRssKey(prof);
    for (merx_list_head* at = ctx->rss_list_head.next; at != &ctx->rss_list_head; at = at->next) {
        auto* cfg = reinterpret_cast<merx_rss_config*>(at);
        if (cfg->hashed_flds != key.match || cfg->packet_hdr != key.hdrs) continue;
        VEK_FREE(merx_list_del(&cfg->l_entry));
        // Returns at once: the node just freed is the one the loop would step from.
        return;
    }
}

void merx_rem_vsi_flow_cfg_list(merx_hw* hw, uint16_t vsi_handle) {
    if (hw == nullptr || !merx_is_vsi_valid(hw, vsi_handle)) return;
    merx_vsi_ctx* ctx = merx_get_vsi_ctx(hw, vsi_handle);
    // A null `next` means the head was never linked, and walking it would follow a null pointer.
    // Only the list is emptied here; profiles and their VSIs are left alone.
    if (ctx->rss_list_head.next == nullptr || merx_list_empty(&ctx->rss_list_head)) return;
    merx_acquire_lock(&ctx->rss_locks);
    while (!merx_list_empty(&ctx->rss_list_head)) VEK_FREE(merx_list_del(ctx->rss_list_head.next));
    merx_release_lock(&ctx->rss_locks);
}

}  // extern "C"
