// The screen gallery tried as a person would, in a real terminal: started
// detached in tmux at 80x25 and 80x50 under two TERM values, driven with
// send-keys, read back with capture-pane, and the terminal found in cooked
// mode again after the gallery exits.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tmux_session.h"

namespace gallery_tmux_cases {

using tmux::Cell;
using tmux::FrameText;
using tmux::Session;

std::string Colors(const Cell& cell) {
    return tmux::Cat(std::to_string(cell.Foreground), "/", std::to_string(cell.Background));
}

// After the gallery the pane's terminal reads lines again, with echo.
void ExpectCookedAfterExit(Session& session, const std::string& result) {
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("eol2")) << "stty -a printed nothing";
    std::string pane = session.Capture();
    EXPECT_NE(pane.find(result), std::string::npos) << pane;
    std::set<std::string> settings;
    std::istringstream words(pane);
    for (std::string word; words >> word;) settings.insert(word);
    for (const char* setting : {"icanon", "echo", "icrnl", "opost", "isig", "iexten"}) {
        EXPECT_EQ(settings.count(setting), 1u) << setting << " in\n" << pane;
    }
}

class GalleryInTmux : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmux::TmuxInstalled()) << "tmux is missing: tools/install-deps tmux"; }
};

TEST_F(GalleryInTmux, AnOkBoxAppearsAtItsCellsAndTheResponseIsPrinted) {
    for (const std::string term : {"xterm", "ansi"}) {
        SCOPED_TRACE(tmux::Cat("TERM=", term));
        Session session(25, term, "--scenario box-ok");
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.WaitForText("Hello")) << session.Capture();
        std::vector<std::string> lines = session.Lines();
        EXPECT_EQ(lines[8].substr(32, 15), FrameText(term, tmux::TopLine(13)));
        EXPECT_EQ(lines[9].substr(32, 15), FrameText(term, tmux::Cat("\xBA", std::string(13, ' '), "\xBA")));
        EXPECT_EQ(lines[10].substr(32, 15), FrameText(term, "\xBA Hello       \xBA"));
        EXPECT_EQ(lines[12].substr(32, 15), FrameText(term, "\xBA     OK      \xBA"));
        EXPECT_EQ(lines[14].substr(32, 15), FrameText(term, tmux::BottomLine(13)));
        EXPECT_EQ(lines[6].substr(32, 15), "ack when the bo") << "the application's screen around the box";
        auto cells = session.Cells();
        EXPECT_EQ(Colors(cells[8][32]), "15/1") << "frame white on blue";
        EXPECT_EQ(cells[8][32].LineDrawing, term != "ansi");
        EXPECT_EQ(Colors(cells[10][34]), "15/1");
        EXPECT_EQ(Colors(cells[12][34]), "0/7") << "the focus bar on OK";
        session.Send("Enter");
        ExpectCookedAfterExit(session, "box-ok: response 0 (OK)");
    }
}

TEST_F(GalleryInTmux, TabMovesTheFocusBarAcrossThreeButtons) {
    Session session(25, "ansi", "--scenario box-yes-no-cancel");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("YES")) << session.Capture();
    // Content 30 columns: X = 22, buttons at X + 2, X + 12, X + 22 on row Top + L + 3 = 12.
    std::vector<std::string> lines = session.Lines();
    EXPECT_EQ(lines[12].substr(24, 30), "    YES       NO      CANCEL  ");
    auto focused = [&](int column) {
        return session.WaitFor([&] { return Colors(session.Cells()[12][column]) == "0/7"; }, 30000);
    };
    EXPECT_TRUE(focused(24));
    session.Send("Tab");
    EXPECT_TRUE(focused(34)) << "Tab moves the bar to NO";
    EXPECT_EQ(Colors(session.Cells()[12][24]), "15/1");
    session.Send("Right");
    EXPECT_TRUE(focused(44));
    session.Send("Left");
    EXPECT_TRUE(focused(34));
    session.Send("Enter");
    ExpectCookedAfterExit(session, "box-yes-no-cancel: response 8 (NO)");
}

// Fifty rows: the menu, the line editor's exit codes for every ending key,
// an input box typed into with Delete and Backspace, and Escape to quit.
TEST_F(GalleryInTmux, FiftyRowMenuReadsEveryKindOfKey) {
    Session session(50, "xterm", "--rows 50");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Screen gallery (50 rows)")) << session.Capture();
    std::vector<std::string> lines = session.Lines();
    ASSERT_EQ(lines[12].substr(0, 12), "  read-line ");
    // Down to the read-line screen, one key at a time as a person presses them.
    for (int row = 4; row <= 12; row++) {
        session.Send("Down");
        ASSERT_TRUE(session.WaitFor([&] { return Colors(session.Cells()[row][2]) == "0/7"; }, 30000)) << row;
    }
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("TumReadLine, input kind 5"));
    session.Send("a");
    session.Send("b");
    struct Ending {
        const char* key;
        int exit;
    };
    const Ending endings[] = {
        {"F1", 7},     {"F5", 11},   {"F10", 16},  {"Home", 17}, {"End", 18}, {"NPage", 19}, {"PPage", 20},
        {"DC", 21},    {"IC", 22},   {"Up", 3},    {"Down", 4},  {"Right", 5}, {"Left", 6},   {"Tab", 1},
    };
    for (const Ending& ending : endings) {
        session.Send(ending.key);
        std::string wanted = tmux::Cat("exit ", std::to_string(ending.exit), ", text \"ab\"");
        EXPECT_TRUE(session.WaitFor([&] { return session.Lines()[48].find(wanted) != std::string::npos; }, 30000))
            << ending.key << ": " << session.Lines()[48];
    }
    session.Send("BSpace");
    session.Send("Enter");
    EXPECT_TRUE(session.WaitFor([&] { return session.Lines()[48].find("exit 0, text \"a\"") != std::string::npos; }));
    session.Send("Escape");
    ASSERT_TRUE(session.WaitForText("read-line: exits 7 11 16 17 18 19 20 21 22 3 4 5 6 1 0 2, text \"a\""))
        << session.Capture();
    session.Send("Escape");
    ExpectCookedAfterExit(session, "gallery: read-line: exits");
}


// Twenty-five rows: the menu's names are whole, in columns of 26, on two
// pages that Page Down and Page Up turn; a screen of the second page opens
// from it, and the menu comes back on that page.
TEST_F(GalleryInTmux, TwentyFiveRowMenuShowsEveryNameWholeOnPages) {
    Session session(25, "xterm", "");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Screen gallery (25 rows), page 1 of 2")) << session.Capture();
    std::vector<std::string> lines = session.Lines();
    EXPECT_EQ(lines[3], tmux::Cat("  print", std::string(21, ' '), "control-spinner", std::string(11, ' '), "menu-bar",
                                  std::string(18, ' ')));
    EXPECT_EQ(lines[10].substr(54, 24), "select-virtual-function ");
    EXPECT_EQ(lines[12].substr(28, 23), "box-abort-retry-cancel ");
    session.Send("NPage");
    ASSERT_TRUE(session.WaitForText("page 2 of 2")) << session.Capture();
    lines = session.Lines();
    EXPECT_EQ(lines[3].substr(0, 32), tmux::Cat("  config-pci-express", std::string(8, ' '), "keys"));
    EXPECT_EQ(lines[12].substr(0, 26), "  registers-phy-external  ");
    EXPECT_TRUE(session.WaitFor([&] { return Colors(session.Cells()[3][2]) == "0/7"; }, 30000))
        << "the focus on the page's first name";
    session.Send("Right");
    EXPECT_TRUE(session.WaitFor([&] { return Colors(session.Cells()[3][28]) == "0/7"; }, 30000));
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Keys as they are read")) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("keys: ")) << session.Capture();
    EXPECT_NE(session.Capture().find("page 2 of 2"), std::string::npos) << "back on the page it came from";
    session.Send("PPage");
    ASSERT_TRUE(session.WaitForText("page 1 of 2")) << session.Capture();
    session.Send("Escape");
    ExpectCookedAfterExit(session, "gallery: keys: ");
}


// Typed in a UTF-8 terminal, a character of several bytes shows as itself
// while it is typed (not as '?' for each byte), and Backspace takes it whole.
TEST_F(GalleryInTmux, TypedUtf8ShowsAsItselfWhileTyping) {
    Session session(25, "xterm", "--scenario read-line");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("TumReadLine, input kind 5")) << session.Capture();
    const std::string typed = "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x82\xAC";  // two wide characters and a euro sign
    session.Send(tmux::Quote(typed));
    ASSERT_TRUE(session.WaitForText("  " + typed)) << session.Capture();
    EXPECT_EQ(session.Capture().find("???"), std::string::npos) << session.Capture();
    session.Send("BSpace");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("exit 0, text \"\xE6\x97\xA5\xE6\x9C\xAC\"")) << session.Capture();
    session.Send("Escape");
    ExpectCookedAfterExit(session, "read-line: exits 0 2, text \"\xE6\x97\xA5\xE6\x9C\xAC\"");
}


// A euro sign, a wide character and e acute typed in a UTF-8 terminal: on a
// UTF-8 locale each is kept whole; with no locale (ASCII) each of their
// bytes is a key that shows nothing and is refused, so only the letters
// around them are kept.
TEST_F(GalleryInTmux, TypedCharactersAreKeptWholeOrNotAtAll) {
    const std::string characters = "\xE2\x82\xAC\xE6\x97\xA5\xC3\xA9";
    struct Case {
        const char* environment;
        std::string kept;
    };
    const Case cases[] = {
        {"LC_ALL=C.UTF-8", tmux::Cat("a", characters, "b")},
        {"-u LC_ALL -u LC_CTYPE -u LANG", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        Session session(25, "xterm", "--scenario read-line", "default", false, "", c.environment);
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.WaitForText("TumReadLine, input kind 5")) << session.Capture();
        session.Send(tmux::Quote(tmux::Cat("a", characters, "b")));
        // Shown as kept: the field shows nothing in their place.
        ASSERT_TRUE(session.WaitFor([&] { return session.Lines()[4].rfind(tmux::Cat("  ", c.kept, " "), 0) == 0; },
                                    30000))
            << session.Capture();
        session.Send("Enter");
        ASSERT_TRUE(session.WaitForText(tmux::Cat("exit 0, text \"", c.kept, "\""))) << session.Capture();
        session.Send("Escape");
        ExpectCookedAfterExit(session, tmux::Cat("read-line: exits 0 2, text \"", c.kept, "\""));
    }
}

// Types text one key at a time, each shown in the pane before the next.
void TypeSeen(Session& session, const std::string& text, const std::string& shown_before) {
    std::string typed;
    for (char c : text) {
        typed += c;
        session.Send(std::string(1, c));
        ASSERT_TRUE(session.WaitForText(shown_before + typed)) << session.Capture();
    }
}

// Saves the buffer screen's cells to `name` with F7 and waits for the file
// dialog to close.
void SaveBufferAs(Session& session, const std::string& name) {
    session.Send("F7");
    ASSERT_TRUE(session.WaitForText("Enter Legal File Name for this OS")) << session.Capture();
    TypeSeen(session, name, " ");
    session.Send("Enter");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.Capture().find("Enter Legal File Name") == std::string::npos; },
                                30000));
}

// A cell edited in the pop-up, saved to a file (read back from the host) and committed.
TEST_F(GalleryInTmux, ABufferCellIsEditedSavedToAFileAndCommitted) {
    std::string directory = testing::TempDir() + "buffer-export-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + directory).c_str()), 0);
    Session session(25, "xterm", "--scenario buffer-32 --export " + directory);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[ Memory Buffer ]")) << session.Capture();
    EXPECT_EQ(session.Lines()[2].substr(1, 28), "0x00000000 00000000 01010102");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Hex: 00000000")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("[ENTER] on hex=save  [ESC]=quit no save"));
    TypeSeen(session, "cafef00d", "Hex: ");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.Lines()[2].substr(1, 28) == "0x00000000 CAFEF00D 01010102"; },
                                30000))
        << session.Capture();
    SaveBufferAs(session, "cells.txt");
    session.Send("F6");
    ExpectCookedAfterExit(session, "buffer-32: status 0x00000000, committed 1, first cells CAFEF00D 01010102");
    std::ifstream saved(directory + "/cells.txt");
    std::string first, second;
    std::getline(saved, first);
    std::getline(saved, second);
    EXPECT_EQ(first, "CAFEF00D 01010102 02020204 03030306");
    EXPECT_EQ(second, "04040408 0505050A 0606060C 0707070E");
    std::string rest((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 14) << "16 rows of 4";
    EXPECT_EQ(system(("rm -rf " + directory).c_str()), 0);
}

// A saved file the export directory cannot take (a folder of its name is
// there) is named with its cause after the screen's result, and the
// gallery exits 1.
TEST_F(GalleryInTmux, ASavedFileThatCannotBeExportedIsNamedAndFailsTheRun) {
    const std::string directory = testing::TempDir() + "buffer-blocked-" + std::to_string(getpid());
    std::filesystem::create_directories(directory + "/cells.txt");
    Session session(25, "xterm", "--scenario buffer-32 --export " + directory);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[ Memory Buffer ]")) << session.Capture();
    SaveBufferAs(session, "cells.txt");
    session.Send("Escape");
    ASSERT_TRUE(session.WaitForText("[gallery exit 1]")) << session.Capture();
    EXPECT_TRUE(session.WaitForJoinedText(": the saved file cells.txt could not be written to " + directory +
                                          "/cells.txt (Is a directory)"))
        << session.JoinedCapture();
    EXPECT_TRUE(session.WaitForText("buffer-32: status ")) << session.Capture();
    std::filesystem::remove_all(directory);
}

// The PCI header of the built-in machine's 05:00.0: one dword changed, committed, written.
TEST_F(GalleryInTmux, TheConfigurationScreenWritesTheChangedDword) {
    Session session(25, "ansi", "--scenario config-pci");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[ PCI Raw Register Display ]")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("0x00000000 10A78086")) << session.Capture();
    auto focused = [&](int row, int column) {
        return session.WaitFor([&] { return Colors(session.Cells()[row][column]) == "0/7"; }, 30000);
    };
    std::vector<std::string> lines = session.Lines();
    int first_row = -1;
    for (size_t row = 0; row < lines.size(); row++) {
        if (lines[row].find("0x00000000 10A78086") != std::string::npos) first_row = static_cast<int>(row);
    }
    ASSERT_NE(first_row, -1);
    int first_column = static_cast<int>(lines[first_row].find("10A78086"));
    ASSERT_TRUE(focused(first_row, first_column));
    for (int step = 1; step <= 3; step++) {
        session.Send("Down");
        ASSERT_TRUE(focused(first_row + step, first_column)) << step;
    }
    for (int step = 1; step <= 3; step++) {
        session.Send("Right");
        ASSERT_TRUE(focused(first_row + 3, first_column + 9 * step)) << step;
    }
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Hex: ")) << session.Capture();
    TypeSeen(session, "000001AA", "Hex: ");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("0x00000030 00000000 00000040 00000000 000001AA")) << session.Capture();
    session.Send("F6");
    ExpectCookedAfterExit(session, "config-pci: configuration writes 03C=000001AA");
}

// A MAC register edited in its list on the built-in machine's 05:00.0, then the list dumped to a file.
TEST_F(GalleryInTmux, AMacRegisterListEditsAValueAndDumpsTheList) {
    std::string directory = testing::TempDir() + "registers-export-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + directory).c_str()), 0);
    Session session(25, "xterm", "--scenario registers-mac-edit --export " + directory);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[ MAC registers, editable ]")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("[F3] Dump to File  [F5] Refresh Screen  [ESC] Exit")) << session.Capture();
    // Each key only once the focus shows where the last one left it: keys sent
    // while the list is still being set up may be lost on a busy machine.
    const int first_row = 2;
    const int value_column = static_cast<int>(session.Lines()[first_row].find("0x00000")) + 9;
    auto focused = [&](int row) {
        return session.WaitFor([&] { return Colors(session.Cells()[row][value_column]) == "0/7"; }, 30000);
    };
    ASSERT_TRUE(focused(first_row)) << session.Capture();
    for (int step = 1; step <= 5; step++) {
        session.Send("Down");
        ASSERT_TRUE(focused(first_row + step)) << step << "\n" << session.Capture();
    }
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Hex: ")) << session.Capture();
    TypeSeen(session, "cafef00d", "Hex: ");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("RAL0      0x05400  CAFEF00D")) << session.Capture();
    session.Send("F3");
    ASSERT_TRUE(session.WaitForText("Please enter filename to dump contents:")) << session.Capture();
    TypeSeen(session, "mac.txt", " ");
    session.Send("Enter");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.Capture().find("Please enter filename") == std::string::npos; },
                                30000));
    session.Send("Escape");
    ExpectCookedAfterExit(session, "registers-mac-edit: status 0x00000000");
    std::ifstream saved(directory + "/mac.txt");
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("MAC Registers\nOffset   Value     Description\n0x00000  ", 0), 0u) << text;
    EXPECT_NE(text.find("\n0x05400  CAFEF00D  RAL0\n"), std::string::npos) << text;
    EXPECT_EQ(system(("rm -rf " + directory).c_str()), 0);
}

// Outside text reaches the terminal only as text: a file named with a
// window-title sequence and a colour sequence shows '?' for each control
// byte and sets neither; a name longer than the list is cut at its frame; a
// UTF-8 name shows as itself.
TEST_F(GalleryInTmux, AFileNameCannotSteerTheTerminalAndALongOneStaysInItsFrame) {
    Session session(25, "xterm", "--scenario file-dialog");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("capture12.hex")) << session.Capture();
    std::vector<std::string> lines = session.Lines();
    EXPECT_EQ(lines[4].substr(1, 24), "x?]2;owned??[31mred.txt ") << lines[4];
    EXPECT_EQ(session.PaneTitle().find("owned"), std::string::npos) << session.PaneTitle();
    auto cells = session.Cells();
    EXPECT_EQ(cells[4][20].Foreground, cells[5][20].Foreground) << "no colour set by the name";

    session.Send("PageDown");
    session.Send("PageDown");
    ASSERT_TRUE(session.WaitForText("capture19.hex")) << session.Capture();
    lines = session.Lines();
    auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("nnnn") != std::string::npos; });
    ASSERT_NE(row, lines.end()) << session.Capture();
    EXPECT_EQ(row->substr(76, 4), "nn>x") << "cut with a marker before the right frame";
    // A UTF-8 name shows as itself, its wide characters two columns each: the
    // frame stays in column 79 (the pane's line holds 7 bytes more than columns).
    const std::string name = "zz-\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E-\xE2\x82\xAC\xC3\xB3.txt";
    const std::string pane = session.Capture();
    const size_t at = pane.find(name);
    ASSERT_NE(at, std::string::npos) << pane;
    const size_t line_start = pane.rfind('\n', at) + 1;
    const std::string line = pane.substr(line_start, pane.find('\n', at) - line_start);
    EXPECT_EQ(line, tmux::Cat(" x", name, std::string(61, ' '), "x"));
    session.Send("Escape");
    ExpectCookedAfterExit(session, "file-dialog: path \"(none)\"");
}

// The built-in machine's gigabit port has no analog registers: a value
// typed into the analog window is refused, named in a box, and the field
// then shows what the register holds, question marks for one that cannot
// be read, not the refused AB.
TEST_F(GalleryInTmux, TheAnalogWindowShowsTheRegisterAfterARefusedWrite) {
    Session session(25, "xterm", "--scenario window-analog");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Register Value 00")) << session.Capture();
    auto focused_row = [&](int row) {
        return session.WaitFor([&] { return Colors(session.Cells()[row][18]) == "0/7"; }, 30000);
    };
    ASSERT_TRUE(focused_row(2)) << session.Capture();
    session.Send("Down");
    ASSERT_TRUE(focused_row(4)) << session.Capture();
    session.Send("Down");
    ASSERT_TRUE(focused_row(6)) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Hex: ")) << session.Capture();
    TypeSeen(session, "AB", "Hex: ");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Writing analog register 0x0 failed: status 0xC86A0003")) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.Capture().find("failed: status") == std::string::npos; }, 30000))
        << session.Capture();
    EXPECT_TRUE(session.WaitForText("Register Value ??")) << session.Capture();
    session.Send("Escape");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
}

// Escape in "Set PHY Address" changes nothing: the question offers the
// address in use, and cancelled, the list still reads that PHY.
TEST_F(GalleryInTmux, EscapeInSetPhyAddressKeepsTheAddress) {
    Session session(25, "xterm", "--scenario registers-phy");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("PHY Address:  0x00000001")) << session.Capture();
    ASSERT_TRUE(session.WaitForText("0x0000 1140")) << session.Capture();
    const std::vector<std::string> shown = session.Lines();
    session.Send("F8");
    ASSERT_TRUE(session.WaitForText("Enter PHY Address in Hexadecimal")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("x  1 ")) << "the address in use is offered\n" << session.Capture();
    session.Send("Escape");
    EXPECT_TRUE(session.WaitFor([&] { return session.Lines() == shown; }, 30000)) << session.Capture();
    session.Send("Escape");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
}

// A state folder that cannot be used is named before the first screen with
// its true cause, which waits until the notice is read; the screens then run
// and nothing is said over them. HOME naming a file, and a HOME the user may
// not write (the gallery run as a user other than root, who passes over
// permission bits), where the folder that cannot be made is never there to
// be looked at.
TEST_F(GalleryInTmux, AnUnusableStateFolderIsNamedBeforeTheFirstScreen) {
    constexpr const char* kNobody = "65534";
    const std::string file = tmux::Cat(testing::TempDir(), "ostrel-home-is-a-file-", std::to_string(getpid()));
    const std::string closed = tmux::Cat(testing::TempDir(), "ostrel-home-closed-", std::to_string(getpid()));
    // Removed however the test ends.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> remove_file(
        &file, [](const std::string* path) { unlink(path->c_str()); });
    const std::unique_ptr<const std::string, void (*)(const std::string*)> remove_closed(
        &closed, [](const std::string* path) { rmdir(path->c_str()); });
    std::ofstream(file) << "not a folder\n";
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    struct Case {
        const char* what;
        std::string home;
        std::string environment;  // what `env` runs the gallery under
        const char* cause;
    };
    const Case cases[] = {
        {"HOME names a file", file, "LC_ALL=C.UTF-8", "cannot be used (Not a directory)"},
        {"HOME the user may not write", closed,
         tmux::Cat("LC_ALL=C.UTF-8 setpriv --reuid=", kNobody, " --regid=", kNobody, " --clear-groups env"),
         "cannot be used (Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home == closed) {
            // The other user must reach the gallery where it was built.
            const std::string reach = tmux::Cat("setpriv --reuid=", kNobody, " --regid=", kNobody,
                                                " --clear-groups test -x '", testing_support::GalleryBinary(), "'");
            if (system(reach.c_str()) != 0) GTEST_SKIP() << "another user cannot run " << testing_support::GalleryBinary();
        }
        Session session(25, "xterm", "--scenario box-ok", "default", false, c.home, c.environment);
        ASSERT_TRUE(session.Started());
        // The notice holds the path, which a long temporary folder wraps.
        ASSERT_TRUE(session.WaitForJoinedText(c.cause)) << session.JoinedCapture();
        EXPECT_TRUE(session.WaitForJoinedText("Press Enter to go on")) << session.JoinedCapture();
        session.Send("Enter");
        ASSERT_TRUE(session.WaitForText("Hello")) << session.Capture();
        session.Send("Enter");
        ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
        EXPECT_EQ(session.JoinedCapture().find("cannot save"), std::string::npos) << session.JoinedCapture();
    }
}

// A terminal with fewer rows than the screens need is told so, and nothing is drawn.
TEST_F(GalleryInTmux, ATerminalTooSmallGetsAMessageInsteadOfADrawing) {
    Session session(20, "xterm", "--scenario box-ok");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[gallery exit 1]")) << session.Capture();
    std::string pane = session.Capture();
    EXPECT_NE(pane.find("The terminal is 80x20; the screens need at least 80x25."), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Hello"), std::string::npos) << pane;
}

}  // namespace

namespace gallery_tmux_cases {

// Two galleries on one machine description: the second waits for the first
// (saying so in its own name), and when the first ends first, having made
// the state folder and kept nothing in it, the second makes the folder
// again, so the NVM word it saves is kept.
TEST_F(GalleryInTmux, TwoGalleriesOnOneDescriptionTheSecondKeepsWhatItSaves) {
    const std::string description = tmux::Cat(testing::TempDir(), "two-runs-", std::to_string(getpid()), ".machine");
    const std::string state = description + ".state.gallery";
    std::ofstream(description) << "kw-module absent\n"
                               << "pci 0000:05:00.0 id=8086:10a7 subsystem=8086:a01c class=020000 "
                                  "bar0=mem:0xf1300000:128K caps=0x01,0x05,0x10 express model=gigabit nvm-words=512 "
                                  "mac=001b21a00501 words=0x12:0x4000,0x50:0x0000,0x56:0x0000,0x57:0x0000 checksum\n";
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    {
        Session first(25, "xterm", "--scenario registers-multiple", description);
        ASSERT_TRUE(first.Started());
        ASSERT_TRUE(first.WaitForText("[ Mixed registers ]")) << first.Capture();
        Session second(25, "xterm", "--scenario registers-multiple", description);
        ASSERT_TRUE(second.Started());
        // The line wraps in the pane at a place the folder's length decides.
        const std::string waiting = tmux::Cat("screen-gallery: simulated machine: waiting for another run on ", state);
        ASSERT_TRUE(second.WaitFor([&] {
            std::string joined = second.Capture();
            joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
            return joined.find(waiting) != std::string::npos;
        })) << second.Capture();
        first.Send("Escape");
        ASSERT_TRUE(first.WaitForText("[gallery exit 0]")) << first.Capture();

        ASSERT_TRUE(second.WaitForText("[ Mixed registers ]")) << second.Capture();
        // The list's first value has the focus; Down to the first NVM word's.
        const std::vector<std::string> lines = second.Lines();
        size_t first_row = 0, word_row = 0;
        for (size_t row = 0; row < lines.size(); row++) {
            if (first_row == 0 && lines[row].find("Link up") != std::string::npos) first_row = row;
            if (word_row == 0 && lines[row].find("NVM word") != std::string::npos) word_row = row;
        }
        ASSERT_TRUE(first_row != 0 && word_row > first_row) << second.Capture();
        // A row's value ends it, right-aligned before the frame.
        auto focused = [&](size_t row) {
            const size_t value_column = lines[row].find_last_not_of(' ', 78);
            return second.WaitFor([&] { return Colors(second.Cells()[row][value_column]) == "0/7"; }, 30000);
        };
        ASSERT_TRUE(focused(first_row)) << second.Capture();
        for (size_t row = first_row + 1; row <= word_row; row++) {
            second.Send("Down");
            ASSERT_TRUE(focused(row)) << row << "\n" << second.Capture();
        }
        second.Send("Enter");
        ASSERT_TRUE(second.WaitForText("Hex: ")) << second.Capture();
        TypeSeen(second, "c3d7", "Hex: ");
        second.Send("Enter");
        ASSERT_TRUE(second.WaitForText("C3D7")) << second.Capture();
        ASSERT_TRUE(focused(word_row)) << second.Capture();
        second.Send("Escape");
        ASSERT_TRUE(second.WaitForText("[gallery exit 0]")) << second.Capture();
        const std::string pane = second.Capture();
        EXPECT_EQ(pane.find("cannot"), std::string::npos) << pane;
    }
    // The folder the second run made again holds the saved NVM.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state, ignored)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_GE(files, 1u) << state;
    std::filesystem::remove_all(state, ignored);
    std::filesystem::remove(description, ignored);
}

// A refused argument says which value is wrong and what it may be, then
// the usage, exit 2; an export directory that cannot take files is refused
// before any screen runs.
TEST(GalleryArguments, AWrongValueIsNamedBeforeTheUsage) {
    const std::string base = testing_support::TemporaryDirectory();
    const std::string file = base + "/a-file";
    std::ofstream(file) << "x";
    const std::string usage = "[--rows 25|50] [--scenario NAME] [--list] [--export DIRECTORY]\n";
    const struct {
        std::vector<std::string> arguments;
        std::string line;  // after "PROGRAM: "
        bool usage;
    } cases[] = {
        {{"--rows", "49"}, "--rows 49: the rows are 25 or 50\n", true},
        {{"--rows"}, "--rows needs a row count, 25 or 50\n", true},
        {{"--scenario"}, "--scenario needs a scenario name (--list names them)\n", true},
        {{"--scenario", "box-ok", "--export"}, "--export needs a directory\n", true},
        {{"--sceanrio", "box-ok"}, "unknown argument --sceanrio\n", true},
        {{"--scenario", "box-ok", "--export", base + "/missing"},
         "--export " + base + "/missing cannot take the files a screen saves (No such file or directory)\n", false},
        {{"--scenario", "box-ok", "--export", file},
         "--export " + file + " cannot take the files a screen saves (not a directory)\n", false},
    };
    const std::string program = testing_support::GalleryBinary();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        testing_support::RunResult run = testing_support::RunGallery("kw-module installed\n", c.arguments);
        EXPECT_EQ(run.exit_status, 2) << run.errors;
        EXPECT_EQ(run.output, "");
        const std::string expected = program + ": " + c.line + (c.usage ? "usage: " + program + " " + usage : "");
        EXPECT_EQ(run.errors, expected);
    }
}

}  // namespace
