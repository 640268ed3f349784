// The host memory cache: the SD and PD entries kept in software for each HMC
// function, their programming (SD updates over the CQP, PD invalidations
// through registers) and the creation and deletion of object ranges, which
// back each 2 MB segment of FPM space the range touches. Its decisions:
// docs/family-40g.md.
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "vek_device.h"

namespace {

// Turns a range of HMC objects into the 2 MB SDs and 4 KB PDs that back it, and takes them apart
// again. Creation checks the range, adds SD and PD entries, collects the newly valid SDs in
// sd_indexes and then programs them in batches. Deletion goes the other way: PDs are removed
// first, then SDs are released, cleared in the engine and freed. Use counts let ranges share an SD
// or a PD, so memory goes only with its last holder. A VF device sends its range to the PF instead
// of programming SDs itself. No lock is taken here, although all of these steps change the same
// toskiw_hmc_info.
constexpr uint32_t kHmcSdShift = 21;
constexpr uint32_t kHmcPdShift = 12;
// Works as a mask only while the PD count per SD is a power of two. The shifts by 9 further down
// assume 512 of them, which matches 2 MB divided by 4 KB.
constexpr uint32_t kHmcPdMask = TOSKIW_HMC_PDS_PER_SD - 1;
constexpr uint32_t kHmcSdBatch = 11;
constexpr uint32_t kHmcSdIndexSlots = 4096;
// Function ids up to this one use the PF invalidate register when a PD is added; higher ids belong
// to VFs.
constexpr uint32_t kHmcLastPfFunction = 15;
constexpr uint32_t kHmcPdInvalidatePf = 0x8000;

// There is no bounds check here; callers must have compared the index with sd_cnt.
toskiw_hmc_sd_entry* HmcSd(toskiw_hmc_info* info, uint32_t sd_index) {
    return static_cast<toskiw_hmc_sd_entry*>(info->sd_entry) + sd_index;
}

// Without a hardware record the write is skipped, so the software entries can be handled without
// one.
void HmcWrite(toskiw_hw* hw, uint32_t offset, uint32_t value) {
    if (hw != nullptr) (void)VekWriteMacRegister32(hw->back, offset, value);
}

// The PD position goes in from bit 16, the SD index in the low 15 bits, with bit 15 set. Position
// 5 of SD 3 is written as 0x58003.
void HmcInvalidatePf(toskiw_hw* hw, uint32_t sd_index, uint32_t position) {
    HmcWrite(hw, TOSKIW_PF_PD_INVALIDATE, position << 16 | kHmcPdInvalidatePf | (sd_index & 0x7FFFu));
}

// Each VF function has its own 4-byte register, found by its HMC function id. Unlike the PF form,
// bit 15 belongs to the SD index here.
void HmcInvalidateVf(toskiw_hw* hw, uint8_t hmc_fn_id, uint32_t sd_index, uint32_t position) {
    HmcWrite(hw, TOSKIW_VF_PD_INVALIDATE_BASE + 4u * hmc_fn_id, position << 16 | (sd_index & 0xFFFFu));
}

// The SDs and PDs an object range covers: [first, limit) of each.
struct HmcRange {
    uint32_t sd_first;
    uint32_t sd_limit;
    // PDs are numbered across the whole FPM space, not within an SD: PD 1030 is position 6 of SD
    // 2.
    uint32_t pd_first;
    uint32_t pd_limit;
};

HmcRange HmcRangeOf(const toskiw_hmc_obj_info& object, uint32_t start, uint32_t count) {
    const uint64_t first = object.base + uint64_t(start) * object.size;
    // This is the last byte inside the range, so a range that ends exactly on a boundary does not
    // reach into the next SD. With base 0x200000 and 16384 objects of 128 bytes, last is 0x3FFFFF,
    // giving SDs [1, 2) and PDs [512, 1024).
    const uint64_t last = first + uint64_t(count) * object.size - 1;
    return {static_cast<uint32_t>(first >> kHmcSdShift), static_cast<uint32_t>((last >> kHmcSdShift) + 1),
            static_cast<uint32_t>(first >> kHmcPdShift), static_cast<uint32_t>((last >> kHmcPdShift) + 1)};
}

// The PDs of the range that lie in SD `sd_index`.
void HmcPdsIn(const HmcRange& range, uint32_t sd_index, uint32_t* first, uint32_t* limit) {
    // Cuts the PD range down to one SD's 512 numbers. PDs [500, 530) give [500, 512) in SD 0 and
    // [512, 530) in SD 1. The SD must be one the range covers, or first could end up above limit.
    const uint32_t sd_first_pd = sd_index * TOSKIW_HMC_PDS_PER_SD;
    *first = range.pd_first > sd_first_pd ? range.pd_first : sd_first_pd;
    *limit = range.pd_limit < sd_first_pd + TOSKIW_HMC_PDS_PER_SD ? range.pd_limit : sd_first_pd + TOSKIW_HMC_PDS_PER_SD;
}

// Returns true when the range fits the type's object count and leaves result untouched; otherwise
// result holds the error to return. A bad start is logged only for deletions, a bad count for
// both.
bool HmcRangeChecked(toskiw_sc_dev* dev, const toskiw_hmc_info* info, uint32_t type, uint32_t start, uint32_t count,
                     bool deleting, const char* name, int32_t* result) {
    if (info == nullptr || info->hmc_obj == nullptr || type >= TOSKIW_HMC_OBJECT_TYPES) {
        *result = TOSKIW_ERR_BAD_PTR;
        return false;
    }
    const uint32_t have = info->hmc_obj[type].cnt;
    if (start >= have) {
        if (deleting) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error start_idx[%04d]  >= [type %04d].cnt[%04d]\n",
                               name, start, type, have);
        }
        *result = TOSKIW_ERR_INVALID_OBJ_START;
        return false;
    }
    // The sum is taken in 64 bits so that a large count cannot wrap past the check. Of 16 objects,
    // start 10 with count 6 passes and count 7 fails.
    if (uint64_t(start) + count > have) {
        if (deleting) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                               "%s: error start_idx[%04d] + count %04d  >= [type %04d].cnt[%04d]\n", name, start, count,
                               type, have);
        } else {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error type %u, start = %u, req cnt %u, cnt = %u\n",
                               name, type, start, count, have);
        }
        *result = TOSKIW_ERR_INVALID_OBJ_COUNT;
        return false;
    }
    return true;
}

// The run of SDs from the first collected one to the last: an SD in between
// that another range still holds keeps the collected ones after it from
// being left out (the group skips it by its valid flag).
uint32_t HmcCollectedRun(const toskiw_hmc_info* info, uint32_t collected) {
    // Relies on sd_indexes being filled in ascending order, as both collecting loops do, and on at
    // least one collected SD. Indexes 4, 5 and 7 give a run of 4.
    return uint32_t(info->sd_indexes[collected - 1]) - info->sd_indexes[0] + 1;
}

// Frees what an SD that is no longer valid still holds.
int32_t HmcFreeSd(toskiw_hw* hw, toskiw_hmc_sd_entry* sd) {
    // A direct SD owns its single backing block. A paged one owns the PD page and the software PD
    // array; the pages its PDs point to are dealt with by toskiw_hmc_remove_pd_entry.
    if (sd->entry_type == TOSKIW_SD_TYPE_DIRECT) return toskiw_free_dma_mem(hw, &sd->u.bp.addr);
    // The array may already be gone, because it is freed with the last PD of the SD.
    if (sd->u.pd_table.pd_entry_virt_mem.va != nullptr) {
        (void)toskiw_free_virt_mem(hw, &sd->u.pd_table.pd_entry_virt_mem);
        sd->u.pd_table.pd_entry = nullptr;
    }
    return toskiw_free_dma_mem(hw, &sd->u.pd_table.pd_page);
}

// A VF device's request to its PF for an object range: opcode, version 0,
// the length, then type, start and count at byte 16.
int32_t HmcVfRangeRequest(toskiw_sc_dev* dev, uint8_t opcode, uint32_t type, uint32_t start, uint32_t count,
                          const char* name) {
    // 16 bytes of header plus three 4-byte words.
    constexpr uint32_t kLength = 28;
    uint8_t* message = dev->vchnl_msg;
    std::memset(message, 0, kLength);
    message[0] = opcode;
    message[4] = kLength;
    // The id has to go in after the memset, which would otherwise wipe it.
    toskiw_vchnl_put_request_id(message);
    const uint32_t words[3] = {type & 0xFFFFu, start, count};
    for (uint32_t w = 0; w < 3; ++w) {
        // Words are stored lowest byte first whatever the host's byte order: a count of 0x1234
        // puts 0x34 at byte 24 and 0x12 at byte 25.
        for (uint32_t b = 0; b < 4; ++b) message[16 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    // The request record is reset before sending, so that the ret_code read at the end belongs to
    // this request.
    dev->vchnl_req = {dev, message, nullptr, 0, 0};
    const int32_t sent = toskiw_vchnl_vf_send(dev, message, kLength, name);
    if (sent != TOSKIW_OK) return sent;
    const int32_t waited = toskiw_vchnl_vf_wait_response(dev);
    // The PF's own answer counts only once both the send and the wait have succeeded.
    return waited != TOSKIW_OK ? waited : int32_t(dev->vchnl_req.ret_code);
}

}  // namespace

extern "C" {

int32_t toskiw_vchnl_vf_add_hmc_objs(toskiw_sc_dev* dev, uint32_t type, uint32_t start, uint32_t count) {
    return HmcVfRangeRequest(dev, 2, type, start, count, __func__);
}

int32_t toskiw_vchnl_vf_del_hmc_obj(toskiw_sc_dev* dev, uint32_t type, uint32_t start, uint32_t count) {
    return HmcVfRangeRequest(dev, 3, type, start, count, __func__);
}

// ---------------------------------------------------------------- SD and PD entries

// Memory is taken when the entry is not valid yet; its valid flag is the
// caller's to set. A direct SD counts every range that holds it.
int32_t toskiw_hmc_add_sd_entry(toskiw_hw* hw, toskiw_hmc_info* info, uint32_t sd_index, uint32_t type,
                                uint64_t size) {
    // The index itself is not checked here; toskiw_sc_create_hmc_obj compares its range with
    // sd_cnt before calling.
    if (info == nullptr || info->sd_entry == nullptr) return TOSKIW_ERR_BAD_PTR;
    toskiw_hmc_sd_entry* sd = HmcSd(info, sd_index);
    if (sd->valid == 0) {
        tosk_dma_mem memory = {};
        const bool paged = type == TOSKIW_SD_TYPE_PAGED;
        // The block is first held in a local record, so a failed allocation leaves the SD entry as
        // it was. A paged SD needs only one page for its PDs, while a direct one takes the full
        // size.
        int32_t result = toskiw_allocate_dma_mem(hw, &memory, paged ? TOSKIW_HMC_PD_BYTES : size, TOSKIW_HMC_PD_BYTES);
        if (result != TOSKIW_OK) return result;
        // Use counts and pointers from an earlier life of this entry are cleared, so counting
        // starts at zero.
        std::memset(&sd->u, 0, sizeof(sd->u));
        if (paged) {
            result = toskiw_allocate_virt_mem(hw, &sd->u.pd_table.pd_entry_virt_mem,
                                              TOSKIW_HMC_PDS_PER_SD * sizeof(toskiw_hmc_pd_entry));
            if (result != TOSKIW_OK) {
                (void)toskiw_free_dma_mem(hw, &memory);
                return result;
            }
            sd->u.pd_table.pd_entry = static_cast<toskiw_hmc_pd_entry*>(sd->u.pd_table.pd_entry_virt_mem.va);
            sd->u.pd_table.pd_page = memory;
            sd->u.pd_table.sd_index = sd_index;
        } else {
            sd->u.bp.addr = memory;
            sd->u.bp.sd_index = sd_index;
        }
        sd->entry_type = type;
        // Counts SDs brought in, not their holders, so an already valid SD does not add to it.
        ++info->sd_use_cnt;
    }
    // The entry's own type decides, not the requested one: a valid SD keeps the type it was
    // created with. Two ranges in one direct SD leave use_cnt at 2.
    if (sd->entry_type == TOSKIW_SD_TYPE_DIRECT) ++sd->u.bp.use_cnt;
    return TOSKIW_OK;
}

// Adds one holder to a PD and sets the PD up if it is the first. A page given by the caller is
// used as backing; with null a new page is allocated.
int32_t toskiw_hmc_add_pd_entry(toskiw_hw* hw, toskiw_hmc_info* info, uint32_t pd_index, tosk_dma_mem* page) {
    const uint32_t sd_index = pd_index >> 9;
    if (info == nullptr || info->sd_entry == nullptr) return TOSKIW_ERR_BAD_PTR;
    if (sd_index >= info->sd_cnt) return TOSKIW_ERR_INVALID_SD_INDEX;
    toskiw_hmc_sd_entry* sd = HmcSd(info, sd_index);
    // A direct SD has no PDs, so there is nothing to add and that counts as success.
    if (sd->entry_type != TOSKIW_SD_TYPE_PAGED) return TOSKIW_OK;
    // The PD entries go with the last PD of their SD; a new PD brings them back.
    if (sd->u.pd_table.pd_entry == nullptr) {
        const int32_t allocated = toskiw_allocate_virt_mem(hw, &sd->u.pd_table.pd_entry_virt_mem,
                                                           TOSKIW_HMC_PDS_PER_SD * sizeof(toskiw_hmc_pd_entry));
        if (allocated != TOSKIW_OK) return allocated;
        sd->u.pd_table.pd_entry = static_cast<toskiw_hmc_pd_entry*>(sd->u.pd_table.pd_entry_virt_mem.va);
    }
    const uint32_t position = pd_index & kHmcPdMask;
    toskiw_hmc_pd_entry* pd = &sd->u.pd_table.pd_entry[position];
    if (pd->valid == 0) {
        if (page != nullptr) {
            pd->bp = *page;
            // Marks the page as the caller's, which keeps toskiw_hmc_remove_pd_entry from freeing
            // it.
            pd->rsrc_pg = 1;
        } else {
            const int32_t allocated = toskiw_allocate_dma_mem(hw, &pd->bp, TOSKIW_HMC_PD_BYTES, TOSKIW_HMC_PD_BYTES);
            if (allocated != TOSKIW_OK) return allocated;
            pd->rsrc_pg = 0;
        }
        pd->entry_type = TOSKIW_SD_TYPE_PAGED;
        pd->pd_index = pd_index;
        // The entry the engine reads is the page's physical address with bit 0 set as its valid
        // mark: 0x12345000 is stored as 0x12345001.
        toskiw_write_qword(sd->u.pd_table.pd_page.va, 8 * position, pd->bp.pa | 1u);
        pd->sd_index = sd_index;
        pd->valid = 1;
        ++sd->u.pd_table.use_cnt;
        // The cached copy of this PD is invalidated after the new value is in the page. For a VF
        // id this is skipped when the id is the hardware's own function.
        if (info->hmc_fn_id <= kHmcLastPfFunction) {
            HmcInvalidatePf(hw, sd_index, position);
        } else if (hw == nullptr || info->hmc_fn_id != hw->hmc_fn_id) {
            HmcInvalidateVf(hw, info->hmc_fn_id, sd_index, position);
        }
    }
    // Counts every range that touches the page, since small objects of two ranges can share one.
    ++pd->use_cnt;
    return TOSKIW_OK;
}

int32_t toskiw_hmc_remove_pd_entry(toskiw_hw* hw, toskiw_hmc_info* info, uint32_t pd_index, bool is_pf) {
    const uint32_t sd_index = pd_index >> 9;
    if (info == nullptr || info->sd_entry == nullptr) return TOSKIW_ERR_BAD_PTR;
    if (sd_index >= info->sd_cnt) return TOSKIW_ERR_INVALID_SD_INDEX;
    toskiw_hmc_sd_entry* sd = HmcSd(info, sd_index);
    if (sd->entry_type != TOSKIW_SD_TYPE_PAGED) return TOSKIW_ERR_INVALID_SD_TYPE;
    if (sd->u.pd_table.pd_entry == nullptr) return TOSKIW_ERR_BAD_PTR;
    const uint32_t position = pd_index & kHmcPdMask;
    toskiw_hmc_pd_entry* pd = &sd->u.pd_table.pd_entry[position];
    if (pd->use_cnt != 0) --pd->use_cnt;
    // Another range still uses the page, so both the entry and its memory stay.
    if (pd->use_cnt > 0) return TOSKIW_OK;
    pd->valid = 0;
    if (sd->u.pd_table.use_cnt != 0) --sd->u.pd_table.use_cnt;
    // The engine's entry is cleared and invalidated before the page is freed, so that it no longer
    // points at memory that has been given back.
    toskiw_write_qword(sd->u.pd_table.pd_page.va, 8 * position, 0);
    if (is_pf) {
        HmcInvalidatePf(hw, sd_index, position);
    } else {
        HmcInvalidateVf(hw, info->hmc_fn_id, sd_index, position);
    }
    if (pd->rsrc_pg == 0) {
        const int32_t freed = toskiw_free_dma_mem(hw, &pd->bp);
        if (freed != TOSKIW_OK) return freed;
    }
    // With the last PD gone the array goes too. The null pointer tells toskiw_hmc_add_pd_entry to
    // allocate it again and deletion to skip this SD.
    if (sd->u.pd_table.use_cnt == 0) {
        (void)toskiw_free_virt_mem(hw, &sd->u.pd_table.pd_entry_virt_mem);
        sd->u.pd_table.pd_entry = nullptr;
    }
    return TOSKIW_OK;
}

// Drops one holder. TOSKIW_OK means it was the last and the SD is now invalid, but its memory is
// still allocated; the caller frees it with HmcFreeSd. TOSKIW_ERR_SD_IN_USE means others remain.
int32_t toskiw_hmc_release_sd_direct(toskiw_hmc_info* info, uint32_t sd_index) {
    toskiw_hmc_sd_entry* sd = HmcSd(info, sd_index);
    if (sd->u.bp.use_cnt != 0) --sd->u.bp.use_cnt;
    if (sd->u.bp.use_cnt != 0) return TOSKIW_ERR_SD_IN_USE;
    sd->valid = 0;
    if (info->sd_use_cnt != 0) --info->sd_use_cnt;
    return TOSKIW_OK;
}

int32_t toskiw_hmc_release_sd_paged(toskiw_hmc_info* info, uint32_t sd_index) {
    toskiw_hmc_sd_entry* sd = HmcSd(info, sd_index);
    // Holders of a paged SD are counted through its PDs, so they must be removed before this call
    // can succeed.
    if (sd->u.pd_table.use_cnt != 0) return TOSKIW_ERR_SD_IN_USE;
    sd->valid = 0;
    if (info->sd_use_cnt != 0) --info->sd_use_cnt;
    return TOSKIW_OK;
}

// ---------------------------------------------------------------- SD programming

// Setting takes the valid SDs of the run, clearing the others; the engine
// takes at most 11 entries a command.
int32_t toskiw_hmc_sd_grp(toskiw_sc_dev* dev, toskiw_hmc_info* info, uint32_t sd_index, uint32_t count, bool set) {
    if (dev->cqp == nullptr || dev->cqp->process_cqp_sds == nullptr) return TOSKIW_ERR_BAD_PTR;
    toskiw_update_sds_info sds{};
    sds.hmc_fn_id = info->hmc_fn_id;
    for (uint32_t j = sd_index; j < sd_index + count; ++j) {
        const toskiw_hmc_sd_entry* sd = HmcSd(info, j);
        // The valid flag must already show the wanted state: creation sets it and release clears
        // it before calling here.
        if ((sd->valid != 0) != set) continue;
        const bool paged = sd->entry_type == TOSKIW_SD_TYPE_PAGED;
        toskiw_update_sd_entry& entry = sds.entry[sds.cnt++];
        if (set) {
            const uint64_t address = paged ? sd->u.pd_table.pd_page.pa : sd->u.bp.addr.pa;
            // A paged SD at 0x40000000 gives 0x40000801 and a direct one 0x40000803, so bit 1
            // tells the types apart. Clearing below sends the same bits without the address and
            // bit 0.
            entry.data = address | 0x801u | (paged ? 0u : 0x2u);
        } else {
            entry.data = paged ? 0x800u : 0x802u;
        }
        // The index shares the word with the fixed bits, so SD 3 becomes 0x80008003.
        entry.cmd = j | 0x80008000u;
        // A run of 25 SDs goes out as 11, 11 and 3. A failed batch ends the work, and batches sent
        // before it stay programmed.
        if (sds.cnt == kHmcSdBatch) {
            const int32_t programmed = dev->cqp->process_cqp_sds(dev, &sds);
            if (programmed != TOSKIW_OK) {
                toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "toskiw_hmc_sd_grp: sd_programming failed\n");
                return programmed;
            }
            sds.cnt = 0;
        }
    }
    if (sds.cnt == 0) return TOSKIW_OK;
    const int32_t programmed = dev->cqp->process_cqp_sds(dev, &sds);
    if (programmed != TOSKIW_OK) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "toskiw_hmc_sd_grp: sd_programming failed\n");
    }
    return programmed;
}

int32_t toskiw_hmc_finish_create_sd_reg(toskiw_sc_dev* dev, toskiw_hmc_create_obj_info* info) {
    int32_t result = TOSKIW_OK;
    if (!HmcRangeChecked(dev, info->hmc_info, info->rsrc_type, info->start_idx, info->count, false, __func__,
                         &result)) {
        return result;
    }
    // Every SD of the range was valid already, so the engine knows them and sd_indexes holds
    // nothing to send.
    if (info->add_sd_cnt == 0) return TOSKIW_OK;
    return toskiw_hmc_sd_grp(dev, info->hmc_info, info->hmc_info->sd_indexes[0],
                             HmcCollectedRun(info->hmc_info, info->add_sd_cnt), true);
}

// Every collected SD is cleared and freed even when an earlier step fails;
// the first failure is what the deletion reports.
int32_t toskiw_finish_del_sd_reg(toskiw_sc_dev* dev, toskiw_hmc_del_obj_info* info) {
    toskiw_hmc_info* hmc = info->hmc_info;
    if (info->del_sd_cnt == 0) return TOSKIW_OK;
    int32_t result = TOSKIW_OK;
    // Only a PF programs SDs; for a VF device just the memory is freed below.
    if (dev->is_pf != 0) {
        result = toskiw_hmc_sd_grp(dev, hmc, hmc->sd_indexes[0], HmcCollectedRun(hmc, info->del_sd_cnt), false);
        if (result != TOSKIW_OK) toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error cqp sd sd_grp\n", __func__);
    }
    for (uint32_t i = 0; i < info->del_sd_cnt; ++i) {
        // Freeing comes after the clear command, so the engine is told to drop an SD before its
        // memory goes.
        const int32_t freed = HmcFreeSd(dev->hw, HmcSd(hmc, hmc->sd_indexes[i]));
        if (freed != TOSKIW_OK) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error cqp sd mem\n", __func__);
            if (result == TOSKIW_OK) result = freed;
        }
    }
    return result;
}

// ---------------------------------------------------------------- object ranges

int32_t toskiw_sc_create_hmc_obj(toskiw_sc_dev* dev, toskiw_hmc_create_obj_info* info) {
    toskiw_hmc_info* hmc = info->hmc_info;
    int32_t result = TOSKIW_OK;
    if (!HmcRangeChecked(dev, hmc, info->rsrc_type, info->start_idx, info->count, false, __func__, &result)) {
        return result;
    }
    if (dev->is_pf == 0) return toskiw_vchnl_vf_add_hmc_objs(dev, info->rsrc_type, 0, info->count);
    if (hmc->sd_entry == nullptr) return TOSKIW_ERR_BAD_PTR;
    info->add_sd_cnt = 0;
    const HmcRange range = HmcRangeOf(hmc->hmc_obj[info->rsrc_type], info->start_idx, info->count);
    // The SD index array holds one entry per SD a range brings in.
    if (range.sd_limit > hmc->sd_cnt || range.sd_limit - range.sd_first > kHmcSdIndexSlots) {
        return TOSKIW_ERR_INVALID_SD_RANGE;
    }
    // PDs are filled in here only for the device's own HMC function. Page-list objects and other
    // functions get just their SDs.
    const bool with_pds = hmc == dev->hmc_info && info->rsrc_type != TOSKIW_HMC_IW_PBLE;
    // Set once a PD could not be added: from then on no SD of the range keeps
    // a PD of this creation, and the creation reports that failure.
    int32_t pd_failure = TOSKIW_OK;
    // The limit stands for no failure: every SD of the range is below it, so an undo removes PDs
    // from all of them.
    uint32_t pd_failure_sd = range.sd_limit;
    for (uint32_t j = range.sd_first; j < range.sd_limit; ++j) {
        const int32_t added = toskiw_hmc_add_sd_entry(dev->hw, hmc, j, info->entry_type, TOSKIW_HMC_SD_BYTES);
        if (added != TOSKIW_OK) {
            // Undo the SDs before this one. A paged SD gives back the PDs
            // this creation added to it before it is released by its own
            // index; an SD whose last holder this was is freed.
            result = added;
            // Counts down from j - 1 to sd_first; testing before the decrement keeps the unsigned
            // index from wrapping when sd_first is 0.
            for (uint32_t k = j; k-- > range.sd_first;) {
                toskiw_hmc_sd_entry* sd = HmcSd(hmc, k);
                if (sd->entry_type == TOSKIW_SD_TYPE_DIRECT) {
                    if (toskiw_hmc_release_sd_direct(hmc, k) == TOSKIW_OK) (void)HmcFreeSd(dev->hw, sd);
                } else if (sd->entry_type == TOSKIW_SD_TYPE_PAGED) {
                    // From the failing SD on, this creation holds no PDs, and removing them again
                    // would take away another range's use.
                    if (with_pds && k < pd_failure_sd) {
                        uint32_t pd = 0;
                        uint32_t pd_limit = 0;
                        HmcPdsIn(range, k, &pd, &pd_limit);
                        for (; pd < pd_limit; ++pd) (void)toskiw_hmc_remove_pd_entry(dev->hw, hmc, pd, info->is_pf != 0);
                    }
                    if (toskiw_hmc_release_sd_paged(hmc, k) == TOSKIW_OK) (void)HmcFreeSd(dev->hw, sd);
                } else {
                    result = TOSKIW_ERR_INVALID_SD_TYPE;
                }
            }
            return result;
        }
        toskiw_hmc_sd_entry* sd = HmcSd(hmc, j);
        if (sd->entry_type == TOSKIW_SD_TYPE_PAGED && with_pds) {
            uint32_t first = 0;
            uint32_t limit = 0;
            HmcPdsIn(range, j, &first, &limit);
            for (uint32_t pd = first; pd < limit; ++pd) {
                const int32_t pd_added = toskiw_hmc_add_pd_entry(dev->hw, hmc, pd, nullptr);
                if (pd_added != TOSKIW_OK) {
                    // Takes back the PDs added to this SD before the failing one, so it is left
                    // with none from this creation.
                    for (uint32_t back = pd; back-- > first;) {
                        (void)toskiw_hmc_remove_pd_entry(dev->hw, hmc, back, info->is_pf != 0);
                    }
                    if (pd_failure == TOSKIW_OK) {
                        pd_failure = pd_added;
                        pd_failure_sd = j;
                    }
                    break;
                }
                // After an earlier failure the PD is dropped again straight away, which leaves its
                // use count as it was before.
                if (pd_failure != TOSKIW_OK) (void)toskiw_hmc_remove_pd_entry(dev->hw, hmc, pd, info->is_pf != 0);
            }
        }
        // Only SDs that were not valid before are collected, so SDs shared with an earlier range
        // are not counted as new. The flag is set before programming because toskiw_hmc_sd_grp
        // picks SDs by it.
        if (sd->valid == 0) {
            hmc->sd_indexes[info->add_sd_cnt++] = static_cast<uint16_t>(j);
            sd->valid = 1;
        }
    }
    const int32_t finished = toskiw_hmc_finish_create_sd_reg(dev, info);
    // SDs are programmed even after a PD failure, and that earlier failure is the one reported.
    return pd_failure != TOSKIW_OK ? pd_failure : finished;
}

int32_t toskiw_sc_del_hmc_obj(toskiw_sc_dev* dev, toskiw_hmc_del_obj_info* info) {
    toskiw_hmc_info* hmc = info->hmc_info;
    int32_t result = TOSKIW_OK;
    if (!HmcRangeChecked(dev, hmc, info->rsrc_type, info->start_idx, info->count, true, __func__, &result)) {
        return result;
    }
    // A VF's PF releases the objects on its side; the VF's own page-list
    // pages are still released here, and a refused request is reported
    // after that.
    int32_t request = TOSKIW_OK;
    if (dev->is_pf == 0) {
        request = toskiw_vchnl_vf_del_hmc_obj(dev, info->rsrc_type, 0, info->count);
        // For other types the PF has done all the work, so its answer is final.
        if (info->rsrc_type != TOSKIW_HMC_IW_PBLE) return request;
    }
    if (hmc->sd_entry == nullptr) return TOSKIW_ERR_BAD_PTR;
    const HmcRange range = HmcRangeOf(hmc->hmc_obj[info->rsrc_type], info->start_idx, info->count);
    // The SD range is checked before any SD entry is looked at.
    if (range.sd_limit > hmc->sd_cnt || range.sd_limit - range.sd_first > kHmcSdIndexSlots) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error invalid sd_idx\n", __func__);
        return TOSKIW_ERR_INVALID_SD_RANGE;
    }
    // PDs go first, because a paged SD refuses its release while any of them is in use.
    for (uint32_t pd = range.pd_first; pd < range.pd_limit; ++pd) {
        const toskiw_hmc_sd_entry* sd = HmcSd(hmc, pd >> 9);
        if (sd->entry_type != TOSKIW_SD_TYPE_PAGED || sd->u.pd_table.pd_entry == nullptr) continue;
        // A PD that is not valid has no holder to drop, and removing it would lower the SD's count
        // of PDs in use.
        if (sd->u.pd_table.pd_entry[pd & kHmcPdMask].valid == 0) continue;
        const int32_t removed = toskiw_hmc_remove_pd_entry(dev->hw, hmc, pd, info->is_pf != 0);
        if (removed != TOSKIW_OK) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: error\n", __func__);
            return removed;
        }
    }
    info->del_sd_cnt = 0;
    for (uint32_t j = range.sd_first; j < range.sd_limit; ++j) {
        const toskiw_hmc_sd_entry* sd = HmcSd(hmc, j);
        if (sd->valid == 0) continue;
        int32_t released = TOSKIW_ERR_INVALID_SD_TYPE;
        if (sd->entry_type == TOSKIW_SD_TYPE_PAGED) released = toskiw_hmc_release_sd_paged(hmc, j);
        if (sd->entry_type == TOSKIW_SD_TYPE_DIRECT) released = toskiw_hmc_release_sd_direct(hmc, j);
        // An SD that other ranges still hold returns an error and is left out, so it is neither
        // cleared nor freed. That is normal and not reported.
        if (released == TOSKIW_OK) hmc->sd_indexes[info->del_sd_cnt++] = static_cast<uint16_t>(j);
    }
    const int32_t finished = toskiw_finish_del_sd_reg(dev, info);
    // A local failure takes precedence over a refused VF request.
    return finished != TOSKIW_OK ? finished : request;
}

}  // extern "C"
