// The congestion-management tag a transmit engine puts into a frame it
// sends under congestion notification: four bytes right after the frame's
// 802.1Q tag, the tag's EtherType (big-endian), a zero byte and the one's
// complement of the number of the transmit queue that sent the frame.
#pragma once

#include <cstdint>

#include "devices/ring/frame_port.h"

namespace sim::ring {

inline constexpr uint16_t kCongestionEtherType = 0x8886;

// Inserts the tag; a frame without an 802.1Q tag gets none (false).
bool InsertCongestionTag(Frame& frame, uint16_t ethertype, unsigned queue);

}  // namespace sim::ring
