// 40-gigabit nodes over the device model: partitioning, device IDs and
// driverless mode in the supported-test list, the statistics mapping, the
// link-speed fallback and link polling on the virtual clock.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "dakt_list.h"
#include "devices/fortygigabit/fortygigabit_device.h"
#include "varn_tosk_fixture.h"
#include "vek_os.h"

namespace test_tosk_model_cases {

using namespace varn_tosk_dakt;

constexpr uint8_t kToskBus = 2;

std::string Forty(uint16_t device_id, const std::string& keys = "") {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:02:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
                  "caps=0x01,0x05,0x10,0x11 express model=fortygigabit mac=001b21a01000",
                  device_id);
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

bool Lists(const std::vector<DAKT_TEST_ID>& ids, DAKT_TEST_ID id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class ToskModel : public VarnToskDaktTest {
protected:
    sim::fortygigabit::FortygigabitDevice& Forty() {
        return *sim::fortygigabit::DeviceOf(*(*machine_)->pci->Find(0, kToskBus, 0, 0));
    }
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys = "", uint32_t flags = kFullFlags) {
        Boot(test_tosk_model_cases::Forty(device_id, keys));
        return Node(kToskBus, flags);
    }
};

TEST_F(ToskModel, DevicesAndPartitioningDecideTheTestsAndTheLoopbackMode) {
    DAKT_ADAPTER_NODE* node = Open(0x158A);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, 1u);
    std::vector<DAKT_TEST_ID> ids = Supported(node);
    for (DAKT_TEST_ID id : {11u, 5u, 18u, 8u, 6u, 65u, 47u, 2u, 12u, 46u}) EXPECT_TRUE(Lists(ids, id)) << id;
    EXPECT_TRUE(DaktIsSlotFilled(node, 36));

    // Partitioned: no responder slot, switch loopback, no link test and none
    // of the loopbacks of the unpartitioned port.
    node = Open(0x158A, "npar=1");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, 6u);
    EXPECT_FALSE(DaktIsSlotFilled(node, 36));
    ids = Supported(node);
    for (DAKT_TEST_ID id : {11u, 5u, 18u, 8u, 6u, 65u, 47u, 2u, 12u, 46u}) EXPECT_FALSE(Lists(ids, id)) << id;
    EXPECT_TRUE(Lists(ids, 56));
    EXPECT_TRUE(Lists(ids, 4));

    // A partitioning value other than 1 is not partitioning.
    node = Open(0x158A, "npar=2");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, 1u);
    EXPECT_TRUE(DaktIsSlotFilled(node, 36));

    // The second partitioning flag: the list ends after the interrupt test.
    node = Open(0x158A, "flex10");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->DefaultLoopbackMode, 6u);
    ids = Supported(node);
    EXPECT_EQ(ids.back(), 4u);
    EXPECT_FALSE(Lists(ids, 56));

    node = Open(0x1586);
    ASSERT_NE(node, nullptr);
    ids = Supported(node);
    EXPECT_FALSE(Lists(ids, 8));
    EXPECT_FALSE(Lists(ids, 6));
    EXPECT_TRUE(Lists(ids, 12));
}

TEST_F(ToskModel, DriverlessWithoutItsFlagListsNothing) {
    Stop();
    // Driverless, the base driver carries the firmware's answers.
    machine_ = std::make_unique<testing_support::ScopedMachine>(
        "kw-module absent\npci-driver tosk version=2.3.4-k\n" +
        test_tosk_model_cases::Forty(0x1572, "driver=tosk if=eth4"));
    ASSERT_EQ(VekInitializeOsEx(0x1), VEK_SUCCESS);
    ASSERT_EQ(VekIsDriverlessMode(), TRUE);
    ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
    DAKT_ADAPTER_NODE* node = Node(kToskBus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->DaktFuncGetSupportedTests, nullptr);
    std::vector<DAKT_TEST_ID> ids(8, 0xA5A5A5A5u);
    uint32_t count = 8;
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), VEK_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids[0], 0xA5A5A5A5u);
    node = Node(kToskBus, kUtilityFlags | 0x10000000u);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(Supported(node).empty());
}

TEST_F(ToskModel, BasicStatisticsSumTheCountersFieldByField) {
    DAKT_ADAPTER_NODE* node = Open(0x1572, "", kUtilityFlags);
    ASSERT_NE(node, nullptr);
    struct Move {
        uint32_t reg;
        uint64_t frames;
        unsigned bits;
    };
    // VSI 0's and port 0's copies; every count differs.
    const Move moves[] = {
        {0x310000, 3, 32},      {0x300080, 5, 32},      {0x3000C0, 7, 32},      {0x3005A0, 11, 48},
        {0x3005C0, 13, 48},     {0x3005E0, 17, 48},     {0x3009C0, 19, 48},     {0x3009E0, 23, 48},
        {0x300A00, 29, 48},     {0x36C000, 31, 48},     {0x36CC00, 37, 48},     {0x36D800, 41, 48},
        {0x33C000, 43, 48},     {0x33CC00, 47, 48},     {0x33D800, 0x100000053, 48},
        {0x358000, 0x1234567, 48}, {0x328000, 0x7654321, 48},
    };
    for (const Move& move : moves) Forty().MoveCounter(move.reg, move.frames, move.bits);
    DAKT_BASIC_HW_STATS stats;
    std::memset(&stats, 0xA5, sizeof(stats));
    ASSERT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), VEK_SUCCESS);
    EXPECT_EQ(stats.MissedPackets, 3u);
    EXPECT_EQ(stats.CrcErrors, 5u);
    EXPECT_EQ(stats.ReceiveErrors, 7u);
    EXPECT_EQ(stats.GoodPacketsReceived, 11u + 13u + 17u);
    EXPECT_EQ(stats.GoodPacketsTransmitted, 19u + 23u + 29u);
    EXPECT_EQ(stats.TotalPacketsReceived, 31u + 37u + 41u);
    EXPECT_EQ(stats.TotalPacketsTransmitted, 43u + 47u + 0x100000053u);  // 64-bit sum
    uint64_t bytes = 0;
    EXPECT_EQ(node->DaktFuncGetTotalBytesReceived(node, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, 0x1234567u);
    EXPECT_EQ(node->DaktFuncGetTotalBytesTransmitted(node, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, 0x7654321u);
    Forty().MoveCounter(0x33C000, 100, 48);
    EXPECT_EQ(node->DaktFuncUpdateTxStats(node, nullptr), VEK_SUCCESS);
    EXPECT_EQ(node->Statistics.PacketsSent, 143u + 47u + 0x100000053u);
}

TEST_F(ToskModel, ARefusedCapabilityQueryFallsBackToTenGigabit) {
    DAKT_ADAPTER_NODE* node = Open(0x1572, "", kUtilityFlags);
    ASSERT_NE(node, nullptr);
    VekSetDebugPrintMask(0x2000u);
    Forty().phy_abilities_refused = true;
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0xA5, sizeof(settings));
    EXPECT_EQ(node->DaktFuncGetDefaultLinkSettings(node, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 128u);
    EXPECT_TRUE(testing_support::Logged(**machine_, "ERROR: Could not get default AN Link Speed, set it to 10Gb.\n"));
    VekSetDebugPrintMask(0);
}

// A link that comes up after `up_ms` of polling: the poll's callback brings
// it up on the virtual clock.
struct LateLink {
    sim::fortygigabit::FortygigabitDevice* device;
    uint64_t up_at;
};
void BringUpLateLink(void* context) {
    auto* late = static_cast<LateLink*>(context);
    if (VekGetTimeStamp() < late->up_at) return;
    sim::fortygigabit::FortygigabitDevice::Link link = late->device->link;
    link.info = 0x41;
    link.speed = 0x10;
    late->device->SetLink(link);
}

TEST_F(ToskModel, PollingTimesOutByDeviceAndPassesALateLink) {
    struct Case {
        uint16_t device_id;
        bool comes_up;  // after 30 s
        uint8_t expected;
        uint64_t min_ms, max_ms;  // each 100 ms poll also spends the link query's time
    };
    const Case cases[] = {
        {0x158A, false, 0, 120000, 123000},
        {0x158B, false, 0, 20000, 20600},
        {0x158A, true, 1, 31000, 32000},  // up at 30 s, then the settling second
        {0x158B, true, 0, 20000, 20600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device_id << " up " << c.comes_up);
        DAKT_ADAPTER_NODE* node = Open(c.device_id, "", kUtilityFlags);
        ASSERT_NE(node, nullptr);
        sim::fortygigabit::FortygigabitDevice::Link down = Forty().link;
        down.info = 0;
        Forty().SetLink(down);
        const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
        const uint64_t start = VekGetTimeStamp();
        LateLink late{&Forty(), c.comes_up ? start + 30000 * per_ms : ~uint64_t{0}};
        ASSERT_EQ(DaktRegisterTxRxCallback(node, BringUpLateLink, 100, &late), VEK_SUCCESS);
        DAKT_STOP stop = 0;
        EXPECT_EQ(_DaktToskPollForValidLink(node, reinterpret_cast<DAKT_VALUE>(&stop), 0, 0), c.expected);
        const uint64_t elapsed = (VekGetTimeStamp() - start) / per_ms;
        EXPECT_GE(elapsed, c.min_ms);
        EXPECT_LE(elapsed, c.max_ms);
        DaktUnregisterTxRxCallback(node);
    }
}

// A clock that does not move gives no rate: the wait counts its 100 ms polls
// and ends after 200 of them, the 20 s time-out, all the same. Run in a
// process of its own, as the library keeps the first rate it measures.
TEST_F(ToskModel, AClockThatDoesNotMoveEndsTheWaitByItsPolls) {
    Boot("clock stopped\n" + test_tosk_model_cases::Forty(0x158B));
    DAKT_ADAPTER_NODE* node = Node(kToskBus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(VekGetTimeStampsPerMillisecond(), 0u) << "the rate was measured before: run alone";
    sim::fortygigabit::FortygigabitDevice::Link down = Forty().link;
    down.info = 0;
    Forty().SetLink(down);
    // Each poll runs the node's periodic step, which says that it has no rate.
    VekSetDebugPrintMask(0x900000u);
    const std::string polled = "_DaktDetermineAndRunTxRxCallback: Vek returned 0 TimestampsPerMicrosecond\n";
    auto stop = std::make_shared<DAKT_STOP>(0);
    // Only a stop would end a wait that never sees time pass.
    (*machine_)->Schedule(1000'000'000'000ull, [stop] { *stop = 1; });
    EXPECT_EQ(_DaktToskPollForValidLink(node, reinterpret_cast<DAKT_VALUE>(stop.get()), 0, 0), 0u);
    EXPECT_EQ(*stop, 0) << "the wait ended by its polls, not by the stop";
    const std::string log = testing_support::DebugLog(**machine_);
    size_t polls = 0;
    for (size_t at = log.find(polled); at != std::string::npos; at = log.find(polled, at + 1)) ++polls;
    EXPECT_EQ(polls, 200u);
}

}  // namespace test_tosk_model_cases
