// Shadow-RAM reads, writes, ownership and the checksum of a 40-gigabit
// adapter, over the device model's registers and firmware.
#include "nvm_fixture.h"

namespace tosk_nvm_test {
namespace {

// Exercises shadow-RAM access on a modelled 40-gigabit adapter: sizing, reads by register or admin
// command, writes, the checksum and ownership of the NVM resource. WithWords supplies a zeroed
// image of a given word count, and tests plant values, pointers or read-only words in it before
// opening the adapter. The Vek calls are checked for leaving the resource free afterwards, whereas
// tests of the lower tosk calls first acquire it themselves. Many checks take a count of received
// commands beforehand and compare the difference, so traffic from opening the adapter does not
// matter.
Config WithWords(size_t words) {
    Config config;
    config.shadow_ram.assign(words, 0);
    return config;
}

TEST_F(NvmTest, SizeAndModeComeFromTheDevice) {
    Config config = WithWords(0x4000);
    Open(config);
    EXPECT_EQ(init_status_, TOSK_SUCCESS);
    EXPECT_EQ(hw()->nvm.sr_size, 0x4000u);
    EXPECT_EQ(hw()->nvm.timeout, 18000u);
    EXPECT_EQ(hw()->nvm.blank_nvm_mode, 0);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    // The size is in 16-bit words, not bytes: it equals the 0x4000 words of the image.
    EXPECT_EQ(size, 0x4000u);
    EXPECT_EQ(handle_->EepromInfo.Type, 2u);
}

TEST_F(NvmTest, ABlankFlashIsReportedAndWrittenByRegister) {
    Config config = WithWords(0x800);
    config.nvm_loaded = false;
    Open(config);
    // Initialization reports the blank flash as an error, yet the adapter stays usable and the
    // calls below succeed on it.
    EXPECT_EQ(init_status_, TOSK_ERR_NVM_BLANK_MODE);
    EXPECT_EQ(hw()->nvm.blank_nvm_mode, 1);
    const size_t sent = Pf().received.size();
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x123, 0xBEEF), VEK_SUCCESS);
    uint16_t words[3] = {1, 2, 3};
    // Words 0x7FD to 0x7FF are the last three of 0x800, so this write ends exactly at the limit
    // and must still be accepted.
    ASSERT_EQ(_VekToskSrRegWriteShadowRamBuffer16(handle_, 0x7FD, 3, words), VEK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), sent);  // no firmware: no command, no ownership
    EXPECT_EQ(Words()[0x123], 0xBEEF);
    EXPECT_EQ(Words()[0x7FF], 3);
    uint16_t value = 0;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x123, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xBEEF);
}

TEST_F(NvmTest, ChecksumLeavesOutItsOwnWordAndTheTwoNamedAreas) {
    Config config = WithWords(0x800);
    // Word 0x2F places the first excluded area at 0x100 to 0x2FF, and word 0x3E the second at
    // 0x400 to 0x5FF.
    config.shadow_ram[0x2F] = 0x100;
    config.shadow_ram[0x3E] = 0x400;
    Open(config);
    // Words 0x2F and 0x3E are counted themselves: 0x100 + 0x400.
    const uint16_t expected = static_cast<uint16_t>(0xBABA - 0x500);
    uint16_t checksum = 0;
    ASSERT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, expected);
    // The checksum word and the first and last word of each area are changed; a boundary off by
    // one would alter the result.
    for (uint32_t word : {0x3Fu, 0x100u, 0x2FFu, 0x400u, 0x5FFu}) Words()[word] = 0x1234;
    ASSERT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, expected);
    // 0x600 is the first word past the second area, so it counts: the sum grows by 1 and the
    // checksum drops by 1, from 0xB5BA to 0xB5B9.
    Words()[0x600] = 1;
    ASSERT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, static_cast<uint16_t>(expected - 1));
}

// The parameter selects the read path: false for registers, true for admin commands.
class ReadPath : public NvmTest, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(RegisterOrAdmin, ReadPath, testing::Bool());

TEST_P(ReadPath, AllZeroWordsGiveTheBaseValue) {
    Open(WithWords(0x1000), GetParam());
    ASSERT_EQ(tosk_acquire_nvm(hw(), TOSK_RESOURCE_READ), TOSK_SUCCESS);
    uint16_t checksum = 0;
    ASSERT_EQ(tosk_calc_nvm_checksum(hw(), &checksum), TOSK_SUCCESS);
    // With nothing to sum, the checksum is the base value itself.
    EXPECT_EQ(checksum, 0xBABA);
}

TEST_F(NvmTest, AShadowRamSmallerThanASectorCanBeChecksummedByAdminReads) {
    // A sector is 0x800 words, so a full-sector read would run past this 0x200-word image; the
    // summing has to stop at sr_size.
    Open(WithWords(0x200), true);
    EXPECT_EQ(hw()->nvm.sr_size, 0x200u);
    ASSERT_EQ(tosk_acquire_nvm(hw(), TOSK_RESOURCE_READ), TOSK_SUCCESS);
    uint16_t checksum = 0;
    ASSERT_EQ(tosk_calc_nvm_checksum(hw(), &checksum), TOSK_SUCCESS);
    EXPECT_EQ(checksum, 0xBABA);
}

TEST_F(NvmTest, TheUpdateWritesTheChecksumWordAsLastCommandAndValidationPasses) {
    Config config = WithWords(0x800);
    config.shadow_ram[0x2F] = 0x200;
    config.shadow_ram[0x3E] = 0x200;
    config.shadow_ram[0x10] = 0x1111;
    Open(config);
    // Word 0x3F is still 0 here, so validation must fail before the update and pass after it.
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_MANAGEABILITY_CRC_FAILURE);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    // Both pointers name the same area, but each pointer word is counted: 0xBABA - 0x1111 - 0x200
    // - 0x200 = 0xA5A9.
    EXPECT_EQ(Words()[0x3F], static_cast<uint16_t>(0xBABA - 0x1111 - 0x400));
    // Another command, such as the release of the resource, may follow the update; in that case
    // the update is the one before it.
    const sim::adminq::Command& update = Last(Pf()).desc.opcode == 0x0703 ? Last(Pf()) : Pf().received.end()[-2];
    EXPECT_EQ(update.desc.Byte(16) & 1, 1);  // last command: the firmware writes it to flash
    // The command carries a byte offset: word 0x3F * 2 = 0x7E.
    EXPECT_EQ(update.desc.Dword(20), 0x7Eu);
    EXPECT_EQ(device_->nvm_commits, 1u);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_FALSE(device_->nvm_held());
}

// The shared writers: the checksum writer sums every word but 0x3F and the
// two 512-word areas the pointers at 0x2F and 0x3E name, and puts 0xBABA less
// the sum into word 0x3F as the last command; the buffer writer sends its
// words as one update that is not the last.
TEST_F(NvmTest, TheSharedChecksumAndBufferWritersSendOneUpdateEach) {
    Config config = WithWords(0x1000);
    config.shadow_ram[0x2F] = 0x300;
    config.shadow_ram[0x3E] = 0x900;
    config.shadow_ram[0x10] = 0x1A2B;
    // This word lies in the second 0x800-word sector and outside both areas, 0x300 to 0x4FF and
    // 0x900 to 0xAFF, so the sum must reach beyond the first sector.
    config.shadow_ram[0x850] = 0x3C4D;
    config.shadow_ram[0x310] = 0x7777;  // inside the first area
    config.shadow_ram[0xAFF] = 0x6161;  // inside the second area
    // A stale checksum is planted to show that the old value does not enter the new sum.
    config.shadow_ram[0x3F] = 0x5A5A;
    Open(config, true);
    ASSERT_EQ(tosk_acquire_nvm(hw(), TOSK_RESOURCE_WRITE), TOSK_SUCCESS);
    size_t updates = Updates();
    ASSERT_EQ(tosk_update_nvm_checksum(hw()), TOSK_SUCCESS);
    // The four counted words leave 0xBABA - 0x300 - 0x900 - 0x1A2B - 0x3C4D = 0x5842.
    EXPECT_EQ(Words()[0x3F], static_cast<uint16_t>(0xBABA - 0x300 - 0x900 - 0x1A2B - 0x3C4D));
    ASSERT_EQ(Updates() - updates, 1u);
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0703);
    EXPECT_EQ(Last(Pf()).desc.Byte(16) & 1, 1);
    EXPECT_EQ(Last(Pf()).desc.Dword(20), 0x7Eu);
    // Length is in bytes as well, so one word is 2.
    EXPECT_EQ(Last(Pf()).desc.Word(18), 2u);

    const uint16_t words[3] = {0x1B2C, 0x3D4E, 0x5F61};
    updates = Updates();
    ASSERT_EQ(__tosk_write_nvm_buffer(hw(), 0, 0x120, 3, const_cast<uint16_t*>(words)), TOSK_SUCCESS);
    // The words just before and after the three written ones must stay zero.
    EXPECT_EQ(Words()[0x11F], 0u);
    EXPECT_EQ(Words()[0x120], 0x1B2C);
    EXPECT_EQ(Words()[0x121], 0x3D4E);
    EXPECT_EQ(Words()[0x122], 0x5F61);
    EXPECT_EQ(Words()[0x123], 0u);
    ASSERT_EQ(Updates() - updates, 1u);
    EXPECT_EQ(Last(Pf()).desc.Byte(16) & 1, 0);
    // Word 0x120 becomes byte offset 0x240, and three words become 6 bytes.
    EXPECT_EQ(Last(Pf()).desc.Dword(20), 0x240u);
    EXPECT_EQ(Last(Pf()).desc.Word(18), 6u);
    // Across a sector boundary nothing is sent.
    updates = Updates();
    // Words 0x7FF and 0x800 belong to different sectors, so even a two-word write is refused.
    EXPECT_EQ(__tosk_write_nvm_buffer(hw(), 0, 0x7FF, 2, const_cast<uint16_t*>(words)), TOSK_ERR_NVM);
    EXPECT_EQ(Updates(), updates);
    // A read the firmware refuses while summing leaves word 0x3F alone.
    const uint16_t stored = Words()[0x3F];
    // Changing a counted word makes the checksum that is due differ from the stored one; a write
    // made despite the failed read would be visible.
    Words()[0x10] = 0x2B3C;
    AddFault(Answer(0x0701, 5));
    EXPECT_EQ(tosk_update_nvm_checksum(hw()), TOSK_ERR_NVM_CHECKSUM);
    EXPECT_EQ(Updates(), updates);
    EXPECT_EQ(Words()[0x3F], stored);
}

TEST_F(NvmTest, AdminRangesStayInsideOneSector) {
    Open(WithWords(0x2000), true);
    ASSERT_EQ(tosk_acquire_nvm(hw(), TOSK_RESOURCE_WRITE), TOSK_SUCCESS);
    // One word more than a sector, so the buffer is large enough even for the longest case.
    std::vector<uint16_t> buffer(2049);
    struct Case {
        uint32_t offset;
        uint16_t words;
        int32_t result;
    };
    // The cases sit on the limits: a full sector passes, 2049 words are too many, 0x7FF with two
    // words crosses a sector, 0x1FFF is the last word and 0x2000 is the first one outside.
    const Case cases[] = {{0, 2048, TOSK_SUCCESS},  {0x800, 2048, TOSK_SUCCESS}, {0, 2049, TOSK_ERR_NVM},
                          {0x7FF, 2, TOSK_ERR_NVM}, {0x1FFF, 1, TOSK_SUCCESS},   {0x2000, 1, TOSK_ERR_NVM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const size_t reads = Received(Pf(), 0x0701);
        const size_t updates = Updates();
        EXPECT_EQ(tosk_read_nvm_aq(hw(), 0, c.offset, c.words, buffer.data(), true), c.result);
        EXPECT_EQ(tosk_write_nvm_aq(hw(), 0, c.offset, c.words, buffer.data(), false), c.result);
        // A refused range must be caught before anything is sent, so it adds no command at all.
        const size_t sent = c.result == TOSK_SUCCESS ? 1 : 0;
        EXPECT_EQ(Received(Pf(), 0x0701) - reads, sent);
        EXPECT_EQ(Updates() - updates, sent);
    }
}

// Each admin-command access takes the NVM resource just before it and gives
// it back just after: read access for a read, write access for an update.
TEST_F(NvmTest, EveryAdminAccessTakesAndReleasesTheResourceAroundIt) {
    using Kind = sim::adminq::NvmResource::Event::Kind;
    Config config = WithWords(0x800);
    // Neighbouring words differ and none is zero. Word 0x123 is 291, and 291 % 15 + 1 = 7 gives
    // 0x7777, distinct from the 0xEEEE that the output variables start with.
    for (size_t i = 0; i < config.shadow_ram.size(); ++i) config.shadow_ram[i] = static_cast<uint16_t>(0x1111 * (i % 15 + 1));
    Open(config, true);
    // Each call returns the events since the previous one and empties the log. The first call,
    // whose result is dropped, discards what opening the adapter left behind.
    auto kinds = [&] {
        std::vector<std::pair<Kind, bool>> seen;
        for (const auto& event : device_->nvm.log) seen.emplace_back(event.kind, event.write);
        device_->nvm.log.clear();
        return seen;
    };
    (void)kinds();
    uint16_t value = 0xEEEE;
    ASSERT_EQ(VekReadEeprom16(handle_, 0x123, &value), VEK_SUCCESS);
    EXPECT_EQ(value, Words()[0x123]);
    // The whole sequence is compared, so an extra acquire, a second access or a release in the
    // wrong place fails the test. The flag is false for read access and true for write access.
    const std::vector<std::pair<Kind, bool>> read = {{Kind::kTaken, false}, {Kind::kAccess, false}, {Kind::kReleased, false}};
    EXPECT_EQ(kinds(), read);

    ASSERT_EQ(VekWriteEeprom16(handle_, 0x124, 0xA5C3), VEK_SUCCESS);
    EXPECT_EQ(Words()[0x124], 0xA5C3);
    const std::vector<std::pair<Kind, bool>> update = {{Kind::kTaken, true}, {Kind::kAccess, true}, {Kind::kReleased, true}};
    EXPECT_EQ(kinds(), update);

    std::vector<uint16_t> words(4, 0xEEEE);
    ASSERT_EQ(VekReadEepromBuffer16(handle_, 0x120, 4, words.data()), VEK_SUCCESS);
    EXPECT_EQ(words, std::vector<uint16_t>(Words().begin() + 0x120, Words().begin() + 0x124));
    // Four words within one sector take a single acquire, access and release, just like one word.
    EXPECT_EQ(kinds(), read);
    EXPECT_FALSE(device_->nvm_held());
}

TEST_F(NvmTest, AnOffsetAtTheSizeIsRefusedByEveryReadAndWrite) {
    Open(WithWords(0x800));
    const uint32_t size = 0x800;
    uint16_t value = 0;
    uint16_t words[2] = {};
    uint16_t count = 1;
    const size_t sent = Pf().received.size();
    EXPECT_EQ(VekReadEeprom16(handle_, size, &value), 1u);
    EXPECT_EQ(VekReadEepromBuffer16(handle_, size, 1, words), 1u);
    // This range starts on the last valid word but ends one past it, so the check must cover
    // offset plus count and not just the offset.
    EXPECT_EQ(VekReadEepromBuffer16(handle_, size - 1, 2, words), 1u);
    EXPECT_EQ(VekWriteEeprom16(handle_, size, 1), 1u);
    EXPECT_EQ(VekWriteEepromBuffer16(handle_, size, 1, words), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(tosk_read_nvm_word_srctl(hw(), size, &value), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_read_nvm_buffer_srctl(hw(), size, &count, words), TOSK_ERR_PARAM);
    // The count goes in as 1 and comes back as 0, telling the caller that no word was read.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Pf().received.size(), sent);
}

TEST_P(ReadPath, ReadsComeByRegisterOrByAdminCommand) {
    const bool admin = GetParam();
    {
        Config config = WithWords(0x1000);
        for (size_t i = 0; i < config.shadow_ram.size(); ++i) config.shadow_ram[i] = static_cast<uint16_t>(i * 3);
        Open(config, admin);
        const size_t reads = Received(Pf(), 0x0701);
        // Words 0x700 to 0xFFF: 0x100 of them finish the first sector and 0x800 fill the second,
        // ending exactly at the size.
        std::vector<uint16_t> words(0x900);
        ASSERT_EQ(VekReadEepromBuffer16(handle_, 0x700, 0x900, words.data()), VEK_SUCCESS);
        EXPECT_EQ(words[0], 0x700 * 3);
        EXPECT_EQ(words[0x8FF], static_cast<uint16_t>(0xFFF * 3));
        // By admin command: the rest of the first sector, then the next.
        EXPECT_EQ(Received(Pf(), 0x0701) - reads, admin ? 2u : 0u);
        EXPECT_FALSE(device_->nvm_held());
    }
}

TEST_F(NvmTest, WordWritesReportReadOnlyWordsAndForeignCompletions) {
    Config config = WithWords(0x800);
    config.read_only_words = {0x44};
    Open(config);
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x43, 0xAAAA), VEK_SUCCESS);
    EXPECT_EQ(Words()[0x43], 0xAAAA);
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x44, 0xAAAA), VEK_TOSK_RO_WORD_WRITE);
    EXPECT_FALSE(device_->nvm_held());
    // The completion event now reports a different offset from the one written. Such an event must
    // not be taken as success of this write.
    device_->nvm_event_offset_skew = 2;
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x45, 0xAAAA), VEK_TOSK_AQ_COMMAND_FAILED);
    EXPECT_FALSE(device_->nvm_held());
    device_->nvm_event_offset_skew = 0;
    // With no completion event at all the write must fail too, and the resource must still be
    // given back.
    device_->withhold_nvm_event = true;
    EXPECT_NE(VekWriteEeprom16(handle_, 0x46, 0xAAAA), VEK_SUCCESS);
    EXPECT_FALSE(device_->nvm_held());
    // The driver's own ownership flag has to be cleared on the failure paths, along with the
    // device's hold.
    EXPECT_EQ(handle_->FlashInfo.FlashOwnedForWriting, FALSE);
}

TEST_F(NvmTest, ARefusedBufferPieceGoesWordByWordPastReadOnlyWords) {
    Config config = WithWords(0x1000);
    config.read_only_words = {0x7F5};
    Open(config);
    std::vector<uint16_t> words(0x10, 0x5A5A);
    const size_t before = Updates();
    ASSERT_EQ(VekWriteEepromBuffer16(handle_, 0x7F0, 0x10, words.data()), VEK_SUCCESS);
    // One command for the whole piece is refused, then each of the 0x10 words is sent by itself:
    // 17 updates.
    EXPECT_EQ(Updates() - before, 1u + 0x10u);
    // The read-only word keeps its 0 while the words around it are written, and the call as a
    // whole still reports success.
    for (uint32_t i = 0x7F0; i < 0x800; ++i) EXPECT_EQ(Words()[i], i == 0x7F5 ? 0 : 0x5A5A) << i;
    EXPECT_FALSE(device_->nvm_held());
    // One sector's piece in one command.
    ASSERT_EQ(VekWriteEepromBuffer16(handle_, 0x800, 0x10, words.data()), VEK_SUCCESS);
    EXPECT_EQ(Updates() - before, 2u + 0x10u);
}

TEST_F(NvmTest, OwnershipUnderBusyAnswersGivesUpAfterEighteenSecondsAcrossATimerWrap) {
    Config config = WithWords(0x800);
    // The configured 60 s is longer than the driver's 18 s limit, so it is that limit which ends
    // the wait.
    config.nvm_timeout_ms = 60000;
    // The device's microsecond timer wraps 5 s into the wait.
    config.timer_start = 0xFFFFFFFFu - 5'000'000u;
    Open(config);
    uint64_t held = 0;
    // The test takes the resource directly by command, so the acquire below keeps meeting a busy
    // answer.
    ASSERT_EQ(tosk_aq_request_resource(hw(), 1, 2, 0, &held, nullptr), TOSK_SUCCESS);
    const uint64_t start = Now();
    EXPECT_NE(tosk_acquire_nvm(hw(), TOSK_RESOURCE_WRITE), TOSK_SUCCESS);
    // Model time is in nanoseconds and does not wrap with the device timer, so it measures the
    // real wait. Mishandling the wrap at 5 s would end the wait early or stretch it beyond the
    // upper bound.
    const uint64_t waited_ms = (Now() - start) / 1'000'000;
    EXPECT_GE(waited_ms, 18000u);
    EXPECT_LT(waited_ms, 18500u);
    EXPECT_EQ(hw()->nvm.hw_semaphore_timeout, 0u);
    EXPECT_TRUE(Logged("NVM acquire timed out"));
}

TEST_F(NvmTest, ARefusalWithNoTimeLeftEndsAtOnce) {
    Open(WithWords(0x800));
    device_->nvm.held_elsewhere = true;
    const size_t requests = Received(Pf(), 0x0008);
    EXPECT_EQ(tosk_acquire_nvm(hw(), TOSK_RESOURCE_READ), TOSK_ERR_RESOURCE_BUSY);
    // Busy: given back, 10 ms later asked once more, then no time left.
    EXPECT_EQ(Received(Pf(), 0x0008) - requests, 2u);
    uint16_t value = 0;
    // A failed acquire surfaces to the caller as a failed admin command, and the read ownership
    // flag must not stay set.
    EXPECT_EQ(VekReadEeprom16(handle_, 1, &value), VEK_TOSK_AQ_COMMAND_FAILED);
    EXPECT_EQ(handle_->FlashInfo.FlashOwnedForReading, FALSE);
}

TEST_F(NvmTest, WordThreeIsAPointerExceptOnTheSecondMac) {
    Open(WithWords(0x800));
    struct Case {
        uint32_t mac;
        uint32_t word;
        BOOLEAN pointer;
    };
    // Word 0x03 changes meaning with the MAC type, while 0x04 and 0x42 remain pointers on 0x50003.
    // The checksum word 0x3F is plain data.
    const Case cases[] = {{0x50001, 0x03, TRUE}, {0x50003, 0x03, FALSE}, {0x50003, 0x04, TRUE},
                          {0x50001, 0x4E, TRUE}, {0x50001, 0x3F, FALSE}, {0x50003, 0x42, TRUE}};
    for (const Case& c : cases) {
        // The type is switched on the open handle, so the answer has to follow its current value.
        handle_->MacType = c.mac;
        EXPECT_EQ(VekIsEepromWordPointer(handle_, c.word), c.pointer) << std::hex << c.mac << " " << c.word;
    }
}

}  // namespace
}  // namespace tosk_nvm_test
