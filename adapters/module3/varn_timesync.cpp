// IEEE 1588 time synchronisation of the 10-gigabit MACs from the Q352 on: the
// system time, the transmit and receive stamp latches (released by reading
// their low word and then their high word), time adjustment, clock-rate
// correction and the system timer's increment.
#include <cstring>
#include <initializer_list>

#include "shared/varn_osdep.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kTimesyncTrace = 0x100000;

constexpr uint32_t ETQF_PTP = 0x05128;
constexpr uint32_t ETQS_PTP = 0x05120;
constexpr uint32_t TSYNCRXCTL = 0x05188;
constexpr uint32_t RXSTMPH = 0x051A4;
constexpr uint32_t RXSATRH = 0x051A8;
constexpr uint32_t RXSTMPL = 0x051E8;
constexpr uint32_t TSYNCTXCTL = 0x08C00;
constexpr uint32_t TXSTMPL = 0x08C04;
constexpr uint32_t TXSTMPH = 0x08C08;
constexpr uint32_t SYSTIML = 0x08C0C;
constexpr uint32_t SYSTIMH = 0x08C10;
constexpr uint32_t TIMINCA = 0x08C14;
constexpr uint32_t TIMADJL = 0x08C18;
constexpr uint32_t TIMADJH = 0x08C1C;
constexpr uint32_t TSAUXC = 0x08C20;

// Bit 0 has the same meaning in TSYNCRXCTL and TSYNCTXCTL, which is why TakeStamp can serve both
// directions with one test.
constexpr uint32_t kHeld = 1u << 0;
// Bit 4 switches stamping on in either control register; the receive and transmit sides are
// enabled separately but with the same mask.
constexpr uint32_t kStampEnable = 1u << 4;
constexpr uint32_t kPtpFilter = 0xC00088F7;  // enabled, 1588, EtherType 0x88F7
constexpr uint32_t kPtpQueue = 0x100;
// Adjustments go to the hardware as a magnitude and a sign bit, not in two's complement. Up to the
// Q502 the sign sits in TIMADJH, on later MACs in TIMADJL.
constexpr uint32_t kSubtract = 1u << 31;
// Bit 31 of TSAUXC. _VekVarnWriteSystemTime holds it set while it replaces the two halves of the
// time.
constexpr uint32_t kRewriting = 1u << 31;
constexpr uint32_t kPeriodOne = 0x01000000;
// The smallest increment the timer takes: period 1, increment 1.
constexpr uint32_t kSmallestIncrement = 0x01000001;
// TIMINCA holds the increment in its low 24 bits and the period above them, so an increment beyond
// 0xFFFFFF would spill into the period.
constexpr uint32_t kIncrementBits = 0xFFFFFF;
// Magnitudes up to 134,217,727 go through TIMADJL on MACs after the Q502; anything larger is
// applied by rewriting the system time.
constexpr uint64_t kLargestLaterAdjustment = 0x7FFFFFF;
constexpr uint32_t kLaterAdjustmentBits = 0x3FFFFFFF;
// The timer's own period, 16 ns in the scaled units of the time-sync
// settings.
constexpr VEK_SCALED_VALUE kBasePeriod = {16, 2};

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined. Low
// 1 and high 2 give 0x200000001.
uint64_t Join(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

// Lays the low word first in memory, so on a little-endian host the result equals Join(low, high).
void Store(uint64_t* out, uint32_t low, uint32_t high) {
    const uint32_t words[2] = {low, high};
    std::memcpy(out, words, sizeof(words));
}

// Negates in unsigned arithmetic, so even the most negative value has a defined result: -5 gives 5
// and INT64_MIN gives 0x8000000000000000.
uint64_t Magnitude(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// A latched stamp: its words when the control register says one is held,
// zeros and "No timestamp found" when not.
VEK_STATUS TakeStamp(VEK_ADAPTER_HANDLE handle, uint32_t control, uint32_t low_register, uint32_t high_register,
                     uint64_t* out) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // With nothing held, neither stamp register is read, and a caller that passed a buffer gets
    // zeros rather than its old contents.
    if ((varn_read_reg(hw, control) & kHeld) == 0) {
        if (out != nullptr) Store(out, 0, 0);
        return VEK_VARN_NO_TIMESTAMP_FOUND;
    }
    const uint32_t low = varn_read_reg(hw, low_register);
    const uint32_t high = varn_read_reg(hw, high_register);
    // A null `out` means discard: the two reads above have already released the latch, which is
    // what the Clear functions want.
    if (out != nullptr) Store(out, low, high);
    return VEK_SUCCESS;
}

// Frees both latches: a latch lets go only when its low word is read and
// then its high word, so reading the high words alone would keep a stale
// stamp and block the next frame's.
void ReleaseStamps(varn_hw* hw) {
    // The values are thrown away because the reads themselves do the work. The list order matters,
    // as each low word must come before its own high word. Unlike TakeStamp, this reads whether or
    // not a stamp is held.
    for (uint32_t offset : {RXSTMPL, RXSTMPH, TXSTMPL, TXSTMPH}) (void)varn_read_reg(hw, offset);
}

}  // namespace

extern "C" {

// Starts from zeroed settings, so Mode is 0 and the PTP queue value gets written when time sync is
// turned on. The MAC type is read straight from the handle, which must therefore be valid already.
VEK_STATUS _VekVarnSetDefaultTimesyncSettings(VEK_ADAPTER_HANDLE handle) {
    VEK_TIMESYNC_SETTINGS settings = {};
    settings.SystemTimerPeriod.Mantissa = 1;
    const bool q503 = handle->MacType >= VEK_MAC_VARN_Q503 && handle->MacType <= VEK_MAC_VARN_Q503EM_A;
    settings.SystemTimerPeriod.Exponent = q503 ? 2 : 0;
    return VekSetTimesyncSettings(handle, &settings);
}

// Turns stamping on or off. Defaults have to be loaded first, because the timer's period and the
// queue mode are taken from handle->TimesyncSettings further down.
VEK_STATUS _VekVarnConfigureTimesync(VEK_ADAPTER_HANDLE handle, BOOLEAN defaults, BOOLEAN on) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->MacType == VEK_MAC_VARN_Q351) return VEK_FEATURE_NOT_SUPPORTED;
    if (defaults) (void)_VekVarnSetDefaultTimesyncSettings(handle);
    const bool later = handle->MacType > VEK_MAC_VARN_Q502;
    if (!on) {
        // Only the enable bit is cleared here and the other control bits survive, whereas turning
        // on writes the whole register with the enable bit alone.
        varn_write_reg(hw, TSYNCTXCTL, varn_read_reg(hw, TSYNCTXCTL) & ~kStampEnable);
        varn_write_reg(hw, TSYNCRXCTL, varn_read_reg(hw, TSYNCRXCTL) & ~kStampEnable);
        // Stamps are released after stamping is disabled, so one captured earlier does not stay in
        // its latch until the next time it is enabled.
        ReleaseStamps(hw);
        if (later) varn_write_reg(hw, TSAUXC, varn_read_reg(hw, TSAUXC) | kRewriting);
        return VEK_SUCCESS;
    }
    varn_write_reg(hw, TSYNCTXCTL, kStampEnable);
    varn_write_reg(hw, TSYNCRXCTL, kStampEnable);
    (void)_VekVarnTimesyncSetupSystemTimer(handle, handle->TimesyncSettings.SystemTimerPeriod);
    // TSAUXC is touched only on MACs after the Q502. The bit set by the off path is cleared once
    // the increment has been written.
    if (later) varn_write_reg(hw, TSAUXC, varn_read_reg(hw, TSAUXC) & ~kRewriting);
    varn_write_reg(hw, ETQF_PTP, kPtpFilter);
    varn_write_reg(hw, ETQS_PTP, handle->TimesyncSettings.Mode == 0 ? kPtpQueue : 0);
    // Comes last so that stamping starts with both latches empty; a leftover stamp would otherwise
    // be reported for the wrong frame.
    ReleaseStamps(hw);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnTimesyncGetSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t* time) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (time == nullptr) return 1;
    // The low word is read in its own statement because C++ does not fix the order in which
    // arguments are evaluated; with both reads inside the call the high word could be read first.
    const uint32_t low = varn_read_reg(hw, SYSTIML);
    Store(time, low, varn_read_reg(hw, SYSTIMH));
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnTimesyncGetTxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp) {
    // Null is refused here because TakeStamp would take it as a request to discard, losing the
    // stamp and still returning success.
    if (timestamp == nullptr) return 1;
    return TakeStamp(handle, TSYNCTXCTL, TXSTMPL, TXSTMPH, timestamp);
}

VEK_STATUS _VekVarnTimesyncGetRxPacketTimestamp(VEK_ADAPTER_HANDLE handle, uint64_t* timestamp) {
    if (timestamp == nullptr) return 1;
    return TakeStamp(handle, TSYNCRXCTL, RXSTMPL, RXSTMPH, timestamp);
}

VEK_STATUS _VekVarnTimesyncClearTxPacketTimestamp(VEK_ADAPTER_HANDLE handle) {
    // Returns VEK_VARN_NO_TIMESTAMP_FOUND when there was nothing to clear, so callers should not
    // treat that status as a hardware failure.
    return TakeStamp(handle, TSYNCTXCTL, TXSTMPL, TXSTMPH, nullptr);
}

VEK_STATUS _VekVarnTimesyncClearRxPacketTimestamp(VEK_ADAPTER_HANDLE handle) {
    return TakeStamp(handle, TSYNCRXCTL, RXSTMPL, RXSTMPH, nullptr);
}

VEK_STATUS _VekVarnTimesyncGetRxTimestampSequenceId(VEK_ADAPTER_HANDLE handle, uint16_t* sequence_id) {
    // The sequence id is the upper half of RXSATRH: 0x12345678 gives 0x1234. The held bit is not
    // consulted and no stamp word is read, so this call does not release the receive latch.
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (sequence_id == nullptr) return 1;
    *sequence_id = static_cast<uint16_t>(varn_read_reg(hw, RXSATRH) >> 16);
    return VEK_SUCCESS;
}

// Both latches must hold a non-zero stamp; reading the stamps releases them.
VEK_STATUS _VekVarnCheckValidTimeStamp(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t receive = varn_read_reg(hw, TSYNCRXCTL);
    if ((receive & kHeld) == 0) {
        VekMaskedDebugPrint(kTimesyncTrace, "Valid Bit not set for Rx: %08X\n", receive);
        return VEK_VARN_REGISTER_TEST_FAILED;
    }
    // Both held bits are tested before any stamp is read, so a missing transmit stamp leaves the
    // receive stamp in its latch.
    const uint32_t transmit = varn_read_reg(hw, TSYNCTXCTL);
    if ((transmit & kHeld) == 0) {
        VekMaskedDebugPrint(kTimesyncTrace, "Valid Bit not set for Tx: %08X\n", transmit);
        return VEK_VARN_REGISTER_TEST_FAILED;
    }
    // Low word first: only that order releases a latch, and the check
    // leaves both free for the next frame.
    const uint32_t rx_low = varn_read_reg(hw, RXSTMPL);
    const uint32_t rx_high = varn_read_reg(hw, RXSTMPH);
    // A stamp counts as zero only when both words are; a low word of 0 with a high word of 5
    // passes.
    if (rx_high == 0 && rx_low == 0) {
        VekMaskedDebugPrint(kTimesyncTrace, "Timestamp is 0 for Rx: %08X'%08X\n", 0u, 0u);
        return VEK_VARN_REGISTER_TEST_FAILED;
    }
    const uint32_t tx_low = varn_read_reg(hw, TXSTMPL);
    const uint32_t tx_high = varn_read_reg(hw, TXSTMPH);
    if (tx_high == 0 && tx_low == 0) {
        VekMaskedDebugPrint(kTimesyncTrace, "Timestamp is 0 for Tx: %08X'%08X\n", 0u, 0u);
        return VEK_VARN_REGISTER_TEST_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteSystemTime(VEK_ADAPTER_HANDLE handle, uint64_t time) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The old TSAUXC value is kept and written back at the end, so bit 31 returns to whatever it
    // was instead of being cleared unconditionally.
    const uint32_t aux = varn_read_reg(hw, TSAUXC);
    varn_write_reg(hw, TSAUXC, aux | kRewriting);
    varn_write_reg(hw, SYSTIML, static_cast<uint32_t>(time));
    varn_write_reg(hw, SYSTIMH, static_cast<uint32_t>(time >> 32));
    varn_write_reg(hw, TSAUXC, aux);
    return VEK_SUCCESS;
}

// Takes a signed 64-bit offset split into two words and picks the method by MAC type and size.
VEK_STATUS _VekVarnTimesyncWriteTimeAdjustment(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint64_t raw = Join(low, high);
    const bool negative = static_cast<int64_t>(raw) < 0;
    const uint64_t magnitude = Magnitude(static_cast<int64_t>(raw));
    if (handle->MacType <= VEK_MAC_VARN_Q502) {
        // Up to the Q502 both words are written: -5 becomes 5 in TIMADJL and 0x80000000 in
        // TIMADJH.
        varn_write_reg(hw, TIMADJL, static_cast<uint32_t>(magnitude));
        const uint32_t upper = static_cast<uint32_t>(magnitude >> 32) & ~kSubtract;
        varn_write_reg(hw, TIMADJH, negative ? upper | kSubtract : upper);
        return VEK_SUCCESS;
    }
    if (magnitude <= kLargestLaterAdjustment) {
        // On later MACs a zero adjustment writes nothing, and -5 is written as 0x80000005 to the
        // one register.
        if (magnitude == 0) return VEK_SUCCESS;
        const uint32_t value = static_cast<uint32_t>(magnitude) & kLaterAdjustmentBits;
        varn_write_reg(hw, TIMADJL, negative ? value | kSubtract : value);
        return VEK_SUCCESS;
    }
    uint64_t now = 0;
    (void)VekTimesyncGetSystemTime(handle, &now);
    // `raw` is added modulo 2^64, so a negative offset subtracts: 1,000,000,000 with -200,000,000
    // gives 800,000,000.
    return _VekVarnWriteSystemTime(handle, now + raw);
}

VEK_STATUS _VekVarnTimesyncAdjustForClockRateError(VEK_ADAPTER_HANDLE handle, uint32_t interval_low,
                                                   uint32_t interval_high, uint32_t error_low, uint32_t error_high) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const uint64_t interval = Join(interval_low, interval_high);
    // The interval is the divisor below, so zero is refused before the increment is even read.
    if (interval == 0) return 1;
    const int64_t error = static_cast<int64_t>(Join(error_low, error_high));
    const uint32_t increment = varn_read_reg(hw, TIMINCA) & kIncrementBits;
    // The product wraps at 64 bits; the quotient's low 32 bits correct the
    // increment.
    const uint32_t delta = static_cast<uint32_t>(Magnitude(error) * increment / interval);
    // The increment changes in proportion to error/interval. With increment 16,000,000, interval
    // 1,000,000,000 and error 1,000 the delta is 16, giving 16,000,016, or 15,999,984 for error
    // -1,000. The division truncates: an increment of 16 would get a delta of 0 and stay as it is.
    const int32_t corrected = static_cast<int32_t>(error > 0 ? increment + delta : increment - delta);
    uint32_t value = static_cast<uint32_t>(corrected) | kPeriodOne;
    // Out-of-range results are clamped: zero or less becomes 0x01000001, so the timer keeps
    // advancing, and anything over 24 bits becomes 0x01FFFFFF, so the period field stays 1.
    if (corrected <= 0) {
        value = kSmallestIncrement;
    } else if (static_cast<uint32_t>(corrected) > kIncrementBits) {
        value = kPeriodOne | kIncrementBits;
    }
    return VekWriteMacRegister32(handle, TIMINCA, value);
}

// The increment that makes the timer's 16 ns tick count the requested
// period; a period it cannot make leaves it counting its own.
VEK_STATUS _VekVarnTimesyncSetupSystemTimer(VEK_ADAPTER_HANDLE handle, VEK_SCALED_VALUE period) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A copy, because the alignment takes both values by address to bring them to a common scale
    // before their mantissas are compared.
    VEK_SCALED_VALUE base = kBasePeriod;
    VekAlignScaledValues(&base, &period);
    // The comparison guarantees a quotient of at least 1 and the second test keeps zero out of the
    // division. Aligned mantissas 16 and 1 give 0x01000010; 16 and 3 truncate to 5, giving
    // 0x01000005.
    if (base.Mantissa >= period.Mantissa && period.Mantissa != 0) {
        varn_write_reg(hw, TIMINCA, static_cast<uint32_t>(base.Mantissa / period.Mantissa) | kPeriodOne);
    } else {
        // The settings are given the period the timer really uses, so later readers do not work
        // with the one that was refused. The function still returns success.
        VekSetTimesyncSystemTimerPeriod(handle, base);
        varn_write_reg(hw, TIMINCA, kSmallestIncrement);
    }
    return VEK_SUCCESS;
}

}  // extern "C"
