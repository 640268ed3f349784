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

    // The VF's mailbox control register, in the layout the families' VFs
    // share. Write: 0x1 request (message sent), 0x2 acknowledge, 0x4 take the
    // buffer (a write without it lets go). Read: 0x4 VF owns, 0x8 PF owns,
    // 0x10 PF message, 0x20 PF acknowledged, 0x40 reset in progress, 0x80
    // reset done; the read clears 0x10, 0x20 and 0x80.
    uint32_t ReadVfControl(uint64_t now_ns);
    void WriteVfControl(uint32_t value);

    // The PF driver's interrupt: the VF wrote a message; and the VF driver's:
    // the PF wrote one.
    std::function<void()> on_vf_message;
    std::function<void()> on_pf_message;

private:
    uint64_t reset_until_ns_ = 0;
    bool reset_done_pending_ = false;
};

// A virtual function as its driver meets it, the part the families' VF
// models share: a register window, the function's control register (bit 26
// resets the function and clears itself) and the function's mailbox channel,
// which is the PF model's channel for the VF, or one of its own without a PF
// model. A family's VF model places the registers in its window.
class VfFunction {
public:
    static constexpr uint32_t kFunctionReset = 1u << 26;

    // Where the family puts the function control register, the mailbox
    // control register and the 16 message words.
    struct Layout {
        uint32_t function_control;
        uint32_t mailbox_control;
        uint32_t buffer;
    };

    VfFunction(Machine& machine, Layout layout, Channel* pf_channel)
        : machine_(machine), layout_(layout), pf_channel_(pf_channel) {}
    virtual ~VfFunction();
    VfFunction(const VfFunction&) = delete;
    VfFunction& operator=(const VfFunction&) = delete;

    Channel& channel() { return pf_channel_ != nullptr ? *pf_channel_ : own_channel_; }
    // How long a function reset keeps "reset in progress" up.
    uint64_t reset_duration_ns = 20'000;
    uint32_t resets = 0;

protected:
    // Registers the window at `base` with the family's register accessors.
    void AttachWindow(uintptr_t base, size_t length, std::function<uint32_t(uint32_t offset, unsigned width)> read,
                      std::function<void(uint32_t offset, unsigned width, uint32_t value)> write);
    // The shared registers by dword offset: false for any other offset.
    bool ReadShared(uint32_t offset, uint32_t* value);
    bool WriteShared(uint32_t offset, uint32_t value);
    uint64_t Now() const;

    Machine& machine_;

private:
    bool InBuffer(uint32_t offset) const {
        return offset >= layout_.buffer && offset < layout_.buffer + 4 * Channel::kWords;
    }

    Layout layout_;
    Channel* pf_channel_;
    Channel own_channel_;
    uintptr_t base_ = 0;
    uint32_t ctrl_ = 0;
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
