// Transmit checksum insertion from the advanced context descriptor.
#include "devices/ring/tx_checksum.h"
#include "devices/ring/packet_sums.h"

namespace sim::ring {

namespace {

// Fills in the IPv4 header checksum and the TCP, UDP or SCTP sum of an outgoing frame, in place.
// The packet's first descriptor words say which sums are wanted; its context words say where the
// headers lie and which protocol follows. A sum whose header or segment is too short for it is
// left unwritten.
constexpr uint32_t kInsertIpv4 = 1u << 8;
constexpr uint32_t kInsertLayer4 = 1u << 9;
constexpr uint32_t kContextIpv4 = 1u << 10;
constexpr uint32_t kContextTcp = 1u << 11;
constexpr uint32_t kContextSctp = 1u << 12;

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

}  // namespace

bool AsksForAdvancedChecksums(const TransmitPacket& packet) {
    return packet.context && (packet.first_words[1] & (kInsertIpv4 | kInsertLayer4)) != 0;
}

void InsertAdvancedChecksums(const TransmitPacket& packet, Frame& frame, size_t tunnel_bytes) {
    if (!AsksForAdvancedChecksums(packet)) return;
    const uint32_t options = packet.first_words[1];
    const uint32_t command = packet.context_words[2];
    // A context word of 0x1C14 gives 14 as the IP offset and 20 as the header length; tunnel_bytes
    // moves the offset on past an outer header.
    const size_t ip = ((packet.context_words[0] >> 9) & 0x7F) + tunnel_bytes;
    const size_t ip_length = packet.context_words[0] & 0x1FF;
    const bool ipv4 = (command & kContextIpv4) != 0;
    const size_t l4 = ip + ip_length;
    if (ip_length == 0 || l4 > frame.size()) return;
    uint8_t* bytes = frame.data();
    if ((options & kInsertIpv4) != 0 && ipv4 && ip_length >= 20) {
        // The field lies inside the summed bytes, so it must be zero before the sum is taken.
        Put16(bytes + ip + 10, 0);
        Put16(bytes + ip + 10, static_cast<uint16_t>(~FoldInternetSum(InternetSum(bytes + ip, ip_length))));
    }
    if ((options & kInsertLayer4) == 0) return;
    const size_t segment = frame.size() - l4;
    if ((command & kContextSctp) != 0) {
        if (segment < 12) return;
        for (size_t i = 8; i < 12; ++i) bytes[l4 + i] = 0;
        const uint32_t crc = Crc32c(bytes + l4, segment);
        for (size_t i = 0; i < 4; ++i) bytes[l4 + 8 + i] = static_cast<uint8_t>(crc >> (8 * i));
        return;
    }
    const bool tcp = (command & kContextTcp) != 0;
    const size_t field = tcp ? 16 : 6;
    // These minimums keep the checksum field and the addresses read for the pseudo-header inside
    // their headers.
    if (segment < field + 2 || ip_length < (ipv4 ? 20u : 40u)) return;
    const uint32_t pseudo =
        InternetSum(bytes + ip + (ipv4 ? 12 : 8), ipv4 ? 8 : 32, (tcp ? 6u : 17u) + static_cast<uint32_t>(segment));
    Put16(bytes + l4 + field, 0);
    uint16_t checksum = static_cast<uint16_t>(~FoldInternetSum(InternetSum(bytes + l4, segment, pseudo)));
    // A UDP checksum of 0 means that none was sent, so 0xFFFF, its equal in ones' complement, goes
    // out instead.
    if (!tcp && checksum == 0) checksum = 0xFFFF;
    Put16(bytes + l4 + field, checksum);
}

}  // namespace sim::ring
