// The IEEE 1588 tests: the loopback check that the adapter latches transmit
// and receive time stamps, and the two ends of a PTP exchange over a wire.
// The master sends Sync and Follow_Up at an interval and answers Delay_Req
// with Delay_Resp; the slave answers Follow_Up with Delay_Req, measures the
// path delay and its offset from the four times, steps its clock and, after
// a set of samples, corrects its clock rate. Both run until the operator
// stops them and leave what they saw in the caller's record.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_internal.h"
#include "dakt_offload.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_private.h"
#include "vek_settings.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/dakt_offload_ptp"

namespace {

constexpr uint32_t kPtpBufferBytes = 0x4000;
constexpr uint32_t kPtpMask = 0x1000000u;  // the time-sync test logs
constexpr uint32_t kPtpSupportFrames = 256;
constexpr uint32_t kPtpPatternOnly = 0xFF370001u;
constexpr uint32_t kPtpStampReads = 6;
constexpr uint32_t kPtpStampWaitUs = 100;
constexpr uint32_t kPtpSyncTries = 11;
constexpr uint32_t kPtpHeaderBytes = 34;
constexpr uint32_t kPtpSequenceOffset = 30;  // in the PTP header
constexpr VEK_STATUS kPtpNoTimestamp = 0xC86A2030u;

constexpr uint8_t kPtpSync = 0;
constexpr uint8_t kPtpDelayRequest = 1;
constexpr uint8_t kPtpFollowUp = 8;
constexpr uint8_t kPtpDelayResponse = 9;

VEK_STATUS PtpTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8017, "The TimeSync test failed"); }

uint8_t* PtpAllocate(uint32_t bytes) {
    auto* buffer = static_cast<uint8_t*>(_VekAllocateMemory(bytes, DAKT_SOURCE, __LINE__));
    if (buffer != nullptr) std::memset(buffer, 0, bytes);
    return buffer;
}
void PtpFree(void* buffer) {
    if (buffer != nullptr) _VekFreeMemory(buffer, DAKT_SOURCE, __LINE__);
}

uint32_t Low(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t High(uint64_t value) { return static_cast<uint32_t>(value >> 32); }

// The template of a PTP test frame, innermost record first.
void AddPtpRecords(DAKT_ADAPTER_NODE* node, bool default_ptp, uint8_t message_type, uint16_t sequence_id) {
    _DaktClearPacketTemplate(node);
    _DaktAddHeaderRecord(node, DAKT_HEADER_TCP);
    _DaktAddHeaderRecord(node, DAKT_HEADER_IPV4);
    if (default_ptp) {
        _DaktAddHeaderRecord(node, DAKT_HEADER_PTP);
    } else {
        _DaktAddPtpHeaderRecord(node, message_type, sequence_id);
    }
    _DaktAddHeaderRecord(node, DAKT_HEADER_ETHERNET);
}

void UpdateTargetClock(DAKT_ADAPTER_NODE* node, const DAKT_TIMESYNC_PARAMETERS* record) {
    if (record->UpdateTargetTimeClock == 1) VekUpdateTargetTimeClock(node->AdapterHandle);
}

// A PTP message received: its header in host order, the sequence id the
// adapter latched with its receive time (the header's when the family cannot
// tell), and where its message body starts.
struct PtpReceived {
    uint8_t header[kPtpHeaderBytes];
    uint16_t latched;
    uint8_t type;
    uint16_t sequence;
    uint32_t body;
};

// Takes a good PTP frame: reads the latched sequence id and receive time and
// the frame's PTP header. False for anything else.
bool TakePtpFrame(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record, VEK_STATUS status, uint8_t* frame,
                  uint32_t length, PtpReceived* out) {
    if (status != VEK_SUCCESS || length == 0) return false;
    if (_DaktProcessReceivedPacket(node, &record->TxrxParameters, frame, length, nullptr, 0) != 1) return false;
    // The link layer's kind, and where its PTP header starts.
    uint32_t kind = 0;
    const uint32_t header = _DaktGetLinkLayerHeaderType(frame, length, &kind);
    if (kind != DAKT_HEADER_PTP && kind != DAKT_HEADER_VLAN_PTP) return false;
    if (header > length || length - header < kPtpHeaderBytes) return false;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint16_t latched = 0;
    const VEK_STATUS latch_status = VekTimesyncGetRxSequenceId(handle, &latched);
    VekTimesyncGetRxPacketTimestamp(handle, &record->RxTimestamp);
    std::memcpy(out->header, frame + header, kPtpHeaderBytes);
    _DaktPtpHeaderToHostOrder(out->header);
    out->type = static_cast<uint8_t>(out->header[0] & 0x0F);
    std::memcpy(&out->sequence, out->header + kPtpSequenceOffset, 2);
    out->latched = latch_status == VEK_NOT_IMPLEMENTED ? out->sequence : latched;
    uint64_t history = 0;
    out->body = _DaktFindPtpMessage(frame, length, &history);
    return true;
}

// The 8-byte time stamp a Follow_Up or Delay_Resp carries, least
// significant word first; 0 when the frame is too short to hold one.
uint64_t CarriedTimestamp(const uint8_t* frame, uint32_t length, uint32_t offset) {
    if (offset > length || length - offset < 8) return 0;
    uint64_t low = 0;
    uint64_t high = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        low |= static_cast<uint64_t>(frame[offset + i]) << (8 * i);
        high |= static_cast<uint64_t>(frame[offset + 4 + i]) << (8 * i);
    }
    return high << 32 | low;
}

bool SameStation(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

// The slave's sample set is full: the mean step corrects the clock rate
// when it is small enough to be drift rather than a jump.
void AdjustClockRate(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record) {
    UpdateTargetClock(node, record);
    const uint64_t threshold = VekRescaleAndDivide(record->SystemTimerPeriod.Mantissa,
                                                   record->SystemTimerPeriod.Exponent, 64, 3);
    int64_t sum = 0;
    for (uint32_t i = 0; i < record->SampleCount; ++i) sum += record->Samples[i].Step;
    const int64_t count = static_cast<int64_t>(record->SampleCount);
    const int64_t mean = sum / count;
    const uint64_t span = record->Samples[record->SampleCount - 1].T1 - record->Samples[0].T1;
    const uint64_t rate_base = span / record->SampleCount;
    const uint64_t magnitude = mean < 0 ? 0 - static_cast<uint64_t>(mean) : static_cast<uint64_t>(mean);
    if (magnitude < threshold && record->NoClockAdjustment != 1) {
        const uint64_t raw = static_cast<uint64_t>(mean);
        VekTimesyncAdjustForClockRateError(node->AdapterHandle, Low(rate_base), High(rate_base), Low(raw), High(raw));
    }
    const uint64_t raw_sum = static_cast<uint64_t>(sum);
    VekMaskedDebugPrint(kPtpMask, "Adjustment Buffer, %d,%u,%d,%u\n", static_cast<int>(High(span)), Low(span),
                        static_cast<int>(High(raw_sum)), Low(raw_sum));
    record->SampleCount = 0;
}

// A Delay_Resp of the current exchange: with all four times the delay, the
// offset step and the sample.
void CompleteExchange(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record) {
    if (record->T1 == 0 || record->T2 == 0 || record->T3 == 0 || record->T4 == 0) return;
    const int64_t outward = static_cast<int64_t>(record->T2 - record->T1);
    const int64_t inward = static_cast<int64_t>(record->T4 - record->T3);
    record->MeanPathDelay = (outward + inward) / 2;
    VekTimesyncGetSystemTime(node->AdapterHandle, &record->SystemTime);
    const int64_t step = static_cast<int64_t>(record->T1 + static_cast<uint64_t>(record->MeanPathDelay) - record->T2);
    if (record->NoClockAdjustment != 1) {
        const uint64_t raw = static_cast<uint64_t>(step);
        VekTimesyncWriteTimeAdjustment(node->AdapterHandle, Low(raw), High(raw));
    }
    if (record->SampleCount < record->SamplesPerAdjustment) {
        record->Samples[record->SampleCount].Step = step;
        record->Samples[record->SampleCount].T1 = record->T1;
        ++record->SampleCount;
    }
    VekMaskedDebugPrint(kPtpMask, "Timesync, %d,%u,%d,%u,%d,%u,%d,%u,%d\n", static_cast<int>(High(record->T1)),
                        Low(record->T1), static_cast<int>(High(record->T2)), Low(record->T2),
                        static_cast<int>(High(record->T3)), Low(record->T3), static_cast<int>(High(record->T4)),
                        Low(record->T4), static_cast<int>(Low(static_cast<uint64_t>(record->MeanPathDelay))));
}

}  // namespace

extern "C" {

VEK_STATUS _DaktSendPtpMessage(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record, uint8_t message_type,
                               uint16_t sequence_id, uint32_t timestamp_low, uint32_t timestamp_high) {
    if (node == nullptr || record == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_PARAMETERS* parameters = &record->TxrxParameters;
    uint8_t* frame = PtpAllocate(kPtpBufferBytes);
    if (frame == nullptr) return kNotEnoughSpace;
    VekTimesyncClearTxPacketTimestamp(handle);
    AddPtpRecords(node, false, message_type, sequence_id);
    uint8_t stamp[8];
    for (uint32_t i = 0; i < 4; ++i) {
        stamp[i] = static_cast<uint8_t>(timestamp_low >> (8 * i));
        stamp[4 + i] = static_cast<uint8_t>(timestamp_high >> (8 * i));
    }
    const uint32_t length = _DaktBuildPacketFromTemplate(node, parameters, stamp, sizeof(stamp), frame);
    _DaktSelectTestQueue(node, parameters, 1);
    uint32_t flags = 1;
    const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, VekGetCurrentTxQueue(handle), frame, length, &flags);
    PtpFree(frame);
    for (uint32_t read = 0; read < kPtpStampReads; ++read) {
        if (read != 0) VekDelayMicroseconds(kPtpStampWaitUs);
        if (VekTimesyncGetTxPacketTimestamp(handle, &record->TxTimestamp) != kPtpNoTimestamp) break;
    }
    return sent;
}

VEK_STATUS _DaktGenericTestTimeSyncSupportinHw(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                               void* link_settings, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    _DaktStartAdapterForTest(node, parameters, static_cast<VEK_LINK_SETTINGS*>(link_settings), 1);
    VekSetTxDescriptorType(handle, 1);
    VekSetRxDescriptorType(handle, 1);
    _DaktResetLinkForTest(node, static_cast<VEK_LINK_SETTINGS*>(link_settings));
    const bool link = _DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) == 1;
    uint8_t* frame = PtpAllocate(kPtpBufferBytes);
    uint8_t* received = PtpAllocate(kPtpBufferBytes);
    parameters->PacketFormat = kPtpPatternOnly;
    parameters->AcceptBroadcastPackets = 1;
    AddPtpRecords(node, true, 0, 0);
    const uint32_t length = frame != nullptr ? _DaktBuildPacketFromTemplate(node, parameters, nullptr, 0, frame) : 0;
    VekMaskedDebugPrint(kMaskTest, "Running TimeSync support test\n");
    VEK_STATUS result = VEK_SUCCESS;
    if (frame == nullptr || received == nullptr) {
        // Nothing could be sent, so nothing was shown: the missing buffer is
        // the answer rather than a pass.
        result = kNotEnoughSpace;
    } else {
        for (uint32_t n = 0; n < kPtpSupportFrames; ++n) {
            if (stop != nullptr && *stop == 1) break;
            uint32_t flags = 1;
            const VEK_STATUS sent = _DaktSendOnePacket(node, parameters, 0, frame, length, &flags);
            if (sent != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "Timesync Error, packet did not transmit.\n");
                result = sent;
                break;
            }
            uint32_t received_length = kPtpBufferBytes;
            uint32_t descriptor = 0;
            const VEK_STATUS status = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(handle),
                                                                   received, &received_length, &descriptor);
            if (status == DAKT_EXPECTED_PACKET_NOT_RECEIVED) {
                VekMaskedDebugPrint(kMaskFailure, "Packet was not received TimeSync test.\n");
                // Where the frame went is the loopback the port reports
                // now, whichever set it (the caller's settings or the
                // family's default mode). Without one it went out on the
                // wire, where only a plug sends it back: a link partner
                // takes it. In a loopback of the port's own it never
                // reached the wire, so nothing outside is to blame.
                // (Without link and loopback it went nowhere: the link state
                // says so.)
                VEK_LINK_STATE state = {};
                state.Size = sizeof(state);
                const uint32_t mode = VekGetLinkState(handle, &state) == VEK_SUCCESS ? state.LoopbackMode : 0u;
                if (mode != 0) {
                    _DaktNoteFailureCause("The time sync frame went out in the port's own loopback (mode %u) and "
                                          "nothing was received\n", mode);
                } else if (link) {
                    _DaktNoteFailureCause("The time sync frame went out on the wire and did not come back: this port "
                                          "has no loopback of its own, so only a loopback plug returns it; none is "
                                          "fitted, the port receives nothing, or the line loses it\n");
                }
                result = status;
                break;
            }
            if (status == DAKT_PACKET_FAILED_VALIDATION) {
                VekMaskedDebugPrint(kMaskFailure, "Packet validation error TimeSync test.\n");
                result = status;
                break;
            }
            if (status != VEK_SUCCESS) continue;
            VekMaskedDebugPrint(kMaskTest, "TimeSync Test successfully received packet.\n");
            if (VekCheckValidTimeStamp(handle) != VEK_SUCCESS) {
                result = PtpTestFailed();
                break;
            }
        }
    }
    VekSetOffloadMode(handle, 0);
    PtpFree(frame);
    PtpFree(received);
    VekSetTxDescriptorType(handle, 0);
    VekSetRxDescriptorType(handle, 0);
    VekStopAdapter(handle);
    return result;
}

VEK_STATUS _DaktGenericTestTimesyncMasterMode(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record,
                                              DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktGenericTestTimesyncMasterMode\n");
    VekMaskedDebugPrint(kMaskTest, "This routine performs timesync in master mode.  This means\n");
    VekMaskedDebugPrint(kMaskTest, "that we transmit sync and follow_up packets at a specified\n");
    VekMaskedDebugPrint(kMaskTest, "interval.  We also respond to delay request packets\n");
    if (node == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Invalid adapter node so test cannot be run\n");
        return 1;
    }
    if (record == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint64_t interval = VekRescaleAndDivide(record->SystemTimerPeriod.Mantissa, record->SystemTimerPeriod.Exponent,
                                                  record->SyncInterval.Mantissa, record->SyncInterval.Exponent);
    _DaktDetermineAndRunTxRxCallback(node);
    UpdateTargetClock(node, record);
    node->TestState = kRunningTestState;
    uint8_t* received = PtpAllocate(kPtpBufferBytes);
    _DaktPollForValidLink(node, stop, 0, record->TxrxParameters.IgnoreLinkStatus);
    uint64_t last_sync = 0;
    VEK_STATUS result = VEK_SUCCESS;
    while (*stop != 1 && received != nullptr) {
        _DaktDetermineAndRunTxRxCallback(node);
        UpdateTargetClock(node, record);
        uint32_t length = kPtpBufferBytes;
        uint32_t status_word = 0;
        uint8_t descriptor[16] = {};
        result = VekReceiveDataAndDescriptor(handle, received, &length, &status_word, descriptor);
        PtpReceived message;
        if (TakePtpFrame(node, record, result, received, length, &message) && message.type == kPtpDelayRequest &&
            message.sequence == message.latched) {
            ++record->DelayRequestsReceived;
            if (record->RxTimestamp != 0) {
                result = _DaktSendPtpMessage(node, record, kPtpDelayResponse, record->SequenceId, Low(record->RxTimestamp),
                                             High(record->RxTimestamp));
                ++record->DelayResponsesSent;
            }
        }
        VekTimesyncGetSystemTime(handle, &record->SystemTime);
        if (record->SystemTime <= last_sync + interval) continue;
        for (uint32_t attempt = 0; attempt < kPtpSyncTries; ++attempt) {
            UpdateTargetClock(node, record);
            ++record->SequenceId;
            result = _DaktSendPtpMessage(node, record, kPtpSync, record->SequenceId, 0, 0);
            if (record->TxTimestamp != 0) break;
        }
        if (record->TxTimestamp != 0) {
            ++record->SyncsSent;
            result = _DaktSendPtpMessage(node, record, kPtpFollowUp, record->SequenceId, Low(record->TxTimestamp),
                                         High(record->TxTimestamp));
            ++record->FollowUpsSent;
        }
        VekTimesyncGetSystemTime(handle, &last_sync);
    }
    PtpFree(received);
    return result;
}

VEK_STATUS _DaktGenericTestTimesyncSlaveMode(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS* record,
                                             DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktGenericTestTimesyncSlaveMode\n");
    VekMaskedDebugPrint(kMaskTest, "This routine performs timesync in slave mode.  This means\n");
    VekMaskedDebugPrint(kMaskTest, "that we transmit delay request packets periodically, and \n");
    VekMaskedDebugPrint(kMaskTest, "respond to sync events.\n");
    if (node == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Invalid adapter node so test cannot be run\n");
        return 1;
    }
    if (record == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    // A rate correction divides by the sample count: a run without samples
    // is refused before it starts.
    if (record->SamplesPerAdjustment == 0) {
        VekMaskedDebugPrint(kMaskFailure, "SamplesPerAdjustment must be at least 1\n");
        return VEK_INVALID_PARAMETER;
    }
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VekMaskedDebugPrint(kPtpMask, "Timesync, T1 Hi, T1 Lo, T2 Hi, T2 Lo, T3 Hi, T3 Lo, T4 Hi, T4 Lo, Delay\n");
    VekMaskedDebugPrint(kPtpMask, "Adjustment Buffer, Hi Time, Lo Time, Hi Adj, Lo Adj\n");
    _DaktDetermineAndRunTxRxCallback(node);
    node->TestState = kRunningTestState;
    uint8_t* received = PtpAllocate(kPtpBufferBytes);
    record->Samples = static_cast<DAKT_TIMESYNC_SAMPLE*>(
        _VekAllocateMemory(record->SamplesPerAdjustment * sizeof(DAKT_TIMESYNC_SAMPLE), DAKT_SOURCE, __LINE__));
    record->SampleCount = 0;
    _DaktPollForValidLink(node, stop, 0, record->TxrxParameters.IgnoreLinkStatus);
    // The master is the station of the first Sync, or the one the caller
    // names: Follow_Ups and Delay_Resps of other stations belong to other
    // exchanges and would mix two clocks into one sample.
    static const uint8_t kUnset[6] = {0, 0, 0, 0, 0, 0};
    uint8_t master[6];
    std::memcpy(master, record->TxrxParameters.ExpectedSourceAddress, 6);
    bool locked = !SameStation(master, kUnset);
    VEK_STATUS result = VEK_SUCCESS;
    while (*stop != 1 && record->Samples != nullptr && received != nullptr) {
        _DaktDetermineAndRunTxRxCallback(node);
        UpdateTargetClock(node, record);
        uint32_t length = kPtpBufferBytes;
        uint32_t status_word = 0;
        result = VekReceiveData(handle, received, &length, &status_word);
        PtpReceived message;
        const bool taken = TakePtpFrame(node, record, result, received, length, &message);
        const uint8_t* source = received + 6;
        if (taken && locked && !SameStation(source, master)) {
            // Another station's message: not part of this exchange.
        } else if (taken && message.type == kPtpSync && message.sequence == message.latched) {
            if (!locked) {
                std::memcpy(master, source, 6);
                locked = true;
            }
            record->SequenceId = message.sequence;
            ++record->SyncsReceived;
            record->T1 = 0;
            record->T2 = record->RxTimestamp;
        } else if (taken && message.type == kPtpFollowUp && message.sequence == record->SequenceId) {
            record->T1 = CarriedTimestamp(received, length, message.body);
            ++record->FollowUpsReceived;
            record->T4 = 0;
            for (uint32_t attempt = 0; attempt < kPtpSyncTries; ++attempt) {
                UpdateTargetClock(node, record);
                result = _DaktSendPtpMessage(node, record, kPtpDelayRequest, record->SequenceId, 0, 0);
                if (record->TxTimestamp != 0) {
                    ++record->DelayRequestsSent;
                    record->T3 = record->TxTimestamp;
                    break;
                }
            }
        } else if (taken && message.type == kPtpDelayResponse && message.sequence == record->SequenceId &&
                   message.sequence == message.latched) {
            record->T4 = CarriedTimestamp(received, length, message.body);
            ++record->DelayResponsesReceived;
            CompleteExchange(node, record);
        }
        if (record->SampleCount >= record->SamplesPerAdjustment) AdjustClockRate(node, record);
    }
    PtpFree(received);
    return result;
}

}  // extern "C"
