// The 40-gigabit firmware's port commands a started port needs: the port's
// behaviour for bad and short frames (0x0203) and the MAC configuration
// (0x0603), whose frame size, CRC and pacing the link status reports back.
#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace port_model {

// The SEID a port parameter may name: the main VSI, the one VSI of the port
// (see GetSwitchConfiguration).
constexpr uint16_t kMainVsiSeid = 512;

// Set port parameters: the flags this firmware knows.
constexpr uint16_t kPortKnownFlags = 0x0007;

// Set MAC configuration: the largest frame it takes and the control bits.
constexpr uint16_t kLargestFrame = 9728;
constexpr uint8_t kControlReserved = 0x03;
constexpr uint8_t kLinkConfigCrcPacing = 0x7C;  // bit 2 CRC, bits 3-6 pacing

}  // namespace port_model

void FortygigabitDevice::SetPortParameters(Command& command, Reply&) {
    namespace pm = port_model;
    Descriptor& desc = command.desc;
    const uint16_t seid = desc.Word(adminq::port_parameters_by_seid::kBadFrameSeid);
    const uint16_t flags = desc.Word(adminq::port_parameters_by_seid::kFlags);
    if (seid != pm::kMainVsiSeid || (flags & ~pm::kPortKnownFlags) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    port_parameters = PortParameters{seid, flags};
}

// A frame size the MAC cannot take, or reserved control bits, are refused.
void FortygigabitDevice::SetMacConfig(Command& command, Reply&) {
    namespace pm = port_model;
    Descriptor& desc = command.desc;
    const uint16_t frame = desc.Word(adminq::set_mac_config::kMaxFrameSize);
    const uint8_t control = desc.Byte(adminq::set_mac_config::kControl);
    if (frame == 0 || frame > pm::kLargestFrame || (control & pm::kControlReserved) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    mac_config = MacConfig{frame, control};
    link.max_frame = frame;
    link.config = static_cast<uint8_t>((link.config & ~pm::kLinkConfigCrcPacing) | (control & pm::kLinkConfigCrcPacing));
}

}  // namespace sim::fortygigabit
