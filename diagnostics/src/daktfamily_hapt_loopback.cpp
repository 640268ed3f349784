// The gigabit family's loopback tests: the record by which the generic
// layer runs the family's loopback (the engine's quirks, the preconfigured
// test's plan of passes) with the slot functions that stand for it, and the
// external loopback through a plug at each speed.
#include <cstdio>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"
#include "vek_settings.h"

namespace {

constexpr uint32_t kReceiveControl = 0x100;
constexpr uint32_t kReceiveControlCleared = 0x8010u;  // bits 4 and 15
constexpr uint32_t kReceiveControlSet = 0x4u;         // bit 2
constexpr uint32_t kSlowPhyType = 7;
constexpr uint32_t kSlowPhySettleMs = 2000;

bool LoopbackModuleFacts(DAKT_ADAPTER_NODE* node, VEK_HAPT_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return _VekHaptGetDiagnosticFacts(node->AdapterHandle, FALSE, facts) != FALSE;
}

// Every frame goes on the current queue; the first Q401-class parts
// (revision 0) take one fixed frame size and no per-frame confirmation.
void FitParameters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) {
    parameters->TxQueueNumber = 0xFFFFFFFFu;
    const uint32_t m = VekGetMacType(node->AdapterHandle);
    if ((m == VEK_MAC_HAPT_Q401 || m == VEK_MAC_HAPT_Q402) && node->DeviceInformation.RevisionId == 0) {
        parameters->TxQueueNumber = 0;
        parameters->GenerateRandomPacketSize = 0;
        parameters->GenerateRandomPacketData = 0;
        parameters->ConfirmEveryTransmit = 0;
        parameters->PacketSize = 1024;
        parameters->BytesPerTransmit = 2048;
    }
}

// Before each round: receive control bit 2 set and bits 4 and 15 cleared;
// a PHY of type 7 given time to settle; the first hub parts do not stop on
// write-back errors.
void BeforeRound(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t control = 0;
    VekReadMacRegister32(handle, kReceiveControl, &control);
    VekWriteMacRegister32(handle, kReceiveControl, (control & ~kReceiveControlCleared) | kReceiveControlSet);
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    if (LoopbackModuleFacts(node, &module) && module.PhyType == kSlowPhyType) VekDelayMilliseconds(kSlowPhySettleMs);
    const uint32_t m = VekGetMacType(handle);
    if (m == VEK_MAC_HAPT_HOB || m == VEK_MAC_HAPT_HOB2) parameters->StopOnDescWbError = 0;
}

// ---------------------------------------------------------------- preconfigured loopback

constexpr uint32_t kMaskInit = 0x200u;
constexpr uint32_t kPacketBufferAllocation = 0x1000;
constexpr uint32_t kMediaLinkless = 3;

// The plan's words this family keeps: whether the part is a platform hub's
// (one plain pass, no buffer split), the packet-buffer split to restore and
// whether the adapter kept its split through resets before the test.
constexpr uint32_t kKeptHub = 0;
constexpr uint32_t kKeptSplit = 1;
constexpr uint32_t kKeptThroughResets = 2;

bool HubCode(uint32_t m) { return m >= VEK_MAC_HAPT_HOB && m <= VEK_MAC_HAPT_HOB_GEN5; }

DAKT_TXRX_PARAMETERS PreconfiguredSet(DAKT_ADAPTER_NODE* node) {
    DAKT_TXRX_PARAMETERS p =
        _DaktPreconfiguredLoopbackSet(HubCode(VekGetMacType(node->AdapterHandle)) ? 1024 : 4096);
    VEK_HAPT_DIAGNOSTIC_FACTS module;
    if (LoopbackModuleFacts(node, &module) && module.FpgaDevice) p.PacketsToSend = 500;
    return p;
}

DaktLoopbackEntry ChooseEntry(DAKT_ADAPTER_NODE* node, uint32_t phy) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VekGetMacType(handle) >= VEK_MAC_HAPT_Q320) {
        VEK_LINK_STATE state = {};
        state.Size = sizeof(state);
        VekGetLinkState(handle, &state);
        const char* forced = nullptr;
        if (VekGetLinkMode(handle) == VekRegisterLinkMode(3, "SGMII") && state.MediaType != kMediaCopper) {
            forced = "PHY loopback not supported - forcing MAC loopback";
        } else if (state.LinkEstablished != 1 && state.MediaType == kMediaLinkless) {
            forced = "Link not found - forcing MAC loopback";
        }
        if (forced != nullptr) {
            VekMaskedDebugPrint(kMaskTest, "%s", forced);
            VekMaskedDebugPrint(kMaskTest, "Running MAC loopback\n");
            return DaktTestMacLoopback;
        }
    }
    return _DaktPreconfiguredEntryOfKind(node, phy, true);
}

// The platform hub's parts run one pass, MAC or PHY, with segmentation in
// the extended test where the part has it; the others run a pass with the
// least and one with the most receive buffer (the parts up to code 10 only
// the second), and the parts up to code 61 keep their packet-buffer split
// in one register, put back afterwards.
DAKT_PRECONFIGURED_PLAN Plan(DAKT_ADAPTER_NODE* node, uint32_t phy, uint8_t) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t m = VekGetMacType(handle);
    DAKT_PRECONFIGURED_PLAN plan = {};
    plan.FirstPass = 1;
    plan.SegmentationDescriptorType = true;
    if (HubCode(m)) {
        VekMaskedDebugPrint(kMaskTest, "_DaktHobPerformPreconfiguredLoopbackTest\n");
        plan.Kept[kKeptHub] = 1;
        plan.Entry = phy == 1 ? DaktTestPhyLoopback : DaktTestMacLoopback;
        plan.Parameters = PreconfiguredSet(node);
        return plan;
    }
    VekMaskedDebugPrint(kMaskTest, "_DaktHaptPerformPreconfiguredLoopbackTest\n");
    plan.Parameters = PreconfiguredSet(node);
    plan.Entry = ChooseEntry(node, phy);
    if (m < VEK_MAC_HAPT_Q316) VekReadMacRegister32(handle, kPacketBufferAllocation, &plan.Kept[kKeptSplit]);
    plan.Kept[kKeptThroughResets] = handle->KeepPacketBufferAllocation;
    plan.FirstPass = m < VEK_MAC_HAPT_Q302 ? 1 : 0;
    plan.SegmentationDescriptorType = m >= VEK_MAC_HAPT_Q311;
    return plan;
}

// Mode 1 gives the receive side the least of the packet buffer, mode 2 the
// most (measured from the default split).
void _DaktHaptSetRxPacketBuffer(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (mode == 2) _VekHaptSetPacketBufferAllocation(handle, 0);
    VekMaskedDebugPrint(kMaskTest, mode == 1 ? "Setting PBA to min for RX\n" : "Setting PBA to max for RX\n");
    uint32_t level = 0xFFFFFFFFu;
    VekPushDebugPrintMask(kMaskTest, kMaskInit, &level, TRUE);
    _VekHaptSetPacketBufferAllocation(handle, mode);
    if (level != 0xFFFFFFFFu) VekPopDebugPrintMask(kMaskTest, level);
}

// The receive share of the packet buffer for a pass: the least in the
// first, the most in the second. The pass's entry resets the adapter before
// its frames, and a reset puts the default split back: the adapter keeps
// the split through resets until the test ends, so that each pass runs with
// the share it set. The most is measured from the default split, as the
// reset used to leave it, not from the first pass's least.
void BeforePass(DAKT_ADAPTER_NODE* node, DAKT_PRECONFIGURED_PLAN* plan, uint32_t pass) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (plan->Kept[kKeptHub] == 1 || VekGetMacType(handle) < VEK_MAC_HAPT_Q302) return;
    _DaktHaptSetRxPacketBuffer(handle, pass == 0 ? 1 : 2);
    VekSetKeepPacketBufferAllocation(handle, TRUE);
}

void AfterPasses(DAKT_ADAPTER_NODE* node, const DAKT_PRECONFIGURED_PLAN* plan, uint8_t extended, VEK_STATUS result) {
    if (plan->Kept[kKeptHub] == 1) return;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t m = VekGetMacType(handle);
    if (!(result == VEK_SUCCESS && extended == 1 && m > VEK_MAC_HAPT_SOV9))
        VekMaskedDebugPrint(kMaskTest, "Quplex test not supported\n");
    const uint32_t split = plan->Kept[kKeptSplit];
    VekMaskedDebugPrint(kMaskTest, "Restoring original PBA value of 0x%08x\n", split);
    if (m < VEK_MAC_HAPT_Q316) {
        uint32_t now = 0;
        VekReadMacRegister32(handle, kPacketBufferAllocation, &now);
        if (now != split) VekWriteMacRegister32(handle, kPacketBufferAllocation, split);
    }
    VekSetKeepPacketBufferAllocation(handle, static_cast<BOOLEAN>(plan->Kept[kKeptThroughResets]));
}

// ---------------------------------------------------------------- external loopback

constexpr uint32_t kMaskQuiet = 0x810000u;


// The forced speed of the plug's link: 10, 100 or 1000 Mb/s.
uint32_t ForcedSpeed(uint32_t mbps) { return mbps == 10 ? 2u : mbps == 100 ? 8u : 0x8000u; }

}  // namespace

extern "C" VEK_STATUS _DaktHaptLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                        DAKT_STOP* stop) {
    return _DaktRunLoopbackEngine(node, parameters, link_settings, length, data, stop, &_DaktHaptLoopbackFamily);
}

// The slot functions that stand for the family's loopback: the mode
// wrapper, the fixed places with the loopback modes they run, and the
// preconfigured tests.
#define DAKT_HAPT_PLACES(X)                    \
    X(_DaktHaptTestMacLoopback, 1)             \
    X(_DaktHaptTestPhyLoopback, 2)             \
    X(_DaktHaptTestTransceiverLoopback, 3)
DAKT_LOOPBACK_MODE_WRAPPER(_DaktHaptLoopbackFamily, _DaktHaptTestLoopback)
#define DAKT_HAPT_PLACE(name, mode) DAKT_LOOPBACK_PLACE_WRAPPER(_DaktHaptLoopbackFamily, name)
DAKT_HAPT_PLACES(DAKT_HAPT_PLACE)
#undef DAKT_HAPT_PLACE
DAKT_PRECONFIGURED_WRAPPER(_DaktHaptLoopbackFamily, _DaktHaptPreconfiguredLoopbackTest, 0)
DAKT_PRECONFIGURED_WRAPPER(_DaktHaptLoopbackFamily, _DaktHaptPreconfiguredExtendedLoopbackTest, 1)

extern "C" {

VEK_STATUS _DaktHaptPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint32_t phy, uint8_t extended,
                                                     DAKT_STOP* stop) {
    return _DaktRunPreconfiguredLoopback(node, phy, extended, stop, &_DaktHaptLoopbackFamily);
}

VEK_STATUS _DaktHaptSetupExternalLoopback(DAKT_ADAPTER_NODE* node, uint32_t mbps, DAKT_TXRX_PARAMETERS*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (mbps != 10 && mbps != 100 && mbps != 1000) return VEK_NOT_IMPLEMENTED;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_SETTINGS settings = {};
    settings.Size = sizeof(settings);
    VekGetLinkSettings(handle, &settings);
    VekStartAdapter(handle);
    if (mbps == 1000) {
        settings.ForcedSpeedDuplex = 0x8000;
        settings.LoopbackMode = 2;
        VekResetLink(handle, &settings, nullptr);
    } else {
        // The PHY reset with the speed, then forced to it at full duplex.
        const bool fast = mbps == 100;
        VekWritePhyRegister16(handle, 0, fast ? 0xA100 : 0x8100);
        VekDelayMilliseconds(10);
        VekWritePhyRegister16(handle, 0, fast ? 0x2100 : 0x0100);
        VekDelayMilliseconds(10);
        uint16_t control = 0;
        VekReadPhyRegister16(handle, 0, &control);
        VekWritePhyRegister16(handle, 0, static_cast<uint16_t>((control & ~0x300u) | (fast ? 0x1941u : 0x1841u)));
    }
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    DaktClearStatistics(node);
    return VEK_SUCCESS;
}

VEK_STATUS _DaktHaptRunExternalLoopback(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                        DAKT_STOP* stop) {
    DAKT_EXTERNAL_SPEED speed;
    speed.Mbps = mbps;
    speed.Count = count;
    if (HubCode(VekGetMacType(node->AdapterHandle))) speed.PacketFormat = 0xFF030004u;
    speed.ForcedSpeed = ForcedSpeed(mbps);
    speed.StopFails = true;
    return _DaktExternalLoopbackAtSpeed(node, &speed, message, stop);
}

VEK_STATUS _DaktHaptExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop) {
    if (node == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = *static_cast<DAKT_EXTERNAL_LOOPBACK_COUNTS*>(record);
    // 10, 100 and 1000 Mb/s; the oldest parts not the last.
    uint32_t runs = 0x7;
    if (VekGetMacType(node->AdapterHandle) < VEK_MAC_HAPT_Q302) {
        VekMaskedDebugPrint(kMaskTest,
                            "Adapter does not support 1gb external loopback. Setting 1gb packet count to 0\n");
        counts.Packets[2] = 0;
        runs = 0x3;
    }
    // A count only at a speed the part does not run would run nothing and
    // pass: it is refused as no count at all.
    if (!_DaktExternalLoopbackSpeedsAsked(&counts, runs)) {
        VekMaskedDebugPrint(kMaskQuiet, "Incorrect number of packets set for all supported speeds");
        return VEK_INVALID_PARAMETER;
    }
    if (message != nullptr) message[0] = '\0';
    static const uint32_t kSpeeds[] = {10, 100, 1000};
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t i = 0; i < 3; ++i) {
        const int mbps = static_cast<int>(kSpeeds[i]);
        result = VEK_SUCCESS;
        if (counts.Packets[i] == 0) {
            VekMaskedDebugPrint(kMaskTest, "External loopback at %dmbit requested 0 packets - skipping.\n", mbps);
            continue;
        }
        VekMaskedDebugPrint(kMaskTest, "External loopback at %dmbit running.\n", mbps);
        result = _DaktHaptRunExternalLoopback(node, kSpeeds[i], counts.Packets[i], message, stop);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(mbps == 100 ? kMaskTest : kMaskFailure, "External loopback at %dmbit failed. Quitting\n",
                                mbps);
            return result;
        }
    }
    return result;
}

}  // extern "C"

// The generic layer runs this family's loopback from this record (the
// engine's quirks and the preconfigured test's plan); the slot functions
// above are what the family's slot table installs, so that a caller of a
// slot gets the same run.
const DAKT_LOOPBACK_FAMILY _DaktHaptLoopbackFamily = {
    .Engine = "_DaktHaptLoopback",
    .StatisticsBytes = kStatisticsBytes,
    .FitParameters = FitParameters,
    .BeforeRound = BeforeRound,
    .ModeSlot = _DaktHaptTestLoopback,
#define DAKT_HAPT_PLACE_ROW(name, mode) {name, mode, nullptr},
    .Places = {DAKT_HAPT_PLACES(DAKT_HAPT_PLACE_ROW){nullptr, 0, nullptr}},
#undef DAKT_HAPT_PLACE_ROW
    .PreconfiguredSlot = _DaktHaptPreconfiguredLoopbackTest,
    .Plan = Plan,
    .BeforePass = BeforePass,
    .AfterPasses = AfterPasses,
};
#undef DAKT_HAPT_PLACES
