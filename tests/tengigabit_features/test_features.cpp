// The Q503EM_a's feature-configuration records carried from the device into
// a new image, the records and immediate fields written through the
// firmware's command 0x3A, one immediate field written into an image or the
// NVM, the firmware status and version, the PHY reset veto and which slots
// each part gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/i2c/i2c_bus.h"
#include "features_fixture.h"

namespace tengigabit_features_test {
namespace {

// The device's section at word 0x100: three records, the last one an id the
// image below lacks.
constexpr const char* kDeviceFeatures =
    "0x49:0x100,0x100:6,0x101:0x1A2B,0x102:0x1111,0x103:0x3C4D,0x104:0x2222,0x105:0x5E6F,0x106:0x3333";
// Immediate fields at word 0x120: ids 0x42 and 0x43.
constexpr const char* kImmediateFields = "0x4E:0x120,0x120:4,0x121:0x0042,0x122:0x0A0A,0x123:0x0043,0x124:0x0B0B";

constexpr uint32_t kImageWords = 0x1000;
constexpr uint32_t kImageSection = 0x800;  // sector 1 of the image

// A new image whose section sits in its second 4 KB sector: an id the
// device has (0x3C4D), one it has not (0x7A7B), one it has (0x1A2B); the
// rest of the image a pattern.
std::vector<uint16_t> NewImage() {
    std::vector<uint16_t> image(kImageWords);
    for (uint32_t i = 0; i < kImageWords; ++i) image[i] = static_cast<uint16_t>(0x9000 + i * 3);
    image[0x49] = 0x8001;
    const uint16_t section[] = {6, 0x3C4D, 0xAAAA, 0x7A7B, 0xBBBB, 0x1A2B, 0xCCCC};
    std::memcpy(&image[kImageSection], section, sizeof(section));
    return image;
}

TEST_F(FeaturesTest, PreservationCarriesTheDeviceValuesIntoTheImageRecordsOfTheSameId) {
    OpenDevice(kQ503EmA, kDeviceFeatures);
    std::vector<uint16_t> image = NewImage();
    std::vector<uint16_t> expected = image;
    expected[kImageSection + 2] = 0x2222;  // 0x3C4D takes the device's value
    expected[kImageSection + 6] = 0x1111;  // 0x1A2B too; 0x7A7B keeps its own, 0x5E6F is dropped
    ASSERT_EQ(VekPreserveFeatureConfig(handle_, image.data(), kImageWords), VEK_SUCCESS) << Log();
    EXPECT_EQ(image, expected);

    // The device's list ends early at an id of 0xFFFF.
    uint8_t records[16];
    std::memset(records, 0x5A, sizeof(records));
    uint32_t count = 4;
    ASSERT_EQ(_VekVarnReadNvmConfig(handle_, records, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 3u);
    const uint8_t first[4] = {0x1A, 0x2B, 0x11, 0x11};
    EXPECT_EQ(std::memcmp(records, first, 4), 0);
    EXPECT_EQ(records[12], 0x5A) << "nothing past the records read";
    count = 2;
    EXPECT_EQ(_VekVarnReadNvmConfig(handle_, records, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
}

TEST_F(FeaturesTest, PreservationWithoutUsableSectionsLeavesTheImageAlone) {
    struct Case {
        const char* device;         // the device's NVM words
        uint32_t image_pointer;     // word 0x49 of the image
        uint16_t image_length;      // the image section's length word
        VEK_STATUS status;
        const char* message;
    };
    const Case cases[] = {
        {"0x49:0x7FFF", 0x8001, 6, VEK_FEATURE_NOT_ENABLED_IN_HW, nullptr},
        {"0x49:0x100,0x100:1", 0x8001, 6, VEK_FEATURE_NOT_ENABLED_IN_HW,
         "No preservation of Feature Configuration on device.\n"},
        {kDeviceFeatures, 0xFFFF, 6, VEK_FEATURE_NOT_ENABLED_IN_HW, nullptr},
        {kDeviceFeatures, 0x8001, 0, VEK_FEATURE_NOT_ENABLED_IN_HW,
         "No preservation of Feature Configuration in the image.\n"},
        {kDeviceFeatures, 0x8002, 6, VEK_FLASH_IMAGE_BAD, nullptr},          // starts past the image
        {kDeviceFeatures, 0x8001, 0x800, VEK_FLASH_IMAGE_BAD, nullptr},      // records run past it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        OpenDevice(kQ503EmA, c.device);
        std::vector<uint16_t> image = NewImage();
        image[0x49] = static_cast<uint16_t>(c.image_pointer);
        image[kImageSection] = c.image_length;
        const std::vector<uint16_t> before = image;
        EXPECT_EQ(VekPreserveFeatureConfig(handle_, image.data(), kImageWords), c.status);
        EXPECT_EQ(image, before);
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << Log();
        }
        EndMachine();
    }
}

TEST_F(FeaturesTest, TheFirmwareWritesRecordsAndImmediateFieldsIntoTheNvm) {
    OpenDevice(kQ503EmA, std::string(kDeviceFeatures) + "," + kImmediateFields);
    std::vector<uint8_t> buffer(2048, 0x77);
    const uint8_t features[] = {0x5E, 0x6F, 0x4D, 0x4E, 0x1A, 0x2B, 0x0F, 0x1E};
    std::memcpy(buffer.data(), features, sizeof(features));
    const uint32_t commits = Device().counters.commits;
    ASSERT_EQ(VekWriteNvmFeatureConfig(handle_, buffer.data(), sizeof(features), 0), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().nvm().Word(0x106), 0x4D4E);
    EXPECT_EQ(Device().nvm().Word(0x102), 0x0F1E);
    EXPECT_EQ(Device().nvm().Word(0x104), 0x2222);
    EXPECT_EQ(Device().counters.commits, commits + 1);

    const uint8_t fields[] = {0x00, 0x43, 0x61, 0x62};
    std::memcpy(buffer.data(), fields, sizeof(fields));
    ASSERT_EQ(VekWriteNvmImmediateFields(handle_, buffer.data(), sizeof(fields), 0), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().nvm().Word(0x124), 0x6162);
    EXPECT_EQ(Device().nvm().Word(0x122), 0x0A0A);

    // An id the section lacks: the firmware refuses the whole block.
    const uint8_t unknown[] = {0x00, 0x42, 0x01, 0x02, 0x00, 0x44, 0x03, 0x04};
    std::memcpy(buffer.data(), unknown, sizeof(unknown));
    EXPECT_EQ(VekWriteNvmImmediateFields(handle_, buffer.data(), sizeof(unknown), 0), VEK_FLASH_WRITE_FAILED);
    EXPECT_EQ(Device().nvm().Word(0x122), 0x0A0A);
    EXPECT_TRUE(Logged("Failed to write byte 0x0, breaking!\n")) << Log();
    EXPECT_EQ(VekReadNvmFeatureConfig(handle_, 0, buffer.data(), 16, nullptr), 1u);
    uint16_t size = 0;
    EXPECT_EQ(VekReadNvmFeatureConfig(handle_, 0, buffer.data(), 16, &size), VEK_NOT_IMPLEMENTED);
}

// The records go behind the 12-byte block and no further: the control and
// firmware-status registers past the window stay as they are.
TEST_F(FeaturesTest, AWriteKeepsToTheCallersBytesAndTheWindow) {
    OpenDevice(kQ503EmA, kDeviceFeatures);
    std::vector<uint8_t> buffer = Pattern(2048);
    buffer[0] = 0x1A;
    buffer[1] = 0x2B;
    Device().Set(0x1580C + 4, 0x5A6B7C8D);
    Device().Set(0x15F0C, 0x00000200);
    ASSERT_EQ(VekWriteNvmFeatureConfig(handle_, buffer.data(), 4, 0), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().nvm().Word(0x102), static_cast<uint16_t>(buffer[2] << 8 | buffer[3]));
    EXPECT_EQ(Device().Peek(0x1580C + 4), 0x5A6B7C8Du);

    const size_t commands = Device().host_commands.size();
    EXPECT_EQ(VekWriteNvmFeatureConfig(handle_, buffer.data(), 1781, 0), VEK_INVALID_PARAMETER);
    EXPECT_EQ(Device().host_commands.size(), commands);
    EXPECT_EQ(Device().Peek(0x1580C + 4), 0x5A6B7C8Du);
    // The largest block fills the window to its end; the firmware finds ids
    // it does not know in it and refuses.
    EXPECT_EQ(VekWriteNvmFeatureConfig(handle_, buffer.data(), 1780, 0), VEK_FLASH_WRITE_FAILED);
    EXPECT_EQ(Device().Peek(0x15F0C) & ~0x200u, 0u);
    EXPECT_EQ(Device().host_commands.size(), commands + 1);
}

TEST_F(FeaturesTest, OneImmediateFieldGoesIntoTheImageOrTheNvm) {
    OpenDevice(kQ503EmA, kImmediateFields);
    std::vector<uint16_t> image(0x200, 0x1357);
    ASSERT_EQ(_VekVarnWriteImmediateField(handle_, 0x43, 0x2468, image.data(), 0x200), VEK_SUCCESS);
    EXPECT_EQ(image[0x124], 0x2468);
    EXPECT_EQ(std::count(image.begin(), image.end(), 0x1357), 0x1FF);
    EXPECT_EQ(NvmWord(0x124), 0x0B0B);
    EXPECT_EQ(_VekVarnWriteImmediateField(handle_, 0x43, 0x2468, image.data(), 0x124), VEK_FLASH_IMAGE_BAD);

    ASSERT_EQ(_VekVarnWriteImmediateField(handle_, 0x42, 0x3579, nullptr, 0), VEK_SUCCESS);
    EXPECT_EQ(NvmWord(0x122), 0x3579);
    EXPECT_EQ(_VekVarnWriteImmediateField(handle_, 0x44, 1, nullptr, 0), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    EXPECT_TRUE(Logged("ERROR: Did not found requested Immediate Field ID (0x44)\n")) << Log();
    EndMachine();

    OpenDevice(kQ503EmA, "0x4E:0x7FFF");
    EXPECT_EQ(_VekVarnWriteImmediateField(handle_, 0x42, 1, nullptr, 0), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    EXPECT_TRUE(Logged("ERROR: Invalid Immediate Field module pointer\n")) << Log();
}

TEST_F(FeaturesTest, FirmwareStatusFollowsTheValidBitOfFwsm) {
    for (uint16_t device : {kQ502, kQ503EmA}) {
        OpenDevice(device);
        VekSetDebugPrintMask(0x80000);
        uint32_t status = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(Logged("Firmware is valid.\n"));
        Device().faults.firmware_invalid = true;
        ASSERT_EQ(VekGetFirmwareStatus(handle_, &status), VEK_SUCCESS);
        EXPECT_EQ(status, 1u);
        EXPECT_TRUE(Logged("Firmware is corrupted!.\n"));
        EXPECT_EQ(_VekQ503GetFirmwareStatus(handle_, nullptr), 1u);
        EXPECT_TRUE(Logged("Error: _VekQ401GetFirmwareStatus returned 1\n"));
        EndMachine();
    }
}

// The Q502's firmware module in flash: NVM word 0x0F points at it in 4 KB
// units. The flash behind the Q502's window is read here through a stand-in
// of the flash word slot over these bytes.
std::vector<uint8_t> g_flash;
VEK_STATUS FlashWord(VEK_ADAPTER_HANDLE, uint32_t offset, uint16_t* value) {
    if (offset + 1 >= g_flash.size()) return VEK_FLASH_READ_FAILED;
    *value = static_cast<uint16_t>(g_flash[offset] | g_flash[offset + 1] << 8);
    return VEK_SUCCESS;
}

TEST_F(FeaturesTest, TheQ502FirmwareVersionComesFromItsModuleInFlash) {
    OpenDevice(kQ502, "0x0F:0x8002");
    g_flash.assign(0x3000, 0xEE);
    auto put = [](uint32_t at, uint16_t word) {
        g_flash[at] = static_cast<uint8_t>(word);
        g_flash[at + 1] = static_cast<uint8_t>(word >> 8);
    };
    put(0x2008, 0x0010);               // 16 words to the version block
    put(0x2000 + 32 + 10, 0x0C1F);     // month 12, day 31
    put(0x2000 + 32 + 12, 0xAB15);     // year 21 in the low byte
    put(0x2000 + 32 + 14, 0x0307);     // revision 3.7
    handle_->Functions.ReadFlash16 = FlashWord;
    char text[64];
    std::memset(text, 0x5A, sizeof(text));
    ASSERT_EQ(VekGetFirmwareVersion(handle_, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "DATE:12-31-21 REV:3.7");

    g_flash.resize(0x2000 + 32 + 12);  // the revision word is out of reach
    VekSetDebugPrintMask(0x880000);
    EXPECT_EQ(VekGetFirmwareVersion(handle_, text), VEK_FLASH_READ_FAILED);
    EXPECT_TRUE(Logged("Error reading flash"));
}

TEST_F(FeaturesTest, APhyResetIsBlockedOnlyWithTheVetoFlagAndTheManageabilityBit) {
    OpenDevice(kQ502, "", kOpenEeprom | 0x10);
    Device().Set(0x042D0, 0x1);
    EXPECT_EQ(VekCheckIfPhyResetIsBlocked(handle_), TRUE);
    Device().Set(0x042D0, 0x2);
    EXPECT_EQ(VekCheckIfPhyResetIsBlocked(handle_), FALSE);
    EndMachine();
    OpenDevice(kQ502);
    Device().Set(0x042D0, 0x1);
    EXPECT_EQ(VekCheckIfPhyResetIsBlocked(handle_), FALSE);
}

TEST_F(FeaturesTest, SlotsByPartAndExternalPhy) {
    struct Case {
        uint16_t device;
        uint32_t phy_nvm;
        bool flash_phy_slots;
        bool eeprom_phy_slots;
        bool feature_slots;
    };
    const Case cases[] = {
        {kAquantiaEmX, VEK_PHY_NVM_FLASH, true, false, false}, {kAquantiaEmA, VEK_PHY_NVM_FLASH, true, false, true},
        {0x15AC, VEK_PHY_NVM_EEPROM, false, true, false},       {0x15CE, VEK_PHY_NVM_EEPROM, false, true, true},
        {kQ503EmA, VEK_PHY_NVM_NONE, false, false, true},       {kQ502, VEK_PHY_NVM_NONE, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        OpenDevice(c.device);
        const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        EXPECT_EQ(handle_->PhyNvmType, c.phy_nvm);
        EXPECT_EQ(slots.ReadPhyFlashImage == _VekVarnReadAquantiaPhyFlashImage, c.flash_phy_slots);
        EXPECT_EQ(handle_->PrivateFunctions->WriteAquantiaPhyFlashPage == _VekVarnWriteAquantiaPhyFlashPage,
                  c.flash_phy_slots);
        EXPECT_EQ(slots.CheckOverheating == _VekQ503EmTCheckOverheating, c.flash_phy_slots);
        EXPECT_EQ(slots.AcquirePhyFlashOwnership == _VekVarnAcquirePhyFlashOwnership, c.eeprom_phy_slots);
        EXPECT_EQ(slots.ReadPhyEepromImage == _VekCortinaReadPhyEepromImage, c.eeprom_phy_slots);
        EXPECT_EQ(slots.WriteNvmFeatureConfig == _VekVarnWriteNvmFeatureConfig, c.feature_slots);
        EXPECT_EQ(handle_->PrivateFunctions->PreserveFeatureConfig == _VekVarnPreserveFeatureConfig,
                  c.feature_slots);
        EXPECT_EQ(slots.GetFirmwareVersion == _VekVarnGetFirmwareVersion, c.device == kQ502);
        EXPECT_EQ(slots.AcquirePhyInterfaceOwnership, _VekVarnAcquirePhyInterfaceOwnership);
        EndMachine();
    }
    OpenDevice(0x15AC);
    EXPECT_EQ(handle_->Functions.ReadPhyRegister16, _VekCortinaReadI2CPhyRegister16);
    EndMachine();
    OpenDevice(0x15CE);
    EXPECT_EQ(handle_->Functions.ReadPhyRegister16, _VekCortinaReadMdioPhyRegister16);
    EndMachine();
    // The Q351 has no thermal data and no PHY reset veto.
    OpenDevice(kQ351);
    EXPECT_EQ(handle_->Functions.ReadThermalData, nullptr);
    EXPECT_EQ(handle_->Functions.CheckIfPhyResetIsBlocked, nullptr);
    EXPECT_EQ(handle_->Functions.GetFirmwareStatus, nullptr);
}

}  // namespace
}  // namespace tengigabit_features_test

namespace tengigabit_features_test {
namespace {

// The Q352's sensors stand on its I2C bus as NVM word 0x26 describes them:
// here one sensor, index 2 at location 1.
TEST_F(FeaturesTest, ThermalDataComesFromTheSharedCodesSensors) {
    OpenDevice(0x10FB, "0x26:0x60,0x60:0x142,0x61:0x65A,0x62:0x50");
    auto sensor = std::make_unique<sim::i2c::ByteMemory>(0xF8, std::vector<uint8_t>(256, 0));
    sensor->bytes()[0x23] = 47;
    Device().i2c.Add(std::move(sensor));
    uint8_t data[16];
    std::memset(data, 0x5A, sizeof(data));
    ASSERT_EQ(VekReadThermalData(handle_, data), VEK_SUCCESS) << Log();
    EXPECT_EQ(data[1], 47);
    EXPECT_EQ(data[5], 0);
    EXPECT_EQ(data[12], 0x5A) << "three sensors of four bytes";
    EndMachine();

    // No sensors on a Q502 whose firmware runs no thermal watch.
    OpenDevice(kQ502);
    EXPECT_EQ(VekReadThermalData(handle_, data), VEK_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace tengigabit_features_test
