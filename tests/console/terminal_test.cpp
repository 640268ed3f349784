// The terminal layer on a real pseudo-terminal: exact escape sequences,
// refusals with their codes, raw mode and its restoration (also when a
// signal ends the program), line drawing by
// TERM, clipping at column 80 and the shadow screen.
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "pty_fixture.h"
#include "test_support.h"
#include "tum_internal.h"
#include "vek_oscalls.h"

namespace terminal_cases {

const std::string kGrey = Esc("[0;37m");
const std::string kOnBlack = Esc("[40m");

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// Reads what a child writes to the terminal while the test waits for it: a
// child whose output nobody reads blocks on a full terminal, and setting raw
// mode waits until what was written before has been read.
class MasterReader {
public:
    explicit MasterReader(int master) : master_(master), thread_([this] { Run(); }) {}
    ~MasterReader() { Stop(); }
    // Everything the terminal gave: after the call, read until `until` came
    // (at most 10 s), or without one until a second passes quietly. A loaded
    // machine may hand an ended child's last output over late.
    std::string Stop(const std::string& until = "") {
        if (thread_.joinable()) {
            until_ = until;
            done_ = true;
            thread_.join();
        }
        return output_;
    }

private:
    void Run() {
        char buffer[65536];
        for (int quiet = 0;;) {
            if (done_ && !until_.empty() && output_.find(until_) != std::string::npos) break;
            struct pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, 100) == 1) {
                ssize_t count = read(master_, buffer, sizeof(buffer));
                if (count <= 0) break;
                output_.append(buffer, static_cast<size_t>(count));
                quiet = 0;
            } else if (done_ && ++quiet >= (until_.empty() ? 10 : 100)) {
                break;
            }
        }
    }
    int master_;
    std::atomic<bool> done_{false};
    std::string until_;
    std::string output_;
    std::thread thread_;
};

// The signals whose default action ends the program.
constexpr int kEndingSignals[] = {SIGQUIT, SIGTERM,   SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGPIPE, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPROF};

// Shell commands go to a recorder answering `status` instead of a shell
// while it lives.
class ScopedClearCommand {
public:
    explicit ScopedClearCommand(int status) : saved_(VEK_OS.System) {
        Status() = status;
        Log().clear();
        VEK_OS.System = [](const char* command) {
            Log().push_back(command);
            return Status();
        };
    }
    ~ScopedClearCommand() { VEK_OS.System = saved_; }
    std::vector<std::string> Commands() const { return Log(); }

private:
    static int& Status() {
        static int status = 0;
        return status;
    }
    static std::vector<std::string>& Log() {
        static std::vector<std::string> log;
        return log;
    }
    int (*saved_)(const char*);
};

class TerminalTest : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        // A signal the test program was started ignoring (one started in the
        // background by a shell without job control ignores SIGQUIT) gets
        // its default action back: the console starts here as it does in a
        // program started from a terminal.
        for (int signal_number : kEndingSignals) {
            struct sigaction now = {};
            if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(signal_number, SIG_DFL);
        }
        // A cooked terminal with every flag set that raw mode must take away.
        termios start = initial_;
        start.c_iflag |= ISTRIP | INLCR | ICRNL | IUCLC | IXON;
        start.c_cflag |= PARENB;
        start.c_lflag |= ICANON | ECHO | IEXTEN | ISIG;
        start.c_oflag |= OPOST;
        start.c_cc[VMIN] = 1;
        start.c_cc[VTIME] = 5;
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &start), 0);
        start_ = SlaveAttributes();
        setenv("TERM", "xterm", 1);
        // An 8-bit character set unless a test names UTF-8.
        setenv("LC_ALL", "C", 1);
    }

    // Runs `body` in a child whose standard output is the terminal and that
    // writes no core file; `body` ends the child. Answers the child's wait
    // status and what it wrote, read up to a mark written once it ended
    // through the same output path, so that every byte of the child's is in.
    template <typename Body>
    std::pair<int, std::string> RunChildOnTerminal(Body body) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            dup2(slave_, STDOUT_FILENO);
            body();
            _exit(11);
        }
        int status = 0;
        MasterReader reader(master_);
        if (child > 0) waitpid(child, &status, 0);
        static const std::string kEnd = "\x01<child ended>\x01";
        EXPECT_EQ(write(slave_, kEnd.data(), kEnd.size()), static_cast<ssize_t>(kEnd.size()));
        std::string output = reader.Stop(kEnd);
        const size_t end = output.find(kEnd);
        EXPECT_NE(end, std::string::npos) << "the terminal's output did not arrive";
        if (end != std::string::npos) output.erase(end);
        return {status, output};
    }
    termios start_ {};
};

TEST_F(TerminalTest, WithoutATerminalNothingIsWrittenAndNothingChanges) {
    VEK_STATUS plain = 1, graphics = 1, clear = 1, cursor = 1, no_key = 0, wait = 1;
    TUM_KEYSTROKE key = {42, 1};
    std::string written = CaptureToFile([&] {
        plain = TumInitialize(FALSE, FALSE);
        clear = TumClearScreen();
        cursor = TumSetCursorPosition(3, 4);
        no_key = _TumReadKeyNoWait(&key);
        wait = _TumWaitForKey(&key);
        graphics = TumInitialize(TRUE, TRUE);
    });
    EXPECT_EQ(plain, 0u);
    EXPECT_EQ(clear, 0u);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(no_key, 0x486C0003u);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(key.Code, 42);  // waiting returned at once and left the record alone
    EXPECT_EQ(graphics, 0xC86C0002u);
    EXPECT_EQ(Global_CurrentColorScheme, &Global_DefaultColorScheme);
    EXPECT_EQ(Global_MaxRows, 25);
    EXPECT_EQ(written, "");
    EXPECT_TRUE(SameSettings(SlaveAttributes(), start_));
}

TEST_F(TerminalTest, PlainModeMakesOnlyTheInputRawAndExitRestoresTheTerminal) {
    VEK_STATUS init = 1, exit_status = 1;
    std::string init_output = Capture([&] { init = TumInitialize(TRUE, FALSE); });
    EXPECT_EQ(init, 0u);
    EXPECT_EQ(init_output, "");
    EXPECT_EQ(Global_MaxRows, 25);  // the row count is only chosen with graphics

    termios raw = SlaveAttributes();
    EXPECT_EQ(raw.c_iflag & (ISTRIP | INLCR | ICRNL | IUCLC | IXON), 0u);
    EXPECT_EQ(raw.c_cflag & PARENB, 0u);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C must still raise a signal";
    EXPECT_NE(raw.c_oflag & OPOST, 0u) << "output processing stays on without graphics";
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);

    // The plain screen is cleared by the terminal's clear command, whose
    // result the clear answers.
    ScopedClearCommand command(256);
    VEK_STATUS cleared = 0;
    EXPECT_EQ(Capture([&] { cleared = TumClearScreen(); }), "");
    EXPECT_EQ(cleared, 256u);
    std::string exit_output = Capture([&] { exit_status = TumExit(TRUE); });
    EXPECT_EQ(exit_status, 0u);
    EXPECT_EQ(exit_output, "");
    EXPECT_EQ(command.Commands(), (std::vector<std::string>{"clear", "clear"}));
    EXPECT_TRUE(SameSettings(SlaveAttributes(), start_));
}

TEST_F(TerminalTest, GraphicsModeResetsColoursAndClearsAndExitUndoesIt) {
    VEK_STATUS init = 1;
    std::string init_output = Capture([&] { init = TumInitialize(TRUE, TRUE); });
    EXPECT_EQ(init, 0u);
    EXPECT_EQ(init_output, Esc("c") + Esc("%@") + Esc("[?25l") + kGrey + kOnBlack + Esc("[2J") + Esc("[1;1H"));
    EXPECT_EQ(Global_MaxRows, 50);
    EXPECT_TRUE(TumIsFiftyRowMode());
    EXPECT_EQ(TumGetCursorState(), FALSE);
    EXPECT_EQ(Global_CurrentColorScheme, &Global_DefaultColorScheme);
    EXPECT_EQ(SlaveAttributes().c_oflag & OPOST, 0u);
    const TUM_SCREEN_CELL& last = Global_CurrentScreen.Cells[49][79];
    EXPECT_EQ(last.Character, ' ');
    EXPECT_EQ(last.ForegroundColor, 7u);
    EXPECT_EQ(last.BackgroundColor, 0u);

    std::string exit_output = Capture([&] {
        TumSetForegroundColor(TUM_YELLOW);
        TumSetBackgroundColor(TUM_BLUE);
        TumExit(TRUE);
    });
    EXPECT_EQ(exit_output, Esc("[1;33m") + Esc("[44m") + kGrey + kOnBlack + Esc("c") + Esc("[?25h"));
    EXPECT_EQ(TumGetCursorState(), TRUE);
    EXPECT_TRUE(SameSettings(SlaveAttributes(), start_));
}

// Graphics asked for on a terminal too small for them is refused, with the
// default colour scheme current as on every graphics start.
TEST_F(TerminalTest, ATooSmallTerminalIsRefusedWithTheDefaultSchemeCurrent) {
    struct winsize size = {};
    size.ws_col = 60;
    size.ws_row = 20;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    Global_CurrentColorScheme = nullptr;
    VEK_STATUS status = 0;
    std::string written = Capture([&] { status = TumInitialize(FALSE, TRUE); });
    EXPECT_EQ(status, 0xC86C0002u);
    EXPECT_NE(written.find("The terminal is 60x20; the screens need at least 80x25."), std::string::npos) << written;
    EXPECT_EQ(Global_CurrentColorScheme, &Global_DefaultColorScheme);
    EXPECT_TRUE(SameSettings(SlaveAttributes(), start_));
}

TEST_F(TerminalTest, InitialisationFailsWhenTheTerminalSettingsCannotBeRead) {
    Global_VekOsCalls.TerminalGetAttributes = [](int, termios*) { return -1; };
    VEK_STATUS status = 0;
    Capture([&] { status = TumInitialize(FALSE, FALSE); });
    EXPECT_EQ(status, 0xC86C0002u);
    EXPECT_STREQ(VekGetStatusCodeDescription(status), "TUM library initialization failed");
    VekOsCallsRestoreDefaults();
    Capture([] { TumExit(FALSE); });
    EXPECT_TRUE(SameSettings(SlaveAttributes(), start_)) << "exit must not apply settings it never read";
}

TEST_F(TerminalTest, CursorPositionsInsideTheScreenAreWrittenOthersRefused) {
    struct Case {
        BOOLEAN fifty;
        uint32_t row, column;
        VEK_STATUS status;
        std::string written;
    };
    const std::vector<Case> cases = {
        {FALSE, 0, 0, 0, Esc("[1;1H")},        {FALSE, 24, 79, 0, Esc("[25;80H")},
        {FALSE, 24, 80, 0xC86C0006u, ""},      {FALSE, 25, 0, 0xC86C0006u, ""},
        {FALSE, 256 + 3, 0, 0xC86C0006u, ""},  {TRUE, 49, 0, 0, Esc("[50;1H")},
        {TRUE, 50, 0, 0xC86C0006u, ""},
    };
    Capture([] { TumInitialize(FALSE, FALSE); });
    for (const Case& c : cases) {
        _TumSetMaxRows(c.fifty);
        Capture([] { TumSetCursorPosition(7, 7); });
        VEK_STATUS status = 1;
        std::string written = Capture([&] { status = TumSetCursorPosition(c.row, c.column); });
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(written, c.written);
        uint8_t row = 0, column = 0;
        EXPECT_EQ(TumGetCursorPosition(&row, &column), 0u);
        EXPECT_EQ(row, c.status == 0 ? c.row : 7u);
        EXPECT_EQ(column, c.status == 0 ? c.column : 7u);
    }
    EXPECT_EQ(TumGetCursorPosition(nullptr, nullptr), 1u);
    EXPECT_STREQ(VekGetStatusCodeDescription(0xC86C0006u), "TUM Out of range error");
}

TEST_F(TerminalTest, ColoursAreWrittenFromTheTablesAndBadOnesRefused) {
    const char* foreground[16] = {"[0;30m", "[0;34m", "[0;32m", "[0;36m", "[0;31m", "[0;35m", "[0;33m", "[0;37m",
                                  "[1;30m", "[1;34m", "[1;32m", "[1;36m", "[1;31m", "[1;35m", "[1;33m", "[1;37m"};
    const char* background[8] = {"[40m", "[44m", "[42m", "[46m", "[41m", "[45m", "[43m", "[47m"};
    Capture([] { TumInitialize(FALSE, FALSE); });
    for (uint32_t color = 0; color < 16; color++) {
        VEK_STATUS status = 1;
        std::string written = Capture([&] { status = TumSetForegroundColor(color); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(written, Esc(foreground[color])) << "foreground " << color;
        EXPECT_EQ(TumGetForegroundColor(), color);
    }
    for (uint32_t color = 0; color < 8; color++) {
        VEK_STATUS status = 1;
        std::string written = Capture([&] { status = TumSetBackgroundColor(color); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(written, Esc(background[color])) << "background " << color;
        EXPECT_EQ(TumGetBackgroundColor(), color);
    }

    VEK_STATUS bright = 0, too_big_back = 0, too_big_fore = 0;
    std::string refused = Capture([&] {
        bright = TumSetBackgroundColor(8);
        too_big_back = TumSetBackgroundColor(16);
        too_big_fore = TumSetForegroundColor(16);
    });
    EXPECT_EQ(bright, 0xC86C0005u);
    EXPECT_STREQ(VekGetStatusCodeDescription(bright), "Attempt to use a foreground color for a background has failed");
    EXPECT_EQ(too_big_back, 1u);
    EXPECT_EQ(too_big_fore, 1u);
    EXPECT_EQ(refused, "");
    EXPECT_EQ(TumGetBackgroundColor(), 7u);
    EXPECT_EQ(TumGetForegroundColor(), 15u);
}

TEST_F(TerminalTest, PrintingStopsAtColumn80AndKeepsTheShadowScreen) {
    int first = 0, second = -1;
    std::string written = Capture([&] {
        TumInitialize(FALSE, FALSE);
        TumSetForegroundColor(TUM_WHITE);
        TumSetBackgroundColor(TUM_RED);
        TumSetCursorPosition(3, 75);
    });
    written = Capture([&] {
        first = TumPrintf("%s-%d", "abcdefghijklmnop", 123);  // 20 characters
        second = TumPrintf("more");
    });
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 0);
    const std::string colours = Esc("[1;37m") + Esc("[41m");
    EXPECT_EQ(written, colours + "abcde" + colours);
    EXPECT_EQ(Global_CurrentColumn, 80);
    EXPECT_EQ(Global_CurrentScreen.Cells[3][74].Character, 0);
    for (int column = 75; column < 80; column++) {
        const TUM_SCREEN_CELL& cell = Global_CurrentScreen.Cells[3][column];
        EXPECT_EQ(cell.Character, "abcde"[column - 75]);
        EXPECT_EQ(cell.ForegroundColor, 15u);
        EXPECT_EQ(cell.BackgroundColor, 4u);
    }
}

TEST_F(TerminalTest, BoxCharactersAreDrawnByTerminalType) {
    struct Case {
        const char* term;
        std::string drawn;
    };
    const std::string graphics_corner = Esc("(0l") + Esc("(B");
    const std::vector<Case> cases = {
        {"ansi", "-|---- |-x|."},
        {"xterm", graphics_corner + Esc("(0x") + Esc("(B") + Esc("(0k") + Esc("(B") + Esc("(0j") + Esc("(B") +
                      Esc("(0m") + Esc("(B") + Esc("(0q") + Esc("(B") + " " + Esc("(0x") + Esc("(B") + "-x" +
                      Esc("(0x") + Esc("(B") + Esc("(0~") + Esc("(B")},
    };
    for (const Case& c : cases) {
        setenv("TERM", c.term, 1);
        std::string written;
        Capture([] { TumInitialize(FALSE, FALSE); });
        // The frames' six, then the thin line and the middle dot of the buffer screen's character column.
        written = Capture([] { TumPrintf("\xC9\xBA\xBB\xBC\xC8\xCD \xBA-x\xB3\xFA"); });
        EXPECT_EQ(written, kGrey + kOnBlack + c.drawn) << "TERM=" << c.term;
        EXPECT_EQ(Global_CurrentScreen.Cells[0][0].Character, 201) << "the shadow keeps the original code";
        Capture([] { TumExit(FALSE); });
    }
    // Other codes of the box range are written as they are, on any terminal.
    setenv("TERM", "ansi", 1);
    Capture([] { TumInitialize(FALSE, FALSE); });
    EXPECT_EQ(Capture([] { TumPrintf("\xC4\xB0"); }), kGrey + kOnBlack + "\xC4\xB0");
    Capture([] { TumExit(FALSE); });
    // On a UTF-8 terminal those bytes are no text: the screens draw their
    // lines as drawing, in the line-drawing set, and text never turns into lines.
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    Capture([] { TumInitialize(FALSE, FALSE); });
    EXPECT_EQ(Capture([] { _TumPrintDrawing("\xC9\xCD\xBB"); }),
              kGrey + kOnBlack + graphics_corner + Esc("(0q") + Esc("(B") + Esc("(0k") + Esc("(B"));
    EXPECT_EQ(Global_CurrentScreen.Cells[0][2].Character, 187);
    EXPECT_EQ(Capture([] { TumPrintf("\xBA\xC9"); }), kGrey + kOnBlack + "??");
}

// On a UTF-8 terminal (the locale says so) text is decoded: each character
// takes its columns (a wide one two); a C1 control and a combining mark are
// each one '?', and so is each byte of no valid character (an overlong form too). The shadow screen keeps the characters, a
// restore draws them again, and a cut never splits one.
TEST_F(TerminalTest, Utf8TextIsShownAsItsCharacters) {
    setenv("LC_ALL", "", 1);
    setenv("LC_CTYPE", "de_DE.utf8", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
    const std::string text = "\xE2\x82\xAC\xC3\xB3\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt\xFF\xC2\x9B\xCC\x81\xE0\x80\xAFx";
    const std::string written = Capture([&] { TumPrintf("%s", text.c_str()); });
    EXPECT_EQ(written, kGrey + kOnBlack + "\xE2\x82\xAC\xC3\xB3\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt??????x");
    EXPECT_EQ(Global_CurrentColumn, 19);
    const uint32_t code_points[] = {0x20AC, 0xF3, 0x65E5, TUM_WIDE_CONTINUATION, 0x672C, TUM_WIDE_CONTINUATION,
                                    0x8A9E, TUM_WIDE_CONTINUATION};
    for (size_t i = 0; i < std::size(code_points); i++) {
        EXPECT_EQ(Global_CurrentScreen.Cells[0][i].CodePoint, code_points[i]) << "column " << i;
    }
    for (size_t i = 8; i < 19; i++) {
        EXPECT_EQ(Global_CurrentScreen.Cells[0][i].CodePoint, 0u) << "column " << i;
        EXPECT_EQ(Global_CurrentScreen.Cells[0][i].Character, static_cast<uint8_t>(".txt??????x"[i - 8]));
    }
    // A wide character that would pass column 80 is left out whole.
    Capture([] {
        TumSetCursorPosition(1, 77);
        TumPrintf("\xE6\x97\xA5\xE6\x9C\xAC");
    });
    EXPECT_EQ(Global_CurrentColumn, 79);
    EXPECT_EQ(Global_CurrentScreen.Cells[1][79].Character, ' ');
    // Printing over half of a wide character blanks its other half.
    Capture([] {
        TumSetCursorPosition(0, 3);
        TumPrintf("b");
    });
    EXPECT_EQ(Global_CurrentScreen.Cells[0][2].CodePoint, 0u);
    EXPECT_EQ(Global_CurrentScreen.Cells[0][2].Character, ' ');
    // Restored, the characters come back as themselves.
    TUM_SCREEN saved;
    TumSaveScreen(&saved);
    const std::string restored = Capture([&] { TumRestoreScreen(&saved); });
    EXPECT_NE(restored.find("\xE6\x9C\xAC"), std::string::npos);
    EXPECT_NE(restored.find("\xE2\x82\xAC"), std::string::npos);
    EXPECT_EQ(restored.find(Esc("[1;8H")), std::string::npos) << "a right half is no cell to draw";
    // Cut in columns, never inside a character; shown with '?' for what steers the terminal.
    char cut[32] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
    _TumCutWithMarker(cut, 10);
    EXPECT_STREQ(cut, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt") << "ten columns fit";
    _TumCutWithMarker(cut, 6);
    EXPECT_STREQ(cut, "\xE6\x97\xA5\xE6\x9C\xAC>");
    // Copied into a smaller buffer, or to fewer characters: whole ones, the
    // last that fit giving its place to the marker.
    char copy[8];
    EXPECT_FALSE(_TumCopyWholeCharacters(copy, sizeof(copy), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9Ex", 79));
    EXPECT_STREQ(copy, "\xE6\x97\xA5>");
    EXPECT_FALSE(_TumCopyWholeCharacters(copy, sizeof(copy), "\xE2\x82\xAC" "bcdef", 3));
    EXPECT_STREQ(copy, "\xE2\x82\xAC" "b>");
    EXPECT_TRUE(_TumCopyWholeCharacters(copy, sizeof(copy), "\xC3\xB3" "bcde", 79));
    EXPECT_STREQ(copy, "\xC3\xB3" "bcde");
    // A path's end kept by columns and by bytes, from the start of a character.
    const char* path = "/a/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/";
    EXPECT_EQ(_TumTextEndLength(path, 5, 100), 7u) << "two wide characters and the slash";
    EXPECT_EQ(_TumTextEndLength(path, 5, 6), 4u) << "six bytes hold one wide character and the slash";
    EXPECT_EQ(_TumTextEndLength(path, 10, 100), strlen(path));
    char steering[32] = "a\x1b]2;x\x07\xC2\x9B\xC3\xB3";
    _TumMakeShowable(steering);
    EXPECT_STREQ(steering, "a?]2;x??\xC3\xB3");
    Capture([] { TumExit(FALSE); });
    unsetenv("LC_CTYPE");
}

// Text from outside (a file name, say) must not steer the terminal: every
// control byte reaches it, and the shadow screen, as one '?'.
TEST_F(TerminalTest, ControlBytesAreShownAsQuestionMarksOneCellEach) {
    std::string written;
    Capture([] { TumInitialize(FALSE, TRUE); });
    const std::string text = "\x1b]2;title\x07" "a\x1b[31mb\n\x7f\x80\x9b\x9f\xa0\xe9";
    written = Capture([&] { TumPrintf("%s", text.c_str()); });
    const std::string shown = "?]2;title?a?[31mb?????\xa0\xe9";
    EXPECT_EQ(written, kGrey + kOnBlack + shown);
    EXPECT_EQ(Global_CurrentColumn, shown.size());
    for (size_t i = 0; i < shown.size(); i++) {
        EXPECT_EQ(Global_CurrentScreen.Cells[0][i].Character, static_cast<uint8_t>(shown[i])) << "column " << i;
    }
}

TEST_F(TerminalTest, SavedScreenIsRepaintedBottomUpCellByCell) {
    TUM_SCREEN saved;
    Capture([&] {
        TumInitialize(FALSE, TRUE);
        TumSetForegroundColor(TUM_WHITE);
        TumSetBackgroundColor(TUM_BLUE);
        TumPrintf("Hi");
        TumSetCursorPosition(24, 78);
        TumSetForegroundColor(TUM_GREEN);
        TumSetBackgroundColor(TUM_BLACK);
        TumPrintf("xyz");
        TumSaveScreen(&saved);
        TumClearScreen();
    });
    EXPECT_EQ(Global_CurrentScreen.Cells[0][0].Character, ' ');

    VEK_STATUS status = 1;
    std::string written = Capture([&] { status = TumRestoreScreen(&saved); });
    EXPECT_EQ(status, 0u);
    const std::string green = Esc("[0;32m");
    const std::string bottom_left = Esc("[25;1H") + kOnBlack + kGrey + kGrey + kOnBlack + " " + Esc("[25;2H");
    EXPECT_EQ(written.substr(0, bottom_left.size()), bottom_left);
    const std::string white_on_blue = Esc("[44m") + Esc("[1;37m") + Esc("[1;37m") + Esc("[44m");
    EXPECT_NE(written.find(Esc("[1;1H") + white_on_blue + "H" + Esc("[1;2H") + white_on_blue + "i"),
              std::string::npos);
    EXPECT_NE(written.find(Esc("[25;80H") + kOnBlack + green + green + kOnBlack + "y"), std::string::npos);
    EXPECT_EQ(written.find("z"), std::string::npos) << "the third character was cut at column 80";
    EXPECT_EQ(memcmp(Global_CurrentScreen.Cells, saved.Cells, sizeof(TUM_SCREEN_CELL) * 80 * 25), 0);
    EXPECT_EQ(Global_CurrentRow, 0);
    EXPECT_EQ(Global_CurrentColumn, 80);
    EXPECT_EQ(TumSaveScreen(nullptr), 1u);
    EXPECT_EQ(TumRestoreScreen(nullptr), 1u);
}

// Quit (Ctrl-\), terminate, hang-up and the other signals whose default
// action ends the program end it as they ask, but first
// the terminal gets back its settings and, in graphics mode, its colours and
// cursor; a signal the program was started ignoring stays ignored, and exit
// gives the signals back their earlier action.
TEST_F(TerminalTest, EndingSignalsRestoreTheTerminalBeforeTheProgramEnds) {
    std::string output;
    auto run_child = [&](auto body) {
        int status = 0;
        std::tie(status, output) = RunChildOnTerminal([&] {
            if (TumInitialize(FALSE, TRUE) != 0) _exit(10);
            body();
        });
        return status;
    };
    auto output_after_start = [&] {
        size_t start = output.find("started");
        return start == std::string::npos ? output : output.substr(start + 7);
    };
    for (int signal_number : kEndingSignals) {
        SCOPED_TRACE(strsignal(signal_number));
        int status = run_child([signal_number] {
            fputs("started", stdout);
            fflush(stdout);
            raise(signal_number);
            _exit(11);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(SameSettings(SlaveAttributes(), start_));
        EXPECT_EQ(output_after_start(), kGrey + kOnBlack + Esc("[?25h"));
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &start_), 0);
    }
    int status = run_child([] {
        TumExit(FALSE);
        signal(SIGHUP, SIG_IGN);
        TumInitialize(FALSE, TRUE);
        raise(SIGHUP);
        TumExit(FALSE);
        struct sigaction hang_up = {}, terminate = {};
        sigaction(SIGHUP, nullptr, &hang_up);
        sigaction(SIGTERM, nullptr, &terminate);
        _exit(hang_up.sa_handler == SIG_IGN && terminate.sa_handler == SIG_DFL ? 0 : 12);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A crash (a bad memory access, a bus error, an arithmetic fault, an illegal
// instruction, a bad system call, a stack fault), a power-failure signal and
// a real-time signal end the program with their own signal, the terminal's
// settings, colours and cursor put back first; a real fault through a null
// pointer does too. The sanitizers' handlers are taken away first: a signal
// the program handles keeps its handler.
TEST_F(TerminalTest, CrashSignalsRestoreTheTerminalBeforeTheProgramEnds) {
    auto run_child = [&](int signal_number, bool fault) {
        auto [status, output] = RunChildOnTerminal([&] {
            // An earlier test's initialisation in this process catches
            // signals already: released, the next one catches them anew.
            TumExit(FALSE);
            tcsetattr(slave_, TCSANOW, &start_);
            signal(signal_number, SIG_DFL);
            if (TumInitialize(FALSE, TRUE) != 0) _exit(10);
            fputs("started", stdout);
            fflush(stdout);
            if (fault) {
                volatile int* volatile nowhere = nullptr;
                *nowhere = 1;
            } else {
                raise(signal_number);
            }
        });
        const size_t start = output.find("started");
        EXPECT_NE(start, std::string::npos);
        return std::make_pair(status, start == std::string::npos ? output : output.substr(start + 7));
    };
    struct Case {
        int Signal;
        bool Fault;
    };
    const Case cases[] = {{SIGSEGV, false}, {SIGBUS, false},    {SIGFPE, false},        {SIGILL, false},
                          {SIGSYS, false},  {SIGSTKFLT, false}, {SIGPWR, false},        {SIGRTMIN, false},
                          {SIGRTMAX, false}, {SIGSEGV, true}};
    for (const Case& c : cases) {
        // A user-mode emulator keeps the highest real-time signals for
        // itself and cannot deliver them to the program it runs; the native
        // runs raise it.
        if (c.Signal == SIGRTMAX && testing_support::Emulator()[0] != '\0') continue;
        SCOPED_TRACE(std::string(strsignal(c.Signal)) + (c.Fault ? ", from a fault" : ", raised"));
        auto [status, output] = run_child(c.Signal, c.Fault);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.Signal);
        EXPECT_TRUE(SameSettings(SlaveAttributes(), start_));
        EXPECT_EQ(output, kGrey + kOnBlack + Esc("[?25h"));
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &start_), 0);
    }
}

// Ctrl-Z stops the program with the terminal's own settings, colours and
// cursor back; continued, the terminal is raw again, and the next key read
// first draws the screen again as it stood (the shell has drawn over it).
TEST_F(TerminalTest, StoppedTheTerminalIsPutBackContinuedItIsRawAndRepainted) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // A group of its own whose parent is in another group of the
        // session: the kernel discards a stop signal sent to an orphaned
        // group, as this one's would be where the test program leads its
        // session (a test runner started without a terminal).
        setpgid(0, 0);
        dup2(slave_, STDOUT_FILENO);
        // The graphics initialisation's own entry: a 25-row screen with graphics.
        if (TumInitializeWithGraphics(FALSE) != 0) _exit(10);
        TumSetForegroundColor(TUM_YELLOW);
        TumSetCursorPosition(3, 4);
        TumPrintf("A");
        TumSetCursorPosition(7, 9);
        fputs("started", stdout);
        fflush(stdout);
        raise(SIGTSTP);
        termios now;
        tcgetattr(STDIN_FILENO, &now);
        if ((now.c_lflag & ICANON) != 0) _exit(12);
        fputs("continued", stdout);
        fflush(stdout);
        TUM_KEYSTROKE key;
        _TumReadKeyNoWait(&key);
        fputs("read", stdout);
        fflush(stdout);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    MasterReader reader(master_);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(SameSettings(SlaveAttributes(), start_)) << "stopped with the terminal as it was";
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "raw again after the continue";
    const std::string output = reader.Stop("read");
    const size_t started = output.find("started"), continued = output.find("continued");
    ASSERT_NE(started, std::string::npos);
    ASSERT_NE(continued, std::string::npos);
    EXPECT_EQ(output.substr(started + 7, continued - started - 7), kGrey + kOnBlack + Esc("[?25h") + Esc("[25;1H"))
        << "original colours, cursor shown, at the last row";
    const std::string repaint = output.substr(continued + 9);
    EXPECT_EQ(repaint.rfind(Esc("[2J") + Esc("[?25l"), 0), 0u) << "cleared, cursor hidden again";
    const size_t cell = repaint.find(Esc("[4;5H"));
    ASSERT_NE(cell, std::string::npos);
    EXPECT_EQ(repaint.substr(cell, repaint.find(Esc("[4;6H")) - cell).back(), 'A');
    EXPECT_NE(repaint.find(Esc("[1;33m"), cell), std::string::npos) << "in its colour";
    const std::string end = Esc("[8;10H") + "read";
    EXPECT_EQ(repaint.substr(repaint.size() - end.size()), end) << "the cursor where it was";
}

// A size change draws the screen again; a terminal smaller than the screen
// gets a notice naming the size needed instead, and the keys typed then are
// dropped, until it is large enough again.
TEST_F(TerminalTest, ASizeChangeRepaintsOrNamesTheSizeNeeded) {
    // The program runs in a child that starts no thread, and the test reads
    // its terminal: under the 32-bit user-mode emulator, a process that ever
    // started a thread comes back from a signal handler with the newest
    // thread's thread pointer (the emulator reloads the thread segment from
    // one table for all threads), and joining that thread then fails.
    struct Outcome {
        VEK_STATUS small, large;
        uint16_t code;
    };
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        dup2(slave_, STDOUT_FILENO);
        auto resize = [&](unsigned short columns, unsigned short rows) {
            struct winsize size = {};
            size.ws_col = columns;
            size.ws_row = rows;
            if (ioctl(master_, TIOCSWINSZ, &size) != 0) _exit(11);
            raise(SIGWINCH);
        };
        auto type = [&](char key) {
            struct pollfd ready = {slave_, POLLIN, 0};
            if (write(master_, &key, 1) != 1 || poll(&ready, 1, 5000) != 1) _exit(12);
        };
        auto mark = [](const char* text) {
            fputs(text, stdout);
            fflush(stdout);
        };
        Outcome outcome = {};
        TUM_KEYSTROKE key = {};
        resize(80, 25);
        if (TumInitialize(FALSE, TRUE) != 0) _exit(10);
        TumPrintf("Z");
        mark("<small>");
        resize(60, 20);
        type('x');
        outcome.small = _TumReadKeyNoWait(&key);
        mark("<large>");
        resize(100, 30);
        type('y');
        outcome.large = _TumReadKeyNoWait(&key);
        outcome.code = key.Code;
        mark("<end>");
        TumExit(FALSE);
        fflush(stdout);
        _exit(write(results[1], &outcome, sizeof(outcome)) == sizeof(outcome) ? 0 : 13);
    }
    close(results[1]);
    ASSERT_GT(child, 0);
    MasterReader reader(master_);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Outcome outcome = {};
    const ssize_t got = read(results[0], &outcome, sizeof(outcome));
    close(results[0]);
    const std::string output = reader.Stop("<end>");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(outcome)));
    const size_t small = output.find("<small>"), large = output.find("<large>"), end = output.find("<end>");
    ASSERT_TRUE(small != std::string::npos && large != std::string::npos && end != std::string::npos) << output;
    const std::string notice = output.substr(small, large - small), repaint = output.substr(large + 7, end - large - 7);
    EXPECT_EQ(outcome.small, 0x486C0003u);
    EXPECT_NE(notice.find("The terminal is 60x20; the screens need at least 80x25."), std::string::npos) << notice;
    EXPECT_EQ(outcome.large, 0u);
    EXPECT_EQ(outcome.code, 'y') << "the key typed at the notice was dropped";
    EXPECT_EQ(repaint.rfind(Esc("[2J"), 0), 0u);
    EXPECT_NE(repaint.find(Esc("[1;1H")), std::string::npos);
    EXPECT_NE(repaint.find("Z"), std::string::npos);
}

// Keys typed while the program loads, before the terminal goes raw, are
// dropped: the cooked terminal has made a line of them.
TEST_F(TerminalTest, KeysTypedBeforeTheScreenIsUpAreDropped) {
    Type("ab\r");
    TUM_KEYSTROKE key = {};
    VEK_STATUS read = 0;
    Capture([&] {
        ASSERT_EQ(TumInitialize(FALSE, FALSE), 0u);
        read = _TumReadKeyNoWait(&key);
        TumExit(FALSE);
    });
    EXPECT_EQ(read, 0x486C0003u);
}

TEST(TextHelpers, CaseAndSlashHelpersTouchOnlyWhatTheyShould) {
    char text[] = "C:\\Dir\\Sub\\File.TXT";
    TumConvertToForwardSlashes(text);
    EXPECT_STREQ(text, "C:/Dir/Sub/File.TXT");
    TumStringToLower(text);
    EXPECT_STREQ(text, "c:/dir/sub/file.txt");
    TumReplaceCharacter(text, '/', '|');
    EXPECT_STREQ(text, "c:|dir|sub|file.txt");
    EXPECT_EQ(TumStringToUpper(text), 0u);
    EXPECT_STREQ(text, "C:|DIR|SUB|FILE.TXT");
    EXPECT_EQ(TumToUpper(0xE9), 0xE9);  // ASCII letters only
    EXPECT_EQ(TumToUpper('q'), 'Q');
    EXPECT_EQ(TumToLower('['), '[');

    EXPECT_EQ(TumCompareStringsNoCase("Hello", "hELLO"), 0);
    EXPECT_LT(TumCompareStringsNoCase("ab", "abc"), 0);  // the terminator compares below a letter
    EXPECT_GT(TumCompareStringsNoCase("B", "a"), 0);
    EXPECT_EQ(TumCompareStringsNoCase("a", "c"), 'a' - 'c');
}

}  // namespace
