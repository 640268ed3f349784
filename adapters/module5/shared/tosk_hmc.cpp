// The LAN host memory cache: the objects are sized from the device's limits
// and laid out one after the other in 512-byte steps; the cache is backed in
// 2 MB segments that the segment-descriptor registers point the device at.
// Queue contexts are written into it by packing a plain record into the
// hardware's bit layout, row by row of an element table.
#include "shared/tosk_hmc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tosk_osdep.h"

namespace {

// Marks an hmc_info set up by tosk_init_lan_hmc.
constexpr uint32_t kToskHmcSignature = 0x484D4331u;

// What each object takes at least: the contexts are this large whatever a
// smaller size register says.
constexpr uint64_t kToskHmcFixedSize[TOSK_HMC_LAN_MAX] = {0, 128, 32, 64, 64};

// These three go to tosk_allocate_dma_mem as its memory type: the first for a paged segment's page
// of descriptors, the second for one page of cache behind such a descriptor, the third for the
// single block of a direct segment.
constexpr uint32_t kToskHmcPagedMemory = 5;
constexpr uint32_t kToskHmcBackingPage = 6;
constexpr uint32_t kToskHmcDirectMemory = 7;

// These bits share the low data word with the segment's address, so they must stay below the
// address's alignment. The highest is 0x800, which fits under a 4096-byte alignment.
constexpr uint32_t kToskSdValid = 0x1u;
constexpr uint32_t kToskSdDirect = 0x2u;
// The count sits two bits up, above the valid and direct bits: 512 << 2 is 0x800.
constexpr uint32_t kToskSdBpCount = 0x800u;  // 512 backing pages
constexpr uint32_t kToskSdWrite = 0x80000000u;

// Rounds up to a multiple of 512: 0 stays 0, 1 becomes 512, 512 stays 512 and 513 becomes 1024.
// The base registers take addresses in these steps, so the layout loses no bits there.
uint64_t ToskHmcAlign512(uint64_t bytes) { return (bytes + 511u) & ~uint64_t(511u); }

// The register's power of two, or the fixed size when that is larger.
uint64_t ToskHmcObjectSize(tosk_hw* hw, uint32_t size_register, uint32_t type) {
    // Only the low five bits count, so the exponent is at most 31 and the 64-bit shift below can't
    // overflow.
    const uint32_t exponent = tosk_rd32(hw, size_register) & 0x1Fu;
    // An exponent of 7 gives 128 bytes. An exponent of 5 gives 32, which is raised to 64 for a
    // type whose fixed size is 64, so that a packed context never runs into its neighbour.
    return std::max<uint64_t>(uint64_t(1) << exponent, kToskHmcFixedSize[type]);
}

// Writes one segment descriptor.
void ToskHmcWriteSd(tosk_hw* hw, uint32_t sd_index, uint64_t address, uint32_t low_bits) {
    // Both data words must be in place before the command register is written, because the command
    // is what applies them to the segment named by its index.
    tosk_wr32(hw, TOSK_GLHMC_SDDATAHIGH, static_cast<uint32_t>(address >> 32));
    tosk_wr32(hw, TOSK_GLHMC_SDDATALOW, static_cast<uint32_t>(address) | low_bits);
    tosk_wr32(hw, TOSK_GLHMC_SDCMD, sd_index | kToskSdWrite);
}

// The cache's byte range of objects [start, start + count) of one type.
void ToskHmcRange(const tosk_hmc_obj_info& object, uint32_t start, uint32_t count, uint64_t* first_byte,
                  uint64_t* end_byte) {
    *first_byte = object.base + object.size * start;
    *end_byte = object.base + object.size * (uint64_t(start) + count);
}

// Logs a count above the device's maximum for the object.
void ToskHmcRefuseCount(tosk_hw* hw, uint32_t type, uint32_t asked, uint32_t maximum) {
    constexpr int32_t error = TOSK_ERR_INVALID_HMC_OBJ_COUNT;
    // The name is spelled out because __func__ would give this helper and not the method that
    // refused the count.
    const char* caller = "tosk_init_lan_hmc";
    switch (type) {
    case TOSK_HMC_LAN_TX:
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_init_lan_hmc: Tx context: asks for 0x%x but max allowed is 0x%x, returns error %d\n",
                         caller, asked, maximum, error);
        break;
    case TOSK_HMC_LAN_RX:
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_init_lan_hmc: Rx context: asks for 0x%x but max allowed is 0x%x, returns error %d\n",
                         caller, asked, maximum, error);
        break;
    case TOSK_HMC_FCOE_CTX:
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_init_lan_hmc: FCoE context: asks for 0x%x but max allowed is 0x%x, returns error %d\n",
                         caller, asked, maximum, error);
        break;
    // Any type without its own case is reported as the FCoE filter; the caller's layout table
    // passes only the four object types.
    default:
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_init_lan_hmc: FCoE filter: asks for 0x%x but max allowed is 0x%x, returns error %d\n",
                         caller, asked, maximum, error);
        break;
    }
}

// The segment registers belong to the physical function, whichever of its
// two MAC types the device is: a device-managed PF owns them as the first
// kind does, and a refusal there would keep the backing memory for ever.
bool ToskHmcOwnsSegments(const tosk_hw* hw) { return hw->mac_type == TOSK_MAC_PF || hw->mac_type == TOSK_MAC_SDM_PF; }

}  // namespace

extern "C" {

// Adds up the four objects in the same order and with the same rounding as the layout loop of
// tosk_init_lan_hmc, so the two must change together. The sizes must already be filled in. With 3
// transmit contexts of 128 bytes and 20 receive contexts of 32, 384 rounds to 512, then 512 + 640
// = 1152 rounds to 1536, and zero FCoE counts leave it at 1536.
uint64_t tosk_estimate_lan_hmc_size(tosk_hmc_obj_info* objects, uint32_t txq_num, uint32_t rxq_num,
                                    uint32_t fcoe_cntx_num, uint32_t fcoe_filt_num) {
    uint64_t size = ToskHmcAlign512(objects[TOSK_HMC_LAN_TX].size * txq_num);
    size = ToskHmcAlign512(size + objects[TOSK_HMC_LAN_RX].size * rxq_num);
    size = ToskHmcAlign512(size + objects[TOSK_HMC_FCOE_CTX].size * fcoe_cntx_num);
    size = ToskHmcAlign512(size + objects[TOSK_HMC_FCOE_FILT].size * fcoe_filt_num);
    return size;
}

// Works out where each object lies and how many segments the whole takes, but allocates only the
// two bookkeeping arrays. The device's backing memory comes later, from tosk_configure_lan_hmc.
// Run tosk_stop_lan_hmc before calling this again: the object array is allocated anew on each
// call, while an existing segment table is kept.
int32_t tosk_init_lan_hmc(tosk_hw* hw, uint32_t txq_num, uint32_t rxq_num, uint32_t fcoe_cntx_num,
                          uint32_t fcoe_filt_num) {
    tosk_hmc_info& hmc = hw->hmc;
    // Create, delete and address lookup refuse an hmc_info that lacks this mark.
    hmc.signature = kToskHmcSignature;
    // Kept for tosk_configure_lan_hmc, which picks this function's base and count registers by it.
    hmc.hmc_fn_id = hw->pf_id;
    int32_t status = tosk_allocate_virt_mem(hw, &hmc.hmc_obj_virt_mem, sizeof(tosk_hmc_obj_info) * TOSK_HMC_LAN_MAX);
    if (status != TOSK_SUCCESS) return status;
    hmc.hmc_obj = static_cast<tosk_hmc_obj_info*>(hmc.hmc_obj_virt_mem.va);
    // The totals of the TOSK_HMC_LAN_FULL entry are built with += below and need to start from
    // zero.
    std::memset(hmc.hmc_obj, 0, sizeof(tosk_hmc_obj_info) * TOSK_HMC_LAN_MAX);
    tosk_hmc_obj_info* objects = hmc.hmc_obj;
    objects[TOSK_HMC_LAN_FULL].base = 0;

    struct Layout {
        uint32_t type;
        uint32_t max_register;
        uint32_t size_register;
        uint32_t count;
    };
    // The order of the rows is the order in the cache. Transmit and receive read the same maximum
    // register, so each may go up to that limit on its own, and the total maximum counts it twice.
    const Layout layouts[] = {
        {TOSK_HMC_LAN_TX, TOSK_GLHMC_LANQMAX, TOSK_GLHMC_LANTXOBJSZ, txq_num},
        {TOSK_HMC_LAN_RX, TOSK_GLHMC_LANQMAX, TOSK_GLHMC_LANRXOBJSZ, rxq_num},
        {TOSK_HMC_FCOE_CTX, TOSK_GLHMC_FCOEMAX, TOSK_GLHMC_FCOEDDPOBJSZ, fcoe_cntx_num},
        {TOSK_HMC_FCOE_FILT, TOSK_GLHMC_FCOEFMAX, TOSK_GLHMC_FCOEFOBJSZ, fcoe_filt_num},
    };
    uint64_t next_base = 0;
    for (const Layout& layout : layouts) {
        tosk_hmc_obj_info& object = objects[layout.type];
        object.max_cnt = tosk_rd32(hw, layout.max_register);
        object.cnt = layout.count;
        object.base = next_base;
        object.size = ToskHmcObjectSize(hw, layout.size_register, layout.type);
        objects[TOSK_HMC_LAN_FULL].max_cnt += object.max_cnt;
        objects[TOSK_HMC_LAN_FULL].cnt += object.cnt;
        // A count equal to the maximum is accepted. On a refusal the object array is released and
        // its pointer cleared, so a later create or delete answers TOSK_ERR_BAD_PTR instead of
        // working with half a layout.
        if (layout.count > object.max_cnt) {
            ToskHmcRefuseCount(hw, layout.type, layout.count, object.max_cnt);
            tosk_free_virt_mem(hw, &hmc.hmc_obj_virt_mem);
            hmc.hmc_obj = nullptr;
            return TOSK_ERR_INVALID_HMC_OBJ_COUNT;
        }
        // The next object starts on the first 512-byte step after this one: base 512 with 20
        // objects of 32 bytes ends at 1152, so the next base is 1536. An object with a count of
        // zero takes no room and shares its base with the one after it.
        next_base = ToskHmcAlign512(object.base + object.size * object.cnt);
    }

    hmc.first_sd_index = 0;
    hmc.sd_table.ref_cnt = 0;
    const uint64_t full_size = tosk_estimate_lan_hmc_size(objects, txq_num, rxq_num, fcoe_cntx_num, fcoe_filt_num);
    // A table that is already there keeps its old sd_cnt, whatever the new counts need.
    // tosk_stop_lan_hmc clears the pointer, which lets the next call size it again.
    if (hmc.sd_table.sd_entry == nullptr) {
        // Rounds up to whole segments: with 2 MB segments, exactly 2 MB takes one and 3 MB takes
        // two.
        hmc.sd_table.sd_cnt = static_cast<uint32_t>((full_size + TOSK_HMC_DIRECT_BP_SIZE - 1) / TOSK_HMC_DIRECT_BP_SIZE);
        status = tosk_allocate_virt_mem(hw, &hmc.sd_table.addr, sizeof(tosk_hmc_sd_entry) * hmc.sd_table.sd_cnt);
        if (status != TOSK_SUCCESS) {
            tosk_free_virt_mem(hw, &hmc.hmc_obj_virt_mem);
            hmc.hmc_obj = nullptr;
            return status;
        }
        hmc.sd_table.sd_entry = static_cast<tosk_hmc_sd_entry*>(hmc.sd_table.addr.va);
        // Zeroed entries read as not valid, which is how tosk_add_sd_table_entry knows that it has
        // to allocate their memory.
        std::memset(hmc.sd_table.sd_entry, 0, sizeof(tosk_hmc_sd_entry) * hmc.sd_table.sd_cnt);
    }
    // With this size and base 0, object 0 of type TOSK_HMC_LAN_FULL spans the whole cache.
    // Configure and stop rely on that to create and delete everything as one object.
    objects[TOSK_HMC_LAN_FULL].size = full_size;
    return TOSK_SUCCESS;
}

// Gives a segment its host memory, or takes one more reference on a direct segment that has it. A
// new entry comes back with valid still clear, because the device doesn't know it yet;
// tosk_create_lan_hmc_object writes the descriptor and sets valid. For an entry that is already
// valid, the type and size passed in are ignored and the stored type stands.
int32_t tosk_add_sd_table_entry(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t sd_index, uint32_t type,
                                uint64_t direct_mode_sz) {
    if (hmc_info->sd_table.sd_entry == nullptr) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_add_sd_table_entry: bad sd_entry\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (sd_index >= hmc_info->sd_table.sd_cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_add_sd_table_entry: bad sd_index\n", __func__);
        return TOSK_ERR_INVALID_SD_INDEX;
    }
    tosk_hmc_sd_entry& entry = hmc_info->sd_table.sd_entry[sd_index];
    if (!entry.valid) {
        const bool paged = type == TOSK_SD_TYPE_PAGED;
        tosk_dma_mem memory = {};
        // A paged segment allocates only the page that holds its descriptors here; the cache pages
        // follow one by one in tosk_add_pd_table_entry. Both kinds are aligned to a page, which
        // leaves the low address bits free for the descriptor's flags.
        int32_t status = tosk_allocate_dma_mem(hw, &memory, paged ? kToskHmcPagedMemory : kToskHmcDirectMemory,
                                               paged ? TOSK_HMC_PAGED_BP_SIZE : direct_mode_sz, TOSK_HMC_PAGED_BP_SIZE);
        if (status != TOSK_SUCCESS) return status;
        // For a paged segment the zeros also mean that no descriptor has its bit 0 set, so none
        // points at a page yet.
        tosk_memset(memory.va, 0, static_cast<uint32_t>(memory.size), TOSK_DMA_MEM);
        if (paged) {
            tosk_virt_mem pages = {};
            status = tosk_allocate_virt_mem(hw, &pages, sizeof(tosk_hmc_pd_entry) * TOSK_HMC_PD_CNT_IN_SD);
            if (status != TOSK_SUCCESS) {
                // The entry hasn't been touched so far, so giving back the descriptor page leaves
                // it as it was found.
                tosk_free_dma_mem(hw, &memory);
                return status;
            }
            std::memset(pages.va, 0, pages.size);
            // The reset also drops the page count left by an earlier use of this entry.
            entry.u.pd_table = {};
            entry.u.pd_table.pd_page_addr = memory;
            entry.u.pd_table.pd_entry_virt_mem = pages;
            entry.u.pd_table.pd_entry = static_cast<tosk_hmc_pd_entry*>(pages.va);
            entry.u.pd_table.sd_index = sd_index;
        } else {
            entry.u.bp = {};
            entry.u.bp.addr = memory;
            entry.u.bp.sd_pd_index = sd_index;
        }
        entry.entry_type = type;
        // Counts segments with memory, not their users; the unref methods take it down when a
        // segment is let go.
        hmc_info->sd_table.ref_cnt++;
    }
    // A direct segment counts its users here, one for each call. A paged segment has no such count
    // of its own: its pages are counted in tosk_add_pd_table_entry and keep it in place.
    if (entry.entry_type == TOSK_SD_TYPE_DIRECT) entry.u.bp.ref_cnt++;
    return TOSK_SUCCESS;
}

// Backs one page of a paged segment and takes a reference on it. pd_index counts pages across the
// whole cache, so with 512 pages a segment, page 1030 is entry 6 of segment 2. The segment must
// have been through tosk_add_sd_table_entry first, which allocates the page array used here.
int32_t tosk_add_pd_table_entry(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t pd_index, tosk_dma_mem* rsrc_pg) {
    const uint32_t sd_index = pd_index / TOSK_HMC_PD_CNT_IN_SD;
    if (sd_index >= hmc_info->sd_table.sd_cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_add_pd_table_entry: bad pd_index\n", __func__);
        return TOSK_ERR_INVALID_PAGE_DESC_INDEX;
    }
    tosk_hmc_sd_entry& segment = hmc_info->sd_table.sd_entry[sd_index];
    // A direct segment has no page descriptors, so there is nothing to add and the call counts as
    // done.
    if (segment.entry_type != TOSK_SD_TYPE_PAGED) return TOSK_SUCCESS;
    tosk_hmc_pd_table& table = segment.u.pd_table;
    const uint32_t rel = pd_index % TOSK_HMC_PD_CNT_IN_SD;
    tosk_hmc_pd_entry& page = table.pd_entry[rel];
    if (!page.valid) {
        if (rsrc_pg != nullptr) {
            // Marks a page that belongs to the caller. tosk_remove_pd_bp reads this flag and
            // leaves freeing such a page to its owner.
            page.rsrc_pg = 1;
            page.bp.addr = *rsrc_pg;
        } else {
            page.rsrc_pg = 0;
            const int32_t status =
                tosk_allocate_dma_mem(hw, &page.bp.addr, kToskHmcBackingPage, TOSK_HMC_PAGED_BP_SIZE, TOSK_HMC_PAGED_BP_SIZE);
            if (status != TOSK_SUCCESS) return status;
            tosk_memset(page.bp.addr.va, 0, TOSK_HMC_PAGED_BP_SIZE, TOSK_DMA_MEM);
        }
        page.bp.sd_pd_index = pd_index;
        page.bp.entry_type = 1;
        page.sd_index = sd_index;
        // Bit 0 marks the descriptor as in use. It can share the word with the address only
        // because pages are aligned, which a page supplied by the caller has to be as well.
        const uint64_t descriptor = page.bp.addr.pa | 0x1u;
        uint64_t* descriptors = static_cast<uint64_t*>(table.pd_page_addr.va);
        tosk_memcpy(&descriptors[rel], &descriptor, sizeof(descriptor), TOSK_NONDMA_TO_DMA);
        // Set only after the allocation and the descriptor write, so a failed allocation leaves
        // the entry unused and a later call tries again.
        page.valid = 1;
        table.ref_cnt++;
    }
    // Taken for a page that was already there too, since neighbouring objects can share one. With
    // two users the count is 2, and the first removal only brings it down to 1.
    page.bp.ref_cnt++;
    return TOSK_SUCCESS;
}

// Drops one reference on a page, and on the last one takes the page from the device and frees it.
// Unlike the add, it answers an error for a segment that isn't paged, so callers check the type
// first.
int32_t tosk_remove_pd_bp(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx) {
    const uint32_t sd_index = idx / TOSK_HMC_PD_CNT_IN_SD;
    if (sd_index >= hmc_info->sd_table.sd_cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_remove_pd_bp: bad idx\n", __func__);
        return TOSK_ERR_INVALID_PAGE_DESC_INDEX;
    }
    tosk_hmc_sd_entry& segment = hmc_info->sd_table.sd_entry[sd_index];
    if (segment.entry_type != TOSK_SD_TYPE_PAGED) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_remove_pd_bp: wrong sd_entry type\n", __func__);
        return TOSK_ERR_INVALID_SD_TYPE;
    }
    tosk_hmc_pd_table& table = segment.u.pd_table;
    const uint32_t rel = idx % TOSK_HMC_PD_CNT_IN_SD;
    tosk_hmc_pd_entry& page = table.pd_entry[rel];
    if (page.bp.ref_cnt > 0) page.bp.ref_cnt--;
    if (page.bp.ref_cnt > 0) return TOSK_SUCCESS;
    page.valid = 0;
    if (table.ref_cnt > 0) table.ref_cnt--;
    uint64_t* descriptors = static_cast<uint64_t*>(table.pd_page_addr.va);
    // The descriptor is cleared and the device told through the register before the page is freed.
    // In the other order the device could still reach memory that has gone back to the host.
    tosk_memset(&descriptors[rel], 0, sizeof(uint64_t), TOSK_DMA_MEM);
    tosk_wr32(hw, TOSK_GLHMC_PDINV, sd_index | (idx << 16));
    int32_t status = TOSK_SUCCESS;
    if (!page.rsrc_pg) status = tosk_free_dma_mem(hw, &page.bp.addr);
    if (status != TOSK_SUCCESS) return status;
    // The last page takes the host-side array with it, but the DMA page of descriptors stays until
    // the segment is released. Delete, the undo loop of create and the address lookup test
    // pd_entry for null before they index it.
    if (table.ref_cnt == 0) {
        tosk_free_virt_mem(hw, &table.pd_entry_virt_mem);
        table.pd_entry = nullptr;
    }
    return TOSK_SUCCESS;
}

// Drops one user and lets the entry go when none is left. TOSK_ERR_SEGMENT_REFERENCED means that
// others still use it, not that something failed. The index isn't checked here, so the caller must
// pass one inside the table that names a direct segment.
int32_t tosk_unref_direct_segment(tosk_hmc_info* hmc_info, uint32_t idx) {
    tosk_hmc_sd_entry& segment = hmc_info->sd_table.sd_entry[idx];
    if (segment.u.bp.ref_cnt > 0) segment.u.bp.ref_cnt--;
    if (segment.u.bp.ref_cnt > 0) return TOSK_ERR_SEGMENT_REFERENCED;
    segment.valid = 0;
    if (hmc_info->sd_table.ref_cnt > 0) hmc_info->sd_table.ref_cnt--;
    return TOSK_SUCCESS;
}

// Takes no reference away itself: tosk_remove_pd_bp lowers the page count, so the pages have to be
// removed before this can succeed.
int32_t tosk_unref_paged_segment(tosk_hmc_info* hmc_info, uint32_t idx) {
    tosk_hmc_sd_entry& segment = hmc_info->sd_table.sd_entry[idx];
    if (segment.u.pd_table.ref_cnt > 0) return TOSK_ERR_SEGMENT_REFERENCED;
    segment.valid = 0;
    if (hmc_info->sd_table.ref_cnt > 0) hmc_info->sd_table.ref_cnt--;
    return TOSK_SUCCESS;
}

int32_t tosk_clear_direct_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx) {
    if (!ToskHmcOwnsSegments(hw)) return TOSK_ERR_NOT_PF;
    // Leaves out the valid bit and points at address 0, so the device lets go of the block before
    // the next line frees it.
    ToskHmcWriteSd(hw, idx, 0, kToskSdBpCount | kToskSdDirect);
    return tosk_free_dma_mem(hw, &hmc_info->sd_table.sd_entry[idx].u.bp.addr);
}

int32_t tosk_clear_paged_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx) {
    if (!ToskHmcOwnsSegments(hw)) return TOSK_ERR_NOT_PF;
    ToskHmcWriteSd(hw, idx, 0, kToskSdBpCount);
    // Frees only the page of descriptors. The cache pages behind it were given back earlier by
    // tosk_remove_pd_bp, since the unref step demands a page count of zero.
    return tosk_free_dma_mem(hw, &hmc_info->sd_table.sd_entry[idx].u.pd_table.pd_page_addr);
}

// Still being referenced counts as success, so a caller can release its share without knowing
// about other users. Only the last release reaches the device and the memory.
int32_t tosk_release_direct_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx) {
    if (tosk_unref_direct_segment(hmc_info, idx) != TOSK_SUCCESS) return TOSK_SUCCESS;
    return tosk_clear_direct_segment(hw, hmc_info, idx);
}

int32_t tosk_release_paged_segment(tosk_hw* hw, tosk_hmc_info* hmc_info, uint32_t idx) {
    if (tosk_unref_paged_segment(hmc_info, idx) != TOSK_SUCCESS) return TOSK_SUCCESS;
    return tosk_clear_paged_segment(hw, hmc_info, idx);
}

// Backs a run of objects: the byte range is turned into segments and pages, each segment gets
// memory, a paged one also gets its pages, and then its descriptor is written. Parts that are
// already backed gain references instead of new memory, so a later tosk_delete_lan_hmc_object over
// the same range balances this call.
int32_t tosk_create_lan_hmc_object(tosk_hw* hw, tosk_hmc_lan_create_obj_info* info) {
    if (info == nullptr) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_create_lan_hmc_object: bad info ptr\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (info->hmc_info == nullptr) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_create_lan_hmc_object: bad hmc_info ptr\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    tosk_hmc_info* hmc = info->hmc_info;
    // One message serves three refusals: a wrong signature, a missing object array and a type out
    // of range.
    if (hmc->signature != kToskHmcSignature || hmc->hmc_obj == nullptr || info->rsrc_type >= TOSK_HMC_LAN_MAX) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_create_lan_hmc_object: bad signature\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    const tosk_hmc_obj_info& object = hmc->hmc_obj[info->rsrc_type];
    if (info->start_idx >= object.cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_create_lan_hmc_object: returns error %d\n", __func__,
                         TOSK_ERR_INVALID_HMC_OBJ_INDEX);
        return TOSK_ERR_INVALID_HMC_OBJ_INDEX;
    }
    // The sum is made in 64 bits because 32 would wrap: a start of 10 and a count of 0xFFFFFFFF
    // would come out as 9 and pass.
    if (uint64_t(info->start_idx) + info->count > object.cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_create_lan_hmc_object: returns error %d\n", __func__,
                         TOSK_ERR_INVALID_HMC_OBJ_COUNT);
        return TOSK_ERR_INVALID_HMC_OBJ_COUNT;
    }
    uint64_t first_byte = 0, end_byte = 0;
    ToskHmcRange(object, info->start_idx, info->count, &first_byte, &end_byte);
    const uint64_t sd_first = first_byte / TOSK_HMC_DIRECT_BP_SIZE;
    // The limit is one past the last segment. Taking one byte off first keeps a range that ends on
    // a boundary out of the next segment: with 2 MB segments, bytes from 1 MB to 4 MB give
    // segments 0 and 1 and a limit of 2.
    const uint64_t sd_limit = (end_byte - 1) / TOSK_HMC_DIRECT_BP_SIZE + 1;
    if (sd_first >= hmc->sd_table.sd_cnt || sd_limit > hmc->sd_table.sd_cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_create_lan_hmc_object: returns error %d\n", __func__,
                         TOSK_ERR_INVALID_SD_INDEX);
        return TOSK_ERR_INVALID_SD_INDEX;
    }
    // Pages are numbered through the whole cache, not from the start of their segment, so the loop
    // below cuts this range to each segment's share.
    const uint64_t pd_first = first_byte / TOSK_HMC_PAGED_BP_SIZE;
    const uint64_t pd_limit = (end_byte - 1) / TOSK_HMC_PAGED_BP_SIZE + 1;

    int32_t pd_error = TOSK_SUCCESS;
    uint32_t j = static_cast<uint32_t>(sd_first);
    int32_t status = TOSK_SUCCESS;
    for (; j < sd_limit; ++j) {
        // Zero asks for a block of one full segment. The size matters only to direct segments; a
        // paged one ignores it.
        const uint64_t size = info->direct_mode_sz != 0 ? info->direct_mode_sz : TOSK_HMC_DIRECT_BP_SIZE;
        status = tosk_add_sd_table_entry(hw, hmc, j, info->entry_type, size);
        if (status != TOSK_SUCCESS) break;
        tosk_hmc_sd_entry& segment = hmc->sd_table.sd_entry[j];
        if (segment.entry_type == TOSK_SD_TYPE_PAGED) {
            // Keeps to the pages of this segment that the range touches. With 512 pages a segment
            // and a range of pages 500 to 1099, segment 0 takes 500 to 511, segment 1 takes 512 to
            // 1023 and segment 2 takes 1024 to 1099.
            const uint32_t first = static_cast<uint32_t>(std::max<uint64_t>(pd_first, uint64_t(j) * TOSK_HMC_PD_CNT_IN_SD));
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(pd_limit, uint64_t(j + 1) * TOSK_HMC_PD_CNT_IN_SD));
            for (uint32_t page = first; page < limit; ++page) {
                if (pd_error == TOSK_SUCCESS) {
                    const int32_t added = tosk_add_pd_table_entry(hw, hmc, page, nullptr);
                    if (added != TOSK_SUCCESS) {
                        pd_error = added;
                        for (uint32_t back = page; back > first; --back) tosk_remove_pd_bp(hw, hmc, back - 1);
                        break;
                    }
                } else {
                    // After a failure the pages of later segments are given back as they come.
                    if (tosk_add_pd_table_entry(hw, hmc, page, nullptr) == TOSK_SUCCESS) tosk_remove_pd_bp(hw, hmc, page);
                }
            }
        }
        // A segment that was valid before this call is already known to the device and needs no
        // second write. For a new one the descriptor goes out after the page loop, when its memory
        // is allocated and zeroed.
        if (!segment.valid) {
            switch (segment.entry_type) {
            case TOSK_SD_TYPE_PAGED:
                segment.valid = 1;
                ToskHmcWriteSd(hw, j, segment.u.pd_table.pd_page_addr.pa, kToskSdBpCount | kToskSdValid);
                break;
            case TOSK_SD_TYPE_DIRECT:
                segment.valid = 1;
                ToskHmcWriteSd(hw, j, segment.u.bp.addr.pa, kToskSdBpCount | kToskSdDirect | kToskSdValid);
                break;
            default: return TOSK_ERR_INVALID_SD_TYPE;
            }
        }
    }
    if (j >= sd_limit) return pd_error;

    // Adding segment j failed: undo the ones before it.
    while (j > sd_first) {
        // Stepping back first skips the segment that failed, which got no memory.
        --j;
        tosk_hmc_sd_entry& segment = hmc->sd_table.sd_entry[j];
        if (segment.entry_type == TOSK_SD_TYPE_PAGED) {
            const uint32_t first = static_cast<uint32_t>(std::max<uint64_t>(pd_first, uint64_t(j) * TOSK_HMC_PD_CNT_IN_SD));
            const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(pd_limit, uint64_t(j + 1) * TOSK_HMC_PD_CNT_IN_SD));
            for (uint32_t page = first; page < limit; ++page) {
                // Pages without an entry hold no reference to give back. The array itself can be
                // gone once its last page has been removed.
                if (segment.u.pd_table.pd_entry != nullptr && segment.u.pd_table.pd_entry[page % TOSK_HMC_PD_CNT_IN_SD].valid) {
                    tosk_remove_pd_bp(hw, hmc, page);
                }
            }
            // The pages are removed first because the release leaves a segment alone while its
            // page count is above zero. Segments that an earlier create also uses stay in place.
            tosk_release_paged_segment(hw, hmc, j);
        } else if (segment.entry_type == TOSK_SD_TYPE_DIRECT) {
            tosk_release_direct_segment(hw, hmc, j);
        } else {
            status = TOSK_ERR_INVALID_SD_TYPE;
        }
    }
    // Still the error that stopped the loop, unless a segment of unknown type replaced it; the
    // results of the undo calls are not passed on.
    return status;
}

// The counterpart of tosk_create_lan_hmc_object: drops one reference on each valid page of the
// range, then releases the segments. The pages must go first, since a paged segment is let go only
// when its page count is zero.
int32_t tosk_delete_lan_hmc_object(tosk_hw* hw, tosk_hmc_lan_delete_obj_info* info) {
    if (info == nullptr) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: bad info ptr\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (info->hmc_info == nullptr) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: bad info->hmc_info ptr\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (info->hmc_info->signature != kToskHmcSignature) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: bad hmc_info->signature\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (info->hmc_info->sd_table.sd_entry == nullptr) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: bad sd_entry\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (info->hmc_info->hmc_obj == nullptr || info->rsrc_type >= TOSK_HMC_LAN_MAX) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: bad hmc_info->hmc_obj\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    tosk_hmc_info* hmc = info->hmc_info;
    const tosk_hmc_obj_info& object = hmc->hmc_obj[info->rsrc_type];
    // The same bounds as in create, worked out before anything is released, so a bad range changes
    // nothing.
    int32_t range = TOSK_SUCCESS;
    if (info->start_idx >= object.cnt) {
        range = TOSK_ERR_INVALID_HMC_OBJ_INDEX;
    } else if (uint64_t(info->start_idx) + info->count > object.cnt) {
        range = TOSK_ERR_INVALID_HMC_OBJ_COUNT;
    }
    if (range != TOSK_SUCCESS) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: returns error %d\n", __func__, range);
        return range;
    }
    uint64_t first_byte = 0, end_byte = 0;
    ToskHmcRange(object, info->start_idx, info->count, &first_byte, &end_byte);
    const uint64_t pd_first = first_byte / TOSK_HMC_PAGED_BP_SIZE;
    const uint64_t pd_limit = (end_byte - 1) / TOSK_HMC_PAGED_BP_SIZE + 1;
    for (uint64_t page = pd_first; page < pd_limit; ++page) {
        const uint64_t sd_index = page / TOSK_HMC_PD_CNT_IN_SD;
        // Ends the page loop only; the segment check after it reports the range as outside the
        // table.
        if (sd_index >= hmc->sd_table.sd_cnt) break;
        tosk_hmc_sd_entry& segment = hmc->sd_table.sd_entry[sd_index];
        // Covers direct segments, which have no pages, and paged ones whose array went with their
        // last page.
        if (segment.entry_type != TOSK_SD_TYPE_PAGED || segment.u.pd_table.pd_entry == nullptr) continue;
        if (!segment.u.pd_table.pd_entry[page % TOSK_HMC_PD_CNT_IN_SD].valid) continue;
        const int32_t status = tosk_remove_pd_bp(hw, hmc, static_cast<uint32_t>(page));
        if (status != TOSK_SUCCESS) return status;
    }
    const uint64_t sd_first = first_byte / TOSK_HMC_DIRECT_BP_SIZE;
    const uint64_t sd_limit = (end_byte - 1) / TOSK_HMC_DIRECT_BP_SIZE + 1;
    if (sd_first >= hmc->sd_table.sd_cnt || sd_limit > hmc->sd_table.sd_cnt) {
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_delete_hmc_object: returns error %d\n", __func__,
                         TOSK_ERR_INVALID_SD_INDEX);
        return TOSK_ERR_INVALID_SD_INDEX;
    }
    for (uint64_t j = sd_first; j < sd_limit; ++j) {
        tosk_hmc_sd_entry& segment = hmc->sd_table.sd_entry[j];
        // Segments that are already released are passed over, so deleting a range twice doesn't
        // free memory twice.
        if (!segment.valid) continue;
        int32_t status = TOSK_SUCCESS;
        if (segment.entry_type == TOSK_SD_TYPE_PAGED) {
            status = tosk_release_paged_segment(hw, hmc, static_cast<uint32_t>(j));
        } else if (segment.entry_type == TOSK_SD_TYPE_DIRECT) {
            status = tosk_release_direct_segment(hw, hmc, static_cast<uint32_t>(j));
        } else {
            status = TOSK_ERR_INVALID_SD_TYPE;
        }
        if (status != TOSK_SUCCESS) return status;
    }
    return TOSK_SUCCESS;
}

// Backs the whole cache and then tells the device where each object starts and how many there are.
// tosk_init_lan_hmc must have run, because the bases, counts and sizes come from its object array.
// The registers are written only once the backing stands.
int32_t tosk_configure_lan_hmc(tosk_hw* hw, uint32_t model) {
    tosk_hmc_info& hmc = hw->hmc;
    tosk_hmc_lan_create_obj_info info = {};
    info.hmc_info = &hmc;
    info.rsrc_type = TOSK_HMC_LAN_FULL;
    info.start_idx = 0;
    info.count = 1;
    int32_t status = TOSK_SUCCESS;
    switch (model) {
    case TOSK_HMC_MODEL_DIRECT_PREFERRED:
    case TOSK_HMC_MODEL_DIRECT_ONLY:
        info.entry_type = TOSK_SD_TYPE_DIRECT;
        // Without an object array the size is 0 and create answers TOSK_ERR_BAD_PTR, so the
        // register loop below never meets a null array.
        info.direct_mode_sz = hmc.hmc_obj != nullptr ? hmc.hmc_obj[TOSK_HMC_LAN_FULL].size : 0;
        status = tosk_create_lan_hmc_object(hw, &info);
        // Only the preferred model tries again with pages, which asks for small blocks where the
        // direct try needed large ones. The direct-only model returns its error.
        if (status != TOSK_SUCCESS && model == TOSK_HMC_MODEL_DIRECT_PREFERRED) {
            info.entry_type = TOSK_SD_TYPE_PAGED;
            status = tosk_create_lan_hmc_object(hw, &info);
        }
        break;
    case TOSK_HMC_MODEL_PAGED_ONLY:
        info.entry_type = TOSK_SD_TYPE_PAGED;
        status = tosk_create_lan_hmc_object(hw, &info);
        break;
    default:
        tosk_debug_print(hw, TOSK_DEBUG_HMC, "%s: tosk_configure_lan_hmc: Unknown SD type: %d\n", __func__,
                         TOSK_ERR_INVALID_SD_TYPE);
        return TOSK_ERR_INVALID_SD_TYPE;
    }
    if (status != TOSK_SUCCESS) return status;

    // The base and count registers hold one 4-byte entry for each function: function 3 uses offset
    // 12.
    const uint32_t pf = 4u * hmc.hmc_fn_id;
    const uint32_t registers[][2] = {
        {TOSK_GLHMC_LANTXBASE, TOSK_GLHMC_LANTXCNT},
        {TOSK_GLHMC_LANRXBASE, TOSK_GLHMC_LANRXCNT},
        {TOSK_GLHMC_FCOEDDPBASE, TOSK_GLHMC_FCOEDDPCNT},
        {TOSK_GLHMC_FCOEFBASE, TOSK_GLHMC_FCOEFCNT},
    };
    // Starts after the TOSK_HMC_LAN_FULL entry, which is only a total and has no registers. The
    // rows above must stay in the order of the type values, since the type less one picks the row.
    for (uint32_t type = TOSK_HMC_LAN_TX; type < TOSK_HMC_LAN_MAX; ++type) {
        const tosk_hmc_obj_info& object = hmc.hmc_obj[type];
        // The base goes out in 512-byte units, so 12288 is written as 24. The rounding in the
        // layout is what makes this shift exact.
        tosk_wr32(hw, registers[type - 1][0] + pf, static_cast<uint32_t>(object.base >> 9) & 0x7FFFu);
        tosk_wr32(hw, registers[type - 1][1] + pf, object.cnt);
    }
    return TOSK_SUCCESS;
}

// Takes down what configure and init built. The delete comes first because it walks both arrays
// that are freed after it. They are freed whatever it answers, and its status is returned. A
// second call frees nothing and returns TOSK_ERR_BAD_PTR from the delete.
int32_t tosk_stop_lan_hmc(tosk_hw* hw) {
    tosk_hmc_info& hmc = hw->hmc;
    tosk_hmc_lan_delete_obj_info info = {};
    info.hmc_info = &hmc;
    info.rsrc_type = TOSK_HMC_LAN_FULL;
    info.start_idx = 0;
    info.count = 1;
    const int32_t status = tosk_delete_lan_hmc_object(hw, &info);
    if (hmc.sd_table.sd_entry != nullptr) tosk_free_virt_mem(hw, &hmc.sd_table.addr);
    hmc.sd_table.sd_entry = nullptr;
    hmc.sd_table.sd_cnt = 0;
    if (hmc.hmc_obj != nullptr) tosk_free_virt_mem(hw, &hmc.hmc_obj_virt_mem);
    hmc.hmc_obj = nullptr;
    return status;
}

// Finds the host address of one object, so that a context can be written into the cache. It takes
// no reference, so the address holds only until the object's memory is released. In a paged
// segment neighbouring pages needn't be adjacent in host memory, so the address must not be used
// past the end of its page.
int32_t tosk_hmc_get_object_va(tosk_hmc_info* hmc_info, uint8_t** object_base, uint32_t rsrc_type, uint32_t obj_idx) {
    if (hmc_info == nullptr || hmc_info->hmc_obj == nullptr || rsrc_type >= TOSK_HMC_LAN_MAX) {
        tosk_debug_print(nullptr, TOSK_DEBUG_HMC, "%s: tosk_hmc_get_object_va: bad hmc_info->hmc_obj ptr\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (object_base == nullptr) {
        tosk_debug_print(nullptr, TOSK_DEBUG_HMC, "%s: tosk_hmc_get_object_va: bad object_base ptr\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    if (hmc_info->signature != kToskHmcSignature) {
        tosk_debug_print(nullptr, TOSK_DEBUG_HMC, "%s: tosk_hmc_get_object_va: bad hmc_info->signature\n", __func__);
        return TOSK_ERR_BAD_PTR;
    }
    const tosk_hmc_obj_info& object = hmc_info->hmc_obj[rsrc_type];
    if (obj_idx >= object.cnt) {
        tosk_debug_print(nullptr, TOSK_DEBUG_HMC, "%s: tosk_hmc_get_object_va: returns error %d\n", __func__,
                         TOSK_ERR_INVALID_HMC_OBJ_INDEX);
        return TOSK_ERR_INVALID_HMC_OBJ_INDEX;
    }
    // The object's byte offset in the cache: base 512, size 32 and index 3 give 608. The segment,
    // the page and the place within the page are all worked out from it.
    const uint64_t offset = object.base + object.size * obj_idx;
    const uint64_t sd_index = offset / TOSK_HMC_DIRECT_BP_SIZE;
    // A lookup outside the backed segments finds nothing to write to.
    if (hmc_info->sd_table.sd_entry == nullptr || sd_index >= hmc_info->sd_table.sd_cnt) return TOSK_ERR_INVALID_SD_INDEX;
    const tosk_hmc_sd_entry& segment = hmc_info->sd_table.sd_entry[sd_index];
    uint8_t* address = nullptr;
    if (segment.entry_type == TOSK_SD_TYPE_PAGED && segment.u.pd_table.pd_entry != nullptr) {
        // The offset gives the page in the whole cache, and the remainder its entry in this
        // segment. With 4096-byte pages and 512 a segment, offset 2 MB + 20580 falls in segment 1,
        // entry 5, byte 100.
        const uint64_t rel = (offset / TOSK_HMC_PAGED_BP_SIZE) % TOSK_HMC_PD_CNT_IN_SD;
        const tosk_hmc_pd_entry& page = segment.u.pd_table.pd_entry[rel];
        if (page.valid) address = static_cast<uint8_t*>(page.bp.addr.va) + offset % TOSK_HMC_PAGED_BP_SIZE;
    } else if (segment.entry_type == TOSK_SD_TYPE_DIRECT && segment.valid) {
        address = static_cast<uint8_t*>(segment.u.bp.addr.va) + offset % TOSK_HMC_DIRECT_BP_SIZE;
    }
    // Reached with null when the segment or page has no valid memory or the type is unknown. The
    // caller's pointer is left untouched then, as on the other failures.
    if (address == nullptr) return TOSK_ERR_INVALID_SD_TYPE;
    *object_base = address;
    return TOSK_SUCCESS;
}

}  // extern "C"
