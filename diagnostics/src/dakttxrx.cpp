// The transmit/receive parameter record and the test entries that take it:
// they check their arguments, prepare the adapter and hand over to the node's
// test slot or to a generic engine, logging where a test begins and ends.
#include <cstdlib>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"
#include "vek_oscalls.h"

#undef DAKT_SOURCE  // each file of a joined unit names its own
// Names this file to the allocator: the two macros below pass it, with the line number, on each
// allocation and free.
#define DAKT_SOURCE "./src/daktapi"
#undef DAKT_ALLOCATE
// `__LINE__` expands where the macro is used, so each block is recorded with the line that asked
// for it. A wrapper function in its place would record its own line for all of them.
#define DAKT_ALLOCATE(size) _VekAllocateMemory((size), DAKT_SOURCE, __LINE__)
#undef DAKT_FREE
#define DAKT_FREE(memory) _VekFreeMemory((memory), DAKT_SOURCE, __LINE__)

namespace {

// Print mask of the failed reset in DaktTestIovTransmitAndReceive; the later failures of that
// entry print under kMaskTxRx.
constexpr uint32_t kMaskIovReset = 0x800;
// Print mask of the multi-speed test's failures. It is separate from kMaskFailure, which the flash
// test and the script loader use.
constexpr uint32_t kMaskFailures = 0x800000;

// Given by DaktAllocateTxrxParameters when its caller asks for defaults.
constexpr uint32_t kDefaultPacketFormat = 0xFF020000u;
constexpr uint32_t kTestFramePattern1 = 0xFF020001u;
// Shared by the bit-error-rate runs and by the two entries that send packets on request or ask a
// peer for them.
constexpr uint32_t kBerPacketFormat = 0xFF010001u;
constexpr uint32_t kTimesyncOffloadMode = 0x8010000u;
// Written into the Size field of link settings and of link state records alike. It is a constant
// of its own and not a sizeof, so adding a field to either record does not change it.
constexpr uint32_t kLinkSettingsSize = 36;
constexpr uint32_t kSupportedTestsCapacity = kDaktSupportedTestsCapacity;
constexpr size_t kTupleRequestedCountSetting = 0;  // the configuration's requested entry count
// DaktTestWithResponder compares results with this value to tell a stalled transmitter from frames
// that went out and did not come back.
constexpr VEK_STATUS kTransmitPacketTimedOut = 0xC86A2024u;  // "Transmit packet timed out"

// Codes built at run time, so that their texts are registered with them.
VEK_STATUS ResponderNotFound() { return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7001, "Responder was not found"); }
// Answer of the multi-speed test when the link came up at another speed than the one asked for,
// whatever the frames did.
VEK_STATUS LinkTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8007, "Link test failed"); }
// Used in both directions: the timesync and flash tests return it, and DaktTestFlash also compares
// the identification's answer with it to recognise an absent flash.
VEK_STATUS TxRxNotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}
VEK_STATUS FlashTestFailed() { return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8015, "The flash test failed"); }
// Also the answer when the script file cannot be opened; the debug print then tells that case from
// a real syntax error.
VEK_STATUS ScriptSyntaxError() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8016, "The script had a syntax error.");
}
VEK_STATUS MultiAdapterListEmpty() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x600E, "Multi adapter tx/rx list is empty");
}
VEK_STATUS StringNotFound() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x6002, "String was not found in string table");
}



// Makes the record's queues the adapter's current ones. Most entries that start the adapter call
// this first, so that the start already finds the chosen queues.
void SetQueues(DAKT_ADAPTER_NODE* node, const DAKT_TXRX_PARAMETERS& parameters) {
    VekSetCurrentTxQueue(node->AdapterHandle, parameters.TxQueueNumber);
    VekSetCurrentRxQueue(node->AdapterHandle, parameters.RxQueueNumber);
}

// Runs one slot with the node's test state raised; an empty slot answers "Not Implemented".
template <typename Slot, typename... Arguments>
VEK_STATUS RunSlot(DAKT_ADAPTER_NODE* node, Slot slot, Arguments... arguments) {
    // The state drops back to 0 afterwards, not to the value it had before. Arguments are taken by
    // value, so records the slot has to change must be passed as pointers.
    node->TestState = 1;
    VEK_STATUS result = slot != nullptr ? slot(node, arguments...) : VEK_NOT_IMPLEMENTED;
    node->TestState = 0;
    return result;
}

// A record without defaults: ClearStatsCounts and PacketFormat are 0 too, so callers set the
// format themselves. The caller owns the block and gives it back with DAKT_FREE.
DAKT_TXRX_PARAMETERS* AllocateZeroed() { return DaktAllocateTxrxParameters(0); }

// Reads the settings in force, so that a test changes the few fields it cares about and keeps the
// rest. The record is zeroed first, so a field the read does not fill is 0 and not stack garbage.
VEK_LINK_SETTINGS CurrentLinkSettings(DAKT_ADAPTER_NODE* node) {
    VEK_LINK_SETTINGS settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.Size = kLinkSettingsSize;
    VekGetLinkSettings(node->AdapterHandle, &settings);
    return settings;
}

// ---------------------------------------------------------------- loopbacks

enum class LoopbackKind { Generic, Phy, PcsPhy, Mac, Vsi, Tcvr };

// The two log lines of a loopback. The ending is used as a format and must take the result as %08x
// and its text as %s, in that order; the beginning is printed through "%s" and is not a format.
struct LoopbackLines {
    const char* beginning;  // nullptr: none
    const char* ending;
};

LoopbackLines LinesOf(LoopbackKind kind) {
    switch (kind) {
    case LoopbackKind::Phy:
        return {"\nPHY Loopback Test Beginning\n", "PHY Loopback Test ending returning %08x - %s\n"};
    case LoopbackKind::PcsPhy:
        return {"\nPCS PHY Loopback Test Beginning\n", "PCS PHY Loopback Test ending returning %08x - %s\n"};
    case LoopbackKind::Mac:
        return {"\nMAC Loopback Test Beginning\n", "MAC Loopback Test ending returning %08x - %s\n"};
    case LoopbackKind::Vsi:
        return {"\nSwitch Loopback Test Beginning\n", "Switch Loopback Test ending returning %08x - %s\n"};
    // The generic loopback logs its end but no beginning, and the transceiver one logs neither
    // here; RunLoopback prints trace lines of its own for the latter.
    case LoopbackKind::Generic: return {nullptr, "Loopback Test ending returning %08x - %s\n"};
    case LoopbackKind::Tcvr: return {nullptr, nullptr};
    }
    return {nullptr, nullptr};
}

// The node's slot of a loopback place other than the generic one.
auto PlaceSlot(LoopbackKind kind) -> decltype(&DAKT_ADAPTER_NODE::DaktFuncTestPhyLoopback) {
    // Gives a pointer to the member, not the function in it, so the caller reads the slot from its
    // own node. The slots must share one function type for this to compile. Phy falls under the
    // default; Generic would too, but RunLoopback handles that kind before it gets here.
    switch (kind) {
    case LoopbackKind::PcsPhy: return &DAKT_ADAPTER_NODE::DaktFuncTestPcsPhyLoopback;
    case LoopbackKind::Mac: return &DAKT_ADAPTER_NODE::DaktFuncTestMacLoopback;
    case LoopbackKind::Vsi: return &DAKT_ADAPTER_NODE::DaktFuncTestVsiLoopback;
    case LoopbackKind::Tcvr: return &DAKT_ADAPTER_NODE::DaktFuncTestTcvrLoopback;
    default: return &DAKT_ADAPTER_NODE::DaktFuncTestPhyLoopback;
    }
}

// Common body of the six loopback entries. It prepares the adapter, picks the function for the
// kind, runs it with TestState raised, and lets the payload comparison overrule the function's
// answer. It does not go through RunSlot because a slot may be replaced here by a family's record.
VEK_STATUS RunLoopback(LoopbackKind kind, DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters,
                       VEK_LINK_SETTINGS* link_settings, uint16_t length, void* data, DAKT_STOP* stop) {
    const LoopbackLines lines = LinesOf(kind);
    if (lines.beginning != nullptr) VekMaskedDebugPrint(kMaskTest, "%s", lines.beginning);
    // Comes before the node check, so that a refused call resets the stop flag as well.
    ClearStop(stop);
    if (node == nullptr) {
        if (kind == LoopbackKind::Tcvr) VekMaskedDebugPrint(kMaskTrace, "DaktTestTcvrLoopback Adapter node is invalid\n");
        return VEK_INVALID_PARAMETER;
    }
    // Exactly 1 keeps the adapter as it is; any other value resets it. The queues are selected
    // after the reset.
    if (parameters->DontResetAdapter != 1) VekResetAdapter(node->AdapterHandle);
    SetQueues(node, *parameters);
    node->TestState = 1;
    // Clearing before the run makes DataCompareFailures count this run alone. Without it, failures
    // from an earlier run that the slot does not clear count in the check below as well.
    if (parameters->ClearStatsCounts == 1) DaktClearStatistics(node);
    // Stays the answer when the node's slot for this kind is empty.
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    switch (kind) {
    // A slot holding a function of a family's loopback record is run here
    // with that record; any other slot is called.
    case LoopbackKind::Generic:
        if (const auto slot = node->DaktFuncTestLoopback; slot != nullptr) {
            // The caller's link settings decide the mode when there are any; otherwise the node's
            // default applies. Only the generic slot takes a mode, since the other kinds have
            // their place fixed by the slot itself.
            uint32_t mode = link_settings != nullptr ? link_settings->LoopbackMode : node->DefaultLoopbackMode;
            // The lookup goes by the function's address. A null answer means the slot belongs to
            // no family record and is called directly with the same arguments.
            const DAKT_LOOPBACK_FAMILY* family = _DaktLoopbackFamilyOfModeSlot(slot);
            result = family != nullptr ? _DaktRunFamilyLoopbackMode(node, parameters, link_settings, length, data,
                                                                    stop, mode, family)
                                       : slot(node, parameters, link_settings, length, data, stop, mode);
        }
        break;
    default: {
        if (kind == LoopbackKind::Tcvr) VekMaskedDebugPrint(kMaskTrace, "Calling DaktFuncTestTcvrLoopback\n");
        // The slots of the fixed places take the same arguments.
        if (const auto slot = node->*PlaceSlot(kind); slot != nullptr) {
            // Same lookup as for the generic slot, but the slot goes along into the family's run,
            // because one family serves several places and the slot tells which is meant.
            const DAKT_LOOPBACK_FAMILY* family = _DaktLoopbackFamilyOfPlace(slot);
            result = family != nullptr ? _DaktRunFamilyLoopbackPlace(node, parameters, link_settings, length, data,
                                                                     stop, slot, family)
                                       : slot(node, parameters, link_settings, length, data, stop);
        }
        break;
    }
    }
    // A payload that did not compare fails the test, whatever the slot answered.
    if (parameters->VerifyReceiveData == 1 && node->Statistics.DataCompareFailures != 0) {
        result = _DaktPacketFailedValidation();
    }
    node->TestState = 0;
    if (lines.ending != nullptr) VekMaskedDebugPrint(kMaskTest, lines.ending, result, Text(result));
    return result;
}

// ---------------------------------------------------------------- bit-error rate

void ApplyBerSpeed(bool transmit, uint32_t code, VEK_LINK_SETTINGS* settings, DAKT_TXRX_PARAMETERS* parameters) {
    // Turns a speed code into link settings and, on the transmit side, a packet pacing. The codes
    // are the bits used in kSpeeds, for example 1 and 2 for 10 mbit. Fields a case does not touch
    // keep what the adapter reported, and the pacing stays 0 from the zeroed record.
    switch (code) {
    case 1:
    case 2:
        // 10 mbit is the one case here that turns auto-negotiation off; the code goes into both
        // the advertised and the forced field, for either direction.
        settings->AutoNegEnabled = 0;
        settings->AutoNegAdvertisedSpeedDuplex = code;
        settings->ForcedSpeedDuplex = code;
        if (transmit) parameters->PacketPacingMicrosecondValue = 500;
        return;
    case 4:
    case 8:
        settings->AutoNegEnabled = 1;
        // The transmitter advertises the code it was given and leaves the forced field as read.
        // The receiver uses 4 in both fields, whether it was asked for 4 or 8.
        if (transmit) {
            settings->AutoNegAdvertisedSpeedDuplex = code;
            parameters->PacketPacingMicrosecondValue = 300;
        } else {
            settings->AutoNegAdvertisedSpeedDuplex = 4;
            settings->ForcedSpeedDuplex = 4;
        }
        return;
    case 16:
        settings->AutoNegEnabled = 1;
        // The transmitter keeps the advertised speeds read from the adapter and just drops the
        // forced one. The receiver takes 32 in place of 16, so asking it for 16 or for 32 ends in
        // the same settings.
        if (transmit) {
            settings->ForcedSpeedDuplex = 0;
        } else {
            settings->AutoNegAdvertisedSpeedDuplex = 32;
            settings->ForcedSpeedDuplex = 32;
        }
        return;
    case 32:
    case 1024:
        settings->AutoNegEnabled = 1;
        settings->AutoNegAdvertisedSpeedDuplex = code;
        // The transmitter gets the shortest non-zero pacing of this function and leaves the forced
        // field as read; the receiver sets the forced field to the code as well.
        if (transmit) parameters->PacketPacingMicrosecondValue = 2;
        else settings->ForcedSpeedDuplex = code;
        return;
    default:
        // Any other code, 0 included, negotiates over the advertised speeds the adapter already
        // had, without pacing.
        settings->AutoNegEnabled = 1;
        settings->ForcedSpeedDuplex = 0;
        return;
    }
}

// Both directions of the bit-error-rate test. A temporary record and a copy of the link settings
// are filled for the speed and handed to the node's slot; both end with this call, so a slot must
// not keep pointers to them.
VEK_STATUS RunBer(bool transmit, DAKT_ADAPTER_NODE* node, uint32_t speed_code, uint64_t packets, uint32_t* state) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The transmit side allocates first, so that a failed allocation leaves the adapter untouched.
    DAKT_TXRX_PARAMETERS* parameters = transmit ? AllocateZeroed() : nullptr;
    if (transmit && parameters == nullptr) return VEK_INVALID_PARAMETER;
    // Read before the reset, so the settings are those the adapter was running with.
    VEK_LINK_SETTINGS settings = CurrentLinkSettings(node);
    VekResetAdapter(node->AdapterHandle);
    // The receive side allocates only now, after the reset, so a failed allocation here returns
    // with the adapter already reset.
    if (!transmit) {
        parameters = AllocateZeroed();
        if (parameters == nullptr) return VEK_INVALID_PARAMETER;
        parameters->PacketsToReceive = packets;
    } else {
        parameters->PacketsToSend = packets;
        parameters->PacketSize = 1024;
        parameters->PacketFormat = kBerPacketFormat;
        parameters->GenerateRandomPacketData = 1;
    }
    ApplyBerSpeed(transmit, speed_code, &settings, parameters);
    // An empty slot answers "Not Implemented" through RunSlot, and the record is still freed
    // below.
    VEK_STATUS result = transmit ? RunSlot(node, node->DaktFuncPerformBerTransmit, &settings, parameters, state)
                                 : RunSlot(node, node->DaktFuncPerformBerReceive, &settings, parameters, state);
    DAKT_FREE(parameters);
    return result;
}

// ---------------------------------------------------------------- multi-speed network test

struct SpeedRow {
    // One bit of the adapter's capability mask. The same value is advertised for the test and then
    // compared with the speed the link reports, so it must be a single bit.
    uint32_t code;
    // A print format that must take exactly one %d, the number of packets.
    const char* line;
    // Used when the caller gives 0 packets. The count grows with the speed, from 2000 at 10 mbit
    // to 120000 at 100 gb.
    uint32_t default_packets;
};

// In the order the speeds are tried.
constexpr SpeedRow kSpeeds[] = {
    {0x1, "Network test linking at 10 mbit half sending %d packets\n", 2000},
    {0x2, "Network test linking at 10 mbit full sending %d packets\n", 2000},
    {0x4, "Network test linking at 100 mbit half sending %d packets\n", 5000},
    {0x8, "Network test linking at 100 mbit full sending %d packets\n", 5000},
    {0x20, "Network test linking at 1gb full sending %d packets\n", 15000},
    {0x400, "Network test linking at 2.5 gb full sending %d packets\n", 15000},
    {0x800, "Network test linking at 5 gb full sending %d packets\n", 15000},
    {0x80, "Network test linking at 10 gb full sending %d packets\n", 15000},
    {0x100, "Network test linking at 20 gb full sending %d packets\n", 30000},
    {0x200, "Network test linking at 40 gb full sending %d packets\n", 60000},
    {0x1000, "Network test linking at 25 gb full sending %d packets\n", 30000},
    {0x2000, "Network test linking at 50 gb full sending %d packets\n", 60000},
    {0x4000, "Network test linking at 100 gb full sending %d packets\n", 120000},
};
// Capability bits without a row in kSpeeds. Together, the rows and these three bits cover all
// sixteen low bits; a new row for one of them has to take its bit out of here, or it would never
// be tried.
constexpr uint32_t kSpeedsNotTested = 0x10 | 0x40 | 0x8000;
// All sixteen bits set is taken as no usable answer and not as an adapter with every speed.
constexpr uint32_t kCapabilitiesUnknown = 0xFFFF;

// Each step `value & (value - 1)` clears the lowest set bit, so the loop runs once per set bit.
// For 0x0B the values are 0x0B, 0x0A, 0x08 and 0, which gives 3; for 0 the loop does not run.
uint32_t CountBits(uint32_t value) {
    uint32_t count = 0;
    for (; value != 0; value &= value - 1) ++count;
    return count;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- parameters and frames

DAKT_TXRX_PARAMETERS* DaktAllocateTxrxParameters(uint8_t defaults) {
    // The caller owns the record and must free it through the same allocator. A null return means
    // that the allocation failed.
    auto* parameters = static_cast<DAKT_TXRX_PARAMETERS*>(DAKT_ALLOCATE(sizeof(DAKT_TXRX_PARAMETERS)));
    if (parameters == nullptr) return nullptr;
    std::memset(parameters, 0, sizeof(*parameters));
    // Only the value 1 asks for defaults; any other value gives the all-zero record that
    // AllocateZeroed relies on.
    if (defaults == 1) {
        parameters->ClearStatsCounts = 1;
        parameters->PacketFormat = kDefaultPacketFormat;
    }
    return parameters;
}

uint32_t DaktBuildPacket(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint8_t* destination,
                         uint16_t length, void* data, uint8_t* frame) {
    // Answers 0 and leaves the frame alone when the node, the record or the frame buffer is
    // missing. A null destination is allowed and becomes the broadcast address; data goes on
    // unchecked.
    if (node == nullptr || parameters == nullptr || frame == nullptr) return 0;
    uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Limits the payload before the builder sees it. The size of the frame buffer is not passed
    // along, so the caller must provide one large enough for the frame the record describes.
    if (length > DAKT_USER_DATA_LIMIT) length = DAKT_USER_DATA_LIMIT;
    return _DaktBuildPacket(node, parameters, destination != nullptr ? destination : broadcast, length, data, frame);
}

uint32_t DaktBuildPacketFromFormat(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t packet_type,
                                   uint32_t pattern, uint32_t frame_size, void* data, uint16_t length, uint8_t* frame) {
    // Takes the layout from its arguments instead of a parameter record. Unlike in DaktBuildPacket
    // the length goes on unlimited, so the caller keeps it and frame_size within what the frame
    // buffer holds.
    if (node == nullptr || frame == nullptr) return 0;
    uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return _DaktBuildPacketFromFormat(node, destination != nullptr ? destination : broadcast, packet_type, pattern,
                                      frame_size, data, length, frame);
}

VEK_STATUS DaktClearStatistics(DAKT_ADAPTER_NODE* node) {
    // Counts are kept in several places: the node's record, the note of lost frames, the adapter's
    // counters and the per-queue ones. They are cleared together so that sums over them start from
    // the same moment.
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    std::memset(&node->Statistics, 0, sizeof(node->Statistics));
    // Takes no node, so what it forgets is not limited to the one being cleared.
    _DaktForgetLostFrames();
    VekClearAdapterStatistics(node->AdapterHandle);
    _DaktClearQueueStatistics(node);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- transmit, receive, lock-step

VEK_STATUS DaktTestTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, VEK_LINK_SETTINGS* link_settings,
                            uint8_t* destination, uint16_t length, void* data, DAKT_STOP* stop) {
    // The record arrives by value: whatever the start or the slot changes in it stays in this
    // call's copy. The same holds for the other entries that take it this way.
    VekMaskedDebugPrint(kMaskTxRx, "Entering DaktTestTransmit\n");
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The user-data pattern takes the payload from the caller, so it needs both a buffer and a
    // length. Other patterns may come with neither. The check stands before anything touches the
    // stop flag or the adapter.
    if (DAKT_PAYLOAD_PATTERN(parameters.PacketFormat) == DAKT_PATTERN_USER_DATA && (data == nullptr || length == 0)) {
        return VEK_INVALID_PARAMETER;
    }
    ClearStop(stop);
    VekMaskedDebugPrint(kMaskTxRx, "Setting queues: TX Queue: %d, RX Queue: %d\n", parameters.TxQueueNumber,
                        parameters.RxQueueNumber);
    SetQueues(node, parameters);
    // The last argument is 0 here and 1 in the other tests that start the adapter through this
    // function, all of which also receive frames.
    _DaktStartAdapterForTest(node, &parameters, link_settings, 0);
    return RunSlot(node, node->DaktFuncTestTransmit, &parameters, link_settings, destination, length, data, stop);
}

VEK_STATUS DaktTestBlastTransmit(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, DAKT_VALUE a, DAKT_VALUE b,
                                 void* data, DAKT_STOP* stop) {
    // Unlike DaktTestTransmit, this entry selects no queues and does not start the adapter: the
    // slot finds both as the caller left them.
    VekMaskedDebugPrint(kMaskTxRx, "Entering DaktTestTransmit\n");
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Cleared before the payload check, so a call refused for its missing data has already lowered
    // the flag.
    ClearStop(stop);
    if (DAKT_PAYLOAD_PATTERN(parameters.PacketFormat) == DAKT_PATTERN_USER_DATA && data == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    return RunSlot(node, node->DaktFuncTestBlastTransmit, &parameters, a, b, data, stop);
}

VEK_STATUS DaktTestReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, VEK_LINK_SETTINGS* link_settings,
                           uint16_t length, void* data, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    ClearStop(stop);
    // This entry resets the adapter itself instead of using _DaktStartAdapterForTest. The link is
    // reset only along with the adapter and only when settings are given; with DontResetAdapter at
    // 1 the settings just go on to the slot.
    if (parameters.DontResetAdapter != 1) {
        VekResetAdapter(node->AdapterHandle);
        if (link_settings != nullptr) VekResetLink(node->AdapterHandle, link_settings, nullptr);
    }
    // Selected after the reset, and only for receive, since this test has no transmit side.
    VekSetCurrentRxQueue(node->AdapterHandle, parameters.RxQueueNumber);
    return RunSlot(node, node->DaktFuncTestReceive, &parameters, link_settings, length, data, stop);
}

VEK_STATUS DaktTestTransmitAndReceive(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters,
                                      VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                      void* data, DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "DaktTestTransmitAndReceive");
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    ClearStop(stop);
    // The order matters as in DaktTestTransmit: stop flag, queues, start, and then the slot.
    SetQueues(node, parameters);
    _DaktStartAdapterForTest(node, &parameters, link_settings, 1);
    return RunSlot(node, node->DaktFuncTestTransmitAndReceive, &parameters, link_settings, destination, length, data,
                   stop);
}

VEK_STATUS DaktTestTransmitAndReceiveLockStep(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters,
                                              uint8_t* destination, uint16_t length, void* data, DAKT_STOP* stop) {
    // The stop flag is not cleared here and reaches the slot as the caller left it. The entry
    // takes no link settings, so the start gets none.
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    SetQueues(node, parameters);
    _DaktStartAdapterForTest(node, &parameters, nullptr, 1);
    return RunSlot(node, node->DaktFuncTestTransmitAndReceiveLockStep, &parameters, destination, length, data, stop);
}

VEK_STATUS DaktTestTransmitAndReceiveIncPayload(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, void* pointer,
                                                DAKT_STOP* stop) {
    // Selects the queues but does not start the adapter; that is left to the caller or the slot.
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    ClearStop(stop);
    SetQueues(node, parameters);
    return RunSlot(node, node->DaktFuncTestTransmitAndReceiveIncPayload, &parameters, pointer, stop);
}

VEK_STATUS DaktTestResponder(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, void* pointer, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    ClearStop(stop);
    SetQueues(node, parameters);
    // The untyped pointer is read as link settings, so a caller must pass such a record or null.
    return RunSlot(node, node->DaktFuncTestResponder, &parameters, static_cast<VEK_LINK_SETTINGS*>(pointer), stop);
}

VEK_STATUS DaktTestLockStepWithLinkCheck(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters,
                                         VEK_LINK_SETTINGS* link_settings, uint8_t* destination, uint16_t length,
                                         void* data, DAKT_STOP* stop) {
    // The stop flag is required here, unlike in the neighbouring entries, because it is read in
    // the repeat below and again for the final answer.
    if (node == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    *stop = 0;
    _DaktStartAdapterForTest(node, &parameters, link_settings, 1);
    // Cleared after the start, so that anything counted while the adapter came up is not part of
    // the test.
    if (parameters.ClearStatsCounts == 1) DaktClearStatistics(node);
    // Gives the link time after the start before its state is polled.
    VekDelayMilliseconds(1500);
    // Remains the answer when polling finds no link; the slot is then not run at all.
    VEK_STATUS result = kNoUsableLink;
    if (_DaktPollForValidLink(node, stop, 0, parameters.IgnoreLinkStatus) != 0) {
        // The code that may be repeated, fetched once before the loop. The slot must answer
        // exactly this code for a missing packet to be told from other failures.
        const VEK_STATUS missing = _DaktExpectedPacketNotReceived();
        // The state is raised by hand and not through RunSlot, so that it stays at 1 across all
        // repeats and does not drop to 0 between them.
        node->TestState = 1;
        // Runs at least once and repeats only while packets go missing, the record says to
        // continue and nobody has stopped the test. Any other result, success included, leaves the
        // loop at once.
        do {
            auto slot = node->DaktFuncTestTransmitAndReceiveLockStep;
            result = slot != nullptr ? slot(node, &parameters, destination, length, data, stop) : VEK_NOT_IMPLEMENTED;
        } while (result == missing && parameters.ContinueOnMissingPacket == 1 && *stop != 1);
        node->TestState = 0;
    }
    // An operator's stop ends this test as a success: it is the only way out of
    // the repeat for missing packets.
    return *stop == 1 ? VEK_SUCCESS : result;
}

// Each entry made by this macro receives its own copy of the record and passes a pointer to it
// into RunLoopback, so entries differ only in name and kind.
#define DAKT_DEFINE_LOOPBACK(name, kind)                                                                          \
    VEK_STATUS name(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS parameters, VEK_LINK_SETTINGS* link_settings, \
                    uint16_t length, void* data, DAKT_STOP* stop) {                                              \
        return RunLoopback(kind, node, &parameters, link_settings, length, data, stop);                          \
    }
DAKT_DEFINE_LOOPBACK(DaktTestLoopback, LoopbackKind::Generic)
DAKT_DEFINE_LOOPBACK(DaktTestPhyLoopback, LoopbackKind::Phy)
DAKT_DEFINE_LOOPBACK(DaktTestPcsPhyLoopback, LoopbackKind::PcsPhy)
DAKT_DEFINE_LOOPBACK(DaktTestMacLoopback, LoopbackKind::Mac)
DAKT_DEFINE_LOOPBACK(DaktTestVsiLoopback, LoopbackKind::Vsi)
DAKT_DEFINE_LOOPBACK(DaktTestTcvrLoopback, LoopbackKind::Tcvr)
#undef DAKT_DEFINE_LOOPBACK

// ---------------------------------------------------------------- other entries

VEK_STATUS DaktTestIovTransmitAndReceive(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // The defaults asked for here set the statistics flag and a packet format; the format is
    // replaced below.
    DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
    // This entry tells a failed allocation apart with its own code, where the others that allocate
    // a record answer VEK_INVALID_PARAMETER.
    if (parameters == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    parameters->PacketsToSend = 500;
    parameters->DiagTestMaxMissingPackets = 10;
    parameters->PacketSize = 1008;
    parameters->ClearStatsCounts = 1;
    parameters->VerifyReceiveData = 1;
    parameters->PacketVerifyPercentage = 100;
    parameters->GenerateRandomPacketData = 1;
    parameters->GenerateRandomPayloadData = 1;
    // With random sizes on, the bounds of 64 and 1500 set below go with this flag, next to the
    // fixed PacketSize of 1008.
    parameters->GenerateRandomPacketSize = 1;
    parameters->PacketFormat = kTestFramePattern1;
    parameters->MinRandomPacketSize = 64;
    parameters->MaxRandomPacketSize = 1500;
    parameters->ConfirmEveryTransmit = 1;
    parameters->ContinueOnMissingPacket = 0;
    parameters->DontResetAdapter = 0;
    parameters->StopOnHwStatError = 1;
    parameters->HwStatErrorThreshold = 1;
    parameters->StopOnDescWbError = 1;

    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_STATUS result = VEK_SUCCESS;
    // A ladder in which each step runs only if the one before succeeded. Every failure ends as
    // AdapterNotReady, so the printed line is what tells which step it was. All branches meet
    // again at the stop and the free below.
    if (VekResetAdapter(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskIovReset, "DaktTestIovTransmitAndReceive: Adapter reset failed\n");
        result = AdapterNotReady();
    } else if (VekSetTransmitUnit(handle, 1) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTxRx, "DaktTestIovTransmitAndReceive: Could not enable transmit unit\n");
        result = AdapterNotReady();
    } else if (VekSetReceiveUnit(handle, 1) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTxRx, "DaktTestIovTransmitAndReceive: Could not enable receive unit\n");
        result = AdapterNotReady();
    } else if (VekSetTxDescriptorType(handle, 1) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTxRx, "DaktTestIovTransmitAndReceive: Could not set transmit descriptor type\n");
        result = AdapterNotReady();
    } else if (VekSetRxDescriptorType(handle, 1) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskTxRx, "DaktTestIovTransmitAndReceive: Could not set receive descriptor type\n");
        result = AdapterNotReady();
    } else {
        // Calls the generic engine directly, not the node's slot, and addresses the frames to the
        // adapter's own station address, without a caller's payload.
        result = _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, 0, nullptr, stop);
        // One second chance after a reset. The second run's result is the answer, so a first
        // failure followed by a success counts as a success.
        if (result != VEK_SUCCESS) {
            VekResetAdapter(handle);
            result =
                _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, 0, nullptr, stop);
        }
    }
    // Reached on every path after the allocation, also when a step of the preparation failed.
    VekStopAdapter(handle);
    DAKT_FREE(parameters);
    return result;
}

VEK_STATUS DaktPerformBerTransmit(DAKT_ADAPTER_NODE* node, uint32_t speed_code, uint64_t packets, uint32_t* state) {
    return RunBer(true, node, speed_code, packets, state);
}

VEK_STATUS DaktPerformBerReceive(DAKT_ADAPTER_NODE* node, uint32_t speed_code, uint64_t packets, uint32_t* state) {
    return RunBer(false, node, speed_code, packets, state);
}

VEK_STATUS DaktTestSender(DAKT_ADAPTER_NODE* node, uint32_t count, VEK_LINK_SETTINGS* link_settings, uint16_t length,
                          void* data, DAKT_STOP* stop) {
    ClearStop(stop);
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Without settings the link is left as it is; the slot gets the null pointer and has to expect
    // it.
    if (link_settings != nullptr) VekResetLink(node->AdapterHandle, link_settings, nullptr);
    return RunSlot(node, node->DaktFuncTestSender, count, link_settings, length, data, stop);
}

VEK_STATUS DaktTestExternalLoopback(DAKT_ADAPTER_NODE* node, void* record, char* text, DAKT_STOP* stop) {
    // Printed before the node check, so a call refused for its node shows a beginning without an
    // ending.
    VekMaskedDebugPrint(kMaskTest, "\nExternal Loopback Test Beginning\n");
    // Stands in for a missing flag, so that the slot can always read and write through the
    // pointer.
    DAKT_STOP own_stop = 0;
    if (stop == nullptr) stop = &own_stop;
    *stop = 0;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    node->TestState = 1;
    // Clears unconditionally, since this entry has no parameter record whose ClearStatsCounts
    // could decide.
    DaktClearStatistics(node);
    auto slot = node->DaktFuncExternalLoopbackTest;
    VEK_STATUS result = slot != nullptr ? slot(node, record, text, stop) : VEK_NOT_IMPLEMENTED;
    node->TestState = 0;
    VekMaskedDebugPrint(kMaskTest, "External Loopback ending returning %08x - %s\n", result, Text(result));
    return result;
}

VEK_STATUS DaktMultiQueueReceive(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, int32_t* result) {
    // The per-queue counters must exist already and hold an entry for each receive queue the
    // adapter reports, because the loop below indexes them by queue number.
    if (node == nullptr || result == nullptr || node->RxQueueCounters == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t queues = VekGetRxQueueCount(node->AdapterHandle);
    bool any = false;
    for (uint32_t i = 0; i < queues; ++i) any = any || node->RxQueueCounters[i].InUse == 1;
    // Also taken when the adapter reports no queues. The check stands before the link reset, so a
    // refused call leaves link and statistics untouched.
    if (!any) {
        VekMaskedDebugPrint(kMaskTest, "DaktMultiQueueReceive exiting. No queues enabled\n");
        return VEK_INVALID_PARAMETER;
    }
    if (link_settings != nullptr) VekResetLink(node->AdapterHandle, link_settings, nullptr);
    DaktClearStatistics(node);
    // Runs the generic engine directly and does not raise TestState here.
    return _DaktGenericMultiQueueReceive(node, result);
}

VEK_STATUS DaktFindResponder(DAKT_ADAPTER_NODE* node, uint8_t* address, VEK_LINK_SETTINGS* link_settings,
                             DAKT_STOP* stop) {
    if (node == nullptr || address == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP own_stop = 0;
    // The start is given no link settings; those of the caller go to the search instead.
    _DaktStartAdapterForTest(node, nullptr, nullptr, 1);
    return _DaktFindResponder(node, address, link_settings, stop != nullptr ? stop : &own_stop);
}

VEK_STATUS DaktTestWithResponder(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, uint32_t packets,
                                 uint8_t retry, DAKT_STOP* stop) {
    // 0 asks for the default count. DaktTestNetwork passes 5000 and the multi-speed test a count
    // chosen by speed.
    if (packets == 0) packets = 20000;
    if (node == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    _DaktStartAdapterForTest(node, nullptr, link_settings, 1);
    // TestState is 3 while the responder is searched and 4 while frames are exchanged with it.
    node->TestState = 3;
    uint8_t responder[6] = {};
    // Fills in the responder's address, which all attempts below use as their destination.
    VEK_STATUS result = _DaktFindResponder(node, responder, link_settings, stop);
    if (result != VEK_SUCCESS) return result;
    node->TestState = 4;
    const VEK_STATUS missing = _DaktExpectedPacketNotReceived();
    constexpr int kAttempts = 6;
    // Each attempt starts its counts afresh; the cause counts them all.
    uint64_t sent = 0;
    uint64_t back = 0;
    uint64_t changed = 0;
    // At most six attempts. The first uses the adapter as the search left it; each later one
    // starts it again, and the last also waits three seconds more before sending.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            _DaktStartAdapterForTest(node, nullptr, link_settings, 1);
            if (attempt == kAttempts) VekDelayMilliseconds(3000);
        }
        result = _DaktTestLockStepWithResponder(node, packets, link_settings, 0, nullptr, kTestFramePattern1, responder,
                                                stop);
        // Adds the attempt's frames to the totals, with those that were lost from the count by
        // restarts inside it. Two attempts that sent 100 and 5000 frames give 5100.
        sent += node->Statistics.PacketsSent + _DaktFramesLostBeforeRestarts(node);
        back += node->Statistics.PacketsReceived;
        changed += node->Statistics.DataCompareFailures;
        // Only missing packets are worth another attempt, and only with retry at 1. With answers
        // of missing, missing and success the loop ends at attempt 3 and returns the success.
        if (result != missing || retry != 1) break;
    }
    // A stalled transmitter gets its own note, even after a stop. For the other failures a cause
    // is noted only if the operator did not stop the test, as a stop explains the missing frames
    // itself.
    if (result == kTransmitPacketTimedOut) {
        _DaktNoteTransmitStalled(sent, "frame", "frames");
    } else if (result != VEK_SUCCESS && *stop != 1) {
        _DaktNoteFramesCause(result, sent, back, changed);
    }
    VekStopAdapter(node->AdapterHandle);
    return result;
}

VEK_STATUS DaktTestNetwork(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    // Three tries at finding a responder. Any other answer, success or failure, returns at once;
    // that includes VEK_INVALID_PARAMETER for a null node, so the reset in the loop is reached
    // with a valid node only.
    const VEK_STATUS not_found = ResponderNotFound();
    for (int attempt = 0; attempt < 3; ++attempt) {
        VEK_STATUS result = DaktTestWithResponder(node, link_settings, 5000, 1, stop);
        if (result != not_found) return result;
        VekMaskedDebugPrint(kMaskTest, "Iteration %d result = %x\n", attempt, result);
        VekResetAdapter(node->AdapterHandle);
    }
    return not_found;
}

VEK_STATUS DaktTestMultiSpeedNetwork(DAKT_ADAPTER_NODE* node, uint32_t packets, uint8_t retry, DAKT_STOP* stop) {
    VEK_STATUS result = VEK_INVALID_PARAMETER;
    if (node != nullptr && stop != nullptr) {
        // Taken before anything is changed and put back after the last speed, whether the test
        // passed or failed.
        VEK_LINK_SETTINGS saved = CurrentLinkSettings(node);
        uint32_t capabilities = 0;
        VekGetLinkCapabilities(node->AdapterHandle, &capabilities);
        VEK_LINK_SETTINGS settings;
        result = _DaktGetDefaultLinkSettings(node, &settings);
        // Leaves the speeds to test. With capabilities of 0x68, bit 0x40 falls out and 0x28
        // remains, so 100 mbit full and 1gb are tried. Unknown capabilities leave 0: no speed is
        // tried and the answer is that of reading the default settings.
        uint32_t remaining = capabilities == kCapabilitiesUnknown ? 0 : capabilities & ~kSpeedsNotTested;
        for (const SpeedRow& row : kSpeeds) {
            // The first failure ends the test, and so does a failed read of the default settings
            // before the first row.
            if (result != VEK_SUCCESS) break;
            if ((remaining & row.code) == 0) continue;
            remaining &= ~row.code;
            settings.AutoNegAdvertisedSpeedDuplex = row.code;
            // 2.5 gb and 5 gb go into the forced field in addition to being advertised; the other
            // rows only advertise.
            if (row.code == 0x400 || row.code == 0x800) settings.ForcedSpeedDuplex = row.code;
            uint32_t count = packets != 0 ? packets : row.default_packets;
            VekMaskedDebugPrint(kMaskTest, row.line, count);
            result = DaktTestWithResponder(node, &settings, count, retry, stop);
            VekMaskedDebugPrint(kMaskTest, "Network test result 0x%x (%s), checking link speed\n", result,
                                Text(result));
            VEK_LINK_STATE state;
            std::memset(&state, 0, sizeof(state));
            state.Size = kLinkSettingsSize;
            VekGetLinkState(node->AdapterHandle, &state);
            // The check on the speed overrules the test's own answer: frames that passed at
            // another speed than the row's do not count as a success.
            if (state.LinkSpeedDuplex != row.code) {
                VekMaskedDebugPrint(kMaskFailures, "Adapter linked at 0x%x but expected 0x%x\n", state.LinkSpeedDuplex,
                                    row.code);
                result = LinkTestFailed();
            }
        }
        VekResetLink(node->AdapterHandle, &saved, nullptr);
    }
    // Also reached with a missing node or stop flag, so that refusal is logged as a failed test.
    if (result != VEK_SUCCESS) {
        VekMaskedDebugPrint(kMaskFailures, "Multispeed Test failed 0x%x (%s)\n", result, Text(result));
    }
    return result;
}

// Fills a record and link settings from a single speed code, then answers a peer's requests
// through _DaktSendPacketsOnRequest.
VEK_STATUS DaktSendPacketsOnRequest(DAKT_ADAPTER_NODE* node, uint32_t speed_code, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_TXRX_PARAMETERS* parameters = AllocateZeroed();
    if (parameters == nullptr) return VEK_INVALID_PARAMETER;
    parameters->PacketSize = 1024;
    parameters->PacketFormat = kBerPacketFormat;
    parameters->GenerateRandomPacketData = 1;
    parameters->AcceptBroadcastPackets = 1;
    parameters->ConfirmEveryTransmit = 1;
    parameters->DisableK1 = 1;
    VEK_LINK_SETTINGS settings = CurrentLinkSettings(node);
    VekResetAdapter(node->AdapterHandle);
    settings.AutoNegEnabled = 1;
    // Switches off a loopback mode that the settings read above may still carry, since the frames
    // have to reach a peer.
    settings.LoopbackMode = 0;
    // The pacing for every speed not handled below.
    parameters->PacketPacingMicrosecondValue = 2;
    settings.AutoNegAdvertisedSpeedDuplex = speed_code;
    // Of each pair of codes the full-duplex one is advertised, going by kSpeeds: 1 and 2 both
    // advertise 2, while 4 and 8 both advertise 8. The slower the link, the longer the pacing: 500
    // against 300, and 2 for the rest.
    if (speed_code == 1 || speed_code == 2) {
        parameters->PacketPacingMicrosecondValue = 500;
        settings.AutoNegAdvertisedSpeedDuplex = 2;
    } else if (speed_code == 4 || speed_code == 8) {
        parameters->PacketPacingMicrosecondValue = 300;
        settings.AutoNegAdvertisedSpeedDuplex = 8;
    }
    node->TestState = 1;
    VEK_STATUS result = _DaktSendPacketsOnRequest(node, &settings, parameters, stop);
    node->TestState = 0;
    DAKT_FREE(parameters);
    return result;
}

VEK_STATUS DaktRequestPacketsFromPeer(DAKT_ADAPTER_NODE* node, uint32_t advertised, uint64_t packets, DAKT_STOP* stop,
                                      void* result_record) {
    // The result record is required, as it is handed on for the outcome of the exchange.
    if (node == nullptr || result_record == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_TXRX_PARAMETERS* parameters = AllocateZeroed();
    if (parameters == nullptr) return VEK_INVALID_PARAMETER;
    parameters->PacketSize = 1024;
    parameters->PacketFormat = kBerPacketFormat;
    parameters->GenerateRandomPacketData = 1;
    parameters->AcceptBroadcastPackets = 1;
    parameters->DisableK1 = 1;
    // The same count is set for both directions.
    parameters->PacketsToSend = packets;
    parameters->PacketsToReceive = packets;
    VEK_LINK_SETTINGS settings = CurrentLinkSettings(node);
    VekResetAdapter(node->AdapterHandle);
    settings.AutoNegEnabled = 1;
    // Taken as given, without the mapping that DaktSendPacketsOnRequest does, so the caller may
    // name several speeds at once.
    settings.AutoNegAdvertisedSpeedDuplex = advertised;
    settings.LoopbackMode = 0;
    node->TestState = 1;
    VEK_STATUS result = _DaktRequestPacketsFromPeer(node, &settings, parameters, stop, result_record);
    node->TestState = 0;
    DAKT_FREE(parameters);
    return result;
}

VEK_STATUS DaktTestTimesync(DAKT_ADAPTER_NODE* node, DAKT_TIMESYNC_PARAMETERS record, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // Asked before any setting is written, so an adapter without this mode is left as it was.
    if (!VekIsOffloadModeSupported(handle, kTimesyncOffloadMode)) return TxRxNotSupported();
    SetQueues(node, record.TxrxParameters);
    VekSetTimesyncMode(handle, record.Mode);
    VekSetTimesyncSystemTimerPeriod(handle, record.SystemTimerPeriod);
    // The clock output is optional. If it cannot be set, the flag is cleared in this call's copy
    // and the test goes on, with the slot seeing the clock as off.
    if (record.SdpClockEnabled == 1 &&
        VekSetTimesyncSdpClock(handle, record.SdpClockPeriod.Mantissa, record.SdpClockPeriod.Exponent, 1) !=
            VEK_SUCCESS) {
        record.SdpClockEnabled = 0;
    }
    _DaktStartAdapterForTest(node, &record.TxrxParameters, nullptr, 1);
    // Mode 0 runs as master; any other value runs as slave.
    if (record.Mode == 0) return RunSlot(node, node->DaktFuncTestTimesyncMasterMode, &record, stop);
    // The slave keeps its samples in the record; this entry's record is a
    // copy the caller never sees, so the samples the run allocated end here.
    const DAKT_TIMESYNC_SAMPLE* given = record.Samples;
    const VEK_STATUS result = RunSlot(node, node->DaktFuncTestTimesyncSlaveMode, &record, stop);
    // Comparing with the pointer the caller gave keeps an array of the caller's from being freed.
    // The slave slot must take its samples from the matching allocator for this free to be right.
    if (record.Samples != nullptr && record.Samples != given) DAKT_FREE(record.Samples);
    return result;
}

VEK_STATUS DaktTestPeerSenderResponder(void* peer, VEK_DEVICE_LOCATION location, DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering %s\n", "DaktTestPeerSenderResponder");
    VekMaskedDebugPrint(kMaskTrace, "Test peer sender responder\n");
    // Both blocks are taken before any check, so that one test covers the failed allocations and
    // the missing arguments, and one pair of frees at the end covers all paths.
    DAKT_TXRX_PARAMETERS* parameters = AllocateZeroed();
    auto* node = static_cast<DAKT_ADAPTER_NODE*>(DAKT_ALLOCATE(sizeof(DAKT_ADAPTER_NODE)));
    VEK_STATUS result = VEK_INVALID_PARAMETER;
    if (node != nullptr && peer != nullptr && parameters != nullptr && stop != nullptr) {
        parameters->VerifyReceiveData = 1;
        parameters->GenerateRandomPacketData = 1;
        parameters->GenerateRandomPacketSize = 1;
        parameters->GenerateRandomPayloadData = 1;
        parameters->GenerateRandomPayloadSize = 1;
        parameters->ConfirmEveryTransmit = 1;
        parameters->AcceptBroadcastPackets = 1;
        parameters->RestrictToExpectedSource = 1;
        parameters->PacketFormat = kTestFramePattern1;
        parameters->PacketVerifyPercentage = 100;
        parameters->MinRandomPacketSize = 64;
        parameters->MaxRandomPacketSize = 1500;
        // Must come before the initialization: the block is fresh from the allocator and is not
        // zeroed here.
        _DaktPrepareAdapterNode(location, node);
        result = DaktInitializeAdapter(0xFF000000u, node);
        if (result != VEK_SUCCESS) {
            VekMaskedDebugPrint(kMaskTrace, "Error: adapter initialization failed\n");
        } else {
            // Runs between the given peer and the adapter just opened at the location, through the
            // generic engine.
            result = _DaktGenericTestPeerSenderResponder(peer, node, parameters, stop);
            // Only an adapter whose initialization succeeded is released here.
            DaktReleaseAdapter(node);
        }
    }
    DAKT_FREE(node);
    DAKT_FREE(parameters);
    return result;
}

VEK_STATUS DaktTestDualAdapterSenderResponder(DAKT_ADAPTER_NODE* node, DAKT_ADAPTER_NODE* second,
                                              DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length,
                                              void* data, int32_t* value) {
    return _DaktGenericTestDualAdapterSenderResponder(node, second, parameters, pointer, length, data, value);
}

VEK_STATUS DaktTestMultipleAdapterTxRx(DAKT_TXRX_PARAMETERS* parameters, void* pointer, uint16_t length, void* data,
                                       int32_t* value) {
    // An empty adapter list is answered first, so that code comes back even when the record is
    // missing as well.
    if (Global_TxRxAdapterCount == 0) return MultiAdapterListEmpty();
    if (parameters == nullptr) return VEK_INVALID_PARAMETER;
    return _DaktRunMultipleAdapterTxRx(parameters, pointer, length, data, value);
}

VEK_STATUS DaktTestMultipleAdapterExternalLoopback(DAKT_TXRX_PARAMETERS parameters, uint32_t value, DAKT_STOP* stop) {
    ClearStop(stop);
    // The pointer leads to this call's copy of the record, which ends when the call returns.
    return _DaktLaunchMultipleAdapterExternalLoopback(&parameters, value, stop);
}

VEK_STATUS DaktDetectBridgeProtocolFrame(DAKT_ADAPTER_NODE* node, uint32_t timeout_ms, uint8_t* found, void* pointer) {
    return _DaktDetectBridgeProtocolFrame(node, timeout_ms, found, pointer);
}

int32_t DaktTestTimeToLink(DAKT_ADAPTER_NODE* node, void* pointer, DAKT_STOP* stop) {
    // The return value is a number and not a status, so a missing node gives 0 instead of an error
    // code.
    return node != nullptr ? _DaktGenericTestTimeToLink(node, pointer, stop) : 0;
}

uint8_t DaktPollForValidLink(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop, uint32_t timeout_ms) {
    // 0 stands for no valid link, the same reading DaktTestLockStepWithLinkCheck gives the inner
    // function.
    if (node == nullptr) return 0;
    DAKT_STOP own_stop = 0;
    return _DaktPollForValidLink(node, stop != nullptr ? stop : &own_stop, timeout_ms, 0);
}

VEK_STATUS DaktCheckRegisterValues(DAKT_ADAPTER_NODE* node, void* rows, uint32_t count, DAKT_STOP* stop) {
    if (node == nullptr || rows == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_STOP own_stop = 0;
    return _DaktCheckRegisterValues(node, rows, count, stop != nullptr ? stop : &own_stop);
}

VEK_STATUS DaktSendResponderCommand(DAKT_ADAPTER_NODE* node, uint8_t* destination, uint32_t command, void* data,
                                    uint32_t size) {
    if (node == nullptr || destination == nullptr) return VEK_INVALID_PARAMETER;
    return _DaktSendResponderCommand(node, destination, command, data, size);
}

VEK_STATUS DaktExecuteRegisterScript(DAKT_ADAPTER_NODE* node, int32_t* p, int32_t* q, int32_t* line) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    return _DaktExecuteRegisterScript(node, p, q, line);
}

VEK_STATUS DaktLoadRegisterScript(DAKT_ADAPTER_NODE* node, const char* path, int32_t* line) {
    // A missing node or path is a bad argument, as for every other entry.
    if (node == nullptr || path == nullptr) return VEK_INVALID_PARAMETER;
    // Opened through the table of system calls, and closed through the same table below.
    FILE* file = Global_VekOsCalls.FOpen(path, "r");
    if (file == nullptr) {
        VekMaskedDebugPrint(kMaskFailure, "Cannot open script file '%s'\n", path);
        return ScriptSyntaxError();
    }
    // The old script goes only once the new file is open: a wrong path leaves the loaded script in
    // place, whereas a file that fails to parse has already displaced it.
    _DaktFreeRegisterScript(node);
    VEK_STATUS result = _DaktParseRegisterScript(node, file, line);
    Global_VekOsCalls.FClose(file);
    return result;
}

VEK_STATUS DaktRunRegisterScript(DAKT_ADAPTER_NODE* node, const char* path, int32_t* p, int32_t* q, int32_t* line) {
    VEK_STATUS result = DaktLoadRegisterScript(node, path, line);
    // The script runs only after a successful load; otherwise p and q are not used and the load's
    // answer is returned.
    if (result == VEK_SUCCESS) return DaktExecuteRegisterScript(node, p, q, line);
    if (line != nullptr) VekMaskedDebugPrint(kMaskTest, "Parsing register script file failed line %d\n", *line);
    return result;
}

VEK_STATUS DaktIeeeSetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags) {
    return node != nullptr ? IeeeSetTestControlBits(node, flags) : VEK_INVALID_PARAMETER;
}

VEK_STATUS DaktIeeeGetTestControlBits(DAKT_ADAPTER_NODE* node, uint8_t* flags) {
    return node != nullptr ? IeeeGetTestControlBits(node, flags) : VEK_INVALID_PARAMETER;
}

VEK_STATUS DaktIeeeRunTestEx(DAKT_ADAPTER_NODE* node, uint32_t a, uint32_t b, uint32_t c, DAKT_STOP* stop) {
    return node != nullptr && stop != nullptr ? IeeeRunTestEx(node, a, b, c, stop) : VEK_INVALID_PARAMETER;
}

VEK_STATUS DaktIeeeRunTest(DAKT_ADAPTER_NODE* node, uint32_t mode, DAKT_STOP* stop) {
    return node != nullptr && stop != nullptr ? IeeeRunTest(node, mode, stop) : VEK_INVALID_PARAMETER;
}

void DaktAllocateMsiTestResources(DAKT_ADAPTER_NODE* node) {
    // Prepares the MSI-X part and the MSI part independently, so an adapter may end up with
    // either, both or neither. _DaktFreeMsiTestResources gives back what is set up here.
    if (node == nullptr) return;
    DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // A second call replaces the table of the first.
    DAKT_FREE(resources.MsiXVectorTable);
    // Table and count are emptied first, so that any failure below leaves no pointer to the freed
    // table and no count for it.
    resources.MsiXVectorTable = nullptr;
    resources.MsiXVectorCount = 0;
    // A mask with one bit per vector, not a number of vectors.
    uint32_t vectors = 0;
    BOOLEAN enabled = 0;
    if (VekGetMsiXCapabilities(handle, &vectors, &resources.MsiXTableAddress, &resources.MsiXTableOffset,
                               &resources.MsiXCapabilityOffset, &enabled) == VEK_SUCCESS &&
        enabled == 1) {
        uint32_t count = CountBits(vectors);
        auto* table = static_cast<DAKT_MSI_VECTOR_ENTRY*>(DAKT_ALLOCATE(count * sizeof(DAKT_MSI_VECTOR_ENTRY)));
        uint64_t physical = 0;
        // The page is asked for only when the table exists, so a null page covers both failures
        // and only the table can be left to free.
        void* page = table != nullptr ? VEK_ALLOCATE_DEVICE_DMA(handle, 4096, 4096, &physical) : nullptr;
        if (page == nullptr) {
            DAKT_FREE(table);
        } else {
            uint32_t k = 0;
            // Entries are packed by k, not by bit number, each with its own four bytes of the
            // page. For vectors of 0x0B, bits 0, 1 and 3 take offsets 0, 4 and 8, and the last
            // entry has Bit 0x8 and InvertedBit 0xFFFFFFF7. Even 32 vectors use just 128 of the
            // 4096 bytes.
            for (uint32_t bit = 0; bit < 32; ++bit) {
                if ((vectors & (1u << bit)) == 0) continue;
                table[k].PhysicalAddress = physical + 4 * k;
                table[k].VirtualAddress = static_cast<uint8_t*>(page) + 4 * k;
                table[k].Bit = 1u << bit;
                table[k].InvertedBit = ~(1u << bit);
                ++k;
            }
            // Stored only after every entry is filled; count equals k here, as both count the set
            // bits.
            resources.MsiXVectorTable = table;
            resources.MsiXMessagePage = page;
            resources.MsiXVectorCount = count;
        }
    }
    // Lowered again because the MSI-X query wrote to the same variable.
    enabled = 0;
    if (VekGetMsiCapabilities(handle, &resources.MsiCapabilityOffset, &enabled) == VEK_SUCCESS && enabled == 1) {
        uint64_t physical = 0;
        resources.MsiMessagePage = VEK_ALLOCATE_DEVICE_DMA(handle, 4096, 4096, &physical);
        resources.MsiMessageAddress = physical;
    }
}

void _DaktFreeMsiTestResources(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return;
    DAKT_MSI_TEST_RESOURCES& resources = node->MsiTestResources;
    // The pages go back through the adapter's handle, so this must run while the adapter is still
    // open. All pointers are emptied afterwards, so a second call finds no page to free.
    if (resources.MsiXMessagePage != nullptr) VEK_FREE_DEVICE_DMA(node->AdapterHandle, resources.MsiXMessagePage);
    if (resources.MsiMessagePage != nullptr) VEK_FREE_DEVICE_DMA(node->AdapterHandle, resources.MsiMessagePage);
    DAKT_FREE(resources.MsiXVectorTable);
    resources.MsiXMessagePage = nullptr;
    resources.MsiMessagePage = nullptr;
    resources.MsiMessageAddress = 0;
    resources.MsiXVectorTable = nullptr;
    resources.MsiXVectorCount = 0;
}

}  // extern "C"

namespace {

// Why a flash the adapter has did not answer its identification: another
// agent holding it (its ownership cannot be taken), the chip busy, or what
// the identification answered.
void NoteWhyTheFlashDidNotAnswer(VEK_ADAPTER_HANDLE handle, VEK_STATUS identify) {
    // Tries the ownership purely as a probe and gives it back at once when it was granted.
    const VEK_STATUS owned = VekAcquireFlashOwnership(handle, FALSE);
    if (owned == VEK_SUCCESS) VekReleaseFlashOwnership(handle);
    const char* text = VekGetStatusCodeDescription(owned != VEK_SUCCESS ? owned : identify);
    if (text == nullptr) text = "";
    // Ownership is judged first, since a flash held elsewhere explains whatever the identification
    // answered. "Not Implemented" means the adapter has no such ownership to ask for, so it does
    // not count as held.
    if (owned != VEK_SUCCESS && owned != VEK_NOT_IMPLEMENTED) {
        _DaktNoteFailureCause("The flash is held by another agent: its ownership could not be taken (0x%08X %s)\n",
                              owned, text);
    } else if (identify == VEK_FLASH_BUSY) {
        _DaktNoteFailureCause("The flash is busy: it answers only its status, which stays busy\n");
    } else {
        _DaktNoteFailureCause("The flash did not answer its identification (0x%08X %s)\n", identify, text);
    }
}

}  // namespace

extern "C" {

VEK_STATUS DaktTestFlash(DAKT_ADAPTER_NODE* node) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    node->TestState = 1;
    auto* info = static_cast<VEK_FLASH_INFO*>(DAKT_ALLOCATE(sizeof(VEK_FLASH_INFO)));
    // Zeroed so that a field the read does not fill shows as 0, which the checks below take for a
    // missing BAR or an unknown chip.
    if (info != nullptr) std::memset(info, 0, sizeof(*info));
    VEK_STATUS result = VEK_SUCCESS;
    bool run_family_test = true;
    bool no_flash_bar = false;
    const VEK_STATUS info_status =
        info != nullptr ? VekGetFlashInfoStructure(node->AdapterHandle, info) : VEK_RESOURCE_UNAVAILABLE;
    // The adapter's record of its flash is what it found when it opened; a
    // flash that did not answer then (held by another agent, or busy) is
    // missing from it as one that is not there. Asking the adapter to
    // identify its flash now tells the two apart by what it answers.
    VEK_STATUS identify = info_status;
    // Only a failed first read leads to a new identification. When the chip now answers, the
    // record is read again and its status replaces the identification's.
    if (info != nullptr && info_status != VEK_SUCCESS) {
        uint16_t flash_id = 0;
        identify = VekGetFlashChipId(node->AdapterHandle, &flash_id);
        if (identify == VEK_SUCCESS) identify = VekGetFlashInfoStructure(node->AdapterHandle, info);
    }
    // These answers mean there is no flash to test. A failed allocation of the record also lands
    // here, as it was given VEK_RESOURCE_UNAVAILABLE above.
    const bool absent = identify == VEK_FLASH_DOES_NOT_EXIST || identify == VEK_RESOURCE_UNAVAILABLE ||
                        identify == VEK_NOT_IMPLEMENTED || identify == TxRxNotSupported();
    // Three ways out before the family's test: a flash that is there but silent fails, one without
    // an address is reported as not supported, and one of unknown size fails. Only an identified
    // flash goes on to the node's slot.
    if (identify != VEK_SUCCESS && !absent) {
        VekMaskedDebugPrint(kMaskFailure, "FLASH test failed because the FLASH did not answer\n");
        NoteWhyTheFlashDidNotAnswer(node->AdapterHandle, identify);
        result = FlashTestFailed();
        run_family_test = false;
    } else if (identify != VEK_SUCCESS || info->FlashPhysicalAddress == 0) {
        VekMaskedDebugPrint(kMaskTest, "FLASH test was not run because the FLASH memory BAR is not present\n");
        no_flash_bar = true;
    } else if (info->FlashChipSize == 0) {
        VekMaskedDebugPrint(kMaskFailure, "FLASH test failed because FLASH was unknown\n");
        VekMaskedDebugPrint(kMaskFailure, " FLASH ID: 0x%04x\n", info->FlashId);
        VekMaskedDebugPrint(kMaskFailure, " FLASH Size: 0x%08x\n", info->FlashChipSize);
        result = FlashTestFailed();
        run_family_test = false;
    }
    if (no_flash_bar) {
        // The run said the test was not run: it is not, and it answers so. A
        // family test here could only reach a flash the adapter does not
        // show, and its verdict would contradict that line.
        result = TxRxNotSupported();
    } else if (run_family_test) {
        // An empty slot and a slot answering "Not Implemented" are treated alike.
        result = node->DaktFuncTestFlash != nullptr ? node->DaktFuncTestFlash(node) : VEK_NOT_IMPLEMENTED;
        // With the flash identified through its BAR the identification is the
        // test.
        if (result == VEK_NOT_IMPLEMENTED) result = VEK_SUCCESS;
    }
    DAKT_FREE(info);
    node->TestState = 0;
    return result;
}

VEK_STATUS DaktLoadRandomTupleFilters(DAKT_ADAPTER_NODE* node, VEK_TUPLE_FILTER_CONFIGURATION* configuration) {
    // Brings the configuration's table from the count the adapter holds now to the requested one:
    // surplus entries are zeroed, new ones are made up at random, and those both counts share are
    // kept.
    if (node == nullptr || configuration == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    const uint32_t requested = configuration->Settings[kTupleRequestedCountSetting];
    const uint32_t capacity = VekGetFilterCount(handle, VEK_FILTER_TYPE_TUPLE);
    // The table has room for the adapter's filters only: a larger request changes nothing.
    if (requested > capacity || adapter == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t stored = adapter->TupleFilterConfiguration.Settings[kTupleRequestedCountSetting];
    if (requested != 0) {
        // Without a table the caller gets a zeroed one with room for the full capacity, so later
        // requests can grow in place. No random entries are written on this path. The table stays
        // attached to the configuration and outlives this call.
        if (configuration->Entries == nullptr) {
            const uint32_t bytes = (capacity != 0 ? capacity : 1) * sizeof(VEK_TUPLE_FILTER);
            configuration->Entries = static_cast<VEK_TUPLE_FILTER*>(DAKT_ALLOCATE(bytes));
            if (configuration->Entries == nullptr) return VEK_INVALID_PARAMETER;
            std::memset(configuration->Entries, 0, bytes);
        } else {
            uint32_t queues = VekGetRxQueueCount(handle);
            // Keeps the modulo by queues below from dividing by zero.
            if (queues == 0) queues = 1;
            // Shrinking: with 5 stored, 2 requested and a capacity of 8, entries 2, 3 and 4 are
            // zeroed.
            for (uint32_t i = requested; i < stored && i < capacity; ++i) {
                std::memset(&configuration->Entries[i], 0, sizeof(VEK_TUPLE_FILTER));
            }
            // Growing: with 5 stored and 8 requested, entries 5, 6 and 7 are filled. At most one
            // of these two loops has work to do.
            for (uint32_t i = stored; i < requested; ++i) {
                VEK_TUPLE_FILTER& entry = configuration->Entries[i];
                // Nothing here seeds the generator, so the values repeat from run to run unless
                // the program calls srand.
                entry.FirstNumber = static_cast<uint32_t>(std::rand());
                entry.SecondNumber = static_cast<uint32_t>(std::rand());
                entry.FirstPort = static_cast<uint16_t>(std::rand());
                entry.SecondPort = static_cast<uint16_t>(std::rand());
                // The remaining fields cycle with the index to spread over their ranges. Entry 7
                // with 4 queues gets protocol index 1, queue 3, then 7 and 1; the third value runs
                // from 0 to 30 and the fourth from 1 to 7.
                entry.ProtocolIndex = static_cast<uint8_t>(i % 3);
                entry.Further[0] = static_cast<uint8_t>(i % queues);
                entry.Further[1] = static_cast<uint8_t>(i % 31);
                entry.Further[2] = static_cast<uint8_t>(i % 7 + 1);
                entry.Further[3] = 1;
                entry.Further[4] = 0;
            }
        }
    }
    // Also done for a request of 0 entries, which hands the configuration over without touching
    // its table.
    VekSetTupleFilterConfiguration(handle, configuration, 1);
    return VEK_SUCCESS;
}

VEK_STATUS DaktLoadRandomIpSecAssociations(DAKT_ADAPTER_NODE* node, VEK_IPSEC_CONFIGURATION* configuration) {
    // Unlike the tuple filters, the table must come from the caller; none is allocated here.
    if (node == nullptr || configuration == nullptr || configuration->SaTable == nullptr) return VEK_INVALID_PARAMETER;
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle);
    const uint32_t requested = configuration->SaCount;
    const uint32_t capacity = VekGetIpSecMaxSaCount(handle);
    // The table has room for the adapter's associations only: a larger request changes nothing.
    if (requested > capacity || adapter == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t stored = adapter->IpsecConfiguration.SaCount;
    if (requested != 0) {
        // Same scheme as in DaktLoadRandomTupleFilters: entries past the requested count are
        // zeroed up to the stored one, and entries from the stored count on are made up.
        for (uint32_t i = requested; i < stored && i < capacity; ++i) {
            std::memset(&configuration->SaTable[i], 0, sizeof(VEK_IPSEC_SA));
        }
        for (uint32_t i = stored; i < requested; ++i) {
            uint32_t words[14];
            // The entry is copied out, changed as words and copied back, so the words not set
            // below keep their content. The fourteen words are 56 bytes, which an entry must hold
            // at least.
            std::memcpy(words, &configuration->SaTable[i], sizeof(words));
            for (int w = 0; w <= 4; ++w) words[w] = static_cast<uint32_t>(std::rand());
            words[8] = static_cast<uint32_t>(std::rand());
            // Keeps the low seven bits unless the adapter holds exactly 256 associations:
            // 0x1234ABCD becomes 0x4D.
            if (capacity != 256) words[8] &= 0x7F;
            words[9] = static_cast<uint32_t>(std::rand());
            words[10] = i % 3;
            words[11] = i;
            words[12] = i;
            std::memcpy(&configuration->SaTable[i], words, sizeof(words));
            uint8_t* bytes = reinterpret_cast<uint8_t*>(&configuration->SaTable[i]);
            // Bytes 52 and 53 are part of word 13, which was copied back unchanged; its other two
            // bytes stay as they were.
            bytes[52] = 0;
            bytes[53] = 0;
        }
    }
    VekSetIpSecConfiguration(handle, configuration);
    return VEK_SUCCESS;
}

VEK_STATUS DaktGetSupportedTests(DAKT_ADAPTER_NODE* node, uint32_t* count, DAKT_TEST_ID* ids) {
    if (node == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    // Without an array the call is a question for the size. It answers with the fixed capacity,
    // not with the number of tests this adapter has.
    if (ids == nullptr) {
        *count = kSupportedTestsCapacity;
        return VEK_NOT_ENOUGH_SPACE;
    }
    if (!VekIsDriverlessMode()) {
        if (node->DaktFuncGetSupportedTests == nullptr) return VEK_NOT_IMPLEMENTED;
        // The caller's room is saved here because the slot overwrites the count with the number of
        // ids it wrote.
        const uint32_t room = *count;
        VEK_STATUS result = node->DaktFuncGetSupportedTests(node, count, ids);
        // Leaves the list alone if it is empty or already at capacity, so that one more entry
        // still fits the fixed limit.
        if (result == VEK_SUCCESS && *count >= 1 && *count <= kSupportedTestsCapacity - 1) {
            bool has_loopback = false;
            for (uint32_t i = 0; i < *count; ++i) has_loopback = has_loopback || ids[i] == dakt_test::kMacLoopback || ids[i] == dakt_test::kPhyLoopback ||
                                                          ids[i] == dakt_test::kSwitchLoopback;
            // The loopback entry goes in only where the caller's array has room for it.
            if (has_loopback && *count < room) ids[(*count)++] = dakt_test::kLoopback;
        }
        return result;
    }
    const bool claimed = VekIsDeviceSupportedByModule(&node->Location, 5);
    const bool fixed_entries = !claimed || (node->InitFlags & 0x10000000u) != 0;
    if (fixed_entries) {
        if (*count >= 1) ids[0] = dakt_test::kEeprom;
        if (*count >= 2) ids[1] = dakt_test::kRegister;
    }
    if (!claimed && *count >= 3) ids[2] = dakt_test::kFifo;
    return VEK_INVALID_PARAMETER;
}

// Serves as an answer and as a mark to compare with: the repeats in this file look for exactly
// this code, so an engine that reports a missing packet differently is not run again.
VEK_STATUS _DaktExpectedPacketNotReceived() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x7014, "Expected packet was not received");
}
// RunLoopback puts this in place of the slot's answer when payloads did not compare.
VEK_STATUS _DaktPacketFailedValidation() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x701A, "Packet failed validation");
}
VEK_STATUS _DaktPacketFailedVlanValidation() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x7020, "Packet failed validation with VLAN tag");
}

const char* DaktGetStatusText(VEK_STATUS status, uint32_t* length) {
    const char* text = VekGetStatusCodeDescription(status);
    // The length leaves out the terminator and is written only when there is a text.
    // DaktCopyStatusText counts the terminator in its size.
    if (text != nullptr && length != nullptr) *length = static_cast<uint32_t>(std::strlen(text));
    return text;
}

VEK_STATUS DaktCopyStatusText(VEK_STATUS status, char* buffer, uint32_t* size) {
    // The size works both ways: it comes in as the room in the buffer and goes out as the room the
    // full text needs, terminator included.
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    const char* text = VekGetStatusCodeDescription(status);
    if (text == nullptr) {
        // An unknown status gives an empty string and a size of 1, provided there is a buffer with
        // room for the terminator.
        if (buffer != nullptr && *size >= 1) buffer[0] = '\0';
        *size = 1;
        return StringNotFound();
    }
    const uint32_t needed = static_cast<uint32_t>(std::strlen(text)) + 1;
    const uint32_t given = *size;
    // Copies what fits. For "Link test failed", which needs 17 bytes, a buffer of 5 receives
    // "Link", the size becomes 17 and the answer is VEK_NOT_ENOUGH_SPACE.
    if (buffer != nullptr && given >= 1) {
        VekStringCopySafe(buffer, given, text, given - 1);
        // Ends the text in the last byte of the buffer, whatever the copy did about a terminator
        // when it had to cut.
        buffer[given - 1] = '\0';
    }
    *size = needed;
    // A call with no buffer and a size of 0 takes this path too, which makes it the way to ask for
    // the size needed.
    return given < needed ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}

}  // extern "C"
