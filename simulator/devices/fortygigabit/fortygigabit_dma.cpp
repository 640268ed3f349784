// The 40-gigabit device's LAN packet DMA: the queue registers that start it,
// the walk from a queue number to its ring through the queue context in host
// memory, and the MAC loopback that turns sent frames back to the receive
// queue. The descriptors themselves are walked by the shared context-ring
// code, which the 100-gigabit family's rings use as well.
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/queue_ring.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::fortygigabit {

namespace dma_model {
constexpr uint32_t kQueues = 1536;
constexpr uint32_t kTxTail = 0x108000;
constexpr uint32_t kTxHead = 0xE4000;
constexpr uint32_t kTxEnable = 0x100000;
constexpr uint32_t kRxEnable = 0x120000;
constexpr uint32_t kRxTail = 0x128000;
constexpr uint32_t kEnableRequest = 0x1;
constexpr uint32_t kMacLoopbackFirst = 0x1E2000;   // bit 15
constexpr uint32_t kMacLoopbackSecond = 0x1E3050;  // bit 0

// The queue a register of the 1536-entry array at `base` belongs to.
std::optional<uint32_t> QueueOf(uint32_t offset, uint32_t base) {
    if (offset < base || offset >= base + 4 * kQueues || offset % 4 != 0) return std::nullopt;
    return (offset - base) / 4;
}

uint64_t ContextBits(const std::vector<uint8_t>& context, unsigned lsb, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned bit = lsb + i;
        if (bit / 8 < context.size()) value |= uint64_t((context[bit / 8] >> (bit % 8)) & 1u) << i;
    }
    return value;
}

// The ring a transmit or receive context places.
ring::ContextRing RingOf(const std::vector<uint8_t>& context, bool transmit) {
    ring::ContextRing ring;
    ring.base = ContextBits(context, 32, 57) * 128;
    ring.head = static_cast<uint32_t>(ContextBits(context, 0, 13));
    if (transmit) {
        ring.head_writeback = ContextBits(context, 160, 1) != 0;
        ring.count = static_cast<uint32_t>(ContextBits(context, 161, 13));
        ring.writeback_address = ContextBits(context, 192, 64);
    } else {
        ring.count = static_cast<uint32_t>(ContextBits(context, 89, 13));
        ring.buffer_bytes = static_cast<uint32_t>(ContextBits(context, 102, 7)) * 128;
        ring.wide = ContextBits(context, 116, 1) != 0;
    }
    return ring;
}
}  // namespace dma_model

const ring::ContextRing* FortygigabitDevice::LatchedRing(bool transmit, uint32_t queue) {
    const uint32_t key = (transmit ? 0x10000u : 0u) | queue;
    std::optional<std::vector<uint8_t>> context = QueueContext(config_.pf_number, transmit, queue);
    if (!context) {
        latched_rings_.erase(key);
        return nullptr;
    }
    LatchedQueue& latched = latched_rings_[key];
    if (latched.context != *context || latched.context.empty()) {
        latched.ring = dma_model::RingOf(*context, transmit);
        latched.context = std::move(*context);
    }
    return &latched.ring;
}

ring::FramePort& FortygigabitDevice::dma_port() {
    if (!dma_port_.receive) {
        dma_port_.receive = [this](const ring::Frame& frame) {
            return looping_ || !wired_ ? DmaReceive(frame) : WireReceive(frame);
        };
    }
    return dma_port_;
}

bool FortygigabitDevice::DmaMacLoopback() {
    namespace dm = dma_model;
    const uint32_t port = 4u * config_.port;
    return link.loopback == 0x01 || (values_.Get(dm::kMacLoopbackFirst + port) & 0x8000u) != 0 ||
           (values_.Get(dm::kMacLoopbackSecond + port) & 0x1u) != 0 || SwitchLoopback();
}

bool FortygigabitDevice::InjectFrame(const ring::Frame& frame) { return DmaReceive(frame); }

bool FortygigabitDevice::DmaReceive(const ring::Frame& frame) {
    const std::optional<uint32_t> steered = SteerIncoming(frame);
    if (!steered) return true;  // a filter dropped it: taken, not stored
    return DeliverToQueue(*steered, frame);
}

bool FortygigabitDevice::DeliverToQueue(uint32_t queue, const ring::Frame& frame) {
    namespace dm = dma_model;
    if ((values_.Get(dm::kRxEnable + 4 * queue) & dm::kEnableRequest) == 0) return false;
    const ring::ContextRing* latched = LatchedRing(false, queue);
    if (latched == nullptr) return false;
    ring::ContextRing ring = *latched;
    ring.head = dma_rx_heads_[queue];
    uint32_t head = 0;
    const uint64_t descriptor = ring.base + uint64_t(ring.head % (ring.count != 0 ? ring.count : 1)) * (ring.wide ? 32 : 16);
    ring::Frame delivered = DeliveredForm(frame);
    // The VSI's VLAN mode may take the tag out into the write-back.
    std::optional<uint16_t> stripped;
    if (StripsVlan() && delivered.size() >= 18 && delivered[12] == 0x81 && delivered[13] == 0x00) {
        stripped = static_cast<uint16_t>(delivered[14] << 8 | delivered[15]);
        delivered.erase(delivered.begin() + 12, delivered.begin() + 16);
    }
    if (ring::PlaceContextFrame(*machine_.physical, ring, dma_rx_tails_[queue], delivered, &head) !=
        ring::Placed::kStored) {
        return false;
    }
    WriteBackDetails(descriptor, delivered, stripped);
    dma_rx_heads_[queue] = head;
    return true;
}

bool FortygigabitDevice::DmaWrite(uint32_t offset, uint32_t value) {
    namespace dm = dma_model;
    if (auto q = dm::QueueOf(offset, dm::kTxHead)) {
        dma_tx_heads_[*q] = value;
        return false;
    }
    if (auto q = dm::QueueOf(offset, dm::kRxTail)) {
        values_[offset] = value;
        dma_rx_tails_[*q] = value;
        return true;
    }
    const bool tx_enable = dm::QueueOf(offset, dm::kTxEnable).has_value();
    const bool rx_enable = dm::QueueOf(offset, dm::kRxEnable).has_value();
    if (tx_enable || rx_enable) {
        // An enabled queue latches its context and starts where it says; a
        // disabled one lets it go.
        const uint32_t queue = (offset - (tx_enable ? dm::kTxEnable : dm::kRxEnable)) / 4;
        latched_rings_.erase((tx_enable ? 0x10000u : 0u) | queue);
        if ((value & dm::kEnableRequest) == 0) return false;
        const ring::ContextRing* latched = LatchedRing(tx_enable, queue);
        if (latched != nullptr) (tx_enable ? dma_tx_heads_ : dma_rx_heads_)[queue] = latched->head;
        return false;
    }
    auto q = dm::QueueOf(offset, dm::kTxTail);
    if (!q) return false;
    values_[offset] = value;
    // A queue not enabled, or without a context, fetches nothing.
    if ((values_.Get(dm::kTxEnable + 4 * *q) & dm::kEnableRequest) == 0) return true;
    const ring::ContextRing* latched = LatchedRing(true, *q);
    if (latched == nullptr) return true;
    ring::ContextRing ring = *latched;
    ring.head = dma_tx_heads_[*q];
    const bool loopback = DmaMacLoopback();
    ring::FramePort& port = dma_port();
    uint64_t wire_bytes = 0;  // the burst, with each frame's preamble and gap
    dma_tx_heads_[*q] = ring::WalkContextTransmitPackets(*machine_.physical, ring, value, [&](const ring::ContextPacket& packet) {
        for (const ring::Frame& formed : TransmitForm(packet)) {
            const ring::Frame frame = FcoeTransmitForm(formed);
            const VebForwarding forwarding = VebForward(*q, frame);
            for (uint32_t queue : forwarding.vf_queues) DeliverToQueue(queue, frame);
            if (forwarding.main_vsi) DmaReceive(frame);
            if (!forwarding.uplink) continue;
            wire_bytes += frame.size() + 20;
            if (wired_ && !loopback) {
                WireSend(TagOutgoing(frame));
                continue;
            }
            looping_ = loopback;
            port.Transmit(TagOutgoing(frame), loopback);
            looping_ = false;
        }
    });
    BackPressureBurst(wire_bytes);
    return true;
}

}  // namespace sim::fortygigabit
