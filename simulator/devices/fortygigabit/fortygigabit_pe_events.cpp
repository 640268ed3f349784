// The protocol engine's event queues as the engine writes them. A CQ armed
// for its next completion (a CQ id written to the CQ arm register, the arm
// qword in its shadow area asking for any completion) gets one 8-byte CEQ
// entry on the CEQ it names (CEQ 0 when it names none): the value its create
// WQE carried in qword 1 and the valid bit of the CEQ's pass. Asynchronous
// events of the data path go to the AEQ as 16-byte entries: qword 0 the
// completion context, qword 1 the QP or CQ id, the WQE index, the event id,
// the source and the valid bit. The engine never writes over an entry the
// host has not handed back: a CEQ entry comes back when the host writes
// the CQ's id to the CQ acknowledge register (an entry waiting for room is
// written then), AEQ entries by a count in the AEQ allocate register (an
// event with no free entry is lost and counted).
//
// The engine's event queues: a CEQ create (0x16) or AEQ create (0x19) gives
// the ring (qword 4; none when qword 3 bit 47 maps it through page lists, and
// then nothing is written) and its entry count (qword 2), kept in
// `pe.event_ceqs` by id and `pe.event_aeq` until 0x18 or 0x1B; each CQ create
// (the control CQ's included) keeps qword 1 (the value CEQ entries return, the
// CQ's handle), the shadow address and the CEQ it names (qword 3 bits 24-30
// when bit 49 is set, else CEQ 0) in `pe.event_cqs`. A CQ id written to the CQ
// arm register (0x131080, or the VF's 0xB400, both taken in this window since
// only PFs are opened; the store to the CQ doorbell page 0x4C4200 likewise)
// arms the CQ when the arm qword at shadow byte 32 has bit 14 (any completion)
// set; an arm for solicited completions only never fires, as this data path
// makes none. The next CQE or control-CQ entry on an armed CQ disarms it and
// writes one 8-byte CEQ entry: bits 0-31 that value, bit 63 the CEQ's pass
// bit, which starts at 1 and turns at each wrap. The engine writes a CEQ entry
// only into a slot handed back: a CQ id written to the CQ acknowledge register
// (0x131100, VF 0xB000) hands one back to the CEQ of that CQ, and an entry
// that found no room waits and is written then. Asynchronous events go to the
// AEQ as 16-byte entries (qword 0 the completion context; qword 1 the QP or CQ
// id in bits 0-17, WQE index 18-31, event id 34-49, source 50-53, pass bit
// 63): a send the engine completes with an error is a QP event (source 5, the
// send's WQE index, the QP's completion context from host context qword 21,
// the CQE's error code as event id: 0x0101 bad STag or protection domain,
// 0x0102 no receive), and `lose_next_completion` a CQ event (source 2, event
// 0x0103, qword 0 the CQ's CEQ value). The AEQ starts with all its entries
// free; each event takes one and the AEQ allocate register (0x131180, VF
// 0xA400) hands the written count back (up to the ring's size); an event with
// no free entry is lost and counted in `pe.aeq_lost`. The three registers read
// back what was last written. The PE register preset's registers (0x1E4640,
// 0x1E2400, 0x1E4580, 0x1E4600, 0xAC480, 0xAC580, 0xAC5A0, 0xAC6A0, 0xAC830,
// 0xAC834, 0x1C0980) are plain read/write registers of the window: the
// preset's read-modify-write is all that is defined of them, and the engine's
// behaviour does not depend on their values.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_pe.h"
#include "devices/fortygigabit/pe_opcodes.h"

namespace sim::fortygigabit {

namespace pe_events {

uint64_t PeEventBits(uint64_t value, unsigned lsb, unsigned width) {
    return (value >> lsb) & ((uint64_t(1) << width) - 1);
}

// The registers at their PF addresses and at the ones a VF's device record
// writes (the system opens PFs only, so those reach this window too).
constexpr uint32_t kPeEventArm = 0x131080;
constexpr uint32_t kPeEventAck = 0x131100;
constexpr uint32_t kPeEventAeqAllocate = 0x131180;
constexpr uint32_t kPeEventArmVf = 0xB400;
constexpr uint32_t kPeEventAckVf = 0xB000;
constexpr uint32_t kPeEventAeqAllocateVf = 0xA400;
constexpr uint32_t kPeEventCqIdMask = 0x1FFFF;
constexpr unsigned kPeEventArmAny = 14;  // arm qword: the next completion of any kind
constexpr uint32_t kPeEventSourceCq = 2;
constexpr uint32_t kPeEventSourceReceive = 1;
constexpr uint32_t kPeEventSourceSend = 5;

void PeEventMove(PeEngine::EventRing& ring) {
    ring.head = (ring.head + 1) % ring.size;
    if (ring.head == 0) ring.polarity = static_cast<uint8_t>(!ring.polarity);
    --ring.free;
}

bool PeEventRoom(const PeEngine::EventRing& ring) { return ring.ring != 0 && ring.size != 0 && ring.free != 0; }

void PeEventCeqEntry(PhysicalSpace& memory, PeEngine::EventRing& ceq, uint32_t handle) {
    memory.Write(ceq.ring + 8ull * ceq.head, 8, uint64_t(handle) | uint64_t(ceq.polarity) << 63);
    PeEventMove(ceq);
}

// The CEQ entry of `cq_id`, now or when its CEQ has room.
void PeEventNotify(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id) {
    const PeEngine::EventCq& cq = pe.event_cqs[cq_id];
    auto ceq = pe.event_ceqs.find(cq.ceq);
    if (ceq == pe.event_ceqs.end()) return;  // no CEQ to tell: the event goes nowhere
    if (PeEventRoom(ceq->second) && ceq->second.waiting.empty()) {
        PeEventCeqEntry(memory, ceq->second, cq.handle);
    } else {
        ceq->second.waiting.push_back(cq_id);
    }
}

void PeEventAck(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id) {
    auto cq = pe.event_cqs.find(cq_id);
    if (cq == pe.event_cqs.end()) return;
    auto ceq = pe.event_ceqs.find(cq->second.ceq);
    if (ceq == pe.event_ceqs.end()) return;
    PeEngine::EventRing& ring = ceq->second;
    ring.free = std::min(ring.size, ring.free + 1);
    while (PeEventRoom(ring) && !ring.waiting.empty()) {
        const uint32_t waiting = ring.waiting.front();
        ring.waiting.erase(ring.waiting.begin());
        PeEventCeqEntry(memory, ring, pe.event_cqs[waiting].handle);
    }
}

void PeEventAeqEntry(PeEngine& pe, PhysicalSpace& memory, uint64_t context, uint32_t id, uint32_t wqe_index,
                     uint16_t event, uint32_t source) {
    if (!pe.event_aeq || !PeEventRoom(*pe.event_aeq)) {
        ++pe.aeq_lost;
        return;
    }
    PeEngine::EventRing& aeq = *pe.event_aeq;
    const uint64_t at = aeq.ring + 16ull * aeq.head;
    memory.Write(at, 8, context);
    memory.Write(at + 8, 8,
                 uint64_t(id & 0x3FFFFu) | uint64_t(wqe_index & 0x3FFFu) << 18 | uint64_t(event) << 34 |
                     uint64_t(source & 0xFu) << 50 | uint64_t(aeq.polarity) << 63);
    PeEventMove(aeq);
}

PeEngine::EventRing PeEventNewRing(const std::vector<uint64_t>& q) {
    PeEngine::EventRing ring;
    ring.ring = PeEventBits(q[3], 47, 1) != 0 ? 0 : q[4];
    ring.size = static_cast<uint32_t>(q[2]);
    ring.free = ring.size;
    return ring;
}

}  // namespace pe_events

void PeEventObject(PeEngine& pe, uint8_t opcode, const std::vector<uint64_t>& q) {
    using pe_events::PeEventBits;
    const auto cq_id = static_cast<uint32_t>(PeEventBits(q[3], 0, 17));
    switch (opcode) {
    case pe_op::kCreateCq: {
        PeEngine::EventCq cq;
        cq.handle = static_cast<uint32_t>(q[1]);
        cq.shadow = q[5];
        cq.ceq = PeEventBits(q[3], 49, 1) != 0 ? static_cast<uint32_t>(PeEventBits(q[3], 24, 7)) : 0;
        pe.event_cqs[cq_id] = cq;
        break;
    }
    case pe_op::kDestroyCq:
        pe.event_cqs.erase(cq_id);
        for (auto& [id, ceq] : pe.event_ceqs) {
            ceq.waiting.erase(std::remove(ceq.waiting.begin(), ceq.waiting.end(), cq_id), ceq.waiting.end());
        }
        break;
    case pe_op::kCreateCeq: pe.event_ceqs[static_cast<uint32_t>(q[3])] = pe_events::PeEventNewRing(q); break;
    case pe_op::kDestroyCeq: pe.event_ceqs.erase(static_cast<uint32_t>(q[3])); break;
    case pe_op::kCreateAeq: pe.event_aeq = pe_events::PeEventNewRing(q); break;
    case pe_op::kDestroyAeq: pe.event_aeq.reset(); break;
    default: break;
    }
}

void PeEventCqArm(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id) {
    auto cq = pe.event_cqs.find(cq_id & pe_events::kPeEventCqIdMask);
    if (cq == pe.event_cqs.end() || cq->second.shadow == 0) return;
    // An arm for solicited completions only waits for one, which this
    // engine's data path never makes.
    const uint64_t arm = memory.Read(cq->second.shadow + 32, 8);
    cq->second.armed = pe_events::PeEventBits(arm, pe_events::kPeEventArmAny, 1) != 0;
}

void PeEventCqDone(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id) {
    auto cq = pe.event_cqs.find(cq_id);
    if (cq == pe.event_cqs.end() || !cq->second.armed) return;
    // One event per arm.
    cq->second.armed = false;
    pe_events::PeEventNotify(pe, memory, cq_id);
}

bool PeEventRegister(PeEngine& pe, PhysicalSpace& memory, uint32_t offset, uint32_t value) {
    using namespace pe_events;
    if (offset == kPeEventArm || offset == kPeEventArmVf) {
        PeEventCqArm(pe, memory, value);
    } else if (offset == kPeEventAck || offset == kPeEventAckVf) {
        PeEventAck(pe, memory, value & kPeEventCqIdMask);
    } else if (offset == kPeEventAeqAllocate || offset == kPeEventAeqAllocateVf) {
        if (pe.event_aeq) {
            const uint64_t free = uint64_t(pe.event_aeq->free) + value;
            pe.event_aeq->free = static_cast<uint32_t>(std::min<uint64_t>(pe.event_aeq->size, free));
        }
    } else {
        return false;
    }
    return true;
}

void PeEventQp(PeEngine& pe, PhysicalSpace& memory, uint32_t qp_id, uint64_t context, uint32_t wqe_index, bool send,
               uint16_t event) {
    using namespace pe_events;
    PeEventAeqEntry(pe, memory, context, qp_id, wqe_index, event, send ? kPeEventSourceSend : kPeEventSourceReceive);
}

void PeEventCq(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id, uint16_t event) {
    auto cq = pe.event_cqs.find(cq_id);
    // The CQ is named as a CEQ entry names it.
    const uint64_t context = cq != pe.event_cqs.end() ? cq->second.handle : 0;
    pe_events::PeEventAeqEntry(pe, memory, context, cq_id, 0, event, pe_events::kPeEventSourceCq);
}

}  // namespace sim::fortygigabit
