// The protocol engine's state when the machine starts.
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_pe.h"

namespace sim::fortygigabit {

void PeStartDefaults(PeEngine& pe, bool enabled) {
    pe.enabled = enabled;
    pe.doorbell_size = 1;
    // Small objects and counts, so that the whole cache stays within a few
    // dozen 4 KB pages: queue pairs 256 bytes, page-list entries 4096.
    PeEngine::FpmProfile& f = pe.fpm;
    f.first_sd_index = 0;
    f.max_sds = 64;
    for (uint32_t i = 0; i < 15; ++i) {
        f.max_cnt[i] = 64;
        f.size_log2[i] = 6;
    }
    f.max_cnt[0] = 128;
    f.size_log2[0] = 8;
    f.max_cnt[1] = 256;
    f.size_log2[1] = 5;
    f.max_cnt[14] = 4096;
    f.block_a = 1;
    f.block_b = 1;
    f.multiplier = 1;
    f.timer_buckets = 4;
    f.max_ceqs = 4;
}

}  // namespace sim::fortygigabit
