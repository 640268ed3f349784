// The protocol engine's function private memory: QUERY_FPM writes the
// firmware's profile (maximum counts, object sizes, SD limits, block sizes,
// hash multiplier, timer buckets) into the query buffer; COMMIT_FPM reads
// the counts asked for, grants each up to its maximum and writes back the
// count granted and the object's base in 512-byte units.
#include <cstdint>
#include <vector>

#include "devices/fortygigabit/fortygigabit_pe.h"
#include "devices/fortygigabit/pe_opcodes.h"

namespace sim::fortygigabit {

namespace pe_fpm {

// The qword of the query buffer that describes object `i` (object 5 has none).
uint32_t PeFpmQword(uint32_t i) { return i < 5 ? i + 1 : i; }

}  // namespace pe_fpm

bool PeFpmOp(PeEngine& pe, PhysicalSpace& memory, uint8_t opcode, const std::vector<uint64_t>& q) {
    using pe_fpm::PeFpmQword;
    if (opcode != pe_op::kQueryFpmValues && opcode != pe_op::kCommitFpmValues) return false;
    const uint64_t buffer = q[4];
    pe.fpm_functions.push_back(static_cast<uint8_t>(q[2]));
    const PeEngine::FpmProfile& f = pe.fpm;
    if (opcode == pe_op::kQueryFpmValues) {
        std::vector<uint64_t> out(16, 0);
        out[0] = (f.first_sd_index & 0x3FFFu) | uint64_t(f.max_sds & 0x3FFFu) << 32;
        for (uint32_t i = 0; i < 15; ++i) {
            if (i == 5) continue;
            out[PeFpmQword(i)] = f.max_cnt[i] | uint64_t(f.size_log2[i] & 0x3Fu) << 32;
        }
        out[8] = (out[8] & 0xFFFFFFFFu) | uint64_t(f.block_a) << 32;
        out[10] = (out[10] & 0xFFFFFFFFu) | uint64_t(f.block_b) << 32;
        out[15] = f.max_ceqs | uint64_t(f.multiplier & 0xFu) << 16 | uint64_t(f.timer_buckets) << 32;
        for (uint32_t i = 0; i < 16; ++i) memory.Write(buffer + 8 * i, 8, out[i]);
        return true;
    }
    // Bases follow one another, each object's bytes rounded up to 512.
    uint64_t base = 0;
    for (uint32_t i = 0; i < 15; ++i) {
        const auto asked = static_cast<uint32_t>(memory.Read(buffer + 8 * i, 8));
        uint32_t granted = i == 5 ? 1 : asked;
        const uint32_t maximum = i == 5 ? 1 : f.max_cnt[i];
        if (granted > maximum) granted = maximum;
        if (f.grant_limit[i] != 0 && granted > f.grant_limit[i]) granted = f.grant_limit[i];
        const uint64_t size = i == 5 ? 8192 : i == 8 || i == 10 ? 4 : i == 14 ? 8 : uint64_t(1) << f.size_log2[i];
        memory.Write(buffer + 8 * i, 8, granted | (base / 512) << 32);
        base += (uint64_t(granted) * size + 511) / 512 * 512;
    }
    return true;
}

}  // namespace sim::fortygigabit
