// The manageability CRCs each NVM layout carries, checked and recomputed on
// images and on the adapter's NVM.
#include "nvmimage_fixture.h"

namespace nvmimage_test {
namespace crcs_cases {

// The device id picks the CRC layout, so a test opens an adapter of the wanted kind even when the
// words to check come from an image in memory.
constexpr uint16_t kQ301 = 0x100E;  // code 7
constexpr uint16_t kQ314 = 0x10D3;  // code 31
constexpr uint16_t kQ315 = 0x10A7;  // code 60
constexpr uint16_t kQ410 = 0x1521;  // code 65

// All words are zero except 0x3F, which SetChecksum turns into 0xBABA. It writes that word
// unconditionally, so `words` must be at least 0x40.
std::vector<uint16_t> Plain(size_t words) {
    std::vector<uint16_t> nvm(words, 0x0000);
    SetChecksum(nvm);
    return nvm;
}

TEST_F(NvmImageTest, Q314CarriesNoCrcsAndReadsNothing) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ314, Plain(512), "family=q311");
    ASSERT_NE(handle, nullptr);
    uint32_t size = 0;
    // Asked for before the counter is sampled, so that reads spent on finding the size are not
    // charged to the CRC calls below.
    ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
    const uint32_t reads = Device().counters.eerd_reads;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    // Success alone would not show that the layout is empty; an unchanged read counter proves that
    // neither call looked at the NVM.
    EXPECT_EQ(Device().counters.eerd_reads, reads);
    EXPECT_TRUE(WrittenWords().empty());
    EXPECT_EQ(VekGetAsfEepromSupport(handle, 0, 0), 1u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The mode field 010b of word 0x54 turns the sections on and the ASF1 area
// off: six sections are recomputed, no other word changes.
TEST_F(NvmImageTest, Q315SectionsWhenTheModeFieldSaysSo) {
    // The device has 256 words but the image has 512, with sections from 0x100 up, so the result
    // depends on the image and length passed in, not on the device's NVM.
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ315, Plain(256));
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(512, 0x0000);
    // 0x0200 puts 010b in bits 8-10, the mode field.
    image[0x54] = 0x0200;
    const uint32_t pointers[] = {0x50, 0x57, 0x56, 0x58, 0x59, 0x5B};
    uint32_t section = 0x100;
    // Sections follow the order of this list, 0x10 words apart: 0x50 names 0x100, 0x57 names
    // 0x110, up to 0x5B naming 0x150. Each is 5 words long with its CRC byte left at 0, so the
    // update has something to write in all six.
    for (uint32_t pointer : pointers) {
        AddHeaderSection(image, pointer, section, 5, false);
        section += 0x10;
    }
    // Its CRC byte stays 0 and wrong. The update must leave word 0x1F0 alone, and the later
    // validation must still succeed.
    AddHeaderSection(image, 0x5A, 0x1F0, 5, false);  // not part of the layout
    std::vector<uint16_t> before = image;
    EXPECT_NE(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < image.size(); ++i) {
        if (image[i] != before[i]) changed.push_back(i);
    }
    EXPECT_EQ(changed, (std::vector<uint32_t>{0x100, 0x110, 0x120, 0x130, 0x140, 0x150}));
    // HeaderSectionCrc counts the high byte of the first word as 0, so it gives the same answer
    // whether or not the CRC is already stored there.
    for (uint32_t s = 0x100; s <= 0x150; s += 0x10) EXPECT_EQ(image[s] >> 8, HeaderSectionCrc(image, s)) << s;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    // Word 3 of the section at 0x140, the one word 0x59 points to; its length and stored CRC stay
    // intact, so only the contents disagree.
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
    // 0xFFFF in word 0x51 means no base. The 0x1357 filler would not pass as valid sections, so
    // success shows that the check stopped here.
    image[0x51] = 0xFFFF;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
    // A failing section at P + 3 is the answer when P + 7 is erased.
    image.assign(512, 0x0000);
    const uint32_t p = 0x100;
    image[0x51] = p;
    image[p + 12] = 0xFFFF;
    AddHeaderSection(image, p + 3, 0x180, 4, false);
    // The first word becomes 0x5504: length 4 with 0x55 as a wrong CRC. OR is enough because
    // AddHeaderSection left the high byte at 0.
    image[0x180] |= 0x5500;
    image[p + 7] = 0xFFFF;
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SECTION_CRC_INVALID);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS)
        << "P + 7 erased does not count";
    // The update has to repair P + 3 even though the pointer at P + 7 is erased, and still report
    // success.
    EXPECT_EQ(image[0x180] >> 8, HeaderSectionCrc(image, 0x180));
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The first generation keeps one CRC over the ASF1 bytes from 0x80 in the
// high byte of word 0xF7.
TEST_F(NvmImageTest, Q301Asf1CrcIsCheckedAndFixed) {
    VEK_ADAPTER_HANDLE handle = OpenWith(kQ301, Plain(256), "family=classic");
    ASSERT_NE(handle, nullptr);
    std::vector<uint16_t> image(256);
    // A different value in each word, wrapping at 16 bits. Word 0xF7 starts as 0x19F7, so its low
    // byte 0xF7 can be recognised after the CRC is written above it.
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x0101 * i + 0x2200);
    // The 367 bytes run from 0x80 to 0x1EE, which is the low byte of word 0xF7. The CRC sits in
    // the very next byte and so does not cover itself.
    SetAsf1Crc(image, 0xF7, 0x80);
    const uint16_t right = image[0xF7];
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 256), VEK_SUCCESS);
    // Word 0x90 holds bytes 0x120 and 0x121, inside the area. A CRC-8 detects any single flipped
    // bit, so the recomputed value must differ from `right`.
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
    // The checksum covers words 0x00-0x3F only, so this change at 0xA0 can be noticed through the
    // ASF1 CRC alone.
    nvm[0xA0] ^= 0x0400;  // spoiled after the CRC was taken
    SetChecksum(nvm);
    VEK_ADAPTER_HANDLE handle = OpenWith(0x105E, nvm, "family=q311");
    ASSERT_NE(handle, nullptr);
    // A null image with length 0 selects the adapter's own NVM.
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_ASF1_CRC_INVALID);
    EXPECT_EQ(VekUpdateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    std::vector<uint16_t> now = Nvm();
    // `nvm` still holds the spoiled word, so the expected CRC is taken over the spoiled contents:
    // the update makes the CRC fit the data and does not restore the data.
    SetAsf1Crc(nvm, 0xF7, 0x80);
    EXPECT_EQ(now[0xF7], nvm[0xF7]);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The older layouts on an image: which words an update recomputes, with the
// values the areas give, and which status a spoiled area then answers.
TEST_F(NvmImageTest, OlderLayoutsRecomputeTheirOwnAreas) {
    struct Case {
        const char* name;
        uint16_t device_id;
        const char* keys;
        std::vector<std::pair<uint32_t, uint16_t>> words;  // set before the update
        std::vector<uint32_t> asf1;                        // CRC word, first byte
        std::vector<uint32_t> sections;                    // pointer words of header sections, laid out from 0x1C0
        // In ascending order, because the comparison loop collects the indexes that way.
        std::vector<uint32_t> changed;
        // Index of the word altered after the update. It must lie in the area whose status is
        // expected: 300 is in the ASF2 range but past the ASF1 bytes, and 0x50 is below the area
        // that starts at byte 0x100.
        uint32_t spoil;
        VEK_STATUS spoiled;
    };
    constexpr uint16_t kAsf2Section = 410;
    // Word 248 holds the section address with its bytes swapped: 410 is 0x019A and is stored as
    // 0x9A01.
    const uint16_t swapped_section = static_cast<uint16_t>(kAsf2Section >> 8 | (kAsf2Section & 0xFF) << 8);
    const Case cases[] = {
        {"Q302: ASF1 from byte 0x80, then ASF2", 0x1076, "family=classic", {{248, swapped_section}}, {0xF7, 0x80}, {},
         {0xF7, kAsf2Section + 92u}, 300, VEK_ASF2_CHECKSUM_INVALID},
        {"Q313, word 0x10 bit 0 set: ASF1 from byte 0x100", 0x108B, "family=q311", {{0x10, 0x0001}}, {0x137, 0x100},
         {}, {0x137}, 0x100, VEK_ASF1_CRC_INVALID},
        {"Q313, bit 0 clear: ASF1 from byte 0x80", 0x108B, "family=q311", {{0x10, 0x0000}}, {0xF7, 0x80}, {}, {0xF7},
         0x50, VEK_ASF1_CRC_INVALID},
        {"Q340LAN, sections off: ASF1 behind word 0x44, header 0x45", 0x1096, "family=q311",
         {{0x13, 0x0100}, {0x44, 0x0100}}, {0x1B7, 0x200}, {0x45}, {0x1B7, 0x1C0}, 0x1C2, VEK_SECTION_CRC_INVALID},
        {"Q340LAN, sections on: six headers, no ASF1", 0x1096, "family=q311", {{0x13, 0x0200}}, {},
         {0x45, 0x48, 0x44, 0x40, 0x46, 0x47}, {0x1C0, 0x1C8, 0x1D0, 0x1D8, 0x1E0, 0x1E8}, 0x1E9,
         VEK_SECTION_CRC_INVALID},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        VEK_ADAPTER_HANDLE handle = OpenWith(test.device_id, Plain(256), test.keys);
        ASSERT_NE(handle, nullptr);
        std::vector<uint16_t> image(512);
        for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x1357 + 0x0203 * i);
        // Cleared so that the filler is not taken for section addresses. This has to come before
        // the case's own words and AddHeaderSection, which fill in the pointers the case uses.
        for (uint32_t pointer : {0x40u, 0x44u, 0x45u, 0x46u, 0x47u, 0x48u, 248u}) image[pointer] = 0;
        for (const auto& [word, value] : test.words) image[word] = value;
        std::vector<uint32_t> sections;
        uint32_t section = 0x1C0;
        for (uint32_t pointer : test.sections) {
            AddHeaderSection(image, pointer, section, 5, false);
            sections.push_back(section);
            section += 8;
        }
        // Taken after all set-up, so the differences found below are the update's writes alone.
        const std::vector<uint16_t> before = image;
        EXPECT_NE(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
        ASSERT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
        std::vector<uint32_t> changed;
        for (uint32_t i = 0; i < image.size(); ++i) {
            if (image[i] != before[i]) changed.push_back(i);
        }
        EXPECT_EQ(changed, test.changed);
        if (!test.asf1.empty()) {
            std::vector<uint16_t> expected = image;
            SetAsf1Crc(expected, test.asf1[0], test.asf1[1]);
            EXPECT_EQ(image[test.asf1[0]], expected[test.asf1[0]]) << "the ASF1 CRC";
        }
        for (uint32_t s : sections) EXPECT_EQ(image[s] >> 8, HeaderSectionCrc(image, s)) << "section " << s;
        // The ASF2 area is two ranges, words 256-400 and 410-502, summed modulo 0x10000 with each
        // word's bytes swapped. Word 502 (410 + 92) is the one the update sets to bring the total
        // to zero.
        if (test.device_id == 0x1076) {
            uint16_t sum = 0;
            auto swap = [](uint16_t w) { return static_cast<uint16_t>(w >> 8 | (w & 0xFF) << 8); };
            for (uint32_t i = 256; i <= 400; ++i) sum = static_cast<uint16_t>(sum + swap(image[i]));
            for (uint32_t i = kAsf2Section; i <= kAsf2Section + 92u; ++i) sum = static_cast<uint16_t>(sum + swap(image[i]));
            EXPECT_EQ(sum, 0) << "the ASF2 area sums to zero";
        }
        EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), VEK_SUCCESS);
        // Flips bit 10. In the byte-swapped ASF2 sum this is bit 2, so the total is off by 4 and
        // no longer zero.
        image[test.spoil] ^= 0x0400;
        EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), 512), test.spoiled);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
        // Each case boots its own machine, so the library is shut down after the handle is
        // released and before the simulated machine under it is destroyed.
        VekExitOs();
        machine_.reset();
    }
}

}  // namespace
}  // namespace nvmimage_test
