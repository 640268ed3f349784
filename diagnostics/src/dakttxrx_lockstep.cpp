// The lock-step engines: build a frame, send it, wait for it to come back
// (through a loopback, a plug or a responder), judge it and count it, and
// only then send the next. The plain engine is the engine table's lock-step
// row and hands a run to the variant its parameters ask for: several copies
// per transmit (Ex), frames the adapter completes itself (WithTxOffload), or
// a receive queue that manageability firmware shares (WithMngTolerance). The
// incrementing-payload test sends frames of random sizes and checks every
// frame that comes back against one reference.
#include <cstdio>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "dakttxrx_run.h"
#include "vek_device.h"
#include "vek_oscalls.h"

namespace {

constexpr uint32_t kMaskEntry = 0x10000u;

constexpr uint32_t kReceiveAttempts = 500;
constexpr uint32_t kReceivePollMs = 200;
constexpr uint32_t kFirstOption = 1;
constexpr uint32_t kMoreCopiesOption = 0x2;     // descriptor option: further copies of this frame follow
constexpr uint32_t kWriteBackCrcError = 0x2;    // received descriptor status: the frame's CRC was bad
constexpr uint32_t kLockstepSegmentation = 0x2000u;
constexpr uint32_t kMissingFrameLimit = 11;     // the offload engine ends at this many lost frames
constexpr uint32_t kIncPayloadFormat = 0xFF010000u;  // 802.3 frames with a length field, pattern 0
constexpr uint32_t kReferenceStart = 14;        // where the 802.3 payload and the reference count begin
constexpr uint32_t kDumpRowBytes = 8;

constexpr VEK_STATUS kLockstepNotReceived = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
constexpr VEK_STATUS kFailedValidation = DAKT_PACKET_FAILED_VALIDATION;
constexpr VEK_STATUS kFailedVlanValidation = DAKT_PACKET_FAILED_VLAN_VALIDATION;

enum class FinishLayout { Plain, Ex, TxOffload };

// Each variant's name (its entry and banner line), the heading of its finish
// report (the plain and Ex reports keep their older names) and the report's
// layout.
struct LockstepVariant {
    const char* name;
    const char* report;
    FinishLayout layout;
};
constexpr LockstepVariant kPlain = {"_DaktGenericTestTransmitAndReceiveLockStep",
                            "_DaktGenericTransmitAndReceiveLockStep Finish stats:\n", FinishLayout::Plain};
constexpr LockstepVariant kEx = {"_DaktGenericTestTransmitAndReceiveLockStepEx",
                         "_DaktGenericTransmitAndReceiveLockStepEx Finish stats:\n", FinishLayout::Ex};
constexpr LockstepVariant kTxOffload = {"_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload",
                                "_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload Finish stats:\n",
                                FinishLayout::TxOffload};
constexpr LockstepVariant kMng = {"_DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance",
                          "_DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance Finish stats:\n",
                          FinishLayout::Plain};




using Buffer = dakt_txrx::RunBuffer;

// What a lock-step run keeps from frame to frame.
struct Run {
    Run(DAKT_ADAPTER_NODE* n, DAKT_TXRX_PARAMETERS* p, uint8_t* d, uint16_t l, void* u, DAKT_STOP* s)
        : node(n), parameters(p), destination(d), length(l), data(u), stop(s), handle(n->AdapterHandle) {}

    DAKT_ADAPTER_NODE* node;
    DAKT_TXRX_PARAMETERS* parameters;
    uint8_t* destination;
    uint16_t length;
    void* data;
    DAKT_STOP* stop;
    VEK_ADAPTER_HANDLE handle;
    Buffer transmit{DAKT_FRAME_BUFFER_SIZE};
    Buffer receive{DAKT_FRAME_BUFFER_SIZE};
    uint32_t frame_length = 0;
    uint32_t option = kFirstOption;  // the descriptor option word the frames go with
    uint32_t vlan_id = 0;
    uint32_t frames_built = 0;       // also the association and tuple counter
};

void LogBanner(const char* name, const DAKT_TXRX_PARAMETERS* parameters) {
    VekMaskedDebugPrint(kMaskTest, "Entering %s\n", name);
    VekMaskedDebugPrint(kMaskTest, "This routine performs tx/rx in lock-step. This means\n");
    VekMaskedDebugPrint(kMaskTest, "we TX one packet, poll for write-back to show packet is transmitted,\n");
    VekMaskedDebugPrint(kMaskTest, "we poll hardware for a packet to receive, and we receive the packet\n");
    if (parameters != nullptr && parameters->VerifyReceiveData == 1) {
        VekMaskedDebugPrint(kMaskTest, "Then we byte compare the sent to the received packet.\n");
    }
}

// The start every lock-step variant shares: 1 without a node, 0xC86A2008
// without a usable link, else 0 with the progress callback run and the test
// state raised.
VEK_STATUS StartRun(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, DAKT_STOP* stop) {
    if (node == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Invalid adapter node so test cannot be run\n");
        return 1;
    }
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "Quitting because no valid link or loopback state.\n");
        return kNoUsableLink;
    }
    _DaktDetermineAndRunTxRxCallback(node);
    node->TestState = kRunningTestState;
    return VEK_SUCCESS;
}

void LogFinish(const LockstepVariant& variant, DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, VEK_STATUS result) {
    const DAKT_TXRX_STATISTICS& stats = node->Statistics;
    const FinishLayout layout = variant.layout;
    VekMaskedDebugPrint(kMaskTest, "%s", variant.report);
    if (layout == FinishLayout::Plain) {
        VekMaskedDebugPrint(kMaskTest, "   PacketsSent: %d\n", Count(stats.PacketsSent));
        VekMaskedDebugPrint(kMaskTest, "   PacketsReceived: %d\n", Count(stats.PacketsReceived));
        VekMaskedDebugPrint(kMaskTest, "   PacketsToSend: %d\n", Count(parameters->PacketsToSend));
        VekMaskedDebugPrint(kMaskTest, "   Verification Success: %d\n", Count(stats.DataCompareSuccesses));
    } else {
        VekMaskedDebugPrint(kMaskTest, "   PacketsSent = %d\n", Count(stats.PacketsSent));
        VekMaskedDebugPrint(kMaskTest, "   PacketsToSend: %d\n", Count(parameters->PacketsToSend));
        VekMaskedDebugPrint(kMaskTest, "   PacketsReceived: %d\n", Count(stats.PacketsReceived));
    }
    VekMaskedDebugPrint(kMaskTest, "   Verification Errors: %d\n", Count(stats.DataCompareFailures));
    if (layout != FinishLayout::TxOffload) {
        VekMaskedDebugPrint(kMaskTest, "   Returning code 0x%08x - %s\n", result, TextOf(result));
    }
}

// What one exchange came to, and whether it ends the run.
struct LockstepExchange {
    VEK_STATUS status;
    bool ends;
};

// Exchanges frames until the stop flag, an exchange that ends the run, or
// both goals: PacketsReceived reaching PacketsToReceive, and the frames sent
// (PacketsSent less `sent_before`) reaching PacketsToSend. The result is the
// last exchange's status; a run that sent nothing has lost its frame.
template <typename Pass>
VEK_STATUS Exchanges(Run& run, uint64_t sent_before, Pass pass) {
    DAKT_TXRX_PARAMETERS* parameters = run.parameters;
    const DAKT_TXRX_STATISTICS& stats = run.node->Statistics;
    bool received_all = NoGoal(parameters->PacketsToReceive);
    bool sent_all = false;
    VEK_STATUS result = _DaktExpectedPacketNotReceived();
    if (run.transmit.missing() || run.receive.missing()) return result;
    while (*run.stop != 1 && !(received_all && sent_all)) {
        _DaktDetermineAndRunTxRxCallback(run.node);
        LockstepExchange exchange = pass();
        result = exchange.status;
        if (exchange.ends) break;
        if (!received_all && stats.PacketsReceived >= parameters->PacketsToReceive) {
            VekMaskedDebugPrint(kMaskTest, "RxDone - PacketsSent = %d/%d\n", Count(stats.PacketsSent),
                                Count(parameters->PacketsToSend));
            received_all = true;
        }
        sent_all = parameters->PacketsToSend != 0 && stats.PacketsSent - sent_before >= parameters->PacketsToSend;
    }
    return result;
}

// The first frame is always built; later ones only when each frame differs.
bool BuildDue(const Run& run, bool offloads_differ) {
    const DAKT_TXRX_PARAMETERS* p = run.parameters;
    return run.frames_built == 0 || p->GenerateRandomPacketData == 1 || p->GenerateRandomPayloadData == 1 ||
           p->GenerateRandomPacketSize == 1 || (offloads_differ && p->EnableOffloads != 0);
}

void BuildFrame(Run& run) {
    run.frame_length = _DaktBuildPacket(run.node, run.parameters, run.destination, run.length, run.data,
                                        run.transmit.get()) &
                       0xFFFFu;
    ++run.frames_built;
}

VEK_STATUS SendFrame(Run& run, uint32_t* option) {
    uint32_t queue = VekGetCurrentTxQueue(run.handle);
    VEK_STATUS status =
        _DaktSendOnePacket(run.node, run.parameters, queue, run.transmit.get(), run.frame_length, option);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                            static_cast<int>(queue), status, TextOf(status));
    }
    return status;
}

void Pace(const DAKT_TXRX_PARAMETERS* parameters) {
    if (parameters->TxPacketPacingDisabled == 1) return;
    uint32_t pause = parameters->PacketPacingMicrosecondValue;
    VekDelayMicroseconds(pause != 0 ? pause : kDefaultPacingUs);
}

// Compares a frame taken for the one sent. A mismatch only skips the frame
// (it may be another station's): its failure count is taken back, and the
// timeout after it counts the exchange's one failure.
bool Matches(DAKT_ADAPTER_NODE* node, uint8_t* received, uint32_t received_length, const uint8_t* expected,
             uint32_t expected_length, uint32_t percentage, bool from_start) {
    uint8_t* wanted = const_cast<uint8_t*>(expected);
    uint8_t passed = from_start ? _DaktVerifyPacketDataFromStart(node, received, received_length, wanted,
                                                                 expected_length, percentage)
                                : _DaktVerifyPacketData(node, received, received_length, wanted, expected_length,
                                                        percentage);
    if (passed != 1) node->Statistics.DataCompareFailures--;
    return passed == 1;
}

void LogSkippedFrame(DAKT_ADAPTER_NODE* node, const VEK_STATUS* status) {
    VekMaskedDebugPrint(kMaskFailure, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                        Count(node->Statistics.PacketsReceived), 1);
    VekMaskedDebugPrint(kMaskFailure, "The packet may have arrived from an external source.\n");
    VekMaskedDebugPrint(kMaskFailure, "We'll attempt to receive again to see if other packets are pending.\n");
    if (status != nullptr) VekMaskedDebugPrint(kMaskFailure, "Status = %x.\n", *status);
}

// Nothing (more) came for the frame. With no frame skipped before, the frame
// is missing; after a skipped one the exchange failed validation, counted
// once however many timeouts follow.
VEK_STATUS TimedOut(DAKT_ADAPTER_NODE* node, bool skipped, bool* counted) {
    if (!skipped) {
        VekMaskedDebugPrint(kMaskFailure,
                            "Expected packet is not received. No data corruption occurred, but packet is missing\n");
        return _DaktExpectedPacketNotReceived();
    }
    if (!*counted) {
        VekMaskedDebugPrint(kMaskFailure, "Incrementing packet validation error count\n");
        node->Statistics.DataCompareFailures++;
        *counted = true;
    }
    return _DaktPacketFailedValidation();
}

bool EndsRun(const Run& run, VEK_STATUS status, uint8_t go_on_when_missing) {
    return dakt_txrx::ExchangeEndsRun(run.parameters, status, go_on_when_missing, run.node->Statistics.PacketsReceived);
}

// The plain engine's receive on the current receive queue.
VEK_STATUS ReceiveEcho(Run& run) {
    return dakt_txrx::ReceiveEcho({run.node, run.parameters, VekGetCurrentRxQueue(run.handle), run.receive.get(),
                                   run.transmit.get(), run.frame_length, run.option, run.vlan_id, true,
                                   "RxResources = 0, timed out retry %d of %d\n"});
}

// The frames one transmit of the Ex and offload variants should bring back:
// `needed` bytes (Ex) or frames, each compared with `expected`, or with the
// k-th of `segment_count` segments laid out one after another.
struct Expectation {
    uint32_t queue;
    bool on_current_queue;  // received from `queue` (else with VekReceiveData, the Ex way)
    bool tx_offload;        // its timeout text, and the write-back CRC check
    bool count_bytes;
    uint32_t needed;
    const uint8_t* expected;
    uint32_t expected_length;
    const uint8_t* segments;
    const uint32_t* segment_lengths;
};

bool Accepted(Run& run, const Expectation& e, uint32_t index, uint32_t length, uint32_t descriptor) {
    DAKT_ADAPTER_NODE* node = run.node;
    DAKT_TXRX_PARAMETERS* p = run.parameters;
    uint8_t* received = run.receive.get();
    if (_DaktValidatePacketAddressOnFirstQueue(node, received, p) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "Packet is not destined for me or header is corrupted\n");
        return false;
    }
    if (e.tx_offload && p->StopOnDescWbError == 1 && (descriptor & kWriteBackCrcError) != 0) {
        VekMaskedDebugPrint(kMaskFailure, "Descriptor write-back shows a CRC error! Stopping the loop\n");
        return false;
    }
    if (p->VerifyReceiveData != 1) return true;
    if (e.segments == nullptr) {
        return Matches(node, received, length, e.expected, e.expected_length, p->PacketVerifyPercentage, false);
    }
    uint32_t offset = 0;
    for (uint32_t k = 0; k < index; ++k) offset += e.segment_lengths[k];
    return Matches(node, received, length, e.segments + offset, e.segment_lengths[index], p->PacketVerifyPercentage,
                   true);
}

// Takes the frames of one transmit. A frame that fails the address check or
// the compare is skipped; after one, a timeout counts the exchange's failure
// and, when the run goes on after verify errors, the wait goes on too.
VEK_STATUS CollectFrames(Run& run, const Expectation& e) {
    DAKT_ADAPTER_NODE* node = run.node;
    DAKT_TXRX_PARAMETERS* p = run.parameters;
    bool skipped = false;
    bool counted = false;
    uint32_t taken = 0;
    uint32_t frames = 0;
    for (uint32_t attempt = 0; attempt < kReceiveAttempts; ++attempt) {
        uint32_t pending = _DaktPollForReceiveResources(node, e.queue, kReceivePollMs);
        if (pending == 0) {
            if (e.tx_offload) {
                VekMaskedDebugPrint(kMaskFailure,
                                    "_DaktGenericTestTransmitAndReceiveLockStepWithTxOffload - RxResources = 0, timed "
                                    "out retry %d or %d\n",
                                    static_cast<int>(attempt), static_cast<int>(kReceiveAttempts));
            } else {
                VekMaskedDebugPrint(kMaskFailure,
                                    "_DaktGenericTestTransmitAndReceiveLockStepEx - RxResources = 0, timed out retry "
                                    "%d of %d\n",
                                    static_cast<int>(attempt), static_cast<int>(kReceiveAttempts));
            }
            VEK_STATUS status = TimedOut(node, skipped, &counted);
            if (!skipped || p->ContinueAfterVerifyError != 1) return status;
            continue;
        }
        for (; pending > 0; --pending) {
            uint32_t length = DAKT_FRAME_BUFFER_SIZE;
            uint32_t descriptor = 0;
            uint8_t* received = run.receive.get();
            VEK_STATUS status = e.on_current_queue
                                    ? VekReceiveDataOnQueue(run.handle, e.queue, received, &length, &descriptor)
                                    : VekReceiveData(run.handle, received, &length, &descriptor);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kMaskFailure, "VekReceiveData failed with %x - %s\n", status, TextOf(status));
                return status;
            }
            if (!Accepted(run, e, frames, length, descriptor)) {
                skipped = true;
                LogSkippedFrame(node, nullptr);
                break;
            }
            node->Statistics.PacketsReceived++;
            ++frames;
            taken += e.count_bytes ? length : 1;
            if (taken >= e.needed) return counted ? _DaktPacketFailedValidation() : VEK_SUCCESS;
        }
    }
    if (!skipped) return _DaktExpectedPacketNotReceived();
    if (!counted) node->Statistics.DataCompareFailures++;
    return _DaktPacketFailedValidation();
}

// What every lock-step variant does around its passes: the banner, the
// common start, the run's buffers and the finish report.
VEK_STATUS LockStepEngine(const LockstepVariant& variant, DAKT_ENGINE_ARGUMENTS, VEK_STATUS (*passes)(Run&)) {
    LogBanner(variant.name, parameters);
    VEK_STATUS start = StartRun(node, parameters, stop);
    if (start != VEK_SUCCESS) return start;
    Run run(node, parameters, destination, length, data, stop);
    VEK_STATUS result = passes(run);
    LogFinish(variant, node, parameters, result);
    return result;
}

// One transmit of the Ex variant: copies of the frame until BytesPerTransmit
// bytes went out (at least one), every copy but the last marked as followed
// by more, then one pause.
VEK_STATUS SendCopies(Run& run) {
    DAKT_TXRX_PARAMETERS* p = run.parameters;
    uint32_t total = p->BytesPerTransmit;
    uint32_t sent = 0;
    do {
        uint32_t remaining = total - sent;
        run.option = remaining > run.frame_length ? run.option | kMoreCopiesOption : run.option & ~kMoreCopiesOption;
        uint32_t option = run.option;
        uint8_t* frame = run.transmit.get();
        uint32_t size = run.frame_length;
        VEK_STATUS status = p->ConfirmEveryTransmit == 1
                                ? VekTransmitDataAndConfirm(run.handle, frame, size, kConfirmTimeoutMs, &option)
                                : VekTransmitData(run.handle, frame, size, &option);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm failed code %08x, %s\n", status,
                                TextOf(status));
            return status;
        }
        DaktUpdateTxStats(run.node, p);
        sent += run.frame_length;
    } while (sent < total && run.frame_length != 0);
    Pace(p);
    return VEK_SUCCESS;
}

VEK_STATUS PlainPasses(Run& run) {
    DAKT_ADAPTER_NODE* node = run.node;
    DAKT_TXRX_PARAMETERS* parameters = run.parameters;
    return Exchanges(run, node->Statistics.PacketsSent, [&]() -> LockstepExchange {
        if (BuildDue(run, true)) {
            _DakTsetIpSec(node, parameters, run.frames_built);
            _DaktBuildTupleFilterPacket(node, parameters, run.frames_built);
            BuildFrame(run);
        }
        _DaktSelectNextVlanId(node, parameters, &run.option, &run.vlan_id);
        _DaktSelectTestQueue(node, parameters, 1);
        VekFlushReceiveQueue(run.handle, VekGetCurrentRxQueue(run.handle));
        VEK_STATUS status = SendFrame(run, &run.option);
        if (status != VEK_SUCCESS) return {status, true};
        status = ReceiveEcho(run);
        return {status, EndsRun(run, status, parameters->ContinueOnMissingPacket)};
    });
}

VEK_STATUS ExPasses(Run& run) {
    DAKT_TXRX_PARAMETERS* parameters = run.parameters;
    return Exchanges(run, 0, [&]() -> LockstepExchange {
        if (BuildDue(run, false)) BuildFrame(run);
        // The VLAN test's frames carry their own tag, which the receive side
        // strips while it filters: the copies go out with an outer tag of an
        // enabled id, as the plain engine's frames do, and come back as they
        // were built. Without the VLAN flags this changes nothing.
        _DaktSelectNextVlanId(run.node, parameters, &run.option, &run.vlan_id);
        VEK_STATUS status = SendCopies(run);
        if (status != VEK_SUCCESS) return {status, true};
        Expectation e = {};
        e.queue = 0;
        e.count_bytes = true;
        e.needed = parameters->BytesPerTransmit != 0 ? parameters->BytesPerTransmit : 1;
        e.expected = run.transmit.get();
        e.expected_length = run.frame_length;
        status = CollectFrames(run, e);
        return {status, EndsRun(run, status, parameters->ContinueAfterVerifyError)};
    });
}

// The frame as the adapter should complete it: full TCP checksums whatever
// the frame went out with, and with segmentation its segments (none when it
// could not be cut).
void BuildExpectedFrame(Run& run, uint8_t* expected, uint32_t* expected_length, bool segmenting, uint8_t* segments,
                        uint32_t* lengths, uint32_t* segment_count) {
    DAKT_ADAPTER_NODE* node = run.node;
    _DakTsetIpSec(node, run.parameters, run.frames_built);
    run.frame_length = _DaktBuildOffloadTestPacket(node, run.parameters, run.destination, run.length, run.data,
                                                   run.transmit.get());
    ++run.frames_built;
    std::memcpy(expected, run.transmit.get(), DAKT_FRAME_BUFFER_SIZE);
    *expected_length = run.frame_length;
    DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    uint32_t count = _DaktGetHeaderRecordCount(packet_template);
    for (uint32_t i = 0; i < count; ++i) {
        DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[i];
        if (record.HeaderType == DAKT_HEADER_TCP) record.Control.Tcp.ChecksumMode = 0;
    }
    _DaktHeadersToNetworkOrder(node, count, expected, *expected_length);
    _DaktInsertPacketChecksums(node, count, 0, expected, expected_length);
    _DaktHeadersToHostOrder(node, count, expected, *expected_length);
    *segment_count = 1;
    if (segmenting &&
        _DaktSegmentTcpPacket(node, expected, *expected_length, segments, lengths, segment_count) != VEK_SUCCESS) {
        *segment_count = 0;
    }
}

VEK_STATUS TxOffloadPasses(Run& run) {
    DAKT_TXRX_PARAMETERS* parameters = run.parameters;
    const bool segmenting = (VekGetOffloadMode(run.handle) & kLockstepSegmentation) != 0;
    Buffer expected(DAKT_FRAME_BUFFER_SIZE);
    Buffer segments(segmenting ? DAKT_SEGMENT_AREA_SIZE : 0);
    Buffer segment_lengths(segmenting ? DAKT_SEGMENT_MAXIMUM * sizeof(uint32_t) : 0);
    if (run.transmit.missing() || run.receive.missing() || expected.missing() ||
        (segmenting && (segments.missing() || segment_lengths.missing()))) {
        return kNotEnoughSpace;
    }
    uint32_t* lengths = reinterpret_cast<uint32_t*>(segment_lengths.get());
    uint32_t expected_length = 0;
    uint32_t segment_count = 1;
    uint32_t missing = 0;
    return Exchanges(run, 0, [&]() -> LockstepExchange {
        if (BuildDue(run, false)) {
            BuildExpectedFrame(run, expected.get(), &expected_length, segmenting, segments.get(), lengths,
                               &segment_count);
        }
        VekFlushReceiveQueue(run.handle, VekGetCurrentRxQueue(run.handle));
        VEK_STATUS status = SendFrame(run, &run.option);
        if (status != VEK_SUCCESS) return {status, true};
        Expectation e = {};
        e.queue = VekGetCurrentRxQueue(run.handle);
        e.on_current_queue = true;
        e.tx_offload = true;
        e.expected = expected.get();
        e.expected_length = expected_length;
        // A frame that could not be cut is compared whole.
        e.segments = segmenting && segment_count != 0 ? segments.get() : nullptr;
        e.segment_lengths = lengths;
        e.needed = e.segments != nullptr ? segment_count : 1;
        status = CollectFrames(run, e);
        if (status == kLockstepNotReceived) ++missing;
        if (status == kFailedValidation || status == kFailedVlanValidation) {
            VekMaskedDebugPrint(kMaskFailure, "   Returning code 0x%08x - %s\n", status, TextOf(status));
        }
        bool ends = EndsRun(run, status, parameters->ContinueOnMissingPacket) || missing >= kMissingFrameLimit;
        return {status, ends};
    });
}

VEK_STATUS MngPasses(Run& run) {
    DAKT_ADAPTER_NODE* node = run.node;
    DAKT_TXRX_PARAMETERS* parameters = run.parameters;
    return Exchanges(run, 0, [&]() -> LockstepExchange {
        if (BuildDue(run, true)) BuildFrame(run);
        _DaktSelectTestQueue(node, parameters, 1);
        VEK_STATUS status = SendFrame(run, &run.option);
        if (status != VEK_SUCCESS) return {status, true};
        uint32_t received_length = DAKT_FRAME_BUFFER_SIZE;
        status = _DaktPollForAndReceivePacket(node, parameters, VekGetCurrentRxQueue(run.handle), run.receive.get(),
                                              &received_length, nullptr);
        if (status == kLockstepNotReceived) {
            VekMaskedDebugPrint(kMaskFailure, "Expected packet is not received. No data corruption occurred, but "
                                              "packet is missing\n");
            return {status, parameters->ContinueOnMissingPacket != 1};
        }
        if (status == kFailedValidation) {
            // Only frames for other stations came: the firmware's own.
            VekMaskedDebugPrint(kMaskFailure, "Unexpected packet detected, possibly MNG packet. Ignoring\n");
            return {VEK_SUCCESS, false};
        }
        if (status == VEK_SUCCESS && parameters->VerifyReceiveData == 1 &&
            _DaktVerifyPacketData(node, run.receive.get(), received_length, run.transmit.get(), run.frame_length,
                                  parameters->PacketVerifyPercentage) != 1) {
            VekMaskedDebugPrint(kMaskFailure, "Corrupted packet #%d detected\n",
                                Count(node->Statistics.PacketsReceived));
            status = _DaktPacketFailedValidation();
        }
        return {status, EndsRun(run, status, parameters->ContinueOnMissingPacket)};
    });
}

}  // namespace

namespace dakt_txrx {

VEK_STATUS ReceiveEcho(const Echo& echo) {
    DAKT_ADAPTER_NODE* node = echo.node;
    DAKT_TXRX_PARAMETERS* p = echo.parameters;
    bool skipped = false;
    bool counted = false;
    std::memset(echo.received, 0, DAKT_FRAME_BUFFER_SIZE);
    for (uint32_t attempt = 0; attempt < kReceiveAttempts; ++attempt) {
        uint32_t length = DAKT_FRAME_BUFFER_SIZE;
        uint32_t descriptor = 0;
        VEK_STATUS status = _DaktPollForAndReceivePacket(node, p, echo.queue, echo.received, &length, &descriptor);
        if (status == VEK_SUCCESS && echo.check_vlan) {
            status = _DaktCheckReceivedVlanTag(node, p, echo.option, descriptor, echo.vlan_id, 0);
        }
        if (status == kLockstepNotReceived) {
            VekMaskedDebugPrint(kMaskFailure, echo.timeout_line, static_cast<int>(attempt),
                                static_cast<int>(kReceiveAttempts));
            return TimedOut(node, skipped, &counted);
        }
        bool bad_crc = status == VEK_SUCCESS && p->StopOnDescWbError == 1 && (descriptor & kWriteBackCrcError) != 0;
        if (bad_crc) {
            VekMaskedDebugPrint(kMaskFailure, "Descriptor write-back shows a CRC error! Stopping the loop\n");
        } else if (p->VerifyReceiveData != 1 ||
                   Matches(node, echo.received, length, echo.sent, echo.sent_length, p->PacketVerifyPercentage,
                           false)) {
            return status;
        }
        skipped = true;
        LogSkippedFrame(node, &status);
    }
    return TimedOut(node, skipped, &counted);
}

bool ExchangeEndsRun(const DAKT_TXRX_PARAMETERS* parameters, VEK_STATUS status, uint8_t go_on_when_missing,
                     uint64_t received) {
    if (status == kLockstepNotReceived) {
        VekMaskedDebugPrint(kMaskFailure, "Expected packet not received, total rx packets so far: %d\n",
                            Count(received));
        return go_on_when_missing != 1;
    }
    if (status == kFailedValidation || status == kFailedVlanValidation) {
        VekMaskedDebugPrint(kMaskFailure, "Breaking due to corrupted packet\n");
        return parameters->ContinueAfterVerifyError != 1;
    }
    return false;
}

}  // namespace dakt_txrx

extern "C" {

VEK_STATUS _DaktRunLockStep(DAKT_ENGINE_ARGUMENTS) {
    VekMaskedDebugPrint(kMaskEntry, "Entering %s\n", kPlain.name);
    if (_DaktIsOffloadVerificationNeeded(node, parameters) == 1) {
        return _DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(node, parameters, destination, length, data,
                                                                       stop);
    }
    if (parameters != nullptr && parameters->BytesPerTransmit != 0) {
        return _DaktGenericTestTransmitAndReceiveLockStepEx(node, parameters, destination, length, data, stop);
    }
    return LockStepEngine(kPlain, node, parameters, destination, length, data, stop,
                          PlainPasses);
}

VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStepEx(DAKT_ENGINE_ARGUMENTS) {
    return LockStepEngine(kEx, node, parameters, destination, length, data, stop, ExPasses);
}

VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(DAKT_ENGINE_ARGUMENTS) {
    return LockStepEngine(kTxOffload, node, parameters, destination, length, data, stop,
                          TxOffloadPasses);
}

VEK_STATUS _DaktGenericTestTransmitAndReceiveLockStepWithMngTolerance(DAKT_ENGINE_ARGUMENTS) {
    return LockStepEngine(kMng, node, parameters, destination, length, data, stop,
                          MngPasses);
}

// Frames of random sizes to everyone, each checked against one reference:
// the 802.3 payload counts up from 0 in every frame.
VEK_STATUS _DaktGenericTestTransmitAndReceiveIncPayload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                        void* destination, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr || stop == nullptr) return 1;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    if (VekStartAdapter(handle) != VEK_SUCCESS) return 1;
    VekSetTransmitUnit(handle, 1);
    VekSetReceiveUnit(handle, 1);
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) return 1;
    Buffer transmit(DAKT_FRAME_BUFFER_SIZE);
    Buffer receive(DAKT_FRAME_BUFFER_SIZE);
    Buffer reference(DAKT_FRAME_BUFFER_SIZE);
    if (transmit.missing() || receive.missing() || reference.missing()) return kNotEnoughSpace;
    parameters->GenerateRandomPacketSize = 1;
    parameters->PacketFormat = kIncPayloadFormat;
    uint8_t broadcast[6];
    uint8_t* to = destination != nullptr ? static_cast<uint8_t*>(destination) : broadcast;
    std::memset(to, 0xFF, sizeof(broadcast));
    std::memset(reference.get(), 0, kReferenceStart);
    for (uint32_t i = kReferenceStart; i < DAKT_FRAME_BUFFER_SIZE; ++i) {
        reference.get()[i] = static_cast<uint8_t>(i - kReferenceStart);
    }
    _DaktDetermineAndRunTxRxCallback(node);
    node->TestState = kRunningTestState;
    VEK_STATUS result = VEK_SUCCESS;
    while (*stop != 1) {
        uint32_t frame_length = _DaktBuildPacket(node, parameters, to, 0, nullptr, transmit.get());
        _DaktSelectTestQueue(node, parameters, 1);
        uint32_t queue = VekGetCurrentTxQueue(handle);
        result = _DaktSendOnePacket(node, parameters, queue, transmit.get(), frame_length, nullptr);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                static_cast<int>(queue), result, TextOf(result));
        }
        uint32_t pending = 0;
        if (VekGetReceiveResourceCount(handle, &pending) == VEK_SUCCESS && pending != 0) {
            _DaktSelectTestQueue(node, parameters, 0);
            uint32_t length = DAKT_FRAME_BUFFER_SIZE;
            uint32_t descriptor = 0;
            result = VekReceiveData(handle, receive.get(), &length, &descriptor);
            if (result == VEK_SUCCESS) {
                node->Statistics.PacketsReceived++;
                // The length field is the frame's own word: the compare
                // never reaches past what was received.
                const uint8_t* frame = receive.get();
                uint32_t claimed = length >= kReferenceStart ? static_cast<uint32_t>(frame[12] << 8 | frame[13]) : 0;
                uint32_t compared = claimed < length ? claimed : length;
                if (_DaktVerifyPacketData(node, receive.get(), compared, reference.get(), compared, 100) != 1) {
                    for (uint32_t row = 0; row < compared; row += kDumpRowBytes) {
                        char text[5 + 3 * kDumpRowBytes + 1] = "\n    ";
                        size_t used = 5;
                        for (uint32_t i = row; i < compared && i < row + kDumpRowBytes; ++i) {
                            used += static_cast<size_t>(std::snprintf(text + used, sizeof(text) - used, "%02X ",
                                                                      frame[i]));
                        }
                        VekMaskedDebugPrint(kMaskTest, "%s", text);
                    }
                    VekMaskedDebugPrint(kMaskTest, "\n-- END OF RX PACKET DATA---\n");
                    return 1;
                }
            }
        } else {
            result = _DaktExpectedPacketNotReceived();
        }
        _DaktDetermineAndRunTxRxCallback(node);
    }
    return result;
}

}  // extern "C"
