// The ground most family tests stand on: a simulated machine booted for one
// test, the library initialised over it, at most one adapter held open, and
// everything released at the end even when the test stopped half-way.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"
#include "vek_device.h"

namespace testing_support {

// A frame whose bytes all differ from their neighbours, so that a dropped,
// repeated or misplaced byte shows; `seed` tells two frames apart.
inline std::vector<uint8_t> TestFrame(size_t length, uint8_t seed = 1) {
    std::vector<uint8_t> frame(length);
    for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
    return frame;
}

// What one receive on a queue gave: the status, the length, the status word
// and the bytes (none unless it succeeded).
struct Received {
    VEK_STATUS status;
    uint32_t length;
    uint32_t word;
    std::vector<uint8_t> data;
};

// One receive on `queue` into a buffer of `capacity` bytes. The buffer and
// the status word start as a pattern, so that a short copy or a word left
// unwritten shows.
inline Received ReceiveOnQueue(VEK_ADAPTER_HANDLE handle, uint32_t queue, uint32_t capacity) {
    Received got{0, capacity, 0xA5A5A5A5u, std::vector<uint8_t>(capacity, 0x5A)};
    got.status = VekReceiveDataOnQueue(handle, queue, got.data.data(), &got.length, &got.word);
    got.data.resize(got.status == VEK_SUCCESS ? got.length : 0);
    return got;
}

class AdapterTest : public testing::Test {
protected:
    void TearDown() override {
        testing_support::ReleaseOpenAdapters();
        if (machine_ != nullptr) VekExitOs();
    }

    // Boots `description` and initialises the library: `os_flags` 0 goes
    // through the kernel module, 1 without it. A non-zero `debug_mask` is set
    // before the library starts, so that its start-up lines are logged too.
    void StartMachine(const std::string& description, uint32_t os_flags = 0, uint32_t debug_mask = 0) {
        machine_ = std::make_unique<ScopedMachine>(description);
        if (debug_mask != 0) VekSetDebugPrintMask(debug_mask);
        ASSERT_EQ(VekInitializeOsEx(os_flags), VEK_SUCCESS);
    }

    // Opens the adapter at `location` into handle_.
    VEK_STATUS OpenAt(VEK_DEVICE_LOCATION location, uint32_t flags) {
        return VekInitializeAdapter(location, nullptr, &handle_, flags);
    }

    sim::Machine& machine() { return **machine_; }
    sim::PciFunction& FunctionAt(uint8_t bus, uint8_t function = 0) {
        return *machine().pci->Find(0, bus, 0, function);
    }
    // The device model behind a function, as the family's model class.
    template <class Model>
    Model& ModelAt(uint8_t bus, uint8_t function = 0) {
        return *dynamic_cast<Model*>(FunctionAt(bus, function).model.get());
    }

    // A MAC register as the open adapter reads it.
    uint32_t Register(uint32_t offset) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), VEK_SUCCESS);
        return value;
    }

    std::string Log() { return DebugLog(machine()); }
    bool Logged(const std::string& text) { return testing_support::Logged(machine(), text); }
    uint64_t Now() { return machine().clock.Now(); }

    std::unique_ptr<ScopedMachine> machine_;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

}  // namespace testing_support
