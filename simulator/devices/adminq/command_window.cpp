// The firmware's side of a register command window.
#include "devices/adminq/command_window.h"

#include <algorithm>
#include <cstring>

namespace sim::adminq {

uint32_t CommandWindow::ReadData(unsigned index) const {
    if (index >= kDataBytes / 4) return 0;
    uint32_t value = 0;
    std::memcpy(&value, data_ + 4 * index, 4);
    return value;
}

// Keeps a high-water mark, not a count: writing only index 3 marks 16 bytes as written, so words 0
// to 2 go along with whatever they held.
void CommandWindow::WriteData(unsigned index, uint32_t value) {
    if (index >= kDataBytes / 4) return;
    std::memcpy(data_ + 4 * index, &value, 4);
    data_written_ = std::max(data_written_, 4 * (index + 1));
}

// A request runs to its end inside this write, so the next control read already shows the outcome.
void CommandWindow::WriteControl(uint32_t value) {
    if (busy) return;  // another agent's command holds the window
    control_ = value;
    if ((value & kRequest) != 0) Run();
}

void CommandWindow::Run() {
    uint8_t bytes[32];
    std::memcpy(bytes, command_, sizeof(bytes));
    Command command;
    command.desc = Descriptor::FromBytes(bytes);
    // Copied before a reply can overwrite the window; the mark then restarts for the next command.
    data_sent.emplace_back(data_, data_ + data_written_);
    data_written_ = 0;
    if (behaviour == Behaviour::kNeverAccept) {
        // control_ keeps the request bit as written, with no accepted bit added.
        received.push_back(command);
        return;
    }
    const bool carries_buffer = (command.desc.flags & kFlagBuffer) != 0 && command.desc.datalen != 0;
    const size_t length = std::min<size_t>(command.desc.datalen, kDataBytes);
    if (carries_buffer) command.data.assign(data_, data_ + length);
    // Stored before the handler runs, so the record keeps the descriptor as it arrived.
    received.push_back(command);
    if (behaviour == Behaviour::kNeverFinish) {
        control_ = kRequest | kAccepted;
        return;
    }
    Reply reply;
    handler_(command, reply);
    Descriptor& desc = command.desc;
    desc.flags |= kFlagDone | kFlagComplete;
    if (desc.retval != 0) desc.flags |= kFlagError;
    if (carries_buffer && !reply.data.empty()) {
        // Bounded by the request's clamped length: a 100-byte reply to a 64-byte buffer copies 64.
        std::memcpy(data_, reply.data.data(), std::min(reply.data.size(), length));
    }
    if (reply.datalen) desc.datalen = *reply.datalen;
    // Flips only the top bit: 0x0701 becomes 0x8701.
    if (wrong_opcode) desc.opcode = static_cast<uint16_t>(desc.opcode ^ 0x8000);
    desc.ToBytes(bytes);
    if (behaviour == Behaviour::kAnswerInPlace) {
        std::memcpy(command_, bytes, sizeof(bytes));
        // Here kDone stays clear and response_ is untouched.
        control_ = kAccepted;
        return;
    }
    std::memcpy(response_, bytes, sizeof(bytes));
    control_ = kAccepted | kDone;
}

}  // namespace sim::adminq
