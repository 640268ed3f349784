// The queue engine of one queue-pair port, as the device runs it: the control
// queue pair's WQEs create and destroy the completion queues, the
// completion-event queue and the NIC queue pair, whose send WQEs put frames on
// the wire while arriving frames fill its receive WQEs. Its limits:
// docs/family-queue-pair.md.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "devices/ring/frame_port.h"

namespace sim {
class PhysicalSpace;
}

namespace sim::queuepair {

class Board;

// Faults a test switches on for the next control commands or for good.
struct QueueFaults {
    uint32_t error_next = 0;          // commands answered with an error code, not carried out
    uint32_t wrong_opcode_next = 0;   // control CQEs carrying another opcode
    uint32_t no_cqe_next = 0;         // commands carried out without a CQE (nor CEQE)
    uint32_t foreign_ceqe_next = 0;   // CEQEs naming no CQ of the port
    bool no_send_completion = false;  // send CQEs are never written
    // Error completions: the next send CQEs report `completion_error` and
    // their frames never reach the wire; the next receive CQEs report it
    // for frames that did land in their buffers.
    uint32_t send_error_next = 0;
    uint32_t receive_error_next = 0;
    uint8_t completion_error = 0x01;
};

// One executed control WQE: its opcode, argument word and ring slot.
struct ControlCommand {
    uint32_t opcode;
    uint32_t argument;
    uint32_t slot;
    bool operator==(const ControlCommand&) const = default;
};

class PortQueues {
public:
    PortQueues(Board& board, unsigned port);

    void ContextWritten(uint64_t address);  // the control-QP context's low half was written
    void QpDoorbell(uint32_t value);
    void CqDoorbell(uint32_t value);

    ring::FramePort& wire() { return wire_; }
    uint32_t NicId() const { return port_ == 0 ? 16 : 18; }
    uint32_t CqHandle(uint32_t owner) const;
    uint32_t CqCredits(uint32_t owner) const;  // CQEs the owner's CQ may still take
    bool QueuePairExists() const { return qp_.exists; }
    uint32_t receive_credits() const { return qp_.receive_credits; }

    QueueFaults faults;
    std::vector<ControlCommand> commands;  // every control WQE carried out, in order
    uint32_t lost_cqes = 0;                // completions without a credit

private:
    struct Cq {
        uint64_t ring = 0;
        uint32_t entries = 0;
        uint32_t entry_bytes = 0;
        uint32_t handle = 0;
        uint32_t credits = 0;
        uint32_t producer = 0;
    };
    struct Qp {
        bool exists = false;
        uint64_t send_ring = 0;
        uint64_t receive_ring = 0;
        uint32_t send_index = 0;
        uint32_t receive_index = 0;
        uint32_t receive_credits = 0;
    };

    PhysicalSpace* Memory() const;
    void Execute(const uint8_t* wqe, uint32_t slot);
    uint32_t Carry(uint32_t opcode, uint32_t command, uint32_t argument, const uint8_t* wqe);
    bool WriteCqe(uint32_t owner, const uint8_t* cqe, uint32_t bytes);
    void WriteCeqe(uint32_t handle);
    void SetStatus(uint32_t bit, bool on);
    uint32_t TakeError(uint32_t& count);
    void Send(uint32_t count);
    bool Receive(const ring::Frame& frame);
    bool Loopback() const;

    Board& board_;
    unsigned port_;
    uint64_t control_ring_ = 0;
    uint32_t control_index_ = 0;
    bool control_ready_ = false;
    std::map<uint32_t, Cq> cqs_;  // by owner ID
    bool ceq_exists_ = false;
    uint64_t ceq_ring_ = 0;
    uint32_t ceq_size_ = 0;
    uint32_t ceq_producer_ = 0;
    Qp qp_;
    ring::FramePort wire_;
};

}  // namespace sim::queuepair
