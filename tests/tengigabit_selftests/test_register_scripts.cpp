// The register scripts of the three MAC generations: their lines, the
// registers' writable bits in the model, the failing register a stuck bit
// gives, and the built-in machine's register tests as run-dakt runs them.
#include <string>
#include <vector>

#include "selftests_fixture.h"
#include "dakt_private.h"

namespace tengigabit_selftests {
namespace register_script_cases {
namespace {

// One line of a register script in a form the tests can compare. The cases below expect operation
// 3 for a write and 2 for a compare; the mask selects the bits a compare looks at.
struct ScriptLine {
    uint32_t operation, offset, value, mask;
};

// Copies the node's linked list into a vector, so a test can free the script first and still index
// its lines. The checks on memory type and line number are EXPECTs: a wrong line is reported and
// the walk goes on to the end.
std::vector<ScriptLine> Lines(DAKT_ADAPTER_NODE* node) {
    std::vector<ScriptLine> lines;
    for (const DAKT_SCRIPT_LINE* line = node->RegisterScript; line != nullptr; line = line->Next) {
        EXPECT_EQ(line->MemoryType, DAKT_MEMORY_CSR);
        EXPECT_EQ(line->LineNumber, 0u);
        lines.push_back({line->Operation, line->Offset, line->Value, line->Mask});
    }
    return lines;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RegisterScripts : public SelftestTest {};

// One open Q352 serves all the cases, because the script and the MAC type are passed as arguments.
// The 0x30004 and 0x30064 scripts are four lines shorter than the 0x30003 one and end at 0x3C1C
// instead of 0x11010.
TEST_F(RegisterScripts, EachGenerationAppendsItsLines) {
    Open(kQ352);
    struct Case {
        uint32_t script, mac;
        size_t lines;
        ScriptLine first, last;
    };
    const Case cases[] = {
        {DAKT_VARN_SCRIPT_Q351, 0x30001, 872, {3, 0x200, 0xAAAAAAAA, ~0u}, {2, 0x11010, 0x50000005, ~0u}},
        {DAKT_VARN_SCRIPT_Q352, 0x30002, 860, {3, 0x810, 0xAAAAAAAA, ~0u}, {2, 0x11010, 0x50000055, ~0u}},
        {DAKT_VARN_SCRIPT_Q502, 0x30003, 2144, {3, 0x810, 0xAAAAAAAA, ~0u}, {2, 0x11010, 0x50000055, ~0u}},
        {DAKT_VARN_SCRIPT_Q502, 0x30004, 2140, {3, 0x810, 0xAAAAAAAA, ~0u}, {2, 0x3C1C, 0x00055C00, ~0u}},
        {DAKT_VARN_SCRIPT_Q502, 0x30064, 2140, {3, 0x810, 0xAAAAAAAA, ~0u}, {2, 0x3C1C, 0x00055C00, ~0u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "script " << c.script << " MAC 0x" << std::hex << c.mac);
        // A nonzero start shows that the call sets the count rather than adding to what was there.
        uint32_t count = 0xA5A5A5A5u;
        ASSERT_EQ(_DaktVarnAppendRegisterScript(node_, c.script, c.mac, &count), VEK_SUCCESS);
        const std::vector<ScriptLine> lines = Lines(node_);
        // Freed before the checks, so an ASSERT that leaves the test early leaves no script on the
        // node, and the next case starts with an empty list.
        _DaktFreeRegisterScript(node_);
        EXPECT_EQ(count, c.lines);
        // Must stop here on a mismatch: front() and back() below are undefined on an empty vector.
        ASSERT_EQ(lines.size(), c.lines);
        for (const ScriptLine* pair : {&lines.front(), &lines.back()}) {
            const ScriptLine& want = pair == &lines.front() ? c.first : c.last;
            EXPECT_EQ(pair->operation, want.operation);
            EXPECT_EQ(pair->offset, want.offset);
            EXPECT_EQ(pair->value, want.value);
            EXPECT_EQ(pair->mask, want.mask);
        }
    }
}

// Write, compare, in pairs; the Q502's receive rings past 63 are in their
// second block, and the transmit-buffer sizes compare under their mask.
TEST_F(RegisterScripts, TheQ502ScriptInterleavesItsRingsAndMasksTheBufferSizes) {
    Open(kQ502);
    uint32_t count = 0;
    ASSERT_EQ(_DaktVarnAppendRegisterScript(node_, DAKT_VARN_SCRIPT_Q502, 0x30003, &count), VEK_SUCCESS);
    const std::vector<ScriptLine> lines = Lines(node_);
    _DaktFreeRegisterScript(node_);
    ASSERT_EQ(lines.size(), 2144u);
    // Queue 64: its transmit pair, then the receive pair at 0xD000.
    const size_t queue64 = 28 + 64 * 16;
    const uint32_t offsets[4] = {0x7004, 0x7000, 0xD004, 0xD000};
    // Rows follow the offsets above, columns the two patterns. At 0x7000 and 0xD000 the low seven
    // bits are expected to be zero; the second values differ in bit 7, 0x55555500 against
    // 0x55555580.
    const uint32_t expected[4][2] = {{0xAAAAAAAA, 0x55555555}, {0xAAAAAA80, 0x55555500},
                                     {0xAAAAAAAA, 0x55555555}, {0xAAAAAA80, 0x55555580}};
    for (uint32_t cell = 0; cell < 4; ++cell) {
        for (uint32_t row = 0; row < 2; ++row) {
            const ScriptLine& write = lines[queue64 + 4 * cell + 2 * row];
            const ScriptLine& compare = lines[queue64 + 4 * cell + 2 * row + 1];
            EXPECT_EQ(write.operation, 3u);
            EXPECT_EQ(compare.operation, 2u);
            EXPECT_EQ(write.offset, offsets[cell]);
            EXPECT_EQ(compare.offset, offsets[cell]);
            EXPECT_EQ(compare.value, expected[cell][row]) << cell << " " << row;
        }
    }
    const ScriptLine& size = lines[28 + 128 * 16];
    EXPECT_EQ(size.offset, 0xCC00u);
    EXPECT_EQ(size.value, 0x000AAC00u);
    EXPECT_EQ(size.mask, 0xFFFFFF80u);
    EXPECT_EQ(lines[28 + 128 * 16 + 4].offset, 0x3C00u);
    EXPECT_EQ(lines[28 + 128 * 16 + 4].mask, 0xFFFFFFFFu);
}

// Each generation's test passes on its model and leaves the script empty
// and the registers at their reset values.
TEST_F(RegisterScripts, EachGenerationPassesBetweenTwoMacResets) {
    for (uint16_t device : {kQ351, kQ352, kQ502, kQ503}) {
        SCOPED_TRACE(testing::Message() << std::hex << device);
        Open(device);
        const uint32_t resets = Model().resets;
        // Success has to overwrite this with 0, so a test that leaves the output alone is caught.
        uint32_t failing = 0xA5A5A5A5u;
        DAKT_STOP stop = 0;
        EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &failing, &stop), VEK_SUCCESS);
        EXPECT_EQ(failing, 0u);
        EXPECT_EQ(node_->RegisterScript, nullptr);
        EXPECT_EQ(Model().resets, resets + 2);
        EXPECT_EQ(Model().Peek(0x3200), 0u) << "the last reset put the pattern away";
        EXPECT_EQ(Model().Peek(0x6FC4), 0u);
    }
}

// A fault must be reported with the offset of the register it sits on. For 0xD000 the first
// pattern compares with 0xAAAAAA80, so bit 0 stuck high reads 0xAAAAAA81 and fails. The cases
// expecting success put the fault on a register that the device's script leaves out, and their
// failing register must come back as 0.
TEST_F(RegisterScripts, AStuckBitFailsWithItsRegister) {
    struct Case {
        uint16_t device;
        const char* keys;
        VEK_STATUS status;
        uint32_t failing;
    };
    const Case cases[] = {
        {kQ502, "stuck-high=0x60C0:0x1", kRegisterFailed, 0x60C0},
        {kQ352, "stuck-low=0x3208:0x80000000", kRegisterFailed, 0x3208},
        {kQ351, "stuck-high=0x200:0x10", kRegisterFailed, 0x200},  // a reserved LED bit
        {kQ351, "stuck-high=0x1FC0:0x40", kRegisterFailed, 0x1FC0},
        {kQ502, "stuck-high=0xD000:0x1", kRegisterFailed, 0xD000},
        {kQ502, "stuck-low=0x11010:0x8", kRegisterFailed, 0x11010},
        {kQ503, "stuck-low=0x11010:0x8", VEK_SUCCESS, 0},  // not the Q503's
        {kQ503, "stuck-low=0x4298:0x8", VEK_SUCCESS, 0},   // only the Q351 and Q352 test it
        {kQ352, "stuck-low=0x4298:0x8", kRegisterFailed, 0x4298},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Open(c.device, c.keys);
        // This entry point takes a signed register number, hence the casts here and in the
        // comparison.
        int32_t failing = static_cast<int32_t>(0xA5A5A5A5u);
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktTestAdapterRegisters(node_, &failing, &stop), c.status);
        EXPECT_EQ(static_cast<uint32_t>(failing), c.failing);
    }
}

TEST(RegisterScriptsOnTheBuiltInMachine, TheQ502AndQ352PassAndAStuckBitFails) {
    const std::string machine = sim::Machine::BuiltInDescription();
    for (const char* nic : {"14", "24"}) {
        testing_support::RunResult run =
            testing_support::RunDakt(machine, {"test", nic, std::to_string(dakt_test::kRegister)});
        EXPECT_EQ(run.exit_status, 0) << run.output << run.errors;
        // The newlines at both ends make this match a whole output line, not part of a longer one.
        EXPECT_TRUE(Has(run.output, "\nstatus 0x00000000 Success\n")) << nic << run.output;
    }
    const std::string q502 = "mac=001b21a00e00 checksum";
    std::string stuck = machine;
    // The MAC key picks out one adapter in the machine's description. Inserting right after it,
    // with a leading space, adds the fault as one more key of that adapter. Without the check, a
    // missing key would give npos and a meaningless insert position.
    const size_t at = stuck.find(q502);
    ASSERT_NE(at, std::string::npos);
    stuck.insert(at + q502.size(), " stuck-high=0x60C0:0x1");
    testing_support::RunResult run =
        testing_support::RunDakt(stuck, {"test", "14", std::to_string(dakt_test::kRegister)});
    // A failed test has to show in the exit status as well as in the printed status line.
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(Has(run.output, "\nstatus 0xC86B8001 Register test failed\n")) << run.output;
}

}  // namespace
}  // namespace register_script_cases
}  // namespace tengigabit_selftests
