// The firmware's side of a descriptor queue pair.
#include "devices/adminq/descriptor_queue.h"

#include <algorithm>
#include <cstring>

#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::adminq {

namespace {
constexpr unsigned kDescriptorBytes = 32;
}

// Copies in the host's byte order, while Word and Dword always take the lower byte first, so field
// and accessor values agree on a little-endian host. The fields fill all 32 bytes, so a round trip
// through ToBytes loses nothing.
Descriptor Descriptor::FromBytes(const uint8_t* bytes) {
    Descriptor desc;
    std::memcpy(&desc.flags, bytes + 0, 2);
    std::memcpy(&desc.opcode, bytes + 2, 2);
    std::memcpy(&desc.datalen, bytes + 4, 2);
    std::memcpy(&desc.retval, bytes + 6, 2);
    std::memcpy(&desc.cookie_high, bytes + 8, 4);
    std::memcpy(&desc.cookie_low, bytes + 12, 4);
    std::memcpy(&desc.param0, bytes + 16, 4);
    std::memcpy(&desc.param1, bytes + 20, 4);
    std::memcpy(&desc.addr_high, bytes + 24, 4);
    std::memcpy(&desc.addr_low, bytes + 28, 4);
    return desc;
}

void Descriptor::ToBytes(uint8_t* bytes) const {
    std::memcpy(bytes + 0, &flags, 2);
    std::memcpy(bytes + 2, &opcode, 2);
    std::memcpy(bytes + 4, &datalen, 2);
    std::memcpy(bytes + 6, &retval, 2);
    std::memcpy(bytes + 8, &cookie_high, 4);
    std::memcpy(bytes + 12, &cookie_low, 4);
    std::memcpy(bytes + 16, &param0, 4);
    std::memcpy(bytes + 20, &param1, 4);
    std::memcpy(bytes + 24, &addr_high, 4);
    std::memcpy(bytes + 28, &addr_low, 4);
}

// Offsets are not checked: at must be below 32, and Word and Dword need one and three more bytes
// after it.
uint8_t Descriptor::Byte(unsigned at) const {
    uint8_t bytes[kDescriptorBytes];
    ToBytes(bytes);
    return bytes[at];
}

uint16_t Descriptor::Word(unsigned at) const { return static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8); }

uint32_t Descriptor::Dword(unsigned at) const { return uint32_t(Word(at)) | uint32_t(Word(at + 2)) << 16; }

void Descriptor::SetByte(unsigned at, uint8_t value) {
    uint8_t bytes[kDescriptorBytes];
    ToBytes(bytes);
    bytes[at] = value;
    *this = FromBytes(bytes);
}

// Low byte first: SetWord(16, 0x1234) puts 0x34 at byte 16 and 0x12 at byte 17, changing the low
// half of param0 only.
void Descriptor::SetWord(unsigned at, uint16_t value) {
    SetByte(at, static_cast<uint8_t>(value));
    SetByte(at + 1, static_cast<uint8_t>(value >> 8));
}

void Descriptor::SetDword(unsigned at, uint32_t value) {
    SetWord(at, static_cast<uint16_t>(value));
    SetWord(at + 2, static_cast<uint16_t>(value >> 16));
}

QueuePair::QueuePair(Machine& machine, Handler handler) : machine_(machine), handler_(std::move(handler)) {}

// A late completion may still be scheduled; it tests this flag before touching any member.
QueuePair::~QueuePair() { *alive_ = false; }

uint32_t QueuePair::Read(Field field) const {
    switch (field) {
    case Field::kSendBaseLow: return send.base_low;
    case Field::kSendBaseHigh: return send.base_high;
    case Field::kSendLength: return send.length;
    case Field::kSendHead: return send.head;
    case Field::kSendTail: return send.tail;
    case Field::kReceiveBaseLow: return receive.base_low;
    case Field::kReceiveBaseHigh: return receive.base_high;
    case Field::kReceiveLength: return receive.length;
    case Field::kReceiveHead: return receive.head;
    case Field::kReceiveTail: return receive.tail;
    }
    return 0;
}

void QueuePair::Write(Field field, uint32_t value) {
    // Reprogramming the send ring clears a stuck firmware and drops a
    // write-back still on its way.
    auto restart_send = [this] {
        stalled_ = false;
        busy_ = false;
        // A scheduled completion carries the generation it started under: one made at 5 returns
        // without effect once this reaches 6. That is why busy_ is cleared here too, as the
        // dropped callback no longer does it.
        ++generation_;
    };
    switch (field) {
    case Field::kSendBaseLow: send.base_low = value; restart_send(); break;
    case Field::kSendBaseHigh: send.base_high = value; restart_send(); break;
    case Field::kSendLength: send.length = value; restart_send(); break;
    case Field::kSendHead: send.head = value & kLengthMask; restart_send(); break;
    case Field::kSendTail:
        // Stored before Work, which reads it. While a late reply is pending, Work does nothing and
        // the callback picks up the new tail.
        send.tail = value & kLengthMask;
        Work();
        break;
    case Field::kReceiveBaseLow: receive.base_low = value; break;
    case Field::kReceiveBaseHigh: receive.base_high = value; break;
    case Field::kReceiveLength: receive.length = value; break;
    case Field::kReceiveHead: receive.head = value & kLengthMask; break;
    case Field::kReceiveTail: receive.tail = value & kLengthMask; break;
    }
}

// Runs synchronously inside the tail write: each descriptor from head up to tail is fetched,
// handed to the handler and written back according to the reply's delivery. A stall survives
// further tail writes and ends when another send register is written.
void QueuePair::Work() {
    PhysicalSpace& memory = *machine_.physical;
    // Requiring head below Entries() also keeps the modulo below from dividing by zero on an empty
    // ring.
    while (!stalled_ && !busy_ && send.Enabled() && send.head != send.tail && send.tail < send.Entries() &&
           send.head < send.Entries()) {
        const uint32_t index = send.head;
        uint8_t bytes[kDescriptorBytes] = {};
        memory.ReadBlock(send.Base() + uint64_t(index) * kDescriptorBytes, bytes, sizeof(bytes));
        Command command;
        command.desc = Descriptor::FromBytes(bytes);
        if ((command.desc.flags & kFlagBuffer) != 0 && command.desc.datalen != 0) {
            command.data.resize(command.desc.datalen);
            memory.ReadBlock(command.desc.Address(), command.data.data(), command.data.size());
        }
        // Recorded before the handler runs, since the handler may change the command in place;
        // commands that never get an answer are recorded too.
        received.push_back(command);
        Reply reply;
        handler_(command, reply);
        switch (reply.delivery) {
        // The handler has already run, but the descriptor stays unwritten and head stays on it.
        case Delivery::kNever: stalled_ = true; return;
        case Delivery::kCritical:
            // Swaps the enable bit for the critical bit and keeps the rest, so the host sees the
            // failure when it reads the length register.
            send.length = (send.length & ~kLengthEnable) | kLengthCritical;
            stalled_ = true;
            return;
        case Delivery::kLate: {
            busy_ = true;
            const uint64_t generation = generation_;
            // Only the write-back is delayed, as the handler has already run. Head stays at index
            // until then, and busy_ keeps Work from taking the same descriptor again.
            machine_.Schedule(reply.delay_ns, [this, alive = alive_, generation, index, command, reply]() mutable {
                // alive comes first because generation_ is a member and may be gone.
                if (!*alive || generation != generation_) return;
                busy_ = false;
                Complete(index, command, reply);
                send.head = (index + 1) % send.Entries();
                Work();
            });
            return;
        }
        // Head moves past the descriptor although it is never marked done.
        case Delivery::kStale: break;
        case Delivery::kNormal: Complete(index, command, reply); break;
        }
        // With 4 entries, head 3 and tail 1, slots 3 and 0 are served and the loop stops at 1.
        send.head = (index + 1) % send.Entries();
    }
}

void QueuePair::Complete(uint32_t index, Command& command, const Reply& reply) {
    PhysicalSpace& memory = *machine_.physical;
    Descriptor& desc = command.desc;
    // Kept from before the override below, so reply.datalen changes the reported length but not
    // the bytes copied: a 100-byte reply into a 64-byte buffer writes 64.
    const uint16_t buffer_length = desc.datalen;
    desc.flags |= kFlagDone | kFlagComplete;
    if (desc.retval != 0) desc.flags |= kFlagError;
    if ((desc.flags & kFlagBuffer) != 0 && buffer_length != 0 && !reply.data.empty()) {
        const size_t length = std::min<size_t>(reply.data.size(), buffer_length);
        memory.WriteBlock(desc.Address(), reply.data.data(), length);
    }
    if (reply.datalen) desc.datalen = *reply.datalen;
    uint8_t bytes[kDescriptorBytes];
    desc.ToBytes(bytes);
    // Written last, so the reply data is in place when the done flag appears.
    memory.WriteBlock(send.Base() + uint64_t(index) * kDescriptorBytes, bytes, sizeof(bytes));
}

// Applies the first matching fault, if there is one, to a command. A fault with a retval replaces
// carrying the command out; its delivery and delay are set afterwards and so override what
// carry_out chose.
void RunScripted(std::vector<Fault>& faults, Command& command, Reply& reply,
                 const std::function<void(Command&, Reply&)>& carry_out) {
    const Fault* chosen = nullptr;
    for (Fault& fault : faults) {
        // A remaining count of 0 is used up, a positive one counts down per match and a negative
        // one never runs out. Opcode 0 matches every command.
        if (fault.remaining == 0 || (fault.opcode != 0 && fault.opcode != command.desc.opcode)) continue;
        if (fault.remaining > 0) --fault.remaining;
        chosen = &fault;
        break;
    }
    if (chosen != nullptr && chosen->retval) {
        command.desc.retval = *chosen->retval;
    } else if (chosen == nullptr || chosen->delivery != Delivery::kCritical) {
        // A firmware that fails critically does so before it carries the command out.
        carry_out(command, reply);
    }
    if (chosen != nullptr) {
        reply.delivery = chosen->delivery;
        reply.delay_ns = chosen->delay_ns;
        if (chosen->datalen) reply.datalen = chosen->datalen;
    }
}

// Returns false and writes nothing when the ring is disabled, head is out of range or head equals
// tail, meaning no buffer is armed. The event is not queued for later.
bool QueuePair::PostEvent(const Descriptor& event, const std::vector<uint8_t>& data, std::optional<uint16_t> datalen) {
    if (!receive.Enabled() || receive.head >= receive.Entries() || receive.head == receive.tail) return false;
    PhysicalSpace& memory = *machine_.physical;
    const uint64_t slot = receive.Base() + uint64_t(receive.head) * kDescriptorBytes;
    uint8_t bytes[kDescriptorBytes] = {};
    memory.ReadBlock(slot, bytes, sizeof(bytes));
    const Descriptor armed = Descriptor::FromBytes(bytes);
    Descriptor written = event;
    // The buffer belongs to the armed descriptor, so its address replaces the event's.
    written.addr_high = armed.addr_high;
    written.addr_low = armed.addr_low;
    // Longer data is cut to the armed buffer: 300 bytes into 256 writes 256 and reports 256,
    // unless datalen overrides the report.
    const size_t length = std::min<size_t>(data.size(), armed.datalen);
    if (length != 0) memory.WriteBlock(armed.Address(), data.data(), length);
    written.datalen = datalen ? *datalen : static_cast<uint16_t>(length);
    written.flags |= kFlagDone | kFlagComplete;
    written.ToBytes(bytes);
    memory.WriteBlock(slot, bytes, sizeof(bytes));
    receive.head = (receive.head + 1) % receive.Entries();
    return true;
}

}  // namespace sim::adminq
