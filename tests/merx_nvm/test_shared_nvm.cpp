// The shared code's shadow-RAM layer: bounds, buffered reads, the software
// checksum and the firmware's checksum command.
#include <cstring>
#include <string>

#include "merx_nvm_fixture.h"

namespace merx_nvm_test {
namespace {

TEST_F(MerxNvmTest, EveryAccessStaysInsideTheShadowRamAndOneSector) {
    OpenNvm();
    ASSERT_EQ(Hw()->nvm.sr_words, 4096u);
    ASSERT_EQ(merx_acquire_nvm(Hw(), MERX_RES_READ), MERX_SUCCESS);
    std::vector<uint16_t> words(4096);
    ClearEvents();
    EXPECT_EQ(merx_read_sr_aq(Hw(), 0, 2048, words.data(), true), MERX_SUCCESS);
    ASSERT_EQ(Sent(0x0701).size(), 1u);
    EXPECT_EQ(Length(Sent(0x0701)[0]), 4096u);
    EXPECT_EQ(words[0x17], ShadowRam()[0x17]);

    EXPECT_EQ(merx_read_sr_aq(Hw(), 0, 2049, words.data(), true), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Logged("NVM error: tried to access 2049 words, limit is 2048.\n"));
    EXPECT_EQ(merx_read_sr_aq(Hw(), 2045, 10, words.data(), true), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Logged("NVM error: cannot spread over two sectors.\n"));
    EXPECT_EQ(merx_read_sr_aq(Hw(), 4095, 1, words.data(), true), MERX_SUCCESS);
    EXPECT_EQ(merx_read_sr_aq(Hw(), 4095, 2, words.data(), true), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Logged("NVM error: offset beyond SR lmt.\n"));
    EXPECT_EQ(Sent(0x0701).size(), 2u) << "refused accesses send nothing";

    // The buffered read splits at the sector boundary, the last piece flagged.
    ClearEvents();
    uint16_t count = 10;
    EXPECT_EQ(merx_read_sr_buf_aq(Hw(), 2045, &count, words.data()), MERX_SUCCESS);
    EXPECT_EQ(count, 10u);
    const auto pieces = Sent(0x0701);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(Offset(pieces[0]), 2u * 2045);
    EXPECT_EQ(Length(pieces[0]), 6u);
    EXPECT_FALSE(LastFlag(pieces[0]));
    EXPECT_EQ(Offset(pieces[1]), 2u * 2048);
    EXPECT_EQ(Length(pieces[1]), 14u);
    EXPECT_TRUE(LastFlag(pieces[1]));
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 10, ShadowRam().begin() + 2045));
    merx_release_nvm(Hw());
}

TEST_F(MerxNvmTest, BufferedReadReportsTheWordsReadBeforeAFailure) {
    OpenNvm();
    ASSERT_EQ(merx_acquire_nvm(Hw(), MERX_RES_READ), MERX_SUCCESS);
    std::vector<uint16_t> words(4096);
    sim::hundredgigabit::Fault first;  // the first piece goes through, the second is refused
    first.opcode = 0x0701;
    Device().faults = {first, Answer(0x0701, 14, 1)};
    uint16_t count = 3000;
    EXPECT_NE(merx_read_sr_buf_aq(Hw(), 100, &count, words.data()), MERX_SUCCESS);
    EXPECT_EQ(count, 2048u - 100u);
    merx_release_nvm(Hw());
}

// The checksum leaves out word 0x3F and the two 512-word areas; with both
// pointers 0 the areas are the same words, left out once.
TEST_F(MerxNvmTest, TheSoftwareChecksumSkipsTheChecksumWordAndBothAreas) {
    OpenNvm("words=0x2F:0,0x3E:0,0x300:0x1111,0x3F:0");
    uint16_t sum = 0;
    for (uint32_t i = 512; i < ShadowRam().size(); ++i) {
        if (i != 0x3F) sum = static_cast<uint16_t>(sum + ShadowRam()[i]);
    }
    uint16_t checksum = 0;
    ASSERT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS) << Log();
    EXPECT_EQ(checksum, static_cast<uint16_t>(0xBABA - sum));
    EXPECT_EQ(checksum, sim::hundredgigabit::ShadowRamChecksum(ShadowRam()));
    ASSERT_EQ(merx_acquire_nvm(Hw(), MERX_RES_READ), MERX_SUCCESS);
    EXPECT_EQ(merx_calc_sr_checksum(Hw(), &checksum), MERX_SUCCESS);
    merx_release_nvm(Hw());
    uint16_t computed = 0;
    EXPECT_EQ(merx_validate_sr_checksum(Hw(), &computed), MERX_ERR_NVM_CHECKSUM) << "word 0x3F holds 0";
    EXPECT_EQ(computed, checksum);
    ShadowRam()[0x3F] = checksum;
    EXPECT_EQ(merx_validate_sr_checksum(Hw(), nullptr), MERX_SUCCESS);
    ShadowRam()[0x100] ^= 1;  // inside the skipped area: still good
    EXPECT_EQ(merx_validate_sr_checksum(Hw(), nullptr), MERX_SUCCESS);
}

TEST_F(MerxNvmTest, AShadowRamSmallerThanASectorCanBeChecksummed) {
    OpenNvm("sr-size=0");
    ASSERT_EQ(Hw()->nvm.sr_words, 512u);
    uint16_t checksum = 0;
    ASSERT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS) << Log();
    EXPECT_EQ(checksum, ShadowRam()[0x3F]);
}

// Verify needs 0xBABA back from the firmware; recalculate only a clean return.
TEST_F(MerxNvmTest, TheFirmwareChecksumCommandVerifiesAndRecalculates) {
    OpenNvm();
    EXPECT_EQ(merx_nvm_validate_checksum(Hw()), MERX_SUCCESS);
    ShadowRam()[0x600] ^= 0x10;
    EXPECT_EQ(merx_nvm_validate_checksum(Hw()), MERX_ERR_NVM_CHECKSUM);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), 0xC86A2043u);
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    // The recalculated shadow RAM was committed to the flash's valid bank.
    EXPECT_EQ(Device().activations.back(), 0u);
    EXPECT_EQ(Device().flash()[2 * 0x600], static_cast<uint8_t>(ShadowRam()[0x600]));
    // A firmware that refuses the command is an admin-queue failure.
    Device().faults.push_back(Answer(0x0706, 5));
    EXPECT_EQ(VekValidateEepromChecksum(handle_), 0xC86A0A02u);
}

// A firmware that will not write the checksum word fails the update: the
// word keeps its old value and the shadow RAM still fails its check.
TEST_F(MerxNvmTest, AChecksumWordTheFirmwareRefusesFailsTheUpdate) {
    OpenNvm("read-only=0x3f");
    ShadowRam()[0x600] ^= 0x10;
    const uint16_t before = ShadowRam()[0x3F];
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: AdminQ command failed\n"));
    EXPECT_EQ(ShadowRam()[0x3F], before);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), 0xC86A2043u);
    EXPECT_FALSE(Device().nvm_held());
}

// The shared checksum writer puts 0xBABA less the sum (without word 0x3F and
// the two 512-word areas) into word 0x3F with one last write of one word.
TEST_F(MerxNvmTest, TheSharedChecksumUpdateWritesWord3FAsTheLastCommand) {
    OpenNvm("words=0x2F:0x400,0x3E:0x900,0x3F:0x5A5A");
    ShadowRam()[0x700] ^= 0x2C3D;
    ShadowRam()[0x450] ^= 0x1111;  // inside the first area: not counted
    uint16_t sum = 0;
    for (uint32_t i = 0; i < ShadowRam().size(); ++i) {
        if (i == 0x3F || (i >= 0x400 && i < 0x600) || (i >= 0x900 && i < 0xB00)) continue;
        sum = static_cast<uint16_t>(sum + ShadowRam()[i]);
    }
    ASSERT_EQ(merx_acquire_nvm(Hw(), MERX_RES_WRITE), MERX_SUCCESS);
    ClearEvents();
    ASSERT_EQ(merx_update_sr_checksum(Hw()), MERX_SUCCESS) << Log();
    EXPECT_EQ(ShadowRam()[0x3F], static_cast<uint16_t>(0xBABA - sum));
    const std::vector<Descriptor> writes = Sent(0x0703);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Offset(writes[0]), 2u * 0x3F);
    EXPECT_EQ(Length(writes[0]), 2u);
    EXPECT_TRUE(LastFlag(writes[0]));
    // A failing read while summing writes nothing.
    const uint16_t stored = ShadowRam()[0x3F];
    ShadowRam()[0x700] ^= 0x0101;
    ClearEvents();
    Device().faults.push_back(Answer(0x0701, 5));
    EXPECT_NE(merx_update_sr_checksum(Hw()), MERX_SUCCESS);
    EXPECT_TRUE(Sent(0x0703).empty());
    EXPECT_EQ(ShadowRam()[0x3F], stored);
    merx_release_nvm(Hw());
}

TEST_F(MerxNvmTest, ABufferWriteSendsItsWordsLowByteFirstInOneCommand) {
    OpenNvm();
    ASSERT_EQ(merx_acquire_nvm(Hw(), MERX_RES_WRITE), MERX_SUCCESS);
    ClearEvents();
    const uint16_t words[3] = {0x1A2B, 0x3C4D, 0x5E6F};
    const uint16_t after = ShadowRam()[0x133];
    ASSERT_EQ(__merx_write_sr_buf(Hw(), 0x130, 3, words), MERX_SUCCESS) << Log();
    EXPECT_EQ(ShadowRam()[0x130], 0x1A2B);
    EXPECT_EQ(ShadowRam()[0x131], 0x3C4D);
    EXPECT_EQ(ShadowRam()[0x132], 0x5E6F);
    EXPECT_EQ(ShadowRam()[0x133], after);
    const std::vector<Descriptor> writes = Sent(0x0703);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Offset(writes[0]), 0x260u);
    EXPECT_EQ(Length(writes[0]), 6u);
    EXPECT_FALSE(LastFlag(writes[0]));
    // A run over a sector boundary is refused before anything is sent.
    ClearEvents();
    EXPECT_EQ(__merx_write_sr_buf(Hw(), 2046, 3, words), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Sent(0x0703).empty());
    merx_release_nvm(Hw());
}

// The locked read takes the NVM for reading around its one read, and reads
// nothing when the firmware keeps it.
TEST_F(MerxNvmTest, ALockedBufferReadHoldsTheNvmOnlyWhileItReads) {
    OpenNvm("words=0x140:0x1B2C,0x141:0x3D4E,0x142:0x5F61");
    ClearEvents();
    uint16_t words[3] = {};
    uint16_t count = 3;
    ASSERT_EQ(merx_read_sr_buf_locked(Hw(), 0x140, &count, words), MERX_SUCCESS) << Log();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(words[0], 0x1B2C);
    EXPECT_EQ(words[1], 0x3D4E);
    EXPECT_EQ(words[2], 0x5F61);
    ASSERT_EQ(Sent(0x0008).size(), 1u);
    EXPECT_EQ(Sent(0x0008)[0].Word(18), MERX_RES_READ);
    EXPECT_EQ(Sent(0x0009).size(), 1u);
    EXPECT_FALSE(Device().nvm_held());
    ClearEvents();
    Device().faults = {Answer(0x0008, 1)};
    EXPECT_NE(merx_read_sr_buf_locked(Hw(), 0x140, &count, words), MERX_SUCCESS);
    EXPECT_TRUE(Sent(0x0701).empty());
}

// Saving the factory settings holds the NVM for writing around the one
// command; a refusal by the firmware is an admin-queue send failure.
TEST_F(MerxNvmTest, SavingFactorySettingsSendsTheCommandWhileTheNvmIsHeld) {
    OpenNvm();
    ClearEvents();
    ASSERT_EQ(VekSaveFactorySettings(handle_), VEK_SUCCESS) << Log();
    std::vector<uint32_t> order;
    for (const module7_test::Event& event : Device().events) {
        if (event.kind == module7_test::Event::Kind::kCommand) order.push_back(event.what);
    }
    const std::vector<uint32_t> expected = {0x0008, 0x0708, 0x0009};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(Sent(0x0008)[0].Word(18), MERX_RES_WRITE);
    EXPECT_EQ(Sent(0x0708)[0].retval, 0u);
    EXPECT_FALSE(Device().nvm_held());

    Device().faults = {Answer(0x0708, 1)};
    EXPECT_EQ(VekSaveFactorySettings(handle_), 0xC86A0A03u);
    EXPECT_FALSE(Device().nvm_held());
    ClearEvents();
    Device().faults = {Answer(0x0008, 14)};
    EXPECT_EQ(VekSaveFactorySettings(handle_), 0xC86A0A02u);
    EXPECT_TRUE(Sent(0x0708).empty());
}

// The firmware log comes back in the caller's buffer by one command with a
// buffer, without taking the NVM; a refusal is a command failure.
TEST_F(MerxNvmTest, TheFirmwareLogIsReadIntoTheCallersBuffer) {
    OpenNvm();
    ClearEvents();
    char log[64];
    std::memset(log, 0x5A, sizeof(log));
    ASSERT_EQ(VekGetFwLog(handle_, sizeof(log), log), VEK_SUCCESS) << Log();
    EXPECT_EQ(std::string(log, 15), "fw log: nvm ok\n");
    const std::vector<Descriptor> reads = Sent(0xFF11);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].flags & MERX_AQ_FLAG_BUF, 0);
    EXPECT_EQ(reads[0].datalen, sizeof(log));
    EXPECT_TRUE(Sent(0x0008).empty());
    Device().faults = {Answer(0xFF11, 1)};
    EXPECT_EQ(VekGetFwLog(handle_, sizeof(log), log), 0xC86A0A02u);
}

}  // namespace
}  // namespace merx_nvm_test
