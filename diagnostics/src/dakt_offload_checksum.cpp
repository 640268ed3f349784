// The checksum and CRC offload tests: transmit checksum insertion (IPv4,
// TCP, UDP), the receive IPv4 header-checksum check, SCTP CRC-32C insertion
// and check, and FCoE CRC insertion with FCoE receive-queue steering. Each
// runs one node in its test loopback; the adapter must fill or judge the
// field, and the test compares that with what it computes itself.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"
#include "vek_private.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Both memory helpers hand this name to the library's allocate and free calls together with the
// line, so the define has to stand ahead of them.
#define DAKT_SOURCE "./src/dakt_offload_checksum"

namespace {

// 16 KiB for each frame and receive buffer. The receive calls take the same number as the room
// available, so a buffer of another size must not be mixed in with these.
constexpr uint32_t kOckBufferBytes = 0x4000;
constexpr uint32_t kOckFailureMask = 0x800000u;
// Bits of the status word a receive returns. The transmit test wants both clear, so a looped-back
// frame fails if the receiver marks its checksum as bad, even where the two checksum bytes match.
constexpr uint32_t kOckLayer4Error = 0x20;
constexpr uint32_t kOckIpv4Error = 0x40;
constexpr uint32_t kOckSctpFrames = 100;
// The FCoE test polls its queues with this wait as well, so a change here reaches further than the
// SCTP tests.
constexpr uint32_t kOckSctpWaitMs = 200;
constexpr uint32_t kOckFcoeFrames = 1000;
// Used in two ways: as the divisor that picks a frame's queue, which gives queues 0 to 6, and as
// the highest queue number in the set-up and clean-up loops, which run up to and including 7.
constexpr uint32_t kOckFcoeQueues = 7;
// Bit 23 of the word that holds F_CTL, the Fibre Channel exchange context bit: set when the
// responder of an exchange sends the frame, clear when the originator does.
constexpr uint32_t kOckFcoeExchangeContext = 0x800000u;
constexpr uint32_t kOckFcoeTrailer = 8;  // FC CRC, EOF and padding: the adapter's part
constexpr uint32_t kOckTxFlags = 1;
// The ordinary transmit flag 0x1 with 0x10 added, used for the frames whose IPv4 header checksum
// was broken on purpose.
constexpr uint32_t kOckBrokenIpv4Flags = 0x11;

// The transmit checksum test returns this when a buffer cannot be had; the other tests here return
// kNotEnoughSpace for the same condition.
VEK_STATUS OckNoTransmitResource() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7012, "No transmit resource available");
}

// The contents are not cleared here, so callers zero a buffer themselves where stale bytes would
// matter. The line recorded is the one in this helper, the same for each caller.
uint8_t* OckAllocate() { return static_cast<uint8_t*>(_VekAllocateMemory(kOckBufferBytes, DAKT_SOURCE, __LINE__)); }
// Null is accepted, which lets the tests free their buffers without checks on a shared exit path,
// even when just one of several allocations failed.
void OckFree(uint8_t* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// Units off, the test loopback left through a link reset with the default
// settings, offload mode 0, adapter stopped.
void OckLeaveLoopback(DAKT_ADAPTER_NODE* node) {
    // Both checksum tests end here, also after a failed allocation, because the link is already in
    // loopback by then. The units go off before the link is reset, and LoopbackMode is set to 0
    // after the defaults are fetched so that it holds whatever they contain.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    VEK_LINK_SETTINGS settings = {};
    _DaktGetDefaultLinkSettings(node, &settings);
    settings.LoopbackMode = 0;
    VekResetLink(handle, &settings, nullptr);
    VekSetOffloadMode(handle, 0);
    VekStopAdapter(handle);
}

// The switch-tag variant of one pass of the transmit checksum test: the
// offload bit of the tag (0: none) and the packet format.
struct OckVariant {
    uint32_t tag;
    uint32_t format;
};

// The column is the tag kind, the row the pass, which must be below 3. CTSL2 wins whenever its bit
// is set. Pass 0 takes CTSL3 only when it is the sole offload, passes 1 and 2 whenever its bit is
// present; SIA must stand alone in each pass. With CTSL3 and SIA together, pass 0 gives tag 0 and
// format 0xFF1F0001, while pass 1 gives the CTSL3 tag and 0xFF140001.
OckVariant OckTxVariant(uint32_t pass, uint32_t offloads) {
    static const uint32_t kFormats[3][4] = {
        {0xFF1F0001u, 0xFF2D0001u, 0xFF2E0001u, 0xFF2F0001u},
        {0xFF060001u, 0xFF130001u, 0xFF140001u, 0xFF150001u},
        {0xFF080001u, 0xFF300001u, 0xFF320001u, 0xFF330001u},
    };
    uint32_t kind = 0;
    if ((offloads & DAKT_OFFLOAD_CTSL2_TAG) != 0) {
        kind = 1;
    } else if (pass == 0 ? offloads == DAKT_OFFLOAD_CTSL3_TAG : (offloads & DAKT_OFFLOAD_CTSL3_TAG) != 0) {
        kind = 2;
    } else if (offloads == DAKT_OFFLOAD_SIA_TAG) {
        kind = 3;
    }
    static const uint32_t kTags[4] = {0, DAKT_OFFLOAD_CTSL2_TAG, DAKT_OFFLOAD_CTSL3_TAG, DAKT_OFFLOAD_SIA_TAG};
    return {kTags[kind], kFormats[pass][kind]};
}

// The SCTP frames' packet format, the tag chosen as everywhere (CTSL2, else
// CTSL3, else SIA): the SCTP frames know no CTSL3 variant, so CTSL3 gives
// the plain frame even beside the SIA bit.
uint32_t OckSctpFormat(uint32_t offloads) {
    if ((offloads & DAKT_OFFLOAD_CTSL2_TAG) != 0) return 0xFF310001u;
    if ((offloads & DAKT_OFFLOAD_CTSL3_TAG) != 0) return 0xFF0C0001u;
    if ((offloads & DAKT_OFFLOAD_SIA_TAG) != 0) return 0xFF340001u;
    return 0xFF0C0001u;
}

// The first frame pending on receive queue 0 that is ours, with its
// descriptor words; false when none is pending or a receive fails first.
bool OckReceiveOurs(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* buffer, uint32_t words[4],
                    const char* nothing_message, bool failed_receive_logged) {
    // The pending count is taken once, so at most that many frames are looked at and later
    // arrivals are left alone. Frames that fail the address check are dropped. On true, buffer and
    // words belong to the same frame; on false, words may still hold the descriptor of a foreign
    // one and must not be used.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t pending = _DaktPollForReceiveResources(node, 0, kOckSctpWaitMs);
    if (pending == 0) {
        VekMaskedDebugPrint(kMaskFailure, "%s", nothing_message);
        return false;
    }
    for (uint32_t i = 0; i < pending; ++i) {
        // Cleared before each receive, so that bytes of a longer foreign frame cannot be left
        // behind a shorter one.
        std::memset(buffer, 0, kOckBufferBytes);
        uint32_t length = kOckBufferBytes;
        uint32_t status = 0;
        uint8_t descriptor[16] = {};
        // A failed receive ends the search instead of moving on to the next pending frame. The
        // flag decides whether it is logged with the same message as an empty queue; the SCTP
        // receive test asks for that, the transmit test prints its own line.
        if (VekReceiveDataAndDescriptorOnQueue(handle, 0, buffer, &length, &status, descriptor) != VEK_SUCCESS) {
            if (failed_receive_logged) VekMaskedDebugPrint(kMaskFailure, "%s", nothing_message);
            return false;
        }
        // Copies the 16 descriptor bytes as four 32-bit words in host order, words[0] being the
        // first. The log line swaps each pair, so each 64-bit half reads with its high word first.
        std::memcpy(words, descriptor, 16);
        VekMaskedDebugPrint(kMaskTest, "\nRxDescriptor: LowPart = %08X, %08X, HighPart = %08X, %08X\n", words[1],
                            words[0], words[3], words[2]);
        if (_DaktValidatePacketAddress(node, buffer, parameters, 0) == 1) {
            VekMaskedDebugPrint(kMaskTest, "Received Packet: \n");
            _DaktDumpPacket(buffer, length);
            return true;
        }
    }
    return false;
}

// The set-up both SCTP tests share; false (with the result set) when the
// buffers cannot be had.
bool OckSctpSetUp(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, void* link_settings, DAKT_STOP* stop,
                  uint8_t** frame, uint8_t** received, VEK_STATUS* result) {
    // On true the caller owns both buffers and has to clear the offload mode, free them and stop
    // the adapter. On false that has already been done here and the caller must return *result at
    // once, without touching the buffers.
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    node->TestState = 1;
    *frame = OckAllocate();
    *received = OckAllocate();
    if (*frame != nullptr && *received != nullptr) return true;
    VekMaskedDebugPrint(kMaskFailure, "Not enough space for TxPacket or RxBuffer.\n");
    VekSetOffloadMode(handle, 0);
    OckFree(*frame);
    OckFree(*received);
    VekStopAdapter(handle);
    *result = kNotEnoughSpace;
    return false;
}

VEK_STATUS OckValidateSctp(DAKT_ADAPTER_NODE* node, const uint32_t words[4], uint32_t expected, uint8_t* frame,
                           uint8_t pass) {
    // The judgement is left to the family's slot, which gets the raw descriptor words, the
    // expected CRC and the pass. An empty slot gives VEK_NOT_IMPLEMENTED, which ends the caller's
    // loop, so on such a node the test stops after its first frame has come back.
    if (node->DaktFuncValidateSctpTxRxOffload == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncValidateSctpTxRxOffload(node, words[0], words[1], words[2], words[3], expected, frame, pass);
}

// A part that cuts its frames to whole blocks gets a frame of the length
// the cut leaves, so that the lengths its headers give are the ones on the
// wire and the sums over it are the part's; others keep the frame built.
uint32_t OckWholeBlockFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* frame,
                            uint32_t length) {
    // Returns at once for an empty frame or one that goes out whole. Otherwise the frame is built
    // again at the length that survives: if 1001 bytes would leave as 1000, PacketSize becomes
    // 1000 for the second build. Callers must use the returned length, since the frame buffer has
    // been overwritten.
    const uint32_t sent = _DaktSentFrameLength(node->AdapterHandle, length);
    if (length == 0 || sent == length) return length;
    const uint64_t size = parameters->PacketSize;
    const uint8_t random = parameters->GenerateRandomPacketSize;
    parameters->PacketSize = sent;
    // A random size would undo the fixed length just set. Both settings belong to the caller and
    // are put back after the build, or each later frame would keep the shortened size.
    parameters->GenerateRandomPacketSize = 0;
    const uint32_t rebuilt = _DaktBuildOffloadTestPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
    parameters->PacketSize = size;
    parameters->GenerateRandomPacketSize = random;
    return rebuilt;
}

}  // namespace

extern "C" {

// Runs three passes (IPv4, TCP, UDP). In each one the software works out the checksum on the frame
// before it is sent, the adapter fills the field, and the two bytes at the same offset of the
// looped-back frame are compared with the software's value. The first failure ends the test, and
// the shared exit leaves the loopback whatever the result.
VEK_STATUS _DaktGenericTestTxChecksumOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 0);
    if (parameters->DontResetAdapter == 0) VekResetAdapter(handle);
    VekStartAdapter(handle);
    _DaktLinkUpForOffloadTest(node, parameters, link_settings, stop);
    uint8_t* frame = OckAllocate();
    uint8_t* received = OckAllocate();
    VEK_STATUS result = VEK_SUCCESS;
    if (frame == nullptr || received == nullptr) {
        VekMaskedDebugPrint(0x800000u, "Can't allocate Tx or Rx packet buffer.\n");
        result = OckNoTransmitResource();
    } else {
        VekMaskedDebugPrint(kMaskTest, "Starting TX checksum offload (checksum insertion) test.\n");
        static const char* const kPassLines[3] = {"Testing IPv4 TX checksum offload.\n",
                                                  "Testing IPv4/TCP TX checksum offload.\n",
                                                  "Testing IPv4/UDP TX checksum offload.\n"};
        static const uint32_t kPassBits[3] = {0, 0x4, 0x8};
        // The mode word grows from pass to pass and is never cut back: without a tag it is 0x1 for
        // IPv4, 0x5 for TCP and 0xD for UDP. IPv4 insertion thus stays on in the later passes, and
        // a tag bit added by one pass stays for those after it.
        uint32_t word = 0x1;
        for (uint32_t pass = 0; pass < 3 && result == VEK_SUCCESS; ++pass) {
            // The mode goes through 0 before each new word, so each pass sets its offloads up from
            // an empty state and not on top of the previous pass.
            VekSetOffloadMode(handle, 0);
            VekMaskedDebugPrint(kMaskTest, "%s", kPassLines[pass]);
            const OckVariant variant = OckTxVariant(pass, parameters->EnableOffloads);
            word |= kPassBits[pass] | variant.tag;
            parameters->PacketFormat = variant.format;
            VekSetOffloadMode(handle, word);
            node->TestState = kRunningTestState;
            VEK_STATUS last = VEK_SUCCESS;
            for (uint64_t n = 0; n < parameters->PacketsToSend; ++n) {
                // A stop leaves the frame loop and is not itself an error. Later passes still set
                // their mode, then stop ahead of their first frame.
                if (stop != nullptr && *stop == 1) break;
                uint32_t length = _DaktBuildOffloadTestPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
                length = OckWholeBlockFrame(node, parameters, frame, length);
                uint32_t covered = length;
                // The trailer is no part of the data the checksum covers, so its length comes off
                // first: 128 bytes with an 8-byte trailer leave 120. A trailer as long as the
                // frame or longer gives 0 and not a wrapped unsigned value. The test looks at the
                // accumulated word, which is what the adapter was given.
                if ((word & DAKT_OFFLOAD_CTSL3_TAG) != 0) {
                    VEK_PACKET_CONTEXT_INFO context = {};
                    VekGetPacketContextInfo(handle, &context);
                    const uint32_t tag = context.TrailerLength;  // the CTSL3 trailer
                    covered = covered > tag ? covered - tag : 0;
                }
                // The checksum routines read the frame as it goes out.
                uint32_t offset = 0;
                uint32_t expected = 0;
                if (pass == 0) {
                    expected = _DaktCalculateIpv4HeaderChecksum(node, frame, &offset, covered);
                    // With the field zeroed, a right checksum in the returned frame can only have
                    // come from the adapter, not from the frame builder. Offset 0 means no field
                    // was reported, and the frame's first bytes are then left alone.
                    if (offset != 0) frame[offset] = frame[offset + 1] = 0;
                } else if (pass == 1) {
                    expected = _DaktCalculateTcpChecksum(node, frame, &offset, 0, covered);
                } else {
                    expected = _DaktCalculateUdpChecksum(node, frame, &offset, covered, 0);
                }
                uint32_t flags = kOckTxFlags;
                const VEK_STATUS sent =
                    _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
                std::memset(received, 0, kOckBufferBytes);
                uint32_t received_length = kOckBufferBytes;
                uint32_t status = 0;
                last = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle), received,
                                                    &received_length, &status);
                // A lost frame is returned as DAKT_PACKET_FAILED_VALIDATION here, while the
                // receive test returns the not-received code itself. The send status is handed on
                // so that the note about the missing frame can take a failed send into account.
                if (last == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                    VekMaskedDebugPrint(kMaskFailure, "No packet received in TX checksum offload test.\n");
                    _DaktNoteFrameNotBack(sent, 0);
                    result = DAKT_PACKET_FAILED_VALIDATION;
                    break;
                }
                if (last != VEK_SUCCESS) continue;
                // The offset comes from the frame that was sent, so both bytes are read only if
                // they lie inside the receive buffer. They are joined in network order: 0x12
                // followed by 0x34 is compared as 0x1234.
                const uint32_t got_high = offset + 1 < kOckBufferBytes ? received[offset] : 0;
                const uint32_t got_low = offset + 1 < kOckBufferBytes ? received[offset + 1] : 0;
                if ((status & (kOckLayer4Error | kOckIpv4Error)) != 0 || (got_high << 8 | got_low) != expected) {
                    VekMaskedDebugPrint(kMaskFailure, "TX Checksum offload failure.\n");
                    VekMaskedDebugPrint(kMaskFailure, "Checksum = 0x%02X%02X.  Expected checksum = 0x%04X.\n",
                                        got_high, got_low, expected);
                    result = DAKT_PACKET_FAILED_VALIDATION;
                    break;
                }
            }
            if (result == VEK_SUCCESS && last != VEK_SUCCESS) result = last;
        }
    }
    OckLeaveLoopback(node);
    OckFree(frame);
    OckFree(received);
    return result;
}

// Sends intact frames in pass 0 and frames with a broken IPv4 header checksum in pass 1, and asks
// the family's slot for the adapter's verdict on each. Pass 0 fails if a valid checksum is called
// bad, pass 1 if a broken one is called good, so an adapter that gives the same answer every time
// cannot pass.
VEK_STATUS _DaktGenericTestRxChecksumOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                             void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (parameters->DontResetAdapter == 0) VekResetAdapter(handle);
    VekSetRxDescriptorType(handle, 0);
    VekStartAdapter(handle);
    _DaktLinkUpForOffloadTest(node, parameters, link_settings, stop);
    // Promiscuous mode off and the queue emptied before the first send, so that frames which
    // arrived earlier are not judged in place of the test's own.
    VekSetPromiscuousMode(handle, 0);
    VekFlushReceiveQueue(handle, VekGetCurrentRxQueue(handle));
    uint8_t* frame = OckAllocate();
    VEK_STATUS result = VEK_SUCCESS;
    if (frame == nullptr) {
        result = kNotEnoughSpace;
    } else if (node->DaktFuncReceiveAndCheckIpv4Checksum == nullptr) {
        result = VEK_NOT_IMPLEMENTED;
    } else {
        VekMaskedDebugPrint(kMaskTest, "Starting RX checksum offload test to see if valid/invalid checksums are "
                                       "identified correctly.\n");
        // From mode 0: after the reset the adapter holds none of the mode
        // the library may still record, and setting the same mode again
        // would change nothing.
        VekSetOffloadMode(handle, 0);
        VekSetOffloadMode(handle, parameters->EnableOffloads);
        node->TestState = kRunningTestState;
        for (uint32_t pass = 0; pass < 2 && result == VEK_SUCCESS; ++pass) {
            VEK_STATUS last = VEK_SUCCESS;
            uint32_t flags = kOckTxFlags;
            for (uint64_t n = 0; n < parameters->PacketsToSend; ++n) {
                if (stop != nullptr && *stop == 1) break;
                const uint32_t length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
                if (pass == 1) {
                    uint32_t offset = 0;
                    // Called for the offset alone; the checksum it returns is not used. Adding one
                    // to the low byte breaks the sum in each case: 0xFF wraps to 0x00 without a
                    // carry into the high byte, and the result still differs from the right value.
                    _DaktCalculateIpv4HeaderChecksum(node, frame, &offset, length);
                    if (offset != 0) frame[offset + 1] = static_cast<uint8_t>(frame[offset + 1] + 1);
                    flags = kOckBrokenIpv4Flags;
                }
                const VEK_STATUS sent =
                    _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
                // Starts as 0 for each frame, so the verdict of the frame before cannot be carried
                // over if the slot leaves it unwritten.
                uint8_t good = 0;
                last = node->DaktFuncReceiveAndCheckIpv4Checksum(node, parameters, reinterpret_cast<DAKT_VALUE>(stop),
                                                                 &good);
                if (last == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                    VekMaskedDebugPrint(kOckFailureMask, "No packet received in IPV4 checksum test.\n");
                    _DaktNoteFrameNotBack(sent, 0);
                    result = last;
                    break;
                }
                // A different failure from a wrong verdict: the slot reports, as the log line
                // says, that the descriptor does not show the checksum as checked at all, so the
                // value in good is not looked at.
                if (last == DAKT_PACKET_FAILED_VALIDATION) {
                    VekMaskedDebugPrint(kMaskFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
                    result = last;
                    break;
                }
                if (pass == 0 && good == 0) {
                    VekMaskedDebugPrint(kMaskFailure, "IPv4 valid checksum set IPE bit in RX descriptor incorrectly.\n");
                    result = DAKT_PACKET_FAILED_VALIDATION;
                    break;
                }
                if (pass == 1 && good == 1) {
                    VekMaskedDebugPrint(kMaskFailure, "IPv4 invalid checksum test failed to set IPE bit in RX "
                                                      "descriptor correctly.\n");
                    result = DAKT_PACKET_FAILED_VALIDATION;
                    break;
                }
            }
            if (result == VEK_SUCCESS && last != VEK_SUCCESS) result = last;
        }
    }
    OckLeaveLoopback(node);
    OckFree(frame);
    return result;
}

// Sends up to 100 SCTP frames, whatever PacketsToSend says. The CRC is worked out in software
// before each send, and the family's slot compares it with the returned frame and descriptor. The
// packet format written to the parameters stays there after the test.
VEK_STATUS _DaktGenericTestSctpTxCrcOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "Starting SCTP TX CRC offload (Checksum insertion) test.\n");
    uint8_t* frame = nullptr;
    uint8_t* received = nullptr;
    VEK_STATUS result = VEK_SUCCESS;
    if (!OckSctpSetUp(node, parameters, link_settings, stop, &frame, &received, &result)) return result;
    parameters->PacketFormat = OckSctpFormat(parameters->EnableOffloads);
    for (uint32_t n = 0; n < kOckSctpFrames && result == VEK_SUCCESS; ++n) {
        if (stop != nullptr && *stop == 1) break;
        // More than tidiness: the CRC may run past the built length into the padding, so bytes
        // left from a longer earlier frame would give a wrong expected value.
        std::memset(frame, 0, kOckBufferBytes);
        std::memset(received, 0, kOckBufferBytes);
        const uint32_t length = _DaktBuildPacket(node, parameters, nullptr, 0, nullptr, frame);
        if (length == 0) {
            VekMaskedDebugPrint(kMaskFailure, "SCTP Tx Packet was not created. Aborting.\n");
            result = DAKT_PACKET_FAILED_VALIDATION;
            break;
        }
        // The CRC covers the frame as it goes out: a short one padded with
        // the zeros the buffer holds after it on a part sending whole blocks.
        uint32_t offset = 0;
        const uint32_t expected =
            _DaktCalculateSctpChecksum(node, frame, &offset, _DaktSentFrameLength(handle, length), 1);
        VekMaskedDebugPrint(kMaskTest, "\nExpectedChecksum = 0x%08X\n", expected);
        // The node is in state 5 while a frame is sent and in state 6 while its return is awaited;
        // the SCTP receive test follows the same order.
        node->TestState = 5;
        uint32_t flags = kOckTxFlags;
        const VEK_STATUS sent =
            _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
        _DaktDumpPacket(frame, length);
        node->TestState = 6;
        uint32_t words[4] = {};
        if (!OckReceiveOurs(node, parameters, received, words, "No Packet in SCTP CRC offload test\n", false)) {
            VekMaskedDebugPrint(kMaskFailure, "No packet received in SCTP Tx checksum offload test.\n");
            _DaktNoteFrameNotBack(sent, 0);
            result = DAKT_PACKET_FAILED_VALIDATION;
            break;
        }
        result = OckValidateSctp(node, words, expected, received, 0);
    }
    VekSetOffloadMode(handle, 0);
    OckFree(frame);
    OckFree(received);
    VekStopAdapter(handle);
    return result;
}

// Pass 0 sends frames with a right CRC, pass 1 frames with one CRC byte changed, up to 100 each.
// The family's slot is told the pass and judges the descriptor by it. Any result other than
// success ends both loops, while a stop ends just the running pass and the next one stops ahead of
// its first frame.
VEK_STATUS _DaktGenericTestSctpRxCrcOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint8_t* frame = nullptr;
    uint8_t* received = nullptr;
    VEK_STATUS result = VEK_SUCCESS;
    if (!OckSctpSetUp(node, parameters, link_settings, stop, &frame, &received, &result)) return result;
    VekMaskedDebugPrint(kMaskTest, "Starting SCTP RX CRC offload test.\n");
    const uint32_t offloads = parameters->EnableOffloads;
    parameters->PacketFormat = OckSctpFormat(offloads);
    // The CRC field: behind the switch tag in the tagged variants.
    const uint32_t format = parameters->PacketFormat;
    const bool tagged = format == 0xFF310001u || format == 0xFF340001u;
    for (uint8_t pass = 0; pass < 2 && result == VEK_SUCCESS; ++pass) {
        VekMaskedDebugPrint(kMaskTest, "Testing SCTP RX CRC offload: Test Pass - %d.\n", pass);
        for (uint32_t n = 0; n < kOckSctpFrames && result == VEK_SUCCESS; ++n) {
            if (stop != nullptr && *stop == 1) break;
            std::memset(frame, 0, kOckBufferBytes);
            std::memset(received, 0, kOckBufferBytes);
            const uint32_t length = _DaktBuildPacket(node, parameters, nullptr, 0, nullptr, frame);
            if (length == 0) {
                VekMaskedDebugPrint(kMaskFailure, "SCTP Tx Packet was not created. Aborting.\n");
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            const uint32_t sent = _DaktSentFrameLength(handle, length);
            if (sent < length) {
                // The part checks the CRC up to the end of the IPv4 packet or
                // of the frame, whichever comes first: a frame cut to whole
                // blocks carries the CRC of what is left of it.
                uint32_t field = 0;
                const uint32_t crc = _DaktCalculateSctpChecksum(node, frame, &field, sent, 1);
                // Writes the CRC most significant byte first: 0x11223344 becomes 11 22 33 44 from
                // the field onward. Field 0 means none was reported and nothing is written.
                for (uint32_t i = 0; field != 0 && i < 4; ++i) frame[field + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            }
            // Has to come after the CRC of a cut frame is rewritten, or that step would repair the
            // damage and pass 1 would send a valid frame.
            if (pass == 1) {
                // The CRC lies 8 bytes into the SCTP header. Untagged, that is 14 bytes of
                // Ethernet, 20 of IPv4 and 8, giving 42. In the tagged case the 28 is the same 20
                // plus 8, so the tag length is taken as the distance from the frame's start to the
                // IPv4 header, which must carry no options.
                const uint32_t at = tagged ? _DaktGetSwitchTagLength(node, offloads) + 28 : 42;
                if (at < length) frame[at] = static_cast<uint8_t>(frame[at] + 1);
            }
            node->TestState = 5;
            uint32_t flags = kOckTxFlags;
            const VEK_STATUS transmitted =
                _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
            node->TestState = 6;
            uint32_t words[4] = {};
            if (!OckReceiveOurs(node, parameters, received, words, "No packet received \n", true)) {
                _DaktNoteFrameNotBack(transmitted, 0);
                result = DAKT_PACKET_FAILED_VALIDATION;
                break;
            }
            // The expected CRC is passed as 0 because what counts here is the adapter's verdict in
            // the descriptor words, read together with the pass number.
            result = OckValidateSctp(node, words, 0, received, pass);
        }
    }
    VekSetOffloadMode(handle, 0);
    OckFree(frame);
    OckFree(received);
    VekStopAdapter(handle);
    return result;
}

// Checks two things on each frame: that it arrives on the queue its exchange ID names, and that
// the adapter has filled in the FC CRC. Kind 0 frames have the exchange context bit set, kind 1
// frames have it clear, and each kind is sent up to 1000 times in each filtering mode the part is
// tested in.
VEK_STATUS _DaktGenericTestFcoeTxRxFeatures(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                            void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    node->TestState = 1;
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 0);
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekMaskedDebugPrint(kMaskTest, "Starting FCoE test\n");
    // Makes queues 0 to 7 current in turn and leaves 7 current. The clean-up at the end frees and
    // disables 1 to 7 to match, and leaves queue 0 as it is.
    for (uint32_t queue = 0; queue <= kOckFcoeQueues; ++queue) VekSetCurrentRxQueue(handle, queue);
    VEK_STATUS result = VekEnableRxFcoeFiltering(handle, TRUE);
    uint8_t* copy = OckAllocate();
    uint8_t* received = OckAllocate();
    uint8_t* frame = OckAllocate();
    if (copy == nullptr || received == nullptr || frame == nullptr) {
        // Nothing can be sent without the buffers; a pass would be a lie.
        result = kNotEnoughSpace;
    } else if (result == VEK_SUCCESS) {
        const uint32_t code = VekGetMacType(handle);
        // Q502 parts with a nonzero revision run both modes, legacy first. A Q502 of revision 0
        // and parts with a lower MAC code run legacy alone, parts with a higher code run the
        // default alone. The choice rests on the numeric order of the MAC codes, so a new code
        // must be placed with that in mind.
        const bool both = code == VEK_MAC_VARN_Q502 && handle->RevisionId != 0;
        const uint32_t first_mode = code > VEK_MAC_VARN_Q502 ? 1 : 0;  // 0 legacy, 1 default
        const uint32_t modes = both ? 2 : 1;
        node->TestState = kRunningTestState;
        for (uint32_t m = 0; m < modes && result == VEK_SUCCESS; ++m) {
            const uint32_t mode = both ? m : first_mode;
            if (code == VEK_MAC_VARN_Q502) {
                VekSetLegacyRxFcoeFiltering(handle, mode == 0 ? TRUE : FALSE);
                VekMaskedDebugPrint(kMaskTest, mode == 0 ? "Testing FCoE in LEGACY mode." : "Testing FCoE in default mode.");
            }
            for (uint32_t kind = 0; kind < 2 && result == VEK_SUCCESS; ++kind) {
                for (uint32_t k = 0; k < kOckFcoeFrames && result == VEK_SUCCESS; ++k) {
                    if (stop != nullptr && *stop == 1) break;
                    const uint32_t queue = k % kOckFcoeQueues;
                    // The template is built anew for each frame because the queue is ORed into the
                    // ID below. In a header that was kept, queue 1 followed by queue 2 would leave
                    // 3 and steer the frame wrongly.
                    _DaktClearPacketTemplate(node);
                    DAKT_HEADER_RECORD* record =
                        _DaktAddHeaderRecord(node, kind == 0 ? DAKT_HEADER_FCOE_SHORT_SOF13 : DAKT_HEADER_FCOE_SHORT);
                    if (record == nullptr) {
                        result = DAKT_PACKET_FAILED_VALIDATION;
                        break;
                    }
                    parameters->PacketFormat = kind == 0 ? 0xFF170001u : 0xFF0B0001u;
                    // The builder is told not to insert either CRC and hands the FC CRC back
                    // through fc_crc, which is later compared with what the adapter wrote.
                    record->Control.Fcoe.InsertCrc = 0;
                    record->Control.Fcoe.InsertFrameCrc = 0;
                    // The FC header behind the tagged FCoE encapsulation, in
                    // host-order fields: TYPE and F_CTL at 40, OX_ID at 48,
                    // RX_ID at 50.
                    uint8_t* header = record->Header;
                    uint32_t type_and_control = 0;
                    // Copied through memcpy, as the header is a byte array and need not be aligned
                    // for a 32-bit access. Just the exchange context bit changes; the other bits
                    // keep the template's values.
                    std::memcpy(&type_and_control, header + 40, 4);
                    type_and_control = kind == 0 ? (type_and_control | kOckFcoeExchangeContext)
                                                 : (type_and_control & ~kOckFcoeExchangeContext);
                    std::memcpy(header + 40, &type_and_control, 4);
                    // A frame from the originator, with the context bit clear, is known to its
                    // receiver by RX_ID, and legacy mode steers such frames by it. The other three
                    // combinations of kind and mode steer by OX_ID.
                    const uint32_t id_at = kind == 1 && mode == 0 ? 50 : 48;
                    uint16_t id = 0;
                    std::memcpy(&id, header + id_at, 2);
                    // The OR names the right queue only while the low three bits of the template's
                    // ID are clear. Frame k = 9 goes to 9 % 7 = 2, so an ID of 0 becomes 2.
                    id = static_cast<uint16_t>(id | queue);
                    std::memcpy(header + id_at, &id, 2);
                    uint32_t fc_crc = 0;
                    const uint32_t length = _DaktBuildFcoePacket(node, parameters, &fc_crc, frame);
                    VEK_PACKET_CONTEXT_INFO* context = &handle->PacketContext;
                    context->HeaderFlags = 0x80;
                    uint32_t flags = kOckTxFlags;
                    // The last 8 bytes are held back for the adapter to supply: a built length of
                    // 100 is sent as 92, and the CRC is then expected in bytes 92 to 95 of the
                    // received frame.
                    const uint32_t sent = length > kOckFcoeTrailer ? length - kOckFcoeTrailer : 0;
                    std::memcpy(copy, frame, length);
                    _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), copy, sent, &flags);
                    // Polling the one expected queue is the steering check itself: a frame that
                    // landed on another queue is not seen and counts as not received.
                    const uint32_t pending = _DaktPollForReceiveResources(node, queue, kOckSctpWaitMs);
                    bool found = false;
                    uint32_t received_length = 0;
                    for (uint32_t i = 0; i < pending && !found; ++i) {
                        std::memset(received, 0, kOckBufferBytes);
                        received_length = kOckBufferBytes;
                        uint32_t status = 0;
                        uint8_t descriptor[16] = {};
                        if (VekReceiveDataAndDescriptorOnQueue(handle, queue, received, &received_length, &status,
                                                               descriptor) != VEK_SUCCESS) {
                            break;
                        }
                        found = _DaktValidatePacketAddress(node, received, parameters, queue) == 1;
                    }
                    if (!found) {
                        VekMaskedDebugPrint(kMaskFailure,
                                            "_DaktGenericTestFcoeTxRxFeatures: No packet received in FCoE Rx Filter "
                                            "Test.\n FCoE Redirector did not forward to correct queue, or packet went to "
                                            "wrong queue.\n");
                        result = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
                        break;
                    }
                    // The adapter writes the FC CRC as the frame builder writes
                    // the field, most significant byte first.
                    const uint32_t at = length - kOckFcoeTrailer;
                    bool same = true;
                    // Compares from the most significant byte down: b = 0 shifts by 24, b = 3 by
                    // 0. The log below prints the bytes in the same order.
                    for (uint32_t b = 0; b < 4; ++b) same = same && received[at + b] == ((fc_crc >> (24 - 8 * b)) & 0xFF);
                    if (!same) {
                        VekMaskedDebugPrint(kMaskFailure, "\n_DaktGenericTestFcoeTxRxFeatures: Fcoe Crc does not match.\n");
                        for (uint32_t b = 0; b < 4; ++b) {
                            VekMaskedDebugPrint(kMaskFailure, "FcCrcExpected[%d]=%02X, RxBuffer[%d+%d]=%02X\n", b,
                                                (fc_crc >> (24 - 8 * b)) & 0xFF, at, b, received[at + b]);
                        }
                        result = DAKT_PACKET_FAILED_VALIDATION;
                    }
                }
            }
        }
    }
    // Reached on each path after the parameter check, also when filtering could not be enabled or
    // a buffer was missing. The result returned is the test's own; the status of these calls does
    // not change it.
    node->TestState = 0;
    for (uint32_t queue = 1; queue <= kOckFcoeQueues; ++queue) {
        VekFreeReceiveResourcesPerQueue(handle, queue);
        VekDisableRxQueue(handle, queue);
    }
    VekEnableRxFcoeFiltering(handle, FALSE);
    OckFree(copy);
    OckFree(received);
    OckFree(frame);
    return result;
}

}  // extern "C"
