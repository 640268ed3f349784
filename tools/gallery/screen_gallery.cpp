// The screen gallery: every screen of the console library, shown on a
// simulated machine, for tests and for trying the screens by hand. Not part of
// ostrel and never installed.
//
//   screen-gallery [--rows 25|50] [--scenario NAME] [--list] [--export DIRECTORY]
//
// --export copies the files a screen wrote into the simulated machine's
// working directory (a buffer screen's "Save to File") to a directory of the
// host, so that a test can read them. A directory that is missing, not a
// directory or not writable is refused before any screen (exit 2); a file
// that cannot be written there is named with its cause after the screen's
// result, and the gallery exits 1.
// Without a scenario a menu lists them all; a screen's result (its response,
// exit code or edited text) is shown on the status line after it closes.
// With --scenario the one screen runs, and its result is printed on standard
// output after the console was put back.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "tum_screens.h"
#include "vek_os.h"
#include "vek_device.h"
#include "vek_oscalls.h"

namespace {

// Results of the callbacks that end a control's run.
constexpr VEK_STATUS kEndedBySelect = 0x1000;
// The three ending codes lie 0x1000 apart, and the callbacks add a control's Value to the first
// and third. Ending tells them apart by size alone, so a Value reported through EndBySelect must
// stay below 0x1000, or it would read as an escape.
constexpr VEK_STATUS kEndedByEscape = 0x2000;
// The highest band, because it has no upper limit: a function key's code goes into the low byte
// and the control's Value above it. The low byte of 0x3000 is zero, which lets Ending take the
// code out with a plain mask.
constexpr VEK_STATUS kEndedByFunctionKey = 0x3000;

using Scenario = std::string (*)(uint32_t argument);

// One line of the gallery's list. The same function serves several entries and tells them apart by
// the argument.
struct Entry {
    // Borrowed, not owned: it points at a string literal or into the static control_names of
    // Scenarios, both of which last until the program ends.
    const char* Name;
    Scenario Run;
    // Its meaning belongs to Run: an input kind, a control type, a digit count, a flag or an index
    // into a table such as kBufferLayouts.
    uint32_t Argument;
};

// A null pointer and an empty text both come out as a pair of quotes. A caller that must show the
// difference puts its own word in first, as ShowFileDialog does with "(none)".
std::string Quoted(const char* text) { return std::string("\"") + (text != nullptr ? text : "") + "\""; }

const char* ResponseName(uint32_t response) {
    switch (response) {
    case TUM_RESPONSE_OK: return "OK";
    case TUM_RESPONSE_YES: return "YES";
    case TUM_RESPONSE_NO: return "NO";
    case TUM_RESPONSE_ABORT: return "ABORT";
    case TUM_RESPONSE_RETRY: return "RETRY";
    case TUM_RESPONSE_CANCEL: return "CANCEL";
    default: return "?";
    }
}

// The number is printed beside the name, so a response that ResponseName doesn't know is still
// told apart from others by its value.
std::string Response(uint32_t response) {
    return "response " + std::to_string(response) + " (" + ResponseName(response) + ")";
}

// A screen of the application under the boxes, so that their restore shows.
void DrawBackground(const char* title) {
    TumClearApplicationScreen();
    TumSetForegroundColor(TUM_WHITE);
    TumSetBackgroundColor(TUM_BLUE);
    TumPrintCentered(0, "%s", title);
    TumSetForegroundColor(TUM_YELLOW);
    // With 25 rows the lines fall on rows 2, 6, 10, 14 and 18, since 22 + 3 is no longer below 25.
    // With 50 rows the last one is on row 46.
    for (uint32_t row = 2; row + 3 < Global_MaxRows; row += 4) {
        TumPrintAt(row, 0, "Under the box: this line comes back when the box closes (row %u)", row);
    }
    TumSetForegroundColor(TUM_WHITE);
}

// The status line, blanked behind the text so that no longer text shows through.
void Status(const std::string& text) { TumPrintStatusLine("%-78s", text.c_str()); }

// The keystroke starts as zeros, so a read that fills in nothing answers 0. Whether the code was a
// character or a scan code isn't passed on; ShowKeys reads the whole keystroke where that matters.
uint32_t WaitForKey() {
    TUM_KEYSTROKE key = {0, 0};
    TumGetKeystroke(&key);
    return key.Code;
}

// ---------------------------------------------------------------------------
// Printing, windows, wrapping.

std::string ShowPrinting(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Printing at a position");
    TumPrintAt(2, 0, "TumPrintAt(2, 0): starts at column 0");
    TumPrintAt(3, 60, "TumPrintAt(3, 60): cut at the edge of the screen");
    TumPrintCentered(5, "0123456789");
    // The temporary string lives until the end of the whole call expression, so its c_str() stays
    // valid while the line is printed.
    TumPrintCentered(6, "%s", std::string(79, '7').c_str());
    TumPrintCentered(7, "%s", std::string(80, '8').c_str());
    // Rows count from 0, so Global_MaxRows is the first row below the screen. The answer is kept
    // to be shown on row 9.
    VEK_STATUS off = TumPrintAt(Global_MaxRows, 0, "never shown");
    TumPrintAt(9, 0, "TumPrintAt below the screen answered 0x%08X", off);
    TumPrintStatusLine("Status line: press a key");
    uint32_t key = WaitForKey();
    return "key " + std::to_string(key);
}

std::string ShowWindows(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Windows in the default scheme");
    // Zeroing the whole structure leaves the colour pointers null and the flags off; the
    // assignments after it name just what this window uses.
    TUM_WINDOW plain = {};
    plain.Top = 2, plain.Left = 10, plain.Bottom = 8, plain.Right = 40, plain.UseColorScheme = 1;
    plain.Title = "Plain";
    TumDrawWindow(&plain);

    // The shadow belongs to the current colour scheme and not to a window, so it is switched on
    // for this one drawing and off again. Left on, it would also apply to the windows drawn below.
    TumSetColorSchemeShadow(TumGetCurrentColorScheme(), 1);
    TUM_WINDOW shadowed = plain;
    shadowed.Left = 44, shadowed.Right = 74, shadowed.Title = "With a shadow";
    TumDrawWindow(&shadowed);
    TumSetColorSchemeShadow(TumGetCurrentColorScheme(), 0);

    // The panel holds pointers to these two pairs, so they must stay alive until TumDrawWindow has
    // returned. UseColorScheme stays 0 for this window, which brings its own colours instead.
    TUM_COLOR_PAIR frame = {TUM_GREEN, TUM_YELLOW};
    TUM_COLOR_PAIR inner = {TUM_CYAN, TUM_BLACK};
    TUM_WINDOW panel = {};
    panel.Top = 10, panel.Left = 10, panel.Bottom = 17, panel.Right = 40, panel.Fill = 1;
    panel.BackgroundColor = TUM_MAGENTA, panel.FrameColors = &frame, panel.InnerColors = &inner;
    panel.Title = "Own colours and an inner panel";
    TumDrawWindow(&panel);

    TUM_WINDOW cut = {};
    cut.Top = 10, cut.Left = 44, cut.Bottom = 14, cut.Right = 60, cut.UseColorScheme = 1;
    cut.Title = "A title longer than the frame";
    TumDrawWindow(&cut);

    // Left 5 and Right 6 leave no column between the two sides of the frame. The status of this
    // attempt is both shown and returned, so a test can compare it.
    TUM_WINDOW refused = {};
    refused.Top = 2, refused.Left = 5, refused.Bottom = 6, refused.Right = 6, refused.UseColorScheme = 1;
    VEK_STATUS status = TumDrawWindow(&refused);
    TumPrintStatusLine("Right = Left + 1 answered 0x%08X; press a key", status);
    WaitForKey();
    char code[16];
    snprintf(code, sizeof(code), "0x%08X", status);
    return std::string("status ") + code;
}

std::string ShowScreenFrame(uint32_t) {
    TUM_COLOR_SCHEME* scheme = TumGetCurrentColorScheme();
    // This changes the current scheme in place, so it comes before the screen is cleared and the
    // bottom row is asked for. RunScenario sets the default scheme again afterwards, so the frame
    // doesn't reach the next screen.
    TumSetColorSchemeScreenFrame(scheme, 1, TUM_YELLOW, TUM_CYAN);
    TumClearApplicationScreen();
    TumPrintCentered(2, "The full-screen frame; the bottom row is %u", TumGetBottomRow());
    TumPrintStatusLine("Press a key");
    WaitForKey();
    return "bottom row " + std::to_string(TumGetBottomRow());
}

std::string ShowWrapping(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Word wrapping");
    TUM_WINDOW window = {};
    window.Top = 2, window.Left = 5, window.Bottom = 10, window.Right = 35, window.UseColorScheme = 1;
    TumPrintInWindow(&window, "A long text is wrapped at blanks to the window's interior; "
                              "an overlongword_without_blanks_is_cut_hard.\nA newline starts a new line.");
    // Each line has room for the three characters of the wrapping width and the terminating null.
    // A greater width in the TumWrapText call below needs larger lines here, and a greater line
    // limit needs more of them.
    char storage[4][4];
    char* lines[4] = {storage[0], storage[1], storage[2], storage[3]};
    uint32_t count = 0, widest = 0;
    uint32_t row = 12;
    // The texts cover one case each: a blank to wrap at, a word of seven characters with no blank
    // in a width of three, an empty line in the middle, and newlines with no text at all.
    for (const char* text : {"AB CD", "ABCDEFG", "A\n\nB", "\n\n"}) {
        TumWrapText(text, lines, 4, 3, &count, &widest);
        std::string shown;
        for (uint32_t i = 0; i < count; i++) {
            if (i > 0) shown += " | ";
            shown += lines[i];
        }
        TumPrintAt(row++, 5, "width 3: %d lines, widest %u: %s", static_cast<int>(count), widest, shown.c_str());
    }
    TumPrintStatusLine("Press a key");
    WaitForKey();
    return "closed";
}

// ---------------------------------------------------------------------------
// The keys as the terminal layer reads them, one a line, until Enter: what an
// Escape followed quickly by another key, a paste or a function key becomes.

std::string KeyName(const TUM_KEYSTROKE& key) {
    // Formatted into a buffer: GCC's optimiser warns of an overlapping copy
    // in a concatenation of string temporaries here, which it cannot have.
    char name[32];
    // Codes 33 to 126 are shown as themselves. A blank is 32 and becomes "#32", because ShowKeys
    // separates the names by blanks and a bare one would be lost among them; a tab becomes "#9".
    if (key.IsAscii) {
        if (key.Code > 32 && key.Code < 127) return std::string(1, static_cast<char>(key.Code));
        std::snprintf(name, sizeof(name), "#%u", static_cast<unsigned>(key.Code));
    } else if (key.Code == TUM_KEY_ESCAPE) {
        return "Escape";
    } else {
        std::snprintf(name, sizeof(name), "scan %u", static_cast<unsigned>(key.Code));
    }
    return name;
}

std::string ShowKeys(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Keys as they are read");
    TumPrintAt(2, 2, "Each key read is listed; Enter leaves.");
    std::string keys;
    // The list wraps round inside the screen. With 25 rows it runs from row 4 to row 21, because
    // 21 + 1 is not below 22, and then starts again at row 4 over the oldest names.
    for (uint32_t row = 4;; row = row + 1 < Global_MaxRows - 3u ? row + 1 : 4) {
        TUM_KEYSTROKE key = {0, 0};
        TumGetKeystroke(&key);
        // The loop ends before the key is recorded, so the Enter that leaves is not part of the
        // result.
        if (key.IsAscii && key.Code == '\r') break;
        std::string name = KeyName(key);
        keys += (keys.empty() ? "" : " ") + name;
        // Padded to 30 columns, since after a wrap the row may still hold a longer name.
        TumPrintAt(row, 2, "%-30s", name.c_str());
    }
    return "keys " + keys;
}

// ---------------------------------------------------------------------------
// The line editor: every key that ends input is shown, until Escape.

const char* const kKindNames[] = {"decimal", "dotted decimal", "hexadecimal", "hexadecimal overtype", "binary",
                                  "any"};

std::string ShowReadLine(uint32_t kind) {
    TumClearApplicationScreen();
    // The kind is used directly as an index, so kKindNames must keep the order of the TUM_INPUT_
    // values, and a new kind needs a name there before it gets a scenario.
    TumPrintCentered(0, "TumReadLine, input kind %u (%s)", kind, kKindNames[kind]);
    TumPrintAt(2, 2, "Type; every key that ends input is listed; Escape leaves.");
    char text[80] = "";
    std::string exits;
    for (;;) {
        TumSetForegroundColor(TUM_BLACK);
        TumSetBackgroundColor(TUM_LIGHT_GREY);
        TumPrintAt(4, 2, "%-20s", text);
        TumSetCursorPosition(4, 2);
        // The same buffer goes in again on each round, so the text typed before one ending key is
        // still there to be edited after it. Input is limited to 20 characters, the width of the
        // field printed above, well inside the 80 bytes.
        uint32_t code = TumReadLine(text, 20, kind, 1, 0);
        TumSetForegroundColor(TUM_WHITE);
        TumSetBackgroundColor(TUM_BLUE);
        if (!exits.empty()) exits += ' ';
        exits += std::to_string(code);
        Status("exit " + std::to_string(code) + ", text " + Quoted(text));
        // Tested after the code was recorded, so the list of exits always has at least one number
        // and Escape's code is the last.
        if (code == TUM_EXIT_ESCAPE) break;
    }
    return "exits " + exits + ", text " + Quoted(text);
}

// ---------------------------------------------------------------------------
// Controls.

const char* const kControlNames[] = {"text", "hex-edit", "hex-overtype", "hex", "text-edit", "decimal",
                                     "decimal-edit", "selectable", "progress-bar", "spinner", "binary",
                                     "binary-edit"};

// Packs the chosen control into the result: the third selectable item has Value 2 and gives
// 0x1002, which Ending prints as "select 2".
VEK_STATUS EndBySelect(TUM_CONTROL* control) { return kEndedBySelect + control->Value; }
VEK_STATUS EndByEscape(TUM_CONTROL*) { return kEndedByEscape; }
// Packs two numbers into one result. A key code c on a control with Value 2 gives 0x3000 + 0x200 +
// c. The code must be below 256, otherwise it would run into the bits that carry the Value.
VEK_STATUS EndByFunctionKey(TUM_CONTROL* control, uint32_t code) {
    return kEndedByFunctionKey + code + 256 * control->Value;
}

// Undoes the packing of the callbacks. The bands are tested from the highest down, because each
// test is just a lower limit: a function key's result would also pass the tests for escape and
// select. Anything below 0x1000 is printed as it is.
std::string Ending(VEK_STATUS result) {
    if (result >= kEndedByFunctionKey) {
        return "function key exit " + std::to_string(result & 0xFF) + " on control " +
               std::to_string((result - kEndedByFunctionKey) >> 8);
    }
    if (result >= kEndedByEscape) return "escape";
    if (result >= kEndedBySelect) return "select " + std::to_string(result - kEndedBySelect);
    return "result " + std::to_string(result);
}

// Replaces three of the functions a control has, so it is called after TumInitializeControl has
// set the control up. The progress bars and spinners don't use it, as they are driven through
// their own Select.
void OwnCallbacks(TUM_CONTROL* control) {
    control->Select = EndBySelect;
    control->Escape = EndByEscape;
    control->FunctionKey = EndByFunctionKey;
}

std::string ShowEditControl(uint32_t type) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Edit control: %s", kControlNames[type]);
    TumPrintAt(2, 2, "Enter ends with Select, Escape with Escape, F1-F10 and page keys with FunctionKey.");
    TUM_CONTROL field;
    TumInitializeControl(&field, type, 1);
    field.Row = 4, field.Column = 2, field.Width = 16;
    // The starting text has to be valid for the type being shown: binary digits for the binary
    // fields, decimal digits for the decimal ones, and for the rest a text that is also valid
    // hexadecimal.
    const char* initial = type == TUM_CONTROL_BINARY || type == TUM_CONTROL_BINARY_EDIT ? "1010"
                          : type == TUM_CONTROL_DECIMAL || type == TUM_CONTROL_DECIMAL_EDIT ? "1234"
                                                                                             : "12AB";
    snprintf(field.Text, sizeof(field.Text), "%s", initial);
    field.EditFlags = 1;
    OwnCallbacks(&field);
    field.Draw(&field);
    VEK_STATUS result = field.GotFocus(&field);
    return Ending(result) + ", text " + Quoted(field.Text) + ", modified " + std::to_string(field.Modified);
}

std::string ShowSelectables(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Selectable items: arrows or Tab move, Enter selects");
    TUM_CONTROL items[3];
    for (uint32_t i = 0; i < 3; i++) {
        TumInitializeControl(&items[i], TUM_CONTROL_SELECTABLE, 1);
        items[i].Row = static_cast<uint8_t>(3 + i), items[i].Column = 4, items[i].Width = 20, items[i].Value = i;
        snprintf(items[i].Text, sizeof(items[i].Text), " Item %u", i);
        OwnCallbacks(&items[i]);
    }
    // Links the three items into a ring. Adding 2 modulo 3 is a step back without an unsigned
    // value going below zero: the item above item 0 is (0 + 2) % 3, item 2.
    for (uint32_t i = 0; i < 3; i++) {
        items[i].Down = &items[(i + 1) % 3];
        items[i].Up = &items[(i + 2) % 3];
        items[i].Right = &items[(i + 1) % 3];
        items[i].PageLink = &items[(i + 1) % 3];
        items[i].Draw(&items[i]);
    }
    return Ending(items[0].GotFocus(&items[0]));
}

std::string ShowProgressBars(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Progress bars: Right and Left change the first bar's value, Escape leaves");
    TUM_CONTROL bars[6];
    // Each bar differs in height and value from the others; the last value, 150, lies above the
    // 100 at which the keys below stop.
    const uint32_t heights[6] = {3, 1, 2, 4, 5, 6};
    const uint32_t values[6] = {50, 25, 100, 75, 10, 150};
    uint32_t row = 2;
    for (uint32_t i = 0; i < 6; i++) {
        TumInitializeControl(&bars[i], TUM_CONTROL_PROGRESS_BAR, 1);
        bars[i].Row = static_cast<uint8_t>(row), bars[i].Column = 2, bars[i].Width = 20;
        bars[i].Height = static_cast<uint8_t>(heights[i]);
        bars[i].Value = values[i];
        bars[i].Draw(&bars[i]);
        row += heights[i] + 1;
        // Stops when a further bar, at most 6 rows high, might not fit. With 25 rows the fifth bar
        // moves row to 22, and 22 + 6 is not below 23, so the sixth is left out; with 50 rows it
        // is drawn at row 22. Bars after the stop stay uninitialised, so the code below may touch
        // just the first.
        if (row + 6 >= Global_MaxRows - 2u) break;
    }
    for (;;) {
        TUM_KEYSTROKE key = {0, 0};
        TumGetKeystroke(&key);
        // A code of 0 is what the zeroed keystroke keeps when no key was delivered. Leaving on it
        // keeps the loop from spinning when input has ended.
        if (key.Code == TUM_KEY_ESCAPE || key.Code == 0) break;
        // The value starts at 50 and moves in tens, and both limits are tested before the step. So
        // it stays between 0 and 100, and the unsigned subtraction never wraps.
        if (!key.IsAscii && key.Code == TUM_KEY_RIGHT && bars[0].Value < 100) bars[0].Value += 10;
        if (!key.IsAscii && key.Code == TUM_KEY_LEFT && bars[0].Value >= 10) bars[0].Value -= 10;
        bars[0].Select(&bars[0]);
    }
    return "value " + std::to_string(bars[0].Value);
}

std::string ShowSpinners(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "Spinners: every key spins them, Escape leaves");
    TUM_CONTROL one, dots;
    TumInitializeControl(&one, TUM_CONTROL_SPINNER, 1);
    TumInitializeControl(&dots, TUM_CONTROL_SPINNER, 1);
    one.Row = 3, one.Column = 4;
    dots.Row = 3, dots.Column = 8, dots.Width = 5;
    uint32_t spins = 0;
    for (;;) {
        // Both spinners are moved before the key is read, so one is visible at once. Each Select
        // therefore runs once more than the count of spins: after three keys and Escape the result
        // says 3, and the shown text comes from the fourth call.
        one.Select(&one);
        dots.Select(&dots);
        TUM_KEYSTROKE key = {0, 0};
        TumGetKeystroke(&key);
        if (key.Code == TUM_KEY_ESCAPE || key.Code == 0) break;
        spins++;
    }
    return "spun " + std::to_string(spins) + " times, shows " + Quoted(one.Text);
}

// Two fields and two buttons: the focus runs along the links.
std::string ShowGroup(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(0, "A group: Enter and Tab move on, Up and Down move back and forth");
    TUM_CONTROL name, number, ok, cancel;
    TumInitializeControl(&name, TUM_CONTROL_TEXT_EDIT, 1);
    TumInitializeControl(&number, TUM_CONTROL_DECIMAL, 1);
    TumInitializeControl(&ok, TUM_CONTROL_SELECTABLE, 1);
    TumInitializeControl(&cancel, TUM_CONTROL_SELECTABLE, 1);
    TumPrintAt(3, 2, "Name:");
    TumPrintAt(5, 2, "Number:");
    name.Row = 3, name.Column = 10, name.Width = 20;
    number.Row = 5, number.Column = 10, number.Width = 8;
    // The buttons carry their response numbers as Value, so Ending's "select" number is directly
    // the response the user chose.
    ok.Row = 7, ok.Column = 10, ok.Value = TUM_RESPONSE_OK;
    cancel.Row = 7, cancel.Column = 22, cancel.Value = TUM_RESPONSE_CANCEL;
    snprintf(ok.Text, sizeof(ok.Text), "    OK    ");
    snprintf(cancel.Text, sizeof(cancel.Text), "  CANCEL  ");
    for (TUM_CONTROL* control : {&name, &number, &ok, &cancel}) OwnCallbacks(control);
    // The links form an open chain from name to number to OK to Cancel, with no way round from the
    // end to the start. Both buttons lead up to the number field. A link not set here stays as
    // TumInitializeControl left it.
    name.Right = name.Down = &number;
    number.Up = &name;
    number.Right = number.Down = &ok;
    ok.Up = &number, ok.Right = &cancel;
    cancel.Up = &number, cancel.Left = &ok;
    for (TUM_CONTROL* control : {&name, &number, &ok, &cancel}) control->Draw(control);
    // The run starts in the first field, but the result may come from whichever control had the
    // focus last. Both texts are read from the controls themselves afterwards, so they are
    // reported however the run ended.
    VEK_STATUS result = name.GotFocus(&name);
    return Ending(result) + ", name " + Quoted(name.Text) + ", number " + Quoted(number.Text);
}

// ---------------------------------------------------------------------------
// Message boxes, input boxes and the pop-up.

std::string ShowMessageBox(uint32_t buttons) {
    DrawBackground("Message box");
    const char* text = buttons == TUM_MB_OK ? "Hello" : "Do you want to go on?";
    return Response(TumMessageBox(text, buttons, TUM_MB_NORMAL));
}

std::string ShowKindBox(uint32_t kind) {
    DrawBackground(kind == TUM_MB_ERROR ? "Error box" : "Warning box");
    const char* text = kind == TUM_MB_ERROR ? "The adapter did not answer." : "The value is out of range.";
    return Response(TumMessageBox(text, TUM_MB_OK_CANCEL, kind));
}

std::string ShowLongBox(uint32_t) {
    DrawBackground("A long message");
    return Response(TumMessageBox("A text longer than seventy characters is wrapped at seventy columns, and "
                                  "the box is as wide as its longest line.\nA newline starts a new line.",
                                  TUM_MB_OK, TUM_MB_NORMAL));
}

std::string ShowPanelBox(uint32_t) {
    // The preset is chosen first and the panel is then added to the scheme it leaves current.
    // DrawBackground follows, so the screen under the box is drawn with both in force.
    TumSetColorSchemePreset(0);
    TumSetColorSchemeInnerPanel(TumGetCurrentColorScheme(), 1, TUM_BLACK, TUM_CYAN);
    DrawBackground("A box with a shadow and an inner panel");
    return Response(TumMessageBox("Shadow and inner panel", TUM_MB_YES_NO, TUM_MB_WARNING));
}

std::string ShowInputBox(uint32_t input_kind) {
    DrawBackground("Input box");
    const char* prompt = input_kind == TUM_INPUT_DECIMAL ? "Enter a number:" : "Enter a text:";
    const char* text = TumInputBox(prompt, input_kind == TUM_INPUT_DECIMAL ? "" : "initial", input_kind,
                                   TUM_MB_NORMAL);
    // The box returns the text, while the button that closed it is in Global_Response. That is a
    // global, so it is read right here before another box can be put up.
    return "text " + Quoted(text) + ", " + Response(Global_Response);
}

std::string ShowPopUp(uint32_t) {
    DrawBackground("Information pop-up");
    TumShowInfoPopUp("Working, please wait...\nPress a key to remove this pop-up.", 0, 0, TUM_NO_COLOR,
                     TUM_NO_COLOR);
    uint32_t key = WaitForKey();
    // The pop-up has no run of its own that would close it. Whoever shows it must also call this,
    // or it would stay over the screen.
    TumRestoreEventBoxScreen();
    return "removed by key " + std::to_string(key);
}


// ---------------------------------------------------------------------------
// Control screens, menus, the file dialog and device selection.

std::string Choice(uint8_t choice) {
    // The two highest values of the byte are reserved for Escape and Insert, so they are tested
    // before the number is taken as an item's index.
    if (choice == TUM_CHOICE_ESCAPE) return "choice 255 (Escape)";
    if (choice == TUM_CHOICE_INSERT) return "choice 254 (Insert)";
    return "choice " + std::to_string(choice);
}

std::string Hex(VEK_STATUS status) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", status);
    return text;
}

// A list of 10 items with a page of 4 (argument 0), or of 5 that does not page
// (argument 1); items answer their hot keys A, B, ...
std::string ShowList(uint32_t short_list) {
    // Against the page size of 4 set below, ten items need three pages of 4, 4 and 2. Their hot
    // keys run from A to J.
    uint32_t count = short_list ? 5 : 10;
    TumClearApplicationScreen();
    TumPrintCentered(0, "%u items, page size 4: arrows, Page Up/Down, letters, Enter, Escape, Insert", count);
    TUM_CONTROL_SCREEN screen;
    TumInitializeControlScreen(&screen);
    TumSetControlScreenSize(&screen, 4, 0);
    TumSetControlScreenHotKeys(&screen, 1);
    TumSetControlScreenTitle(&screen, "[Items]");
    for (uint32_t i = 0; i < count; i++) {
        char text[32];
        snprintf(text, sizeof(text), "%c: Item %u", 'A' + i, i);
        uint32_t index = 0;
        TumAddControlScreenItem(&screen, text, 0, static_cast<char>('A' + i), &index);
        snprintf(text, sizeof(text), "Description of item %u", i);
        TumSetControlScreenItemDescription(&screen, index, text);
    }
    uint8_t choice = 0;
    TumRunVerticalMenu(&screen, &choice);
    // The items added above are released once the menu has returned its choice; every screen
    // filled through TumAddControlScreenItem here is paired with this call.
    TumFreeControlScreenItems(&screen);
    return Choice(choice);
}

std::string ShowMenuBar(uint32_t) {
    TumClearApplicationScreen();
    TumPrintCentered(3, "A menu bar: Left and Right move, a letter or Enter chooses");
    TUM_CONTROL_SCREEN screen;
    TumInitializeControlScreen(&screen);
    TumSetControlScreenHotKeys(&screen, 1);
    for (const char* text : {"File", "Adapter", "Tests", "Options", "Quit"}) {
        // The first letter serves as the hot key, so a new entry needs a first letter that the
        // others don't use: F, A, T, O and Q are taken.
        TumAddControlScreenItem(&screen, text, 0, text[0], nullptr);
    }
    uint8_t choice = 0;
    TumRunHorizontalMenu(&screen, &choice);
    TumFreeControlScreenItems(&screen);
    return Choice(choice);
}

// The menus get this table without a count, so the entry with key 0 marks its end and must stay
// last.
const TUM_ACTION_ITEM kGalleryActions[] = {
    {'R', "Read register", "Read one register and show its value"},
    {'W', "Write register", "Write a value to one register"},
    {'D', "Dump registers", "Write every register to a dump file"},
    {'F', "Fill", "Fill a range of registers with one value"},
    {'Q', "Quit", nullptr},
    {0, "End", nullptr},
};

std::string ShowActionMenu(uint32_t filtered) {
    DrawBackground(filtered ? "Filtered action menu (rows 1 and 3)" : "Action menu");
    TUM_CONTROL_SCREEN screen;
    uint8_t choice = 0;
    if (filtered) {
        // One flag for each action in front of the end mark, in the table's order. Here just 'W'
        // and 'F', at indices 1 and 3, are enabled; adding an action to the table means adding a
        // flag here.
        const uint8_t enabled[] = {0, 1, 0, 1, 0};
        TumActionMenuFiltered(&screen, "[Actions]", kGalleryActions, enabled, &choice, 1);
    } else {
        TumActionMenu(&screen, "[Actions]", kGalleryActions, &choice, 1);
    }
    return Choice(choice);
}

// A prepared tree in the simulated machine: 20 files, two directories, a
// name longer than the screen, one holding terminal control sequences
// (a window title, a colour), which must show as text, and one in UTF-8.
std::string ShowFileDialog(uint32_t) {
    sim::Machine* machine = sim::Machine::Current();
    if (machine != nullptr) {
        machine->vfs.WriteFile("/srv/gallery/\x1b]2;owned\x07\x1b[31mred.txt", "!");
        machine->vfs.WriteFile("/srv/gallery/" + std::string(90, 'n') + ".log", "long");
        // Shown as itself on a UTF-8 terminal: wide characters take two columns each.
        machine->vfs.WriteFile("/srv/gallery/zz-\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E-\xE2\x82\xAC\xC3\xB3.txt", "utf-8");
        for (int i = 0; i < 20; i++) {
            char name[64];
            snprintf(name, sizeof(name), "/srv/gallery/capture%02d.hex", i);
            machine->vfs.WriteFile(name, "00\n");
        }
        machine->vfs.WriteFile("/srv/gallery/images/nvm-a.bin", "A");
        machine->vfs.WriteFile("/srv/gallery/images/nvm-b.bin", "B");
        // Names of characters of several bytes: 85 wide ones (255 bytes, the
        // longest name there is), cut at the frame; 60 euro signs, shown whole.
        std::string wide, euros;
        // At two columns each, the 85 characters need 170 columns from 255 bytes, while the 60
        // euro signs need 60 columns from 180 bytes. Cutting or measuring by bytes would give a
        // wrong result for both.
        for (int i = 0; i < 85; i++) wide += "\xE6\x97\xA5";
        for (int i = 0; i < 60; i++) euros += "\xE2\x82\xAC";
        machine->vfs.WriteFile("/srv/gallery/images/" + wide, "wide");
        machine->vfs.WriteFile("/srv/gallery/images/" + euros + ".txt", "euros");
    }
    // The dialog is opened in the prepared tree by changing the library's working directory first.
    // The directory stays changed afterwards, and ExportFiles later copies from wherever it
    // stands.
    TumChangeDirectory("/srv/gallery");
    const char* path = TumFileOpenDialog("[ Open Capture ]", TUM_FILTER_ALL, TUM_ORDER_DIRS_FIRST, nullptr, 1, 1, 0);
    std::string result = "path " + Quoted(path != nullptr ? path : "(none)");
    return result + ", working directory " + Quoted(TumGetCurrentDirectory());
}

// DeviceFunction holds the device in its low five bits and the function in the upper three, the
// reverse of the usual PCI packing. For example 0x25 is device 05, function 1, and prints as
// "05.1".
std::string Located(VEK_STATUS status, const VEK_DEVICE_LOCATION& location) {
    char text[64];
    snprintf(text, sizeof(text), "status %s, location %02X:%02X.%X", Hex(status).c_str(), location.Bus,
             location.DeviceFunction & 0x1Fu, static_cast<unsigned>(location.DeviceFunction >> 5));
    return text;
}

// What blink wrote to the gigabit and 10-gigabit models' LED control
// registers.
size_t LedWrites() {
    size_t writes = 0;
    sim::Machine* machine = sim::Machine::Current();
    if (machine == nullptr) return 0;
    for (const auto& function : machine->pci->functions) {
        // The cast gives null for a model of another kind, so a function counts just when it is a
        // gigabit or a 10-gigabit one. The sizes are those of the whole recorded lists, not of
        // what the last screen added.
        auto* device = dynamic_cast<sim::gigabit::GigabitDevice*>(function->model.get());
        if (device != nullptr) writes += device->led_changes.size();
        const sim::tengigabit::TengigabitDevice* tengigabit = sim::tengigabit::DeviceOf(*function);
        if (tengigabit != nullptr) writes += tengigabit->led_changes.size();
    }
    return writes;
}

// Argument: 0 graphics, 1 advanced (impersonation), 2 the text prompt.
std::string ShowSelectDevice(uint32_t mode) {
    TumSetSelectDeviceAdvanced(mode == 1 ? 1 : 0);
    // Remembered before the console is closed, because the new consoles below must be set up with
    // the same number of rows.
    BOOLEAN fifty = Global_MaxRows == 50;
    // The text prompt runs on a console set up without graphics, as a text tool's.
    if (mode == 2) {
        TumExit(TRUE);
        TumInitialize(fifty, FALSE);
    }
    VEK_DEVICE_LOCATION location = {};
    VEK_STATUS status = TumSelectDeviceByType(1, &location);
    if (mode == 2) {
        // Brings the graphical console back before returning, since the menu goes on drawing on
        // it.
        TumExit(FALSE);
        TumInitialize(fifty, TRUE);
    }
    TumSetSelectDeviceAdvanced(0);
    return Located(status, location) + ", LED control writes " + std::to_string(LedWrites());
}

// The virtual functions of the machine's first adapter that can have any:
// two are enabled for the screen and disabled again after it.
std::string ShowSelectVirtualFunction(uint32_t) {
    constexpr uint32_t kVirtualFunctions = 2;
    VEK_DEVICE_LOCATION location = {};
    // The value 1 stands for "nothing selected yet": the search goes on while it lasts, and the
    // message below appears if it is still there at the end.
    VEK_STATUS status = 1;
    // The bound must stay below 256: a uint8_t wraps from 255 to 0, so a loop meant to include bus
    // 255 with this type would never end by its bound. Just device 0, function 0 of each bus is
    // looked at.
    for (uint8_t bus = 0; bus < 255 && status == 1; bus++) {
        VEK_DEVICE_LOCATION parent = {};
        parent.Bus = bus;
        if (!VekIsDeviceSupported(&parent)) continue;
        VEK_ADAPTER_HANDLE handle = nullptr;
        if (VekInitializeAdapter(parent, nullptr, &handle, 0) != VEK_SUCCESS || handle == nullptr) continue;
        uint32_t count = 0;
        if (VekEnableVirtualDevices(handle, kVirtualFunctions, TRUE) == VEK_SUCCESS) {
            VekScanForEnabledVirtualDevices(handle, nullptr, &count);  // the count alone
        }
        // The count starts at 0 and is filled in just when enabling worked, so this also keeps the
        // disabling call from running after a failed enable.
        if (count > 0) {
            status = TumSelectVirtualFunction(handle, &location);
            VekEnableVirtualDevices(handle, kVirtualFunctions, FALSE);
        }
        // Released on each path that opened the adapter, whether or not it had virtual functions,
        // and after they were disabled, as that call still needs the handle.
        VekReleaseAdapter(handle);
    }
    if (status == 1) {
        TumMessageBox("No adapter of this machine can enable virtual functions.", TUM_MB_OK, TUM_MB_NORMAL);
    }
    return Located(status, location);
}


// ---------------------------------------------------------------------------
// The buffer screen, the value pop-ups and the configuration-space screens.

struct BufferLayout {
    // The width of one cell. ShowBuffer divides it by 8 for the cell's bytes and copies cells
    // through a uint64_t, so it must be a multiple of 8 and at most 64.
    uint32_t CellBits;
    uint32_t Count;
    uint32_t Flags;
    // Besides being passed to the screen, it decides whether the caller's hot key is handed over.
    uint8_t ReadOnly;
    const char* Title;
};

// The buffer entries in Scenarios refer to these rows by index, so a row added in the middle would
// shift the scenarios after it.
const BufferLayout kBufferLayouts[] = {
    {8, 300, TUM_BUFFER_CHARACTERS, 0, "Bytes with their characters"},
    {16, 40, 0x0023, 0, "Words by cell number"},
    {32, 64, 0, 0, nullptr},
    {32, 1024, 0x2484, 0, "Paged dwords, a label per column"},
    {64, 24, TUM_BUFFER_CENTERED, 0, "Quadwords, centred"},
    {16, 16, 0x0402, 1, "Read only, with a hot key"},
};

void GalleryHotKey(TUM_HOT_KEY*) { TumPrintStatusLine("%-78s", "The caller's F8 ran"); }

// A buffer of counting values (bytes: a line of text) in the screen; the
// result names the status, the committed flag and the first cells.
std::string ShowBuffer(uint32_t index) {
    const BufferLayout& layout = kBufferLayouts[index];
    const uint32_t bytes = layout.CellBits / 8;
    std::vector<uint8_t> buffer(size_t(layout.Count) * bytes);
    if (bytes == 1) {
        const char text[] = "The quick brown fox jumps over the lazy dog.\t";
        // The terminating null is left out of the repeat. The text is 45 characters with its tab,
        // so 300 bytes hold it six times and then its first 30 characters; the tab puts a control
        // character among the printable ones.
        for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(text[i % (sizeof(text) - 1)]);
    } else {
        for (uint32_t i = 0; i < layout.Count; i++) {
            // Makes neighbouring cells differ and their byte order visible. Cell 1 is
            // 0x0101010101010102 and cell 2 is 0x0202020202020204; a 16-bit cell keeps the low two
            // bytes, 0x0102 and 0x0204. The sum may wrap for i = 255, which is well defined for an
            // unsigned value.
            uint64_t value = 0x0101010101010101ull * (i % 256) + i;
            // Copies the first bytes in memory, which are the low ones on a little-endian host.
            memcpy(&buffer[size_t(i) * bytes], &value, bytes);
        }
    }
    TUM_HOT_KEY key = {GalleryHotKey, 14, 0, "[F8]", "Caller's key", 0};
    uint8_t committed = 0;
    TumClearApplicationScreen();
    // The hot key goes in just for the read-only layout; the others pass null and show the screen
    // without it.
    VEK_STATUS status = _TumBufferScreen(buffer.data(), layout.Count, 0, 0, layout.ReadOnly ? &key : nullptr, 0,
                                         layout.ReadOnly, layout.Title, layout.CellBits, layout.Flags, &committed);
    std::string result = "status " + Hex(status) + ", committed " + std::to_string(committed) + ", first cells";
    for (uint32_t i = 0; i < 2 && i < layout.Count; i++) {
        // Cleared first, because a cell narrower than eight bytes fills just part of it. Two
        // digits are printed for each byte, so an unedited 16-bit buffer ends in "0000 0102".
        uint64_t value = 0;
        memcpy(&value, &buffer[size_t(i) * bytes], bytes);
        char text[24];
        snprintf(text, sizeof(text), " %0*llX", static_cast<int>(bytes * 2), static_cast<unsigned long long>(value));
        result += text;
    }
    return result;
}

// Argument: digits of the value.
std::string ShowHexPopUp(uint32_t digits) {
    DrawBackground("The value pop-up (Enter on the hex field saves, Escape quits)");
    char text[TUM_CONTROL_TEXT_SIZE] = {};
    // The precision cuts the 16 digits to the wanted count: 4 gives "3F5A". An argument above 16
    // would still give 16 digits.
    snprintf(text, sizeof(text), "%.*s", static_cast<int>(digits), "3F5A0C71E9B2D486");
    TumSetCursorPosition(4, 10);
    uint32_t saved = TumControlHexEditPopUp(text, digits);
    return "saved " + std::to_string(saved) + ", text " + Quoted(text);
}

// The configuration screens on the built-in machine's gigabit port at 05:00.0;
// the result counts the configuration writes that reached it.
std::string ShowConfigScreen(uint32_t express) {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = 5;
    sim::Machine* machine = sim::Machine::Current();
    sim::PciFunction* function = machine != nullptr ? machine->pci->Find(0, 5, 0, 0) : nullptr;
    // The function keeps one growing log of its configuration writes. Remembering its length lets
    // the result report just the writes made by this screen, also when it is opened again from the
    // menu.
    size_t before = function != nullptr ? function->config_writes.size() : 0;
    if (express) TumPciExpressConfigScreen(location, 0);
    else TumPciConfigScreen(location, 0);
    std::string result = "configuration writes";
    if (function != nullptr) {
        for (size_t i = before; i < function->config_writes.size(); i++) {
            char text[32];
            snprintf(text, sizeof(text), " %03X=%08X", function->config_writes[i].offset,
                     function->config_writes[i].value);
            result += text;
        }
    }
    // Without the function the result is left bare; "none" is added just when the function was
    // there and its log didn't grow.
    return result + (function != nullptr && function->config_writes.size() == before ? " none" : "");
}


// ---------------------------------------------------------------------------
// The register lists, the single-register windows, the mPHY menu and the
// debug-print options, on the built-in machine's gigabit port at 05:00.0.

VEK_ADAPTER_HANDLE OpenGigabitPort() {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = 5;
    VEK_ADAPTER_HANDLE handle = nullptr;
    // Null tells the caller that the port did not open. A handle that is returned belongs to the
    // caller, who must give it to VekReleaseAdapter.
    if (VekInitializeAdapter(location, nullptr, &handle, 0x20000000) != VEK_SUCCESS) return nullptr;
    return handle;
}

// Builds the descriptors for one register space. The MAC rows serve every space except the mixed
// one: the space written in them is then replaced by the one asked for. The mixed list keeps the
// space of each row.
std::vector<TUM_REGISTER_DESCRIPTOR> GalleryRegisters(uint32_t space) {
    struct Row {
        uint32_t Offset;
        uint8_t FirstBit;
        uint8_t BitCount;
        uint32_t Space;
        uint32_t Page;
        const char* Name;
    };
    // A BitCount of 0 is used for the entries naming a whole register. The others name a field:
    // STATUS.LU is the one bit at position 1, and Speed in the mixed list is the two bits from
    // position 6.
    static const Row kMac[] = {
        {0x0000, 0, 0, TUM_SPACE_MAC, 0, "CTRL"},          {0x0008, 0, 0, TUM_SPACE_MAC, 0, "STATUS"},
        {0x0018, 0, 0, TUM_SPACE_MAC, 0, "CTRL_EXT"},      {0x0100, 0, 0, TUM_SPACE_MAC, 0, "RCTL"},
        {0x0400, 0, 0, TUM_SPACE_MAC, 0, "TCTL"},          {0x5400, 0, 0, TUM_SPACE_MAC, 0, "RAL0"},
        {0x5404, 0, 0, TUM_SPACE_MAC, 0, "RAH0"},          {0x0008, 1, 1, TUM_SPACE_MAC, 0, "STATUS.LU"},
    };
    static const Row kMultiple[] = {
        {0x0008, 1, 1, TUM_SPACE_MAC, 0, "Link up"},        {0x0008, 6, 2, TUM_SPACE_MAC, 0, "Speed"},
        {0x0001, 0, 0, TUM_SPACE_PHY, 0, "PHY status"},     {0x0002, 0, 0, TUM_SPACE_PHY, 0, "PHY ID high"},
        {0x0000, 0, 0, TUM_SPACE_EEPROM, 0, "NVM word %d"}, {0x0001, 0, 0, TUM_SPACE_EEPROM, 0, "NVM word %d"},
    };
    std::vector<TUM_REGISTER_DESCRIPTOR> list;
    auto add = [&list](const Row& r, uint32_t as) {
        // The descriptor's fields stand in another order than those of Row, with the page second,
        // so they are set one by one and the order here matters.
        TUM_REGISTER_DESCRIPTOR d = {r.Offset, r.Page, r.FirstBit, r.BitCount, as, {}};
        // The name goes in as an argument and not as the format, so the "%d" in "NVM word %d"
        // reaches the descriptor unchanged. A name too long for the field is cut.
        snprintf(d.Name, sizeof(d.Name), "%s", r.Name);
        list.push_back(d);
    };
    if (space == TUM_SPACE_MULTIPLE) {
        for (const Row& r : kMultiple) add(r, r.Space);
    } else {
        for (const Row& r : kMac) add(r, space);
        // Sets the top bit in the last entry's offset, so 0x0008 becomes 0x80000008 and the switch
        // list has one offset unlike the others.
        if (space == TUM_SPACE_SWITCH) list.back().Offset |= 0x80000000u;
    }
    return list;
}

enum RegisterScenario : uint32_t {
    kMacList, kMacEdit, kIndexedList, kIndexedEdit, kSwitchEdit, kMultipleEdit, kPhyList, kPhyEdit, kMphyPll,
    kEepromList, kPhyExternal,
};

// A 40-gigabit board with an external PHY (8086:1589) at 30:00.0, put on
// the machine when first asked for and opened through module 5.
VEK_ADAPTER_HANDLE OpenExternalPhyPort() {
    VEK_DEVICE_LOCATION location = {};
    location.Bus = 0x30;
    sim::Machine* machine = sim::Machine::Current();
    if (machine == nullptr) return nullptr;
    // The board stays on the machine after the screen closes. When the scenario is chosen again
    // from the menu it is found here and not added a second time.
    if (machine->pci->Find(0, 0x30, 0, 0) == nullptr) {
        std::string error;
        if (!sim::LoadPciLine(*machine->pci,
                              "0000:30:00.0 id=8086:1589 subsystem=8086:0001 class=020000 "
                              "bar0=mem:0xd8000000:16M model=fortygigabit mac=001b21a03000 phy=0x03A1B4C5",
                              &error)) {
            return nullptr;
        }
    }
    VEK_ADAPTER_HANDLE handle = nullptr;
    if (VekInitializeAdapter(location, nullptr, &handle, 0x20000000) != VEK_SUCCESS) return nullptr;
    return handle;
}

void GalleryRegisterKey(TUM_HOT_KEY*) { TumPrintStatusLine("%-78s", "The caller's F4 ran"); }

std::string ShowRegisterList(uint32_t which) {
    // Handled before the switch because it needs the other board; the gigabit port isn't opened
    // for it at all.
    if (which == kPhyExternal) {
        VEK_ADAPTER_HANDLE adapter = OpenExternalPhyPort();
        if (adapter == nullptr) return "the 40-gigabit port at 30:00.0 did not open";
        static const uint32_t kOffsets[] = {0, 1, 2, 3, 4, 5};
        const VEK_STATUS status = TumPhyRegisterListScreen(adapter, kOffsets, 6, "External PHY registers");
        VekReleaseAdapter(adapter);
        char text[64];
        snprintf(text, sizeof(text), "status 0x%08X", status);
        return text;
    }
    VEK_ADAPTER_HANDLE adapter = OpenGigabitPort();
    if (adapter == nullptr) return "the gigabit port at 05:00.0 did not open";
    // The calls below pass the count as the literal 12, so it must follow a change to this list.
    static const uint32_t kPhyOffsets[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 15, 16, 17};
    TUM_HOT_KEY key = {GalleryRegisterKey, TUM_KEY_F4, TUM_REGISTER_ACTION(TUM_EXIT_F1 + 3), "[F4]", "Caller", 0};
    VEK_STATUS status = 1;
    switch (which) {
    // The vector is a temporary that lives until the end of this statement, so its data is valid
    // during the call and no longer. The 8 is the number of rows in kMac and must change with it.
    case kMacList: status = TumMacRegisterListScreen(adapter, GalleryRegisters(0).data(), 8, "MAC registers"); break;
    case kMacEdit: status = TumMacRegisterEditScreen(adapter, GalleryRegisters(0).data(), 8, "MAC registers, editable"); break;
    case kIndexedList:
        status = TumIndexedMacRegisterListScreen(adapter, GalleryRegisters(6).data(), 8, "Indexed MAC registers");
        break;
    case kIndexedEdit:
        status = TumIndexedMacRegisterEditScreen(adapter, GalleryRegisters(6).data(), 8, "Indexed MAC, editable");
        break;
    case kSwitchEdit: status = TumSwitchRegisterEditScreen(adapter, GalleryRegisters(10).data(), 8, "Switch registers"); break;
    case kMultipleEdit: {
        auto list = GalleryRegisters(TUM_SPACE_MULTIPLE);
        status = TumMultipleRegisterEditScreen(adapter, list.data(), static_cast<uint32_t>(list.size()), &key,
                                               "Mixed registers");
        break;
    }
    case kPhyList: status = TumPhyRegisterListScreen(adapter, kPhyOffsets, 12, "PHY registers"); break;
    case kPhyEdit: status = TumPhyRegisterEditScreen(adapter, kPhyOffsets, 12, "PHY registers, editable"); break;
    case kMphyPll: status = TumMphyPllRegisterScreen(adapter, nullptr, 6, "mPHY PLL"); break;
    // Reached by kEepromList, the one scenario without a case. The descriptors come from the MAC
    // rows, and the space is given to the screen in the call as TUM_SPACE_EEPROM.
    default: {
        auto list = GalleryRegisters(0);
        status = _TumRegisterListScreen(adapter, list.data(), static_cast<uint32_t>(list.size()), "NVM words",
                                        TUM_SPACE_EEPROM, nullptr, 1);
        break;
    }
    }
    VekReleaseAdapter(adapter);
    return "status " + Hex(status);
}

// These values index kWindows in ShowRegisterWindow, so both must keep the same order.
// RegisterScenario goes through comparisons and a switch and has no such tie.
enum WindowScenario : uint32_t { kPhyWindow, kI2cWindow, kSidebandWindow, kMphyWindow, kAnalogWindow, kMphyMenu };

std::string ShowRegisterWindow(uint32_t which) {
    VEK_ADAPTER_HANDLE adapter = OpenGigabitPort();
    if (adapter == nullptr) return "the gigabit port at 05:00.0 did not open";
    using Window = VEK_STATUS (*)(VEK_ADAPTER_HANDLE);
    static const Window kWindows[] = {TumPhyRegisterWindow,  TumI2cCombinedRegisterWindow, TumNexaSBRegisterWindow,
                                      TumMphyRegisterWindow, TumAnalogRegisterWindow,      TumMphyConfigurationMenu};
    // There is no range check, so the argument must be one of the WindowScenario values.
    VEK_STATUS status = kWindows[which](adapter);
    VekReleaseAdapter(adapter);
    return "status " + Hex(status);
}

std::string ShowDebugOptions(uint32_t) {
    uint8_t file = 0;
    VEK_STATUS status = TumDebugPrintOptionsScreen(nullptr, &file);
    char text[64];
    // The mask is asked for after the screen has closed, so it shows what the screen left in force
    // and not what it started with.
    snprintf(text, sizeof(text), ", mask %08X, file %u", VekGetDebugPrintMask(), file);
    return "status " + Hex(status) + text;
}

// Built once, on first use, and not changed afterwards. That is why FindScenario may hand out
// pointers into it and Entry may hold bare name pointers.
const std::vector<Entry>& Scenarios() {
    static const std::vector<Entry> list = [] {
        std::vector<Entry> entries = {
            {"print", ShowPrinting, 0},
            {"windows", ShowWindows, 0},
            {"screen-frame", ShowScreenFrame, 0},
            {"wrap", ShowWrapping, 0},
            {"read-decimal", ShowReadLine, TUM_INPUT_DECIMAL},
            {"read-dotted", ShowReadLine, TUM_INPUT_DOTTED_DECIMAL},
            {"read-hex", ShowReadLine, TUM_INPUT_HEX},
            {"read-hex-overtype", ShowReadLine, TUM_INPUT_HEX_OVERTYPE},
            {"read-binary", ShowReadLine, TUM_INPUT_BINARY},
            {"read-line", ShowReadLine, TUM_INPUT_ANY},
        };
        static std::vector<std::string> control_names;
        // The entries keep c_str() pointers into these strings, and a short string stores its
        // characters inside the string object. If the vector grew and moved its strings, those
        // pointers would dangle; reserving the full count first prevents that.
        control_names.reserve(TUM_CONTROL_TYPE_COUNT);
        for (uint32_t type = 0; type < TUM_CONTROL_TYPE_COUNT; type++) {
            // Indexes kControlNames by type, so that table must follow the order of the
            // TUM_CONTROL_ values and have a name for each of them.
            control_names.push_back(std::string("control-") + kControlNames[type]);
            // Edit fields are the usual case. A new control type that doesn't take typed text
            // needs a line of its own below, or it will be run as an edit field.
            Scenario run = ShowEditControl;
            if (type == TUM_CONTROL_SELECTABLE) run = ShowSelectables;
            if (type == TUM_CONTROL_PROGRESS_BAR) run = ShowProgressBars;
            if (type == TUM_CONTROL_SPINNER) run = ShowSpinners;
            entries.push_back({control_names.back().c_str(), run, type});
        }
        std::vector<Entry> rest = {
            {"control-group", ShowGroup, 0},
            {"box-ok", ShowMessageBox, TUM_MB_OK},
            {"box-ok-cancel", ShowMessageBox, TUM_MB_OK_CANCEL},
            {"box-yes-no", ShowMessageBox, TUM_MB_YES_NO},
            {"box-yes-no-cancel", ShowMessageBox, TUM_MB_YES_NO_CANCEL},
            {"box-abort-retry", ShowMessageBox, TUM_MB_ABORT_RETRY},
            {"box-abort-retry-cancel", ShowMessageBox, TUM_MB_ABORT_RETRY_CANCEL},
            {"box-error", ShowKindBox, TUM_MB_ERROR},
            {"box-warning", ShowKindBox, TUM_MB_WARNING},
            {"box-long", ShowLongBox, 0},
            {"box-panel", ShowPanelBox, 0},
            {"input-text", ShowInputBox, TUM_INPUT_ANY},
            {"input-number", ShowInputBox, TUM_INPUT_DECIMAL},
            {"popup", ShowPopUp, 0},
            {"list-paged", ShowList, 0},
            {"list-short", ShowList, 1},
            {"menu-bar", ShowMenuBar, 0},
            {"action-menu", ShowActionMenu, 0},
            {"action-menu-filtered", ShowActionMenu, 1},
            {"file-dialog", ShowFileDialog, 0},
            {"select-device", ShowSelectDevice, 0},
            {"select-device-advanced", ShowSelectDevice, 1},
            {"select-device-text", ShowSelectDevice, 2},
            {"select-virtual-function", ShowSelectVirtualFunction, 0},
            {"buffer-8", ShowBuffer, 0},
            {"buffer-16", ShowBuffer, 1},
            {"buffer-32", ShowBuffer, 2},
            {"buffer-32-paged", ShowBuffer, 3},
            {"buffer-64", ShowBuffer, 4},
            {"buffer-read-only", ShowBuffer, 5},
            {"value-2", ShowHexPopUp, 2},
            {"value-4", ShowHexPopUp, 4},
            {"value-8", ShowHexPopUp, 8},
            {"value-16", ShowHexPopUp, 16},
            {"config-pci", ShowConfigScreen, 0},
            {"config-pci-express", ShowConfigScreen, 1},
            {"registers-mac", ShowRegisterList, kMacList},
            {"registers-mac-edit", ShowRegisterList, kMacEdit},
            {"registers-indexed", ShowRegisterList, kIndexedList},
            {"registers-indexed-edit", ShowRegisterList, kIndexedEdit},
            {"registers-switch", ShowRegisterList, kSwitchEdit},
            {"registers-multiple", ShowRegisterList, kMultipleEdit},
            {"registers-phy", ShowRegisterList, kPhyList},
            {"registers-phy-edit", ShowRegisterList, kPhyEdit},
            {"registers-phy-external", ShowRegisterList, kPhyExternal},
            {"registers-mphy-pll", ShowRegisterList, kMphyPll},
            {"registers-eeprom", ShowRegisterList, kEepromList},
            {"window-phy", ShowRegisterWindow, kPhyWindow},
            {"window-i2c", ShowRegisterWindow, kI2cWindow},
            {"window-sideband", ShowRegisterWindow, kSidebandWindow},
            {"window-mphy", ShowRegisterWindow, kMphyWindow},
            {"window-analog", ShowRegisterWindow, kAnalogWindow},
            {"mphy-menu", ShowRegisterWindow, kMphyMenu},
            {"debug-options", ShowDebugOptions, 0},
            {"keys", ShowKeys, 0},
        };
        entries.insert(entries.end(), rest.begin(), rest.end());
        return entries;
    }();
    return list;
}

// The comparison is exact and case-sensitive, and the first match wins. Null means no such name.
const Entry* FindScenario(const char* name) {
    for (const Entry& entry : Scenarios()) {
        if (strcmp(entry.Name, name) == 0) return &entry;
    }
    return nullptr;
}

// Each screen starts from the default scheme and a cleared screen.
std::string RunScenario(const Entry& entry) {
    TumSetDefaultColorScheme();
    std::string result = entry.Run(entry.Argument);
    // Set back as well, because several screens change the current scheme in place. Just the
    // scheme is handled here; clearing the screen is left to the entry's own function.
    TumSetDefaultColorScheme();
    return result;
}

// ---------------------------------------------------------------------------
// The menu: the scenarios as selectable items in columns, each name whole.
// What does not fit on the screen (25 rows hold three columns of nineteen)
// goes on further pages, which Page Down and Page Up turn.

constexpr uint32_t kMenuTop = 3;
constexpr uint32_t kMenuColumns = 3;
// The three menu codes lie far above what MenuSelect can return, which is at most the number of
// scenarios.
constexpr VEK_STATUS kMenuQuit = 0xFFFF;
constexpr VEK_STATUS kMenuNextPage = 0xFFFE;
constexpr VEK_STATUS kMenuPreviousPage = 0xFFFD;

// One is added because a result of 0 means that nothing was chosen: the first item returns 1, and
// RunMenu takes the one off again.
VEK_STATUS MenuSelect(TUM_CONTROL* control) { return control->Value + 1; }
VEK_STATUS MenuQuit(TUM_CONTROL*) { return kMenuQuit; }
VEK_STATUS MenuPageKey(TUM_CONTROL*, uint32_t code) {
    if (code == TUM_EXIT_PAGE_DOWN) return kMenuNextPage;
    if (code == TUM_EXIT_PAGE_UP) return kMenuPreviousPage;
    // Other function keys choose nothing; RunMenu sees the 0 and shows the same page again.
    return VEK_SUCCESS;
}

std::string RunMenu() {
    const std::vector<Entry>& scenarios = Scenarios();
    const size_t count = scenarios.size();
    // Rows 0 and 1 hold the title and help, the last two the status line.
    size_t per_column = Global_MaxRows - kMenuTop - 3;
    // A column is never longer than a third of the scenarios, rounded up. With 77 of them, 50 rows
    // would allow 44 a column, but 26 are enough and give one page; 25 rows allow 19, so 57 fit on
    // a page and there are two.
    if (per_column > (count + kMenuColumns - 1) / kMenuColumns) per_column = (count + kMenuColumns - 1) / kMenuColumns;
    const size_t per_page = per_column * kMenuColumns;
    const size_t pages = (count + per_page - 1) / per_page;
    // With 80 columns this is 26: the columns start at 1, 27 and 53, and each item is 25 wide,
    // which leaves a blank between neighbours.
    constexpr uint32_t column_width = (TUM_COLUMNS - 1) / kMenuColumns;
    // Sized once and never resized, because the items link to each other by address.
    std::vector<TUM_CONTROL> items(count);
    for (size_t i = 0; i < count; i++) {
        TUM_CONTROL& item = items[i];
        TumInitializeControl(&item, TUM_CONTROL_SELECTABLE, 1);
        const size_t on_page = i % per_page;
        // Items run down a column first and then on to the next. With 19 a column, item 20 is the
        // second in the second column: row 3 + 1 and column 1 + 26.
        item.Row = static_cast<uint8_t>(kMenuTop + on_page % per_column);
        item.Column = static_cast<uint8_t>(1 + column_width * (on_page / per_column));
        item.Width = static_cast<uint8_t>(column_width - 1);
        item.Value = static_cast<uint32_t>(i);
        snprintf(item.Text, sizeof(item.Text), " %s", scenarios[i].Name);
        item.Select = MenuSelect;
        item.Escape = MenuQuit;
        item.FunctionKey = MenuPageKey;
    }
    // Links stay within a page.
    for (size_t i = 0; i < count; i++) {
        const size_t on_page = i % per_page, page_end = std::min(count, i - on_page + per_page);
        if (on_page % per_column != 0) items[i].Up = &items[i - 1];
        if ((on_page + 1) % per_column != 0 && i + 1 < page_end) items[i].Down = &items[i + 1];
        if (on_page >= per_column) items[i].Left = &items[i - per_column];
        // The neighbour to the right is one column's length further on and may be missing on a
        // short last page. With 77 scenarios and 57 a page, the second page holds 57 to 76: item
        // 57 links to 76, while 58 would need 77 and gets no link.
        if (i + per_column < page_end) items[i].Right = &items[i + per_column];
    }

    std::string last = "no screen shown";
    size_t current = 0;
    for (;;) {
        const size_t page = current / per_page;
        TumSetDefaultColorScheme();
        TumClearApplicationScreen();
        if (pages > 1) {
            TumPrintCentered(0, "Screen gallery (%u rows), page %u of %u", static_cast<unsigned>(Global_MaxRows),
                             static_cast<unsigned>(page + 1), static_cast<unsigned>(pages));
            TumPrintCentered(1, "Arrows move, Page Down/Up turn the page, Enter shows a screen, Escape quits");
        } else {
            TumPrintCentered(0, "Screen gallery (%u rows)", static_cast<unsigned>(Global_MaxRows));
            TumPrintCentered(1, "Arrows move, Enter shows a screen, Escape quits");
        }
        for (size_t i = page * per_page; i < std::min(count, (page + 1) * per_page); i++) {
            TUM_CONTROL& item = items[i];
            // The item that had the focus in the last round could otherwise be drawn as focused
            // although the focus may now start elsewhere.
            item.Focused = 0;
            // Each item has its own copy of the colours, so they are taken again from the scheme
            // that was set at the top of this round.
            item.ForegroundColor = TumGetSchemeForegroundColor();
            item.BackgroundColor = TumGetSchemeBackgroundColor();
            item.FocusForegroundColor = TumGetSchemeSelectForegroundColor();
            item.FocusBackgroundColor = TumGetSchemeSelectBackgroundColor();
            item.Draw(&item);
        }
        Status(last);
        VEK_STATUS chosen = items[current].GotFocus(&items[current]);
        if (chosen == kMenuQuit) return last;
        if (chosen == kMenuNextPage || chosen == kMenuPreviousPage) {
            // Pages turn round at both ends. Adding the page count before taking one off avoids
            // going below zero in an unsigned value: from page 0 of 2, back gives (0 + 2 - 1) % 2
            // = 1.
            const size_t turned = chosen == kMenuNextPage ? (page + 1) % pages : (page + pages - 1) % pages;
            current = turned * per_page;
            continue;
        }
        // Comes after the tests for the menu codes, which are also greater than the count and
        // would be dropped here.
        if (chosen == 0 || chosen > count) continue;
        current = chosen - 1;
        last = std::string(scenarios[current].Name) + ": " + RunScenario(scenarios[current]);
    }
}

// The console polls the keyboard between short busy waits. In the simulated
// machine's virtual time those waits pass at once, so waiting for a person's
// key would spin a processor: here a read of the keyboard that finds nothing
// first waits (in real time, at most a few milliseconds) for a key to come.
ssize_t (*g_read)(int, void*, size_t) = nullptr;
constexpr int kKeyWaitMilliseconds = 10;

// The outcome of the wait is ignored on purpose: after a timeout the read still runs and gives its
// usual answer for no input, so callers see no difference but the delay. Other descriptors go
// straight through. g_read must be set before this function is put in place.
ssize_t ReadAfterWaitingForKey(int fd, void* buffer, size_t count) {
    if (fd == STDIN_FILENO) {
        pollfd ready = {STDIN_FILENO, POLLIN, 0};
        poll(&ready, 1, kKeyWaitMilliseconds);
    }
    return g_read(fd, buffer, count);
}

// The machine whose state directory is removed at exit when this run made
// it and saved nothing in it; under its lock, so a run waiting for it makes
// and takes it again instead of holding a removed folder.
sim::Machine* g_gallery_machine = nullptr;

// An exit handler takes no arguments, so it finds the machine through the global pointer.
void RemoveStateDirectoryIfUnused() {
    if (g_gallery_machine != nullptr) g_gallery_machine->RemoveStateIfUnused();
}

// The machine named by VEK_SIM_MACHINE (the built-in one by default), with
// a state directory of the gallery's own: the machine's usual one with
// ".gallery" added. Trying a screen that saves an NVM word then never
// changes what ostrel shows on the same machine.
//
// A state folder that cannot be used (HOME names a file, a folder without
// write permission) is named once, before the first screen, and the gallery
// goes on without keeping anything: otherwise the first save would print its
// failure across a screen.
bool StateFolderUsable(const std::string& path, std::string* why) {
    // The reason is written just on failure. main uses the same test for the --export directory,
    // so it must hold for any folder and not assume one of the machine's.
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        *why = strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *why = "not a directory";
        return false;
    }
    // Creating a file in a folder needs both permissions: to write it and to pass through it.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        *why = strerror(errno);
        return false;
    }
    return true;
}

bool SelectGalleryMachine() {
    const char* description = getenv("VEK_SIM_MACHINE");
    // A variable that is set but empty counts as not set.
    if (description == nullptr || description[0] == '\0') description = "default";
    // Static, because the machine is used long after this function has returned.
    static sim::Machine machine;
    std::string error;
    if (machine.LoadDescriptionFile(description, &error)) {
        // Stands between the two calls for a reason: loading the description comes first, and
        // OpenState must already see the gallery's own name.
        machine.state_directory += ".gallery";
        if (machine.OpenState(true, &error)) {
            g_gallery_machine = &machine;
            // Registered after the static machine was constructed, so at exit it runs before the
            // machine is destroyed; exit handlers and static destructors run in reverse order.
            atexit(RemoveStateDirectoryIfUnused);
            // The machine knows why a folder it could not make or open is
            // unusable (a parent the user may not write: "Permission
            // denied"); looked at again, a folder never made would only be
            // "No such file or directory".
            std::string why = machine.StateUnusable();
            // The machine's own reason comes first, and the folder is examined just when the
            // machine gave none. An empty name means there is no folder to complain about.
            if (!machine.state_directory.empty() &&
                (!why.empty() || !StateFolderUsable(machine.state_directory, &why))) {
                fprintf(stderr,
                        "screen-gallery: the simulated machine's state folder %s cannot be used (%s); "
                        "the screens run on the machine's description and nothing they save is kept.\n",
                        machine.state_directory.c_str(), why.c_str());
                machine.state_directory.clear();
                // The first screen clears the terminal: the notice waits to be read.
                if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
                    fprintf(stderr, "Press Enter to go on, Ctrl-C to stop.\n");
                    char line[8];
                    if (fgets(line, sizeof(line), stdin) == nullptr) return false;
                }
            }
            // Done last, when the state folder is settled, and before main starts the libraries.
            machine.Install();
            return true;
        }
    }
    // Reached when either loading the description or opening the state failed; both write their
    // reason into the same text.
    fprintf(stderr, "screen-gallery: simulated machine: %s\n", error.c_str());
    return false;
}

int Usage(const char* program) {
    fprintf(stderr, "usage: %s [--rows 25|50] [--scenario NAME] [--list] [--export DIRECTORY]\n", program);
    return 2;
}

// A refused argument: what is wrong with it, then the usage.
int Refused(const char* program, const std::string& why) {
    fprintf(stderr, "%s: %s\n", program, why.c_str());
    return Usage(program);
}

// Copies the regular files of the simulated working directory to the host
// directory. A file that cannot be written there is named with its cause:
// false when any could not be.
bool ExportFiles(const char* program, const char* directory) {
    sim::Machine* machine = sim::Machine::Current();
    // No directory means that no export was asked for, which counts as success.
    if (machine == nullptr || directory == nullptr) return true;
    bool all = true;
    std::string from = TumGetCurrentDirectory();
    for (const std::string& name : machine->vfs.List(from)) {
        std::string path = from + "/" + name;
        // Copies one level and doesn't go down into directories.
        if (machine->vfs.IsDirectory(path)) continue;
        std::string content = machine->vfs.ReadFile(path);
        std::string to = std::string(directory) + "/" + name;
        // Replaces a host file that already has the same name.
        FILE* file = fopen(to.c_str(), "w");
        bool written = file != nullptr && fwrite(content.data(), 1, content.size(), file) == content.size();
        // Kept at once, because closing the file may change errno before the message is printed.
        // An empty file also counts as written, as 0 of 0 bytes match.
        int error = errno;
        // The data may still sit in the stream's buffer, so a full disk can show up first at
        // closing. Its cause is taken just when the writing itself had worked, so an earlier cause
        // isn't overwritten.
        if (file != nullptr && fclose(file) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            fprintf(stderr, "%s: the saved file %s could not be written to %s (%s)\n", program, name.c_str(),
                    to.c_str(), strerror(error));
            // Goes on with the other files, so one failure doesn't cost the rest.
            all = false;
        }
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    bool fifty = false;
    const char* scenario_name = nullptr;
    const char* export_directory = nullptr;
    for (int i = 1; i < argc; i++) {
        // Answers as soon as it is met: arguments after it are not looked at, and neither a
        // machine nor a console is needed.
        if (strcmp(argv[i], "--list") == 0) {
            for (const Entry& entry : Scenarios()) printf("%s\n", entry.Name);
            return 0;
        }
        const bool valued = strcmp(argv[i], "--rows") == 0 || strcmp(argv[i], "--export") == 0 ||
                            strcmp(argv[i], "--scenario") == 0;
        // Checked here for all options with a value, so the branches below may take the next
        // argument without testing again. An option given twice keeps its last value.
        if (valued && i + 1 >= argc) {
            const char* what = strcmp(argv[i], "--rows") == 0     ? "a row count, 25 or 50"
                               : strcmp(argv[i], "--export") == 0 ? "a directory"
                                                                   : "a scenario name (--list names them)";
            return Refused(argv[0], std::string(argv[i]) + " needs " + what);
        }
        if (strcmp(argv[i], "--rows") == 0) {
            const char* rows = argv[++i];
            if (strcmp(rows, "50") != 0 && strcmp(rows, "25") != 0) {
                return Refused(argv[0], std::string("--rows ") + rows + ": the rows are 25 or 50");
            }
            fifty = strcmp(rows, "50") == 0;
        } else if (strcmp(argv[i], "--export") == 0) {
            export_directory = argv[++i];
        } else if (strcmp(argv[i], "--scenario") == 0) {
            scenario_name = argv[++i];
        } else {
            return Refused(argv[0], std::string("unknown argument ") + argv[i]);
        }
    }
    // The directory is looked at before any screen runs: a file saved on a
    // screen would otherwise be lost after the work of making it.
    std::string unusable;
    if (export_directory != nullptr && !StateFolderUsable(export_directory, &unusable)) {
        fprintf(stderr, "%s: --export %s cannot take the files a screen saves (%s)\n", argv[0], export_directory,
                unusable.c_str());
        return 2;
    }
    const Entry* scenario = nullptr;
    if (scenario_name != nullptr) {
        // Looked up before the machine is made, so a mistyped name costs no start and doesn't
        // touch the terminal.
        scenario = FindScenario(scenario_name);
        if (scenario == nullptr) {
            fprintf(stderr, "%s: no scenario \"%s\" (--list names them)\n", argv[0], scenario_name);
            return 2;
        }
    }

    if (!SelectGalleryMachine()) return 2;
    // The previous function is saved before the replacement goes in, since the replacement calls
    // it. Both follow the machine's installation, so what is wrapped is the read function in force
    // from then on.
    g_read = Global_VekOsCalls.Read;
    Global_VekOsCalls.Read = ReadAfterWaitingForKey;
    VEK_STATUS status = VekInitializeOs();
    if (status != VEK_SUCCESS) {
        fprintf(stderr, "%s: the libraries did not start (0x%08X)\n", argv[0], status);
        return 1;
    }
    status = TumInitialize(fifty, TRUE);
    if (status != VEK_SUCCESS) {
        // Both are closed before the message is printed, though the console never fully started,
        // so the text isn't written while they still have hold of the terminal.
        TumExit(FALSE);
        VekExitOs();
        fprintf(stderr, "%s: the console did not start (0x%08X)\n", argv[0], status);
        return 1;
    }

    // Just collected here; printing it now would write into the console's screen.
    std::string result = scenario != nullptr ? std::string(scenario->Name) + ": " + RunScenario(*scenario)
                                             : "gallery: " + RunMenu();
    TumExit(TRUE);
    // Needs the simulated machine and the library's working directory as the screens left them, so
    // it comes before VekExitOs.
    const bool exported = ExportFiles(argv[0], export_directory);
    printf("%s\n", result.c_str());
    fflush(stdout);
    VekExitOs();
    return exported ? 0 : 1;
}
