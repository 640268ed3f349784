// Gigabit adapters opened for transmit and receive, with the offload
// features switched through the offload mode and the device model's time
// sync, filter and security registers at hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../gigabit_txrx/txrx_fixture.h"

namespace gigabit_offload_test {

using gigabit_txrx_test::kQ316;
using GigabitDevice = sim::gigabit::GigabitDevice;

constexpr uint16_t kQ316Vf = 0x10CA;  // code 63
constexpr uint16_t kQ411 = 0x1F45;    // code 67
constexpr uint16_t kQ402 = 0x1532;    // code 69
constexpr uint16_t kSov10 = 0xF0FC;   // code 52

constexpr uint32_t kModeWirelock = 0x4000;
constexpr uint32_t kModeIpSec = 0x8000;
constexpr uint32_t kModeTimesync = 0x10000;
constexpr uint32_t kModeRss = 0x1000000;
constexpr uint32_t kModeTupleFilters = 0x4000000;

class OffloadTest : public gigabit_txrx_test::TxRxTest {
protected:
    // Opens without starting (for the register-only cases).
    void Open(uint16_t device_id, const std::string& extra = "") {
        ASSERT_EQ(BootAndOpen(device_id, gigabit_queues_test::kOpenRings, extra), VEK_SUCCESS);
    }

    // Opens with model keys, starts and switches both units and MAC
    // loopback on.
    void StartWith(uint16_t device_id, const std::string& extra) {
        ASSERT_EQ(BootAndOpen(device_id, gigabit_queues_test::kOpenRings, extra), VEK_SUCCESS);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
        ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
        SetBitsOf(gigabit_txrx_test::kRctl, gigabit_txrx_test::kMacLoopback);
    }

    // Receive queues 1 to count - 1 get their rings (queue 0 has one from
    // the start).
    void OpenRxQueues(uint32_t count) {
        for (uint32_t queue = 1; queue < count; ++queue) ASSERT_EQ(VekSetCurrentRxQueue(handle_, queue), VEK_SUCCESS);
        ASSERT_EQ(VekSetCurrentRxQueue(handle_, 0), VEK_SUCCESS);
    }

    void Put(uint32_t offset, uint32_t value) { ASSERT_EQ(VekWriteMacRegister32(handle_, offset, value), VEK_SUCCESS); }

    // The values written to one register while `step` ran.
    template <typename Step>
    std::vector<uint32_t> WritesTo(uint32_t offset, Step step) {
        GigabitDevice& model = Model();
        model.accesses.clear();
        model.log_accesses = true;
        step();
        model.log_accesses = false;
        std::vector<uint32_t> values;
        for (const GigabitDevice::Access& access : model.accesses) {
            if (access.write && access.offset == offset) values.push_back(access.value);
        }
        return values;
    }

    // A broadcast frame of `length` bytes with the EtherType and, from byte
    // 14 on, the payload given.
    static std::vector<uint8_t> EtherFrame(uint16_t ethertype, const std::vector<uint8_t>& payload, size_t length = 60) {
        std::vector<uint8_t> frame(std::max(length, 14 + payload.size()), 0);
        std::fill(frame.begin(), frame.begin() + 6, 0xFF);
        for (size_t i = 6; i < 12; ++i) frame[i] = static_cast<uint8_t>(0x10 + i);
        frame[12] = static_cast<uint8_t>(ethertype >> 8);
        frame[13] = static_cast<uint8_t>(ethertype);
        std::copy(payload.begin(), payload.end(), frame.begin() + 14);
        return frame;
    }

    // A TCP/IPv4 frame between the two addresses and ports.
    static std::vector<uint8_t> TcpFrame(uint32_t source, uint32_t destination, uint16_t source_port,
                                         uint16_t destination_port) {
        std::vector<uint8_t> ip(40, 0);
        ip[0] = 0x45;
        ip[3] = 40;
        ip[8] = 64;
        ip[9] = 6;
        for (int i = 0; i < 4; ++i) {
            ip[12 + i] = static_cast<uint8_t>(source >> (24 - 8 * i));
            ip[16 + i] = static_cast<uint8_t>(destination >> (24 - 8 * i));
        }
        ip[20] = static_cast<uint8_t>(source_port >> 8);
        ip[21] = static_cast<uint8_t>(source_port);
        ip[22] = static_cast<uint8_t>(destination_port >> 8);
        ip[23] = static_cast<uint8_t>(destination_port);
        ip[32] = 0x50;
        return EtherFrame(0x0800, ip);
    }

    VEK_STATUS Send(std::vector<uint8_t> frame) {
        return VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<uint32_t>(frame.size()), 0,
                                                nullptr);
    }
};

}  // namespace gigabit_offload_test
