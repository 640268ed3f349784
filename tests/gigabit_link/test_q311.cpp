// The Q311 family's link, PHY and reset over the gigabit model: the SerDes
// state machine, the reset with the LAA entry, the Q314's PHY check and LPLU.
#include "link_fixture.h"

namespace gigabit_link_test {
namespace {

class Q311Test : public LinkTest {
protected:
    void InstallQ311(uint16_t device_id, Media media, uint32_t phy_id = 0x02A80380, std::vector<uint16_t> nvm = {}) {
        Config config;
        config.family = Family::kQ311;
        config.media = media;
        config.phy_id = phy_id;
        config.nvm_image = std::move(nvm);
        InstallPart(config, device_id);
    }
};

// A synchronised partner that sends no /C/: one check to AN_PROG, the next
// forces the link up; losing synchronisation drops to DOWN from there.
TEST_F(Q311Test, SerdesPartnerWithoutConfigurationSymbolsIsForcedUpThenLosesSync) {
    InstallQ311(0x1060, Media::kSerdes);  // a Q311 SerDes port
    EXPECT_EQ(hw_.mac.ops.check_for_link, pelk_check_for_serdes_link_q311);
    device_->board.partner_autoneg = false;
    hw_.mac.tx_config_word = 0x800001A0;
    hw_.mac.serdes_link_state = 0;

    size_t mark = Log().size();
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_EQ(hw_.mac.serdes_link_state, 1u);
    EXPECT_FALSE(hw_.mac.serdes_has_link);
    EXPECT_EQ(Lines(mark), "pelk_check_for_serdes_link_q311: DOWN      -> AN_PROG\n");
    EXPECT_EQ(device_->Peek(PELK_TXCW), 0x800001A0u);

    mark = Log().size();
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_EQ(hw_.mac.serdes_link_state, 3u);
    EXPECT_TRUE(hw_.mac.serdes_has_link);
    EXPECT_EQ(Lines(mark), "pelk_check_for_serdes_link_q311: AN_PROG   -> FORCED_UP\n");
    EXPECT_EQ(device_->Peek(PELK_TXCW), 0x000001A0u);
    EXPECT_EQ(device_->Peek(PELK_CTRL) & (PELK_CTRL_SLU | PELK_CTRL_FD), PELK_CTRL_SLU | PELK_CTRL_FD);

    device_->board.partner_sync = false;
    mark = Log().size();
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_EQ(hw_.mac.serdes_link_state, 0u);
    EXPECT_FALSE(hw_.mac.serdes_has_link);
    EXPECT_EQ(Lines(mark), "pelk_check_for_serdes_link_q311: ANYSTATE  -> DOWN\n");
}

// A negotiating partner takes the port to AN_UP; noise (invalid symbols
// without /C/) drops it to DOWN.
TEST_F(Q311Test, NegotiatingPartnerReachesAnUpAndNoiseDropsTheLink) {
    InstallQ311(0x1060, Media::kSerdes);
    hw_.mac.tx_config_word = 0x800001A0;
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);  // DOWN -> AN_PROG, autonegotiation on
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_EQ(hw_.mac.serdes_link_state, 2u);
    EXPECT_TRUE(hw_.mac.serdes_has_link);

    device_->board.invalid_symbols = true;
    device_->board.partner_autoneg = false;
    const size_t mark = Log().size();
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_EQ(hw_.mac.serdes_link_state, 0u);
    EXPECT_FALSE(hw_.mac.serdes_has_link);
    EXPECT_EQ(Lines(mark), "pelk_check_for_serdes_link_q311: ANYSTATE  -> DOWN\n");
}

// After a Q311 reset the last receive address holds the station address, and
// initialisation programs one entry fewer, so it stays.
TEST_F(Q311Test, ResetKeepsTheStationAddressInTheLastEntry) {
    std::vector<uint16_t> nvm(0x40, 0);
    nvm[0] = 0x1100;
    nvm[1] = 0x3322;
    nvm[2] = 0x5544;
    nvm[0x37] = 0xFFFF;  // no alternate address
    InstallQ311(0x1060, Media::kSerdes, 0x02A80380, nvm);
    ASSERT_EQ(pelk_read_mac_addr(&hw_), 0);
    EXPECT_EQ(pelk_reset_hw(&hw_), 0);
    EXPECT_TRUE(hw_.family.q311.laa_present);
    EXPECT_EQ(device_->Peek(PELK_RA + 8 * 14), 0x33221100u);
    EXPECT_EQ(device_->Peek(PELK_RA + 8 * 14 + 4), 0x80005544u);
    EXPECT_EQ(hw_.mac.serdes_link_state, 0u);

    device_->Poke(PELK_RA + 8 * 13, 0xDEAD);
    (void)pelk_init_hw(&hw_);
    EXPECT_EQ(device_->Peek(PELK_RA + 8 * 13), 0u);  // cleared by the initialisation
    EXPECT_EQ(device_->Peek(PELK_RA + 8 * 14), 0x33221100u);
}

// The Q314 accepts only its two PHYs; another revision is refused.
TEST_F(Q311Test, Q314RefusesAPhyOfAnotherRevision) {
    InstallQ311(0x10D3, Media::kCopper, 0x01410CD1);
    const size_t mark = Log().size();
    EXPECT_EQ(pelk_init_phy_params(&hw_), PELK_ERR_PHY);
    EXPECT_EQ(hw_.phy.id, 0x01410CD1u);
    EXPECT_NE(LogSince(mark).find("pelk_init_phy_params_q311: PHY ID unknown: type = 0x01410cd1\n"),
              std::string::npos);

    InstallQ311(0x10D3, Media::kCopper, 0x01410CD0);
    EXPECT_EQ(pelk_init_phy_params(&hw_), 0);
}

// The Q314's LED on: mode 2, with the "on" LEDs (mode byte 0x0E) inverted
// while there is no link; its manageability mode is NVM word 0x0F bits
// 13-14.
TEST_F(Q311Test, Q314LedOnAndManageabilityMode) {
    std::vector<uint16_t> nvm(64, 0);
    nvm[0x0F] = 0x4000;
    InstallQ311(0x10D3, Media::kCopper, 0x01410CD0, nvm);
    ASSERT_EQ(hw_.mac.ops.led_on, pelk_led_on_q314);
    hw_.mac.ledctl_mode2 = 0x0E07200E;
    device_->Poke(PELK_STATUS, device_->Peek(PELK_STATUS) & ~2u);
    ASSERT_EQ(pelk_led_on(&hw_), 0);
    EXPECT_EQ(device_->Peek(PELK_LEDCTL), 0x4E07204Eu) << "no link: the on LEDs inverted";
    device_->phy().SetLink(true);
    device_->Poke(PELK_STATUS, device_->Peek(PELK_STATUS) | 2u);
    ASSERT_EQ(pelk_led_on(&hw_), 0);
    EXPECT_EQ(device_->Peek(PELK_LEDCTL), 0x0E07200Eu);

    ASSERT_EQ(hw_.mac.ops.check_mng_mode, pelk_check_mng_mode_q314);
    EXPECT_TRUE(pelk_check_mng_mode(&hw_));
    nvm[0x0F] = 0x9FFF;
    InstallQ311(0x10D3, Media::kCopper, 0x01410CD0, nvm);
    EXPECT_FALSE(pelk_check_mng_mode(&hw_));
}

// The Q314's LPLU lives in register 0x0F10: D0 flips bit 1 alone, D3 sets
// bit 2 only for the advertisements that allow it. The PHY is not touched.
TEST_F(Q311Test, Q314LowPowerLinkUpUsesTheOemBits) {
    InstallQ311(0x10D3, Media::kCopper, 0x01410CD0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->phy().transactions.clear();
    device_->phy().log_transactions = true;
    device_->Poke(0x0F10, 0x10);
    EXPECT_EQ(pelk_set_d0_lplu_state(&hw_, true), 0);
    EXPECT_EQ(device_->Peek(0x0F10), 0x12u);
    EXPECT_EQ(pelk_set_d0_lplu_state(&hw_, false), 0);
    EXPECT_EQ(device_->Peek(0x0F10), 0x10u);

    for (uint16_t advertised : {0x2F, 0x0F, 0x03, 0x2E, 0x01}) {
        device_->Poke(0x0F10, 0);
        hw_.phy.autoneg_advertised = advertised;
        EXPECT_EQ(pelk_set_d3_lplu_state(&hw_, true), 0);
        const bool allowed = advertised == 0x2F || advertised == 0x0F || advertised == 0x03;
        EXPECT_EQ(device_->Peek(0x0F10), allowed ? 4u : 0u) << advertised;
    }
    EXPECT_EQ(pelk_set_d3_lplu_state(&hw_, false), 0);
    EXPECT_TRUE(device_->phy().transactions.empty());
}

}  // namespace
}  // namespace gigabit_link_test
