// The 40-gigabit host memory cache's state as the driver programs it (the
// registers and their handlers: fortygigabit_hmc.cpp).
#pragma once

#include <cstdint>

namespace sim::fortygigabit {

// The cache's limits as the device reports them: the queues and FCoE objects
// it can hold (0xC2008, 0xC2014, 0xC20D0) and each object's size as a power
// of two (0xC2004 transmit, 0xC200C receive, 0xC2010 FCoE context, 0xC2018
// FCoE filter).
struct HmcLimits {
    uint32_t lan_queues = 1536;
    uint32_t fcoe_contexts = 4096;
    uint32_t fcoe_filters = 4096;
    uint32_t tx_size = 7;
    uint32_t rx_size = 5;
    uint32_t fcoe_context_size = 6;
    uint32_t fcoe_filter_size = 6;
};

// A segment descriptor as the driver programmed it (0xC0200 high, 0xC0100
// low: bit 0 valid, bit 1 direct, bits 12-31 the address; 0xC0000 bit 31
// writes segment bits 0-11).
struct HmcSegment {
    bool valid = false;
    bool direct = false;
    uint64_t address = 0;  // the direct block, or the page of page descriptors
};

}  // namespace sim::fortygigabit
