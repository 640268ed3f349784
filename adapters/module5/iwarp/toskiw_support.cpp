// Support routines of the protocol engine's driver: the circular list, the
// debug print, memory through the family's OS layer, the ring-size code, the
// init operations of the protection domain, the event queues and the control
// CQ, the empty hooks, DMA qwords and the table of handles the engine is
// given in place of host addresses.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"

extern "C" {

// ---------------------------------------------------------------- lists

void toskiw_list_init(toskiw_list_head* head) {
    // An empty list is a head linked to itself. Because the links form a circle, adding and
    // deleting need no null checks, but a head must pass through here before its first use.
    head->next = head;
    head->prev = head;
}

// A head that was merely zeroed does not count as empty, since its next pointer is null and not
// the head itself.
bool toskiw_list_empty(const toskiw_list_head* head) { return head->next == head; }

void toskiw_list_add_tail(toskiw_list_head* head, toskiw_list_head* entry) {
    entry->next = head;
    entry->prev = head->prev;
    // The old tail is reached through head->prev, so this must come before the next line; in the
    // other order the entry would be linked to itself and the old tail left pointing at the head.
    head->prev->next = entry;
    head->prev = entry;
}

// The entry must be on a list. Its links are cleared afterwards, so a second delete of the same
// entry would follow null pointers.
void toskiw_list_del(toskiw_list_head* entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = nullptr;
    entry->prev = nullptr;
}

// Takes the oldest entry, so together with toskiw_list_add_tail the list works as a first-in,
// first-out queue. An empty list gives null.
toskiw_list_head* toskiw_list_remove_head(toskiw_list_head* head) {
    if (toskiw_list_empty(head)) return nullptr;
    toskiw_list_head* entry = head->next;
    toskiw_list_del(entry);
    return entry;
}

// ---------------------------------------------------------------- debug output

// The device and mask are not used: every message of the driver is filtered
// by the shared-code category alone.
void toskiw_debug_print(toskiw_sc_dev*, uint32_t, const char* format, ...) {
    // Testing the category first spares the formatting when nothing would be printed.
    if (!_VekDebugPrintSelected(TOSKIW_DEBUG_CATEGORY)) return;
    char text[500];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to 499 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // The finished text is passed as an argument and not as the format, so a percent sign in it is
    // not interpreted a second time.
    VekMaskedDebugPrint(TOSKIW_DEBUG_CATEGORY, "%s", text);
}

// The WQE builders call this after writing an element; it prints nothing and ignores its
// arguments.
void toskiw_dump_buffer(toskiw_sc_dev*, uint32_t, const char*, const void*, uint32_t) {}

// ---------------------------------------------------------------- memory

namespace {

// Goes from the engine's hardware record through its adapter handle to the family's hardware
// record, which the OS layer's memory routines take. A null record gives null.
tosk_hw* ToskiwFamilyHw(const toskiw_hw* hw) {
    if (hw == nullptr) return nullptr;
    return ToskHw(hw->back);
}

// Only the out-of-memory code keeps its meaning; any other family failure becomes
// TOSKIW_ERR_MEMORY.
int32_t ToskiwAllocationResult(int32_t family) {
    if (family == 0) return TOSKIW_OK;
    return family == TOSK_ERR_NO_MEMORY ? TOSKIW_ERR_NO_MEMORY : TOSKIW_ERR_MEMORY;
}

}  // namespace

int32_t toskiw_allocate_virt_mem(toskiw_hw* hw, tosk_virt_mem* mem, uint32_t size) {
    return ToskiwAllocationResult(tosk_allocate_virt_mem(ToskiwFamilyHw(hw), mem, size));
}

int32_t toskiw_free_virt_mem(toskiw_hw* hw, tosk_virt_mem* mem) {
    return tosk_free_virt_mem(ToskiwFamilyHw(hw), mem) == 0 ? TOSKIW_OK : TOSKIW_ERR_MEMORY;
}

int32_t toskiw_allocate_dma_mem(toskiw_hw* hw, tosk_dma_mem* mem, uint64_t size, uint32_t alignment) {
    return ToskiwAllocationResult(tosk_allocate_dma_mem(ToskiwFamilyHw(hw), mem, 0, size, alignment));
}

int32_t toskiw_free_dma_mem(toskiw_hw* hw, tosk_dma_mem* mem) {
    return tosk_free_dma_mem(ToskiwFamilyHw(hw), mem) == 0 ? TOSKIW_OK : TOSKIW_ERR_MEMORY;
}

void toskiw_write_qword(void* base, uint32_t offset, uint64_t value) {
    uint8_t bytes[8];
    // Stores the lowest byte first whatever the host's byte order: 0x0102030405060708 begins with
    // byte 08.
    for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    // The offset is rounded down to a multiple of 8, so offset 13 writes at 8. The direction
    // argument tells the copy that the target is DMA memory.
    tosk_memcpy(static_cast<uint8_t*>(base) + (offset & ~7u), bytes, 8, TOSK_NONDMA_TO_DMA);
}

uint64_t toskiw_read_qword(const void* base, uint32_t offset) {
    uint8_t bytes[8] = {};
    tosk_memcpy(bytes, static_cast<const uint8_t*>(base) + (offset & ~7u), 8, TOSK_DMA_TO_NONDMA);
    uint64_t value = 0;
    // Each byte is widened before the shift; as a plain int, a shift by 32 or more would be
    // undefined.
    for (unsigned i = 0; i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

// ---------------------------------------------------------------- handles

namespace {

// Must not exceed 65536, because a handle keeps the slot index in its low 16 bits.
constexpr uint32_t kToskiwHandleSlots = 1024;

// A null object marks a free slot. The generation outlives a release, so the next registration can
// count on from it.
struct ToskiwHandleSlot {
    void* object;
    uint16_t generation;
};

// Static storage starts zeroed, so at the outset every slot is free with generation 0. The single
// table serves all callers, whatever kind of object they register.
ToskiwHandleSlot g_toskiw_handles[kToskiwHandleSlots];

}  // namespace

// The generation is never 0, so neither is a handle; a slot reused gets a new
// generation, so a handle of the object it held before finds nothing.
uint32_t toskiw_handle_register(void* object) {
    // Null cannot be registered, since it would leave the slot looking free.
    if (object == nullptr) return 0;
    // Takes the lowest free slot. The first object ever registered gets index 0 and generation 1,
    // which is handle 0x00010000.
    for (uint32_t index = 0; index < kToskiwHandleSlots; ++index) {
        ToskiwHandleSlot& slot = g_toskiw_handles[index];
        if (slot.object != nullptr) continue;
        // The 16-bit count wraps from 65535 to 0, and the next line moves it on to 1.
        slot.generation = static_cast<uint16_t>(slot.generation + 1);
        if (slot.generation == 0) slot.generation = 1;
        slot.object = object;
        return uint32_t(slot.generation) << 16 | index;
    }
    // With every slot taken the result is 0, the value no live handle has, so callers can test for
    // it.
    return 0;
}

// A handle resolves only if its index is in range, its slot is in use, the generation matches and
// the object carries the expected signature; otherwise the result is null.
void* toskiw_handle_lookup(uint32_t handle, uint32_t signature) {
    const uint32_t index = handle & 0xFFFFu;
    if (handle == 0 || index >= kToskiwHandleSlots) return nullptr;
    const ToskiwHandleSlot& slot = g_toskiw_handles[index];
    if (slot.object == nullptr || slot.generation != handle >> 16) return nullptr;
    uint32_t first_word = 0;
    // Every registered object must begin with its 32-bit signature, as toskiw_sc_cq does through
    // its leading cq_uk. The object is read here, so its memory must stay valid until the handle
    // is released.
    std::memcpy(&first_word, slot.object, sizeof(first_word));
    return first_word == signature ? slot.object : nullptr;
}

void toskiw_handle_release(uint32_t handle) {
    const uint32_t index = handle & 0xFFFFu;
    if (handle == 0 || index >= kToskiwHandleSlots) return;
    ToskiwHandleSlot& slot = g_toskiw_handles[index];
    // A stale handle carries an older generation and is ignored, so it cannot free the slot of the
    // object that came after. The generation is left as it is for the next registration.
    if (slot.generation == handle >> 16) slot.object = nullptr;
}

// Finds an object by slot number instead of by handle. It rebuilds the slot's current handle and
// uses the normal lookup, so the signature check still applies; with toskiw_handle_slots as the
// bound, a caller can walk the table.
void* toskiw_handle_object_at(uint32_t index, uint32_t signature) {
    if (index >= kToskiwHandleSlots) return nullptr;
    const ToskiwHandleSlot& slot = g_toskiw_handles[index];
    return slot.object != nullptr ? toskiw_handle_lookup(uint32_t(slot.generation) << 16 | index, signature) : nullptr;
}

uint32_t toskiw_handle_slots(void) { return kToskiwHandleSlots; }

// ---------------------------------------------------------------- ring sizes

// The flag plus the bit length of entries / 8.
uint8_t toskiw_encode_size(uint32_t entries, uint8_t cqp_flag) {
    uint8_t code = cqp_flag != 0 ? 1 : 0;
    // 2048 entries leave 256, which takes nine halvings to reach zero, so the code is 9, or 10
    // with the flag. Fewer than 8 entries add nothing.
    for (uint32_t rest = entries >> 3; rest != 0; rest >>= 1) ++code;
    return code;
}

bool toskiw_cqp_ring_full(const toskiw_sc_cqp* cqp) {
    const toskiw_ring& ring = cqp->sq_ring;
    // The ring counts as full with one slot still unused, so that full differs from head equal to
    // tail. With size 8, head 2 and tail 3, (2 + 8 - 3) % 8 is 7 and the ring is full. The size
    // test comes first to avoid a modulo by zero.
    return ring.size != 0 && (ring.head + ring.size - ring.tail) % ring.size == ring.size - 1;
}

// ---------------------------------------------------------------- init operations

// A protection domain exists only in the structures that carry its id.
int32_t iwarp_pd_init(toskiw_sc_dev* dev, toskiw_sc_pd* pd, uint16_t pd_id) {
    pd->signature = TOSKIW_SIG_PD;
    pd->size = sizeof(*pd);
    pd->dev = dev;
    pd->pd_id = pd_id;
    return TOSKIW_OK;
}

namespace {

// A page-list start outside the device's page-list objects.
bool ToskiwPbleIndexOutOfRange(const toskiw_sc_dev* dev, uint32_t first_index) {
    const toskiw_hmc_info* hmc = dev != nullptr ? dev->hmc_info : nullptr;
    // Without a device, its HMC information or its object table the count is 0, so every index,
    // even 0, is out of range. A virtually mapped queue therefore needs the HMC objects set up
    // first.
    const uint32_t count = hmc != nullptr && hmc->hmc_obj != nullptr ? hmc->hmc_obj[TOSKIW_HMC_IW_PBLE].cnt : 0;
    return first_index >= count;
}

}  // namespace

// All checks come before the first store, so a rejected call leaves both the queue record and the
// device as they were.
int32_t toskiw_sc_ceq_init(toskiw_sc_ceq* ceq, toskiw_ceq_init_info* info) {
    if (info->elem_cnt < 1 || info->elem_cnt > 0x1FFFF) return TOSKIW_ERR_INVALID_SIZE;
    // The id indexes the device's table of 256 event queues below, so 255 is the highest that
    // fits.
    if (info->ceq_id > 255) return TOSKIW_ERR_INVALID_CEQ_ID;
    if (info->virtual_map != 0 && ToskiwPbleIndexOutOfRange(info->dev, info->first_pm_pbl_idx)) {
        return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    ceq->signature = TOSKIW_SIG_CEQ;
    ceq->size = sizeof(*ceq);
    ceq->ceq_elem_pa = info->ceqe_pa;
    ceq->dev = info->dev;
    ceq->ceqe_base = info->ceqe_base;
    ceq->pbl_list = info->pbl_list;
    ceq->ceq_id = info->ceq_id;
    ceq->elem_cnt = info->elem_cnt;
    ceq->virtual_map = info->virtual_map;
    // The page-list fields mean something only for a virtually mapped ring; otherwise they are
    // forced to 0, whatever the caller passed.
    ceq->pbl_chunk_size = info->virtual_map != 0 ? info->pbl_chunk_size : 0;
    ceq->first_pm_pbl_idx = info->virtual_map != 0 ? info->first_pm_pbl_idx : 0;
    ceq->tph_en = info->tph_en;
    ceq->tph_val = info->tph_val;
    ceq->ceq_ring = {0, 0, info->elem_cnt};
    ceq->polarity = 1;
    // The device keeps a pointer to the caller's record, which must therefore stay in place while
    // the device uses it. A null device is accepted only for a ring that is not virtually mapped.
    if (info->dev != nullptr) info->dev->ceq[info->ceq_id] = ceq;
    return TOSKIW_OK;
}

// Follows the same check-then-store order as the CEQ, with a limit of 524287 entries. The page
// list is also cleared when the ring is not virtually mapped.
int32_t toskiw_sc_aeq_init(toskiw_sc_aeq* aeq, toskiw_aeq_init_info* info) {
    if (info->elem_cnt < 1 || info->elem_cnt > 0x7FFFF) return TOSKIW_ERR_INVALID_SIZE;
    if (info->virtual_map != 0 && ToskiwPbleIndexOutOfRange(info->dev, info->first_pm_pbl_idx)) {
        return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    aeq->signature = TOSKIW_SIG_AEQ;
    aeq->size = sizeof(*aeq);
    aeq->polarity = 1;
    aeq->aeqe_base = info->aeqe_base;
    aeq->dev = info->dev;
    aeq->elem_cnt = info->elem_cnt;
    aeq->aeq_elem_pa = info->aeq_elem_pa;
    aeq->aeq_ring = {0, 0, info->elem_cnt};
    aeq->virtual_map = info->virtual_map;
    aeq->pbl_list = info->virtual_map != 0 ? info->pbl_list : nullptr;
    aeq->pbl_chunk_size = info->virtual_map != 0 ? info->pbl_chunk_size : 0;
    aeq->first_pm_pbl_idx = info->virtual_map != 0 ? info->first_pm_pbl_idx : 0;
    // The device has room for one AEQ, so a later initialisation replaces the earlier pointer.
    if (info->dev != nullptr) info->dev->aeq = aeq;
    return TOSKIW_OK;
}

// The control CQ's queue operations stay empty: only the control path reads it.
int32_t toskiw_sc_ccq_init(toskiw_sc_cq* cq, toskiw_ccq_init_info* info) {
    if (info->num_elem < 1 || info->num_elem > 0xFFFFF) return TOSKIW_ERR_INVALID_SIZE;
    if (info->ceq_id > 256) return TOSKIW_ERR_INVALID_CEQ_ID;
    if (info->virtual_map != 0 && ToskiwPbleIndexOutOfRange(info->dev, info->first_pm_pbl_idx)) {
        return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    toskiw_cq_uk& uk = cq->cq_uk;
    uk.signature = TOSKIW_SIG_CQ;
    uk.cq_base = info->cq_base;
    uk.cqe_alloc_reg = nullptr;
    uk.shadow_area = info->shadow_area;
    // The control CQ gets id 0 here; the init record has no field for one.
    uk.cq_id = 0;
    uk.cq_size = info->num_elem;
    uk.cq_ring = {0, 0, info->num_elem};
    uk.polarity = 1;
    uk.avoid_mem_cflct = info->avoid_mem_cflct;
    cq->cq_pa = info->cq_pa;
    cq->shadow_area_pa = info->shadow_area_pa;
    cq->dev = info->dev;
    cq->pbl_list = info->pbl_list;
    cq->ceq_id = info->ceq_id;
    cq->shadow_read_threshold = info->shadow_read_threshold;
    cq->ceqe_mask = info->ceqe_mask;
    cq->virtual_map = info->virtual_map;
    // Unlike the two event queues, the page-list fields are copied as given, even without virtual
    // mapping.
    cq->pbl_chunk_size = info->pbl_chunk_size;
    cq->cq_type = TOSKIW_CQ_TYPE_CCQ;
    cq->ceq_id_valid = info->ceq_id_valid;
    cq->tph_en = info->tph_en;
    cq->tph_val = info->tph_val;
    cq->first_pm_pbl_idx = info->first_pm_pbl_idx;
    if (info->dev != nullptr) info->dev->ccq = cq;
    return TOSKIW_OK;
}

int32_t toskiw_device_init_pestat(toskiw_pestat* stats) {
    stats->signature = TOSKIW_SIG_DEVICE;
    // Only the signature and the function table are set; the hardware pointer, the counters and
    // the lock are not touched here.
    stats->ops = {.init = toskiw_hw_stat_init,
                  .read_32 = toskiw_hw_stat_read_32,
                  .read_64 = toskiw_hw_stat_read_64,
                  .read_all = toskiw_hw_stat_read_all,
                  .refresh_all = toskiw_hw_stat_refresh_all};
    return TOSKIW_OK;
}

// ---------------------------------------------------------------- empty hooks

int32_t toskiw_cqp_sds_cmd(toskiw_sc_dev*, toskiw_update_sds_info*) { return TOSKIW_OK; }
// Reports success without touching the buffer, so its contents are whatever the caller had there.
int32_t toskiw_vf_query_fpm_values(toskiw_sc_dev*, tosk_dma_mem*, uint8_t) { return TOSKIW_OK; }
int32_t toskiw_vf_commit_fpm_values(toskiw_sc_dev*, tosk_dma_mem*, uint8_t) { return TOSKIW_OK; }
int32_t toskiw_vf_alloc_query_fpm_buf(toskiw_sc_dev*, tosk_dma_mem*) { return TOSKIW_OK; }
int32_t toskiw_vf_manage_pble_bp_cmd(toskiw_sc_dev*, void*) { return TOSKIW_OK; }
// Returns at once; no waiting takes place.
int32_t toskiw_vchnl_vf_wait_response(toskiw_sc_dev*) { return TOSKIW_OK; }
void toskiw_vchnl_pf_hmc_obj_range_cmd(toskiw_sc_dev*, void*, uint8_t) {}
int32_t toskiw_vchnl_pf_hmc_fcn_cmd(toskiw_sc_dev*, void*) { return TOSKIW_OK; }

}  // extern "C"
