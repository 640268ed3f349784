// The 10-gigabit transmit path's segmentation, from the hardware's side.
//
// An advanced data descriptor with word 2 bit 31 asks the device to cut its
// packet into TCP segments by the advanced context descriptor before it:
// context word 0 bits 9-15 the MAC header length and bits 0-8 the IP header
// length, word 2 bit 10 IPv4 (else IPv6) and bit 11 TCP, word 3 bits 8-15 the
// TCP header length and bits 16-31 the MSS. The first data descriptor's word
// 3 holds the payload length (bits 14-31) and the checksum requests: bit 8
// the IPv4 header checksum, bit 9 the TCP checksum. Each segment gets the
// packet's headers rewritten for it (devices/ring/tcp_segment.h).
//
// The device drops the packet, sending nothing, and counts it in
// malformed_segmentations when no context came before it, the context is not
// TCP, the payload length is not what the descriptors gathered behind the
// headers, or the header layout does not fit the packet.
#include "devices/ring/tcp_segment.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace segment_model {

constexpr uint32_t kSegContextIpv4 = 1u << 10;
constexpr uint32_t kSegContextTcp = 1u << 11;
constexpr uint32_t kSegIpChecksum = 1u << 8;
constexpr uint32_t kSegTcpChecksum = 1u << 9;

}  // namespace segment_model

bool TengigabitDevice::SegmentPacket(const ring::TransmitPacket& packet, const ring::Frame& frame,
                                     std::vector<ring::Frame>* out) {
    namespace sm = segment_model;
    out->clear();
    if (!packet.segment) {
        out->push_back(frame);
        return true;
    }
    const uint32_t* context = packet.context_words;
    ring::SegmentLayout layout;
    layout.ip = (context[0] >> 9) & 0x7F;
    layout.tcp = layout.ip + (context[0] & 0x1FF);
    layout.header = layout.tcp + ((context[3] >> 8) & 0xFF);
    layout.mss = context[3] >> 16;
    layout.ipv4 = (context[2] & sm::kSegContextIpv4) != 0;
    layout.ip_checksum = (packet.first_words[1] & sm::kSegIpChecksum) != 0;
    layout.tcp_checksum = (packet.first_words[1] & sm::kSegTcpChecksum) != 0;
    layout.rewrite = !faults.segments_keep_headers;
    const uint32_t payload = packet.first_words[1] >> 14;
    const bool described = packet.context && (context[2] & sm::kSegContextTcp) != 0 && layout.header < frame.size() &&
                           payload == frame.size() - layout.header;
    if (!described || !ring::SegmentTcpPacket(frame, layout, out)) {
        ++malformed_segmentations;
        out->clear();
        return false;
    }
    return true;
}

}  // namespace sim::tengigabit
