// The switch host-interface family's diagnostics nodes: the matcher and
// test-slot table, the per-queue statistics, the supported-test list, and the
// family's own tests (flash pointers, loopback with its switch-loopback and
// push-mode forms, the preconfigured loopback, MSI-X vectors, the queue
// register script and the IPv4 checksum receive check). The family's
// registers are numbered in 32-bit words.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "dakt_offload.h"
#include "daktfamily_rows.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Passed with the line number to the host-memory allocations and frees below, so their records
// carry this string as the source name.
#define DAKT_SOURCE "./src/drell_d"

namespace {

// Answer of the initializer for a device outside this family; it is returned before the node's
// table is touched.
constexpr VEK_STATUS kDrellNotClaimed = 0xC86A201Fu;
// Loopback mode number shared by the node's default, the push-mode test and the fixed place in the
// family record at the end, so the three stay on the same mode.
constexpr uint32_t kDrellSwitchLoopback = 6;
// Two queue counts are in use: statistics are kept for 128 queues, while the register script and
// the MSI-X save and restore walk the registers of 256. They are not interchangeable, because the
// statistics record has no room for queues past 127.
constexpr uint32_t kDrellQueues = 128;
constexpr uint32_t kDrellScriptQueues = 256;
constexpr uint32_t kDrellVectors = 256;

// The statistics record: eight 16-byte global counters, then per queue five
// 16-byte counters (transmitted bytes and packets, received bytes and
// packets, receive drops); a counter's count is its first 8 bytes.
constexpr uint32_t kDrellStatisticsBytes = 10368;
// The record size follows from these counts: (8 global + 128 queues * 5) * 16 bytes = 10368. A
// change to the queue count, the counters or their width has to change kDrellStatisticsBytes with
// it.
constexpr uint32_t kDrellCounterBytes = 16;
constexpr uint32_t kDrellGlobalCounters = 8;
constexpr uint32_t kDrellQueueCounters = 5;
constexpr uint32_t kDrellCrcErrorCounter = 4;
// Positions within one queue's block of five; DrellQueueCount adds them to the block's start, so
// their order is the order of the counters in the record.
enum DrellQueueCounter : uint32_t {
    kDrellTxBytes = 0,
    kDrellTxPackets = 1,
    kDrellRxBytes = 2,
    kDrellRxPackets = 3,
    kDrellRxDrops = 4,
};

// MSI-X registers: interrupt control, each vector's trigger and table entry.
constexpr uint32_t kDrellInterruptControl = 0x12000;
// One trigger word per vector, so vector 5 is fired at 0x12405. The table below takes four words
// per vector instead, which puts vector 5's entry at 0x11014.
constexpr uint32_t kDrellVectorTrigger = 0x12400;
constexpr uint32_t kDrellVectorTable = 0x11000;
constexpr uint32_t kDrellFire = 0x90000000u;
constexpr uint32_t kDrellMessage = 0xDEADBEAFu;
constexpr uint32_t kDrellTxQueueControl = 0x8008;
constexpr uint32_t kDrellRxQueueControl = 0x4008;
// Distance in words between the same register of neighbouring queues: the transmit control of
// queue 2 is 0x8008 + 2 * 64 = 0x8088.
constexpr uint32_t kDrellQueueStride = 64;
constexpr uint32_t kDrellRegister7 = 7;

// Receive write-back status: IP checksum examined, and its error bits.
constexpr uint32_t kDrellIpChecked = 0x18;
// Either bit marks a bad checksum. They mean something only when a bit of kDrellIpChecked is set
// as well, which is why the receive check tests that first.
constexpr uint32_t kDrellIpErrors = 0x4000 | 0x8000;
constexpr uint32_t kDrellReceiveBuffer = 16384;
constexpr uint32_t kDrellReceiveWaitMs = 200;

constexpr uint32_t kDrellEntryMask = 0x110000;

VEK_STATUS DrellFlashFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8015, "The flash test failed"); }
// Also the answer of a vector whose message did not arrive, so the blocked pass of the MSI-X test
// compares against this exact code to accept silence.
VEK_STATUS DrellInterruptFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}
VEK_STATUS DrellLoopbackSetupFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701B, "Error setting up loopback mode");
}
VEK_STATUS DrellNothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}
// The loopback engine restarts the adapter on exactly this status and ends the run on other
// errors, so the value has to match what the lock-step exchange returns for a lost frame.
VEK_STATUS DrellMissingPacket() { return 0xC86B7014u; }
VEK_STATUS DrellFailedValidation() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x701A, "Packet failed validation");
}

// Empty because the rows' conditions do not depend on the device: they all use kDrellAlways. A row
// meant for some devices only would need its deciding facts here and filled in by
// _DaktDrellFillFunctionTable.
struct DrellFacts {};
using DrellRow = dakt_rows::Row<DrellFacts>;
constexpr auto kDrellAlways = dakt_rows::Always<DrellFacts>;

#undef DRELL_ROW
// Builds a row from one slot number, the node member's suffix and the function. The member
// DaktFunc plus suffix is used both to store the function and to test whether the node still holds
// it, so the two cannot drift apart; the row's names come from the same tokens.
#define DRELL_ROW(number, field, function)                                                                   \
    {dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
     dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, kDrellAlways}

// One table serves the listing, the name lookup and the filling of a node, so a slot added here
// appears in all three. Rows stand in ascending slot order, with the two shared blast rows at
// their own places. The suffix names the node's member and need not match the function's name, as
// slot 23 shows.
constexpr DrellRow kDrellRows[] = {
    DRELL_ROW(3, Loopback, _DaktDrellLoopback),
    DRELL_ROW(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceiveSamePacket),
    DRELL_ROW(5, TransmitSamePacket, _DaktGenericTransmitSamePacket),
    dakt_rows::CustomBlastRow(kDrellAlways),
    DRELL_ROW(8, UpdateTxStats, _DaktDrellUpdateTxStats),
    DRELL_ROW(9, AllocateHwStats, _DaktDrellAllocateHwStats),
    DRELL_ROW(10, GetDefaultLinkSettings, _DaktDrellGetDefaultLinkSettings),
    DRELL_ROW(13, ReceiveAndCheckIpv4Checksum, _DaktDrellReceiveAndCheckIpv4Checksum),
    DRELL_ROW(14, AdapterSpecificInit, _DaktDrellAdapterSpecificInit),
    DRELL_ROW(19, TestLoopback, _DaktDrellTestLoopback),
    DRELL_ROW(23, TestVsiLoopback, _DaktDrellTestYktLoopback),
    DRELL_ROW(25, TestAdapterRegisters, _DaktDrellTestAdapterRegisters),
    DRELL_ROW(28, TestForLink, _DaktGenericTestForLink),
    DRELL_ROW(29, TestTransmit, _DaktGenericTestTransmit),
    dakt_rows::BlastTestRow(kDrellAlways),
    DRELL_ROW(31, TestReceive, _DaktGenericTestReceive),
    DRELL_ROW(32, PerformBerTransmit, _DaktGenericPerformBerTransmit),
    DRELL_ROW(33, PerformBerReceive, _DaktGenericPerformBerReceive),
    DRELL_ROW(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive),
    DRELL_ROW(35, TestSender, _DaktGenericTestSender),
    DRELL_ROW(36, TestResponder, _DaktGenericTestResponder),
    DRELL_ROW(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep),
    DRELL_ROW(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload),
    DRELL_ROW(49, PreconfiguredLoopbackTest, _DaktDrellPreconfiguredLoopbackTest),
    DRELL_ROW(52, TestTxChecksumOffload, _DaktGenericTestTxChecksumOffload),
    DRELL_ROW(53, TestVlan, _DaktGenericTestVlan),
    DRELL_ROW(58, TestRxChecksumOffload, _DaktGenericTestRxChecksumOffload),
    DRELL_ROW(73, TestRxFilters, _DaktGenericTestRxFilters),
    DRELL_ROW(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed),
    DRELL_ROW(79, GetTotalBytesTransmitted, _DaktDrellGetTotalBytesTransmitted),
    DRELL_ROW(80, GetTotalBytesReceived, _DaktDrellGetTotalBytesReceived),
    DRELL_ROW(81, GetSupportedTests, _DaktDrellGetSupportedTests),
    DRELL_ROW(87, TestRssOffload, _DaktGenericTestRssOffload),
    DRELL_ROW(89, TestAdapterMsiXInterrupts, _DaktDrellTestMsiXInterrupts),
    DRELL_ROW(105, TestPushMode, _DaktDrellTestPushMode),
    DRELL_ROW(106, TestFlash, _DaktDrellTestFlash),
    DRELL_ROW(109, GetBasicHwStats, _DaktDrellGetBasicHwStats),
};

#undef DRELL_ROW

// Copies the count out with memcpy, so the byte buffer needs no particular alignment. The other 8
// bytes of the 16-byte counter are ignored. The caller keeps the counter index within the record;
// nothing here checks it.
uint64_t DrellCount(const uint8_t* record, uint32_t counter) {
    uint64_t value = 0;
    std::memcpy(&value, record + uint64_t(counter) * kDrellCounterBytes, sizeof(value));
    return value;
}
// Skips the global counters and the blocks of the earlier queues. Received packets of queue 2 are
// counter 8 + 2 * 5 + 3 = 21, which starts at byte 336.
uint64_t DrellQueueCount(const uint8_t* record, uint32_t queue, uint32_t counter) {
    return DrellCount(record, kDrellGlobalCounters + queue * kDrellQueueCounters + counter);
}

// One counter of the current transmit queue, after refreshing the family's
// record in the given directions.
VEK_STATUS DrellCurrentQueueCount(DAKT_ADAPTER_NODE* node, BOOLEAN transmit, BOOLEAN receive, uint32_t counter,
                                  uint64_t* value) {
    if (node == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The remainder keeps the index inside the record's 128 blocks: queue 130 reads block 2.
    const uint32_t queue = VekGetCurrentTxQueue(handle) % kDrellQueues;
    // The refresh has to come before the record is fetched below, or the count would be the one
    // from an earlier refresh.
    VekUpdateTxRxStatistics(handle, transmit, receive);
    auto* record = static_cast<uint8_t*>(_VekAllocateMemory(kDrellStatisticsBytes, DAKT_SOURCE, __LINE__));
    if (record == nullptr) return 0xC86A2013u;
    std::memset(record, 0, kDrellStatisticsBytes);
    const VEK_STATUS status = VekGetAdapterStatistics(handle, record, kDrellStatisticsBytes);
    // The caller's value is written only after a successful read, so on failure it keeps what it
    // held before.
    if (status == VEK_SUCCESS) *value = DrellQueueCount(record, queue, counter);
    _VekFreeMemory(record, DAKT_SOURCE, __LINE__);
    return status;
}

// A register word written and compared twice under its mask.
struct DrellScriptRegister {
    uint32_t base;
    // Bits that the script writes and compares. With 0xFFFFFF80 the low seven bits are left out of
    // the test, with 0x0000FFFF the upper half is.
    uint32_t mask;
};
// Queue 0 addresses, four from the transmit block at 0x8000 and four from the receive block at
// 0x4000; the register test adds 64 words for each further queue.
constexpr DrellScriptRegister kDrellScriptRegisters[] = {
    {0x8001, 0xFFFFFFFF}, {0x8000, 0xFFFFFF80}, {0x8002, 0x000FFF80}, {0x4001, 0xFFFFFFFF},
    {0x4000, 0xFFFFFF80}, {0x4002, 0x000FFF80}, {0x400E, 0x0000FFFF}, {0x800D, 0x0000FFFF},
};

// What the MSI-X test changes, kept to be written back on every exit.
struct DrellMsixSaved {
    uint32_t tx_control[kDrellScriptQueues];
    uint32_t rx_control[kDrellScriptQueues];
    uint32_t register7;
    uint32_t interrupt_control;
    // Zero means that the capability was not found and its dword was not saved. Zero cannot be a
    // real offset, since the standard PCI configuration header starts there.
    uint32_t capability_offset;
    uint32_t capability_dword;
};

// Fills the register part of the record. The two capability fields are left alone, so the caller
// has to clear them beforehand and set them once the capability is located.
void DrellSaveMsixState(VEK_ADAPTER_HANDLE handle, DrellMsixSaved* saved) {
    for (uint32_t q = 0; q < kDrellScriptQueues; ++q) {
        VekReadMacRegister32(handle, kDrellTxQueueControl + kDrellQueueStride * q, &saved->tx_control[q]);
        VekReadMacRegister32(handle, kDrellRxQueueControl + kDrellQueueStride * q, &saved->rx_control[q]);
    }
    VekReadMacRegister32(handle, kDrellRegister7, &saved->register7);
    VekReadMacRegister32(handle, kDrellInterruptControl, &saved->interrupt_control);
}

// Counterpart of DrellSaveMsixState that also puts back the capability dword. It needs a record
// filled by the save: an unsaved one would write its contents into the control registers of 256
// queues.
void DrellRestoreMsixState(DAKT_ADAPTER_NODE* node, const DrellMsixSaved& saved) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (saved.capability_offset != 0) {
        // Configuration space is addressed here by dword index, hence the division by 4: a
        // capability at byte 0xA0 is dword 40.
        VekWritePciConfig32(node->Location, saved.capability_offset / 4, saved.capability_dword);
    }
    for (uint32_t q = 0; q < kDrellScriptQueues; ++q) {
        VekWriteMacRegister32(handle, kDrellTxQueueControl + kDrellQueueStride * q, saved.tx_control[q]);
        VekWriteMacRegister32(handle, kDrellRxQueueControl + kDrellQueueStride * q, saved.rx_control[q]);
    }
    VekWriteMacRegister32(handle, kDrellRegister7, saved.register7);
    VekWriteMacRegister32(handle, kDrellInterruptControl, saved.interrupt_control);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

uint32_t _DaktDrellGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    return dakt_rows::List(kDrellRows, rows, capacity);
}

// A null node has no slots to look in and yields a null name.
const char* _DaktDrellSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kDrellRows, node, slot) : nullptr;
}

// Fills the slots without asking whether the device belongs to the family;
// _DaktDrellInitializeFunctionTable makes that check first.
VEK_STATUS _DaktDrellFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    dakt_rows::Fill(kDrellRows, DrellFacts{}, node);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekDrellIsDeviceSupportedByLocation(&location) != TRUE) return kDrellNotClaimed;
    return _DaktDrellFillFunctionTable(node);
}

// ---------------------------------------------------------------- node hooks and statistics

VEK_STATUS _DaktDrellAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    // The node's buffer has to hold a whole record, because the basic statistics and the loopback
    // engine later read kDrellStatisticsBytes straight into it.
    return _DaktReplaceNodeStatistics(node, kDrellStatisticsBytes, DAKT_SOURCE, __LINE__);
}

VEK_STATUS _DaktDrellAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The preconfigured loopback runs the node's default mode, so this setting decides which
    // loopback that test uses.
    node->DefaultLoopbackMode = kDrellSwitchLoopback;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    _VekDrellGetLinkSettings(node->AdapterHandle, settings);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellGetBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats) {
    if (node == nullptr || stats == nullptr) return VEK_INVALID_PARAMETER;
    // Cleared first for two reasons: the sums below add onto these fields, and a failed read then
    // leaves the caller zeros instead of old values.
    std::memset(stats, 0, sizeof(*stats));
    // A node without its buffer or a failed read reads nothing.
    if (node->HwStats == nullptr ||
        VekGetAdapterStatistics(node->AdapterHandle, node->HwStats, kDrellStatisticsBytes) != VEK_SUCCESS) {
        return OperatorTermination();
    }
    const auto* record = static_cast<const uint8_t*>(node->HwStats);
    for (uint32_t q = 0; q < kDrellQueues; ++q) {
        // Packet and drop counts exist per queue and have to be summed over the 128 blocks. The
        // CRC error count is a global counter, read once from byte 4 * 16 = 64.
        stats->TotalPacketsTransmitted += DrellQueueCount(record, q, kDrellTxPackets);
        stats->TotalPacketsReceived += DrellQueueCount(record, q, kDrellRxPackets);
        stats->MissedPackets += DrellQueueCount(record, q, kDrellRxDrops);
    }
    stats->CrcErrors = DrellCount(record, kDrellCrcErrorCounter);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    uint64_t sent = 0;
    if (DrellCurrentQueueCount(node, TRUE, FALSE, kDrellTxPackets, &sent) == VEK_SUCCESS) {
        // The hardware count replaces the software count and is not added to it. After a failed
        // read the old number stays, and the call still reports success.
        node->Statistics.PacketsSent = sent;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    if (node == nullptr || bytes == nullptr) return VEK_INVALID_PARAMETER;
    // The read's status is not passed on and a failed read stores nothing, so a caller that has to
    // notice this sets the value to something recognisable beforehand.
    DrellCurrentQueueCount(node, TRUE, FALSE, kDrellTxBytes, bytes);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    if (node == nullptr || bytes == nullptr) return VEK_INVALID_PARAMETER;
    DrellCurrentQueueCount(node, FALSE, TRUE, kDrellRxBytes, bytes);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr) return VEK_INVALID_PARAMETER;
    // The capacity is read before it is overwritten: going in it is the number of ids the caller
    // has room for, coming out it is the number of tests counted. With room for 4 and 12 tests
    // counted, the caller gets 12 and kNotEnoughSpace, and knows the size for a second call.
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    list.Add({dakt_test::kRegister, dakt_test::kTxChecksumOffload, dakt_test::kRxChecksumOffload, dakt_test::kTso, dakt_test::kLoopback, dakt_test::kSwitchLoopback, dakt_test::kMsixInterrupts, dakt_test::kRssOffload, dakt_test::kVlan, dakt_test::kPushModeTx, dakt_test::kLink});
    // The flash test is offered only while BAR 4 is enabled on this adapter, so the length of the
    // list can differ between adapters of the family.
    if (_VekDrellIsBar4Enabled(node->AdapterHandle) == TRUE) list.Add(dakt_test::kFlash);
    *capacity = list.count();
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

// ---------------------------------------------------------------- flash

VEK_STATUS _DaktDrellTestFlash(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The checksums are tried before the pointers, so a flash with bad contents fails here and its
    // pointers are not compared.
    if (VekValidateEepromChecksum(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "Flash test failed because checksums were incorrect\n");
        return DrellFlashFailed();
    }
    uint8_t flags = 0;
    uint32_t words[3] = {};
    const uint32_t offsets[3] = {1, 21, 25};
    VekReadFlash8(handle, 11, &flags);
    for (uint32_t i = 0; i < 3; ++i) {
        VekReadFlash32(handle, offsets[i], &words[i]);
        // The pointers are compared as 24-bit values; the top byte of each 32-bit read is dropped,
        // so a difference there does not fail the test.
        words[i] &= 0x00FFFFFFu;
    }
    // Bit 0 of the byte at 11 chooses the copy that the pointer at 1 must equal: set means the one
    // at 25, clear means the one at 21. With flags 0x01, a pointer at 1 that matches only the one
    // at 21 fails.
    const uint32_t expected = (flags & 1) != 0 ? words[2] : words[1];
    if (words[0] != expected) {
        VekMaskedDebugPrint(kMaskTest, "Flash test failed because pointers were incorrect\n");
        return DrellFlashFailed();
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- loopback

VEK_STATUS _DaktDrellLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                              VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data, DAKT_STOP* stop) {
    static const char kName[] = "_DaktDrellLoopback";
    VekMaskedDebugPrint(kDrellEntryMask, "Entering %s\n", kName);
    if (node == nullptr || parameters == nullptr || link_settings == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP no_stop = 0;
    // Callers may pass no stop flag; a local zero stands in, so the loop can read the flag without
    // a null test.
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Number of restarts tolerated after lost frames, growing with the length of the run: 3 up to
    // 19999 packets, 4 at 20000, 200 at one million.
    const uint64_t retries = parameters->PacketsToSend > 19999 ? parameters->PacketsToSend / 5000 : 3;
    if (parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1) {
        _DaktShuffleRandomPool(node, 0);
    }
    // The adapter's own address is the destination given to the exchange below, so the looped
    // frames are addressed back to this adapter.
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    DaktResetLinkToState(handle, link_settings, &state);
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);
    // The link may come up in another mode than requested. This is checked before the transmit and
    // receive units are switched on, so the early return has no units to switch off.
    if (state.LoopbackMode != link_settings->LoopbackMode) {
        VekMaskedDebugPrint(kMaskFailure, "Failing loopbackmode because loopback state could not be established\n");
        return DrellLoopbackSetupFailed();
    }
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    // A reference, not a copy: the loop depends on seeing the packet counts that the exchange and
    // the restart helpers leave in the node.
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    // Packet count at the start of the current stretch, meaning since the run began or since the
    // last restart; the progress test below measures from it.
    uint64_t start = stats.PacketsSent;
    uint64_t restarts = 0;
    VEK_STATUS result = VEK_SUCCESS;
    for (;;) {
        result = _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, packet_type,
                                                            data, stop);
        // A run the stop flag ended answers its last exchange, short of its
        // goal or not: going round again would start a run the operator
        // stopped.
        if (result == VEK_SUCCESS) {
            if (stats.PacketsSent < parameters->PacketsToSend && *stop != 1) continue;
            break;
        }
        if (result != DrellMissingPacket()) break;
        // A restart needs progress: if at most one packet went out since the last start, the run
        // ends with the missing-packet status. With start at 500, a loss at 501 ends it, while a
        // loss at 502 leads on to a restart.
        if (*stop == 1 || stats.PacketsSent - start <= 1) break;
        if (restarts > retries && parameters->ContinueOnMissingPacket == 0) break;
        if (parameters->StopOnHwStatError == 1) {
            const uint32_t errors = VekGetHwStatFailures(handle);
            VekMaskedDebugPrint(kMaskTest, "Errors: %d\n", static_cast<int>(errors));
            // The threshold itself is still tolerated: with a threshold of 5 the sixth error ends
            // the run. The status returned is then the missing-packet one, as the result is not
            // changed here.
            if (errors > parameters->HwStatErrorThreshold) {
                VekMaskedDebugPrint(kMaskFailure,
                                    "%s returning error due to HW errors (CRC or Alignment errors)\n", kName);
                break;
            }
        }
        VekMaskedDebugPrint(kMaskTest, "%s resetting and continuing. Packets Sent: %d\n", kName,
                            static_cast<int>(stats.PacketsSent));
        _DaktStartAdapterForTest(node, parameters, link_settings, 1);
        ++restarts;
        _DaktRestartAfterLostFrames(node);
        // Taken again after the restart, so the next progress test counts only what this stretch
        // sends.
        start = stats.PacketsSent;
        // The limit is tested after the restart has been counted. With retries at 3, the fourth
        // restart is still carried out and then the run ends with the missing-packet status.
        if (restarts > retries) {
            VekMaskedDebugPrint(kMaskFailure, "%s - too many times a packet was expected and not received.\n", kName);
            break;
        }
        if (stats.PacketsSent >= parameters->PacketsToSend) break;
    }
    // Both units stay on for another 5 ms after the last exchange, which gives a late frame time
    // to land before they are switched off.
    VekDelayMilliseconds(5);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    // The record is fetched on failed runs too, before the status is looked at, so the node's
    // counters describe a run that went wrong as well. A node without a buffer skips it.
    if (node->HwStats != nullptr) VekGetAdapterStatistics(handle, node->HwStats, kDrellStatisticsBytes);
    if (result != VEK_SUCCESS) return result;
    // A run can end in success without having moved a frame, for instance with nothing asked for.
    // That is reported as an error, so a pass means that at least one packet was sent.
    if (stats.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskFailure, "%s: Zero packets sent\n", kName);
        return DrellNothingTransferred();
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktDrellPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t kind, uint8_t extended,
                                                      DAKT_STOP* stop) {
    // The family record gives the shared runner this family's engine, _DaktDrellLoopback, along
    // with its choices of mode and sizes.
    return _DaktRunPreconfiguredLoopback(node, kind, extended, stop, &_DaktDrellLoopbackFamily);
}

VEK_STATUS _DaktDrellTestPushMode(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    // The flag is required here, unlike in the engine, and one that already reads 1 is refused.
    // After this test it is set to 0, so a stop request counts from this point on.
    if (stop == nullptr || node == nullptr || *stop == 1) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Using generic preconfigured Switch loopback\n");
    VekMaskedDebugPrint(kMaskTest, "\nPush Mode Switch Loopback Test Beginning\n");
    *stop = 0;
    // The preconfigured set of frames of 100 to 1024 bytes on queue 0, the
    // run going on past missing frames.
    DAKT_TXRX_PARAMETERS parameters = _DaktPreconfiguredLoopbackSet(1024);
    parameters.MinRandomPacketSize = 100;
    parameters.DiagTestMaxMissingPackets = 0;
    parameters.ContinueOnMissingPacket = 1;
    parameters.TxQueueNumber = 0;
    parameters.RxQueueNumber = 0;

    VekResetAdapter(handle);
    // Selected after the reset and before the start. The queues have to agree with the queue
    // numbers in the parameters above, so that the frames and the counters read for the current
    // queue belong to queue 0.
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    // Stays 1 for the length of the test and goes back to 0 at the end; there is no return in
    // between that would leave it set.
    node->TestState = 1;
    DaktClearStatistics(node);
    VekMaskedDebugPrint(kDrellEntryMask, "Entering %s\n", "_DaktDrellTestPushMode");
    VekClearAdapterStatistics(handle);
    // The mode is changed between the reset and the start and put back after the stop, so neither
    // change happens while the adapter runs. The old value has to be read before the new one is
    // set.
    const uint32_t saved_mode = VekGetTxMode(handle);
    _VekDrellSetTxMode(handle, 1);
    VekStartAdapter(handle);
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    // Starting from the current settings keeps the rest of the link setup as it is and changes
    // just the loopback mode.
    VekGetLinkSettings(handle, &settings);
    settings.LoopbackMode = kDrellSwitchLoopback;
    VEK_STATUS result = _DaktDrellLoopback(node, &parameters, &settings, 0, nullptr, stop);
    // The link leaves loopback whatever the engine returned; the same settings are reused with the
    // mode set to 0.
    settings.LoopbackMode = 0;
    VekResetLink(handle, &settings, nullptr);
    VekStopAdapter(handle);
    _VekDrellSetTxMode(handle, saved_mode);
    // The engine can succeed although some frames arrived damaged, so the validation count is
    // looked at separately. It replaces only a success, which keeps an earlier error visible to
    // the caller.
    if (result == VEK_SUCCESS && DaktGetStatistics(node)->PacketsFailedValidation != 0) {
        result = DrellFailedValidation();
    }
    node->TestState = 0;
    VekMaskedDebugPrint(kMaskTest, "Push Mode Switch Loopback Test ending returning %08x - %s\n", result,
                        TextOf(result));
    return result;
}

// ---------------------------------------------------------------- MSI-X

VEK_STATUS _DaktDrellTestAdapterMsiXSingleInterrupt(DAKT_ADAPTER_NODE* node, uint32_t vector, uint8_t enabled) {
    static const char kName[] = "_DaktDrellTestAdapterMsiXSingleInterrupt";
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Failure is the starting point, so a message that does not arrive within the wait needs no
    // code of its own.
    VEK_STATUS result = DrellInterruptFailed();
    uint64_t physical = 0;
    // The vector is aimed at this 4-byte DMA word instead of an interrupt address. A delivered
    // message then shows up as a plain memory write, and the test needs no interrupt handler.
    void* slot = VEK_ALLOCATE_DEVICE_DMA(handle, 4, 4, &physical);
    if (slot == nullptr) {
        VekMaskedDebugPrint(kMaskTest, "%s: Could not allocate DMA memory to save current MSIx vector\n", kName);
        return result;
    }
    // Vector number combined with the 0x400 that the caller also uses as the register's base
    // value: vector 5 gives 0x405. Numbers below 0x400 leave that bit alone.
    VekWriteMacRegister32(handle, kDrellInterruptControl, vector | 0x400);
    // Cleared before the vector is fired, so leftover memory contents cannot be taken for the
    // message.
    VekKMemset(slot, 0, 4);
    const uint32_t entry = kDrellVectorTable + 4 * vector;
    // Standard MSI-X entry layout in four words: address low, address high, message data, vector
    // control. Bit 0 of the last word masks the vector, so the enabled pass writes 0 and the
    // blocked pass 1.
    VekWriteMacRegister32(handle, entry, static_cast<uint32_t>(physical));
    VekWriteMacRegister32(handle, entry + 1, static_cast<uint32_t>(physical >> 32));
    VekWriteMacRegister32(handle, entry + 2, kDrellMessage);
    VekWriteMacRegister32(handle, entry + 3, enabled ? 0 : 1);
    uint32_t flush = 0;
    // The value read is not used. A read makes the earlier posted writes reach the device, so the
    // table entry is in place before the trigger is written.
    VekReadMacRegister32(handle, 0, &flush);
    VekWriteMacRegister32(handle, kDrellVectorTrigger + vector, kDrellFire);
    // Polls up to 11 times with 10 microseconds after each miss, about 110 microseconds in all. A
    // blocked vector normally uses up this whole wait.
    for (uint32_t attempt = 0; attempt < 11; ++attempt) {
        uint32_t value = 0;
        VekKtoUMemcpy(&value, slot, sizeof(value));
        if (value == kDrellMessage) {
            result = VEK_SUCCESS;
            break;
        }
        VekDelayMicroseconds(10);
    }
    VEK_FREE_DEVICE_DMA(handle, slot);
    VekWriteMacRegister32(handle, entry, 0);
    VekWriteMacRegister32(handle, entry + 1, 0);
    // The entry is left with a zero address and its mask bit set, so the vector stays blocked once
    // its turn is over.
    VekWriteMacRegister32(handle, entry + 3, 1);
    return result;
}

VEK_STATUS _DaktDrellTestMsiXInterrupts(DAKT_ADAPTER_NODE* node) {
    static const char kName[] = "_DaktDrellTestMsiXInterrupts";
    if (node == nullptr || !VEK_HANDLE_VALID(node->AdapterHandle)) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    auto* saved = static_cast<DrellMsixSaved*>(_VekAllocateMemory(sizeof(DrellMsixSaved), DAKT_SOURCE, __LINE__));
    // Nothing has been changed on the adapter yet, so this return has nothing to restore.
    if (saved == nullptr) return 0xC86A2013u;
    // The clearing also sets capability_offset to 0, which tells the restore to leave
    // configuration space alone if the capability is not found below.
    std::memset(saved, 0, sizeof(*saved));
    // Everything the test writes is read first and written back on every
    // exit: the queues' interrupt settings, register 7, the interrupt
    // control and the MSI-X enable.
    DrellSaveMsixState(handle, saved);
    for (uint32_t q = 0; q < kDrellScriptQueues; ++q) {
        VekWriteMacRegister32(handle, kDrellTxQueueControl + kDrellQueueStride * q, 0x300);
        VekWriteMacRegister32(handle, kDrellRxQueueControl + kDrellQueueStride * q, 0x300);
    }
    VekWriteMacRegister32(handle, kDrellRegister7, 0x55555555u);
    VekWriteMacRegister32(handle, kDrellInterruptControl, 0x400);

    VEK_STATUS result = VEK_SUCCESS;
    uint32_t mask = 0;
    uint64_t table = 0;
    uint32_t table_offset = 0;
    uint32_t capability = 0;
    BOOLEAN present = FALSE;
    // From here on failures are recorded in the result instead of returned, so that control
    // reaches the restore at the end.
    if (VekGetMsiXCapabilities(handle, &mask, &table, &table_offset, &capability, &present) != VEK_SUCCESS ||
        present != TRUE) {
        VekMaskedDebugPrint(kMaskTest, "%s: Could not find MSIx capability\n", kName);
        result = DrellInterruptFailed();
    } else {
        // Offset and old dword are recorded before the write, so the restore also covers a write
        // that reports failure.
        saved->capability_offset = capability;
        VekReadPciConfig32(node->Location, capability / 4, &saved->capability_dword);
        // The upper half of this dword is the standard Message Control word: bit 31 is MSI-X
        // Enable and bit 30 the function-wide mask. The value enables MSI-X with that mask off, so
        // the mask bits in the single entries decide. The capability id, next pointer and table
        // size in the dword are read-only.
        if (VekWritePciConfig32(node->Location, capability / 4, 0x80000000u) !=
            VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "%s: Failed to write to PCI config space\n", kName);
            result = DrellInterruptFailed();
        }
    }
    if (result == VEK_SUCCESS) {
        for (uint32_t v = 0; v < 0x300; ++v) VekWriteMacRegister32(handle, kDrellVectorTrigger + v, kDrellFire);
        // Each vector is tried unmasked and then masked. The first failure ends the loop, so the
        // vector named in the log is the first bad one.
        for (uint32_t v = 0; v < kDrellVectors && result == VEK_SUCCESS; ++v) {
            VEK_STATUS status = _DaktDrellTestAdapterMsiXSingleInterrupt(node, v, 1);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "%s: MSIx Interrupt Test (vector enabled): Failed. (Vector: %d)\n",
                                    kName, static_cast<int>(v));
                result = status;
                break;
            }
            // The blocked pass fails only on a status of its own: a message
            // that arrives anyway, and one that does not, both let it go on.
            status = _DaktDrellTestAdapterMsiXSingleInterrupt(node, v, 0);
            if (status != VEK_SUCCESS && status != DrellInterruptFailed()) {
                VekMaskedDebugPrint(kMaskFailure, "%s: MSIx Interrupt Test (vector blocked): Failed. (Vector: %d)\n",
                                    kName, static_cast<int>(v));
                result = status;
            }
        }
    }
    DrellRestoreMsixState(node, *saved);
    _VekFreeMemory(saved, DAKT_SOURCE, __LINE__);
    return result;
}

// ---------------------------------------------------------------- registers

VEK_STATUS _DaktDrellTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskTest, "Entering %s.\n", "_DaktDrellTestAdapterRegisters");
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The script overwrites queue registers without saving them, so the adapter is stopped first
    // and reset afterwards to get a usable state again.
    VekStopAdapter(handle);
    // Runs on across the whole script, giving each step its own number: 256 queues * 8 registers *
    // 2 patterns * 2 steps = 8192 lines.
    uint32_t line = 1;
    for (uint32_t q = 0; q < kDrellScriptQueues; ++q) {
        for (const DrellScriptRegister& r : kDrellScriptRegisters) {
            const uint32_t offset = r.base + kDrellQueueStride * q;
            // The two patterns are complements, so each bit under the mask is checked once as 1
            // and once as 0; a bit stuck at either level fails one compare.
            for (uint32_t value : {0xAAAAAAAAu, 0x55555555u}) {
                _DaktAddRegisterScriptLine(node, DAKT_SCRIPT_WRITE, DAKT_MEMORY_CSR, offset, value, r.mask, line++);
                // The compare directly follows its write and uses the same value and mask. If
                // other writes to the register came between, it would test those instead.
                _DaktAddRegisterScriptLine(node, DAKT_SCRIPT_COMPARE, DAKT_MEMORY_CSR, offset, value, r.mask, line++);
            }
        }
    }
    int32_t failing = 0;
    int32_t value = 0;
    int32_t failing_line = 0;
    // Up to this point the steps were only collected in the node; the registers are written and
    // compared here.
    const VEK_STATUS result = DaktExecuteRegisterScript(node, &failing, &value, &failing_line);
    // The caller may pass null if the register is of no interest. The value and line of the
    // failure are not handed out.
    if (failing_register != nullptr) *failing_register = static_cast<uint32_t>(failing);
    // The lines belong to the node and are released after a pass and a failure alike, so a later
    // script does not start with these still in it.
    _DaktFreeRegisterScript(node);
    VekResetAdapter(handle);
    return result;
}

// ---------------------------------------------------------------- IPv4 receive check

VEK_STATUS _DaktDrellReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 DAKT_VALUE, uint8_t* checksum_good) {
    if (node == nullptr || checksum_good == nullptr) return VEK_INVALID_PARAMETER;
    // No buffer, no frame within the wait and a failed receive all end with this status; only a
    // frame that was received changes it.
    VEK_STATUS result = DrellMissingPacket();
    auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kDrellReceiveBuffer, DAKT_SOURCE, __LINE__));
    if (frame == nullptr) return result;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t queue = VekGetCurrentRxQueue(handle);
    uint8_t descriptor[32] = {};
    // Waits up to 200 ms for a frame on the current receive queue; zero means that none came.
    if (_DaktPollForReceiveResources(node, queue, kDrellReceiveWaitMs) != 0) {
        // Handed in as the size of the frame buffer, so it has to match the allocation above.
        uint32_t length = kDrellReceiveBuffer;
        uint32_t status = 0;
        if (VekReceiveDataAndDescriptorOnQueue(handle, queue, frame, &length, &status, descriptor) == VEK_SUCCESS) {
            // Bytes 8 and 9 of the descriptor form a little-endian status word. Bytes 0x18 and
            // 0x40 give 0x4018: the checksum was examined and an error bit is set, so
            // checksum_good becomes 0.
            const uint32_t bits = uint32_t(descriptor[8]) | uint32_t(descriptor[9]) << 8;
            // A frame that does not fit the expected addresses is somebody else's traffic, so the
            // test's own frame still counts as missing and the descriptor bits are not judged.
            if (_DaktValidatePacketAddress(node, frame, parameters, 0) != 1) {
                result = DrellMissingPacket();
            } else if ((bits & kDrellIpChecked) == 0) {
                VekMaskedDebugPrint(kMaskFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                // Without an examined bit the error bits say nothing about the checksum, so this
                // is a failed test and checksum_good is left unwritten.
                result = DrellFailedValidation();
            } else {
                *checksum_good = (bits & kDrellIpErrors) != 0 ? 0 : 1;
                // Success means that the hardware gave a verdict, good or bad. A caller has to
                // read checksum_good for the verdict, and may do so only after success.
                result = VEK_SUCCESS;
            }
        }
    }
    _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
    return result;
}

}  // extern "C"

// The slot functions that stand for the family's loopback: the mode
// wrapper, the switch loopback's fixed place and the preconfigured test,
// which runs the node's default loopback.
DAKT_LOOPBACK_MODE_WRAPPER(_DaktDrellLoopbackFamily, _DaktDrellTestLoopback)
DAKT_LOOPBACK_PLACE_WRAPPER(_DaktDrellLoopbackFamily, _DaktDrellTestYktLoopback)
DAKT_PRECONFIGURED_WRAPPER(_DaktDrellLoopbackFamily, _DaktDrellPreconfiguredLoopbackTest, 0)

const DAKT_LOOPBACK_FAMILY _DaktDrellLoopbackFamily = {
    .OwnEngine = _DaktDrellLoopback,
    .ModeEntry = {kDrellEntryMask, "Entering %s\n", "_DaktDrellTestLoopback"},
    .ModeSlot = _DaktDrellTestLoopback,
    .Places = {{_DaktDrellTestYktLoopback, kDrellSwitchLoopback, nullptr}},
    .PreconfiguredSlot = _DaktDrellPreconfiguredLoopbackTest,
    .PreconfiguredEntry = {kDrellEntryMask, "Entering %s\n", "_DaktDrellPerformPreconfiguredLoopbackTest"},
    .RestoresLink = true,
    .ClearsResetDelay = true,
    .ExtendedRunsOffloadTest = true,
    .Choice = DaktPreconfiguredChoice::DefaultMode,
    .MaxRandomSize = 4096,
};
