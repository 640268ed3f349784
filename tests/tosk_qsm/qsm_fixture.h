// A 40-gigabit adapter of the Qsm PHY set (device 0x158A), its admin queue
// started and its slots filled by the family, with the set on port 1's MDIO
// interface and its reset line on GPIO pin 0x10.
#pragma once

#include <cstdint>
#include <vector>

#include "../fortygigabit/fortygigabit_fixture.h"
#include "devices/phy/qsm_phy.h"
#include "tosk_link.h"
#include "tosk_nvm_ops.h"
#include "tosk_qsm.h"
#include "vek_phynvm.h"

namespace tosk_qsm_test {

using namespace fortygigabit_test;

constexpr uint32_t kPhyAddress = 0x0D;
constexpr uint32_t kGlobal = 31;
constexpr uint32_t kResetPin = 0x10;

class QsmTest : public FortygigabitTest {
protected:
    void Open(uint16_t device_id = 0x158A) {
        VekSetDebugPrintMask(0xFFFFFFFFu);
        Config config;
        config.port = 1;
        config.api_minor = 7;  // PHY registers over MDIO, not through the firmware
        Install(config, kNvmInitFlags, false, device_id);
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS) << Log();
        handle_->DeviceId = device_id;
        handle_->MacType = 0x50003;
        hw()->port = 1;
        hw()->func_caps.mdio_port_num = 1;
        handle_->ExternalPhyAddresses[0] = kPhyAddress;
        block().phy_mdio_interfaces[0] = 1;
        device_->SetPortPhyAddress(1, 0, kPhyAddress);
        device_->mdio_busy_ns = 0;
        device_->AttachMdio(1, kPhyAddress, &qsm_);
        device_->AttachQsmResetLine(kResetPin, &qsm_);
        ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
        FillAdminQueueSlots(handle_);
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
        slots.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
        // Where the family leaves the PHY-interface slots empty, the
        // interface is taken as the family takes it for these boards: PHY
        // debug mode for the port alone.
        if (slots.AcquirePhyInterfaceOwnership == nullptr) {
            slots.AcquirePhyInterfaceOwnership = [](VEK_ADAPTER_HANDLE h) { return _VekToskSetPhyDebugMode(h, TRUE, FALSE); };
            slots.ReleasePhyInterfaceOwnership = [](VEK_ADAPTER_HANDLE h) {
                return _VekToskSetPhyDebugMode(h, FALSE, FALSE);
            };
        }
    }
    uint16_t Global(uint32_t reg) { return qsm_.Peek(kGlobal, reg); }
    // The debug-mode requests the firmware took: 0x10 takes the PHY
    // interface, 0 gives it back.
    const std::vector<uint8_t>& DebugFlags() { return device_->phy_debug_flags; }

    sim::phy::QsmPhy qsm_;
};

}  // namespace tosk_qsm_test
