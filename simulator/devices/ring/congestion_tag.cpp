// The congestion-management tag declared in congestion_tag.h.
#include "devices/ring/congestion_tag.h"

namespace sim::ring {

// Splices four bytes in at offset 16, between the 802.1Q tag and whatever followed it, and leaves
// other frames untouched; queue 3 is written as 0xFC.
bool InsertCongestionTag(Frame& frame, uint16_t ethertype, unsigned queue) {
    if (frame.size() < 16 || frame[12] != 0x81 || frame[13] != 0x00) return false;
    const uint8_t tag[4] = {static_cast<uint8_t>(ethertype >> 8), static_cast<uint8_t>(ethertype), 0x00,
                            static_cast<uint8_t>(~queue)};
    frame.insert(frame.begin() + 16, tag, tag + 4);
    return true;
}

}  // namespace sim::ring
