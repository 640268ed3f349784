// The IEEE 1588 clock and its latches (timesync_clock.h).
#include "devices/timesync/timesync_clock.h"

namespace sim::timesync {

// Keeps a clock as a base time and the moment it was set, so nothing has to tick: Time works out
// the value on demand from the increment passed in. Set and Step move the base, while ReadLow and
// LatchBoth freeze both halves of one instant. StampLatch holds a single event time until it is
// read out.
uint64_t SystemClock::Time(uint64_t now, uint32_t increment) const {
    const uint64_t elapsed = now - since_ns_;
    if (rate == Rate::kCorrectedNanoseconds) {
        // elapsed x magnitude / 2^32 in 64 bits (no 128-bit type on 32-bit
        // x86): the high and low halves of `elapsed` multiplied apart.
        const uint64_t magnitude = increment & 0x7FFFFFFF;
        // With magnitude 0x40000000, a quarter, 8 ns elapsed give a delta of 2, so the clock
        // advances 10 or 6.
        const uint64_t delta = (elapsed >> 32) * magnitude + (((elapsed & 0xFFFFFFFFu) * magnitude) >> 32);
        return base_ + elapsed + ((increment & 0x80000000u) != 0 ? 0 - delta : delta);
    }
    const uint32_t period = increment >> 24;
    if (period == 0 || tick_ns == 0) return base_;
    // Dividing first counts whole periods only: increment 0x02000005 with 16 ns ticks gives 3
    // periods in 100 ns, adding 15.
    return base_ + elapsed / (tick_ns * period) * (increment & 0xFFFFFF);
}

void SystemClock::Set(uint64_t now, uint64_t time) {
    base_ = time;
    since_ns_ = now;
}

void SystemClock::Step(uint64_t now, uint32_t increment, uint64_t magnitude, bool subtract) {
    const uint64_t time = Time(now, increment);
    Set(now, subtract ? time - magnitude : time + magnitude);
}

uint32_t SystemClock::ReadLow(uint64_t now, uint32_t increment) {
    if (both_latched_) {
        both_latched_ = false;
        return latch_[0];
    }
    const uint64_t time = Time(now, increment);
    latch_[0] = static_cast<uint32_t>(time);
    latch_[1] = static_cast<uint32_t>(time >> 32);
    return latch_[0];
}

void SystemClock::LatchBoth(uint64_t now, uint32_t increment) {
    // Cleared first, or ReadLow would return the old latch instead of sampling the clock.
    both_latched_ = false;
    ReadLow(now, increment);
    both_latched_ = true;
}

void SystemClock::WriteHigh(uint64_t now, uint32_t value) {
    Set(now, static_cast<uint64_t>(value) << 32 | low_written_);
}

void StampLatch::Latch(uint64_t time) {
    if (held_) return;
    words_[0] = static_cast<uint32_t>(time);
    words_[1] = static_cast<uint32_t>(time >> 32);
    low_read_ = false;
    held_ = true;
}

uint32_t StampLatch::Read(bool low) {
    const uint32_t value = words_[low ? 0 : 1];
    if (low) {
        // A high read counts as the release only after a low read; on its own it leaves the stamp
        // held.
        low_read_ = true;
    } else if (low_read_) {
        // Released: the words keep the last stamp until the next one.
        low_read_ = false;
        held_ = false;
    }
    return value;
}

}  // namespace sim::timesync
