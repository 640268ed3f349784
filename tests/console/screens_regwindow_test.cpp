// The single-register windows and the mPHY configuration menu over a
// recording family, and the debug-print options screen: its two columns, the
// toggles, and the output choice by the capabilities the platform reports.
#include <cstring>
#include <string>
#include <vector>

#include "fake_family.h"
#include "screen_fixture.h"
#include "vek_device.h"
#include "vek_os.h"
#include "vek_slots.h"

namespace screens_regwindow_cases {

using namespace screens;

// The 19 in the PCI address is the same 0x19 that SetUp claims for the family and then opens, so
// these values change together.
const char kMachine[] =
    "kw-module absent\n"
    "pci 0000:00:19.0 id=8086:1234 class=020000 bar0=mem:0xfe000000:128K\n";

// The register functions below are lambdas without captures and cannot reach fixture members, so
// what they record and what steers them lives at namespace scope. It outlives a test, which is why
// SetUp resets it.
std::vector<std::string> g_log;
uint32_t g_family = 0;
// One value stands for the analog registers of every page: a read returns it whatever page and
// register are asked for, and an accepted write replaces it. Tests tell registers apart by the
// log, not by the value.
uint8_t g_analog_value = 0x12;
bool g_analog_write_refused = false;

// Each entry carries three numbers in uppercase hex without prefix or padding, with 0 for the ones
// a call does not use. Writing 0x7E to register 0 of page 2 therefore logs "write analog 2 0 7E",
// and expectations must spell out the unused zeros.
void Note(const char* what, uint32_t a, uint32_t b, uint32_t c) {
    char line[96];
    snprintf(line, sizeof(line), "%s %X %X %X", what, a, b, c);
    g_log.push_back(line);
}

// Opens an adapter of the fake family whose register functions log their arguments, so a test can
// check both what a window shows and which accesses it made, in order.
class WindowTest : public ScreenTest {
protected:
    WindowTest() : ScreenTest(kMachine) {}
    // The claim and the fill function must be in place before VekInitializeAdapter, which needs
    // them to find the device and its functions. A failed ASSERT leaves SetUp early with adapter_
    // still null.
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        g_log.clear();
        g_family = 0;
        g_analog_value = 0x12;
        g_analog_write_refused = false;
        family_ = &testing_support::InstallFakeFamily(1);
        VEK_DEVICE_LOCATION location = {};
        location.DeviceFunction = 0x19;
        family_->claimed.push_back(location);
        family_->fill = [](VEK_ADAPTER_STRUCTURE* adapter) {
            // The I2C window shows this as its starting address; the I2C test expects 56 from it.
            adapter->PhyEepromAddress = 0x56;
            VEK_ADAPTER_FUNCTIONS& f = adapter->Functions;
            using H = VEK_ADAPTER_HANDLE;
            f.GetAdapterFamily = [](H) { return g_family; };
            f.SetPhyDevice = [](H, uint32_t device) {
                Note("device", device, 0, 0);
                return VEK_SUCCESS;
            };
            // The plain and the paged PHY read return different values, BEEF and 1234, so the text
            // on the screen alone tells which access a window used.
            f.ReadPhyRegister16 = [](H, uint32_t reg, uint16_t* v) {
                Note("read phy", reg, 0, 0);
                *v = 0xBEEF;
                return VEK_SUCCESS;
            };
            f.ReadPhyRegister16Ex = [](H, uint32_t page, uint32_t reg, uint16_t* v) {
                Note("read phy ex", page, reg, 0);
                *v = 0x1234;
                return VEK_SUCCESS;
            };
            f.ReadAnalogReg8Ex = [](H, uint32_t page, uint32_t reg, uint8_t* v) {
                Note("read analog", page, reg, 0);
                *v = g_analog_value;
                return VEK_SUCCESS;
            };
            f.WriteAnalogReg8Ex = [](H, uint32_t page, uint32_t reg, uint8_t v) {
                Note("write analog", page, reg, v);
                // A refused write leaves the register as the adapter has it meanwhile.
                if (g_analog_write_refused) {
                    g_analog_value = 0x5D;
                    return static_cast<VEK_STATUS>(0xC86A2004u);
                }
                g_analog_value = v;
                return VEK_SUCCESS;
            };
            f.ReadSBNexaRegister32 = [](H, uint32_t port, uint32_t reg, uint32_t* v) {
                Note("read sideband", port, reg, 0);
                *v = 0;
                return VEK_SUCCESS;
            };
            f.WriteSBNexaRegister32 = [](H, uint32_t port, uint32_t reg, uint32_t v) {
                Note("write sideband", port, reg, v);
                return VEK_SUCCESS;
            };
            // The address comes last in the call but first in the log entry.
            f.ReadI2CCombined = [](H, uint16_t reg, uint16_t* v, uint8_t address) {
                Note("read i2c", address, reg, 0);
                *v = 0xA5A5;
                return VEK_SUCCESS;
            };
            f.ReadMphyRegister32 = [](H, uint32_t reg, uint32_t* v) {
                Note("read mphy", reg, 0, 0);
                *v = 0x00C0FFEE;
                return VEK_SUCCESS;
            };
            // One mode succeeds and the other fails, which gives the menu test both of its
            // messages from a single adapter.
            f.SetMphyGbeMode = [](H) { return VEK_SUCCESS; };
            f.SetMphySapisMode = [](H) { return static_cast<VEK_STATUS>(0xC86A0003u); };
        };
        VEK_DEVICE_LOCATION at = {};
        at.DeviceFunction = 0x19;
        ASSERT_EQ(VekInitializeAdapter(at, nullptr, &adapter_, 0x20000000), 0u);
        // Drops whatever opening the adapter logged, so that g_log[0] is the first access made by
        // the window under test.
        g_log.clear();
    }
    // The adapter is null when SetUp stopped early. It is released while the base fixture is still
    // set up.
    void TearDown() override {
        if (adapter_ != nullptr) VekReleaseAdapter(adapter_);
        ScreenTest::TearDown();
    }
    template <typename F>
    VEK_STATUS Run(F window) {
        // 99 is a marker that no test expects: if the window were never called, the status check
        // would fail instead of passing on a leftover 0.
        VEK_STATUS status = 99;
        Capture([&] { status = window(adapter_); });
        return status;
    }
    // Compares whole entries and says nothing about their order. Tests that care about order look
    // at g_log[0], g_log.back() or the complete vector.
    bool Logged(const std::string& line) const {
        for (const std::string& l : g_log) {
            if (l == line) return true;
        }
        return false;
    }
    testing_support::FakeFamily* family_ = nullptr;
    VEK_ADAPTER_HANDLE adapter_ = nullptr;
};

TEST_F(WindowTest, ThePhyWindowOfFamilyTwoSelectsTheDeviceFirst) {
    g_family = 2;
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(TumPhyRegisterWindow), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    // The numbers after the snapshot are row, column and length, so the leading blanks of a
    // right-aligned label are part of the expected text.
    EXPECT_EQ(Text(snapshots_[0], 9, 31, 14), "     Device ID");
    EXPECT_EQ(Text(snapshots_[0], 9, 46, 4), "0001");
    EXPECT_EQ(Text(snapshots_[0], 13, 46, 4), "BEEF");
    EXPECT_NE(RowWith(snapshots_[0], "[PHY Register]"), -1);
    ASSERT_GE(g_log.size(), 2u);
    EXPECT_EQ(g_log[0], "device 1 0 0");
    EXPECT_EQ(g_log.back(), "read phy 0 0 0");
    EXPECT_EQ(Global_PhyPageSelected, 1);

    // Another family: the page field, starting at 0, reads through the paged access.
    g_family = 0;
    // The same adapter serves both halves, and both the log and the snapshots accumulate over
    // runs. Without clearing them, snapshots_[0] would still be the family 2 window.
    g_log.clear();
    snapshots_.clear();
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(TumPhyRegisterWindow), 0u);
    EXPECT_EQ(Text(snapshots_[0], 9, 31, 14), "      PHY Page");
    EXPECT_EQ(Text(snapshots_[0], 13, 46, 4), "1234");
    // Comparing the complete log also proves that no device was selected and that opening the
    // window reads just once.
    EXPECT_EQ(g_log, std::vector<std::string>{"read phy ex 0 0 0"});
}

TEST_F(WindowTest, AnAnalogPageChangedTo02WritesOnPage2) {
    // Enter on the page, 02, Enter; the value: Enter, 7E, Enter (written); Escape ends at once.
    Script({{kEnter}, Typed("02"), {kEnter, kSnapshot, kDown, kDown, kEnter}, Typed("7E"), {kEnter, kEscape}});
    EXPECT_EQ(Run(TumAnalogRegisterWindow), 0u);
    // Accepting the new page reads the register again on that page before anything is written.
    EXPECT_TRUE(Logged("read analog 2 0 0"));
    // The write being the last entry shows that a successful write is not followed by another
    // read, unlike the refused one in the next test.
    EXPECT_EQ(g_log.back(), "write analog 2 0 7E");
    EXPECT_EQ(Global_PhyPageSelected, 2);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_EQ(Text(snapshots_[0], 2, 18, 2), "02");
    EXPECT_NE(RowWith(snapshots_[0], "[Analog Register]"), -1);
}

// A write the adapter refuses is named, and the value field then shows what
// the register holds (read again: 0x5D, changed meanwhile from the 0x12
// shown), not the refused AB.
TEST_F(WindowTest, ARefusedAnalogWriteShowsWhatTheRegisterHolds) {
    g_analog_write_refused = true;
    // The first snapshot catches the failure message, the Enter after it dismisses the message,
    // and the second snapshot shows the field underneath.
    Script({{kDown, kDown, kEnter}, Typed("AB"), {kEnter, kSnapshot, kEnter, kSnapshot, kEscape}});
    EXPECT_EQ(Run(TumAnalogRegisterWindow), 0u);
    EXPECT_TRUE(Logged("write analog 0 0 AB"));
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Writing analog register 0x0 failed: status 0xC86A2004"), -1);
    EXPECT_EQ(RowWith(snapshots_[1], "failed: status"), -1);
    EXPECT_EQ(Text(snapshots_[1], 6, 18, 2), "5D");
}

// A port typed above FFFF keeps its low 16 bits: the reads, the write and
// the field all use 2345.
TEST_F(WindowTest, TheSidebandWindowKeepsTheLow16BitsOfThePort) {
    // The two Downs go from the port past the register, which stays 0, to the value. The logged
    // write is thus port 2345, register 0, value 1.
    Script({{kEnter}, Typed("00012345"), {kEnter, kSnapshot, kDown, kDown, kEnter}, Typed("00000001"),
            {kEnter, kEscape}});
    EXPECT_EQ(Run(TumNexaSBRegisterWindow), 0u);
    EXPECT_EQ(Global_NexaAddressSelected, 0x2345u);
    EXPECT_TRUE(Logged("read sideband 2345 0 0"));
    EXPECT_FALSE(Logged("read sideband 12345 0 0"));
    EXPECT_EQ(g_log.back(), "write sideband 2345 0 1");
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_EQ(Text(snapshots_[0], 2, 18, 8), "00002345");
}

TEST_F(WindowTest, TheI2cAndMphyWindowsStartFromTheirSelections) {
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(TumI2cCombinedRegisterWindow), 0u);
    EXPECT_EQ(Text(snapshots_[0], 6, 18, 2), "56") << "the address the adapter recorded";
    EXPECT_EQ(Text(snapshots_[0], 4, 18, 4), "A5A5");
    EXPECT_EQ(Global_I2cAddressSelected, 0x56);
    // The snapshots are not cleared between the two windows, so the mPHY window is snapshots_[1].
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(TumMphyRegisterWindow), 0u);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_EQ(Text(snapshots_[1], 6, 18, 8), "00C0FFEE");
    EXPECT_EQ(Text(snapshots_[1], 6, 3, 14), "Register Value");
}

TEST_F(WindowTest, TheMphyMenuReportsEachModeUntilEscape) {
    // G reaches the mode function that succeeds and S the one that fails. The Enter after each
    // snapshot dismisses the result and returns to the menu.
    Script({Char('G'), kSnapshot, kEnter, Char('S'), kSnapshot, kEnter, kEscape});
    // The menu itself returns 0 although one mode failed: the failure is reported on the screen,
    // not through the status.
    EXPECT_EQ(Run(TumMphyConfigurationMenu), 0u);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Mode configured successfully"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "Mode configuration failed!"), -1);
}

// ---------------------------------------------------------------------------
// The debug-print options screen.

class DebugOptionsTest : public ScreenTest {
protected:
    DebugOptionsTest() : ScreenTest("kw-module absent\n") {}
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_EQ(VekInitializeOsEx(0x1), 0u);
        VekSetDebugPrintMask(0);
        // 0x1B includes the bits 0x02, 0x08 and 0x10, which the tests further down set one at a
        // time for debugger, file and syslog output.
        Global_VekDebugPrintCapabilities = 0x1B;
    }
    // A test may leave the screen with syslog selected or the log still open, because the screen
    // keeps the chosen output when it returns. Both are undone here before the base fixture goes
    // away.
    void TearDown() override {
        VekSetDebugPrintMask(0);
        VekSetDebugPrintToSyslog(FALSE);
        if (VekIsDebugLogFileOpen()) VekCloseDebugLogFile();
        Global_VekDebugPrintCapabilities = 0x1B;
        ScreenTest::TearDown();
    }
    // The file byte works both ways: on entry 1 asks for output to a file, and on return it tells
    // whether the file is the output. Without a name the screen uses debuglog.log.
    VEK_STATUS Run(uint8_t* file_byte, const char* name = nullptr) {
        VEK_STATUS status = 99;
        Capture([&] { status = TumDebugPrintOptionsScreen(name, file_byte); });
        return status;
    }
};

TEST_F(DebugOptionsTest, TwoColumnsOfThirteenWithPartnersOnTheSameRow) {
    uint8_t file = 0;
    // Down to "Shared Code", Right to its partner and toggle it; Left back and toggle.
    Script({{kSnapshot}, std::vector<Key>(6, kDown), {kRight, kEnter, kLeft, kEnter, kSnapshot, kEscape}});
    EXPECT_EQ(Run(&file), 0u);
    // Six Downs from row 2 reach row 8, the seventh option, whose bit is 0x40. Its partner on that
    // row is thirteen options further on, with bit 0x80000, and together they make 0x80040.
    EXPECT_EQ(VekGetDebugPrintMask(), 0x80040u);
    ASSERT_EQ(snapshots_.size(), 2u);
    const TUM_SCREEN& s = snapshots_[0];
    EXPECT_NE(RowWith(s, "[Debug Print Options]"), -1);
    EXPECT_EQ(Text(s, 2, 4, 22), "( ) Application Prints");
    EXPECT_EQ(Text(s, 14, 4, 19), "( ) Link Reset Flow");
    EXPECT_EQ(Text(s, 2, 44, 17), "( ) Get Link Flow");
    EXPECT_EQ(Text(s, 8, 44, 21), "( ) Flash Access Flow");
    EXPECT_EQ(Text(s, 14, 44, 21), "( ) Reserved For User");
    EXPECT_EQ(Text(s, 19, 4, 66), "[ESC]   - Exit with current options. (Mode: Output to Debugger)   ");
    EXPECT_EQ(Text(s, 20, 4, 51), "[ENTER] - Toggle debug print option On/Off (On = *)");
    EXPECT_EQ(Text(s, 21, 4, 35), "[F6]    - Toggle all options On/Off");
    EXPECT_EQ(Text(s, 22, 4, 35), "[F7]    - Send debug output to file");
    EXPECT_EQ(Text(snapshots_[1], 8, 4, 5), "(*) S");
    EXPECT_EQ(Text(snapshots_[1], 8, 44, 5), "(*) F");
    EXPECT_EQ(file, 0);
}

// A table without rows gives the keys no row to link to: it is refused
// before a screen is built.
TEST_F(DebugOptionsTest, ATableWithoutRowsIsRefused) {
    Script({{kUp, kEnter, kEscape}});
    VEK_STATUS status = 99;
    // 7 is neither of the values the screen reports, so any write to the byte by the refused call
    // would show.
    uint8_t file = 7;
    Capture([&] { status = _TumDebugPrintOptionsScreen(nullptr, &file, Global_TumSetMasks, 0); });
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(file, 7);
    EXPECT_EQ(VekGetDebugPrintMask(), 0u);
}

TEST_F(DebugOptionsTest, F6TurnsAllOnThenOffAndTheLastRowTogglesItsBitOnly) {
    uint8_t file = 0;
    Script({F(6), kSnapshot, F(6), kSnapshot, kEscape});
    EXPECT_EQ(Run(&file), 0u);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_EQ(Text(snapshots_[0], 14, 44, 3), "(*)");
    EXPECT_EQ(Text(snapshots_[1], 14, 44, 3), "( )");
    EXPECT_EQ(VekGetDebugPrintMask(), 0u);

    // Up from the first control reaches [F7], Up again [F6], Up the bottom of the left column;
    // "Reserved For User" is reached from the right column's top by Down.
    VekSetDebugPrintMask(0x40);
    // Right goes to the top of the right column on row 2, and twelve Downs end on row 14, its last
    // option.
    Script({{kRight}, std::vector<Key>(12, kDown), {kEnter, kEscape}});
    EXPECT_EQ(Run(&file), 0u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0x80000040u);
    // The mask is still 0x80000040 here, so only some options are on. The toggle clears everything
    // in that case; it turns all on when starting from an empty mask.
    Script({kUp, kUp, kEnter, kEscape});
    EXPECT_EQ(Run(&file), 0u);
    EXPECT_EQ(VekGetDebugPrintMask(), 0u) << "Enter on [F6] with bits set turns all off";
}

TEST_F(DebugOptionsTest, F7OpensTheLogAndTheFileByteReportsIt) {
    uint8_t file = 0;
    Script({F(7), kSnapshot, kEscape});
    EXPECT_EQ(Run(&file), 0u);
    EXPECT_EQ(file, 1);
    EXPECT_TRUE(VekIsDebugLogFileOpen());
    ASSERT_EQ(snapshots_.size(), 1u);
    const std::string file_mode = "[ESC]   - Exit with current options. (Mode: Output to File debuglog.log)";
    EXPECT_EQ(Text(snapshots_[0], 19, 4, static_cast<uint32_t>(file_mode.size())), file_mode);
    // The [F7] line names the output that the next press would choose, so it moves on to syslog
    // once the file is in use.
    EXPECT_EQ(Text(snapshots_[0], 22, 12, 29), "- Send debug output to syslog");
    // The log stays open after the screen returns and closing it falls to the caller. The second
    // half also needs it closed to start afresh with another name.
    VekCloseDebugLogFile();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // file begins with this line.
    EXPECT_EQ(machine_->vfs.ReadFile("/root/debuglog.log").rfind("-------------Opening debuglog file-------------\n", 0),
              0u);

    // Asked for a file at entry: F7 goes on to syslog, then the debugger.
    Script({F(7), kSnapshot, F(7), kSnapshot, kEscape});
    file = 1;
    EXPECT_EQ(Run(&file, "mine.log"), 0u);
    EXPECT_EQ(file, 0);
    EXPECT_FALSE(VekIsDebugLogFileOpen());
    // The first of the three snapshots is left from the run above, so this run's are at indexes 1
    // and 2.
    ASSERT_EQ(snapshots_.size(), 3u);
    EXPECT_NE(Line(snapshots_[1], 19).find("(Mode: Output to Syslog)"), std::string::npos);
    EXPECT_NE(Line(snapshots_[2], 19).find("(Mode: Output to Debugger)"), std::string::npos);
    // F7 never selects the file in this run, so the opening line in mine.log comes from the
    // request made by the file byte at entry.
    EXPECT_NE(machine_->vfs.ReadFile("/root/mine.log").find("Opening debuglog file"), std::string::npos);
}

TEST_F(DebugOptionsTest, OutputsThePlatformLacksAreExplained) {
    struct Case {
        uint32_t capabilities;
        uint8_t file_in;
        const char* message;
        uint8_t file_out;
    };
    const Case cases[] = {
        {0x08, 0, "Only output to file is supported", 1},
        {0x02, 0, "Only output to debug console is supported", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Global_VekDebugPrintCapabilities = c.capabilities;
        snapshots_.clear();
        uint8_t file = c.file_in;
        Script({F(7), kSnapshot, kEnter, kSnapshot, kEscape});
        EXPECT_EQ(Run(&file), 0u);
        ASSERT_EQ(snapshots_.size(), 2u);
        EXPECT_NE(RowWith(snapshots_[0], c.message), -1);
        // With file output alone the [F7] line is gone from the screen after the message; with the
        // debug console alone it stays on row 22.
        EXPECT_EQ(RowWith(snapshots_[1], "[F7]"), c.capabilities == 0x08 ? -1 : 22);
        EXPECT_EQ(file, c.file_out);
        // The file-only case leaves its log open, and the next case must not start with it.
        if (VekIsDebugLogFileOpen()) VekCloseDebugLogFile();
    }
    // Syslog alone: F7 moves to it, and from there has nowhere else to go.
    Global_VekDebugPrintCapabilities = 0x10;
    snapshots_.clear();
    uint8_t file = 0;
    // The debugger is the starting mode even though it is not among the capabilities, so the first
    // F7 has somewhere to go and only the second brings up the message.
    Script({F(7), kSnapshot, F(7), kSnapshot, kEnter, kEscape});
    EXPECT_EQ(Run(&file), 0u);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(Line(snapshots_[0], 19).find("(Mode: Output to Syslog)"), std::string::npos);
    EXPECT_NE(RowWith(snapshots_[1], "Only output to Syslog is supported"), -1);
}

TEST_F(DebugOptionsTest, ALogThatCannotBeOpenedLeavesTheOutputWhereItWas) {
    machine_->vfs.WriteFile("/etc/important", "keep");
    // The log name leads through a link to a file that already exists. The open has to fail
    // without touching the target, which the last check confirms by its unchanged content.
    machine_->vfs.MakeLink("/root/link.log", "/etc/important");
    uint8_t file = 0;
    Script({F(7), kSnapshot, kEnter, kSnapshot, kEscape});
    EXPECT_EQ(Run(&file, "link.log"), 0u);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Could not open the debug log file link.log"), -1);
    // After the message is dismissed the mode line still names the debugger, and the byte stays 0,
    // so the caller is not told of a file that was never opened.
    EXPECT_NE(Line(snapshots_[1], 19).find("(Mode: Output to Debugger)"), std::string::npos);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(machine_->vfs.ReadFile("/etc/important"), "keep");
}

}  // namespace
