// The 40-gigabit firmware's prepare-start command (0x0110) and its
// EtherType filters (0x025A).
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace ethertype_fields {
// Checks each command's descriptor, then records what it asked for in the device. A refusal sets
// the descriptor's return code and leaves the device's state unchanged. An accepted filter also
// writes the table's occupancy back into the same descriptor.
constexpr uint8_t kStartRequest = 2;
constexpr uint16_t kMainVsiSeid = 512;  // the only VSI the switch holds
constexpr size_t kFilterRoom = 32;
}  // namespace ethertype_fields

void FortygigabitDevice::PrepareStart(Command& command, Reply&) {
    namespace f = ethertype_fields;
    if (command.desc.Byte(adminq::prepare_start::kRequest) != f::kStartRequest) {
        command.desc.retval = kRcInvalid;
        return;
    }
    ++prepare_starts;
}

void FortygigabitDevice::AddEtherTypeFilter(Command& command, Reply&) {
    namespace f = ethertype_fields;
    Descriptor& desc = command.desc;
    if (desc.Word(adminq::ethertype_filter::kSeid) != f::kMainVsiSeid) {
        desc.retval = kRcInvalid;
        return;
    }
    // The SEID is checked first, so a wrong one is answered as invalid even when the table is
    // full. This limit also keeps the free count below from going under zero.
    if (ethertype_filters.size() >= f::kFilterRoom) {
        desc.retval = kRcNoMemory;
        return;
    }
    EtherTypeFilter filter{};
    for (unsigned i = 0; i < 6; ++i) filter.mac[i] = desc.Byte(adminq::ethertype_filter::kMac + i);
    filter.ethertype = desc.Word(adminq::ethertype_filter::kEtherType);
    filter.flags = desc.Word(adminq::ethertype_filter::kFlags);
    filter.seid = desc.Word(adminq::ethertype_filter::kSeid);
    filter.queue = desc.Word(adminq::ethertype_filter::kQueue);
    ethertype_filters.push_back(filter);
    // Both counts are taken after the insertion, so they include the new filter: the first one
    // reports 1 used and 31 free.
    desc.SetWord(adminq::ethertype_filter::kUsed, static_cast<uint16_t>(ethertype_filters.size()));
    desc.SetWord(adminq::ethertype_filter::kFree, static_cast<uint16_t>(f::kFilterRoom - ethertype_filters.size()));
}

}  // namespace sim::fortygigabit
