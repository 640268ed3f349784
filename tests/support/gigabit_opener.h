// A gigabit device model that a test built (its configuration, faults and
// board as the test wants them), put behind a PCI function of the machine and
// opened through the library, so that a shared-code structure the test fills
// reaches its registers the way module 0's does: through the adapter.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "devices/gigabit/gigabit_device.h"
#include "shared/pelk_hw.h"
#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace testing_support {

// A fresh shared-code structure on an opened adapter, filled as module 0
// fills its own before the set-up: the adapter, its register set and the
// identity the MAC type is found from.
inline void SharedCodeOn(VEK_ADAPTER_HANDLE adapter, uint16_t device_id, pelk_hw* hw) {
    std::memset(hw, 0, sizeof(*hw));
    hw->adapter = adapter;
    hw->register_base = adapter->RegisterSet;
    hw->device_id = device_id;
    hw->vendor_id = 0x8086;
}

class GigabitOpener {
public:
    ~GigabitOpener() { Close(); }

    // The library starts with the kernel module (installed on the machine
    // for it) rather than driverless, as configuration-space writes of 16
    // bits need; called before the first Open.
    void UseKernelModule() { kernel_module_ = true; }

    // Puts `device` behind a function with `device_id` at the next bus (its
    // register BAR at `base` plus 1 MB per earlier device, `extra` settings
    // of the description line after it) and opens it with `flags`; answers
    // the handle, nullptr (with a test failure) when the function could not
    // be made or opened. The device stays the function's.
    VEK_ADAPTER_HANDLE Open(sim::Machine& machine, std::unique_ptr<sim::gigabit::GigabitDevice> device,
                            uint16_t device_id, uintptr_t base, uint32_t flags,
                            sim::gigabit::GigabitDevice** placed, const std::string& extra = "") {
        sim::PciFunction* function = Place(machine, std::move(device), device_id, base, placed, extra);
        if (function == nullptr) return nullptr;
        return OpenAt(machine, Location(function->address.bus), flags);
    }

    // Open's first half: the device behind its function, not yet opened
    // (for a test that adds to the function first); answers the function,
    // nullptr (with a test failure) when it could not be made.
    sim::PciFunction* Place(sim::Machine& machine, std::unique_ptr<sim::gigabit::GigabitDevice> device,
                            uint16_t device_id, uintptr_t base, sim::gigabit::GigabitDevice** placed,
                            const std::string& extra = "") {
        const unsigned bus = ++buses_;
        char line[256];
        std::snprintf(line, sizeof(line),
                      "0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08llx:128K", bus,
                      device_id, static_cast<unsigned long long>(base + ((bus - 1) << 20)));
        const std::string text = extra.empty() ? std::string(line) : std::string(line) + " " + extra;
        std::string error;
        if (!sim::LoadPciLine(*machine.pci, text, &error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        sim::PciFunction* function = machine.pci->Find(0, static_cast<uint8_t>(bus), 0, 0);
        device->AttachToFunction(machine, *function);
        *placed = device.get();
        function->model = std::move(device);
        return function;
    }

    // Opens the function at `location` with `flags`, the library started
    // first; answers the handle, nullptr (with a test failure) when the open
    // failed.
    VEK_ADAPTER_HANDLE OpenAt(sim::Machine& machine, const VEK_DEVICE_LOCATION& location, uint32_t flags) {
        if (!library_up_ && !Start(machine)) return nullptr;
        VEK_ADAPTER_HANDLE handle = nullptr;
        const VEK_STATUS status = VekInitializeAdapter(location, nullptr, &handle, flags);
        if (status != VEK_SUCCESS) ADD_FAILURE() << "open answered 0x" << std::hex << status << DebugLog(machine);
        return handle;
    }

    // Where the next Open puts the register BAR; a further BAR the caller
    // gives in `extra` (a flash window, say) fits in the 1 MB from there,
    // past the 128K register window, and so never overlaps another device's.
    uintptr_t NextRegisterBase(uintptr_t base) const { return base + (static_cast<uintptr_t>(buses_) << 20); }

    // Releases what was opened and stops the library, while the machine is
    // still installed.
    void Close() {
        if (!library_up_) return;
        ReleaseOpenAdapters();
        VekExitOs();
        library_up_ = false;
    }

    // Closes, then takes every function placed so far off the machine with
    // its device: the next Open's device is the one the machine has, as
    // after the earlier one was powered off. Its bus is still a new one.
    void Unplug(sim::Machine& machine) {
        Close();
        for (unsigned bus = 1; bus <= buses_; ++bus) {
            machine.pci->Remove(sim::PciAddress{0, static_cast<uint8_t>(bus), 0, 0});
        }
    }

private:
    bool Start(sim::Machine& machine) {
        if (kernel_module_) machine.module->installed = true;
        if (VekInitializeOsEx(kernel_module_ ? 0 : 1) != VEK_SUCCESS) {
            ADD_FAILURE() << "the library did not start";
            return false;
        }
        library_up_ = true;
        if ((VekIsKwDriverConnected() != FALSE) != kernel_module_) {
            ADD_FAILURE() << "the library did not start in the mode asked";
            return false;
        }
        return true;
    }

    unsigned buses_ = 0;
    bool library_up_ = false;
    bool kernel_module_ = false;
};

}  // namespace testing_support
