// The wire side of a simulated adapter's DMA ring engine: a port that takes
// the frames the transmit ring sends and hands them to whatever is on the
// other side (its own receive path in loopback, another port joined by a
// cable, or nothing: the frame is dropped), with faults a test can switch on
// for the next frames (corrupted, damaged on the line so that the receiver's
// CRC check drops it, or lost on the way). A family's model keeps
// its own descriptor formats and calls Transmit and the receive sink.
//
// A `wire` line joins the network ports (`ring::FramePort`) of two functions
// of the gigabit, fast-ethernet, first 10-gigabit, 10-gigabit, queue-pair,
// 40-gigabit, 100-gigabit or switch-host models, one of them to a peer station, or one into a loopback
// plug (`wire A plug`). Wires are joined once the whole description
// is read, so their line may come before the functions'; an end that names no
// function with a network port, the same function twice, or a third word is
// refused. While joined, a frame that leaves one end outside loopback reaches
// the other's receive path, and the link is up on both ends;
// `Machine::JoinWire` (wire, false) unjoins it again and both links go down.
// This is how two adapters of one machine are cabled to each other, which the
// two-adapter and peer link-speed diagnostics need.
//
// Each end offers its speeds on the wire (`FramePort::abilities`, bits
// `ring::kAbility*`): a gigabit copper PHY its advertisement (registers 4 and
// 9) under autonegotiation or only its forced mode, the fast-ethernet PHY
// likewise from registers 4 and 0, a fiber or SerDes gigabit port 1000 Mb/s
// full duplex, the first 10-gigabit model 10 Gb/s, the peer station all. The
// gigabit PHY takes the far end's offer as its link-partner registers 5 and 10
// before every negotiation or forced set-up and then tells the far end to
// resolve again, so both ends settle on the best mode both offer, and a forced
// speed links only where the other end offers that speed. Without a common
// mode neither end has link. The fast-ethernet PHY on a wire offers its
// register-4 advertisement under autonegotiation (register 0 bit 12) or its
// one forced mode (bits 13 and 8), resolves against the far end's offer
// whenever it is read (speed and duplex in register 16 bits 1 and 0, or
// register 17 bits 14 and 13 on the hub PHYs; link in register 1 bit 2), shows
// the offer in register 5 (acknowledge and selector set) and tells the far end
// to resolve again after every write to registers 0 and 4. Its software reset
// (register 0 bit 15) keeps the advertisement written before it, as the family
// writes the advertisement and then resets to restart negotiation. Without a
// wire line the fast-ethernet PHY keeps its plain bench partner: link at 100
// Mb/s full duplex whatever it advertises. A fiber or SerDes gigabit port
// named by a wire line has light only while the wire is joined, at 1000 Mb/s
// (two fiber adapters have only that speed in common). The first 10-gigabit
// model reports link only. The 10-gigabit model resolves its link (LINKS)
// against the far end's offer: 10 Gb/s, 1 Gb/s or 100 Mb/s, the fastest its
// PHY advertises that the far end offers too; the queue-pair model's ports run
// 10 Gb/s only and link where the far end offers it. The 40-gigabit port
// offers the speeds of its PHY types that its last PHY set-up asked for and
// trains to the fastest the far end offers too; the switch host's link is
// its PCI Express link, which the cable leaves as it is. A receive path sees
// a frame damaged on the way (`arriving_damaged`), whose CRC a MAC that
// checks it finds wrong.
//
// A loopback plug (`LoopbackPlug`, the `wire A plug` line, and the models'
// `plug=loopback` keys) is a far end that sends every frame reaching it
// straight back, unchanged, and offers on the wire whatever the port it sits
// in offers, so the link comes up at the port's own best speed.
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
