// The external-PHY tests of the 40-gigabit family: the cable test through
// the copper PHY's reflectometer and the PHY ownership around it.
#include <array>

#include "devices/phy/clause45_phy.h"
#include "devices/phy/qsm_phy.h"
#include "selftests_fixture.h"

namespace tosk_selftests {
namespace {

class CableTests : public SelfTest {
protected:
    // A 0x1589 port with its copper PHY on MDIO interface 0; `pairs` are the
    // fault codes and distances of the result word's pairs 0 to 3.
    DAKT_ADAPTER_NODE* OpenCopper(const std::array<std::pair<uint16_t, uint8_t>, 4>& pairs) {
        DAKT_ADAPTER_NODE* node = OpenValid(0x1589, "phy=0x01540200");
        sim::phy::Clause45PhyConfig config;
        config.address = Forty().config().port + 1u;
        // The PHY lists pair A first; the result word's pair 0 is its pair D.
        for (unsigned n = 0; n < 4; ++n) config.tdr_pairs[3 - n] = {pairs[n].first, pairs[n].second, 0x5C};
        phy_ = &Forty().AddPhy(0, config);
        VekSetDebugPrintMask(0x900000u | 0x100000u);
        return node;
    }
    struct Outcome {
        VEK_STATUS status;
        uint32_t quality;
        DAKT_CABLE_QUALITY record;
    };
    Outcome Run(DAKT_ADAPTER_NODE* node) {
        Outcome outcome;
        outcome.quality = 0xA5A5A5A5u;
        std::memset(&outcome.record, 0xA5, sizeof(outcome.record));
        outcome.status = node->DaktFuncGetCableQuality(node, &outcome.quality, &outcome.record);
        return outcome;
    }
    sim::phy::Clause45Phy* phy_ = nullptr;
};

TEST_F(CableTests, TheNearestOpenOrShortNamesTheFault) {
    // Pair 1 short at 60 m, pair 2 open at 40 m.
    DAKT_ADAPTER_NODE* node = OpenCopper({{{0, 0}, {4, 60}, {7, 40}, {0, 0}}});
    const Outcome outcome = Run(node);
    ASSERT_EQ(outcome.status, VEK_SUCCESS) << Log();
    EXPECT_EQ(outcome.quality, 0u);
    EXPECT_EQ(outcome.record.FaultType, 2u);
    EXPECT_EQ(outcome.record.FaultDistance, 40u);
    EXPECT_EQ(outcome.record.FaultyPairCount, 2u);
    const uint32_t expected[4][2] = {{0, 0}, {1, 60}, {2, 40}, {0, 0}};
    for (unsigned n = 0; n < 4; ++n) {
        EXPECT_EQ(outcome.record.Pair[n].PairStatus, expected[n][0]) << n;
        EXPECT_EQ(outcome.record.Pair[n].PairDistance, expected[n][1]) << n;
    }
    EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
}

// A fault at 100 m or more is as much a fault as a nearer one.
TEST_F(CableTests, AFaultFarAlongTheCableIsReported) {
    DAKT_ADAPTER_NODE* node = OpenCopper({{{0, 0}, {0, 0}, {0, 0}, {7, 180}}});
    const Outcome outcome = Run(node);
    ASSERT_EQ(outcome.status, VEK_SUCCESS) << Log();
    EXPECT_EQ(outcome.quality, 0u);
    EXPECT_EQ(outcome.record.FaultType, 2u);
    EXPECT_EQ(outcome.record.FaultDistance, 180u);
    EXPECT_EQ(outcome.record.FaultyPairCount, 1u);
}

TEST_F(CableTests, ATestErrorOnTheFirstPairEndsTheTest) {
    DAKT_ADAPTER_NODE* node = OpenCopper({{{2, 25}, {7, 40}, {4, 60}, {0, 0}}});
    const Outcome outcome = Run(node);
    EXPECT_EQ(outcome.status, 0xC86B6010u);
    EXPECT_EQ(outcome.quality, 0u);
    EXPECT_EQ(outcome.record.FaultType, 3u);
    EXPECT_EQ(outcome.record.FaultDistance, 25u);
    EXPECT_EQ(outcome.record.FaultyPairCount, 1u);
    EXPECT_EQ(outcome.record.Pair[0].PairStatus, 3u);
    EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
}

TEST_F(CableTests, AGoodCableClearsTheRecord) {
    DAKT_ADAPTER_NODE* node = OpenCopper({{{0, 12}, {0, 13}, {0, 14}, {0, 15}}});
    const Outcome outcome = Run(node);
    ASSERT_EQ(outcome.status, VEK_SUCCESS) << Log();
    EXPECT_EQ(outcome.quality, 9u);
    const DAKT_CABLE_QUALITY zero = {};
    EXPECT_EQ(std::memcmp(&outcome.record, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(Logged("Final Result: Channel Good\n"));
}

// The copper PHY's eight rows: each written, compared and put back.
TEST_F(CableTests, TheCopperPhysRowsArePutBack) {
    DAKT_ADAPTER_NODE* node = OpenCopper({{{0, 0}, {0, 0}, {0, 0}, {0, 0}}});
    phy_->Set(4, 0xD401, 0x1357);
    phy_->Set(30, 0x0105, 0x2468);
    const uint32_t writes = phy_->writes;
    ASSERT_EQ(_DaktToskTestPhyRegisters(node, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(phy_->writes - writes, 16u);
    EXPECT_EQ(phy_->Peek(4, 0xD401), 0x1357);
    EXPECT_EQ(phy_->Peek(30, 0x0105), 0x2468);
    EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
}

TEST_F(CableTests, AFirmwareThatKeepsThePhyFailsTheTestUntouched) {
    DAKT_ADAPTER_NODE* node = OpenCopper({{{7, 30}, {0, 0}, {0, 0}, {0, 0}}});
    sim::fortygigabit::Fault refused;
    refused.opcode = 0x0622;
    refused.remaining = -1;
    refused.retval = sim::fortygigabit::kRcResourceHeld;
    Forty().faults.push_back(refused);
    const Outcome outcome = Run(node);
    EXPECT_EQ(outcome.status, 0xC86B6010u);
    EXPECT_TRUE(Logged("Can't disable FW link management for Cable Test!\n"));
    EXPECT_EQ(phy_->tdr_runs, 0u);
    EXPECT_EQ(outcome.quality, 0xA5A5A5A5u);
}

}  // namespace
}  // namespace tosk_selftests

namespace tosk_selftests {
namespace {

// A 0x158A port with the Qsm PHY set behind the firmware's PHY commands,
// its temperature at 41 degrees and the alarm threshold at 95 (both with
// the offset 75).
class AlarmTests : public SelfTest {
protected:
    DAKT_ADAPTER_NODE* OpenQsm() {
        DAKT_ADAPTER_NODE* node = OpenValid(0x158A);
        // The firmware reaches the set on the port's first MDIO interface.
        Forty().SetPortPhyAddress(0, 0, kQsmAddress);
        Forty().mdio_busy_ns = 0;
        Forty().AttachMdio(0, kQsmAddress, &qsm_);
        qsm_.Set(31, 0xF707, (95 + 75) << 8 | (41 + 75));
        VekSetDebugPrintMask(0x900000u | 0x100000u | 0x800000u | 0x180u);
        return node;
    }
    static constexpr uint32_t kQsmAddress = 0x0D;
    sim::phy::QsmPhy qsm_;
};

TEST_F(AlarmTests, TheAlarmSetsBelowTheTemperatureAndTheThresholdComesBack) {
    DAKT_ADAPTER_NODE* node = OpenQsm();
    ASSERT_EQ(node->DaktFuncTestOverheatingAlarms(node), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.Peek(31, 0xF707), (95 + 75) << 8 | (41 + 75));
    EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
}

TEST_F(AlarmTests, AnAlarmThatNeverSetsFailsAndTheThresholdComesBack) {
    DAKT_ADAPTER_NODE* node = OpenQsm();
    qsm_.alarm_never_sets = true;
    EXPECT_EQ(node->DaktFuncTestOverheatingAlarms(node), 0xC86B8021u);
    EXPECT_TRUE(Logged("Alarm bit is not set in control register")) << Log();
    EXPECT_EQ(qsm_.Peek(31, 0xF707) >> 8, 95 + 75);
    EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
}

// A PHY the firmware keeps proves nothing about its alarm.
TEST_F(AlarmTests, ARefusedPhyIsNoPass) {
    DAKT_ADAPTER_NODE* node = OpenQsm();
    sim::fortygigabit::Fault refused;
    refused.opcode = 0x0622;
    refused.remaining = -1;
    refused.retval = sim::fortygigabit::kRcResourceHeld;
    Forty().faults.push_back(refused);
    EXPECT_EQ(node->DaktFuncTestOverheatingAlarms(node), 0xC86B8021u);
    EXPECT_EQ(qsm_.Peek(31, 0xF707), (95 + 75) << 8 | (41 + 75));
}

// The Qsm set's row: 1.2 compared, nothing written.
TEST_F(AlarmTests, TheRegisterTestReadsTheSetsIdentifier) {
    for (uint16_t identifier : {0x002B, 0x002C}) {
        SCOPED_TRACE(identifier);
        DAKT_ADAPTER_NODE* node = OpenQsm();
        qsm_.Set(1, 2, identifier);
        EXPECT_EQ(_DaktToskTestPhyRegisters(node, nullptr), identifier == 0x002B ? VEK_SUCCESS : DAKT_REGISTER_TEST_FAILED)
            << Log();
        EXPECT_FALSE(node->AdapterHandle->PhyInterfaceOwned);
    }
}

}  // namespace
}  // namespace tosk_selftests
