// Control screens: a list of selectable items in a window, as a vertical
// menu that pages when it is longer than its page or as a menu bar on the top
// row; a description line for the item under the cursor, hot-key letters, and
// screen hot keys that call the owner back. TumRunSelection is the loop that
// answers the chosen item.
#include <cstring>

#include "tum_internal.h"

namespace {

// Limits both the blanks added when an item is drawn and the length of text that
// TumGetControlScreenItemText hands out.
constexpr uint32_t kLongestPaddedText = 78;
// Bounds the nodes the drawing loop looks at, hidden ones included, not the number it draws.
constexpr uint32_t kMostDrawnItems = 400;
// Items past this many are neither placed, linked nor drawn on the menu bar.
constexpr uint32_t kMostBarItems = 50;
constexpr uint32_t kWidestWindow = 79;
constexpr uint32_t kDescriptionEnd = 78;  // the right frame of the description boxes
constexpr size_t kLongestItemText = 79;  // characters an item's text or description keeps

// Takes the low 8 bits, so that an index below the count fits the 8-bit Selection and choice; a
// list of 256 would count as 0.
uint32_t Count(const TUM_CONTROL_SCREEN* screen) { return screen->ItemCount & 0xFF; }

// A list just one longer than its page is shown whole: with a page of 10, 11 items do not page and
// 12 do. The comparison is signed so that an empty list gives -1 instead of a huge unsigned
// number.
bool Pages(const TUM_CONTROL_SCREEN* screen) {
    return screen->PageSize != 0 && static_cast<int32_t>(screen->PageSize) < static_cast<int32_t>(Count(screen)) - 1;
}

// Follows from Pages: with a page of 10, 11 items take 11 rows and 12 items take 10.
uint32_t Rows(const TUM_CONTROL_SCREEN* screen) { return Pages(screen) ? screen->PageSize : Count(screen); }

// Null for an index past the end, so callers test the result instead of the index.
TUM_CONTROL* ControlAt(const TUM_CONTROL_SCREEN* screen, uint32_t index) {
    TUM_CONTROL_NODE* node = TumGetControlScreenNode(screen, index);
    return node != nullptr ? node->Control : nullptr;
}

TUM_CONTROL* LastControl(const TUM_CONTROL_SCREEN* screen) {
    TUM_CONTROL* last = nullptr;
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr; node = node->Next) last = node->Control;
    return last;
}

// A node owns its description and its control. The caller must have taken the node out of the
// list, or have read its Next, before calling this.
void FreeNode(TUM_CONTROL_NODE* node) {
    if (node->Description != nullptr) VEK_FREE(node->Description);
    if (node->Control != nullptr) VEK_FREE(node->Control);
    VEK_FREE(node);
}

bool SameLetter(int a, int b) { return TumToUpper(a) == TumToUpper(b); }

// An item's width is the columns its text takes (a wide character two, a
// character of several bytes one), at most what a control's width holds.
uint8_t ItemColumns(const char* text) {
    // Widths are held in 8 bits; without the cap a text of 256 columns would get width 0.
    const size_t columns = _TumTextColumns(text);
    return static_cast<uint8_t>(columns < 255 ? columns : 255);
}

// Pads an item's text with blanks to `width` columns, as far as it holds.
void PadToColumns(TUM_CONTROL* control, uint32_t width) {
    const size_t columns = _TumTextColumns(control->Text);
    size_t length = strlen(control->Text);
    // Counts columns for the width but bytes for the buffer, and stops while there is still room
    // for the terminator. A text already wider than asked stays as it is.
    for (size_t shown = columns; shown < width && length + 1 < sizeof(control->Text); shown++) {
        control->Text[length++] = ' ';
    }
    control->Text[length] = '\0';
}

// A link leads somewhere else.
bool Leads(const TUM_CONTROL* control, const TUM_CONTROL* link) { return link != nullptr && link != control; }

// Keys are kept in the order they were added, and the dispatcher takes the first match, so an
// earlier key wins over a later one with the same code.
VEK_STATUS AddKey(TUM_CONTROL_SCREEN* screen, TUM_SCREEN_KEY_CALLBACK callback, uint8_t code, uint8_t is_ascii,
                  void* context) {
    if (screen == nullptr || callback == nullptr) return VEK_INVALID_PARAMETER;
    if (screen->KeyCount >= TUM_SCREEN_KEY_COUNT) return _TumMakeStatus(TUM_OUT_OF_RANGE);
    // The three arrays run in parallel: callback, key and context of one entry share this index.
    uint32_t at = screen->KeyCount++;
    screen->KeyCallbacks[at] = callback;
    screen->Keys[at] = {code, is_ascii};
    screen->KeyContexts[at] = context;
    return VEK_SUCCESS;
}

// A frame or panel switched on takes the given colours; 255 takes the scheme's.
void SetStyle(uint8_t* flag, TUM_COLOR_PAIR* pair, uint8_t on, uint32_t foreground, uint32_t background,
              uint32_t scheme_foreground, uint32_t scheme_background) {
    *flag = on;
    // The flag is already set at this point, so switching a frame off keeps its colours, and a
    // screen without a colour pair still gets its flag.
    if (!on || pair == nullptr) return;
    pair->ForegroundColor = foreground != TUM_NO_COLOR ? foreground : scheme_foreground;
    pair->BackgroundColor = background != TUM_NO_COLOR ? background : scheme_background;
}

// The description line of an item, or as many blanks in the screen's colours;
// the cursor and the colours stay as they were.
VEK_STATUS PrintDescription(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* control, bool erase) {
    if (screen == nullptr || control == nullptr) return VEK_INVALID_PARAMETER;
    // The item is found by its Value, which therefore has to be its place in the list. The menus
    // number their items again before they run for this reason.
    TUM_CONTROL_NODE* node = TumGetControlScreenNode(screen, control->Value);
    // An item without a description is normal, and nothing is printed or erased.
    if (node == nullptr || node->Description == nullptr) return VEK_SUCCESS;
    uint8_t row = 0, column = 0;
    TumGetCursorPosition(&row, &column);
    TumSavedColors saved = _TumSaveColors();
    if (erase) {
        _TumSetColors(screen->ForegroundColor, screen->BackgroundColor);
        size_t length = strlen(node->Description);
        // Prints one blank for each byte of the description, at most one row of them, in the
        // screen's own colours so that no coloured strip is left behind.
        if (length > TUM_COLUMNS) length = TUM_COLUMNS;
        TumPrintAt(screen->DescriptionRow, screen->DescriptionColumn, "%*s", static_cast<int>(length), "");
    } else {
        _TumSetColors(screen->DescriptionForegroundColor, screen->DescriptionBackgroundColor);
        // The description boxes end at column 78: a longer text is cut before it.
        char shown[TUM_PRINTF_BUFFER_SIZE];
        snprintf(shown, sizeof(shown), "%s", node->Description);
        if (screen->DescriptionColumn < kDescriptionEnd) _TumCutWithMarker(shown, kDescriptionEnd - screen->DescriptionColumn);
        TumPrintAt(screen->DescriptionRow, screen->DescriptionColumn, "%s", shown);
    }
    _TumRestoreColors(saved);
    TumSetCursorPosition(row, column);
    return VEK_SUCCESS;
}

// Where the items of the laid-out list begin.
void ItemOrigin(const TUM_CONTROL_SCREEN* screen, uint32_t* row, uint32_t* column) {
    // Works from the window as _TumLayoutControlScreen filled it, so the layout has to come first.
    // A frame moves the items in by one, an inner panel by one more, and a paging list leaves a
    // row for the upper scroll mark: with Top 5 and all three, the first item is on row 8.
    const TUM_WINDOW& window = screen->Window;
    uint32_t inset = window.FrameColors != nullptr ? 1 : 0;
    if (window.FrameColors != nullptr && window.InnerColors != nullptr) inset = 2;
    *column = window.Left + inset;
    *row = window.Top + inset + (Pages(screen) ? 1 : 0);
}

// The current item moves to another: the old one is drawn plain, the list
// re-paged (and drawn again) when the target is off the page.
TUM_CONTROL* MoveTo(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* current, TUM_CONTROL* target, bool downwards) {
    // The old item's description goes first, while its Value and row still describe what is on the
    // screen.
    _TumEraseControlDescription(screen, current);
    _TumDrawItemWithHotKey(current, screen->HotKeys);
    // Moving down puts the target on the bottom row of its new page, moving up on the top row. The
    // scroll returns 0 when the target is already visible, and then the list is not drawn again.
    if (_TumScrollControlScreen(screen, target, target->Value, downwards ? 0 : 1)) _TumDrawControlScreenItems(screen);
    _TumShowControlDescription(screen, target);
    // Comes last, because a redrawn list would paint the target in its plain colours again.
    _TumDrawFocusedItem(target);
    return target;
}

// An item wider than the window's interior (a long file name) is cut at its
// right frame, with a marker, instead of drawing over the frame.
void CutToWindow(const TUM_CONTROL_SCREEN* screen, TUM_CONTROL* control) {
    uint32_t right = TUM_COLUMNS - 1;  // the first column the item must leave alone
    if (screen->Frame && !screen->FullScreen) {
        right = screen->Window.Right;
        // Undoes what the layout added. A 20-column text with frame and panel at Left 0 has its
        // column at 2; with a shadow Right is 24, less two is 22, and without one Right is 23,
        // less one is 22. Both leave room for 20.
        if (screen->Shadow && right > 0) right--;
        if (screen->InnerPanel && right > 0) right--;
    }
    // An item that starts at or past the frame gets no room, where a plain subtraction would wrap
    // to a huge one.
    uint32_t room = right > control->Column ? right - control->Column : 0;
    _TumCutWithMarker(control->Text, room);
    // The width has to shrink along with the text, because drawing pads the text with blanks up to
    // it.
    if (control->Width > room) control->Width = static_cast<uint8_t>(room);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Set-up.

VEK_STATUS TumInitializeControlScreen(TUM_CONTROL_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    // Clears the structure without freeing anything, so items and colours of an earlier use must
    // be released with TumFreeControlScreenItems first.
    memset(screen, 0, sizeof(*screen));
    screen->Initialized = 1;
    // The screen owns both colour pairs, and TumFreeControlScreenItems releases them together with
    // the items.
    screen->FrameColors = static_cast<TUM_COLOR_PAIR*>(VEK_ALLOCATE(sizeof(TUM_COLOR_PAIR)));
    screen->InnerColors = static_cast<TUM_COLOR_PAIR*>(VEK_ALLOCATE(sizeof(TUM_COLOR_PAIR)));
    // Either allocation may have failed alone, so the one that succeeded is released and both
    // pointers end up null.
    if (screen->FrameColors == nullptr || screen->InnerColors == nullptr) {
        if (screen->FrameColors != nullptr) VEK_FREE(screen->FrameColors);
        if (screen->InnerColors != nullptr) VEK_FREE(screen->InnerColors);
        screen->FrameColors = screen->InnerColors = nullptr;
        return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    }
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    screen->Frame = scheme.Frame;
    screen->InnerPanel = scheme.InnerPanel;
    screen->Shadow = scheme.Shadow;
    screen->Centered = 1;
    screen->ForegroundColor = screen->DescriptionForegroundColor = scheme.ForegroundColor;
    screen->BackgroundColor = screen->DescriptionBackgroundColor = scheme.BackgroundColor;
    *screen->FrameColors = {scheme.FrameBackgroundColor, scheme.FrameForegroundColor};
    *screen->InnerColors = {scheme.InnerBackgroundColor, scheme.InnerForegroundColor};
    // The second row from the bottom: with 25 rows this is row 23, counted from 0.
    screen->DescriptionRow = static_cast<uint8_t>(Global_MaxRows - 2);
    screen->DescriptionColumn = 2;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenSize(TUM_CONTROL_SCREEN* screen, uint8_t page_size, uint8_t minimum_width) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    screen->PageSize = page_size;
    screen->MinimumWidth = minimum_width;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenTitle(TUM_CONTROL_SCREEN* screen, const char* title) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    // Keeps at most 79 bytes; a null title clears the one set before.
    snprintf(screen->Title, sizeof(screen->Title), "%.79s", title != nullptr ? title : "");
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenHotKeys(TUM_CONTROL_SCREEN* screen, uint8_t on) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    screen->HotKeys = on;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenColors(TUM_CONTROL_SCREEN* screen, uint8_t full_screen, uint8_t use_scheme,
                                     uint32_t background, uint32_t foreground) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    screen->FullScreen = full_screen;
    if (use_scheme) {
        screen->ForegroundColor = _TumScheme().ForegroundColor;
        screen->BackgroundColor = _TumScheme().BackgroundColor;
    } else {
        screen->ForegroundColor = foreground;
        screen->BackgroundColor = background;
        // Own colours also turn the scheme off for the window, or its background would not follow
        // the items.
        screen->Window.BackgroundColor = background;
        screen->Window.UseColorScheme = 0;
    }
    // Recolours the items already in the list. Items added later get their colours when a menu
    // places them.
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr; node = node->Next) {
        node->Control->ForegroundColor = screen->ForegroundColor;
        node->Control->BackgroundColor = screen->BackgroundColor;
    }
    // A full screen has no place for a shadow. Turning full screen off later does not bring the
    // shadow back.
    if (full_screen) screen->Shadow = 0;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenFrame(TUM_CONTROL_SCREEN* screen, uint8_t on, uint32_t foreground,
                                    uint32_t background) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    SetStyle(&screen->Frame, screen->FrameColors, on, foreground, background, scheme.FrameForegroundColor,
             scheme.FrameBackgroundColor);
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenInnerPanel(TUM_CONTROL_SCREEN* screen, uint8_t on, uint32_t foreground,
                                         uint32_t background) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    SetStyle(&screen->InnerPanel, screen->InnerColors, on, foreground, background, scheme.InnerForegroundColor,
             scheme.InnerBackgroundColor);
    return VEK_SUCCESS;
}

// The bound is 16, one past the last colour: a foreground of 16 is taken and
// the console, which refuses it, keeps the colour it had when it is drawn.
VEK_STATUS TumSetControlScreenDescriptionColors(TUM_CONTROL_SCREEN* screen, uint32_t foreground,
                                                uint32_t background) {
    if (screen == nullptr || foreground > 16) return VEK_INVALID_PARAMETER;
    screen->DescriptionForegroundColor = foreground;
    screen->DescriptionBackgroundColor = background;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenDescriptionPosition(TUM_CONTROL_SCREEN* screen, uint32_t row, uint32_t column) {
    // A null screen is reported as out of range here, not as an invalid parameter as in the other
    // setters.
    if (screen == nullptr || column >= TUM_COLUMNS || row >= Global_MaxRows) return _TumMakeStatus(TUM_OUT_OF_RANGE);
    screen->DescriptionRow = static_cast<uint8_t>(row);
    screen->DescriptionColumn = static_cast<uint8_t>(column);
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenSelection(TUM_CONTROL_SCREEN* screen, uint32_t index) {
    // The items have to be added before one can be selected, as the index is checked against the
    // present count.
    if (screen == nullptr || index >= Count(screen)) return VEK_INVALID_PARAMETER;
    screen->Selection = static_cast<uint8_t>(index);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Items.

VEK_STATUS TumAddControlScreenItem(TUM_CONTROL_SCREEN* screen, const char* text, uint8_t select, char hot_key,
                                   uint32_t* index) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    TUM_CONTROL_NODE* node = static_cast<TUM_CONTROL_NODE*>(VEK_ALLOCATE(sizeof(TUM_CONTROL_NODE)));
    if (node == nullptr) return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    node->Control = static_cast<TUM_CONTROL*>(VEK_ALLOCATE(sizeof(TUM_CONTROL)));
    // The node is not in the list yet, so releasing it is all the cleanup there is.
    if (node->Control == nullptr) {
        VEK_FREE(node);
        return VEK_INVALID_PARAMETER;
    }
    TUM_CONTROL* control = node->Control;
    TumInitializeControl(control, TUM_CONTROL_SELECTABLE, 1);
    // 79 whole characters at most: a longer text ends in the cut marker, and
    // the window's frame cuts it further by columns.
    _TumCopyWholeCharacters(control->Text, sizeof(control->Text), text, kLongestItemText);
    control->HotKey = hot_key;
    node->HotKey = hot_key;
    // The node is appended at the tail, so the old count is its place in the list, and Value
    // starts out equal to the index.
    uint32_t new_index = screen->ItemCount;
    control->Value = new_index;
    // Measured after the copy, so that the width belongs to the text as kept, cut marker included.
    control->Width = ItemColumns(control->Text);
    TUM_CONTROL_NODE** tail = &screen->Items;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = node;
    screen->ItemCount++;
    // When several items are added with select set, the last one is selected.
    if (select) screen->Selection = static_cast<uint8_t>(new_index);
    if (index != nullptr) *index = new_index;
    return VEK_SUCCESS;
}

VEK_STATUS TumSetControlScreenItemDescription(TUM_CONTROL_SCREEN* screen, uint32_t index, const char* text) {
    TUM_CONTROL_NODE* node = screen != nullptr ? TumGetControlScreenNode(screen, index) : nullptr;
    if (node == nullptr || text == nullptr) return VEK_INVALID_PARAMETER;
    // The new text is allocated and filled before the old one is released, so a failed allocation
    // keeps the old description.
    char* description = static_cast<char*>(VEK_ALLOCATE(TUM_DESCRIPTION_SIZE));
    if (description == nullptr) return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    _TumCopyWholeCharacters(description, TUM_DESCRIPTION_SIZE, text, kLongestItemText);
    if (node->Description != nullptr) VEK_FREE(node->Description);
    node->Description = description;
    return VEK_SUCCESS;
}

VEK_STATUS TumRemoveControlScreenItem(TUM_CONTROL_SCREEN* screen, uint32_t index) {
    if (screen == nullptr || index >= Count(screen)) return VEK_INVALID_PARAMETER;
    // Points at the link that leads to the node, so removing the first item needs no case of its
    // own.
    TUM_CONTROL_NODE** link = &screen->Items;
    for (uint32_t i = 0; i < index && *link != nullptr; i++) link = &(*link)->Next;
    TUM_CONTROL_NODE* node = *link;
    if (node == nullptr) return VEK_INVALID_PARAMETER;
    *link = node->Next;
    FreeNode(node);
    // Items behind the removed one keep their old Value until a menu runs and numbers the list
    // again.
    screen->ItemCount--;
    return VEK_SUCCESS;
}

// Ends the use of the screen, not just of its items, since the colour pairs go too. Another run
// needs TumInitializeControlScreen first.
VEK_STATUS TumFreeControlScreenItems(TUM_CONTROL_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    TUM_CONTROL_NODE* node = screen->Items;
    while (node != nullptr) {
        // Read before the node is released, as the node may not be touched afterwards.
        TUM_CONTROL_NODE* next = node->Next;
        FreeNode(node);
        node = next;
    }
    screen->Items = nullptr;
    screen->ItemCount = 0;
    screen->Selection = 0;
    if (screen->FrameColors != nullptr) VEK_FREE(screen->FrameColors);
    if (screen->InnerColors != nullptr) VEK_FREE(screen->InnerColors);
    // With the pointers and the list cleared, a second call finds nothing to release.
    screen->FrameColors = screen->InnerColors = nullptr;
    // The window holds copies of the two pointers just freed, so they are cleared as well.
    screen->Window.FrameColors = screen->Window.InnerColors = nullptr;
    return VEK_SUCCESS;
}

uint8_t TumGetControlScreenItemCount(const TUM_CONTROL_SCREEN* screen) {
    return screen != nullptr ? static_cast<uint8_t>(Count(screen)) : 0;
}

// Counts along the list, so the cost grows with the index. Callers rely on null for an index past
// the end.
TUM_CONTROL_NODE* TumGetControlScreenNode(const TUM_CONTROL_SCREEN* screen, uint32_t index) {
    if (screen == nullptr || index >= Count(screen)) return nullptr;
    TUM_CONTROL_NODE* node = screen->Items;
    for (uint32_t i = 0; i < index && node != nullptr; i++) node = node->Next;
    return node;
}

// The destination needs 79 bytes, 78 for the text and one for the terminator. A longer text is
// refused, not cut, and a text that has been drawn comes back with its padding blanks.
VEK_STATUS TumGetControlScreenItemText(const TUM_CONTROL_SCREEN* screen, uint32_t index, char* destination) {
    TUM_CONTROL* control = ControlAt(screen, index);
    if (control == nullptr || destination == nullptr || strlen(control->Text) > kLongestPaddedText) {
        return VEK_INVALID_PARAMETER;
    }
    memcpy(destination, control->Text, strlen(control->Text) + 1);
    return VEK_SUCCESS;
}

VEK_STATUS TumAddControlScreenKey(TUM_CONTROL_SCREEN* screen, TUM_SCREEN_KEY_CALLBACK callback, uint8_t code,
                                  void* context) {
    // The 0 marks a code from a special key, so a character with the same number does not trigger
    // the callback.
    return AddKey(screen, callback, code, 0, context);
}

VEK_STATUS TumAddControlScreenCharKey(TUM_CONTROL_SCREEN* screen, TUM_SCREEN_KEY_CALLBACK callback, char character,
                                      void* context) {
    // Kept as a character, which the dispatcher compares without regard to case.
    return AddKey(screen, callback, static_cast<uint8_t>(character), 1, context);
}

// ---------------------------------------------------------------------------
// Layout and drawing.

uint32_t _TumGetControlScreenWidth(const TUM_CONTROL_SCREEN* screen) {
    uint32_t width = 0;
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr; node = node->Next) {
        uint32_t length = static_cast<uint32_t>(_TumTextColumns(node->Control->Text));
        if (length > width) width = length;
    }
    uint32_t title = static_cast<uint32_t>(_TumTextColumns(screen->Title));
    // A title wider than the items gets two columns more: items of 20 with a title of 22 give 24,
    // while a title of 20 leaves 20.
    if (title > width) width = title + 2;
    return width;
}

// Fills in the window and also draws its background, so whatever was printed there has to be drawn
// again afterwards.
VEK_STATUS _TumLayoutControlScreen(TUM_CONTROL_SCREEN* screen, TUM_WINDOW* window) {
    if (screen == nullptr || window == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t width = _TumGetControlScreenWidth(screen);
    if (width > kWidestWindow) width = kWidestWindow;
    uint32_t rows = Rows(screen);
    int32_t max_rows = Global_MaxRows;

    // A full screen is cleared and framed as a whole; the window then gets just a position for the
    // items, without a right or bottom edge.
    if (screen->FullScreen) {
        TumClearScreen();
        if (screen->Frame) {
            TUM_WINDOW whole = {};
            whole.Bottom = static_cast<uint8_t>(max_rows - 1);
            whole.Right = TUM_COLUMNS - 1;
            whole.FrameColors = screen->FrameColors;
            whole.Fill = 1;
            whole.BackgroundColor = screen->BackgroundColor;
            TumDrawWindow(&whole);
            // Set when there is a frame; _TumDrawControlScreenItems draws nothing while the window
            // has no frame colours.
            window->FrameColors = screen->FrameColors;
        }
        if (screen->Centered) {
            window->Left = static_cast<uint8_t>((TUM_COLUMNS - width) / 2);
            // Compared first, because the subtraction is unsigned and more rows than the screen
            // has would wrap around.
            window->Top = static_cast<uint8_t>(max_rows > static_cast<int32_t>(rows) ? (max_rows - rows) / 2 : 0);
        } else if (screen->Frame) {
            window->Left = screen->Left;
            window->Top = screen->Top;
        }
        return VEK_SUCCESS;
    }

    // The minimum width counts the interior; frame and panel come on top of it.
    uint32_t wide = width > screen->MinimumWidth ? width : screen->MinimumWidth;
    uint32_t high = rows;
    if (screen->Frame) {
        // Frame and panel each take two columns and two rows, capped at the screen: a text area of
        // 20 by 5 becomes 22 by 7, and 24 by 9 with a panel.
        wide = wide + 2 > kWidestWindow ? kWidestWindow : wide + 2;
        high = high + 2 > static_cast<uint32_t>(max_rows) ? max_rows : high + 2;
        if (screen->InnerPanel) {
            wide = wide + 2 > kWidestWindow ? kWidestWindow : wide + 2;
            high = high + 2 > static_cast<uint32_t>(max_rows) ? max_rows : high + 2;
        }
    }
    // Right and Bottom are the last column and row themselves, so a size of 22 ends 21 past the
    // left edge. With a shadow the extra column and row stay.
    if (!screen->Shadow) {
        if (wide > 0) wide--;
        if (high > 0) high--;
    }
    int32_t height = static_cast<int32_t>(high);
    // Makes room for the two scroll marks. A framed page of 10 without shadow has height 12 - 1 +
    // 2 = 13: frame, mark, ten items, mark and frame are rows 0 to 13 of the window.
    if (Pages(screen)) height += screen->Frame ? 2 : 4;
    // Set even when the frame is switched off, so ItemOrigin still moves the items in by one and
    // the items can still be redrawn.
    window->FrameColors = screen->FrameColors;
    window->InnerColors = screen->InnerPanel ? screen->InnerColors : nullptr;
    int32_t top = screen->Top;
    int32_t left = screen->Left;
    if (screen->Centered) {
        left = (TUM_COLUMNS - static_cast<int32_t>(wide)) / 2;
        // A bottom margin moves the window up: with 25 rows, height 13 and margin 4, top is (25 -
        // 13 - 4) / 2 = 4 instead of 6. When that gives a negative top, the margin is ignored.
        top = (max_rows - height - screen->BottomMargin) / 2;
        if (screen->BottomMargin == 0 || top < 0) top = (max_rows - height) / 2;
    }
    // One row higher for a paging list, whose height was increased by the marks; the next line
    // catches a window that was already at the top.
    if (Pages(screen)) top--;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    window->Left = static_cast<uint8_t>(left);
    window->Top = static_cast<uint8_t>(top);
    window->Right = static_cast<uint8_t>(left + static_cast<int32_t>(wide));
    window->Bottom = static_cast<uint8_t>(top + height);
    window->Fill = 1;
    window->Shadow = screen->Shadow;
    // An empty title is passed as null, so the window is given no title at all instead of an empty
    // one.
    window->Title = screen->Title[0] != '\0' ? screen->Title : nullptr;
    window->BackgroundColor = screen->BackgroundColor;
    if (screen->Frame) TumDrawWindow(window);
    return VEK_SUCCESS;
}

VEK_STATUS _TumDrawScrollMarks(const TUM_WINDOW* window, uint8_t at_top, uint8_t at_bottom) {
    if (window == nullptr) return VEK_INVALID_PARAMETER;
    TumSavedColors saved = _TumSaveColors();
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    _TumSetColors(scheme.ForegroundColor, scheme.BackgroundColor);
    // The marks are three columns wide, so they start one left of the middle: Left 10 and Right 40
    // give 15 + 10 - 1 = 24, with the tip of the arrow on column 25.
    uint32_t column = (window->Right - window->Left) / 2u + window->Left - 1u;
    // Dashes mean the list ends here, an arrow that there is more in that direction.
    TumPrintAt(window->Top + 1u, column, "%s", at_top ? "---" : " /\\");
    // Keeps the unsigned row from wrapping when the window has no bottom edge.
    if (window->Bottom >= 1) TumPrintAt(window->Bottom - 1u, column, "%s", at_bottom ? "---" : " \\/");
    _TumRestoreColors(saved);
    return VEK_SUCCESS;
}

void _TumHideControlScreenItems(TUM_CONTROL_SCREEN* screen) {
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr; node = node->Next) node->Control->Visible = 0;
}

VEK_STATUS _TumDrawControlScreenItems(TUM_CONTROL_SCREEN* screen) {
    if (screen == nullptr) return VEK_INVALID_PARAMETER;
    // Draws the window again, which wipes the old page, so the visible items follow and the caller
    // has to draw the focused one afterwards.
    _TumLayoutControlScreen(screen, &screen->Window);
    if (screen->Window.FrameColors == nullptr) return VEK_SUCCESS;
    bool first_visible = false, last_visible = false;
    uint32_t looked = 0;
    TUM_CONTROL* last = LastControl(screen);
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr && looked < kMostDrawnItems;
         node = node->Next, looked++) {
        // Rows and visibility are set elsewhere, by the vertical menu at the start and by the
        // scroll later; this loop just follows them.
        if (!node->Control->Visible) continue;
        _TumDrawItemWithHotKey(node->Control, screen->HotKeys);
        // Notes whether the first and the last item are on the page, which decides between dashes
        // and arrows in the marks.
        if (node == screen->Items) first_visible = true;
        if (node->Control == last) last_visible = true;
    }
    if (Pages(screen)) _TumDrawScrollMarks(&screen->Window, first_visible, last_visible);
    return VEK_SUCCESS;
}

// Changes rows and visibility and draws nothing. It returns 1 when the page changed, which tells
// the caller to redraw; a target already visible changes nothing.
uint8_t _TumScrollControlScreen(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* target, uint32_t /*index*/,
                                uint8_t target_on_top) {
    if (screen == nullptr || target == nullptr || !Pages(screen) || target->Visible) return 0;
    TUM_CONTROL* first = ControlAt(screen, 0);
    if (first == nullptr) return 0;
    // The row of item 0 serves as the top row of the page, and is read before any row is changed.
    uint32_t first_row = first->Row;
    // Everything is hidden first, so that just the items met on the walk below belong to the new
    // page.
    _TumHideControlScreenItems(screen);
    uint32_t page = screen->PageSize;
    if (!target_on_top) {
        TUM_CONTROL* at = target;
        for (uint32_t i = 0; i < page && at != nullptr; i++) {
            // Fills the page upwards from the target. With page 10, top row 5 and target item 12,
            // item 12 gets row 14, item 11 row 13, and item 3 row 5.
            at->Row = static_cast<uint8_t>(first_row + page - 1 - i);
            at->Visible = 1;
            // A link that is null or leads back to the same item marks the end of the list.
            if (!Leads(at, at->Up)) break;
            at = at->Up;
        }
    } else {
        TUM_CONTROL* at = target;
        for (uint32_t i = 0; i < page && at != nullptr; i++) {
            // Fills the page downwards from the target; near the end of the list fewer items are
            // placed and the rest of the page stays blank.
            at->Row = static_cast<uint8_t>(first_row + i);
            at->Visible = 1;
            if (!Leads(at, at->Down)) break;
            at = at->Down;
        }
    }
    return 1;
}

// Also changes the control: the text keeps the blanks added here and the width may be adjusted.
// _TumDrawFocusedItem prints that same text, so the highlighted bar gets the full width.
VEK_STATUS _TumDrawItemWithHotKey(TUM_CONTROL* control, uint8_t highlight) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSetCursorState(FALSE);
    // Keeps the item out of the last screen column.
    if (control->Column + control->Width >= TUM_COLUMNS) control->Width = static_cast<uint8_t>(TUM_COLUMNS - 1 - control->Column);
    uint32_t pad = control->Width < kLongestPaddedText ? control->Width : kLongestPaddedText;
    PadToColumns(control, pad);
    const uint8_t columns = ItemColumns(control->Text);
    // The text may be wider than the width, since padding does not shorten it; the width then
    // grows to cover what is printed.
    if (columns > control->Width) control->Width = columns;

    TumSavedColors saved = _TumSaveColors();
    const char* hot = nullptr;
    // The first occurrence of the letter is marked, in either case. Without one in the text, the
    // item is printed plain, though the key still works.
    if (highlight && control->HotKey != 0) {
        for (const char* c = control->Text; *c != '\0'; c++) {
            if (SameLetter(*c, control->HotKey)) {
                hot = c;
                break;
            }
        }
    }
    _TumSetColors(control->ForegroundColor, control->BackgroundColor);
    if (hot == nullptr) {
        TumPrintAt(control->Row, control->Column, "%s", control->Text);
    } else {
        // A byte offset, good for copying but not for placing. It is less than the text's size, so
        // the copy and its terminator fit the buffer of the same size.
        size_t before = static_cast<size_t>(hot - control->Text);
        // The letter's column: the columns of the text before it.
        char leading[TUM_CONTROL_TEXT_SIZE];
        memcpy(leading, control->Text, before);
        leading[before] = '\0';
        // Measured in columns because a wide character before the letter takes two; the byte
        // offset would put the letter in the wrong place.
        const uint32_t at = static_cast<uint32_t>(_TumTextColumns(leading));
        TumPrintAt(control->Row, control->Column, "%s", leading);
        const TUM_COLOR_SCHEME& scheme = _TumScheme();
        _TumSetColors(scheme.HighlightForegroundColor, scheme.HighlightBackgroundColor);
        TumPrintAt(control->Row, control->Column + at, "%c", *hot);
        _TumSetColors(control->ForegroundColor, control->BackgroundColor);
        // Skipped when the letter is the last character of the text.
        if (hot[1] != '\0') TumPrintAt(control->Row, control->Column + at + 1, "%s", hot + 1);
    }
    _TumRestoreColors(saved);
    return VEK_SUCCESS;
}

// Expects the text to be padded already by _TumDrawItemWithHotKey. It leaves the item's plain
// colours set, instead of restoring the ones it found.
VEK_STATUS _TumDrawFocusedItem(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSetCursorState(FALSE);
    _TumSetColors(control->FocusForegroundColor, control->FocusBackgroundColor);
    TumPrintAt(control->Row, control->Column, "%s", control->Text);
    _TumSetColors(control->ForegroundColor, control->BackgroundColor);
    return VEK_SUCCESS;
}

VEK_STATUS _TumShowControlDescription(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* control) {
    return PrintDescription(screen, control, false);
}

VEK_STATUS _TumEraseControlDescription(TUM_CONTROL_SCREEN* screen, TUM_CONTROL* control) {
    return PrintDescription(screen, control, true);
}

// Calls the first entry with the same kind and code, passing its own context and the current
// item's Value. The result says that the key was used up, not how the callback fared.
uint8_t _TumDispatchControlScreenHotKey(TUM_CONTROL_SCREEN* screen, const TUM_KEYSTROKE* key, uint32_t value) {
    for (uint32_t i = 0; i < screen->KeyCount && i < TUM_SCREEN_KEY_COUNT; i++) {
        const TUM_KEYSTROKE& wanted = screen->Keys[i];
        if (wanted.IsAscii != key->IsAscii) continue;
        if (!SameLetter(wanted.Code, key->Code)) continue;
        screen->KeyCallbacks[i](screen->KeyContexts[i], value);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Running.

int32_t TumRunSelection(TUM_CONTROL_SCREEN* screen) {
    if (screen == nullptr) return TUM_SELECTION_ESCAPE;
    // The stored selection may be past the end after items were removed; the first item is used
    // then.
    if (screen->Selection >= Count(screen)) screen->Selection = 0;
    TUM_CONTROL_NODE* node = TumGetControlScreenNode(screen, screen->Selection);
    if (node == nullptr) {
        VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES, "Error: Current selection item is invalid!");
        return TUM_SELECTION_ESCAPE;
    }
    // The menu has drawn the first page, so a selection beyond it needs a scroll before the loop
    // starts: with a page of 10, item 12 ends up on the bottom row.
    if (screen->PageSize != 0 && Pages(screen) && screen->Selection >= screen->PageSize) {
        // Makes sure the scroll does its work, as it does nothing for an item marked visible.
        node->Control->Visible = 0;
        _TumScrollControlScreen(screen, node->Control, screen->Selection, 0);
        _TumDrawControlScreenItems(screen);
    }
    TUM_CONTROL* current = node->Control;
    TumSetCursorState(FALSE);
    _TumShowControlDescription(screen, current);
    _TumDrawFocusedItem(current);

    for (;;) {
        if (current == nullptr) {
            VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES, "Error: Current 'Control' is invalid!");
            return TUM_SELECTION_ESCAPE;
        }
        TUM_KEYSTROKE key;
        _TumReadScreenKey(&key);
        // Characters skip the cursor keys, since a character code may equal the code of a special
        // key.
        if (!key.IsAscii) {
            TUM_CONTROL* target = nullptr;
            bool downwards = true, arrow = true;
            switch (key.Code) {
            case TUM_KEY_RIGHT: target = current->Right; break;
            case TUM_KEY_LEFT: target = current->Left; downwards = false; break;
            case TUM_KEY_DOWN: target = current->Down; break;
            case TUM_KEY_UP: target = current->Up; downwards = false; break;
            case TUM_KEY_PAGE_DOWN:
            case TUM_KEY_PAGE_UP: {
                downwards = key.Code == TUM_KEY_PAGE_DOWN;
                // A page key moves one item less than a page, so that one old item stays in sight:
                // with a page of 10, item 9 leads to item 18 and the new page shows 9 to 18. A
                // list no longer than its page moves by its whole length.
                uint32_t n = screen->PageSize != 0 && screen->PageSize < Count(screen) ? screen->PageSize
                                                                                      : Count(screen);
                TUM_CONTROL* at = current;
                for (uint32_t step = 1; n > 1 && step < n; step++) {
                    TUM_CONTROL* next = downwards ? at->Down : at->Up;
                    // Stops at the first or last item, so a page key near the end goes as far as
                    // it can.
                    if (!Leads(at, next)) break;
                    at = next;
                }
                target = at;
                break;
            }
            default: arrow = false; break;
            }
            if (arrow && Leads(current, target)) {
                current = MoveTo(screen, current, target, downwards);
                continue;
            }
            // A link that is none passes the key on to the screen's hot keys.
            if (arrow && (target != nullptr || key.Code == TUM_KEY_PAGE_DOWN || key.Code == TUM_KEY_PAGE_UP)) continue;
        }
        // Tested before the screen's hot keys, so no callback can take Enter over.
        if (key.Code == TUM_KEY_ENTER) {
            _TumEraseControlDescription(screen, current);
            return static_cast<int32_t>(current->Value);
        }
        // Goes before Escape, Insert and the item letters, so a screen can give any of those keys
        // a meaning of its own.
        if (_TumDispatchControlScreenHotKey(screen, &key, current->Value)) {
            // A callback ends the menu by setting Leave, and the caller sees this as an Escape.
            if (screen->Leave) return TUM_SELECTION_ESCAPE;
            continue;
        }
        if (key.Code == TUM_KEY_ESCAPE) return TUM_SELECTION_ESCAPE;
        if (!key.IsAscii && key.Code == TUM_KEY_INSERT) return TUM_SELECTION_INSERT;
        // The item letters come last. The first item with the letter is returned at once, even
        // when it is on another page, without moving the cursor to it.
        if (screen->HotKeys && key.IsAscii) {
            for (TUM_CONTROL_NODE* item = screen->Items; item != nullptr; item = item->Next) {
                if (item->Control->HotKey != 0 && SameLetter(item->Control->HotKey, key.Code)) {
                    _TumEraseControlDescription(screen, current);
                    return static_cast<int32_t>(item->Control->Value);
                }
            }
        }
    }
}

VEK_STATUS TumRunVerticalMenu(TUM_CONTROL_SCREEN* screen, uint8_t* choice) {
    if (screen == nullptr || choice == nullptr) return VEK_INVALID_PARAMETER;
    // Has to come before ItemOrigin, which reads the window's position and colours from it.
    _TumLayoutControlScreen(screen, &screen->Window);
    uint32_t start_row = 0, start_column = 0;
    ItemOrigin(screen, &start_row, &start_column);
    bool inner = screen->Frame && screen->InnerPanel && !screen->FullScreen && screen->InnerColors != nullptr;
    uint32_t rows = Rows(screen);
    TUM_CONTROL* previous = nullptr;
    uint32_t i = 0;
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr; node = node->Next, i++) {
        TUM_CONTROL* control = node->Control;
        // A row or column of 0 means not placed yet. Positions set by the caller or by an earlier
        // run are kept, and the others count down from the origin: with start row 5, item 3 gets
        // row 8.
        if (control->Column == 0) control->Column = static_cast<uint8_t>(start_column);
        if (control->Row == 0) control->Row = static_cast<uint8_t>(start_row + i);
        // Needs the column set above, as the room is measured from it.
        CutToWindow(screen, control);
        control->ForegroundColor = inner ? screen->InnerColors->ForegroundColor : screen->ForegroundColor;
        control->BackgroundColor = inner ? screen->InnerColors->BackgroundColor : screen->BackgroundColor;
        // Numbers the items by their present order, so that the result, the descriptions and the
        // hot-key callbacks agree after a removal.
        control->Value = i;
        if (previous != nullptr) {
            // A link to the item itself counts as unset and is filled in, while links made by the
            // caller stay. The two ends are not joined, so the cursor does not wrap around.
            if (control->Up == control) control->Up = previous;
            if (previous->Down == previous) previous->Down = control;
        }
        control->Select = _TumMessageBoxSelectAction;
        // The list opens on its first page; TumRunSelection scrolls on when the selection lies
        // beyond it.
        control->Visible = i < rows ? 1 : 0;
        if (control->Visible) _TumDrawItemWithHotKey(control, screen->HotKeys);
        previous = control;
    }
    if (Pages(screen)) _TumDrawScrollMarks(&screen->Window, 1, 0);
    // The choice keeps the low 8 bits of this result, so callers have to compare it with Escape
    // and Insert codes in their 8-bit form.
    int32_t result = TumRunSelection(screen);
    *choice = static_cast<uint8_t>(result);
    return VEK_SUCCESS;
}

VEK_STATUS TumRunHorizontalMenu(TUM_CONTROL_SCREEN* screen, uint8_t* choice) {
    if (screen == nullptr || choice == nullptr) return VEK_INVALID_PARAMETER;
    const TUM_COLOR_SCHEME& scheme = _TumScheme();
    // With a frame around the screen the bar moves to row 1, inside the frame.
    uint32_t bar_row = scheme.ScreenFrame ? 1 : 0;
    bool inner = screen->InnerPanel && screen->InnerColors != nullptr;
    if (inner) {
        TumSavedColors saved = _TumSaveColors();
        _TumSetColors(screen->InnerColors->ForegroundColor, screen->InnerColors->BackgroundColor);
        if (bar_row == 1) {
            // Blanks the bar between the frame's two sides, so the gaps between items show the
            // panel colour as well.
            TumPrintAt(1, 1, "%78s", "");
        } else {
            // Without a frame the bar covers the whole row.
            char blanks[TUM_COLUMNS + 1];
            memset(blanks, ' ', TUM_COLUMNS);
            blanks[TUM_COLUMNS] = '\0';
            TumSetCursorPosition(0, 0);
            TumPrintf("%s", blanks);
        }
        _TumRestoreColors(saved);
    }
    TUM_CONTROL* previous = nullptr;
    uint32_t i = 0;
    for (TUM_CONTROL_NODE* node = screen->Items; node != nullptr && i < kMostBarItems; node = node->Next, i++) {
        TUM_CONTROL* control = node->Control;
        // Measured anew on each run, since the next item's column depends on it.
        control->Width = ItemColumns(control->Text);
        // Leaves two blank columns between items: the first at column 1 with width 6 puts the
        // second at 1 + 6 + 2 = 9.
        control->Column = previous == nullptr ? 1 : static_cast<uint8_t>(previous->Column + previous->Width + 2);
        control->Row = static_cast<uint8_t>(bar_row);
        control->ForegroundColor = inner ? screen->InnerColors->ForegroundColor : screen->ForegroundColor;
        control->BackgroundColor = inner ? screen->InnerColors->BackgroundColor : screen->BackgroundColor;
        control->Value = i;
        if (previous != nullptr) {
            // Unlike the vertical menu, this sets the links whatever they were. The bar's two ends
            // are not joined to each other.
            control->Left = previous;
            previous->Right = control;
        }
        control->Select = _TumMessageBoxSelectAction;
        // The hot-key letters are marked here even when the screen has HotKeys off.
        _TumDrawItemWithHotKey(control, 1);
        previous = control;
    }
    int32_t result = TumRunSelection(screen);
    *choice = static_cast<uint8_t>(result);
    return VEK_SUCCESS;
}

}  // extern "C"
