// The 100-gigabit diagnostics node: the matcher and its slot table, the
// supported-test list, the statistics slots and the link defaults; and the
// two variants, whose nodes carry no slot.
#include <cstring>

#include "dakt_hundred_fixture.h"
#include "vek_os.h"
#include "dakt_private.h"

namespace dakt_hundred_test {
namespace node_cases {

const std::set<uint32_t> kBuiltSlots = {4, 5, 8, 9, 10, 14, 22, 25, 28, 29, 31, 34, 36, 37, 40, 78, 79, 80, 81, 109};

std::vector<DAKT_TEST_ID> Supported(DAKT_ADAPTER_NODE* node, uint32_t capacity, VEK_STATUS expected,
                                    uint32_t* count) {
    std::vector<DAKT_TEST_ID> ids(8, 0xA5A5A5A5u);
    *count = capacity;
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, count, ids.data()), expected);
    return ids;
}

TEST_F(DaktHundredTest, TheUtilitysRoadFillsTheTableAndSetsMacLoopback) {
    ASSERT_NE(Open(kUtilityFlags), nullptr);
    EXPECT_EQ(node_->DefaultLoopbackMode, 1u);
    ASSERT_NE(node_->HwStats, nullptr);
    EXPECT_EQ(FilledSlots(node_), kBuiltSlots);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 9), "_DaktMerxAllocateHwStats");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 22), "_DaktMerxTestMacLoopback");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 25), "_DaktMerxTestAdapterRegisters");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 37), "_DaktMerxTestEeprom");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 40), "_DaktGenericTestTransmitAndReceiveLockStep");
    EXPECT_EQ(DaktGetSlotFunctionName(node_, 3), nullptr);  // the engine runs inside the MAC loopback only

    // The table's twenty rows, every one built.
    std::vector<DAKT_SLOT_ROW> rows(_DaktMerxGetTableRows(nullptr, 0));
    ASSERT_EQ(_DaktMerxGetTableRows(rows.data(), static_cast<uint32_t>(rows.size())), 20u);
    std::set<uint32_t> built;
    std::set<uint32_t> waiting;
    for (const DAKT_SLOT_ROW& row : rows) (row.Built ? built : waiting).insert(row.Slot);
    EXPECT_EQ(built, kBuiltSlots);
    EXPECT_EQ(waiting, std::set<uint32_t>{});

    // A re-initialisation replaces the statistics buffer with a zeroed one.
    std::memset(node_->HwStats, 0xA5, 808);
    EXPECT_EQ(DaktInitializeAdapter(kUtilityFlags, node_), VEK_SUCCESS);
    ASSERT_NE(node_->HwStats, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(node_->HwStats);
    for (uint32_t i = 0; i < 808; ++i) ASSERT_EQ(bytes[i], 0u) << i;
}

// The reduced variant has no matcher and the programmable one claims its
// adapters with every slot empty: each test answers "Not Implemented". The
// 100-gigabit matcher takes neither, nor does the programmable one take the
// 100-gigabit adapter.
TEST_F(DaktHundredTest, TheVariantsCarryNoSlot) {
    ASSERT_NE(Open(kUtilityFlags, true), nullptr);
    DAKT_ADAPTER_NODE* reduced = Node(kReducedBus, kUtilityFlags);
    DAKT_ADAPTER_NODE* programmable = Node(kProgrammableBus, kUtilityFlags);
    ASSERT_NE(reduced, nullptr);
    ASSERT_NE(programmable, nullptr);
    EXPECT_TRUE(FilledSlots(reduced).empty());
    EXPECT_TRUE(FilledSlots(programmable).empty());
    EXPECT_EQ(programmable->HwStats, nullptr);
    EXPECT_EQ(programmable->DefaultLoopbackMode, 0u);
    for (DAKT_TEST_ID id : {1u, 2u, 3u, 4u, 5u, 11u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(DaktPerformDiagnosticTest(programmable, nullptr, 0, id, nullptr, nullptr, nullptr), 0xC86A0003u);
    }
    EXPECT_EQ(_DaktZaffInitializeFunctionTable(programmable->Location, programmable), VEK_SUCCESS);
    EXPECT_EQ(_DaktZaffInitializeFunctionTable(node_->Location, node_), 0xC86A201Fu);

    std::vector<uint8_t> before(sizeof(DAKT_ADAPTER_NODE));
    for (DAKT_ADAPTER_NODE* other : {reduced, programmable}) {
        std::memcpy(before.data(), other, before.size());
        EXPECT_EQ(_DaktMerxInitializeFunctionTable(other->Location, other), 0xC86A201Fu);
        EXPECT_EQ(std::memcmp(before.data(), other, before.size()), 0);
    }
}

TEST_F(DaktHundredTest, SupportedTestsInOrderCountingWhatDidNotFit) {
    ASSERT_NE(Open(kUtilityFlags), nullptr);
    uint32_t count = 0;
    std::vector<DAKT_TEST_ID> ids = Supported(node_, 8, VEK_SUCCESS, &count);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ids, (std::vector<DAKT_TEST_ID>{3, 1, 5, 12, 11, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u}));
    ids = Supported(node_, 2, 0xC86A0002u, &count);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ids, (std::vector<DAKT_TEST_ID>{3, 1, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u,
                                              0xA5A5A5A5u}));
    EXPECT_EQ(DaktIsTestSupported(node_, dakt_test::kMacLoopback), 1u);
    EXPECT_EQ(DaktIsTestSupported(node_, dakt_test::kInterrupt), 0u);
}

// Without the kernel module frames cannot move: no MAC loopback test.
TEST_F(DaktHundredTest, DriverlessModeListsNoMacLoopback) {
    ASSERT_NE(Open(kUtilityFlags), nullptr);
    _VekOsSpecForceDriverlessMode();
    ASSERT_TRUE(VekIsDriverlessMode());
    uint32_t count = 0;
    const std::vector<DAKT_TEST_ID> ids = Supported(node_, 8, VEK_SUCCESS, &count);
    Global_OsVariables.KernelDriverMode = TRUE;  // the release goes through the module again
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ids, (std::vector<DAKT_TEST_ID>{3, 1, 12, 11, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u}));
}

// Each counter of the record lands in its field: the device's counters are
// set to values whose bytes all differ, the PF's VSI being 8 and its port 0.
TEST_F(DaktHundredTest, BasicStatisticsComeFromTheirCounters) {
    ASSERT_NE(Open(), nullptr);
    HundredgigabitDevice& model = Model();
    const uint32_t vsi = 8 * 8;
    struct Counter {
        uint32_t offset;
        uint64_t value;
    };
    const Counter counters[] = {
        {0x294C04 + 4 * 8, 0x1101}, {0x380100, 0x2202},       {0x380180, 0x3303},       {0x381300, 0x4404},
        {0x381340, 0x5505},         {0x381380, 0x6606},       {0x3811C0, 0x7707},       {0x381200, 0x8808},
        {0x381240, 0x9909},         {0x3B2000 + vsi, 0xAA0A}, {0x3B4000 + vsi, 0xBB0B}, {0x3B6000 + vsi, 0xCC0C},
        {0x30A000 + vsi, 0xDD0D},   {0x30C000 + vsi, 0xEE0E}, {0x30E000 + vsi, 0xF10F}, {0x3B0000 + vsi, 0x123456789AB},
        {0x300000 + vsi, 0x2468ACE0135},
    };
    for (const Counter& c : counters) ASSERT_TRUE(model.SetStatistic(c.offset, c.value)) << std::hex << c.offset;

    DAKT_BASIC_HW_STATS stats;
    std::memset(&stats, 0xA5, sizeof(stats));
    ASSERT_EQ(node_->DaktFuncGetBasicHwStats(node_, &stats), VEK_SUCCESS);
    EXPECT_EQ(stats.MissedPackets, 0x1101u);
    EXPECT_EQ(stats.CrcErrors, 0x2202u);
    EXPECT_EQ(stats.ReceiveErrors, 0x3303u);
    EXPECT_EQ(stats.GoodPacketsReceived, 0x4404u + 0x5505u + 0x6606u);
    EXPECT_EQ(stats.GoodPacketsTransmitted, 0x7707u + 0x8808u + 0x9909u);
    EXPECT_EQ(stats.TotalPacketsReceived, 0xAA0Au + 0xBB0Bu + 0xCC0Cu);
    EXPECT_EQ(stats.TotalPacketsTransmitted, 0xDD0Du + 0xEE0Eu + 0xF10Fu);

    // The byte totals are the record as the module last read it: a counter
    // that moved since is not seen until the next refresh.
    ASSERT_TRUE(model.SetStatistic(0x300000 + vsi, 0x13579BDF024));
    uint64_t bytes = 0;
    ASSERT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, 0x2468ACE0135u);
    ASSERT_EQ(node_->DaktFuncGetTotalBytesReceived(node_, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, 0x123456789ABu);

    // The transmit refresh counts the VSI's packets as the node's sent ones.
    ASSERT_TRUE(model.SetStatistic(0x30A000 + vsi, 0x10101));
    node_->Statistics.PacketsSent = 0xA5A5A5A5u;
    ASSERT_EQ(node_->DaktFuncUpdateTxStats(node_, nullptr), VEK_SUCCESS);
    EXPECT_EQ(node_->Statistics.PacketsSent, 0x10101u + 0xEE0Eu + 0xF10Fu);
    ASSERT_EQ(node_->DaktFuncGetTotalBytesTransmitted(node_, &bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes, 0x13579BDF024u);
}

// Without a buffer nothing is read: the record stays zeroed and the read
// answers "Operator termination", as in the other families.
TEST_F(DaktHundredTest, StatisticsWithoutABufferAreAnOperatorTermination) {
    ASSERT_NE(Open(), nullptr);
    void* buffer = node_->HwStats;
    node_->HwStats = nullptr;
    DAKT_BASIC_HW_STATS stats;
    std::memset(&stats, 0xA5, sizeof(stats));
    EXPECT_EQ(node_->DaktFuncGetBasicHwStats(node_, &stats), 0x486B6004u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&stats);
    for (size_t i = 0; i < sizeof(stats); ++i) EXPECT_EQ(bytes[i], 0u) << i;
    EXPECT_TRUE(testing_support::Logged(**machine_, "Error: Couldn't get pointer to Hw Statistics \n"));
    node_->HwStats = buffer;
    EXPECT_EQ(node_->DaktFuncGetBasicHwStats(node_, nullptr), 1u);
}

TEST_F(DaktHundredTest, LinkDefaultsAdvertiseThePortsSpeeds) {
    ASSERT_NE(Open(), nullptr);
    uint32_t speeds = 0;
    ASSERT_EQ(VekGetLinkCapabilities(node_->AdapterHandle, &speeds), VEK_SUCCESS);
    ASSERT_NE(speeds, 0u);
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0xA5, sizeof(settings));
    ASSERT_EQ(node_->DaktFuncGetDefaultLinkSettings(node_, &settings), VEK_SUCCESS);
    VEK_LINK_SETTINGS expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.AutoNegEnabled = 1;
    expected.AutoNegWaitToComplete = 1;
    expected.ForcedSpeedDuplex = 0xFFFF;
    expected.AutoNegAdvertisedSpeedDuplex = speeds;
    EXPECT_EQ(std::memcmp(&settings, &expected, sizeof(settings)), 0);

    // Firmware that cannot tell the abilities: no speed is advertised.
    Model().faults.push_back(module7_test::Answer(0x0600, sim::hundredgigabit::kRcInvalid, 5));
    std::memset(&settings, 0xA5, sizeof(settings));
    ASSERT_EQ(node_->DaktFuncGetDefaultLinkSettings(node_, &settings), VEK_SUCCESS);
    expected.AutoNegAdvertisedSpeedDuplex = 0;
    EXPECT_EQ(std::memcmp(&settings, &expected, sizeof(settings)), 0);
    EXPECT_TRUE(testing_support::Logged(**machine_, "ERROR: Could not get default AN Link Speed.\n"));
}

}  // namespace node_cases
}  // namespace dakt_hundred_test
