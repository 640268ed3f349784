// Gigabit functions on a simulated machine, the library brought up without or
// with the kernel module, and adapters opened through the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "devices/gigabit/gigabit_device.h"
#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_nvm.h"
#include "hapt_offload.h"
#include "hapt_virt.h"
#include "sim_kwmodule.h"
#include "sim_pci.h"
#include "sim_physical.h"
#include "test_support.h"
#include "vek_device.h"

namespace module0_test {

using sim::gigabit::GigabitDevice;

enum class Mode { kDriverless, kKernelModule };

inline std::string ModeName(const testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::kDriverless ? "Driverless" : "KernelModule";
}

using testing_support::kDebugLog;

// A gigabit function at bus `bus`: BAR 0 of 128 KB and whatever else the
// caller adds (I/O BAR, model keys).
inline std::string GigabitLine(unsigned bus, uint16_t device_id, const std::string& extra = "",
                               uint16_t vendor_id = 0x8086) {
    char line[256];
    std::snprintf(line, sizeof(line), "pci 0000:%02x:00.0 id=%04x:%04x subsystem=8086:0001 class=020000 "
                  "bar0=mem:0x%08x:128K model=gigabit",
                  bus, vendor_id, device_id, 0xF0000000u + (bus << 20));
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

// The I/O BAR of the function at `bus`, for a description line.
inline std::string IoBar(unsigned bus) {
    char text[48];
    std::snprintf(text, sizeof(text), "bar2=io:0x%04x:32", 0xE000u + bus * 0x20);
    return text;
}

using testing_support::Location;

class Module0Test : public testing::Test {
protected:
    void TearDown() override {
        testing_support::ReleaseOpenAdapters();
        if (machine_ != nullptr) VekExitOs();
    }

    // The machine of the description, with the library up in the mode.
    void Boot(const std::string& description, Mode mode = Mode::kDriverless) {
        machine_ = std::make_unique<testing_support::ScopedMachine>(description);
        ASSERT_EQ(VekInitializeOsEx(mode == Mode::kDriverless ? 1 : 0), VEK_SUCCESS);
        ASSERT_EQ(VekIsKwDriverConnected() != FALSE, mode == Mode::kKernelModule);
    }

    VEK_ADAPTER_HANDLE Open(uint8_t bus, uint32_t flags = VEK_INIT_NVM) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(Location(bus), nullptr, &handle, flags), VEK_SUCCESS);
        return handle;
    }

    sim::PciFunction& Function(uint8_t bus) {
        sim::PciFunction* function = (*machine_)->pci->Find(0, bus, 0, 0);
        EXPECT_NE(function, nullptr);
        return *function;
    }

    GigabitDevice& Device(uint8_t bus) { return *dynamic_cast<GigabitDevice*>(Function(bus).model.get()); }

    // Reads of BAR 0 answer all ones: the register window does not reach
    // the device, although the device itself works.
    void BreakMemoryWindow(uint8_t bus) {
        Function(bus).bars[0].read = [](uint64_t, unsigned) -> uint64_t { return ~0ull; };
    }

    void Trace(VEK_DEBUG_PRINT_MASK mask) { VekSetDebugPrintMask(mask); }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }
    uint64_t NowMs() { return (*machine_)->clock.Now() / 1000000u; }
    sim::Machine& machine() { return **machine_; }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
};

inline size_t OpenAdapters() {
    size_t count = 0;
    for (VEK_ADAPTER_HANDLE entry : Global_VekAdapters) count += entry != nullptr ? 1 : 0;
    return count;
}

}  // namespace module0_test
