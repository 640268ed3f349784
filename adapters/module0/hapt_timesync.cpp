// IEEE 1588 time synchronisation of the gigabit parts that have it: the
// system timer and its increment, the transmit and receive timestamp latches
// (released by reading their low word and then their high word), time and
// clock-rate adjustment, the target-time event that keeps the SDP clock
// output running, and the switch that the offload mode turns on and off.
#include <cstring>
#include <initializer_list>

#include "hapt_i.h"
#include "hapt_offload.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

using hapt::kFeatureTrace;

using hapt::CTRL;
constexpr uint32_t SDP_CONFIG = 0x003C;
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
constexpr uint32_t ETQF0 = 0x5CB0;
constexpr uint32_t TIMESYNC_QUEUE = 0x5F50;

// Bit 0 of both the transmit and the receive control register. The armed bit below is also bit 0,
// but of TSAUXC.
constexpr uint32_t kLatched = 1u << 0;
constexpr uint32_t kTimestampEnable = 1u << 4;
constexpr uint32_t kTargetArmed = 1u << 0;
constexpr uint32_t kRewriting = 1u << 31;
constexpr uint32_t kSdpPin0 = 1u << 18;
constexpr uint32_t kSdpClockOutput = 0x100;
// Marks a negative value in sign-and-magnitude form, both in the time adjustment registers and in
// the later timer's TIMINCA.
constexpr uint32_t kSubtract = 1u << 31;
// Sits just above the 24 bits of the increment, so the two can be combined with an OR.
constexpr uint32_t kOlderPeriodOne = 0x01000000;
// The smallest increment the timer takes: period 1, increment 1.
constexpr uint32_t kSmallestIncrement = 0x01000001;
constexpr uint32_t kTimestampFilter = 0xC40088F7;
constexpr uint32_t kTimestampQueue = 0x100;
constexpr uint32_t kTimestampEtherType = 0x88F7;
// The same EtherType as above with bit 24 added.
constexpr uint32_t kTimestampEtherTypeQueued = 0x010088F7;

// The largest adjustment the Q401 class applies through its adjustment
// register; anything larger rewrites the system time.
constexpr uint64_t kQ401LargestAdjustment = 999'999'900;
// 30 bits hold values up to 1073741823, so the largest adjustment of 999999900 passes through this
// mask unchanged.
constexpr uint32_t kQ401AdjustmentBits = 0x3FFFFFFF;

// Missing transmit timestamps tolerated in a row on a SerDes Q316.
constexpr uint32_t kToleratedMisses = 100;
constexpr uint32_t kSerdesMedia = 3;

// One count for the whole program, not one per adapter: the check is run by
// one test at a time.
uint32_t Global_MissingTxTimestamps = 0;

using hapt::Read;
using hapt::Write;

// The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

// Copies the bytes with the low word first, so the caller's pointer need not be aligned for 64
// bits. On a little-endian host the result equals Join(low, high).
void Store(uint64_t* out, uint32_t low, uint32_t high) {
    const uint32_t words[2] = {low, high};
    std::memcpy(out, words, sizeof(words));
}

// Separates two register layouts: the older timer keeps a period and an increment in TIMINCA, the
// later one a signed correction.
bool LaterTimer(uint32_t code) { return code > VEK_MAC_HAPT_Q316_VF; }

// A latched timestamp: its words when the latch holds one, zeros and "No
// timestamp found" when not. Reading the low word and then the high word
// releases the latch.
VEK_STATUS TakeTimestamp(VEK_ADAPTER_HANDLE handle, uint32_t control, uint32_t low_register, uint64_t* out) {
    // Without a latched stamp the timestamp registers are not read at all. With a null out the
    // reads still take place, which is how the two clear functions release a latch.
    if ((Read(handle, control) & kLatched) == 0) {
        if (out != nullptr) Store(out, 0, 0);
        return VEK_NO_TIMESTAMP_FOUND;
    }
    const uint32_t low = Read(handle, low_register);
    // Relies on each high register lying 4 bytes above its low one, as TXSTMPH and RXSTMPH do.
    const uint32_t high = Read(handle, low_register + 4);
    if (out != nullptr) Store(out, low, high);
    return VEK_SUCCESS;
}

// The older timer counts the caller's period against a default of
// {16, 2}; the later one against {1, 2}. Both in the scaled units the
// time-sync diagnostics use.
constexpr VEK_SCALED_VALUE kOlderDefaultPeriod = {16, 2};
constexpr VEK_SCALED_VALUE kLaterDefaultPeriod = {1, 2};

VEK_STATUS SetUpTimer(VEK_ADAPTER_HANDLE handle, const VEK_SCALED_VALUE& period) {
    const uint32_t low = static_cast<uint32_t>(period.Mantissa);
    const uint32_t high = static_cast<uint32_t>(period.Mantissa >> 32);
    // A negative exponent travels through the unsigned parameter and is turned back by Period: -1
    // goes out as 0xFFFFFFFF and comes back as -1.
    const uint32_t exponent = static_cast<uint32_t>(period.Exponent);
    return LaterTimer(handle->MacType) ? _VekQ320TimesyncSetupSystemTimer(handle, low, high, exponent)
                                       : _VekHaptTimesyncSetupSystemTimer(handle, low, high, exponent);
}

VEK_SCALED_VALUE Period(uint32_t low, uint32_t high, uint32_t exponent) {
    return {Join(low, high), static_cast<int32_t>(exponent)};
}

}  // namespace

extern "C" {

// The fields not set here are 0, which means queued timestamps, no SDP output and no SDP delay.
// From Q320 up the period equals kLaterDefaultPeriod.
VEK_STATUS _VekHaptSetDefaultTimesyncSettings(VEK_ADAPTER_HANDLE handle) {
    VEK_TIMESYNC_SETTINGS settings = {};
    settings.SystemTimerPeriod.Mantissa = 1;
    settings.SystemTimerPeriod.Exponent = handle->MacType >= VEK_MAC_HAPT_Q320 ? 2 : 0;
    return VekSetTimesyncSettings(handle, &settings);
}

// Defaults are stored even when the call switches the feature off. Enabling sets timestamping, the
// timer, the SDP output and the packet filter from the settings in the handle, in that order. The
// result of the timer setup is not passed on.
VEK_STATUS _VekHaptEnableTimesync(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN enable) {
    const uint32_t code = handle->MacType;
    if (!VekHaptHasTimesync(code)) return VEK_FEATURE_NOT_SUPPORTED;
    if (defaults) _VekHaptSetDefaultTimesyncSettings(handle);
    if (!enable) {
        // Switching off clears just the enable bit and keeps the others, while switching on below
        // writes the whole register.
        Write(handle, TSYNCTXCTL, Read(handle, TSYNCTXCTL) & ~kTimestampEnable);
        Write(handle, TSYNCRXCTL, Read(handle, TSYNCRXCTL) & ~kTimestampEnable);
        Read(handle, RXSTMPH);
        Read(handle, TXSTMPH);
        return VEK_SUCCESS;
    }
    Write(handle, TSYNCTXCTL, kTimestampEnable);
    Write(handle, TSYNCRXCTL, kTimestampEnable);
    // A reference into the handle, taken after the defaults were applied, so it sees them.
    const VEK_TIMESYNC_SETTINGS& settings = handle->TimesyncSettings;
    SetUpTimer(handle, settings.SystemTimerPeriod);
    if (code == VEK_MAC_HAPT_Q316 || LaterTimer(code)) _VekHaptConfigureTimesyncSdp(handle, settings.SdpEnable);
    const bool queued = settings.Mode == 0;
    // These parts take the filter and the queue in two registers; the others get both in the one
    // EtherType register, with bit 24 standing for queued.
    if (code == VEK_MAC_HAPT_Q316 || LaterTimer(code)) {
        Write(handle, ETQF0, kTimestampFilter);
        Write(handle, TIMESYNC_QUEUE, queued ? kTimestampQueue : 0);
    } else {
        const uint32_t value = queued ? kTimestampEtherTypeQueued : kTimestampEtherType;
        Write(handle, ETQF_TIMESYNC, value);
        if (code == VEK_MAC_HAPT_Q314) Write(handle, ETQF_TIMESYNC, value);
    }
    // Read for the effect on the device; the values are dropped. Do not remove the reads as
    // unused.
    for (uint32_t offset : {RXSTMPH, TXSTMPH, RXSATRH, TSYNCTXCTL, TSYNCRXCTL, TSYNCRXCTL}) Read(handle, offset);
    return VEK_SUCCESS;
}

// Sets the output up with a target time of 0 but arms nothing; _VekHaptUpdateTargetTimeClock does
// the arming later.
VEK_STATUS _VekHaptConfigureTimesyncSdp(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    Write(handle, SDP_CONFIG, enable ? kSdpClockOutput : 0);
    Write(handle, TRGTTIML0, 0);
    Write(handle, TRGTTIMH0, 0);
    // Clears the bit that _VekHaptWriteSystemTime holds while it changes the time. The other bits,
    // the armed bit among them, stay as they were.
    Write(handle, TSAUXC, Read(handle, TSAUXC) & ~kRewriting);
    return VEK_SUCCESS;
}

// The 64-bit time goes in as two separate writes, so bit 31 of TSAUXC is set around them. Writing
// back the value read at the start then restores all the bits of that register.
VEK_STATUS _VekHaptWriteSystemTime(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high) {
    const uint32_t aux = Read(handle, TSAUXC);
    Write(handle, TSAUXC, aux | kRewriting);
    Write(handle, SYSTIML, low);
    Write(handle, SYSTIMH, high);
    Write(handle, TSAUXC, aux);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time) {
    if (time == nullptr) return 1;
    // The value is dropped; on the later timers this read has to come before the two halves are
    // read.
    if (LaterTimer(handle->MacType)) Read(handle, SYSTIMR);
    // Read in a statement of its own because C++ does not fix the order in which arguments are
    // evaluated: with both reads inside the call, the high word could be read first.
    const uint32_t low = Read(handle, SYSTIML);
    Store(time, low, Read(handle, SYSTIMH));
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp) {
    if (timestamp == nullptr) return 1;
    return TakeTimestamp(handle, TSYNCTXCTL, TXSTMPL, timestamp);
}

VEK_STATUS _VekHaptTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp) {
    if (timestamp == nullptr) return 1;
    return TakeTimestamp(handle, TSYNCRXCTL, RXSTMPL, timestamp);
}

// When no timestamp is latched this returns VEK_NO_TIMESTAMP_FOUND, which here only means that
// there was nothing to clear.
VEK_STATUS _VekHaptTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle) {
    return TakeTimestamp(handle, TSYNCTXCTL, TXSTMPL, nullptr);
}

VEK_STATUS _VekHaptTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle) {
    return TakeTimestamp(handle, TSYNCRXCTL, RXSTMPL, nullptr);
}

// Takes the upper 16 bits, so 0x1234ABCD gives 0x1234. The latch is not checked, so the caller has
// to know that a packet was stamped.
VEK_STATUS _VekHaptTimesyncGetRxSequenceId(VEK_ADAPTER_HANDLE handle, uint16_t* sequence_id) {
    if (sequence_id == nullptr) return 1;
    *sequence_id = static_cast<uint16_t>(Read(handle, RXSATRH) >> 16);
    return VEK_SUCCESS;
}

// Converts two's complement to sign and magnitude. For -5 the words 0xFFFFFFFB and 0xFFFFFFFF
// become 5 in TIMADJL and 0x80000000 in TIMADJH; for +5 they are 5 and 0.
VEK_STATUS _VekHaptTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high) {
    const int64_t adjustment = static_cast<int64_t>(Join(low, high));
    // Negated as an unsigned number because negating the smallest int64_t would overflow.
    const uint64_t magnitude =
        adjustment < 0 ? 0 - static_cast<uint64_t>(adjustment) : static_cast<uint64_t>(adjustment);
    Write(handle, TIMADJL, static_cast<uint32_t>(magnitude));
    const uint32_t upper = static_cast<uint32_t>(magnitude >> 32) & ~kSubtract;
    Write(handle, TIMADJH, adjustment < 0 ? upper | kSubtract : upper);
    return VEK_SUCCESS;
}

// Up to the largest adjustment, sign and magnitude go into one register. Anything larger is added
// to the current time, which is then rewritten.
VEK_STATUS _VekQ401TimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high) {
    const uint64_t raw = Join(low, high);
    const bool negative = static_cast<int64_t>(raw) < 0;
    const uint64_t magnitude = negative ? 0 - raw : raw;
    if (magnitude <= kQ401LargestAdjustment) {
        uint32_t value = static_cast<uint32_t>(magnitude) & kQ401AdjustmentBits;
        if (negative) value |= kSubtract;
        // Only an adjustment of 0 gets here, and it needs no write.
        if (!negative && value == 0) return VEK_SUCCESS;
        Write(handle, TIMADJL, value);
        return VEK_SUCCESS;
    }
    uint64_t now = 0;
    VekTimesyncGetSystemTime(handle, &now);
    // Adds the raw value, not the magnitude. The sum wraps modulo 2^64, so a negative adjustment
    // moves the time back.
    const uint64_t time = now + raw;
    return _VekHaptWriteSystemTime(handle, static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32));
}

// Changes the increment in proportion to error over interval. With an increment of 1000000 and an
// error of 100 in 1000000, delta is 100 and the new increment 1000100. It starts from the value in
// the register, so repeated calls build on each other.
VEK_STATUS _VekHaptTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high) {
    const uint64_t interval = Join(interval_low, interval_high);
    if (interval == 0) return VEK_SUCCESS;
    const int64_t error = static_cast<int64_t>(Join(error_low, error_high));
    const uint64_t magnitude = error < 0 ? 0 - static_cast<uint64_t>(error) : static_cast<uint64_t>(error);
    // Drops the period in the top byte and keeps the 24-bit increment.
    const int64_t increment = Read(handle, TIMINCA) & 0xFFFFFF;
    // Multiplies before dividing, because error / interval alone would usually be cut to 0.
    const int64_t delta = static_cast<int32_t>(static_cast<uint32_t>(magnitude * increment / interval));
    const int64_t corrected = error < 0 ? increment - delta : increment + delta;
    // Period 1 with the largest 24-bit increment, kept when the corrected value needs more than 24
    // bits.
    uint32_t value = 0x01FFFFFF;
    if (corrected <= 0) {
        // An increment of 0 would stop the clock and a negative one cannot be expressed, so the
        // smallest is used.
        value = kSmallestIncrement;
    } else if (corrected < kOlderPeriodOne) {
        value = static_cast<uint32_t>(corrected) | kOlderPeriodOne;
    }
    Write(handle, TIMINCA, value);
    return VEK_SUCCESS;
}

// Here TIMINCA holds a signed correction with its sign in bit 31. An interval of 0 returns 1,
// whereas the older variant reports success for it.
VEK_STATUS _VekQ320TimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high) {
    const int64_t interval = static_cast<int64_t>(Join(interval_low, interval_high));
    if (interval == 0) return 1;
    const uint32_t increment = Read(handle, TIMINCA);
    // Sign and magnitude to a signed number: 0x80000010 becomes -16.
    int64_t current = increment & 0x7FFFFFFF;
    if ((increment & kSubtract) != 0) current = -current;
    // Only the low 29 bits of the error survive the shift.
    const int64_t scaled = static_cast<int64_t>(Join(error_low, error_high) << 35);
    // An error of 1 over an interval of 1000000000 gives 2^35 / 1000000000 = 34. An interval of -1
    // is handled apart, since dividing the smallest int64_t by -1 overflows.
    const int64_t quotient = interval == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(scaled)) : scaled / interval;
    // Adds to the correction already in force instead of replacing it.
    const int64_t corrected = current + static_cast<int32_t>(static_cast<uint32_t>(quotient));
    // Back to sign and magnitude: -34 is written as 0x80000022.
    const uint32_t value = corrected < 0 ? static_cast<uint32_t>(-corrected) | kSubtract
                                         : static_cast<uint32_t>(corrected) & 0x7FFFFFFF;
    return VekWriteMacRegister32(handle, TIMINCA, value);
}

// The increment is the default period divided by the requested one. Aligned mantissas of 16 and 4
// give 4, written as 0x01000004; a remainder is dropped.
VEK_STATUS _VekHaptTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent) {
    VEK_SCALED_VALUE requested = Period(mantissa_low, mantissa_high, exponent);
    VEK_SCALED_VALUE fallback = kOlderDefaultPeriod;
    VekAlignScaledValues(&fallback, &requested);
    // A request longer than the default would give an increment of 0, and a request of 0 would
    // divide by zero; both take the other branch.
    if (fallback.Mantissa >= requested.Mantissa && requested.Mantissa != 0) {
        Write(handle, TIMINCA, static_cast<uint32_t>(fallback.Mantissa / requested.Mantissa) | kOlderPeriodOne);
    } else {
        // A period the timer cannot make: it runs at its default instead.
        VekSetTimesyncSystemTimerPeriod(handle, fallback);
        // Increment 1 stands for the default period, which has just been stored, so the settings
        // and the register agree.
        Write(handle, TIMINCA, kSmallestIncrement);
    }
    return VEK_SUCCESS;
}

// This timer has one period only. Any other request is replaced in the settings by the nominal
// one, and writing 0 removes an earlier clock-rate correction.
VEK_STATUS _VekQ320TimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, uint32_t mantissa_low, uint32_t mantissa_high,
                                            uint32_t exponent) {
    VEK_SCALED_VALUE requested = Period(mantissa_low, mantissa_high, exponent);
    VEK_SCALED_VALUE nominal = kLaterDefaultPeriod;
    VekAlignScaledValues(&nominal, &requested);
    if (nominal.Mantissa != requested.Mantissa) VekSetTimesyncSystemTimerPeriod(handle, nominal);
    Write(handle, TIMINCA, 0);
    return VEK_SUCCESS;
}

// The SDP clock toggles its pin at every multiple of the SDP delay; a target
// is armed only at a multiple whose parity matches the pin's level, so the
// output keeps its phase.
VEK_STATUS _VekHaptUpdateTargetTimeClock(VEK_ADAPTER_HANDLE handle) {
    const uint64_t delay = handle->TimesyncSettings.SdpDelay;
    // Also guards the division by the delay below.
    if (delay == 0) return 1;
    const uint32_t aux = Read(handle, TSAUXC);
    uint64_t now = 0;
    VekTimesyncGetSystemTime(handle, &now);
    if ((aux & kTargetArmed) != 0) {
        const uint32_t target_low = Read(handle, TRGTTIML0);
        const uint64_t target = Join(target_low, Read(handle, TRGTTIMH0));
        VekMaskedDebugPrint(kFeatureTrace, "SystemTime   %08X'%08X\n", static_cast<uint32_t>(now >> 32),
                            static_cast<uint32_t>(now));
        VekMaskedDebugPrint(kFeatureTrace, "TargetTime   %08X'%08X\n", static_cast<uint32_t>(target >> 32),
                            static_cast<uint32_t>(target));
        // An armed target no more than one delay ahead is left to fire. One that has passed, or
        // lies further off because the system time was changed, is set anew. Checking target >=
        // now first keeps the subtraction from wrapping.
        if (target >= now && target - now <= delay) return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kFeatureTrace, "Reset\n");
    // Gives the next multiple strictly after now: with a delay of 1000, a time of 4300 gives index
    // 5 and target 5000, and a time of exactly 5000 gives index 6.
    const uint64_t index = now / delay + 1;
    const uint64_t target = index * delay;
    const bool pin = (Read(handle, CTRL) & kSdpPin0) != 0;
    // An odd index needs the pin high and an even one needs it low. On a mismatch nothing is armed
    // and success is returned; a later call can arm a following multiple.
    if (((index & 1) != 0) != pin) return VEK_SUCCESS;
    Write(handle, TRGTTIML0, static_cast<uint32_t>(target));
    Write(handle, TRGTTIMH0, static_cast<uint32_t>(target >> 32));
    // Armed only after both halves of the target are written, so the timer never compares against
    // half a target.
    Write(handle, TSAUXC, aux | kTargetArmed);
    return VEK_SUCCESS;
}

// Needs a latched, non-zero receive timestamp and normally a transmit one as well. The shared
// count follows the current run of tolerated misses; a missing receive stamp, a failure that is
// not tolerated or a latched transmit stamp sets it back to 0.
VEK_STATUS _VekHaptCheckValidTimeStamp(VEK_ADAPTER_HANDLE handle) {
    uint32_t& missing = Global_MissingTxTimestamps;
    const uint32_t receive = Read(handle, TSYNCRXCTL);
    if ((receive & kLatched) == 0) {
        VekMaskedDebugPrint(kFeatureTrace, "Valid Bit not set for Rx 0x%X\n", receive);
        missing = 0;
        return VEK_REGISTER_TEST_FAILED;
    }
    VekMaskedDebugPrint(kFeatureTrace, "TSYNCRXCTL set to Rx 0x%X\n", receive);
    const uint32_t transmit = Read(handle, TSYNCTXCTL);
    bool tolerated = false;
    if ((transmit & kLatched) == 0) {
        VekMaskedDebugPrint(kFeatureTrace, "Valid Bit not set for Tx %d\n", static_cast<int>(transmit));
        // A SerDes Q316 often drops a transmit timestamp; a run of such
        // misses is tolerated up to a limit.
        if (VekGetMediaType(handle) != kSerdesMedia || handle->MacType != VEK_MAC_HAPT_Q316) {
            missing = 0;
            return VEK_REGISTER_TEST_FAILED;
        }
        ++missing;
        tolerated = true;
    }
    VEK_STATUS result = VEK_SUCCESS;
    const uint32_t rx_high = Read(handle, RXSTMPH);
    const uint32_t rx_low = Read(handle, RXSTMPL);
    // Two zero words count as a failure even though the valid bit was set.
    if (rx_high == 0 && rx_low == 0) {
        VekMaskedDebugPrint(kFeatureTrace, "Timestamp is 0 for Rx %d %d\n", 0, 0);
        result = VEK_REGISTER_TEST_FAILED;
    } else {
        const uint32_t tx_high = Read(handle, TXSTMPH);
        const uint32_t tx_low = Read(handle, TXSTMPL);
        if (tx_high == 0 && tx_low == 0) {
            VekMaskedDebugPrint(kFeatureTrace, "Timestamp is 0 for Tx %d %d\n", 0, 0);
            // The 99th miss in a row still passes and the 100th fails. The count is not cleared
            // here, so further misses go on failing until the run ends.
            if (tolerated) return missing < kToleratedMisses ? VEK_SUCCESS : VEK_REGISTER_TEST_FAILED;
            missing = 0;
            return VEK_REGISTER_TEST_FAILED;
        }
    }
    // Returns result and not plain success, so a tolerated transmit miss does not hide a zero
    // receive timestamp.
    if (tolerated) return missing < kToleratedMisses ? result : VEK_REGISTER_TEST_FAILED;
    missing = 0;
    return result;
}

}  // extern "C"
