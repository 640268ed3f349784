// Controls: edit fields, selectable items and buttons, progress bars and
// spinners, linked into groups through which the focus moves. Giving one
// control of a group the focus runs the group until a callback of the
// owner's (Select, Escape, FunctionKey) ends it (TumGotFocus). One table
// gives each control type its input kind, flags and cursor keys.
#include <cstdio>
#include <cstring>

#include "tum_internal.h"

namespace {

// How each type reads its text through the line editor.
struct EditRule {
    uint32_t Kind;
    // When false, the line editor is given 0 in place of the control's EditFlags.
    bool UsesEditFlags;
    bool CursorKeys;  // Left and Right move inside the text instead of leaving the field
};
// Indexed directly by a control's Type, so the rows must stand in the numeric order of the
// TUM_CONTROL_ constants. The assertion below counts the rows but cannot notice two that are
// swapped.
constexpr EditRule kEditRules[] = {
    {TUM_INPUT_ANY, false, false},          // TUM_CONTROL_TEXT
    {TUM_INPUT_HEX, true, true},            // TUM_CONTROL_HEX_EDIT
    {TUM_INPUT_HEX_OVERTYPE, true, true},   // TUM_CONTROL_HEX_OVERTYPE
    {TUM_INPUT_HEX, true, false},           // TUM_CONTROL_HEX
    {TUM_INPUT_ANY, true, true},            // TUM_CONTROL_TEXT_EDIT
    {TUM_INPUT_DECIMAL, true, false},       // TUM_CONTROL_DECIMAL
    {TUM_INPUT_DECIMAL, true, true},        // TUM_CONTROL_DECIMAL_EDIT
    {TUM_INPUT_ANY, false, false},          // TUM_CONTROL_SELECTABLE (has its own input)
    {TUM_INPUT_ANY, false, false},          // TUM_CONTROL_PROGRESS_BAR (display only)
    {TUM_INPUT_ANY, false, false},          // TUM_CONTROL_SPINNER (display only)
    {TUM_INPUT_BINARY, true, false},        // TUM_CONTROL_BINARY
    {TUM_INPUT_BINARY, true, true},         // TUM_CONTROL_BINARY_EDIT
};
static_assert(sizeof(kEditRules) / sizeof(kEditRules[0]) == TUM_CONTROL_TYPE_COUNT, "one rule per control type");

// The spinner's Value is the index into these phases, 0 to kLastSpinnerPhase.
constexpr char kSpinnerPhases[] = "-\\|/";
constexpr uint32_t kLastSpinnerPhase = 3;
constexpr uint32_t kLongestSelectable = 79;
constexpr uint8_t kTallestProgressBar = 6;
// A page ring that never comes back to its start is walked no further than this.
constexpr int kLongestPageRing = 4096;

// A null callback counts as one that succeeded, so owners may clear the callbacks reached through
// here.
VEK_STATUS Call(TUM_CONTROL_CALLBACK callback, TUM_CONTROL* control) {
    return callback != nullptr ? callback(control) : VEK_SUCCESS;
}

bool IsDirection(uint32_t code) {
    return code == TUM_EXIT_UP || code == TUM_EXIT_DOWN || code == TUM_EXIT_LEFT || code == TUM_EXIT_RIGHT;
}

// Every code other than up, down and left gives the Right link, so callers test IsDirection first.
TUM_CONTROL* LinkFor(TUM_CONTROL* control, uint32_t code) {
    switch (code) {
    case TUM_EXIT_UP: return control->Up;
    case TUM_EXIT_DOWN: return control->Down;
    case TUM_EXIT_LEFT: return control->Left;
    default: return control->Right;
    }
}

// TumInitializeControl links a control to itself on all four sides; such a link, like a null one,
// means there is no neighbour that way.
bool Leads(TUM_CONTROL* control, TUM_CONTROL* link) { return link != nullptr && link != control; }

bool IsFunctionKey(uint32_t code) { return code >= TUM_EXIT_F1 && code <= TUM_EXIT_F10; }

// Exchanges the normal and focus colours, so a second call undoes the first. A selectable is
// swapped on gaining and on losing the focus, and its Focused flag keeps the two calls paired.
void SwapColors(TUM_CONTROL* control) {
    uint32_t foreground = control->ForegroundColor, background = control->BackgroundColor;
    control->ForegroundColor = control->FocusForegroundColor;
    control->BackgroundColor = control->FocusBackgroundColor;
    control->FocusForegroundColor = foreground;
    control->FocusBackgroundColor = background;
}

// The control whose page link is this one; the last of the chain when the
// chain ends before it comes back; the control itself without a link.
TUM_CONTROL* PreviousInRing(TUM_CONTROL* control) {
    // In a ring A, B, C, the walk from A passes B and stops at C, whose link is A. Links run one
    // way only, so page up has to go all the way round.
    TUM_CONTROL* at = control;
    for (int step = 0; step < kLongestPageRing; step++) {
        TUM_CONTROL* next = at->PageLink;
        if (next == nullptr || next == control) return at;
        at = next;
    }
    return at;
}

// Page down follows the link and page up looks for the control that links here. Every other code
// stays with the control itself.
TUM_CONTROL* PageTarget(TUM_CONTROL* control, uint32_t code) {
    if (code == TUM_EXIT_PAGE_DOWN) return control->PageLink != nullptr ? control->PageLink : control;
    if (code == TUM_EXIT_PAGE_UP) return PreviousInRing(control);
    return control;
}

// After a page key the callback called is the target's, and it receives the target, not the
// control that had the focus. The caller has already run LostFocus on the control being left.
VEK_STATUS EndWithFunctionKey(TUM_CONTROL* control, uint32_t code) {
    TUM_CONTROL* target = PageTarget(control, code);
    return target->FunctionKey != nullptr ? target->FunctionKey(target, code) : VEK_SUCCESS;
}

// An edit field's text, padded or cut to its width, leaving the console's colours alone.
void DrawFieldInNormalColors(const TUM_CONTROL* control) {
    TumSavedColors saved = _TumSaveColors();
    _TumPrintField(control->Row, control->Column, control->Text, control->Width, control->ForegroundColor,
                   control->BackgroundColor);
    _TumRestoreColors(saved);
}

// A selectable's keys; the others are passed over.
uint32_t SelectableExit(TUM_CONTROL* control, const TUM_KEYSTROKE& key, bool* ends) {
    *ends = true;
    // Tab moves right whatever IsAscii says, while the cursor keys count only with IsAscii clear,
    // so a character with the same number is not taken for one.
    if (key.Code == TUM_KEY_TAB || (!key.IsAscii && key.Code == TUM_KEY_RIGHT)) {
        *ends = Leads(control, control->Right);
        return TUM_EXIT_RIGHT;
    }
    if (key.Code == TUM_KEY_ENTER) return TUM_EXIT_ENTER;
    if (key.Code == TUM_KEY_ESCAPE) return TUM_EXIT_ESCAPE;
    if (!key.IsAscii) {
        switch (key.Code) {
        // A direction without a neighbour leaves ends false; the caller then drops the returned
        // code and reads another key.
        case TUM_KEY_LEFT: *ends = Leads(control, control->Left); return TUM_EXIT_LEFT;
        case TUM_KEY_DOWN: *ends = Leads(control, control->Down); return TUM_EXIT_DOWN;
        case TUM_KEY_UP: *ends = Leads(control, control->Up); return TUM_EXIT_UP;
        case TUM_KEY_HOME: return TUM_EXIT_HOME;
        case TUM_KEY_PAGE_UP: return TUM_EXIT_PAGE_UP;
        case TUM_KEY_END: return TUM_EXIT_END;
        case TUM_KEY_PAGE_DOWN: return TUM_EXIT_PAGE_DOWN;
        default:
            // Maps by distance from F1, so both sets of codes must run without gaps: the key two
            // above TUM_KEY_F1 becomes TUM_EXIT_F1 + 2.
            if (key.Code >= TUM_KEY_F1 && key.Code <= TUM_KEY_F10) return TUM_EXIT_F1 + (key.Code - TUM_KEY_F1);
            break;
        }
    }
    *ends = false;
    // A placeholder, since the caller looks at the code only when ends is true.
    return TUM_EXIT_ENTER;
}

// What ends a selectable's run; false when the key does not end it.
bool FinishSelectable(TUM_CONTROL* control, uint32_t code, VEK_STATUS* result) {
    // LostFocus comes first so that the item is back in its normal colours before the owner's
    // Select draws or opens anything. Its result is dropped and Focused is not tested, so unlike
    // an edit field a selectable cannot refuse to end here.
    if (code == TUM_EXIT_ENTER) {
        Call(control->LostFocus, control);
        *result = Call(control->Select, control);
        return true;
    }
    if (code == TUM_EXIT_ESCAPE) {
        // Escape still set to the default means the owner does not handle the key. The control
        // keeps its focus and colours, and TumGotFocus starts another input pass on it.
        if (control->Escape == TumControlDefault) return false;
        Call(control->LostFocus, control);
        *result = Call(control->Escape, control);
        return true;
    }
    // Home, End, the page keys and F1 to F10 arrive here. They end the run whether or not the
    // owner has set Escape.
    Call(control->LostFocus, control);
    *result = EndWithFunctionKey(control, code);
    return true;
}

// The field loses the focus; a LostFocus that keeps it ends the run with its own result.
bool LeaveField(TUM_CONTROL* control, VEK_STATUS* result) {
    *result = Call(control->LostFocus, control);
    // Focused is the vote: a LostFocus that rejects the text leaves it set. A null LostFocus
    // leaves it set too, so the run then ends with VEK_SUCCESS and neither Select nor Escape is
    // called.
    return control->Focused == 0;
}

}  // namespace

extern "C" {

// Also serves as a marker: the input code compares Escape with this address to learn whether the
// owner handles the key.
VEK_STATUS TumControlDefault(TUM_CONTROL* /*control*/) { return VEK_SUCCESS; }
VEK_STATUS TumFuncKeyDefault(TUM_CONTROL* /*control*/, uint32_t /*exit_code*/) { return VEK_SUCCESS; }

// Puts a control into a known state before its owner changes fields. It overwrites links,
// callbacks, text and colours, so anything set earlier is lost. A null control or a type outside
// the table is refused before anything is written.
VEK_STATUS TumInitializeControl(TUM_CONTROL* control, uint32_t type, uint8_t use_scheme) {
    if (control == nullptr || type >= TUM_CONTROL_TYPE_COUNT) return VEK_INVALID_PARAMETER;
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    control->Row = control->Column = 0;
    control->Value = control->UserValue = control->EditFlags = 0;
    control->Width = 10;
    control->Height = 1;
    memset(control->Text, 0, sizeof(control->Text));
    control->HotKey = 0;
    control->GotFocus = control->LostFocus = control->Select = control->Escape = control->Draw = TumControlDefault;
    control->FunctionKey = TumFuncKeyDefault;
    // These two hooks start as null rather than as the default callback; TumGotFocus tests them
    // before calling.
    control->BeforeInput = control->BeforeInput2 = nullptr;
    control->UserData = control->Partner = nullptr;
    control->PageLink = nullptr;
    // Linked to itself on every side, which the focus code reads as having no neighbours.
    control->Left = control->Right = control->Up = control->Down = control;
    control->Type = type;
    control->UseColorScheme = use_scheme;
    control->Focused = control->Modified = 0;
    control->Visible = 1;
    control->EnterFinishes = 0;

    if (use_scheme) {
        control->ForegroundColor = scheme.ForegroundColor;
        control->BackgroundColor = scheme.BackgroundColor;
        control->FocusForegroundColor = scheme.FrameForegroundColor;
        control->FocusBackgroundColor = scheme.FrameBackgroundColor;
    } else {
        // Without the scheme both pairs take the console's current colours. For selectables, edit
        // fields and progress bars the switch below still replaces the focus pair with the
        // scheme's select colours.
        control->ForegroundColor = control->FocusForegroundColor = TumGetForegroundColor();
        control->BackgroundColor = control->FocusBackgroundColor = TumGetBackgroundColor();
    }

    switch (type) {
    case TUM_CONTROL_PROGRESS_BAR:
        control->Width = 78;
        // Four rows make TumDrawProgressBarControl draw a shadow and three make it leave the
        // shadow out, so the height carries the scheme's choice.
        control->Height = scheme.Shadow ? 4 : 3;
        control->Draw = control->Select = TumDrawProgressBarControl;
        control->ForegroundColor = scheme.ForegroundColor;
        control->BackgroundColor = scheme.BackgroundColor;
        control->FocusForegroundColor = scheme.SelectForegroundColor;
        control->FocusBackgroundColor = scheme.SelectBackgroundColor;
        break;
    case TUM_CONTROL_SPINNER:
        control->Width = 1;
        // Matches phase 0. Drawing advances first, so the first character put on the screen is the
        // one of phase 1.
        control->Text[0] = '-';
        control->Draw = TumDrawSpinnerControl;
        control->Select = TumSpinnerSpin;
        break;
    default: {
        // Selectables and edit fields: they take the focus, shown in the select colours.
        bool selectable = type == TUM_CONTROL_SELECTABLE;
        control->Draw = selectable ? TumDrawSelectableControl : TumDrawEditControl;
        control->LostFocus = selectable ? TumSelectableLostFocus : TumEditLostFocus;
        // Calling GotFocus therefore runs the whole group from this control and returns only when
        // a run ends.
        control->GotFocus = TumGotFocus;
        control->FocusForegroundColor = scheme.SelectForegroundColor;
        control->FocusBackgroundColor = scheme.SelectBackgroundColor;
        break;
    }
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Drawing; each draw leaves the console's colours as it found them.

VEK_STATUS TumDrawEditControl(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSetCursorState(TRUE);
    DrawFieldInNormalColors(control);
    return VEK_SUCCESS;
}

VEK_STATUS TumDrawSelectableControl(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSavedColors saved = _TumSaveColors();
    // The limit is written back to the control, so owners see the reduced width afterwards.
    if (control->Width > kLongestSelectable) control->Width = kLongestSelectable;
    // Padded to its width in columns (a character may take several bytes).
    size_t length = strlen(control->Text);
    // Columns decide how many blanks are needed, bytes where they go. "Save" with a width of 10
    // gets six blanks, which stay in Text, so later draws add none. A text wider than the control
    // is not cut, and one byte is kept for the terminator.
    for (size_t shown = _TumTextColumns(control->Text); shown < control->Width && length + 1 < sizeof(control->Text);
         shown++) {
        control->Text[length++] = ' ';
    }
    control->Text[length] = '\0';
    TumSetCursorPosition(control->Row, control->Column);
    // A hidden control still has its text padded and the cursor moved, but nothing is printed.
    if (control->Visible == 1) {
        _TumSetColors(control->ForegroundColor, control->BackgroundColor);
        TumPrintf("%s", control->Text);
    }
    _TumRestoreColors(saved);
    return VEK_SUCCESS;
}

VEK_STATUS TumDrawSpinnerControl(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSavedColors saved = _TumSaveColors();
    // Every draw advances the animation by one step, so a plain repaint moves it too.
    uint32_t phase = control->Value + 1;
    control->Value = phase;
    // A width never passes what the text holds (a uint8_t width is below it).
    static_assert(TUM_CONTROL_TEXT_SIZE > 255, "a control's text holds any width");
    uint32_t width = control->Width;
    // One column cycles through the four phase characters: a stored 3 becomes 4, passes the last
    // phase and wraps to 0.
    if (control->Width == 1) {
        if (phase > kLastSpinnerPhase) {
            control->Value = 0;
            phase = 0;
        }
        control->Text[0] = kSpinnerPhases[phase];
        control->Text[1] = '\0';
    } else {
        // A wider spinner grows a row of dots and then clears it. With a width of 3, successive
        // draws from Value 0 show one, two, three and no dots.
        uint32_t dots = phase;
        if (phase > control->Width) {
            control->Value = 0;
            dots = 0;
        }
        if (dots > width) dots = width;
        memset(control->Text, '.', dots);
        memset(control->Text + dots, ' ', width - dots);
        control->Text[width] = '\0';
    }
    _TumSetColors(control->ForegroundColor, control->BackgroundColor);
    TumPrintAt(control->Row, control->Column, "%s", control->Text);
    _TumRestoreColors(saved);
    return VEK_SUCCESS;
}

VEK_STATUS TumSpinnerSpin(TUM_CONTROL* control) { return TumDrawSpinnerControl(control); }

// Draws the bar with Value as a percentage. Height selects the look: 1 or 2 rows are a bare bar, 3
// adds a frame, 4 a frame and shadow, 5 a frame and inner colours, and 6 all of these.
VEK_STATUS TumDrawProgressBarControl(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSavedColors saved = _TumSaveColors();
    if (control->Height > kTallestProgressBar) control->Height = kTallestProgressBar;
    uint32_t height = control->Height;
    bool shadow = height == 4 || height == 6;

    if (height >= 3) {
        const TUM_COLOR_SCHEME& scheme = _TumScheme();
        // The pair lists the background first, the reverse of the argument order of _TumSetColors.
        TUM_COLOR_PAIR frame = {control->FocusBackgroundColor, control->FocusForegroundColor};
        TUM_COLOR_PAIR inner = {control->BackgroundColor, control->ForegroundColor};
        TUM_WINDOW window = {};
        window.Top = control->Row;
        window.Left = control->Column;
        // Bottom and Right are the last row and column inside the window, hence the minus one: row
        // 5 with a height of 4 ends at row 8.
        window.Bottom = static_cast<uint8_t>(control->Row + height - 1);
        window.Right = static_cast<uint8_t>(control->Column + control->Width - 1);
        window.Fill = 1;
        window.Shadow = shadow;
        window.BackgroundColor = control->BackgroundColor;
        if (control->UseColorScheme) {
            frame = {scheme.FrameBackgroundColor, scheme.FrameForegroundColor};
            window.BackgroundColor = scheme.BackgroundColor;
        }
        window.FrameColors = &frame;
        if (height >= 5) window.InnerColors = &inner;
        TumDrawWindow(&window);
    }

    // The bar loses the inset on both sides and one column to a shadow. Width 78 and height 4
    // leave 78 - 2 - 1 = 75 cells, and a Value of 50 fills 75 * 50 / 100 = 37. The length is
    // signed because a narrow control can bring it below zero, which draws no cells. The product
    // is taken in 64 bits so that a large Value cannot overflow it.
    uint32_t inset = height <= 2 ? 0 : height <= 4 ? 1 : 2;
    int32_t length = static_cast<int32_t>(control->Width) - 2 * static_cast<int32_t>(inset) - (shadow ? 1 : 0);
    uint64_t filled = length > 0 ? static_cast<uint64_t>(length) * control->Value / 100 : 0;
    if (length >= 1 && filled < TUM_COLUMNS) {
        // A value above 100 fills the bar and goes no further.
        if (filled > static_cast<uint64_t>(length)) filled = static_cast<uint64_t>(length);
        char percent[16];
        snprintf(percent, sizeof(percent), "%u", control->Value);
        size_t percent_length = strlen(percent);
        // Centres the number by the control's full width, counted in bar cells: "50" in a width of
        // 78 starts at cell 38. With 37 cells filled, both digits fall in the unfilled part.
        int32_t start = (static_cast<int32_t>(control->Width) - static_cast<int32_t>(percent_length)) / 2;
        for (int32_t i = 0; i < length; i++) {
            char cell = ' ';
            if (i >= start && i < start + static_cast<int32_t>(percent_length)) cell = percent[i - start];
            // The colours are chosen cell by cell, so a number lying across the edge of the filled
            // part changes colour between its digits.
            if (static_cast<uint64_t>(i) < filled) {
                _TumSetColors(control->FocusForegroundColor, control->FocusBackgroundColor);
            } else {
                _TumSetColors(control->ForegroundColor, control->BackgroundColor);
            }
            TumPrintAt(control->Row + inset, control->Column + inset + static_cast<uint32_t>(i), "%c", cell);
        }
    }
    _TumRestoreColors(saved);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Losing the focus.

VEK_STATUS TumEditLostFocus(TUM_CONTROL* control) {
    // Draws the field directly instead of through Draw, because TumDrawEditControl would turn the
    // cursor on again. An owner that replaces this callback must clear Focused itself, or the
    // field keeps the focus.
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSetCursorState(FALSE);
    control->Focused = 0;
    DrawFieldInNormalColors(control);
    return VEK_SUCCESS;
}

VEK_STATUS TumSelectableLostFocus(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    // A repeated call must do nothing, since a second swap would bring the focus colours back.
    if (!control->Focused) return VEK_SUCCESS;
    // The swap has to precede the draw, which uses whatever stands in the normal colour fields.
    SwapColors(control);
    Call(control->Draw, control);
    control->Focused = 0;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Input passes and the run of a group.

uint32_t _TumEditControlInput(TUM_CONTROL* control) {
    if (control == nullptr) return TUM_EXIT_NO_CONTROL;
    // A type outside the table is edited by the rule for plain text.
    const EditRule& rule = kEditRules[control->Type < TUM_CONTROL_TYPE_COUNT ? control->Type : TUM_CONTROL_TEXT];
    TumSavedColors saved = _TumSaveColors();
    TumSetCursorState(TRUE);
    _TumPrintField(control->Row, control->Column, control->Text, control->Width, control->FocusForegroundColor,
                   control->FocusBackgroundColor);
    control->Focused = 1;
    // A copy of the whole text, compared after the edit to see whether the pass changed it.
    char before[TUM_CONTROL_TEXT_SIZE];
    memcpy(before, control->Text, sizeof(before));
    TumSetCursorPosition(control->Row, control->Column);

    uint32_t result = TumReadLine(control->Text, control->Width, rule.Kind, rule.UsesEditFlags ? control->EditFlags : 0,
                                  rule.CursorKeys ? 1 : 0);
    // Only ever set here, so a change made in an earlier pass stays on record until the owner or
    // TumInitializeControl clears it.
    if (strcmp(before, control->Text) != 0) control->Modified = 1;
    // The line editor drew in the focus colours; the console is told nothing.
    Global_CurrentForegroundColor = saved.Foreground;
    Global_CurrentBackgroundColor = saved.Background;
    return result;
}

uint32_t _TumSelectableInput(TUM_CONTROL* control) {
    if (control == nullptr) return TUM_EXIT_NO_CONTROL;
    TumSetCursorState(FALSE);
    // The control may still hold the focus from the previous pass, for example after an Escape
    // nobody handles. Swapping again would show it as unfocused.
    if (!control->Focused) {
        SwapColors(control);
        Call(control->Draw, control);
        control->Focused = 1;
    }
    for (;;) {
        TUM_KEYSTROKE key;
        _TumReadScreenKey(&key);
        bool ends = false;
        uint32_t code = SelectableExit(control, key, &ends);
        if (ends) return code;
    }
}

// Moves through the group in a loop rather than by calling GotFocus on each neighbour, so the
// depth of calls does not grow with the moves. It returns the result of the callback that ended
// the run, which may belong to a control other than the one passed in.
VEK_STATUS TumGotFocus(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_SUCCESS;
    TUM_CONTROL* current = control;
    for (;;) {
        // Both hooks run before every input pass, also when the same control keeps the focus, and
        // before Type is read.
        if (current->BeforeInput != nullptr) current->BeforeInput(current);
        if (current->BeforeInput2 != nullptr) current->BeforeInput2(current);
        bool selectable = current->Type == TUM_CONTROL_SELECTABLE;
        uint32_t code = selectable ? _TumSelectableInput(current) : _TumEditControlInput(current);

        if (IsDirection(code)) {
            TUM_CONTROL* target = LinkFor(current, code);
            // The target is fixed before LostFocus runs, so links changed by that callback take
            // effect only on a later move.
            if (Leads(current, target)) {
                Call(current->LostFocus, current);
                // A LostFocus that leaves Focused set holds the focus here, and the same control
                // is read again.
                if (!current->Focused) current = target;
            }
            continue;
        }

        VEK_STATUS result = VEK_SUCCESS;
        if (selectable) {
            if (FinishSelectable(current, code, &result)) return result;
            continue;
        }

        if (code == TUM_EXIT_ENTER || code == TUM_EXIT_TAB) {
            // Enter and Tab go to the right neighbour, else to the one below. A field linked only
            // to itself, or one with EnterFinishes set, ends the run through Select instead.
            if (!current->EnterFinishes) {
                TUM_CONTROL* target = nullptr;
                if (Leads(current, current->Right)) {
                    target = current->Right;
                } else if (Leads(current, current->Down)) {
                    target = current->Down;
                } else if (current->Right != current || current->Down != current) {
                    continue;  // a missing link: the field keeps the focus
                }
                if (target != nullptr) {
                    Call(current->LostFocus, current);
                    if (!current->Focused) current = target;
                    continue;
                }
            }
            if (!LeaveField(current, &result)) return result;
            return Call(current->Select, current);
        }
        // For an edit field this decides more than Escape: function keys are ignored too unless
        // the owner has set that callback.
        bool has_escape = current->Escape != TumControlDefault;
        if (code == TUM_EXIT_ESCAPE) {
            if (!has_escape) continue;
            if (!LeaveField(current, &result)) return result;
            return Call(current->Escape, current);
        }
        bool page_or_position = code == TUM_EXIT_HOME || code == TUM_EXIT_END || code == TUM_EXIT_PAGE_DOWN ||
                                code == TUM_EXIT_PAGE_UP;
        // Home, End and the page keys end the run even without an Escape callback. A code not
        // handled by now falls through to another pass on the same field.
        if (page_or_position || (IsFunctionKey(code) && has_escape)) {
            if (!LeaveField(current, &result)) return result;
            return EndWithFunctionKey(current, code);
        }
    }
}

}  // extern "C"
