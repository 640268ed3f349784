// The gigabit MAC's transmit checksum insertion from the hardware's side.
#include <algorithm>

#include "devices/gigabit/gigabit_device.h"
#include "devices/ring/packet_sums.h"
#include "devices/ring/tx_checksum.h"

namespace sim::gigabit {

namespace {

// Fills in the IPv4 and layer-4 checksums that transmit descriptors ask for. AsksForChecksums
// judges the descriptor kinds and option bits; InsertTransmitChecksums then works on the frame in
// place, using the extended context's offsets here or the shared advanced code. It does not test
// for a context itself, so AsksForChecksums has to come first.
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
        // The end offset is inclusive: context word 0x0021180E gives ip 14, field 24 and end 33,
        // so 20 bytes are summed. Offsets that do not fit leave the field alone, and the layer-4
        // sum is still tried.
        if (end >= ip && end < frame.size() && field >= ip && field + 1 <= end) {
            GigabitTxPut16(bytes + field, 0);
            GigabitTxPut16(bytes + field, static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + ip, end + 1 - ip))));
        }
    }
    if ((options & kGigabitTxInsertLayer4) == 0) return;
    const size_t l4 = packet.context_words[1] & 0xFF;
    const size_t field = (packet.context_words[1] >> 8) & 0xFF;
    const size_t given_end = packet.context_words[1] >> 16;
    // An end of 0 means the whole rest of the frame; any other is inclusive and cut to the frame's
    // size.
    const size_t end = given_end == 0 ? frame.size() : std::min(frame.size(), given_end + 1);
    const bool ipv4 = (command & kGigabitTxExtendedIpv4) != 0;
    const bool tcp = (command & kGigabitTxExtendedTcp) != 0;
    // Keeps end - l4 positive and leaves room for a 20-byte IPv4 or 40-byte IPv6 header before
    // layer 4, so the address reads below stay inside the frame.
    if (l4 >= end || field < l4 || field + 2 > end || ip + (ipv4 ? 20u : 40u) > l4) return;
    const size_t segment = end - l4;
    // Sums both addresses, starting from protocol plus length: a TCP segment of 1480 bytes starts
    // at 6 + 1480 = 1486.
    const uint32_t pseudo = ring::InternetSum(bytes + ip + (ipv4 ? 12 : 8), ipv4 ? 8 : 32,
                                         (tcp ? 6u : 17u) + static_cast<uint32_t>(segment));
    GigabitTxPut16(bytes + field, 0);
    uint16_t checksum = static_cast<uint16_t>(~ring::FoldInternetSum(ring::InternetSum(bytes + l4, segment, pseudo)));
    // In UDP a zero checksum means none was computed, so a computed zero is sent as 0xFFFF, its
    // equal in ones' complement.
    if (!tcp && checksum == 0) checksum = 0xFFFF;
    GigabitTxPut16(bytes + field, checksum);
}

}  // namespace

bool GigabitDevice::AsksForChecksums(const ring::TransmitPacket& packet) {
    const uint32_t data_kind = packet.first_words[0] & kGigabitTxKindMask;
    const uint32_t context_kind = packet.context_words[2] & kGigabitTxKindMask;
    const bool advanced = data_kind == kGigabitTxAdvancedData;
    // Extended data counts only with a context of the extended kind, since the offsets are read
    // from that layout.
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
