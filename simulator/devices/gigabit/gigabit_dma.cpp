// The gigabit MAC's data path from the hardware's side. The descriptor walk
// itself (layouts, gathering, done bit and head write-back) is the shared
// ring engine's (devices/ring/descriptor_ring.h); this file decides when it
// runs and what happens to the frames.
#include <algorithm>
#include <cstring>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/gigabit/gigabit_sriov.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t CRCERRS = 0x4000;
constexpr uint32_t ALGNERRC = 0x4004;
constexpr uint32_t MPC = 0x4010;
constexpr uint32_t TPR = 0x40D0;
constexpr uint32_t TPT = 0x40D4;
constexpr uint32_t RFCTL = 0x5008;
constexpr uint32_t RXCSUM = 0x5000;
constexpr uint32_t RAL_LOW_BANK = 0x5400;
constexpr uint32_t RAL_HIGH_BANK = 0x54E0;
constexpr uint32_t RAL_Q303_BANK = 0x0040;
constexpr uint32_t RAH_VALID = 1u << 31;
constexpr uint32_t RCTL_UNICAST_PROMISCUOUS = 1u << 3;
constexpr uint32_t RCTL_MULTICAST_PROMISCUOUS = 1u << 4;
constexpr uint32_t RCTL_BROADCAST = 1u << 15;
constexpr uint32_t RFCTL_EXTENDED = 1u << 15;

constexpr uint32_t RXCSUM_RSS_HASH = 1u << 13;
constexpr uint32_t RXCSUM_IPOFL = 1u << 8;
constexpr uint32_t RXCSUM_CRCOFL = 1u << 11;
// Status bits 5 (layer-4 checksum checked) and 6 (IPCS), error bits 5
// (layer-4 checksum wrong) and 6 (IPE): the legacy write-back has the status
// byte at word 3 bit 0 and the errors at bit 8, the extended and advanced
// ones the status in word 2's low bits and the errors from bit 24 (so bits
// 29 and 30). The advanced packet type marks SCTP with word 0 bit 10.
constexpr uint8_t kLayer4Checked = 0x20;
constexpr uint8_t kIpv4Checked = 0x40;
constexpr uint8_t kLayer4Error = 0x20;
constexpr uint8_t kIpv4Error = 0x40;
constexpr uint32_t kSctpPacketType = 0x400;

// One's-complement sum of big-endian 16-bit words (an odd last byte padded
// with zero), not yet folded.
uint32_t SumWords(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    for (size_t at = 0; at + 1 < length; at += 2) sum += static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]);
    if ((length & 1) != 0) sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    return sum;
}
uint16_t Folded(uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}
void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// An IPv4 frame with its whole header; the header checksum is right when
// the one's-complement sum of the header's words is all ones.
bool Ipv4Frame(const ring::Frame& frame) {
    return frame.size() >= 34 && frame[12] == 0x08 && frame[13] == 0x00 && (frame[14] >> 4) == 4 &&
           frame.size() >= 14u + (frame[14] & 0xFu) * 4u && (frame[14] & 0xFu) >= 5;
}
bool Ipv4HeaderGood(const ring::Frame& frame) {
    return Folded(SumWords(frame.data() + 14, (frame[14] & 0xFu) * 4u)) == 0xFFFF;
}
// An SCTP packet in an IPv4 frame: its CRC-32C (Castagnoli, reflected) over
// the SCTP header and chunks with the checksum field taken as zero, stored
// least significant byte first at SCTP byte 8. The packet ends where the IPv4
// total length says, or at the frame's end when that is shorter.
constexpr uint8_t kSctpProtocol = 132;
bool SctpFrame(const ring::Frame& frame, size_t* start, size_t* end) {
    if (!Ipv4Frame(frame) || frame[23] != kSctpProtocol) return false;
    *start = 14 + (frame[14] & 0xFu) * 4u;
    const size_t total = static_cast<size_t>(frame[16] << 8 | frame[17]);
    *end = std::min(frame.size(), 14 + total);
    return *end >= *start + 12;
}
bool SctpCrcGood(const ring::Frame& frame, size_t start, size_t end) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = start; at < end; ++at) {
        const bool in_field = at >= start + 8 && at < start + 12;
        crc ^= in_field ? 0u : frame[at];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0u);
    }
    crc = ~crc;
    const uint32_t stored = frame[start + 8] | frame[start + 9] << 8 | frame[start + 10] << 16 |
                            static_cast<uint32_t>(frame[start + 11]) << 24;
    return crc == stored;
}

// Where a segmented TCP-in-IPv4 packet's IPv4 and TCP headers start (behind
// an 802.1Q tag or not); false for anything else, which is cut as it is.
bool TcpInIpv4(const ring::Frame& frame, size_t header_bytes, size_t* ip, size_t* tcp) {
    *ip = frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00 ? 18 : 14;
    if (frame.size() < *ip + 20 || frame[*ip - 2] != 0x08 || frame[*ip - 1] != 0x00 || (frame[*ip] >> 4) != 4) {
        return false;
    }
    *tcp = *ip + (frame[*ip] & 0xFu) * 4u;
    return frame[*ip + 9] == 6 && (frame[*ip] & 0xFu) >= 5 && *tcp + 20 <= header_bytes;
}

// A segment's headers as the hardware rewrites them: the IPv4 total length,
// identification (one more per segment) and header checksum, the TCP
// sequence number moved on by the payload before it, and the TCP checksum
// over the segment with its pseudo-header.
void RewriteSegment(ring::Frame& segment, size_t ip, size_t tcp, uint32_t index, uint32_t payload_before) {
    uint8_t* bytes = segment.data();
    Put16(bytes + ip + 2, static_cast<uint32_t>(segment.size() - ip));
    Put16(bytes + ip + 4, static_cast<uint32_t>(bytes[ip + 4] << 8 | bytes[ip + 5]) + index);
    Put16(bytes + ip + 10, 0);
    Put16(bytes + ip + 10, static_cast<uint16_t>(~Folded(SumWords(bytes + ip, tcp - ip))));
    const uint32_t sequence = (static_cast<uint32_t>(bytes[tcp + 4]) << 24 | bytes[tcp + 5] << 16 |
                               bytes[tcp + 6] << 8 | bytes[tcp + 7]) + payload_before;
    Put16(bytes + tcp + 4, sequence >> 16);
    Put16(bytes + tcp + 6, sequence & 0xFFFF);
    const size_t tcp_bytes = segment.size() - tcp;
    Put16(bytes + tcp + 16, 0);
    const uint32_t pseudo = SumWords(bytes + ip + 12, 8, 6 + static_cast<uint32_t>(tcp_bytes));
    Put16(bytes + tcp + 16, static_cast<uint16_t>(~Folded(SumWords(bytes + tcp, tcp_bytes, pseudo))));
}

constexpr unsigned kTransmitLatch = 0;

ring::Ring ShapeOf(const GigabitDevice::QueueRing& queue) {
    ring::Ring ring;
    ring.base = queue.base;
    ring.length = queue.length;
    ring.head = queue.head;
    ring.tail = queue.tail;
    ring.writeback = queue.writeback;
    return ring;
}

}  // namespace

// The plug is the port's wire partner: what it receives goes back at once.
void GigabitDevice::FitLoopbackPlug() {
    plug_ = std::make_unique<ring::LoopbackPlug>();
    port_.Connect(plug_->port());
    // The plug closes the copper link on itself and answers the PHY's own
    // abilities, so the link comes up at whatever speed the PHY runs.
    if (config_.media == Media::kCopper) {
        phy_.partner_gigabit = 0x0C00;
        phy_.SetLink(true);
    }
}

bool GigabitDevice::MacLoopback() const { return ((Peek(RCTL) >> 6) & 3) == 1; }

void GigabitDevice::WriteTransmitTail(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    for (unsigned queue = 0; queue < kQueueBlocks; ++queue) {
        if (TransmitBlock(queue, config_.family) + 0x18 == offset) RunTransmitQueue(queue);
    }
}

void GigabitDevice::RunTransmitQueue(unsigned queue) {
    // In QAV mode the arbiter takes the frames as the wire and the shaper allow.
    if (machine_ == nullptr || !TransmitUnitEnabled() || QavActive()) return;
    if (faults.transmit_stalls_after >= 0 &&
        port_.counters.sent >= static_cast<uint64_t>(faults.transmit_stalls_after)) {
        return;
    }
    const uint32_t block = TransmitBlock(queue, config_.family);
    sending_queue_ = queue;
    ring::WalkTransmitRing(
        *machine_->physical, ShapeOf(RingAt(block)), ring::Form::kNormal, transmit_state_[queue],
        [this](const ring::TransmitPacket& packet) { SendPacket(packet); },
        [this, block](uint32_t head) { values_[block + 0x10] = head; });
}

void GigabitDevice::SendPacket(const ring::TransmitPacket& done) {
    NoteFrameSent();  // a frame on the wire wakes the link from Low Power Idle
    const bool checksums = AsksForChecksums(done);
    const bool secured = SecuresTransmit(done);
    const bool cm_tag = InsertsCmTag(done);
    if (!done.vlan && !done.segment && !checksums && !secured && !cm_tag) {  // the frame as fetched, without a copy
        if (!BreakerPasses(done.data)) return;
        if (AsksForTransmitStamp(done)) LatchTimestamp(kTransmitLatch);
        ++counters_[TPT];
        ++counters_[0x4080];  // good packets transmitted
        // A frame is stamped as its start goes out and arrives as its start
        // comes in; its length on the wire passes after.
        port_.Transmit(done.data, FramesLoopBack());
        SpendWireTime(done.data.size());
        return;
    }
    ring::Frame frame = done.data;
    if (checksums && !done.segment) InsertTransmitChecksums(done, frame);
    if (secured && !done.segment) SecureTransmitFrame(done, frame);
    if (done.vlan && frame.size() >= 12) {
        const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(done.tag >> 8), static_cast<uint8_t>(done.tag)};
        frame.insert(frame.begin() + 12, tag, tag + 4);
    }
    if (cm_tag) InsertCmTag(frame);
    std::vector<ring::Frame> frames;
    if (!done.segment) {
        frames.push_back(std::move(frame));
    } else if (!done.context || done.mss == 0 || done.header_bytes > frame.size()) {
        ++malformed_frames;
        return;
    } else if (secured && SegmentSecuredPacket(done, frame, &frames)) {
        // TCP behind AH: the security engine's own cut.
    } else {
        const auto header_end = frame.begin() + done.header_bytes;
        size_t ip = 0;
        size_t tcp = 0;
        const bool rewrite = TcpInIpv4(frame, done.header_bytes, &ip, &tcp);
        uint32_t index = 0;
        for (size_t at = done.header_bytes; at < frame.size(); at += done.mss, ++index) {
            ring::Frame segment(frame.begin(), header_end);
            const size_t take = std::min<size_t>(done.mss, frame.size() - at);
            segment.insert(segment.end(), frame.begin() + at, frame.begin() + at + take);
            if (rewrite) RewriteSegment(segment, ip, tcp, index, static_cast<uint32_t>(at - done.header_bytes));
            frames.push_back(std::move(segment));
        }
    }
    if (AsksForTransmitStamp(done)) LatchTimestamp(kTransmitLatch);
    for (const ring::Frame& out : frames) {
        if (!BreakerPasses(out)) continue;
        ++counters_[TPT];
        ++counters_[0x4080];
        port_.Transmit(out, FramesLoopBack());
        SpendWireTime(out.size());
    }
}

bool GigabitDevice::AddressAccepted(const ring::Frame& frame, int* pool) const {
    *pool = -1;
    if (frame.size() < 6) return false;
    const bool server_map = config_.family == Family::kServer || config_.family == Family::kQ401;
    const unsigned entries = server_map ? 32 : 16;
    // The Q303 keeps its address table low in the map.
    const uint32_t low_bank = config_.family == Family::kQ303 ? RAL_Q303_BANK : RAL_LOW_BANK;
    for (unsigned entry = 0; entry < entries; ++entry) {
        const uint32_t low_register = entry < 16 ? low_bank + 8 * entry : RAL_HIGH_BANK + 8 * (entry - 16);
        const uint32_t high = Peek(low_register + 4);
        if ((high & RAH_VALID) == 0) continue;
        const uint32_t low = Peek(low_register);
        const uint8_t address[6] = {static_cast<uint8_t>(low),        static_cast<uint8_t>(low >> 8),
                                    static_cast<uint8_t>(low >> 16),  static_cast<uint8_t>(low >> 24),
                                    static_cast<uint8_t>(high),       static_cast<uint8_t>(high >> 8)};
        if (std::memcmp(address, frame.data(), 6) != 0) continue;
        if (config_.pool_number) {
            *pool = static_cast<int>((high >> 18) & 3);
            return true;
        }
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
    NoteWakeUpFrame(arriving);
    if (VlanFilterDrops(arriving)) return false;
    int pool = -1;
    if (!AddressAccepted(arriving, &pool)) return false;
    // A pool whose VF may receive takes the frame into the VF's own queue.
    if (sriov != nullptr && sriov->DeliverToPool(pool, arriving)) return true;
    const bool server_map = config_.family == Family::kServer || config_.family == Family::kQ401;
    const unsigned queues = server_map ? kQueueBlocks : 4;
    unsigned queue = 0;
    if ((Peek(MRQC) & 7) == 3 && pool > 0 && static_cast<unsigned>(pool) < queues) queue = static_cast<unsigned>(pool);
    uint32_t rss_hash = 0;
    uint32_t rss_type = 0;
    const int steered = SteerFrame(arriving, &rss_hash, &rss_type);
    last_steered_queue = steered;
    if (steered >= 0) queue = static_cast<unsigned>(steered) % queues;
    const uint32_t block = ReceiveBlock(queue, config_.family);
    const QueueRing ring = RingAt(block);
    const ring::Ring shape = ShapeOf(ring);
    const uint32_t count = shape.Count();
    if (count == 0) return false;
    if (shape.head % count == shape.tail % count) {
        ++counters_[MPC];
        return false;
    }
    ring::Frame frame = arriving;
    ring::Completion completion;
    if (StripsVlanTags() && frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
        completion.tagged = true;
        completion.tag = static_cast<uint16_t>(frame[14] << 8 | frame[15]);
        frame.erase(frame.begin() + 12, frame.begin() + 16);
    }
    ReceiveMarks marks;
    if (!receive_marks.empty()) {
        marks = receive_marks.front();
        receive_marks.erase(receive_marks.begin());
    }
    completion.errors = marks.errors;
    completion.word0 = marks.word0 | EtherTypeFilterMark();
    completion.word1 = marks.word1;
    completion.status = marks.word2;
    if (!RecogniseSecuredFrame(frame, completion)) return false;
    // The receive checksum offload checks an IPv4 header and an SCTP CRC and
    // says so in the layout the queue writes back.
    const bool extended = server_map ? ((ring.split_control >> 25) & 7) != 0 : (Peek(RFCTL) & RFCTL_EXTENDED) != 0;
    uint8_t checked = 0;
    if ((Peek(RXCSUM) & RXCSUM_IPOFL) != 0 && Ipv4Frame(frame)) {
        checked |= kIpv4Checked;
        if (!Ipv4HeaderGood(frame) && !faults.receive_checksum_errors_hidden) completion.errors |= kIpv4Error;
    }
    size_t sctp_start = 0;
    size_t sctp_end = 0;
    if (SctpFrame(frame, &sctp_start, &sctp_end)) {
        // The packet type is written back whether or not the CRC is checked.
        completion.word0 |= kSctpPacketType;
        if ((Peek(RXCSUM) & RXCSUM_CRCOFL) != 0) {
            checked |= kLayer4Checked;
            if (!SctpCrcGood(frame, sctp_start, sctp_end) && !faults.receive_checksum_errors_hidden) {
                completion.errors |= kLayer4Error;
            }
        }
    }
    if (extended) {
        completion.status |= checked;
    } else {
        completion.legacy_status |= checked;
    }
    if (rss_type != 0 && (Peek(RXCSUM) & RXCSUM_RSS_HASH) != 0) {
        completion.word0 |= rss_type;
        completion.word1 = rss_hash;
    }
    uint32_t head = 0;
    if (ring::PlaceFrame(*machine_->physical, shape, ring::Form::kNormal, extended, frame, completion, &head) !=
        ring::Placed::kStored) {
        return false;
    }
    ++counters_[TPR];
    ++counters_[0x4074];  // good packets received
    if ((marks.errors & 0x1) != 0) ++counters_[CRCERRS];
    if ((marks.errors & 0x4) != 0) ++counters_[ALGNERRC];
    values_[block + 0x10] = head;
    return true;
}

}  // namespace sim::gigabit
