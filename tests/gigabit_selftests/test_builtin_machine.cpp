// The gigabit self-tests as a user runs them with run-dakt on the built-in
// machine, where every part must pass what it offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftests_fixture.h"
#include "dakt_private.h"

namespace gigabit_selftests {
namespace {

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// The machine's description with the line of `id` carrying no flash.
std::string WithoutFlash(const std::string& id) {
    std::string machine = sim::Machine::BuiltInDescription();
    const size_t line = machine.find("id=" + id);
    if (line == std::string::npos) return machine;
    const size_t end = machine.find('\n', line);
    const size_t fitted = machine.find(" flash=yes", line);
    if (fitted < end) machine.erase(fitted, 10);
    machine.insert(machine.find('\n', line), " flash=no");
    return machine;
}

struct BuiltInCase {
    const char* nic;
    DAKT_TEST_ID test;
};

// The Q410 and Q411 (NICs 7 and 8) and the Q401 (NIC 23) leave reset with
// the flash they carry: the reset-default table expects it.
TEST(GigabitBuiltInMachine, TheLaterPartsPassTheRegisterTest) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const BuiltInCase& c : {BuiltInCase{"7", dakt_test::kRegister}, BuiltInCase{"8", dakt_test::kRegister},
                               BuiltInCase{"23", dakt_test::kRegister}}) {
        const testing_support::RunResult run =
            testing_support::RunDakt(machine, {"test", c.nic, std::to_string(c.test)});
        EXPECT_EQ(run.exit_status, 0) << c.nic << run.output << run.errors;
        EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << c.nic << run.output;
    }
}

// Without a flash the Q410's EECD bit 19 is clear and its row fails; the
// Q401 then has no flash ID and the table leaves its EERD row out.
TEST(GigabitBuiltInMachine, WithoutTheFlashTheQ410FailsAndTheQ401SkipsItsRow) {
    testing_support::RunResult run =
        testing_support::RunDakt(WithoutFlash("8086:1521"), {"test", "7", std::to_string(dakt_test::kRegister)});
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "Offset 0x00000010 not expected value")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0xC86B8001 ")) << run.output;
    run = testing_support::RunDakt(WithoutFlash("8086:1533"), {"test", "23", std::to_string(dakt_test::kRegister)});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_FALSE(Has(run.output, "Offset 0x00000014 not expected value")) << run.output;
}

// The EEE test streams frames until its periodic check finds the link
// awake; the frames' wire time brings that check round within a second of
// virtual time on both copper parts, in PHY loopback with no partner.
TEST(GigabitBuiltInMachine, TheEeeTestEndsOnTheQ410AndTheQ401) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const char* nic : {"7", "23"}) {
        const testing_support::RunResult run =
            testing_support::RunDakt(machine, {"test", nic, std::to_string(dakt_test::kEee)});
        EXPECT_EQ(run.exit_status, 0) << nic << run.output << run.errors;
        EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << nic << run.output;
        EXPECT_FALSE(Has(run.output, "test took too much time")) << nic << run.output;
    }
}

// The built-in Q401 is a revision 0 part, to which the diagnostics send
// frames cut to whole 128-byte blocks, so its checksum and CRC tests see
// sums over bytes that never left; the same part at revision 1 inserts and
// checks the SCTP CRCs (the checksum test, thousands of frames, stays out).
TEST(GigabitBuiltInMachine, TheQ401AtRevisionOnePassesTheSctpCrcTests) {
    std::string machine = sim::Machine::BuiltInDescription();
    const std::string line = "id=8086:1533 subsystem=8086:0001 class=020000 ";
    const size_t at = machine.find(line);
    ASSERT_NE(at, std::string::npos);
    machine.insert(at + line.size(), "rev=1 ");
    for (DAKT_TEST_ID test : {dakt_test::kSctpCrcOffload, dakt_test::kSctpRxCrcOffload}) {
        const testing_support::RunResult run = testing_support::RunDakt(machine, {"test", "23", std::to_string(test)});
        EXPECT_EQ(run.exit_status, 0) << test << run.output << run.errors;
        EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << test << run.output;
    }
}

}  // namespace
}  // namespace gigabit_selftests
