// The state of the gigabit MAC's time sync, receive filters, RSS and security
// engines (the handlers and registers: gigabit_offload.cpp and the
// gigabit_offload_*.cpp files).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/timesync/timesync_clock.h"

namespace sim::gigabit {

// A receive SA as the host programmed it.
struct ReceiveSa {
    uint32_t parameter;
    uint32_t spi;
    std::array<uint32_t, 4> key;
    std::array<uint32_t, 4> address;
    uint32_t control;  // address-family and mode bits
};

struct OffloadState {
    timesync::SystemClock clock;
    timesync::StampLatch stamps[2];  // transmit, receive
    std::vector<ReceiveSa> receive_sas;
    int selected_sa = -1;  // the receive SA the last read command loaded
    uint64_t sa_busy_until_ns = 0;
    std::array<std::array<uint32_t, 5>, 256> transmit_sas{};  // parameter, key words
};

}  // namespace sim::gigabit
