// Single-register windows: one PHY, I2C, sideband, mPHY or analog register
// with its address fields (page or device, offset, port or I2C address) and
// its value. Enter on an address field changes it and the register is read
// again; Enter on the value edits and writes it at once. One table gives
// each window its title, rectangle, fields, labels, space and routines. And
// the mPHY configuration menu.
#include <cstring>

#include "tum_internal.h"
#include "vek_device.h"
#include "vek_slots.h"

namespace {

// Sizes both the table's field lists and the cells in WindowState, so a window with a fourth field
// needs this raised first.
constexpr uint32_t kMaxFields = 3;
// A window may name fewer labels, as the mPHY one does with three; the rest have a null Text,
// which RunWindow skips.
constexpr uint32_t kMaxLabels = 4;

enum FieldKind : uint8_t { kPage, kOffset, kPort, kI2cAddress, kValue };

struct FieldLayout {
    FieldKind Kind;
    uint8_t Row;
    uint8_t Column;
    uint8_t Width;
};

struct LabelPlace {
    uint8_t Row;
    const char* Text;
};

// Rows, columns and edges are absolute screen positions. Fields stand in the order the Down key
// visits them, and the first one gets the focus when a turn begins.
struct WindowLayout {
    const char* Title;
    uint8_t Top, Left, Bottom, Right;
    uint32_t FieldCount;
    FieldLayout Fields[kMaxFields];
    LabelPlace Labels[kMaxLabels];
    uint32_t Space;
    // Cuts the offset after each turn of the window, before it is used for a read: with 0xFF an
    // entered 1FF becomes FF.
    uint32_t OffsetMask;
    TUM_CONTROL_CALLBACK Save;
    TUM_CONTROL_CALLBACK PopUp;
};

constexpr WindowLayout kPhyWindow = {
    "[PHY Register]", 7, 28, 16, 51, 3,
    {{kPage, 9, 46, 4}, {kOffset, 11, 46, 4}, {kValue, 13, 46, 4}},
    {{9, "      PHY Page"}, {11, "        Offset"}, {13, "Register Value"}, {15, "[ESC] to Exit"}},
    TUM_SPACE_PHY, 0xFFFF, _TumPhyEditControlHexValidateAndSave, _TumPhyHexEditControlPopUp};
constexpr WindowLayout kI2cWindow = {
    "[I2C Combined Register]", 0, 0, 9, 27, 3,
    {{kOffset, 2, 18, 4}, {kValue, 4, 18, 4}, {kI2cAddress, 6, 18, 2}},
    {{2, "        Offset"}, {4, "Register Value"}, {6, "   I2C Address"}, {8, "[ESC] to Exit"}},
    TUM_SPACE_I2C_COMBINED, 0xFFFF, _TumI2cCombinedEditControlHexValidateAndSave, _TumI2cCombinedHexEditControlPopUp};
constexpr WindowLayout kSidebandWindow = {
    "[NEXA SB Register]", 0, 0, 9, 27, 3,
    {{kPort, 2, 18, 8}, {kOffset, 4, 18, 8}, {kValue, 6, 18, 8}},
    {{2, "  NEXA Address"}, {4, "        Offset"}, {6, "Register Value"}, {8, "[ESC] to Exit"}},
    TUM_SPACE_SIDEBAND, 0xFFFFFFFFu, _TumNexaSBEditControlHexValidateAndSave, _TumNexaSBHexEditControlPopUp};
constexpr WindowLayout kMphyWindow = {
    "[mPHY Register]", 2, 0, 9, 28, 2,
    {{kOffset, 4, 18, 4}, {kValue, 6, 18, 8}},
    {{4, "        Offset"}, {6, "Register Value"}, {8, "[ESC] to Exit"}},
    TUM_SPACE_MPHY, 0xFFFF, _TumMphyEditControlHexValidateAndSave, _TumMphyHexEditControlPopUp};
constexpr WindowLayout kAnalogWindow = {
    "[Analog Register]", 0, 0, 9, 23, 3,
    {{kPage, 2, 18, 2}, {kOffset, 4, 18, 2}, {kValue, 6, 18, 2}},
    {{2, "          Page"}, {4, "        Offset"}, {6, "Register Value"}, {8, "[ESC] to Exit"}},
    TUM_SPACE_ANALOG, 0xFF, _TumAnalogEditControlHexValidateAndSave, _TumAnalogHexEditControlPopUp};

// The numbers a window shows; the address fields edit them.
struct WindowState {
    uint32_t Page;
    uint32_t Offset;
    uint32_t Value;
    uint32_t Cells[kMaxFields];  // what the address fields' cell editor writes into
};

// Hands out a reference, so RunWindow uses the same lookup to print a number and to store the one
// entered.
uint32_t& NumberOf(WindowState& state, FieldKind kind) {
    switch (kind) {
    case kOffset: return state.Offset;
    case kValue: return state.Value;
    default: return state.Page;  // the page, port or I2C address of the window
    }
}

// The selection goes down in three forms: as the page (0 for the sideband, where it is a port), in
// full, and cut to 8 bits. StoreSelection has to mask it first, or the read and the stored
// selection could differ.
void ReadValue(const WindowLayout& layout, VEK_ADAPTER_HANDLE adapter, WindowState& state) {
    // Starts at 0, so the window shows 0 when the read stores nothing.
    uint32_t value = 0;
    uint32_t page = layout.Space == TUM_SPACE_SIDEBAND ? 0 : state.Page;
    _TumReadRegister(adapter, layout.Space, state.Offset, page, state.Page, static_cast<uint8_t>(state.Page), &value);
    state.Value = value;
}

// The window's page, port or I2C address goes back to the selection it edits.
void StoreSelection(const WindowLayout& layout, WindowState& state) {
    // The mPHY space has no branch, as its window has no page, port or address field. The masks
    // change state.Page itself, so the next read and the next drawing use the cut number: a
    // sideband port of 12345678 becomes 5678.
    if (layout.Space == TUM_SPACE_PHY) {
        state.Page &= 0xFFFF;
        Global_PhyPageSelected = static_cast<uint16_t>(state.Page);
    } else if (layout.Space == TUM_SPACE_ANALOG) {
        state.Page &= 0xFF;
        Global_PhyPageSelected = static_cast<uint16_t>(state.Page);  // the analog save writes on this page
    } else if (layout.Space == TUM_SPACE_I2C_COMBINED) {
        state.Page &= 0xFF;
        Global_I2cAddressSelected = static_cast<uint8_t>(state.Page);
    } else if (layout.Space == TUM_SPACE_SIDEBAND) {
        // The port keeps its low 16 bits, and the field shows them on the next turn.
        state.Page &= 0xFFFF;
        Global_NexaAddressSelected = state.Page;
    }
}

// Builds one control for each field, draws the window, then repeats draw, edit, store and read
// until Escape. The caller must have filled the state, value included, because the first turn
// draws before anything is read here.
VEK_STATUS RunWindow(const WindowLayout& layout, VEK_ADAPTER_HANDLE adapter, WindowState& state) {
    // Belongs to this call; the loop below has one way out, and it leads to the matching VEK_FREE.
    auto* fields = static_cast<TUM_CONTROL*>(VEK_ALLOCATE(sizeof(TUM_CONTROL) * layout.FieldCount));
    if (fields == nullptr) {
        TumMessageBox("Memory Allocation Failed!", TUM_MB_OK, TUM_MB_ERROR);
        return _TumMakeStatus(TUM_ALLOCATION_FAILED);
    }
    for (uint32_t i = 0; i < layout.FieldCount; i++) {
        const FieldLayout& f = layout.Fields[i];
        TUM_CONTROL& c = fields[i];
        // Comes before the assignments below, which replace some of what it sets up.
        TumInitializeControl(&c, TUM_CONTROL_SELECTABLE, 1);
        c.Row = f.Row;
        c.Column = f.Column;
        c.Width = f.Width;
        c.ForegroundColor = TumGetSchemeHighlightForegroundColor();
        c.Escape = _TumControlEscapeAction;
        // Up and Down join the fields in a ring. Adding FieldCount before taking 1 keeps the
        // unsigned sum from wrapping: with three fields, Up from field 0 gives (0 + 3 - 1) % 3 =
        // 2, and Down from field 2 gives 0.
        c.Up = &fields[(i + layout.FieldCount - 1) % layout.FieldCount];
        c.Down = &fields[(i + 1) % layout.FieldCount];
        if (f.Kind == kValue) {
            // The value field carries the adapter and the window's own routines, since it is the
            // field that writes to the device.
            c.Partner = adapter;
            c.LostFocus = layout.Save;
            c.Select = layout.PopUp;
        } else {
            // The cells are indexed by the field's place in the window, not by its kind. The loop
            // below takes the new number from the field's text, not from the cell.
            c.UserData = &state.Cells[i];
            c.Select = _TumBufScreenHexEditControlPopUp;
        }
    }

    TumClearApplicationScreen();
    TUM_WINDOW window = {};
    window.Top = layout.Top;
    window.Left = layout.Left;
    window.Bottom = layout.Bottom;
    window.Right = layout.Right;
    window.UseColorScheme = 1;
    window.Fill = 1;
    window.Title = layout.Title;
    TumDrawWindow(&window);
    for (const LabelPlace& label : layout.Labels) {
        if (label.Text == nullptr) continue;
        const char* text = label.Text;
        // In this family the first field selects a PHY device instead of a page, so its label
        // changes. The text is padded to the same 14 columns as the one it replaces.
        if (layout.Space == TUM_SPACE_PHY && label.Row == layout.Fields[0].Row &&
            VekGetAdapterFamily(adapter) == kTumPhyDeviceFamily) {
            text = "     Device ID";
        }
        TumPrintAt(label.Row, layout.Left + 3u, "%s", text);
    }

    for (;;) {
        for (uint32_t i = 0; i < layout.FieldCount; i++) {
            TUM_CONTROL& c = fields[i];
            // Pads with zeros to the field's width: 1A in a field of four shows as 001A. The width
            // is a minimum, so a larger number is not cut here.
            snprintf(c.Text, sizeof(c.Text), "%0*X", static_cast<int>(c.Width), NumberOf(state, layout.Fields[i].Kind));
            // Set again on each turn, because the offset that belongs to the value may have been
            // changed on the turn before.
            if (layout.Fields[i].Kind == kValue) c.UserValue = state.Offset;
            c.Modified = 0;
            c.Draw(&c);
        }
        // Cleared before the fields run, so that an Escape left over from an earlier screen does
        // not end this window after its first turn.
        Global_TumHelperGlobalAction = 0;
        // The fields handle the keys inside this call; the code below runs once it returns, with
        // the entered digits in the fields' texts.
        fields[0].GotFocus(&fields[0]);
        for (uint32_t i = 0; i < layout.FieldCount; i++) {
            // The value is not taken back from its text: the field's save routine deals with it,
            // and the read at the end of the turn gives the number to show.
            if (layout.Fields[i].Kind == kValue) continue;
            NumberOf(state, layout.Fields[i].Kind) = static_cast<uint32_t>(TumHexStringToUint64(fields[i].Text));
        }
        state.Offset &= layout.OffsetMask;
        StoreSelection(layout, state);
        // Tested after the selection is stored, so an address entered just before Escape still
        // reaches the globals; only the read is saved.
        if (Global_TumHelperGlobalAction == TUM_REGISTER_ACTION_ESCAPE) break;
        ReadValue(layout, adapter, state);
    }
    VEK_FREE(fields);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

VEK_STATUS TumPhyRegisterWindow(VEK_ADAPTER_HANDLE adapter) {
    WindowState state = {};
    uint32_t family = VekGetAdapterFamily(adapter);
    if (family == kTumPhyDeviceFamily) {
        // This family starts on device 1 and also tells the device layer so; the ten-gigabit one
        // just starts on page 1, and other families on page 0.
        state.Page = 1;
        VekSetPhyDevice(adapter, 1);
    } else if (family == kTumTenGigabitFamily) {
        state.Page = 1;
    }
    Global_PhyPageSelected = static_cast<uint16_t>(state.Page);
    // The first read is done here, after the selection is set, so that the window opens with a
    // current value.
    ReadValue(kPhyWindow, adapter, state);
    return RunWindow(kPhyWindow, adapter, state);
}

VEK_STATUS TumI2cCombinedRegisterWindow(VEK_ADAPTER_HANDLE adapter) {
    WindowState state = {};
    VEK_PHY_EEPROM_INFO info = {};
    // The address is taken from the adapter after this call, not from info, so the two lines must
    // keep their order.
    VekDetectPhyEeprom(adapter, &info);
    // Without an adapter the address selected earlier stays in use.
    if (adapter != nullptr) Global_I2cAddressSelected = static_cast<uint8_t>(adapter->PhyEepromAddress);
    state.Page = Global_I2cAddressSelected;
    ReadValue(kI2cWindow, adapter, state);
    return RunWindow(kI2cWindow, adapter, state);
}

VEK_STATUS TumNexaSBRegisterWindow(VEK_ADAPTER_HANDLE adapter) {
    WindowState state = {};
    // Matches the zeroed state, so the window does not begin with a port left from an earlier
    // visit.
    Global_NexaAddressSelected = 0;
    ReadValue(kSidebandWindow, adapter, state);
    return RunWindow(kSidebandWindow, adapter, state);
}

VEK_STATUS TumMphyRegisterWindow(VEK_ADAPTER_HANDLE adapter) {
    WindowState state = {};
    ReadValue(kMphyWindow, adapter, state);
    return RunWindow(kMphyWindow, adapter, state);
}

VEK_STATUS TumAnalogRegisterWindow(VEK_ADAPTER_HANDLE adapter) {
    WindowState state = {};
    // This global is shared with the PHY window, whose last page would otherwise still be selected
    // here.
    Global_PhyPageSelected = 0;
    ReadValue(kAnalogWindow, adapter, state);
    return RunWindow(kAnalogWindow, adapter, state);
}

VEK_STATUS TumMphyConfigurationMenu(VEK_ADAPTER_HANDLE adapter) {
    // The choice tested below is an item's place in this table, so reordering the lines means
    // changing the tests as well. The entry with key 0 ends the list.
    static const TUM_ACTION_ITEM kItems[] = {
        {'G', " GbE Mode                             ", " Configure mPHY in GbE Mode"},
        {'S', " SAPIS Mode                           ", " Configure mPHY in SAPIS Mode"},
        {'L', " Loopback in SAPIS Mode               ", " Configure mPHY loopback in SAPIS Mode"},
        {0, "End", nullptr},
    };
    for (;;) {
        TUM_CONTROL_SCREEN screen;
        // Preset to Escape, so a menu that stores no choice closes instead of setting a mode.
        uint8_t choice = TUM_CHOICE_ESCAPE;
        TumActionMenu(&screen, "[mPHY Configuration Menu]", kItems, &choice, 1);
        if (choice == TUM_CHOICE_ESCAPE) break;
        VEK_STATUS status = 1;
        if (choice == 0) status = VekSetMphyGbeMode(adapter);
        else if (choice == 1) status = VekSetMphySapisMode(adapter);
        else if (choice == 2) status = VekSetMphyLoopbackInSapisMode(adapter);
        else continue;
        if (status == VEK_SUCCESS) TumMessageBoxf("Mode configured successfully");
        else TumMessageBoxf("Mode configuration failed!");
    }
    return VEK_SUCCESS;
}

}  // extern "C"
