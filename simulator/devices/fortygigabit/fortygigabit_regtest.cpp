// The registers a register test walks, with the bits the device lets a
// write change (the others are read-only and keep their value), and bits
// that stick at 1 or 0 on request: the faults such a test is there to find.
#include "devices/fortygigabit/fortygigabit_device.h"

#include <optional>

namespace sim::fortygigabit {

namespace regtest_model {

// An array of `count` registers `stride` bytes apart from `first`.
struct WritableArray {
    uint32_t first, count, stride, writable;
};

constexpr uint32_t kQueues = 1536;
constexpr uint32_t kVectors = 512;

constexpr WritableArray kArrays[] = {
    {0x104000, kQueues, 4, 0x0000FFBF},  // transmit queue control
    {0x38000, 3, 0x80, 0x00000FFF},      // the first vector's three
    {0x30000, kVectors, 4, 0x00000FFF},  // and the other vectors' three
    {0x30800, kVectors, 4, 0x00000FFF},
    {0x31000, kVectors, 4, 0x00000FFF},
    {0x38400, 1, 4, 0x0000000C},
    {0x38500, 1, 4, 0x00001FFF},         // the first vector's queue list
    {0x35000, kVectors, 4, 0x000007FF},  // the other vectors' queue lists
    // The queue interrupt controls: the test walks their low byte, but the
    // start links the queues through the fields above it, so all of them
    // take a write.
    {0x3C000, kQueues, 4, 0xFFFFFFFF},   // transmit queue interrupt control
    {0x3A000, kQueues, 4, 0xFFFFFFFF},   // receive queue interrupt control
    {0x38800, 1, 4, 0xF7F20000},
};

// The bits a write may change at `offset`; nullopt outside the arrays.
std::optional<uint32_t> WritableBits(uint32_t offset) {
    for (const WritableArray& array : kArrays) {
        if (offset < array.first) continue;
        const uint32_t distance = offset - array.first;
        if (distance % array.stride == 0 && distance / array.stride < array.count) return array.writable;
    }
    return std::nullopt;
}

}  // namespace regtest_model

bool FortygigabitDevice::RegtestWrite(uint32_t offset, uint32_t value) {
    const std::optional<uint32_t> writable = regtest_model::WritableBits(offset);
    if (!writable) return false;
    values_[offset] = (values_.Get(offset) & ~*writable) | (value & *writable);
    return true;
}

uint32_t FortygigabitDevice::WithStuckBits(uint32_t offset, uint32_t value) const {
    auto stuck_at = stuck_bits.find(offset);
    if (stuck_at == stuck_bits.end()) return value;
    return (value | stuck_at->second.ones) & ~stuck_at->second.zeros;
}

}  // namespace sim::fortygigabit
