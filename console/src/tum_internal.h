// Helpers shared by the console library's own files.
#pragma once

#include <string>

#include "tum.h"
#include "tum_screens.h"

// Builds one of the console's status codes (TUM_...) with VekMakeCode, so
// that its text is registered the first time it is reported.
VEK_STATUS _TumMakeStatus(VEK_STATUS code);

// Writes text to standard output and flushes it.
void _TumWrite(const char* text);

// Text from outside (file names, descriptions, device texts) is shown as
// text only: a control character in it would move the cursor, change colours
// or set the window title. On a terminal whose character set is UTF-8 (the
// locale's LC_ALL, LC_CTYPE or LANG names it) text is decoded as UTF-8: each
// character takes the columns it takes on the terminal (two for a wide one),
// and a byte that begins no valid character, a control character (C0, DEL,
// C1) or one that takes no column of its own is shown as '?'. On any other
// terminal a byte is a character: each control byte (below 32, 127 and the C1
// range 0x80-0x9F, which an 8-bit terminal obeys) is shown as '?'.
inline bool _TumIsControlByte(unsigned char byte) { return byte < 32 || byte == 127 || (byte >= 0x80 && byte <= 0x9F); }
inline bool _TumIsControlCharacter(uint32_t code_point) {
    return code_point < 32 || (code_point >= 127 && code_point <= 0x9F);
}
bool _TumUtf8Terminal();
// Whether a typed byte is shown as the character it is on a terminal that is
// not UTF-8: not a control byte, not a code the screens draw as a line (the
// frames' codes, the thin line 179 and the middle dot 250, which would show
// as a bar or a dot), and under an unset, "C" or "POSIX" locale (whose
// character set is ASCII) no byte from 0x80 up. The line editor takes no
// other byte into a text: what it stores is what was shown.
bool _TumTypedByteShown(unsigned char byte);
// The UTF-8 character at text: its length in bytes and its code point; 0 for
// a byte that begins no valid character (overlong forms and surrogates
// included) or a character cut short by the end of what is available.
size_t _TumDecodeUtf8(const unsigned char* text, size_t available, uint32_t* code_point);
// The columns a character takes on a terminal: 2 for a wide (East Asian or
// emoji) one, 0 for a combining or format character, 1 otherwise.
uint32_t _TumCharacterColumns(uint32_t code_point);
// The columns a text takes as TumPrintf shows it.
size_t _TumTextColumns(const char* text);
// The first character of text as TumPrintf shows it: its length in bytes
// (a byte that begins no valid character is one, shown as '?') and, in
// columns, the columns it takes; 0 for no text.
size_t _TumShownCharacter(const char* text, size_t available, uint32_t* columns);
// Replaces in place what TumPrintf would show as '?' by '?' (a control or
// invalid character by one), for text printed by other means.
void _TumMakeShowable(char* text);
// Prints PC line-drawing codes (the frames' 186-205, 179 and 250) at the
// cursor in the terminal's line-drawing set, as TumPrintf prints text.
int _TumPrintDrawing(const char* codes);

// Cuts a text wider than width columns to width, its last shown character
// replaced by '>' to mark that more was there (never inside a character).
constexpr char kTumCutMarker = '>';

// The adapter families (VekGetAdapterFamily) whose register screens differ.
constexpr uint32_t kTumPhyDeviceFamily = 2;
constexpr uint32_t kTumTenGigabitFamily = 3;
constexpr uint32_t kTumQueuePairFamily = 4;
void _TumCutWithMarker(char* text, size_t width);
// Copies into `out` (`size` bytes) as many whole characters of `text` as fit,
// `characters` at most (never part of one, as TumPrintf shows characters);
// when not all fit, the last one that fits is replaced by the cut marker.
// False when it cut.
bool _TumCopyWholeCharacters(char* out, size_t size, const char* text, size_t characters);
// A name or typed answer a message box repeats: cut to 40 columns by whole
// characters, its last shown character replaced by the cut marker when more
// was there (_TumCutWithMarker), so that a long name neither stretches the
// box nor ends in half a character.
constexpr size_t kTumRepeatedTextColumns = 40;
std::string _TumRepeatedText(const char* text);
// The byte length of the longest end of `text` that takes at most `columns`
// columns and `bytes` bytes and begins on a character.
size_t _TumTextEndLength(const char* text, size_t columns, size_t bytes);

// A 16-bit value the user typed in hexadecimal: blanks around it and a "0x"
// before it are allowed; anything else that is no hexadecimal digit, no
// digit at all, or a value above FFFF is refused (false, value untouched).
bool _TumParseHex16(const char* text, uint16_t* value);

// Asks for a 16-bit hexadecimal value in an input box until the answer is
// one; a refused answer is named in a message box and the question comes
// again with the current value. False for an empty answer (Escape, Cancel).
bool _TumAskHex16(const char* prompt, const char* initial, uint16_t* value);

// The colour scheme in force; the default one when none was chosen yet.
const TUM_COLOR_SCHEME& _TumScheme();

// The console's colours, remembered and put back around a drawing.
struct TumSavedColors {
    uint32_t Foreground;
    uint32_t Background;
};
TumSavedColors _TumSaveColors();
void _TumRestoreColors(const TumSavedColors& colors);
void _TumSetColors(uint32_t foreground, uint32_t background);

// Prints text padded with blanks, or cut, to exactly width characters at a
// position in the given colours.
void _TumPrintField(uint32_t row, uint32_t column, const char* text, uint32_t width, uint32_t foreground,
                    uint32_t background);

// A key for a screen. A screen that can never get one (no terminal and no
// script playing) reads Escape, so that it closes instead of waiting forever.
void _TumReadScreenKey(TUM_KEYSTROKE* key);

// Opens a file the user named, to be written as root: a symbolic link or
// anything but a regular file at the name is refused, a new file gets mode
// 0644, an existing one is emptied. None when it can't be opened.
FILE* _TumCreateTextFile(const char* path);

// Flushes and closes a file written through _TumCreateTextFile; a failed
// write (written false, errno set by it), flush or close is reported in a
// message box naming the file. True when everything reached the file.
bool _TumCloseTextFile(FILE* file, const char* name, bool written);

// Reads one register of a space as the register editors show it: the PHY
// through the device selection on adapter family 2, the page or port where
// the space has one. A space without a reader answers 0xC86A0003.
VEK_STATUS _TumReadRegister(VEK_ADAPTER_HANDLE adapter, uint32_t space, uint32_t offset, uint32_t page,
                            uint32_t port, uint8_t i2c_address, uint32_t* value);
