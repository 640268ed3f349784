// The gigabit family's diagnostics nodes: the matcher, the test-slot table
// and the small slot functions every node of the family carries (statistics
// buffer, adapter-specific initialisation, default link settings, the
// statistics read-outs and the supported-test list).
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktfamily_rows.h"
#include "dakt_cable.h"
#include "dakt_hwtest.h"
#include "dakt_offload.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Handed to _DaktReplaceNodeStatistics together with __LINE__ when the statistics buffer is
// allocated.
#define DAKT_SOURCE "./src/daktfamily_hapt"

namespace {

// The top bit of the initialisation flags. It is tested in the adapter's stored InitFlags when the
// table is chosen and in the initFlags argument of _DaktHaptAdapterSpecificInit.
constexpr uint32_t kFullInit = 0x80000000u;
// A result of VekGetFlashProgrammingMode. It decides whether slot 37 is emptied on a Q401 and
// whether the EEPROM test is listed.
constexpr uint32_t kNoFlashPart = 2;
constexpr uint32_t kTimesyncOffload = 0x8010000u;
// The matcher's answer for a device the family does not take. It stays distinct from
// VEK_INVALID_PARAMETER, which reports a null node.
constexpr VEK_STATUS kNotClaimed = 0xC86A201Fu;
constexpr VEK_STATUS kNoStatisticsBuffer = 0xC86A2013u;

// The counters of the module's statistics block this file reads.
enum Counter : uint32_t {
    // These values are element indexes into arrays of 64-bit counters (node->HwStats and the
    // module's Statistics), not offsets. They cannot be worked out from the register address:
    // index 2 belongs to 0x4008, but index 26 belongs to 0x4074.
    kCrcErrors = 0,         // 0x4000
    kSymbolErrors = 2,      // 0x4008
    kMissedPackets = 4,     // 0x4010
    kGoodReceived = 26,     // 0x4074
    kGoodTransmitted = 29,  // 0x4080
    // Each byte total spans two 32-bit registers but takes one 64-bit element here.
    kBytesReceived = 40,    // 0x40C0/0x40C4
    kBytesTransmitted = 41, // 0x40C8/0x40CC
    kTotalReceived = 42,    // 0x40D0
    kTotalTransmitted = 43, // 0x40D4
    // _DaktHaptGetBasicHwStats reports this element as MissedPackets, while _DaktHaptGetIeeeStats
    // takes its missed packets from index 4.
    kCounter50 = 50,        // 0x40F0
};

// ---------------------------------------------------------------- the slot table

using Facts = DAKT_HAPT_TABLE_FACTS;

// Cable-test rule: the first that matches on copper (0: none).
constexpr int CableRule(const Facts& f) {
    // The rule number drives both slot 45 (cable quality) and slot 83 (TDR test), so the two stay
    // paired. A part has one rule at most, which makes the rule-based rows of each slot exclude
    // each other. Rule 0 leaves both slots to the later rows.
    if (!f.Copper) return 0;
    const uint32_t m = f.MacCode;
    const uint32_t phy = f.PhyType;
    if (phy == 4 || phy == 6) return 1;
    // The MAC test sits between the PHY tests on purpose of order: a Q301 with PHY type 5 gets
    // rule 2, not 3, while a Q301 with PHY type 4 has already left with rule 1.
    if (m == VEK_MAC_HAPT_Q301 || m == VEK_MAC_HAPT_Q306 || m == VEK_MAC_HAPT_Q313) return 2;
    if (phy == 5) return 3;
    if (phy == 8) return 4;
    if (phy == 9) return 5;
    if (phy >= 10 && phy <= 13) return 6;
    if (phy == 7) return 7;
    return 0;
}

// Slot numbers are checked against the node's fields at compile time
// (`dakt_rows::Slot`); the table's rows install, name or empty a slot.
template <auto Member>
void Clear(DAKT_ADAPTER_NODE* node) {
    node->*Member = nullptr;
}

// One row of the table serves four readers: the filler runs `put`, the name chooser reads
// `function`, the row listing reports both, and the lookup by node asks `holds`. A change to a row
// therefore reaches all of them.
struct Row {
    uint32_t slot;
    const char* function;  // NULL: the row empties the slot
    void (*put)(DAKT_ADAPTER_NODE*);  // NULL: the function is not built yet, the slot stays empty
    // Null on rows that install nothing; _DaktHaptSlotFunctionName tests for that before calling
    // it.
    bool (*holds)(const DAKT_ADAPTER_NODE*);
    // Called without a null test, so every row needs a condition; rows without a restriction use
    // Always. The lambdas capture nothing, which lets them convert to this plain function pointer.
    bool (*when)(const Facts&);
};

// A row whose function exists, one whose function is not built yet (its slot
// stays empty, so the dispatcher answers "Not Implemented"; switching it on
// is changing WAITING to BUILT), and the row that empties a slot again.
#define BUILT(number, field, function) \
    dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
        dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>
// Like the other two macros this expands to the first four members of Row, in their declared
// order; the condition written after it in the table becomes the fifth. Adding a member to Row
// means changing all three macros.
#define WAITING(number, field, function) dakt_rows::Slot(number, #field), #function, nullptr, nullptr
#define EMPTIED(number, field) \
    dakt_rows::Slot(number, #field), nullptr, Clear<&DAKT_ADAPTER_NODE::DaktFunc##field>, nullptr

constexpr bool Always(const Facts&) { return true; }

// Applied in order; a later row overwrites an earlier one of its slot.
constexpr Row kRows[] = {
    {BUILT(3, Loopback, _DaktHaptLoopback), Always},
    {BUILT(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceiveSamePacket), Always},
    {BUILT(5, TransmitSamePacket, _DaktGenericTransmitSamePacket), Always},
    {BUILT(7, SetupExternalLoopback, _DaktHaptSetupExternalLoopback), Always},
    {BUILT(8, UpdateTxStats, _DaktHaptUpdateTxStats), Always},
    {BUILT(9, AllocateHwStats, _DaktHaptAllocateHwStats), Always},
    {BUILT(10, GetDefaultLinkSettings, _DaktHaptGetDefaultLinkSettings), Always},
    {BUILT(11, GetIeeeStats, _DaktHaptGetIeeeStats), Always},
    {BUILT(13, ReceiveAndCheckIpv4Checksum, _DaktHaptReceiveAndCheckIpv4Checksum), Always},
    {BUILT(14, AdapterSpecificInit, _DaktHaptAdapterSpecificInit), Always},
    {BUILT(15, TestIovMailbox, _DaktHaptTestIovMailbox), Always},
    {BUILT(16, ValidateSctpTxRxOffload, _DaktHaptValidateSctpTxRxOffload),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q320; }},
    {BUILT(17, ConfigureTupleFiltersForTest, _DaktHaptConfigureTupleFiltersForTest),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q320 || f.MacCode == VEK_MAC_HAPT_Q410; }},
    {BUILT(18, SetupQuplexForTest, _DaktGenericSetupQuplexForTest), Always},
    {BUILT(19, TestLoopback, _DaktHaptTestLoopback), Always},
    {BUILT(20, TestPhyLoopback, _DaktHaptTestPhyLoopback), Always},
    {BUILT(22, TestMacLoopback, _DaktHaptTestMacLoopback),
     [](const Facts& f) { return f.MacCode != VEK_MAC_HAPT_Q305; }},
    {BUILT(24, TestTcvrLoopback, _DaktHaptTestTransceiverLoopback),
     [](const Facts& f) { return !f.Copper && f.MacCode != VEK_MAC_HAPT_Q306; }},
    {BUILT(24, TestTcvrLoopback, _DaktHaptTestPhyLoopback),
     [](const Facts& f) { return !f.Copper && f.MacCode == VEK_MAC_HAPT_Q306; }},
    {BUILT(25, TestAdapterRegisters, _DaktQ315TestAdapterRegisters),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q315; }},
    {BUILT(25, TestAdapterRegisters, _DaktHaptTestAdapterRegisters),
     [](const Facts& f) { return f.MacCode < VEK_MAC_HAPT_Q315; }},
    {BUILT(26, TestAdapterInterrupt, _DaktHaptTestAdapterInterrupt), Always},
    {BUILT(27, TestFifo, _DaktGenericTestFifo), Always},
    {BUILT(28, TestForLink, _DaktGenericTestForLink), Always},
    {BUILT(29, TestTransmit, _DaktGenericTestTransmit), Always},
    {BUILT(31, TestReceive, _DaktGenericTestReceive), Always},
    {BUILT(32, PerformBerTransmit, _DaktGenericPerformBerTransmit), Always},
    {BUILT(33, PerformBerReceive, _DaktGenericPerformBerReceive), Always},
    {BUILT(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive), Always},
    {BUILT(35, TestSender, _DaktGenericTestSender), Always},
    {BUILT(36, TestResponder, _DaktGenericTestResponder), Always},
    {BUILT(37, TestEeprom, _DaktHaptTestEeprom), Always},
    {BUILT(38, TestTimesyncMasterMode, _DaktGenericTestTimesyncMasterMode),
     [](const Facts& f) { return f.TimesyncOffload != 0; }},
    {BUILT(39, TestTimesyncSlaveMode, _DaktGenericTestTimesyncSlaveMode),
     [](const Facts& f) { return f.TimesyncOffload != 0; }},
    {BUILT(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep), Always},
    {BUILT(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload), Always},
    {BUILT(45, GetCableQuality, _DaktHaptYsselGetCableQuality), [](const Facts& f) { return CableRule(f) == 1; }},
    {BUILT(45, GetCableQuality, _DaktHaptM88GetCableQuality), [](const Facts& f) { return CableRule(f) == 2; }},
    {BUILT(45, GetCableQuality, _DaktHapt88EC022GetCableQuality), [](const Facts& f) { return CableRule(f) == 3; }},
    {BUILT(45, GetCableQuality, _DaktVembGetCableQuality), [](const Facts& f) { return CableRule(f) == 4; }},
    {BUILT(45, GetCableQuality, _DaktWqAthGetCableQuality), [](const Facts& f) { return CableRule(f) == 5; }},
    {BUILT(45, GetCableQuality, _DaktWqLsiGetCableQuality), [](const Facts& f) { return CableRule(f) == 6; }},
    {BUILT(45, GetCableQuality, _DaktFEGetCableQuality), [](const Facts& f) { return CableRule(f) == 7; }},
    {BUILT(46, TestFirmwareInterface, _DaktHaptTestFirmwareInterface), Always},
    {BUILT(47, TestRmx, _DaktHaptTestRmx), Always},
    {BUILT(48, GetRmxStatus, _DaktHaptGetRmxStatus), Always},
    {BUILT(49, PreconfiguredLoopbackTest, _DaktHaptPreconfiguredLoopbackTest), Always},
    {BUILT(50, PreconfiguredExtendedLoopbackTest, _DaktHaptPreconfiguredExtendedLoopbackTest), Always},
    {BUILT(51, TestCircuitBreakerFilter, _DaktQ315TestCircuitBreakerFilter),
     [](const Facts& f) {
         // Two separate stretches of MAC codes qualify: the closed range from SOV8 to HOB_GEN5,
         // and everything from Q315 up.
         return (f.MacCode >= VEK_MAC_HAPT_SOV8 && f.MacCode <= VEK_MAC_HAPT_HOB_GEN5) ||
                f.MacCode >= VEK_MAC_HAPT_Q315;
     }},
    {BUILT(52, TestTxChecksumOffload, _DaktGenericTestTxChecksumOffload), Always},
    {BUILT(53, TestVlan, _DaktClientTestVlan),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_SOV8 && f.MacCode <= VEK_MAC_HAPT_HOB_GEN5; }},
    {BUILT(53, TestVlan, _DaktGenericTestVlan),
     [](const Facts& f) {
         // The negated range keeps this row from overwriting the client VLAN test installed by the
         // row before it. A MAC below Q311 and outside that range matches neither row, and slot 53
         // stays empty.
         return f.MacCode >= VEK_MAC_HAPT_Q311 &&
                !(f.MacCode >= VEK_MAC_HAPT_SOV8 && f.MacCode <= VEK_MAC_HAPT_HOB_GEN5);
     }},
    {BUILT(55, TestQuplexSupportInHw, _DaktGenericTestQuplexSupportInHw),
     [](const Facts& f) { return f.MacCode <= VEK_MAC_HAPT_Q411; }},
    {BUILT(56, TestDceArbiters, _DaktGenericTestDceArbiters), Always},
    {BUILT(58, TestRxChecksumOffload, _DaktGenericTestRxChecksumOffload), Always},
    {BUILT(60, TestPhyPowerDown, _DaktHaptTestPhyPowerDown),
     [](const Facts& f) { return f.PhyType == 8 || (f.Copper && (f.PhyType == 4 || f.PhyType == 6)); }},
    {BUILT(61, TestLinkDisconnect, _DaktHaptTestLinkDisconnect),
     [](const Facts& f) { return f.PhyType == 8 || (f.Copper && (f.PhyType == 4 || f.PhyType == 6)); }},
    {BUILT(62, TestMacSecOffload, _DaktGenericTestMacSecOffload), Always},
    {BUILT(63, TestIpSecOffload, _DaktGenericTestIpSecOffload), Always},
    {BUILT(64, TestIpSecWithTsoOffload, _DaktGenericTestIpSecWithTsoOffload), Always},
    {BUILT(66, TestBcnRx, _DaktGenericTestBcnRx), Always},
    {BUILT(67, TestBcnTx, _DaktGenericTestBcnTx), Always},
    {BUILT(69, TestTimeSyncSupportinHw, _DaktGenericTestTimeSyncSupportinHw), Always},
    {BUILT(70, TestWakeUpFilters, _DaktGenericTestWakeUpFilters),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q320; }},
    {BUILT(71, TestSctpTxCrcOffload, _DaktGenericTestSctpTxCrcOffload),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q320; }},
    {BUILT(72, TestSctpRxCrcOffload, _DaktGenericTestSctpRxCrcOffload),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q320; }},
    {BUILT(73, TestRxFilters, _DaktGenericTestRxFilters), Always},
    {BUILT(76, TestFlashSecurity, _DaktGenericTestFlashSecurity),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q401; }},
    {BUILT(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed), Always},
    {BUILT(79, GetTotalBytesTransmitted, _DaktHaptGetTotalBytesTransmitted), Always},
    {BUILT(80, GetTotalBytesReceived, _DaktHaptGetTotalBytesReceived), Always},
    {BUILT(81, GetSupportedTests, _DaktHaptGetSupportedTests), Always},
    {BUILT(82, ExternalLoopbackTest, _DaktHaptExternalLoopbackTest), Always},
    {BUILT(83, TdrTest, _DaktHaptTdrTest),
     [](const Facts& f) {
         // Rules 2 and 7 are left out because the next two rows give them TDR entries of their
         // own. Rule 0 matches none of the three.
         const int rule = CableRule(f);
         return rule == 1 || rule == 3 || rule == 4 || rule == 5 || rule == 6;
     }},
    {BUILT(83, TdrTest, _DaktQ301TdrTest), [](const Facts& f) { return CableRule(f) == 2; }},
    {BUILT(83, TdrTest, _DaktFETdrTest), [](const Facts& f) { return CableRule(f) == 7; }},
    {BUILT(86, TestTupleOffload, _DaktGenericTestTupleOffload),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q320 || f.MacCode == VEK_MAC_HAPT_Q410; }},
    {BUILT(87, TestRssOffload, _DaktGenericTestRssOffload),
     [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q320; }},
    {BUILT(89, TestAdapterMsiXInterrupts, _DaktHaptTestAdapterMsiXInterrupts), Always},
    {BUILT(98, TestOverheatingAlarms, _DaktHaptTestOverheatingAlarms),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q410 || f.MacCode == VEK_MAC_HAPT_Q411; }},
    {BUILT(99, TestEee, _DaktGenericTestEee), [](const Facts& f) { return f.MacCode >= VEK_MAC_HAPT_Q410; }},
    {BUILT(102, TestShadowRam, _DaktQ401TestShadowRam),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q401 || f.MacCode == VEK_MAC_HAPT_Q406; }},
    {BUILT(103, TestDmac, _DaktQ401TestDmac),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q401 || f.MacCode == VEK_MAC_HAPT_Q406; }},
    {BUILT(104, QavTestsEngine, _DaktQ401QavTestsEngine),
     [](const Facts& f) { return f.MacCode == VEK_MAC_HAPT_Q401 || f.MacCode == VEK_MAC_HAPT_Q406; }},
    {BUILT(109, GetBasicHwStats, _DaktHaptGetBasicHwStats), Always},
    // After every other slot: copper parts from the Q411 on take the M88
    // cable engine whatever their PHY, and slot 37 goes last.
    {BUILT(45, GetCableQuality, _DaktHaptM88GetCableQuality),
     [](const Facts& f) { return f.Copper && f.MacCode >= VEK_MAC_HAPT_Q411; }},
    {BUILT(83, TdrTest, _DaktHaptTdrTest), [](const Facts& f) { return f.Copper && f.MacCode >= VEK_MAC_HAPT_Q411; }},
    {EMPTIED(37, TestEeprom),
     [](const Facts& f) {
         // This row has to follow the one that installs TestEeprom for every part, since it works
         // by overwriting it with null. A Q402 loses the slot in all cases, a Q401 just when no
         // flash part was found.
         return f.MacCode == VEK_MAC_HAPT_Q402 || (f.MacCode == VEK_MAC_HAPT_Q401 && f.NoFlashPart);
     }},
};

#undef BUILT
#undef WAITING
#undef EMPTIED

// ---------------------------------------------------------------- helpers

VEK_STATUS StatisticsReadFailed() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x6004, "Operator termination"); }

// The current link mode is compared with what VekRegisterLinkMode returns for the code and name,
// not with the code itself. Code and name must therefore stay together as the three helpers below
// pair them.
bool LinkModeIs(VEK_ADAPTER_HANDLE handle, uint32_t code, const char* name) {
    return VekGetLinkMode(handle) == VekRegisterLinkMode(code, name);
}
bool LinkModeIsCopper(VEK_ADAPTER_HANDLE handle) { return LinkModeIs(handle, 2, "Copper"); }
bool LinkModeIsSgmii(VEK_ADAPTER_HANDLE handle) { return LinkModeIs(handle, 3, "SGMII"); }
bool LinkModeIsSerdes(VEK_ADAPTER_HANDLE handle) { return LinkModeIs(handle, 4, "SerDes"); }

// Zeroes the facts before asking the module, so callers that ignore a false result, such as
// _DaktHaptReadTableFacts, start from zeros instead of stack contents. A null node is caught here,
// which lets the byte-total read-outs leave that test out. With `init_phy` TRUE the module is
// asked to set up the PHY as well.
bool ModuleFacts(DAKT_ADAPTER_NODE* node, VEK_HAPT_DIAGNOSTIC_FACTS* facts, BOOLEAN init_phy = FALSE) {
    std::memset(facts, 0, sizeof(*facts));
    return node != nullptr && _VekHaptGetDiagnosticFacts(node->AdapterHandle, init_phy, facts) != FALSE;
}

// The supported-test list: the tests whose slot is filled, stored while they
// fit but counted always.
using dakt_rows::IdList;

bool InList(uint32_t value, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        if (v == value) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

void _DaktHaptReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_HAPT_TABLE_FACTS* facts) {
    // The node is dereferenced without a test, so it must not be null; the matcher checks it
    // before the filler gets here. Facts left at zero make the rows that depend on them fall away.
    std::memset(facts, 0, sizeof(*facts));
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    facts->MacCode = VekGetMacType(handle);
    // A missing adapter structure counts as not fully initialised, so the PHY is not set up and
    // the media is not asked for.
    const bool full = adapter != nullptr && (adapter->InitFlags & kFullInit) != 0;
    VEK_HAPT_DIAGNOSTIC_FACTS module = {};
    // Full initialisation: the PHY is set up before anything depends on it,
    // and only then is the media asked for.
    ModuleFacts(node, &module, full ? TRUE : FALSE);
    // Stays 0 when the module has no facts, and 0 matches none of the PHY types in CableRule.
    facts->PhyType = module.PhyType;
    // Without full initialisation Copper is 0 whatever the part really has. The cable rows then do
    // not match, and the slot 24 rows, which ask for a part that is not copper, do.
    facts->Copper = full && VekGetMediaType(handle) == kMediaCopper ? 1 : 0;
    // The flash programming mode is queried on a Q401 alone; for other MACs the flag is 0, which
    // the condition on slot 37 relies on.
    facts->NoFlashPart =
        facts->MacCode == VEK_MAC_HAPT_Q401 && VekGetFlashProgrammingMode(handle) == kNoFlashPart ? 1 : 0;
    facts->TimesyncOffload = VekIsOffloadModeSupported(handle, kTimesyncOffload) ? 1 : 0;
}

// Answers which function each slot would get for given facts, without touching a node. It walks
// the same rows in the same order as the filler, so a later match replaces an earlier one and the
// row that empties slot 37 puts null back.
void _DaktHaptChooseSlotFunctions(const DAKT_HAPT_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]) {
    for (uint32_t i = 0; i < DAKT_TEST_SLOT_COUNT; ++i) names[i] = nullptr;
    for (const Row& row : kRows) {
        // Slots start at 3, so slot 3 lands in names[0]. The highest slot in the table is 109,
        // which lands in names[106]; DAKT_TEST_SLOT_COUNT has to be at least 107.
        if (row.when(*facts)) names[row.slot - 3] = row.function;
    }
}

// Lists the rows regardless of any adapter. A caller can pass null to learn the count first,
// because rows are counted even when they are not stored. A slot with alternatives appears once
// per row: slot 45 is listed eight times.
uint32_t _DaktHaptGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    uint32_t count = 0;
    for (const Row& row : kRows) {
        // Rows that empty a slot have no function to report and are not counted.
        if (row.function == nullptr) continue;
        // The third member is 1 when the row can install its function and 0 when the function is
        // still waiting to be built.
        if (rows != nullptr && count < capacity) rows[count] = {row.slot, row.function, row.put != nullptr ? uint8_t{1} : uint8_t{0}};
        ++count;
    }
    return count;
}

// Reads what the node holds now instead of working it out from facts, so it also reflects a slot
// changed after the filling. The result is null for an empty slot and for a function that no row
// of that slot knows.
const char* _DaktHaptSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    if (node == nullptr) return nullptr;
    for (const Row& row : kRows) {
        // The conditions in `when` are not consulted. Slots 45 and 83 have a function that appears
        // in two rows, but both rows carry the same name, so the first match is enough.
        if (row.slot == slot && row.holds != nullptr && row.holds(node)) return row.function;
    }
    return nullptr;
}

// Takes the facts once, then applies each matching row in table order. On a copper Q411 with PHY
// type 8, rule 4 first puts the Vemb quality routine in slot 45, and the late row then replaces it
// with the M88 one. Reordering the rows changes which function survives.
VEK_STATUS _DaktHaptFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    DAKT_HAPT_TABLE_FACTS facts;
    _DaktHaptReadTableFacts(node, &facts);
    for (const Row& row : kRows) {
        if (!row.when(facts)) continue;
        // A function not built yet leaves the slot as it was: empty after the
        // library cleared it, so its dispatcher answers "Not Implemented".
        if (row.put != nullptr) row.put(node);
    }
    return VEK_SUCCESS;
}

// Decides whether the family takes the node and fills it if so. Both refusals return before any
// slot is written, so a refused node is unchanged for another family to claim.
VEK_STATUS _DaktHaptInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekHaptIsDeviceSupportedByLocation(&location) != TRUE) return kNotClaimed;
    // The slots read the module's own records of the adapter: an adapter
    // that another module opened for this device is not the family's.
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    // The PHY is not asked to be set up here. That happens in the filler, once the node has been
    // accepted.
    if (!ModuleFacts(node, &module)) return kNotClaimed;
    return _DaktHaptFillFunctionTable(node);
}

// ---------------------------------------------------------------- slot functions

VEK_STATUS _DaktHaptAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    // The size matches the one that both buffered read-outs pass to VekGetAdapterStatistics; they
    // must change together.
    return _DaktReplaceNodeStatistics(node, kStatisticsBytes, DAKT_SOURCE, __LINE__);
}

// Chooses the node's default loopback mode. The value starts at 2, full initialisation refines it
// by test support and media, and two device checks may then override it. Those checks run last so
// that they win over the media choice.
VEK_STATUS _DaktHaptAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t initFlags) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t m = VekGetMacType(handle);
    uint32_t mode = 2;
    if ((initFlags & kFullInit) != 0) {
        // Without support for PHY loopback the mode is 1 whatever the media. This asks about the
        // node's tests, so the answer depends on what is installed at that time.
        if (!DaktIsTestSupported(node, dakt_test::kPhyLoopback)) {
            mode = 1;
        } else if (VekGetMediaType(handle) != kMediaCopper) {
            // Off copper, the Q305 and Q306 keep mode 2 and the other MACs take 3.
            mode = m == VEK_MAC_HAPT_Q305 || m == VEK_MAC_HAPT_Q306 ? 2 : 3;
        } else {
            // Copper media behind an SGMII link takes mode 1; copper with a different link mode
            // takes 2.
            mode = LinkModeIsSgmii(handle) ? 1 : 2;
        }
    }
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    // When the facts cannot be read, the mode chosen above stands.
    if (ModuleFacts(node, &module) && module.FpgaDevice) mode = 2;
    // Placed after the FPGA check, so an FPGA device with a MAC in this range ends with mode 1,
    // not 2.
    if (m >= VEK_MAC_HAPT_HOB && m <= VEK_MAC_HAPT_HOB_GEN5) mode = 1;
    node->DefaultLoopbackMode = mode;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktHaptGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    settings->AutoNegAdvertisedFlowControl = 0;
    // The two masks differ in one bit: 0xAF is 0x2F with 0x80 added, which the Q406 advertises on
    // top of the common set.
    settings->AutoNegAdvertisedSpeedDuplex = VekGetMacType(node->AdapterHandle) == VEK_MAC_HAPT_Q406 ? 0xAFu : 0x2Fu;
    settings->ForcedSpeedDuplex = 0;
    settings->AutoNegEnabled = 1;
    settings->LoopbackMode = 0;
    settings->AutoNegAdvertisedFlowControl = 1;
    return VEK_SUCCESS;
}

// Needs the buffer that _DaktHaptAllocateHwStats installs and reports its absence with a code of
// its own.
VEK_STATUS _DaktHaptGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record) {
    if (node == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    if (node->HwStats == nullptr) return kNoStatisticsBuffer;
    // The status is kept and returned at the end, while the three counters are copied either way.
    // The caller must look at the status before using the record, since after a failed read it
    // holds whatever the buffer held.
    const VEK_STATUS status = VekGetAdapterStatistics(node->AdapterHandle, node->HwStats, kStatisticsBytes);
    const uint64_t* counters = static_cast<const uint64_t*>(node->HwStats);
    auto* ieee = static_cast<DAKT_IEEE_STATS*>(record);
    ieee->Counter[0] = counters[kGoodReceived];
    ieee->Counter[1] = counters[kCrcErrors];
    ieee->Counter[2] = counters[kMissedPackets];
    return status;
}

VEK_STATUS _DaktHaptGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats) {
    if (node == nullptr || stats == nullptr) return VEK_INVALID_PARAMETER;
    // Cleared before the read, so a failed read leaves the caller with zeros and no old figures.
    VekKMemset(stats, 0, sizeof(*stats));
    // Whatever code the read returned is replaced by the one from StatisticsReadFailed, so callers
    // see a single failure code here.
    if (VekGetAdapterStatistics(node->AdapterHandle, node->HwStats, kStatisticsBytes) != VEK_SUCCESS) {
        return StatisticsReadFailed();
    }
    const uint64_t* counters = static_cast<const uint64_t*>(node->HwStats);
    stats->MissedPackets = counters[kCounter50];
    stats->CrcErrors = counters[kCrcErrors];
    stats->ReceiveErrors = counters[kSymbolErrors];
    stats->GoodPacketsReceived = counters[kGoodReceived];
    stats->GoodPacketsTransmitted = counters[kGoodTransmitted];
    stats->TotalPacketsReceived = counters[kTotalReceived];
    stats->TotalPacketsTransmitted = counters[kTotalTransmitted];
    return VEK_SUCCESS;
}

// Asks for the transmit figures to be updated before taking the module's facts. PacketsSent is
// replaced by the module's total, not added to. If the facts cannot be read it keeps its former
// value and the call still succeeds.
VEK_STATUS _DaktHaptUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekUpdateTxRxStatistics(node->AdapterHandle, TRUE, FALSE);
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    if (ModuleFacts(node, &module)) node->Statistics.PacketsSent = module.Statistics[kTotalTransmitted];
    return VEK_SUCCESS;
}

// Reads the module's own statistics, so it works without the node's statistics buffer. A null
// argument and facts that cannot be read both come back as VEK_INVALID_PARAMETER, and *bytes is
// then left alone.
VEK_STATUS _DaktHaptGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    if (bytes == nullptr || !ModuleFacts(node, &module)) return VEK_INVALID_PARAMETER;
    *bytes = module.Statistics[kBytesTransmitted];
    return VEK_SUCCESS;
}

VEK_STATUS _DaktHaptGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    if (bytes == nullptr || !ModuleFacts(node, &module)) return VEK_INVALID_PARAMETER;
    *bytes = module.Statistics[kBytesReceived];
    return VEK_SUCCESS;
}

// On entry *capacity is the room in `ids`, on return the number of tests counted. With room for 10
// and 14 tests counted, the first 10 are stored, *capacity becomes 14 and the result is
// VEK_NOT_ENOUGH_SPACE, so the caller can retry with enough room.
VEK_STATUS _DaktHaptGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr || !VEK_HANDLE_VALID(node->AdapterHandle)) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t m = VekGetMacType(handle);
    const uint32_t room = *capacity;
    IdList list(node, room, ids);
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    // The result is ignored: without facts the structure is zero, and the tests that depend on it
    // are left out.
    ModuleFacts(node, &module);

    list.Add(dakt_test::kRegister);
    // Here a missing flash part rules the test out on every MAC, while the slot table checks for
    // it on the Q401 alone.
    if (m != VEK_MAC_HAPT_Q402 && VekGetFlashProgrammingMode(handle) != kNoFlashPart) list.Add(dakt_test::kEeprom);
    VEK_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof(flash));
    // Both a successful query and a non-zero physical address are needed. The structure is cleared
    // first so that the address has a defined value.
    if (VekGetFlashInfoStructure(handle, &flash) == VEK_SUCCESS && flash.FlashPhysicalAddress != 0) list.Add(dakt_test::kFlash);
    // When the PHY may not be reset, the list ends with the register, EEPROM and flash tests at
    // most.
    if (!VekCheckIfPhyResetIsBlocked(handle)) {
        const bool copper = VekGetMediaType(handle) == kMediaCopper;
        if (!InList(m, {VEK_MAC_HAPT_Q320, VEK_MAC_HAPT_Q410, VEK_MAC_HAPT_Q411})) list.Add(dakt_test::kFifo);
        list.Add({dakt_test::kInterrupt, dakt_test::kNetwork, dakt_test::kLink, dakt_test::kLoopback, dakt_test::kExtendedLoopback, dakt_test::kRxFilters});
        // MACs below Q315, other than the Q340LAN, keep this default. The Q340LAN is tested first
        // so that its copper rule applies wherever its code lies.
        bool phy_loopback = true;
        if (m == VEK_MAC_HAPT_Q340LAN) {
            phy_loopback = copper;
        } else if (m >= VEK_MAC_HAPT_Q315) {
            // Copper and SerDes links qualify by themselves. An SGMII link needs an SFP module in
            // place or copper media.
            phy_loopback = LinkModeIsCopper(handle) || LinkModeIsSerdes(handle) ||
                           (LinkModeIsSgmii(handle) && (module.SfpModulePresent || copper));
        }
        if (phy_loopback) list.Add(dakt_test::kPhyLoopback);
        // Device 0x1510 qualifies whatever its MAC and media are, but the second condition still
        // applies to it: a Q411 is listed just over SGMII.
        if (((m > VEK_MAC_HAPT_Q305 && copper) || node->DeviceInformation.DeviceId == 0x1510) &&
            (m != VEK_MAC_HAPT_Q411 || LinkModeIsSgmii(handle))) {
            list.Add({dakt_test::kExternalLoopback, dakt_test::kTdr});
        }
        // Three MACs are excluded outright. For the rest copper is enough; off copper, the Q311
        // and the range from Q315 to Q320 are excluded too.
        if (!InList(m, {VEK_MAC_HAPT_Q305, VEK_MAC_HAPT_Q301, VEK_MAC_HAPT_Q306}) &&
            (copper || !(m == VEK_MAC_HAPT_Q311 || (m >= VEK_MAC_HAPT_Q315 && m <= VEK_MAC_HAPT_Q320))))
            list.Add(dakt_test::kMacLoopback);
        uint16_t word = 0;
        // The EEPROM word is read after the device and flash checks have passed. Bits 2 and 3 must
        // both be set: 0x000C qualifies, 0x0004 does not.
        if (handle->DeviceId == 0x108C && module.FlashBasedEeprom && VekReadEeprom16(handle, 0x10, &word) == VEK_SUCCESS &&
            (word & 0x000C) == 0x000C) {
            list.Add(dakt_test::kRmx);
        }
        if (InList(m, {31, 60, 62, 64, 65, 67, 68, 69, 70})) list.Add(dakt_test::kMsixInterrupts);
        if (m >= VEK_MAC_HAPT_Q311) list.Add({dakt_test::kTso, dakt_test::kVlan, dakt_test::kTxChecksumOffload, dakt_test::kRxChecksumOffload});
        if ((m >= VEK_MAC_HAPT_Q315 && m <= VEK_MAC_HAPT_Q411) || module.SharedMacType == 21) {
            list.Add(dakt_test::kQuplex);
            if (m == VEK_MAC_HAPT_Q316) list.Add({dakt_test::kBcnCmTagOffload, dakt_test::kBcnRxFilter});
        }
        if (module.PhyType == 8) list.Add({dakt_test::kPhyPowerDown, dakt_test::kPhyLinkDisconnect});
        struct OffloadTest {
            uint32_t mode;
            DAKT_TEST_ID id;
        };
        // Pairs an offload mode with the test to list for it. The mode 0xA000 is 0x8000, the IPsec
        // entry's bit, together with 0x2000, so it has to stay an entry of its own.
        constexpr OffloadTest kOffloadTests[] = {
            {0x4000, dakt_test::kWirelock},  {0x8000, dakt_test::kIpSec},
            {0xA000, dakt_test::kIpSecWithTso}, {0x10000, dakt_test::kTimeSync},
            {0x1000000, dakt_test::kRssOffload}, {0x40000, dakt_test::kTupleFilterOffload}};
        for (const OffloadTest& test : kOffloadTests) {
            if (VekIsOffloadModeSupported(handle, test.mode)) list.Add(test.id);
        }
        if (m >= VEK_MAC_HAPT_Q320) {
            list.Add({dakt_test::kSctpCrcOffload, dakt_test::kSctpRxCrcOffload, dakt_test::kWakeUpFilters});
            if (m == VEK_MAC_HAPT_Q410) list.Add(dakt_test::kHwAlarms);
        }
        if (m >= VEK_MAC_HAPT_Q410 && m != VEK_MAC_HAPT_Q411 && LinkModeIsCopper(handle)) list.Add(dakt_test::kEee);
        if (m == VEK_MAC_HAPT_Q401) list.Add({dakt_test::kShadowRam, dakt_test::kDmac, dakt_test::kNvmSecurity, dakt_test::kQavOneQueueReservation, dakt_test::kQavTwoQueueReservation, dakt_test::kQavConstantFetch, dakt_test::kQavMixedQueueModes});
        // The Q406 shares the Q401's tests except for the shadow RAM and NVM security ones.
        if (m == VEK_MAC_HAPT_Q406) list.Add({dakt_test::kDmac, dakt_test::kQavOneQueueReservation, dakt_test::kQavTwoQueueReservation, dakt_test::kQavConstantFetch, dakt_test::kQavMixedQueueModes});
    }
    *capacity = list.count();
    // The count is compared with the room saved on entry, because *capacity has just been
    // overwritten.
    return list.count() > room ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}

}  // extern "C"
