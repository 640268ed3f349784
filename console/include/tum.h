// The console and command-line library: an 80-column PC-style text screen on
// an ANSI terminal (colours, line drawing, cursor, shadow screen), key input
// decoded to PC scan codes, Ctrl-Break as a flag, keystroke scripts, hot-key
// traps, directory listings, and the option-table command-line parser.
#pragma once

#include <termios.h>

#include <cstdint>
#include <cstdio>

#include "vek_base.h"

// ---------------------------------------------------------------------------
// Status codes of the console (severity, component 0xC, code). Each is built
// with VekMakeCode where it is reported, so that its text is registered.

#define TUM_INITIALIZATION_FAILED 0xC86C0002u  // "TUM library initialization failed"
#define TUM_NO_KEYSTROKE 0x486C0003u           // "No keystroke was read"
#define TUM_BACKGROUND_COLOR_FAILED 0xC86C0005u
#define TUM_OUT_OF_RANGE 0xC86C0006u           // "TUM Out of range error"
#define TUM_ALLOCATION_FAILED 0xC86C0009u      // "TUM allocation failed"
#define TUM_USER_EXIT 0x486C2000u              // "TUM user exit"
#define TUM_PARSE_LIST_MALFORMED 0xC86C1001u
#define TUM_PARSE_CONFLICT 0xC86C1002u
#define TUM_PARSE_INVALID_OPTION 0xC86C1003u
#define TUM_PARSE_NO_PARAMETERS 0xC86C1004u
#define TUM_PARSE_DUPLICATE 0xC86C1005u

// ---------------------------------------------------------------------------
// Terminal layer.

#define TUM_COLUMNS 80
#define TUM_MAX_ROWS 50
#define TUM_PRINTF_BUFFER_SIZE 1500
#define TUM_TERM_TYPE_SIZE 25
#define TUM_COLOR_SEQUENCE_SIZE 15

// Colours as on a PC text screen; backgrounds take 0 to 7 only.
enum TUM_COLOR : uint32_t {
    TUM_BLACK = 0, TUM_BLUE, TUM_GREEN, TUM_CYAN, TUM_RED, TUM_MAGENTA, TUM_BROWN, TUM_LIGHT_GREY,
    TUM_DARK_GREY, TUM_LIGHT_BLUE, TUM_LIGHT_GREEN, TUM_LIGHT_CYAN, TUM_LIGHT_RED, TUM_LIGHT_MAGENTA,
    TUM_YELLOW, TUM_WHITE,
};

// One character cell of the shadow screen.
struct TUM_SCREEN_CELL {
    uint32_t ForegroundColor;
    uint32_t BackgroundColor;
    uint8_t Character;   // the PC character (ASCII or a line-drawing code) when CodePoint is 0
    uint32_t CodePoint;  // a character beyond ASCII shown from text on a UTF-8 terminal, or
                         // TUM_WIDE_CONTINUATION for the right half of a wide one
};
#define TUM_WIDE_CONTINUATION 0xFFFFFFFFu

// The whole screen, row-major; only the first Global_MaxRows rows are used.
struct TUM_SCREEN {
    TUM_SCREEN_CELL Cells[TUM_MAX_ROWS][TUM_COLUMNS];
};

// A key: a character (IsAscii 1) or a PC keyboard scan code (IsAscii 0;
// 27 stands for Escape and for any sequence that is not decoded).
struct TUM_KEYSTROKE {
    uint8_t Code;
    uint8_t IsAscii;
};
static_assert(sizeof(TUM_KEYSTROKE) == 2, "a key record is two bytes");

#define TUM_KEY_ESCAPE 27
#define TUM_KEY_BACKSPACE 8
#define TUM_KEY_F1 59
#define TUM_KEY_F2 60
#define TUM_KEY_F3 61
#define TUM_KEY_F4 62
#define TUM_KEY_F5 63
#define TUM_KEY_F6 64
#define TUM_KEY_F7 65
#define TUM_KEY_F8 66
#define TUM_KEY_F9 67
#define TUM_KEY_F10 68
#define TUM_KEY_F11 133
#define TUM_KEY_F12 134
#define TUM_KEY_HOME 71
#define TUM_KEY_UP 72
#define TUM_KEY_PAGE_UP 73
#define TUM_KEY_LEFT 75
#define TUM_KEY_RIGHT 77
#define TUM_KEY_END 79
#define TUM_KEY_DOWN 80
#define TUM_KEY_PAGE_DOWN 81
#define TUM_KEY_INSERT 82
#define TUM_KEY_DELETE 83
#define TUM_KEY_TAB 9
#define TUM_KEY_ENTER 13

// The window colour scheme the screens draw with.
struct TUM_COLOR_SCHEME {
    uint32_t BackgroundColor;
    uint32_t ForegroundColor;
    uint8_t Frame;
    uint32_t FrameBackgroundColor;
    uint32_t FrameForegroundColor;
    uint8_t ScreenFrame;
    uint32_t ScreenFrameBackgroundColor;
    uint32_t ScreenFrameForegroundColor;
    uint8_t Shadow;
    uint8_t InnerPanel;
    uint32_t InnerBackgroundColor;
    uint32_t InnerForegroundColor;
    uint32_t SelectBackgroundColor;
    uint32_t SelectForegroundColor;
    uint32_t HighlightForegroundColor;
    uint32_t HighlightBackgroundColor;
};

// ---------------------------------------------------------------------------
// Keystroke scripts, key traps and directory listings.

#define TUM_KEY_TRAP_COUNT 25
#define TUM_CURRENT_DIRECTORY_SIZE 1026

typedef void (*TUM_KEY_TRAP_CALLBACK)(uint32_t context);

struct TUM_KEY_TRAP {
    uint8_t Key;  // scan code; 0 marks a free entry
    TUM_KEY_TRAP_CALLBACK Callback;
    uint32_t Context;
};

#define TUM_ENTRY_UNKNOWN 0u
#define TUM_ENTRY_FILE 1u
#define TUM_ENTRY_DIRECTORY 2u

struct VEK_OS_DIRENT;

// One open directory being read.
struct TUM_DIRECTORY {
    const char* Name;        // the current entry's name
    uint32_t Kind;           // TUM_ENTRY_...
    VEK_OS_DIRENT* Entry;    // the system's record of the current entry
    void* Stream;
    char* Path;
};

// One element of a listing.
struct TUM_DIRECTORY_ENTRY {
    char* Name;
    uint32_t Kind;
};

typedef BOOLEAN (*TUM_SCAN_FILTER)(void* argument, TUM_DIRECTORY* directory);
typedef int (*TUM_SCAN_COMPARE)(const void* first, const void* second);

#define TUM_FILTER_ALL 0u
#define TUM_FILTER_DIRS_ONLY 1u
#define TUM_FILTER_FILES_ONLY 2u
#define TUM_FILTER_FILES_WITH_PREV_DIR 3u
#define TUM_FILTER_FILES_WITH_CURRENT_DIR 4u
#define TUM_FILTER_FILES_WITH_PREV_CURRENT 5u

#define TUM_ORDER_DIRS_FIRST 0u
#define TUM_ORDER_FILES_FIRST 1u
#define TUM_ORDER_DIRS_FIRST_PREV_LAST 2u
#define TUM_ORDER_FILES_FIRST_PREV_LAST 3u
#define TUM_ORDER_ALPHANUMERIC 4u
#define TUM_ORDER_NONE 5u

// ---------------------------------------------------------------------------
// Command-line option parser.

#define TUM_OPTION_END 0u
#define TUM_OPTION_FLAG 1u
#define TUM_OPTION_NUMBER 2u
#define TUM_OPTION_HEX 3u
#define TUM_OPTION_STRING 4u
#define TUM_OPTION_OPTIONAL_STRING 5u
#define TUM_OPTION_LIST 6u
#define TUM_OPTION_KEYWORDS 7u
#define TUM_OPTION_LIST_DECIMAL 8u
#define TUM_OPTION_LIST_HEX 9u
#define TUM_OPTION_LIST_STRING 10u

#define TUM_TOKEN_COUNT 256
#define TUM_TOKEN_SIZE 192

// One row of an option table; a row of type TUM_OPTION_END ends the table.
// The value field is pointer-sized, since a string option stores the address
// of its token there.
struct TUM_COMMAND_OPTION_TABLE {
    const char* Name;            // without the leading "/" or "-"
    uint32_t Type;               // TUM_OPTION_...
    uint32_t Present;            // 0 before parsing; 1 parsed; a status when its arguments failed
    uint32_t Minimum;            // lowest number, or fewest list values; 0 = no bound
    uintptr_t MaximumOrValue;    // before: highest number or most list values; after: the value
    uint32_t ConflictMask1;
    uint32_t ConflictMask2;
    TUM_COMMAND_OPTION_TABLE* SubTable;  // rows of a list option
    uint32_t Spare;
};

extern "C" {

// Console state.
extern BOOLEAN Global_InitializeGraphics;
extern uint8_t Global_MaxRows;
extern uint8_t Global_CurrentRow;
extern uint8_t Global_CurrentColumn;
extern uint32_t Global_CurrentForegroundColor;
extern uint32_t Global_CurrentBackgroundColor;
extern uint32_t Global_OriginalForegroundColor;
extern uint32_t Global_OriginalBackgroundColor;
extern BOOLEAN Global_CurrentCursor;
extern volatile BOOLEAN Global_CtrlBreakPressed;
extern char Global_TermType[TUM_TERM_TYPE_SIZE];
extern struct termios Global_SavedTerminal;
extern struct termios Global_CurrentTerminal;
extern char Global_TumColorTable[16][TUM_COLOR_SEQUENCE_SIZE];
extern char Global_BackgroundColorTable[8][TUM_COLOR_SEQUENCE_SIZE];
extern TUM_SCREEN Global_CurrentScreen;

extern TUM_COLOR_SCHEME Global_DefaultColorScheme;
extern TUM_COLOR_SCHEME* Global_CurrentColorScheme;

extern TUM_KEY_TRAP Global_KeyTrapTable[TUM_KEY_TRAP_COUNT];
extern FILE* Global_KeystrokeScriptFile;
extern BOOLEAN Global_ReadingKeystrokeFile;
extern BOOLEAN Global_WritingKeystrokeFile;
extern char Global_CurrentWorkingDirectory[TUM_CURRENT_DIRECTORY_SIZE];

extern char Global_Tokens[TUM_TOKEN_COUNT][TUM_TOKEN_SIZE];
extern VEK_STATUS Global_LastError;
extern char* Global_LastErrorToken;
extern int32_t Global_LastErrorTableIndex;
extern int32_t Global_LastErrorDuplicateIndex;

// Set-up and tear-down.
VEK_STATUS TumInitialize(BOOLEAN fifty_rows, BOOLEAN graphics);
VEK_STATUS TumInitializeWithGraphics(BOOLEAN fifty_rows);
VEK_STATUS TumExit(BOOLEAN clear_screen);
void TumSetDefaultColorScheme();

// Output.
VEK_STATUS TumSetCursorPosition(uint32_t row, uint32_t column);
VEK_STATUS TumGetCursorPosition(uint8_t* row, uint8_t* column);
VEK_STATUS TumSetForegroundColor(uint32_t color);
VEK_STATUS TumSetBackgroundColor(uint32_t color);
uint32_t TumGetForegroundColor();
uint32_t TumGetBackgroundColor();
int TumPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VEK_STATUS TumClearScreen();
VEK_STATUS TumSaveScreen(TUM_SCREEN* screen);
VEK_STATUS TumRestoreScreen(const TUM_SCREEN* screen);
void TumSetCursorState(BOOLEAN visible);
BOOLEAN TumGetCursorState();
BOOLEAN TumIsFiftyRowMode();
void _TumSetMaxRows(BOOLEAN fifty_rows);

// Input.
VEK_STATUS _TumReadKeyNoWait(TUM_KEYSTROKE* key);
// Whether bytes of a key have come that no read has handed out yet: a lone
// Escape is told from a longer sequence only once the rest had time to come.
BOOLEAN _TumKeyStarted();
VEK_STATUS _TumWaitForKey(TUM_KEYSTROKE* key);
// The bytes are what one read gave, followed by zeros (at least 7 bytes).
void _TumDecodeKeySequence(const uint8_t* bytes, TUM_KEYSTROKE* key);
VEK_STATUS TumGetKeystroke(TUM_KEYSTROKE* key);
VEK_STATUS TumPollKeystroke(TUM_KEYSTROKE* key);

// Ctrl-Break.
void _TumSetCtrlBreakHandling(BOOLEAN on);
void TumControlBreakHandler(int signal_number);
BOOLEAN TumIsCtrlBreakPressed();
void TumClearCtrlBreakPressed();

// Text helpers.
int TumToUpper(int character);
int TumToLower(int character);
uint32_t TumStringToUpper(char* text);
char* TumStringToLower(char* text);
void TumReplaceCharacter(char* text, char from, char to);
void TumConvertToForwardSlashes(char* text);
int TumCompareStringsNoCase(const char* first, const char* second);

// Keystroke scripts.
VEK_STATUS TumStartKeystrokePlayback(const char* path);
VEK_STATUS TumStartKeystrokeRecording(const char* path);
VEK_STATUS TumStopKeystrokeScript();
VEK_STATUS _TumReadScriptKey(TUM_KEYSTROKE* key);
VEK_STATUS _TumWriteScriptKey(const TUM_KEYSTROKE* key);

// Directory listings.
uint32_t TumScanDirectory(const char* path, TUM_DIRECTORY_ENTRY** listing, uint32_t filter_index,
                          uint32_t order_index, const char** patterns);
uint32_t _TumScanDirectoryWithFilter(const char* path, TUM_DIRECTORY_ENTRY** listing, TUM_SCAN_FILTER filter,
                                     TUM_SCAN_COMPARE compare, void* filter_argument);
void TumFreeDirectoryList(TUM_DIRECTORY_ENTRY* listing, uint32_t count);
TUM_DIRECTORY* _TumOpenDirectory(const char* path);
TUM_DIRECTORY* _TumReadDirectoryEntry(TUM_DIRECTORY* directory);
void _TumRewindDirectory(TUM_DIRECTORY* directory);
void _TumCloseDirectory(TUM_DIRECTORY* directory);

BOOLEAN _TumScanDirFilterAll(void* patterns, TUM_DIRECTORY* directory);
BOOLEAN _TumScanDirFilterDirsOnly(void* patterns, TUM_DIRECTORY* directory);
BOOLEAN _TumScanDirFilterFilesOnly(void* patterns, TUM_DIRECTORY* directory);
BOOLEAN _TumScanDirFilterFilesWithPrevDir(void* patterns, TUM_DIRECTORY* directory);
BOOLEAN _TumScanDirFilterFilesWithCurrentDir(void* patterns, TUM_DIRECTORY* directory);
BOOLEAN _TumScanDirFilterFilesWithPrevCurrent(void* patterns, TUM_DIRECTORY* directory);
int _TumScanDirFilterCmpDirsFirst(const void* first, const void* second);
int _TumScanDirFilterCmpFilesFirst(const void* first, const void* second);
int _TumScanDirFilterCmpDirsFirstPrevLast(const void* first, const void* second);
int _TumScanDirFilterCmpFilesFirstPrevLast(const void* first, const void* second);
int _TumScanDirFilterCmpAlphaNumeric(const void* first, const void* second);

BOOLEAN _TumWildcardMatch(const char* name, const char* pattern, BOOLEAN case_sensitive, BOOLEAN negate);
BOOLEAN _TumWildcardMatchCase(const char* name, const char* pattern);
BOOLEAN _TumWildcardMatchNoCase(const char* name, const char* pattern);

// Working directory.
const char* TumGetCurrentDirectory();
VEK_STATUS TumChangeDirectory(const char* path);
BOOLEAN TumMakeDirectory(const char* path);

// Command-line parser.
VEK_STATUS TumParseCommandLine(int argument_count, char** arguments, TUM_COMMAND_OPTION_TABLE* table);
BOOLEAN TumIsCommandOptionPresent(const char* name, const TUM_COMMAND_OPTION_TABLE* table, int32_t* index);
VEK_STATUS TumGetLastCommandLineError(int32_t* table_index, int32_t* duplicate_index, char** token);
int32_t _TumFindCommandOption(const char* token, const TUM_COMMAND_OPTION_TABLE* table);
BOOLEAN _TumIsOptionToken(const char* token, const TUM_COMMAND_OPTION_TABLE* table);
BOOLEAN _TumIsEndOfOptionArguments(int32_t token_index, const TUM_COMMAND_OPTION_TABLE* table);
BOOLEAN _TumIsValueToken(const char* token, const TUM_COMMAND_OPTION_TABLE* table);
VEK_STATUS _TumTokenizeCommandLine(int argument_count, char** arguments, int32_t* error_token_index);
VEK_STATUS _TumParseTokens(TUM_COMMAND_OPTION_TABLE* table, int32_t* error_token_index, int32_t* table_index,
                           int32_t* duplicate_index);
VEK_STATUS _TumCheckOptionConflicts(const TUM_COMMAND_OPTION_TABLE* row, const TUM_COMMAND_OPTION_TABLE* table,
                                    int32_t* conflict_index);
VEK_STATUS _TumParseOptionArguments(int32_t* token_index, TUM_COMMAND_OPTION_TABLE* row,
                                    const TUM_COMMAND_OPTION_TABLE* table);
VEK_STATUS _TumCheckOptionRange(uint32_t value, const TUM_COMMAND_OPTION_TABLE* row);
VEK_STATUS _TumValidateOptionTable(const TUM_COMMAND_OPTION_TABLE* table, int32_t* bad_row);
VEK_STATUS _TumValidateSubTable(uint32_t list_type, const TUM_COMMAND_OPTION_TABLE* sub_table);

// Character and number helpers.
BOOLEAN TumIsDecimalDigit(int character);
BOOLEAN TumIsHexDigit(int character);
BOOLEAN TumIsPrintable(int character);
BOOLEAN TumIsDecimalString(const char* text);
BOOLEAN TumIsSignedDecimalString(const char* text);
BOOLEAN TumIsHexString(const char* text);
uint64_t TumHexCharsToUint64(const char* text, uint32_t length);
uint64_t TumHexStringToUint64(const char* text);

}  // extern "C"
