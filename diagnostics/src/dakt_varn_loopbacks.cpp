// The 10-gigabit family's loopback tests: the engine that runs the lock-step
// exchange in a loopback mode and restarts the adapter after a lost frame,
// the wrappers that put the link into MAC, PHY or transceiver loopback
// around it, the external loopback through a plug at each speed the adapter
// offers, and the two preconfigured loopbacks.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "dakt_varn.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

namespace {

constexpr uint32_t kVarnLbStatisticsBytes = 1600;
constexpr uint32_t kVarnLbSlowPhySettleMs = 5000;
// PHY device 1 register 0 bit 11: the PHY's low-power state, which the
// copper PHYs (types 2 and 3) must leave before they pass frames.
constexpr uint32_t kVarnLbPmaDevice = 1;
constexpr uint32_t kVarnLbPmaControl = 0;
constexpr uint16_t kVarnLbLowPower = 1u << 11;

VEK_STATUS VarnLbNotEstablished() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701B, "Error setting up loopback mode");
}

uint32_t VarnLbPhyType(DAKT_ADAPTER_NODE* node) {
    VEK_VARN_DIAGNOSTIC_FACTS facts;
    std::memset(&facts, 0, sizeof(facts));
    return _VekVarnGetDiagnosticFacts(node->AdapterHandle, &facts) ? facts.PhyType : 0;
}

// ---------------------------------------------------------------- external loopback

constexpr uint32_t kVarnLbQuiet = 0x810000u;

// The forced speed of the plug's link. 10 Mb/s runs at 10 Mb/s (mask 0x2):
// a count asked for that speed is never run at another one.
uint32_t VarnLbForcedSpeed(uint32_t mbps) {
    switch (mbps) {
    case 10: return 0x2;
    case 100: return 0x8;
    case 1000: return 0x20;
    case 10000: return 0x80;
    default: return 0x8000;
    }
}

// The speeds in the order they run: capability bit, count index, Mb/s.
struct VarnLbSpeed {
    uint32_t capability;
    uint32_t count;
    uint32_t mbps;
};
constexpr VarnLbSpeed kVarnLbSpeeds[] = {{0x2, 0, 10}, {0x8, 1, 100}, {0x20, 2, 1000}, {0x80, 5, 10000}};

}  // namespace

extern "C" {

VEK_STATUS _DaktVarnLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr || link_settings == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Long runs may lose a frame now and then: one restart per 5000 frames.
    const uint32_t budget = DaktRestartBudget(static_cast<uint32_t>(parameters->PacketsToSend));
    VekReadAdapterMacAddress(handle, node->StationAddress);

    const uint32_t phy = VarnLbPhyType(node);
    if (phy == 2 || phy == 3) {
        uint16_t control = 0;
        if (VekReadPhyRegister16Ex(handle, kVarnLbPmaDevice, kVarnLbPmaControl, &control) == VEK_SUCCESS) {
            VekWritePhyRegister16Ex(handle, kVarnLbPmaDevice, kVarnLbPmaControl,
                                    static_cast<uint16_t>(control & ~kVarnLbLowPower));
        }
    }
    _DaktStartAdapterForTest(node, parameters, link_settings, 1);
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);

    VEK_LINK_STATE state;
    std::memset(&state, 0, sizeof(state));
    state.Size = sizeof(state);
    VekGetLinkState(handle, &state);
    if (state.LoopbackMode != link_settings->LoopbackMode) {
        VekMaskedDebugPrint(kMaskFailure, "Failing loopbackmode because loopback state could not be established\n");
        return VarnLbNotEstablished();
    }
    if (VekGetMacType(handle) == VEK_MAC_VARN_Q503EM_A && (state.LoopbackMode == 2 || state.LoopbackMode == 3)) {
        _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
        if (phy == 8 || phy == 28) VekDelayMilliseconds(kVarnLbSlowPhySettleMs);
    }

    return _DaktLockStepUntilReceived(node, parameters, link_settings, node->StationAddress, length, data, stop,
                                      "_DaktVarnLoopback", budget, kVarnLbStatisticsBytes);
}

}  // extern "C"

// The slot functions that stand for the family's loopback: the mode
// wrapper, the fixed places with the loopback modes they run, and the
// preconfigured tests (the extended one is the segmentation-offload test).
#define DAKT_VARN_PLACES(X)                    \
    X(_DaktVarnTestMacLoopback, 1)             \
    X(_DaktVarnTestPhyLoopback, 2)             \
    X(_DaktVarnTestTransceiverLoopback, 3)
DAKT_LOOPBACK_MODE_WRAPPER(_DaktVarnLoopbackFamily, _DaktVarnTestLoopback)
#define DAKT_VARN_PLACE(name, mode) DAKT_LOOPBACK_PLACE_WRAPPER(_DaktVarnLoopbackFamily, name)
DAKT_VARN_PLACES(DAKT_VARN_PLACE)
#undef DAKT_VARN_PLACE
DAKT_PRECONFIGURED_WRAPPER(_DaktVarnLoopbackFamily, _DaktVarnPreconfiguredLoopbackTest, 0)
DAKT_PRECONFIGURED_WRAPPER(_DaktVarnLoopbackFamily, _DaktVarnPreconfiguredExtendedLoopbackTest, 1)

extern "C" {

VEK_STATUS _DaktVarnExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                            DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_EXTERNAL_SPEED speed;
    speed.Mbps = mbps;
    speed.Count = count;
    speed.ForcedSpeed = VarnLbForcedSpeed(mbps);
    // The external loopback only turns the PHY round and keeps the link's
    // speed (after a reset, the fastest the PHY offers): the link first
    // comes up offering the pass's speed alone, and a pass that still ran at
    // another fails.
    speed.SpeedBeforeLoopback = speed.ForcedSpeed;
    speed.LinkSpeedCode = speed.ForcedSpeed;
    return _DaktExternalLoopbackAtSpeed(node, &speed, message, stop);
}

VEK_STATUS _DaktVarnExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t capabilities = 0;
    VekGetLinkCapabilities(node->AdapterHandle, &capabilities);
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    const DAKT_EXTERNAL_LOOPBACK_COUNTS& counts = *static_cast<const DAKT_EXTERNAL_LOOPBACK_COUNTS*>(record);
    uint32_t runs = 0;
    for (const VarnLbSpeed& speed : kVarnLbSpeeds) {
        if ((capabilities & speed.capability) != 0) runs |= 1u << speed.count;
    }
    // A count only at speeds the port does not run walks the speeds and runs
    // none; only without any of the four counts is the record refused.
    (void)_DaktExternalLoopbackSpeedsAsked(&counts, runs);
    bool any_count = false;
    for (const VarnLbSpeed& speed : kVarnLbSpeeds) any_count = any_count || counts.Packets[speed.count] != 0;
    if (!any_count) {
        VekMaskedDebugPrint(kVarnLbQuiet, "Incorrect number of packets set for all supported speeds");
        return VEK_INVALID_PARAMETER;
    }
    if (message != nullptr) message[0] = '\0';
    bool ran = false;
    for (const VarnLbSpeed& speed : kVarnLbSpeeds) {
        const uint32_t count = counts.Packets[speed.count];
        if ((capabilities & speed.capability) == 0 || count == 0) continue;
        ran = true;
        const VEK_STATUS result = _DaktVarnExternalLoopbackAtSpeed(node, speed.mbps, count, message, stop);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Extlb returns: %s\n", Text(result));
            return result;
        }
    }
    if (!ran) {
        VekMaskedDebugPrint(kMaskFailure, "Extlb returns: %s\n", Text(VEK_INVALID_PARAMETER));
        return VEK_INVALID_PARAMETER;
    }
    VekMaskedDebugPrint(kMaskTest, "ExternalLoopback test - successful.\n");
    return VEK_SUCCESS;
}

VEK_STATUS _DaktVarnRunPreconfiguredLoopback(DAKT_ADAPTER_NODE* node, uint32_t kind, uint8_t extended,
                                             DAKT_STOP* stop) {
    return _DaktRunPreconfiguredLoopback(node, kind, extended, stop, &_DaktVarnLoopbackFamily);
}

}  // extern "C"

const DAKT_LOOPBACK_FAMILY _DaktVarnLoopbackFamily = {
    .OwnEngine = _DaktVarnLoopback,
    .ModeSlot = _DaktVarnTestLoopback,
#define DAKT_VARN_PLACE_ROW(name, mode) {name, mode, nullptr},
    .Places = {DAKT_VARN_PLACES(DAKT_VARN_PLACE_ROW){nullptr, 0, nullptr}},
#undef DAKT_VARN_PLACE_ROW
    .PreconfiguredSlot = _DaktVarnPreconfiguredLoopbackTest,
    .PreconfiguredEntry = {kMaskTest, "_DaktVarnPreconfiguredLoopbackTest\n", nullptr},
    .RestoresLink = true,
    .ClearsResetDelay = true,
    .ExtendedRunsOffloadTest = true,
    .Choice = DaktPreconfiguredChoice::PhyTransceiverOrMac,
    .MaxRandomSize = 4096,
};
#undef DAKT_VARN_PLACES
