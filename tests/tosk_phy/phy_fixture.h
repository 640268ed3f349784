// A 40-gigabit adapter with its admin queue started and its slots filled by
// the family, on a board whose external PHY sits on MDIO interface 1.
#pragma once

#include <cstdint>
#include <vector>

#include "../fortygigabit/fortygigabit_fixture.h"
#include "tosk_ext_phy_ops.h"
#include "tosk_i.h"
#include "tosk_nvm_ops.h"
#include "vek_branding.h"
#include "vek_flash.h"
#include "vek_phynvm.h"

namespace tosk_phy_test {

using namespace fortygigabit_test;

constexpr uint32_t kMacFirst = 0x50001u;
constexpr uint32_t kMacSecond = 0x50003u;
constexpr uint32_t kPhyAddress = 0x0D;

class PhyTest : public FortygigabitTest {
protected:
    void Open(uint16_t device_id, uint32_t mac = kMacSecond, uint16_t api_minor = 7, uint16_t fw_major = 5) {
        VekSetDebugPrintMask(0xFFFFFFFFu);
        Config config;
        config.api_minor = api_minor;
        config.fw_major = fw_major;
        config.port = 1;
        Install(config, kNvmInitFlags, false, device_id);
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS) << Log();
        handle_->DeviceId = device_id;
        handle_->MacType = mac;
        hw()->port = 1;
        hw()->func_caps.mdio_port_num = 1;
        handle_->ExternalPhyAddresses[0] = kPhyAddress;
        block().phy_mdio_interfaces[0] = 1;
        device_->SetPortPhyAddress(1, 0, kPhyAddress);
        ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
        // The fixture's register and admin-queue paths stay.
        FillAdminQueueSlots(handle_);
        handle_->Functions.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
        handle_->Functions.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
    }
    // The debug-mode requests the firmware took: 0x30 / 0x10 take the PHY
    // interface, 0 gives it back.
    const std::vector<uint8_t>& DebugFlags() { return device_->phy_debug_flags; }
    // A word device of the command register on `port` at I2C address `device`.
    std::vector<uint8_t>& WordDevice(unsigned port, uint8_t device, size_t size = 256) {
        std::vector<uint8_t>& bytes = device_->i2c_command_devices[port << 3 | ((device >> 1) & 7u)];
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 0x31);
        return bytes;
    }
};

}  // namespace tosk_phy_test
