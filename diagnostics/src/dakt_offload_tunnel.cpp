// The tunnel tests: checksum insertion inside VXLAN (UDP port 1023) and
// NVGRE frames, and the steering of tunnelled frames to their own receive
// queue. The VXLAN tests differ from their NVGRE twins only in the frames
// and in the UDP tunnel port they register.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "daktframe_bytes.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_offload_tunnel"

namespace {

constexpr uint32_t kOtnBufferBytes = 0x4000;
constexpr uint16_t kOtnVxlanPort = 1023;
constexpr uint8_t kOtnVxlanTunnel = 0;
constexpr uint32_t kOtnOffloadFrames = 100;
constexpr uint32_t kOtnFilteringFrames = 500;
constexpr uint32_t kOtnTunnelQueue = 1;
constexpr uint32_t kOtnTxFlags = 1;
// The offload test looks at these two bits of the receive status; together they make 0x60, which
// the first pass demands in full and the second demands absent.
constexpr uint32_t kOtnLayer4Error = 0x20;
constexpr uint32_t kOtnIpv4Error = 0x40;
constexpr uint32_t kOtnPlainTcp = 6;

VEK_STATUS OtnNotSent() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x700C, "Packet was not sent"); }
VEK_STATUS OtnHwConfiguration() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}

// What sets a VXLAN test apart from its NVGRE twin. The vxlan flag alone decides whether a UDP
// tunnel port is registered and removed.
struct OtnKind {
    bool vxlan;
    // Indexed by the inner-protocol number the tests compute, so the order is fixed. An entry
    // lands in bits 16 to 23 of PacketFormat: 16 with a low half of 0x0001 gives 0xFF100001.
    uint32_t types[3];  // inner TCP, UDP, SCTP
    const char* no_frame;
    // Printed through %s by the filtering test without a null check, so a filtering kind has to
    // supply it; the offload test does not read it.
    const char* start;  // NULL: none
    const char* exit;   // NULL: none
};

const OtnKind kOtnVxlanOffload = {true, {16, 17, 18}, "No packet received in VXLAN offload test.\n", nullptr, nullptr};
const OtnKind kOtnNvgreOffload = {false, {13, 14, 15}, "No packet received in NVGRE offload test.\n", nullptr,
                                  "Exiting NVGRE offload test with status %d.\n"};
const OtnKind kOtnVxlanFiltering = {true, {16, 17, 18}, "No packet received in VXLAN filtering test.\n",
                                    "Starting VXLAN filtering test\n", nullptr};
const OtnKind kOtnNvgreFiltering = {false, {13, 14, 15}, "No packet received in NVGRE filtering test.\n",
                                    "Starting NVGRE filtering test\n", "Exiting NVGRE filtering test with status %d.\n"};

uint8_t* OtnAllocate() { return static_cast<uint8_t*>(_VekAllocateMemory(kOtnBufferBytes, DAKT_SOURCE, __LINE__)); }
// Takes slots that are NULL, so it serves after a partly failed OtnAllocateAll, and clears the
// slots so that a second call would find nothing left to release.
void OtnFree(uint8_t* buffers[], uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (buffers[i] != nullptr) _VekFreeMemory(buffers[i], DAKT_SOURCE, __LINE__);
        buffers[i] = nullptr;
    }
}
// Goes on after a failed allocation instead of returning at once, which leaves each slot either
// valid or NULL. On false the caller still owns the buffers that did succeed and must pass the
// array to OtnFree.
bool OtnAllocateAll(uint8_t* buffers[], uint32_t count) {
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        buffers[i] = OtnAllocate();
        all = all && buffers[i] != nullptr;
    }
    return all;
}

// Families without a tunnel-port step answer "Not Implemented": success here.
bool OtnStepFailed(VEK_STATUS status) { return status != VEK_SUCCESS && status != VEK_NOT_IMPLEMENTED; }

// Registers the port in two steps, and a real error in either becomes the one status 0x7024, the
// original code being dropped. Callers preset *index to 0, so the later VekDelUdpTunnel gets a
// defined value even where the first step is not implemented.
VEK_STATUS OtnAddVxlanPort(VEK_ADAPTER_HANDLE handle, uint8_t* index) {
    if (OtnStepFailed(VekAddUdpTunnel(handle, kOtnVxlanPort, kOtnVxlanTunnel, index))) {
        VekMaskedDebugPrint(kMaskFailure, " VekAddUdpTunnel: Failed to configure UDP tunnel");
        return OtnHwConfiguration();
    }
    if (OtnStepFailed(VekConfigureVxlanUdpPort(handle, kOtnVxlanPort))) {
        VekMaskedDebugPrint(kMaskFailure, " _VekConfigureVxlanUdpPortHandle: Failed to configure UDP port for VXLAN");
        return OtnHwConfiguration();
    }
    return VEK_SUCCESS;
}

// Makes a one's-complement checksum that holds wrong by one: never the
// same value modulo 0xFFFF, never 0 (which UDP reads as no checksum).
void OtnSpoil(uint8_t* field) {
    // The carry wraps round instead of being lost: 0x1234 becomes 0x1235, and 0xFFFF becomes
    // 0x10000, which folds to 0x0001.
    dakt_frame::PutBig16(field, dakt_frame::FoldCarries(dakt_frame::Big16(field) + 1u));
}

// The pass that sends the frames unfilled counts on their inner checksums
// being wrong: the IPv4 header's left at 0 and the transport's at the
// pseudo-header sum a checksum offload starts from. For a few frame sizes
// that is the right checksum all the same (a 1330-byte UDP datagram of the
// tunnel frames whose pseudo-header sum is its checksum), and a sound
// adapter rightly reports nothing broken. Such a checksum is spoilt here, so
// every frame of the pass is one the adapter must find broken. The
// template's first record is the transport header, the second its IPv4
// header; the records after them precede it in the frame.
void OtnSpoilChecksumsThatHold(const DAKT_PACKET_TEMPLATE* packet_template, uint8_t* frame, uint32_t length) {
    const DAKT_HEADER_RECORD* records = packet_template->HeaderRecords;
    if (records[1].HeaderType != DAKT_HEADER_IPV4) return;
    uint32_t ip = 0;
    // The headers in front of the inner IPv4 header add up to its offset. Records of 14, 8, 8, 20
    // and 14 bytes, for example, put it at byte 64. A record of type 0 ends the list early.
    for (uint32_t i = 2; i < DAKT_HEADER_RECORD_COUNT && records[i].HeaderType != 0; ++i) ip += records[i].HeaderLength;
    // The first test keeps the unsigned length - ip from wrapping; 20 bytes is the shortest IPv4
    // header, so the fixed fields read below lie inside the frame.
    if (ip > length || length - ip < 20) return;
    const uint32_t header = (frame[ip] & 0x0Fu) * 4;
    const uint32_t total = dakt_frame::Big16(frame + ip + 2);
    // These lengths come from the frame itself, so they are checked before they serve as bounds
    // for the sums. Using the IP total length also keeps padding behind the datagram out of the
    // transport sum.
    if (header < 20 || total < header || total > length - ip) return;
    // Summed with its own checksum field included, a sound header gives 0xFFFF. Spoiling changes
    // bytes 10 and 11 alone, which the transport's pseudo-header does not cover, so the check
    // below is not disturbed.
    if (dakt_frame::OnesComplementSum(frame + ip, header) == 0xFFFF) OtnSpoil(frame + ip + 10);
    const uint32_t protocol = frame[ip + 9];
    // Offset of the checksum in a TCP (16) or UDP (6) header. Other protocols get 0 and are left
    // alone; SCTP, for one, carries a CRC, which this sum cannot judge.
    const uint32_t field = protocol == 6 ? 16 : protocol == 17 ? 6 : 0;
    const uint32_t segment = total - header;
    if (field == 0 || segment < field + 2) return;
    uint8_t* transport = frame + ip + header;
    // The pseudo-header is the 8 bytes of source and destination address from offset 12, the
    // protocol and the segment length. With the segment itself added, checksum included, the total
    // folds to 0xFFFF when the checksum is right.
    const uint32_t sum = dakt_frame::OnesComplementSum(frame + ip + 12, 8) + protocol + segment +
                         dakt_frame::OnesComplementSum(transport, segment);
    const bool unused = protocol == 17 && dakt_frame::Big16(transport + field) == 0;
    if (!unused && dakt_frame::FoldCarries(sum) == 0xFFFF) OtnSpoil(transport + field);
}

// The adapter started in its test loopback on queue 0 with a usable link.
VEK_STATUS OtnStart(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings, DAKT_STOP* stop,
                    bool report_start) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    if (_DaktStartAdapterForTest(node, parameters, nullptr, 1) != 0 && report_start) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to start adapter for test.\n");
    }
    const VEK_STATUS reset = _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    if (reset != VEK_SUCCESS) return reset;
    node->TestState = 2;
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to get link\n");
        return kNoUsableLink;
    }
    VekReadAdapterMacAddress(handle, node->StationAddress);
    return VEK_SUCCESS;
}

// Runs up to 100 frames in each of two passes, starting the adapter anew for each. Pass 0 sends
// wrong inner checksums with the offload mode cleared, which proves that the receiver flags them;
// pass 1 relies on that to show that the transmit side fills them in correctly. The first failure
// ends both loops and falls to the common stop and frees.
VEK_STATUS OtnOffloadTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                          DAKT_STOP* stop, const OtnKind& kind) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint8_t* buffers[4] = {};
    if (!OtnAllocateAll(buffers, 4)) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to allocate memory for received packets filters.\n");
        OtnFree(buffers, 4);
        return kNotEnoughSpace;
    }
    uint8_t* received = buffers[3];
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t pass = 0; pass < 2 && result == VEK_SUCCESS; ++pass) {
        result = OtnStart(node, parameters, link_settings, stop, false);
        if (result != VEK_SUCCESS) break;
        node->TestState = 1;
        uint8_t tunnel_index = 0;
        if (kind.vxlan) {
            result = OtnAddVxlanPort(handle, &tunnel_index);
            if (result != VEK_SUCCESS) break;
        }
        VEK_STATUS last = VEK_SUCCESS;
        for (uint32_t i = 0; i < kOtnOffloadFrames; ++i) {
            if (stop != nullptr && *stop == 1) break;
            // Multiples of 5 carry inner TCP, the remaining multiples of 3 UDP, the rest SCTP.
            // Frames 0 to 6 thus go TCP, SCTP, SCTP, UDP, SCTP, TCP, UDP, and 100 frames make 20,
            // 27 and 53.
            const uint32_t inner = i % 5 == 0 ? 0 : i % 3 == 0 ? 1 : 2;
            static const uint32_t kModes[3] = {0x5, 0x9, 0x200001};
            uint8_t* frame = buffers[inner];
            // Set before the build in both passes, so the frame is built under the same mode; pass
            // 0 takes the mode away again before the send.
            VekSetOffloadMode(handle, kModes[inner]);
            parameters->PacketFormat = 0xFF000000u | kind.types[inner] << 16 | (parameters->PacketFormat & 0xFFFFu);
            const uint32_t length = _DaktBuildOffloadTestPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
            // Pass 0: the frame goes out with its checksums as built, which
            // the adapter must see as broken; pass 1: the adapter fills them.
            if (pass == 0) {
                VekSetOffloadMode(handle, 0);
                if (length != 0) OtnSpoilChecksumsThatHold(node->PacketTemplate, frame, length);
            }
            uint32_t flags = kOtnTxFlags;
            if (_DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "Failed to send packet.\n");
                last = OtnNotSent();
                result = last;
                break;
            }
            uint32_t received_length = kOtnBufferBytes;
            uint32_t status = 0;
            last = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle), received,
                                                &received_length, &status);
            if (last == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "%s", kind.no_frame);
                result = last;
                break;
            }
            if (last != VEK_SUCCESS) continue;
            const uint32_t errors = status & (kOtnLayer4Error | kOtnIpv4Error);
            // Both bits are required: 0x20 alone, a bad transport checksum beside an IPv4 header
            // that passed, already fails the pass.
            if (pass == 0 && errors != (kOtnLayer4Error | kOtnIpv4Error)) {
                VekMaskedDebugPrint(kMaskFailure, "Rx offload failed - no checksum corruption detected.\n");
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            if (pass == 1 && errors != 0) {
                VekMaskedDebugPrint(kMaskFailure, "Tx offload failed - checksum corruption detected.\n");
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
        }
        // With no check failed, the status of the last frame handled becomes the result of the
        // pass; a stop before the first frame leaves it at success.
        if (result == VEK_SUCCESS) result = last;
        node->TestState = 0;
        VekFreeReceiveResourcesPerQueue(handle, 0);
        VekDisableRxQueue(handle, 0);
        VekSetOffloadMode(handle, 0);
        if (result == VEK_SUCCESS && kind.vxlan && OtnStepFailed(VekDelUdpTunnel(handle, tunnel_index))) {
            result = OtnHwConfiguration();
        }
    }
    VekStopAdapter(handle);
    if (kind.exit != nullptr) VekMaskedDebugPrint(kMaskTest, kind.exit, result);
    OtnFree(buffers, 4);
    node->TestState = 0;
    return result;
}

// Cycles through three tunnelled frames and a plain TCP one, polling for each in the queue where
// it belongs: 1 for tunnelled, 0 for plain. The filters are set before the frames are built and
// again once the adapter has started, and the VXLAN port is registered after that. The first frame
// missing from its queue ends the test.
VEK_STATUS OtnFilteringTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings,
                            DAKT_STOP* stop, const OtnKind& kind) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint8_t* buffers[5] = {};
    if (!OtnAllocateAll(buffers, 5)) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to allocate memory for received packets filters.\n");
        OtnFree(buffers, 5);
        return kNotEnoughSpace;
    }
    uint8_t* received = buffers[4];
    VEK_STATUS result = DaktConfigureFiltersForTunneledPackets(node, kOtnTunnelQueue, parameters);
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to configure filters.\n");
        OtnFree(buffers, 5);
        return result;
    }
    // Each frame keeps its own built length: a tunnel frame is longer than
    // the plain one, and cutting it to that length would send a frame whose
    // headers promise bytes it lacks.
    uint32_t lengths[4] = {};
    // The plain frame must stay last: the queue choice below treats indexes under 3 as tunnelled,
    // and _DaktTunnelFilteringFrameKind answers with these same indexes.
    const uint32_t types[4] = {kind.types[0], kind.types[1], kind.types[2], kOtnPlainTcp};
    for (uint32_t k = 0; k < 4; ++k) {
        parameters->PacketFormat = 0xFF000000u | types[k] << 16 | (parameters->PacketFormat & 0xFFFFu);
        lengths[k] = DaktBuildPacket(node, parameters, nullptr, 0, nullptr, buffers[k]);
    }
    uint8_t tunnel_index = 0;
    result = OtnStart(node, parameters, link_settings, stop, true);
    if (result == VEK_SUCCESS) {
        result = DaktConfigureFiltersForTunneledPackets(node, kOtnTunnelQueue, parameters);
        if (result != VEK_SUCCESS) VekMaskedDebugPrint(kMaskFailure, "Failed to configure filters.\n");
    }
    if (result == VEK_SUCCESS && kind.vxlan) result = OtnAddVxlanPort(handle, &tunnel_index);
    if (result == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "%s", kind.start);
        node->TestState = 1;
        for (uint32_t n = 0; n < kOtnFilteringFrames && result == VEK_SUCCESS; ++n) {
            if (stop != nullptr && *stop == 1) break;
            const uint32_t k = _DaktTunnelFilteringFrameKind(n);
            const uint32_t queue = k < 3 ? kOtnTunnelQueue : 0;
            // The expected queue goes into both the parameters and the adapter before the send, so
            // the poll below watches where the frame should land.
            parameters->RxQueueNumber = queue;
            VekSetCurrentRxQueue(handle, queue);
            uint32_t flags = kOtnTxFlags;
            if (_DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), buffers[k], lengths[k], &flags) !=
                VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "Failed to send packet.\n");
                result = OtnNotSent();
                break;
            }
            uint32_t received_length = kOtnBufferBytes;
            uint32_t status = 0;
            result = _DaktPollForAndReceivePacket(node, parameters, queue, received, &received_length, &status);
            if (result == VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskTest, "Packet received in queue %d\n", queue);
            } else if (result == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "%s", kind.no_frame);
                received_length = kOtnBufferBytes;
                // Looking in the default queue tells a steering error from a lost frame. Finding
                // it there still fails the test: the success is turned back into not received. If
                // it is not there either, the status of this second poll stands.
                result = _DaktPollForAndReceivePacket(node, parameters, 0, received, &received_length, &status);
                if (result == VEK_SUCCESS) {
                    VekMaskedDebugPrint(kMaskFailure, "Received in default queue instead.\n");
                    result = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
                }
            }
        }
    }
    DaktCleeanUpFiltersForTunneledPackets(node, kOtnTunnelQueue, parameters);
    bool tunnel_failed = false;
    if (kind.vxlan && OtnStepFailed(VekDelUdpTunnel(handle, tunnel_index))) {
        result = OtnHwConfiguration();
        tunnel_failed = true;
    }
    if (!tunnel_failed) {
        for (uint32_t queue = 0; queue <= kOtnTunnelQueue; ++queue) {
            VekFreeReceiveResourcesPerQueue(handle, queue);
            VekDisableRxQueue(handle, queue);
        }
        VekSetOffloadMode(handle, 0);
        VekStopAdapter(handle);
    }
    if (kind.exit != nullptr) VekMaskedDebugPrint(kMaskTest, kind.exit, result);
    OtnFree(buffers, 5);
    node->TestState = 0;
    return result;
}

}  // namespace

extern "C" {

// The tests are ordered, so a number divisible by more than one divisor takes the first that fits:
// 35 gives 0, 15 gives 1, 9 gives 2 and 1 gives 3. Over the 500 frames of the filtering test the
// kinds 0 to 3 occur 72, 85, 114 and 229 times.
uint32_t _DaktTunnelFilteringFrameKind(uint32_t n) {
    if (n == 0 || n % 7 == 0) return 0;
    if (n % 5 == 0) return 1;
    if (n % 3 == 0) return 2;
    return 3;
}

VEK_STATUS _DaktGenericTestVxlanOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        void* link_settings, DAKT_STOP* stop) {
    return OtnOffloadTest(node, parameters, link_settings, stop, kOtnVxlanOffload);
}

VEK_STATUS _DaktGenericTestNvgreOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                        void* link_settings, DAKT_STOP* stop) {
    return OtnOffloadTest(node, parameters, link_settings, stop, kOtnNvgreOffload);
}

VEK_STATUS _DaktGenericTestVxlanFiltering(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                          void* link_settings, DAKT_STOP* stop) {
    return OtnFilteringTest(node, parameters, link_settings, stop, kOtnVxlanFiltering);
}

VEK_STATUS _DaktGenericTestNvgreFiltering(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                          void* link_settings, DAKT_STOP* stop) {
    return OtnFilteringTest(node, parameters, link_settings, stop, kOtnNvgreFiltering);
}

}  // extern "C"
