// Link checks: how long the adapter takes to a usable link that then stays
// up, whether a link comes up at all, and whether the flash is left in its
// protected programming mode.
#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakthw_link"
#undef DAKT_ALLOCATE
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace {

constexpr uint32_t kFiberMedia = 1;
constexpr uint32_t kFiberStepMs = 500;
constexpr uint32_t kCopperStepMs = 100;
constexpr uint32_t kTimeToLinkCapMs = 29999;
constexpr uint32_t kTimeToLinkLoops = 5;
constexpr uint32_t kFlopChecks = 5;
constexpr uint32_t kFlopCheckMs = 600;
constexpr uint32_t kTestingLinkState = 2;
constexpr uint32_t kNoFlashSecurityImplementation = 3;

bool TimeToLinkStopped(const DAKT_STOP* stop) { return stop != nullptr && *stop == 1; }

// The link found, whether it stays up through the flop checks: true when it
// changed; `checks` counts the checks that saw no change.
bool LinkFlopped(VEK_ADAPTER_HANDLE handle, uint32_t* checks) {
    for (uint32_t i = 0; i < kFlopChecks; ++i) {
        VekMaskedDebugPrint(kMaskTest, "Starting Link Flop Check loop %d of 5.\n", static_cast<int>(i));
        if (VekHasLinkChanged(handle)) return true;
        VekDelayMilliseconds(kFlopCheckMs);
        ++*checks;
    }
    return false;
}

}  // namespace

extern "C" {

// The result is the time from the link reset to the poll that found the
// link that then stayed up; a link that keeps flopping or never comes within
// 30 s of polling answers -1. The 30 s count the polling steps and flop
// checks, not the clock.
int32_t _DaktMeasureTimeToLink(DAKT_ADAPTER_NODE* node, void* link_settings, DAKT_STOP* stop) {
    auto* record = static_cast<VEK_LINK_SETTINGS*>(DAKT_ALLOCATE(sizeof(VEK_LINK_SETTINGS)));
    VekMaskedDebugPrint(kMaskTest, "\nBeginning Time To Link Test\n");
    int32_t result = -1;
    if (record != nullptr && node != nullptr) {
        VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
        VekMaskedDebugPrint(kMaskTest, "Reseting Adapter");
        VekResetAdapter(handle);
        auto* settings = static_cast<VEK_LINK_SETTINGS*>(link_settings);
        if (settings == nullptr) {
            VekGetLinkSettings(handle, record);
            settings = record;
        }
        const uint64_t start = VekGetTimeStamp();
        VekMaskedDebugPrint(kMaskTest, "Reseting Link on Adapter\n");
        VekResetLink(handle, settings, nullptr);
        const uint32_t step = VekGetMediaType(handle) == kFiberMedia ? kFiberStepMs : kCopperStepMs;
        uint32_t loop = 0;
        VekMaskedDebugPrint(kMaskTest, "Starting main TTL Loop %d of 5 max\n", 0);
        uint32_t elapsed = 0;
        uint64_t polled = 0;  // every step waited, for a clock without a rate
        for (;;) {
            VekMaskedDebugPrint(kMaskTest, "Starting Link Check Loop. %d of 30000 ms have passed\n",
                                static_cast<int>(elapsed));
            VekDelayMilliseconds(step);
            polled += step;
            _DaktDetermineAndRunTxRxCallback(node);
            if (_DaktCheckForValidLinkState(node) != 1) {
                elapsed += step;
                if (elapsed > kTimeToLinkCapMs || TimeToLinkStopped(stop)) {
                    VekMaskedDebugPrint(kMaskTest, "No link obtained, failing test\n");
                    break;
                }
                continue;
            }
            const uint64_t linked = VekGetTimeStamp();
            const uint64_t polled_to_link = polled;
            VekHasLinkChanged(handle);  // forget the change that brought the link
            uint32_t checks = 0;
            if (!LinkFlopped(handle, &checks)) {
                VekMaskedDebugPrint(kMaskTest, "Link didnt flop, exiting with pass\n");
                const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
                // A clock that gives no rate: the polls waited are the time.
                result = static_cast<int32_t>(per_ms != 0 ? (linked - start) / per_ms : polled_to_link);
                break;
            }
            elapsed += kFlopCheckMs * checks;
            polled += kFlopCheckMs * checks;
            VekMaskedDebugPrint(kMaskTest, "Link Flopped, restarting link check\n");
            if (++loop >= kTimeToLinkLoops) break;
            VekMaskedDebugPrint(kMaskTest, "Starting main TTL Loop %d of 5 max\n", static_cast<int>(loop));
            if (elapsed > kTimeToLinkCapMs) {
                VekMaskedDebugPrint(kMaskTest, "No link obtained, failing test\n");
                break;
            }
        }
    }
    if (record != nullptr) DAKT_FREE(record);
    VekMaskedDebugPrint(kMaskTest, "Time To Link Test ending returning %d milliseconds\n", static_cast<int>(result));
    return result;
}

VEK_STATUS _DaktGenericTestForLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS failed = VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8007, "Link test failed");
    VekStartAdapter(node->AdapterHandle);
    node->TestState = kTestingLinkState;
    DAKT_STOP no_stop = 0;
    return _DaktPollForValidLink(node, stop != nullptr ? stop : &no_stop, 0, 0) == 1 ? VEK_SUCCESS : failed;
}

VEK_STATUS _DaktGenericTestFlashSecurity(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS unsupported =
        VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
    VekMaskedDebugPrint(kMaskTest, "DaktGenericTestFlashSecurity: Running FLASH security Test\n");
    const uint32_t mode = VekGetFlashProgrammingMode(node->AdapterHandle);
    if (mode == 0) return VEK_SUCCESS;
    if (mode == kNoFlashSecurityImplementation) return unsupported;
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8029, "Flash security test failed");
}

}  // extern "C"

#undef DAKT_ALLOCATE
#undef DAKT_FREE
