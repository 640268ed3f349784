// The 10-gigabit slot table and the family's small slot functions.
#include <algorithm>

#include <cstdio>

#include "devices/tengigabit/tengigabit_device.h"
#include "varn_tosk_fixture.h"
#include "dakt_private.h"

namespace test_varn_slots_cases {

using namespace varn_tosk_dakt;

SlotDump VarnChoose(uint32_t mac, bool gate = false, uint32_t phy = 0, uint64_t layers = 0) {
    DAKT_VARN_TABLE_FACTS facts = {};
    facts.MacCode = mac;
    facts.PhyGate = gate ? 1 : 0;
    facts.PhyType = phy;
    facts.PhysicalLayers = layers;
    const char* names[DAKT_TEST_SLOT_COUNT];
    std::memset(names, 0xA5, sizeof(names));
    _DaktVarnChooseSlotFunctions(&facts, names);
    SlotDump dump;
    for (uint32_t i = 0; i < DAKT_TEST_SLOT_COUNT; ++i) {
        if (names[i] != nullptr) dump[i + 3] = names[i];
    }
    return dump;
}

TEST(VarnSlotTable, CodesChooseTheirSlotsNumerically) {
    const SlotDump q351 = VarnChoose(0x30001);
    for (uint32_t slot : {17u, 62u, 63u, 64u, 66u, 67u, 68u, 69u, 70u, 71u, 72u, 74u, 75u, 86u, 87u, 88u, 90u, 91u,
                          92u, 93u, 94u, 96u, 102u, 103u, 107u}) {
        EXPECT_EQ(q351.count(slot), 0u) << slot;
    }
    EXPECT_EQ(q351.at(56), "_DaktGenericTestDceArbiters");
    EXPECT_EQ(q351.at(25), "_DaktVarnTestAdapterRegisters");
    EXPECT_EQ(VarnChoose(0x30002).at(25), "_DaktVarnQ352TestAdapterRegisters");

    // The virtual function's code is above every other.
    const SlotDump vf = VarnChoose(0x30064);
    EXPECT_EQ(vf.at(25), "_DaktVarnQ502TestAdapterRegisters");
    EXPECT_EQ(vf.at(69), "_DaktQ503TestTimeSyncSupportinHw");
    EXPECT_EQ(vf.at(103), "_DaktQ503TestDmac");
    EXPECT_EQ(vf.at(107), "_DaktQ503ConfigureFiltersForTunneledPackets");
    EXPECT_EQ(vf.count(77), 0u);
    EXPECT_EQ(vf.count(67), 0u);
    EXPECT_EQ(VarnChoose(0x30005).at(77), "_DaktQ503emVerifyNvmAutoload");
    EXPECT_EQ(VarnChoose(0x30003).at(69), "_DaktGenericTestTimeSyncSupportinHw");
    EXPECT_EQ(VarnChoose(0x30003).count(91), 0u);
    EXPECT_EQ(VarnChoose(0x30004).count(59), 0u);
}

TEST(VarnSlotTable, ThePhySlotsNeedTheGate) {
    struct Case {
        bool gate;
        uint32_t phy;
        uint64_t layers;
        const char* cable;  // nullptr: slot 45 empty
        bool phy_slots;     // slots 20 and 97
    };
    const Case cases[] = {
        {false, 2, 0, nullptr, false},
        {true, 2, 0, "_DaktVarnGetCableQuality", true},
        {true, 3, 0, "_DaktVarnGetCableQualityAq", true},
        {true, 28, 0, "_DaktVarnGetCableQualityAq", true},
        {true, 10, 0x800, "_DaktVarnGetCableQualitySerialLink", false},
        {true, 10, 0x2000, "_DaktVarnGetCableQualitySerialLink", false},
        {true, 10, 0x1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << " phy " << c.phy);
        const SlotDump dump = VarnChoose(0x30002, c.gate, c.phy, c.layers);
        if (c.cable == nullptr) {
            EXPECT_EQ(dump.count(45), 0u);
        } else {
            EXPECT_EQ(dump.at(45), c.cable);
        }
        EXPECT_EQ(dump.count(20), c.phy_slots ? 1u : 0u);
        EXPECT_EQ(dump.count(97), c.phy_slots ? 1u : 0u);
    }
}

TEST(VarnSlotTable, TheBuiltRowsAndTheOnesStillWaiting) {
    std::vector<DAKT_SLOT_ROW> rows(_DaktVarnGetTableRows(nullptr, 0));
    ASSERT_EQ(_DaktVarnGetTableRows(rows.data(), static_cast<uint32_t>(rows.size())), rows.size());
    std::set<uint32_t> built;
    for (const DAKT_SLOT_ROW& row : rows) {
        if (row.Built) built.insert(row.Slot);
    }
    // The self-tests: registers, interrupts, packet memory and NVM.
    for (uint32_t slot : {25u, 26u, 27u, 37u, 77u, 89u, 95u, 96u, 102u}) EXPECT_EQ(built.erase(slot), 1u) << slot;
    std::set<uint32_t> expected = {4, 5, 8, 9, 10, 11, 14, 28, 29, 31, 32, 33, 34, 35, 36, 40, 41, 78, 79, 80, 81, 109};
    // The loopback, alarm and cable tests.
    expected.insert({3, 19, 20, 22, 24, 45, 49, 50, 82, 85, 97});
    expected.insert({6, 30});  // blast
    // The VLAN and receive-coalescing tests.
    expected.insert({53, 74});
    // The queue, offload, filter, mailbox and DMA-coalescing tests.
    expected.insert({13, 15, 16, 17, 56, 57, 59, 75, 103, 107});
    // Quplex pools, transmit and receive checksums and SCTP CRCs, receive
    // filters, 5-tuple, Trafsort and RSS steering, wake-up filters.
    expected.insert({18, 52, 55, 58, 70, 71, 72, 73, 86, 87, 90});
    expected.insert({38, 39, 69});  // time sync
    expected.insert(88);  // FCoE CRC and receive redirection
    expected.insert({62, 63, 66, 68});  // Wirelock, IPsec, BCN receive filter, IOV
    expected.insert({91, 92, 93, 94});  // NVGRE and VXLAN filtering and checksums
    expected.insert({64, 67});  // IPsec with segmentation, BCN transmit (congestion tag)
    EXPECT_EQ(built, expected);
}

class VarnNode : public VarnToskDaktTest {};

TEST_F(VarnNode, TheUtilitysRoadLeavesThePhySlotsEmpty) {
    BootBuiltIn();
    for (uint8_t bus : {kQ352Bus, kQ502Bus}) {
        DAKT_ADAPTER_NODE* node = Node(bus, kUtilityFlags);
        ASSERT_NE(node, nullptr);
        const SlotDump dump = Filled(node);
        EXPECT_EQ(dump.count(20), 0u);
        EXPECT_EQ(dump.count(45), 0u);
        EXPECT_EQ(dump.count(97), 0u);
        EXPECT_EQ(dump.at(9), "_DaktVarnAllocateHwStats");
        std::set<uint32_t> slots;
        for (const auto& [slot, name] : dump) slots.insert(slot);
        // The self-tests; the shadow-RAM test from the Q502 on.
        for (uint32_t slot : {25u, 26u, 27u, 37u, 89u, 95u, 96u}) EXPECT_EQ(slots.erase(slot), 1u) << slot;
        EXPECT_EQ(slots.erase(102), bus == kQ502Bus ? 1u : 0u);
        std::set<uint32_t> expected = {4, 5, 8, 9, 10, 11, 14, 28, 29, 31, 32, 33, 34, 35, 36, 40, 41, 78, 79, 80, 81, 109};
        // The loopback tests and the fan test, which need no PHY of the function's own.
        expected.insert({3, 19, 22, 24, 49, 50, 82, 85});
        expected.insert({53, 74});  // VLAN; receive coalescing from the Q352 on
        // The queue, offload, filter and mailbox tests of the Q352 and Q502.
        expected.insert({13, 15, 16, 17, 56, 57, 59, 75});
        // Quplex, checksums, SCTP CRCs, receive, 5-tuple, Trafsort and
        // wake-up filters, RSS.
        expected.insert({18, 52, 55, 58, 70, 71, 72, 73, 86, 87, 90});
        expected.insert({38, 39, 69});  // time sync, from the Q352 on
        expected.insert(88);  // FCoE CRC and receive redirection, from the Q352 on
        expected.insert({64, 67});  // IPsec with segmentation, BCN transmit, from the Q352 on
        expected.insert({6, 30});  // blast
        expected.insert({62, 63, 66, 68});  // Wirelock, IPsec, BCN receive filter, IOV, from the Q352 on
        EXPECT_EQ(slots, expected);
        EXPECT_EQ(node->DefaultLoopbackMode, 3u);
        EXPECT_NE(node->HwStats, nullptr);
    }
    // Full initialisation: a Q503 loops back at its MAC whatever its list
    // says; the built-in Q352, a fiber port without the PHY-loopback test,
    // at its MAC too.
    DAKT_ADAPTER_NODE* q503 = Node(kQ503Bus, kFullFlags);
    ASSERT_NE(q503, nullptr);
    EXPECT_EQ(q503->DefaultLoopbackMode, 1u);
    DAKT_ADAPTER_NODE* q352 = Node(kQ352Bus, kFullFlags);
    ASSERT_NE(q352, nullptr);
    EXPECT_EQ(DaktIsTestSupported(q352, dakt_test::kPhyLoopback), 0);
    EXPECT_EQ(q352->DefaultLoopbackMode, 1u);
}

TEST_F(VarnNode, TheSupportedListStoresWhatFitsAndReturnsTheCount) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kQ352Bus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    const std::vector<DAKT_TEST_ID> all = Supported(node);
    ASSERT_GT(all.size(), 20u);
    EXPECT_EQ(std::count(all.begin(), all.end(), 49u), 0);  // the Q352 stops before the shadow-RAM test
    EXPECT_EQ(std::count(all.begin(), all.end(), 24u), 1);
    std::vector<DAKT_TEST_ID> ids(all.size(), 0xA5A5A5A5u);
    uint32_t count = 3;
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, all.size());
    EXPECT_EQ(std::vector<DAKT_TEST_ID>(ids.begin(), ids.begin() + 3),
              std::vector<DAKT_TEST_ID>(all.begin(), all.begin() + 3));
    EXPECT_EQ(ids[3], 0xA5A5A5A5u);
    EXPECT_EQ(all[all[0] == 63u ? 1 : 0], 1u);
}

TEST_F(VarnNode, BasicStatisticsNeedTheBufferAndTheRead) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kQ502Bus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    DAKT_BASIC_HW_STATS stats;
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), VEK_SUCCESS);
    void* buffer = node->HwStats;
    node->HwStats = nullptr;
    std::memset(&stats, 0xA5, sizeof(stats));
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), 0x486B6004u);
    EXPECT_EQ(stats.CrcErrors, 0u);
    node->HwStats = buffer;
    // A statistics read that fails (the handle is no open adapter's) is
    // reported, over a zeroed record.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->AdapterHandle = nullptr;
    std::memset(&stats, 0xA5, sizeof(stats));
    EXPECT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), 0x486B6004u);
    EXPECT_EQ(stats.TotalPacketsTransmitted, 0u);
    EXPECT_EQ(stats.MissedPackets, 0u);
    node->AdapterHandle = handle;
    DAKT_IEEE_STATS ieee;
    std::memset(&ieee, 0xA5, sizeof(ieee));
    EXPECT_EQ(node->DaktFuncGetIeeeStats(node, &ieee), VEK_SUCCESS);
    EXPECT_EQ(ieee.Counter[3], 0xA5A5A5A5A5A5A5A5ull);  // not written
}

TEST_F(VarnNode, AnotherFamilysDeviceIsNotClaimed) {
    BootBuiltIn();
    DAKT_ADAPTER_NODE* node = Node(kX710Bus, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    std::vector<uint8_t> before(sizeof(DAKT_ADAPTER_NODE));
    std::memcpy(before.data(), node, before.size());
    EXPECT_EQ(_DaktVarnInitializeFunctionTable(node->Location, node), 0xC86A201Fu);
    EXPECT_EQ(std::memcmp(before.data(), node, before.size()), 0);
}

}  // namespace test_varn_slots_cases

namespace test_varn_model_cases {

using namespace varn_tosk_dakt;

std::string Ten(uint16_t device_id, const std::string& keys, unsigned bar0_kb = 128) {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:02:00.0 id=8086:%04x subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xd1800000:%uK "
                  "bar2=mem:0xd1920000:16K bar4=io:0xe840:32 caps=0x01,0x05,0x10 express model=tengigabit "
                  "mac=001b21a01900 checksum",
                  device_id, bar0_kb);
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

class VarnModel : public VarnToskDaktTest {
protected:
    sim::tengigabit::TengigabitDevice& Device() {
        return *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, 2, 0, 0));
    }
};

TEST_F(VarnModel, ABlockedPhyResetListsOnlyTheEepromAndRegisterTests) {
    Boot(Ten(0x10F8, "phy-reset-veto"));
    DAKT_ADAPTER_NODE* node = Node(2, kFullFlags | 0x10u);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Supported(node), (std::vector<DAKT_TEST_ID>{1, 3}));
    // Without the veto flag in the init flags the block is not asked for.
    node = Node(2, kFullFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_GT(Supported(node).size(), 2u);
}

TEST_F(VarnModel, BasicStatisticsMapTheCountersFieldByField) {
    Boot(Ten(0x10F8, ""));
    DAKT_ADAPTER_NODE* node = Node(2, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    // Counts that all differ; the reads clear them.
    const std::pair<uint32_t, uint32_t> counts[] = {{0x4000, 3},  {0x4004, 5},  {0x4008, 7},   {0x4074, 11},
                                                    {0x4080, 13}, {0x40D0, 17}, {0x40D4, 19}, {0x4010, 23}};
    for (const auto& [offset, count] : counts) Device().SetCounter(offset, count);
    DAKT_BASIC_HW_STATS stats;
    std::memset(&stats, 0xA5, sizeof(stats));
    ASSERT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), VEK_SUCCESS);
    EXPECT_EQ(stats.CrcErrors, 3u);
    EXPECT_EQ(stats.ReceiveErrors, 5u + 7u);
    EXPECT_EQ(stats.GoodPacketsReceived, 11u);
    EXPECT_EQ(stats.GoodPacketsTransmitted, 13u);
    EXPECT_EQ(stats.TotalPacketsReceived, 17u);
    EXPECT_EQ(stats.TotalPacketsTransmitted, 19u);
    Device().SetCounter(0x40D4, 100);
    EXPECT_EQ(node->DaktFuncUpdateTxStats(node, nullptr), VEK_SUCCESS);
    EXPECT_EQ(node->Statistics.PacketsSent, 119u);
}

// The byte totals are the module's 64-bit good-octets counters (low and
// high registers) as the last statistics read left them; a missing result
// or another family's node gives no total.
TEST_F(VarnModel, TheByteTotalsAreTheOctetCountersOfTheLastRead) {
    Boot(Ten(0x10F8, ""));
    DAKT_ADAPTER_NODE* node = Node(2, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    const std::pair<uint32_t, uint32_t> counts[] = {
        {0x4090, 0x1A2B3C4D}, {0x4094, 0x5E}, {0x40C0, 0x6F718293}, {0x40C4, 0xA4}};
    for (const auto& [offset, count] : counts) Device().SetCounter(offset, count);
    uint64_t sent = 0xA5A5A5A5A5A5A5A5ull;
    uint64_t received = sent;
    // Before any read the totals are still zero.
    ASSERT_EQ(node->DaktFuncGetTotalBytesTransmitted(node, &sent), VEK_SUCCESS);
    ASSERT_EQ(node->DaktFuncGetTotalBytesReceived(node, &received), VEK_SUCCESS);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(received, 0u);
    DAKT_BASIC_HW_STATS stats;
    ASSERT_EQ(node->DaktFuncGetBasicHwStats(node, &stats), VEK_SUCCESS);
    ASSERT_EQ(node->DaktFuncGetTotalBytesTransmitted(node, &sent), VEK_SUCCESS);
    ASSERT_EQ(node->DaktFuncGetTotalBytesReceived(node, &received), VEK_SUCCESS);
    EXPECT_EQ(sent, 0x5E1A2B3C4Dull);
    EXPECT_EQ(received, 0xA46F718293ull);

    EXPECT_EQ(node->DaktFuncGetTotalBytesTransmitted(node, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(node->DaktFuncGetTotalBytesReceived(node, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(node->DaktFuncGetTotalBytesTransmitted(nullptr, &sent), VEK_INVALID_PARAMETER);
    EXPECT_EQ(node->DaktFuncGetTotalBytesReceived(nullptr, &received), VEK_INVALID_PARAMETER);
}

// A flash behind the register window (opened with init flag 0x40000000):
// the flash test leads the list, and a short array holds what fits.
TEST_F(VarnModel, AShortArrayHoldsTheFlashEepromAndRegisterTests) {
    Boot(Ten(0x10F8, "flash=256K", 512));
    DAKT_ADAPTER_NODE* node = Node(2, kUtilityFlags | 0x40000000u);
    ASSERT_NE(node, nullptr);
    const std::vector<DAKT_TEST_ID> all = Supported(node);
    std::vector<DAKT_TEST_ID> ids(6, 0xA5A5A5A5u);
    uint32_t count = 3;
    EXPECT_EQ(node->DaktFuncGetSupportedTests(node, &count, ids.data()), 0xC86A0002u);
    EXPECT_EQ(count, all.size());
    EXPECT_EQ(ids, (std::vector<DAKT_TEST_ID>{63, 1, 3, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u}));
}

}  // namespace test_varn_model_cases
