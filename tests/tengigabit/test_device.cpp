// The device model itself: what persists, and the register behaviours the
// NVM access stands on.
#include <filesystem>

#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace device_cases {

using DeviceTest = TengigabitTest;

TEST_F(DeviceTest, NvmPersistsInTheMachinesStateDirectory) {
    machine_->state_directory = testing_support::TemporaryDirectory() + "/state";
    Config config;
    config.name = "xnic0";
    config.nvm_words = 64;
    config.nvm_image = PatternImage(64);
    Install(config);
    UseBitBang();
    ASSERT_EQ(varn_write_eeprom(&hw_, 5, 0xBEEF), 0);
    EXPECT_TRUE(std::filesystem::exists(machine_->state_directory + "/xnic0.nvm"));

    // The next run starts from what the last one left, not from its image.
    config.nvm_image = std::vector<uint16_t>(64, 0);
    Install(config);
    EXPECT_EQ(device_->nvm().Word(5), 0xBEEF);
    EXPECT_EQ(device_->nvm().Word(4), PatternImage(64)[4]);

    config.name = "xnic1";
    Install(config);
    EXPECT_EQ(device_->nvm().Word(5), 0);
}

TEST_F(DeviceTest, RegisterMapsPlaceTheNvmBlock) {
    struct Case {
        RegisterMap map;
        uint32_t eec;
        uint32_t swsm;
        uint32_t sw_fw_sync;
        uint32_t fwsm;
    };
    for (const Case& c : {Case{RegisterMap::kQ35x, 0x10010, 0x10140, 0x10160, 0x10148},
                          Case{RegisterMap::kQ503EmX, 0x10010, 0x10140, 0x10160, 0x10148},
                          Case{RegisterMap::kQ503EmA, 0x15FF8, 0x15F70, 0x15F78, 0x15F74}}) {
        Config config;
        config.map = c.map;
        config.firmware_mode = 2;
        config.nvm_words = 1024;
        TengigabitDevice device(config);
        for (uint32_t offset : {c.eec, c.swsm, c.sw_fw_sync, c.fwsm, 0x10014u, 0x10018u, 0x00008u}) {
            EXPECT_TRUE(device.HasRegister(offset)) << std::hex << offset;
        }
        EXPECT_EQ(device.HasRegister(0x15FF8), c.map == RegisterMap::kQ503EmA);
        // Present, 16-bit addresses, 1024 words.
        EXPECT_EQ(device.Read(c.eec) & 0x7F00u, 0x0100u | 0x0400u | (4u << 11));
        // The mode, and on the later maps the firmware-valid bit.
        EXPECT_EQ(device.Read(c.fwsm), 0x4u | (c.map == RegisterMap::kQ35x ? 0u : 0x8000u));
    }
}

TEST_F(DeviceTest, SemaphoreRegistersBehaveAsTheHardwareDoes) {
    Config config;
    Install(config);
    // The read that finds SMBI clear takes it; the next read sees it taken.
    EXPECT_EQ(device_->Read(0x10140) & 1u, 0u);
    EXPECT_EQ(device_->Read(0x10140) & 1u, 1u);
    device_->Write(0x10140, 3);
    EXPECT_EQ(device_->Read(0x10140), 3u);
    device_->Write(0x10140, 0);
    device_->faults.firmware_holds_swesmbi = true;
    device_->Write(0x10140, 2);
    EXPECT_EQ(device_->Read(0x10140) & 2u, 0u);

    // Firmware bits of SW_FW_SYNC do not change by host writes.
    device_->faults.firmware_holds = 0x4;
    device_->Write(0x10160, 0x3FF);
    EXPECT_EQ(device_->Read(0x10160), 0x1Fu | (0x4u << 5));
    device_->Write(0x10160, 0);
    EXPECT_EQ(device_->Read(0x10160), 0x4u << 5);
    EXPECT_EQ(device_->counters.swfw_taken, 1u);

    // The EEPROM read register answers after a short while.
    device_->Write(0x10014, (3u << 2) | 1u);
    EXPECT_EQ(device_->Read(0x10014) & 2u, 0u);
    VekDelayMicroseconds(5);
    EXPECT_EQ(device_->Read(0x10014) & 2u, 2u);
}

}  // namespace
}  // namespace tengigabit_test
