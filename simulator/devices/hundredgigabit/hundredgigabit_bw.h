// The 100-gigabit firmware's rate-limit profiles: per layer (level = layer
// + 1) and type (0 CIR, 1 EIR, 2 shared) a table as large as the layer's
// profile count in the resource answer. The firmware gives each profile
// added its id; a remove or query must name a profile it gave out.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "devices/adminq/descriptor_queue.h"
#include "devices/hundredgigabit/hundredgigabit_sched.h"

namespace sim::hundredgigabit {

constexpr unsigned kRateProfileBytes = 12;

struct RateProfile {
    uint8_t level = 0;
    uint8_t type = 0;
    uint16_t max_burst = 0;
    uint16_t multiplier = 0;
    uint16_t wake_up = 0;
    uint16_t encode = 0;
};

class RateProfiles {
public:
    // Carries out 0x0410, 0x0411 or 0x0415 against the layers of `config`.
    void Execute(const SchedulerConfig& config, adminq::Command& command, adminq::Reply& reply);
    const std::map<uint16_t, RateProfile>& profiles() const { return profiles_; }

private:
    std::map<uint16_t, RateProfile> profiles_;
    uint16_t next_id_ = 0x31;
};

}  // namespace sim::hundredgigabit
