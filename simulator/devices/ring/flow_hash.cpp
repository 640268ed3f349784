// Frame parsing and the RSS hash of receive steering (see flow_hash.h).
#include "devices/ring/flow_hash.h"

namespace sim::ring {

namespace {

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

uint32_t ToeplitzHash(const uint8_t* key, const uint8_t* input, size_t length) {
    uint32_t hash = 0;
    for (size_t bit = 0; bit < length * 8; ++bit) {
        if (((input[bit / 8] >> (7 - bit % 8)) & 1) == 0) continue;
        uint32_t window = 0;
        for (size_t k = 0; k < 32; ++k) {
            const size_t at = bit + k;
            window = window << 1 | ((key[at / 8] >> (7 - at % 8)) & 1);
        }
        hash ^= window;
    }
    return hash;
}

std::vector<uint8_t> RssInput(const Frame& frame, const FlowFields& flow, bool with_ports) {
    const size_t length = with_ports && flow.ports ? 12 : 8;
    std::vector<uint8_t> input(length);
    for (size_t i = 0; i < 8; ++i) input[i] = frame[flow.ip + 12 + i];
    for (size_t i = 8; i < length; ++i) input[i] = frame[flow.l4 + i - 8];
    return input;
}

}  // namespace sim::ring
