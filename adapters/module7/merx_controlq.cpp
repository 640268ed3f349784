// The 100-gigabit control queues: register sets per queue type, ring
// memory and programming, the synchronous send with its write-back wait,
// event reception, shut-down and the firmware API verdict.
#include <cstring>

#include "merx_adminq.h"
#include "merx_controlq.h"
#include "merx_os.h"
#include "merx_ring.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// Binds each control queue type to a record in hw->cq and a set of register offsets, and leaves
// ring memory and descriptor work to merx_ring. merx_init_ctrlq picks the record, fills in the
// offsets, then brings up the send ring and after it the receive ring; sends, events and shutdown
// later use that record. Types that share a record also share its rings, so only one of them can
// be up at a time. In the standard set the admin queue starts first, the firmware version check
// follows, and the sideband queue starts only if it passes.
constexpr uint32_t kLengthMask = 0x3FF;
// Bit 31 lies clear of the ten bits of kLengthMask, so one length word can carry both: 64 entries
// plus enable is 0x80000040.
constexpr uint32_t kEnable = 0x80000000u;
constexpr uint32_t kHeadMask = 0x3FF;
constexpr uint32_t kSendTimeoutPolls = 250;

// Registers of one ring: head, tail, length, base high, base low.
struct RingRegisters {
    // Initialisers follow this order, not address order: kPfAdmin's send ring runs bal 0x80000,
    // bah 0x80100, len 0x80200, head 0x80300, tail 0x80400. The fields share one type, so swapped
    // values would still compile.
    uint32_t head, tail, len, bah, bal;
};
struct QueueRegisters {
    RingRegisters send, receive;
};

constexpr QueueRegisters kPfAdmin = {{0x80300, 0x80400, 0x80200, 0x80100, 0x80000},
                                     {0x80380, 0x80480, 0x80280, 0x80180, 0x80080}};
// Each offset is the kPfAdmin one plus 0x40, as 0x80300 becomes 0x80340; in both sets the receive
// ring sits 0x80 above the send ring.
constexpr QueueRegisters kToolsAdmin = {{0x80340, 0x80440, 0x80240, 0x80140, 0x80040},
                                        {0x803C0, 0x804C0, 0x802C0, 0x801C0, 0x800C0}};
// Here and in kSideband the receive ring sits 0x280 above the send ring: head 0x22E280 becomes
// 0x22E500.
constexpr QueueRegisters kMailbox = {{0x22E280, 0x22E300, 0x22E200, 0x22E180, 0x22E100},
                                     {0x22E500, 0x22E580, 0x22E480, 0x22E400, 0x22E380}};
constexpr QueueRegisters kSideband = {{0x22FD80, 0x22FE00, 0x22FD00, 0x22FC80, 0x22FC00},
                                      {0x230000, 0x230080, 0x22FF80, 0x22FF00, 0x22FE80}};

// Types 6 to 9: their register sets and queue records.
struct FurtherQueue {
    uint32_t type;
    merx_ctl_q_record record;
    QueueRegisters registers;
};
// Searched by both merx_ctl_q_init_regs and merx_ctl_q_record_of, so one row gives a type its
// registers and its record together. Types 6 and 7 sit 4 and 8 bytes above kToolsAdmin; types 8
// and 9 pack each ring into five consecutive 32-bit registers, from bal up to tail.
constexpr FurtherQueue kFurtherQueues[] = {
    {MERX_CTL_Q_TYPE_6, MERX_CQ_TYPE_6,
     {{0x80344, 0x80444, 0x80244, 0x80144, 0x80044}, {0x803C4, 0x804C4, 0x802C4, 0x801C4, 0x800C4}}},
    {MERX_CTL_Q_TYPE_7, MERX_CQ_TYPE_7,
     {{0x80348, 0x80448, 0x80248, 0x80148, 0x80048}, {0x803C8, 0x804C8, 0x802C8, 0x801C8, 0x800C8}}},
    {MERX_CTL_Q_TYPE_8, MERX_CQ_TYPE_8,
     {{0x2300CC, 0x2300D0, 0x2300C8, 0x2300C4, 0x2300C0}, {0x2300E0, 0x2300E4, 0x2300DC, 0x2300D8, 0x2300D4}}},
    {MERX_CTL_Q_TYPE_9, MERX_CQ_TYPE_9,
     {{0x22E644, 0x22E648, 0x22E640, 0x22E63C, 0x22E638}, {0x22E658, 0x22E65C, 0x22E654, 0x22E650, 0x22E64C}}},
};

// Stores offsets and masks in the ring record only; the device is not touched here.
void SetRing(merx_ctl_q_ring* ring, const RingRegisters& registers) {
    ring->head = registers.head;
    ring->tail = registers.tail;
    ring->len = registers.len;
    ring->bah = registers.bah;
    ring->bal = registers.bal;
    ring->len_mask = kLengthMask;
    ring->len_ena_mask = kEnable;
    ring->head_mask = kHeadMask;
}

void SetQueue(merx_ctl_q_info* cq, const QueueRegisters& registers) {
    SetRing(&cq->sq, registers.send);
    SetRing(&cq->rq, registers.receive);
}

}  // namespace

extern "C" {

// LeaveRegistersAlone tests tools_aq_only again at shutdown, so the flag must not change while the
// admin queue is up.
void merx_adminq_init_regs(merx_hw* hw, merx_ctl_q_info* cq) { SetQueue(cq, hw->tools_aq_only ? kToolsAdmin : kPfAdmin); }

void merx_mailbox_init_regs(merx_hw*, merx_ctl_q_info* cq) { SetQueue(cq, kMailbox); }

void merx_sb_init_regs(merx_hw*, merx_ctl_q_info* cq) { SetQueue(cq, kSideband); }

// Types 1 and 4 to 9; false for a type without a register set.
bool merx_ctl_q_init_regs(merx_hw* hw, merx_ctl_q_info* cq, uint32_t type) {
    switch (type) {
    case MERX_CTL_Q_ADMIN: merx_adminq_init_regs(hw, cq); return true;
    // Takes the PF registers whatever tools_aq_only says, unlike MERX_CTL_Q_ADMIN, although both
    // types use the MERX_CQ_ADMIN record.
    case MERX_CTL_Q_TYPE_4: SetQueue(cq, kPfAdmin); return true;
    case MERX_CTL_Q_TYPE_5: merx_sb_init_regs(hw, cq); return true;
    default: break;
    }
    for (const FurtherQueue& queue : kFurtherQueues) {
        if (queue.type == type) {
            SetQueue(cq, queue.registers);
            return true;
        }
    }
    return false;
}

}  // extern "C"

namespace {

// Handles the mailbox and sideband types first, because the switch in merx_ctl_q_init_regs has no
// case for them.
bool InitRegisters(merx_hw* hw, merx_ctl_q_info* cq, uint32_t type) {
    switch (type) {
    case MERX_CTL_Q_MAILBOX: merx_mailbox_init_regs(hw, cq); return true;
    case MERX_CTL_Q_SB: merx_sb_init_regs(hw, cq); return true;
    default: return merx_ctl_q_init_regs(hw, cq, type);
    }
}

// Adapts merx_dump_cq_desc to the hook in the merx_ring rules; the context stored beside it must
// be a merx_hw, or the cast is wrong.
void Dump(void* hw, const merx_aq_desc* desc, const void* buffer, uint16_t buffer_size) {
    merx_dump_cq_desc(static_cast<merx_hw*>(hw), desc, buffer, buffer_size);
}

// The shared Tools registers belong to whoever holds the Tools queue: once
// another agent has put its own ring there, this library leaves them alone
// and frees only its own memory. Every ring that still points at this
// library's memory is disabled before that memory goes.
bool LeaveRegistersAlone(merx_hw* hw, merx_ctl_q_info* cq, merx_ctl_q_ring* ring) {
    // The record alone does not settle it: MERX_CTL_Q_TYPE_4 uses the same one with PF registers,
    // so the stored type is compared too.
    if (!(hw->tools_aq_only && cq == &hw->cq[MERX_CQ_ADMIN] && cq->qtype == MERX_CTL_Q_ADMIN)) return false;
    // Joins the two halves of the ring address: high 0x1 and low 0x2000 give 0x100002000. The cast
    // must come before the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t base = uint64_t(merx_rd32(hw, ring->bah)) << 32 | merx_rd32(hw, ring->bal);
    return base != ring->desc_buf.pa;
}

int32_t ShutdownRing(merx_hw* hw, merx_ctl_q_info* cq, merx_ctl_q_ring* ring, merx_lock* lock) {
    // The count is tested first, so a ring without entries causes no register reads.
    const bool leave = ring->count != 0 && LeaveRegistersAlone(hw, cq, ring);
    return merx_ring::ShutdownRing(hw->back, ring, lock, leave);
}

}  // namespace

extern "C" {

void merx_free_ring_desc(merx_hw* hw, merx_ctl_q_ring* ring) { merx_ring::FreeRingDesc(hw->back, ring); }

int32_t merx_alloc_sq_desc_ring(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::AllocSqDescRing(hw->back, cq); }

int32_t merx_alloc_rq_desc_ring(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::AllocRqDescRing(hw->back, cq); }

int32_t merx_alloc_sq_buffers(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::AllocSqBuffers(hw->back, cq); }

int32_t merx_alloc_rq_buffers(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::AllocRqBuffers(hw->back, cq); }

int32_t merx_write_ring_regs(merx_hw* hw, merx_ctl_q_ring* ring, uint16_t entries) {
    return merx_ring::WriteRingRegs(hw->back, ring, entries);
}

int32_t merx_init_sq(merx_hw* hw, merx_ctl_q_info* cq) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_sq\n");
    return merx_ring::InitSq(hw->back, cq);
}

int32_t merx_init_rq(merx_hw* hw, merx_ctl_q_info* cq) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_rq\n");
    return merx_ring::InitRq(hw->back, cq);
}

bool merx_sq_is_done(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::SqIsDone(hw->back, cq); }

void merx_ctrlq_locks_init(merx_ctl_q_info* cq) {
    merx_init_lock(&cq->sq_lock);
    merx_init_lock(&cq->rq_lock);
}

void merx_ctrlq_locks_destroy(merx_ctl_q_info* cq) {
    merx_destroy_lock(&cq->sq_lock);
    merx_destroy_lock(&cq->rq_lock);
}

}  // extern "C"

extern "C" {

void merx_fill_dflt_direct_cmd_desc(merx_aq_desc* desc, uint16_t opcode) {
    // Clearing must come first, as it would wipe the opcode and flags; callers add parameters and
    // further flags afterwards.
    std::memset(desc, 0, sizeof(*desc));
    desc->opcode = opcode;
    desc->flags = MERX_AQ_FLAG_SI;
}

// Returns null for an unknown type, which callers must check. Admin and type 4 share one record,
// as do sideband and type 5.
merx_ctl_q_info* merx_ctl_q_record_of(merx_hw* hw, uint32_t type) {
    switch (type) {
    case MERX_CTL_Q_ADMIN:
    case MERX_CTL_Q_TYPE_4: return &hw->cq[MERX_CQ_ADMIN];
    case MERX_CTL_Q_MAILBOX: return &hw->cq[MERX_CQ_MAILBOX];
    case MERX_CTL_Q_SB:
    case MERX_CTL_Q_TYPE_5: return &hw->cq[MERX_CQ_SIDEBAND];
    default: break;
    }
    for (const FurtherQueue& queue : kFurtherQueues) {
        if (queue.type == type) return &hw->cq[queue.record];
    }
    return nullptr;
}

void merx_write_sq_regs(merx_hw* hw, merx_ctl_q_info* cq) { (void)merx_write_ring_regs(hw, &cq->sq, cq->num_sq_entries); }

void merx_write_rq_regs(merx_hw* hw, merx_ctl_q_info* cq) {
    if (merx_write_ring_regs(hw, &cq->rq, cq->num_rq_entries) == MERX_SUCCESS) {
        // The tail goes to the last entry, so 64 entries give 63. It is written only after the
        // ring registers were programmed successfully.
        merx_wr32(hw, cq->rq.tail, cq->num_rq_entries - 1u);
    }
}

int32_t merx_init_ctrlq(merx_hw* hw, uint32_t type) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_ctrlq\n");
    merx_ctl_q_info* cq = merx_ctl_q_record_of(hw, type);
    if (cq == nullptr || !InitRegisters(hw, cq, type)) return MERX_ERR_INVALID_PARAM;
    // Must be stored before any ring is shut down, including the failure path below, because
    // LeaveRegistersAlone reads it.
    cq->qtype = type;
    // The caller sets all four sizes beforehand; a single zero ends the call before this function
    // touches a lock or a ring.
    if (cq->num_rq_entries == 0 || cq->num_sq_entries == 0 || cq->rq_buf_size == 0 || cq->sq_buf_size == 0) {
        return MERX_ERR_CFG;
    }
    merx_ctrlq_locks_init(cq);
    cq->sq_cmd_timeout = kSendTimeoutPolls;
    int32_t status = merx_init_sq(hw, cq);
    if (status == MERX_SUCCESS) {
        status = merx_init_rq(hw, cq);
        // The send ring is already up when the receive ring fails, so it is taken down again; the
        // receive error is what the caller gets.
        if (status != MERX_SUCCESS) (void)ShutdownRing(hw, cq, &cq->sq, &cq->sq_lock);
    }
    if (status != MERX_SUCCESS) merx_ctrlq_locks_destroy(cq);
    return status;
}

bool merx_sq_is_alive(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::SqIsAlive(hw->back, cq); }

}  // extern "C"

namespace {

// `announce`: tell the firmware before the rings go, where the queue type
// expects it.
int32_t ShutdownQueue(merx_hw* hw, uint32_t type, bool announce) {
    merx_debug_print(hw, MERX_DBG_TRACE, "Entering %s\n", "merx_shutdown_ctrlq");
    merx_ctl_q_info* cq = merx_ctl_q_record_of(hw, type);
    if (cq == nullptr) return MERX_ERR_INVALID_PARAM;
    // Compares records, not types, so type 4 counts as admin here. Mailbox, sideband and types 8
    // and 9 go down unannounced.
    const bool announces = cq == &hw->cq[MERX_CQ_ADMIN] || cq == &hw->cq[MERX_CQ_TYPE_6] || cq == &hw->cq[MERX_CQ_TYPE_7];
    // The announcement needs a live send ring, so it precedes the ring shutdown. Its result is
    // ignored: the rings go down either way.
    if (announce && announces && merx_sq_is_alive(hw, cq)) (void)merx_aq_queue_shutdown(hw, cq, true);
    int32_t status = MERX_SUCCESS;
    if (cq->sq.count != 0) {
        merx_debug_print(hw, MERX_DBG_TRACE, "merx_shutdown_sq\n");
        status = ShutdownRing(hw, cq, &cq->sq, &cq->sq_lock);
    }
    if (cq->rq.count != 0) {
        merx_debug_print(hw, MERX_DBG_TRACE, "merx_shutdown_rq\n");
        const int32_t receive = ShutdownRing(hw, cq, &cq->rq, &cq->rq_lock);
        // Both rings are attempted even if the first fails, and the earlier error wins. The locks
        // are left for the caller to destroy.
        if (status == MERX_SUCCESS) status = receive;
    }
    return status;
}

}  // namespace

extern "C" {

int32_t merx_shutdown_ctrlq(merx_hw* hw, uint32_t type) { return ShutdownQueue(hw, type, true); }

int32_t merx_init_all_ctrlq(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_all_ctrlq\n");
    int32_t status = merx_init_ctrlq(hw, MERX_CTL_Q_ADMIN);
    if (status != MERX_SUCCESS) return status;
    // A failed check has already taken the admin rings down, so returning at once leaves no ring
    // up from this call.
    status = merx_init_check_adminq(hw);
    if (status != MERX_SUCCESS) return status;
    return merx_init_ctrlq(hw, MERX_CTL_Q_SB);
}

void merx_shutdown_all_ctrlq(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_shutdown_all_ctrlq\n");
    // A firmware in recovery mode is told nothing, but the rings are ours:
    // they are disabled and their memory goes back in every mode.
    const bool announce = hw->fw_recovery == 0;
    (void)ShutdownQueue(hw, MERX_CTL_Q_ADMIN, announce);
    (void)ShutdownQueue(hw, MERX_CTL_Q_SB, announce);
}

// The standard set with its locks set up first and destroyed last.
int32_t merx_setup_all_ctrlq(merx_hw* hw) {
    merx_ctrlq_locks_init(&hw->cq[MERX_CQ_ADMIN]);
    merx_ctrlq_locks_init(&hw->cq[MERX_CQ_SIDEBAND]);
    return merx_init_all_ctrlq(hw);
}

void merx_teardown_all_ctrlq(merx_hw* hw) {
    // The queues go down first because their shutdown is handed these locks, which must still
    // exist then.
    merx_shutdown_all_ctrlq(hw);
    merx_ctrlq_locks_destroy(&hw->cq[MERX_CQ_ADMIN]);
    merx_ctrlq_locks_destroy(&hw->cq[MERX_CQ_SIDEBAND]);
}

// Only a major version above 1 is refused. So 2.0 returns false, 1.6 and 1.0 pass with a newer or
// older message, 1.3 passes silently, and 0.9 passes as older.
bool merx_fw_api_verdict(merx_hw* hw) {
    const uint8_t major = hw->api_version[1];
    const uint8_t minor = hw->api_version[2];
    if (major > 1) {
        // clang-format off
        merx_debug_print(hw, 0x40, "The driver for the device stopped because the NVM image is newer than expected. You must install the most recent version of the network driver.\n");
        // clang-format on
        return false;
    }
    if (major == 1 && minor >= 6) {
        // clang-format off
        merx_debug_print(hw, 0x40, "The driver for the device detected a newer version of the NVM image than expected. Please install the most recent version of the network driver.\n");
        // clang-format on
    } else if (major == 0 || minor == 0) {
        // clang-format off
        merx_debug_print(hw, 0x40, "The driver for the device detected an older version of the NVM image than expected. Please update the NVM image.\n");
        // clang-format on
    }
    return true;
}

int32_t merx_init_check_adminq(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_check_adminq\n");
    int32_t status = merx_aq_firmware_version(hw, nullptr);
    // The order matters: the version is judged only after the firmware query succeeded, and
    // skip_api_check suppresses the messages as well as the refusal.
    if (status == MERX_SUCCESS && !hw->skip_api_check && !merx_fw_api_verdict(hw)) status = MERX_ERR_FW_API_VER;
    // Results of the two shutdowns are dropped so that the caller sees why the check failed.
    if (status != MERX_SUCCESS) {
        merx_ctl_q_info* cq = &hw->cq[MERX_CQ_ADMIN];
        (void)ShutdownRing(hw, cq, &cq->rq, &cq->rq_lock);
        (void)ShutdownRing(hw, cq, &cq->sq, &cq->sq_lock);
    }
    return status;
}

uint16_t merx_reclaim_sq(merx_hw* hw, merx_ctl_q_info* cq) { return merx_ring::ReclaimSq(hw->back, cq); }

void merx_dump_cq_desc(merx_hw* hw, const merx_aq_desc* desc, const void* buffer, uint16_t buffer_size) {
    if (desc == nullptr || (hw->debug_categories & (MERX_DBG_AQ_DESC | MERX_DBG_AQ_DESC_BUF)) == 0) return;
    merx_debug_print(hw, MERX_DBG_AQ_DESC, "CQ CMD: opcode 0x%04X, flags 0x%04X, datalen 0x%04X, retval 0x%04X\n",
                     desc->opcode, desc->flags, desc->datalen, desc->retval);
    merx_debug_print(hw, MERX_DBG_AQ_DESC, "\tcookie (h,l) 0x%08X 0x%08X\n", desc->cookie_high, desc->cookie_low);
    merx_debug_print(hw, MERX_DBG_AQ_DESC, "\tparam (0,1)  0x%08X 0x%08X\n", desc->param0, desc->param1);
    merx_debug_print(hw, MERX_DBG_AQ_DESC, "\taddr (h,l)   0x%08X 0x%08X\n", desc->addr_high, desc->addr_low);
    // Data is dumped only when at least one of the three flags is set, so a descriptor with a
    // length but none of them prints its header lines alone.
    if (buffer != nullptr && desc->datalen != 0 &&
        (desc->flags & (MERX_AQ_FLAG_DD | MERX_AQ_FLAG_CMP | MERX_AQ_FLAG_RD)) != 0) {
        merx_debug_print(hw, MERX_DBG_AQ_DESC_BUF, "Buffer:\n");
        // Takes the smaller length to stay inside the buffer: datalen 512 with a buffer of 256
        // dumps 256 bytes.
        merx_dump_buffer(hw, MERX_DBG_AQ_DESC_BUF, 16, 1, buffer,
                         desc->datalen < buffer_size ? desc->datalen : buffer_size);
    }
}

int32_t merx_send_on_sq(merx_hw* hw, merx_ctl_q_info* cq, merx_aq_desc* desc, void* buffer, uint16_t buffer_size,
                        merx_sq_cd* cd) {
    // The reset flag goes in by address, so a reset that begins during the send can still be
    // noticed. A full ring is reported as MERX_ERR_AQ_FULL.
    const merx_ring::SendRules rules = {hw, Dump, &hw->reset_ongoing, hw->is_fpga != 0, false, false,
                                        MERX_ERR_AQ_FULL};
    return merx_ring::SendOnSq(hw->back, cq, desc, buffer, buffer_size, cd, rules);
}

int32_t merx_receive_event(merx_hw* hw, merx_ctl_q_info* cq, merx_rq_event_info* event, uint16_t* pending) {
    const merx_ring::ReceiveRules rules = {hw, Dump, false};
    return merx_ring::ReceiveEvent(hw->back, cq, event, pending, rules);
}

}  // extern "C"
