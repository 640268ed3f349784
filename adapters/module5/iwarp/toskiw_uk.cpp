// The queue-pair and completion-queue layer: work requests laid out in the
// rings the engine reads, with the polarity of the pass in each header's
// valid bit and padding NOPs so that no WQE crosses a 128-byte line;
// doorbells; completions read back into a completion record.
//
// Padding NOPs are signed from 0x55550000.
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "tosk_osdep.h"
#include "vek_os.h"

namespace {

// A WQE takes one to four 32-byte slots, and four slots make one 128-byte line. The first slot has
// room for one fragment beside qword 2 and the header, and a further slot holds two, so the
// largest WQE carries 1 + 3 * 2 = 7 fragments.
constexpr uint32_t kUkSlotBytes = 32;
constexpr uint32_t kUkLineBytes = 128;
constexpr uint32_t kUkMaxFragments = 7;
constexpr uint32_t kUkMaxRdmaWriteBytes = 0x7FC00000u;
// The same layout bounds inline data: 16 bytes in the first slot and 32 in each of three more, 16
// + 96 = 112.
constexpr uint32_t kUkMaxInlineBytes = 112;

// Full means size - 1 entries in use. One place stays free because head == tail already means
// empty. With size 8, head 2 and tail 3, (2 + 8 - 3) % 8 = 7, so the ring is full. A ring of size
// 0 is not reported full, so callers test for that size themselves.
bool UkRingFull(const toskiw_ring& ring) {
    return ring.size != 0 && (ring.head + ring.size - ring.tail) % ring.size == ring.size - 1;
}

bool UkRingEmpty(const toskiw_ring& ring) { return ring.head == ring.tail; }

// Takes one place, or returns false and leaves the head alone when the ring is full or has no
// size. The size test comes first because the modulo below would divide by zero.
bool UkMoveHead(toskiw_ring& ring) {
    if (ring.size == 0 || UkRingFull(ring)) return false;
    ring.head = (ring.head + 1) % ring.size;
    return true;
}

// Does not compare with the head, so the caller must know that an entry is there to release.
void UkMoveTail(toskiw_ring& ring) {
    if (ring.size != 0) ring.tail = (ring.tail + 1) % ring.size;
}

// The width must stay below 64, since the mask is made by shifting 1 left by it.
uint64_t UkBits(uint64_t value, unsigned lsb, unsigned width) { return (value >> lsb) & ((uint64_t(1) << width) - 1); }

// The slot `index` of the SQ (32-byte slots).
uint64_t* UkSqSlot(const toskiw_qp_uk* qp, uint32_t index) { return qp->sq_base + 4 * index; }

// Bytes into DMA memory as plain stores.
void UkStoreBytes(uint64_t* wqe, uint32_t offset, const void* bytes, uint32_t length) {
    // A zero length skips the copy, so an inline post without data never hands its pointer to the
    // copy routine.
    if (length != 0) tosk_memcpy(reinterpret_cast<uint8_t*>(wqe) + offset, bytes, length, TOSK_NONDMA_TO_DMA);
}

// A fragment is 16 bytes: the tagged offset, then a qword with the length in the low half and the
// STag in the high half.
void UkWriteFragment(uint64_t* wqe, uint32_t offset, const toskiw_sge& sge) {
    toskiw_write_qword(wqe, offset, sge.tag_off);
    toskiw_write_qword(wqe, offset + 8, uint64_t(sge.len) | uint64_t(sge.stag) << 32);
}

// The first fragment in qwords 0-1, the others from byte 32 on.
void UkWriteFragments(uint64_t* wqe, const toskiw_sge* list, uint32_t count) {
    if (count == 0 || list == nullptr) {
        // Ring slots are reused, so an empty list must overwrite the fragment left there by an
        // earlier pass.
        toskiw_write_qword(wqe, 0, 0);
        toskiw_write_qword(wqe, 8, 0);
        return;
    }
    UkWriteFragment(wqe, 0, list[0]);
    // Bytes 16-31 belong to qword 2 and the header, so the list jumps over them: fragment 1 goes
    // to byte 32, fragment 2 to 48, fragment 3 to 64.
    for (uint32_t i = 1; i < count; ++i) UkWriteFragment(wqe, 16 + 16 * i, list[i]);
}

struct UkHeader {
    uint32_t low;  // STag, signature or 0
    uint32_t opcode;
    uint32_t fragments;
    uint32_t inline_length;
    bool push;
    bool inline_data;
    bool read_fence;
    bool local_fence;
    bool signaled;
    uint8_t polarity;
    // Already shifted into place and ORed in unmasked, so it must not touch bits that another
    // field of the same header uses.
    uint64_t extra;  // further bits of the kind (window bind)
};

// Packs the fields into the last qword of the first slot. The fragment count is stored as the
// number beyond the first, so 0 and 1 both encode as 0 and 3 encodes as 2 << 38. The masks keep an
// oversized value from spilling into its neighbour. Bit 63 carries the polarity that makes the WQE
// valid.
uint64_t UkHeaderQword(const UkHeader& h) {
    const uint32_t additional = h.fragments > 1 ? h.fragments - 1 : 0;
    return uint64_t(h.low) | uint64_t(h.opcode & 0x3Fu) << 32 | uint64_t(additional & 0x7u) << 38 |
           uint64_t(h.inline_length & 0x7Fu) << 48 | uint64_t(h.push ? 1 : 0) << 56 |
           uint64_t(h.inline_data ? 1 : 0) << 57 | uint64_t(h.read_fence ? 1 : 0) << 60 |
           uint64_t(h.local_fence ? 1 : 0) << 61 | uint64_t(h.signaled ? 1 : 0) << 62 |
           uint64_t(h.polarity & 1u) << 63 | h.extra;
}

// Call this after the slot has been reserved: toskiw_qp_get_next_send_wqe flips swqe_polarity when
// the WQE lands at slot 0, and a header built earlier would carry the polarity of the previous
// pass.
UkHeader UkHeaderOf(const toskiw_qp_uk* qp, const toskiw_post_sq_info* info, uint32_t opcode) {
    UkHeader h{};
    h.opcode = opcode;
    h.read_fence = info->read_fence != 0;
    h.local_fence = info->local_fence != 0;
    h.signaled = info->signaled != 0;
    h.polarity = qp->swqe_polarity;
    return h;
}

// A padding NOP at `head`: the slot after it is marked not yet valid first,
// the header goes last.
void UkPadNop(toskiw_qp_uk* qp, uint32_t head) {
    const uint32_t next = (head + 1) % qp->sq_ring.size;
    // Not valid means the opposite of what the engine expects at that slot. Within the pass that
    // is the inverted polarity. Slot 0 belongs to the next pass, where the expected value is
    // itself inverted, so the current polarity is the one that marks it not valid.
    const uint8_t next_valid = next != 0 ? static_cast<uint8_t>(!qp->swqe_polarity) : qp->swqe_polarity;
    toskiw_write_qword(UkSqSlot(qp, next), 24, uint64_t(next_valid) << 63);
    uint64_t* wqe = UkSqSlot(qp, head);
    for (uint32_t offset = 0; offset < 24; offset += 8) toskiw_write_qword(wqe, offset, 0);
    UkHeader h{};
    // The running signature gives successive padding NOPs different low words. NOPs posted through
    // UkPostNop leave this word 0.
    h.low = toskiw_nop_signature++;
    h.opcode = TOSKIWQP_OP_NOP;
    h.polarity = qp->swqe_polarity;
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
}

// The WQE's size from its header (additional fragment count).
uint32_t UkSqWqeSizeAt(const toskiw_qp_uk* qp, uint32_t index, uint64_t* header) {
    *header = toskiw_read_qword(UkSqSlot(qp, index), 24);
    // Stays in force if the size function refuses the count. The 3-bit field can hold 7, which
    // would mean 8 fragments, one above the limit.
    uint32_t size = kUkSlotBytes;
    (void)toskiw_sq_wqe_size_for_fragments(static_cast<uint32_t>(UkBits(*header, 38, 3)) + 1, &size);
    return size;
}

// With post false the WQE is written but the doorbell is left alone, so a caller can queue several
// and ring once with the last. UkPostWr copes with this because it looks at the whole range added
// since its previous call.
int32_t UkFinishSend(toskiw_qp_uk* qp, bool post) { return post ? qp->ops.qp_post_wr(qp) : TOSKIW_OK; }

// Inline kinds: data bytes 0-15 at WQE bytes 0-15, the rest from byte 32 on.
void UkWriteInline(uint64_t* wqe, const void* data, uint32_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    UkStoreBytes(wqe, 0, bytes, length < 16 ? length : 16);
    if (length > 16) UkStoreBytes(wqe, 32, bytes + 16, length - 16);
}

// Shared body of the inline send and the inline RDMA write. The length is checked before a slot is
// reserved, because reserving moves the ring head and nothing here moves it back.
int32_t UkInline(toskiw_qp_uk* qp, toskiw_post_sq_info* info, const void* data, uint32_t length, uint32_t opcode,
                 uint32_t low, const uint64_t* qword2, bool post) {
    uint32_t size = 0;
    const int32_t sized = toskiw_wqe_size_for_inline_data(length, &size);
    if (sized != TOSKIW_OK) return sized;
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, size);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    // The work request id is filed under the WQE's first slot, the same index by which
    // UkPollCompletion looks it up. Slots taken by padding or by the rest of a long WQE get no
    // entry.
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = info->wr_id;
    const bool push = qp->push_db != nullptr;
    UkWriteInline(wqe, data, length);
    if (qword2 != nullptr) toskiw_write_qword(wqe, 16, *qword2);
    UkHeader h = UkHeaderOf(qp, info, opcode);
    h.low = low;
    h.inline_length = length;
    h.inline_data = true;
    h.push = push;
    // The header goes last because it holds the valid bit: once it matches the expected polarity,
    // the engine may take the WQE, so the data must already be in place.
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "INLINE WQE", wqe, 64);
    if (push) {
        // The engine takes a pushed WQE from the push page as it was written.
        uint8_t image[kUkLineBytes] = {};
        // The used length is the data plus the 16 bytes of qword 2 and header, or one slot at the
        // least. 40 bytes of data give 56. The maximum of 112 gives 128, which just fills the
        // image.
        const uint32_t bytes = length > 16 ? length + 16 : kUkSlotBytes;
        tosk_memcpy(image, wqe, bytes, TOSK_DMA_TO_NONDMA);
        // The push page mirrors one 128-byte line, so the WQE goes to the place it has within its
        // line: slot 13 is written at (13 % 4) * 32 = byte 32.
        tosk_memcpy(reinterpret_cast<uint8_t*>(qp->push_wqe) + (index % 4) * kUkSlotBytes, image, bytes,
                    TOSK_NONDMA_TO_DMA);
        // A pushed WQE is announced through the push doorbell at once, whatever the post argument
        // says, and UkPostWr is not called for it.
        return qp->ops.qp_ring_push_db(qp, index);
    }
    return UkFinishSend(qp, post);
}

// ---------------------------------------------------------------- QP operations

int32_t UkPostWr(toskiw_qp_uk* qp) {
    const uint32_t hw_position = static_cast<uint32_t>(UkBits(toskiw_read_qword(qp->shadow_area, 0), 0, 14));
    const uint32_t sw_head = qp->sq_ring.head;
    const uint32_t initial = qp->initial_ring.head;
    bool posted_range = false;
    if (initial < sw_head) {
        posted_range = hw_position >= initial && hw_position < sw_head;
    } else {
        // The new range wraps round the ring end. With the old head at 6 and the new head at 2,
        // positions 6 and above or below 2 are inside, while 4 is not.
        posted_range = hw_position >= initial || hw_position < sw_head;
    }
    // A position equal to the head means the engine has caught up and nothing is waiting.
    if (hw_position != sw_head && posted_range && qp->wqe_alloc_reg != nullptr) {
        (void)VekWriteRegister32(qp->wqe_alloc_reg, qp->qp_id);
    }
    // The next call measures its range from here, whether or not the doorbell was rung.
    qp->initial_ring.head = sw_head;
    return TOSKIW_OK;
}

int32_t UkRingPushDb(toskiw_qp_uk* qp, uint32_t wqe_index) {
    if (qp->push_db != nullptr) (void)VekWriteRegister32(qp->push_db, ((wqe_index % 65536) / 4) << 20 | qp->qp_id);
    return TOSKIW_OK;
}

// The checks on fragment count, length and remote STag all come before the slot is reserved, so a
// refused request leaves the ring, the polarity and the id array as they were.
int32_t UkRdmaWrite(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post) {
    const toskiw_rdma_write& op = info->op.rdma_write;
    if (op.num_lo_sges > qp->max_sq_frag_cnt) return TOSKIW_ERR_TOO_MANY_FRAGMENTS;
    // Summed in 64 bits so that several large fragments cannot wrap round to a small total and
    // slip under the limit.
    uint64_t total = 0;
    for (uint32_t i = 0; op.lo_sg_list != nullptr && i < op.num_lo_sges; ++i) total += op.lo_sg_list[i].len;
    if (total > kUkMaxRdmaWriteBytes) return TOSKIW_ERR_LENGTH_TOO_LARGE;
    if (op.rem_addr.stag == 0) return TOSKIW_ERR_NO_REMOTE_STAG;
    uint32_t size = 0;
    const int32_t sized = toskiw_sq_wqe_size_for_fragments(op.num_lo_sges, &size);
    if (sized != TOSKIW_OK) return sized;
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, size);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = info->wr_id;
    UkWriteFragments(wqe, op.lo_sg_list, op.num_lo_sges);
    toskiw_write_qword(wqe, 16, op.rem_addr.tag_off);
    UkHeader h = UkHeaderOf(qp, info, TOSKIWQP_OP_RDMA_WRITE);
    h.low = op.rem_addr.stag;
    h.fragments = op.num_lo_sges;
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "RDMA WRITE WQE", wqe, 64);
    return UkFinishSend(qp, post);
}

// A read has a single local fragment, so one slot is enough and no size has to be worked out. With
// inv_stag the opcode changes, while the layout stays the same.
int32_t UkRdmaRead(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool inv_stag, bool post) {
    const toskiw_rdma_read& op = info->op.rdma_read;
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, kUkSlotBytes);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = info->wr_id;
    UkWriteFragment(wqe, 0, op.lo_addr);
    toskiw_write_qword(wqe, 16, op.rem_addr.tag_off);
    UkHeader h = UkHeaderOf(qp, info, inv_stag ? TOSKIWQP_OP_RDMA_READ_LOC_INV : TOSKIWQP_OP_RDMA_READ);
    h.low = op.rem_addr.stag;
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "RDMA READ WQE", wqe, 64);
    return UkFinishSend(qp, post);
}

// The opcode comes from the caller's op_type, so the variants of send share this body. stag_to_inv
// fills the low half of the header, where an RDMA write puts the remote STag.
int32_t UkSend(toskiw_qp_uk* qp, toskiw_post_sq_info* info, uint32_t stag_to_inv, bool post) {
    const toskiw_post_send& op = info->op.send;
    if (op.num_sges > qp->max_sq_frag_cnt) return TOSKIW_ERR_TOO_MANY_FRAGMENTS;
    uint32_t size = 0;
    const int32_t sized = toskiw_sq_wqe_size_for_fragments(op.num_sges, &size);
    if (sized != TOSKIW_OK) return sized;
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, size);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = info->wr_id;
    UkWriteFragments(wqe, op.sg_list, op.num_sges);
    toskiw_write_qword(wqe, 16, 0);
    UkHeader h = UkHeaderOf(qp, info, info->op_type);
    h.low = stag_to_inv;
    h.fragments = op.num_sges;
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "SEND WQE", wqe, 64);
    return UkFinishSend(qp, post);
}

int32_t UkInlineRdmaWrite(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post) {
    const toskiw_inline_rdma_write& op = info->op.inline_rdma_write;
    if (op.len > kUkMaxInlineBytes) return TOSKIW_ERR_INLINE_TOO_LONG;
    const uint64_t remote = op.rem_addr.tag_off;
    return UkInline(qp, info, op.data, op.len, TOSKIWQP_OP_RDMA_WRITE, op.rem_addr.stag, &remote, post);
}

int32_t UkInlineSend(toskiw_qp_uk* qp, toskiw_post_sq_info* info, uint32_t stag_to_inv, bool post) {
    const toskiw_post_inline_send& op = info->op.inline_send;
    if (op.len > kUkMaxInlineBytes) return TOSKIW_ERR_INLINE_TOO_LONG;
    return UkInline(qp, info, op.data, op.len, info->op_type, stag_to_inv, nullptr, post);
}

// The STag to invalidate travels in the high half of qword 1, where a fragment has its STag. The
// other data qwords are cleared because the slot may still hold an older WQE.
int32_t UkStagLocalInvalidate(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post) {
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, kUkSlotBytes);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = info->wr_id;
    toskiw_write_qword(wqe, 0, 0);
    toskiw_write_qword(wqe, 8, uint64_t(info->op.inv_local_stag.target_stag) << 32);
    toskiw_write_qword(wqe, 16, 0);
    toskiw_write_qword(wqe, 24, UkHeaderQword(UkHeaderOf(qp, info, TOSKIWQP_OP_LOCAL_INVALIDATE)));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "STAG INVALIDATE WQE", wqe, 64);
    return UkFinishSend(qp, post);
}

int32_t UkMwBind(toskiw_qp_uk* qp, toskiw_post_sq_info* info, bool post) {
    const toskiw_bind_window& op = info->op.bind_window;
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, kUkSlotBytes);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = info->wr_id;
    toskiw_write_qword(wqe, 0, op.va);
    toskiw_write_qword(wqe, 8, uint64_t(op.mr_stag) | uint64_t(op.mw_stag) << 32);
    toskiw_write_qword(wqe, 16, op.bind_length);
    UkHeader h = UkHeaderOf(qp, info, TOSKIWQP_OP_BIND_MW);
    // Bits 50, 51 and 53 lie inside the field that inline WQEs use for their length (48-54). They
    // do not clash here because UkHeaderOf leaves the inline length at 0.
    h.extra = uint64_t(op.enable_reads ? 1 : 0) << 50 | uint64_t(op.enable_writes ? 1 : 0) << 51 |
              uint64_t(op.addressing_type == 1 ? 1 : 0) << 53;
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "MW BIND WQE", wqe, 64);
    return UkFinishSend(qp, post);
}

// Fills the next receive WQE and makes it valid through the polarity bit. No doorbell is rung for
// receives. The fragment limit is the one the queue pair was set up with, since its receive WQEs
// have a fixed size.
int32_t UkPostReceive(toskiw_qp_uk* qp, toskiw_post_rq_info* info) {
    if (info->num_sges > qp->max_rq_frag_cnt) return TOSKIW_ERR_TOO_MANY_FRAGMENTS;
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_recv_wqe(qp, &index);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->rq_wrid_array != nullptr) qp->rq_wrid_array[index] = info->wr_id;
    UkWriteFragments(wqe, info->sg_list, info->num_sges);
    toskiw_write_qword(wqe, 16, 0);
    const uint32_t additional = info->num_sges > 1 ? info->num_sges - 1 : 0;
    toskiw_write_qword(wqe, 24, uint64_t(additional & 7u) << 38 | uint64_t(qp->rwqe_polarity & 1u) << 63);
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "RQ WQE", wqe, 64);
    return TOSKIW_OK;
}

// Unlike a padding NOP, this one is asked for by a caller, so it gets a work request id and may be
// signaled. When WQEs are flushed, the poll steps over it just as it does over padding.
int32_t UkPostNop(toskiw_qp_uk* qp, uint64_t wr_id, bool signaled, bool post) {
    uint32_t index = 0;
    uint64_t* wqe = toskiw_qp_get_next_send_wqe(qp, &index, kUkSlotBytes);
    if (wqe == nullptr) return TOSKIW_ERR_QP_NO_ROOM;
    if (qp->sq_wrtrk_array != nullptr) qp->sq_wrtrk_array[index] = wr_id;
    for (uint32_t offset = 0; offset < 24; offset += 8) toskiw_write_qword(wqe, offset, 0);
    UkHeader h{};
    h.opcode = TOSKIWQP_OP_NOP;
    h.signaled = signaled;
    h.polarity = qp->swqe_polarity;
    toskiw_write_qword(wqe, 24, UkHeaderQword(h));
    toskiw_dump_buffer(nullptr, TOSKIW_DEBUG_WQE, "NOP WQE", wqe, 64);
    return UkFinishSend(qp, post);
}

// ---------------------------------------------------------------- CQ operations

bool UkCqValid(const toskiw_cq_uk* cq) { return cq != nullptr && cq->signature == TOSKIW_SIG_CQ && cq->cq_base != nullptr; }

// The CQE stride is 64 bytes when avoid_mem_cflct is set. The fields that are read still sit in
// the first 32 bytes.
uint32_t UkCqeBytes(const toskiw_cq_uk* cq) { return cq->avoid_mem_cflct != 0 ? 64 : 32; }

// cq_base counts qwords, hence the division by 8: entry 5 with 32-byte entries starts at qword 20.
uint64_t* UkCqe(const toskiw_cq_uk* cq, uint32_t index) { return cq->cq_base + index * UkCqeBytes(cq) / 8; }

// Arms the CQ by rewriting qword 4 of the shadow area, then writes the CQ id to the register. The
// order matters, as the register write draws attention to the arm word.
int32_t UkCqRequestNotification(toskiw_cq_uk* cq, uint32_t notify_type) {
    if (!UkCqValid(cq)) return TOSKIW_ERR_BAD_PTR;
    const uint64_t old = toskiw_read_qword(cq->shadow_area, 32);
    // The 2-bit sequence number changes with each request and goes from 3 back to 0, so a repeated
    // request differs from the one before it.
    const uint64_t sequence = (UkBits(old, 16, 2) + 1) % 4;
    const uint64_t arm = UkBits(old, 0, 14) | uint64_t(1) << 15 | uint64_t(notify_type == 0 ? 1 : 0) << 14 |
                         sequence << 16;
    toskiw_write_qword(cq->shadow_area, 32, arm);
    if (cq->cqe_alloc_reg != nullptr) (void)VekWriteRegister32(cq->cqe_alloc_reg, cq->cq_id);
    return TOSKIW_OK;
}

// Releases entries that were polled with post_cq false, when the head moved but the tail did not.
// The count must not exceed the number of such entries, since it is not compared with the head.
int32_t UkCqPostEntries(toskiw_cq_uk* cq, uint8_t count) {
    if (!UkCqValid(cq) || cq->cq_ring.size == 0) return TOSKIW_ERR_BAD_PTR;
    cq->cq_ring.tail = (cq->cq_ring.tail + count) % cq->cq_ring.size;
    toskiw_write_qword(cq->shadow_area, 0, cq->cq_ring.head);
    return TOSKIW_OK;
}

// Entries of the queue still in the CQ lose their context. A CQ full of
// valid entries is walked once round, not for ever.
int32_t UkCqClean(toskiw_qp_uk* queue, toskiw_cq_uk* cq) {
    if (!UkCqValid(cq) || cq->cq_ring.size == 0) return TOSKIW_ERR_BAD_PTR;
    // Handle 0 is what initialization treats as no handle, so a null or unregistered queue matches
    // no entry and the CQ is left unchanged.
    const uint32_t handle = queue != nullptr ? queue->handle : 0;
    uint32_t index = cq->cq_ring.head;
    for (uint32_t seen = 0; seen < cq->cq_ring.size; ++seen) {
        uint64_t* cqe = UkCqe(cq, index);
        if (UkBits(toskiw_read_qword(cqe, 24), 63, 1) != cq->polarity) break;
        if (handle != 0 && static_cast<uint32_t>(toskiw_read_qword(cqe, 8)) == handle) toskiw_write_qword(cqe, 8, 0);
        index = (index + 1) % cq->cq_ring.size;
    }
    return TOSKIW_OK;
}

// A shared receive queue's completion names its RQ WQE by address; the WQE
// is looked for only inside the rings of live shared receive queues, and the
// record it names must be the queue found.
int32_t UkSrqCompletion(uint32_t context, toskiw_cq_poll_info* info, bool* outstanding) {
    for (uint32_t slot = 0; slot < toskiw_handle_slots(); ++slot) {
        auto* srq = static_cast<toskiw_srq_uk*>(toskiw_handle_object_at(slot, TOSKIW_SIG_SRQ));
        if (srq == nullptr || srq->wqe_size == 0 || srq->srq_base == nullptr) continue;
        // Unsigned 32-bit subtraction folds both bounds into one test: an address below the base
        // wraps to a huge offset and fails the size check. With the base at 0x1000 and 64-byte
        // WQEs, context 0x10C0 gives offset 192, which is WQE 3.
        const uint32_t offset = context - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(srq->srq_base));
        if (offset >= srq->srq_ring.size * srq->wqe_size || offset % srq->wqe_size != 0) continue;
        const uint64_t* wqe = srq->srq_base + offset / 8;
        const uint32_t named = static_cast<uint32_t>(toskiw_read_qword(wqe, 16));
        // The low half of qword 2 in the WQE must hold the handle of this very queue. A mismatch
        // ends the search with an error, because the address has already been matched to this
        // ring.
        if (toskiw_handle_lookup(named, TOSKIW_SIG_SRQ) != srq) return TOSKIW_ERR_NO_QUEUE;
        const uint32_t number = offset / srq->wqe_size;
        if (srq->srq_wrid_array != nullptr) {
            info->wr_id = srq->srq_wrid_array[number];
            // The id is cleared once handed out, so a second completion for the same WQE would not
            // report it again.
            srq->srq_wrid_array[number] = 0;
        }
        if (srq->srq_cookie_array != nullptr) srq->srq_cookie_array[number] = 0;
        info->op_type = TOSKIWQP_OP_RDMA_RECEIVE;
        // The tail moves by one whichever WQE completed, so it counts completions here and does
        // not point at the WQE just reported.
        UkMoveTail(srq->srq_ring);
        *outstanding = !UkRingEmpty(srq->srq_ring);
        return TOSKIW_OK;
    }
    return TOSKIW_ERR_NO_QUEUE;
}

// Turns the entry at the CQ head into a completion record and releases the places it frees in the
// queue it belongs to. The context picks the shared receive queue or queue pair, and bit 62 tells
// send from receive. The entry is then consumed, unless it reports an error with more WQEs
// outstanding. In that case it stays, and the next poll returns the following WQE.
int32_t UkPollCompletion(toskiw_cq_uk* cq, toskiw_cq_poll_info* info, bool post_cq) {
    if (!UkCqValid(cq) || cq->cq_ring.size == 0) return TOSKIW_ERR_BAD_PTR;
    uint64_t* cqe = UkCqe(cq, cq->cq_ring.head);
    // Qword 3 is read first, since its top bit decides whether the rest of the entry has been
    // written in this pass. An empty queue returns before info is cleared, leaving the caller's
    // record untouched.
    const uint64_t qword3 = toskiw_read_qword(cqe, 24);
    if (UkBits(qword3, 63, 1) != cq->polarity) return TOSKIW_ERR_QUEUE_EMPTY;

    int32_t result = TOSKIW_OK;
    std::memset(info, 0, sizeof(*info));
    info->error = static_cast<uint8_t>(UkBits(qword3, 55, 1));
    info->push_dropped = static_cast<uint8_t>(UkBits(qword3, 51, 1));
    if (info->error != 0) {
        info->comp_status = 1;
        info->major_err = static_cast<uint16_t>(UkBits(qword3, 16, 8));
        info->minor_err = static_cast<uint16_t>(UkBits(qword3, 0, 8));
    }
    const uint64_t qword0 = toskiw_read_qword(cqe, 0);
    const uint64_t qword2 = toskiw_read_qword(cqe, 16);
    const uint64_t qword1 = toskiw_read_qword(cqe, 8);
    info->bytes_xfered = static_cast<uint32_t>(qword0);
    info->tcp_seq_num = static_cast<uint32_t>(UkBits(qword0, 32, 8));
    info->qp_id = static_cast<uint32_t>(UkBits(qword2, 0, 18));
    info->solicited_event = static_cast<uint8_t>(UkBits(qword3, 54, 1));
    info->is_srq = static_cast<uint8_t>(UkBits(qword3, 52, 1));
    const uint32_t context = static_cast<uint32_t>(qword1);
    const bool stag_invalidated = UkBits(qword3, 53, 1) != 0;
    bool keep = false;  // an error with more WQEs outstanding: the entry stays

    if (info->is_srq != 0) {
        bool outstanding = false;
        result = UkSrqCompletion(context, info, &outstanding);
        if (result != TOSKIW_OK) {
            // No live shared receive queue behind the context: an error completion.
            info->error = 1;
            info->comp_status = 1;
        } else {
            info->stag_invalid_set = stag_invalidated ? 1 : 0;
            if (stag_invalidated) info->inv_stag = static_cast<uint32_t>(qword2);
            // Returns before the CQ head moves, so the same entry serves the next outstanding
            // receive.
            if (info->comp_status == 1 && outstanding) return TOSKIW_OK;
        }
    } else {
        auto* qp = static_cast<toskiw_qp_uk*>(toskiw_handle_lookup(context, TOSKIW_SIG_QP));
        const uint32_t wqe_index = static_cast<uint32_t>(UkBits(qword3, 32, 14));
        if (qp == nullptr) {
            // No live queue pair behind the context: an error completion.
            info->error = 1;
            info->comp_status = 1;
            result = TOSKIW_ERR_NO_QUEUE;
        } else if (UkBits(qword3, 62, 1) == 0) {
            info->qp_handle = qp;
            // A multiplier of 0 is set for queue pairs on a shared receive queue. Falling back to
            // 4 avoids a division by zero.
            const uint32_t multiplier = qp->rq_wqe_size_multiplier != 0 ? qp->rq_wqe_size_multiplier : 4;
            // The engine counts in 32-byte units of 4 qwords, whereas the id array has one element
            // per WQE. With 128-byte WQEs the multiplier is 16, so index 12 becomes 12 * 4 / 16 =
            // 3. For an error the tail, the oldest outstanding receive, is taken instead.
            const uint32_t number = info->comp_status == 0 ? wqe_index * 4 / multiplier : qp->rq_ring.tail;
            // Guards the array access against an index outside the ring, and also the modulo
            // below, since a ring of size 0 always ends here.
            if (number >= qp->rq_ring.size) {
                result = TOSKIW_ERR_NO_QUEUE;
            } else {
                if (qp->rq_wrid_array != nullptr) info->wr_id = qp->rq_wrid_array[number];
                info->op_type = TOSKIWQP_OP_RDMA_RECEIVE;
                info->stag_invalid_set = stag_invalidated ? 1 : 0;
                if (stag_invalidated) info->inv_stag = static_cast<uint32_t>(qword2);
                qp->rq_ring.tail = (number + 1) % qp->rq_ring.size;
                keep = info->comp_status == 1 && !UkRingEmpty(qp->rq_ring);
                if (keep) {
                    // The entry is rewritten in place with the new tail in bits 32-45. The other
                    // bits, the valid bit among them, are kept, so the next poll still finds it
                    // valid.
                    toskiw_write_qword(cqe, 24, (qword3 & ~(uint64_t(0x3FFF) << 32)) | uint64_t(qp->rq_ring.tail & 0x3FFFu) << 32);
                }
            }
        } else {
            info->qp_handle = qp;
            toskiw_ring& ring = qp->sq_ring;
            if (info->comp_status == 0) {
                if (wqe_index >= ring.size) {
                    result = TOSKIW_ERR_NO_QUEUE;
                } else {
                    if (qp->sq_wrtrk_array != nullptr) info->wr_id = qp->sq_wrtrk_array[wqe_index];
                    info->op_type = static_cast<uint8_t>(UkBits(qword3, 56, 6));
                    uint64_t header = 0;
                    const uint32_t size = UkSqWqeSizeAt(qp, wqe_index, &header);
                    // The tail is set from the completed slot, not stepped, which also releases
                    // earlier WQEs that were not signaled and so reported nothing. A WQE of three
                    // fragments at slot 6 takes two slots and puts the tail at 8.
                    ring.tail = (wqe_index + size / kUkSlotBytes) % ring.size;
                }
            } else {
                // Flushed: the next WQE at the tail, padding NOPs passed over.
                uint32_t last = ring.tail;
                uint32_t opcode = TOSKIWQP_OP_NOP;
                do {
                    // The first slot is remembered before the tail moves on, because the work
                    // request id is filed under it.
                    last = ring.tail;
                    uint64_t header = 0;
                    const uint32_t size = UkSqWqeSizeAt(qp, last, &header);
                    opcode = static_cast<uint32_t>(UkBits(header, 32, 6));
                    // If nothing but NOPs is left, the loop ends when the tail meets the head, and
                    // the last NOP is what gets reported.
                    ring.tail = (last + size / kUkSlotBytes) % ring.size;
                } while (opcode == TOSKIWQP_OP_NOP && !UkRingEmpty(ring));
                info->op_type = static_cast<uint8_t>(opcode);
                if (qp->sq_wrtrk_array != nullptr) info->wr_id = qp->sq_wrtrk_array[last];
                keep = !UkRingEmpty(ring);
                if (keep) {
                    toskiw_write_qword(cqe, 24, (qword3 & ~(uint64_t(0x3FFF) << 32)) | uint64_t(ring.tail & 0x3FFFu) << 32);
                }
            }
        }
    }
    if (keep) return TOSKIW_OK;

    if (UkRingFull(cq->cq_ring)) {
        // An earlier error is kept, as it says more than the full ring does. The head and polarity
        // do not move in this case.
        if (result == TOSKIW_OK) result = TOSKIW_ERR_RING_FULL;
    } else {
        (void)UkMoveHead(cq->cq_ring);
        // The valid bit changes meaning with each pass, so the expected polarity flips when the
        // head returns to 0. Otherwise entries of the last pass would look new.
        if (cq->cq_ring.head == 0) cq->polarity = static_cast<uint8_t>(!cq->polarity);
    }
    // Gives the place back at once and shows the engine the new head. Without post_cq the caller
    // does this later, for several entries together, through cq_post_entries.
    if (post_cq) {
        UkMoveTail(cq->cq_ring);
        toskiw_write_qword(cq->shadow_area, 0, cq->cq_ring.head);
    }
    return result;
}

}  // namespace

extern "C" {

// One counter serves the padding NOPs of all queue pairs, so a signature is not tied to a
// particular ring.
uint32_t toskiw_nop_signature = TOSKIW_NOP_SIGNATURE_START;

// The result is a power of two over the 32-byte slot: up to 1 fragment gives 32 bytes, 2 or 3 give
// 64, and more give 128. Initialization uses it for the send ring's slot count and the receive WQE
// size.
uint8_t toskiw_wqe_size_shift(uint32_t, uint8_t fragments) {
    if (fragments <= 1) return 0;
    return fragments <= 3 ? 1 : 2;
}

// Send WQEs take as many slots as they need: 3 fragments give 64 bytes, 4 or 5 give 96, 6 or 7
// give 128. wqe_size is not written on an error.
int32_t toskiw_sq_wqe_size_for_fragments(uint32_t fragments, uint32_t* wqe_size) {
    if (fragments > kUkMaxFragments) return TOSKIW_ERR_TOO_MANY_FRAGMENTS;
    *wqe_size = 32u * (fragments <= 1 ? 1 : (fragments / 2) + 1);
    return TOSKIW_OK;
}

// Receive WQEs have one fixed size per queue, and it must be a power of two to agree with
// toskiw_wqe_size_shift. So 4 fragments take 128 bytes here, where a send WQE would take 96.
int32_t toskiw_rq_wqe_size_for_fragments(uint32_t fragments, uint32_t* wqe_size) {
    if (fragments > kUkMaxFragments) return TOSKIW_ERR_TOO_MANY_FRAGMENTS;
    *wqe_size = fragments <= 1 ? 32u : fragments <= 3 ? 64u : 128u;
    return TOSKIW_OK;
}

// The steps follow the layout: 16 bytes fit beside the header, and each further slot adds 32. So
// 16 bytes need one slot, 17 to 48 two, 49 to 80 three, and up to 112 four.
int32_t toskiw_wqe_size_for_inline_data(uint32_t length, uint32_t* wqe_size) {
    if (length > kUkMaxInlineBytes) return TOSKIW_ERR_INLINE_TOO_LONG;
    *wqe_size = length <= 16 ? 32u : length <= 48 ? 64u : length <= 80 ? 96u : 128u;
    return TOSKIW_OK;
}

int32_t toskiw_device_init_uk(toskiw_dev_uk* dev) {
    dev->signature = TOSKIW_SIG_DEVICE;
    dev->ops_uk.cq_uk_init = toskiw_cq_uk_init;
    dev->ops_uk.qp_uk_init = toskiw_qp_uk_init;
    return TOSKIW_OK;
}

namespace {

// A power of two of at least 4 keeps the ring a whole number of 128-byte lines, on which the
// padding relies. The cap of 0x4000 slots matches the 14-bit positions in the shadow area and the
// completions: 8192 passes with shift 1 and fails with shift 2.
bool UkQueueSizeValid(uint32_t size, uint8_t shift) {
    return size >= 4 && (size & (size - 1)) == 0 && (uint64_t(size) << shift) <= 0x4000;
}

}  // namespace

// The caller must have set handle (0 or an earlier handle) and use_srq beforehand, as both are
// read here. The limits and sizes are checked before anything in qp is changed.
int32_t toskiw_qp_uk_init(toskiw_qp_uk* qp, toskiw_qp_uk_init_info* info) {
    if (info->max_sq_frag_cnt > kUkMaxFragments || info->max_rq_frag_cnt > kUkMaxFragments) {
        return TOSKIW_ERR_TOO_MANY_FRAGMENTS;
    }
    const uint8_t sq_shift = toskiw_wqe_size_shift(info->sq_size, info->max_sq_frag_cnt);
    if (!UkQueueSizeValid(info->sq_size, sq_shift)) return TOSKIW_ERR_INVALID_SIZE;
    const uint8_t rq_shift = toskiw_wqe_size_shift(info->rq_size, info->max_rq_frag_cnt);
    if (!UkQueueSizeValid(info->rq_size, rq_shift)) return TOSKIW_ERR_INVALID_SIZE;

    // The engine names this queue pair in completions by its handle.
    if (toskiw_handle_lookup(qp->handle, TOSKIW_SIG_QP) != qp) qp->handle = 0;
    qp->signature = TOSKIW_SIG_QP;
    if (qp->handle == 0) qp->handle = toskiw_handle_register(qp);
    if (qp->handle == 0) {
        // Without a handle no completion could be traced back to the queue pair, so the signature
        // is withdrawn again.
        qp->signature = 0;
        return TOSKIW_ERR_NO_MEMORY;
    }
    qp->sq_base = info->sq;
    qp->rq_base = info->rq;
    qp->wqe_alloc_reg = info->wqe_alloc_reg;
    qp->sq_wrtrk_array = info->sq_wrtrk_array;
    qp->rq_wrid_array = info->rq_wrid_array;
    qp->shadow_area = info->shadow_area;
    qp->push_db = info->push_db;
    qp->push_wqe = info->push_wqe;
    qp->qp_id = info->qp_id;
    qp->sq_size = info->sq_size;
    qp->rq_size = info->rq_size;
    qp->max_sq_frag_cnt = info->max_sq_frag_cnt;

    // Position 0 is the privileged code's first WQE: the first posted one
    // lands at 1.
    const uint32_t slots = info->sq_size << sq_shift;
    // Head and tail both move to 1, which leaves the ring empty with slot 0 passed over.
    // initial_ring starts from the same head, so the first doorbell check begins at 1.
    qp->sq_ring = {0, 0, slots};
    (void)UkMoveHead(qp->sq_ring);
    UkMoveTail(qp->sq_ring);
    qp->initial_ring = {0, 0, slots};
    if (!UkMoveHead(qp->initial_ring)) return TOSKIW_ERR_RING_FULL;
    // The first pass starts at slot 1 and so misses the flip made at slot 0. The polarity must
    // therefore already be 1, and it first changes when the ring wraps.
    qp->swqe_polarity = 1;
    qp->swqe_polarity_deferred = 1;
    // The receive ring does start at index 0, where toskiw_qp_get_next_recv_wqe flips the
    // polarity. Starting from 0 makes the first pass valid with 1.
    qp->rwqe_polarity = 0;
    if (qp->use_srq == 0) {
        // Counted in whole WQEs, unlike the send ring, which is counted in 32-byte slots.
        qp->rq_ring = {0, 0, info->rq_size};
        qp->max_rq_frag_cnt = info->max_rq_frag_cnt;
        qp->rq_wqe_size = rq_shift;
        // Qwords per receive WQE: shift 0 gives 4, shift 1 gives 8, shift 2 gives 16.
        qp->rq_wqe_size_multiplier = static_cast<uint8_t>(4u << rq_shift);
    } else {
        qp->rq_size = 0;
        qp->rq_wqe_size = 0;
        qp->rq_wqe_size_multiplier = 0;
    }
    qp->ops.qp_post_wr = UkPostWr;
    qp->ops.qp_ring_push_db = UkRingPushDb;
    qp->ops.rdma_write = UkRdmaWrite;
    qp->ops.rdma_read = UkRdmaRead;
    qp->ops.send = UkSend;
    qp->ops.inline_rdma_write = UkInlineRdmaWrite;
    qp->ops.inline_send = UkInlineSend;
    qp->ops.stag_local_invalidate = UkStagLocalInvalidate;
    qp->ops.mw_bind = UkMwBind;
    qp->ops.post_receive = UkPostReceive;
    qp->ops.post_nop = UkPostNop;
    return TOSKIW_OK;
}

int32_t toskiw_cq_uk_init(toskiw_cq_uk* cq, toskiw_cq_uk_init_info* info) {
    if (info->cq_size < 1 || info->cq_size > 0xFFFFF) return TOSKIW_ERR_INVALID_SIZE;
    cq->signature = TOSKIW_SIG_CQ;
    cq->cq_base = info->cq_base;
    cq->cq_id = info->cq_id;
    cq->cq_size = info->cq_size;
    cq->cqe_alloc_reg = info->cqe_alloc_reg;
    cq->shadow_area = info->shadow_area;
    cq->cq_ring = {0, 0, info->cq_size};
    // The first pass expects valid bits of 1, so the CQ memory must come in with them at 0. It is
    // not cleared here.
    cq->polarity = 1;
    cq->avoid_mem_cflct = info->avoid_mem_cflct;
    cq->ops.cq_request_notification = UkCqRequestNotification;
    cq->ops.poll_completion = UkPollCompletion;
    cq->ops.cq_post_entries = UkCqPostEntries;
    cq->ops.clean_cq = UkCqClean;
    return TOSKIW_OK;
}

// Reserves wqe_size bytes at the head and returns the first slot. If the WQE would cross a
// 128-byte line, the rest of the line is filled with padding NOPs first. It also keeps
// swqe_polarity in step with the slot returned, so callers build their header after this call.
uint64_t* toskiw_qp_get_next_send_wqe(toskiw_qp_uk* qp, uint32_t* wqe_index, uint32_t wqe_size) {
    toskiw_ring& ring = qp->sq_ring;
    uint32_t index = ring.head;
    if (index == 0) qp->swqe_polarity = static_cast<uint8_t>(!qp->swqe_polarity);
    const uint32_t used = (index * kUkSlotBytes) % kUkLineBytes;
    if (used + wqe_size > kUkLineBytes) {
        // With the head at slot 3 and a 64-byte WQE, 96 + 64 exceeds 128, so one NOP fills slot 3
        // and the WQE starts at slot 4.
        const uint32_t pads = (kUkLineBytes - used) / kUkSlotBytes;
        for (uint32_t i = 0; i < pads; ++i) {
            if (ring.head != 0) UkPadNop(qp, ring.head);
            if (!UkMoveHead(ring)) return nullptr;
        }
        index = ring.head;
        // Padding may have reached the ring end. This cannot repeat the flip above, because a WQE
        // at slot 0 always fits its line and needs no padding.
        if (index == 0) qp->swqe_polarity = static_cast<uint8_t>(!qp->swqe_polarity);
    }
    for (uint32_t i = 0; i < wqe_size / kUkSlotBytes; ++i) {
        if (!UkMoveHead(ring)) return nullptr;
    }
    // The engine stops at the next slot until its WQE is written.
    if (ring.head % 4 != 0) {
        // Plain inversion is right here: slot 0 is a multiple of 4 and never gets this far, so the
        // slot marked belongs to the current pass.
        toskiw_write_qword(UkSqSlot(qp, ring.head), 24, uint64_t(!qp->swqe_polarity) << 63);
    }
    *wqe_index = index;
    return UkSqSlot(qp, index);
}

// Hands out the next receive WQE, or null without touching ring or polarity when there is no ring
// or it is full.
uint64_t* toskiw_qp_get_next_recv_wqe(toskiw_qp_uk* qp, uint32_t* wqe_index) {
    if (qp->rq_base == nullptr || UkRingFull(qp->rq_ring) || qp->rq_ring.size == 0) return nullptr;
    const uint32_t index = qp->rq_ring.head;
    (void)UkMoveHead(qp->rq_ring);
    // Index 0 starts a new pass, the very first included. The caller reads the polarity after this
    // call when it writes the header.
    if (index == 0) qp->rwqe_polarity = static_cast<uint8_t>(!qp->rwqe_polarity);
    *wqe_index = index;
    // The base counts qwords, so index 3 with multiplier 8 lies 24 qwords, or 192 bytes, into the
    // ring.
    return qp->rq_base + index * qp->rq_wqe_size_multiplier;
}

}  // extern "C"
