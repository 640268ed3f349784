// Selection screens in a real terminal: a paged list, the file-open dialog
// walking a directory, and device selection on an 18-adapter machine in
// graphics and text mode, each driven with send-keys and read back from the
// pane; the results the gallery prints are checked from outside.
#include <fstream>

#include "tmux_session.h"

namespace selection_tmux_cases {

using tmux::Session;

class SelectionInTmux : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmux::TmuxInstalled()) << "tmux is missing: tools/install-deps tmux"; }

    // Fifteen gigabit ports with interface names, a network function no family
    // drives, a display adapter and a bridge: 18 functions, driverless.
    static std::string MachineFile() {
        std::string path = tmux::Cat(testing::TempDir(), "selection-", std::to_string(getpid()), ".machine");
        std::ofstream file(path);
        file << "kw-module absent\n"
             << "pci 0000:00:02.0 id=8086:0166 class=030000\n"
             << "pci 0000:00:19.0 id=8086:1234 class=020000\n"
             << "pci 0000:00:1f.0 id=8086:2922 class=060100\n";
        for (int i = 1; i <= 15; i++) {
            char line[200];
            snprintf(line, sizeof(line),
                     "pci 0000:%02x:00.0 id=8086:10d3 class=020000 bar0=mem:0x%08x:128K model=gigabit "
                     "driver=pelkdrv if=eth%d\n",
                     i, 0xf0000000u + 0x100000u * static_cast<unsigned>(i), i - 1);
            file << line;
        }
        return path;
    }

    // Waits until the focus bar (the select colours' grey background) lies
    // on the first line that shows the text: keys sent before the screen read
    // the last one could arrive in one read, and the console decodes one key a read.
    static bool FocusOn(Session& session, const std::string& text) {
        return session.WaitFor(
            [&] {
                std::vector<std::string> lines = session.Lines();
                for (size_t row = 0; row < lines.size(); row++) {
                    size_t column = lines[row].find(text);
                    if (column != std::string::npos) return session.Cells()[row][column].Background == 7;
                }
                return false;
            },
            5000);
    }

    static void ExpectResult(Session& session, const std::string& result) {
        ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
        // A long result wraps in the pane.
        std::string joined;
        for (char c : session.Capture()) {
            if (c != '\n') joined += c;
        }
        EXPECT_NE(joined.find(result), std::string::npos) << session.Capture();
    }
};

TEST_F(SelectionInTmux, APagedListScrollsAndAnswersAHotKey) {
    Session session(25, "xterm", "--scenario list-paged");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("A: Item 0")) << session.Capture();
    std::string pane = session.Capture();
    EXPECT_NE(pane.find("---"), std::string::npos);
    EXPECT_EQ(pane.find("E: Item 4"), std::string::npos) << "one page of four";
    for (const char* item : {"B: Item 1", "C: Item 2", "D: Item 3", "E: Item 4"}) {
        session.Send("Down");
        ASSERT_TRUE(FocusOn(session, item)) << item << "\n" << session.Capture();
    }
    EXPECT_TRUE(session.WaitFor([&] { return session.Capture().find("A: Item 0") == std::string::npos; }));
    EXPECT_NE(session.Capture().find("/\\"), std::string::npos) << session.Capture();
    EXPECT_NE(session.Capture().find("Description of item 4"), std::string::npos);
    session.Send("h");
    ExpectResult(session, "list-paged: choice 7");
}

TEST_F(SelectionInTmux, TheFileDialogWalksIntoADirectoryAndComesBack) {
    Session session(25, "xterm", "--scenario file-dialog");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("capture00.hex")) << session.Capture();
    EXPECT_NE(session.Capture().find("[F8] Manual Entry  /srv/gallery/"), std::string::npos) << session.Capture();
    session.Send("Down");
    ASSERT_TRUE(FocusOn(session, "images")) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("nvm-b.bin")) << session.Capture();
    EXPECT_NE(session.Capture().find("/srv/gallery/images/"), std::string::npos);
    session.Send("Down");
    ASSERT_TRUE(FocusOn(session, "nvm-a.bin")) << session.Capture();
    session.Send("Down");
    ASSERT_TRUE(FocusOn(session, "nvm-b.bin")) << session.Capture();
    session.Send("Enter");
    ExpectResult(session,
                 "file-dialog: path \"/srv/gallery/images/nvm-b.bin\", working directory \"/srv/gallery/\"");
}

// Names of characters of several bytes are cut by the columns they take:
// 60 euro signs (180 bytes) show whole; 85 wide characters (255 bytes) fill
// the list to its frame, cut there with the marker after 38 of them; chosen,
// the name comes back whole.
TEST_F(SelectionInTmux, TheFileDialogCutsWideNamesAtTheFrame) {
    Session session(25, "xterm", "--scenario file-dialog");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("capture00.hex")) << session.Capture();
    session.Send("Down");
    ASSERT_TRUE(FocusOn(session, "images")) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("nvm-b.bin")) << session.Capture();
    std::string euros, wide, shown_wide;
    for (int i = 0; i < 60; i++) euros += "\xE2\x82\xAC";
    for (int i = 0; i < 85; i++) wide += "\xE6\x97\xA5";
    for (int i = 0; i < 38; i++) shown_wide += "\xE6\x97\xA5";
    const std::string pane = session.Capture();
    EXPECT_NE(pane.find(tmux::Cat(" x", euros, ".txt", std::string(13, ' '), "x\n")), std::string::npos) << pane;
    EXPECT_NE(pane.find(tmux::Cat(" x", shown_wide, ">x\n")), std::string::npos) << pane;
    for (const char* name : {"nvm-a.bin", "nvm-b.bin"}) {
        session.Send("Down");
        ASSERT_TRUE(FocusOn(session, name)) << session.Capture();
    }
    // Found by their first characters: a pane line is read as 80 bytes.
    session.Send("Down");
    ASSERT_TRUE(FocusOn(session, euros.substr(0, 9))) << session.Capture();
    session.Send("Down");
    ASSERT_TRUE(FocusOn(session, wide.substr(0, 9))) << session.Capture();
    session.Send("Enter");
    ExpectResult(session, tmux::Cat("file-dialog: path \"/srv/gallery/images/", wide, "\""));
}

TEST_F(SelectionInTmux, EighteenDevicesPageAndNShowsInterfaceNames) {
    std::string machine = MachineFile();
    Session session(25, "xterm", "--scenario select-device", machine);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[Select a Device (18 found)]")) << session.Capture();
    std::vector<std::string> lines = session.Lines();
    EXPECT_EQ(lines[4].substr(2, 54), " 01) Unsupported Display Adapter                      ");
    EXPECT_EQ(lines[4].substr(56, 21), " 8086-0166    0:02.0 ");
    EXPECT_EQ(session.Capture().find(" 18) "), std::string::npos) << "page of 17";
    // The bar drawn: the list reads keys now (one sent earlier may be lost on a busy machine).
    ASSERT_TRUE(FocusOn(session, " 01) ")) << session.Capture();
    session.Send("n");
    ASSERT_TRUE(session.WaitForText("Showing friendly interface name as description.")) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.Capture().find("Showing friendly") == std::string::npos; }));
    session.Send("Escape");
    ASSERT_TRUE(session.WaitForText(" 04) eth0 ")) << session.Capture();
    session.Send("x");
    ExpectResult(session, "select-device: status 0x486C2000");
    unlink(machine.c_str());
}

// The built-in machine's Q411 (line 8) blinks all its LEDs at once; the
// gallery reports what reached the model's LED control register.
TEST_F(SelectionInTmux, BlinkReachesTheAdaptersLedRegister) {
    Session session(25, "xterm", "--scenario select-device");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText(" 08) ")) << session.Capture();
    // One key at a time: the bar must have moved before the next is sent.
    for (int line = 2; line <= 8; line++) {
        session.Send("Down");
        ASSERT_TRUE(FocusOn(session, tmux::Cat(" 0", std::to_string(line), ") "))) << line;
    }
    session.Send("b");
    session.Send("x");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    std::string pane = session.Capture();
    size_t at = pane.find("LED control writes ");
    ASSERT_NE(at, std::string::npos) << pane;
    EXPECT_GT(atoi(pane.c_str() + at + 19), 3) << pane;
}

// The 10-gigabit Q502 (line 14) blinks through its own LED register. The
// blink runs on the machine's virtual time, so its pop-up may stand for only
// a moment and is not waited for: the loop reads and drops keys until it
// ends, so "Up" is sent until the screen moves the bar, and then the exit key
// reaches the screen.
TEST_F(SelectionInTmux, BlinkReachesATenGigabitAdaptersLedRegister) {
    Session session(25, "xterm", "--scenario select-device");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText(" 14) ")) << session.Capture();
    for (int line = 2; line <= 14; line++) {
        session.Send("Down");
        ASSERT_TRUE(FocusOn(session, tmux::Cat(line < 10 ? " 0" : " ", std::to_string(line), ") "))) << line;
    }
    session.Send("b");
    auto bar_left_line_14 = [&] {
        std::vector<std::string> lines = session.Lines();
        for (size_t row = 0; row < lines.size(); row++) {
            size_t column = lines[row].find(" 14) ");
            if (column != std::string::npos) return session.Cells()[row][column].Background != 7;
        }
        return false;
    };
    // Opening the 10-gigabit adapter for the blink is slow under the 32-bit
    // emulator on a busy machine: give it three minutes, sending "Up" again
    // every half second (one that lands after the blink moves the bar on,
    // which leaves line 14 as well).
    bool blink_over = false;
    for (int attempt = 0; attempt < 360 && !blink_over; ++attempt) {
        session.Send("Up");
        blink_over = session.WaitFor(bar_left_line_14, 500);
    }
    ASSERT_TRUE(blink_over) << session.Capture();
    session.Send("x");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]", 20000)) << session.Capture();
    std::string pane = session.Capture();
    size_t at = pane.find("LED control writes ");
    ASSERT_NE(at, std::string::npos) << pane;
    EXPECT_GT(atoi(pane.c_str() + at + 19), 3) << pane;
}

TEST_F(SelectionInTmux, TheTextPromptAsksAgainAndTakesANumber) {
    std::string machine = MachineFile();
    Session session(25, "xterm", "--scenario select-device-text", machine);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Enter Device Number or 'exit' to quit (Driverless Mode):")) << session.Capture();
    // One key at a time, each echoed before the next, as a person types.
    auto type = [&](const std::string& text) {
        std::string typed;
        for (char c : text) {
            typed += c;
            session.Send(std::string(1, c));
            ASSERT_TRUE(session.WaitForText(tmux::Cat("(Driverless Mode): ", typed))) << session.Capture();
        }
        session.Send("Enter");
    };
    type("Exit");
    ASSERT_TRUE(session.WaitFor([&] {
        std::string pane = session.Capture();
        return pane.find("(Driverless Mode):") != pane.rfind("(Driverless Mode):");
    })) << "asked again\n" << session.Capture();
    type("5");
    ExpectResult(session, "select-device-text: status 0x00000000, location 02:00.0, LED control writes 0");
    unlink(machine.c_str());
}

}  // namespace
