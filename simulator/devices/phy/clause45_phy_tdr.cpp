// The copper clause-45 PHY's cable diagnostic (time-domain reflectometry),
// in its vendor device 30: writing 0xC470 with bit 4 starts it, and bit 4
// reads 1 while it runs (`tdr_ns`, or for ever with `tdr_never_completes`).
// When it is done, 0xC800 holds the pairs' fault codes (pair A in bits
// 12-14, B 8-10, C 4-6, D 0-2) and 0xC801, 0xC803, 0xC805 and 0xC807 each
// pair's worst reflection: its distance in metres in the high byte, its
// amplitude in the low one. The results read 0 until a run has finished;
// the host writes nothing into them. The copper TN PHY's own engine runs
// beside it in registers 0 and 17-21 of the same device; with a cable fitted
// both read their results from it.
#include "devices/phy/clause45_phy.h"

namespace sim::phy {

namespace {

constexpr uint32_t kTdrVendorDevice = 30;
constexpr uint32_t kTdrControlRegister = 0xC470;
constexpr uint32_t kTdrFaultRegister = 0xC800;
constexpr uint32_t kTdrLastResult = 0xC807;
constexpr uint16_t kTdrRunBit = 1u << 4;
constexpr unsigned kTdrFaultShift[4] = {12, 8, 4, 0};
// The copper TN PHY's own engine in the same device.
constexpr uint32_t kC45CopperTdrControl = 0;
constexpr uint16_t kC45CopperTdrStart = 0x1000;
constexpr uint16_t kC45CopperTdrRunning = 1u << 12;
constexpr uint32_t kC45CopperTdrStatus = 17;
constexpr uint32_t kC45CopperTdrFirstLength = 18;
constexpr uint32_t kC45CopperTdrLastLength = 21;

// A pair's state in each engine's code: the fault codes of 0xC800 and the
// TN engine's status nibble.
uint16_t C45TdrFaultCode(PairState state) {
    switch (state) {
    case PairState::kShort: return 4;
    case PairState::kOpen: return 7;
    case PairState::kMismatch: return 1;
    case PairState::kUnusable: return 2;
    case PairState::kGood: break;
    }
    return 0;
}
uint16_t C45TdrCopperNibble(PairState state) {
    switch (state) {
    case PairState::kOpen: return 0x2;
    case PairState::kShort: return 0x3;
    case PairState::kMismatch: return 0x4;
    case PairState::kUnusable: return 0x8;
    case PairState::kGood: break;
    }
    return 0;
}

}  // namespace

// The fitted cable turns into the reflections the engines report: each
// pair's worst one lies at its fault, or at the far end of a good pair.
void Clause45Phy::TakeCable() {
    if (!config_.cable_fitted) return;
    for (unsigned pair = 0; pair < 4; ++pair) {
        const CablePair& wire = config_.cable.pairs[pair];
        Clause45PhyConfig::TdrPair& found = config_.tdr_pairs[pair];
        found.fault = C45TdrFaultCode(wire.state);
        found.worst_metres = static_cast<uint8_t>(wire.metres + 0.5 > 255 ? 255 : wire.metres + 0.5);
    }
    if (config_.cable.engine_stuck) config_.tdr_never_completes = true;
}

uint16_t Clause45Phy::ReadCopperTdr(uint32_t reg, uint64_t now) {
    const bool stuck = config_.tdr_never_completes || (config_.cable_fitted && config_.cable.engine_stuck);
    if (copper_tdr_running_ && !stuck && now >= copper_tdr_done_at_) {
        copper_tdr_running_ = false;
        copper_tdr_ran_ = true;
    }
    if (reg == kC45CopperTdrControl) {
        const uint16_t control = Peek(kTdrVendorDevice, kC45CopperTdrControl);
        return copper_tdr_running_ ? control | kC45CopperTdrRunning : control;
    }
    if (copper_tdr_running_ || !copper_tdr_ran_) return 0;
    const Cable& cable = config_.cable;
    if (reg == kC45CopperTdrStatus) {
        uint16_t status = 0;
        for (unsigned pair = 0; pair < 4; ++pair) {
            status = static_cast<uint16_t>(status | C45TdrCopperNibble(cable.pairs[pair].state) << (4 * pair));
        }
        return status;
    }
    const double metres = cable.pairs[reg - kC45CopperTdrFirstLength].metres;
    return static_cast<uint16_t>(metres * 10 + 0.5);
}

bool Clause45Phy::TdrRegister(uint32_t mmd, uint32_t reg) const {
    return mmd == kTdrVendorDevice &&
           (reg == kTdrControlRegister || (reg >= kTdrFaultRegister && reg <= kTdrLastResult) ||
            reg == kC45CopperTdrControl || (reg >= kC45CopperTdrStatus && reg <= kC45CopperTdrLastLength));
}

void Clause45Phy::WriteTdr(uint32_t reg, uint16_t value, uint64_t now) {
    if (reg == kC45CopperTdrControl) {
        // The register's other bits (the PHY's power among them) keep what
        // is written; bit 12 starts the engine and reads set while it runs.
        Set(kTdrVendorDevice, kC45CopperTdrControl, static_cast<uint16_t>(value & ~kC45CopperTdrRunning));
        if ((value & kC45CopperTdrStart) == 0) return;
        ++tdr_runs;
        copper_tdr_running_ = true;
        copper_tdr_done_at_ = now + config_.tdr_ns;
        return;
    }
    if (reg != kTdrControlRegister || (value & kTdrRunBit) == 0) return;
    TakeCable();
    ++tdr_runs;
    tdr_running_ = true;
    tdr_done_at_ = now + config_.tdr_ns;
}

uint16_t Clause45Phy::ReadTdr(uint32_t reg, uint64_t now) {
    if (reg == kC45CopperTdrControl || (reg >= kC45CopperTdrStatus && reg <= kC45CopperTdrLastLength)) {
        return ReadCopperTdr(reg, now);
    }
    if (tdr_running_ && !config_.tdr_never_completes && now >= tdr_done_at_) {
        tdr_running_ = false;
        uint16_t faults = 0;
        for (unsigned pair = 0; pair < 4; ++pair) {
            const Clause45PhyConfig::TdrPair& found = config_.tdr_pairs[pair];
            faults = static_cast<uint16_t>(faults | (found.fault & 7) << kTdrFaultShift[pair]);
            Set(kTdrVendorDevice, kTdrFaultRegister + 1 + 2 * pair,
                static_cast<uint16_t>(found.worst_metres << 8 | found.worst_amplitude));
        }
        Set(kTdrVendorDevice, kTdrFaultRegister, faults);
    }
    if (reg == kTdrControlRegister) return tdr_running_ ? kTdrRunBit : 0;
    return tdr_running_ ? 0 : Peek(kTdrVendorDevice, reg);
}

}  // namespace sim::phy
