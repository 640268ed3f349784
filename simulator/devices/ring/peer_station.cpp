// The far station of a wire, written from the frames the diagnostics
// exchange on it.
#include "devices/ring/peer_station.h"

#include <cstring>

namespace sim::ring {

namespace {

constexpr char kDiagnosticText[] = "ADAPTER DIAGNOSTIC";  // 18 bytes after four zero bytes at 14
constexpr char kCommandText[] = "DAKT COMMAND";          // 12 bytes at 14
constexpr uint32_t kReset = 1;
constexpr uint32_t kStop = 3;
constexpr uint32_t kClear = 4;
constexpr uint32_t kSendRequest = 5;
constexpr uint32_t kIeeeStatistics = 6;
constexpr uint32_t kIeeeRecordSize = 48;

bool IsTestFrame(const Frame& frame) {
    if (frame.size() < 36) return false;
    return frame[14] == 0 && frame[15] == 0 && frame[16] == 0 && frame[17] == 0 &&
           std::memcmp(frame.data() + 18, kDiagnosticText, 18) == 0;
}

bool IsCommandFrame(const Frame& frame, uint32_t* command) {
    if (frame.size() < 30 || std::memcmp(frame.data() + 14, kCommandText, 12) != 0) return false;
    *command = 0;
    for (unsigned i = 0; i < 4; ++i) *command |= static_cast<uint32_t>(frame[26 + i]) << (8 * i);
    return true;
}

}  // namespace

PeerStation::PeerStation() {
    port_.receive = [this](const Frame& frame) { return Receive(frame); };
    port_.abilities = [] { return kAbilityAll; };
}

bool PeerStation::Receive(const Frame& frame) {
    received.push_back(frame);
    if (ReceivePtp(frame)) return true;
    // The station's adapter takes frames to its own address and to group
    // addresses, as any station's address filter does: a frame another
    // station sent to itself (an external loopback's) reaches the wire but
    // is never answered, so only a plug sends it back.
    if (frame.size() < 14) return true;
    const bool group = (frame[0] & 0x01) != 0;
    if (!group && std::memcmp(frame.data(), address_, 6) != 0) return true;
    uint32_t command = 0;
    if (IsCommandFrame(frame, &command)) {
        ++counters.commands;
        const uint8_t* source = frame.data() + 6;
        switch (command) {
            case kReset: ++counters.resets; return true;
            case kStop: ++counters.stops; return true;
            case kClear:
                ++counters.clears;
                counters.test_frames = 0;
                counters.echoed = 0;
                return true;
            case kSendRequest: {
                uint64_t count = 0;
                for (unsigned i = 0; i < 8 && 30 + i < frame.size(); ++i) {
                    count |= static_cast<uint64_t>(frame[30 + i]) << (8 * i);
                }
                // The stop command is the last of the frames asked for.
                const uint8_t destination[6] = {source[0], source[1], source[2], source[3], source[4], source[5]};
                if (count > 1) SendTestFrames(destination, static_cast<uint32_t>(count - 1), 1008);
                SendCommand(destination, kStop, nullptr, 0);
                return true;
            }
            case kIeeeStatistics: {
                uint8_t record[kIeeeRecordSize] = {};
                record[0] = static_cast<uint8_t>(counters.test_frames + 1);
                const uint8_t destination[6] = {source[0], source[1], source[2], source[3], source[4], source[5]};
                SendCommand(destination, kIeeeStatistics, record, sizeof(record));
                return true;
            }
            default: break;  // not a command it knows: answered like a test frame
        }
    } else if (!IsTestFrame(frame)) {
        return true;  // other traffic is taken and kept, never answered
    } else {
        ++counters.test_frames;
    }
    if (ignore_next != 0) {
        --ignore_next;
        return true;
    }
    if (echo) Answer(frame);
    return true;
}

void PeerStation::Answer(Frame frame) {
    std::memcpy(frame.data(), frame.data() + 6, 6);
    std::memcpy(frame.data() + 6, address_, 6);
    ++counters.echoed;
    port_.Transmit(frame, false);
}

void PeerStation::Emit(Frame frame) {
    if (corrupt_sent != 0 && frame.size() > 44) {
        --corrupt_sent;
        frame[frame.size() - 1] ^= 0xFF;
    }
    ++counters.sent;
    port_.Transmit(frame, false);
}

void PeerStation::Send(const Frame& frame, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Emit(frame);
}

void PeerStation::SendTestFrames(const uint8_t destination[6], uint32_t count, uint32_t size) {
    if (size < 60) size = 60;
    for (uint32_t n = 0; n < count; ++n) {
        Frame frame(size, 0);
        std::memcpy(frame.data(), destination, 6);
        std::memcpy(frame.data() + 6, address_, 6);
        frame[12] = static_cast<uint8_t>((size - 14) >> 8);
        frame[13] = static_cast<uint8_t>(size - 14);
        std::memcpy(frame.data() + 18, kDiagnosticText, 18);
        for (unsigned i = 0; i < 4; ++i) frame[36 + i] = static_cast<uint8_t>(n >> (8 * i));
        for (uint32_t i = 44; i < size; ++i) frame[i] = static_cast<uint8_t>(i - 44 + n);
        Emit(std::move(frame));
    }
}

void PeerStation::SendCommand(const uint8_t destination[6], uint32_t command, const uint8_t* data, uint32_t size,
                              const uint8_t* source) {
    Frame frame(kCommandFrameSize, 0);
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, source != nullptr ? source : address_, 6);
    frame[12] = 0x64;  // the length 100, low byte first
    std::memcpy(frame.data() + 14, kCommandText, 12);
    for (unsigned i = 0; i < 4; ++i) frame[26 + i] = static_cast<uint8_t>(command >> (8 * i));
    if (data != nullptr && size <= kCommandFrameSize - 30) std::memcpy(frame.data() + 30, data, size);
    ++counters.sent;
    port_.Transmit(frame, false);
}

}  // namespace sim::ring
