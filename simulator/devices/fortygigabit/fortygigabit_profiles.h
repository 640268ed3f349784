// The 40-gigabit firmware parser's profile sections and profile list (the
// commands: fortygigabit_profiles.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim::fortygigabit {

// A section the parser took (0x0270): data sections land in parser memory at
// their target offset.
struct ProfileSection {
    uint32_t track_id, type, target;
    std::vector<uint8_t> data;
};

// A profile of the applied list that 0x0271 reports.
struct Profile {
    uint32_t track_id;
    std::array<uint8_t, 4> version;
    std::array<uint8_t, 32> name;
};

}  // namespace sim::fortygigabit
