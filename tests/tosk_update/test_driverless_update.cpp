// NVM updates of a 40-gigabit adapter whose operating-system driver is
// bound: the flat flow's modules go to the firmware as the driver's NVM
// transactions, and a rearrangement is followed through the driver's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../tosk_flash/flash_fixture.h"
#include "tosk_aq.h"
#include "tosk_nvm_update.h"

namespace test_driverless_update_cases {

using namespace tosk_flash_test;

constexpr const char* kDriverlessMachine =
    "kw-module absent\n"
    "pci-driver tosk version=2.3.4-k\n"
    "pci 0000:04:00.0 id=8086:1085 class=020000 bar0=mem:0xc0000000:4K driver=tosk if=eth4\n";

constexpr uint32_t kOptionRomAtFlat = 0x100000;
constexpr uint32_t kBankAtFlat = 0x200000;

// A flat second-MAC flash: the option ROM behind 0x44 (and 0x05, which
// names its first copy), the NVM bank behind 0x42, word 0x10 without the
// bank-switch bit.
FlashImage DriverlessFlatImage(uint8_t seed) {
    FlashImage image(0x400000);
    image.SetControl(0, kValid | kFlat);
    image.SetControl(1, kValid | kFlat);
    image.SetWords(0x29, 0x2011);
    image.PlaceArea(0x44, kOptionRomAtFlat, 0x10, seed);
    image.SetWords(0x05, image.Word(0x44));  // the option ROM's first copy
    image.PlaceArea(0x42, kBankAtFlat, 0x10, static_cast<uint8_t>(seed + 0x11));
    image.PlaceArea(0x40, 0x280000, 0x20, static_cast<uint8_t>(seed + 0x22));
    return image;
}

class DriverlessUpdate : public FlashTest {
protected:
    DriverlessUpdate() : FlashTest(kDriverlessMachine, true) {}
    void SetUp() override {
        FlashTest::SetUp();
        FlashImage image = DriverlessFlatImage(0x12);
        Config config;
        image.Install(config, 0x8000);
        Install(config);
        device_->ServeBaseDriver(*function_);
        ASSERT_GE(handle_->BaseDriverConnection, 0);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
        handle_->MacType = kSecondMac;
        FillModuleSlots(handle_);
        handle_->Functions.GetFirmwareRecoveryMode = _VekToskGetFirmwareRecoveryMode;
    }
    std::vector<uint8_t> UpdatedModules() {
        std::vector<uint8_t> modules;
        for (const auto& update : device_->module_updates) {
            if (modules.empty() || modules.back() != update.pointer) modules.push_back(update.pointer);
        }
        return modules;
    }
    bool Holds(const FlashImage& image, uint32_t at, uint32_t size) {
        return std::equal(Chip().begin() + at, Chip().begin() + at + size, image.bytes.begin() + at);
    }
};

TEST_F(DriverlessUpdate, TheFlatFlowWritesItsModulesThroughTheDriver) {
    FlashImage image = DriverlessFlatImage(0x5A);
    EXPECT_EQ(_VekToskWriteSharedFlashImageEx(handle_, image.bytes.data(), 0x400000, 0, nullptr),
              VEK_TOSK_REBOOT_NEEDED);  // the bank's write-back asks for a reboot (level 1)
    EXPECT_EQ(UpdatedModules(), (std::vector<uint8_t>{0x44, 0x42}));
    EXPECT_TRUE(Holds(image, kOptionRomAtFlat, 0x10000));
    EXPECT_TRUE(Holds(image, kBankAtFlat, 0x10000));
    // Every piece went through the driver with full preservation (type 2).
    size_t pieces = 0;
    for (const auto& request : device_->base_driver_requests) {
        if (request.module != 0 && request.command == 12 && request.transaction != 0x400) {
            ++pieces;
            EXPECT_EQ(request.preservation, 2u);
        }
    }
    EXPECT_EQ(pieces, device_->module_updates.size());
    EXPECT_TRUE(Commands(0x0703).empty());  // no admin queue of our own
    EXPECT_EQ(block().nvm_transition, 0);
}

// The driver reports itself busy while the firmware rearranges; the
// rearrangement ends when it is idle again.
TEST_F(DriverlessUpdate, TheRearrangementFollowsTheDriversState) {
    device_->transition_firmware = true;
    uint64_t start = Now();
    EXPECT_EQ(_VekToskRearrangeNvm(handle_, TOSK_REARRANGE_TO_STRUCTURED), VEK_SUCCESS);
    EXPECT_EQ(device_->rearrangements, 1u);
    EXPECT_EQ(Words()[0] & kFlat, 0);
    EXPECT_GE((Now() - start) / 1000000, 4 * 300u);  // four steps of the firmware
    EXPECT_NE(Log().find("Flash rearrangement finished successfully.\n"), std::string::npos);

    // The driver holds the command until the firmware is done; one that
    // never is fails the command itself after the driver's 180 s.
    device_->rearrange_never_done = true;
    start = Now();
    EXPECT_EQ(_VekToskRearrangeNvm(handle_, TOSK_REARRANGE_TO_FLAT), VEK_FLASH_WRITE_FAILED);
    const uint64_t spent_ms = (Now() - start) / 1000000;
    EXPECT_GE(spent_ms, 180000u);
    EXPECT_LT(spent_ms, 190000u);
    EXPECT_EQ(device_->rearrangements, 2u);
    EXPECT_NE(Log().find("Error during execution of rearrangement command.\n"), std::string::npos);
    EXPECT_EQ(Words()[0] & kFlat, 0);
}

}  // namespace test_driverless_update_cases
