// The protocol engine's statistics: nine 32-bit and twenty-six 64-bit
// counters per function, read from the register space and
// accumulated in software, so that a counter that wraps between two reads
// still adds to its total.
#include <cstring>

#include "iwarp/toskiw_prototype.h"
#include "vek_os.h"

namespace {

// PF offsets; function f adds 4f (32-bit) or 8f (64-bit), a VF 0x8000 more.
constexpr uint32_t kPestatBase32[TOSKIW_STAT_COUNTERS_32] = {0x10600, 0x10700, 0x12E00, 0x11200, 0x11300,
                                                             0x12F00, 0x13600, 0x13200, 0x13300};
// Counter 15 has no register: it is never read and stays 0.
constexpr uint32_t kPestatNoRegister = 0;
constexpr uint32_t kPestatBase64[TOSKIW_STAT_COUNTERS_64] = {
    0x10200, 0x10400, 0x10800, 0x10C00, 0x11A00, 0x11C00, 0x11E00, 0x12200, 0x10E00,
    0x11000, 0x11400, 0x11800, 0x12400, 0x12600, 0x12800, kPestatNoRegister, 0x13000, 0x13400,
    0x13E00, 0x14000, 0x13C00, 0x14400, 0x14600, 0x14200, 0x14800, 0x14A00};
constexpr uint32_t kPestatVfOffset = 0x8000;

// A counter is read one register dword at a time, low dword first: a block
// copy out of the register window is not a register access, and a mapped
// window need not serve one.
uint64_t PestatCopy(const toskiw_pestat* stats, uint32_t offset, uint32_t bytes) {
    uint64_t value = 0;
    if (stats->hw == nullptr || stats->hw->hw_addr == nullptr) return value;
    for (uint32_t i = 0; i < bytes; i += 4) {
        value |= uint64_t(VekReadRegister32(stats->hw->hw_addr + offset + i)) << (8 * i);
    }
    return value;
}

uint64_t PestatRaw32(const toskiw_pestat* stats, uint32_t index) {
    return PestatCopy(stats, stats->offset_32[index] & ~3u, 4);
}

bool PestatHasRegister64(const toskiw_pestat* stats, uint32_t index) {
    return stats->offset_64[index] != kPestatNoRegister;
}

uint64_t PestatRaw64(const toskiw_pestat* stats, uint32_t index) {
    return PestatCopy(stats, stats->offset_64[index] & ~7u, 8);
}

// A raw value below the last one means the counter wrapped: what it shows
// now is what it counted since it passed 0.
void PestatAccumulate(uint64_t raw, uint64_t* last, uint64_t* accumulated) {
    *accumulated += raw < *last ? raw : raw - *last;
    *last = raw;
}

}  // namespace

extern "C" {

void toskiw_hw_stat_init(toskiw_pestat* stats, uint8_t index, toskiw_hw* hw, uint8_t is_pf) {
    stats->hw = hw;
    const uint32_t extra = is_pf != 0 ? 0 : kPestatVfOffset;
    for (uint32_t i = 0; i < TOSKIW_STAT_COUNTERS_32; ++i) stats->offset_32[i] = kPestatBase32[i] + 4u * index + extra;
    for (uint32_t i = 0; i < TOSKIW_STAT_COUNTERS_64; ++i) {
        stats->offset_64[i] = kPestatBase64[i] == kPestatNoRegister ? kPestatNoRegister
                                                                    : kPestatBase64[i] + 8u * index + extra;
    }
    for (uint32_t i = 0; i < TOSKIW_STAT_COUNTERS_64; ++i) {
        stats->last_64[i] = PestatHasRegister64(stats, i) ? PestatRaw64(stats, i) : 0;
    }
    for (uint32_t i = 0; i < TOSKIW_STAT_COUNTERS_32; ++i) stats->last_32[i] = PestatRaw32(stats, i);
}

void toskiw_hw_stat_read_32(toskiw_pestat* stats, uint32_t index, uint64_t* value) {
    if (index >= TOSKIW_STAT_COUNTERS_32) return;
    PestatAccumulate(PestatRaw32(stats, index), &stats->last_32[index], &stats->accum_32[index]);
    *value = stats->accum_32[index];
}

void toskiw_hw_stat_read_64(toskiw_pestat* stats, uint32_t index, uint64_t* value) {
    if (index >= TOSKIW_STAT_COUNTERS_64) return;
    if (PestatHasRegister64(stats, index)) {
        PestatAccumulate(PestatRaw64(stats, index), &stats->last_64[index], &stats->accum_64[index]);
    }
    *value = stats->accum_64[index];
}

void toskiw_hw_stat_read_all(toskiw_pestat* stats, uint64_t* values) {
    for (uint32_t i = 0; i < TOSKIW_STAT_COUNTERS_32; ++i) toskiw_hw_stat_read_32(stats, i, &values[i]);
    for (uint32_t i = 0; i < TOSKIW_STAT_COUNTERS_64; ++i) {
        toskiw_hw_stat_read_64(stats, i, &values[TOSKIW_STAT_COUNTERS_32 + i]);
    }
}

void toskiw_hw_stat_refresh_all(toskiw_pestat* stats) {
    uint64_t discarded[TOSKIW_STAT_COUNTERS] = {};
    toskiw_hw_stat_read_all(stats, discarded);
}

}  // extern "C"
