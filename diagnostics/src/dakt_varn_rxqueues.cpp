// The 10-gigabit family's receive-queue tests: the Q351's pools times
// traffic classes, the later parts' Quplex pools with RSS, and the DCB
// arbiter (each traffic class's transmit queue to its receive queue). A frame
// that does not arrive on the queue its classification names fails the test
// with "Packet failed validation".
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "dakt_varn.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Drives test frames whose destination address, VLAN priority or RSS row determines one receive
// queue, then polls that queue for the frame. The three exported tests share a shape: configure
// the adapter, start it and bring up the link, run the traffic loops, then undo the configuration.
// The frame builder, the receive poll and the buffer helpers are common to them, while the
// expected queue number is computed separately in each loop. Configuration comes before traffic
// because it supplies the class and pool counts that bound the loops and the queue arithmetic. A
// stop request ends a loop without turning the result into an error.
#define DAKT_SOURCE "./src/dakt_varn_rxqueues"

namespace {

// Size of both the transmit and the receive buffer, and also the capacity that VrqReceiveOn offers
// to the poll, so the two uses must stay equal.
constexpr uint32_t kVrqBufferBytes = 0x4000;
constexpr uint32_t kVrqQ351Pools = 8;
constexpr uint32_t kVrqQ351FramesPerQueue = 100;
constexpr uint32_t kVrqQuplexIterations = 256;
constexpr uint32_t kVrqArbiterRounds = 500;
constexpr uint32_t kVrqRssOffload = 0x1000000u;
constexpr uint32_t kVrqVlanFormat = 0xFF190001u;
constexpr uint32_t kVrqRssFormat = 0xFF030001u;
constexpr uint16_t kVrqPriorityMask = 0x9FFF;  // the tag control word keeps all but bits 13 and 14
// Starting value of the flags word. The senders reload it before each send because the word is
// passed by pointer.
constexpr uint32_t kVrqConfirm = 1;

VEK_STATUS VrqInitializationFailed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7010, "Initialization of transmit and receive units failed");
}

// Returns null when the allocation fails, so callers check before use. As __LINE__ expands here,
// all buffers of these tests are recorded under this one source line.
uint8_t* VrqAllocate() {
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(kVrqBufferBytes, DAKT_SOURCE, __LINE__));
    if (buffer != nullptr) std::memset(buffer, 0, kVrqBufferBytes);
    return buffer;
}
// Accepts null, which lets the tests release both buffers unconditionally even if only one of them
// was allocated.
void VrqFree(uint8_t* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// An 802.1Q frame of priority `priority` to `destination` from the template.
uint32_t VrqBuildTaggedFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const uint8_t* destination,
                             uint32_t priority, uint8_t* frame) {
    // The template belongs to the node and outlives this call, so it is cleared before a new VLAN
    // header is added for this frame.
    _DaktClearPacketTemplate(node);
    DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node, DAKT_HEADER_VLAN);
    if (record != nullptr) {
        // The tag control word, host order, after the two addresses and the tag type.
        uint16_t control = 0;
        // Copied out and back with memcpy because a 16-bit access at this offset of a byte array
        // need not be aligned. For example, a template word of 0x6001 with priority 2 is masked to
        // 0x0001, then combined with 0x4000 to give 0x4001, leaving the low 13 bits as the
        // template had them.
        std::memcpy(&control, record->Header + 14, 2);
        control = static_cast<uint16_t>((control & kVrqPriorityMask) | (priority << 13));
        std::memcpy(record->Header + 14, &control, 2);
        std::memcpy(record->Header, destination, 6);
    }
    return _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
}

// Polls `queue` for the test's frame; "not received" there is a frame that
// went elsewhere.
VEK_STATUS VrqReceiveOn(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue, uint8_t* received) {
    // Both buffer and length are set afresh for each poll, so nothing from an earlier frame is
    // left in the buffer and the full capacity is offered again.
    std::memset(received, 0, kVrqBufferBytes);
    uint32_t length = kVrqBufferBytes;
    uint32_t descriptor = 0;
    return _DaktPollForAndReceivePacket(node, parameters, queue, received, &length, &descriptor);
}

// The Q351 test's traffic: pool p's address and class t's priority to queue
// p + 8t, 100 frames each.
VEK_STATUS VrqQ351Traffic(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t classes, uint8_t* frame,
                          uint8_t* received, DAKT_STOP* stop) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    for (uint32_t pool = 0; pool < kVrqQ351Pools; ++pool) {
        uint8_t destination[6] = {};
        VekDeriveMacAddress(node->StationAddress, pool, destination);
        for (uint32_t tc = 0; tc < classes; ++tc) {
            // Pool 3 with class 2 gives 3 + 8 * 2 = 19. The transmit queue plays no part in this
            // number, so the send below may use whichever queue is current.
            const uint32_t queue = pool + kVrqQ351Pools * tc;
            for (uint32_t n = 0; n < kVrqQ351FramesPerQueue; ++n) {
                // Checked before each frame, so a stop takes effect within one send and poll. The
                // caller sees success, not a separate cancelled status.
                if (stop != nullptr && *stop == 1) return VEK_SUCCESS;
                const uint32_t length = VrqBuildTaggedFrame(node, parameters, destination, tc, frame);
                _DaktSelectTestQueue(node, parameters, 1);
                uint32_t flags = kVrqConfirm;
                // The queue decides: a frame that did not go is one the
                // expected queue does not receive.
                (void)_DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
                VekSetCurrentRxQueue(handle, queue);
                const VEK_STATUS status = VrqReceiveOn(node, parameters, queue, received);
                // Only the missing-frame status is turned into a validation failure. Other poll
                // errors go back unchanged, so a caller can tell a misrouted frame from a failing
                // receive path.
                if (status == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                    VekMaskedDebugPrint(kMaskFailure, "Packet was not received on expected queue %d in MRQ test.\n",
                                        static_cast<int>(queue));
                    return _DaktPacketFailedValidation();
                }
                if (status != VEK_SUCCESS) return status;
            }
        }
        // Releases the queues this pool can map to before moving on: pool 2 covers 2, 10, 18 and
        // so on up to 58. The bound is the fixed eight, not the class count.
        for (uint32_t k = 0; k < kVrqQ351Pools; ++k) VekFreeReceiveResourcesPerQueue(handle, pool + kVrqQ351Pools * k);
        // The last pool has no successor. Without this guard pool 7 would select 7 + 56 + 1 = 64,
        // beyond the 0 to 63 range that eight pools of eight queues span.
        if (pool + 1 < kVrqQ351Pools) {
            for (uint32_t k = 0; k < kVrqQ351Pools; ++k) VekSetCurrentRxQueue(handle, pool + kVrqQ351Pools * k + 1);
        }
    }
    return VEK_SUCCESS;
}

// One Quplex-and-RSS iteration: both RSS rows to address `address`.
VEK_STATUS VrqQuplexIteration(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t iteration,
                              uint32_t address, uint32_t pool_base, uint8_t* frame, uint8_t* received) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint8_t destination[6] = {};
    VekDeriveMacAddress(node->StationAddress, address, destination);
    for (uint32_t row = 0; row < 2; ++row) {
        const uint32_t length = _DaktBuildRssTestPacket(node, parameters, Global_VekRssTestTable, row, destination, frame);
        uint32_t flags = kVrqConfirm;
        _DaktSendOnePacket(node, parameters, 0, frame, length, &flags);
        const uint32_t queue = VekGetQueueFromRDTable(handle, Global_VekRssTestTable[row].ExpectedHash) + pool_base;
        if (VrqReceiveOn(node, parameters, queue, received) == VEK_SUCCESS) continue;
        VekMaskedDebugPrint(kMaskFailure, "Packet was not received or bad packet on expected queue in Quplex test.\n");
        // Purely diagnostic: finding the frame one queue lower adds a log line, but the iteration
        // fails either way. The test for zero keeps the unsigned subtraction from wrapping.
        if (queue > 0 && VrqReceiveOn(node, parameters, queue - 1, received) == VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Packet erroneously received in queue %d in MRQ test\n",
                                static_cast<int>(iteration));
        }
        return _DaktPacketFailedValidation();
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Runs the pools-times-classes traffic with the DCB arbiter enabled. The arbiter and the address
// filters are set up before the adapter starts, and both are switched off again on success and
// failure alike.
VEK_STATUS _DaktVarnTestMultipleRxQueues(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                         DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (parameters->DontResetAdapter == 0) VekResetAdapter(handle);
    parameters->PacketFormat = kVrqVlanFormat;
    parameters->TxQueueNumber = kRotateQueues;
    // Starts at zero, so the traffic loops send nothing if the arbiter call leaves the count
    // unwritten.
    uint32_t classes = 0;
    VEK_STATUS result = VekSetHwDcbArbiterConfiguration(handle, TRUE, &classes);
    _DaktConfigureMacFiltersForQueues(node, nullptr, kVrqQ351Pools, TRUE);
    if (result == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "Running Multiple RX queue test\n");
        VekStartAdapter(handle);
        _DaktLinkUpForOffloadTest(node, parameters, link_settings, stop);
        uint8_t* frame = VrqAllocate();
        uint8_t* received = VrqAllocate();
        result = frame == nullptr || received == nullptr
                     ? kNotEnoughSpace
                     : VrqQ351Traffic(node, parameters, classes, frame, received, stop);
        VrqFree(frame);
        VrqFree(received);
        VekStopAdapter(handle);
    }
    // Reached whether or not the arbiter could be enabled. The status of this call is dropped so
    // that the result of the traffic, or of the failed setup, is what the caller receives.
    VekSetHwDcbArbiterConfiguration(handle, FALSE, &classes);
    _DaktConfigureMacFiltersForQueues(node, nullptr, kVrqQ351Pools, FALSE);
    return result;
}

VEK_STATUS _DaktQ352TestMultipleRxQueues(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                         DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    parameters->EnableOffloads = kVrqRssOffload;
    VEK_QUPLEX_CONFIGURATION quplex = {};
    quplex.Enable = TRUE;
    quplex.QueuesPerPool = 2;
    VekSetQuplexConfiguration(handle, &quplex);
    if (parameters->DontResetAdapter == 0) VekResetAdapter(handle);
    const uint32_t addresses = VekGetNumberOfRarEntries(handle);
    uint32_t pools = 0;
    uint32_t per_pool = 0;
    uint8_t multiply = 0;
    VekGetNoOfQuplexPoolsSupported(handle, &pools, &per_pool, &multiply);
    // The address count is the divisor of the modulo operations below, so a count of zero has to
    // leave here.
    if (addresses == 0) {
        _DaktConfigureMacFiltersForQueues(node, nullptr, addresses, FALSE);
        return VrqInitializationFailed();
    }
    VEK_STATUS result = VEK_SUCCESS;
    // Keeps the modulo defined when no pools are reported. All addresses then fall into pool 0.
    const uint32_t pool_count = pools != 0 ? pools : 1;
    for (uint32_t n = 0; n < pools; ++n) result = VekSetCurrentRxQueue(handle, ((n % addresses) % pool_count) * per_pool + 1);
    _DaktConfigureMacFiltersForQueues(node, nullptr, addresses, TRUE);
    parameters->PacketFormat = kVrqRssFormat;
    if (result != VEK_SUCCESS) {
        _DaktConfigureMacFiltersForQueues(node, nullptr, addresses, FALSE);
        return result;
    }
    VekMaskedDebugPrint(kMaskTest, "Running Multiple RX queue support test using Quplex and RSS\n");
    VekStartAdapter(handle);
    VekSetOffloadMode(handle, kVrqRssOffload);
    _DaktLinkUpForOffloadTest(node, parameters, link_settings, stop);
    uint8_t* frame = VrqAllocate();
    uint8_t* received = VrqAllocate();
    if (frame == nullptr || received == nullptr) {
        result = kNotEnoughSpace;
    } else {
        for (uint32_t i = 0; i < kVrqQuplexIterations && result == VEK_SUCCESS; ++i) {
            if (stop != nullptr && *stop == 1) break;
            // Iterations walk the addresses in turn, and addresses wrap over the pools. With 128
            // addresses and 64 pools, iteration 70 uses address 70 and pool 6, and iteration 130
            // returns to address 2 and pool 2.
            const uint32_t address = i % addresses;
            const uint32_t pool = address % pool_count;
            // The multiply flag decides whether a pool number has to be scaled to a queue number.
            // Pool 3 with two queues per pool gives base 6 when it is 1, and base 3 otherwise.
            const uint32_t base = multiply == 1 ? pool * per_pool : pool;
            result = VrqQuplexIteration(node, parameters, i, address, base, frame, received);
        }
        if (result == VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest,
                                "Mutiple receive queue test passed. - All queues tested using Quplex and RSS\n");
        }
    }
    VrqFree(frame);
    VrqFree(received);
    // Passing runs, failures, stops and failed allocations all come through this teardown.
    // Transmit and receive are disabled before the adapter is stopped.
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    VekStopAdapter(handle);
    _DaktConfigureMacFiltersForQueues(node, nullptr, addresses, FALSE);
    return result;
}

// Maps a traffic class to the first transmit queue of its range, with ranges that shrink as the
// class rises. Classes 0 to 7 give 0, 32, 64, 80, 96, 104, 112 and 120. The receive side uses an
// even spacing of 16 instead, so the two numbers differ for most classes.
uint32_t _DaktQ352ArbiterTransmitQueue(uint32_t traffic_class) {
    if (traffic_class < 2) return 32 * traffic_class;
    if (traffic_class < 4) return 16 * (traffic_class + 2);
    return 8 * traffic_class + 64;
}

VEK_STATUS _DaktQ352TestDceArbiters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                    DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    parameters->ConfirmEveryTransmit = 1;
    parameters->PacketFormat = kVrqVlanFormat;
    uint32_t classes = 0;
    VEK_STATUS result = VekSetHwDcbArbiterConfiguration(handle, TRUE, &classes);
    if (result != VEK_SUCCESS) {
        VekSetHwDcbArbiterConfiguration(handle, FALSE, &classes);
        return result;
    }
    VekMaskedDebugPrint(kMaskTest, "Running DCE Arbiter test\n");
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    // Refreshes the address that the frames below are sent to. It is the same for all classes, so
    // only the priority separates them.
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint8_t* frame = VrqAllocate();
    uint8_t* received = VrqAllocate();
    // A failed allocation also keeps the loop from starting, since its condition requires success,
    // and control falls through to the common teardown.
    if (frame == nullptr || received == nullptr) result = kNotEnoughSpace;
    for (uint32_t round = 0; round < kVrqArbiterRounds && result == VEK_SUCCESS; ++round) {
        // Looked at only between rounds, so a round that has begun goes through its remaining
        // classes unless one fails.
        if (stop != nullptr && *stop == 1) break;
        for (uint32_t tc = 0; tc < classes && result == VEK_SUCCESS; ++tc) {
            const uint32_t length = VrqBuildTaggedFrame(node, parameters, node->StationAddress, tc, frame);
            const uint32_t transmit = _DaktQ352ArbiterTransmitQueue(tc);
            VekSetCurrentTxQueue(handle, transmit);
            uint32_t flags = kVrqConfirm;
            const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, transmit, frame, length, &flags);
            // A failed send is logged but does not end the test. The poll still runs and decides
            // the result, and the send status is handed on if the frame is missing.
            if (sent != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "Unable to transmit error 0x%d.\n", static_cast<int>(sent));
            }
            // Class 3 is expected on receive queue 48, although it was sent from transmit queue
            // 80.
            const uint32_t queue = 16 * tc;
            VekSetCurrentRxQueue(handle, queue);
            result = VrqReceiveOn(node, parameters, queue, received);
            if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "Packet was not received on expected queue in DCE arbiter test.\n");
                _DaktNoteFrameNotBack(sent, 1);
                result = _DaktPacketFailedValidation();
            } else if (result == VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskTest, "Packet WAS received on expected queue in DCE arbiter test.\n");
            }
        }
    }
    VrqFree(frame);
    VrqFree(received);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    VekStopAdapter(handle);
    VekSetHwDcbArbiterConfiguration(handle, FALSE, &classes);
    return result;
}

}  // extern "C"
