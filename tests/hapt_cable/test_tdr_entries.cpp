// The TDR test entries: the verdict each gives and the message it leaves in
// the caller's 80-byte buffer, and the run-dakt commands a user runs them by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../hapt_diag/hapt_diag_fixture.h"
#include "cable_machines.h"
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_cable.h"
#include "sim_machine.h"
#include "test_support.h"

namespace test_tdr_entries_cases {

using Entry = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, char*, DAKT_STOP*);

// The entries take a bare char pointer and no length, so this size is an agreement between caller
// and entry that the compiler cannot check.
constexpr size_t kMessageBytes = 80;
// Not zero, so that an entry which writes no message at all yields 80 of these characters instead
// of an empty string.
constexpr char kCanary = 0x7E;

// The defaults are also what Run() returns when there is no node, and they look like a pass with
// an empty message; the test still fails in that case, because Node() has already recorded a
// failure.
struct Verdict {
    VEK_STATUS status = 0;
    std::string message;
    bool within = true;  // nothing written past the 80 bytes
};

class TdrEntry : public hapt_diag::HaptDiagTest {
protected:
    // Boots a fresh machine for each call, so nothing carries over from one cable to the next. The
    // line has to describe a function on bus 4 and must not end in a newline, or the appended
    // cable key would start a line of its own.
    Verdict Run(const std::string& line, const std::string& cable, Entry entry, DAKT_STOP* stop = nullptr) {
        Boot(line + (cable.empty() ? "" : " cable=" + cable) + "\n");
        Verdict verdict;
        DAKT_ADAPTER_NODE* node = Node(4, hapt_diag::kFullFlags);
        if (node == nullptr) return verdict;
        char buffer[kMessageBytes + 16];
        std::memset(buffer, kCanary, sizeof(buffer));
        verdict.status = entry(node, buffer, stop);
        // The 16 bytes after the message area must still hold the fill value; one changed byte
        // turns the flag false for good.
        for (size_t i = kMessageBytes; i < sizeof(buffer); ++i) verdict.within = verdict.within && buffer[i] == kCanary;
        // The bounded length keeps an unterminated message from being read past its 80 bytes; such
        // a message comes out exactly 80 characters long.
        verdict.message.assign(buffer, strnlen(buffer, kMessageBytes));
        return verdict;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace test_tdr_entries_cases

using test_tdr_entries_cases::Has;
using test_tdr_entries_cases::TdrEntry;

// A near fault is reported in the message yet leaves the status at 0, while a far one also changes
// the status, so both have to be checked. The expected texts stop after the first hex digit of the
// bracketed number, which leaves the rest of it open.
TEST_F(TdrEntry, TheQ301TestPassesNearFaultsAndFailsFarOnes) {
    using namespace test_tdr_entries_cases;
    using cable_machines::kQ301;
    const Verdict near = Run(kQ301, "0:short@20", _DaktQ301TdrTest);
    EXPECT_EQ(near.status, 0u);
    EXPECT_TRUE(Has(near.message, "TDR Test located problems on pair(s):\n   Pair 0 - Short [0x2")) << near.message;
    EXPECT_FALSE(Has(near.message, "Connection test failed")) << near.message;

    const Verdict far = Run(kQ301, "2:open@40", _DaktQ301TdrTest);
    EXPECT_EQ(far.status, 0x486B7003u);
    EXPECT_TRUE(Has(far.message, "   Pair 2 - Open [0x4")) << far.message;

    // The flag is set before the entry starts, so this covers a request that is already pending,
    // not one that arrives during a measurement. Cancelling has a status of its own, distinct from
    // both a fault and a test error.
    DAKT_STOP stop = 1;
    const Verdict stopped = Run(kQ301, "", _DaktQ301TdrTest, &stop);
    EXPECT_EQ(stopped.status, 0x486B6004u);
    EXPECT_EQ(stopped.message, "Connection test cancelled by user.\n");

    const Verdict good = Run(kQ301, "", _DaktQ301TdrTest);
    EXPECT_EQ(good.status, 0u);
    // An empty message is something the entry has to write: the buffer was filled beforehand, so
    // only a terminator in its first byte gives this result.
    EXPECT_EQ(good.message, "");

    // An engine that never finishes measured nothing: no pass.
    const Verdict stuck = Run(kQ301, "engine:stuck", _DaktQ301TdrTest);
    EXPECT_EQ(stuck.status, 0xC86B6010u);
    EXPECT_EQ(stuck.message, " Cable TEST ERROR\n");
}

// The heading takes 38 characters and the three lines at least 22, 22 and 21 up to the first hex
// digit, 103 in all before the lines are even complete.
TEST_F(TdrEntry, ALongVerdictIsCutAtTheBufferEnd) {
    using namespace test_tdr_entries_cases;
    // Three faulty pairs need well over 80 bytes of lines.
    const Verdict v = Run(cable_machines::kQ301, "0:short@20,1:short@30,3:open@9", _DaktQ301TdrTest);
    // Cutting the text must not touch the verdict: the status is the one a far fault gives with a
    // message that fits.
    EXPECT_EQ(v.status, 0x486B7003u);
    // 79 characters leave the last byte for the terminator. Without a terminator the length would
    // come out as 80.
    EXPECT_EQ(v.message.size(), kMessageBytes - 1);
    EXPECT_TRUE(v.within);
}

// Open, short and stuck engine share one status, so the message alone tells them apart. It is
// compared whole: this entry names neither pair nor distance, unlike the Q301 one.
TEST_F(TdrEntry, TheGigabitTestNamesTheFaultAfterThreeTries) {
    using namespace test_tdr_entries_cases;
    using cable_machines::kQ401;
    struct Case {
        const char* cable;
        VEK_STATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"1:open@25", 0xC86B6010u, " Cable is OPEN\n"},
        {"0:short@25", 0xC86B6010u, " Cable is SHORT\n"},
        // An engine that never finishes is a test error, not a pass.
        {"engine:stuck", 0xC86B6010u, " Cable TEST ERROR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cable);
        const Verdict v = Run(kQ401, c.cable, _DaktHaptTdrTest);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.message, c.message);
        EXPECT_TRUE(v.within);
    }
}

TEST_F(TdrEntry, TheFastEthernetTestNamesItsFault) {
    using namespace test_tdr_entries_cases;
    const std::string fast = cable_machines::Hub("0x02A80310");
    const Verdict open = Run(fast, "0:open@80", _DaktFETdrTest);
    EXPECT_EQ(open.status, 0xC86B6010u);
    EXPECT_EQ(open.message, "TDR Test located problem: Open\n");
    const Verdict good = Run(fast, "", _DaktFETdrTest);
    EXPECT_EQ(good.status, 0u);
    // With all three pointers null, the entry has to return its refusal before it reads the node
    // or writes a message.
    EXPECT_EQ(_DaktFETdrTest(nullptr, nullptr, nullptr), 1u);
}

// No fixture here: each run takes the whole machine as text and hands back output and exit status,
// so a fault is introduced by editing that text.
TEST(RunDaktCable, TheBuiltInCopperPartsPassAndAFaultIsFound) {
    const std::string builtin = sim::Machine::BuiltInDescription();
    testing_support::RunResult cable = testing_support::RunDakt(builtin, {"cable", "21"});
    EXPECT_EQ(cable.exit_status, 0) << cable.output << cable.errors;
    EXPECT_TRUE(Has(cable.output, "quality 9\nFaultType 0\n")) << cable.output;
    testing_support::RunResult tdr = testing_support::RunDakt(builtin, {"test", "21", std::to_string(dakt_test::kTdr)});
    EXPECT_EQ(tdr.exit_status, 0) << tdr.output;
    EXPECT_TRUE(Has(tdr.output, "status 0x00000000")) << tdr.output;

    std::string open = builtin;
    const std::string q401 = "model=gigabit family=q401 ";
    const size_t at = open.find(q401);
    // A missing key must end the test here, since the insert position is computed from the match.
    // The search text ends in a space and so does the inserted key, which keeps the keys separated
    // on their line.
    ASSERT_NE(at, std::string::npos);
    open.insert(at + q401.size(), "cable=1:open@25 ");
    testing_support::RunResult found = testing_support::RunDakt(open, {"cable", "23"});
    // The cable is open at 25 and the output says 24: the figure is measured, not copied from the
    // description, and the two lines below pin it for the pair as well.
    EXPECT_TRUE(Has(found.output, "FaultType 2\nFaultDistance 24\nFaultyPairCount 1\n")) << found.output;
    EXPECT_TRUE(Has(found.output, "PairStatus1 2\nPairDistance1 24\n")) << found.output;
    testing_support::RunResult failed = testing_support::RunDakt(open, {"test", "23", std::to_string(dakt_test::kTdr)});
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_TRUE(Has(failed.output, " Cable is OPEN\n")) << failed.output;
    EXPECT_TRUE(Has(failed.output, "status 0xC86B6010")) << failed.output;

    // The built-in Q401 itself, with its own PHY, measures every pair.
    testing_support::RunResult measured = testing_support::RunDakt(builtin, {"cable", "23"});
    EXPECT_EQ(measured.exit_status, 0) << measured.output << measured.errors;
    EXPECT_TRUE(Has(measured.output, "quality 9\nFaultType 0\n")) << measured.output;
    for (int pair = 0; pair < 4; ++pair) {
        EXPECT_TRUE(Has(measured.output, "PairStatus" + std::to_string(pair) + " 0\n")) << measured.output;
    }

    // The built-in Q311 captures pulses with its integrated PHY: a good
    // cable passes, a short is found on its pair.
    testing_support::RunResult pulses = testing_support::RunDakt(builtin, {"cable", "1"});
    EXPECT_EQ(pulses.exit_status, 0) << pulses.output << pulses.errors;
    EXPECT_TRUE(Has(pulses.output, "quality 9\nFaultType 0\nFaultDistance 0\nFaultyPairCount 0\n")) << pulses.output;
    std::string shorted = builtin;
    const std::string q311 = "model=gigabit family=q311 ";
    shorted.insert(shorted.find(q311) + q311.size(), "cable=2:short@40 ");
    testing_support::RunResult short_found =
        testing_support::RunDakt(shorted, {"test", "1", std::to_string(dakt_test::kTdr)});
    EXPECT_EQ(short_found.exit_status, 1);
    EXPECT_TRUE(Has(short_found.output, " Cable is SHORT\n")) << short_found.output;

    // The Q315's PHY has no engine the family drives: the run says so.
    testing_support::RunResult none = testing_support::RunDakt(builtin, {"cable", "4"});
    EXPECT_EQ(none.exit_status, 1);
    // The exit status is 1, as for a failed cable, so the text is what separates an unsupported
    // part from a fault.
    EXPECT_EQ(none.output, "NIC 4 (8086:10A7) has no cable test: its family measures no cable on this part\n"
                           "status 0xC86B8014 This test or feature is not supported\n");

    testing_support::RunResult usage = testing_support::RunDakt(builtin, {"cable"});
    // A missing NIC number is a usage error and exits with 2, apart from the 1 of a failed or
    // unsupported run.
    EXPECT_EQ(usage.exit_status, 2);
}
