// The clock and the latches of a MAC's IEEE 1588 unit, from the hardware's
// side, for every model that has one (the gigabit and 10-gigabit MACs).
#pragma once

#include <cstdint>

namespace sim::timesync {

// How the increment register drives the clock.
enum class Rate {
    // Adds the increment's bits 23:0 every (bits 31:24) ticks; stands still
    // with a period of 0.
    kPeriodTicks,
    // One unit a nanosecond, corrected by the increment's sign (bit 31) and
    // magnitude (bits 30:0) in units of 2^-32 ns a nanosecond.
    kCorrectedNanoseconds,
};

class SystemClock {
public:
    Rate rate = Rate::kPeriodTicks;
    uint64_t tick_ns = 16;

    // The time at virtual time `now` under `increment`.
    uint64_t Time(uint64_t now, uint32_t increment) const;
    void Set(uint64_t now, uint64_t time);
    // Carries the time over to a new increment: call before it takes effect.
    void Rebase(uint64_t now, uint32_t increment) { Set(now, Time(now, increment)); }
    // Moves the time by a signed amount (magnitude and direction).
    void Step(uint64_t now, uint32_t increment, uint64_t magnitude, bool subtract);

    // Reading: the low word latches the high word; LatchBoth takes both at
    // once (the residue read), and the low word then answers the latch.
    uint32_t ReadLow(uint64_t now, uint32_t increment);
    uint32_t ReadHigh() const { return latch_[1]; }
    void LatchBoth(uint64_t now, uint32_t increment);
    // Writing: the low word waits for the high word.
    void WriteLow(uint32_t value) { low_written_ = value; }
    void WriteHigh(uint64_t now, uint32_t value);

private:
    uint64_t base_ = 0;      // the time at since_ns_
    uint64_t since_ns_ = 0;
    uint32_t latch_[2] = {0, 0};
    bool both_latched_ = false;
    uint32_t low_written_ = 0;
};

class StampLatch {
public:
    bool held() const { return held_; }
    // Keeps `time` unless a stamp is already held.
    void Latch(uint64_t time);
    // One word of the stamp; the high word after the low word releases it
    // (the words still read the released stamp until the next one).
    uint32_t Read(bool low);

private:
    uint32_t words_[2] = {0, 0};
    bool held_ = false;
    bool low_read_ = false;
};

}  // namespace sim::timesync
