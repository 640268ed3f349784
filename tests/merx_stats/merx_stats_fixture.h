// 100-gigabit adapters opened with the library's own admin queue and given
// the transmit/receive group's statistics, promiscuous and packet-size
// slots; the device's counters by the register the host reads.
#pragma once

#include <vector>

#include "../module7/module7_fixture.h"
#include "merx_stats.h"
#include "vek_base.h"

namespace merx_stats_test {

using module7_test::AdapterLine;
using module7_test::Answer;
using module7_test::Event;
using module7_test::HundredgigabitDevice;

constexpr uint32_t kOwnQueue = module7_test::kOwnQueueFlags;
constexpr uint32_t kLanPortRegister = 0x1D2400;  // + 4 x PF: bits 0-2 the PF's LAN port
constexpr uint32_t kLanPort = 5;
constexpr VEK_STATUS kCommandFailed = 0xC86A0A02u;

// Where a counter comes from.
enum class Form { kPortSingle, kPortPair, kVsiSingle, kVsiPair };
struct CounterRegister {
    unsigned index;
    uint32_t base;  // for port 0 and VSI 0
    Form form;
};

// The counters the device keeps, one row per counter.
inline std::vector<CounterRegister> DeviceCounters() {
    struct Row {
        unsigned first, count;
        uint32_t base, step;
        Form form;
    };
    static const Row kRows[] = {
        {0, 1, 0x380000, 0, Form::kPortPair},        {1, 3, 0x381300, 0x40, Form::kPortPair},
        {8, 1, 0x380B40, 0, Form::kPortPair},        {9, 3, 0x3811C0, 0x40, Form::kPortPair},
        {15, 1, 0x380100, 0, Form::kPortSingle},     {16, 1, 0x3801C0, 0, Form::kPortSingle},
        {17, 1, 0x380180, 0, Form::kPortSingle},     {18, 1, 0x380040, 0, Form::kPortSingle},
        {19, 1, 0x380080, 0, Form::kPortSingle},     {20, 1, 0x380140, 0, Form::kPortSingle},
        {21, 1, 0x380280, 0, Form::kPortSingle},     {22, 1, 0x3802C0, 0, Form::kPortSingle},
        {23, 1, 0x381140, 0, Form::kPortSingle},     {24, 1, 0x381180, 0, Form::kPortSingle},
        {25, 8, 0x380300, 0x40, Form::kPortSingle},  {33, 8, 0x380500, 0x40, Form::kPortSingle},
        {41, 8, 0x380D40, 0x40, Form::kPortSingle},  {49, 8, 0x380F40, 0x40, Form::kPortSingle},
        {57, 8, 0x380700, 0x40, Form::kPortSingle},  {65, 7, 0x380900, 0x40, Form::kPortPair},
        {72, 1, 0x380200, 0, Form::kPortSingle},     {73, 1, 0x380AC0, 0, Form::kPortSingle},
        {74, 1, 0x380240, 0, Form::kPortSingle},     {75, 1, 0x380B00, 0, Form::kPortSingle},
        {76, 7, 0x380B80, 0x40, Form::kPortPair},    {83, 1, 0x3800C0, 0, Form::kPortSingle},
        {87, 1, 0x3B0000, 0, Form::kVsiPair},        {88, 3, 0x3B2000, 0x2000, Form::kVsiPair},
        {91, 1, 0x294C04, 0, Form::kVsiSingle},      {95, 1, 0x300000, 0, Form::kVsiPair},
        {96, 3, 0x30A000, 0x2000, Form::kVsiPair},   {100, 1, 0x312000, 0, Form::kVsiSingle},
    };
    std::vector<CounterRegister> counters;
    for (const Row& row : kRows) {
        for (unsigned k = 0; k < row.count; ++k) counters.push_back({row.first + k, row.base + row.step * k, row.form});
    }
    return counters;
}

inline bool IsPair(Form form) { return form == Form::kPortPair || form == Form::kVsiPair; }

// A value of its own for each counter, every byte of it non-zero, within
// the counter's width.
inline uint64_t PatternOf(const CounterRegister& counter) {
    const unsigned i = counter.index;
    const uint64_t low = 0x31000000u + i * 0x00010203u + 0x11;
    return IsPair(counter.form) ? (uint64_t(0x10 + i) << 40 | uint64_t(0x21 + i) << 32 | low) : low;
}

class MerxStatsTest : public module7_test::Module7Test {
protected:
    // Opens the adapter and fills the slots an opening for transmit and
    // receive fills (that opening needs the LAN queues as well).
    void OpenStats(uint16_t device_id = 0x1592) {
        Boot(AdapterLine(0x12, device_id));
        if (HasFatalFailure()) return;
        Device().stuck[kLanPortRegister] = 0xA8u | kLanPort;  // only bits 0-2 name the port
        ASSERT_EQ(Open(kOwnQueue), VEK_SUCCESS) << Log();
        ASSERT_EQ(_VekMerxInitAdapterFunctions(handle_, kOwnQueue | MERX_FLAG_TXRX), VEK_SUCCESS);
        VekSetDebugPrintMask(VEK_DEBUG_SHARED_CODE | 0x800018u | 0x2000u);
    }

    // The PF's VSI in the shared code's handle table, as the default VSI
    // set-up leaves it: its firmware number is its handle.
    void HoldPfVsi() {
        auto* ctx = static_cast<merx_vsi_ctx*>(VEK_ALLOCATE(sizeof(merx_vsi_ctx)));
        ASSERT_NE(ctx, nullptr);
        ctx->vsi_num = Hw()->fw_vsi_num;
        merx_init_lock(&ctx->rss_locks);
        merx_init_list_head(&ctx->rss_list_head);
        Hw()->vsi_contexts[Hw()->fw_vsi_num] = ctx;
    }

    // The register the host reads for `counter` (its low register).
    uint32_t RegisterOf(const CounterRegister& counter) {
        const uint32_t vsi = Hw()->fw_vsi_num;
        switch (counter.form) {
        case Form::kPortSingle:
        case Form::kPortPair: return counter.base + 8 * kLanPort;
        case Form::kVsiPair: return counter.base + 8 * vsi;
        case Form::kVsiSingle: return counter.base + 4 * vsi;
        }
        return 0;
    }
    const CounterRegister& Counter(unsigned index) {
        static const std::vector<CounterRegister> counters = DeviceCounters();
        for (const CounterRegister& counter : counters) {
            if (counter.index == index) return counter;
        }
        ADD_FAILURE() << "no counter " << index;
        return counters.front();
    }

    // Every counter of the device at its own pattern.
    void SetEveryCounter() {
        for (const CounterRegister& counter : DeviceCounters()) {
            ASSERT_TRUE(Device().SetStatistic(RegisterOf(counter), PatternOf(counter))) << counter.index;
        }
    }

    // The caller's copy of the statistics, the buffer first a pattern.
    VEK_MERX_STATISTICS Read() {
        VEK_MERX_STATISTICS statistics;
        std::memset(&statistics, 0xA5, sizeof(statistics));
        EXPECT_EQ(VekGetAdapterStatistics(handle_, &statistics, sizeof(statistics)), VEK_SUCCESS);
        return statistics;
    }

    // Commands of one opcode the firmware took from position `from` on.
    size_t CountSent(uint16_t opcode, size_t from = 0) {
        size_t count = 0;
        const auto& events = Device().events;
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == Event::Kind::kCommand && events[i].what == opcode) ++count;
        }
        return count;
    }
};

}  // namespace merx_stats_test
