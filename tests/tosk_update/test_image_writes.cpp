// Shadow-RAM images written over a 40-gigabit device: the device's MAC
// addresses and pointer words carried in, the size the shadow RAM allows,
// a write that stops part way, and the PFA built for the flat layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../tosk_flash/flash_fixture.h"
#include "tosk_nvm_contents.h"
#include "tosk_nvm_update.h"

namespace test_image_writes_cases {

using namespace tosk_flash_test;

constexpr uint16_t kImgMacModule = 0x100;
constexpr uint16_t kImgSanTable = 0x400;
constexpr uint16_t kImgMacTables = 0x500;
constexpr uint32_t kImgLan = 0x529;
constexpr uint32_t kImgPortFirst = 0x220;
constexpr uint32_t kImgPortSecond = 0x230;
constexpr uint32_t kImgPfPorts = 0x240;

// Shadow-RAM words laying out every MAC table; PF n on port n % 4.
std::vector<uint16_t> ImgMacLayout(size_t size = 0x800) {
    std::vector<uint16_t> words(size);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x9000 + i);
    words[0] = kValid;
    words[0x07] = kImgMacModule;
    words[0x18] = 0x4023;
    words[0x29] = 0x2011;
    words[0x2B] = 0x2001;
    words[0x28] = kImgSanTable;
    words[0x3B] = 0x600;
    words[0x48] = kImgMacTables;
    words[kImgMacModule + 7] = 0x300;
    words[kImgMacModule + 8] = 0x10;
    words[kImgMacModule + 11] = 0x200;
    words[kImgMacModule + 12] = 0x20;
    words[kImgMacModule + 13] = 0x200;
    words[kImgMacModule + 14] = 0x30;
    words[kImgMacModule + 0x15] = 0x40;
    words[kImgMacModule + 0x16] = 0x200;
    words[kImgMacTables + 24] = 0x10;
    words[kImgMacTables + 23] = 0x30;
    words[kImgMacTables + 16] = 0x20;
    for (uint32_t n = 0; n < 16; ++n) {
        words[kImgPfPorts + 2 * n] = static_cast<uint16_t>(n % 4);
        words[kImgPfPorts + 2 * n + 1] = 0;
    }
    return words;
}

// The image: the device's layout with other MAC and data words, its PF n on
// port (n + 1) % 4.
std::vector<uint16_t> NewImage(size_t size = 0x800) {
    std::vector<uint16_t> image = ImgMacLayout(size);
    for (uint32_t i = 0x210; i < size; ++i) image[i] = static_cast<uint16_t>(0x5000 + i);
    for (uint32_t n = 0; n < 16; ++n) {
        image[kImgPfPorts + 2 * n] = static_cast<uint16_t>((n + 1) % 4);
        image[kImgPfPorts + 2 * n + 1] = 0;
    }
    image[kImgMacTables + 23] = 0x30;
    image[kImgMacTables + 24] = 0x10;
    image[kImgMacTables + 16] = 0x20;
    for (uint16_t word : {0x03, 0x04, 0x05, 0x09, 0x0B, 0x0C, 0x0E, 0x0F, 0x40, 0x46}) {
        image[word] = static_cast<uint16_t>(0x6100 + word);
    }
    return image;
}

class ImageWrites : public FlashTest {
protected:
    size_t Commits() { return device_->nvm_commits; }
};

TEST_F(ImageWrites, TheDevicesMacsAndPointersGoIntoTheImageWritten) {
    OpenWords(ImgMacLayout());
    const std::vector<uint16_t> device = Sr();
    std::vector<uint16_t> image = NewImage();
    ASSERT_EQ(VekWriteEepromImage(handle_, image.data(), 0x800, FALSE, nullptr), VEK_SUCCESS);
    // Image words where the device keeps nothing of its own.
    EXPECT_EQ(Sr()[0x700], 0x5700);
    EXPECT_EQ(Sr()[0x3F0], 0x53F0);
    // Pointer words stay the device's; so do its LAN MACs.
    for (uint16_t word : {0x03, 0x05, 0x0B, 0x40, 0x46}) EXPECT_EQ(Sr()[word], device[word]) << word;
    for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(Sr()[kImgLan + 4 * 7 + w], device[kImgLan + 4 * 7 + w]);
    // Port MACs follow their PFs to the ports the image gives them.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t q = (k + 1) % 4;
        EXPECT_EQ(Sr()[kImgPortFirst + 2 * q], device[kImgPortFirst + 2 * k]) << k;
        EXPECT_EQ(Sr()[kImgPortSecond + 2 * q], device[kImgPortSecond + 2 * k]) << k;
    }
    EXPECT_EQ(Commits(), 1u);  // the checksum went to the flash last
}

TEST_F(ImageWrites, KeptImageMacsAndPointersAreWrittenAsGiven) {
    OpenWords(ImgMacLayout());
    std::vector<uint16_t> image = NewImage();
    ASSERT_EQ(VekWriteSharedEepromImage(handle_, image.data(), 0x800, TRUE, TRUE, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Sr()[0x0B], 0x610B);
    EXPECT_EQ(Sr()[kImgLan], image[kImgLan]);
}

TEST_F(ImageWrites, AnImageLongerThanTheShadowRamIsWrittenUpToItsSize) {
    OpenWords(ImgMacLayout());
    std::vector<uint16_t> image = NewImage(0x900);
    ASSERT_EQ(VekWriteSharedEepromImage(handle_, image.data(), 0x900, TRUE, TRUE, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Sr().size(), 0x800u);
    EXPECT_EQ(Sr()[0x7FF], 0x57FF);
    // The buffer form copies what fits the destination.
    std::vector<uint16_t> destination(0x400, 0xA5A5);
    std::vector<uint16_t> longer(0x500, 0xA5A5);
    ASSERT_EQ(VekWriteEepromImageToBuffer(handle_, image.data(), 0x300, TRUE, destination.data(), 0x400),
              VEK_SUCCESS);
    EXPECT_EQ(destination[0x2FF], image[0x2FF]);
    EXPECT_EQ(destination[0x300], 0xA5A5);
    ASSERT_EQ(VekWriteEepromImageToBuffer(handle_, image.data(), 0x900, TRUE, longer.data(), 0x4FF), VEK_SUCCESS);
    EXPECT_EQ(longer[0x4FE], image[0x4FE]);
    EXPECT_EQ(longer[0x4FF], 0xA5A5);
    EXPECT_EQ(_VekToskWriteShadowRamImageToBuffer(handle_, image.data(), 0x900, TRUE, nullptr, 0x400),
              VEK_EEPROM_IMAGE_BAD);
}

TEST_F(ImageWrites, AWriteThatStopsEarlyReportsWhyAfterTheChecksumUpdate) {
    OpenWords(ImgMacLayout(0x1000));
    device_->withhold_nvm_event = true;  // the first piece is never confirmed
    std::vector<uint16_t> image = NewImage(0x1000);
    const VEK_STATUS status = VekWriteSharedEepromImage(handle_, image.data(), 0x1000, TRUE, TRUE, nullptr);
    EXPECT_NE(status, VEK_SUCCESS);
    size_t pieces = 0;
    size_t last = 0;
    for (const auto& command : Commands(0x0703)) {
        if ((command.desc.Byte(16) & 1) != 0) ++last;
        else if (command.desc.Word(18) == 0x1000) ++pieces;
    }
    EXPECT_EQ(pieces, 1u);  // the second piece was never sent
    EXPECT_EQ(last, 1u);    // the checksum still went out
}

TEST_F(ImageWrites, AFailingChecksumWriteIsTheAnswer) {
    OpenWords(ImgMacLayout());
    sim::adminq::Fault fault;
    fault.opcode = 0x0703;
    fault.retval = 5;
    device_->faults.push_back(fault);
    std::vector<uint16_t> image = NewImage();
    EXPECT_NE(VekWriteSharedEepromImage(handle_, image.data(), 0, TRUE, TRUE, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Commits(), 0u);
}

TEST_F(ImageWrites, TheShadowRamWritesNeedTheNvmLevel) {
    OpenWords(ImgMacLayout());
    handle_->InitFlags &= ~0x20000000u;
    std::vector<uint16_t> image = NewImage();
    const std::vector<uint16_t> before = Sr();
    EXPECT_EQ(_VekToskWriteSharedShadowRamImage(handle_, image.data(), 0x800, FALSE, FALSE, nullptr),
              VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Sr(), before);
}

// ---- The PFA of the flat layout

// A PFA at word 0x7000 of a 0x8000-word image: a feature-configuration
// TLV (two items), an immediate-field TLV (the PXE and IBA fields), the
// end mark.
std::vector<uint16_t> PfaImage(uint16_t at = 0x7000) {
    std::vector<uint16_t> image(0x8000, 0);
    image[0x40] = at;
    const std::vector<uint16_t> pfa = {
        15,                              // length
        0, 4, 0x0011, 0x1111, 0x0022, 0x2222,  // feature configuration
        1, 5, 2, 0x4846, 0x0101, 0x5246, 0x0202,  // immediate fields: N = 2
    };
    for (size_t i = 0; i < pfa.size() && at + i < image.size(); ++i) image[at + i] = pfa[i];
    return image;
}

TEST_F(ImageWrites, TheFlatTransitionWritesThePfaAtWord0x6800) {
    std::vector<uint16_t> device(0x8000, 0);
    device[0] = kValid;
    device[0x32] = 0x3232;
    device[0x33] = 0x3333;
    OpenWords(device);
    std::vector<uint16_t> image = PfaImage();
    // MACs (0x02) and feature configuration (0x08) not carried; the PXE
    // fields stay the image's (flag 0x40 is the keep-configuration write's).
    ASSERT_EQ(_VekToskPreserveFieldsInTransitionToFlat(handle_, 0x4A, image.data(), 0x8000), VEK_SUCCESS);
    EXPECT_EQ(image[0x7000 + 11], 0x0101);
    EXPECT_EQ(image[0x7000 + 13], 0x0202);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(Sr()[0x6800 + i], image[0x7000 + i]) << i;
    EXPECT_EQ(Sr()[0x6800 + 15], 0);
    EXPECT_EQ(Commits(), 1u);
}

// The device's feature list replaces the values of the PFA's feature TLV
// items with the same id, among the first (L - 4) / 2 items only; a device
// without a list changes none.
class FeatureTransition : public ImageWrites {
protected:
    void Run(bool listed) {
        std::vector<uint16_t> device(0x8000, 0);
        device[0] = kValid;
        device[0x32] = 0x3232;
        device[0x33] = 0x3333;
        device[0x49] = listed ? 0x0300 : 0x7FFF;
        const uint16_t list[] = {6, 0x0022, 0x2B2B, 0x0033, 0x3D3D, 0x0055, 0x5C5C};
        std::copy(std::begin(list), std::end(list), device.begin() + 0x300);
        const std::vector<uint16_t> pfa = {
            18,                                                                     // length
            0, 8, 0x0011, 0x1111, 0x0022, 0x2222, 0x0044, 0x4444, 0x0055, 0x5555,  // feature configuration
            1, 5, 2, 0x4846, 0x0101, 0x5246, 0x0202,                               // immediate fields
        };
        OpenWords(device);
        std::vector<uint16_t> image(0x8000, 0);
        image[0x40] = 0x7000;
        std::copy(pfa.begin(), pfa.end(), image.begin() + 0x7000);
        // MACs (0x02) not carried; feature configuration and PXE (0x40) are.
        ASSERT_EQ(_VekToskPreserveFieldsInTransitionToFlat(handle_, 0x42, image.data(), 0x8000), VEK_SUCCESS) << Log();
        EXPECT_EQ(image[0x7000 + 4], 0x1111);
        EXPECT_EQ(image[0x7000 + 6], listed ? 0x2B2B : 0x2222);
        EXPECT_EQ(image[0x7000 + 8], 0x4444);
        EXPECT_EQ(image[0x7000 + 10], 0x5555) << "past the first two items";
        EXPECT_EQ(image[0x7000 + 15], 0x0101);
        for (uint32_t i = 0; i < pfa.size(); ++i) EXPECT_EQ(Sr()[0x6800 + i], image[0x7000 + i]) << i;
    }
};

TEST_F(FeatureTransition, TheDevicesFeatureValuesReplaceTheImagesOnTheFlatTransition) { Run(true); }

TEST_F(FeatureTransition, ADeviceWithoutAFeatureListKeepsTheImagesValues) {
    Run(false);
    EXPECT_TRUE(Logged("No features to preserve."));
    EXPECT_FALSE(Logged("No features to preserve.\n"));
}

// On the move to the flat layout the PXE version and IBA capabilities come
// from the current image when one is given, else from the device, and only
// under flag 0x40.
TEST_F(ImageWrites, ThePxeFieldsOfTheFlatTransitionComeFromTheCurrentImageFirst) {
    std::vector<uint16_t> device(0x8000, 0);
    device[0] = kValid;
    device[0x32] = 0x3232;
    device[0x33] = 0x3333;
    OpenWords(device);
    std::vector<uint16_t> current(0x8000, 0);
    current[0x32] = 0x4C7A;
    current[0x33] = 0x5D1B;
    struct Case {
        const uint16_t* current;
        uint32_t flags;
        uint16_t pxe, iba;
    };
    const Case cases[] = {
        {current.data(), 0x40, 0x4C7A, 0x5D1B},
        {nullptr, 0x40, 0x3232, 0x3333},
        {current.data(), 0x3F, 0x0101, 0x0202},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image = PfaImage();
        ASSERT_EQ(_VekToskKeepConfigInTransitionToFlat(handle_, image.data(), 0x8000, c.current, c.flags), VEK_SUCCESS)
            << Log();
        EXPECT_EQ(image[0x7000 + 11], c.pxe) << c.flags << (c.current != nullptr);
        EXPECT_EQ(image[0x7000 + 13], c.iba) << c.flags << (c.current != nullptr);
    }
    EXPECT_TRUE(Logged("Don't preserve PXE version and IBA capabilities."));
    EXPECT_FALSE(Logged("Don't preserve PXE version and IBA capabilities.\n"));
    EXPECT_EQ(Sr(), device);
}

TEST_F(ImageWrites, APfaThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
    std::vector<uint16_t> device(0x8000, 0);
    device[0] = kValid;
    OpenWords(device);
    // Past the image's end.
    std::vector<uint16_t> image = PfaImage(0x7FF8);
    EXPECT_NE(_VekToskPreserveFieldsInTransitionToFlat(handle_, 0x4A, image.data(), 0x8000), VEK_SUCCESS);
    // Inside the image, but written at 0x6800 it would run past the shadow
    // RAM: the write refuses it.
    image = PfaImage(0x6000);
    image[0x6000] = 0x1900;
    EXPECT_NE(_VekToskPreserveFieldsInTransitionToFlat(handle_, 0x4A, image.data(), 0x8000), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Can't write PFA to Shadow RAM."));
    EXPECT_FALSE(Logged("Can't write PFA to Shadow RAM.\n"));
    // A TLV as long as its PFA, where the feature configuration is carried.
    image = PfaImage();
    image[0x7000 + 2] = 15;
    EXPECT_EQ(_VekToskPreserveFieldsInTransitionToFlat(handle_, 0x42, image.data(), 0x8000), VEK_EEPROM_IMAGE_BAD);
    // An immediate-field count whose pairs pass the TLV, where the PXE
    // fields are set.
    image = PfaImage();
    image[0x7000 + 9] = 3;
    EXPECT_EQ(_VekToskKeepConfigInTransitionToFlat(handle_, image.data(), 0x8000, nullptr, 0x40), VEK_EEPROM_IMAGE_BAD);
    EXPECT_EQ(Sr(), device);
    EXPECT_EQ(Commits(), 0u);
}

TEST_F(ImageWrites, PfaTlvsAreFoundByTypeUntilTheEndMark) {
    std::vector<uint16_t> image = PfaImage();
    uint16_t* pfa = image.data() + 0x7000;
    uint16_t* tlv = nullptr;
    uint16_t length = 0;
    ASSERT_EQ(_VekToskFindPfaTlv(1, pfa, 15, &tlv, &length), VEK_SUCCESS);
    EXPECT_EQ(tlv, pfa + 7);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(_VekToskFindPfaTlv(0xFFFF, pfa, 15, &tlv, &length), 1u);
    EXPECT_EQ(_VekToskFindPfaTlv(16, pfa, 15, &tlv, &length), 1u);
    EXPECT_EQ(_VekToskSetPfaImmediateField(pfa, 15, 0x2C00, 1), 1u);
    pfa[10] = 0xFFFF;  // an unfilled pair before the id
    EXPECT_EQ(_VekToskSetPfaImmediateField(pfa, 15, 0x5246, 1), 1u);
    EXPECT_EQ(pfa[13], 0x0202);
}

}  // namespace test_image_writes_cases

namespace test_keep_config_cases {

using namespace tosk_flash_test;

// Protected blocks of type 0x40: word 0x30 points at a block of three
// words (length word 2), 0x31 at one of two, 0x33 is a block itself; the
// 0x80 and 0x1000 blocks are absent.
void LayProtectedBlocks(std::vector<uint16_t>& words, uint16_t data) {
    words[0x17] = 0xFFFF;
    words[0x37] = 0xFFFF;
    words[0x30] = 0x200;
    words[0x200] = 2;
    words[0x31] = 0x210;
    words[0x210] = 1;
    for (uint16_t i = 1; i < 3; ++i) words[0x200 + i] = static_cast<uint16_t>(data + i);
    words[0x211] = static_cast<uint16_t>(data + 0x11);
    words[0x33] = static_cast<uint16_t>(data + 0x33);
}

class KeepConfig : public FlashTest {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        FlashImage flash = StructuredImage();
        Config config;
        flash.Install(config);
        LayProtectedBlocks(config.shadow_ram, 0xD000);
        Open(std::move(config));
        handle_->MacType = kFirstMac;
        FillModuleSlots(handle_);
        image_.assign(0x8000, 0);
        for (uint32_t i = 0; i < 0x8000; ++i) image_[i] = flash.Word(i);
        LayProtectedBlocks(image_, 0xE000);
        image_[0x400] = 0x4444;
    }
    std::vector<uint16_t> image_;
};

TEST_F(KeepConfig, TheDevicesBlocksAreMergedIntoTheImage) {
    const std::vector<uint16_t> before = device_->config().shadow_ram;
    ASSERT_EQ(VekWriteEepromImageKeepConfig(handle_, image_.data(), 0x8000, FALSE, nullptr, 0x40, nullptr, 0),
              VEK_SUCCESS);
    EXPECT_EQ(image_[0x201], 0xD001);
    EXPECT_EQ(image_[0x202], 0xD002);
    EXPECT_EQ(image_[0x211], 0xD011);
    EXPECT_EQ(image_[0x33], 0xD033);
    EXPECT_EQ(image_[0x400], 0x4444);
    EXPECT_EQ(device_->config().shadow_ram, before);  // the write flag was clear
}

TEST_F(KeepConfig, ABlockTheImageLacksCannotBeMerged) {
    image_[0x31] = 0xFFFF;
    EXPECT_EQ(VekWriteEepromImageKeepConfig(handle_, image_.data(), 0x8000, TRUE, nullptr, 0x40, nullptr, 0),
              VEK_TOSK_CANNOT_MERGE_IMAGES);
    EXPECT_NE(Log().find("Block size mismatch at block 1!"), std::string::npos);
    EXPECT_EQ(image_[0x201], 0xE001);
    EXPECT_EQ(VekWriteEepromImageKeepConfig(handle_, image_.data(), 0x8000, TRUE, nullptr, 0, nullptr, 0),
              VEK_NOT_IMPLEMENTED);
    EXPECT_FALSE(device_->nvm_held());
}

TEST_F(KeepConfig, ABlockPastTheImageIsRefused) {
    // The same size as the device's block, but running past the image's end.
    device_->config().shadow_ram[0x200] = 5;
    image_[0x30] = 0x7FFE;
    image_[0x7FFE] = 5;
    const std::vector<uint16_t> before = image_;
    EXPECT_EQ(VekWriteEepromImageKeepConfig(handle_, image_.data(), 0x8000, FALSE, nullptr, 0x40, nullptr, 0),
              0xC86A2029u);
    EXPECT_EQ(image_, before);
}

}  // namespace test_keep_config_cases

namespace test_image_writes_cases {

TEST_F(ImageWrites, TheMfpConfigurationGoesIntoItsImmediateField) {
    std::vector<uint16_t> device(0x8000, 0);
    device[0] = kValid;
    device[0x48] = 0x300;
    device[0x304] = 0x2C2C;
    OpenWords(device);
    // The immediate-field TLV read as (id, value) pairs from its first data word.
    std::vector<uint16_t> pfa = {8, 1, 4, 0x4846, 0x0101, 0x2C00, 0x0202, 0xFFFF};
    ASSERT_EQ(_VekToskCopyMfpConfigFromDeviceToPfaBuffer(handle_, pfa.data(), 8), VEK_SUCCESS);
    EXPECT_EQ(pfa[6], 0x2C2C);
    EXPECT_EQ(pfa[4], 0x0101);
    pfa[5] = 0x2C01;
    EXPECT_EQ(_VekToskCopyMfpConfigFromDeviceToPfaBuffer(handle_, pfa.data(), 8), 1u);
}

}  // namespace test_image_writes_cases
