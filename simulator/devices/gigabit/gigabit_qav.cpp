// The q401 map's QAV transmit arbiter, from the hardware's side. While QAV
// mode is on (0x3570 bit 0) a tail write no longer sends at once: the
// arbiter hands frames to the wire one at a time, as virtual time passes,
// whenever the host touches the device.
//
// - The wire is busy for a frame's bytes plus 20 (preamble and gap) at the
//   link speed STATUS reports (10, 100 or 1000 Mb/s).
// - A queue takes part while its control register has the enable bit 25 and
//   its ring holds descriptors between head and tail.
// - Launch policy SR (0x3570 bit 8): queues 0 and 1 with the SR bit (31) of
//   0x3004/0x3044 are shaped. A shaped queue may start its next frame only
//   when the credit its idle slope (bits 0-15) earned pays for the last one:
//   the share of the line is slope / 61034 (the Q406: slope / 24413, its
//   steps are 2.5 times larger); a slope of 0 never earns credit.
// - Fetch or launch timer on (0x3570 bits 5 or 9): an advanced context
//   descriptor at the head carries a launch time in its word 1 (the Q401:
//   units of 32 ns in bits 0-24; the Q406: nanoseconds in bits 0-29) within
//   the system timer's second; the frame after it waits for that moment (0:
//   no wait; a moment more than half a second away counts as passed).
// - Strict priority: of the queues ready when the wire frees, the one with
//   the highest priority in 0x3574 (2 bits a queue) goes first, then the
//   lowest number.
// - Per-queue transmit counters at 0x10014 + 0x100 n (queues 0-3) count the
//   frames sent and clear on read; a write sets them.
// The faults: the shaper ignores the idle slope, launch times are ignored,
// or the ready queues are served in turn.
#include <algorithm>
#include <cstring>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t TQAVCTRL = 0x3570;
constexpr uint32_t TQAVARBCTRL = 0x3574;
constexpr uint32_t DTXMXPKTSZ = 0x355C;
constexpr uint32_t TQAVCC = 0x3004;  // + 0x40 n: idle slope and SR bit
constexpr uint32_t TQAVHC = 0x300C;  // + 0x40 n: credit max
constexpr uint32_t TQAVDBG = 0x3010;
constexpr uint32_t TXQ_COUNT = 0x10014;  // + 0x100 n
constexpr unsigned kQavQueues = 4;
constexpr unsigned kShapedQueues = 2;

constexpr uint32_t kQavMode = 1u << 0;
constexpr uint32_t kFetchTimer = 1u << 5;
constexpr uint32_t kSrPolicy = 1u << 8;
constexpr uint32_t kLaunchTimer = 1u << 9;
constexpr uint32_t kSrQueue = 1u << 31;
constexpr uint32_t kIdleSlopeMask = 0xFFFF;
constexpr uint32_t kFullSlope = 61034;
constexpr uint32_t kFullSlopeQ406 = 24413;

constexpr uint32_t kKindMask = 0x20F00000;
constexpr uint32_t kAdvancedContext = 0x20200000;
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint32_t kWireOverheadBytes = 20;
constexpr uint32_t kTransmitQueueEnable = 1u << 25;
// A run of the arbiter hands over at most this many frames, so a host that
// stayed away long does not stall the machine.
constexpr unsigned kFramesPerRun = 100'000;

uint32_t QueueControl(unsigned queue) { return queue < 4 ? 0x3828 + 0x100 * queue : 0xE028 + 0x40 * queue; }

}  // namespace

void GigabitDevice::AddQavRegisters(Table& table) {
    table[TQAVCTRL] = {"TQAVCTRL", 0, nullptr, nullptr};
    table[TQAVARBCTRL] = {"TQAVARBCTRL", 0, nullptr, nullptr};
    table[DTXMXPKTSZ] = {"DTXMXPKTSZ", 0x98, nullptr, nullptr};
    for (uint32_t queue = 0; queue < kShapedQueues; ++queue) {
        table[TQAVCC + 0x40 * queue] = {"TQAVCC", 0, nullptr, nullptr};
        table[TQAVHC + 0x40 * queue] = {"TQAVHC", 0, nullptr, nullptr};
        table[TQAVDBG + 0x40 * queue] = {"TQAVDBG", 0, nullptr, &GigabitDevice::WriteReadOnly};
    }
    for (uint32_t queue = 0; queue < kQavQueues; ++queue) {
        table[TXQ_COUNT + 0x100 * queue] = {"TXQCNT", 0, &GigabitDevice::ReadQavCounter, nullptr};
    }
}

bool GigabitDevice::QavActive() const {
    return config_.family == Family::kQ401 && (Peek(TQAVCTRL) & kQavMode) != 0;
}

// Reading hands over the frames counted so far; a write sets the count.
uint32_t GigabitDevice::ReadQavCounter(uint32_t offset) {
    const uint32_t count = values_[offset];
    values_[offset] = 0;
    return count;
}

// The earliest moment the queue's next frame may start once the wire frees
// at `wire_free` (kNever: the queue has nothing or may not send).
// Each run asks this of every queue: a disabled or empty one answers from
// its control, length, head and tail registers alone.
uint64_t GigabitDevice::QavEligibleAt(unsigned queue, uint64_t wire_free, uint32_t control) {
    if ((Peek(QueueControl(queue)) & kTransmitQueueEnable) == 0) return kNever;
    const uint32_t block = TransmitBlock(queue, config_.family);
    const uint32_t count = Peek(block + 0x08) / ring::kDescriptorBytes;
    const uint32_t head = Peek(block + 0x10);
    if (count == 0 || head % count == Peek(block + 0x18) % count) return kNever;
    uint64_t at = wire_free;
    if ((control & kSrPolicy) != 0 && queue < kShapedQueues && (Peek(TQAVCC + 0x40 * queue) & kSrQueue) != 0 &&
        faults.qav != Faults::Qav::kNoIdleSlope) {
        if ((Peek(TQAVCC + 0x40 * queue) & kIdleSlopeMask) == 0) return kNever;  // no credit ever
        at = std::max(at, qav_.eligible_at[queue]);
    }
    if ((control & (kFetchTimer | kLaunchTimer)) != 0 && faults.qav != Faults::Qav::kNoLaunchTime) {
        uint32_t words[4] = {};
        const uint64_t base = static_cast<uint64_t>(Peek(block + 0x04)) << 32 | Peek(block);
        if (!machine_->physical->ReadBlock(base + uint64_t(head % count) * ring::kDescriptorBytes, words,
                                           sizeof(words))) {
            return kNever;
        }
        if ((words[2] & kKindMask) == kAdvancedContext) {
            const uint64_t launch = config_.q406 ? (words[1] & 0x3FFFFFFF) : uint64_t(words[1] & 0x1FFFFFF) * 32;
            if (launch != 0) {
                const uint64_t second = SystemTime() % kSecond;
                const uint64_t ahead = (launch % kSecond + kSecond - second) % kSecond;
                if (ahead <= kSecond / 2) at = std::max(at, Now() + ahead);
            }
        }
    }
    return at;
}

// Fetches the queue's descriptors up to its next end of packet and sends
// the frame; answers its length (0: none).
uint32_t GigabitDevice::TakeQueuePacket(unsigned queue) {
    const uint32_t block = TransmitBlock(queue, config_.family);
    uint32_t length = 0;
    bool sent = false;
    while (!sent) {
        ring::Ring shape;
        const QueueRing ring = RingAt(block);
        shape.base = ring.base;
        shape.length = ring.length;
        shape.writeback = ring.writeback;
        const uint32_t count = shape.Count();
        if (count == 0 || ring.head % count == ring.tail % count) break;
        shape.head = ring.head % count;
        shape.tail = (shape.head + 1) % count;
        const uint32_t head = ring::WalkTransmitRing(
            *machine_->physical, shape, ring::Form::kNormal, transmit_state_[queue],
            [&](const ring::TransmitPacket& packet) {
                length = static_cast<uint32_t>(packet.data.size());
                sent = true;
                SendPacket(packet);
            },
            [this, block](uint32_t moved) { values_[block + 0x10] = moved; });
        if (head == shape.head) break;  // a descriptor the device could not fetch
    }
    if (sent && queue < kQavQueues) ++values_[TXQ_COUNT + 0x100 * queue];
    return sent ? std::max<uint32_t>(length, 1) : 0;
}

void GigabitDevice::RunQavArbiter() {
    const uint64_t now = Now();
    if (!QavActive() || machine_ == nullptr || !TransmitUnitEnabled()) {
        qav_.looked_at = now;
        return;
    }
    const uint32_t control = Peek(TQAVCTRL);
    const uint32_t status = ReadStatus(STATUS);
    // Drivers poll the queue registers while time passes in small steps; each
    // poll would walk every queue again to find what the last one found.
    if (qav_.settled && now < qav_.quiet_until && register_writes_ == qav_.settled_writes &&
        status == qav_.settled_status && faults.qav == qav_.settled_fault) {
        qav_.looked_at = now;
        return;
    }
    qav_.settled = false;
    // A queue's earliest start moves with time only through a launch time
    // (the moment is read against the system timer's second).
    const bool timed = (control & (kFetchTimer | kLaunchTimer)) != 0 && faults.qav != Faults::Qav::kNoLaunchTime;
    const uint64_t bits_per_second = (status & STATUS_SPEED_1000) != 0  ? 1'000'000'000
                                     : (status & STATUS_SPEED_100) != 0 ? 100'000'000
                                                                         : 10'000'000;
    const unsigned queues = kQueueBlocks;
    for (unsigned frames = 0; frames < kFramesPerRun; ++frames) {
        const uint64_t wire_free = std::max(qav_.wire_free_at, qav_.looked_at);
        int chosen = -1;
        uint64_t chosen_at = kNever;
        uint32_t chosen_priority = 0;
        for (unsigned step = 0; step < queues; ++step) {
            const unsigned queue = faults.qav == Faults::Qav::kRoundRobin ? (qav_.turn + step) % queues : step;
            const uint64_t at = QavEligibleAt(queue, wire_free, control);
            if (at == kNever) continue;
            const uint32_t priority =
                faults.qav == Faults::Qav::kRoundRobin || queue >= 16 ? 0 : (Peek(TQAVARBCTRL) >> (2 * queue)) & 3;
            if (chosen < 0 || at < chosen_at || (at == chosen_at && priority > chosen_priority)) {
                chosen = static_cast<int>(queue);
                chosen_at = at;
                chosen_priority = priority;
            }
        }
        if (chosen < 0 || chosen_at > now) {
            qav_.settled = true;
            qav_.quiet_until = timed ? now + 1 : chosen_at;  // kNever when no queue has a frame
            break;
        }
        const unsigned queue = static_cast<unsigned>(chosen);
        qav_.turn = (queue + 1) % queues;
        const uint32_t length = TakeQueuePacket(queue);
        if (length == 0) {
            qav_.settled = true;
            qav_.quiet_until = now + 1;
            break;
        }
        const uint64_t bits = uint64_t(length) * 8;
        qav_.wire_free_at = chosen_at + (bits + kWireOverheadBytes * 8) * kSecond / bits_per_second;
        if (queue < kShapedQueues) {
            const uint32_t slope = Peek(TQAVCC + 0x40 * queue) & kIdleSlopeMask;
            const uint64_t full = config_.q406 ? kFullSlopeQ406 : kFullSlope;
            if (slope != 0) qav_.eligible_at[queue] = chosen_at + bits * kSecond * full / (slope * bits_per_second);
        }
    }
    // Frames the host queues from now on were not there before.
    qav_.looked_at = now;
    qav_.settled_writes = register_writes_;
    qav_.settled_status = status;
    qav_.settled_fault = faults.qav;
}

}  // namespace sim::gigabit
