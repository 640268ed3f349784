// The protocol engine's statistics counters and its VF PD invalidations,
// and reads of the register window narrower or wider than one register: a
// copy of the window byte by byte sees each register's own bytes.
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

namespace pe_stats {

// Maps register offsets to counters and keeps their values. PeCounterAt recognises a counter's
// offset and says how wide it is and which half the offset names. Advance and PeStatsRead both
// rely on that answer, so a 64-bit counter has one entry in the counters map, under its low half's
// offset. WindowRead builds reads of other widths or alignments from whole registers, and
// PeStatsWrite logs invalidations without touching the counters.
constexpr uint32_t kPeStatBase32[] = {0x10600, 0x10700, 0x12E00, 0x11200, 0x11300,
                                      0x12F00, 0x13600, 0x13200, 0x13300};
constexpr uint32_t kPeStatBase64[] = {0x10200, 0x10400, 0x10800, 0x10C00, 0x11A00, 0x11C00, 0x11E00,
                                      0x12200, 0x10E00, 0x11000, 0x11400, 0x11800, 0x12400, 0x12600,
                                      0x12800, 0x13000, 0x13400, 0x13E00, 0x14000, 0x13C00, 0x14400,
                                      0x14600, 0x14200, 0x14800, 0x14A00};
constexpr uint32_t kPeStatVf = 0x8000;
constexpr uint32_t kPeStatFunctions = 64;
constexpr uint32_t kPeVfPdInvalidate = 0xC82C0;

}  // namespace pe_stats

// Each base starts an array with one counter per function, repeated 0x8000 higher. Offset 0x1020C
// is 12 bytes past 0x10200, so it is the high half of function 1's wide counter. The outputs are
// set only when the result is true.
bool PeCounterAt(uint32_t offset, bool* wide, bool* high) {
    using namespace pe_stats;
    for (uint32_t side : {0u, kPeStatVf}) {
        for (uint32_t base : kPeStatBase32) {
            const uint32_t first = base + side;
            if (offset >= first && offset < first + 4 * kPeStatFunctions && (offset - first) % 4 == 0) {
                *wide = false;
                *high = false;
                return true;
            }
        }
        for (uint32_t base : kPeStatBase64) {
            const uint32_t first = base + side;
            if (offset >= first && offset < first + 8 * kPeStatFunctions && (offset - first) % 4 == 0) {
                *wide = true;
                *high = (offset - first) % 8 != 0;
                return true;
            }
        }
    }
    return false;
}

void PeEngine::Advance(uint32_t offset, uint64_t delta) {
    bool wide = false;
    bool high = false;
    // A high half is ignored here, since the delta applies to the whole counter through its low
    // offset.
    if (!PeCounterAt(offset, &wide, &high) || high) return;
    uint64_t& value = counters[offset];
    value += delta;
    // A narrow counter wraps at 32 bits: 0xFFFFFFFF advanced by 2 becomes 1.
    if (!wide) value &= 0xFFFFFFFFu;
}

uint64_t FortygigabitDevice::WindowRead(uint32_t offset, unsigned width) {
    if (offset % 4 == 0 && width == 4) return Read(offset);
    uint64_t value = 0;
    uint32_t held_at = 1;  // never a register's offset
    uint32_t held = 0;
    for (unsigned i = 0; i < width; ++i) {
        const uint32_t at = offset + i;
        // Read runs once per register touched, not once per byte. Four bytes from offset 2 take
        // the upper half of register 0, then the lower half of register 4.
        if ((at & ~3u) != held_at) {
            held_at = at & ~3u;
            // Bytes past the window's end read as 0xFF.
            held = held_at < kWindowLength ? Read(held_at) : 0xFFFFFFFFu;
        }
        value |= uint64_t((held >> (8 * (at & 3u))) & 0xFFu) << (8 * i);
    }
    return value;
}

bool FortygigabitDevice::PeStatsRead(uint32_t offset, uint32_t* value) {
    bool wide = false;
    bool high = false;
    if (!PeCounterAt(offset, &wide, &high)) return false;
    pe.counter_reads.push_back(offset);
    // Using find keeps a read from creating an entry; a counter never advanced reads 0.
    auto found = pe.counters.find(high ? offset - 4 : offset);
    const uint64_t counter = found != pe.counters.end() ? found->second : 0;
    *value = static_cast<uint32_t>(high ? counter >> 32 : counter);
    return true;
}

bool FortygigabitDevice::PeStatsWrite(uint32_t offset, uint32_t value) {
    using pe_stats::kPeStatFunctions;
    using pe_stats::kPeVfPdInvalidate;
    if (offset < kPeVfPdInvalidate || offset >= kPeVfPdInvalidate + 4 * kPeStatFunctions || offset % 4 != 0) {
        return false;
    }
    // The register's index is stored with the value: a write to 0xC82C8 is logged under 2.
    pe.vf_pd_invalidates.emplace_back((offset - kPeVfPdInvalidate) / 4, value);
    return true;
}

}  // namespace sim::fortygigabit
