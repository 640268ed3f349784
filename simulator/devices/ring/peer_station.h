// A station at the far end of a wire: a second machine running the
// diagnostics' responder and send-on-request roles, as they look on the
// wire. Of the frames sent to its address or to a group address, it echoes
// diagnostic test frames with the addresses swapped, obeys
// command frames (reset, stop, clear, send request, IEEE statistics) and
// echoes commands it does not know, and it can send frames of its own as a
// remote sender. It keeps every frame that reached it, answered or not.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "devices/ring/frame_port.h"

namespace sim::ring {

class PeerStation {
public:
    PeerStation();

    FramePort& port() { return port_; }
    const uint8_t* address() const { return address_; }

    // Frames sent to the wired adapter: `count` copies of `frame`, or
    // diagnostic test frames of `size` bytes to `destination`.
    void Send(const Frame& frame, uint32_t count);
    void SendTestFrames(const uint8_t destination[6], uint32_t count, uint32_t size);
    // A command frame from this station (or, with `source`, from another
    // station on the same segment).
    void SendCommand(const uint8_t destination[6], uint32_t command, const uint8_t* data, uint32_t size,
                     const uint8_t* source = nullptr);

    // Switches on for the next frames.
    bool echo = true;           // answer test frames (a station that only listens when false)
    uint32_t ignore_next = 0;   // test frames taken but not answered
    uint32_t corrupt_sent = 0;  // own frames sent with one byte flipped

    std::vector<Frame> received;  // every frame that reached the station
    struct Counters {
        uint64_t test_frames = 0;  // diagnostic test frames received
        uint64_t echoed = 0;
        uint64_t commands = 0;     // command frames received
        uint64_t resets = 0;       // command 1
        uint64_t stops = 0;        // command 3
        uint64_t clears = 0;       // command 4
        uint64_t sent = 0;         // frames sent of its own (requests, remote sender)
    } counters;

    static constexpr uint32_t kCommandFrameSize = 100;

    // ---- IEEE 1588 roles and the bridge frame (peer_ptp.cpp).
    // The station's own time source and timer, given by the machine:
    // virtual nanoseconds, and an event `delay_ns` from now.
    std::function<uint64_t()> clock;
    std::function<void(uint64_t, std::function<void()>)> schedule;
    // The station's PTP clock: (virtual ns x units_per_ns) + offset, running
    // faster by rate_ppb parts in 10^9, with a wire whose one-way delay is
    // path_delay (in clock units) folded into its stamps.
    struct Ptp {
        enum class Role { kOff, kMaster, kSlave } role = Role::kOff;
        int64_t offset = 0;
        int64_t rate_ppb = 0;
        uint64_t units_per_ns = 1;
        uint64_t path_delay = 0;
        uint64_t sync_interval_ns = 1000000;  // master
        int64_t jump_each_sync = 0;          // master: its clock jumps by this before every Sync after the first
        bool adjust = true;                  // slave: steps its clock by the offset it measures
        bool lose_follow_ups = false;        // fault: the master's Follow_Ups never leave
        uint16_t sequence = 0;
    } ptp;
    // One exchange as this station saw it; a slave fills all of it.
    struct PtpExchange {
        uint16_t sequence = 0;
        uint64_t t1 = 0, t2 = 0, t3 = 0, t4 = 0;
        int64_t delay = 0;
        int64_t offset = 0;  // slave: its clock minus the master's
    };
    std::vector<PtpExchange> ptp_exchanges;
    // Told the type of every PTP message the station takes in a role (after
    // it has answered), so that a test can end a run after so many.
    std::function<void(uint8_t)> ptp_seen;
    uint64_t PtpTime() const;
    // Starts sending Sync and Follow_Up to `destination` every interval
    // (the first at once); answers Delay_Req with Delay_Resp.
    void StartPtpMaster(const uint8_t destination[6]);
    // A PTP frame as the diagnostics lay it out: Ethernet, the 34-byte
    // header (sequence id low byte first), IPv4 and TCP headers, then the
    // 8-byte time stamp least significant byte first.
    static Frame PtpFrame(const uint8_t destination[6], const uint8_t source[6], uint8_t type, uint16_t sequence,
                          uint64_t stamp);
    // A spanning-tree BPDU to the bridge group address.
    void SendBridgeFrame();
    uint8_t ptp_destination[6] = {};

private:
    bool ReceivePtp(const Frame& frame);
    void TakePtpMessage(const Frame& frame, uint8_t type, uint16_t sequence, const uint8_t* source, size_t body);
    void SendSync();
    bool Receive(const Frame& frame);
    void Answer(Frame frame);
    void Emit(Frame frame);

    FramePort port_;
    uint8_t address_[6] = {0x02, 0x5E, 0xA1, 0xB2, 0xC3, 0xD4};
};

}  // namespace sim::ring
