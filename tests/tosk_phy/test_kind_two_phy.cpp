// The boards whose external PHY keeps its firmware in its own flash: the
// reset of the flagged PHY ports, the flash search over the four ports, the
// flash bytes through the port that holds it, and the board PHY's version.
#include <memory>
#include <cstring>
#include <string>

#include "devices/phy/nvr_phy.h"
#include "phy_fixture.h"

namespace tosk_phy_test {
namespace test_kind_two_phy_cases {

constexpr uint32_t kAddresses[4] = {0x0D, 0x0E, 0x0F, 0x11};

class KindTwoPhy : public PhyTest {
protected:
    // A PHY on each of the four ports; only the one on port `flash_port`
    // has its flash fitted.
    void OpenBoard(uint16_t device_id = 0x1589, unsigned flash_port = 2) {
        Open(device_id, kMacFirst);
        for (unsigned port = 0; port < 4; ++port) {
            sim::phy::NvrPhyConfig config;
            config.flash_fitted = port == flash_port;
            config.flash.jedec[0] = 0xEF;
            config.flash.jedec[1] = 0x40;
            config.flash.jedec[2] = 0x15;
            config.board_version_2 = 0x004C;
            config.board_version_3 = 0x005E;
            config.firmware_version = 0x1A2B;
            phys_[port] = std::make_unique<sim::phy::NvrPhy>(config);
            handle_->ExternalPhyAddresses[port] = kAddresses[port];
            block().phy_mdio_interfaces[port] = 1;
            device_->SetPortPhyAddress(1, port, kAddresses[port]);
            device_->AttachMdio(1, kAddresses[port], phys_[port].get());
        }
        if (flash_port < 4 && phys_[flash_port]->flash() != nullptr) {
            auto& bytes = phys_[flash_port]->flash()->contents();
            for (size_t i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 5 + 0x27);
        }
    }
    std::unique_ptr<sim::phy::NvrPhy> phys_[4];
};

// The filler runs again for each device ID on one opened adapter.
void Refill(VEK_ADAPTER_HANDLE handle, uint16_t id, uint32_t mac) {
    handle->DeviceId = id;
    handle->MacType = mac;
    std::memset(&handle->Functions, 0, sizeof(handle->Functions));
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle, 0), VEK_SUCCESS);
}

TEST_F(KindTwoPhy, TheSlotsByDeviceId) {
    Open(0x1572, kMacFirst);
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    for (uint16_t id : {0x1586, 0x1589, 0x37D2}) {
        Refill(handle_, id, kMacFirst);
        EXPECT_EQ(VekGetPhyNvmType(handle_), 2u);
        EXPECT_EQ(slots.ResetPhy, &_VekToskAquantiaResetPhy);
        EXPECT_EQ(slots.DetectPhyFlash, &_VekToskDetectPhyFlash);
        EXPECT_EQ(slots.ReadPhyFlash16, &_VekReadPhyFlash16);
        EXPECT_EQ(slots.WritePhyFlashImage, &_VekToskWritePhyFlashImage);
        EXPECT_EQ(slots.AcquirePhyFlashOwnership, &_VekToskAqantiaAcquirePhyFlashOwnership);
        EXPECT_EQ(slots.GetPhyFirmwareVersionEx == &_VekToskTinmarshGetPhyFirmwareVersionEx, id != 0x1586);
        EXPECT_EQ(slots.ReadSBNexaRegister32, nullptr);
    }
    Refill(handle_, 0x37D1, kMacSecond);
    EXPECT_EQ(slots.AcquirePhyFlashOwnership, &_VekToskAcquirePhyFlashOwnership);
    EXPECT_EQ(slots.ReadSBNexaRegister32, &_VekToskReadSBNexaRegister32);
    EXPECT_EQ(slots.IsPhyIdNvmSupported, &_VekToskIsPhyIdNvmSupported);
    // The board that arbitrates its PHY flash with the NVM only when the
    // adapter was opened for it.
    handle_->InitFlags = 0;
    Refill(handle_, 0x37D1, kMacSecond);
    EXPECT_EQ(slots.AcquirePhyFlashOwnership, &_VekToskFakeAcquirePhyFlashOwnership);
    handle_->InitFlags = kNvmInitFlags;
    Refill(handle_, 0x1572, kMacFirst);
    EXPECT_EQ(slots.AcquirePhyFlashOwnership, &_VekToskFakeAcquirePhyFlashOwnership);
    EXPECT_EQ(slots.ResetPhy, nullptr);
    EXPECT_EQ(slots.UploadFirmwareModule, nullptr);
    EXPECT_EQ(slots.GetSfpType, &_VekToskGetSfpType);
    EXPECT_EQ(slots.AcquirePhyInterfaceOwnership, &_VekToskAcquirePhyInterface);
    EXPECT_EQ(slots.ReadI2CByteByMdioPort, &_VekToskReadI2CByteByMdioPort);
    FillAdminQueueSlots(handle_);
}

TEST_F(KindTwoPhy, TheFlashIsFoundOnAnotherPortAndServedFromThere) {
    OpenBoard();
    VEK_PHY_FLASH_INFO info = {};
    ASSERT_EQ(VekDetectPhyFlash(handle_, &info), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Can't detect PHY flash on current PHY port."));
    EXPECT_TRUE(Logged("Can't detect PHY flash on PHY port 1."));
    EXPECT_TRUE(Logged("PHY flash fount on port 2."));
    EXPECT_EQ(block().phy_flash_address, kAddresses[2]);
    EXPECT_EQ(info.SizeInBytes, 0x200000u);
    // The selected PHY is the one before the search.
    EXPECT_EQ(block().phy_port_index, 0u);
    uint8_t value = 0;
    ASSERT_EQ(VekReadPhyFlash8(handle_, 0x21, &value), VEK_SUCCESS) << Log();
    EXPECT_EQ(value, static_cast<uint8_t>(0x21 * 5 + 0x27));
    EXPECT_EQ(block().phy_port_index, 0u);
    // Erase, byte and image writes go to the same port.
    ASSERT_EQ(VekErasePhyFlash(handle_), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekReadPhyFlash8(handle_, 0x21, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xFF);
    ASSERT_EQ(VekWritePhyFlash8(handle_, 0x21, 0x5A), VEK_SUCCESS) << Log();
    ASSERT_EQ(VekReadPhyFlash8(handle_, 0x21, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x5A);
    std::vector<uint8_t> image(300);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(1 + (i * 37 + 11) % 251);
    VEK_PROGRESS_CALLBACK progress = [](uint8_t) {};
    ASSERT_EQ(VekWritePhyFlashImage(handle_, image.data(), 300, TRUE, progress), VEK_SUCCESS) << Log();
    for (uint32_t at : {0u, 0x21u, 0x95u, 299u}) {
        ASSERT_EQ(VekReadPhyFlash8(handle_, at, &value), VEK_SUCCESS);
        EXPECT_EQ(value, image[at]) << at;
    }
    ASSERT_EQ(VekReadPhyFlash8(handle_, 300, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xFF);
    // The image read comes from the same port. The public entry takes only a
    // buffer of the whole flash (2 MB), so the family's read is asked for the
    // written part.
    std::vector<uint8_t> back(300, 0xEE);
    EXPECT_EQ(VekReadPhyFlashImage(handle_, back.data(), 300, progress), 1u);
    EXPECT_TRUE(Logged("Buffer is too small to fit image."));
    EXPECT_FALSE(Logged("Buffer is too small to fit image.\n"));
    ASSERT_EQ(_VekToskReadPhyFlashImage(handle_, back.data(), 300, progress), VEK_SUCCESS) << Log();
    EXPECT_EQ(back, image);
    EXPECT_TRUE(Logged("Entering: _VekToskReadPhyFlashImage.\n"));
    EXPECT_TRUE(Logged("Entering: _VekToskErasePhyFlash.\n"));
    EXPECT_TRUE(Logged("Entering: _VekToskWritePhyFlashImage.\n"));
    EXPECT_EQ(block().phy_port_index, 0u);
}

TEST_F(KindTwoPhy, NoFlashOnAnyPortIsAMissingDevice) {
    OpenBoard(0x1589, 4);
    VEK_PHY_FLASH_INFO info = {};
    EXPECT_EQ(VekDetectPhyFlash(handle_, &info), VEK_FLASH_DOES_NOT_EXIST);
    EXPECT_TRUE(Logged("Can't detect PHY flash on PHY port 3."));
    EXPECT_EQ(block().phy_port_index, 0u);
}

TEST_F(KindTwoPhy, ResetRunsOnTheFlaggedPorts) {
    OpenBoard();
    // Bits 1-4 of the PF port's select register: ports 0 and 2.
    device_->Write(0x881C0 + 4, device_->Read(0x881C0 + 4) | 0x2u | 0x8u);
    ASSERT_EQ(VekResetPhy(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(phys_[0]->resets, 1u);
    EXPECT_EQ(phys_[1]->resets, 0u);
    EXPECT_EQ(phys_[2]->resets, 1u);
    EXPECT_EQ(phys_[3]->resets, 0u);
    EXPECT_EQ(block().phy_port_index, 0u);
    EXPECT_EQ(DebugFlags().front(), 0x30);
    EXPECT_EQ(DebugFlags().back(), 0x00);
}

TEST_F(KindTwoPhy, TheBoardPhyVersionComesFromThreeRegisters) {
    OpenBoard();
    VEK_PHY_FIRMWARE_VERSION version = {};
    ASSERT_EQ(VekGetPhyFirmwareVersionEx(handle_, 0, &version), VEK_SUCCESS) << Log();
    const uint32_t expected[5] = {0x1A, 0x2B, 0x4, 0xC, 0x5E};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(version.Components[i], VEK_PHY_VERSION_PRESENT | expected[i]);
    char text[32] = "untouched";
    ASSERT_EQ(VekGetPhyFirmwareVersionExString(handle_, 0, text, sizeof(text)), VEK_SUCCESS);
    EXPECT_EQ(std::string(text), "1A.2B.4.C.5E");
    EXPECT_EQ(VekGetPhyFirmwareVersionEx(handle_, 1, &version), VEK_INVALID_PARAMETER);
    // An unreadable version leaves the text alone.
    device_->mdio_hang = 0;  // the address phase never ends
    std::strcpy(text, "untouched");
    EXPECT_EQ(_VekToskTinmarshGetPhyFirmwareVersionExString(handle_, 0, text, sizeof(text)), VEK_SUCCESS);
    EXPECT_EQ(std::string(text), "untouched");
}

}  // namespace test_kind_two_phy_cases
}  // namespace tosk_phy_test
