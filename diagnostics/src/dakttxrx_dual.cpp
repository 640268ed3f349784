// Two adapters of one machine cabled to each other play both roles of the
// sender/responder protocol: the first sends a test frame, the second takes
// it and sends it back with the addresses swapped, the first takes the echo
// and checks it, one exchange at a time on the caller's thread. The peer
// test repeats that at every link speed both adapters offer, relinking both
// before each speed.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "dakt_frame.h"
#include "dakttxrx_run.h"
#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_families.h"
#include "vek_oscalls.h"

namespace {


// TestState values written on the sender only. The dual test writes this one before it waits for
// link and kRunningState once frames are about to flow; the peer test uses 8 to 18 from kPasses
// while it relinks.
constexpr uint32_t kLinkingState = 2;
constexpr uint32_t kRunningState = 7;
// Resets that one call of _DaktResetAndRelinkBothAdapters makes before it gives up. kPassTries
// counts separately, around that call, so one speed can cost up to 5 x 3 = 15 resets of each
// adapter.
constexpr uint32_t kRelinkAttempts = 3;
constexpr uint32_t kPassTries = 5;
constexpr uint32_t kSettleMs = 2000;
constexpr uint32_t kEveryQueue = 0xFFFFFFFFu;  // TxQueueNumber -1: rotate
constexpr uint32_t kSharedPortLinkMode = 4;

constexpr VEK_STATUS kTransmitTimedOut = 0xC86A2024u;

// Returned when an adapter's capability query fails, before the peer test has reset either adapter
// or changed the parameters.
VEK_STATUS HardwareConfiguration() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7024, "Hw configuration failure");
}
VEK_STATUS NoCommonSpeed() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x701F, "No compatible link partner or link speed was found.");
}



// One speed of the peer test: the capability bit both adapters must have,
// the link-mode code advertised for it, the frames of its pass and the
// sender's test state while it relinks.
struct Pass {
    // In every row this is the same number as link_mode (0x20 and 32, 0x400 and 1024), but the two
    // go to different places: this one is masked against what VekGetLinkCapabilities reports,
    // link_mode is written to AutoNegAdvertisedSpeedDuplex.
    uint32_t capability;
    uint32_t link_mode;
    uint32_t frames;
    uint32_t state;
    const char* line;
};

// The table order is the order of the run, slowest speed first, and the row index is the pass
// number in the trace lines. The states rise with the index, from 8 in row 0 to 18 in row 10. The
// two slowest speeds send fewer frames.
constexpr Pass kPasses[] = {
    {0x2, 2, 500, 8, "Link 10mbit entered for testing\n"},
    {0x8, 8, 5000, 9, "Link 100mbit entered for testing\n"},
    {0x20, 32, 15000, 10, "Link 1 gbit entered for testing\n"},
    {0x400, 1024, 15000, 11, "Link 2.5 gbit entered for testing\n"},
    {0x800, 2048, 15000, 12, "Link 5 gbit entered for testing\n"},
    {0x80, 128, 15000, 13, "Link 10 gbit entered for testing\n"},
    {0x100, 256, 15000, 14, "Link 20 gbit entered for testing\n"},
    {0x1000, 4096, 15000, 15, "Link 25 gbit entered for testing\n"},
    {0x200, 512, 15000, 16, "Link 40 gbit entered for testing\n"},
    {0x2000, 8192, 15000, 17, "Link 50 gbit entered for testing\n"},
    {0x4000, 16384, 15000, 18, "Link 100 gbit entered for testing\n"},
};
constexpr uint32_t kPassCount = sizeof(kPasses) / sizeof(kPasses[0]);

// Two functions of one PCI device: same bus, same device number.
bool OneDevice(const DAKT_ADAPTER_NODE* a, const DAKT_ADAPTER_NODE* b) {
    // The low five bits of DeviceFunction are the device number and the bits above them the
    // function, so 0x03 and 0x23 on one bus are both device 3 and match.
    return a->Location.Bus == b->Location.Bus &&
           (a->Location.DeviceFunction & 0x1F) == (b->Location.DeviceFunction & 0x1F);
}

// One exchange: the frame out on the sender, taken and echoed by the
// responder, the echo taken and checked by the sender. The status of the
// exchange; `ends` is set when it ends the run.
struct DualExchange {
    // All the pointers are borrowed. RunExchanges owns the three buffers, and they must outlive
    // this object.
    DAKT_ADAPTER_NODE* sender;
    DAKT_ADAPTER_NODE* responder;
    DAKT_TXRX_PARAMETERS* parameters;
    uint8_t* transmit;
    uint8_t* at_responder;
    uint8_t* at_sender;

    // `ends` starts out true, so each early return for a failed send or receive ends the run
    // without setting it again. Only a good exchange, or a verify failure that the parameters
    // allow, clears it.
    VEK_STATUS Run(uint32_t length, bool* ends) const {
        *ends = true;
        VEK_ADAPTER_HANDLE out = sender->AdapterHandle;
        VEK_ADAPTER_HANDLE back = responder->AdapterHandle;
        // Passed by address, and therefore set to 1 again before the responder's send, so that
        // both sends start from the same value whatever the first one left there.
        uint32_t option = 1;
        VEK_STATUS status = _DaktSendOnePacket(sender, parameters, VekGetCurrentTxQueue(out), transmit, length, &option);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "VekTransmitDataAndConfirm failed code %08x, %s\n", status,
                                TextOf(status));
            return status;
        }
        // The expected source lives in the caller's parameters and is rewritten for each
        // direction: here the responder must accept frames from the sender's station address.
        const bool restrict_source = parameters->RestrictToExpectedSource == 1;
        if (restrict_source) std::memcpy(parameters->ExpectedSourceAddress, sender->StationAddress, 6);
        // Capacity on the way in, length of the received frame on the way out. The echo is sent
        // with this length, not with the length the sender built.
        uint32_t size = DAKT_FRAME_BUFFER_SIZE;
        uint32_t descriptor_status = 0;
        status = _DaktPollForAndReceivePacket(responder, parameters, VekGetCurrentRxQueue(back), at_responder, &size,
                                              &descriptor_status);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Packet was sent but was not received by responder\n");
            return status;
        }
        const bool swap = parameters->SmartEchoDisabled != 1;
        if (swap) {
            // An Ethernet frame starts with six bytes of destination, then six of source. The old
            // source must be copied into the destination before the next line overwrites it; in
            // the other order the responder would address the echo to itself.
            std::memcpy(at_responder, at_responder + 6, 6);
            std::memcpy(at_responder + 6, responder->StationAddress, 6);
        }
        // Read once, so that the failure message names the queue the echo was really given to.
        const uint32_t queue = VekGetCurrentTxQueue(back);
        option = 1;
        status = _DaktSendOnePacket(responder, parameters, queue, at_responder, size, &option);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Responder was unable to transmit on queue %d failed code %08x, %s\n",
                                queue, status, TextOf(status));
            return status;
        }
        // A swapped echo carries the responder's address as its source, so the filter has to
        // change before the sender polls. An unswapped echo still carries the sender's own
        // address, and the value set earlier stays right.
        if (restrict_source && swap) std::memcpy(parameters->ExpectedSourceAddress, responder->StationAddress, 6);
        // A fresh variable holding the full capacity, because `size` was cut down to the length of
        // the frame the responder took.
        uint32_t echo_size = DAKT_FRAME_BUFFER_SIZE;
        status = _DaktPollForAndReceivePacket(sender, parameters, VekGetCurrentRxQueue(out), at_sender, &echo_size,
                                              &descriptor_status);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Packet was not received from the responder\n");
            return status;
        }
        // The sent frame goes first, so that a corrupted-frame store keeps
        // it as its first copy.
        if (parameters->VerifyReceiveData == 1 &&
            _DaktVerifyPacketData(sender, transmit, length, at_sender, echo_size, parameters->PacketVerifyPercentage) !=
                1) {
            VekMaskedDebugPrint(kMaskFailure, "Packet was received but failed verification (corrupted)\n");
            *ends = parameters->ContinueAfterVerifyError != 1;
            // The failure is returned even when the run goes on. The caller's loop then counts the
            // exchange against its goals like a good one, and the next exchange replaces the
            // status.
            return _DaktPacketFailedValidation();
        }
        *ends = false;
        return VEK_SUCCESS;
    }
};

// The exchanges, once both adapters have link; the status of the last.
VEK_STATUS RunExchanges(DAKT_ADAPTER_NODE* sender, DAKT_ADAPTER_NODE* responder, DAKT_TXRX_PARAMETERS* parameters,
                        uint16_t user_length, void* user_data, DAKT_STOP* stop) {
    // Three separate buffers, because the responder rewrites its copy in place while the sent
    // frame must stay intact for the comparison with the echo, and for reuse when the frame is not
    // rebuilt.
    dakt_txrx::RunBuffer transmit(DAKT_FRAME_BUFFER_SIZE);
    dakt_txrx::RunBuffer at_responder(DAKT_FRAME_BUFFER_SIZE);
    dakt_txrx::RunBuffer at_sender(DAKT_FRAME_BUFFER_SIZE);
    if (transmit.missing() || at_responder.missing() || at_sender.missing()) return 1;
    // The goals count from here, not from the adapter's total: with 200 sent before and a goal of
    // 500, the loop ends once PacketsSent reaches 700. Any clearing of the statistics must happen
    // before this point, or the unsigned differences below would wrap.
    const uint64_t sent_before = sender->Statistics.PacketsSent;
    const uint64_t received_before = sender->Statistics.PacketsReceived;
    sender->TestState = kRunningState;
    const DualExchange exchange{sender, responder, parameters, transmit.get(), at_responder.get(), at_sender.get()};
    // Without one of these random options the first frame is built once and sent again in each
    // exchange.
    const bool rebuild = parameters->GenerateRandomPacketData == 1 || parameters->GenerateRandomPayloadData == 1 ||
                         parameters->GenerateRandomPacketSize == 1;
    // Stays the result if the stop flag is already 1 and no exchange takes place.
    VEK_STATUS result = kNoUsableLink;
    uint32_t frame_number = 0;
    uint32_t length = 0;
    bool built = false;
    while (*stop != 1) {
        if (!built || rebuild) {
            // The number advances per built frame, not per exchange, so it stays at 0 for a run
            // that reuses its frame.
            _DakTsetIpSec(sender, parameters, frame_number++);
            length = _DaktBuildPacket(sender, parameters, responder->StationAddress, user_length, user_data,
                                      transmit.get());
            built = true;
        }
        // Must come before the exchange, which asks the adapter for its current transmit queue
        // when it sends.
        if (parameters->TxQueueNumber == kEveryQueue) _DaktSelectTestQueue(sender, parameters, 1);
        bool ends = false;
        result = exchange.Run(length, &ends);
        if (ends) break;
        const DAKT_TXRX_STATISTICS& stats = sender->Statistics;
        // The two goals treat "none" in opposite ways. A missing receive goal counts as met, while
        // a missing send goal counts as never met, so a run without a send goal goes on until the
        // stop flag or a failing exchange ends it, even if its receive goal has been reached.
        const bool received_all =
            NoGoal(parameters->PacketsToReceive) || stats.PacketsReceived - received_before >= parameters->PacketsToReceive;
        const bool sent_all =
            !NoGoal(parameters->PacketsToSend) && stats.PacketsSent - sent_before >= parameters->PacketsToSend;
        if (received_all && sent_all) break;
        // Runs between exchanges only; the exchange that meets the goals or ends the run leaves
        // the loop before it.
        _DaktDetermineAndRunTxRxCallback(sender);
    }
    return result;
}

}  // namespace

extern "C" {

// Brings both adapters up, waits for link on each, runs the exchanges and stops both adapters
// again. A null adapter gives 1 and null parameters or stop give VEK_INVALID_PARAMETER, in both
// cases before anything is started. link_settings may be null here and is passed on as it is.
VEK_STATUS _DaktRunDualAdapterExchanges(DAKT_ADAPTER_NODE* sender, DAKT_ADAPTER_NODE* responder,
                                        DAKT_TXRX_PARAMETERS* parameters, void* link_settings, uint16_t length,
                                        void* data, int32_t* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "_DaktGenericTestDualAdapterSenderResponder");
    if (sender == nullptr || responder == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    auto* settings = static_cast<VEK_LINK_SETTINGS*>(link_settings);
    // Both ends are started before either is polled for link, since they are cabled to each other
    // and neither can link while the other is down.
    _DaktStartAdapterForTest(sender, parameters, settings, 1);
    _DaktStartAdapterForTest(responder, parameters, settings, 1);
    // Done before RunExchanges takes its starting counts.
    if (parameters->ClearStatsCounts == 1) {
        DaktClearStatistics(sender);
        DaktClearStatistics(responder);
    }
    _DaktSelectTestQueue(sender, parameters, 1);
    _DaktSelectTestQueue(sender, parameters, 0);
    sender->TestState = kLinkingState;
    VEK_STATUS result = kNoUsableLink;
    const uint8_t ignore = parameters->IgnoreLinkStatus;
    // The responder is not polled when the sender has no link. Either failure leaves the result at
    // kNoUsableLink, which the peer test treats as worth a retry.
    if (_DaktPollForValidLink(sender, stop, 0, ignore) != 1 || _DaktPollForValidLink(responder, stop, 0, ignore) != 1) {
        VekMaskedDebugPrint(kMaskFailure,
                            "Test did not start because one of the adapters did not have link - returning 0x%x\n",
                            result);
    } else {
        result = RunExchanges(sender, responder, parameters, length, data, stop);
    }
    // Reached with and without link, so both adapters started above are stopped whatever the
    // result.
    VekStopAdapter(sender->AdapterHandle);
    VekStopAdapter(responder->AdapterHandle);
    VekMaskedDebugPrint(kMaskTest, "_DaktGenericTestDualAdapterSenderResponder returning 0x%08x!\n", result);
    return result;
}

// Gives 1 as soon as both adapters have link, and 0 for a null argument, a stop or three failed
// attempts. link_settings may be null.
uint8_t _DaktResetAndRelinkBothAdapters(DAKT_ADAPTER_NODE* a, DAKT_ADAPTER_NODE* b, VEK_LINK_SETTINGS* link_settings,
                                        DAKT_STOP* stop) {
    if (a == nullptr || b == nullptr || stop == nullptr) return 0;
    // Used only in the retry message; the settings themselves go to VekResetLink.
    const uint32_t mode = link_settings != nullptr ? link_settings->AutoNegAdvertisedSpeedDuplex : 0;
    for (uint32_t attempt = 0; attempt < kRelinkAttempts && *stop != 1; ++attempt) {
        VekMaskedDebugPrint(kMaskTest, "Resetting both adapters\n");
        // Both adapters are reset before either link is set up, because resetting one end
        // afterwards could take down the link just made on the shared cable.
        VekResetAdapter(a->AdapterHandle);
        VekResetAdapter(b->AdapterHandle);
        VekResetLink(a->AdapterHandle, link_settings, nullptr);
        VekResetLink(b->AdapterHandle, link_settings, nullptr);
        if (DaktPollForValidLink(a, stop, 0) == 1 && DaktPollForValidLink(b, stop, 0) == 1) return 1;
        VekMaskedDebugPrint(kMaskFailure,
                            "Could not link at speed %d... resetting and retrying - previous link attempts %d\n", mode,
                            attempt + 1);
    }
    return 0;
}

// `peer` is the sending adapter's node. The caller's parameters are changed and not restored: the
// three flags below and PacketsToSend keep the values of this run after it returns.
VEK_STATUS _DaktRunPeerLinkSpeedPasses(void* peer, DAKT_ADAPTER_NODE* responder, DAKT_TXRX_PARAMETERS* parameters,
                                       DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "_DaktGenericTestPeerSenderResponder");
    VekMaskedDebugPrint(kMaskTrace, "Entering peer sender responder test.\n");
    auto* sender = static_cast<DAKT_ADAPTER_NODE*>(peer);
    if (sender == nullptr || responder == nullptr) return 1;
    if (parameters == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = sizeof(settings);
    settings.AutoNegEnabled = 1;
    // Both ports of one Q352 need the shared-port set-up.
    if (OneDevice(sender, responder) && VekGetMacType(sender->AdapterHandle) == VEK_MAC_VARN_Q352) {
        settings.LoopbackMode = kSharedPortLinkMode;
    }
    uint32_t capabilities[2] = {};
    const DAKT_ADAPTER_NODE* nodes[2] = {sender, responder};
    for (int i = 0; i < 2; ++i) {
        const VEK_STATUS status = VekGetLinkCapabilities(nodes[i]->AdapterHandle, &capabilities[i]);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskFailure, "Get Link Capabilities failed - %s.\n", TextOf(status));
            return HardwareConfiguration();
        }
    }
    VekMaskedDebugPrint(kMaskTest, "Link Capabilities: 0x%08x, 0x%08x\n", capabilities[0], capabilities[1]);
    bool marked[kPassCount] = {};
    for (uint32_t pass = 0; pass < kPassCount; ++pass) {
        const uint32_t bit = kPasses[pass].capability;
        // A speed runs only if both adapters report its bit. With capabilities 0x2A and 0x28, bit
        // 0x2 is missing on the second, so 10 mbit is skipped while 0x8 (100 mbit) and 0x20 (1
        // gbit) are marked.
        marked[pass] = (capabilities[0] & bit) != 0 && (capabilities[1] & bit) != 0;
        if (marked[pass]) VekMaskedDebugPrint(kMaskTest, "%s", kPasses[pass].line);
    }
    parameters->DontResetAdapter = 1;
    parameters->DontStartAdapter = 1;
    // Makes each speed, and each retry of it, start from zeroed counts.
    parameters->ClearStatsCounts = 1;

    bool ran = false;
    VEK_STATUS result = VEK_SUCCESS;
    for (uint32_t pass = 0; pass < kPassCount; ++pass) {
        if (!marked[pass]) continue;
        if (*stop == 1) {
            VekMaskedDebugPrint(kMaskTest, "Breaking due to user hitting escape - pass %d\n", pass);
            break;
        }
        ran = true;
        parameters->PacketsToSend = kPasses[pass].frames;
        settings.AutoNegAdvertisedSpeedDuplex = kPasses[pass].link_mode;
        VekMaskedDebugPrint(kMaskTest, "Linking at speed %d (0=10, 1=100, 2=1gb, 3=10gb)\n", pass);
        // Covers a stop that arrives before the first attempt, when the loop below does not run at
        // all.
        result = kNoUsableLink;
        for (uint32_t attempt = 1; attempt <= kPassTries && *stop != 1; ++attempt) {
            sender->TestState = kPasses[pass].state;
            // No further try follows a failed relink, because the call has already made its own
            // three attempts.
            if (_DaktResetAndRelinkBothAdapters(sender, responder, &settings, stop) != 1) {
                VekMaskedDebugPrint(kMaskFailure, "Breaking out due to no link\n");
                result = kNoUsableLink;
                break;
            }
            // Only retries wait, after the new link is up and before frames are sent.
            if (attempt > 1) VekDelayMilliseconds(kSettleMs);
            VekMaskedDebugPrint(kMaskTest, "Calling DaktTestDualAdapterSenderResponder\n");
            sender->TestState = kRunningState;
            // Link settings are null because the speed was already set by the relink above; no
            // user data is passed, so the length is 0.
            result = _DaktGenericTestDualAdapterSenderResponder(sender, responder, parameters, nullptr, 0, nullptr,
                                                                stop);
            if (result == VEK_SUCCESS) break;
            // Lost frames, transmit timeouts and lost link may pass, so they get a fresh reset and
            // relink, up to five tries in all. Any other status ends the tries at once. After a
            // fifth failure the loop runs out and the last status stands.
            if (result == _DaktExpectedPacketNotReceived() || result == kTransmitTimedOut || result == kNoUsableLink) {
                VekMaskedDebugPrint(kMaskFailure, "Error: %s on pass %d. Retrying....\n", TextOf(result), attempt);
                continue;
            }
            VekMaskedDebugPrint(kMaskFailure, "Error: %s on pass %d. breaking and ending test...\n", TextOf(result),
                                attempt);
            break;
        }
        VekMaskedDebugPrint(kMaskTest, "Pass %d of DaktTestDualAdapterSenderResponder returned code 0x%08x %s\n", pass,
                            result, TextOf(result));
        // The first speed that fails ends the whole test, so the faster ones after it are not
        // tried.
        if (result != VEK_SUCCESS) return result;
    }
    if (!ran) {
        VekMaskedDebugPrint(kMaskFailure,
                            "The test was unable to run. No link speeds were in common on the two adapters.\n");
        return NoCommonSpeed();
    }
    // Only success gets this far, since a failing speed has returned above. A stop between two
    // speeds therefore reports the success of the last one that ran.
    return result;
}

}  // extern "C"
