// What the families' loopback tests share: the queue-based families' run of
// the lock-step engine in runs of 5000 frames, the adapter restarted after a
// frame that went missing in a run that was moving, until the asked count
// has gone; and the external loopback tests' per-speed message and outcome.
#include <cstdio>
#include <cstdarg>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

// Runs adapter loopback tests driven by a DAKT_LOOPBACK_FAMILY record, which is found by slot or
// function pointer and supplies modes, hooks and quirks. A mode or place call goes through
// RunInLoopbackMode to the family's own engine or to _DaktRunLoopbackEngine; preconfigured runs
// call an entry in one or two passes, and the external test makes its own attempts at one speed.
// The counts in node->Statistics steer restarts and verdicts. Failure text, lost frames and sent
// frames are kept per thread, so they have to be noted and read on the same thread.
constexpr uint64_t kEveryPacket = 0xFFFFFFFFull;
constexpr uint32_t kPhyLoopback = 2;
constexpr uint32_t kSegmentationOffload = 0x2000u;
constexpr uint32_t kSegmentationFormat = 0xFF060001u;

// The family list macro expands to one address per row, so a family added to that list is found by
// the three lookups below without a change here. The lookups return the first match, so the list's
// order decides if two families share a slot or function.
const DAKT_LOOPBACK_FAMILY* const kLoopbackFamilies[] = {
#define DAKT_LOOPBACK_FAMILY_ROW(name) &_Dakt##name##LoopbackFamily,
    DAKT_LOOPBACK_FAMILIES(DAKT_LOOPBACK_FAMILY_ROW)
#undef DAKT_LOOPBACK_FAMILY_ROW
};

VEK_STATUS LoopbackNotEstablished() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701B, "Error setting up loopback mode");
}
// _DaktLockStepUntilReceived builds the same code and text itself, so a change to either has to be
// made in both places.
VEK_STATUS NothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}

// The family's engine in `mode`: by default the adapter's statistics
// cleared, the adapter started and the link put in the mode; afterwards the
// link leaves loopback and the adapter stops, whatever the result.
VEK_STATUS RunInLoopbackMode(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                             uint32_t mode, const DAKT_LOOPBACK_FAMILY* family) {
    // The handle is used without a check: _DaktRunFamilyLoopbackMode has already turned away a
    // null node and null parameters before it comes here.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (!family->KeepsAdapterStatistics) VekClearAdapterStatistics(handle);
    if (!family->LeavesAdapterStopped) VekStartAdapter(handle);
    VEK_LINK_SETTINGS local = {};
    // Without settings from the caller, the link's current ones are read into a local that lives
    // until the final link reset. Otherwise the caller's structure is written to directly, and it
    // comes back with LoopbackMode 0.
    if (link_settings == nullptr) {
        local.Size = sizeof(local);
        VekGetLinkSettings(handle, &local);
        link_settings = &local;
    }
    link_settings->LoopbackMode = mode;
    // The forced speed applies to mode 2 alone and replaces what the settings held. It is not
    // undone afterwards, so the link reset below still carries it.
    if (mode == kPhyLoopback && family->PhyForcedSpeed != 0) link_settings->ForcedSpeedDuplex = family->PhyForcedSpeed;
    const VEK_STATUS result =
        family->OwnEngine != nullptr
            ? family->OwnEngine(node, parameters, link_settings, length, data, stop)
            : _DaktRunLoopbackEngine(node, parameters, link_settings, length, data, stop, family);
    // The link is reset with the mode cleared before the adapter stops. This runs for failures
    // too, because the result is only returned at the end.
    link_settings->LoopbackMode = 0;
    VekResetLink(handle, link_settings, nullptr);
    VekStopAdapter(handle);
    return result;
}

// A family leaves out a log line by leaving its Format null. Name is passed as the one argument of
// the format.
void LogLine(const DAKT_LOOPBACK_LINE& line) {
    if (line.Format != nullptr) VekMaskedDebugPrint(line.Mask, line.Format, line.Name);
}

// A family can choose its own status for a null argument, and 0 stands for the common one. The
// family itself has to be non-null, since it is read here.
VEK_STATUS MissingArgument(const DAKT_LOOPBACK_FAMILY* family) {
    return family->MissingArgument != 0 ? family->MissingArgument : VEK_INVALID_PARAMETER;
}

// The plan of a family that gives its quirks as data: one pass of the
// preconfigured set with the entry its choice names.
DAKT_PRECONFIGURED_PLAN PlanOfData(DAKT_ADAPTER_NODE* node, uint32_t kind, const DAKT_LOOPBACK_FAMILY* family) {
    // The pass loop in _DaktRunPreconfiguredLoopback counts from FirstPass up to 1, so 1 gives a
    // single pass and 0 would give two.
    DAKT_PRECONFIGURED_PLAN plan = {};
    plan.FirstPass = 1;
    plan.Parameters = _DaktPreconfiguredLoopbackSet(family->MaxRandomSize);
    if (family->AcceptsBroadcast) plan.Parameters.AcceptBroadcastPackets = 1;
    // Entry starts out null and is called unchecked by _DaktRunPreconfiguredLoopback, so a choice
    // added to the enumeration needs a case here that sets it.
    switch (family->Choice) {
    case DaktPreconfiguredChoice::DefaultMode: plan.Entry = DaktTestLoopback; break;
    case DaktPreconfiguredChoice::PhyOrMac: plan.Entry = _DaktPreconfiguredEntryOfKind(node, kind, false); break;
    case DaktPreconfiguredChoice::PhyTransceiverOrMac:
        plan.Entry = _DaktPreconfiguredEntryOfKind(node, kind, true);
        break;
    }
    return plan;
}

// Whether the hardware's own error counts end the run.
bool HardwareErrorsEnd(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters, const char* engine) {
    // The check is off unless StopOnHwStatError is exactly 1. An error count equal to the
    // threshold is still tolerated: with the preconfigured threshold of 1, one error lets the run
    // go on and two end it.
    if (parameters->StopOnHwStatError != 1) return false;
    const uint32_t errors = VekGetHwStatFailures(node->AdapterHandle);
    VekMaskedDebugPrint(kMaskTest, "Errors: %d\n", static_cast<int>(errors));
    if (errors <= parameters->HwStatErrorThreshold) return false;
    VekMaskedDebugPrint(kMaskFailure, "%s returning error due to HW errors (CRC or Alignment errors)\n", engine);
    return true;
}

// A pass with segmentation offload: the adapter restarts in that mode,
// sends large frames it cuts itself, and gets its offload mode back.
VEK_STATUS RunSegmentationPass(DAKT_ADAPTER_NODE* node, DaktLoopbackEntry entry, DAKT_TXRX_PARAMETERS parameters,
                               bool descriptor_type, DAKT_STOP* stop) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The mode is read before the reset, so that what goes back at the end is the mode the adapter
    // had when the pass began.
    const uint32_t saved = VekGetOffloadMode(handle);
    VekResetAdapter(handle);
    VekSetOffloadMode(handle, kSegmentationOffload);
    if (descriptor_type) VekSetTxDescriptorType(handle, 1);
    // The adapter was reset and set up just above, so the entry is told not to reset it again.
    // Parameters is this function's own copy, so neither this flag nor the frame format reaches
    // the caller's plan.
    parameters.DontResetAdapter = 1;
    parameters.PacketFormat = kSegmentationFormat;
    VekMaskedDebugPrint(kMaskTest, "Running Loopback with TSO enabled\n");
    const VEK_STATUS result = entry(node, parameters, nullptr, 0, nullptr, stop);
    // The saved mode goes back whether or not the entry succeeded, since the result is returned
    // only after it.
    VekSetOffloadMode(handle, saved);
    return result;
}

}  // namespace

// The null test on the slot keeps a family that leaves its ModeSlot empty from matching an empty
// request. No match gives nullptr, which the caller has to handle.
const DAKT_LOOPBACK_FAMILY* _DaktLoopbackFamilyOfModeSlot(DaktLoopbackModeSlot slot) {
    for (const DAKT_LOOPBACK_FAMILY* family : kLoopbackFamilies) {
        if (slot != nullptr && family->ModeSlot == slot) return family;
    }
    return nullptr;
}

// Finds the family that owns an engine function by going through all its rows. Unused rows hold a
// null Function and cannot match, because a null place is refused.
const DAKT_LOOPBACK_FAMILY* _DaktLoopbackFamilyOfPlace(DaktLoopbackEngine place) {
    for (const DAKT_LOOPBACK_FAMILY* family : kLoopbackFamilies) {
        for (const DAKT_LOOPBACK_PLACE& row : family->Places) {
            if (place != nullptr && row.Function == place) return family;
        }
    }
    return nullptr;
}

// Works like the mode slot lookup: a null slot matches no family, even one without a preconfigured
// slot.
const DAKT_LOOPBACK_FAMILY* _DaktLoopbackFamilyOfPreconfigured(DaktPreconfiguredSlot slot) {
    for (const DAKT_LOOPBACK_FAMILY* family : kLoopbackFamilies) {
        if (slot != nullptr && family->PreconfiguredSlot == slot) return family;
    }
    return nullptr;
}

extern "C" {

// Sets the link to the asked mode, checks that it got there, then sends lock-step rounds until one
// ends in something other than a lost frame or a limit is reached. Starting the adapter beforehand
// and leaving loopback afterwards are the work of RunInLoopbackMode.
VEK_STATUS _DaktRunLoopbackEngine(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                  VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                  const DAKT_LOOPBACK_FAMILY* family) {
    if (node == nullptr || parameters == nullptr || link_settings == nullptr || family == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    // The local stands in when the caller gives no stop flag, so the loop can read *stop without a
    // null test.
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const char* engine = family->Engine;
    // Long runs may lose a frame now and then: one restart per run of 5000.
    const uint32_t restart_budget = DaktRestartBudget(static_cast<uint32_t>(parameters->PacketsToSend));
    if (parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1) {
        _DaktShuffleRandomPool(node, 0);
    }
    // The family may change the parameters here. The restart budget was already taken from the
    // count before this call, while the cycle count further down uses PacketsToSend as it stands
    // after it.
    if (family->FitParameters != nullptr) family->FitParameters(node, parameters);

    // This address is the destination of the frames sent below, so it has to be fresh before the
    // first round.
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    DaktResetLinkToState(handle, link_settings, &state);
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);
    // The mode the link reports must equal the one asked for, or the frames would test another
    // path. Returning here needs no cleanup of the transmit and receive units, which are enabled
    // further down.
    if (state.LoopbackMode != link_settings->LoopbackMode) {
        VekMaskedDebugPrint(kMaskFailure, "Failing loopbackmode because loopback state could not be established\n");
        VekMaskedDebugPrint(kMaskFailure, "Asked for loopback mode %x got %x\n", link_settings->LoopbackMode,
                            state.LoopbackMode);
        return LoopbackNotEstablished();
    }

    // One cycle per full run of frames. With runs of 5000, 50000 frames give 10 cycles, while 3000
    // give 0 and are raised to 1. The value 0xFFFFFFFF also counts as one cycle rather than the
    // 858993 that division would give.
    uint64_t cycles = parameters->PacketsToSend / kDaktFramesPerRun;
    if (cycles == 0 || parameters->PacketsToSend == kEveryPacket) cycles = 1;
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t restarts = 0;
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    // A round that succeeds breaks out at once, so the loop repeats only after a lost frame.
    // Counts not cleared above are included in PacketsSent; if they already reach the asked
    // number, no round runs and the result stays VEK_SUCCESS.
    while (stats.PacketsSent < parameters->PacketsToSend) {
        if (family->BeforeRound != nullptr) family->BeforeRound(node, parameters);
        result = _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, length, data, stop);
        // Only a lost frame is worth a restart; anything else ends the test.
        if (result != DAKT_EXPECTED_PACKET_NOT_RECEIVED || *stop == 1) break;
        // This limit counts restarts already made. With DiagTestMaxMissingPackets at 10, restarts
        // 0 to 10 pass and 11 breaks. Setting ContinueOnMissingPacket lifts this limit but not the
        // budget or the cycle limit below.
        if (parameters->ContinueOnMissingPacket == 0 && parameters->DiagTestMaxMissingPackets < restarts) break;
        if (HardwareErrorsEnd(node, parameters, engine)) break;
        VekMaskedDebugPrint(kMaskTest, "%s resetting and continuing. Packets Sent: %d\n", engine,
                            static_cast<int>(stats.PacketsSent));
        _DaktStartAdapterForTest(node, parameters, link_settings, 1);
        ++restarts;
        // Sets PacketsSent back to the number received, so that the loop condition sees only
        // frames that made the round trip and the lost ones are sent again.
        _DaktRestartAfterLostFrames(node);
        if (restart_budget < restarts) {
            VekMaskedDebugPrint(kMaskFailure, "%s - too many times a packet was expected and not received.\n",
                                engine);
            break;
        }
        // Leaves the loop with the lost-frame status still in result, so reaching this limit is a
        // failure. With 10 cycles the tenth restart ends the run; with one cycle the first lost
        // frame does.
        if (restarts >= cycles) break;
    }

    // The wait comes before the units are switched off, so frames still on their way have time to
    // arrive. The hardware statistics are read after that.
    VekDelayMilliseconds(kDaktLoopbackDrainMs);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    if (node->HwStats != nullptr) VekGetAdapterStatistics(handle, node->HwStats, family->StatisticsBytes);
    // Only a run that claims success is turned into a failure for sending nothing; a run that
    // failed keeps its own status, which says more.
    if (result == VEK_SUCCESS && stats.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskFailure, "%s: Zero packets sent\n", engine);
        return NothingTransferred();
    }
    return result;
}

// Repeats the whole mode run up to ModeRuns times, with 0 meaning once. Only a lost frame earns
// another run; success or another error is returned as it is. Node and parameters are checked
// here, while family must already be valid.
VEK_STATUS _DaktRunFamilyLoopbackMode(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                      VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                      uint32_t mode, const DAKT_LOOPBACK_FAMILY* family) {
    if (node == nullptr || parameters == nullptr) return MissingArgument(family);
    LogLine(family->ModeEntry);
    const uint32_t runs = family->ModeRuns != 0 ? family->ModeRuns : 1;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t run = 1; run <= runs; ++run) {
        result = RunInLoopbackMode(node, parameters, link_settings, length, data, stop, mode, family);
        if (result != DAKT_EXPECTED_PACKET_NOT_RECEIVED) break;
        // The adapter is reset between two runs but not after the last one, where
        // RunInLoopbackMode has just stopped it.
        if (run < runs) VekResetAdapter(node->AdapterHandle);
    }
    return result;
}

// Turns an engine function back into its loopback mode through the family's rows, then runs that
// mode. If two rows name the same function, the first one is used.
VEK_STATUS _DaktRunFamilyLoopbackPlace(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                       VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                       DaktLoopbackEngine place, const DAKT_LOOPBACK_FAMILY* family) {
    for (const DAKT_LOOPBACK_PLACE& row : family->Places) {
        // The first row without a function ends the table, so rows must be filled without gaps. A
        // place that is not found gives VEK_NOT_IMPLEMENTED before the adapter is touched.
        if (row.Function == nullptr) break;
        if (row.Function != place) continue;
        // The text goes through %s, so a percent sign in it is printed rather than read as a
        // format.
        if (row.Entering != nullptr) VekMaskedDebugPrint(kMaskTest, "%s", row.Entering);
        return _DaktRunFamilyLoopbackMode(node, parameters, link_settings, length, data, stop, row.Mode, family);
    }
    return VEK_NOT_IMPLEMENTED;
}

DaktLoopbackEntry _DaktPreconfiguredEntryOfKind(DAKT_ADAPTER_NODE* node, uint32_t kind, bool transceiver) {
    // Kind 1 asks for the PHY and any other value, 0 included, selects the MAC. The transceiver
    // flag matters only for kind 1, and then only if the media is not copper; a copper port still
    // gets the PHY entry.
    if (kind != 1) {
        VekMaskedDebugPrint(kMaskTest, "Running MAC loopback\n");
        return DaktTestMacLoopback;
    }
    if (transceiver && VekGetMediaType(node->AdapterHandle) != kMediaCopper) {
        VekMaskedDebugPrint(kMaskTest, "Running Transceiver loopback\n");
        return DaktTestTcvrLoopback;
    }
    VekMaskedDebugPrint(kMaskTest, "Running PHY loopback\n");
    return DaktTestPhyLoopback;
}

// Runs the preconfigured test in one of two ways: the family's own offload test for an extended
// run, or a plan of one or two passes. The status of the last pass run is returned, so a first
// pass that fails decides the result.
VEK_STATUS _DaktRunPreconfiguredLoopback(DAKT_ADAPTER_NODE* node, uint32_t phy, uint8_t extended, DAKT_STOP* stop,
                                         const DAKT_LOOPBACK_FAMILY* family) {
    if (family == nullptr) return VEK_INVALID_PARAMETER;
    if (node == nullptr) return MissingArgument(family);
    LogLine(family->PreconfiguredEntry);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_SETTINGS saved = {};
    // The settings are read before any pass changes the link, and only for a family that wants
    // them put back at the end.
    if (family->RestoresLink) {
        saved.Size = sizeof(saved);
        VekGetLinkSettings(handle, &saved);
    }
    VEK_STATUS result = VEK_SUCCESS;
    if (extended == 1 && family->ExtendedRunsOffloadTest) {
        result = DaktPerformPreconfiguredLoopbackTest(node, stop);
        VekMaskedDebugPrint(kMaskTest, "TSO test function returned %08x\n", result);
    } else {
        DAKT_PRECONFIGURED_PLAN plan =
            family->Plan != nullptr ? family->Plan(node, phy, extended) : PlanOfData(node, phy, family);
        // Offload is used only when an extended run was asked for and the adapter reports the
        // capability. Without the capability an extended run still makes its passes, as ordinary
        // ones.
        const bool segmentation =
            extended == 1 && (VekGetOffloadCapabilities(handle) & kSegmentationOffload) != 0;
        // With FirstPass 0, pass 0 runs ordinary frames and pass 1 may use segmentation offload;
        // with FirstPass 1 only the latter runs. BeforePass gets the plan by pointer and can
        // change the entry or parameters between the passes.
        for (uint32_t pass = plan.FirstPass; pass <= 1; ++pass) {
            if (family->BeforePass != nullptr) family->BeforePass(node, &plan, pass);
            if (pass == 1 && segmentation) {
                result = RunSegmentationPass(node, plan.Entry, plan.Parameters, plan.SegmentationDescriptorType, stop);
            } else {
                result = plan.Entry(node, plan.Parameters, nullptr, 0, nullptr, stop);
            }
            if (!family->QuietPasses) VekMaskedDebugPrint(kMaskTest, "Loopback function returned %08x\n", result);
            // Each pass starts with its stop flag cleared: a stop seen in
            // one pass ends the test, not just that pass.
            if (stop != nullptr && *stop == 1) {
                if (pass == 0) VekMaskedDebugPrint(kMaskTest, "Not running second pass: stopped by the operator\n");
                break;
            }
            // Success in pass 0 is needed to go on. A failing pass 1 needs no test, as the loop
            // ends there anyway and its status is returned.
            if (pass == 0 && result != VEK_SUCCESS) {
                const char* text = VekGetStatusCodeDescription(result);
                VekMaskedDebugPrint(kMaskTest, "Not running second pass because first pass failed 0x%08x - %s\n",
                                    result, text != nullptr ? text : "");
                break;
            }
        }
        // This hook also runs after a stop or a failed first pass, since both only break out of
        // the loop. It is skipped when the family's own offload test ran instead.
        if (family->AfterPasses != nullptr) family->AfterPasses(node, &plan, extended, result);
    }
    if (family->RestoresLink) {
        // The next reset of the adapter goes ahead without the delay a
        // loopback run may have left.
        if (family->ClearsResetDelay) VekSetResetDelay(handle, 0);
        // The mode is cleared in the saved copy, so the port comes out of loopback even if it was
        // in one when the settings were read.
        saved.LoopbackMode = 0;
        VekResetLink(handle, &saved, nullptr);
        VekStopAdapter(handle);
    }
    return result;
}

// Passes only if the checksum found in the received frame equals the expected one and the adapter
// raised no CRC error. The caller supplies the status for a failure, and crc must point to at
// least four bytes.
VEK_STATUS _DaktSctpTransmitCrcVerdict(const uint8_t* crc, uint32_t expected, bool crc_error, VEK_STATUS failed) {
    // The first byte is the most significant: bytes 12 34 56 78 in hexadecimal give 0x12345678,
    // whatever the byte order of the host.
    const uint32_t checksum = uint32_t{crc[0]} << 24 | uint32_t{crc[1]} << 16 | uint32_t{crc[2]} << 8 | crc[3];
    VekMaskedDebugPrint(kMaskTest, "\nPacketChecksum in Rx'd buffer = %08X\n", checksum);
    if (checksum == expected && !crc_error) {
        VekMaskedDebugPrint(kMaskTest, "SCTP Tx CRC offload passed.\n");
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskFailure, "SCTP CRC offload failed.\n");
    VekMaskedDebugPrint(kMaskFailure, "Checksum = %08X.  Expected checksum = %08X.\n", checksum, expected);
    return failed;
}

// The meaning of the error bit turns round with the pass. In pass 1 the frame carries a bad CRC,
// so a set bit is success; in any other pass a set bit is the failure. Each message uses the
// failure mask only when the verdict is a failure.
VEK_STATUS _DaktSctpCrcErrorBitVerdict(uint8_t bad_crc_pass, bool crc_error, VEK_STATUS failed) {
    if (bad_crc_pass == 1) {
        VekMaskedDebugPrint(crc_error ? kMaskTest : kMaskFailure, crc_error ? "TestPass1: SCTP CRC error bit set passed.\n"
                                                                            : "TestPass1: SCTP CRC error bit set failed.\n");
        return crc_error ? VEK_SUCCESS : failed;
    }
    VekMaskedDebugPrint(crc_error ? kMaskFailure : kMaskTest, crc_error ? "TestPass 0: SCTP CRC error bit not set failed.\n"
                                                                        : "TestPass 0: SCTP CRC error bit not set passed.\n");
    return crc_error ? failed : VEK_SUCCESS;
}

// Brings the link up first, then reads the station address and enables the units. It returns
// nothing, so a caller that depends on the link has to find out its state in another way.
void _DaktLinkUpForOffloadTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                               DAKT_STOP* stop) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
}

// Starts the adapter itself, unlike _DaktLockStepUntilReceived, and goes on until PacketsSent
// reaches the asked count. The stop flag is read without a null test, so the caller must supply
// one.
VEK_STATUS _DaktRestartingLockStepRun(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                      VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                      void* data, DAKT_STOP* stop, uint32_t restart_budget,
                                      VEK_STATUS nothing_transferred) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, link_settings, 1);
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    // Marks where the current stretch began. Both sides of the later subtraction are cut to 32
    // bits, so the difference still comes out right if the lower half of the counter wraps.
    uint32_t start = static_cast<uint32_t>(stats.PacketsSent);
    uint32_t restarts = 0;
    VEK_STATUS result = VEK_SUCCESS;
    do {
        result = _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, destination, length, data, stop);
        // Only a lost frame after frames got through is worth a restart: a
        // path that lost the first one will lose it again.
        if (result != DAKT_EXPECTED_PACKET_NOT_RECEIVED || *stop == 1) break;
        // The lost frame itself is in the count, so a difference of 1 means that nothing got
        // through. From a start of 119, a count of 120 ends the run, while 121 or more allows a
        // restart.
        if (static_cast<uint32_t>(stats.PacketsSent) - start <= 1) break;
        if (parameters->StopOnHwStatError == 1) {
            const uint32_t errors = VekGetHwStatFailures(handle);
            VekMaskedDebugPrint(kMaskTest, "Errors: %d\n", static_cast<int>(errors));
            if (errors > parameters->HwStatErrorThreshold) {
                VekMaskedDebugPrint(kMaskFailure, "  Returning error due to HW errors (CRC or Alignment errors)\n");
                break;
            }
        }
        // The budget is tested before the adapter restarts: a budget of 2 allows two restarts and
        // the third lost frame ends the run without another. A budget of 0 allows none.
        if (++restarts > restart_budget) {
            VekMaskedDebugPrint(kMaskFailure, "  Too many times a packet was expected and not received.\n");
            break;
        }
        VekMaskedDebugPrint(kMaskTest, "  Resetting and continuing. Packets Sent: %d\n", Count(stats.PacketsSent));
        _DaktStartAdapterForTest(node, parameters, link_settings, 1);
        VEK_LINK_STATE scratch = {};
        scratch.Size = sizeof(scratch);
        VekGetLinkState(handle, &scratch);
        // The frames that came back count as sent: the run goes on from there.
        _DaktRestartAfterLostFrames(node);
        // The sent count has just been lowered to the received one, so the mark has to move with
        // it. Otherwise the next difference would include frames from before the restart.
        start = static_cast<uint32_t>(stats.PacketsSent);
    } while (stats.PacketsSent < parameters->PacketsToSend);

    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    // A failure is returned as it is. The test for zero frames applies only to a run that reported
    // success, and the caller chooses the status for it.
    if (result != VEK_SUCCESS) return result;
    if (stats.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskFailure, "  Zero packets sent\n");
        return nothing_transferred;
    }
    return VEK_SUCCESS;
}

DAKT_TXRX_PARAMETERS _DaktPreconfiguredLoopbackSet(uint32_t max_random_size) {
    DAKT_TXRX_PARAMETERS p;
    // Fields not set below are 0. That includes ContinueOnMissingPacket, so in
    // _DaktRunLoopbackEngine the limit in DiagTestMaxMissingPackets applies to this set.
    std::memset(&p, 0, sizeof(p));
    // With runs of 5000 frames this makes ten cycles in _DaktRunLoopbackEngine, so ten restarts
    // are the most that engine makes with this set.
    p.PacketsToSend = 50000;
    p.DiagTestMaxMissingPackets = 10;
    p.PacketSize = 1008;
    p.MinRandomPacketSize = 64;
    p.MaxRandomPacketSize = max_random_size;
    p.HwStatErrorThreshold = 1;
    p.PacketVerifyPercentage = 100;
    p.PacketFormat = 0xFF020001u;
    p.ClearStatsCounts = 1;
    p.StopOnDescWbError = 1;
    p.ConfirmEveryTransmit = 1;
    p.GenerateRandomPacketData = 1;
    p.GenerateRandomPayloadData = 1;
    p.GenerateRandomPacketSize = 1;
    p.StopOnHwStatError = 1;
    p.VerifyReceiveData = 1;
    return p;
}

// Goes on until enough frames have been received, not merely sent. The first round uses the
// adapter as the caller left it, since neither a start nor the enabling of the units comes before
// it. The stop flag must not be null.
VEK_STATUS _DaktLockStepUntilReceived(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                      VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                      void* data, DAKT_STOP* stop, const char* engine, uint32_t restart_budget,
                                      uint32_t statistics_bytes) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t restarts = 0;
    do {
        // Taken anew in every round, after the previous restart has lowered the sent count, so the
        // test below looks at this round alone.
        const uint64_t start = stats.PacketsSent;
        result = _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, destination, length, data, stop);
        // Only a lost frame after frames got through is worth a restart: a
        // path that lost its first frame loses it again.
        if (result != DAKT_EXPECTED_PACKET_NOT_RECEIVED || *stop == 1) break;
        // A round that sent one frame and lost it gives 1 and ends the run; a difference of 2
        // means that at least one frame came back before the loss.
        if (stats.PacketsSent - start < 2) break;
        if (parameters->StopOnHwStatError == 1) {
            const uint32_t errors = VekGetHwStatFailures(handle);
            VekMaskedDebugPrint(kMaskTest, "Errors: %d\n", static_cast<int>(errors));
            if (errors > parameters->HwStatErrorThreshold) {
                VekMaskedDebugPrint(kMaskFailure, "%s returning error due to HW errors (CRC or Alignment errors)\n",
                                    engine);
                break;
            }
        }
        VekMaskedDebugPrint(kMaskTest, "%s resetting and continuing. Packets Sent: %d\n", engine,
                            Count(stats.PacketsSent));
        _DaktStartAdapterForTest(node, parameters, link_settings, 1);
        // The frames that came back count as sent: lost ones are sent again.
        _DaktRestartAfterLostFrames(node);
        // Here the budget is tested after the restart, unlike in _DaktRestartingLockStepRun. With
        // a budget of 2, the third lost frame still restarts the adapter and corrects the counts
        // before the run ends with the lost-frame status.
        if (++restarts > restart_budget) {
            VekMaskedDebugPrint(kMaskFailure, "%s - too many times a packet was expected and not received.\n",
                                engine);
            break;
        }
    } while (stats.PacketsReceived < parameters->PacketsToSend);

    VekDelayMilliseconds(kDaktLoopbackDrainMs);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    if (node->HwStats != nullptr) VekGetAdapterStatistics(handle, node->HwStats, statistics_bytes);
    if (result == VEK_SUCCESS && stats.PacketsSent == 0) {
        VekMaskedDebugPrint(kMaskFailure, "%s: Zero packets sent\n", engine);
        return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
    }
    return result;
}

namespace {
// One text per thread, empty at first. A cause noted on one thread cannot be read from another,
// and text beyond 255 characters is cut off.
thread_local char g_failure_cause[256];
constexpr VEK_STATUS kTransmitTimedOut = 0xC86A2024u;  // "Transmit packet timed out"
// The position is the slot number used both in the counts' Packets array and as a bit in the mask
// of speeds, so slot 3 means 2500 Mb/s. Changing the order would change the meaning of both.
constexpr uint32_t kCountSlotMbps[] = {10, 100, 1000, 2500, 5000, 10000, 40000};
}  // namespace

// Replaces the earlier cause, so the last note wins. The text from _DaktFailureCause must not be
// passed in as an argument, because it would be read while the same buffer is being written.
void _DaktNoteFailureCause(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(g_failure_cause, sizeof(g_failure_cause), format, arguments);
    va_end(arguments);
}

void _DaktClearFailureCause(void) { g_failure_cause[0] = '\0'; }

// Hands out the thread's own buffer, not a copy. The text changes with the next note or clear, so
// a caller that needs it longer has to copy it.
const char* _DaktFailureCause(void) { return g_failure_cause; }

// A pass of an external loopback that had link at its speed and failed.
// Every frame counted as back passed the address check and was compared, so
// a pass that failed with every frame back unchanged ended on a frame the
// adapter did not send (its transmit never completed). The port cannot tell
// a far end that does not echo (no plug) from a receive path that takes
// nothing or a line that loses every frame: a plug fitted behind either
// looks the same, so a pass that got nothing back names the three.
void _DaktNoteExternalPassCause(uint32_t mbps, unsigned long long sent, unsigned long long back,
                                unsigned long long changed) {
    // The order of the tests picks one cause where several apply. With 100 frames sent, 90 back
    // and 3 changed, the changed frames are reported and the 10 lost ones are not. The last branch
    // is reached when no frame was lost or changed.
    if (sent == 0) {
        _DaktNoteFailureCause("The adapter reports link at %u Mb/s but sent no frame\n", mbps);
    } else if (back == 0 && sent == 1) {
        _DaktNoteFailureCause("The 1 frame sent at %u Mb/s did not come back: no loopback plug is fitted, the port "
                              "receives nothing, or the line loses it\n", mbps);
    } else if (back == 0) {
        _DaktNoteFailureCause("%llu frames sent at %u Mb/s, none came back: no loopback plug is fitted, the port "
                              "receives nothing, or the line loses them\n", sent, mbps);
    } else if (changed != 0) {
        _DaktNoteFailureCause("%llu of %llu frames came back changed at %u Mb/s: damaged on the line, at the far "
                              "end or in this adapter\n", changed, back, mbps);
    } else if (back < sent) {
        _DaktNoteFailureCause("%llu of %llu frames sent at %u Mb/s did not come back: lost on the line, at the far "
                              "end or in this port\n", sent - back, sent, mbps);
    } else {
        _DaktNoteFailureCause("The adapter reports link at %u Mb/s but sent no frame after the %llu that came back\n",
                              mbps, sent);
    }
}

namespace {
// The frames an engine's restarts dropped from the node's sent count (a
// restart counts the frames that came back as sent, so that the run goes on
// from there), since the node's counts were last cleared.
thread_local const DAKT_ADAPTER_NODE* g_restarted_node = nullptr;
// A single total for the node named above, not one per node. Restarting another node on the same
// thread starts it again from 0.
thread_local uint64_t g_lost_before_restarts = 0;
}  // namespace

// Moves the lost frames out of the sent count but remembers them. With 120 sent and 119 received,
// the total grows by 1 and the sent count becomes 119. If a later stretch ends at 300 sent and 298
// received, the total is 3 and the sent count 298.
void _DaktRestartAfterLostFrames(DAKT_ADAPTER_NODE* node) {
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    if (g_restarted_node != node) g_lost_before_restarts = 0;
    g_restarted_node = node;
    // The counts are unsigned, so the comparison guards the subtraction: with more received than
    // sent it would wrap to a huge total.
    if (stats.PacketsSent > stats.PacketsReceived) g_lost_before_restarts += stats.PacketsSent - stats.PacketsReceived;
    stats.PacketsSent = stats.PacketsReceived;
}

// Adding this to PacketsSent gives the frames that really went out. A null node, or one that was
// not the last to restart on this thread, gives 0.
uint64_t _DaktFramesLostBeforeRestarts(const DAKT_ADAPTER_NODE* node) {
    return node != nullptr && node == g_restarted_node ? g_lost_before_restarts : 0;
}

// Has to go together with clearing a node's counts, or the losses of an earlier run would be added
// to the sent figure of the next.
void _DaktForgetLostFrames(void) {
    g_restarted_node = nullptr;
    g_lost_before_restarts = 0;
}

// Returns true if it noted a cause. On false the earlier text is left as it was, so the caller can
// note something else. Validation failures without a changed frame and lost-frame results with as
// many back as sent fall into that case.
bool _DaktNoteFramesCause(VEK_STATUS result, uint64_t sent, uint64_t back, uint64_t changed) {
    // The width of uint64_t differs between platforms, so counts are converted to the type that
    // %llu expects.
    const auto n = [](uint64_t count) { return static_cast<unsigned long long>(count); };
    // Some frames came back and some did not: 500 sent and 497 back reads as 3 of 500. The
    // comparison also keeps the subtraction from wrapping.
    if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED && back != 0 && sent > back) {
        _DaktNoteFailureCause("%llu of %llu frames sent did not come back: lost on the line, at the far end or in "
                              "this port\n", n(sent - back), n(sent));
    } else if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED && back == 0 && sent != 0) {
        // Nothing came in at all: the run cannot tell a far end or a
        // loopback that returned nothing from a port that took nothing, so
        // the line says what it saw.
        _DaktNoteFailureCause("%llu %s sent and nothing was received\n", n(sent),
                              sent == 1 ? "frame was" : "frames were");
    } else if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED && back == 0) {
        _DaktNoteFailureCause("No frame came back: nothing was received\n");
    } else if (result == DAKT_PACKET_FAILED_VALIDATION && changed != 0) {
        _DaktNoteFailureCause("%llu of %llu frames came back changed: damaged on the line, at the far end or in this "
                              "adapter\n", n(changed), n(back));
    } else {
        return false;
    }
    return true;
}

// Here sent is the number of frames completed before the one that stalled. The caller gives the
// singular and plural of its kind of frame; a count of 1 uses the singular and 0 has its own
// sentence.
void _DaktNoteTransmitStalled(uint64_t sent, const char* frame, const char* frames) {
    if (sent == 0) {
        _DaktNoteFailureCause("The adapter sent no %s: its transmit of the first one never completed\n", frame);
    } else {
        _DaktNoteFailureCause("The adapter sent %llu %s, then its transmit of the next one never completed\n",
                              static_cast<unsigned long long>(sent), sent == 1 ? frame : frames);
    }
}

namespace {
// The frames the adapter took to send one at a time in this test, over all
// its phases (a phase may clear the node's counts).
thread_local uint64_t g_frames_sent_in_test = 0;
}  // namespace

// Has to be called at the start of a test and on the thread that sends, or the count carries on
// from the previous test and the stall messages name too many frames.
void _DaktStartTestFrameCount(void) { g_frames_sent_in_test = 0; }
void _DaktCountFrameSent(void) { ++g_frames_sent_in_test; }
uint64_t _DaktFramesSentInTest(void) { return g_frames_sent_in_test; }

// The argument is the status of a transmit, not a count. A timeout is reported as a stall after
// the frames counted so far; any other status is shown with its description, or with an empty text
// when there is none.
void _DaktNoteSendFailed(VEK_STATUS sent) {
    if (sent == kTransmitTimedOut) {
        _DaktNoteTransmitStalled(g_frames_sent_in_test, "frame", "frames");
    } else {
        const char* text = VekGetStatusCodeDescription(sent);
        _DaktNoteFailureCause("The adapter did not take a frame to send: its transmit answered 0x%08X %s\n", sent,
                              text != nullptr ? text : "");
    }
}

// Used when a frame was handed over but did not return. A transmit timeout takes precedence, as it
// already explains the absence; otherwise on_its_queue selects the wording that allows for arrival
// on another queue.
void _DaktNoteFrameNotBack(VEK_STATUS sent, uint8_t on_its_queue) {
    if (sent == kTransmitTimedOut) {
        // The adapter confirmed every frame before this one sent.
        _DaktNoteTransmitStalled(g_frames_sent_in_test, "frame", "frames");
    } else if (on_its_queue != 0) {
        _DaktNoteFailureCause("A frame given to the adapter to send did not come back on the queue it should reach: "
                              "nothing was received there (its transmit did not complete, it went to another "
                              "queue, or the receive path takes nothing)\n");
    } else {
        _DaktNoteFailureCause("A frame given to the adapter to send did not come back: nothing was received (its "
                              "transmit did not complete, or its receive path takes nothing)\n");
    }
}

// Bit n of runs selects slot n: 0x5 selects 10 and 1000 Mb/s and builds the text "10, 1000". One
// selected speed with a nonzero count is enough for true. Otherwise the cause lists the selected
// speeds, or "none" when the mask has no known bit.
bool _DaktExternalLoopbackSpeedsAsked(const DAKT_EXTERNAL_LOOPBACK_COUNTS* counts, uint32_t runs) {
    // All seven speeds with their separators take 39 characters, so the list fits with room to
    // spare.
    char speeds[96] = {};
    bool asked = false;
    for (uint32_t slot = 0; slot < sizeof(kCountSlotMbps) / sizeof(kCountSlotMbps[0]); ++slot) {
        if ((runs & (1u << slot)) == 0) continue;
        char one[24];
        std::snprintf(one, sizeof(one), "%s%u", speeds[0] == '\0' ? "" : ", ", kCountSlotMbps[slot]);
        VekStringConcatenateSafe(speeds, sizeof(speeds), one, std::strlen(one));
        // Without a counts structure every speed has a count of 0, which ends in the same message
        // as counts that are all zero.
        const uint32_t count = counts != nullptr ? counts->Packets[slot] : 0;
        VekMaskedDebugPrint(kMaskTest, "External loopback at %u Mb/s: %u frames\n", kCountSlotMbps[slot], count);
        asked = asked || count != 0;
    }
    if (!asked) {
        _DaktNoteFailureCause("No frame count was given at a speed this adapter runs its external loopback at (%s Mb/s)\n",
                              speeds[0] != '\0' ? speeds : "none");
    }
    return asked;
}

// Adds a line to what message already holds. The buffer must have room for 80 characters in total,
// as that is the size passed on, and the format must take exactly one int. A null message is
// allowed and skips the text.
void _DaktAppendSpeedMessage(char* message, const char* format, uint32_t mbps) {
    constexpr uint32_t kRoom = 80;
    if (message == nullptr) return;
    char line[kRoom];
    std::snprintf(line, sizeof(line), format, static_cast<int>(mbps));
    VekStringConcatenateSafe(message, kRoom, line, std::strlen(line));
}

}  // extern "C"

namespace {

// The Mb/s of a link-state speed bit (the library's speed bits), 0 for
// none it knows.
uint32_t MbpsOfSpeedCode(uint32_t code) {
    constexpr struct {
        uint32_t code;
        uint32_t mbps;
    } kSpeeds[] = {{0x1, 10},    {0x2, 10},      {0x4, 100},   {0x8, 100},
                   {0x20, 1000}, {0x80, 10000}, {0x400, 2500}, {0x800, 5000}};
    for (const auto& speed : kSpeeds) {
        // The code must match exactly, so a value with two speed bits set is treated as unknown
        // and gives 0.
        if (speed.code == code) return speed.mbps;
    }
    return 0;
}

// The link is up at another speed than the pass's: the Mb/s it runs at,
// 0xFFFFFFFF for a speed bit MbpsOfSpeedCode does not know. 0 when the pass
// checks no speed, has no link, or runs at its own speed.
uint32_t OtherLinkSpeed(const VEK_LINK_STATE& state, const DAKT_EXTERNAL_SPEED* speed) {
    if (speed->LinkSpeedCode == 0 || state.LinkEstablished == 0 || state.LinkSpeedDuplex == speed->LinkSpeedCode) {
        return 0;
    }
    const uint32_t mbps = MbpsOfSpeedCode(state.LinkSpeedDuplex);
    // An unknown speed needs a value other than 0, because 0 tells the callers that there is no
    // mismatch.
    return mbps != 0 ? mbps : 0xFFFFFFFFu;
}

// What a failed speed of the external loopback found, read while the port
// is still in loopback at that speed: its link, and the frames that went out
// and came back (the frames, as _DaktNoteExternalPassCause reads them).
void NoteExternalLoopbackCause(DAKT_ADAPTER_NODE* node, const DAKT_EXTERNAL_SPEED* speed) {
    // A pass can name another speed in its cause than in its messages; 0 in CauseMbps means that
    // both are the same.
    const uint32_t mbps = speed->CauseMbps != 0 ? speed->CauseMbps : speed->Mbps;
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    // A link state that cannot be read is treated as no link. In that case the speed comparison is
    // skipped and the cause says that there was no link.
    const bool link = VekGetLinkState(node->AdapterHandle, &state) == VEK_SUCCESS && state.LinkEstablished != 0;
    const DAKT_TXRX_STATISTICS& stats = node->Statistics;
    // Frames a restart dropped from the count went out and did not come
    // back: the speed's run sent them too.
    const unsigned long long sent = stats.PacketsSent + _DaktFramesLostBeforeRestarts(node);
    const unsigned long long back = stats.PacketsReceived;
    const uint32_t other = link ? OtherLinkSpeed(state, speed) : 0;
    // The speed is judged before the frame counts, because counts from a link at the wrong speed
    // say nothing about this pass. The unknown speed comes first, so that its marker value is not
    // printed as a rate.
    if (other == 0xFFFFFFFFu) {
        _DaktNoteFailureCause("The adapter reports link at a speed other than %u Mb/s (0x%x): the pass did not run at "
                              "the speed it names\n", mbps, state.LinkSpeedDuplex);
    } else if (other != 0) {
        _DaktNoteFailureCause("The adapter reports link at %u Mb/s, not at %u Mb/s: the pass did not run at the speed "
                              "it names\n", other, mbps);
    } else if (!link) {
        _DaktNoteFailureCause(DAKT_CAUSE_NO_LINK_AT_SPEED, mbps);
    } else {
        _DaktNoteExternalPassCause(mbps, sent, back, stats.DataCompareFailures);
    }
}

}  // namespace

extern "C" {

// Makes up to five attempts at one speed, judges the frame counts, and then restores the link
// settings found at the start. The node's address must already be filled in, since frames without
// broadcast go to it and it is not read from the adapter here.
VEK_STATUS _DaktExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, const DAKT_EXTERNAL_SPEED* speed, char* message,
                                        DAKT_STOP* stop) {
    constexpr uint32_t kAttempts = 5;
    constexpr uint32_t kExternalMode = 4;
    VekMaskedDebugPrint(kMaskTest, "Performing Ext. Loopback @ %dMbps ...\n", static_cast<int>(speed->Mbps));
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_LINK_SETTINGS saved = {};
    saved.Size = sizeof(saved);
    // Read before the first attempt resets the adapter and the link, so that the settings from
    // before the test can go back at the end.
    VekGetLinkSettings(handle, &saved);
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketsToSend = speed->Count;
    parameters.PacketsToReceive = speed->Count;
    parameters.PacketSize = 1008;
    parameters.PacketFormat = speed->PacketFormat;
    parameters.ClearStatsCounts = 1;
    parameters.VerifyReceiveData = 1;
    parameters.ConfirmEveryTransmit = 1;
    if (speed->Broadcast) parameters.AcceptBroadcastPackets = 1;
    if (speed->IgnoreLink) parameters.IgnoreLinkStatus = 1;
    DaktClearStatistics(node);
    uint8_t destination[6];
    std::memcpy(destination, speed->Broadcast ? kBroadcast : node->StationAddress, sizeof(destination));

    VEK_STATUS result = VEK_SUCCESS;
    bool other_speed = false;
    for (uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
        VekResetAdapter(handle);
        // Some speeds first bring the link up outside loopback, advertising just this speed.
        // LoopbackMode stays 0 in these settings, and the loopback reset follows straight after.
        if (speed->SpeedBeforeLoopback != 0) {
            VEK_LINK_SETTINGS alone = {};
            alone.Size = sizeof(alone);
            alone.AutoNegEnabled = 1;
            alone.AutoNegAdvertisedSpeedDuplex = speed->SpeedBeforeLoopback;
            VekResetLink(handle, &alone, nullptr);
        }
        // Built anew for each attempt from zeros and not from the saved settings. A forced or
        // advertised speed of 0 leaves its field at 0.
        VEK_LINK_SETTINGS settings = {};
        settings.Size = sizeof(settings);
        settings.AutoNegEnabled = 1;
        if (speed->ForcedSpeed != 0) settings.ForcedSpeedDuplex = speed->ForcedSpeed;
        if (speed->AdvertisedSpeed != 0) settings.AutoNegAdvertisedSpeedDuplex = speed->AdvertisedSpeed;
        settings.LoopbackMode = kExternalMode;
        VekResetLink(handle, &settings, nullptr);
        VekSetTransmitUnit(handle, TRUE);
        VekSetReceiveUnit(handle, TRUE);
        result = _DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance(node, &parameters, destination, 0, nullptr,
                                                                           stop);
        // Frames that went round at another speed tested that one, not
        // this pass's.
        VEK_LINK_STATE state = {};
        state.Size = sizeof(state);
        // If the state cannot be read, the speed is not held against the attempt. A mismatch ends
        // the attempts even when the frames went round without an error.
        other_speed = VekGetLinkState(handle, &state) == VEK_SUCCESS && OtherLinkSpeed(state, speed) != 0;
        if (other_speed) break;
        // Only a lost frame or an unusable link is worth another attempt. Success and all other
        // errors leave the loop, and after the fifth attempt the last status stands.
        if (result != DAKT_EXPECTED_PACKET_NOT_RECEIVED && result != kNoUsableLink) break;
        VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestTransmitAndReceiveLockStep returns 0x%08x, attempt %d of 5\n",
                            result, static_cast<int>(attempt));
    }
    // A pass needs a successful status, the right speed, no failed comparison and at least one
    // good one. With StopFails set, a stop also counts against it. A run that reports success with
    // zero comparisons therefore fails.
    const DAKT_TXRX_STATISTICS& stats = node->Statistics;
    // Frames that went out without one coming back verified prove nothing.
    if (result == VEK_SUCCESS && !other_speed && !(speed->StopFails && *stop == 1) && stats.DataCompareFailures == 0 &&
        stats.DataCompareSuccesses != 0) {
        VekMaskedDebugPrint(kMaskTest, "External Loopback success - %d data verify failure, %d data successes\n", 0,
                            Count(stats.DataCompareSuccesses));
    } else {
        // A successful status must be replaced here, or a pass that failed on its counts or speed
        // would be returned as success. KeepsFailure only preserves a status that is already an
        // error.
        if (result == VEK_SUCCESS || !speed->KeepsFailure) {
            result = VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7017, "External loopback failed");
        }
        // The cause reads the live link state, so this has to come before the link reset below
        // takes the port out of loopback. A stopped run gets no cause, since the stop explains it.
        if (*stop != 1) NoteExternalLoopbackCause(node, speed);
    }
    saved.LoopbackMode = 0;
    VekResetLink(handle, &saved, nullptr);
    VekStopAdapter(handle);
    return _DaktExternalSpeedOutcome(message, speed->Mbps, result, stop);
}

// A stop outranks the result: even a speed that passed returns the operator's termination if the
// flag is set. Otherwise the result is returned unchanged, with a line added to the message for a
// failure and none for success. The stop flag must not be null, while message may be.
VEK_STATUS _DaktExternalSpeedOutcome(char* message, uint32_t mbps, VEK_STATUS result, DAKT_STOP* stop) {
    if (*stop == 1) {
        _DaktAppendSpeedMessage(message, "External Loopback Test cancelled by user during %dMbps test.\n", mbps);
        VekMaskedDebugPrint(kMaskTest, "ExternalLoopback @ %dMbps cancelled by user.\n", static_cast<int>(mbps));
        return OperatorTermination();
    }
    if (result != VEK_SUCCESS) {
        _DaktAppendSpeedMessage(message, "External Loopback Test failed loopback at %dMbps.\n", mbps);
        VekMaskedDebugPrint(kMaskFailure, "ExternalLoopback - %dMbps loopback failed. %08X\n", static_cast<int>(mbps),
                            result);
    }
    return result;
}

}  // extern "C"
