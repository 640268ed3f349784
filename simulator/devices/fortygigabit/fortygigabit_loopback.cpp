// The 40-gigabit firmware's loopback command and the switch elements a
// loopback uses: updates of the main VSI's parameters and the one VEB the
// port's switch may put between the PF and its main VSI. The MAC loopback
// registers (0x1E2000, 0x1E3050, 0x8C260 + 4 x port) and the line loopback
// registers (0x1E24E0, 0x1E3550) are plain registers: a looped frame needs
// the transmit and receive queues, which are not modelled here.
#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace loopback_model {

// The switch as the configuration reports it (see GetSwitchConfiguration).
constexpr uint16_t kPfSeid = 16;
constexpr uint16_t kMainVsiSeid = 512;
constexpr uint16_t kVebSeid = 288;  // the SEID the firmware gives a new VEB
constexpr uint16_t kSwitchId = 1;

// The sections of the information block an update may carry.
struct Section {
    uint16_t bit;
    unsigned first, length;
};
constexpr Section kSections[] = {{0x01, 2, 2}, {0x02, 6, 1}, {0x04, 8, 6}, {0x40, 62, 2}};

// 0x0230 add VEB; 0x0232 get VEB parameters.

// 0x0618: p16 the mode, p17 its type; p18 a third value, given when p19 is 1.

}  // namespace loopback_model

// The main VSI only, with its whole information block in the buffer.
void FortygigabitDevice::UpdateVsiParameters(Command& command, Reply&) {
    namespace lb = loopback_model;
    Descriptor& desc = command.desc;
    if (desc.Word(adminq::vsi_by_seid::kSeid) != lb::kMainVsiSeid || (desc.flags & adminq::kFlagBuffer) == 0 ||
        command.data.size() < vsi_info.size()) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint16_t valid = static_cast<uint16_t>(command.data[0] | command.data[1] << 8);
    for (const auto& section : lb::kSections) {
        if ((valid & section.bit) == 0) continue;
        std::copy(command.data.begin() + section.first, command.data.begin() + section.first + section.length,
                  vsi_info.begin() + section.first);
        if (section.bit == 0x04) vlan_section_given = true;
    }
    ++vsi_updates;
    desc.SetWord(adminq::vsi_by_seid::kVsisAllocated, 1);
    desc.SetWord(adminq::vsi_by_seid::kVsisUnallocated, 383);
}

// A VEB joins the PF (uplink) to the main VSI (downlink), or floats with
// neither; the switch has room for one.
void FortygigabitDevice::AddVeb(Command& command, Reply&) {
    namespace lb = loopback_model;
    Descriptor& desc = command.desc;
    const uint16_t uplink = desc.Word(adminq::add_veb::kUplinkSeid);
    const uint16_t downlink = desc.Word(adminq::add_veb::kDownlinkSeid);
    const bool floating = uplink == 0 && downlink == 0;
    if (!floating && (uplink != lb::kPfSeid || downlink != lb::kMainVsiSeid)) {
        desc.retval = kRcInvalid;
        return;
    }
    if (veb) {
        desc.retval = kRcNoMemory;
        return;
    }
    veb = Veb{lb::kVebSeid, uplink, downlink, desc.Word(adminq::add_veb::kFlags),
              desc.Byte(adminq::add_veb::kTrafficClasses)};
    ++vebs_added;
    desc.SetWord(adminq::add_veb::kNewSeid, lb::kVebSeid);
}

void FortygigabitDevice::GetVebParameters(Command& command, Reply&) {
    namespace lb = loopback_model;
    Descriptor& desc = command.desc;
    if (!veb || desc.Word(adminq::get_veb_parameters::kSeid) != veb->seid) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    desc.SetWord(adminq::get_veb_parameters::kSwitchId, lb::kSwitchId);
    desc.SetByte(adminq::get_veb_parameters::kFlags, static_cast<uint8_t>(veb->flags & 0x1u));
    desc.SetWord(adminq::get_veb_parameters::kVebsUsed, 1);
    desc.SetWord(adminq::get_veb_parameters::kVebsFree, 0);
}

// Of the switch's elements only a VEB may go.
void FortygigabitDevice::DeleteElement(Command& command, Reply&) {
    namespace lb = loopback_model;
    Descriptor& desc = command.desc;
    if (!veb || desc.Word(adminq::delete_element::kSeid) != veb->seid) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    veb.reset();
}

// The firmware's MAC loopback (1) and none (0) show in the link record's
// loopback byte; the external loopback codes are taken but change nothing
// this model shows. Other codes and types are refused.
// The form with a third value (p19 = 1, the value 1-3 in p18) takes modes
// 0, 1 and 3 with types 0 and 1; it changes nothing this model shows. A
// third value without its flag, or a flag other than 0 and 1, is refused.
void FortygigabitDevice::SetLoopback(Command& command, Reply&) {
    namespace lb = loopback_model;
    Descriptor& desc = command.desc;
    const LoopbackRequest request = {desc.Byte(adminq::set_loopback::kMode), desc.Byte(adminq::set_loopback::kType)};
    loopback_requests.push_back(request);
    const uint8_t third = desc.Byte(adminq::set_loopback::kThird);
    const uint8_t third_given = desc.Byte(adminq::set_loopback::kThirdGiven);
    if (third_given == 1) {
        const bool mode_taken = request.mode <= 0x01 || request.mode == 0x03;
        const bool taken = mode_taken && request.type <= 1 && third >= 1 && third <= 3;
        if (!taken) desc.retval = kRcInvalid;
        return;
    }
    const bool known = request.mode == 0x00 || request.mode == 0x01 || request.mode == 0x08 || request.mode == 0x10;
    if (!known || request.type > 3 || third_given != 0 || third != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    if (request.mode <= 0x01) link.loopback = request.mode;
}

}  // namespace sim::fortygigabit
