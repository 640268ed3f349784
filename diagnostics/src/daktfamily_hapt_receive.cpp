// The gigabit family's receive-side checks that the generic offload tests
// call back (the IPv4 checksum the hardware reports, the SCTP CRC verdicts),
// the five-tuple filters the tuple-offload test runs with, and the PF-to-VF
// mailbox test. The filter set-up fills the caller's filter table and the
// record's Settings bytes (named in vek_settings.h); a record without a
// table answers 1 rather than be written through null.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_families.h"

namespace {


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

VEK_STATUS HaptReceiveFailedValidation() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x701A, "Packet failed validation"); }
VEK_STATUS NotReceived() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7014, "Expected packet was not received"); }

constexpr uint16_t kFilterKinds = 7;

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
            result = HaptReceiveFailedValidation();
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
    if (VekGetMacType(handle) <= VEK_MAC_HAPT_Q316_VF) return HaptReceiveFailedValidation();
    if ((packet_flags & kSctpFrame) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "SCTP packet is not recognized.\n");
        return HaptReceiveFailedValidation();
    }
    const bool crc_error = (receive_status & kSctpCrcError) != 0;
    if (VekGetOffloadMode(handle) == kSctpTransmitCheck) {
        if (frame == nullptr) return VEK_INVALID_PARAMETER;
        return _DaktSctpTransmitCrcVerdict(frame + kSctpChecksumAt, expected_checksum, crc_error,
                                           HaptReceiveFailedValidation());
    }
    if ((receive_status & kSctpChecked) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "TestPass 0: SCTP Rx Checksum wasn't enabled.\n");
        return HaptReceiveFailedValidation();
    }
    return _DaktSctpCrcErrorBitVerdict(bad_crc_pass, crc_error, HaptReceiveFailedValidation());
}

VEK_STATUS _DaktHaptConfigureTupleFiltersForTest(DAKT_ADAPTER_NODE* node, DAKT_VALUE record, DAKT_VALUE) {
    auto* configuration = reinterpret_cast<VEK_TUPLE_FILTER_CONFIGURATION*>(record);
    if (node == nullptr || configuration == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t filters = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    // The caller allocates the table; without one there is nothing to fill.
    if (filters != 0 && configuration->Entries == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t queues = VekGetRxQueueCount(handle);
    if (queues == 0) queues = 1;
    std::memcpy(configuration->Settings + VEK_HAPT_TUPLE_KIND_COUNT, &kFilterKinds, sizeof(kFilterKinds));
    for (uint32_t j = 0; j < filters; ++j) {
        VEK_TUPLE_FILTER& entry = configuration->Entries[j];
        // Entry bytes 13-16: queue, flags, mask, protocol compare.
        uint8_t* further = entry.Further;
        const uint8_t mask = static_cast<uint8_t>(j % 7 + 1);
        further[2] = mask;
        further[1] = mask == 7 ? 0 : mask == 2 || mask == 3 ? 8 : 16;
        entry.FirstNumber = j + 1;
        entry.SecondNumber = j + 0x101;
        entry.SecondPort = static_cast<uint16_t>(j + 1);
        if (mask <= 3) {
            entry.ProtocolIndex = static_cast<uint8_t>(mask - 1);
            // The table takes the entry's queue byte as the caller left it.
            const uint32_t queue = further[0];
            std::memcpy(configuration->Settings + VEK_HAPT_TUPLE_PROTOCOL_QUEUES + 4 * entry.ProtocolIndex, &queue,
                        sizeof(queue));
        } else {
            entry.ProtocolIndex = static_cast<uint8_t>(mask == 6 ? 1 : j % 3);
        }
        further[0] = static_cast<uint8_t>(j % queues);
        further[3] = 1;
    }
    configuration->Settings[VEK_HAPT_TUPLE_CLEAR_FIRST] = 1;
    return VekSetTupleFilterConfiguration(handle, configuration, TRUE);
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
