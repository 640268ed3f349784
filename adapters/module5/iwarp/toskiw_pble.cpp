// The page-list pool: HMC object 14 cut into chunks of 32 entries (type 0)
// and of 512 entries (type 1), backed with host memory SD by SD as chunks
// are first needed, and the page-list routines a PF runs for its VFs and a
// VF runs on its own pool. Chunk addresses are the driver's own; the engine
// sees FPM indexes and bus addresses.
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "vek_base.h"
#include "vek_device.h"

namespace {

// An FPM byte address splits at these shifts: bits 21 and up number the 2 MB SD, bits 12 and up
// the 4 KB page, counted across the whole function.
constexpr uint32_t kPbleSdShift = 21;
constexpr uint32_t kPblePdShift = 12;
constexpr uint32_t kPbleBytes = 8;
// The chunk types are named by size in bytes: 32 entries of 8 bytes make 256, and 512 entries make
// 4096.
constexpr uint32_t kPbleType256 = 0;
constexpr uint32_t kPbleType4k = 1;
constexpr uint32_t kPbleFirstVfFunction = 16;
constexpr uint32_t kPbleLastFunction = 46;

toskiw_pble_pool* PblePool(const toskiw_sc_dev* dev) {
    return dev != nullptr ? static_cast<toskiw_pble_pool*>(dev->pble_rsrc) : nullptr;
}

// Chunk types from callers are range-checked here, so the callers test only for null, which stands
// for no device, no pool or an unknown type alike.
toskiw_pble_type_info* PbleType(const toskiw_sc_dev* dev, uint32_t chunk_type) {
    toskiw_pble_pool* pool = PblePool(dev);
    return pool != nullptr && chunk_type < TOSKIW_PBLE_CHUNK_TYPES ? &pool->type_info[chunk_type] : nullptr;
}

bool PbleDeviceValid(const toskiw_sc_dev* dev) {
    return dev != nullptr && dev->dev_uk.signature == TOSKIW_SIG_DEVICE;
}

// Does no bounds check: an index must have been compared with sd_cnt, or come from PbleSdRange,
// before it gets here.
toskiw_hmc_sd_entry* PbleSd(toskiw_hmc_info* info, uint32_t sd_index) {
    return static_cast<toskiw_hmc_sd_entry*>(info->sd_entry) + sd_index;
}

// Null is a normal answer for a VF id that has no record, so the callers check for it. The device
// itself must not be null.
toskiw_hmc_info* PbleHmcInfo(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    return hmc_fn_id == dev->hmc_fn_id ? dev->hmc_info : toskiw_find_vf_hmc_info(dev, hmc_fn_id);
}

// The function ids a PF may name for a VF's page lists: its own or a VF's.
bool PbleFunctionValid(const toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    if (hmc_fn_id > kPbleLastFunction) return false;
    return hmc_fn_id >= kPbleFirstVfFunction || hmc_fn_id == dev->hmc_fn_id;
}

// Object 14's SDs: [first, limit).
void PbleSdRange(const toskiw_hmc_info* info, uint32_t* first, uint32_t* limit) {
    // With the base at 3 MB and 524288 entries of 8 bytes, the last byte is just below 7 MB, so
    // first is 1 and limit is 4. An empty object has no last byte, and the count test then makes
    // the range empty instead of using it.
    const toskiw_hmc_obj_info& object = info->hmc_obj[TOSKIW_HMC_IW_PBLE];
    const uint64_t last = object.base + uint64_t(object.cnt) * object.size - 1;
    *first = static_cast<uint32_t>(object.base >> kPbleSdShift);
    *limit = object.cnt == 0 ? *first : static_cast<uint32_t>((last >> kPbleSdShift) + 1);
    // The base comes from the device, so the range is cut to the SD table. If first lies beyond
    // the cut, the callers' loops run zero times.
    if (*limit > info->sd_cnt) *limit = info->sd_cnt;
}

// The FPM byte of the next chunk of a type to back.
uint64_t PbleNextByte(const toskiw_hmc_info* info, const toskiw_pble_type_info* type) {
    // last_added_chunk is -1 while nothing is backed, which makes chunk 0 the next. With 32-entry
    // chunks starting at index 0 and a last chunk of 4, the next is chunk 5 at index 160, byte
    // 1280 from the object's base.
    const uint32_t next = static_cast<uint32_t>(type->last_added_chunk + 1);
    const uint64_t index = type->first_fpm_idx + uint64_t(next) * type->chunk_size;
    return info->hmc_obj[TOSKIW_HMC_IW_PBLE].base + index * kPbleBytes;
}

// Marks `count` chunks after the last backed one as backed at `address` on.
void PbleBackChunks(toskiw_pble_type_info* type, uint64_t address, uint32_t count) {
    // Chunks are backed strictly in order, so the new ones are numbered from last_added_chunk,
    // which moves only after the loop. The caller must already have cut count to max_chunk_cnt;
    // the chunk array is not bounds-checked here.
    for (uint32_t k = 1; k <= count; ++k) {
        const auto chunk = static_cast<uint32_t>(type->last_added_chunk + int32_t(k));
        toskiw_pble_chunk& record = type->chunk[chunk];
        // Chunks of one run lie next to each other in host memory: 256 bytes apart for type 0,
        // 4096 for type 1.
        record.addr = address + uint64_t(k - 1) * kPbleBytes * type->chunk_size;
        record.first_fpm_idx = chunk * type->chunk_size + type->first_fpm_idx;
        record.backed = 1;
        record.in_use = 0;
    }
    type->last_added_chunk += int32_t(count);
}

uint64_t PbleVa(const tosk_dma_mem& mem) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mem.va)); }

}  // namespace

extern "C" {

// Lays out the PF's pool over the page-list object, with the 4 KB chunks first and the 256-byte
// ones behind them. The object's count and base must already be committed, since both are read
// here. No memory is backed yet, and the chunk arrays are left untouched.
int32_t toskiw_sc_pf_hmc_init_pble(toskiw_sc_dev* dev) {
    if (!PbleDeviceValid(dev) || PblePool(dev) == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_init_pble: bad dev ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    toskiw_hmc_info* info = dev->hmc_info;
    if (info == nullptr || info->signature != TOSKIW_SIG_HMC || info->hmc_obj == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_init_pble: bad hmc_info->signature\n",
                            __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    const toskiw_hmc_obj_info& object = info->hmc_obj[TOSKIW_HMC_IW_PBLE];
    const uint32_t total = object.cnt;
    // Each type gets half the entries: 524288 entries give 512 chunks of 512 and 8192 chunks of
    // 32.
    uint32_t chunks_4k = total >> 10;
    const uint32_t chunks_256 = total >> 6;
    // Recomputes the total in units of 32 entries, 16 to a 4 KB chunk. It matches only when the
    // total is a multiple of 1024; 1088 entries, for example, come back as 1056 and are refused.
    if ((16 * chunks_4k + chunks_256) * 32 != total) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_init_pble: wrong chunk cnt calculation\n",
                            __func__);
        return TOSKIW_ERR_INVALID_SIZE;
    }
    VekDebugPrint("[%s,%04d] base[%llxh] total_pble_cnt[x%04X] chunk_cnt_4k[x%04X] chunk_cnt_256[x%04X] \n", __func__,
                  __LINE__, static_cast<unsigned long long>(object.base), total, chunks_4k, chunks_256);
    toskiw_pble_pool* pool = PblePool(dev);
    pool->signature = TOSKIW_SIG_PBLE_POOL;
    // A base inside a page: the 4 KB chunks start at the next page, one fewer.
    uint32_t initial = 0;
    const uint32_t within_page = static_cast<uint32_t>(object.base & 0xFFFu);
    if (within_page != 0) {
        // Page alignment lets one 4 KB chunk fill exactly one page. With a base 0xE00 into its
        // page, 512 bytes remain, so the first 64 entries are skipped, and dropping one chunk
        // makes room for the shift.
        initial = (4096 - within_page) / kPbleBytes;
        --chunks_4k;
        VekDebugPrint("[%s,%04d] initial_fpm_idx[%04d] chunk_cnt_4k[%04d] \n", __func__, __LINE__, initial, chunks_4k);
    }
    toskiw_pble_type_info& big = pool->type_info[kPbleType4k];
    big.first_fpm_idx = initial;
    big.max_chunk_cnt = chunks_4k;
    big.chunk_size = 512;
    big.next_avail = 0;
    big.last_added_chunk = -1;
    toskiw_pble_type_info& small = pool->type_info[kPbleType256];
    // The small chunks start right after the last 4 KB chunk; with 512 of those and no skipped
    // entries that is index 262144.
    small.first_fpm_idx = initial + 512 * chunks_4k;
    small.max_chunk_cnt = chunks_256;
    small.chunk_size = 32;
    small.next_avail = 0;
    small.last_added_chunk = -1;
    for (uint32_t i = 0; i < TOSKIW_PBLE_CHUNK_TYPES; ++i) {
        const toskiw_pble_type_info& type = pool->type_info[i];
        VekDebugPrint("[%s,%04d] i=%d first_fpm_idx[x%04X] max_chunk_cnt[x%04X] next_avail[x%04X]last_added_chunk[x%04X] "
                      "chunk_size[x%04X]\n",
                      __func__, __LINE__, i, type.first_fpm_idx, type.max_chunk_cnt, type.next_avail,
                      static_cast<uint32_t>(type.last_added_chunk), type.chunk_size);
    }
    return TOSKIW_OK;
}

// Takes the lowest-numbered free chunk and backs it first if it has no memory yet. The caller
// releases it with toskiw_sc_pfvf_hmc_free_pble.
int32_t toskiw_sc_pf_hmc_alloc_pble(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t* chunk_index) {
    if (!PbleDeviceValid(dev)) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_alloc_pble: bad dev ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (type == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_alloc_pble: bad type_info ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    if (type->chunk == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_alloc_pble: bad chunk_info ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    uint32_t index = 0;
    while (index < type->max_chunk_cnt && type->chunk[index].in_use != 0) ++index;
    if (index == type->max_chunk_cnt) return TOSKIW_ERR_NO_FREE_CHUNK;
    // Chunks are backed in order and marked in use only once backed, so the lowest free chunk
    // without memory is the one after last_added_chunk, exactly where the backing routine
    // continues.
    if (type->chunk[index].backed == 0) {
        const int32_t backed = toskiw_pf_hmc_add_bp_for_pble(dev, dev->hmc_fn_id, chunk_type);
        if (backed != TOSKIW_OK) return backed;
    }
    *chunk_index = index;
    // Must follow the backing, because PbleBackChunks resets in_use to 0 for the chunks it adds,
    // this one included.
    type->chunk[index].in_use = 1;
    VekDebugPrint("[%s,%04d] next_avail[%04d] \n", __func__, __LINE__, index);
    return TOSKIW_OK;
}

// Backs the next run of chunks of one type: it finds the SD and page of the first unbacked chunk,
// creates whichever is missing, announces it, and only then records the run in the pool. One call
// may back far more than one chunk, up to 8192 small ones in a direct SD.
int32_t toskiw_pf_hmc_add_bp_for_pble(toskiw_sc_dev* dev, uint8_t hmc_fn_id, uint32_t chunk_type) {
    toskiw_hmc_info* info = PbleHmcInfo(dev, hmc_fn_id);
    if (info == nullptr || info->sd_entry == nullptr || info->hmc_obj == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_pf_hmc_add_bp_for_pble: bad hmc_info\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (type == nullptr || type->chunk == nullptr) return TOSKIW_ERR_BAD_PTR;
    const bool is_pf = dev->is_pf != 0;
    const uint64_t byte = PbleNextByte(info, type);
    const auto sd_index = static_cast<uint32_t>(byte >> kPbleSdShift);
    const auto pd_index = static_cast<uint32_t>(byte >> kPblePdShift);
    // The page's place within its SD, with 512 pages to an SD: byte 0x345000 lies in SD 1, page
    // 0x345, position 0x145.
    const uint32_t position = pd_index & (TOSKIW_HMC_PDS_PER_SD - 1);
    // The object's base comes from the device's FPM buffer: an SD past the
    // SD table would be written outside it.
    if (sd_index >= info->sd_cnt) return TOSKIW_ERR_INVALID_SD_INDEX;
    toskiw_hmc_sd_entry* sd = PbleSd(info, sd_index);
    if (sd->valid == 0) {
        // Starts as a failure so that the paged attempt below also runs when the direct one was
        // not tried.
        int32_t added = TOSKIW_ERR_NO_MEMORY;
        // A chunk at the start of an SD on a PF tries for one 2 MB block
        // first; paged SDs need only 4 KB pages.
        if (position == 0 && is_pf) {
            added = toskiw_hmc_add_sd_entry(dev->hw, info, sd_index, TOSKIW_SD_TYPE_DIRECT, TOSKIW_HMC_SD_BYTES);
        }
        if (added != TOSKIW_OK) {
            added = toskiw_hmc_add_sd_entry(dev->hw, info, sd_index, TOSKIW_SD_TYPE_PAGED, TOSKIW_HMC_SD_BYTES);
        }
        if (added != TOSKIW_OK) {
            VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: pf_hmc_add_bp_for_pble: error\n", __func__);
            return added;
        }
    }
    bool vf_command = false;
    uint64_t start = 0;
    uint32_t count = 0;
    // The stored type decides, since the SD may have been set up by an earlier call or the direct
    // attempt may have fallen back to paged.
    if (sd->entry_type == TOSKIW_SD_TYPE_PAGED) {
        // A page that is already valid is reused without a new entry, and then a VF has no new
        // page to report.
        if (sd->u.pd_table.pd_entry == nullptr || sd->u.pd_table.pd_entry[position].valid == 0) {
            const int32_t added = toskiw_hmc_add_pd_entry(dev->hw, info, pd_index, nullptr);
            if (added != TOSKIW_OK) return added;
            vf_command = !is_pf;
        }
        const uint32_t offset = static_cast<uint32_t>(byte & 0xFFFu);
        start = PbleVa(sd->u.pd_table.pd_entry[position].bp) + offset;
        // How many chunks the rest of the page holds: an offset of 0x300 leaves 16 - 3 = 13 small
        // chunks. A 4 KB chunk fills the page.
        count = chunk_type == kPbleType4k ? 1 : 16 - (offset >> 8);
    } else {
        const uint32_t offset = static_cast<uint32_t>(byte & 0x1FFFFFu);
        start = PbleVa(sd->u.bp.addr) + offset;
        // The same for a 2 MB block: from offset 0x40000 on it holds 512 - 64 = 448 chunks of 4 KB
        // or 8192 - 1024 = 7168 small ones.
        count = chunk_type == kPbleType4k ? 512 - (offset >> 12) : 8192 - (offset >> 8);
    }
    // A new SD is announced once. A PF programs it itself with the address of the page table or of
    // the block, split into two 32-bit halves; a VF goes through its channel further down instead.
    if (sd->valid == 0) {
        sd->valid = 1;
        if (is_pf) {
            const uint64_t pa = sd->entry_type == TOSKIW_SD_TYPE_PAGED ? sd->u.pd_table.pd_page.pa : sd->u.bp.addr.pa;
            const int32_t programmed = toskiw_hmc_sd_single(dev, info->hmc_fn_id, static_cast<uint32_t>(pa),
                                                            static_cast<uint32_t>(pa >> 32), sd_index,
                                                            sd->entry_type, true);
            if (programmed != TOSKIW_OK) {
                VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: CQP FAILURE\n", __func__);
                return programmed;
            }
        }
    }
    const int64_t after = int64_t(type->last_added_chunk) + count;
    const uint32_t asked = count;
    if (after >= int64_t(type->max_chunk_cnt)) {
        // Cuts the run to the end of the pool: with 100 chunks, 89 as the last backed one and 16
        // asked for, 10 remain.
        count = static_cast<uint32_t>(int64_t(type->max_chunk_cnt) - type->last_added_chunk - 1);
    }
    VekDebugPrint("[%s,%04d] cnt_to_allocate[x%04x]\n", __func__, __LINE__, count);
    // A 4 KB run that had to be cut is accepted only when it is the whole pool: a fresh pool of
    // 300 chunks in one direct block passes, a leftover of 88 does not.
    if (chunk_type == kPbleType4k && count != asked && count != type->max_chunk_cnt) return TOSKIW_ERR_CHUNK_COUNT;
    // The VF's request has to succeed before the chunks are recorded, or the pool would offer
    // chunks whose objects were never added.
    if (!is_pf) {
        const int32_t requested =
            toskiw_vchnl_vf_add_hmc_objs(dev, TOSKIW_HMC_IW_PBLE, type->first_fpm_idx, count * type->chunk_size);
        if (requested != TOSKIW_OK) {
            VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "Add PBLEs (%u starting at 0x%08X) failed (%d)\n",
                                count * type->chunk_size, type->first_fpm_idx, requested);
            return requested;
        }
    }
    PbleBackChunks(type, start, count);
    if (vf_command) {
        toskiw_manage_vf_pble_info request = {};
        request.sd_idx = sd_index;
        request.first_pd_index = static_cast<uint16_t>(position);
        request.pd_entry_cnt = 1;
        // The bus address of this page's own 8-byte slot in the page table: position 5 lies 40
        // bytes in.
        request.pd_pl_pa = sd->u.pd_table.pd_page.pa + uint64_t(position) * kPbleBytes;
        if (toskiw_vf_manage_pble_bp_cmd(dev, &request) != TOSKIW_OK) {
            VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: pf_hmc_add_bp_for_pble for VF: error\n", __func__);
            return TOSKIW_ERR_CQP_COMPL_ERROR;
        }
    }
    return TOSKIW_OK;
}

// Only marks the chunk free. Its memory and address stay in place, so the next allocation of it
// needs no backing, and freeing a free chunk changes nothing.
int32_t toskiw_sc_pfvf_hmc_free_pble(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index) {
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (type == nullptr || type->chunk == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pfvf_hmc_free_pble: bad type_info ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    if (chunk_index >= type->max_chunk_cnt) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pfvf_hmc_free_pble: invalid pble index 0x%x\n",
                            __func__, chunk_index);
        return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    type->chunk[chunk_index].in_use = 0;
    return TOSKIW_OK;
}

// Reads back the driver's address that PbleBackChunks recorded. It does not test whether the chunk
// is backed, so the index should come from an allocation.
int32_t toskiw_sc_pf_hmc_pble_get_va(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index, uint64_t* va) {
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (type == nullptr || type->chunk == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_pble_get_va: bad type_info ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    VekDebugPrint("[%s,%04d]: type_info[%p] chunk_size[%04d] idx[%04d]  max_chunk_cnt[%04d]\n", __func__, __LINE__,
                  static_cast<void*>(type), type->chunk_size, chunk_index, type->max_chunk_cnt);
    if (chunk_index >= type->max_chunk_cnt) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_sc_pf_hmc_pble_get_va: invalid pble index 0x%x\n",
                            __func__, chunk_index);
        return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    *va = type->chunk[chunk_index].addr;
    VekDebugPrint("[%s,%04d] va[%llxh] \n", __func__, __LINE__, static_cast<unsigned long long>(*va));
    return TOSKIW_OK;
}

// The index counterpart of toskiw_sc_pf_hmc_pble_get_va: with 32-entry chunks that start at
// 262144, chunk 3 begins at 262240.
int32_t toskiw_sc_pf_hmc_pble_get_first_fpm_idx(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t chunk_index,
                                                uint32_t* first_fpm_idx) {
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (type == nullptr || type->chunk == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: pble_get_first_fpm_idx: bad type_info ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    if (chunk_index >= type->max_chunk_cnt) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: pble_get_first_fpm_idx: invalid pble index 0x%x\n", __func__,
                            chunk_index);
        return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    *first_fpm_idx = type->chunk[chunk_index].first_fpm_idx;
    VekDebugPrint("[%s,%04d]  type_info[%p] indx[x%04x] max_chunk_cnt[x%04x] first_pble_idx[x%04x]\n", __func__,
                  __LINE__, static_cast<void*>(type), chunk_index, type->max_chunk_cnt, *first_fpm_idx);
    return TOSKIW_OK;
}

// Walks the function's page-list SDs, releases the pages or the block behind each valid one and
// clears valid, so a later call skips what is already gone.
int32_t toskiw_pf_hmc_delete_pble_objects(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    toskiw_hmc_info* info = dev != nullptr ? PbleHmcInfo(dev, hmc_fn_id) : nullptr;
    if (info == nullptr || info->sd_entry == nullptr || info->hmc_obj == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY,
                            "%s: toskiw_pf_hmc_delete_pble_objects: bad hmc_info or hmc_info->sd_table.sd_entry\n",
                            __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    const bool own_pf = dev->is_pf != 0 && hmc_fn_id == dev->hmc_fn_id;
    uint32_t first = 0;
    uint32_t limit = 0;
    PbleSdRange(info, &first, &limit);
    for (uint32_t j = first; j < limit; ++j) {
        toskiw_hmc_sd_entry* sd = PbleSd(info, j);
        if (sd->valid == 0) continue;
        if (sd->entry_type == TOSKIW_SD_TYPE_PAGED) {
            // The table can be freed inside the loop when its last page goes, so the pointer is
            // tested again before every step.
            for (uint32_t p = 0; p < TOSKIW_HMC_PDS_PER_SD && sd->u.pd_table.pd_entry != nullptr; ++p) {
                toskiw_hmc_pd_entry& pd = sd->u.pd_table.pd_entry[p];
                if (pd.valid == 0) continue;
                // Page 5 of SD 3 is written as 0x58003: the position from bit 16 up, the SD number
                // in the low 15 bits.
                if (own_pf) {
                    (void)VekWriteMacRegister32(dev->hw->back, TOSKIW_PF_PD_INVALIDATE, p << 16 | 0x8000u | (j & 0x7FFFu));
                }
                // toskiw_vf_hmc_add_bp sets rsrc_pg on the pages its caller supplied; those are
                // not freed here.
                if (pd.rsrc_pg == 0) (void)toskiw_free_dma_mem(dev->hw, &pd.bp);
                pd.valid = 0;
                if (sd->u.pd_table.use_cnt != 0) --sd->u.pd_table.use_cnt;
                if (sd->u.pd_table.use_cnt == 0) {
                    (void)toskiw_free_virt_mem(dev->hw, &sd->u.pd_table.pd_entry_virt_mem);
                    sd->u.pd_table.pd_entry = nullptr;
                }
            }
            // A table whose PDs were never added still holds its entries.
            if (sd->u.pd_table.pd_entry_virt_mem.va != nullptr) {
                (void)toskiw_free_virt_mem(dev->hw, &sd->u.pd_table.pd_entry_virt_mem);
                sd->u.pd_table.pd_entry = nullptr;
            }
            // A VF reports the whole table at once: first_pd_index stays 0 and the count covers
            // all pages of the SD.
            if (dev->is_pf == 0) {
                toskiw_manage_vf_pble_info request = {};
                request.sd_idx = j;
                request.pd_entry_cnt = static_cast<uint16_t>(TOSKIW_HMC_PDS_PER_SD);
                request.inv_pd_ent = 1;
                (void)toskiw_vf_manage_pble_bp_cmd(dev, &request);
            }
            (void)toskiw_free_dma_mem(dev->hw, &sd->u.pd_table.pd_page);
        } else {
            // The device must drop the block before its memory is freed. If the command fails, the
            // block stays allocated and valid, and a later call starts again at this SD.
            const uint64_t pa = sd->u.bp.addr.pa;
            const int32_t cleared = toskiw_hmc_sd_single(dev, info->hmc_fn_id, static_cast<uint32_t>(pa),
                                                         static_cast<uint32_t>(pa >> 32), j, TOSKIW_SD_TYPE_DIRECT,
                                                         false);
            if (cleared != TOSKIW_OK) {
                VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s,%04d] CLEAR SD CQP CMD failed\n", __func__, __LINE__);
                return cleared;
            }
            (void)toskiw_free_dma_mem(dev->hw, &sd->u.bp.addr);
        }
        sd->valid = 0;
        if (info->sd_use_cnt != 0) --info->sd_use_cnt;
    }
    return TOSKIW_OK;
}

// ---------------------------------------------------------------- a VF's own pool

// Hands out chunks round-robin from the next-available one without marking
// them: the VF's page lists live as long as the VF does.
int32_t toskiw_vf_hmc_alloc_pble(toskiw_sc_dev* dev, uint32_t chunk_type, uint32_t* first_fpm_idx, uint64_t* va,
                                 uint32_t* chunk_index) {
    if (dev == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_alloc_pble: bad dev ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (type == nullptr || type->chunk == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_alloc_pble: bad type_info ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    // With no chunks the loop body never runs, so the modulo by total is never reached with zero.
    const uint32_t total = type->max_chunk_cnt;
    for (uint32_t step = 0; step < total; ++step) {
        // Wraps around the pool: with 8 chunks and next_avail at 6 the order is 6, 7, 0, 1 and so
        // on.
        const uint32_t index = (type->next_avail + step) % total;
        const toskiw_pble_chunk& chunk = type->chunk[index];
        if (chunk.in_use != 0) continue;
        // A free chunk without memory ends the search instead of being passed over. next_avail
        // stays put, so after toskiw_vf_hmc_add_bp has supplied a page the same chunk is tried
        // again.
        if (chunk.backed == 0) {
            VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_alloc_pble: backing page no valid\n",
                                __func__);
            return TOSKIW_ERR_CHUNK_COUNT;
        }
        *first_fpm_idx = chunk.first_fpm_idx;
        *va = chunk.addr;
        *chunk_index = index;
        type->next_avail = (index + 1) % total;
        return TOSKIW_OK;
    }
    return TOSKIW_ERR_NO_FREE_CHUNK;
}

// Stores a backing page the VF was given: a whole direct SD, or one PD of a
// paged SD; the chunks it covers become backed and free.
int32_t toskiw_vf_hmc_add_bp(toskiw_sc_dev* dev, toskiw_vf_pble_bp* bp, uint32_t sd_type, uint32_t chunk_type,
                             uint32_t* pd_sd_index) {
    // Receives the number of the place filled: the SD for a direct block, or for a single page its
    // PD number counted across the function, not its position in the SD.
    if (pd_sd_index == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_add_bp: invalid pd_sd_idx 0x%p\n", __func__,
                            static_cast<void*>(pd_sd_index));
        return TOSKIW_ERR_BAD_PTR;
    }
    if (bp == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_add_bp: bad bp ptr\n", __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    toskiw_hmc_info* info = dev != nullptr ? dev->hmc_info : nullptr;
    toskiw_pble_type_info* type = PbleType(dev, chunk_type);
    if (info == nullptr || info->sd_entry == nullptr || info->hmc_obj == nullptr || type == nullptr ||
        type->chunk == nullptr) {
        return TOSKIW_ERR_BAD_PTR;
    }
    // The caller has no say in where the page goes: it backs the next chunk in order, computed as
    // in toskiw_pf_hmc_add_bp_for_pble.
    const uint64_t byte = PbleNextByte(info, type);
    const auto sd_index = static_cast<uint32_t>(byte >> kPbleSdShift);
    const auto pd_index = static_cast<uint32_t>(byte >> kPblePdShift);
    const uint32_t position = pd_index & (TOSKIW_HMC_PDS_PER_SD - 1);
    if (sd_index >= info->sd_cnt) return TOSKIW_ERR_INVALID_SD_INDEX;
    toskiw_hmc_sd_entry* sd = PbleSd(info, sd_index);
    uint64_t start = 0;
    uint32_t count = 0;
    if (sd_type == TOSKIW_SD_TYPE_DIRECT) {
        if (sd->valid != 0) {
            VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_add_bp: invalid pble idx sd\n", __func__);
            return TOSKIW_ERR_INVALID_PBLE_INDEX;
        }
        std::memset(&sd->u, 0, sizeof(sd->u));
        sd->entry_type = TOSKIW_SD_TYPE_DIRECT;
        // The entry takes a copy of the memory descriptor, and toskiw_vf_free_pbl_chunk_bp later
        // frees the memory through it.
        sd->u.bp.addr = bp->mem;
        sd->u.bp.sd_index = sd_index;
        sd->u.bp.use_cnt = 1;
        sd->valid = 1;
        ++info->sd_use_cnt;
        *pd_sd_index = sd_index;
        const uint32_t offset = static_cast<uint32_t>(byte & 0x1FFFFFu);
        start = PbleVa(bp->mem) + offset;
        count = chunk_type == kPbleType4k ? 512 - (offset >> 12) : 8192 - (offset >> 8);
    } else {
        // The first page for an SD creates its paged entry; later pages find it valid and only
        // fill another position.
        if (sd->valid == 0) {
            const int32_t added =
                toskiw_hmc_add_sd_entry(dev->hw, info, sd_index, TOSKIW_SD_TYPE_PAGED, TOSKIW_HMC_SD_BYTES);
            if (added != TOSKIW_OK) return added;
            sd->valid = 1;
        }
        if (sd->entry_type != TOSKIW_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == nullptr) {
            return TOSKIW_ERR_INVALID_SD_TYPE;
        }
        toskiw_hmc_pd_entry& pd = sd->u.pd_table.pd_entry[position];
        if (pd.valid != 0) {
            VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_hmc_add_bp: invalid pble idx pd\n", __func__);
            return TOSKIW_ERR_INVALID_PBLE_INDEX;
        }
        pd.entry_type = TOSKIW_SD_TYPE_PAGED;
        pd.bp = bp->mem;
        pd.pd_index = pd_index;
        pd.sd_index = sd_index;
        pd.use_cnt = 1;
        // Keeps toskiw_pf_hmc_delete_pble_objects from freeing the page;
        // toskiw_vf_free_pbl_chunk_bp frees it without looking at this flag.
        pd.rsrc_pg = 1;
        pd.valid = 1;
        ++sd->u.pd_table.use_cnt;
        *pd_sd_index = pd_index;
        const uint32_t offset = static_cast<uint32_t>(byte & 0xFFFu);
        start = PbleVa(bp->mem) + offset;
        count = chunk_type == kPbleType4k ? 1 : 16 - (offset >> 8);
    }
    const uint32_t asked = count;
    if (int64_t(type->last_added_chunk) + count >= int64_t(type->max_chunk_cnt)) {
        count = static_cast<uint32_t>(int64_t(type->max_chunk_cnt) - type->last_added_chunk - 1);
    }
    if (chunk_type == kPbleType4k && count != asked && count != type->max_chunk_cnt) return TOSKIW_ERR_CHUNK_COUNT;
    PbleBackChunks(type, start, count);
    return TOSKIW_OK;
}

// Frees the host memory behind a VF's page lists and clears valid, so that a repeated call skips
// those SDs. It sends no SD command and writes no register itself.
void toskiw_vf_free_pbl_chunk_bp(toskiw_sc_dev* dev) {
    toskiw_hmc_info* info = dev != nullptr ? dev->hmc_info : nullptr;
    if (info == nullptr || info->hmc_obj == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_free_pbl_chunk_bp: bad hmc_info ptr = NULL\n",
                            __func__);
        return;
    }
    if (info->sd_entry == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_vf_free_pbl_chunk_bp: bad sd_entry ptr = NULL\n",
                            __func__);
        return;
    }
    uint32_t first = 0;
    uint32_t limit = 0;
    PbleSdRange(info, &first, &limit);
    for (uint32_t j = first; j < limit; ++j) {
        toskiw_hmc_sd_entry* sd = PbleSd(info, j);
        if (sd->valid == 0) continue;
        if (sd->entry_type == TOSKIW_SD_TYPE_PAGED) {
            for (uint32_t p = 0; p < TOSKIW_HMC_PDS_PER_SD && sd->u.pd_table.pd_entry != nullptr; ++p) {
                toskiw_hmc_pd_entry& pd = sd->u.pd_table.pd_entry[p];
                if (pd.valid == 0) continue;
                (void)toskiw_free_dma_mem(dev->hw, &pd.bp);
                pd.valid = 0;
            }
        } else {
            (void)toskiw_free_dma_mem(dev->hw, &sd->u.bp.addr);
        }
        sd->valid = 0;
    }
}

// Runs on the PF to withdraw a VF's page-list memory from the device. Page positions are
// invalidated by register, direct blocks by clearing their SD.
int32_t toskiw_pf_unconfigure_vf_pble_bp(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    if (!PbleFunctionValid(dev, hmc_fn_id)) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_pf_unconfigure_vf_pble_bp: invalid hmc_fn_id 0x%x\n",
                            __func__, hmc_fn_id);
        return TOSKIW_ERR_INVALID_HMC_FN_ID;
    }
    toskiw_hmc_info* info = PbleHmcInfo(dev, hmc_fn_id);
    if (info == nullptr || info->hmc_obj == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_pf_unconfigure_vf_pble_bp: bad hmc_info ptr = NULL\n",
                            __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    if (info->sd_entry == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_pf_unconfigure_vf_pble_bp: bad sd_entry ptr = NULL\n",
                            __func__);
        return TOSKIW_ERR_BAD_PTR;
    }
    uint32_t first = 0;
    uint32_t limit = 0;
    PbleSdRange(info, &first, &limit);
    for (uint32_t j = first; j < limit; ++j) {
        toskiw_hmc_sd_entry* sd = PbleSd(info, j);
        if (sd->valid == 0) continue;
        if (sd->entry_type == TOSKIW_SD_TYPE_PAGED) {
            for (uint32_t p = 0; p < TOSKIW_HMC_PDS_PER_SD && sd->u.pd_table.pd_entry != nullptr; ++p) {
                if (dev->is_pf != 0 && sd->u.pd_table.pd_entry[p].valid != 0) {
                    (void)VekWriteMacRegister32(dev->hw->back, TOSKIW_PF_PD_INVALIDATE, p << 16 | 0x8000u | (j & 0x7FFFu));
                }
            }
            (void)toskiw_free_dma_mem(dev->hw, &sd->u.pd_table.pd_page);
        } else {
            // A block recorded by toskiw_pf_configure_vf_bp_for_pbles is known only by its bus
            // address, so it is taken out of the device but not freed here.
            const uint64_t pa = sd->u.bp.addr.pa;
            const int32_t cleared = toskiw_hmc_sd_single(dev, info->hmc_fn_id, static_cast<uint32_t>(pa),
                                                         static_cast<uint32_t>(pa >> 32), j, TOSKIW_SD_TYPE_DIRECT,
                                                         false);
            if (cleared != TOSKIW_OK) {
                VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: CQP FAILURE\n", __func__);
                return cleared;
            }
        }
    }
    return TOSKIW_OK;
}

// A direct backing page the VF handed its PF becomes that SD; a paged one
// would need a page table the PF does not keep for the VF, so it is refused.
int32_t toskiw_pf_configure_vf_bp_for_pbles(toskiw_sc_dev* dev, uint8_t hmc_fn_id, uint32_t sd_type, uint32_t index,
                                            uint64_t pa) {
    if (!PbleFunctionValid(dev, hmc_fn_id)) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY,
                            "%s: toskiw_pf_configure_vf_bp_for_pbles: invalid hmc_fn_id 0x%x\n", __func__, hmc_fn_id);
        return TOSKIW_ERR_INVALID_HMC_FN_ID;
    }
    toskiw_hmc_info* info = PbleHmcInfo(dev, hmc_fn_id);
    if (info == nullptr || info->sd_entry == nullptr) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_pf_configure_vf_bp_for_pbles: invalid hmc_info\n",
                            __func__);
        return TOSKIW_ERR_INVALID_HMC_FN_ID;
    }
    if (sd_type == TOSKIW_SD_TYPE_PAGED) return TOSKIW_ERR_INVALID_SD_TYPE;
    // An index past the table becomes null, so a bad index and an SD already in use end in the
    // same error.
    toskiw_hmc_sd_entry* sd = index < info->sd_cnt ? PbleSd(info, index) : nullptr;
    if (sd == nullptr || sd->valid != 0) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: toskiw_pf_configure_vf_bp_for_pbles: invalid sd index \n",
                            __func__);
        return TOSKIW_ERR_INVALID_SD_RANGE;
    }
    // After the clearing only the bus address is filled in; the PF is given no host pointer to the
    // VF's memory.
    std::memset(&sd->u, 0, sizeof(sd->u));
    sd->entry_type = TOSKIW_SD_TYPE_DIRECT;
    sd->u.bp.addr.pa = pa;
    sd->u.bp.sd_index = index;
    sd->valid = 1;
    const int32_t programmed = toskiw_hmc_sd_single(dev, info->hmc_fn_id, static_cast<uint32_t>(pa),
                                                    static_cast<uint32_t>(pa >> 32), index, TOSKIW_SD_TYPE_DIRECT, true);
    if (programmed != TOSKIW_OK) {
        VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s: CQP FAILURE\n", __func__);
        return programmed;
    }
    // Counted only once the SD command has succeeded.
    ++info->sd_use_cnt;
    return TOSKIW_OK;
}

}  // extern "C"
