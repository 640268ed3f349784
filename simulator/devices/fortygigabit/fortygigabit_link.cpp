// The 40-gigabit controller's PHY side: the MDIO engine of its four MDIO
// interfaces, the firmware's PHY register commands, the GPIO pins that drive
// the port LEDs, the MAC's link and PHY status registers, and the firmware's
// link commands (PHY abilities and set-up, link status, PHY debug and query).
#include <algorithm>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;
namespace opcode = adminq::opcode;

namespace {

// MDIO command (0x8818C + 4i): bits 0-15 register or data, 16-20 device
// (clause 45) or register (clause 22), 21-25 PHY address, 26-27 operation,
// 28 clause 22, 30 busy. Data (0x8819C + 4i): bits 0-15 to write, 16-31 read.
constexpr uint32_t kMdioCommand = 0x8818C;
constexpr uint32_t kMdioData = 0x8819C;
constexpr uint32_t kMdioAddresses = 0x881C0;
constexpr uint32_t kMdioBusy = 1u << 30;
constexpr uint32_t kSerialAddress = 0xA4038;
constexpr uint32_t kSerialData = 0xA403C;
constexpr uint32_t kGpioFirst = 0x88100;
constexpr uint32_t kGpioLast = 0x88174;
constexpr uint32_t kGpioModeBits = 0x1F000;
constexpr uint32_t kLinkStatus = 0x1E2420;  // bit 30 up, bits 27-29 speed code
constexpr uint32_t kPhyStatus = 0x1E4320;   // bits 30 and 31
constexpr uint32_t kPortNumberRegister = 0x1C0480;

enum MdioKind : uint32_t { kAddress45 = 0, kWrite45 = 1, kRead45 = 3, kWrite22 = 5, kRead22 = 6 };


// Bits of the firmware's link-speed byte.
constexpr uint8_t kSpeed1G = 0x04;
constexpr uint8_t kSpeed10G = 0x08;
constexpr uint8_t kSpeed40G = 0x10;
constexpr uint8_t kSpeed20G = 0x20;

// The register speed code of the link-speed byte.
uint32_t SpeedCode(uint8_t speed) {
    switch (speed) {
    case kSpeed1G:
        return 1;
    case kSpeed10G:
        return 2;
    case kSpeed40G:
        return 3;
    case kSpeed20G:
        return 4;
    default:
        return 0;
    }
}

}  // namespace

void FortygigabitDevice::AttachMdio(unsigned interface, uint32_t address, phy::MdioDevice* device) {
    mdio_devices_[(interface & 3u) << 5 | (address & 0x1Fu)] = device;
}

phy::Clause45Phy& FortygigabitDevice::AddPhy(unsigned interface, const phy::Clause45PhyConfig& config) {
    phys_.push_back(std::make_unique<phy::Clause45Phy>(config));
    AttachMdio(interface, config.address, phys_.back().get());
    return *phys_.back();
}

void FortygigabitDevice::SetPortPhyAddress(unsigned interface, unsigned port, uint32_t address) {
    const uint32_t offset = kMdioAddresses + 4 * (interface & 3u);
    const unsigned shift = 5 * (port & 3u) + 5;
    values_[offset] = (values_[offset] & ~(0x1Fu << shift)) | (address & 0x1Fu) << shift;
}

phy::MdioDevice* FortygigabitDevice::MdioAt(unsigned interface, uint32_t address) {
    auto found = mdio_devices_.find((interface & 3u) << 5 | (address & 0x1Fu));
    return found != mdio_devices_.end() ? found->second : nullptr;
}

bool FortygigabitDevice::ReadPhySide(uint32_t offset, uint32_t* value) {
    if (offset == kSerialData) {
        auto found = serial_registers.find(values_.Get(kSerialAddress));
        *value = found != serial_registers.end() ? found->second : 0;
        return true;
    }
    if (offset >= kMdioCommand && offset < kMdioCommand + 16 && offset % 4 == 0) {
        const unsigned interface = (offset - kMdioCommand) / 4;
        const uint32_t command = values_[offset];
        const bool hung = mdio_hang && ((command >> 26) & 7u) == *mdio_hang && (command & kMdioBusy) != 0;
        *value = hung || Now() < mdio_done_at_[interface] ? command | kMdioBusy : command & ~kMdioBusy;
        return true;
    }
    if (offset == kLinkStatus) {
        const bool up = (link.info & 0x01) != 0;
        *value = (up ? 1u << 30 : 0u) | SpeedCode(link.speed) << 27;
        return true;
    }
    if (offset == kPhyStatus) {
        *value = (phy_power[0] ? 1u << 31 : 0u) | (phy_power[1] ? 1u << 30 : 0u);
        return true;
    }
    return false;
}

bool FortygigabitDevice::WritePhySide(uint32_t offset, uint32_t value) {
    if (offset == kSerialData) {
        serial_registers[values_.Get(kSerialAddress)] = value;
        return true;
    }
    if (offset >= kMdioCommand && offset < kMdioCommand + 16 && offset % 4 == 0) {
        const unsigned interface = (offset - kMdioCommand) / 4;
        // A command written while one runs is lost.
        uint32_t running = 0;
        ReadPhySide(offset, &running);
        if ((running & kMdioBusy) != 0) return true;
        values_[offset] = value;
        if ((value & kMdioBusy) != 0) RunMdio(interface, value);
        return true;
    }
    // ---- GPIO pin drive (fortygigabit_qsm.cpp)
    if (WriteQsmGpio(offset, value)) return true;
    // ---- end of the GPIO pin drive.
    if (offset >= kGpioFirst && offset <= kGpioLast && offset % 4 == 0) {
        const uint32_t before = values_[offset] & kGpioModeBits;
        if ((value & kGpioModeBits) != before) led_changes.push_back({(offset - kGpioFirst) / 4, before, value & kGpioModeBits});
        return false;
    }
    return false;
}

// The command acts at once; its busy bit stays set for the bus time. Absent
// devices leave the data lines high.
void FortygigabitDevice::RunMdio(unsigned interface, uint32_t command) {
    mdio_operations.push_back({interface, command});
    mdio_done_at_[interface] = Now() + mdio_busy_ns;
    const uint32_t kind = (command >> 26) & 7u;
    if (mdio_hang && kind == *mdio_hang) return;
    const uint32_t field = (command >> 16) & 0x1Fu;
    const uint32_t address = (command >> 21) & 0x1Fu;
    phy::MdioDevice* device = MdioAt(interface, address);
    const uint32_t data_offset = kMdioData + 4 * interface;
    const uint32_t key = address << 5 | field;
    switch (kind) {
    case kAddress45:
        mdio_register_[interface][key] = command & 0xFFFFu;
        break;
    case kWrite45:
        if (device != nullptr) {
            device->Write(field, mdio_register_[interface][key], static_cast<uint16_t>(values_[data_offset]), Now());
        }
        break;
    case kRead45: {
        const uint32_t read = device != nullptr ? device->Read(field, mdio_register_[interface][key], Now()) : 0xFFFFu;
        values_[data_offset] = (values_[data_offset] & 0xFFFFu) | read << 16;
        break;
    }
    case kWrite22:
        if (device != nullptr) device->Write(0, field, static_cast<uint16_t>(values_[data_offset]), Now());
        break;
    case kRead22: {
        const uint32_t read = device != nullptr ? device->Read(0, field, Now()) : 0xFFFFu;
        values_[data_offset] = (values_[data_offset] & 0xFFFFu) | read << 16;
        break;
    }
    default:
        break;
    }
}

// PHY select 1 is the port's external PHY on the function's MDIO interface
// (or the one the selection names), select 3 the kind-1 PHY the firmware
// reaches itself; the firmware refuses any other select and a PHY that is
// not there.
void FortygigabitDevice::PhyRegisterAccess(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    namespace f = adminq::phy_register;
    const PhyRegisterRequest request = {desc.opcode,          desc.Byte(f::kPhySelect), desc.Byte(f::kDeviceAddress),
                                        desc.Byte(f::kSelection), desc.Dword(f::kRegister), desc.Dword(f::kValue)};
    phy_register_requests.push_back(request);
    phy::MdioDevice* device = nullptr;
    if (request.select == 1) {
        const unsigned interface = (request.selection & 0x02) != 0 ? (request.selection >> 2) & 3u : 0u;
        const unsigned port = values_[kPortNumberRegister] & 3u;
        const uint32_t address = (values_[kMdioAddresses + 4 * interface] >> (5 * port + 5)) & 0x1Fu;
        device = MdioAt(interface, address);
    } else if (request.select == 3) {
        device = firmware_phy;
    }
    if (device == nullptr) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint32_t reg = request.reg & 0xFFFFu;
    if (request.opcode == adminq::opcode::kWritePhyRegister) {
        device->Write(request.device, reg, static_cast<uint16_t>(request.value), Now());
    } else {
        desc.SetDword(adminq::phy_register::kValue, device->Read(request.device, reg, Now()));
    }
}

void FortygigabitDevice::RestartLink(Command&, Reply&) {
    ++link_restarts;
    RestartWireLink(true);
}

void FortygigabitDevice::SetPhyInterruptMask(Command& command, Reply&) {
    phy_interrupt_masks.push_back(command.desc.Word(adminq::set_phy_interrupt_mask::kMask));
}

// ---------------------------------------------------------------- the firmware's link commands

// The PHY's counter pair: selector 0x0010 at bytes 17-18 and 0x801B; the
// reply's first word says how many words follow the selector's header.
// The abilities record goes only into a buffer that holds all of it.
void FortygigabitDevice::GetPhyAbilities(Command& command, Reply& reply) {
    Descriptor& desc = command.desc;
    namespace abilities = adminq::get_phy_abilities;
    if ((desc.flags & adminq::kFlagBuffer) == 0 || desc.datalen < abilities::kRecordSize) {
        desc.retval = kRcInvalid;
        return;
    }
    if (phy_abilities_refused) {
        desc.retval = adminq::kRcNotPermitted;
        return;
    }
    const bool initial = (desc.Dword(abilities::kReportFlags) & 2u) != 0;
    reply.data = initial ? phy_abilities_initial : phy_abilities;
    reply.data.resize(abilities::kRecordSize);
}

// A configuration naming no PHY type is refused; any other is taken into the
// PHY's current abilities.
void FortygigabitDevice::SetPhyConfig(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    std::array<uint8_t, 16> request;
    for (unsigned i = 0; i < request.size(); ++i) request[i] = desc.Byte(adminq::set_phy_config::kConfig + i);
    phy_configs.push_back(request);
    if (request[0] == 0 && request[1] == 0 && request[2] == 0 && request[3] == 0 && request[13] == 0) {
        desc.retval = kRcInvalid;
        return;
    }
    phy_abilities.resize(adminq::get_phy_abilities::kRecordSize);
    std::copy(request.begin(), request.begin() + 15, phy_abilities.begin());
    PhyConfigTaken(request);
}

void FortygigabitDevice::WriteLink(Descriptor& desc) const {
    namespace status = adminq::get_link_status;
    desc.SetByte(status::kEventsEnabled, link_events ? 1 : 0);
    desc.SetByte(status::kPhyType, link.phy_type);
    desc.SetByte(status::kLinkSpeed, link.speed);
    desc.SetByte(status::kLinkInfo, link.info);
    desc.SetByte(status::kAnInfo, link.an_info);
    desc.SetByte(status::kExtInfo, link.ext_info);
    desc.SetByte(status::kLoopback, link.loopback);
    desc.SetWord(status::kMaxFrameSize, link.max_frame);
    desc.SetByte(status::kConfig, link.config);
    for (unsigned i = 0; i < 4; ++i) {
        desc.SetByte(status::kPhyTypesLow + i, static_cast<uint8_t>(link.phy_types_low >> (8 * i)));
    }
    desc.SetByte(status::kPhyTypesHigh, link.phy_types_high);
}

// Event control 3 turns link events on, 2 off; other values leave them.
void FortygigabitDevice::GetLinkStatus(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    const uint16_t control = desc.Word(adminq::get_link_status::kEventControl) & 3u;
    if (control == 3) link_events = true;
    if (control == 2) link_events = false;
    WriteLink(desc);
}

void FortygigabitDevice::SetLink(const Link& changed) {
    link = changed;
    if (!link_events) return;
    Descriptor event;
    event.opcode = opcode::kGetLinkStatus;
    WriteLink(event);
    queue(QueueSet::kPf).PostEvent(event, {}, {});
}

void FortygigabitDevice::SetPhyDebug(Command& command, Reply&) {
    const uint8_t flags = command.desc.Byte(adminq::set_phy_debug::kFlags);
    phy_debug_flags.push_back(flags);
}

void FortygigabitDevice::PhyQuery(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    namespace query = adminq::phy_query;
    if (desc.Byte(query::kSelectorLow) != 0x10 || desc.Byte(query::kSelectorHigh) != 0 ||
        desc.Dword(query::kValue) != 0x801B) {
        desc.retval = kRcInvalid;
        return;
    }
    desc.SetDword(query::kReplyCheck, 4);
    desc.SetDword(query::kReplyFirst, config_.phy_counters[0]);
    desc.SetDword(query::kReplySecond, config_.phy_counters[1]);
}

}  // namespace sim::fortygigabit
