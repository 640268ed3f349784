// The 10-gigabit virtual function's register window.
#include "devices/tengigabit/tengigabit_vf.h"

#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

// Serves a virtual function's register window. Read and Write align the offset, count the access
// and leave the rest to the VfFunction base, except that link status is fetched from the physical
// function. Attach routes bus accesses to the same two methods, so the counts cover direct callers
// as well.
constexpr uint32_t VFCTRL = 0x00000;
constexpr uint32_t VFMBMEM = 0x00200;
constexpr uint32_t VFMAILBOX = 0x002FC;
constexpr uint32_t VFLINKS = 0x00010;
constexpr uint32_t kPfLinks = 0x042A4;  // the physical function's LINKS

}  // namespace

// The modulo keeps the mailbox index in range; without a physical function the base is given a
// null mailbox.
TengigabitVfDevice::TengigabitVfDevice(Machine& machine, TengigabitDevice* pf, unsigned vf_number)
    : VfFunction(machine, {VFCTRL, VFMAILBOX, VFMBMEM},
                 pf != nullptr ? &pf->vf_mailboxes[vf_number % TengigabitDevice::kVfMailboxes] : nullptr),
      pf_(pf) {}

void TengigabitVfDevice::Attach(uintptr_t base) {
    AttachWindow(base, kWindowLength, [this](uint32_t offset, unsigned) { return Read(offset); },
                 [this](uint32_t offset, unsigned, uint32_t value) { Write(offset, value); });
}

uint32_t TengigabitVfDevice::Read(uint32_t offset) {
    offset &= ~3u;
    ++reads[offset];
    uint32_t value = 0;
    if (offset == VFLINKS) return pf_ != nullptr ? pf_->Read(kPfLinks) : 0;
    (void)ReadShared(offset, &value);
    return value;
}

void TengigabitVfDevice::Write(uint32_t offset, uint32_t value) {
    offset &= ~3u;
    ++writes[offset];
    (void)WriteShared(offset, value);
}

}  // namespace sim::tengigabit
