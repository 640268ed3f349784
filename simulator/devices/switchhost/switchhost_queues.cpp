// The switch host-interface queue engine: a tail write runs the transmit
// ring from head to tail, each frame leaves through the port, and a frame
// arriving fills the next receive descriptor and gets its write-back.
#include <cstring>

#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::switchhost {

namespace {

constexpr uint32_t kShQueues = 128;
constexpr uint32_t kShTxBase = 0x8000;
constexpr uint32_t kShRxBase = 0x4000;
constexpr uint32_t kShQueueStride = 64;
constexpr uint32_t kShTxEnable = 0x4000;
constexpr uint32_t kShRxEnable = 0x1;
constexpr uint32_t kShSwitchLoopback = 0x4;
constexpr uint32_t kShTxDone = 0x80000000u;
constexpr uint16_t kShRxDoneAndLast = 0x3;  // status bits 0 (done) and 1 (end of frame)

}  // namespace

bool SwitchHostDevice::QueueRegisterWrite(uint32_t index) {
    if (index < kShTxBase || index >= kShTxBase + kShQueues * kShQueueStride) return false;
    if ((index - kShTxBase) % kShQueueStride != 5) return false;
    RunTransmitQueue((index - kShTxBase) / kShQueueStride);
    return true;
}

// Descriptors from head to tail of an enabled queue: each frame is read from
// its buffer, marked done and sent.
void SwitchHostDevice::RunTransmitQueue(uint32_t queue) {
    const uint32_t base = kShTxBase + kShQueueStride * queue;
    if ((Peek(base + 6) & kShTxEnable) == 0 || machine_ == nullptr) return;
    if (!port_ready_) {
        port.receive = [this](const ring::Frame& frame) { return ReceiveOnQueue(loop_queue_, frame); };
        port_ready_ = true;
    }
    const uint64_t ring_address = Peek(base) | static_cast<uint64_t>(Peek(base + 1)) << 32;
    const uint32_t count = Peek(base + 2) / 16;
    if (count == 0) return;
    uint32_t head = Peek(base + 4) % count;
    const uint32_t tail = Peek(base + 5) % count;
    PhysicalSpace& memory = *machine_->physical;
    while (head != tail) {
        uint32_t descriptor[4] = {};
        if (!memory.ReadBlock(ring_address + 16ull * head, descriptor, sizeof(descriptor))) break;
        const uint64_t buffer = descriptor[0] | static_cast<uint64_t>(descriptor[1]) << 32;
        ring::Frame frame(descriptor[2] & 0xFFFFu);
        if (!frame.empty() && !memory.ReadBlock(buffer, frame.data(), frame.size())) break;
        descriptor[3] |= kShTxDone;
        memory.Write(ring_address + 16ull * head + 12, 4, descriptor[3]);
        head = (head + 1) % count;
        registers_[base + 4] = head;
        ++queue_counts.sent;
        loop_queue_ = queue;
        port.Transmit(frame, (Peek(1) & kShSwitchLoopback) != 0);
    }
}

// The next free descriptor of the receive queue (head short of tail) takes
// the frame; false without room or with the queue off.
bool SwitchHostDevice::ReceiveOnQueue(uint32_t queue, const ring::Frame& frame) {
    const uint32_t base = kShRxBase + kShQueueStride * queue;
    if (queue >= kShQueues || (Peek(base + 6) & kShRxEnable) == 0 || machine_ == nullptr) return false;
    const uint64_t ring_address = Peek(base) | static_cast<uint64_t>(Peek(base + 1)) << 32;
    const uint32_t count = Peek(base + 2) / 32;
    if (count == 0) return false;
    const uint32_t head = Peek(base + 4) % count;
    if (head == Peek(base + 5) % count) return false;
    PhysicalSpace& memory = *machine_->physical;
    const uint64_t slot = ring_address + 32ull * head;
    const uint64_t buffer = memory.Read(slot, 8);
    const size_t buffer_bytes = static_cast<size_t>(Peek(base + 9) & 0x3Fu) * 256u;
    if (frame.size() > buffer_bytes) return false;
    if (!frame.empty() && !memory.WriteBlock(buffer, frame.data(), frame.size())) return false;
    uint8_t writeback[32] = {};
    const uint16_t status = kShRxDoneAndLast;
    const uint16_t length = static_cast<uint16_t>(frame.size());
    std::memcpy(writeback + 8, &status, sizeof(status));
    std::memcpy(writeback + 12, &length, sizeof(length));
    memory.WriteBlock(slot, writeback, sizeof(writeback));
    registers_[base + 4] = (head + 1) % count;
    ++queue_counts.received;
    return true;
}

}  // namespace sim::switchhost
