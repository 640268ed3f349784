// run-dakt's command-line limits, each tried at its last valid value and its
// first invalid one: the NIC rows of the built-in machine (1 to 29), the
// test ids (1 to 6, 8 and 11 to 66), the 32-bit numbers, and the counts of
// the list options. A valid value gets past the command line (whatever the
// test then answers); an invalid one is refused with its message, the usage
// line and exit 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_machine.h"
#include "test_support.h"

namespace test_run_dakt_edges_cases {

struct EdgeCase {
    std::vector<std::string> arguments;
    const char* refusal;  // nullptr: accepted
};

void Check(const EdgeCase& c) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const testing_support::RunResult run = testing_support::RunDakt(sim::Machine::BuiltInDescription(), c.arguments);
    if (c.refusal == nullptr) {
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

TEST(RunDaktEdges, NicAndTestIdRangesFromBothSides) {
    const EdgeCase cases[] = {
        {{"test", "1", "66"}, nullptr},
        {{"test", "29", "66"}, nullptr},
        {{"test", "30", "66"}, "NIC 30 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0x1d", "66"}, nullptr},
        {{"test", "0x1e", "66"}, "NIC 30 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0", "66"}, "NIC 0 is out of range: this machine has NIC 1 to 29"},
        {{"test", "29", "67"}, "test ID 67 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "29", "0"}, "test ID 0 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "1", "1"}, nullptr},
        {{"test", "29", "6"}, nullptr},
        {{"test", "1", "7"}, "test ID 7 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "1", "8"}, nullptr},
        {{"test", "1", "9"}, "test ID 9 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "1", "10"}, "test ID 10 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "1", "11"}, nullptr},
    };
    for (const EdgeCase& c : cases) Check(c);
}

// A number that fits 32 bits is named in decimal; one past them is named as
// written, and only a list option's refuses it by its range.
TEST(RunDaktEdges, NumbersHoldThirtyTwoBits) {
    const EdgeCase cases[] = {
        {{"test", "4294967295", "66"}, "NIC 4294967295 is out of range: this machine has NIC 1 to 29"},
        {{"test", "4294967296", "66"}, "NIC 4294967296 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0xFFFFFFFF", "66"}, "NIC 4294967295 is out of range: this machine has NIC 1 to 29"},
        {{"test", "0x100000000", "66"}, "NIC 0x100000000 is out of range: this machine has NIC 1 to 29"},
        {{"test", "1", "4294967295"}, "test ID 4294967295 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "1", "0x100000000"},
         "test ID 0x100000000 is unknown: the test ids are 1 to 6, 8 and 11 to 66 (list shows each adapter's)"},
        {{"test", "4", "8", "--counts", "1,2,4294967296"},
         "--counts '4294967296' is out of range (at most 0xFFFFFFFF)"},
        // Each malformed shape of a number.
        {{"test", "0x", "66"}, "NIC '0x' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "", "66"}, "NIC '' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "1a", "66"}, "NIC '1a' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "0x1g", "66"}, "NIC '0x1g' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", "+1", "66"}, "NIC '+1' is not a number (decimal, or hexadecimal written 0x...)"},
        {{"test", " 1", "66"}, "NIC ' 1' is not a number (decimal, or hexadecimal written 0x...)"},
    };
    for (const EdgeCase& c : cases) Check(c);
}

TEST(RunDaktEdges, ListOptionsTakeTheirCountExactly) {
    const EdgeCase cases[] = {
        {{"test", "4", "8", "--counts", "3,2,1"}, nullptr},
        {{"test", "4", "8", "--counts", "3,2"}, "--counts takes 3 numbers separated by commas, not '3,2'"},
        {{"test", "4", "8", "--counts", "3,2,1,4"}, "--counts takes 3 numbers separated by commas, not '3,2,1,4'"},
        {{"test", "4", "8", "--counts", "3,,1"}, "--counts '' is not a number (decimal, or hexadecimal written 0x...)"},
        // On a NIC past the machine's rows: a pattern taken wrongly ends the
        // run with another message instead of starting a mode that runs
        // until Ctrl-C.
        {{"ieee", "30", "16", "--pattern", "5,6,7"}, "--pattern takes 2 numbers separated by commas, not '5,6,7'"},
        {{"ieee", "30", "16", "--pattern", "5"}, "--pattern takes 2 numbers separated by commas, not '5'"},
    };
    for (const EdgeCase& c : cases) Check(c);
}
