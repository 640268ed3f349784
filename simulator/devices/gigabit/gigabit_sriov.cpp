// The SR-IOV capability of a gigabit physical function and the windows of
// its virtual functions (see gigabit_sriov.h).
#include "devices/gigabit/gigabit_sriov.h"

#include <algorithm>

#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

// The PF registers of the virtual functions.
constexpr uint32_t VFRE = 0x0C8C;
constexpr uint32_t VFTE = 0x0C90;
constexpr uint32_t VF_INDIRECT_ADDRESS = 0x5B88;
constexpr uint32_t VF_INDIRECT_DATA = 0x5B8C;
constexpr uint32_t kIndirectEnable = 0x80000000u;
constexpr unsigned kIndirectVfShift = 16;
// One VF window is 0x4000 bytes, so this mask keeps an indirect access inside the chosen VF;
// address bits 14 and 15 are ignored.
constexpr uint32_t kIndirectOffsetMask = 0x3FFF;

}  // namespace

GigabitSriov::GigabitSriov(Machine& machine, PciFunction& function, GigabitDevice& pf, unsigned total) : pf_(pf) {
    // Each VF is tied to the PF mailbox of its number, so the count cannot exceed the mailboxes; a
    // request for 0 still builds one VF.
    total = std::clamp(total, 1u, GigabitDevice::kVfMailboxes);
    std::vector<sriov::VfWindow> windows;
    for (unsigned n = 0; n < total; ++n) {
        vfs_.push_back(std::make_unique<GigabitVfDevice>(machine, &pf, n));
        // The handlers below hold a plain pointer to the VF. It stays good as vfs_ grows, because
        // the vector moves the unique_ptrs and not the devices.
        GigabitVfDevice* vf = vfs_.back().get();
        windows.push_back({[vf](uint32_t offset, unsigned width) { return vf->Read(offset, width); },
                           [vf](uint32_t offset, unsigned width, uint32_t value) { vf->Write(offset, width, value); }});
    }
    capability_ = std::make_unique<sriov::SriovCapability>(
        function, sriov::SriovLayout{kFirstVfOffset, kVfStride, kVfDeviceId, kVfWindow}, std::move(windows));
    PciBar& registers = function.bars[0];
    // The handlers already on BAR 0 are copied before they are replaced; calling through
    // function.bars[0] later would make the new ones call themselves. Dword accesses are offered
    // to the PF registers here first, and other widths go straight to the old handlers.
    auto read = registers.read;
    auto write = registers.write;
    registers.read = [this, read](uint64_t offset, unsigned width) -> uint64_t {
        uint32_t value = 0;
        if (width == 4 && ReadPfRegister(static_cast<uint32_t>(offset), &value)) return value;
        return read ? read(offset, width) : 0;
    };
    registers.write = [this, write](uint64_t offset, unsigned width, uint64_t value) {
        if (width == 4 && WritePfRegister(static_cast<uint32_t>(offset), static_cast<uint32_t>(value))) return;
        if (write) write(offset, width, value);
    };
}

// The VF the indirect window names; none while the window is off or names
// a VF the capability does not have.
GigabitVfDevice* GigabitSriov::IndirectVf() {
    // With indirect_address_ 0x80030C40 the shift gives 0x8003, the mask strips the enable bit and
    // leaves VF 3, and the access goes to offset 0x0C40 of that VF.
    const unsigned number = indirect_address_ >> kIndirectVfShift & 0x7F;
    if ((indirect_address_ & kIndirectEnable) == 0 || number >= total()) return nullptr;
    return vfs_[number].get();
}

bool GigabitSriov::ReadPfRegister(uint32_t offset, uint32_t* value) {
    switch (offset) {
    case VFRE: *value = receive_enables; return true;
    case VFTE: *value = transmit_enables; return true;
    case VF_INDIRECT_ADDRESS: *value = indirect_address_; return true;
    case VF_INDIRECT_DATA:
        *value = IndirectVf() != nullptr ? IndirectVf()->Read(indirect_address_ & kIndirectOffsetMask, 4) : 0;
        return true;
    default: return false;
    }
}

bool GigabitSriov::WritePfRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case VFRE: receive_enables = value; return true;
    case VFTE: transmit_enables = value; return true;
    case VF_INDIRECT_ADDRESS: indirect_address_ = value; return true;
    // Without a selected VF the write is dropped but still counts as handled, so it does not fall
    // through to the PF's older handler.
    case VF_INDIRECT_DATA:
        if (IndirectVf() != nullptr) IndirectVf()->Write(indirect_address_ & kIndirectOffsetMask, 4, value);
        return true;
    default: return false;
    }
}

}  // namespace sim::gigabit
