// The UTF-8 decoder of text from outside: each limit of each length from
// both sides, each overlong length, each truncation and each out-of-range
// form refused. Expected answers from the encoding's definition: a lead
// byte 110xxxxx, 1110xxxx or 11110xxx carries the top bits, each
// continuation 10xxxxxx six more; the shortest form only; no surrogates
// (U+D800 to U+DFFF); nothing past U+10FFFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tum_internal.h"

namespace {

struct Utf8Case {
    const char* what;
    std::vector<unsigned char> bytes;
    size_t length;  // 0: refused
    uint32_t code_point;
};

TEST(Utf8Decode, EachLimitIsTriedFromBothSides) {
    const Utf8Case cases[] = {
        // One byte: 0x7F is the last; 0x80 begins nothing.
        {"U+007F", {0x7F}, 1, 0x7F},
        {"lone continuation 0x80", {0x80}, 0, 0},
        {"lone continuation 0xBF", {0xBF, 0x81}, 0, 0},
        // Two bytes: U+0080 to U+07FF; C0 and C1 only begin overlong forms.
        {"U+0080", {0xC2, 0x80}, 2, 0x80},
        {"U+07FF", {0xDF, 0xBF}, 2, 0x7FF},
        {"overlong U+0000 in two", {0xC0, 0x80}, 0, 0},
        {"overlong U+007F in two", {0xC1, 0xBF}, 0, 0},
        // Three bytes: U+0800 to U+FFFF less the surrogates.
        {"U+0800", {0xE0, 0xA0, 0x80}, 3, 0x800},
        {"overlong U+07FF in three", {0xE0, 0x9F, 0xBF}, 0, 0},
        {"overlong U+0000 in three", {0xE0, 0x80, 0x80}, 0, 0},
        {"U+D7FF", {0xED, 0x9F, 0xBF}, 3, 0xD7FF},
        {"surrogate U+D800", {0xED, 0xA0, 0x80}, 0, 0},
        {"surrogate U+DFFF", {0xED, 0xBF, 0xBF}, 0, 0},
        {"U+E000", {0xEE, 0x80, 0x80}, 3, 0xE000},
        {"U+FFFF", {0xEF, 0xBF, 0xBF}, 3, 0xFFFF},
        // Four bytes: U+10000 to U+10FFFF.
        {"U+10000", {0xF0, 0x90, 0x80, 0x80}, 4, 0x10000},
        {"overlong U+FFFF in four", {0xF0, 0x8F, 0xBF, 0xBF}, 0, 0},
        {"overlong U+0000 in four", {0xF0, 0x80, 0x80, 0x80}, 0, 0},
        {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, 4, 0x10FFFF},
        {"U+110000", {0xF4, 0x90, 0x80, 0x80}, 0, 0},
        {"lead 0xF5", {0xF5, 0x80, 0x80, 0x80}, 0, 0},
        {"lead 0xF8 (five bytes)", {0xF8, 0x88, 0x80, 0x80, 0x80}, 0, 0},
        {"lead 0xFC (six bytes)", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 0, 0},
        {"lead 0xFE", {0xFE, 0x83, 0x81}, 0, 0},
        {"lead 0xFF", {0xFF, 0x82, 0x84}, 0, 0},
        // Each truncation: the text ends one byte short, at each length.
        {"two cut after its lead", {0xC3}, 0, 0},
        {"three cut after its lead", {0xE2}, 0, 0},
        {"three cut after two", {0xE2, 0x82}, 0, 0},
        {"four cut after its lead", {0xF0}, 0, 0},
        {"four cut after two", {0xF0, 0x9F}, 0, 0},
        {"four cut after three", {0xF0, 0x9F, 0x98}, 0, 0},
        // Each continuation position holding a byte that is no continuation.
        {"two, second not a continuation", {0xC3, 0x41}, 0, 0},
        {"two, second a lead", {0xC3, 0xC3, 0xA9}, 0, 0},
        {"three, second not a continuation", {0xE2, 0x41, 0xAC}, 0, 0},
        {"three, third not a continuation", {0xE2, 0x82, 0x41}, 0, 0},
        {"four, second not a continuation", {0xF0, 0x41, 0x98, 0x80}, 0, 0},
        {"four, third not a continuation", {0xF0, 0x9F, 0x41, 0x80}, 0, 0},
        {"four, fourth not a continuation", {0xF0, 0x9F, 0x98, 0xE9}, 0, 0},
        // A whole character is taken from a longer text, and its bits land.
        {"U+00E9 then more", {0xC3, 0xA9, 0x41}, 2, 0xE9},
        {"U+20AC then more", {0xE2, 0x82, 0xAC, 0x42}, 3, 0x20AC},
        {"U+1F600 then more", {0xF0, 0x9F, 0x98, 0x80, 0x43}, 4, 0x1F600},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t code_point = 0xA5A5A5A5u;
        EXPECT_EQ(_TumDecodeUtf8(c.bytes.data(), c.bytes.size(), &code_point), c.length);
        if (c.length != 0) {
            EXPECT_EQ(code_point, c.code_point);
        }
    }
}

// A whole character in the buffer but fewer bytes said to be available is
// cut short too: the decoder never reads past what it is given.
TEST(Utf8Decode, AvailableBytesBoundTheRead) {
    const unsigned char euro[] = {0xE2, 0x82, 0xAC};
    uint32_t code_point = 0;
    EXPECT_EQ(_TumDecodeUtf8(euro, 3, &code_point), 3u);
    EXPECT_EQ(code_point, 0x20ACu);
    EXPECT_EQ(_TumDecodeUtf8(euro, 2, &code_point), 0u);
    EXPECT_EQ(_TumDecodeUtf8(euro, 0, &code_point), 0u);
}

}  // namespace
