// The gigabit MAC's data path from the hardware's side.
//
// Transmit: moving a queue's tail makes the device fetch the descriptors from
// its head up to the tail. Word 2 & 0x20F00000 tells the layout: 0x20000000
// an extended context, 0x20100000 an extended data descriptor, 0x20200000 an
// advanced context, 0x20300000 an advanced data descriptor, anything else a
// legacy descriptor. Data descriptors are gathered up to end of packet (word
// 2 bit 24); a legacy descriptor with word 2 bit 30 gets the VLAN tag of word
// 3 bits 16-31 inserted; a packet asking for segmentation (extended word 2
// bit 26, advanced word 2 bit 31) is cut by the header length and MSS of the
// context descriptor before it, and is dropped and counted as malformed
// without one. Report status (word 2 bit 27) makes the device set the done
// bit (word 3 bit 0); the head moves on, and with TDWBAL bit 0 set the head
// is written to the write-back address.
//
// Receive: a frame passes the receive-address filter (a valid RAR entry
// equal to its destination, or the promiscuous and broadcast bits of RCTL),
// goes to queue 0 or, while classification is on (MRQC low bits 011), to the
// queue of its entry's lowest pool, into the buffer of the descriptor at the
// head while the head has not reached the tail (a full ring drops it and
// counts it in 0x4010). An 802.1Q tag is taken off the frame and reported.
// The write-back follows the queue's layout: legacy, or extended/advanced
// (SRRCTL bits 25-27 on the server map, RFCTL bit 15 on the parts before it).
// Counters: 0x40D0 frames received, 0x40D4 frames sent, 0x4000 and 0x4004 the
// CRC and alignment errors injected through receive_marks.
#include <algorithm>
#include <cstring>

#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kDescriptorBytes = 16;
constexpr uint32_t CRCERRS = 0x4000;
constexpr uint32_t ALGNERRC = 0x4004;
constexpr uint32_t MPC = 0x4010;
constexpr uint32_t TPR = 0x40D0;
constexpr uint32_t TPT = 0x40D4;
constexpr uint32_t RCTL = 0x0100;
constexpr uint32_t RFCTL = 0x5008;
constexpr uint32_t MRQC = 0x5818;
constexpr uint32_t RXCSUM = 0x5000;
constexpr uint32_t RAL_LOW_BANK = 0x5400;
constexpr uint32_t RAL_HIGH_BANK = 0x54E0;
constexpr uint32_t RAH_VALID = 1u << 31;
constexpr uint32_t RCTL_UNICAST_PROMISCUOUS = 1u << 3;
constexpr uint32_t RCTL_MULTICAST_PROMISCUOUS = 1u << 4;
constexpr uint32_t RCTL_BROADCAST = 1u << 15;
constexpr uint32_t RFCTL_EXTENDED = 1u << 15;

constexpr uint32_t kKindMask = 0x20F00000;
constexpr uint32_t kExtendedContext = 0x20000000;
constexpr uint32_t kExtendedData = 0x20100000;
constexpr uint32_t kAdvancedContext = 0x20200000;
constexpr uint32_t kAdvancedData = 0x20300000;
constexpr uint32_t kEndOfPacket = 1u << 24;
constexpr uint32_t kReportStatus = 1u << 27;
constexpr uint32_t kInsertVlan = 1u << 30;
constexpr uint32_t kExtendedSegment = 1u << 26;
constexpr uint32_t kAdvancedSegment = 1u << 31;
constexpr uint32_t kAdvancedTimestamp = 1u << 19;
constexpr uint32_t RXCSUM_RSS_HASH = 1u << 13;
constexpr unsigned kTransmitLatch = 0;

struct Descriptor {
    uint32_t word[4];
};

uint64_t Address(const Descriptor& d) { return static_cast<uint64_t>(d.word[1]) << 32 | d.word[0]; }

}  // namespace

bool GigabitDevice::MacLoopback() const { return ((Peek(RCTL) >> 6) & 3) == 1; }

void GigabitDevice::WriteTransmitTail(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    for (unsigned queue = 0; queue < kQueueBlocks; ++queue) {
        if (TransmitBlock(queue) + 0x18 == offset) RunTransmitQueue(queue);
    }
}

void GigabitDevice::RunTransmitQueue(unsigned queue) {
    if (machine_ == nullptr || !TransmitUnitEnabled()) return;
    const uint32_t block = TransmitBlock(queue);
    const QueueRing ring = RingAt(block);
    const uint32_t count = ring.length / kDescriptorBytes;
    if (count == 0) return;
    PhysicalSpace& memory = *machine_->physical;
    TransmitState& state = transmit_state_[queue];
    uint32_t head = ring.head % count;
    const uint32_t tail = ring.tail % count;
    while (head != tail) {
        const uint64_t slot = ring.base + uint64_t(head) * kDescriptorBytes;
        Descriptor d = {};
        if (!memory.ReadBlock(slot, d.word, sizeof(d.word))) break;
        const uint32_t kind = d.word[2] & kKindMask;
        if (kind == kExtendedContext) {
            state.context = true;
            state.header_bytes = (d.word[3] >> 8) & 0xFF;
            state.mss = d.word[3] >> 16;
        } else if (kind == kAdvancedContext) {
            state.context = true;
            state.header_bytes = ((d.word[0] >> 9) & 0x7F) + (d.word[0] & 0x1FF) + ((d.word[3] >> 8) & 0xFF);
            state.mss = d.word[3] >> 16;
        } else {
            const uint32_t length = d.word[2] & 0xFFFF;
            const size_t at = state.packet.size();
            state.packet.resize(at + length);
            if (length != 0) memory.ReadBlock(Address(d), state.packet.data() + at, length);
            if (kind == kExtendedData) state.segment |= (d.word[2] & kExtendedSegment) != 0;
            if (kind == kAdvancedData) state.segment |= (d.word[2] & kAdvancedSegment) != 0;
            if (kind == kAdvancedData) state.timestamp |= (d.word[2] & kAdvancedTimestamp) != 0;
            if (kind != kExtendedData && kind != kAdvancedData && (d.word[2] & kInsertVlan) != 0) {
                state.vlan = true;
                state.tag = static_cast<uint16_t>(d.word[3] >> 16);
            }
            if ((d.word[2] & kReportStatus) != 0) {
                d.word[3] |= 1;
                memory.WriteBlock(slot + 12, &d.word[3], 4);
            }
            if ((d.word[2] & kEndOfPacket) != 0) SendPacket(state);
        }
        head = (head + 1) % count;
        values_[block + 0x10] = head;
    }
    if ((ring.writeback & 1) != 0) memory.WriteBlock(ring.writeback & ~uint64_t(3), &head, 4);
}

void GigabitDevice::SendPacket(TransmitState& state) {
    ring::Frame frame = std::move(state.packet);
    const TransmitState done = state;
    state = {};
    if (done.vlan && frame.size() >= 12) {
        const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(done.tag >> 8), static_cast<uint8_t>(done.tag)};
        frame.insert(frame.begin() + 12, tag, tag + 4);
    }
    std::vector<ring::Frame> frames;
    if (!done.segment) {
        frames.push_back(std::move(frame));
    } else if (!done.context || done.mss == 0 || done.header_bytes > frame.size()) {
        ++malformed_frames;
        return;
    } else {
        const auto header_end = frame.begin() + done.header_bytes;
        for (size_t at = done.header_bytes; at < frame.size(); at += done.mss) {
            ring::Frame segment(frame.begin(), header_end);
            const size_t take = std::min<size_t>(done.mss, frame.size() - at);
            segment.insert(segment.end(), frame.begin() + at, frame.begin() + at + take);
            frames.push_back(std::move(segment));
        }
    }
    if (done.timestamp) LatchTimestamp(kTransmitLatch);
    for (const ring::Frame& out : frames) {
        ++counters_[TPT];
        port_.Transmit(out, FramesLoopBack());
    }
}

bool GigabitDevice::AddressAccepted(const ring::Frame& frame, int* pool) const {
    *pool = -1;
    if (frame.size() < 6) return false;
    const bool server_map = config_.family == Family::kServer || config_.family == Family::kQ401;
    const unsigned entries = server_map ? 32 : 16;
    for (unsigned entry = 0; entry < entries; ++entry) {
        const uint32_t low_register = entry < 16 ? RAL_LOW_BANK + 8 * entry : RAL_HIGH_BANK + 8 * (entry - 16);
        const uint32_t high = Peek(low_register + 4);
        if ((high & RAH_VALID) == 0) continue;
        const uint32_t low = Peek(low_register);
        const uint8_t address[6] = {static_cast<uint8_t>(low),        static_cast<uint8_t>(low >> 8),
                                    static_cast<uint8_t>(low >> 16),  static_cast<uint8_t>(low >> 24),
                                    static_cast<uint8_t>(high),       static_cast<uint8_t>(high >> 8)};
        if (std::memcmp(address, frame.data(), 6) != 0) continue;
        const uint32_t pools = (high >> 18) & 0xFF;
        for (int bit = 0; bit < 8; ++bit) {
            if ((pools >> bit) & 1) {
                *pool = bit;
                break;
            }
        }
        return true;
    }
    const uint32_t rctl = Peek(RCTL);
    const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    if (broadcast) return (rctl & RCTL_BROADCAST) != 0;
    if ((frame[0] & 1) != 0) return (rctl & RCTL_MULTICAST_PROMISCUOUS) != 0;
    return (rctl & RCTL_UNICAST_PROMISCUOUS) != 0;
}

bool GigabitDevice::ReceiveFrame(const ring::Frame& arriving) {
    if (machine_ == nullptr || !ReceiveUnitEnabled()) return false;
    int pool = -1;
    if (!AddressAccepted(arriving, &pool)) return false;
    const bool server_map = config_.family == Family::kServer || config_.family == Family::kQ401;
    const unsigned queues = server_map ? kQueueBlocks : 4;
    unsigned queue = 0;
    if ((Peek(MRQC) & 7) == 3 && pool > 0 && static_cast<unsigned>(pool) < queues) queue = static_cast<unsigned>(pool);
    uint32_t rss_hash = 0;
    uint32_t rss_type = 0;
    const int steered = SteerFrame(arriving, &rss_hash, &rss_type);
    last_steered_queue = steered;
    if (steered >= 0) queue = static_cast<unsigned>(steered) % queues;
    const uint32_t block = ReceiveBlock(queue);
    const QueueRing ring = RingAt(block);
    const uint32_t count = ring.length / kDescriptorBytes;
    if (count == 0) return false;
    const uint32_t head = ring.head % count;
    if (head == ring.tail % count) {
        ++counters_[MPC];
        return false;
    }
    ring::Frame frame = arriving;
    bool tagged = false;
    uint16_t tag = 0;
    if (frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
        tagged = true;
        tag = static_cast<uint16_t>(frame[14] << 8 | frame[15]);
        frame.erase(frame.begin() + 12, frame.begin() + 16);
    }
    ReceiveMarks marks;
    if (!receive_marks.empty()) {
        marks = receive_marks.front();
        receive_marks.erase(receive_marks.begin());
    }
    PhysicalSpace& memory = *machine_->physical;
    const uint64_t slot = ring.base + uint64_t(head) * kDescriptorBytes;
    Descriptor d = {};
    if (!memory.ReadBlock(slot, d.word, sizeof(d.word))) return false;
    // A frame the descriptor's buffer cannot hold is lost (the model does not
    // spread a frame over descriptors).
    if (!frame.empty() && !memory.WriteBlock(Address(d), frame.data(), frame.size())) return false;
    const uint32_t length = static_cast<uint32_t>(frame.size()) & 0xFFFF;
    const bool extended = server_map ? ((ring.split_control >> 25) & 7) != 0 : (Peek(RFCTL) & RFCTL_EXTENDED) != 0;
    if (extended) {
        d.word[0] = marks.word0;
        d.word[1] = marks.word1;
        if (rss_type != 0 && (Peek(RXCSUM) & RXCSUM_RSS_HASH) != 0) {
            d.word[0] |= rss_type;
            d.word[1] = rss_hash;
        }
        d.word[2] = 0x3 | (tagged ? 0x8u : 0u) | marks.word2 | uint32_t(marks.errors) << 24;
        d.word[3] = length | uint32_t(tag) << 16;
    } else {
        d.word[2] = length;
        d.word[3] = 0x3 | (tagged ? 0x8u : 0u) | uint32_t(marks.errors) << 8 | uint32_t(tag) << 16;
    }
    memory.WriteBlock(slot, d.word, sizeof(d.word));
    ++counters_[TPR];
    if ((marks.errors & 0x1) != 0) ++counters_[CRCERRS];
    if ((marks.errors & 0x4) != 0) ++counters_[ALGNERRC];
    values_[block + 0x10] = (head + 1) % count;
    return true;
}

}  // namespace sim::gigabit
