// The port and VSI counters of a 40-gigabit port and the main VSI's receive
// filters: MAC/VLAN filter elements and promiscuous modes.
#include <algorithm>
#include <cstring>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace stats_model {

// The counters' register block: the port counters from 0x300000, the VSI
// counters up to 0x370000.
constexpr uint32_t kCountersFirst = 0x300000;
constexpr uint32_t kCountersEnd = 0x370000;

constexpr uint16_t kMainVsiSeid = 512;
constexpr uint16_t kSeidValid = 0x8000;

// The MAC/VLAN commands' 16-byte elements (address, VLAN, flags).
constexpr size_t kElementSize = 16;
constexpr uint16_t kVlanMask = 0x0FFF;

constexpr uint16_t kKnownBits = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x8000;

// The elements of a MAC/VLAN command, or none when its form is refused.
bool Elements(Command& command, std::vector<FortygigabitDevice::MacVlanFilter>* out) {
    const Descriptor& desc = command.desc;
    const uint16_t count = desc.Word(adminq::mac_vlan::kElementCount);
    if (desc.Word(adminq::mac_vlan::kVsiSeid) != (kMainVsiSeid | kSeidValid) ||
        (desc.flags & adminq::kFlagBuffer) == 0 || count == 0 ||
        command.data.size() < count * kElementSize) {
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* at = command.data.data() + i * kElementSize;
        FortygigabitDevice::MacVlanFilter filter{};
        std::copy(at, at + 6, filter.mac.begin());
        filter.vlan = static_cast<uint16_t>((at[6] | at[7] << 8) & kVlanMask);
        filter.flags = static_cast<uint16_t>(at[8] | at[9] << 8);
        // The add form names the queue its frames go to (the remove form
        // has its flags in byte 8 only and reserved bytes there).
        if (desc.opcode == adminq::opcode::kAddMacVlan) filter.queue = static_cast<uint16_t>(at[10] | at[11] << 8);
        out->push_back(filter);
    }
    return true;
}

bool SameFilter(const FortygigabitDevice::MacVlanFilter& a, const FortygigabitDevice::MacVlanFilter& b) {
    return a.mac == b.mac && a.vlan == b.vlan;
}

}  // namespace stats_model

void FortygigabitDevice::MoveCounter(uint32_t offset, uint64_t frames, unsigned bits) {
    const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    uint64_t value = values_.Get(offset);
    if (bits > 32) value |= uint64_t(values_.Get(offset + 4)) << 32;
    value = (value + frames) & mask;
    values_[offset] = static_cast<uint32_t>(value);
    if (bits > 32) values_[offset + 4] = static_cast<uint32_t>(value >> 32);
}

// The counters only count; the host's writes leave them.
bool FortygigabitDevice::StatsWrite(uint32_t offset) {
    return offset >= stats_model::kCountersFirst && offset < stats_model::kCountersEnd;
}

// All elements or none: a full table or a malformed command adds nothing.
void FortygigabitDevice::AddMacVlan(Command& command, Reply&) {
    namespace sm = stats_model;
    std::vector<MacVlanFilter> added;
    if (!sm::Elements(command, &added)) {
        command.desc.retval = kRcInvalid;
        return;
    }
    std::vector<MacVlanFilter> table = macvlan_filters;
    for (const MacVlanFilter& filter : added) {
        auto same = [&](const MacVlanFilter& held) { return sm::SameFilter(held, filter); };
        auto found = std::find_if(table.begin(), table.end(), same);
        if (found != table.end()) {
            *found = filter;
        } else {
            table.push_back(filter);
        }
    }
    if (table.size() > kMaxMacVlanFilters) {
        command.desc.retval = kRcNoMemory;
        return;
    }
    // A dropping fault: the last elements taken are forgotten, answered as taken.
    for (; macvlan_drop_next > 0 && !table.empty(); --macvlan_drop_next) table.pop_back();
    macvlan_filters = std::move(table);
}

// Removes the elements the table holds; one it does not hold fails the
// command, the others still go.
void FortygigabitDevice::RemoveMacVlan(Command& command, Reply&) {
    namespace sm = stats_model;
    std::vector<MacVlanFilter> removed;
    if (!sm::Elements(command, &removed)) {
        command.desc.retval = kRcInvalid;
        return;
    }
    bool missing = false;
    for (const MacVlanFilter& filter : removed) {
        auto same = [&](const MacVlanFilter& held) { return sm::SameFilter(held, filter); };
        auto found = std::find_if(macvlan_filters.begin(), macvlan_filters.end(), same);
        if (found == macvlan_filters.end()) {
            missing = true;
            continue;
        }
        macvlan_filters.erase(found);
    }
    if (missing) command.desc.retval = adminq::kRcNoEntry;
}

// The modes the valid bits name take the mode bits' values; the others stay.
void FortygigabitDevice::SetVsiPromiscuous(Command& command, Reply&) {
    namespace sm = stats_model;
    Descriptor& desc = command.desc;
    const uint16_t valid = desc.Word(adminq::promiscuous_modes::kValidBits);
    const uint16_t mode = desc.Word(adminq::promiscuous_modes::kModeBits);
    if ((desc.Word(adminq::promiscuous_modes::kSeid) & ~sm::kSeidValid) != sm::kMainVsiSeid || valid == 0 ||
        (valid & ~sm::kKnownBits) != 0 || (mode & ~valid) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    promiscuous = static_cast<uint16_t>((promiscuous & ~valid) | (mode & valid));
    promiscuous_given = true;
}

}  // namespace sim::fortygigabit
