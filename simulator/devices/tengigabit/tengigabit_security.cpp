// The 10-gigabit MAC's inline IPsec engine on the data path, from the
// hardware's side; the SA memories it reads are in tengigabit_offload.cpp.
#include "devices/ring/ipsec_frame.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Applies IPsec to outgoing frames and marks incoming ones that match the receive tables. On
// transmit, TransmitSa decides from the descriptors and the enable bit whether a packet is secured
// and supplies its key; the two Seal methods use it for a whole frame or for a list of segments.
// On receive, RecogniseIpsecFrame looks up address, SPI and mode, and changes only the completion.
constexpr uint32_t kSecTxIndex = 0x08900;
constexpr uint32_t kSecRxIndex = 0x08E00;
constexpr uint32_t kSecEngineEnable = 1u << 0;
constexpr uint32_t kSecAskIpsec = 1u << 10;     // data descriptor word 3
constexpr uint32_t kSecContextEsp = 1u << 13;   // context word 2
constexpr uint32_t kSecModeValid = 1u << 0;
constexpr uint32_t kSecModeEsp = 1u << 2;
constexpr uint32_t kSecProcessed = 1u << 17;    // write-back word 2
constexpr uint32_t kSecPacketAh = 1u << 12;     // write-back packet type
constexpr uint32_t kSecPacketEsp = 1u << 13;

// Four frame bytes as the tables hold them: as they stand on the wire,
// read low byte first.
uint32_t SecWire32(const ring::Frame& frame, size_t at) {
    // Bytes C0 A8 01 02 become 0x0201A8C0, so a wire field compares directly with a table word.
    return static_cast<uint32_t>(frame[at]) | static_cast<uint32_t>(frame[at + 1]) << 8 |
           static_cast<uint32_t>(frame[at + 2]) << 16 | static_cast<uint32_t>(frame[at + 3]) << 24;
}

}  // namespace

bool TengigabitDevice::TransmitSa(const ring::TransmitPacket& packet, uint32_t key[4], bool* esp) const {
    if (!packet.context || (packet.first_words[1] & kSecAskIpsec) == 0) return false;
    if ((Peek(kSecTxIndex) & kSecEngineEnable) == 0) return false;
    // The low byte of context word 1 picks the entry, and words 1 to 4 of that entry are the key.
    // On a false return neither output has been written.
    const auto& sa = ipsec.transmit[packet.context_words[1] & 0xFF];
    for (size_t i = 0; i < 4; ++i) key[i] = sa[i + 1];
    *esp = (packet.context_words[2] & kSecContextEsp) != 0;
    return true;
}

void TengigabitDevice::SealTransmitFrame(const ring::TransmitPacket& packet, ring::Frame* frame) const {
    uint32_t key[4];
    bool esp = false;
    if (!TransmitSa(packet, key, &esp)) return;
    if (!esp) {
        ring::SealAhFrame(*frame, key);
        return;
    }
    if (!ring::SealEspFrame(*frame, key)) return;
    if (faults.esp_icv_spills) {
        // The last byte before the integrity value is altered after sealing, so the value no
        // longer matches the frame.
        uint8_t& before = (*frame)[frame->size() - ring::kIcvBytes - 1];
        before = static_cast<uint8_t>(before ^ 0xA5);
    }
}

void TengigabitDevice::SealTransmitSegments(const ring::TransmitPacket& packet,
                                            std::vector<ring::Frame>* segments) const {
    uint32_t key[4];
    bool esp = false;
    if (faults.ipsec_segments_unprocessed || !TransmitSa(packet, key, &esp)) return;
    // Numbering comes before sealing because the integrity value covers the sequence number.
    ring::NumberSecuredSegments(segments);
    for (ring::Frame& segment : *segments) {
        if (esp) {
            ring::SealEspFrame(segment, key);
        } else {
            ring::SealAhFrame(segment, key);
        }
    }
}

void TengigabitDevice::RecogniseIpsecFrame(const ring::Frame& frame, ring::Completion* completion) const {
    if ((Peek(kSecRxIndex) & kSecEngineEnable) == 0 || faults.ipsec_not_processed) return;
    ring::IpsecHeader header;
    if (!ring::FindIpsecHeader(frame, &header)) return;
    const uint32_t destination = SecWire32(frame, header.ip + 16);
    const uint32_t spi = SecWire32(frame, header.spi);
    // Zero is no usable SPI, and stopping here keeps a zeroed table entry from matching.
    if (spi == 0) return;
    for (uint32_t ip = 0; ip < IpsecTables::kAddresses; ++ip) {
        const auto& address = ipsec.addresses[ip];
        // An IPv4 address sits in the last word with the other three zero.
        if (address[0] != 0 || address[1] != 0 || address[2] != 0 || address[3] != destination) continue;
        for (uint32_t k = 0; k < IpsecTables::kEntries; ++k) {
            // An SPI entry names its address by index, so the same SPI can be listed under
            // different destinations.
            if (ipsec.spis[k][0] != spi || ipsec.spis[k][1] != ip) continue;
            const uint32_t mode = ipsec.keys[k][5];
            // A mismatch moves on to later entries; the mode must be valid and agree with the
            // header on ESP or AH.
            if ((mode & kSecModeValid) == 0 || ((mode & kSecModeEsp) != 0) != header.esp) continue;
            completion->status |= kSecProcessed;
            completion->word0 |= header.esp ? kSecPacketEsp : kSecPacketAh;
            return;
        }
    }
}

}  // namespace sim::tengigabit
