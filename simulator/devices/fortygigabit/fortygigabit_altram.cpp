// The 40-gigabit firmware's alternate RAM (commands 0x0900-0x0906) and the
// core reset that applies it.
#include <algorithm>
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace altram_fields {
// The two-word forms: an address of all ones names no word.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// The block forms: a longer buffer needs the large-buffer flag.
constexpr uint16_t kLargeBufferBytes = 512;
// Write done's "reset needed" bit.
constexpr uint16_t kResetNeeded = 0x2;
constexpr uint32_t kResetTrigger = 0xB8190;
constexpr uint32_t kCoreReset = 0x1;

bool AltRamAddress(uint32_t address) { return address < FortygigabitDevice::kAltRamWords; }
}  // namespace altram_fields

// ---------------------------------------------------------------- commands

void FortygigabitDevice::AltRamWrite(Command& command, Reply&) {
    namespace f = altram_fields;
    Descriptor& desc = command.desc;
    const uint32_t first = desc.Dword(adminq::alt_ram::kAddress0);
    const uint32_t second = desc.Dword(adminq::alt_ram::kAddress1);
    if (!f::AltRamAddress(first) || (second != f::kNoAddress && !f::AltRamAddress(second))) {
        desc.retval = kRcInvalid;
        return;
    }
    alt_ram[first] = desc.Dword(adminq::alt_ram::kValue0);
    if (second != f::kNoAddress) alt_ram[second] = desc.Dword(adminq::alt_ram::kValue1);
    alt_ram_pending = true;
}

void FortygigabitDevice::AltRamRead(Command& command, Reply&) {
    namespace f = altram_fields;
    Descriptor& desc = command.desc;
    const uint32_t first = desc.Dword(adminq::alt_ram::kAddress0);
    const uint32_t second = desc.Dword(adminq::alt_ram::kAddress1);
    if (!f::AltRamAddress(first) || (second != f::kNoAddress && !f::AltRamAddress(second))) {
        desc.retval = kRcInvalid;
        return;
    }
    desc.SetDword(adminq::alt_ram::kValue0, alt_ram[first]);
    desc.SetDword(adminq::alt_ram::kValue1, second != f::kNoAddress ? alt_ram[second] : 0);
}

// A block command carries its words in a buffer the host sends (both the
// write and the read go out with the to-firmware flag): 4 bytes a word, the
// large-buffer flag above 512 bytes, the words inside the RAM.
bool FortygigabitDevice::AltRamBlockFits(Command& command) const {
    namespace f = altram_fields;
    const Descriptor& desc = command.desc;
    const uint32_t start = desc.Dword(adminq::alt_ram::kStart);
    const uint32_t count = desc.Dword(adminq::alt_ram::kCount);
    const uint16_t kinds = adminq::kFlagBuffer | adminq::kFlagToFirmware;
    if ((desc.flags & kinds) != kinds || count == 0 || count > kAltRamWords || start > kAltRamWords - count) {
        return false;
    }
    if (desc.datalen != 4 * count || command.data.size() != desc.datalen) return false;
    return desc.datalen <= f::kLargeBufferBytes || (desc.flags & adminq::kFlagLargeBuffer) != 0;
}

void FortygigabitDevice::AltRamWriteBlock(Command& command, Reply&) {
    if (!AltRamBlockFits(command)) {
        command.desc.retval = kRcInvalid;
        return;
    }
    const uint32_t start = command.desc.Dword(adminq::alt_ram::kStart);
    const uint8_t* bytes = command.data.data();
    for (size_t i = 0; i < command.data.size() / 4; ++i, bytes += 4) {
        alt_ram[start + i] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                             uint32_t(bytes[3]) << 24;
    }
    alt_ram_pending = true;
}

void FortygigabitDevice::AltRamReadBlock(Command& command, Reply& reply) {
    if (!AltRamBlockFits(command)) {
        command.desc.retval = kRcInvalid;
        return;
    }
    const uint32_t start = command.desc.Dword(adminq::alt_ram::kStart);
    reply.data.clear();
    for (size_t i = 0; i < command.data.size() / 4; ++i) {
        const uint32_t word = alt_ram[start + i];
        for (unsigned b = 0; b < 4; ++b) reply.data.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
}

// The firmware closes an open configuration and tells whether what the RAM
// holds still waits for a core reset.
void FortygigabitDevice::AltRamWriteDone(Command& command, Reply&) {
    ++alt_ram_write_dones;
    SetAltRamConfigurationOpen(false);
    command.desc.SetWord(adminq::alt_ram::kWriteDoneFlags, alt_ram_pending ? altram_fields::kResetNeeded : 0);
}

void FortygigabitDevice::AltRamClear(Command&, Reply&) {
    std::fill(alt_ram.begin(), alt_ram.end(), 0u);
    alt_ram_pending = true;
}

void FortygigabitDevice::AltRamConfig(Command&, Reply&) { SetAltRamConfigurationOpen(true); }

void FortygigabitDevice::SetAltRamConfigurationOpen(bool open) {
    for (auto& record : config_.device_capabilities) {
        const uint16_t id = static_cast<uint16_t>(record[adminq::kCapabilityId] |
                                                  record[adminq::kCapabilityId + 1] << 8);
        if (id != adminq::capability::kFlex10) continue;
        uint8_t& status = record[adminq::kCapabilityPhysicalId];
        status = static_cast<uint8_t>(open ? status | 1u : status & ~1u);
    }
}

// ---------------------------------------------------------------- resets

void FortygigabitDevice::WriteResetTrigger(uint32_t value) {
    // The trigger bits of the resets this model runs clear themselves; one
    // write starts the widest reset it asks for.
    const uint32_t triggers = altram_fields::kCoreReset | kGlobalResetTrigger | kEmpResetTrigger;
    values_[altram_fields::kResetTrigger] = value & ~triggers;
    if ((value & kEmpResetTrigger) != 0) {
        StartRequestedEmpReset();
    } else if ((value & kGlobalResetTrigger) != 0) {
        StartGlobalReset();
    } else if ((value & altram_fields::kCoreReset) != 0) {
        StartCoreReset();
    }
}

// The firmware applies the alternate RAM and restarts: the reset status and
// the ready bits follow the reset's times, and every admin queue goes once
// the write that asked for the reset is answered (it may have come as a
// command), until its driver programs it again.
void FortygigabitDevice::StartCoreReset() {
    ++core_resets;
    ApplyAutoload(0x3C);  // fortygigabit_selftest.cpp
    if (core_reset_never_ends) {
        reset_until_ = ready_at_ = UINT64_MAX;
    } else {
        StartEmpReset(core_reset_running_ns, core_reset_ready_ns);
    }
    alt_ram_pending = false;
    machine_.Schedule(0, [this, alive = alive_] {
        if (*alive) DropAdminQueues();
    });
}

}  // namespace sim::fortygigabit
