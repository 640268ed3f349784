// The generic NVM access over the model's SPI EEPROM and its EEPROM read and
// write registers: parameters, bounds, framing, page bursts and page-size
// detection, the semaphores and their faults.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace eeprom_cases {

// These offsets hold for the kQ35x and kQ503EmX register maps. The kQ503EmA map places the same
// registers elsewhere, so its test at the end spells out its own and expects no read of kEec.
constexpr uint32_t kEec = 0x10010;
constexpr uint32_t kSwsm = 0x10140;
constexpr uint32_t kSwFwSync = 0x10160;

using EepromTest = TengigabitTest;

TEST_F(EepromTest, ParametersComeFromEec) {
    struct Case {
        uint32_t words;
        unsigned address_bits;
        uint16_t expected_bits;
    };
    // The first two parts have the 8-bit address form and the last two the 16-bit one. Each case
    // installs a new device, which it needs because the parameters are computed only while they
    // are still unknown.
    for (const Case& c : {Case{64, 8, 8}, Case{256, 8, 8}, Case{1024, 16, 16}, Case{32768, 16, 16}}) {
        InstallNvm(c.words, {}, c.address_bits);
        EXPECT_EQ(varn_init_eeprom_params_generic(&hw_), 0);
        EXPECT_EQ(hw_.eeprom.type, varn_eeprom_spi);
        EXPECT_EQ(hw_.eeprom.word_size, c.words);
        EXPECT_EQ(hw_.eeprom.address_bits, c.expected_bits);
        EXPECT_EQ(hw_.eeprom.semaphore_delay, 10u);
        // Computed once.
        const uint32_t reads = Reads(kEec);
        // The read count is taken after the first call, so an equal count afterwards shows that
        // the second call answered from hw_.eeprom without going to the register.
        EXPECT_EQ(varn_init_eeprom_params_generic(&hw_), 0);
        EXPECT_EQ(Reads(kEec), reads);
    }
    // A missing part is not a failure. The call returns 0 and records varn_eeprom_none with a size
    // of zero, so a caller has to look at the type and not at the return value.
    Config none;
    none.eeprom = false;
    Install(none);
    EXPECT_EQ(varn_init_eeprom_params_generic(&hw_), 0);
    EXPECT_EQ(hw_.eeprom.type, varn_eeprom_none);
    EXPECT_EQ(hw_.eeprom.word_size, 0);
    EXPECT_TRUE(Logged("varn_init_eeprom_params_generic: Eeprom params: type = 3, size = 0, address bits: 16\n"));
}

TEST_F(EepromTest, BitBangedReadsStopAtTheNvmEndWithoutTouchingTheLines) {
    const std::vector<uint16_t> image = PatternImage(64);
    InstallNvm(64, image);
    UseBitBang();
    uint16_t word = 0;
    // 0x3F is word 63, the last one of a 64-word part. This transfer also brings the grant count
    // to 1, the figure the refused requests below must not change.
    ASSERT_EQ(varn_read_eeprom(&hw_, 0x3F, &word), 0);
    EXPECT_EQ(word, image[0x3F]);
    EXPECT_EQ(device_->counters.grants, 1u);

    const size_t transfers = device_->SpiTransfers();
    const uint32_t eec_writes = Writes(kEec);
    // Offset 0x40 is the first word past the end. The buffer read below starts inside, but 0x3E +
    // 3 = 65 exceeds 64. An empty request has an error of its own, -32, apart from the -1 for a
    // bad range.
    EXPECT_EQ(varn_read_eeprom(&hw_, 0x40, &word), -1);
    std::vector<uint16_t> words(4);
    EXPECT_EQ(varn_read_eeprom_buffer(&hw_, 0x3E, 3, words.data()), -1);
    EXPECT_EQ(varn_read_eeprom_buffer(&hw_, 0, 0, words.data()), -32);
    EXPECT_EQ(varn_write_eeprom(&hw_, 0x40, 1), -1);
    EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 0, 0, words.data()), -32);
    // Unchanged transfers, EEC writes and grants together show that the bounds are checked before
    // the driver asks for the lines, so a refused request costs nothing on the bus.
    EXPECT_EQ(device_->SpiTransfers(), transfers);
    EXPECT_EQ(Writes(kEec), eec_writes);
    EXPECT_EQ(device_->counters.grants, 1u);

    // Start plus count may equal the size: 0 + 64 = 64 is still accepted, which fixes the edge of
    // the check from the other side.
    std::vector<uint16_t> all(64);
    ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 0, 64, all.data()), 0);
    EXPECT_EQ(all, image);
}

// Words are byte pairs, the lower address the low byte; an 8-bit-address
// part takes address bit 8 from bit 3 of the opcode.
TEST_F(EepromTest, EightBitPartsCarryTheNinthAddressBitInTheOpcode) {
    InstallNvm(256, PatternImage(256), 8);
    UseBitBang();
    // Word 0x80 lies at byte address 0x100, the first one that needs a ninth bit. The two bytes
    // are set separately so that the expected 0xABCD also proves the byte order.
    device_->nvm().SetByte(0x100, 0xCD);
    device_->nvm().SetByte(0x101, 0xAB);
    uint16_t word = 0;
    ASSERT_EQ(varn_read_eeprom(&hw_, 0x80, &word), 0);
    EXPECT_EQ(word, 0xABCD);
    // The plain read opcode 0x03 with bit 3 set gives 0x0B. Word 0x7F below is byte 0xFE, which
    // fits in eight bits, so its opcode stays 0x03.
    EXPECT_EQ(device_->spi()->instructions.back(), 0x0B);
    ASSERT_EQ(varn_read_eeprom(&hw_, 0x7F, &word), 0);
    EXPECT_EQ(word, PatternImage(256)[0x7F]);
    EXPECT_EQ(device_->spi()->instructions.back(), 0x03);

    // Word 0xC1 is byte 0x182. The address byte carries 0x82 and the opcode carries bit 8, turning
    // the write opcode 0x02 into 0x0A.
    ASSERT_EQ(varn_write_eeprom(&hw_, 0xC1, 0x1357), 0);
    EXPECT_EQ(device_->nvm().Byte(0x182), 0x57);
    EXPECT_EQ(device_->nvm().Byte(0x183), 0x13);
    // If the ninth bit were lost, the write would land at byte 0x82, which is word 0x41. That word
    // must therefore keep its pattern.
    EXPECT_EQ(device_->nvm().Word(0x41), PatternImage(256)[0x41]);
    // The write went out with the write enable before it.
    const auto& instructions = device_->spi()->instructions;
    // The assertion stops the test before the index below is formed, since size() - 2 is unsigned
    // and would wrap on a shorter list.
    ASSERT_GE(instructions.size(), 2u);
    EXPECT_EQ(instructions[instructions.size() - 2], 0x06);
    EXPECT_EQ(instructions.back(), 0x0A);
}

TEST_F(EepromTest, SixteenBitPartsReadAndWriteAcrossChunks) {
    const std::vector<uint16_t> image = PatternImage(1024);
    InstallNvm(1024, image);
    UseBitBang();
    // The parameters are computed first because later calls do not compute them again, so the page
    // size set by hand on the next line stays in force.
    ASSERT_EQ(varn_init_eeprom_params(&hw_), 0);
    hw_.eeprom.word_page_size = 16;  // known: no detection
    std::vector<uint16_t> words(600);
    // The request covers words 300 to 899 and is split into 256 + 256 + 88, which accounts for the
    // three grants counted below.
    ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 300, 600, words.data()), 0);
    EXPECT_EQ(words, std::vector<uint16_t>(image.begin() + 300, image.begin() + 900));
    // Three chunks of at most 256 words, each under one grant.
    EXPECT_EQ(device_->counters.grants, 3u);

    const std::vector<uint16_t> data = PatternImage(300, 0x2000);
    // The write takes a pointer to mutable words, so it gets a copy and the expected values stay
    // out of its reach.
    std::vector<uint16_t> copy = data;
    ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 700, 300, copy.data()), 0);
    EXPECT_EQ(DeviceWords(700, 300), data);
    // The write covers words 700 to 999. Its two neighbours are checked because an error at a
    // chunk or page edge would spill there first.
    EXPECT_EQ(device_->nvm().Word(699), image[699]);
    EXPECT_EQ(device_->nvm().Word(1000), image[1000]);
}

// A long write with the page size unknown finds it first; the detection's
// test pattern never stays behind, and each page burst gets its 10 ms.
TEST_F(EepromTest, LongWriteDetectsThePageSizeAndWritesInPageBursts) {
    const std::vector<uint16_t> image = PatternImage(512);
    InstallNvm(512, image, 16, 32);
    UseBitBang();
    // Zero means that the page size is unknown. The test needs this state, since with a size
    // already set the write would skip the detection.
    ASSERT_EQ(hw_.eeprom.word_page_size, 0);
    std::vector<uint16_t> data = PatternImage(200, 0x4000);
    const std::vector<uint16_t> expected = data;
    const uint64_t start = Now();
    ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 10, 200, data.data()), 0);
    const uint64_t elapsed = Now() - start;
    EXPECT_EQ(hw_.eeprom.word_page_size, 16);
    VekMaskedDebugPrint(VARN_DEBUG_SHARED, "\n");  // the message has no line end of its own
    EXPECT_TRUE(Logged("varn_detect_eeprom_page_size_generic: Detected EEPROM page size = 16 words."));
    EXPECT_EQ(DeviceWords(10, 200), expected);
    EXPECT_EQ(device_->nvm().Word(9), image[9]);
    EXPECT_EQ(device_->nvm().Word(210), image[210]);

    // The caller's write: 6 words to the end of the first page, 12 full
    // pages, then 2 words; no burst crosses a page.
    const auto& pages = device_->spi()->page_writes;
    // The list also holds the bursts of the detection, which come first, so only the last 14
    // entries belong to the caller: 6 + 12 * 16 + 2 = 200 words. The assertion keeps size() - 14
    // from wrapping.
    ASSERT_GE(pages.size(), 14u);
    std::vector<uint32_t> last_bursts;
    for (size_t i = pages.size() - 14; i < pages.size(); ++i) {
        last_bursts.push_back(pages[i].bytes / 2);
        // The first and last byte of a burst must give the same page number. The first burst
        // starts at byte 20 and has 12 bytes, so it ends at byte 31 and both divide to page 0.
        EXPECT_EQ(pages[i].address / 32, (pages[i].address + pages[i].bytes - 1) / 32);
    }
    EXPECT_EQ(last_bursts.front(), 6u);
    EXPECT_EQ(last_bursts.back(), 2u);
    // The bound uses every recorded burst, those of the detection included. The clock counts
    // nanoseconds, so each burst adds 10,000,000.
    EXPECT_GE(elapsed, pages.size() * 10'000'000ull);
}

TEST_F(EepromTest, PageSizeDetectionPutsTheWordsBack) {
    for (unsigned page_bytes : {8u, 64u, 256u}) {
        const std::vector<uint16_t> image = PatternImage(512);
        InstallNvm(512, image, 16, page_bytes);
        UseBitBang();
        ASSERT_EQ(varn_init_eeprom_params(&hw_), 0);
        // Offset 40 starts a page of 4 words but lies inside one of 32 or 128 words, so the
        // detection is tried both on and off a page start.
        ASSERT_EQ(varn_detect_eeprom_page_size_generic(&hw_, 40), 0);
        EXPECT_EQ(hw_.eeprom.word_page_size, page_bytes / 2);
        // The whole part is compared, not just the words near offset 40, so a pattern word left or
        // restored in the wrong place shows up wherever it lies.
        EXPECT_EQ(DeviceWords(0, 512), image) << page_bytes;
    }
}

// Without the saved words nothing is written and the page size stays unknown.
TEST_F(EepromTest, PageSizeDetectionWritesNothingWhenItCannotSave) {
    const std::vector<uint16_t> image = PatternImage(512);
    InstallNvm(512, image, 16, 32);
    UseBitBang();
    // With no grant ever given, the read that should save the old words fails. The detection has
    // to stop there, because a test pattern written without a saved copy could not be undone.
    device_->faults.grant_never = true;
    std::vector<uint16_t> data(200, 0x5555);
    EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 0, 200, data.data()), -1);
    EXPECT_EQ(hw_.eeprom.word_page_size, 0);
    EXPECT_TRUE(device_->spi()->page_writes.empty());
    EXPECT_EQ(DeviceWords(0, 512), image);
    EXPECT_TRUE(Logged("varn_acquire_eeprom: Could not acquire EEPROM grant\n"));
    // The NVM bit went back each time.
    EXPECT_EQ(device_->sw_fw_sync(), 0u);
}

TEST_F(EepromTest, ChipBusyForeverIsAStatusError) {
    InstallNvm(256, PatternImage(256));
    UseBitBang();
    // The chip reports busy without end, so the ready check gives up before a read is attempted.
    // This happens with the grant and the NVM bit already held, hence the checks on both below.
    device_->spi()->stuck_busy = true;
    uint16_t word = 0;
    EXPECT_EQ(varn_read_eeprom(&hw_, 1, &word), -1);
    EXPECT_TRUE(Logged("varn_ready_eeprom: SPI EEPROM Status error\n"));
    // Grant and NVM bit are given back.
    EXPECT_EQ(device_->Read(kEec) & 0xC0, 0u);
    EXPECT_EQ(device_->sw_fw_sync(), 0u);
}

TEST_F(EepromTest, RegisterPathReadsAndWritesAndRefusesPastTheEnd) {
    const std::vector<uint16_t> image = PatternImage(64);
    InstallNvm(64, image);
    UseRegisters();
    std::vector<uint16_t> words(64);
    ASSERT_EQ(varn_read_eeprom_buffer(&hw_, 0, 64, words.data()), 0);
    EXPECT_EQ(words, image);
    uint16_t values[2] = {0xAAAA, 0xBBBB};
    // 0x3E + 2 = 64 ends exactly at the last word and is accepted. The refused requests below
    // start one word later and would reach 65.
    ASSERT_EQ(varn_write_eeprom_buffer(&hw_, 0x3E, 2, values), 0);
    EXPECT_EQ(DeviceWords(0x3E, 2), (std::vector<uint16_t>{0xAAAA, 0xBBBB}));

    // The whole request is checked before the first access.
    const uint32_t reads = device_->counters.eerd_reads;
    const uint32_t writes = device_->counters.eewr_writes;
    EXPECT_EQ(varn_read_eeprom_buffer(&hw_, 0x3F, 2, words.data()), -1);
    EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 0x3F, 2, values), -1);
    EXPECT_EQ(varn_read_eeprom(&hw_, 0x40, words.data()), -1);
    EXPECT_EQ(varn_read_eeprom_buffer(&hw_, 0, 0, words.data()), -32);
    EXPECT_EQ(varn_write_eeprom_buffer(&hw_, 0, 0, values), -32);
    EXPECT_EQ(device_->counters.eerd_reads, reads);
    EXPECT_EQ(device_->counters.eewr_writes, writes);
    // Word 0x3F still holds 0xBBBB. A check made word by word would have let the first value,
    // 0xAAAA, through before refusing the second.
    EXPECT_EQ(device_->nvm().Word(0x3F), 0xBBBB);
    EXPECT_TRUE(Logged("varn_read_eerd_buffer_generic: Invalid EEPROM offset\n"));
    EXPECT_TRUE(Logged("varn_write_eewr_buffer_generic: Invalid EEPROM words\n"));
}

TEST_F(EepromTest, RegisterThatNeverCompletesTimesOutAfterHalfASecond) {
    InstallNvm(64, PatternImage(64));
    UseRegisters();
    device_->faults.eerd_never_done = true;
    uint16_t word = 0;
    uint64_t start = Now();
    EXPECT_EQ(varn_read_eeprom(&hw_, 1, &word), -1);
    // The clock counts nanoseconds, so the two bounds place the timeout between 0.5 and 0.6
    // seconds. The upper one catches a poll that is repeated after it has failed.
    EXPECT_GE(Now() - start, 500'000'000ull);
    EXPECT_LT(Now() - start, 600'000'000ull);
    EXPECT_TRUE(Logged("varn_poll_eerd_eewr_done: EEPROM read/write done polling timed out\n"));
    EXPECT_TRUE(Logged("varn_read_eerd_buffer_generic: Eeprom read timed out\n"));

    device_->faults.eewr_never_done = true;
    start = Now();
    EXPECT_EQ(varn_write_eeprom(&hw_, 1, 0x1111), -1);
    EXPECT_GE(Now() - start, 500'000'000ull);
    // The model counts no write, although the call spent the full half second waiting.
    EXPECT_EQ(device_->counters.eewr_writes, 0u);
    EXPECT_TRUE(Logged("varn_write_eewr_buffer_generic: Eeprom write EEWR timed out\n"));
}

TEST_F(EepromTest, SoftwareFirmwareSyncTakesAndGivesBackTheResource) {
    InstallNvm(64, {});
    ASSERT_EQ(varn_acquire_swfw_semaphore(&hw_, 0x2), 0);
    EXPECT_EQ(device_->sw_fw_sync(), 0x2u);
    // Held by software: the next attempt waits it out and fails.
    EXPECT_EQ(varn_acquire_swfw_semaphore(&hw_, 0x2), -16);
    // The failed attempt must leave the bit as it was, because it belongs to the earlier holder,
    // who still has to release it.
    EXPECT_EQ(device_->sw_fw_sync(), 0x2u);
    varn_release_swfw_semaphore(&hw_, 0x2);
    EXPECT_EQ(device_->sw_fw_sync(), 0u);
    // The semaphore between drivers is never left held.
    EXPECT_EQ(device_->swsm(), 0u);
    // The register reading zero above would also be true if it had never been used. This count
    // proves that the semaphore was really taken on the way.
    EXPECT_GT(device_->counters.swesmbi_taken, 0u);
}

// Firmware holding the NVM: 200 attempts 5 ms apart, then a failure; the
// firmware's bit is left alone and no semaphore stays held.
TEST_F(EepromTest, FirmwareHoldingTheNvmIsWaitedForButNeverOverridden) {
    InstallNvm(64, PatternImage(64));
    UseBitBang();
    device_->faults.firmware_holds_nvm = true;
    const uint64_t start = Now();
    EXPECT_EQ(varn_acquire_swfw_sync(&hw_, VARN_GSSR_EEP_SM), -16);
    const uint64_t elapsed = Now() - start;
    // 200 attempts at 5 ms make one second. The upper bound leaves less than one more interval, so
    // an extra attempt or a longer wait fails the test.
    EXPECT_GE(elapsed, 200 * 5'000'000ull);
    EXPECT_LT(elapsed, 201 * 5'000'000ull);
    EXPECT_EQ(Reads(kSwFwSync), 200u);
    EXPECT_EQ(Writes(kSwFwSync), 0u);
    // The firmware's bits sit five places above the software's, so the NVM bit 0x1 appears as 0x20
    // when firmware holds it.
    EXPECT_EQ(device_->sw_fw_sync(), 0x20u);
    EXPECT_EQ(device_->swsm(), 0u);

    // A transfer then fails before it asks for the lines.
    uint16_t word = 0;
    // The NVM bit is asked for before the grant, and its error -16 reaches the caller unchanged.
    // That order explains why no grant is counted.
    EXPECT_EQ(varn_read_eeprom(&hw_, 0, &word), -16);
    EXPECT_EQ(device_->counters.grants, 0u);
    EXPECT_EQ(device_->swsm(), 0u);
}

TEST_F(EepromTest, SemaphoreBypassLeavesSwsmAlone) {
    InstallNvm(64, PatternImage(64));
    UseBitBang();
    // The flag skips only the SWSM step. SW_FW_SYNC is still written, so the resource bit is taken
    // even without the semaphore that otherwise guards it.
    hw_.mac.set_lben = true;
    uint16_t word = 0;
    ASSERT_EQ(varn_read_eeprom(&hw_, 5, &word), 0);
    EXPECT_EQ(word, PatternImage(64)[5]);
    EXPECT_EQ(Reads(kSwsm), 0u);
    EXPECT_EQ(Writes(kSwsm), 0u);
    EXPECT_GT(Writes(kSwFwSync), 0u);
}

TEST_F(EepromTest, SemaphoreFaultsFailWithoutLeavingAnythingHeld) {
    InstallNvm(64, {});
    device_->faults.smbi_never_free = true;
    uint64_t start = Now();
    EXPECT_EQ(varn_get_eeprom_semaphore(&hw_), -1);
    // The bound stands for 2000 tries of 50 microseconds each, 0.1 seconds in all.
    EXPECT_GE(Now() - start, 2000 * 50'000ull);
    EXPECT_TRUE(Logged("varn_get_eeprom_semaphore: Driver can't access the Eeprom - SMBI Semaphore not granted.\n"));
    EXPECT_TRUE(Logged("varn_get_eeprom_semaphore: Software semaphore SMBI between device drivers not granted.\n\n"));
    // A caller of the sync function sees -16 here, not the -1 of the semaphore beneath it, and no
    // resource bit is set on the failed path.
    EXPECT_EQ(varn_acquire_swfw_sync(&hw_, 1), -16);
    EXPECT_EQ(device_->sw_fw_sync(), 0u);

    device_->faults.smbi_never_free = false;
    // Now SMBI can be had and SWESMBI cannot. The call fails halfway, so it must give back the
    // SMBI it already took, which the zero in SWSM below confirms.
    device_->faults.firmware_holds_swesmbi = true;
    EXPECT_EQ(varn_get_eeprom_semaphore(&hw_), -1);
    EXPECT_TRUE(Logged("varn_get_eeprom_semaphore: SWESMBI Software EEPROM semaphore not granted.\n\n"));
    EXPECT_EQ(device_->swsm(), 0u);

    // An SMBI left set by a driver that went away is cleared once.
    device_->faults.firmware_holds_swesmbi = false;
    (void)device_->Read(kSwsm);
    ASSERT_EQ(device_->swsm(), 1u);
    EXPECT_EQ(varn_acquire_swfw_sync(&hw_, 1), 0);
    EXPECT_EQ(device_->sw_fw_sync(), 1u);
    EXPECT_EQ(device_->swsm(), 0u);
}

TEST_F(EepromTest, Q503emAFindsItsEepromControlInItsOwnBlock) {
    Config config;
    config.map = RegisterMap::kQ503EmA;
    config.nvm_words = 128;
    Install(config, 0x15C2);
    // The register offsets come from this table, so the test stops here if the device ID has
    // selected another one.
    ASSERT_EQ(hw_.mvals, varn_mvals_q503em_a);
    ASSERT_EQ(varn_init_eeprom_params_generic(&hw_), 0);
    EXPECT_EQ(hw_.eeprom.word_size, 128);
    EXPECT_EQ(Reads(0x15FF8), 1u);
    EXPECT_EQ(Reads(kEec), 0u);
    EXPECT_EQ(varn_get_eeprom_semaphore(&hw_), 0);
    // The value 3 is both bits, SMBI and SWESMBI, held together. The release has to clear the two
    // of them.
    EXPECT_EQ(device_->swsm(), 3u);
    varn_release_eeprom_semaphore(&hw_);
    EXPECT_EQ(device_->swsm(), 0u);
    EXPECT_GT(Reads(0x15F70), 0u);
}

}  // namespace
}  // namespace tengigabit_test
