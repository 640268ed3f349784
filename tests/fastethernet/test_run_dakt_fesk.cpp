// The fast-ethernet diagnostics as a user meets them through run-dakt: the
// slot list and the security engine's test reached by name.
#include <gtest/gtest.h>

#include <string>

#include "fastethernet_fixture.h"
#include "test_support.h"
#include "dakt_private.h"

namespace fastethernet_test {
namespace {

size_t FeskCount(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(FeskRunDakt, ListsTheSlotsAndRunsTheSecurityTestByName) {
    const std::string machine = "kw-module installed\n" + FastEthernetLine(3, 0x1229, 0x0C, "csr-1d=0x38") +
                                FastEthernetLine(4, 0x1050, 3);
    testing_support::RunResult list = testing_support::RunDakt(machine, {"list"});
    EXPECT_EQ(list.exit_status, 0) << list.output << list.errors;
    EXPECT_EQ(FeskCount(list.output, "  4: _DaktGenericTransmitAndReceive\n"), 2u) << list.output;
    EXPECT_EQ(FeskCount(list.output, "  5: _DaktTransmit\n"), 2u) << list.output;
    EXPECT_NE(list.output.find("25: _DaktFeskTestAdapterRegisters"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("82: _DaktFeskExternalLoopbackTest"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("83: "), std::string::npos) << list.output;  // neither part has the cable pair

    testing_support::RunResult call = testing_support::RunDakt(machine, {"call", "1", "_DaktFeskTestIpSecurity"});
    EXPECT_EQ(call.exit_status, 0) << call.output << call.errors;
    EXPECT_EQ(FeskCount(call.output, "Test PASSED."), 5u) << call.output;
    EXPECT_NE(call.output.find("status 0x00000000"), std::string::npos) << call.output;

    testing_support::RunResult tests =
        testing_support::RunDakt(machine, {"test", "2", std::to_string(dakt_test::kMacLoopback)});
    EXPECT_NE(tests.output.find("status 0x00000000"), std::string::npos) << tests.output;
}

// The external loopback's last lines as a user reads them: a port opened
// for its NVM alone, with a plug or without one, answers the failed reset
// that kept each attempt from running; a port cabled to a peer station,
// which echoes nothing, names the speed and counts the frames of all three
// attempts (each ends at its first lost frame).
TEST(FeskRunDakt, TheExternalLoopbackSaysWhatItsPassFound) {
    const char* const kResetFailed =
        "The adapter could not be reset for the pass at 10 Mb/s (0xC86A2014 Resource is unavailable): the pass sent "
        "no frame\n"
        "External Loopback Test failed loopback at 10Mbps.\n"
        "status 0xC86A2014 Resource is unavailable\n";
    const struct {
        const char* keys;
        const char* wire;  // nullptr: none
        const char* flags;
        const char* ending;
    } cases[] = {
        {"plug=loopback", nullptr, "0x20000000", kResetFailed},
        {"", nullptr, "0x20000000", kResetFailed},
        {"", "wire 0000:03:00.0 peer\n", "0xF0000000",
         "3 frames sent at 10 Mb/s, none came back: no loopback plug is fitted, the port receives nothing, or the "
         "line loses them\n"
         "External Loopback Test failed loopback at 10Mbps.\n"
         "status 0xC86B7014 Expected packet was not received\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.wire != nullptr ? " wired" : "") + " " + c.flags);
        std::string machine = "kw-module installed\n" + FastEthernetLine(3, 0x1229, 8, c.keys);
        if (c.wire != nullptr) machine += c.wire;
        testing_support::RunResult run = testing_support::RunDakt(
            machine, {"test", "1", std::to_string(dakt_test::kExternalLoopback), "--flags", c.flags});
        EXPECT_EQ(run.exit_status, 1) << run.output << run.errors;
        const std::string ending = c.ending;
        ASSERT_GE(run.output.size(), ending.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending) << run.output;
    }
}

}  // namespace
}  // namespace fastethernet_test
