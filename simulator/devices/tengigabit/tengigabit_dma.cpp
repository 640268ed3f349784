// The 10-gigabit MAC's data path from the hardware's side, on the shared ring
// engine (devices/ring/descriptor_ring.h), which walks the descriptors.
//
// Queue registers: receive queue n at 0x1000 + 0x40 n (n below 64) or
// 0xD000 + 0x40 (n - 64), transmit queue n at 0x6000 + 0x40 n: base low and
// high (+0x00, +0x04), length in bytes (+0x08), head (+0x10), tail (+0x18),
// queue control with its enable bit 25 (+0x28), and on the transmit side the
// head write-back address (+0x38 with its enable bit 0, +0x3C).
//
// Transmit: moving a queue's tail makes the device fetch the descriptors up
// to it while the queue is enabled and, except on the Q351, DMATXCTL (0x4A80)
// bit 0 is set. A legacy descriptor's VLAN tag is inserted; the frames leave
// through the frame port (a packet asking for segmentation as its TCP
// segments, tengigabit_segment.cpp, each sealed under its SA when the packet
// asks for IPsec; any other with the IPv4, TCP, UDP or SCTP
// sums its advanced context asks for inserted, devices/ring/tx_checksum.h,
// unless Faults::tx_checksums_not_inserted, and the congestion-management
// tag a packet asks for, tengigabit_congestion.cpp), looped back to the receive side
// while HLREG0 (0x4240) bit 15 is set (inside the MAC) or a PHY on the MDIO
// bus has a loopback on (clause45_phy.h).
//
// Receive: with RXCTRL (0x3000) bit 0 set a frame is taken when
// - its destination equals a valid receive address (0x5400 + 8 i for i below
//   16, else 0xA200 + 8 i; valid in bit 31 of the high word), or FCTRL
//   (0x5080) lets its kind in: bit 10 broadcast, bit 8 multicast, bit 9
//   unicast;
// - it is not longer than the maximum frame: MHADD (0x4268) bits 16-31 with
//   jumbo frames on (HLREG0 bit 2), else 1518 bytes, the 4-byte CRC counted
//   (a longer frame counts in 0x4040);
// - a tagged frame's VLAN id has its bit set in the filter table
//   (0xA000 + 4 (id / 32)) while VLNCTRL (0x5088) bit 30 filters.
// Its queue: the one a receive filter names (EtherType, 5-tuple or Trafsort
// filters, tengigabit_offload.cpp; a Trafsort drop entry drops the frame),
// else 0 unless pools or RSS steer it.
// - Pools, on the later parts while PFVTCTL (0x51B0) bit 0 is set and MRQC
//   (0x5818) bits 0-3 are 8 (64 pools of two queues), 0xA (32 pools of four)
//   or 0xB (64 of two): the pool is the lowest bit set in the matched receive
//   address's pool select (0xA600 + 8 i low, + 4 high), else the default pool
//   of PFVTCTL bits 7-12; a pool whose bit is clear in VFRE (0x51E0, 0x51E4)
//   takes nothing, and a frame no address matched also needs its kind in the
//   pool's VMOLR (0xF000 + 4 p): bit 27 broadcast, bit 28 multicast, bit 24
//   unicast. The frame goes to the pool's first queue. On the Q351 pools are
//   on while 0x581C bits 0-1 are 01: the pool is bits 18-21 of the matched
//   address's high word, and pool p is queue p.
// - RSS, while MRQC bits 0-3 are 1 (RSS alone), 0xA or 0xB: the Toeplitz
//   hash (devices/ring/rss_hash.h) under the key in 0x5C80-0x5CA4 of the
//   frame's addresses, and its TCP ports, read behind its switch tag
//   (tengigabit_mrq.cpp) and up to two 802.1Q tags, by the types MRQC bits 16 (TCP over
//   IPv4), 17 (IPv4), 20 (IPv6) and 21 (TCP over IPv6) switch on. Its low 7
//   bits (9 on the Q503 parts) pick a redirection entry, four bits in a byte
//   of 0x5C00 + 4 r (r below 32) or 0xEE00 + 4 r: the queue alone, or the
//   queue within the pool. The hash type goes into advanced write-back word
//   0 bits 0-3, and the hash into word 1 while RXCSUM (0x5000) bit 13 is set.
// The frame goes into the buffer of the descriptor at the head while the
// queue is enabled and the head has not reached the tail (else it is dropped
// and counted in 0x3FA0). The tag is reported; it is taken off the frame when
// stripping is on (VLNCTRL bit 31 on the Q351, the queue control's bit 30 on
// the later parts). SRRCTL (0x2100 + 4 n for n below 16, else +0x14 in the
// queue's block) gives the buffer size in KB (bits 0-5; a larger frame is
// lost) and the write-back form: advanced when bits 25-27 are not 0.
// Counters (cleared when read): 0x40D0 and 0x4074 frames received, 0x40D4 and
// 0x4080 frames sent.
//
// Frames sent with a timestamp request and received PTP frames latch their
// 1588 stamps (tengigabit_timesync.cpp).
//
// A Q351 of revision 0 reads every descriptor software wrote complemented and
// writes its completions back in normal form.
//
// The data path (every map) runs on the shared descriptor walk of
// `simulator/devices/ring/descriptor_ring.*` (the gigabit model's too: fetch
// from head to tail, gather to end of packet, done bit or head write-back,
// legacy or advanced write-back). A transmit tail write makes the device walk
// the ring while the queue is enabled and, except on a Q351 (its device IDs
// set `q351`), DMATXCTL 0x4A80 bit 0 is set; a legacy descriptor's VLAN tag is
// inserted, and frames leave through `TengigabitDevice::port()`, looped back
// while HLREG0 bit 15 is set or a clause-45 PHY's loopback is on, else to a
// joined port (a test's echoing partner). A packet whose advanced data
// descriptor asks for segmentation (word 2 bit 31) leaves as its TCP segments
// (`tengigabit_segment.cpp`, cut by the shared
// `simulator/devices/ring/tcp_segment.*`): the advanced context before it
// gives the MAC and IP header lengths (word 0), IPv4 or IPv6 (word 2 bit 10),
// TCP (bit 11), the TCP header length and the MSS (word 3); the data
// descriptor's word 3 the payload length (bits 14-31) and the IPv4 (bit 8) and
// TCP (bit 9) checksum requests. Each segment gets its IPv4 total length,
// identification (the packet's plus its index) and header checksum or IPv6
// payload length, its TCP sequence number moved on by the payload before it,
// FIN and PSH only in the last segment and CWR only in the first, and its TCP
// checksum; each counts as a frame sent. A packet without a TCP context, or
// whose payload length is not what was gathered behind the headers, is dropped
// and counted in `malformed_segmentations` (the device has no way to cut it
// right, and a lock-step run then sees the frame missing).
// `faults.segments_keep_headers` sends every segment with the packet's headers
// unchanged. The IPv4 header checksum covers the IPv4 header's own length, so
// that a packet cut behind AH or ESP keeps a right sum; such a packet, when
// its data descriptor asks for IPsec, is processed segment by segment by the
// inline engine. A packet whose first data descriptor asks the device to check
// its context (word 3 bit 7) behind an advanced context leaves with the
// congestion tag right after its 802.1Q tag (`tengigabit_congestion.cpp`, the
// tag shared with the gigabit model in
// `simulator/devices/ring/congestion_tag.*`: the EtherType of 0x08B00 bits
// 31:16, a zero byte and the one's complement of the sending queue's number)
// while 0x04A90 bits 7:0 are set; no context before it, or no 802.1Q tag, no
// tag (`faults.cm_tags_not_inserted`: never). Any other packet after an
// advanced context whose first data descriptor asks for sums (word 3 bit 8 the
// IPv4 header checksum, bit 9 the layer-4 one) leaves with them inserted by
// the shared `simulator/devices/ring/tx_checksum.*`: the context's header
// lengths place them, word 2 bits 10-12 say IPv4, TCP or SCTP (neither: UDP),
// an SCTP packet gets its CRC-32C least significant byte first, and a UDP sum
// of 0 goes out as 0xFFFF; `faults.tx_checksums_not_inserted` sends the packet
// as the host wrote it. Tunnels (`tengigabit_tunnel.cpp`, the Q503 maps only,
// parsed by the shared `simulator/devices/ring/tunnel_frame.*`): NVGRE frames,
// and VXLAN frames to the UDP port in 0x507C. A data descriptor marks a
// tunnelled packet in word 2 (bit 17; bit 26 on the Q503EM_a), and its
// context's word 1 gives the outer IP header length (bits 16-23) and the
// tunnel and inner MAC header length (bits 24-31): the sums then go into the
// inner frame (`faults.tunnel_offsets_ignored` puts them where a plain
// packet's go). A tunnelled frame's advanced write-back reports a wrong inner
// IPv4 header checksum in word 2 bit 31 and a wrong inner TCP, UDP or SCTP sum
// in bit 30 (`faults.tunnel_sums_unchecked`: neither). With Trafsort perfect
// mode and control bit 22 the table holds tunnel entries, which send tunnelled
// frames matching their kind, tenant and inner destination (each unless 0xEE74
// masks it) to their queue (`faults.tunnel_filters_ignored`: none does). A MAC
// reset (CTRL bit 3 or 26) puts the receive steering back to its power-on 0:
// MRQC, the pool controls and enables (0x581C, 0x51B0, 0x51E0/4), the
// redirection table, the user-priority map 0x3020 and the EtherType filters
// with their queue registers, so a test that starts the adapter anew does not
// inherit another test's pools, RSS, DCB mode or EtherType steering
// (`faults.steering_survives_reset` keeps them). Pools, on the later parts
// while PFVTCTL 0x51B0 bit 0 is set and MRQC 0x5818 bits 0-3 are 8 (64 pools
// of two queues), 0xA (32 of four) or 0xB (64 of two): the pool is the lowest
// bit of the matched receive address's pool select (0xA600 + 8i, + 4 for pools
// 32-63), else the default pool in PFVTCTL bits 7-12; a pool whose VFRE bit
// (0x51E0/0x51E4) is clear takes nothing, a frame no address matched needs its
// kind in the pool's VMOLR 0xF000 + 4p (bits 27, 28, 24), and the frame goes
// to the pool's first queue. RSS, while MRQC bits 0-3 are 1 (alone), 0xA or
// 0xB: the Toeplitz hash (`simulator/devices/ring/rss_hash.*`, the gigabit
// model's too) under the key at 0x5C80-0x5CA4 of the addresses, and the TCP
// ports, read behind the switch tag the header-variant registers describe and
// up to two 802.1Q tags, by the types MRQC bits 16 (TCP over IPv4), 17 (IPv4),
// 20 (IPv6) and 21 (TCP over IPv6) switch on; its low 7 bits (9 on the Q503
// maps) pick a 4-bit redirection entry (bytes of 0x5C00 + 4r below 32, else
// 0xEE00 + 4r), which is the queue alone or the queue within the pool (modulo
// its queues). With the DCB arbiters on (`tengigabit_mrq.cpp`) a steered frame
// goes to the queues of its 802.1Q priority's traffic class (priority 0
// untagged): on a Q351 while 0x050A0 bit 31 is set, class t of pool p is queue
// p + 8t; on the later maps while MRQC bits 0-3 are 2, the user-priority map
// 0x03020 (3 bits a priority) names class c, queues 16c to 16c + 15.
// `steer=off-by-one` on the description line puts every steered frame one
// queue below that (queue 0 stays). TCP or UDP to or from port 2049 sets bit
// 0x800 of word 0 (fault `nfs_marks_every_frame` sets it on every frame); SCTP
// sets 0x400 there and 0x20 in the status word, and 0x40000000 when its
// CRC-32c is wrong. The IPv4 header these marks look at is found behind up to
// two 802.1Q tags and the switch tags the header-variant registers describe: a
// CTSL2 tag (0x05B84 bit 31 with its EtherType in bits 15:0, 0x05B80 bits
// 22:18 its length in 16-bit words) before the frame's EtherType, or a SIA tag
// (0x05B04 bit 31 with its EtherType; 0x05B00 bits 22:18 the words it skips,
// bit 16 an IPv4 and GRE encapsulation before them, bit 17 no closing
// EtherType after them) in its place (`faults.header_variants_ignored` skips
// neither, for RSS too). A packet whose context asks for the FC CRC (context
// word 2 bit 15) leaves with the CRC-32 of its FC header and payload (from 14
// bytes after the 0x8906 EtherType), most significant byte first, then the
// context's end-of-frame byte (word 1 bits 15:8) and three zero bytes (fault
// `fcoe_crc_corrupt` flips the CRC's last byte). FCoE receive redirection
// (`tengigabit_fcoe.cpp`): the EtherType filters compare the type behind one
// 802.1Q tag; an FCoE frame taken by a filter with its FCoE bit 27 goes, while
// 0x0ED00 bit 0 is set, to the queue in bits 6:0 of redirection entry 0x0ED10
// + 4 i (8 entries, 64 on the Q503 maps), i the low bits of the FC header's
// OX_ID, or, in legacy mode, of the RX_ID when the frame's F_CTL
// exchange-context bit is clear. The Q351 and Q352 are always in legacy mode,
// the Q502 while 0x0ED00 bit 1 is set, the Q503 maps never; fault
// `fcoe_redirection_ignored` leaves FCoE frames on queue 0. The Q351's and
// Q352's transceiver loopback sends frames back while the analog core's 0x24
// bit 0 and 0x07 bit 4 (Q351) or 0x86 bit 1 and 0x00 bit 0 (Q352) are set. On
// the Q503EM_x and Q503EM_a maps the transceiver loopback is the internal link
// block's: frames go back before the wire while bit 10 of the port's copy of
// sideband register 0x4010 (LAN 1's 0x8010, by the function number) is set
// (`tengigabit_internal_link.cpp`). `vf-mailbox=echo` puts a VF behind each PF
// mailbox that takes every message, acknowledges it and sends the same words
// back. The frame goes into the buffer of the descriptor at the head while the
// queue is enabled and the head has not reached the tail (else 0x3FA0 counts
// it); `receive_marks` gives the next frames errors and advanced write-back
// words. The 1588 unit (`tengigabit_timesync.cpp`, on the shared
// `simulator/devices/timesync/` clock and latches; the Q351 has none, its
// registers read 0): SYSTIML/SYSTIMH 0x08C0C/0x08C10 (reading the low word
// latches the high word; writing low then high sets the time), TIMINCA 0x08C14
// adds bits 23:0 every (bits 31:24) ticks of 16 ns and stands still with a
// period of 0 or while TSAUXC 0x08C20 bit 31 is set; the Q352 and Q502 apply
// TIMADJH:TIMADJL (0x08C1C/0x08C18, bit 31 of TIMADJH subtracts) when TIMADJH
// is written, the Q503 maps TIMADJL bits 29:0 (bit 31 subtracts) when TIMADJL
// is written. TSYNCTXCTL 0x08C00 and TSYNCRXCTL 0x05188 bit 4 enable a latch,
// bit 0 reads 1 while it holds a time: a frame sent from an advanced data
// descriptor with word 2 bit 19 latches the transmit time (0x08C04/0x08C08);
// an arriving frame whose EtherType an enabled EtherType filter (0x05128 + 4n,
// bit 31) with bit 30 names latches the receive time (0x051E8 low, 0x051A4
// high) and puts its PTP sequence identifier into 0x051A8 bits 31:16; reading
// the low word and then the high word releases a latch. A Q351 of revision 0
// (`rev=0`) reads every descriptor software wrote complemented and writes its
// completions back whole in normal form. The indirect windows
// (`tengigabit_windows.cpp`): the Q351's descriptor caches (0x02F08/0x07F08,
// bit 23 loads the line into the four words at +8 and clears), the later
// parts' transmit cache (0x082CC loads 0x082B0-0x082BC and sets bit 31), the
// internal memories (an address written to 0x02F30 puts its word in 0x02F34),
// the packet FIFOs (0x03600/0x0C600: bit 30 loads the line of the address
// field into the data registers at +0x10, bit 31 stores them), with the
// contents in `descriptor_cache`, `internal_memory` and `fifo_lines`; the
// identification words 0x16004/0x16008 and 0x1603C/0x16040 and the interrupt
// mask and throttle registers are plain storage. Every packet that leaves a
// transmit ring stays in `sent_packets` (the newest 256) with its context
// descriptor's words and its first data descriptor's command and offload
// words, so that a test sees the offload context the driver built.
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

constexpr uint32_t kBase = 0x00;
constexpr uint32_t kBaseHigh = 0x04;
constexpr uint32_t kLength = 0x08;
constexpr uint32_t kHead = 0x10;
constexpr uint32_t kTail = 0x18;
constexpr uint32_t kControl = 0x28;
constexpr uint32_t kWritebackLow = 0x38;
constexpr uint32_t kWritebackHigh = 0x3C;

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
constexpr uint32_t MRQC_RSS = 0x1;
constexpr uint32_t MRQC_POOLS = 0x8;
constexpr uint32_t MRQC_POOLS_RSS4 = 0xA;
constexpr uint32_t MRQC_POOLS_RSS2 = 0xB;
constexpr uint32_t VT_CTL_POOLS = 0x1;
constexpr uint32_t kPools = 64;
constexpr uint32_t kReceiveAddresses = 128;
constexpr uint32_t kStandardFrame = 1518;
constexpr uint32_t kCrcBytes = 4;

uint32_t ReceiveBlock(unsigned queue) { return queue < 64 ? 0x1000 + 0x40 * queue : 0xD000 + 0x40 * (queue - 64); }
uint32_t TransmitBlock(unsigned queue) { return 0x6000 + 0x40 * queue; }
uint32_t SplitControl(unsigned queue) { return queue < 16 ? 0x2100 + 4 * queue : ReceiveBlock(queue) + 0x14; }
uint32_t ReceiveAddressLow(uint32_t entry) { return entry < 16 ? 0x5400 + 8 * entry : 0xA200 + 8 * entry; }

}  // namespace

void TengigabitDevice::AddQueueRegisters(Table& table) {
    const Register plain = {"queue", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (unsigned queue = 0; queue < kQueues; ++queue) {
        for (uint32_t offset : {kBase, kBaseHigh, kLength, kHead, kTail, kControl}) {
            table[ReceiveBlock(queue) + offset] = plain;
        }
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
    for (uint32_t r = 0; r < 128; ++r) table[r < 32 ? RETA + 4 * r : RETA_HIGH + 4 * r] = plain;
    for (uint32_t word = 0; word < ring::kRssKeyBytes / 4; ++word) table[RSSRK + 4 * word] = plain;
}

void TengigabitDevice::ResetSteeringRegisters() {
    constexpr uint32_t kUserPriorityMap = 0x03020;
    for (uint32_t offset : {MRQC, VT_CTL, PFVTCTL, VFRE, VFRE + 4, kUserPriorityMap}) values_[offset] = 0;
    for (uint32_t r = 0; r < 128; ++r) values_[r < 32 ? RETA + 4 * r : RETA_HIGH + 4 * r] = 0;
    constexpr uint32_t kEtherTypeFilter = 0x05128;
    constexpr uint32_t kEtherTypeQueue = 0x0EC00;
    for (uint32_t f = 0; f < 8; ++f) values_[kEtherTypeFilter + 4 * f] = values_[kEtherTypeQueue + 4 * f] = 0;
}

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

ring::Form TengigabitDevice::DescriptorForm() const {
    return config_.q351 && config_.revision == 0 ? ring::Form::kComplemented : ring::Form::kNormal;
}

void TengigabitDevice::WriteTransmitTail(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    RunTransmitQueue((offset - TransmitBlock(0)) / 0x40);
}

void TengigabitDevice::RunTransmitQueue(unsigned queue) {
    if (machine_ == nullptr || queue >= kQueues) return;
    const uint32_t block = TransmitBlock(queue);
    if ((Peek(block + kControl) & kQueueEnable) == 0) return;
    if (!config_.q351 && (Peek(DMATXCTL) & DMATXCTL_ENABLE) == 0) return;
    sending_queue_ = queue;
    ring::WalkTransmitRing(
        *machine_->physical, TransmitRing(queue), DescriptorForm(), transmit_state_[queue],
        [this](const ring::TransmitPacket& packet) { SendPacket(packet); },
        [this, block](uint32_t head) { values_[block + kHead] = head; });
}

void TengigabitDevice::SendPacket(const ring::TransmitPacket& packet) {
    ring::Frame frame = packet.data;
    if (!packet.segment && !faults.tx_checksums_not_inserted) {
        ring::InsertAdvancedChecksums(packet, frame, TransmitTunnelBytes(packet));
    }
    if (!packet.segment) SealTransmitFrame(packet, &frame);
    AppendFcoeTrailer(packet, &frame);
    if (packet.vlan && frame.size() >= 12) {
        const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(packet.tag >> 8), static_cast<uint8_t>(packet.tag)};
        frame.insert(frame.begin() + 12, tag, tag + 4);
    }
    if (!packet.segment) InsertCongestionTag(packet, &frame);
    if (!packet.segment) SealWirelockFrame(packet, &frame);
    if (packet.timestamp) LatchTransmitStamp();
    sent_packets.push_back(packet);
    if (sent_packets.size() > kSentHistory) sent_packets.pop_front();
    if (!packet.segment) {
        ++values_[TPT];
        ++values_[GPTC];
        port_.Transmit(frame, (Peek(HLREG0) & HLREG0_LOOPBACK) != 0 || PhyLoopsBack() || AnalogLoopsBack() ||
                                      InternalLinkLoopsBack());
        return;
    }
    std::vector<ring::Frame> segments;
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

bool TengigabitDevice::AddressAccepted(const ring::Frame& frame, int* entry) const {
    *entry = -1;
    if (frame.size() < 6) return false;
    for (uint32_t i = 0; i < kReceiveAddresses; ++i) {
        const uint32_t high = Peek(ReceiveAddressLow(i) + 4);
        if ((high & RAH_VALID) == 0) continue;
        const uint32_t low = Peek(ReceiveAddressLow(i));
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
    if (broadcast) return (fctrl & FCTRL_BROADCAST) != 0;
    if ((frame[0] & 1) != 0) return (fctrl & FCTRL_MULTICAST) != 0;
    return (fctrl & FCTRL_UNICAST) != 0;
}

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
            first = (Peek(ReceiveAddressLow(static_cast<uint32_t>(entry)) + 4) >> 18) & 0xF;
        }
    } else if ((Peek(PFVTCTL) & PFVTCTL_POOLS) != 0 &&
               (mode == MRQC_POOLS || mode == MRQC_POOLS_RSS4 || mode == MRQC_POOLS_RSS2)) {
        const int selected = entry >= 0 ? EntryPool(entry) : -1;
        const unsigned pool = selected >= 0 ? static_cast<unsigned>(selected) : (Peek(PFVTCTL) >> 7) & 0x3F;
        if (((Peek(VFRE + 4 * (pool / 32)) >> (pool % 32)) & 1) == 0) return false;
        if (entry < 0 && !PoolAccepts(frame, pool)) return false;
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
            key[i] = static_cast<uint8_t>(Peek(RSSRK + (i & ~3u)) >> (8 * (i & 3)));
        }
        uint32_t hash = 0;
        // The hash reads the IP header behind the switch and VLAN tags.
        ring::Frame bare = WithoutSwitchTags(frame);
        for (int tags = 0; tags < 2 && bare.size() >= 18 && bare[12] == 0x81 && bare[13] == 0x00; ++tags) {
            bare.erase(bare.begin() + 12, bare.begin() + 16);
        }
        *rss_type = ring::HashFrame(bare, fields, key, &hash);
        if (*rss_type != ring::kRssNone) {
            if ((Peek(RXCSUM) & RXCSUM_RSS_HASH) != 0) *rss_hash = hash;
            const bool wide = config_.map == RegisterMap::kQ503 || config_.map == RegisterMap::kQ503EmX ||
                              config_.map == RegisterMap::kQ503EmA;
            const uint32_t index = hash & (wide ? 0x1FF : 0x7F);
            const uint32_t r = index / 4;
            const uint32_t word = Peek(r < 32 ? RETA + 4 * r : RETA_HIGH + 4 * r);
            first += ((word >> (8 * (index % 4))) & 0xF) % spread;
        }
    }
    *queue = first < kQueues ? first : 0;
    return true;
}

bool TengigabitDevice::ReceiveFrame(const ring::Frame& wire) {
    if (machine_ == nullptr) return false;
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
    if (arriving.size() + kCrcBytes > longest) {
        ++values_[RLEC];
        return false;
    }
    LatchReceiveStamp(arriving);
    ring::Frame frame = arriving;
    ring::Completion completion;
    if (!receive_marks.empty()) {
        completion = receive_marks.front();
        receive_marks.pop_front();
    }
    if (rss_type != ring::kRssNone) {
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
        if ((vlnctrl & VLNCTRL_FILTER) != 0 && ((Peek(VFTA + 4 * (id / 32)) >> (id % 32)) & 1) == 0) return false;
        completion.tagged = true;
        completion.tag = tag;
        const bool strip = config_.q351 ? (vlnctrl & VLNCTRL_STRIP) != 0 : (Peek(block + kControl) & kQueueStrip) != 0;
        if (strip) frame.erase(frame.begin() + 12, frame.begin() + 16);
    }
    const uint32_t split = Peek(SplitControl(queue));
    MarkReceived(arriving, ((split >> 25) & 7) != 0, &completion);
    RecogniseIpsecFrame(arriving, &completion);
    const uint32_t buffer_kb = split & 0x3F;
    if (buffer_kb != 0 && frame.size() > buffer_kb * 1024) return false;
    if ((Peek(block + kControl) & kQueueEnable) == 0) {
        ++values_[MPC0];
        return false;
    }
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
    values_[block + kHead] = head;
    ++values_[TPR];
    ++values_[GPRC];
    return true;
}

}  // namespace sim::tengigabit
