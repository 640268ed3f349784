// The 10-gigabit MAC's IEEE 1588 unit from the hardware's side, on the shared
// clock and stamp latches (devices/timesync). The Q351 has none: its
// registers read 0 and keep nothing.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Maps the time, adjustment and stamp registers onto clock_ and the two latches in stamps_. The
// clock stores no increment, so calls that compute the time are given Now() and
// RunningIncrement(), and a write that changes the increment has to rebase the clock before it is
// stored. The two Latch methods copy SystemTime() into a stamp, which ReadStamp hands out a word
// at a time.
constexpr uint32_t TSYNCRXCTL = 0x05188;
constexpr uint32_t RXSTMPH = 0x051A4;
constexpr uint32_t RXSATRH = 0x051A8;
constexpr uint32_t RXSTMPL = 0x051E8;
constexpr uint32_t ETQS = 0x05120;
constexpr uint32_t ETQF = 0x05128;
constexpr uint32_t TSYNCTXCTL = 0x08C00;
constexpr uint32_t TXSTMPL = 0x08C04;
constexpr uint32_t TXSTMPH = 0x08C08;
constexpr uint32_t SYSTIML = 0x08C0C;
constexpr uint32_t SYSTIMH = 0x08C10;
constexpr uint32_t TIMINCA = 0x08C14;
constexpr uint32_t TIMADJL = 0x08C18;
constexpr uint32_t TIMADJH = 0x08C1C;
constexpr uint32_t TSAUXC = 0x08C20;

constexpr uint32_t kFilters = 8;
constexpr uint32_t kFilterEnable = 1u << 31;
constexpr uint32_t kFilter1588 = 1u << 30;
constexpr uint32_t kCaptureEnable = 1u << 4;
constexpr uint32_t kHeld = 1u << 0;
constexpr uint32_t kSign = 1u << 31;
constexpr uint32_t kRewriting = 1u << 31;
constexpr unsigned kTransmit = 0;
constexpr unsigned kReceive = 1;

// On these maps one TIMADJL write carries the whole adjustment, sign included; on the others
// TIMADJH completes it.
bool LaterAdjustment(RegisterMap map) {
    return map == RegisterMap::kQ503 || map == RegisterMap::kQ503EmX || map == RegisterMap::kQ503EmA;
}

}  // namespace

void TengigabitDevice::AddTimesyncRegisters(Table& table) {
    auto with = [&](uint32_t offset, const char* name, uint32_t (TengigabitDevice::*read)(uint32_t),
                    void (TengigabitDevice::*write)(uint32_t, uint32_t)) { table[offset] = {name, read, write}; };
    with(SYSTIML, "SYSTIML", &TengigabitDevice::ReadSystemTime, &TengigabitDevice::WriteSystemTime);
    with(SYSTIMH, "SYSTIMH", &TengigabitDevice::ReadSystemTime, &TengigabitDevice::WriteSystemTime);
    with(TIMINCA, "TIMINCA", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteIncrement);
    with(TIMADJL, "TIMADJL", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteAdjustment);
    with(TIMADJH, "TIMADJH", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteAdjustment);
    with(TSAUXC, "TSAUXC", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteAuxControl);
    for (uint32_t control : {TSYNCTXCTL, TSYNCRXCTL}) {
        with(control, "TSYNCCTL", &TengigabitDevice::ReadStampControl, &TengigabitDevice::WriteStampControl);
    }
    for (uint32_t stamp : {TXSTMPL, TXSTMPH, RXSTMPL, RXSTMPH}) {
        with(stamp, "STMP", &TengigabitDevice::ReadStamp, &TengigabitDevice::WriteReadOnly);
    }
    with(RXSATRH, "RXSATRH", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteReadOnly);
    with(ETQS, "ETQS", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain);
    for (uint32_t n = 0; n < kFilters; ++n) {
        with(ETQF + 4 * n, "ETQF", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain);
    }
}

// The increment the clock runs at: none while the time is being rewritten.
uint32_t TengigabitDevice::RunningIncrement() const {
    // An increment of 0 also means a period of 0, so under Rate::kPeriodTicks the clock stands
    // still.
    return (Peek(TSAUXC) & kRewriting) != 0 ? 0 : Peek(TIMINCA);
}

uint64_t TengigabitDevice::SystemTime() const { return clock_.Time(Now(), RunningIncrement()); }

uint32_t TengigabitDevice::ReadSystemTime(uint32_t offset) {
    if (config_.q351) return 0;
    // The low word has to be read first: it samples the clock and latches the high half, and
    // SYSTIMH returns that latch, so both halves belong to one instant.
    return offset == SYSTIML ? clock_.ReadLow(Now(), RunningIncrement()) : clock_.ReadHigh();
}

void TengigabitDevice::WriteSystemTime(uint32_t offset, uint32_t value) {
    if (config_.q351) return;
    // The low half is only parked. The time changes when SYSTIMH is written, which joins it to the
    // last low half.
    if (offset == SYSTIML) {
        clock_.WriteLow(value);
        return;
    }
    clock_.WriteHigh(Now(), value);
}

void TengigabitDevice::WriteIncrement(uint32_t offset, uint32_t value) {
    if (config_.q351) return;
    // Fixes the time reached under the old increment. Storing the new value first would apply its
    // rate to the span that has already passed.
    clock_.Rebase(Now(), RunningIncrement());
    values_[offset] = value;
}

void TengigabitDevice::WriteAuxControl(uint32_t offset, uint32_t value) {
    if (config_.q351) return;
    // Bit 31 changes the running increment, so the span before the write is settled under the old
    // setting before the flag is stored.
    clock_.Rebase(Now(), RunningIncrement());
    values_[offset] = value;
}

void TengigabitDevice::WriteAdjustment(uint32_t offset, uint32_t value) {
    if (config_.q351) return;
    values_[offset] = value;
    if (LaterAdjustment(config_.map)) {
        // Bits 29:0 are the magnitude and bit 31 the direction: 0x80000064 takes the clock back by
        // 100. A TIMADJH write is stored here but moves nothing.
        if (offset == TIMADJL) clock_.Step(Now(), RunningIncrement(), value & 0x3FFFFFFF, (value & kSign) != 0);
        return;
    }
    // The step happens on the TIMADJH write, so TIMADJL must already hold its half. With TIMADJL
    // at 100, writing 0x80000000 subtracts 100.
    if (offset != TIMADJH) return;
    const uint64_t magnitude = static_cast<uint64_t>(value & ~kSign) << 32 | Peek(TIMADJL);
    clock_.Step(Now(), RunningIncrement(), magnitude, (value & kSign) != 0);
}

uint32_t TengigabitDevice::ReadStampControl(uint32_t offset) {
    if (config_.q351) return 0;
    const bool held = stamps_[offset == TSYNCTXCTL ? kTransmit : kReceive].held();
    // The held bit comes from the latch and not from values_, so it drops once the stamp has been
    // read out.
    return (Peek(offset) & kCaptureEnable) | (held ? kHeld : 0);
}

void TengigabitDevice::WriteStampControl(uint32_t offset, uint32_t value) {
    if (config_.q351) return;
    values_[offset] = value & kCaptureEnable;
}

uint32_t TengigabitDevice::ReadStamp(uint32_t offset) {
    if (config_.q351) return 0;
    const unsigned which = offset == TXSTMPL || offset == TXSTMPH ? kTransmit : kReceive;
    // Passes true for the low words. Reading low and then high releases the latch for the next
    // frame.
    return stamps_[which].Read(offset == TXSTMPL || offset == RXSTMPL);
}

void TengigabitDevice::LatchTransmitStamp() {
    if (config_.q351 || (Peek(TSYNCTXCTL) & kCaptureEnable) == 0) return;
    stamps_[kTransmit].Latch(SystemTime());
}

void TengigabitDevice::LatchReceiveStamp(const ring::Frame& frame) {
    // The EtherType is in bytes 12 and 13, so a frame shorter than 14 bytes cannot be matched.
    if (config_.q351 || (Peek(TSYNCRXCTL) & kCaptureEnable) == 0 || frame.size() < 14) return;
    const uint32_t ethertype = static_cast<uint32_t>(frame[12] << 8 | frame[13]);
    for (uint32_t n = 0; n < kFilters; ++n) {
        const uint32_t filter = Peek(ETQF + 4 * n);
        if ((filter & kFilterEnable) == 0 || (filter & 0xFFFF) != ethertype) continue;
        // The first enabled filter with this EtherType decides alone; without its 1588 flag the
        // frame gets no stamp, whatever later filters say.
        if ((filter & kFilter1588) == 0) return;
        // Leaving here keeps RXSATRH in step with the held stamp; a later frame must not replace
        // its sequence identifier.
        if (stamps_[kReceive].held()) return;
        stamps_[kReceive].Latch(SystemTime());
        // The PTP header follows the Ethernet header; its sequence
        // identifier is at byte 30.
        if (frame.size() >= 14 + 32) values_[RXSATRH] = static_cast<uint32_t>(frame[44] << 8 | frame[45]) << 16;
        return;
    }
}

}  // namespace sim::tengigabit
