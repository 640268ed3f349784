// The debug dump of a transmit/receive parameter record: every field by
// name, in three groups, as the engines print it before they run.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_hwtest.h"
#include "dakt_internal.h"
#include "vek_device.h"

namespace {

// The kind fixes both how many bytes are read at a field's offset and how they are printed: kCount
// takes eight bytes, kNumber and kHex four, kAddress six, kFlag one. Nothing checks it against the
// member's real type, so a kind wider than the member would print bytes of its neighbours.
enum class DumpKind { kCount, kNumber, kHex, kAddress, kFlag, kHeading };
// One line of the dump. The table's order is the print order, so moving an entry moves its line
// and a heading covers the entries that follow it.
struct DumpField {
    const char* name;  // the heading's text for kHeading
    DumpKind kind;
    // Byte offset into DAKT_TXRX_PARAMETERS; headings carry 0 here and it is not used for them.
    size_t offset;
};

// Takes label and offset from the same member name, so the two cannot drift apart; renaming a
// member in the structure breaks the build here until its entry follows, and the printed label
// then changes with it.
#define DAKT_DUMP_FIELD(name, kind) {#name, DumpKind::kind, offsetof(DAKT_TXRX_PARAMETERS, name)}
// Record order, except that the random packet size prints before the random
// payload data.
constexpr DumpField kDumpFields[] = {
    {"--- Packet tx/rx options ---\n", DumpKind::kHeading, 0},
    DAKT_DUMP_FIELD(PacketCountLimit, kCount),
    DAKT_DUMP_FIELD(PacketsToReceive, kCount),
    DAKT_DUMP_FIELD(PacketsToSend, kCount),
    DAKT_DUMP_FIELD(PacketSize, kNumber),
    DAKT_DUMP_FIELD(MinRandomPacketSize, kNumber),
    DAKT_DUMP_FIELD(MaxRandomPacketSize, kNumber),
    DAKT_DUMP_FIELD(HwStatErrorThreshold, kNumber),
    DAKT_DUMP_FIELD(PacketPacingMicrosecondValue, kNumber),
    DAKT_DUMP_FIELD(TxQueueNumber, kNumber),
    DAKT_DUMP_FIELD(RxQueueNumber, kNumber),
    DAKT_DUMP_FIELD(TxFifoCfg, kNumber),
    DAKT_DUMP_FIELD(RxFifoCfg, kNumber),
    DAKT_DUMP_FIELD(ExpectedSourceAddress, kAddress),
    DAKT_DUMP_FIELD(NumberOfDestinationAddresses, kNumber),
    DAKT_DUMP_FIELD(DiagTestMaxMissingPackets, kNumber),
    DAKT_DUMP_FIELD(EnableOffloads, kNumber),
    {"--- Miscellaneous tx/rx options ---\n", DumpKind::kHeading, 0},
    DAKT_DUMP_FIELD(PacketFormat, kHex),
    DAKT_DUMP_FIELD(PacketVerifyPercentage, kNumber),
    DAKT_DUMP_FIELD(BytesPerTransmit, kNumber),
    DAKT_DUMP_FIELD(Threads, kNumber),
    DAKT_DUMP_FIELD(TestComplexity, kNumber),
    DAKT_DUMP_FIELD(ClearStatsCounts, kFlag),
    DAKT_DUMP_FIELD(StopOnDescWbError, kFlag),
    DAKT_DUMP_FIELD(IgnoreLinkStatus, kFlag),
    DAKT_DUMP_FIELD(UseDaktHardwareStats, kFlag),
    DAKT_DUMP_FIELD(ContinueAfterVerifyError, kFlag),
    DAKT_DUMP_FIELD(ConfirmEveryTransmit, kFlag),
    DAKT_DUMP_FIELD(DontResetAdapter, kFlag),
    DAKT_DUMP_FIELD(DontStartAdapter, kFlag),
    DAKT_DUMP_FIELD(ContinueOnMissingPacket, kFlag),
    DAKT_DUMP_FIELD(AcceptBroadcastPackets, kFlag),
    DAKT_DUMP_FIELD(CalculatePacketDataCrc, kFlag),
    DAKT_DUMP_FIELD(GenerateRandomPacketData, kFlag),
    DAKT_DUMP_FIELD(GenerateRandomPacketSize, kFlag),
    DAKT_DUMP_FIELD(GenerateRandomPayloadData, kFlag),
    DAKT_DUMP_FIELD(GenerateRandomPayloadSize, kFlag),
    DAKT_DUMP_FIELD(SmartEchoDisabled, kFlag),
    DAKT_DUMP_FIELD(TxPacketPacingDisabled, kFlag),
    DAKT_DUMP_FIELD(StopOnHwStatError, kFlag),
    DAKT_DUMP_FIELD(VlanStrippingEnabled, kFlag),
    DAKT_DUMP_FIELD(VlanFilteringEnabled, kFlag),
    DAKT_DUMP_FIELD(AddFabricTag, kFlag),
    DAKT_DUMP_FIELD(EnableCustomProtocolInfo, kFlag),
    {"--- Packet/data verification options ---\n", DumpKind::kHeading, 0},
    DAKT_DUMP_FIELD(VerifyHwGeneratedCrc, kFlag),
    DAKT_DUMP_FIELD(VerifyPacketDataCrc, kFlag),
    DAKT_DUMP_FIELD(VerifyReceiveData, kFlag),
    DAKT_DUMP_FIELD(RestrictToExpectedSource, kFlag),
    DAKT_DUMP_FIELD(EnableThreadedTxrx, kFlag),
    DAKT_DUMP_FIELD(DropBadPackets, kFlag),
    DAKT_DUMP_FIELD(LineLoopback, kFlag),
    DAKT_DUMP_FIELD(DisableK1, kFlag),
};
#undef DAKT_DUMP_FIELD

// The prefix takes 16 of the 47 characters, which leaves 31 for a name. The longest names in the
// table have 28, such as PacketPacingMicrosecondValue, and end in three dots.
constexpr size_t kDumpLabelWidth = 47;  // "TxrxParameters->" and the name, filled with dots
constexpr const char* kDumpRule = "------------------------------------------------------\n";

// Prints one table entry against the raw bytes of a record. The record pointer must address a
// whole DAKT_TXRX_PARAMETERS, since the offsets are applied without a bound.
void PrintDumpField(const uint8_t* record, const DumpField& field) {
    if (field.kind == DumpKind::kHeading) {
        VekMaskedDebugPrint(kMaskTxRx, "%s", field.name);
        return;
    }
    char label[kDumpLabelWidth + 1];
    // snprintf returns the length the full text would need, not what it stored, so a name over 31
    // characters is cut to fit and yields a value above the label width.
    const int written = std::snprintf(label, sizeof(label), "TxrxParameters->%s", field.name);
    // Filling starts on the terminator snprintf left, which is why a new one is set after the
    // loop. For Threads, 16 + 7 = 23 characters are written and 24 dots follow. A cut name gets no
    // dots, and a negative result from snprintf gives a label of dots alone.
    for (size_t i = written < 0 ? 0 : static_cast<size_t>(written); i < kDumpLabelWidth; ++i) label[i] = '.';
    label[kDumpLabelWidth] = '\0';
    const uint8_t* at = record + field.offset;
    uint32_t number = 0;
    switch (field.kind) {
        case DumpKind::kCount: {
            // Copied with memcpy because the byte pointer carries no type or alignment. Just the
            // low 32 bits are printed, as a signed number: 0xFFFFFFFF shows as -1.
            uint64_t count = 0;
            std::memcpy(&count, at, sizeof(count));
            VekMaskedDebugPrint(kMaskTxRx, "%s %d\n", label, static_cast<int>(static_cast<uint32_t>(count)));
            return;
        }
        case DumpKind::kNumber:
            std::memcpy(&number, at, sizeof(number));
            VekMaskedDebugPrint(kMaskTxRx, "%s %d\n", label, static_cast<int>(number));
            return;
        case DumpKind::kHex:
            std::memcpy(&number, at, sizeof(number));
            VekMaskedDebugPrint(kMaskTxRx, "%s 0x%x\n", label, number);
            return;
        case DumpKind::kAddress:
            VekMaskedDebugPrint(kMaskTxRx, "%s %02x-%02x-%02x-%02x-%02x-%02x\n", label, at[0], at[1], at[2], at[3],
                                at[4], at[5]);
            return;
        case DumpKind::kFlag:
            // A flag counts as set at exactly 1; another nonzero value, such as 2, prints FALSE.
            VekMaskedDebugPrint(kMaskTxRx, "%s %s\n", label, *at == 1 ? "TRUE" : "FALSE");
            return;
        // Headings have already returned above; the case keeps the switch complete over DumpKind.
        case DumpKind::kHeading:
            return;
    }
}

}  // namespace

extern "C" {

void _DaktPrintTxrxParameters(const DAKT_TXRX_PARAMETERS* parameters) {
    if (parameters == nullptr) return;
    VekMaskedDebugPrint(kMaskTxRx, "%s", kDumpRule);
    VekMaskedDebugPrint(kMaskTxRx, "           DAKT_TXRX_PARAMETERS\n");
    VekMaskedDebugPrint(kMaskTxRx, "%s", kDumpRule);
    const auto* record = reinterpret_cast<const uint8_t*>(parameters);
    for (const DumpField& field : kDumpFields) PrintDumpField(record, field);
    VekMaskedDebugPrint(kMaskTxRx, "%s", kDumpRule);
}

}  // extern "C"
