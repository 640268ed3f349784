// Hexadecimal values edited in a pop-up: the value as a hexadecimal field
// with one binary field per digit under it (a one-line binary editor opens
// on Enter), or a plain hexadecimal field for values wider than 8 digits; and
// the validate-and-save step every register editor writes through
// (_TumRegisterValidateAndSave with its per-space wrappers, one X-macro
// table): read the register, put the new value into the entry's bit field,
// write it back, then the PHY page a page-select write chose or the EEPROM's
// manageability CRCs and checksum. Also bit fields and binary text, and the
// register selections the register editors share (Global_PhyPageSelected
// ...).
#include <cstdio>
#include <cstring>

#include "tum_internal.h"
#include "vek_device.h"
#include "vek_pci.h"
#include "vek_slots.h"

extern "C" {

TUM_SCREEN Global_HexEditPopupscreen;
TUM_SCREEN Global_TumBinaryPopupScreen;
uint16_t Global_PhyPageSelected = 0;
uint16_t Global_PhyAddressSelected = 0;
uint16_t Global_PhyStartOffset = 0;
uint8_t Global_I2cAddressSelected = 0;
uint32_t Global_NexaAddressSelected = 0;

}  // extern "C"

namespace {

constexpr uint32_t kWidestBinaryPopUp = 8;  // digits; wider values get the plain pop-up
constexpr uint32_t kNibbleDigits = 4;
constexpr uint32_t kLongestText = TUM_CONTROL_TEXT_SIZE - 1;
constexpr uint32_t kLastColumn = 78;
constexpr uint32_t kAdapterFamilyWithPhyDevice = 2;
constexpr char kInvalidValue[] =
    "The value '%s' is invalid.\n You must enter characters with values 0-9, A-F\nPlease correct this now.";

constexpr char kEmptyValue[] = "An empty value is not stored.\nType the value, or press Escape to keep it.";

uint32_t Clamp(uint32_t digits) { return digits < kLongestText ? digits : kLongestText; }

bool AllHex(const char* text) {
    for (const char* p = text; *p != '\0'; p++) {
        if (!TumIsHexDigit(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

// What a pop-up may give back: at least one digit and nothing else. Anything
// else (an emptied field, a '?' left from a register that could not be read)
// is named in a message box and the pop-up asks again; Escape keeps the value.
bool Acceptable(const char* text) {
    if (text[0] != '\0' && AllHex(text)) return true;
    if (text[0] == '\0') {
        TumErrorMessageBoxf("%s", kEmptyValue);
    } else {
        TumErrorMessageBoxf(kInvalidValue, text);
    }
    return false;
}

void UpperCaseHex(char* text) {
    for (char* p = text; *p != '\0'; p++) {
        if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
    }
}

// The pop-up's window in the scheme's colours, without a title.
void DrawPopUpWindow(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right) {
    TUM_WINDOW window = {};
    window.Top = static_cast<uint8_t>(top);
    window.Left = static_cast<uint8_t>(left);
    window.Bottom = static_cast<uint8_t>(bottom);
    window.Right = static_cast<uint8_t>(right);
    window.UseColorScheme = 1;
    window.Fill = 1;
    TumDrawWindow(&window);
}

// A pop-up one row high below the cursor: cursor row, and a column that keeps width columns on the screen.
void OneLinePopUpOrigin(uint32_t width, uint32_t* row, uint32_t* column) {
    uint8_t r = 0, c = 0;
    TumGetCursorPosition(&r, &c);
    *row = r;
    *column = c;
    if (*column + width > kLastColumn) *column = width < kLastColumn ? kLastColumn - width : 0;
    if (*row + 2 >= Global_MaxRows) *row = Global_MaxRows - 3u;
}

void InitializeField(TUM_CONTROL* control, uint32_t type, uint32_t row, uint32_t column, uint32_t width,
                     const char* text) {
    TumInitializeControl(control, type, 1);
    control->Row = static_cast<uint8_t>(row);
    control->Column = static_cast<uint8_t>(column);
    control->Width = static_cast<uint8_t>(width);
    snprintf(control->Text, sizeof(control->Text), "%.*s", static_cast<int>(Clamp(width)), text);
    control->ForegroundColor = TumGetSchemeHighlightForegroundColor();
    control->Escape = _TumBufScreenControlEscapeAction;
}

// The end of a pop-up: after Escape the caller's text stays as it was (0),
// otherwise the field's digits go back into it (1); the screen comes back.
uint32_t EndPopUp(const TUM_CONTROL& field, char* text, uint32_t digits, const TUM_SCREEN* saved_screen) {
    uint32_t saved = 0;
    if (Global_TumHelperGlobalAction == TUM_ACTION_ESCAPE) {
        Global_TumHelperGlobalAction = 0;
    } else {
        size_t length = strnlen(field.Text, digits);
        memcpy(text, field.Text, length);
        text[length] = '\0';
        saved = 1;
    }
    TumRestoreScreen(saved_screen);
    return saved;
}

const char* HelpFor(uint32_t width) {
    if (width < 25) return "ENT=save ESC=quit";
    if (width < 40) return "[ENTER]=save   [ESC]=quit";
    return "[ENTER] on hex=save  [ESC]=quit no save";
}

// ---------------------------------------------------------------------------
// Register access for validate-and-save.

struct RegisterTarget {
    VEK_ADAPTER_HANDLE Adapter;
    uint32_t Space;
    uint32_t Offset;
    uint32_t Page;
    uint32_t Port;
    uint8_t I2cAddress;
    uint32_t Family;
};

const char* SpaceName(uint32_t space) {
    switch (space) {
    case TUM_SPACE_MAC: return "MAC register";
    case TUM_SPACE_PHY: return "PHY register";
    case TUM_SPACE_MPHY: return "mPHY register";
    case TUM_SPACE_PCI: return "PCI configuration dword";
    case TUM_SPACE_ANALOG: return "analog register";
    case TUM_SPACE_INDEXED_MAC: return "indexed MAC register";
    case TUM_SPACE_EEPROM: return "EEPROM word";
    case TUM_SPACE_PCI_EXPRESS: return "PCI Express configuration dword";
    case TUM_SPACE_SWITCH: return "switch register";
    case TUM_SPACE_SIDEBAND: return "sideband register";
    case TUM_SPACE_I2C_COMBINED: return "I2C register";
    default: return "register";
    }
}

bool Writable(uint32_t space) {
    switch (space) {
    case TUM_SPACE_MAC: case TUM_SPACE_SWITCH: case TUM_SPACE_PHY: case TUM_SPACE_MPHY: case TUM_SPACE_PCI:
    case TUM_SPACE_ANALOG: case TUM_SPACE_INDEXED_MAC: case TUM_SPACE_EEPROM: case TUM_SPACE_PCI_EXPRESS:
    case TUM_SPACE_SIDEBAND: case TUM_SPACE_I2C_COMBINED:
        return true;
    default:
        return false;
    }
}

VEK_DEVICE_LOCATION LocationOf(VEK_ADAPTER_HANDLE adapter) {
    VEK_DEVICE_LOCATION location = {};
    VekGetAdapterDeviceLocation(adapter, &location);
    return location;
}

VEK_STATUS ReadRegister(const RegisterTarget& t, uint32_t* value) {
    VEK_STATUS status = VEK_SUCCESS;
    uint16_t word = 0;
    uint8_t byte = 0;
    switch (t.Space) {
    case TUM_SPACE_MAC:
    case TUM_SPACE_SWITCH:
        return VekReadMacRegister32(t.Adapter, t.Offset, value);
    case TUM_SPACE_PHY:
        if (t.Family == kAdapterFamilyWithPhyDevice) {
            status = VekSetPhyDevice(t.Adapter, t.Page);
            if (status == VEK_SUCCESS) status = VekReadPhyRegister16(t.Adapter, t.Offset, &word);
        } else {
            status = VekReadPhyRegister16Ex(t.Adapter, t.Page, t.Offset, &word);
        }
        *value = word;
        return status;
    case TUM_SPACE_MPHY:
        return VekReadMphyRegister32(t.Adapter, t.Offset, value);
    case TUM_SPACE_PCI:
        return VekReadPciConfig32(LocationOf(t.Adapter), t.Offset, value);
    case TUM_SPACE_ANALOG:
        status = VekReadAnalogReg8Ex(t.Adapter, t.Page, t.Offset, &byte);
        *value = byte;
        return status;
    case TUM_SPACE_INDEXED_MAC:
        return VekReadIndexedMacRegister32(t.Adapter, t.Offset, value);
    case TUM_SPACE_EEPROM:
        status = VekReadEeprom16(t.Adapter, t.Offset, &word);
        *value = word;
        return status;
    case TUM_SPACE_PCI_EXPRESS:
        return VekReadExtendedPciConfig32(LocationOf(t.Adapter), t.Offset, value);
    case TUM_SPACE_SIDEBAND:
        return VekReadSBNexaRegister32(t.Adapter, t.Port, t.Offset, value);
    case TUM_SPACE_I2C_COMBINED:
        status = VekReadI2CCombined(t.Adapter, static_cast<uint16_t>(t.Offset), &word, t.I2cAddress);
        *value = word;
        return status;
    default:
        return VEK_NOT_IMPLEMENTED;
    }
}

VEK_STATUS WriteRegister(const RegisterTarget& t, uint32_t value) {
    switch (t.Space) {
    case TUM_SPACE_MAC:
    case TUM_SPACE_SWITCH:
        return VekWriteMacRegister32(t.Adapter, t.Offset, value);
    case TUM_SPACE_PHY:
        if (t.Family == kAdapterFamilyWithPhyDevice) {
            return VekWritePhyRegister16(t.Adapter, t.Offset, static_cast<uint16_t>(value));
        }
        return VekWritePhyRegister16Ex(t.Adapter, t.Page, t.Offset, static_cast<uint16_t>(value));
    case TUM_SPACE_MPHY:
        return VekWriteMphyRegister32(t.Adapter, t.Offset, value, 0);
    case TUM_SPACE_PCI:
        return VekWritePciConfig32(LocationOf(t.Adapter), t.Offset, value);
    case TUM_SPACE_ANALOG:
        return VekWriteAnalogReg8Ex(t.Adapter, t.Page, t.Offset, static_cast<uint8_t>(value));
    case TUM_SPACE_INDEXED_MAC:
        return VekWriteIndexedMacRegister32(t.Adapter, t.Offset, value);
    case TUM_SPACE_EEPROM:
        return VekWriteEeprom16(t.Adapter, t.Offset, static_cast<uint16_t>(value));
    case TUM_SPACE_PCI_EXPRESS:
        return VekWriteExtendedPciConfig32(LocationOf(t.Adapter), t.Offset, value);
    case TUM_SPACE_SIDEBAND:
        return VekWriteSBNexaRegister32(t.Adapter, t.Port, t.Offset, value);
    case TUM_SPACE_I2C_COMBINED:
        return VekWriteI2CCombined(t.Adapter, static_cast<uint16_t>(t.Offset), static_cast<uint16_t>(value),
                                   t.I2cAddress);
    default:
        return VEK_NOT_IMPLEMENTED;
    }
}

void ReportFailure(const char* what, const RegisterTarget& t, VEK_STATUS status) {
    TumErrorMessageBoxf("%s %s 0x%X failed: status 0x%08X", what, SpaceName(t.Space), t.Offset, status);
}

// What follows a successful write: the PHY page a page-select write chose,
// and for the EEPROM the manageability CRCs and the checksum.
void AfterWrite(const RegisterTarget& t, uint32_t value) {
    if (t.Space == TUM_SPACE_PHY && t.Family != kAdapterFamilyWithPhyDevice) {
        uint16_t page = static_cast<uint16_t>(value);
        if (VekExtractPhyPage(t.Adapter, static_cast<uint16_t>(t.Offset), &page) == 1) Global_PhyPageSelected = page;
    }
    if (t.Space == TUM_SPACE_EEPROM) {
        // A family without manageability CRCs answers that it has none; that is no failure.
        VEK_STATUS status = VekUpdateManageabilityCrcs(t.Adapter, nullptr, 0);
        if (status != VEK_SUCCESS && status != VEK_NOT_IMPLEMENTED) {
            ReportFailure("Updating the manageability CRCs after writing", t, status);
        }
        status = VekUpdateEepromChecksum(t.Adapter);
        if (status != VEK_SUCCESS) ReportFailure("Updating the EEPROM checksum after writing", t, status);
    }
}

// After a refused write the field shows what the register holds, not the
// value it refused; question marks when it cannot be read.
void ShowHeldValue(TUM_CONTROL* control, const RegisterTarget& t, uint32_t first_bit, uint32_t bit_count) {
    static_assert(sizeof(control->Text) > 255, "a control's text holds any width");
    const size_t width = control->Width;
    uint32_t held = 0;
    if (ReadRegister(t, &held) != VEK_SUCCESS) {
        memset(control->Text, '?', width);
        control->Text[width] = '\0';
        return;
    }
    snprintf(control->Text, sizeof(control->Text), "%0*X", static_cast<int>(width),
             TumGetBitField(held, first_bit, bit_count));
    control->Text[width] = '\0';
}

// Writes the control's value into the register it shows.
void SaveValue(TUM_CONTROL* control, uint32_t space) {
    RegisterTarget t = {};
    t.Adapter = static_cast<VEK_ADAPTER_HANDLE>(control->Partner);
    t.Family = VekGetAdapterFamily(t.Adapter);
    t.Page = Global_PhyPageSelected;
    t.Port = Global_NexaAddressSelected;
    t.I2cAddress = Global_I2cAddressSelected;
    t.Space = space;
    t.Offset = control->UserValue;
    uint32_t first_bit = 0, bit_count = 0;
    if (const auto* entry = static_cast<const TUM_REGISTER_ENTRY*>(control->UserData)) {
        t.Offset = control->UserValue + Global_PhyStartOffset;
        first_bit = entry->FirstBit;
        bit_count = entry->BitCount;
        if (space == TUM_SPACE_MULTIPLE) {
            t.Space = entry->Space;
            t.Page = t.Port = entry->Page;
        }
    }
    if (!Writable(t.Space)) return;

    uint32_t current = 0;
    VEK_STATUS status = ReadRegister(t, &current);
    // A bit field is merged into what the register holds; without that the other bits would be lost.
    if (status != VEK_SUCCESS && bit_count != 0) {
        ReportFailure("Reading", t, status);
        return;
    }
    uint32_t value = TumSetBitField(current, static_cast<uint32_t>(TumHexStringToUint64(control->Text)), first_bit,
                                    bit_count);
    status = WriteRegister(t, value);
    if (status != VEK_SUCCESS) {
        ReportFailure("Writing", t, status);
        ShowHeldValue(control, t, first_bit, bit_count);
        return;
    }
    AfterWrite(t, value);
}

}  // namespace

VEK_STATUS _TumReadRegister(VEK_ADAPTER_HANDLE adapter, uint32_t space, uint32_t offset, uint32_t page,
                            uint32_t port, uint8_t i2c_address, uint32_t* value) {
    RegisterTarget t = {adapter, space, offset, page, port, i2c_address, VekGetAdapterFamily(adapter)};
    *value = 0;
    return ReadRegister(t, value);
}

extern "C" {

// ---------------------------------------------------------------------------
// Bit fields and binary text.

uint32_t TumGetBitField(uint32_t value, uint32_t first_bit, uint32_t bit_count) {
    if (bit_count == 0) return value;
    uint64_t ones = bit_count >= 32 ? 0xFFFFFFFFull : (1ull << bit_count) - 1;
    return static_cast<uint32_t>((value >> (first_bit % 32)) & ones);
}

uint32_t TumSetBitField(uint32_t old_value, uint32_t new_value, uint32_t first_bit, uint32_t bit_count) {
    if (bit_count == 0) return new_value;
    uint64_t ones = bit_count >= 32 ? 0xFFFFFFFFull : (1ull << bit_count) - 1;
    uint32_t shift = first_bit % 32;
    auto mask = static_cast<uint32_t>(ones << shift);
    return (old_value & ~mask) | static_cast<uint32_t>((new_value & ones) << shift);
}

const char* TumValueToBinaryText(uint32_t value, uint32_t digits, uint8_t grouped) {
    static char text[32 + 8 + 1];
    if (digits > 8) digits = 8;
    size_t out = 0;
    for (uint32_t d = 0; d < digits; d++) {
        for (uint32_t b = 0; b < kNibbleDigits; b++) {
            uint32_t bit = (digits - 1 - d) * kNibbleDigits + (kNibbleDigits - 1 - b);
            text[out++] = (value >> bit & 1u) != 0 ? '1' : '0';
        }
        if (grouped && d + 1 < digits) text[out++] = ' ';
    }
    text[out] = '\0';
    return text;
}

const char* TumHexTextToBinaryText(const char* hex_text, uint8_t grouped) {
    if (hex_text == nullptr) hex_text = "";
    return TumValueToBinaryText(static_cast<uint32_t>(TumHexStringToUint64(hex_text)),
                                static_cast<uint32_t>(strlen(hex_text)), grouped);
}

uint32_t TumBinaryTextToValue(const char* text) {
    if (text == nullptr) return 0;
    size_t length = strlen(text);
    uint32_t value = 0;
    for (size_t k = 0; k < length && k < 32; k++) {
        if (text[length - 1 - k] == '1') value |= 1u << k;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Pop-ups.

VEK_STATUS TumBinaryInputPopUp(TUM_CONTROL* control) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    TumSaveScreen(&Global_TumBinaryPopupScreen);
    TUM_CONTROL editor;
    uint32_t row = 0, column = 0;
    OneLinePopUpOrigin(control->Width, &row, &column);
    InitializeField(&editor, TUM_CONTROL_BINARY_EDIT, row + 1, column + 1, control->Width, control->Text);
    editor.ForegroundColor = TumGetSchemeForegroundColor();
    editor.EnterFinishes = 1;
    DrawPopUpWindow(row, column, row + 2, column + control->Width + 1u);

    Global_TumHelperGlobalAction = 0;
    for (;;) {
        editor.GotFocus(&editor);
        if (Global_TumHelperGlobalAction == TUM_ACTION_ESCAPE) break;
        if (strspn(editor.Text, "01") == strlen(editor.Text)) break;
    }
    // Either way the focus goes back to the binary field. Escape changes
    // nothing: the field may show a nibble the hexadecimal text no longer has.
    bool escaped = Global_TumHelperGlobalAction == TUM_ACTION_ESCAPE;
    Global_TumHelperGlobalAction = static_cast<uint16_t>(control->UserValue);
    auto* hex = static_cast<TUM_CONTROL*>(control->Partner);
    if (!escaped) {
        memcpy(control->Text, editor.Text, sizeof(control->Text));
        // The nibble goes into its digit of the hexadecimal field, in the field's letter case.
        size_t length = hex != nullptr ? strlen(hex->Text) : 0;
        if (control->Value < length) {
            char& digit = hex->Text[length - 1 - control->Value];
            uint32_t nibble = TumBinaryTextToValue(control->Text) & 0xF;
            bool lower = hex->Text[0] >= 'a' && hex->Text[0] <= 'f';
            digit = static_cast<char>(nibble < 10 ? '0' + nibble : (lower ? 'a' : 'A') + nibble - 10);
        }
    }
    TumRestoreScreen(&Global_TumBinaryPopupScreen);
    return VEK_SUCCESS;
}

uint32_t _TumHexStringPopUp(char* text, uint32_t digits) {
    if (text == nullptr) return 0;
    digits = Clamp(digits);
    TumSaveScreen(&Global_TumBufferScreenSnapshot);
    TUM_CONTROL field;
    uint32_t row = 0, column = 0;
    OneLinePopUpOrigin(digits, &row, &column);
    InitializeField(&field, TUM_CONTROL_HEX_EDIT, row + 1, column + 1, digits, text);
    field.EnterFinishes = 1;
    DrawPopUpWindow(row, column, row + 2, column + digits + 1);

    Global_TumHelperGlobalAction = 0;
    for (;;) {
        field.GotFocus(&field);
        if (Global_TumHelperGlobalAction == TUM_ACTION_ESCAPE) break;
        UpperCaseHex(field.Text);
        if (Acceptable(field.Text)) break;
        field.Draw(&field);
    }
    return EndPopUp(field, text, digits, &Global_TumBufferScreenSnapshot);
}

uint32_t TumHexStringPopUp(char* text, uint32_t digits) { return _TumHexStringPopUp(text, digits); }

uint32_t _TumHexEditPopUp(char* text, uint32_t digits, uint32_t kind) {
    if (text == nullptr || digits == 0) return 0;
    if (digits > kWidestBinaryPopUp) return _TumHexStringPopUp(text, digits);
    const uint32_t n = digits;

    TumSaveScreen(&Global_HexEditPopupscreen);
    uint8_t cursor_row = 0, cursor_column = 0;
    TumGetCursorPosition(&cursor_row, &cursor_column);
    uint32_t r = cursor_row, c = cursor_column;
    const uint32_t w = 5 * (n + 1);
    // The window is at least 17 columns inside its frame, wider than the
    // fields of a one- or two-digit value: its own width keeps it on the screen.
    const uint32_t width = w < 16 ? 17 : w;
    if (width + c + 7 >= TUM_COLUMNS) c = kLastColumn - width;
    if (r + 6 >= Global_MaxRows) r = Global_MaxRows - 7u;

    TUM_CONTROL hex;
    TUM_CONTROL binary[kWidestBinaryPopUp];
    InitializeField(&hex, kind, r + 1, c + 6, n, text);
    hex.EnterFinishes = 1;
    hex.Down = &binary[0];
    for (uint32_t k = 0; k < n; k++) {
        TUM_CONTROL& field = binary[k];
        InitializeField(&field, TUM_CONTROL_SELECTABLE, r + 2, c + 6 + 5 * k, kNibbleDigits, "");
        field.Select = TumBinaryInputPopUp;
        field.Up = &hex;
        field.Left = &binary[(k + n - 1) % n];
        field.Right = &binary[(k + 1) % n];
        field.UserValue = k + 1;
        field.Value = n - 1 - k;
        field.Partner = &hex;
    }

    DrawPopUpWindow(r, c, r + 6, c + width + 1);
    TumSavedColors colors = _TumSaveColors();
    _TumSetColors(TumGetSchemeForegroundColor(), TumGetSchemeBackgroundColor());
    TumPrintAt(r + 1, c + 1, "Hex: ");
    TumPrintAt(r + 2, c + 1, "Bin: ");
    TumPrintAt(r + 3, c + 1, "Bit# ");
    TumPrintAt(r + 5, c + 1, "%s", HelpFor(width));
    for (uint32_t k = 0; k < n; k++) TumPrintAt(r + 3, c + 6 + 5 * k, "  %.2d ", 4 * (n - 1 - k));
    _TumRestoreColors(colors);

    Global_TumHelperGlobalAction = 0;
    for (;;) {
        hex.Draw(&hex);
        // Each binary field shows its own digit of the text (a short text
        // counts from the right, as its value does); a digit that is none
        // (a '?' of a register that could not be read) shows "????".
        const size_t length = strnlen(hex.Text, n);
        for (uint32_t k = 0; k < n; k++) {
            const size_t missing = n - length;
            const char digit = k < missing ? '0' : hex.Text[k - missing];
            if (TumIsHexDigit(static_cast<unsigned char>(digit))) {
                const char one[2] = {digit, '\0'};
                const uint32_t nibble = static_cast<uint32_t>(TumHexStringToUint64(one));
                snprintf(binary[k].Text, sizeof(binary[k].Text), "%s", TumValueToBinaryText(nibble, 1, 0));
            } else {
                snprintf(binary[k].Text, sizeof(binary[k].Text), "????");
            }
            binary[k].Draw(&binary[k]);
        }
        uint32_t action = Global_TumHelperGlobalAction;
        Global_TumHelperGlobalAction = 0;
        if (action >= 1 && action <= n) binary[action - 1].GotFocus(&binary[action - 1]);
        else hex.GotFocus(&hex);
        action = Global_TumHelperGlobalAction;
        if (action >= 1 && action <= n) continue;
        if (action == TUM_ACTION_ESCAPE) break;
        UpperCaseHex(hex.Text);
        if (Acceptable(hex.Text)) break;
    }

    return EndPopUp(hex, text, n, &Global_HexEditPopupscreen);
}

uint32_t TumHexEditPopUp(char* text, uint32_t digits) { return _TumHexEditPopUp(text, digits, TUM_CONTROL_HEX_EDIT); }
uint32_t TumControlHexEditPopUp(char* text, uint32_t digits) {
    return _TumHexEditPopUp(text, digits, TUM_CONTROL_HEX_EDIT);
}
uint32_t TumHexOvertypeEditPopUp(char* text, uint32_t digits) {
    return _TumHexEditPopUp(text, digits, TUM_CONTROL_HEX_OVERTYPE);
}
uint32_t TumHexOvertypeEditPopUpEx(char* text, uint32_t digits) {
    return _TumHexEditPopUp(text, digits, TUM_CONTROL_HEX_OVERTYPE);
}

// ---------------------------------------------------------------------------
// Validate and save.

VEK_STATUS _TumRegisterValidateAndSave(TUM_CONTROL* control, uint32_t space) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    // Only what the user changed is checked: an unchanged text is the screen's
    // own (question marks where a register could not be read) and writes nothing.
    size_t length = strnlen(control->Text, sizeof(control->Text));
    if (!control->Modified) {
    } else if (length != control->Width || !AllHex(control->Text)) {
        TumErrorMessageBoxf(kInvalidValue, control->Text);
    } else {
        SaveValue(control, space);
    }
    VEK_STATUS result = VEK_SUCCESS;
    if (control->Type == TUM_CONTROL_SELECTABLE) result = TumSelectableLostFocus(control);
    else TumEditLostFocus(control);
    control->Modified = 0;
    return result;
}

#define TUM_REGISTER_EDITORS(X)                                                         \
    X(_TumMacEditControlHexValidateAndSave, _TumMacHexEditControlPopUp, TUM_SPACE_MAC)    \
    X(_TumPhyEditControlHexValidateAndSave, _TumPhyHexEditControlPopUp, TUM_SPACE_PHY)    \
    X(_TumMphyEditControlHexValidateAndSave, _TumMphyHexEditControlPopUp, TUM_SPACE_MPHY) \
    X(_TumPciEditControlHexValidateAndSave, _TumPciHexEditControlPopUp, TUM_SPACE_PCI)    \
    X(_TumAnalogEditControlHexValidateAndSave, _TumAnalogHexEditControlPopUp, TUM_SPACE_ANALOG) \
    X(_TumIndexedMacEditControlHexValidateAndSave, _TumIndexedMacHexEditControlPopUp, TUM_SPACE_INDEXED_MAC) \
    X(_TumEepromEditControlHexValidateAndSave, _TumEepromHexEditControlPopUp, TUM_SPACE_EEPROM) \
    X(_TumPciExEditControlHexValidateAndSave, _TumPciExHexEditControlPopUp, TUM_SPACE_PCI_EXPRESS) \
    X(_TumMultipleEditControlHexValidateAndSave, _TumMultipleHexEditControlPopUp, TUM_SPACE_MULTIPLE) \
    X(_TumNexaSBEditControlHexValidateAndSave, _TumNexaSBHexEditControlPopUp, TUM_SPACE_SIDEBAND) \
    X(_TumI2cCombinedEditControlHexValidateAndSave, _TumI2cCombinedHexEditControlPopUp, TUM_SPACE_I2C_COMBINED)

// The value control's Enter: edit, mark, draw, save, and keep the focus there.
static VEK_STATUS EditAndSave(TUM_CONTROL* control, uint32_t space) {
    if (control == nullptr) return VEK_INVALID_PARAMETER;
    char before[TUM_CONTROL_TEXT_SIZE];
    memcpy(before, control->Text, sizeof(before));
    TumControlHexEditPopUp(control->Text, control->Width);
    if (strcmp(before, control->Text) != 0) control->Modified = 1;
    if (control->Draw != nullptr) control->Draw(control);
    _TumRegisterValidateAndSave(control, space);
    return control->GotFocus != nullptr ? control->GotFocus(control) : VEK_SUCCESS;
}

#define TUM_DEFINE_REGISTER_EDITOR(save, popup, space)                                     \
    VEK_STATUS save(TUM_CONTROL* control) { return _TumRegisterValidateAndSave(control, space); } \
    VEK_STATUS popup(TUM_CONTROL* control) { return EditAndSave(control, space); }
TUM_REGISTER_EDITORS(TUM_DEFINE_REGISTER_EDITOR)
#undef TUM_DEFINE_REGISTER_EDITOR

// The switch space edits with the MAC pop-up and saves with its own wrapper.
VEK_STATUS _TumSwitchEditControlHexValidateAndSave(TUM_CONTROL* control) {
    return _TumRegisterValidateAndSave(control, TUM_SPACE_SWITCH);
}

}  // extern "C"
