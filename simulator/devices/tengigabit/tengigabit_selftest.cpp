// What the 10-gigabit MAC shows its self tests: registers that keep only their
// writable bits and come back to their reset values on a MAC reset, the
// description's stuck-bit faults, the interrupt causes, the EEPROM's signature
// word, and the loopbacks the tests switch on.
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
