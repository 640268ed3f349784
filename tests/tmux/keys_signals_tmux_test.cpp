// Keys in bursts and signals that end the program, in a real terminal: many
// keys sent at once (a held key, a paste, a slow line catching up) arrive as
// more bytes than one read of the console takes, and a quit or terminate
// signal must leave the terminal as the gallery found it.
#include <csignal>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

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

// Ctrl-Z stops the gallery with the terminal as it was before (a line typed
// to the shell is read cooked); brought back with fg, the box is drawn again
// as it stood and answers its keys.
TEST_F(KeysAndSignalsInTmux, SuspendedAndBroughtBackTheScreenWorks) {
    Session session(25, "xterm", "--scenario box-ok-cancel", "default", true);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Do you want to go on?")) << session.Capture();
    const std::vector<std::string> shown = session.Lines();
    const std::string before = session.TerminalSettings("before");
    ASSERT_FALSE(before.empty());
    session.Send("C-z");
    ASSERT_TRUE(session.WaitForText("[stopped]")) << session.Capture();
    ASSERT_TRUE(session.WaitFor([&] { return !session.TerminalSettings("stopped").empty(); }, 30000));
    EXPECT_EQ(session.TerminalSettings("stopped"), before);
    EXPECT_EQ(session.Display("#{cursor_flag}"), "1");
    session.Send("back Enter");
    EXPECT_TRUE(session.WaitFor([&] { return session.Lines() == shown; }, 30000)) << session.Capture();
    EXPECT_EQ(session.Display("#{cursor_flag}"), "0");
    // Raw again: Right moves to Cancel (an echoed sequence would not) and
    // Enter, not a line feed, answers.
    session.Send("Right");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("box-ok-cancel: response 11 (CANCEL)")) << session.Capture();
    ASSERT_TRUE(session.WaitFor([&] { return !session.TerminalSettings("after").empty(); }, 30000));
    EXPECT_EQ(session.TerminalSettings("after"), before);
}

// A terminal made too small names the size the screens need; large enough
// again, the screen is drawn again as it stood, and a larger one draws it
// too.
TEST_F(KeysAndSignalsInTmux, AResizeRedrawsTheScreen) {
    Session session(25, "xterm", "--scenario box-ok");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Hello")) << session.Capture();
    const std::vector<std::string> shown = session.Lines();
    ASSERT_TRUE(session.Resize(60, 20));
    EXPECT_TRUE(session.WaitForText("The terminal is 60x20; the screens need at least 80x25.")) << session.Capture();
    session.Send("Enter");  // not taken while the screen is not shown
    ASSERT_TRUE(session.Resize(90, 30));
    EXPECT_TRUE(session.WaitFor([&] { return session.Lines() == shown; }, 30000)) << session.Capture();
    ASSERT_TRUE(session.Resize(80, 25));
    EXPECT_TRUE(session.WaitFor([&] { return session.Lines() == shown; }, 30000)) << session.Capture();
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("box-ok: response 0 (OK)")) << session.Capture();
}

// Escape followed by another key is two keys, whether the second comes with
// it, 30 ms or 80 ms later (within the time a cut sequence is waited for).
TEST_F(KeysAndSignalsInTmux, EscapeThenALetterAreTwoKeys) {
    Session session(25, "xterm", "--scenario keys");
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Enter leaves")) << session.Capture();
    session.Send("Escape x");
    for (int milliseconds : {30, 80}) {
        session.Send("Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        session.Send("x");
    }
    session.Send("Up");
    session.Send("Enter");
    ASSERT_TRUE(session.WaitForText("[gallery exit 0]")) << session.Capture();
    EXPECT_TRUE(session.WaitForText("keys: keys Escape x Escape x Escape x scan 72")) << session.Capture();
}

// Waits for a gallery session's screen (with the cursor hidden, when asked
// to check), notes the terminal's settings and sends it the signal.
void SignalOnceDrawn(Session& session, int signal_number, bool cursor_hidden = false) {
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Hello")) << session.Capture();
    if (cursor_hidden) {
        ASSERT_EQ(session.Display("#{cursor_flag}"), "0") << "the screen hides the cursor";
    }
    ASSERT_FALSE(session.TerminalSettings("before").empty());
    ASSERT_TRUE(session.SignalGallery(signal_number));
}

// The gallery ended with the signal, the terminal has the settings it had
// before and the cursor shows.
void ExpectEndedAsItWas(Session& session, int signal_number) {
    std::string status = tmux::Cat("[gallery exit ", std::to_string(128 + signal_number), "]");
    ASSERT_TRUE(session.WaitForText(status)) << session.Capture();
    ASSERT_TRUE(session.WaitFor([&] { return !session.TerminalSettings("after").empty(); }, 30000));
    EXPECT_EQ(session.TerminalSettings("after"), session.TerminalSettings("before"));
    EXPECT_EQ(session.Display("#{cursor_flag}"), "1");
}

// Every other signal whose default action ends the program leaves the
// terminal with the settings it had and the cursor shown. The sessions run
// side by side.
TEST_F(KeysAndSignalsInTmux, EndingSignalsLeaveTheTerminalAsItWas) {
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGXCPU};
    std::vector<std::unique_ptr<Session>> sessions;
    for (size_t i = 0; i < std::size(signals); i++) {
        sessions.push_back(std::make_unique<Session>(25, "xterm", "--scenario box-ok"));
    }
    for (size_t i = 0; i < sessions.size(); i++) {
        SCOPED_TRACE(strsignal(signals[i]));
        ASSERT_NO_FATAL_FAILURE(SignalOnceDrawn(*sessions[i], signals[i]));
    }
    for (size_t i = 0; i < sessions.size(); i++) {
        SCOPED_TRACE(strsignal(signals[i]));
        ASSERT_NO_FATAL_FAILURE(ExpectEndedAsItWas(*sessions[i], signals[i]));
    }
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

namespace keys_signals_tmux_cases {

// A crash sent from outside (a bad memory access, a bus error) ends the
// gallery with that signal, as its status says, and leaves the terminal with
// the settings it had and the cursor shown. The sanitizers' own crash
// handlers are switched off, so the gallery meets the signals as a user's
// build does.
TEST_F(KeysAndSignalsInTmux, CrashSignalsLeaveTheTerminalAsItWas) {
    const int signals[] = {SIGSEGV, SIGBUS};
    std::vector<std::unique_ptr<Session>> sessions;
    for (size_t i = 0; i < std::size(signals); i++) {
        sessions.push_back(std::make_unique<Session>(
            25, "xterm", "--scenario box-ok", "default", false, "",
            "LC_ALL=C.UTF-8 ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"));
    }
    for (size_t i = 0; i < sessions.size(); i++) {
        SCOPED_TRACE(strsignal(signals[i]));
        ASSERT_NO_FATAL_FAILURE(SignalOnceDrawn(*sessions[i], signals[i], true));
    }
    for (size_t i = 0; i < sessions.size(); i++) {
        SCOPED_TRACE(strsignal(signals[i]));
        Session& session = *sessions[i];
        ASSERT_NO_FATAL_FAILURE(ExpectEndedAsItWas(session, signals[i]));
        ASSERT_TRUE(session.WaitForText("eol2")) << "stty -a printed nothing";
        const std::string pane = session.Capture();
        std::set<std::string> settings;
        std::istringstream words(pane);
        for (std::string word; words >> word;) settings.insert(word);
        for (const char* setting : {"icanon", "echo", "icrnl", "opost"}) {
            EXPECT_EQ(settings.count(setting), 1u) << setting << " in\n" << pane;
        }
    }
}

}  // namespace
