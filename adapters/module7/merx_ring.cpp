// The control-queue ring engine of the 100-gigabit shared codes.
#include "merx_ring.h"

#include <cstring>

#include "merx_os.h"
#include "merx_type.h"
#include "vek_os.h"
#include "vek_device.h"

namespace merx_ring {

namespace {

// Runs a send and a receive control queue as rings of descriptors in DMA memory, each slot paired
// with its own DMA buffer. InitSq and InitRq hand their allocators to InitRing, which makes the
// descriptors, then the buffers, then programs the registers; a nonzero count marks a ring as live
// until ShutdownRing clears it. SendOnSq posts one command and polls until the hardware's head
// reaches next_to_use, while ReceiveEvent takes one event and gives its slot back. Both move the
// ring indices under the queue's own lock; the init functions take no lock, so the caller must
// keep other users away.
constexpr uint32_t kDescriptorBytes = sizeof(merx_aq_desc);

merx_aq_desc* SlotOf(merx_ctl_q_ring* ring, uint32_t index) {
    return static_cast<merx_aq_desc*>(ring->desc_buf.va) + index;
}

void ReadSlot(merx_ctl_q_ring* ring, uint32_t index, merx_aq_desc* out) {
    merx_memcpy(out, SlotOf(ring, index), kDescriptorBytes, MERX_DMA_TO_NONDMA);
}

void WriteSlot(merx_ctl_q_ring* ring, uint32_t index, const merx_aq_desc& desc) {
    merx_memcpy(SlotOf(ring, index), &desc, kDescriptorBytes, MERX_NONDMA_TO_DMA);
}

// Gives a slot back its empty state. The descriptor is built from zero because a received event
// has overwritten its flags and length; the buffer behind it stays the same for the life of the
// ring.
void ArmReceiveSlot(merx_ctl_q_info* cq, uint32_t index) {
    merx_aq_desc desc = {};
    desc.flags = MERX_AQ_FLAG_BUF;
    if (cq->rq_buf_size > MERX_AQ_LARGE_BUF) desc.flags |= MERX_AQ_FLAG_LB;
    desc.datalen = cq->rq_buf_size;
    // The 64-bit bus address is split in two: 0x123456000 gives high 0x1 and low 0x23456000.
    desc.addr_high = static_cast<uint32_t>(cq->rq.r_bi[index].pa >> 32);
    desc.addr_low = static_cast<uint32_t>(cq->rq.r_bi[index].pa);
    WriteSlot(&cq->rq, index, desc);
}

int32_t AllocDescRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, uint16_t entries) {
    if (AllocDma(back, &ring->desc_buf, uint64_t(entries) * kDescriptorBytes) == nullptr) return MERX_ERR_NO_MEMORY;
    merx_memset(ring->desc_buf.va, 0, entries * kDescriptorBytes, MERX_DMA_MEM);
    return MERX_SUCCESS;
}

// One DMA buffer of `size` bytes per entry; on failure the ones made go again.
int32_t AllocateBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, uint16_t entries, uint16_t size) {
    // dma_head owns the array and r_bi is a typed view of the same memory, so only dma_head is
    // ever freed.
    ring->dma_head = VEK_ALLOCATE(entries * sizeof(merx_dma_mem));
    if (ring->dma_head == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(ring->dma_head, 0, entries * sizeof(merx_dma_mem));
    ring->r_bi = static_cast<merx_dma_mem*>(ring->dma_head);
    for (uint32_t i = 0; i < entries; ++i) {
        if (AllocDma(back, &ring->r_bi[i], size) == nullptr) {
            // Passes the number of buffers already made: a failure at i = 3 frees buffers 2, 1 and
            // 0 and then the array.
            FreeBuffers(back, ring, i);
            return MERX_ERR_NO_MEMORY;
        }
    }
    return MERX_SUCCESS;
}

// Descriptor ring, buffers and registers of one ring; on failure nothing stays.
int32_t InitRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq, merx_ctl_q_ring* ring, uint16_t entries,
                 int32_t (*alloc_ring)(VEK_ADAPTER_HANDLE, merx_ctl_q_info*),
                 int32_t (*alloc_buffers)(VEK_ADAPTER_HANDLE, merx_ctl_q_info*)) {
    // Both indices start at zero to agree with the head and tail that WriteRingRegs writes.
    ring->next_to_use = ring->next_to_clean = 0;
    int32_t status = alloc_ring(back, cq);
    // Returns at once because the ring allocators undo their own partial work.
    if (status != MERX_SUCCESS) return status;
    status = alloc_buffers(back, cq);
    if (status == MERX_SUCCESS) {
        status = WriteRingRegs(back, ring, entries);
        // Only a register failure leaves buffers to free here, since a failed alloc_buffers has
        // already released its own. The descriptors are freed in both cases by the line below.
        if (status != MERX_SUCCESS) FreeBuffers(back, ring, entries);
    }
    if (status != MERX_SUCCESS) FreeRingDesc(back, ring);
    return status;
}

}  // namespace

uint32_t Rd32(VEK_ADAPTER_HANDLE back, uint32_t offset) { return VekReadMacRegister32Value(back, offset); }

void Wr32(VEK_ADAPTER_HANDLE back, uint32_t offset, uint32_t value) {
    (void)VekWriteMacRegister32(back, offset, value);
}

// The size is cut to 32 bits for the allocator, so it has to fit. On failure both va and pa end up
// zero; FreeBuffers relies on pa to tell whether a buffer exists.
void* AllocDma(VEK_ADAPTER_HANDLE back, merx_dma_mem* mem, uint64_t size) {
    if (size == 0 || mem == nullptr || back == nullptr) return nullptr;
    uint64_t physical = 0;
    void* address = VekAllocateDeviceDmaMemory(back, static_cast<uint32_t>(size), 4096, &physical, __FILE__, __LINE__);
    mem->va = address;
    mem->pa = address != nullptr ? physical : 0;
    if (address != nullptr) mem->size = size;
    return address;
}

void FreeDma(VEK_ADAPTER_HANDLE back, merx_dma_mem* mem) {
    if (mem == nullptr) return;
    if (back != nullptr) VekFreeDeviceDmaMemory(back, mem->va, __FILE__, __LINE__);
    // Cleared even when there is no device, so a second pass sees pa as 0 and skips the buffer.
    std::memset(mem, 0, sizeof(*mem));
}

void FreeBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, uint32_t count) {
    // Counts down from the last buffer; the test comes before the decrement, so a count of 0
    // touches nothing.
    for (uint32_t i = count; i-- > 0;) {
        if (ring->r_bi[i].pa != 0) FreeDma(back, &ring->r_bi[i]);
    }
    VEK_FREE(ring->dma_head);
    ring->dma_head = nullptr;
    ring->r_bi = nullptr;
}

// Serves both rings, though only AllocSqDescRing gives cmd_buf memory. Clearing the pointer keeps
// a later release from freeing the same block twice.
void FreeRingDesc(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring) {
    FreeDma(back, &ring->desc_buf);
    VEK_FREE(ring->cmd_buf);
    ring->cmd_buf = nullptr;
}

int32_t AllocSqDescRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    const uint32_t entries = cq->num_sq_entries;
    const int32_t status = AllocDescRing(back, &cq->sq, cq->num_sq_entries);
    if (status != MERX_SUCCESS) return status;
    cq->sq.cmd_buf = static_cast<merx_sq_cd*>(VEK_ALLOCATE(entries * sizeof(merx_sq_cd)));
    if (cq->sq.cmd_buf == nullptr) {
        // InitRing does not clean up after a failed descriptor step, so the descriptors must go
        // here.
        FreeRingDesc(back, &cq->sq);
        return MERX_ERR_NO_MEMORY;
    }
    std::memset(cq->sq.cmd_buf, 0, entries * sizeof(merx_sq_cd));
    return MERX_SUCCESS;
}

int32_t AllocRqDescRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    return AllocDescRing(back, &cq->rq, cq->num_rq_entries);
}

int32_t AllocSqBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    return AllocateBuffers(back, &cq->sq, cq->num_sq_entries, cq->sq_buf_size);
}

int32_t AllocRqBuffers(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    const int32_t status = AllocateBuffers(back, &cq->rq, cq->num_rq_entries, cq->rq_buf_size);
    if (status == MERX_SUCCESS) {
        // Slots are armed only once all buffers exist, since each descriptor carries its buffer's
        // address.
        for (uint32_t i = 0; i < cq->num_rq_entries; ++i) ArmReceiveSlot(cq, i);
    }
    return status;
}

// Head, tail, length with the enable bit, base; the base read back.
int32_t WriteRingRegs(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, uint16_t entries) {
    Wr32(back, ring->head, 0);
    Wr32(back, ring->tail, 0);
    // Length and enable bit share one register and are written together.
    Wr32(back, ring->len, entries | ring->len_ena_mask);
    Wr32(back, ring->bal, static_cast<uint32_t>(ring->desc_buf.pa));
    Wr32(back, ring->bah, static_cast<uint32_t>(ring->desc_buf.pa >> 32));
    // Reading the low half of the base back shows whether the device takes register writes at all;
    // a mismatch makes InitRing release everything.
    return Rd32(back, ring->bal) == static_cast<uint32_t>(ring->desc_buf.pa) ? MERX_SUCCESS : MERX_ERR_AQ_ERROR;
}

int32_t InitSq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    // A live ring is refused, as a second init would overwrite the pointers to its memory. The
    // count is set last and only on success, so a failed init can be tried again.
    if (cq->sq.count != 0) return MERX_ERR_NOT_READY;
    if (cq->num_sq_entries == 0 || cq->sq_buf_size == 0) return MERX_ERR_CFG;
    const int32_t status = InitRing(back, cq, &cq->sq, cq->num_sq_entries, AllocSqDescRing, AllocSqBuffers);
    if (status == MERX_SUCCESS) cq->sq.count = cq->num_sq_entries;
    return status;
}

int32_t InitRq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    if (cq->rq.count != 0) return MERX_ERR_NOT_READY;
    if (cq->num_rq_entries == 0 || cq->rq_buf_size == 0) return MERX_ERR_CFG;
    const int32_t status = InitRing(back, cq, &cq->rq, cq->num_rq_entries, AllocRqDescRing, AllocRqBuffers);
    if (status != MERX_SUCCESS) return status;
    // WriteRingRegs left the tail at 0. Moving it to the last slot, 63 for a ring of 64, offers
    // the armed slots to the hardware; ReceiveEvent moves it on as slots are used up.
    Wr32(back, cq->rq.tail, cq->num_rq_entries - 1u);
    cq->rq.count = cq->num_rq_entries;
    return MERX_SUCCESS;
}

// The caller passes the lock that belongs to the ring. With leave_registers set, it also answers
// for the hardware no longer using the ring, because the memory is freed either way.
int32_t ShutdownRing(VEK_ADAPTER_HANDLE back, merx_ctl_q_ring* ring, merx_lock* lock, bool leave_registers) {
    merx_acquire_lock(lock);
    if (ring->count == 0) {
        merx_release_lock(lock);
        return MERX_ERR_NOT_READY;
    }
    if (!leave_registers) {
        Wr32(back, ring->head, 0);
        Wr32(back, ring->tail, 0);
        // Writing zero clears the enable bit along with the length, before the memory behind the
        // ring is freed.
        Wr32(back, ring->len, 0);
        Wr32(back, ring->bal, 0);
        Wr32(back, ring->bah, 0);
    }
    const uint16_t entries = ring->count;
    // Cleared while the lock is held, so a send or receive that waited for it finds the ring not
    // initialized. The old count is kept aside for FreeBuffers.
    ring->count = 0;
    FreeBuffers(back, ring, entries);
    FreeRingDesc(back, ring);
    merx_release_lock(lock);
    return MERX_SUCCESS;
}

// The tail was last set to next_to_use, so equality means the hardware has consumed everything
// posted.
bool SqIsDone(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) { return Rd32(back, cq->sq.head) == cq->sq.next_to_use; }

bool SqIsAlive(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    // These fields hold the register's offset and mask; zero means the queue was never described,
    // and no register is read.
    if (cq->sq.len == 0 || cq->sq.len_mask == 0) return false;
    const uint32_t value = Rd32(back, cq->sq.len);
    // The length register must still hold what init wrote: for 64 entries, the enable bit plus 64.
    // A device reset that cleared it shows up here as a dead queue.
    return (value & (cq->sq.len_mask | cq->sq.len_ena_mask)) == (cq->sq.len_ena_mask | cq->num_sq_entries);
}

// Clears the slots the hardware has finished with, from next_to_clean up to head, and returns how
// many can be filled. Must be called with sq_lock held.
uint16_t ReclaimSq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq) {
    merx_ctl_q_ring* sq = &cq->sq;
    uint16_t ntc = sq->next_to_clean;
    const uint32_t head = Rd32(back, sq->head);
    while (ntc != head && ntc < sq->count) {
        const merx_aq_desc empty = {};
        WriteSlot(sq, ntc, empty);
        std::memset(&sq->cmd_buf[ntc], 0, sizeof(merx_sq_cd));
        ntc = static_cast<uint16_t>(ntc + 1 == sq->count ? 0 : ntc + 1);
        merx_debug_print(nullptr, MERX_DBG_TRACE, "ntc %d head %d.\n", ntc, static_cast<int>(head));
    }
    sq->next_to_clean = ntc;
    // One slot always stays unused, so that a full ring differs from an empty one. With 64 slots
    // and both indices at 10 the result is 64 + 10 - 10 - 1 = 63; with next_to_clean at 11 it is
    // 11 - 10 - 1 = 0, which means full.
    return static_cast<uint16_t>((ntc > sq->next_to_use ? 0 : sq->count) + ntc - sq->next_to_use - 1);
}

// The lock is held from the checks to the writeback, so commands run one at a time. Both desc and
// buffer are input and output: after completion they hold the device's answer.
int32_t SendOnSq(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq, merx_aq_desc* desc, void* buffer,
                 uint16_t buffer_size, merx_sq_cd* cd, const SendRules& rules) {
    if (rules.reset_ongoing != nullptr && *rules.reset_ongoing) return MERX_ERR_RESET_ONGOING;
    merx_acquire_lock(&cq->sq_lock);
    cq->sq_last_status = 0;
    int32_t status = MERX_SUCCESS;
    merx_ctl_q_ring* sq = &cq->sq;
    // Two ways of telling a command with data: by the pointer or size given, or by the buffer flag
    // the caller has already set in the descriptor.
    const bool with_buffer = rules.buffer_by_size ? (buffer != nullptr || buffer_size != 0)
                                                  : (desc->flags & MERX_AQ_FLAG_BUF) != 0;
    // Runs once; each break leaves with status set and still reaches the unlock at the end.
    do {
        if (sq->count == 0) {
            merx_debug_print(nullptr, MERX_DBG_TRACE, "Control Send queue not initialized.\n");
            status = MERX_ERR_AQ_EMPTY;
            break;
        }
        if (with_buffer) {
            // Pointer and size must come together. Under the flag rule both may be missing; the
            // command then goes out without a copy, which is why sends_buffer tests the pointer
            // again.
            if ((buffer != nullptr) != (buffer_size != 0)) {
                status = MERX_ERR_INVALID_PARAM;
                break;
            }
            if (buffer_size > cq->sq_buf_size) {
                merx_debug_print(nullptr, MERX_DBG_TRACE, "Invalid buffer size for Control Send queue: %d.\n",
                                 buffer_size);
                status = MERX_ERR_INVALID_SIZE;
                break;
            }
            if (rules.buffer_by_size) desc->flags |= MERX_AQ_FLAG_BUF;
            if (buffer_size > MERX_AQ_LARGE_BUF) desc->flags |= MERX_AQ_FLAG_LB;
        }
        const uint32_t head = Rd32(back, sq->head);
        // Must precede ReclaimSq, whose loop goes round the ring until it meets head and would
        // never meet one outside it. A device that has dropped off the bus typically reads as all
        // ones and is caught here.
        if (head >= cq->num_sq_entries) {
            merx_debug_print(nullptr, MERX_DBG_TRACE, "head overrun at %d in the Control Send Queue ring\n",
                             static_cast<int>(head));
            status = rules.head_overrun_status;
            break;
        }
        // The reclaim below stops at head, so it does not clear the details just stored at
        // next_to_use.
        merx_sq_cd* slot_cd = &sq->cmd_buf[sq->next_to_use];
        if (cd != nullptr) *slot_cd = *cd;
        else std::memset(slot_cd, 0, sizeof(*slot_cd));
        if (ReclaimSq(back, cq) == 0) {
            merx_debug_print(nullptr, MERX_DBG_TRACE, "Error: Control Send Queue is full.\n");
            status = MERX_ERR_AQ_FULL;
            break;
        }
        const uint16_t index = sq->next_to_use;
        // The slot's buffer address goes into a copy, so the caller's descriptor keeps its own
        // fields until the writeback.
        merx_aq_desc ring_desc = *desc;
        merx_dma_mem& slot_buffer = sq->r_bi[index];
        const bool sends_buffer = with_buffer && buffer != nullptr;
        if (sends_buffer) {
            merx_memcpy(slot_buffer.va, buffer, buffer_size, MERX_NONDMA_TO_DMA);
            ring_desc.datalen = buffer_size;
            ring_desc.addr_high = static_cast<uint32_t>(slot_buffer.pa >> 32);
            ring_desc.addr_low = static_cast<uint32_t>(slot_buffer.pa);
        }
        WriteSlot(sq, index, ring_desc);
        merx_debug_print(nullptr, MERX_DBG_AQ_DESC, "ATQ: Control Send queue desc and buffer:\n");
        // The dump function is called without a null test, so every set of rules has to supply
        // one.
        rules.dump(rules.hw, &ring_desc, sends_buffer ? buffer : nullptr, buffer_size);
        if (rules.fpga_wait) VekDelayMilliseconds(10);
        // The index moves before the tail write because SqIsDone compares head with it. The tail
        // write hands the command over, so descriptor and buffer must be complete by then.
        sq->next_to_use = static_cast<uint16_t>(index + 1 == sq->count ? 0 : index + 1);
        Wr32(back, sq->tail, sq->next_to_use);

        bool done = false;
        // sq_cmd_timeout is roughly a number of milliseconds, and the first check comes without a
        // delay. With 0 there is no check at all and the command reports a timeout.
        for (uint32_t poll = 0; poll < cq->sq_cmd_timeout; ++poll) {
            if (SqIsDone(back, cq)) {
                done = true;
                break;
            }
            VekDelayMilliseconds(1);
        }
        if (!done) {
            merx_debug_print(nullptr, MERX_DBG_TRACE, "Control Send Queue Writeback timeout.\n");
            status = MERX_ERR_AQ_TIMEOUT;
            break;
        }
        merx_aq_desc written;
        ReadSlot(sq, index, &written);
        *desc = written;
        if (sends_buffer) {
            // With a 4096-byte buffer and an answer of 512 bytes, copy_caller_size copies all
            // 4096, the other way only 512. A reported length above the caller's size is an error,
            // and nothing is copied.
            if (rules.copy_caller_size) {
                merx_memcpy(buffer, slot_buffer.va, buffer_size, MERX_DMA_TO_NONDMA);
            } else if (written.datalen > buffer_size) {
                merx_debug_print(nullptr, MERX_DBG_TRACE, "Return len %d > than buf len %d\n", written.datalen,
                                 buffer_size);
                status = MERX_ERR_AQ_ERROR;
            } else {
                merx_memcpy(buffer, slot_buffer.va, written.datalen, MERX_DMA_TO_NONDMA);
            }
        }
        if (written.retval != 0) {
            merx_debug_print(nullptr, MERX_DBG_TRACE, "Control Send Queue command completed with error 0x%x\n",
                             written.retval);
        }
        // Only the low byte counts as the status: a return value of 0x0100 is printed above but
        // does not fail the command.
        cq->sq_last_status = written.retval & 0xFFu;
        if (cq->sq_last_status != 0 && status == MERX_SUCCESS) status = MERX_ERR_AQ_ERROR;
        merx_debug_print(nullptr, MERX_DBG_AQ_DESC, "ATQ: desc and buffer writeback:\n");
        rules.dump(rules.hw, &written, sends_buffer ? buffer : nullptr, buffer_size);
        if (slot_cd->wb_desc != nullptr) *slot_cd->wb_desc = written;
    } while (false);
    merx_release_lock(&cq->sq_lock);
    return status;
}

// Takes at most one event per call; pending tells the caller how many are left. buf_len is the
// room in msg_buf and msg_len the length delivered, which is set even when msg_buf is null.
int32_t ReceiveEvent(VEK_ADAPTER_HANDLE back, merx_ctl_q_info* cq, merx_rq_event_info* event, uint16_t* pending,
                     const ReceiveRules& rules) {
    std::memset(&event->desc, 0, sizeof(event->desc));
    merx_acquire_lock(&cq->rq_lock);
    merx_ctl_q_ring* rq = &cq->rq;
    int32_t status = MERX_SUCCESS;
    uint16_t ntc = rq->next_to_clean;
    uint32_t head = 0;
    if (rq->count == 0) {
        merx_debug_print(nullptr, MERX_DBG_TRACE, "Control Receive queue not initialized.\n");
        status = MERX_ERR_AQ_EMPTY;
    } else {
        head = Rd32(back, rq->head) & rq->head_mask;
        if (ntc == head) {
            status = MERX_ERR_AQ_NO_WORK;
        } else {
            merx_aq_desc desc;
            ReadSlot(rq, ntc, &desc);
            const bool failed = (desc.flags & MERX_AQ_FLAG_ERR) != 0;
            // With error_fails the last status changes only on a failed event, otherwise on each
            // one. A failed event is still delivered and its slot given back, so it cannot block
            // the queue.
            if (!rules.error_fails || failed) cq->rq_last_status = desc.retval;
            if (failed) {
                merx_debug_print(nullptr, MERX_DBG_TRACE, "Control Receive Queue Event received with error 0x%x\n",
                                 cq->rq_last_status);
                if (rules.error_fails) status = MERX_ERR_AQ_ERROR;
            }
            event->desc = desc;
            // The firmware's length is outside input: never past the ring's buffer.
            uint16_t length = desc.datalen < event->buf_len ? desc.datalen : event->buf_len;
            // The smallest of three sizes wins: an event of 5000 bytes, a caller's buffer of 4096
            // and ring buffers of 2048 give 2048.
            if (length > cq->rq_buf_size) length = cq->rq_buf_size;
            event->msg_len = length;
            if (event->msg_buf != nullptr && length != 0) {
                merx_memcpy(event->msg_buf, rq->r_bi[ntc].va, length, MERX_DMA_TO_NONDMA);
            }
            merx_debug_print(nullptr, MERX_DBG_AQ_DESC, "ARQ: desc and buffer:\n");
            rules.dump(rules.hw, &desc, event->msg_buf, cq->rq_buf_size);
            // Only after the message has been copied and dumped, because the hardware may fill the
            // buffer again once the slot is handed back. The tail gets this slot's index, before
            // ntc moves on.
            ArmReceiveSlot(cq, ntc);
            Wr32(back, rq->tail, ntc);
            ntc = static_cast<uint16_t>(ntc + 1 == cq->num_rq_entries ? 0 : ntc + 1);
            rq->next_to_clean = ntc;
            rq->next_to_use = static_cast<uint16_t>(head);
        }
    }
    if (pending != nullptr) {
        // Counts the events left after this one, across the wrap if needed: head 2 and ntc 62 in a
        // ring of 64 give 2 - 62 + 64 = 4. The unsigned subtraction wraps and the addition brings
        // it back.
        const uint32_t masked = head & rq->head_mask;
        *pending = static_cast<uint16_t>(masked >= ntc ? masked - ntc : masked - ntc + rq->count);
        if (rq->count == 0) *pending = 0;
    }
    merx_release_lock(&cq->rq_lock);
    return status;
}

}  // namespace merx_ring
