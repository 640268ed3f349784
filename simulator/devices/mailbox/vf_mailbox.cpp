// The PF/VF mailbox channel and the scripted PF driver.
#include "devices/mailbox/vf_mailbox.h"

#include <algorithm>

#include "sim_machine.h"

namespace sim::mailbox {

// Models a 16-word buffer shared by two sides, with an ownership flag per side and indications for
// each direction. A sender claims the buffer, fills it and sends; sending releases ownership,
// raises an indication and calls the receiver's hook within the same call. VfFunction maps
// register accesses onto these operations, while Responder installs itself as one side's hook,
// copies the message out and schedules a scripted reply. A claim fails while the other side owns
// the buffer, so sending must release before it calls the hook.
bool Channel::ClaimByPf() {
    if (!vf_owns) pf_owns = true;
    return pf_owns;
}

bool Channel::ClaimByVf() {
    if (!pf_owns) vf_owns = true;
    return vf_owns;
}

// The indication is raised before the hook runs because the hook may clear it during this call;
// raised afterwards, it would stay set for a message already taken.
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

// The message words survive; only ownership and indications are dropped. With now 1000 and
// duration 20000, the reset is in progress through 20999 and over from 21000.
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

namespace {
constexpr uint32_t VF_REQUEST = 1u << 0;
constexpr uint32_t VF_ACK = 1u << 1;
constexpr uint32_t VF_OWNS = 1u << 2;
constexpr uint32_t VF_PF_OWNS = 1u << 3;
constexpr uint32_t VF_PF_MESSAGE = 1u << 4;
constexpr uint32_t VF_PF_ACK = 1u << 5;
constexpr uint32_t VF_RESET_IN_PROGRESS = 1u << 6;
constexpr uint32_t VF_RESET_DONE = 1u << 7;
}  // namespace

uint32_t Channel::ReadVfControl(uint64_t now_ns) {
    uint32_t value = (vf_owns ? VF_OWNS : 0) | (pf_owns ? VF_PF_OWNS : 0);
    if (to_vf_message) value |= VF_PF_MESSAGE;
    if (to_vf_ack) value |= VF_PF_ACK;
    if (ResetInProgress(now_ns)) value |= VF_RESET_IN_PROGRESS;
    // Must be asked on each read: the first read at or after the end time consumes the pending
    // flag, so this bit never appears together with reset in progress.
    if (TakeResetDone(now_ns)) value |= VF_RESET_DONE;
    to_vf_message = false;
    to_vf_ack = false;
    return value;
}

// Request and acknowledge both release the VF's hold, so the ownership bit is handled last.
// Writing 0x5 sends first and then tries to take the buffer back, which fails if the PF still
// holds it.
void Channel::WriteVfControl(uint32_t value) {
    if ((value & VF_REQUEST) != 0) VfRequest();
    if ((value & VF_ACK) != 0) VfAcknowledge();
    if ((value & VF_OWNS) != 0) {
        ClaimByVf();
    } else {
        vf_owns = false;
    }
}

VfFunction::~VfFunction() {
    // A base of zero means no window was attached, so there is nothing to remove.
    if (base_ == 0) return;
    auto& windows = machine_.memory_windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [this](const Machine::MemoryWindow& window) { return window.base == base_; }),
                  windows.end());
}

void VfFunction::AttachWindow(uintptr_t base, size_t length,
                              std::function<uint32_t(uint32_t offset, unsigned width)> read,
                              std::function<void(uint32_t offset, unsigned width, uint32_t value)> write) {
    base_ = base;
    Machine::MemoryWindow window;
    window.base = base;
    window.length = length;
    window.read = [read](uint64_t offset, unsigned width) { return read(static_cast<uint32_t>(offset), width); };
    window.write = [write](uint64_t offset, unsigned width, uint64_t value) {
        write(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
    };
    machine_.memory_windows.push_back(window);
}

// Reading mailbox control has side effects, since it clears indications. Buffer offsets become
// word indexes: buffer + 0x3C gives word 15, and buffer + 0x40 is already outside.
bool VfFunction::ReadShared(uint32_t offset, uint32_t* value) {
    if (offset == layout_.function_control) {
        *value = ctrl_;
    } else if (offset == layout_.mailbox_control) {
        *value = channel().ReadVfControl(Now());
    } else if (InBuffer(offset)) {
        *value = channel().memory[(offset - layout_.buffer) / 4];
    } else {
        return false;
    }
    return true;
}

bool VfFunction::WriteShared(uint32_t offset, uint32_t value) {
    if (offset == layout_.function_control) {
        // The reset bit clears itself once the reset has started.
        if ((value & kFunctionReset) != 0) {
            ++resets;
            channel().VfReset(Now(), reset_duration_ns);
        }
        ctrl_ = value & ~kFunctionReset;
    } else if (offset == layout_.mailbox_control) {
        channel().WriteVfControl(value);
    } else if (InBuffer(offset)) {
        channel().memory[(offset - layout_.buffer) / 4] = value;
    } else {
        return false;
    }
    return true;
}

uint64_t VfFunction::Now() const { return machine_.clock.Now(); }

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
    // Copied before the acknowledgement, which gives up the buffer and lets the other side
    // overwrite it.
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
    // The message has still been recorded, and acknowledged if configured.
    if (reply.never) return;
    // The scheduled reply can outlive this responder, so it checks this weak reference before
    // touching any member.
    std::weak_ptr<bool> alive = alive_;
    machine_.Schedule(reply.delay_ns, [this, alive, pf, words = reply.words] {
        if (alive.expired() || !*alive.lock() || !Claim()) return;
        // At most 16 words are copied; a 3-word reply leaves words 3 to 15 as they were.
        std::copy_n(words.begin(), std::min<size_t>(words.size(), Channel::kWords), channel_.memory.begin());
        if (pf) channel_.PfSend();
        else channel_.VfRequest();
    });
}

}  // namespace sim::mailbox
