// Function private memory: each HMC function (the PF's own and each VF's)
// learns from the firmware how many objects of each type it may hold and
// how large they are, chooses its counts, commits them and learns where
// each object type starts in its FPM space.
#include <cstring>

#include "iwarp/toskiw_prototype.h"

namespace {

constexpr uint32_t kFpmFirstVfFunction = 16;
constexpr uint32_t kFpmLastFunction = 46;
// The device's own query and commit pass kFpmWaitTail; the commit for a VF in
// toskiw_sc_configure_iw_fpm passes kFpmWaitPoll.
constexpr uint32_t kFpmWaitTail = 1;
constexpr uint32_t kFpmWaitPoll = 2;

// Shifts the field down to bit 0 and masks off the rest: FpmBits(q0, 32, 14) returns bits 32 to 45
// under the mask 0x3FFF. The width must stay below 64, since shifting a 64-bit value by 64 is
// undefined in C++.
uint64_t FpmBits(uint64_t value, unsigned lsb, unsigned width) {
    return (value >> lsb) & ((uint64_t(1) << width) - 1);
}

// The FPM function ids a device may name: its own, or a VF's (16-46).
bool FpmFunctionValid(const toskiw_sc_dev* dev, uint32_t hmc_fn_id) {
    if (hmc_fn_id > kFpmLastFunction) return false;
    return hmc_fn_id >= kFpmFirstVfFunction || hmc_fn_id == dev->hmc_fn_id;
}

// The qword of the query buffer that describes object `i` (object 5 has none).
uint32_t FpmQueryQword(uint32_t i) { return i < 5 ? i + 1 : i; }

uint64_t FpmBytes(const toskiw_hmc_obj_info* objects) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) bytes += uint64_t(objects[i].cnt) * objects[i].size;
    return bytes;
}

// Doubles from 1 until the value is reached: 0 and 1 give 1, 5 gives 8, 512 stays 512. The stop at
// 0x80000000 matters because one more shift would turn the power into 0 and the loop would never
// end; larger values therefore get 0x80000000.
uint32_t FpmPowerOfTwoAtLeast(uint32_t value) {
    uint32_t power = 1;
    while (power < value && power != 0x80000000u) power <<= 1;
    return power;
}

}  // namespace

extern "C" {

// Empty slots are skipped, the first record with a matching id wins, and null means that no VF is
// registered under it.
toskiw_vfdev* toskiw_find_vf_dev(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    for (void* slot : dev->vf_dev) {
        auto* vf = static_cast<toskiw_vfdev*>(slot);
        if (vf != nullptr && vf->vf_hmc_fn_id == hmc_fn_id) return vf;
    }
    return nullptr;
}

toskiw_hmc_info* toskiw_find_vf_hmc_info(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    toskiw_vfdev* vf = toskiw_find_vf_dev(dev, hmc_fn_id);
    return vf != nullptr ? &vf->hmc_info : nullptr;
}

int32_t toskiw_sc_parse_fpm_query_buf(uint64_t* buf, toskiw_hmc_info* info, toskiw_fpm_extra_values* extra) {
    const uint64_t q0 = toskiw_read_qword(buf, 0);
    info->first_sd_index = static_cast<uint16_t>(FpmBits(q0, 0, 14));
    const auto max_sds = static_cast<uint32_t>(FpmBits(q0, 32, 14));
    extra->max_sds = max_sds;
    // sd_cnt is stored as an end index, not a length: a first index of 10 with 100 SDs gives 110,
    // so SD numbers can be compared with it directly.
    info->sd_cnt = max_sds + info->first_sd_index;
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) {
        // Skipping object 5 leaves its limits untouched; toskiw_sc_init_iw_hmc sets them by hand
        // afterwards.
        if (i == 5) continue;
        // Objects 0 to 4 sit one qword later than their number, the others at their own number, so
        // object 4 is read at byte 40 and object 6 at byte 48.
        const uint64_t q = toskiw_read_qword(buf, 8 * FpmQueryQword(i));
        const unsigned width = i == 0 ? 19 : i == 1 ? 18 : 32;
        info->hmc_obj[i].max_cnt = static_cast<uint32_t>(FpmBits(q, 0, width));
        // The size arrives as a power of two: an exponent of 7 means 128 bytes. Six bits cap it at
        // 63, which keeps the shift defined.
        info->hmc_obj[i].size = uint64_t(1) << FpmBits(q, 32, 6);
    }
    const uint64_t q15 = toskiw_read_qword(buf, 8 * 15);
    extra->max_ceqs = static_cast<uint32_t>(FpmBits(q15, 0, 8));
    extra->hash_multiplier = static_cast<uint32_t>(FpmBits(q15, 16, 4));
    extra->timer_buckets = static_cast<uint32_t>(FpmBits(q15, 32, 16));
    // In qwords 8 and 10 the upper half is a block size, and the loop above has read its low bits
    // as a size exponent. The sizes of objects 8 and 10 are therefore meaningless until
    // toskiw_sc_init_iw_hmc overwrites them.
    extra->first_block_size = static_cast<uint32_t>(FpmBits(toskiw_read_qword(buf, 8 * 8), 32, 32));
    extra->second_block_size = static_cast<uint32_t>(FpmBits(toskiw_read_qword(buf, 8 * 10), 32, 32));
    return TOSKIW_OK;
}

int32_t toskiw_sc_parse_fpm_commit_buf(uint64_t* buf, toskiw_hmc_obj_info* objects) {
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) {
        const uint64_t q = toskiw_read_qword(buf, 8 * i);
        // Bases come in units of 512 bytes, so a field of 3 places the object at FPM byte 1536.
        objects[i].base = FpmBits(q, 32, 32) * 512;
        const auto granted = static_cast<uint32_t>(FpmBits(q, 0, 32));
        // A zero in the reply leaves the count as it was.
        if (granted != 0) objects[i].cnt = granted;
    }
    return TOSKIW_OK;
}

// Queries the limits of one function and prepares its toskiw_hmc_info. For the device's own
// function it stops after the query, so that toskiw_config_fpm_values can choose counts; for a VF
// it goes on to commit and allocates the SD table too.
int32_t toskiw_sc_init_iw_hmc(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    if (!FpmFunctionValid(dev, hmc_fn_id)) return TOSKIW_ERR_INVALID_HMC_FN_ID;
    toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "hmc_fn_id %u, dev->hmc_fn_id %u\n", hmc_fn_id, dev->hmc_fn_id);
    const bool own = hmc_fn_id == dev->hmc_fn_id;
    toskiw_hmc_info* info = dev->hmc_info;
    toskiw_vfdev* vf = nullptr;
    tosk_dma_mem query = {dev->fpm_query_buf, dev->fpm_query_buf_pa, TOSKIW_FPM_BUFFER_BYTES};
    if (!own) {
        vf = toskiw_find_vf_dev(dev, hmc_fn_id);
        if (vf == nullptr) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "toskiw_sc_init_iw_hmc: incorrect vf_dev\n");
            return TOSKIW_ERR_BAD_PTR;
        }
        info = &vf->hmc_info;
        info->hmc_obj = vf->hmc_obj;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "vf_dev %p, hmc_info %p, hmc_obj %p\n",
                           static_cast<void*>(vf), static_cast<void*>(info), static_cast<void*>(info->hmc_obj));
        // The buffer is kept in the device's slot for this VF, so a VF record whose own pointer is
        // null picks up an earlier allocation instead of making a second one.
        if (vf->fpm_query_buf == nullptr) {
            tosk_dma_mem& buffer = dev->vf_fpm_query_buf[vf->index % 32];
            if (buffer.va == nullptr) {
                const int32_t allocated = toskiw_vf_alloc_query_fpm_buf(dev, &buffer);
                if (allocated != TOSKIW_OK) return allocated;
            }
            vf->fpm_query_buf = static_cast<uint64_t*>(buffer.va);
            vf->fpm_query_buf_pa = buffer.pa;
        }
        query = {vf->fpm_query_buf, vf->fpm_query_buf_pa, TOSKIW_FPM_BUFFER_BYTES};
    }
    if (info == nullptr || info->hmc_obj == nullptr) return TOSKIW_ERR_BAD_PTR;
    // toskiw_sc_configure_iw_fpm refuses a toskiw_hmc_info without this signature, which makes
    // this function a prerequisite for it.
    info->signature = TOSKIW_SIG_HMC;
    info->hmc_fn_id = hmc_fn_id;
    int32_t queried = TOSKIW_OK;
    if (own) {
        queried = toskiw_sc_query_fpm_values(dev->cqp, 0, hmc_fn_id, &query, true, kFpmWaitTail);
    } else {
        queried = toskiw_vf_query_fpm_values(dev, &query, hmc_fn_id);
    }
    if (queried != TOSKIW_OK) return queried;
    auto* buffer = static_cast<uint64_t*>(query.va);
    // A buffer the channel has not filled yet reads as nothing.
    if (buffer != nullptr) {
        (void)toskiw_sc_parse_fpm_query_buf(buffer, info, &dev->hmc_fpm_misc);
        toskiw_dump_buffer(dev, TOSKIW_DEBUG_WQE, "QUERY FPM BUFFER", buffer, TOSKIW_FPM_BUFFER_BYTES);
    }
    // The VF commit reuses the query buffer for its reply, so the query values must be parsed
    // before this point or they would be overwritten.
    if (!own) {
        const int32_t committed = toskiw_vf_commit_fpm_values(dev, &query, hmc_fn_id);
        if (committed != TOSKIW_OK) return committed;
        if (buffer != nullptr) (void)toskiw_sc_parse_fpm_commit_buf(buffer, info->hmc_obj);
        const uint32_t entries = uint32_t(info->first_sd_index) + info->sd_cnt;
        const int32_t allocated =
            toskiw_allocate_virt_mem(dev->hw, &info->sd_table_mem, entries * TOSKIW_SD_ENTRY_BYTES);
        if (allocated != TOSKIW_OK) return allocated;
        info->sd_entry = info->sd_table_mem.va;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY,
                           "TBD: Free SD table on VF reset once implemented in the client interface!!!!");
    }
    // These fixed values have to follow the parse, which would otherwise overwrite the sizes of
    // objects 8, 10 and the page-list object. Object 5 has no query qword and gets both its size
    // and its limit here.
    info->hmc_obj[8].size = 4;
    info->hmc_obj[10].size = 4;
    info->hmc_obj[TOSKIW_HMC_IW_PBLE].size = 8;
    info->hmc_obj[5].size = 8192;
    info->hmc_obj[5].max_cnt = 1;
    return TOSKIW_OK;
}

// Sends the counts already stored in the function's object table and takes back the bases, so the
// counts must be chosen before the call.
int32_t toskiw_sc_configure_iw_fpm(toskiw_sc_dev* dev, uint8_t hmc_fn_id) {
    if (!FpmFunctionValid(dev, hmc_fn_id)) return TOSKIW_ERR_INVALID_HMC_FN_ID;
    const bool own = hmc_fn_id == dev->hmc_fn_id;
    toskiw_hmc_info* info = own ? dev->hmc_info : toskiw_find_vf_hmc_info(dev, hmc_fn_id);
    if (info == nullptr || info->signature != TOSKIW_SIG_HMC || info->hmc_obj == nullptr) return TOSKIW_ERR_BAD_PTR;
    uint64_t* buffer = dev->fpm_commit_buf;
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) toskiw_write_qword(buffer, 8 * i, info->hmc_obj[i].cnt);
    // The loop has just written object 5's count; the zero replaces it, so no count is asked for
    // that object.
    toskiw_write_qword(buffer, 8 * 5, 0);
    tosk_dma_mem commit = {buffer, dev->fpm_commit_buf_pa, TOSKIW_FPM_BUFFER_BYTES};
    const int32_t committed = toskiw_sc_commit_fpm_values(dev->cqp, 0, info->hmc_fn_id, &commit, true,
                                                          own ? kFpmWaitTail : kFpmWaitPoll);
    if (committed != TOSKIW_OK) return committed;
    (void)toskiw_sc_parse_fpm_commit_buf(buffer, info->hmc_obj);
    toskiw_dump_buffer(dev, TOSKIW_DEBUG_WQE, "COMMIT FPM BUFFER", buffer, TOSKIW_FPM_BUFFER_BYTES);
    return TOSKIW_OK;
}

// Sizes the device's own function: start from the QP count asked for and,
// while the objects need more SDs than the firmware offers, shrink the
// reduction-capable counts step by step. Once none of them can shrink any
// further the profile cannot fit, and the sizing ends with -9 rather than
// looping on the same values.
int32_t toskiw_config_fpm_values(toskiw_sc_dev* dev, uint32_t qp_count) {
    dev->hmc_fpm_misc.signature = TOSKIW_SIG_HMC;
    const int32_t initialised = toskiw_sc_init_iw_hmc(dev, dev->hmc_fn_id);
    if (initialised != TOSKIW_OK) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "toskiw_sc_init_iw_hmc returned error_code = %d\n",
                           initialised);
        return initialised;
    }
    toskiw_hmc_info* info = dev->hmc_info;
    toskiw_hmc_obj_info* obj = info->hmc_obj;
    const toskiw_fpm_extra_values& extra = dev->hmc_fpm_misc;
    toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: FW initial max sd_count[%08lld] first_sd_index[%04d]\n",
                       __func__, static_cast<long long>(FpmBytes(obj) / TOSKIW_HMC_SD_BYTES + 1),
                       info->first_sd_index);
    // Object 1 is the only one whose new count depends on its old one, so it must start at its
    // limit for the first pass to yield the smaller of that limit and 2 * q.
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) obj[i].cnt = obj[i].max_cnt;
    toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: sd_count[%08d] max_sd_count[%08d]\n", __func__,
                       info->sd_cnt, extra.max_sds);

    uint32_t q = qp_count < obj[0].max_cnt ? qp_count : obj[0].max_cnt;
    uint32_t m = 512;
    uint32_t p = 0x80000;
    for (;;) {
        obj[0].cnt = q;
        obj[1].cnt = obj[1].cnt < 2 * q ? obj[1].cnt : 2 * q;
        obj[2].cnt = 0;
        // Rounded up to a power of two: 300 QPs with a multiplier of 2 give 512 * 2 = 1024 hash
        // entries.
        const uint32_t h = q <= 1 ? 1 : FpmPowerOfTwoAtLeast(q);
        obj[3].cnt = h * extra.hash_multiplier;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: hash entries[%04d] qp x multiplier[%04d]\n", __func__,
                           h, q * extra.hash_multiplier);
        obj[4].cnt = obj[4].max_cnt;
        obj[5].cnt = 1;
        obj[6].cnt = m;
        obj[7].cnt = 2 * q;
        // A block size of 0 from the firmware gives no blocks rather than a
        // division by zero.
        obj[8].cnt = extra.first_block_size != 0 ? obj[7].cnt / extra.first_block_size : 0;
        obj[9].cnt = 32 * q;
        obj[10].cnt = extra.second_block_size != 0 ? obj[9].cnt / extra.second_block_size : 0;
        // One set of buckets, plus another for each full 512 QPs: 300 QPs take one set, 512 take
        // two.
        obj[11].cnt = extra.timer_buckets * (q / 512 + 1);
        obj[12].cnt = 0;
        obj[13].cnt = 0;
        obj[TOSKIW_HMC_IW_PBLE].cnt = p;
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) {
            bytes += uint64_t(obj[i].cnt) * obj[i].size;
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: i[%04d] bytes_needed[x%08llX] cnt[x%04X] size[x%08llX]\n",
                               __func__, i, static_cast<unsigned long long>(bytes), obj[i].cnt,
                               static_cast<unsigned long long>(obj[i].size));
        }
        // The division rounds down, and the 11 adds ten SDs of headroom beyond the + 1 used for
        // the final count below.
        const uint64_t sds = bytes / TOSKIW_HMC_SD_BYTES + 11;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: calculated sd_count[%08lld] first_sd_index[%04d]\n",
                           __func__, static_cast<long long>(sds), info->first_sd_index);
        // A count moves only while it is larger than its step, so a subtraction can neither wrap
        // nor leave zero. With 64 QPs p falls from 524288 to 460288, and m stays at 512 because
        // its step is 640.
        const uint32_t next_q = q > qp_count ? q - qp_count : q;
        const uint32_t next_m = m > 10 * qp_count ? m - 10 * qp_count : m;
        const uint32_t next_p = p > 1000 * qp_count ? p - 1000 * qp_count : p;
        if (sds <= extra.max_sds) break;
        // Unchanged inputs would give the same byte total on the next pass. A qp_count of 0 also
        // ends here, since its steps are all zero.
        if (next_q == q && next_m == m && next_p == p) {
            toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: the objects do not fit in %u SDs\n", __func__,
                               extra.max_sds);
            return TOSKIW_ERR_NO_MEMORY;
        }
        q = next_q;
        m = next_m;
        p = next_p;
    }

    const int32_t configured = toskiw_sc_configure_iw_fpm(dev, dev->hmc_fn_id);
    if (configured != TOSKIW_OK) {
        const uint32_t code = toskiw_rd32(dev, TOSKIW_CQPERRCODES_PF, TOSKIW_CQPERRCODES_PF);
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "configure_iw_fpm returned error_cde[x%08X]\n", code);
        return configured;
    }
    // The commit reply may have replaced counts, so the total is computed again from what was
    // granted.
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) {
        bytes += uint64_t(obj[i].cnt) * obj[i].size;
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s i[%04d] bytes_needed[x%08llX] cnt[x%04X] size[x%08llX]\n",
                           __func__, i, static_cast<unsigned long long>(bytes), obj[i].cnt,
                           static_cast<unsigned long long>(obj[i].size));
    }
    // Replaces the limit that the query left in sd_cnt with the number of SDs the granted counts
    // use: 9 MB gives 4 + 1 = 5.
    info->sd_cnt = static_cast<uint32_t>(bytes / TOSKIW_HMC_SD_BYTES + 1);
    const uint32_t entries = info->sd_cnt + info->first_sd_index + 1;
    const int32_t allocated = toskiw_allocate_virt_mem(dev->hw, &info->sd_table_mem, entries * TOSKIW_SD_ENTRY_BYTES);
    if (allocated != TOSKIW_OK) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: failed to allocate memory for sd_entry buffer\n",
                           __func__);
        return allocated;
    }
    info->sd_entry = info->sd_table_mem.va;
    return TOSKIW_OK;
}

// Prepares a VF's function from the PF side and stores the wanted counts. They are only stored:
// toskiw_sc_configure_iw_fpm has to be called afterwards to send them.
int32_t toskiw_pf_init_vfhmc(toskiw_sc_dev* dev, uint8_t vf_hmc_fn_id, uint32_t* counts) {
    if (vf_hmc_fn_id < kFpmFirstVfFunction || vf_hmc_fn_id > 47) {
        toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "toskiw_pf_init_vfhmc: invalid vf_hmc_fn_id  0x%x\n",
                           vf_hmc_fn_id);
        return TOSKIW_ERR_INVALID_HMC_FN_ID;
    }
    const int32_t initialised = toskiw_sc_init_iw_hmc(dev, vf_hmc_fn_id);
    if (initialised != TOSKIW_OK) return initialised;
    toskiw_hmc_info* info = toskiw_find_vf_hmc_info(dev, vf_hmc_fn_id);
    if (info == nullptr || info->hmc_obj == nullptr) return TOSKIW_ERR_BAD_PTR;
    for (uint32_t i = 0; i < TOSKIW_HMC_OBJECT_TYPES; ++i) {
        // When given, counts must hold TOSKIW_HMC_OBJECT_TYPES values; null asks for the maximum
        // of each object.
        info->hmc_obj[i].cnt = counts != nullptr ? counts[i] : info->hmc_obj[i].max_cnt;
    }
    return TOSKIW_OK;
}

}  // extern "C"
