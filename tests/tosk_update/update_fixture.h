// An adapter opened for the NVM update flows over the flash fixture: its
// module slots filled, its admin queue counted as running, and the progress
// the flows report recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "../tosk_flash/flash_fixture.h"
#include "tosk_aq.h"
#include "tosk_nvm_update.h"

namespace tosk_update_test {

using namespace tosk_flash_test;

inline std::vector<uint8_t> g_update_progress;
inline void RecordUpdateProgress(uint8_t percent) { g_update_progress.push_back(percent); }

class UpdateTest : public FlashTest {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        g_update_progress.clear();
    }
    void OpenUpdate(const FlashImage& image, uint32_t mac, Config config = Config()) {
        image.Install(config, 0x8000);
        Open(std::move(config));
        handle_->MacType = mac;
        FillModuleSlots(handle_);
        handle_->Functions.GetFirmwareRecoveryMode = _VekToskGetFirmwareRecoveryMode;
        // The queue comes back after the EMP image's reset.
        block().aq_initialized = 1;
        hw()->aq.num_asq_entries = 32;
    }
    // The module pointers the firmware took pieces for, in order, each once.
    std::vector<uint8_t> UpdatedModules() {
        std::vector<uint8_t> modules;
        for (const auto& update : device_->module_updates) {
            if (modules.empty() || modules.back() != update.pointer) modules.push_back(update.pointer);
        }
        return modules;
    }
};

}  // namespace tosk_update_test
