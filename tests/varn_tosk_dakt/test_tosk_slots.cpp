// The 40-gigabit slot table and the family's small slot functions.
#include <algorithm>

#include "varn_tosk_fixture.h"
#include "vek_os.h"

namespace test_tosk_slots_cases {

using namespace varn_tosk_dakt;

// Runs the chooser on a facts record alone, with no node or machine behind it. Entry i of the name
// array stands for slot i + 3, so entry 0 is slot 3 and entry 42 is slot 45. Null entries are left
// out of the map, which is why count(slot) tells whether a slot is filled.
SlotDump ToskChoose(uint16_t device_id, bool npar) {
    DAKT_TOSK_TABLE_FACTS facts = {};
    facts.DeviceId = device_id;
    facts.NparEnabled = npar ? 1 : 0;
    const char* names[DAKT_TEST_SLOT_COUNT];
    // The chooser must write each entry, null included: one left at this pattern would be non-null
    // and be taken for a function name.
    std::memset(names, 0xA5, sizeof(names));
    _DaktToskChooseSlotFunctions(&facts, names);
    SlotDump dump;
    for (uint32_t i = 0; i < DAKT_TEST_SLOT_COUNT; ++i) {
        if (names[i] != nullptr) dump[i + 3] = names[i];
    }
    return dump;
}

TEST(ToskSlotTable, DeviceAndPartitioningDecideTheConditionalSlots) {
    struct Case {
        uint16_t device_id;
        bool npar;
        std::set<uint32_t> present;
        std::set<uint32_t> absent;
    };
    // Partitioning matters as well as the device: 0x158A has slot 36 without it and loses it with
    // it, while 21, 27 and 98 stay.
    const Case cases[] = {
        {0x158A, false, {21, 27, 98, 36}, {45}},
        {0x158B, false, {21, 27, 98, 36}, {45}},
        {0x1589, false, {45, 36}, {21, 27, 98}},
        {0x1586, false, {45}, {21, 27, 98}},
        {0x37D2, false, {36}, {21, 27, 45, 98}},
        {0x158A, true, {21, 27, 98}, {36, 45}},
        {0x1586, true, {45}, {36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device_id << " npar " << c.npar);
        const SlotDump dump = ToskChoose(c.device_id, c.npar);
        for (uint32_t slot : c.present) EXPECT_EQ(dump.count(slot), 1u) << slot;
        for (uint32_t slot : c.absent) EXPECT_EQ(dump.count(slot), 0u) << slot;
        // Slots the family never fills.
        for (uint32_t slot : {7u, 11u, 12u, 15u, 17u, 42u, 43u, 44u, 59u, 65u, 77u, 83u, 85u, 86u, 99u, 103u, 106u}) {
            EXPECT_EQ(dump.count(slot), 0u) << slot;
        }
        // Unlike count(), at() throws when the key is absent, so these lines require the slot to
        // be filled as well as to hold the right name.
        EXPECT_EQ(dump.at(84), "_DaktToskPollForValidLink");
        EXPECT_EQ(dump.at(57), "_DaktToskTestMultipleRxQueues");
        EXPECT_EQ(dump.at(109), "_DaktToskGetBasicHwStats");
    }
    EXPECT_EQ(ToskChoose(0x1589, false).at(45), "_DaktToskGetCableQualityAq");
    EXPECT_EQ(ToskChoose(0x158A, false).at(98), "_DaktToskQsmTemperatureThresholdTest");
}

// The rows whose functions are built; every other row waits (its slot stays
// empty). Whoever builds one moves it here.
TEST(ToskSlotTable, TheBuiltRowsAndTheOnesStillWaiting) {
    // The call with no array returns the number of rows, which sizes the vector for the second
    // call.
    std::vector<DAKT_SLOT_ROW> rows(_DaktToskGetTableRows(nullptr, 0));
    ASSERT_EQ(_DaktToskGetTableRows(rows.data(), static_cast<uint32_t>(rows.size())), rows.size());
    std::set<uint32_t> built;
    std::set<uint32_t> waiting;
    // The conditional picks one of the two sets itself, not a copy. Sets fold repeated slots
    // together, and a slot with both a built and an unbuilt row would land in both, so the empty
    // waiting set below also rules that out.
    for (const DAKT_SLOT_ROW& row : rows) (row.Built ? built : waiting).insert(row.Slot);
    EXPECT_EQ(built, (std::set<uint32_t>{3,  4,  5,  6,  8,  9,  10, 13, 14, 16, 18, 19, 20, 21, 22, 23, 24, 25,
                                         26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 45, 49,
                                         50, 52, 53, 54, 55, 56, 57, 58, 68, 70, 71, 72, 73, 76, 78, 79, 80,
                                         81, 82, 84, 87, 88, 89, 91, 92, 93, 94, 98, 100, 101, 102, 107, 108,
                                         109}));
    EXPECT_TRUE(waiting.empty());
}

class ToskNode : public VarnToskDaktTest {};

TEST_F(ToskNode, TheUtilitysRoadSetsTheLoopbackModeAndTheBuffer) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* first = Node(kX710Bus, kUtilityFlags);
    DAKT_ADAPTER_NODE* second = Node(kSwitchBus, kUtilityFlags);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->DefaultLoopbackMode, 1u);
    EXPECT_EQ(second->DefaultLoopbackMode, 6u);  // the second generation loops through its switch
    EXPECT_NE(first->HwStats, nullptr);
    const SlotDump dump = Filled(first);
    EXPECT_EQ(dump.at(9), "_DaktToskAllocateHwStats");
    EXPECT_EQ(dump.at(81), "_DaktToskGetSupportedTests");
    std::set<uint32_t> slots;
    for (const auto& [slot, name] : dump) slots.insert(slot);
    // erase() returns how many keys it removed, so a sum of 2 proves that both slots were filled.
    // It also takes them out before the comparison below, whose expected set omits them.
    EXPECT_EQ(slots.erase(6) + slots.erase(30), 2u);  // the blast slots
    // Slot 21 (PCS loopback) belongs to the 0x158A and 0x158B boards only.
    EXPECT_EQ(slots, (std::set<uint32_t>{3,  4,  5,  8,  9,  10, 13, 14, 16, 18, 19, 20, 22, 23, 24, 25, 26,
                                         28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 49, 50, 52, 53,
                                         54, 55, 56, 57, 58, 68, 70, 71, 72, 73, 76, 78, 79, 80, 81, 82, 84,
                                         87, 88, 89, 91, 92, 93, 94, 100, 101, 102, 107, 108, 109}));
    const std::vector<DAKT_TEST_ID> ids = Supported(second);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), 62u);
    EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + 4), (std::vector<DAKT_TEST_ID>{1, 3, 55, 49}));
    // Switch loopback: no wake-up filter test.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 46u), 0);
    // Test 62 closes the second node's list but must be missing from the first's, so its presence
    // depends on the port.
    const std::vector<DAKT_TEST_ID> first_ids = Supported(first);
    EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), 62u), 0);
}

TEST_F(ToskNode, TheSupportedListCountsWhatDidNotFit) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kX710Bus, kFullFlags);
    ASSERT_NE(node, nullptr);
    const std::vector<DAKT_TEST_ID> all = Supported(node);
    // Keeps the indexes 2 and 3 used below in range and makes a capacity of 3 truly too short.
    ASSERT_GT(all.size(), 8u);
    // A first-generation port: MAC and extended loopback, receive filters,
    // wake-up filters.
    for (DAKT_TEST_ID id : {5u, 18u, 31u, 46u, 11u, 56u, 8u}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), id), 1) << id;
    }
    std::vector<DAKT_TEST_ID> ids(all.size(), 0xA5A5A5A5u);
    // On entry the count is the array's capacity, on return the full number of tests. With 0
    // nothing may be stored, yet the total still comes back.
    uint32_t count = 0;
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, all.size());
    EXPECT_EQ(ids[0], 0xA5A5A5A5u);
    // Has to be set again because the call before replaced it with the total. With room for 3,
    // entries 0 to 2 are filled and entry 3 keeps its pattern.
    count = 3;
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(ids[2], all[2]);
    EXPECT_EQ(ids[3], 0xA5A5A5A5u);
    // An exact fit counts as success, not as a short array.
    count = static_cast<uint32_t>(all.size());
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), VEK_SUCCESS);
    EXPECT_EQ(ids, all);
}

TEST_F(ToskNode, StatisticsLinkDefaultsAndTheRefusedQueueTest) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kX710Bus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    DAKT_BASIC_HW_STATS stats;
    std::memset(&stats, 0xA5, sizeof(stats));
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), VEK_SUCCESS);
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, nullptr), 1u);
    // Saved so that the node gets its own buffer back after the failing call.
    void* buffer = node->HwStats;
    node->HwStats = nullptr;
    // Filled again because the successful call above wrote to the record; otherwise a zero left
    // from that call could pass for the zeroing checked here.
    std::memset(&stats, 0xA5, sizeof(stats));
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), 0x486B6004u);
    EXPECT_EQ(stats.MissedPackets, 0u);  // zeroed before the read
    node->HwStats = buffer;

    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0xA5, sizeof(settings));
    EXPECT_EQ(node->DaktFuncGetDefaultLinkSettings(node, &settings), VEK_SUCCESS);
    EXPECT_EQ(settings.AutoNegEnabled, 1);
    EXPECT_EQ(settings.AutoNegWaitToComplete, 1);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0xFFFFu);
    EXPECT_EQ(settings.LoopbackMode, 0u);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 0u);
    // No particular speed mask is required, only that the field was written over the fill pattern.
    EXPECT_NE(settings.AutoNegAdvertisedSpeedDuplex, 0xA5A5A5A5u);

    EXPECT_EQ(node->DaktFuncTestMultipleRxQueues(node, nullptr, nullptr, nullptr), 0xC86A0003u);
}

TEST_F(ToskNode, PollingForALinkWaitsOnTheVirtualClockAndStopsAtOnce) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kX710Bus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    uint64_t start = VekGetTimeStamp();
    DAKT_STOP stop = 0;
    // The stop flag travels as an integer holding its address, so the variable must outlive the
    // call. With the flag clear and no link the poll gives up after 6000 ms of virtual time; the
    // division drops any part of a millisecond.
    EXPECT_EQ(_DaktToskPollForValidLink(node, reinterpret_cast<DAKT_VALUE>(&stop), 0, 1), 1u);
    EXPECT_EQ((VekGetTimeStamp() - start) / per_ms, 6000u);
    stop = 1;
    // The clock has moved on by the first wait, so the second measurement needs its own start.
    start = VekGetTimeStamp();
    EXPECT_EQ(_DaktToskPollForValidLink(node, reinterpret_cast<DAKT_VALUE>(&stop), 0, 0), 0u);
    EXPECT_LT((VekGetTimeStamp() - start) / per_ms, 1u);
}

TEST_F(ToskNode, AnotherFamilysDeviceIsNotClaimed) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kQ502Bus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    std::vector<uint8_t> before(sizeof(DAKT_ADAPTER_NODE));
    // The snapshot covers the whole node, already set up for its own device, so a refusal that
    // came after even one changed field would show. Pointers are compared as values, not by what
    // they point to.
    std::memcpy(before.data(), node, before.size());
    EXPECT_EQ(_DaktToskInitializeFunctionTable(node->Location, node), 0xC86A201Fu);
    EXPECT_EQ(std::memcmp(before.data(), node, before.size()), 0);
}

}  // namespace test_tosk_slots_cases
