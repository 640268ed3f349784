// The reduced adapter's shadow RAM through the adapter operations: words,
// buffers, writes confirmed by completion events, checksum, ETrack id,
// version text, part number, image writes and pointer words.
#include <cstring>

#include "merx_shared.h"

#include "module8_fixture.h"

namespace module8_test {
namespace {

using sim::adminq::Descriptor;

TEST_F(Module8Test, WordsReadWriteAndChecksum) {
    OpenOne();
    uint32_t size = 0;
    EXPECT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 4096u);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0x2D, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(VekReadEeprom16(handle_, 4096, &word), VEK_INVALID_PARAMETER);
    uint16_t words[3] = {};
    EXPECT_EQ(VekReadEepromBuffer16(handle_, 0x2D, 2, words), VEK_SUCCESS);
    EXPECT_EQ(words[1], 0x8000);
    EXPECT_EQ(VekReadEepromBuffer16(handle_, 4095, 2, words), VEK_INVALID_PARAMETER);

    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x200, 0xBEEF), VEK_SUCCESS);
    EXPECT_EQ(Device().shadow_ram()[0x200], 0xBEEF);
    // The write went in the reduced layout: flags, module, length, offset.
    const Descriptor update = Commands(0x0703).back();
    EXPECT_EQ(update.Byte(17), 0);
    EXPECT_EQ(update.Word(18), 2);
    EXPECT_EQ(update.Dword(20), 0x400u);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), 0xC86A202Au);
    uint16_t checksum = 0;
    EXPECT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, sim::hundredgigabit::ShadowRamChecksum(Device().shadow_ram()));
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(Device().shadow_ram()[0x3F], checksum);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_FALSE(Device().nvm_held());
}

TEST_F(Module8Test, ReadOnlyWordAndRefusedWrite) {
    OpenOne("read-only=0x20");
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x20, 1), 0xC86A203Eu);
    EXPECT_EQ(VekWriteEeprom16(handle_, 4096, 1), VEK_INVALID_PARAMETER);
    EXPECT_FALSE(Device().nvm_held());
}

// A completion that never matches: the wait ends after 80 s of device time
// even while stray events keep arriving.
TEST_F(Module8Test, UnconfirmedWriteFailsWithinItsBudget) {
    OpenOne();
    Device().event_offset_shift = 2;
    const uint64_t before = Now();
    EXPECT_EQ(VekWriteEeprom16(handle_, 0x200, 1), 0xC86A0A02u);
    const uint64_t waited = Now() - before;
    EXPECT_GE(waited, 79'000'000'000ull);
    EXPECT_LE(waited, 82'000'000'000ull);
    EXPECT_FALSE(Device().nvm_held());
}

TEST_F(Module8Test, ETrackVersionAndPartNumber) {
    OpenOne();
    uint32_t etrack = 0;
    EXPECT_EQ(VekReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0x80001234u);
    EXPECT_EQ(VekWriteETrackId(handle_, 0x8000ABCDu), VEK_SUCCESS);
    EXPECT_EQ(Device().shadow_ram()[0x2D], 0xABCD);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    char version[64] = {};
    EXPECT_EQ(VekGetEepromVersion(handle_, version), VEK_SUCCESS);
    EXPECT_STREQ(version, "4.18 MAP0.10");
    char part[32];
    uint32_t length = sizeof(part);
    EXPECT_EQ(VekReadPartNumberString(handle_, part, &length), VEK_SUCCESS);
    EXPECT_STREQ(part, "K91258-000");
    length = 10;  // no room for the terminator
    EXPECT_EQ(VekReadPartNumberString(handle_, part, &length), 0xC86A2029u);
}

// A PBA flags word other than 0xFAFA or a size word of 0: refused, the text
// empty and nothing written.
TEST_F(Module8Test, BadPbaBlockIsRefused) {
    for (const char* words : {"words=0x15:0xFAFB", "words=0x300:0x0000"}) {
        SCOPED_TRACE(words);
        OpenOne(words);
        char part[32];
        std::memset(part, 'x', sizeof(part));
        uint32_t length = sizeof(part);
        EXPECT_EQ(VekReadPartNumberString(handle_, part, &length), 0xC86A2029u);
        EXPECT_EQ(part[0], '\0');
        EXPECT_TRUE(Commands(0x0703).empty());
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

// 3000 words on a 4096-word shadow RAM: chunks of 2048 and 952 words, each
// confirmed by its own completion, then the checksum update.
TEST_F(Module8Test, SharedImageGoesInChunks) {
    OpenOne();
    std::vector<uint16_t> image(Device().shadow_ram().begin(), Device().shadow_ram().begin() + 3000);
    for (size_t i = 0x400; i < 3000; ++i) image[i] = static_cast<uint16_t>(i * 7);
    EXPECT_EQ(VekWriteSharedEepromImage(handle_, image.data(), 3000, FALSE, FALSE, nullptr), VEK_SUCCESS);
    const std::vector<Descriptor> updates = Commands(0x0703);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].Dword(20), 0u);
    EXPECT_EQ(updates[0].Word(18), 4096);
    EXPECT_EQ(updates[1].Dword(20), 4096u);
    EXPECT_EQ(updates[1].Word(18), 1904);
    EXPECT_EQ(updates[2].Dword(20), 2u * 0x3F);  // the checksum word
    EXPECT_EQ(Device().shadow_ram()[2999], static_cast<uint16_t>(2999 * 7));
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(VekWriteEepromImage(handle_, image.data(), 3000, FALSE, nullptr), VEK_SUCCESS);
}

// A chunk the firmware refuses goes word by word, skipping the words the
// reference image already holds.
TEST_F(Module8Test, RefusedChunkGoesWordByWord) {
    OpenOne("read-only=0x10");
    std::vector<uint16_t> reference(Device().shadow_ram().begin(), Device().shadow_ram().begin() + 2048);
    std::vector<uint16_t> image = reference;
    image[0x10] = 0x1111;  // read-only: refused, skipped over
    image[0x500] = 0x2222;
    EXPECT_EQ(VekWriteSharedEepromImage(handle_, image.data(), 2048, FALSE, FALSE, reference.data()), VEK_SUCCESS);
    EXPECT_EQ(Device().shadow_ram()[0x500], 0x2222);
    EXPECT_NE(Device().shadow_ram()[0x10], 0x1111);
    // One refused chunk, the two words, the checksum.
    EXPECT_EQ(Commands(0x0703).size(), 4u);
}

// Size code 7 is 65,536 words: the count does not wrap to 0.
TEST_F(Module8Test, LargestShadowRamKeepsItsSize) {
    OpenOne("sr-size=7 words=0xFFFF:0x5A5A");
    uint32_t size = 0;
    EXPECT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 65536u);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0xFFFF, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x5A5A);
}

TEST_F(Module8Test, PointerWords) {
    OpenOne();
    const struct {
        uint32_t word;
        BOOLEAN pointer;
    } cases[] = {{3, FALSE}, {4, TRUE}, {15, TRUE}, {16, FALSE}, {22, TRUE}, {24, FALSE}, {80, TRUE}, {81, FALSE}};
    for (const auto& c : cases) EXPECT_EQ(VekIsEepromWordPointer(handle_, c.word), c.pointer) << c.word;
}

TEST_F(Module8Test, NvmCommandsInTheReducedLayout) {
    OpenOne();
    solk_hw* hw = Hw();
    (void)solk_aq_erase_nvm(hw, 5, nullptr);
    ASSERT_EQ(Commands(0x0702).size(), 1u);
    const Descriptor erase = Commands(0x0702).back();
    EXPECT_EQ(erase.Byte(17), 5);
    EXPECT_EQ(erase.Word(18), 0xFFFF);
    EXPECT_EQ(erase.Dword(20), 0u);
    // Under the adapter's ownership the shared code's own take is a no-op.
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(solk_nvm_validate_checksum(hw), MERX_SUCCESS);
    EXPECT_TRUE(Device().nvm_held());
    EXPECT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_FALSE(Device().nvm_held());
    EXPECT_EQ(solk_nvm_validate_checksum(hw), MERX_SUCCESS);
    EXPECT_EQ(solk_aq_read_nvm(hw, 0, 0x1000000, 2, nullptr, true, nullptr), MERX_ERR_INVALID_PARAM);
}

// The shared code's buffered read crosses a sector in two reads, the last
// one marked; the feature-configuration commands read and write records of
// id, two reserved bytes and value, the write with a buffer for the firmware.
TEST_F(Module8Test, BufferedReadsAndFeatureConfigurationInTheSharedCode) {
    OpenOne();
    solk_hw* hw = Hw();
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, TRUE), VEK_SUCCESS);
    for (uint32_t i = 0; i < 6; ++i) Device().shadow_ram()[2045 + i] = static_cast<uint16_t>(0x1A2B + 0x1111 * i);
    const size_t reads = Commands(0x0701).size();
    uint16_t words[6] = {};
    uint16_t count = 6;
    ASSERT_EQ(solk_read_sr_buf_aq(hw, 2045, &count, words), MERX_SUCCESS);
    EXPECT_EQ(count, 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(words[i], static_cast<uint16_t>(0x1A2B + 0x1111 * i)) << i;
    const std::vector<Descriptor> pieces = Commands(0x0701);
    ASSERT_EQ(pieces.size(), reads + 2);
    EXPECT_EQ(pieces[reads].Byte(16) & 1, 0);
    EXPECT_EQ(pieces.back().Byte(16) & 1, 1);

    uint8_t record[6] = {};
    uint16_t elements = 0;
    ASSERT_EQ(solk_aq_read_nvm_cfg(hw, 0, 0x0022, record, sizeof(record), &elements, nullptr), MERX_SUCCESS);
    EXPECT_EQ(elements, 1u);
    EXPECT_EQ(record[0] | record[1] << 8, 0x0022);
    EXPECT_EQ(record[4] | record[5] << 8, 0x93A4);
    const uint8_t change[6] = {0x21, 0x00, 0x00, 0x00, 0x5C, 0x6D};
    ASSERT_EQ(solk_aq_write_nvm_cfg(hw, 0, const_cast<uint8_t*>(change), sizeof(change), 1, nullptr), MERX_SUCCESS);
    EXPECT_EQ(Device().feature_config.at(0x0021), 0x6D5C);
    EXPECT_NE(Commands(0x0705).back().flags & 0x0400, 0);
    EXPECT_EQ(Commands(0x0705).back().Word(18), 1u);
    EXPECT_EQ(solk_aq_read_nvm_cfg(hw, 0, 0x0099, record, sizeof(record), &elements, nullptr), MERX_ERR_AQ_ERROR);
    ASSERT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);
}

TEST_F(Module8Test, ChecksumAnswerOtherThanBabaFails) {
    OpenOne("checksum-answer=0x1234");
    EXPECT_EQ(solk_nvm_validate_checksum(Hw()), MERX_ERR_NVM_CHECKSUM);
    ASSERT_EQ(solk_acquire_res(Hw(), MERX_RES_NVM, MERX_RES_WRITE), MERX_SUCCESS);
    EXPECT_EQ(solk_aq_nvm_checksum(Hw(), true, nullptr), MERX_ERR_NVM_CHECKSUM);
    solk_release_res(Hw(), MERX_RES_NVM);
}

TEST_F(Module8Test, WithoutTheShadowRamLevelThereIsNoShadowRam) {
    OpenOne("", 0x10000000u);
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(handle_, 0, &word), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(_VekSolkWriteSharedShadowRamImage(VekGetAdapterStructure(handle_), &word, 1, FALSE, FALSE, nullptr),
              0xC86A2014u);
    uint32_t size = 7;
    EXPECT_EQ(_VekSolkGetShadowRamSize(VekGetAdapterStructure(handle_), &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(Logged("ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized.")) << Log();
    // The image write's line begins with its percent sign, printed as it stands.
    EXPECT_TRUE(Logged("%ERROR: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init "
                       "level.\n"))
        << Log();
}

}  // namespace
}  // namespace module8_test
