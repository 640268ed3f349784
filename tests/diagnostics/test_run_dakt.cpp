// run-dakt, the diagnostics test runner, as a user runs it on the built-in machine.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sim_machine.h"
#include "test_support.h"

namespace test_run_dakt_cases {

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

}  // namespace test_run_dakt_cases

using test_run_dakt_cases::Has;

TEST(RunDakt, FlashTestWithoutFlashBarPassesAndNetworkFindsNoLinkWithoutACable) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult flash = testing_support::RunDakt(machine, {"test", "1", "63"});
    EXPECT_EQ(flash.exit_status, 0) << flash.output << flash.errors;
    EXPECT_TRUE(Has(flash.output, "FLASH test was not run because the FLASH memory BAR is not present\n")) << flash.output;
    EXPECT_TRUE(Has(flash.output, "status 0x00000000 ")) << flash.output;

    testing_support::RunResult network = testing_support::RunDakt(machine, {"test", "1", "12", "--flags", "0x80000000"});
    EXPECT_EQ(network.exit_status, 1);
    EXPECT_EQ(network.output,
              "_DaktStartAdapterForTest: Resetting adapter\n_DaktStartAdapterForTest: Resetting link\n"
              "_DaktFindResponder - Adapter didnt link. Resetting and retrying..\n"
              "_DaktFindResponder - *Invalid* link state!\n"
              "Test 'Network' failed 0xc86a2008 (Adapter has no link)\nstatus 0xC86A2008 Adapter has no link\n");
}

TEST(RunDakt, GigabitSelfTestsPassAndAStuckRegisterIsNamed) {
    const std::string machine = sim::Machine::BuiltInDescription();
    // Register and EEPROM tests on the Q311 (NIC 1) and the Q315 (NIC 4).
    for (const auto& [nic, id] : {std::pair<const char*, const char*>{"1", "3"}, {"4", "3"}, {"1", "4"}}) {
        testing_support::RunResult run = testing_support::RunDakt(machine, {"test", nic, id});
        EXPECT_EQ(run.exit_status, 0) << nic << " " << id << "\n" << run.output << run.errors;
        EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << run.output;
    }
    // A bit of the Q311's first matrix row that never clears.
    std::string stuck = machine;
    const size_t q311 = stuck.find("id=8086:105e");
    ASSERT_NE(q311, std::string::npos);
    stuck.insert(stuck.find('\n', q311), " stuck-high=0x05200:0x1");
    testing_support::RunResult run = testing_support::RunDakt(stuck, {"test", "1", "3"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run.output, "Last register tested CSR offset 00005200")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0xC86B8001 Register test failed")) << run.output;
}

TEST(RunDakt, BadCommandLinesGetTheUsageLine) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const auto& arguments : {std::vector<std::string>{"test", "99", "3"}, {"test", "0", "3"},
                                  {"test", "1"}, {"probe", "1", "3"}, {"test", "1", "x3"},
                                  {"test", "1", "3", "--flags"}, {"test", "1", "3", "--mask", "1"}}) {
        testing_support::RunResult run = testing_support::RunDakt(machine, arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments[0];
        EXPECT_TRUE(Has(run.errors, "usage: ")) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

TEST(RunDakt, TestsWithoutAFamilySlotShowTheirOwnLines) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult tdr = testing_support::RunDakt(machine, {"test", "4", "13"});
    EXPECT_TRUE(Has(tdr.output, "TDR not supported by this adapter\n")) << tdr.output;
    EXPECT_TRUE(Has(tdr.output, "status 0xC86A0003 Not Implemented\n")) << tdr.output;

    // Neither alarm slot is filled: nothing failed.
    testing_support::RunResult alarms = testing_support::RunDakt(machine, {"test", "1", "47"});
    EXPECT_EQ(alarms.exit_status, 0) << alarms.output << alarms.errors;
    EXPECT_TRUE(Has(alarms.output, "status 0x00000000 ")) << alarms.output;

    // A family without slots (the programmable adapter).
    testing_support::RunResult eeprom = testing_support::RunDakt(machine, {"test", "29", "1"});
    EXPECT_EQ(eeprom.exit_status, 1);
    EXPECT_TRUE(Has(eeprom.output, "EEPROM Test Beginning\n")) << eeprom.output;
    EXPECT_TRUE(Has(eeprom.output, "EEPROM Test ending returning c86a0003 - Not Implemented\n")) << eeprom.output;
    EXPECT_TRUE(Has(eeprom.output, "status 0xC86A0003 Not Implemented\n")) << eeprom.output;
}

namespace test_run_dakt_cases {

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace test_run_dakt_cases

using test_run_dakt_cases::Occurrences;

TEST(RunDakt, ListShowsEachNodeWithItsLoopbackModeSlotsAndTests) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult run = testing_support::RunDakt(machine, {"list", "--flags", "0x20000000"});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    // The eleven gigabit rows, as the utility opens them: no cable slots.
    EXPECT_EQ(Occurrences(run.output, "\n  9: _DaktHaptAllocateHwStats\n"), 11) << run.output;
    EXPECT_EQ(Occurrences(run.output, "\n  81: _DaktHaptGetSupportedTests\n"), 11);
    EXPECT_EQ(Occurrences(run.output, "\n  LoopbackMode 2\n"), 11);
    EXPECT_FALSE(Has(run.output, " 45: ")) << run.output;
    EXPECT_TRUE(Has(run.output, "NIC 21 0000:16:00.0 8086:100E 8086:001E MAC 7 status 0x00000000 Success\n"
                                "  LoopbackMode 2\n  3: _DaktHaptLoopback\n  4: _DaktGenericTransmitAndReceiveSamePacket\n"
                                "  5: _DaktGenericTransmitSamePacket\n  7: _DaktHaptSetupExternalLoopback\n"
                                "  8: _DaktHaptUpdateTxStats\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "  109: _DaktHaptGetBasicHwStats\n  test 3 Register\n  test 1 EEPROM\n"));
    // A family without a matcher (the reduced 100-gigabit variant): no slot
    // and no test.
    EXPECT_TRUE(Has(run.output, "NIC 28 0000:1d:00.0 8086:1694 8086:0001 MAC 0x80001 status 0x00000000 Success\n"
                                "  LoopbackMode 0\nNIC 29 "))
        << run.output;
    // Opened for transmit and receive, the 100-gigabit node opens too; one
    // whose device gave its PF no queues does not, and shows its status alone.
    testing_support::RunResult full = testing_support::RunDakt(machine, {"list"});
    EXPECT_TRUE(Has(full.output, "NIC 17 0000:12:00.0 8086:1592 8086:0002 MAC 0x70002 status 0x00000000 Success\n"))
        << full.output;
    const std::string no_queues =
        "pci 0000:12:00.0 id=8086:1592 subsystem=8086:0002 class=020000 bar0=mem64:0xf8000000:8M "
        "model=hundred-gigabit mac=001b21a01200 no-lan-queues\n";
    testing_support::RunResult refused = testing_support::RunDakt(no_queues, {"list"});
    EXPECT_TRUE(Has(refused.output, "NIC 1 0000:12:00.0 8086:1592 8086:0002 MAC 0 status 0xC86A0006 Configuration failed\n"))
        << refused.output;
}

// NIC 1's pulse-capture method cannot drop the link of the built-in PHY: no
// pair is measured, and the verdict says so.
TEST(RunDakt, ATdrTestThatMeasuresNoPairIsATestError) {
    testing_support::RunResult run = testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"test", "1", "13"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run.output, " Cable TEST ERROR\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0xC86B6010 Cable diagnostic falure\n")) << run.output;
}

TEST(RunDakt, BadListCommandLinesGetTheUsageLine) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const auto& arguments : {std::vector<std::string>{"list", "--flags"}, {"list", "--flags", "0x1g"},
                                  {"list", "1"}, {"list", "--flags", "1", "2"}, {}}) {
        testing_support::RunResult run = testing_support::RunDakt(machine, arguments);
        EXPECT_EQ(run.exit_status, 2) << arguments.size();
        EXPECT_TRUE(Has(run.errors, "usage: ")) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

namespace test_run_dakt_cases {

// The built-in machine with keys added to the line of the function at `bus`.
std::string WithKeys(const std::string& bus, const std::string& keys) {
    std::string machine = sim::Machine::BuiltInDescription();
    const size_t at = machine.find("pci 0000:" + bus + ":00.0 ");
    machine.insert(machine.find('\n', at), " " + keys);
    return machine;
}

}  // namespace test_run_dakt_cases

using test_run_dakt_cases::WithKeys;

TEST(RunDakt, MacLoopbackOnTheQ315PassesAndLostFramesFailIt) {
    testing_support::RunResult run = testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"test", "4", "5"});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "MAC Loopback Test ending returning 00000000")) << run.output;
    EXPECT_TRUE(Has(run.output, "Setting PBA to min for RX\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "Setting PBA to max for RX\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << run.output;

    // Every frame lost: ten restarts, and the second pass is not run.
    testing_support::RunResult lossy = testing_support::RunDakt(WithKeys("05", "wire-drop=1"), {"test", "4", "5"});
    EXPECT_EQ(lossy.exit_status, 1);
    EXPECT_EQ(Occurrences(lossy.output, "_DaktHaptLoopback resetting and continuing."), 10) << lossy.output;
    EXPECT_FALSE(Has(lossy.output, "Setting PBA to max for RX\n")) << lossy.output;
    EXPECT_TRUE(Has(lossy.output, "status 0xC86B7014 Expected packet was not received\n")) << lossy.output;
}

TEST(RunDakt, ARefusedLoopbackModeAndTheExternalLoopbackPlugOnTheQ315) {
    testing_support::RunResult refused = testing_support::RunDakt(WithKeys("05", "loopback=refused"), {"test", "4", "5"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(Has(refused.output, "Asked for loopback mode 1 got 0\n")) << refused.output;
    EXPECT_TRUE(Has(refused.output, "status 0xC86B701B Error setting up loopback mode\n")) << refused.output;

    testing_support::RunResult plug =
        testing_support::RunDakt(WithKeys("05", "plug=loopback"), {"test", "4", "8", "--counts", "1000,1000,1000"});
    EXPECT_EQ(plug.exit_status, 0) << plug.output << plug.errors;
    EXPECT_EQ(Occurrences(plug.output, "External Loopback success - 0 data verify failure, 1000 data successes\n"), 3)
        << plug.output;
    EXPECT_TRUE(Has(plug.output, "status 0x00000000 ")) << plug.output;

    // Without the plug nothing comes back; the message says at which speed.
    testing_support::RunResult bare =
        testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"test", "4", "8", "--counts", "5,5,5"});
    EXPECT_EQ(bare.exit_status, 1);
    EXPECT_TRUE(Has(bare.output, "External Loopback Test failed loopback at 10Mbps.\n"
                                 "status 0xC86B7017 External loopback failed\n"))
        << bare.output;

    for (const char* counts : {"1,2", "1,2,3,4", "1,,3", "x"}) {
        testing_support::RunResult bad = testing_support::RunDakt(sim::Machine::BuiltInDescription(),
                                                                  {"test", "4", "8", "--counts", counts});
        EXPECT_EQ(bad.exit_status, 2) << counts;
    }
}
