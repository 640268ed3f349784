// The 100-gigabit device's frames on its LAN queues. A transmit tail write
// (0x2C0000 + 4q) of a queue the firmware added walks its ring from the head
// (0xE0000 + 4q) with the shared context-ring walk: 16-byte descriptors, data
// gathered up to end of packet, type 0xF written back on report status. Each
// frame leaves through the frame port (looped back to receive queue 0 under
// the MAC loopback) and is counted in the port's statistics; a queue whose
// context enables completions gets one completion per frame in its
// completion queue. Receive queue 0 takes frames into the posted buffers up
// to its tail (0x290000), with the write-back the shared placement writes and
// what this family adds: the VLAN tags and the error bits.
//
// A completion queue (id below 512): base 0xF0800/0xF1000 + 4 id, length
// 0xF1800, generation 0xF2000 (bit 0), association 0xF2800 ((PF & 7) |
// 0x4000), and the 16 newest completions, newest first, at 0xF3800 + 0x800 i
// + 4 id (the words of the queue's context, which the host may write whole):
// bits 0-13
// the transmit queue, 15 the generation, 16-28 the value (the descriptor
// that ended the frame), 29-31 the type (1: transmitted). Each completion
// flips the generation bit and goes into the ring too.
//
// Frames on the LAN queues: a transmit tail write (0x2C0000 + 4q) of a queue
// the firmware added walks its ring from the head (0xE0000 + 4q,
// `TransmitHead(q)`; written by the host at set-up) with the shared
// context-ring walk (`simulator/devices/ring/queue_ring.*`): 16-byte
// descriptors, data gathered up to end of packet, type 0xF written back on
// report status. Each frame leaves through `frame_port()` (a
// `ring::FramePort`, also the `wire` port): to receive queue 0 while the MAC
// loopback (0x0620) is on, else onto a cable or dropped; it counts in the
// port's statistics (bytes 0x380B40, unicast/multicast/broadcast
// 0x3811C0/0x381200/0x381240, size bins 0x380B80 + 0x40 i; received: 0x380000,
// 0x381300-0x381380, 0x380900 + 0x40 i; + 8 x `lan_port`). Receive queue 0,
// enabled, takes a frame into the head descriptor's buffer while the head has
// not reached its tail (0x290000; the head starts where the context's first
// word says) with the shared placement's write-back, to which the model adds a
// VLAN tag (EtherType 0x8100 or 0x88A8 at byte 12: word 2 bit 2, the tag in
// word 0 bits 16-31; on 32-byte descriptors a second tag at byte 16 in word 4
// bit 0 and word 5 bits 16-31; the frame keeps its tags), `receive_error_bits`
// (status bits 19-24) and `receive_status_clear` (status bits left out, 0x2
// for no end of packet). A transmit queue whose context enables completions
// (bit 101, queue id at bit 105) gets one completion per frame
// `completion_delay_ns` (1 us) after the doorbell: bits 0-13 the context's
// queue number in the function, 15 the generation, 16-28 the frame's last
// descriptor, 29-31 type 1; it lands only in a completion queue with base
// (0xF0800/0xF1000 + 4 id), length (0xF1800) and this PF's association ((PF &
// 7) | 0x4000 at 0xF2800), flips its generation bit (0xF2000), goes to the
// front of the 16 cached completions (0xF3800 + 0x800 i, newest first) and
// into the ring's next 64-byte entry (`completion_queues`; a base-low write
// starts the ring again; `ActiveCompletionQueues()` lists the ids with a
// base). Faults: `completion_ids_taken` (every id's base reads as another
// function's), `stale_completions` (the next completions carry the generation
// they replace), the port's `drop_next` (the frame never leaves: no
// completion, nothing received; the descriptor is still written back) and
// `corrupt_next`, and `stuck` for a head register beyond the ring.
#include <algorithm>
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "devices/ring/queue_ring.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::hundredgigabit {

namespace frames_model {
constexpr uint32_t kQueues = 2048;
constexpr uint32_t kTxHead = 0xE0000;
constexpr uint32_t kTxTail = 0x2C0000;
constexpr uint32_t kRxTail = 0x290000;
constexpr uint32_t kRxContext = 0x280000;
constexpr uint32_t kCqIds = 512;
constexpr uint32_t kCqBaseLow = 0xF0800;
constexpr uint32_t kCqBaseHigh = 0xF1000;
constexpr uint32_t kCqLength = 0xF1800;
constexpr uint32_t kCqGeneration = 0xF2000;
constexpr uint32_t kCqAssociation = 0xF2800;
constexpr uint32_t kCqCache = 0xF3800;
constexpr uint32_t kCqCacheStride = 0x800;
constexpr uint32_t kCqCacheEntries = 16;
constexpr uint32_t kCqEntryBytes = 64;
constexpr uint32_t kCqAssociationValid = 0x4000;
constexpr uint32_t kCqTransmitted = 1;
constexpr uint32_t kForeignRing = 0x7E000000;  // where another function's completion queues lie
constexpr unsigned kTxBytes = 16;

std::optional<uint32_t> IndexOf(uint32_t offset, uint32_t base, uint32_t count) {
    if (offset < base || offset >= base + 4 * count || offset % 4 != 0) return std::nullopt;
    return (offset - base) / 4;
}

uint16_t Word16(const ring::Frame& frame, size_t at) {
    return at + 1 < frame.size() ? static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]) : 0;
}
bool IsVlanType(uint16_t type) { return type == 0x8100 || type == 0x88A8; }

// Size bins of the port's histograms: 64, 65-127, 128-255, 256-511,
// 512-1023, 1024-1522, 1523 and up.
unsigned SizeBin(size_t bytes) {
    if (bytes <= 64) return 0;
    if (bytes <= 127) return 1;
    if (bytes <= 255) return 2;
    if (bytes <= 511) return 3;
    if (bytes <= 1023) return 4;
    if (bytes <= 1522) return 5;
    return 6;
}
}  // namespace frames_model

ring::FramePort& HundredgigabitDevice::frame_port() {
    if (!frame_port_.receive) frame_port_.receive = [this](const ring::Frame& frame) { return FrameReceive(frame); };
    return frame_port_;
}

uint32_t HundredgigabitDevice::TransmitHead(uint32_t queue) const {
    const auto found = tx_heads_.find(queue);
    return found != tx_heads_.end() ? found->second : 0;
}

std::vector<uint32_t> HundredgigabitDevice::ActiveCompletionQueues() {
    namespace fm = frames_model;
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id < fm::kCqIds; ++id) {
        if (values_.Get(fm::kCqBaseLow + 4 * id) != 0 || values_.Get(fm::kCqBaseHigh + 4 * id) != 0) ids.push_back(id);
    }
    return ids;
}

std::optional<uint32_t> HundredgigabitDevice::FrameRead(uint32_t offset) {
    namespace fm = frames_model;
    FramePostDue();
    if (auto q = fm::IndexOf(offset, fm::kTxHead, fm::kQueues)) return TransmitHead(*q);
    if (auto id = fm::IndexOf(offset, fm::kCqBaseLow, fm::kCqIds)) {
        const uint32_t value = values_.Get(offset);
        if (completion_ids_taken && value == 0) return fm::kForeignRing + *id * fm::kCqEntryBytes * 32;
        return value;
    }
    return std::nullopt;
}

bool HundredgigabitDevice::FrameWrite(uint32_t offset, uint32_t value) {
    namespace fm = frames_model;
    FramePostDue();
    if (auto q = fm::IndexOf(offset, fm::kTxHead, fm::kQueues)) {
        tx_heads_[*q] = value;
        return true;
    }
    if (auto q = fm::IndexOf(offset, fm::kTxTail, fm::kQueues)) {
        values_[offset] = value;
        FrameTransmit(*q, value);
        return true;
    }
    if (auto q = fm::IndexOf(offset, fm::kRxTail, fm::kQueues)) {
        rx_tails_[*q] = value;
        return false;
    }
    // The context's first word holds the head a (re)programmed queue starts at.
    if (auto q = fm::IndexOf(offset, fm::kRxContext, fm::kQueues)) {
        rx_heads_[*q] = value & 0x1FFF;
        return false;
    }
    if (auto id = fm::IndexOf(offset, fm::kCqBaseLow, fm::kCqIds)) {
        completion_queues[*id] = CompletionQueue{};  // a new ring is filled from its start
        return false;
    }
    return false;
}

void HundredgigabitDevice::FrameCount(const ring::Frame& frame, bool transmit, uint32_t vsi) {
    namespace fm = frames_model;
    const uint32_t port = 8u * (lan_port & 7);
    const bool broadcast = frame.size() >= 6 && std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    const bool multicast = !broadcast && !frame.empty() && (frame[0] & 1) != 0;
    const unsigned kind = broadcast ? 2 : multicast ? 1 : 0;  // unicast, multicast, broadcast
    if (transmit) {
        (void)CountStatistic(0x380B40 + port, frame.size());
        (void)CountStatistic(0x3811C0 + 0x40 * kind + port, 1);
        (void)CountStatistic(0x380B80 + 0x40 * fm::SizeBin(frame.size()) + port, 1);
    } else {
        (void)CountStatistic(0x380000 + port, frame.size());
        (void)CountStatistic(0x381300 + 0x40 * kind + port, 1);
        (void)CountStatistic(0x380900 + 0x40 * fm::SizeBin(frame.size()) + port, 1);
    }
    CountVsiFrame(frame, transmit, kind, vsi);
}

void HundredgigabitDevice::FrameTransmit(uint32_t queue, uint32_t tail) {
    namespace fm = frames_model;
    const auto added = lan_queues.find(static_cast<uint16_t>(queue));
    if (added == lan_queues.end()) return;  // a queue the firmware does not have fetches nothing
    const LanQueue& lan = added->second;
    ring::ContextRing context;
    context.base = lan.base * 128;
    context.count = lan.qlen;
    context.head = TransmitHead(queue);
    if (context.count == 0 || tail >= context.count) return;
    // The descriptors that end a frame, in order: each frame's completion
    // names its last descriptor.
    std::vector<uint32_t> ends;
    for (uint32_t i = context.head % context.count; i != tail; i = (i + 1) % context.count) {
        uint32_t words[4] = {};
        if (!machine_.physical->ReadBlock(context.base + uint64_t(i) * fm::kTxBytes, words, sizeof(words))) break;
        if ((words[2] & 0xF) == 0 && (words[2] & 0x10) != 0) ends.push_back(i);
    }
    ring::FramePort& port = frame_port();
    size_t frame_index = 0;
    tx_heads_[queue] = ring::WalkContextTransmitRing(*machine_.physical, context, tail, [&](const ring::Frame& frame) {
        const uint32_t end = frame_index < ends.size() ? ends[frame_index] : 0;
        ++frame_index;
        // A frame the port's fault loses never left the device: no completion.
        const bool lost = port.drop_next != 0 || (port.drop_every != 0 && (port.counters.sent + 1) % port.drop_every == 0);
        FrameCount(frame, true, lan.source_vsi);  // the queue's source VSI sent it
        port.Transmit(frame, link.mac_loopback);
        if (lost || !lan.completion) return;
        const uint32_t word = (lan.queue_in_function & 0x3FFF) | (end & 0x1FFF) << 16 | fm::kCqTransmitted << 29;
        pending_completions_.push_back({machine_.clock.Now() + completion_delay_ns, lan.completion_queue, word});
    });
}

// Completions whose time has come land in their queue, when that queue is
// set up and belongs to this PF; others are lost, as the device drops them.
void HundredgigabitDevice::FramePostDue() {
    namespace fm = frames_model;
    if (pending_completions_.empty()) return;
    const uint64_t now = machine_.clock.Now();
    std::vector<PendingCompletion> later;
    for (const PendingCompletion& pending : pending_completions_) {
        if (pending.due_ns > now) {
            later.push_back(pending);
            continue;
        }
        const uint32_t id = pending.id;
        const uint64_t base = uint64_t(values_.Get(fm::kCqBaseHigh + 4 * id)) << 32 | values_.Get(fm::kCqBaseLow + 4 * id);
        const uint32_t length = values_.Get(fm::kCqLength + 4 * id);
        const uint32_t association = values_.Get(fm::kCqAssociation + 4 * id);
        if (base == 0 || length == 0 || association != ((config_.pf_number & 7u) | fm::kCqAssociationValid)) continue;
        CompletionQueue& cq = completion_queues[id];
        const uint32_t previous = values_.Get(fm::kCqGeneration + 4 * id) & 1;
        values_[fm::kCqGeneration + 4 * id] = previous ^ 1;
        uint32_t generation = previous ^ 1;
        if (stale_completions != 0) {
            --stale_completions;
            generation = previous;
        }
        const uint32_t word = pending.word | generation << 15;
        // The cache holds the newest completion first; the oldest drops out.
        for (uint32_t i = fm::kCqCacheEntries - 1; i > 0; --i) {
            values_[fm::kCqCache + fm::kCqCacheStride * i + 4 * id] =
                values_.Get(fm::kCqCache + fm::kCqCacheStride * (i - 1) + 4 * id);
        }
        values_[fm::kCqCache + 4 * id] = word;
        (void)machine_.physical->WriteBlock(base + uint64_t(cq.next % length) * fm::kCqEntryBytes, &word, sizeof(word));
        cq.next = (cq.next + 1) % length;
        ++cq.posted;
    }
    pending_completions_.swap(later);
}

bool HundredgigabitDevice::FrameReceive(const ring::Frame& frame) {
    namespace fm = frames_model;
    constexpr uint32_t kQueue = 0;
    if (!RxQueueEnabled(kQueue)) return false;
    const RxContext rx = RxQueueContext(kQueue);
    ring::ContextRing context;
    context.base = rx.base * 128;
    context.count = rx.qlen;
    context.head = rx_heads_[kQueue];
    context.wide = rx.dsize != 0;
    context.buffer_bytes = rx.dbuf * 128;
    uint32_t head = 0;
    const uint32_t at = context.count != 0 ? context.head % context.count : 0;
    if (ring::PlaceContextFrame(*machine_.physical, context, rx_tails_[kQueue], frame, &head) != ring::Placed::kStored) {
        return false;
    }
    rx_heads_[kQueue] = head;
    // The family's additions to the write-back: the tags and the status bits.
    const uint32_t bytes = context.wide ? 32 : 16;
    const uint64_t address = context.base + uint64_t(at) * bytes;
    uint32_t words[8] = {};
    (void)machine_.physical->ReadBlock(address, words, bytes);
    if (fm::IsVlanType(fm::Word16(frame, 12))) {
        words[2] |= 0x4;
        words[0] |= uint32_t(fm::Word16(frame, 14)) << 16;
        if (context.wide && fm::IsVlanType(fm::Word16(frame, 16))) {
            words[4] |= 0x1;
            words[5] |= uint32_t(fm::Word16(frame, 18)) << 16;
        }
    }
    words[2] |= receive_error_bits & (0x3Fu << 19);
    words[2] &= ~receive_status_clear;
    (void)machine_.physical->WriteBlock(address, words, bytes);
    FrameCount(frame, false, 8u + (config_.pf_number & 7u));  // the PF's VSI takes it
    return true;
}

}  // namespace sim::hundredgigabit
