// The copper PHY of the gigabit device model.
#include "devices/gigabit/gigabit_phy.h"

namespace sim::gigabit {

namespace {

constexpr unsigned kControl = 0;
constexpr unsigned kStatus = 1;
constexpr unsigned kId1 = 2;
constexpr unsigned kId2 = 3;
constexpr unsigned kAdvertisement = 4;
constexpr unsigned kPartnerAbility = 5;
constexpr unsigned kGigabitControl = 9;
constexpr unsigned kSpecificStatus = 17;  // downshift in bit 5 on the M88 kind
constexpr unsigned kStatus2 = 19;         // downshift in bit 15 on the nuq kind

constexpr uint16_t kControlReset = 0x8000;
constexpr uint16_t kControlAutonegEnable = 0x1000;
constexpr uint16_t kControlRestartAutoneg = 0x0200;
constexpr uint16_t kStatusBase = 0x7949;  // abilities, extended status, preamble suppression
constexpr uint16_t kStatusLink = 0x0004;
constexpr uint16_t kStatusAutonegComplete = 0x0020;

}  // namespace

CopperPhy::CopperPhy(uint32_t id) : id_(id) { Reset(); }

void CopperPhy::Reset() {
    registers_.fill(0);
    registers_[kControl] = 0x1140;  // autonegotiation on, full duplex, 1000 Mb/s
    registers_[kStatus] = kStatusBase;
    registers_[kId1] = static_cast<uint16_t>(id_ >> 16);
    registers_[kId2] = static_cast<uint16_t>(id_ & 0xFFFF);
    registers_[kAdvertisement] = 0x0DE1;  // 10/100, pause and asymmetric pause
    registers_[kGigabitControl] = 0x0300;
    latched_link_ = link_;
    autoneg_complete_ = link_;
}

void CopperPhy::SetLink(bool up) {
    if (!up) latched_link_ = false;  // a drop is remembered until read
    link_ = up;
    autoneg_complete_ = up;
}

uint16_t CopperPhy::Read(unsigned reg) {
    reg %= kRegisters;
    switch (reg) {
        case kStatus: {
            uint16_t value = kStatusBase;
            if (latched_link_ && link()) value |= kStatusLink;
            if (autoneg_complete_ && link() && (registers_[kControl] & kControlAutonegEnable) != 0) {
                value |= kStatusAutonegComplete;
            }
            latched_link_ = link();
            return value;
        }
        case kPartnerAbility:
            return link() ? partner_ability : 0;
        case kSpecificStatus:
            return static_cast<uint16_t>((registers_[reg] & ~0x0020) | (downshifted ? 0x0020 : 0));
        case kStatus2:
            return static_cast<uint16_t>((registers_[reg] & ~0x8000) | (downshifted ? 0x8000 : 0));
        default:
            return registers_[reg];
    }
}

void CopperPhy::Write(unsigned reg, uint16_t value) {
    reg %= kRegisters;
    switch (reg) {
        case kControl:
            if ((value & kControlReset) != 0) {
                Reset();  // self-clearing
                return;
            }
            if ((value & kControlRestartAutoneg) != 0) autoneg_complete_ = link_;
            registers_[reg] = static_cast<uint16_t>(value & ~kControlRestartAutoneg);
            return;
        case kStatus:
        case kId1:
        case kId2:
        case kPartnerAbility:
            return;  // read-only
        default:
            registers_[reg] = value;
            return;
    }
}

}  // namespace sim::gigabit
