// The protocol engine's event queues as the engine writes them: a CQ armed for
// its next completion gets one CEQ entry on the CEQ it names, and the engine's
// asynchronous events go to the AEQ.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_pe.h"
#include "devices/fortygigabit/pe_opcodes.h"

namespace sim::fortygigabit {

namespace pe_events {

// The width must stay below 64, as a shift by 64 is undefined. With lsb 24 and width 7 it returns
// bits 24 to 30 as a number from 0 to 127.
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
// Seventeen bits, the same width PeEventObject takes from the create WQE, so a register value
// finds the key the CQ was stored under.
constexpr uint32_t kPeEventCqIdMask = 0x1FFFF;
constexpr unsigned kPeEventArmAny = 14;  // arm qword: the next completion of any kind
constexpr uint32_t kPeEventSourceCq = 2;
constexpr uint32_t kPeEventSourceReceive = 1;
constexpr uint32_t kPeEventSourceSend = 5;

// Needs a ring that passed PeEventRoom: a size of 0 would divide by zero and a `free` of 0 would
// wrap. The polarity flips when the head returns to 0, so entries of the new pass differ from
// those left by the last: with size 4, head 3 goes to 0 and polarity 1 to 0.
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
    // A CQ that finds others waiting queues behind them even if there is room, which keeps the
    // events in order.
    if (PeEventRoom(ceq->second) && ceq->second.waiting.empty()) {
        PeEventCeqEntry(memory, ceq->second, cq.handle);
    } else {
        // The id is kept rather than the handle, so PeEventAck looks the handle up when it writes
        // the entry.
        ceq->second.waiting.push_back(cq_id);
    }
}

void PeEventAck(PeEngine& pe, PhysicalSpace& memory, uint32_t cq_id) {
    auto cq = pe.event_cqs.find(cq_id);
    if (cq == pe.event_cqs.end()) return;
    auto ceq = pe.event_ceqs.find(cq->second.ceq);
    if (ceq == pe.event_ceqs.end()) return;
    PeEngine::EventRing& ring = ceq->second;
    // Capped at the ring size, so surplus acknowledges cannot make the engine overwrite entries
    // the host still holds.
    ring.free = std::min(ring.size, ring.free + 1);
    // Each entry written uses up a free one. With `free` at 0 and two CQs waiting, one acknowledge
    // writes the first and leaves the second for the next.
    while (PeEventRoom(ring) && !ring.waiting.empty()) {
        const uint32_t waiting = ring.waiting.front();
        ring.waiting.erase(ring.waiting.begin());
        PeEventCeqEntry(memory, ring, pe.event_cqs[waiting].handle);
    }
}

void PeEventAeqEntry(PeEngine& pe, PhysicalSpace& memory, uint64_t context, uint32_t id, uint32_t wqe_index,
                     uint16_t event, uint32_t source) {
    // Unlike a CEQ, the AEQ has no waiting list: an event that finds no room is counted and
    // dropped.
    if (!pe.event_aeq || !PeEventRoom(*pe.event_aeq)) {
        ++pe.aeq_lost;
        return;
    }
    PeEngine::EventRing& aeq = *pe.event_aeq;
    const uint64_t at = aeq.ring + 16ull * aeq.head;
    memory.Write(at, 8, context);
    // The qword with the valid bit goes last, so an entry that looks valid already has its
    // context. QP 5 with WQE index 3 gives 0xC0005 in the low 32 bits.
    memory.Write(at + 8, 8,
                 uint64_t(id & 0x3FFFFu) | uint64_t(wqe_index & 0x3FFFu) << 18 | uint64_t(event) << 34 |
                     uint64_t(source & 0xFu) << 50 | uint64_t(aeq.polarity) << 63);
    PeEventMove(aeq);
}

PeEngine::EventRing PeEventNewRing(const std::vector<uint64_t>& q) {
    PeEngine::EventRing ring;
    // Bit 47 marks a page-list-mapped ring. Its address is kept as 0, which makes PeEventRoom
    // refuse every entry.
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
        // An id left in a waiting list would make PeEventAck's map lookup create a blank CQ and
        // report handle 0.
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
    // Assigned rather than or-ed, so an arm without bit 14 also cancels an earlier one.
    cq->second.armed = pe_events::PeEventBits(arm, pe_events::kPeEventArmAny, 1) != 0;
}

// PeDataCqe calls this after writing its CQE, so the entry is in the CQ before the event that
// announces it.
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
            // Summed in 64 bits so a large value cannot wrap before the cap: size 128, free 120
            // and value 16 give 136, kept as 128.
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
