// The buffer screen: a caller's memory as a grid of 8- to 64-bit hexadecimal
// cells in a framed window, with address labels, an optional character
// column, paging and hot keys to refresh, commit, save to a text file and
// leave. Enter on a cell edits it in the hexadecimal/binary pop-up and stores
// the value straight into the caller's buffer; a copy taken at entry puts the
// buffer back on Refresh and Exit No Save. _TumBufferScreen has one
// forwarder per cell width (one X-macro); the key callbacks report through
// Global_TumHelperGlobalAction (0xF100 + the TUM_EXIT code). Also two layout
// helpers for control screens (TumLinkControls, arranging items in columns)
// and _TumCreateTextFile, the one way a screen opens a file the user named.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "tum_internal.h"
#include "vek_os.h"
#include "vek_oscalls.h"

extern "C" {

// Runs a modal hexadecimal editor over a caller's memory and arranges the controls of other
// screens. The entry point checks the arguments, works out the window, copies the buffer, draws
// frame, hot keys and page, and then loops until a key ends it. Controls and loop talk through two
// globals: a callback stores an action code in the first, the loop clears it before each wait and
// acts on it afterwards, and the second names the control that gets the focus next. Cells point
// straight into the caller's memory, so an edit takes effect at once and only the copy taken at
// entry can undo it. These globals and the snapshot serve one buffer screen at a time.
uint16_t Global_TumHelperGlobalAction = 0;
TUM_CONTROL* Global_TumBufferScreen_Control = nullptr;
TUM_SCREEN Global_TumBufferScreenSnapshot;

}  // extern "C"

namespace {

// Sets the page height when the caller names none, and also decides about paging: a buffer that
// needs more rows than this gets the page keys.
constexpr uint32_t kAutomaticRows = 16;
// Widths here are the distance from the left frame to the right one, as Right is Left plus the
// width. The frame itself therefore covers one column more.
constexpr uint32_t kNarrowest = 46;
constexpr uint32_t kWidest = 79;
constexpr uint32_t kWidestWithColumnLabels = 77;
constexpr uint32_t kTitleCharacters = 75;
constexpr uint8_t kVerticalLine = 179;
constexpr uint8_t kUnprintable = 250;
constexpr VEK_DEBUG_PRINT_MASK kLayoutTrace = VEK_DEBUG_DIAGNOSTIC_FAILURES;

uint32_t CellBytes(uint32_t bits) { return bits / 8; }
uint32_t CellDigits(uint32_t bytes) { return bytes * 2; }
// Columns a cell takes on screen with its gap.
uint32_t Pitch(uint32_t bytes) { return CellDigits(bytes) + 1; }

uint32_t DefaultColumns(uint32_t bytes) {
    switch (bytes) {
    case 1: return 16;
    case 2: return 8;
    // Four columns make 16 bytes a row for 32-bit cells, like the two cases above, and 32 bytes a
    // row for 64-bit cells.
    default: return 4;
    }
}

// Digits of the row label: 2, 3 or 4, any other value (0 among them) 8.
uint32_t LabelDigits(uint32_t flags) {
    uint32_t digits = flags & TUM_BUFFER_LABEL_DIGITS_MASK;
    return digits == 2 || digits == 3 || digits == 4 ? digits : 8;
}
// Room for "0x", the digits and one blank: 8 digits take 11 columns.
uint32_t LabelWidth(const TUM_BUFFER_SCREEN& s) { return s.LabelDigits + 3; }
uint32_t Unit(uint32_t flags) { return flags >> TUM_BUFFER_UNIT_SHIFT & TUM_BUFFER_UNIT_MASK; }
// Column labels need 32-bit cells and the character column needs 8-bit ones. With another cell
// size the flag has no effect on what is drawn in the rows.
bool ColumnLabels(const TUM_BUFFER_SCREEN& s) { return (s.Flags & TUM_BUFFER_COLUMN_LABELS) != 0 && s.CellBytes == 4; }
bool CharacterColumn(const TUM_BUFFER_SCREEN& s) { return (s.Flags & TUM_BUFFER_CHARACTERS) != 0 && s.CellBytes == 1; }
uint32_t CellsPerPage(const TUM_BUFFER_SCREEN& s) { return s.RowsPerPage * s.Columns; }
// The rows really drawn. Cells is allocated for this many, so loops over the grid must use it and
// not RowsPerPage.
uint32_t ScreenRows(const TUM_BUFFER_SCREEN& s) { return s.RowsPerPage < TUM_BUFFER_MAX_ROWS ? s.RowsPerPage : TUM_BUFFER_MAX_ROWS; }

// The index is widened before the multiplication, because 0x20000000 cells of 8 bytes would wrap
// to offset 0 in 32 bits.
uint8_t* Element(const TUM_BUFFER_SCREEN& s, uint32_t index) { return s.Buffer + uint64_t(index) * s.CellBytes; }

uint64_t ReadCell(const uint8_t* element, uint32_t bytes) {
    switch (bytes) {
    case 1: return *element;
    // The caller's buffer need not be aligned for the cell size, so the bytes are copied instead
    // of read through a wider pointer. The value follows the machine's byte order: on a
    // little-endian one the bytes 34 12 read as 1234.
    case 2: { uint16_t v; memcpy(&v, element, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, element, 4); return v; }
    default: { uint64_t v; memcpy(&v, element, 8); return v; }
    }
}

void WriteCell(uint8_t* element, uint32_t bytes, uint64_t value) {
    switch (bytes) {
    case 1: *element = static_cast<uint8_t>(value); break;
    case 2: { auto v = static_cast<uint16_t>(value); memcpy(element, &v, 2); break; }
    case 4: { auto v = static_cast<uint32_t>(value); memcpy(element, &v, 4); break; }
    default: memcpy(element, &value, 8); break;
    }
}

// A cell's value as the screen and the file show it.
void FormatCell(uint64_t value, uint32_t bytes, char* text, size_t size) {
    // The precision pads with zeros, so 5 in a 16-bit cell reads 0005. The 64-bit case hands over
    // the low half before the high half.
    switch (bytes) {
    case 1: snprintf(text, size, "%-2.2X", static_cast<unsigned>(value)); break;
    case 2: snprintf(text, size, "%-4.4X", static_cast<unsigned>(value)); break;
    case 4: snprintf(text, size, "%-8.8X", static_cast<unsigned>(value)); break;
    default: TumUint64ToHexText(text, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)); break;
    }
}

// The address label of a page row (its first cell's address).
uint32_t RowAddress(const TUM_BUFFER_SCREEN& s, uint32_t row) {
    // Unit 0 labels rows with byte addresses and unit 1 with cell numbers. With 32-bit cells in 4
    // columns, base 0 and first cell 64, row 1 is (64 + 4) * 4 = 0x110 in unit 0 and 68 = 0x44 in
    // unit 1.
    uint32_t start = s.FirstCell + s.AddressBase;
    switch (Unit(s.Flags)) {
    case 0: return (start + row * s.Columns) * s.CellBytes;
    case 1: return start + row * s.Columns;
    default: return start + row * (s.Columns / 2);
    }
}

uint32_t CellColumn(const TUM_BUFFER_SCREEN& s, uint32_t j) {
    uint32_t left = s.Window.Left + 1 + LabelWidth(s);
    // With labels, a column holds the 8 cell digits, a blank, the next cell's label and another
    // blank, hence the digits plus 10. With 4 label digits the cells begin 14 columns apart.
    if (ColumnLabels(s)) return left + j * (s.LabelDigits + 10);
    return left + j * Pitch(s.CellBytes);
}

// All hot keys share the Escape and function-key callbacks, so these keys work wherever the focus
// is. Only the action on Enter differs, through select.
void InitializeHotKey(TUM_CONTROL* control, const char* text, uint32_t row, uint32_t column, uint32_t width,
                      TUM_CONTROL_CALLBACK select) {
    TumInitializeControl(control, TUM_CONTROL_SELECTABLE, 1);
    snprintf(control->Text, sizeof(control->Text), "%s", text);
    control->Row = static_cast<uint8_t>(row);
    control->Column = static_cast<uint8_t>(column);
    control->Width = static_cast<uint8_t>(width);
    control->ForegroundColor = TumGetSchemeHighlightForegroundColor();
    control->Select = select;
    control->Escape = _TumBufScreenControlEscapeAction;
    control->FunctionKey = _TumBufScreenControlFuncKeyAction;
}

// The hot-key controls, their links among themselves and the help texts.
void SetUpHotKeys(TUM_BUFFER_SCREEN& s) {
    const uint32_t bottom = s.Window.Bottom, left = s.Window.Left;
    TUM_CONTROL* f5 = &s.RefreshControl;
    // Null pointers mark the keys this screen does not offer, and the linking and drawing below
    // skip them. Their controls are initialised all the same, since LinkCells sets
    // CommitControl.Down without asking whether the screen is read-only.
    TUM_CONTROL* f6 = s.ReadOnly ? nullptr : &s.CommitControl;
    TUM_CONTROL* f7 = &s.SaveControl;
    TUM_CONTROL* esc = &s.EscapeControl;
    TUM_CONTROL* key = s.HotKey != nullptr ? &s.HotKeyControl : nullptr;
    TUM_CONTROL* pgdn = s.Paging ? &s.PageDownControl : nullptr;
    TUM_CONTROL* pgup = s.Paging ? &s.PageUpControl : nullptr;

    InitializeHotKey(f5, "[F5]", bottom - 3, left + 2, 4, _TumBufScreenF5KeyAction);
    InitializeHotKey(&s.CommitControl, "[F6]", bottom - 2, left + 2, 4, _TumBufScreenF6KeyAction);
    InitializeHotKey(f7, "[F7]", bottom - 2, left + 25, 4, _TumBufScreenF7KeyAction);
    InitializeHotKey(esc, "[ESC]", bottom - 3, left + 25, 5, _TumBufScreenControlEscapeAction);
    InitializeHotKey(&s.PageDownControl, "[PGDN]", bottom - 1, left + 2, 6, _TumBufScreenF9KeyAction);
    InitializeHotKey(&s.PageUpControl, "[PGUP]", bottom - 1, left + 25, 6, _TumBufScreenF10KeyAction);
    // The caller's key sits after the [ESC] help when the window is wide
    // enough. A narrow window (46 columns, the least drawn) would put it past
    // the right frame: it then takes the free start of the [F7] line on a
    // read-only screen, or the free line below the help without paging.
    uint32_t key_row = bottom - 3, key_column = left + 50;
    size_t room = 0;
    if (key != nullptr) {
        const size_t length = strnlen(s.HotKey->Label, sizeof(s.HotKey->Label));
        const size_t description = strnlen(s.HotKey->Description, sizeof(s.HotKey->Description));
        const uint32_t inside_end = s.Window.Right;  // the right frame's column
        // The comparison comes first because the difference is unsigned. In a window 46 wide at
        // column 0 the key would begin at column 50, past the frame, so the room is 0.
        room = inside_end > key_column ? inside_end - key_column : 0;
        if (room < length + 1 + description) {
            if (s.ReadOnly) {
                key_row = bottom - 2;
                key_column = left + 2;
                // The [F7] label begins at left + 25, so 23 columns are free from left + 2, and
                // one stays blank before it.
                room = 22;
            } else if (!s.Paging) {
                key_row = bottom - 1;
                key_column = left + 2;
                room = inside_end > key_column ? inside_end - key_column : 0;
            }
        }
    }
    if (key != nullptr) {
        size_t length = strnlen(s.HotKey->Label, sizeof(s.HotKey->Label));
        InitializeHotKey(key, "", key_row, key_column, static_cast<uint32_t>(length), _TumBufScreenCallbackKeyAction);
        // The label is read with its array size as the limit, so it may fill the array without a
        // terminator.
        snprintf(key->Text, sizeof(key->Text), "%.*s", static_cast<int>(length), s.HotKey->Label);
        // The key's callback finds its code through this pointer, so the caller's TUM_HOT_KEY must
        // live as long as the screen runs.
        key->UserData = s.HotKey;
        key->Left = esc;
        key->Right = f5;
    }

    // Left and Right make a ring on the first help line: [F5], [ESC], then the caller's key if
    // there is one, and back to [F5].
    f5->Left = key != nullptr ? key : esc;
    f5->Right = esc;
    esc->Left = f5;
    esc->Right = key != nullptr ? key : f5;
    esc->Down = f7;
    if (f6 != nullptr) {
        // With only two keys on this line, both directions lead to the other one. A read-only
        // screen has no [F6], so these links are left out.
        f6->Left = f6->Right = f7;
        f6->Up = f5;
        f7->Left = f7->Right = f6;
    }
    f7->Up = esc;
    if (pgdn != nullptr) {
        f5->Down = pgdn;
        if (f6 != nullptr) f6->Down = pgdn;
        f7->Down = pgup;
        pgdn->Left = pgdn->Right = pgup;
        pgup->Left = pgup->Right = pgdn;
        // On a read-only screen the place above [PGDN] is empty, so Up goes to [F7] instead.
        pgdn->Up = f6 != nullptr ? f6 : f7;
        pgup->Up = f7;
    }

    TumSavedColors colors = _TumSaveColors();
    _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
    // The spacing inside these texts must agree with the control columns: "[ESC]" and "[F7]" stand
    // 23 characters in, which is left + 25. The controls are drawn over them afterwards in the
    // highlight colour.
    TumPrintAt(bottom - 3, left + 2, "[F5] - Refresh Screen  [ESC] - Exit No Save");
    TumPrintAt(bottom - 2, left + 2, "%s",
               s.ReadOnly ? "                       [F7] - Save to File" : "[F6] - Commit and Exit [F7] - Save to File");
    if (key != nullptr) {
        TumPrintAt(key_row, key_column, "%s", key->Text);
        const size_t used = key->Width + 1u;
        // The label and one blank come off the room first. The description is then cut to what
        // remains, so that it does not run into the frame or the [F7] text.
        const int shown = room > used ? static_cast<int>(room - used) : 0;
        const int described = static_cast<int>(strnlen(s.HotKey->Description, sizeof(s.HotKey->Description)));
        TumPrintAt(key_row, key_column + 1 + key->Width, "%.*s", shown < described ? shown : described,
                   s.HotKey->Description);
    }
    if (s.Paging) TumPrintAt(bottom - 1, left + 2, "[PGDN] - Page Down     [PGUP] - Page Up");
    _TumRestoreColors(colors);
    for (TUM_CONTROL* control : {f5, f6, f7, esc, key, pgdn, pgup}) {
        if (control != nullptr) control->Draw(control);
    }
}

// The cell control under grid row r, column j, or none past the end of the buffer.
TUM_CONTROL* CellAt(const TUM_BUFFER_SCREEN& s, uint32_t r, uint32_t j) {
    if (r >= ScreenRows(s) || j >= s.Columns) return nullptr;
    return s.Grid[r][j];
}

void LinkCells(TUM_BUFFER_SCREEN& s) {
    uint32_t rows = ScreenRows(s);
    uint32_t last_row = 0;
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t j = 0; j < s.Columns; j++) {
            TUM_CONTROL* cell = s.Grid[r][j];
            if (cell == nullptr) continue;
            // Remembers the last row that has a cell, which on a short last page lies above the
            // last row of the grid.
            last_row = r;
            TUM_CONTROL* left = j > 0 ? CellAt(s, r, j - 1) : nullptr;
            TUM_CONTROL* right = CellAt(s, r, j + 1);
            TUM_CONTROL* up = r > 0 ? CellAt(s, r - 1, j) : nullptr;
            TUM_CONTROL* down = CellAt(s, r + 1, j);
            // A cell without a neighbour links to itself, so an arrow key at the edge of the grid
            // leaves the focus where it is.
            cell->Left = left != nullptr ? left : cell;
            cell->Right = right != nullptr ? right : cell;
            cell->Up = up != nullptr ? up : cell;
            cell->Down = down != nullptr ? down : cell;
        }
    }
    TUM_CONTROL* first = s.Grid[0][0];
    TUM_CONTROL* first_of_last = s.Grid[last_row][0];
    if (first == nullptr) return;
    // Only the first column leads out of the grid. Up from the first cell goes to the lowest help
    // line that has a key at its left: [PGDN] with paging, else [F5] when read-only, else [F6].
    TUM_CONTROL* above = s.Paging ? &s.PageDownControl : s.ReadOnly ? &s.RefreshControl : &s.CommitControl;
    first->Up = above;
    if (s.Paging) {
        s.PageDownControl.Down = s.PageUpControl.Down = first;
    } else {
        s.RefreshControl.Down = first;
        s.CommitControl.Down = first;
        s.SaveControl.Down = first;
    }
    // This link and the two back from [F5] and [ESC] depend on the last filled row, so they are
    // set anew for each page drawn.
    first_of_last->Down = &s.RefreshControl;
    s.RefreshControl.Up = s.EscapeControl.Up = first_of_last;
}

void DrawCell(TUM_CONTROL* cell, uint32_t bytes) {
    // The text is made from memory at each drawing, so after a restore the cell shows the value
    // now in the buffer.
    FormatCell(ReadCell(static_cast<const uint8_t*>(cell->UserData), bytes), bytes, cell->Text, sizeof(cell->Text));
    cell->Draw(cell);
}

void DrawCharacters(const TUM_BUFFER_SCREEN& s, uint32_t r, uint32_t screen_row) {
    // The separator follows the last cell. With Left 0, 8 label digits and 16 cells it is 0 + 11 +
    // 48 + 2 = 61, and the characters take columns 63 to 78.
    uint32_t line = s.Window.Left + LabelWidth(s) + 3 * s.Columns + 2;
    const char separator[2] = {static_cast<char>(kVerticalLine), '\0'};
    if (TumSetCursorPosition(screen_row, line) == VEK_SUCCESS) _TumPrintDrawing(separator);
    for (uint32_t j = 0; j < s.Columns; j++) {
        uint32_t index = s.FirstCell + r * s.Columns + j;
        // Positions past the end of the buffer show as blanks, which keeps the column whole on a
        // short last row.
        uint8_t byte = index < s.Count ? *Element(s, index) : ' ';
        if (byte < 32) {
            const char dot[2] = {static_cast<char>(kUnprintable), '\0'};
            if (TumSetCursorPosition(screen_row, line + 2 + j) == VEK_SUCCESS) _TumPrintDrawing(dot);
        } else {
            // One byte alone: a byte above 127 is no character on a UTF-8 terminal and shows as '?'.
            TumPrintAt(screen_row, line + 2 + j, "%c", byte);
        }
    }
}

// The rows of the page are cleared before they are drawn, so a short last page leaves no cells behind.
void ClearPageRows(const TUM_BUFFER_SCREEN& s, uint32_t rows) {
    // Only the columns between the frames are overwritten. The comparison keeps the unsigned
    // difference from wrapping in a very narrow window.
    uint32_t inner = s.Window.Right > s.Window.Left + 1u ? s.Window.Right - s.Window.Left - 1u : 0;
    for (uint32_t r = 0; r < rows; r++) TumPrintAt(s.Window.Top + 2 + r, s.Window.Left + 1, "%*s", inner, "");
}

// The file holds whole rows; positions past the end of the buffer are written as zero.
bool WriteRows(FILE* file, const TUM_BUFFER_SCREEN& s) {
    // The file starts at cell 0 whatever page is shown and takes the values now in the buffer,
    // uncommitted edits included. Ten cells in 4 columns give (10 + 3) / 4 = 3 rows, the last one
    // ending in two zero cells.
    uint32_t rows = (s.Count + s.Columns - 1) / s.Columns;
    char text[24];
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t j = 0; j < s.Columns; j++) {
            uint32_t index = r * s.Columns + j;
            uint64_t value = index < s.Count ? ReadCell(Element(s, index), s.CellBytes) : 0;
            FormatCell(value, s.CellBytes, text, sizeof(text));
            if (fprintf(file, j == 0 ? "%s" : " %s", text) < 0) return false;
        }
        if (fputs("\n", file) == EOF) return false;
    }
    return true;
}

VEK_STATUS Allocation() { return _TumMakeStatus(TUM_ALLOCATION_FAILED); }

}  // namespace

// A file named by the user and written as root: a symbolic link or anything
// but a regular file at the name is refused; a new file gets mode 0644.
FILE* _TumCreateTextFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    struct stat status = {};
    // A failing LStat is no refusal, since a new file does not exist yet; Open then decides.
    if (VEK_OS.LStat(path, &status) == 0 && !S_ISREG(status.st_mode)) return nullptr;
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // waiting for a reader if the name is a pipe.
    int fd = VEK_OS.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return nullptr;
    // The name may have come to mean something else since the LStat, so the type is checked again
    // on what was really opened.
    if (VEK_OS.FStat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        VEK_OS.Close(fd);
        return nullptr;
    }
    FILE* stream = VEK_OS.FdOpen(fd, "w");
    if (stream == nullptr) {
        // Until FdOpen succeeds the descriptor belongs to this function and must be closed here.
        // Afterwards the stream owns it, and closing the stream closes both.
        VEK_OS.Close(fd);
        return nullptr;
    }
    return stream;
}

bool _TumCloseTextFile(FILE* file, const char* name, bool written) {
    // Buffered text may reach the file only now, so a full disk can first show in this flush. The
    // flush is skipped after a failed write, which leaves that write's errno for the next line.
    written = written && fflush(file) == 0;
    int error = written ? 0 : errno;
    // The stream is closed whatever happened before. A failure here counts only when nothing
    // failed earlier, so the first cause is the one reported.
    if (VEK_OS.FClose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    // A failure that set no errno is reported as an input/output error instead of as success.
    if (!written) TumMessageBoxf("Could not write the file %s (%s)", name, strerror(error != 0 ? error : EIO));
    return written;
}

extern "C" {

// ---------------------------------------------------------------------------
// Key callbacks.

VEK_STATUS _TumBufScreenControlEscapeAction(TUM_CONTROL*) {
    Global_TumHelperGlobalAction = TUM_ACTION_ESCAPE;
    return VEK_SUCCESS;
}

VEK_STATUS _TumBufScreenControlFuncKeyAction(TUM_CONTROL*, uint32_t exit_code) {
    // The key's exit code becomes an action by adding the base, and the loop matches page keys and
    // the caller's hot key against such sums. The focus global is left alone, so the loop goes
    // back to the control recorded last.
    Global_TumHelperGlobalAction = static_cast<uint16_t>(TUM_ACTION_BASE + exit_code);
    return VEK_SUCCESS;
}

// The hot-key controls' Enter: each sets its action.
#define TUM_BUFFER_KEY_ACTIONS(X)                            \
    X(_TumBufScreenF5KeyAction, TUM_ACTION_REFRESH)          \
    X(_TumBufScreenF6KeyAction, TUM_ACTION_COMMIT)           \
    X(_TumBufScreenF7KeyAction, TUM_ACTION_SAVE)             \
    X(_TumBufScreenF9KeyAction, TUM_ACTION_PAGE_DOWN)        \
    X(_TumBufScreenF10KeyAction, TUM_ACTION_PAGE_UP)
// A new entry in the list above only defines a callback. It still has to be given to a control in
// SetUpHotKeys, and its action needs a case in _TumBufferScreenRun.
#define TUM_DEFINE_KEY_ACTION(name, action)            \
    VEK_STATUS name(TUM_CONTROL*) {                    \
        Global_TumHelperGlobalAction = action;         \
        return VEK_SUCCESS;                            \
    }
TUM_BUFFER_KEY_ACTIONS(TUM_DEFINE_KEY_ACTION)
#undef TUM_DEFINE_KEY_ACTION

VEK_STATUS _TumBufScreenCallbackKeyAction(TUM_CONTROL* control) {
    const auto* key = control != nullptr ? static_cast<const TUM_HOT_KEY*>(control->UserData) : nullptr;
    // Without a key the action stays 0, and the loop simply gives the focus back.
    if (key != nullptr) Global_TumHelperGlobalAction = static_cast<uint16_t>(TUM_ACTION_BASE + key->Key);
    return VEK_SUCCESS;
}

// Enter on a read-only cell changes nothing, but the cell is recorded so that the loop returns the
// focus to it and not to an earlier control.
VEK_STATUS _TumBufferScreenNoOp(TUM_CONTROL* control) {
    Global_TumBufferScreen_Control = control;
    return VEK_SUCCESS;
}

VEK_STATUS _TumBufScreenHexEditControlPopUp(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    char before[TUM_CONTROL_TEXT_SIZE];
    // The pop-up edits the control's text in place, so the old text is kept to tell a change from
    // a mere look.
    memcpy(before, control->Text, sizeof(before));
    TumControlHexEditPopUp(control->Text, control->Width);
    if (strcmp(before, control->Text) != 0) {
        control->Modified = 1;
        // The width counts hexadecimal digits, two to a byte: a width of 8 means a 4-byte cell.
        // WriteCell needs this size so as not to touch the neighbouring cells.
        uint32_t bytes = control->Width / 2;
        WriteCell(static_cast<uint8_t*>(control->UserData), bytes, TumHexStringToUint64(control->Text));
    }
    control->Draw(control);
    Global_TumBufferScreen_Control = control;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Page drawing, the loop and its steps.

VEK_STATUS _TumBufferScreenDrawPage(TUM_BUFFER_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    TUM_BUFFER_SCREEN& s = *screen;
    if (s.RowsPerPage > TUM_BUFFER_MAX_ROWS) {
        VekMaskedDebugPrint(kLayoutTrace, "Error: TUM screen rows %d > maximum %d. Some controls are not visible!",
                            static_cast<int>(s.RowsPerPage), TUM_BUFFER_MAX_ROWS);
    }
    const uint32_t rows = ScreenRows(s);
    // Grid entries past the end of the buffer stay null, and that is how LinkCells and the drawing
    // loop recognise them.
    memset(s.Grid, 0, sizeof(s.Grid));
    if (rows == 0) return VEK_SUCCESS;

    TumSavedColors colors = _TumSaveColors();
    _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
    ClearPageRows(s, rows);
    char label_format[16];
    // The digit count goes into the format itself: 8 gives "0x%8.8X", so each row label has the
    // same width.
    snprintf(label_format, sizeof(label_format), "0x%%%u.%uX", s.LabelDigits, s.LabelDigits);
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t screen_row = s.Window.Top + 2 + r;
        uint32_t first_index = s.FirstCell + r * s.Columns;
        if (first_index >= s.Count) break;
        uint32_t address = RowAddress(s, r);
        TumPrintAt(screen_row, s.Window.Left + 1, label_format, address);
        for (uint32_t j = 0; j < s.Columns; j++) {
            uint32_t index = first_index + j;
            if (index >= s.Count) break;
            if (ColumnLabels(s) && j > 0) {
                // Labels inside a row count like the row label does. With byte addresses the cell
                // after 0x100 is labelled 0104, in the other units 0101.
                uint32_t step = Unit(s.Flags) == 0 ? s.CellBytes : 1;
                TumPrintAt(screen_row, CellColumn(s, j) - s.LabelDigits - 1, "%4.4X", address + j * step);
            }
            // The same controls serve every page. They are initialised again here and pointed at
            // the new page's memory, so a pointer to a cell stays valid but its meaning changes
            // with the page.
            TUM_CONTROL* cell = &s.Cells[r * s.Columns + j];
            TumInitializeControl(cell, TUM_CONTROL_SELECTABLE, 1);
            cell->UserValue = index;
            cell->UserData = Element(s, index);
            cell->Width = static_cast<uint8_t>(CellDigits(s.CellBytes));
            cell->ForegroundColor = TumGetSchemeHighlightForegroundColor();
            cell->Row = static_cast<uint8_t>(screen_row);
            cell->Column = static_cast<uint8_t>(CellColumn(s, j));
            cell->Select = s.ReadOnly ? _TumBufferScreenNoOp : _TumBufScreenHexEditControlPopUp;
            cell->Escape = _TumBufScreenControlEscapeAction;
            cell->FunctionKey = _TumBufScreenControlFuncKeyAction;
            s.Grid[r][j] = cell;
        }
        if (CharacterColumn(s)) DrawCharacters(s, r, screen_row);
    }
    _TumRestoreColors(colors);
    // The cells are drawn after the rows were cleared and the colours put back. Linking comes last
    // because it needs the finished grid.
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t j = 0; j < s.Columns; j++) {
            if (s.Grid[r][j] != nullptr) DrawCell(s.Grid[r][j], s.CellBytes);
        }
    }
    LinkCells(s);
    return VEK_SUCCESS;
}

// The whole buffer goes back to its contents at entry, so edits made on other pages are undone
// too. Only the marked cells in Cells are redrawn, which spares redrawing the full page.
VEK_STATUS _TumBufferScreenRestore(TUM_BUFFER_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    TUM_BUFFER_SCREEN& s = *screen;
    memcpy(s.Buffer, s.ContentsAtEntry, uint64_t(s.Count) * s.CellBytes);
    for (uint32_t i = 0; i < ScreenRows(s) * s.Columns; i++) {
        TUM_CONTROL& cell = s.Cells[i];
        if (!cell.Modified) continue;
        cell.Modified = 0;
        DrawCell(&cell, s.CellBytes);
    }
    return VEK_SUCCESS;
}

// Whether the buffer differs from its contents at entry, whatever page an edit was made on.
VEK_STATUS _TumBufferScreenCommit(TUM_BUFFER_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    // The bytes are compared rather than the marks, so a value changed and then typed back to the
    // original counts as no change.
    screen->Committed = memcmp(screen->Buffer, screen->ContentsAtEntry, uint64_t(screen->Count) * screen->CellBytes) != 0;
    return VEK_SUCCESS;
}

// Cancelling, a refused file and a failed write all return success, since the user has been told
// where there is something to tell and the loop goes on either way.
VEK_STATUS _TumBufferScreenSaveToFile(TUM_BUFFER_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    TumSaveScreen(&Global_TumBufferScreenSnapshot);
    const char* answer = TumInputBox("              Enter Legal File Name for this OS              ", "",
                                     TUM_INPUT_ANY, TUM_MB_NORMAL);
    // The screen is put back before the file is opened, so that an error box appears over the grid
    // and not over the old input box.
    TumRestoreScreen(&Global_TumBufferScreenSnapshot);
    if (answer == nullptr || answer[0] == '\0') return VEK_SUCCESS;
    char name[TUM_FILE_PATH_SIZE];
    snprintf(name, sizeof(name), "%s", answer);

    FILE* file = _TumCreateTextFile(name);
    if (file == nullptr) {
        TumMessageBox("Could not open file for writing", TUM_MB_OK, TUM_MB_NORMAL);
        return VEK_SUCCESS;
    }
    // WriteRows can fail without setting errno. Clearing it first keeps an older error from being
    // named as the cause.
    errno = 0;
    _TumCloseTextFile(file, name, WriteRows(file, *screen));
    return VEK_SUCCESS;
}

VEK_STATUS _TumBufferScreenRun(TUM_BUFFER_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    TUM_BUFFER_SCREEN& s = *screen;
    // The page must have been drawn already, because the first focus is its top left cell.
    Global_TumBufferScreen_Control = s.Grid[0][0];
    const uint32_t page = CellsPerPage(s);
    for (;;) {
        // The action is cleared before each wait, otherwise the previous key would be carried out
        // again when the control returns without setting one. An action of 0 matches nothing, and
        // the loop goes round.
        Global_TumHelperGlobalAction = 0;
        TUM_CONTROL* focus = Global_TumBufferScreen_Control;
        if (focus != nullptr && focus->GotFocus != nullptr) focus->GotFocus(focus);
        uint32_t action = Global_TumHelperGlobalAction;
        switch (action) {
        case TUM_ACTION_ESCAPE:
            // Leaving by Escape undoes the edits before returning, so the caller finds the buffer
            // as it was handed over.
            _TumBufferScreenRestore(&s);
            s.Committed = 0;
            return VEK_SUCCESS;
        case TUM_ACTION_REFRESH:
            _TumBufferScreenRestore(&s);
            s.Committed = 0;
            continue;
        case TUM_ACTION_COMMIT:
            _TumBufferScreenCommit(&s);
            return VEK_SUCCESS;
        case TUM_ACTION_SAVE:
            _TumBufferScreenSaveToFile(&s);
            continue;
        default:
            break;
        }
        if (s.Paging && (action == TUM_ACTION_NEXT_PAGE || action == TUM_ACTION_PAGE_DOWN)) {
            s.FirstCell += page;
            // Paging down past the end wraps to the start. With 300 cells and pages of 256,
            // FirstCell goes 0, 256, and then 512 becomes 0.
            if (s.FirstCell >= s.Count) s.FirstCell = 0;
            _TumBufferScreenDrawPage(&s);
            Global_TumBufferScreen_Control =
                action == TUM_ACTION_PAGE_DOWN ? &s.PageDownControl : s.Grid[0][0];
            continue;
        }
        if (s.Paging && (action == TUM_ACTION_PREVIOUS_PAGE || action == TUM_ACTION_PAGE_UP)) {
            // Paging up from less than a page in goes to the last full page, not to the start.
            // With 300 cells and pages of 256, 0 leads to 300 - 256 = 44, which shows cells 44 to
            // 299.
            s.FirstCell = s.FirstCell >= page ? s.FirstCell - page : (s.Count > page ? s.Count - page : 0);
            _TumBufferScreenDrawPage(&s);
            Global_TumBufferScreen_Control = action == TUM_ACTION_PAGE_UP ? &s.PageUpControl : s.Grid[0][0];
            continue;
        }
        // The built-in actions are tested first, so a caller's key with the code of one of those
        // never gets its callback run. The page codes are taken only when the screen pages.
        if (s.HotKey != nullptr && action == TUM_ACTION_BASE + s.HotKey->Key) {
            if (s.HotKey->Callback != nullptr) s.HotKey->Callback(s.HotKey);
            // Leaving this way neither restores nor compares: edits stay in the buffer and
            // Committed keeps its 0.
            if (s.HotKey->ExitAfter == 1) return VEK_SUCCESS;
        }
    }
}

// Bad arguments return 1 before anything is allocated or drawn, and then committed is not written.
// Past the allocations the result is success, and how the user left shows only in committed and
// the buffer. The call blocks until then, and the buffer must stay valid throughout.
VEK_STATUS _TumBufferScreen(void* buffer, uint32_t count, uint32_t address_base, uint32_t first_cell,
                            TUM_HOT_KEY* hot_key, uint32_t rows_per_page, uint8_t read_only, const char* title,
                            uint32_t cell_bits, uint32_t flags, uint8_t* committed) {
    if (cell_bits != 8 && cell_bits != 16 && cell_bits != 32 && cell_bits != 64) return 1;
    if (buffer == nullptr || count == 0) return 1;
    const uint32_t bytes = CellBytes(cell_bits);
    uint32_t columns = flags >> TUM_BUFFER_COLUMNS_SHIFT & TUM_BUFFER_COLUMNS_MASK;
    if (columns == 0) columns = DefaultColumns(bytes);
    const uint32_t digits = LabelDigits(flags);

    // The digits plus 5 cover both frames and the row label with its blank. Byte cells in 16
    // columns with 8 digits take 13 + 48 = 61.
    uint32_t width = digits + 5 + columns * Pitch(bytes);
    if ((flags & TUM_BUFFER_COLUMN_LABELS) != 0 && bytes == 4) {
        // Each column but the first has a label and a blank before it. Four columns with 8 digits
        // give 49 + 27 = 76, which fits; a wider layout is refused instead of cut.
        width += (digits + 1) * (columns - 1);
        if (width > kWidestWithColumnLabels) return 1;
    }
    if ((flags & TUM_BUFFER_CHARACTERS) != 0) width += columns + 4;
    // The sum is generous, so the cap still holds the default layouts. Four 64-bit cells with 8
    // digits add up to 81, yet their last digit stands in column 78, just inside a frame at 79.
    width = width <= kNarrowest - 1 ? kNarrowest : width > kWidest ? kWidest : width;

    const uint32_t rows_needed = (count + columns - 1) / columns;
    const uint32_t automatic = rows_needed < kAutomaticRows ? rows_needed : kAutomaticRows;

    auto* s = static_cast<TUM_BUFFER_SCREEN*>(VEK_ALLOCATE(sizeof(TUM_BUFFER_SCREEN)));
    if (s == nullptr) return Allocation();
    memset(s, 0, sizeof(*s));
    auto* at_entry = static_cast<uint8_t*>(VEK_ALLOCATE(uint64_t(count) * bytes));
    if (at_entry == nullptr) {
        VEK_FREE(s);
        return Allocation();
    }
    s->Buffer = static_cast<uint8_t*>(buffer);
    s->ContentsAtEntry = at_entry;
    s->Count = count;
    s->CellBytes = bytes;
    s->Columns = columns;
    s->Flags = flags;
    s->LabelDigits = digits;
    s->ReadOnly = read_only != 0;
    s->AddressBase = address_base;
    // A start past the end falls back to the first cell, so the first page has at least one cell
    // to focus.
    s->FirstCell = first_cell < count ? first_cell : 0;
    s->HotKey = hot_key;
    // With 16 columns, 256 byte cells need 16 rows and get no page keys, while 257 need 17 and do.
    s->Paging = rows_needed > kAutomaticRows;
    s->RowsPerPage = rows_per_page != 0 ? rows_per_page : automatic;
    // ScreenRows reads RowsPerPage, so the row count must be set before this allocation is sized.
    s->Cells = static_cast<TUM_CONTROL*>(VEK_ALLOCATE(sizeof(TUM_CONTROL) * ScreenRows(*s) * columns));
    if (s->Cells == nullptr) {
        VEK_FREE(at_entry);
        VEK_FREE(s);
        return Allocation();
    }
    memset(s->Cells, 0, sizeof(TUM_CONTROL) * ScreenRows(*s) * columns);
    // The copy must be taken before the loop starts, because edits go straight into the caller's
    // buffer.
    memcpy(at_entry, buffer, uint64_t(count) * bytes);
    if (title != nullptr) {
        char format[16];
        snprintf(format, sizeof(format), "[ %%.%us ]", kTitleCharacters);
        snprintf(s->Title, sizeof(s->Title), format, title);
    } else {
        snprintf(s->Title, sizeof(s->Title), "[ Memory Buffer ]");
    }

    TumClearApplicationScreen();
    uint32_t top = 0, left = 0;
    if ((flags & TUM_BUFFER_CENTERED) != 0) {
        uint32_t screen_rows = TumIsFiftyRowMode() ? 50 : 25;
        // Besides the grid, the window has the top frame, a line under it, a blank line and three
        // help lines above the bottom frame. Sixteen rows use 22, so on a 25-row screen top is (25
        // - 22) / 2 = 1.
        uint32_t used = s->RowsPerPage + 6;
        top = screen_rows > used ? (screen_rows - used) / 2 : 0;
        left = (TUM_COLUMNS - width) / 2;
    }
    s->Window.Top = static_cast<uint8_t>(top);
    s->Window.Left = static_cast<uint8_t>(left);
    s->Window.Bottom = static_cast<uint8_t>(top + s->RowsPerPage + 6);
    s->Window.Right = static_cast<uint8_t>(left + width);
    s->Window.UseColorScheme = 1;
    s->Window.Fill = 1;
    s->Window.Title = s->Title;
    TumDrawWindow(&s->Window);

    // The order matters: the window is filled first, the hot keys must be set up before the page
    // links its cells to them, and the loop starts from the page's grid.
    SetUpHotKeys(*s);
    _TumBufferScreenDrawPage(s);
    _TumBufferScreenRun(s);

    if (committed != nullptr) *committed = s->Committed;
    VEK_FREE(s->Cells);
    VEK_FREE(at_entry);
    VEK_FREE(s);
    return VEK_SUCCESS;
}

// Entry variants; the flags come through a pointer, NULL meaning none.
static uint32_t FlagsOf(const uint32_t* flags) { return flags != nullptr ? *flags : 0; }

VEK_STATUS TumBufferScreen(void* buffer, uint32_t count, uint32_t first_cell, TUM_HOT_KEY* hot_key,
                           uint32_t rows_per_page, uint8_t read_only, const char* title, uint32_t cell_bits,
                           const uint32_t* flags, uint8_t* committed) {
    return _TumBufferScreen(buffer, count, 0, first_cell, hot_key, rows_per_page, read_only, title, cell_bits,
                            FlagsOf(flags), committed);
}

#define TUM_BUFFER_SCREEN_WIDTHS(X) X(64) X(32) X(16) X(8)
#define TUM_DEFINE_BUFFER_SCREEN(bits)                                                                       \
    VEK_STATUS TumBufferScreen##bits##WithKey(void* buffer, uint32_t count, uint32_t first_cell,               \
                                              TUM_HOT_KEY* hot_key, uint32_t rows_per_page, uint8_t read_only, \
                                              const char* title, const uint32_t* flags, uint8_t* committed) {  \
        return _TumBufferScreen(buffer, count, 0, first_cell, hot_key, rows_per_page, read_only, title, bits,  \
                                FlagsOf(flags), committed);                                                    \
    }                                                                                                          \
    VEK_STATUS TumBufferScreen##bits(void* buffer, uint32_t count, uint32_t first_cell, uint32_t rows_per_page, \
                                     uint8_t read_only, const char* title, const uint32_t* flags,              \
                                     uint8_t* committed) {                                                     \
        return _TumBufferScreen(buffer, count, 0, first_cell, nullptr, rows_per_page, read_only, title, bits,  \
                                FlagsOf(flags), committed);                                                    \
    }
// Each width gives two functions, with and without a hot key, both with address base 0. Bad
// arguments are judged in _TumBufferScreen, not here.
TUM_BUFFER_SCREEN_WIDTHS(TUM_DEFINE_BUFFER_SCREEN)
#undef TUM_DEFINE_BUFFER_SCREEN

VEK_STATUS TumBufferScreen8WithBase(void* buffer, uint32_t count, uint32_t address_base, uint32_t first_cell,
                                    uint32_t rows_per_page, uint8_t read_only, const char* title,
                                    const uint32_t* flags, uint8_t* committed) {
    // The base shifts only the printed labels. Cell 0 is still the first byte of the buffer, and
    // first_cell counts from there.
    return _TumBufferScreen(buffer, count, address_base, first_cell, nullptr, rows_per_page, read_only, title, 8,
                            FlagsOf(flags), committed);
}

// ---------------------------------------------------------------------------
// Layout helpers.

VEK_STATUS TumLinkControls(TUM_CONTROL* first, TUM_CONTROL* second, uint8_t vertical) {
    if (first == nullptr || second == nullptr) return 1;
    // Only the value 1 links up and down; any other value links left and right. Passing the same
    // control twice makes it its own neighbour, which the grid code uses for rings of one.
    if (vertical == 1) {
        first->Down = second;
        second->Up = first;
    } else {
        first->Right = second;
        second->Left = first;
    }
    return VEK_SUCCESS;
}

// The table lists items with a column number counted from 1 and ends with TUM_GRID_END. Items are
// sorted into one list per column in table order, and these lists then give both the links and the
// positions.
VEK_STATUS TumArrangeControlScreenGrid(TUM_CONTROL_SCREEN* screen, uint32_t column_pitch,
                                       const TUM_GRID_POINT* table) {
    constexpr uint32_t kPerColumn = 19;
    constexpr uint32_t kMostColumns = 255;
    if (screen == nullptr || table == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t columns = 0;
    for (const TUM_GRID_POINT* p = table; p->Item != TUM_GRID_END; p++) {
        if (p->Column > columns) columns = p->Column;
    }
    if (columns == 0) return VEK_SUCCESS;
    uint8_t lists[kMostColumns][kPerColumn] = {};
    uint32_t lengths[kMostColumns] = {};
    for (const TUM_GRID_POINT* p = table; p->Item != TUM_GRID_END; p++) {
        if (p->Column == 0) continue;
        uint32_t j = p->Column - 1u;
        // A column takes 19 items; further ones are left out of both links and placement.
        if (lengths[j] < kPerColumn) lists[j][lengths[j]++] = p->Item;
    }
    auto control_of = [screen](uint8_t item) -> TUM_CONTROL* {
        // An empty slot is intended and passes silently, while an item without a control is
        // reported. Both give null, so the ring joins the neighbours on either side.
        if (item == TUM_GRID_EMPTY) return nullptr;
        TUM_CONTROL_NODE* node = TumGetControlScreenNode(screen, item);
        if (node == nullptr || node->Control == nullptr) {
            VekMaskedDebugPrint(kLayoutTrace, "Error: Invalid reference to one of the control points!");
            return nullptr;
        }
        return node->Control;
    };
    // Rows: the items at one list position in all columns form a Left/Right ring.
    for (uint32_t position = 0; position < kPerColumn; position++) {
        TUM_CONTROL* first = nullptr;
        TUM_CONTROL* previous = nullptr;
        for (uint32_t j = 0; j < columns; j++) {
            if (position >= lengths[j]) continue;
            TUM_CONTROL* control = control_of(lists[j][position]);
            if (control == nullptr) continue;
            if (previous != nullptr) TumLinkControls(previous, control, 0);
            else first = control;
            previous = control;
        }
        // Closes the ring from the last control to the first. With columns of 3 and 1 items, the
        // first row links two controls and the other rows link one control to itself.
        if (first != nullptr) TumLinkControls(previous, first, 0);
    }
    // Columns: placed one row after another, each an Up/Down ring.
    for (uint32_t j = 0; j < columns; j++) {
        uint32_t row = screen->Top + 1u;
        TUM_CONTROL* first = nullptr;
        TUM_CONTROL* previous = nullptr;
        for (uint32_t k = 0; k < lengths[j]; k++) {
            uint8_t item = lists[j][k];
            if (item == TUM_GRID_EMPTY) {
                // An empty slot uses up a screen row: with Top 5, an item, a gap and an item land
                // in rows 6 and 8. An item without a control is passed over and takes no row.
                row++;
                continue;
            }
            TUM_CONTROL_NODE* node = TumGetControlScreenNode(screen, item);
            if (node == nullptr || node->Control == nullptr) continue;
            TUM_CONTROL* control = node->Control;
            control->Row = static_cast<uint8_t>(row++);
            // Columns are spaced from the left edge: with Left 0 and a pitch of 20 they start at
            // 1, 21 and 41.
            control->Column = static_cast<uint8_t>(j * column_pitch + screen->Left + 1u);
            if (previous != nullptr) TumLinkControls(previous, control, 1);
            else first = control;
            previous = control;
        }
        if (first != nullptr) TumLinkControls(previous, first, 1);
    }
    return VEK_SUCCESS;
}

}  // extern "C"
