// The 10-gigabit MAC's offload engines from the hardware's side: the IPsec SA
// memories, the Wirelock registers, the receive filters that steer frames to
// queues, RSS, and the Trafsort flow table.
//
// IPsec SA memories, each reached through an index register whose command
// bit clears when the device has done the command (Faults::sa_command_stuck
// keeps it set and does nothing):
// - transmit (0x08900): 1024 entries of salt and key; bits 12:3 the entry,
//   bit 31 stores 0x08904-0x08914 into it, bit 30 loads it back there;
// - receive (0x08E00): bits 2:1 choose the table (value 2 the 128-entry IP
//   table: 0x08E04-0x08E10; value 4 the 1024-entry SPI table: 0x08E14 and its
//   IP index 0x08E18; value 6 the 1024-entry key table: 0x08E1C-0x08E30),
//   bits 12:3 the entry, bit 31 store, bit 30 load. An IP entry beyond 127
//   is not there: the command completes with nothing stored or loaded (0s).
// Bit 0 of both index registers is the engine enable and stays as written.
//
// Receive filters, in this order (FilterQueue): an EtherType filter
// (0x05128 + 4 f, bit 31 enable, EtherType in bits 15:0, compared behind one
// 802.1Q tag) with its FCoE bit 27 hands FCoE frames to the FCoE redirection
// while that is on (tengigabit_fcoe.cpp); one whose queue register
// (0x0EC00 + 4 f) has bit 31 sends the frame to the queue in bits 22:16 and
// says so in the advanced write-back's word 0 (bit 15, f in bits 6:4;
// Faults::ethertype_match_unreported: not); a
// 5-tuple filter i enabled in 0x0E600 + 4 i bit 31 takes IPv4 frames whose
// source, destination (0x0E000, 0x0E200, as the bytes stand on the wire read
// low byte first), ports (0x0E400: source low half, destination high half,
// likewise) and protocol (bits 1:0: 0 TCP, 1 UDP, 2 SCTP, 3 any other) match,
// each compare skipped when its mask bit is set (bits 25 source, 26
// destination, 27 source port, 28 destination port, 29 protocol), to the
// queue in 0x0E800 + 4 i bits 27:21; of several matching filters the one
// with the highest priority (bits 4:2) wins, the lowest index among equals
// (Faults::tuple_priority_ignored: the lowest index always); a Trafsort
// filter (below). A frame no filter
// takes goes by pools and RSS (tengigabit_dma.cpp).
//
// Trafsort: the control register 0x0EE00 reads its init-done bit 3 once
// written (Faults::trafsort_never_ready keeps it clear); bits 5:4 set select
// perfect mode. The command register 0x0EE2C takes a command in bits 1:0 (1
// add, 2 remove, 3 query) with the hash register 0x0EE28 naming the entry:
// an add stores the fields in 0x0EE0C-0x0EE24 with the command's queue (bits
// 22:16), drop bit 9 and flow type (bits 6:5); a remove drops the entry; a
// query sets bit 2 when the entry exists. Bits 1:0 clear when done
// (Faults::trafsort_command_stuck keeps them). Bit 8 of the command clears
// the table. A perfect-mode entry takes IPv4 frames whose addresses (0x0EE18
// source, 0x0EE1C destination, as stored) and, for a TCP or UDP entry, ports
// match, an address compared only in the bits its inverted mask (0x0EE40
// source, 0x0EE3C destination) leaves in, the ports not at all while 0x0EE44
// reads all ones; a drop entry (bit 9) sends the frame to the drop queue of
// the control register (bits 14:8), where a disabled queue loses it. In
// signature mode
// (bits 5:4 clear) an entry takes the IPv4 frames of its L4 type whose
// signature hash, over the flow type and the XOR of the destination and
// source addresses, the ports and the flexible bytes (the frame's bytes 12-13)
// as the filter input lays them out, equals the entry's hash register value.
//
// Wake-up: while a kind of frame has its bit in the filter register 0x05808
// (1 magic packet, 2 directed to receive address 0, 3 multicast, 4
// broadcast), every arriving frame of that kind sets the bit in the status
// register 0x05810, which clears the bits written to it as ones
// (Faults::wake_status_holds_writes: it holds what is written instead).
//
// The Wirelock, DCB, BCN, FCoE, header-variant and coalescing registers hold
// what is written.
//
// The offload engines in detail (every map). IPsec SA memories behind their
// index registers: transmit 0x08900 (1024 entries of salt and key in
// 0x08904-0x08914), receive 0x08E00 with the table in bits 2:1 (2 the
// 128-entry IP table 0x08E04-0x08E10, 4 the 1024-entry SPI table 0x08E14 with
// its IP index 0x08E18, 6 the 1024-entry key table 0x08E1C-0x08E30); bits 12:3
// the entry, bit 31 stores the registers into it, bit 30 loads it back; the
// command bit clears when done (`faults.sa_command_stuck` keeps it set and
// does nothing, for the driver's time-out); bit 0 is the engine enable. The
// contents are `ipsec`. The inline engine works on the frames
// (`tengigabit_security.cpp`, with the ICV filler and the AH/ESP header lookup
// shared with the gigabit model in `simulator/devices/ring/ipsec_frame.*`):
// with the transmit engine on, a packet whose first data descriptor asks for
// IPsec (word 3 bit 10) under an ESP SA (context word 2 bit 13) has its ICV
// written over its last 16 bytes from the key of the transmit SA its context
// names (word 1 bits 7:0), under an AH SA over the last 16 bytes of its AH
// header (the header's length field gives it); the segments of a cut packet
// each get the AH or ESP sequence number and the 64-bit value after it moved
// on by their index, and their own ICV (`faults.ipsec_segments_unprocessed`:
// neither); with the receive engine on, an IPv4 AH or ESP frame whose
// destination is in the IP table (word 3, words 0-2 zero) and whose SPI is in
// an SPI entry linked to that IP entry, with a valid key entry of the frame's
// kind (mode bit 2 ESP), is written back with word 2 bit 17 and the
// packet-type bit 12 (AH) or 13 (ESP); the table words hold the frame's bytes
// as they stand on the wire read low byte first. `faults.ipsec_not_processed`
// marks no frame, `faults.esp_icv_spills` changes the byte before the ICV too.
// Receive filters, in this order, before pools and RSS: an EtherType filter
// (0x05128 + 4f, bit 31) whose queue register (0x0EC00 + 4f) has bit 31 sends
// the frame to the queue in bits 22:16 and marks the advanced write-back's
// word 0 with bit 15 and f in bits 6:4, which the BCN receive test reads
// (`faults.ethertype_match_unreported`: no mark); a 5-tuple filter i (control
// 0x0E600 + 4i with enable bit 31, protocol in bits 1:0 as the driver's
// protocol index numbers them: 0 TCP, 1 UDP, 2 SCTP, 3 any other; skip bits
// 29:25 for source, destination, ports and protocol) takes IPv4 frames whose
// addresses (0x0E000, 0x0E200) and ports (0x0E400) match to the queue in
// 0x0E800 + 4i bits 27:21, the matching filter of the highest priority (bits
// 4:2) winning and the lowest index among equals, as the diagnostics' filter
// table needs (its catch-all filters of a protocol sit below the exact ones;
// `faults.tuple_priority_ignored` lets the lowest index win); a Trafsort entry
// (below). Trafsort: control 0x0EE00 reads its init-done bit 3 once written
// (`faults.trafsort_never_ready`), bits 5:4 set mean perfect mode; the command
// register 0x0EE2C adds (1), removes (2) or queries (3, bit 2 answers whether
// the entry exists) the entry the hash register 0x0EE28 names, an add keeping
// 0x0EE0C-0x0EE24 and the command's queue, drop bit 9 and flow type; bits 1:0
// clear when done (`faults.trafsort_command_stuck` keeps them); command bit 8
// clears the table (`trafsort`). A signature-mode entry (bits 5:4 clear) takes
// the IPv4 frames of its L4 type whose signature hash (over the flow type and
// the XOR of the addresses, ports and flexible bytes, the frame's bytes 12-13,
// as the filter input lays them out; keys 0x3DAD14E2 and 0x174D3614) equals
// its hash register value: the model computes the hash itself, so a driver's
// wrong hash shows as a frame on the wrong queue. Wake-up: while the filter
// register 0x05808 has a frame kind's bit (1 magic packet, 2 directed to
// receive address 0, 3 multicast, 4 broadcast), every arriving frame of that
// kind, received or not, sets the bit in the status register 0x05810, which
// clears the bits written to it as ones (`faults.wake_status_holds_writes`
// keeps what is written, so a status the driver clears with all ones reads
// back all ones). The Wirelock engine (`tengigabit_wirelock.cpp` on the shared
// `simulator/devices/ring/wirelock.*`, the gigabit model's too) runs each side
// while its security control register (0x08800 transmit, 0x08D00 receive)
// reads 0, on transmit control 0x08A04 (bits 1:0 1 integrity, 2 integrity and
// confidentiality; bit 5 include the SCI), the channel 0x08A08/0x08A0C
// (station address bytes 0-3, bytes 4-5 in bits 15:0, the port in bits 31:16),
// the packet number 0x08A14 (its bytes in the SecTAG's order, moved on by one
// for each frame protected) and the key 0x08A1C-0x08A28, and on receive
// control 0x08F04 (bits 3:2 the validation: 0 off, 1 check, 2 and 3 strict),
// the channel 0x08F08/0x08F0C, the SA 0x08F10 (bits 1:0 the association
// number, bit 2 valid), the lowest packet number still accepted 0x08F18 (moved
// past each frame accepted) and the key 0x08F20-0x08F2C. A packet whose first
// advanced data descriptor has word 2 bit 18 leaves, after its VLAN tag went
// in, as 802.1AE lays it out: the addresses, the SecTAG (0x88E5, TCI/AN with
// SC from bit 5 and E and C for confidentiality, association number 0, the
// short length below 48 bytes of secure data, the packet number most
// significant byte first, with SC the channel's SCI), the secure data (the
// frame from its EtherType on, scrambled under the key for confidentiality)
// and a 16-byte ICV over everything before it (the IPsec engines' digest of
// the key and the bytes). On receive, before the address filters, a frame with
// EtherType 0x88E5 under validation is judged: a SecTAG that cannot be
// (version 1, ES with SC, a short length of 48 or more or not the secure
// data's, too short a frame) drops it; the result code is 1 when the SCI is
// not the receive channel's or the AN not that of a valid receive SA, 2 when
// the packet number is below the lowest accepted, 3 when the ICV is not the
// receive key's, else 0; code 0 opens the frame (SecTAG and ICV out, data
// unscrambled), strict validation drops any other code and check validation
// delivers an integrity-only frame opened with its code; a frame without the
// EtherType passes as it is. An opened frame is written back with word 2 bit
// 17 and the code in bits 28:27 (`faults.wirelock_not_processed`: neither); a
// MAC reset clears the Wirelock registers. The engine does no cryptography:
// its keystream and digest only make a frame that was not opened, or not
// opened with the sender's key, differ from the one sent. The DCB, BCN, FCoE,
// header-variant and DMA-coalescing registers hold what is written.
// Receive-side coalescing (`tengigabit_rsc.cpp`): while a receive queue's
// RSCCTL (its block + 0x2C) has bit 0, a TCP segment in IPv4 with payload is
// held in its flow's context (addresses and ports); the next in-order segment
// has its payload appended, any other segment of the flow closes the context
// and opens a new one. A context is written back, with its segment count in
// descriptor word 0 bits 17-20 and the IPv4 length and header checksum of the
// whole, at 15 segments, when coalescing is off, or once EITR0's throttle
// interval (bits 3-11 in 2 us units, 0 taken as the longest) has passed since
// it opened (a scheduled machine event, so a host that only waits and then
// looks at its descriptors finds it). `faults.rsc_never_coalesces` writes
// every segment back alone. Limits: no DCB traffic classes, no replication of
// a frame to several pools, no Trafsort matching of IPv6 or tunnelled frames,
// no Wirelock protection of a packet cut into segments; on the Q351/Q352 map
// the Q351 cache window 0x07F08-0x07F1C overlays transmit queue 124's length,
// head and tail.
#include <algorithm>

#include "devices/ring/flow_hash.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

constexpr uint32_t kTxIndex = 0x08900;
constexpr uint32_t kTxSalt = 0x08904;
constexpr uint32_t kRxIndex = 0x08E00;
constexpr uint32_t kRxAddress = 0x08E04;
constexpr uint32_t kRxSpi = 0x08E14;
constexpr uint32_t kRxIpIndex = 0x08E18;
constexpr uint32_t kRxKey = 0x08E1C;
constexpr uint32_t kWriteCommand = 1u << 31;
constexpr uint32_t kReadCommand = 1u << 30;

constexpr uint32_t kTuple = 0x0E000;
constexpr uint32_t kTupleDestination = 0x0E200;
constexpr uint32_t kTuplePorts = 0x0E400;
constexpr uint32_t kTupleControl = 0x0E600;
constexpr uint32_t kTupleQueue = 0x0E800;
constexpr uint32_t kEtherType = 0x05128;
constexpr uint32_t kEtherTypeQueue = 0x0EC00;
constexpr uint32_t OFFLOAD_MRQC = 0x05818;
constexpr uint32_t OFFLOAD_RETA = 0x05C00;
constexpr uint32_t OFFLOAD_RETA_HIGH = 0x0EE00;
constexpr uint32_t OFFLOAD_RSSRK = 0x05C80;

constexpr uint32_t TSRT_CTRL = 0x0EE00;
constexpr uint32_t TSRT_FIELDS = 0x0EE0C;
constexpr uint32_t TSRT_HASH = 0x0EE28;
constexpr uint32_t TSRT_COMMAND = 0x0EE2C;
constexpr uint32_t TSRT_DESTINATION_MASK = 0x0EE3C;
constexpr uint32_t TSRT_SOURCE_MASK = 0x0EE40;
constexpr uint32_t TSRT_PORT_MASK = 0x0EE44;
constexpr uint32_t kInitDone = 1u << 3;
constexpr uint32_t kFilterValid = 1u << 2;
constexpr uint32_t kClearTable = 1u << 8;

constexpr uint32_t kWakeUpFilters = 0x05808;
constexpr uint32_t kWakeUpStatus = 0x05810;
constexpr uint32_t kWakeMagic = 1u << 1;
constexpr uint32_t kWakeExact = 1u << 2;
constexpr uint32_t kWakeMulticast = 1u << 3;
constexpr uint32_t kWakeBroadcast = 1u << 4;

constexpr uint32_t kEtherTypeMatched = 1u << 15;  // advanced write-back word 0
constexpr uint32_t kTupleFilters = 128;
constexpr uint32_t kEtherTypeFilters = 8;

// Registers that hold what is written, as runs of (first, count).
struct HoldingRun {
    uint32_t first;
    uint32_t count;
};
constexpr HoldingRun kHolding[] = {
    {0x00900, 1},  {0x0102C, 1}, {0x02100, 1}, {0x02430, 1}, {0x02F00, 1}, {0x04A90, 1}, {0x05000, 1},
    {0x0507C, 1},  {0x050A0, 1}, {0x05480, 1}, {0x05808, 1}, {0x05810, 1}, {OFFLOAD_MRQC, 1},    {0x05B00, 2},
    {0x05B80, 4},  {OFFLOAD_RETA, 32},   {OFFLOAD_RSSRK, 10},  {0x08120, 1}, {0x08800, 3}, {0x08A04, 10}, {0x08B00, 1},
    {0x08D00, 1},  {0x08F04, 11}, {0x0C800, 1}, {0x0ED00, 1}, {0x0ED10, 64}, {OFFLOAD_RETA_HIGH + 0x80, 96},
    {kTuple, kTupleFilters},     {kTupleDestination, kTupleFilters},      {kTuplePorts, kTupleFilters},
    {kTupleControl, kTupleFilters}, {kTupleQueue, kTupleFilters},        {kEtherType, kEtherTypeFilters},
    {kEtherTypeQueue, kEtherTypeFilters}, {kTxSalt, 5}, {kRxAddress, 12},  {0x12000, 1},
    {TSRT_FIELDS, 7}, {0x0EE38, 1}, {TSRT_DESTINATION_MASK, 16},
};

uint32_t WireWord(uint32_t big_endian) { return __builtin_bswap32(big_endian); }
uint32_t WireHalf(uint16_t big_endian) { return __builtin_bswap16(big_endian); }

constexpr uint32_t kBucketKey = 0x3DAD14E2;
constexpr uint32_t kSignatureKey = 0x174D3614;

// The signature-mode hash the table files an entry under: bucket hash in
// bits 14:0, signature in bits 30:16, over the flow-type word and the XOR
// of the other fields.
uint32_t SignatureHash(uint32_t input, uint32_t common_word) {
    const uint32_t common_key = kBucketKey & kSignatureKey;
    const uint32_t flow = __builtin_bswap32(input);
    uint32_t hi = __builtin_bswap32(common_word);
    uint32_t lo = hi >> 16 | hi << 16;
    hi ^= flow ^ (flow >> 16);
    uint32_t bucket = 0;
    uint32_t signature = 0;
    uint32_t common = 0;
    auto step = [&](uint32_t n, uint32_t word, uint32_t bit) {
        if ((common_key >> bit) & 1) {
            common ^= word >> n;
        } else if ((kBucketKey >> bit) & 1) {
            bucket ^= word >> n;
        } else if ((kSignatureKey >> bit) & 1) {
            signature ^= word << (16 - n);
        }
    };
    for (uint32_t n = 0; n < 16; ++n) {
        if (n == 1) lo ^= flow ^ (flow << 16);
        step(n, lo, n);
        step(n, hi, n + 16);
    }
    return ((signature ^ (common << 16)) & 0x7FFF0000u) ^ ((bucket ^ common) & 0x7FFF);
}

// The flow type of the table for an IPv4 frame: 1 UDP, 2 TCP, 3 SCTP, 0 IP.
uint32_t FlowType(uint8_t protocol) { return protocol == 17 ? 1 : protocol == 6 ? 2 : protocol == 132 ? 3 : 0; }

}  // namespace

void TengigabitDevice::AddOffloadRegisters(Table& table) {
    const Register plain = {"offload", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (const HoldingRun& run : kHolding) {
        for (uint32_t i = 0; i < run.count; ++i) table.emplace(run.first + 4 * i, plain);
    }
    table[kTxIndex] = {"IPSTXIDX", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteSaIndex};
    table[kRxIndex] = {"IPSRXIDX", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteSaIndex};
    table[TSRT_CTRL] = {"TSRTCTRL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteTrafsortControl};
    table[TSRT_HASH] = plain;
    table[TSRT_COMMAND] = {"TSRTCMD", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteTrafsortCommand};
    table[kWakeUpStatus] = {"WUS", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteWakeUpStatus};
}

// ---- Wake-up filters ----------------------------------------------------------

void TengigabitDevice::WriteWakeUpStatus(uint32_t offset, uint32_t value) {
    values_[offset] = faults.wake_status_holds_writes ? value : values_[offset] & ~value;
}

void TengigabitDevice::LatchWakeUp(const ring::Frame& frame) {
    const uint32_t filters = Peek(kWakeUpFilters);
    if (filters == 0 || frame.size() < 14) return;
    const uint32_t low = Peek(0x05400);
    const uint32_t high = Peek(0x05404);
    const uint8_t station[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                                static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                                static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
    uint32_t status = 0;
    const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    if (broadcast) {
        status |= kWakeBroadcast;
    } else if ((frame[0] & 1) != 0) {
        status |= kWakeMulticast;
    } else if (std::equal(station, station + 6, frame.begin())) {
        status |= kWakeExact;
    }
    // A magic packet: six bytes of all ones, then the station's address
    // sixteen times, anywhere behind the Ethernet header.
    for (size_t at = 12; at + 6 + 16 * 6 <= frame.size(); ++at) {
        if (!std::all_of(frame.begin() + at, frame.begin() + at + 6, [](uint8_t b) { return b == 0xFF; })) continue;
        bool repeated = true;
        for (size_t r = 0; r < 16 && repeated; ++r) {
            repeated = std::equal(station, station + 6, frame.begin() + at + 6 + 6 * r);
        }
        if (repeated) {
            status |= kWakeMagic;
            break;
        }
    }
    values_[kWakeUpStatus] |= status & filters;
}

// ---- IPsec SA memories -----------------------------------------------------

void TengigabitDevice::WriteSaIndex(uint32_t offset, uint32_t value) {
    const uint32_t command = value & (kWriteCommand | kReadCommand);
    values_[offset] = value;
    if (command == 0) return;
    if (faults.sa_command_stuck) return;
    const uint32_t entry = (value >> 3) & 0x3FF;
    IpsecTables& t = ipsec;
    if (offset == kTxIndex) {
        for (uint32_t w = 0; w < 5; ++w) {
            if (command == kWriteCommand) {
                t.transmit[entry][w] = values_[kTxSalt + 4 * w];
            } else {
                values_[kTxSalt + 4 * w] = t.transmit[entry][w];
            }
        }
    } else {
        const bool store = command == kWriteCommand;
        switch (value & 6) {
            case 2:
                for (uint32_t w = 0; w < 4; ++w) {
                    uint32_t& cell = values_[kRxAddress + 4 * w];
                    if (entry >= IpsecTables::kAddresses) {
                        if (!store) cell = 0;
                    } else if (store) {
                        t.addresses[entry][w] = cell;
                    } else {
                        cell = t.addresses[entry][w];
                    }
                }
                break;
            case 4:
                if (store) {
                    t.spis[entry] = {values_[kRxSpi], values_[kRxIpIndex]};
                } else {
                    values_[kRxSpi] = t.spis[entry][0];
                    values_[kRxIpIndex] = t.spis[entry][1];
                }
                break;
            case 6:
                for (uint32_t w = 0; w < 6; ++w) {
                    if (store) {
                        t.keys[entry][w] = values_[kRxKey + 4 * w];
                    } else {
                        values_[kRxKey + 4 * w] = t.keys[entry][w];
                    }
                }
                break;
            default:
                break;
        }
    }
    values_[offset] = value & ~(kWriteCommand | kReadCommand);
}

// ---- Trafsort ----------------------------------------------------------------

void TengigabitDevice::WriteTrafsortControl(uint32_t offset, uint32_t value) {
    values_[offset] = faults.trafsort_never_ready ? value & ~kInitDone : value | kInitDone;
}

void TengigabitDevice::WriteTrafsortCommand(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    if ((value & kClearTable) != 0) trafsort.clear();
    const uint32_t command = value & 3;
    if (command == 0 || faults.trafsort_command_stuck) return;
    const uint32_t hash = values_[TSRT_HASH];
    auto found = std::find_if(trafsort.begin(), trafsort.end(),
                              [hash](const TrafsortEntry& entry) { return entry.hash == hash; });
    uint32_t done = value & ~3u & ~kFilterValid;
    if (command == 1) {
        TrafsortEntry entry;
        entry.hash = hash;
        entry.command = value;
        for (uint32_t i = 0; i < 7; ++i) entry.fields[i] = values_[TSRT_FIELDS + 4 * i];
        if (found != trafsort.end()) {
            *found = entry;
        } else {
            trafsort.push_back(entry);
        }
    } else if (command == 2) {
        if (found != trafsort.end()) trafsort.erase(found);
    } else if (found != trafsort.end()) {
        done |= kFilterValid;
    }
    values_[offset] = done;
}

int TengigabitDevice::TrafsortQueue(const ring::Frame& frame, const ring::FlowFields& flow) const {
    const int tunnelled = TunnelTrafsortQueue(frame);
    if (tunnelled >= 0) return tunnelled;
    const uint32_t control = Peek(TSRT_CTRL);
    if ((control & kInitDone) == 0 || !flow.ipv4) return -1;
    if ((control & 0x30) == 0) {
        // Signature mode: the fields as the filter input lays them out in
        // memory (addresses and ports in wire order, the flexible bytes
        // taken at offset 12), folded into one word.
        const uint32_t common = WireWord(flow.destination) ^ WireWord(flow.source) ^
                                (WireHalf(flow.source_port) | WireHalf(flow.destination_port) << 16) ^
                                WireHalf(flow.ethertype);
        const uint32_t hash = SignatureHash(FlowType(flow.protocol) << 8, common);
        for (const TrafsortEntry& entry : trafsort) {
            if (entry.hash != hash || ((entry.command >> 5) & 3) != FlowType(flow.protocol)) continue;
            if ((entry.command & (1u << 9)) != 0) return static_cast<int>((control >> 8) & 0x7F);
            return static_cast<int>((entry.command >> 16) & 0x7F);
        }
        return -1;
    }
    if ((control & 0x30) != 0x30) return -1;
    const uint32_t source_mask = ~Peek(TSRT_SOURCE_MASK);
    const uint32_t destination_mask = ~Peek(TSRT_DESTINATION_MASK);
    const uint32_t port_mask = ~Peek(TSRT_PORT_MASK);
    // With bit 22 the table holds tunnel entries (tengigabit_tunnel.cpp).
    if ((control & (1u << 22)) != 0) return -1;
    for (const TrafsortEntry& entry : trafsort) {
        const uint32_t type = (entry.command >> 5) & 3;  // 1 UDP, 2 TCP, 3 SCTP
        const uint8_t protocol = type == 1 ? 17 : type == 2 ? 6 : type == 3 ? 132 : 0;
        if (protocol != 0 && flow.protocol != protocol) continue;
        // 0x0EE18/0x0EE1C hold the addresses as stored in memory (wire order).
        if (((WireWord(entry.fields[3]) ^ flow.source) & WireWord(source_mask)) != 0) continue;
        if (((WireWord(entry.fields[4]) ^ flow.destination) & WireWord(destination_mask)) != 0) continue;
        if ((protocol == 6 || protocol == 17) && port_mask != 0) {
            const uint32_t ports = static_cast<uint32_t>(flow.destination_port) << 16 | flow.source_port;
            if (!flow.ports || entry.fields[5] != ports) continue;
        }
        if ((entry.command & (1u << 9)) != 0) return static_cast<int>((control >> 8) & 0x7F);
        return static_cast<int>((entry.command >> 16) & 0x7F);
    }
    return -1;
}

// ---- Steering -----------------------------------------------------------------

int TengigabitDevice::FilterQueue(const ring::Frame& frame, uint32_t* ethertype_mark) const {
    *ethertype_mark = 0;
    const ring::FlowFields flow = ring::ParseFlow(frame);
    // The EtherType filters compare the type behind one 802.1Q tag.
    uint16_t ethertype = flow.ethertype;
    if (ethertype == 0x8100 && frame.size() >= 18) ethertype = static_cast<uint16_t>(frame[16] << 8 | frame[17]);
    for (uint32_t f = 0; f < kEtherTypeFilters; ++f) {
        const uint32_t filter = Peek(kEtherType + 4 * f);
        if ((filter & (1u << 31)) == 0 || (filter & 0xFFFF) != ethertype) continue;
        if ((filter & (1u << 27)) != 0) {
            const int fcoe = FcoeQueue(frame);
            if (fcoe >= 0) return fcoe;
        }
        const uint32_t queue = Peek(kEtherTypeQueue + 4 * f);
        if ((queue & (1u << 31)) != 0) {
            if (!faults.ethertype_match_unreported) *ethertype_mark = kEtherTypeMatched | f << 4;
            return static_cast<int>((queue >> 16) & 0x7F);
        }
        break;
    }
    if (!flow.ipv4) return TunnelTrafsortQueue(frame);
    // Every enabled filter that matches competes; the highest priority wins,
    // the lowest index among equals. Every received frame walks all the
    // filters, most of them off: their controls share one page of register
    // values, read in place.
    static_assert((kTupleControl & (RegisterValues::kPageBytes - 1)) + 4 * kTupleFilters <= RegisterValues::kPageBytes);
    const uint32_t* controls = values_.PageFrom(kTupleControl);
    int queue = -1;
    uint32_t best = 0;
    for (uint32_t i = 0; controls != nullptr && i < kTupleFilters; ++i) {
        const uint32_t control = controls[i];
        if ((control & (1u << 31)) == 0) continue;
        const uint32_t skip = control >> 25;
        const uint32_t ports = Peek(kTuplePorts + 4 * i);
        static constexpr uint8_t kProtocols[4] = {6, 17, 132, 0};
        const uint8_t protocol = kProtocols[control & 3];
        if ((skip & 1) == 0 && WireWord(Peek(kTuple + 4 * i)) != flow.source) continue;
        if ((skip & 2) == 0 && WireWord(Peek(kTupleDestination + 4 * i)) != flow.destination) continue;
        if ((skip & 4) == 0 && (!flow.ports || __builtin_bswap16(static_cast<uint16_t>(ports)) != flow.source_port)) {
            continue;
        }
        if ((skip & 8) == 0 &&
            (!flow.ports || __builtin_bswap16(static_cast<uint16_t>(ports >> 16)) != flow.destination_port)) {
            continue;
        }
        // Protocol 3 stands for any other than TCP, UDP and SCTP.
        const bool other = flow.protocol != 6 && flow.protocol != 17 && flow.protocol != 132;
        if ((skip & 16) == 0 && (protocol != 0 ? flow.protocol != protocol : !other)) continue;
        const uint32_t priority = faults.tuple_priority_ignored ? 1 : (control >> 2) & 7;
        if (queue >= 0 && priority <= best) continue;
        best = priority;
        queue = static_cast<int>((Peek(kTupleQueue + 4 * i) >> 21) & 0x7F);
    }
    if (queue >= 0) return queue;
    return TrafsortQueue(frame, flow);
}

}  // namespace sim::tengigabit
