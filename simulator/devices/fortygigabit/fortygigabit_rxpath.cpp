// The 40-gigabit main VSI's frame path: the port VLAN tag a sent frame
// takes, the queue a received frame is steered to by the MAC/VLAN filters
// (or dropped by the VLAN filter), the wake-up a magic packet raises, and
// the packet type and the errors the receive write-back reports.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/packet_sums.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::fortygigabit {

namespace rxpath_model {
constexpr unsigned kRxPortVlanId = 8;      // VSI information bytes 8-9
constexpr unsigned kRxPortVlanFlags = 12;  // bit 2: insert the port VLAN
constexpr uint8_t kRxInsertPortVlan = 0x04;
constexpr unsigned kRxSecurityFlags = 6;  // VSI information byte 6
constexpr uint8_t kRxVlanCheck = 0x02;
constexpr uint16_t kRxToQueue = 0x0008;
constexpr uint16_t kRxVlanType = 0x8100;
constexpr uint32_t kRxWakeUpFilters = 0x6B400;
constexpr uint32_t kRxWakeUpMagic = 0x2;
constexpr uint32_t kRxWakeUpSeen = 0x6;  // status valid, magic packet
constexpr uint32_t kRxErrors = 0x3Fu << 19;  // bits 19-24, all written afresh
constexpr uint32_t kRxDamagedFrame = 1u << 19;
constexpr uint32_t kRxParserError = 1u << 20;
constexpr uint32_t kRxHeaderOverflow = 1u << 21;
constexpr uint32_t kRxIpError = 1u << 22;
constexpr uint32_t kRxL4Error = 1u << 23;
constexpr uint32_t kRxOuterIpError = 1u << 24;
constexpr uint32_t kRxTagStripped = 1u << 2;  // status: qword 0 bits 16-31 hold the tag
constexpr uint32_t kRxRssHashed = 0x3u << 12;  // filter status: the second word holds the RSS hash

uint16_t RxWord(const ring::Frame& frame, size_t at) {
    return at + 1 < frame.size() ? static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]) : 0;
}
bool RxTagged(const ring::Frame& frame) { return RxWord(frame, 12) == kRxVlanType; }

// Six 0xFF bytes followed by the address sixteen times, anywhere after
// the Ethernet header.
bool RxMagicPacket(const ring::Frame& frame, const std::array<uint8_t, 6>& mac) {
    constexpr size_t kLength = 6 + 16 * 6;
    for (size_t at = 14; at + kLength <= frame.size(); ++at) {
        bool match = std::all_of(frame.begin() + at, frame.begin() + at + 6, [](uint8_t b) { return b == 0xFF; });
        for (size_t k = 0; match && k < 16; ++k) {
            match = std::equal(mac.begin(), mac.end(), frame.begin() + at + 6 + 6 * k);
        }
        if (match) return true;
    }
    return false;
}

// The one's-complement sum of 16-bit big-endian words.
uint32_t RxSum(const ring::Frame& frame, size_t at, size_t length, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < length; i += 2) sum += RxWord(frame, at + i);
    if (length % 2 != 0) sum += uint32_t(frame[at + length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// The packet type and the checksum error bits of the frame whose Ethernet
// header starts at `start`.
void RxClassify(const ring::Frame& frame, size_t start, uint32_t* ptype, uint32_t* errors) {
    *ptype = 0;
    *errors = 0;
    const size_t l3 = start + (RxWord(frame, start + 12) == kRxVlanType ? 18 : 14);
    // IPv6 without extension headers: 92 TCP, 90 UDP, 93 SCTP, 89 other.
    if (RxWord(frame, l3 - 2) == 0x86DD && frame.size() >= l3 + 40 && (frame[l3] >> 4) == 6) {
        const uint8_t next = frame[l3 + 6];
        *ptype = next == 6 ? 92 : next == 17 ? 90 : next == 132 ? 93 : 89;
        return;
    }
    // An IPv4 EtherType over bytes that are no IPv4 header (version 4) is
    // not parsed.
    if (RxWord(frame, l3 - 2) != 0x0800 || frame.size() < l3 + 20 || (frame[l3] >> 4) != 4) return;
    const size_t header = size_t(frame[l3] & 0x0F) * 4;
    if (header < 20 || frame.size() < l3 + header) return;
    if (RxSum(frame, l3, header) != 0xFFFF) *errors |= kRxIpError;
    const uint8_t protocol = frame[l3 + 9];
    const size_t l4 = l3 + header;
    // The layer-4 bytes the IP header's total length holds.
    const size_t total = RxWord(frame, l3 + 2);
    const size_t l4_bytes = total >= header && l3 + total <= frame.size() ? total - header : frame.size() - l4;
    const uint32_t pseudo = RxSum(frame, l3 + 12, 8, protocol + static_cast<uint32_t>(l4_bytes));
    const bool whole = (RxWord(frame, l3 + 6) & 0x3FFF) == 0;
    if (protocol == 17) {
        *ptype = 0x18;
        // A UDP checksum of 0 is none.
        if (whole && l4_bytes >= 8 && RxWord(frame, l4 + 6) != 0 && RxSum(frame, l4, l4_bytes, pseudo) != 0xFFFF) {
            *errors |= kRxL4Error;
        }
    } else if (protocol == 6) {
        *ptype = 0x1A;
        if (whole && l4_bytes >= 20 && RxSum(frame, l4, l4_bytes, pseudo) != 0xFFFF) *errors |= kRxL4Error;
    } else if (protocol == 132 && l4_bytes >= 12) {
        *ptype = 0x1B;
        // The CRC over the SCTP packet (as long as the IP header says) with
        // its checksum field as zero, stored least significant byte first.
        ring::Frame copy(frame.begin() + static_cast<std::ptrdiff_t>(l4),
                         frame.begin() + static_cast<std::ptrdiff_t>(l4 + l4_bytes));
        const uint32_t stored = uint32_t(copy[8]) | uint32_t(copy[9]) << 8 | uint32_t(copy[10]) << 16 |
                                uint32_t(copy[11]) << 24;
        std::fill(copy.begin() + 8, copy.begin() + 12, 0);
        if (ring::Crc32c(copy.data(), copy.size()) != stored) *errors |= kRxL4Error;
    } else {
        // Any other protocol: 22 for a fragment (more-fragments bit or an
        // offset), 23 for a whole datagram.
        *ptype = whole ? 0x17 : 0x16;
    }
}
}  // namespace rxpath_model

void FortygigabitDevice::FitLoopbackPlug() {
    loopback_plug = std::make_unique<ring::LoopbackPlug>();
    dma_port().Connect(loopback_plug->port());
    Link up = link;
    up.info = static_cast<uint8_t>(up.info | 0x41);  // up, media available
    up.speed = 0x08;                                  // 10 Gb/s
    SetLink(up);
}

bool FortygigabitDevice::StripsVlan() const {
    namespace rx = rxpath_model;
    return vlan_section_given && !vlan_strip_ignored && (vsi_info[rx::kRxPortVlanFlags] & 0x18) != 0x18;
}

bool FortygigabitDevice::SwitchLoopback() const {
    const uint16_t flags = static_cast<uint16_t>(vsi_info[2] | vsi_info[3] << 8);
    return veb.has_value() && veb->downlink != 0 && (flags & 0x4000u) != 0;
}

ring::Frame FortygigabitDevice::TagOutgoing(const ring::Frame& frame) {
    namespace rx = rxpath_model;
    if ((vsi_info[rx::kRxPortVlanFlags] & rx::kRxInsertPortVlan) == 0 || frame.size() < 14 || rx::RxTagged(frame)) {
        return frame;
    }
    const uint16_t id = static_cast<uint16_t>((vsi_info[rx::kRxPortVlanId] | vsi_info[rx::kRxPortVlanId + 1] << 8) & 0xFFF);
    ring::Frame tagged(frame.begin(), frame.begin() + 12);
    tagged.push_back(0x81);
    tagged.push_back(0x00);
    tagged.push_back(static_cast<uint8_t>(id >> 8));
    tagged.push_back(static_cast<uint8_t>(id));
    tagged.insert(tagged.end(), frame.begin() + 12, frame.end());
    return tagged;
}

std::optional<uint32_t> FortygigabitDevice::SteerIncoming(const ring::Frame& frame) {
    namespace rx = rxpath_model;
    if (frame.size() < 14) return dma_receive_queue;
    if (!wake_up_ignored && (values_.Get(rx::kRxWakeUpFilters + 4 * config_.pf_number) & rx::kRxWakeUpMagic) != 0 &&
        rx::RxMagicPacket(frame, config_.lan_mac)) {
        RaiseWakeUp(config_.pf_number, rx::kRxWakeUpSeen);
    }
    std::array<uint8_t, 6> destination{};
    std::copy_n(frame.begin(), 6, destination.begin());
    if (promiscuous_given && !address_filter_ignored) {
        const bool broadcast = std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0xFF; });
        const bool group = (destination[0] & 0x01) != 0;
        const uint16_t mode = broadcast ? 0x4 : group ? 0x2 : 0x1;
        const bool known = !broadcast && (destination == config_.lan_mac ||
                                          std::any_of(macvlan_filters.begin(), macvlan_filters.end(),
                                                      [&](const MacVlanFilter& f) { return f.mac == destination; }));
        if (!known && (promiscuous & mode) == 0) {
            ++address_dropped;
            return std::nullopt;
        }
    }
    const bool vlan_check = (vsi_info[rx::kRxSecurityFlags] & rx::kRxVlanCheck) != 0 && !vlan_filter_ignored;
    if (((vsi_info[rx::kRxPortVlanFlags] & rx::kRxInsertPortVlan) != 0 || vlan_check) && rx::RxTagged(frame)) {
        const uint16_t id = rx::RxWord(frame, 14) & 0xFFF;
        // A priority tag (id 0) is checked only under a port VLAN.
        const bool held = (id == 0 && (vsi_info[rx::kRxPortVlanFlags] & rx::kRxInsertPortVlan) == 0) || std::any_of(macvlan_filters.begin(), macvlan_filters.end(), [&](const MacVlanFilter& f) {
            return f.mac == destination && f.vlan == id;
        });
        if (!held) {
            ++vlan_dropped;
            return std::nullopt;
        }
    }
    if (auto fcoe = FcoeQueue(frame)) return *fcoe;     // an FCoE frame by its exchange
    if (auto cloud = CloudQueue(frame)) return *cloud;  // a tunnelled frame a cloud filter steers
    for (const MacVlanFilter& filter : macvlan_filters) {
        if (filter.mac == destination && (filter.flags & rx::kRxToQueue) != 0) return filter.queue;
    }
    if (auto spread = RssQueue(frame)) return *spread;  // the RSS lookup table's queue
    return dma_receive_queue;
}

// A mis-tag fault changes the VLAN id of a tagged frame on its way in.
ring::Frame FortygigabitDevice::DeliveredForm(const ring::Frame& frame) {
    namespace rx = rxpath_model;
    ring::Frame delivered = frame;
    if (vlan_mistag_next > 0 && rx::RxTagged(frame) && frame.size() >= 16) {
        --vlan_mistag_next;
        const uint16_t id = static_cast<uint16_t>(((rx::RxWord(frame, 14) & 0xFFF) + 1) & 0xFFF);
        delivered[14] = static_cast<uint8_t>((frame[14] & 0xF0) | id >> 8);
        delivered[15] = static_cast<uint8_t>(id);
    }
    return delivered;
}

void FortygigabitDevice::WriteBackDetails(uint64_t descriptor_address, const ring::Frame& frame,
                                          std::optional<uint16_t> stripped_tag) {
    namespace rx = rxpath_model;
    uint32_t ptype = 0;
    uint32_t errors = 0;
    rx::RxClassify(frame, 0, &ptype, &errors);
    // A tunnelled frame: the errors of its outer IP header stand apart, and
    // the inner headers' take the IP and layer-4 bits.
    if (const size_t inner = InnerFrameAt(frame); inner != 0) {
        uint32_t inner_type = 0;
        uint32_t inner_errors = 0;
        rx::RxClassify(frame, inner, &inner_type, &inner_errors);
        errors = ((errors & rx::kRxIpError) != 0 ? rx::kRxOuterIpError : 0u) | inner_errors;
    }
    if (rx_checksum_unchecked) errors = 0;
    const auto take = [&errors](uint32_t& next, uint32_t bit) {
        if (next == 0) return;
        --next;
        errors |= bit;
    };
    take(rx_damaged_frame_next, rx::kRxDamagedFrame);
    take(rx_parser_error_next, rx::kRxParserError);
    take(rx_header_overflow_next, rx::kRxHeaderOverflow);
    PhysicalSpace& memory = *machine_.physical;
    uint32_t words[2] = {};
    if (!memory.ReadBlock(descriptor_address + 8, words, sizeof(words))) return;
    words[0] = (words[0] & ~(0x3u << 30) & ~rx::kRxErrors) | errors | (ptype & 0x3u) << 30;
    words[1] = (words[1] & ~0x3Fu) | (ptype >> 2);
    words[0] &= ~rx::kRxTagStripped;
    if (stripped_tag) {
        words[0] |= rx::kRxTagStripped;
        uint32_t first = 0;
        if (memory.ReadBlock(descriptor_address, &first, sizeof(first))) {
            first = (first & 0xFFFFu) | uint32_t(*stripped_tag) << 16;
            memory.WriteBlock(descriptor_address, &first, sizeof(first));
        }
    }
    uint32_t hash = 0;
    if (RssHashOf(frame, &hash)) {
        words[0] |= rx::kRxRssHashed;
        memory.WriteBlock(descriptor_address + 4, &hash, sizeof(hash));
    }
    memory.WriteBlock(descriptor_address + 8, words, sizeof(words));
}

}  // namespace sim::fortygigabit
