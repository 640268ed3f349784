// IEEE 1588 time sync: the offload-mode switch, the two system timers, the
// timestamp latches over MAC loopback, adjustments, clock-rate corrections,
// the SDP target-time clock and the valid-timestamp check.
#include <utility>

#include "offload_fixture.h"

namespace gigabit_offload_test {
namespace timesync_cases {

constexpr uint32_t kSysTimeLow = 0xB600;
constexpr uint32_t kSysTimeHigh = 0xB604;
constexpr uint32_t kIncrement = 0xB608;
constexpr uint32_t kAdjustLow = 0xB60C;
constexpr uint32_t kTxControl = 0xB614;
constexpr uint32_t kRxControl = 0xB620;
constexpr uint32_t kAux = 0xB640;
constexpr uint32_t kTargetLow = 0xB644;
constexpr uint32_t kCtrl = 0x0000;
constexpr uint32_t kSdpPin0 = 1u << 18;

uint64_t Time(VEK_ADAPTER_HANDLE handle) {
    uint64_t time = 0;
    EXPECT_EQ(VekTimesyncGetSystemTime(handle, &time), VEK_SUCCESS);
    return time;
}

// The stored system-timer period (the settings record is packed).
std::pair<uint64_t, int32_t> StoredPeriod(VEK_ADAPTER_HANDLE handle) {
    const uint64_t mantissa = handle->TimesyncSettings.SystemTimerPeriod.Mantissa;
    const int32_t exponent = handle->TimesyncSettings.SystemTimerPeriod.Exponent;
    return {mantissa, exponent};
}

// A PTP event message: version 2, sequence identifier at byte 30, low byte
// first as the register takes it.
std::vector<uint8_t> PtpPayload(uint16_t sequence) {
    std::vector<uint8_t> payload(44, 0);
    payload[1] = 2;
    payload[30] = static_cast<uint8_t>(sequence);
    payload[31] = static_cast<uint8_t>(sequence >> 8);
    return payload;
}

TEST_F(OffloadTest, EnablingProgramsTheUnitsAndDisablingLeavesTheTimerRunning) {
    Open(kQ316);
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeTimesync), VEK_SUCCESS);
    EXPECT_EQ(Reg(kTxControl), 0x10u);
    EXPECT_EQ(Reg(kRxControl), 0x10u);
    EXPECT_EQ(Reg(kIncrement), 0x01F42400u);  // the default period of the older timer
    EXPECT_EQ(Reg(0x5CB0), 0xC40088F7u);
    EXPECT_EQ(Reg(0x5F50), 0x100u);
    EXPECT_EQ(Reg(0x003C), 0u);  // no SDP clock asked for

    ASSERT_EQ(VekSetOffloadMode(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(Reg(kTxControl) & 0x10, 0u);
    EXPECT_EQ(Reg(kRxControl) & 0x10, 0u);
    const uint64_t before = Time(handle_);
    VekDelayMilliseconds(1);
    EXPECT_GT(Time(handle_), before);
}

TEST_F(OffloadTest, PartsWithoutTheUnitRefuseAndKeepNoSlots) {
    Open(kQ316Vf);
    EXPECT_EQ(_VekHaptEnableTimesync(handle_, FALSE, TRUE), VEK_FEATURE_NOT_SUPPORTED);
    uint64_t time = 0;
    EXPECT_EQ(VekTimesyncGetSystemTime(handle_, &time), VEK_NOT_IMPLEMENTED);
}

TEST_F(OffloadTest, CodeFiftyTwoWithAModeFiltersTheEtherTypeWithoutTheQueueBit) {
    Open(kSov10, "bar1=mem:0xfd000000:4K family=hub eeprom=none flash-region=0:1");
    handle_->TimesyncSettings.Mode = 1;
    EXPECT_EQ(_VekHaptEnableTimesync(handle_, FALSE, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(0xB634), 0x88F7u);
    handle_->TimesyncSettings.Mode = 0;
    EXPECT_EQ(_VekHaptEnableTimesync(handle_, FALSE, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(0xB634), 0x010088F7u);
}

TEST_F(OffloadTest, TheLaterTimerKeepsItsNominalRate) {
    Open(kQ411, "family=server timer=later");
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeTimesync), VEK_SUCCESS);
    EXPECT_EQ(Reg(kIncrement), 0u);
    EXPECT_EQ(StoredPeriod(handle_), (std::pair<uint64_t, int32_t>{1, 2}));
    const uint64_t before = Time(handle_);
    VekDelayMilliseconds(2);
    const uint64_t elapsed = Time(handle_) - before;
    EXPECT_GE(elapsed, 2'000'000u);
    EXPECT_LT(elapsed, 3'000'000u);
}

TEST_F(OffloadTest, APeriodTheOlderTimerCannotMakeFallsBackToTheDefault) {
    Open(kQ316);
    handle_->TimesyncSettings.SystemTimerPeriod = {17, 2};
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 17, 0, 2), VEK_SUCCESS);
    EXPECT_EQ(Reg(kIncrement), 0x01000001u);
    EXPECT_EQ(StoredPeriod(handle_), (std::pair<uint64_t, int32_t>{16, 2}));
    ASSERT_EQ(VekTimesyncSetupSystemTimer(handle_, 4, 0, 2), VEK_SUCCESS);
    EXPECT_EQ(Reg(kIncrement), 0x01000004u);
}

TEST_F(OffloadTest, ALoopedBackPtpFrameLatchesBothTimestampsUntilTheyAreRead) {
    Start(kQ316);
    ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
    ASSERT_EQ(VekSetOffloadMode(handle_, kModeTimesync), VEK_SUCCESS);
    const uint64_t sent_after = Time(handle_);
    ASSERT_EQ(Send(EtherFrame(0x88F7, PtpPayload(0x1234), 90)), VEK_SUCCESS);
    EXPECT_NE(Words(TxRecord(0).Ring, 0)[2] & (1u << 19), 0u);
    EXPECT_EQ(Reg(kTxControl), 0x11u);
    EXPECT_EQ(Reg(kRxControl), 0x11u);

    uint64_t tx = 0;
    uint64_t rx = 0;
    uint16_t sequence = 0;
    ASSERT_EQ(VekTimesyncGetTxPacketTimestamp(handle_, &tx), VEK_SUCCESS);
    ASSERT_EQ(VekTimesyncGetRxPacketTimestamp(handle_, &rx), VEK_SUCCESS);
    ASSERT_EQ(VekTimesyncGetRxSequenceId(handle_, &sequence), VEK_SUCCESS);
    EXPECT_GE(tx, sent_after);
    EXPECT_GE(rx, tx);
    EXPECT_EQ(sequence, 0x1234u);
    EXPECT_EQ(Reg(kTxControl), 0x10u);  // released by the reads
    EXPECT_EQ(Reg(kRxControl), 0x10u);

    tx = rx = ~0ull;
    EXPECT_EQ(VekTimesyncGetTxPacketTimestamp(handle_, &tx), VEK_NO_TIMESTAMP_FOUND);
    EXPECT_EQ(VekTimesyncGetRxPacketTimestamp(handle_, &rx), VEK_NO_TIMESTAMP_FOUND);
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(VekTimesyncClearRxPacketTimestamp(handle_), VEK_NO_TIMESTAMP_FOUND);

    // Another EtherType is not timestamped on receive.
    ASSERT_EQ(Send(EtherFrame(0x0800, {}, 60)), VEK_SUCCESS);
    EXPECT_EQ(VekTimesyncClearTxPacketTimestamp(handle_), VEK_SUCCESS);
    EXPECT_EQ(VekTimesyncClearRxPacketTimestamp(handle_), VEK_NO_TIMESTAMP_FOUND);
}

// Each part asks for the transmit time in its own data descriptor: the
// Q316's advanced one with word 2 bit 19, the Q314's extended one (its
// parts predate the advanced descriptors) with word 3 bit 4. The latch
// takes the time only when its part's request is there.
struct StampRequestCase {
    const char* name;
    uint16_t device_id;
    std::string keys;
    uint32_t word;
    uint32_t bit;
};

TEST_F(OffloadTest, EachPartLatchesTheTransmitTimeOnItsOwnDescriptorsRequest) {
    const StampRequestCase cases[] = {
        {"Q316, advanced", kQ316, "", 2, 1u << 19},
        {"Q314, extended", 0x10D3, "family=q311 phy-id=0x01410CB1 flash-nvm words=0x12:0x7e80", 3, 1u << 4},
    };
    for (const StampRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartWith(c.device_id, c.keys);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, kModeTimesync), VEK_SUCCESS);
        ASSERT_EQ(Send(EtherFrame(0x88F7, PtpPayload(0x2B3C), 90)), VEK_SUCCESS);
        EXPECT_NE(Words(TxRecord(0).Ring, 0)[c.word] & c.bit, 0u);
        EXPECT_EQ(Reg(kTxControl), 0x11u);
        EXPECT_EQ(VekTimesyncClearTxPacketTimestamp(handle_), VEK_SUCCESS);

        // A legacy descriptor carries no request: the unit, still on, latches nothing.
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 0), VEK_SUCCESS);
        ASSERT_EQ(Send(EtherFrame(0x88F7, PtpPayload(0x2B3D), 90)), VEK_SUCCESS);
        EXPECT_EQ(Words(TxRecord(0).Ring, 1)[c.word] & c.bit, 0u);
        EXPECT_EQ(VekTimesyncClearTxPacketTimestamp(handle_), VEK_NO_TIMESTAMP_FOUND);
        EndMachine();
    }
}

struct AdjustmentCase {
    const char* name;
    int64_t adjustment;
    std::vector<uint32_t> adjust_writes;  // to 0xB60C
    bool rewrites_time;
};

TEST_F(OffloadTest, TheQ401ClassAdjustsSmallStepsInPlaceAndRewritesTheTimeForLargeOnes) {
    Open(kQ402, "family=q401 flash=no");
    const AdjustmentCase cases[] = {
        {"+999,999,900", 999'999'900, {999'999'900u}, false},
        {"+999,999,901", 999'999'901, {}, true},
        {"-999,999,901", -999'999'901, {}, true},
        {"0", 0, {}, false},
        {"-5", -5, {0x80000005u}, false},
    };
    for (const AdjustmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t raw = static_cast<uint64_t>(c.adjustment);
        const uint64_t before = Time(handle_);
        std::vector<uint32_t> time_writes;
        const std::vector<uint32_t> adjust_writes = WritesTo(kAdjustLow, [&] {
            EXPECT_EQ(VekTimesyncWriteTimeAdjustment(handle_, static_cast<uint32_t>(raw),
                                                     static_cast<uint32_t>(raw >> 32)),
                      VEK_SUCCESS);
            for (const GigabitDevice::Access& access : Model().accesses) {
                if (access.write && (access.offset == kSysTimeLow || access.offset == kSysTimeHigh)) {
                    time_writes.push_back(access.value);
                }
            }
        });
        EXPECT_EQ(adjust_writes, c.adjust_writes);
        EXPECT_EQ(time_writes.size(), c.rewrites_time ? 2u : 0u);
        const int64_t moved = static_cast<int64_t>(Time(handle_) - before);
        EXPECT_GE(moved, c.adjustment);
        EXPECT_LT(moved, c.adjustment + 1'000'000);  // the timer ran on meanwhile
        EXPECT_EQ(Reg(kAux) & (1u << 31), 0u);
    }
}

TEST_F(OffloadTest, TheOlderTimerAdjustsThroughItsTwoWords) {
    Open(kQ316);
    Put(kIncrement, 0);  // hold the time still
    const uint64_t before = Time(handle_);
    const uint64_t back = static_cast<uint64_t>(-0x100000005ll);
    ASSERT_EQ(VekTimesyncWriteTimeAdjustment(handle_, static_cast<uint32_t>(back), static_cast<uint32_t>(back >> 32)),
              VEK_SUCCESS);
    EXPECT_EQ(Reg(kAdjustLow), 5u);
    EXPECT_EQ(Reg(0xB610), 0x80000001u);
    EXPECT_EQ(Time(handle_), before - 0x100000005ull);
}

struct RateCase {
    const char* name;
    uint32_t increment;
    uint64_t interval;
    int64_t error;
    uint32_t written;
};

TEST_F(OffloadTest, OlderTimerRateCorrectionsStayInsideTheIncrementField) {
    Open(kQ316);
    const RateCase cases[] = {
        {"a small correction", 0x01000100, 256, 256, 0x01000200},
        {"down to nothing", 0x01000010, 1, -1000, 0x01000001},
        {"beyond 24 bits", 0x01000010, 1, 1 << 24, 0x01FFFFFF},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kIncrement, c.increment);
        const uint64_t error = static_cast<uint64_t>(c.error);
        ASSERT_EQ(VekTimesyncAdjustForClockRateError(handle_, static_cast<uint32_t>(c.interval),
                                                     static_cast<uint32_t>(c.interval >> 32),
                                                     static_cast<uint32_t>(error), static_cast<uint32_t>(error >> 32)),
                  VEK_SUCCESS);
        EXPECT_EQ(Reg(kIncrement), c.written);
    }
    EXPECT_TRUE(WritesTo(kIncrement, [&] {
                    EXPECT_EQ(VekTimesyncAdjustForClockRateError(handle_, 0, 0, 5, 0), VEK_SUCCESS);
                }).empty());
}

TEST_F(OffloadTest, LaterTimerRateCorrectionsWorkInSignAndMagnitude) {
    Open(kQ411, "family=server timer=later");
    Put(kIncrement, 0x80000010);  // -16
    ASSERT_EQ(VekTimesyncAdjustForClockRateError(handle_, 0, 8, 20, 0), VEK_SUCCESS);  // +20 over 2^35
    EXPECT_EQ(Reg(kIncrement), 4u);
    ASSERT_EQ(VekTimesyncAdjustForClockRateError(handle_, 0, 8, static_cast<uint32_t>(-10), 0xFFFFFFFF), VEK_SUCCESS);
    EXPECT_EQ(Reg(kIncrement), 0x80000006u);
    EXPECT_EQ(VekTimesyncAdjustForClockRateError(handle_, 0, 0, 20, 0), 1u);
    EXPECT_EQ(Reg(kIncrement), 0x80000006u);
}

// The SDP clock: with the timer held still, the target is armed at the next
// multiple of the delay only when its index's parity matches SDP pin 0.
TEST_F(OffloadTest, TheTargetTimeFollowsTheParityOfSdpPinZero) {
    Open(kQ316);
    Put(kIncrement, 0);
    auto set_time = [&](uint32_t time) {
        Put(kSysTimeLow, time);
        Put(kSysTimeHigh, 0);
    };
    EXPECT_EQ(VekUpdateTargetTimeClock(handle_), 1u);  // no SDP delay yet
    handle_->TimesyncSettings.SdpDelay = 1000;
    EXPECT_EQ(Reg(kCtrl) & kSdpPin0, 0u);

    set_time(500);  // next multiple 1000: index 1 is odd, the pin is low
    EXPECT_TRUE(WritesTo(kTargetLow, [&] { EXPECT_EQ(VekUpdateTargetTimeClock(handle_), VEK_SUCCESS); }).empty());
    EXPECT_EQ(Reg(kAux) & 1, 0u);

    set_time(1500);  // index 2
    ASSERT_EQ(VekUpdateTargetTimeClock(handle_), VEK_SUCCESS);
    EXPECT_EQ(Reg(kTargetLow), 2000u);
    EXPECT_EQ(Reg(kAux) & 1, 1u);
    set_time(1800);  // the armed target is still ahead by less than the delay
    EXPECT_TRUE(WritesTo(kTargetLow, [&] { EXPECT_EQ(VekUpdateTargetTimeClock(handle_), VEK_SUCCESS); }).empty());

    set_time(2500);  // the target passes: the pin toggles and the target disarms
    EXPECT_EQ(Reg(kCtrl) & kSdpPin0, kSdpPin0);
    EXPECT_EQ(Reg(kAux) & 1, 0u);
    ASSERT_EQ(VekUpdateTargetTimeClock(handle_), VEK_SUCCESS);  // index 3, the pin is high
    EXPECT_EQ(Reg(kTargetLow), 3000u);
    EXPECT_EQ(Reg(kAux) & 1, 1u);
}

// A SerDes Q316 tolerates a run of missing transmit timestamps: the 1st to
// the 99th check pass, the 100th fails; a copper one fails at once. A check
// without a tolerated miss starts the count again.
TEST_F(OffloadTest, TheSerdesQ316ToleratesNinetyNineMissingTransmitTimestamps) {
    auto check_after_frame = [&] {
        EXPECT_EQ(Send(EtherFrame(0x88F7, PtpPayload(1), 90)), VEK_SUCCESS);
        Receive();
        return VekCheckValidTimeStamp(handle_);
    };
    auto start = [&](const std::string& extra) {
        StartWith(kQ316, extra);
        ASSERT_EQ(VekSetTxDescriptorType(handle_, 1), VEK_SUCCESS);
        ASSERT_EQ(VekSetOffloadMode(handle_, kModeTimesync), VEK_SUCCESS);
        Put(kTxControl, 0);  // the transmit latch stays empty
        Put(kSysTimeLow, 0x1000);
        Put(kSysTimeHigh, 1);
    };
    start("");
    EXPECT_EQ(check_after_frame(), VEK_REGISTER_TEST_FAILED);
    EndMachine();

    start("link-mode=1000base-kx");
    ASSERT_EQ(VekGetMediaType(handle_), 3u);
    for (int check = 1; check <= 99; ++check) ASSERT_EQ(check_after_frame(), VEK_SUCCESS) << check;
    EXPECT_EQ(check_after_frame(), VEK_REGISTER_TEST_FAILED);
    EXPECT_EQ(check_after_frame(), VEK_REGISTER_TEST_FAILED);

    Put(kTxControl, 0x10);
    EXPECT_EQ(check_after_frame(), VEK_SUCCESS);  // both latched: the count starts again
    Put(kTxControl, 0);
    EXPECT_EQ(VekTimesyncClearTxPacketTimestamp(handle_), VEK_SUCCESS);
    EXPECT_EQ(check_after_frame(), VEK_SUCCESS);
}

}  // namespace
}  // namespace gigabit_offload_test
