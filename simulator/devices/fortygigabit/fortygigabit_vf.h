// The 40-gigabit firmware's VF VSIs and the VEB's forwarding verdict (the
// commands and the switching: fortygigabit_vf.cpp, fortygigabit_veb.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim::fortygigabit {

// A MAC/VLAN filter of a VF VSI (0x0250/0x0251) with the queue it steers to.
struct VfFilter {
    std::array<uint8_t, 6> mac;
    uint16_t vlan, flags, queue;
};

// A VSI the add command (0x0210) placed under the switch's VEB (or the PF)
// for a VF: uplink, VF number, connection type (1 to 3), type flags (0 to 3)
// and its filters.
struct VfVsi {
    uint16_t uplink;
    uint8_t vf_number, connection_type;
    uint16_t flags;
    std::vector<VfFilter> filters;
};

// Where the VEB sends a frame: the VF VSIs' receive queues, the main VSI's
// receive path, and up to the port.
struct VebForwarding {
    std::vector<uint32_t> vf_queues;
    bool main_vsi = false;
    bool uplink = true;
};

}  // namespace sim::fortygigabit
