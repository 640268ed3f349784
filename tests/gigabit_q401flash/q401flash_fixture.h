// A Q401 or Q406 with a flash behind the FLSW registers, opened through the
// library with the NVM and flash set up, and helpers that lay modules out in
// the flash and in images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../q401/q401_fixture.h"
#include "vek_flash.h"

namespace q401flash_test {

using q401_test::kQ401DeviceId;
using q401_test::kQ406DeviceId;
using q401_test::Q401Line;
using sim::gigabit::Faults;
using sim::gigabit::GigabitDevice;

constexpr uint8_t kBus = 3;
constexpr uint32_t kFlash = VEK_INIT_NVM | VEK_INIT_FLASH;
constexpr uint32_t kShadowWrite = 0x12018;

inline void PutWord(std::vector<uint8_t>& bytes, uint32_t word, uint16_t value) {
    bytes[2 * word] = static_cast<uint8_t>(value);
    bytes[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

inline std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

class FlashTest : public q401_test::AdapterTest {
protected:
    // One part at bus 3 with a 2 MB flash chip and the given NVM words.
    void BootPart(const std::string& words, uint16_t device_id = kQ401DeviceId, const std::string& extra = "") {
        Boot(Q401Line(kBus, device_id,
                      "mac=001b21000301 flash-chip=1f4601 flash-size=2M words=" + words + " checksum" +
                          (extra.empty() ? "" : " " + extra)));
        Part().firmware.present = true;  // running, and valid unless a test says otherwise
    }

    VEK_ADAPTER_HANDLE OpenPart(uint32_t flags = kFlash) {
        handle_ = Open(kBus, flags);
        return handle_;
    }

    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        }
        q401_test::AdapterTest::TearDown();
    }

    // The Q406 finds its chip through a flash window behind its registers,
    // which this machine does not have: give it the 2 MB chip it carries
    // (the one BootPart fits, as a Q401 identifies it).
    void GiveQ406ItsChip() {
        handle_->FlashInfo.FlashId = 0x1F46;
        handle_->FlashInfo.FlashChipSize = 0x200000;
        handle_->FlashInfo.FlashSize = 0x200000;
        VekHaptInterface(handle_)->FlashSizeKnown = TRUE;
    }

    GigabitDevice& Part() { return Device(kBus); }
    std::vector<uint8_t>& Chip() { return Part().spi_flash()->contents(); }
    void Fill(uint32_t offset, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), Chip().begin() + offset);
    }
    uint16_t Word(uint32_t word) {
        uint16_t value = 0;
        EXPECT_EQ(VekReadEeprom16(handle_, word, &value), VEK_SUCCESS);
        return value;
    }
    // The values the shadow RAM was given for one word, in order.
    std::vector<uint16_t> ShadowWrites(uint32_t word) {
        std::vector<uint16_t> values;
        for (const auto& access : Accesses(Part(), kShadowWrite, true)) {
            if ((access.value & 1) != 0 && ((access.value >> 2) & 0x3FFF) == word) {
                values.push_back(static_cast<uint16_t>(access.value >> 16));
            }
        }
        return values;
    }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

}  // namespace q401flash_test
