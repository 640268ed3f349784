// The 40-gigabit MAC's IEEE 1588 unit: the system time, its increment and
// adjustment, and the transmit and receive stamp latches.
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

namespace timesync_registers {
constexpr uint32_t kIncrementLow = 0x1E4040;
constexpr uint32_t kIncrementHigh = 0x1E4060;  // bits 0-5
constexpr uint32_t kIncrementHighBits = 0x3F;
constexpr uint32_t kTimeLow = 0x1E4100;
constexpr uint32_t kTimeHigh = 0x1E4120;
constexpr uint32_t kTxStampLow = 0x1E41C0;
constexpr uint32_t kTxStampHigh = 0x1E41E0;
constexpr uint32_t kTxControl = 0x1E4200;  // bit 31 stamping on
constexpr uint32_t kTxStatus = 0x1E4220;   // bit 4 a stamp is held
constexpr uint32_t kTxHeld = 1u << 4;
constexpr uint32_t kAdjust = 0x1E4280;     // bits 0-30 amount, bit 31 backwards
constexpr uint32_t kRxControl = 0x85020;   // bit 31 stamping on
constexpr uint32_t kRxStampHigh = 0x85040; // + 32 n
constexpr uint32_t kRxStampLow = 0x850C0;  // + 32 n
constexpr uint32_t kRxStatus = 0x85140;    // bit n: stamp n is held
constexpr uint32_t kStampingOn = 1u << 31;
constexpr unsigned kRxLatches = 4;

// (a x b) / 2^32 without a 128-bit type (the 32-bit build has none).
uint64_t MulShift32(uint64_t a, uint64_t b) {
    const uint64_t a_high = a >> 32, a_low = a & 0xFFFFFFFFu;
    const uint64_t b_high = b >> 32, b_low = b & 0xFFFFFFFFu;
    return (a_high * b_high << 32) + a_high * b_low + a_low * b_high + (a_low * b_low >> 32);
}

// The rx stamp n whose low or high word lies at `offset`, if any.
bool RxStamp(uint32_t offset, uint32_t base, unsigned* n) {
    if (offset < base || (offset - base) % 32 != 0 || (offset - base) / 32 >= kRxLatches) return false;
    *n = (offset - base) / 32;
    return true;
}
}  // namespace timesync_registers

uint64_t FortygigabitDevice::Increment() {
    namespace r = timesync_registers;
    return uint64_t(values_[r::kIncrementHigh] & r::kIncrementHighBits) << 32 | values_[r::kIncrementLow];
}

// Ticks of 3.2 ns since the last change, each adding the increment.
uint64_t FortygigabitDevice::SystemTime() {
    const uint64_t ticks = (Now() - time_since_ns_) * 5 / 16;
    return time_base_ + timesync_registers::MulShift32(ticks, Increment());
}

void FortygigabitDevice::SetSystemTime(uint64_t time) {
    time_base_ = time;
    time_since_ns_ = Now();
}

bool FortygigabitDevice::StampTransmit() {
    namespace r = timesync_registers;
    if ((values_[r::kTxControl] & r::kStampingOn) == 0 || tx_stamp_.held()) return false;
    tx_stamp_.Latch(SystemTime());
    return true;
}

bool FortygigabitDevice::StampReceive(unsigned n) {
    namespace r = timesync_registers;
    if (n >= r::kRxLatches || (values_[r::kRxControl] & r::kStampingOn) == 0 || rx_stamps_[n].held()) return false;
    rx_stamps_[n].Latch(SystemTime());
    return true;
}

bool FortygigabitDevice::TimesyncRead(uint32_t offset, uint32_t* value) {
    namespace r = timesync_registers;
    unsigned n = 0;
    if (offset == r::kTimeLow) {
        const uint64_t time = SystemTime();
        time_high_held_ = static_cast<uint32_t>(time >> 32);
        *value = static_cast<uint32_t>(time);
    } else if (offset == r::kTimeHigh) {
        *value = time_high_held_;
    } else if (offset == r::kTxStatus) {
        *value = tx_stamp_.held() ? r::kTxHeld : 0;
    } else if (offset == r::kTxStampLow || offset == r::kTxStampHigh) {
        *value = tx_stamp_.Read(offset == r::kTxStampLow);
    } else if (offset == r::kRxStatus) {
        *value = 0;
        for (unsigned i = 0; i < r::kRxLatches; ++i) *value |= rx_stamps_[i].held() ? 1u << i : 0u;
    } else if (r::RxStamp(offset, r::kRxStampLow, &n)) {
        *value = rx_stamps_[n].Read(true);
    } else if (r::RxStamp(offset, r::kRxStampHigh, &n)) {
        *value = rx_stamps_[n].Read(false);
    } else {
        return false;
    }
    return true;
}

bool FortygigabitDevice::TimesyncWrite(uint32_t offset, uint32_t value) {
    namespace r = timesync_registers;
    unsigned n = 0;
    if (offset == r::kIncrementLow || offset == r::kIncrementHigh) {
        SetSystemTime(SystemTime());  // the time so far ran at the old increment
        values_[offset] = offset == r::kIncrementHigh ? value & r::kIncrementHighBits : value;
    } else if (offset == r::kTimeLow) {
        time_low_written_ = value;  // waits for the high word
    } else if (offset == r::kTimeHigh) {
        SetSystemTime(uint64_t(value) << 32 | time_low_written_);
    } else if (offset == r::kAdjust) {
        const uint64_t amount = value & 0x7FFFFFFFu;
        SetSystemTime((value & 0x80000000u) != 0 ? SystemTime() - amount : SystemTime() + amount);
    } else if (offset == r::kTxStatus || offset == r::kRxStatus || offset == r::kTxStampLow ||
               offset == r::kTxStampHigh || r::RxStamp(offset, r::kRxStampLow, &n) ||
               r::RxStamp(offset, r::kRxStampHigh, &n)) {
        // Read-only: the latches change only by frames and by their reads.
    } else {
        return false;
    }
    return true;
}

}  // namespace sim::fortygigabit
