// The 40-gigabit family's diagnostics nodes: the matcher, the test-slot
// table and the small slot functions every node of the family carries
// (statistics buffer and counters, adapter-specific initialisation, default
// link settings, link polling and the supported-test list).
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_forty.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "daktfamily_rows.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"
#include "vek_os.h"
#include "vek_pci.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Passed with `__LINE__` to `_DaktReplaceNodeStatistics` when the node's counter buffer is set up,
// so that call carries the place it was made from.
#define DAKT_SOURCE "./src/tosk_d"

namespace {

// Room for 102 counters of 8 bytes. The highest slot named in `kToskCounters` is 99, which ends at
// byte 800, so a slot added there must stay below 102.
constexpr uint32_t kToskStatisticsBytes = 816;
// A bit of the node's `InitFlags`. In driverless mode the supported-test list stays empty unless
// it is set.
constexpr uint32_t kToskDriverlessTests = 0x10000000u;
// The matcher's refusal. `_DaktInitializeFunctionTable` takes any status but `VEK_SUCCESS` as a
// refusal and tries the next family.
constexpr VEK_STATUS kToskNotClaimed = 0xC86A201Fu;
constexpr uint32_t kToskFallbackSpeed = 128;  // 10 Gb/s

// The slots of module 5's statistics record this file reads.
constexpr DaktCounterSlots kToskCounters = {
    {1, 2, 3},  // port receive: 0x3005A0 0x3005C0 0x3005E0
    {7, 8, 9},  // port transmit: 0x3009C0 0x3009E0 0x300A00
    13,  // CRC errors, 0x300080
    15,  // receive errors, 0x3000C0
    {91, 92, 93},  // VSI receive: 0x36C000 0x36CC00 0x36D800
    94,  // VSI receive discards, 0x310000
    {97, 98, 99},  // VSI transmit: 0x33C000 0x33CC00 0x33D800
    90,  // VSI receive bytes, 0x358000
    96,  // VSI transmit bytes, 0x328000
};

using ToskFacts = DAKT_TOSK_TABLE_FACTS;
using ToskRow = dakt_rows::Row<ToskFacts>;

// Condition of the rows for slots 21, 27 and 98. `_DaktToskGetSupportedTests` names the matching
// tests for the same two device ids, so a device added here has to be added there too before those
// tests are listed.
constexpr bool ToskTestDevice(const ToskFacts& f) { return f.DeviceId == 0x158A || f.DeviceId == 0x158B; }

#undef TOSK_BUILT
#undef TOSK_WAITING
// A row whose function exists, and one whose function is not built yet (its
// slot stays empty; switching it on is changing TOSK_WAITING to TOSK_BUILT).
#define TOSK_BUILT(number, field, function)                                                      \
    dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
        dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>
#define TOSK_WAITING(number, field, function) dakt_rows::Slot(number, #field), #function, nullptr, nullptr

constexpr auto kToskAlways = dakt_rows::Always<ToskFacts>;

// One row a slot, with the number checked against the field's name at compile time. A row whose
// condition is false is passed over when the table is filled, so its slot keeps what it held
// before. Without NPAR, device 0x158A gets slots 21, 27, 36 and 98 but not 45; device 0x1589 gets
// 36 and 45 but not the other three.
constexpr ToskRow kToskRows[] = {
    {TOSK_BUILT(3, Loopback, _DaktToskLoopback), kToskAlways},
    {TOSK_BUILT(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceiveSamePacket), kToskAlways},
    {TOSK_BUILT(5, TransmitSamePacket, _DaktGenericTransmitSamePacket), kToskAlways},
    dakt_rows::CustomBlastRow(kToskAlways),
    {TOSK_BUILT(8, UpdateTxStats, _DaktToskUpdateTxStats), kToskAlways},
    {TOSK_BUILT(9, AllocateHwStats, _DaktToskAllocateHwStats), kToskAlways},
    {TOSK_BUILT(10, GetDefaultLinkSettings, _DaktToskGetDefaultLinkSettings), kToskAlways},
    {TOSK_BUILT(13, ReceiveAndCheckIpv4Checksum, _DaktToskReceiveAndCheckIpv4Checksum), kToskAlways},
    {TOSK_BUILT(14, AdapterSpecificInit, _DaktToskAdapterSpecificInit), kToskAlways},
    {TOSK_BUILT(16, ValidateSctpTxRxOffload, _DaktToskCheckSctpInRxDesc), kToskAlways},
    {TOSK_BUILT(18, SetupQuplexForTest, _DaktToskSetupQuplexForTest), kToskAlways},
    {TOSK_BUILT(19, TestLoopback, _DaktToskTestLoopback), kToskAlways},
    {TOSK_BUILT(20, TestPhyLoopback, _DaktToskTestPhyLoopback), kToskAlways},
    {TOSK_BUILT(21, TestPcsPhyLoopback, _DaktToskTestPcsPhyLoopback), ToskTestDevice},
    {TOSK_BUILT(22, TestMacLoopback, _DaktToskTestMacLoopback), kToskAlways},
    {TOSK_BUILT(23, TestVsiLoopback, _DaktToskTestVsiLoopback), kToskAlways},
    {TOSK_BUILT(24, TestTcvrLoopback, _DaktToskTestTransceiverLoopback), kToskAlways},
    {TOSK_BUILT(25, TestAdapterRegisters, _DaktToskTestAdapterRegisters), kToskAlways},
    {TOSK_BUILT(26, TestAdapterInterrupt, _DaktToskTestAdapterInterrupt), kToskAlways},
    {TOSK_BUILT(27, TestFifo, _DaktToskTestFifo), ToskTestDevice},
    {TOSK_BUILT(28, TestForLink, _DaktGenericTestForLink), kToskAlways},
    {TOSK_BUILT(29, TestTransmit, _DaktGenericTestTransmit), kToskAlways},
    dakt_rows::BlastTestRow(kToskAlways),
    {TOSK_BUILT(31, TestReceive, _DaktGenericTestReceive), kToskAlways},
    {TOSK_BUILT(32, PerformBerTransmit, _DaktGenericPerformBerTransmit), kToskAlways},
    {TOSK_BUILT(33, PerformBerReceive, _DaktGenericPerformBerReceive), kToskAlways},
    {TOSK_BUILT(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive), kToskAlways},
    {TOSK_BUILT(35, TestSender, _DaktGenericTestSender), kToskAlways},
    {TOSK_BUILT(36, TestResponder, _DaktGenericTestResponder), [](const ToskFacts& f) { return !f.NparEnabled; }},
    {TOSK_BUILT(37, TestEeprom, _DaktToskTestEeprom), kToskAlways},
    {TOSK_BUILT(38, TestTimesyncMasterMode, _DaktGenericTestTimesyncMasterMode), kToskAlways},
    {TOSK_BUILT(39, TestTimesyncSlaveMode, _DaktGenericTestTimesyncSlaveMode), kToskAlways},
    {TOSK_BUILT(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep), kToskAlways},
    {TOSK_BUILT(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload), kToskAlways},
    {TOSK_BUILT(45, GetCableQuality, _DaktToskGetCableQualityAq),
     [](const ToskFacts& f) { return f.DeviceId == 0x1589 || f.DeviceId == 0x1586; }},
    {TOSK_BUILT(49, PreconfiguredLoopbackTest, _DaktToskPreconfiguredLoopbackTest), kToskAlways},
    {TOSK_BUILT(50, PreconfiguredExtendedLoopbackTest, _DaktToskPreconfiguredExtendedLoopbackTest), kToskAlways},
    {TOSK_BUILT(52, TestTxChecksumOffload, _DaktGenericTestTxChecksumOffload), kToskAlways},
    {TOSK_BUILT(53, TestVlan, _DaktGenericTestVlan), kToskAlways},
    {TOSK_BUILT(54, TestPortVlan, _DaktToskTestPortVlan), kToskAlways},
    {TOSK_BUILT(55, TestQuplexSupportInHw, _DaktGenericTestQuplexSupportInHw), kToskAlways},
    {TOSK_BUILT(56, TestDceArbiters, _DaktGenericTestDceArbiters), kToskAlways},
    {TOSK_BUILT(57, TestMultipleRxQueues, _DaktToskTestMultipleRxQueues), kToskAlways},
    {TOSK_BUILT(58, TestRxChecksumOffload, _DaktGenericTestRxChecksumOffload), kToskAlways},
    {TOSK_BUILT(68, TestIov, _DaktToskTestIov), kToskAlways},
    {TOSK_BUILT(70, TestWakeUpFilters, _DaktToskTestWakeUpFilters), kToskAlways},
    {TOSK_BUILT(71, TestSctpTxCrcOffload, _DaktGenericTestSctpTxCrcOffload), kToskAlways},
    {TOSK_BUILT(72, TestSctpRxCrcOffload, _DaktGenericTestSctpRxCrcOffload), kToskAlways},
    {TOSK_BUILT(73, TestRxFilters, _DaktGenericTestRxFilters), kToskAlways},
    {TOSK_BUILT(76, TestFlashSecurity, _DaktGenericTestFlashSecurity), kToskAlways},
    {TOSK_BUILT(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed), kToskAlways},
    {TOSK_BUILT(79, GetTotalBytesTransmitted, _DaktToskGetTotalBytesTransmitted), kToskAlways},
    {TOSK_BUILT(80, GetTotalBytesReceived, _DaktToskGetTotalBytesReceived), kToskAlways},
    {TOSK_BUILT(81, GetSupportedTests, _DaktToskGetSupportedTests), kToskAlways},
    {TOSK_BUILT(82, ExternalLoopbackTest, _DaktToskExternalLoopbackTest), kToskAlways},
    {TOSK_BUILT(84, PollForValidLink, _DaktToskPollForValidLink), kToskAlways},
    {TOSK_BUILT(87, TestRssOffload, _DaktGenericTestRssOffload), kToskAlways},
    {TOSK_BUILT(88, TestFcoeTxRxFeatures, _DaktGenericTestFcoeTxRxFeatures), kToskAlways},
    {TOSK_BUILT(89, TestAdapterMsiXInterrupts, _DaktToskTestAdapterMsiXInterrupts), kToskAlways},
    {TOSK_BUILT(91, TestNvgreFiltering, _DaktGenericTestNvgreFiltering), kToskAlways},
    {TOSK_BUILT(92, TestNvgreOffload, _DaktGenericTestNvgreOffload), kToskAlways},
    {TOSK_BUILT(93, TestVxlanFiltering, _DaktGenericTestVxlanFiltering), kToskAlways},
    {TOSK_BUILT(94, TestVxlanOffload, _DaktGenericTestVxlanOffload), kToskAlways},
    {TOSK_BUILT(98, TestOverheatingAlarms, _DaktToskQsmTemperatureThresholdTest), ToskTestDevice},
    {TOSK_BUILT(100, PreconfiguredPeBasicTest, _DaktToskPreconfiguredPeBasicTest), kToskAlways},
    {TOSK_BUILT(101, PreconfiguredIwarpLoopbackTest, _DaktToskPreconfiguredIwarpLoopbackTest), kToskAlways},
    {TOSK_BUILT(102, TestShadowRam, _DaktToskTestShadowRam), kToskAlways},
    {TOSK_BUILT(107, ConfigureFiltersForTunneledPackets, _DaktToskConfigureFiltersForTunneledPackets), kToskAlways},
    {TOSK_BUILT(108, CleeanUpFiltersForTunneledPackets, _DaktToskCleeanUpFiltersForTunneledPackets), kToskAlways},
    {TOSK_BUILT(109, GetBasicHwStats, _DaktToskGetBasicHwStats), kToskAlways},
};

#undef TOSK_BUILT
#undef TOSK_WAITING

// Clears the record before anything can fail, because several callers ignore the result and read
// the fields anyway: for a null node they then find zeros. `facts` itself must not be null.
bool ToskModuleFacts(DAKT_ADAPTER_NODE* node, VEK_TOSK_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return node != nullptr && _VekToskGetDiagnosticFacts(node->AdapterHandle, facts) != FALSE;
}

// The module's own counter record, NULL when the module does not answer.
const uint64_t* ToskModuleCounters(DAKT_ADAPTER_NODE* node) {
    VEK_TOSK_DIAGNOSTIC_FACTS module;
    return ToskModuleFacts(node, &module) ? module.Statistics : nullptr;
}

// Ties the slot map, the buffer size and the reader together, so the four statistics functions
// below work from one description. The size is the one `_DaktToskAllocateHwStats` allocates, and
// the two must stay equal.
const DAKT_COUNTER_FAMILY kToskCounterFamily = {&kToskCounters, kToskStatisticsBytes, ToskModuleCounters, false};

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

void _DaktToskReadTableFacts(DAKT_ADAPTER_NODE* node, DAKT_TOSK_TABLE_FACTS* facts) {
    // `node` and its adapter handle are read without a check, so the caller must have a valid
    // node. The matcher makes sure of it before it fills the table.
    std::memset(facts, 0, sizeof(*facts));
    facts->DeviceId = node->AdapterHandle->DeviceId;
    VEK_TOSK_DIAGNOSTIC_FACTS module;
    ToskModuleFacts(node, &module);
    // Only the value 1 counts as NPAR on. A record left at zero gives 0, and the responder row
    // (slot 36) then applies.
    facts->NparEnabled = module.NparEnable == 1 ? 1 : 0;
}

// Works from the facts alone, without a node, so the choice can be asked for any device. The name
// of slot n lands in `names[n - 3]` and the other entries are set to null: for device 0x1589,
// `names[42]` (slot 45) is filled and `names[18]` (slot 21) is null.
void _DaktToskChooseSlotFunctions(const DAKT_TOSK_TABLE_FACTS* facts, const char* names[DAKT_TEST_SLOT_COUNT]) {
    dakt_rows::Choose(kToskRows, *facts, names);
}

// Lists the rows whatever their condition. The return value is the full row count even when
// `capacity` is smaller or `rows` is null, so a first call with null gives the size to allocate.
uint32_t _DaktToskGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    return dakt_rows::List(kToskRows, rows, capacity);
}

// Compares the function pointer the node holds with the table's, not the row's condition. A slot
// that was given some other function therefore yields null here.
const char* _DaktToskSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kToskRows, node, slot) : nullptr;
}

// Only writes the rows that apply and clears nothing. It relies on an empty table, as
// `_DaktInitializeFunctionTable` leaves it before it asks the families; on a used table, slots of
// rows that no longer apply would keep their old functions.
VEK_STATUS _DaktToskFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    DAKT_TOSK_TABLE_FACTS facts;
    _DaktToskReadTableFacts(node, &facts);
    dakt_rows::Fill(kToskRows, facts, node);
    return VEK_SUCCESS;
}

// Both tests come before the first write to the node, so a refusal leaves the table as it was for
// the next family in the registry.
VEK_STATUS _DaktToskInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekToskIsDeviceSupportedByLocation(&location) != TRUE) return kToskNotClaimed;
    // The slots read the module's own records of the adapter: an adapter
    // that another module opened for this device is not the family's.
    VEK_TOSK_DIAGNOSTIC_FACTS module;
    if (!ToskModuleFacts(node, &module)) return kToskNotClaimed;
    return _DaktToskFillFunctionTable(node);
}

// ---------------------------------------------------------------- slot functions

VEK_STATUS _DaktToskAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    return _DaktReplaceNodeStatistics(node, kToskStatisticsBytes, DAKT_SOURCE, __LINE__);
}

// The flags are ignored, so the loopback kind is set on every call, where the queue-pair family
// sets it only on full initialisation. `_DaktToskGetSupportedTests` reads the kind, so this has to
// run before that list is asked for.
VEK_STATUS _DaktToskAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_TOSK_DIAGNOSTIC_FACTS module;
    ToskModuleFacts(node, &module);
    // Any one of the three is enough: the SDM function type, NPAR, or Flex10.
    const bool switch_loopback = VekGetMacType(node->AdapterHandle) == VEK_MAC_TOSK_SDM_PF ||
                                 module.NparEnable == 1 || module.Flex10Enable;
    node->DefaultLoopbackMode = switch_loopback ? 6 : 1;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktToskGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(settings, 0, sizeof(*settings));
    settings->AutoNegEnabled = 1;
    settings->AutoNegWaitToComplete = 1;
    settings->ForcedSpeedDuplex = 0xFFFF;
    // A failed query does not fail the function. The advertised speed is overwritten with the
    // fallback, so the caller gets a complete record whichever way the query went.
    if (VekGetLinkCapabilities(node->AdapterHandle, &settings->AutoNegAdvertisedSpeedDuplex) != VEK_SUCCESS) {
        settings->AutoNegAdvertisedSpeedDuplex = kToskFallbackSpeed;
        VekMaskedDebugPrint(kMaskLink, "ERROR: Could not get default AN Link Speed, set it to 10Gb.\n");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktToskGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats) {
    return DaktCountersBasicHwStats(node, stats, kToskCounterFamily);
}

VEK_STATUS _DaktToskUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    return DaktCountersUpdateTxStats(node, kToskCounterFamily);
}

VEK_STATUS _DaktToskGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    // The last argument picks the direction: true for transmitted bytes, false for received.
    return DaktCountersTotalBytes(node, bytes, kToskCounterFamily, true);
}

VEK_STATUS _DaktToskGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    return DaktCountersTotalBytes(node, bytes, kToskCounterFamily, false);
}

VEK_STATUS _DaktToskTestMultipleRxQueues(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*) {
    return VEK_NOT_IMPLEMENTED;
}

// Answers 1 for a valid link and 0 for a timeout, a stop or a null node, so the result is to be
// read as yes or no and not as a status. The three values come as plain machine words: the address
// of the stop flag, the timeout in milliseconds and the ignore flag.
VEK_STATUS _DaktToskPollForValidLink(DAKT_ADAPTER_NODE* node, DAKT_VALUE stop_value, DAKT_VALUE timeout_value,
                                     DAKT_VALUE ignore_value) {
    if (node == nullptr) return 0;
    // A zero word becomes a null pointer, which means there is no stop flag. Otherwise the flag is
    // read again in each round and must outlive the call.
    const auto* stop = reinterpret_cast<const DAKT_STOP*>(stop_value);
    // Only the low byte is compared, so 0x100 does not count as set. This path waits six seconds
    // in all and reports a link without checking for one; the stop flag is not read here.
    if (static_cast<uint8_t>(ignore_value) == 1) {
        VekDelayMilliseconds(5000);
        VekDelayMilliseconds(1000);
        return 1;
    }
    uint32_t timeout_ms = static_cast<uint32_t>(timeout_value);
    // A timeout of 0 asks for the default: two minutes for device 0x158A, 20 seconds for the
    // others.
    if (timeout_ms == 0) timeout_ms = node->AdapterHandle->DeviceId == 0x158A ? 120000u : 20000u;
    const uint64_t start = VekGetTimeStamp();
    const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    bool valid = false;
    uint64_t elapsed = 0;
    uint64_t polled_ms = 0;  // the polls waited: the time of a clock without a rate
    // The test at the end gives at least one poll, however short the timeout. With a timeout of
    // 250 and a clock without a rate, `elapsed` goes 100, 200, 300, and the loop ends after the
    // third poll.
    do {
        if (stop != nullptr && *stop == 1) return 0;
        VekDelayMilliseconds(100);
        polled_ms += 100;
        _DaktDetermineAndRunTxRxCallback(node);
        valid = _DaktCheckForValidLinkState(node) != 0;
        // The check for zero also keeps the division from failing. With a rate, the time spent in
        // the callback and the link check counts towards the timeout; without one, only the waits
        // do.
        elapsed = per_ms != 0 ? (VekGetTimeStamp() - start) / per_ms : polled_ms;
    } while (!valid && elapsed < timeout_ms);
    // Tests the link and not the clock, so a link found in the very round that reaches the timeout
    // still counts.
    if (!valid) return 0;
    // One more second after the link is found, on top of the timeout.
    VekDelayMilliseconds(1000);
    return 1;
}

// `capacity` goes in as the room in `ids` and comes back as the number of tests. The list drops
// each test the node cannot run, so the slot table must be filled first; the conditions below only
// narrow it further. `ids` may be null when only the count is wanted.
VEK_STATUS _DaktToskGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr || !VEK_HANDLE_VALID(node->AdapterHandle)) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // An empty list is a success here, and `ids` is not touched.
    if (VekIsDriverlessMode() && (node->InitFlags & kToskDriverlessTests) == 0) {
        *capacity = 0;
        return VEK_SUCCESS;
    }
    // Kept aside because `*capacity` is overwritten with the count before the two are compared.
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    const uint32_t mac = VekGetMacType(handle);
    const uint16_t device_id = handle->DeviceId;
    VEK_TOSK_DIAGNOSTIC_FACTS module;
    ToskModuleFacts(node, &module);
    const bool npar = module.NparEnable == 1;

    list.Add({dakt_test::kEeprom, dakt_test::kRegister, dakt_test::kNvmSecurity, dakt_test::kShadowRam});
    VEK_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof(flash));
    // Needs both a successful query and a nonzero address.
    if (VekGetFlashInfoStructure(handle, &flash) == VEK_SUCCESS && flash.FlashPhysicalAddress != 0) list.Add(dakt_test::kFlash);
    if (!npar) list.Add(dakt_test::kLink);
    list.Add(dakt_test::kInterrupt);
    // Guards the loopback, network, filter and offload tests together. When it fails, only the
    // tests named before it, and the PE test at the end, can still be listed.
    if (!module.Flex10Enable && !VekCheckIfPhyResetIsBlocked(handle)) {
        list.Add(dakt_test::kSwitchLoopback);
        // The device record as the PCI scan reads it; all zero when not read.
        VEK_DEVICE device;
        std::memset(&device, 0, sizeof(device));
        if (!npar) {
            if (mac == VEK_MAC_TOSK_PF) list.Add({dakt_test::kMacLoopback, dakt_test::kExtendedLoopback});
            // Read only without NPAR; with NPAR the record stays zero for the wake-up condition
            // further down.
            if (VekGetDeviceInformation(node->Location, &device) == VEK_SUCCESS) {
                if (device.DeviceId != 0x1586 && device.DeviceId != 0x37D3) list.Add(dakt_test::kExternalLoopback);
            } else {
                // Cleared again because a failed read may have left part of a record, and the
                // wake-up condition still looks at it.
                std::memset(&device, 0, sizeof(device));
            }
            // Device 0x1589 gets the PHY loopback only, while 0x158A and 0x158B also get the three
            // tests of the next line, whose slots are filled for those two alone.
            if (device_id == 0x1589 || device_id == 0x158A || device_id == 0x158B) list.Add(dakt_test::kPhyLoopback);
            if (device_id == 0x158A || device_id == 0x158B) list.Add({dakt_test::kPcsPhyLoopback, dakt_test::kHwAlarms, dakt_test::kFifo});
            list.Add(dakt_test::kNetwork);
        }
        if (mac == VEK_MAC_TOSK_PF) list.Add(dakt_test::kRxFilters);
        list.Add({dakt_test::kTso, dakt_test::kTxChecksumOffload, dakt_test::kRxChecksumOffload, dakt_test::kRssOffload});
        // With the device record at zero, both of its comparisons hold and the loopback kind and
        // MAC type decide. Under NPAR the test still stays out, since
        // `_DaktToskAdapterSpecificInit` has set the kind to 6.
        if (node->DefaultLoopbackMode != 6 && mac != VEK_MAC_TOSK_SDM_PF && device.DeviceId != 0x1589 &&
            device.SubsystemVendorId != 0x108E) {
            list.Add(dakt_test::kWakeUpFilters);
        }
        list.Add({dakt_test::kNvgreFiltering, dakt_test::kNvgreOffload, dakt_test::kVxlanFiltering, dakt_test::kVxlanOffload, dakt_test::kPortVlan, dakt_test::kQuplex, dakt_test::kVlan});
    }
    // Stands outside the block above, so Flex10 or a blocked PHY reset does not remove it.
    if (mac == VEK_MAC_TOSK_SDM_PF) list.Add(dakt_test::kPeBasic);
    *capacity = list.count();
    // With room for 4 and 9 tests to offer, the first 4 ids are stored, `*capacity` becomes 9 and
    // the status is `kNotEnoughSpace`; the caller can then come back with an array of 9.
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

}  // extern "C"
