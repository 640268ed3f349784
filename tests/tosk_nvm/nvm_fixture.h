// A 40-gigabit adapter opened at the shadow-RAM level through the test
// family: the family's shadow-RAM and ownership operations in its slots,
// the admin queue started and the NVM layer set up from the device.
#pragma once

#include "../fortygigabit/fortygigabit_fixture.h"
#include "shared/tosk_nvm.h"
#include "tosk_nvm_ops.h"
#include "vek_branding.h"

namespace tosk_nvm_test {

using namespace fortygigabit_test;

inline void FillNvmSlots(VEK_ADAPTER_STRUCTURE* adapter) {
    FillAdminQueueSlots(adapter);
    VEK_ADAPTER_FUNCTIONS& slots = adapter->Functions;
    slots.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
    slots.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
    slots.GetEepromSize = _VekToskGetShadowRamSize;
    slots.ReadEeprom16 = _VekToskReadShadowRam16;
    slots.ReadEepromBuffer16 = _VekToskReadShadowRamBuffer16;
    slots.WriteEeprom16 = _VekToskWriteShadowRam16;
    slots.WriteEepromBuffer16 = _VekToskWriteShadowRamBuffer16;
    slots.UpdateEepromChecksum = _VekToskUpdateShadowRamSwChecksum;
    slots.ValidateEepromChecksum = _VekToskVerifyShadowRamSwChecksum;
    slots.CalculateEepromChecksum = _VekToskCalculateShadowRamSwChecksum;
    slots.IsEepromWordPointer = _VekToskIsShadowRamWordAPointer;
}

class NvmTest : public FortygigabitTest {
protected:
    NvmTest() = default;
    NvmTest(const std::string& description, bool driverless) : FortygigabitTest(description, driverless) {}

    // The shadow RAM of `config`, read by register or, with `admin_reads`,
    // by admin command.
    void Open(Config config, bool admin_reads = false) {
        Install(std::move(config));
        FillNvmSlots(handle_);
        if (admin_reads) hw()->flags |= TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE;
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS);
        init_status_ = tosk_init_nvm(hw());
    }
    // Shadow-RAM words as the device holds them.
    std::vector<uint16_t>& Words() { return device_->config().shadow_ram; }
    size_t Updates() { return Received(Pf(), 0x0703); }

    int32_t init_status_ = 0;
};

}  // namespace tosk_nvm_test
