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

class Module8Test : public testing::Test {
protected:
    void TearDown() override {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        if (machine_ != nullptr) VekExitOs();
    }

    void Boot(const std::string& lines) {
        machine_ = std::make_unique<testing_support::ScopedMachine>("kw-module installed\n" + lines);
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x40000u | 0x880000u);
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
    }

    VEK_STATUS Open(uint32_t flags = kListingFlags) {
        VEK_DEVICE_LOCATION location = {};
        location.Bus = kBus;
        return VekInitializeAdapter(location, nullptr, &handle_, flags);
    }

    void OpenOne(const std::string& keys = "", uint32_t flags = kListingFlags) {
        Boot(AdapterLine(keys));
        if (HasFatalFailure()) return;
        ASSERT_EQ(Open(flags), VEK_SUCCESS) << Log();
    }

    HundredgigabitDevice& Device() {
        sim::PciFunction* function = (*machine_)->pci->Find(0, kBus, 0, function_);
        return *dynamic_cast<HundredgigabitDevice*>(function->model.get());
    }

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

    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }
    uint64_t Now() { return (*machine_)->clock.Now(); }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    uint8_t function_ = 0;
};

}  // namespace module8_test
