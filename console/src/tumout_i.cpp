// Keys as the screens read them: from the terminal or a keystroke script,
// with recording of typed keys and global hot-key traps; and the screens'
// drawing layer: printing at a position and on the status line, framed
// windows (TumDrawWindow), word wrapping and the line editor TumReadLine.
//
// A script file holds one decimal number per key: the key code plus 256 when
// the key is a character. F1 ends a recording (and is not recorded).
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tum_internal.h"
#include "vek_os.h"
#include "vek_oscalls.h"

extern "C" {

TUM_KEY_TRAP Global_KeyTrapTable[TUM_KEY_TRAP_COUNT];
FILE* Global_KeystrokeScriptFile = nullptr;
BOOLEAN Global_ReadingKeystrokeFile = FALSE;
BOOLEAN Global_WritingKeystrokeFile = FALSE;

}  // extern "C"

namespace {

constexpr uint32_t kPlaybackPaceMilliseconds = 200;  // lets the screens follow a replay

bool IsF1(const TUM_KEYSTROKE& key) { return key.Code == TUM_KEY_F1 && key.IsAscii == 0; }

const TUM_KEY_TRAP* FindTrap(uint8_t code) {
    if (code == 0) return nullptr;
    for (const TUM_KEY_TRAP& trap : Global_KeyTrapTable) {
        if (trap.Key == code) return &trap;
    }
    return nullptr;
}

bool ScriptAtEnd(FILE* script) {
    // Skipping the white space after a number shows whether another one follows.
    if (fscanf(script, " ") == EOF) return true;
    return feof(script) != 0 || ferror(script) != 0;
}

// A recording is written as root in the working directory: never through a link.
FILE* OpenRecordingFile(const char* path) {
    int fd = VEK_OS.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* stream = VEK_OS.FdOpen(fd, "w");
    if (stream == nullptr) VEK_OS.Close(fd);
    return stream;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Keystroke scripts.

VEK_STATUS TumStartKeystrokePlayback(const char* path) {
    if (path == nullptr) return VEK_INVALID_PARAMETER;
    FILE* script = VekOpenFile(path, "r");
    if (script == nullptr) return VEK_INVALID_PARAMETER;
    TumStopKeystrokeScript();
    Global_KeystrokeScriptFile = script;
    Global_ReadingKeystrokeFile = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS TumStartKeystrokeRecording(const char* path) {
    if (path == nullptr) return VEK_INVALID_PARAMETER;
    FILE* script = OpenRecordingFile(path);
    if (script == nullptr) return VEK_INVALID_PARAMETER;
    TumStopKeystrokeScript();
    Global_KeystrokeScriptFile = script;
    Global_WritingKeystrokeFile = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS TumStopKeystrokeScript() {
    if (Global_KeystrokeScriptFile != nullptr) VEK_OS.FClose(Global_KeystrokeScriptFile);
    Global_KeystrokeScriptFile = nullptr;
    Global_ReadingKeystrokeFile = FALSE;
    Global_WritingKeystrokeFile = FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _TumReadScriptKey(TUM_KEYSTROKE* key) {
    VEK_STATUS status = _TumMakeStatus(TUM_NO_KEYSTROKE);
    FILE* script = Global_KeystrokeScriptFile;
    if (script == nullptr || !Global_ReadingKeystrokeFile) return status;

    bool at_end = ScriptAtEnd(script);
    if (key != nullptr && !at_end) {
        int number = 0;
        if (fscanf(script, "%d", &number) != 1) {
            at_end = true;  // no number where one must stand: nothing more can be played
        } else {
            if (number != 0) {
                key->Code = static_cast<uint8_t>(number & 0xFF);
                key->IsAscii = static_cast<uint8_t>((number >> 8) & 0xFF);
                VekDelayMilliseconds(kPlaybackPaceMilliseconds);
                status = VEK_SUCCESS;
            }
            at_end = ScriptAtEnd(script);
        }
    }
    if (at_end) TumStopKeystrokeScript();
    return status;
}

VEK_STATUS _TumWriteScriptKey(const TUM_KEYSTROKE* key) {
    if (key == nullptr || Global_KeystrokeScriptFile == nullptr || !Global_WritingKeystrokeFile) {
        return VEK_INVALID_PARAMETER;
    }
    fprintf(Global_KeystrokeScriptFile, "%d\n", key->Code + 256 * key->IsAscii);
    fflush(Global_KeystrokeScriptFile);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Keys.

VEK_STATUS TumGetKeystroke(TUM_KEYSTROKE* key) {
    TUM_KEYSTROKE local = {0, 0};
    if (key == nullptr) key = &local;
    for (;;) {
        if (Global_ReadingKeystrokeFile) {
            VEK_STATUS status = _TumReadScriptKey(key);
            if (status != VEK_SUCCESS) return status;
            if (key->Code == 0) return VEK_SUCCESS;
        } else {
            // Without a terminal nothing is read: the cleared record then answers "no key".
            key->Code = 0;
            key->IsAscii = 0;
            _TumWaitForKey(key);
            if (IsF1(*key) && Global_WritingKeystrokeFile) {
                TumStopKeystrokeScript();
                return VEK_SUCCESS;
            }
            if (Global_WritingKeystrokeFile) _TumWriteScriptKey(key);
            if (key->Code == 0) return VEK_SUCCESS;
        }
        if (key->IsAscii) return VEK_SUCCESS;

        const TUM_KEY_TRAP* trap = FindTrap(key->Code);
        if (trap == nullptr) return VEK_SUCCESS;
        if (trap->Callback != nullptr) trap->Callback(trap->Context);
        // The trap consumed the key: wait for the next one.
    }
}

VEK_STATUS TumPollKeystroke(TUM_KEYSTROKE* key) {
    TUM_KEYSTROKE read = {0, 0};
    VEK_STATUS status = _TumReadKeyNoWait(&read);
    bool script_running = Global_ReadingKeystrokeFile || Global_WritingKeystrokeFile;

    if (status == VEK_SUCCESS && IsF1(read) && !script_running) {
        if (key == nullptr) return status;
        *key = read;
    } else {
        if (status == VEK_SUCCESS && IsF1(read)) TumStopKeystrokeScript();
        if (key != nullptr) *key = read;
        if (Global_ReadingKeystrokeFile) status = _TumReadScriptKey(key);  // the typed key is dropped
        if (status != VEK_SUCCESS || key == nullptr || key->Code == 0) return status;
    }

    if (key->IsAscii) return VEK_SUCCESS;
    const TUM_KEY_TRAP* trap = FindTrap(key->Code);
    if (trap != nullptr && trap->Callback != nullptr) trap->Callback(trap->Context);
    return VEK_SUCCESS;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Printing at a position, windows, word wrapping and the line editor.
//
// Everything draws through the terminal layer, so the shadow screen always
// holds what is shown; the console's colours are put back after a drawing.

namespace {

constexpr size_t kLineCharacters = 79;        // a printed line
constexpr size_t kStatusLineCharacters = 78;  // the status line, from column 1
constexpr uint32_t kLongestLine = 79;         // the line editor's limit
constexpr unsigned char kFrameTopLeft = 201, kFrameTopRight = 187, kFrameBottomLeft = 200,
                        kFrameBottomRight = 188, kFrameHorizontal = 205, kFrameVertical = 186;

uint32_t StatusRow() { return Global_MaxRows - 2u; }

// Formats into a buffer of the printing size and cuts the text to `length`
// characters, whole ones (a character may take several bytes).
void FormatCut(char (&buffer)[TUM_PRINTF_BUFFER_SIZE], size_t length, const char* format, va_list arguments) {
    buffer[0] = '\0';
    if (format != nullptr) vsnprintf(buffer, sizeof(buffer), format, arguments);
    const size_t available = strlen(buffer);
    size_t end = 0;
    for (size_t taken = 0; taken < length && end < available; taken++) {
        const size_t bytes = _TumShownCharacter(buffer + end, available - end, nullptr);
        end += bytes != 0 ? bytes : 1;
    }
    buffer[end] = '\0';
}

// Prints a ready text at a position; nothing is printed off the screen.
VEK_STATUS PrintTextAt(uint32_t row, uint32_t column, const char* text) {
    VEK_STATUS status = TumSetCursorPosition(row, column);
    if (status != VEK_SUCCESS) return status;
    TumPrintf("%s", text);
    return VEK_SUCCESS;
}

// Prints PC line-drawing codes at a position.
VEK_STATUS PrintDrawingAt(uint32_t row, uint32_t column, const char* codes) {
    VEK_STATUS status = TumSetCursorPosition(row, column);
    if (status != VEK_SUCCESS) return status;
    _TumPrintDrawing(codes);
    return VEK_SUCCESS;
}

VEK_STATUS PrintStatusText(const char* text) {
    uint8_t row = 0, column = 0;
    TumGetCursorPosition(&row, &column);
    VEK_STATUS status = PrintTextAt(StatusRow(), 1, text);
    TumSetCursorPosition(row, column);
    return status;
}

void FillBlanks(char* line, size_t count) {
    memset(line, ' ', count);
    line[count] = '\0';
}

// A control character never enters a text: typed, it would be kept in the
// result while shown as '?'. On a terminal that is not UTF-8 a byte is taken
// only when it shows as itself (no C1 control, no code drawn as a line, and
// under an ASCII locale nothing from 0x80 up): each byte of a character the
// terminal sent in UTF-8 is then refused as a key of its own, never kept as
// part of a character. On a UTF-8 terminal bytes from 0x80 up are parts of
// characters, taken or refused whole by the line editor.
bool Accepts(uint32_t kind, uint8_t character) {
    if (character < 32 || character == 127) return false;
    if (!_TumUtf8Terminal() && !_TumTypedByteShown(character)) return false;
    switch (kind) {
    case TUM_INPUT_DECIMAL: return TumIsDecimalDigit(character);
    case TUM_INPUT_DOTTED_DECIMAL: return TumIsDecimalDigit(character) || character == '.';
    case TUM_INPUT_HEX:
    case TUM_INPUT_HEX_OVERTYPE: return TumIsHexDigit(character);
    case TUM_INPUT_BINARY: return character == '0' || character == '1';
    default: return true;
    }
}

// The TUM_EXIT code of an extended key that ends line input, or -1.
int ExtendedExit(uint8_t code) {
    if (code >= TUM_KEY_F1 && code <= TUM_KEY_F10) return TUM_EXIT_F1 + (code - TUM_KEY_F1);
    switch (code) {
    case TUM_KEY_UP: return TUM_EXIT_UP;
    case TUM_KEY_DOWN: return TUM_EXIT_DOWN;
    case TUM_KEY_HOME: return TUM_EXIT_HOME;
    case TUM_KEY_END: return TUM_EXIT_END;
    case TUM_KEY_PAGE_DOWN: return TUM_EXIT_PAGE_DOWN;
    case TUM_KEY_PAGE_UP: return TUM_EXIT_PAGE_UP;
    case TUM_KEY_DELETE: return TUM_EXIT_DELETE;
    case TUM_KEY_INSERT: return TUM_EXIT_INSERT;
    default: return -1;
    }
}

}  // namespace

TumSavedColors _TumSaveColors() { return {TumGetForegroundColor(), TumGetBackgroundColor()}; }

void _TumSetColors(uint32_t foreground, uint32_t background) {
    TumSetForegroundColor(foreground);
    TumSetBackgroundColor(background);
}

void _TumRestoreColors(const TumSavedColors& colors) { _TumSetColors(colors.Foreground, colors.Background); }

void _TumPrintField(uint32_t row, uint32_t column, const char* text, uint32_t width, uint32_t foreground,
                    uint32_t background) {
    char field[TUM_COLUMNS + 1];
    if (width > TUM_COLUMNS) width = TUM_COLUMNS;
    snprintf(field, sizeof(field), "%-*.*s", static_cast<int>(width), static_cast<int>(width),
             text != nullptr ? text : "");
    _TumSetColors(foreground, background);
    PrintTextAt(row, column, field);
}

void _TumReadScreenKey(TUM_KEYSTROKE* key) {
    key->Code = 0;
    key->IsAscii = 0;
    TumGetKeystroke(key);
    if (key->Code == 0 && !Global_ReadingKeystrokeFile && VEK_OS.IsTerminal(STDOUT_FILENO) == 0) {
        key->Code = TUM_KEY_ESCAPE;
        key->IsAscii = 0;
    }
}

extern "C" {

VEK_STATUS TumPrintAt(uint32_t row, uint32_t column, const char* format, ...) {
    char text[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    FormatCut(text, kLineCharacters, format, arguments);
    va_end(arguments);
    return PrintTextAt(row, column, text);
}

VEK_STATUS TumPrintCentered(uint32_t row, const char* format, ...) {
    char text[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    FormatCut(text, kLineCharacters, format, arguments);
    va_end(arguments);
    const size_t columns = _TumTextColumns(text);
    return PrintTextAt(row, static_cast<uint32_t>((TUM_COLUMNS - (columns < TUM_COLUMNS ? columns : TUM_COLUMNS)) / 2),
                       text);
}

VEK_STATUS TumPrintStatusLine(const char* format, ...) {
    char text[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    FormatCut(text, kStatusLineCharacters, format, arguments);
    va_end(arguments);
    return PrintStatusText(text);
}

VEK_STATUS TumPrintStatusLineAndWait(const char* format, ...) {
    char text[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    FormatCut(text, kStatusLineCharacters, format, arguments);
    va_end(arguments);
    VEK_STATUS status = PrintStatusText(text);
    TumGetKeystroke(nullptr);
    FillBlanks(text, strlen(text));
    PrintStatusText(text);
    return status;
}

VEK_STATUS TumEraseStatusLine(const char* format, ...) {
    char text[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    FormatCut(text, kStatusLineCharacters, format, arguments);
    va_end(arguments);
    FillBlanks(text, strlen(text));
    return PrintStatusText(text);
}

VEK_STATUS TumDrawWindow(const TUM_WINDOW* window) {
    if (window == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t top = window->Top, left = window->Left, bottom = window->Bottom, right = window->Right;
    if (left + 1 >= right || top + 1 >= bottom || right > TUM_COLUMNS || bottom > Global_MaxRows) {
        return _TumMakeStatus(TUM_OUT_OF_RANGE);
    }
    // Four work lines, each a whole screen row and its terminator.
    constexpr size_t kWorkLine = TUM_COLUMNS + 2;
    char* work = static_cast<char*>(VEK_ALLOCATE(4 * kWorkLine));
    if (work == nullptr) return 3;
    char* top_line = work;
    char* bottom_line = work + kWorkLine;
    char* fill_line = work + 2 * kWorkLine;
    char* blank = work + 3 * kWorkLine;
    TumSavedColors saved = _TumSaveColors();

    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    bool full_screen = top == 0 && left == 0 && right == TUM_COLUMNS - 1 && bottom == Global_MaxRows - 1u;
    bool frame, shadow, inner, fill;
    uint32_t frame_foreground = 0, frame_background = 0, interior, inner_background = 0;
    if (window->UseColorScheme) {
        frame = full_screen ? scheme.ScreenFrame : scheme.Frame;
        frame_foreground = full_screen ? scheme.ScreenFrameForegroundColor : scheme.FrameForegroundColor;
        frame_background = full_screen ? scheme.ScreenFrameBackgroundColor : scheme.FrameBackgroundColor;
        shadow = !full_screen && scheme.Shadow;
        inner = !full_screen && scheme.InnerPanel;
        interior = scheme.BackgroundColor;
        inner_background = scheme.InnerBackgroundColor;
        fill = true;
    } else {
        frame = window->FrameColors != nullptr;
        if (frame) {
            frame_foreground = window->FrameColors->ForegroundColor;
            frame_background = window->FrameColors->BackgroundColor;
        }
        inner = window->InnerColors != nullptr;
        if (inner) inner_background = window->InnerColors->BackgroundColor;
        interior = window->BackgroundColor;
        fill = window->Fill;
        shadow = window->Shadow && !full_screen;
    }

    // The shadow takes the given last column and row.
    if (shadow) {
        right--;
        bottom--;
        _TumSetColors(TumGetForegroundColor(), TUM_BLACK);
        for (uint32_t row = top + 1; row <= bottom; row++) PrintTextAt(row, right + 1, " ");
        uint32_t from = frame ? left + 1 : left + 2;
        FillBlanks(blank, right + 1 >= from ? right + 2 - from : 0);
        PrintTextAt(bottom + 1, from, blank);
    }

    uint32_t inside = right - left - 1;
    if (frame) {
        top_line[0] = static_cast<char>(kFrameTopLeft);
        memset(top_line + 1, kFrameHorizontal, inside);
        top_line[inside + 1] = static_cast<char>(kFrameTopRight);
        top_line[inside + 2] = '\0';
        bottom_line[0] = static_cast<char>(kFrameBottomLeft);
        memset(bottom_line + 1, kFrameHorizontal, inside);
        bottom_line[inside + 1] = static_cast<char>(kFrameBottomRight);
        bottom_line[inside + 2] = '\0';
        _TumSetColors(frame_foreground, frame_background);
        PrintDrawingAt(bottom, left, bottom_line);
        PrintDrawingAt(top, left, top_line);
        // The title is text, centred over the top line.
        if (window->Title != nullptr) {
            char title[TUM_COLUMNS + 2];
            snprintf(title, sizeof(title), "%s", window->Title);
            _TumMakeShowable(title);
            size_t length = _TumTextColumns(title);
            if (length >= right - left) {
                // Cut to the inside's width, from the corner on, by whole characters.
                size_t end = strlen(title);
                while (end > 0 && _TumTextColumns(title) > inside) {
                    do {
                        end--;
                    } while (end > 0 && _TumUtf8Terminal() && (static_cast<unsigned char>(title[end]) & 0xC0u) == 0x80u);
                    title[end] = '\0';
                }
                length = _TumTextColumns(title);
            }
            PrintTextAt(top, left + static_cast<uint32_t>((right - left - length) / 2), title);
        }
        char side[2] = {static_cast<char>(kFrameVertical), '\0'};
        for (uint32_t row = top + 1; row < bottom; row++) {
            PrintDrawingAt(row, left, side);
            PrintDrawingAt(row, right, side);
        }
    }

    uint32_t fill_length = frame ? inside : right - left;
    if (fill) {
        FillBlanks(fill_line, fill_length);
        _TumSetColors(saved.Foreground, interior);
        uint32_t first = frame ? top + 1 : top, last = frame ? bottom - 1 : bottom;
        for (uint32_t row = first; row <= last; row++) PrintTextAt(row, left + 1, fill_line);
    }

    if (inner && right - left > 4 && bottom - top > 4 && fill_length > 4) {
        FillBlanks(fill_line, fill_length - 2);
        _TumSetColors(saved.Foreground, inner_background);
        for (uint32_t row = top + 2; row <= bottom - 2; row++) PrintTextAt(row, left + 2, fill_line);
    }

    VEK_FREE(work);
    _TumRestoreColors(saved);
    return VEK_SUCCESS;
}

// Lines are copied into the caller's buffers, each at least width + 1 bytes.
VEK_STATUS TumWrapText(const char* text, char** lines, uint32_t max_lines, uint32_t width, uint32_t* line_count,
                       uint32_t* max_width) {
    uint32_t count = 0, widest = 0;
    if (line_count != nullptr) *line_count = 0;
    if (max_width != nullptr) *max_width = 0;
    if (text == nullptr || lines == nullptr || max_lines == 0 || width > TUM_COLUMNS) return VEK_SUCCESS;

    size_t p = strspn(text, "\r\n");
    while (text[p] != '\0' && count < max_lines) {
        size_t rest = strlen(text + p);
        size_t candidate = rest;
        if (rest > width) {
            candidate = width;  // a hard cut when no blank is found
            bool blank = false;
            for (size_t k = width; k >= 1; k--) {
                if (text[p + k] == ' ') {
                    candidate = k;
                    blank = true;
                    break;
                }
            }
            // On a UTF-8 terminal a hard cut moves back to the start of the
            // character it falls in (a UTF-8 character is at most four
            // bytes): split, each half would show as '?'.
            if (!blank && _TumUtf8Terminal()) {
                for (size_t back = 0; back < 3 && candidate > 1 &&
                                      (static_cast<unsigned char>(text[p + candidate]) & 0xC0) == 0x80;
                     back++) {
                    candidate--;
                }
            }
        }
        size_t length = 0;
        while (length < candidate && text[p + length] != '\n') length++;
        memcpy(lines[count], text + p, length);
        lines[count][length] = '\0';
        count++;
        if (length > widest) widest = static_cast<uint32_t>(length);
        p += length;

        if (text[p] == ' ' || text[p] == '\n') p++;
        while ((text[p] == ' ' || text[p] == '\n') && count < max_lines) {
            if (text[p] == '\n') lines[count++][0] = '\0';
            p++;
        }
    }
    if (line_count != nullptr) *line_count = count;
    if (max_width != nullptr) *max_width = widest;
    return VEK_SUCCESS;
}

VEK_STATUS TumWrapMessageText(const char* text, char** lines, uint32_t* line_count, uint32_t* max_width) {
    return TumWrapText(text, lines, Global_MaxRows - 10u, 70, line_count, max_width);
}

VEK_STATUS TumPrintInWindow(TUM_WINDOW* window, const char* format, ...) {
    if (window == nullptr || format == nullptr) return VEK_INVALID_PARAMETER;
    int width = window->Right - window->Left - 1;
    int height = window->Bottom - window->Top - 1;
    if (width < 1 || width > TUM_COLUMNS || height < 1 || height > TUM_MAX_ROWS) return VEK_INVALID_PARAMETER;

    char text[TUM_PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    FormatCut(text, sizeof(text) - 1, format, arguments);
    va_end(arguments);

    size_t line_size = static_cast<size_t>(width) + 1;
    char* storage = static_cast<char*>(VEK_ALLOCATE(line_size * static_cast<size_t>(height)));
    char* lines[TUM_MAX_ROWS];
    if (storage == nullptr) return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    for (int i = 0; i < height; i++) lines[i] = storage + line_size * static_cast<size_t>(i);

    window->Fill = 1;
    uint32_t count = 0;
    TumWrapText(text, lines, static_cast<uint32_t>(height), static_cast<uint32_t>(width), &count, nullptr);
    VEK_STATUS status = TumDrawWindow(window);
    if (status == VEK_SUCCESS) {
        for (int i = 0; i < height; i++) TumPrintAt(window->Top + 1u + i, window->Left + 1u, "%s", lines[i]);
    }
    VEK_FREE(storage);
    return status;
}

uint32_t TumReadLine(char* buffer, uint32_t max_length, uint32_t kind, uint32_t flags, uint8_t cursor_keys) {
    if (buffer == nullptr) return TUM_EXIT_ENTER;
    if (max_length > kLongestLine) max_length = kLongestLine;
    bool graphics = Global_InitializeGraphics != 0;
    uint32_t length = static_cast<uint32_t>(strlen(buffer));
    uint32_t insertion = 0;
    BOOLEAN cursor_state = TumGetCursorState();
    uint8_t row = 0, column = 0;
    TumGetCursorPosition(&row, &column);
    if (graphics) TumSetCursorState(TRUE);
    if (flags & 1u) {
        insertion = length;
        column = static_cast<uint8_t>(column + _TumTextColumns(buffer));
        TumSetCursorPosition(row, column);
    }
    // On a UTF-8 terminal a character typed as several bytes is gathered
    // whole, then taken, shown and edited as one: shown byte by byte, each
    // byte would be no character ('?'). A byte that begins no character, a
    // character cut short or malformed, and one the display would show as
    // '?' (a control or combining character) are refused whole: what the
    // text keeps is what was shown.
    const bool utf8 = _TumUtf8Terminal();
    char pending[4];
    size_t pending_count = 0, pending_needed = 0;

    // Stores a character's bytes at the insertion point over the character
    // there (or over the places Backspace emptied), echoes it and advances.
    // The limit counts bytes, the caller's buffer holds max_length of them.
    auto put = [&](const char* bytes, size_t count) {
        uint32_t old_columns = 0;
        size_t replaced = 0;
        if (insertion < length && buffer[insertion] == '\0') {
            while (replaced < count && insertion + replaced < length && buffer[insertion + replaced] == '\0') {
                replaced++;
            }
        } else if (insertion < length) {
            replaced = _TumShownCharacter(buffer + insertion, length - insertion, &old_columns);
        }
        if (insertion + count > max_length || length - replaced + count > max_length) return;
        const size_t tail = length - insertion - replaced;
        memmove(buffer + insertion + count, buffer + insertion + replaced, tail);
        memcpy(buffer + insertion, bytes, count);
        length = static_cast<uint32_t>(length - replaced + count);
        buffer[length] = '\0';
        char shown[5] = {};
        memcpy(shown, bytes, count);
        uint32_t columns = 0;
        _TumShownCharacter(shown, count, &columns);
        if (graphics) {
            TumPrintf("%s", shown);
            column = static_cast<uint8_t>(column + columns);
            // A character of another width over one moves what follows.
            if (old_columns != 0 && old_columns != columns) {
                const char* rest = buffer + insertion + count;
                TumPrintf("%s%*s", rest, old_columns > columns ? static_cast<int>(old_columns - columns) : 0, "");
            }
            TumSetCursorPosition(row, column);
        } else {
            _TumWrite(shown);
        }
        insertion = static_cast<uint32_t>(insertion + count);
    };
    // Bytes that began a character and were not followed by its rest are
    // refused with it.
    auto drop_pending_bytes = [&]() { pending_count = 0; };

    uint32_t result;
    for (;;) {
        TUM_KEYSTROKE key;
        _TumReadScreenKey(&key);
        const bool continuation = key.IsAscii && (key.Code & 0xC0u) == 0x80u;
        if (pending_count > 0 && !continuation) drop_pending_bytes();
        if (key.Code == TUM_KEY_BACKSPACE) {
            if (kind == TUM_INPUT_HEX_OVERTYPE) continue;
            uint32_t cursor_column = graphics ? column : 1;
            if (insertion > 0 && cursor_column > 0) {
                // The whole character before the insertion point goes.
                uint32_t columns = 1;
                size_t start = insertion - 1;
                if (utf8) {
                    for (size_t at = 0; at < insertion;) {
                        uint32_t shown_columns = 0;
                        size_t bytes = _TumShownCharacter(buffer + at, insertion - at, &shown_columns);
                        if (bytes == 0) bytes = 1, shown_columns = 1;
                        start = at;
                        columns = shown_columns;
                        at += bytes;
                    }
                }
                memset(buffer + start, 0, insertion - start);
                insertion = static_cast<uint32_t>(start);
                for (uint32_t i = 0; i < columns; i++) {
                    if (graphics) {
                        column--;
                        TumSetCursorPosition(row, column);
                        TumPrintf(" ");
                        TumSetCursorPosition(row, column);
                    } else {
                        _TumWrite("\b \b");
                    }
                }
            }
            continue;
        }
        if (key.Code == TUM_KEY_ENTER) { result = TUM_EXIT_ENTER; break; }
        if (key.Code == TUM_KEY_ESCAPE) { result = TUM_EXIT_ESCAPE; break; }
        if (key.Code == TUM_KEY_TAB) { result = TUM_EXIT_TAB; break; }
        if (!key.IsAscii) {
            if (key.Code == TUM_KEY_RIGHT) {
                if (!cursor_keys) { result = TUM_EXIT_RIGHT; break; }
                if (graphics && insertion < length) {
                    uint32_t columns = 1;
                    size_t bytes = buffer[insertion] == '\0'
                                       ? 1
                                       : _TumShownCharacter(buffer + insertion, length - insertion, &columns);
                    insertion = static_cast<uint32_t>(insertion + (bytes == 0 ? 1 : bytes));
                    column = static_cast<uint8_t>(column + columns);
                    TumSetCursorPosition(row, column);
                }
                continue;
            }
            if (key.Code == TUM_KEY_LEFT) {
                if (!cursor_keys) { result = TUM_EXIT_LEFT; break; }
                if (insertion > 0) {
                    uint32_t columns = 1;
                    size_t start = insertion - 1;
                    if (utf8) {
                        for (size_t at = 0; at < insertion;) {
                            uint32_t shown_columns = 1;
                            size_t bytes = buffer[at] == '\0' ? 1 : _TumShownCharacter(buffer + at, insertion - at,
                                                                                        &shown_columns);
                            if (bytes == 0) bytes = 1, shown_columns = 1;
                            start = at;
                            columns = shown_columns;
                            at += bytes;
                        }
                    }
                    insertion = static_cast<uint32_t>(start);
                    if (graphics) {
                        column = static_cast<uint8_t>(column - columns);
                        TumSetCursorPosition(row, column);
                    }
                }
                continue;
            }
            int exit_code = ExtendedExit(key.Code);
            if (exit_code >= 0) { result = static_cast<uint32_t>(exit_code); break; }
            continue;
        }
        if (insertion >= max_length || !Accepts(kind, key.Code)) continue;
        const char byte = static_cast<char>(key.Code);
        if (utf8 && key.Code >= 0x80) {
            if (pending_count == 0) {
                pending_needed = key.Code >= 0xC2 && key.Code <= 0xDF   ? 2
                                 : key.Code >= 0xE0 && key.Code <= 0xEF ? 3
                                 : key.Code >= 0xF0 && key.Code <= 0xF4 ? 4
                                                                        : 0;
                if (pending_needed == 0) continue;  // begins no character: refused
            }
            pending[pending_count++] = byte;
            if (pending_count < pending_needed) continue;
            uint32_t code_point = 0;
            const size_t decoded =
                _TumDecodeUtf8(reinterpret_cast<const unsigned char*>(pending), pending_count, &code_point);
            // Taken only as a whole character the display shows as itself.
            if (decoded == pending_count && !_TumIsControlCharacter(code_point) &&
                _TumCharacterColumns(code_point) != 0) {
                put(pending, pending_count);
            }
            drop_pending_bytes();
            continue;
        }
        put(&byte, 1);
    }
    buffer[length] = '\0';
    if (graphics) TumSetCursorState(cursor_state);
    return result;
}

}  // extern "C"
