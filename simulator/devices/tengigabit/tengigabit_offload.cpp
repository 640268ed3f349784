// The 10-gigabit MAC's offload engines from the hardware's side: the IPsec SA
// memories, the Wirelock registers, the receive filters that steer frames to
// queues, RSS, and the Trafsort flow table.
#include <algorithm>

#include "devices/ring/flow_hash.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Backs the host's view of the offload registers and uses the same values to choose receive
// queues. Most registers simply hold what is written; the SA index, Trafsort control and command,
// and wake-up status registers act on a write. SA and Trafsort commands work on neighbouring data
// registers, so the host must fill those before it writes a store command. For a received frame,
// FilterQueue tries the EtherType filters, then the tuple filters, then the Trafsort table, and -1
// means that none chose a queue.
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
// This base equals TSRT_CTRL, since the two blocks overlap. The holding run therefore starts 0x80
// further on, at 0x0EE80, right behind the run of 16 that begins at TSRT_DESTINATION_MASK.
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
// The run of 12 at kRxAddress covers all receive SA data: four address words, the SPI at 0x08E14,
// the IP index at 0x08E18 and the six key-table words up to 0x08E30.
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
    // Key bits set in both keys are gathered once in common and mixed into both results at the
    // end. Bit 1, for example, is only in the bucket key, bit 2 only in the signature key, and bit
    // 10 in both.
    const uint32_t common_key = kBucketKey & kSignatureKey;
    const uint32_t flow = __builtin_bswap32(input);
    uint32_t hi = __builtin_bswap32(common_word);
    // The swapped copy must be taken before the flow word is mixed into hi, because lo gets its
    // own mix inside the loop.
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
            // The left shift builds the signature directly in the upper half, where common << 16
            // meets it below; the final mask drops the stray low bits.
            signature ^= word << (16 - n);
        }
    };
    for (uint32_t n = 0; n < 16; ++n) {
        // Key bit 0 is meant to see lo without the flow word. With the present keys that bit is
        // clear in both, so step(0, lo, 0) adds nothing, and the order would matter only with a
        // key that sets it.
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
        // emplace leaves an offset that is already in the table alone, so a handler installed
        // earlier survives. The assignments after the loop do replace entries, as for the wake-up
        // status register, which is also in a run; they must stay behind it.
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
    // Ones written clear latched bits, unless the fault switch makes the register hold the written
    // value instead.
    values_[offset] = faults.wake_status_holds_writes ? value : values_[offset] & ~value;
}

// Adds the reasons for which this frame would wake the host, limited to the enabled filters. Bits
// from earlier frames stay until the host clears them.
void TengigabitDevice::LatchWakeUp(const ring::Frame& frame) {
    const uint32_t filters = Peek(kWakeUpFilters);
    if (filters == 0 || frame.size() < 14) return;
    // The station address is stored with its first byte in bits 7:0 of the low register and its
    // last two in bits 15:0 of the high one.
    const uint32_t low = Peek(0x05400);
    const uint32_t high = Peek(0x05404);
    const uint8_t station[6] = {static_cast<uint8_t>(low),       static_cast<uint8_t>(low >> 8),
                                static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
                                static_cast<uint8_t>(high),      static_cast<uint8_t>(high >> 8)};
    uint32_t status = 0;
    const bool broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return b == 0xFF; });
    // Broadcast is tested first because its address also has the multicast bit set; each frame
    // gets at most one of these three address marks.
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
    // A value with both command bits set equals neither constant and is handled as a read. Without
    // a command the index is only stored.
    const uint32_t command = value & (kWriteCommand | kReadCommand);
    values_[offset] = value;
    if (command == 0) return;
    // The value is already stored, so a stuck command keeps its command bit visible to a host that
    // polls for completion.
    if (faults.sa_command_stuck) return;
    // Bits 12:3 select one of 1024 entries. For example, 0x8000002C on the receive index stores
    // into SPI entry 5, and the register then reads 0x2C.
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
        // The receive table the index selects (bits 2:1): IP addresses,
        // SPIs or keys.
        constexpr uint32_t kRxTableMask = 6;
        constexpr uint32_t kRxAddressTable = 2;
        constexpr uint32_t kRxSpiTable = 4;
        constexpr uint32_t kRxKeyTable = 6;
        switch (value & kRxTableMask) {
            case kRxAddressTable:
                for (uint32_t w = 0; w < 4; ++w) {
                    uint32_t& cell = values_[kRxAddress + 4 * w];
                    // The address table is shorter than the index range: a read past its end gives
                    // zeros, and a store there is dropped.
                    if (entry >= IpsecTables::kAddresses) {
                        if (!store) cell = 0;
                    } else if (store) {
                        t.addresses[entry][w] = cell;
                    } else {
                        cell = t.addresses[entry][w];
                    }
                }
                break;
            case kRxSpiTable:
                if (store) {
                    t.spis[entry] = {values_[kRxSpi], values_[kRxIpIndex]};
                } else {
                    values_[kRxSpi] = t.spis[entry][0];
                    values_[kRxIpIndex] = t.spis[entry][1];
                }
                break;
            case kRxKeyTable:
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
    // Clearing the command bits tells the host that the transfer is done; the work is finished
    // within the write itself.
    values_[offset] = value & ~(kWriteCommand | kReadCommand);
}

// ---- Trafsort ----------------------------------------------------------------

void TengigabitDevice::WriteTrafsortControl(uint32_t offset, uint32_t value) {
    // Any write makes the table ready at once. Under the fault switch the bit stays clear, and
    // TrafsortQueue then skips the entries in this table.
    values_[offset] = faults.trafsort_never_ready ? value & ~kInitDone : value | kInitDone;
}

// The hash register names the entry, so it must be written before the command. Command 1 adds or
// replaces, 2 removes and 3 looks up; the clear bit acts first and also works without a command.
void TengigabitDevice::WriteTrafsortCommand(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    if ((value & kClearTable) != 0) trafsort.clear();
    const uint32_t command = value & 3;
    if (command == 0 || faults.trafsort_command_stuck) return;
    const uint32_t hash = values_[TSRT_HASH];
    auto found = std::find_if(trafsort.begin(), trafsort.end(),
                              [hash](const TrafsortEntry& entry) { return entry.hash == hash; });
    // The finished command reads back with its code cleared, and the valid bit is set again only
    // by a lookup that finds the hash.
    uint32_t done = value & ~3u & ~kFilterValid;
    if (command == 1) {
        TrafsortEntry entry;
        entry.hash = hash;
        // The whole command word is kept because matching later takes the flow type (bits 6:5),
        // the drop flag (bit 9) and the queue (bits 22:16) from it.
        entry.command = value;
        for (uint32_t i = 0; i < 7; ++i) entry.fields[i] = values_[TSRT_FIELDS + 4 * i];
        // Replacing in place keeps the entry's position, which counts because the field comparison
        // in TrafsortQueue takes the first match. It also keeps each hash unique.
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

// A tunnel match takes precedence. Otherwise bits 5:4 of the control register choose the mode: 0
// compares hashes, 3 compares fields, and the other two values match nothing.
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
        // The flow type sits in the second byte of the filter's first word. TCP gives 0x200, which
        // SignatureHash swaps to 0x00020000.
        const uint32_t hash = SignatureHash(FlowType(flow.protocol) << 8, common);
        for (const TrafsortEntry& entry : trafsort) {
            // The flow type is checked again because the hash alone can be the same for different
            // flows.
            if (entry.hash != hash || ((entry.command >> 5) & 3) != FlowType(flow.protocol)) continue;
            // Bit 9 sends the flow to the drop queue in control bits 14:8 instead of the entry's
            // own queue.
            if ((entry.command & (1u << 9)) != 0) return static_cast<int>((control >> 8) & 0x7F);
            return static_cast<int>((entry.command >> 16) & 0x7F);
        }
        return -1;
    }
    if ((control & 0x30) != 0x30) return -1;
    // A set mask bit means "ignore", so the inverted value marks the bits to compare. The address
    // masks are in wire order too: 0xFF000000 in the register leaves out the last octet.
    const uint32_t source_mask = ~Peek(TSRT_SOURCE_MASK);
    const uint32_t destination_mask = ~Peek(TSRT_DESTINATION_MASK);
    const uint32_t port_mask = ~Peek(TSRT_PORT_MASK);
    // With bit 22 the table holds tunnel entries (tengigabit_tunnel.cpp).
    if ((control & (1u << 22)) != 0) return -1;
    for (const TrafsortEntry& entry : trafsort) {
        const uint32_t type = (entry.command >> 5) & 3;  // 1 UDP, 2 TCP, 3 SCTP
        const uint8_t protocol = type == 1 ? 17 : type == 2 ? 6 : type == 3 ? 132 : 0;
        // Type 0 gives protocol 0, which accepts a frame of any protocol.
        if (protocol != 0 && flow.protocol != protocol) continue;
        // 0x0EE18/0x0EE1C hold the addresses as stored in memory (wire order).
        if (((WireWord(entry.fields[3]) ^ flow.source) & WireWord(source_mask)) != 0) continue;
        if (((WireWord(entry.fields[4]) ^ flow.destination) & WireWord(destination_mask)) != 0) continue;
        // Ports are compared whole or not at all: only an all-ones mask register turns the test
        // off, and SCTP entries skip it.
        if ((protocol == 6 || protocol == 17) && port_mask != 0) {
            // Unlike the addresses, the ports are plain numbers here, destination in the upper
            // half: source 1024 and destination 80 make 0x00500400.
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
    // The caller gets -1 when no filter applies. The mark is nonzero only when an EtherType filter
    // supplies the queue itself.
    const ring::FlowFields flow = ring::ParseFlow(frame);
    // The EtherType filters compare the type behind one 802.1Q tag.
    uint16_t ethertype = flow.ethertype;
    if (ethertype == 0x8100 && frame.size() >= 18) ethertype = static_cast<uint16_t>(frame[16] << 8 | frame[17]);
    for (uint32_t f = 0; f < kEtherTypeFilters; ++f) {
        const uint32_t filter = Peek(kEtherType + 4 * f);
        if ((filter & (1u << 31)) == 0 || (filter & 0xFFFF) != ethertype) continue;
        if ((filter & (1u << 27)) != 0) {
            // When the redirection gives no queue, the filter's own queue entry below is still
            // tried. A redirected frame carries no EtherType mark.
            const int fcoe = FcoeQueue(frame);
            if (fcoe >= 0) return fcoe;
        }
        const uint32_t queue = Peek(kEtherTypeQueue + 4 * f);
        if ((queue & (1u << 31)) != 0) {
            // The mark carries the filter's number from bit 4 up, so filter 3 reports 0x8030.
            if (!faults.ethertype_match_unreported) *ethertype_mark = kEtherTypeMatched | f << 4;
            return static_cast<int>((queue >> 16) & 0x7F);
        }
        // Only the first matching filter counts. If it has no queue enabled, the frame goes on to
        // the tuple filters.
        break;
    }
    if (!flow.ipv4) return TunnelTrafsortQueue(frame);
    // Every enabled filter that matches competes; the highest priority wins,
    // the lowest index among equals. Every received frame walks all the
    // filters, most of them off: their controls share one page of register
    // values, read in place.
    static_assert((kTupleControl & (RegisterValues::kPageBytes - 1)) + 4 * kTupleFilters <= RegisterValues::kPageBytes);
    // A null page is taken as no filter being enabled, and the walk is skipped. The assertion
    // above guarantees that all 128 controls can be indexed from this one pointer.
    const uint32_t* controls = values_.PageFrom(kTupleControl);
    int queue = -1;
    uint32_t best = 0;
    for (uint32_t i = 0; controls != nullptr && i < kTupleFilters; ++i) {
        const uint32_t control = controls[i];
        if ((control & (1u << 31)) == 0) continue;
        // From bit 0 up, a set bit skips the comparison of source address, destination address,
        // source port, destination port and protocol.
        const uint32_t skip = control >> 25;
        const uint32_t ports = Peek(kTuplePorts + 4 * i);
        static constexpr uint8_t kProtocols[4] = {6, 17, 132, 0};
        const uint8_t protocol = kProtocols[control & 3];
        if ((skip & 1) == 0 && WireWord(Peek(kTuple + 4 * i)) != flow.source) continue;
        if ((skip & 2) == 0 && WireWord(Peek(kTupleDestination + 4 * i)) != flow.destination) continue;
        // The source port is in the low half in wire order, so port 80 is stored as 0x5000. A
        // frame without ports fails unless the comparison is skipped.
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
        // The queue test lets a first match of priority 0 win although best starts at 0. The <=
        // keeps the earlier filter on a tie: priorities 2, 5, 5 select the second.
        if (queue >= 0 && priority <= best) continue;
        best = priority;
        queue = static_cast<int>((Peek(kTupleQueue + 4 * i) >> 21) & 0x7F);
    }
    if (queue >= 0) return queue;
    return TrafsortQueue(frame, flow);
}

}  // namespace sim::tengigabit
