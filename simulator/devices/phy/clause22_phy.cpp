#include "devices/phy/clause22_phy.h"

namespace sim::phy {

namespace {
constexpr uint32_t kControl = 0;
constexpr uint32_t kStatus = 1;
constexpr uint32_t kIdentifierHigh = 2;
constexpr uint32_t kIdentifierLow = 3;
constexpr uint16_t kReset = 0x8000;
}  // namespace

Clause22Phy::Clause22Phy(uint32_t identifier) {
    registers_[kControl] = 0x1140;  // autonegotiation on, full duplex, 1000 Mb/s
    registers_[kStatus] = 0x7949;
    registers_[kIdentifierHigh] = static_cast<uint16_t>(identifier >> 16);
    registers_[kIdentifierLow] = static_cast<uint16_t>(identifier);
}

uint16_t Clause22Phy::Read(uint32_t, uint32_t reg, uint64_t) { return Peek(reg); }

void Clause22Phy::Write(uint32_t, uint32_t reg, uint16_t value, uint64_t) {
    writes.emplace_back(reg, value);
    if (reg >= registers_.size() || reg == kStatus || reg == kIdentifierHigh || reg == kIdentifierLow) return;
    if (reg == kControl && (value & kReset) != 0) {
        ++resets;
        value = static_cast<uint16_t>(value & ~kReset);
    }
    registers_[reg] = value;
}

}  // namespace sim::phy
