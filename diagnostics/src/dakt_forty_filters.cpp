// The 40-gigabit family's offload, filter and virtual-function tests: the
// receive-descriptor checks the generic offload tests call for SCTP and
// IPv4 checksums, the Quplex set-up with its MAC/VLAN filters, the port
// VLAN test, the wake-up test with a magic packet, the cloud filter of the
// tunnel tests, the PF/VF mailbox test and the VF-to-VF frame test.
#include <cstring>
#include <initializer_list>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_forty.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_tosk_dakt.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Passed with __LINE__ to _VekAllocateMemory and _VekFreeMemory, so an allocation made here
// carries this file's own string.
#define DAKT_SOURCE "./src/tosk_d"

namespace {

constexpr uint32_t kFiltersDescriptorDone = 0x1;
constexpr uint32_t kFiltersEndOfPacket = 0x2;
// The mask covers bits 22 to 24. The checks test it as a group, so one set bit is enough to count
// as a checksum error.
constexpr uint32_t kFiltersChecksumErrors = 0x1C00000u;  // IP, L4 and outer-IP checksum errors
constexpr uint32_t kFiltersSctpTxCheck = 0x200000u;
constexpr uint8_t kFiltersSctpTypes = 0x0C;
// Size of each frame buffer here, and also the capacity handed to the receive calls. Several
// helpers clear this many bytes through a bare pointer, so a buffer passed to them must be
// allocated at this size.
constexpr uint32_t kFiltersFrameBytes = 16384;
constexpr uint32_t kFiltersWaitMs = 200;
constexpr uint32_t kFiltersMaskEnter = 0x10000u;
constexpr uint32_t kFiltersMaskSetup = 0x18u;
constexpr uint32_t kFiltersMaskInit = 0x200u;
constexpr uint32_t kFiltersQuplexAddresses = 10;
// With 4096 the loop of the port VLAN test makes 4095 passes, one for each VLAN ID from 1 to 4095.
constexpr uint32_t kFiltersPortVlanFrames = 4096;
// A negative case follows the positive one when the VLAN ID is a multiple of 50: 50, 100 and so on
// up to 4050, which makes 81 of them.
constexpr uint32_t kFiltersNegativeEvery = 50;
constexpr uint32_t kFiltersWakeUpMask = 0xF00FFu;
constexpr uint32_t kFiltersWakeUpSeen = 0x2;
constexpr uint32_t kFiltersVfFlags = 0xFF000000u;
constexpr uint32_t kFiltersVfFrames = 8;
// Eight bytes take in the six of the destination address and the first two of the source address.
constexpr uint32_t kFiltersCompared = 8;
constexpr VEK_STATUS kFiltersNotReceived = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
constexpr VEK_STATUS kFiltersValidation = DAKT_PACKET_FAILED_VALIDATION;

// These codes are functions rather than constants, so VekMakeCode runs with its text at the moment
// a failure is reported.
VEK_STATUS FiltersHwConfiguration() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}
VEK_STATUS FiltersUnexpectedPacket() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7022, "Received an unexpected packet");
}
VEK_STATUS FiltersNoTransmitResource() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7012, "No transmit resource available");
}
VEK_STATUS FiltersWakeUpMissed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8020,
                       "Adapter did not properly detect Wake Up packet via WUS filter.");
}
VEK_STATUS FiltersIovFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8031, "IOV test failed"); }
constexpr VEK_STATUS kFiltersOutOfMemory = 0xC86A2013u;

// The MAC/VLAN element of the add command (queue number) and of the
// remove command (flags byte), both 16 bytes.
struct FiltersMacVlanAdd {
    uint8_t mac[6];
    uint16_t vlan;
    uint16_t flags;
    uint16_t queue;
    uint8_t reserved[4];
};
// The fields add up without padding: 6 + 2 + 2 + 2 + 4 = 16, with the VLAN at byte 6, the flags at
// 8 and the queue at 10. Elements go out as an array, so a changed size would shift each element
// after the first.
static_assert(sizeof(FiltersMacVlanAdd) == 16, "16-byte add element");
struct FiltersMacVlanRemove {
    uint8_t mac[6];
    uint16_t vlan;
    uint8_t flags;
    uint8_t reserved[7];
};
// Flags take a single byte here and there is no queue. Both layouts go through
// _VekToskDaktMacVlanFilters, whose TRUE or FALSE argument has to match the element type passed.
static_assert(sizeof(FiltersMacVlanRemove) == 16, "16-byte remove element");

// The cloud filter element: inner MAC at 6, flags at 30, queue at 40.
struct FiltersCloudElement {
    uint8_t bytes[64];
};
// Adding and removing the filter both build their element here, so the two commands carry the same
// bytes. A change to the address, flags or queue therefore reaches both sides at once.
FiltersCloudElement FiltersTunnelElement() {
    FiltersCloudElement element;
    std::memset(&element, 0, sizeof(element));
    std::memset(element.bytes + 6, 0xFF, 6);
    const uint16_t flags = 0x008A;
    const uint16_t queue = 1;
    // The 16-bit fields are copied in host byte order. On a little-endian host 0x008A becomes 8A
    // at byte 30 and 00 at byte 31.
    std::memcpy(element.bytes + 30, &flags, sizeof(flags));
    std::memcpy(element.bytes + 40, &queue, sizeof(queue));
    return element;
}

// The IOV test's message and the VF-to-VF frames' payload.
constexpr uint8_t kFiltersMessage[10] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
// Used in two places that must agree: as the destination of the outgoing frames and as the address
// given to VF 2.
constexpr uint8_t kFiltersVfDestination[6] = {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF};
constexpr uint8_t kFiltersVfPayload[8] = {1, 1, 2, 3, 5, 8, 13, 21};
// Made up of a 14-byte Ethernet header, the 8 payload bytes and 42 zero bytes. The receive side
// expects exactly this length back.
constexpr uint32_t kFiltersVfFrameLength = 64;

void FiltersIovSay(const char* what) { VekMaskedDebugPrint(kMaskTest, "_DaktToskTestIovMailbox: %s", what); }
void FiltersVfSay(uint32_t mask, const char* what) {
    VekMaskedDebugPrint(mask, "_DaktToskTestVfToVfCommunication: %s", what);
}

bool FiltersSameMessage(const uint8_t* buffer, uint16_t length) {
    // The length is compared first, so a shorter or longer message fails without its bytes being
    // looked at.
    return length == sizeof(kFiltersMessage) && std::memcmp(buffer, kFiltersMessage, sizeof(kFiltersMessage)) == 0;
}

// Steps 2 and 3 of the mailbox test on an opened VF; the first failure's
// text is printed and ends them.
bool FiltersExchangeMessages(VEK_ADAPTER_HANDLE handle, VEK_VF_HANDLE* vf) {
    uint8_t message[sizeof(kFiltersMessage)];
    // Both directions send this local copy, while what arrives is compared with the constant.
    std::memcpy(message, kFiltersMessage, sizeof(message));
    uint8_t buffer[64];
    // 0xEE does not occur in the message, so bytes that the receive call left unwritten cannot
    // pass for a match.
    std::memset(buffer, 0xEE, sizeof(buffer));
    // The length goes in as the buffer's capacity and is then checked as the number of bytes
    // received.
    uint16_t length = sizeof(buffer);
    if (VekVfSendMessageToPf(vf, message, sizeof(message)) != VEK_SUCCESS) {
        FiltersIovSay("failed to send message from VF to PF");
        return false;
    }
    if (VekVfReceiveMessageFromVf(handle, buffer, &length) != VEK_SUCCESS) {
        FiltersIovSay("PF failed to receive message from VF");
        return false;
    }
    if (!FiltersSameMessage(buffer, length)) {
        FiltersIovSay("Incorrect message received from VF");
        return false;
    }
    // The buffer still holds the right message from the first direction and length is down to 10.
    // Without resetting both, a second receive that wrote nothing could pass as a correct answer.
    std::memset(buffer, 0xEE, sizeof(buffer));
    length = sizeof(buffer);
    // The 0 is the VF number that _DaktToskTestIovMailbox opened. The two must change together.
    if (VekVfSendMessageToVf(handle, 0, message, sizeof(message)) != VEK_SUCCESS) {
        FiltersIovSay("failed to send message from PF to VF");
        return false;
    }
    if (VekVfReceiveMessageFromPf(vf, buffer, &length) != VEK_SUCCESS) {
        FiltersIovSay("VF failed to receive message from PF");
        return false;
    }
    if (!FiltersSameMessage(buffer, length)) {
        FiltersIovSay("Incorrect message received from PF");
        return false;
    }
    return true;
}

VEK_STATUS FiltersVfExchange(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE* node, uint32_t tx_queue, uint32_t rx_queue,
                             uint8_t* const* sent, uint8_t* const* got);

// The VF-to-VF frames' exchange once both VFs are open: 8 frames out on VF
// 1's transmit queue, 8 back on VF 2's receive queue, each checked for its
// length and its first 8 bytes.
VEK_STATUS FiltersVfFrames(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE* node, VEK_VF_HANDLE* first,
                           VEK_VF_HANDLE* second, uint8_t* const* sent, uint8_t* const* got) {
    // The results of the two queue calls are not checked. Should neither write its value, both
    // stay 0 and the comparison below ends the test.
    uint32_t tx_queue = 0;
    uint32_t rx_queue = 0;
    VekVfGetCurrentTxQueue(first, &tx_queue);
    VekVfGetCurrentRxQueue(second, &rx_queue);
    // The test needs one VF at each end. Equal numbers would mean a single queue pair both sends
    // and receives, which says nothing about traffic between VFs.
    if (tx_queue == rx_queue) {
        FiltersVfSay(kMaskTest, "Transmit and receive queues belong to the same QP!\n");
        return FiltersIovFailed();
    }
    // The PF gives the VFs' queues their rings, and takes its own back after.
    const uint32_t pf_tx = VekGetCurrentTxQueue(handle);
    const uint32_t pf_rx = VekGetCurrentRxQueue(handle);
    VekSetCurrentTxQueue(handle, tx_queue);
    VekSetCurrentRxQueue(handle, rx_queue);
    // The exchange has several early returns, so it lives in its own function. Its result is held
    // here until the PF's own queues are current again, whichever way it ended.
    const VEK_STATUS result = FiltersVfExchange(handle, node, tx_queue, rx_queue, sent, got);
    VekSetCurrentTxQueue(handle, pf_tx);
    VekSetCurrentRxQueue(handle, pf_rx);
    return result;
}

// Sends the whole batch before it looks at the receive queue, then wants exactly that many frames
// waiting. Both queues must already have their rings, which FiltersVfFrames sees to, and the
// buffers must hold kFiltersFrameBytes each, not just the 64 bytes sent.
VEK_STATUS FiltersVfExchange(VEK_ADAPTER_HANDLE handle, DAKT_ADAPTER_NODE* node, uint32_t tx_queue, uint32_t rx_queue,
                             uint8_t* const* sent, uint8_t* const* got) {
    for (uint32_t k = 0; k < kFiltersVfFrames; ++k) {
        uint8_t* frame = sent[k];
        // Clearing the whole buffer also supplies the zero padding from byte 22, where the payload
        // ends, up to byte 63.
        std::memset(frame, 0, kFiltersFrameBytes);
        std::memcpy(frame, kFiltersVfDestination, sizeof(kFiltersVfDestination));
        std::memcpy(frame + 6, node->StationAddress, 6);
        std::memcpy(frame + 14, kFiltersVfPayload, sizeof(kFiltersVfPayload));
        // Bytes 12 and 13 are the EtherType, high byte first: 0x0800, the value for IPv4. What
        // follows is the bare test payload, not an IP header.
        frame[12] = 0x08;
        frame[13] = 0x00;
        if (VekTransmitDataOnQueue(handle, tx_queue, frame, kFiltersVfFrameLength, nullptr) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "_DaktToskTestVfToVfCommunication: Failed to send packet #%u using TQ:%u",
                                k, tx_queue);
            return FiltersIovFailed();
        }
    }
    // The answer is used as a frame count. Zero gets the not-received status, while any other
    // number than eight, such as 7 or 9, is reported as a failed IOV test.
    const uint32_t pending = _DaktPollForReceiveResources(node, rx_queue, kFiltersWaitMs);
    if (pending == 0) {
        FiltersVfSay(kMaskFailure, "No packet received \n");
        return kFiltersNotReceived;
    }
    if (pending != kFiltersVfFrames) {
        FiltersVfSay(kMaskFailure, "Incorrect number of packets received\n");
        return FiltersIovFailed();
    }
    for (uint32_t k = 0; k < pending; ++k) {
        std::memset(got[k], 0, kFiltersFrameBytes);
        // The length is reset for each frame because the receive call replaces the capacity with
        // the frame's own length.
        uint32_t length = kFiltersFrameBytes;
        uint32_t status = 0;
        if (VekReceiveDataOnQueue(handle, rx_queue, got[k], &length, &status) != VEK_SUCCESS ||
            length != kFiltersVfFrameLength) {
            FiltersVfSay(kMaskFailure, "Incorrect received packet length\n");
            return FiltersIovFailed();
        }
        // The eight sent frames hold identical bytes, so comparing got[k] with sent[k] does not
        // depend on the order of arrival.
        if (std::memcmp(got[k], sent[k], kFiltersCompared) != 0) {
            FiltersVfSay(kMaskFailure, "Incorrect packet data received\n");
            return FiltersIovFailed();
        }
    }
    return VEK_SUCCESS;
}

// One frame of the port VLAN test out and, unless it is to be dropped, back.
VEK_STATUS FiltersSendAndReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* frame,
                                 uint32_t frame_length, uint8_t* received, uint32_t* received_length) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS status = _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, frame_length, nullptr);
    if (status != VEK_SUCCESS) return status;
    // Clearing the buffer keeps the previous frame's VLAN tag from being read as this one's. The
    // caller's buffer must be kFiltersFrameBytes long.
    std::memset(received, 0, kFiltersFrameBytes);
    *received_length = kFiltersFrameBytes;
    uint32_t descriptor = 0;
    return _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle), received, received_length,
                                        &descriptor);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- receive checks

VEK_STATUS _DaktToskCheckSctpInRxDesc(DAKT_ADAPTER_NODE* node, uint32_t, DAKT_VALUE, uint32_t qword1_low,
                                      DAKT_VALUE qword1_high, uint32_t expected_checksum, uint8_t* frame,
                                      uint8_t test_pass) {
    // One status serves for null arguments and an unrecognized packet, and is also handed to the
    // verdict helpers as the value for their own failures.
    const VEK_STATUS failed = kFiltersValidation;
    if (node == nullptr || frame == nullptr) return failed;
    // The packet type is qword 1's bits 30-37.
    const auto ptype = static_cast<uint8_t>((qword1_low >> 30) | (static_cast<uint32_t>(qword1_high) << 2));
    uint8_t entry[4] = {};
    // The low word gives type bits 0 and 1, the high word bits 2 to 7. With a low word of
    // 0xC0000003 and a high word of 5 the type is 3 | 20 = 23. The cast to 8 bits drops whatever
    // lies above bit 37.
    _VekToskDaktPacketTypeEntry(ptype, entry);
    const uint32_t done = kFiltersDescriptorDone | kFiltersEndOfPacket;
    // The third byte of the type entry must have one of the two SCTP bits, and the descriptor must
    // show both done and end of packet. A low word ending in 1, done but not the end, is refused.
    if ((entry[2] & kFiltersSctpTypes) == 0 || (qword1_low & done) != done) {
        VekMaskedDebugPrint(kMaskFailure, "SCTP packet is not recognized.\n");
        return failed;
    }
    const bool checksum_error = (qword1_low & kFiltersChecksumErrors) != 0;
    if ((VekGetOffloadMode(node->AdapterHandle) & kFiltersSctpTxCheck) != 0) {
        // Offset 42 is the SCTP checksum field: 14 bytes of Ethernet header, 20 of IPv4 and 8 into
        // the SCTP header. It holds for frames without a VLAN tag or IP options.
        return _DaktSctpTransmitCrcVerdict(frame + 42, expected_checksum, checksum_error, failed);
    }
    // On this path the transmitted checksum is not looked at. The verdict rests on the error bits
    // and on test_pass.
    return _DaktSctpCrcErrorBitVerdict(test_pass, checksum_error, failed);
}

VEK_STATUS _DaktToskReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_VALUE,
                                                uint8_t* checksum_good) {
    if (node == nullptr || parameters == nullptr || checksum_good == nullptr) return 1;
    // Starting from not received covers two exits at once: a poll that finds nothing and a receive
    // call that fails.
    VEK_STATUS result = kFiltersNotReceived;
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(kFiltersFrameBytes, DAKT_SOURCE, __LINE__));
    if (buffer == nullptr) return kFiltersOutOfMemory;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t queue = VekGetCurrentRxQueue(handle);
    if (_DaktPollForReceiveResources(node, queue, kFiltersWaitMs) != 0) {
        uint32_t length = kFiltersFrameBytes;
        uint32_t status = 0;
        uint32_t descriptor[4] = {};
        if (VekReceiveDataAndDescriptorOnQueue(handle, queue, buffer, &length, &status, descriptor) == VEK_SUCCESS) {
            // The descriptor is read as four 32-bit words, so word 2 is the low half of qword 1,
            // where the status and error bits are.
            const uint32_t low = descriptor[2];
            // A frame that fails the address check is treated as if the expected one had not come.
            // The caller's checksum_good is left as it was.
            if (_DaktValidatePacketAddress(node, buffer, parameters, 0) != 1) {
                result = kFiltersNotReceived;
            } else if ((low & (kFiltersDescriptorDone | kFiltersEndOfPacket)) == 0) {
                VekMaskedDebugPrint(kMaskFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                result = kFiltersValidation;
            } else {
                *checksum_good = (low & kFiltersChecksumErrors) == 0 ? 1 : 0;
                // Success means that the descriptor could be judged, not that the checksum was
                // good. A low word of 0x400003 gives success with checksum_good 0, and 0x3 gives
                // success with 1.
                result = VEK_SUCCESS;
            }
        }
    }
    _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
    return result;
}

// ---------------------------------------------------------------- Quplex set-up

VEK_STATUS _DaktToskSetupQuplexForTest(DAKT_ADAPTER_NODE* node, void* address_count, void* pool_count,
                                       void* queues_per_pool, void* queue_index_flag, uint8_t enable) {
    VekMaskedDebugPrint(kFiltersMaskEnter, "Entering: %s\n", "_DaktToskSetupQuplexForTest");
    // Only the node and the address count are required. The other three outputs are skipped when
    // null, and the removing call does not use them.
    if (node == nullptr || address_count == nullptr) return 1;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    auto* count = static_cast<uint32_t*>(address_count);
    uint8_t station[6] = {};
    // Both directions need the station address, since the filter addresses are derived from it.
    // Removal matches what was added only while this address stays the same.
    if (VekReadAdapterMacAddress(handle, station) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFiltersMaskSetup, "Unable to get MAC address\n");
        return FiltersHwConfiguration();
    }
    // Exactly 1 adds the filters; any other value takes the removal path.
    if (enable == 1) {
        *count = kFiltersQuplexAddresses;
        if (pool_count != nullptr) *static_cast<uint32_t*>(pool_count) = kFiltersQuplexAddresses;
        if (queues_per_pool != nullptr) *static_cast<uint32_t*>(queues_per_pool) = 1;
        // This output is written as a single byte, unlike the two 32-bit counts before it, so the
        // caller's variable must fit that.
        if (queue_index_flag != nullptr) *static_cast<uint8_t*>(queue_index_flag) = 1;
        FiltersMacVlanAdd elements[kFiltersQuplexAddresses];
        std::memset(elements, 0, sizeof(elements));
        for (uint32_t i = 0; i < kFiltersQuplexAddresses; ++i) {
            // Address i is derived from the station address and i, and is steered to queue i. With
            // one queue per pool, the address, pool and queue numbers run together from 0 to 9.
            VekDeriveMacAddress(station, i, elements[i].mac);
            elements[i].vlan = 1;
            elements[i].flags = 9;
            elements[i].queue = static_cast<uint16_t>(i);
        }
        if (_VekToskDaktMacVlanFilters(handle, TRUE, elements, kFiltersQuplexAddresses) != 0) {
            VekMaskedDebugPrint(kFiltersMaskSetup, "Unable to create MAC/VLAN filters\n");
            return FiltersHwConfiguration();
        }
        // The loop selects the queues in turn and leaves queue 9 current when it succeeds. The
        // removal path is what sets the current queue back to 0.
        for (uint32_t queue = 0; queue < kFiltersQuplexAddresses; ++queue) {
            if (VekSetCurrentRxQueue(handle, queue) != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFiltersMaskSetup, "Unable to enable RX queue for Quplex\n");
                return FiltersHwConfiguration();
            }
        }
        return VEK_SUCCESS;
    }
    // The remove elements live in an array of ten: a larger count removes
    // the ten the set-up adds rather than writing past the array.
    const uint32_t remove = *count < kFiltersQuplexAddresses ? *count : kFiltersQuplexAddresses;
    FiltersMacVlanRemove elements[kFiltersQuplexAddresses];
    std::memset(elements, 0, sizeof(elements));
    // The addresses and VLAN must repeat those of the set-up for the same index. A count of 12 is
    // cut to 10, and a count of 0 sends the command with no elements.
    for (uint32_t i = 0; i < remove; ++i) {
        VekDeriveMacAddress(station, i, elements[i].mac);
        elements[i].vlan = 1;
        elements[i].flags = 1;
    }
    // The outcome is kept rather than returned at once, so that the receive resources and queue
    // numbers are put back first.
    const bool removed = _VekToskDaktMacVlanFilters(handle, FALSE, elements, static_cast<uint16_t>(remove)) == 0;
    // The queues go back to 0 whatever became of the filters.
    VekFreeReceiveResources(handle);
    VekSetCurrentTxQueue(handle, 0);
    VekSetCurrentRxQueue(handle, 0);
    if (!removed) {
        VekMaskedDebugPrint(kFiltersMaskSetup, "Unable to remove MAC/VLAN filters\n");
        return FiltersHwConfiguration();
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- port VLAN

VEK_STATUS _DaktToskTestPortVlan(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t,
                                 DAKT_STOP* stop) {
    VekMaskedDebugPrint(kFiltersMaskEnter, "Entering: %s\n", "_DaktToskTestPortVlan");
    if (node == nullptr || parameters == nullptr) return 1;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    parameters->VlanFilteringEnabled = 1;
    // Stripping has to stay off because the test reads the VLAN tag out of the received frame
    // itself.
    parameters->VlanStrippingEnabled = 0;
    parameters->PacketFormat = 0xFF030001u;
    parameters->PacketsToSend = kFiltersPortVlanFrames;

    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    // Promiscuous mode must be off here: the negative case relies on the adapter dropping frames
    // of another VLAN.
    VekSetPromiscuousMode(handle, 0);
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 0);
    VekMaskedDebugPrint(kMaskTest, "Running VLAN test with disabled VIDs\n");
    _VekToskSetLoopbackMode(handle, 6);
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);

    auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kFiltersFrameBytes, DAKT_SOURCE, __LINE__));
    auto* received = static_cast<uint8_t*>(_VekAllocateMemory(kFiltersFrameBytes, DAKT_SOURCE, __LINE__));
    VEK_STATUS result = VEK_SUCCESS;
    if (frame == nullptr || received == nullptr) {
        // The adapter is already started at this point, so a failed allocation goes on to the
        // common shutdown below instead of returning.
        result = FiltersNoTransmitResource();
    } else {
        node->TestState = kRunningTestState;
        uint32_t frame_length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        // With 4096 frames i runs from 0 to 4094 and the VLAN ID from 1 to 4095. The modulo and
        // the zero check keep the ID in that range for a larger count too: i = 4095 would give 0
        // and so become 1.
        for (uint32_t i = 0; i + 1 < parameters->PacketsToSend; ++i) {
            uint16_t vlan = static_cast<uint16_t>((i + 1) % 4096);
            if (vlan == 0) vlan = 1;
            const char* failure = nullptr;
            uint32_t received_length = 0;
            VEK_STATUS step = _VekToskSetupVlanFilteringEx(handle, TRUE, TRUE, vlan);
            if (step != VEK_SUCCESS) {
                failure = "Error, can't configure VLAN filtering.\n";
            } else if ((step = FiltersSendAndReceive(node, parameters, frame, frame_length, received,
                                                     &received_length)) != VEK_SUCCESS) {
                failure = "Error in VLAN Filtering.  Packet not received.\n";
            } else {
                // The header must be converted before the tag is copied out as a 16-bit host
                // value. The tag sits at byte 14, after two 6-byte addresses and the 2-byte tag
                // type.
                _DaktVlanHeaderToHostOrder(received);
                uint16_t tag = 0;
                std::memcpy(&tag, received + 14, sizeof(tag));
                // The low 12 bits are the VLAN ID and the upper four carry priority bits. A tag of
                // 0x6032 gives 0x032, which matches VLAN 50.
                if ((tag & 0xFFF) != vlan) {
                    failure = "Error in VLAN Filtering. VLAN tag is incorrect.\n";
                    step = _DaktPacketFailedVlanValidation();
                }
            }
            if (failure == nullptr && vlan % kFiltersNegativeEvery == 0) {
                // The next ID serves as the wrong one: after VLAN 50 passes, the frame goes out
                // again tagged 51 while the filter still admits 50. Wrapping past 4095 would give
                // 1, because 0 is not used as an ID.
                uint16_t other = static_cast<uint16_t>((vlan + 1) & 0xFFF);
                if (other == 0) other = 1;
                if (_VekToskChangeVlanTag(handle, other) != VEK_SUCCESS) {
                    failure = "Error, can't change VLAN tag for negative test case.\n";
                    step = FiltersHwConfiguration();
                } else if (FiltersSendAndReceive(node, parameters, frame, frame_length, received, &received_length) !=
                           kFiltersNotReceived) {
                    // Not received is the passing answer for this second send. Whatever else comes
                    // back lands here.
                    failure = "Error in VLAN Filtering. Received packet that shouldn't be received.\n";
                    step = FiltersUnexpectedPacket();
                }
            }
            // The ID is released before the next pass, so a later frame cannot get through on an
            // earlier filter. The assignment to step runs only if nothing has failed yet, which
            // keeps the first cause.
            if (failure == nullptr && (step = _VekToskSetupVlanFilteringEx(handle, FALSE, TRUE, vlan)) != VEK_SUCCESS) {
                failure = "Error, can't release VLAN configuration.\n";
            }
            if (failure != nullptr) {
                VekMaskedDebugPrint(kMaskFailure, "%s", failure);
                // A failure can leave the ID configured, so it is released here too. The answer is
                // ignored, and step still holds the original failure to return.
                _VekToskSetupVlanFilteringEx(handle, FALSE, TRUE, vlan);
                result = step;
                break;
            }
            // The frame is built afresh at the end of a pass, so the next VLAN ID starts with a
            // new frame and its own length.
            frame_length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        }
    }
    // Every path that started the adapter comes through here. Both units are switched off before
    // loopback is taken away and the adapter stopped.
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    _VekToskSetLoopbackMode(handle, 0);
    VekSetPromiscuousMode(handle, 7);
    VekStopAdapter(handle);
    _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
    _VekFreeMemory(received, DAKT_SOURCE, __LINE__);
    node->TestState = 0;
    return result;
}

// ---------------------------------------------------------------- wake-up

VEK_STATUS _DaktToskTestWakeUpFilters(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t,
                                      DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTest, "Running Tosk Wake Up Filters Test\n");
    if (node == nullptr || parameters == nullptr) return 1;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_LINK_SETTINGS settings;
    _DaktToskGetDefaultLinkSettings(node, &settings);
    // One settings block is used three times: to start the adapter, to reset the link before the
    // test and to reset it again at the end.
    settings.LoopbackMode = node->DefaultLoopbackMode;

    _DaktStartAdapterForTest(node, parameters, &settings, 1);
    _DaktResetLinkForTest(node, &settings);
    auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kFiltersFrameBytes, DAKT_SOURCE, __LINE__));
    auto* received = static_cast<uint8_t*>(_VekAllocateMemory(kFiltersFrameBytes, DAKT_SOURCE, __LINE__));
    VEK_STATUS result = VEK_SUCCESS;
    if (frame == nullptr || received == nullptr) {
        result = kFiltersOutOfMemory;
    } else if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        // Only an answer of exactly 1 from the poll counts as a link. The frame is then not built,
        // but the common clean-up still runs.
        result = kNoUsableLink;
    } else {
        VekDelayMilliseconds(400);
        // Payload pattern 14: six 0xFF bytes, then the station address again
        // and again, in a TCP/IPv4 frame.
        parameters->PacketFormat = 0xFF37000Eu;
        // Header records are appended one by one, so those left by an earlier test have to go
        // first. The order in the list below is the order in which they are added.
        _DaktClearPacketTemplate(node);
        for (uint32_t type : {36u, 31u, 27u, 3u}) _DaktAddHeaderRecord(node, type);
        const uint32_t frame_length = _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame);
        VekSetWakeUpFilters(handle, kFiltersWakeUpMask);
        // Clearing the status after the filters are set and before the frame is sent keeps earlier
        // wake-up events from counting as a detection.
        VekClearWakeUpStatus(handle);
        VekDelayMilliseconds(100);
        result = _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, frame_length, nullptr);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "DaktTestWakeUpFilters: Error, packet did not transmit.\n");
        } else {
            uint32_t length = kFiltersFrameBytes;
            uint32_t descriptor = 0;
            result = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle), received, &length,
                                                  &descriptor);
            if (result == kFiltersNotReceived) {
                VekMaskedDebugPrint(kMaskFailure, "DaktTestWakeUpFilters: Packet was not received.\n");
            } else if (result == kFiltersValidation) {
                VekMaskedDebugPrint(kMaskFailure, "DaktTestWakeUpFilters: Packet validation error.\n");
            } else if (result == VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskTest, "DaktTestWakeUpFilters: Test successfully received packet.\n");
                // Starting from 0 means that a status read which delivers nothing is judged as a
                // missed wake-up.
                uint32_t wake = 0;
                VekGetWakeUpStatus(handle, &wake);
                // Receiving the frame is not enough: bit 1 must be set as well. A status of 0x2 or
                // 0x3 passes, while 0x1 or 0x4 fails even though the filter mask enables further
                // bits.
                if ((wake & kFiltersWakeUpSeen) != 0) {
                    VekMaskedDebugPrint(kMaskTest, "DaktTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n");
                } else {
                    VekMaskedDebugPrint(kMaskFailure,
                                        "DaktTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n");
                    result = FiltersWakeUpMissed();
                }
            }
        }
    }
    VekResetLink(handle, &settings, nullptr);
    _VekFreeMemory(frame, DAKT_SOURCE, __LINE__);
    _VekFreeMemory(received, DAKT_SOURCE, __LINE__);
    VekStopAdapter(handle);
    return result;
}

// ---------------------------------------------------------------- tunnel filters

VEK_STATUS _DaktToskConfigureFiltersForTunneledPackets(DAKT_ADAPTER_NODE* node, uint32_t, void*) {
    if (node == nullptr) return 1;
    FiltersCloudElement element = FiltersTunnelElement();
    if (_VekToskDaktCloudFilters(node->AdapterHandle, TRUE, &element, 1) != 0) {
        VekMaskedDebugPrint(kFiltersMaskInit,
                            "_DaktToskConfigureFiltersForTunneledPackets: Cloud filter enablement failed\n");
        return FiltersHwConfiguration();
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktToskCleeanUpFiltersForTunneledPackets(DAKT_ADAPTER_NODE* node, uint32_t, void*) {
    if (node == nullptr) return 1;
    // The same helper builds the element that was added, so the removal names the same filter. It
    // is built again before the second command, which then does not depend on what the first did
    // to it.
    FiltersCloudElement element = FiltersTunnelElement();
    const bool removed = _VekToskDaktCloudFilters(node->AdapterHandle, FALSE, &element, 1) == 0;
    // Sent once more whatever the first answered; its answer is not looked at.
    element = FiltersTunnelElement();
    (void)_VekToskDaktCloudFilters(node->AdapterHandle, FALSE, &element, 1);
    // The result comes from the first removal alone, so a second command that finds nothing left
    // to remove cannot turn success into failure.
    return removed ? VEK_SUCCESS : FiltersHwConfiguration();
}

// ---------------------------------------------------------------- virtual functions

VEK_STATUS _DaktToskTestIovMailbox(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return 1;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_VF_HANDLE* vf = nullptr;
    // A successful answer with a null handle is treated as a failure too, since the steps after it
    // use the handle.
    if (VekVfInitializeAdapter(handle, 0, &vf, kFiltersVfFlags) != VEK_SUCCESS || vf == nullptr) {
        FiltersIovSay("failed to initialize virtual adapter");
        return FiltersIovFailed();
    }
    const bool exchanged = FiltersExchangeMessages(handle, vf);
    // The VF is given back on every exit, a failed exchange's too.
    const bool released = VekVfReleaseAdapter(vf) == VEK_SUCCESS;
    // A failed exchange takes precedence and has already printed its own text, so a release
    // failure on top of it is not reported.
    if (!exchanged) return FiltersIovFailed();
    if (!released) {
        FiltersIovSay("failed to release virtual adapter");
        return FiltersIovFailed();
    }
    return VEK_SUCCESS;
}

VEK_STATUS _DaktToskTestIov(DAKT_ADAPTER_NODE* node, DAKT_STOP*) { return _DaktToskTestIovMailbox(node); }

VEK_STATUS _DaktToskTestVfToVfCommunication(DAKT_ADAPTER_NODE* node, void*) {
    if (node == nullptr) return 1;
    // The module check comes before the adapter is started, so an unsuitable adapter is turned
    // away with nothing to undo.
    if (!_DaktNodeOpenForModule(node, kFortyModule)) return _DaktNotSupportedOnAdapter();
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The frames go out on queues the PF gives their rings, which a stopped
    // adapter has none of: the test runs on a started adapter and stops it
    // again at its end, as the other frame tests do.
    if (VekStartAdapter(handle) != VEK_SUCCESS) {
        FiltersVfSay(kMaskTest, "failed to start the adapter\n");
        return FiltersIovFailed();
    }
    VEK_LINK_SETTINGS saved;
    std::memset(&saved, 0, sizeof(saved));
    saved.Size = sizeof(saved);
    // The link settings must be read before loopback is switched on in the next step, because this
    // copy is what the link is reset to at the end.
    _VekToskGetLinkSettings(handle, &saved);
    _VekToskSetLoopbackMode(handle, 1);
    // The address is refreshed here because FiltersVfExchange puts it into the frames as their
    // source.
    VekReadAdapterMacAddress(handle, node->StationAddress);

    // One array holds both sets: entries 0 to 7 are the frames sent and 8 to 15 the frames
    // received.
    uint8_t* buffers[2 * kFiltersVfFrames] = {};
    bool allocated = true;
    for (uint8_t*& buffer : buffers) {
        buffer = static_cast<uint8_t*>(_VekAllocateMemory(kFiltersFrameBytes, DAKT_SOURCE, __LINE__));
        // The loop carries on after a failed allocation, so allocated ends up false if even one of
        // the 16 buffers is missing.
        allocated = allocated && buffer != nullptr;
    }
    // A null handle stands for a VF that is not open. The release loop relies on that, which is
    // why a failed initialization sets its handle back to null.
    VEK_VF_HANDLE* first = nullptr;
    VEK_VF_HANDLE* second = nullptr;
    VEK_STATUS result = VEK_SUCCESS;
    if (!allocated) {
        result = kFiltersOutOfMemory;
    } else if (VekVfInitializeAdapter(handle, 1, &first, kFiltersVfFlags) != VEK_SUCCESS || first == nullptr) {
        FiltersVfSay(kMaskTest, "failed to initialize virtual adapter #1");
        first = nullptr;
        result = FiltersIovFailed();
    } else if (VekVfInitializeAdapter(handle, 2, &second, kFiltersVfFlags) != VEK_SUCCESS || second == nullptr) {
        FiltersVfSay(kMaskTest, "failed to initialize virtual adapter #2");
        second = nullptr;
        result = FiltersIovFailed();
    } else if (_VekToskVfSetMacAddress(second, kFiltersVfDestination) != VEK_SUCCESS) {
        // VF 2 answers to the frames' destination, so that the switch
        // carries them from VF 1 to it.
        FiltersVfSay(kMaskTest, "failed to give virtual adapter #2 its address");
        result = FiltersIovFailed();
    } else {
        result = FiltersVfFrames(handle, node, first, second, buffers, buffers + kFiltersVfFrames);
    }
    // Both VFs are released whatever the result was. A release failure changes the result only if
    // it was still success, so an earlier cause is kept.
    for (VEK_VF_HANDLE* vf : {first, second}) {
        if (vf != nullptr && VekVfReleaseAdapter(vf) != VEK_SUCCESS) {
            FiltersVfSay(kMaskTest, "failed to release virtual adapter");
            if (result == VEK_SUCCESS) result = FiltersIovFailed();
        }
    }
    for (uint8_t* buffer : buffers) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
    // The link goes back to what it was before the test.
    saved.Size = sizeof(saved);
    VekResetLink(handle, &saved, nullptr);
    // The adapter is stopped last, after the VFs are released and the link is reset, since both of
    // those steps still use its handle.
    VekStopAdapter(handle);
    return result;
}

}  // extern "C"
