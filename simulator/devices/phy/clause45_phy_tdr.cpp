// The copper clause-45 PHY's cable diagnostic (time-domain reflectometry),
// in its vendor device 30: writing 0xC470 with bit 4 starts it, and bit 4
// reads 1 while it runs (`tdr_ns`, or for ever with `tdr_never_completes`).
// When it is done, 0xC800 holds the pairs' fault codes (pair A in bits
// 12-14, B 8-10, C 4-6, D 0-2) and 0xC801, 0xC803, 0xC805 and 0xC807 each
// pair's worst reflection: its distance in metres in the high byte, its
// amplitude in the low one. The results read 0 until a run has finished;
// the host writes nothing into them.
#include "devices/phy/clause45_phy.h"

namespace sim::phy {

namespace {

constexpr uint32_t kTdrVendorDevice = 30;
constexpr uint32_t kTdrControlRegister = 0xC470;
constexpr uint32_t kTdrFaultRegister = 0xC800;
constexpr uint32_t kTdrLastResult = 0xC807;
constexpr uint16_t kTdrRunBit = 1u << 4;
constexpr unsigned kTdrFaultShift[4] = {12, 8, 4, 0};

}  // namespace

bool Clause45Phy::TdrRegister(uint32_t mmd, uint32_t reg) const {
    return mmd == kTdrVendorDevice &&
           (reg == kTdrControlRegister || (reg >= kTdrFaultRegister && reg <= kTdrLastResult));
}

void Clause45Phy::WriteTdr(uint32_t reg, uint16_t value, uint64_t now) {
    if (reg != kTdrControlRegister || (value & kTdrRunBit) == 0) return;
    ++tdr_runs;
    tdr_running_ = true;
    tdr_done_at_ = now + config_.tdr_ns;
}

uint16_t Clause45Phy::ReadTdr(uint32_t reg, uint64_t now) {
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
