// What sits around a 10-gigabit port: the far end of its cable (another
// adapter, a peer station or a loopback plug, joined by a `wire` line or the
// `plug=loopback` key) with the link the two ends settle on, and the fan of
// the Q351 boards that carry one, whose failure ESDP bit 1 shows.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {
constexpr uint32_t kTengigabitFanFailed = 1u << 1;  // ESDP
// LINKS: autonegotiation complete, link up, and the speed in bits 29:28
// (1 100 Mb/s, 2 1 Gb/s, 3 10 Gb/s).
constexpr uint32_t kTengigabitWireLinksUp = 0xC0000000u;
constexpr unsigned kTengigabitWireSpeedShift = 28;
// The copper PHY's advertisement of each speed (autonegotiation device 7),
// fastest first, with the LINKS speed code and the wire's ability bit.
struct TengigabitAdvertisement {
    uint32_t reg;
    uint16_t bit;
    uint32_t speed;
    uint32_t ability;
};
constexpr TengigabitAdvertisement kTengigabitAdvertised[] = {
    {0x0020, 1u << 12, 3, ring::kAbility10G},
    {0xC400, 1u << 15, 2, ring::kAbility1000Full},
    {0x0010, 1u << 8, 1, ring::kAbility100Full},
};
}  // namespace

// A plug is the port's wire partner: what it receives goes back at once.
// Frames that an internal loopback turns round never reach it.
void TengigabitDevice::FitLoopbackPlug() {
    plug_ = std::make_unique<ring::LoopbackPlug>();
    port_.Connect(plug_->port());
}

// What the port offers on the wire: every speed its copper PHY advertises
// (none when it advertises none: a PHY that offers nothing links with
// nothing, whatever speed the driver meant to force), and 10 Gb/s alone
// without a PHY (the serial and backplane ports).
uint32_t TengigabitDevice::WireOffer() {
    if (phys_.empty()) return ring::kAbility10G;
    uint32_t offer = 0;
    for (const TengigabitAdvertisement& advertised : kTengigabitAdvertised) {
        if ((phys_.front()->Peek(7, advertised.reg) & advertised.bit) != 0) offer |= advertised.ability;
    }
    return offer;
}

// With a far end the link is up at the fastest speed both ends offer, and
// down (LINKS 0) when they share none.
uint32_t TengigabitDevice::WireLinks() {
    const uint32_t common = WireOffer() & port_.PartnerAbilities();
    for (const TengigabitAdvertisement& advertised : kTengigabitAdvertised) {
        if ((common & advertised.ability) != 0) {
            return kTengigabitWireLinksUp | advertised.speed << kTengigabitWireSpeedShift;
        }
    }
    return 0;
}

uint32_t TengigabitDevice::FanBits() const { return config_.fan_failed ? kTengigabitFanFailed : 0u; }

}  // namespace sim::tengigabit
