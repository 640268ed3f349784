// The time-sync clock, its stamps and the clock-rate correction.
#include "queries_fixture.h"
#include "tosk_adapter_ops.h"

namespace tosk_queries_test {
namespace {

// Drives the time-sync calls against a simulated clock whose time and increment are each split
// over a low and a high 32-bit register. The fixture's helpers set those halves directly, so a
// test picks the time a frame is stamped with or the rate a correction starts from. A stamp goes
// from the clock into a latch, where a status bit holds it until the driver takes or clears it.
// Stamping must be switched on in the control register first.
constexpr uint32_t kIncrementLow = 0x1E4040;
constexpr uint32_t kIncrementHigh = 0x1E4060;
constexpr uint32_t kTimeLow = 0x1E4100;
constexpr uint32_t kTimeHigh = 0x1E4120;
constexpr uint32_t kTxControl = 0x1E4200;
constexpr uint32_t kTxStatus = 0x1E4220;
constexpr uint32_t kRxControl = 0x85020;
constexpr uint32_t kRxStatus = 0x85140;
// Bit 31 of either control register; while it is clear, StampReceive and StampTransmit answer
// false.
constexpr uint32_t kStampingOn = 0x80000000u;
// 3.2 ns a tick in 2^-32 ns: the clock counts nanoseconds.
constexpr uint64_t kNominal = 0x333333333ull;
// Filler for output variables: a result that still holds it was not written by the call.
constexpr uint64_t kPattern = 0xA5A5A5A5A5A5A5A5ull;

class Timesync : public QueriesTest {
protected:
    void SetTime(uint64_t time) {
        device_->Write(kTimeLow, static_cast<uint32_t>(time));
        device_->Write(kTimeHigh, static_cast<uint32_t>(time >> 32));
    }
    void SetIncrement(uint64_t increment) {
        device_->Write(kIncrementLow, static_cast<uint32_t>(increment));
        device_->Write(kIncrementHigh, static_cast<uint32_t>(increment >> 32));
    }
    uint64_t Increment() {
        return uint64_t(device_->Read(kIncrementHigh)) << 32 | device_->Read(kIncrementLow);
    }
};

TEST_F(Timesync, SystemTimeJoinsTheHeldHighWordAndRuns) {
    SetTime(0x00000007FFFFFFF0ull);
    uint64_t time = kPattern;
    ASSERT_EQ(_VekToskTimesyncGetSystemTime(handle_, &time), VEK_SUCCESS);
    EXPECT_EQ(time, 0x00000007FFFFFFF0ull);  // a stopped clock (increment 0)
    // At the nominal increment 1.6 us later the low word has carried into the high one.
    SetIncrement(kNominal);
    // From 0x7FFFFFFF0 the low word carries after 16 ns, so 2 us of running puts the reading
    // roughly 0x7C0 past 0x800000000, inside the two bounds below.
    VekDelayMicroseconds(2);
    ASSERT_EQ(_VekToskTimesyncGetSystemTime(handle_, &time), VEK_SUCCESS);
    EXPECT_GT(time, 0x0000000800000000ull);
    EXPECT_LT(time, 0x0000000800001000ull);
    EXPECT_EQ(_VekToskTimesyncGetSystemTime(handle_, nullptr), 1u);
}

TEST_F(Timesync, ClockRateCorrectionAddsTheQuotientUpToOneAndAHalfNominal) {
    block().timesync_nominal_increment = kNominal;
    struct Case {
        const char* name;
        uint64_t divisor, dividend, expected;
    };
    const uint64_t cap = kNominal + kNominal / 2;  // 0x4CCCCCCCC
    // The quotient dividend / divisor is rounded down and added. In the first case the remainder
    // is divisor - 1, the largest possible, and 0x12345 still comes out; in the last the quotient
    // lands exactly on the cap.
    const Case cases[] = {
        // Both words of both values count.
        {"within", 0x100000003ull, 0x12345ull * 0x100000003ull + 0x100000002ull, kNominal + 0x12345ull},
        {"one past the cap", 1, cap - kNominal + 1, cap},
        {"far past the cap", 1, 0x7FFFFFFFFFFFull, cap},
        {"up to the cap", 2, 2 * (cap - kNominal), cap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts at the nominal rate, so the previous case's result is no longer in the
        // registers.
        SetIncrement(kNominal);
        EXPECT_EQ(_VekToskTimesyncAdjustForClockRateError(
                      handle_, static_cast<uint32_t>(c.divisor), static_cast<uint32_t>(c.divisor >> 32),
                      static_cast<uint32_t>(c.dividend), static_cast<uint32_t>(c.dividend >> 32)),
                  VEK_SUCCESS);
        EXPECT_EQ(Increment(), c.expected);
    }
    EXPECT_EQ(cap, 0x4CCCCCCCCull);
    // A divisor of 0 answers 0 and writes nothing.
    SetIncrement(kNominal + 0x1234);
    // Counted after the increment is set, so a further entry could only come from the call itself.
    const size_t writes = device_->writes.size();
    EXPECT_EQ(_VekToskTimesyncAdjustForClockRateError(handle_, 0, 0, 0x55, 0x66), VEK_SUCCESS);
    EXPECT_EQ(device_->writes.size(), writes);
    EXPECT_EQ(Increment(), kNominal + 0x1234);
}

TEST_F(Timesync, TheCorrectionIsCappedAgainstTheIncrementTheTimerSetUp) {
    block().timesync_nominal_increment = 0;
    // 2000 ns a period: an increment of 4 ns a tick, 4 x 2^32.
    ASSERT_EQ(_VekToskTimesyncSetupSystemTimer(handle_, 2000, 0, 1), VEK_SUCCESS);
    ASSERT_EQ(Increment(), 0x400000000ull);
    // The quotient 0x7FFFFFFFFFFF is far over the limit, which follows the 4 x 2^32 just set up:
    // one and a half times that is 6 x 2^32.
    EXPECT_EQ(_VekToskTimesyncAdjustForClockRateError(handle_, 1, 0, 0xFFFFFFFFu, 0x7FFF), VEK_SUCCESS);
    EXPECT_EQ(Increment(), 0x600000000ull);
}

TEST_F(Timesync, ReceiveStampsAreAllTakenAndTheLastReturned) {
    device_->Write(kRxControl, kStampingOn);
    SetTime(0x1111111122222222ull);
    ASSERT_TRUE(device_->StampReceive(1));
    SetTime(0x3333333344444444ull);
    ASSERT_TRUE(device_->StampReceive(3));
    EXPECT_FALSE(device_->StampReceive(3));  // a held latch keeps its stamp
    // One status bit per latch: latches 1 and 3 held give binary 1010.
    ASSERT_EQ(device_->Read(kRxStatus), 0xAu);

    uint64_t stamp = kPattern;
    EXPECT_EQ(_VekToskTimesyncGetRxPacketTimestamp(handle_, &stamp), VEK_SUCCESS);
    // Latch 3 has both the later stamp and the higher index.
    EXPECT_EQ(stamp, 0x3333333344444444ull);
    EXPECT_EQ(device_->Read(kRxStatus), 0u);  // both released

    stamp = kPattern;
    EXPECT_EQ(_VekToskTimesyncGetRxPacketTimestamp(handle_, &stamp), VEK_TOSK_NO_TIMESTAMP);
    // With nothing held the output is zeroed, not left at the filler.
    EXPECT_EQ(stamp, 0u);

    // Clearing releases whatever is held, and says when nothing was.
    ASSERT_TRUE(device_->StampReceive(0));
    ASSERT_TRUE(device_->StampReceive(2));
    EXPECT_EQ(_VekToskTimesyncClearRxPacketTimestamp(handle_), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(kRxStatus), 0u);
    EXPECT_EQ(_VekToskTimesyncClearRxPacketTimestamp(handle_), VEK_TOSK_NO_TIMESTAMP);
    // With stamping off no frame is stamped.
    device_->Write(kRxControl, 0);
    EXPECT_FALSE(device_->StampReceive(1));
}

TEST_F(Timesync, TransmitStamp) {
    uint64_t stamp = kPattern;
    EXPECT_EQ(_VekToskTimesyncGetTxPacketTimestamp(handle_, &stamp), VEK_TOSK_NO_TIMESTAMP);
    EXPECT_EQ(stamp, 0u);
    EXPECT_FALSE(device_->StampTransmit());  // stamping is off
    device_->Write(kTxControl, kStampingOn);
    SetTime(0x0102030405060708ull);
    ASSERT_TRUE(device_->StampTransmit());
    EXPECT_EQ(_VekToskTimesyncGetTxPacketTimestamp(handle_, &stamp), VEK_SUCCESS);
    EXPECT_EQ(stamp, 0x0102030405060708ull);
    EXPECT_EQ(device_->Read(kTxStatus), 0u);

    // Taking the first stamp released the latch, so a second frame can be stamped.
    ASSERT_TRUE(device_->StampTransmit());
    EXPECT_EQ(_VekToskTimesyncClearTxPacketTimestamp(handle_), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(kTxStatus), 0u);
    EXPECT_EQ(_VekToskTimesyncClearTxPacketTimestamp(handle_), VEK_TOSK_NO_TIMESTAMP);
}

}  // namespace
}  // namespace tosk_queries_test
