// The descriptor walk of the DMA ring engines (see descriptor_ring.h).
#include "devices/ring/descriptor_ring.h"

#include "sim_physical.h"

namespace sim::ring {

namespace {

// Moves packets between frames and descriptor rings in simulated memory. The transmit walk fetches
// descriptors from head to tail, sorts them by kind and gathers their buffers in the caller's
// TransmitPacket, which is handed over at the end-of-packet bit; receiving handles one frame and
// one descriptor a call. Both reduce head and tail modulo the ring's count and work on descriptors
// in normal form. Neither changes the Ring, so the new head goes back to the caller to store.
constexpr uint32_t kKindMask = 0x20F00000;
constexpr uint32_t kExtendedContext = 0x20000000;
constexpr uint32_t kExtendedData = 0x20100000;
constexpr uint32_t kAdvancedContext = 0x20200000;
constexpr uint32_t kAdvancedData = 0x20300000;
constexpr uint32_t kEndOfPacket = 1u << 24;
constexpr uint32_t kReportStatus = 1u << 27;
constexpr uint32_t kInsertVlan = 1u << 30;
constexpr uint32_t kExtendedSegment = 1u << 26;
constexpr uint32_t kAdvancedSegment = 1u << 31;
constexpr uint32_t kAdvancedTimestamp = 1u << 19;
constexpr uint32_t kDone = 1u << 0;
constexpr uint32_t kEndOfPacketStatus = 1u << 1;
constexpr uint32_t kVlanStatus = 1u << 3;

struct Descriptor {
    uint32_t word[4];
};

uint64_t Address(const Descriptor& d) { return static_cast<uint64_t>(d.word[1]) << 32 | d.word[0]; }

// Undoes the complement on the way in, so the code after it tests the same bits for both forms.
// When the read fails, the callers stop without using the descriptor.
bool Fetch(PhysicalSpace& memory, uint64_t slot, Form form, Descriptor* d) {
    if (!memory.ReadBlock(slot, d->word, sizeof(d->word))) return false;
    if (form == Form::kComplemented) {
        for (uint32_t& word : d->word) word = ~word;
    }
    return true;
}

// The done bit: alone into word 3 of a normal ring; a complemented ring gets
// the whole descriptor back in normal form.
void MarkDone(PhysicalSpace& memory, uint64_t slot, Form form, Descriptor d) {
    d.word[3] |= kDone;
    if (form == Form::kNormal) {
        memory.WriteBlock(slot + 12, &d.word[3], 4);
    } else {
        memory.WriteBlock(slot, d.word, sizeof(d.word));
    }
}

}  // namespace

// A packet may span calls: when the walk stops before an end of packet, `state` keeps the bytes
// and context gathered so far, so the caller has to pass the same object for that queue next time.
uint32_t WalkTransmitRing(PhysicalSpace& memory, const Ring& ring, Form form, TransmitPacket& state,
                          const std::function<void(TransmitPacket&)>& send,
                          const std::function<void(uint32_t)>& moved) {
    const uint32_t count = ring.Count();
    if (count == 0) return ring.head;
    uint32_t head = ring.head % count;
    const uint32_t tail = ring.tail % count;
    // Equal indices mean an empty ring, so one call walks at most count - 1 descriptors.
    while (head != tail) {
        const uint64_t slot = ring.base + uint64_t(head) * kDescriptorBytes;
        Descriptor d = {};
        if (!Fetch(memory, slot, form, &d)) break;
        const uint32_t kind = d.word[2] & kKindMask;
        if (kind == kExtendedContext || kind == kAdvancedContext) {
            for (int i = 0; i < 4; ++i) state.context_words[i] = d.word[i];
        } else if (state.data.empty()) {
            state.first_words[0] = d.word[2];
            state.first_words[1] = d.word[3];
        }
        if (kind == kExtendedContext) {
            state.context = true;
            state.header_bytes = (d.word[3] >> 8) & 0xFF;
            state.mss = d.word[3] >> 16;
        } else if (kind == kAdvancedContext) {
            state.context = true;
            // The header length is the sum of three fields, 7 and 9 bits of word 0 and 8 bits of
            // word 3: 14, 20 and 20 give 54.
            state.header_bytes = ((d.word[0] >> 9) & 0x7F) + (d.word[0] & 0x1FF) + ((d.word[3] >> 8) & 0xFF);
            state.mss = d.word[3] >> 16;
        } else {
            const uint32_t length = d.word[2] & 0xFFFF;
            // Appends, since a packet may be spread over several descriptors: buffers of 54 and
            // 1000 bytes leave 1054 in `data`.
            const size_t at = state.data.size();
            state.data.resize(at + length);
            if (length != 0) memory.ReadBlock(Address(d), state.data.data() + at, length);
            if (kind == kExtendedData) state.segment |= (d.word[2] & kExtendedSegment) != 0;
            if (kind == kAdvancedData) state.segment |= (d.word[2] & kAdvancedSegment) != 0;
            if (kind == kAdvancedData) state.timestamp |= (d.word[2] & kAdvancedTimestamp) != 0;
            if (kind != kExtendedData && kind != kAdvancedData && (d.word[2] & kInsertVlan) != 0) {
                state.vlan = true;
                state.tag = static_cast<uint16_t>(d.word[3] >> 16);
            }
            if ((d.word[2] & kReportStatus) != 0) MarkDone(memory, slot, form, d);
            if ((d.word[2] & kEndOfPacket) != 0) {
                send(state);
                // The next packet reuses this one's buffer: a fresh one per
                // packet cost a quarter of a long transmit run.
                Frame buffer = std::move(state.data);
                buffer.clear();
                // Clears the context along with the flags, so a context descriptor counts for one
                // packet only.
                state = {};
                state.data = std::move(buffer);
            }
        }
        head = (head + 1) % count;
        moved(head);
    }
    // Bit 0 is the enable flag and not part of the address, so the low two bits are masked off.
    // The write happens even when the walk moved nothing.
    if ((ring.writeback & 1) != 0) memory.WriteBlock(ring.writeback & ~uint64_t(3), &head, 4);
    return head;
}

// The frame goes into memory before the descriptor is written back, so the done bit does not
// appear ahead of the data. `new_head` is set only for kStored.
Placed PlaceFrame(PhysicalSpace& memory, const Ring& ring, Form form, bool advanced, const Frame& frame,
                  const Completion& completion, uint32_t* new_head) {
    const uint32_t count = ring.Count();
    if (count == 0) return Placed::kNoRing;
    const uint32_t head = ring.head % count;
    if (head == ring.tail % count) return Placed::kRingFull;
    const uint64_t slot = ring.base + uint64_t(head) * kDescriptorBytes;
    Descriptor d = {};
    if (!Fetch(memory, slot, form, &d)) return Placed::kLost;
    // A frame the descriptor's buffer cannot hold is lost (the model does not
    // spread a frame over descriptors).
    if (!frame.empty() && !memory.WriteBlock(Address(d), frame.data(), frame.size())) return Placed::kLost;
    const uint32_t length = static_cast<uint32_t>(frame.size()) & 0xFFFF;
    const uint32_t vlan = completion.tagged ? kVlanStatus : 0u;
    if (advanced) {
        // The advanced form overwrites the buffer address in words 0 and 1, so the frame must
        // already have been written through it; the legacy form leaves those words alone.
        d.word[0] = completion.word0;
        d.word[1] = completion.word1;
        d.word[2] = kDone | kEndOfPacketStatus | vlan | completion.status | uint32_t(completion.errors) << 24;
        d.word[3] = length | uint32_t(completion.tag) << 16;
    } else {
        d.word[2] = length;
        d.word[3] = kDone | kEndOfPacketStatus | vlan | completion.legacy_status | uint32_t(completion.errors) << 8 |
                    uint32_t(completion.tag) << 16;
    }
    memory.WriteBlock(slot, d.word, sizeof(d.word));
    *new_head = (head + 1) % count;
    return Placed::kStored;
}

}  // namespace sim::ring
