// What sits around a 10-gigabit port for the loopback and alarm tests: a
// loopback plug in the port, which sends every frame that reaches it
// straight back at whatever speed the link was forced to, and the fan of
// the Q351 boards that carry one, whose failure ESDP bit 1 shows.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {
constexpr uint32_t kTengigabitFanFailed = 1u << 1;  // ESDP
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

uint32_t TengigabitDevice::FanBits() const { return config_.fan_failed ? kTengigabitFanFailed : 0u; }

}  // namespace sim::tengigabit
