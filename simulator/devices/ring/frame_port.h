// The wire side of a simulated adapter's DMA ring engine: a port that takes
// the frames the transmit ring sends and hands them to whatever is on the
// other side (its own receive path in loopback, a port joined by a wire, a
// loopback plug, or nothing: the frame is dropped), with the faults a test
// switches on for the next frames (the members below).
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
constexpr uint32_t kAbility40G = 0x100;
constexpr uint32_t kAbilityAll = 0x1BF;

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

    // Faults on the next frames sent: one byte flipped (before the frame's
    // CRC is made, so it arrives as sent), or the frame lost.
    uint32_t corrupt_next = 0;
    // True while the receive path takes a frame damaged on the way (by
    // `corrupt_next`): its CRC no longer matches its bytes, so a receiving
    // MAC that checks the CRC can drop it as the hardware would.
    bool arriving_damaged() const { return arriving_damaged_; }
    uint32_t drop_next = 0;
    // Frames damaged on the line, after their CRC was made: the receiving
    // end's CRC check fails, it drops them and counts a CRC error
    // (`crc_error`, set by the receiving model, and `counters.crc_errors`).
    uint32_t line_error_next = 0;
    std::function<void()> crc_error;
    // A passive end (a plug) checks no CRC: what reaches it damaged goes on
    // as damaged as it came.
    bool passive = false;
    // Lasting faults: every n-th frame sent is lost (1: every frame; 0 off),
    // and a receive path that takes nothing more (frames arriving are lost).
    uint32_t drop_every = 0;
    // A fault of the line alone: every n-th frame that goes onto the cable
    // is lost there (0 off); a frame looped back inside the port never
    // meets the line.
    uint32_t line_drop_every = 0;
    // The same line's damage: every n-th frame that goes onto the cable
    // arrives with one byte changed, as `corrupt_next` changes it (0 off); a
    // frame looped back inside the port never meets it.
    uint32_t line_corrupt_every = 0;
    bool receive_stopped = false;
    // Frames from another station that reach the receiving side just ahead
    // of the next frame sent (even when that one is lost), once each.
    std::vector<Frame> foreign_ahead;

    struct Counters {
        uint64_t sent = 0;       // frames that left the transmit ring
        uint64_t delivered = 0;  // frames a receive path took
        uint64_t dropped = 0;    // no cable, no room, or a drop fault
        uint64_t crc_errors = 0;  // frames that arrived failing their CRC check
    } counters;

    ~FramePort() { Disconnect(); }

private:
    void Deliver(const Frame& frame);
    void DeliverDamaged(const Frame& frame);
    FramePort* peer_ = nullptr;
    bool arriving_damaged_ = false;
    uint64_t line_frames_ = 0;  // frames sent onto the cable
};

// A plug in a port: every frame that reaches it goes back to the port.
class LoopbackPlug {
public:
    LoopbackPlug();
    FramePort& port() { return port_; }
    // Frames the plug sent back.
    uint64_t returned() const { return returned_; }

private:
    FramePort port_;
    uint64_t returned_ = 0;
};

}  // namespace sim::ring
