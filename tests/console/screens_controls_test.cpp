// Controls: their defaults, drawing (spinner, progress bar, focus colours)
// and the focus run with its links, callbacks and page ring, driven by
// keystroke scripts.
#include <cstring>
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace screens_controls_cases {

using namespace screens;

// What the owner's callbacks saw, in order.
std::vector<std::string> g_calls;

std::string Name(TUM_CONTROL* control) { return std::string(1, static_cast<char>('A' + control->UserValue)); }

VEK_STATUS RecordSelect(TUM_CONTROL* control) {
    g_calls.push_back("select " + Name(control));
    return 100 + control->UserValue;
}
VEK_STATUS RecordEscape(TUM_CONTROL* control) {
    g_calls.push_back("escape " + Name(control));
    return 200 + control->UserValue;
}
VEK_STATUS RecordFunctionKey(TUM_CONTROL* control, uint32_t code) {
    g_calls.push_back("key " + std::to_string(code) + " " + Name(control));
    return 300 + code;
}
VEK_STATUS RecordEditLostFocus(TUM_CONTROL* control) {
    g_calls.push_back("lost " + Name(control));
    return TumEditLostFocus(control);
}
VEK_STATUS RecordBeforeInput(TUM_CONTROL* control) {
    g_calls.push_back("input " + Name(control));
    return 0;
}
// Refuses to let the focus go, as an editor does with a value that does not validate.
VEK_STATUS KeepFocus(TUM_CONTROL* control) {
    g_calls.push_back("refused " + Name(control));
    TumEditLostFocus(control);
    control->Focused = 1;
    return 55;
}

class ControlTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        g_calls.clear();
    }

    // An edit field or selectable at (row, 10) that records what happens to it.
    TUM_CONTROL& Make(uint32_t type, uint8_t row, uint32_t id, bool with_escape = true) {
        TUM_CONTROL& control = controls_[id];
        TumInitializeControl(&control, type, 1);
        control.Row = row, control.Column = 10, control.UserValue = id;
        control.Select = RecordSelect;
        control.FunctionKey = RecordFunctionKey;
        control.BeforeInput = RecordBeforeInput;
        if (with_escape) control.Escape = RecordEscape;
        if (type != TUM_CONTROL_SELECTABLE) control.LostFocus = RecordEditLostFocus;
        return control;
    }

    VEK_STATUS Run(TUM_CONTROL& start) {
        VEK_STATUS result = 0;
        Capture([&] {
            for (TUM_CONTROL& control : controls_) {
                if (control.Draw != nullptr) control.Draw(&control);
            }
            result = TumGotFocus(&start);
        });
        return result;
    }

    TUM_CONTROL controls_[4] = {};
};

TEST_F(ControlTest, InitialisationSetsTheDefaultsOfEachType) {
    TUM_CONTROL control;
    memset(&control, 0xAB, sizeof(control));
    ASSERT_EQ(TumInitializeControl(&control, TUM_CONTROL_HEX_EDIT, 1), 0u);
    EXPECT_EQ(control.Width, 10);
    EXPECT_EQ(control.Height, 1);
    EXPECT_EQ(control.Text[0], 0);
    EXPECT_EQ(control.Left, &control);
    EXPECT_EQ(control.Down, &control);
    EXPECT_EQ(control.PageLink, nullptr);
    EXPECT_EQ(control.BeforeInput, nullptr);
    EXPECT_EQ(control.GotFocus, TumGotFocus);
    EXPECT_EQ(control.LostFocus, TumEditLostFocus);
    EXPECT_EQ(control.Draw, TumDrawEditControl);
    EXPECT_EQ(control.Escape, TumControlDefault);
    EXPECT_EQ(control.FunctionKey, TumFuncKeyDefault);
    EXPECT_EQ(control.Visible, 1);
    EXPECT_EQ(control.ForegroundColor, 15u);
    EXPECT_EQ(control.BackgroundColor, 1u);
    EXPECT_EQ(control.FocusForegroundColor, 0u);
    EXPECT_EQ(control.FocusBackgroundColor, 7u);

    ASSERT_EQ(TumInitializeControl(&control, TUM_CONTROL_SPINNER, 0), 0u);
    EXPECT_EQ(control.Width, 1);
    EXPECT_STREQ(control.Text, "-");
    EXPECT_EQ(control.Select, TumSpinnerSpin);
    EXPECT_EQ(control.ForegroundColor, TumGetForegroundColor()) << "without the scheme: the console's colours";

    TumSetColorSchemeShadow(TumGetCurrentColorScheme(), 1);
    ASSERT_EQ(TumInitializeControl(&control, TUM_CONTROL_PROGRESS_BAR, 0), 0u);
    EXPECT_EQ(control.Width, 78);
    EXPECT_EQ(control.Height, 4);
    EXPECT_EQ(control.FocusBackgroundColor, 7u);

    EXPECT_EQ(TumInitializeControl(&control, 12, 1), 1u);
    EXPECT_EQ(control.Type, TUM_CONTROL_PROGRESS_BAR) << "refused: nothing changed";
    EXPECT_EQ(TumInitializeControl(nullptr, 0, 1), 1u);
}

TEST_F(ControlTest, ALoneEditFieldEndsOnEnterWithLostFocusThenSelect) {
    TUM_CONTROL& field = Make(TUM_CONTROL_TEXT, 4, 0);
    snprintf(field.Text, sizeof(field.Text), "old");
    Script({Typed("new"), {kEnter}});
    EXPECT_EQ(Run(field), 100u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"input A", "lost A", "select A"}));
    EXPECT_STREQ(field.Text, "new");
    EXPECT_EQ(field.Modified, 1);
    EXPECT_EQ(field.Focused, 0);
    EXPECT_EQ(Text(4, 10, 10), "new       ");
    EXPECT_EQ(Colors(4, 10), "15/1") << "drawn in its normal colours after the edit";
}

TEST_F(ControlTest, EnterAndTabFollowTheRightLinkOrStayWhenALinkIsMissing) {
    TUM_CONTROL& a = Make(TUM_CONTROL_DECIMAL, 4, 0);
    TUM_CONTROL& b = Make(TUM_CONTROL_HEX, 6, 1);
    a.Right = &b;
    b.Right = nullptr;  // Down is b itself: Enter keeps the focus on b
    b.EditFlags = 1;
    Script({Typed("12"), {kTab}, Typed("ab"), {kEnter}, Typed("c"), {kEscape}});
    EXPECT_EQ(Run(a), 201u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"input A", "lost A", "input B", "input B", "lost B", "escape B"}));
    EXPECT_STREQ(a.Text, "12");
    EXPECT_STREQ(b.Text, "abc");
}

TEST_F(ControlTest, ALostFocusThatKeepsTheFocusHoldsItForEveryKeyThatWouldLeave) {
    TUM_CONTROL& a = Make(TUM_CONTROL_TEXT_EDIT, 4, 0);
    TUM_CONTROL& b = Make(TUM_CONTROL_TEXT, 6, 1);
    a.Right = a.Down = &b;
    a.LostFocus = KeepFocus;
    Script({{kTab, kDown, kEnter}, Typed("x"), {kHome}});
    EXPECT_EQ(Run(a), 55u) << "Home ends the run with the refusing LostFocus's result";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"input A", "refused A", "input A", "refused A", "input A",
                                                 "refused A", "input A", "refused A"}));
    EXPECT_STREQ(a.Text, "x");
}

TEST_F(ControlTest, FunctionKeysEndAnEditFieldOnlyWithAnEscapeActionAndASelectableAlways) {
    TUM_CONTROL& quiet = Make(TUM_CONTROL_TEXT, 4, 0, false);
    Script({{F(3), kEscape}, Typed("z"), {kEnd}});
    EXPECT_EQ(Run(quiet), 300u + TUM_EXIT_END);
    EXPECT_EQ(g_calls.back(), "key 18 A") << "F3 and Escape were passed over";
    EXPECT_STREQ(quiet.Text, "z");

    g_calls.clear();
    quiet.Escape = RecordEscape;
    Script({F(3)});
    EXPECT_EQ(Run(quiet), 300u + 9);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"input A", "lost A", "key 9 A"}));

    g_calls.clear();
    TUM_CONTROL& item = Make(TUM_CONTROL_SELECTABLE, 6, 1, false);
    Script({kEscape, Char('q'), F(3)});
    EXPECT_EQ(Run(item), 300u + 9);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"input B", "input B", "key 9 B"}))
        << "Escape without an action starts the pass again; other characters do not end it";
}

TEST_F(ControlTest, SelectablesSwapColoursWithTheFocusAndWalkThePageRing) {
    TUM_CONTROL& a = Make(TUM_CONTROL_SELECTABLE, 4, 0);
    TUM_CONTROL& b = Make(TUM_CONTROL_SELECTABLE, 5, 1);
    TUM_CONTROL& c = Make(TUM_CONTROL_SELECTABLE, 6, 2);
    for (TUM_CONTROL* item : {&a, &b, &c}) snprintf(item->Text, sizeof(item->Text), "item %s", Name(item).c_str());
    a.Down = &b, b.Up = &a, b.Right = &c;
    a.PageLink = &b, b.PageLink = &c, c.PageLink = &a;

    // Tab on a has nowhere to go; Down moves to b, whose Tab moves on to c.
    Script({kSnapshot, kTab, kDown, kSnapshot, kTab, kPageUp});
    EXPECT_EQ(Run(a), 300u + TUM_EXIT_PAGE_UP);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"input A", "input B", "input C", "key 20 B"}))
        << "Page Up goes to the control whose page link is the focused one";
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_EQ(Colors(snapshots_[0], 4, 10), "0/7") << "focused: the select colours";
    EXPECT_EQ(Colors(snapshots_[0], 5, 10), "15/1");
    EXPECT_EQ(Colors(snapshots_[1], 4, 10), "15/1") << "swapped back when it lost the focus";
    EXPECT_EQ(Colors(snapshots_[1], 5, 10), "0/7");
    EXPECT_EQ(Text(snapshots_[1], 5, 10, 10), "item B    ") << "padded to its width";
    EXPECT_EQ(Colors(6, 10), "15/1");
    EXPECT_EQ(c.ForegroundColor, 15u);

    g_calls.clear();
    Script({kPageDown});
    EXPECT_EQ(Run(c), 300u + TUM_EXIT_PAGE_DOWN);
    EXPECT_EQ(g_calls.back(), "key 19 A");
    // A chain that ends before coming back: Page Up lands on its last control.
    c.PageLink = nullptr;
    Script({kPageUp});
    EXPECT_EQ(Run(a), 300u + TUM_EXIT_PAGE_UP);
    EXPECT_EQ(g_calls.back(), "key 20 C");
    Script({kEnter});
    EXPECT_EQ(Run(b), 101u);
}

TEST_F(ControlTest, EachEditTypeReadsWithItsKindAndCursorKeys) {
    struct Case {
        uint32_t type;
        std::vector<Key> keys;
        std::string text;
    };
    // Every field starts with "10" and the insertion point behind it where the
    // type honours EditFlags. Enter, and Left or Right where they leave the
    // field, move on to a second field, whose Enter ends the run: what was
    // typed after a cursor key shows whether that key moved inside the text.
    const std::vector<Case> cases = {
        {TUM_CONTROL_TEXT, {Char('x'), kLeft}, "x0"},
        {TUM_CONTROL_HEX_EDIT, {kBackspace, kLeft, Char('1'), kEnter}, "1"},
        {TUM_CONTROL_HEX_OVERTYPE, {kBackspace, kLeft, Char('1'), kEnter}, "11"},
        {TUM_CONTROL_HEX, {Char('g'), Char('f'), kLeft}, "10f"},
        {TUM_CONTROL_TEXT_EDIT, {kLeft, Char('g'), kEnter}, "1g"},
        {TUM_CONTROL_DECIMAL, {Char('a'), Char('5'), kRight}, "105"},
        {TUM_CONTROL_DECIMAL_EDIT, {kLeft, kLeft, Char('9'), Char('a'), kEnter}, "90"},
        {TUM_CONTROL_BINARY, {Char('2'), Char('1'), kEnter}, "101"},
        {TUM_CONTROL_BINARY_EDIT, {kLeft, Char('0'), kEnter}, "10"},
    };
    for (const Case& c : cases) {
        TUM_CONTROL& field = Make(c.type, 4, 0);
        TUM_CONTROL& other = Make(TUM_CONTROL_TEXT, 6, 1);
        snprintf(field.Text, sizeof(field.Text), "10");
        field.EditFlags = 1;
        field.Left = field.Right = &other;
        other.EnterFinishes = 1;
        std::vector<Key> keys = c.keys;
        keys.push_back(kEnter);
        Script(keys);
        EXPECT_EQ(Run(field), 101u) << "type " << c.type;
        EXPECT_EQ(field.Text, c.text) << "type " << c.type;
        EXPECT_STREQ(other.Text, "") << "type " << c.type;
    }
}

TEST_F(ControlTest, ASpinnerCyclesThroughItsPhasesOrDots) {
    TUM_CONTROL spinner;
    TumInitializeControl(&spinner, TUM_CONTROL_SPINNER, 1);
    spinner.Row = 2, spinner.Column = 3;
    std::string shown;
    Capture([&] {
        for (int i = 0; i < 5; i++) {
            TumDrawSpinnerControl(&spinner);
            shown += Text(2, 3, 1);
        }
    });
    EXPECT_EQ(shown, "\\|/-\\");
    EXPECT_EQ(Colors(2, 3), "15/1");

    spinner.Width = 3, spinner.Value = 0;
    std::vector<std::string> dots;
    Capture([&] {
        for (int i = 0; i < 5; i++) {
            TumSpinnerSpin(&spinner);
            dots.push_back(spinner.Text);
        }
    });
    EXPECT_EQ(dots, (std::vector<std::string>{".  ", ".. ", "...", "   ", ".  "}));
    EXPECT_EQ(Text(2, 3, 3), ".  ");
}

TEST_F(ControlTest, AProgressBarFillsItsShareAndCentresThePercentage) {
    TUM_CONTROL bar;
    TumInitializeControl(&bar, TUM_CONTROL_PROGRESS_BAR, 1);
    bar.Row = 5, bar.Column = 10, bar.Width = 20, bar.Height = 3, bar.Value = 50;
    Capture([&] {
        TumSetForegroundColor(TUM_GREEN);
        TumDrawProgressBarControl(&bar);
    });
    EXPECT_EQ(TumGetForegroundColor(), 2u);
    TUM_SCREEN screen = Screen();
    EXPECT_EQ(screen.Cells[5][10].Character, 201);
    EXPECT_EQ(screen.Cells[7][29].Character, 188);
    EXPECT_EQ(Text(screen, 6, 11, 18), std::string(9, ' ') + "50" + std::string(7, ' '));
    for (uint32_t i = 0; i < 18; i++) {
        EXPECT_EQ(Colors(screen, 6, 11 + i), i < 9 ? "0/7" : "15/1") << "cell " << i;
    }

    // A value above 100 fills the bar and no further; one line needs no window.
    bar.Height = 1, bar.Row = 10, bar.Value = 150;
    Capture([&] { TumDrawProgressBarControl(&bar); });
    screen = Screen();
    EXPECT_EQ(Text(screen, 10, 10, 20), std::string(8, ' ') + "150" + std::string(9, ' '));
    EXPECT_EQ(Colors(screen, 10, 29), "0/7");
    EXPECT_EQ(Colors(screen, 10, 30), "7/0");
    EXPECT_EQ(screen.Cells[9][10].Character, ' ');
    bar.Height = 9;
    Capture([&] { TumDrawProgressBarControl(&bar); });
    EXPECT_EQ(bar.Height, 6);
}

}  // namespace
