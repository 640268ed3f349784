// The screens' number and text helpers: 64-bit values as text, file-name
// pieces, the hexadecimal word reader, bit fields and binary text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tum_screens.h"

namespace helpers_cases {

TEST(NumberText, SixtyFourBitValuesAsHexadecimalAndDecimalText) {
    // The longest result is UINT64_MAX with separators: 20 digits, 6 commas and the terminator, 27
    // bytes in all, so 40 is enough for each call here.
    char buffer[40];
    // The low 32 bits are passed before the high ones, the reverse of their order in the text: low
    // 0x0000ABCD and high 1 print as 00000001 then 0000ABCD.
    EXPECT_STREQ(TumUint64ToHexText(buffer, 0x0000ABCD, 0x00000001), "000000010000ABCD");
    EXPECT_STREQ(TumUint64ToHexText(buffer, 0xFFFFFFFF, 0xFFFFFFFF), "FFFFFFFFFFFFFFFF");
    struct Case {
        uint64_t value;
        const char* with;
        const char* without;
    };
    // 999 and 1000 stand on either side of the first separator; UINT64_MAX needs both 32-bit
    // halves and the full 20 digits.
    const Case cases[] = {
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1,000", "1000"},
        {123456, "123,456", "123456"},
        {1234567, "1,234,567", "1234567"},
        {UINT64_MAX, "18,446,744,073,709,551,615", "18446744073709551615"},
    };
    for (const Case& c : cases) {
        uint32_t low = static_cast<uint32_t>(c.value), high = static_cast<uint32_t>(c.value >> 32);
        EXPECT_STREQ(TumUint64ToDecimalText(buffer, low, high), c.with);
        // The fourth argument chooses decimal (1) or hexadecimal (0), the fifth turns separators
        // on.
        EXPECT_STREQ(TumUint64ToText(buffer, low, high, 1, 0), c.without);
        EXPECT_STREQ(TumUint64ToText(buffer, low, high, 1, 1), c.with);
        EXPECT_EQ(TumDecimalTextToUint64(c.without), c.value);
    }
    EXPECT_STREQ(TumUint64ToText(buffer, 0xABCD, 1, 0, 1), "000000010000ABCD") << "hexadecimal ignores separators";
}

TEST(NumberText, ReverseUpperCaseAndSeparators) {
    char text[16] = "abcdef";
    EXPECT_STREQ(TumReverseString(text, sizeof(text)), "fedcba");
    char cut[16] = "abcdef";
    // Size 4 counts the terminator, so three characters, "abc", are reversed and "def" does not
    // appear.
    EXPECT_STREQ(TumReverseString(cut, 4), "cba") << "at most size - 1 characters come back";
    char destination[16];
    EXPECT_STREQ(TumInsertThousandsSeparators(destination, "123"), "123");
    EXPECT_STREQ(TumInsertThousandsSeparators(destination, "1234567"), "1,234,567");
    EXPECT_EQ(strlen(destination), 9u);
}

TEST(FileNames, BaseNameExtensionAndTheNameUpToItsFirstDot) {
    char out[64] = "unchanged";
    EXPECT_EQ(TumGetFileBaseName("dir/name.txt", out), 0u);
    EXPECT_STREQ(out, "name");
    EXPECT_EQ(TumGetFileBaseName("C:\\dir\\image.v2.bin", out), 0u);
    EXPECT_STREQ(out, "image.v2");
    // The earlier calls overwrote the buffer, so the marker is put back to show that a refused
    // name leaves the output as it was.
    strcpy(out, "unchanged");
    // The dot in "dir.d" belongs to the directory and must not be taken for the start of an
    // extension.
    EXPECT_EQ(TumGetFileBaseName("dir.d/name", out), 1u) << "no dot after the last separator";
    EXPECT_STREQ(out, "unchanged");
    EXPECT_EQ(TumGetFileBaseName(nullptr, out), 1u);

    EXPECT_EQ(TumGetFileExtension("dir/name.txt", out), 0u);
    EXPECT_STREQ(out, "txt");
    // Unlike the base name, a missing dot is no failure here: the call returns 0 and writes an
    // empty string.
    EXPECT_EQ(TumGetFileExtension("Makefile", out), 0u);
    EXPECT_STREQ(out, "") << "no dot, no extension";

    EXPECT_EQ(TumCopyUpToFirstDot("image.v2.bin", out), 0u);
    EXPECT_STREQ(out, "image");
    EXPECT_EQ(TumCopyUpToFirstDot(".hidden", out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(TumCopyUpToFirstDot("plain", out), 0u);
    EXPECT_STREQ(out, "plain");
}

// The text is taken by value, so the conversion overwrites this copy and not the caller's string.
// The length goes in as the character count and comes back as the byte count of the words; the
// returned string keeps its old size, so bytes past that length are not words.
std::string Parse(std::string text, uint32_t* length) {
    *length = static_cast<uint32_t>(text.size());
    TumParseHexWordText(text.data(), length);
    return text;
}

// The index counts words, not bytes, and the caller must keep 2 * i + 2 within the string. Copying
// with memcpy avoids an unaligned read and gives the word in the machine's own byte order.
uint16_t Word(const std::string& bytes, size_t i) {
    uint16_t word = 0;
    memcpy(&word, bytes.data() + 2 * i, 2);
    return word;
}

TEST(HexWordText, WordsAndCommentsBecomeSixteenBitWords) {
    const std::string text = "0001 0002\n; a comment line\r\nFFFF\n";
    uint32_t length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(TumCheckHexWordText(text.c_str(), &length), 0u);
    std::string words = Parse(text, &length);
    // Three words of two bytes each; the comment line contributes nothing.
    ASSERT_EQ(length, 6u);
    EXPECT_EQ(Word(words, 0), 0x0001);
    EXPECT_EQ(Word(words, 1), 0x0002);
    EXPECT_EQ(Word(words, 2), 0xFFFF);
}

TEST(HexWordText, BadTextsConvertNothing) {
    for (const std::string& text : {std::string("0001\n; last line without a line feed"), std::string("00G1\n"),
                                   std::string("0001\n; tab\there\n"), std::string("0001,0002\n")}) {
        SCOPED_TRACE(text);
        uint32_t length = static_cast<uint32_t>(text.size());
        EXPECT_EQ(TumCheckHexWordText(text.c_str(), &length), 1u);
        std::string copy = Parse(text, &length);
        // The first word of a text may be well formed, as in "0001,0002", yet it must not be
        // converted before the bad character is found: text and length both stay as they were.
        EXPECT_EQ(copy, text);
        EXPECT_EQ(length, text.size());
    }
    uint32_t zero = 0;
    EXPECT_EQ(TumCheckHexWordText(nullptr, &zero), 0u);
    EXPECT_EQ(TumCheckHexWordText("x", &zero), 0u) << "length 0 is well formed";
}

TEST(HexWordText, AWordAtTheEndIsNeverReadPastTheLength) {
    // Only the first six characters are the text; what follows must not count.
    std::string text = "00A1 BEEF";
    uint32_t length = 6;  // "00A1 B"
    TumParseHexWordText(text.data(), &length);
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(Word(text, 0), 0x00A1);
    EXPECT_EQ(Word(text, 1), 0x000B) << "one digit left in the text, not BEEF";
    EXPECT_EQ(text.substr(6), "EEF");
}

TEST(BitFields, GetAndSetWithinTheFieldOnly) {
    EXPECT_EQ(TumGetBitField(0xF0000000, 28, 1), 1u);
    // The arguments are value, lowest bit and width: 0x12345678 shifted right by 8 is 0x123456,
    // and its low 8 bits are 0x56.
    EXPECT_EQ(TumGetBitField(0x12345678, 8, 8), 0x56u);
    EXPECT_EQ(TumGetBitField(0x12345678, 0, 0), 0x12345678u) << "count 0 is the whole value";
    EXPECT_EQ(TumGetBitField(0x80000000, 31 + 32, 1), 1u) << "positions modulo 32";
    EXPECT_EQ(TumSetBitField(0xFFFFFFFF, 0, 28, 1), 0xEFFFFFFFu);
    // Two bits of 0xFF are 3, and 3 shifted left by 4 is 0x30; bits 6 and up stay clear.
    EXPECT_EQ(TumSetBitField(0x00000000, 0xFF, 4, 2), 0x30u) << "a value wider than the field is cut to it";
    EXPECT_EQ(TumSetBitField(0x12345678, 0xAABBCCDD, 0, 0), 0xAABBCCDDu);
    // Width 32 must act like width 0, replacing the whole value. A mask made by shifting a 32-bit
    // 1 by 32 would be undefined in C++.
    EXPECT_EQ(TumSetBitField(0x12345678, 0xAABBCCDD, 0, 32), 0xAABBCCDDu);
}

TEST(BinaryText, ValuesAndHexTextAsBinaryDigits) {
    EXPECT_STREQ(TumValueToBinaryText(0x5, 1, 0), "0101");
    // The second argument counts groups of four bits, not bits or bytes; the third puts a space
    // between the groups.
    EXPECT_STREQ(TumValueToBinaryText(0x3F, 2, 1), "0011 1111");
    EXPECT_STREQ(TumValueToBinaryText(0xFFFFFFFF, 8, 0), std::string(32, '1').c_str());
    EXPECT_STREQ(TumHexTextToBinaryText("A5", 1), "1010 0101");
    EXPECT_EQ(TumBinaryTextToValue("0101"), 5u);
    // The "x" still takes up a binary place, worth zero: 4 + 0 + 1 is 5. Were it skipped, "11"
    // would give 3.
    EXPECT_EQ(TumBinaryTextToValue("1x1"), 5u) << "other characters add nothing";
    EXPECT_EQ(TumBinaryTextToValue(""), 0u);
}

}  // namespace

namespace helpers_cases {

TEST(Layout, LinkControlsAcrossOrDown) {
    TUM_CONTROL a = {}, b = {};
    EXPECT_EQ(TumLinkControls(&a, nullptr, 0), 1u);
    // A nonzero last argument links the pair vertically, zero horizontally; both directions of the
    // link are set by one call.
    EXPECT_EQ(TumLinkControls(&a, &b, 1), 0u);
    EXPECT_EQ(a.Down, &b);
    EXPECT_EQ(b.Up, &a);
    EXPECT_EQ(TumLinkControls(&a, &b, 0), 0u);
    EXPECT_EQ(a.Right, &b);
    EXPECT_EQ(b.Left, &a);
}

TEST(Layout, AGridPlacesItemsInColumnsAndLinksThemInRings) {
    TUM_CONTROL_SCREEN screen;
    TumInitializeControlScreen(&screen);
    for (const char* text : {"zero", "one", "two", "three", "four"}) {
        uint32_t index = 0;
        ASSERT_EQ(TumAddControlScreenItem(&screen, text, 1, 0, &index), 0u);
    }
    screen.Top = 2;
    screen.Left = 5;
    // Column 1: 0, 1, an empty row, 2 and an item the screen does not hold; column 2: 3, 4.
    const TUM_GRID_POINT table[] = {{0, 1}, {1, 1}, {TUM_GRID_EMPTY, 1}, {2, 1}, {9, 1},
                                    {3, 2}, {4, 2}, {TUM_GRID_END, 0}};
    // The first cell lies one row and one column inside Top and Left, at 3 and 6, and the second
    // column starts 20 further on, at 26. The empty entry uses up row 5, so item 2 lands on row 6.
    ASSERT_EQ(TumArrangeControlScreenGrid(&screen, 20, table), 0u);
    auto item = [&](uint32_t i) { return TumGetControlScreenNode(&screen, i)->Control; };
    struct Place {
        uint32_t item, row, column;
    };
    for (const Place& p : {Place{0, 3, 6}, Place{1, 4, 6}, Place{2, 6, 6}, Place{3, 3, 26}, Place{4, 4, 26}}) {
        SCOPED_TRACE(p.item);
        EXPECT_EQ(item(p.item)->Row, p.row);
        EXPECT_EQ(item(p.item)->Column, p.column);
    }
    EXPECT_EQ(item(0)->Down, item(1));
    EXPECT_EQ(item(1)->Down, item(2));
    // Item 9 follows item 2 in the table but is not on the screen, so the ring must close from
    // item 2 and not through a missing control.
    EXPECT_EQ(item(2)->Down, item(0)) << "a column is a ring";
    EXPECT_EQ(item(0)->Up, item(2));
    EXPECT_EQ(item(3)->Down, item(4));
    EXPECT_EQ(item(4)->Down, item(3));
    EXPECT_EQ(item(0)->Right, item(3));
    EXPECT_EQ(item(3)->Right, item(0)) << "a row is a ring";
    // Row neighbours are items on the same screen row: 1 and 4 both stand on row 4.
    EXPECT_EQ(item(1)->Right, item(4));
    EXPECT_EQ(item(4)->Left, item(1));
    TumFreeControlScreenItems(&screen);
}

}  // namespace
