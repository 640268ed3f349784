// The 10-gigabit flash fixture: one function at bus 3 whose register BAR
// holds the flash window, opened with InitFlags 0x40000000, and views of the
// chip and of the firmware commands the device took.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../module3/module3_fixture.h"
#include "devices/flash/spi_flash.h"

namespace tengigabit_flash_test {

using module3_test::kQ351;
using module3_test::kQ502;
using sim::tengigabit::TengigabitDevice;

constexpr uint16_t kQ503 = 0x1563;
constexpr uint16_t kQ503EmA = 0x15C2;
constexpr uint32_t kOpenFlash = 0x40000000u;
constexpr uint32_t kOpenEeprom = 0x20000000u;
constexpr uint32_t kEec = 0x10010;
constexpr uint32_t kFla = 0x1001C;
constexpr uint32_t kFlop = 0x1013C;
constexpr uint32_t kFlashSizeQ35x = 0x110F4;
constexpr uint32_t kFlashSizeQ503 = 0x11048;
constexpr uint32_t kBar0 = 0xF0300000u;

inline std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i + (i >> 8) + 1);
    return bytes;
}

class FlashTest : public module3_test::Module3Test {
protected:
    // One function at bus 3 whose register BAR has room for the flash window
    // (above 128 KB of registers on Q351 to Q502, above 256 KB later).
    void Boot(uint16_t device_id, const std::string& extra, uint32_t bar0_kb, const std::string& bar2 = "16K") {
        char line[400];
        std::snprintf(line, sizeof(line),
                      "pci 0000:03:00.0 id=8086:%04x subsystem=8086:0000 class=020000 rev=1 bar0=mem:0x%08x:%uK "
                      "bar2=mem:0xF1000000:%s bar4=io:0xE060:32 caps=0x01,0x05,0x10 express model=tengigabit "
                      "mac=001b21000e00 checksum %s\n",
                      device_id, kBar0, bar0_kb, bar2.c_str(), extra.c_str());
        StartMachine(line, 0, 0x880200);
    }

    void BootAndOpen(uint16_t device_id, const std::string& extra, uint32_t bar0_kb, uint32_t flags = kOpenFlash) {
        Boot(device_id, extra, bar0_kb);
        ASSERT_EQ(Open(3, flags), VEK_SUCCESS);
    }

    void EndMachine() {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }

    sim::flash::SpiFlash& Chip() { return *Device().flash(); }

    // The firmware commands of one code the device took, as bytes.
    std::vector<std::vector<uint8_t>> Commands(uint8_t code) {
        std::vector<std::vector<uint8_t>> found;
        for (const auto& words : Device().host_commands) {
            if (words.empty() || (words[0] & 0xFF) != code) continue;
            std::vector<uint8_t> bytes;
            for (uint32_t word : words) {
                for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
            }
            found.push_back(bytes);
        }
        return found;
    }

    static uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t first, size_t count) {
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[first + i];
        return value;
    }

    size_t Instructions(uint8_t opcode) {
        size_t count = 0;
        for (uint8_t seen : Chip().instructions) count += seen == opcode ? 1 : 0;
        return count;
    }
};

}  // namespace tengigabit_flash_test
