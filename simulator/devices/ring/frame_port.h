// The wire side of a simulated adapter's DMA ring engine: a port that takes
// the frames the transmit ring sends and hands them to whatever is on the
// other side (its own receive path in loopback, another port joined by a
// cable, or nothing: the frame is dropped), with faults a test can switch on
// for the next frames (corrupted or lost on the way). A family's model keeps
// its own descriptor formats and calls Transmit and the receive sink.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::ring {

using Frame = std::vector<uint8_t>;

// Speeds and duplex modes an end of a wire can run.
constexpr uint32_t kAbility10Half = 0x01;
constexpr uint32_t kAbility10Full = 0x02;
constexpr uint32_t kAbility100Half = 0x04;
constexpr uint32_t kAbility100Full = 0x08;
constexpr uint32_t kAbility1000Half = 0x10;
constexpr uint32_t kAbility1000Full = 0x20;
constexpr uint32_t kAbility10G = 0x80;
constexpr uint32_t kAbilityAll = 0xBF;

class FramePort {
public:
    // Where frames arriving at this port go (the model's receive ring);
    // answers false when the ring had no room.
    std::function<bool(const Frame&)> receive;

    // Joins two ports by a cable; either may be unjoined again.
    void Connect(FramePort& other);
    void Disconnect();
    bool connected() const { return peer_ != nullptr; }
    FramePort* peer() const { return peer_; }

    // Link partners on a wire: what this end offers (a mask of kAbility
    // bits, filled in by the model; empty offers everything), and what it
    // does when the far end changed its offer (renegotiates).
    std::function<uint32_t()> abilities;
    std::function<void()> partner_changed;
    // The far end's offer, 0 without a cable.
    uint32_t PartnerAbilities() const;
    // Tells the far end that this end's offer changed.
    void NotifyPartner() const;

    // A frame leaving the transmit ring: looped back to this port's own
    // receive path, or onto the cable, or dropped without a cable.
    void Transmit(const Frame& frame, bool loopback);

    // Faults on the next frames sent: one byte flipped, or the frame lost.
    uint32_t corrupt_next = 0;
    uint32_t drop_next = 0;
    // Lasting faults: every n-th frame sent is lost (1: every frame; 0 off),
    // and a receive path that takes nothing more (frames arriving are lost).
    uint32_t drop_every = 0;
    bool receive_stopped = false;
    // Frames from another station that reach the receiving side just ahead
    // of the next frame sent (even when that one is lost), once each.
    std::vector<Frame> foreign_ahead;

    struct Counters {
        uint64_t sent = 0;       // frames that left the transmit ring
        uint64_t delivered = 0;  // frames a receive path took
        uint64_t dropped = 0;    // no cable, no room, or a drop fault
    } counters;

    ~FramePort() { Disconnect(); }

private:
    void Deliver(const Frame& frame);
    FramePort* peer_ = nullptr;
};

}  // namespace sim::ring
