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

PfResponder::PfResponder(Machine& machine, Channel& channel) : machine_(machine), channel_(channel) {
    channel_.on_vf_message = [this] { OnMessage(); };
}

PfResponder::~PfResponder() {
    *alive_ = false;
    channel_.on_vf_message = nullptr;
}

// As the PF's driver does it: take the buffer, read the message, acknowledge
// (which hands the buffer back), and later write the reply and send it.
void PfResponder::OnMessage() {
    if (!channel_.ClaimByPf()) return;
    received.emplace_back(channel_.memory.begin(), channel_.memory.end());
    channel_.to_pf_message = false;
    if (acknowledge) {
        channel_.PfAcknowledge();
    } else {
        channel_.pf_owns = false;
    }
    const uint16_t type = static_cast<uint16_t>(received.back()[0]);
    auto found = replies.find(type);
    const Reply reply = found != replies.end() ? found->second : default_reply;
    if (reply.never) return;
    std::weak_ptr<bool> alive = alive_;
    machine_.Schedule(reply.delay_ns, [this, alive, words = reply.words] {
        if (alive.expired() || !*alive.lock() || !channel_.ClaimByPf()) return;
        std::copy_n(words.begin(), std::min<size_t>(words.size(), Channel::kWords), channel_.memory.begin());
        channel_.PfSend();
    });
}

}  // namespace sim::mailbox
