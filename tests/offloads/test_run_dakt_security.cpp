// run-dakt's IPsec test as a user runs it on the built-in machine: it
// passes on the Q316 (NIC 5), the part with the IPsec engine, and the Q320
// family part at NIC 7 says it does not have the feature.
#include <string>

#include "offloads_fixture.h"
#include "dakt_private.h"

namespace offloads_run_dakt_security_cases {

bool Contains(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(OffloadsRunDaktSecurity, TheIpsecTestPassesOnTheQ316) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult run =
        testing_support::RunDakt(machine, {"test", "5", std::to_string(dakt_test::kIpSec)});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_TRUE(Contains(run.output, "IpSec Packet recognized.\n"));
    EXPECT_TRUE(Contains(run.output, "status 0x00000000 ")) << run.output.substr(run.output.size() - 500);
    run = testing_support::RunDakt(machine, {"test", "7", std::to_string(dakt_test::kIpSec)});
    EXPECT_TRUE(Contains(run.output, "status 0xC86B8014 This test or feature is not supported\n"));
}

}  // namespace offloads_run_dakt_security_cases
