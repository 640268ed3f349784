// The PF's copies of its virtual functions' registers, where the VF register
// translation puts them: what a VF adapter that has no window of its own
// reaches through its parent.
//
// - VF control of VF n at 0x00300 + 4n: the VF's own control register
//   (bit 26 resets the function, tengigabit_vf.h); and the VF's side of its
//   mailbox at 0x04C00 + 4n (the layout of mailbox::Channel::ReadVfControl).
//   Both reach the VF of `sriov=N`; without it, or for a VF beyond its count,
//   they read 0 and drop writes. The message words are the PF's own buffer
//   at 0x13000 + 64n.
// - The VFs' transmit enables 0x08110/0x08114: plain storage.
// - The VFs' interrupt, PSRTYPE and counter copies: plain storage (a test
//   sets the counters): 0x00B00-0x00F00 and 0x04D00/0x04E00 + 4n, 0x0EA00 +
//   4n, good packets and octets received at 0x0101C/0x01020 + 64n, multicast
//   received at 0x0D01C + 64n, good packets transmitted at 0x08300 + 4n and
//   octets at 0x08400 + 8n. The VF's queues are the PF's queue registers
//   (queue 4n on), which tengigabit_dma.cpp runs; the split control of
//   queues 0-15 (0x02100 + 4q) also answers at 0x01014 + 0x40q.
#include "devices/tengigabit/tengigabit_device.h"
#include "devices/tengigabit/tengigabit_sriov.h"

namespace sim::tengigabit {

namespace {

constexpr uint32_t kTengigabitVfControlCopies = 0x00300;
constexpr uint32_t kTengigabitVfMailboxCopies = 0x04C00;
constexpr uint32_t kTengigabitVfControlInWindow = 0x00000;
constexpr uint32_t kTengigabitVfMailboxInWindow = 0x002FC;

}  // namespace

void TengigabitDevice::AddVfCopyRegisters(Table& table) {
    const Register plain = {"vf copy", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (uint32_t n = 0; n < kVfMailboxes; ++n) {
        table[kTengigabitVfControlCopies + 4 * n] = {"VFCTRL copy", &TengigabitDevice::ReadVfControlCopy,
                                           &TengigabitDevice::WriteVfControlCopy};
        table[kTengigabitVfMailboxCopies + 4 * n] = {"VFMAILBOX copy", &TengigabitDevice::ReadVfMailboxCopy,
                                           &TengigabitDevice::WriteVfMailboxCopy};
        for (uint32_t first : {0x00B00u, 0x00C00u, 0x00D00u, 0x00E00u, 0x00F00u, 0x04D00u, 0x04E00u, 0x0EA00u, 0x08300u}) {
            table[first + 4 * n] = plain;
        }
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
    return values_[0x02100 + 4 * ((offset - 0x01014) / 0x40)];
}

void TengigabitDevice::WriteSplitControlAlias(uint32_t offset, uint32_t value) {
    values_[0x02100 + 4 * ((offset - 0x01014) / 0x40)] = value;
}

namespace {

TengigabitVfDevice* TengigabitVfOfCopy(const std::shared_ptr<TengigabitSriov>& sriov, uint32_t offset, uint32_t first) {
    const unsigned n = (offset - first) / 4;
    if (sriov == nullptr || n >= sriov->capability().total()) return nullptr;
    return &sriov->vf(n);
}

}  // namespace

uint32_t TengigabitDevice::ReadVfControlCopy(uint32_t offset) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfControlCopies);
    return vf != nullptr ? vf->Read(kTengigabitVfControlInWindow) : 0;
}

void TengigabitDevice::WriteVfControlCopy(uint32_t offset, uint32_t value) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfControlCopies);
    if (vf != nullptr) vf->Write(kTengigabitVfControlInWindow, value);
}

uint32_t TengigabitDevice::ReadVfMailboxCopy(uint32_t offset) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfMailboxCopies);
    return vf != nullptr ? vf->Read(kTengigabitVfMailboxInWindow) : 0;
}

void TengigabitDevice::WriteVfMailboxCopy(uint32_t offset, uint32_t value) {
    TengigabitVfDevice* vf = TengigabitVfOfCopy(sriov, offset, kTengigabitVfMailboxCopies);
    if (vf != nullptr) vf->Write(kTengigabitVfMailboxInWindow, value);
}

}  // namespace sim::tengigabit
