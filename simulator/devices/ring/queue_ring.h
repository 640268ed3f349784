// The descriptor side of the ring engines whose queues are described by a
// queue context in host memory (the 40- and 100-gigabit families). The
// family model finds the context and hands its ring here; this side only
// walks descriptors:
#pragma once

#include <cstdint>
#include <functional>

#include "devices/ring/descriptor_ring.h"
#include "devices/ring/frame_port.h"

namespace sim {
class PhysicalSpace;
}

namespace sim::ring {

// A ring as its queue context places it.
struct ContextRing {
    uint64_t base = 0;
    uint32_t count = 0;        // descriptors
    uint32_t head = 0;
    bool head_writeback = false;  // transmit: the head goes to writeback_address
    uint64_t writeback_address = 0;
    bool wide = false;            // receive: 32-byte descriptors
    uint32_t buffer_bytes = 0;    // receive: the size of each buffer
};

// Walks a transmit ring from its head to `tail`; `send` takes each packet at
// its end of packet. Answers the new head.
uint32_t WalkContextTransmitRing(PhysicalSpace& memory, const ContextRing& ring, uint32_t tail,
                                 const std::function<void(const Frame&)>& send);

// A packet with the descriptors that asked for it, for a family whose
// device reads offload requests from them: the context descriptor before
// its first data descriptor (type 1), and words 2 and 3 of that first data
// descriptor (command and header lengths).
struct ContextPacket {
    Frame data;
    bool context = false;
    uint32_t context_words[4] = {};
    uint32_t first_words[2] = {};
};

// The same walk, handing each packet over with its descriptors.
uint32_t WalkContextTransmitPackets(PhysicalSpace& memory, const ContextRing& ring, uint32_t tail,
                                    const std::function<void(const ContextPacket&)>& send);

// Puts `frame` into the buffer of the receive descriptor at the head while
// the head has not reached `tail`; `new_head` gets the head after it.
Placed PlaceContextFrame(PhysicalSpace& memory, const ContextRing& ring, uint32_t tail, const Frame& frame,
                         uint32_t* new_head);

}  // namespace sim::ring
