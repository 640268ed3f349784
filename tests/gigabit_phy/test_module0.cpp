// The PHY of a Q314-class adapter opened through module 0.
#include "../module0/module0_fixture.h"
#include "shared/pelk_phy.h"

namespace gigabit_phy_test {
namespace {

using module0_test::GigabitLine;
using module0_test::Mode;
using module0_test::Module0Test;

// The FPGA build 0xF0F3 opens with its PHY semaphore slots emptied; the
// family's own identifier read (registers 2 and 3, under the MDIO ownership)
// finds PHY 0x01410CD0, which gets the M88 polarity check; after that the M88
// register routines leave the PHY alone instead of waiting on a semaphore.
TEST_F(Module0Test, FpgaBuildOpensWithoutThePhySemaphore) {
    // Transmit and receive set-up needs the kernel module.
    Boot(GigabitLine(1, 0xF0F3, "family=q311 phy-id=0x01410CD0"), Mode::kKernelModule);
    Device(1).faults.semaphore_held_forever = true;
    Device(1).phy().log_transactions = true;
    VEK_ADAPTER_HANDLE handle = Open(1, VEK_INIT_NVM | VEK_INIT_TXRX);
    ASSERT_NE(handle, nullptr);
    pelk_hw* hw = VekHaptHw(handle);
    EXPECT_EQ(hw->phy.type, pelk_phy_m88);
    EXPECT_EQ(hw->phy.ops.acquire, nullptr);
    EXPECT_EQ(hw->phy.ops.release, nullptr);
    EXPECT_EQ(hw->phy.id, 0x01410CD0u);
    EXPECT_EQ(hw->phy.ops.check_polarity, pelk_check_polarity_m88);
    ASSERT_EQ(Device(1).phy().transactions.size(), 2u);
    EXPECT_EQ(Device(1).phy().transactions[0].reg, 2u);
    EXPECT_EQ(Device(1).phy().transactions[1].reg, 3u);
    EXPECT_EQ(pelk_check_polarity(hw), 0);
    EXPECT_EQ(Device(1).phy().transactions.size(), 2u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// The other Q314 parts reach their PHY through the second zk form, under the
// family's semaphore.
TEST_F(Module0Test, Q314ReachesItsPhyThroughTheZkPages) {
    Boot(GigabitLine(1, 0x10D3, "family=q311 phy-id=0x01410CB1"), Mode::kKernelModule);
    Device(1).phy().SetLink(true);
    Device(1).phy().polarity_reversed = true;
    VEK_ADAPTER_HANDLE handle = Open(1, VEK_INIT_NVM | VEK_INIT_TXRX);
    ASSERT_NE(handle, nullptr);
    pelk_hw* hw = VekHaptHw(handle);
    EXPECT_EQ(hw->phy.type, pelk_phy_zk);
    EXPECT_EQ(pelk_get_phy_id(hw), 0);
    EXPECT_EQ(hw->phy.id, 0x01410CB0u);
    EXPECT_EQ(hw->phy.revision, 1u);
    EXPECT_EQ(pelk_check_polarity(hw), 0);
    EXPECT_EQ(hw->phy.cable_polarity, 1u);
    uint16_t data = 0;
    EXPECT_EQ(pelk_write_phy_reg(hw, (2u << 5) | 20, 0x0ABC), 0);
    EXPECT_EQ(Device(1).phy().PeekPage(2, 20), 0x0ABC);
    EXPECT_EQ(pelk_read_phy_reg(hw, (2u << 5) | 20, &data), 0);
    EXPECT_EQ(data, 0x0ABC);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

}  // namespace
}  // namespace gigabit_phy_test
