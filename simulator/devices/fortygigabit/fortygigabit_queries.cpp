// The 40-gigabit firmware's prepare-start command (0x0110) and its
// EtherType filters (0x025A).
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace ethertype_fields {
constexpr unsigned kRequest = 16;  // 0x0110: 2 asks for the port's start
constexpr uint8_t kStartRequest = 2;
constexpr unsigned kMac = 16;      // 0x025A
constexpr unsigned kEtherType = 22;
constexpr unsigned kFlags = 24;
constexpr unsigned kSeid = 26;
constexpr unsigned kQueue = 28;
constexpr unsigned kUsed = 16;     // the answer's counters
constexpr unsigned kFree = 18;
constexpr uint16_t kMainVsiSeid = 512;  // the only VSI the switch holds
constexpr size_t kFilterRoom = 32;
}  // namespace ethertype_fields

void FortygigabitDevice::PrepareStart(Command& command, Reply&) {
    namespace f = ethertype_fields;
    if (command.desc.Byte(f::kRequest) != f::kStartRequest) {
        command.desc.retval = kRcInvalid;
        return;
    }
    ++prepare_starts;
}

void FortygigabitDevice::AddEtherTypeFilter(Command& command, Reply&) {
    namespace f = ethertype_fields;
    Descriptor& desc = command.desc;
    if (desc.Word(f::kSeid) != f::kMainVsiSeid) {
        desc.retval = kRcInvalid;
        return;
    }
    if (ethertype_filters.size() >= f::kFilterRoom) {
        desc.retval = kRcNoMemory;
        return;
    }
    EtherTypeFilter filter{};
    for (unsigned i = 0; i < 6; ++i) filter.mac[i] = desc.Byte(f::kMac + i);
    filter.ethertype = desc.Word(f::kEtherType);
    filter.flags = desc.Word(f::kFlags);
    filter.seid = desc.Word(f::kSeid);
    filter.queue = desc.Word(f::kQueue);
    ethertype_filters.push_back(filter);
    desc.SetWord(f::kUsed, static_cast<uint16_t>(ethertype_filters.size()));
    desc.SetWord(f::kFree, static_cast<uint16_t>(f::kFilterRoom - ethertype_filters.size()));
}

}  // namespace sim::fortygigabit
