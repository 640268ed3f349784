// The switch host-interface queue engine. Transmit: a tail write runs the
// ring from head to tail (pull mode), or a descriptor written whole into the
// push window goes at once (push mode); each frame is completed as its
// descriptor asks (checksums, segmentation), counted on its queue and sent
// through the port; the descriptor gets dword 3 bit 31 and the head, and the
// head write-back word, move on. Receive: the VLAN table filters tagged
// frames, RSS or the sending queue picks the receive queue, and the frame
// fills the next descriptor, whose read format is replaced by the write-back.
//
// The queue engine moves frames. Pull mode: a write to transmit queue q's tail
// (0x8005 + 64q) of an enabled queue runs its ring (base 0x8000/0x8001, length
// in bytes 0x8002) from the head (0x8004) to the tail. Push mode (0x8006 + 64q
// bit 28 with the enable bit 14): the fourth dword of descriptor i written
// into the window at 0x40000 + 1024q + 4i (i below 256) sends it at once and
// moves head and tail past it. Each 16-byte descriptor gives the buffer
// (dwords 0-1) and length (dword 2 bits 0-15); dword 3 bit 26 inserts the IPv4
// header and TCP or UDP checksums (not while
// `faults.tx_checksums_not_inserted` is set), bits 26 and 27 together cut a
// TCP frame into segments of the MSS in bits 0-15 after the header length in
// bits 16-23 (each with its IPv4 length, identification plus one a segment,
// TCP sequence number, FIN and PSH on the last only, and both checksums). The
// engine then sets dword 3 bit 31 and writes the head to the write-back word
// whose address the host put in 0x8008/0x800D. Each frame sent counts in the
// queue's packets (0x8009) and 48-bit bytes (0x800A-B) and leaves through the
// shared `ring::FramePort` (`port`, with its `drop_next` and `corrupt_next`
// faults; on a cable a frame shorter than 60 bytes leaves padded with zeros,
// and a frame damaged on the cable (its CRC no longer matches) or a runt
// arriving from it is dropped, `queue_counts.crc_errors` and `runts`). With switch loopback (register 1 bit 2) it comes back on the VLAN
// its descriptor gave (dword 2 bits 16-31, 0 none; a tag in the frame's own
// bytes does not count, and the bytes are not changed), while a frame from a
// cable is on the VLAN of its tag: a frame on a VLAN the table (0x14000 + vid
// / 32, bit vid % 32) refuses is dropped (`queue_counts.vlan_refused`); with
// RSS on (0x2100 = 0x33) the shared Toeplitz hash (`ring/rss_hash`, which the
// gigabit and 10-gigabit models use too) under the key in 0x800-0x809 (four
// key bytes a register, first byte lowest) over TCP/IPv4, IPv4, TCP/IPv6 or
// IPv6 fields picks entry hash & 0x7F of the redirection table (0x1000 + entry
// / 4, one byte an entry; entry 0 for frames no type fits); otherwise the
// frame lands on the receive queue of its transmit queue's number (frames from
// a cable on queue 0). An enabled receive queue (0x4006 + 64q bit 0) with a
// head short of its tail takes it into the buffer of the 32-byte descriptor at
// the head, if the buffer size of 0x4009 + 64q (bits 0-5, 256-byte units)
// holds it, and replaces the descriptor by the write-back: dword 0 bits 0-3
// the hash type (1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6, 5 IPv6) and, for a frame
// shorter than 60 bytes with IPv4 and TCP or UDP headers (it lands whole in
// the header part), bit 31 small packet with its length as the header length
// in bits 21-30; dword 1 the hash; the status word at bytes 8-9 with bits 0
// and 1, bit 3 (IPv4 header checksum checked) and 15 (wrong), bit 4 (TCP or
// UDP checksum checked) and 14 (wrong); the length at bytes 12-13 and the
// frame's VLAN (as above) at bytes 14-15 (the frame keeps any tag it carries).
// The faults `rx_ip_checksum_damaged` and `rx_l4_checksum_damaged` flip the
// low bit of an arriving IPv4 frame's header checksum or TCP/UDP checksum
// before those checks, so that each error shows on its own, as a frame damaged
// on the way would. It counts in the queue's packets (0x400A) and 48-bit bytes
// (0x400C-D); a full ring or a frame too big counts in its drops (0x400B) and
// the port counts the frame dropped. `queue_counts` counts frames sent and
// received.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/ring/rss_hash.h"
#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::switchhost {

namespace {

constexpr uint32_t kShqQueues = 128;
constexpr uint32_t kShqTxBase = 0x8000;
constexpr uint32_t kShqRxBase = 0x4000;
constexpr uint32_t kShqQueueStride = 64;
constexpr uint32_t kShqPushBase = 0x40000;
constexpr uint32_t kShqPushStride = 1024;
constexpr uint32_t kShqPushDescriptors = 256;
constexpr uint32_t kShqTxEnable = 0x4000;
constexpr uint32_t kShqTxPush = 0x10000000u;
constexpr uint32_t kShqRxEnable = 0x1;
constexpr uint32_t kShqSwitchLoopback = 0x4;
constexpr uint32_t kShqTxDone = 0x80000000u;
constexpr uint32_t kShqTxChecksum = 1u << 26;
constexpr uint32_t kShqTxSegment = 1u << 27;
constexpr uint32_t kShqRssControl = 0x2100;
constexpr uint32_t kShqRssOn = 0x33;
constexpr uint32_t kShqRssKey = 0x800;
constexpr uint32_t kShqRssTable = 0x1000;
constexpr uint32_t kShqVlanTable = 0x14000;
constexpr size_t kShqSmallFrame = 60;  // shorter than the Ethernet minimum
// Receive status bits of the write-back.
constexpr uint16_t kShqRxDone = 0x1;
constexpr uint16_t kShqRxEndOfFrame = 0x2;
constexpr uint16_t kShqRxIpChecked = 1u << 3;
constexpr uint16_t kShqRxL4Checked = 1u << 4;
constexpr uint16_t kShqRxL4Error = 1u << 14;
constexpr uint16_t kShqRxIpError = 1u << 15;

uint16_t ShqBe16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void ShqPutBe16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

uint32_t ShqSum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < length; i += 2) sum += ShqBe16(bytes + i);
    if (length % 2 != 0) sum += static_cast<uint32_t>(bytes[length - 1]) << 8;
    return sum;
}

uint16_t ShqFold(uint32_t sum) {
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// Where an untagged or tagged IPv4 frame's headers lie; false for anything
// else or a frame cut short.
struct ShqHeaders {
    size_t ip = 0;
    size_t l4 = 0;
    size_t end = 0;        // end of the IP packet within the frame
    uint8_t protocol = 0;  // 6 TCP, 17 UDP
};

bool ShqParseIpv4(const ring::Frame& frame, ShqHeaders* h) {
    h->ip = frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00 ? 18 : 14;
    if (frame.size() < h->ip + 20 || ShqBe16(&frame[h->ip - 2]) != 0x0800 || (frame[h->ip] >> 4) != 4) return false;
    const size_t header = 4u * (frame[h->ip] & 0xFu);
    const size_t total = ShqBe16(&frame[h->ip + 2]);
    if (header < 20 || total < header || h->ip + total > frame.size()) return false;
    h->l4 = h->ip + header;
    h->end = h->ip + total;
    h->protocol = frame[h->ip + 9];
    return true;
}

size_t ShqL4HeaderBytes(const ring::Frame& frame, const ShqHeaders& h) {
    if (h.protocol == 6 && h.l4 + 20 <= h.end) return 4u * (frame[h.l4 + 12] >> 4);
    if (h.protocol == 17 && h.l4 + 8 <= h.end) return 8;
    return 0;
}

// The TCP or UDP checksum over the pseudo-header and the segment.
uint16_t ShqL4Checksum(const ring::Frame& frame, const ShqHeaders& h) {
    const size_t length = h.end - h.l4;
    uint32_t sum = ShqSum(&frame[h.ip + 12], 8);
    sum += h.protocol;
    sum += static_cast<uint32_t>(length);
    return static_cast<uint16_t>(~ShqFold(ShqSum(&frame[h.l4], length, sum)));
}

size_t ShqL4ChecksumOffset(const ShqHeaders& h) { return h.protocol == 6 ? 16 : 6; }

void ShqInsertChecksums(ring::Frame& frame) {
    ShqHeaders h;
    if (!ShqParseIpv4(frame, &h)) return;
    ShqPutBe16(&frame[h.ip + 10], 0);
    ShqPutBe16(&frame[h.ip + 10], static_cast<uint16_t>(~ShqFold(ShqSum(&frame[h.ip], h.l4 - h.ip))));
    if (ShqL4HeaderBytes(frame, h) == 0) return;
    const size_t at = h.l4 + ShqL4ChecksumOffset(h);
    ShqPutBe16(&frame[at], 0);
    uint16_t checksum = ShqL4Checksum(frame, h);
    if (h.protocol == 17 && checksum == 0) checksum = 0xFFFF;
    ShqPutBe16(&frame[at], checksum);
}

// TCP segmentation: the first `header` bytes go ahead of every `mss` bytes
// of payload; each segment's IPv4 length and identification, TCP sequence
// number and flags (FIN and PSH only on the last) are rewritten and its
// checksums inserted. A frame that is not TCP over IPv4 goes out whole.
std::vector<ring::Frame> ShqSegment(const ring::Frame& frame, size_t header, size_t mss) {
    ShqHeaders h;
    if (!ShqParseIpv4(frame, &h) || h.protocol != 6 || mss == 0 || header <= h.l4 || header > h.end) return {frame};
    std::vector<ring::Frame> segments;
    const uint32_t sequence = static_cast<uint32_t>(ShqBe16(&frame[h.l4 + 4])) << 16 | ShqBe16(&frame[h.l4 + 6]);
    const uint16_t identification = ShqBe16(&frame[h.ip + 4]);
    for (size_t at = header, index = 0; at < h.end; at += mss, ++index) {
        const size_t take = std::min(mss, h.end - at);
        ring::Frame segment(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(header));
        segment.insert(segment.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                       frame.begin() + static_cast<std::ptrdiff_t>(at + take));
        ShqPutBe16(&segment[h.ip + 2], static_cast<uint32_t>(segment.size() - h.ip));
        ShqPutBe16(&segment[h.ip + 4], static_cast<uint32_t>(identification + index));
        const uint32_t moved = sequence + static_cast<uint32_t>(at - header);
        ShqPutBe16(&segment[h.l4 + 4], moved >> 16);
        ShqPutBe16(&segment[h.l4 + 6], moved);
        if (at + take < h.end) segment[h.l4 + 13] &= static_cast<uint8_t>(~0x09u);
        ShqInsertChecksums(segment);
        segments.push_back(std::move(segment));
    }
    return segments;
}

void ShqAddCounter48(std::unordered_map<uint32_t, uint32_t>& registers, uint32_t low, uint64_t amount) {
    const uint64_t value = ((static_cast<uint64_t>(registers[low + 1]) << 32 | registers[low]) + amount) & 0xFFFFFFFFFFFFull;
    registers[low] = static_cast<uint32_t>(value);
    registers[low + 1] = static_cast<uint32_t>(value >> 32);
}

}  // namespace

bool SwitchHostDevice::QueueRegisterWrite(uint32_t index) {
    if (index >= kShqPushBase && index < kShqPushBase + kShqQueues * kShqPushStride) {
        const uint32_t offset = index - kShqPushBase;
        if (offset % 4 == 3) PushDescriptor(offset / kShqPushStride, offset % kShqPushStride / 4);
        return true;
    }
    if (index < kShqTxBase || index >= kShqTxBase + kShqQueues * kShqQueueStride) return false;
    if ((index - kShqTxBase) % kShqQueueStride != 5) return false;
    RunTransmitQueue((index - kShqTxBase) / kShqQueueStride);
    return true;
}

void SwitchHostDevice::PreparePort() {
    if (port_ready_) return;
    port.receive = [this](const ring::Frame& frame) { return DeliverFrame(frame); };
    port_ready_ = true;
}

// One descriptor's frame: read from its buffer, completed as dword 3 asks,
// counted on the queue and sent.
void SwitchHostDevice::SendDescriptor(uint32_t queue, const uint32_t* descriptor) {
    PhysicalSpace& memory = *machine_->physical;
    const uint64_t buffer = descriptor[0] | static_cast<uint64_t>(descriptor[1]) << 32;
    ring::Frame frame(descriptor[2] & 0xFFFFu);
    if (!frame.empty() && !memory.ReadBlock(buffer, frame.data(), frame.size())) return;
    std::vector<ring::Frame> frames;
    if ((descriptor[3] & (kShqTxChecksum | kShqTxSegment)) == (kShqTxChecksum | kShqTxSegment)) {
        frames = ShqSegment(frame, descriptor[3] >> 16 & 0xFFu, descriptor[3] & 0xFFFFu);
    } else {
        if ((descriptor[3] & kShqTxChecksum) != 0 && !faults.tx_checksums_not_inserted) ShqInsertChecksums(frame);
        frames.push_back(std::move(frame));
    }
    const uint32_t base = kShqTxBase + kShqQueueStride * queue;
    const bool loopback = (Peek(1) & kShqSwitchLoopback) != 0;
    for (const ring::Frame& out : frames) {
        ++registers_[base + 9];
        ShqAddCounter48(registers_, base + 0xA, out.size());
        ++queue_counts.sent;
        loop_queue_ = static_cast<int>(queue);
        loop_vlan_ = loopback ? static_cast<int>(descriptor[2] >> 16) : -1;
        if (wired_ && !loopback && out.size() < kShqSmallFrame) {
            ring::Frame padded = out;
            padded.resize(kShqSmallFrame, 0);
            port.Transmit(padded, false);
        } else {
            port.Transmit(out, loopback);
        }
        loop_queue_ = -1;
        loop_vlan_ = -1;
    }
}

void SwitchHostDevice::WriteHeadBack(uint32_t queue, uint32_t head) {
    const uint32_t base = kShqTxBase + kShqQueueStride * queue;
    registers_[base + 4] = head;
    const uint64_t address = Peek(base + 8) | static_cast<uint64_t>(Peek(base + 0xD)) << 32;
    if (address != 0 && !faults.tx_never_done) machine_->physical->Write(address, 4, head);
}

// Descriptors from head to tail of an enabled queue in pull mode.
void SwitchHostDevice::RunTransmitQueue(uint32_t queue) {
    const uint32_t base = kShqTxBase + kShqQueueStride * queue;
    if ((Peek(base + 6) & kShqTxEnable) == 0 || (Peek(base + 6) & kShqTxPush) != 0 || machine_ == nullptr) return;
    PreparePort();
    const uint64_t ring_address = Peek(base) | static_cast<uint64_t>(Peek(base + 1)) << 32;
    const uint32_t count = Peek(base + 2) / 16;
    if (count == 0) return;
    uint32_t head = Peek(base + 4) % count;
    const uint32_t tail = Peek(base + 5) % count;
    PhysicalSpace& memory = *machine_->physical;
    while (head != tail) {
        uint32_t descriptor[4] = {};
        if (!memory.ReadBlock(ring_address + 16ull * head, descriptor, sizeof(descriptor))) break;
        SendDescriptor(queue, descriptor);
        if (!faults.tx_never_done) memory.Write(ring_address + 16ull * head + 12, 4, descriptor[3] | kShqTxDone);
        head = (head + 1) % count;
        WriteHeadBack(queue, head);
    }
}

// A descriptor written whole into the push window of an enabled queue in
// push mode goes at once; its ring slot gets the done bit, and the tail
// moves past it as a tail write would have moved it.
void SwitchHostDevice::PushDescriptor(uint32_t queue, uint32_t index) {
    const uint32_t base = kShqTxBase + kShqQueueStride * queue;
    const uint32_t control = Peek(base + 6);
    if ((control & kShqTxEnable) == 0 || (control & kShqTxPush) == 0 || machine_ == nullptr) return;
    if (index >= kShqPushDescriptors) return;
    PreparePort();
    uint32_t descriptor[4];
    const uint32_t window = kShqPushBase + kShqPushStride * queue + 4 * index;
    for (uint32_t i = 0; i < 4; ++i) descriptor[i] = Peek(window + i);
    SendDescriptor(queue, descriptor);
    const uint32_t count = Peek(base + 2) / 16;
    if (count == 0) return;
    const uint64_t ring_address = Peek(base) | static_cast<uint64_t>(Peek(base + 1)) << 32;
    if (!faults.tx_never_done) machine_->physical->Write(ring_address + 16ull * (index % count) + 12, 4, descriptor[3] | kShqTxDone);
    registers_[base + 5] = (index + 1) % count;
    WriteHeadBack(queue, (index + 1) % count);
}

// The frame as it arrives with the checksum faults: a copy with the low bit
// of the damaged checksum field flipped (a UDP datagram sent without a
// checksum keeps it off). False when nothing was damaged.
bool SwitchHostDevice::Damaged(const ring::Frame& frame, ring::Frame* copy) const {
    ShqHeaders h;
    if ((!faults.rx_ip_checksum_damaged && !faults.rx_l4_checksum_damaged) || !ShqParseIpv4(frame, &h)) return false;
    *copy = frame;
    if (faults.rx_ip_checksum_damaged) (*copy)[h.ip + 11] ^= 0x01;
    if (faults.rx_l4_checksum_damaged && ShqL4HeaderBytes(frame, h) != 0) {
        const size_t at = h.l4 + ShqL4ChecksumOffset(h);
        if (h.protocol != 17 || ShqBe16(&frame[at]) != 0) (*copy)[at + 1] ^= 0x01;
    }
    return true;
}

bool SwitchHostDevice::VlanAccepted(uint16_t vlan) const {
    return (Peek(kShqVlanTable + vlan / 32) >> (vlan % 32) & 1u) != 0;
}

// A frame reaching the endpoint: refused when tagged with a VLAN the table
// does not accept; RSS (0x2100 = 0x33) takes its queue from the redirection
// table by the Toeplitz hash (entry 0 for a frame no hash type fits), else a
// looped frame keeps its transmit queue's number and others go to queue 0.
bool SwitchHostDevice::DeliverFrame(const ring::Frame& sent) {
    if (wired_ && loop_queue_ < 0 && port.arriving_damaged()) {
        ++queue_counts.crc_errors;
        return false;
    }
    if (wired_ && loop_queue_ < 0 && sent.size() < kShqSmallFrame) {
        ++queue_counts.runts;
        return false;
    }
    ring::Frame damaged;
    const ring::Frame& frame = Damaged(sent, &damaged) ? damaged : sent;
    uint16_t tag = 0;
    bool tagged = false;
    if (loop_vlan_ >= 0) {
        // A host frame the switch loops back travels on the VLAN its
        // descriptor gave (0 none), whatever its own bytes hold.
        tag = static_cast<uint16_t>(loop_vlan_);
        tagged = tag != 0;
    } else if (frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
        tag = ShqBe16(&frame[14]);
        tagged = true;
    }
    if (tagged) {
        if (!VlanAccepted(tag & 0xFFFu)) {
            ++queue_counts.vlan_refused;
            return false;
        }
    }
    RxResult result;
    result.tag = tag;
    uint32_t queue = loop_queue_ >= 0 ? static_cast<uint32_t>(loop_queue_) : 0;
    if (Peek(kShqRssControl) == kShqRssOn) {
        uint8_t key[ring::kRssKeyBytes];
        for (uint32_t n = 0; n < ring::kRssKeyBytes / 4; ++n) {
            const uint32_t word = Peek(kShqRssKey + n);
            for (uint32_t b = 0; b < 4; ++b) key[4 * n + b] = static_cast<uint8_t>(word >> (8 * b));
        }
        ring::RssFields fields;
        fields.ipv4 = fields.tcp_ipv4 = fields.ipv6 = fields.tcp_ipv6 = true;
        uint32_t hash = 0;
        const ring::RssType type = ring::HashFrame(frame, fields, key, &hash);
        if (type == ring::kRssNone) hash = 0;
        result.hash_type = type;
        result.hash = hash;
        const uint32_t entry = hash & 0x7Fu;
        queue = (Peek(kShqRssTable + entry / 4) >> (8 * (entry % 4))) & 0x7Fu;
    }
    // Checksums the device checks on an IPv4 frame.
    ShqHeaders h;
    if (ShqParseIpv4(frame, &h)) {
        result.status |= kShqRxIpChecked;
        if (ShqFold(ShqSum(&frame[h.ip], h.l4 - h.ip)) != 0xFFFF) result.status |= kShqRxIpError;
        const size_t l4_header = ShqL4HeaderBytes(frame, h);
        if (l4_header != 0) {
            const bool unchecked = h.protocol == 17 && ShqBe16(&frame[h.l4 + 6]) == 0;
            if (!unchecked) {
                result.status |= kShqRxL4Checked;
                ring::Frame copy(frame);
                const size_t at = h.l4 + ShqL4ChecksumOffset(h);
                const uint16_t carried = ShqBe16(&copy[at]);
                ShqPutBe16(&copy[at], 0);
                uint16_t expected = ShqL4Checksum(copy, h);
                if (h.protocol == 17 && expected == 0) expected = 0xFFFF;
                if (expected != carried) result.status |= kShqRxL4Error;
            }
            // A short frame lands whole in the header part of the buffer.
            if (frame.size() < kShqSmallFrame) {
                result.small = true;
                result.header_length = static_cast<uint32_t>(frame.size());
            }
        }
    }
    return ReceiveOnQueue(queue, frame, result);
}

// The next free descriptor of the receive queue (head short of tail) takes
// the frame; false without room or with the queue off.
bool SwitchHostDevice::ReceiveOnQueue(uint32_t queue, const ring::Frame& frame, const RxResult& result) {
    const uint32_t base = kShqRxBase + kShqQueueStride * queue;
    if (queue >= kShqQueues || (Peek(base + 6) & kShqRxEnable) == 0 || machine_ == nullptr) return false;
    const uint64_t ring_address = Peek(base) | static_cast<uint64_t>(Peek(base + 1)) << 32;
    const uint32_t count = Peek(base + 2) / 32;
    if (count == 0) return false;
    const uint32_t head = Peek(base + 4) % count;
    const size_t buffer_bytes = static_cast<size_t>(Peek(base + 9) & 0x3Fu) * 256u;
    if (head == Peek(base + 5) % count || frame.size() > buffer_bytes) {
        ++registers_[base + 0xB];
        return false;
    }
    PhysicalSpace& memory = *machine_->physical;
    const uint64_t slot = ring_address + 32ull * head;
    const uint64_t buffer = memory.Read(slot, 8);
    if (!frame.empty() && !memory.WriteBlock(buffer, frame.data(), frame.size())) return false;
    uint32_t writeback[8] = {};
    writeback[0] = (result.hash_type & 0xFu) | (result.header_length & 0x3FFu) << 21 | (result.small ? 1u << 31 : 0);
    writeback[1] = result.hash;
    writeback[2] = kShqRxDone | kShqRxEndOfFrame | result.status;
    writeback[3] = static_cast<uint32_t>(frame.size() & 0xFFFFu) | static_cast<uint32_t>(result.tag) << 16;
    memory.WriteBlock(slot, writeback, sizeof(writeback));
    registers_[base + 4] = (head + 1) % count;
    ++registers_[base + 0xA];
    ShqAddCounter48(registers_, base + 0xC, frame.size());
    ++queue_counts.received;
    return true;
}

}  // namespace sim::switchhost
