// Message boxes with a row of buttons, input boxes with an edit field, and
// information pop-ups that stay up while the caller works. A box saves the
// whole screen, draws itself centred, runs its buttons as a control group and
// puts the screen, the colours and the cursor back. One table holds the
// button sets.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tum_internal.h"

extern "C" {

// The select and escape actions store the answer here while the controls run, and
// _TumMessageBoxRunButtons reads it back once focus handling returns.
uint32_t Global_Response = TUM_RESPONSE_OK;
// One slot serves message boxes, input boxes and pop-ups alike, and each of them saves into it
// before drawing. Take a pop-up down with TumRestoreEventBoxScreen before opening another box, or
// the pop-up's own background is replaced by the newer picture.
TUM_SCREEN Global_EventBoxScreen;

}  // extern "C"

namespace {

constexpr size_t kFormatSize = TUM_PRINTF_BUFFER_SIZE;
constexpr size_t kInputSize = 80;
// Matches the length of the button texts below, which are padded with blanks to ten characters.
// Neighbouring buttons are placed exactly this far apart, so a longer text would run into the next
// one.
constexpr uint32_t kButtonWidth = 10;
constexpr uint32_t kWideContent = 70;
constexpr uint32_t kErrorBackground = TUM_RED;
constexpr uint32_t kWarningBackground = TUM_BROWN;
const char* const kAllocationFailed = "Error: Memory allocation for GUI object failed!";

struct Button {
    const char* Text;
    uint32_t Response;
};
constexpr Button kOk = {"    OK    ", TUM_RESPONSE_OK};
constexpr Button kCancel = {"  CANCEL  ", TUM_RESPONSE_CANCEL};
constexpr Button kYes = {"    YES   ", TUM_RESPONSE_YES};
constexpr Button kNo = {"    NO    ", TUM_RESPONSE_NO};
constexpr Button kAbort = {"  ABORT   ", TUM_RESPONSE_ABORT};
constexpr Button kRetry = {"  RETRY   ", TUM_RESPONSE_RETRY};

// Count tells how many leading entries of Buttons are in use; the remaining ones are
// zero-initialised and must not be drawn.
struct ButtonSet {
    uint32_t Value;
    uint32_t Count;
    Button Buttons[3];
};
// The OK set has to stay first because SetOf falls back to entry 0. A new set with three buttons
// also needs adding to the width test in _TumMessageBoxEx, which names such sets one by one.
constexpr ButtonSet kButtonSets[] = {
    {TUM_MB_OK, 1, {kOk}},
    {TUM_MB_OK_CANCEL, 2, {kOk, kCancel}},
    {TUM_MB_YES_NO, 2, {kYes, kNo}},
    {TUM_MB_YES_NO_CANCEL, 3, {kYes, kNo, kCancel}},
    {TUM_MB_ABORT_RETRY, 2, {kAbort, kRetry}},
    {TUM_MB_ABORT_RETRY_CANCEL, 3, {kAbort, kRetry, kCancel}},
};

// Any value that names no set behaves as the OK box.
uint32_t KnownButtons(uint32_t buttons) {
    // The two input kinds have no entry in the table, so they are let through before the search
    // would turn them into an OK box.
    if (buttons == TUM_MB_TEXT_INPUT || buttons == TUM_MB_NUMBER_INPUT) return buttons;
    for (const ButtonSet& set : kButtonSets) {
        if (set.Value == buttons) return buttons;
    }
    return TUM_MB_OK;
}

const ButtonSet& SetOf(uint32_t buttons) {
    for (const ButtonSet& set : kButtonSets) {
        if (set.Value == buttons) return set;
    }
    return kButtonSets[0];
}

uint32_t InteriorFor(uint32_t kind, const TUM_COLOR_SCHEME& scheme) {
    if (kind == TUM_MB_ERROR) return kErrorBackground;
    if (kind == TUM_MB_WARNING) return kWarningBackground;
    return scheme.BackgroundColor;
}

// Word-wrapped message lines in one block of memory.
struct WrappedText {
    char* Storage = nullptr;
    char* Lines[TUM_MAX_ROWS] = {};
    uint32_t Count = 0;
    uint32_t Widest = 0;

    bool Wrap(const char* text, size_t line_size) {
        // Ten rows are held back for the frame, the spacing and the buttons: a 25-row screen gives
        // 15 lines. The subtraction is unsigned, so the screen must have more than ten rows.
        uint32_t room = Global_MaxRows - 10u;
        Storage = static_cast<char*>(VEK_ALLOCATE(line_size * room));
        if (Storage == nullptr) return false;
        for (uint32_t i = 0; i < room; i++) Lines[i] = Storage + line_size * i;
        TumWrapMessageText(text, Lines, &Count, &Widest);
        return true;
    }
    ~WrappedText() {
        if (Storage != nullptr) VEK_FREE(Storage);
    }
};

// The report of a failed allocation is itself a box: it is not reported again
// when that box cannot be built either.
bool g_reporting_allocation_failure = false;

void ReportAllocationFailure() {
    // Logged ahead of the guard, so a failure inside the error box still leaves a trace.
    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES, "%s", kAllocationFailed);
    if (g_reporting_allocation_failure) return;
    // The error box comes back through TumMessageBox and _TumMessageBoxEx, and if its own wrapping
    // fails it calls this function again. The flag ends that second call at the guard instead of
    // letting it recurse.
    g_reporting_allocation_failure = true;
    TumErrorMessageBoxf("%s", kAllocationFailed);
    g_reporting_allocation_failure = false;
}

// Consumes the argument list but leaves va_end to the caller that started it. Text beyond
// kFormatSize - 1 characters is cut off, a null format becomes an empty message, and the box's
// answer is dropped because OK is its only button.
void ShowFormatted(uint32_t kind, const char* format, va_list arguments) {
    char* text = static_cast<char*>(VEK_ALLOCATE(kFormatSize));
    if (text == nullptr) return;
    vsnprintf(text, kFormatSize, format != nullptr ? format : "", arguments);
    TumMessageBox(text, TUM_MB_OK, kind);
    VEK_FREE(text);
}

void InitializeButton(TUM_CONTROL* control, const Button& button, uint32_t row, uint32_t column,
                      uint32_t foreground, uint32_t background) {
    // Runs first, so that the fields set below replace the defaults instead of being reset by
    // them.
    TumInitializeControl(control, TUM_CONTROL_SELECTABLE, 1);
    control->Width = kButtonWidth;
    control->Row = static_cast<uint8_t>(row);
    control->Column = static_cast<uint8_t>(column);
    // The button carries its own answer, which lets a single select action serve every button.
    control->Value = button.Response;
    snprintf(control->Text, sizeof(control->Text), "%s", button.Text);
    control->ForegroundColor = foreground;
    control->BackgroundColor = background;
    control->Select = _TumMessageBoxSelectAction;
    control->Escape = _TumMessageBoxEscAction;
}

}  // namespace

extern "C" {

VEK_STATUS _TumMessageBoxSelectAction(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    Global_Response = control->Value;
    // Storing the answer comes before giving up focus, since the answer is read as soon as the
    // group has ended.
    return control->LostFocus != nullptr ? control->LostFocus(control) : VEK_SUCCESS;
}

// Escape answers CANCEL in every box, even one that has no CANCEL button, such as a plain OK box.
VEK_STATUS _TumMessageBoxEscAction(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    Global_Response = TUM_RESPONSE_CANCEL;
    return control->LostFocus != nullptr ? control->LostFocus(control) : VEK_SUCCESS;
}

uint32_t _TumMessageBoxRunButtons(uint32_t buttons, uint32_t row, uint32_t column, uint32_t width,
                                  uint32_t foreground, uint32_t background, char* input_buffer, uint32_t input_size) {
    TUM_CONTROL* controls[3] = {};
    // Three controls are allocated whatever the button set, enough for the largest set or for a
    // field with OK and CANCEL. The cleanup at the end can then free all three without knowing
    // which were used.
    for (TUM_CONTROL*& control : controls) control = static_cast<TUM_CONTROL*>(VEK_ALLOCATE(sizeof(TUM_CONTROL)));
    if (controls[0] == nullptr || controls[1] == nullptr || controls[2] == nullptr) {
        for (TUM_CONTROL* control : controls) {
            if (control != nullptr) VEK_FREE(control);
        }
        return Global_Response;
    }
    // A box closed by a function, position or page key answers CANCEL: an
    // earlier box's answer must not answer this one's question.
    Global_Response = TUM_RESPONSE_CANCEL;

    buttons = KnownButtons(buttons);
    if (buttons == TUM_MB_TEXT_INPUT || buttons == TUM_MB_NUMBER_INPUT) {
        TUM_CONTROL* edit = controls[0];
        TUM_CONTROL* ok = controls[1];
        TUM_CONTROL* cancel = controls[2];
        TumInitializeControl(edit, buttons == TUM_MB_TEXT_INPUT ? TUM_CONTROL_TEXT : TUM_CONTROL_DECIMAL, 1);
        edit->EditFlags |= 1u;
        // Gives the field the same background with and without focus, so it still stands out as a
        // field while a button is selected.
        edit->BackgroundColor = edit->FocusBackgroundColor;
        // Together with the column offset below, this leaves one free column on each side: a width
        // of 72 gives a field of 70.
        edit->Width = static_cast<uint8_t>(width - 2);
        edit->Row = static_cast<uint8_t>(row);
        edit->Column = static_cast<uint8_t>(column + 1);
        if (input_buffer != nullptr) snprintf(edit->Text, kInputSize, "%s", input_buffer);
        // Centres the two buttons as one block. With column 4 and width 72, OK starts at 4 + (72 -
        // 20) / 2 = 30 and CANCEL at 40.
        uint32_t ok_column = column + (width - 2 * kButtonWidth) / 2;
        InitializeButton(ok, kOk, row + 2, ok_column, foreground, background);
        InitializeButton(cancel, kCancel, row + 2, ok_column + kButtonWidth, foreground, background);
        edit->Escape = _TumMessageBoxEscAction;
        // The links decide where the arrow keys go: right or down leaves the field for OK, OK and
        // CANCEL are side by side, and up from either returns to the field.
        edit->Right = edit->Down = ok;
        ok->Left = ok->Up = edit;
        ok->Right = cancel;
        cancel->Left = ok;
        cancel->Up = edit;
        for (TUM_CONTROL* control : controls) control->Draw(control);
        edit->GotFocus(edit);
        // The caller's buffer changes only on OK, so after any other answer it still holds the
        // text it came with.
        if (input_buffer != nullptr && input_size > 0 && Global_Response == TUM_RESPONSE_OK) {
            snprintf(input_buffer, input_size, "%s", edit->Text);
        }
    } else {
        const ButtonSet& set = SetOf(buttons);
        // Centres the row of buttons. With column 10, width 32 and three buttons, the first starts
        // at 10 + (32 - 30) / 2 = 11 and the others at 21 and 31.
        uint32_t first = column + (width - kButtonWidth * set.Count) / 2;
        for (uint32_t i = 0; i < set.Count; i++) {
            InitializeButton(controls[i], set.Buttons[i], row, first + kButtonWidth * i, foreground, background);
            if (i > 0) {
                controls[i]->Left = controls[i - 1];
                controls[i - 1]->Right = controls[i];
            }
        }
        // Goes up to Count and not over the whole array, because the remaining controls were never
        // set up. All buttons are drawn before the first gets focus, as the answer is read
        // directly after that call.
        for (uint32_t i = 0; i < set.Count; i++) controls[i]->Draw(controls[i]);
        controls[0]->GotFocus(controls[0]);
    }
    for (TUM_CONTROL* control : controls) VEK_FREE(control);
    return Global_Response;
}

uint32_t _TumMessageBoxEx(const char* text, uint32_t buttons, uint32_t kind, uint8_t wide, char* input_buffer,
                          uint32_t input_size) {
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    buttons = KnownButtons(buttons);
    WrappedText wrapped;
    if (!wrapped.Wrap(text, TUM_COLUMNS)) {
        ReportAllocationFailure();
        return TUM_RESPONSE_OK;
    }
    uint32_t lines = wrapped.Count, longest = wrapped.Widest;

    // Three buttons take 30 columns: a narrower box would put them over its frame.
    uint32_t content;
    if (buttons == TUM_MB_YES_NO_CANCEL || buttons == TUM_MB_ABORT_RETRY_CANCEL) {
        content = longest > 30 ? longest : 30;
    } else if (buttons == TUM_MB_OK && longest <= 9) {
        // A short message needs no more room than the OK button itself.
        content = kButtonWidth;
    } else {
        content = longest > 20 ? longest : 20;
    }
    // The box is wider than its content, so its left edge moves three columns out from where
    // centred content would start.
    uint32_t left = (TUM_COLUMNS - content) / 2 - 3;
    if (wide) {
        content = kWideContent;
        left = 2;
    }

    // Colour pairs are filled with the background first and the foreground second.
    TUM_COLOR_PAIR frame = {scheme.FrameBackgroundColor, scheme.FrameForegroundColor};
    TUM_COLOR_PAIR text_colors = {scheme.BackgroundColor, scheme.ForegroundColor};
    TUM_WINDOW window = {};
    window.Left = static_cast<uint8_t>(left);
    window.Top = static_cast<uint8_t>((Global_MaxRows - 7u - lines) / 2);
    window.BackgroundColor = InteriorFor(kind, scheme);
    window.Shadow = scheme.Shadow;
    window.FrameColors = &frame;
    window.Fill = 1;
    // An input box has its buttons two rows below the edit field, so the window grows by the same
    // two rows.
    uint32_t extra = wide ? 2 : 0;
    if (scheme.InnerPanel) {
        window.Right = static_cast<uint8_t>(left + 6 + content);
        window.Bottom = static_cast<uint8_t>(window.Top + lines + 7 + extra);
        text_colors = {scheme.InnerBackgroundColor, scheme.InnerForegroundColor};
    } else {
        window.Right = static_cast<uint8_t>(left + 4 + content);
        window.Bottom = static_cast<uint8_t>(window.Top + lines + 5 + extra);
    }
    // The text area sits on a panel of its own, so an error or warning box
    // shows its colour as a band between the frame and the text.
    window.InnerColors = &text_colors;

    TumDrawWindow(&window);
    _TumSetColors(text_colors.ForegroundColor, text_colors.BackgroundColor);
    for (uint32_t i = 0; i < lines; i++) TumPrintAt(window.Top + 2u + i, left + 2, "%s", wrapped.Lines[i]);
    // The text begins two rows below the top edge and one blank row follows it. With Top 8 and two
    // lines, the text is on rows 10 and 11 and the buttons or edit field on row 13.
    return _TumMessageBoxRunButtons(buttons, window.Top + lines + 3, left + 2, window.Right - left - 4,
                                    text_colors.ForegroundColor, text_colors.BackgroundColor, input_buffer,
                                    input_size);
}

uint32_t TumMessageBox(const char* text, uint32_t buttons, uint32_t kind) {
    // Returns before the save, so a call without text leaves the saved screen as it was.
    if (text == nullptr) return TUM_RESPONSE_NO_TEXT;
    TumSaveScreen(&Global_EventBoxScreen);
    TumSavedColors colors = _TumSaveColors();
    uint8_t row = 0, column = 0;
    TumGetCursorPosition(&row, &column);
    BOOLEAN cursor = TumGetCursorState();

    uint32_t response = _TumMessageBoxEx(text, buttons, kind, 0, nullptr, 0);

    TumRestoreScreen(&Global_EventBoxScreen);
    _TumRestoreColors(colors);
    TumSetCursorPosition(row, column);
    TumSetCursorState(cursor);
    return response;
}

void TumMessageBoxf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ShowFormatted(TUM_MB_NORMAL, format, arguments);
    va_end(arguments);
}

void TumErrorMessageBoxf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ShowFormatted(TUM_MB_ERROR, format, arguments);
    va_end(arguments);
}

// Returns a static buffer that the next call clears and reuses: copy the result if it must last,
// and don't free it. At most 79 characters fit.
char* TumInputBox(const char* prompt, const char* initial_text, uint32_t input_kind, uint32_t kind) {
    static char text[kInputSize];
    TumSaveScreen(&Global_EventBoxScreen);
    TumSavedColors colors = _TumSaveColors();
    memset(text, 0, sizeof(text));
    if (initial_text != nullptr) snprintf(text, sizeof(text), "%s", initial_text);
    uint32_t buttons = input_kind == TUM_INPUT_DECIMAL ? TUM_MB_NUMBER_INPUT : TUM_MB_TEXT_INPUT;

    uint32_t response = _TumMessageBoxEx(prompt, buttons, kind, 1, text, sizeof(text));

    TumRestoreScreen(&Global_EventBoxScreen);
    _TumRestoreColors(colors);
    // A cancelled box gives an empty string, never null, so the caller can't tell it from an empty
    // entry that was confirmed.
    if (response == TUM_RESPONSE_CANCEL) text[0] = '\0';
    return text;
}

// Draws and returns at once without waiting for a key; the screen saved here stays in
// Global_EventBoxScreen until TumRestoreEventBoxScreen puts it back.
VEK_STATUS TumShowInfoPopUp(const char* text, uint32_t row, uint32_t column, uint32_t foreground,
                            uint32_t background) {
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    TumSaveScreen(&Global_EventBoxScreen);
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    WrappedText wrapped;
    if (!wrapped.Wrap(text, kWideContent + 1)) return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    uint32_t lines = wrapped.Count, longest = wrapped.Widest;

    TUM_COLOR_PAIR frame = {scheme.FrameBackgroundColor, scheme.FrameForegroundColor};
    TUM_COLOR_PAIR text_colors = {scheme.BackgroundColor, scheme.ForegroundColor};
    TUM_WINDOW window = {};
    window.BackgroundColor = background != TUM_NO_COLOR ? background : scheme.BackgroundColor;
    window.Shadow = scheme.Shadow;
    // Zero for column or row asks for centring in that direction, so a pop-up can't be placed
    // explicitly at column 0 or row 0.
    window.Left = static_cast<uint8_t>(column != 0 ? column : (TUM_COLUMNS - longest) / 2);
    window.Top = static_cast<uint8_t>(row != 0 ? row : (Global_MaxRows - 7u - lines) / 2);
    uint32_t first_text_row;
    // An inner panel costs an extra row above and below the text. With Top 5 and three lines, the
    // text is on rows 7 to 9 and Bottom is 11; without the panel they are rows 6 to 8 and 9.
    if (scheme.InnerPanel) {
        window.Right = static_cast<uint8_t>(window.Left + longest + 4);
        window.Bottom = static_cast<uint8_t>(window.Top + lines + 3);
        text_colors = {scheme.InnerBackgroundColor, scheme.InnerForegroundColor};
        window.InnerColors = &text_colors;
        first_text_row = window.Top + 2u;
    } else {
        window.Right = static_cast<uint8_t>(window.Left + longest + 3);
        window.Bottom = static_cast<uint8_t>(window.Top + lines + 1);
        first_text_row = window.Top + 1u;
    }
    // The caller's colours are applied after the scheme's, so they win over either choice above.
    // The inner panel shows them too, since window.InnerColors points at this same pair.
    if (foreground != TUM_NO_COLOR) text_colors.ForegroundColor = foreground;
    if (background != TUM_NO_COLOR) text_colors.BackgroundColor = background;
    window.FrameColors = scheme.Frame ? &frame : nullptr;
    window.Fill = 1;
    if (window.Shadow) window.Bottom++;

    TumDrawWindow(&window);
    _TumSetColors(text_colors.ForegroundColor, text_colors.BackgroundColor);
    for (uint32_t i = 0; i < lines; i++) TumPrintAt(first_text_row + i, window.Left + 2u, "%s", wrapped.Lines[i]);
    return VEK_SUCCESS;
}

VEK_STATUS TumRestoreEventBoxScreen() { return TumRestoreScreen(&Global_EventBoxScreen); }

}  // extern "C"
