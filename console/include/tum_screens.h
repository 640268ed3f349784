// The console's text user interface: printing at a position, window colour
// schemes, framed windows, word wrapping, the line editor, controls linked
// into focus groups, message boxes, input boxes and information pop-ups.
// Everything draws through the terminal layer of tum.h and keeps its shadow
// screen, so a screen can be saved, restored and compared cell by cell.
#pragma once

#include <cstdint>

#include "tum.h"
#include "vek_adapter.h"

struct DAKT_ADAPTER_NODE;

// A colour given as 255 means "no colour given".
#define TUM_NO_COLOR 255u

// Two colours, background first, as frames, panels and texts take them.
struct TUM_COLOR_PAIR {
    uint32_t BackgroundColor;
    uint32_t ForegroundColor;
};

// A window as the caller describes it; Top, Left, Bottom and Right are the
// outer rectangle, inclusive (a shadow takes its last row and column).
struct TUM_WINDOW {
    uint8_t Top;
    uint8_t Left;
    uint8_t Bottom;
    uint8_t Right;
    uint8_t UseColorScheme;  // frame, fill, shadow and panel from the current scheme
    uint8_t Fill;
    uint32_t BackgroundColor;
    uint8_t Shadow;
    const char* Title;
    const TUM_COLOR_PAIR* FrameColors;  // none: no frame
    const TUM_COLOR_PAIR* InnerColors;  // none: no inner panel
};

// The key that ended a line input or a control's input pass.
enum TUM_EXIT : uint32_t {
    TUM_EXIT_ENTER = 0,
    TUM_EXIT_TAB = 1,
    TUM_EXIT_ESCAPE = 2,
    TUM_EXIT_UP = 3,
    TUM_EXIT_DOWN = 4,
    TUM_EXIT_RIGHT = 5,
    TUM_EXIT_LEFT = 6,
    TUM_EXIT_F1 = 7,
    TUM_EXIT_F10 = 16,
    TUM_EXIT_HOME = 17,
    TUM_EXIT_END = 18,
    TUM_EXIT_PAGE_DOWN = 19,
    TUM_EXIT_PAGE_UP = 20,
    TUM_EXIT_DELETE = 21,
    TUM_EXIT_INSERT = 22,
    TUM_EXIT_NO_CONTROL = 23,
};

// Which characters the line editor accepts.
enum TUM_INPUT_KIND : uint32_t {
    TUM_INPUT_DECIMAL = 0,
    TUM_INPUT_DOTTED_DECIMAL = 1,
    TUM_INPUT_HEX = 2,
    TUM_INPUT_HEX_OVERTYPE = 3,  // hexadecimal, and Backspace is not honoured
    TUM_INPUT_BINARY = 4,
    TUM_INPUT_ANY = 5,           // and every other value
};

enum TUM_CONTROL_TYPE : uint32_t {
    TUM_CONTROL_TEXT = 0,
    TUM_CONTROL_HEX_EDIT = 1,
    TUM_CONTROL_HEX_OVERTYPE = 2,
    TUM_CONTROL_HEX = 3,
    TUM_CONTROL_TEXT_EDIT = 4,
    TUM_CONTROL_DECIMAL = 5,
    TUM_CONTROL_DECIMAL_EDIT = 6,
    TUM_CONTROL_SELECTABLE = 7,
    TUM_CONTROL_PROGRESS_BAR = 8,
    TUM_CONTROL_SPINNER = 9,
    TUM_CONTROL_BINARY = 10,
    TUM_CONTROL_BINARY_EDIT = 11,
};
#define TUM_CONTROL_TYPE_COUNT 12u

// A control's text: 80 characters of up to four bytes each (UTF-8) and the
// terminator, so a name of wide characters fills its line before it is cut.
#define TUM_CONTROL_TEXT_SIZE 321

struct TUM_CONTROL;
typedef VEK_STATUS (*TUM_CONTROL_CALLBACK)(TUM_CONTROL* control);
typedef VEK_STATUS (*TUM_FUNCTION_KEY_CALLBACK)(TUM_CONTROL* control, uint32_t exit_code);

// One element of a screen: an edit field, a selectable item or button, a
// progress bar or a spinner. Links that point to the control itself keep the
// focus where it is.
struct TUM_CONTROL {
    uint32_t Type;       // TUM_CONTROL_TYPE
    uint32_t EditFlags;  // bit 0: start with the insertion point behind the text
    uint8_t Row;
    uint8_t Column;
    uint8_t Width;
    uint8_t Height;      // progress bars: 1 to 6
    uint32_t Value;      // a button's response, an item's index, a bar's percentage, a spinner's phase
    uint32_t UserValue;
    void* UserData;
    char Text[TUM_CONTROL_TEXT_SIZE];
    char HotKey;
    uint32_t ForegroundColor;
    uint32_t BackgroundColor;
    uint32_t FocusForegroundColor;
    uint32_t FocusBackgroundColor;
    TUM_CONTROL* Left;
    TUM_CONTROL* Right;
    TUM_CONTROL* Up;
    TUM_CONTROL* Down;
    TUM_CONTROL* PageLink;  // next control of the ring that the page keys walk
    TUM_CONTROL_CALLBACK BeforeInput;
    TUM_CONTROL_CALLBACK GotFocus;
    TUM_CONTROL_CALLBACK LostFocus;
    TUM_CONTROL_CALLBACK Draw;
    TUM_CONTROL_CALLBACK BeforeInput2;
    TUM_CONTROL_CALLBACK Select;
    TUM_CONTROL_CALLBACK Escape;
    TUM_FUNCTION_KEY_CALLBACK FunctionKey;
    uint8_t UseColorScheme;
    uint8_t Focused;
    uint8_t Modified;
    void* Partner;
    uint8_t Visible;
    uint8_t EnterFinishes;  // an edit field's Enter and Tab end the run
};

// Button sets of the message boxes.
#define TUM_MB_OK 0u
#define TUM_MB_OK_CANCEL 1u
#define TUM_MB_YES_NO 2u
#define TUM_MB_YES_NO_CANCEL 3u
#define TUM_MB_ABORT_RETRY 4u
#define TUM_MB_ABORT_RETRY_CANCEL 5u
#define TUM_MB_TEXT_INPUT 12u
#define TUM_MB_NUMBER_INPUT 13u

// Responses: the button chosen (Escape answers CANCEL).
#define TUM_RESPONSE_OK 0u
#define TUM_RESPONSE_YES 7u
#define TUM_RESPONSE_NO 8u
#define TUM_RESPONSE_ABORT 9u
#define TUM_RESPONSE_RETRY 10u
#define TUM_RESPONSE_CANCEL 11u
// What TumMessageBox answers for a box without a text.
#define TUM_RESPONSE_NO_TEXT 6u

// Kinds of message box.
#define TUM_MB_NORMAL 0u
#define TUM_MB_ERROR 1u
#define TUM_MB_WARNING 2u


// ---------------------------------------------------------------------------
// Control screens: a list of selectable items in a window, paged when it is
// longer than its page, with a description line for the item under the
// cursor, item hot-key letters and up to 26 screen hot keys.

#define TUM_SCREEN_KEY_COUNT 26u
#define TUM_SCREEN_TITLE_SIZE 80
#define TUM_DESCRIPTION_SIZE 80

// What a menu stores for Escape (and a screen hot key that leaves) and for Insert.
#define TUM_CHOICE_ESCAPE 255u
#define TUM_CHOICE_INSERT 254u
// What TumRunSelection answers for them.
#define TUM_SELECTION_ESCAPE (-1)
#define TUM_SELECTION_INSERT (-2)

// A screen hot key's callback: the key's context and the Value of the item
// under the cursor.
typedef void (*TUM_SCREEN_KEY_CALLBACK)(void* context, uint32_t value);

struct TUM_CONTROL_NODE {
    TUM_CONTROL* Control;
    char* Description;  // TUM_DESCRIPTION_SIZE bytes, or none
    TUM_CONTROL_NODE* Next;
    char HotKey;
};

struct TUM_CONTROL_SCREEN {
    TUM_CONTROL_NODE* Items;
    uint32_t ItemCount;  // the operations compare its low byte
    uint8_t PageSize;    // 0: every item at once
    uint8_t Selection;
    uint8_t HotKeys;
    uint8_t Initialized;  // set by the initialisation; nothing reads it
    uint8_t FullScreen;
    uint8_t Frame;
    uint8_t InnerPanel;
    uint8_t Shadow;
    uint8_t Centered;
    uint8_t Top;
    uint8_t Left;
    uint8_t DescriptionRow;
    uint8_t DescriptionColumn;
    uint8_t BottomMargin;
    uint8_t MinimumWidth;
    TUM_COLOR_PAIR* FrameColors;
    TUM_COLOR_PAIR* InnerColors;
    uint32_t ForegroundColor;
    uint32_t BackgroundColor;
    uint32_t DescriptionForegroundColor;
    uint32_t DescriptionBackgroundColor;
    TUM_WINDOW Window;
    TUM_SCREEN_KEY_CALLBACK KeyCallbacks[TUM_SCREEN_KEY_COUNT];
    TUM_KEYSTROKE Keys[TUM_SCREEN_KEY_COUNT];
    void* KeyContexts[TUM_SCREEN_KEY_COUNT];
    uint8_t Leave;
    uint32_t KeyCount;
    char Title[TUM_SCREEN_TITLE_SIZE];
};

// A row of an action table; a row whose text is "End" ends the table.
struct TUM_ACTION_ITEM {
    uint32_t HotKey;
    const char* Text;
    const char* Description;  // or none
};

// The file dialog's answer (LastReturnedFile): a path of the system's
// longest length (PATH_MAX) with its terminator.
#define TUM_FILE_PATH_SIZE 4096


// ---------------------------------------------------------------------------
// The buffer screen, the hexadecimal and binary value editors and the
// register selections they share with the register editors.

// Key callbacks of the helper screens tell their loop what to do through
// Global_TumHelperGlobalAction. In the buffer screen every action is this
// base plus the TUM_EXIT code of the key.
#define TUM_ACTION_BASE 0xF100u
#define TUM_ACTION_ESCAPE 0xF102u
#define TUM_ACTION_REFRESH 0xF10Bu
#define TUM_ACTION_COMMIT 0xF10Cu
#define TUM_ACTION_SAVE 0xF10Du
#define TUM_ACTION_NEXT_PAGE 0xF10Fu
#define TUM_ACTION_PREVIOUS_PAGE 0xF110u
#define TUM_ACTION_PAGE_DOWN 0xF113u
#define TUM_ACTION_PAGE_UP 0xF114u

#define TUM_HOT_KEY_TEXT_SIZE 80

// A caller's own key on a helper screen.
struct TUM_HOT_KEY;
typedef void (*TUM_HOT_KEY_CALLBACK)(TUM_HOT_KEY* key);
struct TUM_HOT_KEY {
    TUM_HOT_KEY_CALLBACK Callback;
    uint32_t Key;     // in the buffer screen a TUM_EXIT code (14 for F8)
    uint32_t Action;  // used by the register lists
    char Label[TUM_HOT_KEY_TEXT_SIZE];
    char Description[TUM_HOT_KEY_TEXT_SIZE];
    uint8_t ExitAfter;  // 1: the screen ends after the callback
};

// The format flags word of a buffer screen.
#define TUM_BUFFER_LABEL_DIGITS_MASK 0x1Fu     // 2, 3, 4 or 8 digits of the row address (0: 8)
#define TUM_BUFFER_UNIT_SHIFT 5                // 0 byte address, 1 cell number, 2-3 cell number, half rows
#define TUM_BUFFER_UNIT_MASK 0x3u
#define TUM_BUFFER_COLUMN_LABELS 0x80u         // 32-bit cells: every further column gets a label
#define TUM_BUFFER_COLUMNS_SHIFT 8             // columns per row; 0: by the cell width
#define TUM_BUFFER_COLUMNS_MASK 0x1Fu
#define TUM_BUFFER_CENTERED 0x2000u
#define TUM_BUFFER_CHARACTERS 0x4000u          // 8-bit cells: a character column

#define TUM_BUFFER_MAX_ROWS 50
#define TUM_BUFFER_MAX_COLUMNS 80

// One open buffer screen.
struct TUM_BUFFER_SCREEN {
    char Title[TUM_SCREEN_TITLE_SIZE];
    TUM_CONTROL* Grid[TUM_BUFFER_MAX_ROWS][TUM_BUFFER_MAX_COLUMNS];
    TUM_CONTROL* Cells;  // the cell controls of one page
    TUM_CONTROL RefreshControl;
    TUM_CONTROL CommitControl;
    TUM_CONTROL SaveControl;
    TUM_CONTROL EscapeControl;
    TUM_CONTROL PageDownControl;
    TUM_CONTROL PageUpControl;
    TUM_CONTROL HotKeyControl;
    TUM_HOT_KEY* HotKey;
    TUM_WINDOW Window;
    uint8_t* Buffer;
    uint8_t* ContentsAtEntry;  // a separate allocation, count x cell bytes
    uint32_t RowsPerPage;
    uint32_t FirstCell;
    uint32_t AddressBase;
    uint8_t Committed;
    uint8_t Paging;
    // The layout, worked out once at set-up.
    uint32_t Count;
    uint32_t CellBytes;
    uint32_t Columns;
    uint32_t Flags;
    uint32_t LabelDigits;
    uint8_t ReadOnly;
};

// A point of a control-screen grid: an item and its column (from 1).
struct TUM_GRID_POINT {
    uint8_t Item;
    uint8_t Column;
};
#define TUM_GRID_EMPTY 254u
#define TUM_GRID_END 255u

// Register spaces of the register editors.
enum TUM_REGISTER_SPACE : uint32_t {
    TUM_SPACE_MAC = 0,
    TUM_SPACE_PHY = 1,
    TUM_SPACE_MPHY = 2,
    TUM_SPACE_PCI = 3,
    TUM_SPACE_ANALOG = 4,
    TUM_SPACE_INDEXED_MAC = 6,
    TUM_SPACE_EEPROM = 7,
    TUM_SPACE_PCI_EXPRESS = 8,
    TUM_SPACE_MULTIPLE = 9,
    TUM_SPACE_SWITCH = 10,
    TUM_SPACE_SIDEBAND = 11,
    TUM_SPACE_I2C_COMBINED = 13,
};

#define TUM_REGISTER_TEXT_SIZE 80

// One register of a register list; its value control's UserData points back here.
struct TUM_REGISTER_ENTRY {
    char Name[TUM_REGISTER_TEXT_SIZE];
    uint8_t ShowName;
    uint8_t NameRow;
    uint8_t NameColumn;
    char OffsetText[TUM_REGISTER_TEXT_SIZE];
    uint8_t ShowOffset;
    uint8_t OffsetRow;
    uint8_t OffsetColumn;
    uint32_t Page;  // PHY page, analog page or sideband port in lists that mix spaces
    uint8_t FirstBit;
    uint8_t BitCount;  // 0: the whole register
    TUM_CONTROL Value;
    uint32_t Space;
    TUM_REGISTER_ENTRY* Next;
    TUM_REGISTER_ENTRY* Previous;
};

// A register as a caller lists it for a register list screen.
struct TUM_REGISTER_DESCRIPTOR {
    uint32_t Offset;
    uint32_t Page;  // PHY page, analog page or sideband port, for lists that mix spaces
    uint8_t FirstBit;
    uint8_t BitCount;  // 0: the whole register
    uint32_t Space;
    char Name[TUM_REGISTER_TEXT_SIZE];
};

// How a register list is laid out.
#define TUM_LAYOUT_AUTOMATIC 0u
#define TUM_LAYOUT_ONE_COLUMN 1u
#define TUM_LAYOUT_TWO_COLUMNS 2u

// The registers one list screen shows.
struct TUM_REGISTER_LIST {
    VEK_ADAPTER_HANDLE Adapter;
    TUM_REGISTER_ENTRY* First;
    uint32_t Space;
    char Title[TUM_REGISTER_TEXT_SIZE];
    uint32_t Layout;
    uint32_t Count;
    uint8_t DisplayOnly;
    TUM_HOT_KEY* HotKey;  // or none
};

// What the register lists' key callbacks leave in Global_TumHelperGlobalAction.
#define TUM_REGISTER_ACTION_ESCAPE 254u
#define TUM_REGISTER_ACTION(exit_code) static_cast<uint16_t>(((exit_code) + 234u) << 8)

// Layout of a register list wider than the screen.
#define TUM_SCREEN_TOO_WIDE 0xC86C1007u  // "TUM screen size exceeds maximum horizontal resolution"

typedef void (*TUM_CLEAR_SCREEN_FUNCTION)(void* context);

extern "C" {

extern TUM_CLEAR_SCREEN_FUNCTION Global_ClearScreenFunction;
extern void* Global_ClearScreenContext;
extern uint32_t Global_Response;
extern TUM_SCREEN Global_EventBoxScreen;

// Printing; texts are cut to 79 characters (78 on the status line).
VEK_STATUS TumPrintAt(uint32_t row, uint32_t column, const char* format, ...) __attribute__((format(printf, 3, 4)));
VEK_STATUS TumPrintCentered(uint32_t row, const char* format, ...) __attribute__((format(printf, 2, 3)));
VEK_STATUS TumPrintStatusLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
VEK_STATUS TumPrintStatusLineAndWait(const char* format, ...) __attribute__((format(printf, 1, 2)));
VEK_STATUS TumEraseStatusLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Colour schemes.
VEK_STATUS TumInitializeColorScheme(TUM_COLOR_SCHEME* scheme);
VEK_STATUS TumGetDefaultColorScheme(TUM_COLOR_SCHEME* destination);
VEK_STATUS TumCreateColorScheme(TUM_COLOR_SCHEME** scheme);
VEK_STATUS TumFreeColorScheme(TUM_COLOR_SCHEME* scheme);
VEK_STATUS TumSetColorScheme(TUM_COLOR_SCHEME* scheme);
TUM_COLOR_SCHEME* TumGetCurrentColorScheme();
VEK_STATUS TumSetColorSchemePreset(uint32_t preset);
VEK_STATUS TumSetColorSchemeFrame(TUM_COLOR_SCHEME* scheme, uint8_t on, uint32_t foreground, uint32_t background);
VEK_STATUS TumSetColorSchemeScreenFrame(TUM_COLOR_SCHEME* scheme, uint8_t on, uint32_t foreground,
                                        uint32_t background);
VEK_STATUS TumSetColorSchemeShadow(TUM_COLOR_SCHEME* scheme, uint8_t on);
VEK_STATUS TumSetColorSchemeInnerPanel(TUM_COLOR_SCHEME* scheme, uint8_t on, uint32_t foreground,
                                       uint32_t background);
VEK_STATUS TumSetColorSchemeSelectColors(TUM_COLOR_SCHEME* scheme, uint32_t background, uint32_t foreground);
VEK_STATUS TumSetColorSchemeHighlightColors(TUM_COLOR_SCHEME* scheme, uint32_t background, uint32_t foreground);
VEK_STATUS TumSetColorPair(TUM_COLOR_PAIR* pair, uint32_t foreground, uint32_t background);
uint32_t TumGetSchemeBackgroundColor();
uint32_t TumGetSchemeForegroundColor();
uint32_t TumGetSchemeFrameBackgroundColor();
uint32_t TumGetSchemeFrameForegroundColor();
uint32_t TumGetSchemeScreenFrameBackgroundColor();
uint32_t TumGetSchemeScreenFrameForegroundColor();
uint32_t TumGetSchemeInnerBackgroundColor();
uint32_t TumGetSchemeInnerForegroundColor();
uint32_t TumGetSchemeSelectBackgroundColor();
uint32_t TumGetSchemeSelectForegroundColor();
uint32_t TumGetSchemeHighlightForegroundColor();
uint32_t TumGetSchemeHighlightBackgroundColor();
uint32_t TumGetBottomRow();

// Windows and text.
VEK_STATUS TumDrawWindow(const TUM_WINDOW* window);
VEK_STATUS TumWrapText(const char* text, char** lines, uint32_t max_lines, uint32_t width, uint32_t* line_count,
                       uint32_t* max_width);
VEK_STATUS TumWrapMessageText(const char* text, char** lines, uint32_t* line_count, uint32_t* max_width);
VEK_STATUS TumPrintInWindow(TUM_WINDOW* window, const char* format, ...) __attribute__((format(printf, 2, 3)));
VEK_STATUS TumClearGraphicsScreen();
VEK_STATUS TumSetClearScreenFunction(TUM_CLEAR_SCREEN_FUNCTION function, void* context);
VEK_STATUS TumResetClearScreenFunction();
VEK_STATUS TumClearApplicationScreen();

// Line input: answers the TUM_EXIT code of the key that ended it.
uint32_t TumReadLine(char* buffer, uint32_t max_length, uint32_t kind, uint32_t flags, uint8_t cursor_keys);

// Controls.
VEK_STATUS TumInitializeControl(TUM_CONTROL* control, uint32_t type, uint8_t use_scheme);
VEK_STATUS TumGotFocus(TUM_CONTROL* control);
VEK_STATUS TumDrawEditControl(TUM_CONTROL* control);
VEK_STATUS TumDrawSelectableControl(TUM_CONTROL* control);
VEK_STATUS TumDrawProgressBarControl(TUM_CONTROL* control);
VEK_STATUS TumDrawSpinnerControl(TUM_CONTROL* control);
VEK_STATUS TumEditLostFocus(TUM_CONTROL* control);
VEK_STATUS TumSelectableLostFocus(TUM_CONTROL* control);
VEK_STATUS TumSpinnerSpin(TUM_CONTROL* control);
VEK_STATUS TumControlDefault(TUM_CONTROL* control);
VEK_STATUS TumFuncKeyDefault(TUM_CONTROL* control, uint32_t exit_code);
uint32_t _TumEditControlInput(TUM_CONTROL* control);
uint32_t _TumSelectableInput(TUM_CONTROL* control);

// Message boxes and pop-ups.
uint32_t TumMessageBox(const char* text, uint32_t buttons, uint32_t kind);
void TumMessageBoxf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TumErrorMessageBoxf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* TumInputBox(const char* prompt, const char* initial_text, uint32_t input_kind, uint32_t kind);
uint32_t _TumMessageBoxEx(const char* text, uint32_t buttons, uint32_t kind, uint8_t wide, char* input_buffer,
                          uint32_t input_size);
uint32_t _TumMessageBoxRunButtons(uint32_t buttons, uint32_t row, uint32_t column, uint32_t width,
                                  uint32_t foreground, uint32_t background, char* input_buffer, uint32_t input_size);
VEK_STATUS _TumMessageBoxSelectAction(TUM_CONTROL* control);
VEK_STATUS _TumMessageBoxEscAction(TUM_CONTROL* control);
VEK_STATUS TumShowInfoPopUp(const char* text, uint32_t row, uint32_t column, uint32_t foreground,
                            uint32_t background);
VEK_STATUS TumRestoreEventBoxScreen();

// Control screens.
VEK_STATUS TumInitializeControlScreen(TUM_CONTROL_SCREEN* screen);
VEK_STATUS TumSetControlScreenSize(TUM_CONTROL_SCREEN* screen, uint8_t page_size, uint8_t minimum_width);
VEK_STATUS TumSetControlScreenTitle(TUM_CONTROL_SCREEN* screen, const char* title);
VEK_STATUS TumSetControlScreenHotKeys(TUM_CONTROL_SCREEN* screen, uint8_t on);
VEK_STATUS TumSetControlScreenColors(TUM_CONTROL_SCREEN* screen, uint8_t full_screen, uint8_t use_scheme,
                                     uint32_t background, uint32_t foreground);
VEK_STATUS TumSetControlScreenFrame(TUM_CONTROL_SCREEN* screen, uint8_t on, uint32_t foreground,
                                    uint32_t background);
VEK_STATUS TumSetControlScreenInnerPanel(TUM_CONTROL_SCREEN* screen, uint8_t on, uint32_t foreground,
                                         uint32_t background);
VEK_STATUS TumSetControlScreenDescriptionColors(TUM_CONTROL_SCREEN* screen, uint32_t foreground,
                                                uint32_t background);
VEK_STATUS TumSetControlScreenDescriptionPosition(TUM_CONTROL_SCREEN* screen, uint32_t row, uint32_t column);
VEK_STATUS TumSetControlScreenSelection(TUM_CONTROL_SCREEN* screen, uint32_t index);
VEK_STATUS TumAddControlScreenItem(TUM_CONTROL_SCREEN* screen, const char* text, uint8_t select, char hot_key,
                                   uint32_t* index);
VEK_STATUS TumSetControlScreenItemDescription(TUM_CONTROL_SCREEN* screen, uint32_t index, const char* text);
VEK_STATUS TumRemoveControlScreenItem(TUM_CONTROL_SCREEN* screen, uint32_t index);
VEK_STATUS TumFreeControlScreenItems(TUM_CONTROL_SCREEN* screen);
uint8_t TumGetControlScreenItemCount(const TUM_CONTROL_SCREEN* screen);
TUM_CONTROL_NODE* TumGetControlScreenNode(const TUM_CONTROL_SCREEN* screen, uint32_t index);
VEK_STATUS TumGetControlScreenItemText(const TUM_CONTROL_SCREEN* screen, uint32_t index, char* destination);
VEK_STATUS TumAddControlScreenKey(TUM_CONTROL_SCREEN* screen, TUM_SCREEN_KEY_CALLBACK callback, uint8_t code,
                                  void* context);
VEK_STATUS TumAddControlScreenCharKey(TUM_CONTROL_SCREEN* screen, TUM_SCREEN_KEY_CALLBACK callback, char character,
                                      void* context);
int32_t TumRunSelection(TUM_CONTROL_SCREEN* screen);
VEK_STATUS TumRunVerticalMenu(TUM_CONTROL_SCREEN* screen, uint8_t* choice);
VEK_STATUS TumRunHorizontalMenu(TUM_CONTROL_SCREEN* screen, uint8_t* choice);
VEK_STATUS _TumLayoutControlScreen(TUM_CONTROL_SCREEN* screen, TUM_WINDOW* window);
VEK_STATUS _TumDrawControlScreenItems(TUM_CONTROL_SCREEN* screen);
VEK_STATUS _TumDrawScrollMarks(const TUM_WINDOW* window, uint8_t at_top, uint8_t at_bottom);
uint8_t _TumScrollControlScreen(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* target, uint32_t index,
                                uint8_t target_on_top);
void _TumHideControlScreenItems(TUM_CONTROL_SCREEN* screen);
VEK_STATUS _TumDrawItemWithHotKey(TUM_CONTROL* control, uint8_t highlight);
VEK_STATUS _TumDrawFocusedItem(TUM_CONTROL* control);
VEK_STATUS _TumShowControlDescription(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* control);
VEK_STATUS _TumEraseControlDescription(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* control);
uint8_t _TumDispatchControlScreenHotKey(TUM_CONTROL_SCREEN* screen, const TUM_KEYSTROKE* key, uint32_t value);
uint32_t _TumGetControlScreenWidth(const TUM_CONTROL_SCREEN* screen);

// Action menus, the file-open dialog and the repaint.
extern char LastReturnedFile[TUM_FILE_PATH_SIZE];
VEK_STATUS TumActionMenu(TUM_CONTROL_SCREEN* screen, const char* title, const TUM_ACTION_ITEM* items,
                         uint8_t* choice, uint8_t with_descriptions);
VEK_STATUS TumActionMenuFiltered(TUM_CONTROL_SCREEN* screen, const char* title, const TUM_ACTION_ITEM* items,
                                 const uint8_t* enabled, uint8_t* choice, uint8_t with_descriptions);
char* TumFileOpenDialog(const char* title, uint32_t filter_index, uint32_t order_index, const char** patterns,
                        uint8_t change_directories, uint8_t restore_screen, uint8_t no_manual_entry);
VEK_STATUS TumRepaintScreen();
void _TumFileDialogTrapKey(void* screen, uint32_t value);
VEK_STATUS _TumAddActionItems(TUM_CONTROL_SCREEN* screen, const TUM_ACTION_ITEM* items, uint8_t with_descriptions);
VEK_STATUS _TumAddFileDialogItems(TUM_CONTROL_SCREEN* screen, const TUM_DIRECTORY_ENTRY* entries, uint32_t count,
                                  uint8_t show_extensions, uint8_t no_manual_entry);
char* _TumFileDialogScreen(TUM_CONTROL_SCREEN* screen, const TUM_DIRECTORY_ENTRY* entries, const char* title,
                           uint32_t count, uint8_t* choice, uint8_t show_extensions, uint8_t no_manual_entry);

// The device-selection screen and its services.
extern uint8_t Global_ShowSelectOnOneDevice;
extern uint8_t Global_SelectDeviceAdvanced;
extern uint8_t Global_ShowInterfaceNameAsDescription;
extern uint8_t Global_Impersonated;
VEK_STATUS TumSelectDevice(uint32_t list_type, const VEK_DEVICE_LOCATION* in_use_location,
                           VEK_DEVICE_LOCATION* location);
VEK_STATUS TumSelectDeviceByType(uint32_t list_type, VEK_DEVICE_LOCATION* location);
VEK_STATUS TumSelectVirtualFunction(VEK_ADAPTER_HANDLE handle, VEK_DEVICE_LOCATION* location);
void TumSetShowSelectOnOneDevice(uint8_t flag);
void TumSetSelectDeviceAdvanced(uint8_t flag);
void _TumSelectDeviceBlink(void* list, uint32_t index);
void _TumSelectDeviceSwitchInterfaceNameAsDescription(void* list, uint32_t index);
void _TumSelectDeviceImpersonate(void* list, uint32_t index);
uint32_t TumGetAdapterCount(uint32_t list_type);
uint32_t TumGetPciClassName(uint32_t pci_class, char* buffer, uint32_t* size);
uint32_t TumPadString(char* text, uint32_t length, char character);
void TumPrintToolVersion(const char* version);
VEK_STATUS TumAddKeyTrap(uint8_t key, TUM_KEY_TRAP_CALLBACK callback, uint32_t context);
VEK_STATUS TumRemoveKeyTrap(uint8_t key);
uint32_t _TumSelectDeviceScreen(DAKT_ADAPTER_NODE* list, uint32_t count, const VEK_DEVICE_LOCATION* in_use_location);
uint32_t _TumSelectDeviceText(DAKT_ADAPTER_NODE* list, uint32_t count);
uint32_t _TumSelectVirtualFunctionScreen(VEK_DEVICE_LOCATION* locations, uint32_t count);
VEK_STATUS _TumDrawSelectDeviceFrame(TUM_CONTROL_SCREEN* screen, uint32_t count, const char* title);
VEK_STATUS _TumDrawDescriptionFrame(const char* title);


// The buffer screen and the layout helpers.
extern uint16_t Global_TumHelperGlobalAction;
extern TUM_CONTROL* Global_TumBufferScreen_Control;
extern TUM_SCREEN Global_TumBufferScreenSnapshot;
VEK_STATUS _TumBufferScreen(void* buffer, uint32_t count, uint32_t address_base, uint32_t first_cell,
                            TUM_HOT_KEY* hot_key, uint32_t rows_per_page, uint8_t read_only, const char* title,
                            uint32_t cell_bits, uint32_t flags, uint8_t* committed);
VEK_STATUS TumBufferScreen(void* buffer, uint32_t count, uint32_t first_cell, TUM_HOT_KEY* hot_key,
                           uint32_t rows_per_page, uint8_t read_only, const char* title, uint32_t cell_bits,
                           const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen64WithKey(void* buffer, uint32_t count, uint32_t first_cell, TUM_HOT_KEY* hot_key,
                                    uint32_t rows_per_page, uint8_t read_only, const char* title,
                                    const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen32WithKey(void* buffer, uint32_t count, uint32_t first_cell, TUM_HOT_KEY* hot_key,
                                    uint32_t rows_per_page, uint8_t read_only, const char* title,
                                    const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen16WithKey(void* buffer, uint32_t count, uint32_t first_cell, TUM_HOT_KEY* hot_key,
                                    uint32_t rows_per_page, uint8_t read_only, const char* title,
                                    const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen8WithKey(void* buffer, uint32_t count, uint32_t first_cell, TUM_HOT_KEY* hot_key,
                                   uint32_t rows_per_page, uint8_t read_only, const char* title,
                                   const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen64(void* buffer, uint32_t count, uint32_t first_cell, uint32_t rows_per_page,
                             uint8_t read_only, const char* title, const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen32(void* buffer, uint32_t count, uint32_t first_cell, uint32_t rows_per_page,
                             uint8_t read_only, const char* title, const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen16(void* buffer, uint32_t count, uint32_t first_cell, uint32_t rows_per_page,
                             uint8_t read_only, const char* title, const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen8(void* buffer, uint32_t count, uint32_t first_cell, uint32_t rows_per_page,
                            uint8_t read_only, const char* title, const uint32_t* flags, uint8_t* committed);
VEK_STATUS TumBufferScreen8WithBase(void* buffer, uint32_t count, uint32_t address_base, uint32_t first_cell,
                                    uint32_t rows_per_page, uint8_t read_only, const char* title,
                                    const uint32_t* flags, uint8_t* committed);
VEK_STATUS _TumBufScreenControlEscapeAction(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenControlFuncKeyAction(TUM_CONTROL* control, uint32_t exit_code);
VEK_STATUS _TumBufScreenF5KeyAction(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenF6KeyAction(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenF7KeyAction(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenF9KeyAction(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenF10KeyAction(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenCallbackKeyAction(TUM_CONTROL* control);
VEK_STATUS _TumBufferScreenNoOp(TUM_CONTROL* control);
VEK_STATUS _TumBufScreenHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumBufferScreenDrawPage(TUM_BUFFER_SCREEN* screen);
VEK_STATUS _TumBufferScreenRun(TUM_BUFFER_SCREEN* screen);
VEK_STATUS _TumBufferScreenRestore(TUM_BUFFER_SCREEN* screen);
VEK_STATUS _TumBufferScreenCommit(TUM_BUFFER_SCREEN* screen);
VEK_STATUS _TumBufferScreenSaveToFile(TUM_BUFFER_SCREEN* screen);
VEK_STATUS TumLinkControls(TUM_CONTROL* first, TUM_CONTROL* second, uint8_t vertical);
VEK_STATUS TumArrangeControlScreenGrid(TUM_CONTROL_SCREEN* screen, uint32_t column_pitch,
                                       const TUM_GRID_POINT* table);

// Hexadecimal and binary value editing, and the save to the register.
extern TUM_SCREEN Global_HexEditPopupscreen;
extern TUM_SCREEN Global_TumBinaryPopupScreen;
extern uint16_t Global_PhyPageSelected;
extern uint16_t Global_PhyAddressSelected;
extern uint16_t Global_PhyStartOffset;
extern uint8_t Global_I2cAddressSelected;
extern uint32_t Global_NexaAddressSelected;
uint32_t _TumHexEditPopUp(char* text, uint32_t digits, uint32_t kind);
uint32_t TumHexEditPopUp(char* text, uint32_t digits);
uint32_t TumControlHexEditPopUp(char* text, uint32_t digits);
uint32_t TumHexOvertypeEditPopUp(char* text, uint32_t digits);
uint32_t TumHexOvertypeEditPopUpEx(char* text, uint32_t digits);
uint32_t _TumHexStringPopUp(char* text, uint32_t digits);
uint32_t TumHexStringPopUp(char* text, uint32_t digits);
VEK_STATUS TumBinaryInputPopUp(TUM_CONTROL* control);
VEK_STATUS _TumRegisterValidateAndSave(TUM_CONTROL* control, uint32_t space);
VEK_STATUS _TumMacEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumPhyEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumMphyEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumPciEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumAnalogEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumIndexedMacEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumEepromEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumPciExEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumMultipleEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumSwitchEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumNexaSBEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumI2cCombinedEditControlHexValidateAndSave(TUM_CONTROL* control);
VEK_STATUS _TumMacHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumPhyHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumMphyHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumPciHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumAnalogHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumIndexedMacHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumEepromHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumPciExHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumMultipleHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumNexaSBHexEditControlPopUp(TUM_CONTROL* control);
VEK_STATUS _TumI2cCombinedHexEditControlPopUp(TUM_CONTROL* control);
uint32_t TumGetBitField(uint32_t value, uint32_t first_bit, uint32_t bit_count);
uint32_t TumSetBitField(uint32_t old_value, uint32_t new_value, uint32_t first_bit, uint32_t bit_count);
const char* TumValueToBinaryText(uint32_t value, uint32_t digits, uint8_t grouped);
const char* TumHexTextToBinaryText(const char* hex_text, uint8_t grouped);
uint32_t TumBinaryTextToValue(const char* text);

// The register list screens.
VEK_STATUS TumPhyRegisterListScreen(VEK_ADAPTER_HANDLE adapter, const uint32_t* offsets, uint32_t count,
                                    const char* title);
VEK_STATUS TumPhyRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, const uint32_t* offsets, uint32_t count,
                                    const char* title);
VEK_STATUS TumMphyPllRegisterScreen(VEK_ADAPTER_HANDLE adapter, const void* unused, uint32_t count, const char* title);
VEK_STATUS TumMacRegisterListScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors, uint32_t count,
                                    const char* title);
VEK_STATUS TumMacRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors, uint32_t count,
                                    const char* title);
VEK_STATUS TumIndexedMacRegisterListScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors,
                                           uint32_t count, const char* title);
VEK_STATUS TumIndexedMacRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors,
                                           uint32_t count, const char* title);
VEK_STATUS TumSwitchRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors,
                                       uint32_t count, const char* title);
VEK_STATUS TumMultipleRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, const TUM_REGISTER_DESCRIPTOR* descriptors,
                                         uint32_t count, TUM_HOT_KEY* hot_key, const char* title);
VEK_STATUS _TumRegisterListScreen(VEK_ADAPTER_HANDLE adapter, const TUM_REGISTER_DESCRIPTOR* descriptors,
                                  uint32_t count, const char* title, uint32_t space, TUM_HOT_KEY* hot_key,
                                  uint8_t display_only);
TUM_REGISTER_LIST* TumCreateRegisterList(VEK_ADAPTER_HANDLE adapter, uint32_t space, uint32_t layout,
                                         const char* title, uint8_t display_only);
TUM_REGISTER_LIST* TumCreateRegisterListWithKey(VEK_ADAPTER_HANDLE adapter, uint32_t space, uint32_t layout,
                                                const char* title, TUM_HOT_KEY* hot_key, uint8_t display_only);
VEK_STATUS TumAddRegisterEntry(TUM_REGISTER_LIST* list, uint32_t offset, uint32_t page, uint8_t first_bit,
                               uint8_t bit_count, uint32_t space, const char* name, uint8_t show_offset,
                               uint8_t show_name);
VEK_STATUS TumAddMacRegisterEntry(TUM_REGISTER_LIST* list, uint32_t offset, const char* name, uint8_t show_offset,
                                  uint8_t show_name);
VEK_STATUS TumFreeRegisterList(TUM_REGISTER_LIST* list);
VEK_STATUS _TumLayoutRegisterList(TUM_REGISTER_LIST* list);
VEK_STATUS _TumDrawRegisterListScreen(TUM_REGISTER_LIST* list);
VEK_STATUS _TumDumpRegisterList(TUM_REGISTER_LIST* list);
VEK_STATUS _TumShowAvailablePhyAddresses(TUM_REGISTER_LIST* list);
uint32_t _TumGetRegisterNameWidth(const TUM_REGISTER_LIST* list, uint32_t from, uint32_t to);
uint32_t _TumBitCountToDigits(uint32_t bits);
uint16_t _TumAskPhyPage(uint16_t current);
uint16_t _TumAskPhyAddress(uint16_t current);
uint16_t _TumAskPhyOffset(uint16_t current);
VEK_STATUS _TumControlEscapeAction(TUM_CONTROL* control);
VEK_STATUS _TumControlFuncKeyAction(TUM_CONTROL* control, uint32_t exit_code);

// The debug-print options screen.
#define TUM_DEBUG_MASK_ROWS 26u
struct TUM_DEBUG_MASK_ROW {
    const char* Label;
    uint32_t Mask;  // a bit of VEK_DEBUG_PRINT_MASK
};
extern const TUM_DEBUG_MASK_ROW Global_TumSetMasks[TUM_DEBUG_MASK_ROWS];
extern TUM_CONTROL* Global_DebugMaskControl;
VEK_STATUS TumDebugPrintOptionsScreen(const char* log_name, uint8_t* file_byte);
VEK_STATUS _TumDebugPrintOptionsScreen(const char* log_name, uint8_t* file_byte, const TUM_DEBUG_MASK_ROW* table,
                                       uint32_t count);
VEK_STATUS _TumDebugMaskControlAction(TUM_CONTROL* control);
VEK_STATUS _TumDebugMaskEscAction(TUM_CONTROL* control);
VEK_STATUS _TumDebugMaskF6Action(TUM_CONTROL* control);
VEK_STATUS _TumDebugMaskF7Action(TUM_CONTROL* control);
VEK_STATUS _TumDebugMaskFuncKeyAction(TUM_CONTROL* control, uint32_t exit_code);
VEK_STATUS _TumDrawDebugMaskMarks(TUM_CONTROL* controls, uint32_t count);

// The single-register windows and the mPHY configuration menu.
VEK_STATUS TumPhyRegisterWindow(VEK_ADAPTER_HANDLE adapter);
VEK_STATUS TumI2cCombinedRegisterWindow(VEK_ADAPTER_HANDLE adapter);
VEK_STATUS TumNexaSBRegisterWindow(VEK_ADAPTER_HANDLE adapter);
VEK_STATUS TumMphyRegisterWindow(VEK_ADAPTER_HANDLE adapter);
VEK_STATUS TumAnalogRegisterWindow(VEK_ADAPTER_HANDLE adapter);
VEK_STATUS TumMphyConfigurationMenu(VEK_ADAPTER_HANDLE adapter);

// The configuration-space screens.
VEK_STATUS TumPciConfigScreen(VEK_DEVICE_LOCATION location, uint8_t read_only);
VEK_STATUS TumPciExpressConfigScreen(VEK_DEVICE_LOCATION location, uint8_t read_only);

// Number and text helpers; 64-bit values come as two 32-bit halves.
char* TumUint64ToHexText(char* buffer, uint32_t low, uint32_t high);
char* TumUint64ToDecimalText(char* buffer, uint32_t low, uint32_t high);
char* TumUint64ToText(char* buffer, uint32_t low, uint32_t high, uint8_t decimal, uint8_t separators);
uint64_t TumDecimalTextToUint64(const char* text);
char* TumReverseString(char* text, uint32_t size);
char* TumInsertThousandsSeparators(char* destination, const char* digits);
uint32_t TumCopyUpToFirstDot(const char* name, char* destination);
uint32_t TumGetFileBaseName(const char* path, char* destination);
uint32_t TumGetFileExtension(const char* path, char* destination);
uint32_t TumCheckHexWordText(const char* text, const uint32_t* length);
VEK_STATUS TumParseHexWordText(char* text, uint32_t* length);

}  // extern "C"
