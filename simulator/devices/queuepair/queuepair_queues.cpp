// A queue-pair port's queue engine (queuepair_queues.h).
#include "devices/queuepair/queuepair_queues.h"

#include <cstring>

#include "devices/queuepair/queuepair_device.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::queuepair {

namespace {

// Opcodes sit in the low six bits of a control WQE's first word; Carry answers a value not listed
// here with kQpBadOpcode.
constexpr uint32_t kQpCreateQp = 0;
constexpr uint32_t kQpDestroyQp = 2;
constexpr uint32_t kQpCreateCq = 3;
constexpr uint32_t kQpDestroyCq = 5;
constexpr uint32_t kQpCreateCeq = 22;
constexpr uint32_t kQpDestroyCeq = 24;
constexpr uint32_t kQpWqeBytes = 64;
// The control, send and receive rings share this size, so an index runs 0 to 31 and then wraps to
// 0.
constexpr uint32_t kQpRingWqes = 32;
constexpr uint32_t kQpStatusControlQp = 0x100;
constexpr uint32_t kQpStatusControlCq = 0x200;
constexpr uint32_t kQpStatusCeq = 0x800;
constexpr uint32_t kQpValid = 0x80000000u;
// The device's error codes in a control CQE.
constexpr uint32_t kQpBadOpcode = 0x01;
constexpr uint32_t kQpBadArgument = 0x02;
constexpr uint32_t kQpNoSuchQueue = 0x03;
constexpr uint32_t kQpRefused = 0x05;

// Copying the bytes keeps the read valid at any alignment; they are taken in the host's byte
// order.
uint32_t QpGet32(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}
uint64_t QpGet64(const uint8_t* at) {
    uint64_t value = 0;
    std::memcpy(&value, at, 8);
    return value;
}
void QpPut32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

// The receive callback captures this, so the object must not move while the wire can still call
// it.
PortQueues::PortQueues(Board& board, unsigned port) : board_(board), port_(port) {
    wire_.receive = [this](const ring::Frame& frame) { return Receive(frame); };
    wire_.abilities = [] { return ring::kAbility10G; };
}

PhysicalSpace* PortQueues::Memory() const { return board_.memory(); }

uint32_t PortQueues::CqHandle(uint32_t owner) const {
    auto found = cqs_.find(owner);
    return found != cqs_.end() ? found->second.handle : 0;
}

uint32_t PortQueues::CqCredits(uint32_t owner) const {
    auto found = cqs_.find(owner);
    return found != cqs_.end() ? found->second.credits : 0;
}

// Each port has its own status register, eight apart: 0x40 for port 0, 0x48 for port 1.
void PortQueues::SetStatus(uint32_t bit, bool on) { board_.SetIndexedBits(0x40 + 8 * port_, bit, on); }

// The host wrote the context address: the device reads the 16-byte context
// and takes the control ring when the context is well formed.
void PortQueues::ContextWritten(uint64_t address) {
    PhysicalSpace* memory = Memory();
    uint8_t context[16] = {};
    // The checks run in order, so a null memory is never read through. A rejected context also
    // withdraws an earlier one, and control doorbells then do nothing.
    control_ready_ = memory != nullptr && memory->ReadBlock(address, context, sizeof(context)) &&
                     QpGet32(context) == 0x400;
    control_ring_ = control_ready_ ? QpGet64(context + 8) : 0;
    control_index_ = 0;
    SetStatus(kQpStatusControlQp, control_ready_);
}

// Bits 0-17 name the queue pair, bit 23 picks the send side and bits 24-31 count WQEs. On port 0,
// 0x03800010 gives ID 16, send, count 3: the NIC queue pair sends three WQEs.
void PortQueues::QpDoorbell(uint32_t value) {
    const uint32_t id = value & 0x3FFFF;
    const bool send = (value & 0x800000) != 0;
    const uint32_t count = value >> 24;
    PhysicalSpace* memory = Memory();
    if (memory == nullptr) return;
    if (id == port_ && send && control_ready_) {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t wqe[kQpWqeBytes] = {};
            const uint32_t slot = control_index_;
            // The index moves on before the read, so an unreadable slot is passed over and the
            // ring stays in step with the doorbell counts.
            control_index_ = (control_index_ + 1) % kQpRingWqes;
            if (memory->ReadBlock(control_ring_ + uint64_t(slot) * kQpWqeBytes, wqe, sizeof(wqe))) Execute(wqe, slot);
        }
        return;
    }
    // A control doorbell without the send bit, or one before a context was accepted, also ends
    // here, since the control ID is not NicId().
    if (id != NicId() || !qp_.exists) return;  // a queue pair the port does not have: ignored
    if (send) Send(count);
    else qp_.receive_credits += count;
}

// Bit 29 must be set; bits 0-14 name the CQ's owner and bits 16-28 are credits added to those
// left. For example, 0x20200010 gives owner 16 another 32 credits.
void PortQueues::CqDoorbell(uint32_t value) {
    if ((value & 0x20000000u) == 0) return;
    auto found = cqs_.find(value & 0x7FFF);
    if (found != cqs_.end()) found->second.credits += (value >> 16) & 0x1FFF;
}

void PortQueues::Execute(const uint8_t* wqe, uint32_t slot) {
    const uint32_t command = QpGet32(wqe);
    const uint32_t argument = QpGet32(wqe + 4);
    uint32_t opcode = command & 0x3F;
    commands.push_back({opcode, argument, slot});
    // Taken before the command runs: a CEQE needs the CEQ both before and after it, so creating or
    // destroying the CEQ raises no event of its own.
    const bool ceq_before = ceq_exists_;
    uint32_t error = 0;
    // An injected error bypasses Carry, so the refused command changes no queue state.
    if (faults.error_next != 0) {
        --faults.error_next;
        error = kQpRefused;
    } else {
        error = Carry(opcode, command, argument, wqe);
    }
    // This comes after Carry, so the command's effects stand although the driver sees no
    // completion.
    if (faults.no_cqe_next != 0) {
        --faults.no_cqe_next;
        return;
    }
    if (faults.wrong_opcode_next != 0) {
        --faults.wrong_opcode_next;
        // Only the reported opcode changes, as the command has already run: a create-CQ, 3, is
        // reported as 2.
        opcode ^= 0x01;
    }
    uint8_t cqe[32] = {};
    std::memcpy(cqe + 8, wqe + 8, 8);  // the completion context: the command's context address
    QpPut32(cqe + 20, port_);
    QpPut32(cqe + 24, error);
    QpPut32(cqe + 28, kQpValid | 0x100 | opcode);
    // The control CQ is looked up after the command, so the command that destroys it has nowhere
    // to complete and counts as a lost CQE.
    if (WriteCqe(port_, cqe, sizeof(cqe)) && ceq_before && ceq_exists_) WriteCeqe(CqHandle(port_));
}

// Carries a command out; the error code of the CQE (0 done).
uint32_t PortQueues::Carry(uint32_t opcode, uint32_t command, uint32_t argument, const uint8_t* wqe) {
    PhysicalSpace& memory = *Memory();
    switch (opcode) {
        case kQpCreateCq: {
            const uint32_t owner = argument & 0xFFFF;
            // The argument's high half is the port and its low half the owner; only the control
            // and NIC queue pairs can own a CQ.
            if ((argument >> 16) != port_ || (owner != port_ && owner != NicId())) return kQpBadArgument;
            Cq cq;
            cq.ring = QpGet64(wqe + 24);
            cq.entries = command >> 16;
            cq.entry_bytes = owner == port_ ? 32 : 16;
            cq.handle = QpGet32(wqe + 32);
            if (cq.entries == 0) return kQpBadArgument;
            // A new CQ, or one replacing the owner's old one, starts with no credits. CQEs are
            // lost until CqDoorbell grants some, and that includes the completion of the command
            // creating the control CQ.
            cqs_[owner] = cq;
            if (owner == port_) SetStatus(kQpStatusControlCq, true);
            return 0;
        }
        case kQpDestroyCq: {
            const uint32_t owner = argument & 0xFFFF;
            if (cqs_.erase(owner) == 0) return kQpNoSuchQueue;
            if (owner == port_) SetStatus(kQpStatusControlCq, false);
            return 0;
        }
        case kQpCreateCeq:
            // The command's second byte must be 0x40 for port 0 or 0x41 for port 1. The argument
            // is the entry count, and zero is refused because WriteCeqe wraps its producer by it.
            if (((command >> 8) & 0xFF) != (0x40 | port_) || argument == 0) return kQpBadArgument;
            ceq_exists_ = true;
            ceq_ring_ = QpGet64(wqe + 24);
            ceq_size_ = argument;
            ceq_producer_ = 0;
            SetStatus(kQpStatusCeq, true);
            return 0;
        case kQpDestroyCeq:
            if (!ceq_exists_) return kQpNoSuchQueue;
            ceq_exists_ = false;
            SetStatus(kQpStatusCeq, false);
            return 0;
        case kQpCreateQp: {
            // The NIC's CQ has to be created before its queue pair.
            if (argument != NicId() || cqs_.count(NicId()) == 0) return kQpBadArgument;
            uint8_t context[24] = {};
            // The WQE only points at the context, whose first word must carry the port: 0x500 for
            // port 0, 0x1500 for port 1.
            if (!memory.ReadBlock(QpGet64(wqe + 24), context, sizeof(context)) ||
                QpGet32(context) != (0x500u | port_ << 12)) {
                return kQpBadArgument;
            }
            // Starting from a fresh Qp clears both indexes and the receive credits, so buffers
            // must be posted again by doorbell.
            qp_ = Qp();
            qp_.exists = true;
            qp_.send_ring = QpGet64(context + 8);
            qp_.receive_ring = QpGet64(context + 16);
            return 0;
        }
        case kQpDestroyQp:
            if (argument != NicId() || !qp_.exists) return kQpNoSuchQueue;
            qp_ = Qp();
            return 0;
        default: return kQpBadOpcode;
    }
}

// The error code of the next NIC completion: the fault's code while its
// count lasts, else 0.
uint32_t PortQueues::TakeError(uint32_t& count) {
    if (count == 0) return 0;
    --count;
    return faults.completion_error;
}

// A CQE goes to the owner's CQ only with a credit.
bool PortQueues::WriteCqe(uint32_t owner, const uint8_t* cqe, uint32_t bytes) {
    auto found = cqs_.find(owner);
    // A missing CQ and an entry size other than the CQ's own count as lost too, and leave the
    // producer where it was.
    if (found == cqs_.end() || found->second.credits == 0 || found->second.entry_bytes != bytes) {
        ++lost_cqes;
        return false;
    }
    Cq& cq = found->second;
    Memory()->WriteBlock(cq.ring + uint64_t(cq.producer) * cq.entry_bytes, cqe, bytes);
    cq.producer = (cq.producer + 1) % cq.entries;
    --cq.credits;
    return true;
}

void PortQueues::WriteCeqe(uint32_t handle) {
    if (!ceq_exists_ || ceq_size_ == 0) return;
    if (faults.foreign_ceqe_next != 0) {
        --faults.foreign_ceqe_next;
        handle ^= 0x5A5A0000u;
    }
    uint8_t ceqe[8] = {};
    QpPut32(ceqe, handle);
    QpPut32(ceqe + 4, kQpValid);
    Memory()->WriteBlock(ceq_ring_ + uint64_t(ceq_producer_) * 8, ceqe, sizeof(ceqe));
    ceq_producer_ = (ceq_producer_ + 1) % ceq_size_;
}

// PHY loopback on the port's clause-45 PHY (4.0xC000 bit 14), or a loopback
// plug in the port's connector.
bool PortQueues::Loopback() const {
    // The plug is tested first because it closes the loop whatever the PHY type, while the
    // register below exists only on clause-45 PHYs.
    if (board_.loopback_plug[port_ & 1]) return true;
    Phy& phy = board_.phy(port_);
    if (phy.clause22) return false;
    auto found = phy.registers.find(4u << 16 | 0xC000);
    return found != phy.registers.end() && (found->second & 0x4000) != 0;
}

void PortQueues::Send(uint32_t count) {
    PhysicalSpace& memory = *Memory();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t wqe[kQpWqeBytes] = {};
        const uint64_t slot = qp_.send_ring + uint64_t(qp_.send_index) * kQpWqeBytes;
        qp_.send_index = (qp_.send_index + 1) % kQpRingWqes;
        if (!memory.ReadBlock(slot, wqe, sizeof(wqe))) continue;
        const uint32_t length = QpGet32(wqe + 4) & 0xFFFF;
        ring::Frame frame(length);
        // An empty frame skips the read, so its buffer address is not used. A failed read drops
        // the frame with no completion and leaves the error count untouched.
        if (length != 0 && !memory.ReadBlock(QpGet64(wqe + 24), frame.data(), length)) continue;
        const uint32_t error = TakeError(faults.send_error_next);
        if (error == 0) board_.CountFrame(port_, true, length);
        if ((QpGet32(wqe) & kQpValid) != 0 && !faults.no_send_completion) {
            uint8_t cqe[16] = {};
            // Length fills the low 16 bits and the error starts at bit 16; 0x1000000 sets a send
            // apart from a receive. A good 60-byte frame gives 0x8100003C.
            QpPut32(cqe + 12, kQpValid | 0x1000000u | error << 16 | length);
            if (WriteCqe(NicId(), cqe, sizeof(cqe))) WriteCeqe(CqHandle(NicId()));
        }
        if (error == 0) wire_.Transmit(frame, Loopback());
    }
}

// A frame arriving: into the next posted receive buffer, while there is one
// and the frame fits it.
bool PortQueues::Receive(const ring::Frame& frame) {
    PhysicalSpace* memory = Memory();
    if (memory == nullptr || !qp_.exists || qp_.receive_credits == 0) return false;
    uint8_t wqe[kQpWqeBytes] = {};
    const uint64_t slot = qp_.receive_ring + uint64_t(qp_.receive_index) * kQpWqeBytes;
    // The receive WQE's first word is its buffer's capacity. Refusing here leaves the index and
    // credit alone, so the same buffer serves the next frame; 0xFFFF is the most the CQE's length
    // field holds.
    if (!memory->ReadBlock(slot, wqe, sizeof(wqe)) || frame.size() > QpGet32(wqe) || frame.size() > 0xFFFF) {
        return false;
    }
    qp_.receive_index = (qp_.receive_index + 1) % kQpRingWqes;
    --qp_.receive_credits;
    if (!frame.empty()) memory->WriteBlock(QpGet64(wqe + 8), frame.data(), frame.size());
    board_.CountFrame(port_, false, frame.size());
    uint8_t cqe[16] = {};
    // A 1514-byte frame gives 0x800005EA, or 0x800105EA with error code 1; in both cases the data
    // is already in the buffer and the frame counted.
    QpPut32(cqe + 12, kQpValid | TakeError(faults.receive_error_next) << 16 | static_cast<uint32_t>(frame.size()));
    if (WriteCqe(NicId(), cqe, sizeof(cqe))) WriteCeqe(CqHandle(NicId()));
    // The frame counts as accepted even when its CQE was lost for want of a credit.
    return true;
}

}  // namespace sim::queuepair
