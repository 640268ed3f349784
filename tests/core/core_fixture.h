// The ground the core's tests stand on: a simulated machine (debug log, virtual
// time), the stand-in bus with devices a test adds, and helpers to open
// adapters through the real entry point.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_family.h"
#include "pending_stubs.h"
#include "test_support.h"
#include "vek_device.h"

namespace core_test {

constexpr const char* kDebugLog = "/var/log/kwlinux.log";

class CoreTest : public testing::Test {
protected:
    void SetUp() override { pending_stubs::Reset(); }

    // A device on the bus; its scanned location carries a reserved byte the
    // caller's location does not, so a normalised location can be told apart.
    VEK_DEVICE_LOCATION AddDevice(uint8_t bus, uint8_t device, uint8_t function, uint16_t device_id = 0x10D3) {
        pending_stubs::Device entry;
        entry.location = pending_stubs::Location(bus, device, function);
        entry.location.Reserved = 0x77;
        entry.vendor_id = 0x8086;
        entry.device_id = device_id;
        entry.subsystem_vendor_id = 0x8086;
        entry.subsystem_id = 0xA01F;
        entry.revision_id = 0x03;
        pending_stubs::Bus().push_back(entry);
        return pending_stubs::Location(bus, device, function);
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

    std::string Log() { return machine_->vfs.ReadFile(kDebugLog); }
    uint64_t NowMs() { return machine_->clock.Now() / 1000000u; }

    testing_support::ScopedMachine machine_;
};

inline size_t OpenEntries() {
    size_t count = 0;
    for (VEK_ADAPTER_HANDLE entry : Global_VekAdapters) count += entry != nullptr ? 1 : 0;
    return count;
}

}  // namespace core_test
