// The manageability CRCs each NVM layout carries, checked and recomputed on
// images and on the adapter's NVM.
#include "nvmimage_fixture.h"

namespace nvmimage_test {
namespace crcs_cases {

constexpr uint16_t kQ301 = 0x100E;  // code 7
constexpr uint16_t kQ314 = 0x10D3;  // code 31
constexpr uint16_t kQ315 = 0x10A7;  // code 60
constexpr uint16_t kQ410 = 0x1521;  // code 65

std::vector<uint16_t> Plain(size_t words) {
    std::vector<uint16_t> nvm(words, 0x0000);
    SetChecksum(nvm);
    return nvm;
}

TEST_F(NvmImageTest, Q314CarriesNoCrcsAndReadsNothing) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ314, Plain(512), "family=q311");
    ASSERT_NE(handle, nullptr);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
    const uint32_t reads = Device().counters.eerd_reads;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(Device().counters.eerd_reads, reads);
    EXPECT_TRUE(WrittenWords().empty());
    EXPECT_EQ(VekGetAsfEepromSupport(handle, 0, 0), 1u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The mode field 010b of word 0x54 turns the sections on and the ASF1 area
// off: six sections are recomputed, no other word changes.
TEST_F(NvmImageTest, Q315SectionsWhenTheModeFieldSaysSo) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ315, Plain(256));
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(512, 0x0000);
    image[0x54] = 0x0200;
    const uint32_t pointers[] = {0x50, 0x57, 0x56, 0x58, 0x59, 0x5B};
    uint32_t section = 0x100;
    for (uint32_t pointer : pointers) {
        AddHeaderSection(image, pointer, section, 5, false);
        section += 0x10;
    }
    AddHeaderSection(image, 0x5A, 0x1F0, 5, false);  // not part of the layout
    std::vector<uint16_t> before = image;
    EXPECT_NE(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < image.size(); ++i) {
        if (image[i] != before[i]) changed.push_back(i);
    }
    EXPECT_EQ(changed, (std::vector<uint32_t>{0x100, 0x110, 0x120, 0x130, 0x140, 0x150}));
    for (uint32_t s = 0x100; s <= 0x150; s += 0x10) EXPECT_EQ(image[s] >> 8, HeaderSectionCrc(image, s)) << s;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    image[0x143] ^= 0x0100;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SECTION_CRC_INVALID);
    EXPECT_EQ(VekGetAsfEepromSupport(handle, 0, 0), 2u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

TEST_F(NvmImageTest, Q410Layout) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ410, Plain(256));
    ASSERT_NE(handle, nullptr);
    // No manageability base: nothing to check, whatever the rest holds.
    std::vector<uint16_t> image(512, 0x1357);
    image[0x51] = 0xFFFF;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    // A failing section at P + 3 is the answer when P + 7 is erased.
    image.assign(512, 0x0000);
    const uint32_t p = 0x100;
    image[0x51] = p;
    image[p + 12] = 0xFFFF;
    AddHeaderSection(image, p + 3, 0x180, 4, false);
    image[0x180] |= 0x5500;
    image[p + 7] = 0xFFFF;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SECTION_CRC_INVALID);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS)
        << "P + 7 erased does not count";
    EXPECT_EQ(image[0x180] >> 8, HeaderSectionCrc(image, 0x180));
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The first generation keeps one CRC over the ASF1 bytes from 0x80 in the
// high byte of word 0xF7.
TEST_F(NvmImageTest, Q301Asf1CrcIsCheckedAndFixed) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ301, Plain(256), "family=classic");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(256);
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x0101 * i + 0x2200);
    SetAsf1Crc(image, 0xF7, 0x80);
    const uint16_t right = image[0xF7];
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 256), VEK_SUCCESS);
    image[0x90] ^= 0x0010;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 256), 0xC86A202Bu);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), 256), VEK_SUCCESS);
    EXPECT_NE(image[0xF7], right);
    std::vector<uint16_t> expected = image;
    SetAsf1Crc(expected, 0xF7, 0x80);
    EXPECT_EQ(image[0xF7], expected[0xF7]);
    EXPECT_EQ(image[0xF7] & 0xFF, right & 0xFF) << "the low byte stays";
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 256), VEK_SUCCESS);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The Q311 keeps its ASF1 CRC in its own NVM: a spoiled byte there is
// found, and the update fixes it in the device.
TEST_F(NvmImageTest, Q311Asf1CrcInTheNvm) {
    std::vector<uint16_t> nvm(512, 0x0000);
    for (uint32_t i = 0x40; i < nvm.size(); ++i) nvm[i] = static_cast<uint16_t>(0x0303 * i);
    nvm[0xFA] = 0;
    nvm[0xFB] = 0;
    SetAsf1Crc(nvm, 0xF7, 0x80);
    nvm[0xA0] ^= 0x0400;  // spoiled after the CRC was taken
    SetChecksum(nvm);
    VEK_ADAPTER_HANDLE handle = OpenWith(0x105E, nvm, "family=q311");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_ASF1_CRC_INVALID);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    std::vector<uint16_t> now = Nvm();
    SetAsf1Crc(nvm, 0xF7, 0x80);
    EXPECT_EQ(now[0xF7], nvm[0xF7]);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

}  // namespace
}  // namespace nvmimage_test
