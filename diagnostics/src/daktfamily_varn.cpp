// The 10-gigabit family's diagnostics nodes: the matcher, the test-slot
// table and the small slot functions every node of the family carries
// (statistics buffer and counters, adapter-specific initialisation, default
// link settings and the supported-test list).
//
// The matcher claims only an adapter module 3 opened (the facts of
// _VekVarnGetDiagnosticFacts). The table compares MAC codes by value, so the
// virtual function, whose code is above every physical function's, takes
// every row that asks for a code above a part's. The PHY
// slots need full initialisation (init flags bit 31) and a PHY the function
// reaches; the filler asks for the PHY's identifier first when the module's
// PHY type is still 0, since the opening of the later MACs leaves the PHY
// unidentified and the supported-test list, read later, would offer a PHY
// loopback with no function in its slot. The list offers no test whose slot
// is empty.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_varn.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "daktfamily_rows.h"
#include "dakt_varn_selftests.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Goes with __LINE__ into each allocation, free and buffer replacement below, so those calls carry
// this file's name and not the one an earlier file of the unit defined.
#define DAKT_SOURCE "./src/varn_d"

namespace {

// Size of the whole statistics block: 1600 bytes hold 200 counters of 64 bits. The highest index
// read below is 81, which ends at byte 656. The node's buffer is allocated with this size and
// later read with it, so both uses have to keep the same constant.
constexpr uint32_t kVarnStatisticsBytes = 1600;
// Tested in two places: in the adapter structure's InitFlags when the table facts are read, and in
// the init_flags argument of the adapter-specific initialisation.
constexpr uint32_t kVarnFullInit = 0x80000000u;
// Two bits, 0x8000000 and 0x10000. The supported-test list asks for 0x10000 alone, so the fact
// behind slots 38 and 39 and the list's time-sync entry rest on different queries.
constexpr uint32_t kVarnTimesyncOffload = 0x8010000u;
// The matcher's answer for a device that is not the family's, kept apart from
// VEK_INVALID_PARAMETER, which it returns for a null node.
constexpr VEK_STATUS kVarnNotClaimed = 0xC86A201Fu;
constexpr VEK_STATUS kVarnNoWorkBuffer = 0xC86A2013u;

// The counters of module 3's statistics block this file reads.
enum VarnCounter : uint32_t {
    // The values are indexes of 64-bit counters, not byte offsets: index 80 covers bytes 640 to
    // 647 of the block. The same indexes serve for a buffer filled by VekGetAdapterStatistics and
    // for the Statistics array in the module's facts.
    kVarnCrcErrors = 0,
    kVarnCounter1 = 1,
    kVarnCounter2 = 2,
    kVarnMissed = 4,
    // Reported as the good packets received in the basic record and as entry 0 of the IEEE record.
    kVarnCounter58 = 58,
    kVarnCounter61 = 61,
    kVarnTxBytes = 63,
    kVarnCounter73 = 73,
    kVarnRxBytes = 79,
    kVarnTotalReceived = 80,
    kVarnTotalTransmitted = 81,
};

using VarnFacts = DAKT_VARN_TABLE_FACTS;
using VarnRow = dakt_rows::Row<VarnFacts>;

// Condition of the PHY loopback and hardware alarm rows (slots 20 and 97). PhyType is filled in
// only when the gate is open, so the gate is part of the test and a type of 0 never matches.
constexpr bool VarnP1(const VarnFacts& f) {
    return f.PhyGate && (f.PhyType == 2 || f.PhyType == 3 || f.PhyType == 7 || f.PhyType == 8 || f.PhyType == 28);
}
// Cable-quality engine under the PHY gate (0: none).
constexpr int VarnCableRule(const VarnFacts& f) {
    // The result is one number, so at most one of the three rows for slot 45 can match. The PHY
    // type is tested before the layers: type 3 gives 2 whatever the layers are. For other types
    // the three masks join to 0x2878, so type 0 with layer 0x20 gives 3, while type 0 with layer
    // 0x1 gives 0 and the slot gets no function.
    if (!f.PhyGate) return 0;
    if (f.PhyType == 2) return 1;
    if (f.PhyType == 3 || f.PhyType == 7 || f.PhyType == 8 || f.PhyType == 28) return 2;
    return (f.PhysicalLayers & (0x810u | 0x60u | 0x2008u)) != 0 ? 3 : 0;
}
// Exact complement of the "<= VEK_MAC_VARN_Q351" conditions in the table. Slots 56 and 57 rely on
// this: each has one row on either side, so a MAC code matches one of them and never both.
constexpr bool Above351(const VarnFacts& f) { return f.MacCode > VEK_MAC_VARN_Q351; }
// Includes VEK_MAC_VARN_Q503 itself and has no upper bound, so the virtual function's code passes
// it as well.
constexpr bool From503(const VarnFacts& f) { return f.MacCode >= VEK_MAC_VARN_Q503; }

#undef VARN_BUILT
#undef VARN_WAITING
// A row whose function exists, and one whose function is not built yet (its
// slot stays empty; switching it on is changing VARN_WAITING to VARN_BUILT).
#define VARN_BUILT(number, field, function)                                                      \
    dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
        dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>
#define VARN_WAITING(number, field, function) dakt_rows::Slot(number, #field), #function, nullptr, nullptr

// Shared condition for the rows that do not depend on the facts. The blast rows built by helpers
// in dakt_rows take it as an argument too.
constexpr auto kVarnAlways = dakt_rows::Always<VarnFacts>;

// Slots 25, 45, 56, 57 and 69 have several rows whose conditions exclude each other; keep that
// when adding a row, so that the choice does not depend on row order. For VEK_MAC_VARN_Q352, slot
// 25 gets the Q352 register test, 56 and 57 the Q352 variants and 69 the generic time-sync test.
// The virtual function's code lands on the Q502 register test and the Q503 time-sync test, but
// fails rows with an upper bound, such as 59 and 67.
constexpr VarnRow kVarnRows[] = {
    {VARN_BUILT(3, Loopback, _DaktVarnLoopback), kVarnAlways},
    {VARN_BUILT(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceiveSamePacket), kVarnAlways},
    {VARN_BUILT(5, TransmitSamePacket, _DaktGenericTransmitSamePacket), kVarnAlways},
    dakt_rows::CustomBlastRow(kVarnAlways),
    {VARN_BUILT(8, UpdateTxStats, _DaktVarnUpdateTxStats), kVarnAlways},
    {VARN_BUILT(9, AllocateHwStats, _DaktVarnAllocateHwStats), kVarnAlways},
    {VARN_BUILT(10, GetDefaultLinkSettings, _DaktVarnGetDefaultLinkSettings), kVarnAlways},
    {VARN_BUILT(11, GetIeeeStats, _DaktVarnGetIeeeStats), kVarnAlways},
    {VARN_BUILT(13, ReceiveAndCheckIpv4Checksum, _DaktVarnReceiveAndCheckIpv4Checksum), kVarnAlways},
    {VARN_BUILT(14, AdapterSpecificInit, _DaktVarnAdapterSpecificInit), kVarnAlways},
    {VARN_BUILT(15, TestIovMailbox, _DaktVarnTestIovMailbox), kVarnAlways},
    {VARN_BUILT(16, ValidateSctpTxRxOffload, _DaktVarnValidateSctpTxRxOffload), kVarnAlways},
    {VARN_BUILT(17, ConfigureTupleFiltersForTest, _DaktVarnConfigureTupleFiltersForTest),
     [](const VarnFacts& f) { return f.MacCode == VEK_MAC_VARN_Q352 || f.MacCode == VEK_MAC_VARN_Q502; }},
    {VARN_BUILT(18, SetupQuplexForTest, _DaktGenericSetupQuplexForTest), kVarnAlways},
    {VARN_BUILT(19, TestLoopback, _DaktVarnTestLoopback), kVarnAlways},
    {VARN_BUILT(20, TestPhyLoopback, _DaktVarnTestPhyLoopback), VarnP1},
    {VARN_BUILT(22, TestMacLoopback, _DaktVarnTestMacLoopback), kVarnAlways},
    {VARN_BUILT(24, TestTcvrLoopback, _DaktVarnTestTransceiverLoopback), kVarnAlways},
    {VARN_BUILT(25, TestAdapterRegisters, _DaktVarnTestAdapterRegisters),
     [](const VarnFacts& f) { return f.MacCode <= VEK_MAC_VARN_Q351; }},
    {VARN_BUILT(25, TestAdapterRegisters, _DaktVarnQ352TestAdapterRegisters),
     [](const VarnFacts& f) { return f.MacCode == VEK_MAC_VARN_Q352; }},
    {VARN_BUILT(25, TestAdapterRegisters, _DaktVarnQ502TestAdapterRegisters),
     [](const VarnFacts& f) { return f.MacCode > VEK_MAC_VARN_Q352; }},
    {VARN_BUILT(26, TestAdapterInterrupt, _DaktVarnTestAdapterInterrupt), kVarnAlways},
    {VARN_BUILT(27, TestFifo, _DaktVarnTestFifo), kVarnAlways},
    {VARN_BUILT(28, TestForLink, _DaktGenericTestForLink), kVarnAlways},
    {VARN_BUILT(29, TestTransmit, _DaktGenericTestTransmit), kVarnAlways},
    dakt_rows::BlastTestRow(kVarnAlways),
    {VARN_BUILT(31, TestReceive, _DaktGenericTestReceive), kVarnAlways},
    {VARN_BUILT(32, PerformBerTransmit, _DaktGenericPerformBerTransmit), kVarnAlways},
    {VARN_BUILT(33, PerformBerReceive, _DaktGenericPerformBerReceive), kVarnAlways},
    {VARN_BUILT(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive), kVarnAlways},
    {VARN_BUILT(35, TestSender, _DaktGenericTestSender), kVarnAlways},
    {VARN_BUILT(36, TestResponder, _DaktGenericTestResponder), kVarnAlways},
    {VARN_BUILT(37, TestEeprom, _DaktVarnTestEeprom), kVarnAlways},
    {VARN_BUILT(38, TestTimesyncMasterMode, _DaktGenericTestTimesyncMasterMode),
     [](const VarnFacts& f) { return f.TimesyncOffload != 0; }},
    {VARN_BUILT(39, TestTimesyncSlaveMode, _DaktGenericTestTimesyncSlaveMode),
     [](const VarnFacts& f) { return f.TimesyncOffload != 0; }},
    {VARN_BUILT(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep), kVarnAlways},
    {VARN_BUILT(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload), kVarnAlways},
    {VARN_BUILT(45, GetCableQuality, _DaktVarnGetCableQuality), [](const VarnFacts& f) { return VarnCableRule(f) == 1; }},
    {VARN_BUILT(45, GetCableQuality, _DaktVarnGetCableQualityAq),
     [](const VarnFacts& f) { return VarnCableRule(f) == 2; }},
    {VARN_BUILT(45, GetCableQuality, _DaktVarnGetCableQualitySerialLink),
     [](const VarnFacts& f) { return VarnCableRule(f) == 3; }},
    {VARN_BUILT(49, PreconfiguredLoopbackTest, _DaktVarnPreconfiguredLoopbackTest), kVarnAlways},
    {VARN_BUILT(50, PreconfiguredExtendedLoopbackTest, _DaktVarnPreconfiguredExtendedLoopbackTest), kVarnAlways},
    {VARN_BUILT(52, TestTxChecksumOffload, _DaktGenericTestTxChecksumOffload), kVarnAlways},
    {VARN_BUILT(53, TestVlan, _DaktGenericTestVlan), kVarnAlways},
    {VARN_BUILT(55, TestQuplexSupportInHw, _DaktGenericTestQuplexSupportInHw), kVarnAlways},
    {VARN_BUILT(56, TestDceArbiters, _DaktGenericTestDceArbiters), [](const VarnFacts& f) { return f.MacCode <= VEK_MAC_VARN_Q351; }},
    {VARN_BUILT(56, TestDceArbiters, _DaktQ352TestDceArbiters), Above351},
    {VARN_BUILT(57, TestMultipleRxQueues, _DaktVarnTestMultipleRxQueues),
     [](const VarnFacts& f) { return f.MacCode <= VEK_MAC_VARN_Q351; }},
    {VARN_BUILT(57, TestMultipleRxQueues, _DaktQ352TestMultipleRxQueues), Above351},
    {VARN_BUILT(58, TestRxChecksumOffload, _DaktGenericTestRxChecksumOffload), kVarnAlways},
    {VARN_BUILT(59, TestNfsPacketIdentification, _DaktVarnTestNfsPacketIdentification),
     [](const VarnFacts& f) { return f.MacCode <= VEK_MAC_VARN_Q502; }},
    {VARN_BUILT(62, TestMacSecOffload, _DaktGenericTestMacSecOffload), Above351},
    {VARN_BUILT(63, TestIpSecOffload, _DaktGenericTestIpSecOffload), Above351},
    {VARN_BUILT(64, TestIpSecWithTsoOffload, _DaktGenericTestIpSecWithTsoOffload), Above351},
    {VARN_BUILT(66, TestBcnRx, _DaktGenericTestBcnRx), Above351},
    {VARN_BUILT(67, TestBcnTx, _DaktGenericTestBcnTx),
     [](const VarnFacts& f) { return f.MacCode >= VEK_MAC_VARN_Q352 && f.MacCode <= VEK_MAC_VARN_Q503EM_X; }},
    {VARN_BUILT(68, TestIov, _DaktGenericTestIov), Above351},
    {VARN_BUILT(69, TestTimeSyncSupportinHw, _DaktGenericTestTimeSyncSupportinHw),
     [](const VarnFacts& f) { return f.MacCode == VEK_MAC_VARN_Q352 || f.MacCode == VEK_MAC_VARN_Q502; }},
    {VARN_BUILT(69, TestTimeSyncSupportinHw, _DaktQ503TestTimeSyncSupportinHw), From503},
    {VARN_BUILT(70, TestWakeUpFilters, _DaktGenericTestWakeUpFilters), Above351},
    {VARN_BUILT(71, TestSctpTxCrcOffload, _DaktGenericTestSctpTxCrcOffload), Above351},
    {VARN_BUILT(72, TestSctpRxCrcOffload, _DaktGenericTestSctpRxCrcOffload), Above351},
    {VARN_BUILT(73, TestRxFilters, _DaktGenericTestRxFilters), kVarnAlways},
    {VARN_BUILT(74, TestRscOffload, _DaktGenericTestRscOffload), Above351},
    {VARN_BUILT(75, TestFcoeTxCrcOffload, _DaktVarnTestFcoeTxCrcOffload), Above351},
    {VARN_BUILT(77, VerifyNvmAutoload, _DaktQ503emVerifyNvmAutoload),
     [](const VarnFacts& f) { return f.MacCode == VEK_MAC_VARN_Q503EM_X; }},
    {VARN_BUILT(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed), kVarnAlways},
    {VARN_BUILT(79, GetTotalBytesTransmitted, _DaktVarnGetTotalBytesTransmitted), kVarnAlways},
    {VARN_BUILT(80, GetTotalBytesReceived, _DaktVarnGetTotalBytesReceived), kVarnAlways},
    {VARN_BUILT(81, GetSupportedTests, _DaktVarnGetSupportedTests), kVarnAlways},
    {VARN_BUILT(82, ExternalLoopbackTest, _DaktVarnExternalLoopbackTest), kVarnAlways},
    {VARN_BUILT(85, TestFanFailure, _DaktVarnTestFanFailure), kVarnAlways},
    {VARN_BUILT(86, TestTupleOffload, _DaktGenericTestTupleOffload),
     [](const VarnFacts& f) { return f.MacCode == VEK_MAC_VARN_Q352 || f.MacCode == VEK_MAC_VARN_Q502; }},
    {VARN_BUILT(87, TestRssOffload, _DaktGenericTestRssOffload), Above351},
    {VARN_BUILT(88, TestFcoeTxRxFeatures, _DaktGenericTestFcoeTxRxFeatures), Above351},
    {VARN_BUILT(89, TestAdapterMsiXInterrupts, _DaktVarnTestMsiXInterrupts), kVarnAlways},
    {VARN_BUILT(90, TestTrafsortOffload, _DaktGenericTestTrafsortOffload), Above351},
    {VARN_BUILT(91, TestNvgreFiltering, _DaktGenericTestNvgreFiltering), From503},
    {VARN_BUILT(92, TestNvgreOffload, _DaktGenericTestNvgreOffload), From503},
    {VARN_BUILT(93, TestVxlanFiltering, _DaktGenericTestVxlanFiltering), From503},
    {VARN_BUILT(94, TestVxlanOffload, _DaktGenericTestVxlanOffload), From503},
    {VARN_BUILT(95, TestMemoryShorts, _DaktVarnTestMemoryShorts), kVarnAlways},
    {VARN_BUILT(96, TestEcc, _DaktVarnTestEcc), Above351},
    {VARN_BUILT(97, CheckHwAlarm, _DaktVarnCheckHwAlarm), VarnP1},
    {VARN_BUILT(102, TestShadowRam, _DaktQ502TestShadowRam), [](const VarnFacts& f) { return f.MacCode >= VEK_MAC_VARN_Q502; }},
    {VARN_BUILT(103, TestDmac, _DaktQ503TestDmac), From503},
    {VARN_BUILT(107, ConfigureFiltersForTunneledPackets, _DaktQ503ConfigureFiltersForTunneledPackets), From503},
    {VARN_BUILT(109, GetBasicHwStats, _DaktVarnGetBasicHwStats), kVarnAlways},
};

#undef VARN_BUILT
#undef VARN_WAITING

// Clears the record before anything else, so with a null node the caller holds zeros and not stack
// contents. Two callers ignore the result and lean on that clearing. The null test here is also
// the only one the two byte-total functions make for their node.
bool VarnModuleFacts(DAKT_ADAPTER_NODE* node, VEK_VARN_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return node != nullptr && _VekVarnGetDiagnosticFacts(node->AdapterHandle, facts) != FALSE;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

void _DaktVarnReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_VARN_TABLE_FACTS* facts) {
    // Facts that are not filled in further down stay 0, and the row conditions read 0 as "no": a
    // closed gate, PHY type 0 and no layers.
    std::memset(facts, 0, sizeof(*facts));
    // The node is used without a test, so it must not be null. The matcher checks it before it
    // calls the filler.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    facts->MacCode = VekGetMacType(handle);
    VEK_VARN_DIAGNOSTIC_FACTS module;
    VarnModuleFacts(node, &module);
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    // An adapter without a structure counts as not fully initialised, which closes the PHY gate
    // instead of reading InitFlags through a null pointer.
    const bool full = adapter != nullptr && (adapter->InitFlags & kVarnFullInit) != 0;
    // The gate needs both full initialisation and direct PHY access. If either is absent, the
    // identifier is not asked for below and the slots 20, 45 and 97 get no row.
    facts->PhyGate = full && !module.NoDirectPhyAccess ? 1 : 0;
    // The PHY-type slots are chosen once, here; the adapter's open leaves
    // the PHY of the later MACs unidentified (type 0), and the PHY loopback
    // the supported-test list offers by the type found later would then
    // have no function. Asking for the PHY's identifier identifies it.
    if (facts->PhyGate && module.PhyType == 0) {
        uint32_t phy_id = 0;
        (void)VekGetPhyId(handle, &phy_id);
        // The facts are a copy taken at the time of the call, so they are read again after the
        // identification. Without this second read, module.PhyType would still be the 0 that led
        // into this branch.
        VarnModuleFacts(node, &module);
    }
    // Runs after the identification step, so the type stored here is the one found by it. PhyType
    // and PhysicalLayers are written under the gate only, which is why the cable rule tests the
    // gate before it looks at either.
    if (facts->PhyGate) {
        facts->PhyType = module.PhyType;
        VekGetSupportedPhysicalLayerType(handle, &facts->PhysicalLayers);
    }
    // Asked for outside the PHY gate, so slots 38 and 39 can be filled for an adapter whose PHY is
    // out of reach.
    facts->TimesyncOffload = VekIsOffloadModeSupported(handle, kVarnTimesyncOffload) ? 1 : 0;
}

// Works from a set of facts alone, with no node, so the choice of functions can be examined for
// any MAC code or PHY type without an adapter.
void _DaktVarnChooseSlotFunctions(const DAKT_VARN_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]) {
    dakt_rows::Choose(kVarnRows, *facts, names);
}

// Lists the table's rows themselves. No facts are taken, so the result does not depend on an
// adapter.
uint32_t _DaktVarnGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    return dakt_rows::List(kVarnRows, rows, capacity);
}

// Takes the node where the name chooser above takes facts, and gives a null name for a null node.
const char* _DaktVarnSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kVarnRows, node, slot) : nullptr;
}

// Reads the facts once and applies the table to the node with them. A PHY type or offload that
// changes afterwards does not move the slots until this runs again. It reports success in every
// case, so the checks belong to the caller.
VEK_STATUS _DaktVarnFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    DAKT_VARN_TABLE_FACTS facts;
    _DaktVarnReadTableFacts(node, &facts);
    dakt_rows::Fill(kVarnRows, facts, node);
    return VEK_SUCCESS;
}

// The checks run from cheap to specific: null node, then device location, then the module's own
// record of the adapter. The table is filled only after all three pass, so a refused node leaves
// here with its slots as they were.
VEK_STATUS _DaktVarnInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekVarnIsDeviceSupportedByLocation(&location) != TRUE) return kVarnNotClaimed;
    // The slots read the module's own records of the adapter: an adapter
    // that another module opened for this device is not the family's.
    VEK_VARN_DIAGNOSTIC_FACTS module;
    // Only the yes or no matters here. The facts themselves are dropped, and the filler reads them
    // afresh because it may have to identify the PHY in between.
    if (!VarnModuleFacts(node, &module)) return kVarnNotClaimed;
    return _DaktVarnFillFunctionTable(node);
}

// ---------------------------------------------------------------- slot functions

VEK_STATUS _DaktVarnAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    // The size must stay the one the basic statistics function passes when it reads into
    // node->HwStats; a smaller buffer here would be overrun there.
    return _DaktReplaceNodeStatistics(node, kVarnStatisticsBytes, DAKT_SOURCE, __LINE__);
}

// Sets the node's default loopback mode in steps, each overriding the one before. Without full
// initialisation the mode is 3. With it, the mode is 2 when PHY loopback is a supported test and 1
// when it is not.
VEK_STATUS _DaktVarnAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    node->DefaultLoopbackMode = 3;
    if ((init_flags & kVarnFullInit) == 0) return VEK_SUCCESS;
    node->DefaultLoopbackMode = DaktIsTestSupported(node, dakt_test::kPhyLoopback) ? 2 : 1;
    // Has to come last, since it overrides the PHY loopback choice. A Q352 adapter with PHY
    // loopback goes 3, then 2, and stays there; a Q502 adapter goes 3, then 2, then 1. The virtual
    // function's higher code ends at 1 too.
    if (VekGetMacType(node->AdapterHandle) >= VEK_MAC_VARN_Q502) node->DefaultLoopbackMode = 1;
    return VEK_SUCCESS;
}

// The speeds found go into one of two fields and the other is set to 0: with autonegotiation they
// are the advertised speeds, without it the forced speed. A caller can therefore tell the mode
// from either field as well as from AutoNegEnabled.
VEK_STATUS _DaktVarnGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    settings->Size = sizeof(VEK_LINK_SETTINGS);
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = 0;
    settings->AutoNegWaitToComplete = 0;
    // Both values start at zero because the query's status is dropped. If the query writes
    // nothing, the settings come out as autonegotiation off with no speed in either field.
    uint32_t speeds = 0;
    BOOLEAN autoneg = FALSE;
    // Neither the PHY identification nor the capability query is reported.
    (void)_VekVarnGetDiagnosticLinkCapabilities(node->AdapterHandle, &speeds, &autoneg);
    // Reduces any nonzero BOOLEAN to exactly 1.
    settings->AutoNegEnabled = autoneg ? 1 : 0;
    settings->AutoNegAdvertisedSpeedDuplex = autoneg ? speeds : 0;
    settings->ForcedSpeedDuplex = autoneg ? 0 : speeds;
    return VEK_SUCCESS;
}

// Reads the counters into a temporary block of its own, so it works for a node without a
// statistics buffer and leaves the contents of node->HwStats alone.
VEK_STATUS _DaktVarnGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record) {
    if (node == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    auto* work = static_cast<uint64_t*>(_VekAllocateMemory(kVarnStatisticsBytes, DAKT_SOURCE, __LINE__));
    // Leaves before the record is touched, so the caller's values survive a failed allocation.
    if (work == nullptr) return kVarnNoWorkBuffer;
    // The entries below are computed even when the read fails. Clearing the block first means that
    // a read which writes nothing yields zeros and not leftover heap contents.
    std::memset(work, 0, kVarnStatisticsBytes);
    // The status is kept, not acted on, so that the single free at the end is reached on success
    // and failure alike.
    const VEK_STATUS status = VekGetAdapterStatistics(node->AdapterHandle, work, kVarnStatisticsBytes);
    auto* ieee = static_cast<DAKT_IEEE_STATS*>(record);
    ieee->Counter[0] = work[kVarnCounter58];
    ieee->Counter[1] = work[kVarnCrcErrors];
    uint64_t sum = 0;
    // Adds the eight counters at indexes 5 to 12, both ends included.
    for (uint32_t i = 5; i <= 12; ++i) sum += work[i];
    ieee->Counter[2] = sum;
    // The CRC errors are part of this sum as well as standing alone in entry 1, so adding the two
    // entries would count them twice.
    ieee->Counter[4] = work[kVarnCrcErrors] + work[kVarnCounter1] + work[kVarnCounter2] + work[kVarnCounter73];
    ieee->Counter[5] = work[kVarnTotalReceived];
    // Must follow the last use of work. The saved status is returned after it, and the record
    // holds sums and copies, not pointers into the block.
    _VekFreeMemory(work, DAKT_SOURCE, __LINE__);
    return status;
}

// Unlike the IEEE variant, this reads into the node's own buffer, so it depends on the allocation
// slot having run and overwrites the previous snapshot there.
VEK_STATUS _DaktVarnGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats) {
    if (node == nullptr || stats == nullptr) return VEK_INVALID_PARAMETER;
    // Cleared before the buffer is tested, so the early return below leaves zeros in the record
    // and not the caller's old figures.
    VekKMemset(stats, 0, sizeof(*stats));
    // A node without its buffer or a failed read reads nothing.
    if (node->HwStats == nullptr ||
        VekGetAdapterStatistics(node->AdapterHandle, node->HwStats, kVarnStatisticsBytes) != VEK_SUCCESS) {
        return OperatorTermination();
    }
    // Points into the node's buffer, which the node keeps, so there is nothing to free here.
    const uint64_t* counters = static_cast<const uint64_t*>(node->HwStats);
    stats->MissedPackets = counters[kVarnMissed];
    stats->CrcErrors = counters[kVarnCrcErrors];
    // Leaves out the CRC errors, which have their own field. With 3 and 2 in the two counters and
    // 4 CRC errors, ReceiveErrors is 5 and CrcErrors is 4.
    stats->ReceiveErrors = counters[kVarnCounter1] + counters[kVarnCounter2];
    stats->GoodPacketsReceived = counters[kVarnCounter58];
    stats->GoodPacketsTransmitted = counters[kVarnCounter61];
    stats->TotalPacketsReceived = counters[kVarnTotalReceived];
    stats->TotalPacketsTransmitted = counters[kVarnTotalTransmitted];
    return VEK_SUCCESS;
}

// Takes no notice of the transmit parameters; they are in the signature because the slot's
// function type has them.
VEK_STATUS _DaktVarnUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Comes before the facts are read, so that the copy taken next includes whatever this update
    // changed in the module's counters.
    VekUpdateTxRxStatistics(node->AdapterHandle, TRUE, FALSE);
    VEK_VARN_DIAGNOSTIC_FACTS module;
    // Assigns the module's running total and does not add to it, so repeated calls do not count
    // packets twice. If the module has no facts for the adapter, PacketsSent keeps its earlier
    // value and the call still succeeds.
    if (VarnModuleFacts(node, &module)) node->Statistics.PacketsSent = module.Statistics[kVarnTotalTransmitted];
    return VEK_SUCCESS;
}

// Returns the module's counter as it stands, without asking for an update first. On a null
// argument, or an adapter the module has no facts for, *bytes is left as it was.
VEK_STATUS _DaktVarnGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    VEK_VARN_DIAGNOSTIC_FACTS module;
    if (bytes == nullptr || !VarnModuleFacts(node, &module)) return VEK_INVALID_PARAMETER;
    *bytes = module.Statistics[kVarnTxBytes];
    return VEK_SUCCESS;
}

VEK_STATUS _DaktVarnGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    VEK_VARN_DIAGNOSTIC_FACTS module;
    // The pointer is tested first, so the module is not asked when there is nowhere to put the
    // answer. A null node fails inside VarnModuleFacts and gives the same status.
    if (bytes == nullptr || !VarnModuleFacts(node, &module)) return VEK_INVALID_PARAMETER;
    *bytes = module.Statistics[kVarnRxBytes];
    return VEK_SUCCESS;
}

// Builds the list of test identifiers from the MAC code, media, PHY type and device ID. Its
// conditions are separate from the slot table's and often narrower, so a change to a row's MAC
// range usually needs a look here as well. On entry *capacity is the room in ids; on return it is
// the count.
VEK_STATUS _DaktVarnGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr || !VEK_HANDLE_VALID(node->AdapterHandle)) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Saved because *capacity is overwritten with the count before the two are compared at the
    // end.
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    const uint32_t m = VekGetMacType(handle);
    const uint16_t device_id = node->DeviceInformation.DeviceId;
    VEK_VARN_DIAGNOSTIC_FACTS module;
    // The result is dropped. Only PhyType and NoDirectPhyAccess are used from these facts.
    VarnModuleFacts(node, &module);

    // With PHY resets blocked, the list is cut to these two tests, and none of the media, MAC or
    // device conditions below are looked at.
    if (VekCheckIfPhyResetIsBlocked(handle)) {
        list.Add({dakt_test::kEeprom, dakt_test::kRegister});
    } else {
        VEK_FLASH_INFO flash;
        std::memset(&flash, 0, sizeof(flash));
        // A successful query is not enough: the flash test is offered only if the structure also
        // reports a nonzero physical address.
        if (VekGetFlashInfoStructure(handle, &flash) == VEK_SUCCESS && flash.FlashPhysicalAddress != 0) list.Add(dakt_test::kFlash);
        list.Add({dakt_test::kEeprom, dakt_test::kRegister, dakt_test::kInterrupt, dakt_test::kNetwork, dakt_test::kMacLoopback});
        const uint32_t media = VekGetMediaType(handle);
        const bool copper = media == kMediaCopper;
        uint64_t layers = 0;
        VekGetSupportedPhysicalLayerType(handle, &layers);
        const uint32_t phy = module.PhyType;
        // A backplane (SerDes) port has no plug for an external loopback.
        const bool fiber = media == kMediaFiber;
        // One true term is enough. The layer comparisons are for equality and belong to the fiber
        // term alone: a Q352 fiber port whose layers are exactly 0x1 is refused by that term, one
        // with 0x10 passes, and so does one with 0x3. PHY types 7, 8 and 28 qualify on any media.
        if (m == VEK_MAC_VARN_Q502 || m == VEK_MAC_VARN_Q503 || (fiber && layers != 0x1 && layers != 0x2) || device_id == 0x10FC ||
            phy == 7 || phy == 8 || phy == 28) {
            list.Add(dakt_test::kExternalLoopback);
        }
        // Covers copper ports only. Two later lines offer the same test by PHY type and by device
        // ID, so narrowing this condition alone does not withdraw it from every adapter.
        if (copper && !module.NoDirectPhyAccess && phy != 8) list.Add(dakt_test::kPhyLoopback);
        // Slot 27 is filled for every MAC, so it is this line, not the table, that keeps the FIFO
        // test from being offered on Q351.
        if (m != VEK_MAC_VARN_Q351) list.Add(dakt_test::kFifo);
        list.Add({dakt_test::kLink, dakt_test::kLoopback, dakt_test::kExtendedLoopback, dakt_test::kTso, dakt_test::kTxChecksumOffload, dakt_test::kRxChecksumOffload, dakt_test::kVlan, dakt_test::kQuplex});
        // Same upper bound as the row for slot 59; the two should move together.
        if (m <= VEK_MAC_VARN_Q502) list.Add(dakt_test::kNfs);
        list.Add({dakt_test::kDce, dakt_test::kRxQueues, dakt_test::kRxFilters, dakt_test::kMsixInterrupts});
        // From here the conditions nest by MAC code, and each inner test relies on the outer ones.
        // The virtual function's code enters this block too, and is held back only by the upper
        // bounds inside it.
        if (m > VEK_MAC_VARN_Q351) {
            if (m <= VEK_MAC_VARN_Q502) list.Add(dakt_test::kTupleFilterOffload);
            list.Add(dakt_test::kSctpCrcOffload);
            if (m <= VEK_MAC_VARN_Q503EM_X) list.Add(dakt_test::kBcnCmTagOffload);
            list.Add(dakt_test::kBcnRxFilter);
            list.Add({dakt_test::kRscOffload, dakt_test::kFcoeTxRxFeatures});
            // Narrower than the rows for slots 62 to 64, which have no upper bound: a MAC above
            // Q503 has those functions in its slots but is not offered the tests here.
            if (m <= VEK_MAC_VARN_Q503) {
                list.Add({dakt_test::kIpSec, dakt_test::kIpSecWithTso, dakt_test::kWirelock});
            }
            list.Add({dakt_test::kRssOffload, dakt_test::kSctpRxCrcOffload, dakt_test::kTrafsortFilterOffload, dakt_test::kWakeUpFilters});
            // Reached only above Q351, so this leaves the MACs for which slot 102 has a function.
            // The next test takes out Q502 as well, and what remains gets the tunnel and DMA
            // tests.
            if (m != VEK_MAC_VARN_Q352) {
                list.Add(dakt_test::kShadowRam);
                if (m != VEK_MAC_VARN_Q502) {
                    list.Add({dakt_test::kDmac, dakt_test::kNvmSecurity, dakt_test::kNvgreFiltering, dakt_test::kNvgreOffload,
                              dakt_test::kVxlanFiltering, dakt_test::kVxlanOffload});
                    // PHY type 5 qualifies on each MAC that gets this far, type 4 on all of them
                    // but Q503EM_A.
                    if (phy == 5 || (phy == 4 && m != VEK_MAC_VARN_Q503EM_A)) list.Add(dakt_test::kPhyLoopback);
                    if (m == VEK_MAC_VARN_Q503EM_X) list.Add(dakt_test::kNvmAutoload);
                }
            }
        }
        // Stands outside the MAC nesting, so the offload query and the two excluded device IDs
        // decide alone, whatever the MAC code.
        if (VekIsOffloadModeSupported(handle, 0x10000) && device_id != 0x15CE && device_id != 0x15AC) list.Add(dakt_test::kTimeSync);
        // Skipped when the list is already full, so this entry by itself does not turn an array
        // that was just large enough into a not-enough-space result.
        if ((device_id == 0x15C6 || device_id == 0x15C7) && !list.Full()) list.Add(dakt_test::kPhyLoopback);
    }
    // The count goes back, so a caller that lists the tests knows how many
    // entries were written and when its array was too short.
    *capacity = list.count();
    // The count may exceed the room, and that is how a short array shows. With room for 10 and 25
    // tests to list, *capacity becomes 25 and the status is kNotEnoughSpace; an exact fit is a
    // success.
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

}  // extern "C"
