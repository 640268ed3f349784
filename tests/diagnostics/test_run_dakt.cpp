// run-dakt, the diagnostics test runner, as a user runs it on the built-in machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dakt_private.h"
#include "run_dakt_here.h"
#include "sim_machine.h"
#include "test_support.h"

namespace test_run_dakt_cases {

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

}  // namespace test_run_dakt_cases

using test_run_dakt_cases::Has;
using testing_support::RunDaktHere;

TEST(RunDakt, FlashTestWithoutFlashBarIsNotSupportedAndNetworkFindsNoLinkWithoutACable) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult flash = testing_support::RunDakt(machine, {"test", "1", "63"});
    EXPECT_EQ(flash.exit_status, 1) << flash.output << flash.errors;
    EXPECT_TRUE(Has(flash.output, "FLASH test was not run because the FLASH memory BAR is not present\n"
                                  "status 0xC86B8014 This test or feature is not supported\n"))
        << flash.output;

    testing_support::RunResult network = testing_support::RunDakt(machine, {"test", "1", "12", "--flags", "0x80000000"});
    EXPECT_EQ(network.exit_status, 1);
    EXPECT_EQ(network.output,
              "_DaktStartAdapterForTest: Resetting adapter\n_DaktStartAdapterForTest: Resetting link\n"
              "_DaktFindResponder - Adapter didnt link. Resetting and retrying..\n"
              "_DaktFindResponder - *Invalid* link state!\n"
              "Test 'Network' failed 0xc86a2008 (Adapter has no link)\n"
              "The adapter reports no link: no cable to a link partner that shares a speed with it is "
              "connected\n"
              "status 0xC86A2008 Adapter has no link\n");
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

// Each bad command line names what was wrong (and the valid range), prints
// the usage line and exits with 2 before any test runs. A row out of range
// is refused once the machine is loaded, by a process of run-dakt; the
// command lines refused before that run through the same code in this
// process (a start costs more than the answer), two of them also as a
// process, which shows that the message, the usage and the exit status reach
// the program's streams and its status.
TEST(RunDakt, BadCommandLinesSayWhatWasWrong) {
    const std::string machine = sim::Machine::BuiltInDescription();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        bool process = false;  // run by a process of run-dakt (the row range needs the machine)
    };
    const std::string past_the_table = std::to_string(kDaktHighestTestId + 1);
    const Case cases[] = {
        {{}, "no command given (test, list, cable, call or ieee)", true},
        {{"probe", "1", "3"}, "unknown command 'probe' (test, list, cable, call or ieee)"},
        {{"test", "1"}, "test needs NIC and ID"},
        {{"cable"}, "cable needs NIC"},
        {{"test", "99", "3"}, "NIC 99 is out of range: this machine has NIC 1 to 29", true},
        {{"test", "0", "3"}, "NIC 0 is out of range: this machine has NIC 1 to 29", true},
        // Decimal, not octal: 030 is row 30, not row 24.
        {{"cable", "030"}, "NIC 30 is out of range: this machine has NIC 1 to 29", true},
        {{"test", "1", "x3"}, "test ID 'x3' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "-1", "3"}, "NIC '-1' is not a number (decimal, or hexadecimal written 0x...)"},
        // Numbers past 32 bits name the valid range too.
        {{"test", "1", "4294967296"},
         "test ID 4294967296 is unknown: the test ids are 1 to 6, 8 and 11 to " + std::to_string(kDaktHighestTestId)},
        {{"test", "99999999999", "3"}, "NIC 99999999999 is out of range: this machine has NIC 1 to 29", true},
        {{"cable", "0x1000000000"}, "NIC 0x1000000000 is out of range: this machine has NIC 1 to 29", true},
        {{"list", "--flags", "0x100000000"}, "--flags '0x100000000' is out of range (at most 0xFFFFFFFF)"},
        // An option given twice is refused: which value was meant is not guessed.
        {{"test", "1", "3", "--flags", "0x1", "--flags", "0x2"}, "--flags is given more than once"},
        {{"test", "4", "8", "--counts", "1,1,1", "--counts", "1,1,1"}, "--counts is given more than once"},
        // An IEEE type no family defines, and 0, which only stops a test.
        {{"ieee", "1", "99999"}, "TYPE 99999 is unknown: the IEEE test types are 1 to 73 (1 to 19 copper, "
                                 "20 to 52 10GBASE-T, 53 to 73 serial patterns)"},
        {{"ieee", "1", "74"}, "TYPE 74 is unknown: the IEEE test types are 1 to 73"},
        {{"ieee", "1", "0"}, "TYPE 0 is unknown: the IEEE test types are 1 to 73"},
        {{"ieee", "1", "4294967296"}, "TYPE 4294967296 is unknown: the IEEE test types are 1 to 73"},
        // The wording, with the highest id written out.
        {{"test", "1", "7"}, "test ID 7 is unknown: the test ids are 1 to 6, 8 and 11 to " + std::to_string(kDaktHighestTestId)},
        {{"test", "1", past_the_table},
         "test ID " + past_the_table + " is unknown: the test ids are 1 to 6, 8 and 11 to " +
             std::to_string(kDaktHighestTestId)},
        {{"test", "1", "3", "--flags"}, "--flags needs a value"},
        {{"list", "--flags", "0x1g"}, "--flags '0x1g' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "1", "3", "--mask", "1"}, "unknown option '--mask' (--flags, --progress, --counts for test 8, --pattern for ieee)"},
        {{"test", "1", "3", "--counts", "1,2,3"}, "--counts applies only to test 8 (the external loopback test)"},
        {{"cable", "1", "--counts", "1,2,3"}, "--counts applies only to test 8 (the external loopback test)"},
        {{"test", "1", "3", "--pattern", "1,2"}, "--pattern applies only to ieee"},
        {{"test", "4", "8", "--counts", "1,2,3,4,5,6,7,8"},
         "--counts takes 1 to 7 numbers separated by commas, not '1,2,3,4,5,6,7,8'"},
        // --progress where the usage does not offer it.
        {{"list", "--progress"}, "--progress applies only to test, cable and call"},
        {{"ieee", "1", "16", "--progress"}, "--progress applies only to test, cable and call"},
        // An argument repeated in a message: its first 40 characters, and
        // its control characters escaped.
        {{"test", std::string(5000, '7'), "3"},
         "NIC " + std::string(40, '7') + "\u2026 is out of range: this machine has NIC 1 to 29", true},
        // A line end in an argument cannot make a status line of the program's own.
        {{"probe\nstatus 0x00000000", "1"}, "unknown command 'probe\\nstatus 0x00000000' (test, list", true},
        {{"test", "1", "3", "--fl\x1b[2Jags", "1"}, "unknown option '--fl\\x1B[2Jags' (--flags"},
        // The C1 controls, in UTF-8 and as raw bytes, DEL, and every byte
        // that starts no valid UTF-8 character (a stray continuation byte,
        // an overlong form, a surrogate, a lead byte cut short) are escaped;
        // a valid character other than those stays as it is.
        {{"test", "\xC2\x9B" "2J\xC2\x85", "3"}, "NIC '\\u009B2J\\u0085' is not a number"},
        // The range's two ends are escaped; U+00A0, the first character
        // past it, is not.
        {{"test", "\xC2\x80" "1\xC2\x9F" "2\xC2\xA0", "3"}, "NIC '\\u00801\\u009F2\xC2\xA0' is not a number"},
        {{"test", "\x9B" "2J\x7F", "3"}, "NIC '\\x9B2J\\x7F' is not a number"},
        {{"test", "\xFF\xFE\xC0\xAF\xED\xA0\x80\xE2\x82", "3"},
         "NIC '\\xFF\\xFE\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x82' is not a number"},
        {{"test", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "3"},
         "NIC '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80' is not a number"},
        // The cut counts shown characters: ten four-character escapes of
        // 5,000 stray bytes, and forty of a two-byte character.
        {{"test", std::string(5000, '\x80'), "3"},
         "NIC '" + std::string("\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80\\x80") + "\u2026' is not a number"},
        {{"test", [] {
              std::string many;
              for (int i = 0; i < 45; ++i) many += "\xC3\xA9";
              return many;
          }(),
          "3"},
         "NIC '" + [] {
             std::string forty;
             for (int i = 0; i < 40; ++i) forty += "\xC3\xA9";
             return forty;
         }() + "\u2026' is not a number"},
        // Counts that send nothing are refused like any other bad value.
        {{"test", "4", "8", "--counts", "0,0,0"},
         "--counts '0,0,0' sends no frame: 0 skips a speed, so at least one count must be above 0"},
        {{"list", "1"}, "unexpected argument '1'"},
        {{"list", "--flags", "1", "2"}, "unexpected argument '2'"},
        {{"call", "1", "_DaktNoSuchEntry"}, "unknown call '_DaktNoSuchEntry'; the calls are "},
        {{"ieee", "1"}, "ieee needs NIC and TYPE"},
    };
    for (const Case& c : cases) {
        testing_support::RunResult run =
            c.process ? testing_support::RunDakt(machine, c.arguments) : RunDaktHere(c.arguments);
        SCOPED_TRACE(std::string(c.process ? "process: " : "in-process: ") + c.message);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_TRUE(Has(run.errors, std::string(": ") + c.message)) << run.errors;
        EXPECT_TRUE(Has(run.errors, "\nusage: ")) << run.errors;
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

    // The families without slots (the reduced 100-gigabit variant, the
    // programmable adapter) say so, and no test runs.
    for (const auto& [nic, ids] : {std::pair<const char*, const char*>{"28", "8086:1694"}, {"29", "8086:15FE"}}) {
        testing_support::RunResult none = testing_support::RunDakt(machine, {"test", nic, "1"});
        EXPECT_EQ(none.exit_status, 1);
        EXPECT_EQ(none.output, std::string("NIC ") + nic + " (" + ids +
                                   ") has no diagnostics: its family runs no test\n"
                                   "status 0xC86B8014 This test or feature is not supported\n");
    }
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
namespace test_run_dakt_cases {

// The built-in machine with keys added to the line of the function at `bus`.
std::string WithKeys(const std::string& bus, const std::string& keys) {
    std::string machine = sim::Machine::BuiltInDescription();
    const size_t at = machine.find("pci 0000:" + bus + ":00.0 ");
    machine.insert(machine.find('\n', at), " " + keys);
    return machine;
}

// A run of run-dakt over a machine description, and the lines its output
// ends with.
struct EndingCase {
    const char* name;
    std::string description;
    std::vector<std::string> arguments;
    std::string last_lines;
};

void ExpectEnding(const testing_support::RunResult& run, const std::string& tail) {
    ASSERT_GE(run.output.size(), tail.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail) << run.output;
}

// The last `count` lines of a run's output.
std::string LastLines(const std::string& output, size_t count) {
    size_t start = output.size();
    for (size_t i = 0; i < count && start > 0; ++i) {
        const size_t previous_end = start >= 2 ? output.rfind('\n', start - 2) : std::string::npos;
        start = previous_end == std::string::npos ? 0 : previous_end + 1;
    }
    return output.substr(start);
}

}  // namespace test_run_dakt_cases

using test_run_dakt_cases::EndingCase;
using test_run_dakt_cases::LastLines;
using test_run_dakt_cases::ExpectEnding;
using test_run_dakt_cases::WithKeys;

// The Q311's pulse captures need the link down; a link that stays up leaves
// every pair unmeasured.
TEST(RunDakt, ATdrTestThatMeasuresNoPairIsATestError) {
    testing_support::RunResult run = testing_support::RunDakt(WithKeys("02", "cable=link:up"), {"test", "1", "13"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run.output, " Cable TEST ERROR\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0xC86B6010 Cable diagnostic falure\n")) << run.output;
}

TEST(RunDakt, MacLoopbackOnTheQ315PassesAndLostFramesFailIt) {
    testing_support::RunResult run = testing_support::RunDakt(sim::Machine::BuiltInDescription(), {"test", "4", "5"});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "MAC Loopback Test ending returning 00000000")) << run.output;
    EXPECT_TRUE(Has(run.output, "Setting PBA to min for RX\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "Setting PBA to max for RX\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << run.output;

    // Every frame lost: ten restarts, and the second pass is not run.
    testing_support::RunResult lossy = testing_support::RunDakt(WithKeys("05", "receive=stopped"), {"test", "4", "5"});
    EXPECT_EQ(lossy.exit_status, 1);
    EXPECT_EQ(Occurrences(lossy.output, "_DaktHaptLoopback resetting and continuing."), 10) << lossy.output;
    EXPECT_FALSE(Has(lossy.output, "Setting PBA to max for RX\n")) << lossy.output;
    EXPECT_TRUE(Has(lossy.output, "status 0xC86B7014 Expected packet was not received\n")) << lossy.output;

    // A line that loses every frame is not met in MAC loopback, which never
    // reaches the wire.
    testing_support::RunResult line = testing_support::RunDakt(WithKeys("05", "wire-drop=1"), {"test", "4", "5"});
    EXPECT_EQ(line.exit_status, 0) << line.output;
    EXPECT_TRUE(Has(line.output, "Setting PBA to max for RX\n")) << line.output;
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

    for (const char* counts : {"1,2,3,4,5,6,7,8", "1,,3", "x"}) {
        testing_support::RunResult bad = testing_support::RunDakt(sim::Machine::BuiltInDescription(),
                                                                  {"test", "4", "8", "--counts", counts});
        EXPECT_EQ(bad.exit_status, 2) << counts;
    }
}

namespace test_run_dakt_cases {

// The built-in machine's Q315 alone (its row is NIC 1 here).
std::string Q315Alone() {
    const std::string machine = sim::Machine::BuiltInDescription();
    const size_t at = machine.find("pci 0000:05:00.0 ");
    return "kw-module installed\n" + machine.substr(at, machine.find('\n', at) + 1 - at);
}

// The lines of `text`, the last one first.
std::string LastLine(const std::string& text) {
    const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

}  // namespace test_run_dakt_cases

using test_run_dakt_cases::LastLine;
using test_run_dakt_cases::Q315Alone;

// The first Ctrl-C stops the MAC loopback test at its next check (also in
// its second pass, which starts with the stop flag at 0); the run says how
// far it got and ends with the stop status and exit 130. A second Ctrl-C
// while the test puts the adapter back only says so: the clean-up finishes.
TEST(RunDakt, CtrlCStopsATestAndASecondOneWaitsForTheCleanUp) {
    for (int interrupts = 1; interrupts <= 2; ++interrupts) {
        SCOPED_TRACE(interrupts);
        testing_support::StartedOstrel started;
        if (interrupts == 1) {
            started = testing_support::StartDakt(Q315Alone(), {"test", "1", "5", "--progress"});
            // The progress line shows once the test has run for a second of
            // real time. Both passes together take about a second, less on a
            // fast machine, so the run is held for a second as its first pass
            // starts: its next look at the clock then finds the second gone.
            ASSERT_TRUE(testing_support::WaitForOutput(started, false,
                                                       "Entering _DaktGenericTestTransmitAndReceiveLockStep", 120));
            kill(started.pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            kill(started.pid, SIGCONT);
            ASSERT_TRUE(
                testing_support::WaitForOutput(started, true, "run-dakt: test 5 (MAC Loopback) running for ", 120));
            kill(started.pid, SIGINT);
        } else {
            // The machine holds the run where the test chooses, whatever the
            // machine's speed or load: as the second pass sets its packet
            // buffer split (0x18 to the PBA register, 0x1000), only let go;
            // then as it queues a frame into the fourth turn of its transmit
            // ring (tail 1 of queue 1, 0x3918), where the first Ctrl-C
            // reaches it; then the moment the clean-up has written the
            // original split (0x20) back, where the second one does.
            std::string machine = Q315Alone();
            machine.insert(machine.size() - 1, " stop-after-write=0:1000:18,0:3918:1@4,0:1000:20");
            started = testing_support::StartDakt(machine, {"test", "1", "5", "--progress"});
            for (int hold = 0; hold <= 2; ++hold) {
                SCOPED_TRACE(hold);
                siginfo_t held = {};
                ASSERT_EQ(waitid(P_PID, static_cast<id_t>(started.pid), &held, WEXITED | WSTOPPED | WNOWAIT), 0);
                if (held.si_code != CLD_STOPPED) testing_support::FinishOstrel(started);
                ASSERT_EQ(held.si_code, CLD_STOPPED) << "the run ended before the machine held it";
                if (hold == 2) {
                    EXPECT_TRUE(testing_support::WaitForOutput(started, false,
                                                               "Restoring original PBA value of 0x00000020\n", 1))
                        << "held before its clean-up";
                }
                if (hold > 0) kill(started.pid, SIGINT);
                kill(started.pid, SIGCONT);
                // The second Ctrl-C only once the first has been taken (two
                // pending ones are one).
                if (hold == 1) {
                    ASSERT_TRUE(testing_support::WaitForOutput(started, true, "stopping the test at its next check", 60));
                }
            }
        }
        testing_support::RunResult run = testing_support::FinishOstrel(started);
        EXPECT_EQ(run.exit_status, 130) << run.output << run.errors;
        EXPECT_TRUE(Has(run.errors, "run-dakt: stopping the test at its next check\n")) << run.errors;
        EXPECT_EQ(Has(run.errors, "run-dakt: still putting the adapter back"), interrupts == 2) << run.errors;
        // How far it got: the frames of the pass the Ctrl-C reached.
        const size_t stopped = run.output.find("\nstopped by Ctrl-C after ");
        ASSERT_NE(stopped, std::string::npos) << run.output;
        const std::string line = run.output.substr(stopped + 1, run.output.find('\n', stopped + 1) - stopped - 1);
        EXPECT_NE(line.find(" s, "), std::string::npos) << line;
        EXPECT_NE(line.find(" frames sent, "), std::string::npos) << line;
        // The stop line counts the frames the last pass run logged, and no
        // pass starts after the stop.
        const size_t sent = run.output.rfind("   PacketsSent: ");
        ASSERT_NE(sent, std::string::npos) << run.output;
        const std::string logged = run.output.substr(sent + 16, run.output.find('\n', sent) - sent - 16);
        EXPECT_NE(line.find(", " + logged + " frames sent, "), std::string::npos) << line << "\n" << run.output;
        EXPECT_FALSE(Has(run.output.substr(sent), "MAC Loopback Test Beginning")) << run.output;
        // The packet buffer split is given back.
        EXPECT_TRUE(Has(run.output, "Restoring original PBA value of 0x00000020\n")) << run.output;
        EXPECT_EQ(LastLine(run.output), "status 0x486B6004 Operator termination\n") << run.output;
    }
}

// A run that waits for another run's lock on the machine's state ends on
// Ctrl-C at once (the other run still holds the lock), says so and exits
// 130 with the stop status; it does not wait for the other run to end.
TEST(RunDakt, CtrlCEndsAWaitForAnotherRunsMachineState) {
    const std::string state = testing_support::TemporaryDirectory() + "/state";
    // run-dakt keeps its own state beside the machine's, ".dakt" added.
    ASSERT_EQ(mkdir((state + ".dakt").c_str(), 0700), 0);
    const int held = open((state + ".dakt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string machine = std::string(sim::Machine::BuiltInDescription()) + "state " + state + "\n";
    testing_support::StartedOstrel started = testing_support::StartDakt(machine, {"test", "1", "3"});
    const bool waiting = testing_support::WaitForOutput(started, true, "waiting for another run on ", 60);
    kill(started.pid, SIGINT);
    testing_support::RunResult run = testing_support::FinishOstrel(started);
    close(held);
    ASSERT_TRUE(waiting) << run.errors;
    EXPECT_EQ(run.exit_status, 130) << run.output << run.errors;
    EXPECT_EQ(run.output,
              "stopped by Ctrl-C while waiting for another run to let go of the machine's state\n"
              "status 0x486B6004 Operator termination\n");
    EXPECT_TRUE(Has(run.errors, "run-dakt: stopping before the test starts\n")) << run.errors;
}

// A run refused for an adapter past the list leaves no state directory, nor
// a parent it made for one: beside a description (its `state` line two
// folders deep), nor in HOME for the built-in machine. A state directory
// that cannot be made (HOME a regular file) is named and the run refused
// before any test.
TEST(RunDakt, ARefusedRunLeavesNoStateDirectoryAndOneThatCannotBeMadeIsRefused) {
    namespace fs = std::filesystem;
    const std::string base = testing_support::TemporaryDirectory();
    const std::string described = std::string(sim::Machine::BuiltInDescription()) + "state " + base +
                                  "/beside/deeper/state\n";
    const std::string home = base + "/home";
    ASSERT_TRUE(fs::create_directory(home));
    const std::vector<std::string> in_home = {"VEK_SIM_MACHINE=default", "HOME=" + home};
    const std::vector<std::vector<std::string>> refused = {{"test", "31", "3"}, {"ieee", "99", "1"}};
    for (const std::vector<std::string>& arguments : refused) {
        SCOPED_TRACE(arguments[0]);
        testing_support::RunResult beside = testing_support::RunDakt(described, arguments);
        EXPECT_EQ(beside.exit_status, 2) << beside.errors;
        EXPECT_TRUE(Has(beside.errors, "is out of range: this machine has NIC 1 to 29")) << beside.errors;
        EXPECT_FALSE(fs::exists(base + "/beside"));
        testing_support::RunResult at_home = testing_support::RunDakt("", arguments, in_home);
        EXPECT_EQ(at_home.exit_status, 2) << at_home.errors;
        EXPECT_TRUE(Has(at_home.errors, "is out of range: this machine has NIC 1 to 29")) << at_home.errors;
        EXPECT_TRUE(fs::is_empty(home)) << fs::directory_iterator(home)->path();
    }
    // A run that is not refused keeps its directory where it was made.
    testing_support::RunResult kept = testing_support::RunDakt(described, {"test", "1", "3"});
    EXPECT_EQ(kept.exit_status, 0) << kept.errors;
    EXPECT_TRUE(fs::is_directory(base + "/beside/deeper/state.dakt"));

    const std::string file = base + "/home-file";
    std::ofstream(file) << "not a folder";
    testing_support::RunResult unusable =
        testing_support::RunDakt("", {"test", "1", "3"}, {"VEK_SIM_MACHINE=default", "HOME=" + file});
    EXPECT_EQ(unusable.exit_status, 2);
    EXPECT_TRUE(Has(unusable.errors, "run-dakt: simulated machine: state directory " + file +
                                         "/.local/state/ostrel-sim/default.dakt cannot be used (Not a directory)"))
        << unusable.errors;
    EXPECT_TRUE(unusable.output.empty()) << "a test ran";
}

// A state directory that exists and can be entered but not written is
// refused with its cause before any test runs: the built-in machine's
// directory in HOME, its owner's, made read-only by its mode (run as nobody
// and given to nobody when the tests run as root, for whom every mode
// permits writing).
TEST(RunDakt, AStateDirectoryThatCannotBeWrittenIsRefusedAndNothingRuns) {
    namespace fs = std::filesystem;
    const std::string home = testing_support::TemporaryDirectory();
    const std::string state = home + "/.local/state/ostrel-sim/default.dakt";
    ASSERT_TRUE(fs::create_directories(state));
    for (std::string at = state; at.size() >= home.size(); at = fs::path(at).parent_path().string()) {
        ASSERT_EQ(chmod(at.c_str(), at == state ? 0555 : 0755), 0) << at;
    }
    if (geteuid() == 0) ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
    // The program is opened while the child is still root and started from
    // that descriptor: the user the run drops to need not be able to search
    // the folders the build lies in (a clone under a private folder).
    const auto as_another_user = [] {
        if (geteuid() != 0) return;
        const int program = open(testing_support::RunDaktBinary(), O_RDONLY | O_CLOEXEC);
        if (program < 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        char* argv[] = {const_cast<char*>("run-dakt"), const_cast<char*>("test"), const_cast<char*>("1"),
                        const_cast<char*>("3"), nullptr};
        fexecve(program, argv, environ);
        _exit(126);
    };
    testing_support::RunResult run = testing_support::RunDakt("", {"test", "1", "3"},
                                                              {"VEK_SIM_MACHINE=default", "HOME=" + home},
                                                              as_another_user);
    EXPECT_EQ(run.exit_status, 2) << run.errors;
    EXPECT_TRUE(Has(run.errors, "run-dakt: simulated machine: state directory " + state +
                                    " cannot be used (Permission denied)"))
        << run.errors;
    EXPECT_TRUE(run.output.empty()) << "a test ran: " << run.output;
    EXPECT_TRUE(fs::is_empty(state));
}

// --help is a request, not a mistake: the usage on standard output and exit
// 0, wherever it stands. With VEK_SIM_REPORT the runner says, as the utility
// does, how long the simulated hardware took.
TEST(RunDakt, HelpPrintsTheUsageAndTheSimulatedTimeIsReportedWhenAsked) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"test", "1", "--help"}, std::vector<std::string>{"-h"}}) {
        testing_support::RunResult help = testing_support::RunDakt(machine, arguments);
        EXPECT_EQ(help.exit_status, 0) << help.errors;
        EXPECT_EQ(help.output.rfind("usage: run-dakt test NIC ID ", 0), 0u) << help.output;
        EXPECT_TRUE(Has(help.output, " | --help\n")) << help.output;
        EXPECT_EQ(help.errors, "");
    }
    testing_support::RunResult timed =
        testing_support::RunDakt(machine, {"test", "1", "3"}, {"VEK_SIM_REPORT=1"});
    EXPECT_EQ(timed.exit_status, 0) << timed.output;
    const size_t at = timed.errors.find("simulated hardware time: ");
    ASSERT_NE(at, std::string::npos) << timed.errors;
    // "S.UUUUUU s", and the register test's delays took the simulated clock
    // past zero.
    const std::string figure = timed.errors.substr(at + 25, timed.errors.find('\n', at) - at - 25);
    ASSERT_GE(figure.size(), 10u) << figure;
    EXPECT_EQ(figure.substr(figure.size() - 9, 1), ".") << figure;
    EXPECT_EQ(figure.substr(figure.size() - 2), " s") << figure;
    EXPECT_NE(figure, "0.000000 s");
    testing_support::RunResult untimed = testing_support::RunDakt(machine, {"test", "1", "3"}, {"VEK_SIM_REPORT=0"});
    EXPECT_FALSE(Has(untimed.errors, "simulated hardware time")) << untimed.errors;
}

// An IEEE test type the adapter has no mode for answers at once with the
// family's status, and no mode is announced as held; a mode the adapter has
// is held until Ctrl-C and then answers the status of putting it back.
TEST(RunDakt, AnIeeeTypeTheAdapterHasNoModeForAnswersAtOnce) {
    const std::string machine = sim::Machine::BuiltInDescription();
    struct Case {
        const char* nic;
        const char* type;
        const char* status;
    };
    const Case cases[] = {
        {"15", "1", "0xC86B7021 Test mode not supported by this adapter"},   // 40-gigabit: no copper types
        {"15", "36", "0xC86B7021 Test mode not supported by this adapter"},  // the 10-gigabit family's speed selection
        {"1", "20", "0xC86B7021 Test mode not supported by this adapter"},   // a copper PHY: 1 to 19 only
        {"17", "1", "0xC86A0003 Not Implemented"},                            // 100-gigabit: no IEEE modes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nic) + " " + c.type);
        testing_support::StartedOstrel started = testing_support::StartDakt(machine, {"ieee", c.nic, c.type});
        // Held by mistake, it would wait for a Ctrl-C: it gets one, late.
        const bool answered = testing_support::WaitForOutput(started, false, "status 0x", 30);
        if (!answered) kill(started.pid, SIGINT);
        testing_support::RunResult run = testing_support::FinishOstrel(started);
        EXPECT_TRUE(answered) << run.output;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.output, std::string("IEEE test mode ") + c.type + " was not started on NIC " + c.nic +
                                  "\nstatus " + c.status + "\n");
        EXPECT_FALSE(Has(run.errors, "run-dakt: ")) << run.errors;
    }
    testing_support::StartedOstrel held = testing_support::StartDakt(machine, {"ieee", "1", "16"});
    ASSERT_TRUE(testing_support::WaitForOutput(held, false, "IEEE test mode 16 on NIC 1: Ctrl-C ends it\n", 60));
    kill(held.pid, SIGINT);
    testing_support::RunResult run = testing_support::FinishOstrel(held);
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_EQ(LastLine(run.output), "status 0x00000000 Success\n") << run.output;
}

// The switch host PF reaches its flash through the SPI master of its switch
// window, which is where it shows the flash: its flash test runs on that
// flash without a "not run" line (and fails on an erased chip). Its VF has
// no window: the run says the test was not run and answers so, with no
// family verdict after that line.
TEST(RunDakt, TheSwitchHostFlashTestRunsWhereTheFlashIsAndOnlyThere) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult pf = testing_support::RunDakt(machine, {"test", "19", "63"});
    EXPECT_EQ(pf.exit_status, 0);
    EXPECT_EQ(pf.output, "status 0x00000000 Success\n");
    testing_support::RunResult blank = testing_support::RunDakt(WithKeys("14", "flash-blank"), {"test", "19", "63"});
    EXPECT_EQ(blank.exit_status, 1);
    EXPECT_EQ(blank.output,
              "Flash test failed because checksums were incorrect\nstatus 0xC86B8015 The flash test failed\n");
    testing_support::RunResult vf = testing_support::RunDakt(machine, {"test", "20", "63"});
    EXPECT_EQ(vf.exit_status, 1);
    EXPECT_EQ(vf.output,
              "FLASH test was not run because the FLASH memory BAR is not present\n"
              "status 0xC86B8014 This test or feature is not supported\n");
    // A flash that is there but does not answer fails the test and says
    // what the test found, not that the BAR is missing.
    const struct {
        const char* keys;
        const char* cause;
    } faults[] = {
        {"semaphore-held", "The flash is held by another agent: its ownership could not be taken (0xC86A0004 "
                           "Timeout Error)\n"},
        {"flash-fault=busy-forever", "The flash is busy: it answers only its status, which stays busy\n"},
        {"spi-never-idle", "The flash did not answer its identification (0xC86A0004 Timeout Error)\n"},
    };
    for (const auto& fault : faults) {
        testing_support::RunResult held = testing_support::RunDakt(WithKeys("14", fault.keys), {"test", "19", "63"});
        EXPECT_EQ(held.exit_status, 1) << fault.keys;
        EXPECT_EQ(held.output, std::string("FLASH test failed because the FLASH did not answer\n") + fault.cause +
                                   "status 0xC86B8015 The flash test failed\n");
    }
}

// A test that fails for want of something the built-in machine does not give
// a port says which, from what the adapter reports, on the line before the
// status; the status and its text stay the test's own. An unwired port has
// no link on every family; a partner that shares no speed with the port is
// named where the port sees it; a peer station, which answers only frames
// sent to it or to a group, echoes no external loopback's frames but the
// queue pair's broadcast ones.
TEST(RunDakt, AFailureForWantOfACablePlugPartnerModemOrProtectionSaysWhich) {
    const std::string machine = sim::Machine::BuiltInDescription();
    const std::string no_cable = "The adapter reports no link: no cable to a link partner that shares a speed with "
                                 "it is connected\n";
    struct Case {
        const char* wire;  // a wire line's ends added to the built-in machine, or nullptr
        const char* nic;
        const char* id;
        std::string last_lines;
        int exit_status = 1;
    };
    const Case cases[] = {
        {nullptr, "1", "11", no_cable + "status 0xC86B8007 Link test failed\n"},
        {nullptr, "15", "8", "The adapter reports no link at 40000 Mb/s: nothing in the port links at that speed "
                             "(no loopback plug is fitted, or the far end of the cable does not run that "
                             "speed)\nExternal Loopback Test failed loopback at 40000Mbps.\nstatus 0xC86A2008 "
                             "Adapter has no link\n"},
        {nullptr, "9", "15", "The adapter reports no modem: its EEPROM says none is fitted\n"
                             "status 0xC86B800D Adapter has no modem\n"},
        {nullptr, "23", "55", "The adapter reports its flash is not write-protected\n"
                              "status 0xC86B8029 Flash security test failed\n"},
        // Unwired fast-ethernet, first 10-gigabit and queue-pair ports.
        {nullptr, "9", "11", no_cable + "status 0xC86B8007 Link test failed\n"},
        {nullptr, "11", "11", no_cable + "status 0xC86B8007 Link test failed\n"},
        {nullptr, "12", "12", no_cable + "status 0xC86A2008 Adapter has no link\n"},
        // The queue pair's message names the speed number 1000; its cause
        // the 10 Gb/s the link is forced to.
        {nullptr, "12", "8", "The adapter reports no link at 10000 Mb/s: nothing in the port links at that speed "
                             "(no loopback plug is fitted, or the far end of the cable does not run that "
                             "speed)\nExternal Loopback Test failed loopback at 1000Mbps.\nstatus 0xC86B7017 "
                             "External loopback failed\n"},
        // Two fast-ethernet ports cabled together: link, and no responder;
        // nothing comes back, which a port that takes nothing would show
        // alike.
        {"0000:0a:00.0 0000:0b:00.0", "9", "12",
         "1080 frames were sent to find a responder and nothing was received: no responder runs at the other end "
         "of the wire, or this port receives nothing\n"
         "status 0x486B7001 Responder was not found\n"},
        // A 10/100 port cabled to the 40-gigabit one: no speed in common.
        // The 40-gigabit port sees its partner, the fast-ethernet one cannot.
        {"0000:0a:00.0 0000:10:00.0", "15", "11",
         "The adapter reports media in its port but no link: the partner on the cable shares no speed with it, or "
         "nothing is at the far end\n"
         "status 0xC86B8007 Link test failed\n"},
        {"0000:0a:00.0 0000:10:00.0", "9", "11", no_cable + "status 0xC86B8007 Link test failed\n"},
        // The external loopback through a peer station: not echoed, but the
        // queue pair's broadcast frames are.
        {"0000:02:00.0 peer", "1", "8", "5 frames sent at 10 Mb/s, none came back: no loopback plug is fitted, the "
                                        "port receives nothing, or the line loses them\nExternal Loopback Test "
                                        "failed loopback at 10Mbps.\nstatus 0xC86B7017 External loopback failed\n"},
        {"0000:0d:00.0 peer", "12", "8", "status 0x00000000 Success\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wire != nullptr ? c.wire : "unwired") + ": " + c.nic + " " + c.id);
        const std::string description = c.wire != nullptr ? machine + "wire " + c.wire + "\n" : machine;
        testing_support::RunResult run = testing_support::RunDakt(description, {"test", c.nic, c.id});
        EXPECT_EQ(run.exit_status, c.exit_status);
        const std::string& tail = c.last_lines;
        ASSERT_GE(run.output.size(), tail.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail) << run.output;
    }
    // With the plug the link is there and the test passes: no such line.
    testing_support::RunResult plug =
        testing_support::RunDakt(WithKeys("05", "plug=loopback"), {"test", "4", "8", "--counts", "10,10,10"});
    EXPECT_EQ(plug.exit_status, 0) << plug.output;
    EXPECT_FALSE(Has(plug.output, "The adapter reports")) << plug.output;
}

// Each line true of the setup that produced it, on cabled machines a user
// built: the two ends of one cable between a gigabit and a 10-gigabit
// copper port judged alike; the 10-gigabit external loopback's 1000 Mb/s
// pass run at 1000 (so a far end that runs 10 Gb/s alone gives no link at
// 1000); a fast-ethernet external loopback without link; a port whose
// receive path takes nothing, a line that damages frames and a transmit
// that hangs, each named for what the run found.
TEST(RunDakt, EachCauseIsTrueOfTheCabledSetUpThatProducedIt) {
    const std::string machine = sim::Machine::BuiltInDescription();
    const std::string pass = "status 0x00000000 Success\n";
    const std::string loopback_failed = "status 0xC86B7017 External loopback failed\n";
    const std::string own_loopback =
        "The time sync frame went out in the port's own loopback (mode 2) and nothing was received\n"
        "status 0xC86B7014 Expected packet was not received\n";
    const EndingCase cases[] = {
        // A Q314 and a Q320 cabled to a Q502 and a Q503: both ends link.
        {"Q314 end", machine + "wire 0000:04:00.0 0000:0e:00.0\n", {"test", "3", "11"}, pass},
        {"Q502 end", machine + "wire 0000:04:00.0 0000:0e:00.0\n", {"test", "14", "11"}, pass},
        {"Q320 end", machine + "wire 0000:07:00.0 0000:1b:00.0\n", {"test", "6", "11"}, pass},
        {"Q503 end", machine + "wire 0000:07:00.0 0000:1b:00.0\n", {"test", "26", "11"}, pass},
        {"Q314 at 1000 Mb/s", machine + "wire 0000:04:00.0 0000:0e:00.0\n", {"test", "3", "8", "--counts", "0,0,5"},
         "5 frames sent at 1000 Mb/s, none came back: no loopback plug is fitted, the port receives nothing, or "
         "the line loses them\nExternal Loopback Test failed loopback at 1000Mbps.\n" + loopback_failed},
        // The Q502's 1000 Mb/s pass against a far end of 10 Gb/s alone, one
        // of 1000 Mb/s, and a plug.
        {"Q502 1000 Mb/s to a first 10-gigabit port", machine + "wire 0000:0e:00.0 0000:0c:00.0\n",
         {"test", "14", "8", "--counts", "0,0,5"},
         "The adapter reports no link at 1000 Mb/s: nothing in the port links at that speed (no loopback plug is "
         "fitted, or the far end of the cable does not run that speed)\nExternal Loopback Test failed loopback at "
         "1000Mbps.\n" + loopback_failed},
        {"Q502 10 Gb/s to a first 10-gigabit port", machine + "wire 0000:0e:00.0 0000:0c:00.0\n",
         {"test", "14", "8", "--counts", "0,0,0,0,0,5"},
         "5 frames sent at 10000 Mb/s, none came back: no loopback plug is fitted, the port receives nothing, or "
         "the line loses them\nExternal Loopback Test failed loopback at 10000Mbps.\n" + loopback_failed},
        {"Q502 1000 Mb/s to a gigabit port", machine + "wire 0000:0e:00.0 0000:03:00.0\n",
         {"test", "14", "8", "--counts", "0,0,5"},
         "5 frames sent at 1000 Mb/s, none came back: no loopback plug is fitted, the port receives nothing, or "
         "the line loses them\nExternal Loopback Test failed loopback at 1000Mbps.\n" + loopback_failed},
        {"Q502 1000 Mb/s through a plug", machine + "wire 0000:0e:00.0 plug\n",
         {"test", "14", "8", "--counts", "0,0,5"}, pass},
        // The fast-ethernet external loopback unwired.
        {"fast ethernet unwired", machine, {"test", "10", "8"},
         "The adapter reports no link at 10 Mb/s: nothing in the port links at that speed (no loopback plug is "
         "fitted, or the far end of the cable does not run that speed)\nExternal Loopback Test failed loopback at "
         "10Mbps.\nstatus 0xC86A2008 Adapter has no link\n"},
        // The Q316 with a receive path that takes nothing.
        {"receive stopped, network", WithKeys("06", "receive=stopped") + "wire 0000:06:00.0 peer\n",
         {"test", "5", "12"},
         "1080 frames were sent to find a responder and nothing was received: no responder runs at the other end "
         "of the wire, or this port receives nothing\nstatus 0x486B7001 Responder was not found\n"},
        {"receive stopped, time sync to a peer", WithKeys("06", "receive=stopped") + "wire 0000:06:00.0 peer\n",
         {"test", "5", "30"}, own_loopback},
        {"receive stopped, time sync with a plug", WithKeys("06", "receive=stopped") + "wire 0000:06:00.0 plug\n",
         {"test", "5", "30"}, own_loopback},
        {"receive stopped, MAC loopback", WithKeys("05", "receive=stopped"), {"test", "4", "5"},
         "10 frames were sent and nothing was received\nstatus 0xC86B7014 Expected packet was not received\n"},
        // A line that changes every third frame.
        {"damaging line, network", WithKeys("02", "wire-corrupt=3") + "wire 0000:02:00.0 peer\n", {"test", "1", "12"},
         "1 of 2 frames came back changed: damaged on the line, at the far end or in this adapter\nstatus "
         "0x486B701A Packet failed validation\n"},
        // A transmit that hangs at once, and after three frames.
        {"transmit stall 0, MAC loopback", WithKeys("05", "transmit-stall=0"), {"test", "4", "5"},
         "The adapter sent no frame: its transmit of the first one never completed\n"
         "status 0xC86A2024 Transmit packet timed out\n"},
        {"transmit stall 3, MAC loopback", WithKeys("05", "transmit-stall=3"), {"test", "4", "5"},
         "The adapter sent 3 frames, then its transmit of the next one never completed\n"
         "status 0xC86A2024 Transmit packet timed out\n"},
        {"transmit stall 0, network", WithKeys("05", "transmit-stall=0") + "wire 0000:05:00.0 peer\n",
         {"test", "4", "12"},
         "No frame sent to find a responder went out: the adapter's transmit did not complete\n"
         "status 0x486B7001 Responder was not found\n"},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RunResult run = testing_support::RunDakt(c.description, c.arguments);
        EXPECT_EQ(run.exit_status, c.last_lines == pass ? 0 : 1);
        ExpectEnding(run, c.last_lines);
    }
}

// Each cause says what the run saw, counted over the whole test, and names a
// plug, a far end or the line only among the causes its observation allows:
// a plug behind a port that receives nothing or a line that loses every
// frame; a transmit that stalls in the network test's first search (two more
// follow, sending nothing), in the receive filters' first pass, or after the
// fourth large frame the segmentation loopback hands the adapter; the
// offload tests, whose frames do not come back when the port receives
// nothing or its transmit stalls.
TEST(RunDakt, ACauseCountsTheWholeRunAndNamesWhatItCannotSeeOnlyAmongTheOthers) {
    const std::string none_back =
        "5 frames sent at 10 Mb/s, none came back: no loopback plug is fitted, the port receives nothing, or the "
        "line loses them\nExternal Loopback Test failed loopback at 10Mbps.\n"
        "status 0xC86B7017 External loopback failed\n";
    const std::string not_back =
        "A frame given to the adapter to send did not come back: nothing was received (its transmit did not "
        "complete, or its receive path takes nothing)\nstatus 0x486B701A Packet failed validation\n";
    const std::string not_on_its_queue =
        "A frame given to the adapter to send did not come back on the queue it should reach: nothing was "
        "received there (its transmit did not complete, it went to another queue, or the receive path takes "
        "nothing)\nstatus 0x486B701A Packet failed validation\n";
    const std::string plug = "wire 0000:05:00.0 plug\n";
    const std::string plug_q316 = "wire 0000:06:00.0 plug\n";
    const EndingCase cases[] = {
        {"plug, receive stopped", WithKeys("05", "receive=stopped") + plug, {"test", "4", "8", "--counts", "5"},
         none_back},
        {"plug, line loses every frame", WithKeys("05", "wire-drop=1") + plug, {"test", "4", "8", "--counts", "5"},
         none_back},
        {"plug, line loses and damages every frame", WithKeys("05", "wire-drop=1 wire-corrupt=1") + plug,
         {"test", "4", "8", "--counts", "5"}, none_back},
        {"network, plug, stall after 3", WithKeys("05", "transmit-stall=3") + plug, {"test", "4", "12"},
         "No link partner answered the 3 frames that went out to find a responder before the adapter's transmit "
         "stopped completing: no responder runs at the other end of the wire, or the line loses what passes "
         "between them\nstatus 0x486B7001 Responder was not found\n"},
        {"network, cabled to an adapter, stall after 50",
         WithKeys("03", "transmit-stall=50") + "wire 0000:03:00.0 0000:02:00.0\n", {"test", "2", "12"},
         "50 frames went out to find a responder before the adapter's transmit stopped completing, and nothing "
         "was received: no responder runs at the other end of the wire, or this port receives nothing\n"
         "status 0x486B7001 Responder was not found\n"},
        {"RX filters, stall after 3", WithKeys("05", "transmit-stall=3") + plug, {"test", "4", "31"},
         "The adapter sent 3 frames, then its transmit of the next one never completed\n"
         "status 0xC86A2024 Transmit packet timed out\n"},
        // The steering tests: RSS searches every queue for a frame that did
        // not reach its own; the 5-tuple test's send that times out ends it
        // "Transmit failure".
        {"RSS, receive stopped", WithKeys("08", "receive=stopped") + "wire 0000:08:00.0 plug\n", {"test", "7", "41"},
         not_back},
        {"5-tuple, stall after 3", WithKeys("08", "transmit-stall=3") + "wire 0000:08:00.0 plug\n",
         {"test", "7", "32"},
         "The adapter sent 3 frames, then its transmit of the next one never completed\n"
         "status 0xC86B7004 Transmit failure\n"},
        // The Q401's DMA coalescing test fills the transmit ring with one
        // frame over and over: a ring that frees nothing ends it.
        {"DMAC, stall after 3", WithKeys("18", "transmit-stall=3"), {"test", "23", "50"},
         "The adapter's transmit stopped completing: its ring took no frame after the 62 handed to it\n"
         "status 0xC86B7004 Transmit failure\n"},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RunResult run = testing_support::RunDakt(c.description, c.arguments);
        EXPECT_EQ(run.exit_status, 1);
        ExpectEnding(run, c.last_lines);
    }
    // The segmentation loopback's frames are of random sizes, each cut into
    // several on the wire: the line counts the large frames the engine
    // handed over (its own count), fewer than the 29 that left the port.
    testing_support::RunResult tso = testing_support::RunDakt(WithKeys("05", "transmit-stall=29"), {"test", "4", "19"});
    const std::string stalled = " large frames to cut into segments, then its transmit of the next one never "
                                "completed\nstatus 0xC86A2024 Transmit packet timed out\n";
    const size_t sent_at = tso.output.find("   PacketsSent = ");
    ASSERT_NE(sent_at, std::string::npos) << tso.output;
    const unsigned long large = std::stoul(tso.output.substr(sent_at + 17));
    EXPECT_GT(large, 0u);
    EXPECT_LT(large, 29u);
    EXPECT_TRUE(tso.output.ends_with("The adapter sent " + std::to_string(large) + stalled)) << tso.output;

    // The offload tests that wait for their frame in the port's own
    // loopback (their steps answer "Packet failed validation" for a frame
    // that never came back), with a port that receives nothing, and with a
    // transmit that stalls after three frames, whose send times out: the
    // frames counted are all the test's (the BCN receive test clears the
    // node's counts for each of its filters). The IPsec test with
    // segmentation counts the large frames it hands over, of random sizes,
    // each of which may leave as several.
    const struct {
        const char* id;
        const std::string* nothing_received;
        const char* stalled;
    } offloads[] = {{"20", &not_back, "3 frames"},
                    {"23", &not_on_its_queue, "3 frames"},
                    {"27", &not_back, "3 frames"},
                    {"28", &not_back, "3 frames"},
                    {"29", &not_back, "[1-3] large frames? to cut into segments"},
                    {"34", &not_on_its_queue, "3 frames"},
                    {"36", &not_on_its_queue, "3 frames"}};
    for (const auto& offload : offloads) {
        SCOPED_TRACE(std::string("test ") + offload.id);
        testing_support::RunResult stopped =
            testing_support::RunDakt(WithKeys("06", "receive=stopped") + plug_q316, {"test", "5", offload.id});
        EXPECT_EQ(stopped.exit_status, 1);
        ExpectEnding(stopped, *offload.nothing_received);
        testing_support::RunResult stalled =
            testing_support::RunDakt(WithKeys("06", "transmit-stall=3") + plug_q316, {"test", "5", offload.id});
        EXPECT_EQ(stalled.exit_status, 1);
        const std::regex ending(std::string("The adapter sent ") + offload.stalled +
                                ", then its transmit of the next one never completed\n"
                                "status 0x486B701A Packet failed validation\n");
        EXPECT_TRUE(std::regex_match(LastLines(stalled.output, 2), ending)) << stalled.output;
    }
}

// A port whose model fitted its own loopback plug has its one cable: a wire
// to it is refused at the wire's line, on every model with the key.
TEST(RunDakt, APortWithItsModelsPlugTakesNoWire) {
    for (const char* bus : {"05", "0a", "0d", "0e", "10"}) {
        SCOPED_TRACE(bus);
        const std::string port = std::string("0000:") + bus + ":00.0";
        testing_support::RunResult run =
            testing_support::RunDakt(WithKeys(bus, "plug=loopback") + "wire " + port + " peer\n", {"list"});
        EXPECT_NE(run.exit_status, 0);
        EXPECT_TRUE(Has(run.errors, "line 32: port " + port +
                                        " has its model's loopback plug (plug=loopback): a port takes one wire\n"))
            << run.errors;
    }
}

// A run of more than a second shows once a second what the test is doing:
// the time, its last step (the last line it logged) and, once it moves any,
// its frames. On a
// pipe, as here, only when asked with --progress; otherwise the log alone.
// The run is held for a second as its first pass starts, so that the
// second has passed on a fast machine too.
TEST(RunDakt, AHeldRunShowsItsStepAndFramesOnlyWhenAskedOnAPipe) {
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked);
        std::vector<std::string> arguments = {"test", "1", "5"};
        if (asked) arguments.push_back("--progress");
        testing_support::StartedOstrel started = testing_support::StartDakt(Q315Alone(), arguments);
        ASSERT_TRUE(testing_support::WaitForOutput(started, false,
                                                   "Entering _DaktGenericTestTransmitAndReceiveLockStep", 120));
        kill(started.pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        kill(started.pid, SIGCONT);
        testing_support::RunResult run = testing_support::FinishOstrel(started);
        EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
        EXPECT_FALSE(Has(run.output, "running for")) << "the log stays the log";
        const size_t at = run.errors.find("run-dakt: test 5 (MAC Loopback) running for ");
        EXPECT_EQ(at != std::string::npos, asked) << run.errors;
        if (at == std::string::npos) continue;
        const std::string line = run.errors.substr(at, run.errors.find('\n', at) - at);
        // Held before its first frame: the step it was at, and no count yet.
        EXPECT_NE(line.find(" s, at: "), std::string::npos) << line;
    }
}
