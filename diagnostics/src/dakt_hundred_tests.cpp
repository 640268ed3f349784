// The 100-gigabit family's own tests: the loopback engine that repeats the
// lock-step exchange with restarts after lost frames, the MAC loopback test
// around it, the register test over the family's five-row table and the
// EEPROM test, which has the firmware verify the NVM checksum over the
// Tools queue.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kMerxMacLoopback = 1;
constexpr uint32_t kMerxSwitchLoopback = 6;
constexpr VEK_DEBUG_PRINT_MASK kMerxBadHandle = 0x900020u;
constexpr VEK_DEBUG_PRINT_MASK kMerxRegisterFailure = 0xB00000u;
constexpr VEK_DEBUG_PRINT_MASK kMerxRegisterPass = 0x200000u;
constexpr VEK_DEBUG_PRINT_MASK kMerxEepromLines = 0x940000u;
// Register names stay private to the family: every line prints this instead.
constexpr const char* kMerxPrivateName = "<PRIVATE-NAME>";

VEK_STATUS MerxNothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}
VEK_STATUS MerxRegisterTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8001, "Register test failed"); }
VEK_STATUS MerxMacLoopbackFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8003, "MAC Loopback test failed");
}
VEK_STATUS MerxEepromTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8006, "EEPROM test failed"); }

// The registers the register test checks: four status registers that a
// working port reports in a known state, and one it may write.
constexpr DAKT_MERX_REGISTER_TEST_ROW kMerxRegisterRows[] = {
    {"PRTGEN_STATUS", 0xB8100, 1, 0x3, 0x3, 0},
    {"PFPCI_STATUS1", 0x9DA00, 1, 0x1, 0x1, 0},
    {"GLPCI_VENDORID", 0x9DEC8, 1, 0xFFFF, 0x8086, 0},
    {"PRTMAC_HSEC_CTL_RX_ENABLE", 0x1E30E0, 1, 0x1, 0x1, 0},
    {"PFGEN_STATE", 0x88000, 0, 0xF, 0x0, 0xF},
};

// A node whose adapter handle carries a valid signature.
bool MerxHandleUsable(DAKT_ADAPTER_NODE* node, const char* function, VEK_DEBUG_PRINT_MASK mask) {
    const VEK_ADAPTER_HANDLE handle = node != nullptr ? node->AdapterHandle : nullptr;
    if (handle != nullptr && VekIsAdapterHandleSignatureValid(handle, function, __LINE__)) return true;
    VekMaskedDebugPrintFileLine(mask, function, __LINE__, "Adapter handle is not valid: %p, %p\n",
                                static_cast<void*>(node), static_cast<void*>(handle));
    return false;
}

// The family's own register and firmware calls take only an adapter that
// module 7 opened.
bool MerxFamilyHandle(DAKT_ADAPTER_NODE* node, const char* function, VEK_DEBUG_PRINT_MASK mask,
                      VEK_MERX_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    if (!MerxHandleUsable(node, function, mask)) return false;
    if (_VekMerxGetDiagnosticFacts(node->AdapterHandle, facts)) return true;
    VekMaskedDebugPrintFileLine(mask, function, __LINE__, "Adapter handle is not valid: %p, %p\n",
                                static_cast<void*>(node), static_cast<void*>(node->AdapterHandle));
    return false;
}

// One row of the register test; false when it failed (its lines printed).
bool MerxTestRegisterRow(VEK_ADAPTER_HANDLE handle, const DAKT_MERX_REGISTER_TEST_ROW& row, const char* function) {
    uint32_t entry = 0;
    VEK_STATUS status = _VekMerxReadMacRegister32(handle, row.Offset, &entry);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxRegisterFailure, function, __LINE__, "Cannot read register '%s' (0x%08X): %s\n",
                                    kMerxPrivateName, row.Offset, Text(status));
        return false;
    }
    if (row.ReadOnly) {
        const bool pass = (entry & row.Mask) == row.Expected;
        VekMaskedDebugPrintFileLine(pass ? kMerxRegisterPass : kMerxRegisterFailure, function, __LINE__,
                                    "Result of test of register '%s' (0x%08X): %s - READ: 0x%08X - EXPECTED: 0x%08X\n",
                                    kMerxPrivateName, row.Offset, pass ? "OK" : "FAILED", entry, row.Expected);
        return pass;
    }
    status = _VekMerxWriteMacRegister32(handle, row.Offset, row.Write);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxRegisterFailure, function, __LINE__,
                                    "Cannot write register '%s' (0x%08X): %s\n", kMerxPrivateName, row.Offset,
                                    Text(status));
        return false;
    }
    uint32_t written = 0;
    bool read_back = true;
    status = _VekMerxReadMacRegister32(handle, row.Offset, &written);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxRegisterFailure, function, __LINE__,
                                    "Cannot read register '%s' (0x%08X) after write: %s\n", kMerxPrivateName,
                                    row.Offset, Text(status));
        read_back = false;
    }
    // The value found on entry goes back whatever the read-back gave.
    status = _VekMerxWriteMacRegister32(handle, row.Offset, entry);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxRegisterFailure, function, __LINE__,
                                    "Cannot restore value 0x%08X of register '%s' (0x%08X): %s\n", entry,
                                    kMerxPrivateName, row.Offset, Text(status));
    }
    const bool pass = read_back && (written & row.Mask) == row.Write;
    VekMaskedDebugPrintFileLine(pass ? kMerxRegisterPass : kMerxRegisterFailure, function, __LINE__,
                                "Result of test of register '%s' (0x%08X): %s - READ ON ENTRY: 0x%08X / EXPECTED: "
                                "0x%08X / WRITE: 0x%08X / WRITTEN: 0x%08X\n",
                                kMerxPrivateName, row.Offset, pass ? "OK" : "FAILED", entry, row.Expected, row.Write,
                                written);
    return pass;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- loopback engine

VEK_STATUS _DaktMerxLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Long runs may lose a frame now and then: one restart per 5000 frames.
    const uint32_t restart_budget = DaktRestartBudget(static_cast<uint32_t>(parameters->PacketsToSend));
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "_DaktMerxLoopback");
    VekReadAdapterMacAddress(handle, node->StationAddress);

    parameters->AcceptBroadcastPackets = 1;
    parameters->ContinueOnMissingPacket = 0;
    parameters->PacketsToSend = kDaktFramesPerRun;
    // Frames go to the broadcast address, which every loopback path takes
    // back; in switch loopback the switch only turns frames addressed to the
    // port back to it, and no link is needed there.
    uint8_t destination[6];
    std::memcpy(destination, kBroadcast, sizeof(destination));
    if (link_settings != nullptr && link_settings->LoopbackMode == kMerxSwitchLoopback) {
        VekReadAdapterMacAddress(handle, destination);
        parameters->IgnoreLinkStatus = 1;
    }

    return _DaktRestartingLockStepRun(node, parameters, link_settings, destination, packet_type, data, stop,
                                      restart_budget, MerxNothingTransferred());
}

// ---------------------------------------------------------------- MAC loopback

VEK_STATUS _DaktMerxTestMacLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* link_settings, uint16_t packet_type, void* data,
                                    DAKT_STOP* stop) {
    const char* function = "_DaktMerxTestMacLoopback";
    if (!MerxHandleUsable(node, function, kMerxBadHandle)) return VEK_INVALID_PARAMETER;
    if (parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrintFileLine(kMaskTest, function, __LINE__, "Performing MAC Loopback test\n");
    // The link as it is, to put back at the end.
    VEK_LINK_SETTINGS saved = {};
    saved.Size = sizeof(saved);
    VEK_STATUS status = VekGetLinkSettings(handle, &saved);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxBadHandle, function, __LINE__, "Failed to get Link Settings: %s\n",
                                    TextOf(status));
    }
    VEK_LINK_SETTINGS local = saved;
    VEK_LINK_SETTINGS* settings = link_settings != nullptr ? link_settings : &local;
    settings->LoopbackMode = kMerxMacLoopback;
    VEK_STATUS result = VEK_SUCCESS;
    status = VekResetLink(handle, settings, nullptr);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxBadHandle, function, __LINE__, "Failed to enable MAC Loopback: %s\n",
                                    TextOf(status));
        result = MerxMacLoopbackFailed();
    } else {
        result = _DaktMerxLoopback(node, parameters, settings, packet_type, data, stop);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrintFileLine(kMerxBadHandle, function, __LINE__, "Loopback test failes: %s\n",
                                        TextOf(result));
        }
    }
    // The link goes back as it was, also after a failed enable that may have
    // changed part of it. Without a partner the link then reports none,
    // which says nothing about the loopback.
    settings->LoopbackMode = 0;
    saved.LoopbackMode = 0;
    status = VekResetLink(handle, &saved, nullptr);
    if (status != VEK_SUCCESS && status != kNoUsableLink) {
        VekMaskedDebugPrintFileLine(kMerxBadHandle, function, __LINE__, "Failed to disable MAC Loopback: %s\n",
                                    TextOf(status));
        return MerxMacLoopbackFailed();
    }
    return result;
}

// ---------------------------------------------------------------- register test

VEK_STATUS _DaktMerxTestAdapterRegisters(DAKT_ADAPTER_NODE* node, uint32_t* last_register, DAKT_STOP*) {
    const char* function = "_DaktMerxTestAdapterRegisters";
    VEK_MERX_DIAGNOSTIC_FACTS module;
    if (!MerxFamilyHandle(node, function, kMerxRegisterFailure, &module)) return VEK_INVALID_PARAMETER;
    if (last_register == nullptr) {
        VekMaskedDebugPrintFileLine(kMerxRegisterFailure, function, __LINE__, "LastRegisterTested cannot be NULL!\n");
        return VEK_INVALID_PARAMETER;
    }
    VEK_STATUS result = VEK_SUCCESS;
    // A failing row does not end the test: every row is checked and reported.
    for (const DAKT_MERX_REGISTER_TEST_ROW& row : kMerxRegisterRows) {
        *last_register = row.Offset;
        if (!MerxTestRegisterRow(node->AdapterHandle, row, function)) result = MerxRegisterTestFailed();
    }
    if (result == VEK_SUCCESS) *last_register = 0xFFFFFFFFu;
    return result;
}

// ---------------------------------------------------------------- EEPROM test

VEK_STATUS _DaktMerxTestEeprom(DAKT_ADAPTER_NODE* node) {
    const char* function = "_DaktMerxTestEeprom";
    VEK_MERX_DIAGNOSTIC_FACTS module;
    if (!MerxFamilyHandle(node, function, kMerxEepromLines, &module)) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (_VekMerxAcquireToolsAq(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrintFileLine(kMerxEepromLines, function, __LINE__, "Cannot aquire Tools Q.\n");
        return MerxEepromTestFailed();
    }
    VEK_STATUS result = VEK_SUCCESS;
    const int32_t shared = merx_nvm_validate_checksum(module.SharedHw);
    if (shared != 0) {
        VekMaskedDebugPrintFileLine(kMerxEepromLines, function, __LINE__, "Checksum validation failed. Error: %s.\n",
                                    _VekMerxGetStatusString(shared));
        result = MerxEepromTestFailed();
    }
    _VekMerxReleaseToolsAq(handle);
    return result;
}

}  // extern "C"
