// Transmit checksum insertion as the parts with advanced descriptors do it.
#pragma once

#include "devices/ring/descriptor_ring.h"

namespace sim::ring {

// Whether the packet's descriptors ask for any inserted sum.
bool AsksForAdvancedChecksums(const TransmitPacket& packet);

// Writes the sums the packet asks for into `frame` (the packet's bytes as
// they leave, before any tag the device inserts).
void InsertAdvancedChecksums(const TransmitPacket& packet, Frame& frame, size_t tunnel_bytes = 0);

}  // namespace sim::ring
