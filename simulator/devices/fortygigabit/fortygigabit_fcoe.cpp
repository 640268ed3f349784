// FCoE on the 40-gigabit main VSI: the FC CRC and end of frame the device
// adds to an FCoE frame it sends, and the receive queue an FCoE frame's
// exchange ID picks.
#include <cstdint>
#include <optional>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace fcoe_model {
constexpr uint32_t kVsiFcoeControl = 0x205800;  // + 4 x VSI SEID
constexpr uint32_t kVsiFcoeOn = 0x800;
constexpr uint16_t kMainVsi = 512;
constexpr uint16_t kFcoeType = 0x8906;
constexpr uint16_t kVlanType = 0x8100;
constexpr size_t kFcHeaderAfterType = 16;  // from the EtherType: it, version and reserved bytes, start of frame
constexpr size_t kOxId = 16;               // in the FC header
constexpr uint8_t kEndOfSequence = 0x42;   // EOFt
constexpr uint32_t kQueueMask = 0x7;

uint16_t FcoeWord(const ring::Frame& frame, size_t at) {
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// Where the FC header of an FCoE frame (behind an optional 802.1Q tag)
// starts, with room for the whole FC header.
std::optional<size_t> FcHeaderOf(const ring::Frame& frame) {
    if (frame.size() < 18) return std::nullopt;
    const size_t type = FcoeWord(frame, 12) == kVlanType ? 16 : 12;
    if (FcoeWord(frame, type) != kFcoeType) return std::nullopt;
    const size_t header = type + kFcHeaderAfterType;
    if (frame.size() < header + 24) return std::nullopt;
    return header;
}

// The CRC-32 of Ethernet and Fibre Channel (reflected 0xEDB88320, start and
// final inversion).
uint32_t FcCrc(const uint8_t* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < length; ++at) {
        crc ^= bytes[at];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}
}  // namespace fcoe_model

bool FortygigabitDevice::FcoeOn() const {
    namespace fm = fcoe_model;
    return (values_.Get(fm::kVsiFcoeControl + 4 * fm::kMainVsi) & fm::kVsiFcoeOn) != 0;
}

ring::Frame FortygigabitDevice::FcoeTransmitForm(const ring::Frame& frame) const {
    namespace fm = fcoe_model;
    const std::optional<size_t> header = fm::FcHeaderOf(frame);
    if (!FcoeOn() || !header || fcoe_crc_ignored) return frame;
    ring::Frame sent = frame;
    const uint32_t crc = fm::FcCrc(frame.data() + *header, frame.size() - *header);
    for (int i = 0; i < 4; ++i) sent.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    sent.push_back(fm::kEndOfSequence);
    sent.insert(sent.end(), 3, 0);
    return sent;
}

std::optional<uint32_t> FortygigabitDevice::FcoeQueue(const ring::Frame& frame) const {
    namespace fm = fcoe_model;
    const std::optional<size_t> header = fm::FcHeaderOf(frame);
    if (!FcoeOn() || !header) return std::nullopt;
    return fm::FcoeWord(frame, *header + fm::kOxId) & fm::kQueueMask;
}

}  // namespace sim::fortygigabit
