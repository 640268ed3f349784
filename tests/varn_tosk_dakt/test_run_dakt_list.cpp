// run-dakt's list on the built-in machine, as the utility opens its
// adapters: the 10- and 40-gigabit nodes with their loopback modes, slots
// and tests.
#include <gtest/gtest.h>

#include <string>

#include "sim_machine.h"
#include "test_support.h"
#include "dakt_private.h"

namespace test_run_dakt_list_cases {

using testing_support::DaktNodeBlock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunDaktList, TenAndFortyGigabitNodesOnTheUtilitysRoad) {
    testing_support::RunResult run =
        testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"list", "--flags", "0x20000000"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;

    const std::string q352 = DaktNodeBlock(run.output, "NIC 24 0000:19:00.0 8086:10F8");
    ASSERT_FALSE(q352.empty()) << run.output;
    EXPECT_TRUE(Has(q352, "\n  LoopbackMode 3\n")) << q352;
    EXPECT_TRUE(Has(q352, "\n  9: _DaktVarnAllocateHwStats\n")) << q352;
    for (const char* slot : {"\n  20: ", "\n  45: ", "\n  97: "}) EXPECT_FALSE(Has(q352, slot)) << slot;

    const std::string q502 = DaktNodeBlock(run.output, "NIC 14 0000:0e:00.0 8086:1560");
    EXPECT_TRUE(Has(q502, "MAC 0x30003 status 0x00000000 Success\n  LoopbackMode 3\n")) << q502;

    const std::string first = DaktNodeBlock(run.output, "NIC 15 0000:10:00.0 8086:1572");
    EXPECT_TRUE(Has(first, "MAC 0x50001 status 0x00000000 Success\n  LoopbackMode 1\n")) << first;
    EXPECT_TRUE(Has(first, "\n  84: _DaktToskPollForValidLink\n")) << first;

    const std::string second = DaktNodeBlock(run.output, "NIC 16 0000:11:00.0 8086:37D0");
    EXPECT_TRUE(Has(second, "MAC 0x50003 status 0x00000000 Success\n  LoopbackMode 6\n")) << second;
    const size_t last = second.rfind("  test ");
    ASSERT_NE(last, std::string::npos) << second;
    // Ids the library's name table has no row for are named by their entry.
    EXPECT_EQ(second.substr(last), "  test 62 PE Basic\n") << second;
    EXPECT_TRUE(Has(q502, "\n  test 63 Flash\n")) << q502;
}

}  // namespace test_run_dakt_list_cases

namespace test_run_dakt_list_cases {

// `call` runs an entry no test id reaches: the eight-frame lock-step test
// on a 40-gigabit port whose plug sends its frames back; an unknown name is
// a usage error.
TEST(RunDaktCall, TheEightFrameTestRunsByName) {
    const std::string line =
        "kw-module installed\n"
        "pci 0000:03:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
        "caps=0x01,0x05,0x10,0x11 express model=fortygigabit mac=001b21a01000 plug=loopback\n";
    testing_support::RunResult run =
        testing_support::RunDakt(line, {"call", "1", "_DaktToskTestTransmitAndReceiveLockStep"});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "   PacketsReceived: 80\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0x00000000 Success\n")) << run.output;
    run = testing_support::RunDakt(line, {"call", "1", "_DaktToskNoSuchTest"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(Has(run.errors, "call NIC NAME")) << run.errors;
}

}  // namespace test_run_dakt_list_cases

namespace test_run_dakt_list_cases {

// A new user's first try: the 8086:1572's MAC loopback test with run-dakt's
// default open, which must reach the firmware version its loopback modes
// read from flash; opened for transmit and receive alone, it cannot.
TEST(RunDaktTest, TheFortyGigabitMacLoopbackPassesWithTheDefaultOpen) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult run =
        testing_support::RunDakt(machine, {"test", "15", std::to_string(dakt_test::kMacLoopback)});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "\nstatus 0x00000000 Success\n")) << run.output;
    run = testing_support::RunDakt(machine,
                                   {"test", "15", std::to_string(dakt_test::kMacLoopback), "--flags", "0x80000000"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run.output, "\nstatus 0xC86A2008 Adapter has no link\n")) << run.output;
}

}  // namespace test_run_dakt_list_cases
