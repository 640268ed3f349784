// The gigabit MAC's transmit checksum insertion from the hardware's side.
//
// A packet sent from advanced data descriptors (word 2 kind 0x20300000)
// after an advanced context descriptor asks for checksums with its first
// data descriptor's word 3: bit 8 the IPv4 header checksum, bit 9 the
// layer-4 checksum. The context says where the headers are and what they
// are: word 0 bits 9-15 the MAC header length, bits 0-8 the IP header
// length; word 2 bit 10 IPv4 (else IPv6), bit 11 TCP, bit 12 SCTP (neither:
// UDP). The part writes the IPv4 header checksum over the IP header, the TCP
// or UDP checksum over the pseudo-header and the segment up to the frame's
// end (a UDP sum of 0 goes out as 0xFFFF), and an SCTP packet's CRC-32C
// (least significant byte first). Where the context's lengths do not fit
// the frame nothing is written. Faults::transmit_checksums_not_inserted
// leaves every field as the host wrote it.
//
// The parts before the advanced descriptors take the same request from
// extended data descriptors (word 2 kind 0x20100000, word 3 bits 8 and 9)
// after an extended context descriptor (kind 0x20000000) that places the
// sums by byte: word 0 the IP checksum's start (bits 0-7), field (8-15) and
// inclusive end (16-31), word 1 the same for the layer-4 checksum (an end of
// 0: the frame's end); word 2 bit 24 TCP (else UDP) and bit 25 IPv4 (else
// IPv6) for the pseudo-header, whose addresses come from the IP header that
// starts at the IP checksum's start.
#include <algorithm>

#include "devices/gigabit/gigabit_device.h"
#include "devices/ring/packet_sums.h"
#include "devices/ring/tx_checksum.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kGigabitTxKindMask = 0x20F00000;
constexpr uint32_t kGigabitTxAdvancedData = 0x20300000;
constexpr uint32_t kGigabitTxExtendedContext = 0x20000000;
constexpr uint32_t kGigabitTxExtendedData = 0x20100000;
constexpr uint32_t kGigabitTxExtendedTcp = 1u << 24;
constexpr uint32_t kGigabitTxExtendedIpv4 = 1u << 25;
constexpr uint32_t kGigabitTxInsertIpv4 = 1u << 8;
constexpr uint32_t kGigabitTxInsertLayer4 = 1u << 9;

void GigabitTxPut16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The extended context's sums: each over its bytes from start to end with
// its field taken as zero; the layer-4 one with its pseudo-header.
void GigabitTxInsertExtended(const ring::TransmitPacket& packet, ring::Frame& frame) {
    const uint32_t options = packet.first_words[1];
    const uint32_t command = packet.context_words[2];
    uint8_t* bytes = frame.data();
    const size_t ip = packet.context_words[0] & 0xFF;
    if ((options & kGigabitTxInsertIpv4) != 0) {
        const size_t field = (packet.context_words[0] >> 8) & 0xFF;
        const size_t end = packet.context_words[0] >> 16;
        if (end >= ip && end < frame.size() && field >= ip && field + 1 <= end) {
            GigabitTxPut16(bytes + field, 0);
            GigabitTxPut16(bytes + field, static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + ip, end + 1 - ip))));
        }
    }
    if ((options & kGigabitTxInsertLayer4) == 0) return;
    const size_t l4 = packet.context_words[1] & 0xFF;
    const size_t field = (packet.context_words[1] >> 8) & 0xFF;
    const size_t given_end = packet.context_words[1] >> 16;
    const size_t end = given_end == 0 ? frame.size() : std::min(frame.size(), given_end + 1);
    const bool ipv4 = (command & kGigabitTxExtendedIpv4) != 0;
    const bool tcp = (command & kGigabitTxExtendedTcp) != 0;
    if (l4 >= end || field < l4 || field + 2 > end || ip + (ipv4 ? 20u : 40u) > l4) return;
    const size_t segment = end - l4;
    const uint32_t pseudo = ring::InternetSum(bytes + ip + (ipv4 ? 12 : 8), ipv4 ? 8 : 32,
                                         (tcp ? 6u : 17u) + static_cast<uint32_t>(segment));
    GigabitTxPut16(bytes + field, 0);
    uint16_t checksum = static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + l4, segment, pseudo)));
    if (!tcp && checksum == 0) checksum = 0xFFFF;
    GigabitTxPut16(bytes + field, checksum);
}

}  // namespace

bool GigabitDevice::AsksForChecksums(const ring::TransmitPacket& packet) {
    const uint32_t data_kind = packet.first_words[0] & kGigabitTxKindMask;
    const uint32_t context_kind = packet.context_words[2] & kGigabitTxKindMask;
    const bool advanced = data_kind == kGigabitTxAdvancedData;
    const bool extended = data_kind == kGigabitTxExtendedData && context_kind == kGigabitTxExtendedContext;
    return packet.context && (advanced || extended) &&
           (packet.first_words[1] & (kGigabitTxInsertIpv4 | kGigabitTxInsertLayer4)) != 0;
}

void GigabitDevice::InsertTransmitChecksums(const ring::TransmitPacket& packet, ring::Frame& frame) const {
    if (faults.transmit_checksums_not_inserted) return;
    if ((packet.first_words[0] & kGigabitTxKindMask) == kGigabitTxExtendedData) {
        GigabitTxInsertExtended(packet, frame);
        return;
    }
    // The advanced context and data descriptors are the shared layout the
    // 10-gigabit parts use as well.
    ring::InsertAdvancedChecksums(packet, frame);
}

}  // namespace sim::gigabit
