// The 40-gigabit firmware's flash modules: where each module's pointer word
// puts it, the staging areas an update writes, and the commands that read,
// erase and update modules and the configuration elements.
#include "devices/fortygigabit/fortygigabit_device.h"

#include <algorithm>
#include <cstring>

#include "sim_machine.h"

namespace sim::fortygigabit {


// A pointer word holds a word offset, or with bit 15 a sector; 0x7FFF and
// 0xFFFF mark an absent module. Offsets count from the flash's start.
std::optional<uint32_t> FortygigabitDevice::ModuleStart(uint8_t pointer_word) const {
    if (pointer_word >= config_.shadow_ram.size()) return std::nullopt;
    const uint16_t value = config_.shadow_ram[pointer_word];
    if (value == 0x7FFF || value == 0xFFFF) return std::nullopt;
    return (value & 0x8000u) != 0 ? (value & 0x7FFFu) * kSector : value * 2u;
}

// The firmware stages a module's update in an FPA and activates it later:
// the EMP image, the second MAC's firmware and the option ROM in the area
// behind word 0x40, the PHY image and the metadata behind 0x44, the PHY
// image of device 0x15FF behind 0x50, the small modules behind 0x46. On a
// flat NVM the option ROM and the NVM bank are written in place.
uint8_t FortygigabitDevice::StagingArea(uint8_t pointer_word) const {
    const bool flat = !config_.shadow_ram.empty() && (config_.shadow_ram[0] & kFlatBit) != 0;
    if (flat && (pointer_word == kOptionRomFlatPointer || pointer_word == kNvmBankPointer)) return pointer_word;
    switch (pointer_word) {
    case kEmpImagePointer: case kSecondMacFirmwarePointer: case kOptionRomPointer: return kFirmwareStagingArea;
    case kPhyImagePointer: case kMetadataPointer: return kPhyStagingArea;
    case kPhyImage15ffPointer: return kPhy15ffStagingArea;
    default: return kModuleStagingArea;
    }
}

uint32_t FortygigabitDevice::AreaBytes(uint8_t pointer_word) const {
    const uint32_t word = pointer_word + 1u;
    return word < config_.shadow_ram.size() ? config_.shadow_ram[word] * kSector : 0;
}

// A module command runs for the holder of the NVM resource and while the
// modules are not busy; else its answer says why.
bool FortygigabitDevice::ModuleCommandMayRun(Descriptor& desc, bool write) {
    desc.retval = nvm.Check(requester_, write, Now());
    if (desc.retval == 0 && Now() < modules_busy_until_ns) desc.retval = kRcBusy;
    return desc.retval == 0;
}

// Module reads need the NVM resource for reading; the range must lie on the chip.
void FortygigabitDevice::ReadModule(Command& command, Reply& reply) {
    Descriptor& desc = command.desc;
    if (!ModuleCommandMayRun(desc, false)) return;
    const std::optional<uint32_t> start = ModuleStart(desc.Byte(nvm_access::kModule));
    const uint32_t offset = desc.Dword(nvm_access::kOffset);
    const uint32_t length = desc.Word(nvm_access::kLength);
    if (!start || chip_ == nullptr || *start + uint64_t(offset) + length > chip_->Size()) {
        desc.retval = kRcInvalid;
        return;
    }
    flash_reads.push_back(*start + offset);
    reply.data.resize(length);
    for (uint32_t i = 0; i < length; ++i) reply.data[i] = FlashByte(*start + offset + i);
}

// An FPA erase: the whole area behind the pointer, then an event 0x0702.
void FortygigabitDevice::EraseNvm(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    if (!ModuleCommandMayRun(desc, true)) return;
    const uint8_t pointer = desc.Byte(nvm_access::kModule);
    const std::optional<uint32_t> start = ModuleStart(pointer);
    const uint32_t size = AreaBytes(pointer);
    if (pointer == 0 || !start || size == 0 || chip_ == nullptr || *start % kSector != 0 ||
        uint64_t(*start) + size > chip_->Size()) {
        desc.retval = kRcInvalid;
        return;
    }
    for (uint32_t at = 0; at < size; at += kSector) chip_->Erase(*start + at, kSector);
    ++module_erases;
    PostNvmEvent(opcode::kNvmErase, 0, pointer, desc.Word(nvm_access::kLength), desc.Dword(nvm_access::kOffset));
}

// A module update lands in the module's staging area, programmed like the
// chip programs (bits only clear, so an area not erased first keeps stale
// bits). The event names the area. The last piece of the NVM bank switches
// the bank; the last piece of the EMP image resets the embedded firmware.
void FortygigabitDevice::UpdateModule(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    if (!ModuleCommandMayRun(desc, true)) return;
    const uint8_t pointer = desc.Byte(nvm_access::kModule);
    const uint8_t area = pointer == kReadOnlyUpdateModule ? kModuleStagingArea : StagingArea(pointer);
    const std::optional<uint32_t> start = ModuleStart(area);
    const uint32_t size = AreaBytes(area);
    const uint32_t offset = desc.Dword(nvm_access::kOffset);
    const uint32_t length = desc.Word(nvm_access::kLength);
    if ((pointer != kReadOnlyUpdateModule && !ModuleStart(pointer)) || !start || chip_ == nullptr ||
        uint64_t(offset) + length > size || uint64_t(*start) + size > chip_->Size() || command.data.size() < length) {
        desc.retval = kRcInvalid;
        return;
    }
    chip_->Program(*start + offset, std::vector<uint8_t>(command.data.begin(), command.data.begin() + length));
    module_updates.push_back({pointer, offset, length, (desc.Byte(nvm_access::kFlags) & 1) != 0});
    const bool last = (desc.Byte(nvm_access::kFlags) & 1) != 0;
    uint8_t level = 0;
    if (pointer == kNvmBankPointer) {
        level = bank_reset_level;
        if (last && bank_switch_works && !config_.shadow_ram.empty()) {
            config_.shadow_ram[0] = static_cast<uint16_t>(config_.shadow_ram[0] & ~kBankSwitchBit);
            SaveShadowRam();
        }
    }
    PostNvmEvent(opcode::kNvmUpdate, level, area, length, offset);
    if (last && pointer == kEmpImagePointer) StartEmpResetAfterUpdate();
    // ---- NVM updates (fortygigabit_update.cpp): the restarted firmware may be a transition firmware
    if (last && pointer == kEmpImagePointer && emp_update_loads_transition_firmware) transition_firmware = true;
    // ---- end of the NVM updates
}

// The embedded firmware restarts with the new image: the reset status and
// the ready bits follow StartEmpReset, and every admin queue is gone until
// its driver programs it again.
void FortygigabitDevice::StartEmpResetAfterUpdate() {
    ++emp_resets;
    StartEmpReset(emp_reset_delay_ns + emp_reset_running_ns, emp_reset_ready_ns);
    // The queues go once the command's write-back and its event are out.
    machine_.Schedule(emp_reset_delay_ns, [this, alive = alive_] {
        if (*alive) DropAdminQueues();
    });
}

void FortygigabitDevice::DropAdminQueues() {
    for (auto& pair : queues_) {
        for (Field field : {Field::kSendLength, Field::kReceiveLength, Field::kSendBaseLow, Field::kSendBaseHigh,
                            Field::kReceiveBaseLow, Field::kReceiveBaseHigh, Field::kSendHead, Field::kSendTail,
                            Field::kReceiveHead, Field::kReceiveTail}) {
            pair->Write(field, 0);
        }
    }
    Descriptor release;
    release.SetWord(adminq::resource::kResourceId, adminq::NvmResource::kNvm);
    nvm.Release(release, requester_, Now());
}

// Answered only by the transition firmware.
void FortygigabitDevice::NvmProgress(Command& command, Reply&) {
    if (!transition_firmware) command.desc.retval = kRcUnknownCommand;
    else command.desc.SetByte(adminq::nvm_progress::kProgress, rearrange_progress);  // the rearrangement's advance
}

// Configuration elements: 6-byte records {id, 0, value}; flag 2 with the
// element id in bytes 20-23 reads one element.
void FortygigabitDevice::ReadConfigElements(Command& command, Reply& reply) {
    Descriptor& desc = command.desc;
    const uint16_t id = desc.Word(adminq::nvm_config::kElementId);
    auto element = config_elements.find(id);
    if ((desc.Word(adminq::nvm_config::kFlags) & 2) == 0 || element == config_elements.end() || desc.datalen < 6) {
        desc.retval = kRcInvalid;
        return;
    }
    reply.data = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0,
                  static_cast<uint8_t>(element->second), static_cast<uint8_t>(element->second >> 8)};
    desc.SetWord(adminq::nvm_config::kElementCount, 1);
}

void FortygigabitDevice::WriteConfigElements(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    const uint16_t count = desc.Word(adminq::nvm_config::kElementCount);
    if (count == 0 || command.data.size() < size_t(count) * 6) {
        desc.retval = kRcInvalid;
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* record = command.data.data() + 6 * i;
        const uint16_t id = static_cast<uint16_t>(record[0] | record[1] << 8);
        if (config_elements.count(id) == 0) {
            desc.retval = kRcInvalid;
            return;
        }
        config_elements[id] = static_cast<uint16_t>(record[4] | record[5] << 8);
    }
}

}  // namespace sim::fortygigabit
