// The terminal layer: an ANSI terminal driven as an 80-column PC text screen.
//
// Raw, non-blocking input; output at a cursor position in colour; a shadow copy
// of everything printed so that screens can be saved and restored; key
// sequences decoded to PC scan codes; Ctrl-C turned into a flag, and the
// terminal put back before a signal ends the program. Every system call goes
// through the OS-call table so that tests can replace any of them.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tum_internal.h"
#include "vek_os.h"
#include "vek_oscalls.h"

extern "C" {

BOOLEAN Global_InitializeGraphics = FALSE;
uint8_t Global_MaxRows = 25;
uint8_t Global_CurrentRow = 0;
uint8_t Global_CurrentColumn = 0;
uint32_t Global_CurrentForegroundColor = 0;
uint32_t Global_CurrentBackgroundColor = 0;
uint32_t Global_OriginalForegroundColor = 0;
uint32_t Global_OriginalBackgroundColor = 0;
BOOLEAN Global_CurrentCursor = FALSE;
volatile BOOLEAN Global_CtrlBreakPressed = FALSE;
char Global_TermType[TUM_TERM_TYPE_SIZE] = "";
struct termios Global_SavedTerminal;
struct termios Global_CurrentTerminal;
char Global_TumColorTable[16][TUM_COLOR_SEQUENCE_SIZE];
char Global_BackgroundColorTable[8][TUM_COLOR_SEQUENCE_SIZE];
TUM_SCREEN Global_CurrentScreen;

}  // extern "C"

namespace {

constexpr char kEscape = 27;
constexpr size_t kKeyReadSize = 7;

// Exit only puts back settings that initialisation actually read; a zeroed
// record applied to a terminal would leave it unusable.
bool g_saved_terminal_valid = false;

constexpr const char* kForegroundFormats[16] = {
    "%c[0;30m", "%c[0;34m", "%c[0;32m", "%c[0;36m", "%c[0;31m", "%c[0;35m", "%c[0;33m", "%c[0;37m",
    "%c[1;30m", "%c[1;34m", "%c[1;32m", "%c[1;36m", "%c[1;31m", "%c[1;35m", "%c[1;33m", "%c[1;37m",
};
constexpr const char* kBackgroundFormats[8] = {
    "%c[40m", "%c[44m", "%c[42m", "%c[46m", "%c[41m", "%c[45m", "%c[43m", "%c[47m",
};

// Box characters of the PC character set and their DEC special-graphics letters.
// Besides the frames' six, the buffer screen's character column uses the thin
// vertical line (179) as its separator and the middle dot (250) for bytes
// below 32: sent as they are, these bytes are no character at all to a UTF-8
// terminal, which then shows nothing and leaves the cell's old contents.
struct BoxCharacter {
    unsigned char Code;
    char Ansi;      // the ASCII stand-in on a terminal of type "ansi"
    char Graphics;  // the letter in the special-graphics set
};
constexpr BoxCharacter kBoxCharacters[] = {
    {186, '|', 'x'}, {187, '-', 'k'}, {188, '-', 'j'}, {200, '-', 'm'},
    {201, '-', 'l'}, {205, '-', 'q'}, {179, '|', 'x'}, {250, '.', '~'},
};

// Signals whose default action ends the program: Ctrl-\ (quit), a request
// to end (terminate) and a lost line (hang-up). Ended while the console holds
// the terminal raw, with the cursor hidden, the program would leave its shell
// unusable, so their handler first puts the terminal back as TumExit does and
// then lets the signal take the action the program had for it.
constexpr int kEndingSignals[] = {SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t kEndingSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);
VEK_OS_SIGNAL_HANDLER g_ending_previous[kEndingSignalCount];
volatile sig_atomic_t g_ending_caught = 0;

void PutBackEndingSignals() {
    if (!g_ending_caught) return;
    g_ending_caught = 0;
    for (size_t i = 0; i < kEndingSignalCount; i++) VEK_OS.SetSignalHandler(kEndingSignals[i], g_ending_previous[i]);
}

// Runs in signal context: only writes and terminal calls, no buffered output.
void RestoreTerminalAndEnd(int signal_number) {
    if (Global_InitializeGraphics) {
        const char* colors[2] = {Global_TumColorTable[Global_OriginalForegroundColor & 15],
                                 Global_BackgroundColorTable[Global_OriginalBackgroundColor & 7]};
        for (const char* sequence : colors) VEK_OS.Write(STDOUT_FILENO, sequence, strlen(sequence));
        const char show_cursor[6] = {kEscape, '[', '?', '2', '5', 'h'};
        VEK_OS.Write(STDOUT_FILENO, show_cursor, sizeof(show_cursor));
    }
    if (g_saved_terminal_valid) VEK_OS.TerminalSetAttributes(STDIN_FILENO, TCSANOW, &Global_SavedTerminal);
    PutBackEndingSignals();
    // Held until this handler returns, then taken with the program's own action.
    VEK_OS.RaiseSignal(signal_number);
}

// A signal the program was started ignoring stays ignored.
void CatchEndingSignals() {
    if (g_ending_caught) return;
    for (size_t i = 0; i < kEndingSignalCount; i++) {
        g_ending_previous[i] = VEK_OS.SetSignalHandler(kEndingSignals[i], RestoreTerminalAndEnd);
        if (g_ending_previous[i] == SIG_IGN) VEK_OS.SetSignalHandler(kEndingSignals[i], SIG_IGN);
    }
    g_ending_caught = 1;
}

bool IsStandardOutputTerminal() { return VEK_OS.IsTerminal(STDOUT_FILENO) != 0; }

void WriteBytes(const char* bytes, size_t length) { fwrite(bytes, 1, length, stdout); }

void BuildColorTables() {
    for (int i = 0; i < 16; i++) {
        snprintf(Global_TumColorTable[i], TUM_COLOR_SEQUENCE_SIZE, kForegroundFormats[i], kEscape);
    }
    for (int i = 0; i < 8; i++) {
        snprintf(Global_BackgroundColorTable[i], TUM_COLOR_SEQUENCE_SIZE, kBackgroundFormats[i], kEscape);
    }
}

void WriteCharacter(unsigned char character, bool ansi_terminal) {
    for (const BoxCharacter& box : kBoxCharacters) {
        if (box.Code != character) continue;
        if (ansi_terminal) {
            fputc(box.Ansi, stdout);
        } else {
            char sequence[8] = {kEscape, '(', '0', box.Graphics, kEscape, '(', 'B', '\0'};
            WriteBytes(sequence, 7);
        }
        return;
    }
    fputc(character, stdout);
}

// Bytes read from standard input and not yet handed out: one read may bring
// several keys (typed quickly, pasted, sent by a script or over a slow line),
// and each call hands out one, so none is lost.
uint8_t g_pending_keys[64];
size_t g_pending_count = 0;

// A key whose first bytes came without the rest (a burst cut at the end of the
// window, or a line that delivers a sequence in pieces) waits for the rest this
// long after its last byte came; then it counts as the key it is so far. A
// lone Escape is such a key, so this is also how long an Escape press waits.
constexpr uint64_t kKeyRestWaitNanoseconds = 100ull * 1000 * 1000;
bool g_key_incomplete = false;
uint64_t g_key_last_byte_time = 0;

// Whether a key that is not whole may still wait for its remaining bytes. A
// clock that can't be read lets nothing wait, so an Escape is never held back.
bool KeyRestMayStillCome(bool bytes_came) {
    struct timespec clock = {};
    if (VEK_OS.ClockGetTime(CLOCK_MONOTONIC, &clock) != 0) return false;
    const uint64_t now = static_cast<uint64_t>(clock.tv_sec) * 1000000000ull + static_cast<uint64_t>(clock.tv_nsec);
    if (!g_key_incomplete || bytes_came) g_key_last_byte_time = now;
    g_key_incomplete = true;
    return now - g_key_last_byte_time < kKeyRestWaitNanoseconds;
}

// The length of the key at the start of `bytes`, and whether the key is whole:
// a plain byte; Escape alone (also when another Escape follows); ESC O x;
// ESC [ [ x; ESC [ digits and semicolons, then the final byte; any other
// ESC x pair is one key. A key that would run past the bytes at hand is not
// whole: its length is then all the bytes. A sequence longer than a key's
// seven bytes is cut there.
size_t KeyLength(const uint8_t* bytes, size_t count, bool* whole) {
    *whole = true;
    if (bytes[0] != kEscape) return 1;
    if (count == 1) {
        *whole = false;
        return 1;
    }
    if (bytes[1] == kEscape) return 1;
    size_t length = 2;
    if (bytes[1] == 'O') {
        length = 3;
    } else if (bytes[1] == '[') {
        if (count > 2 && bytes[2] == '[') {
            length = 4;
        } else {
            size_t i = 2;
            while (i < count && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
            length = i + 1;
        }
    }
    if (length > kKeyReadSize) return kKeyReadSize;
    if (length > count) {
        *whole = false;
        return count;
    }
    return length;
}

// One key's bytes (at most 7) into `bytes`, which holds kKeyReadSize + 1 and
// is left zero after them; 0 when no whole key is at hand yet. Standard input
// is read when nothing is pending, and when the pending key is not whole: its
// remaining bytes are taken into the window behind it. The stream's
// end-of-file and error marks are cleared, since a raw read of nothing sets them.
ssize_t ReadKeyBytes(uint8_t* bytes) {
    bool whole = false;
    size_t length = g_pending_count > 0 ? KeyLength(g_pending_keys, g_pending_count, &whole) : 0;
    if (!whole) {
        ssize_t count = VEK_OS.Read(STDIN_FILENO, g_pending_keys + g_pending_count,
                                    sizeof(g_pending_keys) - g_pending_count);
        clearerr(stdin);
        if (count > 0) g_pending_count += static_cast<size_t>(count);
        if (g_pending_count == 0) return count;
        length = KeyLength(g_pending_keys, g_pending_count, &whole);
        if (!whole && KeyRestMayStillCome(count > 0)) return 0;
    }
    g_key_incomplete = false;
    memset(bytes, 0, kKeyReadSize + 1);
    memcpy(bytes, g_pending_keys, length);
    g_pending_count -= length;
    memmove(g_pending_keys, g_pending_keys + length, g_pending_count);
    return static_cast<ssize_t>(length);
}

}  // namespace

void _TumWrite(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

extern "C" {

// ---------------------------------------------------------------------------
// Set-up and tear-down.

VEK_STATUS TumInitialize(BOOLEAN fifty_rows, BOOLEAN graphics) {
    Global_InitializeGraphics = graphics;
    Global_CurrentForegroundColor = Global_OriginalForegroundColor = TUM_LIGHT_GREY;
    Global_CurrentBackgroundColor = Global_OriginalBackgroundColor = TUM_BLACK;
    Global_CtrlBreakPressed = FALSE;
    BuildColorTables();

    if (!IsStandardOutputTerminal()) {
        if (!graphics) return VEK_SUCCESS;
        TumSetDefaultColorScheme();
        return _TumMakeStatus(TUM_INITIALIZATION_FAILED);
    }

    // A terminal smaller than the screen would wrap and scroll every drawing:
    // say so plainly instead. A size the terminal does not report (0) is taken
    // as large enough.
    if (graphics) {
        struct winsize size = {};
        uint32_t rows = fifty_rows ? 50 : 25;
        if (VEK_OS.Ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0 &&
            (size.ws_col < TUM_COLUMNS || size.ws_row < rows)) {
            printf("The terminal is %ux%u; the screens need at least %ux%u. Enlarge it and start again.\n",
                   static_cast<unsigned>(size.ws_col), static_cast<unsigned>(size.ws_row),
                   static_cast<unsigned>(TUM_COLUMNS), static_cast<unsigned>(rows));
            fflush(stdout);
            return _TumMakeStatus(TUM_INITIALIZATION_FAILED);
        }
    }

    _TumSetCtrlBreakHandling(TRUE);

    if (graphics) {
        char reset[3] = {kEscape, 'c', '\0'};
        _TumWrite(reset);
        printf("%c%%@", kEscape);  // select the default character set
        fflush(stdout);
        _TumSetMaxRows(fifty_rows);
    }

    const char* term = VEK_OS.GetEnv("TERM");
    snprintf(Global_TermType, sizeof(Global_TermType), "%s", term != nullptr ? term : "");

    // Settings an earlier initialisation read are not this terminal's now.
    g_saved_terminal_valid = false;
    if (VEK_OS.TerminalGetAttributes(STDIN_FILENO, &Global_SavedTerminal) != 0) {
        return _TumMakeStatus(TUM_INITIALIZATION_FAILED);
    }
    g_saved_terminal_valid = true;
    CatchEndingSignals();
    Global_CurrentTerminal = Global_SavedTerminal;
    Global_CurrentTerminal.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | ICRNL | IUCLC | IXON);
    Global_CurrentTerminal.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    Global_CurrentTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    Global_CurrentTerminal.c_cc[VMIN] = 0;
    Global_CurrentTerminal.c_cc[VTIME] = 0;
    if (graphics) Global_CurrentTerminal.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    VEK_OS.TerminalSetAttributes(STDIN_FILENO, TCSANOW, &Global_CurrentTerminal);

    if (graphics) {
        TumSetCursorState(FALSE);
        TumSetDefaultColorScheme();
        TumSetForegroundColor(TUM_LIGHT_GREY);
        TumSetBackgroundColor(TUM_BLACK);
        TumClearScreen();
    }
    return VEK_SUCCESS;
}

VEK_STATUS TumInitializeWithGraphics(BOOLEAN fifty_rows) { return TumInitialize(fifty_rows, TRUE); }

VEK_STATUS TumExit(BOOLEAN clear_screen) {
    if (VekIsDebugLogFileOpen()) VekCloseDebugLogFile();
    if (!IsStandardOutputTerminal()) return VEK_SUCCESS;

    if (Global_InitializeGraphics) {
        TumSetForegroundColor(Global_OriginalForegroundColor);
        TumSetBackgroundColor(Global_OriginalBackgroundColor);
    }
    if (clear_screen) {
        if (Global_InitializeGraphics) {
            char reset[3] = {kEscape, 'c', '\0'};
            _TumWrite(reset);
        } else {
            TumClearScreen();
        }
    }
    if (Global_InitializeGraphics) TumSetCursorState(TRUE);
    if (g_saved_terminal_valid) VEK_OS.TerminalSetAttributes(STDIN_FILENO, TCSANOW, &Global_SavedTerminal);
    PutBackEndingSignals();
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Output.

VEK_STATUS TumSetCursorPosition(uint32_t row, uint32_t column) {
    if (column >= TUM_COLUMNS || row >= Global_MaxRows) return _TumMakeStatus(TUM_OUT_OF_RANGE);
    if (!IsStandardOutputTerminal()) return VEK_SUCCESS;
    printf("%c[%d;%dH", kEscape, static_cast<int>(row + 1), static_cast<int>(column + 1));
    fflush(stdout);
    Global_CurrentRow = static_cast<uint8_t>(row);
    Global_CurrentColumn = static_cast<uint8_t>(column);
    return VEK_SUCCESS;
}

VEK_STATUS TumGetCursorPosition(uint8_t* row, uint8_t* column) {
    if (row == nullptr || column == nullptr) return VEK_INVALID_PARAMETER;
    *row = Global_CurrentRow;
    *column = Global_CurrentColumn;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetForegroundColor(uint32_t color) {
    if (color > 15) return VEK_INVALID_PARAMETER;
    if (IsStandardOutputTerminal()) {
        Global_CurrentForegroundColor = color;
        _TumWrite(Global_TumColorTable[color]);
    }
    return VEK_SUCCESS;
}

VEK_STATUS TumSetBackgroundColor(uint32_t color) {
    if (color > 15) return VEK_INVALID_PARAMETER;
    if (color > 7) return _TumMakeStatus(TUM_BACKGROUND_COLOR_FAILED);
    if (IsStandardOutputTerminal()) {
        Global_CurrentBackgroundColor = color;
        _TumWrite(Global_BackgroundColorTable[color]);
    }
    return VEK_SUCCESS;
}

uint32_t TumGetForegroundColor() { return Global_CurrentForegroundColor; }
uint32_t TumGetBackgroundColor() { return Global_CurrentBackgroundColor; }

int TumPrintf(const char* format, ...) {
    char buffer[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int formatted = vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    size_t length = formatted > 0 ? strlen(buffer) : 0;

    // The text is one line: whatever would pass column 80 is cut off.
    size_t room = Global_CurrentColumn < TUM_COLUMNS ? TUM_COLUMNS - Global_CurrentColumn : 0;
    if (length > room) length = room;
    buffer[length] = '\0';
    _TumMakeShowable(buffer);

    // Colours are re-sent, since anything printed around the library may have changed them.
    if (Global_CurrentForegroundColor < 16) fputs(Global_TumColorTable[Global_CurrentForegroundColor], stdout);
    if (Global_CurrentBackgroundColor < 8) fputs(Global_BackgroundColorTable[Global_CurrentBackgroundColor], stdout);

    bool ansi_terminal = strcmp(Global_TermType, "ansi") == 0;
    for (size_t i = 0; i < length; i++) WriteCharacter(static_cast<unsigned char>(buffer[i]), ansi_terminal);
    fflush(stdout);

    if (Global_CurrentRow < TUM_MAX_ROWS) {
        for (size_t i = 0; i < length; i++) {
            TUM_SCREEN_CELL& cell = Global_CurrentScreen.Cells[Global_CurrentRow][Global_CurrentColumn + i];
            cell.ForegroundColor = Global_CurrentForegroundColor;
            cell.BackgroundColor = Global_CurrentBackgroundColor;
            cell.Character = static_cast<uint8_t>(buffer[i]);
        }
    }
    Global_CurrentColumn = static_cast<uint8_t>(Global_CurrentColumn + length);
    return static_cast<int>(length);
}

VEK_STATUS TumClearScreen() {
    if (!IsStandardOutputTerminal()) return VEK_SUCCESS;
    if (!Global_InitializeGraphics) {
        // Home and erase, as the terminal's own clear command does, without a shell.
        char clear[8] = {kEscape, '[', 'H', kEscape, '[', '2', 'J', '\0'};
        _TumWrite(clear);
        return VEK_SUCCESS;
    }
    char erase[5] = {kEscape, '[', '2', 'J', '\0'};
    _TumWrite(erase);
    TumSetCursorPosition(0, 0);
    Global_CurrentRow = 0;
    Global_CurrentColumn = 0;
    for (uint32_t row = 0; row < Global_MaxRows && row < TUM_MAX_ROWS; row++) {
        for (TUM_SCREEN_CELL& cell : Global_CurrentScreen.Cells[row]) {
            cell.ForegroundColor = Global_CurrentForegroundColor;
            cell.BackgroundColor = Global_CurrentBackgroundColor;
            cell.Character = ' ';
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS TumSaveScreen(TUM_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    memcpy(screen->Cells, Global_CurrentScreen.Cells, sizeof(screen->Cells[0]) * Global_MaxRows);
    return VEK_SUCCESS;
}

VEK_STATUS TumRestoreScreen(const TUM_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    for (int row = Global_MaxRows - 1; row >= 0; row--) {
        for (uint32_t column = 0; column < TUM_COLUMNS; column++) {
            const TUM_SCREEN_CELL& cell = screen->Cells[row][column];
            TumSetCursorPosition(static_cast<uint32_t>(row), column);
            TumSetBackgroundColor(cell.BackgroundColor);
            TumSetForegroundColor(cell.ForegroundColor);
            TumPrintf("%c", cell.Character);
        }
    }
    return VEK_SUCCESS;
}

// In graphics mode the terminal shows the cursor only where the screens ask
// for it (an edit field); plain output leaves the terminal's cursor alone.
void TumSetCursorState(BOOLEAN visible) {
    Global_CurrentCursor = visible;
    if (!Global_InitializeGraphics || !IsStandardOutputTerminal()) return;
    char sequence[7] = {kEscape, '[', '?', '2', '5', visible ? 'h' : 'l', '\0'};
    _TumWrite(sequence);
}
BOOLEAN TumGetCursorState() { return Global_CurrentCursor; }

BOOLEAN TumIsFiftyRowMode() { return Global_MaxRows != 25; }
void _TumSetMaxRows(BOOLEAN fifty_rows) { Global_MaxRows = fifty_rows ? 50 : 25; }

// ---------------------------------------------------------------------------
// Input.

VEK_STATUS _TumReadKeyNoWait(TUM_KEYSTROKE* key) {
    if (key == nullptr) return VEK_INVALID_PARAMETER;
    if (!IsStandardOutputTerminal()) return _TumMakeStatus(TUM_NO_KEYSTROKE);
    uint8_t bytes[kKeyReadSize + 1] = {};
    if (ReadKeyBytes(bytes) <= 0) {
        key->Code = 0;
        key->IsAscii = 0;
        return _TumMakeStatus(TUM_NO_KEYSTROKE);
    }
    _TumDecodeKeySequence(bytes, key);
    return VEK_SUCCESS;
}

BOOLEAN _TumKeyStarted() { return g_pending_count > 0 ? TRUE : FALSE; }

VEK_STATUS _TumWaitForKey(TUM_KEYSTROKE* key) {
    if (key == nullptr) return VEK_INVALID_PARAMETER;
    if (!IsStandardOutputTerminal()) return VEK_SUCCESS;
    uint8_t bytes[kKeyReadSize + 1] = {};
    // Polling rather than blocking lets the caller's timers and the Ctrl-Break flag be served.
    do {
        VekDelayMilliseconds(10);
    } while (ReadKeyBytes(bytes) <= 0);
    _TumDecodeKeySequence(bytes, key);
    return VEK_SUCCESS;
}

void _TumDecodeKeySequence(const uint8_t* bytes, TUM_KEYSTROKE* key) {
    if (bytes == nullptr || key == nullptr) return;
    if (bytes[0] != kEscape) {
        key->Code = bytes[0] == 127 ? TUM_KEY_BACKSPACE : bytes[0];
        key->IsAscii = 1;
        return;
    }
    key->Code = TUM_KEY_ESCAPE;
    key->IsAscii = 0;

    auto arrow_or_home_end = [](uint8_t letter) -> uint8_t {
        switch (letter) {
        case 'A': return TUM_KEY_UP;
        case 'B': return TUM_KEY_DOWN;
        case 'C': return TUM_KEY_RIGHT;
        case 'D': return TUM_KEY_LEFT;
        case 'H': return TUM_KEY_HOME;
        case 'F': return TUM_KEY_END;
        default: return 0;
        }
    };

    uint8_t code = 0;
    if (bytes[1] == 'O') {
        code = arrow_or_home_end(bytes[2]);
        if (bytes[2] >= 'P' && bytes[2] <= 'S') code = static_cast<uint8_t>(TUM_KEY_F1 + (bytes[2] - 'P'));
    } else if (bytes[1] == '[' && bytes[2] == '[') {
        if (bytes[3] >= 'A' && bytes[3] <= 'E') code = static_cast<uint8_t>(TUM_KEY_F1 + (bytes[3] - 'A'));
    } else if (bytes[1] == '[') {
        // The function keys are told apart by their second digit alone.
        switch (bytes[3]) {
        case '5': code = TUM_KEY_F5; break;
        case '7': code = TUM_KEY_F6; break;
        case '8': code = TUM_KEY_F7; break;
        case '9': code = TUM_KEY_F8; break;
        case '0': code = TUM_KEY_F9; break;
        case '1': code = TUM_KEY_F10; break;
        case '3': code = TUM_KEY_F11; break;
        case '4': code = TUM_KEY_F12; break;
        default: break;
        }
        if (code == 0) code = arrow_or_home_end(bytes[2]);
        if (code == 0 && bytes[3] == '~') {
            switch (bytes[2]) {
            case '1': code = TUM_KEY_HOME; break;
            case '2': code = TUM_KEY_INSERT; break;
            // Delete is a key of its own: read as Escape it would close a box
            // and drop what was typed into its edit field.
            case '3': code = TUM_KEY_DELETE; break;
            case '4': code = TUM_KEY_END; break;
            case '5': code = TUM_KEY_PAGE_UP; break;
            case '6': code = TUM_KEY_PAGE_DOWN; break;
            default: break;
            }
        }
    }
    if (code != 0) key->Code = code;
}

// ---------------------------------------------------------------------------
// Ctrl-Break.

void _TumSetCtrlBreakHandling(BOOLEAN on) {
    VEK_OS_SIGNAL_HANDLER handler = on ? TumControlBreakHandler : SIG_DFL;
    VEK_OS.SetSignalHandler(SIGINT, handler);
    VEK_OS.SetSignalHandler(SIGABRT, handler);
    VEK_OS.SetSignalHandler(SIGTRAP, handler);
    if (on) Global_CtrlBreakPressed = FALSE;
}

// Runs in signal context: it only re-arms itself and raises the flag.
void TumControlBreakHandler(int /*signal_number*/) {
    _TumSetCtrlBreakHandling(TRUE);
    Global_CtrlBreakPressed = TRUE;
}

BOOLEAN TumIsCtrlBreakPressed() { return Global_CtrlBreakPressed; }
void TumClearCtrlBreakPressed() { Global_CtrlBreakPressed = FALSE; }

}  // extern "C"
