// The mailbox between a physical function and one of its virtual functions,
// as the hardware keeps it: a 16-word buffer both sides reach, the two
// ownership bits, the indications each side raises for the other, and the
// VF's function-level reset. Family models map their control registers onto
// these operations; the PF-side responder stands in for the PF's driver.
//
// Shared by every family with PF/VF mailboxes; a family adds only its
// register layout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::mailbox {

class Channel {
public:
    static constexpr unsigned kWords = 16;

    std::array<uint32_t, kWords> memory{};

    // Ownership. A side's claim succeeds unless the other side holds the
    // buffer; writing its control register without its own bit lets go.
    bool pf_owns = false;
    bool vf_owns = false;
    bool ClaimByPf();
    bool ClaimByVf();

    // Handing the buffer over.
    void PfSend();         // the PF wrote a message: the VF sees "PF message"
    void PfAcknowledge();  // the PF read the VF's message: the VF sees "PF acknowledged"
    void VfRequest();      // the VF wrote a message: the PF sees "VF message"
    void VfAcknowledge();  // the VF read the PF's message: the PF sees "VF acknowledged"

    // Indications for the VF (read-to-clear on the VF's side, except reset
    // in progress) and for the PF (write-1-to-clear on the PF's side).
    bool to_vf_message = false;
    bool to_vf_ack = false;
    bool to_pf_message = false;
    bool to_pf_ack = false;
    bool vf_was_reset = false;

    // The VF's function-level reset: the mailbox forgets its state, the VF
    // sees "reset in progress" for `duration_ns`, then "reset done" once,
    // and the PF learns that the VF was reset.
    void VfReset(uint64_t now_ns, uint64_t duration_ns);
    bool ResetInProgress(uint64_t now_ns) const { return now_ns < reset_until_ns_; }
    // "Reset done", consumed by the read that reports it.
    bool TakeResetDone(uint64_t now_ns);

    // The PF driver's interrupt: the VF wrote a message; and the VF driver's:
    // the PF wrote one.
    std::function<void()> on_vf_message;
    std::function<void()> on_pf_message;

private:
    uint64_t reset_until_ns_ = 0;
    bool reset_done_pending_ = false;
};

// The driver on the other side as a script: it takes a message when it
// arrives, acknowledges it (unless told not to) and answers it with the reply
// configured for the message type after that reply's delay, or never. The PF
// responder stands in for the PF's driver and answers the VF; the VF
// responder stands in for a VF's driver and answers the PF.
class Responder {
public:
    struct Reply {
        std::vector<uint32_t> words;  // at most 16
        uint64_t delay_ns = 0;
        bool never = false;
    };
    enum class Side { kPf, kVf };

    Responder(Machine& machine, Channel& channel, Side side);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool acknowledge = true;
    std::map<uint16_t, Reply> replies;  // by message type (bits 15:0 of word 0)
    Reply default_reply{{}, 0, true};   // for other types: none
    // Every message as it arrived, 16 words each.
    std::vector<std::vector<uint32_t>> received;

private:
    void OnMessage();
    bool Claim();
    Machine& machine_;
    Channel& channel_;
    Side side_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PfResponder : public Responder {
public:
    PfResponder(Machine& machine, Channel& channel) : Responder(machine, channel, Side::kPf) {}
};

class VfResponder : public Responder {
public:
    VfResponder(Machine& machine, Channel& channel) : Responder(machine, channel, Side::kVf) {}
};

}  // namespace sim::mailbox
