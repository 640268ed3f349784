// The external copper PHY's cable diagnostic on a 10-gigabit adapter: the
// four pairs' worst reflections and the fault bits, and a diagnostic that
// never completes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "devices/phy/clause45_phy.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "hwtests_fixture.h"

namespace hwtests {
namespace {

const char* const kTenGigabitCopper =
    "pci 0000:03:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf0300000:128K "
    "bar2=mem:0xf0380000:16K bar4=io:0xe060:32 caps=0x01,0x05,0x10 express model=tengigabit "
    "mac=001b21000e00 checksum\n";

class CableTdr : public HwTest {
protected:
    void SetUp() override {
        Boot(kTenGigabitCopper);
        sim::tengigabit::TengigabitDevice* device = sim::tengigabit::DeviceOf(*Machine().pci->Find(0, 3, 0, 0));
        ASSERT_NE(device, nullptr);
        sim::phy::Clause45PhyConfig config;
        config.address = 0;
        // Pairs A-D: worst reflections at 17, 29, 43 and 61 m.
        config.tdr_pairs = {{{0, 17, 0x3A}, {0, 29, 0x4B}, {0, 43, 0x5C}, {0, 61, 0x6D}}};
        phy_ = &device->AddPhy(config);
        ASSERT_EQ(DaktInitializeAdapter(0x80000000u, node_), VEK_SUCCESS);
    }

    struct Result {
        uint8_t completed;
        std::array<uint32_t, 4> distances;
        uint8_t cable_good;
    };
    Result Measure() {
        Result result;
        result.distances.fill(0xA5A5A5A5u);
        result.cable_good = 0xA5;
        result.completed = _DaktGetCableQualityAq(node_, result.distances.data(), &result.cable_good);
        return result;
    }

    sim::phy::Clause45Phy* phy_ = nullptr;
};

TEST_F(CableTdr, AGoodCableGivesTheFourDistancesPairAInTheLastEntry) {
    const Result result = Measure();
    EXPECT_EQ(result.completed, 1u);
    EXPECT_EQ(result.cable_good, 1u);
    EXPECT_EQ(result.distances, (std::array<uint32_t, 4>{61, 43, 29, 17}));
    EXPECT_EQ(phy_->tdr_runs, 1u);
    EXPECT_TRUE(Logged("Distance for Pair A worst Reflection - 17 meters\n"));
    EXPECT_TRUE(Logged("Distance for Pair D worst Reflection - 61 meters\n"));
    EXPECT_FALSE(Logged("bad cable"));
}

TEST_F(CableTdr, AFaultBitOfAnyPairStillGivesTheDistancesButNoGoodCable) {
    for (unsigned pair = 0; pair < 4; ++pair) {
        SCOPED_TRACE(pair);
        ClearLog();
        for (auto& found : phy_->config().tdr_pairs) found.fault = 0;
        phy_->config().tdr_pairs[pair].fault = static_cast<uint16_t>(1u << pair % 3);
        const Result result = Measure();
        EXPECT_EQ(result.completed, 1u);
        EXPECT_EQ(result.cable_good, 0u);
        EXPECT_EQ(result.distances, (std::array<uint32_t, 4>{61, 43, 29, 17}));
        EXPECT_TRUE(Logged("TDR results indicate bad cable\n"));
    }
}

TEST_F(CableTdr, ADiagnosticThatNeverCompletesGivesUpAfterTwentySeconds) {
    phy_->config().tdr_never_completes = true;
    // The reset the test starts with, on its own.
    uint64_t before = NowUs();
    VekResetAdapter(node_->AdapterHandle);
    const uint64_t reset = NowUs() - before;
    before = NowUs();
    const Result result = Measure();
    const uint64_t took = NowUs() - before;
    EXPECT_EQ(result.completed, 0u);
    EXPECT_EQ(result.cable_good, 0u);
    EXPECT_EQ(result.distances, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    // After the reset, 50 ms, the start and 10 ms: 200 busy reads with
    // 100 ms between them, give or take the MDIO cycles' own time.
    const uint64_t waited = took - reset;
    EXPECT_GE(waited, 50000u + 10000u + 199u * 100000u);
    EXPECT_LT(waited, 50000u + 10000u + 200u * 100000u);
    EXPECT_TRUE(Logged("TDR function did not complete in 20 sec.\n"));
}

}  // namespace
}  // namespace hwtests
