// The debug-print options screen: every debug category of the adapter access
// library with an on/off mark, toggled one by one or all at once, and the
// choice of where debug output goes (debugger, log file or syslog). The
// library's mask and output change at once; nothing is stored elsewhere.
#include <cstring>

#include "tum_internal.h"
#include "vek_os.h"

extern "C" {

// Each row owns one bit of the library's mask, and the bit becomes the Value of the row's control.
const TUM_DEBUG_MASK_ROW Global_TumSetMasks[TUM_DEBUG_MASK_ROWS] = {
    {"Application Prints", 0x1},          {"MAC Register Reads", 0x2},
    {"MAC Register Writes", 0x4},         {"Transmit Setup Flow", 0x8},
    {"Receive Setup Flow", 0x10},         {"TX/RX Looping Flow", 0x20},
    {"Shared Code", 0x40},                {"PHY Register Reads", 0x80},
    {"PHY Register Writes", 0x100},       {"Initialization Flow", 0x200},
    {"Adapter Release Flow", 0x400},      {"Adapter Reset Flow", 0x800},
    {"Link Reset Flow", 0x1000},          {"Get Link Flow", 0x2000},
    {"OS Specific Trace", 0x4000},        {"App Function Trace", 0x8000},
    {"SDK Function Trace", 0x10000},      {"Kernel Level Debug", 0x20000},
    {"EEPROM Access Flow", 0x40000},      {"Flash Access Flow", 0x80000},
    {"Diagnostic Test Debug", 0x100000},  {"Memory Allocation Debug", 0x200000},
    {"Bus Scan Flow", 0x400000},          {"Diagnostic Failures", 0x800000},
    {"Timesync SV Test Logs", 0x1000000}, {"Reserved For User", 0x80000000u},
};

// The control whose GotFocus the screen loop calls next. The actions store their control here so
// that the focus returns to it after a run ends. It points into the screen's array and goes back
// to null once that is freed.
TUM_CONTROL* Global_DebugMaskControl = nullptr;

}  // extern "C"

namespace {

// What the callbacks report to the screen loop through Global_TumHelperGlobalAction. For function
// keys the value is computed as kToggled plus the exit code, so kAllOnOff and kNextOutput fit only
// while the F6 and F7 exit codes are 12 and 13.
constexpr uint16_t kToggled = 0xF100;
constexpr uint16_t kEscape = 0xF102;
constexpr uint16_t kAllOnOff = 0xF10C;
constexpr uint16_t kNextOutput = 0xF10D;
constexpr uint32_t kOneColumnRows = 15;
constexpr uint32_t kDebuggerCapability = 0x02;
constexpr uint32_t kFileCapability = 0x08;
constexpr uint32_t kSyslogCapability = 0x10;
constexpr char kDefaultLog[] = "debuglog.log";

// The values index both kOutputs and the rows of kOrder, so the three must keep the same order.
enum Output : uint32_t { kDebugger = 0, kFile = 1, kSyslog = 2 };

struct OutputText {
    // The file's entry is a format that takes the log name; the other two are printed as plain
    // text. Their trailing blanks wipe a longer line left from another mode.
    const char* ModeLine;  // mode 1 names the file
    const char* NextLine;
    const char* OnlyThis;
};
constexpr OutputText kOutputs[] = {
    {"[ESC]   - Exit with current options. (Mode: Output to Debugger)         ",
     "- Send debug output to debugger                               ", "Only output to debug console is supported"},
    {"[ESC]   - Exit with current options. (Mode: Output to File %s)",
     "- Send debug output to file                                   ", "Only output to file is supported"},
    {"[ESC]   - Exit with current options. (Mode: Output to Syslog)           ",
     "- Send debug output to syslog                                 ", "Only output to Syslog is supported"},
};

bool Has(uint32_t capabilities, uint32_t bit) { return (capabilities & bit) != 0; }

// The output F7 moves to from a mode; the mode itself when there is no other.
Output NextOutput(Output mode, uint32_t capabilities) {
    struct Choice {
        uint32_t Capability;
        Output To;
    };
    // Each row lists the other two outputs in the order they are tried. With all three available,
    // F7 goes from debugger to file to syslog and back. Without the file it alternates between
    // debugger and syslog.
    static constexpr Choice kOrder[3][2] = {
        {{kFileCapability, kFile}, {kSyslogCapability, kSyslog}},          // from the debugger
        {{kSyslogCapability, kSyslog}, {kDebuggerCapability, kDebugger}},  // from the file
        {{kDebuggerCapability, kDebugger}, {kFileCapability, kFile}},      // from syslog
    };
    for (const Choice& choice : kOrder[mode]) {
        if (Has(capabilities, choice.Capability)) return choice.To;
    }
    return mode;
}

struct ScreenState {
    // Borrowed from the caller or from kDefaultLog and never freed here.
    const char* LogName;
    uint32_t Capabilities;
    Output Mode;
    // False when the file is the only possible output; the [F7] item and its line are then left
    // out.
    bool HasF7;
};

void PrintModeLines(const ScreenState& s) {
    TumSavedColors colors = _TumSaveColors();
    _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
    // Names the output F7 would move to, not the current one, so it has to be printed again after
    // each change.
    if (s.HasF7) TumPrintAt(22, 12, "%s", kOutputs[NextOutput(s.Mode, s.Capabilities)].NextLine);
    if (s.Mode == kFile) {
        char line[TUM_COLUMNS + 1];
        // A long log name is cut to the screen width, and a short one is padded to 72 columns
        // below so that it covers the previous line.
        snprintf(line, sizeof(line), kOutputs[kFile].ModeLine, s.LogName);
        TumPrintAt(19, 4, "%-72s", line);
    } else {
        TumPrintAt(19, 4, "%s", kOutputs[s.Mode].ModeLine);
    }
    _TumRestoreColors(colors);
}

// Opens the log; a log that can't be opened is named in a message box.
bool OpenLog(const char* name) {
    if (VekOpenDebugLogFile(name) == VEK_SUCCESS) return true;
    TumMessageBoxf("Could not open the debug log file %s", name);
    return false;
}

// The new output is made ready before the old one is given up, so a log that cannot be opened
// leaves mode, file and syslog setting as they were.
void ChangeOutput(ScreenState& s) {
    Output to = NextOutput(s.Mode, s.Capabilities);
    if (to == s.Mode) {
        TumMessageBox(kOutputs[s.Mode].OnlyThis, TUM_MB_OK, TUM_MB_NORMAL);
        return;
    }
    if (to == kFile && !OpenLog(s.LogName)) return;  // the output stays where it was
    // The target differs from the current mode by now, so this cannot close a log that was just
    // opened.
    if (s.Mode == kFile) VekCloseDebugLogFile();
    VekSetDebugPrintToSyslog(to == kSyslog ? TRUE : FALSE);
    s.Mode = to;
}

// Sets positions and links only. With 26 categories each column holds 13: the first is at row 2,
// column 8, its partner, number 13, at row 2, column 48, and both columns end at row 14. Up to 15
// categories stay in one column.
void PlaceCategories(TUM_CONTROL* controls, uint32_t count, TUM_CONTROL* f6, TUM_CONTROL* f7) {
    const bool two_columns = count > kOneColumnRows;
    const uint32_t half = two_columns ? count / 2 : count;
    TUM_CONTROL* above_first = f7 != nullptr ? f7 : f6;
    for (uint32_t i = 0; i < count; i++) {
        TUM_CONTROL& c = controls[i];
        const bool left = i < half;
        const uint32_t first = left ? 0 : half, last = left ? half - 1 : count - 1;
        c.Row = static_cast<uint8_t>(2 + i - first);
        c.Column = left ? 8 : 48;
        // The top of the left column wraps up to [F7], or to [F6] without it. The top of the right
        // column goes to [F7] too, or else to the last category.
        c.Up = i == first ? (left ? above_first : (f7 != nullptr ? f7 : &controls[count - 1])) : &controls[i - 1];
        c.Down = i == last ? f6 : &controls[i + 1];
        // Left and Right both lead to the partner on the same screen row.
        TUM_CONTROL* partner = nullptr;
        if (two_columns) partner = left ? (i + half < count ? &controls[i + half] : nullptr) : &controls[i - half];
        c.Left = c.Right = partner != nullptr ? partner : &c;
    }
    // Both columns lead down to [F6], but going up from it always enters the left column.
    f6->Up = &controls[half - 1];
    f6->Down = f7 != nullptr ? f7 : &controls[0];
    if (f7 != nullptr) {
        f7->Up = f6;
        f7->Down = &controls[0];
    }
}

void InitializeKey(TUM_CONTROL* control, const char* text, uint32_t row, TUM_CONTROL_CALLBACK action) {
    TumInitializeControl(control, TUM_CONTROL_SELECTABLE, 1);
    snprintf(control->Text, sizeof(control->Text), "%s", text);
    control->Row = static_cast<uint8_t>(row);
    control->Column = 4;
    control->Width = 4;
    // Replaces the scheme colours just set, so that the key names stand out from the categories.
    control->ForegroundColor = TumGetSchemeHighlightForegroundColor();
    control->BackgroundColor = TumGetSchemeHighlightBackgroundColor();
    control->Select = action;
    control->Escape = _TumDebugMaskEscAction;
    control->FunctionKey = _TumDebugMaskFuncKeyAction;
}

// The mark goes between the brackets that _TumDrawDebugMaskMarks prints from four columns left of
// the label: for a label at column 8 they are at 4 and 6 and the mark at 5. Afterwards the console
// is left in the scheme's normal colours, not in those it had before.
void PrintMark(const TUM_CONTROL& control, bool on) {
    if (on) _TumSetColors(TumGetSchemeHighlightForegroundColor(), TumGetSchemeBackgroundColor());
    TumPrintAt(control.Row, control.Column - 3u, on ? "*" : " ");
    _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
}

}  // namespace

extern "C" {

// Runs as the Select of a category, so the focus run ends with it. The mask and the mark are
// already updated by then, and the screen loop only has to give the focus back to this control.
VEK_STATUS _TumDebugMaskControlAction(TUM_CONTROL* control) {
    Global_TumHelperGlobalAction = kToggled;
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    Global_DebugMaskControl = control;
    VEK_DEBUG_PRINT_MASK mask = VekGetDebugPrintMask();
    // With a mask of 0x6, the category 0x2 is on and the new mask is 0x4; pressing again gives
    // 0x6.
    bool on = (mask & control->Value) == 0;
    VekSetDebugPrintMask(on ? mask | control->Value : mask & ~control->Value);
    PrintMark(*control, on);
    return VEK_SUCCESS;
}

VEK_STATUS _TumDebugMaskEscAction(TUM_CONTROL*) {
    Global_TumHelperGlobalAction = kEscape;
    return VEK_SUCCESS;
}

// Reached by Enter on the [F6] item. It only reports the request; the screen loop changes the mask
// and redraws the marks.
VEK_STATUS _TumDebugMaskF6Action(TUM_CONTROL* control) {
    Global_TumHelperGlobalAction = kAllOnOff;
    if (control != nullptr) Global_DebugMaskControl = control;
    return VEK_SUCCESS;
}

VEK_STATUS _TumDebugMaskF7Action(TUM_CONTROL* control) {
    Global_TumHelperGlobalAction = kNextOutput;
    if (control != nullptr) Global_DebugMaskControl = control;
    return VEK_SUCCESS;
}

// Serves F6 and F7 from any item. Other keys that end a run report 0, for which the loop does
// nothing but start a new run at the control last stored.
VEK_STATUS _TumDebugMaskFuncKeyAction(TUM_CONTROL* control, uint32_t exit_code) {
    if (exit_code != TUM_EXIT_F1 + 5 && exit_code != TUM_EXIT_F1 + 6) {
        Global_TumHelperGlobalAction = 0;
        return VEK_SUCCESS;
    }
    Global_TumHelperGlobalAction = static_cast<uint16_t>(kToggled + exit_code);
    if (control != nullptr) Global_DebugMaskControl = control;
    return VEK_SUCCESS;
}

// Expects the scheme colours to be set already, since the brackets are printed in the current
// ones.
VEK_STATUS _TumDrawDebugMaskMarks(TUM_CONTROL* controls, uint32_t count) {
    if (controls == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_DEBUG_PRINT_MASK mask = VekGetDebugPrintMask();
    for (uint32_t i = 0; i < count; i++) {
        TUM_CONTROL& c = controls[i];
        TumPrintAt(c.Row, c.Column - 4u, "( ) ");
        if ((mask & c.Value) != 0) PrintMark(c, true);
        c.Draw(&c);
    }
    return VEK_SUCCESS;
}

// Chooses the starting output, builds the controls, then alternates between a focus run and the
// action it reported until Escape. The file byte is read as the wish to log to a file and written
// back as whether that is the case on leaving.
VEK_STATUS _TumDebugPrintOptionsScreen(const char* log_name, uint8_t* file_byte, const TUM_DEBUG_MASK_ROW* table,
                                       uint32_t count) {
    if (table == nullptr || count == 0) return VEK_INVALID_PARAMETER;
    ScreenState s = {log_name != nullptr ? log_name : kDefaultLog, 0, kDebugger, false};
    VekGetDebugPrintCapabilities(&s.Capabilities);
    // An open log is closed first, so that the choice below starts without one and OpenLog uses
    // this screen's name.
    if (VekIsDebugLogFileOpen()) VekCloseDebugLogFile();
    const bool elsewhere = Has(s.Capabilities, kDebuggerCapability) || Has(s.Capabilities, kSyslogCapability);
    s.HasF7 = elsewhere;
    if (elsewhere && (file_byte == nullptr || *file_byte == 0)) {
        s.Mode = kDebugger;
    } else if (OpenLog(s.LogName) || !elsewhere) {
        // OpenLog is tried first even when there is no other output. If it fails then, the mode is
        // still the file, though no log is open.
        s.Mode = kFile;
    } else {
        s.Mode = Has(s.Capabilities, kDebuggerCapability) ? kDebugger : kSyslog;
    }
    if (s.Mode == kSyslog) VekSetDebugPrintToSyslog(TRUE);

    // The categories, then [F6] and [F7].
    auto* controls = static_cast<TUM_CONTROL*>(VEK_ALLOCATE(sizeof(TUM_CONTROL) * (count + 2)));
    if (controls == nullptr) {
        TumMessageBox("Could not allocate memory for Screen Controls", TUM_MB_OK, TUM_MB_NORMAL);
        // The log may have been opened above, so the caller's byte is brought up to date on this
        // way out too.
        if (file_byte != nullptr) *file_byte = VekIsDebugLogFileOpen() ? 1 : 0;
        return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    }
    for (uint32_t i = 0; i < count; i++) {
        TUM_CONTROL& c = controls[i];
        TumInitializeControl(&c, TUM_CONTROL_SELECTABLE, 1);
        // Labels are held to 79 characters, the widest that TumDrawSelectableControl keeps.
        snprintf(c.Text, sizeof(c.Text), "%.79s", table[i].Label);
        c.Width = static_cast<uint8_t>(strlen(c.Text));
        c.Value = table[i].Mask;
        c.UserValue = i;
        c.Select = _TumDebugMaskControlAction;
        c.Escape = _TumDebugMaskEscAction;
        c.FunctionKey = _TumDebugMaskFuncKeyAction;
    }
    TUM_CONTROL* f6 = &controls[count];
    TUM_CONTROL* f7 = s.HasF7 ? &controls[count + 1] : nullptr;
    InitializeKey(f6, "[F6]", 21, _TumDebugMaskF6Action);
    if (f7 != nullptr) InitializeKey(f7, "[F7]", 22, _TumDebugMaskF7Action);
    // Has to follow the initialisation of every control, which resets all links and positions.
    PlaceCategories(controls, count, f6, f7);

    TumClearApplicationScreen();
    TUM_WINDOW window = {};
    window.Bottom = 23;
    window.Right = 78;
    window.UseColorScheme = 1;
    window.Fill = 1;
    window.Title = "[Debug Print Options]";
    TumDrawWindow(&window);
    // Printed after the window, whose fill covers this area.
    PrintModeLines(s);
    TumSavedColors colors = _TumSaveColors();
    _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
    TumPrintAt(20, 4, "[ENTER] - Toggle debug print option On/Off (On = *)");
    TumPrintAt(21, 4, "[F6]    - Toggle all options On/Off");
    f6->Draw(f6);
    if (f7 != nullptr) f7->Draw(f7);
    _TumDrawDebugMaskMarks(controls, count);
    _TumRestoreColors(colors);

    Global_DebugMaskControl = &controls[0];
    Global_TumHelperGlobalAction = 0;
    for (;;) {
        // Cleared before each run, so that an earlier request is not carried out twice.
        Global_TumHelperGlobalAction = 0;
        Global_DebugMaskControl->GotFocus(Global_DebugMaskControl);
        const uint16_t action = Global_TumHelperGlobalAction;
        if (action == kEscape) break;
        if (action == kAllOnOff) {
            // Any bit still set makes F6 turn everything off; only an empty mask turns everything
            // on. A mask of 0x2 becomes 0, and the next press sets all 32 bits, including those
            // without a row here. Switching every row off by hand then leaves those bits set, so
            // F6 clears them first.
            VekSetDebugPrintMask(VekGetDebugPrintMask() == 0 ? 0xFFFFFFFFu : 0);
            colors = _TumSaveColors();
            _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
            _TumDrawDebugMaskMarks(controls, count);
            _TumRestoreColors(colors);
        } else if (action == kNextOutput) {
            // Also reached by the F7 key when there is no [F7] item; NextOutput then finds nothing
            // else, and a message says so.
            ChangeOutput(s);
            PrintModeLines(s);
        }
    }
    VEK_FREE(controls);
    Global_DebugMaskControl = nullptr;
    // The mode alone is not enough, as it can be the file without an open log. A log that is open
    // stays open for the output that follows.
    if (file_byte != nullptr) *file_byte = s.Mode == kFile && VekIsDebugLogFileOpen() ? 1 : 0;
    return VEK_SUCCESS;
}

VEK_STATUS TumDebugPrintOptionsScreen(const char* log_name, uint8_t* file_byte) {
    return _TumDebugPrintOptionsScreen(log_name, file_byte, Global_TumSetMasks, TUM_DEBUG_MASK_ROWS);
}

}  // extern "C"
