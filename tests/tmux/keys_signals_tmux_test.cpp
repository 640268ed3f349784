// Keys in bursts and signals that end the program, in a real terminal: many
// keys sent at once (a held key, a paste, a slow line catching up) arrive as
// more bytes than one read of the console takes, and a quit or terminate
// signal must leave the terminal as the gallery found it.
#include <csignal>

#include "tmux_session.h"

namespace keys_signals_tmux_cases {

using tmux::Session;

std::string Colors(const tmux::Cell& cell) {
    return tmux::Cat(std::to_string(cell.Foreground), "/", std::to_string(cell.Background));
}

// One send-keys command naming the key `count` times: tmux writes them to the
// terminal together.
std::string Keys(const std::string& key, int count) {
    std::string keys;
    for (int i = 0; i < count; i++) keys += (i == 0 ? "" : " ") + key;
    return keys;
}

class KeysAndSignalsInTmux : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmux::TmuxInstalled()) << "tmux is missing: tools/install-deps tmux"; }
};

// The byte buffer of 300 cells, 16 to a row and 16 rows to a page, with its
// character column. After
// an edit, bursts of 40 arrows move the focus cell by cell: no arrow is cut
// into an Escape (which would leave without saving) or into characters.
TEST_F(KeysAndSignalsInTmux, ArrowBurstsMoveTheBufferFocusAndKeepTheEdit) {
    Session session(25, "xterm", "--scenario buffer-8");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("[ Bytes with their characters ]")) << session.Capture();
    std::vector<std::string> lines = session.Lines();
    int first_row = -1;
    for (size_t row = 0; row < lines.size() && first_row < 0; row++) {
        if (lines[row].find("54 68 65") != std::string::npos) first_row = static_cast<int>(row);
    }
    ASSERT_NE(first_row, -1) << session.Capture();
    const int first_column = static_cast<int>(lines[first_row].find("54 68 65"));
    auto focused = [&](int row, int cell) {
        return session.WaitFor(
            [&] { return Colors(session.Cells()[first_row + row][first_column + 3 * cell]) == "0/7"; }, 30000);
    };
    ASSERT_TRUE(focused(0, 0)) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("Hex: 54")) << session.Capture();
    session.Send("a");
    ASSERT_TRUE(session.WaitForText("Hex: a4")) << session.Capture();
    session.Send("b");
    ASSERT_TRUE(session.WaitForText("Hex: ab")) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitFor([&] { return session.Lines()[first_row].substr(first_column, 8) == "AB 68 65"; },
                                30000))
        << session.Capture();

    // Forty Right arrows: across the row to its last cell, where the rest stay.
    session.Send(Keys("Right", 40));
    ASSERT_TRUE(focused(0, 15)) << session.Capture();
    // The value pop-up of the row's last cell moves left to stay on the
    // screen, over the character column, which Escape brings back whole.
    const std::vector<std::string> before_popup = session.Lines();
    session.Send("Enter");
    const std::string top = tmux::Cat("l", std::string(17, 'q'), "k");
    EXPECT_TRUE(session.WaitFor(
        [&] {
            std::vector<std::string> popup = session.Lines();
            return popup[first_row].substr(61, 19) == top &&
                   popup[first_row + 1].substr(61, 19) == "xHex: 20          x";
        },
        30000))
        << session.Capture();
    session.Send("Escape");
    EXPECT_TRUE(session.WaitFor([&] { return session.Lines() == before_popup; }, 30000)) << session.Capture();
    // Forty arrows that each move the focus: 13 left, 15 down to the page's last row, 12 up.
    session.Send(tmux::Cat(Keys("Left", 13), " ", Keys("Down", 15), " ", Keys("Up", 12)));
    ASSERT_TRUE(focused(3, 2)) << session.Capture();
    EXPECT_EQ(session.Lines()[first_row].substr(first_column, 8), "AB 68 65") << "the edit is kept";
    session.Send("F6");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("buffer-8: status 0x00000000, committed 1, first cells AB 68"))
        << session.Capture();
}

// Thirty arrows at a message box move nothing and close nothing; Enter then
// answers OK.
TEST_F(KeysAndSignalsInTmux, AMessageBoxOutlastsABurstOfArrows) {
    Session session(25, "ansi", "--scenario box-ok");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Hello")) << session.Capture();
    session.Send(tmux::Cat(Keys("Right", 10), " ", Keys("Down", 10), " ", Keys("Left", 10)));
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("box-ok: response 0 (OK)")) << session.Capture();
}

// Ctrl-\ (quit) and a terminate signal end the gallery as they ask; the
// terminal is left with the settings it had before, and the cursor shows.
TEST_F(KeysAndSignalsInTmux, QuitAndTerminateLeaveTheTerminalAsItWas) {
    for (int signal_number : {SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        Session session(25, "xterm", "--scenario box-ok");
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.WaitForText("Hello")) << session.Capture();
        ASSERT_EQ(session.Display("#{cursor_flag}"), "0") << "the screen hides the cursor";
        const std::string before = session.TerminalSettings("before");
        ASSERT_FALSE(before.empty());
        if (signal_number == SIGQUIT) {
            session.Send("'C-\\'");
        } else {
            ASSERT_TRUE(session.SignalGallery(SIGTERM));
        }
        std::string status = tmux::Cat("[gallery exit ", std::to_string(128 + signal_number), "]");
        ASSERT_TRUE(session.WaitForText(status)) << session.Capture();
        ASSERT_TRUE(session.WaitFor([&] { return !session.TerminalSettings("after").empty(); }, 30000));
        EXPECT_EQ(session.TerminalSettings("after"), before);
        EXPECT_EQ(session.Display("#{cursor_flag}"), "1");
    }
}

}  // namespace
