// The 100-gigabit family's diagnostics nodes: the matcher, the test-slot
// table and the small slot functions every node of the family carries
// (statistics buffer and counters, adapter-specific initialisation, default
// link settings and the supported-test list). The family's own tests are in
// dakt_hundred_tests.cpp.
//
// The matcher claims a device module 7 supports when module 7 opened the
// node's adapter (_VekMerxGetDiagnosticFacts). The table has no conditions:
// every node gets the same rows. The statistics entries are the ones written
// once over a counter map (DAKT_COUNTER_FAMILY), shared with the 40-gigabit
// family; a node opened without full initialisation has no statistics in
// its module, so its read fails rather than pass empty counters.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "daktfamily_rows.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"
#include "vek_os.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/merx_d"

namespace {

// The module's statistics record: 101 counters of 64 bits.
constexpr uint32_t kMerxStatisticsBytes = 808;
constexpr VEK_STATUS kMerxNotClaimed = 0xC86A201Fu;
constexpr uint32_t kMerxMacLoopbackMode = 1;

// The slots of module 7's statistics record this file reads.
constexpr DaktCounterSlots kMerxCounters = {
    {1, 2, 3},  // port receive: 0x381300 0x381340 0x381380
    {9, 10, 11},  // port transmit: 0x3811C0 0x381200 0x381240
    15,  // CRC errors, 0x380100
    17,  // receive errors, 0x380180
    {88, 89, 90},  // VSI receive: 0x3B2000 0x3B4000 0x3B6000
    91,  // VSI receive discards, 0x294C04
    {96, 97, 98},  // VSI transmit: 0x30A000 0x30C000 0x30E000
    87,  // VSI receive bytes, 0x3B0000
    95,  // VSI transmit bytes, 0x300000
};

// The table has no conditions: every node of the family gets the same slots.
struct MerxTableFacts {};
using MerxRow = dakt_rows::Row<MerxTableFacts>;
constexpr auto kMerxAlways = dakt_rows::Always<MerxTableFacts>;

#undef MERX_SLOT
#undef MERX_WAITING
// A row whose function exists, and one whose function is not built yet (its
// slot stays empty, so the test answers "Not Implemented"; switching it on
// is changing MERX_WAITING to MERX_SLOT).
#define MERX_SLOT(number, field, function)                                                                  \
    {dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
     dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, kMerxAlways}
#define MERX_WAITING(number, field, function) {dakt_rows::Slot(number, #field), #function, nullptr, nullptr, kMerxAlways}

// Slot 3 (the loopback engine) stays empty: the engine runs only inside the
// MAC loopback test, which sets the link up for it and restores it.
constexpr MerxRow kMerxRows[] = {
    MERX_SLOT(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceiveSamePacket),
    MERX_SLOT(5, TransmitSamePacket, _DaktGenericTransmitSamePacket),
    MERX_SLOT(8, UpdateTxStats, _DaktMerxUpdateTxStats),
    MERX_SLOT(9, AllocateHwStats, _DaktMerxAllocateHwStats),
    MERX_SLOT(10, GetDefaultLinkSettings, _DaktMerxGetDefaultLinkSettings),
    MERX_SLOT(14, AdapterSpecificInit, _DaktMerxAdapterSpecificInit),
    MERX_SLOT(22, TestMacLoopback, _DaktMerxTestMacLoopback),
    MERX_SLOT(25, TestAdapterRegisters, _DaktMerxTestAdapterRegisters),
    MERX_SLOT(28, TestForLink, _DaktGenericTestForLink),
    MERX_SLOT(29, TestTransmit, _DaktGenericTestTransmit),
    MERX_SLOT(31, TestReceive, _DaktGenericTestReceive),
    MERX_SLOT(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive),
    MERX_SLOT(36, TestResponder, _DaktGenericTestResponder),
    MERX_SLOT(37, TestEeprom, _DaktMerxTestEeprom),
    MERX_SLOT(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep),
    MERX_SLOT(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed),
    MERX_SLOT(79, GetTotalBytesTransmitted, _DaktMerxGetTotalBytesTransmitted),
    MERX_SLOT(80, GetTotalBytesReceived, _DaktMerxGetTotalBytesReceived),
    MERX_SLOT(81, GetSupportedTests, _DaktMerxGetSupportedTests),
    MERX_SLOT(109, GetBasicHwStats, _DaktMerxGetBasicHwStats),
};

#undef MERX_SLOT
#undef MERX_WAITING

bool MerxModuleFacts(DAKT_ADAPTER_NODE* node, VEK_MERX_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return node != nullptr && _VekMerxGetDiagnosticFacts(node->AdapterHandle, facts) != FALSE;
}

// The module's own counter record, NULL when the module does not answer.
const uint64_t* MerxModuleCounters(DAKT_ADAPTER_NODE* node) {
    VEK_MERX_DIAGNOSTIC_FACTS module;
    return MerxModuleFacts(node, &module) ? module.Statistics : nullptr;
}

const DAKT_COUNTER_FAMILY kMerxCounterFamily = {&kMerxCounters, kMerxStatisticsBytes, MerxModuleCounters, true};

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

uint32_t _DaktMerxGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    return dakt_rows::List(kMerxRows, rows, capacity);
}

const char* _DaktMerxSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kMerxRows, node, slot) : nullptr;
}

VEK_STATUS _DaktMerxFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    dakt_rows::Fill(kMerxRows, MerxTableFacts{}, node);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktMerxInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekMerxIsDeviceSupportedByLocation(&location) != TRUE) return kMerxNotClaimed;
    // The slots read the module's own records of the adapter: an adapter
    // that another module opened for this device is not the family's.
    VEK_MERX_DIAGNOSTIC_FACTS module;
    if (!MerxModuleFacts(node, &module)) return kMerxNotClaimed;
    return _DaktMerxFillFunctionTable(node);
}

// ---------------------------------------------------------------- slot functions

VEK_STATUS _DaktMerxAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    return _DaktReplaceNodeStatistics(node, kMerxStatisticsBytes, DAKT_SOURCE, __LINE__);
}

VEK_STATUS _DaktMerxAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    node->DefaultLoopbackMode = kMerxMacLoopbackMode;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktMerxGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(settings, 0, sizeof(*settings));
    settings->AutoNegEnabled = 1;
    settings->AutoNegWaitToComplete = 1;
    settings->ForcedSpeedDuplex = 0xFFFF;
    if (VekGetLinkCapabilities(node->AdapterHandle, &settings->AutoNegAdvertisedSpeedDuplex) != VEK_SUCCESS) {
        // No speed rather than a guessed one: the family's speeds range
        // from 1 to 100 Gb/s.
        settings->AutoNegAdvertisedSpeedDuplex = 0;
        VekMaskedDebugPrint(kMaskLink, "ERROR: Could not get default AN Link Speed.\n");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktMerxGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats) {
    return DaktCountersBasicHwStats(node, stats, kMerxCounterFamily);
}

VEK_STATUS _DaktMerxUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    return DaktCountersUpdateTxStats(node, kMerxCounterFamily);
}

VEK_STATUS _DaktMerxGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    return DaktCountersTotalBytes(node, bytes, kMerxCounterFamily, true);
}

VEK_STATUS _DaktMerxGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    return DaktCountersTotalBytes(node, bytes, kMerxCounterFamily, false);
}

// Register, EEPROM, then MAC loopback where frames can move (not in
// driverless mode), network and link.
VEK_STATUS _DaktMerxGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    list.Add({dakt_test::kRegister, dakt_test::kEeprom});
    if (!VekIsDriverlessMode()) list.Add(dakt_test::kMacLoopback);
    list.Add({dakt_test::kNetwork, dakt_test::kLink});
    *capacity = list.count();
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

}  // extern "C"
