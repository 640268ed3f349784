// The 40-gigabit PF's side of its virtual functions: the admin-queue
// register sets the PF holds for each VF, served by the firmware that
// serves the PF's own sets, and the switch elements a VF's traffic needs:
// VSIs added under the VEB (0x0210), their MAC/VLAN filters and their
// deletion.
#include <algorithm>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Field;
using adminq::Reply;

namespace vf_model {

// The register banks of the VFs' sets, in Field order; VF n at 4n.
constexpr uint32_t kVfBanks[10] = {0x80800, 0x81000, 0x81800, 0x82000, 0x82800,
                                   0x80C00, 0x81400, 0x81C00, 0x82400, 0x82C00};

constexpr uint16_t kPfSeid = 16;
constexpr uint16_t kSeidValid = 0x8000;
constexpr uint16_t kSeidMask = 0x7FFF;
constexpr size_t kVsiInfoBytes = 128;
constexpr uint16_t kVsisTotal = 384;

// MAC/VLAN filters: 16-byte elements (address, VLAN, flags, queue).
constexpr size_t kFilterElement = 16;
constexpr uint16_t kVlanMask = 0x0FFF;

struct Place {
    uint32_t vf;
    Field field;
};

std::optional<Place> PlaceOf(uint32_t offset) {
    for (unsigned i = 0; i < 10; ++i) {
        const uint32_t base = kVfBanks[i];
        if (offset >= base && offset < base + 4 * FortygigabitDevice::kVfQueueSets && offset % 4 == 0) {
            return Place{(offset - base) / 4, static_cast<Field>(i)};
        }
    }
    return std::nullopt;
}

// The elements of a MAC/VLAN command; false when its form is refused.
bool Filters(const Command& command, std::vector<FortygigabitDevice::VfFilter>* out) {
    const uint16_t count = command.desc.Word(adminq::mac_vlan::kElementCount);
    if ((command.desc.flags & adminq::kFlagBuffer) == 0 || count == 0 ||
        command.data.size() < count * kFilterElement) {
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* at = command.data.data() + i * kFilterElement;
        FortygigabitDevice::VfFilter filter{};
        std::copy(at, at + 6, filter.mac.begin());
        filter.vlan = static_cast<uint16_t>((at[6] | at[7] << 8) & kVlanMask);
        filter.flags = static_cast<uint16_t>(at[8] | at[9] << 8);
        filter.queue = static_cast<uint16_t>(at[10] | at[11] << 8);
        out->push_back(filter);
    }
    return true;
}

}  // namespace vf_model

adminq::QueuePair& FortygigabitDevice::vf_queue(uint32_t vf_number) {
    auto& pair = vf_queues_[vf_number];
    if (!pair) {
        pair = std::make_unique<adminq::QueuePair>(machine_, [this, vf_number](Command& command, Reply& reply) {
            serving_ = QueueSet::kVf;
            requester_ = 1;
            serving_vf_ = vf_number;
            Execute(command, reply);
            serving_vf_.reset();
        });
    }
    return *pair;
}

bool FortygigabitDevice::VfQueueRead(uint32_t offset, uint32_t* value) {
    auto place = vf_model::PlaceOf(offset);
    if (!place) return false;
    *value = vf_queue(place->vf).Read(place->field);
    return true;
}

bool FortygigabitDevice::VfQueueWrite(uint32_t offset, uint32_t value) {
    auto place = vf_model::PlaceOf(offset);
    if (!place) return false;
    vf_queue(place->vf).Write(place->field, value);
    return true;
}

// A VSI for a VF hangs under the switch's VEB or the PF; it needs its
// information block, a known connection type and type, and a VF the
// device has.
void FortygigabitDevice::AddVsi(Command& command, Reply&) {
    namespace vm = vf_model;
    Descriptor& desc = command.desc;
    const uint16_t uplink = desc.Word(adminq::vsi_by_seid::kSeid);
    const uint8_t connection = desc.Byte(adminq::vsi_by_seid::kConnectionType);
    const uint8_t vf_number = desc.Byte(adminq::vsi_by_seid::kVfNumber);
    const uint16_t flags = desc.Word(adminq::vsi_by_seid::kFlags);
    const bool uplink_known = uplink == vm::kPfSeid || (veb && uplink == veb->seid);
    if (!uplink_known || connection < 1 || connection > 3 || flags > 3 || vf_number >= kVfQueueSets ||
        (desc.flags & adminq::kFlagBuffer) == 0 || command.data.size() < vm::kVsiInfoBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    if (vf_vsis.size() >= kMaxVfVsis) {
        desc.retval = kRcNoMemory;
        return;
    }
    const uint16_t seid = next_vf_vsi_seid_++;
    vf_vsis[seid] = VfVsi{uplink, vf_number, connection, flags, {}};
    desc.SetWord(adminq::vsi_by_seid::kSeid, seid);
    desc.SetWord(adminq::vsi_by_seid::kVsiNumber, static_cast<uint16_t>(seid - 512));
    desc.SetWord(adminq::vsi_by_seid::kVsisAllocated, static_cast<uint16_t>(1 + vf_vsis.size()));
    desc.SetWord(adminq::vsi_by_seid::kVsisUnallocated, static_cast<uint16_t>(vm::kVsisTotal - 1 - vf_vsis.size()));
}

bool FortygigabitDevice::VfElementCommand(Command& command, Reply&) {
    namespace vm = vf_model;
    Descriptor& desc = command.desc;
    if (desc.opcode == adminq::opcode::kDeleteElement) {
        const uint16_t seid = desc.Word(adminq::delete_element::kSeid);
        if (vf_vsis.erase(seid) != 0) return true;
        // The VEB stays while VSIs hang under it.
        const bool veb_in_use = veb && seid == veb->seid &&
                                std::any_of(vf_vsis.begin(), vf_vsis.end(),
                                            [&](const auto& entry) { return entry.second.uplink == veb->seid; });
        if (veb_in_use) desc.retval = kRcBusy;
        return veb_in_use;
    }
    if (desc.opcode != adminq::opcode::kAddMacVlan && desc.opcode != adminq::opcode::kRemoveMacVlan) return false;
    const uint16_t target = desc.Word(adminq::mac_vlan::kVsiSeid);
    auto vsi = vf_vsis.find(static_cast<uint16_t>(target & vm::kSeidMask));
    if ((target & vm::kSeidValid) == 0 || vsi == vf_vsis.end()) return false;
    std::vector<VfFilter> filters;
    if (!vm::Filters(command, &filters)) {
        desc.retval = kRcInvalid;
        return true;
    }
    std::vector<VfFilter>& held = vsi->second.filters;
    auto same = [](const VfFilter& a, const VfFilter& b) { return a.mac == b.mac && a.vlan == b.vlan; };
    if (desc.opcode == adminq::opcode::kAddMacVlan) {
        if (held.size() + filters.size() > kMaxVfVsiFilters) {
            desc.retval = kRcNoMemory;
            return true;
        }
        for (const VfFilter& filter : filters) {
            auto found = std::find_if(held.begin(), held.end(), [&](const VfFilter& h) { return same(h, filter); });
            if (found != held.end()) {
                *found = filter;
            } else {
                held.push_back(filter);
            }
        }
        return true;
    }
    // All or none: a filter the VSI does not hold refuses the removal.
    for (const VfFilter& filter : filters) {
        if (std::none_of(held.begin(), held.end(), [&](const VfFilter& h) { return same(h, filter); })) {
            desc.retval = adminq::kRcNoEntry;
            return true;
        }
    }
    for (const VfFilter& filter : filters) {
        held.erase(std::remove_if(held.begin(), held.end(), [&](const VfFilter& h) { return same(h, filter); }),
                   held.end());
    }
    return true;
}

}  // namespace sim::fortygigabit
