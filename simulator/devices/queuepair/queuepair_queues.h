// The queue engine of one queue-pair port, as the device runs it: the
// control queue pair's WQEs create and destroy the completion queues (CQs),
// the completion-event queue (CEQ) and the NIC queue pair; the NIC queue
// pair's send WQEs put frames on the wire and arriving frames fill the
// posted receive WQEs. Every answer is written to host memory before the
// doorbell write returns: a CQE on the queue's CQ (only with a credit from
// the CQ doorbell) and an 8-byte CEQE naming that CQ's handle.
//
// Each port has a queue engine. Writing the low half of the control-QP context
// address (indexed 0x00 + 8p, after 0x04 + 8p) makes the device read the
// 16-byte context (+0 must be 0x400) and take the control ring at +8; bit 8 of
// the queue status 0x40 + 8p tells it. A QP doorbell (MAC 0x40) for the
// control QP (ID = port, bit 23 set, count in bits 24-31) carries out the next
// WQEs of that ring: create/destroy CQ (3/5: entries in bits 16-31 of the
// command, owner and port in the argument; the control CQ sets status bit 9),
// create/destroy CEQ (22/24, status bit 11), create/destroy QP (0/2: only the
// port's NIC ID 16 or 18, with the NIC CQ present and a QP context whose +0 is
// 0x500 | port << 12); anything else answers error code 1, a bad argument 2, a
// missing queue 3. Each command writes a 32-byte control CQE (context echoed
// at +8, QP ID = port, error, flags 0x80000100 | opcode) and, when the CEQ
// existed before it, an 8-byte CEQE with the control CQ's handle, all before
// the doorbell write returns. CQEs need credits from the CQ doorbell (MAC
// 0x44: bit 29, owner in bits 0-14, credits in 16-28); without one the
// completion is lost (`lost_cqes`). The NIC QP's send doorbell takes send WQEs
// in order (length at +4, buffer at +24) and hands each frame to the port's
// `ring::FramePort` (`wire()`), looped when the PHY's 4.0xC000 bit 14 is set
// or the board's `loopback_plug[p]` is in (the driver's loopback mode 4 of a
// type-1 board writes nothing to the device, so the plug stands for it); a
// send WQE with bit 31 set gets a 16-byte CQE (valid, bit 24, length) and a
// CEQE naming the NIC CQ. Its receive doorbell (bit 23 clear) adds receive
// credits; an arriving frame takes the next receive WQE (buffer length at +0,
// address at +8) while there is a credit and it fits, and gets a CQE with its
// length and a CEQE. The port counters (port block 0x2100-0x218C, + 0x200 on
// port 1) clear when read; the model counts transmitted bytes (0x2100/0x2104)
// and frames (0x2108), received bytes (0x213C/0x2140) and frames (0x2144). The
// lane status reads the board's `lane_status[p]` (0xF, or what `lanes` gives)
// at 0x280C and `lane_sync[p]` (0x0F0F0000) at 0x2800 (port 1: 0x2A0C, 0x2A00)
// while the board's `link_up[p]` holds, 0 otherwise; the clause-45 PHY's
// 3.0x0021 bit 15 follows it and 7.0x0030 reads 0x19 until a test sets it.
// Faults on a port's engine (`queues(p).faults`): `error_next` (refused with
// error 5), `wrong_opcode_next`, `no_cqe_next`, `foreign_ceqe_next` (a CEQE
// naming no CQ), `no_send_completion`, and error completions: the next
// `send_error_next` send CQEs and `receive_error_next` receive CQEs carry
// `completion_error` (default 1) in bits 16-23, a failed send leaving its
// frame off the wire and a failed receive having written its frame all the
// same; and the wire's `drop_next` and `corrupt_next`. Limits: the
// controller's other opcodes do nothing; clause-22 cycles complete at once
// (the driver waits its 3 ms anyway); MDIO operations 2, 4 and 7 do nothing
// and set no done bit.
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
