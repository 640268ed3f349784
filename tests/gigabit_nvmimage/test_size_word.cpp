// The size word: its value for the EEPROM found, written into an image or
// the device, checked, and changed through the firmware on a Q311 that locks
// it.
#include "nvmimage_fixture.h"
#include "vek_flash.h"

namespace nvmimage_test {
namespace size_word_cases {

constexpr uint16_t kQ308 = 0x1019;  // code 13
constexpr uint16_t kQ311 = 0x105E;  // code 20
constexpr uint16_t kQ314 = 0x10D3;  // code 31
constexpr uint32_t kEecd = 0x10;

std::vector<uint16_t> ValidNvm(size_t words, uint16_t size_word) {
    std::vector<uint16_t> nvm(words, 0x0000);
    nvm[0x12] = size_word;
    SetChecksum(nvm);
    return nvm;
}

// 256 words with 8 address bits: the field is log2(256) - 6, less one on
// the parts before code 20, and bit 9 (16 address bits) clear. The older
// parts' NVM operations are not there yet, so the word goes into an image.
TEST_F(NvmImageTest, OlderPartsCountTheFieldOneLess) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ308, ValidNvm(256, 0xFFFF), "family=classic eecd=q302");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(0x40, 0xFFFF);
    BOOLEAN changed = FALSE;
    EXPECT_EQ(VekUpdateEepromSizeWord(handle, image.data(), 0x40, &changed), VEK_SUCCESS);
    EXPECT_EQ(changed, TRUE);
    EXPECT_EQ(image[0x12], 0xE5FF) << "bits 12:10 = 001b, bit 9 clear, the others kept";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// An image of exactly 0x12 words does not hold the word: the device's is
// read and written (on the Q311 through its firmware, the word being locked
// while the NVM is valid).
TEST_F(NvmImageTest, ShortImageLeavesTheWordToTheDevice) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ311, ValidNvm(1024, 0x0000), "family=q311");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(0x12, 0x1234);
    BOOLEAN changed = FALSE;
    EXPECT_EQ(VekUpdateEepromSizeWord(handle, image.data(), 0x12, &changed), VEK_SUCCESS);
    EXPECT_EQ(changed, TRUE);
    EXPECT_EQ(Nvm()[0x12], 0x1000) << "1024 words";
    EXPECT_EQ(image, std::vector<uint16_t>(0x12, 0x1234));
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The Q314 keeps the size in word 0x0F bits 11:8; an image write puts it
// there.
TEST_F(NvmImageTest, Q314ImageGetsItsSizeInWord0F) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ314, ValidNvm(16384, 0x0000), "family=q311");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image = Nvm();
    std::vector<uint16_t> reference = image;
    image[0x0F] = 0xA0B7;
    EXPECT_EQ(VekWriteEepromImage(handle, image.data(), 16384, TRUE, reference.data()), VEK_SUCCESS);
    EXPECT_EQ(Nvm()[0x0F], 0xA8B7);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// Where the stored settings do not hold (a wrong checksum) and the adapter
// is opened to change the NVM, an SPI part takes its size from word 0x12
// only when bits 15:14 read 01 (with bits 3:0 not 0, and bit 4 set on the
// Q315); otherwise it probes the chip. The word here says 4096 words (bits
// 13:10 = 6) of a 256-word chip, with each value of its bits 15:14.
TEST_F(NvmImageTest, OnlyASizeWordMarked01GivesTheSize) {
    struct Part {
        const char* name;
        uint16_t device_id;
        const char* keys;
    };
    const Part kParts[] = {{"Q311", kQ311, "family=q311"}, {"Q315", 0x10A7, ""}};
    for (const Part& part : kParts) {
        for (uint16_t signature = 0; signature < 4; ++signature) {
            SCOPED_TRACE(std::string(part.name) + ", bits 15:14 = " + std::to_string(signature));
            std::vector<uint16_t> nvm = ValidNvm(256, static_cast<uint16_t>(signature << 14 | 6u << 10 | 0x0015));
            nvm[0x3F] = static_cast<uint16_t>(nvm[0x3F] ^ 0x0101);
            if (machine_ != nullptr) {
                VekExitOs();
                machine_.reset();
            }
            Boot(module0_test::GigabitLine(2, part.device_id, NvmKey(nvm) + " " + part.keys));
            VEK_ADAPTER_HANDLE handle = Open(2, VEK_INIT_NVM | VEK_INIT_NVM_CHANGE);
            ASSERT_NE(handle, nullptr);
            uint32_t size = 0;
            EXPECT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
            EXPECT_EQ(size, signature == 1 ? 4096u : 256u);
            EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        }
    }
}

// A Microwire part has no size word: nothing is computed, and a device that
// checks the word (EECD bit 13) wants it 0. The families built so far all
// have SPI parts: the adapter's EEPROM is set to Microwire as the detection
// of an older part would.
TEST_F(NvmImageTest, MicrowirePartsHaveNoSizeWord) {
    for (uint16_t stored : {uint16_t{0x0000}, uint16_t{0x1234}}) {
        SCOPED_TRACE(stored);
        VEK_ADAPTER_HANDLE handle = OpenWith(kQ311, ValidNvm(256, stored), "family=q311");
        ASSERT_NE(handle, nullptr);
        uint32_t words = 0;
        ASSERT_EQ(VekGetEepromSize(handle, &words), VEK_SUCCESS);
        _VekHaptSetEepromType(handle, 0, 6);
        uint16_t value = 0xABCD;
        EXPECT_EQ(VekCalculateEepromSizeWord(handle, &value), VEK_SUCCESS);
        EXPECT_EQ(value, 0xABCD);
        std::vector<uint16_t> image(64, 0x5555);
        EXPECT_EQ(VekUpdateEepromSizeWord(handle, image.data(), 64, nullptr), VEK_SUCCESS);
        EXPECT_EQ(image[0x12], 0x5555);
        EXPECT_EQ(VekVerifyEepromSizeWord(handle), VEK_SUCCESS) << "the device does not check it";
        Device().faults.stuck_high[kEecd] = 1u << 13;
        EXPECT_EQ(VekVerifyEepromSizeWord(handle), stored == 0 ? VEK_SUCCESS : VEK_EEPROM_SIZE_INCORRECT);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

// Outside codes 13 to 20 (and the update above code 59) a part keeps no
// size word the library looks after: neither the value nor an image's word
// 0x12 is touched, and nothing is written to the NVM.
TEST_F(NvmImageTest, PartsOutsideTheSizeWordCodesLeaveItAlone) {
    struct Case {
        uint16_t device_id;
        const char* keys;
    };
    for (const Case& test : {Case{0x100E, "family=classic"}, Case{0x108B, "family=q311"}, Case{0x1096, "family=q311"}}) {
        SCOPED_TRACE(test.device_id);
        VEK_ADAPTER_HANDLE handle = OpenWith(test.device_id, ValidNvm(256, 0x2A5C), test.keys);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(handle->Functions.UpdateEepromSizeWord, _VekHaptGenericUpdateEepromSizeWord);
        const size_t mark = WriteMark();
        uint16_t value = 0xABCD;
        EXPECT_EQ(VekCalculateEepromSizeWord(handle, &value), VEK_SUCCESS);
        EXPECT_EQ(value, 0xABCD);
        std::vector<uint16_t> image(64, 0x5A3C);
        BOOLEAN changed = 2;
        EXPECT_EQ(VekUpdateEepromSizeWord(handle, image.data(), 64, &changed), VEK_SUCCESS);
        EXPECT_EQ(changed, 2) << "not reported either way";
        EXPECT_EQ(image, std::vector<uint16_t>(64, 0x5A3C));
        EXPECT_EQ(VekUpdateEepromSizeWord(handle, nullptr, 0, &changed), VEK_SUCCESS);
        EXPECT_EQ(Nvm()[0x12], 0x2A5C);
        EXPECT_TRUE(WrittenWords(mark).empty());
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

// A Q311 with a valid NVM of 1024 words that guards word 0x12, with words
// the patch borrows marked.
class LockedSizeWordTest : public NvmImageTest {
protected:
    VEK_ADAPTER_HANDLE OpenLocked(uint16_t size_word = 0x1000) {
        std::vector<uint16_t> nvm = ValidNvm(1024, size_word);
        nvm[0xF8] = 0x0F8F;
        for (uint32_t word = 0x200; word <= 0x243; ++word) nvm[word] = static_cast<uint16_t>(0xC000 + word);
        return OpenWith(kQ311, nvm, "family=q311 size-word-lock");
    }
    void ExpectBorrowedWordsBack() {
        const std::vector<uint16_t> nvm = Nvm();
        EXPECT_EQ(nvm[0xF8], 0x0F8F);
        for (uint32_t word = 0x200; word <= 0x243; ++word) EXPECT_EQ(nvm[word], 0xC000 + word) << word;
    }
};

TEST_F(LockedSizeWordTest, TheFirmwarePatchChangesTheLockedWord) {
    VEK_ADAPTER_HANDLE handle = OpenLocked();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekIsEepromSizeWordReadOnly(handle), TRUE);
    EXPECT_EQ(VekWriteEeprom16(handle, 0x12, 0x2222), VEK_SUCCESS);
    EXPECT_EQ(Nvm()[0x12], 0x1000) << "the host's write is ignored";
    const size_t mark = WriteMark();
    EXPECT_EQ(_VekQ311UpdateLockedSizeWord(handle, 0x1400, 580), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_TRUE(WrittenWords(mark).empty()) << "too small for the patch: nothing written";
    EXPECT_EQ(_VekQ311UpdateLockedSizeWord(handle, 0x1400, 581), VEK_SUCCESS);
    EXPECT_EQ(Device().firmware.patches_run, 1u);
    EXPECT_EQ(Nvm()[0x12], 0x1400);
    EXPECT_EQ(Nvm()[0x3F], 0x1400) << "the value the firmware copied; the caller fixes the checksum";
    ExpectBorrowedWordsBack();
    // Through the slot: the size of this part wants 4 in bits 13:10.
    BOOLEAN changed = FALSE;
    EXPECT_EQ(VekUpdateEepromSizeWord(handle, nullptr, 0, &changed), VEK_SUCCESS);
    EXPECT_EQ(changed, TRUE);
    EXPECT_EQ(Nvm()[0x12], 0x1000);
    EXPECT_EQ(Device().firmware.patches_run, 2u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(LockedSizeWordTest, AFirmwareThatFailsLeavesTheNvmAsItWas) {
    for (bool never_ends : {true, false}) {
        SCOPED_TRACE(never_ends ? "never ends" : "refuses");
        VEK_ADAPTER_HANDLE handle = OpenLocked();
        ASSERT_NE(handle, nullptr);
        const uint16_t checksum = Nvm()[0x3F];
        (never_ends ? Device().firmware.patch_never_ends : Device().firmware.patch_refused) = true;
        EXPECT_EQ(_VekQ311UpdateLockedSizeWord(handle, 0x1400, 1024), 0xC86A201Du);
        EXPECT_EQ(Nvm()[0x12], 0x1000);
        EXPECT_EQ(Nvm()[0x3F], checksum);
        ExpectBorrowedWordsBack();
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        VekExitOs();
        machine_.reset();
    }
}

// An image written over a guarded size word that names the wrong size (5 in
// bits 13:10 where 1024 words want 4): when the firmware refuses the locked
// change, the image write answers that failure and writes no word of the image (the rest
// of the image without its size word, under a valid checksum, would be
// reported as written).
TEST_F(LockedSizeWordTest, AnImageWhoseLockedSizeWordChangeFailsWritesNothing) {
    VEK_ADAPTER_HANDLE handle = OpenLocked(0x1400);
    ASSERT_NE(handle, nullptr);
    const std::vector<uint16_t> before = Nvm();
    std::vector<uint16_t> image = before;
    image[0x30] = 0x5A3C;
    Device().firmware.patch_refused = true;
    EXPECT_EQ(VekWriteEepromImage(handle, image.data(), 1024, TRUE, const_cast<uint16_t*>(before.data())),
              0xC86A201Du);
    EXPECT_EQ(Nvm(), before) << "the borrowed words are back and word 0x30 is not written";
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

}  // namespace
}  // namespace nvmimage_test
