// Bringing a running 40-gigabit adapter to a new flash image: the size
// rule, the flat and structured flows, the transition between the layouts
// with the transition firmware's rearrangement, and the check of an image
// against the flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "update_fixture.h"

namespace test_update_flows_cases {

using namespace tosk_update_test;

// A flat image (second MAC): the option ROM behind 0x44, the NVM bank
// behind 0x42, word 0x10 with bit 15 asking for a bank switch.
FlashImage UpdateFlatImage(uint16_t word_16 = 0) {
    FlashImage image(0x400000);
    image.SetControl(0, kValid | kFlat);
    image.SetControl(1, kValid | kFlat);
    image.SetWords(0x29, 0x2011);
    image.SetWords(0x10, word_16);
    image.PlaceArea(0x44, 0x100000, 0x10, 0x12);
    image.PlaceArea(0x42, 0x200000, 0x10, 0x23);
    image.PlaceArea(0x40, 0x280000, 0x20, 0x34);
    return image;
}

// The structured image with every module a first-MAC device of map 0x2011
// has: modules 5 and 6 (words 0x0E, 0x0F) and 11 (0x3D) beside the others.
FlashImage FullStructuredImage() {
    FlashImage image = StructuredImage();
    image.PlaceModule(0x0E, 0x3E6000, 0x2000, 0x99);
    image.PlaceModule(0x0F, 0x3E8000, 0x2000, 0xAA);
    image.PlaceModule(0x3D, 0x3EA000, 0x2000, 0xBB);
    // The PF-allocation area behind word 0x48: the OEM word at +4, at +5 the
    // step to the table, then the table's length and its entries.
    image.SetWords(0x48, 0x100);
    image.SetWords(0x104, 0x1104);
    image.SetWords(0x105, 2);
    image.SetWords(0x107, 4);
    for (uint16_t i = 0; i < 4; ++i) image.SetWords(0x108 + i, static_cast<uint16_t>(0x2108 + i));
    return image;
}

class UpdateFlows : public UpdateTest {
protected:
    VEK_STATUS Update(FlashImage& image, uint32_t flags, uint32_t size = 0x400000) {
        return _VekToskWriteSharedFlashImageEx(handle_, image.bytes.data(), size, flags, RecordUpdateProgress);
    }
};

TEST_F(UpdateFlows, AnImageBelowFourMegabytesIsRefusedUntouched) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    FlashImage image = UpdateFlatImage(0x8000);
    const std::vector<uint8_t> before = Chip();
    EXPECT_EQ(Update(image, 0, 0x3FFFFF), VEK_FLASH_IMAGE_BAD);
    EXPECT_NE(Log().find("Incorrect image size (image to small).\n"), std::string::npos);
    EXPECT_EQ(Chip(), before);
    EXPECT_TRUE(device_->module_updates.empty());
    device_->bank_reset_level = 0;  // the new bank takes effect after a power cycle
    EXPECT_EQ(Update(image, 0, 0x400000), VEK_TOSK_POWER_CYCLE_NEEDED);
}

TEST_F(UpdateFlows, TheFlatFlowWritesTheOptionRomThenTheBankAndRestoresTheResetDelay) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    device_->Write(0xB8180, 7);
    FlashImage image = UpdateFlatImage(0x8000);
    EXPECT_EQ(Update(image, 0), VEK_TOSK_REBOOT_NEEDED);
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x44, 0x42}));
    EXPECT_EQ(g_update_progress, (std::vector<uint8_t>{5, 50, 100}));  // 5: the bank switch
    EXPECT_NE(Log().find("Full preservation selected\n"), std::string::npos);
    EXPECT_EQ(block().nvm_transition, 0);
    // Held at 3.1 s while the update ran, then given back.
    bool held = false;
    for (const auto& write : device_->writes) held |= write.first == 0xB8180 && write.second == 31;
    EXPECT_TRUE(held);
    EXPECT_EQ(device_->Read(0xB8180) & 0x3F, 7u);
}

TEST_F(UpdateFlows, TheFlatFlowSkipsTheOptionRomButStillReportsIt) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    FlashImage image = UpdateFlatImage(0x8000);
    EXPECT_EQ(Update(image, TOSK_UPDATE_SKIP_OPTION_ROM | TOSK_UPDATE_KEEP_IMAGE_MAC), VEK_TOSK_REBOOT_NEEDED);
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x42}));
    EXPECT_EQ(g_update_progress, (std::vector<uint8_t>{5, 50, 100}));  // 5: the bank switch
    EXPECT_NE(Log().find("Partial preservation selected.\n"), std::string::npos);
}

TEST_F(UpdateFlows, AStructuredImageOnAFlatDeviceWithoutTransitionFirmwareIsRefused) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    FlashImage image = StructuredImage();
    uint32_t type = 0;
    ASSERT_EQ(_VekToskGetRequiredUpdateType(handle_, &type, image.bytes.data(), 0x400000), VEK_SUCCESS);
    EXPECT_EQ(type, TOSK_UPDATE_TO_STRUCTURED);
    const std::vector<uint8_t> before = Chip();
    EXPECT_EQ(Update(image, 0), VEK_FLASH_IMAGE_BAD);
    EXPECT_NE(Log().find("Error. TFW is not loaded, transition can't be completed.\n"), std::string::npos);
    EXPECT_EQ(Chip(), before);
    EXPECT_EQ(block().nvm_transition, 0);
}

TEST_F(UpdateFlows, TheRearrangementFollowsTheFirmwareToTheOtherLayout) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    device_->transition_firmware = true;
    EXPECT_EQ(_VekToskRearrangeNvm(handle_, TOSK_REARRANGE_TO_STRUCTURED), VEK_SUCCESS);
    EXPECT_EQ(device_->rearrangements, 1u);
    EXPECT_EQ(Words()[0] & kFlat, 0);
    EXPECT_NE(Log().find("Flash rearrangemet progress: 50%.\n"), std::string::npos);
    EXPECT_NE(Log().find("Flash rearrangement finished successfully.\n"), std::string::npos);
    EXPECT_FALSE(device_->nvm_held());
}

TEST_F(UpdateFlows, ARearrangementThatNeverEndsGetsThreeAttemptsWithinOneBudget) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    device_->transition_firmware = true;
    device_->rearrange_never_done = true;
    device_->config().nvm_timeout_ms = 600000;
    const uint64_t start = Now();
    EXPECT_EQ(_VekToskRearrangeNvm(handle_, TOSK_REARRANGE_TO_FLAT), 0xC86A2023u);
    EXPECT_EQ(device_->rearrangements, 3u);
    const uint64_t spent_ms = (Now() - start) / 1000000;
    // 180 s of polls over all attempts, two 2 s pauses and the 2 ms looks.
    EXPECT_GE(spent_ms, 180000u + 4000u);
    EXPECT_LT(spent_ms, 180000u + 4000u + 10000u);
    EXPECT_NE(Log().find("Flash rearrangement failed, 0 attempts left.\n"), std::string::npos);
    EXPECT_NE(Words()[0] & kFlat, 0);
}

TEST_F(UpdateFlows, VerificationRefusesAnImageWithoutAdaptiveNvmAgainstAFlashWithIt) {
    FlashImage flash = FullStructuredImage();
    flash.SetWords(0x29, 0x2024);
    flash.SetWords(0x4D, 0x8123);
    flash.SetWords(0x49, 0x0456);
    flash.SetWords(0x4E, 0x8789);
    OpenUpdate(flash, kFirstMac);
    FlashImage image = flash;
    image.SetWords(0x49, 0xFFFF);
    uint32_t module = 0xA5;
    uint32_t offset = 0;
    EXPECT_EQ(_VekToskVerifyNvm(handle_, image.bytes.data(), 0x400000, &module, &offset, RecordUpdateProgress),
              VEK_FLASH_IMAGE_BAD);
    EXPECT_NE(Log().find("Adaptive NVM is not supported in both Image and Flash"), std::string::npos);
    EXPECT_EQ(module, 0xA5u);
}

TEST_F(UpdateFlows, TheStructuredFlowSkipsTheOptionRomButReportsEveryModule) {
    OpenUpdate(FullStructuredImage(), kFirstMac);
    FlashImage image = FullStructuredImage();
    EXPECT_EQ(Update(image, TOSK_UPDATE_SKIP_OPTION_ROM | TOSK_UPDATE_KEEP_IMAGE_MAC), VEK_SUCCESS);
    // Modules 1, 2, 3, 5, 6, (7 skipped), 11 and 20 by their pointer words;
    // module 12 is not in this image and reports nothing.
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x03, 0x04, 0x09, 0x0E, 0x0F, 0x3D, 0x0B}));
    EXPECT_EQ(g_update_progress, (std::vector<uint8_t>{5, 10, 20, 30, 40, 50, 60, 70, 80, 100}));
    EXPECT_NE(Log().find("WARNING: None-ANVM image skipping Metadata module update.\n"), std::string::npos);
    EXPECT_EQ(device_->oem_post_updates, 1u);
}

// Flag 0x20 leaves the image unchecked: a module built for another device
// is written as given; without the flag the same image is refused.
TEST_F(UpdateFlows, TheStructuredFlowChecksTheImageUnlessTheCallerSkipsIt) {
    OpenUpdate(FullStructuredImage(), kFirstMac);
    FlashImage image = FullStructuredImage();
    SignedHeader header;
    header.module_size = 0x2000;
    header.security_revision = 5;
    header.lad_module_id = 1;
    header.device_id = 0x1589;
    header.key_seed = 0x31;
    image.WriteHeader(kModule1At + 0x2000 - 660, header);
    const uint32_t flags = TOSK_UPDATE_SKIP_OPTION_ROM | TOSK_UPDATE_KEEP_IMAGE_MAC;
    EXPECT_EQ(Update(image, flags), VEK_FLASH_IMAGE_BAD);
    EXPECT_TRUE(device_->module_updates.empty());
    EXPECT_EQ(Update(image, flags | TOSK_UPDATE_SKIP_VALIDATION), VEK_SUCCESS) << Log();
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x03, 0x04, 0x09, 0x0E, 0x0F, 0x3D, 0x0B}));
}

// The device's PF allocation (OEM word and table) survives a structured
// update unless recovery mode or the caller turns preservation off.
struct PreservationCase {
    const char* name;
    uint8_t firmware_state;
    uint32_t flags;
    bool kept;
};

class Preservation : public UpdateFlows, public testing::WithParamInterface<PreservationCase> {};

TEST_P(Preservation, OfThePfAllocation) {
    const PreservationCase& c = GetParam();
    Config config;
    config.firmware_state = c.firmware_state;
    OpenUpdate(FullStructuredImage(), kFirstMac, config);
    Words()[0x104] = 0x5A5A;
    Words()[0x108] = 0x6B6B;
    Words()[0x10B] = 0x7C7C;
    FlashImage image = FullStructuredImage();
    EXPECT_EQ(Update(image, c.flags | TOSK_UPDATE_KEEP_IMAGE_MAC), VEK_SUCCESS);
    EXPECT_EQ(Words()[0x104], c.kept ? 0x5A5A : 0x1104);
    EXPECT_EQ(Words()[0x108], c.kept ? 0x6B6B : 0x2108);
    EXPECT_EQ(Words()[0x10B], c.kept ? 0x7C7C : 0x210B);
    EXPECT_EQ(Log().find("Recovery mode detected") != std::string::npos, c.firmware_state == 11);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Preservation,
    testing::Values(PreservationCase{"Normal", 0, 0, true}, PreservationCase{"Recovery", 11, 0, false},
                    PreservationCase{"Skipped", 0, TOSK_UPDATE_SKIP_PF_ALLOCATION, false}),
    [](const testing::TestParamInfo<PreservationCase>& info) { return std::string(info.param.name); });

// A device table of another length is not merged: the update goes on with
// the image's own table.
TEST_F(UpdateFlows, APfAllocationTableOfAnotherLengthIsNotMerged) {
    OpenUpdate(FullStructuredImage(), kFirstMac);
    Words()[0x104] = 0x5A5A;
    Words()[0x107] = 3;
    Words()[0x108] = 0x6B6B;
    FlashImage image = FullStructuredImage();
    EXPECT_EQ(Update(image, TOSK_UPDATE_KEEP_IMAGE_MAC), VEK_SUCCESS);
    EXPECT_NE(Log().find("Error: Can not preserve PF allocations, size mismatch."), std::string::npos);
    EXPECT_EQ(Log().find("Error: Can not preserve PF allocations, size mismatch.\n"), std::string::npos);
    EXPECT_FALSE(device_->module_updates.empty());
    EXPECT_EQ(Words()[0x104], 0x5A5A) << "the OEM word is kept before the table";
    EXPECT_EQ(Words()[0x107], 4);
    EXPECT_EQ(Words()[0x108], 0x2108);
    // A table running past the image is refused before it is read.
    std::vector<uint16_t> bank(0x110, 0);
    bank[0x48] = 0x100;
    bank[0x105] = 2;
    bank[0x107] = 9;
    EXPECT_EQ(_VekToskPreservePfAllocation(handle_, bank.data(), 0x110), VEK_EEPROM_IMAGE_BAD);
    bank[0x105] = 0x7000;
    EXPECT_EQ(_VekToskPreservePfAllocation(handle_, bank.data(), 0x110), VEK_EEPROM_INDEX_OUT_OF_RANGE);
}

TEST_F(UpdateFlows, AModuleTheFirmwareStopsTakingFailsTheStructuredFlowWithItsId) {
    OpenUpdate(FullStructuredImage(), kFirstMac);
    device_->module_pieces_accepted = 3;  // module 1 (two pieces), then one of module 2
    FlashImage image = FullStructuredImage();
    EXPECT_EQ(Update(image, TOSK_UPDATE_KEEP_IMAGE_MAC), VEK_TOSK_MODULE_UPDATE_FAILED | 2);
    EXPECT_NE(Log().find("Failed updating module 2\n"), std::string::npos);
    EXPECT_EQ(device_->oem_post_updates, 0u);
    EXPECT_EQ(block().nvm_transition, 0);
}

TEST_F(UpdateFlows, TheTransitionToStructuredStopsWhenTheRearrangementNeverEnds) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    device_->transition_firmware = true;
    device_->rearrange_never_done = true;
    device_->config().nvm_timeout_ms = 600000;
    FlashImage image = StructuredImage();
    const std::vector<uint8_t> before = Chip();
    EXPECT_EQ(Update(image, 0), 0xC86A2023u);
    EXPECT_EQ(device_->rearrangements, 3u);
    EXPECT_NE(Log().find("Flash rearrangement failed in transition to structured NVM.\n"), std::string::npos);
    EXPECT_EQ(Chip(), before);
    EXPECT_TRUE(device_->module_updates.empty());
    EXPECT_EQ(block().nvm_transition, 0);
}

TEST_F(UpdateFlows, AFlatToFlatImageKeepsNothingAndWritesNothing) {
    OpenUpdate(UpdateFlatImage(), kSecondMac);
    FlashImage image = UpdateFlatImage(0x8000);
    std::vector<uint16_t> words(0x8000);
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = image.Word(i);
    const std::vector<uint16_t> before = words;
    const std::vector<uint16_t> device = Words();
    EXPECT_EQ(VekWriteEepromImageKeepConfig(handle_, words.data(), 0x8000, TRUE, nullptr, 0x40, nullptr, 0),
              VEK_SUCCESS);
    EXPECT_EQ(words, before);
    EXPECT_EQ(Words(), device);
    EXPECT_EQ(Updates(), 0u);
}


// The EMP pre-update: the image's firmware staging copy (module 29) is
// written as the firmware (module 20) only when it is the LAN module of
// device 0x154B built for the running firmware's version (0x00060002, from
// the device's module 20); any other copy is left alone and answers 0.
struct PreUpdateCase {
    const char* name;
    uint16_t device_id;
    uint32_t lad_module_id;
    uint32_t version;
    const char* message;
    bool written;
};

class PreUpdate : public UpdateFlows, public testing::WithParamInterface<PreUpdateCase> {
protected:
    // The image's staging copy, with its own content and header.
    static FlashImage StagedImage(uint16_t device_id, uint32_t lad_module_id, uint32_t version) {
        FlashImage image = StructuredImage();
        image.PlaceArea(0x40, kFpa29At, kEmpSize / 4096, 0x5C);
        SignedHeader header;
        header.module_size = kEmpSize;
        header.security_revision = 5;
        header.lad_module_id = lad_module_id;
        header.device_id = device_id;
        header.key_seed = 0x31;
        header.emp_version = version;
        image.WriteHeader(kFpa29At, header);
        return image;
    }
};

TEST_P(PreUpdate, WritesOnlyTheStagedFirmwareItApplies) {
    const PreUpdateCase& c = GetParam();
    OpenUpdate(StructuredImage(), kFirstMac);
    FlashImage image = StagedImage(c.device_id, c.lad_module_id, c.version);
    const std::vector<uint8_t> before = Chip();
    EXPECT_EQ(_VekToskPreUpdateEmpImage(handle_, image.bytes.data(), 0x400000), VEK_SUCCESS);
    EXPECT_NE(Log().find(c.message), std::string::npos) << c.message;
    if (!c.written) {
        EXPECT_TRUE(device_->module_updates.empty());
        EXPECT_EQ(Chip(), before);
        return;
    }
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x0B}));
    EXPECT_EQ(device_->emp_resets, 1u);
    // Staged through the firmware's area behind word 0x40, whole.
    EXPECT_TRUE(std::equal(Chip().begin() + kFpa29At, Chip().begin() + kFpa29At + kEmpSize,
                           image.bytes.begin() + kFpa29At));
}

INSTANTIATE_TEST_SUITE_P(
    Images, PreUpdate,
    testing::Values(
        PreUpdateCase{"Applies", 0x154B, 1, 0x00060002,
                      "Upgrading from NVM Image without Adaptive NVM support to one with this support enabled.\n", true},
        PreUpdateCase{"HighLadBitsAside", 0x154B, 0xC0000001, 0x00060002, "Upgrading from NVM Image", true},
        PreUpdateCase{"OtherDevice", 0x1572, 1, 0x00060002,
                      "Double Update not applicable - DID not equal to 0x154B\n", false},
        PreUpdateCase{"OtherModule", 0x154B, 0x40000002, 0x00060002,
                      "Double Update not applicable - LAN Module ID not equal to 0x1\n", false},
        PreUpdateCase{"OtherVersion", 0x154B, 1, 0x00060003,
                      "WARNING: transition FW version do not match running FW version.\n", false}),
    [](const testing::TestParamInfo<PreUpdateCase>& info) { return std::string(info.param.name); });

// A pre-update the firmware refuses ends the structured flow before any
// other module is written.
TEST_F(PreUpdate, ARefusedPreUpdateStopsTheStructuredFlow) {
    OpenUpdate(StructuredImage(), kFirstMac);
    FlashImage image = StagedImage(0x154B, 1, 0x00060002);
    device_->module_pieces_accepted = 0;
    const std::vector<uint16_t> before = Words();
    EXPECT_EQ(Update(image, TOSK_UPDATE_KEEP_IMAGE_MAC), VEK_FLASH_WRITE_FAILED);
    EXPECT_NE(Log().find("Cannot pre-update (DCR185) EMP Image.\n"), std::string::npos);
    EXPECT_NE(Log().find("Cannot pre-update EMP Image to enable support for Adaptive NVM.\n"), std::string::npos);
    EXPECT_EQ(Log().find("Updating module"), std::string::npos);
    EXPECT_TRUE(device_->module_updates.empty());
    EXPECT_EQ(Words(), before);
    EXPECT_EQ(device_->oem_post_updates, 0u);
}

}  // namespace test_update_flows_cases
