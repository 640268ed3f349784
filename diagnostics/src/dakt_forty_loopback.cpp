// The 40-gigabit family's loopback tests: the engine that repeats the
// lock-step exchange with restarts after lost frames, the entries that run
// it in one loopback mode each, the preconfigured loopbacks, external
// loopback through a plug at every supported speed, and the lock-step
// variant that keeps eight frames in flight.
#include <cstdio>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_forty.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "dakt_families.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_pci.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Passed with __LINE__ to each allocation and free below, so a buffer can be traced to its place
// in this file.
#define DAKT_SOURCE "./src/tosk_d"

namespace {

constexpr uint32_t kFortySwitchLoopback = 6;
constexpr uint32_t kFortyMaskQuiet = 0x810000u;
// Size of each burst buffer and also the limit given to the receive call, so one constant must
// serve both. A run holds 2 x 8 x 16384 bytes, 256 KiB.
constexpr uint32_t kFortyFrameBytes = 16384;
constexpr uint32_t kFortyBurst = 8;
// One burst gets up to 500 polls of 200 ms, about 100 seconds at the most, but an empty first poll
// already ends it.
constexpr uint32_t kFortyReceiveAttempts = 500;
constexpr uint32_t kFortyReceiveWaitMs = 200;
// Bursts get their status from _DaktExpectedPacketNotReceived() and are compared with this
// constant, so both must yield the same code for ContinueOnMissingPacket to take effect.
constexpr VEK_STATUS kFortyNotReceived = DAKT_EXPECTED_PACKET_NOT_RECEIVED;
constexpr VEK_STATUS kFortyMissingArgument = 1;

VEK_STATUS FortyNothingTransferred() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701C, "LB: No packets were transferred.");
}

// The link-capability bits the external loopback walks, slowest first, with
// the count slot of each (slot 0, 10 Mb/s, is never run on this family).
struct FortySpeed {
    uint32_t bit;
    // Index into the caller's Packets array, and also the bit position in the mask of speeds to
    // run.
    uint32_t count_slot;
};
// The bit values do not rise with the speed, so the order of the rows is what makes the walk go
// from 100 Mb/s up to 40000. The 25000, 50000 and 100000 rates have no row and are not run, though
// FortyMbps knows them.
constexpr FortySpeed kFortySpeeds[] = {{0x8, 1}, {0x20, 2}, {0x400, 3}, {0x800, 4}, {0x80, 5}, {0x200, 6}};

// Expects a single bit. The first test that hits wins, so a mask of 0x200 | 0x4000 gives 40000 and
// not 100000; a bit that is not listed gives 0.
uint32_t FortyMbps(uint32_t bit) {
    if (bit & 0x200) return 40000;
    if (bit & 0x4000) return 100000;
    if (bit & 0x2000) return 50000;
    if (bit & 0x1000) return 25000;
    if (bit & 0x80) return 10000;
    if (bit & 0x800) return 5000;
    if (bit & 0x400) return 2500;
    if (bit & 0x20) return 1000;
    if (bit & 0xC) return 100;
    return 0;
}

// One flag equal to 1 is enough to have the eight frames rebuilt before each burst. With none set,
// the frames of the first burst are sent again each time.
bool FortyRandomEveryBurst(const DAKT_TXRX_PARAMETERS* p) {
    return p->GenerateRandomPacketData == 1 || p->GenerateRandomPayloadData == 1 ||
           p->GenerateRandomPacketSize == 1 || p->GenerateRandomPayloadSize == 1;
}

void FortyPrintSummary(const DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS* parameters, VEK_STATUS result) {
    const DAKT_TXRX_STATISTICS& s = node->Statistics;
    VekMaskedDebugPrint(kMaskTest, "_DaktToskTransmitAndReceiveLockStep Finish stats:\n");
    VekMaskedDebugPrint(kMaskTest, "   PacketsSent: %d\n", Count(s.PacketsSent));
    VekMaskedDebugPrint(kMaskTest, "   PacketsReceived: %d\n", Count(s.PacketsReceived));
    VekMaskedDebugPrint(kMaskTest, "   PacketsToSend: %d\n", Count(parameters->PacketsToSend));
    VekMaskedDebugPrint(kMaskTest, "   Verification Success: %d\n", Count(s.DataCompareSuccesses));
    VekMaskedDebugPrint(kMaskTest, "   Verification Errors: %d\n", Count(s.DataCompareFailures));
    VekMaskedDebugPrint(kMaskTest, "   Returning code 0x%08x - %s\n", result, Text(result));
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- engine and modes

VEK_STATUS _DaktToskLoopback(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                             VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    // A null node, parameter block or link setting ends the call before anything is changed. A
    // null stop is allowed: it is replaced by a local flag that starts at 0.
    if (node == nullptr || parameters == nullptr || link_settings == nullptr) return kFortyMissingArgument;
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Long runs may lose a frame now and then: one restart per 5000 frames.
    const uint32_t restart_limit = DaktRestartBudget(static_cast<uint32_t>(parameters->PacketsToSend));
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "_DaktToskLoopback");
    // Must come before the run, which takes this address as the destination: the port sends the
    // frames to itself.
    VekReadAdapterMacAddress(handle, node->StationAddress);

    parameters->AcceptBroadcastPackets = 1;
    // A lost frame has to end the run, so that the restart budget decides whether the test goes
    // on. The setting is written into the caller's parameters and stays there after the return.
    parameters->ContinueOnMissingPacket = 0;
    // Replaces the caller's total, so the restart budget has to be worked out from it above.
    // Swapping the two steps would size the budget by the frames of one run.
    parameters->PacketsToSend = kDaktFramesPerRun;
    // The switch turns frames round inside the adapter: no link is needed.
    if (link_settings->LoopbackMode == kFortySwitchLoopback) parameters->IgnoreLinkStatus = 1;

    return _DaktRestartingLockStepRun(node, parameters, link_settings, node->StationAddress, length, data, stop,
                                      restart_limit, FortyNothingTransferred());
}

}  // extern "C"

// The slot functions that stand for the family's loopback: the mode
// wrapper, the fixed places with the loopback modes they run (this family's
// transceiver loopback is its PHY loopback), and the preconfigured tests
// (the extended one is the segmentation-offload test).
#define DAKT_FORTY_PLACES(X)                 \
    X(_DaktToskTestMacLoopback, 1)           \
    X(_DaktToskTestPhyLoopback, 2)           \
    X(_DaktToskTestTransceiverLoopback, 2)   \
    X(_DaktToskTestVsiLoopback, 6)           \
    X(_DaktToskTestPcsPhyLoopback, 7)
// The place list above is expanded twice, here into wrapper functions and below into the Places
// rows of the family record. One new row therefore adds both the function and its table entry, and
// the two cannot drift apart.
DAKT_LOOPBACK_MODE_WRAPPER(_DaktToskLoopbackFamily, _DaktToskTestLoopback)
#define DAKT_FORTY_PLACE(name, mode) DAKT_LOOPBACK_PLACE_WRAPPER(_DaktToskLoopbackFamily, name)
DAKT_FORTY_PLACES(DAKT_FORTY_PLACE)
#undef DAKT_FORTY_PLACE
DAKT_PRECONFIGURED_WRAPPER(_DaktToskLoopbackFamily, _DaktToskPreconfiguredLoopbackTest, 0)
DAKT_PRECONFIGURED_WRAPPER(_DaktToskLoopbackFamily, _DaktToskPreconfiguredExtendedLoopbackTest, 1)

const DAKT_LOOPBACK_FAMILY _DaktToskLoopbackFamily = {
    .OwnEngine = _DaktToskLoopback,
    .ModeEntry = {kMaskTrace, "Entering %s\n", "_DaktToskTestLoopback"},
    .MissingArgument = kFortyMissingArgument,
    .ModeSlot = _DaktToskTestLoopback,
#define DAKT_FORTY_PLACE_ROW(name, mode) {name, mode, nullptr},
    .Places = {DAKT_FORTY_PLACES(DAKT_FORTY_PLACE_ROW){nullptr, 0, nullptr}},
#undef DAKT_FORTY_PLACE_ROW
    .PreconfiguredSlot = _DaktToskPreconfiguredLoopbackTest,
    .PreconfiguredEntry = {kMaskTrace, "Entering %s\n", "_DaktToskPerformPreconfiguredLoopbackTest"},
    .RestoresLink = true,
    .ClearsResetDelay = true,
    .ExtendedRunsOffloadTest = true,
    .Choice = DaktPreconfiguredChoice::PhyOrMac,
    .MaxRandomSize = 4096,
};
#undef DAKT_FORTY_PLACES

extern "C" {

// The shared runner does the work; kind and extended go through unread. What is particular to this
// family comes from the record above, such as the PhyOrMac choice and the random size limit of
// 4096.
VEK_STATUS _DaktToskPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, uint8_t kind, uint8_t extended,
                                                     DAKT_STOP* stop) {
    return _DaktRunPreconfiguredLoopback(node, kind, extended, stop, &_DaktToskLoopbackFamily);
}

// ---------------------------------------------------------------- external loopback

VEK_STATUS _DaktToskExternalLoopbackAtSpeed(DAKT_ADAPTER_NODE* node, uint32_t speed_bit, uint32_t count,
                                            char* message, DAKT_STOP* stop) {
    if (node == nullptr) return kFortyMissingArgument;
    DAKT_EXTERNAL_SPEED speed;
    // A bit that FortyMbps does not list would give 0 here; the bits the external test passes come
    // from kFortySpeeds and all have a rate.
    speed.Mbps = FortyMbps(speed_bit);
    speed.Count = count;
    speed.AdvertisedSpeed = speed_bit;
    speed.Broadcast = true;
    speed.IgnoreLink = node->AdapterHandle->DeviceId == 0x1589;
    // A run that fails keeps its own status; one that verified no frame fails.
    speed.KeepsFailure = true;
    return _DaktExternalLoopbackAtSpeed(node, &speed, message, stop);
}

// Crosses the speeds of the port with the packet counts in record and makes one run for each
// match, slowest first. record is read as DAKT_EXTERNAL_LOOPBACK_COUNTS; a null one runs nothing
// and returns 1, and message may be null.
VEK_STATUS _DaktToskExternalLoopbackTest(DAKT_ADAPTER_NODE* node, void* record, char* message, DAKT_STOP* stop) {
    if (node == nullptr) return kFortyMissingArgument;
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "_DaktToskExternalLoopbackTest");
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    uint32_t speeds = 0;
    VekGetLinkCapabilities(handle, &speeds);
    VEK_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    const VEK_STATUS device_status = VekGetDeviceInformation(node->Location, &device);
    // A failure here is logged and the test goes on; it has no effect on the status returned.
    if (device_status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "ExternalLoopback test error: %s\n", Text(device_status));
    }
    // These boards loop back at one speed only.
    if (handle->DeviceId == 0x37D1) speeds = 0x20;
    // The assignment replaces the capability mask instead of narrowing it, so these boards are
    // tried at 10000 Mb/s whatever the query reported.
    if (handle->DeviceId == 0x37D2 || handle->DeviceId == 0x1589) speeds = 0x80;

    // Stays 1 when no speed is run, so a refused record and counts that match no speed of the port
    // both end as a failure.
    VEK_STATUS status = 1;
    const auto* counts = static_cast<const DAKT_EXTERNAL_LOOPBACK_COUNTS*>(record);
    uint32_t runs = 0;
    for (const FortySpeed& speed : kFortySpeeds) {
        // Turns capability bits into slot bits: 0x20 and 0x80 have slots 2 and 5, so a port with
        // these two speeds gives runs = 0x24.
        if ((speeds & speed.bit) != 0) runs |= 1u << speed.count_slot;
    }
    // A count only at speeds the port does not run walks the speeds and runs
    // none; only without any count from 100 Mb/s up is the record refused.
    bool any_count = false;
    if (counts != nullptr) {
        (void)_DaktExternalLoopbackSpeedsAsked(counts, runs);
        for (const FortySpeed& speed : kFortySpeeds) any_count = any_count || counts->Packets[speed.count_slot] != 0;
        if (!any_count) VekMaskedDebugPrint(kFortyMaskQuiet, "Incorrect number of packets set for all supported speeds");
    }
    // any_count cannot be true for a null record, so counts is read below without another check.
    if (any_count) {
        if (message != nullptr) message[0] = '\0';
        for (const FortySpeed& speed : kFortySpeeds) {
            const uint32_t count = counts->Packets[speed.count_slot];
            if ((speeds & speed.bit) == 0 || count == 0) continue;
            status = _DaktToskExternalLoopbackAtSpeed(node, speed.bit, count, message, stop);
            // The first failure ends the walk: its status is the one returned, and the faster
            // speeds are not tried.
            if (status != VEK_SUCCESS) break;
        }
    }
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTest, "ExternalLoopback test - successful.\n");
        return VEK_SUCCESS;
    }
    VekMaskedDebugPrint(kMaskFailure, "ExternalLoopback test error: %s\n", Text(status));
    return status;
}

// ---------------------------------------------------------------- eight frames in flight

VEK_STATUS _DaktToskTestTransmitAndReceiveLockStep(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                                                   uint8_t* destination, uint16_t length, void* data,
                                                   DAKT_STOP* stop) {
    // Checked before the node because the next steps read the parameters. A null node is let
    // through until the parameters have been printed, and is refused then.
    if (parameters == nullptr) return kFortyMissingArgument;
    if (node != nullptr && !_DaktNodeOpenForModule(node, kFortyModule)) return _DaktNotSupportedOnAdapter();
    // A run that needs offload verification is handed over whole, with the caller's own stop
    // pointer, and none of the burst handling below applies to it.
    if (node != nullptr && _DaktIsOffloadVerificationNeeded(node, parameters) == 1) {
        return _DaktGenericTestTransmitAndReceiveLockStepWithTxOffload(node, parameters, destination, length, data,
                                                                       stop);
    }
    DAKT_STOP no_stop = 0;
    if (stop == nullptr) stop = &no_stop;
    _DaktPrintTxrxParameters(parameters);
    VekMaskedDebugPrint(kMaskTest, "Entering _DaktToskTestTransmitAndReceiveLockStep\n");
    VekMaskedDebugPrint(kMaskTest, "This routine performs tx/rx in lock-step. This means\n");
    VekMaskedDebugPrint(kMaskTest, "we TX one packet, poll for write-back to show packet is transmitted,\n");
    VekMaskedDebugPrint(kMaskTest, "we poll hardware for a packet to receive, and we receive the packet\n");
    if (parameters->VerifyReceiveData == 1) {
        VekMaskedDebugPrint(kMaskTest, "Then we byte compare the sent to the received packet.\n");
    }
    if (node == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Invalid adapter node so test cannot be run\n");
        return kFortyMissingArgument;
    }
    // Comes before the allocations, so that quitting here leaves nothing to free.
    if (_DaktPollForValidLink(node, stop, 0, parameters->IgnoreLinkStatus) != 1) {
        VekMaskedDebugPrint(kMaskFailure, "Quitting because no valid link or loopback state.\n");
        return kNoUsableLink;
    }
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_STATISTICS& stats = node->Statistics;
    _DaktDetermineAndRunTxRxCallback(node);
    node->TestState = kRunningTestState;
    uint8_t* sent[kFortyBurst] = {};
    uint8_t* got[kFortyBurst] = {};
    uint32_t sent_length[kFortyBurst] = {};
    // One missing buffer keeps the loop from starting, and result then keeps its first value,
    // packet not received. The cleanup and the summary still run.
    bool buffers = true;
    for (uint32_t k = 0; k < kFortyBurst; ++k) {
        sent[k] = static_cast<uint8_t*>(_VekAllocateMemory(kFortyFrameBytes, DAKT_SOURCE, __LINE__));
        got[k] = static_cast<uint8_t*>(_VekAllocateMemory(kFortyFrameBytes, DAKT_SOURCE, __LINE__));
        buffers = buffers && sent[k] != nullptr && got[k] != nullptr;
    }
    bool received_all = NoGoal(parameters->PacketsToReceive);
    bool rx_done_printed = false;
    // Both indexes advance by frame, not by burst: the first burst uses 0 to 7, and a second one
    // that is rebuilt uses 8 to 15.
    uint32_t ipsec_index = 0;
    uint32_t tuple_index = 0;
    bool first_burst = true;
    // The descriptor option word the frames go with (1: a frame of its own)
    // and the VLAN id, both carried from burst to burst.
    uint32_t descriptor_word = 1;
    uint32_t vlan_id = 0;
    VEK_STATUS result = _DaktExpectedPacketNotReceived();
    while (*stop != 1 && buffers) {
        _DaktDetermineAndRunTxRxCallback(node);
        if (first_burst || FortyRandomEveryBurst(parameters)) {
            for (uint32_t k = 0; k < kFortyBurst; ++k) {
                _DakTsetIpSec(node, parameters, ipsec_index++);
                _DaktBuildTupleFilterPacket(node, parameters, tuple_index++);
                sent_length[k] = _DaktBuildPacket(node, parameters, destination, length, data, sent[k]);
            }
            first_burst = false;
        }
        // Called once a burst, so the eight frames share one choice of VLAN id. The descriptor
        // word goes by address here and into each send, so a change made by one call is seen by
        // the next.
        _DaktSelectNextVlanId(node, parameters, &descriptor_word, &vlan_id);
        _DaktSelectTestQueue(node, parameters, 1);
        const uint32_t queue = VekGetCurrentTxQueue(handle);
        VEK_STATUS send = VEK_SUCCESS;
        // Stops at the first frame that cannot be sent. The run then ends with that status,
        // whatever the continue flags say.
        for (uint32_t k = 0; k < kFortyBurst && send == VEK_SUCCESS; ++k) {
            send = _DaktSendOnePacket(node, parameters, queue, sent[k], sent_length[k], &descriptor_word);
        }
        if (send != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm on queue %d failed code %08x, %s\n",
                                static_cast<int>(queue), send, Text(send));
            result = send;
            break;
        }
        // Without this, a slot that receives nothing would keep the frame of the burst before,
        // which can equal the one just sent and would pass the compare.
        for (uint32_t k = 0; k < kFortyBurst; ++k) std::memset(got[k], 0, kFortyFrameBytes);
        const uint32_t rx_queue = VekGetCurrentRxQueue(handle);
        VEK_STATUS burst = _DaktExpectedPacketNotReceived();
        for (uint32_t attempt = 0; attempt < kFortyReceiveAttempts; ++attempt) {
            if (_DaktPollForReceiveResources(node, queue, kFortyReceiveWaitMs) == 0) {
                VekMaskedDebugPrint(kMaskTest, "RxResources = 0, timed out retry %d of %d\n",
                                    static_cast<int>(attempt), static_cast<int>(kFortyReceiveAttempts));
                // An empty first poll means that nothing came back: the burst is missing, not
                // corrupt. An empty later poll follows a failed compare, so it is counted as a
                // verification failure.
                if (attempt == 0) {
                    VekMaskedDebugPrint(kMaskTest, "Expected packet is not received. No data corruption occurred, "
                                                   "but packet is missing\n");
                    burst = _DaktExpectedPacketNotReceived();
                    break;
                }
                VekMaskedDebugPrint(kMaskTest, "Incrementing packet validation error count\n");
                ++stats.DataCompareFailures;
                burst = _DaktPacketFailedValidation();
                // With this flag at 1 the polls go on, and each further empty one adds to the
                // failure count until the attempts run out.
                if (parameters->ContinueAfterVerifyError != 1) break;
                continue;
            }
            for (uint32_t k = 0; k < kFortyBurst; ++k) {
                uint32_t size = kFortyFrameBytes;
                uint32_t status = 0;
                // A read that fails is passed over without a count, so PacketsReceived can rise by
                // less than eight in a burst.
                if (VekReceiveDataOnQueue(handle, rx_queue, got[k], &size, &status) == VEK_SUCCESS) {
                    ++stats.PacketsReceived;
                }
            }
            if (parameters->VerifyReceiveData != 1) {
                burst = VEK_SUCCESS;
                break;
            }
            uint8_t matched = 0;
            uint32_t mismatch = 0;
            for (uint32_t k = 0; k < kFortyBurst; ++k) {
                matched = _DaktVerifyPacketData(node, got[k], kFortyFrameBytes, sent[k],
                                                sent_length[k], parameters->PacketVerifyPercentage);
                if (!matched) {
                    if (stats.DataCompareFailures > 0) --stats.DataCompareFailures;
                    mismatch = k;
                }
            }
            if (matched) {
                burst = VEK_SUCCESS;
                break;
            }
            burst = _DaktPacketFailedValidation();
            VekMaskedDebugPrint(kMaskFailure, "Corrupted packet #%d or it wasnt ours we sent, MyPacket = %d\n",
                                static_cast<int>(mismatch), Count(stats.PacketsSent));
            VekMaskedDebugPrint(kMaskFailure, "The packet may have arrived from an external source.\n");
            VekMaskedDebugPrint(kMaskFailure, "We'll attempt to receive again to see if other packets are pending.\n");
            VekMaskedDebugPrint(kMaskFailure, "Status = %x.\n", burst);
        }
        // The last burst decides the return value: a loss that was tolerated is overwritten by the
        // status of the next burst.
        result = burst;
        if (burst == kFortyNotReceived) {
            VekMaskedDebugPrint(kMaskFailure, "Expected packet not received, total rx packets so far: %d\n",
                                Count(stats.PacketsReceived));
            if (parameters->ContinueOnMissingPacket != 1) break;
        } else if (burst == DAKT_PACKET_FAILED_VALIDATION || burst == DAKT_PACKET_FAILED_VLAN_VALIDATION) {
            VekMaskedDebugPrint(kMaskFailure, "Breaking due to corrupted packet\n");
            if (parameters->ContinueAfterVerifyError != 1) break;
        }
        // Goals are looked at between whole bursts. Counting from 0 with no loss, a receive goal
        // of 10 is met after the second burst, at 16 frames.
        if (!received_all && stats.PacketsReceived >= parameters->PacketsToReceive) {
            received_all = true;
            if (!rx_done_printed) {
                VekMaskedDebugPrint(kMaskTest, "RxDone - PacketsSent = %d/%d\n", Count(stats.PacketsSent),
                                    Count(parameters->PacketsToSend));
                rx_done_printed = true;
            }
        }
        // Without a send goal this stays false, and the run goes on until the stop flag is set or
        // a failure ends it.
        const bool sent_all = !NoGoal(parameters->PacketsToSend) && stats.PacketsSent >= parameters->PacketsToSend;
        if (received_all && sent_all) break;
    }
    for (uint32_t k = 0; k < kFortyBurst; ++k) {
        _VekFreeMemory(sent[k], DAKT_SOURCE, __LINE__);
        _VekFreeMemory(got[k], DAKT_SOURCE, __LINE__);
    }
    FortyPrintSummary(node, parameters, result);
    return result;
}

}  // extern "C"
