// First 10-gigabit functions on a simulated machine, the library up through
// the kernel module (the rings need its DMA memory), and adapters opened
// through the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brel_i.h"
#include "vek_modules.h"
#include "devices/first10g/first10g_device.h"
#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "adapter_test.h"
#include "test_support.h"
#include "vek_device.h"

namespace first10g_test {

using sim::first10g::First10gDevice;

constexpr uint32_t kOpenEeprom = 0x20000000u;
constexpr uint32_t kOpenFlash = 0x40000000u;
constexpr uint32_t kOpenFull = 0x80000000u;

// A first 10-gigabit function at `bus` with a 128 KB register BAR, an 8-byte
// I/O BAR and a valid EEPROM image (signature 0x4000, device ID in word 13).
inline std::string First10gLine(unsigned bus, uint16_t device_id = 0x1048, const std::string& extra = "",
                                const std::string& words = "0x0a:0x4000,0x0d:0x1048") {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:a01f class=020000 bar0=mem:0x%08x:128K "
                  "bar1=io:0x%04x:8 model=first-10g mac=0012345678%02x words=%s checksum",
                  bus, device_id, 0xF0000000u + (bus << 20), 0xE000u + bus * 0x10, bus, words.c_str());
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

// A cable from the port on `bus` to a peer station: the optics see light
// and the link comes up at 10 Gb/s (an unwired port has none).
inline std::string Cable(unsigned bus) {
    char line[48];
    std::snprintf(line, sizeof(line), "wire 0000:%02x:00.0 peer\n", bus);
    return line;
}

using testing_support::Location;

using testing_support::TestFrame;

class First10gTest : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& description, bool kernel_module = true) {
        StartMachine(description, kernel_module ? 0 : 1);
    }

    VEK_STATUS Open(uint8_t bus, uint32_t flags) { return OpenAt(Location(bus), flags); }

    // An adapter on bus 3, cabled, opened for full use and started, in MAC
    // loopback.
    void OpenStartedInLoopback(const std::string& extra = "") {
        Boot(First10gLine(3, 0x1048, extra) + Cable(3));
        ASSERT_EQ(Open(3, kOpenFull | kOpenEeprom), VEK_SUCCESS);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        VEK_LINK_SETTINGS settings = handle_->LinkSettings;
        settings.LoopbackMode = 1;
        ASSERT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    }

    First10gDevice& Device(uint8_t bus = 3) { return ModelAt<First10gDevice>(bus); }
};

}  // namespace first10g_test
