// A shadow-RAM image written through the 40-gigabit base driver: word by
// word where pointer words may sit, page by page elsewhere, and a page
// with a read-only word taken word by word.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../tosk_flash/flash_fixture.h"
#include "tosk_nvm_update.h"

namespace test_base_driver_image_cases {

using namespace tosk_flash_test;

constexpr const char* kBaseDriverMachine =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

class BaseDriverImage : public FlashTest {
protected:
    BaseDriverImage() : FlashTest(kBaseDriverMachine, true) {}
    void SetUp() override {
        FlashTest::SetUp();
        FlashImage image = StructuredImage();
        Config config;
        image.Install(config, 0x1800);  // three 4 KB pages
        config.read_only_words.insert(0x0C10);  // in the second page
        Install(config);
        device_->ServeBaseDriver(*function_);
        ASSERT_GE(handle_->BaseDriverConnection, 0);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
        handle_->MacType = kFirstMac;
        handle_->InitFlags |= 0x60000000u;
        _VekToskFillNvmFlashSlots(handle_);
    }
    std::vector<FortygigabitDevice::NvmTransaction> ShadowRamWrites() {
        std::vector<FortygigabitDevice::NvmTransaction> found;
        for (const auto& request : device_->base_driver_requests) {
            // Module 0 data (one-byte requests close the transaction or commit the checksum).
            if (request.module == 0 && request.command == 12 && request.length > 1) found.push_back(request);
        }
        return found;
    }
};

TEST_F(BaseDriverImage, APageWithAReadOnlyWordGoesWordByWordAndPagesResumeAfterIt) {
    ASSERT_EQ(handle_->Functions.WriteSharedEepromImage, _VekToskBaseDriverWriteSharedEepromImage);
    std::vector<uint16_t> image(0x1800);
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x4000 + i);
    std::vector<uint16_t> current = device_->config().shadow_ram;
    current[0x10] = image[0x10];  // an unchanged word of the first page is skipped
    const std::vector<uint16_t> before = device_->config().shadow_ram;
    EXPECT_EQ(VekWriteSharedEepromImage(handle_, image.data(), 0x1800, TRUE, TRUE, current.data()), VEK_SUCCESS);
    const auto writes = ShadowRamWrites();
    // The first page word by word, the second refused whole then word by
    // word, the third whole.
    size_t first_page = 0;
    bool refused_page = false;
    size_t second_page_words = 0;
    bool third_page = false;
    for (const auto& write : writes) {
        if (write.offset < 0x1000) {
            EXPECT_EQ(write.length, 2u);
            EXPECT_NE(write.offset, 0x20u);
            ++first_page;
        } else if (write.offset < 0x2000) {
            if (write.length == 4096) refused_page = true;
            else ++second_page_words;
        } else if (write.offset == 0x2000 && write.length == 4096) {
            third_page = true;
        }
    }
    EXPECT_GT(first_page, 0u);
    EXPECT_TRUE(refused_page);
    EXPECT_EQ(second_page_words, 0x800u);
    EXPECT_TRUE(third_page);
    EXPECT_EQ(device_->config().shadow_ram[0x0C10], before[0x0C10]);
    EXPECT_EQ(device_->config().shadow_ram[0x0C11], 0x4C11);
    EXPECT_EQ(device_->config().shadow_ram[0x17FF], 0x57FF);
}

}  // namespace test_base_driver_image_cases
