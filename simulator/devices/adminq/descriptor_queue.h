// The firmware's side of a descriptor queue pair in host memory, as the
// 40- and 100-gigabit families use it for their admin and control queues:
// 32-byte descriptors in a ring whose base, length, head and tail live in
// device registers. The firmware consumes send descriptors from its head up
// to the tail the host wrote, reads the indirect buffer a descriptor points
// at, lets the family's command handler answer, writes the descriptor and
// the reply buffer back and moves its head on. Events go into the receive
// slots the host armed.
//
// Shared by every family with such queues; a family adds its register
// offsets and its commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::adminq {

// The descriptor as the device reads and writes it (little-endian).
struct Descriptor {
    uint16_t flags = 0;
    uint16_t opcode = 0;
    uint16_t datalen = 0;
    uint16_t retval = 0;
    uint32_t cookie_high = 0;
    uint32_t cookie_low = 0;
    uint32_t param0 = 0;
    uint32_t param1 = 0;
    uint32_t addr_high = 0;
    uint32_t addr_low = 0;

    // Parameter access by descriptor byte offset (16-31).
    uint8_t Byte(unsigned at) const;
    uint16_t Word(unsigned at) const;
    uint32_t Dword(unsigned at) const;
    void SetByte(unsigned at, uint8_t value);
    void SetWord(unsigned at, uint16_t value);
    void SetDword(unsigned at, uint32_t value);
    uint64_t Address() const { return uint64_t(addr_high) << 32 | addr_low; }

    static Descriptor FromBytes(const uint8_t* bytes);
    void ToBytes(uint8_t* bytes) const;
};

constexpr uint16_t kFlagDone = 0x0001;
constexpr uint16_t kFlagComplete = 0x0002;
constexpr uint16_t kFlagError = 0x0004;
constexpr uint16_t kFlagLargeBuffer = 0x0200;
constexpr uint16_t kFlagToFirmware = 0x0400;
constexpr uint16_t kFlagBuffer = 0x1000;

constexpr uint32_t kLengthMask = 0x3FF;
constexpr uint32_t kLengthEnable = 0x80000000u;
constexpr uint32_t kLengthCritical = 0x40000000u;

// A command as the firmware received it: the descriptor and, for an
// indirect command, the buffer's bytes (datalen of them).
struct Command {
    Descriptor desc;
    std::vector<uint8_t> data;
};

// How the firmware delivers its answer.
enum class Delivery {
    kNormal,
    kNever,     // no write-back: the head stays, the firmware takes no further command
    kStale,     // the head moves on but the descriptor is left as the host wrote it
    kLate,      // the write-back comes `delay_ns` later
    kCritical,  // the firmware stops with a critical error (length bit 30)
};

// The firmware's answer: the handler fills the descriptor's parameters and
// retval, the reply bytes and, for a fault, how it is delivered.
struct Reply {
    std::vector<uint8_t> data;            // written into the command's buffer, cut to its length
    std::optional<uint16_t> datalen;      // the written-back data length when it is not the buffer's
    Delivery delivery = Delivery::kNormal;
    uint64_t delay_ns = 0;
};

// A scripted answer for the next commands (of one opcode, or any).
struct Fault {
    uint16_t opcode = 0;  // 0: any command
    int remaining = 1;    // how many commands it answers; -1: all
    std::optional<uint16_t> retval;  // answer with this code instead of carrying the command out
    Delivery delivery = Delivery::kNormal;
    uint64_t delay_ns = 0;
    std::optional<uint16_t> datalen;  // a short or oversized reply length
};

// Runs a command as a firmware with scripted faults does: the first fault
// that matches answers it (a return code, or a critical stop, instead of the
// command; a delivery or length on top of it), otherwise `carry_out` does.
void RunScripted(std::vector<Fault>& faults, Command& command, Reply& reply,
                 const std::function<void(Command&, Reply&)>& carry_out);

// Runs the command handler a family's table holds for the command's opcode;
// an opcode without one is answered `unknown`.
template <typename Device>
void RunHandler(const std::map<uint16_t, void (Device::*)(Command&, Reply&)>& table, Device* device,
                Command& command, Reply& reply, uint16_t unknown) {
    auto handler = table.find(command.desc.opcode);
    if (handler != table.end()) {
        (device->*handler->second)(command, reply);
    } else {
        command.desc.retval = unknown;
    }
}

// One ring's registers as the host programs them.
struct Ring {
    uint32_t base_low = 0;
    uint32_t base_high = 0;
    uint32_t length = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    uint64_t Base() const { return uint64_t(base_high) << 32 | base_low; }
    uint32_t Entries() const { return length & kLengthMask; }
    bool Enabled() const { return (length & kLengthEnable) != 0 && Entries() != 0; }
};

// Register fields of a queue pair.
enum class Field { kSendBaseLow, kSendBaseHigh, kSendLength, kSendHead, kSendTail,
                   kReceiveBaseLow, kReceiveBaseHigh, kReceiveLength, kReceiveHead, kReceiveTail };
constexpr size_t kFields = 10;

// A register set's offsets, in Field order.
using RegisterOffsets = std::array<uint32_t, kFields>;
// The PF's admin queue and the Tools queue beside it sit at the same offsets
// on the 40- and 100-gigabit controllers.
constexpr RegisterOffsets kPfQueueRegisters = {0x80000, 0x80100, 0x80200, 0x80300, 0x80400,
                                               0x80080, 0x80180, 0x80280, 0x80380, 0x80480};
constexpr RegisterOffsets kToolsQueueRegisters = {0x80040, 0x80140, 0x80240, 0x80340, 0x80440,
                                                  0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0};

// One of a model's register sets: the queue pair it reaches and its offsets.
template <typename Set>
struct RegisterSet {
    Set set;
    RegisterOffsets offsets;
};
// Enters each register of `set` into a model's map from offset to {set, field}.
template <typename Set, typename Map>
void MapRegisterSet(const RegisterSet<Set>& set, Map& map) {
    for (size_t i = 0; i < kFields; ++i) map[set.offsets[i]] = {set.set, static_cast<Field>(i)};
}

class QueuePair {
public:
    using Handler = std::function<void(Command& command, Reply& reply)>;

    QueuePair(Machine& machine, Handler handler);
    ~QueuePair();
    QueuePair(const QueuePair&) = delete;
    QueuePair& operator=(const QueuePair&) = delete;

    uint32_t Read(Field field) const;
    // Rewriting a ring's base, length, head or tail starts the ring afresh;
    // a tail write on an enabled send ring makes the firmware work.
    void Write(Field field, uint32_t value);

    // Puts an event into the next armed receive slot; false when the host
    // armed none (the firmware drops it).
    bool PostEvent(const Descriptor& event, const std::vector<uint8_t>& data, std::optional<uint16_t> datalen = {});

    Ring send;
    Ring receive;
    // Every command as it arrived, before the firmware answered it.
    std::vector<Command> received;
    bool stalled() const { return stalled_; }

private:
    void Work();
    void Complete(uint32_t index, Command& command, const Reply& reply);
    Machine& machine_;
    Handler handler_;
    bool stalled_ = false;  // a command was never answered: the firmware is stuck
    bool busy_ = false;     // a late write-back is pending
    uint64_t generation_ = 0;  // ring restarts since the pending write-back was scheduled
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim::adminq
