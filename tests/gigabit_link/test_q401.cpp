// The PLL recovery of a Q401 without a flash, and its place in the hardware
// initialisation.
#include "../module0/module0_fixture.h"
#include "link_fixture.h"

namespace gigabit_link_test {
namespace {

constexpr uint16_t kQ401 = 0x1533;
constexpr uint32_t kCtrlPhyReset = 0x80000000u;

class Q401Test : public LinkTest {
protected:
    void InstallQ401(bool flash, int32_t recoveries_needed) {
        Config config;
        config.family = Family::kQ401;
        InstallPart(config, kQ401);
        device_->board.flash_present = flash;
        device_->board.pll_recoveries_needed = recoveries_needed;
        device_->Reset();
        hw_.phy.addr = 1;
        hw_.phy.ops.acquire = pelk_acquire_phy_q315;
        hw_.phy.ops.release = pelk_release_phy_q315;
        device_->Poke(PELK_MDICNFG, 0x80000000u);  // external MDIO, cleared while the PLL is probed
    }
};

TEST_F(Q401Test, PllConfiguredOnTheFirstCheckNeedsNoRecovery) {
    InstallQ401(false, 0);
    EXPECT_EQ(pelk_recover_phy_pll_q401(&hw_), 0);
    EXPECT_TRUE(device_->autoload_writes.empty());
    EXPECT_EQ(device_->Peek(PELK_CTRL) & kCtrlPhyReset, 0u);
    EXPECT_EQ(device_->Peek(PELK_MDICNFG), 0x80000000u);
}

// Without iNVM word 0x0A each cycle loads 0x203F00A0 and then 0x202F00A0; five
// failed checks give -2 with MDICNFG and the PHY lock as they were.
TEST_F(Q401Test, PllThatNeverComesBackFailsAfterFiveCycles) {
    InstallQ401(false, -1);
    EXPECT_EQ(pelk_recover_phy_pll_q401(&hw_), PELK_ERR_PHY);
    std::vector<uint32_t> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back(0x203F00A0u);
        expected.push_back(0x202F00A0u);
    }
    EXPECT_EQ(device_->autoload_writes, expected);
    EXPECT_EQ(device_->Peek(PELK_MDICNFG), 0x80000000u);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x2u, 0u);
}

TEST_F(Q401Test, PartWithFlashSkipsTheRecovery) {
    InstallQ401(true, -1);
    (void)pelk_init_hw(&hw_);
    EXPECT_TRUE(device_->autoload_writes.empty());
    EXPECT_TRUE(device_->phy_reset_pulses.empty());
    EXPECT_EQ(hw_.phy.ops.get_cfg_done, pelk_get_cfg_done_q401);

    device_->board.flash_present = false;
    device_->Reset();
    EXPECT_EQ(pelk_init_hw(&hw_), PELK_ERR_PHY);
    EXPECT_EQ(device_->autoload_writes.size(), 10u);
}

using module0_test::GigabitLine;
using module0_test::Module0Test;

// Through an open adapter the recovery takes the function through D3 and
// back; the PLL comes up after the second cycle.
TEST_F(Module0Test, PllRecoveryCyclesThePowerState) {
    // A 16-bit configuration write needs the kernel module.
    Boot(GigabitLine(1, kQ401, "family=q401 flash=no pll-recoveries=2"), module0_test::Mode::kKernelModule);
    VEK_ADAPTER_HANDLE handle = Open(1);
    ASSERT_NE(handle, nullptr);
    pelk_hw* hw = VekHaptHw(handle);
    hw->phy.addr = 1;
    EXPECT_EQ(pelk_recover_phy_pll_q401(hw), 0);
    EXPECT_EQ(Device(1).pll_recoveries, 2);
    EXPECT_EQ(Device(1).power_states, (std::vector<uint16_t>{3, 0, 3, 0}));
    EXPECT_EQ(Device(1).autoload_writes.size(), 4u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

}  // namespace
}  // namespace gigabit_link_test
