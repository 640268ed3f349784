// run-dakt's offload tests as a user runs them on the built-in machine: the
// transmit checksum test on the Q316 (NIC 5) passes while the adapter
// inserts the checksums and fails with the model's insertion switched off;
// the RSS test passes where the adapter has RSS.
#include <string>

#include "offloads_fixture.h"
#include "dakt_private.h"

namespace offloads_run_dakt_cases {

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(OffloadsRunDakt, TheTransmitChecksumTestPassesOnTheQ316AndFailsWithoutInsertion) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult run =
        testing_support::RunDakt(machine, {"test", "5", std::to_string(dakt_test::kTxChecksumOffload)});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << run.output;

    std::string broken = machine;
    const size_t q316 = broken.find("id=8086:10c9");
    ASSERT_NE(q316, std::string::npos);
    broken.insert(broken.find('\n', q316), " offload=no-checksum-insertion");
    run = testing_support::RunDakt(broken, {"test", "5", std::to_string(dakt_test::kTxChecksumOffload)});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run.output, "TX Checksum offload failure.\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0x486B701A ")) << run.output;
}

// RSS on the Q320 family part at NIC 7; the Q316 has no RSS queues of its
// own and the entry says so without running the test.
TEST(OffloadsRunDakt, TheRssTestPassesWhereTheAdapterHasRss) {
    const std::string machine = sim::Machine::BuiltInDescription();
    testing_support::RunResult run =
        testing_support::RunDakt(machine, {"test", "7", std::to_string(dakt_test::kRssOffload)});
    EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
    EXPECT_TRUE(Has(run.output, "_DaktGenericTestRssOffload: Starting RSS test\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "status 0x00000000 ")) << run.output;
    run = testing_support::RunDakt(machine, {"test", "5", std::to_string(dakt_test::kRssOffload)});
    EXPECT_TRUE(Has(run.output, "status 0xC86B8014 This test or feature is not supported\n")) << run.output;
}

}  // namespace offloads_run_dakt_cases
