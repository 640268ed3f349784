// Message boxes, input boxes and the information pop-up: their layout on the
// shadow screen while they are up (photographed by a key trap), their
// responses, and the screen, colours and cursor they leave behind.
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace screens_boxes_cases {

using namespace screens;

// The tests look for these characters at exact cells: the two corners together pin the frame's
// position and its size.
constexpr uint8_t kTopLeft = 201, kBottomRight = 188;

// SetUp puts known text, colours and a cursor position on the screen and keeps a copy. A test then
// scripts its keys, calls Box or Input, reads the layout from snapshots_ and compares what is left
// with the copy. The script must come before the call, since the box takes its keys from it.
class BoxTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Something on the screen that the boxes must give back.
        Capture([] {
            // These colours differ from the pair set after the filler, so the filler's cells and
            // the current colours can be told apart.
            TumSetForegroundColor(TUM_YELLOW);
            TumSetBackgroundColor(TUM_GREEN);
            // Each third row holds 80 copies of one letter picked by its row number: row 6 gives
            // 'a' + 6 = 'g' and row 15 gives 'p'. Tests that check the rows around a box rely on
            // this.
            for (uint32_t row = 0; row < Global_MaxRows; row += 3) TumPrintAt(row, 0, "%s", std::string(80, 'a' + row % 26).c_str());
            TumSetForegroundColor(TUM_LIGHT_CYAN);
            TumSetBackgroundColor(TUM_MAGENTA);
            TumSetCursorPosition(2, 5);
        });
        // Taken last, so that the copy holds the filler that a closing box has to give back.
        before_ = Screen();
    }

    uint32_t Box(const char* text, uint32_t buttons, uint32_t kind = TUM_MB_NORMAL) {
        // No test expects 99, so it shows up if the call never stored an answer.
        uint32_t response = 99;
        Capture([&] { response = TumMessageBox(text, buttons, kind); });
        return response;
    }

    std::string Input(const char* prompt, const char* initial, uint32_t input_kind) {
        // A null result stays "(null)", which keeps it distinct from the empty text that a
        // cancelled box returns.
        std::string text = "(null)";
        Capture([&] {
            const char* got = TumInputBox(prompt, initial, input_kind, TUM_MB_NORMAL);
            if (got != nullptr) text = got;
        });
        return text;
    }

    // Screen, colours and cursor are what they were before the box.
    void ExpectRestored(bool cursor = true) {
        EXPECT_TRUE(SameScreen(before_, Screen()));
        // 11 and 5 are the light cyan and magenta that SetUp leaves as the current colours.
        EXPECT_EQ(TumGetForegroundColor(), 11u);
        EXPECT_EQ(TumGetBackgroundColor(), 5u);
        // The input box tests pass false, so the cursor position is not checked after those boxes.
        if (cursor) {
            uint8_t row = 0, column = 0;
            TumGetCursorPosition(&row, &column);
            EXPECT_EQ(row, 2);
            EXPECT_EQ(column, 5);
        }
    }

    TUM_SCREEN before_;
};

TEST_F(BoxTest, AnOkBoxIsCentredAndAnswersEnterWithOkAndEscapeWithCancel) {
    // kSnapshot stands before kEnter because the picture has to be taken while the box is still
    // up.
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Box("Hello", TUM_MB_OK), TUM_RESPONSE_OK);
    EXPECT_EQ(Global_Response, 0u);
    ExpectRestored();
    ASSERT_EQ(snapshots_.size(), 1u);
    const TUM_SCREEN& box = snapshots_[0];
    EXPECT_EQ(box.Cells[8][32].Character, kTopLeft);
    EXPECT_EQ(box.Cells[14][46].Character, kBottomRight);
    EXPECT_EQ(Colors(box, 8, 32), "15/1");
    EXPECT_EQ(Text(box, 10, 33, 13), " Hello       ");
    EXPECT_EQ(Colors(box, 10, 34), "15/1");
    EXPECT_EQ(Text(box, 12, 34, 10), "    OK    ");
    EXPECT_EQ(Colors(box, 12, 34), "0/7") << "the focused button";
    // The frame covers rows 8 to 14. Row 6 is the nearest filler row above it and row 15 lies
    // directly below.
    EXPECT_EQ(Text(box, 6, 32, 15), std::string(15, 'g')) << "the screen around the box is untouched";
    EXPECT_EQ(Text(box, 15, 32, 15), std::string(15, 'p'));

    Script({kEscape});
    EXPECT_EQ(Box("Hello", TUM_MB_OK), TUM_RESPONSE_CANCEL);
    ExpectRestored();
    // A null text is answered with 6, a value that none of the button sets tested here returns.
    EXPECT_EQ(TumMessageBox(nullptr, TUM_MB_OK, TUM_MB_NORMAL), 6u);
}

TEST_F(BoxTest, ButtonSetsLayTheirButtonsOutAndTabMovesTheFocus) {
    struct Case {
        uint32_t buttons;
        std::vector<Key> keys;
        uint32_t response;
        uint32_t left;  // the box's left column
        std::vector<std::string> labels;
    };
    // The left column follows from the buttons at 10 columns each: two give (80 - 20) / 2 - 3 =
    // 27, three give 22. The arrows stop at the ends: three times Right rests on CANCEL, so one
    // Left reaches NO (8), and Left on ABORT stays there (9). An unknown set such as 42 gets a
    // single OK button. Empty labels skip the label check.
    const std::vector<Case> cases = {
        {TUM_MB_OK_CANCEL, {kTab, kEnter}, 11, 27, {"    OK    ", "  CANCEL  "}},
        {TUM_MB_YES_NO, {kEnter}, 7, 27, {"    YES   ", "    NO    "}},
        {TUM_MB_YES_NO_CANCEL, {kTab, kEnter}, 8, 22, {"    YES   ", "    NO    ", "  CANCEL  "}},
        {TUM_MB_YES_NO_CANCEL, {kRight, kRight, kRight, kLeft, kEnter}, 8, 22, {}},
        {TUM_MB_ABORT_RETRY, {kRight, kEnter}, 10, 27, {"  ABORT   ", "  RETRY   "}},
        // Three buttons need 30 columns, whichever the set.
        {TUM_MB_ABORT_RETRY_CANCEL, {kLeft, kEnter}, 9, 22, {"  ABORT   ", "  RETRY   ", "  CANCEL  "}},
        {42, {kTab, kEnter}, 0, 32, {"    OK    "}},
    };
    for (const Case& c : cases) {
        // Without this, the size check and snapshots_[0] below would see the pictures of earlier
        // cases.
        snapshots_.clear();
        // The snapshot goes ahead of the case's own keys, so it shows the box before the focus
        // moves.
        std::vector<Key> keys = {kSnapshot};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        Script(keys);
        EXPECT_EQ(Box("Go on?", c.buttons), c.response) << "set " << c.buttons;
        ExpectRestored();
        ASSERT_EQ(snapshots_.size(), 1u);
        const TUM_SCREEN& box = snapshots_[0];
        EXPECT_EQ(box.Cells[8][c.left].Character, kTopLeft) << "set " << c.buttons;
        // Buttons start two columns inside the frame and follow each other without a gap, so label
        // i begins at first + 10 * i.
        uint32_t first = c.left + 2;
        for (size_t i = 0; i < c.labels.size(); i++) {
            EXPECT_EQ(Text(box, 12, first + 10 * static_cast<uint32_t>(i), 10), c.labels[i]) << "set " << c.buttons;
        }
    }
}

// The panel covers (10,34) to (12,44) with background 1. The cells checked lie on both sides of
// its edges, so a band one cell too wide or too narrow fails.
TEST_F(BoxTest, AnErrorBoxShowsARedBandAroundItsTextArea) {
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Box("Failed", TUM_MB_OK, TUM_MB_ERROR), 0u);
    const TUM_SCREEN& box = snapshots_.at(0);
    // Frame (8,32)-(14,46): the band is the ring between frame and panel.
    EXPECT_EQ(box.Cells[9][33].BackgroundColor, 4u);
    EXPECT_EQ(box.Cells[9][40].BackgroundColor, 4u);
    EXPECT_EQ(box.Cells[10][33].BackgroundColor, 4u);
    EXPECT_EQ(box.Cells[10][34].BackgroundColor, 1u);
    EXPECT_EQ(box.Cells[12][44].BackgroundColor, 1u);
    EXPECT_EQ(box.Cells[12][45].BackgroundColor, 4u);
    EXPECT_EQ(box.Cells[13][40].BackgroundColor, 4u);
    // Cleared so that at(0) below is the warning box and not the error box again.
    snapshots_.clear();
    Script({kSnapshot, kEnter});
    Box("Careful", TUM_MB_OK, TUM_MB_WARNING);
    EXPECT_EQ(snapshots_.at(0).Cells[9][33].BackgroundColor, 6u);
    ExpectRestored();
}

TEST_F(BoxTest, ALongTextWrapsAt70ColumnsAndTheBoxFitsItsLongestLine) {
    std::string text;
    // Each word takes six characters with its blank. Column 70 falls inside the twelfth word, so
    // the line is cut at the blank before it, after 11 * 6 - 1 = 65 characters.
    for (int i = 0; i < 12; i++) text += "word" + std::to_string(i % 10) + " ";  // 72 characters
    Script({kSnapshot, kEnter});
    Box(text.c_str(), TUM_MB_OK);
    const TUM_SCREEN& box = snapshots_.at(0);
    // Two lines, the first 65 characters (eleven words, cut before a blank):
    // X = (80 - 65) / 2 - 3 = 4, Top = (25 - 7 - 2) / 2 = 8; OK centred in 65 columns.
    EXPECT_EQ(box.Cells[8][4].Character, kTopLeft);
    // Right is 4 + 65 + 4 = 73. The second text line moves the bottom down by one, from 14 to 15.
    EXPECT_EQ(box.Cells[15][73].Character, kBottomRight);
    EXPECT_EQ(Text(box, 10, 6, 65), text.substr(0, 65));
    EXPECT_EQ(Text(box, 11, 6, 6), "word1 ");
    EXPECT_EQ(Text(box, 13, 33, 10), "    OK    ");
}

TEST_F(BoxTest, AnInputBoxForNumbersTakesDigitsOnlyAndCancelGivesAnEmptyText) {
    // The 'a' is refused, and Delete at the end of "12" removes nothing, so "123" remains. The
    // first Enter only moves the focus to OK; the second one presses it.
    Script({kSnapshot, Char('1'), Char('a'), Char('2'), kDelete, Char('3'), kEnter, kSnapshot, kEnter});
    EXPECT_EQ(Input("Number:", nullptr, TUM_INPUT_DECIMAL), "123");
    EXPECT_EQ(Global_Response, 0u);
    ExpectRestored(false);
    ASSERT_EQ(snapshots_.size(), 2u);
    // A wide box: X = 2, Top = (25 - 7 - 1) / 2 = 8, edit field at (12, 5), OK at (14, 29).
    const TUM_SCREEN& typing = snapshots_[0];
    EXPECT_EQ(typing.Cells[8][2].Character, kTopLeft);
    EXPECT_EQ(typing.Cells[16][76].Character, kBottomRight);
    EXPECT_EQ(Text(typing, 10, 4, 7), "Number:");
    EXPECT_EQ(Colors(typing, 12, 5), "0/7") << "the field being edited";
    EXPECT_EQ(Text(typing, 14, 29, 20), "    OK      CANCEL  ");
    EXPECT_EQ(Text(snapshots_[1], 12, 5, 4), "123 ");
    EXPECT_EQ(Colors(snapshots_[1], 14, 29), "0/7") << "Enter moved the focus to OK";
    EXPECT_EQ(Colors(snapshots_[1], 12, 5), "15/7") << "the field keeps the select background";

    // Down leaves the field for OK and Right goes on to CANCEL. The result is empty: neither the
    // typed digits nor the initial "7" come back.
    Script({Typed("12"), {kDown, kRight, kEnter}});
    EXPECT_EQ(Input("Number:", "7", TUM_INPUT_DECIMAL), "");
    EXPECT_EQ(Global_Response, 11u);
    Script({Typed("zz"), {kEscape}});
    EXPECT_EQ(Input("Text:", "start", TUM_INPUT_ANY), "");
    EXPECT_EQ(Global_Response, 11u);
    // "zz" over "start" gives "zzart". After Tab and Up the typing position is at the start again,
    // so Backspace removes nothing and "!" replaces the first 'z'.
    Script({Typed("zz"), {kTab, kUp, kBackspace}, Typed("!"), {kTab, kEnter}});
    EXPECT_EQ(Input("Text:", "start", TUM_INPUT_ANY), "!zart")
        << "Up from OK goes back to the field; a text field types over its text from the start on every pass";
    ExpectRestored(false);
}

TEST_F(BoxTest, AFunctionKeyClosesABoxWithCancelNotTheEarlierAnswer) {
    // Leaves Yes as the last answer, so a box that merely repeated it would fail in the loop
    // below.
    Script({kEnter});
    EXPECT_EQ(Box("Sure?", TUM_MB_YES_NO), TUM_RESPONSE_YES);
    for (Key key : {F(5), kHome, kEnd, kPageDown, kPageUp}) {
        Script({key});
        EXPECT_EQ(Box("Sure?", TUM_MB_YES_NO), TUM_RESPONSE_CANCEL) << "key " << key.Number;
        ExpectRestored();
    }
    Script({Char('4'), Char('2'), F(2)});
    EXPECT_EQ(Input("Number:", nullptr, TUM_INPUT_DECIMAL), "");
}

TEST_F(BoxTest, APopUpStaysUntilItsCallerRestoresTheScreen) {
    VEK_STATUS status = 1;
    // Row and column 0 ask for a centred pop-up, and TUM_NO_COLOR gives the default 15 on 1.
    Capture([&] { status = TumShowInfoPopUp("Working...\nplease wait", 0, 0, TUM_NO_COLOR, TUM_NO_COLOR); });
    EXPECT_EQ(status, 0u);
    // Two lines, the longer 11 characters: Left = (80 - 11) / 2 = 34, Top = (25 - 7 - 2) / 2 = 8.
    TUM_SCREEN popup = Screen();
    EXPECT_EQ(popup.Cells[8][34].Character, kTopLeft);
    // The pop-up has no button rows: the bottom is 8 + 2 + 1 = 11, and the right column is 34 + 11
    // + 3 = 48.
    EXPECT_EQ(popup.Cells[11][48].Character, kBottomRight);
    EXPECT_EQ(Text(popup, 9, 36, 11), "Working... ");
    EXPECT_EQ(Text(popup, 10, 36, 11), "please wait");
    EXPECT_EQ(Colors(popup, 10, 36), "15/1");
    EXPECT_EQ(TumGetForegroundColor(), 15u) << "the text colours stay";
    Capture([] { TumRestoreEventBoxScreen(); });
    // Compares the screen alone, because the pop-up has changed the current text colours.
    EXPECT_TRUE(SameScreen(before_, Screen()));

    Capture([&] { status = TumShowInfoPopUp("Placed", 3, 5, TUM_YELLOW, TUM_RED); });
    popup = Screen();
    // Given a position, the frame's corner sits at that row and column, and the text starts one
    // row down and two columns in.
    EXPECT_EQ(popup.Cells[3][5].Character, kTopLeft);
    EXPECT_EQ(Text(popup, 4, 7, 6), "Placed");
    EXPECT_EQ(Colors(popup, 4, 7), "14/4");
    EXPECT_EQ(popup.Cells[4][6].BackgroundColor, 4u) << "the given background fills the interior";
    EXPECT_EQ(TumShowInfoPopUp(nullptr, 0, 0, 0, 0), 1u);
}

TEST_F(BoxTest, WithoutATerminalABoxClosesInsteadOfWaitingForever) {
    // The start values differ from the expected results, so each check below proves that its call
    // returned an answer.
    uint32_t response = 0, exit = 0;
    const char* text = nullptr;
    // No terminal and no script: no key can ever come.
    CaptureToFile([&] {
        response = TumMessageBox("Nobody can answer", TUM_MB_YES_NO, TUM_MB_NORMAL);
        // The initial text is dropped, as it is when Escape closes the box.
        text = TumInputBox("Nobody types", "kept?", TUM_INPUT_ANY, TUM_MB_NORMAL);
        char line[8] = "";
        exit = TumReadLine(line, 5, TUM_INPUT_ANY, 0, 0);
    });
    EXPECT_EQ(response, TUM_RESPONSE_CANCEL);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(exit, TUM_EXIT_ESCAPE);
}

// Runs the same fixture on a 50-row screen, where the filler also reaches the lower rows because
// SetUp loops to Global_MaxRows.
class FiftyRowBoxTest : public BoxTest {
protected:
    void SetUp() override {
        // Must be set before BoxTest::SetUp, which runs the base set-up and then fills and copies
        // the screen.
        fifty_rows_ = TRUE;
        BoxTest::SetUp();
    }
};

TEST_F(FiftyRowBoxTest, BoxesAreCentredOnFiftyRows) {
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Box("Hello", TUM_MB_OK), 0u);
    const TUM_SCREEN& box = snapshots_.at(0);
    EXPECT_EQ(box.Cells[21][32].Character, kTopLeft);  // (50 - 7 - 1) / 2
    // The size and the columns match those on 25 rows; only the top moves, from 8 to 21, and the
    // bottom with it to 27.
    EXPECT_EQ(box.Cells[27][46].Character, kBottomRight);
    ExpectRestored();
}

}  // namespace
