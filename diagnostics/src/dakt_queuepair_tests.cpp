// The queue-pair family's traffic tests: the loopback engine, whose frames
// go to the broadcast address, and the PHY loopback that runs it up to five
// times; the bulk same-packet test that keeps the whole send ring going
// with one frame; the external loopback at 10 Gb/s through a plug; and the
// preconfigured loopback.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_os.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
#define DAKT_SOURCE "./src/quib_d"

namespace {

constexpr uint32_t kQpTestStatisticsBytes = 152;
constexpr uint32_t kQpLoopbackRuns = 5;
constexpr uint32_t kQpPhyLoopback = 2;
constexpr uint32_t kQpForced10Gb = 0x8000;
constexpr uint32_t kQpFrameBytes = 16384;
constexpr uint32_t kQpBulkFormat = 0xFF060001u;
constexpr uint32_t kQpEveryDescriptor = 0xFFFFFFFFu;
constexpr uint64_t kQpEndless = 0xFFFFFFFFull;
constexpr uint32_t kQpRandomPattern = 1;
constexpr uint32_t kQpSetupMask = 24;
constexpr uint32_t kQpQuietMask = 0x810000u;


bool QpReadFacts(DAKT_ADAPTER_NODE* node, VEK_QUIB_DIAGNOSTIC_FACTS* facts) {
    std::memset(facts, 0, sizeof(*facts));
    return _VekQuibGetDiagnosticFacts(node->AdapterHandle, facts) != FALSE;
}


// A zeroed block of the run, freed with the run.
class QpBuffer {
public:
    explicit QpBuffer(bool wanted)
        : memory_(wanted ? static_cast<uint8_t*>(_VekAllocateMemory(kQpFrameBytes, DAKT_SOURCE, __LINE__)) : nullptr) {
        if (memory_ != nullptr) std::memset(memory_, 0, kQpFrameBytes);
    }
    ~QpBuffer() { _VekFreeMemory(memory_, DAKT_SOURCE, __LINE__); }
    QpBuffer(const QpBuffer&) = delete;
    QpBuffer& operator=(const QpBuffer&) = delete;
    uint8_t* get() const { return memory_; }

private:
    uint8_t* memory_;
};

// The bulk test hands over to the frame-by-frame engine when the frame
// cannot be one fixed frame in every descriptor.
bool QpNeedsFrameByFrame(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters) {
    return parameters->GenerateRandomPacketSize == 1 ||
           DAKT_PAYLOAD_PATTERN(parameters->PacketFormat) == kQpRandomPattern ||
           VekGetTxDescriptorType(node->AdapterHandle) != 0 || parameters->EnableOffloads != 0 ||
           parameters->TransmitDescriptor.UseCustomDescriptors == 1;
}

void QpLogBulkBanner() {
    static const char* const kQpBanner[] = {
        "Entering _DaktQuibTransmitAndReceiveSamePacket\n",
        "This routine is used when one packet can be generated and\n",
        "transmitted over again - data pattern and size are fixed\n",
        "not random. The packet is built and the adapter's resources\n",
        "are filled with this packet. Then the adapter is told to\n",
        "keep transmitting as fast as possible (move tail to head - 1).\n",
    };
    for (const char* line : kQpBanner) VekMaskedDebugPrint(kQpSetupMask, "%s", line);
}

// Loads the frame into the selected transmit queue, or into every queue in
// turn; returns the load's status and leaves the count loaded in `load`.
VEK_STATUS QpLoad(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* frame, uint32_t frame_length,
                  uint32_t wanted, uint32_t* load) {
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const bool every_queue = parameters->TxQueueNumber == kRotateQueues;
    const uint32_t queues = every_queue ? VekGetTxQueueCount(handle) : 1;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t i = 0; i < queues; ++i) {
        if (every_queue) _DaktSelectTestQueue(node, parameters, 1);
        *load = wanted;
        status = VekLoadPackets(handle, VekGetCurrentTxQueue(handle), frame, frame_length, frame_length, load);
        VekMaskedDebugPrint(kQpSetupMask, "VekLoadPackets added %d packets\n", static_cast<int>(*load));
    }
    return status;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- loopback engine and PHY loopback

VEK_STATUS _DaktQuibLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr || parameters == nullptr || link_settings == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    const uint32_t restart_budget = DaktRestartBudget(static_cast<uint32_t>(parameters->PacketsToSend));
    if (parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1) {
        _DaktShuffleRandomPool(node, 0);
    }
    VekReadAdapterMacAddress(handle, node->StationAddress);
    VekResetLink(handle, link_settings, nullptr);
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);
    VekSetTransmitUnit(handle, TRUE);
    VekSetReceiveUnit(handle, TRUE);

    uint8_t broadcast[6];
    std::memcpy(broadcast, kBroadcast, sizeof(broadcast));
    return _DaktLockStepUntilReceived(node, parameters, link_settings, broadcast, length, data, stop,
                                      "_DaktQuibLoopback", restart_budget, kQpTestStatisticsBytes);
}

VEK_STATUS _DaktQuibRunLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop,
                                uint32_t mode) {
    return _DaktRunFamilyLoopbackMode(node, parameters, link_settings, length, data, stop, mode,
                                      &_DaktQuibLoopbackFamily);
}

// ---------------------------------------------------------------- bulk same-packet test

VEK_STATUS _DaktQuibTransmitAndReceiveSamePacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                 uint8_t* destination, uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_QUIB_DIAGNOSTIC_FACTS module;
    QpReadFacts(node, &module);
    VekMaskedDebugPrint(kQpSetupMask, "Entering _DaktQuibTransmitAndReceiveSamePacket before clearing stats\n");
    DaktClearStatistics(node);
    VekMaskedDebugPrint(kQpSetupMask, "Entering _DaktQuibTransmitAndReceiveSamePacket after clearing stats\n");
    if (QpNeedsFrameByFrame(node, parameters)) {
        VekMaskedDebugPrint(kQpSetupMask, "Entering _DaktQuibTransmitAndReceive instead of bulk transmit\n");
        return _DaktGenericTransmitAndReceive(node, parameters, destination, length, data, stop);
    }
    QpLogBulkBanner();
    parameters->TxQueueNumber = 0;
    parameters->RxQueueNumber = 0;
    _DaktSelectTestQueue(node, parameters, 1);
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kQpSetupMask, "_DaktTransmitAndReceive: Quitting because no link.\n");
        return kNoUsableLink;
    }

    // The frame is built whether or not received frames are compared:
    // without it there is nothing to load.
    const bool verify = parameters->VerifyReceiveData == 1;
    QpBuffer frame(true), received(verify), expected(verify);
    if (frame.get() == nullptr || (verify && (received.get() == nullptr || expected.get() == nullptr))) {
        return kNotEnoughSpace;
    }
    parameters->PacketFormat = kQpBulkFormat;
    uint8_t broadcast[6];
    std::memcpy(broadcast, kBroadcast, sizeof(broadcast));
    const uint32_t frame_length = _DaktBuildPacket(node, parameters, broadcast, length, data, frame.get());
    if (verify) std::memcpy(expected.get(), frame.get(), kQpFrameBytes);

    uint32_t ring = 0;
    VekGetTxResourceAllocationAmount(handle, &ring);
    const uint64_t goal = parameters->PacketsToSend;
    const uint32_t wanted = (goal >> 32) != 0 || goal >= ring ? kQpEveryDescriptor : static_cast<uint32_t>(goal);
    uint32_t load = 0;
    VEK_STATUS status = QpLoad(node, parameters, frame.get(), frame_length, wanted, &load);
    _DaktDetermineAndRunTxRxCallback(node);

    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    uint64_t remaining = goal;
    while (*stop != 1) {
        uint32_t count = remaining < load ? static_cast<uint32_t>(remaining) : load;
        VekTransmitPackets(handle, VekGetCurrentTxQueue(handle), nullptr, 0, 0, &count);
        if (goal != kQpEndless) remaining -= count < remaining ? count : remaining;
        if (parameters->UseDaktHardwareStats == 1) {
            DaktUpdateTxStats(node, parameters);
        } else {
            stats.PacketsSent += count;
        }
        if (parameters->PacketPacingMicrosecondValue != 0) VekDelayMicroseconds(parameters->PacketPacingMicrosecondValue);

        uint32_t pending = 0;
        VekGetReceiveResourceCount(handle, &pending);
        // A ring that neither sends nor gets anything back would keep the
        // run going without a frame: its resources are used up.
        if (count == 0 && pending == 0) {
            status = VEK_RESOURCE_UNAVAILABLE;
            break;
        }
        for (uint32_t i = 0; i < pending; ++i) {
            _VekQuibCheckNicCompletion(handle, module.NicQueuePair, TRUE);
            uint32_t size = verify ? kQpFrameBytes : 0;
            status = VekReceiveDataOnQueue(handle, 0, received.get(), &size, nullptr);
            if (status != VEK_SUCCESS) continue;
            if (verify && _DaktProcessReceivedPacket(node, parameters, received.get(), size, expected.get(),
                                                     frame_length) == 0) {
                if (parameters->ContinueAfterVerifyError != 1) return _DaktPacketFailedValidation();
                continue;
            }
            if (!verify) ++stats.PacketsReceived;
        }
        if (GoalReached(stats.PacketsSent, goal)) break;
        _DaktDetermineAndRunTxRxCallback(node);
    }
    // Used-up resources at the end are no failure; but a run that was to
    // compare frames and got none back proves nothing.
    if (status != VEK_SUCCESS && status != VEK_RESOURCE_UNAVAILABLE) return status;
    if (verify && stats.PacketsReceived == 0 && *stop != 1) {
        VekMaskedDebugPrint(kMaskFailure, "No packet was received\n");
        return _DaktExpectedPacketNotReceived();
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- external and preconfigured loopback

VEK_STATUS _DaktQuibExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, uint32_t mbps, uint32_t count, char* message,
                                            DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_EXTERNAL_SPEED speed;
    speed.Mbps = mbps;
    speed.Count = count;
    // The family has one speed, whatever speed the caller names.
    speed.ForcedSpeed = kQpForced10Gb;
    speed.CauseMbps = 10000;
    speed.Broadcast = true;
    return _DaktExternalLoopbackAtSpeed(node, &speed, message, stop);
}

// The speed number the family's external loopback hands on; it names the
// pass in the log and the message only (the link is forced to 10 Gb/s).
constexpr uint32_t kQpExternalLoopbackMbps = 1000;

VEK_STATUS _DaktQuibExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop) {
    if (node == nullptr || record == nullptr) return 1;
    const auto* counts = static_cast<const DAKT_EXTERNAL_LOOPBACK_COUNTS*>(record);
    if (counts->Packets[2] == 0) {
        VekMaskedDebugPrint(kQpQuietMask, "Incorrect number of packets set for all supported speeds");
        // The family's one speed takes the third count, whatever it is.
        _DaktNoteFailureCause("No frame count was given in the third count, which this adapter's one speed "
                              "(10 Gb/s) takes\n");
        return 1;
    }
    if (message != nullptr) message[0] = '\0';
    VekMaskedDebugPrint(kMaskTest, "External loopback at 10Gig running.\n");
    const VEK_STATUS result = _DaktQuibExternalLoopbackAtSpeed(node, kQpExternalLoopbackMbps, counts->Packets[2],
                                                               message, stop);
    if (result != VEK_SUCCESS) VekMaskedDebugPrint(kMaskFailure, "External loopback at 10Gig failed. Quitting\n");
    return result;
}

VEK_STATUS _DaktQuibRunPreconfiguredLoopback(DAKT_ADAPTER_NODE* node, uint32_t kind, DAKT_STOP* stop) {
    return _DaktRunPreconfiguredLoopback(node, kind, 0, stop, &_DaktQuibLoopbackFamily);
}

}  // extern "C"

// The slot functions that stand for the family's loopback: the PHY
// loopback's fixed place and the preconfigured test. Each run in a mode
// ends with the link out of loopback and the adapter stopped, so that no
// run (and no test after the last) finds the port still looped; a run that
// lost a frame is tried again after an adapter reset, five runs at most.
DAKT_LOOPBACK_PLACE_WRAPPER(_DaktQuibLoopbackFamily, _DaktQuibTestPhyLoopback)
DAKT_PRECONFIGURED_WRAPPER(_DaktQuibLoopbackFamily, _DaktQuibPreconfiguredLoopbackTest, 0)

const DAKT_LOOPBACK_FAMILY _DaktQuibLoopbackFamily = {
    .OwnEngine = _DaktQuibLoopback,
    .ModeRuns = kQpLoopbackRuns,
    .LeavesAdapterStopped = true,
    .Places = {{_DaktQuibTestPhyLoopback, kQpPhyLoopback, nullptr}},
    .PreconfiguredSlot = _DaktQuibPreconfiguredLoopbackTest,
    .PreconfiguredEntry = {kMaskTest, "_DaktQuibPreconfiguredLoopbackTest\n", nullptr},
    .RestoresLink = true,
    .Choice = DaktPreconfiguredChoice::PhyOrMac,
    .MaxRandomSize = 1024,
    .AcceptsBroadcast = true,
};
