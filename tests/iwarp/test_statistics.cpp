// The engine's statistics block over the model's counters: every counter
// found at its function's offset (PF and VF), values accumulated from the
// last raw read, counters that wrap, and counter 15 that has no register.
#include "iwarp_fixture.h"

namespace iwarp_stat_cases {

using iwarp_test::IwarpTest;

constexpr uint32_t kPf32[9] = {0x10600, 0x10700, 0x12E00, 0x11200, 0x11300, 0x12F00, 0x13600, 0x13200, 0x13300};
constexpr uint32_t kPf64[26] = {0x10200, 0x10400, 0x10800, 0x10C00, 0x11A00, 0x11C00, 0x11E00, 0x12200, 0x10E00,
                                0x11000, 0x11400, 0x11800, 0x12400, 0x12600, 0x12800, 0,       0x13000, 0x13400,
                                0x13E00, 0x14000, 0x13C00, 0x14400, 0x14600, 0x14200, 0x14800, 0x14A00};

class IwarpStatistics : public IwarpTest {
protected:
    void SetUp() override {
        IwarpTest::SetUp();
        Device().pe.doorbell_size = 1;
    }
    int32_t InitDevice() {
        toskiw_device_init_info init{};
        init.hw = dev_->hw;
        init.bar0 = handle_->RegisterSet;
        init.is_pf = 1;
        init.hmc_fn_id = 5;
        return toskiw_device_init(dev_, &init);
    }
    void Advance(uint32_t offset, uint64_t delta) { Device().pe.Advance(offset, delta); }
};

TEST_F(IwarpStatistics, DeviceInitTakesThePfCountersOfItsFunction) {
    Advance(kPf32[0] + 4 * 5, 0x1234);
    Advance(kPf64[3] + 8 * 5, 0x0506070809ull);
    ASSERT_EQ(InitDevice(), TOSKIW_OK);
    toskiw_pestat& stats = dev_->dev_pestat;
    EXPECT_EQ(stats.ops.read_all, toskiw_hw_stat_read_all);
    EXPECT_EQ(stats.hw, dev_->hw);
    EXPECT_EQ(stats.offset_32[0], kPf32[0] + 20);
    EXPECT_EQ(stats.offset_64[3], kPf64[3] + 40);
    // What the counters showed at the start is not counted.
    EXPECT_EQ(stats.last_32[0], 0x1234u);
    EXPECT_EQ(stats.last_64[3], 0x0506070809ull);
    uint64_t value = 0xA5A5A5A5A5A5A5A5ull;
    stats.ops.read_64(&stats, 3, &value);
    EXPECT_EQ(value, 0u);
}

// Each counter moves by its own amount (the 64-bit ones in both halves);
// read_all finds each at the offset of its function, PF and VF alike.
TEST_F(IwarpStatistics, EveryCounterAtItsFunctionsOffset) {
    ASSERT_EQ(InitDevice(), TOSKIW_OK);
    struct Case {
        uint8_t function;
        uint8_t is_pf;
        uint32_t side;
    };
    for (const Case& c : {Case{5, 1, 0}, Case{20, 0, 0x8000}}) {
        toskiw_pestat stats{};
        toskiw_hw_stat_init(&stats, c.function, dev_->hw, c.is_pf);
        // Register 0, where a counter without an offset would be read.
        Device().stuck[0] = 0x9192939A;
        Device().stuck[4] = 0x8182838A;
        for (uint32_t i = 0; i < 9; ++i) Advance(kPf32[i] + c.side + 4u * c.function, 0x11223341u + 0x100u * i);
        for (uint32_t i = 0; i < 26; ++i) {
            if (i != 15) Advance(kPf64[i] + c.side + 8u * c.function, 0x0102030405060719ull + 0x1000u * i);
        }
        uint64_t values[35];
        for (uint64_t& v : values) v = 0xA5A5A5A5A5A5A5A5ull;
        toskiw_hw_stat_read_all(&stats, values);
        for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(values[i], 0x11223341u + 0x100u * i) << int(c.function) << " " << i;
        for (uint32_t i = 0; i < 26; ++i) {
            const uint64_t want = i == 15 ? 0 : 0x0102030405060719ull + 0x1000u * i;
            EXPECT_EQ(values[9 + i], want) << int(c.function) << " 64-bit " << i;
        }
        Device().stuck.clear();
    }
}

TEST_F(IwarpStatistics, WrappedCountersAddWhatTheyCountedSinceZero) {
    const uint32_t c32 = kPf32[3] + 4 * 7;
    const uint32_t c64 = kPf64[9] + 8 * 7;
    ASSERT_EQ(InitDevice(), TOSKIW_OK);
    Advance(c32, 0xFFFFFFF0u);
    Advance(c64, 0xFFFFFFFFFFFFFFE0ull);
    toskiw_pestat stats{};
    stats.accum_32[3] = 0x5000;  // kept: the init only takes the raw values
    toskiw_hw_stat_init(&stats, 7, dev_->hw, 1);
    uint64_t value = 0;
    Advance(c32, 0x20);  // 0xFFFFFFF0 -> 0x10
    toskiw_hw_stat_read_32(&stats, 3, &value);
    EXPECT_EQ(value, 0x5010u);
    Advance(c32, 0x5);  // 0x10 -> 0x15: the difference
    toskiw_hw_stat_read_32(&stats, 3, &value);
    EXPECT_EQ(value, 0x5015u);
    Advance(c64, 0x50);  // wraps to 0x30
    toskiw_hw_stat_read_64(&stats, 9, &value);
    EXPECT_EQ(value, 0x30u);
    toskiw_hw_stat_refresh_all(&stats);
    EXPECT_EQ(stats.accum_64[9], 0x30u);
    EXPECT_EQ(stats.last_64[9], 0x30u);
}

}  // namespace iwarp_stat_cases
