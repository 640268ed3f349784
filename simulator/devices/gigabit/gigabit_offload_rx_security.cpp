// The gigabit MAC's security engines, VLAN filter and wake-up filters on
// the data path, from the hardware's side.
#include <algorithm>
#include <cstring>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/ring/ipsec_frame.h"
#include "devices/ring/tcp_segment.h"
#include "devices/ring/wirelock.h"

namespace sim::gigabit {

namespace {

// Seals, segments, filters and marks frames by what the registers and the SA tables in offload_
// say. On transmit, SecuresTransmit tells whether a frame may need sealing and SecureTransmitFrame
// seals it in place, trying wirelock before ESP; SegmentSecuredPacket cuts large AH packets. On
// receive, VlanFilterDrops and RecogniseSecuredFrame decide whether a frame goes on, and the
// latter marks the completion. Packet numbers and wake-up status go back into values_, so they
// carry over from frame to frame.
constexpr uint32_t kSecIpsctl = 0xB430;
constexpr uint32_t kSecTransmitKey = 0xB460;
// Filled by position, so the order must follow ring::WirelockLayout. The packet-number entries
// also serve as indexes into values_ below.
constexpr ring::WirelockLayout kWirelock = {0xB004, 0xB008, 0xB018, 0xB020, 0xB304,
                                            0xB3D0, 0xB3E0, 0xB310, 0xB330, 0xB350};
constexpr uint32_t kSecVlanTable = 0x5600;
constexpr uint32_t kSecVlanTableQ303 = 0x0600;
constexpr uint32_t kSecWakeUpFilters = 0x5808;
constexpr uint32_t kSecWakeUpStatus = 0x5810;
constexpr uint32_t kSecReceiveAddressLow = 0x5400;
constexpr uint32_t kSecRctlVlanFilter = 1u << 18;
constexpr uint32_t kSecSaEsp = 1u << 2;
constexpr uint32_t kSecProcessed = 1u << 17;
constexpr uint32_t kSecPacketAh = 1u << 12;
constexpr uint32_t kSecPacketEsp = 1u << 13;
constexpr size_t kSecIcvBytes = ring::kIcvBytes;

uint32_t SecLe32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// True means only that sealing is to be tried: SecureTransmitFrame also wants bit 13 of context
// word 2 for ESP, so a packet without it answers true here and still leaves unchanged.
bool GigabitDevice::SecuresTransmit(const ring::TransmitPacket& packet) const {
    const bool ipsec = packet.context && (packet.first_words[1] & (1u << 10)) != 0 && (Peek(kSecIpsctl) & 2) != 0;
    const bool wirelock = (packet.first_words[0] & (1u << 18)) != 0 &&
                          ring::WirelockTransmits(ring::ReadWirelock(kWirelock, [this](uint32_t at) { return Peek(at); }));
    return ipsec || wirelock;
}

void GigabitDevice::SecureTransmitFrame(const ring::TransmitPacket& packet, ring::Frame& frame) {
    if ((packet.first_words[0] & (1u << 18)) != 0) {
        const auto registers = ring::ReadWirelock(kWirelock, [this](uint32_t at) { return Peek(at); });
        uint32_t next = 0;
        // A frame that wirelock does not seal falls through to the IPsec tests instead of
        // returning. After a seal the next packet number must be stored, or the register would not
        // move on between frames.
        if (ring::SealWirelockFrame(registers, frame, &next)) {
            values_[kWirelock.tx_packet_number] = next;
            return;
        }
    }
    // The IPsec conditions are tested again because SecuresTransmit is also true for wirelock
    // alone.
    if (!packet.context || (packet.first_words[1] & (1u << 10)) == 0 || (Peek(kSecIpsctl) & 2) == 0) return;
    if ((packet.context_words[2] & (1u << 13)) == 0) return;
    // The mask keeps the index inside the 256 entries: context word 0x1234 picks entry 0x34. Word
    // 0 of an entry is the parameter, so the key starts at word 1.
    const auto& sa = offload_.transmit_sas[packet.context_words[1] & 0xFF];
    const uint32_t key[4] = {sa[1], sa[2], sa[3], sa[4]};
    if (!ring::SealEspFrame(frame, key)) return;
    // Taken after sealing, when the frame has its final size and ends with the ICV. The fault
    // changes the last byte before the ICV, and the XOR with a nonzero value makes sure it
    // differs.
    const size_t icv_at = frame.size() - kSecIcvBytes;
    if (faults.esp_icv_spills) frame[icv_at - 1] = static_cast<uint8_t>(frame[icv_at - 1] ^ 0xA5);
}

// Takes AH packets only. False means the packet was not segmented here, whether it is of another
// kind, has headers that do not fit or was refused by the segmenter.
bool GigabitDevice::SegmentSecuredPacket(const ring::TransmitPacket& packet, const ring::Frame& frame,
                                         std::vector<ring::Frame>* segments) const {
    const size_t ip = ring::UntaggedIpv4At(frame);
    if (ip == 0 || frame[ip + 9] != ring::kProtocolAh || (packet.first_words[1] & (1u << 10)) == 0) return false;
    const size_t ah = ip + (frame[ip] & 0xFu) * 4u;
    const size_t layer4 = (packet.context_words[3] >> 8) & 0xFF;
    // The TCP header must start at least 20 bytes past the AH header's start, which also keeps the
    // subtraction for layout.tcp from wrapping. With ah at 34 and layer4 20, header_bytes must be
    // 74 or more; 78 puts TCP at 58.
    if (packet.header_bytes < layer4 + ah + 20) return false;
    ring::SegmentLayout layout;
    layout.ip = ip;
    layout.tcp = packet.header_bytes - layer4;
    layout.header = packet.header_bytes;
    layout.mss = packet.mss;
    if (!ring::SegmentTcpPacket(frame, layout, segments)) return false;
    ring::NumberSecuredSegments(segments);
    // The damaged copy is made after numbering, so it carries the first segment's number.
    // kBadCopyOnly puts it in that segment's place; the other fault sends it ahead of the good
    // one.
    if (faults.secured_segment != Faults::SecuredSegment::kAsBuilt && !segments->empty()) {
        ring::Frame bad = segments->front();
        bad.back() = static_cast<uint8_t>(bad.back() ^ 0x5A);
        if (faults.secured_segment == Faults::SecuredSegment::kBadCopyOnly) {
            segments->front() = std::move(bad);
        } else {
            segments->insert(segments->begin(), std::move(bad));
        }
    }
    return true;
}

bool GigabitDevice::VlanFilterDrops(const ring::Frame& frame) const {
    if (faults.vlan_filter_ignored || (Peek(RCTL) & kSecRctlVlanFilter) == 0) return false;
    // A tagged frame needs 18 bytes: two addresses, the tag and the inner type. Untagged and
    // shorter frames pass the filter.
    if (frame.size() < 18 || frame[12] != 0x81 || frame[13] != 0x00) return false;
    // Drops the priority bits and keeps the 12-bit id. The table holds 32 ids a word: id 100 is
    // bit 4 of word 3, at 0x5600 + 12 = 0x560C.
    const uint32_t id = static_cast<uint32_t>(frame[14] & 0x0F) << 8 | frame[15];
    const uint32_t table = config_.family == Family::kQ303 ? kSecVlanTableQ303 : kSecVlanTable;
    // A table cell stuck high takes its ids for the filter as for the host.
    const uint32_t word = table + 4 * (id >> 5);
    uint32_t bits = Peek(word);
    if (auto stuck = faults.stuck_high.find(word); stuck != faults.stuck_high.end()) bits |= stuck->second;
    return ((bits >> (id & 31)) & 1) == 0;
}

void GigabitDevice::NoteWakeUpFrame(const ring::Frame& frame) {
    const uint32_t filters = Peek(kSecWakeUpFilters);
    // The 14-byte minimum also covers the six-byte destination reads below, which have no bounds
    // test of their own.
    if (filters == 0 || frame.size() < 14) return;
    const uint32_t low = Peek(kSecReceiveAddressLow);
    const uint32_t high = Peek(kSecReceiveAddressLow + 4);
    // The lowest byte of the low register is the first on the wire: low 0x33221100 and high 0x5544
    // give 00 11 22 33 44 55.
    const uint8_t station[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                                static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                                static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
    const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    uint32_t seen = 0;
    if ((filters & 0x2) != 0) {
        // The synchronisation stream anywhere after the addresses, then the
        // station address sixteen times.
        for (size_t at = 12; at + 6 + 96 <= frame.size(); ++at) {
            // Every offset is tried because the stream may be longer than six bytes: with eight
            // 0xFF from offset 12, the station copies line up only when at reaches 14.
            if (!std::all_of(frame.begin() + at, frame.begin() + at + 6, [](uint8_t b) { return b == 0xFF; })) continue;
            bool repeated = true;
            for (size_t copy = 0; copy < 16 && repeated; ++copy) {
                repeated = std::memcmp(frame.data() + at + 6 + 6 * copy, station, 6) == 0;
            }
            if (repeated) {
                seen |= 0x2;
                break;
            }
        }
    }
    if ((filters & 0x4) != 0 && std::memcmp(frame.data(), station, 6) == 0) seen |= 0x4;
    // Bit 0 of the first byte marks a group address. Broadcast has it too but reports under its
    // own bit, 0x10.
    if ((filters & 0x8) != 0 && (frame[0] & 1) != 0 && !broadcast) seen |= 0x8;
    if ((filters & 0x10) != 0 && broadcast) seen |= 0x10;
    // Status bits use the filter bits' positions. Extra fault bits appear only for enabled
    // filters, and the OR below keeps what earlier frames set.
    seen = (seen & faults.wake_up_bits_kept) | (faults.wake_up_extra_bits & filters);
    values_[kSecWakeUpStatus] |= seen;
}

// False drops the frame; plain and unmatched frames return true with no mark. Wirelock goes first,
// and a frame it opened skips the IPsec lookup.
bool GigabitDevice::RecogniseSecuredFrame(ring::Frame& frame, ring::Completion& completion) {
    const auto verdict =
        ring::OpenWirelockFrame(ring::ReadWirelock(kWirelock, [this](uint32_t at) { return Peek(at); }), frame);
    if (verdict.receipt == ring::WirelockReceipt::kDropped) return false;
    if (verdict.receipt == ring::WirelockReceipt::kOpened) {
        if (verdict.advance) values_[kWirelock.rx_packet_number] = verdict.next_packet_number;
        // The shift binds before the OR, so code 1 adds 0x08000000 to the processed bit. Under the
        // fault the frame is still opened and the packet number still advances.
        if (!faults.wirelock_not_processed) completion.status |= kSecProcessed | verdict.code << 27;
        return true;
    }
    if ((Peek(kSecIpsctl) & 1) == 0) return true;
    ring::IpsecHeader header;
    if (!ring::FindIpsecHeader(frame, &header)) return true;
    const size_t ip = header.ip;
    // Read little-endian to compare with the SA's words: SPI bytes 00 00 12 34 become 0x34120000.
    // The IPv4 destination is matched against the last of the four address words.
    const uint32_t spi = SecLe32(frame.data() + header.spi);
    const uint32_t destination = SecLe32(frame.data() + ip + 16);
    const bool esp = header.esp;
    const bool known = std::any_of(offload_.receive_sas.begin(), offload_.receive_sas.end(), [&](const ReceiveSa& sa) {
        return sa.spi == spi && sa.address[3] == destination && ((sa.control & kSecSaEsp) != 0) == esp;
    });
    if (!known || faults.ipsec_not_processed) return true;
    completion.status |= kSecProcessed;
    completion.word0 |= esp ? kSecPacketEsp : kSecPacketAh;
    return true;
}

}  // namespace sim::gigabit
