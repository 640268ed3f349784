// The SPI EEPROM chip as its lines meet it: the status write needs the write
// enable latch and clears it, its block-protect bits drop page writes into
// the blocks they cover, the part stays busy for the write, and a command
// sent at the other address width is taken at the part's own. No driver of
// the product writes the status, so the chip is driven here pin by pin.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/nvm/serial_eeprom.h"

namespace {

using sim::nvm::NvmStorage;
using sim::nvm::SpiEeprom;

constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kWrite = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWriteA8 = 0x0A;  // write and read with address bit 8, as an 8-bit part takes them
constexpr uint8_t kReadA8 = 0x0B;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint64_t kWriteTime = 3'000'000;

// A 256-word part with 16-bit addresses (or 8, with address bit 8 in the
// instruction) and 32-byte pages (8 at 8 bits), driven in mode 0.
class SpiEepromLines : public testing::Test {
protected:
    explicit SpiEepromLines(unsigned address_bits = 16)
        : storage_(256), chip_(storage_, address_bits, address_bits == 16 ? 32 : 8) {
        for (size_t i = 0; i < storage_.Words(); ++i) storage_.SetWord(i, static_cast<uint16_t>(0x1111 + i * 0x0101));
    }

    // One command: chip select falls, the bytes go out most significant bit
    // first (data set while the clock is low, taken on its rising edge), and
    // chip select rises. Answers the bytes the chip sent back meanwhile.
    std::vector<uint8_t> Command(const std::vector<uint8_t>& out) {
        chip_.Drive(false, false, false, now_);
        std::vector<uint8_t> in;
        for (uint8_t byte : out) {
            uint8_t got = 0;
            for (int bit = 7; bit >= 0; --bit) {
                const bool data = ((byte >> bit) & 1) != 0;
                chip_.Drive(false, false, data, now_);
                got = static_cast<uint8_t>(got << 1 | (chip_.DataOut(now_) ? 1 : 0));
                chip_.Drive(false, true, data, now_);
            }
            in.push_back(got);
        }
        chip_.Drive(false, false, false, now_);
        chip_.Drive(true, false, false, now_);
        return in;
    }
    uint8_t Status() { return Command({kReadStatus, 0xFF})[1]; }
    void WriteWord(uint16_t word, uint16_t value) {
        Command({kWriteEnable});
        const uint16_t at = static_cast<uint16_t>(word * 2);
        Command({kWrite, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), static_cast<uint8_t>(value),
                 static_cast<uint8_t>(value >> 8)});
        now_ += kWriteTime;
    }

    NvmStorage storage_;
    SpiEeprom chip_;
    uint64_t now_ = 1000;
};

TEST_F(SpiEepromLines, TheStatusWriteNeedsTheLatchAndClearsIt) {
    Command({kWriteStatus, 0x8C});
    EXPECT_EQ(Status(), 0x00) << "without the latch the status write is ignored";

    Command({kWriteEnable});
    EXPECT_EQ(Status(), SpiEeprom::kStatusWriteLatch);
    // Bits 0, 1 and 4-6 are the part's own: only 2, 3 and 7 take the write.
    Command({kWriteStatus, 0xFF});
    EXPECT_EQ(Status(), SpiEeprom::kStatusBusy | 0x8C) << "busy for the write, the latch cleared";
    Command({kWriteEnable});
    Command({kWriteStatus, 0x00});
    now_ += kWriteTime;
    EXPECT_EQ(Status(), 0x8C) << "a busy part takes only the status read";

    Command({kWriteEnable});
    Command({kWriteStatus, 0x04});
    EXPECT_EQ(Status(), SpiEeprom::kStatusBusy | 0x04);
    now_ += kWriteTime;
    EXPECT_EQ(Status(), 0x04);
}

// BP 01 covers the upper quarter, 10 the upper half, 11 everything; a
// dropped write clears the latch all the same.
TEST_F(SpiEepromLines, BlockProtectionDropsWritesIntoTheBlocksItCovers) {
    struct Case {
        uint8_t bits;
        uint16_t lowest_protected_word;
    };
    for (const Case c : {Case{0x04, 192}, Case{0x08, 128}, Case{0x0C, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        Command({kWriteEnable});
        Command({kWriteStatus, c.bits});
        now_ += kWriteTime;
        for (uint16_t word : {uint16_t{0}, uint16_t{127}, uint16_t{128}, uint16_t{191}, uint16_t{192}, uint16_t{255}}) {
            const uint16_t before = storage_.Word(word);
            const uint16_t value = static_cast<uint16_t>(0xA55A ^ word ^ c.bits);
            WriteWord(word, value);
            EXPECT_EQ(storage_.Word(word), word >= c.lowest_protected_word ? before : value) << word;
            EXPECT_FALSE(chip_.write_enable_latch());
        }
    }
    Command({kWriteEnable});
    Command({kWriteStatus, 0x00});
    now_ += kWriteTime;
    WriteWord(255, 0x5AA5);
    EXPECT_EQ(storage_.Word(255), 0x5AA5) << "cleared bits protect nothing";
}

class SpiEeprom8BitLines : public SpiEepromLines {
protected:
    SpiEeprom8BitLines() : SpiEepromLines(8) {}
};

// Words start as 0x1111 + index x 0x0101, low byte first in the array.
// A 16-bit command at an 8-bit part: the part takes the high address byte as
// its address and everything after it as data, the low address byte first.
// Read back at 16 bits, the part starts its data during the low address
// byte, so the host finds the pattern it wrote though it went elsewhere.
TEST_F(SpiEeprom8BitLines, ASixteenBitCommandLandsAsData) {
    Command({kWriteEnable});
    Command({kWrite, 0x00, 0x1E, 0xC3, 0x5A});  // word 0x0F, addressed at 16 bits
    now_ += kWriteTime;
    EXPECT_EQ(storage_.Word(0x00), 0xC31E) << "byte 0 takes the low address byte, byte 1 the data";
    EXPECT_EQ(storage_.Word(0x01), 0x125A);
    EXPECT_EQ(storage_.Word(0x0F), 0x2020) << "the addressed word is untouched";
    const std::vector<uint8_t> read = Command({kRead, 0x00, 0x1E, 0xFF, 0xFF});
    EXPECT_EQ(read[3], 0xC3);
    EXPECT_EQ(read[4], 0x5A);
}

// An 8-bit command at a 16-bit part: the part takes the address byte and the
// first data byte as its address and the rest as data. With address bit 8 in
// the instruction (0x0A, 0x0B) it is none of the part's instructions: the
// part ignores it and leaves its data line high.
TEST_F(SpiEepromLines, AnEightBitCommandIsTakenAtSixteenBits) {
    Command({kWriteEnable});
    Command({kWrite, 0x04, 0x02, 0x96, 0x3C});  // word 2, addressed at 8 bits
    now_ += kWriteTime;
    EXPECT_EQ(storage_.Word(0x01), 0x3C96) << "address 0x0402 wraps to byte 2 of the 512";
    EXPECT_EQ(storage_.Word(0x02), 0x1313) << "the addressed word is untouched";

    const std::vector<uint16_t> before = storage_.All();
    Command({kWriteEnable});
    Command({kWriteA8, 0xFE, 0x77, 0x88});  // word 0xFF, addressed at 8 bits
    now_ += kWriteTime;
    EXPECT_EQ(storage_.All(), before);
    const std::vector<uint8_t> read = Command({kReadA8, 0xFE, 0x00, 0x00});
    EXPECT_EQ(read[2], 0xFF);
    EXPECT_EQ(read[3], 0xFF);
}

}  // namespace
