// The gigabit family's loopback tests: the engine that runs the lock-step
// exchange in a loopback mode with its restarts after lost frames, and the
// wrappers that put the link into MAC, PHY or transceiver loopback around it.
#include <cstring>

#include "dakt.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kMaskTest = 0x100000u;
constexpr uint32_t kMaskFailure = 0x900000u;

constexpr uint32_t kStatisticsBytes = 84 * sizeof(uint64_t);
constexpr uint64_t kPacketsPerCycle = 5000;
constexpr uint64_t kEveryPacket = 0xFFFFFFFFull;
constexpr uint32_t kLargeRunThreshold = 19999;
constexpr uint32_t kSmallRunRestarts = 3;
constexpr uint32_t kReceiveControl = 0x100;
constexpr uint32_t kReceiveControlCleared = 0x8010u;  // bits 4 and 15
constexpr uint32_t kReceiveControlSet = 0x4u;         // bit 2
constexpr uint32_t kSlowPhyType = 7;
constexpr uint32_t kSlowPhySettleMs = 2000;
constexpr uint32_t kDrainMs = 5;
constexpr VEK_STATUS kNotReceived = DAKT_EXPECTED_PACKET_NOT_RECEIVED;

VEK_STATUS LoopbackNotEstablished() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701B, "Error setting up loopback mode");
}
VEK_STATUS NothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}

bool ModuleFacts(DAKT_ADAPTER_NODE* node, VEK_HAPT_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return _VekHaptGetDiagnosticFacts(node->AdapterHandle, FALSE, facts) != FALSE;
}

// The first Q401-class parts (revision 0) take one fixed frame size and no
// per-frame confirmation.
void FitFirstRevision(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) {
    parameters->TxQueueNumber = 0xFFFFFFFFu;
    const uint32_t m = VekGetMacType(node->AdapterHandle);
    if ((m == 68 || m == 69) && node->DeviceInformation.RevisionId == 0) {
        parameters->TxQueueNumber = 0;
        parameters->GenerateRandomPacketSize = 0;
        parameters->GenerateRandomPacketData = 0;
        parameters->ConfirmEveryTransmit = 0;
        parameters->PacketSize = 1024;
        parameters->BytesPerTransmit = 2048;
    }
}

// Whether the hardware's own error counts end the run.
bool HardwareErrorsEnd(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters) {
    if (parameters->StopOnHwStatError != 1) return false;
    const uint32_t errors = VekGetHwStatFailures(node->AdapterHandle);
    VekMaskedDebugPrint(kMaskTest, "Errors: %d\n", static_cast<int>(errors));
    if (errors <= parameters->HwStatErrorThreshold) return false;
    VekMaskedDebugPrint(kMaskFailure,
                        "_DaktHaptLoopback returning error due to HW errors (CRC or Alignment errors)\n");
    return true;
}

}  // namespace

extern "C" {

VEK_STATUS _DaktHaptLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr || link_settings == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t low_count = static_cast<uint32_t>(parameters->PacketsToSend);
    // Long runs may lose a frame now and then: one restart per 5000 frames.
    const uint32_t restart_budget = low_count > kLargeRunThreshold ? low_count / kPacketsPerCycle : kSmallRunRestarts;
    if (parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1) {
        _DaktShuffleRandomPool(node, 0);
    }
    FitFirstRevision(node, parameters);

    VekReadAdapterMacAddress(handle, node->StationAddress);
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    VekResetLink(handle, link_settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state));
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);
    if (state.LoopbackMode != link_settings->LoopbackMode) {
        VekMaskedDebugPrint(kMaskFailure, "Failing loopbackmode because loopback state could not be established\n");
        VekMaskedDebugPrint(kMaskFailure, "Asked for loopback mode %x got %x\n", link_settings->LoopbackMode,
                            state.LoopbackMode);
        return LoopbackNotEstablished();
    }

    uint64_t cycles = parameters->PacketsToSend / kPacketsPerCycle;
    if (cycles == 0 || parameters->PacketsToSend == kEveryPacket) cycles = 1;
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    const bool slow_phy = ModuleFacts(node, &module) && module.PhyType == kSlowPhyType;
    const uint32_t m = VekGetMacType(handle);

    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t restarts = 0;
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    while (stats.PacketsSent < parameters->PacketsToSend) {
        uint32_t control = 0;
        VekReadMacRegister32(handle, kReceiveControl, &control);
        VekWriteMacRegister32(handle, kReceiveControl, (control & ~kReceiveControlCleared) | kReceiveControlSet);
        if (slow_phy) VekDelayMilliseconds(kSlowPhySettleMs);
        if (m == 53 || m == 54) parameters->StopOnDescWbError = 0;
        result = _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, length, data, stop);
        // Only a lost frame is worth a restart; anything else ends the test.
        if (result != kNotReceived || *stop == 1) break;
        if (parameters->ContinueOnMissingPacket == 0 && parameters->DiagTestMaxMissingPackets < restarts) break;
        if (HardwareErrorsEnd(node, parameters)) break;
        VekMaskedDebugPrint(kMaskTest, "_DaktHaptLoopback resetting and continuing. Packets Sent: %d\n",
                            static_cast<int>(stats.PacketsSent));
        _DaktStartAdapterForTest(node, parameters, link_settings, 1);
        ++restarts;
        stats.PacketsSent = stats.PacketsReceived;
        if (restart_budget < restarts) {
            VekMaskedDebugPrint(kMaskFailure,
                                "_DaktHaptLoopback - too many times a packet was expected and not received.\n");
            break;
        }
        if (restarts >= cycles) break;
    }

    VekDelayMilliseconds(kDrainMs);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    if (node->HwStats != nullptr) VekGetAdapterStatistics(handle, node->HwStats, kStatisticsBytes);
    if (result == VEK_SUCCESS && stats.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktHaptLoopback: Zero packets sent\n");
        return NothingTransferred();
    }
    return result;
}

VEK_STATUS _DaktHaptTestLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                 VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                 uint32_t mode) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekClearAdapterStatistics(handle);
    VekStartAdapter(handle);
    VEK_LINK_SETTINGS local = {};
    if (link_settings == nullptr) {
        local.Size = sizeof(local);
        VekGetLinkSettings(handle, &local);
        link_settings = &local;
    }
    link_settings->LoopbackMode = mode;
    const VEK_STATUS result = _DaktHaptLoopback(node, parameters, link_settings, length, data, stop);
    // Whatever the result, the link leaves loopback and the adapter stops.
    link_settings->LoopbackMode = 0;
    VekResetLink(handle, link_settings, nullptr);
    VekStopAdapter(handle);
    return result;
}

VEK_STATUS _DaktHaptTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    return _DaktHaptTestLoopback(node, parameters, link_settings, length, data, stop, 1);
}

VEK_STATUS _DaktHaptTestPhyLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    return _DaktHaptTestLoopback(node, parameters, link_settings, length, data, stop, 2);
}

VEK_STATUS _DaktHaptTestTransceiverLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                            DAKT_STOP* stop) {
    return _DaktHaptTestLoopback(node, parameters, link_settings, length, data, stop, 3);
}

}  // extern "C"
