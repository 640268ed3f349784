// The console's text user interface: printing at a position, window colour
// schemes, framed windows, word wrapping, the line editor, controls linked
// into focus groups, message boxes, input boxes and information pop-ups.
// Everything draws through the terminal layer of tum.h and keeps its shadow
// screen, so a screen can be saved, restored and compared cell by cell.
#pragma once

#include <cstdint>

#include "tum.h"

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

#define TUM_CONTROL_TEXT_SIZE 81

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

}  // extern "C"
