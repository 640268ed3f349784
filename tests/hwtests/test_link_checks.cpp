// Time to link, the link test and the flash-security check over gigabit
// adapters: a loopback plug closes the copper link, a loose cable makes it
// flop, a fiber port without light never links.
#include <gtest/gtest.h>

#include <string>

#include "hwtests_fixture.h"

namespace hwtests {
namespace {

// How many times a line shows in the log.
size_t Occurrences(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

class LinkChecks : public HwTest {
protected:
    void BootWithPlug(const std::string& keys = "") {
        Boot(GigabitAdapter("family=q311 checksum plug=loopback" + keys));
    }
    int32_t TimeToLink(DAKT_STOP* stop = nullptr) { return DaktTestTimeToLink(node_, nullptr, stop); }
};

TEST_F(LinkChecks, ALinkUpAtTheFirstPollTakesOneStepAndTheLinkReset) {
    BootWithPlug();
    const uint64_t before = NowUs();
    const int32_t ms = TimeToLink();
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 200);
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "Starting Link Check Loop."), 1u);
    EXPECT_EQ(Occurrences(log, "Starting Link Flop Check loop"), 5u);
    EXPECT_TRUE(Logged("Starting Link Flop Check loop 4 of 5.\n"));
    EXPECT_TRUE(Logged("Link didnt flop, exiting with pass\n"));
    char ending[80];
    std::snprintf(ending, sizeof(ending), "Time To Link Test ending returning %d milliseconds\n", ms);
    EXPECT_TRUE(Logged(ending));
    // The five flop checks waited 600 ms each after the link came.
    EXPECT_GE(NowUs() - before, 3000000u + 100000u);
}

TEST_F(LinkChecks, FlopsRestartThePollingAndTheSixthMainLoopIsNeverReached) {
    struct Case {
        uint32_t flops;
        bool linked;
    };
    for (const Case c : {Case{4, true}, Case{6, false}}) {
        SCOPED_TRACE(c.flops);
        BootWithPlug();
        // Flops 1.5 s apart: none falls in the adapter reset (about 1.1 s),
        // and each comes after a few quiet flop checks of its own.
        Device().board.link_flops = c.flops;
        Device().board.link_flop_every_ns = 1'500'000'000;
        const int32_t ms = TimeToLink();
        const std::string log = Log();
        if (c.linked) {
            EXPECT_GT(ms, 0);
            EXPECT_EQ(Occurrences(log, "Link Flopped, restarting link check\n"), 4u);
            EXPECT_TRUE(Logged("Starting main TTL Loop 4 of 5 max\n"));
        } else {
            EXPECT_EQ(ms, -1);
            EXPECT_EQ(Occurrences(log, "Link Flopped, restarting link check\n"), 5u);
            EXPECT_FALSE(Logged("Starting main TTL Loop 5 of 5 max\n"));
            EXPECT_FALSE(Logged("Link didnt flop"));
        }
    }
}

// The 30,000 ms cap counts the polling steps: 500 ms on fiber, 100 ms on copper.
TEST_F(LinkChecks, WithoutLinkTheCapCountsStepsOfTheMediasLength) {
    struct Case {
        const char* keys;
        const char* id;
        size_t polls;
        const char* last_poll;
    };
    const Case cases[] = {
        {"family=q311 media=fiber checksum", "105f", 60, "Starting Link Check Loop. 29500 of 30000 ms have passed\n"},
        {"family=q311 checksum", "105e", 300, "Starting Link Check Loop. 29900 of 30000 ms have passed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot(GigabitAdapter(c.keys, c.id));
        Device().board.signal = false;
        const uint64_t before = NowUs();
        EXPECT_EQ(TimeToLink(), -1);
        EXPECT_EQ(Occurrences(Log(), "Starting Link Check Loop."), c.polls);
        EXPECT_TRUE(Logged(c.last_poll));
        EXPECT_TRUE(Logged("No link obtained, failing test\n"));
        EXPECT_GE(NowUs() - before, 30000000u);
    }
}

TEST_F(LinkChecks, AStopEndsThePollingWithoutLink) {
    DAKT_STOP stop = 1;
    EXPECT_EQ(TimeToLink(&stop), -1);
    EXPECT_EQ(Occurrences(Log(), "Starting Link Check Loop."), 1u);
    EXPECT_EQ(DaktTestTimeToLink(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(_DaktGenericTestTimeToLink(nullptr, nullptr, nullptr), -1);
}

TEST_F(LinkChecks, TheLinkTestAnswersWhetherALinkCameUp) {
    EXPECT_EQ(_DaktGenericTestForLink(node_, nullptr), DAKT_LINK_TEST_FAILED);
    EXPECT_STREQ(VekGetStatusCodeDescription(DAKT_LINK_TEST_FAILED), "Link test failed");
    BootWithPlug();
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktGenericTestForLink(node_, &stop), VEK_SUCCESS);
    EXPECT_EQ(DaktGetTestState(node_), 2u);
}

// The protected programming mode passes, a family without the check is not
// a failure, any other mode fails.
TEST_F(LinkChecks, FlashSecurityFollowsTheProgrammingMode) {
    const std::string q401 =
        "pci 0000:02:00.0 id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xf0200000:128K "
        "caps=0x01,0x05,0x10 express model=gigabit family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M "
        "checksum ";
    struct Case {
        std::string description;
        VEK_STATUS expected;
    };
    const Case cases[] = {
        {q401 + "fla-strap=0x40", VEK_SUCCESS},
        {q401 + "fla-strap=0", DAKT_FLASH_SECURITY_FAILED},
        {GigabitAdapter(), DAKT_TEST_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Boot(c.description);
        EXPECT_EQ(_DaktGenericTestFlashSecurity(node_), c.expected);
        EXPECT_TRUE(Logged("DaktGenericTestFlashSecurity: Running FLASH security Test\n"));
    }
    EXPECT_STREQ(VekGetStatusCodeDescription(DAKT_TEST_NOT_SUPPORTED), "This test or feature is not supported");
    EXPECT_STREQ(VekGetStatusCodeDescription(DAKT_FLASH_SECURITY_FAILED), "Flash security test failed");
}

}  // namespace
}  // namespace hwtests

namespace hwtests {
namespace {

// A clock that gives no time stamps per millisecond (it stopped): the
// measurement counts its polling steps instead of dividing by the rate. Run
// in a process of its own, as the library measures the rate once a process.
TEST(TimeToLinkClock, AStoppedClockCountsThePollsWaited) {
    const std::string machine = "kw-module installed\nclock stopped\n" + GigabitAdapter("family=q311 checksum plug=loopback");
    const testing_support::RunResult run =
        testing_support::RunDakt(machine, {"call", "1", "_DaktGenericTestTimeToLink"});
    EXPECT_NE(run.output.find("time to link 100 ms\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("status 0x00000000"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace hwtests
