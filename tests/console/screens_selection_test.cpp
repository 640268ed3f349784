// Control screens and the screens built on them, driven by keystroke scripts
// and read back from the shadow screen: paging and its scroll marks, the
// selection loop's keys, action menus, and the file-open dialog on the
// simulated file tree.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "vek_oscalls.h"

namespace screens_selection_cases {

using namespace screens;

// The items shown, top to bottom, and the scroll marks above and below them.
struct Page {
    std::vector<std::string> Items;
    std::string Above;
    std::string Below;
};

std::string MarkIn(const std::string& line) {
    for (const char* mark : {"---", "/\\", "\\/"}) {
        if (line.find(mark) != std::string::npos) return mark;
    }
    return "";
}

class SelectionTest : public ScreenTest {
protected:
    static Page PageOf(const TUM_SCREEN& screen, const std::string& prefix = "Item ") {
        Page page;
        int first = -1, last = -1;
        for (uint32_t row = 0; row < Global_MaxRows; row++) {
            std::string line = Text(screen, row, 0, TUM_COLUMNS);
            size_t at = line.find(prefix);
            if (at == std::string::npos) continue;
            page.Items.push_back(line.substr(at, prefix.size() + 1));
            if (first < 0) first = static_cast<int>(row);
            last = static_cast<int>(row);
        }
        if (first > 0) page.Above = MarkIn(Text(screen, first - 1, 0, TUM_COLUMNS));
        if (last >= 0) page.Below = MarkIn(Text(screen, last + 1, 0, TUM_COLUMNS));
        return page;
    }

    // A vertical menu of "Item 0" .. "Item n-1" (hot keys A, B, ... when asked).
    uint8_t Menu(uint32_t count, uint8_t page_size, uint8_t selection = 0, bool hot_keys = false) {
        uint8_t choice = 77;
        Capture([&] {
            TumClearScreen();
            ASSERT_EQ(TumInitializeControlScreen(&screen_), 0u);
            TumSetControlScreenSize(&screen_, page_size, 0);
            TumSetControlScreenHotKeys(&screen_, hot_keys ? 1 : 0);
            for (uint32_t i = 0; i < count; i++) {
                std::string text = "Item " + std::to_string(i);
                ASSERT_EQ(TumAddControlScreenItem(&screen_, text.c_str(), 0, static_cast<char>('A' + i), nullptr), 0u);
            }
            screen_.Selection = selection;
            ASSERT_EQ(TumRunVerticalMenu(&screen_, &choice), 0u);
            TumFreeControlScreenItems(&screen_);
        });
        return choice;
    }

    TUM_CONTROL_SCREEN screen_ = {};
};

TEST_F(SelectionTest, TenItemsPageByFourWithScrollMarks) {
    Script({{kSnapshot}, {kDown, kDown, kDown, kSnapshot}, {kDown, kSnapshot}, {kPageUp, kSnapshot},
            {kPageDown, kSnapshot}, {kDown, kDown, kDown, kDown, kDown, kDown, kSnapshot}, {kEnter}});
    EXPECT_EQ(Menu(10, 4), 9);
    ASSERT_EQ(snapshots_.size(), 6u);
    auto expect = [&](size_t shot, std::vector<std::string> items, const char* above, const char* below) {
        Page page = PageOf(snapshots_[shot]);
        EXPECT_EQ(page.Items, items) << "snapshot " << shot;
        EXPECT_EQ(page.Above, above) << "snapshot " << shot;
        EXPECT_EQ(page.Below, below) << "snapshot " << shot;
    };
    expect(0, {"Item 0", "Item 1", "Item 2", "Item 3"}, "---", "\\/");
    expect(1, {"Item 0", "Item 1", "Item 2", "Item 3"}, "---", "\\/");
    expect(2, {"Item 1", "Item 2", "Item 3", "Item 4"}, "/\\", "\\/");
    expect(3, {"Item 1", "Item 2", "Item 3", "Item 4"}, "/\\", "\\/");  // page up to item 1, on the page
    expect(4, {"Item 1", "Item 2", "Item 3", "Item 4"}, "/\\", "\\/");
    expect(5, {"Item 6", "Item 7", "Item 8", "Item 9"}, "/\\", "---");
}

TEST_F(SelectionTest, PageDownFromTheFirstItemMovesThreeDown) {
    Script({kPageDown, kEnter});
    EXPECT_EQ(Menu(10, 4), 3);
    Script({kPageDown, kPageDown, kPageUp, kEnter});
    EXPECT_EQ(Menu(10, 4), 3);
}

TEST_F(SelectionTest, FiveItemsWithPageSizeFourDoNotPage) {
    Script({kSnapshot, kDown, kDown, kDown, kDown, kDown, kEnter});
    EXPECT_EQ(Menu(5, 4), 4) << "Down at the last item stays";
    Page page = PageOf(snapshots_.at(0));
    EXPECT_EQ(page.Items.size(), 5u);
    EXPECT_EQ(page.Above, "");
    EXPECT_EQ(page.Below, "");
}

TEST_F(SelectionTest, AStartingSelectionBeyondThePageEndsThePage) {
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Menu(10, 4, 7), 7);
    EXPECT_EQ(PageOf(snapshots_.at(0)).Items, (std::vector<std::string>{"Item 4", "Item 5", "Item 6", "Item 7"}));
    snapshots_.clear();
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Menu(10, 4, 4), 4);
    EXPECT_EQ(PageOf(snapshots_.at(0)).Items, (std::vector<std::string>{"Item 1", "Item 2", "Item 3", "Item 4"}));
}

TEST_F(SelectionTest, HotKeysEscapeAndInsert) {
    Script({Char('c')});
    EXPECT_EQ(Menu(5, 0, 0, true), 2) << "a lower-case letter picks the upper-case hot key";
    Script({Char('c'), kEnter});
    EXPECT_EQ(Menu(5, 0, 0, false), 0) << "without item hot keys the letter is ignored";
    Script({kEscape});
    EXPECT_EQ(Menu(5, 0), TUM_CHOICE_ESCAPE);
    Script({kInsert});
    EXPECT_EQ(Menu(5, 0), TUM_CHOICE_INSERT);
}

void Leave(void* context, uint32_t value) {
    auto* screen = static_cast<TUM_CONTROL_SCREEN*>(context);
    screen->Leave = 1;
    screen->Title[0] = static_cast<char>('0' + value);
}
void Count(void* context, uint32_t) { ++*static_cast<int*>(context); }

TEST_F(SelectionTest, ScreenKeysCallBackAndTheTwentySeventhIsRefused) {
    ASSERT_EQ(TumInitializeControlScreen(&screen_), 0u);
    int counted = 0;
    for (uint32_t i = 0; i < TUM_SCREEN_KEY_COUNT - 1; i++) {
        ASSERT_EQ(TumAddControlScreenCharKey(&screen_, Count, static_cast<char>('a' + i), &counted), 0u);
    }
    ASSERT_EQ(TumAddControlScreenKey(&screen_, Leave, TUM_KEY_F8, &screen_), 0u);
    EXPECT_EQ(TumAddControlScreenKey(&screen_, Leave, TUM_KEY_F9, &screen_), TUM_OUT_OF_RANGE);
    EXPECT_EQ(TumAddControlScreenCharKey(nullptr, Count, 'z', &counted), 1u);
    for (const char* text : {"One", "Two", "Three"}) TumAddControlScreenItem(&screen_, text, 0, 0, nullptr);
    // Extended 98 is F8's code (66, 'B') in the other letter case.
    Script({Char('A'), Char('b'), kDown, Extended(98)});
    uint8_t choice = 0;
    Capture([&] { TumRunVerticalMenu(&screen_, &choice); });
    EXPECT_EQ(choice, TUM_CHOICE_ESCAPE) << "an extended key matches F8 without regard to case and leaves";
    EXPECT_EQ(counted, 2) << "character keys match without regard to case";
    EXPECT_EQ(screen_.Title[0], '1') << "the callback gets the Value of the item under the cursor";
    TumFreeControlScreenItems(&screen_);
    EXPECT_EQ(screen_.FrameColors, nullptr);
}

TEST_F(SelectionTest, SettersCheckTheirArguments) {
    ASSERT_EQ(TumInitializeControlScreen(&screen_), 0u);
    EXPECT_EQ(TumSetControlScreenDescriptionColors(&screen_, 15, 1), 0u);
    EXPECT_EQ(TumSetControlScreenDescriptionColors(&screen_, 16, 1), 0u) << "the bound is above 16";
    EXPECT_EQ(screen_.DescriptionForegroundColor, 16u);
    EXPECT_EQ(TumSetControlScreenDescriptionColors(&screen_, 17, 2), 1u);
    EXPECT_EQ(screen_.DescriptionBackgroundColor, 1u) << "a refused pair changes nothing";
    EXPECT_EQ(TumSetControlScreenDescriptionPosition(&screen_, 24, 79), 0u);
    EXPECT_EQ(TumSetControlScreenDescriptionPosition(&screen_, 25, 0), TUM_OUT_OF_RANGE);
    EXPECT_EQ(TumSetControlScreenDescriptionPosition(&screen_, 0, 80), TUM_OUT_OF_RANGE);
    EXPECT_EQ(TumSetControlScreenSelection(&screen_, 0), 1u) << "no item yet";
    uint32_t index = 9;
    ASSERT_EQ(TumAddControlScreenItem(&screen_, std::string(90, 'x').c_str(), 1, 'X', &index), 0u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(strlen(TumGetControlScreenNode(&screen_, 0)->Control->Text), 79u);
    char text[80];
    EXPECT_EQ(TumGetControlScreenItemText(&screen_, 0, text), 1u) << "longer than 78 characters";
    TumAddControlScreenItem(&screen_, "Short", 0, 0, nullptr);
    EXPECT_EQ(TumGetControlScreenItemText(&screen_, 1, text), 0u);
    EXPECT_STREQ(text, "Short");
    EXPECT_EQ(TumSetControlScreenItemDescription(&screen_, 2, "none"), 1u);
    EXPECT_EQ(TumRemoveControlScreenItem(&screen_, 0), 0u);
    EXPECT_EQ(TumGetControlScreenItemCount(&screen_), 1);
    EXPECT_EQ(TumGetControlScreenNode(&screen_, 0)->Control->Value, 1u) << "the others keep their Value";
    EXPECT_EQ(TumRemoveControlScreenItem(&screen_, 1), 1u) << "past the last item";
    EXPECT_EQ(TumGetControlScreenItemCount(&screen_), 1);
    TumFreeControlScreenItems(&screen_);
}

TEST_F(SelectionTest, ALongTitleWidensTheWindowAndDescriptionsFollowTheCursor) {
    Script({kSnapshot, kDown, kSnapshot, kEnter});
    uint8_t choice = 0;
    Capture([&] {
        TumClearScreen();
        TumInitializeControlScreen(&screen_);
        TumSetControlScreenTitle(&screen_, "A title of thirty characters..");
        TumAddControlScreenItem(&screen_, "One", 0, 0, nullptr);
        TumAddControlScreenItem(&screen_, "Two", 0, 0, nullptr);
        TumSetControlScreenItemDescription(&screen_, 1, "The second item");
        TumRunVerticalMenu(&screen_, &choice);
    });
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(screen_.Window.Right - screen_.Window.Left - 1, 32) << "title + 2 inside the frame";
    uint32_t row = screen_.DescriptionRow;
    EXPECT_EQ(Text(snapshots_.at(0), row, 2, 15), std::string(15, ' '));
    EXPECT_EQ(Text(snapshots_.at(1), row, 2, 15), "The second item");
    EXPECT_EQ(Text(row, 2, 15), std::string(15, ' ')) << "Enter erased the description";
    TumFreeControlScreenItems(&screen_);
}

TEST_F(SelectionTest, AHorizontalMenuLaysItsItemsOutOnTheTopRow) {
    Script({kSnapshot, kRight, kRight, kRight, kLeft, kEnter});
    uint8_t choice = 0;
    Capture([&] {
        TumClearScreen();
        TumInitializeControlScreen(&screen_);
        for (const char* text : {"File", "Edit", "Help"}) TumAddControlScreenItem(&screen_, text, 0, text[0], nullptr);
        TumRunHorizontalMenu(&screen_, &choice);
        TumFreeControlScreenItems(&screen_);
    });
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(Text(snapshots_.at(0), 0, 0, 17), " File  Edit  Help");
    EXPECT_EQ(Colors(snapshots_.at(0), 0, 7), std::to_string(TumGetSchemeHighlightForegroundColor()) + "/" +
                                                   std::to_string(TumGetSchemeHighlightBackgroundColor()))
        << "the hot-key letter of a plain item";
}

TEST_F(SelectionTest, AFullScreenListIsFramedAtTheScreenEdgeInItsOwnColours) {
    Script({kSnapshot, kEnter});
    uint8_t choice = 9;
    Capture([&] {
        TumInitializeControlScreen(&screen_);
        TumSetControlScreenFrame(&screen_, 1, TUM_YELLOW, TUM_NO_COLOR);
        for (const char* text : {"Alpha", "Bravo", "Gamma"}) TumAddControlScreenItem(&screen_, text, 0, 0, nullptr);
        TumSetControlScreenColors(&screen_, 1, 0, TUM_GREEN, TUM_BLACK);
        TumRunVerticalMenu(&screen_, &choice);
    });
    EXPECT_EQ(choice, 0);
    const TUM_SCREEN& shown = snapshots_.at(0);
    EXPECT_EQ(shown.Cells[0][0].Character, 201) << "the frame takes the whole screen";
    EXPECT_EQ(shown.Cells[24][79].Character, 188);
    EXPECT_EQ(shown.Cells[0][0].ForegroundColor, static_cast<uint32_t>(TUM_YELLOW));
    EXPECT_EQ(screen_.Shadow, 0) << "a full screen has no shadow";
    // Three rows of five characters, centred: (80 - 5) / 2 = 37, (25 - 3) / 2 = 11, one cell in.
    EXPECT_EQ(Text(shown, 13, 38, 5), "Bravo");
    EXPECT_EQ(Colors(shown, 13, 38), "0/2") << "the screen's own colours";
    TumFreeControlScreenItems(&screen_);
}

// The inner panel as the frame: on with the colours given, the scheme's for
// one not given; off keeps the colours.
TEST_F(SelectionTest, TheInnerPanelTakesItsColoursOrTheSchemes) {
    Capture([&] { TumInitializeControlScreen(&screen_); });
    ASSERT_NE(screen_.InnerColors, nullptr);
    EXPECT_EQ(TumSetControlScreenInnerPanel(&screen_, 1, TUM_YELLOW, TUM_NO_COLOR), 0u);
    EXPECT_EQ(screen_.InnerPanel, 1);
    EXPECT_EQ(screen_.InnerColors->ForegroundColor, static_cast<uint32_t>(TUM_YELLOW));
    EXPECT_EQ(screen_.InnerColors->BackgroundColor, TumGetSchemeInnerBackgroundColor());
    EXPECT_EQ(TumSetControlScreenInnerPanel(&screen_, 1, TUM_NO_COLOR, TUM_CYAN), 0u);
    EXPECT_EQ(screen_.InnerColors->ForegroundColor, TumGetSchemeInnerForegroundColor());
    EXPECT_EQ(screen_.InnerColors->BackgroundColor, static_cast<uint32_t>(TUM_CYAN));
    EXPECT_EQ(TumSetControlScreenInnerPanel(&screen_, 0, TUM_RED, TUM_RED), 0u);
    EXPECT_EQ(screen_.InnerPanel, 0);
    EXPECT_EQ(screen_.InnerColors->BackgroundColor, static_cast<uint32_t>(TUM_CYAN));
    EXPECT_EQ(TumSetControlScreenInnerPanel(nullptr, 1, TUM_RED, TUM_RED), 1u);
    TumFreeControlScreenItems(&screen_);
}

// ---------------------------------------------------------------------------
// Action menus.

const TUM_ACTION_ITEM kActions[] = {
    {'R', "Read", "Read a register"},
    {'W', "Write", "Write a register"},
    {'D', "Dump", "Dump every register"},
    {'Q', "Quit", nullptr},
    {0, "End", nullptr},
};

TEST_F(SelectionTest, AnActionMenuShowsDescriptionsInItsBox) {
    Script({kSnapshot, kDown, kSnapshot, Char('q')});
    uint8_t choice = 0;
    Capture([&] { EXPECT_EQ(TumActionMenu(&screen_, "[Register]", kActions, &choice, 1), 0u); });
    EXPECT_EQ(choice, 3);
    uint32_t bottom = TumGetBottomRow();
    std::string box = Text(snapshots_.at(0), bottom - 3, 2, 77);
    EXPECT_NE(box.find("[Action Description]"), std::string::npos) << box;
    EXPECT_EQ(Text(snapshots_.at(0), bottom - 2, 3, 15), "Read a register");
    EXPECT_EQ(Text(snapshots_.at(1), bottom - 2, 3, 16), "Write a register");
}

// Insert leaves the menu with its own choice; the repaint afterwards keeps
// the shadow screen as it was and the colours that were current.
TEST_F(SelectionTest, InsertRepaintsTheWholeScreenAndKeepsTheColours) {
    Script({kInsert});
    uint8_t choice = 0;
    Capture([&] { EXPECT_EQ(TumActionMenu(&screen_, "[Register]", kActions, &choice, 0), 0u); });
    EXPECT_EQ(choice, TUM_CHOICE_INSERT);

    Capture([] {
        TumSetForegroundColor(TUM_YELLOW);
        TumSetBackgroundColor(TUM_RED);
        TumPrintAt(7, 11, "Painted before");
        TumSetForegroundColor(TUM_CYAN);
        TumSetBackgroundColor(TUM_MAGENTA);
    });
    const TUM_SCREEN before = Screen();
    VEK_STATUS status = 99;
    Capture([&] { status = TumRepaintScreen(); });
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(SameScreen(before, Screen()));
    EXPECT_EQ(TumGetForegroundColor(), uint32_t{TUM_CYAN});
    EXPECT_EQ(TumGetBackgroundColor(), uint32_t{TUM_MAGENTA});
}

TEST_F(SelectionTest, AnActionTableStartingWithEndGivesAnEmptyMenu) {
    const TUM_ACTION_ITEM empty[] = {{0, "End", nullptr}, {'A', "Never", nullptr}};
    const uint8_t enabled[] = {1, 1};
    uint8_t choice = 0;
    Script({kEnter});
    Capture([&] { TumActionMenuFiltered(&screen_, "Empty", empty, enabled, &choice, 0); });
    EXPECT_EQ(choice, TUM_CHOICE_ESCAPE);
}

TEST_F(SelectionTest, DuplicatedHotKeysAreReportedAndBothRowsStay) {
    const TUM_ACTION_ITEM twice[] = {{'A', "Apply", nullptr}, {'A', "Again", nullptr}, {0, "End", nullptr}};
    Script({{kSnapshot, kEnter}, {kSnapshot, kDown, kEnter}});
    uint8_t choice = 0;
    Capture([&] { TumActionMenu(&screen_, "Twice", twice, &choice, 0); });
    EXPECT_EQ(choice, 1);
    ASSERT_EQ(snapshots_.size(), 2u);
    bool reported = false;
    for (uint32_t row = 0; row < Global_MaxRows; row++) {
        if (Text(snapshots_[0], row, 0, 80).find("Duplicated 'A' HotKey detected !!!") != std::string::npos) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(PageOf(snapshots_[1], "Ag").Items.size(), 1u);
    EXPECT_EQ(PageOf(snapshots_[1], "Ap").Items.size(), 1u);
}

TEST_F(SelectionTest, AFilteredMenuAnswersIndicesOfTheFullTable) {
    const uint8_t enabled[] = {0, 1, 0, 1};
    uint8_t choice = 0;
    Script({kSnapshot, kDown, kEnter});
    Capture([&] { TumActionMenuFiltered(&screen_, "Some", kActions, enabled, &choice, 0); });
    EXPECT_EQ(choice, 3);
    EXPECT_EQ(PageOf(snapshots_.at(0), "Re").Items.size(), 0u) << "row 0 is not enabled";
    choice = 3;
    Script({kEnter});
    Capture([&] { TumActionMenuFiltered(&screen_, "Some", kActions, enabled, &choice, 0); });
    EXPECT_EQ(choice, 3) << "the starting row is the given row among the shown ones";
    Script({kEscape});
    Capture([&] { TumActionMenuFiltered(&screen_, "Some", kActions, enabled, &choice, 0); });
    EXPECT_EQ(choice, TUM_CHOICE_ESCAPE);
}

// ---------------------------------------------------------------------------
// The file-open dialog on the simulated file tree.

class FileDialogTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        for (int i = 0; i < 20; i++) {
            char name[32];
            snprintf(name, sizeof(name), "/data/file%02d.bin", i);
            machine_->vfs.WriteFile(name, "x");
        }
        machine_->vfs.WriteFile("/data/sub/inner.txt", "y");
        ASSERT_EQ(TumChangeDirectory("/data"), 0u);
    }

    std::string Open(uint8_t change_directories = 1, const char* title = "[Pick]") {
        char* result = nullptr;
        Capture([&] { result = TumFileOpenDialog(title, TUM_FILTER_ALL, TUM_ORDER_DIRS_FIRST, nullptr,
                                                 change_directories, 1, 0); });
        return result != nullptr ? result : "(none)";
    }
};

TEST_F(FileDialogTest, TwentyFilesPageBySixteenWithTheManualEntryLine) {
    Script({kSnapshot, kDown, kDown, kEnter});
    EXPECT_EQ(Open(0), "/data/file00.bin") << "directories first: .. and sub, then the files";
    EXPECT_STREQ(TumGetCurrentDirectory(), "/data/");
    const TUM_SCREEN& shown = snapshots_.at(0);
    Page page = PageOf(shown, "file");
    EXPECT_EQ(page.Items.size(), 14u) << ".., sub and 14 files on the first page of 16";
    EXPECT_EQ(page.Below, "\\/");
    uint32_t bottom = TumGetBottomRow();
    EXPECT_NE(Text(shown, bottom - 3, 2, 77).find("[Current Directory and Controls]"), std::string::npos);
    EXPECT_EQ(Text(shown, bottom - 2, 3, 25), "[F8] Manual Entry  /data/");
}

TEST_F(FileDialogTest, WalkingIntoADirectoryScansItAndTheStartIsRestored) {
    Script({kDown, kEnter, kSnapshot, kDown, kEnter});
    EXPECT_EQ(Open(1), "/data/sub/inner.txt");
    EXPECT_STREQ(TumGetCurrentDirectory(), "/data/") << "back in the starting directory";
    EXPECT_EQ(PageOf(snapshots_.at(0), "inner").Items.size(), 1u);
    Script({kDown, kEnter});
    EXPECT_EQ(Open(0), "/data/sub") << "without walking a directory is an answer";
}

TEST_F(FileDialogTest, EscapeInsertAndF8) {
    Script({kEscape});
    EXPECT_EQ(Open(), "(none)");
    Script({kInsert});
    EXPECT_EQ(Open(), "(none)") << "Insert is no choice";
    Script({{F(8), kSnapshot}, Typed("typed.bin"), {kEnter, kEnter}});
    EXPECT_EQ(Open(), "typed.bin");
    bool titled = false;
    for (uint32_t row = 0; row < Global_MaxRows; row++) {
        if (Text(snapshots_.at(0), row, 0, 80).find("[Pick]") != std::string::npos) titled = true;
    }
    EXPECT_TRUE(titled) << "the input box shows the dialog's title";
    Script({F(8), kEnter, kEnter});
    EXPECT_EQ(Open(), "(none)") << "an empty answer";
    EXPECT_STREQ(TumGetCurrentDirectory(), "/data/");
}

// The dialog screen over a caller's listing: without extensions a file's
// name ends before its first "." while a directory keeps its whole name; a
// dialog without manual entry says so in its box; the answer is the last
// path the open dialog returned.
TEST_F(FileDialogTest, TheDialogScreenListsTheCallersEntriesAndAnswersTheLastPath) {
    Script({kDown, kDown, kDown, kDown, kEnter});
    ASSERT_EQ(Open(0), "/data/file02.bin");
    char notes[] = "notes.txt", archive[] = "archive.tar.gz", hidden[] = ".hidden", dotted[] = "sub.dir";
    const TUM_DIRECTORY_ENTRY entries[] = {
        {notes, TUM_ENTRY_FILE}, {archive, TUM_ENTRY_FILE}, {hidden, TUM_ENTRY_FILE}, {dotted, TUM_ENTRY_DIRECTORY}};
    struct Case {
        uint8_t extensions;
        uint8_t no_manual;
        std::vector<std::string> rows;
        const char* box;
        const char* description;
    };
    const Case cases[] = {
        {0, 0, {"notes", "archive", "", "sub.dir"}, "[Current Directory and Controls]", "[F8] Manual Entry  /data/"},
        {1, 1, {"notes.txt", "archive.tar.gz", ".hidden", "sub.dir"}, "[Current Directory]", "/data/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        snapshots_.clear();
        Script({kDown, kSnapshot, kEnter});
        uint8_t choice = 0;
        char* answer = nullptr;
        Capture([&] { answer = _TumFileDialogScreen(&screen_, entries, "[Listing]", 4, &choice, c.extensions,
                                                    c.no_manual); });
        EXPECT_EQ(choice, 1);
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(answer, "/data/file02.bin");
        ASSERT_EQ(snapshots_.size(), 1u);
        const TUM_SCREEN& shown = snapshots_[0];
        int first = RowWith(shown, c.rows[0]);
        ASSERT_NE(first, -1);
        for (size_t i = 0; i < c.rows.size(); i++) {
            const std::string line = Text(shown, static_cast<uint32_t>(first) + static_cast<uint32_t>(i), 0, 80);
            EXPECT_NE(line.find(c.rows[i]), std::string::npos) << line;
            if (c.extensions == 0 && i < 3) EXPECT_EQ(line.find('.'), std::string::npos) << line;
        }
        const uint32_t bottom = TumGetBottomRow();
        EXPECT_NE(Text(shown, bottom - 3, 2, 77).find(c.box), std::string::npos);
        EXPECT_EQ(Text(shown, bottom - 2, 3, 77).substr(0, std::string(c.description).size() + 1),
                  std::string(c.description) + " ");
        EXPECT_NE(RowWith(shown, "[Listing]"), -1);
    }
    uint8_t choice = 7;
    EXPECT_STREQ(_TumFileDialogScreen(nullptr, entries, "t", 4, &choice, 0, 0), "/data/file02.bin");
    EXPECT_EQ(choice, 7);
}

// The working directory in full (TumGetCurrentDirectory holds 1024 characters).
std::string WorkingDirectory() {
    char path[8192];
    return VEK_OS.GetCurrentDirectory(path, sizeof(path)) != nullptr ? path : "(unreadable)";
}

// A path of whole components of 250 characters, each of its own letter, to
// about the length asked for.
std::string DeepPath(size_t length) {
    std::string path;
    for (char letter = 'a'; path.size() + 251 <= length; letter++) path += "/" + std::string(250, letter);
    return path;
}

// Past the 1024 characters of the console's working-directory text, up to
// the system's 4095: the dialog starts there, names the directory in its box
// by its end, answers the whole path of a file, also one level down, and
// puts the working directory back.
TEST_F(FileDialogTest, AStartPathLongerThan1024CharactersIsWalkedAndAnsweredWhole) {
    const std::string start = DeepPath(1600) + "/" + std::string(60, 'q');
    machine_->vfs.WriteFile(start + "/x.bin", "x");
    machine_->vfs.WriteFile(start + "/lower/y.bin", "y");
    ASSERT_EQ(TumChangeDirectory(start.c_str()), 0u);
    ASSERT_EQ(WorkingDirectory(), start);
    // Directories first: "..", "lower", then x.bin.
    Script({kSnapshot, kDown, kDown, kEnter});
    EXPECT_EQ(Open(), start + "/x.bin");
    EXPECT_EQ(WorkingDirectory(), start);
    const uint32_t bottom = TumGetBottomRow();
    EXPECT_EQ(Text(snapshots_.at(0), bottom - 2, 3, 75), "[F8] Manual Entry  <" + std::string(54, 'q') + "/")
        << "the box keeps the path's end";
    Script({kDown, kEnter, kDown, kEnter});
    EXPECT_EQ(Open(), start + "/lower/y.bin");
    EXPECT_EQ(WorkingDirectory(), start);
}

// A path the dialog cannot hold (beyond the system's 4095 characters) is
// named with that reason, never cut: cut, it would name another directory,
// or none. The listing comes back.
TEST_F(FileDialogTest, APathLongerThanTheSystemsLimitIsNamedAsSuch) {
    const std::string start = DeepPath(4000) + "/" + std::string(200, 'y');
    machine_->vfs.MakeDirectory(start + "/" + std::string(150, 'z'));
    ASSERT_EQ(TumChangeDirectory(start.c_str()), 0u);
    Script({kDown, kEnter, kSnapshot, kEnter, kSnapshot, kEscape});
    EXPECT_EQ(Open(), "(none)");
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "its path is longer than 4095 characters"), -1);
    EXPECT_EQ(RowWith(snapshots_[0], "No such file"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "zzzz"), -1) << "listed again";
    EXPECT_EQ(WorkingDirectory(), start);
    // Started in it (entered by its name alone), the dialog could not put
    // the working directory back: it says so and answers no path.
    ASSERT_EQ(VEK_OS.ChangeDirectory(std::string(150, 'z').c_str()), 0);
    snapshots_.clear();
    Script({kSnapshot, kEnter});
    EXPECT_EQ(Open(), "(none)");
    ASSERT_EQ(snapshots_.size(), 1u);
    EXPECT_NE(RowWith(snapshots_[0], "the working directory's path is longer than 4095"), -1);
}

// A directory of more entries than a list can answer (254 and 255 are Insert
// and Escape) is shown in views of 250: Down from a view's last entry shows
// the next, Up from its first the one before, and the box names the entries
// shown. Every entry can be chosen.
TEST_F(FileDialogTest, ALargeDirectoryIsListedWholeInViews) {
    for (int i = 0; i < 600; i++) {
        char name[32];
        snprintf(name, sizeof(name), "/big/f%03d", i);
        machine_->vfs.WriteFile(name, "x");
    }
    ASSERT_EQ(TumChangeDirectory("/big"), 0u);
    // ".." and f000 .. f248 in the first view; f249 opens the second.
    const std::vector<Key> to_view_end(17, kPageDown);
    Script({to_view_end, {kSnapshot, kDown, kSnapshot, kEnter}});
    EXPECT_EQ(Open(0), "/big/f249");
    ASSERT_EQ(snapshots_.size(), 2u);
    const uint32_t bottom = TumGetBottomRow();
    EXPECT_NE(Text(snapshots_[0], bottom - 3, 2, 77).find("[Current Directory and Controls, entries 1-250 of 601]"),
              std::string::npos);
    EXPECT_EQ(PageOf(snapshots_[0], "f2").Items.back(), "f24") << "the first view ends on f248";
    EXPECT_NE(Text(snapshots_[1], bottom - 3, 2, 77).find(", entries 251-500 of 601]"), std::string::npos);
    // Down to the third view, then back up into the second: its last entry.
    snapshots_.clear();
    Script({to_view_end, {kDown}, to_view_end, {kDown, kSnapshot, kUp, kSnapshot, kEnter}});
    EXPECT_EQ(Open(0), "/big/f498");
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(Text(snapshots_[0], bottom - 3, 2, 77).find(", entries 501-601 of 601]"), std::string::npos);
    EXPECT_NE(Text(snapshots_[1], bottom - 3, 2, 77).find(", entries 251-500 of 601]"), std::string::npos);
    Script({to_view_end, {kDown}, to_view_end, {kDown}, to_view_end, {kDown, kEnter}});
    EXPECT_EQ(Open(0), "/big/f599") << "Down on the last entry of the last view stays there";
}

// A folder removed while the dialog lists it (F11 removes /data/gone): a
// file chosen there is named with what happened, the dialog lists the
// nearest directory above, and on its way out it goes back as near to
// where it started as is left.
sim::Machine* g_removing_machine = nullptr;

TEST_F(FileDialogTest, AFolderRemovedWhileListedIsNamedAndTheDialogGoesAbove) {
    machine_->vfs.WriteFile("/data/gone/v.txt", "v");
    machine_->vfs.WriteFile("/data/gone/w.txt", "w");
    ASSERT_EQ(TumChangeDirectory("/data/gone"), 0u);
    g_removing_machine = &*machine_;
    Global_KeyTrapTable[1] = {TUM_KEY_F11, [](uint32_t) { g_removing_machine->vfs.RemoveTree("/data/gone"); }, 0};
    // "..", v.txt, w.txt; after the removal "..", sub, file00.bin, ...
    Script({kDown, Extended(TUM_KEY_F11), kEnter, kSnapshot, kEnter, kSnapshot, kDown, kDown, kEnter});
    const std::string chosen = Open(1);
    Global_KeyTrapTable[1] = {0, nullptr, 0};
    EXPECT_EQ(chosen, "/data/file00.bin");
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Cannot open \"v.txt\":"), -1);
    EXPECT_NE(RowWith(snapshots_[0], "No such file or directory"), -1);
    EXPECT_EQ(RowWith(snapshots_[0], "longer than"), -1);
    EXPECT_EQ(Text(snapshots_[1], TumGetBottomRow() - 2, 3, 25), "[F8] Manual Entry  /data/");
    EXPECT_STREQ(TumGetCurrentDirectory(), "/data/") << "the nearest directory above the start";
}

// Each thing that can happen to a directory while the dialog lists it
// (removed, renamed, made unreadable), reached by each road into it: the
// dialog started there, or walked there from /tree. F11 does it in the
// middle of the listing. What the dialog lists next is where the process is:
// the climb from a removed or unreadable directory starts at the one
// listed, never at the start; the way back at the end is the start's
// handle, never its path.
//   /tree:            "..", "top"
//   /tree/top:        "..", "walk", "t.txt"
//   /tree/top/walk:   "..", "w1.txt", "w2.txt"
sim::Machine* g_changing_machine = nullptr;
std::function<void(sim::Vfs&)> g_change;

TEST_F(FileDialogTest, EveryRoadIntoAChangedDirectoryEndsWhereTheProcessStarted) {
    const std::vector<Key> into_top = {kDown, kEnter}, into_walk = {kDown, kEnter}, change = {Extended(TUM_KEY_F11)},
                           pick_w1 = {kDown, kEnter}, pick_t = {kDown, kEnter}, pick_t_from_top = {kDown, kDown, kEnter};
    const std::vector<Key> box = {kSnapshot, kEnter}, listed = {kSnapshot};
    // Spare keys: a dialog gone a wrong road ends on them instead of
    // asking for keys the script lacks.
    const std::vector<Key> spare = {kEscape, kEscape, kEscape};
    const auto removed = [](sim::Vfs& vfs) { vfs.RemoveTree("/tree/top/walk"); };
    const auto walk_renamed = [](sim::Vfs& vfs) { ASSERT_TRUE(vfs.Rename("/tree/top/walk", "/tree/top/walk2")); };
    const auto walk_replaced = [](sim::Vfs& vfs) {
        ASSERT_TRUE(vfs.Rename("/tree/top/walk", "/tree/top/walk2"));
        vfs.WriteFile("/tree/top/walk/decoy.txt", "d");
    };
    const auto top_renamed = [](sim::Vfs& vfs) { ASSERT_TRUE(vfs.Rename("/tree/top", "/tree/top2")); };
    const auto unreadable = [](sim::Vfs& vfs) { vfs.Find("/tree/top/walk")->mode = 0; };
    const auto start_unreadable = [](sim::Vfs& vfs) { vfs.Find("/tree/top")->mode = 0; };
    struct Case {
        const char* what;
        const char* start;
        std::function<void(sim::Vfs&)> happen;
        std::initializer_list<std::vector<Key>> keys;
        std::string result;
        std::string working_directory;            // where the process is afterwards
        std::vector<std::string> messages;        // in a snapshot of a box
        std::string listed_after;                 // the description line of the last snapshot, when taken
    };
    const Case cases[] = {
        {"started inside, removed", "/tree/top/walk", removed, {change, pick_w1, box, listed, pick_t, spare},
         "/tree/top/t.txt", "/tree/top/", {"Cannot open \"w1.txt\":", "No such file or directory"}, "/tree/top/"},
        {"walked in, removed", "/tree", removed, {into_top, into_walk, change, pick_w1, box, listed, pick_t, spare},
         "/tree/top/t.txt", "/tree/", {"Cannot open \"w1.txt\":", "No such file or directory"}, "/tree/top/"},
        {"started inside, renamed", "/tree/top/walk", walk_renamed, {change, pick_w1, spare},
         "/tree/top/walk2/w1.txt", "/tree/top/walk2/", {}, ""},
        {"started inside, renamed, its name made anew", "/tree/top/walk", walk_replaced, {change, pick_w1, spare},
         "/tree/top/walk2/w1.txt", "/tree/top/walk2/", {}, ""},
        {"walked in, renamed", "/tree/top", walk_renamed, {into_walk, change, pick_w1, spare},
         "/tree/top/walk2/w1.txt", "/tree/top/", {}, ""},
        {"walked in, the start renamed", "/tree/top", top_renamed, {into_walk, change, pick_w1, spare},
         "/tree/top2/walk/w1.txt", "/tree/top2/", {}, ""},
        {"started inside, made unreadable", "/tree/top/walk", unreadable, {change, pick_w1, box, box, spare},
         "(none)", "/tree/top/walk/",
         {"Cannot open \"w1.txt\":", "Permission denied", "Cannot read the directory \"walk\":"}, ""},
        {"walked in, made unreadable", "/tree", unreadable,
         {into_top, into_walk, change, pick_w1, {kEnter}, box, listed, pick_t_from_top, spare}, "/tree/top/t.txt", "/tree/",
         {"Cannot read the directory \"walk\":", "Permission denied"}, "/tree/top/"},
        // No road leads back into a directory the user may not search: the
        // process stays where the dialog was, and the user is told.
        {"walked in, the start made unreadable", "/tree/top", start_unreadable, {into_walk, change, {kEscape}, box, spare},
         "(none)", "/tree/top/walk/", {"Cannot go back to the directory the file dialog", "Permission denied"}, ""},
    };
    g_changing_machine = &*machine_;
    Global_KeyTrapTable[1] = {TUM_KEY_F11, [](uint32_t) { g_change(g_changing_machine->vfs); }, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_->vfs.RemoveTree("/tree");
        machine_->vfs.WriteFile("/tree/top/t.txt", "t");
        machine_->vfs.WriteFile("/tree/top/walk/w1.txt", "1");
        machine_->vfs.WriteFile("/tree/top/walk/w2.txt", "2");
        // Permissions hold for a user, not for root.
        machine_->uid = 1000;
        ASSERT_EQ(TumChangeDirectory(c.start), 0u);
        g_change = c.happen;
        snapshots_.clear();
        Script(c.keys);
        const std::string chosen = Open(1);
        machine_->uid = 0;
        EXPECT_EQ(chosen, c.result);
        EXPECT_EQ(WorkingDirectory() + "/", c.working_directory);
        for (const std::string& message : c.messages) {
            bool seen = false;
            for (const TUM_SCREEN& shown : snapshots_) seen = seen || RowWith(shown, message) != -1;
            EXPECT_TRUE(seen) << message;
        }
        if (!c.listed_after.empty()) {
            ASSERT_FALSE(snapshots_.empty());
            EXPECT_EQ(Text(snapshots_.back(), TumGetBottomRow() - 2, 3, 75),
                      "[F8] Manual Entry  " + c.listed_after + std::string(56 - c.listed_after.size(), ' '));
        }
    }
    Global_KeyTrapTable[1] = {0, nullptr, 0};
}

// The listing gives a symbolic link its own kind; chosen, a link to a
// directory is walked into and a link loop is named.
TEST_F(FileDialogTest, LinksAreFollowedWhenChosen) {
    machine_->vfs.WriteFile("/links/real/inner.txt", "i");
    machine_->vfs.MakeLink("/links/loop", "/links/loop");
    machine_->vfs.MakeLink("/links/tolink", "real");
    ASSERT_EQ(TumChangeDirectory("/links"), 0u);
    // "..", real, then loop and tolink.
    Script({kDown, kDown, kDown, kEnter, kDown, kEnter});
    EXPECT_EQ(Open(1), "/links/real/inner.txt");
    Script({kDown, kDown, kEnter, kSnapshot, kEnter, kSnapshot, kEscape});
    EXPECT_EQ(Open(1), "(none)");
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_NE(RowWith(snapshots_[0], "Cannot open \"loop\":"), -1);
    EXPECT_NE(RowWith(snapshots_[0], "Too many levels of symbolic links"), -1);
    EXPECT_NE(RowWith(snapshots_[1], "tolink"), -1) << "listed again";
    Script({kDown, kDown, kDown, kEnter});
    EXPECT_EQ(Open(0), "/links/tolink") << "without walking, the link is the answer";
    EXPECT_STREQ(TumGetCurrentDirectory(), "/links/");
}

// On a UTF-8 terminal a box repeats a folder's name by the columns it takes,
// never inside a character: x and 30 e-acutes (61 bytes, 31 columns) whole,
// 45 e-acutes cut to 40 columns with '>' last. The box breaks the long one
// over two lines where its 70 bytes end, which is inside a character here:
// the break moves to the character's start.
TEST_F(FileDialogTest, ABoxRepeatsANameByItsColumnsAndNeverSplitsACharacter) {
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C.UTF-8", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
    const auto accents = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; i++) text += "\xC3\xA9";
        return text;
    };
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"x" + accents(30), "\"x" + accents(30) + "\":"},
        {accents(45), "\"" + accents(39) + ">\":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        machine_->vfs.RemoveTree("/names");
        machine_->vfs.WriteFile("/names/" + c.name + "/inner.txt", "i");
        // No search permission for a user: the folder cannot be entered.
        machine_->vfs.Find("/names/" + c.name)->mode = 0;
        machine_->uid = 1000;
        ASSERT_EQ(TumChangeDirectory("/names"), 0u);
        snapshots_.clear();
        Script({kDown, kEnter, kSnapshot, kEnter, kEscape});
        const std::string chosen = Open(1);
        machine_->uid = 0;
        EXPECT_EQ(chosen, "(none)");
        ASSERT_EQ(snapshots_.size(), 1u);
        // The box's lines as UTF-8 (the characters here are below U+0800),
        // blanks and frames left out, joined: a character split by the cut
        // or the break would show as '?'.
        std::string text;
        for (uint32_t row = 0; row < Global_MaxRows; row++) {
            for (uint32_t column = 0; column < TUM_COLUMNS; column++) {
                const TUM_SCREEN_CELL& cell = snapshots_[0].Cells[row][column];
                const uint32_t code = cell.CodePoint != 0 ? cell.CodePoint : cell.Character;
                if (code == ' ' || (cell.CodePoint == 0 && code >= 0x80)) continue;
                if (code < 0x80) {
                    text += static_cast<char>(code);
                } else {
                    text += static_cast<char>(0xC0 | code >> 6);
                    text += static_cast<char>(0x80 | (code & 0x3F));
                }
            }
        }
        EXPECT_NE(text.find("Cannotenterthedirectory" + c.shown + "Permissiondenied"), std::string::npos) << text;
    }
    Capture([] { TumExit(FALSE); });
    setenv("LC_ALL", "C", 1);
    Capture([] { TumInitialize(FALSE, TRUE); });
}

TEST_F(FileDialogTest, AnEmptyDirectoryEndsTheDialog) {
    machine_->vfs.MakeDirectory("/empty");
    ASSERT_EQ(TumChangeDirectory("/empty"), 0u);
    char* result = &LastReturnedFile[0];
    Capture([&] { result = TumFileOpenDialog(nullptr, TUM_FILTER_FILES_ONLY, TUM_ORDER_ALPHANUMERIC, nullptr, 1, 1, 0); });
    EXPECT_EQ(result, nullptr) << "no file: nothing to list";
}

}  // namespace
