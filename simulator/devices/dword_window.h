// A BAR whose registers are dwords, as several device models expose them: a
// read of 1, 2 or 4 bytes returns that part of the dword it falls in, only
// whole-dword writes reach a register, and outside the window reads give 0
// and writes are dropped.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

struct PciBar;

void ServeDwordWindow(PciBar& bar, uint64_t length, std::function<uint32_t(uint32_t offset)> read,
                      std::function<void(uint32_t offset, uint32_t value)> write);

}  // namespace sim
