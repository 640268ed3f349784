// Programming a 40-gigabit flash without a valid NVM: the valid bank,
// section pointers, the bank's checksum, whole-image writes and MAC
// addresses rewritten sector by sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../tosk_flash/flash_fixture.h"
#include "tosk_blank_flash.h"
#include "tosk_flash_io.h"
#include "tosk_nvm_contents.h"

namespace test_blank_flash_cases {

using namespace tosk_flash_test;

constexpr uint16_t kBlankMacModule = 0x100;
constexpr uint16_t kBlankMacTables = 0x500;

// A bank with the MAC tables laid out; LAN MAC 0 at word 0x7FF, across the
// first 4 KB boundary.
void LayMacs(FlashImage& image, unsigned bank, uint16_t seed) {
    for (uint32_t i = 0x200; i < 0x900; ++i) image.SetWord(i, static_cast<uint16_t>(seed + i), bank);
    image.SetWord(0x07, kBlankMacModule, bank);
    image.SetWord(0x18, 0x4023, bank);
    image.SetWord(0x29, 0x2011, bank);
    image.SetWord(0x2B, 0x2001, bank);
    image.SetWord(0x28, 0x400, bank);
    image.SetWord(0x3B, 0x600, bank);
    image.SetWord(0x48, kBlankMacTables, bank);
    image.SetWord(kBlankMacModule + 7, 0x300, bank);
    image.SetWord(kBlankMacModule + 8, 0x10, bank);
    image.SetWord(kBlankMacModule + 11, 0x200, bank);
    image.SetWord(kBlankMacModule + 12, 0x20, bank);
    image.SetWord(kBlankMacModule + 13, 0x200, bank);
    image.SetWord(kBlankMacModule + 14, 0x30, bank);
    image.SetWord(kBlankMacModule + 0x15, 0x40, bank);
    image.SetWord(kBlankMacModule + 0x16, 0x200, bank);
    image.SetWord(kBlankMacTables + 24, 0x7FF - 0x519, bank);
    image.SetWord(kBlankMacTables + 23, 0x30, bank);
    image.SetWord(kBlankMacTables + 16, 0x20, bank);
    for (uint32_t n = 0; n < 16; ++n) {
        image.SetWord(0x240 + 2 * n, static_cast<uint16_t>(n % 4), bank);
        image.SetWord(0x240 + 2 * n + 1, 0, bank);
    }
}

// The first bank valid, VPD (section 9, word 0x2F) at word 0x1000 and the
// PCIe alternate auto-load area (section 18, word 0x3E) in sector 3.
FlashImage BlankImage() {
    FlashImage image(0x40000);
    image.SetControl(0, kValid);
    image.SetControl(1, 0x0080);
    image.SetWord(0x2F, 0x1000);
    image.SetWord(0x3E, 0x8003);
    for (uint32_t i = 0x900; i < 0x8000; ++i) {
        if (i != 0x2F && i != 0x3E) image.SetWord(i, static_cast<uint16_t>(i * 7));
    }
    LayMacs(image, 0, 0x3000);
    return image;
}

class BlankFlash : public FlashTest {
protected:
    void OpenBlank(const FlashImage& image, uint32_t mac = kFirstMac) {
        Config config;
        image.Install(config);
        config.nvm_loaded = false;
        config.flash_id = 0xC224;
        Open(config);
        handle_->MacType = mac;
        ASSERT_EQ(_VekToskSetupSerialFlashAccess(handle_), VEK_SUCCESS);
        FillModuleSlots(handle_);
        handle_->FlashInfo.FlashSize = static_cast<uint32_t>(image.bytes.size());
    }
    uint16_t ChipWord(uint32_t byte) { return static_cast<uint16_t>(Chip()[byte] | Chip()[byte + 1] << 8); }
    // The bank's own sum as the checksum rule takes it.
    uint16_t Sum(uint32_t bank, uint32_t vpd, uint32_t autoload) {
        uint16_t sum = 0;
        for (uint32_t at = bank; at < bank + 0x10000; at += 2) {
            if (at == bank + 0x7E || (at >= vpd && at < vpd + 1024) || (at >= autoload && at < autoload + 1024)) {
                continue;
            }
            sum = static_cast<uint16_t>(sum + ChipWord(at));
        }
        return sum;
    }
};

TEST_F(BlankFlash, TheSlotsAreTheBlankForms) {
    OpenBlank(BlankImage());
    EXPECT_EQ(handle_->Functions.UpdateEepromChecksum, _VekToskBlankFlashUpdateChecksum);
    EXPECT_EQ(handle_->Functions.WriteFlashImageEx, _VekToskWriteFlashImageEx);
    EXPECT_EQ(handle_->Functions.WriteSharedFlashImageEx, _VekToskWriteFlashImageEx);
    EXPECT_EQ(handle_->Functions.WriteMacAddressByIndex, _VekToskBlankFlashWriteMacAddressByIndex);
}

TEST_F(BlankFlash, BothBanksValidOrNeitherStopsEveryBankOperation) {
    FlashImage image = BlankImage();
    image.SetControl(1, kValid);
    OpenBlank(image);
    uint32_t offset = 0xA5;
    uint16_t checksum = 0;
    EXPECT_EQ(_VekToskBlankFlashGetShadowRamPointer(handle_, &offset), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(_VekToskBlankFlashGetSectionPointer(handle_, 9, &offset), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(_VekToskBlankFlashCalculateChecksum(handle_, &checksum), VEK_FLASH_INDEX_OUT_OF_RANGE);
    const std::vector<uint8_t> before = Chip();
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), VEK_FLASH_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(Chip(), before);
    EXPECT_NE(Log().find("ERROR: both banks marked valid\n"), std::string::npos);
    EXPECT_EQ(offset, 0xA5u);
}

TEST_F(BlankFlash, SectionPointersAreSectorsOrWordsInTheValidBank) {
    FlashImage image = BlankImage();
    image.SetWord(0x06, 0x8012, 1);  // section 0: a sector, wherever the bank is
    image.SetControl(1, kValid);
    image.SetControl(0, 0x0080);
    image.SetWord(0x0A, 0x0100, 1);  // section 1, in the second bank
    OpenBlank(image);
    uint32_t offset = 0;
    ASSERT_EQ(_VekToskBlankFlashGetShadowRamPointer(handle_, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x10000u);
    ASSERT_EQ(_VekToskBlankFlashGetSectionPointer(handle_, 1, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x10200u);
    EXPECT_EQ(_VekToskBlankFlashGetSectionPointer(handle_, 34, &offset), 1u);
    EXPECT_EQ(_VekToskBlankFlashGetSectionPointer(handle_, 0, nullptr), 1u);
    ASSERT_EQ(_VekToskBlankFlashGetSectionPointer(handle_, 0, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x12000u);
}

TEST_F(BlankFlash, TheChecksumLeavesOutTheVpdTheAutoLoadAreaAndItself) {
    OpenBlank(BlankImage());
    uint16_t checksum = 0;
    ASSERT_EQ(_VekToskBlankFlashCalculateChecksum(handle_, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, static_cast<uint16_t>(0xBABA - Sum(0, 0x2000, 0x3000)));
    // Other bytes in the two areas and in word 0x3F change nothing: the
    // update writes the same checksum.
    Chip()[0x2000] ^= 0x5A;
    Chip()[0x23FF] ^= 0x5A;
    Chip()[0x3100] ^= 0x5A;
    Chip()[0x7E] ^= 0x5A;
    Chip()[0x2400] ^= 0x01;  // counted: the sum moves by 1
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(ChipWord(0x7E), static_cast<uint16_t>(checksum - 1 + 2 * (BlankImage().bytes[0x2400] & 1)));
    EXPECT_EQ(Chip()[0x2400], static_cast<uint8_t>(BlankImage().bytes[0x2400] ^ 0x01));  // the sector came back whole
}

TEST_F(BlankFlash, AnImageOnAnErasedFlashIsWrittenAsItIs) {
    FlashImage erased(0x40000);
    erased.bytes.assign(erased.bytes.size(), 0xFF);
    OpenBlank(erased);
    FlashImage image = BlankImage();
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 0x20000);
    ASSERT_EQ(VekWriteFlashImageEx(handle_, bytes.data(), 0x20000, 0, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Chip().begin()));
    EXPECT_EQ(Chip()[0x20000], 0xFF);
}

// The byte-wise write answers a checksum that could not be written: the
// flash then holds an image whose checksum word does not match it. Here the
// image written marks both banks valid, so the update finds no bank.
TEST_F(BlankFlash, AChecksumThatCannotBeWrittenFailsTheByteWiseImageWrite) {
    OpenBlank(BlankImage());
    FlashImage image = BlankImage();
    image.SetControl(1, kValid);
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 0x20000);
    EXPECT_EQ(_VekToskWriteFlashImageEx(handle_, bytes.data(), 0x20000, 0, nullptr), VEK_FLASH_INDEX_OUT_OF_RANGE)
        << Log();
    EXPECT_NE(Log().find("ERROR: Failed to update checksum\n"), std::string::npos);
    EXPECT_EQ(ChipWord(0x10000), kValid);
}

// The image writes with flags 0: the Ex form called so, and the plain form
// the WriteFlashImage slot holds.
struct ImageWrite {
    const char* name;
    VEK_STATUS (*write)(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t);
};
VEK_STATUS FirstMacEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length) {
    return _VekToskWriteFlashImageEx(handle, image, length, 0, nullptr);
}
VEK_STATUS SecondMacEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length) {
    return _VekSdmWriteFlashImageEx(handle, image, length, 0, nullptr);
}
VEK_STATUS ThroughTheSlot(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length) {
    return VekWriteFlashImage(handle, image, length, nullptr);
}

class BlankImageWrite : public BlankFlash, public testing::WithParamInterface<bool> {
protected:
    // The slot's plain form, or the Ex form `ex` with flags 0.
    ImageWrite Entry(ImageWrite ex) const { return GetParam() ? ImageWrite{"slot", ThroughTheSlot} : ex; }
};
INSTANTIATE_TEST_SUITE_P(ExOrSlot, BlankImageWrite, testing::Bool());

TEST_P(BlankImageWrite, AnImageOverAnImageKeepsTheDevicesMacsAndRewritesTheChecksum) {
    const ImageWrite entry = Entry({"Ex", FirstMacEx});
    SCOPED_TRACE(entry.name);
    OpenBlank(BlankImage());
    EXPECT_EQ(handle_->Functions.WriteFlashImage, _VekToskWriteFlashImage);
    const std::vector<uint8_t> device = Chip();
    FlashImage image = BlankImage();
    LayMacs(image, 0, 0x6000);
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 0x20000);
    ASSERT_EQ(entry.write(handle_, bytes.data(), 0x20000), VEK_SUCCESS);
    // LAN MAC 0 (word 0x7FF) is the device's, another word the image's.
    for (uint32_t b = 0xFFE; b < 0x1004; ++b) EXPECT_EQ(Chip()[b], device[b]) << b;
    EXPECT_EQ(ChipWord(2 * 0x880), 0x6880);
    EXPECT_EQ(ChipWord(0x7E), static_cast<uint16_t>(0xBABA - Sum(0, 0x2000, 0x3000)));
}

// The second MAC's word writes keep the device's MAC addresses as the first
// MAC's byte writes do. The image is the bank's control, pointers and MAC
// tables over erased bytes, so that only their words are written.
TEST_P(BlankImageWrite, TheSecondMacKeepsTheDevicesMacsAndRewritesTheChecksum) {
    const ImageWrite entry = Entry({"Ex", SecondMacEx});
    SCOPED_TRACE(entry.name);
    OpenBlank(BlankImage(), kSecondMac);
    EXPECT_EQ(handle_->Functions.WriteFlashImage, _VekSdmWriteFlashImage);
    const std::vector<uint8_t> device = Chip();
    FlashImage image(0x40000);
    image.bytes.assign(image.bytes.size(), 0xFF);
    image.SetControl(0, kValid);
    image.SetControl(1, 0x0080);
    image.SetWord(0x2F, 0x1000);
    image.SetWord(0x3E, 0x8003);
    LayMacs(image, 0, 0x6000);
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 0x20000);
    ASSERT_EQ(entry.write(handle_, bytes.data(), 0x20000), VEK_SUCCESS);
    // LAN MAC 0 (word 0x7FF) is the device's, the MAC tables' other words
    // and what the image left erased are the image's.
    for (uint32_t b = 0xFFE; b < 0x1004; ++b) EXPECT_EQ(Chip()[b], device[b]) << b;
    EXPECT_FALSE(std::equal(device.begin() + 0xFFE, device.begin() + 0x1004, image.bytes.begin() + 0xFFE));
    EXPECT_EQ(ChipWord(2 * 0x880), 0x6880);
    EXPECT_EQ(ChipWord(2 * 0x1200), 0xFFFF);
    EXPECT_EQ(ChipWord(0x7E), static_cast<uint16_t>(0xBABA - Sum(0, 0x2000, 0x3000)));
}

TEST_F(BlankFlash, AnImageLargerThanTheFlashIsRefusedUntouched) {
    OpenBlank(BlankImage());
    const std::vector<uint8_t> before = Chip();
    std::vector<uint8_t> bytes(0x40001, 0x12);
    EXPECT_EQ(_VekToskWriteFlashImageEx(handle_, bytes.data(), 0x40001, 0x2, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(Chip(), before);
}

TEST_F(BlankFlash, AMacAcrossTwoSectorsRewritesBoth) {
    OpenBlank(BlankImage());
    const std::vector<uint8_t> before = Chip();
    uint8_t mac[6] = {0x02, 0x13, 0x24, 0x35, 0x46, 0x57};
    ASSERT_EQ(VekWriteMacAddressByIndex(handle_, TOSK_MAC_ADDR_LAN, mac, 0), VEK_SUCCESS);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Chip()[0xFFE + i], mac[i]) << i;
    // Each sector kept the rest of its own content.
    EXPECT_EQ(Chip()[0xFFD], before[0xFFD]);
    EXPECT_EQ(Chip()[0x1004], before[0x1004]);
    EXPECT_EQ(Chip()[0x0], before[0x0]);
    EXPECT_EQ(Chip()[0x1FFF], before[0x1FFF]);
}

TEST_F(BlankFlash, TheSecondMacWritesWordsAndPadsTheLastFromErasedBytes) {
    FlashImage erased(0x40000);
    erased.bytes.assign(erased.bytes.size(), 0xFF);
    OpenBlank(erased, kSecondMac);
    EXPECT_EQ(handle_->Functions.WriteSharedFlashImageEx, _VekSdmWriteFlashImageEx);
    // Eleven bytes: an all-0xFF word is skipped, the last word is padded
    // from 0xFF rather than read past the image.
    std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x66, 0x77};
    ASSERT_EQ(_VekSdmWriteFlashImageEx(handle_, bytes.data(), 11, 0x3, nullptr), VEK_SUCCESS);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(Chip()[i], bytes[i]) << i;
    EXPECT_EQ(Chip()[11], 0xFF);
    std::vector<uint8_t> large(0x40001, 0x12);
    EXPECT_EQ(_VekSdmWriteFlashImageEx(handle_, large.data(), 0x40001, 0x3, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(Chip()[12], 0xFF);
}


// Immediate fields on a blank second-MAC flash: the module behind word 0x4E
// of the first bank holds (id, value) pairs after its length word; the
// pair's value is changed by rewriting its sector through the SPI
// controller. Unknown ids, an absent module, an older map or the first MAC
// answer "not supported" and leave the flash alone.
struct ImmediateFieldCase {
    const char* name;
    uint32_t mac;
    uint16_t second_map;
    uint16_t pointer;
    uint16_t field;
    VEK_STATUS status;
    uint32_t written_at;  // the value's byte offset when written
};

class ImmediateField : public BlankFlash, public testing::WithParamInterface<ImmediateFieldCase> {};

// Five pairs after the length word at byte 0x1FF0 (word pointer 0x0FF8)
// and at 0x3000 (sector pointer 0x8003); the fourth pair's id is at
// 0x1FFE, its value in the next sector at 0x2000.
void LayImmediateFields(FlashImage& image, uint32_t at) {
    image.SetWord(at / 2, 10);
    for (uint16_t n = 0; n < 5; ++n) {
        image.SetWord(at / 2 + 1 + 2 * n, static_cast<uint16_t>(0x2C10 + n));
        image.SetWord(at / 2 + 2 + 2 * n, static_cast<uint16_t>(0x5A01 + 0x1111 * n));
    }
}

TEST_P(ImmediateField, RewritesTheSectorOfItsValue) {
    const ImmediateFieldCase& c = GetParam();
    FlashImage image = BlankImage();
    image.SetWord(0x2B, c.second_map);
    image.SetWord(0x4E, c.pointer);
    LayImmediateFields(image, 0x1FF0);
    LayImmediateFields(image, 0x3000);
    OpenBlank(image, c.mac);
    const std::vector<uint8_t> before = Chip();
    EXPECT_EQ(_VekToskBlankFlashWriteImmediateField(handle_, c.field, 0xC3D4), c.status);
    std::vector<uint8_t> expected = before;
    if (c.status == VEK_SUCCESS) {
        expected[c.written_at] = 0xD4;
        expected[c.written_at + 1] = 0xC3;
    }
    for (uint32_t i = 0; i < expected.size(); ++i) ASSERT_EQ(Chip()[i], expected[i]) << std::hex << i;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ImmediateField,
    testing::Values(ImmediateFieldCase{"FirstPair", kSecondMac, 0x4001, 0x0FF8, 0x2C10, VEK_SUCCESS, 0x1FF4},
                    ImmediateFieldCase{"InTheNextSector", kSecondMac, 0x4001, 0x0FF8, 0x2C13, VEK_SUCCESS, 0x2000},
                    ImmediateFieldCase{"SectorPointer", kSecondMac, 0x4001, 0x8003, 0x2C12, VEK_SUCCESS, 0x300C},
                    ImmediateFieldCase{"UnknownId", kSecondMac, 0x4001, 0x0FF8, 0x2C15,
                                       VEK_FEATURE_NOT_SUPPORTED_IN_MODE, 0},
                    ImmediateFieldCase{"AbsentModule", kSecondMac, 0x4001, 0x7FFF, 0x2C10,
                                       VEK_FEATURE_NOT_SUPPORTED_IN_MODE, 0},
                    ImmediateFieldCase{"OlderMap", kSecondMac, 0x3FFF, 0x0FF8, 0x2C10,
                                       VEK_FEATURE_NOT_SUPPORTED_IN_MODE, 0},
                    ImmediateFieldCase{"FirstMac", kFirstMac, 0x4001, 0x0FF8, 0x2C10,
                                       VEK_FEATURE_NOT_SUPPORTED_IN_MODE, 0}),
    [](const testing::TestParamInfo<ImmediateFieldCase>& info) { return std::string(info.param.name); });

// A port MAC on a blank second-MAC flash also goes into the immediate
// fields of its three words, ids 60, 76 and 92; the ids between them are
// other fields and keep their values.
TEST_F(BlankFlash, APortMacGoesIntoItsThreeImmediateFields) {
    FlashImage image = BlankImage();
    image.SetWord(0x2B, 0x4001);
    image.SetWord(0x4E, 0x0FF8);
    const uint16_t ids[] = {60, 61, 62, 76, 92};
    image.SetWord(0x0FF8, 10);
    for (uint16_t n = 0; n < 5; ++n) {
        image.SetWord(0x0FF9 + 2 * n, ids[n]);
        image.SetWord(0x0FFA + 2 * n, static_cast<uint16_t>(0x5A01 + 0x1111 * n));
    }
    OpenBlank(image, kSecondMac);
    const std::vector<uint8_t> before = Chip();
    uint8_t mac[6] = {0x02, 0x13, 0x24, 0x35, 0x46, 0x57};
    ASSERT_EQ(VekWriteMacAddressByIndex(handle_, TOSK_MAC_ADDR_PORT, mac, 0), VEK_SUCCESS);
    EXPECT_EQ(ChipWord(0x1FF4), 0x1302);  // id 60: MAC word 0
    EXPECT_EQ(ChipWord(0x1FF8), static_cast<uint16_t>(before[0x1FF8] | before[0x1FF9] << 8));  // id 61
    EXPECT_EQ(ChipWord(0x1FFC), static_cast<uint16_t>(before[0x1FFC] | before[0x1FFD] << 8));  // id 62
    EXPECT_EQ(ChipWord(0x2000), 0x3524);  // id 76: MAC word 1
    EXPECT_EQ(ChipWord(0x2004), 0x5746);  // id 92: MAC word 2
}

// In blank mode the 40Gb MAC lists come from the flash's valid bank (here
// the second; the first holds other lists) into the image, as many words
// as the shorter of the two lists has.
TEST_F(BlankFlash, The40GbMacListsComeFromTheValidBank) {
    FlashImage flash = BlankImage();
    flash.SetControl(0, 0x0080);
    flash.SetControl(1, kValid);
    for (unsigned bank = 0; bank < 2; ++bank) {
        flash.SetWord(0x29, 0x2050, bank);
        flash.SetWord(0x07, 0x100, bank);
        for (uint16_t k = 0; k < 4; ++k) {
            const uint16_t list = static_cast<uint16_t>(0x210 + 0x40 * k);
            flash.SetWord(0x100 + 47 + 2 * k, static_cast<uint16_t>(list - 0x10), bank);
            flash.SetWord(0x100 + 48 + 2 * k, 0x10, bank);
            flash.SetWord(list - 1, static_cast<uint16_t>((k + 1) << 5), bank);
            for (uint16_t i = 0; i < 8; ++i) {
                flash.SetWord(list + i, static_cast<uint16_t>(0xD000 + 0x100 * bank + 0x10 * k + i + 1), bank);
            }
        }
    }
    OpenBlank(flash);
    ASSERT_EQ(_VekToskGetFlashProgrammingMode(handle_), 1u);
    std::vector<uint16_t> image(0x800);
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x1000 + i);
    image[0x29] = 0x2050;
    image[0x07] = 0x180;
    for (uint16_t k = 0; k < 4; ++k) {
        image[0x180 + 47 + 2 * k] = static_cast<uint16_t>(0x400 + 0x40 * k);
        image[0x180 + 48 + 2 * k] = 0;
        image[0x400 + 0x40 * k - 1] = 2 << 5;
    }
    const std::vector<uint16_t> given = image;
    ASSERT_EQ(_VekToskPreserve40GbMacAddresses(handle_, image.data(), 0x800), VEK_SUCCESS);
    std::vector<uint16_t> expected = given;
    for (uint16_t k = 0; k < 4; ++k) {
        const uint32_t words = 2u * std::min<uint32_t>(k + 1, 2);
        for (uint32_t i = 0; i < words; ++i) expected[0x400 + 0x40 * k + i] = static_cast<uint16_t>(0xD100 + 0x10 * k + i + 1);
    }
    EXPECT_EQ(image, expected);
}

}  // namespace test_blank_flash_cases
