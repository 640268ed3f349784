// The 10-gigabit MAC's data path from the hardware's side, on the shared ring
// engine (devices/ring/descriptor_ring.h), which walks the descriptors.
#include <algorithm>
#include <cstring>

#include "devices/ring/rss_hash.h"
#include "devices/ring/tx_checksum.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"

namespace sim::tengigabit {

namespace {

constexpr uint32_t RXCTRL = 0x03000;
constexpr uint32_t DMATXCTL = 0x04A80;
constexpr uint32_t HLREG0 = 0x04240;
constexpr uint32_t MHADD = 0x04268;
constexpr uint32_t FCTRL = 0x05080;
constexpr uint32_t VLNCTRL = 0x05088;
constexpr uint32_t PFVTCTL = 0x051B0;
constexpr uint32_t RXCSUM = 0x05000;
constexpr uint32_t MRQC = 0x05818;
constexpr uint32_t VT_CTL = 0x0581C;
constexpr uint32_t VFRE = 0x051E0;
constexpr uint32_t RETA = 0x05C00;
constexpr uint32_t RETA_HIGH = 0x0EE00;
constexpr uint32_t RSSRK = 0x05C80;
constexpr uint32_t MPSAR = 0x0A600;
constexpr uint32_t VFTA = 0x0A000;
constexpr uint32_t VMOLR = 0x0F000;
constexpr uint32_t MPC0 = 0x03FA0;
constexpr uint32_t RLEC = 0x04040;
constexpr uint32_t TPR = 0x040D0;
constexpr uint32_t TPT = 0x040D4;
constexpr uint32_t GPRC = 0x04074;
constexpr uint32_t GPTC = 0x04080;

// Offsets inside one queue's 0x40-byte register block, added to what ReceiveBlock or TransmitBlock
// returns. The two write-back words are used in transmit blocks only.
constexpr uint32_t kBase = 0x00;
constexpr uint32_t kBaseHigh = 0x04;
constexpr uint32_t kLength = 0x08;
constexpr uint32_t kHead = 0x10;
constexpr uint32_t kTail = 0x18;
constexpr uint32_t kControl = 0x28;
constexpr uint32_t kWritebackLow = 0x38;
constexpr uint32_t kWritebackHigh = 0x3C;

// Tested in the kControl word of transmit and receive blocks alike, while kQueueStrip is read from
// receive blocks only.
constexpr uint32_t kQueueEnable = 1u << 25;
constexpr uint32_t kQueueStrip = 1u << 30;
constexpr uint32_t RXCTRL_ENABLE = 1u << 0;
constexpr uint32_t DMATXCTL_ENABLE = 1u << 0;
constexpr uint32_t HLREG0_JUMBO = 1u << 2;
constexpr uint32_t HLREG0_LOOPBACK = 1u << 15;
constexpr uint32_t FCTRL_MULTICAST = 1u << 8;
constexpr uint32_t FCTRL_UNICAST = 1u << 9;
constexpr uint32_t FCTRL_BROADCAST = 1u << 10;
constexpr uint32_t VLNCTRL_FILTER = 1u << 30;
constexpr uint32_t VLNCTRL_STRIP = 1u << 31;
constexpr uint32_t PFVTCTL_POOLS = 1u << 0;
constexpr uint32_t VMOLR_UNICAST = 1u << 24;
constexpr uint32_t VMOLR_BROADCAST = 1u << 27;
constexpr uint32_t VMOLR_MULTICAST = 1u << 28;
constexpr uint32_t RAH_VALID = 1u << 31;
constexpr uint32_t RXCSUM_RSS_HASH = 1u << 13;
// The MRQC values are whole numbers compared with the register's low four bits, not flags: 0xA and
// 0xB both contain the 0x8 bit, so a bit test would confuse the modes.
constexpr uint32_t MRQC_RSS = 0x1;
constexpr uint32_t MRQC_POOLS = 0x8;
constexpr uint32_t MRQC_POOLS_RSS4 = 0xA;
constexpr uint32_t MRQC_POOLS_RSS2 = 0xB;
constexpr uint32_t VT_CTL_POOLS = 0x1;
constexpr uint32_t kPools = 64;
constexpr uint32_t kReceiveAddresses = 128;
constexpr uint32_t kStandardFrame = 1518;
constexpr uint32_t kCrcBytes = 4;

// Receive blocks lie in two ranges, and the second counts from queue 64: queue 63 is at 0x1FC0,
// queue 64 at 0xD000.
uint32_t ReceiveBlock(unsigned queue) { return queue < 64 ? 0x1000 + 0x40 * queue : 0xD000 + 0x40 * (queue - 64); }
uint32_t TransmitBlock(unsigned queue) { return 0x6000 + 0x40 * queue; }
// The first 16 queues have their split control in a separate array. From queue 16 on it sits at
// 0x14 in the receive block, between kHead and kTail, so it collides with neither.
uint32_t SplitControl(unsigned queue) { return queue < 16 ? 0x2100 + 4 * queue : ReceiveBlock(queue) + 0x14; }
// The upper range is indexed by the full entry number, not from zero, so entry 16 is at 0xA280.
// Each entry takes two words, and callers add 4 to reach the high one.
uint32_t ReceiveAddressLow(uint32_t entry) { return entry < 16 ? 0x5400 + 8 * entry : 0xA200 + 8 * entry; }

}  // namespace

void TengigabitDevice::AddQueueRegisters(Table& table) {
    const Register plain = {"queue", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (unsigned queue = 0; queue < kQueues; ++queue) {
        for (uint32_t offset : {kBase, kBaseHigh, kLength, kHead, kTail, kControl}) {
            table[ReceiveBlock(queue) + offset] = plain;
        }
        // kTail is left out because a write to it must start the queue; it gets its own handler
        // below.
        for (uint32_t offset : {kBase, kBaseHigh, kLength, kHead, kControl, kWritebackLow, kWritebackHigh}) {
            table[TransmitBlock(queue) + offset] = plain;
        }
        // Moving the transmit tail hands the descriptors up to it to the device.
        table[TransmitBlock(queue) + kTail] = {"TDT", &TengigabitDevice::ReadPlain,
                                               &TengigabitDevice::WriteTransmitTail};
        table[SplitControl(queue)] = plain;
    }
    for (uint32_t word = 0; word < 64; ++word) table[VMOLR + 4 * word] = plain;
    for (uint32_t offset : {DMATXCTL, MHADD, VLNCTRL, RXCSUM, MRQC, VT_CTL, VFRE, VFRE + 4}) table[offset] = plain;
    // Above word 31 the table continues at RETA_HIGH with r not rebased, so word 32 is at 0xEE80.
    // ResetSteeringRegisters and SteerFrame use the same expression, and the three must stay in
    // step.
    for (uint32_t r = 0; r < 128; ++r) table[r < 32 ? RETA + 4 * r : RETA_HIGH + 4 * r] = plain;
    for (uint32_t word = 0; word < ring::kRssKeyBytes / 4; ++word) table[RSSRK + 4 * word] = plain;
}

// Clears the stored values directly, without going through the write handlers. With MRQC, VT_CTL
// and PFVTCTL at zero, SteerFrame has neither a pool nor RSS to apply and gives queue 0. The hash
// key in RSSRK is not touched.
void TengigabitDevice::ResetSteeringRegisters() {
    constexpr uint32_t kUserPriorityMap = 0x03020;
    for (uint32_t offset : {MRQC, VT_CTL, PFVTCTL, VFRE, VFRE + 4, kUserPriorityMap}) values_[offset] = 0;
    for (uint32_t r = 0; r < 128; ++r) values_[r < 32 ? RETA + 4 * r : RETA_HIGH + 4 * r] = 0;
    constexpr uint32_t kEtherTypeFilter = 0x05128;
    constexpr uint32_t kEtherTypeQueue = 0x0EC00;
    for (uint32_t f = 0; f < 8; ++f) values_[kEtherTypeFilter + 4 * f] = values_[kEtherTypeQueue + 4 * f] = 0;
}

// Builds the ring afresh from the registers on each call, so a walk sees the values as they stand
// when it starts. The high base word is widened before the shift, since shifting a 32-bit value by
// 32 is undefined.
ring::Ring TengigabitDevice::TransmitRing(unsigned queue) const {
    const uint32_t block = TransmitBlock(queue);
    ring::Ring ring;
    ring.base = static_cast<uint64_t>(Peek(block + kBaseHigh)) << 32 | Peek(block + kBase);
    ring.length = Peek(block + kLength);
    ring.head = Peek(block + kHead);
    ring.tail = Peek(block + kTail);
    ring.writeback = static_cast<uint64_t>(Peek(block + kWritebackHigh)) << 32 | Peek(block + kWritebackLow);
    return ring;
}

ring::Ring TengigabitDevice::ReceiveRing(unsigned queue) const {
    const uint32_t block = ReceiveBlock(queue);
    ring::Ring ring;
    ring.base = static_cast<uint64_t>(Peek(block + kBaseHigh)) << 32 | Peek(block + kBase);
    ring.length = Peek(block + kLength);
    ring.head = Peek(block + kHead);
    ring.tail = Peek(block + kTail);
    return ring;
}

// Both the transmit walk and PlaceFrame take their descriptor form from here, so the two
// directions always agree on it.
ring::Form TengigabitDevice::DescriptorForm() const {
    return config_.q351 && config_.revision == 0 ? ring::Form::kComplemented : ring::Form::kNormal;
}

void TengigabitDevice::WriteTransmitTail(uint32_t offset, uint32_t value) {
    // The tail must be stored before the queue runs, because TransmitRing reads it back from the
    // register. The division drops the offset within the block: 0x6098 is 0x98 past the first
    // block, which gives queue 2.
    values_[offset] = value;
    RunTransmitQueue((offset - TransmitBlock(0)) / 0x40);
}

// Does nothing when there is no machine or the queue is out of range or disabled. The tail written
// by WriteTransmitTail stays in its register even then, so a later run can still see it.
void TengigabitDevice::RunTransmitQueue(unsigned queue) {
    if (machine_ == nullptr || queue >= kQueues) return;
    const uint32_t block = TransmitBlock(queue);
    if ((Peek(block + kControl) & kQueueEnable) == 0) return;
    // The global transmit enable is consulted only on parts that are not q351; those go by the
    // queue's own enable bit alone.
    if (!config_.q351 && (Peek(DMATXCTL) & DMATXCTL_ENABLE) == 0) return;
    // SendPacket is not told which queue it serves, so the number is left in this member before
    // the walk begins.
    sending_queue_ = queue;
    // The state kept per queue carries over from one walk to the next. Packets leave through the
    // first callback, and the second publishes the new head in the queue's register.
    ring::WalkTransmitRing(
        *machine_->physical, TransmitRing(queue), DescriptorForm(), transmit_state_[queue],
        [this](const ring::TransmitPacket& packet) { SendPacket(packet); },
        [this, block](uint32_t head) { values_[block + kHead] = head; });
}

// Turns one packet from the ring walk into one or more frames on the port. The steps depend on
// their order, since each works on the bytes the previous one left. Packets to be segmented skip
// the whole-frame checksum, sealing and congestion tag steps; sealing and tagging are done on
// their segments instead.
void TengigabitDevice::SendPacket(const ring::TransmitPacket& packet) {
    ring::Frame frame = packet.data;
    if (!packet.segment && !faults.tx_checksums_not_inserted) {
        ring::InsertAdvancedChecksums(packet, frame, TransmitTunnelBytes(packet));
    }
    if (!packet.segment) SealTransmitFrame(packet, &frame);
    AppendFcoeTrailer(packet, &frame);
    // The tag goes in after the two 6-byte addresses, high byte first: tag 0x0123 inserts 81 00 01
    // 23. This comes after the checksums, as the four extra bytes move everything behind them. A
    // segmented packet is tagged before it is cut up.
    if (packet.vlan && frame.size() >= 12) {
        const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(packet.tag >> 8), static_cast<uint8_t>(packet.tag)};
        frame.insert(frame.begin() + 12, tag, tag + 4);
    }
    if (!packet.segment) InsertCongestionTag(packet, &frame);
    if (!packet.segment) SealWirelockFrame(packet, &frame);
    if (packet.timestamp) LatchTransmitStamp();
    // Keeps the packet as the walk delivered it, not the finished frame, and drops the oldest
    // beyond kSentHistory. A packet whose segmentation fails below is recorded too.
    sent_packets.push_back(packet);
    if (sent_packets.size() > kSentHistory) sent_packets.pop_front();
    if (!packet.segment) {
        ++values_[TPT];
        ++values_[GPTC];
        // Any one of the four loopback sources is enough to turn the frame back.
        port_.Transmit(frame, (Peek(HLREG0) & HLREG0_LOOPBACK) != 0 || PhyLoopsBack() || AnalogLoopsBack() ||
                                      InternalLinkLoopsBack());
        return;
    }
    std::vector<ring::Frame> segments;
    // On failure nothing is sent and neither counter moves. On success the counters rise once per
    // segment, not once per packet.
    if (!SegmentPacket(packet, frame, &segments)) return;
    SealTransmitSegments(packet, &segments);
    for (ring::Frame& segment : segments) {
        InsertCongestionTag(packet, &segment);
        ++values_[TPT];
        ++values_[GPTC];
        port_.Transmit(segment, (Peek(HLREG0) & HLREG0_LOOPBACK) != 0 || PhyLoopsBack() || AnalogLoopsBack() ||
                                      InternalLinkLoopsBack());
    }
}

bool TengigabitDevice::PhyLoopsBack() const {
    return std::any_of(phys_.begin(), phys_.end(), [](const auto& phy) { return phy->LoopsBack(); });
}

// Looks for an exact match among the valid receive addresses first, then falls back to the FCTRL
// accept bits. A frame let in by FCTRL leaves entry at -1, which SteerFrame uses to tell the two
// cases apart.
bool TengigabitDevice::AddressAccepted(const ring::Frame& frame, int* entry) const {
    *entry = -1;
    if (frame.size() < 6) return false;
    for (uint32_t i = 0; i < kReceiveAddresses; ++i) {
        const uint32_t high = Peek(ReceiveAddressLow(i) + 4);
        if ((high & RAH_VALID) == 0) continue;
        const uint32_t low = Peek(ReceiveAddressLow(i));
        // The low word holds the first four address bytes, lowest byte first: 02:11:22:33:44:55 is
        // stored as low 0x33221102 with 0x5544 in the bottom half of the high word.
        const uint8_t address[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                                    static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                                    static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
        if (std::memcmp(address, frame.data(), 6) == 0) {
            *entry = static_cast<int>(i);
            return true;
        }
    }
    const uint32_t fctrl = Peek(FCTRL);
    const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    // Broadcast has to be decided before multicast, because its first byte 0xFF also has the group
    // bit set.
    if (broadcast) return (fctrl & FCTRL_BROADCAST) != 0;
    if ((frame[0] & 1) != 0) return (fctrl & FCTRL_MULTICAST) != 0;
    return (fctrl & FCTRL_UNICAST) != 0;
}

// Reads the first six bytes without a length check, so the frame must already have passed
// AddressAccepted, which rejects shorter ones.
bool TengigabitDevice::PoolAccepts(const ring::Frame& frame, unsigned pool) const {
    const uint32_t vmolr = Peek(VMOLR + 4 * pool);
    const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    if (broadcast) return (vmolr & VMOLR_BROADCAST) != 0;
    if ((frame[0] & 1) != 0) return (vmolr & VMOLR_MULTICAST) != 0;
    return (vmolr & VMOLR_UNICAST) != 0;
}

// The pool a matched receive address selects on the later parts: the lowest
// bit of its pool select; -1 when none is set.
int TengigabitDevice::EntryPool(int entry) const {
    // Each entry has two select words, the low one for pools 0 to 31. Bit 5 set in the high word
    // alone gives pool 37.
    const uint64_t select = uint64_t{Peek(MPSAR + 8 * entry + 4)} << 32 | Peek(MPSAR + 8 * entry);
    for (unsigned pool = 0; pool < kPools; ++pool) {
        if (((select >> pool) & 1) != 0) return static_cast<int>(pool);
    }
    return -1;
}

// The receive queue of an accepted frame by the pools and RSS (entry: the
// matched receive address, -1 for none); false when its pool takes nothing.
bool TengigabitDevice::SteerFrame(const ring::Frame& frame, int entry, unsigned* queue, uint32_t* rss_type,
                                  uint32_t* rss_hash) const {
    *queue = 0;
    *rss_type = ring::kRssNone;
    *rss_hash = 0;
    const uint32_t mrqc = Peek(MRQC);
    const uint32_t mode = mrqc & 0xF;
    unsigned first = 0;
    unsigned spread = 0;  // queues RSS spreads over, from the first
    if (config_.q351) {
        if ((Peek(VT_CTL) & 3) == VT_CTL_POOLS && entry >= 0) {
            // Here the matched address itself carries the number, in bits 18 to 21 of its high
            // word, and it serves directly as the first queue.
            first = (Peek(ReceiveAddressLow(static_cast<uint32_t>(entry)) + 4) >> 18) & 0xF;
        }
    } else if ((Peek(PFVTCTL) & PFVTCTL_POOLS) != 0 &&
               (mode == MRQC_POOLS || mode == MRQC_POOLS_RSS4 || mode == MRQC_POOLS_RSS2)) {
        const int selected = entry >= 0 ? EntryPool(entry) : -1;
        // Frames without a pool of their own go to the default pool held in bits 7 to 12 of
        // PFVTCTL.
        const unsigned pool = selected >= 0 ? static_cast<unsigned>(selected) : (Peek(PFVTCTL) >> 7) & 0x3F;
        // One enable bit per pool over two words: pool 40 is bit 8 of the second. A frame that
        // matched a receive address needs only this bit, while the others must also satisfy
        // PoolAccepts.
        if (((Peek(VFRE + 4 * (pool / 32)) >> (pool % 32)) & 1) == 0) return false;
        if (entry < 0 && !PoolAccepts(frame, pool)) return false;
        // Pools own consecutive queues. With four per pool, pool 5 starts at queue 20 and RSS
        // picks among 20 to 23. In the plain pool mode the stride is two, but spread stays 0, so
        // the first queue is always used.
        const unsigned per_pool = mode == MRQC_POOLS_RSS4 ? 4 : 2;
        first = pool * per_pool;
        if (mode != MRQC_POOLS) spread = per_pool;
    }
    if (mode == MRQC_RSS) spread = 16;
    if (spread != 0) {
        ring::RssFields fields;
        fields.tcp_ipv4 = (mrqc & (1u << 16)) != 0;
        fields.ipv4 = (mrqc & (1u << 17)) != 0;
        fields.ipv6 = (mrqc & (1u << 20)) != 0;
        fields.tcp_ipv6 = (mrqc & (1u << 21)) != 0;
        uint8_t key[ring::kRssKeyBytes];
        for (uint32_t i = 0; i < ring::kRssKeyBytes; ++i) {
            // Key bytes are packed lowest first in each word, so byte 5 is bits 8 to 15 of the
            // second word.
            key[i] = static_cast<uint8_t>(Peek(RSSRK + (i & ~3u)) >> (8 * (i & 3)));
        }
        uint32_t hash = 0;
        // The hash reads the IP header behind the switch and VLAN tags.
        ring::Frame bare = WithoutSwitchTags(frame);
        // Removes at most two tags, from a copy, so the frame that gets delivered keeps them. The
        // 18 bytes are the 14-byte Ethernet header plus one tag.
        for (int tags = 0; tags < 2 && bare.size() >= 18 && bare[12] == 0x81 && bare[13] == 0x00; ++tags) {
            bare.erase(bare.begin() + 12, bare.begin() + 16);
        }
        *rss_type = ring::HashFrame(bare, fields, key, &hash);
        if (*rss_type != ring::kRssNone) {
            // The hash is reported only if RXCSUM asks for it, but it steers the frame either way.
            if ((Peek(RXCSUM) & RXCSUM_RSS_HASH) != 0) *rss_hash = hash;
            const bool wide = config_.map == RegisterMap::kQ503 || config_.map == RegisterMap::kQ503EmX ||
                              config_.map == RegisterMap::kQ503EmA;
            // Each table word holds four entries, one per byte. With the 128-entry table, a hash
            // ending in 0xA6 gives index 38, which is byte 2 of word 9. An entry of 13 with a
            // spread of 4 then adds 1 to the first queue.
            const uint32_t index = hash & (wide ? 0x1FF : 0x7F);
            const uint32_t r = index / 4;
            const uint32_t word = Peek(r < 32 ? RETA + 4 * r : RETA_HIGH + 4 * r);
            first += ((word >> (8 * (index % 4))) & 0xF) % spread;
        }
    }
    *queue = first < kQueues ? first : 0;
    return true;
}

// Takes a frame through opening, address check, queue choice, length and VLAN checks, and into
// memory. It returns true only if the frame was stored or taken by CoalesceFrame. Several drops
// leave no counter behind; only overlong frames, a disabled queue and a ring without room or
// missing are counted here.
bool TengigabitDevice::ReceiveFrame(const ring::Frame& wire) {
    if (machine_ == nullptr) return false;
    // Runs ahead of the receive enable check, so wake-up matching sees frames even while reception
    // is off.
    LatchWakeUp(wire);
    if ((Peek(RXCTRL) & RXCTRL_ENABLE) == 0) return false;
    ring::Frame opened;
    uint32_t secured = 0;
    const ring::Frame* received = OpenWirelockFrame(wire, &opened, &secured);
    if (received == nullptr) return false;
    const ring::Frame& arriving = *received;
    int entry = -1;
    if (!AddressAccepted(arriving, &entry)) return false;
    unsigned queue = 0;
    uint32_t rss_type = 0;
    uint32_t rss_hash = 0;
    uint32_t ethertype_mark = 0;
    const int filtered = FilterQueue(arriving, &ethertype_mark);
    if (filtered == kDropFrame) return false;
    // A queue chosen by the filters bypasses SteerFrame altogether, so neither pool enables nor
    // RSS apply. Only steered frames go on to ClassifiedQueue.
    if (filtered >= 0) {
        if (static_cast<unsigned>(filtered) >= kQueues) return false;
        queue = static_cast<unsigned>(filtered);
    } else if (!SteerFrame(arriving, entry, &queue, &rss_type, &rss_hash)) {
        return false;
    } else {
        queue = ClassifiedQueue(arriving, queue);
    }
    const uint32_t hlreg0 = Peek(HLREG0);
    const uint32_t longest = (hlreg0 & HLREG0_JUMBO) != 0 ? Peek(MHADD) >> 16 : kStandardFrame;
    // The frame carries no CRC, but the limit includes it: without jumbo frames 1514 bytes pass
    // and 1515 are counted in RLEC and dropped.
    if (arriving.size() + kCrcBytes > longest) {
        ++values_[RLEC];
        return false;
    }
    LatchReceiveStamp(arriving);
    // A copy, because stripping the tag changes it, while MarkReceived and RecogniseIpsecFrame
    // below still need the frame with its tag.
    ring::Frame frame = arriving;
    ring::Completion completion;
    // One queued mark is used up by each frame that gets this far, even if a later check drops
    // that frame.
    if (!receive_marks.empty()) {
        completion = receive_marks.front();
        receive_marks.pop_front();
    }
    if (rss_type != ring::kRssNone) {
        // Replaces only the low four bits of word0, so the rest of a queued mark survives; word1
        // is overwritten whole.
        completion.word0 = (completion.word0 & ~0xFu) | rss_type;
        completion.word1 = rss_hash;
    }
    completion.word0 |= ethertype_mark;
    completion.status |= secured;
    const uint32_t vlnctrl = Peek(VLNCTRL);
    const uint32_t block = ReceiveBlock(queue);
    if (frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00) {
        const uint16_t tag = static_cast<uint16_t>(frame[14] << 8 | frame[15]);
        const uint32_t id = tag & 0xFFF;
        // VLAN 100 is bit 4 of word 3 in the filter table. Untagged frames never reach this test.
        if ((vlnctrl & VLNCTRL_FILTER) != 0 && ((Peek(VFTA + 4 * (id / 32)) >> (id % 32)) & 1) == 0) return false;
        completion.tagged = true;
        completion.tag = tag;
        // Stripping is one global switch on q351 and a per-queue bit elsewhere. The completion
        // reports the tag in both cases, stripped or not.
        const bool strip = config_.q351 ? (vlnctrl & VLNCTRL_STRIP) != 0 : (Peek(block + kControl) & kQueueStrip) != 0;
        if (strip) frame.erase(frame.begin() + 12, frame.begin() + 16);
    }
    const uint32_t split = Peek(SplitControl(queue));
    MarkReceived(arriving, ((split >> 25) & 7) != 0, &completion);
    RecogniseIpsecFrame(arriving, &completion);
    // Buffer size in units of 1024 bytes, so 2 allows 2048; zero turns the check off. It is
    // compared with the frame after any stripping.
    const uint32_t buffer_kb = split & 0x3F;
    if (buffer_kb != 0 && frame.size() > buffer_kb * 1024) return false;
    if ((Peek(block + kControl) & kQueueEnable) == 0) {
        ++values_[MPC0];
        return false;
    }
    // A frame taken here skips the head update and both receive counters below.
    if (CoalesceFrame(queue, frame, completion)) return true;
    uint32_t head = 0;
    switch (ring::PlaceFrame(*machine_->physical, ReceiveRing(queue), DescriptorForm(), ((split >> 25) & 7) != 0, frame,
                             completion, &head)) {
        case ring::Placed::kStored:
            break;
        case ring::Placed::kRingFull:
        case ring::Placed::kNoRing:
            ++values_[MPC0];
            return false;
        case ring::Placed::kLost:
            return false;
    }
    // The head is published only after the frame has been stored, and the receive counters move
    // with it, so a failed placement leaves all three as they were.
    values_[block + kHead] = head;
    ++values_[TPR];
    ++values_[GPRC];
    return true;
}

}  // namespace sim::tengigabit
