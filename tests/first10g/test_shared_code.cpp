// What a first 10-gigabit adapter answers about itself (its register set,
// port base, PHY, media and FIFO), the store-bad-packet bit, and the shared
// code's pieces no slot runs on its own: the EEPROM sum and word getter, the
// stop, the bad-link watch and the filter table.
#include "first10g_fixture.h"

namespace first10g_test {
namespace {

TEST_F(First10gTest, TheAdapterDescribesItsRegistersPortsAndParts) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint64_t physical = 0;
    EXPECT_EQ(VekGetRegisterSetAddress(handle_, &physical), handle_->RegisterSet);
    EXPECT_EQ(physical, 0xF0300000u);
    EXPECT_EQ(VekGetRegisterSetIoAddress(handle_), 0xE030u);
    EXPECT_EQ(VekGetMediaType(handle_), 1u) << "fiber";
    EXPECT_EQ(VekGetFifoSize(handle_), 0x48000u);
    EXPECT_EQ(VekGetPhyAddress(handle_), BrelHw(handle_)->phy_device);
    uint32_t phy_id = 0x5A5A5A5Au;
    EXPECT_EQ(VekGetPhyId(handle_, &phy_id), VEK_SUCCESS);
    EXPECT_EQ(phy_id, 0u);
    EXPECT_EQ(VekGetPhyId(handle_, nullptr), VEK_INVALID_PARAMETER);
}

// Receive control bit 2 alone follows the flag.
TEST_F(First10gTest, StoreBadPacketsIsReceiveControlBitTwo) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_RCTL, 0x00A08030u), VEK_SUCCESS);
    ASSERT_EQ(VekSetStoreBadPacket(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Register(BREL_RCTL), 0x00A08034u);
    ASSERT_EQ(VekSetStoreBadPacket(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Register(BREL_RCTL), 0x00A08030u);
}

// The 64 words sum to 0xBABA; a word past the 64 reads 0.
TEST_F(First10gTest, TheSharedCodeSumsAllSixtyFourWords) {
    Boot(First10gLine(3, 0x1048, "", "0x0a:0x4000,0x0d:0x1048,0x2c:0x6e7f"), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    sorb_hw* hw = BrelHw(handle_);
    EXPECT_EQ(sorb_validate_eeprom_checksum(hw), 1u);
    EXPECT_EQ(sorb_get_ee_word(hw, 0x2C), 0x6E7Fu);
    EXPECT_EQ(sorb_get_ee_word(hw, 0x0D), 0x1048u);
    EXPECT_EQ(sorb_get_ee_word(hw, 64), 0u);
    Device().eeprom().SetWord(0x3F, static_cast<uint16_t>(Device().eeprom().Word(0x3F) + 1));
    EXPECT_EQ(sorb_validate_eeprom_checksum(hw), 0u) << "the words are read again from the part";
}

// A stop masks every interrupt, clears both enables and resets the MAC; a
// second stop leaves the registers alone.
TEST_F(First10gTest, TheSharedStopMasksInterruptsAndDisablesBothUnits) {
    OpenStartedInLoopback();
    sorb_hw* hw = BrelHw(handle_);
    ASSERT_EQ(hw->adapter_stopped, 0);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x90, 0x0000F0F0u), VEK_SUCCESS);  // IMS
    ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_RCTL, 0x00A08032u), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_TCTL, 0x0000000Au), VEK_SUCCESS);
    EXPECT_EQ(sorb_adapter_stop(hw), FALSE);
    EXPECT_EQ(hw->adapter_stopped, 1);
    EXPECT_EQ(Device().interrupt_mask(), 0u);
    EXPECT_EQ(Register(BREL_RCTL) & BREL_ENABLE, 0u);
    EXPECT_EQ(Register(BREL_TCTL) & BREL_ENABLE, 0u);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 0x90, 0x0000F0F0u), VEK_SUCCESS);
    EXPECT_EQ(sorb_adapter_stop(hw), FALSE);
    EXPECT_EQ(Device().interrupt_mask(), 0x0000F0F0u) << "already stopped";
}

// Only the 0x1048 optics (PHY type 4) are watched: a fault counter that
// grows by more than 250 between two checks is a bad link.
TEST_F(First10gTest, TheBadLinkWatchComparesTheFaultCountersWithTheLastCheck) {
    OpenStartedInLoopback();
    sorb_hw* hw = BrelHw(handle_);
    ASSERT_EQ(hw->phy_type, 4u);
    hw->last_lfc_count = 0;
    hw->last_rfc_count = 0;
    struct Step {
        uint32_t lfc;  // 0x2190
        uint32_t rfc;  // 0x2188
        BOOLEAN bad;
    };
    const Step steps[] = {{250, 250, FALSE}, {501, 10, TRUE}, {10, 261, TRUE}, {251, 511, FALSE}};
    for (const Step& step : steps) {
        Device().set_counter(0x2190, step.lfc);
        Device().set_counter(0x2188, step.rfc);
        EXPECT_EQ(sorb_check_for_bad_link(hw), step.bad) << step.lfc << " " << step.rfc;
    }
    hw->phy_type = 2;
    Device().set_counter(0x2190, 5000);
    EXPECT_EQ(sorb_check_for_bad_link(hw), FALSE) << "other optics are not watched";
}

TEST_F(First10gTest, TheFilterTableTakesItsOneHundredTwentyEightDwords) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    sorb_hw* hw = BrelHw(handle_);
    sorb_write_filter_table(hw, 0, 0x1B2C3D4Eu);
    sorb_write_filter_table(hw, 127, 0x5F6A7B8Cu);
    sorb_write_filter_table(hw, 128, 0x9DAEBFC1u);
    EXPECT_EQ(Register(0x400), 0x1B2C3D4Eu);
    EXPECT_EQ(Register(0x400 + 4 * 127), 0x5F6A7B8Cu);
    EXPECT_EQ(Register(0x400 + 4 * 128), 0u) << "past the table";
}

}  // namespace
}  // namespace first10g_test
