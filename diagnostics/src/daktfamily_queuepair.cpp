// The queue-pair family's diagnostics nodes (module 4): the matcher, the
// test-slot table, the small slot functions every node of the family carries
// (statistics buffer and counters, adapter-specific initialisation and the
// supported-test list), the EEPROM test and the lane check.
//
// The matcher claims only an adapter module 4 opened
// (_VekQuibGetDiagnosticFacts). The PHY loopback slot comes only with full
// initialisation. The blast (slot 30) and the custom blast it hands its
// frames to (slot 6) are filled together: with slot 6 empty the blast would
// build its frames and answer "Not Implemented" without sending one. The
// lane check is in no slot; run-dakt's `call` reaches it.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "daktfamily_rows.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_modules.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/quib_d"

namespace {

// The module's 19 counters, as VekGetAdapterStatistics copies them out.
constexpr uint32_t kQpNodeStatisticsBytes = 152;
constexpr uint32_t kQpFullInit = 0x80000000u;
constexpr VEK_STATUS kQpNotClaimed = 0xC86A201Fu;
constexpr uint32_t kQpEepromSections = 5;
constexpr uint32_t kQpPortControl = 0x30;
constexpr uint32_t kQpLanesInSync = 0x0F0F0000u;

VEK_STATUS QpEepromTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed"); }

// What the conditional rows read: only the node's init flags.
struct QpFacts {
    uint32_t InitFlags;
};
using QpRow = dakt_rows::Row<QpFacts>;
constexpr auto kQpAlways = dakt_rows::Always<QpFacts>;
constexpr bool QpFullInit(const QpFacts& f) { return (f.InitFlags & kQpFullInit) != 0; }

#undef QP_ROW
#define QP_ROW(number, field, function, when)                                                              \
    {dakt_rows::Slot(number, #field), #function, dakt_rows::Put<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, \
     dakt_rows::Holds<&DAKT_ADAPTER_NODE::DaktFunc##field, function>, when}

constexpr QpRow kQpRows[] = {
    QP_ROW(3, Loopback, _DaktQuibLoopback, kQpAlways),
    QP_ROW(4, TransmitAndReceiveSamePacket, _DaktQuibTransmitAndReceiveSamePacket, kQpAlways),
    QP_ROW(5, TransmitSamePacket, _DaktGenericTransmitSamePacket, kQpAlways),
    // The blast test (slot 30) hands its preloaded frames to this slot: left
    // empty, the blast would build and load its frames and never send them.
    dakt_rows::CustomBlastRow(kQpAlways),
    QP_ROW(8, UpdateTxStats, _DaktQuibUpdateTxStats, kQpAlways),
    QP_ROW(9, AllocateHwStats, _DaktQuibAllocateHwStats, kQpAlways),
    QP_ROW(14, AdapterSpecificInit, _DaktQuibAdapterSpecificInit, kQpAlways),
    QP_ROW(20, TestPhyLoopback, _DaktQuibTestPhyLoopback, QpFullInit),
    QP_ROW(29, TestTransmit, _DaktGenericTestTransmit, kQpAlways),
    dakt_rows::BlastTestRow(kQpAlways),
    QP_ROW(31, TestReceive, _DaktGenericTestReceive, kQpAlways),
    QP_ROW(32, PerformBerTransmit, _DaktGenericPerformBerTransmit, kQpAlways),
    QP_ROW(33, PerformBerReceive, _DaktGenericPerformBerReceive, kQpAlways),
    QP_ROW(34, TestTransmitAndReceive, _DaktGenericTestTransmitAndReceive, kQpAlways),
    QP_ROW(35, TestSender, _DaktGenericTestSender, kQpAlways),
    QP_ROW(36, TestResponder, _DaktGenericTestResponder, kQpAlways),
    QP_ROW(37, TestEeprom, _DaktQuibTestEeprom, kQpAlways),
    QP_ROW(40, TestTransmitAndReceiveLockStep, _DaktGenericTestTransmitAndReceiveLockStep, kQpAlways),
    QP_ROW(41, TestTransmitAndReceiveIncPayload, _DaktGenericTestTransmitAndReceiveIncPayload, kQpAlways),
    QP_ROW(49, PreconfiguredLoopbackTest, _DaktQuibPreconfiguredLoopbackTest, kQpAlways),
    QP_ROW(78, CalculateCurrentWireSpeed, _DaktCalculateCurrentWireSpeed, kQpAlways),
    QP_ROW(79, GetTotalBytesTransmitted, _DaktQuibGetTotalBytesTransmitted, kQpAlways),
    QP_ROW(80, GetTotalBytesReceived, _DaktQuibGetTotalBytesReceived, kQpAlways),
    QP_ROW(81, GetSupportedTests, _DaktQuibGetSupportedTests, kQpAlways),
    QP_ROW(82, ExternalLoopbackTest, _DaktQuibExternalLoopbackTest, kQpAlways),
};

#undef QP_ROW

bool QpModuleFacts(DAKT_ADAPTER_NODE* node, VEK_QUIB_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return node != nullptr && _VekQuibGetDiagnosticFacts(node->AdapterHandle, facts) != FALSE;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- matcher and filler

uint32_t _DaktQuibGetTableRows(DAKT_SLOT_ROW* rows, uint32_t capacity) {
    return dakt_rows::List(kQpRows, rows, capacity);
}

const char* _DaktQuibSlotFunctionName(DAKT_ADAPTER_NODE* node, uint32_t slot) {
    return node != nullptr ? dakt_rows::NameIn(kQpRows, node, slot) : nullptr;
}

VEK_STATUS _DaktQuibFillFunctionTable(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    dakt_rows::Fill(kQpRows, QpFacts{node->InitFlags}, node);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktQuibInitializeFunctionTable(VEK_DEVICE_LOCATION location, DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (_VekQuibIsDeviceSupportedByLocation(&location) != TRUE) return kQpNotClaimed;
    // The slots read the module's own block of the adapter: an adapter that
    // another module opened for this device is not the family's.
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    if (!QpModuleFacts(node, &module)) return kQpNotClaimed;
    return _DaktQuibFillFunctionTable(node);
}

// ---------------------------------------------------------------- node hooks and statistics

VEK_STATUS _DaktQuibAllocateHwStats(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return 1;
    return _DaktReplaceNodeStatistics(node, kQpNodeStatisticsBytes, DAKT_SOURCE, __LINE__);
}

// The utility's initialisation (bit 31 clear) keeps the node's loopback kind.
VEK_STATUS _DaktQuibAdapterSpecificInit(DAKT_ADAPTER_NODE* node, uint32_t init_flags) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if ((init_flags & kQpFullInit) != 0) node->DefaultLoopbackMode = DaktIsTestSupported(node, dakt_test::kPhyLoopback) == 1 ? 2 : 4;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktQuibGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* capacity, DAKT_TEST_ID* ids) {
    if (node == nullptr || capacity == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t room = *capacity;
    dakt_rows::IdList list(node, room, ids);
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    QpModuleFacts(node, &module);
    if (module.TenGigabitPhy) list.Add({dakt_test::kPhyLoopback, dakt_test::kLoopback});
    if (module.PhyType == 1) list.Add(dakt_test::kExternalLoopback);
    VEK_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof(flash));
    if (VekGetFlashInfoStructure(node->AdapterHandle, &flash) == VEK_SUCCESS && flash.FlashPhysicalAddress != 0) {
        list.Add(dakt_test::kFlash);
    }
    list.Add({dakt_test::kEeprom, dakt_test::kNetwork});
    // The count goes back, so that a caller knows how many entries were
    // written and when its array was too short.
    *capacity = list.count();
    return list.count() > room ? kNotEnoughSpace : VEK_SUCCESS;
}

VEK_STATUS _DaktQuibGetTotalBytesTransmitted(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    if (bytes == nullptr || !QpModuleFacts(node, &module)) return VEK_INVALID_PARAMETER;
    *bytes = module.TransmittedBytes;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktQuibGetTotalBytesReceived(DAKT_ADAPTER_NODE* node, uint64_t* bytes) {
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    if (bytes == nullptr || !QpModuleFacts(node, &module)) return VEK_INVALID_PARAMETER;
    *bytes = module.ReceivedBytes;
    return VEK_SUCCESS;
}

VEK_STATUS _DaktQuibUpdateTxStats(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekUpdateTxRxStatistics(node->AdapterHandle, TRUE, FALSE);
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    if (QpModuleFacts(node, &module)) node->Statistics.PacketsSent = module.TransmittedPackets;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- EEPROM and lanes

VEK_STATUS _DaktQuibTestEeprom(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Verifying EEPROM Checksum\n");
    if (_VekQuibVerifyEepromChecksum(handle) != VEK_SUCCESS) return QpEepromTestFailed();
    VekMaskedDebugPrint(kMaskTest, "EEPROM Checksum check passed\n");
    VekMaskedDebugPrint(kMaskTest, "Validating EEPROM signature\n");
    for (uint32_t section = 1; section <= kQpEepromSections; ++section) {
        if (_VekQuibVerifyEepromSignature(handle, section) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "EEPROM Signature check failed\n");
            return QpEepromTestFailed();
        }
    }
    VekMaskedDebugPrint(kMaskTest, "EEPROM Signature check passed\n");
    return VEK_SUCCESS;
}

uint8_t _DaktQuibCheckLaneStatus(DAKT_ADAPTER_NODE* node) {
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    if (!QpModuleFacts(node, &module)) return FALSE;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t value = 0;
    VekReadMacRegister32(handle, kQpPortControl, &value);  // read, not used
    value = 0;
    VekReadIndexedMacRegister32(handle, module.Port == 0 ? 0x280C : 0x2A0C, &value);
    if ((value & 0xF) != 0xF) return FALSE;
    value = 0;
    VekReadIndexedMacRegister32(handle, module.Port == 0 ? 0x2800 : 0x2A00, &value);
    return (value & kQpLanesInSync) == kQpLanesInSync ? TRUE : FALSE;
}

}  // extern "C"
