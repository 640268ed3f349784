// The option-table command-line parser, with the console's status codes and
// its small character, number and text helpers.
//
// The parser cuts the arguments into tokens at "=" and ",", then walks the
// tokens against the caller's table, writing what it found back into the table.
// On failure it keeps an error context (token, rows) for the caller's message.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tum_internal.h"

extern "C" {

// Tokens are stored from index 0 and an empty one marks the end. String results in the option
// table and the error token are pointers into this array, so they hold only until the next command
// line is parsed.
char Global_Tokens[TUM_TOKEN_COUNT][TUM_TOKEN_SIZE];
VEK_STATUS Global_LastError = VEK_SUCCESS;
char* Global_LastErrorToken = nullptr;
// -1 in this and the next index means that no row is to blame.
int32_t Global_LastErrorTableIndex = -1;
int32_t Global_LastErrorDuplicateIndex = -1;

}  // extern "C"

namespace {

struct StatusText {
    VEK_STATUS Code;
    const char* Text;
};

// Maps the bare console codes to their texts for _TumMakeStatus. A code missing here would pass
// through without component or text.
constexpr StatusText kStatusTexts[] = {
    {TUM_INITIALIZATION_FAILED, "TUM library initialization failed"},
    {TUM_NO_KEYSTROKE, "No keystroke was read"},
    {TUM_BACKGROUND_COLOR_FAILED, "Attempt to use a foreground color for a background has failed"},
    {TUM_OUT_OF_RANGE, "TUM Out of range error"},
    {TUM_ALLOCATION_FAILED, "TUM allocation failed"},
    {TUM_USER_EXIT, "TUM user exit"},
    {TUM_PARSE_LIST_MALFORMED, "TUM command parse list malformed"},
    {TUM_PARSE_CONFLICT, "TUM conflict detected in command list"},
    {TUM_PARSE_INVALID_OPTION, "TUM invalid command parse option"},
    {TUM_PARSE_NO_PARAMETERS, "TUM no additional parameters"},
    {TUM_PARSE_DUPLICATE, "TUM duplicate parameter"},
};
static_assert(sizeof(kStatusTexts) / sizeof(kStatusTexts[0]) == 11, "the console reports eleven codes");

// One byte of each token is kept for the terminator. The tokenizer refuses longer pieces and does
// not cut them.
constexpr size_t kTokenCharacters = TUM_TOKEN_SIZE - 1;
constexpr size_t kNumberCharacters = 17;  // a number's token is read up to this many characters

// Folds the 26 ASCII letters and returns everything else unchanged, independent of the locale.
int LowerAscii(int character) {
    return character >= 'A' && character <= 'Z' ? character - 'A' + 'a' : character;
}

// Tables carry no length. Each table and sub-table must close with a row of this type, or the
// walks over it run past its end.
bool IsEndRow(const TUM_COMMAND_OPTION_TABLE& row) { return row.Type == TUM_OPTION_END; }

// The first characters of a token, as the number conversions read them.
void CopyNumberText(const char* token, char (&text)[kNumberCharacters + 1]) {
    size_t length = strnlen(token, kNumberCharacters);
    memcpy(text, token, length);
    text[length] = '\0';
}

// Decimal digits to a 32-bit signed value. Values beyond its range saturate,
// as the C library's conversion does, so no overflow can occur.
uint32_t DecimalTokenValue(const char* token) {
    char text[kNumberCharacters + 1];
    CopyNumberText(token, text);
    long long value = strtoll(text, nullptr, 10);  // 17 digits always fit in 64 bits
    // The callers pass digits without a sign, so there is no lower limit to check. 3000000000
    // comes out as 2147483647.
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<uint32_t>(value);
}

// Hexadecimal digits to a 32-bit value. Values beyond 32 bits saturate
// rather than wrap, so that the row's bounds refuse them instead of some
// low-bit value slipping through (0x100000002 is not 2).
uint32_t HexTokenValue(const char* token) {
    char text[kNumberCharacters + 1];
    CopyNumberText(token, text);
    // For "0x100000002" the conversion gives a 33-bit value, and the line below turns it into
    // 0xFFFFFFFF.
    uint64_t value = TumHexStringToUint64(text);
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// The tokenizer would cut a name at "=" or ",", and "-" and "/" introduce options. They are
// refused anywhere in a name, so "dry-run" is not a valid one.
bool HasSeparatorCharacter(const char* name) { return strpbrk(name, "=-,/") != nullptr; }

// Checks a list option's value count against the row's bounds and stores it.
VEK_STATUS StoreListCount(uint32_t count, TUM_COMMAND_OPTION_TABLE* row) {
    // Too few values and too many give different codes, so the caller's message can tell them
    // apart.
    if (count < row->Minimum) return _TumMakeStatus(TUM_PARSE_NO_PARAMETERS);
    if (count > row->MaximumOrValue) return _TumMakeStatus(TUM_OUT_OF_RANGE);
    // The row's maximum is replaced by the number of values given. Both limits must be checked
    // before this line, and the table needs its limits back before it can be used again.
    row->MaximumOrValue = count;
    return VEK_SUCCESS;
}

// Takes exactly one value and moves the index past it. Without hex_only, decimal is tried first:
// "10" is 10, "1F" is 31 and "0x10" is 16. With hex_only, "10" is 16.
VEK_STATUS ParseNumber(int32_t* index, TUM_COMMAND_OPTION_TABLE* row, bool hex_only) {
    const char* token = Global_Tokens[*index];
    uint32_t value = 0;
    if (hex_only) {
        if (_TumIsEndOfOptionArguments(*index, nullptr)) return _TumMakeStatus(TUM_PARSE_NO_PARAMETERS);
        if (!TumIsHexString(token)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
        value = HexTokenValue(token);
    } else {
        if (token[0] == '\0') return _TumMakeStatus(TUM_PARSE_NO_PARAMETERS);
        if (TumIsDecimalString(token)) {
            value = DecimalTokenValue(token);
        } else if (TumIsHexString(token)) {
            value = HexTokenValue(token);
        } else {
            // An option where the number should be means the number was left out. Other text is a
            // wrong value.
            return _TumMakeStatus(_TumIsEndOfOptionArguments(*index, nullptr) ? TUM_PARSE_NO_PARAMETERS
                                                                              : TUM_PARSE_INVALID_OPTION);
        }
    }
    // Has to come before the value is stored, because MaximumOrValue is the limit until then and
    // the result afterwards.
    VEK_STATUS status = _TumCheckOptionRange(value, row);
    if (status != VEK_SUCCESS) return status;
    (*index)++;
    row->MaximumOrValue = value;
    // A second value, as in "-n=5,6", is refused here. The index already stands on the "6", so
    // that is the token reported, and the row keeps the 5.
    if (!_TumIsEndOfOptionArguments(*index, nullptr)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
    return VEK_SUCCESS;
}

// Passes the table to the token tests, unlike the number and list parsers. Only names found in the
// table count as options here, so a value such as "/tmp" is accepted if no option is called "tmp".
VEK_STATUS ParseString(int32_t* index, TUM_COMMAND_OPTION_TABLE* row, const TUM_COMMAND_OPTION_TABLE* table) {
    // An optional string given without a value leaves 0 here, which the caller reads as a null
    // pointer.
    row->MaximumOrValue = 0;
    if (_TumIsEndOfOptionArguments(*index, table)) {
        return row->Type == TUM_OPTION_STRING ? _TumMakeStatus(TUM_PARSE_NO_PARAMETERS) : VEK_SUCCESS;
    }
    if (!_TumIsValueToken(Global_Tokens[*index], table)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
    // The result is a pointer to the token stored as an integer, not a copy of the text. The token
    // array must not be parsed into again while it is in use.
    row->MaximumOrValue = reinterpret_cast<uintptr_t>(Global_Tokens[*index]);
    (*index)++;
    if (!_TumIsEndOfOptionArguments(*index, table)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
    return VEK_SUCCESS;
}

// The i-th value is typed by the i-th sub-row.
VEK_STATUS ParseTypedList(int32_t* index, TUM_COMMAND_OPTION_TABLE* row) {
    uint32_t count = 0;
    // Moves on with the tokens. It cannot run past the sub-table, because its end row falls into
    // the default case and returns.
    TUM_COMMAND_OPTION_TABLE* sub_row = row->SubTable;
    // With no table given, a token such as "-5" counts as an option and ends the list, so negative
    // numbers cannot be list values.
    while (!_TumIsEndOfOptionArguments(*index, nullptr)) {
        const char* token = Global_Tokens[*index];
        uint32_t value = 0;
        switch (sub_row->Type) {
        case TUM_OPTION_LIST_DECIMAL:
            if (!TumIsDecimalString(token)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
            value = DecimalTokenValue(token);
            break;
        case TUM_OPTION_LIST_HEX:
            if (!TumIsHexString(token)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
            value = HexTokenValue(token);
            break;
        case TUM_OPTION_LIST_STRING:
            break;
        default:  // more values than sub-rows
            return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
        }
        if (sub_row->Type == TUM_OPTION_LIST_STRING) {
            // Strings have no range check. The sub-row's maximum is simply replaced by the pointer
            // to the token.
            sub_row->MaximumOrValue = reinterpret_cast<uintptr_t>(token);
        } else {
            VEK_STATUS status = _TumCheckOptionRange(value, sub_row);
            if (status != VEK_SUCCESS) return status;
            sub_row->MaximumOrValue = value;
        }
        // Values may be left out at the end if the row's minimum allows it. With two values for
        // three sub-rows, the first two are marked and the third stays 0.
        sub_row->Present = 1;
        sub_row++;
        count++;
        (*index)++;
    }
    return StoreListCount(count, row);
}

// Keywords may come in any order, but each at most once. The chosen ones are marked in the
// sub-table and their number is stored in the row.
VEK_STATUS ParseKeywords(int32_t* index, TUM_COMMAND_OPTION_TABLE* row) {
    uint32_t count = 0;
    while (!_TumIsEndOfOptionArguments(*index, nullptr)) {
        // A name that is not found gives the index of the end row, which is why the row can be
        // read before the test.
        int32_t found = _TumFindCommandOption(Global_Tokens[*index], row->SubTable);
        TUM_COMMAND_OPTION_TABLE& keyword = row->SubTable[found];
        if (IsEndRow(keyword)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
        if (keyword.Present == 1) return _TumMakeStatus(TUM_PARSE_DUPLICATE);
        keyword.Present = 1;
        count++;
        (*index)++;
    }
    return StoreListCount(count, row);
}

}  // namespace

// Builds the full status from a bare code: the top two bits and the low 16 are kept, and the
// console component and text are added. Codes that are not in the table, VEK_SUCCESS among them,
// come back unchanged.
VEK_STATUS _TumMakeStatus(VEK_STATUS code) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.Code == code) return VekMakeCode(code >> 30, VEK_COMPONENT_CONSOLE, code & 0xFFFFu, entry.Text);
    }
    return code;
}

extern "C" {

// ---------------------------------------------------------------------------
// Text helpers.

int TumToUpper(int character) {
    // Only ASCII letters change, so the bytes of a multi-byte character pass through the string
    // helpers untouched.
    return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
}

int TumToLower(int character) { return LowerAscii(character); }

uint32_t TumStringToUpper(char* text) {
    for (char* p = text; p != nullptr && *p != '\0'; p++) *p = static_cast<char>(TumToUpper(*p));
    return 0;
}

// Changes the text in place and returns the same pointer, so that the call can be used inside an
// expression. Null is returned as null.
char* TumStringToLower(char* text) {
    for (char* p = text; p != nullptr && *p != '\0'; p++) *p = static_cast<char>(TumToLower(*p));
    return text;
}

void TumReplaceCharacter(char* text, char from, char to) {
    for (char* p = text; p != nullptr && *p != '\0'; p++) {
        if (*p == from) *p = to;
    }
}

void TumConvertToForwardSlashes(char* text) { TumReplaceCharacter(text, '\\', '/'); }

int TumCompareStringsNoCase(const char* first, const char* second) {
    // A null text compares like an empty one, so two nulls are equal.
    if (first == nullptr) first = "";
    if (second == nullptr) second = "";
    // The terminator takes part, so a prefix compares below the longer text.
    for (size_t i = 0;; i++) {
        // Read as unsigned, so that bytes from 0x80 up sort after ASCII instead of before it.
        int a = LowerAscii(static_cast<unsigned char>(first[i]));
        int b = LowerAscii(static_cast<unsigned char>(second[i]));
        if (a != b) return a - b;
        if (a == '\0') return 0;
    }
}

// ---------------------------------------------------------------------------
// Character and number helpers.

BOOLEAN TumIsDecimalDigit(int character) { return character >= '0' && character <= '9'; }

BOOLEAN TumIsHexDigit(int character) {
    return TumIsDecimalDigit(character) || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

BOOLEAN TumIsPrintable(int character) { return character >= 32 && character <= 126; }

// Signs, spaces and an empty text are refused. The number parsers rely on this to hand pure digits
// to the conversion.
BOOLEAN TumIsDecimalString(const char* text) {
    if (text == nullptr || text[0] == '\0') return FALSE;
    for (const char* p = text; *p != '\0'; p++) {
        if (!TumIsDecimalDigit(*p)) return FALSE;
    }
    return TRUE;
}

BOOLEAN TumIsSignedDecimalString(const char* text) {
    if (text == nullptr || text[0] == '\0') return FALSE;
    // A lone "-" falls through to the plain test and fails there. "-5" passes and "--5" does not.
    if (text[0] == '-' && text[1] != '\0') return TumIsDecimalString(text + 1);
    return TumIsDecimalString(text);
}

// The prefix may be there or not, so a purely decimal text is a hexadecimal one too. Code that
// accepts both must test for decimal first.
BOOLEAN TumIsHexString(const char* text) {
    if (text == nullptr || text[0] == '\0') return FALSE;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    for (; *p != '\0'; p++) {
        if (!TumIsHexDigit(*p)) return FALSE;
    }
    return TRUE;
}

// Reads at most 16 characters, which at four bits each fill the 64-bit result without shifting
// anything out. The prefix counts as two of them. "0x1F" adds the digits 0, 0, 1 and 15 and gives
// 31.
uint64_t TumHexCharsToUint64(const char* text, uint32_t length) {
    if (text == nullptr) return 0;
    uint64_t value = 0;
    uint64_t digit = 0;
    for (uint32_t i = 0; i < length && i < 16; i++) {
        char c = text[i];
        // Anything that is no hex digit repeats the digit before it, so a "0x" prefix adds nothing.
        if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

uint64_t TumHexStringToUint64(const char* text) {
    if (text == nullptr) return 0;
    // The count stops at 16 because the conversion would not look further.
    return TumHexCharsToUint64(text, static_cast<uint32_t>(strnlen(text, 16)));
}

// ---------------------------------------------------------------------------
// Token classification.

int32_t _TumFindCommandOption(const char* token, const TUM_COMMAND_OPTION_TABLE* table) {
    if (token == nullptr || table == nullptr) return 0;
    // One leading mark is skipped, so "-help", "/HELP" and "help" all find the row "help". A lone
    // "-" is kept as it is. Since the mark is not required, callers must test for it separately.
    if (strlen(token) > 1 && (token[0] == '-' || token[0] == '/')) token++;
    int32_t index = 0;
    for (; !IsEndRow(table[index]); index++) {
        if (TumCompareStringsNoCase(token, table[index].Name) == 0) break;
    }
    // Without a match this is the index of the end row, so callers check the row they get with
    // IsEndRow.
    return index;
}

// An option is a "-" or "/" followed by at least one character that is not another such mark. "-",
// "--x" and "//host" are therefore values. With a table, the name must also be one of its rows.
BOOLEAN _TumIsOptionToken(const char* token, const TUM_COMMAND_OPTION_TABLE* table) {
    if (token == nullptr || token[0] == '\0' || token[1] == '\0') return FALSE;
    if (token[0] != '/' && token[0] != '-') return FALSE;
    if (token[1] == '/' || token[1] == '-') return FALSE;
    if (table == nullptr) return TRUE;
    return !IsEndRow(table[_TumFindCommandOption(token, table)]);
}

BOOLEAN _TumIsEndOfOptionArguments(int32_t token_index, const TUM_COMMAND_OPTION_TABLE* table) {
    // Positions outside the array count as the end, so a parser may step past the last token
    // without checking first.
    if (token_index < 0 || token_index >= TUM_TOKEN_COUNT) return TRUE;
    const char* token = Global_Tokens[token_index];
    return token[0] == '\0' || _TumIsOptionToken(token, table);
}

BOOLEAN _TumIsValueToken(const char* token, const TUM_COMMAND_OPTION_TABLE* table) {
    return token != nullptr && token[0] != '\0' && !_TumIsOptionToken(token, table);
}

// ---------------------------------------------------------------------------
// Table validation.

VEK_STATUS _TumValidateSubTable(uint32_t list_type, const TUM_COMMAND_OPTION_TABLE* sub_table) {
    if (sub_table == nullptr) return VEK_INVALID_PARAMETER;
    for (const TUM_COMMAND_OPTION_TABLE* row = sub_table; !IsEndRow(*row); row++) {
        // Present and MaximumOrValue are overwritten by a parse, so a sub-table that has been used
        // fails here unless it is reset.
        bool good = row->Present == 0 && row->Minimum <= row->MaximumOrValue;
        if (list_type == TUM_OPTION_KEYWORDS) {
            // A keyword that looked like an option would end the list in ParseKeywords before it
            // could be matched. Rows of a typed list are found by position, so their names are not
            // checked.
            good = good && row->Type == TUM_OPTION_FLAG && _TumIsValueToken(row->Name, nullptr);
        } else {
            good = good && (row->Type == TUM_OPTION_LIST_DECIMAL || row->Type == TUM_OPTION_LIST_HEX ||
                            row->Type == TUM_OPTION_LIST_STRING);
        }
        if (!good) return _TumMakeStatus(TUM_PARSE_LIST_MALFORMED);
    }
    return VEK_SUCCESS;
}

// Runs before the tokens are walked, so that the parser can trust names, limits and sub-tables.
// The used-table rule holds here too: a row with Present set is refused.
VEK_STATUS _TumValidateOptionTable(const TUM_COMMAND_OPTION_TABLE* table, int32_t* bad_row) {
    if (table == nullptr || bad_row == nullptr) return VEK_INVALID_PARAMETER;
    bool bad_type = false;
    int32_t index = 0;
    for (; !IsEndRow(table[index]); index++) {
        const TUM_COMMAND_OPTION_TABLE& row = table[index];
        if (row.Name == nullptr || row.Name[0] == '\0' || HasSeparatorCharacter(row.Name) || row.Present != 0 ||
            row.Minimum > row.MaximumOrValue) {
            *bad_row = index;
            return _TumMakeStatus(TUM_PARSE_LIST_MALFORMED);
        }
        // An unknown type does not stop the walk. It is reported after the loop, if no other check
        // fails first, and the row index is then that of the end row.
        if (row.Type > TUM_OPTION_KEYWORDS) bad_type = true;
        if (row.Type == TUM_OPTION_LIST || row.Type == TUM_OPTION_KEYWORDS) {
            VEK_STATUS status = _TumValidateSubTable(row.Type, row.SubTable);
            if (status != VEK_SUCCESS) {
                *bad_row = index;
                return status;
            }
        }
    }
    if (bad_type) {
        *bad_row = index;
        return _TumMakeStatus(TUM_PARSE_LIST_MALFORMED);
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Parsing.

VEK_STATUS _TumTokenizeCommandLine(int argument_count, char** arguments, int32_t* error_token_index) {
    // Emptying the first character is enough, since an empty token marks the end and is
    // overwritten before it is read as text.
    for (auto& token : Global_Tokens) token[0] = '\0';
    int32_t count = 0;
    // True once a separator has been passed since the last option. It is kept across arguments, so
    // "-size", "=" and "5" typed apart are read like "-size=5".
    bool separator_seen = false;
    VEK_STATUS status = VEK_SUCCESS;

    for (int a = 0; a < argument_count && status == VEK_SUCCESS; a++) {
        const char* argument = arguments != nullptr ? arguments[a] : nullptr;
        // Null entries, and a null array, are skipped without an error.
        if (argument == nullptr) continue;
        size_t k = 0;
        while (argument[k] != '\0') {
            // The piece runs to the next "," or "="; inside double quotes they do not count.
            size_t l = k;
            bool quoted = false;
            while (argument[l] != '\0' && (quoted || (argument[l] != ',' && argument[l] != '='))) {
                // The quotes stay in the token. One that is not closed takes in the rest of the
                // argument but does not reach into the next.
                if (argument[l] == '"') quoted = !quoted;
                l++;
            }
            size_t length = l - k;
            // Refused rather than cut, because a shortened value could pass as a valid one.
            if (length > kTokenCharacters) {
                status = TUM_PARSE_INVALID_OPTION;
                break;
            }
            if (length == 0) {
                // "=" may stand only straight after an option. "-a=1" passes, while "-a=1=2" fails
                // at the second "=" and "a=1" fails because "a" is no option. Commas are not
                // limited, so "1,,2" gives the two tokens 1 and 2.
                if (argument[k] == '=' &&
                    (separator_seen || (count > 0 && !_TumIsOptionToken(Global_Tokens[count - 1], nullptr)))) {
                    status = TUM_PARSE_INVALID_OPTION;
                    break;
                }
                separator_seen = true;
                k++;
                continue;
            }
            memcpy(Global_Tokens[count], argument + k, length);
            Global_Tokens[count][length] = '\0';
            // A new option may have its own "=", so the mark is cleared.
            if (_TumIsOptionToken(Global_Tokens[count], nullptr)) separator_seen = false;
            count++;
            k = l;
            // The last slot has to stay empty, as it is the end mark that the parsers look for. A
            // line that fills it is refused.
            if (count == TUM_TOKEN_COUNT) {
                status = TUM_PARSE_INVALID_OPTION;
                break;
            }
        }
    }
    if (status != VEK_SUCCESS) {
        *error_token_index = count;
        return _TumMakeStatus(status);
    }
    return VEK_SUCCESS;
}

// Present must be exactly 1, because a row that failed holds an error status there. The index is
// written in both cases, and for an unknown name it is that of the end row.
BOOLEAN TumIsCommandOptionPresent(const char* name, const TUM_COMMAND_OPTION_TABLE* table, int32_t* index) {
    if (table == nullptr || index == nullptr) return FALSE;
    *index = _TumFindCommandOption(name, table);
    return !IsEndRow(table[*index]) && table[*index].Present == 1;
}

// Two options conflict if they share a bit in either mask: 0x1 and 0x3 do, 0x1 and 0x2 do not, and
// a mask of 0 conflicts with nothing. Only rows already present are compared, so the option typed
// later is the one refused.
VEK_STATUS _TumCheckOptionConflicts(const TUM_COMMAND_OPTION_TABLE* row, const TUM_COMMAND_OPTION_TABLE* table,
                                    int32_t* conflict_index) {
    if (row == nullptr || table == nullptr || conflict_index == nullptr) return VEK_INVALID_PARAMETER;
    for (int32_t index = 0; !IsEndRow(table[index]); index++) {
        const TUM_COMMAND_OPTION_TABLE& other = table[index];
        if (&other == row || other.Present != 1) continue;
        if ((row->ConflictMask1 & other.ConflictMask1) != 0 || (row->ConflictMask2 & other.ConflictMask2) != 0) {
            *conflict_index = index;
            return _TumMakeStatus(TUM_PARSE_CONFLICT);
        }
    }
    return VEK_SUCCESS;
}

// A limit of 0 means no limit. With 1 and 10, the values 0 and 11 are refused, and with a maximum
// of 0 no value is too large. Must be called while the row still holds its maximum and not a
// result.
VEK_STATUS _TumCheckOptionRange(uint32_t value, const TUM_COMMAND_OPTION_TABLE* row) {
    if (row == nullptr) return VEK_INVALID_PARAMETER;
    if ((row->Minimum != 0 && value < row->Minimum) || (row->MaximumOrValue != 0 && value > row->MaximumOrValue)) {
        return _TumMakeStatus(TUM_OUT_OF_RANGE);
    }
    return VEK_SUCCESS;
}

// On entry the index stands on the token after the option. On success it stands on the next option
// or the end, and on failure on the token that stopped the parser, which the caller reports.
VEK_STATUS _TumParseOptionArguments(int32_t* token_index, TUM_COMMAND_OPTION_TABLE* row,
                                    const TUM_COMMAND_OPTION_TABLE* table) {
    if (token_index == nullptr || row == nullptr) return VEK_INVALID_PARAMETER;
    switch (row->Type) {
    case TUM_OPTION_FLAG:
        // A flag takes no value, so "-v=1" is refused at the "1".
        if (!_TumIsEndOfOptionArguments(*token_index, nullptr)) return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
        return VEK_SUCCESS;
    case TUM_OPTION_NUMBER:
        return ParseNumber(token_index, row, false);
    case TUM_OPTION_HEX:
        return ParseNumber(token_index, row, true);
    case TUM_OPTION_STRING:
    case TUM_OPTION_OPTIONAL_STRING:
        return ParseString(token_index, row, table);
    case TUM_OPTION_LIST:
        return ParseTypedList(token_index, row);
    case TUM_OPTION_KEYWORDS:
        return ParseKeywords(token_index, row);
    default:
        return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
    }
}

VEK_STATUS _TumParseTokens(TUM_COMMAND_OPTION_TABLE* table, int32_t* error_token_index, int32_t* table_index,
                           int32_t* duplicate_index) {
    if (table == nullptr || error_token_index == nullptr || table_index == nullptr || duplicate_index == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    *error_token_index = *table_index = *duplicate_index = -1;

    // A malformed table fills table_index and leaves the token index at -1, so no token typed by
    // the user is blamed for it.
    VEK_STATUS status = _TumValidateOptionTable(table, table_index);
    if (status != VEK_SUCCESS) return status;
    // Token 0 is skipped, and without a token 1 there are no options, which is a success.
    if (Global_Tokens[1][0] == '\0') return VEK_SUCCESS;

    int32_t i = 1;
    for (;;) {
        const char* token = Global_Tokens[i];
        int32_t index = _TumFindCommandOption(token, table);
        // Both tests are needed. "help" without its mark does find a row but is no option, and
        // "-nothing" looks like an option but finds only the end row.
        if (!_TumIsOptionToken(token, nullptr) || IsEndRow(table[index])) {
            *error_token_index = i;
            return _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
        }
        TUM_COMMAND_OPTION_TABLE& row = table[index];
        int32_t present_index = -1;
        if (TumIsCommandOptionPresent(token, table, &present_index)) {
            status = _TumMakeStatus(TUM_PARSE_DUPLICATE);
            *error_token_index = i;
            *duplicate_index = *table_index = index;
            // Replaces the 1, so after a duplicate the option no longer counts as present,
            // although its first value is still in the row.
            row.Present = status;
            return status;
        }
        int32_t conflict = -1;
        // Done before the arguments are read, so a conflicting option leaves its own limits
        // untouched. On a conflict, duplicate_index names the earlier option and table_index the
        // one being parsed.
        status = _TumCheckOptionConflicts(&row, table, &conflict);
        if (status != VEK_SUCCESS) {
            *duplicate_index = conflict;
            *table_index = index;
            *error_token_index = i;
            row.Present = status;
            return status;
        }
        i++;
        status = _TumParseOptionArguments(&i, &row, table);
        if (status != VEK_SUCCESS) {
            *duplicate_index = *table_index = index;
            *error_token_index = i;
            row.Present = status;
            return status;
        }
        // Set only after the arguments were accepted. Options parsed before an error keep their
        // results, so the table is partly filled when the call fails.
        row.Present = 1;
        if (i >= TUM_TOKEN_COUNT || Global_Tokens[i][0] == '\0') return VEK_SUCCESS;
    }
}

// Each call clears the error context of the one before and writes to the shared token array, so
// errors and string results must be used before the next call. The table has to be fresh, since a
// used one fails its validation.
VEK_STATUS TumParseCommandLine(int argument_count, char** arguments, TUM_COMMAND_OPTION_TABLE* table) {
    _TumMakeStatus(TUM_PARSE_INVALID_OPTION);
    Global_LastError = VEK_SUCCESS;
    Global_LastErrorToken = nullptr;
    Global_LastErrorTableIndex = -1;
    Global_LastErrorDuplicateIndex = -1;
    int32_t error_token_index = -1;

    VEK_STATUS status = _TumTokenizeCommandLine(argument_count, arguments, &error_token_index);
    if (status == VEK_SUCCESS) {
        status = _TumParseTokens(table, &error_token_index, &Global_LastErrorTableIndex,
                                 &Global_LastErrorDuplicateIndex);
        if (status == VEK_SUCCESS) return VEK_SUCCESS;
    }

    // The token to blame: the one the error stopped at, or the one before it
    // when the error stopped at the end of the tokens.
    char* token = nullptr;
    if (error_token_index == 0) {
        token = Global_Tokens[0];
    } else if (error_token_index >= 1) {
        int32_t index = error_token_index;
        // A missing argument stops at the empty slot behind the last token. For a line ending in
        // "-size" the step back reports "-size" and not an empty text.
        if (index >= TUM_TOKEN_COUNT || Global_Tokens[index][0] == '\0') index--;
        if (index >= TUM_TOKEN_COUNT) index = TUM_TOKEN_COUNT - 1;
        token = Global_Tokens[index];
    }
    Global_LastErrorToken = token;
    Global_LastError = status;
    return status;
}

VEK_STATUS TumGetLastCommandLineError(int32_t* table_index, int32_t* duplicate_index, char** token) {
    // The three outputs are filled together or not at all, while the status is returned in either
    // case. The token may be null, for example after a malformed table.
    if (table_index != nullptr && duplicate_index != nullptr && token != nullptr) {
        *table_index = Global_LastErrorTableIndex;
        *duplicate_index = Global_LastErrorDuplicateIndex;
        *token = Global_LastErrorToken;
    }
    return Global_LastError;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Text from outside and numbers the user typed.

size_t _TumDecodeUtf8(const unsigned char* text, size_t available, uint32_t* code_point) {
    // Returns the number of bytes the character takes, or 0 if the bytes are not valid UTF-8, in
    // which case code_point is not written.
    if (text == nullptr || available == 0) return 0;
    const unsigned char lead = text[0];
    size_t length;
    uint32_t value, smallest;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Lead bytes 0xC0 and 0xC1 are left out because they could only encode values below 0x80.
        // For C3 A9 the lead gives 3, and adding the six bits 0x29 makes 0xE9.
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return 0;
    }
    // A character cut off at the end of the text is refused before its missing bytes are read.
    if (available < length) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0u) != 0x80u) return 0;
        value = value << 6 | (text[i] & 0x3Fu);
    }
    // Refuses values written with more bytes than they need, such as E0 80 80 for 0, as well as
    // the surrogates and values above 0x10FFFF, such as F4 90 80 80.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code_point = value;
    return length;
}

namespace {

struct CodeRange {
    // Both ends belong to the range, so a single character has the same value twice.
    uint32_t First;
    uint32_t Last;
};

bool InRanges(uint32_t code_point, const CodeRange* ranges, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (code_point >= ranges[i].First && code_point <= ranges[i].Last) return true;
    }
    return false;
}

// Combining marks, zero-width and format characters: a terminal draws them
// over or between the cells, never in one of their own.
constexpr CodeRange kNoColumn[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE0FFF},
};

// East Asian wide and full-width characters and the emoji a terminal draws two cells wide.
constexpr CodeRange kTwoColumns[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// One shown character of a text: its bytes, and whether it is shown as '?'.
struct TextCharacter {
    // At least 1, also for a bad byte, so that loops stepping by it come to an end.
    size_t Length;
    // 1 or 2. A replaced character counts 1, the width of its '?'.
    uint32_t Columns;
    bool Replaced;
};

TextCharacter NextCharacter(const unsigned char* text, size_t available) {
    // On a terminal without UTF-8 each byte is a character of one column, so the same text can
    // have a different width there.
    if (!_TumUtf8Terminal()) return {1, 1, _TumIsControlByte(text[0])};
    uint32_t code_point = 0;
    size_t length = _TumDecodeUtf8(text, available, &code_point);
    // Only the one bad byte is replaced and reading goes on at the next, so valid text behind it
    // is kept.
    if (length == 0) return {1, 1, true};
    uint32_t columns = _TumCharacterColumns(code_point);
    // Characters without a column are shown as '?' rather than passed on, so they cannot draw over
    // a neighbour or change the direction of the line.
    if (columns == 0 || _TumIsControlCharacter(code_point)) return {length, 1, true};
    return {length, columns, false};
}

}  // namespace

// 0xE9 takes 1 column, 0x0301 none and 0x4E00 two. Control characters below 0x300 also give 1
// here, so NextCharacter tests for them itself.
uint32_t _TumCharacterColumns(uint32_t code_point) {
    if (code_point < 0x300) return 1;
    if (InRanges(code_point, kNoColumn, sizeof(kNoColumn) / sizeof(kNoColumn[0]))) return 0;
    if (InRanges(code_point, kTwoColumns, sizeof(kTwoColumns) / sizeof(kTwoColumns[0]))) return 2;
    return 1;
}

size_t _TumShownCharacter(const char* text, size_t available, uint32_t* columns) {
    if (text == nullptr || available == 0) {
        if (columns != nullptr) *columns = 0;
        return 0;
    }
    TextCharacter c = NextCharacter(reinterpret_cast<const unsigned char*>(text), available);
    if (columns != nullptr) *columns = c.Columns;
    return c.Length;
}

// Counts the text as it will be shown, with '?' for replaced characters. It can differ from the
// byte length either way a caller might assume, so use it for layout and not for buffer sizes.
size_t _TumTextColumns(const char* text) {
    if (text == nullptr) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t available = strlen(text), columns = 0;
    for (size_t i = 0; i < available;) {
        TextCharacter c = NextCharacter(bytes + i, available - i);
        columns += c.Columns;
        i += c.Length;
    }
    return columns;
}

// Works in place, which is possible because a '?' is no longer than what it replaces: the write
// position never passes the read position. The text can only get shorter.
void _TumMakeShowable(char* text) {
    if (text == nullptr) return;
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    size_t available = strlen(text), out = 0;
    for (size_t i = 0; i < available;) {
        TextCharacter c = NextCharacter(bytes + i, available - i);
        if (c.Replaced) {
            bytes[out++] = '?';
        } else {
            // The two areas may overlap once something has been replaced, hence memmove and not
            // memcpy.
            memmove(bytes + out, bytes + i, c.Length);
            out += c.Length;
        }
        i += c.Length;
    }
    bytes[out] = '\0';
}

// A text that fits is left alone. Otherwise the marker takes the last column: for a width of 10,
// up to 9 columns of text are kept. A two-column character that would pass the ninth is dropped
// whole, so the result may be a column short.
void _TumCutWithMarker(char* text, size_t width) {
    if (text == nullptr || _TumTextColumns(text) <= width) return;
    if (width == 0) {
        text[0] = '\0';
        return;
    }
    // Whole characters up to width - 1 columns, then the marker.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t available = strlen(text), columns = 0, end = 0;
    while (end < available) {
        TextCharacter c = NextCharacter(bytes + end, available - end);
        if (columns + c.Columns > width - 1) break;
        columns += c.Columns;
        end += c.Length;
    }
    // There is room for both bytes, since the text was too wide and so at least one character
    // remains from this position on.
    text[end] = kTumCutMarker;
    text[end + 1] = '\0';
}

std::string _TumRepeatedText(const char* text) {
    std::string shown = text != nullptr ? text : "";
    _TumCutWithMarker(shown.data(), kTumRepeatedTextColumns);
    // The cut moves the terminator but not the string's own length, which would otherwise still
    // cover the bytes behind it.
    shown.resize(strlen(shown.c_str()));
    return shown;
}

// Copies at most size - 1 bytes and the given number of characters, without splitting one. Returns
// true if the whole text was copied. With "abcdef" and a size of 5, four letters fit, the last
// gives way to the marker, and the result is "abc" with the marker.
bool _TumCopyWholeCharacters(char* out, size_t size, const char* text, size_t characters) {
    if (out == nullptr || size == 0) return false;
    if (text == nullptr) text = "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t available = strlen(text);
    size_t end = 0;
    size_t last_start = 0;
    for (size_t taken = 0; end < available; taken++) {
        const size_t length = NextCharacter(bytes + end, available - end).Length;
        // One byte of the buffer is held back for the terminator.
        if (end + length > size - 1 || taken == characters) break;
        last_start = end;
        end += length;
    }
    memcpy(out, text, end);
    out[end] = '\0';
    if (end == available) return true;
    // The marker takes the place of the last whole character that fit.
    if (end > 0) {
        out[last_start] = kTumCutMarker;
        out[last_start + 1] = '\0';
    }
    return false;
}

// Returns the byte length of the longest end of the text that keeps within both limits and starts
// at a whole character. "abcdef" with 3 columns and 10 bytes gives 3, so the caller shows the text
// from "def".
size_t _TumTextEndLength(const char* text, size_t columns, size_t bytes) {
    if (text == nullptr) return 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    const size_t available = strlen(text);
    // The characters' starts and columns, from the front (UTF-8 is read forwards).
    size_t start = 0, total_columns = _TumTextColumns(text);
    // Characters are dropped from the front until both limits hold. The subtraction cannot go
    // below zero, because the total was counted over the same characters in the same order.
    while (start < available && (total_columns > columns || available - start > bytes)) {
        const TextCharacter c = NextCharacter(data + start, available - start);
        total_columns -= c.Columns;
        start += c.Length;
    }
    return available - start;
}

// Accepts spaces around the number and an optional "0x", so " 0x10A7 " gives 0x10A7. The value is
// written only on success.
bool _TumParseHex16(const char* text, uint16_t* value) {
    if (text == nullptr || value == nullptr) return false;
    while (*text == ' ') text++;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint32_t number = 0;
    size_t digits = 0;
    for (; TumIsHexDigit(static_cast<unsigned char>(*text)); text++, digits++) {
        char c = *text;
        // Setting bit 0x20 turns an upper-case letter into its lower-case form, so 'F' and 'f'
        // both give 15.
        uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        number = number << 4 | digit;
        // Tested after each digit, so the number cannot grow past 20 bits and overflow. The limit
        // is on the value and not on the digits, so "00010C8" is accepted.
        if (number > 0xFFFF) return false;
    }
    while (*text == ' ') text++;
    // Refuses an empty text, a bare "0x" and anything left over behind the digits, such as "12
    // 34".
    if (digits == 0 || *text != '\0') return false;
    *value = static_cast<uint16_t>(number);
    return true;
}

// Asks until the answer is a valid number or the user gives up. A null or empty answer returns
// false and leaves value as it was.
bool _TumAskHex16(const char* prompt, const char* initial, uint16_t* value) {
    for (;;) {
        const char* answer = TumInputBox(prompt, initial, TUM_INPUT_ANY, TUM_MB_NORMAL);
        if (answer == nullptr || answer[0] == '\0') return false;
        if (_TumParseHex16(answer, value)) return true;
        // The answer is shortened for the message so that a long one cannot fill the box. The
        // temporary string lives until the call has returned, so its pointer is valid inside it.
        TumErrorMessageBoxf("\"%s\" is not a hexadecimal number from 0 to FFFF.", _TumRepeatedText(answer).c_str());
    }
}
