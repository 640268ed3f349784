// The switch host-interface endpoint's mailboxes and data-path reset: the
// PF-VF mailbox memory a VF function shares with its PF, the control
// registers' request and acknowledge bits, and the switch manager that
// answers the PF's switch-manager mailbox.
#include "devices/switchhost/switchhost_device.h"

namespace sim::switchhost {

namespace {

constexpr uint32_t kShDataPath = 0x20C3;
constexpr uint32_t kShDataPathReset = 0x20000000u;
constexpr uint32_t kShDataPathBusy = 0x88;
constexpr uint32_t kShResetDone = 0x13000;
constexpr uint32_t kShResetDoneBit = 0x100;
constexpr uint32_t kShPfVfMemory = 0x18000;
constexpr uint32_t kShPfVfControl = 0x18800;
constexpr uint32_t kShVfControl = 0x10;
constexpr uint32_t kShVfMemory = 0x20;
constexpr uint32_t kShSmControl = 0x18842;
constexpr uint32_t kShSmHalf = 0x18400;  // the switch manager's half
constexpr uint32_t kShPfSmHalf = 0x18600;
constexpr uint32_t kShSmIndices = 511;
constexpr uint32_t kShReq = 0x2;
constexpr uint32_t kShAck = 0x4;
constexpr uint32_t kShReqSeen = 0x8;
constexpr uint32_t kShAckSeen = 0x10;

uint16_t ShSmNext(uint16_t index) { return static_cast<uint16_t>(index % kShSmIndices + 1); }

uint32_t ShTlvDwords(uint32_t header) { return 1 + ((header >> 20) + 3) / 4; }

}  // namespace

// A request (bit 1) written on one side shows as bit 3 on the other, an
// acknowledge (bit 2) as bit 4; bits 3 and 4 clear when written as ones;
// the rest is kept as written.
void SwitchHostDevice::ControlBits(uint32_t& own, uint32_t& peer, uint32_t value) {
    constexpr uint32_t seen = kShReqSeen | kShAckSeen;
    own = (own & seen & ~value) | (value & ~(kShReq | kShAck | seen));
    if ((value & kShReq) != 0) peer |= kShReqSeen;
    if ((value & kShAck) != 0) peer |= kShAckSeen;
}

bool SwitchHostDevice::HostInterfaceRead(uint32_t index, uint32_t* value) {
    if (pf_ != nullptr) {
        if (index >= kShVfMemory && index < kShVfMemory + 16) {
            *value = pf_->ReadRegister(kShPfVfMemory + 16 * vf_index_ + (index - kShVfMemory));
            return true;
        }
        if (index == kShVfControl) {
            *value = vf_control_;
            return true;
        }
        return false;
    }
    if (index == kShDataPath) {
        *value = Peek(index) | (faults.data_path_busy ? kShDataPathBusy : 0);
        return true;
    }
    return false;
}

bool SwitchHostDevice::HostInterfaceWrite(uint32_t index, uint32_t value) {
    if (pf_ != nullptr) {
        if (index >= kShVfMemory && index < kShVfMemory + 16) {
            pf_->WriteRegister(kShPfVfMemory + 16 * vf_index_ + (index - kShVfMemory), value);
            return true;
        }
        if (index == kShVfControl) {
            ControlBits(vf_control_, pf_->registers_[kShPfVfControl + vf_index_], value);
            return true;
        }
        return false;
    }
    if (index >= kShPfVfControl && index < kShPfVfControl + 64) {
        // The VF's side sees the bits when a VF function is linked.
        SwitchHostDevice* vf = vfs_[index - kShPfVfControl];
        uint32_t unlinked = 0;
        ControlBits(registers_[index], vf != nullptr ? vf->vf_control_ : unlinked, value);
        return true;
    }
    if (index == kShSmControl) {
        ControlBits(registers_[index], sm_control_peer_, value);
        return true;
    }
    if (index == kShDataPath && value == kShDataPathReset) {
        registers_[index] = value;
        if (!faults.reset_never_completes) registers_[kShResetDone] |= kShResetDoneBit;
        return true;
    }
    if (index == kShPfSmHalf) {
        registers_[index] = value;
        if (!config_.sim_mode) SmAnswer(value);
        return true;
    }
    return false;
}

// ---- the switch manager ----

void SwitchHostDevice::SmSendPortVlan(uint32_t value) {
    const uint32_t message[] = {0x400u | 0x10000u | 8u << 20, 13u | 4u << 20, value};
    manager.outgoing.insert(manager.outgoing.end(), std::begin(message), std::end(message));
}

void SwitchHostDevice::SmTake(const std::vector<uint32_t>& message) {
    manager.received.push_back(message);
    const uint32_t id = message[0] & 0xFFFF;
    if (id == 0x100) {
        const uint32_t reply[] = {0x100u | 0x10000u | 8u << 20, 1u | 4u << 20, manager.lport_map};
        manager.outgoing.insert(manager.outgoing.end(), std::begin(reply), std::end(reply));
    } else if (manager.error_records && (id == 1 || id == 2 || id == 0x200 || id == 0x201)) {
        const uint32_t reply[] = {id | 0x10000u | 32u << 20, 0u | 28u << 20, manager.error_status,
                                  0x11111111u * id, 0x22, 0x33, 0x44, 0x55, 0x66};
        manager.outgoing.insert(manager.outgoing.end(), std::begin(reply), std::end(reply));
    }
}

// Waiting messages go out once the PF has taken everything sent before.
void SwitchHostDevice::SmFlush(uint16_t pf_head) {
    if (pf_head != manager.tail || manager.outgoing.empty()) return;
    if (manager.outgoing.size() >= kShSmIndices) return;
    for (uint32_t word : manager.outgoing) {
        registers_[kShSmHalf + manager.tail] = word;
        manager.tail = ShSmNext(manager.tail);
    }
    manager.outgoing.clear();
    registers_[kShSmControl] |= kShReqSeen;  // the PF is asked to look
}

// Answers each header the PF writes: version 0 restarts the conversation,
// version 1 carries data and acknowledgements both ways.
void SwitchHostDevice::SmAnswer(uint32_t header) {
    if (faults.sm_silent) return;
    SwitchManager& sm = manager;
    if (faults.sm_wrong_version) {
        registers_[kShSmHalf] = 1u | 2u << 12 | 1u << 16;
        return;
    }
    const uint32_t version = header >> 12 & 0xF;
    const uint16_t pf_tail = static_cast<uint16_t>(header & 0xFFF);
    const uint16_t pf_head = static_cast<uint16_t>(header >> 16 & 0xFFF);
    if ((header >> 28) != 0 || version == 0) {
        sm.open = false;
        sm.head = 1;
        sm.tail = 1;
        sm.partial.clear();
        registers_[kShSmHalf] = 1u | 1u << 16;
        return;
    }
    sm.open = true;
    while (pf_tail >= 1 && pf_tail <= kShSmIndices && sm.head != pf_tail) {
        sm.partial.push_back(Peek(kShPfSmHalf + sm.head));
        sm.head = ShSmNext(sm.head);
        if (sm.partial.size() >= ShTlvDwords(sm.partial[0])) {
            SmTake(sm.partial);
            sm.partial.clear();
        }
    }
    SmFlush(pf_head);
    registers_[kShSmHalf] = sm.tail | 1u << 12 | uint32_t(sm.head) << 16;
}

}  // namespace sim::switchhost
