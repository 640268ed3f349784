// The 100-gigabit family's own tests on the device model: the register
// test over its five rows, the EEPROM test through the Tools queue, and the
// MAC loopback test with its loopback engine.
#include <algorithm>
#include <cstring>

#include "dakt_hundred_fixture.h"
#include "dakt_private.h"

namespace dakt_hundred_test {
namespace register_cases {

constexpr uint32_t kVendorId = 0x9DEC8;
constexpr uint32_t kPfState = 0x88000;

// The values written to the PF's general state, in order.
std::vector<uint32_t> PfStateWrites(HundredgigabitDevice& model) {
    std::vector<uint32_t> values;
    for (const auto& event : model.events) {
        if (event.kind == sim::hundredgigabit::Event::Kind::kWrite && event.what == kPfState) {
            values.push_back(event.value);
        }
    }
    return values;
}

TEST_F(DaktHundredTest, TheRegisterTestPassesAndPutsTheWritableRegisterBack) {
    ASSERT_NE(Open(), nullptr);
    Model().pf_state = 0x6;
    uint32_t last = 0xA5A5A5A5u;
    EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &last, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(last, 0xFFFFFFFFu);
    EXPECT_EQ(PfStateWrites(Model()), (std::vector<uint32_t>{0xF, 0x6}));
    EXPECT_EQ(Model().pf_state, 0x6u);
    const std::string log = Log();
    EXPECT_NE(log.find("Result of test of register '<PRIVATE-NAME>' (0x0009DEC8): OK - READ: 0x00008086 - "
                       "EXPECTED: 0x00008086\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Result of test of register '<PRIVATE-NAME>' (0x00088000): OK - READ ON ENTRY: 0x00000006 / "
                       "EXPECTED: 0x00000000 / WRITE: 0x0000000F / WRITTEN: 0x0000000F\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Occurrences(log, ": OK - "), 5);
    EXPECT_EQ(log.find("GLPCI"), std::string::npos) << "register names stay private";
}

// A failing row fails the test but does not stop it: the rows after it run
// and the last register reported is the last row's.
TEST_F(DaktHundredTest, AFailingRowLeavesTheOthersRunning) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t reads;
        const char* line;
    };
    const Case cases[] = {
        {"vendor ID", kVendorId, 0x1234,
         "Result of test of register '<PRIVATE-NAME>' (0x0009DEC8): FAILED - READ: 0x00001234 - EXPECTED: 0x00008086\n"},
        {"port status", 0xB8100, 0x2,
         "Result of test of register '<PRIVATE-NAME>' (0x000B8100): FAILED - READ: 0x00000002 - EXPECTED: 0x00000003\n"},
        {"general state", kPfState, 0x9,
         "Result of test of register '<PRIVATE-NAME>' (0x00088000): FAILED - READ ON ENTRY: 0x00000009 / EXPECTED: "
         "0x00000000 / WRITE: 0x0000000F / WRITTEN: 0x00000009\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Open(), nullptr);
        Model().stuck[c.offset] = c.reads;
        uint32_t last = 0xA5A5A5A5u;
        EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, &last, nullptr), 0xC86B8001u);
        EXPECT_EQ(last, kPfState);
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(Occurrences(log, ": OK - "), 4) << log;
        EXPECT_EQ(PfStateWrites(Model()).size(), 2u);
    }
    uint32_t length = 0;
    EXPECT_STREQ(DaktGetStatusText(0xC86B8001u, &length), "Register test failed");
}

// Through the dispatcher as `run-dakt test NIC 3` runs it, and the
// arguments it refuses.
TEST_F(DaktHundredTest, TheRegisterTestEntryAndItsRefusals) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kRegister, nullptr, nullptr, nullptr),
              VEK_SUCCESS) << Log();
    EXPECT_EQ(node_->DaktFuncTestAdapterRegisters(node_, nullptr, nullptr), 1u);
    EXPECT_TRUE(testing_support::Logged(**machine_, "LastRegisterTested cannot be NULL!\n"));
    const VEK_ADAPTER_HANDLE handle = node_->AdapterHandle;
    node_->AdapterHandle = nullptr;
    uint32_t last = 0xA5A5A5A5u;
    EXPECT_EQ(_DaktMerxTestAdapterRegisters(node_, &last, nullptr), 1u);
    EXPECT_EQ(_DaktMerxTestEeprom(node_), 1u);
    node_->AdapterHandle = handle;
    EXPECT_EQ(last, 0xA5A5A5A5u);
    EXPECT_TRUE(testing_support::Logged(**machine_, "Adapter handle is not valid: "));

    // The register window ends at 8 MB: the family's access refuses beyond.
    uint32_t value = 0xA5A5A5A5u;
    EXPECT_EQ(_VekMerxReadMacRegister32(handle, 0x800000, &value), 0xC86A2006u);
    EXPECT_EQ(_VekMerxWriteMacRegister32(handle, 0x800000, 0x5A), 0xC86A2006u);
    EXPECT_EQ(value, 0xA5A5A5A5u);
    EXPECT_EQ(_VekMerxReadMacRegister32(handle, 0x7FFFFC, &value), VEK_SUCCESS);
}

}  // namespace register_cases

namespace eeprom_cases {

// The firmware verifies the checksum: over the Tools queue when the
// library shares the firmware with a driver (the utility's opening), over
// the library's own admin queue in a full test run.
TEST_F(DaktHundredTest, TheEepromTestHasTheFirmwareVerifyTheChecksum) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, nullptr, 0, dakt_test::kEeprom, nullptr, nullptr, nullptr),
              VEK_SUCCESS) << Log();

    ASSERT_NE(Open(kUtilityFlags), nullptr);
    size_t before = ToolsCommands().size();
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), VEK_SUCCESS) << Log();
    std::vector<uint16_t> commands = ToolsCommands();
    EXPECT_EQ(std::count(commands.begin() + static_cast<long>(before), commands.end(), 0x0706), 1);

    // A word changed behind the checksum.
    Model().shadow_ram()[0x30] ^= 0x0100;
    before = commands.size();
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), 0xC86B8006u);
    commands = ToolsCommands();
    EXPECT_EQ(std::count(commands.begin() + static_cast<long>(before), commands.end(), 0x0706), 1);
    EXPECT_TRUE(testing_support::Logged(**machine_, "Checksum validation failed. Error: ")) << Log();
    uint32_t length = 0;
    EXPECT_STREQ(DaktGetStatusText(0xC86B8006u, &length), "EEPROM test failed");
}

// Another agent owns the Tools queue: nothing is asked of the firmware.
TEST_F(DaktHundredTest, TheEepromTestNeedsTheToolsQueue) {
    ASSERT_NE(Open(kUtilityFlags), nullptr);
    Model().ForeignToolsOwner();
    const size_t before = Model().events.size();
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), 0xC86B8006u);
    EXPECT_TRUE(testing_support::Logged(**machine_, "Cannot aquire Tools Q.\n")) << Log();
    for (size_t i = before; i < Model().events.size(); ++i) {
        EXPECT_NE(Model().events[i].what, 0x0706u);
    }
}

}  // namespace eeprom_cases
}  // namespace dakt_hundred_test
