// The resets a 40-gigabit driver asks for beside the core reset (global,
// embedded-firmware, PF), and the firmware's UDP tunnel table and RSS
// configuration commands.
#include <algorithm>
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Reply;

namespace reset_fields {
constexpr uint8_t kUdpProtocols = 3;
// RSS key and lookup table: the VSI number with its valid bit.
constexpr uint16_t kRssVsiValid = 0x8000;
constexpr uint16_t kRssVsiMask = 0x3FF;
constexpr size_t kRssKeyBytes = 52;
// The PF-table bit of 0x0B03 and the registers the firmware programs: the
// frames of the PF's one receiving VSI are hashed and looked up there
// (fortygigabit_rss.cpp).
constexpr uint16_t kRssPfTable = 0x1;
constexpr uint32_t kRssKeyRegisters = 0x244800;
constexpr uint32_t kRssLookupRegisters = 0x240000;
constexpr uint32_t kRssRegisterStride = 128;
constexpr size_t kRssPfEntries = 512;
}  // namespace reset_fields

// ---------------------------------------------------------------- resets

void FortygigabitDevice::RunReset(bool never_ends, uint64_t running_ns, uint64_t ready_ns) {
    if (never_ends) {
        reset_until_ = ready_at_ = UINT64_MAX;
    } else {
        StartEmpReset(running_ns, ready_ns);
    }
    machine_.Schedule(0, [this, alive = alive_] {
        if (*alive) DropAdminQueues();
    });
}

// A global reset resets the device's state, the alternate RAM's pending
// words applied with it.
void FortygigabitDevice::StartGlobalReset() {
    ++global_resets;
    alt_ram_pending = false;
    ApplyAutoload(0x3B);  // fortygigabit_selftest.cpp
    RunReset(global_reset_never_ends, global_reset_running_ns, global_reset_ready_ns);
}

void FortygigabitDevice::StartRequestedEmpReset() {
    ++emp_reset_requests;
    RunReset(emp_reset_never_ends, emp_reset_running_ns, emp_reset_ready_ns);
}

// The PF's own admin queue goes with its software reset; the Tools and VF
// sets stay. The switch elements the PF added go too: its switch is back to
// the PF and its main VSI, whose switch flags (information bytes 2-3) are
// clear again and whose promiscuous modes the host has not set, so a
// driver that reset the PF adds its VEB and sets its modes again.
void FortygigabitDevice::StartPfReset() {
    ++pf_resets;
    DropQueueSet(QueueSet::kPf);
    veb.reset();
    vf_vsis.clear();
    vsi_info[2] = 0;
    vsi_info[3] = 0;
    promiscuous = 0;
    promiscuous_given = false;
}

void FortygigabitDevice::DropQueueSet(QueueSet set) {
    adminq::QueuePair& pair = queue(set);
    for (adminq::Field field :
         {adminq::Field::kSendLength, adminq::Field::kReceiveLength, adminq::Field::kSendBaseLow,
          adminq::Field::kSendBaseHigh, adminq::Field::kReceiveBaseLow, adminq::Field::kReceiveBaseHigh,
          adminq::Field::kSendHead, adminq::Field::kSendTail, adminq::Field::kReceiveHead,
          adminq::Field::kReceiveTail}) {
        pair.Write(field, 0);
    }
}

// ---------------------------------------------------------------- UDP tunnels

void FortygigabitDevice::AddUdpTunnel(Command& command, Reply&) {
    namespace f = reset_fields;
    adminq::Descriptor& desc = command.desc;
    const uint16_t port = desc.Word(adminq::udp_tunnel::kPort);
    const uint8_t protocol = desc.Byte(adminq::udp_tunnel::kProtocol);
    if (protocol >= f::kUdpProtocols) {
        desc.retval = kRcInvalid;
        return;
    }
    for (const UdpTunnel& tunnel : udp_tunnels) {
        if (tunnel.used && tunnel.port == port) {
            desc.retval = kRcInvalid;
            return;
        }
    }
    for (size_t i = 0; i < udp_tunnels.size(); ++i) {
        if (udp_tunnels[i].used) continue;
        udp_tunnels[i] = {true, port, protocol};
        desc.SetByte(adminq::udp_tunnel::kIndex, static_cast<uint8_t>(i));
        return;
    }
    desc.retval = adminq::kRcNoSpace;
}

void FortygigabitDevice::DeleteUdpTunnel(Command& command, Reply&) {
    const uint8_t index = command.desc.Byte(adminq::udp_tunnel::kIndex);
    if (index >= udp_tunnels.size() || !udp_tunnels[index].used) {
        command.desc.retval = kRcInvalid;
        return;
    }
    udp_tunnels[index] = UdpTunnel{};
}

// ---------------------------------------------------------------- RSS

void FortygigabitDevice::SetRssKey(Command& command, Reply&) {
    namespace f = reset_fields;
    const uint16_t vsi = command.desc.Word(adminq::rss::kVsi);
    if ((vsi & f::kRssVsiValid) == 0 || command.data.size() != f::kRssKeyBytes) {
        command.desc.retval = kRcInvalid;
        return;
    }
    rss_keys[vsi & f::kRssVsiMask] = command.data;
    for (size_t i = 0; i < f::kRssKeyBytes; i += 4) {
        uint32_t value = 0;
        for (size_t b = 0; b < 4; ++b) value |= uint32_t{command.data[i + b]} << (8 * b);
        values_[f::kRssKeyRegisters + f::kRssRegisterStride * static_cast<uint32_t>(i / 4)] = value;
    }
}

void FortygigabitDevice::SetRssLut(Command& command, Reply&) {
    namespace f = reset_fields;
    const uint16_t vsi = command.desc.Word(adminq::rss::kVsi);
    if ((vsi & f::kRssVsiValid) == 0 || command.data.empty()) {
        command.desc.retval = kRcInvalid;
        return;
    }
    rss_luts[vsi & f::kRssVsiMask] = command.data;
    if ((command.desc.Word(adminq::rss::kTableType) & f::kRssPfTable) == 0) return;
    const size_t entries = std::min(command.data.size(), f::kRssPfEntries);
    for (size_t e = 0; e < entries; ++e) {
        uint32_t& word = values_[f::kRssLookupRegisters + f::kRssRegisterStride * static_cast<uint32_t>(e / 4)];
        const unsigned shift = 8 * static_cast<unsigned>(e % 4);
        word = (word & ~(0xFFu << shift)) | uint32_t{command.data[e]} << shift;
    }
}

}  // namespace sim::fortygigabit
