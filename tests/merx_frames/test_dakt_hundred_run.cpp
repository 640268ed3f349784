// run-dakt on the built-in machine as a new user tries it: the register
// test on the 100-gigabit adapter, the same test on the programmable one,
// and the list rows of the 100-gigabit adapter and the two variants.
#include <gtest/gtest.h>

#include <string>

#include "sim_machine.h"
#include "test_support.h"
#include "dakt_private.h"

namespace dakt_hundred_test {
namespace run_cases {

using testing_support::DaktNodeBlock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunDaktHundred, TheRegisterTestPassesAndTheProgrammableAdapterHasNone) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult run =
        testing_support::RunDakt(machine, {"test", "17", std::to_string(dakt_test::kRegister)});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "Register Test ending returning 00000000 - Success\nstatus 0x00000000 Success\n"))
        << run.output;

    run = testing_support::RunDakt(machine, {"test", "29", std::to_string(dakt_test::kRegister)});
    EXPECT_EQ(run.exit_status, 1) << run.errors;
    EXPECT_TRUE(Has(run.output, "NIC 29 (8086:15FE) has no diagnostics: its family runs no test\n"
                                "status 0xC86B8014 This test or feature is not supported\n"))
        << run.output;
}

TEST(RunDaktHundred, TheListShowsTheFamilysSlotsAndNoneForTheVariants) {
    testing_support::RunResult run =
        testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"list", "--flags", "0x20000000"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;

    const std::string hundred = DaktNodeBlock(run.output, "NIC 17 0000:12:00.0 8086:1592");
    EXPECT_TRUE(Has(hundred, "MAC 0x70002 status 0x00000000 Success\n  LoopbackMode 1\n")) << hundred;
    EXPECT_TRUE(Has(hundred, "\n  25: _DaktMerxTestAdapterRegisters\n")) << hundred;
    EXPECT_TRUE(Has(hundred, "\n  test 3 Register\n  test 1 EEPROM\n  test 5 MAC Loopback\n  test 12 Network\n"
                             "  test 11 Link\n"))
        << hundred;

    // The variants list with their status and no slot or test.
    for (const char* heading : {"NIC 28 0000:1d:00.0 8086:1694", "NIC 29 0000:1e:00.0 8086:15FE"}) {
        const std::string block = DaktNodeBlock(run.output, heading);
        ASSERT_FALSE(block.empty()) << heading << "\n" << run.output;
        EXPECT_TRUE(Has(block, " status 0x00000000 Success\n  LoopbackMode 0\n")) << block;
        EXPECT_FALSE(Has(block, ": _Dakt")) << block;
        EXPECT_FALSE(Has(block, "  test ")) << block;
    }
}

}  // namespace run_cases
}  // namespace dakt_hundred_test
