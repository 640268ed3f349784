// The ground the core's tests stand on: a simulated machine (debug log, virtual
// time, PCI functions a test adds) brought up in driverless mode, and helpers
// to open adapters through the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_family.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace core_test {

using testing_support::FakeFamily;
using testing_support::InstallFakeFamily;

using testing_support::kDebugLog;
// A management function of a network controller that no family module drives.
constexpr uint16_t kUnclaimedDeviceId = 0x1085;

// A plain PCI location.
using testing_support::Location;

class CoreTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VekInitializeOsEx(1), VEK_SUCCESS); }

    // Brings the library up again with the kernel module.
    void StartKernelModule() {
        VekExitOs();
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
    }

    // A network function on the bus with a memory BAR of its own; by default
    // one that no product module drives, so only a test's fake family claims
    // it. The location handed back carries bytes the scan does not write, so
    // a normalised location can be told apart from the caller's.
    VEK_DEVICE_LOCATION AddDevice(uint8_t bus, uint8_t device, uint8_t function,
                                  uint16_t device_id = kUnclaimedDeviceId) {
        sim::PciFunction& added = AddFunction(bus, device, function);
        added.SetIds(0x8086, device_id, 0x8086, 0xA01F, 0x03);
        added.SetClass(0x020000);
        added.SetBar(0, sim::BarKind::Memory32, 0xC0000000u + (uint32_t(added.address.Key() & 0xFFFF) << 12), 0x1000);
        machine_->pci->Refresh(added);
        VEK_DEVICE_LOCATION location = Location(bus, device, function);
        location.Extended[4] = 0x77;
        return location;
    }

    sim::PciFunction& AddFunction(uint8_t bus, uint8_t device, uint8_t function) {
        sim::PciAddress address;
        address.bus = bus;
        address.device = device;
        address.function = function;
        return machine_->pci->Add(address);
    }

    sim::PciFunction& FunctionAt(uint8_t bus, uint8_t device, uint8_t function) {
        sim::PciFunction* found = machine_->pci->Find(0, bus, device, function);
        EXPECT_NE(found, nullptr);
        return *found;
    }


    // A device claimed by a fake family at the module index, opened with the
    // flags; the test fails when the open does.
    VEK_ADAPTER_HANDLE OpenClaimed(FakeFamily& family, uint8_t bus, uint32_t flags = VEK_INIT_NVM) {
        const VEK_DEVICE_LOCATION location = AddDevice(bus, 0, 0);
        family.claimed.push_back(location);
        VEK_ADAPTER_HANDLE handle = nullptr;
        EXPECT_EQ(VekInitializeAdapter(location, nullptr, &handle, flags), VEK_SUCCESS);
        return handle;
    }

    // Selects debug categories; the first line printed calibrates the clock,
    // which takes machine time, so it is printed here and not in a timed call.
    void EnableTrace(VEK_DEBUG_PRINT_MASK mask) {
        VekSetDebugPrintMask(mask);
        VekMaskedDebugPrint(mask, "test start\n");
    }

    std::string Log() { return testing_support::DebugLog(*machine_); }
    uint64_t NowMs() { return machine_->clock.Now() / 1000000u; }

    testing_support::ScopedMachine machine_;
};

inline size_t OpenEntries() {
    size_t count = 0;
    for (VEK_ADAPTER_HANDLE entry : Global_VekAdapters) count += entry != nullptr ? 1 : 0;
    return count;
}

}  // namespace core_test
