// The limits of the descriptor walks of context-described rings (the 40- and
// 100-gigabit queues), each from both sides: a transmit tail at the ring's
// last descriptor is walked and one at the descriptor count is refused; the
// walk wraps from the last descriptor to the first; a received frame of the
// buffer's size is stored and one byte more is not. Descriptors are laid out
// by hand from the device's format: transmit words 0-1 the buffer address,
// word 2 the type (0 data) and command (0x10 end of packet), word 3 bits 2-15
// the length; receive write-back word 2 bits 0-1 done and end of packet,
// word 3 the length from bit 6.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/ring/queue_ring.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace test_queue_ring_edges_cases {

constexpr uint32_t kCount = 4;
constexpr uint32_t kBufferArea = 0x400;

struct TransmitRing {
    sim::Machine machine;
    sim::PhysicalSpace::DmaBuffer* memory = nullptr;
    sim::ring::ContextRing ring;

    // Descriptor i sends a frame of 20 + i bytes, each byte 0x31 + 16 * i + j.
    // The slot just past the ring holds one too (first byte 0x71), which a
    // walk that does not wrap at the count would send.
    explicit TransmitRing(uint32_t head) {
        memory = machine.physical->Allocate(4096, 4096, 0);
        ring.base = memory->physical;
        ring.count = kCount;
        ring.head = head;
        for (uint32_t i = 0; i <= kCount; ++i) {
            const uint64_t buffer = memory->physical + kBufferArea + i * 0x40;
            const uint32_t words[4] = {static_cast<uint32_t>(buffer), static_cast<uint32_t>(buffer >> 32), 0x10u,
                                       (20u + i) << 2};
            machine.physical->WriteBlock(ring.base + i * 16, words, sizeof(words));
            for (uint32_t j = 0; j < 20 + i; ++j) machine.physical->Write(buffer + j, 1, 0x31 + 16 * i + j);
        }
    }

    // The first byte of each frame sent, and the new head.
    std::vector<uint8_t> Walk(uint32_t tail, uint32_t* new_head) {
        std::vector<uint8_t> firsts;
        *new_head = sim::ring::WalkContextTransmitRing(*machine.physical, ring, tail, [&](const sim::ring::Frame& frame) {
            firsts.push_back(frame.empty() ? 0 : frame[0]);
            // A walk that never reaches its tail would go round for ever.
            if (firsts.size() > 4 * kCount) {
                ADD_FAILURE() << "the walk does not end";
                std::abort();
            }
            EXPECT_EQ(frame.size(), 20u + (frame.empty() ? 0u : (frame[0] - 0x31u) / 16u));
        });
        return firsts;
    }
};

}  // namespace test_queue_ring_edges_cases

using test_queue_ring_edges_cases::kCount;
using test_queue_ring_edges_cases::TransmitRing;

TEST(QueueRingEdges, TransmitTailsFromBothSides) {
    struct Case {
        uint32_t head;
        uint32_t tail;
        std::vector<uint8_t> firsts;
        uint32_t new_head;
    };
    const Case cases[] = {
        {0, kCount - 1, {0x31, 0x41, 0x51}, kCount - 1},  // the last descriptor is a tail
        {0, kCount, {}, 0},                               // the count is not
        {1, kCount + 1, {}, 1},
        {kCount - 1, 0, {0x61}, 0},        // from the last descriptor the walk wraps to the first
        {kCount - 1, 1, {0x61, 0x31}, 1},  // and goes on there
        {2, 2, {}, 2},                     // at the tail already: nothing to send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << " tail " << c.tail);
        TransmitRing ring(c.head);
        uint32_t new_head = 0xA5A5A5A5u;
        EXPECT_EQ(ring.Walk(c.tail, &new_head), c.firsts);
        EXPECT_EQ(new_head, c.new_head);
    }
}

TEST(QueueRingEdges, AReceivedFrameFillsItsBufferAndNoMore) {
    sim::Machine machine;
    sim::PhysicalSpace::DmaBuffer* memory = machine.physical->Allocate(4096, 4096, 0);
    sim::ring::ContextRing ring;
    ring.base = memory->physical;
    ring.count = kCount;
    ring.head = kCount - 1;
    ring.buffer_bytes = 0x60;
    const uint64_t buffer = memory->physical + 0x800;
    const uint32_t descriptor[4] = {static_cast<uint32_t>(buffer), static_cast<uint32_t>(buffer >> 32), 0, 0};
    for (uint32_t size : {0x60u, 0x61u}) {
        SCOPED_TRACE(size);
        machine.physical->WriteBlock(ring.base + (kCount - 1) * 16, descriptor, sizeof(descriptor));
        std::vector<uint8_t> frame(size);
        for (uint32_t j = 0; j < size; ++j) frame[j] = static_cast<uint8_t>(0x21 + j);
        uint32_t new_head = 0xA5A5A5A5u;
        const sim::ring::Placed placed = sim::ring::PlaceContextFrame(*machine.physical, ring, 1, frame, &new_head);
        if (size == 0x60) {
            EXPECT_EQ(placed, sim::ring::Placed::kStored);
            EXPECT_EQ(new_head, 0u);  // wrapped from the last descriptor
            EXPECT_EQ(machine.physical->Read(ring.base + (kCount - 1) * 16 + 8, 4), 0x3u);
            EXPECT_EQ(machine.physical->Read(ring.base + (kCount - 1) * 16 + 12, 4), 0x60u << 6);
            EXPECT_EQ(machine.physical->Read(buffer + 0x5F, 1), 0x80u);
        } else {
            EXPECT_EQ(placed, sim::ring::Placed::kLost);
            EXPECT_EQ(new_head, 0xA5A5A5A5u);
        }
    }
    // A ring whose head has reached the tail has no posted buffer.
    uint32_t new_head = 0;
    EXPECT_EQ(sim::ring::PlaceContextFrame(*machine.physical, ring, kCount - 1, {0x11}, &new_head),
              sim::ring::Placed::kRingFull);
}
