// The cutting of one large TCP packet into segments the way a transmit
// segmentation engine does it, for the families whose model takes the header
// layout and MSS from a context descriptor. Every segment carries a copy of
// the packet's headers and at most MSS payload bytes; in each copy
// - IPv4: the total length, the identification (the packet's plus the
//   segment's index) and, when asked, the header checksum (over the IPv4
//   header's own length, so that an AH or ESP header behind it is not
//   summed) are rewritten;
//   IPv6: the payload length;
// - TCP: the sequence number moves on by the payload before the segment; FIN
//   and PSH stay only in the last segment, CWR only in the first; when asked,
//   the checksum is computed over the segment with its pseudo-header.
#pragma once

#include <cstddef>
#include <vector>

#include "devices/ring/frame_port.h"

namespace sim::ring {

struct SegmentLayout {
    size_t ip = 0;      // where the IP header starts
    size_t tcp = 0;     // where the TCP header starts
    size_t header = 0;  // the headers every segment repeats (through the TCP header)
    size_t mss = 0;     // payload bytes per segment
    bool ipv4 = true;   // else IPv6
    bool ip_checksum = true;
    bool tcp_checksum = true;
    bool rewrite = true;  // false: the headers are copied unchanged (a broken engine)
};

// The segments of `frame`; false (and no segments) when the layout does not
// fit the frame: no payload, an MSS of 0, headers out of order or beyond the
// frame, or an IP or TCP header shorter than its minimum.
bool SegmentTcpPacket(const Frame& frame, const SegmentLayout& layout, std::vector<Frame>* segments);

}  // namespace sim::ring
