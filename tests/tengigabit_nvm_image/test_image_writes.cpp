// Whole images written into the NVM: the adapter's own words kept, the
// buffer write with its word-by-word fallback, and the keep-configuration
// write over the shared code's protected blocks.
#include "nvm_image_fixture.h"

namespace tengigabit_nvm_image_test {
namespace image_write_cases {

using ImageWrites = NvmImageTest;

constexpr uint32_t kWords = 256;

// The buffer write's first word fails: the word-by-word write that follows
// leaves out every word equal to the previous image (the NVM keeps its own
// value there) and ends at the next word that fails, before the checksum
// update could commit a half-written image.
TEST_F(ImageWrites, WordByWordSkipsUnchangedWordsAndStopsAtTheFirstFailure) {
    const std::string keys =
        "nvm-words=256 mac=0a1b2c3d4e5f words=0x40:0x1357,0x50:0x2468,0x51:0x3579,0x52:0x468a,0x53:0x579b checksum";
    Boot(TenGigabitLine(3, kQ502, keys) + TenGigabitLine(4, kQ502, keys));
    struct Case {
        uint8_t bus;
        bool faults;
        VEK_STATUS status;
    };
    for (const Case& c : {Case{3, false, VEK_SUCCESS}, Case{4, true, VEK_VARN_EEPROM_WRITE_FAILED}}) {
        VEK_ADAPTER_HANDLE handle = Open(c.bus);
        TengigabitDevice& device = Device(c.bus);
        const std::vector<uint16_t> nvm = ReadAll(handle);
        ASSERT_EQ(nvm.size(), kWords);
        // The caller's last image: word 0x40 as the image has it, though the
        // NVM has changed since.
        std::vector<uint16_t> previous = nvm;
        previous[0x40] = 0x9BDF;
        std::vector<uint16_t> image = nvm;
        image[0x40] = 0x9BDF;
        image[0x50] = 0xC1D2;
        image[0x51] = 0xC3D4;
        image[0x52] = 0xC5D6;
        image[0x53] = 0xC7D8;
        const uint32_t before = device.counters.eewr_writes;
        // The buffer's word 0 fails; then 0x50 and 0x51 are written and 0x52 fails.
        if (c.faults) device.faults.eewr_failures = {before + 1, before + 4};
        EXPECT_EQ(VekWriteEepromImage(handle, image.data(), kWords, TRUE, previous.data()), c.status);
        if (c.faults) {
            EXPECT_EQ(device.counters.eewr_writes, before + 4);
            EXPECT_EQ(device.ShadowWord(0x40), 0x1357) << "equal to the previous image: skipped";
            EXPECT_EQ(device.ShadowWord(0x50), 0xC1D2);
            EXPECT_EQ(device.ShadowWord(0x51), 0xC3D4);
            EXPECT_EQ(device.ShadowWord(0x52), 0x468A) << "the failed word";
            EXPECT_EQ(device.ShadowWord(0x53), 0x579B) << "after the failure: not written";
            EXPECT_EQ(device.counters.commits, 0u) << "no checksum update, no commit";
            EXPECT_EQ(device.nvm().Word(0x50), 0x2468);
        } else {
            EXPECT_EQ(device.counters.eewr_writes, before + kWords + 1) << "every word, then the checksum";
            EXPECT_EQ(device.counters.commits, 1u);
            for (uint32_t word : {0x40u, 0x50u, 0x51u, 0x52u, 0x53u}) EXPECT_EQ(device.nvm().Word(word), image[word]);
            EXPECT_EQ(VekValidateEepromChecksum(handle), VEK_SUCCESS);
        }
    }
}

// A shared image keeps the running NVM's module pointers (Q503: words 0x40
// and 0x3A, 0x04, 0x05) and bits 8-10 of word 0, each only where the NVM's
// word is a valid pointer.
TEST_F(ImageWrites, AQ503ImageKeepsTheRunningModulePointersAndControlBits) {
    const std::string common = "nvm-words=256 mac=0a1b2c3d4e5f checksum words=0x00:0x0512,0x04:0x0123,0x05:0x0234,";
    Boot(TenGigabitLine(3, kQ503, common + "0x40:0x0345,0x3a:0x0456") +
         TenGigabitLine(4, kQ503, common + "0x40:0xffff,0x3a:0x0000"));
    for (uint8_t bus : {3, 4}) {
        VEK_ADAPTER_HANDLE handle = Open(bus);
        ASSERT_EQ(VekGetFlashProgrammingMode(handle), 2u) << "no flash fitted: not the direct mode";
        TengigabitDevice& device = Device(bus);
        std::vector<uint16_t> image = ReadAll(handle);
        image[0x00] = 0x0A21;  // bits 8-10 are 010 here, 101 in the NVM
        image[0x04] = 0x0567;
        image[0x05] = 0x0678;
        image[0x40] = 0x0789;
        image[0x3A] = 0x089A;
        image[0x70] = 0x09AB;
        const uint32_t commits = device.counters.commits;
        ASSERT_EQ(VekWriteEepromImage(handle, image.data(), kWords, TRUE, nullptr), VEK_SUCCESS);
        EXPECT_EQ(device.counters.commits, commits + 1);
        EXPECT_EQ(device.ShadowWord(0x00), 0x0D21) << "bits 8-10 from the NVM, the rest from the image";
        EXPECT_EQ(device.ShadowWord(0x04), 0x0123);
        EXPECT_EQ(device.ShadowWord(0x05), 0x0234);
        EXPECT_EQ(device.ShadowWord(0x70), 0x09AB);
        if (bus == 3) {
            EXPECT_EQ(device.ShadowWord(0x40), 0x0345);
            EXPECT_EQ(device.ShadowWord(0x3A), 0x0456);
        } else {
            EXPECT_EQ(device.ShadowWord(0x40), 0x0789) << "a blank pointer is not kept";
            EXPECT_EQ(device.ShadowWord(0x3A), 0x089A) << "nor a zero one";
        }
        EXPECT_EQ(VekValidateEepromChecksum(handle), VEK_SUCCESS);
    }
}

// Keep flag 0: the image gets the adapter's LAN addresses, its word-0x06
// section address and its six words behind 0x28, and loses its alternate
// addresses; the buffer takes as many words as it holds.
TEST_F(ImageWrites, TheBufferGetsTheImageWithTheAdaptersOwnWords) {
    Boot(TenGigabitLine(3, kQ502, "nvm-words=256 mac=0a1b2c3d4e5f words=0x71:0x7261,0x72:0x7463,0x73:0x7665,"
                                  "0x28:0xb0,0xb0:0xa1b2,0xb1:0xa3b4,0xb2:0xa5b6,0xb3:0xa7b8,0xb4:0xa9ba,0xb5:0xabbc"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    std::vector<uint16_t> image(0x100);
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x3100 + i);
    image[0x06] = 0x40;  // section address at 0x51-0x53
    image[0x09] = 0x90;
    image[0x0A] = 0x98;
    image[0x28] = 0xC0;
    image[0x37] = 0xE0;
    std::vector<uint16_t> buffer(0xF0, 0x5A5A);
    ASSERT_EQ(VekWriteEepromImageToBuffer(handle, image.data(), 0x100, FALSE, buffer.data(), 0xF0), VEK_SUCCESS);
    std::vector<uint16_t> expected(0xF0);
    for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint16_t>(0x3100 + i);
    for (uint32_t word : {0x06u, 0x09u, 0x0Au, 0x28u, 0x37u}) expected[word] = image[word];
    const uint16_t lan[2][3] = {{0x1B0A, 0x3D2C, 0x5F4E}, {0x1B0A, 0x3D2C, 0x604E}};
    for (uint32_t i = 0; i < 3; ++i) {
        expected[0x91 + i] = lan[0][i];
        expected[0x99 + i] = lan[1][i];
        expected[0x51 + i] = static_cast<uint16_t>(0x7261 + 0x202 * i);
    }
    const uint16_t kept[6] = {0xA1B2, 0xA3B4, 0xA5B6, 0xA7B8, 0xA9BA, 0xABBC};
    for (uint32_t i = 0; i < 6; ++i) {
        expected[0xC0 + i] = kept[i];
        expected[0xE0 + i] = 0xFFFF;
    }
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(VekWriteEepromImageToBuffer(handle, image.data(), 0x100, FALSE, nullptr, 0xF0), VEK_VARN_EEPROM_IMAGE_BAD);
}

// Protected blocks of a Q502 (selector 0x80: the block behind word 0x17,
// four words long as word 0xB1 = 8 says).
TEST_F(ImageWrites, KeepConfigCarriesProtectedBlocksOrRefusesAMismatch) {
    Boot(TenGigabitLine(3, kQ502, "nvm-words=256 mac=0a1b2c3d4e5f words=0x17:0xb0,0xb0:0x1122,0xb1:0x0008,"
                                  "0xb2:0x3344,0xb3:0x5566 checksum") +
         TenGigabitLine(4, kQ351, "mac=0a1b2c3d4e5f checksum"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    TengigabitDevice& device = Device(3);
    std::vector<uint16_t> image = ReadAll(handle);
    image[0xB0] = 0x7788;
    image[0xB2] = 0x99AA;
    image[0xB3] = 0xBBCC;
    image[0xC0] = 0xDDEE;

    std::vector<uint16_t> longer = image;
    longer[0xB1] = 0x000C;  // six words in the new image
    const std::vector<uint16_t> untouched = longer;
    const uint32_t writes = device.counters.eewr_writes;
    EXPECT_EQ(VekWriteEepromImageKeepConfig(handle, longer.data(), kWords, 1, nullptr, 0x80, nullptr, 0),
              0xC86A2037u);
    EXPECT_EQ(longer, untouched);
    EXPECT_EQ(device.counters.eewr_writes, writes) << "nothing written";

    ASSERT_EQ(VekWriteEepromImageKeepConfig(handle, image.data(), kWords, 1, nullptr, 0x80, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(image[0xB0], 0x1122) << "the block comes from the running NVM";
    EXPECT_EQ(image[0xB3], 0x5566);
    for (uint32_t word : {0xB0u, 0xB1u, 0xB2u, 0xB3u}) EXPECT_EQ(device.nvm().Word(word), image[word]) << word;
    EXPECT_EQ(device.nvm().Word(0xC0), 0xDDEE) << "the rest is the new image";

    VEK_ADAPTER_HANDLE q351 = Open(4);
    EXPECT_EQ(VekWriteEepromImageKeepConfig(q351, image.data(), kWords, 1, nullptr, 0x80, nullptr, 0),
              VEK_NOT_IMPLEMENTED)
        << "its shared code lists no protected blocks";
}

}  // namespace image_write_cases
}  // namespace tengigabit_nvm_image_test
