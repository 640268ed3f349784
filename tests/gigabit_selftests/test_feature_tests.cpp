// The gigabit feature tests on simulated parts: the thermal alarm walk,
// PHY power-down, the two-phase link-disconnect test and DMA coalescing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "selftests_fixture.h"
#include "vek_device.h"

namespace gigabit_selftests {
namespace {

using sim::gigabit::GigabitDevice;

// Threshold values the firmware left, distinct and above every test level.
constexpr uint32_t kFirmwareThresholds[3] = {0x001100F1u, 0x002200F2u, 0x003300F3u};

class ThermalAlarms : public SelftestsTest {
protected:
    DAKT_ADAPTER_NODE* OpenQ410(uint32_t sensor, int32_t early = 0) {
        return Open(kQ410, "family=server", [&](GigabitDevice& model) {
            model.board.internal_temperature = sensor;
            model.faults.alarms_early = early;
        });
    }
    void PlantThresholds() {
        for (int i = 0; i < 3; ++i) Model().Poke(0x8104 + 4 * i, kFirmwareThresholds[i]);
    }
    void ExpectRestored() {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Model().Peek(0x8104 + 4 * i), kFirmwareThresholds[i]) << i;
        EXPECT_EQ(Model().Peek(0x811C) & 0x80000000u, 0u);
    }
};

TEST_F(ThermalAlarms, TheWalkPassesFromAnyStartingTemperature) {
    struct Case {
        uint32_t sensor;  // the 9-bit reading
        int first;        // the first temperature the walk logs
    };
    for (const Case& c : {Case{40, 40}, Case{90, 90}, Case{0x10A, -10}}) {
        SCOPED_TRACE(c.sensor);
        ASSERT_NE(OpenQ410(c.sensor), nullptr);
        Model().Poke(0x811C, 0x80000020u);  // an override some tool left on
        PlantThresholds();
        EXPECT_EQ(node_->DaktFuncTestOverheatingAlarms(node_), VEK_SUCCESS) << Log();
        ExpectRestored();
        const std::string log = Log();
        char first[40];
        std::snprintf(first, sizeof(first), "Thermal state : 0\t%03d\tFALSE ", c.first);
        EXPECT_NE(log.find(first), std::string::npos) << log;
        EXPECT_NE(log.find("Thermal state : 3\t121\t TRUE \t TRUE \t TRUE \n"), std::string::npos);
        EXPECT_NE(log.find("Thermal state : 6\t099\tFALSE \tFALSE \tFALSE \n"), std::string::npos);
        // Every sensor access happened under the semaphore.
        EXPECT_EQ(Model().thermal_reads_unlocked, 0u);
    }
}

TEST_F(ThermalAlarms, AnOverheatedSensorStopsBeforeAnyAlarmProgramming) {
    ASSERT_NE(OpenQ410(91), nullptr);
    PlantThresholds();
    EXPECT_EQ(node_->DaktFuncTestOverheatingAlarms(node_), kOverheated);
    ExpectRestored();
    EXPECT_EQ(Log().find("Thermal state"), std::string::npos);
}

TEST_F(ThermalAlarms, AlarmsOneDegreeOffFail) {
    for (int32_t early : {1, -1}) {
        SCOPED_TRACE(early);
        ASSERT_NE(OpenQ410(50, early), nullptr);
        PlantThresholds();
        EXPECT_EQ(node_->DaktFuncTestOverheatingAlarms(node_), kAlarmsWrong);
        ExpectRestored();
    }
}

TEST_F(ThermalAlarms, AnAlarmBitThatNeverMovesFails) {
    ASSERT_NE(OpenQ410(50), nullptr);
    Model().faults.stuck_low[0x8110] = 0x2u;
    EXPECT_EQ(node_->DaktFuncTestOverheatingAlarms(node_), kAlarmsWrong);
    EXPECT_NE(Log().find("Thermal state : 2\t115"), std::string::npos) << Log();
}

class PhyTests : public SelftestsTest {};

TEST_F(PhyTests, PowerDownPassesAndLeavesThePhyUp) {
    ASSERT_NE(Open(0x10D3, kZkKeys), nullptr);
    ASSERT_NE(node_->DaktFuncTestPhyPowerDown, nullptr);
    EXPECT_EQ(node_->DaktFuncTestPhyPowerDown(node_), VEK_SUCCESS);
    EXPECT_NE(Log().find("Vendor ID correctly returned value. Test passed!\n"), std::string::npos);
    uint16_t id = 0;
    ASSERT_EQ(VekReadPhyRegister16(node_->AdapterHandle, 2, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0x0141);
}

TEST_F(PhyTests, APhyThatStaysUpFailsWithThePowerDownLeftAsked) {
    ASSERT_NE(Open(0x10D3, kZkKeys), nullptr);
    Model().faults.phy_ignores_power_down = true;
    const uint32_t resets = Model().mac_resets;
    EXPECT_EQ(node_->DaktFuncTestPhyPowerDown(node_), kPhyTestFailed);
    EXPECT_NE(Log().find("PHY ID Vendor did not return 0 - returned 0x0141. PHY did not power down\n"),
              std::string::npos);
    // Only the reset before the check: CTRL bit 24 stays until the next one.
    EXPECT_EQ(Model().mac_resets, resets + 1);
    EXPECT_EQ(Model().Peek(0) & 0x1000000u, 0x1000000u);
}

TEST_F(PhyTests, OtherPhysAreNotTested) {
    ASSERT_NE(Open(kQ315, ""), nullptr);
    EXPECT_EQ(_DaktHaptTestPhyPowerDown(node_), kNotImplemented);
    EXPECT_EQ(_DaktHaptTestLinkDisconnect(node_, 1), kNotImplemented);
    EXPECT_EQ(Model().mac_resets, 0u);
}

TEST_F(PhyTests, LinkDisconnectSeesTheEnergyBitRiseOnceThePartnerIsGone) {
    ASSERT_NE(Open(0x10D3, kZkKeys), nullptr);
    Model().phy().SetLink(true);
    ASSERT_EQ(node_->DaktFuncTestLinkDisconnect(node_, 1), VEK_SUCCESS);
    EXPECT_EQ(Model().phy().Peek(16) & 0x0300, 0);  // power-down off
    Model().phy().SetLink(false);
    EXPECT_EQ(node_->DaktFuncTestLinkDisconnect(node_, 0), VEK_SUCCESS);
    EXPECT_EQ(Model().phy().Peek(16) & 0x0300, 0x0300);
    EXPECT_NE(Log().find("Link disconnect was validated successfully!\n"), std::string::npos);
}

TEST_F(PhyTests, LinkDisconnectFailures) {
    ASSERT_NE(Open(0x10D3, kZkKeys), nullptr);
    // No partner at all: phase 1 cannot link.
    EXPECT_EQ(node_->DaktFuncTestLinkDisconnect(node_, 1), kNoLink);
    EXPECT_NE(Log().find("Couldnt link. Returning error.\n"), std::string::npos);

    // The partner stays: the bit never rises, 30 reads half a second apart.
    Model().phy().SetLink(true);
    ASSERT_EQ(node_->DaktFuncTestLinkDisconnect(node_, 1), VEK_SUCCESS);
    const uint64_t start = Now();
    EXPECT_EQ(node_->DaktFuncTestLinkDisconnect(node_, 0), kPhyTestFailed);
    EXPECT_GE(Now() - start, 2'000'000'000ull + 2'000'000'000ull + 15'000'000'000ull);
    EXPECT_NE(Log().find("0x11.4 is not set. No link disconnect verified\n"), std::string::npos);

    // Power-down left on with the partner gone: the bit is up before the check.
    Model().phy().SetLink(false);
    EXPECT_EQ(node_->DaktFuncTestLinkDisconnect(node_, 0), kPhyTestFailed);
    EXPECT_NE(Log().find("0x11.4 is still set. No link disconnect verified\n"), std::string::npos);
}

class DmaCoalescing : public SelftestsTest {};

TEST_F(DmaCoalescing, TransmitsAndWritesNoCoalescingBack) {
    ASSERT_NE(Open(kQ401, "family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M"), nullptr);
    ASSERT_NE(node_->DaktFuncTestDmac, nullptr);
    Model().Poke(0x2508, 0x00020003u);
    EXPECT_EQ(node_->DaktFuncTestDmac(node_), VEK_SUCCESS);
    // Nothing is written back after the transmission: the register holds
    // what the transmit path's reset left, not the value before the test.
    EXPECT_EQ(Model().Peek(0x2508), 0u);
    EXPECT_GE(node_->Statistics.PacketsSent, 100u);
}

}  // namespace
}  // namespace gigabit_selftests
