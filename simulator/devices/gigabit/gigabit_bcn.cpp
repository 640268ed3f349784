// The gigabit MAC's congestion-notification pieces and the receive marks
// that go with them, from the hardware's side.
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
    // The descriptor asks for the tag packet by packet, but the register's enable bit must be set
    // too; either one alone adds nothing.
    return (packet.first_words[1] & kBcnDescriptorMark) != 0 && (Peek(kBcnControlRegister) & kBcnTagEnable) != 0;
}

void GigabitDevice::InsertCmTag(ring::Frame& frame) const {
    ring::InsertCongestionTag(frame, ring::kCongestionEtherType, sending_queue_);
}

// A negative index means no filter matched and leaves the mark empty. Otherwise the index goes
// into bits 4-6 beside the matched bit: filter 3 gives 0x8030.
uint32_t GigabitDevice::EtherTypeFilterMark() const {
    if (matched_etype_filter_ < 0) return 0;
    return kEtherTypeMatched | (static_cast<uint32_t>(matched_etype_filter_) & 7) << 4;
}

bool GigabitDevice::StripsVlanTags() const { return (Peek(CTRL) & kVlanModeEnable) != 0; }

// Looks behind one VLAN tag only. A frame under 14 bytes gives 0, and a tagged one too short to
// hold the type behind its tag gives 0x8100 itself.
uint16_t GigabitDevice::InnerEtherType(const ring::Frame& frame) {
    if (frame.size() < 14) return 0;
    const uint16_t outer = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (outer != 0x8100 || frame.size() < 18) return outer;
    return static_cast<uint16_t>(frame[16] << 8 | frame[17]);
}

}  // namespace sim::gigabit
