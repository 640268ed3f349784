// The 100-gigabit device's frames on its LAN queues: a transmit tail write walks
// the queue's ring with the shared context-ring walk, and arriving frames fill
// the receive queues, both counted in the VSI statistics.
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
// Cache entry i of completion queue id sits at kCqCache + 0x800 * i + 4 * id. The stride equals
// 512 ids of 4 bytes, so the rows lie back to back; entry 2 of queue 3 is at 0xF480C.
constexpr uint32_t kCqCacheStride = 0x800;
constexpr uint32_t kCqCacheEntries = 16;
constexpr uint32_t kCqEntryBytes = 64;
constexpr uint32_t kCqAssociationValid = 0x4000;
constexpr uint32_t kCqTransmitted = 1;
constexpr uint32_t kForeignRing = 0x7E000000;  // where another function's completion queues lie
constexpr unsigned kTxBytes = 16;

// Turns a register offset into its index in an array of 4-byte registers, or nothing when it is
// outside the array or unaligned. With base 0x2C0000 and 2048 entries, 0x2C0008 gives 2, while
// 0x2C0009 and 0x2C2000 give nothing.
std::optional<uint32_t> IndexOf(uint32_t offset, uint32_t base, uint32_t count) {
    if (offset < base || offset >= base + 4 * count || offset % 4 != 0) return std::nullopt;
    return (offset - base) / 4;
}

// Frame fields are big-endian. A field past the frame's end reads as 0, which IsVlanType rejects,
// so a short frame counts as untagged.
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

// The receive handler is installed on first use, and one already set is kept. It captures this, so
// the device must stay at its address while the port can call it.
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

// Nothing here runs on a timer: due completions are posted when a register access comes through
// FrameRead or FrameWrite, so software that polls registers moves them along.
std::optional<uint32_t> HundredgigabitDevice::FrameRead(uint32_t offset) {
    namespace fm = frames_model;
    FramePostDue();
    if (auto q = fm::IndexOf(offset, fm::kTxHead, fm::kQueues)) return TransmitHead(*q);
    if (auto id = fm::IndexOf(offset, fm::kCqBaseLow, fm::kCqIds)) {
        const uint32_t value = values_.Get(offset);
        // An unprogrammed queue then reads as if another function had set it up. Each id gets its
        // own 2048 bytes: id 3 reads 0x7E001800.
        if (completion_ids_taken && value == 0) return fm::kForeignRing + *id * fm::kCqEntryBytes * 32;
        return value;
    }
    return std::nullopt;
}

// True means the write is finished here. The transmit tail therefore stores its own value, while
// the branches returning false only update the device's side state and leave the register value
// unstored.
bool HundredgigabitDevice::FrameWrite(uint32_t offset, uint32_t value) {
    namespace fm = frames_model;
    // Due completions go out before the write takes effect, so they still land in the ring as it
    // was programmed until now.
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
    // The kind selects a counter block 0x40 apart: a broadcast sent on port 2 counts at 0x3811C0 +
    // 0x80 + 0x10 = 0x381250. Broadcast is tested first because its first byte also has the
    // multicast bit set.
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
    // Walks from head up to but not including tail, wrapping at the ring's end: head 6, tail 1 and
    // count 8 visit 6, 7 and 0, and head equal to tail visits none. The check that tail is below
    // count is what lets this loop end.
    for (uint32_t i = context.head % context.count; i != tail; i = (i + 1) % context.count) {
        uint32_t words[4] = {};
        if (!machine_.physical->ReadBlock(context.base + uint64_t(i) * fm::kTxBytes, words, sizeof(words))) break;
        if ((words[2] & 0xF) == 0 && (words[2] & 0x10) != 0) ends.push_back(i);
    }
    ring::FramePort& port = frame_port();
    size_t frame_index = 0;
    // The walk returns the new head, which the next tail write starts from and which reads of the
    // head register report.
    tx_heads_[queue] = ring::WalkContextTransmitRing(*machine_.physical, context, tail, [&](const ring::Frame& frame) {
        const uint32_t end = frame_index < ends.size() ? ends[frame_index] : 0;
        // Advances for lost frames too; otherwise every later completion would name the wrong
        // descriptor.
        ++frame_index;
        // A frame the port's fault loses never left the device: no completion.
        const bool lost = port.drop_next != 0 || (port.drop_every != 0 && (port.counters.sent + 1) % port.drop_every == 0);
        FrameCount(frame, true, lan.source_vsi);  // the queue's source VSI sent it
        port.Transmit(frame, link.mac_loopback);
        if (lost || !lan.completion) return;
        // Bit 15 stays clear for the generation, which FramePostDue adds when it posts. Queue 5
        // ending at descriptor 7 gives 0x20070005, posted with generation 1 as 0x20078005.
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
        // The association must match exactly, 0x4002 for PF 2. Skipping here discards the
        // completion, as it is not copied to the later list.
        if (base == 0 || length == 0 || association != ((config_.pf_number & 7u) | fm::kCqAssociationValid)) continue;
        CompletionQueue& cq = completion_queues[id];
        const uint32_t previous = values_.Get(fm::kCqGeneration + 4 * id) & 1;
        values_[fm::kCqGeneration + 4 * id] = previous ^ 1;
        uint32_t generation = previous ^ 1;
        // A stale completion carries the old generation although the register has already flipped,
        // so software comparing the two sees no new entry.
        if (stale_completions != 0) {
            --stale_completions;
            generation = previous;
        }
        const uint32_t word = pending.word | generation << 15;
        // The cache holds the newest completion first; the oldest drops out.
        for (uint32_t i = fm::kCqCacheEntries - 1; i > 0; --i) {
            // Copying runs from the oldest entry down so that each value moves on before it is
            // overwritten.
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
    // Taken before the head moves on, because the write-back patched below is in the descriptor
    // where this frame started.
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
        // The inner tag needs words 4 and 5, which only the 32-byte descriptor has.
        if (context.wide && fm::IsVlanType(fm::Word16(frame, 16))) {
            words[4] |= 0x1;
            words[5] |= uint32_t(fm::Word16(frame, 18)) << 16;
        }
    }
    words[2] |= receive_error_bits & (0x3Fu << 19);
    // Clearing comes last, so a bit named in both masks ends up clear.
    words[2] &= ~receive_status_clear;
    (void)machine_.physical->WriteBlock(address, words, bytes);
    FrameCount(frame, false, 8u + (config_.pf_number & 7u));  // the PF's VSI takes it
    return true;
}

}  // namespace sim::hundredgigabit
