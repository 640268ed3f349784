// Gigabit adapters opened for transmit and receive over the kernel module
// (the rings live in its DMA memory), with the device model's view of the
// ring registers and the machine's live DMA buffers at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../module0/module0_fixture.h"

namespace gigabit_queues_test {

using module0_test::GigabitLine;
using module0_test::Location;
using module0_test::Mode;
using sim::gigabit::GigabitDevice;

constexpr uint32_t kOpenRings = 0x80000000u;
constexpr uint16_t kQ316 = 0x10C9;   // code 62, 16 queues each way
constexpr uint16_t kQ315 = 0x10A7;   // code 60
constexpr uint16_t kQ311 = 0x105E;   // code 20
constexpr uint16_t kQ340 = 0x1096;   // code 40
constexpr uint16_t kQ411 = 0x1F45;   // code 67
constexpr uint16_t kQ402 = 0x1532;   // code 69
constexpr uint16_t kQ306 = 0x100F;   // code 8, one queue each way

constexpr uint32_t kCtrlExt = 0x0018;
constexpr uint32_t kDriverLoaded = 1u << 28;

class QueuesTest : public module0_test::Module0Test {
protected:
    void TearDown() override {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        Module0Test::TearDown();
    }

    // One adapter at bus 2, opened with `flags`.
    VEK_STATUS BootAndOpen(uint16_t device_id, uint32_t flags = kOpenRings, const std::string& extra = "") {
        Boot(GigabitLine(2, device_id, extra), Mode::kKernelModule);
        return VekInitializeAdapter(Location(2), nullptr, &handle_, flags);
    }

    // Releases the adapter and leaves the machine, for a table of cases that
    // boots one machine per case.
    void EndMachine() {
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }

    GigabitDevice& Model() { return Device(2); }
    size_t LiveDma() { return machine().physical->Buffers().size(); }
    // The Nth DMA allocation from now (from 1) fails.
    void FailDmaAllocation(uint32_t nth) {
        machine().module->failing_device_dma = machine().module->device_dma_requests + nth;
    }

    VEK_HAPT_TX_CONTROL TxRecord(uint32_t queue) {
        VEK_HAPT_TX_CONTROL record = {};
        EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, queue, &record), VEK_SUCCESS);
        return record;
    }
    VEK_HAPT_RX_CONTROL RxRecord(uint32_t queue) {
        VEK_HAPT_RX_CONTROL record = {};
        EXPECT_EQ(VekGetRxControlStructureForQueue(handle_, queue, &record), VEK_SUCCESS);
        return record;
    }

    // Register writes the model saw while `step` ran.
    template <typename Step>
    size_t WritesDuring(Step step) {
        GigabitDevice& model = Model();
        model.accesses.clear();
        model.log_accesses = true;
        step();
        model.log_accesses = false;
        size_t writes = 0;
        for (const GigabitDevice::Access& access : model.accesses) writes += access.write ? 1 : 0;
        return writes;
    }

    VEK_ADAPTER_HANDLE handle_ = nullptr;
};

}  // namespace gigabit_queues_test
