// The Energy Efficient Ethernet check: an idle link must rest in Low Power
// Idle, leave it once frames flow, and return to it when they stop. The
// adapter's EEE support is put back as it was found on every path.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

namespace {

// The EEE parameters by number: 1-3 the support state, 5 forces EEE
// negotiation, 7 reads nonzero while the link rests in Low Power Idle.
constexpr uint32_t kEeeSupportParameters[] = {1, 2, 3};
constexpr uint32_t kEeeForceNegotiation = 5;
constexpr uint32_t kEeeLowPowerIdle = 7;
constexpr uint32_t kPhyLoopbackMode = 2;
constexpr uint32_t kExternalLoopbackMode = 4;
// At this interval the elapsed time passes the 30000 ms limit on the 121st call: 120 calls make
// exactly 30000, which is still allowed.
constexpr uint32_t kEeeCallbackIntervalMs = 250;
constexpr uint64_t kEeeTestLimitMs = 30000;
// A count too large to be reached in the test's time, so the run is meant to end through the stop
// flag.
constexpr uint32_t kEeeEndlessFrames = 0xFFFFFFFFu;
constexpr uint32_t kEeePacketFormat = 0xFF020000u;

// One status serves the idle check before traffic, the one after it and the callback's timeout;
// the debug message tells them apart.
VEK_STATUS LpiNotAchieved() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8022, "The expected Low Power Idle state was not achived.");
}

// The value starts at 0, so a read that stores nothing counts as not idle and fails the check.
bool InLowPowerIdle(VEK_ADAPTER_HANDLE handle) {
    uint32_t value = 0;
    VekGetEeeParameter(handle, kEeeLowPowerIdle, &value);
    return value != 0;
}

// Decides both the forcing of EEE negotiation before the run and its removal afterwards, so the
// two stay paired.
bool LoopsBackForEee(const VEK_LINK_SETTINGS& settings) {
    return settings.LoopbackMode == kPhyLoopbackMode || settings.LoopbackMode == kExternalLoopbackMode;
}

}  // namespace

extern "C" {

// Watches the link while frames are being sent and ends the run by raising the stop flag, either
// when the link has left Low Power Idle or when the time is up. It reaches the test's result and
// stop flag through pointers in the context.
void _DaktEeeTestCallback(void* context) {
    auto* test = static_cast<DAKT_EEE_TEST_CONTEXT*>(context);
    if (test == nullptr || test->Node == nullptr) return;
    VekMaskedDebugPrint(kMaskTest, "DaktEeeTestCallback: Running the EEE test callback.\n");
    // Time is counted in nominal callback intervals, not read from a clock.
    test->ElapsedMs += test->Node->TxRxCallbackInterval;
    if (test->ElapsedMs > kEeeTestLimitMs) {
        VekMaskedDebugPrint(kMaskFailure, "DaktEeeTestCallback: Error, test took too much time.\n");
        *test->StopFlag = 1;
        *test->Status = LpiNotAchieved();
        test->Finished = 1;
    }
    // Starts at 1, the opposite of InLowPowerIdle: a read that stores nothing looks like a link
    // still idle, so the run goes on until the time limit instead of passing.
    uint32_t value = 1;
    VekGetEeeParameter(test->Node->AdapterHandle, kEeeLowPowerIdle, &value);
    if (value == 0) {
        // Frames took the link out of Low Power Idle: enough traffic.
        *test->StopFlag = 1;
        test->Finished = 1;
    }
}

// Notes the EEE support, enables it, starts the adapter, and checks for idle before and after a
// run of traffic that the callback ends. Failed idle checks are recorded in the result without
// returning, so the cleanup below still happens.
VEK_STATUS _DaktGenericTestEee(DAKT_ADAPTER_NODE* node, void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_PARAMETERS parameters = {};
    VEK_LINK_SETTINGS own_settings = {};
    VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Running the EEE Test\n");
    bool supported = true;
    // Has to come before the reset and the new defaults, which may change these values. Support
    // counts as on when all three are nonzero: 1, 1, 0 is put back as off.
    for (uint32_t number : kEeeSupportParameters) {
        uint32_t value = 0;
        VekGetEeeParameter(handle, number, &value);
        supported = supported && value != 0;
    }
    VekResetAdapter(handle);
    auto* settings = static_cast<VEK_LINK_SETTINGS*>(link_settings);
    // Without settings from the caller, the link's current ones are used with PHY loopback, so no
    // link partner is needed. Settings passed in are used as they are.
    if (settings == nullptr) {
        VekGetLinkSettings(handle, &own_settings);
        VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Setting the PHY loopback.\n");
        own_settings.LoopbackMode = kPhyLoopbackMode;
        settings = &own_settings;
    }
    VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Setting the default values in the EEE Setup register.\n");
    VekSetEeeParametersDefaults(handle);
    VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Enabling the EEE support.\n");
    VekSetEeeSupport(handle, TRUE);

    VEK_STATUS result = VEK_SUCCESS;
    // A nonzero return becomes the test's status as it stands, and the traffic part is skipped
    // along with its stop of the adapter.
    const uint8_t start_failed = _DaktStartAdapterForTest(node, &parameters, settings, 1);
    if (start_failed != 0) {
        result = start_failed;
        VekMaskedDebugPrint(kMaskFailure, "DaktGenericTestEee: Error, adapter did not start. Status code %d.\n",
                            static_cast<int>(result));
    } else {
        if (LoopsBackForEee(*settings)) {
            VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Forcing the EEE autoneg.\n");
            VekSetEeeParameter(handle, kEeeForceNegotiation, 1);
        }
        // Gives the idle link just over a second to settle into Low Power Idle before it is
        // judged.
        VekDelayMilliseconds(1000);
        VekDelayMicroseconds(100);
        if (!InLowPowerIdle(handle)) {
            result = LpiNotAchieved();
            VekMaskedDebugPrint(kMaskFailure, "DaktGenericTestEee: Error, no LPI state before transmit.\n");
        }
        DAKT_STOP own_stop = 0;
        DAKT_STOP* run_stop = stop != nullptr ? stop : &own_stop;
        // The context and the result it points to live on this stack frame, so the callback must
        // be unregistered before they go out of scope.
        DAKT_EEE_TEST_CONTEXT context = {node, run_stop, &result, 0, 0};
        DaktRegisterTxRxCallback(node, _DaktEeeTestCallback, kEeeCallbackIntervalMs, &context);
        parameters.PacketsToSend = kEeeEndlessFrames;
        parameters.PacketFormat = kEeePacketFormat;
        // The adapter is already started and set up for EEE here; a reset by the engine could undo
        // that.
        parameters.DontResetAdapter = 1;
        DaktTestTransmitAndReceive(node, parameters, settings, nullptr, 0, nullptr, run_stop);
        // A stop raised without the callback finishing stays set, so the caller can still see it.
        if (context.Finished == 1) *run_stop = 0;  // the callback, not the operator, ended the run
        VekDelayMicroseconds(500);
        if (!InLowPowerIdle(handle)) {
            result = LpiNotAchieved();
            VekMaskedDebugPrint(kMaskFailure, "DaktGenericTestEee: Error, no LPI state after transmit.\n");
        }
        DaktUnregisterTxRxCallback(node);
        if (LoopsBackForEee(*settings)) {
            VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Disabling the EEE autoneg.\n");
            VekSetEeeParameter(handle, kEeeForceNegotiation, 0);
        }
        VekStopAdapter(handle);
    }
    VekMaskedDebugPrint(kMaskTest, "DaktGenericTestEee: Restoring initial state of EEE support.\n");
    // Reached after a failed start as well, because support was switched on before the start was
    // tried.
    VekSetEeeSupport(handle, supported ? TRUE : FALSE);
    return result;
}

}  // extern "C"
