// The fast-ethernet family's diagnostics nodes: the matcher and its slot
// table, the statistics and link hooks, the supported-test list, the modem
// and DES queries, the EEPROM test, the controller's self-test (the family's
// register test) and the software-interrupt tests. The loopback tests are in
// dakt_fesk_loopback.cpp, the security engine's test in dakt_fesk_ipsec.cpp.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_cable.h"
#include "dakt_fesk.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "daktfamily_rows.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Fills a diagnostics node for one adapter family and supplies the hardware tests its slots call.
// The matcher checks the device location and, when the adapter is claimed, fills the node from one
// constexpr table whose rows may depend on the MAC code. The slot-name lookup reads the same
// table, so names and installed functions stay in step. The statistics hooks share the 64-bit
// totals in the adapter module's private block, which are only as fresh as the module's last
// refresh. The register and interrupt tests take over the controller and leave the adapter
// stopped, so traffic must not depend on its state afterwards.
#define DAKT_SOURCE "./src/fesk_d"

namespace {

constexpr VEK_STATUS kFeskNotClaimed = 0xC86A201Fu;
constexpr VEK_STATUS kFeskNoWorkBuffer = 0xC86A2013u;
// The flag sits in the top bit of the init flags; without it _DaktFeskAdapterSpecificInit succeeds
// and changes nothing.
constexpr uint32_t kFeskFullInit = 0x80000000u;
// One 32-bit register takes both commands below: the command goes in the low bits, and the
// self-test adds the address of its result block above them.
constexpr uint32_t kFeskPort = 0x08;
constexpr uint32_t kFeskSelectiveReset = 2;
constexpr uint32_t kFeskSelfTest = 1;
// A failing attempt waits a little over 20 ms, so a part that never passes holds the caller for at
// least two seconds.
constexpr uint32_t kFeskSelfTestAttempts = 100;
constexpr uint8_t kFeskLastRevisionWithoutSelfTest = 7;
constexpr uint32_t kFeskGeneralStatus = 0x1D;
constexpr uint32_t kFeskInterruptStatus = 0x01;
constexpr uint32_t kFeskInterruptMask = 0x03;
constexpr uint32_t kFeskInterruptPolls = 100;
constexpr uint32_t kFeskModemWord = 0x0A;

// The counters of the family's 184-byte statistics record this file reads.
constexpr uint32_t kFeskTxFrames = 0;
// Indexes count 64-bit values, not bytes. The 184-byte record holds 23 of them, so index 22 below
// is the last one that fits.
constexpr uint32_t kFeskIeeeCounters[] = {9, 10, 13};
constexpr uint32_t kFeskTxBytes = 21;
constexpr uint32_t kFeskRxBytes = 22;

// The MAC codes whose PHY runs the cable test. A stand-alone part's code is
// VEK_MAC_FESK plus its PCI revision, so these are revisions 0x0F and 0x10.
constexpr uint32_t kFeskCableTestCodes[] = {0x1000Fu, 0x10010u};
// The slot rows and the test list compare against the literal codes, so the build stops here if
// VEK_MAC_FESK ever moves away from them.
static_assert(kFeskCableTestCodes[0] == VEK_MAC_FESK + 0x0Fu && kFeskCableTestCodes[1] == VEK_MAC_FESK + 0x10u);

// Shared by the slot table's condition and the supported-test list, so that the cable test is
// offered under the same condition that fills its slots.
constexpr bool FeskHasCableTest(uint32_t mac_code) {
    return mac_code == kFeskCableTestCodes[0] || mac_code == kFeskCableTestCodes[1];
}

VEK_STATUS FeskRegisterTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed"); }
VEK_STATUS FeskInterruptTestFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8002, "Interrupt test failed");
}
VEK_STATUS FeskNoModem() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x800D, "Adapter has no modem"); }

// What a row's condition may look at. It is filled once per node before the table is applied; a
// row that depends on something else needs a field here and a line in _DaktFeskFillFunctionTable.
struct FeskTableFacts {
    uint32_t MacCode;
};
using FeskRow = dakt_rows::Row<FeskTableFacts>;
constexpr auto kFeskAlways = dakt_rows::Always<FeskTableFacts>;
constexpr bool FeskCable(const FeskTableFacts& f) { return FeskHasCableTest(f.MacCode); }

#undef FESK_SLOT
#undef FESK_WAITING
// A row whose function exists, and one whose function is not built yet (its
// slot stays empty, so the test answers "Not Implemented").
#define FESK_WAITING(number, field, function, when) {dakt_rows::Slot(number, #field), #function, nullptr, nullptr, when}
// The field name is used three ways: as text for the slot's name, and pasted after DaktFunc as the
// member that Put and Holds are instantiated with. A field that is not a member of the node
// therefore fails to compile.
#define FESK_SLOT(number, field, function, when)                                                              \
    {dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
     dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, when}

// Rows ascend by slot number. Slots 49 and 50 share one function, so the extended preconfigured
// loopback runs the same test as the plain one. Slots 45 and 83 are the two that depend on the MAC
// code.
constexpr FeskRow kFeskRows[] = {
    FESK_SLOT(3, Loopback, _DaktFeskLoopback, kFeskAlways),
    // Both same-packet slots run the frame-by-frame engines on this family.
    FESK_SLOT(4, TransmitAndReceiveSamePacket, _DaktGenericTransmitAndReceive, kFeskAlways),
    FESK_SLOT(5, TransmitSamePacket, _DaktTransmit, kFeskAlways),
    FESK_SLOT(8, UpdateTxStats, _DaktFeskUpdateTxStats, kFeskAlways),
    FESK_SLOT(9, AllocateHwStats, _DaktFeskAllocateHwStats, kFeskAlways),
    FESK_SLOT(10, GetDefaultLinkSettings, _DaktFeskGetDefaultLinkSettings, kFeskAlways),
    FESK_SLOT(11, GetIeeeStats, _DaktFeskGetIeeeStats, kFeskAlways),
    FESK_SLOT(14, AdapterSpecificInit, _DaktFeskAdapterSpecificInit, kFeskAlways),
    FESK_SLOT(20, TestPhyLoopback, _DaktFeskTestPhyLoopback, kFeskAlways),
    FESK_SLOT(22, TestMacLoopback, _DaktFeskTestMacLoopback, kFeskAlways),
    FESK_SLOT(25, TestAdapterRegisters, _DaktFeskTestAdapterRegisters, kFeskAlways),
    FESK_SLOT(26, TestAdapterInterrupt, _DaktFeskTestAdapterInterrupt, kFeskAlways),
    FESK_SLOT(28, TestForLink, _DaktGenericTestForLink, kFeskAlways),
    FESK_SLOT(29, TestTransmit, _DaktGenericTestTransmit, kFeskAlways),
    FESK_SLOT(31, TestReceive, _DaktGenericTestReceive, kFeskAlways),
    FESK_SLOT(32, PerformBerTransmit, _DaktGenericPerformBerTransmit, kFeskAlways),
    FESK_SLOT(33, PerformBerReceive, _DaktGenericPerformBerReceive, kFeskAlways),
    FESK_SLOT(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive, kFeskAlways),
    FESK_SLOT(35, TestSender, _DaktGenericTestSender, kFeskAlways),
    FESK_SLOT(36, TestResponder, _DaktGenericTestResponder, kFeskAlways),
    FESK_SLOT(37, TestEeprom, _DaktFeskTestEeprom, kFeskAlways),
    FESK_SLOT(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep, kFeskAlways),
    FESK_SLOT(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload, kFeskAlways),
    FESK_SLOT(43, TestForModem, _DaktFeskTestForModem, kFeskAlways),
    FESK_SLOT(44, IsDesSupported, _DaktFeskIsDesSupported, kFeskAlways),
    FESK_SLOT(45, GetCableQuality, _DaktFEGetCableQuality, FeskCable),
    FESK_SLOT(49, PreconfiguredLoopbackTest, _DaktFeskPreconfiguredLoopbackTest, kFeskAlways),
    FESK_SLOT(50, PreconfiguredExtendedLoopbackTest, _DaktFeskPreconfiguredLoopbackTest, kFeskAlways),
    FESK_SLOT(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed, kFeskAlways),
    FESK_SLOT(79, GetTotalBytesTransmitted, _DaktFeskGetTotalBytesTransmitted, kFeskAlways),
    FESK_SLOT(80, GetTotalBytesReceived, _DaktFeskGetTotalBytesReceived, kFeskAlways),
    FESK_SLOT(81, GetSupportedTests, _DaktFeskGetSupportedTests, kFeskAlways),
    FESK_SLOT(82, ExternalLoopbackTest, _DaktFeskExternalLoopbackTest, kFeskAlways),
    FESK_SLOT(83, TdrTest, _DaktFETdrTest, FeskCable),
};

#undef FESK_SLOT
#undef FESK_WAITING

// The family's totals as the module keeps them at the head of its private block.
const uint64_t* FeskTotals(DAKT_ADAPTER_NODE* node) {
    // The pointer leads into the module's own memory, not to a copy, and is NULL for a NULL node.
    // Callers test the result once and so cover both a missing node and a missing block.
    return node != nullptr ? static_cast<const uint64_t*>(VekGetModulePrivateStructure(node->AdapterHandle)) : nullptr;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

const char* _DaktFeskSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kFeskRows, node, slot) : nullptr;
}

VEK_STATUS _DaktFeskFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The MAC type comes through the node's adapter handle, so the handle must be set before the
    // table is filled; it decides the two cable slots.
    FeskTableFacts facts = {VekGetMacType(node->AdapterHandle)};
    dakt_rows::Fill(kFeskRows, facts, node);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFeskInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Only an exact TRUE claims the adapter. Otherwise the node is left untouched and the answer
    // lets the generic layer go on to the next family's matcher.
    if (_VekFeskIsDeviceSupportedByLocation(&location) != TRUE) return kFeskNotClaimed;
    return _DaktFeskFillFunctionTable(node);
}

// ---------------------------------------------------------------- node hooks and statistics

VEK_STATUS _DaktFeskAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    return _DaktReplaceNodeStatistics(node, kDaktFeskStatisticsBytes, DAKT_SOURCE, __LINE__);
}

VEK_STATUS _DaktFeskAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if ((init_flags & kFeskFullInit) == 0) return VEK_SUCCESS;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t media = VekGetMediaType(handle);
    uint32_t phy = 0;
    VekGetPhyId(handle, &phy);
    // Media is tested first, so the PHY id matters only on copper: other media get mode 3, copper
    // with one of the two hub PHYs gets 1, and the remaining copper parts get 2.
    if (media != kMediaCopper) {
        node->DefaultLoopbackMode = 3;
    } else if (phy == kDaktFeskHubPhyA || phy == kDaktFeskHubPhyB) {
        node->DefaultLoopbackMode = 1;
    } else {
        node->DefaultLoopbackMode = 2;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFeskGetDefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* settings) {
    if (node == nullptr || settings == nullptr) return VEK_INVALID_PARAMETER;
    // Only these five fields are written; whatever else the caller's structure holds stays as it
    // was.
    settings->AutoNegEnabled = 1;
    settings->AutoNegAdvertisedSpeedDuplex = 0x0F;
    settings->AutoNegAdvertisedFlowControl = 1;
    settings->ForcedSpeedDuplex = 0;
    settings->LoopbackMode = 0;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFeskGetIeeeStats(DAKT_ADAPTER_NODE* node, void* record) {
    if (node == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    uint64_t* counters = static_cast<uint64_t*>(_VekAllocateMemory(kDaktFeskStatisticsBytes, DAKT_SOURCE, __LINE__));
    if (counters == nullptr) return kFeskNoWorkBuffer;
    // Zeroed first so that counters the statistics call does not fill read as 0 instead of
    // leftover memory.
    std::memset(counters, 0, kDaktFeskStatisticsBytes);
    const VEK_STATUS status = VekGetAdapterStatistics(node->AdapterHandle, counters, kDaktFeskStatisticsBytes);
    DAKT_IEEE_STATS* ieee = static_cast<DAKT_IEEE_STATS*>(record);
    // The three counters are copied whatever the call answered, and its status is returned after
    // the buffer is freed. A caller must check that status before using the record. Counter[0]
    // comes from index 9, Counter[1] from 10 and Counter[2] from 13.
    for (uint32_t i = 0; i < 3; ++i) ieee->Counter[i] = counters[kFeskIeeeCounters[i]];
    _VekFreeMemory(counters, DAKT_SOURCE, __LINE__);
    return status;
}

VEK_STATUS _DaktFeskUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Refreshes the module's totals first; reading them before this call would give the counts of
    // an earlier refresh.
    VekUpdateTxRxStatistics(node->AdapterHandle, TRUE, FALSE);
    const uint64_t* totals = FeskTotals(node);
    // The running total replaces PacketsSent and is not added to it. With no private block the old
    // value stays and the answer is still success.
    if (totals != nullptr) node->Statistics.PacketsSent = totals[kFeskTxFrames];
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFeskGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    // No refresh happens here, so the value is as old as the last statistics update. The NULL
    // check on the totals also catches a NULL node.
    const uint64_t* totals = FeskTotals(node);
    if (totals == nullptr || bytes == nullptr) return VEK_INVALID_PARAMETER;
    *bytes = totals[kFeskTxBytes];
    return VEK_SUCCESS;
}

VEK_STATUS _DaktFeskGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    // Follows the same rules as the transmit total: no refresh, and one check for both a NULL node
    // and a missing block.
    const uint64_t* totals = FeskTotals(node);
    if (totals == nullptr || bytes == nullptr) return VEK_INVALID_PARAMETER;
    *bytes = totals[kFeskRxBytes];
    return VEK_SUCCESS;
}

// EEPROM, register, interrupt, network, PHY and MAC loopback, extended
// loopback, link; the flash test where a flash is mapped; modem and external
// loopback; the cable test where the PHY has one. The count always comes
// back whole; a list longer than the caller's room answers "not enough
// space", so a caller never takes the count for the ids it got.
VEK_STATUS _DaktFeskGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Kept aside because *capacity is overwritten with the full count before the two are compared.
    // With room for 10 and a count of 12, the caller gets 12 back together with kNotEnoughSpace.
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    list.Add({dakt_test::kEeprom, dakt_test::kRegister, dakt_test::kInterrupt, dakt_test::kNetwork, dakt_test::kPhyLoopback, dakt_test::kMacLoopback, dakt_test::kExtendedLoopback, dakt_test::kLink});
    VEK_FLASH_INFO flash;
    // Cleared so that the address test below never reads an uninitialised field.
    std::memset(&flash, 0, sizeof(flash));
    // Both conditions are needed: a successful query with a zero physical address means no flash
    // is mapped, and the test is left out.
    if (VekGetFlashInfoStructure(handle, &flash) == VEK_SUCCESS && flash.FlashPhysicalAddress != 0) list.Add(dakt_test::kFlash);
    list.Add({dakt_test::kModem, dakt_test::kExternalLoopback});
    if (FeskHasCableTest(VekGetMacType(handle))) list.Add(dakt_test::kTdr);
    *capacity = list.count();
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

// ---------------------------------------------------------------- capabilities

VEK_STATUS _DaktFeskIsDesSupported(DAKT_ADAPTER_NODE* node, uint32_t kind) {
    // The answer is a boolean carried in the status type, so callers compare it with TRUE, not
    // with VEK_SUCCESS.
    if (node == nullptr) return FALSE;
    uint8_t status = 0;
    VekReadMacRegister8(node->AdapterHandle, kFeskGeneralStatus, &status);
    // Bits 4 and 5 hold a two-bit code that must match exactly. A register value of 0x20 gives 2,
    // which is TRUE for kind 1 only; 0x30 gives 3, which is TRUE for kind 3 only; other kinds are
    // always FALSE.
    const uint32_t des = (status >> 4) & 3u;
    if (kind == 1) return des == 2 ? TRUE : FALSE;
    if (kind == 3) return des == 3 ? TRUE : FALSE;
    return FALSE;
}

VEK_STATUS _DaktFeskTestForModem(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Starts at 0, so a read that stores nothing ends as "no modem".
    uint16_t word = 0;
    VekReadEeprom16(node->AdapterHandle, kFeskModemWord, &word);
    return (word & 1u) != 0 ? VEK_SUCCESS : FeskNoModem();
}

VEK_STATUS _DaktFeskTestEeprom(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t words = 0;
    VekGetEepromSize(node->AdapterHandle, &words);
    // With 64 words the argument is 63, the index of the last word counted from 0.
    return _DaktTestEepromChecksum(node, words - 1);
}

// ---------------------------------------------------------------- the controller's self-test

VEK_STATUS _DaktFeskTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t*, DAKT_STOP*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DaktClearStatistics(node);
    _VekFeskStopAdapter(handle);
    // This value comes back when either allocation fails, since the loop that sets a real verdict
    // is then skipped.
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    uint32_t* work = static_cast<uint32_t*>(_VekAllocateMemory(8, DAKT_SOURCE, __LINE__));
    uint64_t physical = 0;
    // Eight bytes hold the two result words. The 16-byte alignment keeps the low four address bits
    // clear, which leaves room for the command bits in the port write.
    uint32_t* block = static_cast<uint32_t*>(VekAllocateDeviceDmaMemory(handle, 8, 16, &physical, DAKT_SOURCE, __LINE__));
    if (work != nullptr && block != nullptr) {
        for (uint32_t attempt = 0; attempt < kFeskSelfTestAttempts; ++attempt) {
            // Each attempt starts from a selective reset, so a failed run does not carry over into
            // the next. Interrupts are turned off again after the reset and once more after the
            // self-test.
            VekWriteMacRegister32(handle, kFeskPort, kFeskSelectiveReset);
            VekDelayMicroseconds(20);
            _VekFeskSetInterrupts(handle, FALSE);
            // Tested after the reset, so these older revisions pass on the first round with only
            // the reset done; no self-test is started on them.
            if (node->DeviceInformation.RevisionId <= kFeskLastRevisionWithoutSelfTest) {
                status = VEK_SUCCESS;
                break;
            }
            // The presets are the opposite of a pass: signature 0 and result all ones. A
            // controller that writes nothing back therefore counts as a failure.
            work[0] = 0;
            work[1] = 0xFFFFFFFFu;
            VekKtoKMemcpy(block, work, 8);
            // Block address and command share one write: a block at 0x1F40 is sent as 0x1F41. The
            // controller writes its answer into that block by DMA.
            VekWriteMacRegister32(handle, kFeskPort, static_cast<uint32_t>(physical) | kFeskSelfTest);
            // Nothing is polled for completion; this wait is the time the controller has to write
            // its two words before they are copied out.
            VekDelayMilliseconds(20);
            _VekFeskSetInterrupts(handle, FALSE);
            VekKtoUMemcpy(work, block, 8);
            VekMaskedDebugPrint(kMaskTest,
                                "_DaktFeskTestAdapterRegisters: The RomSignature is 0x%X and Result is 0x%X\n",
                                work[0], work[1]);
            // A pass needs both words changed: a nonzero signature shows that the test reported,
            // and a zero result shows that it found no error.
            if (work[0] != 0 && work[1] == 0) {
                status = VEK_SUCCESS;
                break;
            }
            // The failure stands only if no later attempt passes, because a pass overwrites it.
            // The full reset prepares the adapter for the next try.
            status = FeskRegisterTestFailed();
            VekResetAdapter(handle);
        }
    }
    if (block != nullptr) VekFreeDeviceDmaMemory(handle, block, DAKT_SOURCE, __LINE__);
    _VekFreeMemory(work, DAKT_SOURCE, __LINE__);
    // Runs on every path past the NULL check, including failed allocations, so the adapter always
    // ends up reset and then stopped.
    VekResetAdapter(handle);
    VekStopAdapter(handle);
    return status;
}

// ---------------------------------------------------------------- interrupts

uint8_t _DaktFeskTestInterruptRegistered(DAKT_ADAPTER_NODE* node) {
    // The node is not checked for NULL here; _DaktFeskTestAdapterInterrupt does that and also
    // starts the adapter beforehand.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetInterrupts(handle, FALSE);
    uint8_t mask = 0;
    VekReadMacRegister8(handle, kFeskInterruptMask, &mask);
    // Old causes are acknowledged before the new interrupt is raised, so the poll does not take an
    // earlier one for its own.
    VekWriteMacRegister8(handle, kFeskInterruptStatus, 0xFF);
    // Sets bits 0 and 1 and keeps the rest, so a mask of 0x00 is written as 0x03. The propagation
    // test differs in clearing bit 0.
    VekWriteMacRegister8(handle, kFeskInterruptMask, static_cast<uint8_t>(mask | 0x03));
    uint8_t seen = 0;
    // At most 100 polls of 20 microseconds, about 2 ms; the loop ends at the first pending
    // interrupt.
    for (uint32_t i = 0; i < kFeskInterruptPolls && !seen; ++i) {
        VekDelayMicroseconds(20);
        seen = _VekFeskIsInterruptPending(handle) ? 1 : 0;
    }
    if (seen) {
        VekMaskedDebugPrint(kMaskTest, "Interrupt has been registered by the adapter\n");
    } else {
        VekMaskedDebugPrint(kMaskFailure, "Interrupt has not been registered by the adapter\n");
    }
    // Puts back the mask read before the test, on success and on failure alike, and then leaves
    // interrupts disabled.
    VekWriteMacRegister8(handle, kFeskInterruptMask, mask);
    VekSetInterrupts(handle, FALSE);
    return seen;
}

VEK_STATUS _DaktFeskTestAdapterInterrupt(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DaktClearStatistics(node);
    _VekFeskStartAdapter(node->AdapterHandle);
    // The verdict is taken before the adapter is stopped, and the stop follows whichever way it
    // went.
    const uint8_t seen = _DaktFeskTestInterruptRegistered(node);
    _VekFeskStopAdapter(node->AdapterHandle);
    return seen ? VEK_SUCCESS : FeskInterruptTestFailed();
}

uint8_t _DaktFeskTestInterruptPropagation(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetInterrupts(handle, FALSE);
    // Must succeed before anything is raised. On failure the function returns with interrupts
    // disabled and nothing to undo; past this point each path ends in VekUninitializeInterrupts.
    if (VekInitializeInterrupts(handle) != VEK_SUCCESS) return 0;
    VekMaskedDebugPrint(kMaskTest, "Beginning Interrupt Propogation Test\n");
    uint8_t mask = 0;
    VekReadMacRegister8(handle, kFeskInterruptMask, &mask);
    VekWriteMacRegister8(handle, kFeskInterruptStatus, 0xFF);
    // Bit 1 is set and bit 0 cleared, with the upper six bits kept: a mask of 0x01 is written as
    // 0x02.
    VekWriteMacRegister8(handle, kFeskInterruptMask, static_cast<uint8_t>((mask & 0xFC) | 0x02));
    uint8_t seen = 0;
    // Waits longer than the registration test: up to 100 polls of 100 microseconds, about 10 ms in
    // all.
    for (uint32_t i = 0; i < kFeskInterruptPolls && !seen; ++i) {
        VekDelayMicroseconds(100);
        seen = _VekFeskIsInterruptPending(handle) ? 1 : 0;
    }
    VekMaskedDebugPrint(kMaskTest, seen ? "Interrupt has been propagated to the system\n"
                                        : "Interrupt has not been propagated to the system\n");
    // The saved mask goes back before interrupts are disabled and released, so the register is
    // restored while the interrupt set-up still stands.
    VekWriteMacRegister8(handle, kFeskInterruptMask, mask);
    VekSetInterrupts(handle, FALSE);
    VekUninitializeInterrupts(handle);
    return seen;
}

}  // extern "C"
