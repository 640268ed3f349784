// What sits around a 10-gigabit port for the loopback and alarm tests: a
// loopback plug in the port, which sends every frame that reaches it
// straight back at whatever speed the link was forced to, and the fan of
// the Q351 boards that carry one, whose failure ESDP bit 1 shows.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {
constexpr uint32_t kTengigabitFanFailed = 1u << 1;  // ESDP
// LINKS: autonegotiation complete, link up, and the speed in bits 29:28
// (1 100 Mb/s, 2 1 Gb/s, 3 10 Gb/s).
constexpr uint32_t kTengigabitPlugLinksUp = 0xC0000000u;
constexpr unsigned kTengigabitPlugSpeedShift = 28;
// The copper PHY's advertisement of each speed (autonegotiation device 7).
struct TengigabitPlugAdvertisement {
    uint32_t reg;
    uint16_t bit;
    uint32_t speed;
};
constexpr TengigabitPlugAdvertisement kTengigabitPlugAdvertised[] = {{0x0020, 1u << 12, 3}, {0xC400, 1u << 15, 2}, {0x0010, 1u << 8, 1}};
}  // namespace

// The plug is the port's wire partner: what it receives goes back at once.
// Frames that an internal loopback turns round never reach it.
void TengigabitDevice::FitLoopbackPlug() {
    plug_ = std::make_unique<ring::FramePort>();
    ring::FramePort* plug = plug_.get();
    plug->receive = [plug](const ring::Frame& frame) {
        plug->Transmit(frame, false);
        return true;
    };
    port_.Connect(*plug);
}

// The plug closes the link on itself at the fastest speed the PHY
// advertises, and at 10 Gb/s when there is no PHY to ask or it advertises
// none (a forced link).
uint32_t TengigabitDevice::PlugLinks() {
    uint32_t speed = 3;
    if (!phys_.empty()) {
        for (const TengigabitPlugAdvertisement& advertised : kTengigabitPlugAdvertised) {
            if ((phys_.front()->Peek(7, advertised.reg) & advertised.bit) != 0) {
                speed = advertised.speed;
                break;
            }
        }
    }
    return kTengigabitPlugLinksUp | speed << kTengigabitPlugSpeedShift;
}

uint32_t TengigabitDevice::FanBits() const { return config_.fan_failed ? kTengigabitFanFailed : 0u; }

}  // namespace sim::tengigabit
