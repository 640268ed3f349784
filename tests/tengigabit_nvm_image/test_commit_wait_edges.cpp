// How long a Q502 waits for its flash commit, on the device's clock: 20000
// polls 5 ms apart, 100 s in all, the last at 99995 ms; on the part whose
// polls are 150 ms apart the same 100 s, the last poll being the first at
// or past it (100050 ms). A commit done by the last poll is waited for; one
// a millisecond longer is given up on, after 100 s and within one more pause.
#include <gtest/gtest.h>

#include <string>

#include "nvm_image_fixture.h"

namespace tengigabit_nvm_image_test {

class CommitWaitEdges : public NvmImageTest {};

TEST_F(CommitWaitEdges, TheLastCommitWaitedForAndTheFirstGivenUpOn) {
    constexpr uint64_t kMs = 1000000ull;
    struct WaitCase {
        const char* id;
        uint32_t pause_ms;
        uint32_t commit_ms;
        bool waited;
    };
    const WaitCase cases[] = {
        {kQ502, 5, 99995, true},
        {kQ502, 5, 99996, false},
        {"f0c2", 150, 100050, true},
        {"f0c2", 150, 100051, false},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.commit_ms));
        Boot(TenGigabitLine(3, c.id, "nvm-words=1024 mac=0a1b2c3d4e5f checksum commit-ms=" +
                                         std::to_string(c.commit_ms)));
        VEK_ADAPTER_HANDLE handle = Open(3);
        ASSERT_NE(handle, nullptr);
        TengigabitDevice& device = Device(3);
        ASSERT_EQ(VekWriteEeprom16(handle, 0x70, 0x5AC3), VEK_SUCCESS);
        const uint32_t commits = device.counters.commits;
        const uint64_t before = Now();
        const VEK_STATUS status = VekUpdateEepromChecksum(handle);
        const uint64_t waited = Now() - before;
        EXPECT_EQ(device.counters.commits, commits + 1);
        if (c.waited) {
            EXPECT_EQ(status, VEK_SUCCESS);
            EXPECT_GE(waited, c.commit_ms * kMs);
        } else {
            EXPECT_NE(status, VEK_SUCCESS);
            EXPECT_GE(waited, 100000 * kMs);
            EXPECT_LT(waited, (100000 + c.pause_ms) * kMs);
        }
        testing_support::ReleaseOpenAdapters();
        VekExitOs();
        machine_.reset();
    }
}

}  // namespace tengigabit_nvm_image_test
