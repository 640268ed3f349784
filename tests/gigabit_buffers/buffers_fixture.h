// Gigabit adapters opened through the real entry point, with the device
// model's packet buffer, descriptor cache and register accesses at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../module0/module0_fixture.h"

namespace gigabit_buffers_test {

using module0_test::GigabitLine;
using module0_test::Location;
using sim::gigabit::GigabitDevice;

constexpr uint16_t kSov9 = 0x10BD;    // code 51
constexpr uint16_t kHob2 = 0x1502;    // code 54, 5 receive addresses
constexpr uint16_t kHobHbx = 0x153A;  // code 55, 12 receive addresses
constexpr uint16_t kQ311 = 0x105E;    // code 20
constexpr uint16_t kQ315 = 0x10A7;    // code 60
constexpr uint16_t kQ316 = 0x10C9;    // code 62
constexpr uint16_t kQ320 = 0x150E;    // code 64
constexpr uint16_t kQ410 = 0x1521;    // code 65
constexpr uint16_t kQ411 = 0x1F45;    // code 67
constexpr uint16_t kQ401 = 0x1533;    // code 68
constexpr uint16_t kQ406 = 0x15F2;    // code 70

constexpr uint32_t kNoFlags = 0;

// A gigabit function at bus `bus`, function `function`.
inline std::string FunctionLine(unsigned bus, unsigned function, uint16_t device_id, const std::string& extra) {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.%u id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08x:128K "
                  "model=gigabit %s\n",
                  bus, function, device_id, 0xF0000000u + (bus << 20) + (function << 17), extra.c_str());
    return line;
}

class BuffersTest : public module0_test::Module0Test {
protected:
    void TearDown() override {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        Module0Test::TearDown();
    }

    // One adapter at bus 2, opened with `flags` (a full open over the
    // kernel module, which gives the DMA memory it takes).
    void BootAndOpen(uint16_t device_id, const std::string& extra = "", uint32_t flags = kNoFlags) {
        const bool full = (flags & 0x80000000u) != 0;
        using module0_test::Mode;
        Boot(GigabitLine(2, device_id, extra), full ? Mode::kKernelModule : Mode::kDriverless);
        ASSERT_EQ(VekInitializeAdapter(Location(2), nullptr, &handle_, flags), VEK_SUCCESS);
        model_ = &Device(2);
    }

    // Function `function` of a device at bus 2 (the functions before it are
    // there too), opened with `flags`.
    void BootAndOpenFunction(unsigned function, uint16_t device_id, const std::string& extra,
                             uint32_t flags = kNoFlags) {
        std::string description;
        for (unsigned f = 0; f <= function; ++f) description += FunctionLine(2, f, device_id, extra);
        Boot(description);
        VEK_DEVICE_LOCATION location = Location(2);
        location.DeviceFunction = static_cast<uint8_t>(function << 5);
        ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle_, flags), VEK_SUCCESS);
        sim::PciFunction* found = machine().pci->Find(0, 2, 0, function);
        ASSERT_NE(found, nullptr);
        model_ = dynamic_cast<GigabitDevice*>(found->model.get());
    }

    // Ends this machine, for a table of cases that boots one per case.
    void EndMachine() {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }

    // The register accesses the model saw while `step` ran.
    template <typename Step>
    GigabitDevice::AccessLog AccessesDuring(Step step) {
        model_->accesses.clear();
        model_->log_accesses = true;
        step();
        model_->log_accesses = false;
        return model_->accesses;
    }
    template <typename Step>
    std::vector<GigabitDevice::Access> WritesDuring(Step step) {
        std::vector<GigabitDevice::Access> writes;
        for (const GigabitDevice::Access& access : AccessesDuring(step)) {
            if (access.write) writes.push_back(access);
        }
        return writes;
    }

    GigabitDevice& Model() { return *model_; }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
    GigabitDevice* model_ = nullptr;
};

}  // namespace gigabit_buffers_test
