// A 40-gigabit adapter of the Qsm PHY set (device 0x158A), its admin queue
// started and its slots filled by the family, with the set on port 1's MDIO
// interface and its reset line on GPIO pin 0x10. Its flash carries the PHY
// firmware module (flash module 9) with a microcode of each kind.
#pragma once

#include <cstdint>
#include <vector>

#include "../fortygigabit/fortygigabit_fixture.h"
#include "devices/fortygigabit/flash_image.h"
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
// Both levels, as the family's own opening sets them; the shadow-RAM level
// alone leaves the flash-module slots empty.
constexpr uint32_t kFlashInitFlags = kNvmInitFlags | 0x40000000u;

// The PHY firmware module: behind pointer word 0x4F in sector form, the
// 128 KB the family gives it on these boards.
constexpr uint16_t kPhyModulePointer = 0x4F;
constexpr uint32_t kPhyModuleAt = 0x20000;
constexpr uint32_t kPhyModuleBytes = 0x20000;
// The microcode of each kind in it (kinds 1 SBus master, 2 SerDes, 3 NIMB
// firmware); no byte repeats, so a word taken from the wrong place shows.
inline const std::vector<uint16_t> kModuleMasterCode = {0x1A2B, 0x3C4D, 0x5E6F, 0x7A8B};
inline const std::vector<uint16_t> kModuleSerdesCode = {0x9CAD, 0xBECF, 0xD1E2, 0xF314};
inline const std::vector<uint16_t> kModuleNimbCode = {0x2546, 0x6778, 0x89AB};

// Words 1-3 lead to each kind's length word: the SBus master's at w[1] + 1
// (0x11), the SerDes' at w[2] + 2 (0x22), each followed by two header words
// and its code; the NIMB firmware's at w[3] + 3 (0x33), one header word.
// The words around them keep the image's pattern.
inline sim::fortygigabit::FlashImage QsmFlashImage() {
    sim::fortygigabit::FlashImage image(kPhyModuleAt + kPhyModuleBytes);
    image.SetControl(0, sim::fortygigabit::kBankValid);
    image.SetControl(1, sim::fortygigabit::kBankValid);
    image.PlaceModule(kPhyModulePointer, kPhyModuleAt, kPhyModuleBytes, 0x5D);
    const uint32_t first = kPhyModuleAt / 2;
    auto put = [&](uint32_t index, const std::vector<uint16_t>& words) {
        for (size_t k = 0; k < words.size(); ++k) image.SetWord(first + index + static_cast<uint32_t>(k), words[k]);
    };
    put(1, {0x10, 0x20, 0x30});
    put(0x11, {static_cast<uint16_t>(3 + kModuleMasterCode.size())});
    put(0x14, kModuleMasterCode);
    put(0x22, {static_cast<uint16_t>(3 + kModuleSerdesCode.size())});
    put(0x25, kModuleSerdesCode);
    put(0x33, {static_cast<uint16_t>(2 + kModuleNimbCode.size())});
    put(0x35, kModuleNimbCode);
    return image;
}

class QsmTest : public FortygigabitTest {
protected:
    void Open(uint16_t device_id = 0x158A, uint32_t init_flags = kFlashInitFlags) {
        VekSetDebugPrintMask(0xFFFFFFFFu);
        Config config;
        QsmFlashImage().Install(config);
        config.port = 1;
        config.api_minor = 7;  // PHY registers over MDIO, not through the firmware
        Install(config, init_flags, false, device_id);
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
