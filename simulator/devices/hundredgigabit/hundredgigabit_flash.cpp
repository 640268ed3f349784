// The 100-gigabit flash modules: their two banks, the firmware's module
// reads, erases, page updates, activations and EMP reset, and the flash
// window in BAR 0.
#include <algorithm>
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::hundredgigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace flash_modules {

constexpr uint32_t kFlashExposure = 0x9DE74;
constexpr uint64_t kWindowOffset = 0x1000000;
constexpr uint16_t kModule14 = 0x42;
constexpr uint16_t kModule7 = 0x44;
constexpr uint16_t kModule13 = 0x46;
constexpr uint32_t kTrailerBytes = 660;  // module 7's header lies this far before its end

struct Row {
    uint16_t type;
    uint16_t bank_bit;
    unsigned pending_bit;
    uint8_t activation;  // the write-activate flag that marks it pending
};
constexpr Row kRows[] = {{kModule14, 0x20, 0, 0x08}, {kModule7, 0x08, 1, 0x10}, {kModule13, 0x10, 2, 0x20}};

// Bytes that differ between modules, banks and neighbouring offsets, never 0.
uint8_t Pattern(uint16_t type, unsigned bank, uint32_t at) {
    return static_cast<uint8_t>((at * 13 + type * 29 + bank * 71) % 251 + 1);
}

}  // namespace flash_modules


std::optional<HundredgigabitDevice::ModulePlace> HundredgigabitDevice::FlashModule(uint16_t type) {
    return FlashModuleIn(shadow_ram(), flash().size(), type);
}

std::optional<HundredgigabitDevice::ModulePlace> HundredgigabitDevice::FlashModuleIn(const std::vector<uint16_t>& words,
                                                                                   size_t flash_bytes, uint16_t type) {
    for (const flash_modules::Row& row : flash_modules::kRows) {
        if (row.type != type) continue;
        if (words.size() <= type + 1u) return std::nullopt;
        const uint16_t pointer = words[type];
        ModulePlace place;
        place.first = (pointer & 0x8000) != 0 ? uint32_t(pointer & 0x7FFF) * 4096 : uint32_t(pointer) * 2;
        place.size = uint32_t(words[type + 1]) * 4096;
        place.bank_bit = row.bank_bit;
        place.pending_bit = row.pending_bit;
        // A module whose banks would leave the flash is not there.
        if (place.size == 0 || uint64_t(place.first) + 2ull * place.size > flash_bytes) return std::nullopt;
        return place;
    }
    return std::nullopt;
}

uint32_t HundredgigabitDevice::ActiveBank(const ModulePlace& place) {
    return place.first + ((shadow_ram()[0] & place.bank_bit) != 0 ? place.size : 0);
}

uint32_t HundredgigabitDevice::HeaderOffset(uint16_t type, uint32_t module_size) {
    return type == flash_modules::kModule7 ? module_size - flash_modules::kTrailerBytes : 0;
}

void HundredgigabitDevice::WriteHeader(uint8_t* header, const SignedHeader& fields) {
    std::memcpy(header + 24, &fields.module_size, 4);
    std::memcpy(header + 40, &fields.revision, 4);
    std::memcpy(header + 60, &fields.lad_id, 4);
    for (unsigned i = 0; i < 260; ++i) header[128 + i] = static_cast<uint8_t>(fields.key_seed + i * 7 + 1);
    std::memcpy(header + 644, &fields.device_id, 2);
}

// Both banks of each module: patterned bytes, the signed headers of modules
// 14 and 7, and module 13's version fields (1.3.16.7 behind an 8-entry table).
// Built in the description's own image while the description is read: the
// saved shadow RAM and flash replace it at the first access (EnsureLoaded),
// once the state directory is known, and are never patterned over.
void HundredgigabitDevice::BuildFlashModules() {
    std::vector<uint8_t>& chip = config_.flash;
    for (const flash_modules::Row& row : flash_modules::kRows) {
        const std::optional<ModulePlace> place = FlashModuleIn(config_.shadow_ram, chip.size(), row.type);
        if (!place) continue;
        for (unsigned bank = 0; bank < 2; ++bank) {
            uint8_t* data = chip.data() + place->first + bank * place->size;
            for (uint32_t i = 0; i < place->size; ++i) data[i] = flash_modules::Pattern(row.type, bank, i);
            if (row.type == flash_modules::kModule13) {
                const uint32_t version[4] = {1, 3, 16, 7};
                data[4] = 8;
                data[5] = 0;
                std::memcpy(data + 8 * 4 + 16, version, sizeof(version));
                continue;
            }
            if (place->size < flash_modules::kTrailerBytes) continue;
            SignedHeader fields;
            fields.module_size = place->size;
            fields.revision = row.type == flash_modules::kModule14 ? 0x0A : 0x05;
            fields.lad_id = 0x4C410000u | row.type;
            fields.key_seed = static_cast<uint8_t>(0x31 + row.type);
            fields.device_id = config_.device_id;
            WriteHeader(data + HeaderOffset(row.type, place->size), fields);
        }
    }
}

// Reads of the window follow the flash while the device exposes it; the
// window is read-only.
void HundredgigabitDevice::ServeFlashWindow(PciBar& bar) {
    if (bar.size < 2 * flash_modules::kWindowOffset) return;
    auto registers = bar.read;
    bar.read = [this, registers](uint64_t offset, unsigned width) -> uint64_t {
        if (offset < flash_modules::kWindowOffset) return registers(offset, width);
        const std::vector<uint8_t>& chip = flash();
        const uint64_t at = offset - flash_modules::kWindowOffset;
        if ((values_.Get(flash_modules::kFlashExposure) & 0x8) == 0 || at + width > chip.size()) return 0;
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) value |= uint64_t(chip[at + i]) << (8 * i);
        return value;
    };
}

void HundredgigabitDevice::ReadModule(Command& command, Reply& reply, const NvmAccess& access) {
    Descriptor& desc = command.desc;
    const std::optional<ModulePlace> place = FlashModule(access.module);
    if (!place || uint64_t(access.offset) + access.length > place->size || access.length > desc.datalen) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint8_t* from = flash().data() + ActiveBank(*place) + access.offset;
    reply.data.assign(from, from + access.length);
}

void HundredgigabitDevice::UpdateModule(Command& command, const NvmAccess& access) {
    Descriptor& desc = command.desc;
    const std::optional<ModulePlace> place = FlashModule(access.module);
    if (!place || uint64_t(access.offset) + access.length > place->size || access.length > command.data.size()) {
        desc.retval = kRcInvalid;
        return;
    }
    if (auto refused = refused_pages.find(access.offset); refused != refused_pages.end() && refused->second > 0) {
        --refused->second;
        desc.retval = kRcBusy;
        return;
    }
    std::vector<uint8_t>& chip = flash();
    const uint32_t at = UpdateBank(*place) + access.offset;
    for (uint32_t i = 0; i < access.length; ++i) chip[at + i] &= command.data[i];
    SaveFlash(at, access.length);
    Descriptor params = CompletionOf(desc, access);
    // Module 14's completion tells the reset its image needs: bit 0 PERST.
    params.SetByte(adminq::nvm_access_split_offset::kFlags,
                   access.module == flash_modules::kModule14 && perst_required ? 1 : 0);
    PostCompletion(adminq::opcode::kNvmUpdate, params);
}

// The length must be the module's size word; the update bank is erased.
void HundredgigabitDevice::EraseModule(Command& command, Reply&) {
    Descriptor& desc = command.desc;
    if (!NvmAllowed(desc, true)) return;
    const NvmAccess access = AccessOf(desc);
    const std::optional<ModulePlace> place = FlashModule(access.module);
    if (!place || uint32_t(access.length) * 4096 != place->size) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint32_t at = UpdateBank(*place);
    std::fill_n(flash().begin() + at, place->size, uint8_t{0xFF});
    SaveFlash(at, place->size);
    pending_updates &= ~(1u << place->pending_bit);
    ShowPendingUpdates();
    PostCompletion(adminq::opcode::kNvmErase, CompletionOf(desc, access));
}

// Activation bits mark a module's update bank pending; bit 0x40 drops what
// is pending.
void HundredgigabitDevice::ActivateModules(uint8_t flags) {
    if ((flags & 0x40) != 0) {
        pending_updates = 0;
    } else {
        for (const flash_modules::Row& row : flash_modules::kRows) {
            if ((flags & row.activation) != 0) pending_updates |= 1u << row.pending_bit;
        }
    }
    ShowPendingUpdates();
}

// The new firmware starts: pending modules change banks.
void HundredgigabitDevice::EmpReset(Command& command, Reply&) {
    if (!NvmAllowed(command.desc, true)) return;
    ++emp_resets;
    std::vector<uint16_t>& words = shadow_ram();
    for (const flash_modules::Row& row : flash_modules::kRows) {
        if ((pending_updates & (1u << row.pending_bit)) != 0) words[0] ^= row.bank_bit;
    }
    pending_updates = 0;
    ShowPendingUpdates();
    // The control word changes in the valid bank of the flash too, with the checksum.
    words[0x3F] = ShadowRamChecksum(words);
    SaveShadowRam();
    std::vector<uint8_t>& chip = flash();
    const uint32_t bank = (chip[0] & 0xC0) == 0x40 ? 0 : kSecondBank;
    for (const uint16_t word : {uint16_t{0}, uint16_t{0x3F}}) {
        chip[bank + 2 * word] = static_cast<uint8_t>(words[word]);
        chip[bank + 2 * word + 1] = static_cast<uint8_t>(words[word] >> 8);
        SaveFlash(bank + 2 * word, 2);
    }
}

void HundredgigabitDevice::ShowPendingUpdates() {
    std::vector<Capability>& list = config_.device_capabilities;
    auto found = std::find_if(list.begin(), list.end(), [](const Capability& c) { return c.id == 0x49; });
    if (found == list.end()) {
        if (pending_updates == 0) return;
        list.push_back({0x49, 0, 0, 0});
        found = list.end() - 1;
    }
    found->number = pending_updates;
}

}  // namespace sim::hundredgigabit
