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

}  // namespace
}  // namespace fastethernet_test
