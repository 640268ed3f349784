// The integrated-LAN NVM without commits: where the banks lie, the flash
// cycles, valid-bank detection, reads through the shadow RAM and writes into
// it, the LED default, and a controller that cannot run cycles.
#include "sov8lan_fixture.h"

namespace sov8lan_test {
namespace {

using NvmTest = HubNvmTest;

// Installs one device per row and compares the bank layout that set-up derived with hand-computed
// values, then repeats the parameter set-up directly with the flash mapping taken away.
TEST_F(NvmTest, BankGeometryFromTheRegionOrTheBankSizeRegister) {
    struct Case {
        uint16_t device_id;
        uint32_t first_sector, last_sector, bank_size_code;
        uint32_t base_address, bank_words;
    };
    // Base is the first sector times 0x1000 bytes, and a bank is half the total, counted in 16-bit
    // words. Sectors 2 to 5 are 4 x 4096 = 16384 bytes, so a bank is 8192 bytes or 4096 words,
    // starting at 0x2000. From type 25 the total is (code + 1) x 4096 bytes: code 3 gives 4096
    // words a bank, code 0 gives 1024.
    const Case cases[] = {
        {kSov8lan, 0, 1, 0, 0x0000, 2048},   // sectors 0 and 1: bank 1 at byte 0x1000
        {kHobHbx, 2, 5, 0, 0x2000, 4096},    // the region starts at its first sector
        {kHobHby, 0, 1, 3, 0x0000, 4096},    // from type 25: register 0x0C bits 1-5
        {kHobGen5, 0, 1, 0, 0x0000, 1024},
    };
    for (const Case& c : cases) {
        Config config = HubConfig();
        config.hub_flash.first_sector = c.first_sector;
        config.hub_flash.last_sector = c.last_sector;
        config.hub_flash.bank_size_code = c.bank_size_code;
        Install(c.device_id, config);
        EXPECT_EQ(hw_.nvm.type, pelk_nvm_flash_sw);
        // The word size is the same for each row although the banks range from 1024 to 4096 words,
        // so it must not be derived from the bank size.
        EXPECT_EQ(hw_.nvm.word_size, kWords);
        EXPECT_EQ(hw_.nvm.flash_base_addr, c.base_address) << c.device_id;
        EXPECT_EQ(hw_.nvm.flash_bank_size, c.bank_words) << c.device_id;
        // Up to type 24 the window module 0 mapped stays; from 25 the block
        // in the register window.
        const volatile uint8_t* flash = hw_.mac.type >= pelk_hob_hby
                                            ? hw_.register_base + 0xE000
                                            : static_cast<volatile uint8_t*>(hw_.adapter->FlashInfo.MappedFlashAddress);
        // Without this check two null pointers would compare equal below and a missing mapping
        // would pass.
        ASSERT_NE(flash, nullptr);
        EXPECT_EQ(hw_.flash_base, flash);
    }

    // Up to type 24 the flash registers must be mapped.
    Install(kSov8lan);
    // Install has already run the set-up once with a good mapping, so the pointer is cleared
    // afterwards and the function called again by hand.
    hw_.flash_base = nullptr;
    EXPECT_EQ(pelk_init_nvm_params_sov8lan(&hw_), -3);
    EXPECT_TRUE(Logged("pelk_init_nvm_params_sov8lan: ERROR: Flash registers not mapped"));
}

TEST_F(NvmTest, OperationsPerMacType) {
    Install(kSov8lan);
    EXPECT_EQ(hw_.nvm.ops.read, pelk_read_nvm_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.update, pelk_update_nvm_checksum_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.write, pelk_write_nvm_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.acquire, pelk_acquire_nvm_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.release, pelk_release_nvm_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.validate, pelk_validate_nvm_checksum_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.valid_led_default, pelk_valid_led_default_sov8lan);
    EXPECT_EQ(hw_.nvm.ops.reload, pelk_reload_nvm_generic);
    EXPECT_TRUE(Logged("Shared code requesting mutex init, we ignore"));
    // The same text followed by a newline must not be found: the message has to reach the log
    // without its line end.
    EXPECT_FALSE(Logged("Shared code requesting mutex init, we ignore\n"));

    Install(kHobHby);
    EXPECT_EQ(hw_.nvm.ops.read, pelk_read_nvm_hby);
    EXPECT_EQ(hw_.nvm.ops.update, pelk_update_nvm_checksum_hby);
    // Type 25 replaces the read and the checksum update but shares the write, which works on the
    // shadow RAM and so does not depend on the width of a flash cycle.
    EXPECT_EQ(hw_.nvm.ops.write, pelk_write_nvm_sov8lan);
}

// Runs on one type with word reads and one with dword reads, since each has its own read function
// that must merge shadow RAM and flash.
TEST_F(NvmTest, WrittenWordsReadBackFromTheShadowRamWhileTheFlashIsUnchanged) {
    for (uint16_t device_id : {kSov8lan, kHobHby}) {
        Install(device_id);
        const std::vector<uint16_t> before = Bank(0);
        uint16_t words[3] = {0xA1A1, 0xB2B2, 0xC3C3};
        ASSERT_EQ(pelk_write_nvm(&hw_, 0x101, 3, words), 0);
        std::vector<uint16_t> read(6);
        ASSERT_EQ(pelk_read_nvm(&hw_, 0x100, 6, read.data()), 0);
        // Six words from 0x100: 0x101 to 0x103 come from the shadow RAM, while 0x100, 0x104 and
        // 0x105 were not written and still come from the bank.
        EXPECT_EQ(read, (std::vector<uint16_t>{before[0x100], 0xA1A1, 0xB2B2, 0xC3C3, before[0x104], before[0x105]}));
        EXPECT_EQ(Bank(0), before);
        // Comparing bank 0 alone would miss a program of an equal value or an access to the other
        // bank, so the flash's own records of programs and erases must be empty too.
        EXPECT_TRUE(device_->spi_flash()->programs.empty());
        EXPECT_TRUE(device_->spi_flash()->erased.empty());
        EXPECT_TRUE(hw_.family.sov8lan.shadow_ram[0x102].modified);
        // Word 0x100 was read but not written; a read must not mark a word as modified.
        EXPECT_FALSE(hw_.family.sov8lan.shadow_ram[0x100].modified);
    }
}

TEST_F(NvmTest, ReadAndWriteBounds) {
    for (uint16_t device_id : {kSov8lan, kHobHby}) {
        Install(device_id);
        const std::vector<uint16_t> bank = Bank(0);
        uint16_t word = 0;
        // 2047 is the last word in range; 2048 below is the first one refused.
        ASSERT_EQ(pelk_read_nvm(&hw_, 2047, 1, &word), 0);
        EXPECT_EQ(word, bank[2047]);
        std::vector<uint16_t> data(4, 0x5555);
        EXPECT_EQ(pelk_read_nvm(&hw_, 2048, 1, data.data()), -1);
        // A count of zero is an error, not a read that trivially succeeds.
        EXPECT_EQ(pelk_read_nvm(&hw_, 0, 0, data.data()), -1);
        // The start is in range but 2046 + 3 = 2049 passes the end by one word, so the sum has to
        // be checked and not just the offset.
        EXPECT_EQ(pelk_read_nvm(&hw_, 2046, 3, data.data()), -1);
        EXPECT_EQ(pelk_write_nvm(&hw_, 2047, 2, data.data()), -1);
        EXPECT_EQ(pelk_write_nvm(&hw_, 0, 0, data.data()), -1);
        EXPECT_EQ(data[0], 0x5555);
        EXPECT_TRUE(Logged("nvm parameter(s) out of bounds"));
        EXPECT_TRUE(Logged("NVM read error: -1"));
        // The write of two words at 2047 began in range. It must be refused as a whole, leaving
        // not even word 2047 marked.
        for (const pelk_shadow_word& entry : hw_.family.sov8lan.shadow_ram) ASSERT_FALSE(entry.modified);
    }
}

// Types 25-27 read aligned dwords: an odd start or count still gives each
// word from the proper half, a modified word from the shadow RAM.
TEST_F(NvmTest, DwordReadsAtOddOffsetsAndCounts) {
    Install(kHobHby);
    const std::vector<uint16_t> bank = Bank(0);
    uint16_t modified = 0x7E7E;
    ASSERT_EQ(pelk_write_nvm(&hw_, 0x24, 1, &modified), 0);
    // An even and an odd start with counts 1 to 5 put both ends of the read in either half of a
    // dword. Offset 0x21 with count 5 starts in the high half of the dword at 0x20 and ends at
    // 0x25, so its last dword gives 0x24 from the shadow RAM and 0x25 from the flash.
    for (uint16_t offset : {0x20, 0x21}) {
        for (uint16_t count : {1, 2, 3, 4, 5}) {
            std::vector<uint16_t> read(count);
            ASSERT_EQ(pelk_read_nvm(&hw_, offset, count, read.data()), 0);
            for (uint16_t i = 0; i < count; ++i) {
                EXPECT_EQ(read[i], offset + i == 0x24 ? modified : bank[offset + i])
                    << "offset " << offset << " count " << count << " word " << i;
            }
        }
    }
    // The byte and word writers refuse these types; the byte reader too.
    EXPECT_EQ(pelk_write_flash_byte_sov8lan(&hw_, 0x10, 0x00), -1);
    EXPECT_EQ(pelk_write_flash_word_sov8lan(&hw_, 0x10, 0x0000), -1);
    uint8_t byte = 0;
    EXPECT_EQ(pelk_read_flash_byte_sov8lan(&hw_, 0x10, &byte), -1);
    EXPECT_TRUE(device_->spi_flash()->programs.empty());
}

TEST_F(NvmTest, FlashEntriesReachTheFlash) {
    Install(kSov8lan);
    ASSERT_EQ(pelk_write_flash_byte_sov8lan(&hw_, 0x1801, 0x5A), 0);
    // The byte functions take byte offsets, the word functions word offsets: word 0xC10 lies at
    // byte 0x1820, which is the address FlashWord is given below.
    ASSERT_EQ(pelk_write_flash_word_sov8lan(&hw_, 0xC10, 0x1234), 0);
    // Byte 0x1801 is the high half of the little-endian word at 0x1800; the low half still reads
    // as erased, 0xFF.
    EXPECT_EQ(device_->FlashWord(0x1800), 0x5AFF);
    EXPECT_EQ(device_->FlashWord(0x1820), 0x1234);
    uint8_t byte = 0;
    uint16_t word = 0;
    ASSERT_EQ(pelk_read_flash_byte_sov8lan(&hw_, 0x1801, &byte), 0);
    ASSERT_EQ(pelk_read_flash_word_sov8lan(&hw_, 0xC10, &word), 0);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(pelk_read_flash_word_sov8lan(&hw_, 0, nullptr), -1);
    uint32_t dword = 0;
    EXPECT_EQ(pelk_read_flash_data32_sov8lan(&hw_, 0, &dword), -1) << "dword reads only from type 25";
    EXPECT_EQ(pelk_read_flash_data_sov8lan(&hw_, 0, 3, &word), -1);
    // 0x1000000 is the first offset that no longer fits in 24 bits.
    EXPECT_EQ(pelk_read_flash_data_sov8lan(&hw_, 0x1000000, 1, &word), -1);

    Install(kHobHby);
    ASSERT_EQ(pelk_write_flash_data32_sov8lan(&hw_, 0x1900, 0x89ABCDEF), 0);
    // The write took byte offset 0x1900; the dword read takes a word offset, and 0xC80 x 2 =
    // 0x1900.
    ASSERT_EQ(pelk_read_flash_dword_sov8lan(&hw_, 0xC80, &dword), 0);
    EXPECT_EQ(dword, 0x89ABCDEFu);
    // Zeros can be programmed over the earlier value without an erase, because programming flash
    // clears bits.
    EXPECT_EQ(pelk_write_flash_data_sov8lan(&hw_, 0x1900, 4, 0), 0) << "size 4 is the one size from type 25";
}

// In the register window the block takes whole dwords only: a 16-bit control
// write there starts nothing.
TEST_F(NvmTest, RegisterWindowBlockTakesDwordWritesOnly) {
    Install(kHobHby);
    const uint32_t cycles = device_->flash_cycles;
    // 0xE006 is the upper half of the dword at 0xE004. The dword write below carries the same 1 in
    // bits 16-31, so the two attempts differ in access width and not in the control value.
    device_->Write(0xE006, 2, 0x0001);
    EXPECT_EQ(device_->flash_cycles, cycles);
    device_->Write(0xE004, 4, 0x00010000);
    EXPECT_EQ(device_->flash_cycles, cycles + 1);
    EXPECT_EQ(device_->Read(0xE000, 4), 0x00010000u) << "region register";
}

TEST_F(NvmTest, ValidBankFromTheSignature) {
    struct Case {
        uint16_t device_id;
        bool bank0_valid, bank1_valid;
        int32_t result;
        uint32_t bank;
    };
    // With both signatures valid bank 0 wins. With neither, the result is -1 and the bank is still
    // set, to 0.
    const Case cases[] = {
        {kSov8lan, true, false, 0, 0}, {kSov8lan, false, true, 0, 1},  {kSov8lan, true, true, 0, 0},
        {kHoblan, false, false, -1, 0}, {kHobHby, false, true, 0, 1},  {kHobHby, false, false, -1, 0},
    };
    for (const Case& c : cases) {
        Config config = HubConfig();
        config.hub_flash.banks[0] = Image(0x1000, c.bank0_valid);
        config.hub_flash.banks[1] = Image(0x2000, c.bank1_valid);
        Install(c.device_id, config);
        // No row expects 7, so a match proves that detection stored a bank itself, also when it
        // fails.
        uint32_t bank = 7;
        EXPECT_EQ(pelk_valid_nvm_bank_detect_sov8lan(&hw_, &bank), c.result);
        EXPECT_EQ(bank, c.bank);
    }
    EXPECT_TRUE(Logged("pelk_valid_nvm_bank_detect_sov8lan: ERROR: No valid NVM bank present"));
    // Readers then go on with bank 0.
    uint16_t word = 0;
    // The device is still that of the last row, type 25 with no valid bank; the failed detection
    // must not make the read fail.
    EXPECT_EQ(pelk_read_nvm(&hw_, 5, 1, &word), 0);
    EXPECT_EQ(word, Image(0x1000, false)[5]);
    EXPECT_TRUE(Logged("pelk_read_nvm_hby: Could not detect valid bank, assuming bank 0"));
}

// Types 19 and 20 take the bank from EEC when bits 8-9 say a signature is
// valid, with no flash cycle; other types, or EEC without the bits, read
// the signatures.
TEST_F(NvmTest, ValidBankFromEec) {
    Config config = HubConfig();
    config.hub_flash.banks[0] = Image(0x1000, false);
    config.hub_flash.banks[1] = Image(0x2000, true);
    config.hub_flash.eec_bank = true;
    for (uint16_t device_id : {kSov8lan, kSov9lan}) {
        Install(device_id, config);
        // Counted after Install, so that cycles run during set-up do not enter the comparison.
        const uint32_t cycles = device_->flash_cycles;
        EXPECT_EQ(ValidBank(), 1u);
        EXPECT_EQ(device_->flash_cycles, cycles);
    }
    Install(kHoblan, config);
    uint32_t cycles = device_->flash_cycles;
    EXPECT_EQ(ValidBank(), 1u);
    // Two cycles, one signature read per bank: bank 0 is rejected, then bank 1 accepted. The bank
    // bits set in EEC make no difference on this type.
    EXPECT_EQ(device_->flash_cycles, cycles + 2);

    config.hub_flash.eec_bank = false;
    Install(kSov8lan, config);
    cycles = device_->flash_cycles;
    EXPECT_EQ(ValidBank(), 1u);
    EXPECT_EQ(device_->flash_cycles, cycles + 2);
    EXPECT_TRUE(Logged("Unable to determine valid NVM bank via EEC - reading flash signature"));
}

TEST_F(NvmTest, LedDefault) {
    struct Case {
        uint16_t word4;
        bool descriptor_invalid;
        uint16_t expected;
    };
    // A word of all zeros or all ones is replaced by 0x1981, and so is a word that cannot be read;
    // 0x0A0B passes through unchanged.
    const Case cases[] = {{0x0000, false, 0x1981}, {0xFFFF, false, 0x1981}, {0x1234, true, 0x1981}, {0x0A0B, false, 0x0A0B}};
    for (const Case& c : cases) {
        Config config = HubConfig();
        config.hub_flash.banks[0][4] = c.word4;
        Install(kSov8lan, config);
        // Raised after Install, so that set-up still runs on a working flash and just the LED
        // word's read fails. The function must nevertheless return 0.
        device_->faults.flash_descriptor_invalid = c.descriptor_invalid;
        uint16_t data = 0;
        EXPECT_EQ(pelk_valid_led_default_sov8lan(&hw_, &data), 0);
        EXPECT_EQ(data, c.expected) << std::hex << c.word4;
    }
}

// Without a valid descriptor every cycle fails before it starts.
TEST_F(NvmTest, DescriptorInvalidFailsEveryCycle) {
    for (uint16_t device_id : {kSov8lan, kHobHby}) {
        Install(device_id);
        device_->faults.flash_descriptor_invalid = true;
        const uint32_t cycles = device_->flash_cycles;
        uint16_t word = 0;
        EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, &word), -1);
        EXPECT_EQ(pelk_write_flash_data32_sov8lan(&hw_, 0, 0), -1);
        EXPECT_EQ(pelk_erase_flash_bank_sov8lan(&hw_, 1), -1);
        EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -1);
        // The result -1 alone would not tell a cycle that was refused from one that started and
        // failed; the unchanged count does.
        EXPECT_EQ(device_->flash_cycles, cycles);
        EXPECT_TRUE(Logged("pelk_flash_cycle_init_sov8lan: Flash descriptor invalid.  SW Sequencing must be used."));
    }
}

// A controller that stays busy: the preparation waits out its polls.
TEST_F(NvmTest, StuckBusyControllerFailsThePreparation) {
    Install(kSov8lan);
    device_->faults.flash_stuck_busy = true;
    EXPECT_EQ(pelk_flash_cycle_init_sov8lan(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_flash_cycle_init_sov8lan: Flash controller busy, cannot get access"));
    // Busy for a while only: the preparation waits and acknowledges.
    device_->faults.flash_stuck_busy = false;
    uint16_t word = 0;
    // Uses the device whose preparation has just failed, so it also shows that flash access
    // recovers without a new set-up once the controller is idle.
    ASSERT_EQ(pelk_read_flash_word_sov8lan(&hw_, 0, &word), 0);
    EXPECT_EQ(word, Image(0x1000)[0]);
}

// A cycle that ends with its error bit is tried again, up to 11 times.
TEST_F(NvmTest, DataCyclesRetryAfterAnError) {
    Install(kSov8lan);
    // One refused write, the first: the call must succeed through its retry.
    device_->faults.nvm_write_fault = WriteFault::kRefused;
    device_->faults.nvm_write_fault_at = 1;
    ASSERT_EQ(pelk_write_flash_byte_sov8lan(&hw_, 0x1800, 0x00), 0);
    EXPECT_EQ(device_->FlashWord(0x1800), 0xFF00);
    // The refused attempt leaves no program record, and the retry must not program the byte twice.
    EXPECT_EQ(device_->spi_flash()->programs.size(), 1u);

    device_->faults.flash_stuck_byte = 0x1900;
    const uint32_t cycles = device_->flash_cycles;
    EXPECT_EQ(pelk_write_flash_byte_sov8lan(&hw_, 0x1900, 0x00), -1);
    // The first try and ten repeats, after which the call gives up.
    EXPECT_EQ(device_->flash_cycles, cycles + 11);
    EXPECT_EQ(pelk_retry_write_flash_byte_sov8lan(&hw_, 0x1900, 0x00), -1);
    // The retrying writer calls the byte writer once and then up to 100 times more, each call
    // running 11 cycles: 101 x 11 = 1111, on top of the 11 counted above.
    EXPECT_EQ(device_->flash_cycles, cycles + 11 + 101 * 11);
    // The offset is logged in decimal, 6400 being 0x1900, and the byte as two hex digits.
    EXPECT_TRUE(Logged("pelk_retry_write_flash_byte_sov8lan: Retrying Byte 00 at offset 6400"));
}

}  // namespace
}  // namespace sov8lan_test
