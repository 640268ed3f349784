// The receive-filter and Quplex tests over the gigabit model's receive
// addresses, promiscuous modes and pool classification.
#include "offloads_fixture.h"
#include "vek_private.h"

namespace offloads_filter_cases {

using offloads_test::OffloadsTest;

constexpr VEK_STATUS kNotReceived = 0xC86B7014u;
constexpr VEK_STATUS kUnexpected = 0xC86B7022u;
constexpr uint32_t kMrqc = 0x5818;

// A 64-byte frame to receive-address entry 3 of the unicast pass.
std::vector<uint8_t> ToEntryThree(const uint8_t* station) {
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x61 + i);
    frame[0] = 0x00;
    for (int i = 1; i < 5; ++i) frame[i] = station[i];
    frame[5] = 0x03;
    return frame;
}

TEST_F(OffloadsTest, ReceiveFiltersPassWithSixFilteredFramesAndThePromiscuousOne) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    EXPECT_EQ(_DaktGenericTestRxFilters(node_, &stop_), 0u) << Log();
    EXPECT_TRUE(Logged("_DaktGenericTestRxFilters: Starting Multicast RX Filter Test\n"));
    EXPECT_TRUE(Logged("_DaktGenericTestRxFilters: All expected dropped packets dropped.\n"));
    // Both passes: seven frames out and the promiscuous one again, each.
    EXPECT_EQ(Gigabit().port().counters.sent, 16u);
}

TEST_F(OffloadsTest, ReceiveFiltersCountTooManyAndTooFewFramesAndAFailedPassStays) {
    // One more frame for a filtered address: eight pending.
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    uint8_t station[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(node_->AdapterHandle, station), VEK_SUCCESS);
    ArriveAhead(ToEntryThree(station));
    EXPECT_EQ(_DaktGenericTestRxFilters(node_, &stop_), kUnexpected) << Log();
    EXPECT_TRUE(Logged("Error: Received unexpected packets. Negative test failure\n"));
    // The first unicast frame lost: six pending, and the multicast pass that
    // passes after it does not clear the failure.
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    Gigabit().port().drop_next = 1;
    EXPECT_EQ(_DaktGenericTestRxFilters(node_, &stop_), kNotReceived) << Log();
    const std::string log = Log();
    const size_t multicast = log.find("Starting Multicast RX Filter Test\n");
    ASSERT_NE(multicast, std::string::npos);
    EXPECT_NE(log.find("Error: Sent 7 packets but only received 6 packets\n"), std::string::npos) << log;
    EXPECT_NE(log.find("All expected packets received\n", multicast), std::string::npos) << log;
}

TEST_F(OffloadsTest, ReceiveFiltersWithoutLinkSendNothingAndSayNoLink) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    // No loopback to fall back on and no cable.
    node_->DefaultLoopbackMode = 0;
    EXPECT_EQ(_DaktGenericTestRxFilters(node_, &stop_), 0xC86A2008u) << Log();
    EXPECT_TRUE(Logged("_DaktGenericTestRxFilters: Error, no link!\n"));
    EXPECT_EQ(Gigabit().port().counters.sent, 0u);
}

// The Q316 has more receive-address entries than pools: the 256 frames go
// to the addresses in turn, and each lands on the queue of address mod pools.
TEST_F(OffloadsTest, QuplexFramesReachTheirPoolsQueuesWithAddressesWrappingOntoPools) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    uint32_t addresses = 0, pools = 0, per_pool = 0;
    uint8_t pool_index = 0;
    ASSERT_EQ(_DaktGenericSetupQuplexForTest(node_, &addresses, &pools, &per_pool, &pool_index, 1), VEK_SUCCESS);
    EXPECT_GT(addresses, pools);
    ASSERT_GT(pools, 1u);
    uint32_t mrqc = 0;
    VekReadMacRegister32(node_->AdapterHandle, kMrqc, &mrqc);
    EXPECT_EQ(mrqc & 7, 3u);
    ASSERT_EQ(_DaktGenericSetupQuplexForTest(node_, &addresses, &pools, &per_pool, &pool_index, 0), VEK_SUCCESS);
    VekReadMacRegister32(node_->AdapterHandle, kMrqc, &mrqc);
    EXPECT_EQ(mrqc & 7, 0u);

    DAKT_TXRX_PARAMETERS* parameters = Parameters(0, 0);
    EXPECT_EQ(_DaktGenericTestQuplexSupportInHw(node_, parameters, nullptr, &stop_), 0u) << Log();
    EXPECT_TRUE(Logged("Quplex support test passed.\n"));
    EXPECT_EQ(Gigabit().port().counters.delivered, 256u);
    EXPECT_EQ(node_->ThreadTable, nullptr);
}

TEST_F(OffloadsTest, TooFewReceiveAddressEntriesWriteNoneButStillGetPoolQueues) {
    ASSERT_NE(OpenGigabit(offloads_test::kQ316), nullptr);
    VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    const uint32_t entries = VekGetNumberOfRarEntries(handle);
    ASSERT_GT(entries, 1u);
    // Entry 1 (registers 0x5408 and 0x540C) holds an address of its own.
    uint8_t kept[6] = {0x02, 0x13, 0x24, 0x35, 0x46, 0x57};
    ASSERT_EQ(VekSetRarEntry(handle, kept, 1), VEK_SUCCESS);
    auto entry_one = [&] {
        uint32_t low = 0, high = 0;
        VekReadMacRegister32(handle, 0x5408, &low);
        VekReadMacRegister32(handle, 0x540C, &high);
        return std::vector<uint32_t>{low, high & 0xFFFF};
    };
    const std::vector<uint32_t> before = entry_one();
    EXPECT_EQ(before[0], 0x35241302u);
    EXPECT_EQ(_DaktConfigureMacFiltersForQueues(node_, nullptr, entries + 1, 1), VEK_SUCCESS);
    EXPECT_EQ(entry_one(), before);
    uint32_t mrqc = 0;
    VekReadMacRegister32(handle, kMrqc, &mrqc);
    EXPECT_EQ(mrqc & 7, 3u);
    // With enough entries entry 1 gets derived address 1 of the station.
    EXPECT_EQ(_DaktConfigureMacFiltersForQueues(node_, nullptr, entries, 1), VEK_SUCCESS);
    uint8_t station[6] = {};
    uint8_t derived[6] = {};
    VekReadAdapterMacAddress(handle, station);
    VekDeriveMacAddress(station, 1, derived);
    const uint32_t low = derived[0] | derived[1] << 8 | derived[2] << 16 | static_cast<uint32_t>(derived[3]) << 24;
    EXPECT_EQ(entry_one(), (std::vector<uint32_t>{low, static_cast<uint32_t>(derived[4] | derived[5] << 8)}));
}

}  // namespace offloads_filter_cases
