// The PF/VF mailbox channel and the scripted PF driver.
#include "devices/mailbox/vf_mailbox.h"

#include <algorithm>

#include "sim_machine.h"

namespace sim::mailbox {

bool Channel::ClaimByPf() {
    if (!vf_owns) pf_owns = true;
    return pf_owns;
}

bool Channel::ClaimByVf() {
    if (!pf_owns) vf_owns = true;
    return vf_owns;
}

void Channel::PfSend() {
    pf_owns = false;
    to_vf_message = true;
    if (on_pf_message) on_pf_message();
}

void Channel::PfAcknowledge() {
    pf_owns = false;
    to_vf_ack = true;
}

void Channel::VfRequest() {
    vf_owns = false;
    to_pf_message = true;
    if (on_vf_message) on_vf_message();
}

void Channel::VfAcknowledge() {
    vf_owns = false;
    to_pf_ack = true;
}

void Channel::VfReset(uint64_t now_ns, uint64_t duration_ns) {
    pf_owns = false;
    vf_owns = false;
    to_vf_message = false;
    to_vf_ack = false;
    to_pf_message = false;
    to_pf_ack = false;
    vf_was_reset = true;
    reset_until_ns_ = now_ns + duration_ns;
    reset_done_pending_ = true;
}

bool Channel::TakeResetDone(uint64_t now_ns) {
    if (!reset_done_pending_ || ResetInProgress(now_ns)) return false;
    reset_done_pending_ = false;
    return true;
}

Responder::Responder(Machine& machine, Channel& channel, Side side)
    : machine_(machine), channel_(channel), side_(side) {
    (side_ == Side::kPf ? channel_.on_vf_message : channel_.on_pf_message) = [this] { OnMessage(); };
}

Responder::~Responder() {
    *alive_ = false;
    (side_ == Side::kPf ? channel_.on_vf_message : channel_.on_pf_message) = nullptr;
}

bool Responder::Claim() { return side_ == Side::kPf ? channel_.ClaimByPf() : channel_.ClaimByVf(); }

// As the driver does it: take the buffer, read the message, acknowledge
// (which hands the buffer back), and later write the reply and send it.
void Responder::OnMessage() {
    if (!Claim()) return;
    const bool pf = side_ == Side::kPf;
    received.emplace_back(channel_.memory.begin(), channel_.memory.end());
    (pf ? channel_.to_pf_message : channel_.to_vf_message) = false;
    if (acknowledge) {
        if (pf) channel_.PfAcknowledge();
        else channel_.VfAcknowledge();
    } else {
        (pf ? channel_.pf_owns : channel_.vf_owns) = false;
    }
    const uint16_t type = static_cast<uint16_t>(received.back()[0]);
    auto found = replies.find(type);
    const Reply reply = found != replies.end() ? found->second : default_reply;
    if (reply.never) return;
    std::weak_ptr<bool> alive = alive_;
    machine_.Schedule(reply.delay_ns, [this, alive, pf, words = reply.words] {
        if (alive.expired() || !*alive.lock() || !Claim()) return;
        std::copy_n(words.begin(), std::min<size_t>(words.size(), Channel::kWords), channel_.memory.begin());
        if (pf) channel_.PfSend();
        else channel_.VfRequest();
    });
}

}  // namespace sim::mailbox
