// The protocol engine's data path in VSI loopback: a send WQE on one QP is
// matched to the peer QP on the same adapter (its local port the sender's
// peer port, its peer port the sender's local port, its peer address not
// the sender's), its data placed through the peer's next posted receive
// (both STags registered, each in its QP's protection domain, the receive
// large enough) and a CQE written on both QPs' CQs. What the engine cannot
// place completes with an error on the sender's CQ.
//
// The data path runs in VSI loopback: a QP create keeps from the host context
// the SQ and RQ addresses and sizes, the ports, the peer address, the
// protection domain, the CQ numbers and the completion context (`pe.data_qps`;
// the engine's SQ position, 1 at first, goes to the shadow area); a CQ create
// keeps the ring (`pe.data_cqs`); a registration keeps the STag's address,
// length and domain (`pe.data_stags`). A store to the QP doorbell runs the
// QP's valid send WQEs: the peer is the QP whose local port is the sender's
// peer port, whose peer port is the sender's local port and whose peer address
// is not the sender's; the data goes through the peer's next valid receive WQE
// when both STags are registered in their QP's domain and the receive is large
// enough, and a CQE goes on the peer's receive CQ and the sender's send CQ;
// otherwise the sender's CQ gets an error CQE. Faults: `corrupt_next_byte`
// (the next placed payload's first byte inverted), `lose_next_completion` (the
// next receive CQE never written); `pe.sends_placed` counts placements.
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_pe.h"
#include "devices/fortygigabit/pe_opcodes.h"

namespace sim::fortygigabit {

namespace pe_data {

uint64_t PeDataBits(uint64_t value, unsigned lsb, unsigned width) {
    return (value >> lsb) & ((uint64_t(1) << width) - 1);
}

constexpr uint32_t kPeDataSlotBytes = 32;
constexpr uint8_t kPeDataNop = 12;
constexpr uint8_t kPeDataSend = 3;
constexpr uint16_t kPeDataBadStag = PeEngine::kEventBadStag;
constexpr uint16_t kPeDataNoReceive = PeEngine::kEventNoReceive;

// A CQE on `cq`: qword 0 the bytes, 1 the context, 2 the QP id, 3 the WQE
// index, the SQ flag and op type, the error and the valid bit.
void PeDataCqe(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id, uint32_t bytes, uint32_t context,
               uint32_t qp_id, uint32_t wqe_index, bool sq, uint8_t op, uint16_t error) {
    auto found = pe.data_cqs.find(cq_id);
    if (found == pe.data_cqs.end() || found->second.ring == 0 || found->second.size == 0) return;
    PeEngine::DataCq& cq = found->second;
    const uint64_t entry = cq.ring + (cq.wide ? 64u : 32u) * cq.head;
    memory.Write(entry, 8, bytes);
    memory.Write(entry + 8, 8, context);
    memory.Write(entry + 16, 8, qp_id);
    memory.Write(entry + 24, 8,
                 uint64_t(error & 0xFFu) | uint64_t(error >> 8) << 16 | uint64_t(wqe_index & 0x3FFFu) << 32 |
                     uint64_t(error != 0 ? 1 : 0) << 55 | uint64_t(op & 0x3Fu) << 56 | uint64_t(sq ? 1 : 0) << 62 |
                     uint64_t(cq.polarity) << 63);
    cq.head = (cq.head + 1) % cq.size;
    if (cq.head == 0) cq.polarity = static_cast<uint8_t>(!cq.polarity);
    PeEventCqDone(pe, memory, cq_id);  // an armed CQ's event (fortygigabit_pe_events.cpp)
}

PeEngine::DataQp* PeDataPeer(PeEngine& pe, uint32_t qp_id) {
    const PeEngine::DataQp& me = pe.data_qps[qp_id];
    for (auto& [id, other] : pe.data_qps) {
        if (id == qp_id) continue;
        if (other.local_port == me.peer_port && other.peer_port == me.local_port && other.peer_ip != me.peer_ip) {
            return &other;
        }
    }
    return nullptr;
}

// Checks a fragment's STag in the QP's protection domain: the address of
// its bytes, or 0.
uint64_t PeDataPlace(PeEngine& pe, uint64_t fragment0, uint64_t fragment1, uint16_t pd, uint64_t length) {
    const auto stag = static_cast<uint32_t>(fragment1 >> 32);
    auto found = pe.data_stags.find(stag);
    if (found == pe.data_stags.end() || found->second.pd != pd) return 0;
    if (fragment0 + length > found->second.length) return 0;
    return found->second.address + fragment0;
}

// One send WQE of `qp` at slot `index`: placed, or an error.
void PeDataSend(PeEngine& pe, PhysicalSpace& memory, uint32_t qp_id, uint32_t index, uint64_t at) {
    PeEngine::DataQp& qp = pe.data_qps[qp_id];
    const uint64_t fragment0 = memory.Read(at, 8);
    const uint64_t fragment1 = memory.Read(at + 8, 8);
    const auto length = static_cast<uint32_t>(fragment1);
    const uint64_t source = PeDataPlace(pe, fragment0, fragment1, qp.pd, length);
    PeEngine::DataQp* peer = PeDataPeer(pe, qp_id);
    uint16_t error = source == 0 ? kPeDataBadStag : 0;
    uint64_t rq_wqe = 0;
    if (error == 0) {
        error = kPeDataNoReceive;
        if (peer != nullptr && peer->rq_wqes != 0) {
            rq_wqe = peer->rq + (uint64_t(peer->rq_pos) << (5 + peer->rq_shift));
            if (PeDataBits(memory.Read(rq_wqe + 24, 8), 63, 1) == peer->rq_polarity) error = 0;
        }
    }
    uint64_t target = 0;
    if (error == 0) {
        target = PeDataPlace(pe, memory.Read(rq_wqe, 8), memory.Read(rq_wqe + 8, 8), peer->pd, length);
        if (target == 0 || static_cast<uint32_t>(memory.Read(rq_wqe + 8, 8)) < length) error = kPeDataBadStag;
    }
    if (error != 0) {
        PeDataCqe(pe, memory, qp.send_cq, 0, qp.context, qp_id, index, true, kPeDataSend, error);
        // The QP's error is an asynchronous event, too.
        PeEventQp(pe, memory, qp_id, qp.context, index, true, error);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t byte = static_cast<uint8_t>(memory.Read(source + i, 1));
        if (i == 0 && pe.corrupt_next_byte) {
            byte = static_cast<uint8_t>(~byte);
            pe.corrupt_next_byte = false;
        }
        memory.Write(target + i, 1, byte);
    }
    ++pe.sends_placed;
    uint32_t peer_id = 0;
    for (auto& [id, other] : pe.data_qps) {
        if (&other == peer) peer_id = id;
    }
    const uint32_t received = peer->rq_pos << peer->rq_shift;
    peer->rq_pos = (peer->rq_pos + 1) % peer->rq_wqes;
    if (peer->rq_pos == 0) peer->rq_polarity = static_cast<uint8_t>(!peer->rq_polarity);
    if (pe.lose_next_completion) {
        // The completion the engine failed to write is reported on the AEQ.
        pe.lose_next_completion = false;
        PeEventCq(pe, memory, peer->recv_cq, PeEngine::kEventCqeLost);
    } else {
        PeDataCqe(pe, memory, peer->recv_cq, length, peer->context, peer_id, received, false, 0, 0);
    }
    PeDataCqe(pe, memory, qp.send_cq, length, qp.context, qp_id, index, true, kPeDataSend, 0);
}

}  // namespace pe_data

void PeDataObject(PeEngine& pe, PhysicalSpace& memory, uint8_t opcode, const std::vector<uint64_t>& q) {
    using pe_data::PeDataBits;
    switch (opcode) {
    case pe_op::kCreateQp: {  // the host context at qword 2
        const uint64_t ctx = q[2];
        PeEngine::DataQp qp;
        const uint64_t c0 = memory.Read(ctx, 8);
        const uint64_t c3 = memory.Read(ctx + 24, 8);
        const uint64_t c17 = memory.Read(ctx + 136, 8);
        qp.sq = memory.Read(ctx + 8, 8);
        qp.rq = memory.Read(ctx + 16, 8);
        qp.shadow = q[5];
        qp.rq_shift = static_cast<uint32_t>(PeDataBits(c0, 8, 2));
        const auto rq_code = static_cast<uint32_t>(PeDataBits(c3, 8, 4));
        const auto sq_code = static_cast<uint32_t>(PeDataBits(c3, 12, 4));
        const uint32_t rq_slots = rq_code != 0 ? 8u << (rq_code - 1) : 0;
        qp.sq_slots = sq_code != 0 ? 8u << (sq_code - 1) : 0;
        qp.rq_wqes = rq_slots >> qp.rq_shift;
        qp.local_port = static_cast<uint16_t>(PeDataBits(c3, 32, 16));
        qp.peer_port = static_cast<uint16_t>(PeDataBits(c3, 48, 16));
        qp.peer_ip = static_cast<uint32_t>(memory.Read(ctx + 32, 8));
        qp.pd = static_cast<uint16_t>(PeDataBits(memory.Read(ctx + 56, 8), 48, 15));
        qp.send_cq = static_cast<uint32_t>(PeDataBits(c17, 0, 17));
        qp.recv_cq = static_cast<uint32_t>(PeDataBits(c17, 32, 17));
        qp.context = static_cast<uint32_t>(memory.Read(ctx + 168, 8));
        // The engine's SQ position, where the driver reads it.
        if (qp.shadow != 0) memory.Write(qp.shadow, 8, qp.sq_pos);
        pe.data_qps[static_cast<uint32_t>(q[3] & 0x3FFFF)] = qp;
        break;
    }
    case pe_op::kDestroyQp: pe.data_qps.erase(static_cast<uint32_t>(q[3] & 0x3FFFF)); break;
    case pe_op::kCreateCq: {
        const auto id = static_cast<uint32_t>(PeDataBits(q[3], 0, 17));
        if (id == 0) break;
        PeEngine::DataCq cq;
        cq.ring = q[4];
        cq.size = static_cast<uint32_t>(q[0]);
        cq.wide = PeDataBits(q[3], 61, 1) != 0;
        pe.data_cqs[id] = cq;
        break;
    }
    case pe_op::kDestroyCq: pe.data_cqs.erase(static_cast<uint32_t>(PeDataBits(q[3], 0, 17))); break;
    case pe_op::kRegMr: {
        PeEngine::DataStag stag;
        stag.address = q[4];
        stag.length = PeDataBits(q[1], 0, 46);
        stag.pd = static_cast<uint16_t>(PeDataBits(q[1], 48, 15));
        pe.data_stags[static_cast<uint32_t>(PeDataBits(q[2], 8, 24))] = stag;
        break;
    }
    case pe_op::kDeallocStag: pe.data_stags.erase(static_cast<uint32_t>(PeDataBits(q[2], 8, 24))); break;
    default: break;
    }
}

void PeDataDoorbell(PeEngine& pe, PhysicalSpace& memory, uint32_t qp_id) {
    using pe_data::PeDataBits;
    auto found = pe.data_qps.find(qp_id);
    if (found == pe.data_qps.end() || found->second.sq_slots == 0) return;
    PeEngine::DataQp& qp = found->second;
    // Every valid WQE from the engine's position, at most once round the ring.
    for (uint32_t taken = 0; taken < qp.sq_slots; ++taken) {
        const uint64_t at = qp.sq + uint64_t(qp.sq_pos) * pe_data::kPeDataSlotBytes;
        const uint64_t header = memory.Read(at + 24, 8);
        if (PeDataBits(header, 63, 1) != qp.sq_polarity) break;
        const auto opcode = static_cast<uint8_t>(PeDataBits(header, 32, 6));
        const auto fragments = static_cast<uint32_t>(PeDataBits(header, 38, 3)) + 1;
        const uint32_t slots = opcode == pe_data::kPeDataNop || fragments <= 1 ? 1 : fragments / 2 + 1;
        const uint32_t index = qp.sq_pos;
        if (opcode == pe_data::kPeDataSend) pe_data::PeDataSend(pe, memory, qp_id, index, at);
        PeEngine::DataQp& again = pe.data_qps[qp_id];
        again.sq_pos = (index + slots) % again.sq_slots;
        if (again.sq_pos < index) again.sq_polarity = static_cast<uint8_t>(!again.sq_polarity);
        // The engine's position is in the shadow area, as the driver reads it.
        if (again.shadow != 0) memory.Write(again.shadow, 8, again.sq_pos);
    }
}

}  // namespace sim::fortygigabit
