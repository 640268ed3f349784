// Whole NVM images, MAC addresses kept in NVM sections and manageability
// CRCs of 10-gigabit adapters on a simulated machine, opened through the
// real entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adapter_test.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"
#include "varn_i.h"
#include "vek_device.h"
#include "vek_os.h"

namespace tengigabit_nvm_image_test {

using sim::tengigabit::TengigabitDevice;

constexpr uint32_t kOpenEeprom = 0x20000000u;
constexpr const char* kQ502 = "1560";
constexpr const char* kQ503 = "1563";
constexpr const char* kQ351 = "10b6";
constexpr const char* kQ352 = "10f8";

// A 10-gigabit function at `bus` with the model's keys in `keys`; the Q503
// IDs get the 256 KB register BAR their driver maps.
inline std::string TenGigabitLine(unsigned bus, const char* id, const std::string& keys) {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%s subsystem=8086:0000 class=020000 rev=1 bar0=mem:0x%08x:256K "
                  "bar2=mem:0x%08x:16K bar4=io:0x%04x:32 caps=0x01,0x05,0x10 express model=tengigabit ",
                  bus, id, 0xD0000000u + (bus << 20), 0xD0040000u + (bus << 20), 0xE000u + bus * 0x20);
    return std::string(line) + keys + "\n";
}

// The address the test's words hold, byte by byte.
inline std::vector<uint8_t> Bytes(uint16_t first, uint16_t second, uint16_t third) {
    return {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),  static_cast<uint8_t>(second),
            static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(third), static_cast<uint8_t>(third >> 8)};
}

class NvmImageTest : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& description) { StartMachine(description, 1); }

    VEK_ADAPTER_HANDLE Open(uint8_t bus) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(testing_support::Location(bus), nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
        return handle;
    }

    TengigabitDevice& Device(uint8_t bus) { return *sim::tengigabit::DeviceOf(FunctionAt(bus)); }

    // The whole NVM as the adapter reads it.
    std::vector<uint16_t> ReadAll(VEK_ADAPTER_HANDLE handle) {
        uint32_t size = 0;
        EXPECT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
        std::vector<uint16_t> words(size, 0x5A5A);
        EXPECT_EQ(VekReadEepromBuffer16(handle, 0, size, words.data()), VEK_SUCCESS);
        return words;
    }
};

}  // namespace tengigabit_nvm_image_test
