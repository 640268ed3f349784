// A gigabit queue's ring as its register block holds it (the registers and
// their handlers: gigabit_queues.cpp; the data path: gigabit_dma.cpp).
#pragma once

#include <cstdint>

namespace sim::gigabit {

struct QueueRing {
    uint64_t base = 0;
    uint32_t length = 0;  // bytes
    uint32_t head = 0;
    uint32_t tail = 0;
    bool enabled = false;        // queue control bit 25
    uint32_t split_control = 0;  // SRRCTL (receive)
    uint64_t writeback = 0;      // TDWBAH:TDWBAL (transmit)
};

}  // namespace sim::gigabit
