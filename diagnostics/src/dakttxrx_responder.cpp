// The sender and responder protocol between two stations: a responder
// sends back every test frame it receives and obeys command frames; a
// sender finds a responder by probing, sends frames to it and counts the
// echoes; and a station can ask a peer for a number of frames, which the
// peer sends followed by a stop command.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_oscalls.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// The undefine and define pairs let several sources share one translation unit: allocations below
// must report this source's name, not that of whichever file came before it.
#define DAKT_SOURCE "./src/dakttxrx_responder"
#undef DAKT_ALLOCATE
// Expands `__LINE__` at the place of use, so every allocation and free carries its own line along
// with the source name.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

#include "dakttxrx_run.h"

using Buffer = dakt_txrx::RunBuffer;

namespace {

constexpr uint32_t kMaskCommand = 0x20u;

// Two sets of states share the same numbers. This one, up to kSendingState, goes into
// `node->TestState` and tells how far a sender has come.
constexpr uint32_t kResponderLinkingState = 2;
constexpr uint32_t kLookingState = 3;
constexpr uint32_t kFoundState = 4;
constexpr uint32_t kSendingState = 5;
// These three go into the caller's state word in the request functions, so 3 here is unrelated to
// kLookingState.
constexpr uint32_t kWaitingForLink = 3;
constexpr uint32_t kRunning = 4;
// Equal to the value that means stop in a DAKT_STOP word, so a caller who writes 1 to the state
// word ends a request just as the code itself does.
constexpr uint32_t kFinished = 1;

constexpr uint32_t kCommandReset = 1;
constexpr uint32_t kCommandStop = 3;
constexpr uint32_t kCommandClear = 4;
constexpr uint32_t kCommandSendRequest = 5;
constexpr uint32_t kCommandIeeeStatistics = 6;
constexpr uint32_t kIeeeRecordBytes = 48;
// Byte offset in a command frame at which the argument of a send request begins; CommandCount
// reads eight bytes from here.
constexpr uint32_t kCommandData = 30;

constexpr uint32_t kProbeFormat = 0xFF020000u;
constexpr uint32_t kProbeSize = 1008;
// Attempt n may send 8 * n probes: 8 in the first, 72 in the ninth, 360 in all when nobody
// answers.
constexpr uint32_t kProbesPerAttempt = 8;
constexpr uint32_t kResponderAttempts = 9;
constexpr uint32_t kRestartAttempt = 4;
constexpr uint32_t kProbeWaitMs = 5;
constexpr uint32_t kAttemptPauseMs = 100;
constexpr uint32_t kSenderPasses = 2;
constexpr uint32_t kFabricTagBytes = 8;
// Room for a full frame plus the 8-byte tag that a tagged echo carries in front of it.
constexpr uint32_t kResponderBuffer = DAKT_FRAME_BUFFER_SIZE + kFabricTagBytes;
constexpr uint32_t kMacsecOffload = 0x4000u;
constexpr uint32_t kRequestStopWaitMs = 3000;
constexpr uint32_t kRequestSettleMs = 1000;
constexpr uint32_t kLineLoopbackPollMs = 250;


// Not const because the functions it is handed to take a plain `uint8_t*` destination. It is
// shared by all searches and requests, so nothing may write through that pointer.
uint8_t kResponderBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Compared with bytes 14 to 35 of a frame, right behind the two 6-byte addresses and the 2-byte
// type field. The four leading zeros are part of the match.
const uint8_t kDiagnosticSignature[22] = {0, 0, 0, 0, 'A', 'D', 'A', 'P', 'T', 'E', 'R', ' ',
                                          'D', 'I', 'A', 'G', 'N', 'O', 'S', 'T', 'I', 'C'};

VEK_STATUS ResponderSearchFailed() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7001, "Responder was not found"); }
// A hit has a code of its own and is not VEK_SUCCESS. _DaktLookForResponder returns it, and
// _DaktSearchForResponder turns it into VEK_SUCCESS for its callers.
VEK_STATUS ResponderFound() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7018, "Responder was found"); }
VEK_STATUS TooManyMissing() { return VekMakeCode(2, VEK_COMPONENT_DIAGNOSTICS, 0x700B, "Too many missing packets"); }



// A zero-filled parameter record, freed with its scope.
class ZeroedParameters {
public:
    // A failed allocation leaves the record null instead of throwing, so each user has to test
    // `get()` before touching a field.
    ZeroedParameters() : record_(static_cast<DAKT_TXRX_PARAMETERS*>(DAKT_ALLOCATE(sizeof(DAKT_TXRX_PARAMETERS)))) {
        if (record_ != nullptr) std::memset(record_, 0, sizeof(*record_));
    }
    ~ZeroedParameters() {
        if (record_ != nullptr) DAKT_FREE(record_);
    }
    // The destructor frees the record, so a copy would free the same memory twice.
    ZeroedParameters(const ZeroedParameters&) = delete;
    ZeroedParameters& operator=(const ZeroedParameters&) = delete;
    // Lends the record without giving it away; the pointer dies with this object.
    DAKT_TXRX_PARAMETERS* get() const { return record_; }

private:
    DAKT_TXRX_PARAMETERS* record_;
};

// Replaces the link state stored in the node with a fresh answer from the adapter. The record is
// zeroed first, so until the query fills it in it reads as link down. Size is set before the call
// because the structure announces its own length.
void RefreshLinkState(DAKT_ADAPTER_NODE* node) {
    std::memset(node->TestLinkState, 0, sizeof(node->TestLinkState));
    auto* state = reinterpret_cast<VEK_LINK_STATE*>(node->TestLinkState);
    state->Size = sizeof(VEK_LINK_STATE);
    VekGetLinkState(node->AdapterHandle, state);
}

// Judges by the state last stored in the node and does not ask the adapter; RefreshLinkState
// brings it up to date. The copy avoids reading a structure through a byte array that may not be
// aligned for it.
bool LinkDown(const DAKT_ADAPTER_NODE* node) {
    VEK_LINK_STATE state;
    std::memcpy(&state, node->TestLinkState, sizeof(state));
    return state.LinkEstablished != TRUE;
}

// An address of six zeros stands for no expected station, which is how Served tells an unset field
// from a real one.
bool AllZero(const uint8_t* bytes) {
    for (int i = 0; i < 6; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Which stations a responder serves. With RestrictToExpectedSource only the
// expected one; otherwise, once it echoed the test frames of one station,
// commands from any other are ignored, so that a second sender on the
// segment cannot stop or reset a run that is under way.
struct Served {
    uint8_t station[6] = {};
    // `fixed` limits every frame to the station, `known` limits commands alone. A fixed station is
    // known from the start, while one learned from its traffic sets `known` and leaves `fixed`
    // false.
    bool fixed = false;
    bool known = false;

    explicit Served(const DAKT_TXRX_PARAMETERS* parameters) {
        // Asking for the restriction without giving an address has no effect: the responder then
        // serves everyone, as if it were off.
        if (parameters->RestrictToExpectedSource == 1 && !AllZero(parameters->ExpectedSourceAddress)) {
            std::memcpy(station, parameters->ExpectedSourceAddress, 6);
            fixed = true;
            known = true;
        }
    }
    bool Frame(const uint8_t* source) const { return !fixed || std::memcmp(source, station, 6) == 0; }
    // Before a station is known, commands are obeyed from anyone, so a reset or stop works even if
    // no test frame was ever echoed.
    bool Command(const uint8_t* source) const { return !known || std::memcmp(source, station, 6) == 0; }
    // The first station echoed wins and later calls change nothing, so the binding lasts as long
    // as this object, which is one run of the responder.
    void Echoed(const uint8_t* source) {
        if (known) return;
        std::memcpy(station, source, 6);
        known = true;
    }
};

// The start of a sender: the adapter started with both units on, then a
// responder looked for.
VEK_STATUS StartAndFindResponder(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop,
                                 uint8_t* responder) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The results of these three calls are not looked at. If the adapter did not come up, the
    // caller learns it from the status of the search that follows.
    VekStartAdapter(handle);
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    node->TestState = kLookingState;
    return _DaktFindResponder(node, responder, link_settings, stop);
}

// Puts the count together with the low byte first: E8 03 followed by six zeros gives 0x3E8, or
// 1000. Each byte is widened before the shift, since shifting a promoted int by 32 or more is
// undefined. The frame must hold at least 38 bytes.
uint64_t CommandCount(const uint8_t* frame) {
    uint64_t count = 0;
    for (uint32_t i = 0; i < 8; ++i) count |= static_cast<uint64_t>(frame[kCommandData + i]) << (8 * i);
    return count;
}

}  // namespace

extern "C" {

// Takes no length, so the caller's buffer must be at least 36 bytes long whatever the size of the
// frame in it. A null frame counts as no test frame.
uint8_t _DaktIsDiagnosticTestFrame(const uint8_t* frame) {
    if (frame == nullptr) return 0;
    return std::memcmp(frame + 14, kDiagnosticSignature, sizeof(kDiagnosticSignature)) == 0 ? 1 : 0;
}

// Builds one command frame in a buffer of its own and sends it on queue 0, waiting for the
// confirmation. A command without an argument passes null and 0; a null pointer with a size is
// refused. Failures before the transmit all come back as 1.
VEK_STATUS _DaktSendCommandFrame(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                 uint32_t size) {
    if (node == nullptr) return 1;
    // More data than the frame holds after its command word is refused
    // rather than cut short.
    if (size > DAKT_COMMAND_DATA_LIMIT || (data == nullptr && size != 0)) return 1;
    Buffer frame(DAKT_COMMAND_FRAME_SIZE);
    if (frame.missing()) return 1;
    if (data != nullptr) VekMaskedDebugPrint(kMaskCommand, "Data not null. Copying %d bytes\n", size);
    // The builder reports failure by a length of 0. Its length is not used otherwise: a command
    // frame goes out at the fixed DAKT_COMMAND_FRAME_SIZE however little data it carries.
    if (_DaktBuildResponderCommandFrame(node, destination, command, data, size, frame.get()) == 0) return 1;
    return VekTransmitDataOnQueueAndConfirm(node->AdapterHandle, 0, frame.get(), DAKT_COMMAND_FRAME_SIZE,
                                            kConfirmTimeoutMs, nullptr);
}

// Passes a run in which more than a quarter of the frames came back. The division drops the
// remainder and the comparison is strict: 100 sent need 26 received, 3 sent need 1. A run with
// nothing sent and nothing received fails, as 0 is not above 0. The responder ends with the same
// rule on its own counts.
VEK_STATUS _DaktDetermineSenderResults(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return 1;
    const DAKT_TXRX_STATISTICS& stats = node->Statistics;
    VekMaskedDebugPrint(kMaskTest, "_DaktDetermineSenderResults:\n");
    VekMaskedDebugPrint(kMaskTest, " PacketsReceived = %d\n", Count(stats.PacketsReceived));
    VekMaskedDebugPrint(kMaskTest, " PacketsSent = %d\n", Count(stats.PacketsSent));
    return stats.PacketsReceived > stats.PacketsSent / 4 ? VEK_SUCCESS : TooManyMissing();
}

namespace {
// What the searches for a responder of one test saw, for the line that says
// why none was found: the probes the adapter confirmed sent, the probes
// whose transmit never completed, and the frames it received, whatever they
// were. A test may search several times (the network test three times, with
// an adapter reset between), so the counts run from the start of the test
// (`_DaktStartResponderSearchCounts`), not of one search: a transmit that
// stalls in the first search leaves the later ones sending nothing, and
// their counts alone would say nothing ever went out.
thread_local uint64_t g_probes_out = 0;
// Like the other two counts it belongs to the thread, so the start of the test, its searches and
// the line about the cause must all run on the same one.
thread_local uint64_t g_probes_stalled = 0;
thread_local uint64_t g_frames_in = 0;

// Why no responder was found, from what the test's searches saw: no probe
// out; probes out and nothing at all in, which a wire without a responder
// and a port that takes nothing show alike; or frames in, none a
// responder's. A transmit that stopped completing after some probes went
// out is said with them.
void NoteNoResponderCause() {
    // Widened to the type that `%llu` expects.
    const unsigned long long out = g_probes_out;
    const char* frames = out == 1 ? "frame" : "frames";
    // Tested first, because without a single probe on the wire, silence or foreign frames say
    // nothing about a responder. The later branches may therefore rely on at least one probe
    // having gone out.
    if (out == 0) {
        _DaktNoteFailureCause("No frame sent to find a responder went out: the adapter's transmit did not "
                              "complete\n");
    } else if (g_frames_in == 0 && g_probes_stalled == 0) {
        _DaktNoteFailureCause("%llu %s sent to find a responder and nothing was received: no responder runs "
                              "at the other end of the wire, or this port receives nothing\n",
                              out, out == 1 ? "frame was" : "frames were");
    } else if (g_frames_in == 0) {
        _DaktNoteFailureCause("%llu %s went out to find a responder before the adapter's transmit stopped "
                              "completing, and nothing was received: no responder runs at the other end of "
                              "the wire, or this port receives nothing\n", out, frames);
    } else if (g_probes_stalled == 0) {
        _DaktNoteFailureCause("No link partner answered: no responder runs at the other end of the wire, or the "
                              "line loses what passes between them\n");
    } else {
        _DaktNoteFailureCause("No link partner answered the %llu %s that went out to find a responder before the "
                              "adapter's transmit stopped completing: no responder runs at the other end of the "
                              "wire, or the line loses what passes between them\n", out, frames);
    }
}
}  // namespace

// To be called once at the start of a test and not between its searches; without the call the
// counts of an earlier test on this thread would colour the reason given for this one.
void _DaktStartResponderSearchCounts(void) {
    g_probes_out = 0;
    g_probes_stalled = 0;
    g_frames_in = 0;
}

// One bounded search: send a probe, wait briefly, look through what arrived, and repeat until a
// test frame comes back, the budget in PacketsToSend is used up or the caller stops it. It returns
// ResponderFound or ResponderSearchFailed, or 1 for bad arguments or missing memory. `found` is
// written on a hit and otherwise left alone. The caller's record is changed: format and pacing are
// overwritten.
VEK_STATUS _DaktLookForResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                                 uint8_t* found, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr || found == nullptr || stop == nullptr) return 1;
    Buffer receive(DAKT_FRAME_BUFFER_SIZE);
    Buffer transmit(DAKT_FRAME_BUFFER_SIZE);
    if (receive.missing() || transmit.missing()) return 1;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->TestState = kLookingState;
    VEK_STATUS result = ResponderSearchFailed();
    parameters->TxPacketPacingDisabled = 1;
    DaktClearStatistics(node);
    parameters->PacketFormat = kProbeFormat;
    // Built once and sent again unchanged for every probe. A null destination means broadcast, for
    // when the responder's address is not known yet.
    const uint32_t length =
        _DaktBuildPacket(node, parameters, destination != nullptr ? destination : kResponderBroadcast, 0, nullptr,
                         transmit.get());
    _DaktDetermineAndRunTxRxCallback(node);
    while (*stop != 1) {
        // Every probe counts toward the budget, sent or not: a port whose
        // transmits fail still ends its search.
        uint32_t option = 1;
        if (VekTransmitDataAndConfirm(handle, transmit.get(), length, kConfirmTimeoutMs, &option) == VEK_SUCCESS) {
            ++g_probes_out;
        } else {
            ++g_probes_stalled;
        }
        DaktUpdateTxStats(node, parameters);
        // Gives the responder time to echo before the receive side is looked at.
        VekDelayMilliseconds(kProbeWaitMs);
        // Starts at 0, so a count query that fills in nothing simply leads to no receives in this
        // round.
        uint32_t pending = 0;
        VekGetReceiveResourceCount(handle, &pending);
        for (uint32_t i = 0; i < pending; ++i) {
            uint32_t size = DAKT_FRAME_BUFFER_SIZE;
            uint32_t descriptor_status = 0;
            // One failed receive does not end the round, as the answer may be among the frames
            // behind it.
            if (VekReceiveData(handle, receive.get(), &size, &descriptor_status) != VEK_SUCCESS) continue;
            // Counted before the checks below, so that foreign frames too show that the port
            // receives. NoteNoResponderCause depends on this.
            ++g_frames_in;
            if (_DaktValidatePacketAddress(node, receive.get(), parameters, 0) != 1) continue;
            if (_DaktIsDiagnosticTestFrame(receive.get()) != 1) continue;
            // Bytes 6 to 11 are the source address of the echo, which is the address of the
            // responder. It is copied out because the buffer is freed on return.
            std::memcpy(found, receive.get() + 6, 6);
            return ResponderFound();
        }
        // Checked after the receive round, so the last probe of the budget also gets its wait and
        // its chance of an answer.
        if (node->Statistics.PacketsSent >= parameters->PacketsToSend) break;
        _DaktDetermineAndRunTxRxCallback(node);
    }
    return result;
}

// Brings up a link, with one reset if the first wait fails, then calls _DaktLookForResponder with
// a growing budget. Success is VEK_SUCCESS with the address in `found`. Without a link it gives up
// with kNoUsableLink before sending any probe.
VEK_STATUS _DaktSearchForResponder(DAKT_ADAPTER_NODE* node, uint8_t* found, VEK_LINK_SETTINGS* link_settings,
                                   DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (found == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    ZeroedParameters probe;
    DAKT_TXRX_PARAMETERS* parameters = probe.get();
    if (parameters == nullptr) return 1;
    parameters->PacketFormat = kProbeFormat;
    parameters->PacketSize = kProbeSize;
    parameters->TxPacketPacingDisabled = 1;
    DaktClearStatistics(node);
    node->TestState = kResponderLinkingState;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (_DaktPollForValidLink(node, stop, 0, 0) != 1) {
        VekMaskedDebugPrint(kMaskTest, "_DaktFindResponder - Adapter didnt link. Resetting and retrying..\n");
        VekResetAdapter(handle);
        VekResetLink(handle, link_settings, nullptr);
        // Both units are switched on again after the reset, since probing needs the transmitter
        // and hearing the answer needs the receiver.
        VekSetTransmitUnit(handle, TRUE);
        VekSetReceiveUnit(handle, TRUE);
        if (_DaktPollForValidLink(node, stop, 0, 0) != 1) {
            VekMaskedDebugPrint(kMaskFailure, "_DaktFindResponder - *Invalid* link state!\n");
            return kNoUsableLink;
        }
    }
    VekMaskedDebugPrint(kMaskTest, "_DaktFindResponder - Adapter has valid link state!\n");
    node->TestState = kLookingState;
    node->Statistics.PacketsReceived = 0;
    VEK_STATUS result = ResponderSearchFailed();
    uint32_t attempt = 1;
    for (;; ++attempt) {
        // The statistics are cleared at the start of each look, so this is the budget of one
        // attempt and not a running total.
        parameters->PacketsToSend = kProbesPerAttempt * attempt;
        const VEK_STATUS status = _DaktLookForResponder(node, parameters, kResponderBroadcast, found, stop);
        if (status == ResponderFound()) {
            node->TestState = kFoundState;
            VekMaskedDebugPrint(kMaskTest, "Responder Found!\n");
            result = VEK_SUCCESS;
            ++attempt;
            break;
        }
        // Keeps the status of the latest attempt, so an error such as missing memory in the last
        // one is returned as itself and not as a failed search.
        result = status;
        // After the fourth attempt without an answer the adapter is started afresh, once. The
        // result of the link wait is ignored: the remaining attempts run either way and fail on
        // their own if the link stays away.
        if (attempt == kRestartAttempt) {
            VekMaskedDebugPrint(kMaskTest, "Responder not found first try, resetting and trying again\n");
            _DaktStartAdapterForTest(node, nullptr, link_settings, 1);
            _DaktPollForValidLink(node, stop, 0, 0);
        }
        VekDelayMilliseconds(kAttemptPauseMs);
        // Besides the last attempt and a stop, received packets in the statistics end the search:
        // traffic is getting through, so more probes are not tried.
        if (attempt >= kResponderAttempts || node->Statistics.PacketsReceived != 0 || *stop == 1) {
            ++attempt;
            break;
        }
    }
    VekMaskedDebugPrint(kMaskTest, "%d attempts to find responder\n", attempt);
    if (result == VEK_SUCCESS) {
        // An earlier search of the same test may have noted a reason for failing, which no longer
        // holds once a responder is found.
        _DaktClearFailureCause();
    } else if (result == ResponderSearchFailed() && *stop != 1) {
        NoteNoResponderCause();
    }
    return result;
}

// Sends frames to a known responder and counts the echoes, in at most two passes: the first
// unpaced and, if too few came back, a second one paced. With PacketsToSend at kNoGoal a pass has
// no end of its own and runs until the caller stops it.
VEK_STATUS _DaktTransmitToResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* responder,
                                    uint16_t length, void* data, DAKT_STOP* stop) {
    Buffer receive(DAKT_FRAME_BUFFER_SIZE);
    Buffer transmit(DAKT_FRAME_BUFFER_SIZE);
    if (receive.missing() || transmit.missing()) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktTransmitToResponder could not allocate Rx/Tx resources\n");
        return 1;
    }
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The answer if the caller stops during the first pass, which is then never judged. A stop
    // during the second pass returns the verdict of the first.
    VEK_STATUS result = TransmitFailure();
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktTransmitToResponder: No Link!\n");
        return kNoUsableLink;
    }
    parameters->TxPacketPacingDisabled = 1;
    uint32_t frame_length = 0;
    uint32_t frame_number = 0;
    const bool random = parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1;
    for (uint32_t pass = 0; pass < kSenderPasses; ++pass) {
        DaktClearStatistics(node);
        parameters->PacketFormat = kProbeFormat;
        // The first pass has to build the frame. The second sends the same bytes again unless
        // random data was asked for, in which case it gets a new frame with the next number.
        if (pass == 0 || random) {
            _DakTsetIpSec(node, parameters, frame_number++);
            frame_length = _DaktBuildPacket(node, parameters, responder, length, data, transmit.get());
        }
        _DaktDetermineAndRunTxRxCallback(node);
        if (*stop == 1) return result;
        for (;;) {
            // Waiting echoes are taken in before each send, so that they do not pile up in the
            // receive resources during a long pass.
            uint32_t pending = 0;
            VekGetReceiveResourceCount(handle, &pending);
            for (uint32_t i = 0; i < pending; ++i) {
                uint32_t size = DAKT_FRAME_BUFFER_SIZE;
                uint32_t descriptor_status = 0;
                // The signature alone makes a frame count as an echo; who sent it is not compared
                // with the responder's address.
                if (VekReceiveData(handle, receive.get(), &size, &descriptor_status) == VEK_SUCCESS &&
                    _DaktIsDiagnosticTestFrame(receive.get()) == 1) {
                    ++node->Statistics.PacketsReceived;
                }
            }
            const uint32_t queue = VekGetCurrentTxQueue(handle);
            uint32_t option = 1;
            const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, queue, transmit.get(), frame_length, &option);
            // A failed send is reported but does not end the pass; the verdict at its end is left
            // to the counts.
            if (sent != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                    queue, sent, TextOf(sent));
            }
            // Stands behind the send, so a pass that is not stopped sends at least one frame, even
            // with a goal of 0.
            if (parameters->PacketsToSend != kNoGoal && node->Statistics.PacketsSent >= parameters->PacketsToSend) {
                break;
            }
            _DaktDetermineAndRunTxRxCallback(node);
            if (*stop == 1) return result;
        }
        result = _DaktDetermineSenderResults(node);
        if (result == VEK_SUCCESS) break;
        parameters->TxPacketPacingDisabled = 0;  // the second pass goes paced
    }
    return result;
}

// The whole sender side of a simple test: start the adapter, find a responder, send `count` frames
// to it. If the search fails its status is returned and nothing more is sent.
VEK_STATUS _DaktGenericTestSender(DAKT_ADAPTER_NODE* node, uint32_t count, VEK_LINK_SETTINGS* link_settings,
                                  uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    uint8_t responder[6] = {};
    const VEK_STATUS found = StartAndFindResponder(node, link_settings, stop, responder);
    if (found != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestSender: Responder Not Found\n");
        return found;
    }
    node->TestState = kSendingState;
    ZeroedParameters sender;
    DAKT_TXRX_PARAMETERS* parameters = sender.get();
    if (parameters == nullptr) return 1;
    // Fields not set here stay zero from the allocation: no random data, so one frame serves both
    // passes, and no IgnoreLinkStatus, so a link is required.
    parameters->PacketFormat = kProbeFormat;
    parameters->PacketSize = kProbeSize;
    parameters->PacketsToSend = count;
    return _DaktTransmitToResponder(node, parameters, responder, length, data, stop);
}

// Serves until the stop word is 1, set either by the caller or by a stop command from the wire.
// Each received frame passes the same steps: source check, command handling, then the echo. The
// adapter must already be started, as _DaktGenericTestResponder does.
VEK_STATUS _DaktRunResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop) {
    VEK_STATUS result = TransmitFailure();
    if (node == nullptr || parameters == nullptr || stop == nullptr) return result;
    Buffer buffer(kResponderBuffer);
    if (buffer.missing()) return result;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    const bool tagged = parameters->AddFabricTag == 1;
    // A tagged echo carries the 8-byte tag in front: the frame is received
    // after it, with the buffer's room behind it.
    uint8_t* frame = buffer.get() + (tagged ? kFabricTagBytes : 0);
    // With a tag the frame starts 8 bytes into the buffer, so the room offered is smaller by those
    // 8 bytes; otherwise a long frame would run past the end.
    const uint32_t room = tagged ? DAKT_FRAME_BUFFER_SIZE : kResponderBuffer;
    DaktClearStatistics(node);
    _DaktDetermineAndRunTxRxCallback(node);
    if (parameters->DropBadPackets == 1) VekSetStoreBadPacket(handle, FALSE);
    // The offload needs both the caller's request and an adapter that supports it; without either
    // the responder runs with plain descriptors.
    if ((parameters->EnableOffloads & kMacsecOffload) != 0 && VekIsOffloadModeSupported(handle, kMacsecOffload) == 1) {
        VekSetTxDescriptorType(handle, 1);
        VekSetRxDescriptorType(handle, 1);
        VekSetOffloadMode(handle, kMacsecOffload);
    }
    Served served(parameters);
    while (*stop != 1) {
        if (VekHasLinkChanged(handle) == 1) {
            VekMaskedDebugPrint(kMaskLink, "Link changed interrupt - querying\n");
            RefreshLinkState(node);
        }
        uint32_t pending = 0;
        VekGetReceiveResourceCount(handle, &pending);
        // The stop word is tested here as well, so frames queued behind a stop command are not
        // echoed.
        for (uint32_t i = 0; i < pending && *stop != 1; ++i) {
            // Set again for every frame: the receive call takes the room in this variable and puts
            // the frame's length in the same place.
            uint32_t size = room;
            uint32_t descriptor_status = 0;
            // Zeroed for each frame, so when the fallback below supplies no image the tag is made
            // of zeros and not of the previous frame's bytes.
            uint8_t descriptor[32] = {};
            VEK_STATUS taken = VekReceiveDataAndDescriptor(handle, frame, &size, &descriptor_status, descriptor);
            // A family without the descriptor image still receives: only
            // the fabric tag needs the image.
            if (taken == VEK_NOT_IMPLEMENTED) {
                // The refused call may have changed the size, so the room is given anew.
                size = room;
                taken = VekReceiveData(handle, frame, &size, &descriptor_status);
            }
            if (taken != VEK_SUCCESS) {
                ++node->Statistics.ReceiveFailures;
                continue;
            }
            // A frame arrived although the stored state says the link is down, so that state is
            // out of date and is queried again.
            if (LinkDown(node)) {
                VekMaskedDebugPrint(kMaskLink, "Link changed rx packet - querying\n");
                RefreshLinkState(node);
            }
            uint8_t* source = frame + 6;
            // Comes before the command is read, so with a fixed station a stop or reset from
            // anyone else is dropped unseen and not echoed either.
            if (!served.Frame(source)) continue;
            const uint32_t command = _DaktGetResponderCommand(frame, size);
            // The commands carried out below. Another one, such as a send request (5), is logged
            // as unhandled and then echoed like a test frame.
            const bool known = command == kCommandReset || command == kCommandStop || command == kCommandClear ||
                               command == kCommandIeeeStatistics;
            // Command 0 means an ordinary frame. Those are still echoed for other stations when no
            // station is fixed; just their commands are ignored.
            if (command != 0 && !served.Command(source)) {
                VekMaskedDebugPrint(kMaskTest, "Responder ignored command 0x%x from another station\n", command);
                continue;
            }
            if (command == kCommandReset) {
                VekMaskedDebugPrint(kMaskTest, "Responder received reset adapter command\n");
                VekResetAdapter(handle);
            } else if (command == kCommandStop) {
                // The stop goes into the caller's own word, which ends both loops here and also
                // lets the caller see that the run is over.
                VekMaskedDebugPrint(kMaskTest, "Responder received stop command\n");
                *stop = 1;
            } else if (command == kCommandClear) {
                VekMaskedDebugPrint(kMaskTest, "Responder received clear stats command\n");
                DaktClearStatistics(node);
            } else if (command == kCommandIeeeStatistics) {
                VekMaskedDebugPrint(kMaskTest, "Responder received get IEEE stats command\n");
                uint8_t record[kIeeeRecordBytes] = {};
                DaktGetIeeeStats(node, record);
                uint64_t first;
                // Copied in and out because the record is a byte array, with no promise of
                // alignment for a 64-bit value.
                std::memcpy(&first, record, sizeof(first));
                --first;
                std::memcpy(record, &first, sizeof(first));
                uint8_t requester[6];
                // `source` points into the receive buffer, so the address is copied out before the
                // answer is built and sent.
                std::memcpy(requester, source, 6);
                _DaktSendResponderCommand(node, requester, kCommandIeeeStatistics, record, kIeeeRecordBytes);
            }
            // A command that was carried out gets no echo and does not bind the responder to its
            // sender.
            if (known) continue;
            if (command != 0) VekMaskedDebugPrint(kMaskTest, "Responder received unhandled command 0x%x\n", command);
            served.Echoed(source);
            if (parameters->SmartEchoDisabled != 1) {
                // The order matters: the sender's address must move to the destination field
                // before the station's own address overwrites it. The other way round, the echo
                // would be addressed to this station itself.
                std::memcpy(frame, source, 6);
                std::memcpy(frame + 6, node->StationAddress, 6);
            }
            ++node->Statistics.PacketsReceived;
            uint8_t* echo = frame;
            uint32_t echo_length = size;
            if (tagged) {
                // The tag is read from descriptor bytes 14 to 17 with the high byte first. Bytes
                // 12 34 56 78 give high 0x1234 and low 0x5678, stored as the words 0x12340000 and
                // 0x00005678.
                const uint32_t high = static_cast<uint32_t>(descriptor[15]) | static_cast<uint32_t>(descriptor[14]) << 8;
                const uint32_t low = static_cast<uint32_t>(descriptor[17]) | static_cast<uint32_t>(descriptor[16]) << 8;
                const uint32_t words[2] = {high << 16, low};
                // Fills the 8 bytes left free in front of the frame, so tag and frame lie in one
                // piece and the frame need not be moved.
                std::memcpy(buffer.get(), words, sizeof(words));
                echo = buffer.get();
                echo_length += kFabricTagBytes;
            }
            // Set before every send so that the adapter's flag agrees with whether the buffer
            // starts with a tag. The structure may be missing, in which case the flag is left out.
            if (adapter != nullptr) adapter->FabricTagEnabled = tagged ? TRUE : FALSE;
            const uint32_t queue = VekGetCurrentTxQueue(handle);
            uint32_t option = 1;
            const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, queue, echo, echo_length, &option);
            if (sent != VEK_SUCCESS) {
                ++node->Statistics.TransmitFailures;
                VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                    queue, sent, TextOf(sent));
                break;  // the frames still pending wait for the next pass
            }
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
    // The run is judged once the loop has ended, by the counts since the last clear: a clear
    // command during the run discards what came before it.
    result = _DaktDetermineSenderResults(node);
    VekSetOffloadMode(handle, 0);
    return result;
}

// Wraps _DaktRunResponder in the start and stop of the adapter. The adapter is stopped however the
// run ended, and the run's status is returned.
VEK_STATUS _DaktGenericTestResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                     VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    _DaktStartAdapterForTest(node, parameters, link_settings, 1);
    const VEK_STATUS result = _DaktRunResponder(node, parameters, stop);
    VekStopAdapter(node->AdapterHandle);
    return result;
}

// Fills in a record for a run in which frames are sent and checked in step with the responder,
// then hands it on. The adapter must be running and the responder's address known. The link
// settings are not used.
VEK_STATUS _DaktLockStepWithResponder(DAKT_ADAPTER_NODE* node, uint32_t packets, VEK_LINK_SETTINGS* /*settings*/,
                                      uint32_t length, void* data, uint32_t packet_format, uint8_t* responder,
                                      DAKT_STOP* stop) {
    ZeroedParameters record;
    DAKT_TXRX_PARAMETERS* parameters = record.get();
    if (parameters == nullptr) return 1;
    if (node == nullptr) return 1;
    parameters->PacketSize = kProbeSize;
    parameters->VerifyReceiveData = 1;
    parameters->ClearStatsCounts = 1;
    parameters->PacketVerifyPercentage = 100;
    parameters->PacketsToSend = packets;
    parameters->GenerateRandomPacketSize = 1;
    parameters->ConfirmEveryTransmit = 1;
    parameters->MinRandomPacketSize = 100;
    parameters->MaxRandomPacketSize = 1024;
    parameters->PacketFormat = packet_format;
    // A run without a goal would otherwise end at its first bad frame; a counted run keeps that
    // behaviour.
    if (packets == 0 || packets == kNoGoal) parameters->ContinueAfterVerifyError = 1;
    // Pattern 1 in the packet format asks for random content, which the run takes from these two
    // flags.
    if (DAKT_PAYLOAD_PATTERN(packet_format) == 1) {
        parameters->GenerateRandomPacketData = 1;
        parameters->GenerateRandomPayloadData = 1;
    }
    DaktClearStatistics(node);
    node->TestState = kSendingState;
    // The length is cut to 16 bits here, so callers must keep it at 65535 or below: 65536 would
    // arrive as 0.
    return _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, responder, static_cast<uint16_t>(length), data,
                                                      stop);
}

// Finds a responder first and passes its address on to the lock step run. A failed search is
// returned as it is, and no run takes place.
VEK_STATUS _DaktFindResponderAndRunLockStep(DAKT_ADAPTER_NODE* node, uint32_t packets,
                                            VEK_LINK_SETTINGS* link_settings, uint32_t length, void* data,
                                            uint32_t packet_format, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    uint8_t responder[6] = {};
    const VEK_STATUS found = StartAndFindResponder(node, link_settings, stop, responder);
    if (found != VEK_SUCCESS) return found;
    node->TestState = kFoundState;
    return _DaktTestLockStepWithResponder(node, packets, link_settings, length, data, packet_format, responder, stop);
}

// The answering side of a frame request: waits for a send request, sends that many frames counting
// the closing stop command, and stops the adapter. The caller's word works both ways: progress is
// written to it, and a 1 written by the caller ends the waiting or the sending.
VEK_STATUS _DaktServePacketRequest(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                   DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* state_word) {
    if (node == nullptr || parameters == nullptr || state_word == nullptr) return VEK_INVALID_PARAMETER;
    auto* state = reinterpret_cast<uint32_t*>(state_word);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, link_settings, 1);
    DaktClearStatistics(node);
    *state = kWaitingForLink;
    if (DaktPollForValidLink(node, state_word, 0) != 1) {
        *state = kFinished;
        return kNoUsableLink;
    }
    *state = kRunning;
    VEK_STATUS result = VEK_SUCCESS;
    {
        Buffer frame(DAKT_FRAME_BUFFER_SIZE);
        if (frame.missing()) return 1;
        // Served like the responder: with RestrictToExpectedSource only the
        // expected station's request counts.
        const Served served(parameters);
        bool asked = false;
        // Leaves the loop on the first accepted request; receives that fail, frames from stations
        // not served and other commands just go round again.
        while (*state != kFinished && !asked) {
            uint32_t size = DAKT_FRAME_BUFFER_SIZE;
            uint32_t descriptor_status = 0;
            if (_DaktPollForAndReceivePacket(node, parameters, 0, frame.get(), &size, &descriptor_status) !=
                VEK_SUCCESS) {
                continue;
            }
            if (!served.Frame(frame.get() + 6)) continue;
            if (_DaktGetResponderCommand(frame.get(), size) != kCommandSendRequest) continue;
            // Overwrites the caller's value with the count from the wire, which is then the goal
            // for the sending below.
            parameters->PacketsToSend = CommandCount(frame.get());
            VekMaskedDebugPrint(kMaskTest, "Packets To Send = (UINT32)%d\n",
                                static_cast<uint32_t>(parameters->PacketsToSend));
            asked = true;
        }
        // The receiving above may have left counts behind, and the sending loop measures its
        // progress by PacketsSent, which therefore has to start from zero.
        DaktClearStatistics(node);
        // A request for a single frame is met by the stop command alone, so no test frame is sent.
        if (*state != kFinished && parameters->PacketsToSend != 1) {
            const uint64_t goal = parameters->PacketsToSend;
            // A request for 1000 sends 999 test frames, and the stop command makes up the last. A
            // goal of 0 means no limit; it is tested first, so `goal - 1` is never reached with 0,
            // where it would wrap to the largest value.
            while (*state != kFinished && (goal == 0 || node->Statistics.PacketsSent < goal - 1)) {
                const uint32_t length = DaktBuildPacket(node, parameters, kResponderBroadcast, 0, nullptr, frame.get());
                uint32_t option = 1;
                result = _DaktSendOnePacket(node, parameters, 0, frame.get(), length, &option);
                if (result != VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm Failed code %x - %s\n", result,
                                        TextOf(result));
                    // A failed send ends the sending, but the stop command below still goes out so
                    // that the peer does not wait for frames that will not come. The failure is
                    // what the function returns.
                    break;
                }
                _DaktDetermineAndRunTxRxCallback(node);
            }
        }
    }
    // The stop command is the last of the frames the requester counts.
    DaktSendResponderCommand(node, kResponderBroadcast, kCommandStop, nullptr, 0);
    // Leaves the adapter running for three more seconds after the stop command before it is shut
    // down.
    VekDelayMilliseconds(kRequestStopWaitMs);
    VekStopAdapter(handle);
    return result;
}

// The asking side: broadcasts a request for PacketsToReceive frames, then counts what arrives
// until a stop command, the full count or the caller's own stop. It shares the state word with the
// caller in the same way as _DaktServePacketRequest.
VEK_STATUS _DaktRequestFramesFromPeer(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                      DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* state_word, void* statistics) {
    if (node == nullptr || parameters == nullptr || state_word == nullptr) return VEK_INVALID_PARAMETER;
    auto* state = reinterpret_cast<uint32_t*>(state_word);
    Buffer frame(DAKT_FRAME_BUFFER_SIZE);
    // Without its buffer the request never ran: that is no success.
    if (frame.missing()) return kNotEnoughSpace;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, link_settings, 1);
    DaktClearStatistics(node);
    *state = kWaitingForLink;
    VEK_STATUS result = VEK_SUCCESS;
    // Without a link no request is sent, and the finished state makes the receive loop fall
    // through; the steps at the end, including the stop of the adapter, still run.
    if (DaktPollForValidLink(node, state_word, 0) != 1) {
        *state = kFinished;
        result = kNoUsableLink;
    } else {
        *state = kRunning;
        // A 64-bit copy, so that eight bytes travel in the command, the width CommandCount reads
        // on the other side.
        uint64_t count = parameters->PacketsToReceive;
        DaktSendResponderCommand(node, kResponderBroadcast, kCommandSendRequest, &count, sizeof(count));
    }
    uint64_t received = 0;
    while (*state != kFinished) {
        uint32_t pending = 0;
        VekGetReceiveResourceCount(handle, &pending);
        for (uint32_t i = 0; i < pending && *state != kFinished; ++i) {
            uint32_t size = DAKT_FRAME_BUFFER_SIZE;
            uint32_t descriptor_status = 0;
            // Each receive replaces the result, so the function returns the status of the last one
            // and an earlier failure is forgotten once a later frame arrives well.
            result = VekReceiveData(handle, frame.get(), &size, &descriptor_status);
            if (result != VEK_SUCCESS) continue;
            ++node->Statistics.PacketsReceived;
            // The stop command is not added to `received`. After a request for 1000 the peer's 999
            // test frames leave the count one short, and the stop ends the wait.
            if (_DaktGetResponderCommand(frame.get(), size) == kCommandStop) {
                *state = kFinished;
            } else if (++received >= parameters->PacketsToReceive) {
                *state = kFinished;
            }
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
    // A null pointer skips both the readings and the one-second pause between them.
    if (statistics != nullptr) {
        DaktGetIeeeStats(node, statistics);
        VekDelayMilliseconds(kRequestSettleMs);
        DaktGetIeeeStats(node, statistics);
        // The expected count follows the record's six 64-bit counters.
        std::memcpy(static_cast<uint8_t*>(statistics) + 40, &parameters->PacketsToReceive, sizeof(uint64_t));
    }
    VekStopAdapter(handle);
    return result;
}

// Keeps the adapter in line loopback until the caller stops it. Loopback is switched on in answer
// to a link change and not at the start, and the last status of that call is returned; if no
// change ever comes, the status of the adapter start is.
VEK_STATUS _DaktHoldLineLoopback(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS result = _DaktStartAdapterForTest(node, nullptr, link_settings, 1);
    _DaktDetermineAndRunTxRxCallback(node);
    while (*stop != 1) {
        if (VekHasLinkChanged(handle) == 1) {
            VekMaskedDebugPrint(kMaskLink, "Link changed interrupt - querying\n");
            RefreshLinkState(node);
            // Requested again after every link change, so the loopback does not depend on the
            // setting outlasting a lost link.
            result = VekSetLineLoopback(handle, TRUE);
            // An adapter without line loopback will not gain it by waiting, so the hold ends here.
            // Any other failure stays in the loop and is tried again at the next link change.
            if (result == VEK_NOT_IMPLEMENTED) break;
        }
        // Sets the pace of the loop, and with it how long a stop may go unnoticed: about a quarter
        // of a second.
        VekDelayMilliseconds(kLineLoopbackPollMs);
        _DaktDetermineAndRunTxRxCallback(node);
    }
    // Reached from both ways out of the loop, so the loopback is switched off before the adapter
    // stops even when switching it on had failed.
    VekSetLineLoopback(handle, FALSE);
    VekStopAdapter(handle);
    return result;
}

}  // extern "C"
