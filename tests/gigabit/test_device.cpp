// The device model itself: what persists, what a reset restores, and how the
// families' register maps differ.
#include <filesystem>

#include "gigabit_fixture.h"

namespace gigabit_test {
namespace {

// Tests the simulated device that the driver tests rely on, mostly by reading and writing its
// registers directly. It covers NVM contents kept in a file per device name, the effects of the
// reset bit, the offsets each family answers to, and injected faults. Two tests also go through
// the driver's NVM calls, to show that the model's state and faults reach driver code.
class DeviceTest : public GigabitTest {};

TEST_F(DeviceTest, NvmPersistsInTheMachinesStateDirectory) {
    // Set before Install, so the new device can find or create its file there.
    machine_->state_directory = testing_support::TemporaryDirectory() + "/state";
    Config config;
    config.name = "nic0";
    config.nvm_image = PatternImage(16);
    Install(config);
    UseSpi(256, 8);
    uint16_t word = 0xBEEF;
    ASSERT_EQ(pelk_write_nvm(&hw_, 5, 1, &word), 0);
    EXPECT_TRUE(std::filesystem::exists(machine_->state_directory + "/nic0.nvm"));

    // The next run starts from what the last one left, not from its image.
    config.nvm_image = std::vector<uint16_t>(16, 0);
    Install(config);
    EXPECT_EQ(device_->nvm().Word(5), 0xBEEF);
    // Word 4 was never written by the driver, so its old value shows that the whole image was
    // saved and not just the changed word.
    EXPECT_EQ(device_->nvm().Word(4), PatternImage(16)[4]);

    // Another device keeps its own file.
    config.name = "nic1";
    Install(config);
    EXPECT_EQ(device_->nvm().Word(5), 0);
}

TEST_F(DeviceTest, ResetBitClearsItselfAndRunsTheAutoRead) {
    Config config;
    config.nvm_image = {0x1100, 0x3322, 0x5544};
    Install(config);
    // The LED register, address entry 0 and a counter are all given non-reset values, so the reads
    // after the reset prove that each one was restored.
    device_->Write(0x0E00, 4, 0x12345678);
    device_->Write(0x5400, 4, 0);
    device_->SetCounter(0x4000, 9);
    machine_->clock.Advance(1'000'000);
    ASSERT_NE(device_->Read(0x0010, 4) & 0x200, 0u);

    device_->Write(0x0000, 4, 0x04000000);
    EXPECT_EQ(device_->Read(0x0000, 4) & 0x04000000, 0u);
    EXPECT_EQ(device_->Read(0x0E00, 4), 0x07068302u);
    EXPECT_EQ(device_->Read(0x4000, 4), 0u);
    // The address comes back from NVM words 0 to 2, with bit 31 marking the entry valid. It is
    // readable even before the done bit returns.
    EXPECT_EQ(device_->Read(0x5400, 4), 0x33221100u);
    EXPECT_EQ(device_->Read(0x5404, 4), 0x80005544u);
    EXPECT_EQ(device_->Read(0x0010, 4) & 0x200, 0u);  // auto-read still running
    machine_->clock.Advance(1'000'000);
    EXPECT_NE(device_->Read(0x0010, 4) & 0x200, 0u);
}

TEST_F(DeviceTest, FamiliesPlaceTheirRegistersDifferently) {
    struct Case {
        Family family;
        std::vector<uint32_t> present;
        std::vector<uint32_t> absent;
    };
    const Case cases[] = {
        {Family::kQ303, {0x0040, 0x0200, 0x0600, 0x0168}, {0x0014, 0x5400, 0x5200, 0x2160, 0x5B50}},
        {Family::kClassic, {0x0014, 0x5400, 0x5200, 0x2160}, {0x0040, 0x5B50, 0x8F00, 0x54E0}},
        {Family::kQ311, {0x5B50, 0x5B54, 0x8F00, 0x102C}, {0x54E0, 0x4208, 0x1500}},
        {Family::kServer, {0x54E0, 0x555C, 0x4208, 0x1500, 0x12120}, {0x0040, 0x5560}},
    };
    for (const Case& c : cases) {
        Config config;
        config.family = c.family;
        // Built directly, with no driver attached, so the unmapped count starts at zero for each
        // family.
        GigabitDevice device(config);
        for (uint32_t offset : c.present) EXPECT_TRUE(device.HasRegister(offset)) << std::hex << offset;
        for (uint32_t offset : c.absent) EXPECT_FALSE(device.HasRegister(offset)) << std::hex << offset;
        const uint32_t unmapped = c.absent.front();
        device.Write(unmapped, 4, 0xFFFFFFFF);
        EXPECT_EQ(device.Read(unmapped, 4), 0u);
        // One write and one read make 2; the HasRegister queries above are not counted.
        EXPECT_EQ(device.unmapped_accesses, 2u);
    }
}

// Each read returns bit 0 as it was and then sets it, so the first reader sees 0 and owns the
// semaphore. Writing 0 frees it.
TEST_F(DeviceTest, ReadingTheSemaphoreTakesIt) {
    Install(Config{});
    EXPECT_EQ(device_->Read(0x5B50, 4) & 1, 0u);
    EXPECT_EQ(device_->Read(0x5B50, 4) & 1, 1u);
    device_->Write(0x5B50, 4, 0);
    EXPECT_EQ(device_->Read(0x5B50, 4) & 1, 0u);
}

TEST_F(DeviceTest, StuckBitsReachTheDriver) {
    Config config;
    config.nvm_image = PatternImage(8);
    Install(config);
    UseEerd(256);
    device_->faults.stuck_low[0x0014] = 0x2;  // done never reads set
    uint16_t word = 0;
    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, &word), -1);
    device_->faults.stuck_low.clear();
    // The data word sits in bits 31:16, so forcing bits 23:16 high sets the low byte of the
    // result; 0x1234 would read as 0x12FF.
    device_->faults.stuck_high[0x0014] = 0x00FF0000;
    ASSERT_EQ(pelk_read_nvm(&hw_, 0, 1, &word), 0);
    EXPECT_EQ(word, PatternImage(1)[0] | 0x00FF);
}

}  // namespace
}  // namespace gigabit_test
