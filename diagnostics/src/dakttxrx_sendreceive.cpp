// One frame out and one frame in, as every transmit/receive engine does it:
// sending with the test's descriptors, confirmation and pacing; waiting for
// a receive queue to fill; taking the next frame meant for this node while
// consuming other stations' frames; and preparing an adapter for a test.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_private.h"

namespace {

// Spacing of the receive polls: a 200 ms wait makes 200 * 1000 / 5 = 40000 of them, and the time
// spent in the calls comes on top.
constexpr uint32_t kResourcePollUs = 5;
constexpr uint32_t kSendReceiveWaitMs = 200;
// The one receive status that earns a second look; any other failure ends the receive at once.
constexpr VEK_STATUS kResourceUnavailable = 0xC86A2014u;
// The Q401 and Q402 at revision 0 move frames in whole 128-byte blocks.
constexpr uint32_t kBlockBytes = 128;

// The adapter structure is looked up only for the two affected MACs, and a missing one counts as
// not affected.
bool SendsWholeBlocks(VEK_ADAPTER_HANDLE handle) {
    const VEK_MAC_TYPE mac = VekGetMacType(handle);
    if (mac != VEK_MAC_HAPT_Q401 && mac != VEK_MAC_HAPT_Q402) return false;
    const VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    return adapter != nullptr && adapter->RevisionId == 0;
}
// Rounds down to whole blocks, but never below one: 60 gives 128, 200 gives 128, 300 gives 256.
uint32_t WholeBlocks(uint32_t length) { return length < kBlockBytes ? kBlockBytes : length - length % kBlockBytes; }

bool AnyByteSet(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return true;
    }
    return false;
}
// Index counts 32-bit words, so 2 reads bytes 8 to 11; memcpy because the descriptor image is a
// byte array with no promised alignment.
uint32_t SendReceiveWord(const uint8_t* image, uint32_t index) {
    uint32_t word;
    std::memcpy(&word, image + 4 * index, sizeof(word));
    return word;
}

void LogAddress(const char* format, const uint8_t* a) {
    VekMaskedDebugPrint(kMaskTest, format, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace

extern "C" {

// The length a plain send really uses, by the same rounding as _DaktSendOnePacket. A length field
// in a custom data descriptor overrides it there and is not seen here.
uint32_t _DaktSentFrameLength(VEK_ADAPTER_HANDLE handle, uint32_t length) {
    return SendsWholeBlocks(handle) ? WholeBlocks(length) : length;
}

// Returns the first nonzero count. 0 stands for a timeout, a null node or a zero timeout, which
// does not look at the queue even once.
uint32_t _DaktPollForReceiveResources(DAKT_ADAPTER_NODE* node, uint32_t queue, uint32_t timeout_ms) {
    if (node == nullptr) return 0;
    const uint32_t polls = timeout_ms * 1000u / kResourcePollUs;
    for (uint32_t poll = 0; poll < polls; ++poll) {
        uint32_t pending = 0;
        VekGetReceiveResourceCountOnQueue(node->AdapterHandle, queue, &pending);
        if (pending != 0) return pending;
        // With one thread per queue, this leaves the callback to the thread on queue 0.
        if (queue == 0) _DaktDetermineAndRunTxRxCallback(node);
        VekDelayMicroseconds(kResourcePollUs);
    }
    return 0;
}

// Waits up to 200 ms for the queue to hold something, then drains it without further waiting until
// a frame passes the address check. The length is the buffer's capacity on entry and is changed
// only on success.
VEK_STATUS _DaktPollForAndReceivePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue,
                                        uint8_t* buffer, uint32_t* length, uint32_t* descriptor_status) {
    if (node == nullptr || parameters == nullptr || buffer == nullptr || length == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    VEK_STATUS result = _DaktExpectedPacketNotReceived();
    const uint32_t capacity = *length;
    if (_DaktPollForReceiveResources(node, queue, kSendReceiveWaitMs) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "_DaktPollForAndReceivePacket on Queue %X: RxResources = 0, receive timed out\n",
                            queue);
        return _DaktExpectedPacketNotReceived();
    }
    bool rejected = false;
    bool retried = false;
    for (;;) {
        uint32_t pending = 0;
        VekGetReceiveResourceCountOnQueue(node->AdapterHandle, queue, &pending);
        // A rejected frame outranks a descriptor that was not ready: after one of each, an empty
        // queue reports failed validation. With no rejection, the result is the retry's status or
        // "not received".
        if (pending == 0) return rejected ? _DaktPacketFailedValidation() : result;
        // Clears the whole buffer each pass, so that a short frame is not followed by bytes of a
        // longer one skipped before it.
        std::memset(buffer, 0, capacity);
        uint32_t received = capacity;
        uint32_t status_word = 0;
        const VEK_STATUS status = VekReceiveDataOnQueue(node->AdapterHandle, queue, buffer, &received, &status_word);
        // Written on every attempt, failed ones included, so the caller is left with the word of
        // the last one.
        if (descriptor_status != nullptr) *descriptor_status = status_word;
        if (status == VEK_SUCCESS) {
            // A threaded test counts each thread's frames in its own record.
            DAKT_THREAD_RECORD* thread = _DaktThreadRecord(node, queue);
            if (_DaktValidatePacketAddress(node, buffer, parameters, queue) == 1) {
                if (thread != nullptr) {
                    thread->ReceivedCount += 1;
                } else {
                    node->Statistics.PacketsReceived += 1;
                }
                if (received < capacity) *length = received;
                return VEK_SUCCESS;
            }
            VekMaskedDebugPrint(kMaskTest, "Packet is not destined for me or header is corrupted.  Queue = %X\n", queue);
            LogAddress("Dest: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", buffer);
            if (thread != nullptr) LogAddress("Expected: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", thread->ExpectedAddress);
            rejected = true;
            result = _DaktPacketFailedValidation();
        } else if (status == kResourceUnavailable && !retried) {
            // A descriptor the adapter has not finished writing back: one more look.
            VekDelayMicroseconds(1);
            // Not cleared again, so there is one retry per call, not per frame; a second
            // unavailable status takes the branch below.
            retried = true;
            result = kResourceUnavailable;
        } else {
            return _DaktExpectedPacketNotReceived();
        }
    }
}

// Sends an optional context descriptor, then the frame, and only after success counts it and
// paces. The option word is copied, so whatever the transmit call writes to it does not reach the
// caller.
VEK_STATUS _DaktSendOnePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue,
                              uint8_t* frame, uint32_t length, uint32_t* descriptor_option) {
    if (node == nullptr || parameters == nullptr || frame == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t option = descriptor_option != nullptr ? *descriptor_option : 1;
    const bool whole_blocks = SendsWholeBlocks(handle);
    // A shorter frame is padded with zeros to the block: the adapter would
    // otherwise send whatever the buffer held after the frame.
    uint8_t padded[kBlockBytes] = {};
    if (whole_blocks) {
        // Must test the length before it is rounded: 60 bytes are copied into the zeroed block and
        // 128 are sent, while 200 bytes stay in place and 128 are sent.
        if (length < kBlockBytes) {
            std::memcpy(padded, frame, length);
            frame = padded;
        }
        length = WholeBlocks(length);
    }
    // A reference, so the rounded length written below stays in the test's parameters.
    DAKT_TRANSMIT_DESCRIPTOR& custom = parameters->TransmitDescriptor;
    VEK_STATUS status;
    // Only words 2 and 3 decide: a data descriptor with nothing set in bytes 8 to 15 is ignored
    // and the plain transmit is used.
    const bool custom_data = custom.UseCustomDescriptors == 1 &&
                             (SendReceiveWord(custom.CustomDataDescriptor, 2) != 0 || SendReceiveWord(custom.CustomDataDescriptor, 3) != 0);
    // Independent of the data descriptor: a context descriptor may also precede a plain transmit.
    // If it fails, no frame goes out.
    if (custom.UseCustomDescriptors == 1 && AnyByteSet(custom.CustomContextDescriptor, 16)) {
        status = VekTransmitDescriptorOnQueue(handle, queue, custom.CustomContextDescriptor);
        if (status != VEK_SUCCESS) return status;
    }
    if (custom_data) {
        uint16_t field;
        std::memcpy(&field, custom.CustomDataDescriptor + 8, sizeof(field));
        // A nonzero 16-bit value at byte 8 replaces the frame's length; zero keeps it.
        if (field != 0) {
            if (whole_blocks) {
                field = static_cast<uint16_t>(WholeBlocks(field));
                // Keeps the descriptor in step with the length passed beside it. Repeated sends do
                // not shrink it further: 200 becomes 128 and stays 128.
                std::memcpy(custom.CustomDataDescriptor + 8, &field, sizeof(field));
            }
            length = field;
        }
        status = parameters->ConfirmEveryTransmit == 1
                     ? VekTransmitDataAndDescOnQueueAndConfirm(handle, queue, frame, length, kConfirmTimeoutMs, &option,
                                                               custom.CustomDataDescriptor)
                     : VekTransmitDataAndDescriptorOnQueue(handle, queue, frame, length, &option,
                                                           custom.CustomDataDescriptor);
    } else {
        status = parameters->ConfirmEveryTransmit == 1
                     ? VekTransmitDataOnQueueAndConfirm(handle, queue, frame, length, kConfirmTimeoutMs, &option)
                     : VekTransmitDataOnQueue(handle, queue, frame, length, &option);
    }
    if (status != VEK_SUCCESS) return status;
    _DaktCountFrameSent();
    DaktUpdateTxStats(node, parameters);
    // This frame already went out on the queue passed in, so the selection can matter only to
    // later sends.
    if (node->ThreadTable != nullptr) _DaktSelectTestQueue(node, parameters, 1);
    if (parameters->TxPacketPacingDisabled != 1) {
        const uint32_t pacing = parameters->PacketPacingMicrosecondValue;
        // A pacing value of 0 means the default delay here, not none; only TxPacketPacingDisabled
        // equal to 1 removes it.
        VekDelayMicroseconds(pacing != 0 ? pacing : kDefaultPacingUs);
    }
    return VEK_SUCCESS;
}

// Returns 1 only when setting the offload mode fails. A failed reset or start is logged and
// preparation goes on, and a null node returns 0.
uint8_t _DaktPrepareAdapterForTest(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                   VEK_LINK_SETTINGS* link_settings, uint8_t enable_units) {
    if (node == nullptr) return 0;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Null parameters mean a reset, so the branches taken without one can use the pointer
    // unchecked.
    const bool reset = parameters == nullptr || parameters->DontResetAdapter == 0;
    if (parameters != nullptr &&
        (parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1)) {
        _DaktShuffleRandomPool(node, 0);
    }
    if (reset) {
        VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Resetting adapter\n");
        if (VekResetAdapter(handle) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Can't reset adapter\n");
        }
    } else if (parameters->DontResetAdapter == 1 && parameters->DontStartAdapter == 1) {
        VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Skipping adapter reset and start\n");
    } else if (parameters->DontResetAdapter == 1) {
        // The reset is skipped but the adapter is still started, unless DontStartAdapter is 1 as
        // well.
        VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Starting adapter\n");
        if (VekStartAdapter(handle) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Can't start adapter\n");
        }
    }
    if (link_settings != nullptr) {
        VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Resetting link\n");
        VekResetLink(handle, link_settings, nullptr);
    } else {
        VekMaskedDebugPrint(kMaskTest, "_DaktStartAdapterForTest: Skipping link reset\n");
    }
    uint8_t result = 0;
    if (parameters != nullptr && VekSetOffloadMode(handle, parameters->EnableOffloads) != VEK_SUCCESS) result = 1;
    VEK_LINK_STATE state = {};
    state.Size = sizeof(state);
    VekGetLinkState(handle, &state);
    // The copy is sized by the node's field, so VEK_LINK_STATE must be at least that large.
    std::memcpy(node->TestLinkState, &state, sizeof(node->TestLinkState));
    if (enable_units == 1) {
        VekSetTransmitUnit(handle, 1);
        VekSetReceiveUnit(handle, 1);
    }
    if (parameters != nullptr && parameters->DisableK1 == 1 && VekGetMacType(handle) == VEK_MAC_HAPT_HOB2) {
        VekConfigureK1(handle, 0);
    }
    return result;
}

}  // extern "C"
