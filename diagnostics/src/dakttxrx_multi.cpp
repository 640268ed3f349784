// The process-wide list of adapters that take part in a multi-adapter run:
// up to 16 nodes, each with the address its frames go to and its role
// (1 transmit and receive, 2 transmit only, 3 receive only, 0 none). The
// list does not own the nodes; entries stay until the list is cleared.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "dakttxrx_run.h"
#include "vek_device.h"
#include "vek_oscalls.h"

namespace {

// The receive buffer, the kept copy of each frame and the transmit pieces all share this size.
// ReceiveFrame compares every piece with the start of the kept copy, which matches only because
// TransmitFrame cuts its pieces to the same length.
constexpr uint32_t kPieceBytes = 2048;
constexpr uint32_t kPacketSizeLimit = 0x2FF0;  // 12272: the largest frame a build buffer takes
// Pause after a sent frame in the free-running test when the parameters give 0; the lock-step run
// has its own, shorter default.
constexpr uint32_t kMultiDefaultPacingUs = 100;
constexpr uint32_t kLastPiece = 1;      // transmit flags: this piece ends the frame
constexpr uint32_t kEndOfFrame = 1;     // receive status: this piece ends the frame
// A first piece shorter than this fails the station address check in ReceiveFrame without its
// bytes being compared.
constexpr uint32_t kHeaderBytes = 14;

constexpr uint32_t kRoleNone = 0;
constexpr uint32_t kRoleBoth = 1;
constexpr uint32_t kRoleTransmit = 2;
constexpr uint32_t kRoleReceive = 3;

VEK_STATUS ListFull() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x600D, "Multi adapter tx/rx list is full");
}
VEK_STATUS NoUsableLink() { return VekMakeCode(3, VEK_COMPONENT_ADAPTER, 0x2008, "Adapter has no link"); }

using Buffer = dakt_txrx::RunBuffer;

// One adapter's frame: its first 2048 bytes, its full length, and whether it
// was built yet.
struct Frame {
    Buffer copy{kPieceBytes};
    // Full length as built, which may exceed the 2048 bytes held in the copy; TransmitFrame then
    // sends the copy's start again until the length is used up.
    uint32_t length = 0;
    bool built = false;
};

// An adapter's frame is built on its first turn, and on every turn when
// each frame differs.
bool BuildDue(bool built, const DAKT_TXRX_PARAMETERS* parameters) {
    return !built || parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1;
}

uint32_t BuildFrame(const DAKT_TXRX_LIST_ENTRY& entry, DAKT_TXRX_PARAMETERS* parameters, uint32_t& counter,
                    uint16_t length, void* data, uint8_t* frame) {
    // The counter belongs to the whole run and not to one adapter, so with three adapters the
    // first round numbers their frames 0, 1 and 2. The number must be set before the build below.
    _DakTsetIpSec(entry.Node, parameters, counter++);
    uint8_t address[6];
    // The builder takes a writable pointer, so it gets a local copy and the address in the list
    // entry stays out of its reach.
    std::memcpy(address, entry.Address, sizeof(address));
    return _DaktBuildPacket(entry.Node, parameters, address, length, data, frame) & 0xFFFFu;
}

bool ReceiveRole(uint32_t role) { return role == kRoleBoth || role == kRoleReceive; }
bool TransmitRole(uint32_t role) { return role == kRoleBoth || role == kRoleTransmit; }

// Takes one frame in pieces until the piece that ends it and counts it as
// received or as failed; nothing pending counts nothing.
void ReceiveFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, Frame& frame, uint8_t* buffer) {
    // A bad piece only clears this flag and the loop goes on, because the remaining pieces of the
    // frame must still be taken; otherwise the next turn would begin in the middle of this frame.
    bool good = true;
    bool first = true;
    for (;;) {
        uint32_t length = kPieceBytes;
        uint32_t status = 0;
        // The fill pattern wipes the previous piece, so old bytes that happen to match cannot pass
        // the compare when less data arrives than reported.
        std::memset(buffer, 0xA5, kPieceBytes);
        // A failed read ends the call with neither counter changed, even when earlier pieces of
        // the frame were already taken.
        if (VekReceiveData(node->AdapterHandle, buffer, &length, &status) != VEK_SUCCESS) return;
        // Only the first piece carries the destination address, hence the flag. The length is
        // tested before the compare so that a runt piece is rejected without looking at leftover
        // fill bytes. Accepting broadcast frames turns off the whole check, the length test
        // included.
        if (first && parameters->AcceptBroadcastPackets != 1 &&
            (length < kHeaderBytes || std::memcmp(buffer, node->StationAddress, 6) != 0)) {
            good = false;
        }
        if (parameters->VerifyReceiveData == 1 &&
            _DaktVerifyPacketData(node, buffer, length, frame.copy.get(), kPieceBytes,
                                  parameters->PacketVerifyPercentage) != 1) {
            good = false;
        }
        first = false;
        if ((status & kEndOfFrame) != 0) break;
    }
    if (good) {
        node->Statistics.PacketsReceived++;
    } else {
        node->Statistics.PacketsFailedValidation++;
    }
}

// Sends the frame in pieces of at most 2048 bytes, each from the start of
// the kept copy, the last one marked; counts it once every piece went out.
void TransmitFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, Frame& frame) {
    uint32_t left = frame.length;
    // For a frame of 5000 bytes the pieces are 2048, 2048 and 904, with flags 0, 0 and 1. A frame
    // of exactly 4096 bytes gives two full pieces and no empty third one, since the flag depends
    // on what is left after the piece is taken off.
    do {
        const uint32_t piece = left > kPieceBytes ? kPieceBytes : left;
        left -= piece;
        uint32_t flags = left == 0 ? kLastPiece : 0;
        // A piece that fails abandons the frame: it is not counted and the pacing pause is
        // skipped.
        if (VekTransmitData(node->AdapterHandle, frame.copy.get(), piece, &flags) != VEK_SUCCESS) return;
    } while (left != 0);
    DaktUpdateTxStats(node, parameters);
    if (parameters->TxPacketPacingDisabled == 1) return;
    // A value of 0 means the default and not "no pause"; only TxPacketPacingDisabled takes the
    // pause away.
    const uint32_t pause = parameters->PacketPacingMicrosecondValue;
    VekDelayMicroseconds(pause != 0 ? pause : kMultiDefaultPacingUs);
}

// The lock-step run keeps and receives whole frames in full-size buffers, so it compares the
// complete frame where the free-running test compares pieces.
constexpr uint32_t kLoopFrameBytes = DAKT_FRAME_BUFFER_SIZE;
constexpr uint32_t kLockStepOption = 1;
constexpr uint32_t kLockStepPacingUs = 2;
constexpr uint32_t kEchoWaitMs = 200;


// One adapter's turn of the lock-step run: send its frame, wait for one to
// come back, check and count it. The status is the exchange's outcome.
VEK_STATUS LockStepTurn(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const uint8_t* sent,
                        uint32_t sent_length, uint8_t* receive) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t option = kLockStepOption;
    // A failed send is not counted, but the turn still goes on to wait, so its status comes from
    // the receive side alone.
    if (VekTransmitData(handle, const_cast<uint8_t*>(sent), sent_length, &option) == VEK_SUCCESS) {
        DaktUpdateTxStats(node, parameters);
    }
    if (parameters->TxPacketPacingDisabled != 1) {
        const uint32_t pause = parameters->PacketPacingMicrosecondValue;
        VekDelayMicroseconds(pause != 0 ? pause : kLockStepPacingUs);
    }
    // The queue is read once, so the wait and the receive below look at the same queue.
    const uint32_t queue = VekGetCurrentRxQueue(handle);
    if (_DaktPollForReceiveResources(node, queue, kEchoWaitMs) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "Expected packet not received.\n");
        return _DaktExpectedPacketNotReceived();
    }
    uint32_t length = kLoopFrameBytes;
    uint32_t status = 0;
    std::memset(receive, 0xA5, kLoopFrameBytes);
    if (VekReceiveDataOnQueue(handle, queue, receive, &length, &status) != VEK_SUCCESS) {
        return _DaktExpectedPacketNotReceived();
    }
    // The compare covers the frame this adapter sent itself, so the test expects its own frame
    // back. A mismatch returns before the received count rises, which keeps PacketsReceived a
    // count of frames that passed.
    if (parameters->VerifyReceiveData == 1 &&
        _DaktVerifyPacketData(node, receive, length, const_cast<uint8_t*>(sent), sent_length,
                              parameters->PacketVerifyPercentage) != 1) {
        return _DaktPacketFailedValidation();
    }
    node->Statistics.PacketsReceived++;
    return VEK_SUCCESS;
}

bool SendGoalReached(const DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters) {
    // With kNoGoal this stays false and the free-running test goes on until it is stopped.
    return parameters->PacketsToSend != kNoGoal && node->Statistics.PacketsSent == parameters->PacketsToSend;
}

}  // namespace

extern "C" {

// Only the first Global_TxRxAdapterCount entries are meaningful; the loops of both runs are
// bounded by that count.
DAKT_TXRX_LIST_ENTRY Global_AdapterTxrxList[DAKT_TXRX_LIST_SIZE];

// Appends one entry and returns 1 for a null node or address. Duplicates are not looked for: a
// node added twice takes two slots and gets two turns per round. The caller must keep the node
// alive while it is listed, as only the pointer is stored.
VEK_STATUS DaktAddTxRxAdapter(DAKT_ADAPTER_NODE* node, const uint8_t* address, uint32_t role) {
    if (node == nullptr || address == nullptr) return 1;
    // This has to come before the entry is taken, since a count equal to the list size would index
    // one past the end.
    if (Global_TxRxAdapterCount >= DAKT_TXRX_LIST_SIZE) return ListFull();
    DAKT_TXRX_LIST_ENTRY& entry = Global_AdapterTxrxList[Global_TxRxAdapterCount];
    entry.Node = node;
    std::memcpy(entry.Address, address, sizeof(entry.Address));
    entry.Role = role;
    entry.NoLink = 0;
    ++Global_TxRxAdapterCount;
    return VEK_SUCCESS;
}

// Wipes every slot and not just those in use, so no node pointer stays behind anywhere in the
// array.
VEK_STATUS DaktClearTxRxAdapterList() {
    // The no-link marks stay: they report the last run until the next one.
    for (DAKT_TXRX_LIST_ENTRY& entry : Global_AdapterTxrxList) {
        entry.Node = nullptr;
        std::memset(entry.Address, 0, sizeof(entry.Address));
        entry.Role = 0;
    }
    Global_TxRxAdapterCount = 0;
    return VEK_SUCCESS;
}

// Hands out the list itself and not a copy, so changes made through the pointer affect the next
// run.
DAKT_TXRX_LIST_ENTRY* DaktGetTxRxAdapterList() { return Global_AdapterTxrxList; }

uint32_t DaktGetTxRxAdapterCount() { return Global_TxRxAdapterCount; }

// The free-running test: adapters take turns, each receiving and sending as its role allows,
// without waiting for an answer. Frames that fail validation do not change the result; they show
// only in each node's statistics. The answer is 1 for bad arguments, an empty list, missing
// buffers or a stop before the first turn.
VEK_STATUS _DaktGenericMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS* parameters, uint16_t length, void* data,
                                           DAKT_STOP* stop) {
    const uint32_t count = Global_TxRxAdapterCount;
    if (count == 0 || parameters == nullptr || stop == nullptr) return 1;
    bool polled = false;
    for (uint32_t k = 0; k < count; ++k) {
        const DAKT_TXRX_LIST_ENTRY& entry = Global_AdapterTxrxList[k];
        // Idle adapters need no link here, and a list holding nothing but idle ones is refused
        // after the loop.
        if (entry.Role == kRoleNone) continue;
        polled = true;
        VekMaskedDebugPrint(kMaskTest, "Polling for link on adapter %d\n", static_cast<int>(k));
        if (_DaktPollForValidLink(entry.Node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
            VekMaskedDebugPrint(kMaskFailure, "Adapter %d does not have link, breaking\n", static_cast<int>(k));
            return NoUsableLink();
        }
    }
    if (!polled) return 1;
    VekMaskedDebugPrint(kMaskTest, "Adapters have link. Proceeding with the test.\n");

    Buffer receive{kPieceBytes};
    // The limit stays in the parameters: the caller sees the size the run used.
    if (parameters->PacketSize > kPacketSizeLimit) parameters->PacketSize = kPacketSizeLimit;
    // The builder may write past PacketSize (random sizes, tags), so the build
    // buffer takes the largest frame it builds.
    Buffer build{DAKT_FRAME_BUFFER_SIZE};
    Frame frames[DAKT_TXRX_LIST_SIZE];
    // Missing memory is only noted at first, so the loop below can log each adapter whose copy
    // failed and reset every node before the run is given up.
    bool ready = !receive.missing() && !build.missing();
    for (uint32_t k = 0; k < count; ++k) {
        if (frames[k].copy.missing()) {
            VekMaskedDebugPrint(kMaskFailure, "_DaktGenericMultipleAdapterTxRx: Allocation of TxPacket[%d] failed!\n",
                                static_cast<int>(k));
            ready = false;
        }
        DaktClearStatistics(Global_AdapterTxrxList[k].Node);
        Global_AdapterTxrxList[k].Node->TestState = kRunningTestState;
    }
    if (!ready) return 1;

    uint32_t frame_counter = 0;
    bool turned = false;
    // Round robin: with three adapters k runs 0, 1, 2, 0 and so on, and with one it stays 0. The
    // stop word is read before every turn.
    for (uint32_t k = 0; *stop != 1; k = k + 1 < count ? k + 1 : 0) {
        const DAKT_TXRX_LIST_ENTRY& entry = Global_AdapterTxrxList[k];
        DAKT_ADAPTER_NODE* node = entry.Node;
        Frame& frame = frames[k];
        node->TestState = kRunningTestState;
        if (BuildDue(frame.built, parameters)) {
            frame.length = BuildFrame(entry, parameters, frame_counter, length, data, build.get());
            // Only the first 2048 bytes are kept, while the length stays whole: a build of 5000
            // bytes copies 2048 and records 5000.
            std::memcpy(frame.copy.get(), build.get(), frame.length < kPieceBytes ? frame.length : kPieceBytes);
            frame.built = true;
        }
        // Receiving comes first, so a turn collects what arrived since the adapter's last turn
        // before adding new traffic; with nothing pending it goes straight on to sending.
        if (ReceiveRole(entry.Role)) ReceiveFrame(node, parameters, frame, receive.get());
        // The length test matters because TransmitFrame's loop runs at least once and would hand
        // over an empty piece marked as the last.
        if (TransmitRole(entry.Role) && frame.length != 0) TransmitFrame(node, parameters, frame);
        turned = true;
        // The first adapter to reach the goal ends the run for all of them.
        if (SendGoalReached(node, parameters)) break;
    }
    return turned ? VEK_SUCCESS : 1;
}

// The lock-step run: each adapter in turn sends a frame and waits for one to come back before the
// next adapter starts. The nodes need their transmit and receive units set up beforehand, as
// nothing is started here.
VEK_STATUS _DaktGenericMultiTransmitAndReceiveLockStep(DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop) {
    const uint32_t count = Global_TxRxAdapterCount;
    if (count == 0 || parameters == nullptr || stop == nullptr) return 1;
    bool anyone = false;
    for (uint32_t k = 0; k < count; ++k) {
        DAKT_TXRX_LIST_ENTRY& entry = Global_AdapterTxrxList[k];
        _DaktSelectTestQueue(entry.Node, parameters, 1);
        _DaktSelectTestQueue(entry.Node, parameters, 0);
        // Every listed adapter is polled here, idle ones included, so an idle adapter without link
        // also ends the run.
        if (_DaktPollForValidLink(entry.Node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
            VekMaskedDebugPrint(kMaskFailure, "_DaktGenericMultiTransmitAndReceiveLockStep: No link adapter %d.\n",
                                static_cast<int>(k));
            // The mark lets a reader of the list see which adapter stopped the run. Polling ends
            // at the first such adapter, so later entries are not judged.
            entry.NoLink = 1;
            return NoUsableLink();
        }
        anyone = anyone || entry.Role != kRoleNone;
    }
    // With nobody taking part no turn could ever end the run.
    if (!anyone) return 1;
    Buffer receive{kLoopFrameBytes};
    if (receive.missing()) return 1;
    struct Sent {
        Buffer frame{kLoopFrameBytes};
        uint32_t length = 0;
        bool built = false;
    };
    Sent frames[DAKT_TXRX_LIST_SIZE];
    for (uint32_t k = 0; k < count; ++k) {
        if (frames[k].frame.missing()) return 1;
    }

    uint32_t frame_counter = 0;
    // Starts as a failure so that a stop before the first turn is reported as 1 and not as
    // success.
    VEK_STATUS last = _DaktExpectedPacketNotReceived();
    for (uint32_t k = 0; *stop != 1; k = k + 1 < count ? k + 1 : 0) {
        DAKT_TXRX_LIST_ENTRY& entry = Global_AdapterTxrxList[k];
        // This is the only use of the role in the loop: every other role gets the full turn of
        // sending and waiting.
        if (entry.Role == kRoleNone) continue;
        DAKT_ADAPTER_NODE* node = entry.Node;
        Sent& sent = frames[k];
        node->TestState = kRunningTestState;
        if (BuildDue(sent.built, parameters)) {
            sent.length = BuildFrame(entry, parameters, frame_counter, 0, nullptr, sent.frame.get());
            sent.built = true;
        }
        last = LockStepTurn(node, parameters, sent.frame.get(), sent.length, receive.get());
        // Both goals are judged on this turn's adapter.
        const DAKT_TXRX_STATISTICS& stats = node->Statistics;
        // The two goals treat "none" differently: no receive goal counts as met, no send goal as
        // never met. With 100 to send and no receive goal the run ends after the turn that brings
        // an adapter's sent count to 100; with only a receive goal it runs until stopped.
        const bool received_all =
            NoGoal(parameters->PacketsToReceive) || stats.PacketsReceived >= parameters->PacketsToReceive;
        const bool sent_all = !NoGoal(parameters->PacketsToSend) && stats.PacketsSent >= parameters->PacketsToSend;
        if (received_all && sent_all) break;
    }
    // The last turn alone decides the result, and any failure code becomes a plain 1; an earlier
    // failed turn followed by a good one leaves success.
    return last != VEK_SUCCESS ? 1 : VEK_SUCCESS;
}

// Prepares external loopback on every listed adapter before the first frame is sent, then runs the
// lock-step test. An empty list passes through the loop and is refused by that test.
VEK_STATUS _DaktLaunchMultipleAdapterExternalLoopbackEngine(DAKT_TXRX_PARAMETERS* parameters, uint32_t kind,
                                                            DAKT_STOP* stop) {
    if (parameters == nullptr || stop == nullptr) return 1;
    for (uint32_t k = 0; k < Global_TxRxAdapterCount; ++k) {
        const VEK_STATUS status = DaktSetupExternalLoopback(Global_AdapterTxrxList[k].Node, kind, parameters);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "_DaktLaunchMultipleAdapterExternalLoopback: Setup External Failed\n");
            return status;
        }
    }
    return _DaktGenericMultiTransmitAndReceiveLockStep(parameters, stop);
}

VEK_STATUS _DaktRunMultipleAdapterTxRxEngine(DAKT_TXRX_PARAMETERS* parameters, void* link_settings, uint16_t length,
                                             void* data, DAKT_STOP* stop) {
    const uint32_t count = Global_TxRxAdapterCount;
    if (count == 0) return 1;
    // All nodes are checked before any adapter is touched, so a bad list leaves the hardware as it
    // was.
    for (uint32_t k = 0; k < count; ++k) {
        if (Global_AdapterTxrxList[k].Node == nullptr) return 1;
    }
    for (uint32_t k = 0; k < count; ++k) {
        DAKT_ADAPTER_NODE* node = Global_AdapterTxrxList[k].Node;
        VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
        // Null settings mean that the link is left as it stands.
        if (link_settings != nullptr) VekResetLink(handle, static_cast<VEK_LINK_SETTINGS*>(link_settings), nullptr);
        VekStartAdapter(handle);
        // Both units go on for every adapter whatever its role; the role takes effect only in the
        // turns of the run.
        VekSetTransmitUnit(handle, 1);
        VekSetReceiveUnit(handle, 1);
        _DaktSelectTestQueue(node, parameters, 1);
        _DaktSelectTestQueue(node, parameters, 0);
    }
    const VEK_STATUS result = _DaktGenericMultipleAdapterTxRx(parameters, length, data, stop);
    // Runs whatever the result was, so a missing link or a failed allocation still leaves the
    // adapters stopped.
    for (uint32_t k = 0; k < count; ++k) VekStopAdapter(Global_AdapterTxrxList[k].Node->AdapterHandle);
    return result;
}

}  // extern "C"
