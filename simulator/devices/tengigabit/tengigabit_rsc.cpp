// The 10-gigabit MAC's receive-side coalescing from the hardware's side.
#include <algorithm>
#include <cstdint>

#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::tengigabit {

namespace {

// Merges consecutive TCP segments of one flow into a single received frame. CoalesceFrame keeps
// one open context per queue and flow in rsc_contexts_, appending payload while sequence numbers
// run on. A context is written out when it holds 15 segments, when its flow's next segment is out
// of sequence, when its interval has passed, or when CoalesceFrame finds coalescing off.
// WriteCoalesced then repairs the IPv4 header and places the frame in the receive ring.
constexpr uint32_t kRscControlOffset = 0x2C;  // RSCCTL within a receive queue's block
constexpr uint32_t kRscEnable = 1u << 0;
constexpr uint32_t kRscThrottle = 0x00820;    // EITR0
constexpr uint32_t kRscHeadOffset = 0x10;
constexpr uint32_t kRscReceived = 0x040D0;    // TPR
constexpr uint32_t kRscGoodReceived = 0x04074;  // GPRC
// The largest count that the four-bit field filled in WriteCoalesced can carry.
constexpr uint32_t kRscMaximumSegments = 15;
constexpr unsigned kRscCountShift = 17;
constexpr uint64_t kRscThrottleUnitNs = 2'000;
constexpr uint32_t kRscLongestThrottle = 0x1FF;

// Register blocks are split at queue 64: queue 63 is at 0x1FC0, queue 64 at 0xD000.
uint32_t RscBlock(unsigned queue) { return queue < 64 ? 0x1000 + 0x40 * queue : 0xD000 + 0x40 * (queue - 64); }
uint32_t RscSplit(unsigned queue) { return queue < 16 ? 0x2100 + 4 * queue : RscBlock(queue) + 0x14; }

uint32_t RscBe16(const ring::Frame& frame, size_t at) { return static_cast<uint32_t>(frame[at] << 8 | frame[at + 1]); }
uint32_t RscBe32(const ring::Frame& frame, size_t at) { return RscBe16(frame, at) << 16 | RscBe16(frame, at + 2); }

// A TCP segment in untagged IPv4: its flow's addresses and ports, sequence
// number and where its payload starts; false for anything else.
bool RscSegment(const ring::Frame& frame, uint64_t* flow_addresses, uint32_t* ports, uint32_t* sequence,
                size_t* payload) {
    // 54 bytes are the Ethernet header plus the shortest IPv4 and TCP headers, 14 + 20 + 20, so
    // the fixed offsets read here exist.
    if (frame.size() < 54 || frame[12] != 0x08 || frame[13] != 0x00 || (frame[14] >> 4) != 4 || frame[23] != 6) {
        return false;
    }
    const size_t tcp = 14 + (frame[14] & 0xFu) * 4u;
    if (tcp + 20 > frame.size()) return false;
    const size_t data = tcp + (frame[tcp + 12] >> 4) * 4u;
    const size_t ip_end = 14 + RscBe16(frame, 16);
    // A bare acknowledgement is refused even when padded: with total length 40, data and ip_end
    // are both 54 although the frame has 60 bytes.
    if (data >= frame.size() || data >= ip_end) return false;
    *flow_addresses = static_cast<uint64_t>(RscBe32(frame, 26)) << 32 | RscBe32(frame, 30);
    *ports = RscBe32(frame, tcp);
    *sequence = RscBe32(frame, tcp + 4);
    *payload = data;
    return true;
}

}  // namespace

// Returns true when the frame was taken into a context, and false when it was not and remains the
// caller's to deliver.
bool TengigabitDevice::CoalesceFrame(unsigned queue, const ring::Frame& frame, const ring::Completion& completion) {
    if (faults.rsc_never_coalesces || (Peek(RscBlock(queue) + kRscControlOffset) & kRscEnable) == 0) {
        CloseCoalescing(true);
        return false;
    }
    uint64_t addresses = 0;
    uint32_t ports = 0;
    uint32_t sequence = 0;
    size_t payload = 0;
    if (!RscSegment(frame, &addresses, &ports, &sequence, &payload)) return false;
    // The IPv4 length, not the frame's, says where the payload ends (a short
    // segment is padded on the wire).
    const size_t end = std::min(frame.size(), 14 + static_cast<size_t>(RscBe16(frame, 16)));
    auto open = std::find_if(rsc_contexts_.begin(), rsc_contexts_.end(), [&](const RscContext& c) {
        return c.queue == queue && c.addresses == addresses && c.ports == ports;
    });
    if (open != rsc_contexts_.end() && open->next_sequence == sequence) {
        open->frame.insert(open->frame.end(), frame.begin() + static_cast<std::ptrdiff_t>(payload),
                           frame.begin() + static_cast<std::ptrdiff_t>(end));
        // Unsigned arithmetic wraps as TCP sequence numbers do: 0xFFFFFF00 plus 0x200 bytes
        // expects 0x100 next.
        open->next_sequence = sequence + static_cast<uint32_t>(end - payload);
        ++open->segments;
        if (open->segments >= kRscMaximumSegments) {
            // Moved out first, because erase invalidates the iterator and destroys the element.
            const RscContext done = std::move(*open);
            rsc_contexts_.erase(open);
            WriteCoalesced(done);
        }
        return true;
    }
    // Same flow but a gap, repeat or reordering: what was gathered goes out first, then this
    // segment starts a new context.
    if (open != rsc_contexts_.end()) {
        const RscContext done = std::move(*open);
        rsc_contexts_.erase(open);
        WriteCoalesced(done);
    }
    RscContext context;
    context.queue = queue;
    context.addresses = addresses;
    context.ports = ports;
    context.next_sequence = sequence + static_cast<uint32_t>(end - payload);
    context.segments = 1;
    context.opened_ns = Now();
    // Cut at the IPv4 end so that padding cannot land between this payload and the next one
    // appended.
    context.frame.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(end));
    context.completion = completion;
    rsc_contexts_.push_back(std::move(context));
    ScheduleCoalescingClose(RscThrottleNs());
    return true;
}

// Bits 3 to 11 count units of 2,000 ns: a register value of 0x50 gives 10 units, 20,000 ns. Zero
// selects the longest interval, 511 units or 1,022,000 ns.
uint64_t TengigabitDevice::RscThrottleNs() const {
    const uint32_t interval = (Peek(kRscThrottle) >> 3) & 0x1FF;
    return (interval != 0 ? interval : kRscLongestThrottle) * kRscThrottleUnitNs;
}

void TengigabitDevice::ScheduleCoalescingClose(uint64_t delay_ns) {
    if (machine_ == nullptr) return;
    machine_->Schedule(delay_ns, [this] { CloseCoalescing(false); });
}

void TengigabitDevice::CloseCoalescing(bool all) {
    if (rsc_contexts_.empty()) return;
    const uint64_t interval = RscThrottleNs();
    const uint64_t now = Now();
    std::vector<RscContext> open;
    std::vector<RscContext> due;
    uint64_t next = UINT64_MAX;
    for (RscContext& context : rsc_contexts_) {
        // The interval is the one in force now, not the one read when the context opened.
        const bool closes = all || now >= context.opened_ns + interval;
        if (!closes) next = std::min(next, context.opened_ns + interval - now);
        (closes ? due : open).push_back(std::move(context));
    }
    rsc_contexts_ = std::move(open);
    for (const RscContext& context : due) WriteCoalesced(context);
    // A longer interval written since: look again when the first is due.
    if (!due.empty() && next != UINT64_MAX) ScheduleCoalescingClose(next);
}

// Takes the length from the merged bytes, so the header must be patched before the frame is
// placed.
void TengigabitDevice::WriteCoalesced(const RscContext& context) {
    if (machine_ == nullptr) return;
    ring::Frame frame = context.frame;
    // The IPv4 header as the coalesced frame needs it.
    const uint32_t total = static_cast<uint32_t>(frame.size() - 14);
    frame[16] = static_cast<uint8_t>(total >> 8);
    frame[17] = static_cast<uint8_t>(total);
    // The checksum field must be zero while the header is summed, or the old checksum would enter
    // the new one.
    frame[24] = frame[25] = 0;
    uint32_t sum = 0;
    for (size_t at = 14; at < 14 + (frame[14] & 0xFu) * 4u; at += 2) sum += RscBe16(frame, at);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    frame[24] = static_cast<uint8_t>(~sum >> 8);
    frame[25] = static_cast<uint8_t>(~sum);
    ring::Completion completion = context.completion;
    completion.word0 |= (context.segments & 0xF) << kRscCountShift;
    const unsigned queue = context.queue;
    uint32_t head = 0;
    const bool advanced = ((Peek(RscSplit(queue)) >> 25) & 7) != 0;
    if (ring::PlaceFrame(*machine_->physical, ReceiveRing(queue), DescriptorForm(), advanced, frame, completion,
                         &head) != ring::Placed::kStored) {
        // A frame that was not stored leaves the head and both counters as they were.
        return;
    }
    values_[RscBlock(queue) + kRscHeadOffset] = head;
    // Counts the merged frame once, however many segments it holds.
    ++values_[kRscReceived];
    ++values_[kRscGoodReceived];
}

}  // namespace sim::tengigabit
