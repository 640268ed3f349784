// External PHYs on the MDIO bus and the two-wire bus of a 10-gigabit device
// model, opened through a test family whose PHY, address and combined-I2C
// slots run the family's own MDIO engine and I2C master over the model. The
// core's external-PHY NVM routines then go into the PHY-NVM slots as a
// family would put them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../tengigabit/tengigabit_fixture.h"
#include "devices/phy/eeprom_phy.h"
#include "devices/phy/nvr_phy.h"
#include "vek_phynvm.h"

namespace phynvm_test {

using sim::phy::EepromPhy;
using sim::phy::EepromPhyConfig;
using sim::phy::NvrPhy;
using sim::phy::NvrPhyConfig;

constexpr uint32_t kFlashPhyAddress = 1;

// The varn_hw the slots drive; one adapter per test.
inline varn_hw* g_hw = nullptr;
// Progress reports of the last operation.
inline std::vector<uint8_t> g_progress;
inline void RecordProgress(uint8_t percent) { g_progress.push_back(percent); }

inline VEK_STATUS Mapped(int32_t status) { return status == 0 ? VEK_SUCCESS : VEK_IO_FAILURE; }

inline VEK_STATUS ReadPhyEx(VEK_ADAPTER_HANDLE, uint32_t page, uint32_t reg, uint16_t* value) {
    return Mapped(varn_read_phy_reg_mdi(g_hw, reg, page, value));
}
inline VEK_STATUS WritePhyEx(VEK_ADAPTER_HANDLE, uint32_t page, uint32_t reg, uint16_t value) {
    return Mapped(varn_write_phy_reg_mdi(g_hw, reg, page, value));
}
inline VEK_STATUS SetPhyAddress(VEK_ADAPTER_HANDLE, uint32_t address) {
    g_hw->phy.addr = address;
    return VEK_SUCCESS;
}
inline uint32_t GetPhyAddress(VEK_ADAPTER_HANDLE) { return g_hw->phy.addr; }
inline VEK_STATUS ReadI2c(VEK_ADAPTER_HANDLE, uint16_t reg, uint16_t* value, uint8_t address) {
    return Mapped(varn_read_i2c_combined_generic_int(g_hw, address, reg, value, true));
}
inline VEK_STATUS WriteI2c(VEK_ADAPTER_HANDLE, uint16_t reg, uint16_t value, uint8_t address) {
    return Mapped(varn_write_i2c_combined_generic_int(g_hw, address, reg, value, true));
}

// The register-EEPROM PHY's ownership is the family's own PHY lock.
inline uint32_t g_eeprom_ownership_takes = 0;
inline VEK_STATUS TakeEepromPhy(VEK_ADAPTER_HANDLE) {
    ++g_eeprom_ownership_takes;
    return VEK_SUCCESS;
}
inline VEK_STATUS GiveEepromPhy(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

class PhyNvmTest : public tengigabit_test::TengigabitTest {
protected:
    void SetUp() override {
        TengigabitTest::SetUp();
        VekSetDebugPrintMask(0x00080380u);  // PHY and flash failures, detection
        g_progress.clear();
        g_eeprom_ownership_takes = 0;
    }

    // The device with the MDIO and I2C slots of the test family.
    void InstallAdapter() {
        // A layout whose two-wire master carries the combined protocol's
        // multi-byte reads.
        tengigabit_test::Config config;
        config.map = tengigabit_test::RegisterMap::kQ503EmX;
        InstallGeneric(0x15AD, config);
        ASSERT_EQ(varn_init_phy_ops_generic(&hw_), 0);
        hw_.phy.phy_semaphore_mask = 2;
        g_hw = &hw_;
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.ReadPhyRegister16Ex = ReadPhyEx;
        slots.WritePhyRegister16Ex = WritePhyEx;
        slots.SetPhyAddress = SetPhyAddress;
        slots.GetPhyAddress = GetPhyAddress;
        slots.ReadI2CCombined = ReadI2c;
        slots.WriteI2CCombined = WriteI2c;
    }

    // A flash PHY at MDIO address 1 with the PHY flash slots a family
    // fills for it.
    NvrPhy& InstallFlashPhy(NvrPhyConfig config) {
        InstallAdapter();
        flash_phy_ = std::make_unique<NvrPhy>(std::move(config));
        device_->mdio_devices[kFlashPhyAddress] = flash_phy_.get();
        hw_.phy.addr = kFlashPhyAddress;
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.AcquirePhyFlashOwnership = _VekAquantiaPreparePhyFlash;
        slots.ReleasePhyFlashOwnership = _VekAquantiaReleasePhyFlash;
        slots.DetectPhyFlash = _VekAquantiaDetectPhyFlash;
        slots.ErasePhyFlash = _VekAquantiaErasePhyFlash;
        slots.ReadPhyFlash8 = _VekAquantiaReadPhyFlash8;
        slots.WritePhyFlash8 = _VekAquantiaWritePhyFlash8;
        slots.ReadPhyFlash16 = _VekReadPhyFlash16;
        slots.ReadPhyFlash32 = _VekReadPhyFlash32;
        slots.WritePhyFlash16 = _VekWritePhyFlash16;
        slots.WritePhyFlash32 = _VekWritePhyFlash32;
        slots.ReadPhyFlashImage = _VekAquantiaReadPhyFlashImage;
        slots.WritePhyFlashImage = _VekAquantiaWritePhyFlashImage;
        slots.GetPhyFirmwareVersion = _VekAquantiaGetExternalPhyFirmwareVersion;
        slots.GetPhyFirmwareVersionEx = _VekTinmarshGetPhyFirmwareVersionEx;
        slots.GetPhyFirmwareVersionExString = _VekTinmarshGetPhyFirmwareVersionExString;
        handle_->PhyNvmType = VEK_PHY_NVM_FLASH;
        return *flash_phy_;
    }

    // A flash config with a JEDEC answer and a size to match.
    static NvrPhyConfig Flash(uint8_t maker, uint8_t first, uint8_t second, uint32_t size) {
        NvrPhyConfig config;
        config.flash.jedec[0] = maker;
        config.flash.jedec[1] = first;
        config.flash.jedec[2] = second;
        config.flash.size = size;
        config.flash.page_program_ns = 30'000;  // what one page takes the part
        config.flash.chip_erase_ns = 1'000'000'000;
        return config;
    }

    // The register-EEPROM PHY at an MDIO address, with its page-less
    // register slots over MDIO.
    EepromPhy& InstallMdioEepromPhy(uint32_t address, EepromPhyConfig config = {}) {
        InstallAdapter();
        eeprom_phy_ = std::make_unique<EepromPhy>(std::move(config));
        eeprom_mdio_ = std::make_unique<sim::phy::EepromPhyMdio>(*eeprom_phy_);
        device_->mdio_devices[address] = eeprom_mdio_.get();
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.DetectPhyEeprom = _VekCortinaDetectMdioPhyEeprom;
        slots.ReadPhyRegister16 = _VekCortinaReadMdioPhyRegister16;
        slots.WritePhyRegister16 = _VekCortinaWriteMdioPhyRegister16;
        UseEepromSlots();
        return *eeprom_phy_;
    }

    // The same PHY at a two-wire address, its register slots over I2C.
    EepromPhy& InstallI2cEepromPhy(uint8_t address, EepromPhyConfig config = {}) {
        InstallAdapter();
        eeprom_phy_ = std::make_unique<EepromPhy>(std::move(config));
        device_->i2c.Add(std::make_unique<sim::phy::EepromPhyI2c>(address, *eeprom_phy_, [this] { return Now(); }));
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.DetectPhyEeprom = _VekCortinaDetectI2CPhyEeprom;
        slots.ReadPhyRegister16 = _VekCortinaReadI2CPhyRegister16;
        slots.WritePhyRegister16 = _VekCortinaWriteI2CPhyRegister16;
        slots.ReadPhyRegister16Ex = _VekCortinaReadI2CPhyRegister16Ex;
        slots.WritePhyRegister16Ex = _VekCortinaWriteI2CPhyRegister16Ex;
        slots.GetPhyAddress = _VekCortinaGetI2CPhyAddress;
        UseEepromSlots();
        return *eeprom_phy_;
    }

    void UseEepromSlots() {
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.AcquirePhyFlashOwnership = TakeEepromPhy;
        slots.ReleasePhyFlashOwnership = GiveEepromPhy;
        slots.ReadPhyEeprom8 = _VekCortinaReadPhyEeprom8;
        slots.WritePhyEeprom8 = _VekCortinaWritePhyEeprom8;
        slots.ReadPhyEepromImage = _VekCortinaReadPhyEepromImage;
        slots.WritePhyEepromImage = _VekCortinaWritePhyEepromImage;
        slots.ErasePhyEeprom = _VekCortinaErasePhyEeprom;
        slots.GetPhyFirmwareVersion = _VekCortinaGetPhyFirmwareVersion;
        slots.GetPhyFirmwareVersionEx = _VekCortinaGetPhyFirmwareVersionEx;
        slots.GetPhyFirmwareVersionExString = _VekCortinaGetPhyFirmwareVersionExString;
        handle_->PhyNvmType = VEK_PHY_NVM_EEPROM;
    }

    static std::vector<uint8_t> Pattern(size_t count, uint8_t seed = 0x11) {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
        return bytes;
    }

    std::unique_ptr<NvrPhy> flash_phy_;
    std::unique_ptr<EepromPhy> eeprom_phy_;
    std::unique_ptr<sim::phy::EepromPhyMdio> eeprom_mdio_;
};

}  // namespace phynvm_test
