// 10-gigabit functions on a simulated machine (driverless), opened through
// the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "adapter_test.h"
#include "test_support.h"
#include "varn_i.h"
#include "vek_device.h"
#include "vek_os.h"

namespace module3_test {

using sim::tengigabit::TengigabitDevice;

constexpr uint32_t kOpenEeprom = 0x20000000u;
constexpr uint32_t kOpenFlash = 0x40000000u;
constexpr uint16_t kQ502 = 0x1560;
constexpr uint16_t kQ351 = 0x10B6;
constexpr uint16_t kQ352 = 0x10F8;

// A 10-gigabit function at `bus`: a 128 KB register BAR, a 16 KB MSI-X BAR
// and an I/O BAR, with a valid Q502 image unless `image` says otherwise.
inline std::string TenGigabitLine(unsigned bus, uint16_t device_id = kQ502, const std::string& extra = "",
                                  const std::string& image = "mac=001b21000e00 checksum", unsigned revision = 1) {
    char line[360];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0000 class=020000 rev=%u bar0=mem:0x%08x:128K "
                  "bar2=mem:0x%08x:16K bar4=io:0x%04x:32 caps=0x01,0x05,0x10 express model=tengigabit %s",
                  bus, device_id, revision, 0xF0000000u + (bus << 20), 0xF0080000u + (bus << 20), 0xE000u + bus * 0x20,
                  image.c_str());
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

using testing_support::Location;

class Module3Test : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& description) { StartMachine(description, 1, 0x200); }

    VEK_STATUS Open(uint8_t bus, uint32_t flags) { return OpenAt(Location(bus), flags); }

    TengigabitDevice& Device(uint8_t bus = 3) {
        return *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, bus, 0, 0));
    }
};

}  // namespace module3_test
