// The programmable 100-gigabit adapter: its register window, the register
// semaphore and the resource registers, as a machine-description model:
// `pci ... bar2=mem:ADDRESS:4K model=hundred-gigabit-programmable [semaphore=held|stuck]`.
#include "devices/hundredgigabit/programmable_device.h"

#include "devices/dword_window.h"
#include "devices/setting_table.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace hundredgigabit {

namespace {

constexpr uint32_t kSemaphore = 0x0;

}  // namespace

void ProgrammableDevice::AttachBar(PciFunction& function) {
    PciBar& bar = function.bars[kRegisterBar];
    ServeDwordWindow(
        bar, kWindowLength, [this](uint32_t offset) { return Read(offset); },
        [this](uint32_t offset, uint32_t value) { Write(offset, value); });
}

uint32_t ProgrammableDevice::Peek(uint32_t offset) const {
    if (offset == kSemaphore) return semaphore_held() ? 1u : 0u;
    auto value = values_.find(offset);
    return value != values_.end() ? value->second : 0;
}

uint32_t ProgrammableDevice::Read(uint32_t offset) {
    if (offset == kSemaphore) {
        if (semaphore_held()) return 1;
        taken_ = true;  // the read that finds it free takes it
        return 0;
    }
    return Peek(offset);
}

void ProgrammableDevice::Write(uint32_t offset, uint32_t value) {
    writes.emplace_back(offset, value);
    if (offset == kSemaphore) {
        if ((value & 1) == 0) {
            taken_ = false;
            if (holder_ == Holder::kAgent) holder_ = Holder::kNobody;  // forced free
        }
        return;
    }
    values_[offset] = value;
}

}  // namespace hundredgigabit

namespace {

constexpr SettingKey<hundredgigabit::ProgrammableDevice::Holder> kProgrammableKeys[] = {
    // `held`: another agent holds the semaphore until it is forced free by a
    // write of 0; `stuck`: never freed.
    {"semaphore",
     [](hundredgigabit::ProgrammableDevice::Holder& holder, const std::string& v) {
         using Holder = hundredgigabit::ProgrammableDevice::Holder;
         return ReadChoice(v, {{"held", Holder::kAgent}, {"stuck", Holder::kStuckAgent}}, &holder);
     }},
};

}  // namespace

bool AttachProgrammableModel(Machine&, PciFunction& function, const ModelSettings& settings, std::string* error) {
    using hundredgigabit::ProgrammableDevice;
    const PciBar& registers = function.bars[ProgrammableDevice::kRegisterBar];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size < ProgrammableDevice::kWindowLength) {
        *error = "model=hundred-gigabit-programmable needs bar2 as a memory BAR of at least 4K";
        return false;
    }
    ProgrammableDevice::Holder holder = ProgrammableDevice::Holder::kNobody;
    if (!ReadSettings<ProgrammableDevice::Holder>(settings, kProgrammableKeys, "hundred-gigabit-programmable", holder,
                                                  error)) {
        return false;
    }
    auto model = std::make_unique<ProgrammableDevice>(holder);
    model->AttachBar(function);
    function.model = std::move(model);
    return true;
}

}  // namespace sim
