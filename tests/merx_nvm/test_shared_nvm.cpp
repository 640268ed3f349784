// The shared code's shadow-RAM layer: bounds, buffered reads, the software
// checksum and the firmware's checksum command.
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

}  // namespace
}  // namespace merx_nvm_test
