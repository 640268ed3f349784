// The 10-gigabit family's offload, filter and mailbox tests: the FCoE
// transmit CRC, the NFS packet type, the IPv4 and SCTP receive checks the
// generic checksum tests call back into, the 5-tuple and tunnel (Trafsort)
// filter set-ups, the PF-to-VF mailbox and the DMA-coalescing transmission.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_varn.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Tests offloads by sending frames, taking them back and comparing what the adapter computed or
// flagged with what was expected. VofReceiveOurs is the common receive step: it skips other
// stations' frames and hands back the frame with its descriptor, from which the callers read their
// verdict bits. The FCoE and NFS tests own a whole run, from starting the adapter to stopping it,
// while the IPv4 and SCTP checks judge a single frame for a caller that did the sending. The
// remaining functions fill filter records by byte offset and pass them to the driver, exchange one
// mailbox message, or start a transmit run with DMA coalescing on.
#define DAKT_SOURCE "./src/dakt_varn_offload_tests"

namespace {

// VofReceiveOurs clears this many bytes and offers the same length to the receive call, so a
// buffer passed to it must come from VofAllocate or be at least as large.
constexpr uint32_t kVofBufferBytes = 0x4000;
constexpr uint32_t kVofWaitMs = 200;
constexpr uint32_t kVofConfirm = 1;
constexpr uint32_t kVofFcoeFrames = 1000;
constexpr uint32_t kVofFcoeTrailer = 8;  // FC CRC, end of frame and reserved bytes: the adapter's part
constexpr uint16_t kVofFcoePacketContext = 0x80;
constexpr uint32_t kVofNfsFrames = 20000;
// Tested in the first dword of the 16-byte write-back, unlike the two IPv4 bits below, which are
// tested in the dword at byte 12.
constexpr uint32_t kVofNfsType = 0x800;
constexpr uint32_t kVofNfsControl = 0x5008;
constexpr uint32_t kVofIpv4Checked = 1u << 6;
constexpr uint32_t kVofIpv4Error = 1u << 15;
constexpr uint32_t kVofSctpType = 0x400;
constexpr uint32_t kVofL4Checked = 0x20;
constexpr uint32_t kVofSctpCrcError = 0x40000000u;
constexpr uint32_t kVofSctpTransmitOffload = 0x200000u;
constexpr uint32_t kVofMailboxMessage = 0xDEADBEEFu;
constexpr uint32_t kVofDmacRegister = 0x2400;
constexpr uint32_t kVofDmacEnable = 0x80000000u;
constexpr uint32_t kVofTrafsortOffload = 0x2000000u;
// Used both to size the filter table and to step through it by bytes, so it has to agree with the
// size of VEK_TRAFSORT_FILTER.
constexpr uint32_t kVofTrafsortEntryBytes = 64;

// Returns a zeroed buffer, or null when there is no memory. The caller checks for null and gives
// the buffer back through VofFree.
uint8_t* VofAllocate() {
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(kVofBufferBytes, DAKT_SOURCE, __LINE__));
    if (buffer != nullptr) std::memset(buffer, 0, kVofBufferBytes);
    return buffer;
}
// Null is accepted, so a test can release all its buffers in one place even when only some of the
// allocations succeeded.
void VofFree(uint8_t* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

// Copying the bytes avoids a misaligned or wrongly typed access to the byte array. The result is
// in the host's byte order.
uint32_t VofWord(const uint8_t* bytes, uint32_t at) {
    uint32_t word = 0;
    std::memcpy(&word, bytes + at, 4);
    return word;
}

// The next frame for this node on `queue` within 200 ms, with its 16-byte
// write-back; false when none came. `each` is logged for every frame taken.
bool VofReceiveOurs(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t queue, uint8_t* frame,
                    uint8_t descriptor[16], const char* each = nullptr, uint32_t value = 0) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The wait happens once. If all the frames pending at that moment belong to other stations,
    // the function returns false without polling again.
    const uint32_t pending = _DaktPollForReceiveResources(node, queue, kVofWaitMs);
    for (uint32_t i = 0; i < pending; ++i) {
        // Cleared for each frame, so that a short frame cannot show bytes left over from a longer
        // one and pass a comparison by accident.
        std::memset(frame, 0, kVofBufferBytes);
        std::memset(descriptor, 0, 16);
        // Set again for each frame, because the receive call gets a pointer to it and may have
        // changed it in the round before.
        uint32_t length = kVofBufferBytes;
        uint32_t status = 0;
        // A failed receive gives up at once, even with more frames pending, and the caller sees
        // the same false as when nothing came.
        if (VekReceiveDataAndDescriptorOnQueue(handle, queue, frame, &length, &status, descriptor) != VEK_SUCCESS) {
            return false;
        }
        // Logged before the address check, so frames that are then skipped leave a line as well.
        if (each != nullptr) VekMaskedDebugPrint(kMaskTest, each, value);
        if (_DaktValidatePacketAddress(node, frame, parameters, queue) == 1) return true;
    }
    return false;
}

// One FCoE frame of a pass: sent without its trailer, the adapter's CRC
// compared with the one the frame builder computed.
VEK_STATUS VofFcoeFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t header_type, uint8_t* frame,
                        uint8_t* copy, uint8_t* received) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The template belongs to the node and outlives the frame. Without clearing it, each of the
    // 1000 frames would add another header record to those already there.
    _DaktClearPacketTemplate(node);
    DAKT_HEADER_RECORD* record = _DaktAddHeaderRecord(node, header_type);
    if (record == nullptr) return _DaktPacketFailedValidation();
    record->Control.Fcoe.InsertCrc = 0;
    record->Control.Fcoe.InsertFrameCrc = 0;
    uint32_t crc = 0;
    const uint32_t length = _DaktBuildFcoePacket(node, parameters, &crc, frame);
    VekGetAdapterStructure(handle)->PacketContext.HeaderFlags = kVofFcoePacketContext;
    // A frame built as 100 bytes is sent as 92, and the adapter's CRC is then looked for at bytes
    // 92 to 95 of the received one. A length of 8 or less gives 0 instead of wrapping round.
    const uint32_t sent = length > kVofFcoeTrailer ? length - kVofFcoeTrailer : 0;
    // Keeps the four CRC bytes read at received[sent] inside the buffer: the largest value let
    // through is 0x3FFC, whose last CRC byte is at 0x3FFF.
    if (sent > kVofBufferBytes - 4) return kNotEnoughSpace;
    std::memcpy(copy, frame, length);
    // Passed by address, so it is set afresh for each send.
    uint32_t flags = kVofConfirm;
    const VEK_STATUS sent_status =
        _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), copy, sent, &flags);
    uint8_t descriptor[16];
    // The send status is not checked by itself. Only when no frame comes back is it handed on, and
    // a frame that does arrive is judged by its contents.
    if (!VofReceiveOurs(node, parameters, 0, received, descriptor, "Expected Crc = %08X\n", crc)) {
        VekMaskedDebugPrint(kMaskFailure, "\nNo packet received in FCoE Tx checksum offload test.\n");
        _DaktNoteFrameNotBack(sent_status, 0);
        return _DaktPacketFailedValidation();
    }
    bool same = true;
    // The CRC is expected with its most significant byte first: 0x11223344 must appear as 11, 22,
    // 33, 44.
    for (uint32_t b = 0; b < 4; ++b) same = same && received[sent + b] == ((crc >> (24 - 8 * b)) & 0xFF);
    if (same) return VEK_SUCCESS;
    VekMaskedDebugPrint(kMaskFailure, "\nFcoe Crc does not match.\n");
    for (uint32_t b = 0; b < 4; ++b) {
        VekMaskedDebugPrint(kMaskFailure, "FcCrcExpected[%d]=%02X, RxBuffer[%d+%d]=%02X\n", static_cast<int>(b),
                            static_cast<unsigned>((crc >> (24 - 8 * b)) & 0xFF), static_cast<int>(sent),
                            static_cast<int>(b), received[sent + b]);
    }
    return _DaktPacketFailedValidation();
}

// One NFS pass: 20000 frames, each to be marked (pass 0) or not (pass 1).
VEK_STATUS VofNfsPass(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t pass, uint32_t queue,
                      uint8_t* frame, uint8_t* received, DAKT_STOP* stop) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Only the frame format differs between the passes. The second one proves that the adapter
    // does not simply mark every frame.
    parameters->PacketFormat = pass == 0 ? 0xFF280001u : 0xFF030001u;
    for (uint32_t n = 0; n < kVofNfsFrames; ++n) {
        // Stopping counts as success. The caller then starts the next pass, which sees the same
        // flag before its first frame and returns too.
        if (stop != nullptr && *stop == 1) return VEK_SUCCESS;
        const uint32_t length = _DaktBuildPacket(node, parameters, node->StationAddress, 0, nullptr, frame);
        uint32_t flags = kVofConfirm;
        const VEK_STATUS sent =
            _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
        uint8_t descriptor[16];
        if (!VofReceiveOurs(node, parameters, queue, received, descriptor)) {
            VekMaskedDebugPrint(kMaskFailure, "No packet received in NFS test.\n");
            _DaktNoteFrameNotBack(sent, 1);
            return _DaktPacketFailedValidation();
        }
        // The mark comes from the descriptor and not from the frame, so the frame's contents are
        // not compared here.
        const bool marked = (VofWord(descriptor, 0) & kVofNfsType) != 0;
        if (pass == 0 && !marked) {
            VekMaskedDebugPrint(kMaskFailure, "NFS packet did not set NFS packet type bit correctly.\n");
            return _DaktPacketFailedValidation();
        }
        if (pass == 1 && marked) {
            VekMaskedDebugPrint(kMaskFailure, "Non-NFS packet set NFS packet type bit incorrectly.\n");
            return _DaktPacketFailedValidation();
        }
        VekMaskedDebugPrint(kMaskTest, "NFS Bit was set correctly, or NFS Bit was not on during negative test case.\n");
    }
    return VEK_SUCCESS;
}

// These write through memcpy because the record fields are addressed as byte offsets. Values are
// stored in the host's byte order.
void VofPut32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void VofPut16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

}  // namespace

extern "C" {

VEK_STATUS _DaktVarnTestFcoeTxCrcOffload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                         void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The adapter is started without link settings. The caller's settings are applied by the link
    // reset below, after the descriptor types have been chosen.
    _DaktStartAdapterForTest(node, parameters, nullptr, 1);
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    VekMaskedDebugPrint(kMaskFailure, "LoopBack Mode in fcoe test= %d\n", static_cast<int>(node->DefaultLoopbackMode));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VekMaskedDebugPrint(kMaskTest, "Testing FCOE TX CRC offload.\n");
    uint8_t* frame = VofAllocate();
    uint8_t* copy = VofAllocate();
    uint8_t* received = VofAllocate();
    // If one buffer is missing, both loops are skipped, but the clean-up at the end still runs and
    // stops the adapter.
    VEK_STATUS result = frame == nullptr || copy == nullptr || received == nullptr ? kNotEnoughSpace : VEK_SUCCESS;
    for (uint32_t pass = 0; pass < 2 && result == VEK_SUCCESS; ++pass) {
        // The format and the header type must change together: the format goes into the
        // parameters, while the header type goes to VofFcoeFrame for its header record.
        parameters->PacketFormat = pass == 0 ? 0xFF170001u : 0xFF0B0001u;
        const uint32_t header = pass == 0 ? DAKT_HEADER_FCOE_SHORT_SOF13 : DAKT_HEADER_FCOE_SHORT;
        for (uint32_t n = 0; n < kVofFcoeFrames && result == VEK_SUCCESS; ++n) {
            // Leaves only the frame loop. The second pass then stops before its first frame, and
            // the result stays a success.
            if (stop != nullptr && *stop == 1) break;
            result = VofFcoeFrame(node, parameters, header, frame, copy, received);
        }
    }
    // Done on every path past the parameter check, so that the offload mode of this test does not
    // carry over to the next one.
    VekSetOffloadMode(handle, 0);
    VofFree(frame);
    VofFree(copy);
    VofFree(received);
    VekStopAdapter(handle);
    return result;
}

VEK_STATUS _DaktVarnTestNfsPacketIdentification(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The caller can keep the adapter's present set-up by setting DontResetAdapter. The start and
    // the link reset below happen either way.
    if (parameters->DontResetAdapter == 0) VekResetAdapter(handle);
    VekSetRxDescriptorType(handle, 1);
    // Read once, so both passes poll the same queue.
    const uint32_t queue = VekGetCurrentRxQueue(handle);
    VekStartAdapter(handle);
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint32_t control = 0;
    VekReadMacRegister32(handle, kVofNfsControl, &control);
    // Puts 2 into the two-bit field at bits 9:8 and keeps the other bits: 0x1100 becomes 0x1200.
    VekWriteMacRegister32(handle, kVofNfsControl, (control & ~0x300u) | 0x200u);
    // The units are switched on only after the NFS control register has been written, and off
    // again before the adapter is stopped.
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);
    uint8_t* frame = VofAllocate();
    uint8_t* received = VofAllocate();
    VekMaskedDebugPrint(kMaskTest, "Starting NFS packet type identification test.\n");
    VEK_STATUS result = frame == nullptr || received == nullptr ? kNotEnoughSpace : VEK_SUCCESS;
    for (uint32_t pass = 0; pass < 2 && result == VEK_SUCCESS; ++pass) {
        result = VofNfsPass(node, parameters, pass, queue, frame, received, stop);
    }
    VofFree(frame);
    VofFree(received);
    VekSetTransmitUnit(handle, FALSE);
    VekSetReceiveUnit(handle, FALSE);
    VekStopAdapter(handle);
    return result;
}

VEK_STATUS _DaktVarnReceiveAndCheckIpv4Checksum(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_VALUE,
                                                uint8_t* checksum_good) {
    if (node == nullptr || checksum_good == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t* frame = VofAllocate();
    // Lack of memory is reported with the same code as a frame that never came, so the caller
    // cannot tell the two apart.
    if (frame == nullptr) return _DaktExpectedPacketNotReceived();
    uint8_t descriptor[16];
    // This stands unless a frame for this node arrives, which covers both a timeout and a failed
    // receive.
    VEK_STATUS result = _DaktExpectedPacketNotReceived();
    if (VofReceiveOurs(node, parameters, VekGetCurrentRxQueue(node->AdapterHandle), frame, descriptor)) {
        // A dword of 0x40 means checked and good. 0x8040 means checked and bad, which is still a
        // success here, since the caller knows whether it sent a bad checksum. Without bit 6 the
        // test fails and checksum_good is left unwritten.
        const uint32_t word = VofWord(descriptor, 12);
        if ((word & kVofIpv4Checked) != 0) {
            *checksum_good = (word & kVofIpv4Error) == 0 ? 1 : 0;
            result = VEK_SUCCESS;
        } else {
            VekMaskedDebugPrint(kMaskFailure, "IPv4 checksum test failed to set IPCS in RX descriptor.\n");
            result = _DaktPacketFailedValidation();
        }
    }
    VofFree(frame);
    return result;
}

VEK_STATUS _DaktVarnValidateSctpTxRxOffload(DAKT_ADAPTER_NODE* node, uint32_t packet_flags, DAKT_VALUE,
                                            uint32_t receive_status, DAKT_VALUE, uint32_t expected_checksum,
                                            uint8_t* frame, uint8_t bad_crc_pass) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t mac = VekGetMacType(handle);
    // The range test relies on the order of the MAC type values. A MAC below Q352, or from the VF
    // value upwards, fails without its flags being looked at.
    if (mac < VEK_MAC_VARN_Q352 || mac >= VEK_MAC_VARN_VF) return _DaktPacketFailedValidation();
    // Both are needed: the type bit says the frame was recognised as SCTP, and the status bit says
    // its checksum was examined. Without the second, a clear error bit would prove nothing.
    if ((packet_flags & kVofSctpType) == 0 || (receive_status & kVofL4Checked) == 0) {
        VekMaskedDebugPrint(kMaskFailure, "SCTP packet is not recognized.\n");
        return _DaktPacketFailedValidation();
    }
    const bool crc_error = (receive_status & kVofSctpCrcError) != 0;
    const uint32_t mode = VekGetOffloadMode(handle);
    // With transmit offload on, the CRC inserted into the frame is compared with the expected one.
    // Otherwise only the error bit is judged, against whether this pass sent a bad CRC on purpose.
    if ((mode & kVofSctpTransmitOffload) != 0) {
        // The frame is needed on this path only, so a null one is accepted when transmit offload
        // is off.
        if (frame == nullptr) return VEK_INVALID_PARAMETER;
        // An untagged frame has 14 bytes of Ethernet header and 20 of IPv4 header before SCTP. For
        // tagged frames the helper's length takes the place of the 14, and 0x10000000 wins when
        // both mode bits are set.
        uint32_t sctp = 34;
        if ((mode & 0x10000000u) != 0) sctp = _DaktGetSwitchTagLength(node, 0x10000000u) + 20;
        else if ((mode & 0x40000000u) != 0) sctp = _DaktGetSwitchTagLength(node, 0x40000000u) + 20;
        // The checksum sits 8 bytes into the SCTP header, after the ports and the verification
        // tag, so in an untagged frame it is at byte 42.
        return _DaktSctpTransmitCrcVerdict(frame + sctp + 8, expected_checksum, crc_error, _DaktPacketFailedValidation());
    }
    return _DaktSctpCrcErrorBitVerdict(bad_crc_pass, crc_error, _DaktPacketFailedValidation());
}

void _DaktVarnFillTupleFilterRecord(VEK_TUPLE_FILTER_CONFIGURATION* record, uint32_t filters, uint32_t queues) {
    // Record bytes from 4 on are the Settings bytes: the filter-kind count
    // at 12, the first-entry queue of each protocol index v at 16 + 4v, and
    // the clear-first flag at 6.
    const uint16_t kinds = 7;
    std::memcpy(record->Settings + 8, &kinds, sizeof(kinds));
    // Indexed by the protocol byte of an entry, so 256 places cover every value it can take.
    bool seen[256] = {};
    // Indexed by the filter kind. Kinds run from 1 to 7, so place 0 is not used.
    static const uint8_t kMaskByKind[8] = {0, 16, 15, 13, 14, 12, 4, 0};
    for (uint32_t i = 0; i < filters; ++i) {
        // The entry is filled by byte offset. For i = 0 the fields are 1, 0x101, 0x101 and 1, with
        // kind 1, mask 16 and protocol index 0.
        auto* entry = reinterpret_cast<uint8_t*>(&record->Entries[i]);
        VofPut32(entry + 0, i + 1);
        VofPut32(entry + 4, 0x101 + i);
        VofPut16(entry + 8, static_cast<uint16_t>(0x101 + i));
        VofPut16(entry + 10, static_cast<uint16_t>(i + 1));
        // The kinds take turns: entries 0 to 6 get 1 to 7, and entry 7 starts again at 1.
        const uint32_t kind = i % 7 + 1;
        entry[15] = static_cast<uint8_t>(kind);
        entry[14] = kMaskByKind[kind];
        // Kind 2 falls on entries 1, 8, 15 and so on, whose protocol index alternates 2, 1, 2.
        // Both values therefore turn up as soon as there are nine filters.
        if (kind == 2) entry[12] = (i + 1) % 2 == 1 ? 1 : 2;
        else if (kind == 1) entry[12] = 0;
        else entry[12] = static_cast<uint8_t>(i % 3);
        // Without queues the remainder would divide by zero, so bytes 13 and 16 then keep what the
        // caller's table held.
        if (queues != 0) {
            entry[13] = static_cast<uint8_t>(i % queues);
            entry[16] = 1;
        }
        const uint8_t v = entry[12];
        // Only the first kind 2 entry of each protocol index sets the queue. With 4 queues, entry
        // 1 stores queue 1 for index 2, and entry 8 stores queue 0 for index 1.
        if (kind == 2 && !seen[v]) {
            seen[v] = true;
            // Keeps the copy inside Settings whatever the index; a slot that does not fit is
            // skipped.
            if (12u + 4u * v + 4u <= sizeof(record->Settings)) {
                const uint32_t queue = entry[13];
                std::memcpy(record->Settings + 12 + 4 * v, &queue, 4);
            }
        }
    }
    record->Settings[2] = 1;
}

VEK_STATUS _DaktVarnConfigureTupleFiltersForTest(DAKT_ADAPTER_NODE* node, DAKT_VALUE record, DAKT_VALUE) {
    // The record arrives as a plain value because the function has a callback's signature, so the
    // caller must really have passed the address of such a record.
    auto* configuration = reinterpret_cast<VEK_TUPLE_FILTER_CONFIGURATION*>(record);
    if (node == nullptr || configuration == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Every filter the adapter reports gets an entry, so the caller's table must have room for at
    // least this many.
    const uint32_t filters = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    // The caller allocates the table; without one there is nothing to fill.
    if (filters != 0 && configuration->Entries == nullptr) return VEK_INVALID_PARAMETER;
    _DaktVarnFillTupleFilterRecord(configuration, filters, VekGetRxQueueCount(handle));
    return VekSetTupleFilterConfiguration(handle, configuration, TRUE);
}

void _DaktVarnFillTrafsortRecord(VEK_TRAFSORT_CONFIGURATION* record, VEK_TRAFSORT_FILTER* entries, uint32_t count,
                                 uint32_t queue) {
    // Both are cleared first, so any field not set below is 0. The entries must have room for
    // count times 64 bytes.
    std::memset(record, 0, sizeof(*record));
    std::memset(entries, 0, size_t{kVofTrafsortEntryBytes} * count);
    auto* first = reinterpret_cast<uint8_t*>(entries);
    // The fields sit where the family module reads a filter record (the
    // same places the generic steering test fills): flow-type code at 43,
    // then the tunnel byte, 16-bit and 32-bit fields at 44, 46 and 48, the
    // queue at 52, the action at 53 (1: remove) and the list mode at 56.
    if (count != 0) {
        first[43] = 13;
        first[44] = 0;
        VofPut16(first + 46, 0);
        VofPut32(first + 48, 0);
        first[52] = static_cast<uint8_t>(queue);
        first[53] = 0;
        VofPut32(first + 56, 0x400000);
    }
    // Entry 0 is the only filter to be installed, and the rest are marked for removal. With three
    // entries the bytes set are 117 and 181.
    for (uint32_t n = 1; n < count; ++n) first[kVofTrafsortEntryBytes * n + 53] = 1;
    // The record only points at the entries, so they must stay allocated until the configuration
    // call has returned.
    record->Entries = entries;
    // Record bytes 4 and 7 and the word at 16 are Settings bytes 0, 3 and 12.
    record->Settings[VEK_TRAFSORT_PERFECT] = 1;
    record->Settings[VEK_TRAFSORT_REINITIALISE] = 1;
    VofPut32(record->Settings + 12, 0);
}

VEK_STATUS _DaktQ503ConfigureFiltersForTunneledPackets(DAKT_ADAPTER_NODE* node, uint32_t queue, void* parameters) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t count = VekGetFilterCount(handle, VEK_FILTER_TYPE_TRAFSORT);
    // Failure here is a bare 1, for no filters as well as for a refused configuration, and success
    // is 0. Only the null node and the failed allocation return named codes.
    if (count == 0) return 1;
    // Replaces whatever offloads the caller had chosen instead of adding to them.
    if (parameters != nullptr) static_cast<DAKT_TXRX_PARAMETERS*>(parameters)->EnableOffloads = kVofTrafsortOffload;
    auto* entries = static_cast<VEK_TRAFSORT_FILTER*>(
        _VekAllocateMemory(size_t{kVofTrafsortEntryBytes} * count, DAKT_SOURCE, __LINE__));
    if (entries == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Failed to allocate memory for Trafsort filters.\n");
        return kNotEnoughSpace;
    }
    VEK_TRAFSORT_CONFIGURATION record;
    _DaktVarnFillTrafsortRecord(&record, entries, count, queue);
    // The status is kept so that the table is freed on both outcomes before the result is formed.
    const VEK_STATUS status = VekSetTrafsortConfiguration(handle, &record, TRUE);
    _VekFreeMemory(entries, DAKT_SOURCE, __LINE__);
    return status != VEK_SUCCESS ? 1 : 0;
}

VEK_STATUS _DaktVarnTestIovMailbox(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE*, int32_t*) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kMaskTest, "\n_DaktVarnTestIovMailbox Testing VF Mailbox\n");
    VekMaskedDebugPrint(kMaskTest, " Sending message 0xDEADBEEF from PF to VF0\n");
    // The mail record: VF number, length in words, then the words.
    uint32_t mail[2] = {};
    // Two 16-bit halves share the first dword: VF 0 and a length of one word.
    const uint16_t header[2] = {0, 1};
    std::memcpy(mail, header, sizeof(header));
    mail[1] = kVofMailboxMessage;
    VekSendPhysicalFunctionMail(handle, mail);
    VekMaskedDebugPrint(kMaskTest, " Receiving message on VF\n");
    // The message word starts at 0, so if nothing is received the comparison fails and the log
    // shows 0. The mail calls' own results are dropped, which leaves this word as the verdict.
    uint32_t answer[2] = {};
    std::memcpy(answer, header, sizeof(header));
    VekRcvPhysicalFunctionMail(handle, answer);
    if (answer[1] == kVofMailboxMessage) {
        VekMaskedDebugPrint(kMaskTest, " Mail sent successfully\n");
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskFailure, " Message was not correct. Received nothing or 0x%08x instead of 0xDEADBEEF\n",
                        answer[1]);
    return _DaktExpectedPacketNotReceived();
}

VEK_STATUS _DaktQ503TestDmac(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t earlier = 0;
    // Read before coalescing is enabled, because the value is needed twice: to keep the other bits
    // in the write and to derive the packet pacing.
    VekReadMacRegister32(handle, kVofDmacRegister, &earlier);
    VekWriteMacRegister32(handle, kVofDmacRegister, earlier | kVofDmacEnable);
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.PacketsToSend = 100;
    // The low 16 bits of the register are scaled by 64: a setting of 0x10 spaces the frames 1024
    // microseconds apart.
    parameters.PacketPacingMicrosecondValue = (earlier & 0xFFFF) * 64;
    parameters.PacketFormat = 0xFF010000u;
    parameters.IgnoreLinkStatus = 1;
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    // Set after the clearing, which would otherwise wipe it.
    settings.Size = sizeof(settings);
    settings.AutoNegEnabled = 0;
    // Advertised and forced speed are the same 10 Gb/s bit, so the run asks for one speed only,
    // with autonegotiation off and the adapter in MAC loopback.
    settings.AutoNegAdvertisedSpeedDuplex = 0x80;
    settings.ForcedSpeedDuplex = 0x80;
    settings.LoopbackMode = 1;
    DAKT_STOP stop = 0;  // the transmit engine wants a stop flag to watch
    // Coalescing stays on as the test switched it, until the next reset.
    return DaktTestTransmit(node, parameters, &settings, nullptr, 0, nullptr, &stop);
}

}  // extern "C"
