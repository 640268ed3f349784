// Reduced 100-gigabit adapters (module 8) on a simulated machine with the
// kernel module (which gives the admin queue its DMA memory), opened
// through the real entry point; the device model for faults and for what
// the device saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "solk_i.h"
#include "solk_shared.h"
#include "adapter_test.h"
#include "test_support.h"
#include "vek_device.h"

namespace module8_test {

using sim::hundredgigabit::Event;
using sim::hundredgigabit::HundredgigabitDevice;

constexpr uint32_t kListingFlags = 0x20000000u;
constexpr uint8_t kBus = 0x1d;

inline std::string AdapterLine(const std::string& keys = "", uint16_t device_id = 0x1694) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "pci 0000:1d:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem64:0xc0000000:8M "
                  "model=hundred-gigabit-reduced%s%s\n",
                  device_id, keys.empty() ? "" : " ", keys.c_str());
    return line;
}

class Module8Test : public testing_support::AdapterTest {
protected:
    void Boot(const std::string& lines) {
        StartMachine("kw-module installed\n" + lines, 0,
                     VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x40000u | 0x880000u);
    }

    VEK_STATUS Open(uint32_t flags = kListingFlags) { return OpenAt(testing_support::Location(kBus), flags); }

    void OpenOne(const std::string& keys = "", uint32_t flags = kListingFlags) {
        Boot(AdapterLine(keys));
        if (HasFatalFailure()) return;
        ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
    }

    HundredgigabitDevice& Device() { return ModelAt<HundredgigabitDevice>(kBus, function_); }

    VEK_SOLK_ADAPTER_INTERFACE& Block() { return *SolkInterface(VekGetAdapterStructure(handle_)); }
    solk_hw* Hw() { return &Block().hw; }

    // Commands the firmware took, in order (descriptors as they arrived).
    std::vector<sim::adminq::Descriptor> Commands(uint16_t opcode) {
        std::vector<sim::adminq::Descriptor> found;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kCommand && event.what == opcode) found.push_back(event.desc);
        }
        return found;
    }
    std::vector<uint32_t> Writes(uint32_t offset) {
        std::vector<uint32_t> values;
        for (const Event& event : Device().events) {
            if (event.kind == Event::Kind::kWrite && event.what == offset) values.push_back(event.value);
        }
        return values;
    }
    uint8_t function_ = 0;
};

}  // namespace module8_test
