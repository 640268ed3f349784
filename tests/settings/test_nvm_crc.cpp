// The NVM checksum toolkit on EEPROM images in memory and on a simulated
// EEPROM, and the EEPROM size detection. Expected CRCs and checksums were
// computed independently (CRC-8, polynomial 0x07, init 0, low byte first).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "settings_fixture.h"
#include "vek_branding.h"

using settings_test::SettingsTest;

namespace {

// Mode argument of the evaluate routines: update stores the computed CRC or checksum, while 0
// compares it with the stored one and reports a mismatch through a status that names the area.
constexpr uint8_t kUpdate = VEK_CRC_MODE_UPDATE;
constexpr uint8_t kValidate = 0;

// The multiplier is odd, so indexes below 0x10000 all give different words, and a word read from
// or written to the wrong place shows up. Pattern(0) is 0x1234, Pattern(1) is 0xB06B, and
// Pattern(2) is 0x14EA2 cut to 0x4EA2.
uint16_t Pattern(uint32_t index) { return static_cast<uint16_t>(index * 0x9E37u + 0x1234u); }
// The shift is done in int, so the cast is what drops the bits above 16: 0x019A becomes 0x19A00 |
// 0x01 and is cut to 0x9A01.
uint16_t Swap(uint16_t word) { return static_cast<uint16_t>((word << 8) | (word >> 8)); }

// Indexes at which two images differ.
std::vector<uint32_t> Differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    std::vector<uint32_t> result;
    // The loop runs to the size of a, so b must be at least as long. The callers pass two states
    // of the same image.
    for (uint32_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) result.push_back(i);
    }
    return result;
}

uint8_t Crc8OfBytes(const char* text) {
    uint8_t crc = 0;
    // Both operands are 8 bits wide, so the index stays within 0 to 255. There is no final XOR;
    // the last table value is the CRC.
    for (const char* c = text; *c != '\0'; ++c) crc = Global_CrcTable[crc ^ static_cast<uint8_t>(*c)];
    return crc;
}

}  // namespace

TEST(CrcTable, GivesTheStandardCheckValue) {
    EXPECT_EQ(Crc8OfBytes("123456789"), 0xF4);
    // With entry 0 at 0, zero bytes leave a CRC of 0 unchanged, which the tests that expect CRC 0
    // from an all-zero area rely on.
    EXPECT_EQ(Global_CrcTable[0], 0x00);
}

// ---- Image words -------------------------------------------------------------

TEST(EepromImageWords, StayInsideTheImage) {
    std::vector<uint16_t> image = {0x1111, 0x2222, 0x3333};
    uint16_t value = 0;
    // Index 2 is the last of three words, and index 3, equal to the count, is the first one
    // refused. The handle may be null here because the image supplies the words.
    EXPECT_EQ(_VekReadEepromImageWord(nullptr, image.data(), 3, 2, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x3333);
    EXPECT_EQ(_VekReadEepromImageWord(nullptr, image.data(), 3, 3, &value), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(_VekReadEepromImageWord(nullptr, image.data(), 3, 0, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekWriteEepromImageWord(nullptr, image.data(), 3, 1, 0xBEEF), VEK_SUCCESS);
    EXPECT_EQ(_VekWriteEepromImageWord(nullptr, image.data(), 3, 3, 0xBEEF), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    // The accepted write changed word 1 and the refused one at index 3 left the three words alone.
    EXPECT_EQ(image, (std::vector<uint16_t>{0x1111, 0xBEEF, 0x3333}));
}

// ---- Firmware sections --------------------------------------------------------

class FirmwareCrc : public ::testing::Test {
protected:
    // Section at word 4 of 5 words (its length word included); CRC in word 9.
    std::vector<uint16_t> image = [] {
        std::vector<uint16_t> words(64, 0);
        // Words 5 to 8 hold the characters "12345678", low byte first. The length 5 counts word 4
        // itself and these four, so the end is 4 + 5 = 9.
        words[4] = 5;
        words[5] = 0x3231;
        words[6] = 0x3433;
        words[7] = 0x3635;
        words[8] = 0x3837;
        return words;
    }();
    // The CRC takes in the length word: the bytes 05 00 31 32 ... 38 give 0x08, while the eight
    // characters alone would give 0xC7.
    static constexpr uint8_t kExpectedCrc = 0x08;
};

TEST_F(FirmwareCrc, CalculatesOverTheSectionAndNamesItsEnd) {
    uint8_t crc = 0;
    uint16_t end = 0;
    ASSERT_EQ(_VekCalculateFirmwareCrc(nullptr, image.data(), 64, 4, &crc, &end), VEK_SUCCESS);
    EXPECT_EQ(crc, kExpectedCrc);
    EXPECT_EQ(end, 9);
}

TEST_F(FirmwareCrc, UpdateWritesOnlyTheCrcWordAndValidationAgrees) {
    const std::vector<uint16_t> before = image;
    // Word 9 is still 0, so its stored CRC of 0x00 does not match 0x08. Validation must report
    // that without repairing it.
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 4, kValidate), VEK_FIRMWARE_CRC_INVALID);
    EXPECT_EQ(image, before);
    ASSERT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 4, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(Differences(before, image), std::vector<uint32_t>{9});
    // A firmware section keeps its CRC in the high byte, so word 9 becomes 0x0800. The pointed
    // sections below use the low byte of their own CRC word instead.
    EXPECT_EQ(image[9], kExpectedCrc << 8);
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 4, kValidate), VEK_SUCCESS);
    // Flips one bit of a covered word, 0x3635 to 0x3735. A CRC detects every single-bit change, so
    // validation has to fail.
    image[7] ^= 0x0100;
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 4, kValidate), VEK_FIRMWARE_CRC_INVALID);
}

TEST_F(FirmwareCrc, LengthThatRunsPastTheLastWordWraps) {
    // Starts at a value other than the expected 0, so the check below proves that the routine
    // wrote its result.
    uint8_t crc = 0xAA;
    uint16_t end = 0;
    image[16] = 0xFFF3;  // 16 + 0xFFF3 = 0x10003
    ASSERT_EQ(_VekCalculateFirmwareCrc(nullptr, image.data(), 64, 16, &crc, &end), VEK_SUCCESS);
    // The end is kept in 16 bits, so 0x10003 becomes 3. That is inside the 64-word image, which is
    // why the call succeeds instead of being refused for its length.
    EXPECT_EQ(end, 3);
    EXPECT_EQ(crc, 0);  // nothing lies between the start and a wrapped end

    // An end of exactly 0 is no section: success, and nothing is written.
    image[16] = 0xFFF0;
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 16, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(image, before);
}

TEST_F(FirmwareCrc, Refusals) {
    uint8_t crc = 0;
    uint16_t end = 0;
    EXPECT_EQ(_VekCalculateFirmwareCrc(nullptr, image.data(), 64, 65, &crc, &end), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekCalculateFirmwareCrc(nullptr, image.data(), 64, 4, nullptr, &end), VEK_INVALID_PARAMETER);
    // The same start is refused by the calculation as an invalid parameter; the evaluation
    // replaces that status with its own.
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 65, kValidate), VEK_MANAGEABILITY_CRC_FAILURE);
    // The word at the end lies outside the image.
    image[40] = 30;
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 40, kValidate), VEK_MANAGEABILITY_CRC_FAILURE);
    // The end is 40 + 24 = 64. Words 40 to 63 can all be summed, so the calculation succeeds, and
    // the failure comes from reading the CRC at word 64.
    image[40] = 24;
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 64, 40, kValidate), VEK_EEPROM_READ_FAILURE);
}

TEST(FirmwareCrcErased, EndAtTheErasedWordIsAReadFailure) {
    // With 0x10000 words, index 0xFFFF is inside the image. The failure therefore comes from the
    // end value 0xFFFF being treated as erased, not from a bounds check.
    std::vector<uint16_t> image(0x10000, 0);
    image[0xFFF0] = 0x000F;  // ends at 0xFFFF
    EXPECT_EQ(_VekEvaluateFirmwareCrc(nullptr, image.data(), 0x10000, 0xFFF0, kUpdate), VEK_EEPROM_READ_FAILURE);
    EXPECT_EQ(image[0xFFFF], 0);
}

// ---- Pointed sections -------------------------------------------------------------

class PointedSectionCrc : public ::testing::Test {
protected:
    // Pointer word 0x40 -> section at 0x100: 3 data words after the CRC word.
    static std::vector<uint16_t> MakeImage(uint32_t words) {
        std::vector<uint16_t> image(words, 0);
        image[0x40] = 0x100;
        // The length counts data words alone, neither itself nor the CRC word: 3 stands for words
        // 0x102 to 0x104, and the CRC belongs in 0x101.
        image[0x100] = 3;
        image[0x102] = 0x1234;
        image[0x103] = 0xABCD;
        image[0x104] = 0x00FF;
        return image;
    }
    // The CRC of the data bytes 34 12 CD AB FF 00. Unlike a firmware section, the length word is
    // left out.
    static constexpr uint8_t kExpectedCrc = 0xD0;
};

TEST_F(PointedSectionCrc, UpdateAndValidate) {
    // 511 words is the smallest view these routines accept; the next test passes one word less.
    std::vector<uint16_t> image = MakeImage(511);
    const std::vector<uint16_t> before = image;
    uint8_t crc = 0;
    uint16_t pointer = 0;
    ASSERT_EQ(_VekCalculatePointedSectionCrc(nullptr, image.data(), 511, 0x40, &crc, &pointer), VEK_SUCCESS);
    EXPECT_EQ(crc, kExpectedCrc);
    EXPECT_EQ(pointer, 0x100);
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(nullptr, image.data(), 511, 0x40, kValidate), VEK_SECTION_CRC_INVALID);
    ASSERT_EQ(_VekEvaluatePointedSectionCrc(nullptr, image.data(), 511, 0x40, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(Differences(before, image), std::vector<uint32_t>{0x101});
    EXPECT_EQ(image[0x101], kExpectedCrc);
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(nullptr, image.data(), 511, 0x40, kValidate), VEK_SUCCESS);
}

TEST_F(PointedSectionCrc, ImagesOf510WordsAreTooSmall) {
    // The buffer keeps its 511 words and the section ends at word 0x104, well inside 510, so it is
    // the count passed in that causes the refusal.
    std::vector<uint16_t> image = MakeImage(511);
    uint8_t crc = 0;
    uint16_t pointer = 0;
    EXPECT_EQ(_VekCalculatePointedSectionCrc(nullptr, image.data(), 510, 0x40, &crc, &pointer), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(nullptr, image.data(), 510, 0x40, kUpdate), VEK_MANAGEABILITY_CRC_FAILURE);
    EXPECT_EQ(_VekCalculatePointedSectionHeaderCrc(nullptr, image.data(), 510, 0x40, &crc, &pointer),
              VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekEvaluatePointedSectionHeaderCrc(nullptr, image.data(), 510, 0x40, kUpdate),
              VEK_MANAGEABILITY_CRC_FAILURE);
    EXPECT_EQ(image, MakeImage(511));
}

TEST_F(PointedSectionCrc, AbsentAndErasedPointers) {
    std::vector<uint16_t> image = MakeImage(511);
    // A pointer of 0 means that there is no section, which counts as success in both forms. A
    // pointer of 0xFFFF, set further down, is an erased word and is reported as a failure.
    image[0x40] = 0x0000;
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(nullptr, image.data(), 511, 0x40, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(_VekEvaluatePointedSectionHeaderCrc(nullptr, image.data(), 511, 0x40, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(image, before);
    image[0x40] = 0xFFFF;
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(nullptr, image.data(), 511, 0x40, kUpdate), VEK_EEPROM_READ_FAILURE);
    EXPECT_EQ(_VekEvaluatePointedSectionHeaderCrc(nullptr, image.data(), 511, 0x40, kUpdate), VEK_EEPROM_READ_FAILURE);
}

// The header form: word P holds the length (low byte, itself included) and
// the CRC (high byte), which counts as 0 in its own CRC.
TEST(PointedSectionHeaderCrc, UpdateAndValidate) {
    std::vector<uint16_t> image(512, 0);
    image[0x30] = 0x120;
    // Length 4 with a stale CRC of 0x55. The length counts this word too, so the section is words
    // 0x120 to 0x123.
    image[0x120] = 0x5504;
    image[0x121] = 0xBEEF;
    image[0x122] = 0x0102;
    image[0x123] = 0xF00D;
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekEvaluatePointedSectionHeaderCrc(nullptr, image.data(), 512, 0x30, kValidate),
              VEK_SECTION_CRC_INVALID);
    ASSERT_EQ(_VekEvaluatePointedSectionHeaderCrc(nullptr, image.data(), 512, 0x30, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(Differences(before, image), std::vector<uint32_t>{0x120});
    // The CRC runs over 04 00 EF BE 02 01 0D F0, with the CRC byte taken as 0, and gives 0x9E. The
    // length in the low byte has to survive the update.
    EXPECT_EQ(image[0x120], 0x9E04);
    EXPECT_EQ(_VekEvaluatePointedSectionHeaderCrc(nullptr, image.data(), 512, 0x30, kValidate), VEK_SUCCESS);
}

// ---- Manageability areas ------------------------------------------------------------

class Asf2Checksum : public ::testing::Test {
protected:
    static constexpr uint16_t kSection = 410;
    std::vector<uint16_t> image = [] {
        std::vector<uint16_t> words(512);
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = Pattern(i);
        // 410 is 0x019A, so the stored word is 0x9A01. It replaces the pattern word, which would
        // point somewhere arbitrary.
        words[248] = Swap(kSection);  // the pointer is kept big-endian
        return words;
    }();
};

TEST_F(Asf2Checksum, UpdateMakesTheSwappedSumZero) {
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 512, 0, 0, kValidate), VEK_ASF2_CHECKSUM_INVALID);
    ASSERT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 512, 0, 0, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(Differences(before, image), std::vector<uint32_t>{kSection + 92u});
    EXPECT_EQ(image[kSection + 92], 0x3B30);

    // Repeats the sum independently over the two covered ranges, words 256 to 400 and the 93 words
    // from the section's start. The checksum word, 410 + 92 = 502, is included, so the 16-bit
    // total must come out as 0. Words 401 to 409 belong to neither range.
    uint16_t sum = 0;
    for (uint32_t i = 256; i <= 400; ++i) sum = static_cast<uint16_t>(sum + Swap(image[i]));
    for (uint32_t i = kSection; i <= kSection + 92u; ++i) sum = static_cast<uint16_t>(sum + Swap(image[i]));
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 512, 0, 0, kValidate), VEK_SUCCESS);
}

TEST_F(Asf2Checksum, AreaThatSumsToZeroHasChecksumZero) {
    std::vector<uint16_t> zeros(512, 0);
    // The checksum is the negated sum, and minus 0 is 0 in 16 bits. The start value 0xFFFF is what
    // a plain bit inversion would give, so the two cannot be confused.
    uint16_t checksum = 0xFFFF;
    ASSERT_EQ(_VekCalculateAsf2Checksum(nullptr, zeros.data(), 512, kSection, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, 0);
}

TEST_F(Asf2Checksum, SectionPointerAndViewChecks) {
    const std::vector<uint16_t> before = image;
    uint16_t checksum = 0;
    EXPECT_EQ(_VekCalculateAsf2Checksum(nullptr, image.data(), 495, kSection, &checksum), VEK_INVALID_PARAMETER);
    EXPECT_EQ(_VekCalculateAsf2Checksum(nullptr, image.data(), 512, kSection, nullptr), VEK_INVALID_PARAMETER);

    image[248] = Swap(512 - 91);  // the section's last word would be word 512
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 512, 0, 0, kUpdate), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    image[248] = Swap(300);  // fits a 495-word view, which is too small to checksum
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 495, 0, 0, kUpdate), VEK_MANAGEABILITY_CRC_FAILURE);
    image[248] = 0x0000;
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 512, 0, 0, kUpdate), VEK_SUCCESS);
    image[248] = 0xFFFF;
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 512, 0, 0, kUpdate), VEK_EEPROM_READ_FAILURE);
    // Puts the pointer back first, so the comparison covers what the refused and skipped updates
    // above did to the rest of the image.
    image[248] = before[248];
    EXPECT_EQ(image, before);
    // The pointer word 248 lies outside a 200-word view, so the evaluation stops before it has a
    // section to look at.
    EXPECT_EQ(_VekEvaluateAsf2Checksum(nullptr, image.data(), 200, 0, 0, kUpdate), VEK_EEPROM_READ_FAILURE);
}

// Area of 367 bytes from byte 128; its last byte is the low byte of word 247,
// whose high byte holds the CRC.
class Asf1Crc : public ::testing::Test {
protected:
    std::vector<uint16_t> image = [] {
        std::vector<uint16_t> words(256);
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = Pattern(i);
        return words;
    }();
};

TEST_F(Asf1Crc, UpdateKeepsTheAreasLastByteAndValidationAgrees) {
    const std::vector<uint16_t> before = image;
    EXPECT_EQ(_VekEvaluateAsf1Crc(nullptr, image.data(), 256, 247, 128, kValidate), VEK_ASF1_CRC_INVALID);
    ASSERT_EQ(_VekEvaluateAsf1Crc(nullptr, image.data(), 256, 247, 128, kUpdate), VEK_SUCCESS);
    // The area covers bytes 128 to 494, and 494 / 2 is word 247. That word goes from 0xB945 to
    // 0x2145: the CRC 0x21 replaces the high byte, and the area's last byte 0x45 stays.
    EXPECT_EQ(Differences(before, image), std::vector<uint32_t>{247});
    EXPECT_EQ(image[247], 0x2145);
    EXPECT_EQ(_VekEvaluateAsf1Crc(nullptr, image.data(), 256, 247, 128, kValidate), VEK_SUCCESS);
    image[247] ^= 0x0001;  // the area's last byte
    EXPECT_EQ(_VekEvaluateAsf1Crc(nullptr, image.data(), 256, 247, 128, kValidate), VEK_ASF1_CRC_INVALID);
}

TEST_F(Asf1Crc, ZeroAreaAndRefusals) {
    std::vector<uint16_t> zeros(256, 0);
    zeros[247] = 0xAB00;  // a stored CRC is not part of the area
    uint8_t crc = 0xFF;
    ASSERT_EQ(_VekCalculateAsf1Crc(nullptr, zeros.data(), 256, 128, &crc), VEK_SUCCESS);
    EXPECT_EQ(crc, 0);
    EXPECT_EQ(_VekCalculateAsf1Crc(nullptr, image.data(), 255, 128, &crc), VEK_INVALID_PARAMETER);
    // Word 247 is inside a 255-word view, so the refusal comes from the calculation, which wants
    // 256 words. Its status is passed on, unlike in the firmware and pointed-section evaluations,
    // which replace it.
    EXPECT_EQ(_VekEvaluateAsf1Crc(nullptr, image.data(), 255, 247, 128, kUpdate), VEK_INVALID_PARAMETER);
    // With 200 words both the CRC word and the view size are out of bounds. The index status shows
    // that word 247 is accessed before the calculation is tried.
    EXPECT_EQ(_VekEvaluateAsf1Crc(nullptr, image.data(), 200, 247, 128, kUpdate), VEK_EEPROM_INDEX_OUT_OF_RANGE);
}

// ---- The adapter's own EEPROM ---------------------------------------------------------

// The adapter's EEPROM is a 512-word part behind the fake family's slots,
// reached through the core's VekReadEeprom16 and VekWriteEeprom16.
class EepromView : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        eeprom_.words.resize(512);
        for (uint32_t i = 0; i < eeprom_.words.size(); ++i) eeprom_.words[i] = Pattern(i);
        handle_ = Open(3);
        // Must precede the size check, which goes through this handle. A fatal failure in SetUp
        // also makes GoogleTest skip the test body, so the tests can use the handle unchecked.
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(VekGetEepromInfoStructure(handle_)->SizeInWords, 512u);
    }
    VEK_ADAPTER_HANDLE handle() const { return handle_; }
    std::vector<uint16_t>& eeprom() { return eeprom_.words; }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

TEST_F(EepromView, RoutinesWithoutAnImageUseTheAdaptersEeprom) {
    ASSERT_EQ(_VekEvaluateAsf1Crc(handle(), nullptr, 0, 247, 128, kUpdate), VEK_SUCCESS);
    EXPECT_EQ(eeprom()[247], 0x2145);
    // The same pattern gives the same 0x2145 as the image in memory, and the log shows that the
    // update costs a single write.
    EXPECT_EQ(eeprom_.writes, (std::vector<std::pair<uint32_t, uint16_t>>{{247, 0x2145}}));
    EXPECT_EQ(_VekEvaluateAsf1Crc(handle(), nullptr, 0, 247, 128, kValidate), VEK_SUCCESS);

    // The view is the EEPROM's size, whatever count is passed.
    eeprom()[0x40] = 0x100;
    eeprom()[0x100] = 3;
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(handle(), nullptr, 0, 0x40, kUpdate), VEK_SUCCESS);
    // Shrinks the size the adapter reports while the simulated part keeps its 512 words. The
    // refusal despite a count of 9999 shows that the view follows this field.
    VekGetEepromInfoStructure(handle())->SizeInWords = 510;
    EXPECT_EQ(_VekEvaluatePointedSectionCrc(handle(), nullptr, 9999, 0x40, kUpdate), VEK_MANAGEABILITY_CRC_FAILURE);

    // An adapter handle the core does not know reaches no EEPROM.
    uint16_t word = 0;
    EXPECT_EQ(_VekReadEepromImageWord(stranger(), nullptr, 0, 1, &word), VEK_INVALID_ADAPTER_HANDLE);
    EXPECT_EQ(_VekWriteEepromImageWord(stranger(), nullptr, 0, 1, 0), VEK_INVALID_ADAPTER_HANDLE);
}

TEST_F(EepromView, WriteFailuresAreReported) {
    eeprom_.write_fault = [](uint32_t, uint16_t) { return VEK_TIMEOUT; };
    EXPECT_EQ(_VekEvaluateAsf1Crc(handle(), nullptr, 0, 247, 128, kUpdate), VEK_TIMEOUT);  // passed on as it is
    // Set directly in the simulated part, past the write fault. The pattern word here is 0x8B10,
    // which would put the end far beyond 512 words; with 5 the section ends at word 9 and the
    // evaluation gets as far as its write.
    eeprom()[4] = 5;
    // The firmware evaluation replaces the write's status with its own, where the ASF1 evaluation
    // above hands back VEK_TIMEOUT.
    EXPECT_EQ(_VekEvaluateFirmwareCrc(handle(), nullptr, 0, 4, kUpdate), VEK_EEPROM_WRITE_FAILURE);
    EXPECT_TRUE(eeprom_.writes.empty());
}

// Without an image, a pointer word beyond the EEPROM is read from the flash
// image behind it, at twice its index in bytes.
TEST_F(EepromView, HeaderCrcPointerBeyondTheEepromComesFromFlash) {
    // A reference, so that the changes below reach the simulated part and not a copy.
    auto& flash = eeprom_.flash;
    flash.assign(0x400, 0);
    // Word 0x300 is beyond the 512-word EEPROM, so the pointer is fetched from flash at byte
    // 0x600. The section it names, at 0x120, is read from the EEPROM again and holds the words of
    // the header test above, hence the same CRC 0x9E.
    flash[0x300] = 0x120;
    eeprom()[0x120] = 0x0004;
    eeprom()[0x121] = 0xBEEF;
    eeprom()[0x122] = 0x0102;
    eeprom()[0x123] = 0xF00D;
    uint8_t crc = 0;
    uint16_t pointer = 0;
    ASSERT_EQ(_VekCalculatePointedSectionHeaderCrc(handle(), nullptr, 0, 0x300, &crc, &pointer), VEK_SUCCESS);
    EXPECT_EQ(pointer, 0x120);
    EXPECT_EQ(crc, 0x9E);

    flash[0x300] = 512;  // points beyond the EEPROM: no section
    ASSERT_EQ(_VekCalculatePointedSectionHeaderCrc(handle(), nullptr, 0, 0x300, &crc, &pointer), VEK_SUCCESS);
    // Success with a pointer of 0 is how the calculation reports that there is no section, so a
    // caller has to look at the pointer before using the CRC.
    EXPECT_EQ(pointer, 0);
    EXPECT_EQ(_VekCalculatePointedSectionHeaderCrc(handle(), nullptr, 0, 0x800, &crc, &pointer), VEK_INVALID_PARAMETER);
}

// ---- Size detection -------------------------------------------------------------------

// The part's size is what the detection finds; the adapter's size word
// starts out at 0, as a family that has not sized its part leaves it.
class SizeDetection : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // Detection writes to the part, so the adapter is opened with the NVM change flag; without
        // it the routine answers VEK_ACCESS_DENIED, as a later test checks.
        handle_ = Open(3, settings_test::kPlainIds, VEK_INIT_NVM | VEK_INIT_NVM_CHANGE);
        ASSERT_NE(handle_, nullptr);
    }
    // Sets up a part of the given size for one round: pattern contents, an empty write log and a
    // size word of 0. The returned vector is a copy, so it still holds the old contents after a
    // probe. Needs handle_ to be open, because SizeWord goes through it.
    std::vector<uint16_t> Fill(uint32_t words) {
        eeprom_.words.resize(words);
        for (uint32_t i = 0; i < words; ++i) eeprom_.words[i] = Pattern(i);
        eeprom_.writes.clear();
        SizeWord() = 0;
        return eeprom_.words;
    }
    // Returns a reference to the adapter's live field, so assigning to it changes what the core
    // sees.
    uint32_t& SizeWord() { return VekGetEepromInfoStructure(handle_)->SizeInWords; }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

TEST_F(SizeDetection, MirroringPartsOfEachSize) {
    for (uint32_t words : {32768u, 4096u, 256u, 128u, 64u}) {
        SCOPED_TRACE(words);
        const std::vector<uint16_t> before = Fill(words);
        uint32_t size = 0;
        ASSERT_EQ(_VekGenericDetectEepromSize(handle_, &size), VEK_SUCCESS);
        EXPECT_EQ(size, words);
        EXPECT_EQ(SizeWord(), words);
        EXPECT_EQ(eeprom_.words, before);
        // A mirroring part folds address 32767 onto its last word, since the sizes are powers of
        // two: for 256 words, 32767 % 256 = 255. The restore must write back what that word held.
        const uint16_t kept = before[(32768 - 1) % words];
        // The same two writes are expected for every size, so the sizes can be told apart only by
        // what is read while the pattern is in place.
        EXPECT_EQ(eeprom_.writes, (std::vector<std::pair<uint32_t, uint16_t>>{{32767, 0xA5A5}, {32767, kept}}));
    }
}

// A part that refuses addresses beyond its size: every candidate above it is
// passed over without a write, and the first one that fits is probed.
TEST_F(SizeDetection, PartThatRefusesLargeAddresses) {
    const std::vector<uint16_t> before = Fill(256);
    eeprom_.mirrors = false;
    uint32_t size = 0;
    ASSERT_EQ(_VekGenericDetectEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(eeprom_.words, before);
    EXPECT_EQ(eeprom_.writes, (std::vector<std::pair<uint32_t, uint16_t>>{{255, 0xA5A5}, {255, before[255]}}));
}

TEST_F(SizeDetection, RestoreThatFailsStopsWithItsStatus) {
    Fill(256);
    SizeWord() = 77;
    // Lets the pattern through and refuses other values, so the write that fails is the one that
    // restores the old word.
    eeprom_.write_fault = [](uint32_t, uint16_t value) { return value == 0xA5A5 ? VEK_SUCCESS : 0xC86A200Cu; };
    // An arbitrary start value, like the 77 in the size word, that shows neither result is stored
    // when detection fails.
    uint32_t size = 12345;
    EXPECT_EQ(_VekGenericDetectEepromSize(handle_, &size), 0xC86A200Cu);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(SizeWord(), 77u);             // the size word is left as it was
    EXPECT_EQ(eeprom_.writes.size(), 1u);  // the pattern, then nothing more
}

// An adapter not opened to change its NVM is never probed.
TEST_F(SizeDetection, AnOpeningThatDoesNotChangeTheNvmIsRefusedWithoutAWrite) {
    VEK_ADAPTER_HANDLE listing = Open(4);
    ASSERT_NE(listing, nullptr);
    Fill(256);
    // Fill resets the size word of handle_, not that of this second adapter, so the marker value
    // is set here separately.
    VekGetEepromInfoStructure(listing)->SizeInWords = 77;
    uint32_t size = 12345;
    EXPECT_EQ(_VekGenericDetectEepromSize(listing, &size), VEK_ACCESS_DENIED);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(VekGetEepromInfoStructure(listing)->SizeInWords, 77u);
    EXPECT_TRUE(eeprom_.writes.empty());
}

TEST_F(SizeDetection, PatternThatNeverTakesLeavesTheWordsAlone) {
    const std::vector<uint16_t> before = Fill(256);
    // Refuses every write. A pattern that cannot be written just ends that candidate's round,
    // whereas a failed restore, tested above, ends the detection with an error.
    eeprom_.write_fault = [](uint32_t, uint16_t) { return 0xC86A200Cu; };
    uint32_t size = 0;
    EXPECT_EQ(_VekGenericDetectEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 256u);  // every round failed: the last candidate's double
    EXPECT_EQ(eeprom_.words, before);
    EXPECT_EQ(_VekGenericDetectEepromSize(handle_, nullptr), VEK_INVALID_PARAMETER);
}
