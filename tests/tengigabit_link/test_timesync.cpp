// The 1588 clock of the 10-gigabit MACs: time stamping switched on and off,
// stamps latched by frames on the wire and released by reading them, the
// valid-stamp check, time
// adjustment in both register forms, clock-rate correction and the system
// timer's increment.
#include <gtest/gtest.h>

#include <vector>

#include "../tengigabit_txrx/txrx_fixture.h"
#include "vek_adapter.h"
#include "vek_settings.h"

namespace tengigabit_txrx_test {
namespace test_timesync_cases {

constexpr uint16_t kQ503 = 0x1563;
constexpr uint32_t TSYNCRXCTL = 0x05188;
constexpr uint32_t ETQF0 = 0x05128;
constexpr uint32_t TSYNCTXCTL = 0x08C00;
constexpr uint32_t TIMINCA = 0x08C14;
constexpr uint32_t TIMADJL = 0x08C18;
constexpr uint32_t TIMADJH = 0x08C1C;
constexpr uint32_t TSAUXC = 0x08C20;
constexpr uint64_t kPattern = 0xA5A5A5A5A5A5A5A5ull;
constexpr uint32_t kTimestampRequest = 0x80000;

class Timesync : public TxRxTest {
protected:
    uint64_t Time() {
        uint64_t time = kPattern;
        EXPECT_EQ(VekTimesyncGetSystemTime(handle_, &time), VEK_SUCCESS);
        return time;
    }
    void SetTime(uint64_t time) { ASSERT_EQ(_VekVarnWriteSystemTime(handle_, time), VEK_SUCCESS); }
    void Advance(uint64_t ns) { (*machine_)->clock.Advance(ns); }

    // Time stamping switched on for a timer counting nanoseconds (both
    // latches on, PTP frames named for receive stamps), from a time whose
    // bytes all differ.
    void EnableStamps() {
        ASSERT_EQ(VekSetTimesyncSystemTimerPeriod(handle_, VEK_SCALED_VALUE{1, 2}), VEK_SUCCESS);
        ASSERT_EQ(_VekVarnConfigureTimesync(handle_, FALSE, TRUE), VEK_SUCCESS);
        ASSERT_EQ(Reg(TIMINCA), 0x01000010u);
        SetTime(0x0000001234567800ull);
    }

    // A PTP event frame carrying `sequence`, sent from an advanced data
    // descriptor that asks for a transmit stamp when `stamp` is set.
    VEK_STATUS SendPtp(uint16_t sequence, bool stamp) {
        std::vector<uint8_t> frame = Frame(90, 0x31);
        frame[12] = 0x88;
        frame[13] = 0xF7;
        frame[14 + 30] = static_cast<uint8_t>(sequence >> 8);
        frame[14 + 31] = static_cast<uint8_t>(sequence);
        uint32_t words[4] = {0, 0, 0x2B300000u | (stamp ? kTimestampRequest : 0u), 0};
        const VEK_STATUS status = VekTransmitDataAndDescriptorOnQueue(
            handle_, 0, frame.data(), static_cast<uint32_t>(frame.size()), nullptr, words);
        if (status != VEK_SUCCESS) return status;
        return Receive().status;
    }

    VEK_STATUS TxStamp(uint64_t* stamp) {
        *stamp = kPattern;
        return VekTimesyncGetTxPacketTimestamp(handle_, stamp);
    }
    VEK_STATUS RxStamp(uint64_t* stamp) {
        *stamp = kPattern;
        return VekTimesyncGetRxPacketTimestamp(handle_, stamp);
    }
};

TEST_F(Timesync, FramesLatchStampsThatReadingReleases) {
    Start(kQ352);
    EnableStamps();
    uint64_t tx = 0;
    uint64_t rx = 0;
    EXPECT_EQ(TxStamp(&tx), VEK_VARN_NO_TIMESTAMP_FOUND);
    EXPECT_EQ(tx, 0u) << "the output is zeroed";
    EXPECT_EQ(RxStamp(&rx), VEK_VARN_NO_TIMESTAMP_FOUND);
    EXPECT_EQ(rx, 0u);

    Advance(5000);
    const uint64_t before = Time();
    EXPECT_GE(before, 0x0000001234567800ull + 5000 - 16) << "the timer counts nanoseconds in 16 ns ticks";
    EXPECT_LT(before, 0x0000001234567800ull + 5000 + 1000);
    ASSERT_EQ(SendPtp(0x4A5B, true), VEK_SUCCESS);
    const uint64_t after = Time();
    ASSERT_EQ(TxStamp(&tx), VEK_SUCCESS);
    ASSERT_EQ(RxStamp(&rx), VEK_SUCCESS);
    EXPECT_GE(tx, before);
    EXPECT_LE(tx, rx);
    EXPECT_LE(rx, after);
    uint16_t sequence = 0;
    ASSERT_EQ(VekTimesyncGetRxSequenceId(handle_, &sequence), VEK_SUCCESS);
    EXPECT_EQ(sequence, 0x4A5B);
    EXPECT_EQ(TxStamp(&tx), VEK_VARN_NO_TIMESTAMP_FOUND) << "read low then high: released";
    EXPECT_EQ(VekTimesyncClearRxPacketTimestamp(handle_), VEK_VARN_NO_TIMESTAMP_FOUND);

    // A frame that asks for no stamp latches only the receive side; the next
    // one that asks latches normally, later than the first.
    ASSERT_EQ(SendPtp(0x0102, false), VEK_SUCCESS);
    EXPECT_EQ(TxStamp(&tx), VEK_VARN_NO_TIMESTAMP_FOUND);
    EXPECT_EQ(VekTimesyncClearRxPacketTimestamp(handle_), VEK_SUCCESS);
    Advance(777);
    ASSERT_EQ(SendPtp(0x0203, true), VEK_SUCCESS);
    uint64_t second = 0;
    ASSERT_EQ(TxStamp(&second), VEK_SUCCESS);
    EXPECT_GE(second, rx + 777);
    EXPECT_EQ(VekTimesyncClearRxPacketTimestamp(handle_), VEK_SUCCESS);

    // Held stamps keep their frame's time when another frame passes.
    ASSERT_EQ(SendPtp(0x0304, true), VEK_SUCCESS);
    Advance(999);
    ASSERT_EQ(SendPtp(0x0405, true), VEK_SUCCESS);
    ASSERT_EQ(VekTimesyncGetRxSequenceId(handle_, &sequence), VEK_SUCCESS);
    EXPECT_EQ(sequence, 0x0304) << "the second frame found the receive latch full";
    ASSERT_EQ(TxStamp(&tx), VEK_SUCCESS);
    ASSERT_EQ(RxStamp(&rx), VEK_SUCCESS);
    EXPECT_LT(rx - tx, 999u) << "both from the first frame";

    // A clear releases a held transmit stamp without handing it out.
    EXPECT_EQ(VekTimesyncClearTxPacketTimestamp(handle_), VEK_VARN_NO_TIMESTAMP_FOUND);
    ASSERT_EQ(SendPtp(0x0506, true), VEK_SUCCESS);
    EXPECT_EQ(VekTimesyncClearTxPacketTimestamp(handle_), VEK_SUCCESS);
    EXPECT_EQ(TxStamp(&tx), VEK_VARN_NO_TIMESTAMP_FOUND);
    ASSERT_EQ(RxStamp(&rx), VEK_SUCCESS) << "the receive side is held still";
}

TEST_F(Timesync, ValidStampCheckNeedsBothLatchesAndReleasesThem) {
    Start(kQ352);
    EnableStamps();
    EXPECT_EQ(VekCheckValidTimeStamp(handle_), VEK_VARN_REGISTER_TEST_FAILED);
    ASSERT_EQ(SendPtp(0x1111, false), VEK_SUCCESS);
    EXPECT_EQ(VekCheckValidTimeStamp(handle_), VEK_VARN_REGISTER_TEST_FAILED) << "no transmit stamp";
    EXPECT_EQ(Reg(TSYNCRXCTL) & 1, 1u) << "the failed check leaves the receive stamp held";
    ASSERT_EQ(SendPtp(0x2222, true), VEK_SUCCESS);
    EXPECT_EQ(VekCheckValidTimeStamp(handle_), VEK_SUCCESS);
    EXPECT_EQ(Reg(TSYNCRXCTL) & 1, 0u);
    EXPECT_EQ(Reg(TSYNCTXCTL) & 1, 0u);
    EXPECT_EQ(VekCheckValidTimeStamp(handle_), VEK_VARN_REGISTER_TEST_FAILED);
}

// With TIMINCA 0 the timer stands still, so every step shows exactly.
TEST_F(Timesync, AdjustmentTakesTheFormOfTheMac) {
    struct Case {
        uint16_t device;
        int64_t adjustment;
        bool writes_low, writes_high;
        uint32_t low, high;  // what the adjustment registers then hold
    };
    const Case cases[] = {
        {kQ503, 0x7FFFFFF, true, false, 0x07FFFFFF, 0},
        {kQ503, -0x7FFFFFF, true, false, 0x87FFFFFF, 0},
        {kQ503, 0, false, false, 0, 0},
        {kQ503, 0x8000000, false, false, 0, 0},  // too large: steps the time
        {kQ503, -0x123456789ABll, false, false, 0, 0},
        {kQ352, 0, true, true, 0, 0},
        {kQ352, 0x123456789ABll, true, true, 0x456789AB, 0x123},
        {kQ352, -0x123456789ABll, true, true, 0x456789AB, 0x80000123},
        {kQ502, -0x5, true, true, 0x5, 0x80000000},
    };
    constexpr uint64_t kStart = 0x0000C0DE12345678ull;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.adjustment);
        OpenDevice(c.device);
        SetTime(kStart);
        const auto low_writes = Device().counters.writes[TIMADJL];
        const auto high_writes = Device().counters.writes[TIMADJH];
        const auto aux_writes = Device().counters.writes[TSAUXC];
        const uint64_t raw = static_cast<uint64_t>(c.adjustment);
        ASSERT_EQ(VekTimesyncWriteTimeAdjustment(handle_, static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32)),
                  VEK_SUCCESS);
        EXPECT_EQ(Device().counters.writes[TIMADJL] - low_writes, c.writes_low ? 1u : 0u);
        EXPECT_EQ(Device().counters.writes[TIMADJH] - high_writes, c.writes_high ? 1u : 0u);
        if (c.writes_low) {
            EXPECT_EQ(Device().Peek(TIMADJL), c.low);
        }
        if (c.writes_high) {
            EXPECT_EQ(Device().Peek(TIMADJH), c.high);
        }
        const bool stepped = !c.writes_low && c.adjustment != 0;
        EXPECT_EQ(Device().counters.writes[TSAUXC] - aux_writes, stepped ? 2u : 0u);
        EXPECT_EQ(Time(), kStart + raw) << "the clock moved by the adjustment";
        EndMachine();
    }
}

TEST_F(Timesync, RateCorrectionStaysWithinTheIncrementField) {
    struct Case {
        uint64_t interval;
        int64_t error;
        uint32_t expected;  // TIMINCA afterwards
    };
    const Case cases[] = {
        {4, 1, 0x01000014},            // 0x10 + 0x10 * 1 / 4
        {4, -1, 0x0100000C},           // 0x10 - 4
        {4, -4, 0x01000001},           // reaches 0
        {1, -0x20, 0x01000001},        // below 0
        {1, 0x200000, 0x01FFFFFF},     // beyond 24 bits
        {3, 0, 0x01000010},            // no error: the increment as it is
        {0x100000000ull, 0x300000000ll, 0x01000040},  // 64-bit interval and error
    };
    OpenDevice(kQ352);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " " << c.error);
        Device().Set(TIMINCA, 0x05000010);  // the period is not kept: only bits 23:0 count
        const uint64_t error = static_cast<uint64_t>(c.error);
        EXPECT_EQ(VekTimesyncAdjustForClockRateError(handle_, static_cast<uint32_t>(c.interval),
                                                     static_cast<uint32_t>(c.interval >> 32),
                                                     static_cast<uint32_t>(error), static_cast<uint32_t>(error >> 32)),
                  VEK_SUCCESS);
        EXPECT_EQ(Device().Peek(TIMINCA), c.expected) << std::hex << Device().Peek(TIMINCA);
    }
    const auto writes = Device().counters.writes[TIMINCA];
    EXPECT_EQ(VekTimesyncAdjustForClockRateError(handle_, 0, 0, 1, 0), 1u) << "a zero interval";
    EXPECT_EQ(Device().counters.writes[TIMINCA], writes);
}

// Switching on arms the latches and names PTP frames (to their own queue
// for a master); a stamp left from before is released so the next frame's
// latches; switching off leaves frames unstamped. The Q503 family also
// starts and stops its clock through TSAUXC bit 31.
TEST_F(Timesync, SwitchingStampingOnAndOff) {
    struct Case {
        uint16_t device;
        uint32_t mode;
        uint32_t queue;     // 0x05120
        bool clock_bit;     // TSAUXC bit 31 follows the switch
    };
    for (const Case c : {Case{kQ352, 0, 0x100, false}, Case{kQ503, 3, 0, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        Start(c.device);
        Device().Set(TSAUXC, c.clock_bit ? 0x80000014u : 0x14u);
        ASSERT_EQ(VekWriteMacRegister32(handle_, 0x05120, 0xA5A5A5A5u), VEK_SUCCESS);
        VEK_TIMESYNC_SETTINGS settings = {};
        settings.Mode = c.mode;
        settings.SystemTimerPeriod = VEK_SCALED_VALUE{1, 2};
        ASSERT_EQ(VekSetTimesyncSettings(handle_, &settings), VEK_SUCCESS);
        ASSERT_EQ(_VekVarnConfigureTimesync(handle_, FALSE, TRUE), VEK_SUCCESS);
        EXPECT_EQ(Reg(TSYNCTXCTL), 0x10u);
        EXPECT_EQ(Reg(TSYNCRXCTL), 0x10u);
        EXPECT_EQ(Reg(ETQF0), 0xC00088F7u);
        EXPECT_EQ(Reg(0x05120), c.queue);
        EXPECT_EQ(Reg(TIMINCA), 0x01000010u);
        EXPECT_EQ(Reg(TSAUXC), 0x14u) << "the clock runs";

        // A stamp nobody read is gone after switching on again.
        ASSERT_EQ(SendPtp(0x1111, true), VEK_SUCCESS);
        ASSERT_EQ(Reg(TSYNCTXCTL) & 1, 1u);
        ASSERT_EQ(Reg(TSYNCRXCTL) & 1, 1u);
        Advance(4000);
        const uint64_t before = Time();
        ASSERT_EQ(_VekVarnConfigureTimesync(handle_, FALSE, TRUE), VEK_SUCCESS);
        EXPECT_EQ(Reg(TSYNCTXCTL), 0x10u) << "released";
        EXPECT_EQ(Reg(TSYNCRXCTL), 0x10u);
        ASSERT_EQ(SendPtp(0x2222, true), VEK_SUCCESS);
        uint64_t tx = 0;
        ASSERT_EQ(TxStamp(&tx), VEK_SUCCESS);
        EXPECT_GE(tx, before) << "the new frame's stamp";
        uint16_t sequence = 0;
        ASSERT_EQ(VekTimesyncGetRxSequenceId(handle_, &sequence), VEK_SUCCESS);
        EXPECT_EQ(sequence, 0x2222);

        ASSERT_EQ(_VekVarnConfigureTimesync(handle_, FALSE, FALSE), VEK_SUCCESS);
        EXPECT_EQ(Reg(TSYNCTXCTL), 0u) << "off, and the receive stamp released";
        EXPECT_EQ(Reg(TSYNCRXCTL), 0u);
        EXPECT_EQ(Reg(TSAUXC), c.clock_bit ? 0x80000014u : 0x14u);
        ASSERT_EQ(SendPtp(0x3333, true), VEK_SUCCESS);
        EXPECT_EQ(TxStamp(&tx), VEK_VARN_NO_TIMESTAMP_FOUND);
        EndMachine();
    }
}

// The defaults: a period of 1 x 1000^2 on the Q503 family, 1 x 1000^0
// before it, master mode.
TEST_F(Timesync, DefaultsComeFirstWhenAsked) {
    struct Case {
        uint16_t device;
        int32_t exponent;
        uint32_t increment;
    };
    for (const Case c : {Case{kQ352, 0, 0x01F42400}, Case{kQ503, 2, 0x01000010}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        OpenDevice(c.device);
        VEK_TIMESYNC_SETTINGS settings = {};
        settings.Mode = 7;
        settings.SystemTimerPeriod = VEK_SCALED_VALUE{0x0123456789ull, 3};
        settings.SdpEnable = TRUE;
        ASSERT_EQ(VekSetTimesyncSettings(handle_, &settings), VEK_SUCCESS);
        ASSERT_EQ(_VekVarnConfigureTimesync(handle_, TRUE, TRUE), VEK_SUCCESS);
        const VEK_TIMESYNC_SETTINGS& now = handle_->TimesyncSettings;
        EXPECT_EQ(now.Mode, 0u);
        EXPECT_EQ(now.SystemTimerPeriod.Mantissa, 1u);
        EXPECT_EQ(now.SystemTimerPeriod.Exponent, c.exponent);
        EXPECT_EQ(now.SdpEnable, FALSE);
        EXPECT_EQ(Reg(TIMINCA), c.increment);
        EXPECT_EQ(Reg(0x05120), 0x100u);
        EndMachine();
    }
}

TEST_F(Timesync, SystemTimerCountsThePeriodOrFallsBackToItsOwn) {
    struct Case {
        VEK_SCALED_VALUE period;
        uint32_t increment;
        bool stored;  // the timer's own period replaces the adapter's
    };
    const Case cases[] = {
        {{0, 2}, 0x01000001, true},     // zero period
        {{1, 2}, 0x01000010, false},    // 16 / 1
        {{500, 1}, 0x01000020, false},  // 16000 / 500
        {{32, 2}, 0x01000001, true},    // longer than a tick
    };
    OpenDevice(kQ502);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period.Mantissa << " x 1000^" << c.period.Exponent);
        ASSERT_EQ(VekSetTimesyncSystemTimerPeriod(handle_, VEK_SCALED_VALUE{0x0123456789ull, 3}), VEK_SUCCESS);
        ASSERT_EQ(_VekVarnTimesyncSetupSystemTimer(handle_, c.period), VEK_SUCCESS);
        EXPECT_EQ(Reg(TIMINCA), c.increment);
        const uint64_t mantissa = handle_->TimesyncSettings.SystemTimerPeriod.Mantissa;
        const int32_t exponent = handle_->TimesyncSettings.SystemTimerPeriod.Exponent;
        EXPECT_EQ(mantissa, c.stored ? 16u : 0x0123456789ull);
        EXPECT_EQ(exponent, c.stored ? 2 : 3);
    }
}

TEST_F(Timesync, TheQ351HasNoClock) {
    OpenDevice(kQ351);
    EXPECT_EQ(handle_->Functions.TimesyncGetSystemTime, nullptr);
    EXPECT_EQ(handle_->Functions.CheckValidTimeStamp, nullptr);
    for (BOOLEAN on : {TRUE, FALSE}) EXPECT_EQ(_VekVarnConfigureTimesync(handle_, TRUE, on), VEK_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(Device().counters.writes.count(TSYNCTXCTL), 0u);
    EndMachine();
    OpenDevice(kQ352);
    EXPECT_NE(handle_->Functions.TimesyncGetSystemTime, nullptr);
}

}  // namespace test_timesync_cases
}  // namespace tengigabit_txrx_test
