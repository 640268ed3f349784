// The gigabit MAC's congestion-notification pieces and the receive marks
// that go with them, from the hardware's side.
//
// Congestion-management tag: a packet whose first advanced data descriptor
// has word 3 bit 7 set, sent while BCN_CONTROL (0x35A4) bit 0 is on, leaves
// with a 4-byte tag right after its 802.1Q tag (devices/ring/congestion_tag.h,
// EtherType 0x8886). A frame without an 802.1Q tag gets none.
//
// EtherType filters look at the EtherType after an 802.1Q tag, and the
// advanced receive write-back names the filter that matched: word 0 bit 15
// with the filter index in bits 4-6.
//
// VLAN stripping: an 802.1Q tag is taken off a received frame (and handed
// over in the descriptor) only while CTRL bit 30 (VLAN mode) is set.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/ring/congestion_tag.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kBcnControlRegister = 0x35A4;
constexpr uint32_t kBcnTagEnable = 1u << 0;
constexpr uint32_t kBcnDescriptorMark = 1u << 7;  // word 3 of the first data descriptor
constexpr uint32_t kVlanModeEnable = 1u << 30;
constexpr uint32_t kEtherTypeMatched = 1u << 15;

}  // namespace

bool GigabitDevice::InsertsCmTag(const ring::TransmitPacket& packet) const {
    if (faults.cm_tags_not_inserted) return false;
    return (packet.first_words[1] & kBcnDescriptorMark) != 0 && (Peek(kBcnControlRegister) & kBcnTagEnable) != 0;
}

void GigabitDevice::InsertCmTag(ring::Frame& frame) const {
    ring::InsertCongestionTag(frame, ring::kCongestionEtherType, sending_queue_);
}

uint32_t GigabitDevice::EtherTypeFilterMark() const {
    if (matched_etype_filter_ < 0) return 0;
    return kEtherTypeMatched | (static_cast<uint32_t>(matched_etype_filter_) & 7) << 4;
}

bool GigabitDevice::StripsVlanTags() const { return (Peek(CTRL) & kVlanModeEnable) != 0; }

uint16_t GigabitDevice::InnerEtherType(const ring::Frame& frame) {
    if (frame.size() < 14) return 0;
    const uint16_t outer = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (outer != 0x8100 || frame.size() < 18) return outer;
    return static_cast<uint16_t>(frame[16] << 8 | frame[17]);
}

}  // namespace sim::gigabit
