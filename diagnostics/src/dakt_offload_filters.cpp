// The receive-filter tests: unicast and multicast receive-address filters
// with promiscuous mode, the Quplex pools (each pool's receive-address entry
// steers frames to that pool's queue) with their generic set-up, and the DCB
// arbiter (VLAN priority c lands on the queue of traffic class c).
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
// Each allocation and free below passes this name to the _Vek memory calls along with __LINE__, so
// it has to be in place before the first of them; a name left over from another file of the unit
// would label them wrongly.
#define DAKT_SOURCE "./src/dakt_offload_filters"

namespace {

// Size of the send and receive buffers in the Quplex and DCB tests. It is also passed in as the
// receive length limit, so it must not exceed what OftAllocate was asked for there.
constexpr uint32_t kOftBufferBytes = 0x4000;
constexpr uint32_t kOftFilterFrameBytes = 1008;
constexpr uint32_t kOftFilteredAddresses = 6;  // entries 0-5; address 6 must be dropped
constexpr uint32_t kOftExpectedPending = 7;    // six filtered frames and the promiscuous one
constexpr uint32_t kOftQuplexFrames = 256;
constexpr uint32_t kOftDceCycles = 500;
constexpr uint32_t kOftTxFlags = 1;
// Compared against send results to tell a stalled transmit from other failures, since a stall gets
// its own note about the cause.
constexpr VEK_STATUS kOftTransmitTimedOut = 0xC86A2024u;  // "Transmit packet timed out"
constexpr uint32_t kOftPriorityBits = 0x6000;  // bits 13 and 14 of the tag control word

VEK_STATUS OftUnexpectedPacket() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7022, "Received an unexpected packet");
}

// __LINE__ expands here and not at the caller, so every buffer obtained through this helper is
// recorded under this one line. The result can be null and callers have to check it.
uint8_t* OftAllocate(uint32_t bytes) { return static_cast<uint8_t*>(_VekAllocateMemory(bytes, DAKT_SOURCE, __LINE__)); }
// Accepts null, which lets the tests free their buffers on one common exit path even when set-up
// failed before anything was allocated.
void OftFree(void* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// One pass of the receive-filter test: 0 unicast, 1 multicast. `sent`
// counts the frames the adapter confirmed sent over both passes, so that a
// transmit that stalls in the second pass says how many went out in the
// whole test; `note` says the failure's cause (the first failing pass's).
VEK_STATUS OftFilterPass(DAKT_ADAPTER_NODE* node, uint32_t pass, uint8_t* frame, uint64_t* sent_frames, bool note) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, pass == 0 ? "_DaktGenericTestRxFilters: Starting Unicast RX Filter Test\n"
                                             : "_DaktGenericTestRxFilters: Starting Multicast RX Filter Test\n");
    uint8_t address[6];
    // The lowest bit of the first octet marks an Ethernet address as multicast, so the pass number
    // itself makes the address unicast (0) or multicast (1). Bytes 1 to 4 come from the station
    // address, which the caller must have read beforehand, and byte 5 tells the test addresses
    // apart.
    address[0] = static_cast<uint8_t>(pass);
    std::memcpy(address + 1, node->StationAddress + 1, 4);
    for (uint32_t n = 0; n < kOftFilteredAddresses; ++n) {
        address[5] = static_cast<uint8_t>(n);
        VekSetMacAddress(handle, n, address);
    }
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    // The previous pass ends with a promiscuous mode switched on. Without this reset the frame to
    // the unfiltered address would be accepted in the second pass and the count would be one too
    // high.
    VekSetPromiscuousMode(handle, 0);
    uint32_t length = 0;
    // The bound is inclusive: n = 0 to 5 match the entries just written, while n = 6 goes to an
    // address with no entry. That last frame stays in the buffer, with its length, for the
    // promiscuous step below.
    for (uint32_t n = 0; n <= kOftFilteredAddresses; ++n) {
        address[5] = static_cast<uint8_t>(n);
        length = DaktBuildPacketFromFormat(node, address, 1, 0, kOftFilterFrameBytes, nullptr, 0, frame);
        uint32_t flags = kOftTxFlags;
        const VEK_STATUS sent = VekTransmitDataAndConfirm(handle, frame, length, kConfirmTimeoutMs, &flags);
        if (sent != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRxFilters: Unable to transmit packets - %s\n",
                                Text(sent));
            if (note && sent == kOftTransmitTimedOut) _DaktNoteTransmitStalled(*sent_frames, "frame", "frames");
            VekDelayMilliseconds(1);
            return sent;
        }
        // Counts confirmed sends only, so a stall on this frame is reported with the number that
        // went out before it. The promiscuous frame further down is sent without confirmation and
        // is not counted.
        ++*sent_frames;
        VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: Sent packet %d to %02x-%02x-%02x-%02x-%02x-%02x\n", n,
                            address[0], address[1], address[2], address[3], address[4], address[5]);
    }
    VekDelayMilliseconds(1);
    VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: Checking that Promiscuous mode enabled receives all "
                                   "packets\n");
    // Mode 1 goes with the unicast pass and mode 2 with the multicast pass. The frame sent next is
    // the one to address 6 that the filters should have dropped a moment ago, so its arrival now
    // shows the mode at work.
    VekSetPromiscuousMode(handle, pass == 0 ? 1 : 2);
    uint32_t flags = kOftTxFlags;
    VekTransmitData(handle, frame, length, &flags);
    // The send above does not wait for confirmation, so this pause gives the frame time to go out
    // and come back before the pending frames are counted.
    VekDelayMilliseconds(500);
    uint32_t pending = 0;
    // The verdict rests on this count alone: six filtered frames plus one promiscuous frame make
    // 7. An eighth means address 6 got through the filters, and fewer than 7 means a wanted frame
    // is missing. Contents are not compared.
    VekGetReceiveResourceCount(handle, &pending);
    VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: Debug: Sent %d packets received %d packets\n",
                        kOftExpectedPending, pending);
    VEK_STATUS result = VEK_SUCCESS;
    if (pending == kOftExpectedPending) {
        VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: All expected packets received\n");
        VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: All expected dropped packets dropped.\n");
    } else if (pending > kOftExpectedPending) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRxFilters: Error: Received unexpected packets. Negative test "
                                          "failure\n");
        if (note) {
            _DaktNoteFailureCause("%u frames were received where the port's %s filters should take %u: they take "
                                  "an address they should drop\n", pending, pass == 0 ? "unicast" : "multicast",
                                  kOftExpectedPending);
        }
        result = OftUnexpectedPacket();
    } else {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRxFilters: Error: Sent %d packets but only received %d "
                                          "packets\n",
                            kOftExpectedPending, pending);
        // Every frame went out (its transmit was confirmed) into the port's
        // own loopback: the filters or the receive path kept the rest.
        if (note) {
            _DaktNoteFailureCause("%u of the %u frames the port's %s filters should take were received: the "
                                  "filters drop them, or the receive path loses them\n", pending,
                                  kOftExpectedPending, pass == 0 ? "unicast" : "multicast");
        }
        result = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
    }
    VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: Getting packets from Rx buffers\n");
    // Takes the counted frames off the receive queue so that they are not counted again in the
    // next pass. The data and status are discarded, as the result is already settled.
    for (uint32_t i = 0; i < pending; ++i) {
        uint8_t scratch[kOftFilterFrameBytes];
        // Set again for every frame because the call takes the size by pointer. The scratch buffer
        // is exactly as long as the frames this test builds.
        uint32_t size = sizeof(scratch);
        uint32_t status = 0;
        VekReceiveData(handle, scratch, &size, &status);
    }
    return result;
}

}  // namespace

extern "C" {

// Runs the unicast and then the multicast pass on one started adapter, sharing a single frame
// buffer and a single sent counter. The second pass runs even if the first fails, and the first
// failure is the one returned.
VEK_STATUS _DaktGenericTestRxFilters(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekResetAdapter(handle);
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 0);
    // The test stops the adapter at its end: it runs it between.
    VekStartAdapter(handle);
    VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestRxFilters: Starting RX Filter Test\n");
    _DaktResetLinkForTest(node, nullptr);
    node->TestState = 2;
    if (_DaktPollForValidLink(node, stop, 0, 0) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktGenericTestRxFilters: Error, no link!\n");
        VekStopAdapter(handle);
        // Nothing was sent, so nothing passed: the missing link is the answer.
        return kNoUsableLink;
    }
    // Must come before the passes, which build their test addresses from bytes 1 to 4 of this
    // field.
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint8_t* frame = OftAllocate(kOftFilterFrameBytes);
    if (frame == nullptr) {
        VekStopAdapter(handle);
        return VEK_SUCCESS;
    }
    node->TestState = 5;
    VEK_STATUS result = VEK_SUCCESS;
    uint64_t sent = 0;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        // The last argument is true only while no pass has failed, so a failure in the second pass
        // cannot add a cause on top of the one noted for the first.
        const VEK_STATUS status = OftFilterPass(node, pass, frame, &sent, result == VEK_SUCCESS);
        if (result == VEK_SUCCESS) result = status;
    }
    OftFree(frame);
    VekStopAdapter(handle);
    return result;
}

// Switches per-pool address steering on or off. Enabling writes the derived addresses first and
// turns classification on last; disabling frees the receive resources, goes back to queue 0 in
// both directions and turns classification off. In the disable case base_address and count are not
// read.
VEK_STATUS _DaktConfigureMacFiltersForQueues(DAKT_ADAPTER_NODE* node, const uint8_t* base_address, uint32_t count,
                                             uint8_t enable) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (enable == 0) {
        VekFreeReceiveResources(handle);
        VekSetCurrentTxQueue(handle, 0);
        VekSetCurrentRxQueue(handle, 0);
        return VekSetHwMacAddressPacketClassification(handle, FALSE);
    }
    uint8_t own[6] = {};
    // Null means the adapter's own address is the base. The local array backs the pointer until
    // the function returns.
    if (base_address == nullptr) {
        VekReadAdapterMacAddress(handle, own);
        base_address = own;
    }
    // All or nothing: if the adapter has fewer entries than count, no entry is written. Writing
    // starts at 1, so entry 0 is left as it is; a count of 4 fills entries 1, 2 and 3 with
    // addresses derived from the base.
    if (VekGetNumberOfRarEntries(handle) >= count) {
        for (uint32_t n = 1; n < count; ++n) {
            uint8_t derived[6] = {};
            VekDeriveMacAddress(base_address, n, derived);
            VekSetRarEntry(handle, derived, n);
        }
    }
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 1);
    uint32_t pools = 0;
    uint32_t per_pool = 0;
    uint8_t pool_index = 0;
    VekGetNoOfQuplexPoolsSupported(handle, &pools, &per_pool, &pool_index);
    const uint32_t used = pools < count ? pools : count;
    // A nonzero pool_index means queues are numbered across pools, so a pool's first queue is pool
    // * per_pool: with 2 queues per pool, pool 3 starts at queue 6. Otherwise the pool number is
    // used directly. The loop leaves the last pool's queue selected as current.
    for (uint32_t pool = 0; pool < used; ++pool) VekSetCurrentRxQueue(handle, pool_index != 0 ? pool * per_pool : pool);
    return VekSetHwMacAddressPacketClassification(handle, TRUE);
}

// The untyped pointers must refer to uint32_t for the three counts and uint8_t for the flag,
// because they are cast without a check. Only node and address_count are tested for null. On
// enable the address count is replaced by the adapter's number of entries, and the other three are
// filled in only if the configuration succeeds; on disable none of them is written.
VEK_STATUS _DaktGenericSetupQuplexForTest(DAKT_ADAPTER_NODE* node, void* address_count, void* pool_count,
                                          void* queues_per_pool, void* pool_index_flag, uint8_t enable) {
    if (node == nullptr || address_count == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    auto* count = static_cast<uint32_t*>(address_count);
    if (enable == 0) return _DaktConfigureMacFiltersForQueues(node, nullptr, *count, 0);
    *count = VekGetNumberOfRarEntries(handle);
    const VEK_STATUS status = _DaktConfigureMacFiltersForQueues(node, nullptr, *count, 1);
    if (status == VEK_SUCCESS) {
        VekGetNoOfQuplexPoolsSupported(handle, static_cast<uint32_t*>(pool_count), static_cast<uint32_t*>(queues_per_pool),
                                       static_cast<uint8_t*>(pool_index_flag));
    }
    return status;
}

// Sends up to 256 frames round robin over the derived addresses and expects each one on the queue
// of its pool before sending the next. Any send or receive failure ends the loop and is returned
// as DAKT_PACKET_FAILED_VALIDATION.
VEK_STATUS _DaktGenericTestQuplexSupportInHw(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Running Quplex support test\n");
    if (parameters->DontResetAdapter == 0) VekResetAdapter(handle);
    uint32_t addresses = 0;
    uint32_t pools = 0;
    uint32_t per_pool = 1;
    uint8_t pool_index = 0;
    VEK_STATUS result = DaktSetupQuplexForTest(node, &addresses, &pools, &per_pool, &pool_index, 1);
    uint8_t* frame = nullptr;
    uint8_t* received = nullptr;
    if (result == VEK_SUCCESS) {
        VekStartAdapter(handle);
        _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
        _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
        VekReadAdapterMacAddress(handle, node->StationAddress);
        const uint32_t records = pools * per_pool;
        auto* table = static_cast<DAKT_THREAD_RECORD*>(
            _VekAllocateMemory(sizeof(DAKT_THREAD_RECORD) * (records != 0 ? records : 1), DAKT_SOURCE, __LINE__));
        if (table != nullptr) {
            std::memset(table, 0, sizeof(DAKT_THREAD_RECORD) * (records != 0 ? records : 1));
            // Record n gets the address derived for pool n. The second condition keeps the loop
            // inside the table if per_pool is 0.
            for (uint32_t n = 0; n < pools && n < records; ++n) {
                VekDeriveMacAddress(node->StationAddress, n, table[n].ExpectedAddress);
            }
        }
        // The node holds the table while frames are in flight, and the count is zero whenever the
        // pointer is null. Both are cleared again during teardown.
        node->ThreadTable = table;
        node->ThreadCount = table != nullptr ? records : 0;
        VekSetTransmitUnit(handle, TRUE);
        VekSetReceiveUnit(handle, TRUE);
        frame = OftAllocate(kOftBufferBytes);
        received = OftAllocate(kOftBufferBytes);
        if (table == nullptr || frame == nullptr || received == nullptr) {
            result = kNotEnoughSpace;
        } else if (addresses == 0 || pools == 0) {
            // This branch also protects the loop below, where k % addresses and a % pools would
            // otherwise divide by zero.
            result = DAKT_PACKET_FAILED_VALIDATION;  // no pool to steer to
        } else {
            for (uint32_t k = 0; k < kOftQuplexFrames; ++k) {
                if (stop != nullptr && *stop == 1) break;
                const uint32_t a = k % addresses;
                uint8_t destination[6] = {};
                VekDeriveMacAddress(node->StationAddress, a, destination);
                const uint32_t length = _DaktBuildPacket(node, parameters, destination, 0, nullptr, frame);
                uint32_t flags = kOftTxFlags;
                VEK_STATUS status = _DaktSendOnePacket(node, parameters, 0, frame, length, &flags);
                // Mirrors the queue choice made when the pools were configured, wrapping when
                // there are more addresses than pools. With 8 pools of 2 queues, address 10
                // belongs to pool 2 and is expected on queue 4, or on queue 2 when pool_index is
                // 0.
                const uint32_t queue = pool_index != 0 ? (a % pools) * per_pool : a % pools;
                if (status == VEK_SUCCESS) {
                    uint32_t received_length = kOftBufferBytes;
                    uint32_t descriptor = 0;
                    status = _DaktPollForAndReceivePacket(node, parameters, queue, received, &received_length,
                                                          &descriptor);
                }
                // A cause is noted only when the frame did not go out or did not come back. Other
                // failures, such as a frame that fails its check, skip the note but still fail the
                // test.
                if (status == kOftTransmitTimedOut || status == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                    _DaktNoteFrameNotBack(status, 1);
                }
                if (status != VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMaskFailure, "Packet was not received or bad packet on expected queue in "
                                                      "Quplex test.\n");
                    result = DAKT_PACKET_FAILED_VALIDATION;
                    break;
                }
            }
            if (result == VEK_SUCCESS) VekMaskedDebugPrint(kMaskTest, "Quplex support test passed.\n");
        }
        VekSetTransmitUnit(handle, FALSE);
        VekSetReceiveUnit(handle, FALSE);
        VekStopAdapter(handle);
        // Freed only after both units are off and the adapter is stopped, and the node's pointer
        // is cleared straight away so that nothing can follow it to freed memory.
        OftFree(node->ThreadTable);
        node->ThreadTable = nullptr;
        node->ThreadCount = 0;
        // Undoes the pool set-up. A failure here is logged but does not change the test's result.
        if (DaktSetupQuplexForTest(node, &addresses, &pools, &per_pool, &pool_index, 0) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Can't reconfigure device after Quplex test.\n");
        }
    }
    VEK_LINK_SETTINGS settings = {};
    _DaktGetDefaultLinkSettings(node, &settings);
    // The link is reset with default settings and loopback off on every path past the parameter
    // checks, including the one where pool set-up failed.
    settings.LoopbackMode = 0;
    VekResetLink(handle, &settings, nullptr);
    OftFree(frame);
    OftFree(received);
    return result;
}

VEK_STATUS _DaktGenericTestDceArbiters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                       DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    // This and the queue choice below are written into the caller's parameters and are still there
    // after the return.
    parameters->PacketFormat = 0xFF190001u;
    parameters->TxQueueNumber = kRotateQueues;
    uint32_t classes = 0;
    VEK_STATUS result = VekSetHwDcbArbiterConfiguration(handle, TRUE, &classes);
    uint8_t* frame = nullptr;
    uint8_t* received = nullptr;
    if (result == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "Running DCE Arbiter test\n");
        _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
        _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
        VekReadAdapterMacAddress(handle, node->StationAddress);
        frame = OftAllocate(kOftBufferBytes);
        received = OftAllocate(kOftBufferBytes);
        if (frame == nullptr || received == nullptr) result = kNotEnoughSpace;
    }
    // Each cycle sends one frame per traffic class. The loop condition stops the test at the first
    // cycle that ends with an error, and skips it altogether if the arbiter set-up or an
    // allocation failed.
    for (uint32_t cycle = 0; cycle < kOftDceCycles && result == VEK_SUCCESS; ++cycle) {
        if (stop != nullptr && *stop == 1) break;
        VEK_STATUS last = VEK_SUCCESS;
        for (uint32_t c = 0; c < classes; ++c) {
            _DaktClearPacketTemplate(node);
            DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node, DAKT_HEADER_VLAN);
            if (record != nullptr) {
                // The tag control word, host order, after the two addresses and the tag type.
                uint16_t control = 0;
                std::memcpy(&control, record->Header + 14, 2);
                // The priority goes into the top bits of the word and the low 13 bits are kept.
                // Class 2 gives 2 << 13 = 0x4000, class 3 gives 0x6000.
                control = static_cast<uint16_t>((control & ~kOftPriorityBits) | (c << 13));
                std::memcpy(record->Header + 14, &control, 2);
                // The first six bytes are the destination address, so the frame is addressed to
                // this adapter itself.
                std::memcpy(record->Header, node->StationAddress, 6);
            }
            const uint32_t length = _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
            // Has to precede the send, which takes its queue number from the handle's current
            // transmit queue.
            _DaktSelectTestQueue(node, parameters, 1);
            uint32_t flags = kOftTxFlags;
            const VEK_STATUS sent =
                _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
            _DaktClearPacketTemplate(node);
            // Wipes the previous frame, so that leftover bytes cannot pass for the one now
            // expected.
            std::memset(received, 0, kOftBufferBytes);
            // The expected receive queues lie one class count apart: with 4 classes, classes 0 to
            // 3 are looked for on queues 0, 4, 8 and 12.
            const uint32_t queue = c * classes;
            VekSetCurrentRxQueue(handle, queue);
            uint32_t received_length = kOftBufferBytes;
            uint32_t descriptor = 0;
            last = _DaktPollForAndReceivePacket(node, parameters, queue, received, &received_length, &descriptor);
            if (last == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "Packet was not received on expected queue in DCE arbiter test.\n");
                // Passes on the status of the send, so the note can separate a frame that never
                // went out from one that went out and did not arrive.
                _DaktNoteFrameNotBack(sent, 1);
                last = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
        }
        result = last;
    }
    if (frame != nullptr && received != nullptr) {
        VekSetTransmitUnit(handle, FALSE);
        VekSetReceiveUnit(handle, FALSE);
        VekStopAdapter(handle);
    }
    // Runs whether or not the test succeeded, so the arbiter configuration does not outlast it.
    VekSetHwDcbArbiterConfiguration(handle, FALSE, &classes);
    OftFree(frame);
    OftFree(received);
    return result;
}

}  // extern "C"
