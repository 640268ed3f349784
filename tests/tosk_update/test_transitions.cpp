// Updates that change the NVM's layout: the transition firmware rearranges
// the device's flash to the image's layout and the matching flow writes the
// image over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "update_fixture.h"

namespace test_transitions_cases {

using namespace tosk_update_test;

// A second-MAC flash (8 MB: its firmware, second firmware and option ROM
// are 0x138000 bytes each) that holds both layouts' pointers, so that the
// firmware's rearrangement, which turns the layout bit, leaves a device of
// the same build. The flat option ROM is the structured one (word 0x44 equal
// to word 0x05); the flat NVM bank lies behind 0x42; word 0x40 places the
// firmware's staging area, or in a flat image handed to an update its PFA.
// ETrack 0x2468'1357.
constexpr uint32_t kDualSize = 0x800000;
constexpr uint32_t kDualModule = 0x138000;
constexpr uint32_t kDualEmpAt = 0x020000;
constexpr uint32_t kDualSecondEmpAt = 0x160000;
constexpr uint32_t kDualOptionRomAt = 0x2A0000;
constexpr uint32_t kDualFpa29At = 0x3E0000;
constexpr uint32_t kDualBankAt = 0x540000;

FlashImage DualLayoutImage(bool flat, uint8_t salt = 0, bool pfa = false) {
    FlashImage image(kDualSize);
    const uint16_t control = static_cast<uint16_t>(kValid | (flat ? kFlat : 0));
    image.SetControl(0, control);
    image.SetControl(1, control);
    image.SetWords(0x29, 0x2011);
    image.SetWords(0x2D, 0x1357);
    image.SetWords(0x2E, 0x2468);
    image.PlaceModule(0x0B, kDualEmpAt, kDualModule, static_cast<uint8_t>(0x11 + salt));
    image.PlaceModule(0x0C, kDualSecondEmpAt, kDualModule, static_cast<uint8_t>(0x22 + salt));
    image.PlaceArea(0x44, kDualOptionRomAt, kDualModule / 4096, static_cast<uint8_t>(0x33 + salt));
    image.SetWords(0x05, image.Word(0x44));
    image.PlaceArea(0x40, kDualFpa29At, kDualModule / 4096, static_cast<uint8_t>(0x44 + salt));
    image.PlaceArea(0x46, 0x520000, 2, static_cast<uint8_t>(0x55 + salt));
    image.PlaceModule(0x09, 0x530000, 0x2000, static_cast<uint8_t>(0x66 + salt));
    image.PlaceModule(0x0E, 0x532000, 0x2000, static_cast<uint8_t>(0x77 + salt));
    image.PlaceModule(0x0F, 0x534000, 0x2000, static_cast<uint8_t>(0x88 + salt));
    image.PlaceModule(0x3D, 0x536000, 0x2000, static_cast<uint8_t>(0x99 + salt));
    image.PlaceArea(0x42, kDualBankAt, 0x10, static_cast<uint8_t>(0xAA + salt));
    const uint16_t late_words[] = {0x04, 0x54, 0x56, 0x57, 0x53};
    for (uint32_t i = 0; i < 5; ++i) image.PlaceModule(late_words[i], 0x550000 + i * 0x2000, 0x2000, static_cast<uint8_t>(0xB0 + i + salt));
    SignedHeader header;
    header.module_size = kDualModule;
    header.security_revision = 5;
    header.lad_module_id = 1;
    header.device_id = 0x1572;
    header.key_seed = 0x31;
    header.emp_version = 0x00060002;
    image.WriteHeader(kDualEmpAt, header);
    header.emp_version = 0;
    image.WriteHeader(kDualSecondEmpAt + kDualModule - 660, header);
    image.WriteHeader(kDualOptionRomAt + kDualModule - 660, header);
    header.module_size = 0x10000;
    image.WriteHeader(kDualBankAt + 0x10000 - 660, header);
    header.module_size = 0x2000;
    for (uint32_t i = 0; i < 4; ++i) image.WriteHeader(0x550000 + i * 0x2000 + 0x2000 - 660, header);
    if (pfa) {
        // A flat image's word 0x40 places its PFA: a feature-configuration
        // TLV and an immediate-field TLV.
        image.SetWord(0x40, 0x7000);
        const uint16_t pfa[] = {15, 0, 4, 0x0011, 0x1111, 0x0022, 0x2222, 1, 5, 2, 0x4846, 0x0101, 0x5246, 0x0202, 0xFFFF};
        for (uint32_t i = 0; i < 15; ++i) image.SetWord(0x7000 + i, pfa[i]);
    }
    return image;
}

class Transitions : public UpdateTest {};

// The firmware brings the device to the image's layout, then the flow of
// that layout writes the image: to flat the NVM bank before the option ROM
// (both in place) with the image's PFA in the shadow RAM at word 0x6800; to
// structured every module of the second MAC through its staging area, the
// firmware last.
struct TransitionCase {
    const char* name;
    bool device_flat;
    uint32_t expected_type;
    std::vector<uint8_t> modules;  // pointer words, in the order written
    VEK_STATUS status;
    std::vector<uint8_t> progress;
};

class Transition : public Transitions, public testing::WithParamInterface<TransitionCase> {};

TEST_P(Transition, RearrangesTheDeviceThenWritesTheImage) {
    const TransitionCase& c = GetParam();
    OpenUpdate(DualLayoutImage(c.device_flat), kSecondMac);
    device_->transition_firmware = true;
    FlashImage image = DualLayoutImage(!c.device_flat, 0x40, !c.device_flat);
    const FlashImage given = image;
    uint32_t type = 0;
    ASSERT_EQ(_VekToskGetRequiredUpdateType(handle_, &type, image.bytes.data(), kDualSize), VEK_SUCCESS);
    EXPECT_EQ(type, c.expected_type);
    // Neither the device's MACs nor its feature configuration are carried.
    EXPECT_EQ(_VekToskWriteSharedFlashImageEx(handle_, image.bytes.data(), kDualSize, 0x0A, RecordUpdateProgress),
              c.status);
    EXPECT_EQ(device_->rearrangements, 1u);
    EXPECT_EQ((Words()[0] & kFlat) != 0, !c.device_flat);
    EXPECT_EQ(UpdatedModules(), c.modules);
    EXPECT_EQ(g_update_progress, c.progress);
    EXPECT_EQ(block().nvm_transition, 0);
    EXPECT_FALSE(device_->nvm_held());
    const auto same = [&](uint32_t at, uint32_t from, uint32_t size) {
        return std::equal(Chip().begin() + at, Chip().begin() + at + size, image.bytes.begin() + from);
    };
    if (c.device_flat) {
        EXPECT_TRUE(same(kDualFpa29At, kDualEmpAt, kDualModule));  // the firmware, staged
        EXPECT_EQ(image.bytes, given.bytes);
    } else {
        EXPECT_TRUE(same(kDualBankAt, kDualBankAt, 0x10000));
        EXPECT_TRUE(same(kDualOptionRomAt, kDualOptionRomAt, kDualModule));
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(Words()[0x6800 + i], image.Word(0x7000 + i)) << i;
        EXPECT_EQ(image.bytes, given.bytes);  // nothing was to be preserved
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Transition,
    testing::Values(TransitionCase{"ToFlat", false, TOSK_UPDATE_TO_FLAT, {0x42, 0x44}, VEK_TOSK_REBOOT_NEEDED,
                                   {5, 10, 15, 50, 100}},
                    TransitionCase{"ToStructured",
                                   true,
                                   TOSK_UPDATE_TO_STRUCTURED,
                                   {0x09, 0x0E, 0x0F, 0x05, 0x0C, 0x53, 0x3D, 0x04, 0x54, 0x56, 0x57, 0x0B},
                                   VEK_SUCCESS,
                                   {5, 7, 14, 21, 28, 35, 42, 50, 57, 71, 78, 85, 92, 100}}),
    [](const testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// The PFA is built in the image: the device's feature values replace the
// image's (the first (L - 4) / 2 items of the feature TLV), in the image the
// flat flow writes and in the shadow RAM the flash holds afterwards.
TEST_F(Transitions, TheTransitionToFlatBuildsThePreservedFieldsIntoTheImage) {
    FlashImage device = DualLayoutImage(false);
    device.SetWords(0x49, 0x0300);
    const uint16_t list[] = {6, 0x0022, 0x2B2B, 0x0033, 0x3D3D, 0x0055, 0x5C5C};
    for (uint32_t i = 0; i < 7; ++i) device.SetWords(0x300 + i, list[i]);
    OpenUpdate(device, kSecondMac);
    device_->transition_firmware = true;
    FlashImage image = DualLayoutImage(true, 0x40, true);
    const uint16_t pfa[] = {18,     0, 8,      0x0011, 0x1111, 0x0022, 0x2222, 0x0044, 0x4444,
                            0x0055, 0x5555, 1, 5, 2, 0x4846, 0x0101, 0x5246, 0x0202};
    for (uint32_t i = 0; i < 18; ++i) image.SetWord(0x7000 + i, pfa[i]);
    // The MACs (0x02) are not carried, the feature configuration is.
    EXPECT_EQ(_VekToskWriteSharedFlashImageEx(handle_, image.bytes.data(), kDualSize, 0x02, RecordUpdateProgress),
              VEK_TOSK_REBOOT_NEEDED)
        << Log();
    std::vector<uint16_t> expected(std::begin(pfa), std::end(pfa));
    expected[6] = 0x2B2B;
    for (uint32_t i = 0; i < 18; ++i) {
        EXPECT_EQ(image.Word(0x7000 + i), expected[i]) << i;
        EXPECT_EQ(Words()[0x6800 + i], expected[i]) << i;
    }
}

// Without a transition firmware running, the transition to flat first
// writes the one the image carries right after the first copy of its NVM
// bank (bytes 0x550000 on, the firmware's size) as the firmware; once that
// runs, the rearrangement and the flat flow follow.
TEST_F(Transitions, TheTransitionToFlatFirstLoadsTheImagesTransitionFirmware) {
    OpenUpdate(DualLayoutImage(false), kSecondMac);
    device_->emp_update_loads_transition_firmware = true;
    FlashImage image = DualLayoutImage(true, 0x40, true);
    for (uint32_t i = 0; i < kDualModule; ++i) image.bytes[0x550000 + i] = FlashImage::Pattern(0xE7, i);
    EXPECT_EQ(_VekToskWriteSharedFlashImageEx(handle_, image.bytes.data(), kDualSize, 0x0A, RecordUpdateProgress),
              VEK_TOSK_REBOOT_NEEDED);
    EXPECT_EQ(device_->emp_resets, 1u);
    EXPECT_EQ(device_->rearrangements, 1u);
    EXPECT_NE(Words()[0] & kFlat, 0);
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x0B, 0x42, 0x44}));
    EXPECT_TRUE(std::equal(Chip().begin() + kDualFpa29At, Chip().begin() + kDualFpa29At + kDualModule,
                           image.bytes.begin() + 0x550000));
    EXPECT_EQ(block().nvm_transition, 0);
}

}  // namespace test_transitions_cases
