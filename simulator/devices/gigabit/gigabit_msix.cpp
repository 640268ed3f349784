// The gigabit MAC's vectors: where a raised cause sends its message once
// the function runs on MSI-X, and the host interrupt every unmasked cause
// raises.
#include <cstdint>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"
#include "devices/msix_table.h"
#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "sim_physical.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t kVectorCauseSet = 0x1520;     // EICS
constexpr uint32_t kVectorMaskSet = 0x1524;      // EIMS
constexpr uint32_t kVectorAutoClear = 0x152C;    // EIAC
constexpr uint32_t kVectorCauses = 0x1580;       // EICR
// RaiseVectorCauses and SendVector reach this register through VectorCauses: with bit 4 set,
// vector n answers cause bit n besides what its bitmap names.
constexpr uint32_t kVectorControl = 0x1514;      // GPIE
constexpr uint32_t kVectorPending = 0x5B68;      // PBACL
constexpr uint32_t kVectorBitmaps = 0x1600;      // + 4 x vector
constexpr uint32_t kVectorBitmapCount = 10;
constexpr uint32_t kVectorAllocation = 0x00E4;   // IVAR of the q311 map
constexpr uint32_t kVectorPerCause = 1u << 4;    // GPIE: multiple MSI-X
constexpr uint32_t kVectorOtherCause = 1u << 31;
constexpr uint8_t kVectorMsixId = 0x11;
constexpr uint8_t kVectorMsiId = 0x05;
constexpr uint8_t kVectorMsi64Bit = 0x80;
constexpr uint16_t kVectorMsixEnable = 0x8000;
constexpr uint16_t kVectorMsixFunctionMask = 0x4000;
constexpr uint16_t kVectorTableSize = 0x07FF;
constexpr uint32_t kVectorEntryBytes = 16;

}  // namespace

// The families registered here must stay in step with HasVectorCauses, which is what keeps the
// EICR and bitmap paths from running on a part that has no such registers. The q311 has the single
// allocation register instead, read in RouteLegacyCauses.
void GigabitDevice::AddVectorRegisters(Table& table, Family family) {
    if (family == Family::kQ311) {
        table[kVectorAllocation] = {"IVAR", 0, nullptr, nullptr};
        return;
    }
    if (family != Family::kServer && family != Family::kQ401) return;
    table[kVectorCauseSet] = {"EICS", 0, &GigabitDevice::ReadZero, &GigabitDevice::WriteVectorCauseSet};
    table[kVectorMaskSet] = {"EIMS", 0, nullptr, &GigabitDevice::WriteVectorMaskSet};
    table[kVectorAutoClear] = {"EIAC", 0, nullptr, nullptr};
    table[kVectorCauses] = {"EICR", 0, &GigabitDevice::ReadVectorCauses, &GigabitDevice::WriteVectorCausesClear};
    table[kVectorControl] = {"GPIE", 0, nullptr, nullptr};
    table[kVectorPending] = {"PBACL", 0, &GigabitDevice::ReadPendingVectors, &GigabitDevice::WritePendingClear};
    // Vector n has its bitmap at 0x1600 + 4n, so vector 3 reads 0x160C and the last one, vector 9,
    // reads 0x1624.
    for (uint32_t i = 0; i < kVectorBitmapCount; ++i) table[kVectorBitmaps + 4 * i] = {"MSIXBM", 0, nullptr, nullptr};
}

void GigabitDevice::PresentMsiCapability(PciFunction& function) {
    const uint8_t at = function.FindCapability(kVectorMsiId);
    // Bit 7 of the low message control byte announces a 64-bit message address, which by the PCI
    // layout puts the message data four bytes further on. A result of 0 from FindCapability means
    // there is no such capability, and configuration space stays untouched.
    if (at != 0) function.config[at + 2] |= kVectorMsi64Bit;
}

void GigabitDevice::WriteVectorCauseSet(uint32_t, uint32_t value) { RaiseVectorCauses(value); }
// Ones add to the mask and zeros change nothing, so enabling one vector keeps those enabled
// earlier.
void GigabitDevice::WriteVectorMaskSet(uint32_t, uint32_t value) { values_[kVectorMaskSet] |= value; }
void GigabitDevice::WriteVectorCausesClear(uint32_t, uint32_t value) { values_[kVectorCauses] &= ~value; }

uint32_t GigabitDevice::ReadPendingVectors(uint32_t) { return pending_vectors_; }

// Ones clear pending messages; the register keeps what was written.
void GigabitDevice::WritePendingClear(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    pending_vectors_ &= ~value;
}

// Reading takes the causes away: a second read returns 0 unless something was raised in between.
uint32_t GigabitDevice::ReadVectorCauses(uint32_t) {
    const uint32_t causes = values_[kVectorCauses];
    values_[kVectorCauses] = 0;
    return causes;
}

bool GigabitDevice::HasVectorCauses() const {
    return config_.family == Family::kServer || config_.family == Family::kQ401;
}

void GigabitDevice::RaiseVectorCauses(uint32_t causes) {
    // A masked cause is still recorded, so the host can find it in EICR later. Messages follow
    // from the newly raised causes alone; a bit left over from before does not send again.
    values_[kVectorCauses] |= causes;
    const uint32_t unmasked = causes & values_[kVectorMaskSet];
    if (unmasked == 0 || machine_ == nullptr || function_ == nullptr) return;
    RaiseHostInterrupt();
    // Without MSI-X there is one message, number 0, however many causes were raised together.
    if (!MsixOn()) {
        SendInterruptMessage(*machine_, *function_, 0);
        return;
    }
    for (unsigned vector = 0; vector < 32; ++vector) {
        if ((VectorCauses(vector) & unmasked) != 0) SendVector(vector);
    }
}

// The causes that go to a vector.
uint32_t GigabitDevice::VectorCauses(unsigned vector) const {
    // With GPIE bit 4 set and 0x80000000 in bitmap 3, vector 3 answers 0x80000008: its own bit and
    // the one from the bitmap. Vectors 10 to 31 have no bitmap and depend on the GPIE bit alone.
    uint32_t causes = (Peek(kVectorControl) & kVectorPerCause) != 0 ? 1u << vector : 0;
    if (vector < kVectorBitmapCount) causes |= Peek(kVectorBitmaps + 4 * vector);
    return causes;
}

bool GigabitDevice::VectorBitmapsSet() const {
    for (uint32_t i = 0; i < kVectorBitmapCount; ++i) {
        if (Peek(kVectorBitmaps + 4 * i) != 0) return true;
    }
    return false;
}

// A legacy cause IMS lets through, as the function's interrupt mode sends it.
void GigabitDevice::RouteLegacyCauses(uint32_t unmasked) {
    RaiseHostInterrupt();
    if (!MsixOn()) {
        SendInterruptMessage(*machine_, *function_, 0);
        return;
    }
    // Once a bitmap is programmed, the legacy causes collapse into bit 31 of EICR. Whether a
    // message follows then depends on bit 31 of EIMS and on a vector whose causes include that
    // bit.
    if (HasVectorCauses() && VectorBitmapsSet()) {
        RaiseVectorCauses(kVectorOtherCause);
        return;
    }
    if (config_.family != Family::kQ311 || Peek(kVectorAllocation) == 0) {
        SendVector(0);
        return;
    }
    // Vectors are gathered in a mask first, so two causes allocated to the same vector send one
    // message between them.
    uint32_t vectors = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((unmasked & (1u << bit)) == 0) continue;
        // Causes 20 to 24 use nibbles 0 to 4 of IVAR and the other causes share nibble 4. Bit 3 of
        // a nibble makes it valid and the low three bits name the vector. With IVAR 0x000A0008,
        // cause 20 goes to vector 0 and cause 2 to vector 2; a nibble below 8 sends nothing.
        const unsigned field = bit >= 20 && bit <= 24 ? bit - 20 : 4;
        const uint32_t allocation = (Peek(kVectorAllocation) >> (4 * field)) & 0xF;
        if ((allocation & 8) != 0) vectors |= 1u << (allocation & 7);
    }
    for (unsigned vector = 0; vector < 8; ++vector) {
        if ((vectors & (1u << vector)) != 0) SendVector(vector);
    }
}

bool GigabitDevice::MsixOn() const {
    if (function_ == nullptr) return false;
    const uint8_t at = function_->FindCapability(kVectorMsixId);
    if (at == 0) return false;
    const uint16_t control = static_cast<uint16_t>(function_->config[at + 2] | function_->config[at + 3] << 8);
    return (control & kVectorMsixEnable) != 0;
}

// The vector's message goes out now, or waits in PBACL while its entry (or
// the whole function) is masked.
void GigabitDevice::SendVector(unsigned vector) {
    const uint8_t at = function_->FindCapability(kVectorMsixId);
    if (at == 0 || vector >= 32) return;
    const uint16_t control = static_cast<uint16_t>(function_->config[at + 2] | function_->config[at + 3] << 8);
    // The table size field holds the number of entries less one, so a vector equal to it is still
    // the last valid one.
    if (vector > (control & kVectorTableSize)) return;
    uint32_t table = 0;
    for (unsigned i = 0; i < 4; ++i) table |= uint32_t(function_->config[at + 4 + i]) << (8 * i);
    // The low three bits of the table word pick the BAR and the rest is the offset. A word of
    // 0x2003 means BAR 3 at 0x2000; vector 2 then has its entry at 0x2020 and its mask bit in the
    // word at 0x202C.
    const int bir = static_cast<int>(table & 7);
    const uint64_t entry = (table & ~7u) + uint64_t(kVectorEntryBytes) * vector;
    const bool masked = (control & kVectorMsixFunctionMask) != 0 || (function_->ReadBar(bir, entry + 12, 4) & 1) != 0;
    if (masked) {
        pending_vectors_ |= 1u << vector;
        WatchVectorTable(bir);
        return;
    }
    pending_vectors_ &= ~(1u << vector);
    // Auto-clear follows a message that was sent. For a held message, or one SendInterruptMessage
    // reports as not sent, the causes stay in EICR.
    if (SendInterruptMessage(*machine_, *function_, vector) && HasVectorCauses()) {
        values_[kVectorCauses] &= ~(VectorCauses(vector) & Peek(kVectorAutoClear));
    }
}

// A write to the table may unmask a vector with a message waiting: the
// table's BAR is watched from the first message held.
void GigabitDevice::WatchVectorTable(int bir) {
    if (vector_table_watched_) return;
    PciBar& bar = function_->bars[bir];
    auto previous = bar.write;
    // The earlier handler runs first, so the table already holds the new mask bit when
    // SendPendingVectors reads it back. The handler keeps a pointer to this device, which must
    // therefore outlive it; the flag prevents wrapping it twice.
    bar.write = [this, previous](uint64_t offset, unsigned width, uint64_t value) {
        if (previous) previous(offset, width, value);
        SendPendingVectors();
    };
    vector_table_watched_ = true;
}

void GigabitDevice::SendPendingVectors() {
    // SendVector changes pending_vectors_ while this loop runs, so the loop walks a copy. A vector
    // that is still masked simply goes back to waiting.
    const uint32_t pending = pending_vectors_;
    if (pending == 0 || !MsixOn()) return;
    for (unsigned vector = 0; vector < 32; ++vector) {
        if ((pending & (1u << vector)) != 0) SendVector(vector);
    }
}

// The kernel module's handler on the function's line marks every context
// that watches for interrupts.
void GigabitDevice::RaiseHostInterrupt() {
    if (machine_ == nullptr || machine_->module == nullptr || function_ == nullptr) return;
    KwModule& module = *machine_->module;
    for (uint32_t context : module.interrupt_contexts) {
        // The byte eight from the end of the context is compared with the function's interrupt
        // line at 0x3C in configuration space. A context whose memory cannot be resolved is
        // skipped.
        const uint8_t* line = machine_->physical->KernelPointer(context + kw::context::kBytes - 8, 1);
        if (line != nullptr && *line == function_->config[0x3C]) module.RaiseInterrupt(context);
    }
}

}  // namespace sim::gigabit
