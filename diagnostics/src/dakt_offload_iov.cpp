// Virtualisation and congestion tests: two virtual functions each passing
// the transmit/receive test, the PF-VF mailbox and a frame from one VF to
// the other through the adapter's internal switch; congestion-notification
// frames steered by an EtherType filter to each receive queue in turn, and
// the congestion-management tag the adapter inserts naming the transmit
// queue. Beside them the wait for a bridge-group frame and the number of
// threads a threaded test can use.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// The allocation wrappers below pass this name together with __LINE__, so each buffer is taken and
// released under this unit's own name.
#define DAKT_SOURCE "./src/dakt_offload_iov"

namespace {

constexpr uint32_t kIovVfCount = 2;
// Serves both as the size asked of the frame builder and as the capacity of the send and receive
// buffers in the two-VF test, so the three change together.
constexpr uint32_t kIovFrameBytes = 1008;
// Counts receive calls, not milliseconds. Only a try that finds nothing is followed by a 1 ms
// delay, so 500 empty tries wait at least about half a second.
constexpr uint32_t kIovReceiveTries = 500;
constexpr uint32_t kIovConfirmMs = 500;
constexpr uint32_t kBcnBufferBytes = 0x4000;
// The receive test programs this value into the filter. The transmit test spells the same value
// out as the bytes 0x88 0x86 at the start of the expected tag, so a change here must be made there
// too.
constexpr uint16_t kBcnEtherType = 0x8886;
constexpr uint32_t kBcnFrameType = 2;
constexpr uint32_t kBcnWaitMs = 2;
constexpr uint32_t kBcnTxFrames = 10;
constexpr uint32_t kBcnTxQueueLimit = 2;
// Two 6-byte addresses and the 4-byte 802.1Q tag give 6 + 6 + 4 = 16. The offset holds only while
// the transmit test builds its frames in a format that carries that tag.
constexpr uint32_t kBcnTagOffset = 16;  // right after the 802.1Q tag
constexpr uint32_t kBcnVlanFormat = 0xFF190001u;
constexpr uint32_t kBridgeBufferBytes = 2048;
constexpr uint32_t kBridgeDefaultTimeoutMs = 90000;
// The IEEE 802.1D bridge group address, in the order its bytes arrive. It is compared with the
// first six bytes of a frame, the destination address.
constexpr uint8_t kBridgeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// The answer both when the adapter offers fewer than two virtual functions and when the node of an
// enabled one cannot be found.
VEK_STATUS IovNotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}
VEK_STATUS IovNoList() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7016, "Adapter list was not generated"); }

// The buffer comes back zeroed, or null when the allocation fails, which the callers test for. It
// must be given back through IovFree.
uint8_t* IovAllocate(uint32_t bytes) {
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(bytes, DAKT_SOURCE, __LINE__));
    if (buffer != nullptr) std::memset(buffer, 0, bytes);
    return buffer;
}
// Accepts null, so a caller that got only one of its two buffers can release both without checking
// which one failed.
void IovFree(void* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// One queue of the BCN receive test; 0 when the frame came through filter
// `filter` on queue `queue` unchanged (or failed only the address check).
VEK_STATUS BcnReceiveOnQueue(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t filter, uint32_t queue,
                             uint8_t* frame, uint8_t* received) {
    // The queue is set twice: in the parameters, which the send and the address check are given,
    // and on the handle, which VekReceiveData reads from without taking a queue argument.
    // Transmission stays on queue 0 throughout.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    parameters->TxQueueNumber = 0;
    parameters->RxQueueNumber = queue;
    VekSetCurrentRxQueue(handle, queue);
    VekSetCurrentTxQueue(handle, 0);
    VEK_STATUS status = VekEnableEth2FilterRx(handle, static_cast<uint8_t>(filter), static_cast<uint8_t>(queue),
                                              kBcnEtherType, TRUE);
    if (status != VEK_SUCCESS) {
        // The failed enable is answered with a disable of the same filter and queue, and the first
        // status is returned, so the outcome of the disable does not hide the cause.
        VekEnableEth2FilterRx(handle, static_cast<uint8_t>(filter), static_cast<uint8_t>(queue), 0, FALSE);
        return status;
    }
    const uint32_t length = _DaktBuildBcnTestFrame(node, node->StationAddress, kBcnFrameType, nullptr, frame);
    uint32_t flags = 1;
    // The send status is kept rather than checked here. It matters only when no frame comes back,
    // where it is handed on with the missing-frame note.
    const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, 0, frame, length, &flags);
    VekDelayMilliseconds(kBcnWaitMs);
    // Clearing the whole buffer keeps the frame of the previous queue from being taken for this
    // one.
    std::memset(received, 0, kBcnBufferBytes);
    // In and out value: it goes in as the buffer's capacity and comes back as the frame's length,
    // so it has to be set again before each receive.
    uint32_t received_length = kBcnBufferBytes;
    uint32_t descriptor = 0;
    const VEK_STATUS receive = VekReceiveData(handle, received, &received_length, &descriptor);
    const int index = static_cast<int>(queue);
    if (receive != VEK_SUCCESS || received_length == 0) {
        VekMaskedDebugPrint(kMaskFailure, "BCN Rx Test Failed: Packet %d was not received on expected queue %d.\n",
                            index, index);
        _DaktNoteFrameNotBack(sent, 1);
        return DAKT_PACKET_FAILED_VALIDATION;
    }
    // The upper 12 bits of the descriptor status are compared with the filter index. With filter
    // 3, a status from 0x00300000 to 0x003FFFFF passes and 0x00200000 fails, even if the frame
    // reached the right queue.
    if ((descriptor >> 20) != filter) {
        VekMaskedDebugPrint(kMaskFailure,
                            "BCN Rx Test Failed: Packet %d was filtered through incorrect ethertype filter.\n", index);
        return DAKT_PACKET_FAILED_VALIDATION;
    }
    if (_DaktVerifyPacketData(node, received, received_length, frame, length, 100) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "Packet doesn't match\n");
        return DAKT_PACKET_FAILED_VALIDATION;
    }
    if (_DaktValidatePacketAddress(node, received, parameters, queue) == 1) {
        VekMaskedDebugPrint(kMaskTest, "BCN Test Rx Passed: Packet %d was received on expected queue. %d\n", index,
                            index);
    }
    return VEK_SUCCESS;
}

// Up to ten frames on transmit queue `queue`, each to come back on receive
// queue 0 with the tag naming `queue`; the status of the first that fails.
VEK_STATUS BcnTransmitOnQueue(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue, uint8_t* frame,
                              uint8_t* received) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    parameters->TxQueueNumber = queue;
    VekSetCurrentTxQueue(handle, queue);
    // The last byte is the inverted low byte of the queue number: queue 0 expects 88 86 00 FF and
    // queue 1 expects 88 86 00 FE. A tag that names another queue therefore fails the compare.
    const uint8_t expected[4] = {0x88, 0x86, 0x00, static_cast<uint8_t>(~queue)};
    for (uint32_t n = 0; n < kBcnTxFrames; ++n) {
        const uint32_t length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        uint32_t flags = 1;
        const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, queue, frame, length, &flags);
        VekDelayMilliseconds(kBcnWaitMs);
        std::memset(received, 0, kBcnBufferBytes);
        uint32_t received_length = kBcnBufferBytes;
        uint32_t descriptor = 0;
        VekSetCurrentRxQueue(handle, 0);
        const VEK_STATUS receive = VekReceiveData(handle, received, &received_length, &descriptor);
        // Only an unavailable resource or a zero length counts as a missing frame. Any other
        // receive error goes on to the tag check and is returned after it if the tag matches.
        if (receive == VEK_RESOURCE_UNAVAILABLE || received_length == 0) {
            VekMaskedDebugPrint(kMaskFailure,
                                "BCN Tx Test Failed: Packet %d was not received on expected queue %d.\n",
                                static_cast<int>(queue), 0);
            _DaktNoteFrameNotBack(sent, 1);
            return DAKT_PACKET_FAILED_VALIDATION;
        }
        const uint8_t* tag = received + kBcnTagOffset;
        // The length is tested first, as the tag fills bytes 16 to 19 and a frame under 20 bytes
        // cannot hold it. Printing the tag of such a short frame still stays inside the zeroed
        // 0x4000-byte buffer.
        if (received_length < kBcnTagOffset + 4 || std::memcmp(tag, expected, 4) != 0) {
            VekMaskedDebugPrint(kMaskFailure, "BCN tag not inserted correctly.\n");
            VekMaskedDebugPrint(kMaskFailure, "  BCN tag Received: %X %X %X %X  Expected: %X %X %X %X \n", tag[0],
                                tag[1], tag[2], tag[3], expected[0], expected[1], expected[2], expected[3]);
            return DAKT_PACKET_FAILED_VALIDATION;
        }
        if (receive != VEK_SUCCESS) return receive;
        // The frame is built without the tag, so it must come back exactly four bytes longer: one
        // built with 100 bytes has to arrive with 104.
        if (received_length != length + 4) {
            VekMaskedDebugPrint(kMaskFailure, "BCN tag not inserted correctly. \n");
            VekMaskedDebugPrint(kMaskFailure, "Expected packet size %X, Received packet size %X \n", length + 4,
                                received_length);
            return DAKT_PACKET_FAILED_VALIDATION;
        }
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Resets both functions, sends one frame from the first to the second's station address, and polls
// the second until an identical frame arrives or the tries run out. Both functions are stopped on
// the way out, whether the frame arrived or not, so a caller that goes on using them must start
// them again.
VEK_STATUS _DaktTestIovTwoVfTxRx(DAKT_ADAPTER_NODE* first, DAKT_ADAPTER_NODE* second) {
    if (first == nullptr || second == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t* frame = IovAllocate(kIovFrameBytes);
    uint8_t* received = IovAllocate(kIovFrameBytes);
    if (frame == nullptr || received == nullptr) {
        IovFree(frame);
        IovFree(received);
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    VekMaskedDebugPrint(kMaskTest, "\nEntering _DaktTestIovTwoVfTxRx to test switch packet buffer\n");
    VEK_ADAPTER_HANDLE sender = first->AdapterHandle;
    VEK_ADAPTER_HANDLE receiver = second->AdapterHandle;
    VekResetAdapter(sender);
    VekResetAdapter(receiver);
    // Addressing the frame to the second function's station address is what lets the internal
    // switch deliver it there. The returned length, not the buffer size, is what is sent and
    // compared.
    const uint32_t length = DaktBuildPacketFromFormat(first, second->StationAddress, DAKT_PACKET_DIAGNOSTIC, 0,
                                                      kIovFrameBytes, nullptr, 0, frame);
    VekSetTransmitUnit(sender, TRUE);
    // The receiver is switched on before the frame leaves, since a frame that reaches a disabled
    // receive unit would be lost and the polling below would run out.
    VekSetReceiveUnit(receiver, TRUE);
    VekMaskedDebugPrint(kMaskTest, " _DaktTestIovTwoVfTxRx: Transmitting packet from VF1 to VF2\n");
    uint32_t flags = 1;
    VEK_STATUS result = VekTransmitDataAndConfirm(sender, frame, length, kIovConfirmMs, &flags);
    std::memset(received, 0, kIovFrameBytes);
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktTestIovTwoVfTxRx:Transmit failed code 0x%08x - %s\n", result,
                            Text(result));
    } else {
        // Failure is assumed until a matching frame is seen, so running out of tries needs no
        // extra check after the loop.
        result = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
        for (uint32_t attempt = 0; attempt < kIovReceiveTries; ++attempt) {
            uint32_t received_length = kIovFrameBytes;
            uint32_t status = 0;
            if (VekReceiveData(receiver, received, &received_length, &status) == VEK_SUCCESS && received_length != 0) {
                VekMaskedDebugPrint(kMaskTest, " _DaktTestIovTwoVfTxRx:Packet received\n");
                // A frame longer than the one sent is accepted when its first bytes match, so
                // trailing bytes do not fail the test. A shorter one is turned down before the
                // compare.
                if (received_length >= length && std::memcmp(received, frame, length) == 0) {
                    VekMaskedDebugPrint(kMaskTest, " _DaktTestIovTwoVfTxRx:Packet validated correctly.\n");
                    result = VEK_SUCCESS;
                    break;
                }
                VekMaskedDebugPrint(kMaskFailure, " _DaktTestIovTwoVfTxRx:Packet failed validation. Will see if "
                                                  "another packet exists.\n");
                // A foreign frame uses up a try but skips the delay, so waiting frames are drained
                // quickly. After three of them, 497 tries are left for the expected one.
                continue;
            }
            VekDelayMilliseconds(1);
        }
    }
    VekStopAdapter(sender);
    VekStopAdapter(receiver);
    IovFree(frame);
    IovFree(received);
    return result;
}

// Brings the physical function up in loopback with a valid link, enables two virtual functions and
// builds nodes for them. Each is tested alone, then the mailbox between the physical function and
// the first one, then the path between the two. The returns above the enable step have no virtual
// functions or nodes to undo; from the list on, all paths run through the common clean-up.
VEK_STATUS _DaktGenericTestIov(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktGenericTestIov and enabling virtual functions\n");
    // Compared as a count: a family without the count answers "Not
    // Implemented", which passes, and enabling the VFs then tells.
    const uint32_t supported = VekGetNumOfSupportedVfs(handle);
    if (supported < kIovVfCount) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestIov: Error no supported VF's.\n");
        return IovNotSupported();
    }
    VekMaskedDebugPrint(kMaskTest, " _DaktGenericTestIov: Enabling %d VFs for testing.\n", static_cast<int>(kIovVfCount));
    VekResetAdapter(handle);
    VEK_STATUS result = _DaktResetLinkForTest(node, nullptr);
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestIov: Could not setup loopback mode code 0x%08x - %s\n",
                            result, Text(result));
        return result;
    }
    if (DaktPollForValidLink(node, stop, 0) != 1) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestIov: Could establish link error code 0x%08x - %s\n",
                            kNoUsableLink, Text(kNoUsableLink));
        return kNoUsableLink;
    }
    result = VekEnableVirtualDevices(handle, kIovVfCount, TRUE);
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestIov: Could not enable VFs error code 0x%08x - %s\n", result,
                            Text(result));
        return result;
    }
    DAKT_ADAPTER_NODE* list = DaktInitializeVfAdapterList(node, kIovVfCount);
    // A null entry means that no node was obtained, and the release loop relies on this. If the
    // first function fails its test, the loop breaks, the second entry stays null and only the
    // first node is released.
    DAKT_ADAPTER_NODE* vfs[kIovVfCount] = {nullptr, nullptr};
    if (list == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestIov: VF adapter list not found.\n");
        result = IovNoList();
    } else {
        for (uint32_t i = 0; i < kIovVfCount; ++i) {
            vfs[i] = DaktGetAdapterNode(list, i);
            if (vfs[i] == nullptr) {
                VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestIov: VF[%X] not found.\n", i);
                result = IovNotSupported();
                continue;
            }
            result = DaktTestIovTransmitAndReceive(vfs[i], stop);
            if (result != VEK_SUCCESS) break;
        }
        if (result == VEK_SUCCESS) {
            result = DaktTestIovMailbox(node, vfs[0], stop);
            // The switch test comes last because it resets and stops both virtual functions, and
            // it is skipped when the mailbox test fails.
            if (result == VEK_SUCCESS) result = _DaktTestIovTwoVfTxRx(vfs[0], vfs[1]);
        }
    }
    for (uint32_t i = 0; i < kIovVfCount; ++i) {
        if (vfs[i] == nullptr) continue;
        VekMaskedDebugPrint(kMaskTest, " _DaktGenericTestIov: Releasing virtual adapter %d\n", static_cast<int>(i));
        // The order matters: the nodes are released while their list still exists, then the list
        // is freed, and only then are the virtual functions behind them switched off.
        DaktReleaseAdapter(vfs[i]);
    }
    DaktFreeAdapterList(&list);
    VekMaskedDebugPrint(kMaskTest, " _DaktGenericTestIov: Disabling virtual functions in config space\n");
    // The status of the disable is not stored, so the caller gets the outcome of the tests.
    VekEnableVirtualDevices(handle, kIovVfCount, FALSE);
    VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestIov: returning code 0x%08x - %s\n", result, Text(result));
    return result;
}

// Points one EtherType filter at each receive queue in turn and lets BcnReceiveOnQueue send and
// check one frame per queue, stopping at the first failure. The adapter is neither started nor
// stopped here, so the caller has to have it running; only a valid link is waited for.
VEK_STATUS _DaktGenericTestBcnRx(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t filter_index,
                                 DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t queues = VekGetRxQueueCount(handle);
    // Cut to eight bits once, so the filter that is programmed and the index compared with the
    // descriptor are the same number.
    const uint8_t filter = static_cast<uint8_t>(filter_index);
    VekMaskedDebugPrint(kMaskTest, "BCN Rx Test Info: Test Started.\n");
    if (DaktPollForValidLink(node, stop, 0) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "BCN Rx test failed: No valid link could be established.\n");
        return kNoUsableLink;
    }
    VekMaskedDebugPrint(kMaskTest, "BCN Rx Test Info: Number of Rx Queues: %d\n", static_cast<int>(queues));
    VekSetRxDescriptorType(handle, 1);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint8_t* frame = IovAllocate(kBcnBufferBytes);
    uint8_t* received = IovAllocate(kBcnBufferBytes);
    VEK_STATUS result = VEK_SUCCESS;
    uint32_t last_queue = 0;
    if (frame == nullptr || received == nullptr) {
        // A missing buffer does not return at once but falls through to the clean-up, which frees
        // whichever buffer was obtained and sets the current queues back.
        result = kNotEnoughSpace;
    } else if (queues == 0) {
        VekEnableEth2FilterRx(handle, filter, 0, 0, FALSE);
        VekMaskedDebugPrint(kMaskTest, "BCN Rx test passed: Packets filtered correctly.\n");
    } else {
        for (uint32_t queue = 0; queue < queues; ++queue) {
            last_queue = queue;
            result = BcnReceiveOnQueue(node, parameters, filter, queue, frame, received);
            if (result != VEK_SUCCESS) break;
        }
        // The filter stays enabled from one queue to the next, each enable giving it the new
        // queue. One disable with the last queue tried is therefore enough, after a full run and
        // after an early break alike.
        VekEnableEth2FilterRx(handle, filter, static_cast<uint8_t>(last_queue), 0, FALSE);
        if (result == VEK_SUCCESS) VekMaskedDebugPrint(kMaskTest, "BCN Rx test passed: Packets filtered correctly.\n");
    }
    VekFreeReceiveResources(handle);
    // BcnReceiveOnQueue moves the handle's current queues. They go back to 0 so that later code
    // which uses the current queue does not inherit the last one tested.
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    IovFree(frame);
    IovFree(received);
    return result;
}

// Starts the adapter, chooses the descriptor types, brings up the test link, and then has
// BcnTransmitOnQueue send and check up to ten frames on each transmit queue tried. Once the
// adapter is started, both ways out set offload mode 0 and stop it.
VEK_STATUS _DaktGenericTestBcnTx(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                 DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    auto* settings = static_cast<VEK_LINK_SETTINGS*>(link_settings);
    VekMaskedDebugPrint(kMaskTest, "BCN Tx Test Info: Test Started.\n");
    _DaktStartAdapterForTest(node, parameters, settings, 1);
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    VEK_STATUS result = _DaktResetLinkForTest(node, settings);
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestBcnTx: Could not setup link 0x%08x - %s\n", result,
                            Text(result));
        VekSetOffloadMode(handle, 0);
        VekStopAdapter(handle);
        return result;
    }
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint8_t* frame = IovAllocate(kBcnBufferBytes);
    uint8_t* received = IovAllocate(kBcnBufferBytes);
    if (frame == nullptr || received == nullptr) {
        // Nothing was sent, so no tag was seen: the missing buffer is the
        // answer rather than a pass.
        VekMaskedDebugPrint(kMaskFailure, " _DaktGenericTestBcnTx: Memory allocation error \n");
        result = kNotEnoughSpace;
    } else {
        parameters->TxQueueNumber = 0;
        parameters->RxQueueNumber = 0;
        // Set before the queue loop because BcnTransmitOnQueue builds its frames from these
        // parameters, and the tag offset it checks depends on this format.
        parameters->PacketFormat = kBcnVlanFormat;
        VekSetCurrentRxQueue(handle, 0);
        VekSetCurrentTxQueue(handle, 0);
        uint32_t transmit_queues = VekGetTxQueueCount(handle);
        // An adapter with eight transmit queues is tested on queues 0 and 1 only; one with a
        // single queue is tested on queue 0.
        if (transmit_queues > kBcnTxQueueLimit) transmit_queues = kBcnTxQueueLimit;
        // Every queue is tried even after a failure; the first failure stands.
        for (uint32_t queue = 0; queue < transmit_queues; ++queue) {
            const VEK_STATUS status = BcnTransmitOnQueue(node, parameters, queue, frame, received);
            if (result == VEK_SUCCESS) result = status;
        }
        if (result == VEK_SUCCESS) VekMaskedDebugPrint(kMaskTest, "BCN Tx test passed: CM tag inserted correctly.\n");
    }
    VekSetOffloadMode(handle, 0);
    VekStopAdapter(handle);
    IovFree(frame);
    IovFree(received);
    return result;
}

// The engine table's DetectBridgeProtocolFrame row.
VEK_STATUS _DaktWaitForBridgeProtocolFrame(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found,
                                           void* pointer) {
    // The stop flag arrives untyped and, unlike in the tests above, is required: it is cleared at
    // the start, so a request made before the call is dropped, and then read on every turn of the
    // loop. Another thread can end the wait by setting it to 1.
    auto* stop = static_cast<DAKT_STOP*>(pointer);
    if (node == nullptr || found == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    *found = 0;
    *stop = 0;
    uint8_t* buffer = IovAllocate(kBridgeBufferBytes);
    if (buffer == nullptr) return kNotEnoughSpace;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The reset comes first and the receive unit is switched on after it. If either fails, the
    // buffer is released and the caller is told that the adapter is not ready.
    if (VekResetAdapter(handle) != VEK_SUCCESS || VekSetReceiveUnit(handle, TRUE) != VEK_SUCCESS) {
        IovFree(buffer);
        return AdapterNotReady();
    }
    // Zero asks for the default wait of 90 seconds, not for an immediate return.
    if (timeout_ms == 0) timeout_ms = kBridgeDefaultTimeoutMs;
    // The multiplication is done in 64 bits, as a long wait times a fast counter overflows 32:
    // 90000 ms at 1,000,000 ticks per millisecond is 90,000,000,000 ticks.
    const uint64_t ticks = static_cast<uint64_t>(timeout_ms) * VekGetTimeStampsPerMillisecond();
    const uint64_t start = VekGetTimeStamp();
    while (*stop != 1 && VekGetTimeStamp() - start < ticks) {
        uint32_t length = kBridgeBufferBytes;
        uint32_t status = 0;
        // The length check keeps a frame too short to hold a destination address from matching on
        // bytes left in the buffer by an earlier frame. Other frames are dropped and polling goes
        // on without a delay.
        if (VekReceiveData(handle, buffer, &length, &status) == VEK_SUCCESS && length >= 6 &&
            std::memcmp(buffer, kBridgeGroup, 6) == 0) {
            *found = 1;
            break;
        }
    }
    IovFree(buffer);
    // Success means only that the wait ran. A timeout, a stop request and a frame seen all end
    // here, and the caller tells them apart by the found flag.
    return VEK_SUCCESS;
}

// Gives the smallest of the threads asked for, the receive queues, the transmit queues and the
// processors. With 8 threads asked for, 16 receive queues, 4 transmit queues and 6 processors the
// answer is 4. Null arguments, threading switched off or a request for one thread or fewer give 1.
uint32_t _DaktGetUsableThreadCount(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters) {
    if (node == nullptr || parameters == nullptr || parameters->EnableThreadedTxrx != 1 || parameters->Threads <= 1) {
        return 1;
    }
    uint32_t count = parameters->Threads;
    const uint32_t limits[3] = {VekGetRxQueueCount(node->AdapterHandle), VekGetTxQueueCount(node->AdapterHandle),
                                VekGetNumberOfProcessors()};
    for (uint32_t limit : limits) {
        if (limit < count) count = limit;
    }
    // A queue or processor count of zero would bring the minimum to 0; the caller still gets one
    // thread.
    return count != 0 ? count : 1;
}

}  // extern "C"
