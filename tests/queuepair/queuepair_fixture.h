// Queue-pair adapters on a simulated machine, driverless, opened through the
// real entry point; the model's board for faults and traces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/queuepair/queuepair_device.h"
#include "quib_i.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "adapter_test.h"
#include "test_support.h"
#include "vek_modules.h"
#include "vek_device.h"

namespace queuepair_test {

using sim::queuepair::Board;
using sim::queuepair::Phy;

constexpr uint32_t kOpenPhy = 0x20000000u;     // the utility's open
constexpr uint32_t kOpenAll = 0x60000000u;     // PHY and flash information
constexpr uint32_t kOpenHardware = 0xE0000000u;  // and the hardware usable: needs the kernel module
constexpr uint16_t kSection2 = 25;             // where the model's image puts section 2

// A queue-pair adapter at `bus`: function 0 with the given settings, and a
// second port (function 1) when asked.
inline std::string QueuePairLines(unsigned bus, const std::string& extra = "", bool two_ports = false,
                                  uint16_t device_id = 0x0100) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=1678:%04x subsystem=1678:0001 class=020000 bar0=mem:0x%08x:4K "
                  "model=queue-pair",
                  bus, device_id, 0xF0000000u + (bus << 20));
    std::string text = line;
    // A description gives each key once: the extra keys' own address wins.
    if (extra.find("mac=") == std::string::npos) {
        std::snprintf(line, sizeof(line), " mac=0012345678%02x", bus);
        text += line;
    }
    text += (extra.empty() ? "" : " " + extra) + "\n";
    if (two_ports) {
        std::snprintf(line, sizeof(line),
                      "pci 0000:%02x:00.1 id=1678:%04x subsystem=1678:0001 class=020000 bar0=mem:0x%08x:4K "
                      "model=queue-pair\n",
                      bus, device_id, 0xF0001000u + (bus << 20));
        text += line;
    }
    return text;
}

// Cables from the adapter's ports on `bus` (function 0, and 1 when asked) to
// peer stations, which run 10 Gb/s: the ports have link (an unwired one has
// none).
inline std::string QueuePairCables(unsigned bus, bool two_ports = false) {
    std::string text;
    for (unsigned function = 0; function <= (two_ports ? 1u : 0u); ++function) {
        char line[48];
        std::snprintf(line, sizeof(line), "wire 0000:%02x:00.%u peer\n", bus, function);
        text += line;
    }
    return text;
}

// Function FUNCTION of the adapter on BUS.
inline VEK_DEVICE_LOCATION Location(uint8_t bus, uint8_t function = 0) {
    return testing_support::Location(bus, 0, function);
}

class QueuePairTest : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& description, bool kernel_module = false) {
        StartMachine((kernel_module ? "" : "kw-module absent\n") + description, kernel_module ? 0 : 1);
    }

    // Boots one adapter on bus 3, its ports cabled, and opens the given port;
    // the hardware flag brings the kernel module in.
    void OpenOne(const std::string& extra = "", uint32_t flags = kOpenAll, uint8_t function = 0) {
        Boot(QueuePairLines(3, extra, function != 0) + QueuePairCables(3, function != 0),
             (flags & QUIB_FLAG_HARDWARE) != 0);
        ASSERT_EQ(OpenAt(Location(3, function), flags), VEK_SUCCESS);
        ASSERT_NE(handle_, nullptr);
    }

    Board& TheBoard(uint8_t bus = 3) {
        sim::PciFunction* function = (*machine_)->pci->Find(0, bus, 0, 0);
        return dynamic_cast<sim::queuepair::QueuePairFunction*>(function->model.get())->board();
    }

    VEK_QUIB_ADAPTER_INTERFACE* Block() { return QuibInterface(handle_); }
};

}  // namespace queuepair_test
