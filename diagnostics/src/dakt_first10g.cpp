// The first 10-gigabit family's diagnostics nodes: the matcher and test-slot
// table, the statistics hooks, the supported-test list, the register matrix,
// the interrupt-cause tests, the EEPROM test and the MAC loopback. The
// family has no PHY loopback and no cable test.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "daktfamily_rows.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// The allocation and free calls below pass this string with __LINE__, so a buffer is tagged with
// the place that took or released it.
#define DAKT_SOURCE "./src/brel_d"

namespace {

// The node's block holds the family's 42 counters; the family record that
// the statistics call copies out holds its 60 register totals.
constexpr uint32_t kBrelNodeStatisticsBytes = 336;
// Both sizes are divided by sizeof(uint64_t) to size local arrays, 480 giving 60 entries and 336
// giving 42, so each must stay a multiple of 8.
constexpr uint32_t kBrelFamilyRecordBytes = 480;
// Answered when the device at a location is not this family's, which keeps that case apart from a
// bad argument.
constexpr VEK_STATUS kBrelNotClaimed = 0xC86A201Fu;
constexpr VEK_STATUS kBrelNoWorkBuffer = 0xC86A2013u;

// Family-record totals the IEEE statistics report, and the node-block
// counters of the byte totals.
constexpr uint32_t kBrelIeeeCounters[3] = {2, 22, 25};
// BrelNodeCounter uses these as indexes without a range check, so they must stay below the block's
// 42 entries.
constexpr uint32_t kBrelTxBytesCounter = 25;
constexpr uint32_t kBrelRxBytesCounter = 8;
// The family's 64-bit transmitted-packet total among its 42 counters.
constexpr uint32_t kBrelTxPacketsCounter = 17;

// Interrupt registers.
constexpr uint32_t kBrelIcr = 0x80;
// Writing a bit here raises that cause by software, and the tests then look for the same bit in
// ICR.
constexpr uint32_t kBrelIcs = 0x88;
constexpr uint32_t kBrelIms = 0x90;
// The mask-clear counterpart of IMS: a set bit turns that interrupt off, so all ones turns every
// one off.
constexpr uint32_t kBrelImc = 0x98;
constexpr uint32_t kBrelCauseWaitMs = 10;

// One call's worth of arguments for _DaktBlockMemoryPatternTest: where to start, which bits to
// compare, which to write, and how many registers the row covers.
struct BrelMatrixRow {
    uint32_t offset;
    uint32_t pattern_mask;
    uint32_t write_mask;
    uint32_t count;
};

// The register test walks these rows in order and stops at the first that fails. Its loop bound is
// a literal 17, so a row added or removed here has to change that bound as well. Where the pattern
// mask is narrower than the write mask, as in the first row, the two differ on purpose per
// register.
constexpr BrelMatrixRow Global_brelRegTestMatrix[17] = {
    {0x0138, 0x0000FFFF, 0xFFFFFFFF, 1},   {0x0118, 0xFFFFFFF0, 0xFFFFFFFF, 1},   {0x011C, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x0120, 0x000FFF80, 0x000FFFFF, 1},   {0x0128, 0x0000FFFF, 0x0000FFFF, 1},   {0x0130, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0200, 0xFFFFFFFF, 0xFFFFFFFF, 128}, {0x0400, 0xFFFFFFFF, 0xFFFFFFFF, 128}, {0x0110, 0x0000FFF8, 0x0000FFF8, 1},
    {0x0108, 0x8000FFF8, 0x8000FFF8, 1},   {0x0608, 0xFFFFFFF0, 0xFFFFFFFF, 1},   {0x060C, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x0610, 0x000FFF80, 0x000FFFFF, 1},   {0x0618, 0x0000FFFF, 0x0000FFFF, 1},   {0x0620, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0628, 0x0000FFFF, 0x0000FFFF, 1},   {0x0640, 0x0000FFFF, 0x0000FFFF, 1},
};

VEK_STATUS BrelRegisterTestFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed");
}
VEK_STATUS BrelInterruptTestFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}
VEK_STATUS BrelLoopbackFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7015, "Loopback failed"); }
// Kept apart from the 0x7015 failure: that one says the link did not take the loopback mode, this
// one that the exchange reported success with no frame counted as sent.
VEK_STATUS BrelNothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}

// Empty because no row depends on the device: each row of the table carries kBrelAlways as its
// condition.
struct BrelFacts {};
using BrelRow = dakt_rows::Row<BrelFacts>;
constexpr auto kBrelAlways = dakt_rows::Always<BrelFacts>;

#undef BREL_ROW
// The field name is used twice, as text for the slot and pasted onto DaktFunc to pick the node's
// member. BREL_ROW(25, TestAdapterRegisters, f) therefore gives slot 25 and the member
// DaktFuncTestAdapterRegisters, and a misspelt field does not compile.
#define BREL_ROW(number, field, function)                                                                  \
    {dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
     dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, kBrelAlways}

// Listing, name lookup and filling all read this one table, so a slot is added or changed here and
// nowhere else.
constexpr BrelRow kBrelRows[] = {
    BREL_ROW(3, Loopback, _DaktBrelLoopback),
    BREL_ROW(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceiveSamePacket),
    BREL_ROW(5, TransmitSamePacket, _DaktGenericTransmitSamePacket),
    BREL_ROW(8, UpdateTxStats, _DaktBrelUpdateTxStats),
    BREL_ROW(9, AllocateHwStats, _DaktBrelAllocateHwStats),
    BREL_ROW(10, GetDefaultLinkSettings, _DaktBrelGetDefaultLinkSettings),
    BREL_ROW(11, GetIeeeStats, _DaktBrelGetIeeeStats),
    BREL_ROW(14, AdapterSpecificInit, _DaktBrelAdapterSpecificInit),
    BREL_ROW(22, TestMacLoopback, _DaktBrelTestMacLoopback),
    BREL_ROW(25, TestAdapterRegisters, _DaktBrelTestAdapterRegisters),
    BREL_ROW(26, TestAdapterInterrupt, _DaktBrelTestAdapterInterrupt),
    BREL_ROW(28, TestForLink, _DaktGenericTestForLink),
    BREL_ROW(29, TestTransmit, _DaktGenericTestTransmit),
    BREL_ROW(31, TestReceive, _DaktGenericTestReceive),
    BREL_ROW(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive),
    BREL_ROW(35, TestSender, _DaktGenericTestSender),
    BREL_ROW(36, TestResponder, _DaktGenericTestResponder),
    BREL_ROW(37, TestEeprom, _DaktBrelTestEeprom),
    BREL_ROW(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep),
    BREL_ROW(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload),
    BREL_ROW(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed),
    BREL_ROW(79, GetTotalBytesTransmitted, _DaktBrelGetTotalBytesTransmitted),
    BREL_ROW(80, GetTotalBytesReceived, _DaktBrelGetTotalBytesReceived),
    BREL_ROW(81, GetSupportedTests, _DaktBrelGetSupportedTests),
};

#undef BREL_ROW

// The byte totals read the node's block; nothing else of the family fills
// it, so it is refreshed here from the first 336 bytes of the family record.
VEK_STATUS BrelNodeCounter(DAKT_ADAPTER_NODE* node, uint32_t counter, uint64_t* value) {
    // HwStats has to be allocated before the byte totals can be asked for;
    // _DaktBrelAllocateHwStats does that.
    if (node == nullptr || value == nullptr || node->HwStats == nullptr) return VEK_INVALID_PARAMETER;
    // The whole 480-byte record is read into a local array because the node's block is smaller:
    // reading straight into it would run 144 bytes past its end.
    uint64_t record[kBrelFamilyRecordBytes / sizeof(uint64_t)] = {};
    // When the statistics call fails the block is left alone, so the value comes from what it
    // already held and the answer is still success.
    if (VekGetAdapterStatistics(node->AdapterHandle, record, kBrelFamilyRecordBytes) == VEK_SUCCESS) {
        std::memcpy(node->HwStats, record, kBrelNodeStatisticsBytes);
    }
    *value = static_cast<const uint64_t*>(node->HwStats)[counter];
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

uint32_t _DaktBrelGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    return dakt_rows::List(kBrelRows, rows, capacity);
}

const char* _DaktBrelSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kBrelRows, node, slot) : nullptr;
}

VEK_STATUS _DaktBrelFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    dakt_rows::Fill(kBrelRows, BrelFacts{}, node);
    return VEK_SUCCESS;
}

// The device check comes before the table is filled, so a node for another family's device is
// turned away with its slots untouched.
VEK_STATUS _DaktBrelInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekBrelIsDeviceSupportedByLocation(&location) != TRUE) return kBrelNotClaimed;
    return _DaktBrelFillFunctionTable(node);
}

// ---------------------------------------------------------------- node hooks and statistics

VEK_STATUS _DaktBrelAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    // The size must match what BrelNodeCounter copies into the block.
    return _DaktReplaceNodeStatistics(node, kBrelNodeStatisticsBytes, DAKT_SOURCE, __LINE__);
}

VEK_STATUS _DaktBrelAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The same mode number that the family's MAC loopback place uses.
    node->DefaultLoopbackMode = 1;
    return VEK_SUCCESS;
}

// Sets just these five fields; the rest of the structure, Size included, stays as the caller left
// it. With autonegotiation on, the forced speed is cleared.
VEK_STATUS _DaktBrelGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    settings->AutoNegEnabled = 1;
    settings->AutoNegAdvertisedSpeedDuplex = 0x80;
    settings->AutoNegAdvertisedFlowControl = 1;
    settings->ForcedSpeedDuplex = 0;
    settings->LoopbackMode = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktBrelGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record) {
    if (node == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    auto* work = static_cast<uint64_t*>(_VekAllocateMemory(kBrelFamilyRecordBytes, DAKT_SOURCE, __LINE__));
    if (work == nullptr) return kBrelNoWorkBuffer;
    // Zeroed first so that a statistics call that fails without filling the buffer yields zeros
    // and not leftover heap contents.
    std::memset(work, 0, kBrelFamilyRecordBytes);
    const VEK_STATUS status = VekGetAdapterStatistics(node->AdapterHandle, work, kBrelFamilyRecordBytes);
    auto* ieee = static_cast<DAKT_IEEE_STATS*>(record);
    // Picks three 64-bit totals by index; Counter[1], for instance, is total 22, at byte 176 of
    // the record. The copy is made even on a failed call, so the caller must look at the returned
    // status.
    for (uint32_t i = 0; i < 3; ++i) ieee->Counter[i] = work[kBrelIeeeCounters[i]];
    _VekFreeMemory(work, DAKT_SOURCE, __LINE__);
    return status;
}

VEK_STATUS _DaktBrelUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekUpdateTxRxStatistics(node->AdapterHandle, TRUE, FALSE);
    uint64_t counters[kBrelNodeStatisticsBytes / sizeof(uint64_t)] = {};
    // The first 336 bytes are enough here, since total 17 occupies bytes 136 to 143. If the call
    // fails, PacketsSent keeps its earlier value.
    if (VekGetAdapterStatistics(node->AdapterHandle, counters, kBrelNodeStatisticsBytes) == VEK_SUCCESS) {
        node->Statistics.PacketsSent = counters[kBrelTxPacketsCounter];
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktBrelGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    return BrelNodeCounter(node, kBrelTxBytesCounter, bytes);
}

VEK_STATUS _DaktBrelGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    return BrelNodeCounter(node, kBrelRxBytesCounter, bytes);
}

// The capacity goes in as the room in the list and comes out as the number of tests. With flash
// present there are seven, so a caller with room for 6 gets kNotEnoughSpace and a capacity of 7,
// and can ask again with a larger list.
VEK_STATUS _DaktBrelGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    list.Add({dakt_test::kEeprom, dakt_test::kRegister, dakt_test::kInterrupt, dakt_test::kNetwork, dakt_test::kMacLoopback, dakt_test::kLink});
    VEK_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof(flash));
    // The flash test is offered only for an adapter that reports a flash address; the zeroed
    // structure makes an address left unfilled count as none.
    if (VekGetFlashInfoStructure(node->AdapterHandle, &flash) == VEK_SUCCESS && flash.FlashPhysicalAddress != 0) {
        list.Add(dakt_test::kFlash);
    }
    *capacity = list.count();
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

// ---------------------------------------------------------------- register and EEPROM tests

VEK_STATUS _DaktBrelTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* failing_register, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The patterns overwrite the adapter's working registers, so it is stopped first, and both the
    // failing and the passing exit go through a reset.
    VekStopAdapter(handle);
    for (uint32_t row = 0; row < 17; ++row) {
        const BrelMatrixRow& r = Global_brelRegTestMatrix[row];
        if (_DaktBlockMemoryPatternTest(node, r.offset, r.pattern_mask, r.write_mask, r.count, stop) == 0) continue;
        // This is the row's starting offset, not the exact register: a failure anywhere in the
        // 128-register row at 0x0200 is reported as 0x0200.
        if (failing_register != nullptr) *failing_register = r.offset;
        VekMaskedDebugPrint(kMaskTest, "Register Test Failing, Loop index: %d, Register: %08X\n",
                            static_cast<int>(row), r.offset);
        VekResetAdapter(handle);
        return BrelRegisterTestFailed();
    }
    // Marks a pass; no row has this offset, so it cannot be mistaken for a failing register.
    if (failing_register != nullptr) *failing_register = 0xFFFFFFFFu;
    VekResetAdapter(handle);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktBrelTestEeprom(DAKT_ADAPTER_NODE* node) { return _DaktTestEepromChecksum(node, 0x3F); }

// ---------------------------------------------------------------- interrupts

void _DaktBrelMaskInterrupts(VEK_ADAPTER_HANDLE handle) {
    // Everything is masked and given time to settle before the causes are read. The value read is
    // dropped: the read is there for its effect on ICR, so that earlier causes do not linger into
    // the next check.
    VekWriteMacRegister32(handle, kBrelImc, 0xFFFFFFFFu);
    VekDelayMilliseconds(kBrelCauseWaitMs);
    uint32_t cause = 0;
    VekReadMacRegister32(handle, kBrelIcr, &cause);
}

// Fills one byte per cause bit, so the caller must supply 32 bytes. The chosen bits add up to
// 0xDF, with bit 5 left out, and to 0x2DF on VEK_MAC_BREL, where bit 9 joins them.
void _DaktBrelGetInterruptTestBits(uint32_t mac_code, uint8_t* bits) {
    std::memset(bits, 0, 32);
    for (uint32_t bit : {0u, 1u, 2u, 3u, 4u, 6u, 7u}) bits[bit] = 1;
    if (mac_code == VEK_MAC_BREL) bits[9] = 1;
}

// Checks that each chosen cause shows up in ICR, not that an interrupt reaches the system, as
// everything stays masked. For bit 6 it writes 0x40 to ICS, waits 10 ms and needs 0x40 in ICR;
// other bits set there are ignored. The first miss ends the test. The node must not be null, which
// the caller checks.
uint8_t _DaktBrelTestInterruptCauses(DAKT_ADAPTER_NODE* node) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint8_t bits[32];
    _DaktBrelGetInterruptTestBits(VekGetMacType(handle), bits);
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (bits[bit] == 0) continue;
        // Repeated for each bit so that a cause left from the pass before cannot be taken for this
        // one.
        _DaktBrelMaskInterrupts(handle);
        VekMaskedDebugPrint(kMaskTest, "Pass %d, Setting ICS for bit %x\n", static_cast<int>(bit), 1u << bit);
        VekWriteMacRegister32(handle, kBrelIcs, 1u << bit);
        VekDelayMilliseconds(kBrelCauseWaitMs);
        uint32_t cause = 0;
        VekReadMacRegister32(handle, kBrelIcr, &cause);
        VekMaskedDebugPrint(kMaskTest, "Pass %d, Read ICR: %x\n", static_cast<int>(bit), cause);
        if ((cause & (1u << bit)) == 0) return FALSE;
        VekDelayMilliseconds(kBrelCauseWaitMs);
    }
    return TRUE;
}

// Masks before the reset and again after the causes were tried, then leaves the adapter stopped,
// so whoever needs it next has to start it.
VEK_STATUS _DaktBrelTestAdapterInterrupt(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktBrelMaskInterrupts(handle);
    VekMaskedDebugPrint(kMaskTest, "Resetting Adapter\n");
    VekResetAdapter(handle);
    // The verdict is held while the cleanup runs, so a failed test also ends with interrupts
    // masked and the adapter stopped.
    const bool passed = _DaktBrelTestInterruptCauses(node) == TRUE;
    _DaktBrelMaskInterrupts(handle);
    VekStopAdapter(handle);
    return passed ? VEK_SUCCESS : BrelInterruptTestFailed();
}

// Goes a step further than the cause test: one interrupt is really enabled, raised by software and
// looked for on the system's side. The answer is TRUE or FALSE, not a status, and failing to set
// interrupts up also counts as FALSE.
uint8_t _DaktBrelTestInterruptPropagation(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return FALSE;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Initializing Interrupts\n");
    if (VekInitializeInterrupts(handle) != VEK_SUCCESS) return FALSE;
    VekMaskedDebugPrint(kMaskTest, "Beginning Interrupt Propogation Test\n");
    // With everything masked first, bit 0 is the one interrupt enabled when the cause is raised.
    VekWriteMacRegister32(handle, kBrelImc, 0xFFFFFFFFu);
    VekMaskedDebugPrint(kMaskTest, "Setting 1 Interrupt\n");
    VekWriteMacRegister32(handle, kBrelIms, 1);
    VekMaskedDebugPrint(kMaskTest, "Causing 1 interrupt\n");
    VekWriteMacRegister32(handle, kBrelIcs, 1);
    VekDelayMilliseconds(kBrelCauseWaitMs);
    uint32_t cause = 0;
    VekReadMacRegister32(handle, kBrelIcr, &cause);
    // The verdict rests on this call alone; the cause read just before is not compared. It is
    // taken before the interrupts are torn down below.
    const bool seen = VekHasInterruptOccurred(handle) == TRUE;
    VekMaskedDebugPrint(kMaskTest, seen ? "Interrupt HAS been propagated to the system\n"
                                        : "Interrupt has not been propagated to the system\n");
    VekUninitializeInterrupts(handle);
    VekMaskedDebugPrint(kMaskTest, "Masking off all interrupts on the adapter\n");
    _DaktBrelMaskInterrupts(handle);
    return seen ? TRUE : FALSE;
}

// ---------------------------------------------------------------- loopback

VEK_STATUS _DaktBrelLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    // All three are required here, the parameters included, before the adapter is touched.
    if (node == nullptr || parameters == nullptr || link_settings == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_STATE state = {};
    // The structure carries its own size, which is filled in before the link call receives it.
    state.Size = sizeof(state);
    DaktResetLinkToState(handle, link_settings, &state);
    // Cleared after the link reset and before the exchange, so the zero-frame check at the end
    // counts this run alone.
    DaktClearStatistics(node);
    // The link can come back in a mode other than the one asked for, and frames sent then would
    // not test the loopback. Leaving here needs no cleanup, as the transmit and receive units have
    // not been turned on yet.
    if (state.LoopbackMode != link_settings->LoopbackMode) return BrelLoopbackFailed();
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    // The frames are addressed to the node's own station address, since the sender is also the
    // receiver.
    const VEK_STATUS result =
        _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, length, data, stop);
    // Gives frames still under way time to arrive before both units are turned off, which happens
    // whatever the exchange answered.
    VekDelayMilliseconds(5);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    // The exchange's own error goes first; otherwise a run that failed before its first frame
    // would be reported as merely having sent nothing.
    if (result != VEK_SUCCESS) return result;
    if (node->Statistics.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskTest, "_DaktBrelLoopback: Zero packets sent\n");
        return BrelNothingTransferred();
    }
    return VEK_SUCCESS;
}

}  // extern "C"

// MAC loopback, the family's one loopback place, around the engine above.
DAKT_LOOPBACK_PLACE_WRAPPER(_DaktBrelLoopbackFamily, _DaktBrelTestMacLoopback)

const DAKT_LOOPBACK_FAMILY _DaktBrelLoopbackFamily = {
    .OwnEngine = _DaktBrelLoopback,
    .Places = {{_DaktBrelTestMacLoopback, 1, nullptr}},
};
