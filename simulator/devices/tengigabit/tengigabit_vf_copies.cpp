// The PF's copies of its virtual functions' registers, where the VF register
// translation puts them: what a VF adapter that has no window of its own
// reaches through its parent.
#include "devices/tengigabit/tengigabit_device.h"
#include "devices/tengigabit/tengigabit_sriov.h"

namespace sim::tengigabit {

namespace {

// Adds per-VF copies of VF registers to the physical function's table. The control and mailbox
// copies are forwarded to the VF's own window, so they act on live state, while the other copies
// are plain words in values_. TengigabitVfOfCopy turns a copy's offset back into its VF for the
// four forwarding handlers.
constexpr uint32_t kTengigabitVfControlCopies = 0x00300;
constexpr uint32_t kTengigabitVfMailboxCopies = 0x04C00;
constexpr uint32_t kTengigabitVfControlInWindow = 0x00000;
constexpr uint32_t kTengigabitVfMailboxInWindow = 0x002FC;

}  // namespace

void TengigabitDevice::AddVfCopyRegisters(Table& table) {
    const Register plain = {"vf copy", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    // Entries are made for every mailbox channel, however many VFs exist; the forwarding handlers
    // deal with the absent ones.
    for (uint32_t n = 0; n < kVfMailboxes; ++n) {
        table[kTengigabitVfControlCopies + 4 * n] = {"VFCTRL copy", &TengigabitDevice::ReadVfControlCopy,
                                           &TengigabitDevice::WriteVfControlCopy};
        table[kTengigabitVfMailboxCopies + 4 * n] = {"VFMAILBOX copy", &TengigabitDevice::ReadVfMailboxCopy,
                                           &TengigabitDevice::WriteVfMailboxCopy};
        // Each bank holds one word per VF, so VF 3's word in the first bank is at 0x00B0C.
        for (uint32_t first : {0x00B00u, 0x00C00u, 0x00D00u, 0x00E00u, 0x00F00u, 0x04D00u, 0x04E00u, 0x0EA00u, 0x08300u}) {
            table[first + 4 * n] = plain;
        }
        // These copies are 64 bytes apart: VF 3's first one is at 0x010DC.
        table[0x0101C + 64 * n] = plain;
        table[0x01020 + 64 * n] = plain;
        table[0x0D01C + 64 * n] = plain;
        table[0x08400 + 8 * n] = plain;
        table[0x08404 + 8 * n] = plain;
    }
    // The VFs' transmit enables (VFTE), beside their receive enables.
    table[0x08110] = plain;
    table[0x08114] = plain;
    // The split control of receive queues 0-15 also answers in the queue's
    // block, where a VF's translated access finds it.
    for (uint32_t queue = 0; queue < 16; ++queue) {
        table[0x01014 + 0x40 * queue] = {"SRRCTL", &TengigabitDevice::ReadSplitControlAlias,
                                         &TengigabitDevice::WriteSplitControlAlias};
    }
}

uint32_t TengigabitDevice::ReadSplitControlAlias(uint32_t offset) {
    // The value lives at the queue's 0x02100 slot and not under the alias: offset 0x01094 is queue
    // 2 and uses 0x02108.
    return values_[0x02100 + 4 * ((offset - 0x01014) / 0x40)];
}

void TengigabitDevice::WriteSplitControlAlias(uint32_t offset, uint32_t value) {
    values_[0x02100 + 4 * ((offset - 0x01014) / 0x40)] = value;
}

namespace {

TengigabitVfDevice* TengigabitVfOfCopy(const std::shared_ptr<TengigabitSriov>& sriov, uint32_t offset, uint32_t first) {
    const unsigned n = (offset - first) / 4;
    // The range test must come before vf(), which wraps its argument: with two VFs, the copy for
    // VF 2 would otherwise reach VF 0.
    if (sriov == nullptr || n >= sriov->capability().total()) return nullptr;
    return &sriov->vf(n);
}

}  // namespace

uint32_t TengigabitDevice::ReadVfControlCopy(uint32_t offset) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfControlCopies);
    // A copy whose VF does not exist reads 0, and a write to it is dropped.
    return vf != nullptr ? vf->Read(kTengigabitVfControlInWindow) : 0;
}

void TengigabitDevice::WriteVfControlCopy(uint32_t offset, uint32_t value) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfControlCopies);
    if (vf != nullptr) vf->Write(kTengigabitVfControlInWindow, value);
}

uint32_t TengigabitDevice::ReadVfMailboxCopy(uint32_t offset) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfMailboxCopies);
    // This is a real window read, counted in the VF's reads, and status bits that clear when read
    // clear here too.
    return vf != nullptr ? vf->Read(kTengigabitVfMailboxInWindow) : 0;
}

void TengigabitDevice::WriteVfMailboxCopy(uint32_t offset, uint32_t value) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfMailboxCopies);
    if (vf != nullptr) vf->Write(kTengigabitVfMailboxInWindow, value);
}

}  // namespace sim::tengigabit
