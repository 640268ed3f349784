// A Q316 with SR-IOV at bus 3, device 0, function 1 (a second Q316 port is
// function 0), its flash announced as 256 KB in NVM word 0x0F; the library
// up with the kernel module, so that VFs can also be opened for transmit
// and receive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../module0/module0_fixture.h"
#include "devices/gigabit/gigabit_sriov.h"
#include "devices/mailbox/vf_mailbox.h"

namespace gigabit_sriov_test {

using module0_test::Mode;
using sim::gigabit::GigabitDevice;
using sim::gigabit::GigabitSriov;
using sim::gigabit::GigabitVfDevice;

constexpr uint32_t kPfBar1 = 0xF0000000u;
constexpr uint8_t kBus = 3;
constexpr uint8_t kPfDeviceFunction = 0x20;  // device 0, function 1

inline std::string Description(const std::string& pf_extra = "sriov=8 words=0x0F:0x0200") {
    return "kw-module installed\n"
           "pci 0000:03:00.0 id=8086:10c9 subsystem=8086:0001 class=020000 bar0=mem:0xf0400000:128K express "
           "model=gigabit mac=001b21a00300 checksum\n"
           "pci 0000:03:00.1 id=8086:10c9 subsystem=8086:0001 class=020000 bar0=mem:0xf0300000:128K "
           "bar1=mem:0xf0000000:128K express model=gigabit mac=001b21a00310 checksum " +
           pf_extra + "\n";
}

class SriovTest : public module0_test::Module0Test {
protected:
    void TearDown() override {
        for (VEK_ADAPTER_HANDLE handle : handles_) VekReleaseAdapter(handle);
        Module0Test::TearDown();
    }

    // The PF's mailbox is set up only on a PF opened for transmit and receive.
    void BootPf(const std::string& pf_extra = "sriov=8 words=0x0F:0x0200", const std::string& more_lines = "",
                uint32_t pf_flags = VEK_INIT_NVM) {
        Boot(Description(pf_extra) + more_lines, Mode::kKernelModule);
        pf_ = OpenAt(PfLocation(), pf_flags);
    }

    VEK_ADAPTER_HANDLE OpenAt(const VEK_DEVICE_LOCATION& location, uint32_t flags) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, flags), VEK_SUCCESS);
        if (handle != nullptr) handles_.insert(handles_.begin(), handle);
        return handle;
    }

    static VEK_DEVICE_LOCATION PfLocation() {
        VEK_DEVICE_LOCATION location = {};
        location.Bus = kBus;
        location.DeviceFunction = kPfDeviceFunction;
        return location;
    }

    sim::PciFunction& PfFunction() { return *machine().pci->Find(0, kBus, 0, 1); }
    GigabitDevice& Pf() { return *dynamic_cast<GigabitDevice*>(PfFunction().model.get()); }
    GigabitSriov& Sriov() { return *Pf().sriov; }
    uint32_t Config(unsigned offset) { return PfFunction().ReadConfig(offset, 4); }

    // VFs on, and the locations of the first `count` found by the scan.
    std::vector<VEK_DEVICE_LOCATION> EnableVfs(uint32_t count) {
        EXPECT_EQ(VekEnableVirtualDevices(pf_, count, TRUE), VEK_SUCCESS);
        std::vector<VEK_DEVICE_LOCATION> locations(count);
        uint32_t found = count;
        EXPECT_EQ(VekScanForEnabledVirtualDevices(pf_, locations.data(), &found), VEK_SUCCESS);
        EXPECT_EQ(found, count);
        return locations;
    }

    // VF `number` of four enabled, opened through the registry once the PF
    // that enabled them is closed again (the VF opens the PF itself).
    VEK_ADAPTER_HANDLE OpenVf(uint32_t number, uint32_t flags = 0) {
        const VEK_DEVICE_LOCATION location = EnableVfs(4)[number];
        EXPECT_EQ(VekReleaseAdapter(pf_), VEK_SUCCESS);
        handles_.erase(std::find(handles_.begin(), handles_.end(), pf_));
        pf_ = nullptr;
        return OpenAt(location, flags);
    }

    VEK_ADAPTER_HANDLE pf_ = nullptr;
    std::vector<VEK_ADAPTER_HANDLE> handles_;  // released newest first
};

}  // namespace gigabit_sriov_test
