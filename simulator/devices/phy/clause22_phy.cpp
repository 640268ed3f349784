// The clause-22 copper PHY declared in clause22_phy.h.
#include "devices/phy/clause22_phy.h"

namespace sim::phy {

namespace {
constexpr uint32_t kClause22Control = 0;
constexpr uint32_t kClause22Status = 1;
constexpr uint32_t kClause22IdentifierHigh = 2;
constexpr uint32_t kClause22IdentifierLow = 3;
constexpr uint16_t kClause22Reset = 0x8000;
}  // namespace

Clause22Phy::Clause22Phy(uint32_t identifier) {
    registers_[kClause22Control] = 0x1140;  // autonegotiation on, full duplex, 1000 Mb/s
    // Link status (bit 2) and autonegotiation complete (bit 5) start clear. Since bus writes to
    // this register are dropped, only Set() can raise them.
    registers_[kClause22Status] = 0x7949;
    registers_[kClause22IdentifierHigh] = static_cast<uint16_t>(identifier >> 16);
    registers_[kClause22IdentifierLow] = static_cast<uint16_t>(identifier);
}

uint16_t Clause22Phy::Read(uint32_t, uint32_t reg, uint64_t) { return Peek(reg); }

void Clause22Phy::Write(uint32_t, uint32_t reg, uint16_t value, uint64_t) {
    // Logged before the filter below, so the list also holds writes to read-only or nonexistent
    // registers that change nothing.
    writes.emplace_back(reg, value);
    if (reg >= registers_.size() || reg == kClause22Status || reg == kClause22IdentifierHigh || reg == kClause22IdentifierLow) return;
    if (reg == kClause22Control && (value & kClause22Reset) != 0) {
        ++resets;
        // Only the reset bit is dropped and the rest is stored: 0x9140 leaves 0x1140. The other
        // registers keep their values through a reset.
        value = static_cast<uint16_t>(value & ~kClause22Reset);
    }
    registers_[reg] = value;
}

}  // namespace sim::phy
