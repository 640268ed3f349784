// The control queue pair's WQE builders: every request that changes the
// engine's state is one 64-byte WQE. Each builder checks its arguments before
// it takes a WQE, so a taken WQE is always completed with its header; the
// header (qword 3) is written last, since its valid bit hands the WQE over. No
// host address reaches the engine: a CQ or QP is named by its handle.
#include <cstring>

#include "iwarp/toskiw_prototype.h"

namespace {

// Builds the control requests for queue pairs, completion and event queues, steering tags, address
// tables and function memory. A typical builder fills a zeroed array of eight qwords from the
// caller's record and hands it to WqeIssue, which takes a ring slot, copies the array in and
// optionally posts it. Requests that must watch the CQP's tail register go through WqeIssueTail
// instead, while CQ modify takes its own slot because it updates the CQ record in between. The
// init functions issue no request: they fill the QP and CQ records that the later builders read,
// so they have to run first. CQ builders also register and release the handle by which the engine
// names a CQ.
constexpr uint64_t kWqeOne = 1;

// `value`'s low `width` bits placed at `lsb`.
uint64_t WqeField(uint64_t value, unsigned lsb, unsigned width) {
    // The shift by 64 that a full-width mask would need is undefined in C++, so width 64 and above
    // gets its own all-ones mask.
    const uint64_t mask = width >= 64 ? ~uint64_t(0) : (kWqeOne << width) - 1;
    // Bits above `width` are dropped silently, so an oversized value cannot spill into the
    // neighbouring field but is truncated. For example, opcode 0x03 at lsb 32 with width 6 gives
    // 0x300000000.
    return (value & mask) << lsb;
}

// Looks at the lowest bit only, so a value of 2 gives a clear flag. Use WqeNonZero where any
// non-zero value has to count as set.
uint64_t WqeFlag(uint64_t value, unsigned bit) { return (value & 1u) << bit; }
uint64_t WqeNonZero(uint64_t value, unsigned bit) { return uint64_t(value != 0 ? 1 : 0) << bit; }

// A MAC address with its first byte in bits 40-47 and its last in bits 0-7.
uint64_t WqeMac(const uint8_t* mac) {
    // Each byte shifts the earlier ones up by eight, so 02:00:00:00:00:01 becomes 0x020000000001
    // and bits 48-63 stay clear.
    uint64_t value = 0;
    for (unsigned i = 0; i < 6; ++i) value = value << 8 | mac[i];
    return value;
}

// Takes a WQE and writes it: qwords 0-2 and 4-7, then the header with the
// opcode and the CQP's valid bit; the dump gets it under its label (the
// resource profile has none). Posts
// when asked.
int32_t WqeIssue(toskiw_sc_cqp* cqp, uint64_t scratch, uint64_t (&q)[8], uint8_t opcode, const char* label,
                 bool post) {
    // Builders pass on whatever WqeDevCqp or WqeQpCqp found, so a record without a device or CQP
    // ends here as TOSKIW_ERR_BAD_PTR, with no slot taken.
    if (cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    uint64_t* wqe = toskiw_sc_cqp_get_next_send_wqe(cqp, scratch);
    if (wqe == nullptr) return TOSKIW_ERR_RING_FULL;
    // All eight qwords are written, including those the builder left at zero, so nothing from an
    // earlier request in the same ring slot survives.
    for (uint32_t i = 0; i < 8; ++i) {
        if (i != 3) toskiw_write_qword(wqe, 8 * i, q[i]);
    }
    // Opcode and valid bit are added here, so callers must leave bits 32-37 and bit 63 of q[3]
    // clear; a stray bit would be ORed into the opcode or flip the meaning of the valid bit.
    toskiw_write_qword(wqe, 24, q[3] | WqeField(opcode, 32, 6) | WqeFlag(cqp->polarity, 63));
    if (label != nullptr) toskiw_dump_buffer(cqp->dev, TOSKIW_DEBUG_WQE, label, wqe, 64);
    if (post) toskiw_sc_cqp_post_sq(cqp);
    return TOSKIW_OK;
}

// The builders that watch the CQP's tail: the tail is read after the WQE is
// written (an error there ends it unposted), and when posted the builder
// waits for the tail to move or for the completion of `opcode`.
enum class WqeWait { kNone, kTail, kPoll };

// Splits issuing into write, tail read, post and wait. `tail_count` is the limit handed to
// toskiw_cqp_wait_tail and matters only for kTail; `opcode` serves both as the header field and as
// the completion kPoll waits for. With `post` false the function returns before any wait, whatever
// `wait` says.
int32_t WqeIssueTail(toskiw_sc_cqp* cqp, uint64_t scratch, uint64_t (&q)[8], uint8_t opcode, const char* label,
                     bool post, WqeWait wait, uint32_t tail_count) {
    // Posting is held back here because the tail must be sampled first. If the WQE were posted
    // already, the engine could move the tail before the sample, and the wait would then look for
    // a change that had already happened.
    const int32_t issued = WqeIssue(cqp, scratch, q, opcode, label, false);
    if (issued != TOSKIW_OK) return issued;
    const uint32_t tail = toskiw_rd32(cqp->dev, TOSKIW_CQPTAIL_PF, TOSKIW_CQPTAIL_VF);
    // Bit 31 of the tail register reports a CQP error; the low 11 bits, masked with 0x7FF below,
    // are the tail position itself.
    if ((tail & 0x80000000u) != 0) return TOSKIW_ERR_CQP_COMPL_ERROR;
    if (!post) return TOSKIW_OK;
    toskiw_sc_cqp_post_sq(cqp);
    switch (wait) {
    case WqeWait::kTail: return toskiw_cqp_wait_tail(cqp, tail & 0x7FFu, tail_count);
    case WqeWait::kPoll: return toskiw_sc_poll_for_cqp_op_done(cqp, opcode, nullptr);
    case WqeWait::kNone: break;
    }
    return TOSKIW_OK;
}

// Returns null both for a missing device and for a device without a CQP; WqeIssue turns either
// into an error code.
toskiw_sc_cqp* WqeDevCqp(const toskiw_sc_dev* dev) { return dev != nullptr ? dev->cqp : nullptr; }

// The protection domain's device takes precedence, and the QP's own device is the fallback when
// the domain or its device is missing. The QP itself must not be null.
toskiw_sc_cqp* WqeQpCqp(const toskiw_sc_qp* qp) {
    return qp->pd != nullptr && qp->pd->dev != nullptr ? qp->pd->dev->cqp : WqeDevCqp(qp->dev);
}

// The engine is handed the CQ's handle where it keeps a way back to the CQ
// (CEQ entries return it); the handle is taken on first use.
uint32_t WqeCqHandle(toskiw_sc_cq* cq) {
    // A handle that does not resolve to this very CQ, such as one left in a reused or copied
    // record, is discarded so that the engine is never given another object's handle.
    if (toskiw_handle_lookup(cq->handle, TOSKIW_SIG_CQ) != cq) cq->handle = 0;
    // Registers only a CQ whose signature marks it as initialised. Otherwise the result stays 0,
    // and the WQE then carries 0 where the handle belongs.
    if (cq->handle == 0 && cq->cq_uk.signature == TOSKIW_SIG_CQ) cq->handle = toskiw_handle_register(cq);
    return cq->handle;
}

// The layout CQ create, destroy and modify share.
void WqeCqCommon(toskiw_sc_cq* cq, uint64_t (&q)[8]) {
    // Assigns q[3] rather than ORing into it, so callers must add their own header bits after this
    // call, never before. It may also register a handle in the CQ record, and that handle stays in
    // place even if issuing the WQE fails afterwards.
    q[0] = cq->cq_uk.cq_size;
    q[1] = WqeCqHandle(cq);
    q[5] = cq->shadow_area_pa;
    // The CEQ id goes in only when it is marked valid; otherwise its field and the valid flag at
    // bit 49 are both zero, whatever ceq_id holds.
    q[3] = WqeField(cq->cq_uk.cq_id, 0, 17) | (cq->ceq_id_valid != 0 ? WqeField(cq->ceq_id, 24, 7) : 0) |
           WqeFlag(cq->ceqe_mask, 48) | WqeFlag(cq->ceq_id_valid, 49) | WqeFlag(cq->tph_en, 60) |
           WqeFlag(cq->cq_uk.avoid_mem_cflct, 61);
}

// Serves both ordinary CQs and the control CQ, which differ here only in the dump label.
int32_t WqeCqCreate(toskiw_sc_cq* cq, uint64_t scratch, bool check_overflow, bool post, const char* label) {
    if (cq->cq_uk.cq_id > 0x1FFFFu) return TOSKIW_ERR_INVALID_CQ_ID;
    if (cq->ceq_id > 256u) return TOSKIW_ERR_INVALID_CEQ_ID;
    uint64_t q[8] = {};
    WqeCqCommon(cq, q);
    q[2] = WqeField(cq->shadow_read_threshold, 0, 18);
    // A CQ's memory is described in one of two ways: a contiguous buffer by its physical address
    // in qword 4, or a mapped one by its first PBL index in qword 6. The one not used is zero, and
    // bit 47 of the header tells the engine which applies.
    q[4] = cq->virtual_map != 0 ? 0 : cq->cq_pa;
    q[6] = cq->virtual_map != 0 ? cq->first_pm_pbl_idx : 0;
    q[7] = WqeField(cq->tph_val, 0, 8);
    q[3] |= WqeField(cq->pbl_chunk_size, 44, 2) | WqeNonZero(check_overflow, 46) | WqeFlag(cq->virtual_map, 47);
    return WqeIssue(WqeDevCqp(cq->dev), scratch, q, 0x03, label, post);
}

// The steering-tag fields shared by the STag WQEs.
uint64_t WqeStagLength(uint64_t length, uint16_t pd_id) { return WqeField(length, 0, 46) | WqeField(pd_id, 48, 15); }

// Joins two 32-bit address words into one qword, with `high` naming the index of the upper word.
// Words {0x20010DB8, 0, 0, 1} taken as 0 and 1 give 0x20010DB800000000, and taken as 2 and 3 give
// 1.
uint64_t WqeIpAddressWord(const uint32_t* words, unsigned high, unsigned low) {
    return uint64_t(words[high]) << 32 | words[low];
}

// Shared by the FPM query and commit, which differ in opcode and label. A null buffer is sent as
// address 0.
int32_t WqeFpm(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, const tosk_dma_mem* buffer, bool post,
               uint8_t wait_type, uint8_t opcode, const char* label) {
    uint64_t q[8] = {};
    q[2] = hmc_fn_id;
    q[4] = buffer != nullptr ? buffer->pa : 0;
    // wait_type 1 waits for the tail to move, 2 polls for the completion of the opcode, and any
    // other value returns right after posting.
    const WqeWait wait = wait_type == 1 ? WqeWait::kTail : wait_type == 2 ? WqeWait::kPoll : WqeWait::kNone;
    return WqeIssueTail(cqp, scratch, q, opcode, label, post, wait, 100000);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- queue pairs

int32_t toskiw_sc_qp_init(toskiw_sc_qp* qp, toskiw_qp_init_info* info) {
    // Fills the QP record from `info` and derives the encoded ring sizes. A failure part way
    // leaves the fields set so far in place, so a QP whose init failed must not be handed to the
    // builders.
    toskiw_sc_dev* dev = info->pd != nullptr ? info->pd->dev : nullptr;
    qp->dev = dev;
    qp->sq_pa = info->sq_pa;
    qp->rq_pa = info->rq_pa;
    qp->hw_host_ctx_pa = info->host_ctx_pa;
    qp->q2_pa = info->q2_pa;
    qp->shadow_area_pa = info->shadow_area_pa;
    qp->q2_buf = info->q2;
    qp->pd = info->pd;
    qp->hw_host_ctx = info->host_ctx;
    volatile uint8_t* bar0 = dev != nullptr && dev->hw != nullptr ? dev->hw->hw_addr : nullptr;
    // Without a mapped register window there is no doorbell address to form, and null is passed
    // on. Otherwise the offset depends on whether the device is the physical or a virtual
    // function. Either way the caller's `info` is modified.
    if (bar0 == nullptr) {
        info->qp_uk_init_info.wqe_alloc_reg = nullptr;
    } else {
        const uint32_t offset = dev->is_pf != 0 ? TOSKIW_QP_DOORBELL_PF : TOSKIW_QP_DOORBELL_VF;
        info->qp_uk_init_info.wqe_alloc_reg = reinterpret_cast<volatile uint32_t*>(bar0 + offset);
    }
    // Must come before the size calculations below, which read the ring size, receive queue size
    // and fragment count from qp_uk.
    const int32_t initialised = toskiw_qp_uk_init(&qp->qp_uk, &info->qp_uk_init_info);
    if (initialised != TOSKIW_OK) return initialised;
    qp->virtual_map = info->virtual_map;
    // With a virtual map, sq_pa and rq_pa hold PBLE indices instead of physical addresses, so they
    // are checked against the number of PBLE objects. If the HMC information is missing the count
    // is 0 and every index is refused, index 0 included.
    if (qp->virtual_map != 0) {
        const toskiw_hmc_info* hmc = dev != nullptr ? dev->hmc_info : nullptr;
        const uint32_t count = hmc != nullptr && hmc->hmc_obj != nullptr ? hmc->hmc_obj[TOSKIW_HMC_IW_PBLE].cnt : 0;
        if (static_cast<uint32_t>(info->sq_pa) >= count || static_cast<uint32_t>(info->rq_pa) >= count) {
            return TOSKIW_ERR_INVALID_PBLE_INDEX;
        }
    }
    qp->stream_handle = 0xFFFFFFFFu;
    // An unset type of 0 is replaced by 1, so the header's type field is not left at zero by
    // default.
    qp->qp_type = info->type != 0 ? info->type : 1;
    qp->hw_sq_size = toskiw_encode_size(qp->qp_uk.sq_ring.size, 0);
    toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: hw_sq_size[%04d] sq_ring.size[%04d]\n", __func__,
                       qp->hw_sq_size, qp->qp_uk.sq_ring.size);
    uint32_t wqe_size = 0;
    const int32_t sized = toskiw_rq_wqe_size_for_fragments(qp->qp_uk.max_rq_frag_cnt, &wqe_size);
    if (sized != TOSKIW_OK) return sized;
    // The receive queue is sized for the engine in 32-byte units rather than in WQEs. With rq_size
    // 128 and a WQE size of 64, the value encoded is 128 * 2 = 256.
    qp->hw_rq_size = toskiw_encode_size(qp->qp_uk.rq_size * (wqe_size / 32), 0);
    toskiw_debug_print(dev, TOSKIW_DEBUG_CATEGORY, "%s: hw_rq_size[%04d] qp_uk.rq_size[%04d] wqe_size[%04d]\n",
                       __func__, qp->hw_rq_size, qp->qp_uk.rq_size, wqe_size);
    qp->sq_tph_val = info->sq_tph_val;
    qp->rq_tph_val = info->rq_tph_val;
    qp->sq_tph_en = info->sq_tph_en;
    qp->rq_tph_en = info->rq_tph_en;
    qp->rcv_tph_en = info->rcv_tph_en;
    qp->xmit_tph_en = info->xmit_tph_en;
    if (dev != nullptr) {
        qp->qs_handle = dev->qs_handle;
        qp->exception_lan_queue = dev->exception_lan_queue;
    }
    return TOSKIW_OK;
}

int32_t toskiw_sc_qp_create(toskiw_sc_qp* qp, toskiw_create_qp_info* info, uint64_t scratch, bool post) {
    const uint32_t id = qp->qp_uk.qp_id;
    // The id is ORed into the header unmasked, so this upper limit is what keeps it inside bits
    // 0-17. Id 0 is refused as well.
    if (id < 1 || id > 0x3FFFFu) return TOSKIW_ERR_INVALID_QP_ID;
    uint64_t q[8] = {};
    q[2] = qp->hw_host_ctx_pa;
    q[5] = qp->shadow_area_pa;
    // next_state sits in bits 60-62, directly below the valid bit. The three-bit mask keeps a
    // larger value from reaching bit 63.
    q[3] = id | WqeNonZero(info->flag_a, 42) | WqeFlag(info->flag_b, 43) | WqeFlag(qp->virtual_map, 45) |
           WqeFlag(info->flag_c, 47) | WqeField(qp->qp_type, 48, 2) | WqeFlag(info->flag_d, 53) |
           WqeFlag(info->flag_e, 59) | WqeField(info->next_state, 60, 3);
    return WqeIssue(WqeQpCqp(qp), scratch, q, 0x00, "QP_CREATE WQE", post);
}

int32_t toskiw_sc_qp_modify(toskiw_sc_qp* qp, toskiw_modify_qp_info* info, uint64_t scratch, bool post) {
    // The flags in the array do not follow the order of the header bits: f[9] goes to bit 44 while
    // f[4] goes to bit 59. Change the index and the bit together when adding one.
    const uint8_t* f = info->flag;
    uint64_t q[8] = {};
    q[1] = WqeField(info->value_v, 32, 14) | WqeField(info->value_l, 48, 4);
    q[2] = qp->hw_host_ctx_pa;
    q[5] = qp->shadow_area_pa;
    q[3] = qp->qp_uk.qp_id | WqeFlag(f[0], 42) | WqeFlag(f[1], 43) | WqeFlag(f[9], 44) |
           WqeFlag(qp->virtual_map, 45) | WqeFlag(f[11], 46) | WqeFlag(f[2], 47) | WqeField(qp->qp_type, 48, 2) |
           WqeFlag(f[10], 52) | WqeFlag(f[3], 53) | WqeFlag(f[6], 55) | WqeFlag(f[5], 58) | WqeFlag(f[4], 59) |
           WqeField(info->next_state, 60, 3);
    // These two flags are honoured only when the requested state is 5; for other states they are
    // dropped without an error. Unlike the flags above, any non-zero value sets them.
    if (info->next_state == 5) q[3] |= WqeNonZero(f[7], 57) | WqeNonZero(f[8], 56);
    return WqeIssue(WqeQpCqp(qp), scratch, q, 0x01, "QP_MODIFY WQE", post);
}

int32_t toskiw_sc_qp_destroy(toskiw_sc_qp* qp, uint64_t scratch, bool flag_g, bool flag_h, bool post) {
    uint64_t q[8] = {};
    q[2] = qp->hw_host_ctx_pa;
    q[5] = qp->shadow_area_pa;
    q[3] = qp->qp_uk.qp_id | WqeField(qp->qp_type, 48, 2) | WqeNonZero(flag_h, 54) | WqeNonZero(flag_g, 55);
    return WqeIssue(WqeQpCqp(qp), scratch, q, 0x02, "QP_DESTROY WQE", post);
}

// A queue already flushed is not flushed again; with nothing left to flush
// no WQE is taken.
int32_t toskiw_sc_qp_flush_wqes(toskiw_sc_qp* qp, toskiw_qp_flush_info* info, uint64_t scratch, bool post) {
    // The QP record remembers which queues have been flushed. If both are requested but flush_sq
    // is already set, only the receive side goes out: bit 62 is set, bit 61 stays clear, and qword
    // 2 carries only the receive codes.
    const bool flush_sq = info->sq != 0 && qp->flush_sq == 0;
    const bool flush_rq = info->rq != 0 && qp->flush_rq == 0;
    if (flush_sq) qp->flush_sq = 1;
    if (flush_rq) qp->flush_rq = 1;
    if (!flush_sq && !flush_rq) return TOSKIW_OK;
    uint64_t q[8] = {};
    if (info->generate_ae != 0) q[1] = WqeField(info->ae_code, 0, 16) | WqeField(info->ae_source, 16, 4);
    if (info->use_codes != 0) {
        // Receive codes fill the lower half of qword 2 and send codes the upper half, each with
        // the minor code below the major one. Codes for a queue not being flushed by this request
        // are left at zero.
        if (flush_rq) q[2] |= WqeField(info->rq_minor_code, 0, 16) | WqeField(info->rq_major_code, 16, 16);
        if (flush_sq) q[2] |= WqeField(info->sq_minor_code, 32, 16) | WqeField(info->sq_major_code, 48, 16);
    }
    q[3] = qp->qp_uk.qp_id | WqeFlag(info->generate_ae, 59) | WqeFlag(info->use_codes, 60) |
           WqeNonZero(flush_sq, 61) | WqeNonZero(flush_rq, 62);
    return WqeIssue(WqeQpCqp(qp), scratch, q, 0x22, "QP_FLUSH WQE", post);
}

// Names the QP by id instead of by record, so the caller supplies the id, the type and the
// physical address of the buffer. The type field is four bits wide here, against two in create,
// modify and destroy.
int32_t toskiw_sc_qp_upload_context(toskiw_sc_dev* dev, toskiw_upload_context_info* info, uint64_t scratch,
                                    bool post) {
    uint64_t q[8] = {};
    q[2] = info->buf_pa;
    q[3] = WqeField(info->qp_id, 0, 18) | WqeField(info->qp_type, 48, 4) | WqeFlag(info->flag_q, 61) |
           WqeFlag(info->flag_p, 62);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x13, "QP_UPLOAD_CTX WQE", post);
}

int32_t toskiw_sc_suspend_qp(toskiw_sc_cqp* cqp, toskiw_sc_qp* qp, uint64_t scratch) {
    uint64_t q[8] = {};
    q[3] = WqeField(qp->qp_uk.qp_id, 0, 18);
    return WqeIssue(cqp, scratch, q, 0x29, "SUSPEND_QP WQE", true);
}

// Suspend and resume take the CQP from the caller and always post. Resume additionally sends the
// QP's qs_handle, which qp_init copied from the device.
int32_t toskiw_sc_resume_qp(toskiw_sc_cqp* cqp, toskiw_sc_qp* qp, uint64_t scratch) {
    uint64_t q[8] = {};
    q[2] = WqeField(qp->qs_handle, 0, 16);
    q[3] = WqeField(qp->qp_uk.qp_id, 0, 18);
    return WqeIssue(cqp, scratch, q, 0x2A, "RESUME_QP WQE", true);
}

// ---------------------------------------------------------------- completion queues

int32_t toskiw_sc_cq_init(toskiw_sc_cq* cq, toskiw_cq_init_info* info) {
    // Checked before the CQ record is touched, so a bad PBL index leaves it unchanged. As in
    // qp_init, missing HMC information counts as zero entries and refuses every index.
    if (info->virtual_map != 0) {
        const toskiw_hmc_info* hmc = info->dev != nullptr ? info->dev->hmc_info : nullptr;
        const uint32_t count = hmc != nullptr && hmc->hmc_obj != nullptr ? hmc->hmc_obj[TOSKIW_HMC_IW_PBLE].cnt : 0;
        if (info->first_pm_pbl_idx >= count) return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    cq->cq_pa = info->cq_base_pa;
    cq->dev = info->dev;
    cq->ceq_id = info->ceq_id;
    volatile uint8_t* bar0 = info->dev != nullptr && info->dev->hw != nullptr ? info->dev->hw->hw_addr : nullptr;
    if (bar0 == nullptr) {
        info->cq_uk_init_info.cqe_alloc_reg = nullptr;
    } else {
        const uint32_t offset = info->dev->is_pf != 0 ? TOSKIW_CQ_ARM_PF : TOSKIW_CQ_ARM_VF;
        info->cq_uk_init_info.cqe_alloc_reg = reinterpret_cast<volatile uint32_t*>(bar0 + offset);
    }
    // The CQE doorbell address must already be in cq_uk_init_info by this point. If this call
    // fails, only cq_pa, dev and ceq_id have been written to the record.
    const int32_t initialised = toskiw_cq_uk_init(&cq->cq_uk, &info->cq_uk_init_info);
    if (initialised != TOSKIW_OK) return initialised;
    cq->virtual_map = info->virtual_map;
    cq->pbl_chunk_size = info->pbl_chunk_size;
    cq->ceqe_mask = info->ceqe_mask;
    cq->cq_type = info->type != 0 ? info->type : 1;
    cq->shadow_area_pa = info->shadow_area_pa;
    cq->shadow_read_threshold = info->shadow_read_threshold;
    cq->ceq_id_valid = info->ceq_id_valid;
    cq->tph_en = info->tph_en;
    cq->tph_val = info->tph_val;
    cq->first_pm_pbl_idx = info->first_pm_pbl_idx;
    return TOSKIW_OK;
}

int32_t toskiw_sc_cq_create(toskiw_sc_cq* cq, uint64_t scratch, bool check_overflow, bool post) {
    return WqeCqCreate(cq, scratch, check_overflow, post, "CQ_CREATE WQE");
}

// Sends the PBL index for a mapped CQ but no physical address, so qword 4 stays zero. Once the WQE
// is issued the handle is released even if `post` is false; when issuing fails the handle is kept,
// as the CQ is still in use.
int32_t toskiw_sc_cq_destroy(toskiw_sc_cq* cq, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    WqeCqCommon(cq, q);
    q[6] = cq->virtual_map != 0 ? cq->first_pm_pbl_idx : 0;
    q[3] |= WqeField(cq->pbl_chunk_size, 44, 2) | WqeFlag(cq->virtual_map, 47);
    const int32_t issued = WqeIssue(WqeDevCqp(cq->dev), scratch, q, 0x05, "CQ_DESTROY WQE", post);
    // Entries still naming the CQ after this find nothing.
    if (issued == TOSKIW_OK) {
        toskiw_handle_release(cq->handle);
        cq->handle = 0;
    }
    return issued;
}

// The control CQ carries its completions from here on, so SD programming
// goes through the control CQ's completion.
int32_t toskiw_sc_ccq_create(toskiw_sc_cq* ccq, uint64_t scratch, bool check_overflow, bool post) {
    const int32_t issued = WqeCqCreate(ccq, scratch, check_overflow, post, "CCQ_CREATE WQE");
    if (issued != TOSKIW_OK) return issued;
    // Past the check above, dev and its CQP are known to be present, because WqeIssue refuses a
    // null CQP. The switch of process_cqp_sds below waits for ccq_create_done when posted; with
    // `post` false it takes effect at once.
    if (post) {
        const int32_t done = ccq->dev->iw_ccq_ops->ccq_create_done(ccq);
        if (done != TOSKIW_OK) return done;
    }
    ccq->dev->cqp->process_cqp_sds = toskiw_cqp_sds_cmd;
    return TOSKIW_OK;
}

int32_t toskiw_sc_ccq_destroy(toskiw_sc_cq* ccq, uint64_t scratch, bool post) {
    toskiw_sc_cqp* cqp = WqeDevCqp(ccq->dev);
    uint64_t q[8] = {};
    WqeCqCommon(ccq, q);
    // Waits on the tail register instead of polling for the completion of the opcode. The handle
    // is released only if that wait succeeds too, so an error here leaves the CQ registered.
    const int32_t issued = WqeIssueTail(cqp, scratch, q, 0x05, "CCQ_DESTROY WQE", post, WqeWait::kTail, 1000);
    // As for any CQ: its handle names nothing once it is gone, and its
    // memory may be freed and reused.
    if (issued == TOSKIW_OK) {
        toskiw_handle_release(ccq->handle);
        ccq->handle = 0;
    }
    return issued;
}

// The CQ record takes the new values once the WQE is taken, and the WQE is
// written from the record.
int32_t toskiw_sc_cq_modify(toskiw_sc_cq* cq, toskiw_modify_cq_info* info, uint64_t scratch, bool post) {
    if (info->ceq_valid != 0 && info->new_ceq_id > 256u) return TOSKIW_ERR_INVALID_CEQ_ID;
    if (info->cq_resize != 0 && info->virtual_map != 0) {
        const toskiw_hmc_info* hmc = cq->dev != nullptr ? cq->dev->hmc_info : nullptr;
        const uint32_t count = hmc != nullptr && hmc->hmc_obj != nullptr ? hmc->hmc_obj[TOSKIW_HMC_IW_PBLE].cnt : 0;
        if (info->first_pm_pbl_idx >= count) return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    // Takes its slot directly instead of through WqeIssue: the record may change only after a slot
    // is certain, yet the WQE has to be built from the changed record. A missing CQP or a full
    // ring therefore leaves the CQ as it was.
    toskiw_sc_cqp* cqp = WqeDevCqp(cq->dev);
    if (cqp == nullptr) return TOSKIW_ERR_BAD_PTR;
    uint64_t* wqe = toskiw_sc_cqp_get_next_send_wqe(cqp, scratch);
    if (wqe == nullptr) return TOSKIW_ERR_RING_FULL;
    cq->cq_pa = info->cq_pa;
    cq->first_pm_pbl_idx = info->first_pm_pbl_idx;
    // Size, mapping and chunk size change only on a resize; otherwise the WQE repeats the record's
    // current values.
    if (info->cq_resize != 0) {
        cq->cq_uk.cq_size = info->cq_size;
        cq->virtual_map = info->virtual_map;
        cq->pbl_chunk_size = info->pbl_chunk_size;
    }
    if (info->ceq_change != 0) {
        cq->ceq_id = info->new_ceq_id;
        cq->ceq_id_valid = 1;
    }
    // A CQ without a virtual map keeps no PBL index, so a value passed in `info` does not linger
    // in the record for a later request to pick up.
    if (cq->virtual_map == 0) cq->first_pm_pbl_idx = 0;
    if (info->check_overflow_change != 0) cq->check_overflow = info->check_overflow;
    uint64_t q[8] = {};
    WqeCqCommon(cq, q);
    // The threshold comes from `info` and is not stored, so the record's shadow_read_threshold
    // keeps its earlier value.
    q[2] = WqeField(info->shadow_read_threshold, 0, 18);
    q[4] = cq->virtual_map != 0 ? 0 : cq->cq_pa;
    q[6] = cq->virtual_map != 0 ? cq->first_pm_pbl_idx : 0;
    q[7] = WqeField(cq->tph_val, 0, 8);
    q[3] |= WqeFlag(info->cq_resize, 43) | (cq->virtual_map != 0 ? WqeField(cq->pbl_chunk_size, 44, 2) : 0) |
            WqeFlag(cq->check_overflow, 46) | WqeFlag(cq->virtual_map, 47) | WqeField(0x04, 32, 6) |
            WqeFlag(cqp->polarity, 63);
    for (uint32_t i = 0; i < 8; ++i) {
        if (i != 3) toskiw_write_qword(wqe, 8 * i, q[i]);
    }
    // Same order as in WqeIssue: the other seven qwords are in place before the header with the
    // valid bit is written. Moving this into the loop would let the engine see a half-written
    // request.
    toskiw_write_qword(wqe, 24, q[3]);
    toskiw_dump_buffer(cqp->dev, TOSKIW_DEBUG_WQE, "CQ_MODIFY WQE", wqe, 64);
    if (post) toskiw_sc_cqp_post_sq(cqp);
    return TOSKIW_OK;
}

// ---------------------------------------------------------------- event queues

int32_t toskiw_sc_ceq_create(toskiw_sc_ceq* ceq, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[2] = ceq->elem_cnt;
    q[4] = ceq->virtual_map != 0 ? 0 : ceq->ceq_elem_pa;
    q[6] = ceq->virtual_map != 0 ? ceq->first_pm_pbl_idx : 0;
    q[7] = WqeField(ceq->tph_val, 0, 8);
    q[3] = ceq->ceq_id | WqeField(ceq->pbl_chunk_size, 44, 2) | WqeFlag(ceq->virtual_map, 47) |
           WqeFlag(ceq->tph_en, 60);
    return WqeIssue(WqeDevCqp(ceq->dev), scratch, q, 0x16, "CEQ_CREATE WQE", post);
}

// Always posts, because the completion routine called next waits for a request that has to have
// reached the engine.
int32_t toskiw_sc_cceq_create(toskiw_sc_ceq* ceq, uint64_t scratch) {
    const int32_t issued = toskiw_sc_ceq_create(ceq, scratch, true);
    if (issued != TOSKIW_OK) return issued;
    return ceq->dev->iw_ceq_ops->cceq_create_done(ceq);
}

// Unlike create, destroy sends no element address, even for a contiguous queue; the id, size and
// mapping fields are what it carries. The AEQ pair follows the same pattern, but its header has no
// queue id.
int32_t toskiw_sc_ceq_destroy(toskiw_sc_ceq* ceq, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[2] = ceq->elem_cnt;
    q[6] = ceq->first_pm_pbl_idx;
    q[3] = ceq->ceq_id | WqeField(ceq->pbl_chunk_size, 44, 2) | WqeFlag(ceq->virtual_map, 47) |
           WqeFlag(ceq->tph_en, 60);
    return WqeIssue(WqeDevCqp(ceq->dev), scratch, q, 0x18, "CEQ_DESTROY WQE", post);
}

int32_t toskiw_sc_aeq_create(toskiw_sc_aeq* aeq, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[2] = aeq->elem_cnt;
    q[4] = aeq->virtual_map != 0 ? 0 : aeq->aeq_elem_pa;
    q[6] = aeq->virtual_map != 0 ? aeq->first_pm_pbl_idx : 0;
    q[3] = WqeField(aeq->pbl_chunk_size, 44, 2) | WqeFlag(aeq->virtual_map, 47);
    return WqeIssue(WqeDevCqp(aeq->dev), scratch, q, 0x19, "AEQ_CREATE WQE", post);
}

int32_t toskiw_sc_aeq_destroy(toskiw_sc_aeq* aeq, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[2] = aeq->elem_cnt;
    q[6] = aeq->first_pm_pbl_idx;
    q[3] = WqeField(aeq->pbl_chunk_size, 44, 2) | WqeFlag(aeq->virtual_map, 47);
    return WqeIssue(WqeDevCqp(aeq->dev), scratch, q, 0x1B, "AEQ_DESTROY WQE", post);
}

// ---------------------------------------------------------------- steering tags

int32_t toskiw_sc_alloc_stag(toskiw_sc_dev* dev, toskiw_allocate_stag_info* info, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    // Length takes bits 0-45 and the protection domain bits 48-62 of the same qword, so a length
    // of 2^46 or more loses its upper bits.
    q[1] = WqeStagLength(info->total_len, info->pd_id);
    // Only the index is sent, in bits 8-31; the low eight bits, where registration places the key,
    // stay zero.
    q[2] = WqeField(info->stag_idx, 8, 24);
    q[5] = WqeField(info->hmc_fn_id, 0, 6);
    q[3] = kWqeOne << 43 | WqeField(info->chunk_size, 44, 2) | WqeFlag(info->flag_j, 46) |
           WqeField(info->access_rights, 48, 5) | WqeFlag(info->flag_k, 53) | WqeFlag(info->flag_m, 60) |
           WqeFlag(info->flag_n, 61);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x09, "ALLOC_STAG WQE", post);
}

int32_t toskiw_sc_mr_reg_non_shared(toskiw_sc_dev* dev, toskiw_reg_ns_stag_info* info, uint64_t scratch,
                                    bool post) {
    // A chunk size of 0 means the region is given by one physical address, so there is no PBL
    // index to check. Any other value selects the PBL index, which must lie below the PBLE count.
    if (info->chunk_size != 0) {
        const toskiw_hmc_info* hmc = dev != nullptr ? dev->hmc_info : nullptr;
        const uint32_t count = hmc != nullptr && hmc->hmc_obj != nullptr ? hmc->hmc_obj[TOSKIW_HMC_IW_PBLE].cnt : 0;
        if (info->first_pm_pbl_index >= count) return TOSKIW_ERR_INVALID_PBLE_INDEX;
    }
    uint64_t q[8] = {};
    q[0] = info->addr_type == 1 ? uint64_t(info->fbo) : info->va;
    q[1] = WqeStagLength(info->total_len, info->pd_id);
    // Index and key together form a 32-bit tag: index 0x123 with key 0x45 gives 0x12345.
    q[2] = WqeField(info->stag_key, 0, 8) | WqeField(info->stag_idx, 8, 24);
    if (info->chunk_size == 0) {
        q[4] = info->reg_addr_pa;
    } else {
        q[6] = info->first_pm_pbl_index;
    }
    q[5] = WqeField(info->hmc_fn_id, 0, 8);
    q[3] = kWqeOne << 43 | WqeField(info->chunk_size, 44, 2) | WqeFlag(info->flag_j, 46) |
           WqeField(info->access_rights, 48, 5) | WqeNonZero(info->access_rights & 0xCu, 53) |
           WqeNonZero(info->addr_type == 1, 59) | WqeFlag(info->flag_m, 60) | WqeFlag(info->flag_n, 61);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x0A, "MR_REG_NS WQE", post);
}

int32_t toskiw_sc_mr_reg_shared(toskiw_sc_dev* dev, toskiw_register_shared_stag* info, uint64_t scratch,
                                bool post) {
    uint64_t q[8] = {};
    // Address type 1 sends the full address; any other type sends only the offset within a
    // 4096-byte page, so 0x12345678 becomes 0x678.
    q[0] = info->addr_type == 1 ? info->va : info->va & 0xFFFu;
    q[1] = WqeField(info->pd_id, 48, 15);
    // The new tag refers to its parent by index in bits 32-55. The request has no length or page
    // list of its own.
    q[2] = WqeField(info->new_stag_key, 0, 8) | WqeField(info->new_stag_idx, 8, 24) |
           WqeField(info->parent_stag_idx, 32, 24);
    // Bit 53 is set when either bit 2 or bit 3 of the access rights is present. WqeNonZero is
    // needed because rights of 0x4 have a clear lowest bit, which WqeFlag would read as not set.
    q[3] = kWqeOne << 43 | WqeField(info->access_rights, 48, 5) | WqeNonZero(info->access_rights & 0xCu, 53) |
           WqeNonZero(info->addr_type == 1, 59);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x0C, "MR_REG_SHARED WQE", post);
}

int32_t toskiw_sc_dealloc_stag(toskiw_sc_dev* dev, toskiw_dealloc_stag_info* info, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[1] = WqeField(info->pd_id, 48, 15);
    q[2] = WqeField(info->stag_idx, 8, 24);
    q[3] = WqeFlag(info->flag, 43);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x0D, "DEALLOC_STAG WQE", post);
}

int32_t toskiw_sc_query_stag(toskiw_sc_dev* dev, uint64_t scratch, uint32_t stag_index, bool post) {
    uint64_t q[8] = {};
    q[2] = WqeField(stag_index, 8, 24);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x0B, "QUERY_STAG WQE", post);
}

// Uses the same opcode, 0x09, as toskiw_sc_alloc_stag. That builder always sets header bit 43 and
// this one leaves it clear, so the bit must not be added here.
int32_t toskiw_sc_mw_alloc(toskiw_sc_dev* dev, uint64_t scratch, uint32_t stag_index, uint16_t pd_id, bool post) {
    uint64_t q[8] = {};
    q[1] = WqeField(pd_id, 48, 15);
    q[2] = WqeField(stag_index, 8, 24);
    return WqeIssue(WqeDevCqp(dev), scratch, q, 0x09, "MW_ALLOC WQE", post);
}

// ---------------------------------------------------------------- tables

int32_t toskiw_sc_add_arp_cache_entry(toskiw_sc_cqp* cqp, toskiw_add_arp_cache_entry_info* info, uint64_t scratch,
                                      bool post) {
    if (info->arp_index > 4095) return TOSKIW_ERR_INVALID_ARP_INDEX;
    uint64_t q[8] = {};
    q[1] = info->value;
    q[2] = WqeMac(info->mac_addr);
    // Add, delete and query share opcode 0x0F and are told apart by the header: add sets bit 42,
    // query sets bit 44, and delete sets neither. The index limit of 4095 keeps the unmasked index
    // within bits 0-11.
    q[3] = info->arp_index | kWqeOne << 42 | WqeFlag(info->flag_p, 43);
    return WqeIssue(cqp, scratch, q, 0x0F, "ARP_CACHE_ENTRY WQE", post);
}

int32_t toskiw_sc_del_arp_cache_entry(toskiw_sc_cqp* cqp, uint64_t scratch, uint16_t arp_index, bool post) {
    if (arp_index > 4095) return TOSKIW_ERR_INVALID_ARP_INDEX;
    uint64_t q[8] = {};
    q[3] = arp_index;
    return WqeIssue(cqp, scratch, q, 0x0F, "ARP_CACHE_DEL_ENTRY WQE", post);
}

int32_t toskiw_sc_query_arp_cache_entry(toskiw_sc_cqp* cqp, uint64_t scratch, uint16_t arp_index, bool post) {
    if (arp_index > 4095) return TOSKIW_ERR_INVALID_ARP_INDEX;
    uint64_t q[8] = {};
    q[3] = arp_index | kWqeOne << 44;
    return WqeIssue(cqp, scratch, q, 0x0F, "QUERY_ARP_CACHE_ENTRY WQE", post);
}

// One opcode covers both directions, and bit 62 carries info->add. Only the lowest bit of that
// field counts.
int32_t toskiw_sc_manage_apbvt_entry(toskiw_sc_cqp* cqp, toskiw_apbvt_info* info, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[2] = info->port;
    q[3] = WqeFlag(info->add, 62);
    return WqeIssue(cqp, scratch, q, 0x23, "MANAGE_APBVT WQE", post);
}

int32_t toskiw_sc_manage_qhash_table_entry(toskiw_sc_cqp* cqp, toskiw_qhash_table_info* info, uint64_t scratch,
                                           bool post) {
    // Only manage value 1 sends the second port and address; for other values those fields stay
    // zero. The cqp must not be null here, since its device is read while the WQE is being put
    // together.
    const bool both = info->manage == 1;
    uint64_t q[8] = {};
    q[0] = WqeMac(info->mac_addr);
    q[1] = WqeField(info->first_port, 0, 16) | (both ? WqeField(info->second_port, 16, 16) : 0) |
           WqeField(info->qp_num, 32, 18);
    q[2] = WqeField(cqp->dev != nullptr ? cqp->dev->qs_handle : 0, 0, 10) |
           (info->vlan_valid != 0 ? WqeField(info->vlan_id, 32, 12) : 0);
    // An IPv4 address uses only the low half of qword 6, or of qword 4 for the second address. An
    // IPv6 address spans two qwords, with its first two words in the higher-numbered one.
    if (info->ipv4_valid != 0) {
        q[6] = info->first_addr[0];
        if (both) q[4] = info->second_addr[0];
    } else {
        q[7] = WqeIpAddressWord(info->first_addr, 0, 1);
        q[6] = WqeIpAddressWord(info->first_addr, 2, 3);
        if (both) {
            q[5] = WqeIpAddressWord(info->second_addr, 0, 1);
            q[4] = WqeIpAddressWord(info->second_addr, 2, 3);
        }
    }
    q[3] = WqeField(info->manage, 42, 3) | WqeFlag(info->vlan_valid, 59) | WqeFlag(info->ipv4_valid, 60) |
           WqeField(info->entry_type, 61, 2);
    return WqeIssue(cqp, scratch, q, 0x25, "MANAGE_QHASH WQE", post);
}

int32_t toskiw_sc_alloc_local_mac_ipaddr_entry(toskiw_sc_cqp* cqp, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    return WqeIssue(cqp, scratch, q, 0x14, "ALLOCATE_LOCAL_MAC_IPADDR WQE", post);
}

int32_t toskiw_sc_add_local_mac_ipaddr_entry(toskiw_sc_cqp* cqp, toskiw_local_mac_ipaddr_entry_info* info,
                                             uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    q[4] = WqeMac(info->mac_addr);
    q[3] = WqeField(info->entry_idx, 0, 6);
    return WqeIssue(cqp, scratch, q, 0x0E, "ADD_LOCAL_MAC_IPADDR WQE", post);
}

int32_t toskiw_sc_del_local_mac_ipaddr_entry(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t entry_index, uint8_t flag,
                                             bool post) {
    uint64_t q[8] = {};
    // Shares opcode 0x0E with the add request; the fixed bit 62 marks it as a delete. The entry
    // index is cut to six bits, so only 0-63 can be named.
    q[3] = WqeField(entry_index, 0, 6) | WqeFlag(flag, 61) | kWqeOne << 62;
    return WqeIssue(cqp, scratch, q, 0x0E, "DEL_LOCAL_MAC_IPADDR WQE", post);
}

// Carries nothing but the opcode and the valid bit, yet uses a ring slot like any other request
// and can fail with a full ring.
int32_t toskiw_sc_cqp_nop(toskiw_sc_cqp* cqp, uint64_t scratch, bool post) {
    uint64_t q[8] = {};
    return WqeIssue(cqp, scratch, q, 0x24, "NOP WQE", post);
}

int32_t toskiw_sc_manage_push_page(toskiw_sc_cqp* cqp, toskiw_manage_push_page_info* info, uint64_t scratch,
                                   bool post) {
    if (info->push_idx > 4095) return TOSKIW_ERR_INVALID_PUSH_PAGE_INDEX;
    uint64_t q[8] = {};
    q[2] = info->value;
    q[3] = WqeField(info->push_idx, 0, 10) | WqeFlag(info->flag_f, 62);
    return WqeIssue(cqp, scratch, q, 0x11, "MANAGE_PUSH_PAGES WQE", post);
}

// ---------------------------------------------------------------- functions and FPM

int32_t toskiw_sc_manage_hmc_pm_func_table(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t vf_index, bool flag_f,
                                           bool post) {
    // The seven-bit field could hold 127, but the highest index accepted is 126.
    if (vf_index > 126) return TOSKIW_ERR_INVALID_VF_ID;
    uint64_t q[8] = {};
    q[3] = WqeField(vf_index, 0, 7) | WqeNonZero(flag_f, 62);
    return WqeIssue(cqp, scratch, q, TOSKIW_CQP_OP_MANAGE_HMC_PM_FUNC_TABLE, "MANAGE_HMC_PM_FUNC_TABLE WQE", post);
}

int32_t toskiw_sc_query_fpm_values(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, tosk_dma_mem* buffer,
                                   bool post, uint8_t wait_type) {
    return WqeFpm(cqp, scratch, hmc_fn_id, buffer, post, wait_type, TOSKIW_CQP_OP_QUERY_FPM_VALUES,
                  "QUERY_FPM WQE");
}

int32_t toskiw_sc_commit_fpm_values(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, tosk_dma_mem* buffer,
                                    bool post, uint8_t wait_type) {
    return WqeFpm(cqp, scratch, hmc_fn_id, buffer, post, wait_type, TOSKIW_CQP_OP_COMMIT_FPM_VALUES,
                  "COMMIT_FPM_VALUES WQE");
}

int32_t toskiw_sc_static_hmc_pages_allocated(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t hmc_fn_id, bool post,
                                             bool poll_registers) {
    uint64_t q[8] = {};
    q[2] = WqeField(hmc_fn_id, 0, 6);
    // The caller chooses between watching the tail register and polling for the completion. The
    // limit of 1000 applies only to the register path, and neither wait happens when `post` is
    // false.
    return WqeIssueTail(cqp, scratch, q, TOSKIW_CQP_OP_STATIC_HMC_PAGES, "SHMC_PAGES_ALLOCATED WQE", post,
                        poll_registers ? WqeWait::kTail : WqeWait::kPoll, 1000);
}

int32_t toskiw_sc_set_hmc_resource_profile(toskiw_sc_cqp* cqp, uint64_t scratch, uint8_t profile, uint8_t vf_count,
                                           bool post, bool poll_registers) {
    uint64_t q[8] = {};
    q[2] = WqeField(profile, 0, 3) | WqeField(vf_count, 32, 6);
    // The null label is what makes WqeIssue skip the dump. The tail limit is 1000000 here, a
    // thousand times that of the static pages request above.
    return WqeIssueTail(cqp, scratch, q, TOSKIW_CQP_OP_RESOURCE_PROFILE, nullptr, post,
                        poll_registers ? WqeWait::kTail : WqeWait::kPoll, 1000000);
}

}  // extern "C"
