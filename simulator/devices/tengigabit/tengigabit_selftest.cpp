// What the 10-gigabit MAC shows its self-tests:
// - the registers the register tests reach keep only their writable bits
//   (reserved and read-only bits read 0), a MAC reset puts them back to
//   their reset values, and a description's stuck-high/stuck-low keys hold
//   bits of any register at 1 or 0;
// - causes: the cause-set register (0x808) raises causes in the cause
//   register (0x800, read to clear); the mask set and clear registers
//   (0x880, 0x888) decide which send the function's message. With MSI-X on
//   and GPIE bit 4 set, cause n (n < 16) sends vector n, and auto-clear
//   (0x810) clears the cause once its message went; a message for a masked
//   vector waits until the vector is unmasked. Without MSI-X the message is
//   MSI's (msix_table.h sends both);
// - the packet buffer's error correction: the ECC switches (0x3F70 receive,
//   0x0CF70 transmit) decide whether a store writes check bits; a word
//   stored without them reads 0 while correction is on, and as stored once
//   it is off. A short ties bits of a word together (Faults::fifo_shorts);
// - EEC bit 8 (EEPROM present and valid) reads clear while the other port
//   loads the shared EEPROM.
//
// What the self-tests meet. The registers the register tests reach keep only
// their writable bits: LEDCTL 0xCFCFCFEF, 0x5008 0x00034FFF, 0x11010
// 0xF800000F on the Q351 and 0xF80000FF on the others, the packet-buffer sizes
// (0x3C00, 0xCC00 + 4n) 0x000FFC00 and the ring bases (0x6000 + 0x40n, 0x1000
// + 0x40n, 0xD000 + 0x40n) 0xFFFFFF80; a MAC reset (CTRL bit 3 or 26) puts
// them, the interrupt mask and the waiting vectors back to their reset values.
// `stuck-high=REG:BITS[,...]` and `stuck-low=...` hold bits of any register at
// 1 or 0 on every read. The cause set (0x808) raises causes 0-19 and 30 (31
// too on the Q351) in EICR (0x800, read to clear); the mask set and clear
// registers (0x880, 0x888) keep the mask (a read of 0x880 answers it); a
// raised cause the mask lets through sends the function's message through
// `msix_table.*`: MSI without MSI-X, and with MSI-X vector n for cause n (n <
// 16) when GPIE (0x898) bit 4 is set, else vector 0. A message sent clears its
// cause where auto-clear (0x810) has its bit; a message for a masked vector
// waits and goes at the next write to the table's BAR that unmasks it. The MSI
// capability takes 64-bit addresses; a description's MSI-X capability answers
// its message control itself. The packet buffer corrects errors: the switches
// 0x3F70 (receive) and 0xCF70 (transmit) decide whether a FIFO store writes
// check bits, and a word stored without them reads 0 while its FIFO's
// correction is on; `Faults::fifo_shorts` ties bits of one word together. EEC
// bit 8 reads clear for a while after `StartOtherPortAutoload`. On the Q502
// map each finished commit flips EEC bit 25 (the bank), so the revision-0
// part's own second commit brings the bank back. The firmware's reset count
// (0x15F40) is 1 from power-up, one more after each applied update. Word 0 of
// an image the `mac` key lays out is 0x0040 (bits 7:6 = 01, a configured
// image), with the SPI EEPROM's size code in bits 11:8 on the Q351/Q352 map.
// The built-in machine's Q502 carries a 64 KB flash, so that EEC bit 8 shows
// its NVM to the EEPROM test; its BAR 0 is 256 KB to hold the window.
#include <cstdlib>

#include "devices/msix_table.h"
#include "devices/setting_table.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::tengigabit {

namespace tengigabit_selftest_bits {

constexpr uint32_t kLedControl = 0x00200;
constexpr uint32_t kCauses = 0x00800;
constexpr uint32_t kCauseSet = 0x00808;
constexpr uint32_t kAutoClear = 0x00810;
constexpr uint32_t kMaskSet = 0x00880;
constexpr uint32_t kMaskClear = 0x00888;
constexpr uint32_t kGeneral = 0x00898;
constexpr uint32_t kMultipleVectors = 1u << 4;  // GPIE: cause n sends vector n
constexpr uint32_t kVectorCauses = 16;          // causes with a vector of their own
constexpr uint32_t kEccSwitch[2] = {0x03F70, 0x0CF70};
constexpr uint32_t kEepromPresent = 1u << 8;
constexpr uint8_t kMsixId = 0x11;
constexpr uint16_t kMsixEnable = 0x8000;
constexpr uint32_t kWholeLine = 0xFF;

// Registers without a behaviour elsewhere that the register tests reach.
constexpr uint32_t kPlainSelftestRegisters[] = {0x03D04, 0x04298, 0x05008, 0x0F630, 0x11010, 0x03F70, 0x0CF70};
constexpr uint32_t kQ351VectorRegisters = 0x00900;  // 16 per-vector registers

// Ring-base registers: transmit 0x6000 + 0x40n, receive 0x1000 + 0x40n and,
// for queues 64-127, 0xD000 + 0x40n.
bool RingBase(uint32_t offset) {
    if ((offset & 0x3F) != 0) return false;
    return (offset >= 0x6000 && offset < 0x8000) || (offset >= 0x1000 && offset < 0x2000) ||
           (offset >= 0xD000 && offset < 0xE000);
}

bool PacketBufferSize(uint32_t offset) {
    return (offset >= 0x03C00 && offset < 0x03C20) || (offset >= 0x0CC00 && offset < 0x0CC20);
}

// The causes the cause-set register reaches: 0-19 and 30, and on the Q351
// also 31.
uint32_t SettableCauses(bool q351) { return 0x000FFFFFu | (1u << 30) | (q351 ? 1u << 31 : 0u); }

}  // namespace tengigabit_selftest_bits

void MarkMsiCapability64(PciFunction& function) {
    constexpr uint8_t kMsiId = 0x05;
    constexpr uint8_t kAddress64 = 0x80;  // message control bit 7
    const unsigned at = function.FindCapability(kMsiId);
    if (at != 0) function.config[at + 2] |= kAddress64;
}

void TengigabitDevice::AddSelftestRegisters(Table& table) {
    using namespace tengigabit_selftest_bits;
    const Register plain = {"selftest", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (uint32_t offset : kPlainSelftestRegisters) table.emplace(offset, plain);
    for (uint32_t vector = 0; vector < 16; ++vector) table.emplace(kQ351VectorRegisters + 4 * vector, plain);
    table[kCauseSet] = {"EICS", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteCauseSet};
    table[kMaskSet] = {"EIMS", &TengigabitDevice::ReadInterruptMask, &TengigabitDevice::WriteInterruptMaskSet};
    table[kMaskClear] = {"EIMC", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteInterruptMaskClear};
}

uint32_t TengigabitDevice::WritableBits(uint32_t offset) const {
    using namespace tengigabit_selftest_bits;
    if (offset == kLedControl) return 0xCFCFCFEFu;
    if (offset == 0x05008) return 0x00034FFFu;
    if (offset == 0x11010) return config_.q351 ? 0xF800000Fu : 0xF80000FFu;
    if (PacketBufferSize(offset)) return 0x000FFC00u;
    if (RingBase(offset)) return 0xFFFFFF80u;
    return 0xFFFFFFFFu;
}

uint32_t TengigabitDevice::WithStuckBits(uint32_t offset, uint32_t value) const {
    if (faults.stuck_high.empty() && faults.stuck_low.empty()) return value;  // every read comes this way
    if (auto high = faults.stuck_high.find(offset); high != faults.stuck_high.end()) value |= high->second;
    if (auto low = faults.stuck_low.find(offset); low != faults.stuck_low.end()) value &= ~low->second;
    return value;
}

void TengigabitDevice::ResetSelftestRegisters() {
    using namespace tengigabit_selftest_bits;
    values_[kLedControl] = config_.led_control;
    for (uint32_t offset : {0x00810u, 0x04330u, 0x0F630u, 0x03D04u, 0x04298u, 0x05008u, 0x11010u}) values_[offset] = 0;
    for (uint32_t offset = 0x03200; offset <= 0x0320C; offset += 4) values_[offset] = 0;
    for (uint32_t n = 0; n < 8; ++n) {
        values_[0x03C00 + 4 * n] = n == 0 ? config_.rx_packet_buffer : 0;
        values_[0x0CC00 + 4 * n] = 0;
    }
    for (uint32_t n = 0; n < 128; ++n) {
        values_[0x6000 + 0x40 * n] = 0;
        values_[0x6004 + 0x40 * n] = 0;
        const uint32_t receive = n < 64 ? 0x1000 + 0x40 * n : 0xD000 + 0x40 * (n - 64);
        values_[receive] = 0;
        values_[receive + 4] = 0;
    }
    interrupt_mask_ = 0;
    pending_vectors_ = 0;
}

// ---------------------------------------------------------------- causes and messages

uint32_t TengigabitDevice::ReadInterruptMask(uint32_t) { return interrupt_mask_; }

// The written value stays readable as the host wrote it (a look at the
// register); the mask is what the set and clear writes made of it.
void TengigabitDevice::WriteInterruptMaskSet(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    interrupt_mask_ |= value;
}

void TengigabitDevice::WriteInterruptMaskClear(uint32_t offset, uint32_t value) {
    values_[offset] = value;
    interrupt_mask_ &= ~value;
}

void TengigabitDevice::WriteCauseSet(uint32_t, uint32_t value) {
    RaiseCauses(value & tengigabit_selftest_bits::SettableCauses(config_.q351));
}

bool TengigabitDevice::MsixEnabled() const {
    if (function_ == nullptr) return false;
    const unsigned at = function_->FindCapability(tengigabit_selftest_bits::kMsixId);
    if (at == 0) return false;
    const uint16_t control = static_cast<uint16_t>(function_->config[at + 2] | function_->config[at + 3] << 8);
    return (control & tengigabit_selftest_bits::kMsixEnable) != 0;
}

void TengigabitDevice::RaiseCauses(uint32_t causes) {
    using namespace tengigabit_selftest_bits;
    values_[kCauses] |= causes;
    const uint32_t firing = causes & interrupt_mask_;
    if (firing == 0 || machine_ == nullptr || function_ == nullptr) return;
    if (!MsixEnabled()) {
        SendInterruptMessage(*machine_, *function_, 0);
        return;
    }
    if ((values_[kGeneral] & kMultipleVectors) == 0) {
        SendVector(0);
        return;
    }
    for (unsigned bit = 0; bit < kVectorCauses; ++bit) {
        if ((firing & (1u << bit)) != 0) SendVector(bit);
    }
}

// A message that went clears its cause where auto-clear is on; one the
// vector's mask held back waits.
void TengigabitDevice::SendVector(unsigned vector) {
    using namespace tengigabit_selftest_bits;
    if (SendInterruptMessage(*machine_, *function_, vector)) {
        if (vector < kVectorCauses) values_[kCauses] &= ~((1u << vector) & values_[kAutoClear]);
        return;
    }
    if (vector >= 32) return;
    pending_vectors_ |= 1u << vector;
    WatchMsixTable();
}

void TengigabitDevice::DeliverPendingVectors() {
    if (pending_vectors_ == 0 || machine_ == nullptr || function_ == nullptr || !MsixEnabled()) return;
    const uint32_t pending = pending_vectors_;
    pending_vectors_ = 0;
    for (unsigned vector = 0; vector < 32; ++vector) {
        if ((pending & (1u << vector)) != 0) SendVector(vector);
    }
}

// An unmask is a write to the table: each write to the table's BAR looks
// whether a waiting message may go now.
void TengigabitDevice::WatchMsixTable() {
    using namespace tengigabit_selftest_bits;
    if (msix_watched_ || function_ == nullptr) return;
    const unsigned at = function_->FindCapability(kMsixId);
    if (at == 0) return;
    const unsigned bir = function_->config[at + 4] & 7;
    if (bir >= 6) return;
    PciBar& bar = function_->bars[bir];
    auto previous = bar.write;
    if (!previous) return;
    bar.write = [previous, this](uint64_t offset, unsigned width, uint64_t value) {
        previous(offset, width, value);
        DeliverPendingVectors();
    };
    msix_watched_ = true;
}

// ---------------------------------------------------------------- packet buffer

void TengigabitDevice::StoreFifoLine(unsigned fifo, uint32_t line_key, std::array<uint32_t, 8>& line) {
    using namespace tengigabit_selftest_bits;
    for (const Faults::FifoShort& short_bits : faults.fifo_shorts) {
        if (short_bits.fifo != fifo || short_bits.line != line_key || short_bits.word >= line.size()) continue;
        uint32_t& word = line[short_bits.word];
        if ((word & short_bits.bits) != 0) word |= short_bits.bits;
    }
    const bool checked = (values_[kEccSwitch[fifo]] & 1) != 0;
    if (checked) {
        fifo_unchecked_[fifo].erase(line_key);
    } else {
        fifo_unchecked_[fifo][line_key] = kWholeLine;
    }
}

void TengigabitDevice::LoadFifoLine(unsigned fifo, uint32_t line_key, uint32_t data_offset) {
    using namespace tengigabit_selftest_bits;
    if ((values_[kEccSwitch[fifo]] & 1) == 0) return;
    auto it = fifo_unchecked_[fifo].find(line_key);
    if (it == fifo_unchecked_[fifo].end()) return;
    for (uint32_t word = 0; word < 8; ++word) {
        if ((it->second & (1u << word)) != 0) values_[data_offset + 4 * word] = 0;
    }
}

// ---------------------------------------------------------------- NVM

void TengigabitDevice::StartOtherPortAutoload(uint64_t ns) { autoload_until_ = Now() + ns; }

uint32_t TengigabitDevice::WithEepromPresence(uint32_t eec) {
    last_eec_read_ns_ = Now();
    if (Now() < autoload_until_) eec &= ~tengigabit_selftest_bits::kEepromPresent;
    return eec;
}

}  // namespace sim::tengigabit
