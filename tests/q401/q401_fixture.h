// Q401-class parts on a simulated machine: the shared code on a pelk_hw of
// an opened adapter, and adapters opened through the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/gigabit/gigabit_device.h"
#include "gigabit_opener.h"
#include "hapt_device.h"
#include "hapt_flash.h"
#include "hapt_i.h"
#include "hapt_nvm.h"
#include "shared/pelk_hw.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace q401_test {

using sim::gigabit::Config;
using sim::gigabit::Family;
using sim::gigabit::GigabitDevice;

constexpr uintptr_t kBase = 0xFE000000u;
constexpr uint16_t kQ401DeviceId = 0x1533;
constexpr uint16_t kQ406DeviceId = 0x15F2;
constexpr uint32_t kEerd = 0x0014;
constexpr uint32_t kSwFwSync = 0x5B5C;
constexpr uint32_t kShadowWrite = 0x12018;
constexpr uint32_t kInvm = 0x12120;
constexpr uint32_t kOtpControl = 0x12324;
constexpr const char* kLogFile = "/var/log/kwlinux.log";

// An iNVM word record: word `address` holds `value`.
constexpr uint32_t WordRecord(uint32_t address, uint16_t value) {
    return 1u | (address << 9) | (static_cast<uint32_t>(value) << 16);
}

// Words 0..count-1 of a recognisable pattern whose words 0..0x3F sum to 0xBABA.
inline std::vector<uint16_t> ValidImage(size_t count) {
    std::vector<uint16_t> image(count);
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint16_t>(0x1000 + i * 0x0101);
        if (i < 0x3F) sum = static_cast<uint16_t>(sum + image[i]);
    }
    image[0x3F] = static_cast<uint16_t>(0xBABA - sum);
    return image;
}

// Messages without a newline wait in the log's line buffer: one empty line
// pushes them out first.
inline bool Logged(testing_support::ScopedMachine& machine, const std::string& text) {
    VekMaskedDebugPrint(0xFFFFFFFFu, "\n");
    return machine->vfs.ReadFile(kLogFile).find(text) != std::string::npos;
}

// The shared code over a Q401-class device, set up the way the family's
// initialisation leaves it for the NVM.
class SharedCodeTest : public testing::Test {
protected:
    void SetUp() override { VekSetDebugPrintMask(0x40); }

    void Install(bool flash, std::vector<uint16_t> image = ValidImage(2048), uint16_t device_id = kQ401DeviceId,
                 std::vector<uint32_t> invm = {}) {
        Config config;
        config.family = Family::kQ401;
        config.nvm_words = 2048;
        config.nvm_image = std::move(image);
        config.invm_image = std::move(invm);
        auto device = std::make_unique<GigabitDevice>(std::move(config));
        device->board.flash_present = flash;
        VEK_ADAPTER_HANDLE adapter =
            opener_.Open(*machine_, std::move(device), device_id, kBase, VEK_INIT_NVM | VEK_INIT_NVM_CHANGE, &device_);
        ASSERT_NE(adapter, nullptr);
        testing_support::SharedCodeOn(adapter, device_id, &hw_);
        hw_.subsystem_vendor_id = 0x8086;
        hw_.subsystem_device_id = 0x0001;
        ASSERT_EQ(pelk_setup_init_funcs(&hw_, false), 0);
        ASSERT_EQ(hw_.nvm.ops.init_nvm_params,
                  device_id == kQ406DeviceId ? pelk_init_nvm_params_q406 : pelk_init_nvm_params_q401);
        hw_.family.q315.smbi_clear_once = true;  // as the MAC parameters leave it
        ASSERT_EQ(pelk_init_nvm_params(&hw_), 0);
    }

    // The device's accesses from now on.
    void Record() {
        device_->accesses.clear();
        device_->log_accesses = true;
    }
    std::vector<GigabitDevice::Access> Writes(uint32_t offset) const {
        std::vector<GigabitDevice::Access> writes;
        for (const auto& access : device_->accesses) {
            if (access.write && access.offset == offset) writes.push_back(access);
        }
        return writes;
    }

    bool Logged(const std::string& text) { return q401_test::Logged(machine_, text); }
    size_t LogSize() { return machine_->vfs.ReadFile(kLogFile).size(); }
    std::string LogSince(size_t mark) { return machine_->vfs.ReadFile(kLogFile).substr(mark); }

    testing_support::ScopedMachine machine_;
    testing_support::GigabitOpener opener_;  // closed before the machine goes
    GigabitDevice* device_ = nullptr;        // the opened function's model
    pelk_hw hw_{};
};

// A Q401-class function at bus `bus`, with its model keys.
inline std::string Q401Line(unsigned bus, uint16_t device_id, const std::string& extra = "") {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "pci 0000:%02x:00.0 id=8086:%04x subsystem=8086:0001 class=020000 bar0=mem:0x%08x:128K "
                  "model=gigabit family=q401 nvm-words=2048",
                  bus, device_id, 0xF0000000u + (bus << 20));
    return std::string(line) + (extra.empty() ? "" : " " + extra) + "\n";
}

// Adapters of the class opened through the library on a simulated machine.
class AdapterTest : public testing::Test {
protected:
    void TearDown() override {
        testing_support::ReleaseOpenAdapters();
        if (machine_ != nullptr) VekExitOs();
    }

    void Boot(const std::string& description) {
        machine_ = std::make_unique<testing_support::ScopedMachine>(description);
        ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS);
    }

    VEK_ADAPTER_HANDLE Open(uint8_t bus, uint32_t flags = VEK_INIT_NVM) {
        VEK_DEVICE_LOCATION location = {};
        location.Bus = bus;
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, flags), VEK_SUCCESS);
        return handle;
    }

    GigabitDevice& Device(uint8_t bus) {
        sim::PciFunction* function = (*machine_)->pci->Find(0, bus, 0, 0);
        EXPECT_NE(function, nullptr);
        return *dynamic_cast<GigabitDevice*>(function->model.get());
    }

    void Trace(VEK_DEBUG_PRINT_MASK mask) { VekSetDebugPrintMask(mask); }
    bool Logged(const std::string& text) { return q401_test::Logged(*machine_, text); }
    // The device's accesses from now on, and the writes to one register.
    static void Record(GigabitDevice& device) {
        device.accesses.clear();
        device.log_accesses = true;
    }
    static std::vector<GigabitDevice::Access> Accesses(const GigabitDevice& device, uint32_t offset, bool write) {
        std::vector<GigabitDevice::Access> found;
        for (const auto& access : device.accesses) {
            if (access.write == write && access.offset == offset) found.push_back(access);
        }
        return found;
    }
    size_t LogSize() { return (*machine_)->vfs.ReadFile(kLogFile).size(); }
    std::string LogSince(size_t mark) { return (*machine_)->vfs.ReadFile(kLogFile).substr(mark); }
    uint64_t NowUs() { return (*machine_)->clock.Now() / 1000u; }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
};

}  // namespace q401_test
