// The 101 port and VSI counters of a 100-gigabit adapter: their registers,
// the transmit and receive groups, clearing against a baseline, counters
// that wrap after the clear, and the caller's buffer.
#include "merx_stats_fixture.h"

namespace merx_stats_test {
namespace counters_cases {

constexpr unsigned kTransmitGroup[] = {76, 77, 78, 79, 80, 81, 82, 8, 9, 10, 11, 95, 96, 97, 98, 100};
constexpr unsigned kReceiveGroup[] = {65, 66, 67, 68, 69, 70, 71, 0, 1, 2, 3, 87, 88, 89, 90, 91};

bool In(const unsigned* first, const unsigned* last, unsigned index) { return std::find(first, last, index) != last; }

TEST_F(MerxStatsTest, BeforeAnyClearEachCounterReadsItsOwnRegister) {
    OpenStats();
    SetEveryCounter();
    const VEK_MERX_STATISTICS statistics = Read();
    std::vector<bool> kept(MERX_STATISTICS_COUNTERS, false);
    for (const CounterRegister& counter : DeviceCounters()) {
        EXPECT_EQ(statistics.counters[counter.index], PatternOf(counter)) << counter.index;
        kept[counter.index] = true;
    }
    for (unsigned i = 0; i < MERX_STATISTICS_COUNTERS; ++i) {
        if (!kept[i]) {
            EXPECT_EQ(statistics.counters[i], 0u) << "counter " << i << " has no register";
        }
    }
    // The host cannot clear the hardware's counters by writing them.
    const uint32_t bytes_sent = RegisterOf(Counter(95));
    ASSERT_EQ(VekWriteMacRegister32(handle_, bytes_sent, 0), VEK_SUCCESS);
    EXPECT_EQ(Read().counters[95], PatternOf(Counter(95)));
}

TEST_F(MerxStatsTest, EachGroupRefreshesOnlyItsCounters) {
    OpenStats();
    SetEveryCounter();
    const uint64_t* held = Block().statistics.counters;
    ASSERT_EQ(VekUpdateTxRxStatistics(handle_, TRUE, FALSE), VEK_SUCCESS);
    for (const CounterRegister& counter : DeviceCounters()) {
        const bool sent = In(std::begin(kTransmitGroup), std::end(kTransmitGroup), counter.index);
        EXPECT_EQ(held[counter.index], sent ? PatternOf(counter) : 0u) << counter.index;
    }
    ASSERT_EQ(VekUpdateTxRxStatistics(handle_, FALSE, TRUE), VEK_SUCCESS);
    for (const CounterRegister& counter : DeviceCounters()) {
        const bool grouped = In(std::begin(kTransmitGroup), std::end(kTransmitGroup), counter.index) ||
                             In(std::begin(kReceiveGroup), std::end(kReceiveGroup), counter.index);
        EXPECT_EQ(held[counter.index], grouped ? PatternOf(counter) : 0u) << counter.index;
    }
}

TEST_F(MerxStatsTest, AfterAClearOnlyWhatWasCountedSinceShows) {
    OpenStats();
    SetEveryCounter();
    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    const VEK_MERX_STATISTICS cleared = Read();
    for (unsigned i = 0; i < MERX_STATISTICS_COUNTERS; ++i) EXPECT_EQ(cleared.counters[i], 0u) << i;

    // Frames and bytes of one exchange, on counters of each form.
    const std::pair<unsigned, uint64_t> counted[] = {{95, 0x1A2B3C4D5Eu}, {96, 0x2E}, {88, 0x3F},
                                                     {100, 0x4A},         {23, 0x5B}, {65, 0x6C}};
    for (const auto& [index, amount] : counted) ASSERT_TRUE(Device().CountStatistic(RegisterOf(Counter(index)), amount));
    const VEK_MERX_STATISTICS statistics = Read();
    for (unsigned i = 0; i < MERX_STATISTICS_COUNTERS; ++i) {
        uint64_t expected = 0;
        for (const auto& [index, amount] : counted) expected = index == i ? amount : expected;
        EXPECT_EQ(statistics.counters[i], expected) << i;
    }
}

// A counter below its baseline has wrapped since the clear: it reports the
// frames counted since, at its own width, whether it passed its top by
// counting or a switch put it below the baseline.
TEST_F(MerxStatsTest, ACounterBelowItsBaselineReportsWhatWasCountedSince) {
    struct Case {
        unsigned index;
        uint64_t before_clear;
        bool set;        // the switch puts the counter at `after`; else `after` more are counted
        uint64_t after;
        uint64_t expected;
    };
    const Case cases[] = {
        {100, 0xFFFFFFF0u, false, 0x25, 0x25},                           // single register past its top
        {95, 0xFFFFFFFFFFF0u, false, 0x25, 0x25},                        // 48-bit pair past its top
        {91, 0xC0000000u, true, 0x100, 0x40000100u},                     // set below the baseline
        {87, 0xC00000000100u, true, 0x200, 0x400000000100u},
    };
    OpenStats();
    for (const Case& c : cases) ASSERT_TRUE(Device().SetStatistic(RegisterOf(Counter(c.index)), c.before_clear));
    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    for (const Case& c : cases) {
        const uint32_t reg = RegisterOf(Counter(c.index));
        ASSERT_TRUE(c.set ? Device().SetStatistic(reg, c.after) : Device().CountStatistic(reg, c.after));
        ASSERT_LT(Device().Statistic(reg), c.before_clear) << c.index;
    }
    const VEK_MERX_STATISTICS statistics = Read();
    for (const Case& c : cases) EXPECT_EQ(statistics.counters[c.index], c.expected) << c.index;
}

TEST_F(MerxStatsTest, TheRecordNeedsItsWholeLengthAndABuffer) {
    OpenStats();
    SetEveryCounter();
    VEK_MERX_STATISTICS statistics;
    std::memset(&statistics, 0xA5, sizeof(statistics));
    EXPECT_EQ(_VekMerxGetAdapterStatistics(handle_, nullptr, 807), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(_VekMerxGetAdapterStatistics(handle_, &statistics, 807), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(statistics.counters[0], 0xA5A5A5A5A5A5A5A5u);
    EXPECT_EQ(statistics.counters[100], 0xA5A5A5A5A5A5A5A5u);
    EXPECT_EQ(_VekMerxGetAdapterStatistics(handle_, nullptr, 808), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekGetAdapterStatistics(handle_, nullptr, 808), VEK_INVALID_PARAMETER);
    EXPECT_EQ(Block().statistics.counters[95], 0u);  // nothing was refreshed
}

}  // namespace counters_cases
}  // namespace merx_stats_test
