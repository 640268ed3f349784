// The gigabit slot table: what it chooses for each kind of adapter, which
// of its functions are still waiting (their slots stay empty), and what the
// filler reads of a real adapter and installs in the node.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "fake_family.h"
#include "hapt_diag_fixture.h"
#include "sim_machine.h"
#include "vek_device.h"
#include "vek_modules.h"

namespace test_slot_table_cases {

using Dump = std::map<uint32_t, std::string>;

// "slot:function slot:function ..." as a dump.
Dump Parse(const std::string& text) {
    Dump dump;
    std::istringstream items(text);
    std::string item;
    while (items >> item) {
        const size_t colon = item.find(':');
        dump[static_cast<uint32_t>(std::stoul(item.substr(0, colon)))] = item.substr(colon + 1);
    }
    return dump;
}

Dump Choose(const DAKT_HAPT_TABLE_FACTS& facts) {
    const char* names[DAKT_TEST_SLOT_COUNT];
    std::memset(names, 0xA5, sizeof(names));
    _DaktHaptChooseSlotFunctions(&facts, names);
    Dump dump;
    for (uint32_t i = 0; i < DAKT_TEST_SLOT_COUNT; ++i) {
        if (names[i] != nullptr) dump[i + 3] = names[i];
    }
    return dump;
}

// The slots every gigabit node's table fills.
const char* const kEveryCode =
    "3:_DaktHaptLoopback 4:_DaktGenericTransmitAndReceiveSamePacket 5:_DaktGenericTransmitSamePacket "
    "7:_DaktHaptSetupExternalLoopback 8:_DaktHaptUpdateTxStats 9:_DaktHaptAllocateHwStats "
    "10:_DaktHaptGetDefaultLinkSettings 11:_DaktHaptGetIeeeStats 13:_DaktHaptReceiveAndCheckIpv4Checksum "
    "14:_DaktHaptAdapterSpecificInit 15:_DaktHaptTestIovMailbox 18:_DaktGenericSetupQuplexForTest "
    "19:_DaktHaptTestLoopback 20:_DaktHaptTestPhyLoopback 26:_DaktHaptTestAdapterInterrupt 27:_DaktGenericTestFifo "
    "28:_DaktGenericTestForLink 29:_DaktGenericTestTransmit 31:_DaktGenericTestReceive "
    "32:_DaktGenericPerformBerTransmit 33:_DaktGenericPerformBerReceive 34:_DaktGenericTestTransmitAndReceive "
    "35:_DaktGenericTestSender 36:_DaktGenericTestResponder 40:_DaktGenericTestTransmitAndReceiveLockStep "
    "41:_DaktGenericTestTransmitAndReceiveIncPayload 46:_DaktHaptTestFirmwareInterface 47:_DaktHaptTestRmx "
    "48:_DaktHaptGetRmxStatus 49:_DaktHaptPreconfiguredLoopbackTest 50:_DaktHaptPreconfiguredExtendedLoopbackTest "
    "52:_DaktGenericTestTxChecksumOffload 56:_DaktGenericTestDceArbiters 58:_DaktGenericTestRxChecksumOffload "
    "62:_DaktGenericTestMacSecOffload 63:_DaktGenericTestIpSecOffload 64:_DaktGenericTestIpSecWithTsoOffload "
    "66:_DaktGenericTestBcnRx 67:_DaktGenericTestBcnTx 69:_DaktGenericTestTimeSyncSupportinHw "
    "73:_DaktGenericTestRxFilters 78:_DaktCalculateCurrentWireSpeed 79:_DaktHaptGetTotalBytesTransmitted "
    "80:_DaktHaptGetTotalBytesReceived 81:_DaktHaptGetSupportedTests 82:_DaktHaptExternalLoopbackTest "
    "89:_DaktHaptTestAdapterMsiXInterrupts 109:_DaktHaptGetBasicHwStats";

// Shorthands of the conditional rows, spelled out in Expand.
const std::map<std::string, std::string> kShort = {
    {"16", "16:_DaktHaptValidateSctpTxRxOffload"},
    {"17", "17:_DaktHaptConfigureTupleFiltersForTest"},
    {"22", "22:_DaktHaptTestMacLoopback"},
    {"24t", "24:_DaktHaptTestTransceiverLoopback"},
    {"24p", "24:_DaktHaptTestPhyLoopback"},
    {"25h", "25:_DaktHaptTestAdapterRegisters"},
    {"25q", "25:_DaktQ315TestAdapterRegisters"},
    {"37", "37:_DaktHaptTestEeprom"},
    {"38", "38:_DaktGenericTestTimesyncMasterMode 39:_DaktGenericTestTimesyncSlaveMode"},
    {"51", "51:_DaktQ315TestCircuitBreakerFilter"},
    {"53c", "53:_DaktClientTestVlan"},
    {"53g", "53:_DaktGenericTestVlan"},
    {"55", "55:_DaktGenericTestQuplexSupportInHw"},
    {"60", "60:_DaktHaptTestPhyPowerDown 61:_DaktHaptTestLinkDisconnect"},
    {"64up", "70:_DaktGenericTestWakeUpFilters 71:_DaktGenericTestSctpTxCrcOffload "
             "72:_DaktGenericTestSctpRxCrcOffload 87:_DaktGenericTestRssOffload"},
    {"76", "76:_DaktGenericTestFlashSecurity"},
    {"86", "86:_DaktGenericTestTupleOffload"},
    {"98", "98:_DaktHaptTestOverheatingAlarms"},
    {"99", "99:_DaktGenericTestEee"},
    {"q401", "102:_DaktQ401TestShadowRam 103:_DaktQ401TestDmac 104:_DaktQ401QavTestsEngine"},
    {"yssel", "45:_DaktHaptYsselGetCableQuality 83:_DaktHaptTdrTest"},
    {"m88q301", "45:_DaktHaptM88GetCableQuality 83:_DaktQ301TdrTest"},
    {"m88", "45:_DaktHaptM88GetCableQuality 83:_DaktHaptTdrTest"},
    {"88ec", "45:_DaktHapt88EC022GetCableQuality 83:_DaktHaptTdrTest"},
    {"vemb", "45:_DaktVembGetCableQuality 83:_DaktHaptTdrTest"},
    {"ath", "45:_DaktWqAthGetCableQuality 83:_DaktHaptTdrTest"},
    {"lsi", "45:_DaktWqLsiGetCableQuality 83:_DaktHaptTdrTest"},
    {"fe", "45:_DaktFEGetCableQuality 83:_DaktFETdrTest"},
};

std::string Expand(const std::string& shorthands) {
    std::istringstream items(shorthands);
    std::string item;
    std::string text;
    while (items >> item) text += " " + kShort.at(item);
    return text;
}

struct Case {
    uint32_t mac;
    uint32_t phy;
    bool no_flash;
    bool timesync;
    const char* utility;  // the rows besides kEveryCode, as the utility opens (and on fiber)
    const char* copper;   // on copper with init flags bit 31: slot 24 goes, these come
};

// PHY types chosen so that every cable rule and its order shows: PHY 6 on
// the Q313 wins over the Q313's own rule, and the Q411's PHY 4 loses its
// cable slots to the override but keeps slots 60 and 61.
const Case kCases[] = {
    {6, 2, false, false, "24t 25h 37 55", ""},
    {8, 2, false, false, "22 24p 25h 37 55", "m88q301"},
    {20, 4, false, false, "22 24t 25h 37 53g 55", "yssel 60"},
    {30, 6, false, false, "22 24t 25h 37 53g 55", "yssel 60"},
    {31, 5, false, true, "22 24t 25h 37 38 53g 55", "88ec"},
    {40, 8, false, false, "22 24t 25h 37 53g 55 60", "vemb"},
    {53, 9, false, false, "22 24t 25h 37 51 53c 55", "ath"},
    {60, 10, false, false, "22 24t 25q 37 51 53g 55", "lsi"},
    {62, 13, false, true, "22 24t 25q 37 38 51 53g 55", "lsi"},
    {64, 7, false, true, "16 17 22 24t 25q 37 38 51 53g 55 64up 86", "fe"},
    {65, 12, false, true, "16 17 22 24t 25q 37 38 51 53g 55 64up 86 98 99", "lsi"},
    {67, 4, false, true, "16 22 24t 25q 37 38 51 53g 55 64up 98 99", "m88 60"},
    {68, 15, false, true, "16 22 24t 25q 37 38 51 53g 64up 76 99 q401", "m88"},
    {68, 15, true, true, "16 22 24t 25q 38 51 53g 64up 76 99 q401", "m88"},
    {69, 15, false, true, "16 22 24t 25q 38 51 53g 64up 99", "m88"},
    {70, 16, false, true, "16 22 24t 25q 37 38 51 53g 64up 99 q401", "m88"},
};

std::string Show(const Dump& dump) {
    std::string text;
    for (const auto& [slot, name] : dump) text += std::to_string(slot) + ":" + name + "\n";
    return text;
}

// Every function the table names whose code is not built yet: their slots
// stay empty, so their tests answer "Not Implemented". Whoever builds one
// takes it off this list.
const std::set<std::string> kWaiting = {
};

// What the node's slots hold, by the names the library gives them.
Dump Filled(DAKT_ADAPTER_NODE* node) {
    Dump dump;
    for (uint32_t slot = 3; slot < 3 + DAKT_TEST_SLOT_COUNT; ++slot) {
        if (!DaktIsSlotFilled(node, slot)) continue;
        const char* name = DaktGetSlotFunctionName(node, slot);
        dump[slot] = name != nullptr ? name : "(unnamed)";
    }
    return dump;
}

// The chosen rows without the waiting ones: what a node must hold.
Dump Built(const Dump& chosen) {
    Dump built;
    for (const auto& [slot, name] : chosen) {
        if (kWaiting.count(name) == 0) built[slot] = name;
    }
    return built;
}

}  // namespace test_slot_table_cases

namespace hapt_diag {
namespace {

using namespace test_slot_table_cases;

TEST(HaptSlotTable, ChoosesTheRowsOfEachCodeAsTheUtilityOnFiberAndOnCopperOpen) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "M " << c.mac << (c.no_flash ? " without flash" : ""));
        DAKT_HAPT_TABLE_FACTS facts = {};
        facts.MacCode = c.mac;
        facts.PhyType = c.phy;
        facts.NoFlashPart = c.no_flash ? 1 : 0;
        facts.TimesyncOffload = c.timesync ? 1 : 0;
        Dump utility = Parse(kEveryCode + Expand(c.utility));
        EXPECT_EQ(Show(Choose(facts)), Show(utility));

        facts.Copper = 1;
        Dump copper = utility;
        copper.erase(24);
        for (const auto& [slot, name] : Parse(Expand(c.copper))) copper[slot] = name;
        EXPECT_EQ(Show(Choose(facts)), Show(copper));
    }
}

TEST(HaptSlotTable, ListsItsRowsAndTheFunctionsStillWaiting) {
    std::vector<DAKT_SLOT_ROW> rows(_DaktHaptGetTableRows(nullptr, 0));
    ASSERT_EQ(_DaktHaptGetTableRows(rows.data(), static_cast<uint32_t>(rows.size())), rows.size());
    std::set<std::string> waiting;
    std::set<std::string> built;
    for (const DAKT_SLOT_ROW& row : rows) (row.Built != 0 ? built : waiting).insert(row.Function);
    EXPECT_EQ(waiting, kWaiting);
    const std::set<std::string> built_rows = {
        "_DaktHaptUpdateTxStats",           "_DaktHaptAllocateHwStats",          "_DaktHaptGetDefaultLinkSettings",
        "_DaktHaptGetIeeeStats",            "_DaktHaptAdapterSpecificInit",      "_DaktHaptGetTotalBytesTransmitted",
        "_DaktHaptGetTotalBytesReceived",   "_DaktHaptGetSupportedTests",        "_DaktHaptGetBasicHwStats",
        "_DaktGenericTestTransmitAndReceiveLockStep", "_DaktGenericTestTransmitAndReceiveIncPayload",
        "_DaktGenericTransmitAndReceiveSamePacket", "_DaktGenericTransmitSamePacket",
        "_DaktHaptYsselGetCableQuality",    "_DaktHaptM88GetCableQuality",       "_DaktHapt88EC022GetCableQuality",
        "_DaktVembGetCableQuality",         "_DaktWqAthGetCableQuality",         "_DaktWqLsiGetCableQuality",
        "_DaktFEGetCableQuality",           "_DaktHaptTdrTest",                  "_DaktQ301TdrTest",
        "_DaktFETdrTest",
        "_DaktHaptLoopback", "_DaktHaptTestLoopback", "_DaktHaptTestPhyLoopback", "_DaktHaptTestMacLoopback",
        "_DaktHaptTestTransceiverLoopback", "_DaktHaptPreconfiguredLoopbackTest",
        "_DaktHaptPreconfiguredExtendedLoopbackTest", "_DaktHaptSetupExternalLoopback",
        "_DaktHaptExternalLoopbackTest", "_DaktHaptReceiveAndCheckIpv4Checksum", "_DaktHaptTestIovMailbox",
        "_DaktHaptValidateSctpTxRxOffload", "_DaktGenericTestTransmit", "_DaktGenericTestReceive",
        "_DaktGenericPerformBerTransmit", "_DaktGenericPerformBerReceive", "_DaktGenericTestTransmitAndReceive",
        "_DaktGenericTestSender", "_DaktGenericTestResponder", "_DaktCalculateCurrentWireSpeed",
        "_DaktQ401QavTestsEngine", "_DaktHaptConfigureTupleFiltersForTest",
        "_DaktGenericTestFifo",
        "_DaktGenericTestForLink", "_DaktGenericTestFlashSecurity", "_DaktGenericTestEee",
        // The feature, alarm and manageability tests.
        "_DaktHaptTestFirmwareInterface", "_DaktHaptTestRmx", "_DaktHaptGetRmxStatus",
        "_DaktQ315TestCircuitBreakerFilter", "_DaktHaptTestPhyPowerDown", "_DaktHaptTestLinkDisconnect",
        "_DaktHaptTestOverheatingAlarms", "_DaktQ401TestDmac",
        "_DaktQ315TestAdapterRegisters", "_DaktHaptTestAdapterRegisters", "_DaktHaptTestAdapterInterrupt",
        "_DaktHaptTestEeprom", "_DaktQ401TestShadowRam",
        // The generic offload tests.
        "_DaktGenericSetupQuplexForTest", "_DaktGenericTestTxChecksumOffload", "_DaktGenericTestQuplexSupportInHw",
        "_DaktGenericTestDceArbiters", "_DaktGenericTestRxChecksumOffload", "_DaktGenericTestSctpTxCrcOffload",
        "_DaktGenericTestSctpRxCrcOffload", "_DaktGenericTestRxFilters", "_DaktGenericTestTupleOffload",
        "_DaktGenericTestRssOffload",
        // The security, VLAN and wake-up filter tests.
        "_DaktClientTestVlan", "_DaktGenericTestVlan", "_DaktGenericTestMacSecOffload",
        "_DaktGenericTestIpSecOffload", "_DaktGenericTestIpSecWithTsoOffload", "_DaktGenericTestWakeUpFilters",
        "_DaktHaptTestAdapterMsiXInterrupts",
        // The time-sync and congestion-notification tests.
        "_DaktGenericTestTimesyncMasterMode", "_DaktGenericTestTimesyncSlaveMode",
        "_DaktGenericTestTimeSyncSupportinHw", "_DaktGenericTestBcnRx", "_DaktGenericTestBcnTx",
    };
    EXPECT_EQ(built, built_rows);
}

class HaptFiller : public HaptDiagTest {};

// Each gigabit node of the built-in machine holds exactly the built rows of
// what the table chooses for what the filler reads of its adapter.
TEST_F(HaptFiller, NodesOfTheBuiltInMachineHoldTheBuiltRowsOfTheirChoice) {
    struct Row {
        uint8_t bus;
        uint32_t mac;
        uint32_t phy;  // the module's PHY type once the full open set the PHY up
    };
    const Row rows[] = {{0x02, 20, 4}, {0x03, 30, 2}, {0x04, 31, 8}, {0x05, 60, 2}, {0x06, 62, 2}, {0x07, 64, 2},
                        {0x08, 65, 2}, {0x09, 67, 2}, {0x16, 7, 2},  {0x17, 40, 5}, {0x18, 68, 15}};
    Boot(sim::Machine::BuiltInDescription());
    for (uint32_t flags : {kUtilityFlags, kFullFlags}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "bus " << int(row.bus) << " flags " << std::hex << flags);
            DAKT_ADAPTER_NODE* node = Node(row.bus, flags);
            ASSERT_NE(node, nullptr);
            DAKT_HAPT_TABLE_FACTS facts;
            _DaktHaptReadTableFacts(node, &facts);
            EXPECT_EQ(facts.MacCode, row.mac);
            EXPECT_EQ(facts.Copper, flags == kFullFlags ? 1 : 0);
            if (flags == kFullFlags) {
                EXPECT_EQ(facts.PhyType, row.phy);
            }
            EXPECT_EQ(Show(Filled(node)), Show(Built(Choose(facts))));
            DaktReleaseAdapter(node);
        }
    }
}

// The utility's open asks no media type: the adapter answers copper, and
// yet slot 24 is chosen and the cable slots are not.
TEST_F(HaptFiller, TheUtilitysOpenAsksNoMediaAndChoosesNoCableSlots) {
    Boot(sim::Machine::BuiltInDescription());
    DAKT_ADAPTER_NODE* node = Node(0x16, kUtilityFlags);
    ASSERT_NE(node, nullptr);
    static int asked = 0;
    static uint32_t (*media)(VEK_ADAPTER_HANDLE) = nullptr;
    media = node->AdapterHandle->Functions.GetMediaType;
    node->AdapterHandle->Functions.GetMediaType = [](VEK_ADAPTER_HANDLE handle) {
        ++asked;
        return media(handle);
    };
    asked = 0;
    ASSERT_EQ(_DaktHaptFillFunctionTable(node), VEK_SUCCESS);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(VekGetMediaType(node->AdapterHandle), 0u);
    DAKT_HAPT_TABLE_FACTS facts;
    _DaktHaptReadTableFacts(node, &facts);
    const Dump chosen = Choose(facts);
    EXPECT_EQ(chosen.count(45) + chosen.count(83), 0u);
    EXPECT_EQ(chosen.at(24), "_DaktHaptTestTransceiverLoopback");
    node->AdapterHandle->Functions.GetMediaType = media;
}

// A fiber part opened in full reads as not copper; a copper one as copper.
TEST_F(HaptFiller, TheFullOpenReadsTheMedia) {
    Boot(Gigabit(2, 0x105F, "family=q311 media=fiber checksum") + Gigabit(3, 0x105E, "family=q311 checksum"));
    for (const auto& [bus, copper] : {std::pair<uint8_t, uint8_t>{2, 0}, {3, 1}}) {
        DAKT_ADAPTER_NODE* node = Node(bus, kFullFlags);
        ASSERT_NE(node, nullptr);
        DAKT_HAPT_TABLE_FACTS facts;
        _DaktHaptReadTableFacts(node, &facts);
        EXPECT_EQ(facts.Copper, copper) << int(bus);
    }
}

TEST_F(HaptFiller, ADeviceModuleZeroDoesNotClaimIsLeftUntouched) {
    Boot(sim::Machine::BuiltInDescription());
    DAKT_ADAPTER_NODE* node = Node(0x0E, kUtilityFlags);  // a 10-gigabit adapter
    ASSERT_NE(node, nullptr);
    std::vector<uint8_t> before(sizeof(DAKT_ADAPTER_NODE));
    std::memcpy(before.data(), node, before.size());
    EXPECT_EQ(_DaktHaptInitializeFunctionTable(node->Location, node), 0xC86A201Fu);
    EXPECT_EQ(std::memcmp(before.data(), node, before.size()), 0);
    // The slots stay the 10-gigabit family's.
    EXPECT_STREQ(DaktGetSlotFunctionName(node, 9), "_DaktVarnAllocateHwStats");
}

// A gigabit device that another module stands in for (as a test's fake
// family does): the adapter is not one module 0 opened, so the gigabit
// matcher leaves it to the others and reads nothing of its private block.
TEST_F(HaptFiller, AnAdapterModuleZeroDidNotOpenIsNotTheFamilys) {
    Boot(Gigabit(2, 0x10D3, "family=q311 checksum"));
    testing_support::FakeFamily& fake = testing_support::InstallFakeFamily(0);
    fake.claimed.push_back(testing_support::Location(2));
    static int private_block = 0x5A5A;
    fake.fill = [](VEK_ADAPTER_STRUCTURE* adapter) { adapter->FamilyPrivate = &private_block; };
    DAKT_ADAPTER_NODE* node = Node(2, kFullFlags);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_DaktHaptInitializeFunctionTable(node->Location, node), 0xC86A201Fu);
    EXPECT_EQ(Filled(node).size(), 0u);
    EXPECT_EQ(node->HwStats, nullptr);
    DaktReleaseAdapter(node);
    node->AdapterHandle = nullptr;
    testing_support::RemoveFakeFamily(0);
}

}  // namespace
}  // namespace hapt_diag
