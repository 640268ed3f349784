// NVM contents over the generic access: checksum, protected blocks, part
// number and the NVM version record.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace nvm_cases {

// Checks the checksum, the protected blocks, the part number and the version record against a
// simulated 512-word NVM. A test builds a word image, installs it with InstallImage and calls the
// driver, then looks at the results, the device's words, its access counters or the log. Many of
// the functions take an optional image: with a null pointer they work on the device, otherwise on
// the caller's buffer, whose size they must respect. The checksum tests share ImageSummingTo and
// SetKeepingSum, which fix the sum of the plain words so that the expected checksum is known
// beforehand.
class NvmTest : public TengigabitTest {
protected:
    // An NVM reached through the EEPROM read and write registers.
    void InstallImage(std::vector<uint16_t> image, uint16_t device_id = 0x10FB) {
        Config config;
        // The device keeps 512 words (0x000 to 0x1FF) even when a test supplies a shorter image.
        config.nvm_words = 512;
        config.nvm_image = std::move(image);
        Install(std::move(config), device_id);
        UseRegisters();
    }
};

// Words 0x00-0x3E summing to `sum` with every pointer word blank, word 0x3F
// erased and the rest a pattern.
std::vector<uint16_t> ImageSummingTo(uint16_t sum) {
    std::vector<uint16_t> image = PatternImage(512, 0x0700);
    uint16_t total = 0;
    for (uint16_t i = 0; i < 0x3E; ++i) {
        // Left as pattern values, these twelve words would be taken as section pointers and pull
        // unrelated words into the checksum.
        if (i >= 0x03 && i <= 0x0E) image[i] = 0xFFFF;
        total = static_cast<uint16_t>(total + image[i]);
    }
    // Word 0x3E takes up the difference modulo 0x10000, so words 0x00 to 0x3E add up to exactly
    // the sum asked for. Word 0x3F stays outside the sum because it holds the checksum.
    image[0x3E] = static_cast<uint16_t>(sum - total);
    image[0x3F] = 0xFFFF;
    return image;
}

// Sets a word and keeps the sum of words 0x00-0x3E by changing word 0x20.
void SetKeepingSum(std::vector<uint16_t>& image, uint16_t word, uint16_t value) {
    // This must come before the assignment below, as it needs the word's old value. Changing word
    // 0x07 from 0xFFFF to 0x0100, for example, raises word 0x20 by 0xFEFF. The word must not be
    // 0x20 itself, since the next line would then overwrite the correction.
    image[0x20] = static_cast<uint16_t>(image[0x20] + image[word] - value);
    image[word] = value;
}

// A section's address lies in a pointer word and its first word is its length. The two data words
// are added but the length word is not, so the last row lowers the checksum by 0x3333, from 0xA886
// to 0x7553. A pointer or length of 0 or 0xFFFF adds nothing.
TEST_F(NvmTest, ChecksumAddsOnlySectionsWithUsablePointerAndLength) {
    struct Case {
        const char* name;
        uint16_t pointer;
        uint16_t length;
        uint16_t added;
    };
    const Case cases[] = {
        {"all pointers blank", 0xFFFF, 0, 0},
        {"pointer 0", 0x0000, 2, 0},
        {"length 0", 0x0100, 0x0000, 0},
        {"length blank", 0x0100, 0xFFFF, 0},
        {"a two-word section", 0x0100, 2, static_cast<uint16_t>(0x1111 + 0x2222)},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image = ImageSummingTo(0x1234);
        // Because the plain words still sum to 0x1234, a change in the result can come only from
        // the section.
        SetKeepingSum(image, 0x07, c.pointer);
        image[0x100] = c.length;
        image[0x101] = 0x1111;
        image[0x102] = 0x2222;
        InstallImage(image);
        // The sum and the checksum add up to a fixed total: 0x1234 + 0xA886 = 0xBABA. Words added
        // from sections therefore lower the checksum.
        EXPECT_EQ(varn_calc_eeprom_checksum_generic(&hw_), static_cast<uint16_t>(0xA886 - c.added)) << c.name;
    }
}

TEST_F(NvmTest, ValidateComparesWithWord3FEvenWithoutAnOutput) {
    std::vector<uint16_t> image = ImageSummingTo(0x1234);
    image[0x3F] = 0xA886;
    InstallImage(image);
    uint16_t computed = 0;
    EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), 0);
    EXPECT_EQ(computed, 0xA886);
    // Word 0x3F is not part of the sum, so changing it breaks the match without changing the
    // computed value.
    device_->nvm().SetWord(0x3F, 0xA887);
    // The output pointer is optional, and a null one must not skip the comparison.
    EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), -2);
    computed = 0;
    EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), -2);
    // On a mismatch the caller still receives the calculated checksum, not the stored 0xA887.
    EXPECT_EQ(computed, 0xA886);
}

TEST_F(NvmTest, UpdateWritesOnlyTheChecksumWord) {
    const std::vector<uint16_t> image = ImageSummingTo(0x1234);
    InstallImage(image);
    ASSERT_EQ(varn_update_eeprom_checksum(&hw_), 0);
    std::vector<uint16_t> expected = image;
    expected[0x3F] = 0xA886;
    // Comparing the whole device shows that no other word changed, and the counter below shows
    // that the checksum took a single write.
    EXPECT_EQ(DeviceWords(0, 512), expected);
    EXPECT_EQ(device_->counters.eewr_writes, 1u);
    EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, nullptr), 0);
}

TEST_F(NvmTest, ChecksumReportsFailedReads) {
    InstallImage(ImageSummingTo(0x1234));
    device_->faults.eerd_never_done = true;
    // A recognisable value, to show that a failed read leaves the output untouched.
    uint16_t computed = 0x5555;
    EXPECT_EQ(varn_validate_eeprom_checksum(&hw_, &computed), -1);
    EXPECT_EQ(computed, 0x5555);
    EXPECT_EQ(varn_update_eeprom_checksum(&hw_), -1);
    // The update has to give up before writing, or a checksum made from failed reads would be
    // stored.
    EXPECT_EQ(device_->counters.eewr_writes, 0u);
    EXPECT_TRUE(Logged("varn_validate_eeprom_checksum_generic: EEPROM read failed\n"));

    // A section running past the NVM end makes the calculation fail.
    std::vector<uint16_t> image = ImageSummingTo(0x1234);
    // The section has its length word at 0x1F0 and 0x40 data words after it, 0x1F1 to 0x230, while
    // the device ends at 0x1FF.
    SetKeepingSum(image, 0x05, 0x01F0);
    image[0x1F0] = 0x0040;
    InstallImage(image);
    EXPECT_EQ(varn_calc_eeprom_checksum_generic(&hw_), -1);
    EXPECT_TRUE(Logged("varn_calc_eeprom_checksum_generic: EEPROM read failed\n"));
}

// ---- Protected blocks ----------------------------------------------------------

TEST_F(NvmTest, BlockSizeFollowsTheBlockType) {
    std::vector<uint16_t> image = PatternImage(512);
    image[0x30] = 0x0100;  // pointer
    image[0x100] = 0x0005;
    image[0x101] = 0x0A00 | 0x0044;  // bits 15:9 = 5
    InstallImage(image);
    struct Case {
        uint32_t type;
        uint32_t length;
        int32_t status;
    };
    for (const Case& c : {Case{0x200, 6, 0}, Case{0x1000, 5, 0}, Case{0x80, 0x0A44 >> 1, 0}, Case{0x400, 0, -32}}) {
        for (uint16_t* source : {static_cast<uint16_t*>(nullptr), image.data()}) {
            // A new record is needed for each source: the call stores the length in it, and a
            // record with a length is not looked up again.
            varn_protected_block block = {0x30, c.type, 1, 0, 0, 0xFFFF, nullptr};
            EXPECT_EQ(varn_get_protected_block_size_generic(&hw_, &block, source, 512), c.status) << c.type;
            EXPECT_EQ(block.length, c.length) << std::hex << c.type << (source ? " image" : " device");
        }
    }
    // All seven bits of a 0x1000 block's length count, bit 15 too: 0xFA44
    // holds 0x7D (125 words) in bits 15:9.
    image[0x101] = 0xFA44;
    InstallImage(image);
    for (uint16_t* source : {static_cast<uint16_t*>(nullptr), image.data()}) {
        varn_protected_block block = {0x30, 0x1000, 1, 0, 0, 0xFFFF, nullptr};
        EXPECT_EQ(varn_get_protected_block_size_generic(&hw_, &block, source, 512), 0);
        EXPECT_EQ(block.length, 0x7Du) << (source ? "image" : "device");
    }
    // A blank pointer means no block; a length already known stays.
    image[0x30] = 0xFFFF;
    varn_protected_block blank = {0x30, 0x200, 1, 0, 0, 0xFFFF, nullptr};
    EXPECT_EQ(varn_get_protected_block_size_generic(&hw_, &blank, image.data(), 512), 0);
    EXPECT_EQ(blank.length, 0u);
    // The known length is returned before the type is examined, so even 0x400, refused above,
    // succeeds here.
    varn_protected_block known = {0x30, 0x400, 1, 0, 7, 0xFFFF, nullptr};
    EXPECT_EQ(varn_get_protected_block_size_generic(&hw_, &known, nullptr, 0), 0);
    EXPECT_EQ(known.length, 7u);
    EXPECT_EQ(varn_get_protected_block_size_generic(&hw_, nullptr, nullptr, 0), -32);
    // Words beyond a short image are refused.
    varn_protected_block beyond = {0x30, 0x200, 1, 0, 0, 0xFFFF, nullptr};
    // An image of 0x30 words ends at word 0x2F, so the pointer word 0x30 is already out of reach.
    EXPECT_EQ(varn_get_protected_block_size_generic(&hw_, &beyond, image.data(), 0x30), -32);
}

// The mask 0x1200 selects types 0x1000 and 0x200, which rules out the 0x80 entry. Of the other
// four, the unsigned block and the blank pointer are dropped without an error, leaving words 0x30
// and 0x40.
TEST_F(NvmTest, TableWalkLeavesOutBlankPointersAndUnsignedBlocks) {
    std::vector<uint16_t> image = PatternImage(512);
    image[0x30] = 0x0100;  // a signed 0x1000 block
    image[0x100] = 0x4C56;
    // The length sits in bits 15:9, so 0x0400 >> 9 = 2.
    image[0x101] = 0x0400;  // two words
    image[0x31] = 0x0180;   // an unsigned one
    image[0x180] = 0x1234;
    image[0x32] = 0xFFFF;   // a blank pointer
    InstallImage(image);
    const varn_protected_block table[] = {
        {0x30, 0x1000, 1, 0, 0, 0xFFFF, nullptr},
        {0x31, 0x1000, 1, 0, 0, 0xFFFF, nullptr},
        {0x32, 0x200, 1, 0, 0, 0xFFFF, nullptr},
        {0x40, 0x200, 0, 0, 4, 0x00FF, nullptr},  // a plain block of known length
        {0x41, 0x80, 0, 0, 0, 0xFFFF, nullptr},
    };
    hw_.eeprom.ops.get_protected_blocks = nullptr;
    uint32_t count = 0;
    // Without an output array the call only counts, so a caller can size the array first.
    ASSERT_EQ(varn_get_protected_blocks_from_table(&hw_, table, 5, nullptr, &count, 0x1200, nullptr, 0), 0);
    EXPECT_EQ(count, 2u);

    varn_protected_block blocks[2] = {};
    // The count goes in as the array's capacity and comes back as the number of blocks stored; a
    // capacity of 1 is too small for two blocks and gives -25 below.
    count = 2;
    ASSERT_EQ(varn_get_protected_blocks_from_table(&hw_, table, 5, blocks, &count, 0x1200, nullptr, 0), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(blocks[0].word, 0x30u);
    EXPECT_EQ(blocks[0].length, 2u);
    EXPECT_EQ(blocks[1].word, 0x40u);
    EXPECT_EQ(blocks[1].length, 4u);

    count = 1;
    EXPECT_EQ(varn_get_protected_blocks_from_table(&hw_, table, 5, blocks, &count, 0x1200, nullptr, 0), -25);
}

TEST_F(NvmTest, BlocksReadFromTheDeviceOrAnImage) {
    std::vector<uint16_t> image = PatternImage(512);
    image[0x30] = 0x0100;
    InstallImage(image);
    uint16_t from_device[3] = {};
    uint16_t from_image[3] = {};
    // The third field marks word 0x30 as a pointer, and offset and length follow it. The block is
    // thus three words from 0x100 + 2, that is 0x102 to 0x104.
    varn_protected_block blocks[] = {
        {0x30, 0x200, 1, 2, 3, 0xFFFF, from_device},
    };
    ASSERT_EQ(varn_read_protected_blocks(&hw_, blocks, 1, nullptr, 0), 0);
    EXPECT_EQ(std::vector<uint16_t>(from_device, from_device + 3),
              std::vector<uint16_t>(image.begin() + 0x102, image.begin() + 0x105));
    blocks[0].buffer = from_image;
    ASSERT_EQ(varn_read_protected_blocks(&hw_, blocks, 1, image.data(), 512), 0);
    EXPECT_EQ(std::vector<uint16_t>(from_image, from_image + 3),
              std::vector<uint16_t>(image.begin() + 0x102, image.begin() + 0x105));

    // An image too short for the block, or a record without its buffer.
    EXPECT_EQ(varn_read_protected_blocks(&hw_, blocks, 1, image.data(), 0x104), -32);
    varn_protected_block two[] = {blocks[0], blocks[0]};
    two[1].buffer = nullptr;
    // The first record is valid and only the second lacks a buffer. An unchanged read count proves
    // that the records are checked before the first one is read.
    const uint32_t reads = device_->counters.eerd_reads;
    EXPECT_EQ(varn_read_protected_blocks(&hw_, two, 2, nullptr, 0), -32);
    EXPECT_EQ(device_->counters.eerd_reads, reads);
    EXPECT_EQ(varn_read_protected_blocks(&hw_, nullptr, 1, nullptr, 0), -32);
    // A count of zero is a success, unlike a missing array.
    EXPECT_EQ(varn_read_protected_blocks(&hw_, blocks, 0, nullptr, 0), 0);
}

TEST_F(NvmTest, MergeKeepsTheDeviceBitsOutsideTheMask) {
    std::vector<uint16_t> image = PatternImage(512);
    image[0x30] = 0x0100;
    image[0x101] = 0xAB00;
    image[0x102] = 0xCD11;
    InstallImage(image);
    uint16_t carried[2] = {0x1234, 0x5678};
    // Mask bits that are set come from the buffer and the rest from the device: 0xAB00 with 0x1234
    // under 0x00FF gives 0xAB34.
    varn_protected_block block = {0x30, 0x200, 1, 1, 2, 0x00FF, carried};
    ASSERT_EQ(varn_write_protected_blocks(&hw_, &block, 1, nullptr, 0), 0);
    EXPECT_EQ(device_->nvm().Word(0x101), 0xAB34);
    EXPECT_EQ(device_->nvm().Word(0x102), 0xCD78);

    // Into an image: the device's words with the carried bits.
    std::vector<uint16_t> new_image(512, 0);
    new_image[0x30] = 0x0100;
    ASSERT_EQ(varn_write_protected_blocks(&hw_, &block, 1, new_image.data(), 512), 0);
    // The image held 0 here, so the high byte 0xAB can only have come from the device.
    EXPECT_EQ(new_image[0x101], 0xAB34);
    EXPECT_EQ(new_image[0x102], 0xCD78);
    // The block's second word is 0x102, just past an image of 0x102 words.
    EXPECT_EQ(varn_write_protected_blocks(&hw_, &block, 1, new_image.data(), 0x102), -32);
}

TEST_F(NvmTest, MergeOfABlankPointerIsSkipped) {
    std::vector<uint16_t> image = PatternImage(512);
    image[0x30] = 0xFFFF;
    InstallImage(image);
    uint16_t carried[1] = {0x1234};
    varn_protected_block block = {0x30, 0x200, 1, 0, 1, 0xFFFF, carried};
    // A blank pointer is not an error: the call returns 0, logs the record (48 is 0x30) and writes
    // nothing.
    EXPECT_EQ(varn_write_protected_blocks(&hw_, &block, 1, nullptr, 0), 0);
    VekMaskedDebugPrint(VARN_DEBUG_SHARED, "\n");  // the message has no line end of its own
    EXPECT_TRUE(Logged("varn_write_eeprom_protected_block_generic: Cannot merge record 48"));
    EXPECT_EQ(device_->counters.eewr_writes, 0u);
    EXPECT_EQ(DeviceWords(0, 512), image);
}

// ---- Part number ---------------------------------------------------------------------

TEST_F(NvmTest, NumericPartNumberAsNumberAndAsText) {
    std::vector<uint16_t> image = PatternImage(512);
    image[0x15] = 0x1234;
    image[0x16] = 0x5678;
    InstallImage(image);
    uint32_t number = 0;
    ASSERT_EQ(varn_read_pba_num(&hw_, &number), 0);
    EXPECT_EQ(number, 0x12345678u);
    char text[12];
    // Filled with 'x' so that the comparison succeeds only if the function writes the terminating
    // zero itself.
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(text), 11), 0);
    // The text is made of hex digits: six from the first three bytes, a dash, a 0 and the last
    // byte. That makes ten characters and a terminator, so 11 bytes fit and 10 do not.
    EXPECT_STREQ(text, "123456-078");
    EXPECT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(text), 10), -25);
    EXPECT_TRUE(Logged("varn_read_pba_string_generic: PBA string buffer too small\n"));
    EXPECT_EQ(varn_read_pba_string(&hw_, nullptr, 11), -32);

    device_->nvm().SetWord(0x15, 0xABCD);
    device_->nvm().SetWord(0x16, 0xEF09);
    ASSERT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(text), 11), 0);
    EXPECT_STREQ(text, "ABCDEF-009");
}

TEST_F(NvmTest, PartNumberStoredAsString) {
    std::vector<uint16_t> image = PatternImage(512);
    // 0xFAFA says that word 0x16 is a pointer to a string block rather than the second half of a
    // number.
    image[0x15] = 0xFAFA;
    image[0x16] = 0x0120;
    // The length counts its own word, so 4 means three words of two characters each, high byte
    // first. With the terminator "G123-9" needs 7 bytes.
    image[0x120] = 4;
    image[0x121] = ('G' << 8) | '1';
    image[0x122] = ('2' << 8) | '3';
    image[0x123] = ('-' << 8) | '9';
    InstallImage(image);
    uint32_t number = 0;
    EXPECT_EQ(varn_read_pba_num(&hw_, &number), VARN_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("varn_read_pba_num_generic: NVM Not supported\n"));
    char text[8] = {};
    ASSERT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(text), 7), 0);
    EXPECT_STREQ(text, "G123-9");
    EXPECT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(text), 6), -25);

    // A length of 1 covers just the length word: an empty string, for which one byte is enough.
    device_->nvm().SetWord(0x120, 1);
    char empty[1] = {'x'};
    ASSERT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(empty), 1), 0);
    EXPECT_EQ(empty[0], '\0');
    // Neither 0 nor the erased value can be a length, since even an empty block counts its own
    // word.
    for (const uint16_t length : {0x0000, 0xFFFF}) {
        device_->nvm().SetWord(0x120, length);
        EXPECT_EQ(varn_read_pba_string(&hw_, reinterpret_cast<uint8_t*>(text), 7), -31);
    }
}

TEST_F(NvmTest, PartNumberReadFailuresAreReturned) {
    InstallImage(PatternImage(512));
    device_->faults.eerd_never_done = true;
    uint32_t number = 0;
    uint8_t text[11];
    EXPECT_EQ(varn_read_pba_num(&hw_, &number), -1);
    EXPECT_EQ(varn_read_pba_string(&hw_, text, sizeof(text)), -1);
    EXPECT_TRUE(Logged("varn_read_pba_num_generic: NVM Read Error\n"));
}

TEST_F(NvmTest, PbaBlockSizeReadAndWriteWithImages) {
    std::vector<uint16_t> image(0x40, 0);
    image[0x15] = 0xFAFA;
    image[0x16] = 0x30;
    image[0x30] = 3;
    image[0x31] = 0x4142;
    image[0x32] = 0x4344;
    InstallImage(image);
    uint16_t length = 0;
    ASSERT_EQ(varn_get_pba_block_size(&hw_, nullptr, 0, &length), 0);
    EXPECT_EQ(length, 3);
    ASSERT_EQ(varn_get_pba_block_size(&hw_, image.data(), 0x40, &length), 0);
    EXPECT_EQ(length, 3);
    // The size is in words: 22 is 0x16, so the pointer word 0x16 is already outside. With 0x30
    // words the pointer can be read, but the length word it leads to cannot.
    EXPECT_EQ(varn_get_pba_block_size(&hw_, image.data(), 22, &length), -5);
    EXPECT_EQ(varn_get_pba_block_size(&hw_, image.data(), 0x30, &length), -5);

    uint16_t block[3] = {};
    varn_pba pba = {{0, 0}, block};
    ASSERT_EQ(varn_read_pba_block(&hw_, image.data(), 0x40, 3, &pba), 0);
    EXPECT_EQ(pba.word[0], 0xFAFA);
    EXPECT_EQ(block[1], 0x4142);
    // The fourth argument is the room in the caller's block, and two words cannot take a block of
    // three.
    EXPECT_EQ(varn_read_pba_block(&hw_, image.data(), 0x40, 2, &pba), -5);
    EXPECT_EQ(varn_read_pba_block(&hw_, nullptr, 0, 3, nullptr), -5);
    // Cleared so that the values checked next must come from the device and not from the image
    // read above.
    std::memset(block, 0, sizeof(block));
    ASSERT_EQ(varn_read_pba_block(&hw_, nullptr, 0, 3, &pba), 0);
    EXPECT_EQ(block[2], 0x4344);

    // Written into another image and onto the device.
    std::vector<uint16_t> target(0x40, 0);
    ASSERT_EQ(varn_write_pba_block(&hw_, target.data(), 0x40, &pba), 0);
    EXPECT_EQ(target[0x15], 0xFAFA);
    EXPECT_EQ(target[0x16], 0x30);
    EXPECT_EQ(std::vector<uint16_t>(target.begin() + 0x30, target.begin() + 0x33),
              (std::vector<uint16_t>{3, 0x4142, 0x4344}));
    EXPECT_EQ(varn_write_pba_block(&hw_, target.data(), 0x33, &pba), -5);
    uint16_t changed[3] = {3, 0x5152, 0x5354};
    varn_pba onto_device = {{0xFAFA, 0x30}, changed};
    ASSERT_EQ(varn_write_pba_block(&hw_, nullptr, 0, &onto_device), 0);
    EXPECT_EQ(DeviceWords(0x30, 3), (std::vector<uint16_t>{3, 0x5152, 0x5354}));

    // A numeric part number has no block.
    varn_pba numeric = {{0x1234, 0x5678}, nullptr};
    ASSERT_EQ(varn_write_pba_block(&hw_, target.data(), 0x40, &numeric), 0);
    EXPECT_EQ(target[0x15], 0x1234);
    // Preset so that the 0 below must have been written by the call. Word 0x16 now holds 0x5678,
    // which would lie far outside the image if it were followed as a pointer.
    length = 9;
    ASSERT_EQ(varn_get_pba_block_size(&hw_, target.data(), 0x40, &length), 0);
    EXPECT_EQ(length, 0);
}

// ---- NVM version -----------------------------------------------------------------------

TEST_F(NvmTest, VersionRecordDecodesItsWords) {
    std::vector<uint16_t> image(512, 0);
    image[0x18] = 0x1234;  // major 1, minor 0x23, id 4
    image[0x19] = 0x5678;
    // The top four bits give 0xA and the low end gives 0xB.
    image[0x29] = 0xA00B;
    image[0x2A] = 0x2A2A;
    image[0x2D] = 0x1111;
    image[0x2E] = 0x2222;
    image[0x17] = 0x0100;
    // These two words lie 0x83 and 0x84 past the address in word 0x17. Major is the high byte of
    // the first; build joins its low byte with the high byte of the second, 0x02 and 0x03 giving
    // 0x0203; patch is the last byte, 4.
    image[0x183] = 0x0102;
    image[0x184] = 0x0304;
    InstallImage(image, 0x1560);
    hw_.phy.ops.get_firmware_version = [](varn_hw*, uint16_t* version) -> int32_t {
        *version = 0x0A0B;
        return 0;
    };
    varn_nvm_version version;
    // Filled with a pattern so that a field the call forgets to set stands out; oem_valid, for
    // one, has to be cleared actively.
    std::memset(&version, 0x5A, sizeof(version));
    varn_get_nvm_version(&hw_, &version);
    EXPECT_EQ(version.nvm_major, 1);
    EXPECT_EQ(version.nvm_minor, 0x23);
    EXPECT_EQ(version.nvm_id, 4);
    EXPECT_EQ(version.second_major, 5);
    EXPECT_EQ(version.second_minor, 0x67);
    EXPECT_EQ(version.second_id, 8);
    EXPECT_EQ(version.word29_high, 0xA);
    EXPECT_EQ(version.word29_low, 0xB);
    EXPECT_EQ(version.word2a, 0x2A2A);
    // Word 0x2D is the high half and word 0x2E the low half, as long as bit 15 of word 0x2E is
    // clear.
    EXPECT_EQ(version.etk_id, 0x11112222u);
    EXPECT_EQ(version.phy_fw_major, 0x0A);
    EXPECT_EQ(version.phy_fw_minor, 0x0B);
    EXPECT_TRUE(version.or_valid);
    EXPECT_EQ(version.or_major, 1);
    EXPECT_EQ(version.or_build, 0x0203);
    EXPECT_EQ(version.or_patch, 4);
    EXPECT_FALSE(version.oem_valid);
}

TEST_F(NvmTest, VersionRecordEdgeCases) {
    std::vector<uint16_t> image(512, 0);
    // Word 0x18 stays 0 in this image, so a major of 3 can only have been taken from here: 0x3456
    // splits into 3, 0x45 and 6.
    image[0x2A] = 0x3456;
    image[0x2D] = 0x1111;
    image[0x2E] = 0x8222;  // bit 15: the halves are swapped
    image[0x17] = 0x0100;  // option-ROM words both 0
    InstallImage(image, 0x10B6);
    varn_nvm_version version = {};
    varn_get_nvm_version(&hw_, &version);
    EXPECT_EQ(version.etk_id, 0x82221111u);
    EXPECT_FALSE(version.or_valid);
    // The Q351 takes its image version from word 0x2A.
    EXPECT_EQ(version.nvm_major, 3);
    EXPECT_EQ(version.nvm_minor, 0x45);
    EXPECT_EQ(version.nvm_id, 6);
    // No PHY firmware version to be had.
    EXPECT_EQ(version.phy_fw_major, 0xFF);
    EXPECT_EQ(version.phy_fw_minor, 0xFF);

    // Words that cannot be read count as all ones.
    device_->faults.eerd_never_done = true;
    varn_get_nvm_version(&hw_, &version);
    EXPECT_EQ(version.etk_id, 0xFFFFFFFFu);
    // 0xFFFF splits into 15, 0xFF and 15, so a failed read shows up as the largest values and not
    // as version 0.
    EXPECT_EQ(version.nvm_major, 15);
    EXPECT_EQ(version.nvm_minor, 0xFF);
    EXPECT_EQ(version.word2a, 0xFFFF);
    EXPECT_FALSE(version.or_valid);
}

// Word 0x1B points to a block that counts as valid only with 3 in its first word and 0x0010 in its
// second. The version word 0x0207 splits into major 2 and minor 7, and the release follows it.
TEST_F(NvmTest, OemProductVersionNeedsItsBlockHeader) {
    std::vector<uint16_t> image(512, 0);
    image[0x1B] = 0x0100;
    image[0x100] = 3;
    image[0x101] = 0x0010;
    image[0x102] = 0x0207;
    image[0x103] = 0x0042;
    InstallImage(image);
    varn_nvm_version version = {};
    varn_get_oem_product_version(&hw_, &version);
    EXPECT_TRUE(version.oem_valid);
    EXPECT_EQ(version.oem_major, 2);
    EXPECT_EQ(version.oem_minor, 7);
    EXPECT_EQ(version.oem_release, 0x42);
    // Each row spoils one word of a valid block: the length, the second header word, then the
    // release, which must not be blank.
    for (const auto& [word, value] : {std::pair<uint16_t, uint16_t>{0x100, 4}, {0x101, 0x0001}, {0x103, 0xFFFF}}) {
        const uint16_t kept = device_->nvm().Word(word);
        device_->nvm().SetWord(word, value);
        varn_get_oem_product_version(&hw_, &version);
        EXPECT_FALSE(version.oem_valid) << std::hex << word;
        // The word is put back so that the next row again differs from a valid block in a single
        // place.
        device_->nvm().SetWord(word, kept);
    }
}

}  // namespace
}  // namespace tengigabit_test
