// The 100-gigabit controller's statistics counters: per port (eight ports,
// one 8-byte slot each in every 64-byte block) and per VSI (768 VSIs, 8-byte
// pairs or 4-byte registers). A single register is a 32-bit counter, a pair a
// 48-bit one with bits 32-47 in its high register; both wrap at their top and
// are read-only to the host.
#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace {

enum class StatKind : uint8_t { kPortSingle, kPortPair, kVsiSingle, kVsiPair };

// `blocks` blocks from `base`, `stride` bytes apart.
struct StatBlocks {
    uint32_t base;
    uint32_t blocks;
    uint32_t stride;
    StatKind kind;
};

constexpr uint32_t kStatPortBlock = 0x40;
constexpr uint32_t kStatPorts = 8;
constexpr uint32_t kStatVsis = 768;
constexpr uint32_t kStatVsiBlock = 0x2000;

constexpr StatBlocks kStatLayout[] = {
    {0x380000, 1, kStatPortBlock, StatKind::kPortPair},   {0x380040, 35, kStatPortBlock, StatKind::kPortSingle},
    {0x380900, 7, kStatPortBlock, StatKind::kPortPair},   {0x380AC0, 2, kStatPortBlock, StatKind::kPortSingle},
    {0x380B40, 1, kStatPortBlock, StatKind::kPortPair},   {0x380B80, 7, kStatPortBlock, StatKind::kPortPair},
    {0x380D40, 18, kStatPortBlock, StatKind::kPortSingle}, {0x3811C0, 3, kStatPortBlock, StatKind::kPortPair},
    {0x381300, 3, kStatPortBlock, StatKind::kPortPair},   {0x3B0000, 4, kStatVsiBlock, StatKind::kVsiPair},
    {0x300000, 1, kStatVsiBlock, StatKind::kVsiPair},     {0x30A000, 3, kStatVsiBlock, StatKind::kVsiPair},
    {0x294C04, 1, kStatVsiBlock, StatKind::kVsiSingle},   {0x312000, 1, kStatVsiBlock, StatKind::kVsiSingle},
};
// Every counter lies in [first, end): other registers are not looked up.
constexpr uint32_t kStatFirst = 0x294C04;
constexpr uint32_t kStatEnd = 0x3B0000 + 4 * kStatVsiBlock;

uint64_t StatMask(unsigned width) { return (uint64_t(1) << width) - 1; }

}  // namespace

std::optional<HundredgigabitDevice::StatisticPlace> HundredgigabitDevice::FindStatistic(uint32_t offset) {
    if (offset < kStatFirst || offset >= kStatEnd || (offset & 3) != 0) return std::nullopt;
    for (const StatBlocks& row : kStatLayout) {
        if (offset < row.base || offset >= row.base + row.blocks * row.stride) continue;
        const uint32_t within = (offset - row.base) % row.stride;
        const bool single = row.kind == StatKind::kPortSingle || row.kind == StatKind::kVsiSingle;
        const bool port = row.kind == StatKind::kPortSingle || row.kind == StatKind::kPortPair;
        const uint32_t slot_bytes = row.kind == StatKind::kVsiSingle ? 4 : 8;
        if (within >= (port ? kStatPorts : kStatVsis) * slot_bytes) return std::nullopt;
        const uint32_t part = within % slot_bytes;
        if (single && part != 0) return std::nullopt;  // a port's single register fills half its slot
        return StatisticPlace{offset - part, part != 0, single ? 32u : 48u};
    }
    return std::nullopt;
}

uint64_t HundredgigabitDevice::Statistic(uint32_t offset) const {
    const auto counter = statistics_.find(offset);
    return counter != statistics_.end() ? counter->second : 0;
}

bool HundredgigabitDevice::SetStatistic(uint32_t offset, uint64_t value) {
    const auto place = FindStatistic(offset);
    if (!place || place->high) return false;
    statistics_[offset] = value & StatMask(place->width);
    return true;
}

bool HundredgigabitDevice::CountStatistic(uint32_t offset, uint64_t amount) {
    return SetStatistic(offset, Statistic(offset) + amount);
}

}  // namespace sim::hundredgigabit
