// The SPI EEPROM chip as its lines meet it: the status write needs the write
// enable latch and clears it, its block-protect bits drop page writes into
// the blocks they cover, and the part stays busy for the write. No driver of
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
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint64_t kWriteTime = 3'000'000;

// A 256-word part with 16-bit addresses and 32-byte pages, driven in mode 0.
class SpiEepromLines : public testing::Test {
protected:
    SpiEepromLines() : storage_(256), chip_(storage_, 16, 32) {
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

}  // namespace
