// Statistics as running totals, the LED blink and toggle, the Q410 class's
// thermal data and overheat mitigation, and the link-change cause.
#include <array>

#include "loopback_fixture.h"

namespace gigabit_loopback_test {
namespace {

using Totals = std::array<uint64_t, VEK_HAPT_STATISTICS_COUNT>;

// A counter register of the model empties when it is read, so the adapter has to add each reading
// to its running totals or lose it. The test follows the totals through a refused call, a good one
// and a clear.
TEST_F(LoopbackTest, StatisticsAccumulateWhateverTheBuffer) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    Model().SetCounter(0x4010, 3);
    // Both halves are non-zero (1 above, 2 below), so a dropped or swapped half would show in slot
    // 30. The first call takes the value in and the second adds nothing to it.
    Model().SetCounter64(0x4088, 0x100000002ull);  // good octets received, 64 bits
    Totals totals{};
    // One byte short of the array. The registers are read even though the copy is refused: the 3
    // is already in the total when the register is set to 4, so the next call answers 3 + 4 = 7.
    EXPECT_EQ(VekGetAdapterStatistics(handle_, totals.data(), sizeof(totals) - 1), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(totals[4], 0u);  // nothing copied
    Model().SetCounter(0x4010, 4);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, totals.data(), sizeof(totals)), VEK_SUCCESS);
    EXPECT_EQ(totals[4], 7u);  // both reads
    EXPECT_EQ(totals[30], 0x100000002ull);

    ASSERT_EQ(VekClearAdapterStatistics(handle_), VEK_SUCCESS);
    // The 7 from the earlier calls must be gone by now; a clear that missed the total would give
    // 8.
    Model().SetCounter(0x4010, 1);
    ASSERT_EQ(VekGetAdapterStatistics(handle_, totals.data(), sizeof(totals)), VEK_SUCCESS);
    EXPECT_EQ(totals[4], 1u);
}

TEST_F(LoopbackTest, StatisticsRegistersFollowTheCode) {
    struct Case {
        const char* name;
        uint16_t device_id;
        // How often one statistics call reads 0x40FC. Where it is read twice, the first read takes
        // the 9 into slot 53 and the second finds an empty register, so slot 66 gets 0. Slot 66 is
        // 0 with a single read too, so it is the count of reads that tells the parts apart.
        size_t reads_of_40fc;
        size_t slot_of_403c;
    };
    for (const Case& c : {Case{"code 62 reads 0x40FC twice", kQ316, 2, 64},
                          Case{"code 20 once", gigabit_queues_test::kQ311, 1, 13}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BootAndOpen(c.device_id), VEK_SUCCESS);
        Model().SetCounter(0x40FC, 9);
        Model().SetCounter(0x403C, 5);
        Totals totals{};
        // Logging starts after the adapter is open, so register reads made while it comes up stay
        // out of the counts. The ASSERT leaves only the lambda when it fails; the checks below
        // still run.
        const auto accesses = AccessesDuring(
            [&] { ASSERT_EQ(VekGetAdapterStatistics(handle_, totals.data(), sizeof(totals)), VEK_SUCCESS); });
        EXPECT_EQ(Count(accesses, 0x40FC, false), c.reads_of_40fc);
        EXPECT_EQ(totals[53], 9u);
        EXPECT_EQ(totals[66], 0u);  // cleared by the first read
        EXPECT_EQ(totals[c.slot_of_403c], 5u);
        EndMachine();
    }
}

TEST_F(LoopbackTest, ABlinkOfNoSecondsAnswersOneAndPutsTheLedsBack) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    Model().Poke(kLedControl, 0x00001234);
    Model().led_changes.clear();
    // Even with no time to blink, the LED register is written, and the last value written is the
    // 0x1234 seeded above.
    EXPECT_EQ(VekBlinkAdapterLed(handle_, 0, 500), 1u);
    ASSERT_FALSE(Model().led_changes.empty());
    EXPECT_EQ(Model().led_changes.back().value, 0x1234u);

    // The call returns only once the blink is over: 2 seconds are exactly 2000 ms on this clock,
    // with nothing added for putting the LEDs back.
    const uint64_t start = NowMs();
    EXPECT_EQ(VekBlinkAdapterLed(handle_, 2, 500), VEK_SUCCESS);
    EXPECT_EQ(NowMs() - start, 2000u);
    EXPECT_GT(Model().led_changes.size(), 2u);
    EXPECT_EQ(Model().Peek(kLedControl), 0x1234u);
}

TEST_F(LoopbackTest, TheQ314TogglesItsLedBits) {
    ASSERT_EQ(BootAndOpen(0x10F6, VEK_INIT_NVM, "family=q311 flash-nvm"), VEK_SUCCESS);
    // Bit 0 stands for settings the toggle must keep. On adds bits 6, 14 and 22 (0x00404040) to
    // it, and off clears just those three, which leaves 1 again.
    Model().Poke(kLedControl, 0x00000001);
    ASSERT_EQ(VekToggleAdapterLed(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(kLedControl), 0x00404041u);
    ASSERT_EQ(VekToggleAdapterLed(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(kLedControl), 0x00000001u);
}

TEST_F(LoopbackTest, OverheatMitigationOfTheQ410Class) {
    struct Case {
        const char* name;
        uint32_t status;
        // Bit 24 decides between the last two cases, which share the status 0x2000: set gives 3,
        // clear gives 0.
        uint32_t sensor_810c;
        uint32_t answer;
    };
    const Case cases[] = {
        {"a stop", 0x1, 0, 2},
        {"a throttle", 0x2, 0, 1},
        {"a sensor past its threshold", 0x2000, 1u << 24, 3},
        {"a threshold without the sensor", 0x2000, 0, 0},
    };
    ASSERT_EQ(BootAndOpen(kQ410, VEK_INIT_NVM), VEK_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().board.thermal_status = c.status;
        Model().Poke(0x810C, c.sensor_810c);
        // 99 is none of the answers, so a call that succeeds without writing the state fails the
        // check.
        uint32_t state = 99;
        ASSERT_EQ(VekGetOverheatingMitigation(handle_, &state), VEK_SUCCESS);
        EXPECT_EQ(state, c.answer);
    }
    EXPECT_EQ(Model().thermal_reads_unlocked, 0u);

    // A semaphore that cannot be had surfaces as a failed call, not as one of the states, so a
    // caller may use the state only after VEK_SUCCESS.
    Model().faults.firmware_holds_swesmbi = true;
    uint32_t state = 99;
    EXPECT_EQ(VekGetOverheatingMitigation(handle_, &state), VEK_RESOURCE_UNAVAILABLE);
    EndMachine();

    // Fiber has nothing to mitigate, and the semaphore is not touched.
    ASSERT_EQ(BootAndOpen(kQ410, VEK_INIT_NVM, "media=fiber link-mode=serdes"), VEK_SUCCESS);
    const auto accesses = AccessesDuring([&] { ASSERT_EQ(VekGetOverheatingMitigation(handle_, &state), VEK_SUCCESS); });
    EXPECT_EQ(state, 4u);
    // 0x5B50 is the semaphore's register. The sum of two unsigned counts is 0 only if it was
    // neither read nor written.
    EXPECT_EQ(Count(accesses, 0x5B50, false) + Count(accesses, 0x5B50, true), 0u);
}

TEST_F(LoopbackTest, ThermalDataOfTheQ410Class) {
    ASSERT_EQ(BootAndOpen(kQ410, VEK_INIT_NVM), VEK_SUCCESS);
    Model().board.internal_temperature = 45;
    // The call is given no length, so the caller's buffer has to hold the whole answer.
    std::array<uint8_t, 12> data{};
    ASSERT_EQ(VekReadThermalData(handle_, data.data()), VEK_SUCCESS);
    EXPECT_EQ(data[1], 45);  // the internal sensor's temperature
    EndMachine();

    // Parts outside the Q410 class have no thermal data.
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    EXPECT_EQ(VekReadThermalData(handle_, data.data()), VEK_NOT_IMPLEMENTED);
}

TEST_F(LoopbackTest, ALinkChangeRaisesTheCauseOnce) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    // Asked before the link moves, so that the TRUE below comes from SetLink and not from
    // something left over by the start.
    EXPECT_FALSE(VekHasLinkChanged(handle_));
    Model().phy().SetLink(true);
    EXPECT_TRUE(VekHasLinkChanged(handle_));
    // The question consumes the cause: the second answer is FALSE although the link is still up.
    // The link state read below does not depend on the cause and still shows the link.
    EXPECT_FALSE(VekHasLinkChanged(handle_));
    VEK_LINK_STATE state = {};
    state.Size = 36;
    ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_TRUE(state.LinkEstablished);
    EXPECT_TRUE(state.MediaPresent);
    EXPECT_EQ(state.LoopbackMode, 0u);
}

}  // namespace
}  // namespace gigabit_loopback_test
