// An adapter opened through module 5 at the NVM and flash levels answers
// the module and NVM-contents operations through the slots the opening
// installed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "open_fixture.h"
#include "vek_flash.h"

namespace test_flash_modules_cases {

using namespace tosk_open_test;

class OpenedAdapter : public OpenTest {};

TEST_F(OpenedAdapter, ModulesAndIdentityWordsThroughTheInstalledSlots) {
    Machine(FortyLine(0x1572, "flash=2M words=0x0:0x0040,0x18:0x4023,0x29:0x2011,0x2D:0x8A12,0x2E:0x7B34"));
    ASSERT_EQ(Open(0x60000000u), VEK_SUCCESS);
    // The first MAC: structured only.
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 0));
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 1));
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 14));
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashModuleSize(handle_, 20, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x122000u);
    std::array<uint8_t, 4> bytes = {0x5A, 0x5A, 0x5A, 0x5A};
    ASSERT_EQ(VekReadFlashModule(handle_, 0, 0x2C * 2, bytes.data(), 4), VEK_SUCCESS);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x8A);
    uint32_t etrack = 0;
    ASSERT_EQ(VekReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0x7B348A12u);
    char text[64] = {};
    ASSERT_EQ(VekGetEepromVersion(handle_, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "4.23 MAP2.11");
    EXPECT_NE(handle_->Functions.ValidateImageForUpdate, nullptr);
    EXPECT_NE(handle_->Functions.UpdateFlashModule, nullptr);
}

}  // namespace test_flash_modules_cases
