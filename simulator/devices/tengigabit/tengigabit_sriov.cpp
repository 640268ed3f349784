// The SR-IOV side of a 10-gigabit physical function (see tengigabit_sriov.h).
#include "devices/tengigabit/tengigabit_sriov.h"

#include <algorithm>

#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Gives a physical function's virtual functions two ways in: the SR-IOV capability, which receives
// one window per VF, and an address/data register pair laid over BAR 0. The constructor builds the
// VF devices, hands their accessors to the capability, then wraps the BAR's handlers. Both ways
// end in the same devices owned by vfs_, and a data access picks its VF through IndirectVf.
constexpr uint32_t kTengigabitVfIndirectAddress = 0x11088;
constexpr uint32_t kTengigabitVfIndirectData = 0x1108C;
constexpr uint32_t kTengigabitIndirectEnable = 0x80000000u;
constexpr unsigned kTengigabitIndirectVfShift = 16;
constexpr uint32_t kTengigabitIndirectOffsetMask = 0x3FFC;

}  // namespace

TengigabitSriov::TengigabitSriov(Machine& machine, PciFunction& function, TengigabitDevice& pf, unsigned total,
                                 uint16_t vf_device_id) {
    // At least one VF always exists, which the modulo in vf() depends on, and none goes beyond the
    // mailbox channels.
    total = std::clamp(total, 1u, TengigabitDevice::kVfMailboxes);
    std::vector<sriov::VfWindow> windows;
    for (unsigned n = 0; n < total; ++n) {
        vfs_.push_back(std::make_unique<TengigabitVfDevice>(machine, &pf, n));
        TengigabitVfDevice* vf = vfs_.back().get();
        windows.push_back({[vf](uint32_t offset, unsigned) { return vf->Read(offset & ~3u); },
                           [vf](uint32_t offset, unsigned, uint32_t value) { vf->Write(offset & ~3u, value); }});
    }
    capability_ = std::make_unique<sriov::SriovCapability>(
        function, sriov::SriovLayout{kFirstVfOffset, kVfStride, vf_device_id, kVfWindow}, std::move(windows));
    PciBar& registers = function.bars[0];
    // The earlier handlers are copied before they are replaced, since other offsets and widths
    // still go to them. The new ones capture this, so the object must outlive their use.
    auto read = registers.read;
    auto write = registers.write;
    registers.read = [this, read](uint64_t offset, unsigned width) -> uint64_t {
        if (width == 4 && offset == kTengigabitVfIndirectAddress) return indirect_address_;
        if (width == 4 && offset == kTengigabitVfIndirectData) {
            TengigabitVfDevice* vf = IndirectVf();
            return vf != nullptr ? vf->Read(indirect_address_ & kTengigabitIndirectOffsetMask) : 0;
        }
        return read ? read(offset, width) : 0;
    };
    registers.write = [this, write](uint64_t offset, unsigned width, uint64_t value) {
        if (width == 4 && offset == kTengigabitVfIndirectAddress) {
            indirect_address_ = static_cast<uint32_t>(value);
        } else if (width == 4 && offset == kTengigabitVfIndirectData) {
            TengigabitVfDevice* vf = IndirectVf();
            if (vf != nullptr) vf->Write(indirect_address_ & kTengigabitIndirectOffsetMask, static_cast<uint32_t>(value));
        } else if (write) {
            write(offset, width, value);
        }
    };
}

TengigabitVfDevice* TengigabitSriov::IndirectVf() {
    // 0x80050200 has the enable bit set, selects VF 5 in bits 22:16 and leaves window offset
    // 0x200.
    const unsigned number = indirect_address_ >> kTengigabitIndirectVfShift & 0x7F;
    if ((indirect_address_ & kTengigabitIndirectEnable) == 0 || number >= vfs_.size()) return nullptr;
    return vfs_[number].get();
}

}  // namespace sim::tengigabit
