// Generic NVM access over the device's EEPROM chips and its register-driven
// read: bounds, framing, grant, checksum, part number, firmware version and
// protected blocks.
#include <cerrno>
#include <filesystem>

#include "gigabit_fixture.h"

namespace gigabit_test {
namespace {

// Pairs a simulated EEPROM with the matching driver access method: each installer describes the
// chip in Config, and the UseSpi or UseMicrowire call after it gives the driver the same size and
// address width. A test can then switch to the register-driven read with UseEerd while the chip's
// contents stay as they are.
class NvmTest : public GigabitTest {
protected:
    // Address width follows the size in bytes: 256 words are 512 bytes and still use 8 address
    // bits, with a ninth in the opcode, while 1024 words are 2048 bytes and need 16.
    void InstallSpi(uint32_t words, std::vector<uint16_t> image, unsigned page_bytes = 32) {
        Config config;
        config.eeprom = EepromKind::kSpi;
        config.nvm_words = words;
        config.spi_page_bytes = page_bytes;
        config.nvm_image = std::move(image);
        Install(config);
        UseSpi(static_cast<uint16_t>(words), words * 2 > 512 ? 16 : 8, static_cast<uint16_t>(page_bytes));
    }

    // These chips address whole words, so 64 words need 6 bits and 256 words need 8. They are
    // installed on a part of the classic family, not on the default one.
    void InstallMicrowire(uint32_t words, std::vector<uint16_t> image) {
        Config config;
        config.family = Family::kClassic;
        config.eeprom = EepromKind::kMicrowire;
        config.nvm_words = words;
        config.nvm_image = std::move(image);
        Install(config, 0x100E);
        UseMicrowire(static_cast<uint16_t>(words), words > 64 ? 8 : 6);
    }

    // Bit 0x40 of the register at 0x10 is the driver's request for the lines. It has to be clear
    // after an access, failed ones included, or the lines would stay claimed.
    bool RequestReleased() { return (device_->Read(0x10, 4) & 0x40) == 0; }

    // Reads the chip's contents directly, so a check on a write does not depend on the driver's
    // own read path.
    std::vector<uint16_t> DeviceWords(uint32_t first, uint32_t count) {
        std::vector<uint16_t> words;
        for (uint32_t i = 0; i < count; ++i) words.push_back(device_->nvm().Word(first + i));
        return words;
    }
};

// Words 0..0x3E summing to `sum`, word 0x3F erased.
std::vector<uint16_t> ImageSummingTo(uint16_t sum) {
    // The image is longer than the area the checksum covers, so tests can also change a word
    // behind it. Word 0x3F stays at 0xFFFF until a checksum is written.
    std::vector<uint16_t> image(0x80, 0xFFFF);
    uint16_t total = 0;
    for (uint16_t i = 0; i < 0x3E; ++i) {
        image[i] = static_cast<uint16_t>(0x0101 * i + 7);
        total = static_cast<uint16_t>(total + image[i]);
    }
    // The last covered word makes up the difference. The cast wraps modulo 0x10000, so this works
    // even where total is larger than sum.
    image[0x3E] = static_cast<uint16_t>(sum - total);
    return image;
}

TEST_F(NvmTest, ChecksumUpdateWritesTheComplementAndValidationCatchesAnyFlippedBit) {
    InstallSpi(256, ImageSummingTo(0x1234));
    ASSERT_EQ(pelk_update_nvm_checksum(&hw_), 0);
    // Words 0 to 0x3F together must sum to 0xBABA, so the checksum word is what the others lack.
    EXPECT_EQ(device_->nvm().Word(0x3F), 0xA886);  // 0xBABA - 0x1234
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);

    // Words after the checksum word are not covered.
    device_->nvm().SetWord(0x40, 0x0000);
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), 0);

    // The first, a middle and the last covered word, and the checksum word itself. One flipped bit
    // shifts the sum by 1 or by 0x8000, neither of which vanishes modulo 0x10000. The word is put
    // back each time, so two errors cannot cancel out.
    for (const uint16_t word : {0x00, 0x1F, 0x3E, 0x3F}) {
        for (const uint16_t bit : {0x0001, 0x8000}) {
            const uint16_t original = device_->nvm().Word(word);
            device_->nvm().SetWord(word, original ^ bit);
            EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), -1) << word << " " << bit;
            device_->nvm().SetWord(word, original);
        }
    }
    EXPECT_TRUE(Logged("pelk_validate_nvm_checksum_generic: NVM Checksum Invalid\n"));
}

// An update first reads and sums the words, then writes, so the return code shows which half
// failed: -3 for the write that has no operation here, -1 for the read.
TEST_F(NvmTest, ChecksumReportsReadAndWriteFailures) {
    Config config;
    config.nvm_image = ImageSummingTo(0x1234);
    Install(config);
    UseEerd(256);
    EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -3);  // no write operation
    EXPECT_TRUE(Logged("pelk_update_nvm_checksum_generic: NVM Write Error while updating checksum.\n"));
    EXPECT_EQ(device_->nvm().Word(0x3F), 0xFFFF);

    // Now the read fails first, and the update returns the read's -1 instead of the -3 it gave
    // above.
    device_->faults.eerd_never_done = true;
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_read_nvm_eerd: NVM read error: -1\n"));
    EXPECT_TRUE(Logged("pelk_validate_nvm_checksum_generic: NVM Read Error\n"));
    EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_update_nvm_checksum_generic: NVM Read Error while updating checksum.\n"));
}

// Runs the same requests through three access methods on a 64-word NVM. A refused request must
// leave both the registers and the caller's buffer alone; an accepted one must deliver the image's
// words.
TEST_F(NvmTest, EveryReaderRefusesRequestsOutsideTheNvmBeforeTouchingTheDevice) {
    enum class Kind { kEerd, kSpi, kMicrowire };
    const uint16_t size = 64;
    const std::vector<uint16_t> image = PatternImage(size);
    for (Kind kind : {Kind::kEerd, Kind::kSpi, Kind::kMicrowire}) {
        if (kind == Kind::kMicrowire) {
            InstallMicrowire(size, image);
        } else {
            InstallSpi(size, image);
            // The register-driven read works on the same SPI device; just the driver's access
            // method is swapped.
            if (kind == Kind::kEerd) UseEerd(size);
        }
        struct Case {
            uint16_t offset;
            uint16_t words;
            int32_t expected;
        };
        // Zero words, a start at the end, and a run one word past it are refused. Offset 0xFFFF
        // with 2 words would wrap to 1 in 16 bits and look valid, so the check must not rely on
        // that sum. The last word alone and the full NVM are the largest requests that fit.
        const Case cases[] = {
            {0, 0, -1}, {size, 1, -1}, {size - 2, 3, -1}, {0xFFFF, 2, -1}, {size - 1, 1, 0}, {0, size, 0},
        };
        for (const Case& c : cases) {
            std::vector<uint16_t> data(size + 4, 0xDEAD);
            // Cleared and switched on right before the call, so the list holds the accesses of
            // this read and not those of the setup.
            device_->accesses.clear();
            device_->log_accesses = true;
            EXPECT_EQ(pelk_read_nvm(&hw_, c.offset, c.words, data.data()), c.expected)
                << static_cast<int>(kind) << " at " << c.offset << " x " << c.words;
            device_->log_accesses = false;
            if (c.expected != 0) {
                EXPECT_TRUE(device_->accesses.empty());
                EXPECT_EQ(data[0], 0xDEAD);
            } else {
                for (uint16_t i = 0; i < c.words; ++i) EXPECT_EQ(data[i], image[c.offset + i]);
            }
        }
        uint16_t word = 0;
        // The register-driven setup has no write operation, so the write check runs for the two
        // chip types alone.
        if (hw_.nvm.ops.write != nullptr) {
            EXPECT_EQ(pelk_write_nvm(&hw_, size, 1, &word), -1);
        }
    }
    EXPECT_TRUE(Logged("pelk_read_nvm_eerd: nvm parameter(s) out of bounds\n"));
    EXPECT_TRUE(Logged("pelk_read_nvm_spi: nvm parameter(s) out of bounds\n"));
    EXPECT_TRUE(Logged("pelk_read_nvm_microwire: nvm parameter(s) out of bounds\n"));
    EXPECT_TRUE(Logged("pelk_write_nvm_microwire: nvm parameter(s) out of bounds\n"));
}

// The final words of the part are read first because their addresses use the high bits, which a
// wrong address width would lose.
TEST_F(NvmTest, MicrowireReadsAndWritesWithEitherAddressWidth) {
    for (const uint32_t words : {64u, 256u}) {
        const std::vector<uint16_t> image = PatternImage(words);
        InstallMicrowire(words, image);
        std::vector<uint16_t> data(4);
        ASSERT_EQ(pelk_read_nvm(&hw_, static_cast<uint16_t>(words - 4), 4, data.data()), 0);
        EXPECT_EQ(data, std::vector<uint16_t>(image.end() - 4, image.end()));

        // 0x8001 and 0x7FFE are complements, so a dropped or shifted bit changes at least one of
        // them.
        std::vector<uint16_t> written = {0x8001, 0x7FFE, 0x0000};
        ASSERT_EQ(pelk_write_nvm(&hw_, 1, 3, written.data()), 0);
        // Words 0 and 4 lie on either side of the three written ones and must keep the image's
        // values.
        EXPECT_EQ(DeviceWords(0, 5), (std::vector<uint16_t>{image[0], 0x8001, 0x7FFE, 0x0000, image[4]}));
        EXPECT_FALSE(device_->microwire_eeprom()->write_enabled());  // writes disabled again
        EXPECT_TRUE(RequestReleased());
        ASSERT_EQ(pelk_read_nvm(&hw_, 1, 3, data.data()), 0);
        EXPECT_EQ(std::vector<uint16_t>(data.begin(), data.begin() + 3), written);
    }
}

// The chip takes the first word but does not report it finished. The driver gives up there, so the
// second word is not sent, and the request for the lines is still withdrawn.
TEST_F(NvmTest, MicrowireWriteThatNeverCompletesFailsAndReleasesTheLines) {
    InstallMicrowire(64, PatternImage(64));
    device_->eeprom()->stuck_busy = true;
    uint16_t data[2] = {0x1111, 0x2222};
    EXPECT_EQ(pelk_write_nvm(&hw_, 8, 2, data), -1);
    EXPECT_TRUE(Logged("pelk_write_nvm_microwire: NVM Write did not complete\n"));
    EXPECT_EQ(device_->nvm().Word(8), 0x1111);  // what was written stays written
    EXPECT_NE(device_->nvm().Word(9), 0x2222);
    EXPECT_TRUE(RequestReleased());
}

// SPI parts are addressed in bytes, twice the word offset. Word 127 is byte 254 and fits 8 bits;
// word 128 is byte 256, whose ninth bit travels as 0x08 in the opcode and turns 0x03 into 0x0B.
TEST_F(NvmTest, SpiCarriesTheNinthAddressBitInTheOpcodeOnEightBitParts) {
    const std::vector<uint16_t> image = PatternImage(256);
    InstallSpi(256, image);
    struct Case {
        uint16_t offset;
        uint8_t opcode;
    };
    for (const Case c : {Case{127, 0x03}, Case{128, 0x0B}, Case{255, 0x0B}}) {
        uint16_t data[1] = {0};
        ASSERT_EQ(pelk_read_nvm(&hw_, c.offset, 1, data), 0);
        // The last instruction is the read itself; the status reads that wait for the chip come
        // before it.
        EXPECT_EQ(device_->spi_eeprom()->instructions.back(), c.opcode) << c.offset;
        EXPECT_EQ(data[0], image[c.offset]);
    }
    // A 16-bit-address part takes the whole address after the opcode.
    InstallSpi(1024, PatternImage(1024));
    uint16_t data[2] = {0, 0};
    // Byte address 600 is above 255 as well, but with 16 address bits the opcode stays 0x03.
    ASSERT_EQ(pelk_read_nvm(&hw_, 300, 2, data), 0);
    EXPECT_EQ(device_->spi_eeprom()->instructions.back(), 0x03);
    EXPECT_EQ(data[0], PatternImage(1024)[300]);
    EXPECT_EQ(data[1], PatternImage(1024)[301]);
}

// A page write must not cross a 32-byte boundary. Word 12 is byte 24, so of the 20 bytes the first
// 8 fill the page up to byte 31 and the other 12 start a new page write at 32.
TEST_F(NvmTest, SpiWriteSplitsAtPageBoundariesAndKeepsByteOrder) {
    const std::vector<uint16_t> image = PatternImage(256);
    InstallSpi(256, image, 32);
    std::vector<uint16_t> data = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10, 0x1112, 0x1314};
    ASSERT_EQ(pelk_write_nvm(&hw_, 12, 10, data.data()), 0);

    const auto& pages = device_->spi_eeprom()->page_writes;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].address, 24u);
    EXPECT_EQ(pages[0].bytes, 8u);
    EXPECT_EQ(pages[1].address, 32u);
    EXPECT_EQ(pages[1].bytes, 12u);
    EXPECT_EQ(DeviceWords(12, 10), data);
    // Words 11 and 22 are the neighbours of the written range 12 to 21.
    EXPECT_EQ(device_->nvm().Word(11), image[11]);
    EXPECT_EQ(device_->nvm().Word(22), image[22]);
    EXPECT_EQ(device_->nvm().Byte(24), 0x02);  // low byte first in the part
    EXPECT_TRUE(RequestReleased());

    // The register-driven read sees the same words.
    UseEerd(256);
    std::vector<uint16_t> back(10);
    ASSERT_EQ(pelk_read_nvm(&hw_, 12, 10, back.data()), 0);
    EXPECT_EQ(back, data);
}

// Both directions poll the chip's status before sending anything else, so a part that stays busy
// fails reads and writes alike, with neither a read nor a write opcode sent.
TEST_F(NvmTest, SpiPartThatStaysBusyEndsWithAStatusError) {
    InstallSpi(256, PatternImage(256));
    device_->eeprom()->stuck_busy = true;
    uint16_t data[1] = {0};
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, data), -1);
    EXPECT_EQ(pelk_write_nvm(&hw_, 0, 1, data), -1);
    EXPECT_TRUE(Logged("pelk_ready_nvm_eeprom: SPI NVM Status error\n"));
    EXPECT_TRUE(RequestReleased());
    // Only status reads reached the part.
    for (uint8_t opcode : device_->spi_eeprom()->instructions) EXPECT_EQ(opcode, 0x05);
}

// No chip on the lines: data out floats high, so the status read says busy
// and a write ends with the status error; the register read gets all ones.
// A page whose save fails is a write the part failed: its words go back to
// what was kept, the part stays busy, and nothing after it is programmed or
// kept (the next page never reaches the part).
TEST_F(NvmTest, SpiPageThatCannotBeKeptIsUndoneAndLeavesThePartBusy) {
    const std::string state = testing_support::TemporaryDirectory();
    // The directory is set before the device is installed. With it the NVM contents are kept in a
    // file, which gives the test a save that can fail.
    machine_->state_directory = state;
    const std::vector<uint16_t> image = PatternImage(256);
    InstallSpi(256, image, 32);
    // Makes the save of the NVM file fail with an I/O error; the first page of the write below
    // runs into it.
    machine_->fail_next["Save:gigabit0.nvm"] = EIO;
    std::vector<uint16_t> data = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10, 0x1112, 0x1314};
    EXPECT_EQ(pelk_write_nvm(&hw_, 12, 10, data.data()), -1);
    // The comparison spans both pages: words 12 to 15 were programmed and taken back, words 16 to
    // 21 were not sent.
    EXPECT_EQ(DeviceWords(12, 10), std::vector<uint16_t>(image.begin() + 12, image.begin() + 22));
    EXPECT_EQ(device_->spi_eeprom()->page_writes.size(), 1u);
    // Asked for a moment ten seconds ahead, far beyond a normal write time, the part still says
    // busy, which is how the driver learns of the failure.
    EXPECT_TRUE(device_->spi_eeprom()->Busy(Now() + 10'000'000'000ull));
    EXPECT_FALSE(std::filesystem::exists(state + "/gigabit0.nvm"));
    EXPECT_TRUE(RequestReleased());
}

TEST_F(NvmTest, AMissingChipFloatsAndNeverReportsReady) {
    Config config;
    config.eeprom = EepromKind::kNone;
    // The image is supplied although no chip is fitted; the all-ones read further down shows that
    // it does not come through.
    config.nvm_image = PatternImage(256);
    Install(config);
    UseSpi(256, 8);
    // Bit 0x8 is the data out line, high when nothing drives it.
    EXPECT_NE(device_->Read(0x0010, 4) & 0x8u, 0u);
    // A start value other than 0xFFFF shows that the register-driven read below really stores its
    // result.
    uint16_t data[1] = {0x1234};
    EXPECT_EQ(pelk_write_nvm(&hw_, 0, 1, data), -1);
    EXPECT_TRUE(Logged("pelk_ready_nvm_eeprom: SPI NVM Status error\n"));
    UseEerd(256);
    ASSERT_EQ(pelk_read_nvm(&hw_, 0, 1, data), 0);
    EXPECT_EQ(data[0], 0xFFFF);
    // EEWR waits for the chip for ever.
    device_->Write(0x102C, 4, 0x12340001u);
    // One second passes, and the done bit 0x2 still has to be clear.
    machine_->clock.Advance(1'000'000'000);
    EXPECT_EQ(device_->Read(0x102C, 4) & 0x2u, 0u);
}

// A Q313 with no EEPROM and one with a blank EEPROM read alike through
// everything the part lets a host read without writing: EECD (not present
// and valid, the auto-read done, data out high), every word through EERD,
// and EEWR idle and done. Only a write tells them apart: the missing part's
// never finishes.
TEST_F(NvmTest, AMissingChipOnEerdAndEewrReadsAsABlankOneUntilAWrite) {
    // What a host sees on one of the two devices: the registers and words before a write, then the
    // done bit of EEWR after it.
    struct Read {
        uint32_t eecd = 0, eewr = 0;
        std::vector<uint16_t> words;
        uint32_t written = 0;
    };
    // Index 0 is the device without a chip, index 1 the one with a blank chip.
    Read seen[2];
    for (const bool fitted : {false, true}) {
        SCOPED_TRACE(fitted ? "blank" : "missing");
        Config config;
        config.family = Family::kQ311;
        config.eeprom = fitted ? EepromKind::kSpi : EepromKind::kNone;
        Install(config, 0x108C);
        UseEerd(256);
        // Gives the automatic read after installation time to finish; otherwise EECD could be
        // sampled too early and the two devices compared in a passing state.
        machine_->clock.Advance(10'000'000);
        Read& read = seen[fitted ? 1 : 0];
        // Both registers are sampled ahead of the write, since from then on EEWR differs between
        // the two.
        read.eecd = device_->Read(0x0010, 4);
        read.eewr = device_->Read(0x102C, 4);
        read.words.resize(0x40);
        ASSERT_EQ(pelk_read_nvm(&hw_, 0, 0x40, read.words.data()), 0);
        // The low half is the word address shifted left by two with the start bit in bit 0, so
        // 0x1A becomes 0x69; the data is in the high half.
        device_->Write(0x102C, 4, 0xFDFF0069u);  // word 0x1A
        machine_->clock.Advance(1'000'000'000);
        read.written = device_->Read(0x102C, 4) & 0x2u;
    }
    EXPECT_EQ(seen[0].eecd & 0x308u, 0x208u);  // bit 8 clear, bits 9 and 3 set
    EXPECT_EQ(seen[0].eecd, seen[1].eecd);
    EXPECT_EQ(seen[0].eewr & 0x2u, 0x2u);
    EXPECT_EQ(seen[0].eewr, seen[1].eewr);
    EXPECT_EQ(seen[0].words, std::vector<uint16_t>(0x40, 0xFFFF));
    EXPECT_EQ(seen[0].words, seen[1].words);
    EXPECT_EQ(seen[0].written, 0u);
    EXPECT_EQ(seen[1].written, 0x2u);
}

// Without the grant neither a read nor a write may clock anything into the chip, so its
// instruction list stays empty, not even a status read. The request is withdrawn after the
// failure.
TEST_F(NvmTest, GrantThatNeverComesEndsTheAccess) {
    InstallSpi(256, PatternImage(256));
    device_->faults.grant_never = true;
    uint16_t data[1] = {0x4321};
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, data), -1);
    EXPECT_EQ(pelk_write_nvm(&hw_, 0, 1, data), -1);
    EXPECT_TRUE(Logged("pelk_acquire_nvm_generic: Could not acquire NVM grant\n"));
    EXPECT_TRUE(RequestReleased());
    EXPECT_TRUE(device_->spi_eeprom()->instructions.empty());
    EXPECT_EQ(device_->nvm().Word(0), PatternImage(1)[0]);
}

// Installs an image for the part number tests and reads it through the registers. Tests alter
// words on the device afterwards to move from one form of the number to another.
class PbaTest : public NvmTest {
protected:
    void InstallWith(std::vector<uint16_t> image, uint16_t device_id = 0x10C9, bool flash = true) {
        // Tests pass just the leading words they care about; the rest up to 0x80 reads as erased.
        // The length matches the size given to UseEerd.
        image.resize(0x80, 0xFFFF);
        Config config;
        config.nvm_image = std::move(image);
        Install(config, device_id);
        device_->board.flash_present = flash;
        UseEerd(0x80);
    }
};

// Words 8 and 9 hold the number as eight hex digits. As text, the first six digits are followed by
// a dash, a zero and the last two: 0x1234 and 0x5678 become "123456-078", ten characters and a
// terminator, hence length 11.
TEST_F(PbaTest, NumericFormGivesNumberAndText) {
    std::vector<uint16_t> image(10, 0);
    image[8] = 0x1234;
    image[9] = 0x5678;
    InstallWith(image);
    uint32_t number = 0;
    ASSERT_EQ(pelk_read_pba_num(&hw_, &number), 0);
    EXPECT_EQ(number, 0x12345678u);
    uint32_t length = 0;
    ASSERT_EQ(pelk_read_pba_length(&hw_, &length), 0);
    EXPECT_EQ(length, 11u);

    uint8_t text[11];
    // Ten bytes would hold the characters but not the terminator, so the buffer is refused.
    EXPECT_EQ(pelk_read_pba_string(&hw_, text, 10), -17);
    EXPECT_TRUE(Logged("pelk_read_pba_string_generic: PBA string buffer too small\n"));
    ASSERT_EQ(pelk_read_pba_string(&hw_, text, sizeof(text)), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "123456-078");
    EXPECT_EQ(pelk_read_pba_string(&hw_, nullptr, 11), -16);
    EXPECT_EQ(pelk_read_pba_length(&hw_, nullptr), -16);

    device_->nvm().SetWord(8, 0xABCD);
    device_->nvm().SetWord(9, 0xEF01);
    ASSERT_EQ(pelk_read_pba_string(&hw_, text, sizeof(text)), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "ABCDEF-001");
}

// 0xFAFA in word 8 marks this form, and word 9 points to the section. Its words carry two
// characters each, the high byte first, so 0x4731 is "G1". A length word of 5 leaves four such
// words: eight characters and a terminator make 9.
TEST_F(PbaTest, StringFormIsReadFromItsSection) {
    std::vector<uint16_t> image(0x40, 0);
    image[8] = 0xFAFA;
    image[9] = 0x0030;
    image[0x30] = 5;  // the length word counts itself
    image[0x31] = 0x4731;
    image[0x32] = 0x3233;
    image[0x33] = 0x3435;
    image[0x34] = 0x2D30;
    InstallWith(image);

    uint32_t number = 0;
    // A number cannot be formed from the marker and a pointer, so this form is refused instead of
    // returning them as digits.
    EXPECT_EQ(pelk_read_pba_num(&hw_, &number), -14);
    EXPECT_TRUE(Logged("pelk_read_pba_num_generic: NVM Not Supported\n"));
    uint32_t length = 0;
    ASSERT_EQ(pelk_read_pba_length(&hw_, &length), 0);
    EXPECT_EQ(length, 9u);
    uint8_t text[16];
    EXPECT_EQ(pelk_read_pba_string(&hw_, text, 8), -17);
    ASSERT_EQ(pelk_read_pba_string(&hw_, text, 9), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "G12345-0");

    // A section made up of its length word alone is valid and empty: length 1 is the terminator,
    // which has to replace the 'x'.
    device_->nvm().SetWord(0x30, 1);
    ASSERT_EQ(pelk_read_pba_length(&hw_, &length), 0);
    EXPECT_EQ(length, 1u);
    text[0] = 'x';
    ASSERT_EQ(pelk_read_pba_string(&hw_, text, 1), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "");

    // Zero would not even count the length word, and 0xFFFF is what an erased section reads as;
    // both are errors, unlike the length 1 above.
    for (const uint16_t invalid : {0x0000, 0xFFFF}) {
        device_->nvm().SetWord(0x30, invalid);
        EXPECT_EQ(pelk_read_pba_length(&hw_, &length), -18);
        EXPECT_EQ(pelk_read_pba_string(&hw_, text, sizeof(text)), -18);
    }
    EXPECT_TRUE(Logged("pelk_read_pba_string_generic: NVM PBA number section invalid length\n"));
}

TEST_F(PbaTest, FlashlessPartsHaveNoString) {
    std::vector<uint16_t> image(10, 0);
    image[8] = 0x1234;
    InstallWith(image, 0x1533, false);
    uint8_t text[16];
    EXPECT_EQ(pelk_read_pba_string(&hw_, text, sizeof(text)), -18);
    EXPECT_TRUE(Logged("pelk_read_pba_string_generic: Flashless no PBA string\n"));
    // Just the flash flag changes between the two calls, so the refusal depends on it and not on
    // the image.
    device_->board.flash_present = true;
    EXPECT_EQ(pelk_read_pba_string(&hw_, text, sizeof(text)), 0);
}

// The functions take either an image with its length in words or a null image, which stands for
// the NVM itself. Both the pointer and the section behind it have to lie inside the image.
TEST_F(PbaTest, SectionMovesBetweenImagesAndTheNvm) {
    std::vector<uint16_t> image(0x40, 0);
    image[8] = 0xFAFA;
    image[9] = 0x0030;
    image[0x30] = 4;
    image[0x31] = 0x4142;
    image[0x32] = 0x4344;
    image[0x33] = 0x4546;
    InstallWith(image);

    uint16_t size = 0;
    ASSERT_EQ(pelk_get_pba_block_size(&hw_, image.data(), 0x40, &size), 0);
    EXPECT_EQ(size, 4);
    // Nine words end at index 8, so the pointer in word 9 is already outside.
    EXPECT_EQ(pelk_get_pba_block_size(&hw_, image.data(), 9, &size), -4);
    EXPECT_EQ(pelk_get_pba_block_size(&hw_, image.data(), 0x30, &size), -4);  // pointer outside the image

    uint16_t section[8] = {};
    // The caller provides the section storage; the maximum passed to pelk_read_pba_block has to
    // match its eight words.
    pelk_pba pba{{0, 0}, section};
    EXPECT_EQ(pelk_read_pba_block(&hw_, image.data(), 0x40, 3, &pba), -4);  // larger than allowed
    // An image of 0x32 words ends in the middle of the section, which covers 0x30 to 0x33.
    EXPECT_EQ(pelk_read_pba_block(&hw_, image.data(), 0x32, 8, &pba), -4);  // runs past the image
    ASSERT_EQ(pelk_read_pba_block(&hw_, nullptr, 0, 8, &pba), 0);           // from the NVM
    EXPECT_EQ(pba.words[0], 0xFAFA);
    EXPECT_EQ(std::vector<uint16_t>(section, section + 4), std::vector<uint16_t>(image.begin() + 0x30, image.begin() + 0x34));

    // The target starts erased, so the test can see the marker, the pointer and the four section
    // words arrive, and nothing behind them at 0x34.
    std::vector<uint16_t> target(0x40, 0xFFFF);
    ASSERT_EQ(pelk_write_pba_block(&hw_, target.data(), 0x40, &pba), 0);
    EXPECT_EQ(target[8], 0xFAFA);
    EXPECT_EQ(target[9], 0x0030);
    EXPECT_EQ(std::vector<uint16_t>(target.begin() + 0x30, target.begin() + 0x34), std::vector<uint16_t>(section, section + 4));
    EXPECT_EQ(target[0x34], 0xFFFF);
    pba.section = nullptr;
    EXPECT_EQ(pelk_write_pba_block(&hw_, target.data(), 0x40, &pba), -4);
    EXPECT_EQ(pelk_read_pba_block(&hw_, image.data(), 0x40, 8, nullptr), -4);
}

// Lays out one block of each kind the table lookup has to tell apart: sized by a signature and a
// word count, sized by a byte count, and absent. SPI is used because the merge test also writes to
// the NVM.
class ProtectedBlockTest : public NvmTest {
protected:
    void SetUp() override {
        NvmTest::SetUp();
        std::vector<uint16_t> image(0x80, 0x0000);
        image[0x10] = 0x0040;  // a block with a signature, its size in the high bits of the next word
        image[0x40] = 0x4C56;
        // The count is stored above bit 9, so five words are held as 0x0A00 and the lookup shifts
        // them down again.
        image[0x41] = 5 << 9;
        image[0x11] = 0x0050;  // a block whose size word counts bytes
        image[0x51] = 8;
        image[0x12] = 0xFFFF;  // a block the image does not have
        InstallSpi(0x80, image);
    }

    // The entries name the word that holds a pointer, not the block itself. The second field is
    // the type mask a request is matched against, and the word count is left at zero for the
    // lookup to work out.
    const pelk_protected_block table_[3] = {
        {0x10, 0x1000, true, 0, 0, 0xFFFF, nullptr},
        {0x11, 0x80, true, 0, 0, 0xFFFF, nullptr},
        {0x12, 0x80, true, 0, 0, 0xFFFF, nullptr},
    };
};

// A null block list asks for the number of entries; with a list, count goes in as its capacity and
// a capacity that is too small gives -17. A caller therefore asks twice, first to size the list
// and then to fill it.
TEST_F(ProtectedBlockTest, TableListsPresentBlocksWithTheirSizes) {
    uint16_t count = 0;
    ASSERT_EQ(pelk_get_protected_blocks_from_table(&hw_, table_, 3, nullptr, &count, 0x1080, nullptr, 0), 0);
    EXPECT_EQ(count, 2);

    pelk_protected_block blocks[2] = {};
    count = 2;
    ASSERT_EQ(pelk_get_protected_blocks_from_table(&hw_, table_, 3, blocks, &count, 0x1080, nullptr, 0), 0);
    // The address reported is still that of the pointer word, 0x10 and not 0x40, while the count
    // is that of the block behind it.
    EXPECT_EQ(blocks[0].word_address, 0x10u);
    EXPECT_EQ(blocks[0].word_count, 5u);
    EXPECT_EQ(blocks[1].word_address, 0x11u);
    // The size word says 8 bytes, which are 4 words.
    EXPECT_EQ(blocks[1].word_count, 4u);

    count = 1;
    EXPECT_EQ(pelk_get_protected_blocks_from_table(&hw_, table_, 3, blocks, &count, 0x1080, nullptr, 0), -17);
    count = 0;
    // Mask 0x80 matches two entries, but the second points to 0xFFFF and is left out.
    ASSERT_EQ(pelk_get_protected_blocks_from_table(&hw_, table_, 3, nullptr, &count, 0x80, nullptr, 0), 0);
    EXPECT_EQ(count, 1);

    // Without its signature the first block is neither listed nor counted.
    device_->nvm().SetWord(0x40, 0x4C57);
    ASSERT_EQ(pelk_get_protected_blocks_from_table(&hw_, table_, 3, nullptr, &count, 0x1080, nullptr, 0), 0);
    EXPECT_EQ(count, 1);
}

// The Q316's own table: the station address, the LED and power words of
// each port, the alternate addresses behind word 0x37.
TEST_F(ProtectedBlockTest, Q316TableByType) {
    // One expected entry; saved is compared with the preserve mask, the bits of a word that belong
    // to the requested type.
    struct Row {
        uint32_t word;
        uint32_t words;
        uint16_t saved;
    };
    struct Case {
        uint32_t mask;
        std::vector<Row> rows;
    };
    // A valid pointer is needed for the last case; its entry is listed under the pointer word 0x37
    // with three words.
    device_->nvm().SetWord(0x37, 0x0060);
    // A mask may combine types, as 0x0041 does. Words 0x14 and 0x24 appear under two types with
    // different bits, 0x0480 and 0x2000, which is why entries carry a mask and not just an
    // address.
    const Case cases[] = {
        {0x0041, {{0x000, 3, 0xFFFF}, {0x030, 7, 0xFFFF}, {0x038, 4, 0xFFFF}}},
        {0x0008, {{0x014, 1, 0x0480}, {0x024, 1, 0x0480}}},
        {0x0100, {{0x014, 1, 0x2000}, {0x024, 1, 0x2000}, {0x00F, 1, 0x0700}}},
        {0x0002, {{0x037, 3, 0xFFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        uint16_t count = 0;
        ASSERT_EQ(pelk_get_protected_blocks_q316(&hw_, nullptr, &count, c.mask, nullptr, 0), 0);
        ASSERT_EQ(count, c.rows.size());
        pelk_protected_block blocks[3] = {};
        // count still holds the number from the first call and now serves as the capacity of the
        // list.
        ASSERT_EQ(pelk_get_protected_blocks_q316(&hw_, blocks, &count, c.mask, nullptr, 0), 0);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(blocks[i].word_address, c.rows[i].word) << i;
            EXPECT_EQ(blocks[i].word_count, c.rows[i].words) << i;
            EXPECT_EQ(blocks[i].preserve_mask, c.rows[i].saved) << i;
        }
    }
    device_->nvm().SetWord(0x37, 0xFFFF);
    uint16_t count = 0;
    ASSERT_EQ(pelk_get_protected_blocks_q316(&hw_, nullptr, &count, 0x0002, nullptr, 0), 0);
    EXPECT_EQ(count, 0) << "no alternate addresses behind an unset pointer";
    // The count is the one output a caller cannot leave out, even when the list itself is null.
    EXPECT_EQ(pelk_get_protected_blocks_q316(&hw_, nullptr, nullptr, 0x0001, nullptr, 0), -16);
}

TEST_F(ProtectedBlockTest, SavedBitsAreMergedOverTheCurrentWords) {
    uint16_t saved[4] = {};
    pelk_protected_block block = table_[1];
    // The table leaves the count at zero, so the test fills in the four words a lookup would have
    // found. saved belongs to the caller and must hold that many.
    block.word_count = 4;
    block.preserve_mask = 0x00FF;
    block.saved_words = saved;
    ASSERT_EQ(pelk_read_protected_blocks(&hw_, &block, 1, nullptr, 0), 0);
    EXPECT_EQ(saved[1], 8);

    for (uint16_t& word : saved) word = 0xABCD;
    // The current words now differ from the saved ones in both bytes, so the merge shows which
    // byte came from where.
    for (uint16_t i = 0; i < 4; ++i) device_->nvm().SetWord(0x50 + i, 0x1200);

    std::vector<uint16_t> image(0x80, 0x0000);
    image[0x11] = 0x0050;
    // With preserve mask 0x00FF the low byte comes from the saved 0xABCD and the high byte from
    // the current 0x1200, which gives 0x12CD. The image itself holds zeros there, so the 0x12 was
    // taken from the NVM.
    ASSERT_EQ(pelk_write_protected_blocks(&hw_, &block, 1, image.data(), 0x80), 0);
    EXPECT_EQ(std::vector<uint16_t>(image.begin() + 0x50, image.begin() + 0x54), std::vector<uint16_t>(4, 0x12CD));
    EXPECT_EQ(device_->nvm().Word(0x50), 0x1200);  // the image only

    ASSERT_EQ(pelk_write_protected_blocks(&hw_, &block, 1, nullptr, 0), 0);
    EXPECT_EQ(DeviceWords(0x50, 4), std::vector<uint16_t>(4, 0x12CD));

    // The block covers 0x50 to 0x53 and would run past an image of 0x52 words.
    EXPECT_EQ(pelk_write_protected_blocks(&hw_, &block, 1, image.data(), 0x52), -16);
    pelk_protected_block absent = table_[2];
    absent.word_count = 1;
    absent.saved_words = saved;
    // The pointer word reads 0xFFFF, so there is nowhere to merge to. The message gives its
    // address in decimal, 18 for 0x12.
    EXPECT_EQ(pelk_write_protected_blocks(&hw_, &absent, 1, nullptr, 0), -1);
    EXPECT_TRUE(Logged("pelk_write_protected_block_generic: Error. Cannot merge record 18"));

    pelk_protected_block pair[2] = {block, block};
    pair[1].saved_words = nullptr;
    // Changing the word makes a stray read visible: the second entry has no storage, and the list
    // has to be refused before the first entry's saved words are touched.
    device_->nvm().SetWord(0x50, 0x5555);
    EXPECT_EQ(pelk_read_protected_blocks(&hw_, pair, 2, nullptr, 0), -16);
    EXPECT_EQ(saved[0], 0xABCD);  // nothing was read
}

// One table covers the ways a version is stored, with the driver picking by device type. Fields
// that a type does not provide must come back as zero, which is why the full structure is compared
// for each case.
TEST_F(NvmTest, FirmwareVersionFollowsTheMacType) {
    struct Case {
        const char* what;
        uint16_t device_id;
        std::map<uint16_t, uint16_t> words;
        bool flash;
        pelk_fw_version expected;
    };
    // Packs version 0x123 and image type 0x15 into one OTP word; the version splits into major
    // 0x12 and minor 3.
    const uint32_t invm_record = (1u << 3) | (0x123u << 13) | (0x15u << 23);
    // Word 5 holds the NVM version: 0x2345 is 2, 0x34 and 5 in the hex form, while 0x1205 gives
    // minor 20 in the decimal form. Bit 15 of word 0x43 tells which ETrack half it is, low in the
    // first case and high in the second. In the third, word 0x3D points to 0x60, and 0x0506 with
    // 0x1234 give option ROM 5, 0x0612 and 0x34.
    const Case cases[] = {
        {"hex version, ETrack low first", 0x10C9, {{0x43, 0x0123}, {0x42, 0x4567}, {0x05, 0x2345}}, true,
         {0x45670123, 2, 0x34, 5, 0, 0, 0, false, 0, 0, 0}},
        {"decimal version, ETrack high first", 0x10C9, {{0x43, 0x8ABC}, {0x42, 0x4567}, {0x05, 0x1205}}, true,
         {0x8ABC4567, 1, 20, 0, 0, 0, 0, false, 0, 0, 0}},
        {"option ROM, no ETrack", 0x1521,
         {{0x43, 0xC000}, {0x3D, 0x0060}, {0xE4, 0x1234}, {0xE3, 0x0506}, {0x05, 0x3010}}, true,
         {0, 3, 10, 0, 0, 0, 0, true, 5, 0x0612, 0x34}},
        {"flash-less part reads its OTP", 0x1533, {{0x05, 0x3010}}, false, {0, 0, 0, 0, 0x12, 3, 0x15, false, 0, 0, 0}},
        {"older part", 0x1004, {{0x43, 0x0123}, {0x05, 0x2345}}, true, {0, 0, 0, 0, 0, 0, 0, false, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image(0x100, 0xFFFF);
        for (const auto& [word, value] : c.words) image[word] = value;
        Config config;
        config.family = c.device_id == 0x1004 ? Family::kClassic : Family::kServer;
        config.nvm_image = image;
        Install(config, c.device_id);
        device_->board.flash_present = c.flash;
        // The OTP words are filled in for all cases, so a part with flash that looked there by
        // mistake would report nonzero OTP fields.
        device_->Poke(0x12120 + 4 * 60, 0x1);  // an iNVM record in use
        device_->Poke(0x12120 + 4 * 61, invm_record);
        UseEerd(0x100);

        pelk_fw_version version;
        // A nonzero fill exposes fields the function leaves unset; the older part, for which
        // nothing is reported, still has to come back zeroed.
        std::memset(&version, 0xA5, sizeof(version));
        pelk_get_fw_version(&hw_, &version);
        EXPECT_EQ(version.etrack_id, c.expected.etrack_id) << c.what;
        EXPECT_EQ(version.nvm_major, c.expected.nvm_major) << c.what;
        EXPECT_EQ(version.nvm_minor, c.expected.nvm_minor) << c.what;
        EXPECT_EQ(version.nvm_build, c.expected.nvm_build) << c.what;
        EXPECT_EQ(version.otp_major, c.expected.otp_major) << c.what;
        EXPECT_EQ(version.otp_minor, c.expected.otp_minor) << c.what;
        EXPECT_EQ(version.otp_image_type, c.expected.otp_image_type) << c.what;
        EXPECT_EQ(version.option_rom_valid, c.expected.option_rom_valid) << c.what;
        EXPECT_EQ(version.option_rom_major, c.expected.option_rom_major) << c.what;
        EXPECT_EQ(version.option_rom_build, c.expected.option_rom_build) << c.what;
        EXPECT_EQ(version.option_rom_patch, c.expected.option_rom_patch) << c.what;
    }
}

TEST_F(NvmTest, ReloadTakesTheStationAddressFromTheNvmAgain) {
    Config config;
    // The address is stored two bytes to a word with the low byte first, so 0x5E4D supplies the
    // last two bytes, 0x4D and then 0x5E.
    config.nvm_image = {0x1B00, 0x3C21, 0x5E4D};
    Install(config);
    ASSERT_EQ(pelk_read_mac_addr_generic(&hw_), 0);
    EXPECT_EQ(hw_.mac.perm_addr[5], 0x5E);

    device_->nvm().SetWord(2, 0x7F6E);
    // The reload comes between changing the chip and reading the address again. Word 2 alone was
    // changed, so the first four bytes must stay the same while the last two become 0x6E and 0x7F.
    pelk_reload_nvm(&hw_);
    ASSERT_EQ(pelk_read_mac_addr_generic(&hw_), 0);
    const uint8_t expected[6] = {0x00, 0x1B, 0x21, 0x3C, 0x6E, 0x7F};
    EXPECT_EQ(std::memcmp(hw_.mac.perm_addr, expected, 6), 0);
    EXPECT_EQ(std::memcmp(hw_.mac.addr, expected, 6), 0);
}

}  // namespace
}  // namespace gigabit_test
