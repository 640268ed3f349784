// The statistics of a 10-gigabit adapter: 64-bit totals of the MAC's
// clear-on-read counters in the private block, handed out as one numbered
// block. The Q351 keeps some counters at other offsets, reports only the
// high word of its 64-bit counters, and derives three counters from others.
#include <cstring>

#include "shared/varn_osdep.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_type.h"
#include "varn_txrx.h"
#include "vek_private.h"

namespace {

constexpr uint32_t kBlockBytes = VARN_STATISTICS_COUNT * sizeof(uint64_t);
constexpr uint32_t kNoRegister = 0;

// One counter of a read pass: its register, and the high register of a
// 64-bit counter read as one value.
struct Counter {
    uint32_t index;
    uint32_t low;
    uint32_t high;
};

// Counters 1 to 3 and 13 to 19 as the general form reads them; the Q351
// reads 17 and 19 from its own offsets.
constexpr Counter kGeneralHead[] = {
    {1, 0x04004, kNoRegister},  {2, 0x04008, kNoRegister},  {3, 0x04010, kNoRegister},
    {13, 0x04034, kNoRegister}, {14, 0x04038, kNoRegister}, {15, 0x04040, kNoRegister},
    {16, 0x03F60, kNoRegister}, {17, 0x041A4, kNoRegister}, {18, 0x03F68, kNoRegister},
    {19, 0x041A8, kNoRegister},
};
constexpr Counter kQ351Head[] = {
    {1, 0x04004, kNoRegister},  {2, 0x04008, kNoRegister},  {3, 0x04010, kNoRegister},
    {13, 0x04034, kNoRegister}, {14, 0x04038, kNoRegister}, {15, 0x04040, kNoRegister},
    {16, 0x03F60, kNoRegister}, {17, 0x0CF60, kNoRegister}, {18, 0x03F68, kNoRegister},
    {19, 0x0CF68, kNoRegister},
};

// The register of counter `first + i` in a range.
struct Range {
    uint32_t first;
    uint32_t base;
    uint32_t stride;
};

void Accumulate(varn_hw* hw, uint64_t* block, const Counter& counter) {
    uint64_t value = varn_read_reg(hw, counter.low);
    if (counter.high != kNoRegister) value |= uint64_t{varn_read_reg(hw, counter.high)} << 32;
    block[counter.index] += value;
}

void AccumulateRange(varn_hw* hw, uint64_t* block, const Range& range, uint32_t i) {
    block[range.first + i] += varn_read_reg(hw, range.base + range.stride * i);
}

// Steps shared by both forms before their own registers: the data path's
// three counters first, so that they are current in the copy.
VEK_STATUS Begin(VEK_ADAPTER_HANDLE handle, uint32_t length, uint64_t** block, varn_hw** hw) {
    if (length < kBlockBytes) return VEK_NOT_ENOUGH_SPACE;
    VEK_VARN_ADAPTER_INTERFACE* interface = VarnInterface(handle);
    if (interface == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekVarnUpdateTxRxStatistics(handle, TRUE, TRUE);
    (void)_VekVarnGetHwStatFailures(handle);
    *block = interface->Statistics;
    *hw = &interface->hw;
    return VEK_SUCCESS;
}

// The per-queue counters, the same in both forms but for the last range.
void QueueCounters(varn_hw* hw, uint64_t* block, const Range& last) {
    const Range ranges[] = {{91, 0x01030, 0x40}, {123, 0x01034, 0x40}, {107, 0x06030, 0x40}, last};
    for (uint32_t i = 0; i < 16; ++i) {
        for (const Range& range : ranges) AccumulateRange(hw, block, range, i);
    }
}

void TailCounters(varn_hw* hw, uint64_t* block, const Counter* counters, size_t count) {
    for (size_t i = 0; i < count; ++i) Accumulate(hw, block, counters[i]);
    for (uint32_t i = 0; i < 6; ++i) AccumulateRange(hw, block, Range{72, 0x040A4, 4}, i);
    Accumulate(hw, block, Counter{78, 0x0CF90, kNoRegister});
    for (uint32_t i = 0; i < 8; ++i) AccumulateRange(hw, block, Range{82, 0x040D8, 4}, i);
    Accumulate(hw, block, Counter{90, 0x04120, kNoRegister});
}

// Reads a PHY register for the Q502's PHY counters; a failed read counts 0.
uint32_t PhyCounter(VEK_ADAPTER_HANDLE handle, uint32_t reg) {
    uint16_t value = 0;
    (void)VekReadPhyRegister16Ex(handle, 3, 0xE800 + reg, &value);
    return value;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnGetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length) {
    uint64_t* block = nullptr;
    varn_hw* hw = nullptr;
    const VEK_STATUS status = Begin(handle, length, &block, &hw);
    if (status != VEK_SUCCESS) return status;
    for (const Counter& counter : kGeneralHead) Accumulate(hw, block, counter);
    for (uint32_t i = 0; i < 10; ++i) AccumulateRange(hw, block, Range{52, 0x0405C, 4}, i);
    const Counter wide[] = {{62, 0x04088, 0x0408C}, {63, 0x04090, 0x04094}, {79, 0x040C0, 0x040C4}};
    TailCounters(hw, block, wide, 3);
    const Range eight[] = {{64, 0x03FC0, 4}, {5, 0x03FA0, 4},  {20, 0x03F00, 4},
                           {28, 0x04140, 4}, {36, 0x03F20, 4}, {44, 0x04160, 4}};
    for (uint32_t i = 0; i < 8; ++i) {
        for (const Range& range : eight) AccumulateRange(hw, block, range, i);
    }
    const bool q351_rev0 = handle->MacType == VEK_MAC_VARN_Q351 && handle->RevisionId == 0;
    QueueCounters(hw, block, q351_rev0 ? Range{139, 0x06034, 0x40} : Range{139, 0x08700, 8});
    if (handle->MacType == VEK_MAC_VARN_Q502 && !hw->mac.fpga_platform) {
        const uint32_t errors_low = PhyCounter(handle, 0x10);
        const uint32_t errors_high = PhyCounter(handle, 0x11);
        const uint32_t frames_low = PhyCounter(handle, 0x20);
        const uint32_t frames_high = PhyCounter(handle, 0x21);
        block[195] += errors_low + ((errors_high & 0x1F) << 16);
        block[194] += frames_low | (frames_high << 16);
    }
    std::memcpy(buffer, block, kBlockBytes);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnQ351GetAdapterStatistics(VEK_ADAPTER_HANDLE handle, void* buffer, uint32_t length) {
    uint64_t* block = nullptr;
    varn_hw* hw = nullptr;
    const VEK_STATUS status = Begin(handle, length, &block, &hw);
    if (status != VEK_SUCCESS) return status;
    // Counter 4 is the sum of the eight missed-packet counters; counter 58
    // counts them too and loses them again, as does 60 the value of 59.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t value = varn_read_reg(hw, 0x03FA0 + 4 * i);
        block[5 + i] += value;
        sum += value;
    }
    block[4] += sum;
    block[58] += varn_read_reg(hw, 0x04074);
    if (block[58] >= sum) block[58] -= sum;
    const uint32_t value59 = varn_read_reg(hw, 0x04078);
    block[59] += value59;
    block[60] += varn_read_reg(hw, 0x0407C);
    if (block[60] >= value59) block[60] -= value59;

    for (const Counter& counter : kQ351Head) Accumulate(hw, block, counter);
    for (uint32_t i = 0; i < 6; ++i) AccumulateRange(hw, block, Range{52, 0x0405C, 4}, i);
    Accumulate(hw, block, Counter{61, 0x04080, kNoRegister});
    const Counter wide[] = {{62, 0x0408C, kNoRegister}, {63, 0x04094, kNoRegister}, {79, 0x040C4, kNoRegister}};
    TailCounters(hw, block, wide, 3);
    const Range eight[] = {{64, 0x03FC0, 4}, {20, 0x03F00, 4}, {28, 0x0CF00, 4}, {36, 0x03F20, 4}, {44, 0x0CF20, 4}};
    for (uint32_t i = 0; i < 8; ++i) {
        for (const Range& range : eight) AccumulateRange(hw, block, range, i);
    }
    QueueCounters(hw, block, Range{139, 0x06034, 0x40});
    std::memcpy(buffer, block, kBlockBytes);
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnClearAdapterStatistics(VEK_ADAPTER_HANDLE handle) {
    VEK_VARN_ADAPTER_INTERFACE* interface = VarnInterface(handle);
    if (interface == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)varn_clear_hw_cntrs(&interface->hw);
    std::memset(interface->Statistics, 0, sizeof(interface->Statistics));
    return VEK_SUCCESS;
}

}  // extern "C"
