// The NVM words module 3 computes and writes on its own: the checksum it
// hands a caller, the SPI EEPROM's size word (word 0 bits 11:8 = log2 of the
// words - 6) in the NVM or in an image, and the ETrack ID halves; with the
// answers that name the pointer words. The EEPROM writes of a Q35x fail when
// the part's request is never granted.
#include "module3_fixture.h"
#include "vek_private.h"

namespace module3_test {
namespace nvm_writer_cases {

using NvmWriters = Module3Test;

constexpr uint16_t kQ503 = 0x1563;

// The Q503 family's registers take a 256 KB BAR.
std::string Wide(std::string line) {
    line.replace(line.find(":128K"), 5, ":256K");
    return line;
}

// Each family's checksum rule: the function whose image carries `checksum`
// holds the right word 0x3F (the model sums its image); the one beside it
// holds the same image with a wrong word 0x3F, and the checksum handed back
// is the right one either way.
TEST_F(NvmWriters, TheCalculatedChecksumIsTheOneWord0x3FMustHold) {
    const uint16_t families[] = {kQ351, kQ502, kQ503};
    const std::string image = "mac=001b21000e51 words=0x10:0x5a6b,0x21:0x1c2d";
    std::string description;
    for (unsigned i = 0; i < std::size(families); ++i) {
        description += Wide(TenGigabitLine(3 + 2 * i, families[i], "", image + " checksum"));
        description += Wide(TenGigabitLine(4 + 2 * i, families[i], "", image + ",0x3f:0x7e8f"));
    }
    Boot(description);
    for (unsigned i = 0; i < std::size(families); ++i) {
        SCOPED_TRACE(families[i]);
        const uint8_t good_bus = static_cast<uint8_t>(3 + 2 * i);
        const uint16_t right = Device(good_bus).nvm().Word(0x3F);
        ASSERT_NE(right, 0x7E8F);
        for (uint8_t bus : {good_bus, static_cast<uint8_t>(good_bus + 1)}) {
            VEK_ADAPTER_HANDLE handle = nullptr;
            ASSERT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
            uint16_t checksum = 0x1111;
            EXPECT_EQ(VekCalculateEepromChecksum(handle, &checksum),
                      bus == good_bus ? VEK_SUCCESS : VEK_VARN_EEPROM_IMAGE_BAD);
            EXPECT_EQ(checksum, right) << "bus " << unsigned(bus);
            EXPECT_EQ(Device(bus).nvm().Word(0x3F), bus == good_bus ? right : 0x7E8F) << "nothing is written";
            VekReleaseAdapter(handle);
        }
    }
}

// Word 0 keeps bits 15:12 and 7:0; bits 11:8 take the size code, in the
// NVM or in an image, and nothing else of the NVM changes.
TEST_F(NvmWriters, TheSizeWordTakesTheLogOfTheWords) {
    struct Case {
        uint16_t device;
        const char* words;     // nvm-words setting
        uint16_t expected;     // from word 0 = 0xA74C
        uint16_t from_image;   // from image word 0 = 0x96E1
    };
    const Case cases[] = {
        {kQ351, "512", 0xA34C, 0x93E1},
        {kQ352, "256", 0xA24C, 0x92E1},
        {kQ352, "2048", 0xA54C, 0x95E1},
        {kQ351, "16384", 0xA84C, 0x98E1},
    };
    std::string description;
    for (unsigned i = 0; i < std::size(cases); ++i) {
        description += TenGigabitLine(3 + i, cases[i].device, std::string("nvm-words=") + cases[i].words,
                                      "mac=001b21000e51 words=0x00:0xa74c checksum");
    }
    Boot(description);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.words);
        const uint8_t bus = static_cast<uint8_t>(3 + i);
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
        const std::vector<uint16_t> before = Device(bus).nvm().All();

        // First thing after the open: the part is known for SPI all the same.
        uint16_t image[3] = {0x96E1, 0x2B3C, 0x4D5E};
        BOOLEAN changed = FALSE;
        ASSERT_EQ(VekUpdateEepromSizeWord(handle, image, 3, &changed), VEK_SUCCESS);
        EXPECT_EQ(image[0], c.from_image);
        EXPECT_EQ(image[1], 0x2B3C);
        EXPECT_TRUE(changed);
        EXPECT_EQ(Device(bus).nvm().All(), before) << "an image update leaves the NVM";

        uint16_t size_word = 0;
        ASSERT_EQ(VekCalculateEepromSizeWord(handle, &size_word), VEK_SUCCESS);
        EXPECT_EQ(size_word, c.expected);
        EXPECT_EQ(VekVerifyEepromSizeWord(handle), VEK_VARN_EEPROM_SIZE_INCORRECT);

        ASSERT_EQ(VekUpdateEepromSizeWord(handle, nullptr, 0, &changed), VEK_SUCCESS);
        EXPECT_TRUE(changed);
        std::vector<uint16_t> after = before;
        after[0] = c.expected;
        EXPECT_EQ(Device(bus).nvm().All(), after) << "word 0 alone, the checksum is the caller's";
        EXPECT_EQ(VekVerifyEepromSizeWord(handle), VEK_SUCCESS);

        changed = TRUE;
        ASSERT_EQ(VekUpdateEepromSizeWord(handle, nullptr, 0, &changed), VEK_SUCCESS);
        EXPECT_FALSE(changed) << "a right word is not written again";
        VekReleaseAdapter(handle);
    }
}

TEST_F(NvmWriters, AFailedSizeWordWriteIsReportedAndChangesNothing) {
    Boot(TenGigabitLine(3, kQ351, "", "mac=001b21000e51 words=0x00:0xa74c checksum"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    Device().faults.grant_never = true;
    BOOLEAN changed = TRUE;
    const VEK_STATUS status = VekUpdateEepromSizeWord(handle_, nullptr, 0, &changed);
    EXPECT_NE(status, VEK_SUCCESS);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Device().nvm().Word(0), 0xA74C);
}

TEST_F(NvmWriters, WithoutTheEepromFlagNoSizeWordIsComputed) {
    Boot(TenGigabitLine(3, kQ351));
    ASSERT_EQ(Open(3, 0), VEK_SUCCESS);
    uint16_t size_word = 0x1234;
    EXPECT_EQ(VekCalculateEepromSizeWord(handle_, &size_word), VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(size_word, 0x1234);
}

// The ID's halves: the low one goes to word 0x2D, the high one to 0x2E.
// Read back, bit 15 of word 0x2E says which half leads.
TEST_F(NvmWriters, TheETrackIdTravelsInTwoHalves) {
    const uint16_t families[] = {kQ351, kQ502};
    std::string description;
    for (unsigned i = 0; i < std::size(families); ++i) {
        description += TenGigabitLine(3 + i, families[i], "", "mac=001b21000e51 words=0x2d:0x3c4b,0x2e:0x8a79 checksum");
    }
    Boot(description);
    for (unsigned i = 0; i < std::size(families); ++i) {
        SCOPED_TRACE(families[i]);
        const uint8_t bus = static_cast<uint8_t>(3 + i);
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
        uint32_t id = 0;
        ASSERT_EQ(VekReadETrackId(handle, &id), VEK_SUCCESS);
        EXPECT_EQ(id, 0x8A793C4Bu) << "word 0x2E leads when its bit 15 is set";

        ASSERT_EQ(VekWriteETrackId(handle, 0x1D2E3F4Au), VEK_SUCCESS);
        EXPECT_EQ(Device(bus).ShadowWord(0x2D), 0x3F4A);
        EXPECT_EQ(Device(bus).ShadowWord(0x2E), 0x1D2E);
        ASSERT_EQ(VekReadETrackId(handle, &id), VEK_SUCCESS);
        EXPECT_EQ(id, 0x3F4A1D2Eu) << "word 0x2D leads when 0x2E's bit 15 is clear";

        uint32_t offset = 0x55;
        EXPECT_EQ(VekGetOriginalETrackIdOffset(handle, &offset), VEK_SUCCESS);
        EXPECT_EQ(offset, 0u);
        VekReleaseAdapter(handle);
    }
}

// A write the part never takes is the ID's failure, and the high half is
// not written after a failed low one.
TEST_F(NvmWriters, AFailedETrackWriteIsReported) {
    Boot(TenGigabitLine(3, kQ351, "", "mac=001b21000e51 words=0x2d:0x3c4b,0x2e:0x8a79 checksum"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    Device().faults.grant_never = true;
    EXPECT_NE(VekWriteETrackId(handle_, 0x1D2E3F4Au), VEK_SUCCESS);
    EXPECT_EQ(Device().nvm().Word(0x2D), 0x3C4B);
    EXPECT_EQ(Device().nvm().Word(0x2E), 0x8A79);
}

// Words 0x03-0x0F and 0x2B hold pointers; the manageability level is 2 on
// every part.
TEST_F(NvmWriters, PointerWordsAndManageabilityLevel) {
    Boot(TenGigabitLine(3, kQ352));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    for (uint32_t word = 0; word <= 0x40; ++word) {
        const bool pointer = (word >= 0x03 && word <= 0x0F) || word == 0x2B;
        EXPECT_EQ(VekIsEepromWordPointer(handle_, word), pointer ? TRUE : FALSE) << word;
    }
    EXPECT_EQ(VekGetAsfEepromSupport(handle_, 0x1A2B, 0x3C4D), 2u);
}

}  // namespace nvm_writer_cases
}  // namespace module3_test
