// A 40-gigabit adapter whose firmware reports a link and a PHY, opened
// through the test family with its admin queue started.
#pragma once

#include <cstdint>
#include <vector>

#include "../fortygigabit/fortygigabit_fixture.h"
#include "devices/fortygigabit/flash_image.h"
#include "shared/tosk_common.h"
#include "shared/tosk_nvm.h"
#include "tosk_link.h"
#include "tosk_nvm_ops.h"

namespace tosk_link_test {

using namespace fortygigabit_test;

// Abilities record offsets the firmware fills.
constexpr unsigned kCapsPhyType = 0;
constexpr unsigned kCapsSpeed = 4;
constexpr unsigned kCapsAbilities = 5;
constexpr unsigned kCapsWord = 6;
constexpr unsigned kCapsDword = 8;
constexpr unsigned kCapsD3 = 12;
constexpr unsigned kCapsExt = 13;
constexpr unsigned kCapsFec = 14;
constexpr unsigned kCapsModule = 16;

constexpr uint16_t kGetAbilities = 0x0600;
constexpr uint16_t kSetConfig = 0x0601;
constexpr uint16_t kGetLink = 0x0607;

inline void Put32(std::vector<uint8_t>& record, unsigned at, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A PHY abilities record with every field distinct and non-zero.
inline std::vector<uint8_t> Abilities(uint8_t fec, uint32_t phy_types = 0x12345678, uint8_t extended = 0x9A) {
    std::vector<uint8_t> record(536, 0);
    for (size_t i = 19; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
    Put32(record, kCapsPhyType, phy_types);
    record[kCapsSpeed] = 0x3C;
    record[kCapsAbilities] = 0xD1;
    record[kCapsWord] = 0x4D;
    record[kCapsWord + 1] = 0x5E;
    Put32(record, kCapsDword, 0x6F72A2B3);
    record[kCapsD3] = 0x84;
    record[kCapsExt] = extended;
    record[kCapsFec] = fec;
    record[kCapsModule] = 0xA5;
    record[kCapsModule + 1] = 0xB6;
    record[kCapsModule + 2] = 0xC7;
    return record;
}

class LinkTest : public FortygigabitTest {
protected:
    void Open(Config config = Config(), uint16_t device_id = 0x1572) {
        VekSetDebugPrintMask(0xFFFFFFFFu);
        Install(std::move(config), kNvmInitFlags, false, device_id);
        ASSERT_EQ(tosk_aq_start(hw()), TOSK_SUCCESS) << Log();
        handle_->MacType = 0x50001;
    }
    // As Open, with a flash whose EMP image carries the firmware's version
    // (what the loopback code goes by) and the family's shadow-RAM, flash
    // and module operations to read it.
    void OpenWithFlash(Config config = Config(), uint16_t device_id = 0x1572) {
        sim::fortygigabit::FlashImage image(0x30000);
        // The words the test gave the shadow RAM stay.
        for (uint32_t word = 0; word < config.shadow_ram.size(); ++word) {
            if (config.shadow_ram[word] != 0) image.SetWords(word, config.shadow_ram[word]);
        }
        image.SetControl(0, sim::fortygigabit::kBankValid);
        image.SetControl(1, sim::fortygigabit::kBankValid);
        image.PlaceModule(0x0B, 0x20000, 0x2000, 0x11);
        sim::fortygigabit::SignedHeader header;
        header.module_size = 0x2000;
        header.emp_version = uint32_t(config.fw_major) << 16 | config.fw_minor;
        image.WriteHeader(0x20000, header);
        image.Install(config);
        Open(std::move(config), device_id);
        FillFlashSlots(handle_);
        ASSERT_EQ(tosk_init_nvm(hw()), TOSK_SUCCESS);
    }
    static void FillFlashSlots(VEK_ADAPTER_HANDLE handle) {
        VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
        slots.AcquireFlashOwnership = _VekToskAcquireFlashOwnership;
        slots.ReleaseFlashOwnership = _VekToskReleaseFlashOwnership;
        slots.GetEepromSize = _VekToskGetShadowRamSize;
        slots.ReadEeprom16 = _VekToskReadShadowRam16;
        slots.ReadEepromBuffer16 = _VekToskReadShadowRamBuffer16;
        handle->InitFlags |= 0x40000000u;
        _VekToskFillNvmFlashSlots(handle);
    }
    // The PHY configurations the firmware took.
    const std::vector<std::array<uint8_t, 16>>& Configs() { return device_->phy_configs; }
    size_t Sent(uint16_t opcode) { return Received(Pf(), opcode); }
};

}  // namespace tosk_link_test
