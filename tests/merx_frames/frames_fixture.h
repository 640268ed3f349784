// Frames on an opened 100-gigabit adapter: the full opening a diagnostics
// run makes (queues set up in the device, the Tools queue for firmware
// work), the MAC loopback on, and the device model's wire, completion
// queues and faults.
#pragma once

#include <cstring>
#include <vector>

#include "../module7/module7_fixture.h"
#include "devices/ring/peer_station.h"
#include "merx_frames.h"
#include "merx_link.h"
#include "merx_stats.h"

namespace merx_frames_test {

using module7_test::AdapterLine;
using module7_test::HundredgigabitDevice;

constexpr uint32_t kFullOpening = 0x80000000u | 0x20000000u;
constexpr VEK_STATUS kNoResources = 0xC86A2014u;
constexpr VEK_STATUS kTimedOut = 0xC86A2024u;
constexpr uint32_t kPacketBytes = 64;

class FramesTest : public module7_test::Module7Test {
protected:
    // Opens the adapter for transmit and receive with the MAC loopback on.
    void OpenLooped(const std::string& keys = "") {
        Boot(AdapterLine(0x12, 0x1592, 0, keys));
        if (HasFatalFailure()) return;
        ASSERT_EQ(Open(kFullOpening), VEK_SUCCESS) << Log();
        ASSERT_EQ(_VekMerxSetMacLoopback(handle_, TRUE), VEK_SUCCESS) << Log();
        ASSERT_TRUE(Device().link.mac_loopback);
    }
    VEK_MERX_TX_CONTROL& Tx(uint32_t q = 0) { return static_cast<VEK_MERX_TX_CONTROL*>(Block().tx_queues)[q]; }
    VEK_MERX_RX_CONTROL& Rx(uint32_t q = 0) { return static_cast<VEK_MERX_RX_CONTROL*>(Block().rx_queues)[q]; }

    // Method 8 set, then the adapter restarted so that its transmit queue
    // is added again with completions on.
    void UseCompletionQueue() {
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, MERX_TX_METHOD_COMPLETION, TRUE), VEK_SUCCESS) << Log();
        ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS) << Log();
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS) << Log();
        ASSERT_EQ(Device().lan_queues.count(0), 1u);
        ASSERT_TRUE(Device().lan_queues.at(0).completion);
        ASSERT_EQ(Device().lan_queues.at(0).completion_queue, Block().cq_id);
    }

    // A unicast frame of `bytes` whose every byte differs from its
    // neighbours' and from the other frames' (`seed`), none zero.
    static std::vector<uint8_t> Frame(uint8_t seed, uint32_t bytes = kPacketBytes) {
        std::vector<uint8_t> frame(bytes);
        for (uint32_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(1 + (seed * 37 + i * 3) % 251);
        frame[0] &= 0xFE;  // unicast
        if (frame[0] == 0) frame[0] = 2;
        frame[12] = 0x88;  // a type that is no VLAN tag
        frame[13] = 0x87;
        return frame;
    }
    // The frame with a VLAN tag after its addresses.
    static std::vector<uint8_t> Tagged(uint8_t seed, uint16_t tag, uint16_t type = 0x8100) {
        std::vector<uint8_t> frame = Frame(seed);
        frame[12] = static_cast<uint8_t>(type >> 8);
        frame[13] = static_cast<uint8_t>(type);
        frame[14] = static_cast<uint8_t>(tag >> 8);
        frame[15] = static_cast<uint8_t>(tag);
        return frame;
    }

    // One frame from receive queue 0: its bytes (the buffer filled with a
    // pattern first) and its flags.
    struct Received {
        VEK_STATUS status;
        std::vector<uint8_t> bytes;
        uint32_t flags;
    };
    Received Receive(uint32_t room = 2048) {
        std::vector<uint8_t> buffer(room + 1, 0xA5);
        uint32_t length = room;
        uint32_t flags = 0xDEADBEEF;
        Received got{VekReceiveDataOnQueue(handle_, 0, buffer.data(), &length, &flags), {}, flags};
        if (got.status == VEK_SUCCESS) got.bytes.assign(buffer.begin(), buffer.begin() + length);
        return got;
    }
    uint32_t Waiting() {
        uint32_t count = 0xFFFF;
        EXPECT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 0, &count), VEK_SUCCESS);
        return count;
    }
    uint32_t References(uint32_t buffer) { return VekGetTransmitBuffer(handle_, buffer)->ReferenceCount; }
    uint32_t Register(uint32_t offset) { return Device().Read(offset); }
};

}  // namespace merx_frames_test
