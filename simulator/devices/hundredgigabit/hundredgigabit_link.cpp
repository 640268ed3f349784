// The 100-gigabit firmware's PHY and link commands: capabilities in four
// report modes, the PHY configuration, link restart, link status with its
// events, MAC loopback and PHY debug mode; and the link-state register.
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace {

// Serves the port's link commands from one shared record, `link`. SetPhyConfig and RestartLink
// change the configuration or the enable flag there, and LinkUp works the link's state out of that
// record on each call instead of storing it. LinkStatusBytes and LinkStateRegister both start from
// LinkUp, so the status answer, the event and the register agree. An event goes out only through
// LinkChanged, which must run after the change. Each handler checks its request before it writes
// to `link`, so a refused command leaves the record as it was.
constexpr uint16_t kLinkReportModeBits = 0x07;
constexpr uint16_t kLinkReportNoMedia = 0x0;
constexpr uint16_t kLinkReportTopology = 0x2;
constexpr uint16_t kLinkReportActive = 0x4;
constexpr uint8_t kLinkRestart = 0x02;
constexpr uint8_t kLinkEnable = 0x04;
constexpr uint8_t kLinkCapsAutoUpdate = 0x20;
// Bits 0, 6 and 7 here and bits 1 to 4 below do not overlap, so abilities and requests can share
// one answer byte.
constexpr uint8_t kLinkFecAbilityBits = 0xC1;
constexpr uint8_t kLinkFecRequestBits = 0x1E;
constexpr uint8_t kLinkInfoUp = 0x01;
constexpr uint8_t kLinkInfoMedia = 0x40;
constexpr uint16_t kLinkMaxFrame = 9728;
constexpr uint8_t kLinkDebugModes[] = {0x00, 0x10, 0x30};
// Answer layouts (bytes).
constexpr unsigned kCapsPhyLow = 0;
constexpr unsigned kCapsPhyHigh = 8;
constexpr unsigned kCapsCaps = 16;
constexpr unsigned kCapsLowPower = 17;
constexpr unsigned kCapsEee = 18;
constexpr unsigned kCapsEeer = 20;
constexpr unsigned kCapsFec = 34;
constexpr unsigned kCapsModuleType = 37;
constexpr unsigned kCapsQualified = 40;
constexpr unsigned kStatusLinkInfo = 2;
constexpr unsigned kStatusAnInfo = 3;
constexpr unsigned kStatusMaxFrame = 6;
constexpr unsigned kStatusFecPacing = 8;
constexpr unsigned kStatusSpeed = 10;
constexpr unsigned kStatusPhyLow = 16;
constexpr unsigned kStatusPhyHigh = 24;

// The firmware serves one port.
bool LinkPortKnown(const adminq::Descriptor& desc) { return desc.Byte(adminq::port_link::kLogicalPort) == 0; }

// An indirect command whose buffer holds at least `bytes`.
bool LinkBufferHolds(const adminq::Descriptor& desc, uint16_t bytes) {
    // Tests the length the descriptor states, not the bytes that arrived; a handler that reads the
    // data must check its size as well.
    return (desc.flags & adminq::kFlagBuffer) != 0 && desc.datalen >= bytes;
}

// Gives the highest set bit as a mask, not as a number: 0x2801 gives 0x2000. Zero has to return
// early, because the loop ends only on a set bit.
uint64_t LinkHighestBit(uint64_t value) {
    if (value == 0) return 0;
    uint64_t bit = uint64_t(1) << 63;
    while ((value & bit) == 0) bit >>= 1;
    return bit;
}

// Copies in the host's byte order and checks no bounds: `bytes` must already hold `at + length`
// bytes.
void LinkPut(std::vector<uint8_t>& bytes, unsigned at, const void* value, size_t length) {
    std::memcpy(bytes.data() + at, value, length);
}

}  // namespace

bool HundredgigabitDevice::LinkUp() const {
    const bool types = (link.active.phy_type_low | link.active.phy_type_high) != 0;
    // Every condition must hold, so clearing any one takes the link down. Loopback and debug mode
    // have no part in it.
    return link.enabled && link.partner && link.module_present && !link.never_up && types;
}

std::vector<uint8_t> HundredgigabitDevice::LinkStatusBytes() const {
    // Starting from zeros means that a link that is down reports no speed, FEC or PHY type.
    std::vector<uint8_t> bytes(link_command::kLinkStatusBytes, 0);
    const bool up = LinkUp();
    // The media bit follows the module alone, so a module with no link gives 0x40 and a working
    // link 0x41.
    bytes[kStatusLinkInfo] = static_cast<uint8_t>((up ? kLinkInfoUp : 0) | (link.module_present ? kLinkInfoMedia : 0));
    bytes[kStatusAnInfo] = link.an_info;
    LinkPut(bytes, kStatusMaxFrame, &kLinkMaxFrame, 2);
    if (up) {
        LinkPut(bytes, kStatusSpeed, &link.speed, 2);
        bytes[kStatusFecPacing] = link.fec_pacing;
        uint64_t low = link.link_low;
        uint64_t high = link.link_high;
        // With no link types set, one is picked from the active configuration. The high word
        // counts only if the low word is empty: the default types give bit 52 of the low word and
        // leave the high word 0.
        if (low == 0 && high == 0) {
            low = LinkHighestBit(link.active.phy_type_low);
            if (low == 0) high = LinkHighestBit(link.active.phy_type_high);
        }
        LinkPut(bytes, kStatusPhyLow, &low, 8);
        LinkPut(bytes, kStatusPhyHigh, &high, 8);
    }
    return bytes;
}

// Bit 30 the link, bits 26-29 the speed bit's number.
uint32_t HundredgigabitDevice::LinkStateRegister() const {
    if (!LinkUp()) return 0;
    // Counts the shifts that bring the speed down to 1: 1024 takes 10, so the register reads
    // 0x40000000 | 10 << 26 = 0x68000000. The limit of 15 ends the loop for a speed of 0.
    uint32_t code = 0;
    while (code < 15 && (link.speed >> code) != 1) ++code;
    return 0x40000000u | (code & 0xF) << 26;
}

void HundredgigabitDevice::LinkChanged() {
    const bool up = LinkUp();
    // Only a real change goes on, so a restart that leaves the link as it was posts nothing.
    if (up == link_was_up_) return;
    // Stored before the event check, so a change that happens while events are off is not reported
    // once they are turned on.
    link_was_up_ = up;
    if (!link.events || link_events_ == nullptr) return;
    adminq::Descriptor event;
    event.opcode = adminq::opcode::kGetLinkStatus;
    event.SetWord(adminq::port_link::kEventControl, 1);
    if (link_events_->PostEvent(event, LinkStatusBytes())) ++link.events_posted;
}

// Modes 0 and 2 give what the PHY can do, 4 the configuration in force, 6
// the firmware's defaults; the caps byte and the FEC requests are those in
// force in every mode but 6.
void HundredgigabitDevice::PhyCapabilities(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    const uint16_t mode = desc.Word(adminq::port_link::kReportMode);
    if (!LinkPortKnown(desc) || !LinkBufferHolds(desc, link_command::kCapabilityBytes) ||
        (mode & ~kLinkReportModeBits) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    // Drops bit 0, which the check above lets through: mode 5 is answered as mode 4.
    const uint16_t report = mode & 0x6;
    PhyConfig answer = report == kLinkReportActive ? link.active : link.defaults;
    // These modes take every field but the PHY types from the active configuration.
    if (report == kLinkReportNoMedia || report == kLinkReportTopology) {
        answer = link.active;
        answer.phy_type_low = link.capability_low;
        answer.phy_type_high = link.capability_high;
    }
    std::vector<uint8_t>& bytes = reply.data;
    bytes.assign(link_command::kCapabilityBytes, 0);
    LinkPut(bytes, kCapsPhyLow, &answer.phy_type_low, 8);
    LinkPut(bytes, kCapsPhyHigh, &answer.phy_type_high, 8);
    bytes[kCapsCaps] = answer.caps;
    bytes[kCapsLowPower] = answer.low_power_ctrl;
    LinkPut(bytes, kCapsEee, &answer.eee_cap, 2);
    LinkPut(bytes, kCapsEeer, &answer.eeer_value, 2);
    // Abilities 0xC1 with requests 0x06 give 0xC7; the masks keep either side from setting the
    // other's bits.
    bytes[kCapsFec] = static_cast<uint8_t>((link.fec_abilities & kLinkFecAbilityBits) |
                                           (answer.fec_options & kLinkFecRequestBits));
    std::memcpy(bytes.data() + kCapsModuleType, link.module_type.data(), 3);
    bytes[kCapsQualified] = link.qualified_modules;
}

// The PHY types must be ones the PHY can do; with automatic link update the
// link restarts at once.
void HundredgigabitDevice::SetPhyConfig(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    // Both the stated length and the data received are checked, since the copies below read up to
    // byte 23.
    if (!LinkPortKnown(desc) || !LinkBufferHolds(desc, link_command::kConfigBytes) ||
        (desc.flags & adminq::kFlagToFirmware) == 0 || command.data.size() < link_command::kConfigBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint8_t* bytes = command.data.data();
    // Filled apart from `link.active`, so a refusal further down leaves the configuration in force
    // untouched.
    PhyConfig config;
    std::memcpy(&config.phy_type_low, bytes + 0, 8);
    std::memcpy(&config.phy_type_high, bytes + 8, 8);
    config.caps = bytes[16];
    config.low_power_ctrl = bytes[17];
    std::memcpy(&config.eee_cap, bytes + 18, 2);
    std::memcpy(&config.eeer_value, bytes + 20, 2);
    config.fec_options = bytes[22];
    config.module_enforcement = bytes[23];
    // Any type bit outside the capabilities refuses the whole request: against a high capability
    // of 0x1, a request of 0x3 leaves 0x2 over.
    const bool beyond = (config.phy_type_low & ~link.capability_low) != 0 ||
                        (config.phy_type_high & ~link.capability_high) != 0;
    if (beyond || (config.phy_type_low | config.phy_type_high) == 0) {
        desc.retval = kRcInvalid;
        return;
    }
    link.active = config;
    link.configs.push_back(config);
    // Without this bit the configuration is already in force, but no restart is counted and no
    // event is posted from here.
    if ((config.caps & kLinkCapsAutoUpdate) != 0) {
        ++link.restarts;
        LinkChanged();
    }
}

void HundredgigabitDevice::RestartLink(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    const uint8_t flags = desc.Byte(adminq::port_link::kRestartFlags);
    // The restart bit is required and only the enable bit may join it, so 0x02 and 0x06 are the
    // two values accepted.
    if (!LinkPortKnown(desc) || (flags & kLinkRestart) == 0 || (flags & ~(kLinkRestart | kLinkEnable)) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    // A restart without the enable bit takes the link down, and it stays down until a restart that
    // carries the bit.
    link.enabled = (flags & kLinkEnable) != 0;
    ++link.restarts;
    LinkChanged();
}

// Control 3 turns link events on for the queue that asked, 2 off, 0 leaves them.
void HundredgigabitDevice::LinkStatus(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    const uint16_t control = desc.Word(adminq::port_link::kEventControl);
    if (!LinkPortKnown(desc) || !LinkBufferHolds(desc, link_command::kLinkStatusBytes) ||
        (control != 0 && control != 2 && control != 3)) {
        desc.retval = kRcInvalid;
        return;
    }
    if (control == 3) {
        link.events = true;
        link_events_ = origin_;
    } else if (control == 2) {
        // The queue stays recorded; LinkChanged tests the flag first, so nothing is posted to it.
        link.events = false;
    }
    // The answer carries the resulting state, not the request, so control 0 works as a query.
    desc.SetWord(adminq::port_link::kEventControl, link.events ? 1 : 0);
    reply.data = LinkStatusBytes();
}

void HundredgigabitDevice::MacLoopback(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    const uint8_t value = desc.Byte(adminq::port_link::kLoopbackEnable);
    if ((value & ~1u) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    // Only recorded: the link state does not depend on it, so LinkChanged is not called.
    link.mac_loopback = value != 0;
}

void HundredgigabitDevice::PhyDebug(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    const uint8_t mode = desc.Byte(adminq::port_link::kDebugMode);
    bool known = false;
    // The mode must match a table entry exactly; 0x20, for one, is refused.
    for (uint8_t allowed : kLinkDebugModes) known = known || mode == allowed;
    if (!LinkPortKnown(desc) || !known) {
        desc.retval = kRcInvalid;
        return;
    }
    link.debug_mode = mode;
    link.debug_value = desc.Byte(adminq::port_link::kDebugValue);
}

}  // namespace sim::hundredgigabit
