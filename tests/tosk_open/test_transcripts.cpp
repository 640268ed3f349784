// The utility over 40-gigabit adapters: their rows with MAC address and
// branding or the NVM note, and `/E`, which changes nothing on them.
#include <fstream>
#include <iterator>

#include "../nvmroad/nvmroad_fixture.h"
#include "open_fixture.h"

namespace tosk_open_test {
namespace {

using testing_support::RunOstrel;
using testing_support::TemporaryDirectory;
using nvmroad_test::TableRows;

// A file that doesn't exist reads as an empty string, the same as an empty file; the test for
// unchanged images relies on that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds no machine or handle, unlike OpenTest: each test passes a whole description to RunOstrel
// and judges the output or the state directory.
class FortyTranscripts : public testing::Test {
protected:
    std::string Head() { return "kw-module installed\nstate " + state_ + "\n"; }
    std::string state_ = TemporaryDirectory() + "/state";
};

TEST_F(FortyTranscripts, RowsByApiVersion) {
    struct Case {
        const char* api;
        const char* row;
    };
    // The bus is printed in decimal, so 0x0d shows as 13, and the last column ends after 39
    // characters, which cuts "Adapter". Versions 1.12 and 1.2 still open, so their MAC address is
    // shown and only the branding gives way to a note. Version 2.0 is refused at the opening,
    // which leaves dashes for the address.
    const Case cases[] = {
        {"1.9", " 1) 13/00/00 8086-1572 001B21400D00 NA  T705 Dual Port 40 Gigabit Server Adapte"},
        {"1.12", " 1) 13/00/00 8086-1572 001B21400D00 NA  Please install newest network software."},
        {"1.2", " 1) 13/00/00 8086-1572 001B21400D00 NA  Please update the NVM image."},
        {"2.0", " 1) 13/00/00 8086-1572 ------------ NA  Please install newest network software."},
    };
    for (const Case& c : cases) {
        const auto run = RunOstrel(Head() + FortyLine(0x1572, std::string("api=") + c.api), {});
        EXPECT_EQ(run.exit_status, 0);
        // Comparing the whole list also fails on a surplus row.
        EXPECT_EQ(TableRows(run.output), std::vector<std::string>{c.row}) << run.output;
    }
}

TEST_F(FortyTranscripts, EnablingANewerNvmStopsAndSaysIoIsNotSupported) {
    const auto run = RunOstrel(Head() + FortyLine(0x1572, "api=2.0"), {"/NIC=1", "/E"});
    const std::string expected =
        "The application for the device stopped because the NVM image is newer than expected.\n"
        "You must install the most recent version of the network software.\n"
        "    Adapter  1: IO is not supported. No action.\n";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

// Both generations list and refuse `/E` without touching their NVM or flash.
TEST_F(FortyTranscripts, EnablingChangesNeitherShadowRamNorFlash) {
    // The second adapter is written out by hand because FortyLine knows only bus 0x0d. Its device
    // ID belongs to the other MAC code, 0x50003.
    const std::string description =
        Head() + FortyLine(0x1572, "flash=2M words=0x10:0x1234") +
        "pci 0000:0e:00.0 id=8086:37d0 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:8M model=fortygigabit "
        "mac=001b21400e00 flash=2M\n";
    // Listing first proves that both adapters are found, so the refusals below concern real rows.
    const auto listed = RunOstrel(description, {});
    const std::vector<std::string> rows = {
        " 1) 13/00/00 8086-1572 001B21400D00 NA  T705 Dual Port 40 Gigabit Server Adapte",
        " 2) 14/00/00 8086-37D0 001B21400E00 NA  T804 Dual Port 40 Gigabit Server Adapte"};
    EXPECT_EQ(TableRows(listed.output), rows) << listed.output;
    const auto enabled = RunOstrel(description, {"/ALL", "/E"});
    EXPECT_NE(enabled.output.find("    Adapter  1: IO is not supported. No action.\n"
                                  "    Adapter  2: IO is not supported. No action.\n"),
              std::string::npos)
        << enabled.output;
    // Nothing was written: the state directory holds no changed image.
    for (const char* name : {"fortygigabit-0000-0d-00.0", "fortygigabit-0000-0e-00.0"}) {
        // The names carry the bus in hexadecimal: row 14 is 0e here.
        EXPECT_EQ(ReadFile(state_ + "/" + name + ".nvm"), "") << name;
        EXPECT_EQ(ReadFile(state_ + "/" + name + ".flash"), "") << name;
    }
}

// Runs the utility on the fixture's own machine, so that the device's queues and images can be
// inspected afterwards.
TEST_F(OpenTest, EnablingSendsNoNvmWriteAndLeavesTheImagesAsTheyWere) {
    Machine(FortyLine(0x1572, "flash=2M words=0x10:0x1234"));
    // Both images are copied before the run; references would compare the device with itself.
    const std::vector<uint16_t> words = Device().config().shadow_ram;
    const std::vector<uint8_t> flash = Device().chip()->contents();
    const std::string output = testing_support::RunOstrelHere({"/NIC=1", "/E"});
    EXPECT_NE(output.find("    Adapter  1: IO is not supported. No action.\n"), std::string::npos) << output;
    // Either queue can carry the commands, depending on the init flags, so both must be free of
    // these opcodes.
    for (auto* queue : {&Pf(), &Tools()}) {
        EXPECT_EQ(Received(*queue, 0x0702), 0u);
        EXPECT_EQ(Received(*queue, 0x0703), 0u);
    }
    // Without this check the zero counts above would also pass if the utility had never reached
    // the adapter.
    EXPECT_GT(Received(Tools(), 0x0107), 0u) << "the adapter was opened and asked for its address";
    EXPECT_EQ(Device().config().shadow_ram, words);
    EXPECT_EQ(Device().chip()->contents(), flash);
}

// A changed shadow RAM and flash come back in the next run's machine.
TEST_F(OpenTest, ShadowRamAndFlashPersistInTheStateDirectory) {
    // Both machines get the same head and so share one state directory. The second description
    // names no changed words, so the values read at the end can only come from there.
    const std::string state = TemporaryDirectory() + "/state";
    const std::string head = "kw-module installed\nstate " + state + "\n";
    Machine(FortyLine(0x1572, "flash=2M"), head);
    ASSERT_EQ(Open(), VEK_SUCCESS);
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x20, 0xBEEF), VEK_SUCCESS) << Log();
    // Programmed straight into the chip, past the adapter's functions, and far from word 0x20,
    // which lies at byte 0x40 of the shadow RAM.
    Device().chip()->Program(0x100000, {0x5A});
    Close();
    Machine(FortyLine(0x1572, "flash=2M"), head);
    ASSERT_EQ(Open(), VEK_SUCCESS);
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x20, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(Device().chip()->contents()[0x100000], 0x5A);
}

}  // namespace
}  // namespace tosk_open_test
