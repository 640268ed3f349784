// The q401 map's QAV transmit arbiter: its fault switch and the state it
// keeps between runs (the handlers and registers: gigabit_qav.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace sim::gigabit {

// The arbiter as a fault leaves it: a shaper that ignores the idle slope
// (shaped queues send at line rate), launch times that are ignored, or queues
// served in turn instead of by strict priority.
enum class QavFault { kAsBuilt, kNoIdleSlope, kNoLaunchTime, kRoundRobin };

struct QavState {
    uint64_t wire_free_at = 0;              // virtual ns
    uint64_t looked_at = 0;                 // the arbiter's last run
    std::array<uint64_t, 4> eligible_at{};  // a shaped queue's next start
    std::array<uint32_t, 4> sent{};         // frames since the counter was read
    unsigned turn = 0;                      // the round-robin fault's next queue
    // What the last run saw when it found nothing more to send. With no
    // register written since, the same link speed and the same fault,
    // every queue's earliest start stays where it was, so a run before
    // `quiet_until` finds nothing either (the earliest start it found, or
    // the next moment where a launch time or a descriptor it could not
    // fetch may read otherwise).
    bool settled = false;
    uint64_t quiet_until = 0;
    uint64_t settled_writes = 0;
    uint32_t settled_status = 0;
    QavFault settled_fault{};
};

}  // namespace sim::gigabit
