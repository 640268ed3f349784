// Constants and small helpers the diagnostics library's own files share.
#pragma once

#include <cstdint>
#include <cstring>

#include "dakt.h"
#include "vek_device.h"

// Debug-print masks of the diagnostics (VekMaskedDebugPrint).
constexpr uint32_t kMaskTrace = 0x10000u;
constexpr uint32_t kMaskTest = 0x100000u;
constexpr uint32_t kMaskFailure = 0x900000u;  // test failures: shown under the test mask too
constexpr uint32_t kMaskFrame = 0x20u;
constexpr uint32_t kMaskLink = 0x2000u;
constexpr uint32_t kMaskTxRx = 0x18u;      // transmit/receive set-up failures

inline constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The family module's media type of a copper port.
constexpr uint32_t kMediaCopper = 0;
constexpr uint32_t kMediaFiber = 1;
// The statistics block a gigabit family module hands back: 84 counters.
constexpr uint32_t kStatisticsBytes = 84 * sizeof(uint64_t);

// Statuses the transmit and receive runs give back as they stand.
constexpr VEK_STATUS kNoUsableLink = 0xC86A2008u;
constexpr VEK_STATUS kNotEnoughSpace = 0xC86A0002u;
// The diagnostics node's state while a test runs.
constexpr uint32_t kRunningTestState = 7;
// A queue number that sends each frame on the next queue in turn.
constexpr uint32_t kRotateQueues = 0xFFFFFFFFu;

// Registers the text of every status the diagnostics return
// (daktstatus.cpp).
extern "C" void _DaktRegisterStatusTexts();

// Whether the node's adapter is open and its location is driven by the
// family module given. A family's entries that no slot guards (reached by
// name, e.g. from run-dakt's `call`) ask this first: on another family's
// adapter they would read that family's private block as their own.
inline bool _DaktNodeOpenForModule(DAKT_ADAPTER_NODE* node, int32_t module) {
    return node != nullptr && node->AdapterHandle != nullptr && VekGetDeviceModuleIndex(&node->Location) == module;
}
// The family modules whose entries check it.
constexpr int32_t kFastEthernetModule = 1;
constexpr int32_t kQueuePairModule = 4;
constexpr int32_t kFortyModule = 5;
// What such an entry answers on an adapter of another family.
inline VEK_STATUS _DaktNotSupportedOnAdapter() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}

// A family's AllocateHwStats: a zeroed statistics block of `bytes` for the
// node, replacing the block of an earlier initialisation. A failed
// allocation leaves none, which the statistics readers report. The caller's
// source and line name the allocation, as its own call would.
inline VEK_STATUS _DaktReplaceNodeStatistics(DAKT_ADAPTER_NODE* node, size_t bytes, const char* source, int line) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    _VekFreeMemory(node->HwStats, source, line);
    node->HwStats = _VekAllocateMemory(bytes, source, line);
    if (node->HwStats != nullptr) std::memset(node->HwStats, 0, bytes);
    return VEK_SUCCESS;
}

// A packet goal of 0 or of this value never ends a run.
constexpr uint64_t kNoGoal = 0xFFFFFFFFull;
inline bool NoGoal(uint64_t goal) { return goal == 0 || goal == kNoGoal; }
inline bool GoalReached(uint64_t count, uint64_t goal) { return goal != kNoGoal && count >= goal; }

// How long a lock-step exchange waits for its echo, and the pause between
// frames when the run names none.
constexpr uint32_t kConfirmTimeoutMs = 500;
constexpr uint32_t kDefaultPacingUs = 2;

// The counts the log lines print with %d.
inline int Count(uint64_t value) { return static_cast<int>(value); }

inline void ClearStop(DAKT_STOP* stop) {
    if (stop != nullptr) *stop = 0;
}
inline bool StopSet(const DAKT_STOP* stop) { return stop != nullptr && *stop == 1; }

// A status's text for a log line: the core's registered description, or the
// diagnostics' own table; "" when it has none.
inline const char* Text(VEK_STATUS status) {
    const char* text = VekGetStatusCodeDescription(status);
    return text != nullptr ? text : "";
}
inline const char* TextOf(VEK_STATUS status) {
    const char* text = DaktGetStatusText(status, nullptr);
    return text != nullptr ? text : "";
}

inline VEK_STATUS AdapterNotReady() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x600C, "Adapter not ready"); }
inline VEK_STATUS OperatorTermination() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x6004, "Operator termination");
}
inline VEK_STATUS CableFailure() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6010, "Cable diagnostic falure"); }
inline VEK_STATUS TransmitFailure() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7004, "Transmit failure"); }

// Where a family's statistics record keeps the counters the basic
// statistics add up: the 40- and 100-gigabit records hold the same counters
// at their own slots.
struct DaktCounterSlots {
    uint32_t port_rx[3];  // unicast, multicast, broadcast
    uint32_t port_tx[3];
    uint32_t port_crc_errors;
    uint32_t port_errors;
    uint32_t vsi_rx[3];
    uint32_t vsi_rx_discards;
    uint32_t vsi_tx[3];
    uint32_t vsi_rx_bytes;
    uint32_t vsi_tx_bytes;
};
inline uint64_t DaktCounterSum(const uint64_t* counters, const uint32_t (&slots)[3]) {
    return counters[slots[0]] + counters[slots[1]] + counters[slots[2]];
}
inline void DaktFillBasicHwStats(const uint64_t* counters, const DaktCounterSlots& slots, DAKT_BASIC_HW_STATS* stats) {
    stats->MissedPackets = counters[slots.vsi_rx_discards];
    stats->CrcErrors = counters[slots.port_crc_errors];
    stats->ReceiveErrors = counters[slots.port_errors];
    stats->GoodPacketsReceived = DaktCounterSum(counters, slots.port_rx);
    stats->GoodPacketsTransmitted = DaktCounterSum(counters, slots.port_tx);
    stats->TotalPacketsReceived = DaktCounterSum(counters, slots.vsi_rx);
    stats->TotalPacketsTransmitted = DaktCounterSum(counters, slots.vsi_tx);
}

// The statistics entries of a family with a counter map, written once: the
// basic statistics from the hardware's counters read into the node's
// buffer, the transmit count and the byte totals from the module's own
// counter record (`module_counters`, NULL when the module does not answer).
struct DAKT_COUNTER_FAMILY {
    const DaktCounterSlots* slots;
    uint32_t statistics_bytes;
    const uint64_t* (*module_counters)(DAKT_ADAPTER_NODE* node);
    bool names_missing_buffer;  // a node without its buffer logs so
};
inline VEK_STATUS DaktCountersBasicHwStats(DAKT_ADAPTER_NODE* node, DAKT_BASIC_HW_STATS* stats,
                                           const DAKT_COUNTER_FAMILY& family) {
    if (node == nullptr || stats == nullptr) return VEK_INVALID_PARAMETER;
    VekKMemset(stats, 0, sizeof(*stats));
    if (family.names_missing_buffer && node->HwStats == nullptr) {
        VekMaskedDebugPrint(0x910000u, "Error: Couldn't get pointer to Hw Statistics \n");
        return OperatorTermination();
    }
    if (VekGetAdapterStatistics(node->AdapterHandle, node->HwStats, family.statistics_bytes) != VEK_SUCCESS) {
        return OperatorTermination();
    }
    DaktFillBasicHwStats(static_cast<const uint64_t*>(node->HwStats), *family.slots, stats);
    return VEK_SUCCESS;
}
inline VEK_STATUS DaktCountersUpdateTxStats(DAKT_ADAPTER_NODE* node, const DAKT_COUNTER_FAMILY& family) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VekUpdateTxRxStatistics(node->AdapterHandle, TRUE, FALSE);
    if (const uint64_t* counters = family.module_counters(node); counters != nullptr) {
        node->Statistics.PacketsSent = DaktCounterSum(counters, family.slots->vsi_tx);
    }
    return VEK_SUCCESS;
}
// The byte totals as the module's record holds them: a caller that wants
// them current refreshes the statistics first.
inline VEK_STATUS DaktCountersTotalBytes(DAKT_ADAPTER_NODE* node, uint64_t* bytes, const DAKT_COUNTER_FAMILY& family,
                                         bool transmitted) {
    const uint64_t* counters = bytes != nullptr ? family.module_counters(node) : nullptr;
    if (counters == nullptr) return VEK_INVALID_PARAMETER;
    *bytes = counters[transmitted ? family.slots->vsi_tx_bytes : family.slots->vsi_rx_bytes];
    return VEK_SUCCESS;
}

// The queue-based families' loopback runs go in runs of this many frames,
// with one restart allowed per run asked for (three for short runs).
constexpr uint32_t kDaktFramesPerRun = 5000;
inline uint32_t DaktRestartBudget(uint32_t asked) { return asked > 19999 ? asked / kDaktFramesPerRun : 3; }
// The EEPROM write test on word 0x30: a probe value written and read back,
// then the old value; the checksum is rewritten each time.
extern "C" VEK_STATUS _DaktWritePxeWordAndRestore(VEK_ADAPTER_HANDLE handle);
// The preconfigured loopbacks' run: 50000 random frames of up to
// `max_random_size` bytes, every one checked, stopping on hardware errors.
extern "C" DAKT_TXRX_PARAMETERS _DaktPreconfiguredLoopbackSet(uint32_t max_random_size);
// A family's own loopback engine (the slot Loopback holds it).
using DaktLoopbackEngine = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t,
                                          void*, DAKT_STOP*);

// The link reset with the state it reached. The ResetLink slot takes two
// settings records by the slot table, and every family writes the link
// state (VEK_LINK_STATE, the same 36 bytes, laid out differently) into the
// second: the record changes type here and nowhere else in the diagnostics.
inline VEK_STATUS DaktResetLinkToState(VEK_ADAPTER_HANDLE handle, VEK_LINK_SETTINGS* settings, VEK_LINK_STATE* state) {
    static_assert(sizeof(VEK_LINK_STATE) == sizeof(VEK_LINK_SETTINGS), "the state fills the slot's record");
    return VekResetLink(handle, settings, reinterpret_cast<VEK_LINK_SETTINGS*>(state));
}

// A family whose loopback the generic layer runs: the family gives its
// engine and its quirks as data and hooks; the generic code owns the link's
// loopback mode around a run, the lock-step rounds with their restarts
// after a lost frame (for a family without an engine of its own), and the
// preconfigured test: its saved link, its passes and the link put back. A
// hook never calls back into the generic loopback: it changes the adapter
// or the parameters and returns.
using DaktLoopbackModeSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, VEK_LINK_SETTINGS*, uint16_t,
                                            void*, DAKT_STOP*, uint32_t);
using DaktPreconfiguredSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, uint32_t, DAKT_STOP*);
using DaktLoopbackEntry = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS, VEK_LINK_SETTINGS*, uint16_t,
                                         void*, DAKT_STOP*);
// A line a family's loopback logs as it begins: Format with Name (NULL when
// the format takes none) under Mask; none without a format.
struct DAKT_LOOPBACK_LINE {
    uint32_t Mask;
    const char* Format;
    const char* Name;
};
// A slot function of the family's table, the loopback mode it stands for
// and the line it logs under the test mask before anything else (NULL: none).
struct DAKT_LOOPBACK_PLACE {
    DaktLoopbackEngine Function;
    uint32_t Mode;
    const char* Entering;
};
// The preconfigured test's plan for one node: the entry every pass runs
// (DaktTestMacLoopback, DaktTestPhyLoopback, DaktTestTcvrLoopback or
// DaktTestLoopback), the parameters, the first pass (1: a single pass, which
// counts as the second), whether a segmentation pass selects descriptor
// type 1, and three words the family keeps for its own hooks.
struct DAKT_PRECONFIGURED_PLAN {
    DaktLoopbackEntry Entry;
    DAKT_TXRX_PARAMETERS Parameters;
    uint32_t FirstPass;
    bool SegmentationDescriptorType;
    uint32_t Kept[3];
};
// How the preconfigured test picks its entry when the family gives no plan
// hook: kind 1 PHY loopback, else MAC loopback, each choice logged
// ("Running PHY loopback" and the like); the same with transceiver
// loopback for kind 1 off copper; or the node's default loopback, nothing
// logged.
enum class DaktPreconfiguredChoice : uint8_t { PhyOrMac, PhyTransceiverOrMac, DefaultMode };
// Every field has a default (no hook, no line, nothing kept), so that a
// family's record names only what it needs.
struct DAKT_LOOPBACK_FAMILY {
    // ---- the engine
    const char* Engine = nullptr;  // the engine's name in its log lines
    uint32_t StatisticsBytes = 0;  // read into the node's buffer after a run
    // Fixed parameter changes before the link is reset (NULL: none).
    void (*FitParameters)(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) = nullptr;
    // The adapter readied for each lock-step round (NULL: nothing).
    void (*BeforeRound)(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) = nullptr;
    // The family's own engine, run in place of the generic one and its
    // hooks above (NULL: the generic engine).
    DaktLoopbackEngine OwnEngine = nullptr;

    // ---- the loopback mode around a run
    DAKT_LOOPBACK_LINE ModeEntry = {};  // logged once the node and parameters are checked
    VEK_STATUS MissingArgument = 0;     // the answer without a node or parameters (0: VEK_INVALID_PARAMETER)
    // Runs in the mode while the last one lost a frame, the adapter reset
    // between them (0: one run).
    uint32_t ModeRuns = 0;
    bool KeepsAdapterStatistics = false;  // the adapter's counters are not cleared before a run
    bool LeavesAdapterStopped = false;    // the adapter is not started before a run
    uint32_t PhyForcedSpeed = 0;          // PHY loopback (mode 2) forces this speed (0: as the settings say)

    // ---- the slot functions that stand for this family's loopback: the
    // mode wrapper, the fixed places (ended by a NULL function) and the
    // preconfigured test. A node's slot that holds one of them is run by the
    // generic layer with this record instead of being called.
    DaktLoopbackModeSlot ModeSlot = nullptr;
    DAKT_LOOPBACK_PLACE Places[6] = {};
    DaktPreconfiguredSlot PreconfiguredSlot = nullptr;

    // ---- the preconfigured test
    DAKT_LOOPBACK_LINE PreconfiguredEntry = {};  // logged once the node is checked
    // The link settings read first are put back out of loopback and the
    // adapter stopped at the end; the reset delay is set to 0 before that
    // when ClearsResetDelay.
    bool RestoresLink = false;
    bool ClearsResetDelay = false;
    // The extended test is the preconfigured segmentation-offload test
    // (DaktPerformPreconfiguredLoopbackTest), not a second pass.
    bool ExtendedRunsOffloadTest = false;
    bool QuietPasses = false;  // no "Loopback function returned" line after a pass
    // Without a plan hook: the entry chosen so, the preconfigured set with
    // frames of up to MaxRandomSize bytes, broadcast frames accepted when
    // AcceptsBroadcast, one pass.
    DaktPreconfiguredChoice Choice = DaktPreconfiguredChoice::PhyOrMac;
    uint32_t MaxRandomSize = 0;
    bool AcceptsBroadcast = false;
    // Or the plan by the family (NULL: the data above), the adapter readied
    // before each pass (NULL: nothing) and the tidy-up after the last (NULL:
    // nothing).
    DAKT_PRECONFIGURED_PLAN (*Plan)(DAKT_ADAPTER_NODE* node, uint32_t phy, uint8_t extended) = nullptr;
    void (*BeforePass)(DAKT_ADAPTER_NODE* node, DAKT_PRECONFIGURED_PLAN* plan, uint32_t pass) = nullptr;
    void (*AfterPasses)(DAKT_ADAPTER_NODE* node, const DAKT_PRECONFIGURED_PLAN* plan, uint8_t extended,
                        VEK_STATUS result) = nullptr;
};
// The family whose record names a slot function (with a fixed place, its
// row); NULL when no family's record names it.
const DAKT_LOOPBACK_FAMILY* _DaktLoopbackFamilyOfModeSlot(DaktLoopbackModeSlot slot);
const DAKT_LOOPBACK_FAMILY* _DaktLoopbackFamilyOfPlace(DaktLoopbackEngine place);
const DAKT_LOOPBACK_FAMILY* _DaktLoopbackFamilyOfPreconfigured(DaktPreconfiguredSlot slot);
// The generic loopback engine: the link reset into the settings' mode
// (0xC86B701B when it does not take it), lock-step rounds in runs of 5000
// frames with an adapter restart after a lost frame, the drain, the units
// off and the hardware's counters read.
extern "C" VEK_STATUS _DaktRunLoopbackEngine(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                             DAKT_STOP* stop, const DAKT_LOOPBACK_FAMILY* family);
// The family's engine in loopback `mode`: by default the adapter's
// statistics cleared, the adapter started, the link put in the mode (the
// adapter's own settings when none are given); afterwards the link leaves
// loopback and the adapter stops, whatever the result.
extern "C" VEK_STATUS _DaktRunFamilyLoopbackMode(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                                 DAKT_STOP* stop, uint32_t mode, const DAKT_LOOPBACK_FAMILY* family);
// A fixed place of the family's record (`place` its slot function): its
// line, then its mode.
extern "C" VEK_STATUS _DaktRunFamilyLoopbackPlace(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                  VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data,
                                                  DAKT_STOP* stop, DaktLoopbackEngine place,
                                                  const DAKT_LOOPBACK_FAMILY* family);
// The preconfigured loopback test by the family's record: the extended test
// as the offload test, or up to two passes of the plan's entry, the second
// of the extended test with segmentation offload where the adapter offers
// it; a failed first pass ends the test.
extern "C" VEK_STATUS _DaktRunPreconfiguredLoopback(DAKT_ADAPTER_NODE* node, uint32_t phy, uint8_t extended,
                                                    DAKT_STOP* stop, const DAKT_LOOPBACK_FAMILY* family);
// The entry of a preconfigured test by kind (1: PHY loopback, or
// transceiver loopback off copper when `transceiver`; else MAC loopback),
// the choice logged.
extern "C" DaktLoopbackEntry _DaktPreconfiguredEntryOfKind(DAKT_ADAPTER_NODE* node, uint32_t kind, bool transceiver);

// The slot functions a family's record names, one row each: the mode
// wrapper, a fixed place and the preconfigured tests (extended 0 or 1). Each
// runs the generic layer with the family's record, as the dispatcher does
// when it finds the function in a node's slot.
#define DAKT_LOOPBACK_MODE_WRAPPER(family, name)                                                                \
    extern "C" VEK_STATUS name(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,                       \
                               VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,   \
                               uint32_t mode) {                                                                  \
        return _DaktRunFamilyLoopbackMode(node, parameters, link_settings, length, data, stop, mode, &family);   \
    }
#define DAKT_LOOPBACK_PLACE_WRAPPER(family, name)                                                               \
    extern "C" VEK_STATUS name(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,                       \
                               VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) { \
        return _DaktRunFamilyLoopbackPlace(node, parameters, link_settings, length, data, stop, name, &family);  \
    }
#define DAKT_PRECONFIGURED_WRAPPER(family, name, extended)                                  \
    extern "C" VEK_STATUS name(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop) {   \
        return _DaktRunPreconfiguredLoopback(node, kind, extended, stop, &family);          \
    }
// The 10-gigabit and queue-pair engines' run: lock-step rounds until the
// frames asked for came back, the adapter restarted after a lost frame
// within the budget; then the drain, the units off and the hardware's
// counters into the node. `engine` names the engine in its log lines.
constexpr uint32_t kDaktLoopbackDrainMs = 5;
extern "C" VEK_STATUS _DaktLockStepUntilReceived(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 VEK_LINK_SETTINGS* link_settings, uint8_t* destination,
                                                 uint16_t length, void* data, DAKT_STOP* stop, const char* engine,
                                                 uint32_t restart_budget, uint32_t statistics_bytes);
extern "C" VEK_STATUS _DaktRestartingLockStepRun(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 VEK_LINK_SETTINGS* link_settings, uint8_t* destination,
                                                 uint16_t length, void* data, DAKT_STOP* stop,
                                                 uint32_t restart_budget, VEK_STATUS nothing_transferred);

// The families' SCTP receive checks' verdicts. With transmit CRC offload
// on, the CRC the adapter put in the frame (most significant byte first at
// `crc`) must be the software's and no CRC error reported; without it, a
// pass that sent a broken CRC (`bad_crc_pass` 1) wants the error bit and
// one that sent an intact CRC wants none. Each answers VEK_SUCCESS or
// `failed`, with its log line.
extern "C" VEK_STATUS _DaktSctpTransmitCrcVerdict(const uint8_t* crc, uint32_t expected, bool crc_error,
                                                  VEK_STATUS failed);
extern "C" VEK_STATUS _DaktSctpCrcErrorBitVerdict(uint8_t bad_crc_pass, bool crc_error, VEK_STATUS failed);

// The offload tests' link-up after their adapter start: the link reset
// with the settings given, a wait for it (unless the parameters ignore the
// link), the station address read, and the transmit and receive units on.
extern "C" void _DaktLinkUpForOffloadTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                          void* link_settings, DAKT_STOP* stop);

// Why a failing test failed, as the test found it: one line (ending in a
// line end) noted where the test finds the fault, from what it read (a
// status, a link state, the frames that came back), never from what a status
// code might mean. It is kept for the thread running the test; the
// dispatcher clears it before each test and logs it after the test's failure
// line. A later note replaces an earlier one.
extern "C" void _DaktNoteFailureCause(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern "C" void _DaktClearFailureCause(void);
// The noted line, "" when there is none.
extern "C" const char* _DaktFailureCause(void);
// The cause of an external loopback pass that had link at its speed and
// failed, from the frames the whole pass sent, got back and found changed.
extern "C" void _DaktNoteExternalPassCause(uint32_t mbps, unsigned long long sent, unsigned long long back,
                                           unsigned long long changed);
// An engine's restart after a lost frame: the frames that came back count
// as sent, and the ones lost are kept apart, so that a cause line counts
// every frame the run sent (`_DaktFramesLostBeforeRestarts`, since the
// node's counts were last cleared, which `DaktClearStatistics` forgets).
extern "C" void _DaktRestartAfterLostFrames(DAKT_ADAPTER_NODE* node);
extern "C" uint64_t _DaktFramesLostBeforeRestarts(const DAKT_ADAPTER_NODE* node);
extern "C" void _DaktForgetLostFrames(void);
// What a lock-step run's frames say of its failure (`result` "Expected
// packet was not received" or "Packet failed validation"): the frames sent
// over the whole run, those that came back, and those that came back
// changed. False, noting nothing, for another result or counts that say
// nothing of it.
extern "C" bool _DaktNoteFramesCause(VEK_STATUS result, uint64_t sent, uint64_t back, uint64_t changed);
// A transmit that never completed after `sent` frames had gone out (the
// frame's name in the singular and the plural: a test that hands the
// adapter large frames to cut into segments counts those, not the
// segments).
extern "C" void _DaktNoteTransmitStalled(uint64_t sent, const char* frame, const char* frames);
// A test that sends one frame and waits for it in the port's own loopback:
// nothing came back. Where the send (`sent`, its status) timed out, the
// adapter's transmit stalled after the frames the test sent before (all its
// phases'); otherwise (a transmit the test did not ask to confirm) the test
// cannot tell a transmit that never completed from a receive path that
// takes nothing (nor, where it waits on the one queue the frame should
// reach, `on_its_queue` 1, from a frame steered to another queue).
extern "C" void _DaktNoteFrameNotBack(VEK_STATUS sent, uint8_t on_its_queue);
// A send that failed: a transmit that timed out after the test's frames
// before it, or the status the adapter answered.
extern "C" void _DaktNoteSendFailed(VEK_STATUS sent);
// The frames `_DaktSendOnePacket` handed the adapter in the test, whatever
// phase cleared the node's counts between: the dispatcher starts the count
// before each test.
extern "C" void _DaktStartTestFrameCount(void);
extern "C" void _DaktCountFrameSent(void);
extern "C" uint64_t _DaktFramesSentInTest(void);
// What a test that hands the adapter large frames to cut into segments
// counts, in its cause lines: the large frames, not the segments that leave.
#define DAKT_LARGE_FRAME "large frame to cut into segments"
#define DAKT_LARGE_FRAMES "large frames to cut into segments"
// A port without link at a speed its external loopback asked (the Mb/s
// follows): a plug returns a link at every speed the port runs, so either
// none is fitted or what the cable reaches does not run that speed.
#define DAKT_CAUSE_NO_LINK_AT_SPEED                                                                   \
    "The adapter reports no link at %u Mb/s: nothing in the port links at that speed (no loopback " \
    "plug is fitted, or the far end of the cable does not run that speed)\n"
// The speeds an external loopback test runs on this adapter, as the bits of
// the DAKT_EXTERNAL_LOOPBACK_COUNTS slots (bit 0: 10 Mb/s ... bit 6:
// 40 Gb/s). The test logs them with the frames asked at each; when no count
// is at one of them it notes so as its cause and answers false.
extern "C" bool _DaktExternalLoopbackSpeedsAsked(const DAKT_EXTERNAL_LOOPBACK_COUNTS* counts, uint32_t runs);

// The external loopback tests' message: each speed's line appended to the
// caller's 80-byte buffer (none given: nothing).
extern "C" void _DaktAppendSpeedMessage(char* message, const char* format, uint32_t mbps);
// The end of one speed of an external loopback test: a stop becomes the
// operator's termination, a failure its line in the message.
extern "C" VEK_STATUS _DaktExternalSpeedOutcome(char* message, uint32_t mbps, VEK_STATUS result, DAKT_STOP* stop);
// One speed of an external loopback test through a plug: `Count` frames of
// 1008 bytes, each confirmed and compared, in up to five attempts (adapter
// reset, link reset into loopback mode 4 at the speed, units on) while a
// frame or the link goes missing; a run that verified no frame fails
// (0xC86B7017), and the link goes back as it was without loopback, the
// adapter stopped. The family gives the speed's link settings and its
// quirks.
struct DAKT_EXTERNAL_SPEED {
    uint32_t Mbps = 0;             // the speed the lines and the message name
    uint32_t CauseMbps = 0;        // the speed the failure cause names (0: Mbps)
    uint32_t Count = 0;            // frames to send and to get back
    uint32_t PacketFormat = 0xFF020000u;
    uint32_t ForcedSpeed = 0;      // the link's forced speed (0: not set)
    uint32_t AdvertisedSpeed = 0;  // the speed advertised (0: not set)
    bool Broadcast = false;        // frames go to the broadcast address and are accepted back
    bool IgnoreLink = false;       // frames go out whatever the link says
    bool StopFails = false;        // an operator's stop fails a run that passed
    bool KeepsFailure = false;     // a run that failed keeps its own status
    // A part whose external loopback keeps the speed the link had (the
    // 10-gigabit family's, which only turns its PHY round) first brings the
    // link up out of loopback offering this speed alone (0: not done).
    uint32_t SpeedBeforeLoopback = 0;
    // The link-state speed bit the pass must run at (0: not checked): a
    // link at another speed fails the pass and names the speed it ran at.
    uint32_t LinkSpeedCode = 0;
};
// The pages and vector records DaktAllocateMsiTestResources made go back at
// the end of every interrupt test, and the node forgets them: a second test
// allocates its own, and the node's release does not free them again.
extern "C" void _DaktFreeMsiTestResources(DAKT_ADAPTER_NODE* node);
extern "C" VEK_STATUS _DaktExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, const DAKT_EXTERNAL_SPEED* speed,
                                                   char* message, DAKT_STOP* stop);

// The length a frame of `length` bytes has on the wire: the Q401 and Q402
// at revision 0 cut it to whole 128-byte blocks or pad it with zeros to one
// block; every other part sends it as it is.
extern "C" uint32_t _DaktSentFrameLength(VEK_ADAPTER_HANDLE handle, uint32_t length);
