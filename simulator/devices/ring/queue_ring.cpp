// Descriptor walks of the rings a queue context describes.
#include "devices/ring/queue_ring.h"

#include <algorithm>

#include "sim_physical.h"

namespace sim::ring {

namespace queue_ring {
constexpr uint32_t kTypeMask = 0xF;
constexpr uint32_t kTypeData = 0x0;
constexpr uint32_t kTypeContext = 0x1;
constexpr uint32_t kTypeDone = 0xF;
constexpr uint32_t kEndOfPacket = 0x10;
constexpr uint32_t kReportStatus = 0x20;
constexpr uint32_t kTransmitBytes = 16;
}  // namespace queue_ring

uint32_t WalkContextTransmitRing(PhysicalSpace& memory, const ContextRing& ring, uint32_t tail,
                                 const std::function<void(const Frame&)>& send) {
    // Passes on only the frame bytes, so both walks share one set of head and write-back rules.
    return WalkContextTransmitPackets(memory, ring, tail, [&](const ContextPacket& packet) { send(packet.data); });
}

// Gathers data descriptors into one packet until end of packet, and calls `send` before the
// descriptor that ended it is marked done. The walk stops early at the first descriptor or buffer
// that cannot be read, and the head stays on that descriptor.
uint32_t WalkContextTransmitPackets(PhysicalSpace& memory, const ContextRing& ring, uint32_t tail,
                                    const std::function<void(const ContextPacket&)>& send) {
    using namespace queue_ring;
    if (ring.count == 0 || tail >= ring.count) return ring.head;
    // Both indices must lie below `count`, or the loop could circle the ring without meeting
    // `tail`.
    uint32_t head = ring.head % ring.count;
    ContextPacket packet;
    bool first = true;
    while (head != tail) {
        const uint64_t at = ring.base + uint64_t(head) * kTransmitBytes;
        uint32_t words[4] = {};
        if (!memory.ReadBlock(at, words, sizeof(words))) break;
        const uint32_t type = words[2] & kTypeMask;
        // A context counts only ahead of the packet's first data descriptor; if several come, the
        // last one wins.
        if (type == kTypeContext && first) {
            packet.context = true;
            std::copy(words, words + 4, packet.context_words);
        }
        if (type == kTypeData) {
            if (first) {
                packet.first_words[0] = words[2];
                packet.first_words[1] = words[3];
                first = false;
            }
            const uint64_t buffer = uint64_t(words[1]) << 32 | words[0];
            // The length is the 14 bits from bit 2 up: 0x17A8 in word 3 gives 1514 bytes.
            const uint32_t length = (words[3] >> 2) & 0x3FFFu;
            const size_t start = packet.data.size();
            packet.data.resize(start + length);
            if (length != 0 && !memory.ReadBlock(buffer, packet.data.data() + start, length)) break;
            if ((words[2] & queue_ring::kEndOfPacket) != 0) {
                send(packet);
                // A fresh packet keeps this one's context words from carrying over to the next.
                packet = ContextPacket{};
                first = true;
            }
        }
        // A done descriptor keeps its address and length; only the type changes.
        if (type == kTypeData && (words[2] & queue_ring::kReportStatus) != 0) {
            // For example, 0x30 in word 2 (data, end of packet, report status) becomes 0x3F.
            memory.Write(at + 8, 4, (words[2] & ~kTypeMask) | kTypeDone);
        }
        head = (head + 1) % ring.count;
    }
    // Also reached after an early stop, so the written head then names the descriptor that failed.
    if (ring.head_writeback) memory.Write(ring.writeback_address, 4, head);
    return head;
}

Placed PlaceContextFrame(PhysicalSpace& memory, const ContextRing& ring, uint32_t tail, const Frame& frame,
                         uint32_t* new_head) {
    if (ring.count == 0) return Placed::kNoRing;
    const uint32_t head = ring.head % ring.count;
    if (head == tail % ring.count) return Placed::kRingFull;
    const uint32_t bytes = ring.wide ? 32 : 16;
    const uint64_t at = ring.base + uint64_t(head) * bytes;
    uint32_t words[8] = {};
    if (!memory.ReadBlock(at, words, bytes)) return Placed::kLost;
    const uint64_t buffer = uint64_t(words[1]) << 32 | words[0];
    // A frame must fit one buffer; if it does not, the descriptor and `new_head` stay untouched.
    if (frame.size() > ring.buffer_bytes || !memory.WriteBlock(buffer, frame.data(), frame.size())) return Placed::kLost;
    uint32_t back[8] = {};
    back[2] = 0x3u;  // done, end of packet
    back[3] = static_cast<uint32_t>(frame.size()) << 6;
    // Written after the frame bytes, so a descriptor marked done already has its data in place.
    // The write also zeroes the buffer address words.
    if (!memory.WriteBlock(at, back, bytes)) return Placed::kLost;
    if (new_head != nullptr) *new_head = (head + 1) % ring.count;
    return Placed::kStored;
}

}  // namespace sim::ring
