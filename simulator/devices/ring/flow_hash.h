// What receive steering reads of a frame, as the adapters' parsers find it:
// the EtherType and, for an untagged IPv4 frame, the protocol, the addresses
// and the ports. The RSS hash over them is rss_hash.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/ring/frame_port.h"

namespace sim::ring {

struct FlowFields {
    uint16_t ethertype = 0;
    bool ipv4 = false;       // a whole IPv4 header follows the Ethernet header
    uint8_t protocol = 0;
    size_t ip = 0;           // offset of the IP header
    size_t l4 = 0;           // offset of the transport header
    bool ports = false;      // the transport header's two ports are in the frame
    uint32_t source = 0;     // addresses and ports as the wire carries them (big-endian)
    uint32_t destination = 0;
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
};

FlowFields ParseFlow(const Frame& frame);

}  // namespace sim::ring
