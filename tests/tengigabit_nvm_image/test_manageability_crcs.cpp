// The CRC-8 values of the manageability sections behind the firmware
// pointer (word 0x0F), checked and rewritten in an image or in the NVM.
#include "nvm_image_fixture.h"

namespace tengigabit_nvm_image_test {
namespace crc_cases {

using ManageabilityCrcs = NvmImageTest;

constexpr uint32_t kWords = 1024;
constexpr uint16_t kFirmware = 0x100;
constexpr uint16_t kHeaderSection = 0x180;    // behind firmware + 5: length 4 in its low byte
constexpr uint16_t kFirmwareSection = 0x1A0;  // behind firmware + 6: length 5

uint8_t Crc(const std::vector<uint8_t>& bytes) {
    uint8_t crc = 0;
    for (uint8_t byte : bytes) crc = Global_CrcTable[crc ^ byte];
    return crc;
}

// The header section's CRC counts its CRC byte as 0; the Q502 firmware
// section's leaves that byte out.
const uint8_t kHeaderCrc = Crc({0x04, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
const uint8_t kFirmwareCrc = Crc({0x05, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F});

// A Q502 NVM whose sections carry `header_crc` and `firmware_crc`.
std::vector<uint16_t> Q502Image(uint8_t header_crc, uint8_t firmware_crc) {
    std::vector<uint16_t> image(kWords);
    for (uint32_t i = 0; i < kWords; ++i) image[i] = static_cast<uint16_t>(0x6000 + i);
    image[0x0F] = kFirmware;
    for (uint32_t k : {0u, 7u, 8u, 10u}) image[kFirmware + k] = 0;
    image[kFirmware + 5] = kHeaderSection;
    image[kFirmware + 6] = kFirmwareSection;
    const uint16_t header[] = {static_cast<uint16_t>(header_crc << 8 | 0x04), 0x3412, 0x7856, 0xBC9A};
    const uint16_t firmware[] = {static_cast<uint16_t>(firmware_crc << 8 | 0x05), 0x4321, 0x8765, 0xCBA9, 0x0FED};
    for (uint32_t i = 0; i < 4; ++i) image[kHeaderSection + i] = header[i];
    for (uint32_t i = 0; i < 5; ++i) image[kFirmwareSection + i] = firmware[i];
    return image;
}

// The words the sections need, as a description key; the others read 0.
std::string WordsKey(const std::vector<uint16_t>& image) {
    std::string text = "words=0xf:" + std::to_string(image[0x0F]);
    const uint32_t ranges[][2] = {{kFirmware, kFirmware + 11u}, {kHeaderSection, kHeaderSection + 4u},
                                  {kFirmwareSection, kFirmwareSection + 5u}};
    for (const auto& range : ranges) {
        for (uint32_t i = range[0]; i < range[1]; ++i) text += "," + std::to_string(i) + ":" + std::to_string(image[i]);
    }
    return text;
}

TEST_F(ManageabilityCrcs, Q502SectionsAreVerifiedAndUpdatedInAnImage) {
    Boot(TenGigabitLine(3, kQ502, "mac=0a1b2c3d4e5f checksum"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    struct Case {
        const char* what;
        std::vector<uint16_t> image;
        VEK_STATUS verified;
    };
    std::vector<uint16_t> blank = Q502Image(kHeaderCrc, kFirmwareCrc);
    blank[kFirmware + 6] = 0xFFFF;
    std::vector<uint16_t> none = Q502Image(0x11, 0x22);
    none[0x0F] = 0xFFFF;
    const Case cases[] = {
        {"both right", Q502Image(kHeaderCrc, kFirmwareCrc), VEK_SUCCESS},
        {"header section wrong", Q502Image(kHeaderCrc ^ 0x01, kFirmwareCrc), VEK_SECTION_CRC_INVALID},
        {"firmware section wrong", Q502Image(kHeaderCrc, kFirmwareCrc ^ 0x80), VEK_SECTION_CRC_INVALID},
        {"firmware section blank", blank, VEK_VARN_EEPROM_READ_FAILED},
        {"no firmware", none, VEK_SUCCESS},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image = c.image;
        EXPECT_EQ(VekValidateManageabilityCrcs(handle, image.data(), kWords), c.verified) << c.what;
        EXPECT_EQ(image, c.image) << c.what << ": verifying changes nothing";
    }
    std::vector<uint16_t> image = Q502Image(0x11, 0x22);
    ASSERT_EQ(VekUpdateManageabilityCrcs(handle, image.data(), kWords), VEK_SUCCESS);
    EXPECT_EQ(image, Q502Image(kHeaderCrc, kFirmwareCrc));
    // More than a bank is a flash image, which needs both banks.
    std::vector<uint16_t> short_flash(3000, 0x0040);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, short_flash.data(), 3000), VEK_VARN_EEPROM_IMAGE_BAD);
}

TEST_F(ManageabilityCrcs, Q502SectionsAreUpdatedInTheNvm) {
    Boot(TenGigabitLine(3, kQ502, WordsKey(Q502Image(0x11, 0x22)) + " checksum"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SECTION_CRC_INVALID);
    ASSERT_EQ(VekUpdateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(Device(3).ShadowWord(kHeaderSection), kHeaderCrc << 8 | 0x04);
    EXPECT_EQ(Device(3).ShadowWord(kFirmwareSection), kFirmwareCrc << 8 | 0x05);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, nullptr, 0), VEK_SUCCESS);
}

// On the Q503 each word firmware + k (k 1-7) that is a valid value v names a
// section at firmware + k + v, with its length in its first word and its
// CRC in the high byte of the word after it.
TEST_F(ManageabilityCrcs, Q503SectionsFollowTheFirmwareOffsets) {
    Boot(TenGigabitLine(3, kQ503, "mac=0a1b2c3d4e5f checksum"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    auto image_with = [](uint8_t module_crc, uint8_t section_crc) {
        std::vector<uint16_t> image(kWords);
        for (uint32_t i = 0; i < kWords; ++i) image[i] = static_cast<uint16_t>(0x7000 + i);
        image[0x0F] = kFirmware;
        image[kFirmware] = 8;  // the module's own words 0x100-0x107
        for (uint32_t k = 1; k <= 7; ++k) image[kFirmware + k] = k == 3 ? 0x40 : 0xFFFF;
        image[kFirmware + 8] = static_cast<uint16_t>(module_crc << 8);
        const uint32_t section = kFirmware + 3 + 0x40;
        image[section] = 3;
        image[section + 1] = 0x2B1A;
        image[section + 2] = 0x4D3C;
        image[section + 3] = static_cast<uint16_t>(section_crc << 8);
        return image;
    };
    std::vector<uint8_t> module_bytes = {0x08, 0x00};
    for (uint32_t k = 1; k <= 7; ++k) {
        module_bytes.push_back(k == 3 ? 0x40 : 0xFF);
        module_bytes.push_back(k == 3 ? 0x00 : 0xFF);
    }
    const uint8_t module_crc = Crc(module_bytes);
    const uint8_t section_crc = Crc({0x03, 0x00, 0x1A, 0x2B, 0x3C, 0x4D});
    std::vector<uint16_t> wrong = image_with(module_crc, section_crc ^ 0x10);
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, wrong.data(), kWords), VEK_FIRMWARE_CRC_INVALID);
    ASSERT_EQ(VekUpdateManageabilityCrcs(handle, wrong.data(), kWords), VEK_SUCCESS);
    EXPECT_EQ(wrong, image_with(module_crc, section_crc));
    EXPECT_EQ(VekValidateManageabilityCrcs(handle, wrong.data(), kWords), VEK_SUCCESS);
}

}  // namespace crc_cases
}  // namespace tengigabit_nvm_image_test
