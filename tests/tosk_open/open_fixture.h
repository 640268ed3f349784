// A 40-gigabit adapter that a machine description puts on bus 0x0d, opened
// through module 5 as the core opens it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devices/fortygigabit/flash_image.h"
#include "devices/fortygigabit/fortygigabit_device.h"
#include "forty_firmware_port.h"
#include "shared/tosk_adminq.h"
#include "sim_pci.h"
#include "test_support.h"
#include "tosk_i.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_os.h"

namespace tosk_open_test {

using sim::fortygigabit::FortygigabitDevice;
using sim::fortygigabit::QueueSet;

// FortyLine writes the same bus into its text as a literal 0d, so the two must change together:
// Open and Device find the adapter by this constant.
constexpr uint8_t kBus = 0x0d;
// Default flags of Open. With them the opening installs the EEPROM and admin queue slots, which
// Open(0) leaves out.
constexpr uint32_t kNvmFlags = 0x20000000u;

// A description line for a 40-gigabit function at bus 0x0d; `keys` adds model keys.
inline std::string FortyLine(uint16_t device_id, const std::string& keys = "", unsigned function = 0) {
    char line[300];
    // The BARs are stacked downwards, 16 MB apart, so that functions of one machine don't overlap:
    // function 2 gets 0xF6000000 and a MAC address ending in 02. The function must stay a single
    // digit, or the address would grow past twelve.
    std::snprintf(line, sizeof(line),
                  "pci 0000:0d:00.%u id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08x:16M "
                  "model=fortygigabit mac=001b21400d0%u %s\n",
                  function, device_id, 0xF8000000u - function * 0x1000000u, function, keys.c_str());
    return line;
}

class OpenTest : public testing::Test {
protected:
    // Can be called several times in a test. The adapter is closed first, while the machine it was
    // opened on still exists; references from Device, Pf or Tools end with that machine.
    void Machine(const std::string& lines, const std::string& head = "kw-module installed\n") {
        Close();
        machine_.reset();
        machine_.emplace(head + lines);
        // Set again for each machine, so a test that wants another mask must set it after this
        // call.
        VekSetDebugPrintMask(VEK_DEBUG_INITIALIZATION | VEK_DEBUG_SHARED_CODE);
        ASSERT_EQ(VekInitializeOsEx(head.find("absent") != std::string::npos ? 1 : 0), VEK_SUCCESS);
    }
    void TearDown() override { Close(); }

    // A first-MAC port running firmware 7.1 whose flash says so, with a PHY
    // that reports a type and 10 Gb/s.
    void FirmwarePort() {
        Machine(FortyLine(0x1572, "flash=256K fw=7.1"));
        testing_support::InstallFirmwarePort(Device());
    }

    // Returns the status instead of asserting it, because many tests expect a refusal.
    VEK_STATUS Open(uint32_t flags = kNvmFlags, unsigned function = 0) {
        Close();
        location_ = {};
        location_.Bus = kBus;
        // The function number goes into the top three bits and the device number, 0 here, into the
        // low five: function 2 gives 0x40.
        location_.DeviceFunction = static_cast<uint8_t>(function << 5);
        return VekInitializeAdapter(location_, nullptr, &handle_, flags);
    }
    // Clearing the handle lets TearDown, Open and Machine call this again after a test has closed
    // the adapter itself.
    void Close() {
        if (handle_ != nullptr && VEK_HANDLE_VALID(handle_)) VekReleaseAdapter(handle_);
        handle_ = nullptr;
    }

    FortygigabitDevice& Device(unsigned function = 0) {
        return *sim::fortygigabit::DeviceOf(*(*machine_)->pci->Find(0, kBus, 0, function));
    }
    sim::adminq::QueuePair& Pf() { return Device().queue(QueueSet::kPf); }
    sim::adminq::QueuePair& Tools() { return Device().queue(QueueSet::kTools); }
    size_t Received(sim::adminq::QueuePair& queue, uint16_t opcode) {
        size_t count = 0;
        for (const auto& command : queue.received) count += command.desc.opcode == opcode ? 1 : 0;
        return count;
    }
    bool Wrote(uint32_t offset) {
        for (const auto& [at, value] : Device().writes) {
            if (at == offset) return true;
        }
        return false;
    }
    VEK_TOSK_ADAPTER_INTERFACE* Block() { return ToskPrivate(handle_); }
    std::string Log() { return testing_support::DebugLog(**machine_); }
    bool Logged(const std::string& text) { return testing_support::Logged(**machine_, text); }

    std::optional<testing_support::ScopedMachine> machine_;
    VEK_DEVICE_LOCATION location_ = {};
    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

}  // namespace tosk_open_test
