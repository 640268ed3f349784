// Frame parsing for receive steering (see flow_hash.h).
#include "devices/ring/flow_hash.h"

namespace sim::ring {

namespace {

// Reads a frame's steering fields in stages, each behind a length check, and returns what it has
// when a check fails, with the remaining fields still zero or false.
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv4Header = 20;
constexpr uint16_t kIpv4 = 0x0800;

uint16_t Be16(const Frame& frame, size_t at) { return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]); }
uint32_t Be32(const Frame& frame, size_t at) { return static_cast<uint32_t>(Be16(frame, at)) << 16 | Be16(frame, at + 2); }

}  // namespace

FlowFields ParseFlow(const Frame& frame) {
    FlowFields flow;
    if (frame.size() < kEthernetHeader) return flow;
    flow.ethertype = Be16(frame, 12);
    if (flow.ethertype != kIpv4 || frame.size() < kEthernetHeader + kIpv4Header) return flow;
    flow.ipv4 = true;
    flow.ip = kEthernetHeader;
    // The low nibble counts 4-byte words, so IP options move the transport header: 5 gives 14 + 20
    // = 34, and the ports then need a frame of at least 38 bytes.
    flow.l4 = flow.ip + 4 * (frame[flow.ip] & 0xF);
    flow.protocol = frame[flow.ip + 9];
    flow.source = Be32(frame, flow.ip + 12);
    flow.destination = Be32(frame, flow.ip + 16);
    flow.ports = frame.size() >= flow.l4 + 4;
    if (flow.ports) {
        flow.source_port = Be16(frame, flow.l4);
        flow.destination_port = Be16(frame, flow.l4 + 2);
    }
    return flow;
}

}  // namespace sim::ring
