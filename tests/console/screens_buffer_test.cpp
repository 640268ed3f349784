// The buffer screen and the hexadecimal/binary pop-ups, driven by keystroke
// scripts: editing cells, Escape and Refresh putting the buffer back, commit,
// paging, layouts by cell width and flags, the save to a file, and the
// pop-ups' layout, binary editing and letter case.
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace screens_buffer_cases {

using namespace screens;

class BufferScreenTest : public ScreenTest {
protected:
    BufferScreenTest() : ScreenTest("kw-module absent\n") {}

    template <typename T>
    VEK_STATUS Run(std::vector<T>& buffer, uint32_t flags = 0, uint8_t read_only = 0, const char* title = nullptr,
                   TUM_HOT_KEY* key = nullptr, uint32_t count = 0) {
        VEK_STATUS status = 99;
        committed_ = 99;
        uint32_t cells = count != 0 ? count : static_cast<uint32_t>(buffer.size());
        Capture([&] {
            status = _TumBufferScreen(buffer.data(), cells, 0, 0, key, 0, read_only, title, sizeof(T) * 8, flags,
                                      &committed_);
        });
        return status;
    }

    static int RowWith(const TUM_SCREEN& screen, const std::string& text) {
        for (uint32_t row = 0; row < Global_MaxRows; row++) {
            if (Text(screen, row, 0, TUM_COLUMNS).find(text) != std::string::npos) return static_cast<int>(row);
        }
        return -1;
    }
    static std::string Row(const TUM_SCREEN& screen, uint32_t row) { return Text(screen, row, 0, TUM_COLUMNS); }

    uint8_t committed_ = 99;
};

template <typename T>
std::vector<T> Counting(size_t count) {
    std::vector<T> buffer(count);
    std::iota(buffer.begin(), buffer.end(), T(1));
    return buffer;
}

TEST_F(BufferScreenTest, EscapeAfterEditsPutsTheBufferBackAndCommitsNothing) {
    auto buffer = Counting<uint32_t>(16);
    const auto at_entry = buffer;
    Script({{kEnter}, Typed("cafef00d"), {kEnter, kSnapshot, kRight, kEnter}, Typed("1234"), {kEnter, kEscape}});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(buffer, at_entry);
    EXPECT_EQ(committed_, 0);
    ASSERT_EQ(snapshots_.size(), 1u);
    int row = RowWith(snapshots_[0], "0x00000000");
    ASSERT_NE(row, -1);
    EXPECT_EQ(Row(snapshots_[0], row).substr(1, 28), "0x00000000 CAFEF00D 00000002") << "the edit was on screen";
}

TEST_F(BufferScreenTest, CommitAnswersWhetherTheBufferChangedOnAnyPage) {
    auto buffer = Counting<uint32_t>(1024);
    auto expected = buffer;
    expected[0] = 0xDEADBEEF;
    // Edit cell 0, page down (the focus is on [PGDN]), commit from page 2.
    Script({{kEnter}, Typed("deadbeef"), {kEnter, kPageDown, kSnapshot, F(6)}});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(committed_, 1) << "the edit sits on a page no longer shown";
    EXPECT_EQ(buffer, expected);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "0x00000100 00000041"), -1) << "page 2 starts at cell 64";

    // Nothing changed: committed 0.
    Script({F(6)});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(committed_, 0);
}

TEST_F(BufferScreenTest, PagesOfSixtyFourCellsWrapAtBothEnds) {
    auto buffer = Counting<uint32_t>(1024);
    Script({kSnapshot, kPageUp, kSnapshot, kDown, kPageDown, kSnapshot, kDown, kDown, F(9), kSnapshot, kEscape});
    EXPECT_EQ(Run(buffer), 0u);
    ASSERT_EQ(snapshots_.size(), 4u);
    EXPECT_NE(RowWith(snapshots_[0], "0x00000000 00000001 00000002 00000003 00000004"), -1);
    EXPECT_NE(RowWith(snapshots_[0], "0x000000F0 0000003D"), -1) << "16 rows of 4";
    EXPECT_EQ(RowWith(snapshots_[0], "0x00000100"), -1);
    EXPECT_NE(RowWith(snapshots_[0], "[PGDN] - Page Down     [PGUP] - Page Up"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "0x00000F00 000003C1"), -1) << "PgUp from the first page shows cell 960";
    EXPECT_NE(RowWith(snapshots_[2], "0x00000000 00000001"), -1) << "PgDn from the last page shows the first";
    EXPECT_NE(RowWith(snapshots_[3], "0x00000100 00000041"), -1) << "F9 pages down too";
}

TEST_F(BufferScreenTest, RefreshRestoresEditedCellsOnLaterPagesAndSixtyFourBitCells) {
    auto buffer = Counting<uint32_t>(1024);
    const auto at_entry = buffer;
    Script({{kPageDown, kDown, kEnter}, Typed("11111111"), {kEnter, kRight, kEnter}, Typed("2222"),
            {kEnter, kSnapshot, F(5), kSnapshot, F(6)}});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(buffer, at_entry);
    EXPECT_EQ(committed_, 0);
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "0x00000100 11111111 22220042"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "0x00000100 00000041 00000042"), -1);

    auto wide = Counting<uint64_t>(8);
    wide[1] = 0x0123456789ABCDEFull;
    const auto wide_at_entry = wide;
    Script({{kSnapshot, kRight, kEnter}, Typed("FEDCBA9876543210"), {kEnter, kSnapshot, F(5), kSnapshot, kEscape}});
    EXPECT_EQ(Run(wide), 0u);
    EXPECT_EQ(wide, wide_at_entry);
    ASSERT_EQ(snapshots_.size(), 5u);
    EXPECT_NE(RowWith(snapshots_[2], "0x00000000 0000000000000001 0123456789ABCDEF"), -1);
    EXPECT_EQ(snapshots_[2].Cells[0][79].Character, 187) << "81 columns wide, drawn 79";
    EXPECT_NE(RowWith(snapshots_[3], "0x00000000 0000000000000001 FEDCBA9876543210"), -1);
    EXPECT_NE(RowWith(snapshots_[4], "0x00000000 0000000000000001 0123456789ABCDEF"), -1);
}

TEST_F(BufferScreenTest, CellWidthsColumnsAndTheirWindow) {
    struct Case {
        uint32_t flags;
        size_t cells;
        const char* first_row;  // from the window's left border + 1
        uint32_t right;         // the window's right column (left 0 unless centred)
    };
    auto bytes = Counting<uint8_t>(32);
    // 8-bit cells, 16 columns: 11 + 16 x 3 = 59 wide.
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(bytes), 0u);
    EXPECT_EQ(Row(snapshots_.back(), 2).substr(1, 21), "0x00000000 01 02 03 0");
    EXPECT_EQ(snapshots_.back().Cells[0][0].Character, 201);
    EXPECT_EQ(snapshots_.back().Cells[0][61].Character, 187);
    EXPECT_EQ(RowWith(snapshots_.back(), "[ Memory Buffer ]"), 0);
    // Two-digit labels, 4 columns: 25 wide, drawn 46.
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(bytes, 0x0402), 0u);
    EXPECT_EQ(Row(snapshots_.back(), 2).substr(1, 16), "0x00 01 02 03 04");
    EXPECT_EQ(Row(snapshots_.back(), 3).substr(1, 5), "0x04 ");
    EXPECT_EQ(snapshots_.back().Cells[0][46].Character, 187) << "narrow screens are drawn 46 wide";
    // Any other digit count prints eight digits, and its label is sized so:
    // sized from the count given, the first cell would be drawn over it.
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(bytes, 0x0405), 0u);
    EXPECT_EQ(Row(snapshots_.back(), 2).substr(1, 22), "0x00000000 01 02 03 04");
    EXPECT_EQ(Row(snapshots_.back(), 3).substr(1, 14), "0x00000004 05 ");
    // Cell-number addresses of 16-bit cells in 8 columns, three-digit labels.
    auto words = Counting<uint16_t>(20);
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(words, 0x0023, 0, "Words"), 0u);
    EXPECT_EQ(Row(snapshots_.back(), 3).substr(1, 16), "0x008 0009 000A ");
    EXPECT_NE(RowWith(snapshots_.back(), "[ Words ]"), -1);
    // A character column for 8-bit cells.
    std::vector<uint8_t> text(16, 'A');
    text[1] = 7;
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(text, 0x4000), 0u);
    EXPECT_EQ(snapshots_.back().Cells[2][11 + 48 + 2].Character, 179);
    EXPECT_EQ(Text(snapshots_.back(), 2, 11 + 48 + 4, 3), "A\xFA" "A");
}

// The entry variants: each its cell width, address base and hot key.
TEST_F(BufferScreenTest, EntryVariantsShowTheirCellWidthBaseAndKey) {
    static std::vector<uint8_t> bytes;
    bytes = Counting<uint8_t>(64);
    static TUM_HOT_KEY key = {nullptr, TUM_EXIT_F1 + 7, 0, "[F8]", "Dump it", 1};
    static uint8_t committed;
    using Entry = VEK_STATUS (*)();
    struct Case {
        const char* name;
        Entry run;
        const char* first_row;  // from the window's left border + 1
        bool key;
    };
    const Case cases[] = {
        {"any width", [] { return TumBufferScreen(bytes.data(), 16, 0, &key, 0, 0, nullptr, 32, nullptr, &committed); },
         "0x00000000 04030201 08070605", true},
        {"64", [] { return TumBufferScreen64(bytes.data(), 8, 0, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 0807060504030201 100F0E0D0C0B0A09", false},
        {"32", [] { return TumBufferScreen32(bytes.data(), 16, 0, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 04030201 08070605", false},
        {"16", [] { return TumBufferScreen16(bytes.data(), 32, 0, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 0201 0403 0605", false},
        {"8", [] { return TumBufferScreen8(bytes.data(), 64, 0, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 01 02 03 04", false},
        {"64 with key",
         [] { return TumBufferScreen64WithKey(bytes.data(), 8, 0, &key, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 0807060504030201 100F0E0D0C0B0A09", true},
        {"32 with key",
         [] { return TumBufferScreen32WithKey(bytes.data(), 16, 0, &key, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 04030201 08070605", true},
        {"16 with key",
         [] { return TumBufferScreen16WithKey(bytes.data(), 32, 0, &key, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 0201 0403 0605", true},
        {"8 with key",
         [] { return TumBufferScreen8WithKey(bytes.data(), 64, 0, &key, 0, 0, nullptr, nullptr, &committed); },
         "0x00000000 01 02 03 04", true},
        {"8 from a base",
         [] { return TumBufferScreen8WithBase(bytes.data(), 64, 0x5A30, 0, 0, 0, nullptr, nullptr, &committed); },
         "0x00005A30 01 02 03 04", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script({kSnapshot, kEscape});
        VEK_STATUS status = 99;
        Capture([&] { status = c.run(); });
        EXPECT_EQ(status, 0u);
        ASSERT_FALSE(snapshots_.empty());
        const std::string first_row = c.first_row;
        EXPECT_EQ(Row(snapshots_.back(), 2).substr(1, first_row.size()), first_row);
        EXPECT_EQ(RowWith(snapshots_.back(), "[F8] Dump it") != -1, c.key);
    }
}

// The hot-key controls' Enter and the caller's key control set the action
// the screen's loop then takes.
TEST_F(BufferScreenTest, HotKeyControlsSetTheirActions) {
    struct Case {
        VEK_STATUS (*action)(TUM_CONTROL*);
        uint16_t code;
    } cases[] = {{_TumBufScreenF5KeyAction, 0xF10B}, {_TumBufScreenF6KeyAction, 0xF10C},
                 {_TumBufScreenF7KeyAction, 0xF10D}, {_TumBufScreenF9KeyAction, 0xF113},
                 {_TumBufScreenF10KeyAction, 0xF114}};
    TUM_CONTROL control = {};
    for (const Case& c : cases) {
        Global_TumHelperGlobalAction = 0x1234;
        c.action(&control);
        EXPECT_EQ(Global_TumHelperGlobalAction, c.code) << std::hex << c.code;
    }
    TUM_HOT_KEY key = {nullptr, 0x27, 0, "[F8]", "Dump it", 1};
    control.UserData = &key;
    Global_TumHelperGlobalAction = 0x1234;
    _TumBufScreenCallbackKeyAction(&control);
    EXPECT_EQ(Global_TumHelperGlobalAction, 0xF127);
    control.UserData = nullptr;
    Global_TumHelperGlobalAction = 0x1234;
    _TumBufScreenCallbackKeyAction(&control);
    EXPECT_EQ(Global_TumHelperGlobalAction, 0x1234) << "no key, no action";

    // The debug-mask screen's keys: [F6] all on or off, [F7] the next output;
    // the control pressed keeps the focus.
    TUM_CONTROL f6 = {}, f7 = {};
    _TumDebugMaskF6Action(&f6);
    EXPECT_EQ(Global_TumHelperGlobalAction, 0xF10C);
    EXPECT_EQ(Global_DebugMaskControl, &f6);
    _TumDebugMaskF7Action(&f7);
    EXPECT_EQ(Global_TumHelperGlobalAction, 0xF10D);
    EXPECT_EQ(Global_DebugMaskControl, &f7);
    Global_DebugMaskControl = nullptr;
}

TEST_F(BufferScreenTest, ACtrlBreakSeenIsClearedOnRequest) {
    Global_CtrlBreakPressed = TRUE;
    EXPECT_TRUE(TumIsCtrlBreakPressed());
    TumClearCtrlBreakPressed();
    EXPECT_FALSE(TumIsCtrlBreakPressed());
    EXPECT_FALSE(Global_CtrlBreakPressed);
}

TEST_F(BufferScreenTest, SixtyFourCellsNeedNoPagingAndWideOrOddLayoutsAreRefused) {
    auto buffer = Counting<uint32_t>(64);
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(RowWith(snapshots_.back(), "[PGDN]"), -1);
    EXPECT_NE(RowWith(snapshots_.back(), "[F6] - Commit and Exit [F7] - Save to File"), -1);

    std::vector<uint32_t> wide(64);
    TUM_SCREEN before = Screen();
    uint8_t committed = 7;
    EXPECT_EQ(_TumBufferScreen(wide.data(), 64, 0, 0, nullptr, 0, 0, nullptr, 24, 0, &committed), 1u);
    EXPECT_EQ(_TumBufferScreen(wide.data(), 64, 0, 0, nullptr, 0, 0, nullptr, 32, 0x0880, &committed), 1u)
        << "eight columns with their own labels do not fit";
    EXPECT_EQ(committed, 7);
    EXPECT_TRUE(SameScreen(before, Screen())) << "nothing drawn";
}

// Read-only: Enter on a cell opens nothing; a caller's hot key ends the screen.
int g_hot_key_calls;
void CountHotKey(TUM_HOT_KEY*) { g_hot_key_calls++; }

TEST_F(BufferScreenTest, ReadOnlyScreensEditNothingAndTheCallersKeyRunsItsCallback) {
    g_hot_key_calls = 0;
    auto buffer = Counting<uint16_t>(8);
    const auto at_entry = buffer;
    TUM_HOT_KEY key = {CountHotKey, TUM_EXIT_F1 + 7, 0, "[F8]", "Dump it", 1};
    // F6, though not offered, leaves as on any screen, committing nothing.
    Script({kEnter, F(6)});
    EXPECT_EQ(Run(buffer, 0, 1, "Read only", &key), 0u);
    EXPECT_EQ(committed_, 0);
    EXPECT_EQ(g_hot_key_calls, 0);
    // The caller's key, which would pass the window's right frame after the
    // [ESC] help, takes the free start of the [F7] line.
    Script({kEnter, kSnapshot, F(8)});
    EXPECT_EQ(Run(buffer, 0, 1, "Read only", &key), 0u);
    EXPECT_EQ(buffer, at_entry);
    EXPECT_EQ(g_hot_key_calls, 1);
    ASSERT_EQ(snapshots_.size(), 1u);
    int row = RowWith(snapshots_[0], "[F5] - Refresh Screen  [ESC] - Exit No Save");
    ASSERT_NE(row, -1);
    EXPECT_EQ(Row(snapshots_[0], row).substr(54), std::string(26, ' ')) << "nothing outside the window";
    EXPECT_EQ(Row(snapshots_[0], row + 1).substr(2, 42), "[F8] Dump it           [F7] - Save to File");
    EXPECT_EQ(RowWith(snapshots_[0], "Hex: "), -1) << "no pop-up on a read-only cell";
}

TEST_F(BufferScreenTest, SaveToFileWritesWholeRowsOfTheEditedBuffer) {
    std::vector<uint32_t> buffer = {0x1, 0xABCDEF01, 0x2, 0x3, 0x4, 0x5};
    // The name, Enter to the OK button, Enter.
    Script({{kEnter}, Typed("FFFFFFFF"), {kEnter, F(7)}, Typed("dump.txt"), {kEnter, kEnter, kEscape}});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(machine_->vfs.ReadFile("/root/dump.txt"),
              "FFFFFFFF ABCDEF01 00000002 00000003\n00000004 00000005 00000000 00000000\n");
    EXPECT_EQ(machine_->vfs.Find("/root/dump.txt")->mode & 0777, 0644u);

    auto bytes = Counting<uint8_t>(3);
    Script({{F(7)}, Typed("bytes.txt"), {kEnter, kEnter, kEscape}});
    EXPECT_EQ(Run(bytes), 0u);
    std::string row = "01 02 03";
    for (int i = 3; i < 16; i++) row += " 00";
    EXPECT_EQ(machine_->vfs.ReadFile("/root/bytes.txt"), row + "\n") << "a row of 16 with zeros past the end";
}

TEST_F(BufferScreenTest, SaveRefusesLinksAndTellsWhyAndAnEmptyNameDoesNothing) {
    machine_->vfs.WriteFile("/etc/important", "keep");
    machine_->vfs.MakeLink("/root/link.txt", "/etc/important");
    auto buffer = Counting<uint32_t>(4);
    Script({{F(7)}, Typed("link.txt"), {kEnter, kEnter, kSnapshot, kEnter, F(7), kEnter, kEnter, kEscape}});
    EXPECT_EQ(Run(buffer), 0u);
    EXPECT_EQ(machine_->vfs.ReadFile("/etc/important"), "keep");
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Could not open file for writing"), -1);
}

TEST_F(BufferScreenTest, AFailedWriteOfTheSavedFileIsReported) {
    machine_->fail_next["Write:/root/full.txt"] = ENOSPC;
    auto buffer = Counting<uint32_t>(4);
    Script({{F(7)}, Typed("full.txt"), {kEnter, kEnter, kSnapshot, kEnter, kEscape}});
    EXPECT_EQ(Run(buffer), 0u);
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "Could not write the file full.txt"), -1);
}

// ---------------------------------------------------------------------------
// The pop-ups.

class PopUpTest : public BufferScreenTest {
protected:
    uint32_t Edit(std::string* text, uint32_t digits, uint32_t row = 5, uint32_t column = 10) {
        char buffer[TUM_CONTROL_TEXT_SIZE] = {};
        snprintf(buffer, sizeof(buffer), "%s", text->c_str());
        uint32_t saved = 99;
        Capture([&] {
            TumSetCursorPosition(row, column);
            saved = TumControlHexEditPopUp(buffer, digits);
        });
        *text = buffer;
        return saved;
    }
};

TEST_F(PopUpTest, LayoutAndHelpFollowTheNumberOfDigits) {
    struct Case {
        std::string text;
        uint32_t right;  // from column c
        const char* help;
    };
    const Case cases[] = {
        {"3F", 18, "ENT=save ESC=quit"},
        {"1234", 26, "[ENTER]=save   [ESC]=quit"},
        {"12345678", 46, "[ENTER] on hex=save  [ESC]=quit no save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        snapshots_.clear();
        std::string text = c.text;
        Script({kSnapshot, kEscape});
        TUM_SCREEN before = Screen();
        EXPECT_EQ(Edit(&text, static_cast<uint32_t>(c.text.size()), 5, 10), 0u);
        EXPECT_EQ(text, c.text) << "Escape leaves the text";
        EXPECT_TRUE(SameScreen(before, Screen()));
        ASSERT_EQ(snapshots_.size(), 1u);
        const TUM_SCREEN& up = snapshots_[0];
        EXPECT_EQ(up.Cells[5][10].Character, 201);
        EXPECT_EQ(up.Cells[11][10 + c.right].Character, 188);
        EXPECT_EQ(Text(up, 6, 11, 5 + c.text.size()), "Hex: " + c.text);
        EXPECT_EQ(Text(up, 7, 11, 9), "Bin: 0" + std::string(c.text == "3F" ? "011" : "001"));
        EXPECT_EQ(Text(up, 10, 11, strlen(c.help)), c.help);
        if (c.text == "3F") {
            EXPECT_EQ(Text(up, 8, 11, 15), "Bit#   04   00 ");
        }
    }

    // Sixteen digits: the plain one-line pop-up.
    snapshots_.clear();
    std::string text = "0123456789ABCDEF";
    Script({kSnapshot, kEscape});
    EXPECT_EQ(Edit(&text, 16, 5, 10), 0u);
    const TUM_SCREEN& plain = snapshots_[0];
    EXPECT_EQ(plain.Cells[5][10].Character, 201);
    EXPECT_EQ(plain.Cells[7][27].Character, 188);
    EXPECT_EQ(Text(plain, 6, 11, 16), text);
    EXPECT_EQ(RowWith(plain, "Bin:"), -1);
}

// Near the right edge the window moves left by its own width: one and two
// digits get a window wider than their fields, which still ends at column 79.
TEST_F(PopUpTest, ThePopUpStaysOnTheScreenNearItsEdges) {
    struct Case {
        std::string text;
        uint32_t row, column;  // the cursor
        uint32_t top, left;    // the window's top-left corner
    };
    const Case cases[] = {
        {"1234", 22, 70, 18, 53},  // row 25 - 7, column 78 - 25
        {"3F", 22, 70, 18, 61},    // column 78 - 17
        {"3F", 4, 58, 4, 61},
        {"A", 4, 62, 4, 61},
        {"A", 4, 55, 4, 55},       // fits where it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at column " + std::to_string(c.column));
        snapshots_.clear();
        std::string text = c.text;
        Script({kSnapshot, kEscape});
        TUM_SCREEN before = Screen();
        EXPECT_EQ(Edit(&text, static_cast<uint32_t>(c.text.size()), c.row, c.column), 0u);
        EXPECT_TRUE(SameScreen(before, Screen())) << "the restore takes the pop-up away";
        ASSERT_EQ(snapshots_.size(), 1u);
        const TUM_SCREEN& up = snapshots_[0];
        const uint32_t right = c.text.size() > 2 ? c.left + 26 : c.left + 18;
        EXPECT_EQ(up.Cells[c.top][c.left].Character, 201);
        EXPECT_EQ(up.Cells[c.top][right].Character, 187);
        EXPECT_EQ(up.Cells[c.top + 6][right].Character, 188);
        EXPECT_LE(right, 79u);
        EXPECT_EQ(Text(up, c.top + 1, c.left + 1, 5 + c.text.size()), "Hex: " + c.text);
    }
}

// The pop-up's entries: the hexadecimal field of the hex/binary pop-up is
// an edit field or an overtype one (no Backspace); the string pop-up is a
// plain edit field. Each saves the upper-case text with Enter.
TEST_F(PopUpTest, EachEntryEditsItsKindOfField) {
    struct Case {
        const char* name;
        uint32_t (*entry)(char*, uint32_t);
        const char* after;  // "1234" after "ab", Backspace, "c" and Enter
    } cases[] = {
        {"edit", TumHexEditPopUp, "AC34"},
        {"control edit", TumControlHexEditPopUp, "AC34"},
        {"overtype", TumHexOvertypeEditPopUp, "ABC4"},
        {"overtype, other entry", TumHexOvertypeEditPopUpEx, "ABC4"},
        {"string", TumHexStringPopUp, "AC34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[TUM_CONTROL_TEXT_SIZE] = "1234";
        Script({Typed("ab"), {kBackspace}, Typed("c"), {kEnter}});
        uint32_t saved = 99;
        Capture([&] {
            TumSetCursorPosition(5, 10);
            saved = c.entry(buffer, 4);
        });
        EXPECT_EQ(saved, 1u);
        EXPECT_STREQ(buffer, c.after);
    }
}

TEST_F(PopUpTest, ANibbleEditedInBinaryChangesItsDigitAndKeepsTheFocus) {
    std::string text = "3F";
    Script({{kDown, kRight, kEnter}, Typed("0101"), {kEnter, kSnapshot, kUp, kEnter}});
    EXPECT_EQ(Edit(&text, 2), 1u);
    EXPECT_EQ(text, "35");
    ASSERT_EQ(snapshots_.size(), 1u);
    const TUM_SCREEN& up = snapshots_[0];
    EXPECT_EQ(Text(up, 6, 16, 2), "35");
    EXPECT_EQ(Text(up, 7, 16, 9), "0011 0101");
    EXPECT_EQ(Colors(up, 7, 21), "0/7") << "the second binary field keeps the focus";
    EXPECT_EQ(Colors(up, 7, 16), "14/1");
}

// A value that is no number (a '?' left from a register that could not be
// read) is refused with a message and asked for again, never saved as the
// digits before it; each binary field shows its own digit, "????" for the '?'.
TEST_F(PopUpTest, AValueThatIsNoNumberIsRefusedAndAskedForAgain) {
    std::string text = "1?";
    Script({{kSnapshot, kEnter, kSnapshot, kEnter}, Typed("2a"), {kEnter}});
    EXPECT_EQ(Edit(&text, 2), 1u);
    EXPECT_EQ(text, "2A");
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_EQ(Text(snapshots_[0], 7, 16, 9), "0001 ????");
    EXPECT_NE(RowWith(snapshots_[1], "The value '1?' is invalid."), -1);
    // Escape keeps the value as it was.
    text = "1?";
    Script({{kEscape}});
    EXPECT_EQ(Edit(&text, 2), 0u);
    EXPECT_EQ(text, "1?");
}

TEST_F(PopUpTest, LowerCaseIsSavedUpperCaseAndABinaryEditKeepsTheCase) {
    std::string text = "00";
    Script({Typed("ab"), {kEnter}});
    EXPECT_EQ(Edit(&text, 2), 1u);
    EXPECT_EQ(text, "AB");

    // Typed in lower case, a nibble edited in binary comes back in lower case before the save upper-cases it all.
    text = "00";
    Script({Typed("a"), {kDown, kEnter}, Typed("1100"), {kEnter, kSnapshot, kUp, kEnter}});
    EXPECT_EQ(Edit(&text, 2), 1u);
    EXPECT_EQ(Text(snapshots_.back(), 6, 16, 2), "c0");
    EXPECT_EQ(text, "C0");

    // Escape in the binary editor changes nothing and gives the focus back to its field.
    text = "3F";
    Script({{kDown, kEnter}, Typed("1111"), {kEscape, kSnapshot, kUp, kEnter}});
    EXPECT_EQ(Edit(&text, 2), 1u);
    EXPECT_EQ(text, "3F");
    EXPECT_EQ(Text(snapshots_.back(), 6, 16, 2), "3F");
    EXPECT_EQ(Colors(snapshots_.back(), 7, 16), "0/7");
    // Nor does it save what was typed before it: the pop-up goes on, and its
    // own Escape quits without a save.
    text = "3F";
    Script({Typed("7"), {kDown, kEnter, kEscape, kEscape}});
    EXPECT_EQ(Edit(&text, 2), 0u);
    EXPECT_EQ(text, "3F");
}

}  // namespace
