// Switch host-interface functions on a simulated machine and adapters
// opened through the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "devices/switchhost/switchhost_device.h"
#include "drell_i.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "adapter_test.h"
#include "test_support.h"
#include "vek_device.h"
#include "vek_modules.h"

namespace switchhost_test {

using sim::switchhost::SwitchHostDevice;

constexpr uint32_t kOpenUtility = 0x20000000u;
constexpr uint32_t kOpenFull = 0x80000000u;

// A switch host-interface function on `bus`: the 4 MB register BAR, the
// 8 KB MSI-X BAR and the 64 MB BAR4, with the model keys given.
inline std::string SwitchLine(unsigned bus, const std::string& keys, const std::string& id = "8086:15a4") {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=%s subsystem=8086:0001 class=020000 bar0=mem:0x%08x:4M "
                  "bar1=mem:0x%08x:8K bar4=mem:0x%08x:64M express model=switch-host",
                  bus, id.c_str(), 0xC0000000u + (bus << 23), 0xC0400000u + (bus << 23), 0x80000000u + (bus << 26));
    return std::string(line) + (keys.empty() ? "" : " " + keys) + "\n";
}

using testing_support::Location;

class SwitchHostTest : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& description) { StartMachine(description); }

    VEK_STATUS Open(uint8_t bus, uint32_t flags) { return OpenAt(Location(bus), flags); }

    // One PF on bus 1 with the keys given, opened with `flags`.
    void BootAndOpen(const std::string& keys, uint32_t flags = kOpenUtility) {
        Boot(SwitchLine(1, keys));
        ASSERT_EQ(Open(1, flags), VEK_SUCCESS);
    }

    SwitchHostDevice& Device(uint8_t bus = 1) { return ModelAt<SwitchHostDevice>(bus); }

    sim::PciFunction& Function(uint8_t bus = 1) { return FunctionAt(bus); }

    VEK_DRELL_ADAPTER_INTERFACE& Block() { return *DrellInterface(handle_); }
    drell_hw& Hw() { return Block().Hw; }
};

}  // namespace switchhost_test
