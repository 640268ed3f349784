// Flash modules through the 40-gigabit base driver in driverless mode: page
// transactions, the FPA erase, the driver's state between pages and its
// feature record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "flash_fixture.h"
#include "tosk_sdm_flash.h"
#include "tosk_slots.h"

namespace test_base_driver_modules_cases {

using namespace tosk_flash_test;

constexpr const char* kDriverless =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

class BaseDriverModules : public FlashTest {
protected:
    BaseDriverModules() : FlashTest(kDriverless, true) {}
    void SetUp() override {
        FlashTest::SetUp();
        FlashImage image = StructuredImage();
        Config config;
        image.Install(config);
        Install(config);
        device_->ServeBaseDriver(*function_);
        ASSERT_GE(handle_->BaseDriverConnection, 0);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
        handle_->MacType = kFirstMac;
        handle_->InitFlags |= 0x40000000u;
        _VekToskFillNvmFlashSlots(handle_);
    }
    std::vector<FortygigabitDevice::NvmTransaction> ModuleRequests() {
        std::vector<FortygigabitDevice::NvmTransaction> found;
        for (const auto& request : device_->base_driver_requests) {
            if (request.module != 0) found.push_back(request);
        }
        return found;
    }
    std::vector<uint8_t> ChipBytes(uint32_t at, uint32_t length) {
        return std::vector<uint8_t>(Chip().begin() + at, Chip().begin() + at + length);
    }
};

TEST_F(BaseDriverModules, TheSlotsAreTheBaseDriversOwn) {
    EXPECT_EQ(handle_->Functions.ReadFlashModule, _VekToskBaseDriverReadFlashModule);
    EXPECT_EQ(handle_->Functions.UpdateFlashModule, _VekToskBaseDriverUpdateFlashModule);
    EXPECT_EQ(handle_->Functions.BaseDriverGetDriverFeatures, _VekToskBaseDriverGetDriverFeatures);
}

// Flash reads go to the driver at their offsets and come back little-endian;
// the whole image in pages once the buffer holds the flash, whose size the
// driver's probes found. Ownership is the driver's: nothing goes to the
// firmware.
TEST_F(BaseDriverModules, FlashReadsAndTheWholeImageComeThroughTheDriver) {
    const uint32_t at = kModule3At + 0x123;
    uint8_t byte = 0;
    ASSERT_EQ(VekReadFlash8(handle_, at, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, Chip()[at]);
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash32(handle_, at + 1, &dword), VEK_SUCCESS);
    EXPECT_EQ(dword, uint32_t(Chip()[at + 1]) | uint32_t(Chip()[at + 2]) << 8 | uint32_t(Chip()[at + 3]) << 16 |
                         uint32_t(Chip()[at + 4]) << 24);
    EXPECT_NE(Chip()[at + 1], Chip()[at + 2]);

    const size_t requests = device_->base_driver_requests.size();
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_EQ(device_->base_driver_requests.size(), requests);
    EXPECT_EQ(Commands(0x0008).size(), 0u);

    // The probes find 0x400000: the byte at 0x7FFFFF does not exist.
    std::vector<uint8_t> image(0x3FFFFF);
    uint32_t size = static_cast<uint32_t>(image.size());
    EXPECT_EQ(VekReadFlashImage(handle_, image.data(), &size, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 0x400000u);
    image.resize(0x400000);
    ASSERT_EQ(VekReadFlashImage(handle_, image.data(), &size, nullptr), VEK_SUCCESS);
    EXPECT_EQ(image, Chip());
}

// The second generation with direct access sizes its flash by the driver's
// one-byte reads, once, and then answers the size it found.
TEST_F(BaseDriverModules, TheSecondGenerationSizesItsFlashThroughTheDriverOnce) {
    handle_->MacType = kSecondMac;
    block().direct_access = 1;
    handle_->FlashInfo.FlashSize = 0x1000;
    _VekToskFillNvmFlashSlots(handle_);
    ASSERT_EQ(handle_->Functions.GetFlashSize, _VekSdmBaseDriverGetFlashSize);
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS) << Log();
    EXPECT_EQ(size, 0x400000u);
    EXPECT_TRUE(Logged("Flash size updated to: 0x400000 (debug mode ON).\n"));
    EXPECT_TRUE(Logged("_VekSdmBaseDriverGetFlashSize: Flash was re-mapped.\n"));
    const size_t requests = device_->base_driver_requests.size();
    ASSERT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x400000u);
    EXPECT_EQ(device_->base_driver_requests.size(), requests);
}

// A flash of an odd number of 4 KB sectors: the search's last probe is the
// first byte past the end and fails, and the size it found is still kept.
TEST_F(BaseDriverModules, ASizeFoundByAFailedLastProbeIsKept) {
    Chip().resize(0x201000);
    handle_->MacType = kSecondMac;
    handle_->FlashInfo.FlashChipSize = 0x1000;
    ASSERT_EQ(_VekToskMapAndIdFlash(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x201000u);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 0x201000u);

    block().direct_access = 1;
    handle_->FlashInfo.FlashChipSize = 0x1000;
    handle_->FlashInfo.FlashSize = 0x1000;
    _VekToskFillNvmFlashSlots(handle_);
    uint32_t size = 0;
    EXPECT_NE(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x201000u);
    // Only a search that answered success maps the window again.
    EXPECT_EQ(block().flash_remapped, 0);
    EXPECT_EQ(size, 0x1000u);
    EXPECT_FALSE(Logged("Flash size updated to"));
}

TEST_F(BaseDriverModules, AModuleIsReadPageByPage) {
    std::vector<uint8_t> buffer(0x1100, 0x5A);
    ASSERT_EQ(_VekToskBaseDriverReadFlashModule(handle_, 3, 0x0F00, buffer.data(), 0x1100), VEK_SUCCESS);
    for (uint32_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], FlashImage::Pattern(0x88, 0x0F00 + i)) << i;
    const auto requests = ModuleRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].module, 0x09u);
    EXPECT_EQ(requests[0].offset, 0x0F00u);
    EXPECT_EQ(requests[0].length, 0x100u);
    EXPECT_EQ(requests[1].offset, 0x1000u);
    EXPECT_EQ(requests[1].length, 0x1000u);
    EXPECT_EQ(_VekToskBaseDriverReadFlashModule(handle_, 3, 0x2000, buffer.data(), 1), 1u);
}

TEST_F(BaseDriverModules, AModuleOfAnotherSizeIsRefusedBeforeAnyTransaction) {
    std::vector<uint8_t> data(0x1000, 0x42);
    const size_t before = device_->base_driver_requests.size();
    EXPECT_EQ(_VekToskBaseDriverWriteFlashModule(handle_, 3, 2, FALSE, data.data(), 0x1000), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(_VekToskBaseDriverWriteFlashModule(handle_, 14, 2, FALSE, data.data(), 0x1000),
              VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(_VekToskBaseDriverWriteFlashModule(handle_, 0, 2, FALSE, data.data(), 0x1000), 1u);
    EXPECT_EQ(device_->base_driver_requests.size(), before);
}

// FPA 30 sized one page is a one-page module of its own.
TEST_F(BaseDriverModules, AOnePageWriteIsASingleLastTransaction) {
    device_->config().shadow_ram[0x47] = 1;
    std::fill(Chip().begin() + kFpa30At, Chip().begin() + kFpa30At + 0x1000, 0xFF);
    std::vector<uint8_t> data(0x1000);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = FlashImage::Pattern(0x5D, i);
    ASSERT_EQ(_VekToskBaseDriverWriteFlashModule(handle_, 30, 1, FALSE, data.data(), 0x1000), VEK_SUCCESS);
    EXPECT_EQ(ChipBytes(kFpa30At, 0x1000), data);
    const auto requests = ModuleRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].transaction, 0x300u);
    EXPECT_EQ(requests[0].preservation, 1u);
}

// A page the driver refuses ends the write: the module's write is closed
// with a one-byte last transaction without preservation.
TEST_F(BaseDriverModules, ARefusedPageClosesTheModulesWrite) {
    device_->config().shadow_ram[0x47] = 1;  // the staging FPA holds one page of the two
    std::vector<uint8_t> data(0x2000);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = FlashImage::Pattern(0x6E, i);
    EXPECT_EQ(_VekToskBaseDriverWriteFlashModule(handle_, 3, 2, FALSE, data.data(), 0x2000), VEK_FLASH_WRITE_FAILED);
    const auto requests = ModuleRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].transaction, 0x100u);
    EXPECT_EQ(requests[1].transaction, 0x200u);
    EXPECT_EQ(requests[1].length, 0x1000u);
    EXPECT_EQ(requests[2].transaction, 0x300u);  // a last write at offset 0, as a single page goes
    EXPECT_EQ(requests[2].module, 0x09u);
    EXPECT_EQ(requests[2].offset, 0u);
    EXPECT_EQ(requests[2].length, 1u);
    EXPECT_EQ(requests[2].preservation, 0u);
    EXPECT_TRUE(Logged("Error: Can not write Flash 3, offset: 4096.\n")) << Log();
}

TEST_F(BaseDriverModules, AnUpdateErasesTheFpaThenWritesEveryPageInOrder) {
    std::vector<uint8_t> data(0x2000);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = FlashImage::Pattern(0x6E, i);
    ASSERT_EQ(_VekToskBaseDriverUpdateFlashModule(handle_, 3, 0, data.data(), 0x2000), VEK_SUCCESS);
    EXPECT_EQ(ChipBytes(kFpa30At, 0x2000), data);
    const auto requests = ModuleRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].transaction, 0x400u);  // the erase of FPA 30, two pages
    EXPECT_EQ(requests[0].module, 0x46u);
    EXPECT_EQ(requests[0].length, 2u);
    EXPECT_EQ(requests[1].transaction, 0x100u);
    EXPECT_EQ(requests[1].module, 0x09u);
    EXPECT_EQ(requests[2].transaction, 0x200u);
    EXPECT_EQ(requests[2].offset, 0x1000u);
}

// The EMP image's last page restarts the firmware: the update waits for the
// reset to finish, then for the driver, and asks the new firmware its version.
TEST_F(BaseDriverModules, AnEmpImageWriteWaitsForTheResetAndReadsTheFirmwareVersionAgain) {
    std::vector<uint8_t> image(kEmpSize);
    for (uint32_t i = 0; i < kEmpSize; ++i) image[i] = FlashImage::Pattern(0x9A, i);
    device_->config().fw_major = 9;
    device_->config().fw_minor = 4;
    hw()->aq.fw_maj_ver = 0;
    hw()->aq.fw_min_ver = 0;
    const uint64_t start = Now();
    ASSERT_EQ(VekUpdateFlashModule(handle_, 20, image.data(), kEmpSize), VEK_SUCCESS);
    EXPECT_EQ(device_->emp_resets, 1u);
    // Past the reset's end, well before the 5 s a failed wait would add.
    EXPECT_GE(Now() - start, device_->emp_reset_delay_ns + device_->emp_reset_running_ns);
    EXPECT_LT(Now() - start, 5'000'000'000u);
    const std::vector<uint8_t> fpa = ChipBytes(kFpa29At, kEmpSize);
    for (uint32_t i = 0; i < kEmpSize; ++i) ASSERT_EQ(fpa[i], image[i]) << i;
    const auto requests = ModuleRequests();
    ASSERT_EQ(requests.size(), 1 + kEmpSize / 4096);
    EXPECT_EQ(requests[0].transaction, 0x400u);  // FPA 29 erased first
    EXPECT_EQ(requests[0].module, 0x40u);
    EXPECT_EQ(requests[1].module, 0x0Bu);
    EXPECT_EQ(requests.back().transaction, 0x200u);
    EXPECT_EQ(hw()->aq.fw_maj_ver, 9);
    EXPECT_EQ(hw()->aq.fw_min_ver, 4);
}

TEST_F(BaseDriverModules, BusyAnswersAreAskedAgain) {
    std::vector<uint8_t> buffer(16, 0);
    device_->base_driver_busy = 3;
    const uint64_t start = Now();
    ASSERT_EQ(_VekToskBaseDriverReadFlashModule(handle_, 3, 0, buffer.data(), 16), VEK_SUCCESS);
    EXPECT_GE(Now() - start, 300'000'000u);
    EXPECT_EQ(buffer[0], FlashImage::Pattern(0x88, 0));
}

TEST_F(BaseDriverModules, ARefusedImageStopsTheWaitWithTheDriversAnswer) {
    std::vector<uint8_t> data(0x2000, 0x42);
    device_->base_driver_status = 5;
    EXPECT_EQ(_VekToskBaseDriverWaitForStatus(handle_, 4000, 20000), VEK_FIRMWARE_AUTHENTICATION_FAILED);
    EXPECT_EQ(_VekToskBaseDriverUpdateFlashModule(handle_, 3, 0, data.data(), 0x2000),
              VEK_FIRMWARE_AUTHENTICATION_FAILED);
    EXPECT_TRUE(ModuleRequests().empty());
    // A driver that stays busy times the wait out.
    device_->base_driver_status = 3;
    EXPECT_EQ(_VekToskBaseDriverWaitForStatus(handle_, 1000, 100000), VEK_TIMEOUT);
}

TEST_F(BaseDriverModules, AFailedEraseIsReportedWithoutWriting) {
    std::vector<uint8_t> data(0x2000, 0x42);
    device_->config().shadow_ram[0x47] = 0;  // an FPA the firmware cannot erase
    EXPECT_EQ(_VekToskBaseDriverUpdateFlashModule(handle_, 3, 0, data.data(), 0x2000), VEK_FLASH_NOT_ERASED);
    EXPECT_EQ(device_->module_erases, 0u);
    const auto requests = ModuleRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].transaction, 0x400u);
}

TEST_F(BaseDriverModules, TheFeatureRecord) {
    device_->base_driver_features = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1, 0xF2};
    std::array<uint32_t, 8> buffer = {};
    uint32_t size = 32;
    ASSERT_EQ(VekBaseDriverGetDriverFeatures(handle_, buffer.data(), &size), VEK_SUCCESS);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(buffer[0], 0x44332211u);
    EXPECT_EQ(buffer[3], 0xF2F1EEDDu);
    EXPECT_EQ(buffer[4], 0u);
    size = 15;
    EXPECT_EQ(_VekToskBaseDriverGetDriverFeatures(handle_, buffer.data(), &size), 1u);
}

}  // namespace test_base_driver_modules_cases
