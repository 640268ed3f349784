// The streaming engines: frame after frame with whatever came back taken
// after each send (or a transmit and a receive thread), one frame loaded
// into the whole transmit ring and only the send count given afterwards,
// and the multi-thread lock-step kit (thread table, thread start and the
// per-thread lock-step body).
#include <cstdint>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "dakttxrx_run.h"
#include "vek_device.h"
#include "vek_oscalls.h"
#include "vek_private.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakttxrx_streaming"
#undef DAKT_ALLOCATE
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace {

constexpr uint32_t kStreamingMaskFailures = 0x900000u;

constexpr uint32_t kFrameSize = DAKT_FRAME_BUFFER_SIZE;
constexpr uint64_t kEndless = 0xFFFFFFFFull;  // a goal that never ends the run
constexpr uint32_t kWholeRing = 0xFFFFFFFFu;  // a load count that asks for every descriptor
constexpr uint32_t kPatternRandom = 1;
constexpr uint32_t kPatternRing = 2;
constexpr uint32_t kRunningTest = 7;
constexpr uint32_t kThreadPollMs = 100;
constexpr uint32_t kKitThreadPollMs = 50;

constexpr VEK_STATUS kStreamingNoLink = 0xC86A2008u;

VEK_STATUS SenderTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8008, "Sender test failed"); }

using dakt_txrx::RunBuffer;

// Where 0 is no goal either (receive goals, the per-thread lock-step).
bool ReceiveGoalReached(uint64_t done, uint64_t goal) { return !NoGoal(goal) && done >= goal; }

bool RebuildEachFrame(const DAKT_TXRX_PARAMETERS* parameters) {
    return parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1 ||
           parameters->GenerateRandomPacketSize == 1 || parameters->GenerateRandomPayloadSize == 1;
}

// A failed check ends the run unless the test asked to go on; a data-CRC
// failure counts as a failed check too, so that it cannot end as a pass.
bool FailedCheckEndsRun(const DAKT_TXRX_PARAMETERS* parameters) {
    return (parameters->VerifyReceiveData == 1 || parameters->VerifyPacketDataCrc == 1) &&
           parameters->ContinueAfterVerifyError != 1;
}

uint32_t StreamingBuildFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination, uint16_t length,
                    void* data, uint8_t* frame, uint32_t frame_number) {
    _DakTsetIpSec(node, parameters, frame_number);
    return _DaktBuildPacket(node, parameters, destination, length, data, frame);
}

// With two or more destinations, frame k goes to the given address with
// k mod N added to its third byte.
void RotateDestination(const DAKT_TXRX_PARAMETERS* parameters, const uint8_t* base, uint8_t* frame, uint32_t* index) {
    const uint32_t count = parameters->NumberOfDestinationAddresses;
    if (count < 2 || base == nullptr) return;
    VekDeriveMacAddress(base, *index, frame);
    *index = *index + 1 < count ? *index + 1 : 0;
}

// Frame after frame: the frame is built on the first send, and again for
// every send when random data or sizes are asked for; each goes out on the
// test's transmit queue to the next destination.
struct FrameSender {
    uint32_t frame_number = 0;
    uint32_t rotation = 0;
    uint32_t length = 0;

    VEK_STATUS Send(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                    uint16_t user_data_length, void* user_data, uint8_t* frame, const char* failure) {
        if (frame_number == 0 || RebuildEachFrame(parameters)) {
            length = StreamingBuildFrame(node, parameters, destination, user_data_length, user_data, frame, frame_number++);
        }
        _DaktSelectTestQueue(node, parameters, 1);
        RotateDestination(parameters, destination, frame, &rotation);
        const VEK_STATUS status =
            _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(node->AdapterHandle), frame, length, nullptr);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStreamingMaskFailures, failure, status, VekGetStatusCodeDescription(status));
        }
        return status;
    }
};

// A thread's context when it has what every thread needs, else NULL.
template <typename Context>
Context* UsableContext(void* argument) {
    auto* context = static_cast<Context*>(argument);
    if (context == nullptr || context->Node == nullptr || context->Parameters == nullptr || context->Stop == nullptr) {
        return nullptr;
    }
    return context;
}

// Takes one frame from the current receive queue and counts it: into the
// buffer and through the checks of the received-frame step, or, without a
// buffer, counted as received (and, where `unchecked_valid` asks, as valid).
// Returns the receive status.
VEK_STATUS TakeFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* buffer, uint32_t size,
                     uint8_t* expected, uint32_t expected_length, uint8_t* verdict, bool unchecked_valid) {
    uint32_t length = size;
    const VEK_STATUS status = VekReceiveData(node->AdapterHandle, buffer, &length, nullptr);
    if (status != VEK_SUCCESS) return status;
    if (buffer == nullptr) {
        node->Statistics.PacketsReceived++;
        if (unchecked_valid) node->Statistics.PacketsPassedValidation++;
        *verdict = 1;
    } else {
        *verdict = _DaktProcessReceivedPacket(node, parameters, buffer, length, expected, expected_length);
    }
    return VEK_SUCCESS;
}

template <typename AfterPoll>
void WaitForThread(VEK_THREAD* thread, uint32_t poll_ms, AfterPoll after_poll) {
    while (VekIsThreadRunning(thread)) {
        VekDelayMilliseconds(poll_ms);
        after_poll();
    }
}

// Runs a transmit thread and then the receive thread, waits for both, and
// sets the stop flag to tell the caller the run is over. The receive
// thread's failure wins over the transmit thread's.
VEK_STATUS RunTransmitAndReceiveThreads(VEK_THREAD_FUNCTION transmit, DAKT_TX_THREAD_CONTEXT* tx_context,
                                        DAKT_RX_THREAD_CONTEXT* rx_context, DAKT_STOP* stop) {
    VEK_THREAD threads[2] = {};
    VEK_STATUS started = VekCreateThread(transmit, tx_context, &threads[0]);
    if (started == VEK_SUCCESS) started = VekCreateThread(_DaktGenericReceiveThread, rx_context, &threads[1]);
    for (int i = 0; i < 2; ++i) {
        WaitForThread(&threads[i], kThreadPollMs, [] {});
        VekMaskedDebugPrint(kMaskTest, "Thread %d ended\n", i);
    }
    *stop = 1;
    if (started != VEK_SUCCESS) return started;
    return rx_context->Result != VEK_SUCCESS ? rx_context->Result : tx_context->Result;
}

// ---------------------------------------------------------------- preloaded ring

// How many copies go into a transmit ring: the goal when the ring holds it,
// else the whole ring.
uint32_t LoadCountFor(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters, uint32_t* ring) {
    *ring = 0;
    VekGetTxResourceAllocationAmount(node->AdapterHandle, ring);
    const uint64_t goal = parameters->PacketsToSend;
    return goal <= 0xFFFFFFFFull && goal <= *ring ? static_cast<uint32_t>(goal) : kWholeRing;
}

// Loads the current transmit queue: the ring of individually built frames
// for payload pattern 2, else copies of the frame. `load` is the count
// asked for in and the count the family loaded out.
VEK_STATUS LoadQueue(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination, uint8_t* frame,
                     uint32_t frame_length, uint32_t ring, uint32_t* load) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS status;
    if (DAKT_PAYLOAD_PATTERN(parameters->PacketFormat) == kPatternRing) {
        status = _DaktLoadPacketRing(node, parameters, destination) == 0 ? VEK_SUCCESS : VEK_NOT_ENOUGH_SPACE;
        if (*load == kWholeRing) *load = ring;
    } else {
        status = VekLoadPackets(handle, VekGetCurrentTxQueue(handle), frame, frame_length, frame_length, load);
    }
    VekMaskedDebugPrint(kMaskTxRx, "VekLoadPackets added %d packets\n", static_cast<int>(*load));
    return status;
}

// Builds the frame and loads it into the current transmit queue, or into
// every queue in turn.
VEK_STATUS BuildAndLoad(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                        uint16_t length, void* data, bool every_queue, uint8_t* frame, uint32_t* frame_length,
                        uint32_t* load) {
    *frame_length = _DaktBuildPacket(node, parameters, destination, length, data, frame);
    uint32_t ring = 0;
    const uint32_t wanted = LoadCountFor(node, parameters, &ring);
    const uint32_t queues = every_queue ? VekGetTxQueueCount(node->AdapterHandle) : 1;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t i = 0; i < queues && status == VEK_SUCCESS; ++i) {
        if (every_queue) _DaktSelectTestQueue(node, parameters, 1);
        *load = wanted;
        status = LoadQueue(node, parameters, destination, frame, *frame_length, ring, load);
    }
    return status;
}

// One send of preloaded frames: at most the load count and what is left of
// the goal, counted and paced; with `rotate` on the next loaded queue.
struct PreloadedRun {
    DAKT_ADAPTER_NODE* node;
    DAKT_TXRX_PARAMETERS* parameters;
    bool rotate;
    uint32_t load;
    uint64_t remaining;
    uint64_t sent;  // since the run began

    VEK_STATUS SendBatch() {
        VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
        if (rotate) _DaktSelectTestQueue(node, parameters, 1);
        const uint32_t asked = remaining < load ? static_cast<uint32_t>(remaining) : load;
        uint32_t count = asked;
        const VEK_STATUS status = VekTransmitPackets(handle, VekGetCurrentTxQueue(handle), nullptr, 0, 0, &count);
        if (status != VEK_SUCCESS) return status;
        // A ring that frees nothing would keep the run going without a frame.
        if (count == 0 && asked != 0) return VEK_RESOURCE_UNAVAILABLE;
        if (parameters->PacketsToSend != kEndless) remaining -= count < remaining ? count : remaining;
        sent += count;
        if (parameters->UseDaktHardwareStats == 1) {
            DaktUpdateTxStats(node, parameters);
        } else {
            node->Statistics.PacketsSent += count;
        }
        if (parameters->PacketPacingMicrosecondValue != 0) VekDelayMicroseconds(parameters->PacketPacingMicrosecondValue);
        return VEK_SUCCESS;
    }
    bool Done() const { return GoalReached(sent, parameters->PacketsToSend); }
};

void LogSamePacketBanner(const char* first_line) {
    static const char* const kLines[] = {
        "This routine is used when one packet can be generated and\n",
        "transmitted over again - data pattern and size are fixed\n",
        "not random. The packet is built and the adapter's resources\n",
        "are filled with this packet. Then the adapter is told to\n",
        "keep transmitting as fast as possible (move tail to head - 1).\n",
    };
    VekMaskedDebugPrint(kMaskTxRx, "%s", first_line);
    for (const char* line : kLines) VekMaskedDebugPrint(kMaskTxRx, "%s", line);
}

// ---------------------------------------------------------------- lock-step per thread

// Builds with the thread's own copy of the packet template.
uint32_t BuildThreadFrame(DAKT_THREAD_CONTEXT* context, DAKT_THREAD_RECORD* record, uint8_t* destination,
                          uint32_t frame_number) {
    DAKT_ADAPTER_NODE* node = context->Node;
    DAKT_PACKET_TEMPLATE* shared = node->PacketTemplate;
    if (record->PacketTemplate != nullptr) node->PacketTemplate = record->PacketTemplate;
    const uint32_t length = StreamingBuildFrame(node, context->Parameters, destination, context->UserDataLength,
                                       context->UserData, record->TransmitBuffer, frame_number);
    node->PacketTemplate = shared;
    return length;
}

void FreeThreadRecords(DAKT_THREAD_RECORD* records, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        DAKT_FREE(records[i].TransmitBuffer);
        DAKT_FREE(records[i].ReceiveBuffer);
        DAKT_FREE(records[i].PacketTemplate);
    }
    DAKT_FREE(records);
}

}  // namespace

extern "C" {

VEK_STATUS _DaktGenericTransmitAndReceive(DAKT_ENGINE_ARGUMENTS) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    if (DAKT_PAYLOAD_PATTERN(parameters->PacketFormat) == kPatternRandom) parameters->GenerateRandomPayloadData = 1;
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) return kStreamingNoLink;
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);

    const bool verify = parameters->VerifyReceiveData == 1;
    RunBuffer receive(kFrameSize), transmit(kFrameSize), expected(verify ? kFrameSize : 0);
    if (receive.missing() || transmit.missing() || (verify && expected.missing())) {
        return VEK_NOT_ENOUGH_SPACE;
    }
    uint32_t expected_length = 0;
    if (verify) expected_length = StreamingBuildFrame(node, parameters, destination, length, data, expected.get(), 0);
    _DaktDetermineAndRunTxRxCallback(node);
    node->TestState = kRunningTest;

    if (parameters->Threads >= 2) {
        DAKT_TX_THREAD_CONTEXT tx_context = {};
        tx_context = {node, parameters, parameters->PacketsToSend, 0, transmit.get(), stop, destination, length, data,
                      VEK_SUCCESS};
        DAKT_RX_THREAD_CONTEXT rx_context = {};
        rx_context = {node, parameters, 0, expected.get(), static_cast<uint16_t>(expected_length), receive.get(),
                      kFrameSize, stop, VEK_SUCCESS};
        return RunTransmitAndReceiveThreads(_DaktGenericTransmitThread, &tx_context, &rx_context, stop);
    }

    // A frame comes back checked against the frame just sent: the same as
    // the expected frame while the frame is fixed, and still right when
    // every frame is built anew.
    uint8_t* reference = verify ? transmit.get() : nullptr;
    FrameSender sender;
    while (*stop != 1) {
        sender.Send(node, parameters, destination, length, data, transmit.get(),
                    "_DaktSendOnePacket failed code %08x, %s\n");
        _DaktSelectTestQueue(node, parameters, 0);
        uint8_t verdict = 1;
        if (TakeFrame(node, parameters, receive.get(), kFrameSize, reference, sender.length, &verdict, true) ==
                VEK_SUCCESS &&
            verdict == 0 && FailedCheckEndsRun(parameters)) {
            return _DaktPacketFailedValidation();
        }
        if (GoalReached(node->Statistics.PacketsSent, parameters->PacketsToSend)) break;
        _DaktDetermineAndRunTxRxCallback(node);
    }
    return VEK_SUCCESS;
}

void _DaktGenericTransmitThread(void* argument) {
    auto* context = UsableContext<DAKT_TX_THREAD_CONTEXT>(argument);
    if (context == nullptr) return;
    DAKT_ADAPTER_NODE* node = context->Node;
    DAKT_TXRX_PARAMETERS* parameters = context->Parameters;
    FrameSender sender;
    while (*context->Stop != 1 && context->TransmitBuffer != nullptr) {
        _DaktSelectTestQueue(node, parameters, 0);
        context->Result = sender.Send(node, parameters, context->Destination, context->UserDataLength,
                                      context->UserData, context->TransmitBuffer,
                                      "VekTransmitDataAndConfirm failed code %08x, %s\n");
        if (GoalReached(node->Statistics.PacketsSent, context->PacketsToSend)) break;
        _DaktDetermineAndRunTxRxCallback(node);
    }
}

// Takes frames until the stop flag, a failed check that ends the run, or
// its goal (the same-packet engine's send count, else PacketsToReceive).
void _DaktGenericReceiveThread(void* argument) {
    auto* context = UsableContext<DAKT_RX_THREAD_CONTEXT>(argument);
    if (context == nullptr) return;
    DAKT_ADAPTER_NODE* node = context->Node;
    DAKT_TXRX_PARAMETERS* parameters = context->Parameters;
    uint8_t* buffer = parameters->VerifyReceiveData == 1 ? context->ReceiveBuffer : nullptr;
    const uint32_t size = context->ReceiveLength != 0 ? context->ReceiveLength : kFrameSize;
    const uint64_t goal = context->PacketsToSend != 0 ? context->PacketsToSend : parameters->PacketsToReceive;
    uint64_t received = 0;
    while (*context->Stop != 1 && !ReceiveGoalReached(received, goal)) {
        uint8_t verdict = 1;
        if (TakeFrame(node, parameters, buffer, size, context->ExpectedFrame, context->ExpectedLength, &verdict, true) ==
            VEK_SUCCESS) {
            ++received;
            if (verdict == 0 && FailedCheckEndsRun(parameters)) {
                context->Result = _DaktPacketFailedValidation();
                return;
            }
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
}

VEK_STATUS _DaktGenericTransmitAndReceiveSamePacket(DAKT_ENGINE_ARGUMENTS) {
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "_DaktGenericTransmitAndReceiveSamePacket");
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetOffloadMode(handle, parameters->EnableOffloads);
    const uint32_t pattern = DAKT_PAYLOAD_PATTERN(parameters->PacketFormat);
    if (pattern != kPatternRing &&
        (parameters->GenerateRandomPacketSize == 1 || pattern == kPatternRandom || VekGetTxDescriptorType(handle) != 0 ||
         parameters->TransmitDescriptor.UseCustomDescriptors == 1 || parameters->EnableOffloads != 0)) {
        return _DaktGenericTransmitAndReceive(node, parameters, destination, length, data, stop);
    }
    LogSamePacketBanner("Entering _DaktGenericTransmitAndReceiveSamePacket\n");
    _DaktSelectTestQueue(node, parameters, 1);
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskTxRx, "_DaktTransmitAndReceive: Quitting because no link.\n");
        return *stop == 1 ? VEK_SUCCESS : kStreamingNoLink;
    }
    const bool verify = parameters->VerifyReceiveData == 1;
    RunBuffer transmit(kFrameSize), receive(verify ? kFrameSize : 0), expected(verify ? kFrameSize : 0);
    if (transmit.missing() || (verify && (receive.missing() || expected.missing()))) {
        return VEK_NOT_ENOUGH_SPACE;
    }
    uint32_t frame_length = 0;
    const bool rotate = parameters->TxQueueNumber == kRotateQueues;
    PreloadedRun run = {node, parameters, rotate, 0, parameters->PacketsToSend, 0};
    if (BuildAndLoad(node, parameters, destination, length, data, rotate, transmit.get(), &frame_length, &run.load) !=
        VEK_SUCCESS) {
        return SenderTestFailed();
    }
    if (verify) std::memcpy(expected.get(), transmit.get(), kFrameSize);
    _DaktDetermineAndRunTxRxCallback(node);

    if (parameters->Threads >= 2) {
        DAKT_TX_THREAD_CONTEXT tx_context = {};
        tx_context = {node, parameters, parameters->PacketsToSend, run.load, nullptr, stop, nullptr, 0, nullptr,
                      VEK_SUCCESS};
        DAKT_RX_THREAD_CONTEXT rx_context = {};
        rx_context = {node,           parameters, parameters->PacketsToSend, expected.get(),
                      static_cast<uint16_t>(frame_length), receive.get(), kFrameSize, stop, VEK_SUCCESS};
        return RunTransmitAndReceiveThreads(_DaktGenericTransmitSamePacketThread, &tx_context, &rx_context, stop);
    }
    if (*stop == 1) return SenderTestFailed();

    bool received = false;
    VEK_STATUS status = VEK_SUCCESS;
    while (true) {
        status = run.SendBatch();
        if (status != VEK_SUCCESS) break;
        uint32_t pending = 0;
        VekGetReceiveResourceCount(handle, &pending);
        for (uint32_t i = 0; i < pending; ++i) {
            uint8_t verdict = 1;
            // Unchecked frames are only counted as received.
            if (TakeFrame(node, parameters, receive.get(), kFrameSize, expected.get(), frame_length, &verdict,
                          false) != VEK_SUCCESS) {
                continue;
            }
            received = true;
            if (verdict == 0 && FailedCheckEndsRun(parameters)) return _DaktPacketFailedValidation();
        }
        if (run.Done()) break;
        _DaktDetermineAndRunTxRxCallback(node);
        if (*stop == 1) break;
    }
    if (status != VEK_SUCCESS && status != VEK_RESOURCE_UNAVAILABLE) return SenderTestFailed();
    if (verify && !received) {
        VekMaskedDebugPrint(kStreamingMaskFailures, "No packet was received\n");
        return _DaktExpectedPacketNotReceived();
    }
    return VEK_SUCCESS;
}

// Sends the preloaded frames until the goal or the stop flag; a refused
// send is tried again on the next pass. Its result is that of the last send:
// 0 (also for "resource unavailable", a full ring) or "Sender test failed".
void _DaktGenericTransmitSamePacketThread(void* argument) {
    auto* context = UsableContext<DAKT_TX_THREAD_CONTEXT>(argument);
    if (context == nullptr) return;
    PreloadedRun run = {context->Node,      context->Parameters,     context->Parameters->TxQueueNumber == kRotateQueues,
                        context->LoadCount, context->PacketsToSend, 0};
    while (*context->Stop != 1) {
        const VEK_STATUS status = run.SendBatch();
        context->Result = status == VEK_SUCCESS || status == VEK_RESOURCE_UNAVAILABLE ? VEK_SUCCESS : SenderTestFailed();
        if (run.Done()) break;
        _DaktDetermineAndRunTxRxCallback(context->Node);
    }
    context->PacketsToSend = run.remaining;
}

VEK_STATUS _DaktGenericTransmitSamePacket(DAKT_ENGINE_ARGUMENTS) {
    LogSamePacketBanner("Entering _DaktGenericTransmitSamePacket\n");
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VekSetCurrentTxQueue(node->AdapterHandle, parameters->TxQueueNumber);
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskTxRx, "_DaktTransmitSamePacket: Quitting because no link.\n");
        return kStreamingNoLink;
    }
    RunBuffer transmit(kFrameSize);
    if (transmit.missing()) return VEK_NOT_ENOUGH_SPACE;
    // This test loads and sends on the current queue only.
    uint32_t frame_length = 0;
    PreloadedRun run = {node, parameters, false, 0, parameters->PacketsToSend, 0};
    VEK_STATUS status =
        BuildAndLoad(node, parameters, destination, length, data, false, transmit.get(), &frame_length, &run.load);
    _DaktDetermineAndRunTxRxCallback(node);
    while (status == VEK_SUCCESS && *stop != 1) {
        status = run.SendBatch();
        if (status != VEK_SUCCESS || run.Done()) break;
        _DaktDetermineAndRunTxRxCallback(node);
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTxRx, "_DaktTransmitSamePacket: Quitting because of transmit failure.\n");
        // A ring that frees no descriptor has a transmit that completes
        // nothing more; the count is of the frames handed to it.
        if (status == VEK_RESOURCE_UNAVAILABLE) {
            _DaktNoteFailureCause("The adapter's transmit stopped completing: its ring took no frame after the %llu "
                                  "handed to it\n", static_cast<unsigned long long>(run.sent));
        } else {
            _DaktNoteSendFailed(status);
        }
        return TransmitFailure();
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- multi-thread lock-step kit

DAKT_THREAD_CONTEXT* _DaktAllocateThreadContexts(DAKT_ADAPTER_NODE* node, VEK_MUTEX* mutex, uint32_t count) {
    VekMaskedDebugPrint(kMaskTrace, "Allocating %d thread contexts\n", static_cast<int>(count));
    // The thread count is the caller's: on a 32-bit build a large one would
    // wrap the tables' byte sizes into small allocations written past.
    auto fits = [](size_t count_of, size_t each) { return count_of <= SIZE_MAX / each; };
    bool complete = node != nullptr && fits(count, sizeof(DAKT_THREAD_CONTEXT)) && fits(count, sizeof(DAKT_THREAD_RECORD));
    DAKT_THREAD_CONTEXT* contexts = nullptr;
    if (complete) {
        contexts = static_cast<DAKT_THREAD_CONTEXT*>(DAKT_ALLOCATE(sizeof(DAKT_THREAD_CONTEXT) * count));
        node->ThreadTable = static_cast<DAKT_THREAD_RECORD*>(DAKT_ALLOCATE(sizeof(DAKT_THREAD_RECORD) * count));
        complete = contexts != nullptr && node->ThreadTable != nullptr;
        if (node->ThreadTable != nullptr) node->ThreadCount = count;
    }
    for (uint32_t i = 0; complete && i < count; ++i) {
        DAKT_THREAD_RECORD& record = node->ThreadTable[i];
        record.PacketTemplate = static_cast<DAKT_PACKET_TEMPLATE*>(DAKT_ALLOCATE(sizeof(DAKT_PACKET_TEMPLATE)));
        record.TransmitBuffer = static_cast<uint8_t*>(DAKT_ALLOCATE(kFrameSize));
        record.ReceiveBuffer = static_cast<uint8_t*>(DAKT_ALLOCATE(kFrameSize));
        complete = record.PacketTemplate != nullptr && record.TransmitBuffer != nullptr &&
                   record.ReceiveBuffer != nullptr;
        if (complete && node->PacketTemplate != nullptr) {
            std::memcpy(record.PacketTemplate, node->PacketTemplate, sizeof(DAKT_PACKET_TEMPLATE));
        }
        if (complete) {
            contexts[i].Node = node;
            contexts[i].ThreadIndex = i;
        }
    }
    if (mutex != nullptr) VekInitializeMutex(mutex);
    if (complete) return contexts;
    if (node != nullptr) _DaktFreeThreadContexts(node, contexts, count);
    return nullptr;
}

void _DaktFreeThreadContexts(DAKT_ADAPTER_NODE* node, DAKT_THREAD_CONTEXT* contexts, uint32_t count) {
    VekMaskedDebugPrint(kMaskTrace, "Freeing thread contexts\n");
    if (node != nullptr && node->ThreadTable != nullptr) {
        FreeThreadRecords(node->ThreadTable, count);
        node->ThreadTable = nullptr;
        node->ThreadCount = 0;
    }
    DAKT_FREE(contexts);
}

VEK_STATUS _DaktCreateThreads(VEK_THREAD_FUNCTION function, DAKT_THREAD_CONTEXT* contexts, uint32_t count) {
    VekMaskedDebugPrint(kMaskTrace, "Creating %d threads\n", static_cast<int>(count));
    if (function == nullptr || contexts == nullptr || count == 0) return VEK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) VekCreateThread(function, &contexts[i], &contexts[i].Thread);
    DAKT_ADAPTER_NODE* node = contexts[0].Node;
    for (uint32_t i = 0; i < count; ++i) {
        WaitForThread(&contexts[i].Thread, kKitThreadPollMs, [&] {
            if (i >= 2) DaktSumThreadTxRxCounts(node, count);
        });
    }
    DaktSumThreadTxRxCounts(node, count);
    return VEK_SUCCESS;
}

// The lock-step engine run by one thread on its own queue (its index) with
// its own buffers. In a loopback (modes 1 to 4) its frames go to the base
// destination with the index added to the third byte and come back there;
// otherwise they go to the base destination and carry the station address
// so derived as their source, so that the echo comes back to it. Only
// thread 0 runs the tx/rx callback; the goals count in the first record.
void _DaktGenericTransmitReceiveThread(void* argument) {
    auto* context = static_cast<DAKT_THREAD_CONTEXT*>(argument);
    VekMaskedDebugPrint(kMaskTest, "Starting Thread.  Context ptr => %p\n", argument);
    if (context == nullptr) return;
    DAKT_ADAPTER_NODE* node = context->Node;
    DAKT_TXRX_PARAMETERS* parameters = context->Parameters;
    context->Result = _DaktExpectedPacketNotReceived();
    if (node == nullptr || parameters == nullptr || context->Stop == nullptr || node->ThreadTable == nullptr ||
        context->BaseDestination == nullptr) {
        return;
    }
    const uint32_t index = context->ThreadIndex;
    DAKT_THREAD_RECORD* record = &node->ThreadTable[index];
    const DAKT_THREAD_RECORD& first = node->ThreadTable[0];
    VEK_LINK_STATE link = {};
    link.Size = sizeof(link);
    VekGetLinkState(node->AdapterHandle, &link);
    const bool looped = link.LoopbackMode >= 1 && link.LoopbackMode <= 4;
    VekDeriveMacAddress(looped ? context->BaseDestination : node->StationAddress, index, record->ExpectedAddress);
    uint8_t* destination = looped ? record->ExpectedAddress : context->BaseDestination;
    const bool vlan_test = parameters->VlanFilteringEnabled == 1 && parameters->VlanStrippingEnabled == 1;
    const bool rebuild = RebuildEachFrame(parameters) || parameters->EnableOffloads != 0;
    uint32_t option = 1;
    uint32_t vlan_id = 0;
    uint32_t frame_number = 0;
    uint32_t frame_length = 0;
    VEK_STATUS result = _DaktExpectedPacketNotReceived();
    while (*context->Stop != 1 && record->TransmitBuffer != nullptr && record->ReceiveBuffer != nullptr) {
        if (index == 0) _DaktDetermineAndRunTxRxCallback(node);
        if (frame_number == 0 || rebuild) {
            frame_length = BuildThreadFrame(context, record, destination, frame_number++);
            if (!looped) std::memcpy(record->TransmitBuffer + 6, record->ExpectedAddress, 6);
        }
        if (vlan_test) _DaktSelectNextVlanId(node, parameters, &option, &vlan_id);
        const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, index, record->TransmitBuffer, frame_length,
                                                   &option);
        if (sent != VEK_SUCCESS) {
            VekMaskedDebugPrint(kStreamingMaskFailures, "VekTransmitDataAndConfirm failed code %08x, %s\n", sent,
                                VekGetStatusCodeDescription(sent));
            result = sent;
            break;
        }
        result = dakt_txrx::ReceiveEcho({node, parameters, index, record->ReceiveBuffer, record->TransmitBuffer,
                                         frame_length, option, vlan_id, vlan_test,
                                         "_DaktGenericTransmitReceiveThread - RxResources = 0, timed out retry %d of "
                                         "%d\n"});
        if (dakt_txrx::ExchangeEndsRun(parameters, result, parameters->ContinueOnMissingPacket, first.ReceivedCount)) {
            break;
        }
        const bool received_all = NoGoal(parameters->PacketsToReceive) ||
                                  first.ReceivedCount >= parameters->PacketsToReceive;
        if (received_all && ReceiveGoalReached(first.SentCount, parameters->PacketsToSend)) break;
    }
    context->Result = result;
}

}  // extern "C"
