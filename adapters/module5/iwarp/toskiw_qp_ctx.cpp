// The queue pair's host context (248 bytes the engine reads when the QP is
// created or modified) and the three WQEs written on the QP's own send
// queue: the LSMM sends, the RTR and the fast register.

#include <initializer_list>

#include "iwarp/toskiw_prototype.h"

namespace {

// 31 qwords of 8 bytes make up the whole context. The constant sizes both the value array and the
// write flags, so an index used in one is valid in the other.
constexpr uint32_t kQpCtxQwords = 31;

// Masks the value to its width before shifting, so an oversized value loses its upper bits instead
// of spilling into the neighbouring field: QpCtxField(0x1F, 8, 4) gives 0xF00. The width must stay
// below 64, because a shift by 64 is undefined.
uint64_t QpCtxField(uint64_t value, unsigned lsb, unsigned width) {
    return (value & ((uint64_t(1) << width) - 1)) << lsb;
}

// Only the lowest bit counts, so a flag must arrive as 0 or 1; a flag byte of 2 would give 0.
uint64_t QpCtxBit(uint64_t value, unsigned bit) { return (value & 1u) << bit; }

// The high half is widened before the shift, so no bits are lost: QpCtxPair(1, 2) gives
// 0x0000000200000001.
uint64_t QpCtxPair(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

// The first 32-byte element of the send queue, written header last.
int32_t QpCtxFirstElement(toskiw_sc_qp* qp, const uint64_t (&q)[4], const char* label) {
    // The element is written at the base of the send queue; the software ring is neither consulted
    // nor advanced here.
    uint64_t* wqe = qp->qp_uk.sq_base;
    if (wqe == nullptr) return TOSKIW_ERR_BAD_PTR;
    for (uint32_t i = 0; i < 3; ++i) toskiw_write_qword(wqe, 8 * i, q[i]);
    // Bit 63 takes the QP's current polarity. It is merged here, so callers build q[3] without it.
    toskiw_write_qword(wqe, 24, q[3] | QpCtxBit(qp->qp_uk.swqe_polarity, 63));
    toskiw_dump_buffer(qp->dev, TOSKIW_DEBUG_WQE, label, wqe, 32);
    return TOSKIW_OK;
}

}  // namespace

extern "C" {

// Qwords 0-3, 7, 17, 21 and 22 are always written, the TCP qwords only with
// the TCP record and the iWARP qwords only with the iWARP record; the rest
// stay as they are. The completion context the engine returns is the QP's
// handle, so what comes back is looked up, never dereferenced.
int32_t toskiw_sc_qp_host_ctx(toskiw_sc_qp* qp, uint64_t* host_ctx, toskiw_qp_host_ctx_info* info) {
    // A record counts only when its flag is set and its pointer is not null; a set flag with a
    // null pointer is treated as no record.
    const toskiw_qp_tcp_params* t = info->tcp_info_valid != 0 ? info->tcp_info : nullptr;
    const toskiw_qp_iwarp_params* w = info->iwarp_info_valid != 0 ? info->iwarp_info : nullptr;
    // Starting from zero lets several sources OR their fields into one qword. In qwords 0, 3 and
    // 7, which are written in every case, the fields of an absent record therefore go out as zero.
    uint64_t q[kQpCtxQwords] = {};
    bool write[kQpCtxQwords] = {};
    for (uint32_t i : {0u, 1u, 2u, 3u, 7u, 17u, 21u, 22u}) write[i] = true;
    q[0] = QpCtxField(qp->qp_uk.rq_wqe_size, 8, 2) | QpCtxBit(qp->rcv_tph_en, 28) | QpCtxBit(qp->xmit_tph_en, 29) |
           QpCtxBit(qp->rq_tph_en, 30) | QpCtxBit(qp->sq_tph_en, 31) | QpCtxField(info->push_idx, 32, 10) |
           QpCtxBit(info->push_mode_en, 47);
    q[1] = qp->sq_pa;
    q[2] = qp->rq_pa;
    q[3] = QpCtxField(qp->hw_rq_size, 8, 4) | QpCtxField(qp->hw_sq_size, 12, 4);
    q[17] = QpCtxField(info->send_cq_num, 0, 17) | QpCtxField(info->rcv_cq_num, 32, 17);
    q[21] = qp->qp_uk.handle;
    q[22] = QpCtxField(qp->sq_tph_val, 0, 8) | QpCtxField(qp->rq_tph_val, 8, 8) | QpCtxField(qp->qs_handle, 16, 10) |
            QpCtxField(qp->exception_lan_queue, 32, 12);
    if (t != nullptr) {
        // ORed in, because qword 0 already holds the QP's own size, TPH and push fields.
        q[0] |= QpCtxBit(t->t0, 3) | QpCtxBit(t->t1, 4) | QpCtxBit(t->t2, 5) | QpCtxBit(t->t3, 7) |
                QpCtxField(t->t4, 12, 2) | QpCtxBit(t->t5, 15) | QpCtxField(t->t6, 16, 3);
        q[3] |= QpCtxField(t->t7, 0, 8) | QpCtxField(t->t8, 16, 7) | QpCtxBit(t->t9, 23) | QpCtxField(t->t10, 24, 8) |
                QpCtxField(t->t12, 32, 16) | QpCtxField(t->t14, 48, 16);
        // In qwords 4, 5, 23 and 24 the higher-numbered field goes in the low half, the reverse of
        // the order used for qwords 9 to 15.
        q[4] = QpCtxPair(t->t28, t->t24);
        q[5] = QpCtxPair(t->t20, t->t16);
        q[6] = QpCtxField(t->t32, 16, 14) | QpCtxField(t->t36, 32, 16) | QpCtxField(t->t38, 48, 12);
        q[7] = QpCtxField(t->t40, 0, 20) | QpCtxBit(t->t44, 20) | QpCtxBit(t->t128, 22) | QpCtxBit(t->t129, 23) |
               QpCtxField(t->t45, 28, 4) | QpCtxField(t->t47, 32, 4) | QpCtxField(t->t46, 40, 4);
        const uint32_t pairs[14] = {t->t48, t->t52, t->t56, t->t60, t->t64, t->t68, t->t72,
                                    t->t76, t->t80, t->t84, t->t88, t->t92, t->t96, t->t100};
        // Each step packs two neighbours, the first in the low half: i = 0 puts t48 and t52 in
        // qword 9, and i = 6 puts t96 and t100 in qword 15.
        for (uint32_t i = 0; i < 7; ++i) q[9 + i] = QpCtxPair(pairs[2 * i], pairs[2 * i + 1]);
        q[16] = t->t104 | QpCtxField(t->t108, 48, 6);
        q[23] = QpCtxPair(t->t124, t->t120);
        q[24] = QpCtxPair(t->t116, t->t112);
        // This list has to match the qwords assigned in this block; one left out would be computed
        // but not written. Qwords 0, 3 and 7 are marked already.
        for (uint32_t i : {4u, 5u, 6u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 23u, 24u}) write[i] = true;
    }
    if (w != nullptr) {
        q[0] |= QpCtxField(w->w6, 0, 2) | QpCtxBit(w->w7, 62);
        // The field takes bits 48 to 62, above the TCP fields of qword 7, which end at bit 43.
        q[7] |= QpCtxField(w->w4, 48, 15);
        // The address comes from the QP itself, yet it is written only together with the iWARP
        // record.
        q[18] = qp->q2_pa;
        q[19] = w->w21;
        // The bit order does not follow the field numbers: w13 sits at bit 29, between w18 and
        // w19.
        q[20] = QpCtxField(w->w8, 0, 7) | QpCtxField(w->w9, 16, 2) | QpCtxBit(w->w10, 20) | QpCtxBit(w->w11, 21) |
                QpCtxBit(w->w12, 22) | QpCtxBit(w->w14, 23) | QpCtxBit(w->w15, 24) | QpCtxBit(w->w16, 25) |
                QpCtxBit(w->w18, 28) | QpCtxBit(w->w13, 29) | QpCtxBit(w->w19, 30) | QpCtxBit(w->w20, 31) |
                QpCtxField(w->w0, 33, 9) | QpCtxField(w->w2, 48, 9);
        for (uint32_t i : {18u, 19u, 20u}) write[i] = true;
    }
    for (uint32_t i = 0; i < kQpCtxQwords; ++i) {
        if (write[i]) toskiw_write_qword(host_ctx, 8 * i, q[i]);
    }
    toskiw_dump_buffer(qp->dev, TOSKIW_DEBUG_WQE, "QP_HOST)CTX WQE", host_ctx, 8 * kQpCtxQwords);
    return TOSKIW_OK;
}

int32_t toskiw_sc_qp_send_lsmm(toskiw_sc_qp* qp, uint64_t buffer_pa, uint32_t size, uint32_t stag) {
    // The size goes in the low half and the stag in the high half, so size 64 with stag 0x100
    // gives 0x0000010000000040. The header, opcode 3 with bits 58 and 59 set, is
    // 0x0C00000300000000 before the polarity is added.
    const uint64_t q[4] = {buffer_pa, QpCtxPair(size, stag), 0,
                           QpCtxField(TOSKIWQP_OP_RDMA_SEND, 32, 6) | uint64_t(1) << 58 | uint64_t(1) << 59};
    return QpCtxFirstElement(qp, q, "SEND_LSMM WQE");
}

int32_t toskiw_sc_qp_send_lsmm_nostag(toskiw_sc_qp* qp, uint64_t buffer_pa, uint32_t size) {
    // Same header as the send with a stag; here the upper half of the second qword stays zero.
    const uint64_t q[4] = {buffer_pa, size, 0,
                           QpCtxField(TOSKIWQP_OP_RDMA_SEND, 32, 6) | uint64_t(1) << 58 | uint64_t(1) << 59};
    return QpCtxFirstElement(qp, q, "SEND_LSMM_NOSTAG WQE");
}

int32_t toskiw_sc_qp_send_rtr(toskiw_sc_qp* qp, bool read) {
    uint64_t q[4] = {};
    if (read) {
        q[1] = uint64_t(0xABCD) << 32;
        q[3] = 0x1234 | QpCtxField(TOSKIWQP_OP_RDMA_READ, 32, 6);
    } else {
        // The write opcode is 0, so apart from the polarity bit this whole element is zero.
        q[3] = QpCtxField(TOSKIWQP_OP_RDMA_WRITE, 32, 6);
    }
    return QpCtxFirstElement(qp, q, "RTR WQE");
}

// Unlike the sends above, this takes its slot from the send ring, so it can fail for lack of room
// and its wr_id is recorded for that slot.
int32_t toskiw_sc_mr_fast_register(toskiw_sc_qp* qp, toskiw_fast_reg_stag_info* info, bool post) {
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(&qp->qp_uk, &index, 32);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->qp_uk.sq_wrtrk_array != nullptr) qp->qp_uk.sq_wrtrk_array[index] = info->wr_id;
    toskiw_debug_print(qp->dev, TOSKIW_DEBUG_CATEGORY, "%s: wr_id[%llxh] wqe_idx[%04d] location[%p]\n", __func__,
                       static_cast<unsigned long long>(info->wr_id), index, static_cast<void*>(wqe));
    // Address type 1 takes the 32-bit r24, widened; any other type takes the 64-bit r16.
    toskiw_write_qword(wqe, 0, info->addr_type == 1 ? uint64_t(info->r24) : info->r16);
    // The low 12 bits of r8 are replaced by those of r46: r8 0x12345678 with r46 0x9AB gives
    // 0x123459AB.
    toskiw_write_qword(wqe, 8, (info->r8 & ~uint64_t(0xFFF)) | (info->r46 & 0xFFFu));
    toskiw_write_qword(wqe, 16, QpCtxPair(info->r28, info->r32) | uint64_t(info->r44) << 48);
    // This qword goes last because it carries the polarity bit; the other three are in place by
    // then.
    toskiw_write_qword(wqe, 24,
                       QpCtxField(info->r60, 0, 8) | QpCtxField(info->r52, 8, 24) | QpCtxField(0x09, 32, 6) |
                           QpCtxField(info->r40, 44, 2) | QpCtxField(info->r36, 46, 2) | QpCtxField(info->r56, 48, 5) |
                           QpCtxBit(info->addr_type, 53) | QpCtxBit(info->r62, 60) | QpCtxBit(info->r61, 61) |
                           QpCtxBit(info->r63, 62) | QpCtxBit(qp->qp_uk.swqe_polarity, 63));
    toskiw_dump_buffer(qp->dev, TOSKIW_DEBUG_WQE, "FAST_REG WQE", wqe, 32);
    // Without post, or with no post routine set, the WQE stays in the ring unannounced and the
    // result is still success.
    if (post && qp->qp_uk.ops.qp_post_wr != nullptr) return qp->qp_uk.ops.qp_post_wr(&qp->qp_uk);
    return TOSKIW_OK;
}

}  // extern "C"
