// The transmit/receive parameter dump: every field of the record by name,
// in its three groups, as the engines print it before they run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hwtests_fixture.h"

namespace hwtests {
namespace {

// Checks the printed form of a transmit/receive parameter record against a fixed text. DumpRecord
// builds the record, the library prints it to the log, and Text strips the line prefixes so that
// the rest can be compared character for character. The values below come from DumpRecord, so the
// two must change together. The debug print mask has to be set before the call, since it decides
// whether the dump reaches the log.
const char* const kGoldenDump =
    "------------------------------------------------------\n"
    "           DAKT_TXRX_PARAMETERS\n"
    "------------------------------------------------------\n"
    "--- Packet tx/rx options ---\n"
    "TxrxParameters->PacketCountLimit............... 16909060\n"
    "TxrxParameters->PacketsToReceive............... 7\n"
    "TxrxParameters->PacketsToSend.................. -1\n"
    "TxrxParameters->PacketSize..................... 1514\n"
    "TxrxParameters->MinRandomPacketSize............ 64\n"
    "TxrxParameters->MaxRandomPacketSize............ 1500\n"
    "TxrxParameters->HwStatErrorThreshold........... 3\n"
    "TxrxParameters->PacketPacingMicrosecondValue... 25\n"
    "TxrxParameters->TxQueueNumber.................. 2\n"
    "TxrxParameters->RxQueueNumber.................. 5\n"
    "TxrxParameters->TxFifoCfg...................... 6\n"
    "TxrxParameters->RxFifoCfg...................... 9\n"
    "TxrxParameters->ExpectedSourceAddress.......... 0a-1b-2c-3d-4e-5f\n"
    "TxrxParameters->NumberOfDestinationAddresses... 11\n"
    "TxrxParameters->DiagTestMaxMissingPackets...... 13\n"
    "TxrxParameters->EnableOffloads................. 17\n"
    "--- Miscellaneous tx/rx options ---\n"
    "TxrxParameters->PacketFormat................... 0xff020001\n"
    "TxrxParameters->PacketVerifyPercentage......... 100\n"
    "TxrxParameters->BytesPerTransmit............... 19\n"
    "TxrxParameters->Threads........................ 4\n"
    "TxrxParameters->TestComplexity................. 23\n"
    "TxrxParameters->ClearStatsCounts............... TRUE\n"
    "TxrxParameters->StopOnDescWbError.............. FALSE\n"
    "TxrxParameters->IgnoreLinkStatus............... FALSE\n"
    "TxrxParameters->UseDaktHardwareStats........... TRUE\n"
    "TxrxParameters->ContinueAfterVerifyError....... FALSE\n"
    "TxrxParameters->ConfirmEveryTransmit........... TRUE\n"
    "TxrxParameters->DontResetAdapter............... FALSE\n"
    "TxrxParameters->DontStartAdapter............... TRUE\n"
    "TxrxParameters->ContinueOnMissingPacket........ FALSE\n"
    "TxrxParameters->AcceptBroadcastPackets......... TRUE\n"
    "TxrxParameters->CalculatePacketDataCrc......... FALSE\n"
    "TxrxParameters->GenerateRandomPacketData....... FALSE\n"
    "TxrxParameters->GenerateRandomPacketSize....... TRUE\n"
    "TxrxParameters->GenerateRandomPayloadData...... FALSE\n"
    "TxrxParameters->GenerateRandomPayloadSize...... FALSE\n"
    "TxrxParameters->SmartEchoDisabled.............. TRUE\n"
    "TxrxParameters->TxPacketPacingDisabled......... FALSE\n"
    "TxrxParameters->StopOnHwStatError.............. TRUE\n"
    "TxrxParameters->VlanStrippingEnabled........... FALSE\n"
    "TxrxParameters->VlanFilteringEnabled........... TRUE\n"
    "TxrxParameters->AddFabricTag................... FALSE\n"
    "TxrxParameters->EnableCustomProtocolInfo....... TRUE\n"
    "--- Packet/data verification options ---\n"
    "TxrxParameters->VerifyHwGeneratedCrc........... TRUE\n"
    "TxrxParameters->VerifyPacketDataCrc............ FALSE\n"
    "TxrxParameters->VerifyReceiveData.............. TRUE\n"
    "TxrxParameters->RestrictToExpectedSource....... FALSE\n"
    "TxrxParameters->EnableThreadedTxrx............. TRUE\n"
    "TxrxParameters->DropBadPackets................. FALSE\n"
    "TxrxParameters->LineLoopback................... TRUE\n"
    "TxrxParameters->DisableK1...................... TRUE\n"
    "------------------------------------------------------\n";

// Every field a value of its own; the counts carry high halves the dump
// leaves out, a flag byte of 2 is not TRUE, and the random packet size
// (TRUE) sits between two FALSE flags it prints before.
DAKT_TXRX_PARAMETERS DumpRecord() {
    DAKT_TXRX_PARAMETERS p;
    // Filler for whatever is not assigned below, so that a field missed here prints an odd value
    // instead of a plausible zero.
    std::memset(&p, 0xA5, sizeof(p));
    // The low half, 0x01020304, prints as 16909060; the ones in the high half must not show.
    p.PacketCountLimit = 0x1111111101020304ull;
    p.PacketsToReceive = 0x0000000200000007ull;
    // The dump treats the low 32 bits as signed, so this prints as -1. A 64-bit print would give
    // 4294967295.
    p.PacketsToSend = 0xFFFFFFFFull;
    p.PacketSize = 1514;
    p.MinRandomPacketSize = 64;
    p.MaxRandomPacketSize = 1500;
    p.HwStatErrorThreshold = 3;
    p.PacketPacingMicrosecondValue = 25;
    p.TxQueueNumber = 2;
    p.RxQueueNumber = 5;
    p.TxFifoCfg = 6;
    p.RxFifoCfg = 9;
    const uint8_t source[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::memcpy(p.ExpectedSourceAddress, source, sizeof(source));
    p.NumberOfDestinationAddresses = 11;
    p.DiagTestMaxMissingPackets = 13;
    p.EnableOffloads = 17;
    // The top bit is set and the digits differ, so the line shows an unsigned hexadecimal print of
    // all eight digits.
    p.PacketFormat = 0xFF020001u;
    p.PacketVerifyPercentage = 100;
    p.BytesPerTransmit = 19;
    p.Threads = 4;
    p.TestComplexity = 23;
    // These follow the record's layout, which is not quite the print order: indexes 11 to 14 hold
    // 0, 0, 1, 0 but print as FALSE, TRUE, FALSE, FALSE, because the random packet size is printed
    // earlier than it is stored. The 2 at index 2 belongs to IgnoreLinkStatus.
    const uint8_t flags[] = {1, 0, 2, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,
                             1, 0, 1, 0, 1, 0, 1, 1};
    // Guards the length of the array alone. The copy below also needs the thirty one-byte flags to
    // lie side by side from ClearStatsCounts on, so a field inserted among them shifts the later
    // values.
    static_assert(sizeof(flags) == 30, "ClearStatsCounts to DisableK1");
    std::memcpy(&p.ClearStatsCounts, flags, sizeof(flags));
    return p;
}

// The log without the mask and time each line starts with.
std::string Text(const std::string& log) {
    std::string text;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // Makes end the position just after the newline, so the newline stays in the text; a last
        // line without one ends at the end of the log.
        end = end == std::string::npos ? log.size() : end + 1;
        const size_t body = log.find(": ", start);
        // The search for the separator can run past this line or find nothing, and npos is larger
        // than any end. In both cases body is not below end and the line is kept whole. Otherwise
        // the text after the first colon and space is kept, so "prefix: value" becomes "value".
        text += log.substr(body < end ? body + 2 : start, end - (body < end ? body + 2 : start));
        start = end;
    }
    return text;
}

using ParameterDump = HwTest;

TEST_F(ParameterDump, PrintsEveryFieldByNameUnderTheTransmitReceiveMask) {
    const DAKT_TXRX_PARAMETERS record = DumpRecord();
    VekSetDebugPrintMask(0x18u);
    // Drops what the fixture's start-up logged, which would otherwise come before the dump in the
    // comparison.
    ClearLog();
    _DaktPrintTxrxParameters(&record);
    // Compares the whole text at once, so a missing, extra or reordered line fails just as a wrong
    // value does.
    EXPECT_EQ(Text(Log()), kGoldenDump);

    // Under the test and failure masks alone nothing shows.
    VekSetDebugPrintMask(0x900000u);
    ClearLog();
    _DaktPrintTxrxParameters(&record);
    // Looks at the raw log and not at Text, so even a bare line prefix would fail. The mask
    // 0x900000 shares no bit with 0x18.
    EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace hwtests
