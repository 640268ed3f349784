// The gigabit MAC's IEEE 1588 unit, receive filters, RSS and security
// tables from the hardware's side.
#include <algorithm>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/ring/flow_hash.h"
#include "devices/ring/rss_hash.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t SDP_CONFIG = 0x003C;
constexpr uint32_t BCN_CONTROL = 0x35A4;
constexpr uint32_t WUC = 0x5800;
constexpr uint32_t WUFC = 0x5808;
constexpr uint32_t WUS = 0x5810;
constexpr uint32_t FTQF = 0x59E0;
constexpr uint32_t IMIR = 0x5A80;
constexpr uint32_t IMIREXT = 0x5AA0;
constexpr uint32_t RETA = 0x5C00;
constexpr uint32_t RSSRK = 0x5C80;
constexpr uint32_t ETQF = 0x5CB0;
constexpr uint32_t TIMESYNC_QUEUE = 0x5F50;
constexpr uint32_t BCN_ETHERTYPE = 0xB200;
constexpr uint32_t SYSTIML = 0xB600;
constexpr uint32_t SYSTIMH = 0xB604;
constexpr uint32_t TIMINCA = 0xB608;
constexpr uint32_t TIMADJL = 0xB60C;
constexpr uint32_t TIMADJH = 0xB610;
constexpr uint32_t TSYNCTXCTL = 0xB614;
constexpr uint32_t TXSTMPL = 0xB618;
constexpr uint32_t TXSTMPH = 0xB61C;
constexpr uint32_t TSYNCRXCTL = 0xB620;
constexpr uint32_t RXSTMPL = 0xB624;
constexpr uint32_t RXSTMPH = 0xB628;
constexpr uint32_t RXSATRH = 0xB630;
constexpr uint32_t ETQF_TIMESYNC = 0xB634;
constexpr uint32_t TSAUXC = 0xB640;
constexpr uint32_t TRGTTIML0 = 0xB644;
constexpr uint32_t TRGTTIMH0 = 0xB648;
constexpr uint32_t SYSTIMR = 0xB6F8;
constexpr uint32_t IPSRXIDX = 0xB400;
constexpr uint32_t IPSRXSALT = 0xB404;
constexpr uint32_t IPSRXCTL = 0xB408;
constexpr uint32_t IPSRXSPI = 0xB40C;
constexpr uint32_t IPSRXKEY = 0xB410;
constexpr uint32_t IPSRXIPADDR = 0xB420;
constexpr uint32_t IPSCTL = 0xB430;
constexpr uint32_t IPSTXIDX = 0xB450;
constexpr uint32_t IPSTXSALT = 0xB454;
constexpr uint32_t IPSTXKEY = 0xB460;

constexpr uint32_t kFilters = 8;
constexpr uint32_t kCaptureEnable = 1u << 4;
constexpr uint32_t kLatched = 1u << 0;
constexpr uint32_t kTargetArmed = 1u << 0;
// Bit 31 has two uses: in TSAUXC it opens the system time to writes on the later timer, and in the
// adjustment registers it is the flag handed to Step beside the magnitude.
constexpr uint32_t kRewriting = 1u << 31;
constexpr uint32_t kSdpPin0 = 1u << 18;
constexpr uint32_t kSaValid = 1u << 30;
constexpr uint32_t kSaBusy = 1u << 31;
constexpr uint32_t kSaControlBits = 0x1C;
constexpr uint32_t kReadCommand = 1u << 31;
constexpr uint64_t kSaBusyNs = 2'000;
constexpr uint32_t kMaximumSas = 256;
constexpr unsigned kTransmit = 0;
constexpr unsigned kReceive = 1;

// The Wirelock registers: transmit control, channel, SA, packet numbers and
// key; receive control, SA, packet number, key and channel.
constexpr uint32_t kWirelockRegisters[] = {0xB004, 0xB008, 0xB00C, 0xB010, 0xB018, 0xB01C, 0xB020, 0xB024,
                                           0xB028, 0xB02C, 0xB304, 0xB310, 0xB314, 0xB330, 0xB350, 0xB354,
                                           0xB358, 0xB35C, 0xB3D0, 0xB3E0};

// The caller must know that both bytes exist; SteerFrame checks for 14 bytes before it reads the
// EtherType at 12.
uint16_t Be16(const ring::Frame& frame, size_t at) {
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

}  // namespace

void GigabitDevice::AddOffloadRegisters(Table& table) {
    // emplace leaves a register that is already in the table as it is, whereas the assignment in
    // the second helper replaces it. WUC, for example, may have been entered by AddLinkRegisters
    // before.
    auto plain = [&](uint32_t offset, const char* name) { table.emplace(offset, Register{name, 0, nullptr, nullptr}); };
    auto with = [&](uint32_t offset, const char* name, uint32_t (GigabitDevice::*read)(uint32_t),
                    void (GigabitDevice::*write)(uint32_t, uint32_t)) {
        table[offset] = {name, 0, read, write};
    };
    plain(SDP_CONFIG, "TSSDP");
    with(SYSTIML, "SYSTIML", &GigabitDevice::ReadSystemTime, &GigabitDevice::WriteSystemTime);
    with(SYSTIMH, "SYSTIMH", &GigabitDevice::ReadSystemTime, &GigabitDevice::WriteSystemTime);
    with(SYSTIMR, "SYSTIMR", &GigabitDevice::ReadSystemTime, &GigabitDevice::WriteReadOnly);
    with(TIMINCA, "TIMINCA", nullptr, &GigabitDevice::WriteIncrement);
    with(TIMADJL, "TIMADJL", nullptr, &GigabitDevice::WriteAdjustment);
    with(TIMADJH, "TIMADJH", nullptr, &GigabitDevice::WriteAdjustment);
    for (uint32_t control : {TSYNCTXCTL, TSYNCRXCTL}) {
        with(control, "TSYNCCTL", &GigabitDevice::ReadTimestampControl, &GigabitDevice::WriteTimestampControl);
    }
    for (uint32_t stamp : {TXSTMPL, TXSTMPH, RXSTMPL, RXSTMPH}) {
        with(stamp, "STMP", &GigabitDevice::ReadTimestamp, &GigabitDevice::WriteReadOnly);
    }
    with(RXSATRH, "RXSATRH", nullptr, &GigabitDevice::WriteReadOnly);
    for (uint32_t offset : {ETQF_TIMESYNC, TSAUXC, TRGTTIML0, TRGTTIMH0, TIMESYNC_QUEUE, BCN_CONTROL, BCN_ETHERTYPE,
                            WUC, WUFC, IPSRXSALT, IPSRXSPI, IPSCTL}) {
        plain(offset, "OFFLOAD");
    }
    with(WUS, "WUS", nullptr, &GigabitDevice::WriteWakeUpStatus);
    for (uint32_t n = 0; n < kFilters; ++n) {
        plain(FTQF + 4 * n, "FTQF");
        plain(IMIR + 4 * n, "IMIR");
        plain(IMIREXT + 4 * n, "IMIREXT");
        plain(ETQF + 4 * n, "ETQF");
    }
    // The 32 words hold 128 one-byte entries, matching the seven hash bits RssQueue uses as its
    // index. The key behind them takes 40 bytes in ten words.
    for (uint32_t offset = RETA; offset < RSSRK; offset += 4) plain(offset, "RETA");
    for (uint32_t offset = RSSRK; offset < RSSRK + 40; offset += 4) plain(offset, "RSSRK");
    for (uint32_t i = 0; i < 4; ++i) {
        plain(IPSRXKEY + 4 * i, "IPSRXKEY");
        plain(IPSRXIPADDR + 4 * i, "IPSRXIPADDR");
        with(IPSTXKEY + 4 * i, "IPSTXKEY", &GigabitDevice::ReadTransmitSa, &GigabitDevice::WriteTransmitSa);
    }
    with(IPSRXIDX, "IPSRXIDX", nullptr, &GigabitDevice::WriteSaIndex);
    with(IPSRXCTL, "IPSRXCTL", &GigabitDevice::ReadSaControl, &GigabitDevice::WriteSaControl);
    plain(IPSTXIDX, "IPSTXIDX");
    with(IPSTXSALT, "IPSTXSALT", &GigabitDevice::ReadTransmitSa, &GigabitDevice::WriteTransmitSa);
    for (uint32_t offset : kWirelockRegisters) plain(offset, "WIRELOCK");
}

// ---- System timer ----------------------------------------------------------

uint64_t GigabitDevice::SystemTime() { return offload_.clock.Time(Now(), values_[TIMINCA]); }

// The pointer spares UpdateTimesync a lookup, and null stands for a part without the register. It
// must be found again if the storage behind values_ is ever replaced.
void GigabitDevice::FindTimesyncControl() {
    aux_control_ = HasRegister(TSAUXC) ? &values_[TSAUXC] : nullptr;
}

void GigabitDevice::UpdateTimesync() {
    if (aux_control_ == nullptr || (*aux_control_ & kTargetArmed) == 0) return;
    // The two halves make one 64-bit target: 1 in the high register and 0 in the low one mean
    // 0x100000000. Reaching it flips pin 0 in CTRL and disarms the target, so one arming gives one
    // edge however often this runs.
    const uint64_t target = static_cast<uint64_t>(values_[TRGTTIMH0]) << 32 | values_[TRGTTIML0];
    if (SystemTime() < target) return;
    values_[CTRL] ^= kSdpPin0;
    *aux_control_ &= ~kTargetArmed;
}

uint32_t GigabitDevice::ReadSystemTime(uint32_t offset) {
    timesync::SystemClock& clock = offload_.clock;
    // Reading SYSTIMR is a command that latches both halves, and its own value is 0. ReadHigh is
    // given no time, so it can answer only from what the clock holds; SYSTIML or SYSTIMR has to be
    // read before SYSTIMH.
    if (offset == SYSTIMR) {
        clock.LatchBoth(Now(), values_[TIMINCA]);
        return 0;
    }
    return offset == SYSTIML ? clock.ReadLow(Now(), values_[TIMINCA]) : clock.ReadHigh();
}

void GigabitDevice::WriteSystemTime(uint32_t offset, uint32_t value) {
    // The later timer drops writes to the system time unless TSAUXC has bit 31 set; the earlier
    // one takes them as they come.
    if (LaterTimer() && (values_[TSAUXC] & kRewriting) == 0) return;
    if (offset == SYSTIML) {
        offload_.clock.WriteLow(value);
        return;
    }
    offload_.clock.WriteHigh(Now(), value);
}

void GigabitDevice::WriteIncrement(uint32_t offset, uint32_t value) {
    // The clock settles the time passed so far at the old increment before the new one is stored.
    // In the other order, that past interval would be counted at the new rate.
    offload_.clock.Rebase(Now(), values_[TIMINCA]);
    values_[offset] = value;
}

void GigabitDevice::WriteAdjustment(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    // The later timer steps on the TIMADJL write, with a 30-bit magnitude. The earlier one steps
    // on the TIMADJH write and takes the low half from TIMADJL, which must be written first: 0x10
    // and then 0x80000001 step by 0x100000010 with the flag set.
    if (LaterTimer() && offset == TIMADJL) {
        offload_.clock.Step(Now(), values_[TIMINCA], value & 0x3FFFFFFF, (value & kRewriting) != 0);
    } else if (!LaterTimer() && offset == TIMADJH) {
        const uint64_t magnitude = static_cast<uint64_t>(value & 0x7FFFFFFF) << 32 | values_[TIMADJL];
        offload_.clock.Step(Now(), values_[TIMINCA], magnitude, (value & kRewriting) != 0);
    }
}

// ---- Timestamps ------------------------------------------------------------

uint32_t GigabitDevice::ReadTimestampControl(uint32_t offset) {
    const bool held = offload_.stamps[offset == TSYNCTXCTL ? kTransmit : kReceive].held();
    // The latched bit is not stored but comes from the stamp itself, so it cannot disagree with
    // what ReadTimestamp has to give. Writes keep the enable bit alone.
    return (values_[offset] & kCaptureEnable) | (held ? kLatched : 0);
}

void GigabitDevice::WriteTimestampControl(uint32_t offset, uint32_t value) {
    values_[offset] = value & kCaptureEnable;
}

void GigabitDevice::LatchTimestamp(unsigned which) {
    const uint32_t control = which == kTransmit ? TSYNCTXCTL : TSYNCRXCTL;
    // With capture disabled the frame passes unstamped. The transmit fault drops the stamp in the
    // same quiet way, so the host sees the latched bit stay clear.
    if ((values_[control] & kCaptureEnable) == 0) return;
    if (which == kTransmit && faults.transmit_stamps_lost) return;
    offload_.stamps[which].Latch(SystemTime());
}

bool GigabitDevice::AsksForTransmitStamp(const ring::TransmitPacket& packet) {
    constexpr uint32_t kKindMask = 0x20F00000;
    constexpr uint32_t kExtendedData = 0x20100000;
    constexpr uint32_t kExtendedStamp = 1u << 4;
    if (packet.timestamp) return true;
    // Bit 4 of the second word counts as a request only when the first word has bit 29 set and 1
    // in bits 20 to 23. A first word of 0x20300000 does not qualify, whatever the second word
    // says.
    return (packet.first_words[0] & kKindMask) == kExtendedData && (packet.first_words[1] & kExtendedStamp) != 0;
}

uint32_t GigabitDevice::ReadTimestamp(uint32_t offset) {
    const unsigned which = offset == TXSTMPL || offset == TXSTMPH ? kTransmit : kReceive;
    return offload_.stamps[which].Read(offset == TXSTMPL || offset == RXSTMPL);
}

// ---- Wake-up ---------------------------------------------------------------

void GigabitDevice::WriteWakeUpStatus(uint32_t offset, uint32_t value) { values_[offset] &= ~value; }

// ---- Receive steering ------------------------------------------------------

int GigabitDevice::SteerFrame(const ring::Frame& frame, uint32_t* rss_hash, uint32_t* rss_type) {
    *rss_hash = 0;
    *rss_type = 0;
    // A result of -1 means that no filter or hash chose a queue. A frame shorter than an Ethernet
    // header has no EtherType to look at.
    if (frame.size() < 14) return -1;
    // A tagged frame is filtered by the EtherType after its 802.1Q tag.
    const uint16_t outer = Be16(frame, 12);
    const uint16_t ethertype = outer == 0x8100 ? InnerEtherType(frame) : outer;
    matched_etype_filter_ = -1;
    int queue = -1;
    // The test against 0 keeps an unprogrammed register from matching a frame whose EtherType
    // field is 0.
    bool timestamp = (values_[ETQF_TIMESYNC] & 0xFFFF) == ethertype && values_[ETQF_TIMESYNC] != 0;
    for (uint32_t n = 0; n < kFilters; ++n) {
        const uint32_t filter = values_[ETQF + 4 * n];
        // Bit 31 enables a filter, bit 30 asks for a timestamp, and bit 26 makes the queue in bits
        // 16 to 19 count. A filter of 0xC40388F7 stamps PTP frames and sends them to queue 3.
        if ((filter & (1u << 31)) == 0 || (filter & 0xFFFF) != ethertype) continue;
        timestamp |= (filter & (1u << 30)) != 0;
        if ((filter & (1u << 26)) != 0) queue = static_cast<int>((filter >> 16) & 0xF);
        matched_etype_filter_ = static_cast<int>(n);
        // The first matching filter decides, even if it names no queue; later filters with the
        // same EtherType are not consulted.
        break;
    }
    if (timestamp) {
        LatchTimestamp(kReceive);
        // The PTP header follows the Ethernet header; its sequence
        // identifier is at byte 30, taken into the register as the bytes
        // stand on the wire, read low byte first (the diagnostics' frames
        // carry it so).
        if (frame.size() >= 14 + 32) values_[RXSATRH] = static_cast<uint32_t>(frame[44] | frame[45] << 8) << 16;
    }
    const ring::FlowFields flow = ring::ParseFlow(frame);
    // An EtherType queue wins over the five-tuple filters and RSS, and the frame then reports a
    // hash of 0. Its timestamp has been dealt with above, so this return loses nothing.
    if (queue >= 0) return queue;
    // IPv6 frames meet no five-tuple filter, only the RSS hash.
    if (!flow.ipv4) return flow.ethertype == 0x86DD ? RssQueue(frame, rss_hash, rss_type) : -1;

    const size_t l4 = flow.l4;
    const uint8_t protocol = flow.protocol;
    const bool ports = flow.ports;
    // Without ports the loop does not run at all, which keeps the port bytes from being read out
    // of a packet that has none.
    for (uint32_t n = 0; n < kFilters && ports; ++n) {
        if ((values_[IMIREXT + 4 * n] & (1u << 19)) == 0) continue;
        const uint32_t first = values_[FTQF + 4 * n];
        // The destination port is compared as its bytes load low byte first, so a filter for port
        // 319 (0x013F) must hold 0x3F01 in IMIR.
        const uint16_t wire_port = static_cast<uint16_t>(frame[l4 + 2] | frame[l4 + 3] << 8);
        if ((values_[IMIR + 4 * n] & 0xFFFF) != wire_port) continue;
        // The protocol is compared only if bit 8 is set. An FTQF of 0x00020111 therefore takes
        // UDP, protocol 17, to queue 2, and with bit 8 clear the port alone would decide.
        if ((first & (1u << 8)) != 0 && (first & 0xFF) != protocol) continue;
        return static_cast<int>((first >> 16) & 0xF);
    }

    return RssQueue(frame, rss_hash, rss_type);
}

int GigabitDevice::RssQueue(const ring::Frame& frame, uint32_t* rss_hash, uint32_t* rss_type) {
    // RSS runs when the low three bits of MRQC are 2. Otherwise, and under the fault, the frame
    // gets no queue and its hash outputs stay at the zeros SteerFrame set.
    if ((values_[MRQC] & 7) != 2 || faults.rss_frames_unhashed) return -1;
    ring::RssFields fields;
    // Plain IPv4 hashing has no enable bit here, while the other three kinds follow their bits in
    // MRQC.
    fields.ipv4 = true;
    fields.tcp_ipv4 = (values_[MRQC] & (1u << 16)) != 0;
    fields.ipv6 = (values_[MRQC] & (1u << 20)) != 0;
    fields.tcp_ipv6 = (values_[MRQC] & (1u << 21)) != 0;
    uint8_t key[ring::kRssKeyBytes];
    for (uint32_t i = 0; i < ring::kRssKeyBytes; ++i) {
        // Key bytes lie low byte first in their registers: byte 5 comes from bits 8 to 15 of the
        // word at RSSRK + 4.
        key[i] = static_cast<uint8_t>(values_[RSSRK + (i & ~3u)] >> (8 * (i & 3)));
    }
    uint32_t hash = 0;
    const ring::RssType type = ring::HashFrame(frame, fields, key, &hash);
    if (type == ring::kRssNone) return -1;
    *rss_hash = hash;
    *rss_type = type;
    // The low seven hash bits choose one of 128 entries, four to a word. A hash ending in 0x86
    // gives entry 6, which is bits 16 to 19 of the word at RETA + 4.
    const uint32_t entry = hash & 0x7F;
    return static_cast<int>((values_[RETA + (entry & ~3u)] >> (8 * (entry & 3))) & 0xF);
}

// ---- IPsec -----------------------------------------------------------------

void GigabitDevice::WriteSaIndex(uint32_t offset, uint32_t value) {
    values_[offset] = value & ~kReadCommand;
    if ((value & kReadCommand) == 0) return;
    // A read command loads the entry and leaves the register at 0.
    values_[offset] = 0;
    const uint32_t index = value & 0xFF;
    // Valid is dropped first and put back only if the entry exists, so after a read command the
    // host can tell an empty index by the clear bit in IPSRXCTL.
    uint32_t control = values_[IPSRXCTL] & ~kSaValid;
    if (index < offload_.receive_sas.size()) {
        const ReceiveSa& sa = offload_.receive_sas[index];
        values_[IPSRXSALT] = sa.parameter;
        values_[IPSRXSPI] = sa.spi;
        for (uint32_t i = 0; i < 4; ++i) {
            values_[IPSRXKEY + 4 * i] = sa.key[i];
            values_[IPSRXIPADDR + 4 * i] = sa.address[i];
        }
        control = (control & ~kSaControlBits) | sa.control | kSaValid;
        // The selection is what a later delete acts on: WriteSaControl removes this entry when the
        // host then clears the valid bit.
        offload_.selected_sa = static_cast<int>(index);
    } else {
        offload_.selected_sa = -1;
    }
    values_[IPSRXCTL] = control;
}

uint32_t GigabitDevice::ReadSaControl(uint32_t offset) {
    const bool busy = Now() < offload_.sa_busy_until_ns;
    // The number of entries is reported from bit 8 upwards, so three entries read as 0x300. The
    // busy bit comes from the clock and needs no event to end it.
    return (values_[offset] & (kSaControlBits | kSaValid)) |
           static_cast<uint32_t>(offload_.receive_sas.size()) << 8 | (busy ? kSaBusy : 0);
}

void GigabitDevice::WriteSaControl(uint32_t offset, uint32_t value) {
    std::vector<ReceiveSa>& table = offload_.receive_sas;
    // The old valid bit has to be taken before the register is overwritten, since a delete is
    // recognised by valid going from set to clear with an entry selected.
    const bool was_valid = (values_[offset] & kSaValid) != 0;
    values_[offset] = value & (kSaControlBits | kSaValid);
    if ((value & kSaValid) != 0) {
        // A full table refuses the entry without turning busy, so the unchanged count is how the
        // host can notice.
        if (table.size() >= kMaximumSas) return;
        ReceiveSa sa = {};
        sa.parameter = values_[IPSRXSALT];
        sa.spi = values_[IPSRXSPI];
        for (uint32_t i = 0; i < 4; ++i) {
            sa.key[i] = values_[IPSRXKEY + 4 * i];
            sa.address[i] = values_[IPSRXIPADDR + 4 * i];
        }
        sa.control = value & kSaControlBits;
        table.push_back(sa);
        // The new entry is not selected, so clearing valid right after an add deletes nothing; a
        // read command through IPSRXIDX must come first.
        offload_.selected_sa = -1;
    } else if (was_valid && offload_.selected_sa >= 0 && static_cast<size_t>(offload_.selected_sa) < table.size()) {
        // Entries behind the erased one move down: after removing index 2 of five, the former 3 is
        // found at 2. Indexes the host noted earlier have to be looked up again.
        table.erase(table.begin() + offload_.selected_sa);
        offload_.selected_sa = -1;
    } else {
        return;
    }
    // Only a real add or delete gets here and keeps the unit busy for two microseconds of
    // simulated time.
    offload_.sa_busy_until_ns = Now() + kSaBusyNs;
}

uint32_t GigabitDevice::ReadTransmitSa(uint32_t offset) {
    // IPSTXIDX must be written before the salt and key are accessed. Its low eight bits can name
    // 256 entries, and the table has to hold that many.
    const auto& entry = offload_.transmit_sas[values_[IPSTXIDX] & 0xFF];
    // Word 0 of an entry is the salt and words 1 to 4 are the key, so offset 0xB468 reads word 3.
    return offset == IPSTXSALT ? entry[0] : entry[1 + (offset - IPSTXKEY) / 4];
}

void GigabitDevice::WriteTransmitSa(uint32_t offset, uint32_t value) {
    auto& entry = offload_.transmit_sas[values_[IPSTXIDX] & 0xFF];
    // The word takes effect at once, in the same layout as ReadTransmitSa, so a salt or key
    // register reads back what was written for that index.
    entry[offset == IPSTXSALT ? 0 : 1 + (offset - IPSTXKEY) / 4] = value;
}

}  // namespace sim::gigabit
