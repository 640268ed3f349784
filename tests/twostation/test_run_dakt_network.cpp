// The network test as a user runs it: run-dakt on a machine whose adapter is
// cabled to a peer station running the responder, and on one whose adapter
// has link but nobody answering at the far end.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "twostation_fixture.h"
#include "dakt_private.h"

namespace test_run_dakt_network_cases {

using twostation_fixture::Family;

TEST(RunDaktNetwork, PassesAgainstAPeerAndFindsNoResponderOnAnOpenLine) {
    testing_support::RunResult wired = testing_support::RunDakt(twostation_fixture::PeerMachine(Family::Gigabit),
                                                                {"test", "1", std::to_string(dakt_test::kNetwork)});
    EXPECT_EQ(wired.exit_status, 0) << wired.output << wired.errors;
    EXPECT_NE(wired.output.find("status 0x00000000"), std::string::npos) << wired.output;

    // Two fast-ethernet adapters cabled together: link, but the far end runs
    // no responder, so the probes go unanswered.
    testing_support::RunResult open =
        testing_support::RunDakt(twostation_fixture::PairMachine(Family::FastEthernet),
                                 {"test", "1", std::to_string(dakt_test::kNetwork)});
    EXPECT_EQ(open.exit_status, 1) << open.output << open.errors;
    EXPECT_NE(open.output.find("status 0x486B7001"), std::string::npos) << open.output;
}

}  // namespace test_run_dakt_network_cases
