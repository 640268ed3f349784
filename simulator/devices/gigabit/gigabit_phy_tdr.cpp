// The cable-test (TDR) engines of the copper PHY kinds. Each engine starts
// on its own write, holds its busy bit for a fixed time of the virtual clock
// (for ever when the cable says the engine is stuck) and then reports the
// pairs of the cable record in its own encoding.
#include "devices/gigabit/gigabit_phy.h"

namespace sim::gigabit {

namespace {

using phy::PairState;

constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kM88Duration = 3500 * kMillisecond;    // past the 3 s wait, a few polls
constexpr uint64_t kPage5Duration = 4500 * kMillisecond;  // past the 4 s wait
constexpr uint64_t kPairDuration = 5 * kMillisecond;      // per-pair and standby engines
// Passed to phy::CableCount with the length in metres; the M88 and kPage5 words use this one, the
// kPage5Vemb words the next.
constexpr double kM88Offset = 28.751;
constexpr double kVembOffset = 8.751;

constexpr uint32_t kM88PagedPage = 7;
constexpr unsigned kM88PagedControl = 21;
constexpr unsigned kM88PagedStates = 20;
constexpr unsigned kM88PagedCounts = 16;
constexpr uint32_t kPage5 = 5;
constexpr unsigned kPage5Words = 16;  // 16-19; 16 also starts the engine
constexpr unsigned kPage5Control = 23;
// Bit 15 serves both ways: written to start the M88 and page-5 engines, read back as their busy
// mark.
constexpr uint16_t kStart = 0x8000;
constexpr uint16_t kPage5Valid = 0x4000;
constexpr uint16_t kM88PagedStart = 0x0400;
constexpr uint16_t kM88PagedBusy = 0x0800;
// Values of register 16 that choose what register 17 means. The distance index is the first of
// four consecutive ones, so 0xBA1D to 0xBA20 give pairs 0 to 3.
constexpr uint16_t kLsiIndexStart = 0xBA1B;
constexpr uint16_t kLsiIndexStates = 0xBA1C;
constexpr uint16_t kLsiIndexDistance = 0xBA1D;
constexpr uint16_t kStandbyRequest = 0x0004;  // register 18
constexpr uint16_t kStandby = 0x8000;         // register 26
constexpr uint16_t kFastEthernetMeasure = 0xA000;
// Both pulse addresses are (page << 5) | register: 0x00B9 is page 5 register 25, and 0x1FB6 is
// page 253 register 22.
constexpr uint32_t kPulseControl = 0x00B9;
constexpr uint32_t kPulseLinkState = 0x1FB6;
constexpr uint16_t kPulseLinkDropped = 0x7000;

// State bits 14:13 of the M88 and page-5 words.
uint16_t StateBits(PairState state) {
    // A mismatch shares the code of a short, so a reader of these words cannot tell the two apart.
    // The return after the switch covers a value outside the enumerators.
    switch (state) {
        case PairState::kGood: return 0;
        case PairState::kShort:
        case PairState::kMismatch: return 1u << 13;
        case PairState::kOpen: return 2u << 13;
        case PairState::kUnusable: return 3u << 13;
    }
    return 3u << 13;
}

// State nibble of the paged M88 and the indexed LSI engines.
uint16_t StateNibble(PairState state) {
    switch (state) {
        case PairState::kGood: return 1;
        case PairState::kOpen: return 2;
        case PairState::kShort: return 3;
        case PairState::kMismatch: return 4;
        case PairState::kUnusable: return 0;
    }
    return 0;
}

// Drops the fraction and keeps the low eight bits, so 25.9 gives 25 and 300.7 wraps to 44. The
// length must not be negative.
uint16_t Metres(double metres) { return static_cast<uint16_t>(static_cast<unsigned>(metres) & 0xFF); }

}  // namespace

// Starting again while a test runs moves the deadline and rewinds the sequential read-out. The
// started flag stays set after the deadline, which is how EngineRead knows there are results to
// show. Without a clock the time is taken as 0 here and in EngineBusy, so a timed engine then
// never finishes.
void CopperPhy::StartEngine(uint64_t duration_ns) {
    const uint64_t now = clock ? clock() : 0;
    engine_started_ = true;
    engine_done_at_ = now + duration_ns;
    engine_next_word_ = 0;
}

// The stuck flag is looked at on each call, so it also holds a test that was started before it was
// set. At exactly the deadline the engine is already idle.
bool CopperPhy::EngineBusy() const {
    if (!engine_started_) return false;
    if (cable.engine_stuck) return true;
    return (clock ? clock() : 0) < engine_done_at_;
}

// The result word of a pair in the kind's encoding.
uint16_t CopperPhy::EngineWord(unsigned pair) const {
    const phy::CablePair& p = cable.pairs[pair % 4];
    switch (Engine()) {
        case CableEngine::kM88:
        case CableEngine::kPage5:
            return static_cast<uint16_t>(StateBits(p.state) | phy::CableCount(p.metres, kM88Offset));
        case CableEngine::kM88Paged:
            return phy::CableCount(p.metres, kM88Offset);
        case CableEngine::kPage5Vemb:
            // A good pair reports no count at all. Of the others only an open sets bit 15; short,
            // mismatch and unusable differ from a good pair just by their count.
            if (p.state == PairState::kGood) return 0;
            return static_cast<uint16_t>((p.state == PairState::kOpen ? 0x8000 : 0) | phy::CableCount(p.metres, kVembOffset));
        case CableEngine::kAth: {
            // State in bits 9:8 and whole metres in 7:0, with the length left out for a good pair.
            // An open at 25.9 m gives 0x0200 | 25 = 0x0219.
            const uint16_t bits = p.state == PairState::kOpen                                    ? 0x0200
                                  : p.state == PairState::kShort || p.state == PairState::kMismatch ? 0x0100
                                  : p.state == PairState::kUnusable                              ? 0x0300
                                                                                                 : 0;
            return static_cast<uint16_t>(bits | (bits != 0 ? Metres(p.metres) : 0));
        }
        case CableEngine::kLsi: {
            // State in bits 15:14, metres in 9:2 and the pair number in 1:0. An open on pair 2 at
            // 25 m gives 0x8000 | 0x64 | 2 = 0x8066. Unlike the kAth word, a good pair keeps its
            // length.
            const uint16_t state = p.state == PairState::kOpen || p.state == PairState::kShort ? 2
                                   : p.state == PairState::kMismatch                           ? 1
                                   : p.state == PairState::kUnusable                           ? 3
                                                                                               : 0;
            return static_cast<uint16_t>((state << 14) | (Metres(p.metres) << 2) | (pair & 3));
        }
        case CableEngine::kLsiIndexed:
            // Length only; the states of this engine are read together through index 0xBA1C.
            return Metres(p.metres);
        case CableEngine::kFastEthernet:
        case CableEngine::kPulse:
        case CableEngine::kNone:
            break;
    }
    return 0;
}

// The M88 PHYs carry the paged form of their engine on page 7 as well.
CableEngine CopperPhy::Engine() const {
    // The answer depends on the selected page, while the started flag and deadline are shared. A
    // test started through register 28 on page 0 can therefore be read out on page 7.
    if (kind_->engine == CableEngine::kM88 && page_ == kM88PagedPage) return CableEngine::kM88Paged;
    return kind_->engine;
}

// Returns true only when the engine has taken the write. A start register written without its
// start bits is mostly left unclaimed, and nothing starts.
bool CopperPhy::EngineWrite(unsigned reg, uint16_t value) {
    switch (Engine()) {
        case CableEngine::kPulse:
            // The pulse fires on the write that sets bit 0 of 0x00B9; the
            // pair is in the bits above (10 + 32 * pair).
            if (((page_ << 5) | reg) == kPulseControl && (value & 1) != 0 && echo) {
                // Writing 107 (10 + 32 * 3, plus bit 0) fires on pair 3. The echo is delivered
                // within this call, with no busy time.
                echo(phy::PulseEcho(cable, (value >> 5) & 3));
            }
            // The write stays unclaimed even when it has fired a pulse.
            return false;
        case CableEngine::kM88:
            if (page_ != 0 || reg != 28 || (value & kStart) == 0) return false;
            StartEngine(kM88Duration);
            return true;
        case CableEngine::kM88Paged:
            if (page_ != kM88PagedPage || reg != kM88PagedControl) return false;
            // The busy bit is never stored, because EngineRead adds it from the engine's state; a
            // stored one would read as busy for ever.
            paged_[(page_ << 5) | reg] = static_cast<uint16_t>(value & ~kM88PagedBusy);
            if ((value & kM88PagedStart) != 0) StartEngine(kM88Duration);
            return true;
        case CableEngine::kPage5:
        case CableEngine::kPage5Vemb:
            if (page_ != kPage5 || (reg != kPage5Words && reg != kPage5Control) || (value & kStart) == 0) return false;
            StartEngine(kPage5Duration);
            return true;
        case CableEngine::kAth:
            if (page_ != 0 || reg != 22 || (value & 1) == 0) return false;
            // Kept so that reads return the written word with bit 0 replaced by the busy state.
            // Bits 9:8 name the pair: 0x0201 measures pair 2.
            registers_[22] = value;
            engine_pair_ = (value >> 8) & 3;
            StartEngine(kPairDuration);
            return true;
        case CableEngine::kLsiIndexed:
            // Bits 15 and 10 must both be set, and register 16 must already hold the start index,
            // so the index is written first.
            if (page_ != 0 || reg != 17 || (value & 0x8400) != 0x8400 || registers_[16] != kLsiIndexStart) return false;
            registers_[17] = static_cast<uint16_t>(value & ~0x8400);
            // Out of standby the engine has nothing to measure: every pair invalid.
            engine_pair_ = (registers_[18] & kStandbyRequest) != 0 ? 1 : 0;
            // For this engine engine_pair_ is a flag, not a pair number: 1 if standby was
            // requested at the start. Changing register 18 later does not alter the result.
            StartEngine(kPairDuration);
            return true;
        case CableEngine::kLsi:
            if (page_ != 0 || reg != 30 || (value & 0xC000) != 0xC000) return false;
            // Both start bits are stripped because a read reuses them: bit 15 for busy, bit 14 for
            // valid.
            registers_[30] = static_cast<uint16_t>(value & ~0xC000);
            StartEngine(kPairDuration);
            return true;
        case CableEngine::kFastEthernet:
            if (reg != 29) return false;
            registers_[29] = value;
            // This engine has no duration: the result is there at the next read, and writing any
            // other value ends the measurement. StartEngine and the stuck flag play no part.
            engine_started_ = value == kFastEthernetMeasure;
            return true;
        case CableEngine::kNone:
            break;
    }
    return false;
}

// False means the register is not the engine's at this moment. Reads are not all free of side
// effects: the pulse link state counts them and kLsi steps to its next word.
bool CopperPhy::EngineRead(uint32_t, unsigned reg, uint16_t* value) {
    const bool busy = EngineBusy();
    switch (Engine()) {
        case CableEngine::kPulse:
            if (((page_ << 5) | reg) != kPulseLinkState) return false;
            // Counted before the comparison: with link_drops_at_read at 3, two reads give 0 and
            // the third gives 0x7000.
            ++cable.link_state_reads;
            *value = cable.link_stays_up || cable.link_state_reads < cable.link_drops_at_read ? 0 : kPulseLinkDropped;
            return true;
        case CableEngine::kM88:
            // The page picks the pair, so page 2 shows pair 2. Before the first start the register
            // is not claimed.
            if (reg != 28 || !engine_started_ || page_ > 3) return false;
            *value = busy ? kStart : EngineWord(page_);
            return true;
        case CableEngine::kM88Paged: {
            if (page_ != kM88PagedPage) return false;
            if (reg == kM88PagedControl) {
                *value = static_cast<uint16_t>(PeekPage(page_, reg) | (busy ? kM88PagedBusy : 0));
                return true;
            }
            if (!engine_started_ || busy) return false;
            if (reg == kM88PagedStates) {
                uint16_t nibbles = 0;
                // Pair 0 sits in the lowest nibble: an open on pair 0 with the rest good reads
                // 0x1112.
                for (unsigned pair = 0; pair < 4; ++pair) nibbles |= StateNibble(cable.pairs[pair].state) << (4 * pair);
                *value = nibbles;
                return true;
            }
            if (reg < kM88PagedCounts || reg >= kM88PagedCounts + 4) return false;
            *value = EngineWord(reg - kM88PagedCounts);
            return true;
        }
        case CableEngine::kPage5:
        case CableEngine::kPage5Vemb:
            if (page_ != kPage5 || !engine_started_) return false;
            if (reg == kPage5Control) {
                *value = busy ? kStart : kPage5Valid;
                return true;
            }
            // Only register 16 shows busy among the words; 17 to 19 return theirs whether or not
            // the engine has finished.
            if (reg < kPage5Words || reg >= kPage5Words + 4) return false;
            *value = busy && reg == kPage5Words ? kStart : EngineWord(reg - kPage5Words);
            return true;
        case CableEngine::kAth:
            // Register 28 reads 0 both while busy and for a good pair, so bit 0 of register 22
            // tells when the result counts.
            if (page_ != 0 || !engine_started_ || (reg != 22 && reg != 28)) return false;
            if (reg == 22) {
                *value = static_cast<uint16_t>(busy ? registers_[22] | 1 : registers_[22] & ~1);
            } else {
                *value = busy ? 0 : EngineWord(engine_pair_);
            }
            return true;
        case CableEngine::kLsiIndexed:
        case CableEngine::kLsi:
            if (page_ != 0) return false;
            // Standby follows the request in register 18 at once, on top of the ordinary status
            // bits, and needs no started engine.
            if (reg == 26) {
                bool handled = false;
                const uint16_t status = StatusRegister(reg, &handled);
                *value = static_cast<uint16_t>(status | ((registers_[18] & kStandbyRequest) != 0 ? kStandby : 0));
                return true;
            }
            if (!engine_started_) return false;
            if (kind_->engine == CableEngine::kLsi) {
                if (reg == 30) {
                    *value = static_cast<uint16_t>(registers_[30] | (busy ? 0x8000 : 0x4000));
                    return true;
                }
                // Each read hands out one word, pair 0 first. After the fourth the register is
                // unclaimed until a new start rewinds it.
                if (reg != 31 || busy || engine_next_word_ >= 4) return false;
                *value = EngineWord(engine_next_word_++);
                return true;
            }
            if (reg != 17) return false;
            if (registers_[16] == kLsiIndexStart) {
                *value = static_cast<uint16_t>(registers_[17] | (busy ? 0x0800 : 0));
            } else if (registers_[16] == kLsiIndexStates) {
                uint16_t nibbles = 0;
                for (unsigned pair = 0; pair < 4; ++pair) {
                    // Without standby at the start each nibble is 0, the code of an unusable pair.
                    nibbles |= (engine_pair_ != 0 ? StateNibble(cable.pairs[pair].state) : 0) << (4 * pair);
                }
                *value = nibbles;
            } else if (registers_[16] >= kLsiIndexDistance && registers_[16] < kLsiIndexDistance + 4) {
                *value = EngineWord(registers_[16] - kLsiIndexDistance);
            } else {
                return false;
            }
            return true;
        case CableEngine::kFastEthernet: {
            if (reg != 29) return false;
            const int pair = cable.FirstFaultyPair();
            // A negative pair means no fault: a measurement then reads 0. When not measuring, the
            // last written value comes back.
            if (!engine_started_ || pair < 0) {
                *value = engine_started_ ? 0 : registers_[29];
                return true;
            }
            const phy::CablePair& p = cable.pairs[static_cast<size_t>(pair)];
            const uint16_t bits = p.state == PairState::kOpen       ? 0x0200
                                  : p.state == PairState::kShort    ? 0x0400
                                  : p.state == PairState::kUnusable ? 0x0600
                                                                    : 0;
            // One count is 0.8 m, rounded to the nearest: 40 m gives 50, so an open there reads
            // 0x0232.
            const unsigned count = static_cast<unsigned>(p.metres * 100.0 / 80.0 + 0.5);
            *value = static_cast<uint16_t>(bits | (bits != 0 ? (count & 0x1FF) : 0));
            return true;
        }
        case CableEngine::kNone:
            break;
    }
    return false;
}

}  // namespace sim::gigabit
