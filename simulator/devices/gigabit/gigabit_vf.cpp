// The PF/VF mailboxes of the gigabit server map: the PF's registers (one
// control register and 16 words per VF, the VF message and acknowledge
// causes, the VF reset causes) and the VF function's own side.
#include "devices/gigabit/gigabit_vf.h"

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

// The PF's side.
constexpr uint32_t PF_MAILBOX_MEMORY = 0x0800;  // + 64n + 4i
// 16 words of 4 bytes: word 3 of VF 2 sits at 0x0800 + 128 + 12 = 0x088C.
constexpr uint32_t PF_MAILBOX_STRIDE = 64;
constexpr uint32_t PF_MAILBOX_CONTROL = 0x0C00;  // + 4n
constexpr uint32_t VF_CAUSE = 0x0C80;            // bit n message, bit 16 + n acknowledge
constexpr uint32_t VF_RESET_CAUSE = 0x0C88;      // bit n reset
// Sent and acknowledge are commands that a read of the control register does not return; only the
// two ownership bits read back.
constexpr uint32_t PF_SENT = 1u << 0;
constexpr uint32_t PF_ACK = 1u << 1;
constexpr uint32_t PF_VF_OWNS = 1u << 2;
constexpr uint32_t PF_OWNS = 1u << 3;

// The VF's side.
constexpr uint32_t VF_MAILBOX_CONTROL = 0x0C40;
constexpr uint32_t VF_MAILBOX_MEMORY = 0x0800;
constexpr uint32_t STATUS_LINK_BITS = 0xC3;  // full duplex, link up, speed
// Full duplex (bit 0), link up (bit 1) and 1000 Mb/s (bit 7), for a VF built without a PF.
constexpr uint32_t STATUS_DEFAULT_LINK = 0x83;  // up at 1000 full

}  // namespace

// ---- The PF's registers -----------------------------------------------------------------

void GigabitDevice::AddPfMailboxRegisters(Table& table) {
    // One pair of handlers serves all control registers and another all memory words. They work
    // out the VF and word from the offset, so the layout here and their arithmetic must change
    // together.
    for (uint32_t vf = 0; vf < kVfMailboxes; ++vf) {
        table[PF_MAILBOX_CONTROL + 4 * vf] = {"VMBMEM_CTRL", 0, &GigabitDevice::ReadPfMailboxControl,
                                              &GigabitDevice::WritePfMailboxControl};
        for (uint32_t word = 0; word < mailbox::Channel::kWords; ++word) {
            table[PF_MAILBOX_MEMORY + PF_MAILBOX_STRIDE * vf + 4 * word] = {
                "VMBMEM", 0, &GigabitDevice::ReadPfMailboxMemory, &GigabitDevice::WritePfMailboxMemory};
        }
    }
    table[VF_CAUSE] = {"VFICR", 0, &GigabitDevice::ReadVfCause, &GigabitDevice::WriteVfCause};
    table[VF_RESET_CAUSE] = {"VFLRE", 0, &GigabitDevice::ReadVfReset, &GigabitDevice::WriteVfReset};
}

uint32_t GigabitDevice::ReadPfMailboxControl(uint32_t offset) {
    const mailbox::Channel& channel = vf_mailboxes[(offset - PF_MAILBOX_CONTROL) / 4];
    // Both ownership bits come from the channel's present state and not from the last value
    // written, so the PF reads back here whether it holds the buffer.
    return (channel.vf_owns ? PF_VF_OWNS : 0) | (channel.pf_owns ? PF_OWNS : 0);
}

// The PF holds the buffer while it writes its bit; sending or acknowledging
// hands it back.
void GigabitDevice::WritePfMailboxControl(uint32_t offset, uint32_t value) {
    mailbox::Channel& channel = vf_mailboxes[(offset - PF_MAILBOX_CONTROL) / 4];
    // Commands run before ownership changes. Writing 0x1 sends and then releases the buffer, while
    // 0x9 sends and then claims it again.
    if ((value & PF_SENT) != 0) channel.PfSend();
    if ((value & PF_ACK) != 0) channel.PfAcknowledge();
    if ((value & PF_OWNS) != 0) {
        channel.ClaimByPf();
    } else {
        // Any write without the ownership bit releases the PF's hold, even a plain 0 or a lone
        // acknowledge.
        channel.pf_owns = false;
    }
}

uint32_t GigabitDevice::ReadPfMailboxMemory(uint32_t offset) {
    const uint32_t relative = offset - PF_MAILBOX_MEMORY;
    // For offset 0x088C the relative offset is 140: 140 / 64 picks VF 2, and the remainder 12 / 4
    // picks word 3.
    return vf_mailboxes[relative / PF_MAILBOX_STRIDE].memory[(relative % PF_MAILBOX_STRIDE) / 4];
}

void GigabitDevice::WritePfMailboxMemory(uint32_t offset, uint32_t value) {
    // Under this fault only the message words are lost; writes to the control register still take
    // effect.
    if (faults.mailbox_loses_messages) return;
    const uint32_t relative = offset - PF_MAILBOX_MEMORY;
    vf_mailboxes[relative / PF_MAILBOX_STRIDE].memory[(relative % PF_MAILBOX_STRIDE) / 4] = value;
}

uint32_t GigabitDevice::ReadVfCause(uint32_t) {
    uint32_t value = 0;
    for (unsigned vf = 0; vf < kVfMailboxes; ++vf) {
        // Reading clears nothing. A message and an acknowledge both waiting from VF 2 read as
        // 0x00040004, and each stays until the PF writes its bit back.
        if (vf_mailboxes[vf].to_pf_message) value |= 1u << vf;
        if (vf_mailboxes[vf].to_pf_ack) value |= 1u << (16 + vf);
    }
    return value;
}

void GigabitDevice::WriteVfCause(uint32_t, uint32_t value) {
    for (unsigned vf = 0; vf < kVfMailboxes; ++vf) {
        // Writing 1 clears a cause and 0 leaves it, so writing back the value just read does not
        // lose a cause from another VF that came in between.
        if ((value & (1u << vf)) != 0) vf_mailboxes[vf].to_pf_message = false;
        if ((value & (1u << (16 + vf))) != 0) vf_mailboxes[vf].to_pf_ack = false;
    }
}

uint32_t GigabitDevice::ReadVfReset(uint32_t) {
    uint32_t value = 0;
    for (unsigned vf = 0; vf < kVfMailboxes; ++vf) {
        if (vf_mailboxes[vf].vf_was_reset) value |= 1u << vf;
    }
    return value;
}

void GigabitDevice::WriteVfReset(uint32_t, uint32_t value) {
    for (unsigned vf = 0; vf < kVfMailboxes; ++vf) {
        // Write 1 to clear, as for the message causes; resets of VFs whose bits are 0 stay
        // pending.
        if ((value & (1u << vf)) != 0) vf_mailboxes[vf].vf_was_reset = false;
    }
}

// ---- The VF function -------------------------------------------------------------------------

GigabitVfDevice::GigabitVfDevice(Machine& machine, GigabitDevice* pf, unsigned vf_number)
    : VfFunction(machine, {CTRL, VF_MAILBOX_CONTROL, VF_MAILBOX_MEMORY},
                 pf != nullptr ? &pf->vf_mailboxes[vf_number % GigabitDevice::kVfMailboxes] : nullptr),
      pf_(pf),
      vf_number_(vf_number % GigabitDevice::kVfMailboxes) {}

void GigabitVfDevice::Attach(uintptr_t base) {
    // The window and the PCI BAR below both end in the same Read and Write, so a register behaves
    // alike by either path.
    AttachWindow(base, kWindowLength, [this](uint32_t offset, unsigned width) { return Read(offset, width); },
                 [this](uint32_t offset, unsigned width, uint32_t value) { Write(offset, width, value); });
}

void GigabitVfDevice::AttachToFunction(PciFunction& function) {
    // This replaces the BAR's handlers outright, with no fallback to earlier ones. They capture
    // this device, which must outlive their use.
    PciBar& bar = function.bars[0];
    bar.read = [this](uint64_t offset, unsigned width) -> uint64_t {
        return Read(static_cast<uint32_t>(offset), width);
    };
    bar.write = [this](uint64_t offset, unsigned width, uint64_t value) {
        Write(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
    };
}

uint32_t GigabitVfDevice::Read(uint32_t offset, unsigned width) {
    // Registers are looked up as whole dwords, and a narrower read is cut out of the dword at the
    // end.
    const uint32_t aligned = offset & ~3u;
    uint32_t value = 0;
    if (aligned == STATUS) {
        // The VF sees the PF's live link, but only its duplex, link and two speed bits; other PF
        // status bits, such as bit 22 for 2500 Mb/s, are masked off.
        value = pf_ != nullptr ? pf_->Read(STATUS, 4) & STATUS_LINK_BITS : STATUS_DEFAULT_LINK;
    } else if (!ReadShared(aligned, &value)) {
        value = Peek(aligned);
    }
    // A one-byte read at offset 0x0009 fetches the dword at 0x0008, shifts it right by 8 and
    // returns its bits 15:8.
    if (width < 4) value = (value >> ((offset & 3) * 8)) & (width == 1 ? 0xFFu : 0xFFFFu);
    return value;
}

void GigabitVfDevice::Write(uint32_t offset, unsigned width, uint32_t value) {
    if (width != 4) return;  // the VF's registers take whole dwords
    const uint32_t aligned = offset & ~3u;
    // The shared VF registers get the first say, and only what they decline is stored here.
    // Offsets past the window are dropped. The store comes before the tail check below, where
    // address bit 8 picks transmit queue 0 or 1.
    if (!WriteShared(aligned, value) && aligned < kWindowLength) registers_[aligned] = value;
    // Moving a transmit tail hands the descriptors up to it to the device.
    if (IsVfTransmitTail(aligned)) RunVfTransmitQueue((aligned >> 8) & 1);
}

uint32_t GigabitVfDevice::Peek(uint32_t offset) const {
    // A lookup with find adds no entry, so reading an unwritten register gives 0 and leaves the
    // map unchanged. Peek sees only stored values, without the STATUS and shared-register handling
    // of Read.
    auto it = registers_.find(offset & ~3u);
    return it != registers_.end() ? it->second : 0;
}

}  // namespace sim::gigabit
