// The 32-byte queue descriptor the 40- and 100-gigabit families' firmware
// queues share: one little-endian layout for commands, write-backs and
// events, which each family's shared code names as its own type.
#pragma once

#include <cstdint>

struct vek_aq_desc {
    uint16_t flags;
    uint16_t opcode;
    uint16_t datalen;
    uint16_t retval;
    uint32_t cookie_high;
    uint32_t cookie_low;
    uint32_t param0;
    uint32_t param1;
    uint32_t addr_high;
    uint32_t addr_low;
};
static_assert(sizeof(vek_aq_desc) == 32, "the queue descriptor is 32 bytes");
