// The screens' drawing layer on the shadow screen: printing at positions,
// colour schemes, framed windows with shadow and panel, word wrapping, the
// graphics clear and the line editor.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "screen_fixture.h"

namespace screens_output_cases {

using namespace screens;

constexpr uint8_t kTopLeft = 201, kTopRight = 187, kBottomLeft = 200, kBottomRight = 188, kHorizontal = 205,
                  kVertical = 186;

class OutputTest : public ScreenTest {};

TEST_F(OutputTest, CenteredTextsStartWhereTheirLengthPutsThemAndAreCutTo79) {
    struct Case {
        std::string text;
        uint32_t column;
        uint32_t printed;
    };
    for (const Case& c : std::vector<Case>{{"0123456789", 35, 10}, {std::string(79, 'x'), 0, 79},
                                           {std::string(80, 'y'), 0, 79}}) {
        Capture([] { TumClearScreen(); });
        VEK_STATUS status = 1;
        Capture([&] { status = TumPrintCentered(4, "%s", c.text.c_str()); });
        EXPECT_EQ(status, 0u);
        TUM_SCREEN screen = Screen();
        EXPECT_EQ(Text(screen, 4, c.column, c.printed), c.text.substr(0, c.printed)) << c.text.size();
        if (c.column > 0) {
            EXPECT_EQ(screen.Cells[4][c.column - 1].Character, ' ');
        }
        EXPECT_EQ(screen.Cells[4][c.column + c.printed].Character, ' ') << "nothing printed behind the text";
    }
}

TEST_F(OutputTest, PrintingOffTheScreenDrawsNothingAndTheStatusLineKeepsTheCursor) {
    VEK_STATUS below = 0, right = 0, status_line = 1;
    uint8_t row = 0, column = 0;
    Capture([&] {
        TumSetCursorPosition(3, 7);
        below = TumPrintAt(25, 0, "never");
        right = TumPrintAt(0, 80, "never");
        status_line = TumPrintStatusLine("%s", std::string(90, 's').c_str());
        TumGetCursorPosition(&row, &column);
    });
    EXPECT_EQ(below, 0xC86C0006u);
    EXPECT_EQ(right, 0xC86C0006u);
    EXPECT_EQ(status_line, 0u);
    EXPECT_EQ(Text(3, 7, 5), "     ") << "nothing printed where the cursor was";
    std::string status_row(80, 's');
    status_row.front() = status_row.back() = ' ';
    EXPECT_EQ(Text(23, 0, 80), status_row);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 7);

    // The waiting form takes one key and blanks its text again.
    Script({Char('k')});
    Capture([] { TumPrintStatusLineAndWait("Press a key"); });
    EXPECT_EQ(Text(23, 1, 11), std::string(11, ' '));
    EXPECT_TRUE(ScriptPlayedOut()) << "the key was read";
    Capture([] {
        TumPrintStatusLine("abc");
        TumEraseStatusLine("%d", 12);
    });
    EXPECT_EQ(Text(23, 1, 3), "  c");
}

TEST_F(OutputTest, SchemesStartFromTheDefaultsAndPresetsChangeOnlyTheirFields) {
    TUM_COLOR_SCHEME* scheme = TumGetCurrentColorScheme();
    ASSERT_EQ(scheme, &Global_DefaultColorScheme);
    struct Case {
        uint32_t preset;
        VEK_STATUS status;
        uint32_t background, frame_background, select_fg, select_bg, highlight_fg, highlight_bg;
        uint8_t shadow;
    };
    const std::vector<Case> cases = {
        {0, 0, 1, 1, 0, 7, 14, 1, 1},
        {1, 0, 1, 1, 0, 7, 14, 1, 0},
        {2, 0, 3, 3, 15, 0, 0, 3, 1},
        {3, 1, 1, 1, 0, 7, 14, 1, 0},
    };
    for (const Case& c : cases) {
        TumSetColorSchemePreset(2);  // a preset never builds on the one before
        EXPECT_EQ(TumSetColorSchemePreset(c.preset), c.status);
        SCOPED_TRACE(c.preset);
        EXPECT_EQ(TumGetSchemeBackgroundColor(), c.background);
        EXPECT_EQ(TumGetSchemeForegroundColor(), 15u);
        EXPECT_EQ(TumGetSchemeFrameBackgroundColor(), c.frame_background);
        EXPECT_EQ(TumGetSchemeFrameForegroundColor(), 15u);
        EXPECT_EQ(TumGetSchemeSelectForegroundColor(), c.select_fg);
        EXPECT_EQ(TumGetSchemeSelectBackgroundColor(), c.select_bg);
        EXPECT_EQ(TumGetSchemeHighlightForegroundColor(), c.highlight_fg);
        EXPECT_EQ(TumGetSchemeHighlightBackgroundColor(), c.highlight_bg);
        EXPECT_EQ(scheme->Shadow, c.shadow);
        EXPECT_EQ(scheme->Frame, 1);
        EXPECT_EQ(scheme->ScreenFrame, 0);
        EXPECT_EQ(scheme->InnerPanel, 0);
    }
}

TEST_F(OutputTest, SettersIgnoreColoursAbove15AndAChosenSchemeSetsTheConsoleColours) {
    TUM_COLOR_SCHEME* own = nullptr;
    ASSERT_EQ(TumCreateColorScheme(&own), 0u);
    own->InnerBackgroundColor = 9;
    EXPECT_EQ(TumSetColorSchemeFrame(own, 0, 16, TUM_GREEN), 0u);
    EXPECT_EQ(own->Frame, 0);
    EXPECT_EQ(own->FrameForegroundColor, 15u);
    EXPECT_EQ(own->FrameBackgroundColor, 2u);
    EXPECT_EQ(TumSetColorSchemeSelectColors(own, TUM_RED, 255), 0u);
    EXPECT_EQ(own->SelectBackgroundColor, 4u);
    EXPECT_EQ(own->SelectForegroundColor, 0u);
    EXPECT_EQ(TumSetColorSchemeHighlightColors(nullptr, 1, 1), 1u);
    TUM_COLOR_PAIR pair = {9, 9};
    EXPECT_EQ(TumSetColorPair(&pair, 16, 1), 1u);
    EXPECT_EQ(TumSetColorPair(&pair, TUM_YELLOW, TUM_BLUE), 0u);
    EXPECT_EQ(pair.ForegroundColor, 14u);
    EXPECT_EQ(pair.BackgroundColor, 1u);

    // Without its own panel the scheme's texts take the interior's colours.
    Capture([&] { EXPECT_EQ(TumSetColorScheme(own), 0u); });
    EXPECT_EQ(TumGetCurrentColorScheme(), own);
    EXPECT_EQ(TumGetSchemeInnerBackgroundColor(), 1u);
    EXPECT_EQ(TumGetSchemeInnerForegroundColor(), 15u);
    EXPECT_EQ(TumGetForegroundColor(), 15u);
    EXPECT_EQ(TumGetBackgroundColor(), 1u);
    EXPECT_EQ(TumSetColorSchemeInnerPanel(own, 1, TUM_BLACK, TUM_CYAN), 0u);
    EXPECT_EQ(TumGetSchemeInnerBackgroundColor(), 3u);
    EXPECT_EQ(TumSetColorSchemeInnerPanel(own, 0, TUM_RED, TUM_RED), 0u);
    EXPECT_EQ(TumGetSchemeInnerBackgroundColor(), 1u);
    EXPECT_EQ(TumGetSchemeInnerForegroundColor(), 0u) << "switching off keeps the panel's text colour";

    EXPECT_EQ(TumGetBottomRow(), 24u);
    TumSetColorSchemeScreenFrame(own, 1, TUM_YELLOW, TUM_CYAN);
    EXPECT_EQ(TumGetBottomRow(), 23u);
    EXPECT_EQ(TumGetSchemeScreenFrameForegroundColor(), 14u);
    EXPECT_EQ(TumGetSchemeScreenFrameBackgroundColor(), 3u);

    // The default record is copied out whole, whatever scheme is current.
    TUM_COLOR_SCHEME copy;
    std::memset(&copy, 0xEE, sizeof(copy));
    EXPECT_EQ(TumGetDefaultColorScheme(&copy), 0u);
    EXPECT_EQ(std::memcmp(&copy, &Global_DefaultColorScheme, sizeof(copy)), 0);
    EXPECT_EQ(copy.BackgroundColor, 1u);
    EXPECT_EQ(copy.ScreenFrame, 0);
    EXPECT_EQ(TumGetDefaultColorScheme(nullptr), 1u);

    EXPECT_EQ(TumFreeColorScheme(own), 0u);
    EXPECT_EQ(TumGetCurrentColorScheme(), &Global_DefaultColorScheme);
    EXPECT_EQ(TumFreeColorScheme(&Global_DefaultColorScheme), 0u) << "the default record is never freed";
    EXPECT_EQ(TumGetCurrentColorScheme(), &Global_DefaultColorScheme);
}

// The frame of a window drawn with the default scheme, as the shadow screen holds it.
void ExpectFrame(const TUM_SCREEN& screen, uint32_t top, uint32_t left, uint32_t bottom, uint32_t right) {
    SCOPED_TRACE(testing::Message() << "frame " << top << "," << left << " - " << bottom << "," << right);
    EXPECT_EQ(screen.Cells[top][left].Character, kTopLeft);
    EXPECT_EQ(screen.Cells[top][right].Character, kTopRight);
    EXPECT_EQ(screen.Cells[bottom][left].Character, kBottomLeft);
    EXPECT_EQ(screen.Cells[bottom][right].Character, kBottomRight);
    for (uint32_t column = left + 1; column < right; column++) {
        EXPECT_EQ(screen.Cells[top][column].Character, kHorizontal);
        EXPECT_EQ(screen.Cells[bottom][column].Character, kHorizontal);
    }
    for (uint32_t row = top + 1; row < bottom; row++) {
        EXPECT_EQ(screen.Cells[row][left].Character, kVertical);
        EXPECT_EQ(screen.Cells[row][right].Character, kVertical);
    }
    for (uint32_t column = left; column <= right; column++) {
        EXPECT_EQ(CellColors(screen, top, column), "15/1");
        EXPECT_EQ(CellColors(screen, bottom, column), "15/1");
    }
}

TEST_F(OutputTest, ASchemeWindowHasItsFrameAndInteriorAndAShadowTakesTheLastRowAndColumn) {
    TUM_WINDOW window = {};
    window.Top = 2, window.Left = 10, window.Bottom = 8, window.Right = 40, window.UseColorScheme = 1;
    for (uint8_t shadow : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "shadow " << int(shadow));
        TumSetColorSchemeShadow(TumGetCurrentColorScheme(), shadow);
        VEK_STATUS status = 1;
        Capture([&] {
            TumSetForegroundColor(TUM_LIGHT_GREY);
            TumClearScreen();
            TumSetForegroundColor(TUM_GREEN);
            status = TumDrawWindow(&window);
        });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(TumGetForegroundColor(), 2u) << "the caller's colours come back";
        EXPECT_EQ(TumGetBackgroundColor(), 0u);
        TUM_SCREEN screen = Screen();
        uint32_t bottom = shadow ? 7 : 8, right = shadow ? 39 : 40;
        ExpectFrame(screen, 2, 10, bottom, right);
        for (uint32_t row = 3; row < bottom; row++) {
            for (uint32_t column = 11; column < right; column++) {
                EXPECT_EQ(screen.Cells[row][column].Character, ' ');
                EXPECT_EQ(screen.Cells[row][column].BackgroundColor, 1u) << row << "," << column;
            }
        }
        if (shadow) {
            for (uint32_t row = 3; row <= 7; row++) EXPECT_EQ(Colors(screen, row, 40), "2/0") << row;
            for (uint32_t column = 11; column <= 40; column++) EXPECT_EQ(screen.Cells[8][column].Character, ' ');
            EXPECT_EQ(screen.Cells[8][10].Character, ' ');
            // The cells the shadow leaves free keep the cleared screen.
            EXPECT_EQ(Colors(screen, 2, 40), "7/0");
            EXPECT_EQ(Colors(screen, 8, 10), "7/0");
        }
    }
}

// The description box sits on the last rows, columns 2 to 78; with a
// shadow it starts a row higher so that its inside keeps one text row.
TEST_F(OutputTest, TheDescriptionFrameSitsAboveTheBottomRowAndMakesRoomForItsShadow) {
    const uint32_t b = TumGetBottomRow();
    for (uint8_t shadow : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "shadow " << int(shadow));
        TumSetColorSchemeShadow(TumGetCurrentColorScheme(), shadow);
        VEK_STATUS status = 1;
        Capture([&] {
            TumClearScreen();
            status = _TumDrawDescriptionFrame("[About It]");
        });
        EXPECT_EQ(status, 0u);
        const TUM_SCREEN screen = Screen();
        const uint32_t top = shadow ? b - 4 : b - 3;
        const uint32_t bottom = shadow ? b - 2 : b - 1, right = shadow ? 77 : 78;
        EXPECT_EQ(screen.Cells[top][2].Character, kTopLeft);
        EXPECT_EQ(screen.Cells[top][right].Character, kTopRight);
        EXPECT_EQ(screen.Cells[bottom][2].Character, kBottomLeft);
        EXPECT_EQ(screen.Cells[bottom][right].Character, kBottomRight);
        for (uint32_t row = top + 1; row < bottom; row++) {
            EXPECT_EQ(screen.Cells[row][2].Character, kVertical);
            EXPECT_EQ(screen.Cells[row][right].Character, kVertical);
        }
        EXPECT_NE(Text(screen, top, 2, 77).find("[About It]"), std::string::npos) << Text(screen, top, 2, 77);
        EXPECT_EQ(Line(screen, top - 1).find_first_not_of(' '), std::string::npos) << "nothing above the box";
    }
}

TEST_F(OutputTest, WindowsThatDoNotFitAreRefusedAndTheFullScreenOneHasNoShadow) {
    TUM_WINDOW narrow = {};
    narrow.Top = 2, narrow.Left = 10, narrow.Bottom = 8, narrow.Right = 11, narrow.UseColorScheme = 1;
    TUM_WINDOW deep = {};
    deep.Top = 2, deep.Left = 10, deep.Bottom = 26, deep.Right = 40, deep.UseColorScheme = 1;
    TUM_SCREEN before = Screen();
    VEK_STATUS s1 = 0, s2 = 0;
    Capture([&] {
        s1 = TumDrawWindow(&narrow);
        s2 = TumDrawWindow(&deep);
    });
    EXPECT_EQ(s1, 0xC86C0006u);
    EXPECT_EQ(s2, 0xC86C0006u);
    EXPECT_EQ(TumDrawWindow(nullptr), 1u);
    EXPECT_TRUE(SameScreen(before, Screen()));

    TumSetColorSchemePreset(0);
    TumSetColorSchemeScreenFrame(TumGetCurrentColorScheme(), 1, TUM_YELLOW, TUM_CYAN);
    TUM_WINDOW full = {};
    full.Bottom = 24, full.Right = 79, full.UseColorScheme = 1;
    std::string title("A title longer than the frame ");
    title.append(60, '*');
    full.Title = title.c_str();
    Capture([&] { EXPECT_EQ(TumDrawWindow(&full), 0u); });
    TUM_SCREEN screen = Screen();
    EXPECT_EQ(screen.Cells[24][79].Character, kBottomRight) << "no shadow takes the last column";
    EXPECT_EQ(Colors(screen, 24, 79), "14/3");
    EXPECT_EQ(Text(screen, 0, 0, 78), title.substr(0, 78)) << "a cut title starts on the corner";
    EXPECT_EQ(screen.Cells[0][79].Character, kTopRight);
}

TEST_F(OutputTest, AnInnerPanelIsInsetByOneCellInsideAWindowOfItsOwnColours) {
    TUM_COLOR_PAIR frame = {TUM_GREEN, TUM_YELLOW};
    TUM_COLOR_PAIR inner = {TUM_CYAN, TUM_BLACK};
    TUM_WINDOW window = {};
    window.Top = 5, window.Left = 20, window.Bottom = 11, window.Right = 30, window.Fill = 1;
    window.BackgroundColor = TUM_RED, window.FrameColors = &frame, window.InnerColors = &inner;
    window.Title = "T";
    Capture([&] { TumDrawWindow(&window); });
    TUM_SCREEN screen = Screen();
    EXPECT_EQ(Colors(screen, 5, 20), "14/2");
    EXPECT_EQ(screen.Cells[5][24].Character, 'T') << "the title is centred: (10 - 1) / 2 from the corner";
    EXPECT_EQ(screen.Cells[6][21].BackgroundColor, 4u);
    EXPECT_EQ(screen.Cells[7][21].BackgroundColor, 4u) << "the band between frame and panel";
    EXPECT_EQ(screen.Cells[7][22].BackgroundColor, 3u);
    EXPECT_EQ(screen.Cells[9][28].BackgroundColor, 3u);
    EXPECT_EQ(screen.Cells[9][29].BackgroundColor, 4u);
    EXPECT_EQ(screen.Cells[10][22].BackgroundColor, 4u);

    // Without a frame the fill covers the whole rectangle from Left + 1.
    TUM_WINDOW bare = {};
    bare.Top = 14, bare.Left = 20, bare.Bottom = 16, bare.Right = 30, bare.Fill = 1, bare.BackgroundColor = TUM_GREEN;
    Capture([&] { TumDrawWindow(&bare); });
    screen = Screen();
    EXPECT_EQ(screen.Cells[14][21].BackgroundColor, 2u);
    EXPECT_EQ(screen.Cells[16][30].BackgroundColor, 2u);
    EXPECT_EQ(screen.Cells[16][20].BackgroundColor, 0u);
}

TEST(Wrap, LinesBreakAtBlanksCutHardWithoutThemAndKeepEmptyLines) {
    struct Case {
        std::string text;
        uint32_t width, max_lines;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"AB CD", 3, 10, {"AB", "CD"}},
        {"ABCDEFG", 3, 10, {"ABC", "DEF", "G"}},
        {"A\n\nB", 3, 10, {"A", "", "B"}},
        {"\n\n", 3, 10, {}},
        {"", 3, 10, {}},
        {"\r\nHello world again", 11, 10, {"Hello world", "again"}},
        {"one two three", 4, 2, {"one", "two"}},
        {"abc", 3, 0, {}},
        {"abc", 81, 5, {}},
        // A whole 80-column line is copied like any other.
        {std::string(80, 'w') + " x", 80, 5, {std::string(80, 'w'), "x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage(10, std::string(82, '#'));
        std::vector<char*> lines;
        for (std::string& line : storage) lines.push_back(line.data());
        uint32_t count = 99, widest = 99;
        EXPECT_EQ(TumWrapText(c.text.c_str(), lines.data(), c.max_lines, c.width, &count, &widest), 0u);
        std::vector<std::string> got;
        size_t longest = 0;
        for (uint32_t i = 0; i < count; i++) {
            got.emplace_back(lines[i]);
            longest = std::max(longest, got.back().size());
        }
        EXPECT_EQ(got, c.lines) << "text \"" << c.text << "\" width " << c.width;
        EXPECT_EQ(widest, longest);
    }
}

// On a UTF-8 terminal a line cut where no blank is found ends before the
// character the cut falls in, whichever of its bytes that is: a four-byte
// character (U+1F600) cut after its first, second or third byte, or just
// before its lead, goes whole to the next line.
TEST_F(OutputTest, AHardCutOnAUtf8TerminalNeverSplitsAFourByteCharacter) {
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C.UTF-8", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
    const std::string face = "\xF0\x9F\x98\x80";
    const std::string text = "a" + face + face + face;  // faces at bytes 1, 5 and 9
    struct Case {
        uint32_t width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {5, {"a" + face, face, face}},
        {6, {"a" + face, face, face}},
        {7, {"a" + face, face, face}},
        {8, {"a" + face, face + face}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage(10, std::string(82, '#'));
        std::vector<char*> lines;
        for (std::string& line : storage) lines.push_back(line.data());
        uint32_t count = 0, widest = 0;
        EXPECT_EQ(TumWrapText(text.c_str(), lines.data(), 10, c.width, &count, &widest), 0u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + count), c.lines) << "width " << c.width;
    }
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
}

TEST_F(OutputTest, PrintInWindowWrapsToTheInteriorInTheCallersColours) {
    TUM_WINDOW window = {};
    window.Top = 3, window.Left = 5, window.Bottom = 7, window.Right = 16, window.UseColorScheme = 1;
    Capture([&] {
        TumSetForegroundColor(TUM_YELLOW);
        TumSetBackgroundColor(TUM_BLUE);
        EXPECT_EQ(TumPrintInWindow(&window, "%s %d", "one two three four", 5), 0u);
    });
    EXPECT_EQ(window.Fill, 1);
    EXPECT_EQ(Text(4, 6, 10), "one two   ");
    EXPECT_EQ(Text(5, 6, 10), "three four");
    EXPECT_EQ(Text(6, 6, 10), "5         ");
    EXPECT_EQ(Colors(4, 6), "14/1");
    window.Right = 6;
    EXPECT_EQ(TumPrintInWindow(&window, "x"), 1u) << "no interior";
}

TEST_F(OutputTest, TheApplicationClearUsesTheRegisteredFunctionOrTheSchemesScreen) {
    static int calls;
    static void* seen;
    calls = 0;
    seen = nullptr;
    int context = 0;
    TumSetClearScreenFunction([](void* c) { calls++, seen = c; }, &context);
    Capture([] { EXPECT_EQ(TumClearApplicationScreen(), 0u); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &context);
    TumResetClearScreenFunction();

    TumSetColorSchemeScreenFrame(TumGetCurrentColorScheme(), 1, TUM_YELLOW, TUM_CYAN);
    Capture([] { TumClearApplicationScreen(); });
    EXPECT_EQ(calls, 1);
    TUM_SCREEN screen = Screen();
    EXPECT_EQ(screen.Cells[0][0].Character, kTopLeft);
    EXPECT_EQ(Colors(screen, 0, 0), "14/3");
    EXPECT_EQ(screen.Cells[24][79].Character, kBottomRight);
    EXPECT_EQ(Colors(screen, 12, 40), "15/1");
}

TEST_F(OutputTest, ASchemeLeftUnsetReadsAsTheDefault) {
    Global_CurrentColorScheme = nullptr;
    TUM_WINDOW window = {};
    window.Top = 2, window.Left = 10, window.Bottom = 8, window.Right = 40, window.UseColorScheme = 1;
    Capture([&] { EXPECT_EQ(TumDrawWindow(&window), 0u); });
    ExpectFrame(Screen(), 2, 10, 8, 40);
    EXPECT_EQ(TumGetSchemeSelectBackgroundColor(), 7u);
}

// ---------------------------------------------------------------------------
// The line editor.

struct ReadResult {
    uint32_t exit;
    std::string text;
};

class ReadLineTest : public ScreenTest {
protected:
    ReadResult Read(std::vector<Key> keys, const char* initial, uint32_t max_length, uint32_t kind,
                    uint32_t flags = 0, uint8_t cursor_keys = 0) {
        Script(keys);
        char buffer[128] = {};
        snprintf(buffer, sizeof(buffer), "%s", initial);
        uint32_t exit = 99;
        Capture([&] {
            TumSetCursorPosition(5, 10);
            exit = TumReadLine(buffer, max_length, kind, flags, cursor_keys);
        });
        return {exit, buffer};
    }
};

TEST_F(ReadLineTest, EachKindAcceptsOnlyItsCharacters) {
    struct Case {
        uint32_t kind;
        std::string typed, text;
    };
    const std::vector<Case> cases = {
        {TUM_INPUT_DECIMAL, "1a2.3fF", "123"},   {TUM_INPUT_DOTTED_DECIMAL, "1a2.3fF", "12.3"},
        {TUM_INPUT_HEX, "1a2.3fFg", "1a23fF"},   {TUM_INPUT_HEX_OVERTYPE, "1a2.3fFg", "1a23fF"},
        {TUM_INPUT_BINARY, "1a0.21", "101"},     {TUM_INPUT_ANY, "1a2. !", "1a2. !"},
        // Control characters never enter a text, whatever the kind.
        {TUM_INPUT_ANY, "a\x01" "b\n\x1f" "c\x7f", "abc"},
        {77, "x y", "x y"},
    };
    for (const Case& c : cases) {
        std::vector<Key> keys = Typed(c.typed);
        keys.push_back(kEnter);
        ReadResult r = Read(keys, "", 20, c.kind);
        EXPECT_EQ(r.exit, TUM_EXIT_ENTER);
        EXPECT_EQ(r.text, c.text) << "kind " << c.kind;
    }
    EXPECT_EQ(Text(5, 10, 3), "x y") << "echoed at the cursor";
}

TEST_F(ReadLineTest, BackspaceCutsTheTextExceptWhenOvertyping) {
    std::vector<Key> keys = Typed("abc");
    keys.insert(keys.end(), {kBackspace, kBackspace, Char('Z'), kEnter});
    EXPECT_EQ(Read(keys, "", 20, TUM_INPUT_ANY).text, "aZ");
    EXPECT_EQ(Text(5, 10, 3), "aZ ");
    EXPECT_EQ(Read({kBackspace, kBackspace, kEnter}, "AB", 20, TUM_INPUT_HEX_OVERTYPE, 1).text, "AB");
    // Without flag bit 0 typing overwrites from the start.
    EXPECT_EQ(Read({Char('9'), kEnter}, "123", 20, TUM_INPUT_DECIMAL).text, "923");
    // With it, typing goes on behind the text.
    EXPECT_EQ(Read({Char('9'), kEnter}, "123", 20, TUM_INPUT_DECIMAL, 1).text, "1239");
}

TEST_F(ReadLineTest, AtMost79CharactersAreTaken) {
    std::vector<Key> keys = Typed(std::string(85, 'q'));
    keys.push_back(kEnter);
    ReadResult r = Read(keys, "", 100, TUM_INPUT_ANY);
    EXPECT_EQ(r.text, std::string(79, 'q'));
    EXPECT_EQ(Read({Char('1'), Char('2'), Char('3'), kEnter}, "", 2, TUM_INPUT_ANY).text, "12");
}

TEST_F(ReadLineTest, EndingKeysAnswerTheirExitCodes) {
    struct Case {
        Key key;
        uint32_t exit;
    };
    const std::vector<Case> cases = {
        {kEnter, 0},    {kTab, 1},       {kEscape, 2},     {kUp, 3},        {kDown, 4},
        {kRight, 5},    {kLeft, 6},      {F(1), 7},        {F(10), 16},     {kHome, 17},
        {kEnd, 18},     {kPageDown, 19}, {kPageUp, 20},    {kDelete, 21},   {kInsert, 22},
    };
    for (const Case& c : cases) {
        ReadResult r = Read({Char('x'), c.key}, "", 10, TUM_INPUT_ANY);
        EXPECT_EQ(r.exit, c.exit) << "key " << c.key.Number;
        EXPECT_EQ(r.text, "x");
    }
    // Keys that end nothing change nothing; characters that are also scan codes stay characters.
    EXPECT_EQ(Read({Extended(TUM_KEY_F11), Char('H'), Char('P'), kEnter}, "", 10, TUM_INPUT_ANY).text, "HP");
    EXPECT_EQ(TumReadLine(nullptr, 5, 0, 0, 0), 0u);
}

TEST_F(ReadLineTest, CursorKeysMoveInsideTheText) {
    ReadResult r = Read({kLeft, kLeft, Char('x'), kRight, kRight, kRight, Char('y'), kEnter}, "abcd",
                        10, TUM_INPUT_ANY, 1, 1);
    EXPECT_EQ(r.exit, TUM_EXIT_ENTER);
    EXPECT_EQ(r.text, "abxdy");
    EXPECT_EQ(Text(5, 10, 6), "  x y ") << "only what was typed is echoed";
    EXPECT_EQ(TumGetCursorState(), FALSE) << "the cursor state the editor found is put back";
}

// On a UTF-8 terminal a character typed as several bytes is shown as itself
// while it is typed, taking its columns (a wide one two), and Backspace and
// the cursor keys take it whole; a C1 control, a byte that begins no
// character, a character cut short by the next key, an overlong form and a
// combining mark (each shown as '?') never enter the text: what is kept is
// what was shown.
TEST_F(ReadLineTest, TypedUtf8CharactersAreShownAndEditedWhole) {
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C.UTF-8", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
    auto code_points = [&](uint32_t from, uint32_t count) {
        std::vector<uint32_t> shown;
        for (uint32_t i = 0; i < count; i++) shown.push_back(Global_CurrentScreen.Cells[5][from + i].CodePoint);
        return shown;
    };
    constexpr uint32_t kRight = TUM_WIDE_CONTINUATION;
    // Euro sign, a wide CJK character, o acute, a C1 control, a stray byte,
    // a euro sign cut short by y, an overlong slash, a combining acute, x.
    std::vector<Key> keys =
        Typed("\xE2\x82\xAC\xE6\x97\xA5\xC3\xB3\xC2\x9B\xFF\xE2\x82y\xE0\x80\xAF\xCC\x81x");
    keys.push_back(kEnter);
    ReadResult r = Read(keys, "", 20, TUM_INPUT_ANY);
    EXPECT_EQ(r.text, "\xE2\x82\xAC\xE6\x97\xA5\xC3\xB3yx");
    EXPECT_EQ(code_points(10, 5), (std::vector<uint32_t>{0x20AC, 0x65E5, kRight, 0xF3, 0}));
    EXPECT_EQ(Text(5, 14, 3), "yx ");
    // Backspace takes the wide character whole, with both its columns.
    keys = Typed("a\xE6\x97\xA5");
    keys.insert(keys.end(), {kBackspace, Char('b'), kEnter});
    EXPECT_EQ(Read(keys, "", 20, TUM_INPUT_ANY).text, "ab");
    EXPECT_EQ(Text(5, 10, 3), "ab ");
    EXPECT_EQ(code_points(10, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Left steps over a whole character; typed over, the wide one goes whole.
    r = Read({kLeft, Char('x'), kEnter}, "\xE6\x97\xA5\xE6\x9C\xAC", 20, TUM_INPUT_ANY, 1, 1);
    EXPECT_EQ(r.text, "\xE6\x97\xA5x");
    EXPECT_EQ(Text(5, 12, 2), "x ");
    // The limit counts bytes, the caller's buffer holds that many: a
    // character that would pass it is not taken.
    EXPECT_EQ(Read(Typed("ab\xE2\x82\xAC\r"), "", 4, TUM_INPUT_ANY).text, "ab");
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
}


// Without a UTF-8 locale each typed byte is a key. Under an unset, "C" or
// "POSIX" locale (ASCII) no byte from 0x80 up is a character: the bytes a
// UTF-8 terminal sends for a euro sign, a wide character or e acute are
// each refused, none kept. Under an 8-bit locale a byte from 0xA0 up is a
// character and is kept as shown, except the codes the screens draw as
// lines (0xB3 would show as a bar) and the C1 controls.
TEST_F(ReadLineTest, WithoutUtf8ABytePartOfACharacterIsRefusedUnlessShown) {
    struct Case {
        const char* locale;
        std::string kept;
    };
    // e acute, euro sign, a wide CJK character, o acute, then a and b.
    const std::string typed = "\xC3\xA9\xE2\x82\xAC\xE6\x97\xA5\xC3\xB3" "ab";
    const Case cases[] = {
        {"", "ab"},
        {"C", "ab"},
        {"POSIX", "ab"},
        {"C.ANSI_X3.4-1968", "ab"},
        {"de_DE.ISO-8859-1", "\xC3\xA9\xE2\xAC\xE6\xA5\xC3" "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + c.locale);
        Capture([] { TumExit(FALSE); });
        unsetenv("LANG");
        unsetenv("LC_CTYPE");
        setenv("LC_ALL", c.locale, 1);
        Capture([] { TumInitialize(FALSE, TRUE); });
        std::vector<Key> keys = Typed(typed);
        keys.push_back(kEnter);
        EXPECT_EQ(Read(keys, "", 20, TUM_INPUT_ANY).text, c.kept);
        EXPECT_EQ(Text(5, 10, c.kept.size() + 1), c.kept + " ") << "shown as kept";
    }
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
}

// The tool's version goes to the standard output, not the screen.
TEST(ToolVersion, IsPrintedOnTheStandardOutput) {
    std::fflush(stdout);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    TumPrintToolVersion("4.5.6");
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(file);
    char text[64] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, length), "\nTool version: 4.5.6\n");
}

}  // namespace
