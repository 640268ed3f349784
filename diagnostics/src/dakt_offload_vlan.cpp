// The VLAN, wake-up filter and receive-coalescing tests. VLAN: tagged
// frames of the ids the filter takes loop back (stripped of their tags),
// frames of every id it refuses stay away. Wake-up: the wake-up status must
// name no filter that the frame sent does not fit. Coalescing: the segments
// of three TCP flows sent interleaved must come back as one frame per flow,
// marked coalesced in their descriptors.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_offload_vlan"

namespace {

constexpr uint32_t kOvlBufferBytes = 0x4000;
constexpr uint32_t kOvlVlanIds = 4096;
constexpr uint32_t kOvlVlanFormat = 0xFF190001u;
constexpr uint32_t kOvlClientFormat = 0xFF030001u;
constexpr uint32_t kOvlClientFrames = 10;
constexpr uint32_t kOvlInsertTag = 0x4;
constexpr uint32_t kOvlWakeUpMask = 0xF00FF;
constexpr uint32_t kOvlMagic = 0x2;
constexpr uint32_t kOvlExact = 0x4;
constexpr uint32_t kOvlMulticast = 0x8;
constexpr uint32_t kOvlBroadcast = 0x10;
constexpr uint32_t kOvlRscFlows = 3;
constexpr uint32_t kOvlRscFrameBytes = 1800;
constexpr uint32_t kOvlRscOffered = 0x2FF0;
// Byte offset where comparing a received frame with its flow starts. Byte 29, the address byte
// that tells the flows apart, lies before it, so a match rests on the later bytes alone.
constexpr uint32_t kOvlRscCompareFrom = 55;
// Bits 17 to 20 of the first descriptor word; all zero means the frame was not coalesced.
// 0x00060000 passes the test, 0x00010000 does not.
constexpr uint32_t kOvlRscCountMask = 0x1E0000;
constexpr uint32_t kOvlRscWaitMs = 1000;

VEK_STATUS OvlNoTransmitResource() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7012, "No transmit resource available");
}
VEK_STATUS OvlWakeUpMissed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8020,
                       "Adapter did not properly detect Wake Up packet via WUS filter.");
}
VEK_STATUS OvlNoRscFrames() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7023, "Expected RSC packets but none received");
}

// Gives zeroed memory, or NULL when the allocation fails. OvlFree accepts NULL, so the cleanup
// paths need no record of how far the setup got.
uint8_t* OvlAllocate(uint32_t bytes) {
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(bytes, DAKT_SOURCE, __LINE__));
    if (buffer != nullptr) std::memset(buffer, 0, bytes);
    return buffer;
}
void OvlFree(void* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// Leaves the test loopback: the default link settings without loopback.
void OvlDefaultLink(DAKT_ADAPTER_NODE* node) {
    VEK_LINK_SETTINGS settings = {};
    _DaktGetDefaultLinkSettings(node, &settings);
    settings.LoopbackMode = 0;
    VekResetLink(node->AdapterHandle, &settings, nullptr);
}

// One wake-up pass: the frame's payload pattern, whether it goes to the
// station (else to everyone), the status bits it may set and its lines.
struct OvlWakeUpPass {
    uint32_t format;
    bool directed;
    // A mask of what is tolerated, not of what must appear: a status with none of these bits set
    // passes as well.
    uint32_t allowed;
    const char* passed;
    const char* failed;
};

// The allowed masks come to 0x1A, 0x06 and 0x18. The test loops over a fixed count of three, so a
// row added here needs that count raised too.
constexpr OvlWakeUpPass kOvlWakeUpPasses[] = {
    {0xFF37000Eu, false, kOvlMagic | kOvlMulticast | kOvlBroadcast,
     "DaktTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n",
     "DaktTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n"},
    {0xFF37000Eu, true, kOvlMagic | kOvlExact, "DaktTestWakeUpFilters: Filter check for MAG / EX passed!\n",
     "DaktTestWakeUpFilters: Error, filter check fail for MAG / EX.\n"},
    {0xFF370001u, false, kOvlMulticast | kOvlBroadcast, "DaktTestWakeUpFilters: Filter check for BC / MC passed!\n",
     "DaktTestWakeUpFilters: Error, filter check fail for BC / MC.\n"},
};

// One flow of the coalescing test: its whole frame, its segments and their
// lengths, and where its next segment starts.
struct OvlRscFlow {
    uint8_t* frame = nullptr;
    // Segments lie end to end without gaps, so a segment starts at the sum of the lengths before
    // it: lengths of 600, 600 and 300 start at bytes 0, 600 and 1200. The next field holds that
    // running sum.
    uint8_t* segments = nullptr;
    uint32_t* lengths = nullptr;
    uint32_t length = 0;
    uint32_t count = 0;
    uint32_t next = 0;
};

void OvlFreeFlow(OvlRscFlow* flow) {
    OvlFree(flow->frame);
    OvlFree(flow->segments);
    OvlFree(flow->lengths);
    *flow = OvlRscFlow{};
}

}  // namespace

extern "C" {

// Runs in two halves. The first sends 4096 frames through DaktTestLoopback and must succeed; the
// second sets the adapter up again by hand, sends one frame for each id that the filter refuses
// and expects nothing back. Once the first half has run, both ways out switch VLAN filtering off
// and take the link out of loopback.
VEK_STATUS _DaktGenericTestVlan(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                                DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering: %s\n", "_DaktGenericTestVlan");
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The flag stays set in the caller's block, so a later test given the same parameters skips
    // this reset.
    if (parameters->DontResetAdapter == 0) {
        VekResetAdapter(handle);
        parameters->DontResetAdapter = 1;
    }
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 0);
    parameters->PacketFormat = kOvlVlanFormat;
    VekSetupVlanFiltering(handle, TRUE);
    parameters->PacketsToSend = kOvlVlanIds;
    parameters->VlanFilteringEnabled = 1;
    parameters->VlanStrippingEnabled = 1;
    auto* settings = static_cast<VEK_LINK_SETTINGS*>(link_settings);
    VekMaskedDebugPrint(kMaskTest, "Running VLAN test with enabled VIDs\n");
    VEK_STATUS result = DaktTestLoopback(node, *parameters, settings, 0, nullptr, stop);
    VekMaskedDebugPrint(kMaskTest, "VLAN Loopback function testing enabled VIDs returned %08x\n", result);
    if (result != VEK_SUCCESS) {
        VekSetupVlanFiltering(handle, FALSE);
        OvlDefaultLink(node);
        return result;
    }

    VekMaskedDebugPrint(kMaskTest, "Running VLAN test with disabled VIDs\n");
    // After this reset the link, filter, station address and the two units have to be set up by
    // hand, as this half does not go through DaktTestLoopback.
    VekResetAdapter(handle);
    _DaktResetLinkForTest(node, settings);
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekSetupVlanFiltering(handle, TRUE);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    uint8_t* frame = OvlAllocate(kOvlBufferBytes);
    uint8_t* received = OvlAllocate(kOvlBufferBytes);
    // Either pointer may be the missing one. This case falls through to the common teardown rather
    // than returning, so the filter and the units do not stay on.
    if (frame == nullptr || received == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Can't allocade buffer for Tx or Rx packet.\n");
        result = OvlNoTransmitResource();
    } else {
        // One frame serves for all the ids: the tag is not in its bytes but travels in the send
        // flags, for the adapter to insert.
        const uint32_t length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        for (uint32_t id = 0; id < kOvlVlanIds; ++id) {
            if (VekIsVlanIdEnabled(handle, id) != 0) continue;
            // The id takes the upper half and the insert bit sits in the lower: id 100 gives
            // 0x00640005, and 4095, the highest, gives 0x0FFF0005.
            uint32_t flags = id << 16 | kOvlInsertTag | 1;
            _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
        }
        uint32_t received_length = kOvlBufferBytes;
        uint32_t status = 0;
        // One poll after all the sends is enough, because a single frame that slips through
        // already proves the failure. The good outcome here is the not-received status; any other,
        // success included, fails the test.
        const VEK_STATUS got = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle), received,
                                                            &received_length, &status);
        if (got != DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
            VekMaskedDebugPrint(kMaskFailure, "Error in VLAN Filtering.  Packet received with a disabled VLAD ID.\n");
            result = DAKT_PACKET_FAILED_VALIDATION;
        }
    }
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    VekStopAdapter(handle);
    VekSetupVlanFiltering(handle, FALSE);
    OvlDefaultLink(node);
    OvlFree(frame);
    OvlFree(received);
    return result;
}

// The short form of the VLAN test: ten frames through DaktTestLoopback with stripping on, and no
// check of refused ids. It turns filtering off again at the end but, unlike _DaktGenericTestVlan,
// does not restore the default link settings.
VEK_STATUS _DaktClientTestVlan(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                               DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (parameters->DontResetAdapter == 0) {
        VekResetAdapter(handle);
        parameters->DontResetAdapter = 1;
    }
    VekSetupVlanFiltering(handle, TRUE);
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 0);
    parameters->PacketFormat = kOvlClientFormat;
    parameters->PacketsToSend = kOvlClientFrames;
    parameters->VlanFilteringEnabled = 0;
    parameters->VlanStrippingEnabled = 1;
    VekMaskedDebugPrint(kMaskTest, "Running VLAN test with enabled VIDs\n");
    const VEK_STATUS result =
        DaktTestLoopback(node, *parameters, static_cast<VEK_LINK_SETTINGS*>(link_settings), 0, nullptr, stop);
    VekMaskedDebugPrint(kMaskTest, "VLAN Loopback function testing enabled VIDs returned %08x\n", result);
    VekSetupVlanFiltering(handle, FALSE);
    return result;
}

// Sends one frame per row of kOvlWakeUpPasses, receives it back, then reads which wake-up filters
// claimed it. The unnamed third argument is ignored. The first failure ends the loop and falls to
// the frees and the adapter stop.
VEK_STATUS _DaktGenericTestWakeUpFilters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t,
                                         DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTest, "Running Wake Up Filters Test\n");
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    _DaktResetLinkForTest(node, nullptr);
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    uint8_t* frame = OvlAllocate(kOvlBufferBytes);
    uint8_t* received = OvlAllocate(kOvlBufferBytes);
    VEK_STATUS result = VEK_SUCCESS;
    if (frame == nullptr || received == nullptr) result = 0xC86A2013u;
    for (uint32_t pass = 0; pass < 3 && result == VEK_SUCCESS; ++pass) {
        const OvlWakeUpPass& p = kOvlWakeUpPasses[pass];
        // The template is emptied for each pass because the records are added one at a time; they
        // run from the transport header outwards to Ethernet.
        _DaktClearPacketTemplate(node);
        for (uint32_t type : {DAKT_HEADER_TCP, DAKT_HEADER_IPV4, DAKT_HEADER_PTP, DAKT_HEADER_ETHERNET}) {
            _DaktAddHeaderRecord(node, type);
        }
        parameters->PacketFormat = p.format;
        std::memset(frame, 0, kOvlBufferBytes);
        const uint32_t length = _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
        // Overwrites the Ethernet destination, the first six bytes, in the finished frame; the
        // build was given no destination.
        if (p.directed) std::memcpy(frame, node->StationAddress, 6);
        result = VekSetWakeUpFilters(handle, kOvlWakeUpMask);
        // Cleared after the filters are set and before the send, so that the status read later
        // belongs to this pass's frame and not to an earlier one.
        if (result == VEK_SUCCESS) result = VekClearWakeUpStatus(handle);
        if (result != VEK_SUCCESS) break;
        result = _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, nullptr);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "DaktTestWakeUpFilters: Error, packet did not transmit.\n");
            break;
        }
        std::memset(received, 0, kOvlBufferBytes);
        uint32_t received_length = kOvlBufferBytes;
        uint32_t status = 0;
        result = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle), received,
                                              &received_length, &status);
        if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
            VekMaskedDebugPrint(kMaskFailure, "DaktTestWakeUpFilters: Packet was not received.\n");
        } else if (result == DAKT_PACKET_FAILED_VALIDATION) {
            VekMaskedDebugPrint(kMaskFailure, "DaktTestWakeUpFilters: Packet validation error.\n");
        }
        if (result != VEK_SUCCESS) break;
        VekMaskedDebugPrint(kMaskTest, "DaktTestWakeUpFilters: Test successfully received packet.\n");
        uint32_t wake = 0;
        result = VekGetWakeUpStatus(handle, &wake);
        if (result != VEK_SUCCESS) break;
        // Looks for bits outside the allowed mask. In the directed pass, which allows 0x06, a
        // status of 0x02 leaves 0 and passes, while 0x0A leaves 0x08 and fails.
        if ((wake & ~p.allowed) != 0) {
            VekMaskedDebugPrint(kMaskFailure, "%s", p.failed);
            result = OvlWakeUpMissed();
        } else {
            VekMaskedDebugPrint(kMaskTest, "%s", p.passed);
        }
    }
    OvlFree(frame);
    OvlFree(received);
    VekStopAdapter(handle);
    return result;
}

// Builds three TCP frames, cuts them into segments, sends the segments in turn across the flows,
// waits, then compares what the adapter delivered with the whole frames. The stages are chained
// through result: a failed one skips those that follow and falls to the common teardown, which
// must therefore cope with half-built flows.
VEK_STATUS _DaktGenericTestRscOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                      VEK_LINK_SETTINGS* link_settings, DAKT_STOP*) {
    VekMaskedDebugPrint(kMaskTest, "Starting RSC Offload Test.\n");
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->TestState = 1;
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 1);
    const uint8_t started = _DaktStartAdapterForTest(node, parameters, link_settings, 1);
    if (started != 0) return started;

    // The flows start with null pointers, so the teardown can walk the whole array even if the
    // loop below stops at the first one.
    OvlRscFlow flows[kOvlRscFlows];
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t f = 0; f < kOvlRscFlows && result == VEK_SUCCESS; ++f) {
        OvlRscFlow& flow = flows[f];
        flow.frame = OvlAllocate(kOvlRscFrameBytes);
        flow.segments = OvlAllocate(DAKT_SEGMENT_AREA_SIZE);
        flow.lengths = reinterpret_cast<uint32_t*>(OvlAllocate(DAKT_SEGMENT_MAXIMUM * sizeof(uint32_t)));
        if (flow.frame == nullptr || flow.segments == nullptr || flow.lengths == nullptr) {
            result = kNotEnoughSpace;
            break;
        }
        flow.length = _DaktBuildOffloadTestPacket(node, parameters, node->StationAddress, 0, nullptr, flow.frame);
        // The flows differ in the last byte of their IPv4 source address.
        flow.frame[29] = static_cast<uint8_t>(f + 2);
        // Cut after the address byte is changed, so the segments carry their own flow's address.
        // The source address begins 12 bytes into the IPv4 header, behind 14 bytes of Ethernet,
        // which puts its last byte at 14 + 12 + 3 = 29. The flows get 2, 3 and 4 there.
        const uint32_t cut = _DaktSegmentTcpPacket(node, flow.frame, flow.length, flow.segments, flow.lengths,
                                                   &flow.count);
        if (f + 1 == kOvlRscFlows && cut != 0) result = cut;
    }
    uint8_t* received = nullptr;
    if (result == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "RSC Offload: Sending packet segments. %d Segments created\n",
                            static_cast<int>(flows[0].count + flows[1].count + flows[2].count));
        node->TestState = 5;
        // With the segment number outside and the flow inside, neighbours on the wire belong to
        // different flows: segment 0 of flows 0, 1 and 2, then segment 1 of each. The adapter thus
        // has to keep the three apart. The first flow's count bounds the loop, and a shorter flow
        // drops out early.
        for (uint32_t j = 0; j < flows[0].count && result == VEK_SUCCESS; ++j) {
            for (uint32_t f = 0; f < kOvlRscFlows && result == VEK_SUCCESS; ++f) {
                OvlRscFlow& flow = flows[f];
                if (j >= flow.count) continue;
                result = _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), flow.segments + flow.next,
                                            flow.lengths[j], nullptr);
                flow.next += flow.lengths[j];
                if (result != VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMaskFailure, "RSC Offload: Transmit failed, exiting.\n");
                    VekMaskedDebugPrint(kMaskFailure, "RSC Offload: Unable to transmit.\n");
                }
            }
        }
    }
    if (result == VEK_SUCCESS) {
        VekStartInterruptThrottleTimer(handle, 0, 5);
        // The number of waiting frames is taken once, soon after this, so frames arriving later
        // would not be read.
        VekDelayMilliseconds(kOvlRscWaitMs);
        received = OvlAllocate(kOvlBufferBytes);
        const uint32_t queue = VekGetCurrentRxQueue(handle);
        uint32_t pending = 0;
        // pending stays 0 when the buffer is missing, so a failed allocation and an empty queue
        // share the branch below.
        if (received != nullptr) VekGetReceiveResourceCountOnQueue(handle, queue, &pending);
        if (pending == 0) {
            VekMaskedDebugPrint(kMaskFailure, "RSC Offload: No Packets Received or memory not allocated for receive "
                                              "buffer.\n");
            result = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
        } else {
            VekMaskedDebugPrint(kMaskTest, "RSC Offload: Transmit complete, receiving packets.\n");
            node->TestState = 6;
            for (uint32_t i = 0; i < pending && result != DAKT_PACKET_FAILED_VALIDATION; ++i) {
                std::memset(received, 0, kOvlBufferBytes);
                // The room offered, 0x2FF0 or 12272 bytes, stays below the 16384 of the buffer. It
                // is restored for each frame because the call gets a pointer to it.
                uint32_t length = kOvlRscOffered;
                uint32_t status = 0;
                uint32_t words[4] = {};
                const VEK_STATUS got =
                    VekReceiveDataAndDescriptorOnQueue(handle, queue, received, &length, &status, words);
                VekMaskedDebugPrint(kMaskTest, "Descriptor value: %08X'%08X\n", words[1], words[0]);
                if (got != VEK_SUCCESS) continue;
                if ((words[0] & kOvlRscCountMask) == 0) {
                    VekMaskedDebugPrint(kMaskFailure, "RSC Offload: Packet received was not an RSC packet.\n");
                    result = OvlNoRscFrames();
                    continue;
                }
                bool matched = false;
                // The order in which the flows are delivered is not assumed, so the frame is tried
                // against the sources in turn until one fits.
                for (uint32_t f = 0; f < kOvlRscFlows && !matched; ++f) {
                    matched = _DaktVerifyPacketDataFromOffset(node, received, length, flows[f].frame, flows[f].length,
                                                              kOvlRscCompareFrom) == 1;
                }
                if (matched) {
                    VekMaskedDebugPrint(kMaskTest, "RSC Offload: Received RSC packet validated against source. "
                                                   "PASS!\n");
                    result = VEK_SUCCESS;
                } else {
                    VekMaskedDebugPrint(kMaskFailure, "RSC Offload: Received RSC packet did not match source packet "
                                                      "as expected.\n");
                    result = DAKT_PACKET_FAILED_VALIDATION;
                }
            }
        }
    }
    OvlFree(received);
    for (OvlRscFlow& flow : flows) OvlFreeFlow(&flow);
    VekSetOffloadMode(handle, 0);
    // Puts the throttle timer back to 0 after the 5 set before the wait.
    VekStartInterruptThrottleTimer(handle, 0, 0);
    VekStopAdapter(handle);
    VekMaskedDebugPrint(kMaskTest, "Exiting RSC Offload test with status %d.\n", static_cast<int>(result));
    return result;
}

}  // extern "C"
