// 10-gigabit adapters opened for the hardware and started, with the offload
// lists of the adapter structure at hand and frames built to the headers the
// steering engines read.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "../tengigabit_txrx/txrx_fixture.h"
#include "varn_offload.h"
#include "vek_settings.h"

namespace tengigabit_offload_test {

using tengigabit_txrx_test::kQ351;
using tengigabit_txrx_test::kQ352;
constexpr uint16_t kQ503 = 0x1563;

class OffloadTest : public tengigabit_txrx_test::TxRxTest {
protected:
    // An IPv4 frame to broadcast with the given protocol, addresses and
    // ports; the payload bytes all differ.
    static std::vector<uint8_t> Ipv4Frame(uint8_t protocol, uint32_t source, uint32_t destination,
                                          uint16_t source_port = 0x1234, uint16_t destination_port = 0x5678) {
        std::vector<uint8_t> frame(80);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x40 + i);
        std::fill(frame.begin(), frame.begin() + 6, 0xFF);
        frame[12] = 0x08;
        frame[13] = 0x00;
        frame[14] = 0x45;
        frame[23] = protocol;
        Put32(frame, 26, source);
        Put32(frame, 30, destination);
        frame[34] = static_cast<uint8_t>(source_port >> 8);
        frame[35] = static_cast<uint8_t>(source_port);
        frame[36] = static_cast<uint8_t>(destination_port >> 8);
        frame[37] = static_cast<uint8_t>(destination_port);
        return frame;
    }

    // Sets up receive queues 0 to count - 1.
    void UseReceiveQueues(uint32_t count) {
        for (uint32_t q = count; q-- > 0;) ASSERT_EQ(VekSetCurrentRxQueue(handle_, q), VEK_SUCCESS) << q;
    }

    // The queue each frame waiting on queues 0 to count - 1 arrived on.
    std::map<uint32_t, uint32_t> Arrivals(uint32_t count) {
        std::map<uint32_t, uint32_t> arrivals;
        for (uint32_t q = 0; q < count; ++q) {
            while (Receive(q).status == VEK_SUCCESS) ++arrivals[q];
        }
        return arrivals;
    }

    // Register writes the device saw while `step` ran, by offset.
    template <typename Step>
    std::map<uint32_t, uint32_t> WritesDuring(Step step) {
        const auto before = Device().counters.writes;
        step();
        std::map<uint32_t, uint32_t> writes;
        for (const auto& [offset, count] : Device().counters.writes) {
            const auto it = before.find(offset);
            const uint32_t old = it == before.end() ? 0 : it->second;
            if (count != old) writes[offset] = count - old;
        }
        return writes;
    }

private:
    static void Put32(std::vector<uint8_t>& frame, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
};

}  // namespace tengigabit_offload_test
