// Protocol-engine bring-up and tear-down over the engine's driver. Every
// create step gives back all it took when it fails and leaves its object
// absent, so that tear-down and endpoint removal never touch a failed
// object; destroy steps that fail free nothing, so a retry still finds it.
#include "tosk_iwarp.h"

#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "tosk_i.h"
#include "tosk_iwarp_i.h"
#include "tosk_private.h"
#include "vek_os.h"


extern "C" {

// ---------------------------------------------------------------- register steps

uint8_t _VekToskIsProtocolEngineEnabled(VEK_ADAPTER_HANDLE handle, uint8_t is_pf) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    // Callers other than the physical function get 0 without a register read, so bring-up with
    // is_pf other than 1 ends as "disabled".
    if (is_pf != 1) return 0;
    // The read's own status is not looked at. Starting from 0 means that a read which leaves value
    // untouched counts as disabled.
    uint32_t value = 0;
    VekReadMacRegister32(handle, tosk_pe::kPeGlueEnableRegister, &value);
    return static_cast<uint8_t>(value & 0x1u);
}

// Switches the engine bits of one VSI. Only the value 1 turns a feature on; 0, 2 or 255 all turn
// it off. The two features are written together, so a caller changing one must pass the wanted
// state of the other as well.
VEK_STATUS _VekToskEnableProtocolEngineForVsi(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t enable,
                                              uint8_t uda_enable) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    if (vsi > tosk_pe::kPeGlueMaxVsi) return tosk_pe::kPeGlueRange;
    // 0x2 belongs to enable and 0x2C to uda_enable; together they make the 0x2E mask below. Bits
    // to clear are the mask minus the bits to set: enable 1 with uda_enable 0 gives set 0x2 and
    // clear 0x2C, while 1 and 1 give set 0x2E and clear 0. Bits outside 0x2E appear in neither
    // argument. The registers are 4 bytes apart, so VSI 3 sits at offset 12 from the base.
    const uint32_t set = (enable == 1 ? 0x2u : 0u) | (uda_enable == 1 ? 0x2Cu : 0u);
    return tosk_pe::PeGlueReadModifyWrite(handle, tosk_pe::kPeGlueVsiRegister + 4u * vsi, set, 0x2Eu & ~set);
}

VEK_STATUS _VekToskEnableVsiLoopback(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t enable) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    if (vsi > tosk_pe::kPeGlueMaxVsi) return tosk_pe::kPeGlueRange;
    // Bit 20 goes either into the set argument or into the clear argument, never both, so one call
    // serves bring-up (enable 1) and release (enable 0).
    const uint32_t bit = 0x100000u;
    return tosk_pe::PeGlueReadModifyWrite(handle, tosk_pe::kPeGlueLoopbackRegister + 4u * vsi, enable == 1 ? bit : 0u,
                                 enable == 1 ? 0u : bit);
}

// ---------------------------------------------------------------- shared-code device

VEK_STATUS _VekToskInitializeProtocolEngineSharedCodeDevice(VEK_ADAPTER_HANDLE handle, uint8_t is_pf) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueRange;
    // Both buffers are requested before either is checked, which leaves a single clean-up path.
    // One pointer may be null there, so PeGlueFreeDma is relied on to accept null.
    uint64_t commit_pa = 0;
    uint64_t query_pa = 0;
    void* commit = tosk_pe::PeGlueDma(handle, 128, 4, &commit_pa);
    void* query = tosk_pe::PeGlueDma(handle, 128, 4, &query_pa);
    VEK_STATUS status = tosk_pe::kPeGlueNoSpace;
    if (commit != nullptr && query != nullptr) {
        toskiw_device_init_info info{};
        info.fpm_query_buf_pa = query_pa;
        info.fpm_query_buf = static_cast<uint64_t*>(query);
        info.fpm_commit_buf_pa = commit_pa;
        info.fpm_commit_buf = static_cast<uint64_t*>(commit);
        // The hw pointer is taken from the device itself, so it must already be in place before
        // this step runs.
        info.hw = dev->hw;
        info.bar0 = ToskPrivate(handle)->hw.hw_addr;
        info.hmc_fn_id = _VekToskGetPfId(handle);
        info.is_pf = is_pf;
        // On success the two buffers belong to the device. They are not recorded here; the
        // matching free step finds them through dev->fpm_commit_buf and dev->fpm_query_buf.
        if (toskiw_device_init(dev, &info) == TOSKIW_OK) return VEK_SUCCESS;
        status = tosk_pe::kPeGlueFailed;
    }
    tosk_pe::PeGlueFreeDma(handle, commit);
    tosk_pe::PeGlueFreeDma(handle, query);
    // The failed init may already have stored the buffers in the device. Without clearing the
    // fields, a later free step would release the same memory a second time.
    dev->fpm_commit_buf = nullptr;
    dev->fpm_query_buf = nullptr;
    dev->fpm_commit_buf_pa = 0;
    dev->fpm_query_buf_pa = 0;
    return status;
}

// Gives back the two buffers handed over at device init and clears their fields, so a repeated
// call finds null pointers instead of freed memory. Release calls this last, after the queues and
// the HMC that depend on the device are gone.
VEK_STATUS _VekToskFreeProtocolEngineSharedCodeDevice(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueRange;
    tosk_pe::PeGlueFreeDma(handle, dev->fpm_commit_buf);
    tosk_pe::PeGlueFreeDma(handle, dev->fpm_query_buf);
    dev->fpm_commit_buf = nullptr;
    dev->fpm_query_buf = nullptr;
    dev->fpm_commit_buf_pa = 0;
    dev->fpm_query_buf_pa = 0;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- control queue pair

VEK_STATUS _VekToskInitializePeControlQueuePair(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    // The operations table is needed for both create calls, so the shared-code device has to be
    // initialized before this step.
    if (dev == nullptr || dev->iw_cqp_ops == nullptr) return tosk_pe::kPeGlueRange;
    // Sizes here follow sq_size = 4: the scratch array has 4 elements and the 512-byte queue gives
    // 128 bytes per entry. Changing the queue depth means changing all three. Call this only while
    // dev->cqp is null, because the pointer is overwritten on success and cleared on failure.
    auto* scratch = static_cast<uint64_t*>(VEK_ALLOCATE(4 * sizeof(uint64_t)));
    auto* cqp = static_cast<toskiw_sc_cqp*>(VEK_ALLOCATE(sizeof(toskiw_sc_cqp)));
    uint64_t sq_pa = 0;
    uint64_t context_pa = 0;
    void* sq = tosk_pe::PeGlueDma(handle, 512, tosk_pe::kPeGlueQueueAlignment, &sq_pa);
    void* context = tosk_pe::PeGlueDma(handle, 64, tosk_pe::kPeGlueQueueAlignment, &context_pa);
    VEK_STATUS status = tosk_pe::kPeGlueNoSpace;
    if (scratch != nullptr && cqp != nullptr && sq != nullptr && context != nullptr) {
        // Zeroing comes before init because the failure path tests cqp->handle: if init fails
        // before assigning one, the field reads 0 and no release is attempted.
        std::memset(cqp, 0, sizeof(*cqp));
        std::memset(scratch, 0, 4 * sizeof(uint64_t));
        dev->cqp = cqp;
        toskiw_cqp_init_info info{};
        info.host_ctx_pa = context_pa;
        info.sq_pa = sq_pa;
        info.dev = dev;
        info.sq = static_cast<uint64_t*>(sq);
        info.host_ctx = static_cast<uint64_t*>(context);
        info.scratch_array = scratch;
        info.sq_size = 4;
        // cqp_create requires somewhere to put two version numbers; they are not used afterwards.
        uint16_t major = 0;
        uint16_t minor = 0;
        if (dev->iw_cqp_ops->cqp_init(cqp, &info) == TOSKIW_OK &&
            dev->iw_cqp_ops->cqp_create(cqp, false, &major, &minor) == TOSKIW_OK) {
            return VEK_SUCCESS;
        }
        // A CQP that never came up holds no handle for the engine.
        if (cqp->handle != 0) toskiw_handle_release(cqp->handle);
        status = tosk_pe::kPeGlueFailed;
    }
    // Reached by a failed allocation as well as by a failed create. The device pointer is dropped
    // before the memory goes, so release later sees no CQP and skips its destroy step.
    dev->cqp = nullptr;
    tosk_pe::PeGlueFreeHeap(scratch);
    tosk_pe::PeGlueFreeHeap(cqp);
    tosk_pe::PeGlueFreeDma(handle, sq);
    tosk_pe::PeGlueFreeDma(handle, context);
    return status;
}

VEK_STATUS _VekToskDestroyPeControlQueuePair(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->cqp == nullptr) return tosk_pe::kPeGlueNoCqp;
    toskiw_sc_cqp* cqp = dev->cqp;
    // The memory is kept when the destroy call fails, since the hardware may still be using the
    // queue, and dev->cqp stays set so that release can be called again.
    if (dev->iw_cqp_ops->cqp_destroy(cqp) != TOSKIW_OK) return tosk_pe::kPeGlueDestroyFailed;
    // The buffers are known only through the CQP object, so it has to be freed after them.
    tosk_pe::PeGlueFreeDma(handle, cqp->sq_base);
    tosk_pe::PeGlueFreeDma(handle, cqp->host_ctx);
    tosk_pe::PeGlueFreeHeap(cqp->scratch_array);
    tosk_pe::PeGlueFreeHeap(cqp);
    dev->cqp = nullptr;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- host memory cache

VEK_STATUS _VekToskFreeHmcForProtocolEngine(VEK_ADAPTER_HANDLE handle) {
    // Undoes the allocation step from whatever stage it reached, which is why it is also that
    // step's failure path. Each part is tested for presence first. With no hmc_info left it
    // returns kPeGlueRange, so a second call does nothing.
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->hmc_info == nullptr) return tosk_pe::kPeGlueRange;
    toskiw_hmc_info* info = dev->hmc_info;
    // Objects are deleted while the object table and the segment table still exist, because the
    // delete call works from info.
    if (info->hmc_obj != nullptr && dev->iw_hmc_ops != nullptr) {
        for (uint32_t type = 0; type < TOSKIW_HMC_OBJECT_TYPES; ++type) {
            const uint32_t count = info->hmc_obj[type].cnt;
            // Types with no objects are skipped here just as they are at creation.
            if (count == 0) continue;
            toskiw_hmc_del_obj_info del{};
            del.hmc_info = info;
            del.rsrc_type = type;
            del.count = count;
            del.is_pf = 1;
            const int32_t code = dev->iw_hmc_ops->delete_hmc_object(dev, &del);
            // A failed delete is logged and the loop carries on with the next type. The host
            // memory below is released regardless, so the success returned at the end does not
            // prove that all deletes worked.
            if (code != TOSKIW_OK) {
                VekMaskedDebugPrint(tosk_pe::kPeGlueError, "delete_hmc_object returned error 0x%x for type 0x%X, count 0x%X\n",
                                    static_cast<uint32_t>(code), type, count);
            }
        }
        (void)dev->iw_hmc_ops->pf_hmc_del_pble_objects(dev, info->hmc_fn_id);
    }
    // info was zeroed at allocation, so va is null if sizing failed before the segment table was
    // made.
    if (info->sd_table_mem.va != nullptr) (void)toskiw_free_virt_mem(dev->hw, &info->sd_table_mem);
    if (dev->pble_rsrc != nullptr) {
        auto* pool = static_cast<toskiw_pble_pool*>(dev->pble_rsrc);
        // The chunk arrays hang off the pool and go first. If the second array could not be
        // allocated, its pointer is still null from the pool's zeroing.
        tosk_pe::PeGlueFreeHeap(pool->type_info[0].chunk);
        tosk_pe::PeGlueFreeHeap(pool->type_info[1].chunk);
        tosk_pe::PeGlueFreeHeap(pool);
        dev->pble_rsrc = nullptr;
    }
    // hmc_obj is reached through info, so info is freed after it; clearing dev->hmc_info then
    // marks the HMC as absent.
    tosk_pe::PeGlueFreeHeap(info->hmc_obj);
    tosk_pe::PeGlueFreeHeap(info);
    dev->hmc_info = nullptr;
    return VEK_SUCCESS;
}

// Builds the engine's host memory in a fixed order: size the object table, create the objects,
// report the pages through the CQP, then set up the PBLE pool. Status gates each stage, so the
// first failure skips the rest and falls through to the clean-up at the end. The CQP must already
// exist, as dev->cqp is passed on below.
VEK_STATUS _VekToskAllocateHmcForProtocolEngine(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->iw_hmc_ops == nullptr) return tosk_pe::kPeGlueRange;
    auto* info = static_cast<toskiw_hmc_info*>(VEK_ALLOCATE(sizeof(toskiw_hmc_info)));
    if (info == nullptr) return tosk_pe::kPeGlueNoSpace;
    std::memset(info, 0, sizeof(*info));
    info->signature = TOSKIW_SIG_HMC;
    // Attached to the device before it is filled: the sizing call receives only dev, and the
    // clean-up finds a partial structure through this pointer.
    dev->hmc_info = info;
    const uint32_t table_bytes = TOSKIW_HMC_OBJECT_TYPES * sizeof(toskiw_hmc_obj_info);
    info->hmc_obj = static_cast<toskiw_hmc_obj_info*>(VEK_ALLOCATE(table_bytes));
    VEK_STATUS status = VEK_SUCCESS;
    if (info->hmc_obj == nullptr) {
        status = tosk_pe::kPeGlueNoSpace;
    } else {
        // The counts start at 0, and the loop below creates only types whose count is nonzero
        // after the sizing call.
        std::memset(info->hmc_obj, 0, table_bytes);
        const int32_t sized = toskiw_config_fpm_values(dev, 128);
        if (sized != TOSKIW_OK) {
            VekMaskedDebugPrint(tosk_pe::kPeGlueError, "Init PE HMC FPM failed 0x%X\n", static_cast<uint32_t>(sized));
            status = tosk_pe::kPeGlueFailed;
        }
    }
    for (uint32_t type = 0; status == VEK_SUCCESS && type < TOSKIW_HMC_OBJECT_TYPES; ++type) {
        const uint32_t count = info->hmc_obj[type].cnt;
        if (count == 0) continue;
        toskiw_hmc_create_obj_info create{};
        create.hmc_info = info;
        create.rsrc_type = type;
        create.count = count;
        create.entry_type = TOSKIW_SD_TYPE_PAGED;
        create.is_pf = 1;
        const int32_t code = dev->iw_hmc_ops->create_hmc_object(dev, &create);
        if (code != TOSKIW_OK) {
            VekMaskedDebugPrint(tosk_pe::kPeGlueError, "Create_hmc_object returned error 0x%x for type 0x%X, count 0x%X\n",
                                static_cast<uint32_t>(code), type, count);
            status = tosk_pe::kPeGlueFailed;
        }
    }
    // Runs only after the loop has created all types with a nonzero count, so the report never
    // covers a half-built set.
    if (status == VEK_SUCCESS) {
        status = tosk_pe::PeGlueCode(
            dev->iw_cqp_misc_ops->static_hmc_pages_allocated(dev->cqp, 0, dev->hmc_fn_id, true, true),
            "static_hmc_pages_allocated");
    }
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(tosk_pe::kPeGlueError, "PBLE hmc initialization \n");
        auto* pool = static_cast<toskiw_pble_pool*>(VEK_ALLOCATE(sizeof(toskiw_pble_pool)));
        if (pool == nullptr) {
            status = tosk_pe::kPeGlueNoSpace;
        } else {
            std::memset(pool, 0, sizeof(*pool));
            dev->pble_rsrc = pool;
            const uint32_t entries = info->hmc_obj[TOSKIW_HMC_IW_PBLE].cnt;
            // Integer division sets the number of chunk records per type. With 65536 entries the
            // arrays hold 1024 and 64 records; with 1000 entries they hold 15 and 0.
            const uint32_t chunks[2] = {entries / 64, entries / 1024};
            for (uint32_t type = 0; type < 2 && status == VEK_SUCCESS; ++type) {
                const uint32_t bytes = chunks[type] * static_cast<uint32_t>(sizeof(toskiw_pble_chunk));
                // A count of 0 still asks for one byte, so that a null result can only mean that
                // memory ran out. The clearing below uses the true size, which is then 0.
                pool->type_info[type].chunk = static_cast<toskiw_pble_chunk*>(VEK_ALLOCATE(bytes == 0 ? 1 : bytes));
                if (pool->type_info[type].chunk == nullptr) {
                    status = tosk_pe::kPeGlueNoSpace;
                } else {
                    std::memset(pool->type_info[type].chunk, 0, bytes);
                }
            }
        }
    }
    // Needs the pool and both chunk arrays in place, hence its position after them.
    if (status == VEK_SUCCESS) status = tosk_pe::PeGlueCode(dev->iw_hmc_ops->pf_hmc_init_pble(dev), "pf_hmc_init_pble");
    if (status == VEK_SUCCESS) {
        // The index is required by the call but not kept. Bring-up only needs to know that an
        // allocation from the pool succeeds.
        uint32_t index = 0;
        status = tosk_pe::PeGlueCode(dev->iw_hmc_ops->pf_hmc_allocate_pble(dev, 1, &index), "pf_hmc_allocate_pble");
    }
    // Works from every stage above because dev->hmc_info is already set. The clean-up's own result
    // is dropped so the caller sees the original failure.
    if (status != VEK_SUCCESS) (void)_VekToskFreeHmcForProtocolEngine(handle);
    return status;
}

// ---------------------------------------------------------------- control completion and event queues

VEK_STATUS _VekToskInitializePeControlCompletionQueue(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    // As with the CQP, the operations table must be there first, and the step expects dev->ccq to
    // be null since it overwrites that pointer.
    if (dev == nullptr || dev->iw_ccq_ops == nullptr) return tosk_pe::kPeGlueRange;
    auto* ccq = static_cast<toskiw_sc_cq*>(VEK_ALLOCATE(sizeof(toskiw_sc_cq)));
    uint64_t ring_pa = 0;
    uint64_t shadow_pa = 0;
    // Four entries of 64 bytes make a 256-byte ring, and num_elem below has to match. The shadow
    // area is a separate 64-byte buffer.
    void* ring = tosk_pe::PeGlueDma(handle, 4 * 64, tosk_pe::kPeGlueQueueAlignment, &ring_pa);
    void* shadow = tosk_pe::PeGlueDma(handle, 64, tosk_pe::kPeGlueQueueAlignment, &shadow_pa);
    VEK_STATUS status = tosk_pe::kPeGlueNoSpace;
    if (ccq != nullptr && ring != nullptr && shadow != nullptr) {
        std::memset(ccq, 0, sizeof(*ccq));
        dev->ccq = ccq;
        toskiw_ccq_init_info info{};
        info.cq_pa = ring_pa;
        info.shadow_area_pa = shadow_pa;
        info.dev = dev;
        info.cq_base = static_cast<uint64_t*>(ring);
        info.shadow_area = static_cast<uint64_t*>(shadow);
        info.num_elem = 4;
        info.avoid_mem_cflct = 1;
        info.pbl_chunk_size = 1;
        if (dev->iw_ccq_ops->ccq_init(ccq, &info) == TOSKIW_OK &&
            dev->iw_ccq_ops->ccq_create(ccq, 0, true, true) == TOSKIW_OK) {
            return VEK_SUCCESS;
        }
        // The zeroing above makes this test valid: a nonzero handle means that init got far enough
        // to take one, and it must be returned before the object is freed.
        if (ccq->handle != 0) toskiw_handle_release(ccq->handle);
        status = tosk_pe::kPeGlueFailed;
    }
    dev->ccq = nullptr;
    tosk_pe::PeGlueFreeHeap(ccq);
    tosk_pe::PeGlueFreeDma(handle, ring);
    tosk_pe::PeGlueFreeDma(handle, shadow);
    return status;
}

// Destroys the completion queue alone; the CQP has its own step. kPeGlueNoCqp is the shared answer
// of all four queue destroy steps when their object is absent, so it does not refer to the CQP
// here.
VEK_STATUS _VekToskDestroyPeControlCompletionQueuePair(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->ccq == nullptr) return tosk_pe::kPeGlueNoCqp;
    toskiw_sc_cq* ccq = dev->ccq;
    if (dev->iw_ccq_ops->ccq_destroy(ccq, 0, true) != TOSKIW_OK) return tosk_pe::kPeGlueDestroyFailed;
    // Ring and shadow area are reached through ccq->cq_uk, so the queue object is freed after
    // them.
    tosk_pe::PeGlueFreeDma(handle, ccq->cq_uk.cq_base);
    tosk_pe::PeGlueFreeDma(handle, ccq->cq_uk.shadow_area);
    tosk_pe::PeGlueFreeHeap(ccq);
    dev->ccq = nullptr;
    return VEK_SUCCESS;
}

// Creates event queue 0, which bring-up requests with a single element. The ring takes 64 bytes
// per element, so the upper limit of 0x1FFFF gives 131071 * 64 = 8388544 bytes, well inside 32
// bits. A count of 0 is refused before anything is allocated.
VEK_STATUS _VekToskInitializePeControlCompletionEventQueue(VEK_ADAPTER_HANDLE handle, uint32_t count) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->iw_ceq_ops == nullptr || count < 1 || count > 0x1FFFF) return tosk_pe::kPeGlueRange;
    auto* ceq = static_cast<toskiw_sc_ceq*>(VEK_ALLOCATE(sizeof(toskiw_sc_ceq)));
    uint64_t ring_pa = 0;
    void* ring = tosk_pe::PeGlueDma(handle, count * 64, tosk_pe::kPeGlueEventAlignment, &ring_pa);
    VEK_STATUS status = tosk_pe::kPeGlueNoSpace;
    if (ceq != nullptr && ring != nullptr) {
        std::memset(ceq, 0, sizeof(*ceq));
        // Only slot 0 of dev->ceq is used here, and destroy and release look at the same slot.
        dev->ceq[0] = ceq;
        toskiw_ceq_init_info info{};
        info.ceqe_pa = ring_pa;
        info.dev = dev;
        info.ceqe_base = static_cast<uint64_t*>(ring);
        info.elem_cnt = count;
        if (dev->iw_ceq_ops->ceq_init(ceq, &info) == TOSKIW_OK &&
            dev->iw_ceq_ops->cceq_create(ceq, 0) == TOSKIW_OK) {
            return VEK_SUCCESS;
        }
        status = tosk_pe::kPeGlueFailed;
    }
    // The slot is emptied on either kind of failure, so release does not try to destroy a queue
    // that never came up.
    dev->ceq[0] = nullptr;
    tosk_pe::PeGlueFreeHeap(ceq);
    tosk_pe::PeGlueFreeDma(handle, ring);
    return status;
}

VEK_STATUS _VekToskDestroyPeControlCompletionEventQueue(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->ceq[0] == nullptr) return tosk_pe::kPeGlueNoCqp;
    toskiw_sc_ceq* ceq = dev->ceq[0];
    // The destroy has two halves, the request and its completion. The second is called only if the
    // first succeeded, and the ring is freed only after both, when the device is finished with it.
    if (dev->iw_ceq_ops->ceq_destroy(ceq, 0, true) != TOSKIW_OK ||
        dev->iw_ceq_ops->cceq_destroy_done(ceq) != TOSKIW_OK) {
        return tosk_pe::kPeGlueDestroyFailed;
    }
    tosk_pe::PeGlueFreeDma(handle, ceq->ceqe_base);
    tosk_pe::PeGlueFreeHeap(ceq);
    dev->ceq[0] = nullptr;
    return VEK_SUCCESS;
}

// Same pattern as the event queue above, but with 128 bytes per element and a limit of 0x7FFFF, so
// the largest ring is 524287 * 128 = 67108736 bytes. It succeeds only when init, create and the
// completion of create have all returned TOSKIW_OK, in that order.
VEK_STATUS _VekToskInitializePeAsynchronousEventQueue(VEK_ADAPTER_HANDLE handle, uint32_t count) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->iw_aeq_ops == nullptr || count < 1 || count > 0x7FFFF) return tosk_pe::kPeGlueRange;
    auto* aeq = static_cast<toskiw_sc_aeq*>(VEK_ALLOCATE(sizeof(toskiw_sc_aeq)));
    uint64_t ring_pa = 0;
    void* ring = tosk_pe::PeGlueDma(handle, count * 128, tosk_pe::kPeGlueEventAlignment, &ring_pa);
    VEK_STATUS status = tosk_pe::kPeGlueNoSpace;
    if (aeq != nullptr && ring != nullptr) {
        std::memset(aeq, 0, sizeof(*aeq));
        dev->aeq = aeq;
        toskiw_aeq_init_info info{};
        info.aeq_elem_pa = ring_pa;
        info.dev = dev;
        info.aeqe_base = static_cast<uint64_t*>(ring);
        info.elem_cnt = count;
        if (dev->iw_aeq_ops->aeq_init(aeq, &info) == TOSKIW_OK &&
            dev->iw_aeq_ops->aeq_create(aeq, 0, true) == TOSKIW_OK &&
            dev->iw_aeq_ops->aeq_create_done(aeq) == TOSKIW_OK) {
            return VEK_SUCCESS;
        }
        status = tosk_pe::kPeGlueFailed;
    }
    dev->aeq = nullptr;
    tosk_pe::PeGlueFreeHeap(aeq);
    tosk_pe::PeGlueFreeDma(handle, ring);
    return status;
}

VEK_STATUS _VekToskDestroyPeAsynchronousEventQueue(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr || dev->aeq == nullptr) return tosk_pe::kPeGlueNoCqp;
    toskiw_sc_aeq* aeq = dev->aeq;
    // The completion call follows the request, as for the event queue. If either fails, dev->aeq
    // and its ring stay, which lets release start again at this step.
    if (dev->iw_aeq_ops->aeq_destroy(aeq, 0, true) != TOSKIW_OK ||
        dev->iw_aeq_ops->aeq_destroy_done(aeq) != TOSKIW_OK) {
        return tosk_pe::kPeGlueDestroyFailed;
    }
    tosk_pe::PeGlueFreeDma(handle, aeq->aeqe_base);
    tosk_pe::PeGlueFreeHeap(aeq);
    dev->aeq = nullptr;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- bring-up and tear-down

VEK_STATUS _VekToskInitializeProtocolEngine(VEK_ADAPTER_HANDLE handle, uint16_t vsi, uint8_t is_pf) {
    // Brings the engine up as one else-if chain: each condition performs a step and stores its
    // status, and the next runs only if that step succeeded. The order matters, since the HMC step
    // uses the CQP and all queue steps use the shared-code device. Release takes the objects down
    // in the opposite order.
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    if (handle == nullptr) return tosk_pe::kPeGlueBadHandle;
    VEK_STATUS status = VEK_SUCCESS;
    const char* message = nullptr;
    // Checked before the first register access or allocation, so a bad VSI leaves nothing behind.
    if (vsi > tosk_pe::kPeGlueMaxVsi) {
        status = tosk_pe::kPeGlueRange;
    } else if (_VekToskIsProtocolEngineEnabled(handle, is_pf) != 1) {
        status = tosk_pe::kPeGlueFailed;
        message = "Failed to initialize PE: Protocol Engine is disabled\n";
    } else if ((status = _VekToskInitializeProtocolEngineSharedCodeDevice(handle, is_pf)) != VEK_SUCCESS) {
    } else if ((status = _VekToskEnableProtocolEngineForVsi(handle, vsi, 1, 1)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Can't enable RDMA and UDA for corresponding VSI\n";
    } else if ((status = _VekToskEnableVsiLoopback(handle, vsi, 1)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Can't enable VSI loopback\n";
    } else if ((status = _VekToskInitializePeControlQueuePair(handle)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Failed to initialize CQP\n";
    } else if ((status = _VekToskAllocateHmcForProtocolEngine(handle)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Failed to setup HMC for Protocol Engine\n";
    } else if ((status = _VekToskInitializePeControlCompletionQueue(handle)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Failed to initialize CCQ/CQ0\n";
    } else if ((status = _VekToskInitializePeControlCompletionEventQueue(handle, 1)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Failed to initialize CCEQ/CEQ0\n";
    } else if ((status = _VekToskInitializePeAsynchronousEventQueue(handle, 1)) != VEK_SUCCESS) {
        message = "Failed to initialize PE: Failed to initialize AEQ\n";
    } else {
        VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Protocol Engine initialization completed successfully\n");
        // Stored as VSI plus one so that 0 can mean "no engine VSI" while VSI 0 stays usable: VSI
        // 0 is kept as 1 and VSI 5 as 6. Release subtracts the one again.
        ToskPrivate(handle)->pe_vsi = static_cast<uint16_t>(vsi + 1);
        return VEK_SUCCESS;
    }
    // A VSI out of range and a failed shared-code device leave message null, so those two cases
    // are reported by status alone.
    if (message != nullptr) VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "%s", message);
    // The objects made before the failing step stay for the tear-down.
    (void)_VekToskFreeHmcForProtocolEngine(handle);
    // The caller gets the failing step's status; the HMC clean-up's result is ignored, as it is
    // kPeGlueRange whenever the HMC was never made or has already freed itself. A failed bring-up
    // therefore still needs a call to release for the remaining objects.
    return status;
}

// Takes the engine down in reverse order of bring-up: AEQ, CCEQ, CCQ, HMC, CQP, loopback, then the
// device buffers. The null tests let it run after a bring-up that stopped halfway. A queue that
// cannot be destroyed ends the call at once, leaving everything after it in place; a repeated call
// skips what is already gone and resumes there.
VEK_STATUS _VekToskReleaseProtocolEngine(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(tosk_pe::kPeGlueEntry, "Entering %s\n", __func__);
    toskiw_sc_dev* dev = tosk_pe::PeGlueDevice(handle);
    if (dev == nullptr) return tosk_pe::kPeGlueBadHandle;
    VEK_STATUS status = VEK_SUCCESS;
    if (dev->aeq != nullptr && (status = _VekToskDestroyPeAsynchronousEventQueue(handle)) != VEK_SUCCESS) {
        return tosk_pe::PeGlueStepFailed(status, "Failed to deinitialize PE: Failed to destroy AEQ\n");
    }
    if (dev->ceq[0] != nullptr && (status = _VekToskDestroyPeControlCompletionEventQueue(handle)) != VEK_SUCCESS) {
        return tosk_pe::PeGlueStepFailed(status, "Failed to deinitialize PE: Failed to destroy CCEQ\n");
    }
    if (dev->ccq != nullptr && (status = _VekToskDestroyPeControlCompletionQueuePair(handle)) != VEK_SUCCESS) {
        return tosk_pe::PeGlueStepFailed(status, "Failed to deinitialize PE: Failed to destroy CCQ\n");
    }
    // Only logged, because the usual cause is harmless to the rest: after a failed bring-up the
    // HMC is already gone and the call returns kPeGlueRange.
    if (_VekToskFreeHmcForProtocolEngine(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to free HMC structure\n");
    }
    // The CQP outlives the other queues and the HMC, mirroring bring-up, where it was created
    // before them.
    if (dev->cqp != nullptr && (status = _VekToskDestroyPeControlQueuePair(handle)) != VEK_SUCCESS) {
        return tosk_pe::PeGlueStepFailed(status, "Failed to deinitialize PE: Failed to destroy CQP\n");
    }
    // Bring-up put the engine's VSI into loopback; the adapter does not stay
    // there once the engine is gone. The VSI's engine bits stay as set.
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block->pe_vsi != 0) {
        (void)_VekToskEnableVsiLoopback(handle, static_cast<uint16_t>(block->pe_vsi - 1), 0);
        // Clearing the mark keeps a repeated release from writing the loopback register of a VSI
        // that the engine no longer holds.
        block->pe_vsi = 0;
    }
    // This overwrites the earlier status, so the caller's result is that of the final step.
    status = _VekToskFreeProtocolEngineSharedCodeDevice(handle);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(tosk_pe::kPeGlueStep, "Failed to destroy Shared Code device structure\n");
    return status;
}

}  // extern "C"
