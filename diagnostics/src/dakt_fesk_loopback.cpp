// The fast-ethernet family's loopback tests: the core that runs the
// lock-step exchange in the loopback mode the link settings ask for, the MAC
// and PHY wrappers around it, the preconfigured test and the external
// loopback through a plug at 10 and 100 Mb/s.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_fesk.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/fesk_lb"

namespace {

constexpr uint32_t kFeskLbMac = 1;
constexpr uint32_t kFeskLbPhy = 2;
constexpr uint32_t kFeskLbExternal = 4;
constexpr uint32_t kFeskLbAnySpeed = 0x8000;
constexpr uint32_t kFeskLbAttempts = 3;
// Every speed and duplex the family's PHY can advertise (10 and 100 Mb/s,
// half and full).
constexpr uint32_t kFeskLbAllSpeeds = 0xF;
constexpr uint32_t kFeskLbDrainMs = 5;

VEK_STATUS FeskLoopbackFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7015, "Loopback failed"); }
VEK_STATUS FeskNothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}

// The preconfigured set: 10000 frames of 100 to 1510 bytes; the
// hub-integrated PHYs loop back in the MAC, and so does every kind but 1.
DAKT_PRECONFIGURED_PLAN FeskPreconfiguredPlan(DAKT_ADAPTER_NODE* node, uint32_t kind, uint8_t) {
    DAKT_PRECONFIGURED_PLAN plan = {};
    plan.FirstPass = 1;
    plan.Parameters = _DaktPreconfiguredLoopbackSet(1510);
    plan.Parameters.PacketsToSend = 10000;
    plan.Parameters.MinRandomPacketSize = 100;
    plan.Parameters.ContinueOnMissingPacket = 1;
    uint32_t phy = 0;
    VekGetPhyId(node->AdapterHandle, &phy);
    const bool mac = phy == kDaktFeskHubPhyA || phy == kDaktFeskHubPhyB || kind != 1;
    plan.Entry = mac ? DaktTestMacLoopback : DaktTestPhyLoopback;
    return plan;
}

// What the attempts of one speed's external loopback pass counted, all of
// them together: the line a failed pass notes speaks of the whole pass.
struct FeskPassCounts {
    unsigned long long sent = 0;
    unsigned long long back = 0;
    unsigned long long changed = 0;
    void Add(const DAKT_TXRX_STATISTICS& stats) {
        sent += stats.PacketsSent;
        back += stats.PacketsReceived;
        changed += stats.DataCompareFailures;
    }
};

}  // namespace

extern "C" {

VEK_STATUS _DaktFeskLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t count, void* data, DAKT_STOP* stop) {
    if (node == nullptr || link_settings == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _VekFeskReadAdapterMacAddress(handle, node->StationAddress);
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    _VekFeskResetLink(handle, link_settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state));
    DaktClearStatistics(node);
    if (state.LoopbackMode != link_settings->LoopbackMode) {
        VekMaskedDebugPrint(kMaskTest, "_DaktFeskLoopback: Loopback Mode in LinkSettings and LinkState is different\n");
        return FeskLoopbackFailed();
    }
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    const VEK_STATUS result =
        _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, count, data, stop);
    VekDelayMilliseconds(kFeskLbDrainMs);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    if (result != VEK_SUCCESS) return result;
    if (node->Statistics.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktFeskLoopback: Zero packets sent\n");
        return FeskNothingTransferred();
    }
    return VEK_SUCCESS;
}

}  // extern "C"

// The slot functions that stand for the family's loopback: MAC (1) and PHY
// (2) loopback around the core, the adapter started first (its counters
// left as they are) and the link back to no loopback with the same
// settings afterwards; PHY loopback at any speed. The preconfigured test
// serves both preconfigured slots.
DAKT_LOOPBACK_PLACE_WRAPPER(_DaktFeskLoopbackFamily, _DaktFeskTestMacLoopback)
DAKT_LOOPBACK_PLACE_WRAPPER(_DaktFeskLoopbackFamily, _DaktFeskTestPhyLoopback)
DAKT_PRECONFIGURED_WRAPPER(_DaktFeskLoopbackFamily, _DaktFeskPreconfiguredLoopbackTest, 0)

const DAKT_LOOPBACK_FAMILY _DaktFeskLoopbackFamily = {
    .OwnEngine = _DaktFeskLoopback,
    .KeepsAdapterStatistics = true,
    .PhyForcedSpeed = kFeskLbAnySpeed,
    .Places = {{_DaktFeskTestMacLoopback, kFeskLbMac, "_DaktFeskTestMacLoopback - ENTRY\n"},
               {_DaktFeskTestPhyLoopback, kFeskLbPhy, nullptr}},
    .PreconfiguredSlot = _DaktFeskPreconfiguredLoopbackTest,
    .PreconfiguredEntry = {kMaskTest, "_DaktFeskPreconfiguredLoopbackTest\n", nullptr},
    .QuietPasses = true,
    .Plan = FeskPreconfiguredPlan,
};

extern "C" {

// ---------------------------------------------------------------- external loopback

VEK_STATUS _DaktFeskRunExternalLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        VEK_LINK_SETTINGS* link_settings, uint16_t count, void* data,
                                        DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DaktClearStatistics(node);
    VekStartAdapter(handle);
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    VekGetLinkState(handle, &state);
    VEK_LINK_SETTINGS local = {};
    local.Size = sizeof(local);
    VEK_LINK_SETTINGS* settings = link_settings;
    if (settings == nullptr) {
        VekGetLinkSettings(handle, &local);
        local.LoopbackMode = kFeskLbExternal;
        local.ForcedSpeedDuplex = kFeskLbAnySpeed;
        settings = &local;
    }
    settings->AutoNegWaitToComplete = 1;
    settings->AutoNegEnabled = 0;
    const VEK_STATUS result = _DaktFeskLoopback(node, parameters, settings, count, data, stop);
    settings->LoopbackMode = 0;
    settings->AutoNegEnabled = 1;
    // A forced-speed pass built its settings with nothing advertised; put
    // back as they are, the PHY would negotiate offering no mode and never
    // link again, so the next speed's pass (and the adapter's next user)
    // would wait for a link that cannot come. Autonegotiation comes back
    // offering every speed instead.
    if (settings->AutoNegAdvertisedSpeedDuplex == 0) settings->AutoNegAdvertisedSpeedDuplex = kFeskLbAllSpeeds;
    VekResetLink(handle, settings, nullptr);
    return result;
}

VEK_STATUS _DaktFeskPerformExternalLoopback(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                            DAKT_STOP* stop) {
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    VEK_STATUS reset = VEK_SUCCESS;
    bool waited = false;
    bool linked = false;
    FeskPassCounts counts;
    for (uint32_t attempt = 0; attempt < kFeskLbAttempts; ++attempt) {
        if (node == nullptr || stop == nullptr || *stop == 1) {
            status = AdapterNotReady();
            VekMaskedDebugPrint(kMaskFailure, "_DaktFeskPerformExternalLoopback: VekResetAdapter Failed %x\n", reset);
        } else {
            DAKT_TXRX_PARAMETERS parameters;
            std::memset(&parameters, 0, sizeof(parameters));
            parameters.PacketsToSend = count;
            parameters.PacketsToReceive = count;
            parameters.PacketSize = 1008;
            parameters.PacketFormat = 0xFF020000u;
            parameters.ClearStatsCounts = 1;
            parameters.VerifyReceiveData = 1;
            const VEK_STATUS reset_now = VekResetAdapter(node->AdapterHandle);
            if (reset_now != VEK_SUCCESS) {
                reset = reset_now;
            } else {
                waited = true;
                if (_DaktPollForValidLink(node, stop, 0, 0)) {
                    linked = true;
                    VEK_LINK_SETTINGS settings = {};
                    settings.Size = sizeof(settings);
                    settings.ForcedSpeedDuplex = mbps == 10 ? 2 : 8;
                    settings.LoopbackMode = kFeskLbExternal;
                    status = _DaktFeskRunExternalLoopback(node, &parameters, &settings, 0, nullptr, stop);
                    counts.Add(node->Statistics);
                }
            }
        }
        if (status == VEK_SUCCESS || status == kNoUsableLink) break;
    }
    // A pass that ran says what it found at its speed. One that never ran
    // has no status of its own: the one the attempts started with would
    // report a parameter the caller never gave. Either every reset the
    // attempts asked for failed, and the last reset's status is the answer,
    // or the attempts waited for a link and found none at this speed.
    if (status != VEK_SUCCESS && stop != nullptr && *stop != 1) {
        if (!waited && reset != VEK_SUCCESS) {
            status = reset;
            _DaktNoteFailureCause("The adapter could not be reset for the pass at %u Mb/s (0x%08X %s): the pass "
                                  "sent no frame\n",
                                  mbps, reset, Text(reset));
        } else if (waited && (!linked || status == kNoUsableLink)) {
            status = kNoUsableLink;
            _DaktNoteFailureCause(DAKT_CAUSE_NO_LINK_AT_SPEED, mbps);
        } else if (linked) {
            _DaktNoteExternalPassCause(mbps, counts.sent, counts.back, counts.changed);
        }
    }
    DAKT_STOP no_stop = 0;
    return _DaktExternalSpeedOutcome(message, mbps, status, stop != nullptr ? stop : &no_stop);
}

VEK_STATUS _DaktFeskExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop) {
    if (record == nullptr) return FeskLoopbackFailed();
    const uint32_t* counts = static_cast<const uint32_t*>(record);
    // 10 and 100 Mb/s.
    if (!_DaktExternalLoopbackSpeedsAsked(static_cast<const DAKT_EXTERNAL_LOOPBACK_COUNTS*>(record), 0x3)) {
        VekMaskedDebugPrint(0x810000u, "Incorrect number of packets set for all supported speeds");
        return VEK_INVALID_PARAMETER;
    }
    if (message != nullptr) message[0] = '\0';
    if (counts[0] != 0) {
        const VEK_STATUS result = _DaktFeskPerformExternalLoopback(node, 10, counts[0], message, stop);
        if (result != VEK_SUCCESS) return result;
    }
    if (counts[1] != 0) {
        const VEK_STATUS result = _DaktFeskPerformExternalLoopback(node, 100, counts[1], message, stop);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Extlb returns %08x\n", result);
            return result;
        }
    }
    VekMaskedDebugPrint(kMaskTest, "ExternalLoopback test - successful.\n");
    return VEK_SUCCESS;
}

}  // extern "C"
