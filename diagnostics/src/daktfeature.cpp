// The feature tests and the preconfigured loopbacks: each builds a fixed
// parameter record for its feature, checks that the adapter offers the
// feature, and hands over to the node's slot or to a loopback entry.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_internal.h"
#include "vek_device.h"

namespace {

// DaktPerformPreconfiguredLoopbackTest compares the answer of the loopback run with this code and
// the next one to choose which failure cause to note.
constexpr VEK_STATUS kTransmitTimedOut = 0xC86A2024u;           // "Transmit packet timed out"
constexpr VEK_STATUS kExpectedPacketNotReceived = 0xC86B7014u;  // "Expected packet was not received"

// Offload modes and switch-tag capabilities of the adapter access library.
constexpr uint32_t kRxIpv4Checksum = 0x10;
constexpr uint32_t kTxChecksum = 0x1;
constexpr uint32_t kTsoLoopback = 0x2000;
constexpr uint32_t kMacSec = 0x4000;
constexpr uint32_t kIpSec = 0x8000;
// The value is the sum of two modes above, 0x8000 of kIpSec and 0x2000 of kTsoLoopback, so the one
// query asks about both bits together.
constexpr uint32_t kIpSecWithTso = 0xA000;
constexpr uint32_t kTimeSync = 0x10000;
constexpr uint32_t kRsc = 0x20000;
constexpr uint32_t kTupleFilters = 0x40000;
constexpr uint32_t kBcnTransmit = 0x80000;
constexpr uint32_t kSctpTxCrc = 0x200000;
constexpr uint32_t kSctpRxCrc = 0x400000;
constexpr uint32_t kFcoe = 0x800000;
constexpr uint32_t kRss = 0x1000000;
constexpr uint32_t kTrafsort = 0x2000000;
constexpr uint32_t kTupleFiltersExtended = 0x4000000;
constexpr uint32_t kCtsl2 = 0x10000000;
constexpr uint32_t kCtsl3 = 0x20000000;
constexpr uint32_t kSia = 0x40000000;

// This and the next constant are markers and not sizes. SetRandomSizes replaces them with a value
// asked from the adapter, so a literal upper bound must not equal either of them.
constexpr uint32_t kAdapterMaximum = 0xFFFFFFFFu;  // random sizes up to the adapter's maximum
constexpr uint32_t kAdapterMaximumLess4 = 0xFFFFFFFEu;

// The answer for an adapter that lacks the feature. It is kept apart from VEK_NOT_IMPLEMENTED,
// which the tests below answer when the node has no function in the slot.
VEK_STATUS NotSupported() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
}

bool Offers(DAKT_ADAPTER_NODE* node, uint32_t mode) {
    return VekIsOffloadModeSupported(node->AdapterHandle, mode) != 0;
}

// The size starts at 0 and the status of the query is not looked at, so a query that writes
// nothing yields 0. SetRandomSizes copes with such a small value.
uint32_t MaxSize(DAKT_ADAPTER_NODE* node) {
    uint32_t size = 0;
    VekGetMaxPacketSize(node->AdapterHandle, &size);
    return size;
}

// Sets the range from which frame sizes are drawn and resolves the two markers. With an adapter
// maximum of 1514, kAdapterMaximum gives 1514 and kAdapterMaximumLess4 gives 1510. An upper bound
// that ends up at or below the lower one is not refused here: _DaktGetRandomPacketSize then
// answers the lower bound for each draw.
void SetRandomSizes(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t low, uint32_t high) {
    parameters->MinRandomPacketSize = low;
    if (high == kAdapterMaximum) {
        high = MaxSize(node);
    } else if (high == kAdapterMaximumLess4) {
        const uint32_t maximum = MaxSize(node);
        // The subtraction is unsigned, so a maximum of 4 or less is turned into 0 and cannot wrap
        // to a huge size.
        high = maximum > 4 ? maximum - 4 : 0;
    }
    parameters->MaxRandomPacketSize = high;
}

DAKT_TXRX_PARAMETERS Zeroed() {
    DAKT_TXRX_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    return parameters;
}

// The base record of the feature tests. GenerateRandomPacketSize is set, so frames take their size
// from the random range and not from PacketSize. That range is still 0 to 0 here, which is why a
// caller has to follow up with SetRandomSizes. PacketFormat, PacketsToSend and EnableOffloads also
// stay at zero until the caller fills them in.
DAKT_TXRX_PARAMETERS CommonFeatureSet() {
    DAKT_TXRX_PARAMETERS parameters = Zeroed();
    parameters.PacketSize = 1008;
    parameters.ClearStatsCounts = 1;
    parameters.VerifyReceiveData = 1;
    parameters.PacketVerifyPercentage = 100;
    parameters.GenerateRandomPacketData = 1;
    parameters.GenerateRandomPayloadData = 1;
    parameters.GenerateRandomPacketSize = 1;
    parameters.ConfirmEveryTransmit = 1;
    return parameters;
}

// The flags of the tests that stop at the first hardware or write-back error.
void StopOnErrors(DAKT_TXRX_PARAMETERS* parameters) {
    parameters->ContinueOnMissingPacket = 1;
    parameters->StopOnHwStatError = 1;
    parameters->HwStatErrorThreshold = 1;
    parameters->StopOnDescWbError = 1;
}

// The record of the generic preconfigured loopbacks. Unlike CommonFeatureSet it is complete as
// returned, with a fixed range of 100 to 1024 bytes that does not depend on the adapter.
DAKT_TXRX_PARAMETERS PreconfiguredSet() {
    DAKT_TXRX_PARAMETERS parameters = Zeroed();
    parameters.PacketsToSend = 50000;
    parameters.PacketSize = 1008;
    parameters.MinRandomPacketSize = 100;
    parameters.MaxRandomPacketSize = 1024;
    // The frame builder reads the packet type from bits 16 to 23 and the payload pattern from the
    // low half. This value is therefore type 2 with pattern 1, the random payload.
    parameters.PacketFormat = 0xFF020001u;
    parameters.PacketVerifyPercentage = 100;
    parameters.ClearStatsCounts = 1;
    parameters.ConfirmEveryTransmit = 1;
    parameters.GenerateRandomPacketData = 1;
    parameters.GenerateRandomPayloadData = 1;
    parameters.GenerateRandomPacketSize = 1;
    parameters.VerifyReceiveData = 1;
    StopOnErrors(&parameters);
    return parameters;
}

using RecordSlot = VEK_STATUS (*)(DAKT_ADAPTER_NODE*, DAKT_TXRX_PARAMETERS*, void*, DAKT_STOP*);

// One feature test that calls its slot once with the common feature set.
struct Feature {
    // A pointer to a member and not a function, so that one constant table entry serves whatever
    // node is passed in. RunFeature looks the function up in the node at the time of the call, and
    // it may be null there.
    RecordSlot DAKT_ADAPTER_NODE::*slot;
    uint32_t capability;  // 0: none needed
    // Packet type in bits 16 to 23 and payload pattern in the low bits. 0 therefore means type 0
    // with the counting pattern.
    uint32_t packet_format;
    uint32_t min_size;
    // May be one of the two adapter maximum markers, which SetRandomSizes resolves for the node at
    // hand.
    uint32_t max_size;
    // Independent of the capability above. The IPsec and MACsec entries check a capability but
    // pass 0 here, while others such as FCoE pass the same bit in both places.
    uint32_t enable_offloads;
    uint64_t packets;
    bool accept_broadcast;
    bool keeps_offload_mode;  // the adapter's offload mode is put back after the slot
    // The frames are built with the builder's own header values rather than
    // the record's custom ones, which the common set leaves at zero: a
    // tunnel frame with zero custom values has UDP port 0 instead of the
    // tunnel port and a GRE header without its key bit, so no adapter sees
    // a tunnel in it.
    bool builder_headers;
};

// Turns a table entry into one slot call. The capability is checked before the slot, so an adapter
// without the feature answers "not supported" even if its slot is empty as well. The parameter
// record lives on this stack frame, so the slot must not keep the pointer after it returns.
VEK_STATUS RunFeature(DAKT_ADAPTER_NODE* node, const Feature& feature, void* record, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (feature.capability != 0 && !Offers(node, feature.capability)) return NotSupported();
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    parameters.PacketFormat = feature.packet_format;
    SetRandomSizes(node, &parameters, feature.min_size, feature.max_size);
    parameters.EnableOffloads = feature.enable_offloads;
    parameters.PacketsToSend = feature.packets;
    parameters.AcceptBroadcastPackets = feature.accept_broadcast ? 1 : 0;
    // The last byte of the custom block is the switch that selects the builder's own header
    // values. The other bytes keep the zeros that came from Zeroed.
    if (feature.builder_headers) parameters.CustomProtocolInfo[sizeof(parameters.CustomProtocolInfo) - 1] = 1;
    RecordSlot slot = node->*feature.slot;
    // Tested before the offload mode is read, so that this early return leaves nothing to put
    // back.
    if (slot == nullptr) return VEK_NOT_IMPLEMENTED;
    // The 0 is a mere filler for entries that do not keep the mode, since the restore below is
    // skipped under the same condition. Where the mode is kept, it is put back whatever the slot
    // answers.
    const uint32_t saved = feature.keeps_offload_mode ? VekGetOffloadMode(node->AdapterHandle) : 0;
    VEK_STATUS result = slot(node, &parameters, record, stop);
    if (feature.keeps_offload_mode) VekSetOffloadMode(node->AdapterHandle, saved);
    return result;
}

// One run of a variant test: its label and what it changes in the record.
struct Variant {
    // Printed through "%s" without anything added, so the text has to bring its own line end.
    const char* label;
    uint32_t enable_offloads;
    uint32_t packet_format;
};

// Runs the variants in order until one answers anything but 0.
VEK_STATUS RunVariants(DAKT_ADAPTER_NODE* node, RecordSlot slot, DAKT_TXRX_PARAMETERS parameters,
                       const Variant* variants, int count, void* record, DAKT_STOP* stop) {
    VEK_STATUS result = VEK_SUCCESS;
    // A failing variant ends the loop and its status becomes the answer, so later variants do not
    // run. A count of 0 would answer success.
    for (int i = 0; i < count && result == VEK_SUCCESS; ++i) {
        VekMaskedDebugPrint(kMaskTest, "%s", variants[i].label);
        // Tested after the label is printed, so the log names the first variant even when the node
        // has no function for it.
        if (slot == nullptr) return VEK_NOT_IMPLEMENTED;
        // These two fields are rewritten before each call. The rest of the record is shared by the
        // runs: it is a copy of the caller's, but a change made through the pointer carries over
        // to the next variant. The frame builder, for one, may raise MinRandomPacketSize in the
        // record it is given.
        parameters.EnableOffloads = variants[i].enable_offloads;
        parameters.PacketFormat = variants[i].packet_format;
        result = slot(node, &parameters, record, stop);
    }
    return result;
}

// Reduces the adapter's capability word to its three switch-tag bits, so callers can compare the
// result with a full set or test one bit of it.
uint32_t SwitchTags(DAKT_ADAPTER_NODE* node) {
    return VekGetOffloadCapabilities(node->AdapterHandle) & (kCtsl2 | kCtsl3 | kSia);
}

VEK_STATUS RunSctp(DAKT_ADAPTER_NODE* node, RecordSlot DAKT_ADAPTER_NODE::*slot, uint32_t mode,
                   const Variant (&variants)[3], void* record, DAKT_STOP* stop) {
    // The pointers are tested first because Offers reads the node. In contrast to RunFeature, a
    // null pointer and a missing capability both answer VEK_NOT_IMPLEMENTED here.
    if (node == nullptr || stop == nullptr || !Offers(node, mode)) return VEK_NOT_IMPLEMENTED;
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    parameters.AcceptBroadcastPackets = 1;
    SetRandomSizes(node, &parameters, 64, 1008);
    // Both tags have to be offered before the tagged variants run. An adapter with CTSL2 but
    // without SIA runs the first variant alone, as does one with neither. CTSL3 plays no part in
    // the choice.
    const bool tagged = (SwitchTags(node) & (kCtsl2 | kSia)) == (kCtsl2 | kSia);
    return RunVariants(node, node->*slot, parameters, variants, tagged ? 3 : 1, record, stop);
}

VEK_STATUS RunChecksum(DAKT_ADAPTER_NODE* node, RecordSlot slot, const Variant (&variants)[4], void* record,
                       DAKT_STOP* stop) {
    // The node is not tested here. The callers have to do it, because they already read the slot
    // out of the node to make this call.
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    SetRandomSizes(node, &parameters, 64, kAdapterMaximum);
    // Needs all three tags at once, in contrast to the RSS test, which adds a run for each tag it
    // finds.
    const bool tagged = SwitchTags(node) == (kCtsl2 | kCtsl3 | kSia);
    // The count applies to each variant, so the total stays similar: four runs of 3500 make 14000
    // frames, against 15000 for the single untagged run.
    parameters.PacketsToSend = tagged ? 3500 : 15000;
    return RunVariants(node, slot, parameters, variants, tagged ? 4 : 1, record, stop);
}

// Without caller link settings: the family's defaults in the node's loopback mode.
VEK_LINK_SETTINGS* DefaultLinkSettings(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* given, VEK_LINK_SETTINGS* local) {
    // Settings given by the caller are passed on unchanged, including their loopback mode.
    // Otherwise the answer points into the caller's own `local`, which therefore has to outlive
    // the slot call that uses it.
    if (given != nullptr) return given;
    std::memset(local, 0, sizeof(*local));
    _DaktGetDefaultLinkSettings(node, local);
    // Set after the family's defaults are filled in, so that the node's loopback mode is the one
    // that stands.
    local->LoopbackMode = node->DefaultLoopbackMode;
    return local;
}

// The common entry check of the preconfigured loopbacks. A stop flag that already holds 1 is
// refused like a bad argument, so a test that was cancelled before it began answers
// VEK_INVALID_PARAMETER and does not touch the adapter.
bool PreconfiguredGuardsFail(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    return node == nullptr || stop == nullptr || *stop == 1;
}

// The family's own preconfigured loopback when it has one that answers: run
// here by the family's loopback record when the slot holds the record's
// function, called otherwise.
bool RunFamilyPreconfigured(DAKT_ADAPTER_NODE* node, uint32_t phy, DAKT_STOP* stop, VEK_STATUS* result) {
    // The answer tells whether the family dealt with the test, and the status goes out through
    // `result`. With false the caller goes on to its generic loopback. `phy` is 0 for the MAC test
    // and 1 for the PHY test.
    const auto slot = node->DaktFuncPreconfiguredLoopbackTest;
    if (slot == nullptr) return false;
    const DAKT_LOOPBACK_FAMILY* family = _DaktLoopbackFamilyOfPreconfigured(slot);
    *result = family != nullptr ? _DaktRunPreconfiguredLoopback(node, phy, 0, stop, family) : slot(node, phy, stop);
    // A family failure counts as an answer too and is reported as it stands. VEK_NOT_IMPLEMENTED
    // alone leads to the generic run.
    return *result != VEK_NOT_IMPLEMENTED;
}

}  // namespace

extern "C" {

// Fills in one random-size record, with the stop-on-error flags added, and hands it to the node's
// VLAN slot. The slot is tested last, which does no harm because nothing but the local record has
// been changed by then.
VEK_STATUS DaktTestVlan(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering: %s\n", "DaktTestVlan");
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    parameters.PacketFormat = 0xFF020001u;
    // The upper bound stays four bytes below the adapter's maximum, which is the length of a VLAN
    // tag: with a maximum of 1514, untagged frames reach 1510 and a tagged one 1514.
    SetRandomSizes(node, &parameters, 64, kAdapterMaximumLess4);
    StopOnErrors(&parameters);
    if (node->DaktFuncTestVlan == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncTestVlan(node, &parameters, record, stop);
}

// Uses the same record as DaktTestVlan, but the third argument of the slot is the caller's number
// in place of a result record. It is passed through unchecked.
VEK_STATUS DaktTestPortVlan(DAKT_ADAPTER_NODE* node, uint32_t value, DAKT_STOP* stop) {
    VekMaskedDebugPrint(kMaskTrace, "Entering: %s\n", "DaktTestPortVlan");
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    parameters.PacketFormat = 0xFF020001u;
    SetRandomSizes(node, &parameters, 64, kAdapterMaximumLess4);
    StopOnErrors(&parameters);
    if (node->DaktFuncTestPortVlan == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncTestPortVlan(node, &parameters, value, stop);
}

// Starts from the zeroed record and not from the common set, so the frames have the fixed size of
// 1008 bytes and no receive check is asked for. A null stop flag is refused here, whereas the VLAN
// tests pass theirs on untested.
VEK_STATUS DaktTestWakeUpFilters(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (node == nullptr || stop == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_TXRX_PARAMETERS parameters = Zeroed();
    parameters.PacketSize = 1008;
    parameters.ClearStatsCounts = 1;
    parameters.AcceptBroadcastPackets = 1;
    if (node->DaktFuncTestWakeUpFilters == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncTestWakeUpFilters(node, &parameters, 0, stop);
}

// Expands to a whole exported test function. The slot argument is pasted behind DaktFunc to name
// the node's member, and the remaining arguments fill a Feature in the order of its fields, so a
// new field in that struct needs a new argument at the same place here. The last one, `own`,
// becomes builder_headers.
#define DAKT_FEATURE_BUILT(name, slot, capability, format, low, high, offloads, packets, broadcast, keeps, own)    \
    VEK_STATUS name(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {                                     \
        static const Feature feature = {&DAKT_ADAPTER_NODE::DaktFunc##slot, capability, format, low, high,        \
                                        offloads, packets, broadcast, keeps, own};                                \
        return RunFeature(node, feature, record, stop);                                                           \
    }
// The shorter form for tests that leave builder_headers off. The tunnel tests use the long form
// with true, for the reason given at that field.
#define DAKT_FEATURE(name, slot, capability, format, low, high, offloads, packets, broadcast, keeps)              \
    DAKT_FEATURE_BUILT(name, slot, capability, format, low, high, offloads, packets, broadcast, keeps, false)
// To read a row, take DaktTestMacSecOffload: it needs kMacSec, sends packet type 6 with pattern 1
// in sizes from 64 to 1842, and passes no offload bits, a packet count of 0, no broadcast and no
// restoring of the mode. The VXLAN and NVGRE offload rows are the ones that have the adapter's
// offload mode put back afterwards.
DAKT_FEATURE_BUILT(DaktTestVxlanFiltering, TestVxlanFiltering, 0, 0, 74, kAdapterMaximum, 0, 0, true, false, true)
DAKT_FEATURE_BUILT(DaktTestNvgreFiltering, TestNvgreFiltering, 0, 0, 74, kAdapterMaximum, 0, 0, true, false, true)
DAKT_FEATURE(DaktTestNfsPacketIdentification, TestNfsPacketIdentification, 0, 0, 512, 4096, 0, 0, false, false)
DAKT_FEATURE(DaktTestMultipleRxQueues, TestMultipleRxQueues, 0, 0xFF030001u, 64, 4096, 0, 0, false, false)
DAKT_FEATURE(DaktTestDceArbiters, TestDceArbiters, 0, 0xFF030001u, 64, 4096, 0, 0, false, false)
DAKT_FEATURE(DaktTestQuplexSupportInHw, TestQuplexSupportInHw, 0, 0xFF190001u, 64, 4096, 0, 0, false, false)
DAKT_FEATURE_BUILT(DaktTestVxlanOffload, TestVxlanOffload, 0, 0, 64, kAdapterMaximum, 0, 15000, false, true, true)
DAKT_FEATURE_BUILT(DaktTestNvgreOffload, TestNvgreOffload, 0, 0, 64, kAdapterMaximum, 0, 15000, false, true, true)
DAKT_FEATURE(DaktTestTrafsortOffload, TestTrafsortOffload, kTrafsort, 0, 74, kAdapterMaximum, kTrafsort, 0, true,
             false)
DAKT_FEATURE(DaktTestFcoeTxRxFeatures, TestFcoeTxRxFeatures, kFcoe, 0, 64, 1008, kFcoe, 0, true, false)
DAKT_FEATURE(DaktTestTimeSyncSupportinHw, TestTimeSyncSupportinHw, kTimeSync, 0, 64, 1400, kTimeSync, 0, false,
             false)
DAKT_FEATURE(DaktTestIpSecWithTsoOffload, TestIpSecWithTsoOffload, kIpSecWithTso, 0, 91, 1842, 0, 0, false, false)
DAKT_FEATURE(DaktTestIpSecOffload, TestIpSecOffload, kIpSec, 0, 91, 1842, 0, 0, false, false)
DAKT_FEATURE(DaktTestMacSecOffload, TestMacSecOffload, kMacSec, 0xFF060001u, 64, 1842, 0, 0, false, false)
DAKT_FEATURE(DaktTestBcnTx, TestBcnTx, kBcnTransmit, 0, 64, 1842, kBcnTransmit, 0, false, false)
#undef DAKT_FEATURE
#undef DAKT_FEATURE_BUILT

VEK_STATUS DaktTestRssOffload(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!Offers(node, kRss)) return NotSupported();
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    SetRandomSizes(node, &parameters, 74, kAdapterMaximum);
    const uint32_t tags = SwitchTags(node);
    // Built on the stack because the number of runs depends on the adapter. The plain run always
    // comes first and up to three tagged runs follow, which is exactly the size of the array. An
    // adapter with CTSL2 and SIA gets three runs: plain, CTSL2, SIA.
    Variant variants[4] = {{"Testing RSS offload.....\n", kRss, 0}};
    int count = 1;
    if ((tags & kCtsl2) != 0) variants[count++] = {"Testing CTSL2 RSS offload.....\n", kRss | kCtsl2, 0};
    if ((tags & kCtsl3) != 0) variants[count++] = {"Testing CTSL3 RSS offload.....\n", kRss | kCtsl3, 0};
    if ((tags & kSia) != 0) variants[count++] = {"Testing SIA RSS offload.....\n", kRss | kSia, 0};
    return RunVariants(node, node->DaktFuncTestRssOffload, parameters, variants, count, record, stop);
}

VEK_STATUS DaktTestSctpTxCrcOffload(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    static const Variant variants[3] = {
        {"Testing SCTP IPV4 Tx checksum offload.....\n", kSctpTxCrc, 0},
        {"Testing CTSL2 SCTP IPV4 Tx checksum offload.....\n", kSctpTxCrc | kCtsl2, 0},
        {"Testing SIA SCTP IPV4 Tx checksum offload.....\n", kSctpTxCrc | kSia, 0},
    };
    // The slot travels as a pointer to a member, so the node is not read here and a null node
    // still reaches the test in RunSctp.
    return RunSctp(node, &DAKT_ADAPTER_NODE::DaktFuncTestSctpTxCrcOffload, kSctpTxCrc, variants, record, stop);
}

VEK_STATUS DaktTestSctpRxCrcOffload(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    static const Variant variants[3] = {
        {"Testing SCTP IPV4 RX checksum offload.....\n", kSctpRxCrc, 0},
        {"Testing CTSL2 SCTP IPV4 RX checksum offload.....\n", kSctpRxCrc | kCtsl2, 0},
        {"Testing SIA SCTP IPV4 RX checksum offload.....\n", kSctpRxCrc | kSia, 0},
    };
    return RunSctp(node, &DAKT_ADAPTER_NODE::DaktFuncTestSctpRxCrcOffload, kSctpRxCrc, variants, record, stop);
}

VEK_STATUS DaktTestRxChecksumOffload(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    // Here the variants differ in their packet type as well as in the offload bit. The type bytes
    // 0x1F, 0x2D, 0x2E and 0x2F are 31, 45, 46 and 47, for which the frame builder stacks
    // different headers: type 45, for example, is IPv4 directly inside a CTSL2 header.
    static const Variant variants[4] = {
        {"Testing IPV4 RX checksum offload.....\n", kRxIpv4Checksum, 0xFF1F0001u},
        {"Testing CTSL2 IPV4 RX checksum offload.....\n", kCtsl2, 0xFF2D0001u},
        {"Testing CTSL3 IPV4 RX checksum offload.....\n", kCtsl3, 0xFF2E0001u},
        {"Testing SIA IPV4 RX checksum offload.....\n", kSia, 0xFF2F0001u},
    };
    // Has to come before the next line, which reads the slot out of the node.
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    return RunChecksum(node, node->DaktFuncTestRxChecksumOffload, variants, record, stop);
}

VEK_STATUS DaktTestTxChecksumOffload(DAKT_ADAPTER_NODE* node, void* record, DAKT_STOP* stop) {
    static const Variant variants[4] = {
        {"Testing IPV4/TCP/UDP TX checksum offload.....\n", kTxChecksum, 0},
        {"Testing CTSL2 IPV4/TCP/UDP TX checksum offload.....\n", kCtsl2, 0},
        {"Testing CTSL3 IPV4/TCP/UDP TX checksum offload.....\n", kCtsl3, 0},
        {"Testing SIA IPV4/TCP/UDP TX checksum offload.....\n", kSia, 0},
    };
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Saved once around the whole set of variants and put back on each outcome, including a
    // failing variant and an empty slot. The receive checksum test above does not save the mode.
    const uint32_t saved = VekGetOffloadMode(node->AdapterHandle);
    VEK_STATUS result = RunChecksum(node, node->DaktFuncTestTxChecksumOffload, variants, record, stop);
    VekSetOffloadMode(node->AdapterHandle, saved);
    return result;
}

VEK_STATUS DaktTestRscOffload(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    if (!Offers(node, kRsc)) return NotSupported();
    // The reset is done here, and DontResetAdapter below asks the run not to repeat it. It happens
    // before the slot is tested, so the adapter is reset even when the node has no RSC function.
    VekResetAdapter(node->AdapterHandle);
    DAKT_TXRX_PARAMETERS parameters = Zeroed();
    parameters.PacketSize = 1800;
    parameters.ClearStatsCounts = 1;
    parameters.GenerateRandomPacketData = 1;
    parameters.GenerateRandomPayloadData = 1;
    parameters.ConfirmEveryTransmit = 1;
    parameters.DontResetAdapter = 1;
    parameters.PacketFormat = 0xFF060001u;
    StopOnErrors(&parameters);
    parameters.EnableOffloads = kRsc;
    // Declared at function level because link_settings may point to it until the slot returns.
    VEK_LINK_SETTINGS local;
    link_settings = DefaultLinkSettings(node, link_settings, &local);
    if (node->DaktFuncTestRscOffload == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncTestRscOffload(node, &parameters, link_settings, stop);
}

VEK_STATUS DaktTestTupleOffload(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    // Either of the two filter capabilities is enough. The test is refused when the adapter offers
    // neither.
    if (!Offers(node, kTupleFiltersExtended) && !Offers(node, kTupleFilters)) return NotSupported();
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    SetRandomSizes(node, &parameters, 74, kAdapterMaximum);
    parameters.EnableOffloads = kTupleFiltersExtended;
    VEK_LINK_SETTINGS local;
    link_settings = DefaultLinkSettings(node, link_settings, &local);
    if (node->DaktFuncTestTupleOffload == nullptr) return VEK_NOT_IMPLEMENTED;
    return node->DaktFuncTestTupleOffload(node, &parameters, link_settings, stop);
}

// Another name for the tuple test, with the same checks, record and slot.
VEK_STATUS DaktTestFiveTupleOffload(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, DAKT_STOP* stop) {
    return DaktTestTupleOffload(node, link_settings, stop);
}

VEK_STATUS DaktTestBcnRx(DAKT_ADAPTER_NODE* node, VEK_LINK_SETTINGS* link_settings, uint32_t mode, DAKT_STOP* stop) {
    // Cleared before anything else, so a stop request from an earlier test does not end this one.
    // A request made just before the call is dropped as well.
    if (stop != nullptr) *stop = 0;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    DAKT_TXRX_PARAMETERS parameters = Zeroed();
    parameters.PacketCountLimit = 100;
    parameters.PacketsToSend = 1;
    parameters.PacketsToReceive = 1;
    parameters.PacketSize = 60;
    // Type 2 with pattern 0, the counting bytes, in one frame of 60 bytes.
    parameters.PacketFormat = 0xFF020000u;
    parameters.ClearStatsCounts = 1;
    parameters.ConfirmEveryTransmit = 1;
    // Without the Ethertype receive filter no congestion frame can be told apart.
    if (VekEnableEth2FilterRx(node->AdapterHandle, 0, 0, 0, 0) != VEK_SUCCESS) return VEK_NOT_IMPLEMENTED;
    // Comes after the filter test, so an adapter without the receive filter is left as it was,
    // neither reset nor started.
    VekResetAdapter(node->AdapterHandle);
    // Modes 0 and 1 run kind 4 alone. From mode 2 on the loop goes through the kinds 0 to 7, eight
    // runs in all. Both ranges hold at least one kind, so the starting value of `result` is
    // replaced in either case.
    const uint32_t first = mode < 2 ? 4 : 0;
    const uint32_t last = mode < 2 ? 4 : 7;
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    for (uint32_t kind = first; kind <= last; ++kind) {
        // Raised before the adapter is started and lowered once the slot has returned, for each
        // kind anew.
        node->TestState = 1;
        DaktClearStatistics(node);
        _DaktStartAdapterForTest(node, &parameters, link_settings, 1);
        VEK_LINK_SETTINGS settings;
        uint32_t old_mode = 0;
        // Without caller settings the link is switched to the node's loopback mode for this run
        // and back afterwards. `settings` and `old_mode` are filled in this branch alone, which is
        // why the restore below tests the same condition.
        if (link_settings == nullptr) {
            std::memset(&settings, 0, sizeof(settings));
            settings.Size = sizeof(settings);
            VekGetLinkSettings(node->AdapterHandle, &settings);
            // Kept before the field is overwritten, since the same structure is used again for the
            // way back.
            old_mode = settings.LoopbackMode;
            settings.LoopbackMode = node->DefaultLoopbackMode;
            VekResetLink(node->AdapterHandle, &settings, nullptr);
            // Gives the link time to settle after its reset before the slot sends through it.
            VekDelayMilliseconds(100);
        }
        result = node->DaktFuncTestBcnRx != nullptr ? node->DaktFuncTestBcnRx(node, &parameters, kind, stop)
                                                    : VEK_NOT_IMPLEMENTED;
        node->TestState = 0;
        if (link_settings == nullptr) {
            settings.LoopbackMode = old_mode;
            VekResetLink(node->AdapterHandle, &settings, nullptr);
        }
    }
    // Stopped once after the last kind, although the adapter is started for each of them.
    VekStopAdapter(node->AdapterHandle);
    return result;
}

// ---------------------------------------------------------------- preconfigured loopbacks

VEK_STATUS DaktPreconfiguredMacLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    // The family's own test has the first say. The generic loopback below runs when the slot is
    // empty or answers VEK_NOT_IMPLEMENTED, and a real failure of the family's test is not covered
    // up by a second attempt.
    if (RunFamilyPreconfigured(node, 0, stop, &result)) return result;
    VekMaskedDebugPrint(kMaskTest, "Using generic preconfigured MAC loopback\n");
    return DaktTestMacLoopback(node, PreconfiguredSet(), nullptr, 0, nullptr, stop);
}

// Follows the same path as the MAC test, but asks the family for its PHY variant and then chooses
// the generic loopback by the medium.
VEK_STATUS DaktPreconfiguredPhyLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    VEK_STATUS result = VEK_NOT_IMPLEMENTED;
    if (RunFamilyPreconfigured(node, 1, stop, &result)) return result;
    VekMaskedDebugPrint(kMaskTest, "Using generic preconfigured PHY loopback\n");
    // Media other than copper loop back in the transceiver.
    if (VekGetMediaType(node->AdapterHandle) != 0) {
        return DaktTestTcvrLoopback(node, PreconfiguredSet(), nullptr, 0, nullptr, stop);
    }
    return DaktTestPhyLoopback(node, PreconfiguredSet(), nullptr, 0, nullptr, stop);
}

// Goes straight to the generic loopback without asking the family, and so does the PCS test below.
VEK_STATUS DaktPreconfiguredSwitchLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskTest, "Using generic preconfigured Switch loopback\n");
    return DaktTestVsiLoopback(node, PreconfiguredSet(), nullptr, 0, nullptr, stop);
}

VEK_STATUS DaktPreconfiguredPcsPhyLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kMaskTest, "Using generic preconfigured PHY PCS loopback\n");
    return DaktTestPcsPhyLoopback(node, PreconfiguredSet(), nullptr, 0, nullptr, stop);
}

VEK_STATUS DaktPerformLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    // The node's default mode picks the test: 2 and 3 lead to the PHY loopback, 6 to the switch
    // loopback, and other values to the MAC loopback if the node lists it among its supported
    // tests. The chosen function checks node and stop flag again, so a stop that arrives in
    // between is noticed.
    switch (node->DefaultLoopbackMode) {
    case 2:
    case 3: return DaktPreconfiguredPhyLoopbackTest(node, stop);
    case 6:
        VekMaskedDebugPrint(kMaskTest, "And here comes the Switch loopback test...\n");
        return DaktPreconfiguredSwitchLoopbackTest(node, stop);
    default:
        return DaktIsTestSupported(node, dakt_test::kMacLoopback) ? DaktPreconfiguredMacLoopbackTest(node, stop) : VEK_NOT_IMPLEMENTED;
    }
}

VEK_STATUS DaktPerformExtendedLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    // There is no branch for mode 6 here. It is treated like the remaining modes and depends on
    // the MAC loopback being listed.
    if (node->DefaultLoopbackMode == 2 || node->DefaultLoopbackMode == 3) {
        return DaktPreconfiguredExtendedPhyLoopbackTest(node, stop);
    }
    return DaktIsTestSupported(node, dakt_test::kMacLoopback) ? DaktPreconfiguredExtendedMacLoopbackTest(node, stop) : VEK_NOT_IMPLEMENTED;
}

VEK_STATUS DaktPerformPreconfiguredLoopbackTest(DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
    if (PreconfiguredGuardsFail(node, stop)) return VEK_INVALID_PARAMETER;
    VekResetAdapter(node->AdapterHandle);
    // Read after the reset, so the mode put back at the end is the one the adapter has once reset,
    // not one from before this test.
    const uint32_t saved = VekGetOffloadMode(node->AdapterHandle);
    VekSetOffloadMode(node->AdapterHandle, kTsoLoopback);
    VekSetTxDescriptorType(node->AdapterHandle, 1);
    DAKT_TXRX_PARAMETERS parameters = CommonFeatureSet();
    parameters.PacketsToSend = 50000;
    parameters.PacketFormat = 0xFF060001u;
    SetRandomSizes(node, &parameters, 64, kAdapterMaximum);
    // Replaces the 100 percent that the common set asks for, so the received frames are not picked
    // for a content check in this run.
    parameters.PacketVerifyPercentage = 0;
    StopOnErrors(&parameters);
    // The adapter was reset above and has since been given its offload mode and descriptor type,
    // so the loopback is asked not to reset it once more.
    parameters.DontResetAdapter = 1;
    parameters.EnableOffloads = kTsoLoopback;
    VEK_STATUS result = DaktTestLoopback(node, parameters, nullptr, 0, nullptr, stop);
    // The engine counts the large frames it hands over, each of which the
    // adapter cuts into several on the wire: the cause names what it counts.
    const uint64_t large = node->Statistics.PacketsSent + _DaktFramesLostBeforeRestarts(node);
    // Both counters are read directly after the loopback, before anything else can touch the
    // statistics. They count different things: one large frame going out may come back as several.
    const uint64_t back = node->Statistics.PacketsReceived;
    // Three cases get a cause: a stalled transmit, nothing received although something was sent,
    // and an incomplete return. When no large frame was sent, the receive error stays without a
    // note. The status itself is not changed by any of this.
    if (result == kTransmitTimedOut) {
        _DaktNoteTransmitStalled(large, DAKT_LARGE_FRAME, DAKT_LARGE_FRAMES);
    } else if (result == kExpectedPacketNotReceived && back == 0 && large != 0) {
        _DaktNoteFailureCause("%llu %s sent and nothing was received\n", static_cast<unsigned long long>(large),
                              large == 1 ? DAKT_LARGE_FRAME " was" : DAKT_LARGE_FRAMES " were");
    } else if (result == kExpectedPacketNotReceived && large != 0) {
        // Segments are counted as they come back, large frames as they go.
        _DaktNoteFailureCause("Not every segment of the %llu %s sent came back (%llu frames did): lost in the port's "
                              "loopback\n", static_cast<unsigned long long>(large),
                              large == 1 ? DAKT_LARGE_FRAME : DAKT_LARGE_FRAMES, static_cast<unsigned long long>(back));
    }
    // Reached on success and on failure alike, since nothing returns between the change of the
    // mode and this line.
    VekSetOffloadMode(node->AdapterHandle, saved);
    return result;
}

// Asks the node for its list of supported tests on each call and searches it. A null node simply
// supports nothing and gives no error code.
uint8_t DaktIsTestSupported(DAKT_ADAPTER_NODE* node, DAKT_TEST_ID test_id) {
    if (node == nullptr) return 0;
    constexpr uint32_t kCapacity = kDaktSupportedTestsCapacity;
    DAKT_TEST_ID ids[kCapacity] = {};
    // Goes in as the room in `ids` and comes back as the number of tests.
    uint32_t count = kCapacity;
    DaktGetSupportedTests(node, &count, ids);
    // Keeps the search inside the array if the reported number is larger than the room that was
    // offered.
    if (count > kCapacity) count = kCapacity;
    for (uint32_t i = 0; i < count; ++i) {
        if (ids[i] == test_id) return 1;
    }
    return 0;
}

}  // extern "C"
