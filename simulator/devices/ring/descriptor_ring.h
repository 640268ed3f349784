// The descriptor side of a simulated adapter's DMA ring engine, shared by the
// families whose rings use the 16-byte legacy and advanced layouts:
#pragma once

#include <cstdint>
#include <functional>

#include "devices/ring/frame_port.h"

namespace sim {
class PhysicalSpace;
}

namespace sim::ring {

constexpr uint32_t kDescriptorBytes = 16;

// A queue's ring as its registers hold it.
struct Ring {
    uint64_t base = 0;
    uint32_t length = 0;  // bytes
    uint32_t head = 0;
    uint32_t tail = 0;
    uint64_t writeback = 0;  // head write-back address, bit 0 enables (transmit)
    uint32_t Count() const { return length / kDescriptorBytes; }
};

enum class Form { kNormal, kComplemented };

// A packet gathered on one transmit queue up to its end of packet, and the
// context descriptor before it.
struct TransmitPacket {
    Frame data;
    bool context = false;       // a context descriptor came before this packet
    uint32_t header_bytes = 0;  // the context's segmentation header length
    uint32_t mss = 0;
    bool segment = false;
    bool vlan = false;
    uint16_t tag = 0;
    bool timestamp = false;  // an advanced data descriptor asked for a transmit timestamp
    uint32_t context_words[4] = {};  // the context descriptor as fetched
    uint32_t first_words[2] = {};    // words 2 and 3 of the packet's first data descriptor
};

// Walks a transmit ring from its head to its tail. `send` takes each packet at
// its end of packet (the state starts over after it); `moved` gets each new
// head as the device advances it. Answers the head where the walk stopped
// (at the tail, or at a descriptor the device could not fetch).
uint32_t WalkTransmitRing(PhysicalSpace& memory, const Ring& ring, Form form, TransmitPacket& state,
                          const std::function<void(TransmitPacket&)>& send,
                          const std::function<void(uint32_t)>& moved);

// What the device writes back for one received frame besides its length.
struct Completion {
    bool tagged = false;  // an 802.1Q tag was taken off the frame
    uint16_t tag = 0;
    uint8_t errors = 0;   // the error byte (bit 0 CRC, bit 2 alignment, ...)
    uint32_t word0 = 0;   // advanced: packet and RSS type
    uint32_t word1 = 0;   // advanced: RSS hash
    uint32_t status = 0;  // advanced: further word 2 status bits
    uint8_t legacy_status = 0;  // legacy: further status bits of word 3 (bit 6: IPv4 checksum checked)
};

enum class Placed {
    kStored,     // in the buffer, written back, the head moved on
    kNoRing,     // the ring has no descriptors
    kRingFull,   // the head has reached the tail: no posted buffer
    kLost,       // the descriptor or its buffer could not be reached
};

// Puts `frame` into the buffer of the descriptor at the ring's head and writes
// the completion back in the legacy or advanced form; `new_head` gets the
// head after it when the frame was stored.
Placed PlaceFrame(PhysicalSpace& memory, const Ring& ring, Form form, bool advanced, const Frame& frame,
                  const Completion& completion, uint32_t* new_head);

}  // namespace sim::ring
