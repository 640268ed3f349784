// The terminal layer: an ANSI terminal driven as an 80-column PC text screen.
//
// Raw, non-blocking input; output at a cursor position in colour; a shadow copy
// of everything printed so that screens can be saved and restored; key
// sequences decoded to PC scan codes; Ctrl-C turned into a flag, and the
// terminal put back before a signal ends the program. Every system call goes
// through the OS-call table so that tests can replace any of them.
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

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

// Signals whose default action ends the program: Ctrl-\\ (quit), a request
// to end (terminate), a lost line (hang-up), the user signals, an alarm no
// timer of the program asked for, a write to a closed pipe, the time and
// file-size limits, a power failure, and the crashes (a bad memory access, a
// bus error, an arithmetic fault, an illegal instruction, a bad system call,
// a coprocessor stack fault); the real-time signals besides. Ended while the
// console holds the terminal raw, with the cursor hidden, the program would
// leave its shell unusable, so their handler first puts the terminal back as
// TumExit does and then lets the signal take its default action (a crash
// still dumps its core). Only a signal whose action is still the default is
// caught: one the program ignores stays ignored, and one it handles (the
// library's timers take the alarm, a sanitizer its crashes) keeps its
// handler. Interrupt, abort and trap belong to the Ctrl-Break handling.
constexpr int kEndingSignals[] = {SIGQUIT, SIGTERM, SIGHUP,  SIGUSR1,   SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                                  SIGXCPU, SIGXFSZ, SIGPROF, SIGIO,     SIGPWR,  SIGSEGV, SIGBUS,  SIGFPE,
                                  SIGILL,  SIGSYS,  SIGSTKFLT};
// Whether each signal (by number) was caught here.
volatile sig_atomic_t g_ending_caught[NSIG] = {};
volatile sig_atomic_t g_signals_caught = 0;

// Job control: Ctrl-Z (SIGTSTP) stops the program with the terminal put back;
// continued (SIGCONT), the terminal is made raw again and the screen repainted
// by the next key read, since a shell in between has drawn over it. A size
// change (SIGWINCH) repaints too, or names the size the screens need.
volatile sig_atomic_t g_stop_caught = 0;
volatile sig_atomic_t g_continue_caught = 0;
volatile sig_atomic_t g_size_caught = 0;
volatile sig_atomic_t g_repaint_wanted = 0;
volatile sig_atomic_t g_size_changed = 0;
volatile sig_atomic_t g_terminal_raw = 0;  // the raw settings are in force
bool g_too_small = false;                   // the too-small notice is shown instead of the screen

void EndingSignalHandler(int signal_number);
void StopSignalHandler(int signal_number);
void ContinueSignalHandler(int signal_number);
void SizeSignalHandler(int signal_number);

// Installs a handler where the signal still has its default action; true when it did.
bool CatchIfDefault(int signal_number, VEK_OS_SIGNAL_HANDLER handler) {
    VEK_OS_SIGNAL_HANDLER previous = VEK_OS.SetSignalHandler(signal_number, handler);
    if (previous == SIG_DFL) return true;
    VEK_OS.SetSignalHandler(signal_number, previous);
    return false;
}

// Gives a caught signal its default action back, unless the program has put
// a handler of its own in place since.
void ReleaseSignal(int signal_number, VEK_OS_SIGNAL_HANDLER ours) {
    VEK_OS_SIGNAL_HANDLER current = VEK_OS.SetSignalHandler(signal_number, SIG_DFL);
    if (current != ours) VEK_OS.SetSignalHandler(signal_number, current);
}

// Runs in signal context: only writes and terminal calls, no buffered output.
// The colours and cursor the program started with come back, the cursor goes
// to the screen's last row (where a shell's next line belongs), and the
// terminal gets the settings it had.
void PutTerminalBack(bool to_last_row) {
    if (Global_InitializeGraphics) {
        const char* colors[2] = {Global_TumColorTable[Global_OriginalForegroundColor & 15],
                                 Global_BackgroundColorTable[Global_OriginalBackgroundColor & 7]};
        for (const char* sequence : colors) VEK_OS.Write(STDOUT_FILENO, sequence, strlen(sequence));
        const char show_cursor[6] = {kEscape, '[', '?', '2', '5', 'h'};
        VEK_OS.Write(STDOUT_FILENO, show_cursor, sizeof(show_cursor));
        if (to_last_row) {
            char last_row[12] = {kEscape, '[', static_cast<char>('0' + Global_MaxRows / 10),
                                 static_cast<char>('0' + Global_MaxRows % 10), ';', '1', 'H'};
            VEK_OS.Write(STDOUT_FILENO, last_row, 7);
        }
    }
    if (g_saved_terminal_valid) VEK_OS.TerminalSetAttributes(STDIN_FILENO, TCSANOW, &Global_SavedTerminal);
    g_terminal_raw = 0;
}

void ReleaseEndingSignals() {
    if (!g_signals_caught) return;
    g_signals_caught = 0;
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        if (g_ending_caught[signal_number]) ReleaseSignal(signal_number, EndingSignalHandler);
        g_ending_caught[signal_number] = 0;
    }
    if (g_stop_caught) ReleaseSignal(SIGTSTP, StopSignalHandler);
    if (g_continue_caught) ReleaseSignal(SIGCONT, ContinueSignalHandler);
    if (g_size_caught) ReleaseSignal(SIGWINCH, SizeSignalHandler);
    g_stop_caught = 0;
    g_continue_caught = 0;
    g_size_caught = 0;
}

// Only calls that are safe in a signal handler: writes, terminal settings,
// signal actions and the raise. A crash from a fault comes back when the
// handler returns to the instruction that caused it, then with the default
// action; one sent by another process is the raised one.
void EndingSignalHandler(int signal_number) {
    PutTerminalBack(false);
    ReleaseEndingSignals();
    // Held until this handler returns, then taken with its default action.
    VEK_OS.RaiseSignal(signal_number);
}

// Makes the terminal raw again after a stop; the screen is repainted by the
// next key read.
void TakeTerminalAgain() {
    if (!g_signals_caught) return;
    VEK_OS.TerminalSetAttributes(STDIN_FILENO, TCSANOW, &Global_CurrentTerminal);
    g_terminal_raw = 1;
    g_repaint_wanted = 1;
}

void StopSignalHandler(int signal_number) {
    const int saved_errno = errno;
    PutTerminalBack(true);
    // Stop now, by the default action: the signal is held while its handler
    // runs, so it is let through for the raise.
    VEK_OS.SetSignalHandler(signal_number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    VEK_OS.SetSignalMask(SIG_UNBLOCK, &stop, nullptr);
    VEK_OS.RaiseSignal(signal_number);
    // Continued.
    VEK_OS.SetSignalMask(SIG_BLOCK, &stop, nullptr);
    VEK_OS.SetSignalHandler(signal_number, StopSignalHandler);
    TakeTerminalAgain();
    errno = saved_errno;
}

// Also a continue after a stop the program could not catch (SIGSTOP).
void ContinueSignalHandler(int) {
    const int saved_errno = errno;
    TakeTerminalAgain();
    errno = saved_errno;
}

void SizeSignalHandler(int) { g_size_changed = 1; }

void CatchSignals() {
    if (g_signals_caught) return;
    for (int signal_number : kEndingSignals) {
        g_ending_caught[signal_number] = CatchIfDefault(signal_number, EndingSignalHandler) ? 1 : 0;
    }
    // The real-time signals the C library leaves to programs.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && signal_number < NSIG; signal_number++) {
        g_ending_caught[signal_number] = CatchIfDefault(signal_number, EndingSignalHandler) ? 1 : 0;
    }
    g_stop_caught = CatchIfDefault(SIGTSTP, StopSignalHandler) ? 1 : 0;
    g_continue_caught = CatchIfDefault(SIGCONT, ContinueSignalHandler) ? 1 : 0;
    g_size_caught = CatchIfDefault(SIGWINCH, SizeSignalHandler) ? 1 : 0;
    g_signals_caught = 1;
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
// a plain byte; Escape alone (also when anything but "[" or "O" follows);
// ESC O x; ESC [ [ x; ESC [ digits and semicolons, then the final byte. A key that would run past the bytes at hand is not
// whole: its length is then all the bytes. A sequence longer than a key's
// seven bytes is cut there.
size_t KeyLength(const uint8_t* bytes, size_t count, bool* whole) {
    *whole = true;
    if (bytes[0] != kEscape) return 1;
    if (count == 1) {
        *whole = false;
        return 1;
    }
    // Only "[" and "O" begin a key's sequence: after anything else the Escape
    // is a key of its own and the byte after it the next key, however soon
    // it came (Escape and then a letter typed quickly are two keys).
    if (bytes[1] != '[' && bytes[1] != 'O') return 1;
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

// The size the terminal reports; false when it reports none.
bool TerminalSize(uint32_t* columns, uint32_t* rows) {
    struct winsize size = {};
    if (VEK_OS.Ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

// Written over the whole terminal, outside the shadow screen, which keeps
// the screen for when the terminal is large enough again.
void ShowSizeNotice(uint32_t columns, uint32_t rows) {
    char notice[160];
    snprintf(notice, sizeof(notice), "%s%s%c[2J%c[H%c[?25hThe terminal is %ux%u; the screens need at least %ux%u.",
             Global_TumColorTable[Global_OriginalForegroundColor & 15],
             Global_BackgroundColorTable[Global_OriginalBackgroundColor & 7], kEscape, kEscape, kEscape,
             static_cast<unsigned>(columns), static_cast<unsigned>(rows), static_cast<unsigned>(TUM_COLUMNS),
             static_cast<unsigned>(Global_MaxRows));
    _TumWrite(notice);
}

// Draws the shadow screen again as it stands, with the cursor, its state and
// the colours where they were.
void RepaintScreen() {
    static TUM_SCREEN copy;
    copy = Global_CurrentScreen;
    const uint8_t row = Global_CurrentRow, column = Global_CurrentColumn;
    const uint32_t foreground = Global_CurrentForegroundColor, background = Global_CurrentBackgroundColor;
    char erase[5] = {kEscape, '[', '2', 'J', '\0'};
    _TumWrite(erase);
    TumSetCursorState(Global_CurrentCursor);
    TumRestoreScreen(&copy);
    TumSetBackgroundColor(background);
    TumSetForegroundColor(foreground);
    if (TumSetCursorPosition(row, column) != VEK_SUCCESS) {
        Global_CurrentRow = row;
        Global_CurrentColumn = column;
    }
}

// Run before each key read, outside signal context: after a continue or a
// size change the screen is drawn again, or, on a terminal now smaller than
// the screen, the size it needs is named until it is large enough. False
// while that notice is shown (no key is taken then).
bool ServiceScreenChanges() {
    if (!g_size_changed && !g_repaint_wanted) return !g_too_small;
    g_size_changed = 0;
    g_repaint_wanted = 0;
    if (!Global_InitializeGraphics || !g_signals_caught) return true;
    uint32_t columns = 0, rows = 0;
    if (TerminalSize(&columns, &rows) && (columns < TUM_COLUMNS || rows < Global_MaxRows)) {
        ShowSizeNotice(columns, rows);
        g_too_small = true;
        return false;
    }
    g_too_small = false;
    RepaintScreen();
    return true;
}

// One key's bytes (at most 7) into `bytes`, which holds kKeyReadSize + 1 and
// is left zero after them; 0 when no whole key is at hand yet. Standard input
// is read when nothing is pending, and when the pending key is not whole: its
// remaining bytes are taken into the window behind it. The stream's
// end-of-file and error marks are cleared, since a raw read of nothing sets them.
ssize_t ReadKeyBytes(uint8_t* bytes) {
    if (!ServiceScreenChanges()) {
        // Keys typed at the size notice would act on a screen nobody sees.
        uint8_t dropped[64];
        while (VEK_OS.Read(STDIN_FILENO, dropped, sizeof(dropped)) > 0) {
        }
        clearerr(stdin);
        g_pending_count = 0;
        g_key_incomplete = false;
        return 0;
    }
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

void EncodeUtf8(uint32_t code_point, char* text) {
    auto* out = reinterpret_cast<unsigned char*>(text);
    if (code_point < 0x80) {
        out[0] = static_cast<unsigned char>(code_point);
    } else if (code_point < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | code_point >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | code_point >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (code_point >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    } else {
        out[0] = static_cast<unsigned char>(0xF0 | code_point >> 18);
        out[1] = static_cast<unsigned char>(0x80 | (code_point >> 12 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (code_point >> 6 & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    }
}

// The locale's character set, read at initialisation.
bool g_utf8_terminal = false;

bool NamesUtf8(const char* locale) {
    if (locale == nullptr) return false;
    for (const char* p = locale; *p != '\0'; p++) {
        if ((p[0] | 0x20) == 'u' && (p[1] | 0x20) == 't' && (p[2] | 0x20) == 'f') {
            const char* digits = p[3] == '-' ? p + 4 : p + 3;
            if (digits[0] == '8' && (digits[1] == '\0' || digits[1] == '@' || digits[1] == '.')) return true;
        }
    }
    return false;
}

// Whether a locale's character set is ASCII: no locale, "C" or "POSIX"
// (with no character set named, or an ASCII one).
bool NamesAscii(const char* locale) {
    if (locale == nullptr || locale[0] == '\0') return true;
    const char* dot = strchr(locale, '.');
    const size_t language = dot != nullptr ? static_cast<size_t>(dot - locale) : strcspn(locale, "@");
    const bool plain = (language == 1 && locale[0] == 'C') || (language == 5 && strncmp(locale, "POSIX", 5) == 0);
    if (dot == nullptr) return plain;
    const size_t set = strcspn(dot + 1, "@");
    for (const char* ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "646"}) {
        if (strlen(ascii) == set && strncasecmp(dot + 1, ascii, set) == 0) return true;
    }
    return false;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set names the locale.
const char* LocaleName() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = VEK_OS.GetEnv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

bool LocaleIsUtf8() { return NamesUtf8(LocaleName()); }

// The locale's character set is ASCII, read at initialisation.
bool g_ascii_locale = true;

void SetCell(uint32_t column, uint8_t character, uint32_t code_point) {
    TUM_SCREEN_CELL& cell = Global_CurrentScreen.Cells[Global_CurrentRow][column];
    cell.ForegroundColor = Global_CurrentForegroundColor;
    cell.BackgroundColor = Global_CurrentBackgroundColor;
    cell.Character = character;
    cell.CodePoint = code_point;
}

// A wide character cut in two by a print loses its other half: the terminal
// blanks it, and so does the shadow screen.
void BlankCell(uint32_t column) {
    TUM_SCREEN_CELL& cell = Global_CurrentScreen.Cells[Global_CurrentRow][column];
    cell.Character = ' ';
    cell.CodePoint = 0;
}

// Prints a text (or, as drawing, PC line-drawing codes) at the cursor, cut to
// the columns left on the line, and records it in the shadow screen: one cell
// per byte on an 8-bit terminal, one per column of each character on a UTF-8
// one. Answers the columns printed.
size_t PrintCells(const unsigned char* text, size_t length, bool drawing) {
    // The text is one line: whatever would pass column 80 is cut off.
    const size_t room = Global_CurrentColumn < TUM_COLUMNS ? TUM_COLUMNS - Global_CurrentColumn : 0;
    const bool shadow = Global_CurrentRow < TUM_MAX_ROWS;
    const uint32_t first = Global_CurrentColumn;

    // Colours are re-sent, since anything printed around the library may have changed them.
    if (Global_CurrentForegroundColor < 16) fputs(Global_TumColorTable[Global_CurrentForegroundColor], stdout);
    if (Global_CurrentBackgroundColor < 8) fputs(Global_BackgroundColorTable[Global_CurrentBackgroundColor], stdout);

    const bool ansi_terminal = strcmp(Global_TermType, "ansi") == 0;
    const bool decode = g_utf8_terminal && !drawing;
    if (shadow && room > 0 && first > 0 && Global_CurrentScreen.Cells[Global_CurrentRow][first].CodePoint ==
                                               TUM_WIDE_CONTINUATION) {
        BlankCell(first - 1);
    }
    size_t used = 0;
    for (size_t i = 0; i < length && used < room;) {
        const unsigned char byte = text[i];
        uint32_t code_point = 0;
        size_t bytes = decode && byte >= 0x80 ? _TumDecodeUtf8(text + i, length - i, &code_point) : 0;
        if (decode && byte >= 0x80) {
            uint32_t columns = bytes != 0 ? _TumCharacterColumns(code_point) : 0;
            if (bytes == 0 || columns == 0 || _TumIsControlCharacter(code_point)) {
                fputc('?', stdout);
                if (shadow) SetCell(first + used, '?', 0);
                i += bytes != 0 ? bytes : 1;
                used++;
                continue;
            }
            if (used + columns > room) break;
            fwrite(text + i, 1, bytes, stdout);
            if (shadow) {
                SetCell(first + used, '?', code_point);
                if (columns == 2) SetCell(first + used + 1, ' ', TUM_WIDE_CONTINUATION);
            }
            i += bytes;
            used += columns;
            continue;
        }
        // A byte that is a character: a control byte of text is shown as '?'.
        const unsigned char shown = !drawing && _TumIsControlByte(byte) ? '?' : byte;
        WriteCharacter(shown, ansi_terminal);
        if (shadow) SetCell(first + used, shown, 0);
        i++;
        used++;
    }
    fflush(stdout);
    if (shadow && first + used < TUM_COLUMNS &&
        Global_CurrentScreen.Cells[Global_CurrentRow][first + used].CodePoint == TUM_WIDE_CONTINUATION) {
        BlankCell(first + used);
    }
    Global_CurrentColumn = static_cast<uint8_t>(Global_CurrentColumn + used);
    return used;
}

}  // namespace

void _TumWrite(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

bool _TumUtf8Terminal() { return g_utf8_terminal; }

bool _TumTypedByteShown(unsigned char byte) {
    if (_TumIsControlByte(byte) || (byte >= 0x80 && g_ascii_locale)) return false;
    for (const BoxCharacter& box : kBoxCharacters) {
        if (box.Code == byte) return false;
    }
    return true;
}

int _TumPrintDrawing(const char* codes) {
    if (codes == nullptr) return 0;
    return static_cast<int>(PrintCells(reinterpret_cast<const unsigned char*>(codes), strlen(codes), true));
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
        uint32_t columns = 0, rows = 0, needed = fifty_rows ? 50 : 25;
        if (TerminalSize(&columns, &rows) && (columns < TUM_COLUMNS || rows < needed)) {
            printf("The terminal is %ux%u; the screens need at least %ux%u. Enlarge it and start again.\n",
                   static_cast<unsigned>(columns), static_cast<unsigned>(rows), static_cast<unsigned>(TUM_COLUMNS),
                   static_cast<unsigned>(needed));
            fflush(stdout);
            // Graphics were asked for: the default scheme is current, as when output is no terminal.
            TumSetDefaultColorScheme();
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
    g_utf8_terminal = LocaleIsUtf8();
    g_ascii_locale = !g_utf8_terminal && NamesAscii(LocaleName());

    // Settings an earlier initialisation read are not this terminal's now.
    g_saved_terminal_valid = false;
    if (VEK_OS.TerminalGetAttributes(STDIN_FILENO, &Global_SavedTerminal) != 0) {
        return _TumMakeStatus(TUM_INITIALIZATION_FAILED);
    }
    g_saved_terminal_valid = true;
    CatchSignals();
    Global_CurrentTerminal = Global_SavedTerminal;
    Global_CurrentTerminal.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | ICRNL | IUCLC | IXON);
    Global_CurrentTerminal.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    Global_CurrentTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    Global_CurrentTerminal.c_cc[VMIN] = 0;
    Global_CurrentTerminal.c_cc[VTIME] = 0;
    if (graphics) Global_CurrentTerminal.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Keys typed before the screens are up (while the program loads) are
    // dropped: the cooked terminal has echoed them and turned Enter into a
    // line feed, so passed on they would land in the first field as text.
    VEK_OS.TerminalSetAttributes(STDIN_FILENO, TCSAFLUSH, &Global_CurrentTerminal);
    g_terminal_raw = 1;
    g_repaint_wanted = 0;
    g_size_changed = 0;
    g_too_small = false;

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
    g_terminal_raw = 0;
    ReleaseEndingSignals();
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
    return static_cast<int>(PrintCells(reinterpret_cast<const unsigned char*>(buffer), length, false));
}

VEK_STATUS TumClearScreen() {
    if (!IsStandardOutputTerminal()) return VEK_SUCCESS;
    if (!Global_InitializeGraphics) {
        // The terminal's own clear command knows its codes; what was printed
        // goes out before it.
        fflush(stdout);
        return static_cast<VEK_STATUS>(VEK_OS.System("clear"));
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
            cell.CodePoint = 0;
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
            // A wide character's right half came with its left one.
            if (cell.CodePoint == TUM_WIDE_CONTINUATION) continue;
            TumSetCursorPosition(static_cast<uint32_t>(row), column);
            TumSetBackgroundColor(cell.BackgroundColor);
            TumSetForegroundColor(cell.ForegroundColor);
            if (cell.CodePoint != 0) {
                char text[5] = {};
                EncodeUtf8(cell.CodePoint, text);
                TumPrintf("%s", text);
            } else if (g_utf8_terminal && cell.Character >= 0x80) {
                const char code[2] = {static_cast<char>(cell.Character), '\0'};
                _TumPrintDrawing(code);
            } else {
                TumPrintf("%c", cell.Character);
            }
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
