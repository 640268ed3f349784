// How long a Q502 waits for its flash commit, on the device's clock: 20000
// reads of EEC with a pause between two of them, 5 ms
// (99.995 s in all, the last read at 99995 ms) or, on the part whose polls
// are 150 ms apart, 150 ms (2999.85 s). A commit done by the last read is
// waited for; one a millisecond longer (a pause longer on the slow part,
// whose 19999 pauses of 150 single-millisecond delays each run a little
// past their time on the simulated clock) is given up on, at the last read.
// A revision-0 part polls a third time after a second poll that timed out.
// An adapter whose wait deadline is set (VekSetWaitDeadline, the IO-mode
// utility's change) ends each poll where its next pause would pass it.
#include <gtest/gtest.h>

#include <string>

#include "nvm_image_fixture.h"

namespace tengigabit_nvm_image_test {

constexpr uint64_t kMs = 1000000ull;

class CommitWaitEdges : public NvmImageTest {
protected:
    // The update of one changed word on a fresh machine: its status, the
    // device time it took and the commits it asked for.
    struct Update {
        VEK_STATUS status;
        uint64_t waited_ns;
        uint32_t commits;
    };
    Update Run(const std::string& id, const std::string& keys, uint64_t deadline_ms = 0) {
        std::string line = TenGigabitLine(3, id.c_str(), "nvm-words=1024 mac=0a1b2c3d4e5f checksum " + keys);
        if (keys.find("rev0") != std::string::npos) {
            line.replace(line.find("rev=1"), 5, "rev=0");
            line.replace(line.find(" rev0"), 5, "");
        }
        Boot(line);
        Update update = {VEK_SUCCESS, 0, 0};
        VEK_ADAPTER_HANDLE handle = Open(3);
        EXPECT_NE(handle, nullptr);
        if (handle != nullptr) {
            TengigabitDevice& device = Device(3);
            EXPECT_EQ(VekWriteEeprom16(handle, 0x70, 0x5AC3), VEK_SUCCESS);
            const uint32_t commits = device.counters.commits;
            // The clock's rate first: measuring it takes device time.
            const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
            const uint64_t before = Now();
            if (deadline_ms != 0) {
                EXPECT_EQ(VekSetWaitDeadline(handle, VekGetTimeStamp() + deadline_ms * per_ms), VEK_SUCCESS);
            }
            update.status = VekUpdateEepromChecksum(handle);
            update.waited_ns = Now() - before;
            update.commits = device.counters.commits - commits;
        }
        testing_support::ReleaseOpenAdapters();
        VekExitOs();
        machine_.reset();
        return update;
    }
};

TEST_F(CommitWaitEdges, TheLastCommitWaitedForAndTheFirstGivenUpOn) {
    struct WaitCase {
        const char* id;
        uint32_t pause_ms;
        uint32_t commit_ms;
        bool waited;
    };
    const WaitCase cases[] = {
        {kQ502, 5, 99995, true},
        {kQ502, 5, 99996, false},
        {"f0c2", 150, 2999850, true},
        {"f0c2", 150, 2999850 + 150, false},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.commit_ms));
        const Update update = Run(c.id, "commit-ms=" + std::to_string(c.commit_ms));
        EXPECT_EQ(update.commits, 1u) << "one commit asked for";
        const uint64_t polls_ms = 19999ull * c.pause_ms;
        if (c.waited) {
            EXPECT_EQ(update.status, VEK_SUCCESS);
            EXPECT_GE(update.waited_ns, c.commit_ms * kMs);
        } else {
            EXPECT_NE(update.status, VEK_SUCCESS);
            EXPECT_GE(update.waited_ns, polls_ms * kMs);
            EXPECT_LT(update.waited_ns, (polls_ms + c.pause_ms) * kMs);
        }
    }
}

// A revision-0 Q502 whose first commit outlasts the second poll: the part
// reads EEC again (its second-bank bit still clear, so no second commit is
// asked for) and polls a third time, which sees the first commit end.
TEST_F(CommitWaitEdges, ARevisionZeroPartPollsAThirdTimeAfterASecondPollThatTimedOut) {
    const Update update = Run(kQ502, "rev0 commit-ms=150000");
    EXPECT_EQ(update.status, VEK_SUCCESS);
    EXPECT_EQ(update.commits, 1u);
    EXPECT_GE(update.waited_ns, 150000 * kMs);
    EXPECT_LT(update.waited_ns, 150005 * kMs);
    // A commit that ends in neither poll: both polls waited out in full.
    const Update never = Run(kQ502, "rev0 commit-ms=250000");
    EXPECT_NE(never.status, VEK_SUCCESS);
    EXPECT_GE(never.waited_ns, 2 * 99995 * kMs);
    EXPECT_LT(never.waited_ns, (2 * 99995 + 5) * kMs);
}

// With a wait deadline every poll ends where its next pause would pass it:
// the revision-0 part's third poll reads EEC once more and stops, and the
// part polled every 150 ms stops within one pause of it, long before its
// 2999.85 s. The update then answers the time-out.
TEST_F(CommitWaitEdges, AWaitDeadlineEndsEveryPollWithinOnePause) {
    struct DeadlineCase {
        const char* id;
        const char* keys;
        uint64_t deadline_ms;
        uint32_t pause_ms;
    };
    const DeadlineCase cases[] = {
        {kQ502, "rev0 commit-ms=250000", 115000, 5},
        {kQ502, "commit-ms=250000", 30000, 5},
        {"f0c2", "commit-ms=250000", 115000, 150},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.keys);
        const Update update = Run(c.id, c.keys, c.deadline_ms);
        EXPECT_NE(update.status, VEK_SUCCESS);
        EXPECT_LE(update.waited_ns, c.deadline_ms * kMs);
        EXPECT_GT(update.waited_ns, (c.deadline_ms - c.pause_ms) * kMs);
    }
    // A commit that ends before the deadline is waited for as without one.
    const Update update = Run(kQ502, "rev0 commit-ms=40000", 115000);
    EXPECT_EQ(update.status, VEK_SUCCESS);
    EXPECT_EQ(update.commits, 2u);
    EXPECT_GE(update.waited_ns, 80000 * kMs);
}

// A pause that ends exactly at the wait deadline fits; one a millisecond
// longer does not, nor any once the deadline is reached. The machine's clock
// source stops (reads answer one time), so "now" is the same for the
// deadline and each question.
TEST_F(CommitWaitEdges, APauseEndingExactlyAtTheDeadlineFits) {
    Boot(TenGigabitLine(3, kQ502, "nvm-words=1024 mac=0a1b2c3d4e5f checksum"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    ASSERT_NE(per_ms, 0u);
    machine().stopped_clock_ns = machine().clock.Now();
    machine().clock_stopped = true;
    const uint64_t now = VekGetTimeStamp();
    ASSERT_EQ(VekSetWaitDeadline(handle, now + 150 * per_ms), VEK_SUCCESS);
    EXPECT_TRUE(VekWaitFitsDeadline(handle, 150));
    EXPECT_FALSE(VekWaitFitsDeadline(handle, 151));
    ASSERT_EQ(VekSetWaitDeadline(handle, now), VEK_SUCCESS);
    EXPECT_FALSE(VekWaitFitsDeadline(handle, 0));
    machine().clock_stopped = false;
    testing_support::ReleaseOpenAdapters();
}

}  // namespace tengigabit_nvm_image_test
