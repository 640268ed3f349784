// Register list screens: a list of registers of one adapter, each a line with
// its name, offset and live value, shown whole or as a bit field, in one or
// two columns; editable lists write through the value pop-up, every list can
// be refreshed and dumped to a text file, and PHY lists carry a panel with
// the PHY's identity and keys for its page, address and a start offset.
// One table holds each register space's value digits, offset label, first
// row, offset width and dump format; one table the PHY panel's vendor lines.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tum_internal.h"
#include "vek_device.h"
#include "vek_oscalls.h"
#include "vek_slots.h"

extern "C" {
// The register editors' selections, kept between screens (defined with the value editors).
extern uint16_t Global_PhyPageSelected;
}

namespace {

// Compared in _TumLayoutRegisterList with the summed widths of names, offsets and values. At the
// limit of 75 a two-column list ends in screen column 78, one short of the window's right edge at
// 79.
constexpr uint32_t kWidestScreen = 75;
// Limit on entries plus the space's ExtraRows before the automatic layout turns to two columns: 20
// MAC registers stay in one column, but of PHY registers, with 2 extra rows, 18 stay and 19 are
// split.
constexpr uint32_t kOneColumnRows = 20;
constexpr uint32_t kMultipleValueField = 8;
constexpr uint32_t kFortyGigabitModule = 5;
// VekGetPhyAddress gives this value when there is no PHY. It does not fit in 16 bits, which the F8
// branch of _TumRegisterListScreen relies on to tell it from a usable address.
constexpr uint32_t kNoPhy = 0xFFFFFFFFu;
// Compared with the whole 32-bit identifier, so the revision in its low four bits must match as
// well.
constexpr uint32_t kPagedPhyNeedingPageZero = 0x02A80380u;
constexpr uint32_t kPhyPageRegister = 31;
// Returned by _TumDrawRegisterListScreen when ReadValues meets a space it has no reader for.
constexpr uint32_t kMissingSpace = 1;

// One row of the register spaces table; a dump without headings writes nothing.
struct SpaceInfo {
    uint32_t Space;
    // Hex digits of a full value. It also becomes the control's width in lists of one space, even
    // for entries that are narrow bit fields.
    uint32_t Digits;
    const char* OffsetLabel;
    uint32_t FirstRow;
    // Columns kept for the 0x prefix and the offset's digits. The layout adds one more before the
    // value, so a MAC offset (0x plus 5 digits, 7 columns) in a width of 8 leaves two blanks
    // before its value.
    uint32_t OffsetWidth;
    // Added to the entry count when the automatic layout picks one or two columns. It is 2 for the
    // spaces that start at row 4 instead of row 2, since they have two rows fewer to fill.
    uint32_t ExtraRows;
    const char* DumpHeading;
    const char* DumpColumns;
    // Kept apart from OffsetLabel because the two may differ: PHY offsets take four digits on the
    // screen and five in the dump.
    const char* DumpOffset;
    bool DumpName;
};

constexpr char kDescribed[] = "Offset   Value     Description\n";
// A space without a row here is refused by _TumRegisterListScreen. A new row also needs its cases
// in SaveFor and EntryPopUpFor, because both fall back to the MAC callbacks without any error.
constexpr SpaceInfo kSpaces[] = {
    {TUM_SPACE_MAC, 8, "%05x", 2, 8, 0, "MAC Registers\n", kDescribed, "%05x", true},
    {TUM_SPACE_PHY, 4, "%04x", 4, 6, 2, "PHY Registers\n", "Offset   Value\n", "%05x", false},
    {TUM_SPACE_MPHY, 8, "%08x", 2, 11, 0, "mPHY Registers\n", "Offset      Value\n", "%08x", false},
    {TUM_SPACE_PCI, 8, "%05x", 2, 8, 0, "Pci Registers\n", kDescribed, "%05x", true},
    {TUM_SPACE_ANALOG, 2, "%04x", 2, 6, 0, "Analog Registers\n", kDescribed, "%05x", true},
    {TUM_SPACE_INDEXED_MAC, 8, "%05x", 2, 8, 0, "MAC Registers\n", kDescribed, "%05x", true},
    {TUM_SPACE_EEPROM, 4, "%04x", 4, 6, 2, "EEPROM Values\n", kDescribed, "%05x", true},
    {TUM_SPACE_PCI_EXPRESS, 8, "%05x", 2, 8, 0, "Pci(e) Registers\n", kDescribed, "%05x", true},
    {TUM_SPACE_MULTIPLE, 8, "%05x", 2, 7, 0, "Register Contents\n", kDescribed, "%05x", true},
    {TUM_SPACE_SWITCH, 8, "%04x", 2, 8, 0, nullptr, nullptr, nullptr, false},
    {TUM_SPACE_SIDEBAND, 8, "%08x", 2, 11, 0, "NEXA SB Registers\n", "Offset      Value\n", "%08x", false},
};

// Null for a space that is not in the table. DrawEntries uses the result unchecked, which holds
// because ReadValues has already ended the drawing if the list has an entry of an unknown space.
const SpaceInfo* InfoOf(uint32_t space) {
    for (const SpaceInfo& info : kSpaces) {
        if (info.Space == space) return &info;
    }
    return nullptr;
}

// The vendor line of the PHY panel, by the upper half of the PHY identifier.
struct PhyVendor {
    uint16_t Code;
    const char* Name;
    bool ShowsRevision;
    // Asks the adapter for the firmware version; ShowsRevision alone decides whether a line is
    // printed for it.
    bool ReadsRevision;
};
constexpr PhyVendor kPhyVendors[] = {
    {0x13, "Morvo-L1", false, false},   {0x4D, "Morvo-Ath", false, true}, {0xA1, "Morvo-Tn", true, true},
    {0x141, "Morvo-M", false, false},   {0x154, "Morvo", false, false},   {0x2A8, "Morvo", false, false},
    {0x342, "Morvo-Al", true, true},    {0x3A1, "Morvo-AQ", true, true},  {0x67C9, "Morvo-CHD", false, false},
};

uint32_t EntryOffset(const TUM_REGISTER_ENTRY& entry) {
    // TumAddRegisterEntry writes the offset as decimal text, so the base here must stay 10
    // although offsets are shown in hex.
    return static_cast<uint32_t>(strtoul(entry.OffsetText, nullptr, 10));
}

uint32_t ValueDigits(const TUM_REGISTER_LIST& list, const TUM_REGISTER_ENTRY& entry) {
    // In a list of one space every value gets the full digits of that space. Only mixed lists size
    // each value by its bit count.
    if (list.Space != TUM_SPACE_MULTIPLE) {
        const SpaceInfo* info = InfoOf(list.Space);
        return info != nullptr ? info->Digits : 0;
    }
    uint32_t cap = 8;
    if (entry.Space == TUM_SPACE_PHY || entry.Space == TUM_SPACE_EEPROM) cap = 4;
    if (entry.Space == TUM_SPACE_ANALOG) cap = 2;
    uint32_t digits = _TumBitCountToDigits(entry.BitCount);
    // The cap applies when no bit count is given or when the count asks for more than the space
    // holds: a 12-bit MAC field gets 3 digits, a PHY entry of 0 bits gets 4, and a PHY entry of 32
    // bits is cut from 8 to 4.
    return digits == 0 || digits > cap ? cap : digits;
}

// A register name serves as a format that may take the entry's position as
// one integer conversion; any other '%' stays as it is, so that a name can
// never make the formatting read or write what it must not.
std::string FormatName(const char* name, uint32_t position) {
    std::string out;
    bool used = false;
    for (const char* p = name; *p != '\0'; p++) {
        // Once one conversion has been replaced, each later '%' is copied as text, because
        // snprintf gets one argument only.
        if (*p != '%' || used) {
            out.push_back(*p);
            continue;
        }
        // Measures flags, width and precision after the '%'. '*' and length modifiers are not in
        // the set, so either of them ends the span and fails the conversion test, as they would
        // need another argument or another type.
        size_t span = strspn(p + 1, "-+ #0123456789.");
        char conversion = p[1 + span];
        // The end of the string needs its own test, since strchr would find the terminating zero
        // in the list and take it for a conversion.
        if (conversion == '\0' || strchr("diuxXo", conversion) == nullptr || span > 8) {
            out.push_back(*p);
            continue;
        }
        // For "Q%03u" at position 5 the span is 2, so the format copied out is "%03u" and the
        // finished name is "Q005".
        std::string format(p, span + 2);
        char text[64];
        snprintf(text, sizeof(text), format.c_str(), position);  // NOLINT: one checked integer conversion
        out += text;
        used = true;
        // Moves to the conversion letter; the loop's own step then goes past it.
        p += span + 1;
    }
    return out;
}

std::string OffsetLabel(const TUM_REGISTER_LIST& list, const char* format, uint32_t offset) {
    // Bit 31 of a switch offset is left out of the label only: 0x80000010 is shown as 0x0010,
    // while ReadValues still reads with the full offset.
    if (list.Space == TUM_SPACE_SWITCH) offset &= 0x7FFFFFFFu;
    char text[32];
    snprintf(text, sizeof(text), format, offset);
    // Upper-cases the digits alone. The caller prints the 0x in front separately, so its x stays
    // small.
    TumStringToUpper(text);
    return text;
}

uint32_t PageFor(const TUM_REGISTER_LIST& list, const TUM_REGISTER_ENTRY& entry, uint32_t* port) {
    if (list.Space == TUM_SPACE_MULTIPLE) {
        *port = entry.Page;
        // An entry of a mixed list carries one number that serves as page and as port, whichever
        // its space uses. Lists of one space ignore the entry's Page and take the selections kept
        // between screens.
        return entry.Page;
    }
    // A sideband list reads at the port the save writes to.
    *port = Global_NexaAddressSelected;
    return Global_PhyPageSelected;
}

// Reads every entry into its value control's text; a register that can't be
// read shows question marks. False for a space without a reader.
bool ReadValues(TUM_REGISTER_LIST& list) {
    for (TUM_REGISTER_ENTRY* e = list.First; e != nullptr; e = e->Next) {
        uint32_t space = list.Space == TUM_SPACE_MULTIPLE ? e->Space : list.Space;
        // An entry inside a mixed list must name a real space; TUM_SPACE_MULTIPLE describes the
        // list and can't be read itself.
        if (InfoOf(space) == nullptr || space == TUM_SPACE_MULTIPLE) return false;
        uint32_t port = 0;
        uint32_t page = PageFor(list, *e, &port);
        uint32_t value = 0;
        // The start offset is added here and again in DrawEntries, so the label names the address
        // that was read. A change to one of the two has to be made in the other.
        VEK_STATUS status = _TumReadRegister(list.Adapter, space, EntryOffset(*e) + Global_PhyStartOffset, page, port,
                                             Global_I2cAddressSelected, &value);
        // The width comes from _TumPositionRegisterEntries, so the list must have been laid out
        // before its values are read.
        uint32_t width = e->Value.Width;
        if (status != VEK_SUCCESS) {
            memset(e->Value.Text, '?', width);
            e->Value.Text[width] = '\0';
            // A failed register does not end the reading; the remaining entries are still read and
            // the list is still drawn.
            continue;
        }
        // The width is a minimum that pads with zeros and does not cut: 0x1F in a width of 4
        // becomes 001F.
        snprintf(e->Value.Text, sizeof(e->Value.Text), "%0*X", static_cast<int>(width),
                 TumGetBitField(value, e->FirstBit, e->BitCount));
    }
    return true;
}

TUM_CONTROL_CALLBACK SaveFor(uint32_t space) {
    switch (space) {
    case TUM_SPACE_PHY: return _TumPhyEditControlHexValidateAndSave;
    case TUM_SPACE_MPHY: return _TumMphyEditControlHexValidateAndSave;
    case TUM_SPACE_PCI: return _TumPciEditControlHexValidateAndSave;
    case TUM_SPACE_ANALOG: return _TumAnalogEditControlHexValidateAndSave;
    case TUM_SPACE_INDEXED_MAC: return _TumIndexedMacEditControlHexValidateAndSave;
    case TUM_SPACE_EEPROM: return _TumEepromEditControlHexValidateAndSave;
    case TUM_SPACE_PCI_EXPRESS: return _TumPciExEditControlHexValidateAndSave;
    case TUM_SPACE_MULTIPLE: return _TumMultipleEditControlHexValidateAndSave;
    case TUM_SPACE_SWITCH: return _TumSwitchEditControlHexValidateAndSave;
    case TUM_SPACE_SIDEBAND: return _TumNexaSBEditControlHexValidateAndSave;
    // Reached by TUM_SPACE_MAC itself and by any space that has no case above.
    default: return _TumMacEditControlHexValidateAndSave;
    }
}

// The pop-up an entry starts with, by its own space.
TUM_CONTROL_CALLBACK EntryPopUpFor(uint32_t space) {
    switch (space) {
    case TUM_SPACE_PHY: return _TumPhyHexEditControlPopUp;
    case TUM_SPACE_MPHY: return _TumMphyHexEditControlPopUp;
    case TUM_SPACE_PCI: return _TumPciHexEditControlPopUp;
    case TUM_SPACE_ANALOG: return _TumAnalogHexEditControlPopUp;
    case TUM_SPACE_EEPROM: return _TumEepromHexEditControlPopUp;
    case TUM_SPACE_PCI_EXPRESS: return _TumPciExHexEditControlPopUp;
    case TUM_SPACE_SIDEBAND: return _TumNexaSBHexEditControlPopUp;
    // Besides MAC, the indexed MAC and switch spaces land here. For an indexed MAC list
    // ListPopUpFor puts the proper pop-up in place when the list is drawn.
    default: return _TumMacHexEditControlPopUp;
    }
}

// The pop-up of a list's space when the list is drawn.
TUM_CONTROL_CALLBACK ListPopUpFor(uint32_t space) {
    if (space == TUM_SPACE_INDEXED_MAC) return _TumIndexedMacHexEditControlPopUp;
    // A mixed list replaces the pop-up that each entry got from its own space, since one callback
    // must then handle entries of different spaces.
    if (space == TUM_SPACE_MULTIPLE) return _TumMultipleHexEditControlPopUp;
    return EntryPopUpFor(space);
}

// Runs on every drawing and links the value controls into the ring the cursor keys follow. The
// pointers lead straight into the entries, so entries must stay where they were allocated while
// the list is on the screen.
void SetUpControls(TUM_REGISTER_LIST& list) {
    const uint32_t n = list.Count, half = n / 2;
    TUM_REGISTER_ENTRY* at[2] = {list.First, list.First};
    // Walks to entry n/2, the first of the right column, just as _TumLayoutRegisterList splits the
    // list.
    for (uint32_t i = 0; i < half && at[1] != nullptr; i++) at[1] = at[1]->Next;
    TUM_REGISTER_ENTRY* last = list.First;
    while (last != nullptr && last->Next != nullptr) last = last->Next;
    for (TUM_REGISTER_ENTRY* e = list.First; e != nullptr; e = e->Next) {
        TUM_CONTROL& c = e->Value;
        c.Escape = _TumControlEscapeAction;
        c.FunctionKey = _TumControlFuncKeyAction;
        c.ForegroundColor = TumGetSchemeHighlightForegroundColor();
        c.Partner = list.Adapter;
        // Left and right lead back to the same control until the two-column pairing below replaces
        // them.
        c.Left = c.Right = &c;
        // A display-only list gets no movement, save or list pop-up, because its keys are read by
        // ReadDisplayOnlyKey and not by the controls.
        if (!list.DisplayOnly) {
            // Up from the first entry goes to the last, and down from the last goes to the first.
            c.Up = e->Previous != nullptr ? &e->Previous->Value : &last->Value;
            c.Down = e->Next != nullptr ? &e->Next->Value : &list.First->Value;
            // Saving hangs on the loss of focus and is chosen by the list's space, so a mixed list
            // has one save callback for all its entries.
            c.LostFocus = SaveFor(list.Space);
            c.Select = ListPopUpFor(list.Space);
        }
    }
    // Tests the layout that _TumLayoutRegisterList stored; a list still marked automatic would get
    // no pairs.
    if (list.Layout != TUM_LAYOUT_TWO_COLUMNS) return;
    // Entry i of the left column and entry i + n/2 of the right column lead to each other.
    for (uint32_t i = 0; i < half && at[0] != nullptr && at[1] != nullptr; i++) {
        // With 21 entries half is 10: entries 0 to 9 pair with 10 to 19, and entry 20 has no
        // partner, so its left and right stay on itself.
        at[0]->Value.Left = at[0]->Value.Right = &at[1]->Value;
        at[1]->Value.Left = at[1]->Value.Right = &at[0]->Value;
        at[0] = at[0]->Next;
        at[1] = at[1]->Next;
    }
}

void DrawWindow(const TUM_REGISTER_LIST& list) {
    TumClearApplicationScreen();
    TUM_WINDOW window = {};
    window.Top = 0;
    window.Left = 0;
    window.Bottom = 23;
    // The PHY window is narrower; the details panel is printed inside it from column 33.
    window.Right = list.Space == TUM_SPACE_PHY ? 58 : 79;
    window.UseColorScheme = 1;
    window.Fill = 1;
    window.Title = list.Title;
    TumDrawWindow(&window);
}

void DrawPhyPanel(TUM_REGISTER_LIST& list) {
    VEK_ADAPTER_HANDLE adapter = list.Adapter;
    uint32_t address = VekGetPhyAddress(adapter);
    uint32_t id = 0;
    VekGetPhyId(adapter, &id);
    // Done after ReadValues has read the list, so the values on the screen come from before this
    // write, while the vendor and firmware queries below run after it.
    if (id == kPagedPhyNeedingPageZero) VekWritePhyRegister16(adapter, kPhyPageRegister, 0);
    TumPrintAt(2, 3, "[PHY Registers]");
    TumPrintAt(2, 33, "[PHY Details]");
    if (address == kNoPhy) {
        TumPrintAt(4, 33, "No PHY Found");
    } else {
        uint32_t high = id >> 16, low = id & 0xFFFF;
        TumPrintAt(4, 33, "PHY Address:  0x%08X", address);
        // The vendor number is the identifier's upper 16 bits with the next 6 bits below them. For
        // 0x02A80380, high is 0x2A8 and low is 0x0380, which gives 0x00AA00; the model is then
        // 0x38 and the revision 0.
        TumPrintAt(5, 33, "PHY OUI:      0x%06X", (low >> 10) | (high << 6));
        TumPrintAt(6, 33, "PHY Model:    0x%02X", (low >> 4) & 0x3F);
        TumPrintAt(7, 33, "PHY Revision: 0x%01X", low & 0xF);
        uint16_t vendor = 0;
        VekGetPhyVendorId(adapter, &vendor);
        const PhyVendor* known = nullptr;
        for (const PhyVendor& v : kPhyVendors) {
            if (v.Code == vendor) known = &v;
        }
        if (known == nullptr) {
            TumPrintAt(8, 33, "PHY Vendor:   Other %04x", vendor);
        } else {
            TumPrintAt(8, 33, "PHY Vendor:   %s", known->Name);
            // Starts at 0, which is what gets printed if the query leaves it untouched.
            uint16_t revision = 0;
            if (known->ReadsRevision) VekGetPhyFirmwareVersion(adapter, &revision);
            if (known->ShowsRevision) TumPrintAt(9, 33, "PHY Rev:      %04x", revision);
        }
        _TumShowAvailablePhyAddresses(&list);
    }
    // Printed with or without a PHY, since the page is the user's selection and not something read
    // from the device.
    TumPrintAt(10, 33, "PHY Page:     0x%X", Global_PhyPageSelected);
    TumPrintAt(21, 2, "[F7] Set PHY Page  [F8] Set Phy Address [F9] Set Offset");
}

void DrawEntries(const TUM_REGISTER_LIST& list) {
    const SpaceInfo* info = InfoOf(list.Space);
    // Must count from the list's start, as _TumGetRegisterNameWidth does. Counting anew per column
    // would put other numbers into the names than those that were measured.
    uint32_t position = 0;
    for (TUM_REGISTER_ENTRY* e = list.First; e != nullptr; e = e->Next, position++) {
        // The finished name goes through "%s" because it may still hold '%' characters that are
        // plain text.
        if (e->ShowName) TumPrintAt(e->NameRow, e->NameColumn, "%s", FormatName(e->Name, position).c_str());
        if (e->ShowOffset) {
            TumPrintAt(e->OffsetRow, e->OffsetColumn, "0x%s",
                       OffsetLabel(list, info->OffsetLabel, EntryOffset(*e) + Global_PhyStartOffset).c_str());
        }
        e->Value.Draw(&e->Value);
    }
}

void DrawFooter(const TUM_REGISTER_LIST& list) {
    // Without a hot key the line names just the keys every list has. The PHY panel's own keys are
    // on row 21, above it.
    if (list.HotKey == nullptr) {
        TumPrintAt(22, 2, "[F3] Dump to File  [F5] Refresh Screen  [ESC] Exit");
        return;
    }
    TumPrintAt(22, 2, "[F3] Dump to File  [F5] Refresh Screen  %s %s [ESC] Exit", list.HotKey->Label,
               list.HotKey->Description);
}

// Waits in a display-only list for a key that means something to it.
void ReadDisplayOnlyKey(const TUM_REGISTER_LIST& list) {
    for (;;) {
        TUM_KEYSTROKE key = {};
        _TumReadScreenKey(&key);
        if (key.IsAscii) continue;
        if (key.Code == TUM_KEY_ESCAPE) {
            Global_TumHelperGlobalAction = TUM_REGISTER_ACTION_ESCAPE;
            return;
        }
        // F7 to F9 are let through for every space, but _TumRegisterListScreen acts on them for
        // PHY lists only; elsewhere they just cause a redraw.
        if (key.Code == TUM_KEY_F3 || key.Code == TUM_KEY_F5 || key.Code == TUM_KEY_F7 || key.Code == TUM_KEY_F8 ||
            key.Code == TUM_KEY_F9) {
            // Turns the key code into the exit code that an editable control hands to
            // _TumControlFuncKeyAction, so the screen loop can compare both kinds of list with the
            // same numbers. It counts on the function key codes and the exit codes running in the
            // same order: F3 becomes TUM_EXIT_F1 + 2.
            Global_TumHelperGlobalAction = TUM_REGISTER_ACTION(TUM_EXIT_F1 + key.Code - TUM_KEY_F1);
            return;
        }
        // Tested after the function keys above, so a hot key placed on one of those would be
        // reported as the function key and not with its own action.
        if (list.HotKey != nullptr && key.Code == list.HotKey->Key) {
            // Narrowed to 16 bits, so the hot key's Action must fit in them to match when the loop
            // compares it.
            Global_TumHelperGlobalAction = static_cast<uint16_t>(list.HotKey->Action);
            return;
        }
    }
}

// An empty answer (Escape, Cancel, an emptied field) gives `cancelled`: 0
// for the page and the start offset; the address question passes the
// address in use, since its answer reprograms the adapter's PHY address.
uint16_t AskHex(const char* prompt, uint16_t current, uint16_t cancelled) {
    char initial[16];
    snprintf(initial, sizeof(initial), "%X", current);
    uint16_t value = 0;
    return _TumAskHex16(prompt, initial, &value) ? value : cancelled;
}

VEK_STATUS Allocation() { return _TumMakeStatus(TUM_ALLOCATION_FAILED); }

bool WriteDump(FILE* file, const TUM_REGISTER_LIST& list, const SpaceInfo& info) {
    // Both headings must be non-null; _TumDumpRegisterList checks DumpHeading before it calls, and
    // a row of the table has both or neither.
    if (fputs(info.DumpHeading, file) == EOF || fputs(info.DumpColumns, file) == EOF) return false;
    for (const TUM_REGISTER_ENTRY* e = list.First; e != nullptr; e = e->Next) {
        char offset[32];
        snprintf(offset, sizeof(offset), info.DumpOffset, EntryOffset(*e));
        TumStringToUpper(offset);
        // Writes the text of the last drawing without reading the registers again, so the file
        // holds what the screen showed, question marks included.
        int written = info.DumpName ? fprintf(file, "0x%s  %s  %s\n", offset, e->Value.Text, e->Name)
                                    : fprintf(file, "0x%s  %s\n", offset, e->Value.Text);
        if (written < 0) return false;
    }
    return true;
}

VEK_STATUS ScreenTooWide(uint32_t excess) {
    TumErrorMessageBoxf("Internal Error: Screen exceeds horizontal columns by %d characters", static_cast<int>(excess));
    VekMaskedDebugPrint(VEK_DEBUG_DIAGNOSTIC_FAILURES, "Register list exceeds the screen by %u characters\n", excess);
    return _TumMakeStatus(TUM_SCREEN_TOO_WIDE);
}

// Entries from..to-1 down one column from the first row: name, offset and
// value control at the given columns, each value as wide as its digits.
void _TumPositionRegisterEntries(TUM_REGISTER_LIST& list, uint32_t from, uint32_t to, uint32_t name_column,
                                 uint32_t offset_column, uint32_t value_column, uint32_t first_row) {
    // The range is half open and counts entries from the list's start; entries outside it keep
    // their positions, which lets the two columns be placed by two calls.
    uint32_t i = 0;
    for (TUM_REGISTER_ENTRY* e = list.First; e != nullptr; e = e->Next, i++) {
        if (i < from || i >= to) continue;
        // Counted from the start of the range, so the right column begins at the same row as the
        // left one.
        uint32_t row = first_row + (i - from);
        e->NameRow = e->OffsetRow = e->Value.Row = static_cast<uint8_t>(row);
        e->NameColumn = static_cast<uint8_t>(name_column);
        e->OffsetColumn = static_cast<uint8_t>(offset_column);
        e->Value.Column = static_cast<uint8_t>(value_column);
        // This width decides how many characters ReadValues writes and how far a mixed list shifts
        // the value to the right.
        e->Value.Width = static_cast<uint8_t>(ValueDigits(list, *e));
    }
}

// The same for a list of mixed spaces, where each value sits right-aligned
// in a field of 8 columns.
void _TumPositionMultipleRegisterEntries(TUM_REGISTER_LIST& list, uint32_t from, uint32_t to, uint32_t name_column,
                                         uint32_t offset_column, uint32_t value_column, uint32_t first_row) {
    // Has to come first, because it sets the width that the shift below uses.
    _TumPositionRegisterEntries(list, from, to, name_column, offset_column, value_column, first_row);
    uint32_t i = 0;
    for (TUM_REGISTER_ENTRY* e = list.First; e != nullptr; e = e->Next, i++) {
        if (i < from || i >= to) continue;
        // With the field at column 30, a value of 4 digits starts at column 34 and one of 8 digits
        // at column 30, so both end at column 37.
        e->Value.Column = static_cast<uint8_t>(value_column + kMultipleValueField - e->Value.Width);
    }
}

void PlaceColumn(TUM_REGISTER_LIST& list, uint32_t from, uint32_t to, uint32_t name_column, uint32_t offset_column,
                 uint32_t value_column, uint32_t first_row) {
    if (list.Space == TUM_SPACE_MULTIPLE) {
        _TumPositionMultipleRegisterEntries(list, from, to, name_column, offset_column, value_column, first_row);
    } else {
        _TumPositionRegisterEntries(list, from, to, name_column, offset_column, value_column, first_row);
    }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Key callbacks of the value controls.

VEK_STATUS _TumControlEscapeAction(TUM_CONTROL*) {
    // The callbacks only record the action. _TumRegisterListScreen reads it once the drawing call
    // has returned and decides there what to do.
    Global_TumHelperGlobalAction = TUM_REGISTER_ACTION_ESCAPE;
    return VEK_SUCCESS;
}

VEK_STATUS _TumControlFuncKeyAction(TUM_CONTROL*, uint32_t exit_code) {
    Global_TumHelperGlobalAction = TUM_REGISTER_ACTION(exit_code);
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Lists and entries.

TUM_REGISTER_LIST* TumCreateRegisterListWithKey(VEK_ADAPTER_HANDLE adapter, uint32_t space, uint32_t layout,
                                                const char* title, TUM_HOT_KEY* hot_key, uint8_t display_only) {
    auto* list = static_cast<TUM_REGISTER_LIST*>(VEK_ALLOCATE(sizeof(TUM_REGISTER_LIST)));
    if (list == nullptr) return nullptr;
    // Zeroing gives the empty list: no first entry and a count of 0.
    memset(list, 0, sizeof(*list));
    list->Adapter = adapter;
    list->Space = space;
    list->Layout = layout;
    list->DisplayOnly = display_only;
    // The hot key is borrowed: it must outlive the list, and TumFreeRegisterList leaves it alone.
    list->HotKey = hot_key;
    // The title is cut to 75 characters, which with its brackets and blanks makes at most 79. A
    // null title gives empty brackets.
    snprintf(list->Title, sizeof(list->Title), "[ %.75s ]", title != nullptr ? title : "");
    return list;
}

TUM_REGISTER_LIST* TumCreateRegisterList(VEK_ADAPTER_HANDLE adapter, uint32_t space, uint32_t layout,
                                         const char* title, uint8_t display_only) {
    return TumCreateRegisterListWithKey(adapter, space, layout, title, nullptr, display_only);
}

// Appends at the end, so the order of the calls is the order on the screen. The name is copied and
// cut to the entry's buffer; the caller need not keep it.
VEK_STATUS TumAddRegisterEntry(TUM_REGISTER_LIST* list, uint32_t offset, uint32_t page, uint8_t first_bit,
                               uint8_t bit_count, uint32_t space, const char* name, uint8_t show_offset,
                               uint8_t show_name) {
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    auto* entry = static_cast<TUM_REGISTER_ENTRY*>(VEK_ALLOCATE(sizeof(TUM_REGISTER_ENTRY)));
    // The list is still unchanged at this point, so the caller can go on using it or must free it.
    if (entry == nullptr) return Allocation();
    memset(entry, 0, sizeof(*entry));
    snprintf(entry->Name, sizeof(entry->Name), "%s", name != nullptr ? name : "");
    // Decimal, as EntryOffset expects it.
    snprintf(entry->OffsetText, sizeof(entry->OffsetText), "%u", offset);
    entry->ShowName = show_name;
    entry->ShowOffset = show_offset;
    entry->Page = page;
    entry->FirstBit = first_bit;
    entry->BitCount = bit_count;
    entry->Space = space;
    // Must run before the fields below are set, as it initializes the whole control.
    TumInitializeControl(&entry->Value, TUM_CONTROL_SELECTABLE, 1);
    entry->Value.UserValue = offset;
    // Leads from the control back to its entry, so a callback that is handed only the control can
    // reach the offset, page and bit field.
    entry->Value.UserData = entry;
    entry->Value.Partner = list->Adapter;
    entry->Value.ForegroundColor = TumGetSchemeHighlightForegroundColor();
    entry->Value.Select = EntryPopUpFor(space);

    // Finds the end by walking the list, so each append takes longer as the list grows.
    TUM_REGISTER_ENTRY* last = list->First;
    while (last != nullptr && last->Next != nullptr) last = last->Next;
    entry->Previous = last;
    if (last != nullptr) last->Next = entry;
    else list->First = entry;
    // The layout splits the list by this count, so it must equal the number of linked entries.
    list->Count++;
    return VEK_SUCCESS;
}

VEK_STATUS TumAddMacRegisterEntry(TUM_REGISTER_LIST* list, uint32_t offset, const char* name, uint8_t show_offset,
                                  uint8_t show_name) {
    return TumAddRegisterEntry(list, offset, 0, 0, 0, TUM_SPACE_MAC, name, show_offset, show_name);
}

VEK_STATUS TumFreeRegisterList(TUM_REGISTER_LIST* list) {
    if (list == nullptr) return VEK_SUCCESS;
    TUM_REGISTER_ENTRY* e = list->First;
    while (e != nullptr) {
        // Fetched before the entry is freed, since its Next can't be read afterwards.
        TUM_REGISTER_ENTRY* next = e->Next;
        VEK_FREE(e);
        e = next;
    }
    VEK_FREE(list);
    return VEK_SUCCESS;
}

// Rounds up to whole hex digits: 1 to 4 bits take 1 digit, 5 bits take 2, 32 bits take 8, and 0
// bits give 0.
uint32_t _TumBitCountToDigits(uint32_t bits) { return (bits + 3) / 4; }

uint32_t _TumGetRegisterNameWidth(const TUM_REGISTER_LIST* list, uint32_t from, uint32_t to) {
    if (list == nullptr) return 0;
    uint32_t widest = 0, i = 0;
    for (const TUM_REGISTER_ENTRY* e = list->First; e != nullptr; e = e->Next, i++) {
        // Equal bounds mean the whole list and not an empty range, so a caller with an empty
        // column has to handle it itself.
        if (from != to && (i < from || i >= to)) continue;
        // Measures the finished name, because a position number may be shorter or longer than the
        // conversion it replaces.
        uint32_t width = static_cast<uint32_t>(FormatName(e->Name, i).size());
        if (width > widest) widest = width;
    }
    return widest;
}

// ---------------------------------------------------------------------------
// Layout.

VEK_STATUS _TumLayoutRegisterList(TUM_REGISTER_LIST* list) {
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    const SpaceInfo* info = InfoOf(list->Space);
    const uint32_t n = list->Count, half = n / 2;
    // If no entry shows its name, the width check is skipped; if none shows an offset, the offset
    // columns don't count towards the width.
    bool names = false, offsets = false;
    for (const TUM_REGISTER_ENTRY* e = list->First; e != nullptr; e = e->Next) {
        names = names || e->ShowName;
        offsets = offsets || e->ShowOffset;
    }
    const uint32_t o = info != nullptr ? info->OffsetWidth : 0;
    const uint32_t v = list->Space == TUM_SPACE_MULTIPLE ? kMultipleValueField : (info != nullptr ? info->Digits : 0);
    const uint32_t first_row = info != nullptr ? info->FirstRow : 0;
    const uint32_t extra = info != nullptr ? info->ExtraRows : 0;

    uint32_t layout = list->Layout;
    if (layout == TUM_LAYOUT_AUTOMATIC) {
        // The choice is made once and stored, so later redraws keep the same columns.
        layout = n + extra > kOneColumnRows ? TUM_LAYOUT_TWO_COLUMNS : TUM_LAYOUT_ONE_COLUMN;
    }
    if (layout == TUM_LAYOUT_ONE_COLUMN) {
        uint32_t w = _TumGetRegisterNameWidth(list, 0, 0);
        // With names of 10 columns in a MAC list this is 10 + 8 + 8 + 4 = 30: the name starts at
        // column 2, the offset at 13 and the value at 22, ending at 29.
        uint32_t needed = w + v + (offsets ? o : 0) + 4;
        // Returns before any entry is placed and before the layout is stored, so the list stays as
        // it was.
        if (names && needed > kWidestScreen) return ScreenTooWide(needed - kWidestScreen);
        PlaceColumn(*list, 0, n, 2, w + 3, w + o + 4, first_row);
    } else if (layout == TUM_LAYOUT_TWO_COLUMNS) {
        uint32_t w1 = _TumGetRegisterNameWidth(list, 0, half);
        uint32_t w2 = half < n ? _TumGetRegisterNameWidth(list, half, n) : 0;
        // With a single entry half is 0, and the call above measured the whole list instead of an
        // empty left column; that width is dropped here.
        if (half == 0) w1 = 0;
        uint32_t needed = w1 + w2 + 2 * v + (offsets ? 2 * o : 0) + 4;
        if (names && needed > kWidestScreen) return ScreenTooWide(needed - kWidestScreen);
        PlaceColumn(*list, 0, half, 2, w1 + 3, w1 + o + 4, first_row);
        // With both name widths 10 in a MAC list, the left value ends at column 29, the right name
        // starts at 10 + 8 + 8 + 6 = 32, its offset at 43 and its value at 52.
        uint32_t name_column = w1 + v + o + 6, offset_column = name_column + w2 + 1;
        PlaceColumn(*list, half, n, name_column, offset_column, offset_column + o + 1, first_row);
    }
    // SetUpControls reads the resolved layout here to decide whether left and right join the
    // columns.
    list->Layout = layout;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Drawing, the PHY panel and the dump.

VEK_STATUS _TumDrawRegisterListScreen(TUM_REGISTER_LIST* list) {
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    // Reading comes before the screen is cleared, so a space without a reader returns with the old
    // screen still in place.
    if (!ReadValues(*list)) return kMissingSpace;
    SetUpControls(*list);
    DrawWindow(*list);
    if (list->Space == TUM_SPACE_PHY) DrawPhyPanel(*list);
    DrawEntries(*list);
    DrawFooter(*list);
    // For an editable list the keys are handled within this call: the callbacks set the global
    // action before it returns, and the screen loop reads no key itself.
    if (!list->DisplayOnly && list->First != nullptr) list->First->Value.GotFocus(&list->First->Value);
    return VEK_SUCCESS;
}

// Only the 40-gigabit family records its ports' external PHYs.
constexpr uint32_t kExternalPhyModule = 5;
constexpr const char* kPortAddressLines[4] = {"Port0:        0x%08X", "Port1:        0x%08X", "Port2:        0x%08X",
                                              "Port3:        0x%08X"};

VEK_STATUS _TumShowAvailablePhyAddresses(TUM_REGISTER_LIST* list) {
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(list->Adapter);
    if (adapter == nullptr) return VEK_INVALID_PARAMETER;
    // An adapter without such records is no error; the panel just has no address lines.
    if (!VekIsDeviceSupportedByModule(&adapter->Location, kExternalPhyModule) || !adapter->ExternalPhyInfoValid) {
        return VEK_SUCCESS;
    }
    TumPrintAt(12, 33, "Available PHY Addresses:");
    for (uint32_t port = 0; port < 4; port++) {
        TumPrintAt(13 + port, 33, kPortAddressLines[port], adapter->ExternalPhyAddresses[port]);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _TumDumpRegisterList(TUM_REGISTER_LIST* list) {
    if (list == nullptr) return VEK_INVALID_PARAMETER;
    const char* answer = TumInputBox("Please enter filename to dump contents:", "", TUM_INPUT_ANY, TUM_MB_NORMAL);
    // A cancelled or empty answer creates no file and is not reported as a failure.
    if (answer == nullptr || answer[0] == '\0') return VEK_SUCCESS;
    char name[TUM_FILE_PATH_SIZE];
    // Kept in a local buffer because the name is needed again when the file is closed.
    snprintf(name, sizeof(name), "%s", answer);
    FILE* file = _TumCreateTextFile(name);
    if (file == nullptr) {
        TumMessageBox("Cannot open file for writing.", TUM_MB_OK, TUM_MB_ERROR);
        return VEK_SUCCESS;
    }
    TumShowInfoPopUp("Dumping Contents...", 0, 0, TUM_NO_COLOR, TUM_NO_COLOR);
    const SpaceInfo* info = InfoOf(list->Space);
    // Cleared so that an error number found after the writing stems from this dump and not from an
    // earlier call.
    errno = 0;
    // A space without dump headings counts as written, and its file stays empty.
    bool written = info == nullptr || info->DumpHeading == nullptr || WriteDump(file, *list, *info);
    TumRestoreEventBoxScreen();
    _TumCloseTextFile(file, name, written);
    return VEK_SUCCESS;
}

uint16_t _TumAskPhyPage(uint16_t current) { return AskHex("Enter PHY Page in Hexadecimal", current, 0); }
uint16_t _TumAskPhyAddress(uint16_t current) { return AskHex("Enter PHY Address in Hexadecimal", current, current); }
uint16_t _TumAskPhyOffset(uint16_t current) {
    return AskHex("Enter PHY Register Offset in Hexadecimal", current, 0);
}

// ---------------------------------------------------------------------------
// Running a screen.

VEK_STATUS _TumRegisterListScreen(VEK_ADAPTER_HANDLE adapter, const TUM_REGISTER_DESCRIPTOR* descriptors,
                                  uint32_t count, const char* title, uint32_t space, TUM_HOT_KEY* hot_key,
                                  uint8_t display_only) {
    if ((descriptors == nullptr && count != 0) || InfoOf(space) == nullptr) return 1;
    Global_TumHelperGlobalAction = 0;
    VEK_DEVICE_LOCATION location = {};
    VekGetAdapterDeviceLocation(adapter, &location);
    // Looked up once; it decides whether F8 and F9 are offered for this adapter.
    const int32_t module = VekGetDeviceModuleIndex(&location);

    TUM_REGISTER_LIST* list = TumCreateRegisterListWithKey(adapter, space, TUM_LAYOUT_AUTOMATIC, title, hot_key,
                                                           display_only);
    if (list == nullptr) return 3;
    for (uint32_t i = 0; i < count; i++) {
        const TUM_REGISTER_DESCRIPTOR& d = descriptors[i];
        char name[TUM_REGISTER_TEXT_SIZE];
        // The precision keeps the copy inside the descriptor's name field even if that field is
        // filled to its last byte without a terminator.
        snprintf(name, sizeof(name), "%.*s", TUM_REGISTER_TEXT_SIZE - 1, d.Name);
        VEK_STATUS status = TumAddRegisterEntry(list, d.Offset, d.Page, d.FirstBit, d.BitCount, d.Space, name, 1, 1);
        if (status != VEK_SUCCESS) {
            // The entries added so far belong to the list, so freeing the list releases them too.
            TumFreeRegisterList(list);
            return status;
        }
    }
    VEK_STATUS status = _TumLayoutRegisterList(list);
    if (status != VEK_SUCCESS) {
        TumFreeRegisterList(list);
        return status;
    }

    VEK_STATUS result = VEK_SUCCESS;
    for (;;) {
        // Cleared before each drawing, or the key of the last pass would be carried out again.
        Global_TumHelperGlobalAction = 0;
        status = _TumDrawRegisterListScreen(list);
        if (status != VEK_SUCCESS) {
            result = status;
            break;
        }
        if (display_only) ReadDisplayOnlyKey(*list);
        // F5 has no branch below: an action that matches nothing falls through, and the next pass
        // reads and draws everything afresh.
        const uint32_t action = Global_TumHelperGlobalAction;
        if (action == TUM_REGISTER_ACTION_ESCAPE) break;
        if (action == TUM_REGISTER_ACTION(TUM_EXIT_F1 + 2)) {
            _TumDumpRegisterList(list);
        } else if (hot_key != nullptr && action == hot_key->Action) {
            // In an editable list the action comes from the control's exit code, so a hot key's
            // Action must be built the same way to be recognised. The callback may be absent, in
            // which case the key just redraws or leaves.
            if (hot_key->Callback != nullptr) hot_key->Callback(hot_key);
            if (hot_key->ExitAfter == 1) break;
        } else if (space == TUM_SPACE_PHY && action == TUM_REGISTER_ACTION(TUM_EXIT_F1 + 6)) {
            // Takes effect in the next pass, where PageFor hands the new page to every read.
            Global_PhyPageSelected = _TumAskPhyPage(Global_PhyPageSelected);
        } else if (space == TUM_SPACE_PHY && action == TUM_REGISTER_ACTION(TUM_EXIT_F1 + 7)) {
            if (module == 0 || module == 3 || module == static_cast<int32_t>(kFortyGigabitModule)) {
                // Asked about the address in use, the one the details panel shows; a
                // cancelled question changes nothing.
                const uint32_t in_use = VekGetPhyAddress(adapter);
                // The question works with 16 bits. When no PHY is found, the address in use is
                // 0xFFFFFFFF, so the last selected address is offered instead.
                const uint16_t current = in_use <= 0xFFFF ? static_cast<uint16_t>(in_use) : Global_PhyAddressSelected;
                const uint16_t chosen = _TumAskPhyAddress(current);
                // Confirming the offered address changes nothing either, as the adapter is
                // programmed only for a different one.
                if (chosen != current) {
                    Global_PhyAddressSelected = chosen;
                    VekSetPhyAddress(adapter, Global_PhyAddressSelected);
                }
            } else {
                TumMessageBoxf("Not Supported by this adapter");
            }
        } else if (space == TUM_SPACE_PHY && action == TUM_REGISTER_ACTION(TUM_EXIT_F1 + 8)) {
            if (module == static_cast<int32_t>(kFortyGigabitModule)) {
                // The next pass adds the new start offset to each register's own: register 2 with
                // a start offset of 0x10 is read and labelled as 0x0012.
                Global_PhyStartOffset = _TumAskPhyOffset(Global_PhyStartOffset);
            } else {
                TumMessageBoxf("Not Supported by this adapter");
            }
        }
    }
    // Both ways out of the loop, a failed drawing and a normal exit, pass through here, so the
    // list is freed once.
    TumFreeRegisterList(list);
    return result;
}

namespace {
VEK_STATUS PhyScreen(VEK_ADAPTER_HANDLE adapter, const uint32_t* offsets, uint32_t count, const char* title,
                     uint8_t display_only) {
    if (offsets == nullptr && count != 0) return 1;
    // One element more than needed, so that a count of 0 still asks for a nonzero size and null
    // can only mean failure.
    auto* descriptors = static_cast<TUM_REGISTER_DESCRIPTOR*>(VEK_ALLOCATE(sizeof(TUM_REGISTER_DESCRIPTOR) * (count + 1)));
    if (descriptors == nullptr) return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    // Leaves names empty and bit counts 0. The descriptors' Page stays 0 too and has no effect,
    // since PHY lists read the page from the global selection.
    memset(descriptors, 0, sizeof(TUM_REGISTER_DESCRIPTOR) * (count + 1));
    for (uint32_t i = 0; i < count; i++) {
        descriptors[i].Offset = offsets[i];
        descriptors[i].Space = TUM_SPACE_PHY;
    }
    uint32_t family = VekGetAdapterFamily(adapter);
    // The queue pair family starts on page 1 only when the list can be edited; the ten gigabit
    // family does so in both kinds of screen.
    bool page_one = display_only ? family == kTumTenGigabitFamily
                                 : (family == kTumTenGigabitFamily || family == kTumQueuePairFamily);
    // Set on each start, so a page chosen with F7 lasts until the next PHY screen is opened.
    Global_PhyPageSelected = page_one ? 1 : 0;
    VEK_STATUS status = _TumRegisterListScreen(adapter, descriptors, count, title, TUM_SPACE_PHY, nullptr, display_only);
    // The descriptors can go now: the list made its own copies of them and has itself been freed.
    VEK_FREE(descriptors);
    return status;
}

// The MAC, indexed MAC and switch screens list the caller's registers in their own space.
VEK_STATUS OwnSpaceScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors, uint32_t count,
                          const char* title, uint32_t space, uint8_t display_only) {
    // Null is refused even with a count of 0, unlike in _TumRegisterListScreen.
    if (descriptors == nullptr) return 1;
    for (uint32_t i = 0; i < count; i++) {
        // Writes into the caller's array, so the space and page it held there are lost after the
        // call.
        descriptors[i].Space = space;
        descriptors[i].Page = 0;
    }
    return _TumRegisterListScreen(adapter, descriptors, count, title, space, nullptr, display_only);
}

struct PllField {
    uint32_t Offset;
    uint8_t FirstBit;
    uint8_t BitCount;
    const char* Name;
};
// Several rows show parts of one register, and each row reads it anew. If 0x24 holds 0x10050010,
// the rows show 1 for bit 28, 1 for the two bits from 18, 1 for bit 16 and 0x10 for the low 16
// bits, each in eight digits because the list is in MAC space.
constexpr PllField kPllFields[] = {
    {0x24, 28, 1, "GBE_MPHY_ADDR_CTRL.set_pll_enable"}, {0xE0C, 0, 1, "GBE_MPHY_STAT.pll_locked"},
    {0x24, 18, 2, "GBE_MPHY_ADDR_CTLR.resp_stat"},      {0x24, 16, 1, "GBE_MPHY_ADDR_CTLR.busy"},
    {0x24, 0, 16, "GBE_MPHY_ADDR_CTLR.addr"},           {0xE10, 0, 32, "GBE_MPHY_DATA"},
};
}  // namespace

VEK_STATUS TumPhyRegisterListScreen(VEK_ADAPTER_HANDLE adapter, const uint32_t* offsets, uint32_t count,
                                    const char* title) {
    return PhyScreen(adapter, offsets, count, title, 1);
}

VEK_STATUS TumPhyRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, const uint32_t* offsets, uint32_t count,
                                    const char* title) {
    return PhyScreen(adapter, offsets, count, title, 0);
}

VEK_STATUS TumMphyPllRegisterScreen(VEK_ADAPTER_HANDLE adapter, const void*, uint32_t, const char* title) {
    // Sized from the table, so a row added to kPllFields needs no change here.
    TUM_REGISTER_DESCRIPTOR descriptors[sizeof(kPllFields) / sizeof(kPllFields[0])] = {};
    uint32_t i = 0;
    for (const PllField& f : kPllFields) {
        // The name can't be set in this initializer because it is an array inside the descriptor;
        // the next statement copies it and cuts it if it is too long.
        descriptors[i] = {f.Offset, 0, f.FirstBit, f.BitCount, TUM_SPACE_MAC, {}};
        snprintf(descriptors[i].Name, sizeof(descriptors[i].Name), "%s", f.Name);
        i++;
    }
    return _TumRegisterListScreen(adapter, descriptors, i, title, TUM_SPACE_MAC, nullptr, 0);
}

VEK_STATUS TumMacRegisterListScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors, uint32_t count,
                                    const char* title) {
    return OwnSpaceScreen(adapter, descriptors, count, title, TUM_SPACE_MAC, 1);
}

VEK_STATUS TumMacRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors, uint32_t count,
                                    const char* title) {
    // The MAC and switch edit screens insist on a title, while the other screens accept null and
    // show empty brackets.
    if (title == nullptr) return 1;
    return OwnSpaceScreen(adapter, descriptors, count, title, TUM_SPACE_MAC, 0);
}

VEK_STATUS TumIndexedMacRegisterListScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors,
                                           uint32_t count, const char* title) {
    return OwnSpaceScreen(adapter, descriptors, count, title, TUM_SPACE_INDEXED_MAC, 1);
}

VEK_STATUS TumIndexedMacRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors,
                                           uint32_t count, const char* title) {
    return OwnSpaceScreen(adapter, descriptors, count, title, TUM_SPACE_INDEXED_MAC, 0);
}

VEK_STATUS TumSwitchRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, TUM_REGISTER_DESCRIPTOR* descriptors,
                                       uint32_t count, const char* title) {
    if (title == nullptr) return 1;
    return OwnSpaceScreen(adapter, descriptors, count, title, TUM_SPACE_SWITCH, 0);
}

VEK_STATUS TumMultipleRegisterEditScreen(VEK_ADAPTER_HANDLE adapter, const TUM_REGISTER_DESCRIPTOR* descriptors,
                                         uint32_t count, TUM_HOT_KEY* hot_key, const char* title) {
    // The descriptors go through untouched, because each one's own space and page choose how it is
    // read. This is also the one public screen here that takes a hot key from its caller.
    return _TumRegisterListScreen(adapter, descriptors, count, title, TUM_SPACE_MULTIPLE, hot_key, 0);
}

}  // extern "C"
