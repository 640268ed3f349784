// 10-gigabit adapters opened for the hardware (InitFlags 0x80000000) through
// the real entry point and started, with their rings on the device model's
// data path and an echoing partner at the other end of the cable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../module3/module3_fixture.h"
#include "devices/ring/frame_port.h"
#include "varn_i.h"
#include "varn_txrx.h"
#include "vek_private.h"

namespace tengigabit_txrx_test {

using module3_test::kQ351;
using module3_test::kQ352;
using module3_test::kQ502;

constexpr uint32_t kOpenHardware = 0x80000000u;
constexpr uint32_t kRxTail0 = 0x1018;
constexpr uint32_t kTxTail0 = 0x6018;
constexpr uint32_t kFctrl = 0x5080;

class TxRxTest : public module3_test::Module3Test {
protected:
    void TearDown() override {
        partner_.reset();
        module3_test::Module3Test::TearDown();
    }

    // Opens the function at bus 3 for the hardware, over the kernel module
    // (the rings live in its DMA memory).
    void OpenDevice(uint16_t device_id, unsigned revision = 1) {
        machine_ = std::make_unique<testing_support::ScopedMachine>(
            module3_test::TenGigabitLine(3, device_id, "", "mac=001b21000e00 checksum", revision));
        VekSetDebugPrintMask(0x200A38);
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        ASSERT_EQ(Open(3, kOpenHardware), VEK_SUCCESS);
    }

    // Releases the adapter and leaves the machine, for a table of cases that
    // boots one machine per case.
    void EndMachine() {
        partner_.reset();
        if (handle_ != nullptr) VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }

    // Opens, starts, switches both units on and plugs in the echoing partner.
    void Start(uint16_t device_id = kQ352, unsigned revision = 1) {
        OpenDevice(device_id, revision);
        StartOpened();
    }

    void StartOpened() {
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
        ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
        partner_ = std::make_unique<sim::ring::FramePort>();
        sim::ring::FramePort* partner = partner_.get();
        partner_->receive = [partner](const sim::ring::Frame& frame) {
            partner->Transmit(frame, false);
            return true;
        };
        partner_->Connect(Device().port());
    }

    uint32_t Reg(uint32_t offset) {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMacRegister32(handle_, offset, &value), VEK_SUCCESS);
        return value;
    }

    size_t Occurrences(const std::string& text) {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    VEK_VARN_TX_CONTROL& Tx(uint32_t queue) { return VarnInterface(handle_)->TxQueues[queue]; }
    VEK_VARN_RX_CONTROL& Rx(uint32_t queue) { return VarnInterface(handle_)->RxQueues[queue]; }

    // Descriptor words as they stand in a ring.
    static const uint32_t* Words(void* ring, uint32_t index) { return static_cast<const uint32_t*>(ring) + 4 * index; }

    // A frame whose bytes all differ from their neighbours, to `destination`
    // (broadcast by default), optionally with an 802.1Q tag.
    static std::vector<uint8_t> Frame(size_t length, uint8_t seed = 1, int vlan = -1,
                                      std::vector<uint8_t> destination = std::vector<uint8_t>(6, 0xFF)) {
        std::vector<uint8_t> frame(length);
        for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i);
        std::copy(destination.begin(), destination.end(), frame.begin());
        frame[12] = 0x08;
        frame[13] = 0x00;
        if (vlan >= 0) {
            frame[12] = 0x81;
            frame[13] = 0x00;
            frame[14] = static_cast<uint8_t>(vlan >> 8);
            frame[15] = static_cast<uint8_t>(vlan);
        }
        return frame;
    }

    using Received = testing_support::Received;
    Received Receive(uint32_t queue = 0, uint32_t capacity = 2048) {
        return testing_support::ReceiveOnQueue(handle_, queue, capacity);
    }

    VEK_STATUS Send(std::vector<uint8_t> frame, uint32_t queue = 0) {
        return VekTransmitDataOnQueueAndConfirm(handle_, queue, frame.data(), static_cast<uint32_t>(frame.size()), 0,
                                                nullptr);
    }

    std::unique_ptr<sim::ring::FramePort> partner_;
};

}  // namespace tengigabit_txrx_test
