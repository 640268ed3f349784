// A 100-gigabit controller: register map, firmware commands and faults.
#include "devices/hundredgigabit/hundredgigabit_device.h"

#include <algorithm>
#include <cstring>

#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::hundredgigabit {

using adminq::Command;
using adminq::CommandWindow;
using adminq::Descriptor;
using adminq::Field;
using adminq::Reply;

namespace {

constexpr uint32_t kPfControl = 0x91000;      // bit 0: PF software reset, clears when done
constexpr uint32_t kResetControl = 0xB8180;
constexpr uint32_t kResetStatus = 0xB8188;    // bits 0-1 while a reset runs
constexpr uint32_t kResetTrigger = 0xB8190;   // bits 0-2: core, global, EMP reset
constexpr uint32_t kNvmLoadStatus = 0xB6008;  // bits 0-10 once every module is up (3 and 4: firmware ready)
constexpr uint32_t kNvmStatus = 0xB6100;      // bit 0 present, 5-7 size code, 8 bank 1, 23 ALT, 25 ready
constexpr uint32_t kFlashAccess = 0xB6108;    // bit 6: NVM loaded
constexpr uint32_t kPfNumber = 0x9E880;
constexpr uint32_t kGranularity = 0xB820C;
constexpr uint32_t kProgrammingMode = 0x75750;
constexpr uint32_t kRecoveryStatus = 0x83048;
constexpr uint32_t kCsrCommand = 0x82000;
constexpr uint32_t kCsrResponse = 0x82020;
constexpr uint32_t kCsrControl = 0x82040;
constexpr uint32_t kCsrEnable = 0x82044;
constexpr uint32_t kCsrData = 0x81000;
constexpr uint16_t kNvmResource = 1;
constexpr unsigned kPfResetReads = 2;  // PF-control reads a PF reset takes
constexpr uint16_t kBootBlock = 0x100;

// Send and receive registers of each set, in Field order (base low, base
// high, length, head, tail; send then receive).
struct RegisterSet {
    QueueSet set;
    uint32_t offsets[10];
};
constexpr RegisterSet kRegisterSets[] = {
    {QueueSet::kPf, {0x80000, 0x80100, 0x80200, 0x80300, 0x80400, 0x80080, 0x80180, 0x80280, 0x80380, 0x80480}},
    {QueueSet::kTools, {0x80040, 0x80140, 0x80240, 0x80340, 0x80440, 0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0}},
    {QueueSet::kMailbox,
     {0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300, 0x22E380, 0x22E400, 0x22E480, 0x22E500, 0x22E580}},
    {QueueSet::kSideband,
     {0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00, 0x22FE80, 0x22FF00, 0x22FF80, 0x230000, 0x230080}},
    {QueueSet::kType6, {0x80044, 0x80144, 0x80244, 0x80344, 0x80444, 0x800C4, 0x801C4, 0x802C4, 0x803C4, 0x804C4}},
    {QueueSet::kType7, {0x80048, 0x80148, 0x80248, 0x80348, 0x80448, 0x800C8, 0x801C8, 0x802C8, 0x803C8, 0x804C8}},
    {QueueSet::kType8,
     {0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0, 0x2300D4, 0x2300D8, 0x2300DC, 0x2300E0, 0x2300E4}},
    {QueueSet::kType9,
     {0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648, 0x22E64C, 0x22E650, 0x22E654, 0x22E658, 0x22E65C}},
};

// A shadow RAM with a boot-configuration block and an OEM version in it.
std::vector<uint16_t> DefaultShadowRam(uint32_t size_code) {
    std::vector<uint16_t> words(512u << size_code, 0);
    words[0x17] = kBootBlock;
    words[kBootBlock + 0x83] = 0x0102;
    words[kBootBlock + 0x84] = 0x0304;
    return words;
}

}  // namespace

const std::map<uint16_t, HundredgigabitDevice::CommandHandler>& HundredgigabitDevice::Commands() {
    static const std::map<uint16_t, CommandHandler> kCommands = {
        {0x0001, &HundredgigabitDevice::GetVersion},
        {0x0003, &HundredgigabitDevice::Nothing},
        {0x0004, &HundredgigabitDevice::SetPfContext},
        {0x0008, &HundredgigabitDevice::RequestResource},
        {0x0009, &HundredgigabitDevice::ReleaseResource},
        {0x000A, &HundredgigabitDevice::ListCapabilities},
        {0x000B, &HundredgigabitDevice::ListCapabilities},
        {0x0200, &HundredgigabitDevice::GetSwitchConfig},
        {0x0603, &HundredgigabitDevice::MacConfig},
        {0x0701, &HundredgigabitDevice::ReadNvm},
    };
    return kCommands;
}

HundredgigabitDevice::HundredgigabitDevice(Machine& machine, Config config)
    : machine_(machine),
      config_(std::move(config)),
      window_([this](Command& command, Reply& reply) { Execute(command, reply); }) {
    if (config_.shadow_ram.empty()) config_.shadow_ram = DefaultShadowRam(config_.sr_size_code);
    for (auto& queue : queues_) {
        queue = std::make_unique<adminq::QueuePair>(machine_,
                                                    [this](Command& command, Reply& reply) { Execute(command, reply); });
    }
    for (const RegisterSet& set : kRegisterSets) {
        for (unsigned i = 0; i < 10; ++i) queue_registers_[set.offsets[i]] = {set.set, static_cast<Field>(i)};
    }
    values_[kNvmLoadStatus] = 0x7FF;
}

HundredgigabitDevice::~HundredgigabitDevice() = default;

void HundredgigabitDevice::AttachBar(PciFunction& function) {
    PciBar& bar = function.bars[0];
    bar.read = [this](uint64_t offset, unsigned width) -> uint64_t {
        if (offset + width > kWindowLength) return 0;
        const uint32_t value = Read(static_cast<uint32_t>(offset & ~3u));
        return (value >> (8 * (offset & 3))) & (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    };
    bar.write = [this](uint64_t offset, unsigned width, uint64_t value) {
        if (offset + width > kWindowLength || width != 4) return;
        Write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
    };
}

bool HundredgigabitDevice::Resetting() const { return machine_.clock.Now() < reset_until_ns_; }

uint32_t HundredgigabitDevice::ResetStatus() {
    ++reset_status_reads;
    return (Resetting() ? 0x3u : 0u) | stuck_reset_bits;
}

uint32_t HundredgigabitDevice::Read(uint32_t offset) {
    if (auto fixed = stuck.find(offset); fixed != stuck.end()) return fixed->second;
    if (auto place = queue_registers_.find(offset); place != queue_registers_.end()) {
        return queue(place->second.set).Read(place->second.field);
    }
    if (offset >= kCsrCommand && offset < kCsrCommand + 32) return window_.ReadCommand((offset - kCsrCommand) / 4);
    if (offset >= kCsrResponse && offset < kCsrResponse + 32) return window_.ReadResponse((offset - kCsrResponse) / 4);
    if (offset >= kCsrData && offset < kCsrData + CommandWindow::kDataBytes) return window_.ReadData((offset - kCsrData) / 4);
    switch (offset) {
    case kCsrControl: return window_.busy ? window_.ReadControl() | CommandWindow::kRequest : window_.ReadControl();
    case kCsrEnable: return window_.ReadEnable();
    case kPfControl: {
        uint32_t value = values_[kPfControl];
        if ((value & 1) != 0 && !pf_reset_stuck && (pf_reset_reads_left_ == 0 || --pf_reset_reads_left_ == 0)) {
            values_[kPfControl] = value & ~1u;
        }
        return value;
    }
    case kResetStatus: return ResetStatus();
    case kNvmLoadStatus: return Resetting() ? values_[kNvmLoadStatus] & ~0x7FFu : values_[kNvmLoadStatus];
    case kResetControl: return config_.reset_control;
    case kNvmStatus: return 1u | (config_.sr_size_code & 7) << 5 | 1u << 25;
    case kFlashAccess: return config_.nvm_loaded ? 0x40u : 0u;
    case kPfNumber: return config_.pf_number & 7u;
    case kGranularity: return (config_.granularity & 3) << 30;
    case kProgrammingMode: return config_.programming_mode_1 ? 1u : 0u;
    case kRecoveryStatus: return (config_.recovery & 0xFF) << 16;
    default: break;
    }
    auto value = values_.find(offset);
    return value != values_.end() ? value->second : 0;
}

void HundredgigabitDevice::Write(uint32_t offset, uint32_t value) {
    events.push_back({Event::Kind::kWrite, offset, value, {}});
    if (auto place = queue_registers_.find(offset); place != queue_registers_.end()) {
        queue(place->second.set).Write(place->second.field, value);
        return;
    }
    if (offset >= kCsrCommand && offset < kCsrCommand + 32) {
        if (offset == kCsrCommand && racing_marker && (value >> 16) != 0 && (value >> 16) != 0xFFFF) {
            value = *racing_marker;
            racing_marker.reset();
        }
        window_.WriteCommand((offset - kCsrCommand) / 4, value);
        return;
    }
    if (offset >= kCsrData && offset < kCsrData + CommandWindow::kDataBytes) {
        window_.WriteData((offset - kCsrData) / 4, value);
        return;
    }
    switch (offset) {
    case kCsrControl: window_.WriteControl(value); return;
    case kPfControl:
        values_[offset] = value;
        if ((value & 1) != 0) pf_reset_reads_left_ = kPfResetReads;
        return;
    case kResetTrigger:
        values_[offset] = value;
        if ((value & 7) != 0) {
            // The reset takes the firmware down: the modules report again once it ends.
            reset_until_ns_ = machine_.clock.Now() + reset_ns;
            values_[offset] = value & ~7u;
        }
        return;
    default: values_[offset] = value; return;
    }
}

void HundredgigabitDevice::ForeignToolsOwner() {
    adminq::QueuePair& tools = queue(QueueSet::kTools);
    tools.Write(Field::kSendBaseLow, 0x7F000000u);
    tools.Write(Field::kSendBaseHigh, 0);
    tools.Write(Field::kSendLength, adminq::kLengthEnable | 64);
}

void HundredgigabitDevice::Execute(Command& command, Reply& reply) {
    events.push_back({Event::Kind::kCommand, command.desc.opcode, command.desc.param0, command.desc});
    adminq::RunScripted(faults, command, reply, [this](Command& run, Reply& answer) {
        adminq::RunHandler(Commands(), this, run, answer, kRcUnknownCommand);
    });
}

void HundredgigabitDevice::Nothing(Command&, Reply&) {}

void HundredgigabitDevice::GetVersion(Command& command, Reply&) {
    command.desc.SetDword(20, config_.fw_build);
    for (unsigned i = 0; i < 4; ++i) {
        command.desc.SetByte(24 + i, config_.fw_version[i]);
        command.desc.SetByte(28 + i, config_.api_version[i]);
    }
}

void HundredgigabitDevice::SetPfContext(Command& command, Reply&) { pf_contexts.push_back(command.desc.Byte(16)); }

void HundredgigabitDevice::RequestResource(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    if (desc.Word(16) != kNvmResource) {
        desc.retval = kRcInvalid;
        return;
    }
    if (nvm_busy_answers > 0 || nvm_held_) {
        if (nvm_busy_answers > 0) --nvm_busy_answers;
        desc.retval = kRcBusy;
        desc.SetDword(20, nvm_busy_time_left);
        return;
    }
    nvm_held_ = true;
    desc.SetDword(20, config_.nvm_hold_ms);
}

void HundredgigabitDevice::ReleaseResource(Command& command, Reply&) {
    if (command.desc.Word(16) == kNvmResource) nvm_held_ = false;
}

// The element count goes back in the second parameter word; a buffer too
// small for all elements is answered "no memory" with the count needed.
void HundredgigabitDevice::ListCapabilities(Command& command, Reply& reply) {
    const auto& list = command.desc.opcode == 0x000B ? config_.device_capabilities : config_.function_capabilities;
    command.desc.SetDword(20, static_cast<uint32_t>(list.size()));
    if (list.size() * 32 > command.desc.datalen) {
        command.desc.retval = kRcNoMemory;
        return;
    }
    reply.data.assign(list.size() * 32, 0);
    for (size_t i = 0; i < list.size(); ++i) {
        uint8_t* element = reply.data.data() + 32 * i;
        std::memcpy(element, &list[i].id, 2);
        std::memcpy(element + 4, &list[i].number, 4);
        std::memcpy(element + 8, &list[i].logical, 4);
        std::memcpy(element + 12, &list[i].physical, 4);
    }
}

// One physical port and the PF's VSI, both on switch 1.
void HundredgigabitDevice::GetSwitchConfig(Command& command, Reply& reply) {
    const uint16_t pf = config_.pf_number;
    const uint16_t elements[2][3] = {{static_cast<uint16_t>(pf & 0x3FF), 1, pf},
                                     {static_cast<uint16_t>((8 + pf) | 2u << 14), 1, pf}};
    reply.data.assign(sizeof(elements), 0);
    std::memcpy(reply.data.data(), elements, sizeof(elements));
    command.desc.SetWord(18, 0);
    command.desc.SetWord(20, 2);
}

void HundredgigabitDevice::MacConfig(Command& command, Reply&) { max_frame_size = command.desc.Word(16); }

// Module 0 is the shadow RAM; a read needs the NVM resource.
void HundredgigabitDevice::ReadNvm(Command& command, Reply& reply) {
    Descriptor& desc = command.desc;
    const uint32_t offset = desc.Word(16) | uint32_t(desc.Byte(18)) << 16;
    const uint16_t module = desc.Word(20);
    const uint16_t length = desc.Word(22);
    const size_t bytes = config_.shadow_ram.size() * 2;
    if (!nvm_held_) {
        desc.retval = kRcNotPermitted;
        return;
    }
    if (module != 0 || offset + length > bytes || length > desc.datalen) {
        desc.retval = kRcInvalid;
        return;
    }
    reply.data.resize(length);
    std::memcpy(reply.data.data(), reinterpret_cast<const uint8_t*>(config_.shadow_ram.data()) + offset, length);
}

}  // namespace sim::hundredgigabit
