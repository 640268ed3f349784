// run-dakt's `call` of the autoload verification on the built-in machine's
// 40-gigabit line, with registers the autoload leaves different.
#include <gtest/gtest.h>

#include <string>

#include "sim_machine.h"
#include "test_support.h"

namespace tosk_selftests_run {

TEST(RunDaktAutoLoadCall, TwentyFiveRegistersLeftDifferentFailTheCall) {
    struct Case {
        int mismatches;
        const char* status;
        int exit_status;
    };
    for (const Case& c : {Case{24, "status 0x00000000 Success\n", 0},
                          Case{25, "status 0xC86B8032 NVM Auto-load test failed\n", 1}}) {
        SCOPED_TRACE(c.mismatches);
        const std::string line =
            "kw-module installed\n"
            "pci 0000:10:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
            "bar3=mem:0xf5000000:32K caps=0x01,0x05,0x10,0x11 express model=fortygigabit mac=001b21a01000 flash=2M "
            "direct-access words=0x0:0x0040,0x3f:0xbaba autoload=32 autoload-mismatch=" +
            std::to_string(c.mismatches) + "\n";
        const testing_support::RunResult run =
            testing_support::RunDakt(line, {"call", "1", "_DaktToskTestResetAndCheckNvmAutoLoad"});
        EXPECT_EQ(run.exit_status, c.exit_status) << run.output << run.errors;
        EXPECT_NE(run.output.find(c.status), std::string::npos) << run.output;
    }
}

}  // namespace tosk_selftests_run

namespace tosk_selftests_run {

// Both 40-gigabit rows of the built-in machine pass the call. The second
// one's firmware carries register writes only over its admin queue, which
// the reset shuts down before its trigger: the trigger still reaches the
// device, the reset runs its autoload, and registers left different fail
// the check there too.
TEST(RunDaktAutoLoadCall, BothFortyGigabitRowsResetAndCompareTheirAutoload) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const char* nic : {"15", "16"}) {
        const testing_support::RunResult run =
            testing_support::RunDakt(machine, {"call", nic, "_DaktToskTestResetAndCheckNvmAutoLoad"});
        EXPECT_EQ(run.exit_status, 0) << nic << "\n" << run.output << run.errors;
        EXPECT_EQ(run.output,
                  "_DaktToskTestResetAndCheckNvmAutoLoad\n_DaktToskVerifyNvmAutoLoad: for reset type 0x5\n"
                  "_DaktToskVerifyNvmAutoLoadModule: for module offset 0x3B\nstatus 0x00000000 Success\n")
            << nic;
    }
    std::string differing = machine;
    const size_t row = differing.find("id=8086:37d0");
    ASSERT_NE(row, std::string::npos);
    differing.insert(differing.find('\n', row), " autoload-mismatch=25");
    const testing_support::RunResult run =
        testing_support::RunDakt(differing, {"call", "16", "_DaktToskTestResetAndCheckNvmAutoLoad"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("status 0xC86B8032 NVM Auto-load test failed\n"), std::string::npos) << run.output;
}

}  // namespace tosk_selftests_run
