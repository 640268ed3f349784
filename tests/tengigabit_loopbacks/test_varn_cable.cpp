// The 10-gigabit alarm and cable tests over the device model: the fan of
// the 0x10C8, the hardware alarm by PHY type, the copper PHY's own TDR, the
// external PHY's cable diagnostic and the serial link's grades.
#include <cstring>
#include <string>

#include "devices/phy/clause45_phy.h"
#include "varn_loopbacks_fixture.h"

namespace test_varn_cable_cases {

using namespace varn_loopbacks;

class VarnCable : public VarnLoopbacksTest {
protected:
    struct Verdict {
        VEK_STATUS status;
        uint32_t quality;
        DAKT_CABLE_QUALITY record;
    };
    Verdict Run(VEK_STATUS (*test)(DAKT_ADAPTER_NODE*, uint32_t*, DAKT_CABLE_QUALITY*), DAKT_ADAPTER_NODE* node) {
        Verdict verdict;
        verdict.quality = 0xA5A5A5A5u;
        std::memset(&verdict.record, 0xA5, sizeof(verdict.record));
        verdict.status = test(node, &verdict.quality, &verdict.record);
        return verdict;
    }
};

// The fan of the 0x10C8 (a TN PHY board): ESDP bit 1 set is a failed fan.
TEST_F(VarnCable, TheFanBitFailsTheFanTestAndTheAlarm) {
    DAKT_ADAPTER_NODE* node = Open(0x10C8, "phy=0x00A19410 fan=failed");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_DaktVarnTestFanFailure(node), 0xC86B8018u);
    EXPECT_EQ(DaktCheckHwAlarm(node), 0xC86B8018u);
    node = Open(0x10C8, "phy=0x00A19410");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_DaktVarnTestFanFailure(node), VEK_SUCCESS);
    // Another board has no fan to test.
    node = Open(kQ502Id, "phy=0x01540200 fan=failed");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(_DaktVarnTestFanFailure(node), VEK_NOT_IMPLEMENTED);
}

// The alarm asks what each PHY type can tell: the firmware's overheat stop
// for the copper PHY of type 3, the TN PHY's own sensor on the 0x151C.
TEST_F(VarnCable, TheHardwareAlarmReportsAnOverheatedAdapter) {
    struct Case {
        uint16_t device_id;
        const char* keys;
        VEK_STATUS expected;
    };
    const Case cases[] = {
        {kQ502Id, "phy=0x01540200 overheated", 0xC86B8019u},
        {kQ502Id, "phy=0x01540200", VEK_SUCCESS},
        {0x151C, "phy=0x00A19410 overheated", 0xC86B8019u},
        {0x151C, "phy=0x00A19410", VEK_SUCCESS},
        {0x10FB, "phy=0x00A19410 overheated", VEK_NOT_IMPLEMENTED},  // a TN PHY without a sensor the code reads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " on " + std::to_string(c.device_id));
        DAKT_ADAPTER_NODE* node = Open(c.device_id, c.keys);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_DaktVarnCheckHwAlarm(node), c.expected);
    }
}

// The TN PHY's nibbles: 0x2 an open (2), 0x3 a short (1); a pair without
// bit 1 is no fault but keeps its distance. The nearest fault is the cable's.
TEST_F(VarnCable, CopperTdrNibblesGiveTheirPairStatuses) {
    DAKT_ADAPTER_NODE* node = Open(0x151C, "phy=0x00A19410 cable=0:open@37.5,1:short@12.3,2:mismatch@21.7,3:good@80");
    ASSERT_NE(node, nullptr);
    const Verdict verdict = Run(_DaktVarnGetCableQuality, node);
    EXPECT_EQ(verdict.status, VEK_SUCCESS);
    EXPECT_EQ(verdict.quality, 0u);
    EXPECT_EQ(verdict.record.Pair[0].PairStatus, 2u);
    EXPECT_EQ(verdict.record.Pair[1].PairStatus, 1u);
    EXPECT_EQ(verdict.record.Pair[2].PairStatus, 0u);
    EXPECT_EQ(verdict.record.Pair[3].PairStatus, 0u);
    EXPECT_EQ(verdict.record.Pair[0].PairDistance, 37u);
    EXPECT_EQ(verdict.record.Pair[1].PairDistance, 12u);
    EXPECT_EQ(verdict.record.Pair[2].PairDistance, 21u);
    EXPECT_EQ(verdict.record.Pair[3].PairDistance, 80u);
    EXPECT_EQ(verdict.record.FaultType, 1u);
    EXPECT_EQ(verdict.record.FaultDistance, 12u);
    EXPECT_EQ(verdict.record.FaultyPairCount, 2u);
    EXPECT_TRUE(Logged("TDR Pair B cable length - 007B\n"));
}

TEST_F(VarnCable, CopperTdrOfAGoodCableAndOfAStuckEngine) {
    DAKT_ADAPTER_NODE* node = Open(0x151C, "phy=0x00A19410 cable=0:good@55,1:good@55,2:good@55,3:good@55");
    ASSERT_NE(node, nullptr);
    Verdict verdict = Run(_DaktVarnGetCableQuality, node);
    EXPECT_EQ(verdict.status, VEK_SUCCESS);
    EXPECT_EQ(verdict.quality, 9u);
    const DAKT_CABLE_QUALITY zero = {};
    EXPECT_EQ(std::memcmp(&verdict.record, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(Logged("Final Result: Channel Good\n"));

    node = Open(0x151C, "phy=0x00A19410 cable=0:good@55,engine:stuck");
    ASSERT_NE(node, nullptr);
    verdict = Run(_DaktVarnGetCableQuality, node);
    EXPECT_EQ(verdict.status, 0xC86B6010u);
    EXPECT_EQ(verdict.quality, 0xA5A5A5A5u);
    EXPECT_EQ(Ten().Phy(0)->tdr_runs, 5u);
}

// The external PHY's codes (pair 0 in the lowest bits, the PHY's pair D):
// a test error first ends the scan with 0xC86B6010 and fault type 3; after
// a short it only marks the pair. Every fault counts, however far.
TEST_F(VarnCable, ExternalPhyTestErrorsEndTheScanOnlyWhenFirst) {
    // Pair D (record pair 0) unusable: code 2.
    DAKT_ADAPTER_NODE* node = Open(kQ502Id, "phy=0x01540200 cable=3:unusable@41,0:short@30");
    ASSERT_NE(node, nullptr);
    Verdict verdict = Run(_DaktVarnGetCableQualityAq, node);
    EXPECT_EQ(verdict.status, 0xC86B6010u);
    EXPECT_EQ(verdict.record.FaultType, 3u);
    EXPECT_EQ(verdict.record.FaultDistance, 41u);
    EXPECT_EQ(verdict.record.Pair[0].PairStatus, 3u);
    EXPECT_EQ(verdict.record.FaultyPairCount, 1u);
    EXPECT_EQ(verdict.quality, 0u);
    EXPECT_EQ(verdict.record.Pair[3].PairStatus, 0u);  // the scan stopped before the PHY's pair A

    // A short first (record pair 0), the test error after it only marks.
    node = Open(kQ502Id, "phy=0x01540200 cable=3:short@180,2:unusable@41,1:open@205");
    ASSERT_NE(node, nullptr);
    verdict = Run(_DaktVarnGetCableQualityAq, node);
    EXPECT_EQ(verdict.status, VEK_SUCCESS);
    EXPECT_EQ(verdict.record.Pair[0].PairStatus, 1u);
    EXPECT_EQ(verdict.record.Pair[1].PairStatus, 3u);
    EXPECT_EQ(verdict.record.Pair[2].PairStatus, 2u);
    EXPECT_EQ(verdict.record.Pair[3].PairStatus, 0u);
    EXPECT_EQ(verdict.record.Pair[3].PairDistance, 0u);
    EXPECT_EQ(verdict.record.FaultyPairCount, 2u);
    EXPECT_EQ(verdict.record.FaultType, 1u);
    EXPECT_EQ(verdict.record.FaultDistance, 180u);
    EXPECT_EQ(verdict.quality, 0u);
}

TEST_F(VarnCable, ExternalPhyGoodCable) {
    DAKT_ADAPTER_NODE* node = Open(kQ502Id, "phy=0x01540200 cable=0:good@60,1:good@60,2:good@60,3:good@60");
    ASSERT_NE(node, nullptr);
    const Verdict verdict = Run(_DaktVarnGetCableQualityAq, node);
    EXPECT_EQ(verdict.status, VEK_SUCCESS);
    EXPECT_EQ(verdict.quality, 9u);
    EXPECT_EQ(verdict.record.FaultyPairCount, 0u);
    EXPECT_EQ(verdict.record.FaultType, 0u);
}

// The grades are strict: exactly on a threshold is the grade below.
TEST(VarnSerialLinkGrades, ThresholdsAreStrictPerPhysicalLayer) {
    struct Case {
        double db;
        uint64_t layers;
        uint32_t quality;
    };
    const Case cases[] = {
        {16.0, 0x800, 2},   {16.01, 0x800, 3}, {19.5, 0x2000, 5}, {14.0, 0x8, 0},  {15.5, 0x800, 2},
        {16.0, 0x10, 0},    {17.5, 0x40, 2},   {21.5, 0x20, 5},   {19.6, 0x10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.db << " dB on 0x" << std::hex << c.layers);
        uint32_t quality = 0xA5A5A5A5u;
        EXPECT_EQ(_DaktVarnSerialLinkQualityCode(c.db, c.layers, &quality), 1);
        EXPECT_EQ(quality, c.quality);
    }
    uint32_t quality = 0xA5A5A5A5u;
    EXPECT_EQ(_DaktVarnSerialLinkQualityCode(30.0, 0x1, &quality), 0);
    EXPECT_EQ(quality, 0xA5A5A5A5u);
}

}  // namespace test_varn_cable_cases
