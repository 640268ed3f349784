// The 10-gigabit transmit path's segmentation, from the hardware's side.
#include "devices/ring/tcp_segment.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace segment_model {

// Turns one transmit packet into the frames to send, reading the header layout from the context
// descriptor. A packet that asks for no segmentation passes through as a single frame.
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
    // Context word 0 of 0x1C14 gives ip 14 and a 20-byte IP header, so tcp is 34; word 3 of
    // 0x05B41400 gives header 54 and mss 1460.
    layout.ip = (context[0] >> 9) & 0x7F;
    layout.tcp = layout.ip + (context[0] & 0x1FF);
    layout.header = layout.tcp + ((context[3] >> 8) & 0xFF);
    layout.mss = context[3] >> 16;
    layout.ipv4 = (context[2] & sm::kSegContextIpv4) != 0;
    layout.ip_checksum = (packet.first_words[1] & sm::kSegIpChecksum) != 0;
    layout.tcp_checksum = (packet.first_words[1] & sm::kSegTcpChecksum) != 0;
    layout.rewrite = !faults.segments_keep_headers;
    const uint32_t payload = packet.first_words[1] >> 14;
    // The header check comes first so that the subtraction cannot wrap.
    const bool described = packet.context && (context[2] & sm::kSegContextTcp) != 0 && layout.header < frame.size() &&
                           payload == frame.size() - layout.header;
    if (!described || !ring::SegmentTcpPacket(frame, layout, out)) {
        ++malformed_segmentations;
        // Drops any segments already produced, so failure leaves an empty list.
        out->clear();
        return false;
    }
    return true;
}

}  // namespace sim::tengigabit
