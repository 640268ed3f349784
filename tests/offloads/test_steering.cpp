// The flow-steering tests: the RSS test table checked by a Toeplitz hash of
// the test's own, RSS, 5-tuple and Trafsort runs over the gigabit model.
#include <cstring>

#include "offloads_fixture.h"
#include "vek_settings.h"

namespace offloads_steering_cases {

using offloads_test::OffloadsTest;

// The hash key the library programs by default (VekRssRandomKey). The test
// keeps its own copy, so that the expected hashes do not come from the code
// under test.
constexpr uint8_t kSampleKey[40] = {0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43, 0xA3,
                                    0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB, 0x2D, 0xA3,
                                    0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01, 0xFA};

uint32_t Toeplitz(const std::vector<uint8_t>& input) {
    uint32_t hash = 0;
    for (size_t bit = 0; bit < input.size() * 8; ++bit) {
        if ((input[bit / 8] & (0x80 >> (bit % 8))) == 0) continue;
        uint32_t window = 0;
        for (size_t k = 0; k < 32; ++k) {
            const size_t at = bit + k;
            window = window << 1 | ((kSampleKey[at / 8] >> (7 - at % 8)) & 1);
        }
        hash ^= window;
    }
    return hash;
}

void PutBig16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The hash input as the row's frame carries it.
std::vector<uint8_t> HashInput(const DAKT_RSS_TEST_ROW& row) {
    std::vector<uint8_t> input;
    const bool ipv6 = row.Kind == 3 || row.Kind == 5;
    for (const uint32_t* address : {row.SourceAddress, row.DestinationAddress}) {
        if (ipv6) {
            for (int w = 0; w < 4; ++w) {
                PutBig16(input, address[w] & 0xFFFF);
                PutBig16(input, address[w] >> 16);
            }
        } else {
            PutBig16(input, address[3] >> 16);
            PutBig16(input, address[3] & 0xFFFF);
        }
    }
    if (row.Kind == 1 || row.Kind == 3) {
        PutBig16(input, row.SourcePort);
        PutBig16(input, row.DestinationPort);
    }
    return input;
}

TEST(OffloadsRssTable, EveryRowsHashIsTheToeplitzHashOfItsFrameFields) {
    struct Known {
        uint32_t row;
        uint32_t hash;
    };
    for (const Known& k : {Known{0, 0x19D908AF}, Known{1, 0xC626B0EA}, Known{2, 0x5C2B394A}, Known{3, 0xAFC7327F},
                           Known{4, 0x10E828A2}, Known{46, 0xE2C103FF}, Known{87, 0x2FE5E854}}) {
        EXPECT_EQ(Global_VekRssTestTable[k.row].ExpectedHash, k.hash) << k.row;
    }
    for (uint32_t row = 0; row < DAKT_RSS_TEST_ROWS; ++row) {
        EXPECT_EQ(Global_VekRssTestTable[row].ExpectedHash, Toeplitz(HashInput(Global_VekRssTestTable[row]))) << row;
    }
    // The kinds by row range, and the first sample row's values.
    for (uint32_t row = 0; row < DAKT_RSS_TEST_ROWS; ++row) {
        const uint8_t kind = row < 23 ? 1 : row < 46 ? 2 : row < 69 ? 3 : 5;
        EXPECT_EQ(Global_VekRssTestTable[row].Kind, kind) << row;
    }
    EXPECT_EQ(Global_VekRssTestTable[0].SourceAddress[3], 0x420995BBu);  // 66.9.149.187
    EXPECT_EQ(Global_VekRssTestTable[0].DestinationPort, 1766);
}

// 128 frames (the Q320's table size) over rows 0-87 and 0-39: each comes
// back on the queue the redirection table gives for its hash, with the
// adapter's hash and kind equal to the row's.
TEST_F(OffloadsTest, RssFramesLandWhereTheHashSendsThemWithTheRowsHashAndKind) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0x1000000);
    EXPECT_EQ(_DaktGenericTestRssOffload(node_, parameters, nullptr, &stop_), 0u) << Log();
    EXPECT_EQ(Gigabit().port().counters.delivered, 128u);
    const DAKT_RSS_TEST_ROW& last = Global_VekRssTestTable[127 % DAKT_RSS_TEST_ROWS];
    EXPECT_EQ(Gigabit().last_steered_queue, static_cast<int>((last.ExpectedHash & 0x7F) % 8));
    // An adapter that hashes nothing leaves a frame for queue 1 on queue 0.
    ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
    Gigabit().faults.rss_frames_unhashed = true;
    EXPECT_EQ(_DaktGenericTestRssOffload(node_, Parameters(0, 0x1000000), nullptr, &stop_), 0x486B701Au);
    EXPECT_TRUE(Logged("_DaktGenericTestRssOffload: Packet erroneously received in queue 0 in RSS test\n")) << Log();
    // Without the RSS mode the redirection table is not the one the hash needs.
    ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
    EXPECT_EQ(_DaktGenericTestRssOffload(node_, Parameters(0, 0), nullptr, &stop_), 0xC86B7024u);
    EXPECT_TRUE(Logged("RDTABLE did not get configured right, SW calcualated Rx Queue")) << Log();
}

TEST_F(OffloadsTest, RssWithoutRssQueuesIsNotSupportedAndSendsNothing) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
    // Pools take the queues: the adapter reports no RSS queue.
    VEK_QUPLEX_CONFIGURATION quplex = {};
    quplex.Enable = TRUE;
    quplex.QueuesPerPool = 1;
    quplex.PoolCount = 8;
    ASSERT_EQ(VekSetQuplexConfiguration(node_->AdapterHandle, &quplex), VEK_SUCCESS);
    EXPECT_EQ(_DaktGenericTestRssOffload(node_, Parameters(0, 0x1000000), nullptr, &stop_), 0xC86B8014u);
    EXPECT_EQ(Gigabit().port().counters.sent, 0u);
}

TEST_F(OffloadsTest, TupleFiltersSteerEveryFrameToItsQueue) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ320, "family=server"), nullptr);
    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0x4000000);
    EXPECT_EQ(_DaktGenericTestTupleOffload(node_, parameters, nullptr, &stop_), 0u) << Log();
    // Eight filters: a table frame and a sample-row frame each.
    EXPECT_EQ(Gigabit().port().counters.delivered, 16u);
    EXPECT_EQ(parameters->EnableOffloads, 0u);
    EXPECT_TRUE(Logged("Exiting 5 tuple Offload test with status 0.\n"));
}

TEST_F(OffloadsTest, TrafsortWithoutFiltersRunsTwoEmptyCyclesAndPasses) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    ASSERT_EQ(VekGetFilterCount(node_->AdapterHandle, VEK_FILTER_TYPE_TRAFSORT), 0u);
    EXPECT_EQ(_DaktGenericTestTrafsortOffload(node_, Parameters(0, 0), nullptr, &stop_), 0u) << Log();
    const std::string log = Log();
    const size_t first = log.find("Starting Trafsort Filter Support in HW test\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("Starting Trafsort Filter Support in HW test\n", first + 1), std::string::npos);
    EXPECT_TRUE(Logged("Exiting Trafsort Offload test with status 0.\n"));
    EXPECT_EQ(Gigabit().port().counters.sent, 0u);
}

}  // namespace offloads_steering_cases
