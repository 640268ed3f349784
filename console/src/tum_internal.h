// Helpers shared by the console library's own files.
#pragma once

#include "tum.h"
#include "tum_screens.h"

// Builds one of the console's status codes (TUM_...) with VekMakeCode, so
// that its text is registered the first time it is reported.
VEK_STATUS _TumMakeStatus(VEK_STATUS code);

// Writes text to standard output and flushes it.
void _TumWrite(const char* text);

// Text from outside (file names, descriptions, device texts) reaches the
// terminal byte for byte: a control byte in it would move the cursor, change
// colours or set the window title. Each one (below 32, 127 and the C1 range
// 0x80-0x9F, which an 8-bit terminal obeys and from which a UTF-8 terminal
// decodes its C1 controls) is shown as '?', one cell for one byte, so widths
// counted in bytes stay what is shown.
inline bool _TumIsControlByte(unsigned char byte) { return byte < 32 || byte == 127 || (byte >= 0x80 && byte <= 0x9F); }
void _TumMakeShowable(char* text);

// Cuts a text longer than width to width, its last shown character
// replaced by '>' to mark that more was there.
constexpr char kTumCutMarker = '>';

// The adapter families (VekGetAdapterFamily) whose register screens differ.
constexpr uint32_t kTumPhyDeviceFamily = 2;
constexpr uint32_t kTumTenGigabitFamily = 3;
constexpr uint32_t kTumQueuePairFamily = 4;
void _TumCutWithMarker(char* text, size_t width);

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
