// The 40-gigabit device's side of the LAN host memory cache: the limits it
// reports, the segment descriptors the driver programs, the page-descriptor
// invalidations, and the walk that finds a queue's context in host memory
// through the PF's object base and count and the segment and page tables.
// The walk stops at the context: the descriptor rings it names are for a
// ring engine to walk. The LAN queue enable registers sit here too: their
// status bit follows the request bit.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::fortygigabit {

namespace hmc_registers {
constexpr uint32_t kSdCommand = 0xC0000;
constexpr uint32_t kSdDataLow = 0xC0100;
constexpr uint32_t kSdDataHigh = 0xC0200;
constexpr uint32_t kPdInvalidate = 0xC0300;
constexpr uint32_t kSdWrite = 1u << 31;
constexpr uint32_t kTxSize = 0xC2004;
constexpr uint32_t kLanQueues = 0xC2008;
constexpr uint32_t kRxSize = 0xC200C;
constexpr uint32_t kFcoeContextSize = 0xC2010;
constexpr uint32_t kFcoeContexts = 0xC2014;
constexpr uint32_t kFcoeFilterSize = 0xC2018;
constexpr uint32_t kFcoeFilters = 0xC20D0;
constexpr uint32_t kTxBase = 0xC6200;  // + 4 PF, 512-byte units
constexpr uint32_t kTxCount = 0xC6300;
constexpr uint32_t kRxBase = 0xC6400;
constexpr uint32_t kRxCount = 0xC6500;
constexpr uint64_t kSegmentBytes = 0x200000;
constexpr uint64_t kPageBytes = 4096;
constexpr uint32_t kTxEnable = 0x100000;
constexpr uint32_t kRxEnable = 0x120000;
constexpr uint32_t kQueues = 1536;
constexpr uint32_t kEnableRequest = 0x1;
constexpr uint32_t kEnableStatus = 0x4;

bool InQueueEnables(uint32_t offset) {
    const bool tx = offset >= kTxEnable && offset < kTxEnable + 4 * kQueues;
    const bool rx = offset >= kRxEnable && offset < kRxEnable + 4 * kQueues;
    return (tx || rx) && offset % 4 == 0;
}
}  // namespace hmc_registers

bool FortygigabitDevice::HmcRead(uint32_t offset, uint32_t* value) {
    using namespace hmc_registers;
    switch (offset) {
    case kTxSize: *value = hmc_limits.tx_size; return true;
    case kRxSize: *value = hmc_limits.rx_size; return true;
    case kFcoeContextSize: *value = hmc_limits.fcoe_context_size; return true;
    case kFcoeFilterSize: *value = hmc_limits.fcoe_filter_size; return true;
    case kLanQueues: *value = hmc_limits.lan_queues; return true;
    case kFcoeContexts: *value = hmc_limits.fcoe_contexts; return true;
    case kFcoeFilters: *value = hmc_limits.fcoe_filters; return true;
    default: return false;
    }
}

bool FortygigabitDevice::HmcWrite(uint32_t offset, uint32_t value) {
    using namespace hmc_registers;
    switch (offset) {
    case kTxSize:
    case kRxSize:
    case kFcoeContextSize:
    case kFcoeFilterSize:
    case kLanQueues:
    case kFcoeContexts:
    case kFcoeFilters: return true;  // read-only
    case kSdCommand:
        values_[offset] = value;
        if ((value & kSdWrite) != 0) {
            const uint32_t low = values_.Get(kSdDataLow);
            HmcSegment& segment = hmc_segments[value & 0xFFFu];
            segment.valid = (low & 0x1u) != 0;
            segment.direct = (low & 0x2u) != 0;
            segment.address = uint64_t(values_.Get(kSdDataHigh)) << 32 | (low & ~0xFFFu);
        }
        return true;
    case kPdInvalidate:
        values_[offset] = value;
        page_invalidations.push_back(value);
        return true;
    default: break;
    }
    if (!InQueueEnables(offset)) return false;
    if (frozen_queue_enables.count(offset) != 0) {
        values_[offset] = (value & ~kEnableStatus) | (values_.Get(offset) & kEnableStatus);
    } else {
        values_[offset] = (value & ~kEnableStatus) | ((value & kEnableRequest) != 0 ? kEnableStatus : 0);
    }
    return true;
}

std::optional<std::vector<uint8_t>> FortygigabitDevice::QueueContext(unsigned pf, bool transmit, uint32_t queue) {
    using namespace hmc_registers;
    const uint64_t base = uint64_t(values_.Get((transmit ? kTxBase : kRxBase) + 4 * pf) & 0x7FFFu) << 9;
    const uint32_t count = values_.Get((transmit ? kTxCount : kRxCount) + 4 * pf);
    if (queue >= count) return std::nullopt;
    const uint64_t size = uint64_t(1) << (transmit ? hmc_limits.tx_size : hmc_limits.rx_size);
    const uint64_t offset = base + size * queue;
    std::vector<uint8_t> context(size);
    PhysicalSpace& memory = *machine_.physical;
    // A context may cross a page: each page's part is found on its own.
    for (uint64_t i = 0; i < size;) {
        const uint64_t at = offset + i;
        const uint64_t piece = std::min<uint64_t>(size - i, kPageBytes - at % kPageBytes);
        auto found = hmc_segments.find(static_cast<uint32_t>(at / kSegmentBytes));
        if (found == hmc_segments.end() || !found->second.valid) return std::nullopt;
        uint64_t physical = 0;
        if (found->second.direct) {
            physical = found->second.address + at % kSegmentBytes;
        } else {
            const uint64_t descriptor = memory.Read(found->second.address + 8 * ((at / kPageBytes) % 512), 8);
            if ((descriptor & 0x1u) == 0) return std::nullopt;
            physical = (descriptor & ~(kPageBytes - 1)) + at % kPageBytes;
        }
        if (!memory.ReadBlock(physical, context.data() + i, piece)) {
            for (uint64_t k = 0; k < piece; ++k) context[i + k] = static_cast<uint8_t>(memory.Read(physical + k, 1));
        }
        i += piece;
    }
    return context;
}

}  // namespace sim::fortygigabit
