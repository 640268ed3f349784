// The terminal key decoder at its edges: each sequence cut short, each
// final byte one past the ones it knows, each parameter digit at its last
// known value and the first unknown one, and sequences longer than any
// key. Expected answers from the sequences the terminal sends: ESC "O"
// looks at position 2 only (A-D, F, H, P-S); ESC "[" "[" at position 3
// only (A-E); otherwise after ESC "[" a digit at position 3 names F5-F12,
// a letter at position 2 an arrow, Home or End, and a digit at position 2
// followed by "~" an editing key. Anything else is Escape (27), with
// is-ASCII 0; anything not starting with ESC is one character.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tum.h"

namespace {

struct KeyCase {
    const char* what;
    std::string bytes;
    uint8_t code;
    uint8_t is_ascii;
};

TEST(KeySequenceEdges, EachPrefixEachFinalByteAndEachParameterFromBothSides) {
    const KeyCase cases[] = {
        // Each prefix cut one byte short reads as Escape.
        {"ESC O, cut before its letter", "\x1bO", 27, 0},
        {"ESC [ [, cut before its letter", "\x1b[[", 27, 0},
        {"ESC [ 2, cut before ~", "\x1b[2", 27, 0},
        {"ESC [ 6, cut before ~", "\x1b[6", 27, 0},
        {"ESC [ 1, cut before the second digit", "\x1b[1", 27, 0},
        // The F5-F12 digit alone names the key, whatever follows it.
        {"ESC [ 1 7, no ~", "\x1b[17", 64, 0},
        // ESC O: P-S are F1-F4; the letters around them are unknown.
        {"ESC O O (one below P)", "\x1bOO", 27, 0},
        {"ESC O P", "\x1bOP", 59, 0},
        {"ESC O S", "\x1bOS", 62, 0},
        {"ESC O T (one past S)", "\x1bOT", 27, 0},
        {"ESC O E (between D and F)", "\x1bOE", 27, 0},
        {"ESC O G (between F and H)", "\x1bOG", 27, 0},
        {"ESC O I (one past H)", "\x1bOI", 27, 0},
        {"ESC O @ (one below A)", "\x1bO@", 27, 0},
        // ESC [ [: A-E are F1-F5.
        {"ESC [ [ @ (one below A)", "\x1b[[@", 27, 0},
        {"ESC [ [ A", "\x1b[[A", 59, 0},
        {"ESC [ [ E", "\x1b[[E", 63, 0},
        {"ESC [ [ F (one past E)", "\x1b[[F", 27, 0},
        // ESC [ letter: A-D, F, H; their neighbours are unknown.
        {"ESC [ @", "\x1b[@", 27, 0},
        {"ESC [ D", "\x1b[D", 75, 0},
        {"ESC [ E", "\x1b[E", 27, 0},
        {"ESC [ G", "\x1b[G", 27, 0},
        {"ESC [ H", "\x1b[H", 71, 0},
        {"ESC [ I", "\x1b[I", 27, 0},
        // ESC [ digit ~: 1, 2, 4, 5, 6 (and 3, Delete); 0 and 7 are unknown.
        {"ESC [ 0 ~ (one below 1)", "\x1b[0~", 27, 0},
        {"ESC [ 1 ~", "\x1b[1~", 71, 0},
        {"ESC [ 6 ~", "\x1b[6~", 81, 0},
        {"ESC [ 7 ~ (one past 6)", "\x1b[7~", 27, 0},
        {"ESC [ 5 $ (unknown final byte)", "\x1b[5$", 27, 0},
        {"ESC [ 2 ^ (unknown final byte)", "\x1b[2^", 27, 0},
        // ESC [ x digit: 0, 1, 3, 4, 5, 7, 8, 9 name keys; 2 and 6 and the
        // bytes either side of the digits name none.
        {"ESC [ 2 / ~ (one below 0)", "\x1b[2/~", 27, 0},
        {"ESC [ 2 0 ~", "\x1b[20~", 67, 0},
        {"ESC [ 2 1 ~", "\x1b[21~", 68, 0},
        {"ESC [ 2 2 ~ (no key)", "\x1b[22~", 27, 0},
        {"ESC [ 2 3 ~", "\x1b[23~", 133, 0},
        {"ESC [ 2 4 ~", "\x1b[24~", 134, 0},
        {"ESC [ 1 6 ~ (no key)", "\x1b[16~", 27, 0},
        {"ESC [ 1 9 ~", "\x1b[19~", 66, 0},
        {"ESC [ 1 : ~ (one past 9)", "\x1b[1:~", 27, 0},
        // Longer than any key: the first key decides, the rest is not read.
        {"F8 then more bytes, seven in all", "\x1b[19~\x1b[", 66, 0},
        {"Up then more bytes", "\x1b[A\x1bOQx", 72, 0},
        {"ESC O Q then more", "\x1bOQ[[A7", 60, 0},
        {"unknown sequence then a known one", "\x1b[Z\x1b[A", 27, 0},
        // Not ESC: one character, DEL reported as backspace.
        {"DEL", "\x7f", 8, 1},
        {"DEL's neighbour 0x7E", "~", '~', 1},
        {"'[' alone is a character", "[A", '[', 1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t buffer[8] = {};
        ASSERT_LE(c.bytes.size(), 7u);
        memcpy(buffer, c.bytes.data(), c.bytes.size());
        TUM_KEYSTROKE key = {0xEE, 0xEE};
        _TumDecodeKeySequence(buffer, &key);
        EXPECT_EQ(key.Code, c.code);
        EXPECT_EQ(key.IsAscii, c.is_ascii);
    }
}

}  // namespace
