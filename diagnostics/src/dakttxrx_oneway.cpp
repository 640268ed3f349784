// One-directional traffic: a transmit test that sends and never looks back,
// a receive test that takes whatever a peer sends and checks it, the
// bit-error-rate pair that meets through a shared state word, the blast
// test that preloads frames and lets the adapter send them at full speed,
// the wire-speed meter and the receive that serves several queues.
#include <cstdio>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "vek_device.h"
#include "vek_oscalls.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Defined before the run header is included, so that a use of the allocation macros there or below
// carries this file's name.
#define DAKT_SOURCE "./src/dakttxrx_oneway"
#undef DAKT_ALLOCATE
// Passes the source name and the line of the use to the allocator with every request; the release
// macro does the same.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

#include "dakttxrx_run.h"

using Buffer = dakt_txrx::RunBuffer;

namespace {

constexpr uint32_t kMaskOnewayTrace = 0x18u;
constexpr uint32_t kMaskQueues = 0x20u;

constexpr uint32_t kTransmitState = 5;
constexpr uint32_t kReceiveState = 6;
constexpr uint32_t kTransmitAndReceiveState = 7;
constexpr uint32_t kBerWaitingForLink = 3;
constexpr uint32_t kBerRunning = 4;
// Must stay 1: the transmit side passes its state word to the link poll as a stop word, and a stop
// word asks for an end by reading 1.
constexpr uint32_t kBerFinished = 1;

// The two whole-format values for which _DaktGenericTestTransmit switches random packet data on by
// itself.
constexpr uint32_t kRandomFormat1 = 0xFF010001u;
constexpr uint32_t kRandomFormat2 = 0xFF020001u;
constexpr uint32_t kFastRandomPattern = 2;
constexpr uint32_t kTaggedOffloads = 0x70000000u;
constexpr uint32_t kOnewaySettleMs = 5000;
constexpr uint32_t kFinishMs = 1000;
constexpr uint32_t kHandOverMs = 2;
constexpr uint32_t kBerConfirmMs = 1000;
// Ten asks with 2 ms between them bound the wait for free transmit descriptors to about 20 ms per
// frame.
constexpr uint32_t kResourceAsks = 10;
constexpr uint32_t kResourceWaitMs = 2;
// The count must exceed this, so at least three free descriptors end the wait early.
constexpr uint32_t kFreeDescriptorsWanted = 2;
constexpr uint32_t kMinimumFrame = 14;


// Not const because the frame builder takes a writable address pointer.
uint8_t kExpectedDestination[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};


// A null destination means broadcast. The cast only satisfies parameter types that lack const; the
// shared broadcast address must not be written through the result.
uint8_t* OrBroadcast(uint8_t* destination) {
    return destination != nullptr ? destination : const_cast<uint8_t*>(kBroadcast);
}


// True when any of the four random settings asks for a new frame each time; otherwise
// _DaktTransmit builds once and sends the same bytes again.
bool RandomFrames(const DAKT_TXRX_PARAMETERS* parameters) {
    return parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1 ||
           parameters->GenerateRandomPacketSize == 1 || parameters->GenerateRandomPayloadSize == 1;
}

// Runs the node's own same-packet transmit function. An empty slot is answered with
// VEK_NOT_IMPLEMENTED, so the caller can tell it from a failed run.
VEK_STATUS RunSlot(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination, uint16_t length,
                   void* data, DAKT_STOP* stop) {
    auto slot = node->DaktFuncTransmitSamePacket;
    if (slot == nullptr) return VEK_NOT_IMPLEMENTED;
    return slot(node, parameters, destination, length, data, stop);
}

// Either side of the bit-error-rate pair starts fresh: adapter started,
// counts cleared, link set up as asked, its own unit on.
void StartBerSide(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, bool transmit) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekStartAdapter(handle);
    DaktClearStatistics(node);
    VekResetLink(handle, link_settings, nullptr);
    // Only the unit for this direction is switched on; the other one is left as it was.
    if (transmit) {
        VekSetTransmitUnit(handle, TRUE);
    } else {
        VekSetReceiveUnit(handle, TRUE);
    }
}

// Bytes per second from a byte difference over `stamps` time stamps, in
// single precision as the meter has always reported it; a rate beyond what
// 64 bits hold (a bogus clock) reads as the largest.
uint64_t BytesPerSecond(uint64_t bytes, uint64_t stamps_per_ms, uint64_t stamps) {
    // With 1,048,576 bytes, 1000 stamps per millisecond and 500,000 stamps gone by, this gives
    // 2,097,152 bytes per second. The work is done in floating point because the product of the
    // three factors could overflow 64 bits.
    const float rate = static_cast<float>(bytes) * static_cast<float>(stamps_per_ms) * 1000.0f /
                       static_cast<float>(stamps);
    // Written as a negated "less than" so that a NaN, as from 0 divided by 0, lands here too and
    // reads as 0, while infinity reads as the largest value. Converting either one to an integer
    // directly would be undefined.
    if (!(rate < 18446744073709551616.0f)) return rate > 0 ? UINT64_MAX : 0;
    return static_cast<uint64_t>(rate);
}

}  // namespace

extern "C" {

// The general transmit loop: one frame per pass, with the queue chosen anew each time and the
// frame rebuilt when something in it is random. It ends on the send goal or the stop word, and the
// callback runs between frames.
VEK_STATUS _DaktTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                         uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskOnewayTrace, "Entering _DaktTransmit. Polling for link\n");
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktTransmit: Quitting because no link.\n");
        return kNoUsableLink;
    }
    VekMaskedDebugPrint(kMaskOnewayTrace, "Adapter has link\n");
    // Without this the count left from an earlier run stays and counts towards PacketsToSend,
    // since the goal is judged on the node's statistics.
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);
    Buffer frame(DAKT_FRAME_BUFFER_SIZE);
    if (frame.missing()) return VEK_SUCCESS;
    _DaktDetermineAndRunTxRxCallback(node);
    VekMaskedDebugPrint(kMaskOnewayTrace, "Starting tx loop\n");
    // Checked right after the callback and before the first build, so a stop that is already set
    // sends nothing.
    if (*stop == 1) return VEK_SUCCESS;
    uint32_t frame_number = 0;
    _DakTsetIpSec(node, parameters, frame_number++);
    uint32_t frame_length = _DaktBuildPacket(node, parameters, OrBroadcast(destination), length, data, frame.get());
    for (;;) {
        // Selected for every frame, then read back on the next line, so a change of the current
        // queue takes effect with the following frame.
        _DaktSelectTestQueue(node, parameters, 1);
        const uint32_t queue = VekGetCurrentTxQueue(node->AdapterHandle);
        // Set afresh on each pass because the send gets its address and might leave another value
        // in it.
        uint32_t option = 1;
        const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, queue, frame.get(), frame_length, &option);
        // A failed send is logged and the loop goes on; it affects neither the end of the loop nor
        // the result.
        if (sent != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm on queue %d failed code %08x, %s\n", queue,
                                sent, TextOf(sent));
        }
        // The goal is judged after the send, so once the loop is entered at least one frame is
        // attempted.
        if (GoalReached(node->Statistics.PacketsSent, parameters->PacketsToSend) || *stop == 1) break;
        _DaktDetermineAndRunTxRxCallback(node);
        // A second look at the stop word after the callback avoids building and sending one more
        // frame.
        if (*stop == 1) break;
        if (RandomFrames(parameters)) {
            _DakTsetIpSec(node, parameters, frame_number++);
            frame_length = _DaktBuildPacket(node, parameters, OrBroadcast(destination), length, data, frame.get());
        }
    }
    return VEK_SUCCESS;
}

// Prepares the adapter for sending and picks the transmit loop: the node's same-packet function
// where one frame can be repeated, or _DaktTransmit where each frame may need work. The parameters
// are not read-only here, as some formats switch random data on for the caller too.
VEK_STATUS _DaktGenericTestTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    VEK_LINK_SETTINGS* /*link_settings*/, uint8_t* destination, uint16_t length,
                                    void* data, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktGenericTestTransmit: starting the adapter\n");
    const VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    // An adapter that is already running is not started again.
    if (adapter != nullptr && adapter->Stopped == TRUE) VekStartAdapter(handle);
    VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktGenericTestTransmit: enabling the transmitter\n");
    VekSetTransmitUnit(handle, TRUE);
    destination = OrBroadcast(destination);
    VekSetOffloadMode(handle, parameters->EnableOffloads);
    if (parameters->PacketFormat == kRandomFormat1 || parameters->PacketFormat == kRandomFormat2) {
        // The flag makes the choice below fall to _DaktTransmit, unless the fast random pattern is
        // found first, and makes that loop rebuild every frame.
        parameters->GenerateRandomPacketData = 1;
    }
    node->TestState = kTransmitState;
    VEK_STATUS result;
    // Offloads matter to the choice only when none of the bits in kTaggedOffloads is set: a value
    // of 1 leads to _DaktTransmit, while 0x10000001 does not by itself rule out the same-packet
    // path.
    const uint32_t offloads = parameters->EnableOffloads;
    // The fast random pattern is tested first and so wins over everything below: it takes the
    // same-packet function even when random data or a custom descriptor is asked for.
    if (DAKT_PAYLOAD_PATTERN(parameters->PacketFormat) == kFastRandomPattern) {
        VekMaskedDebugPrint(kMaskOnewayTrace, "Using _DaktTransmitSamePacket for speed. Fast Random.\n");
        result = RunSlot(node, parameters, destination, length, data, stop);
    } else if (parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPacketSize == 1 ||
               VekGetTxDescriptorType(handle) != 0 || parameters->TransmitDescriptor.UseCustomDescriptors == 1 ||
               (offloads != 0 && (offloads & kTaggedOffloads) == 0)) {
        VekMaskedDebugPrint(kMaskOnewayTrace, "Random packet or Random size. Using _DaktTransmit\n");
        result = _DaktTransmit(node, parameters, destination, length, data, stop);
    } else {
        VekMaskedDebugPrint(kMaskOnewayTrace, "Using _DaktTransmitSamePacket for speed.\n");
        result = RunSlot(node, parameters, destination, length, data, stop);
    }
    VekDelayMilliseconds(kHandOverMs);
    return result;
}

// Takes frames until the stop word reads 1 or, when verifying, until a frame fails and the
// parameters do not allow going on. Reads that bring nothing just lead to the next pass.
VEK_STATUS _DaktReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint16_t length, void* data,
                        DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktReceive: Quitting because no link.\n");
        return kNoUsableLink;
    }
    Buffer received(DAKT_FRAME_BUFFER_SIZE);
    if (received.missing()) return VEK_SUCCESS;
    const bool verify = parameters->VerifyReceiveData == 1;
    // Without verification the buffer is never read, so one byte is enough to keep the object
    // valid.
    Buffer expected(verify ? DAKT_FRAME_BUFFER_SIZE : 1);
    uint32_t expected_length = 0;
    if (verify) {
        // Built once before the loop: every received frame is compared with this same expected
        // frame.
        if (expected.missing()) return VEK_SUCCESS;
        // The compare starts after the diagnostic header, so the addresses
        // the expected frame carries do not matter.
        expected_length = _DaktBuildPacket(node, parameters, kExpectedDestination, length, data, expected.get());
    }
    _DaktDetermineAndRunTxRxCallback(node);
    while (*stop != 1) {
        _DaktSelectTestQueue(node, parameters, 0);
        // On the way in this is the room in the buffer, and afterwards it is passed on as the
        // frame's length, so it must be reset before each read.
        uint32_t size = DAKT_FRAME_BUFFER_SIZE;
        uint32_t descriptor_status = 0;
        const VEK_STATUS status = VekReceiveData(node->AdapterHandle, received.get(), &size, &descriptor_status);
        if (status == VEK_SUCCESS) {
            // The null expected frame goes with verification being off; the length is then 0 as
            // well.
            const uint8_t passed = _DaktProcessReceivedPacket(node, parameters, received.get(), size,
                                                              verify ? expected.get() : nullptr, expected_length);
            // A rejected frame ends the test only when verification is on. Otherwise the loop
            // ignores the answer and keeps receiving.
            if (passed == 0 && verify && parameters->ContinueAfterVerifyError != 1) {
                return _DaktPacketFailedValidation();
            }
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
    return VEK_SUCCESS;
}

// Starts the adapter and turns its receiver on before handing over to _DaktReceive, which polls
// for link and takes the frames. The parameters are checked here because the offload setting is
// read from them first.
VEK_STATUS _DaktGenericTestReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, VEK_LINK_SETTINGS* /*ignored*/,
                                   uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekStartAdapter(handle);
    VekSetReceiveUnit(handle, TRUE);
    VekSetOffloadMode(handle, parameters->EnableOffloads);
    node->TestState = kReceiveState;
    return _DaktReceive(node, parameters, length, data, stop);
}

// Only marks the state and calls the node's own function, with broadcast in place of a null
// destination. It neither starts the adapter nor switches units on, so that has to be done by the
// caller or by the function in the slot.
VEK_STATUS _DaktGenericTestTransmitAndReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                              VEK_LINK_SETTINGS* /*link_settings*/, uint8_t* destination,
                                              uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    node->TestState = kTransmitAndReceiveState;
    auto slot = node->DaktFuncTransmitAndReceiveSamePacket;
    if (slot == nullptr) return VEK_NOT_IMPLEMENTED;
    return slot(node, parameters, OrBroadcast(destination), length, data, stop);
}

// The sending half of the bit-error-rate pair. It writes its progress to the shared state word,
// sends until PacketsToSend is reached, a send fails or the word reads finished, and then stops
// the adapter. The word must outlive both halves.
VEK_STATUS _DaktGenericPerformBerTransmit(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                          DAKT_TXRX_PARAMETERS* parameters, uint32_t* state) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || state == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    StartBerSide(node, link_settings, true);
    *state = kBerWaitingForLink;
    // The state word doubles as the stop word, so "finished" written by the other side also ends
    // the wait for link. The waiting value has to be written first, since a leftover 1 would end
    // the poll at once.
    auto* stop = reinterpret_cast<DAKT_STOP*>(state);
    if (DaktPollForValidLink(node, stop, 0) != 1) {
        *state = kBerFinished;
        // The finished state is already published at this point, so the other side has this time
        // to see it before the caller gets its answer.
        VekDelayMilliseconds(kOnewaySettleMs);
        return kNoUsableLink;
    }
    *state = kBerRunning;
    Buffer frame(DAKT_FRAME_BUFFER_SIZE);
    if (frame.missing()) return VEK_INVALID_PARAMETER;
    VekDelayMilliseconds(kOnewaySettleMs);  // the receiver's settling time
    VEK_STATUS result = VEK_SUCCESS;
    uint64_t sent = 0;
    // The state is read before every frame, so the receiver can end the sending early. A
    // PacketsToSend of 0 sends nothing here; it does not mean endless.
    while (*state != kBerFinished && sent < parameters->PacketsToSend) {
        const uint32_t frame_length =
            DaktBuildPacket(node, parameters, const_cast<uint8_t*>(kBroadcast), 0, nullptr, frame.get());
        // Gives the adapter time to free descriptors. When all ten asks fail the frame is sent
        // anyway, and the confirming call below decides the outcome.
        for (uint32_t ask = 0; ask < kResourceAsks; ++ask) {
            uint32_t free_descriptors = 0;
            VekGetTransmitResourceCount(handle, &free_descriptors);
            if (free_descriptors > kFreeDescriptorsWanted) break;
            VekDelayMilliseconds(kResourceWaitMs);
        }
        uint32_t descriptor_status = 1;  // the whole frame in one descriptor
        // A PacketSize that is set takes precedence over the length the builder reported; the
        // built length serves only when the size is 0.
        result = VekTransmitDataAndConfirm(handle, frame.get(), parameters->PacketSize != 0 ? parameters->PacketSize
                                                                                              : frame_length,
                                           kBerConfirmMs, &descriptor_status);
        // The first failed send ends the run, and its status becomes the result.
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm Failed code %x - %s\n", result,
                                TextOf(result));
            break;
        }
        DaktUpdateTxStats(node, parameters);
        ++sent;
        // No default applies here: a pacing value of 0 asks for a delay of 0.
        VekDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
    }
    // Leaves time after the last frame before the adapter is stopped, as the receiving side does
    // too.
    VekDelayMilliseconds(kFinishMs);
    VekStopAdapter(handle);
    return result;
}

// The receiving half of the pair: it counts frames without keeping or checking their contents,
// until its goal is met or the state word reads finished. In this function only reaching the goal
// writes that word.
VEK_STATUS _DaktGenericPerformBerReceive(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings,
                                         DAKT_TXRX_PARAMETERS* parameters, uint32_t* state) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || state == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    StartBerSide(node, link_settings, false);
    *state = kBerRunning;
    VEK_STATUS result = VEK_SUCCESS;
    // Kept apart from the node's statistics, so the goal counts only the frames of this call.
    uint64_t received = 0;
    // Ends on the goal or when either side writes "finished"; the progress
    // callback runs once per pass, as in every other polling loop.
    while (*state != kBerFinished) {
        // The number pending is taken once per pass; frames that arrive while these are read wait
        // for the next pass, so the callback and the state word get their turn even under steady
        // traffic.
        uint32_t pending = 0;
        VekGetReceiveResourceCount(handle, &pending);
        for (uint32_t i = 0; i < pending; ++i) {
            uint32_t size = 0;
            uint32_t descriptor_status = 0;
            result = VekReceiveData(handle, nullptr, &size, &descriptor_status);
            // A failed read uses up one of the pending tries and the loop goes on with the next.
            if (result != VEK_SUCCESS) continue;
            ++node->Statistics.PacketsReceived;
            ++received;
            // A goal of 0 is tested apart and means no limit, so the run then ends only when the
            // other side writes finished.
            if (parameters->PacketsToReceive != 0 && GoalReached(received, parameters->PacketsToReceive)) {
                *state = kBerFinished;
                result = VEK_SUCCESS;
                // Leaves only the inner loop; the state word written just above is what ends the
                // outer one.
                break;
            }
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
    VekDelayMilliseconds(kFinishMs);
    VekStopAdapter(handle);
    return result;
}

// Hands every transmit queue in turn its preloaded frames, over and over, until stopped. The
// frames must have been loaded before, as _DaktGenericTestBlastTransmit does; nothing is built
// here. No send goal is looked at.
VEK_STATUS _DaktCustomBlastTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                    uint8_t* /*destination*/, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskOnewayTrace, "Entering _DaktCustomBlastTransmit\n");
    VekMaskedDebugPrint(kMaskOnewayTrace, "This routine is used when all the packets are preload from a file and \n");
    VekMaskedDebugPrint(kMaskOnewayTrace, "transmitted over again accross multiple Q. \n");
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktTransmitSamePacket: Quitting because no link.\n");
        return kNoUsableLink;
    }
    _DaktDetermineAndRunTxRxCallback(node);
    const uint32_t queues = VekGetTxQueueCount(node->AdapterHandle);
    // No transmit queue to hand frames to: the loop would only wait for the
    // operator and then report a blast that never sent.
    if (queues == 0) return VEK_NOT_IMPLEMENTED;
    while (*stop != 1) {
        // The stop word is read before each queue too, so a stop need not wait for a whole round.
        for (uint32_t queue = 0; queue < queues && *stop != 1; ++queue) {
            uint32_t sent = 0;
            const VEK_STATUS status = VekBlastTransmitPackets(node->AdapterHandle, queue, &sent);
            // An adapter without blast rings never sends: answering success
            // after spinning until the operator stops would report a blast
            // that did not happen.
            if (status == VEK_NOT_IMPLEMENTED) return status;
            // Any other failure gives up the rest of this round only: the callback runs and the
            // next round starts again at queue 0.
            if (status != VEK_SUCCESS) break;
            // One call may send many frames, so the count grows by what the adapter reports and
            // not by one.
            node->Statistics.PacketsSent += sent;
            // The pause comes after each queue's blast and not after each frame, and 0 means no
            // pause.
            if (parameters->PacketPacingMicrosecondValue != 0) {
                VekDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
            }
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
    return VEK_SUCCESS;
}

// Loads the frames into the adapter first, then turns the transmitter on and runs the node's blast
// function. With user data each frame takes its payload from the file; with other patterns the
// builder makes it. A stop during loading ends the loading, and the later steps still run.
VEK_STATUS _DaktGenericTestBlastTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         VEK_LINK_SETTINGS* link_settings, uint8_t* destination,
                                         const char* payload_path, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktGenericTestTransmit: starting the adapter\n");
    _DaktStartAdapterForTest(node, parameters, link_settings, 0);
    // Frames are built into full-size buffers whatever PacketSize says: a
    // builder writes up to the largest frame it may make.
    Buffer frame(DAKT_FRAME_BUFFER_SIZE);
    // Holds the payload read from the file for one frame; the other patterns do not use it.
    Buffer payload(DAKT_FRAME_BUFFER_SIZE);
    if (frame.missing() || payload.missing()) return 1;
    // Only the lower half of the count is honoured: a preload is bounded by
    // what the adapter can hold anyway.
    const uint32_t count = static_cast<uint32_t>(parameters->PacketsToSend);
    uint8_t* to = OrBroadcast(destination);
    if (DAKT_PAYLOAD_PATTERN(parameters->PacketFormat) == DAKT_PATTERN_USER_DATA) {
        // The packet type sits in bits 16 to 23 of the format, so 0x00120000 gives 0x12. It
        // decides how much of each frame is header.
        const uint32_t packet_type = (parameters->PacketFormat >> 16) & 0xFFu;
        const uint32_t header = _DaktGetHeaderLength(node, packet_type);
        // PacketSize is overwritten for every frame below, as the builder takes its size from the
        // parameters, and must be put back for the caller.
        const uint32_t saved_size = parameters->PacketSize;
        FILE* file = payload_path != nullptr ? VekOpenFile(payload_path, "r") : nullptr;
        if (file != nullptr) {
            // Room for payload after the header: a size of 1514 with a header of 42 leaves 1472. A
            // size below the header gives 0, where a plain unsigned subtraction would wrap to a
            // huge number.
            const uint32_t room = saved_size > header ? saved_size - header : 0;
            for (uint32_t n = 0; n < count && *stop != 1; ++n) {
                // The file stays open across the loop, so each frame goes on reading from where
                // the last one ended.
                const uint32_t bytes = _DaktReadPayloadFromFile(file, payload.get(), room);
                uint32_t size = header + bytes;
                // A short read makes a short frame, but never below 14 bytes: a header of 42 with
                // 1000 bytes read gives 1042.
                parameters->PacketSize = size < kMinimumFrame ? kMinimumFrame : size;
                const uint32_t length = _DaktBuildPacket(node, parameters, to, static_cast<uint16_t>(bytes),
                                                         payload.get(), frame.get());
                VekLoadBlastPacket(handle, frame.get(), length);
            }
            VekCloseFile(file);
        }
        // Done outside the test for an open file; when none was opened the value is simply written
        // back unchanged.
        parameters->PacketSize = saved_size;
    } else {
        for (uint32_t n = 0; n < count && *stop != 1; ++n) {
            const uint32_t length = _DaktBuildPacket(node, parameters, to, 0, nullptr, frame.get());
            VekLoadBlastPacket(handle, frame.get(), length);
        }
    }
    VekMaskedDebugPrint(kMaskOnewayTrace, "Setting All queues for RX and TX in Custom Blast mode\n");
    const uint32_t queues = VekGetTxQueueCount(handle);
    // Each transmit queue is made current once, as the blast later goes over all of them; on the
    // receive side only the configured queue is selected.
    for (uint32_t queue = 0; queue < queues; ++queue) VekSetCurrentTxQueue(handle, queue);
    VekSetCurrentRxQueue(handle, parameters->RxQueueNumber);
    VekMaskedDebugPrint(kMaskOnewayTrace, "_DaktGenericTestTransmit: enabling the transmitter\n");
    // Comes after the preload, so the transmitter is switched on here only once the frames are in
    // place.
    VekSetTransmitUnit(handle, TRUE);
    node->TestState = kTransmitState;
    VekMaskedDebugPrint(kMaskOnewayTrace, "Custom Packets Blasting Using _DaktCustomBlastTransmit\n");
    // Stands as the answer when the node has no blast function.
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    if (node->DaktFuncBlastTransmit != nullptr) {
        result = node->DaktFuncBlastTransmit(node, parameters, to, stop);
    }
    VekDelayMilliseconds(kHandOverMs);
    return result;
}

// Same test behind the signature of a function slot, where the link settings, destination and path
// arrive as untyped values. The casts must match what the slot's caller put in; nothing checks
// them.
VEK_STATUS _DaktGenericTestBlastTransmitFromSlot(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 DAKT_VALUE link_settings, DAKT_VALUE destination, void* payload_path,
                                                 DAKT_STOP* stop) {
    return _DaktGenericTestBlastTransmit(node, parameters, reinterpret_cast<VEK_LINK_SETTINGS*>(link_settings),
                                         reinterpret_cast<uint8_t*>(destination),
                                         static_cast<const char*>(payload_path), stop);
}

// Works out transmit and receive rates from the bytes moved since the previous call and then makes
// this reading the new base. The rates are therefore averages over the time between two calls, and
// calling it from two places shortens the interval for both.
VEK_STATUS _DaktCalculateCurrentWireSpeed(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return 1;
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    stats.CurrentTimeStamp = VekGetTimeStamp();
    DaktGetTotalBytesTransmitted(node, &stats.TotalBytesTransmitted);
    DaktGetTotalBytesReceived(node, &stats.TotalBytesReceived);
    stats.TotalMegabitsPerSecond = 0;
    // Two calls on the same time stamp would divide by zero. The per-direction rates and the
    // previous values stay as they were, so the next call measures from the older base; only the
    // total reads 0.
    if (stats.CurrentTimeStamp == stats.PreviousTimeStamp) return VEK_SUCCESS;
    const uint64_t per_ms = VekGetTimeStampsPerMillisecond();
    const uint64_t stamps = stats.CurrentTimeStamp - stats.PreviousTimeStamp;
    stats.TransmitBitsPerSecond =
        BytesPerSecond(stats.TotalBytesTransmitted - stats.PreviousBytesTransmitted, per_ms, stamps) * 8;
    // A megabit here is 1,048,576 bits: 2,097,152 bytes per second are 16,777,216 bits per second
    // and read as 16. The shift drops fractions, so anything slower than one megabit shows as 0.
    stats.TransmitMegabitsPerSecond = stats.TransmitBitsPerSecond >> 20;
    stats.ReceiveBitsPerSecond =
        BytesPerSecond(stats.TotalBytesReceived - stats.PreviousBytesReceived, per_ms, stamps) * 8;
    stats.ReceiveMegabitsPerSecond = stats.ReceiveBitsPerSecond >> 20;
    stats.TotalMegabitsPerSecond = stats.TransmitMegabitsPerSecond + stats.ReceiveMegabitsPerSecond;
    // Updated last, since the differences above still need the old values.
    stats.PreviousBytesTransmitted = stats.TotalBytesTransmitted;
    stats.PreviousBytesReceived = stats.TotalBytesReceived;
    stats.PreviousTimeStamp = stats.CurrentTimeStamp;
    return VEK_SUCCESS;
}

// Receives on every queue marked in use, one after the other, and counts the frames per queue
// without keeping their contents. Single failures are logged and do not end it; the result is that
// of the last receive tried, or success if there was none.
VEK_STATUS _DaktServeReceiveQueues(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t queues = VekGetRxQueueCount(handle);
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktGenericMultiQueueReceive\n");
    VekSetReceiveUnit(handle, TRUE);
    VEK_STATUS result = VEK_SUCCESS;
    if (_DaktPollForValidLink(node, stop, 0, 0) != 1) {
        VekMaskedDebugPrint(kMaskQueues, "_DaktGenericMultiQueueReceive quitting due to no link\n");
        result = kNoUsableLink;
    } else {
        DAKT_RX_QUEUE_COUNTER* table = node->RxQueueCounters;
        // Covers a node without a counter table: no queue then counts as in use, and the table is
        // not touched in the loop below.
        auto in_use = [&](uint32_t queue) { return table != nullptr && table[queue].InUse == 1; };
        for (uint32_t queue = 0; queue < queues; ++queue) {
            if (in_use(queue)) VekSetCurrentRxQueue(handle, queue);
        }
        // Goes round the queues until stopped; the test for zero queues keeps the remainder from
        // dividing by zero. The callback runs before the in-use test, so it gets its turn even
        // when no queue is marked.
        for (uint32_t queue = 0; *stop != 1 && queues != 0; queue = (queue + 1) % queues) {
            _DaktDetermineAndRunTxRxCallback(node);
            // The mark is read on every round, so a queue marked or cleared during the run is
            // picked up or dropped at its next turn.
            if (!in_use(queue)) {
                VekMaskedDebugPrint(kMaskQueues, "Skipping receive on queue %d - it's not marked in use\n", queue);
                continue;
            }
            VekMaskedDebugPrint(kMaskQueues, "Attempting receive on queue %d\n", queue);
            uint32_t pending = 0;
            VekGetReceiveResourceCountOnQueue(handle, queue, &pending);
            if (pending != 0) VekMaskedDebugPrint(kMaskQueues, "Queue %d has %d packets\n", queue, pending);
            // Only the frames pending at the time of asking are taken, so one busy queue cannot
            // keep the others waiting forever.
            for (uint32_t n = 0; n < pending; ++n) {
                uint32_t size = 0;
                uint32_t descriptor_status = 0;
                result = VekReceiveDataOnQueue(handle, queue, nullptr, &size, &descriptor_status);
                if (result == VEK_SUCCESS) {
                    ++table[queue].PacketsReceived;
                } else {
                    VekMaskedDebugPrint(kMaskQueues, "Queue %d, packet %d failed VekReceiveData code 0x%08x\n", queue,
                                        n, result);
                }
            }
        }
    }
    // Reached with and without link, so both queue selections return to 0 on either path.
    VekFreeReceiveResources(handle);
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    return result;
}

}  // extern "C"
