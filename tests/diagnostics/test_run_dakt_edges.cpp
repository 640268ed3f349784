// run-dakt's command-line limits, each tried at its last valid value and its
// first invalid one: the NIC rows of the built-in machine (1 to 29), the
// test ids (1 to 6, 8 and 11 to the table's highest), the 32-bit numbers, and the counts of
// the list options. A valid value gets past the command line (whatever the
// test then answers); an invalid one is refused with its message, the usage
// line and exit 2. The values accepted and the rows out of range need the
// machine and run as processes of run-dakt; the values refused before a
// machine is loaded run through the same code in this process (the
// process's own streams and exit status for such a refusal are shown in
// test_run_dakt.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dakt_private.h"
#include "run_dakt_here.h"
#include "sim_machine.h"
#include "test_support.h"

namespace test_run_dakt_edges_cases {

struct EdgeCase {
    std::vector<std::string> arguments;
    std::string refusal;  // empty: accepted
};

// The test ids as the dispatcher's table bounds them.
const std::string kLast = std::to_string(kDaktHighestTestId);
const std::string kPast = std::to_string(kDaktHighestTestId + 1);
std::string UnknownId(const std::string& id) {
    return "test ID " + id + " is unknown: the test ids are 1 to 6, 8 and 11 to " + kLast + " (list shows each adapter's)";
}

void Check(const EdgeCase& c) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    const bool needs_machine = c.refusal.empty() || c.refusal.find("this machine has") != std::string::npos;
    SCOPED_TRACE(shown + (needs_machine ? "(process)" : "(in-process)"));
    const testing_support::RunResult run =
        needs_machine ? testing_support::RunDakt(sim::Machine::BuiltInDescription(), c.arguments)
                      : testing_support::RunDaktHere(c.arguments);
    if (c.refusal.empty()) {
        EXPECT_NE(run.exit_status, 2) << run.errors;
        EXPECT_EQ(run.errors.find("usage: "), std::string::npos) << run.errors;
        EXPECT_NE(("\n" + run.output).find("\nstatus 0x"), std::string::npos) << run.output;
    } else {
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_NE(run.errors.find(std::string(": ") + c.refusal + "\n"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("\nusage: "), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

}  // namespace test_run_dakt_edges_cases

using test_run_dakt_edges_cases::Check;
using test_run_dakt_edges_cases::EdgeCase;
using test_run_dakt_edges_cases::kLast;
using test_run_dakt_edges_cases::kPast;
using test_run_dakt_edges_cases::UnknownId;

TEST(RunDaktEdges, NicAndTestIdRangesFromBothSides) {
    const EdgeCase cases[] = {
        {{"test", "1", kLast}, ""},
        {{"test", "29", kLast}, ""},
        {{"test", "30", kLast}, "NIC 30 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0x1d", kLast}, ""},
        {{"test", "0x1e", kLast}, "NIC 30 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0", kLast}, "NIC 0 is out of range: this machine has NIC 1 to 29"},
        {{"test", "29", kPast}, UnknownId(kPast)},
        {{"test", "29", "0"}, UnknownId("0")},
        {{"test", "1", "1"}, ""},
        {{"test", "29", "6"}, ""},
        {{"test", "1", "7"}, UnknownId("7")},
        {{"test", "1", "8"}, ""},
        {{"test", "1", "9"}, UnknownId("9")},
        {{"test", "1", "10"}, UnknownId("10")},
        {{"test", "1", "11"}, ""},
    };
    for (const EdgeCase& c : cases) Check(c);
}

// A number that fits 32 bits is named in decimal; one past them is named as
// written, and only a list option's refuses it by its range.
TEST(RunDaktEdges, NumbersHoldThirtyTwoBits) {
    const EdgeCase cases[] = {
        {{"test", "4294967295", kLast}, "NIC 4294967295 is out of range: this machine has NIC 1 to 29"},
        {{"test", "4294967296", kLast}, "NIC 4294967296 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0xFFFFFFFF", kLast}, "NIC 4294967295 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0x100000000", kLast}, "NIC 0x100000000 is out of range: this machine has NIC 1 to 29"},
        {{"test", "1", "4294967295"}, UnknownId("4294967295")},
        {{"test", "1", "0x100000000"},
         UnknownId("0x100000000")},
        {{"test", "4", "8", "--counts", "1,2,4294967296"},
         "--counts '4294967296' is out of range (at most 0xFFFFFFFF)"},
        // Each malformed shape of a number.
        {{"test", "0x", kLast}, "NIC '0x' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "", kLast}, "NIC '' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "1a", kLast}, "NIC '1a' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "0x1g", kLast}, "NIC '0x1g' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "+1", kLast}, "NIC '+1' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", " 1", kLast}, "NIC ' 1' is not a number (decimal, or hexadecimal written 0x...)"},
    };
    for (const EdgeCase& c : cases) Check(c);
}

TEST(RunDaktEdges, ListOptionsTakeTheirCountExactly) {
    const EdgeCase cases[] = {
        // One to seven counts, from 10 Mb/s up.
        {{"test", "4", "8", "--counts", "3"}, ""},
        {{"test", "4", "8", "--counts", "7,6,5,4,3,2,1"}, ""},
        {{"test", "4", "8", "--counts", "8,7,6,5,4,3,2,1"},
         "--counts takes 1 to 7 numbers separated by commas, not '8,7,6,5,4,3,2,1'"},
        {{"test", "4", "8", "--counts", "3,,1"}, "--counts '' is not a number (decimal, or hexadecimal written 0x...)"},
        // At least one count above 0: seven zeros send nothing, one count of
        // 1 at the last speed the Q315 runs is a run.
        {{"test", "4", "8", "--counts", "0,0,0,0,0,0,0"},
         "--counts '0,0,0,0,0,0,0' sends no frame: 0 skips a speed, so at least one count must be above 0"},
        {{"test", "4", "8", "--counts", "0,0,1"}, ""},
        // On a NIC past the machine's rows: a pattern taken wrongly ends the
        // run with another message instead of starting a mode that runs
        // until Ctrl-C.
        {{"ieee", "30", "16", "--pattern", "5,6,7"}, "--pattern takes 2 numbers separated by commas, not '5,6,7'"},
        {{"ieee", "30", "16", "--pattern", "5"}, "--pattern takes 2 numbers separated by commas, not '5'"},
    };
    for (const EdgeCase& c : cases) Check(c);
}
