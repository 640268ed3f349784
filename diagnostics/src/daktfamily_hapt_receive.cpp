// The gigabit family's receive-side checks that the generic offload tests
// call back (the IPv4 checksum the hardware reports, the SCTP CRC verdicts)
// and the PF-to-VF mailbox test.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "vek_device.h"
#include "vek_families.h"

namespace {

constexpr uint32_t kMaskTest = 0x100000u;
constexpr uint32_t kMaskFailure = 0x900000u;

constexpr uint32_t kReceiveBuffer = 16384;
constexpr uint32_t kReceiveWaitMs = 200;
constexpr uint32_t kDescriptorBytes = 16;
constexpr uint32_t kIpv4Checked = 1u << 6;    // IPCS: the hardware checked the header checksum
constexpr uint32_t kIpv4Error = 1u << 14;     // IPE: and found it wrong
constexpr uint32_t kSctpFrame = 0x400;        // packet flags: an SCTP frame
constexpr uint32_t kSctpChecked = 1u << 5;    // receive status: the CRC was checked
constexpr uint32_t kSctpCrcError = 1u << 29;  // receive status: and found wrong
constexpr uint32_t kSctpTransmitCheck = 0x200000u;
constexpr uint32_t kSctpChecksumAt = 42;
constexpr uint32_t kMailboxMessage = 0xDEADBEEFu;

VEK_STATUS FailedValidation() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x701A, "Packet failed validation"); }
VEK_STATUS NotReceived() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7014, "Expected packet was not received"); }

uint32_t Word(const uint8_t* bytes, uint32_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}

}  // namespace

extern "C" {

VEK_STATUS _DaktHaptReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_VALUE,
                                                uint8_t* checksum_good) {
    if (node == nullptr || checksum_good == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t queue = VekGetCurrentRxQueue(handle);
    auto* frame = static_cast<uint8_t*>(_VekAllocateMemory(kReceiveBuffer, "./src/daktfamily_hapt_receive", __LINE__));
    if (frame == nullptr) return VEK_NOT_ENOUGH_SPACE;
    std::memset(frame, 0, kReceiveBuffer);
    VEK_STATUS result = VEK_SUCCESS;
    uint8_t descriptor[kDescriptorBytes] = {};
    if (_DaktPollForReceiveResources(node, queue, kReceiveWaitMs) == 0) {
        result = NotReceived();
    } else {
        // Frames of other stations are passed over until ours comes.
        for (;;) {
            uint32_t length = kReceiveBuffer;
            uint32_t status = 0;
            std::memset(descriptor, 0, sizeof(descriptor));
            if (VekReceiveDataAndDescriptorOnQueue(handle, queue, frame, &length, &status, descriptor) != VEK_SUCCESS) {
                result = NotReceived();
                break;
            }
            if (_DaktValidatePacketAddress(node, frame, parameters, 0) == 1) break;  // 1: ours
        }
    }
    if (result == VEK_SUCCESS) {
        const uint32_t word = Word(descriptor, 12);
        if ((word & kIpv4Checked) == 0) {
            VekMaskedDebugPrint(kMaskFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
            result = FailedValidation();
        } else {
            *checksum_good = (word & kIpv4Error) == 0 ? 1 : 0;
        }
    }
    _VekFreeMemory(frame, "./src/daktfamily_hapt_receive", __LINE__);
    return result;
}

VEK_STATUS _DaktHaptValidateSctpTxRxOffload(DAKT_ADAPTER_NODE* node, uint32_t packet_flags, DAKT_VALUE,
                                            uint32_t receive_status, DAKT_VALUE, uint32_t expected_checksum,
                                            uint8_t* frame, uint8_t bad_crc_pass) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The parts before code 64 have no SCTP offload to validate.
    if (VekGetMacType(handle) <= 63) return FailedValidation();
    if ((packet_flags & kSctpFrame) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "SCTP packet is not recognized.\n");
        return FailedValidation();
    }
    const bool crc_error = (receive_status & kSctpCrcError) != 0;
    if (VekGetOffloadMode(handle) == kSctpTransmitCheck) {
        if (frame == nullptr) return VEK_INVALID_PARAMETER;
        const uint32_t checksum = static_cast<uint32_t>(frame[kSctpChecksumAt]) << 24 |
                                  static_cast<uint32_t>(frame[kSctpChecksumAt + 1]) << 16 |
                                  static_cast<uint32_t>(frame[kSctpChecksumAt + 2]) << 8 | frame[kSctpChecksumAt + 3];
        VekMaskedDebugPrint(kMaskTest, "\nPacketChecksum in Rx'd buffer = %08X\n", checksum);
        if (checksum == expected_checksum && !crc_error) {
            VekMaskedDebugPrint(kMaskTest, "SCTP Tx CRC offload passed.\n");
            return VEK_SUCCESS;
        }
        VekMaskedDebugPrint(kMaskFailure, "SCTP CRC offload failed.\n");
        VekMaskedDebugPrint(kMaskFailure, "Checksum = %08X.  Expected checksum = %08X.\n", checksum, expected_checksum);
        return FailedValidation();
    }
    if ((receive_status & kSctpChecked) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "TestPass 0: SCTP Rx Checksum wasn't enabled.\n");
        return FailedValidation();
    }
    if (bad_crc_pass == 1) {
        VekMaskedDebugPrint(crc_error ? kMaskTest : kMaskFailure, crc_error ? "TestPass1: SCTP CRC error bit set passed.\n"
                                                                            : "TestPass1: SCTP CRC error bit set failed.\n");
        return crc_error ? VEK_SUCCESS : FailedValidation();
    }
    VekMaskedDebugPrint(crc_error ? kMaskFailure : kMaskTest, crc_error ? "TestPass 0: SCTP CRC error bit not set failed.\n"
                                                                        : "TestPass 0: SCTP CRC error bit not set passed.\n");
    return crc_error ? FailedValidation() : VEK_SUCCESS;
}

VEK_STATUS _DaktHaptTestIovMailbox(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE*, int32_t*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "\n_DaktHaptTestIovMailbox Testing VF Mailbox\n");
    VekMaskedDebugPrint(kMaskTest, " Sending message 0xDEADBEEF from PF to VF0\n");
    uint32_t message = kMailboxMessage;
    _VekHaptMailboxMessage(handle, TRUE, &message, 1, 0);
    VekMaskedDebugPrint(kMaskTest, " Receiving message on VF\n");
    uint32_t received = 0;
    _VekHaptMailboxMessage(handle, FALSE, &received, 1, 0);
    if (received == kMailboxMessage) {
        VekMaskedDebugPrint(kMaskTest, " Mail sent successfully\n");
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskFailure,
                        " Message was not correct. Received nothing or 0x%08x instead of 0xDEADBEEF\n", received);
    return NotReceived();
}

}  // extern "C"
