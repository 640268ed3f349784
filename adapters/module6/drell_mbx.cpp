// The switch host-interface mailboxes: FIFOs, index arithmetic (which never
// produces 0 or the size), the CRC-16 of 0xAC9A, the PF-VF and
// switch-manager headers and state machines (the switch manager's mirroring
// the simulation mode), and the engine that moves whole TLV messages through
// a small window of shared mailbox memory.
//
// A message that can never fit the transmit FIFO is refused at once with -501
// and one still unqueued after the retry budget with -509, so callers see the
// loss.
#include <cstring>

#include "drell_ops_i.h"

namespace {

// Counted in retries, not microseconds: a failed enqueue waits up to 2000 times 500 microseconds,
// about one second. A value of zero in the mailbox means no waiting at all.
constexpr uint32_t kMbxTimeout = 2000;
constexpr uint32_t kMbxRetryDelay = 500;
// Lengths are in dwords and include the header in slot 0, so a PF-VF mailbox carries at most 7
// data dwords at a time and a switch-manager one 511.
constexpr uint16_t kMbxPfVfLength = 8;
constexpr uint16_t kMbxSmLength = 512;
// Switch-manager indices on the wire run 1 to 511. Internally an index may be raised by 511 so
// that it stays ahead of the one it is compared with, and is brought down again before it is sent.
constexpr uint16_t kMbxSmWrap = 511;
constexpr uint32_t kMbxVfCount = 64;
constexpr uint32_t kMbxPfVfControl = 0x18800;
constexpr uint32_t kMbxPfVfMemory = 0x18000;
constexpr uint32_t kMbxVfControl = 0x10;
constexpr uint32_t kMbxVfMemory = 0x28;
constexpr uint32_t kMbxSmControl = 0x18842;
constexpr uint32_t kMbxSmMemory = 0x18600;
constexpr uint32_t kMbxDisconnectBudget = 500;
constexpr uint32_t kMbxDisconnectPoll = 19;

// PF-VF header types.
constexpr uint32_t kMbxTypeData = 0x8;
constexpr uint32_t kMbxTypeConnect = 0xC;
constexpr uint32_t kMbxTypeDisconnect = 0xD;
constexpr uint32_t kMbxTypeError = 0xE;

// Control-register bits.
constexpr uint32_t kMbxReq = 0x2;
constexpr uint32_t kMbxAck = 0x4;
constexpr uint32_t kMbxReqInterrupt = 0x8;
constexpr uint32_t kMbxConnectBits = 0x38;
constexpr uint32_t kMbxReadClear = 0x18;
constexpr uint32_t kMbxDisconnectBits = 0x42;

// ---- FIFOs ----

uint16_t FifoUsed(const drell_mbx_fifo& f) { return static_cast<uint16_t>(f.tail - f.head); }
// Head and tail run freely through 16 bits and are masked only on access, so used and free counts
// stay right across the 65535 to 0 wrap. This needs the size to be a power of two.
uint16_t FifoFree(const drell_mbx_fifo& f) { return static_cast<uint16_t>(f.size + f.head - f.tail); }
bool FifoEmpty(const drell_mbx_fifo& f) { return f.head == f.tail; }
uint32_t& FifoAt(const drell_mbx_fifo& f, uint32_t position) { return f.buffer[position & (f.size - 1u)]; }
uint16_t FifoMsgLen(const drell_mbx_fifo& f) {
    return FifoEmpty(f) ? 0 : static_cast<uint16_t>(DRELL_TLV_DWORDS(FifoAt(f, f.head)));
}

int32_t drell_fifo_enqueue(drell_mbx_fifo& f, const uint32_t* msg) {
    // The length comes from the message's own first dword, so the caller must supply that many
    // dwords.
    const uint32_t len = DRELL_TLV_DWORDS(*msg);
    // Size is tested before space because the two errors mean different things to the caller:
    // waiting can cure a lack of space but not a message larger than the whole FIFO.
    if (len > f.size) return DRELL_ERR_MBX_SIZE;
    if (len > FifoFree(f)) return DRELL_ERR_MBX_NO_SPACE;
    for (uint32_t i = 0; i < len; ++i) FifoAt(f, f.tail + i) = msg[i];
    f.tail = static_cast<uint16_t>(f.tail + len);
    return DRELL_SUCCESS;
}

// CRC over `count` dwords of FIFO storage from `position`, wrapping.
uint16_t FifoCrc(const drell_mbx_fifo& f, uint32_t position, uint32_t count, uint16_t seed) {
    uint16_t crc = seed;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = FifoAt(f, position + i);
        // Feeding one dword at a time lets the run cross the end of the ring; the result of each
        // step seeds the next, so the value equals one pass over contiguous data.
        crc = drell_mbx_crc(&word, 2, crc);
    }
    return crc;
}

// The mask spans twice the window. With 8 slots it is 15 and indices run 1 to 14, two laps over
// the 7 data slots, so a full window and an empty one have different indices.
uint16_t MbxMask(const drell_mbx_info* mbx) { return static_cast<uint16_t>(2u * mbx->memory_length - 1u); }
uint16_t Span(const drell_mbx_info* mbx, uint16_t from, uint16_t to) {
    return drell_mbx_index_span(from, to, MbxMask(mbx));
}
uint16_t Advance(const drell_mbx_info* mbx, uint16_t index, uint16_t count) {
    return drell_mbx_index_advance(index, count, MbxMask(mbx));
}
uint16_t Back(const drell_mbx_info* mbx, uint16_t index, uint16_t count) {
    return drell_mbx_index_back(index, count, MbxMask(mbx));
}
// Each side writes one half of a block and reads the other, and flipping the length bit selects
// the other half: 0x18000 with length 8 gives 0x18008, and 0x18600 with length 512 gives 0x18400.
uint32_t PeerMemory(const drell_mbx_info* mbx) { return mbx->memory_register ^ mbx->memory_length; }
bool IsSmMailbox(const drell_mbx_info* mbx) { return mbx->memory_length == kMbxSmLength; }

// ---- Header write and read ----

void drell_mbx_write(drell_hw* hw, drell_mbx_info* mbx) {
    if (hw->sim_mode != 0 && IsSmMailbox(mbx)) {
        // Without a switch manager the header is answered as the manager
        // would: same version, our data acknowledged.
        const uint32_t peer = PeerMemory(mbx);
        const uint32_t version = mbx->hdr & 0xF000u;
        const uint32_t peer_tail = version != 0 ? (drell_rd32(hw, peer) & 0xFFFu) : 1u;
        // Our tail is placed in the head field, which acknowledges everything just offered. For
        // example, header 0x00011005 (head 1, version 1, tail 5) over a peer tail of 1 is answered
        // with 0x00051001.
        drell_wr32(hw, peer, version | (mbx->hdr & 0xFFFu) << 16 | peer_tail);
        if ((mbx->pending_control_bits & kMbxReq) != 0) drell_wr32(hw, mbx->control_register, 0x100u);
    }
    // The header goes out before the control bits, so the other side is not signalled while the
    // old header is still in place. The data slots were already filled by the pull.
    drell_wr32(hw, mbx->memory_register, mbx->hdr);
    if (mbx->pending_control_bits != 0) drell_wr32(hw, mbx->control_register, mbx->pending_control_bits);
    // Clearing the header marks the mailbox idle; the next read refuses to run while it is
    // non-zero.
    mbx->hdr = 0;
    mbx->pending_control_bits = 0;
}

// Loads the peer's header into the same field that later holds our reply. Handlers therefore have
// to take what they need from it before a build function overwrites it, and each successful read
// must be followed by a write.
int32_t drell_mbx_read(drell_hw* hw, drell_mbx_info* mbx) {
    if (mbx->hdr != 0) return DRELL_ERR_MBX_BUSY;
    // This assignment starts a fresh set of control bits; the build functions then OR theirs in,
    // so the acknowledgement survives into the write.
    if ((drell_rd32(hw, mbx->control_register) & kMbxReqInterrupt) != 0) mbx->pending_control_bits = kMbxAck;
    // The pending interrupt bits are cleared before the header is fetched, so that the clear does
    // not come after a header that has not been looked at.
    drell_wr32(hw, mbx->control_register, kMbxReadClear);
    mbx->hdr = drell_rd32(hw, PeerMemory(mbx));
    return DRELL_SUCCESS;
}

// ---- Transmit and receive ----

void drell_mbx_pull(drell_hw* hw, drell_mbx_info* mbx, uint16_t peer_head) {
    const uint16_t ack = Span(mbx, peer_head, mbx->tail);
    mbx->pulled_length = static_cast<uint16_t>(mbx->pulled_length + mbx->tail_length - ack);
    const uint16_t room = static_cast<uint16_t>(mbx->memory_length - 1u);
    const uint16_t waiting = static_cast<uint16_t>(FifoUsed(mbx->tx) - mbx->pulled_length);
    const uint16_t n = waiting < room ? waiting : room;
    mbx->tail = Advance(mbx, mbx->tail, static_cast<uint16_t>(n - ack));
    mbx->tail_length = n;
    // A message leaves the FIFO only once all its dwords are acknowledged. What is left in the
    // pulled count is the acknowledged part of the message now at the head, and it serves as the
    // offset for the copy below.
    for (uint16_t len = FifoMsgLen(mbx->tx); len != 0 && len <= mbx->pulled_length; len = FifoMsgLen(mbx->tx)) {
        mbx->tx.head = static_cast<uint16_t>(mbx->tx.head + len);
        ++mbx->tx_messages;
        mbx->tx_dwords += len;
        mbx->pulled_length = static_cast<uint16_t>(mbx->pulled_length - len);
    }
    if (mbx->tail_length == 0) return;
    uint16_t t = Back(mbx, mbx->tail, mbx->tail_length);
    // Turns an index into a slot. Indices 8 to 14 are the second lap, so with 8 slots index 8
    // becomes 9 and masks to slot 1, while index 14 becomes 15 and masks to slot 7.
    if (t >= mbx->memory_length) ++t;
    for (uint16_t i = 0; i < mbx->tail_length; ++i, ++t) {
        t = static_cast<uint16_t>(t & (mbx->memory_length - 1u));
        // Slot 0 holds the header, so data steps from the last slot straight to slot 1.
        if (t == 0) t = 1;
        // The whole window is written again, including dwords sent earlier but not yet
        // acknowledged.
        drell_wr32(hw, mbx->memory_register + t, FifoAt(mbx->tx, mbx->tx.head + mbx->pulled_length + i));
        ++mbx->tx_mem_pulled;
    }
}

// Walks the message lengths from the receive tail over everything copied so far. If the walk ends
// exactly at the total, all messages are complete; if it overshoots, the last one is still partial
// and its declared length must stay within the negotiated maximum.
int32_t drell_mbx_validate_msg_size(drell_mbx_info* mbx, uint16_t total) {
    uint32_t position = 0;
    uint32_t last = 0;
    while (position < total) {
        last = DRELL_TLV_DWORDS(FifoAt(mbx->rx, mbx->rx.tail + position));
        position += last;
    }
    if (position == total || last <= mbx->peer_max_size) return DRELL_SUCCESS;
    return DRELL_ERR_MBX_SIZE;
}

// Copies what the peer has announced into the receive FIFO, limited by the free space. Dwords that
// do not fit are left unacknowledged, because the head advances only by the number taken, and they
// can be fetched on a later pass.
int32_t drell_mbx_push_tail(drell_hw* hw, drell_mbx_info* mbx, uint16_t peer_tail) {
    const uint16_t waiting = Span(mbx, mbx->head, peer_tail);
    const uint16_t room = static_cast<uint16_t>(FifoFree(mbx->rx) - mbx->pushed_length);
    const uint16_t n = waiting < room ? waiting : room;
    mbx->head = Advance(mbx, mbx->head, n);
    // Recorded even when it is zero, because the CRC check uses it to find the dwords that arrived
    // in this pass.
    mbx->head_length = n;
    if (n == 0) return DRELL_SUCCESS;
    uint16_t i = Back(mbx, mbx->head, n);
    if (i >= mbx->memory_length) ++i;
    const uint32_t peer = PeerMemory(mbx);
    for (uint16_t k = 0; k < n; ++k, ++i) {
        i = static_cast<uint16_t>(i & (mbx->memory_length - 1u));
        if (i == 0) i = 1;
        FifoAt(mbx->rx, mbx->rx.tail + mbx->pushed_length + k) = drell_rd32(hw, peer + i);
        ++mbx->rx_mem_pushed;
    }
    const int32_t err = drell_mbx_validate_msg_size(mbx, static_cast<uint16_t>(mbx->pushed_length + n));
    if (err != DRELL_SUCCESS) return err;
    mbx->pushed_length = static_cast<uint16_t>(mbx->pushed_length + n);
    // Commits whole messages by moving the tail past them. The pushed length is left as the size
    // of the trailing partial message, which stays beyond the tail and so is invisible to
    // delivery.
    for (;;) {
        const uint16_t len = mbx->pushed_length == 0
                                 ? 0
                                 : static_cast<uint16_t>(DRELL_TLV_DWORDS(FifoAt(mbx->rx, mbx->rx.tail)));
        if (len == 0 || len > mbx->pushed_length) break;
        mbx->rx.tail = static_cast<uint16_t>(mbx->rx.tail + len);
        mbx->pushed_length = static_cast<uint16_t>(mbx->pushed_length - len);
        ++mbx->rx_messages;
        mbx->rx_dwords += len;
    }
    return DRELL_SUCCESS;
}

// Hands each committed message to the parser in place, then rewinds the FIFO. The parser gets a
// plain pointer into the buffer, so messages must be contiguous; restarting at offset 0 after each
// delivery guarantees that, as nothing can then cross the end of the ring.
void drell_mbx_deliver_rx(drell_hw* hw, drell_mbx_info* mbx) {
    while (!FifoEmpty(mbx->rx)) {
        const uint16_t len = FifoMsgLen(mbx->rx);
        uint32_t* msg = &FifoAt(mbx->rx, mbx->rx.head);
        const int32_t err =
            drell_tlv_msg_parse(hw, msg, mbx, static_cast<const drell_msg_data*>(mbx->handlers));
        // A message that fails to parse is counted and still consumed, so it cannot block those
        // behind it.
        if (err < 0) ++mbx->rx_parse_err;
        mbx->rx.head = static_cast<uint16_t>(mbx->rx.head + len);
    }
    // The partial message moves to the front of the buffer. Copying upwards is correct for
    // overlapping ranges because the source is at or beyond the destination.
    for (uint16_t k = 0; k < mbx->pushed_length; ++k) mbx->rx.buffer[k] = FifoAt(mbx->rx, mbx->rx.tail + k);
    mbx->rx.head = 0;
    mbx->rx.tail = 0;
}

// Abandons what is in flight when a connection ends or restarts. It reads the acknowledged head
// from the current header, so it must run before a reply is built over it.
void drell_mbx_drop_work(drell_mbx_info* mbx) {
    mbx->peer_max_size = static_cast<uint16_t>(mbx->rx.size - 1u);
    const uint16_t hdr_head = IsSmMailbox(mbx) ? static_cast<uint16_t>(mbx->hdr >> 16 & 0xFFFu)
                                               : static_cast<uint16_t>(mbx->hdr >> 8 & 0xFu);
    const uint16_t unacked = Span(mbx, hdr_head, mbx->tail);
    mbx->pulled_length = static_cast<uint16_t>(mbx->pulled_length + mbx->tail_length - unacked);
    // Messages the peer has already taken in part are dropped, since the rest would make no sense
    // on a new connection. With 3 dwords acknowledged of a 10-dword message, that message is
    // dropped and counted; messages not yet started stay queued.
    while (!FifoEmpty(mbx->tx) && mbx->pulled_length != 0) {
        const uint16_t len = FifoMsgLen(mbx->tx);
        mbx->tx.head = static_cast<uint16_t>(mbx->tx.head + len);
        ++mbx->tx_dropped;
        mbx->pulled_length = len >= mbx->pulled_length ? 0 : static_cast<uint16_t>(mbx->pulled_length - len);
    }
    mbx->pushed_length = 0;
    mbx->pulled_length = 0;
    mbx->tail_length = 0;
    mbx->head_length = 0;
    mbx->rx.head = 0;
    mbx->rx.tail = 0;
}

// ---- PF-VF headers ----

uint16_t MbxDataCrc(const drell_mbx_info* mbx, uint32_t hdr) {
    const uint16_t data = FifoCrc(mbx->tx, mbx->tx.head + mbx->pulled_length, mbx->tail_length, mbx->local);
    const uint32_t word = hdr & 0xFFFFu;
    return drell_mbx_crc(&word, 1, data);
}

void MbxBuildConnect(drell_mbx_info* mbx) {
    // Bits 0 to 3 hold the type, 8 to 11 the head and 16 to 31 the largest message we accept. The
    // tail field stays zero, which validation demands for this type.
    mbx->hdr = kMbxTypeConnect | (mbx->head & 0xFu) << 8 | uint32_t(mbx->rx.size - 1u) << 16;
    mbx->pending_control_bits |= kMbxReq;
}

void MbxBuildData(drell_mbx_info* mbx) {
    const uint32_t hdr = kMbxTypeData | (mbx->tail & 0xFu) << 4 | (mbx->head & 0xFu) << 8;
    mbx->hdr = hdr | uint32_t(MbxDataCrc(mbx, hdr)) << 16;
    // A header that only acknowledges raises no request, so two idle sides do not keep
    // interrupting each other.
    if (mbx->tail_length != 0) mbx->pending_control_bits |= kMbxReq;
}

// Tail and head are parameters so that connecting can also write this header from the peer's point
// of view, with the two swapped.
uint32_t MbxDisconnectHeader(const drell_mbx_info* mbx, uint16_t tail, uint16_t head) {
    const uint32_t hdr = kMbxTypeDisconnect | (tail & 0xFu) << 4 | (head & 0xFu) << 8;
    const uint32_t word = hdr;
    return hdr | uint32_t(drell_mbx_crc(&word, 1, mbx->local)) << 16;
}

void MbxBuildDisconnect(drell_mbx_info* mbx) {
    mbx->hdr = MbxDisconnectHeader(mbx, mbx->tail, mbx->head);
    mbx->pending_control_bits |= kMbxAck;
}

void MbxBuildError(drell_mbx_info* mbx, int32_t err) {
    switch (err) {
        case DRELL_ERR_MBX_CRC:
        case DRELL_ERR_MBX_RESERVED:
        case DRELL_ERR_MBX_SIZE:
        case DRELL_ERR_MBX_TYPE:
        case DRELL_ERR_MBX_HEAD:
        case DRELL_ERR_MBX_TAIL: break;
        // Other codes leave the header as it is.
        default: return;
    }
    mbx->hdr = kMbxTypeError | (mbx->head & 0xFu) << 8 | (static_cast<uint32_t>(err) & 0xFFFFu) << 16;
    mbx->pending_control_bits |= kMbxReq;
}

// An open mailbox goes back to connecting and in other states it becomes closed. Both CRCs return
// to their seed, as the two sides must restart them together. The tail is not touched here;
// callers that need it realigned take it from the peer's head.
void drell_mbx_restart(drell_mbx_info* mbx) {
    drell_mbx_drop_work(mbx);
    mbx->local = 0xFFFF;
    mbx->remote = 0xFFFF;
    mbx->state = mbx->state == DRELL_STATE_OPEN ? DRELL_STATE_CONNECT : DRELL_STATE_CLOSED;
}

void drell_mbx_reply(drell_hw* hw, drell_mbx_info* mbx, uint16_t peer_head) {
    switch (mbx->state) {
        case DRELL_STATE_CONNECT: MbxBuildConnect(mbx); return;
        case DRELL_STATE_CLOSED: MbxBuildDisconnect(mbx); return;
        default: break;
    }
    const uint16_t acked = static_cast<uint16_t>(mbx->tail_length - Span(mbx, peer_head, mbx->tail));
    // The transmit CRC absorbs the newly acknowledged dwords and must do so before the pull, which
    // changes the pulled and tail lengths that locate them. With 5 in flight and 2 unacknowledged,
    // the first 3 are added.
    mbx->local = FifoCrc(mbx->tx, mbx->tx.head + mbx->pulled_length, acked, mbx->local);
    drell_mbx_pull(hw, mbx, peer_head);
    // While disconnecting, data continues to be offered until the window is empty; only then is
    // the disconnect header sent.
    if (mbx->tail_length != 0 || mbx->state == DRELL_STATE_OPEN) {
        MbxBuildData(mbx);
    } else {
        MbxBuildDisconnect(mbx);
    }
}

int32_t drell_mbx_validate_msg_hdr(drell_mbx_info* mbx) {
    const uint32_t hdr = mbx->hdr;
    if ((hdr & 0xF000u) != 0) return DRELL_ERR_MBX_RESERVED;
    const uint16_t tail = static_cast<uint16_t>(hdr >> 4 & 0xFu);
    const uint16_t head = static_cast<uint16_t>(hdr >> 8 & 0xFu);
    switch (hdr & 0xFu) {
        case kMbxTypeConnect: {
            const uint32_t size = hdr >> 16;
            // The size must be one less than a power of two and at least 7. 127 passes because 128
            // and 127 share no bits; 100 fails because 101 and 100 do.
            if (size < 7 || ((size + 1) & size) != 0) return DRELL_ERR_MBX_SIZE;
        }
            [[fallthrough]];
        case kMbxTypeError:
            if (head == 0 || head == 15) return DRELL_ERR_MBX_HEAD;
            if (tail != 0) return DRELL_ERR_MBX_TAIL;
            return DRELL_SUCCESS;
        case kMbxTypeDisconnect:
            // A disconnect may not announce new data, so its tail must equal our head.
            if (tail != mbx->head) return DRELL_ERR_MBX_TAIL;
            [[fallthrough]];
        case kMbxTypeData:
            // The peer can acknowledge only what is in flight: a head further behind our tail than
            // the tail length is refused.
            if (head == 0 || head == 15 || Span(mbx, head, mbx->tail) > mbx->tail_length) return DRELL_ERR_MBX_HEAD;
            // The announced data must fit in the window, at most 7 dwords here.
            if (tail == 0 || tail == 15 || Span(mbx, mbx->head, tail) >= mbx->memory_length) return DRELL_ERR_MBX_TAIL;
            return DRELL_SUCCESS;
        default: return DRELL_ERR_MBX_TYPE;
    }
}

// The received data, then the header, must check against the running CRC.
int32_t MbxCheckCrc(drell_mbx_info* mbx) {
    const uint32_t end = mbx->rx.tail + mbx->pushed_length;
    // Whole messages may already have moved from the pushed length into the tail, but the sum of
    // the two is unchanged, so counting back from it finds this pass's dwords. This has to happen
    // before delivery rewinds the FIFO.
    mbx->remote = FifoCrc(mbx->rx, end - mbx->head_length, mbx->head_length, mbx->remote);
    const uint32_t word = mbx->hdr;
    // The header's upper half is the sender's CRC. Two table steps shift that half down onto the
    // computed value, so the result is zero exactly when they match.
    return drell_mbx_crc(&word, 1, mbx->remote) == 0 ? DRELL_SUCCESS : DRELL_ERR_MBX_CRC;
}

int32_t MbxProcessHdr(drell_hw* hw, drell_mbx_info* mbx) {
    const uint32_t hdr = mbx->hdr;
    const uint16_t tail = static_cast<uint16_t>(hdr >> 4 & 0xFu);
    const uint16_t head = static_cast<uint16_t>(hdr >> 8 & 0xFu);
    switch (hdr & 0xFu) {
        case kMbxTypeData: {
            if (mbx->state == DRELL_STATE_CONNECT) {
                // The first data header after connecting also completes the handshake, with the
                // peer's head setting where our transmit index starts.
                mbx->tail = head;
                mbx->state = DRELL_STATE_OPEN;
            }
            int32_t err = drell_mbx_push_tail(hw, mbx, tail);
            // The check comes before delivery, so no handler sees data whose CRC is wrong.
            if (err == DRELL_SUCCESS) err = MbxCheckCrc(mbx);
            if (err != DRELL_SUCCESS) return err;
            drell_mbx_deliver_rx(hw, mbx);
            drell_mbx_reply(hw, mbx, head);
            return DRELL_SUCCESS;
        }
        case kMbxTypeConnect: {
            const uint16_t size = static_cast<uint16_t>(hdr >> 16);
            if (mbx->state == DRELL_STATE_CONNECT) {
                // When the peer names a limit larger than our receive FIFO, the mailbox stays in
                // the connect state and sends its own limit again; otherwise it opens with the
                // peer's limit.
                if (size > mbx->rx.size) {
                    mbx->peer_max_size = static_cast<uint16_t>(mbx->rx.size - 1u);
                } else {
                    mbx->state = DRELL_STATE_OPEN;
                    drell_mbx_update_max_size(mbx, size);
                }
            } else if (mbx->state == DRELL_STATE_OPEN || mbx->state == DRELL_STATE_DISCONNECT) {
                drell_mbx_restart(mbx);
            }
            mbx->tail = head;
            drell_mbx_reply(hw, mbx, head);
            return DRELL_SUCCESS;
        }
        case kMbxTypeDisconnect: {
            // A partial message still waiting means the peer stopped in the middle of it, which is
            // reported as a tail error.
            if (mbx->pushed_length != 0) return DRELL_ERR_MBX_TAIL;
            mbx->head_length = 0;
            const int32_t err = MbxCheckCrc(mbx);
            if (err != DRELL_SUCCESS) return err;
            // The connection ends only when our queue is empty and the peer's head shows that
            // everything was acknowledged; until then the reply goes on sending data. An open
            // mailbox restarts into connecting, a disconnecting one closes.
            if ((mbx->state == DRELL_STATE_OPEN || mbx->state == DRELL_STATE_DISCONNECT) && FifoEmpty(mbx->tx)) {
                if (head != mbx->tail) return DRELL_ERR_MBX_HEAD;
                drell_mbx_restart(mbx);
            }
            drell_mbx_reply(hw, mbx, head);
            return DRELL_SUCCESS;
        }
        default: {  // error
            if (mbx->state == DRELL_STATE_OPEN || mbx->state == DRELL_STATE_DISCONNECT) {
                drell_mbx_drop_work(mbx);
                mbx->local = 0xFFFF;
                mbx->remote = 0xFFFF;
                mbx->tail = head;
                if (mbx->state == DRELL_STATE_OPEN) {
                    mbx->state = DRELL_STATE_CONNECT;
                    drell_mbx_reply(hw, mbx, head);
                } else {
                    MbxBuildConnect(mbx);
                }
                return DRELL_SUCCESS;
            }
            // Our own tail is passed as the peer's head, so nothing counts as newly acknowledged.
            drell_mbx_reply(hw, mbx, mbx->tail);
            return DRELL_SUCCESS;
        }
    }
}

// ---- Switch-manager headers ----

void SmBuildData(drell_mbx_info* mbx) {
    // Bits 0 to 11 hold the tail, 12 to 15 the version, 16 to 27 the head and 28 to 31 an error
    // number. For this mailbox the local and remote fields hold version numbers rather than CRCs.
    mbx->hdr = (mbx->tail & 0xFFFu) | (mbx->remote & 0xFu) << 12 | uint32_t(mbx->head & 0xFFFu) << 16;
    if (mbx->tail_length != 0) mbx->pending_control_bits |= kMbxReq;
}

void SmBuildConnect(drell_mbx_info* mbx, uint32_t error) {
    mbx->hdr = (mbx->tail & 0xFFFu) | (mbx->remote & 0xFu) << 12 | uint32_t(mbx->head & 0xFFFu) << 16 |
               (error & 0xFu) << 28;
    if (mbx->local != 0) mbx->pending_control_bits |= kMbxReq;
}

// Version 0 in the remote field makes the next header a reset. Both indices restart at 1, the
// lowest valid value.
void drell_sm_mbx_restart(drell_mbx_info* mbx) {
    drell_mbx_drop_work(mbx);
    mbx->local = 1;
    mbx->remote = 0;
    mbx->tail = 1;
    mbx->head = 1;
    mbx->state = DRELL_STATE_CONNECT;
}

int32_t drell_sm_mbx_validate_fifo_hdr(drell_mbx_info* mbx) {
    const uint32_t hdr = mbx->hdr;
    const uint32_t version = hdr >> 12 & 0xFu;
    // A reset header is accepted without looking at its indices.
    if (version == 0) return DRELL_SUCCESS;
    if (version != 1) return DRELL_ERR_MBX_VERSION;
    uint16_t head = static_cast<uint16_t>(hdr >> 16 & 0xFFFu);
    uint16_t tail = static_cast<uint16_t>(hdr & 0xFFFu);
    if (head == 0 || head > kMbxSmWrap) return DRELL_ERR_MBX_HEAD;
    if (tail == 0 || tail > kMbxSmWrap) return DRELL_ERR_MBX_TAIL;
    // Lifts an index from the previous lap so that the shared span arithmetic applies. With our
    // tail at 5 and a peer head of 509, the head becomes 1020 and the span is 7, matching the
    // steps 510, 511, 1, 2, 3, 4, 5.
    if (mbx->tail < head) head = static_cast<uint16_t>(head + kMbxSmWrap);
    if (tail < mbx->head) tail = static_cast<uint16_t>(tail + kMbxSmWrap);
    if (Span(mbx, head, mbx->tail) > mbx->tail_length) return DRELL_ERR_MBX_HEAD;
    if (Span(mbx, mbx->head, tail) >= kMbxSmLength) return DRELL_ERR_MBX_TAIL;
    return DRELL_SUCCESS;
}

// Only whole messages are offered to the switch manager.
void drell_sm_mbx_transmit(drell_hw* hw, drell_mbx_info* mbx, uint16_t head) {
    if (mbx->tail < head) head = static_cast<uint16_t>(head + kMbxSmWrap);
    drell_mbx_pull(hw, mbx, head);
    // The pull fills the window without regard to message ends, so the tail is now drawn back to
    // the last whole message. With three messages of 200 dwords, the window takes 511, two
    // messages fit, and the tail returns by 111 to announce 400.
    const uint32_t limit = uint32_t(mbx->pulled_length) + mbx->tail_length;
    uint32_t fit = 0;
    uint32_t position = 0;
    while (position < FifoUsed(mbx->tx)) {
        const uint32_t len = DRELL_TLV_DWORDS(FifoAt(mbx->tx, mbx->tx.head + position));
        // 511 dwords or more are not announced, since a tail moved by exactly 511 comes back to
        // the same wire index and would look like no data.
        if (position + len > limit || position + len >= kMbxSmWrap) break;
        position += len;
        fit = position;
    }
    const uint16_t allowed = fit > mbx->pulled_length ? static_cast<uint16_t>(fit - mbx->pulled_length) : 0;
    if (mbx->tail_length > allowed) {
        mbx->tail = Back(mbx, mbx->tail, static_cast<uint16_t>(mbx->tail_length - allowed));
        mbx->tail_length = allowed;
    }
    if (mbx->tail > kMbxSmWrap) mbx->tail = static_cast<uint16_t>(mbx->tail - kMbxSmWrap);
}

int32_t drell_sm_mbx_receive(drell_hw* hw, drell_mbx_info* mbx, uint16_t tail) {
    if (tail < mbx->head) tail = static_cast<uint16_t>(tail + kMbxSmWrap);
    const int32_t err = drell_mbx_push_tail(hw, mbx, tail);
    if (err < 0) return err;
    drell_mbx_deliver_rx(hw, mbx);
    // A partial message is given back: the head returns to its first dword and the copied part is
    // forgotten, so the next pass reads that message again from its start.
    mbx->head = Back(mbx, mbx->head, mbx->pushed_length);
    mbx->pushed_length = 0;
    if (mbx->head > kMbxSmWrap) mbx->head = static_cast<uint16_t>(mbx->head - kMbxSmWrap);
    return err;
}

void SmReply(drell_hw* hw, drell_mbx_info* mbx, uint16_t head) {
    if (mbx->state == DRELL_STATE_OPEN || mbx->state == DRELL_STATE_DISCONNECT) {
        drell_sm_mbx_transmit(hw, mbx, head);
        if (mbx->tail_length != 0 || mbx->state == DRELL_STATE_OPEN) {
            SmBuildData(mbx);
        } else {
            // Once drained, a disconnecting mailbox sends version 0, which asks the switch manager
            // for a reset.
            mbx->remote = 0;
            SmBuildConnect(mbx, 0);
        }
        return;
    }
    SmBuildConnect(mbx, 0);
}

void drell_sm_mbx_on_error(drell_mbx_info* mbx) {
    if (mbx->state == DRELL_STATE_DISCONNECT) {
        mbx->remote = 0;
    } else if (mbx->state == DRELL_STATE_OPEN) {
        drell_sm_mbx_restart(mbx);
    } else if (mbx->state == DRELL_STATE_CONNECT && mbx->remote != 0) {
        if (mbx->local > 1) mbx->local = 1;
        mbx->remote = 0;
    }
    SmBuildConnect(mbx, 0);
}

int32_t SmProcessReset(drell_hw* hw, drell_mbx_info* mbx) {
    int32_t result = DRELL_SUCCESS;
    switch (mbx->state) {
        case DRELL_STATE_OPEN:
            drell_sm_mbx_restart(mbx);
            // The caller of the process operation learns that the manager reset an open
            // connection, although the reply has been built as normal.
            result = DRELL_ERR_RESET_REQUESTED;
            break;
        case DRELL_STATE_DISCONNECT:
            mbx->state = DRELL_STATE_CLOSED;
            mbx->remote = 0;
            mbx->local = 0;
            break;
        // Seeing the peer's reset while connecting adopts our offered version, so the next header
        // carries version 1.
        case DRELL_STATE_CONNECT: mbx->remote = mbx->local; break;
        default: break;
    }
    SmReply(hw, mbx, mbx->tail);
    return result;
}

int32_t SmProcessVersion1(drell_hw* hw, drell_mbx_info* mbx) {
    const uint16_t head = static_cast<uint16_t>(mbx->hdr >> 16 & 0xFFFu);
    const uint16_t tail = static_cast<uint16_t>(mbx->hdr & 0xFFFu);
    if (mbx->state == DRELL_STATE_CONNECT) {
        // We have not yet seen a reset from the peer, so its version 1 header belongs to an
        // earlier connection. The answer still carries version 0 until it resets.
        if (mbx->remote == 0) {
            SmReply(hw, mbx, head);
            return DRELL_SUCCESS;
        }
        if (mbx->remote != 1) return DRELL_ERR_MBX_VERSION;
        mbx->state = DRELL_STATE_OPEN;
    }
    const int32_t err = drell_sm_mbx_receive(hw, mbx, tail);
    if (err < 0) return err;
    SmReply(hw, mbx, head);
    return DRELL_SUCCESS;
}

void SmErrorPath(drell_mbx_info* mbx, int32_t err) {
    switch (err) {
        case DRELL_ERR_MBX_RESERVED:
        case DRELL_ERR_MBX_SIZE:
        case DRELL_ERR_MBX_VERSION:
        case DRELL_ERR_MBX_HEAD:
        case DRELL_ERR_MBX_TAIL:
            drell_sm_mbx_on_error(mbx);
            // The error handler has already built a header with error 0, so it is built again with
            // the error number set.
            SmBuildConnect(mbx, 1);
            break;
        // A reset request ends up here, and the reply already built for it must be kept.
        default: break;
    }
}

void MbxSetCommon(drell_mbx_info* mbx, const drell_msg_data* handlers) {
    mbx->state = DRELL_STATE_CLOSED;
    mbx->handlers = handlers;
    mbx->timeout = 0;
    mbx->retry_delay = kMbxRetryDelay;
    mbx->peer_max_size = DRELL_MBX_RX_SIZE - 1u;
    // One buffer serves both directions, the transmit FIFO first and the receive FIFO directly
    // after it.
    mbx->tx = {mbx->buffer, 0, 0, static_cast<uint16_t>(DRELL_MBX_TX_SIZE)};
    mbx->rx = {mbx->buffer + DRELL_MBX_TX_SIZE, 0, 0, static_cast<uint16_t>(DRELL_MBX_RX_SIZE)};
    mbx->ops.rx_ready = drell_mbx_rx_ready;
    mbx->ops.tx_ready = drell_mbx_tx_ready;
    mbx->ops.tx_complete = drell_mbx_tx_complete;
    mbx->ops.enqueue_tx = drell_mbx_enqueue_tx;
    mbx->ops.register_handlers = drell_mbx_register_handlers;
}

void MbxPollDisconnect(drell_hw* hw, drell_mbx_info* mbx) {
    uint32_t budget = mbx->timeout != 0 ? kMbxDisconnectBudget : 0;
    mbx->state = DRELL_STATE_DISCONNECT;
    drell_wr32(hw, mbx->control_register, kMbxDisconnectBits);
    for (;;) {
        VekDelayMicroseconds(kMbxDisconnectPoll);
        (void)mbx->ops.process(hw, mbx);
        // The budget is tested before 19 is subtracted, so the unsigned value cannot go below
        // zero. From 500 the loop makes at most 27 passes, about 513 microseconds of delay; with
        // no timeout set it makes one.
        if (budget < 20 || mbx->state == DRELL_STATE_CLOSED) break;
        budget -= kMbxDisconnectPoll;
    }
}

}  // namespace

extern "C" {

// ---- CRC and index arithmetic ----

uint16_t drell_mbx_crc_table_entry(uint8_t index) {
    uint16_t value = index;
    // The shift runs towards the low bit. For index 0x80, seven shifts bring the bit down to 1 and
    // the eighth step turns it into 0xAC9A.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) != 0 ? static_cast<uint16_t>(value >> 1 ^ 0xAC9Au) : value >> 1;
    return value;
}

// Each dword is taken whole into the working value; two table steps take
// its low half, two more its high half unless the run ends there.
uint16_t drell_mbx_crc(const uint32_t* data, uint16_t halves, uint16_t seed) {
    static uint16_t table[256];
    static bool built = false;
    if (!built) {
        for (unsigned i = 0; i < 256; ++i) table[i] = drell_mbx_crc_table_entry(static_cast<uint8_t>(i));
        built = true;
    }
    uint32_t value = seed;
    while (halves != 0) {
        // Length is counted in 16-bit halves. With an odd count, the last dword's upper half is
        // still XORed into the result without passing through the table, which the header check
        // relies on.
        value ^= *data++;
        value = table[value & 0xFFu] ^ value >> 8;
        value = table[value & 0xFFu] ^ value >> 8;
        if (--halves == 0) break;
        value = table[value & 0xFFu] ^ value >> 8;
        value = table[value & 0xFFu] ^ value >> 8;
        --halves;
    }
    return static_cast<uint16_t>(value);
}

uint16_t drell_mbx_index_span(uint16_t from, uint16_t to, uint16_t m) {
    uint16_t span = static_cast<uint16_t>(to - from);
    // A wrapped difference also crosses the two unused indices, so 2 is taken off. With mask 15,
    // from 13 to 1 gives 65524, then 65522, then 2: the steps 14 and 1.
    if (span > to) span = static_cast<uint16_t>(span - 2u);
    return static_cast<uint16_t>(span & m);
}

uint16_t drell_mbx_index_advance(uint16_t index, uint16_t count, uint16_t m) {
    // The extra 1 makes a result that would land on the unused top value wrap to 0, and the second
    // line corrects for it. With mask 15, 13 plus 1 gives 15 and then 14; 13 plus 2 gives 0 and
    // then 1.
    const uint16_t t = static_cast<uint16_t>((index + count + 1u) & m);
    return t > index ? static_cast<uint16_t>(t - 1u) : static_cast<uint16_t>(t + 1u);
}

uint16_t drell_mbx_index_back(uint16_t index, uint16_t count, uint16_t m) {
    // The inverse of advancing: with mask 15, 1 back by 2 gives 14 and then 13.
    const uint16_t t = static_cast<uint16_t>((index - count - 1u) & m);
    return t < index ? static_cast<uint16_t>(t + 1u) : static_cast<uint16_t>(t - 1u);
}

// ---- Set-up ----

int32_t drell_pfvf_mbx_init(drell_hw* hw, drell_mbx_info* mbx, const drell_msg_data* handlers, uint8_t vf) {
    DRELL_OPS_ENTER();
    switch (hw->mac.type) {
        case DRELL_MAC_PF:
            if (vf >= kMbxVfCount) return DRELL_ERR_MBX_NONE;
            mbx->control_register = kMbxPfVfControl + vf;
            // Each VF has 16 dwords, 8 for each direction. For VF 3 the memory is 0x18030, the
            // peer's half 0x18038 and the control register 0x18803.
            mbx->memory_register = kMbxPfVfMemory + 16u * vf;
            break;
        case DRELL_MAC_VF:
            mbx->control_register = kMbxVfControl;
            mbx->memory_register = kMbxVfMemory;
            break;
        default: return DRELL_ERR_MBX_NONE;
    }
    mbx->state = DRELL_STATE_CLOSED;
    if (drell_mbx_validate_handlers(handlers) != DRELL_SUCCESS) return DRELL_ERR_PARAM;
    MbxSetCommon(mbx, handlers);
    mbx->tail = 1;
    mbx->head = 1;
    mbx->local = 0xFFFF;
    mbx->remote = 0xFFFF;
    mbx->memory_length = kMbxPfVfLength;
    mbx->ops.connect = drell_mbx_connect;
    mbx->ops.disconnect = drell_mbx_disconnect;
    mbx->ops.process = drell_mbx_process;
    return DRELL_SUCCESS;
}

// The indices and versions are not set here; connecting sets them through the restart.
int32_t drell_sm_mbx_init(drell_hw*, drell_mbx_info* mbx, const drell_msg_data* handlers) {
    DRELL_OPS_ENTER();
    mbx->control_register = kMbxSmControl;
    mbx->memory_register = kMbxSmMemory;
    mbx->state = DRELL_STATE_CLOSED;
    if (drell_mbx_validate_handlers(handlers) != DRELL_SUCCESS) return DRELL_ERR_PARAM;
    MbxSetCommon(mbx, handlers);
    mbx->memory_length = kMbxSmLength;
    mbx->ops.connect = drell_sm_mbx_connect;
    mbx->ops.disconnect = drell_sm_mbx_disconnect;
    mbx->ops.process = drell_sm_mbx_process;
    return DRELL_SUCCESS;
}

int32_t drell_mbx_register_handlers(drell_mbx_info* mbx, const void* handlers) {
    const drell_msg_data* table = static_cast<const drell_msg_data*>(handlers);
    // On failure the current table stays in force. The mailbox keeps only the pointer, so the
    // table must live as long as it is in use.
    if (drell_mbx_validate_handlers(table) != DRELL_SUCCESS) return DRELL_ERR_PARAM;
    mbx->handlers = table;
    return DRELL_SUCCESS;
}

void drell_mbx_update_max_size(drell_mbx_info* mbx, uint16_t size) {
    mbx->peer_max_size = size;
    // Drops messages from the front that the peer could not accept and stops at the first that
    // fits; an empty FIFO reports length 0 and ends the loop.
    for (uint16_t len = FifoMsgLen(mbx->tx); len > size; len = FifoMsgLen(mbx->tx)) {
        mbx->tx.head = static_cast<uint16_t>(mbx->tx.head + len);
        ++mbx->tx_dropped;
    }
}

// ---- Operations ----

bool drell_mbx_rx_ready(drell_mbx_info* mbx) {
    const uint16_t len = FifoMsgLen(mbx->rx);
    return len != 0 && len <= FifoUsed(mbx->rx);
}

bool drell_mbx_tx_ready(drell_mbx_info* mbx, uint16_t length) {
    return mbx->state == DRELL_STATE_OPEN && FifoFree(mbx->tx) >= length;
}

// Messages leave the FIFO on acknowledgement rather than on sending, so empty means that nothing
// is queued or awaiting acknowledgement.
bool drell_mbx_tx_complete(drell_mbx_info* mbx) { return FifoEmpty(mbx->tx); }

// A message that can never fit is refused at once; one that finds no room
// within the retry budget is refused too, and the mailbox gives up further
// waiting until it reconnects.
int32_t drell_mbx_enqueue_tx(drell_hw* hw, drell_mbx_info* mbx, const uint32_t* msg) {
    // Messages are accepted while still connecting and wait in the FIFO until the mailbox opens.
    if (mbx->state == DRELL_STATE_CLOSED || mbx->state == DRELL_STATE_DISCONNECT) return DRELL_ERR_MBX_NONE;
    if (msg == nullptr) return DRELL_ERR_PARAM;
    int32_t err = drell_fifo_enqueue(mbx->tx, msg);
    if (err == DRELL_ERR_MBX_SIZE) {
        ++mbx->tx_busy;
        return err;
    }
    for (uint32_t budget = mbx->timeout; err != DRELL_SUCCESS && budget != 0; --budget) {
        VekDelayMicroseconds(mbx->retry_delay);
        (void)mbx->ops.process(hw, mbx);
        err = drell_fifo_enqueue(mbx->tx, msg);
    }
    if (err != DRELL_SUCCESS) {
        ++mbx->tx_busy;
        mbx->timeout = 0;
    }
    // With nothing in flight, the exchange is started here; otherwise the message goes out when a
    // later pass handles the peer's acknowledgement.
    if (mbx->tail_length == 0) (void)mbx->ops.process(hw, mbx);
    return err != DRELL_SUCCESS ? DRELL_ERR_MBX_NO_SPACE : DRELL_SUCCESS;
}

int32_t drell_mbx_connect(drell_hw* hw, drell_mbx_info* mbx) {
    DRELL_OPS_ENTER();
    if (mbx->rx.buffer == nullptr) return DRELL_ERR_MBX_NO_SPACE;
    if (mbx->state != DRELL_STATE_CLOSED) return DRELL_ERR_MBX_BUSY;
    mbx->timeout = kMbxTimeout;
    mbx->state = DRELL_STATE_CONNECT;
    drell_mbx_drop_work(mbx);
    // The peer starts from a clean disconnect.
    drell_wr32(hw, PeerMemory(mbx), MbxDisconnectHeader(mbx, mbx->head, mbx->tail));
    mbx->pending_control_bits = kMbxConnectBits;
    MbxBuildConnect(mbx);
    drell_mbx_write(hw, mbx);
    return DRELL_SUCCESS;
}

void drell_mbx_disconnect(drell_hw* hw, drell_mbx_info* mbx) {
    DRELL_OPS_ENTER();
    MbxPollDisconnect(hw, mbx);
    drell_mbx_restart(mbx);
    mbx->state = DRELL_STATE_CLOSED;
    // The restart keeps messages that were not started, so the rest of the queue is discarded
    // here.
    mbx->tx.head = mbx->tx.tail;
    drell_wr32(hw, mbx->memory_register, 0);
}

int32_t drell_mbx_process(drell_hw* hw, drell_mbx_info* mbx) {
    if (mbx->state == DRELL_STATE_CLOSED) return DRELL_SUCCESS;
    int32_t err = drell_mbx_read(hw, mbx);
    if (err != DRELL_SUCCESS) return err;
    err = drell_mbx_validate_msg_hdr(mbx);
    if (err == DRELL_SUCCESS) err = MbxProcessHdr(hw, mbx);
    // The error reply overwrites the header in place; the write then sends it and leaves the
    // mailbox ready for the next read.
    if (err < 0) MbxBuildError(mbx, err);
    drell_mbx_write(hw, mbx);
    return err;
}

int32_t drell_sm_mbx_connect(drell_hw* hw, drell_mbx_info* mbx) {
    DRELL_OPS_ENTER();
    if (mbx->rx.buffer == nullptr) return DRELL_ERR_MBX_NO_SPACE;
    if (mbx->state != DRELL_STATE_CLOSED) return DRELL_ERR_MBX_BUSY;
    mbx->timeout = kMbxTimeout;
    mbx->state = DRELL_STATE_CONNECT;
    mbx->peer_max_size = DRELL_MBX_RX_SIZE - 1u;
    // The restart clears the old transfer state and must come before the header is built from the
    // new indices and versions.
    drell_sm_mbx_restart(mbx);
    mbx->pending_control_bits = kMbxConnectBits;
    SmBuildConnect(mbx, 0);
    drell_mbx_write(hw, mbx);
    return DRELL_SUCCESS;
}

void drell_sm_mbx_disconnect(drell_hw* hw, drell_mbx_info* mbx) {
    DRELL_OPS_ENTER();
    MbxPollDisconnect(hw, mbx);
    mbx->state = DRELL_STATE_CLOSED;
    mbx->remote = 0;
    drell_mbx_drop_work(mbx);
    mbx->tx.head = mbx->tx.tail;
    drell_wr32(hw, mbx->memory_register, 0);
}

// One pass reads, validates, answers and writes. In simulation, connecting takes two passes: the
// first sees version 0 and adopts version 1, and the second sees its own version 1 echoed and
// opens.
int32_t drell_sm_mbx_process(drell_hw* hw, drell_mbx_info* mbx) {
    if (mbx->state == DRELL_STATE_CLOSED) return DRELL_SUCCESS;
    int32_t err = drell_mbx_read(hw, mbx);
    if (err != DRELL_SUCCESS) return err;
    err = drell_sm_mbx_validate_fifo_hdr(mbx);
    if (err == DRELL_SUCCESS) {
        // An error number from the manager takes precedence over the version. The pass still
        // returns success, as the recovery header is the whole answer.
        if ((mbx->hdr >> 28) != 0) {
            drell_sm_mbx_on_error(mbx);
        } else if ((mbx->hdr >> 12 & 0xFu) == 0) {
            err = SmProcessReset(hw, mbx);
        } else {
            err = SmProcessVersion1(hw, mbx);
        }
    }
    if (err < 0) SmErrorPath(mbx, err);
    drell_mbx_write(hw, mbx);
    return err;
}

}  // extern "C"
