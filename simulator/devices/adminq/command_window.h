// The firmware's side of a register command window: the second way a
// firmware takes admin commands besides its descriptor rings, one command at
// a time through device registers. The host writes the 32-byte descriptor
// into eight command dwords and any data into a data window, then sets the
// request bit of the control register; the firmware accepts the command,
// runs the same command handler its queues use, writes the answer into the
// response dwords and the reply bytes into the data window, and reports done.
//
// Shared by every family with such a window; a family places the window's
// registers and adds its commands.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/adminq/descriptor_queue.h"

namespace sim::adminq {

class CommandWindow {
public:
    // Control and status bits.
    static constexpr uint32_t kRequest = 0x2;   // set by the host; stays set while the firmware is busy
    static constexpr uint32_t kAccepted = 0x4;
    static constexpr uint32_t kDone = 0x8;
    static constexpr uint32_t kEnabled = 0x1;   // of the enable register
    static constexpr unsigned kDataBytes = 4096;

    // How the firmware handles the next request.
    enum class Behaviour {
        kNormal,
        kNeverAccept,   // the request bit stays, nothing else happens
        kNeverFinish,   // accepted, never done
        kAnswerInPlace, // the answer goes into the command dwords (accepted, not done)
    };

    explicit CommandWindow(QueuePair::Handler handler) : handler_(std::move(handler)) {}

    // Registers relative to the window's places (the family maps them).
    uint32_t ReadCommand(unsigned index) const { return command_[index]; }
    void WriteCommand(unsigned index, uint32_t value) { command_[index] = value; }
    uint32_t ReadResponse(unsigned index) const { return response_[index]; }
    uint32_t ReadControl() const { return control_; }
    void WriteControl(uint32_t value);
    uint32_t ReadEnable() const { return enabled ? kEnabled : 0; }
    uint32_t ReadData(unsigned index) const;
    void WriteData(unsigned index, uint32_t value);

    bool enabled = true;
    // Another agent's command is running: the request bit reads set.
    bool busy = false;
    Behaviour behaviour = Behaviour::kNormal;
    // An answer whose opcode is not the one sent.
    bool wrong_opcode = false;
    // Every command as the firmware took it (descriptor and data bytes).
    std::vector<Command> received;
    // The data length and bytes the host put into the data window for each
    // command (whole dwords as written).
    std::vector<std::vector<uint8_t>> data_sent;

private:
    void Run();
    QueuePair::Handler handler_;
    uint32_t command_[8] = {};
    uint32_t response_[8] = {};
    uint32_t control_ = 0;
    uint8_t data_[kDataBytes] = {};
    unsigned data_written_ = 0;  // highest byte written since the last command, rounded to dwords
};

}  // namespace sim::adminq
