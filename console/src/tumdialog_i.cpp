// Ready-made screens on the control screen: the action menu (a table of
// actions with hot-key letters and optional descriptions, filtered or not)
// and the file-open dialog, which walks the directory tree and answers a full
// path with forward slashes; and the repaint of the whole screen.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "tum_internal.h"
#include "vek_oscalls.h"

extern "C" {

char LastReturnedFile[TUM_FILE_PATH_SIZE];

}  // extern "C"

namespace {

constexpr const char* kEndRow = "End";
constexpr const char* kDefaultTitle = "[ Open File... ]";
// The longest path the dialog walks, remembers and answers: the system's
// own limit (a path of PATH_MAX bytes with its terminator). A longer one is
// named as such, never cut: cut, it would name another file, or none.
constexpr size_t kLongestPath = TUM_FILE_PATH_SIZE - 1;
// The description box spans columns 2 to 78; its text starts at column 3.
constexpr size_t kDescriptionRoom = 75;
// A listing answers entry indices below the two codes of Escape and Insert,
// so a larger directory is listed in views of this many entries: Down on a
// view's last entry shows the next view, Up on its first the one before.
constexpr uint32_t kViewEntries = 250;

bool IsEnd(const TUM_ACTION_ITEM& item) { return item.Text != nullptr && strcmp(item.Text, kEndRow) == 0; }

uint32_t RowCount(const TUM_ACTION_ITEM* items) {
    uint32_t count = 0;
    while (items[count].Text != nullptr && !IsEnd(items[count])) count++;
    return count;
}

// The description box at the foot of the screen.
void DrawDescriptionBox(TUM_CONTROL_SCREEN* screen, const char* title) {
    uint32_t bottom = TumGetBottomRow();
    TumSetControlScreenDescriptionPosition(screen, bottom - 2, 3);
    TUM_WINDOW box = {};
    box.Top = static_cast<uint8_t>(bottom - 3);
    box.Left = 2;
    box.Bottom = static_cast<uint8_t>(bottom - 1);
    box.Right = 78;
    box.UseColorScheme = 1;
    box.Title = title;
    TumDrawWindow(&box);
}

// The working directory with "/" separators and a trailing "/", in full up
// to the dialog's longest path (TumGetCurrentDirectory holds 1024
// characters); false when it is longer or cannot be read.
bool DialogDirectory(char* path, size_t size) {
    if (VEK_OS.GetCurrentDirectory(path, size - 1) == nullptr) {
        path[0] = '\0';
        return false;
    }
    TumConvertToForwardSlashes(path);
    const size_t length = strlen(path);
    if (length == 0 || path[length - 1] != '/') {
        path[length] = '/';
        path[length + 1] = '\0';
    }
    return true;
}

// The working directory joined with a listed name into `path`; false, after
// naming the reason, when the whole path is longer than the dialog holds or
// the directory has gone since it was listed.
bool JoinListedName(char* path, const char* name, const char* what) {
    char directory[kLongestPath + 2];
    errno = 0;
    const bool known = DialogDirectory(directory, sizeof(directory));
    const int reason = errno;
    if (!known && reason != 0 && reason != ERANGE && reason != ENAMETOOLONG) {
        TumErrorMessageBoxf("Cannot %s \"%s\":\n%s", what, _TumRepeatedText(name).c_str(), strerror(reason));
        return false;
    }
    const int length = known ? snprintf(path, kLongestPath + 1, "%s%s", directory, name) : -1;
    if (length < 0 || static_cast<size_t>(length) > kLongestPath) {
        TumErrorMessageBoxf("Cannot %s \"%s\":\nits path is longer than %u characters", what,
                            _TumRepeatedText(name).c_str(), static_cast<unsigned>(kLongestPath));
        return false;
    }
    return true;
}

// The directory the dialog started in, held open: the way back to it is
// its handle, not its path, so a directory renamed, removed or made under its
// name meanwhile cannot move where the process ends up.
struct StartDirectory {
    int Fd = -1;
    struct stat Status = {};
};

// Opens the working directory as a handle (which asks for no permission on
// the directory itself); false, errno telling why, when it cannot be held.
bool HoldWorkingDirectory(StartDirectory* start) {
    errno = 0;
    start->Fd = VEK_OS.Open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (start->Fd < 0) return false;
    if (VEK_OS.FStat(start->Fd, &start->Status) == 0) return true;
    const int reason = errno;
    VEK_OS.Close(start->Fd);
    start->Fd = -1;
    errno = reason;
    return false;
}

// Whether the working directory is the start directory. Asked right after
// each move, while the directory just entered can still be looked into: one
// made unreadable later cannot be asked about.
bool InStart(const StartDirectory& start) {
    struct stat here = {};
    return VEK_OS.Stat(".", &here) == 0 && here.st_dev == start.Status.st_dev && here.st_ino == start.Status.st_ino;
}

// The working directory's own name (its last component, "/" for the root)
// into `name`; "." when its path cannot be read.
void WorkingDirectoryName(char* name, size_t size) {
    char path[kLongestPath + 2];
    if (VEK_OS.GetCurrentDirectory(path, sizeof(path)) == nullptr) {
        snprintf(name, size, ".");
        return;
    }
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    const char* slash = strrchr(path, '/');
    snprintf(name, size, "%s", slash != nullptr && slash[1] != '\0' ? slash + 1 : path);
}

// From a working directory that has been removed, up through ".." (where it
// was, as the kernel keeps it) to the nearest directory above it that is
// still there: the climb starts where the process is. False when none can be
// entered; true at once when the working directory is still there.
bool ClimbOutOfRemoved() {
    char path[kLongestPath + 2];
    for (size_t level = 0; level < kLongestPath / 2; level++) {
        errno = 0;
        if (VEK_OS.GetCurrentDirectory(path, sizeof(path)) != nullptr || errno != ENOENT) return true;
        if (VEK_OS.ChangeDirectory("..") != 0) return false;
    }
    return false;
}

// Into the directory above the working directory, found from the working
// directory's path as it is now (".." cannot be looked up in a directory
// that refuses search). False at the root, or when that one cannot be
// entered.
bool ClimbAbove() {
    char path[kLongestPath + 2];
    if (!DialogDirectory(path, sizeof(path))) return false;
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    if (length <= 1) return false;
    while (length > 1 && path[length - 1] != '/') path[--length] = '\0';
    if (length > 1) path[--length] = '\0';
    return VEK_OS.ChangeDirectory(path) == 0;
}

// Back into the start directory by its handle, wherever it has been moved
// to. One removed meanwhile leaves the process in the nearest directory
// above it. One whose search permission has been taken away cannot be
// entered again by any road: that is said, and the process stays where the
// dialog was.
void ReturnToStart(const StartDirectory& start, bool in_start) {
    if (!in_start && VEK_OS.ChangeDirectoryTo(start.Fd) != 0) {
        const int reason = errno;
        TumErrorMessageBoxf("Cannot go back to the directory the file dialog started in:\n%s", strerror(reason));
    }
    (void)ClimbOutOfRemoved();
}

// Whether the working directory can be listed; errno tells why not.
bool WorkingDirectoryListable() {
    errno = 0;
    void* stream = VEK_OS.OpenDirectory(".");
    if (stream == nullptr) return false;
    VEK_OS.CloseDirectory(stream);
    return true;
}

// Walks into a listed directory. One that can't be entered (no search
// permission, gone meanwhile, a path too long) or entered but not listed (no
// read permission) is named with the reason, and the dialog lists where it
// is again: an empty listing there would end the dialog without a word.
// The way back from one entered but not listed is the handle of where it
// was. `in_start` says afterwards whether the dialog is in its start.
void EnterDirectory(const char* name, const StartDirectory& start, bool* in_start) {
    char path[kLongestPath + 1];
    if (!JoinListedName(path, name, "enter the directory")) return;
    char here[kLongestPath + 2];
    if (!DialogDirectory(here, sizeof(here))) return;
    const int back = VEK_OS.Open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    errno = 0;
    if (TumChangeDirectory(path) != VEK_SUCCESS) {
        int reason = errno;
        if (back >= 0) VEK_OS.Close(back);
        TumErrorMessageBoxf("Cannot enter the directory \"%s\":\n%s", _TumRepeatedText(name).c_str(),
                            reason != 0 ? strerror(reason) : "the path is too long");
        return;
    }
    if (!WorkingDirectoryListable()) {
        const int reason = errno;
        if (back < 0 || VEK_OS.ChangeDirectoryTo(back) != 0) TumChangeDirectory(here);
        if (back >= 0) VEK_OS.Close(back);
        TumErrorMessageBoxf("Cannot read the directory \"%s\":\n%s", _TumRepeatedText(name).c_str(),
                            reason != 0 ? strerror(reason) : "it cannot be listed");
        return;
    }
    if (back >= 0) VEK_OS.Close(back);
    *in_start = InStart(start);
    TumShowInfoPopUp("Scanning Directory...", 0, 0, TUM_NO_COLOR, TUM_NO_COLOR);
}

}  // namespace

extern "C" {

VEK_STATUS TumRepaintScreen() {
    TUM_SCREEN* copy = static_cast<TUM_SCREEN*>(VEK_ALLOCATE(sizeof(TUM_SCREEN)));
    if (copy == nullptr) return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    TumSavedColors saved = _TumSaveColors();
    TumSaveScreen(copy);
    TumRestoreScreen(copy);
    _TumRestoreColors(saved);
    VEK_FREE(copy);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Action menus.

VEK_STATUS _TumAddActionItems(TUM_CONTROL_SCREEN* screen, const TUM_ACTION_ITEM* items, uint8_t with_descriptions) {
    if (screen == nullptr || items == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t count = RowCount(items);
    for (uint32_t row = 0; row < count; row++) {
        char hot_key = static_cast<char>(items[row].HotKey);
        for (uint32_t earlier = 0; earlier < row; earlier++) {
            if (static_cast<char>(items[earlier].HotKey) == hot_key) {
                TumMessageBoxf("Duplicated '%c' HotKey detected !!!", hot_key);
                break;
            }
        }
        uint32_t index = 0;
        VEK_STATUS status = TumAddControlScreenItem(screen, items[row].Text, 0, hot_key, &index);
        if (status != VEK_SUCCESS) return status;
        if (with_descriptions && items[row].Description != nullptr) {
            TumSetControlScreenItemDescription(screen, index, items[row].Description);
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS TumActionMenu(TUM_CONTROL_SCREEN* screen, const char* title, const TUM_ACTION_ITEM* items,
                         uint8_t* choice, uint8_t with_descriptions) {
    if (screen == nullptr || items == nullptr || choice == nullptr) return VEK_INVALID_PARAMETER;
    if (with_descriptions) {
        TumClearApplicationScreen();
        VEK_STATUS status = TumInitializeControlScreen(screen);
        if (status != VEK_SUCCESS) return status;
        TumSetControlScreenHotKeys(screen, 1);
        DrawDescriptionBox(screen, "[Action Description]");
        screen->BottomMargin = 3;
    } else {
        VEK_STATUS status = TumInitializeControlScreen(screen);
        if (status != VEK_SUCCESS) return status;
        TumSetControlScreenHotKeys(screen, 1);
        screen->FrameColors->BackgroundColor = TUM_BLACK;
    }
    TumSetControlScreenTitle(screen, title);
    _TumAddActionItems(screen, items, with_descriptions);
    screen->Selection = *choice;
    TumRunVerticalMenu(screen, choice);
    TumFreeControlScreenItems(screen);
    if (*choice == TUM_CHOICE_INSERT) TumRepaintScreen();
    return VEK_SUCCESS;
}

VEK_STATUS TumActionMenuFiltered(TUM_CONTROL_SCREEN* screen, const char* title, const TUM_ACTION_ITEM* items,
                                 const uint8_t* enabled, uint8_t* choice, uint8_t with_descriptions) {
    if (screen == nullptr || items == nullptr || enabled == nullptr || choice == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    uint32_t count = RowCount(items);
    uint32_t shown = 0;
    for (uint32_t row = 0; row < count; row++) shown += enabled[row] == 1 ? 1 : 0;
    TUM_ACTION_ITEM* copy = static_cast<TUM_ACTION_ITEM*>(VEK_ALLOCATE(sizeof(TUM_ACTION_ITEM) * (shown + 1)));
    if (copy == nullptr) {
        *choice = TUM_CHOICE_ESCAPE;
        return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    }
    uint8_t start = 0;
    uint32_t at = 0;
    for (uint32_t row = 0; row < count; row++) {
        if (enabled[row] != 1) continue;
        if (row == *choice) start = static_cast<uint8_t>(at);
        copy[at++] = items[row];
    }
    copy[at] = {0, kEndRow, nullptr};

    uint8_t position = start;
    VEK_STATUS status = TumActionMenu(screen, title, copy, &position, with_descriptions);
    *choice = TUM_CHOICE_ESCAPE;
    if (status == VEK_SUCCESS && position < shown) {
        for (uint32_t row = 0, seen = 0; row < count; row++) {
            if (enabled[row] != 1) continue;
            if (seen++ == position) {
                *choice = static_cast<uint8_t>(row);
                break;
            }
        }
    }
    VEK_FREE(copy);
    return status;
}

// ---------------------------------------------------------------------------
// The file-open dialog.

void _TumFileDialogTrapKey(void* screen, uint32_t /*value*/) {
    if (screen != nullptr) static_cast<TUM_CONTROL_SCREEN*>(screen)->Leave = 1;
}

VEK_STATUS _TumAddFileDialogItems(TUM_CONTROL_SCREEN* screen, const TUM_DIRECTORY_ENTRY* entries, uint32_t count,
                                  uint8_t show_extensions, uint8_t no_manual_entry) {
    if (screen == nullptr || (entries == nullptr && count != 0)) return VEK_INVALID_PARAMETER;
    char description[TUM_PRINTF_BUFFER_SIZE];
    char directory[kLongestPath + 2];
    DialogDirectory(directory, sizeof(directory));
    const char* lead = no_manual_entry ? "" : "[F8] Manual Entry  ";
    // A path too long for the box (in columns) or for a description (in
    // bytes) keeps its end, the directory the user is in, behind a '<' that
    // marks the cut, from the start of a character.
    const size_t room = kDescriptionRoom - strlen(lead);
    const size_t bytes = TUM_DESCRIPTION_SIZE - 1 - strlen(lead);
    const size_t length = strlen(directory);
    const char* mark = "";
    const char* shown = directory;
    if (_TumTextColumns(directory) > room || length > bytes) {
        mark = "<";
        shown = directory + length - _TumTextEndLength(directory, room - 1, bytes - 1);
    }
    // Joined by hand: the parts fit by the cut above, which a formatted
    // print's length check cannot see.
    size_t at = 0;
    for (const char* part : {lead, mark, shown}) {
        const size_t left = sizeof(description) - 1 - at;
        const size_t take = strlen(part) < left ? strlen(part) : left;
        memcpy(description + at, part, take);
        at += take;
    }
    description[at] = '\0';
    for (uint32_t i = 0; i < count; i++) {
        char name[TUM_CONTROL_TEXT_SIZE];
        snprintf(name, sizeof(name), "%s", entries[i].Name != nullptr ? entries[i].Name : "");
        if (!show_extensions && entries[i].Kind != TUM_ENTRY_DIRECTORY) {
            char* dot = strchr(name, '.');
            if (dot != nullptr) *dot = '\0';
        }
        uint32_t index = 0;
        VEK_STATUS status = TumAddControlScreenItem(screen, name, i == 0 ? 1 : 0, 0, &index);
        if (status != VEK_SUCCESS) return status;
        TumSetControlScreenItemDescription(screen, index, description);
    }
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

// The part of a directory's listing one run of the list shows.
struct ListingView {
    uint32_t First;  // the listing's index of the view's first entry
    uint32_t Count;  // entries in the view
    uint32_t Total;  // entries in the listing
    int Turn;        // set by the keys: +1 the next view, -1 the one before
};

struct ViewKeys {
    TUM_CONTROL_SCREEN* Screen;
    ListingView* View;
};

void TurnToNextView(void* context, uint32_t) {
    auto* keys = static_cast<ViewKeys*>(context);
    keys->View->Turn = 1;
    keys->Screen->Leave = 1;
}

void TurnToPreviousView(void* context, uint32_t) {
    auto* keys = static_cast<ViewKeys*>(context);
    keys->View->Turn = -1;
    keys->Screen->Leave = 1;
}

// One run of the list over a view of the entries. Where more entries lie
// beyond the view, the edge entry's link that way is none, so its arrow key
// reaches the screen's keys and turns the view; the box names which entries
// are shown.
void RunListing(TUM_CONTROL_SCREEN* screen, const TUM_DIRECTORY_ENTRY* entries, const char* title,
                ListingView* view, uint8_t* choice, uint8_t show_extensions, uint8_t no_manual_entry) {
    TumClearApplicationScreen();
    if (TumInitializeControlScreen(screen) != VEK_SUCCESS) {
        *choice = TUM_CHOICE_ESCAPE;
        return;
    }
    TumSetControlScreenSize(screen, 16, 30);
    const char* box_title = "[Current Directory]";
    if (!no_manual_entry) {
        TumAddControlScreenKey(screen, _TumFileDialogTrapKey, TUM_KEY_F8, screen);
        box_title = "[Current Directory and Controls]";
    }
    const bool before = view->First > 0, after = view->First + view->Count < view->Total;
    ViewKeys keys = {screen, view};
    char titled[TUM_PRINTF_BUFFER_SIZE];
    if (before || after) {
        snprintf(titled, sizeof(titled), "%.*s, entries %u-%u of %u]", static_cast<int>(strlen(box_title) - 1),
                 box_title, static_cast<unsigned>(view->First + 1), static_cast<unsigned>(view->First + view->Count),
                 static_cast<unsigned>(view->Total));
        box_title = titled;
        if (after) TumAddControlScreenKey(screen, TurnToNextView, TUM_KEY_DOWN, &keys);
        if (before) TumAddControlScreenKey(screen, TurnToPreviousView, TUM_KEY_UP, &keys);
    }
    DrawDescriptionBox(screen, box_title);
    // A page of 16 centred on the whole screen would cover the box's title row.
    screen->BottomMargin = 3;
    TumSetControlScreenTitle(screen, title);
    _TumAddFileDialogItems(screen, entries + view->First, view->Count, show_extensions, no_manual_entry);
    if (view->Count > 0) {
        if (before) TumGetControlScreenNode(screen, 0)->Control->Up = nullptr;
        if (after) TumGetControlScreenNode(screen, view->Count - 1)->Control->Down = nullptr;
    }
    screen->Selection = *choice;
    TumRunVerticalMenu(screen, choice);
    TumFreeControlScreenItems(screen);
}

}  // namespace

extern "C" {

char* _TumFileDialogScreen(TUM_CONTROL_SCREEN* screen, const TUM_DIRECTORY_ENTRY* entries, const char* title,
                           uint32_t count, uint8_t* choice, uint8_t show_extensions, uint8_t no_manual_entry) {
    if (screen == nullptr || choice == nullptr) return LastReturnedFile;
    ListingView whole = {0, count, count, 0};
    RunListing(screen, entries, title, &whole, choice, show_extensions, no_manual_entry);
    return LastReturnedFile;
}

char* TumFileOpenDialog(const char* title, uint32_t filter_index, uint32_t order_index, const char** patterns,
                        uint8_t change_directories, uint8_t restore_screen, uint8_t no_manual_entry) {
    static const char* kDefaultPatterns[] = {"!.", nullptr};
    char start[kLongestPath + 2];
    errno = 0;
    if (!DialogDirectory(start, sizeof(start))) {
        // Every path the dialog answers starts with it: without it there is
        // no whole path to answer.
        const int reason = errno;
        if (reason == ERANGE || reason == ENAMETOOLONG || reason == 0) {
            TumErrorMessageBoxf("The file dialog cannot open here:\nthe working directory's path is longer than %u "
                                "characters",
                                static_cast<unsigned>(kLongestPath));
        } else {
            TumErrorMessageBoxf("The file dialog cannot open here:\nthe working directory cannot be read (%s)",
                                strerror(reason));
        }
        return nullptr;
    }
    StartDirectory home;
    if (!HoldWorkingDirectory(&home)) {
        // Not even to be looked into (no search permission): as unreadable.
        const int reason = errno;
        char name[kLongestPath + 2];
        WorkingDirectoryName(name, sizeof(name));
        TumErrorMessageBoxf("Cannot read the directory \"%s\":\n%s", _TumRepeatedText(name).c_str(),
                            reason != 0 ? strerror(reason) : "it cannot be held");
        return nullptr;
    }
    TUM_SCREEN* saved = static_cast<TUM_SCREEN*>(VEK_ALLOCATE(sizeof(TUM_SCREEN)));
    TUM_CONTROL_SCREEN* screen = static_cast<TUM_CONTROL_SCREEN*>(VEK_ALLOCATE(sizeof(TUM_CONTROL_SCREEN)));
    if (saved == nullptr || screen == nullptr) {
        if (saved != nullptr) VEK_FREE(saved);
        if (screen != nullptr) VEK_FREE(screen);
        VEK_OS.Close(home.Fd);
        return nullptr;
    }
    TumSaveScreen(saved);
    const char* shown_title = title != nullptr ? title : kDefaultTitle;

    char* result = nullptr;
    // Where a listing starts: the first view, its first entry.
    uint32_t first = 0, selected = 0;
    // Whether the dialog is in the directory it started in.
    bool in_start = true;
    for (;;) {
        char here[kLongestPath + 2];
        errno = 0;
        if (!DialogDirectory(here, sizeof(here)) && errno == ENOENT) {
            // Removed while it was listed: list the nearest directory above
            // the one the dialog is in.
            if (!ClimbOutOfRemoved()) break;
            in_start = InStart(home);
            first = selected = 0;
        }
        TUM_DIRECTORY_ENTRY* entries = nullptr;
        uint32_t count = TumScanDirectory(".", &entries, filter_index, order_index,
                                          patterns != nullptr ? patterns : kDefaultPatterns);
        // Nothing listed: an empty directory, or one that can no longer be
        // read, which is named by its own name. Walked into, the directory
        // above it is listed again; the start has no list to go back to (and
        // the dialog might not get back into it from above), so the dialog
        // ends there.
        if (count == 0) {
            if (entries != nullptr) TumFreeDirectoryList(entries, 0);
            if (!WorkingDirectoryListable()) {
                const int reason = errno;
                char name[kLongestPath + 2];
                WorkingDirectoryName(name, sizeof(name));
                TumErrorMessageBoxf("Cannot read the directory \"%s\":\n%s", _TumRepeatedText(name).c_str(),
                                    reason != 0 ? strerror(reason) : "it cannot be listed");
                if (!in_start && ClimbAbove()) {
                    in_start = InStart(home);
                    first = selected = 0;
                    continue;
                }
            }
            break;
        }
        if (first >= count) first = 0, selected = 0;
        ListingView view = {first, count - first < kViewEntries ? count - first : kViewEntries, count, 0};
        uint8_t choice = static_cast<uint8_t>(selected < view.Count ? selected : 0);
        RunListing(screen, entries, shown_title, &view, &choice, 1, no_manual_entry);
        if (view.Turn != 0) {
            // The next view starts at its first entry; the one before ends
            // on its last, where the user was heading.
            first = view.Turn > 0 ? first + kViewEntries : first - kViewEntries;
            selected = view.Turn > 0 ? 0 : kViewEntries - 1;
            screen->Leave = 0;
            TumFreeDirectoryList(entries, count);
            continue;
        }
        if (choice < view.Count) {
            const TUM_DIRECTORY_ENTRY& entry = entries[first + choice];
            if (change_directories && entry.Kind == TUM_ENTRY_DIRECTORY) {
                EnterDirectory(entry.Name, home, &in_start);
                TumFreeDirectoryList(entries, count);
                first = selected = 0;
                continue;
            }
            char path[kLongestPath + 1];
            if (!JoinListedName(path, entry.Name, "open")) {
                // Listed again where it was.
                selected = choice;
                TumFreeDirectoryList(entries, count);
                continue;
            }
            // The listing gives a symbolic link's own kind; where it leads
            // decides: a link to a directory is walked into like one, a link
            // that leads nowhere (a loop, a missing target) is named.
            struct stat target = {};
            errno = 0;
            if (VEK_OS.Stat(path, &target) != 0) {
                const int reason = errno != 0 ? errno : ENOENT;
                TumErrorMessageBoxf("Cannot open \"%s\":\n%s", _TumRepeatedText(entry.Name).c_str(), strerror(reason));
                selected = choice;
                TumFreeDirectoryList(entries, count);
                continue;
            }
            if (change_directories && S_ISDIR(target.st_mode)) {
                EnterDirectory(entry.Name, home, &in_start);
                TumFreeDirectoryList(entries, count);
                first = selected = 0;
                continue;
            }
            snprintf(LastReturnedFile, sizeof(LastReturnedFile), "%s", path);
            TumFreeDirectoryList(entries, count);
            TumConvertToForwardSlashes(LastReturnedFile);
            result = LastReturnedFile;
            break;
        }
        // Escape, Insert or F8: no entry.
        TumFreeDirectoryList(entries, count);
        break;
    }
    // Every way out leaves the process where the dialog found it, or, when
    // that has gone, in the nearest directory above it.
    ReturnToStart(home, in_start);
    VEK_OS.Close(home.Fd);
    if (screen->Leave) {
        char* typed = TumInputBox(shown_title, nullptr, TUM_INPUT_ANY, TUM_MB_NORMAL);
        result = typed != nullptr && typed[0] != '\0' ? typed : nullptr;
    }
    if (restore_screen) TumRestoreScreen(saved);
    VEK_FREE(saved);
    VEK_FREE(screen);
    return result;
}

}  // extern "C"
