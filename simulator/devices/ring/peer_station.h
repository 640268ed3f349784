// A station at the far end of a wire: a second machine running the
// diagnostics' responder and send-on-request roles, as they look on the
// wire. It echoes diagnostic test frames with the addresses swapped, obeys
// command frames (reset, stop, clear, send request, IEEE statistics) and
// echoes commands it does not know, and it can send frames of its own as a
// remote sender. It keeps every frame it received.
//
// Wire formats: a diagnostic test frame carries four zero bytes and
// "ADAPTER DIAGNOSTIC" at bytes 14-35; a command frame is 100 bytes with
// "DAKT COMMAND" at 14, the command as a 32-bit little-endian word at 26 and
// its data at 30.
#pragma once

#include <cstdint>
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

private:
    bool Receive(const Frame& frame);
    void Answer(Frame frame);
    void Emit(Frame frame);

    FramePort port_;
    uint8_t address_[6] = {0x02, 0x5E, 0xA1, 0xB2, 0xC3, 0xD4};
};

}  // namespace sim::ring
