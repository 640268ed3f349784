// Gigabit adapters started with their units on, for frames sent and received
// over the device model's data path (MAC loopback or a wire partner).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../gigabit_queues/queues_fixture.h"
#include "adapter_test.h"
#include "hapt_i.h"
#include "hapt_link.h"
#include "hapt_offload.h"
#include "vek_private.h"

namespace gigabit_txrx_test {

using gigabit_queues_test::kOpenRings;
using gigabit_queues_test::kQ311;
using gigabit_queues_test::kQ316;
using gigabit_queues_test::kQ340;

constexpr uint32_t kRctl = 0x0100;
constexpr uint32_t kMacLoopback = 1u << 6;  // RCTL bits 6-7 = 01
constexpr uint32_t kTxHead0 = 0x3810;
constexpr uint32_t kTxTail0 = 0x3818;
constexpr uint32_t kRxTail0 = 0x2818;

class TxRxTest : public gigabit_queues_test::QueuesTest {
protected:
    // Opens, optionally gives transmit queue 0 a ring of `tx_descriptors`,
    // starts, and switches both units and (when asked) MAC loopback on.
    void Start(uint16_t device_id, bool loopback = true, uint32_t tx_descriptors = 0) {
        ASSERT_EQ(BootAndOpen(device_id), VEK_SUCCESS);
        if (tx_descriptors != 0) {
            ASSERT_EQ(VekAllocateTransmitResources(handle_, tx_descriptors, 0), VEK_SUCCESS);
        }
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
        ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
        if (loopback) SetBitsOf(kRctl, kMacLoopback);
    }

    uint32_t Reg(uint32_t offset) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), VEK_SUCCESS);
        return value;
    }
    void SetBitsOf(uint32_t offset, uint32_t bits) {
        ASSERT_EQ(VekWriteMacRegister32(handle_, offset, Reg(offset) | bits), VEK_SUCCESS);
    }

    // The module's own record of a queue, for the cases that need a ring
    // position no sequence of transmits reaches quickly.
    VEK_HAPT_TX_CONTROL& LiveTx(uint32_t queue) { return VekHaptInterface(handle_)->TxQueueControl[queue]; }

    // Descriptor words as they stand in a ring.
    static const uint32_t* Words(void* ring, uint32_t index) {
        return static_cast<const uint32_t*>(ring) + 4 * index;
    }

    static std::vector<uint8_t> Frame(size_t length, uint8_t seed = 1) {
        std::vector<uint8_t> frame(length);
        for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i);
        std::fill(frame.begin(), frame.begin() + 6, 0xFF);  // broadcast
        frame[12] = 0x08;
        frame[13] = 0x00;
        return frame;
    }

    using Received = testing_support::Received;
    Received Receive(uint32_t queue = 0, uint32_t capacity = 2048) {
        return testing_support::ReceiveOnQueue(handle_, queue, capacity);
    }
};

}  // namespace gigabit_txrx_test
