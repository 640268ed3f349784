// Register scripts parsed from files on the simulated machine and run
// against a gigabit adapter: each kind of line, the parse errors with their
// line numbers, and a run that stops at the first failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hwtests_fixture.h"

namespace hwtests {
namespace {

// Exercises the register script loader and executor from script text to adapter state. Each test
// stores the text in the simulated file system, has it parsed into the list that the adapter node
// holds, then usually runs that list and checks device registers, log lines and the three failure
// outputs. A load must come before a run, and one loaded script can be run again. Values in these
// scripts are hex without a prefix, except the delay count.
constexpr const char* kScriptPath = "/tmp/registers.script";
constexpr uint32_t kMulticastTable = 0x5200;  // plain storage on this part

// Gives lower-case hex with no prefix or padding, the form the log prints after its "0x". Twelve
// chars hold the eight digits of a full 32-bit value and the terminator.
std::string ScriptHex(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

class RegisterScripts : public HwTest {
protected:
    // Loads the text as a script; the parse's status, with its failing line.
    VEK_STATUS Load(const std::string& text) {
        Machine().vfs.WriteFile(kScriptPath, text);
        // Preset to a number no line can have, so a test cannot pass on a line left over from an
        // earlier call.
        failing_line_ = -7;
        return DaktLoadRegisterScript(node_, kScriptPath, &failing_line_);
    }
    VEK_STATUS Run() {
        // Three different negative presets show an output that the run left unwritten or mixed up
        // with another.
        failing_offset_ = -5;
        failing_value_ = -6;
        failing_line_ = -7;
        return DaktExecuteRegisterScript(node_, &failing_offset_, &failing_value_, &failing_line_);
    }
    int32_t failing_offset_ = 0;
    int32_t failing_value_ = 0;
    int32_t failing_line_ = 0;
};

TEST_F(RegisterScripts, CsrWritesTakeTheWholeValueOrOnlyTheMaskedBits) {
    Device().Poke(kMulticastTable + 4, 0x0Fu);
    ASSERT_EQ(Load("write csr 100 ff\n"
                   "# the masked form keeps the bits outside the mask\n"
                   "write csr 5204 f0 mask f0\n"
                   "write csr 5208 a1b2c3d4\n"
                   "read csr 5208 0\n"),
              VEK_SUCCESS);
    ASSERT_EQ(Run(), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x100), 0xFFu);
    EXPECT_EQ(Device().Peek(kMulticastTable + 4), 0xFFu);
    EXPECT_EQ(Device().Peek(kMulticastTable + 8), 0xA1B2C3D4u);
    EXPECT_TRUE(Logged("Line 1: Wrote CSR offset 0x100 = 0xff\n"));
    EXPECT_TRUE(Logged("Line 3: Wrote CSR offset 0x5204 = 0xff\n"));
    EXPECT_TRUE(Logged("Line 5: Read 0xa1b2c3d4 from CSR register 0x5208"));
}

TEST_F(RegisterScripts, PhyCompareJudgesOnlyTheMaskedBits) {
    // Register 0x12 holds bit 15 among bits that the mask ignores.
    Device().phy().Poke(0x12, 0x8C3B);
    ASSERT_EQ(Load("compare phy 12 8000 mask 8000\n"), VEK_SUCCESS);
    ASSERT_EQ(Run(), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Line 1: Comparing value 0x8c3b against 0x8000 from PHY register 0x12...\n"));
    EXPECT_TRUE(Logged(": PASS\n"));

    // Bit 15 is now clear, so 0x7C3B & 0x8000 is 0 and the compare fails. The script is not loaded
    // again, and the failing value is the whole register, not its masked part.
    Device().phy().Poke(0x12, 0x7C3B);
    ClearLog();
    EXPECT_EQ(Run(), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(failing_offset_, 0x12);
    EXPECT_EQ(failing_value_, 0x7C3B);
    EXPECT_EQ(failing_line_, 1);
    EXPECT_TRUE(Logged("Bit 15 mismatch error"));
    EXPECT_TRUE(Logged("Line 1: Compare failed! Read 0x7c3b. Expected 0x8000\n"));
}

TEST_F(RegisterScripts, AFailedCompareEndsTheRunBeforeTheNextLine) {
    Device().Poke(kMulticastTable, 0x13572468u);
    // The two compares differ only in bit 0, so the first passes and the second fails with the
    // same value read.
    ASSERT_EQ(Load("compare csr 5200 13572468\n"
                   "compare csr 5200 13572469\n"
                   "write csr 5204 5a6b7c8d\n"),
              VEK_SUCCESS);
    EXPECT_EQ(Run(), DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(failing_offset_, 0x5200);
    EXPECT_EQ(failing_value_, 0x13572468);
    EXPECT_EQ(failing_line_, 2);
    EXPECT_EQ(Device().Peek(kMulticastTable + 4), 0u);
}

TEST_F(RegisterScripts, ADelayWaitsItsMicrosecondsOfVirtualTime) {
    ASSERT_EQ(Load("delay 500\n"), VEK_SUCCESS);
    const uint64_t before = NowUs();
    ASSERT_EQ(Run(), VEK_SUCCESS);
    const uint64_t waited = NowUs() - before;
    EXPECT_GE(waited, 500u);
    // The upper bound also proves that the count is decimal: read as hex, 500 would wait 1280
    // microseconds.
    EXPECT_LT(waited, 600u);
    EXPECT_TRUE(Logged("Line 1: Delay 500 microseconds\n"));
}

TEST_F(RegisterScripts, AnUnknownCommandWordRepeatsTheLastKnownOperation) {
    Device().Poke(kMulticastTable, 0x2468ACE1u);
    // "peek" is accepted here only because a read was parsed before it; the blank line between
    // them does not reset the remembered operation.
    ASSERT_EQ(Load("read csr 5204 0\n"
                   "\n"
                   "peek csr 5200 0\n"),
              VEK_SUCCESS);
    ASSERT_EQ(Run(), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Line 3: Read 0x2468ace1 from CSR register 0x5200"));
}

// Lines the parser rejects, and the line it reports (blank and comment
// lines count).
TEST_F(RegisterScripts, RejectedLinesAreSyntaxErrorsAtTheirLine) {
    struct Case {
        const char* script;
        int32_t line;
        const char* logged;
    };
    const Case cases[] = {
        {"# only a delay word\ndelay\n", 2, ""},
        {"peek csr 5200 0\n", 1, "Unknown command 'peek' at line 1\n"},
        {"read csr 5200 0\nread dram 5200 0\n\nread sram 5200 0\nwrite tcam 10 20 mask\n", 5,
         "General syntax error at line 5: 'write tcam 10 20 mask\n'\n"},
        {"read rom 5200 0\n", 1, "Unknown memory type 'rom' at line 1\n"},
        {"read csr 5200\n", 1, "General syntax error at line 1: 'read csr 5200\n'\n"},
        {"pause 10\n", 1, "Unknown command 'pause' at line 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Without this, a message logged for an earlier row could satisfy a later one.
        ClearLog();
        EXPECT_EQ(Load(c.script), DAKT_SCRIPT_SYNTAX_ERROR);
        EXPECT_EQ(failing_line_, c.line);
        EXPECT_TRUE(Logged(c.logged));
    }
}

TEST_F(RegisterScripts, AFileThatCannotBeOpenedIsASyntaxError) {
    int32_t line = -7;
    // Calls the loader directly, since Load would first write a script file and use that path.
    EXPECT_EQ(DaktLoadRegisterScript(node_, "/tmp/no-such.script", &line), DAKT_SCRIPT_SYNTAX_ERROR);
    EXPECT_TRUE(Logged("Cannot open script file '/tmp/no-such.script'\n"));
}

TEST_F(RegisterScripts, ALoadReplacesTheOldScript) {
    ASSERT_EQ(Load("write csr 5200 11223344\n"), VEK_SUCCESS);
    ASSERT_EQ(Load("write csr 5204 55667788\n"), VEK_SUCCESS);
    ASSERT_EQ(Run(), VEK_SUCCESS);
    // The first script's write must not happen: had the second load appended to the list, this
    // register would hold 0x11223344.
    EXPECT_EQ(Device().Peek(kMulticastTable), 0u);
    EXPECT_EQ(Device().Peek(kMulticastTable + 4), 0x55667788u);
    ASSERT_NE(node_->RegisterScript, nullptr);
    EXPECT_EQ(node_->RegisterScript->Next, nullptr);
}

// An access the adapter refuses stops the run there with the adapter's
// status, instead of logging a value it never gave.
TEST_F(RegisterScripts, AFailedAccessStopsTheRunWithItsStatusAndLine) {
    ASSERT_EQ(Load("write csr 5200 1a2b3c4d\n"
                   "read fifo 7fffffff 0\n"
                   "write csr 5204 5e6f7081\n"),
              VEK_SUCCESS);
    const VEK_STATUS status = Run();
    EXPECT_NE(status, VEK_SUCCESS);
    // A refused access must stay distinct from a compare that read a wrong value.
    EXPECT_NE(status, DAKT_REGISTER_TEST_FAILED);
    EXPECT_EQ(failing_line_, 2);
    EXPECT_EQ(failing_offset_, 0x7FFFFFFF);
    EXPECT_EQ(Device().Peek(kMulticastTable), 0x1A2B3C4Du);
    EXPECT_EQ(Device().Peek(kMulticastTable + 4), 0u);
}

TEST_F(RegisterScripts, EepromFlashAndPciLinesReachTheirMemories) {
    uint16_t word = 0;
    // The expected values are read through the library first, so the script matches whatever this
    // machine holds.
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0x0A, &word), VEK_SUCCESS);
    uint32_t id = 0;
    ASSERT_EQ(VekReadPciConfig32(node_->Location, 0, &id), VEK_SUCCESS);
    char script[200];
    // The order matters: the pci line leaves the ID as the last value read, and both msix lines
    // depend on it, so the final compare passes against the same ID.
    std::snprintf(script, sizeof(script),
                  "compare eeprom a %x\n"
                  "compare pci 0 %x\n"
                  "read msix 0 0\n"
                  "compare msix 0 %x\n",
                  word, id, id);
    ASSERT_EQ(Load(script), VEK_SUCCESS);
    ASSERT_EQ(Run(), VEK_SUCCESS) << Log();
    // An msix line reads nothing: it keeps the value of the line before.
    EXPECT_TRUE(Logged("Line 3: Read 0x" + ScriptHex(id) + " from MSIX register 0x0"));
}

}  // namespace
}  // namespace hwtests
