// The 10-gigabit MAC's congestion-management tag on the transmit path, from
// the hardware's side.
#include "devices/ring/congestion_tag.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

constexpr uint32_t kCongestionControl = 0x04A90;
constexpr uint32_t kCongestionEtherType = 0x08B00;
constexpr uint32_t kCongestionEnable = 0xFF;
constexpr uint32_t kCheckContext = 1u << 7;  // data descriptor word 3

}  // namespace

void TengigabitDevice::InsertCongestionTag(const ring::TransmitPacket& packet, ring::Frame* frame) const {
    if (faults.cm_tags_not_inserted || !packet.context || (packet.first_words[1] & kCheckContext) == 0) return;
    const uint16_t ethertype = static_cast<uint16_t>(Peek(kCongestionEtherType) >> 16);
    if ((Peek(kCongestionControl) & kCongestionEnable) == 0 || ethertype == 0) return;
    ring::InsertCongestionTag(*frame, ethertype, sending_queue_);
}

}  // namespace sim::tengigabit
