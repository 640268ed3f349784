// A 40-gigabit port of the test family with its LAN host memory cache, for
// the cache, the queue contexts and the rings built on them.
#pragma once

#include <optional>
#include <vector>

#include "../fortygigabit/fortygigabit_fixture.h"
#include "shared/tosk_hmc.h"
#include "sim_kwmodule.h"

namespace tosk_queues_test {

using namespace fortygigabit_test;

class QueuesTest : public FortygigabitTest {
protected:
    void SetUp() override {
        FortygigabitTest::SetUp();
        // With the queue (0x18), start (0x800), allocation (0x200000) and
        // cache-dump (0x4000000) messages.
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | VEK_DEBUG_INITIALIZATION | 0x4200818u);
        Install(Config());
    }
    void TearDown() override {
        if (hw()->hmc.hmc_obj != nullptr) tosk_stop_lan_hmc(hw());
        FortygigabitTest::TearDown();
    }
    // The next `nth` device DMA allocation fails.
    void FailDma(uint32_t nth = 1) {
        machine_->module->failing_device_dma = machine_->module->device_dma_requests + nth;
    }
    // Bits [lsb, lsb + width) of a context as the device reads it.
    static uint64_t Bits(const std::vector<uint8_t>& context, unsigned lsb, unsigned width) {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned bit = lsb + i;
            value |= uint64_t((context[bit / 8] >> (bit % 8)) & 1u) << i;
        }
        return value;
    }
    std::optional<std::vector<uint8_t>> DeviceContext(bool transmit, uint32_t queue) {
        return device_->QueueContext(hw()->pf_id, transmit, queue);
    }
    // Register writes of one offset since `from`.
    std::vector<uint32_t> WritesTo(uint32_t offset, size_t from = 0) {
        std::vector<uint32_t> values;
        for (size_t i = from; i < device_->writes.size(); ++i) {
            if (device_->writes[i].first == offset) values.push_back(device_->writes[i].second);
        }
        return values;
    }
};

}  // namespace tosk_queues_test
