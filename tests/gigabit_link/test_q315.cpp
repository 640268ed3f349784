// The Q315 family's PHY access and link over the gigabit model: SGMII over
// I2C with its address search, the PCS set-up of SerDes and SGMII ports, the
// PCS link report, and a copper port against a link partner.
#include "../module0/module0_fixture.h"
#include "link_fixture.h"

namespace gigabit_link_test {
namespace {

class Q315Test : public LinkTest {
protected:
    // A server-map part with the link mode strapped as given.
    void InstallServer(uint16_t device_id, uint32_t link_mode, Media media = Media::kCopper,
                       std::vector<uint16_t> nvm = {}) {
        Config config;
        config.family = Family::kServer;
        config.media = media;
        config.nvm_image = std::move(nvm);
        Install(config, device_id);
        device_->board.link_mode = link_mode;
        device_->Reset();
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
        ASSERT_EQ(pelk_init_nvm_params(&hw_), 0);
        hw_.nvm.word_size = 64;  // bounds the semaphore's polls
    }
};

// SGMII over I2C: the PHY answers only at address 5, so 1 to 4 are logged as
// unreadable first; without a PHY the address is 0, the result -2 and CTRL_EXT
// as it was.
TEST_F(Q315Test, SgmiiPhyIsSearchedOverI2c) {
    InstallServer(0x1509, 2);  // a Q320 port strapped to SGMII, MDIO not external
    ASSERT_TRUE(pelk_sgmii_active_q315(&hw_));
    hw_.phy.ops.acquire = pelk_acquire_phy_q315;
    hw_.phy.ops.release = pelk_release_phy_q315;
    hw_.phy.ops.read_reg = pelk_read_phy_reg_sgmii_q315;
    device_->board.i2c_phy_address = 5;
    // The module cage starts powered off: the search powers it.
    device_->Poke(PELK_CTRL_EXT, device_->Peek(PELK_CTRL_EXT) | 0x80);
    const uint32_t ctrl_ext = device_->Peek(PELK_CTRL_EXT);
    size_t mark = Log().size();
    EXPECT_EQ(pelk_get_phy_id_q315(&hw_), 0);
    EXPECT_EQ(hw_.phy.addr, 5u);
    EXPECT_EQ(hw_.phy.id, 0x01410CC0u);
    EXPECT_EQ(Lines(mark, "pelk_get_phy_id_q315"),
              "pelk_get_phy_id_q315: PHY address 1 was unreadable\n"
              "pelk_get_phy_id_q315: PHY address 2 was unreadable\n"
              "pelk_get_phy_id_q315: PHY address 3 was unreadable\n"
              "pelk_get_phy_id_q315: PHY address 4 was unreadable\n"
              "pelk_get_phy_id_q315: Vendor ID 0x00000141 read at address 5\n");
    EXPECT_EQ(device_->Peek(PELK_CTRL_EXT), ctrl_ext);

    device_->board.i2c_phy_address = 0;
    EXPECT_EQ(pelk_get_phy_id_q315(&hw_), PELK_ERR_PHY);
    EXPECT_EQ(hw_.phy.addr, 0u);
    EXPECT_EQ(device_->Peek(PELK_CTRL_EXT), ctrl_ext);
}

// A register number above 255 is refused before the PHY lock or the bus.
TEST_F(Q315Test, SgmiiRegisterOutOfRangeTouchesNothing) {
    InstallServer(0x1509, 2);
    hw_.phy.ops.acquire = pelk_acquire_phy_q315;
    hw_.phy.ops.release = pelk_release_phy_q315;
    device_->log_accesses = true;
    uint16_t data = 0;
    EXPECT_EQ(pelk_write_phy_reg_sgmii_q315(&hw_, 256, 0x1234), PELK_ERR_RANGE);
    EXPECT_EQ(pelk_read_phy_reg_sgmii_q315(&hw_, 256, &data), PELK_ERR_RANGE);
    EXPECT_TRUE(device_->accesses.empty());
}

// Without the MAC's SW_FW_SYNC operations the PHY lock and the I2C byte
// transfers refuse instead of calling through the empty slots.
TEST_F(Q315Test, EmptySyncSlotsRefuseThePhyLockAndI2c) {
    InstallServer(0x1509, 2);
    hw_.mac.ops.acquire_swfw_sync = nullptr;
    hw_.mac.ops.release_swfw_sync = nullptr;
    EXPECT_EQ(pelk_acquire_phy_q315(&hw_), -3);
    pelk_release_phy_q315(&hw_);
    uint8_t byte = 0x5A;
    EXPECT_EQ(pelk_read_i2c_byte_generic(&hw_, 0x60, 0xA0, &byte), 13);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(pelk_write_i2c_byte_generic(&hw_, 0x60, 0xA0, 0x11), 13);
}

// A Q316 SerDes port whose NVM switches PCS autonegotiation off comes up
// forced at 1000 full with MAC-forced flow control; a failing read of that
// word ends the set-up before CTRL is written.
TEST_F(Q315Test, Q316SerdesForcedByTheNvm) {
    std::vector<uint16_t> nvm(0x40, 0);
    nvm[3] = 0x4000;
    InstallServer(0x10E6, 3, Media::kSerdes, nvm);  // no module answers: SerDes media
    ASSERT_EQ(hw_.phy.media_type, pelk_media_type_internal_serdes);
    hw_.mac.autoneg = true;
    hw_.fc.current_mode = pelk_fc_full;
    EXPECT_EQ(pelk_setup_serdes_link_q315(&hw_), 0);
    const uint32_t lctl = device_->Peek(PELK_PCS_LCTL);
    EXPECT_EQ(lctl & 0x000300BCu, 0x0000009Cu);  // forced 1000 full, bits 4 and 7, no autonegotiation
    const uint32_t ctrl = device_->Peek(PELK_CTRL);
    EXPECT_EQ(ctrl & 0x1A41u, 0x1A41u);  // full duplex, link up, 1000, forced speed and duplex
    EXPECT_EQ(ctrl & (PELK_CTRL_RFCE | PELK_CTRL_TFCE), PELK_CTRL_RFCE | PELK_CTRL_TFCE);

    device_->Poke(PELK_CTRL, 0);
    device_->faults.eerd_never_done = true;
    EXPECT_NE(pelk_setup_serdes_link_q315(&hw_), 0);
    EXPECT_EQ(device_->Peek(PELK_CTRL), 0u);
}

// An SGMII port always negotiates in the PCS and gets no forced speed.
TEST_F(Q315Test, SgmiiAlwaysAutonegotiates) {
    InstallServer(0x1509, 2);
    hw_.mac.autoneg = false;
    hw_.fc.requested_mode = pelk_fc_tx_pause;
    EXPECT_EQ(pelk_setup_serdes_link_q315(&hw_), 0);
    EXPECT_EQ(device_->Peek(PELK_PCS_LCTL) & 0x00070090u, 0x00030000u);
    EXPECT_EQ(device_->Peek(PELK_CTRL) & 0x1800u, 0u);  // the speed bits keep their reset value
    EXPECT_EQ(device_->Peek(PELK_PCS_ANADV) & 0x180u, 0x100u);  // asymmetric pause only
}

// The PCS link report; a Q411 strapped for 2500 reports it whatever the PCS says.
TEST_F(Q315Test, PcsLinkReport) {
    InstallServer(0x1F40, 3, Media::kSerdes);  // a Q411
    hw_.phy.media_type = pelk_media_type_internal_serdes;
    device_->Poke(PELK_PCS_LCTL, 0x10);  // forced
    device_->faults.stuck_high[PELK_STATUS] = 0x1000;
    uint16_t speed = 0;
    uint16_t duplex = 0;
    EXPECT_EQ(pelk_get_link_up_info_q315(&hw_, &speed, &duplex), 0);
    EXPECT_EQ(speed, 2500);
    EXPECT_EQ(duplex, FULL_DUPLEX);
    EXPECT_TRUE(hw_.mac.serdes_has_link);

    device_->board.signal = false;
    EXPECT_EQ(pelk_check_for_link_q315(&hw_), 0);
    EXPECT_FALSE(hw_.mac.serdes_has_link);
    EXPECT_TRUE(hw_.mac.get_link_status);
}

// A copper port of PHY type 8 cannot be set up; with an M88 PHY and a
// partner, link set-up and the link check give link, speed and duplex.
TEST_F(Q315Test, CopperSetUpAndLinkCheck) {
    InstallServer(0x10C9, 0);  // a copper Q316
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, pelk_phy_m88);
    hw_.mac.autoneg = true;
    hw_.phy.autoneg_advertised = 0x2F;
    hw_.fc.requested_mode = pelk_fc_full;
    device_->phy().SetLink(true);
    device_->phy().partner_gigabit = 0x0800;
    EXPECT_EQ(pelk_setup_link(&hw_), 0);
    hw_.mac.get_link_status = true;
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_FALSE(hw_.mac.get_link_status);
    uint16_t speed = 0;
    uint16_t duplex = 0;
    EXPECT_EQ(pelk_get_speed_and_duplex(&hw_, &speed, &duplex), 0);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(duplex, FULL_DUPLEX);

    hw_.phy.type = pelk_phy_zk;
    EXPECT_EQ(pelk_setup_copper_link_q315(&hw_), PELK_ERR_PHY);
}

// The media swap returns the link check's failure even when the page write
// worked.
TEST_F(Q315Test, MediaSwapPassesOnTheLinkCheckFailure) {
    InstallServer(0x10C9, 0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    hw_.mac.autoneg = true;
    hw_.phy.autoneg_advertised = 0x2F;
    device_->phy().SetLink(true);
    ASSERT_EQ(pelk_setup_link(&hw_), 0);
    hw_.mac.get_link_status = true;
    hw_.mac.autoneg = false;  // a forced link: the copper check answers -3
    EXPECT_EQ(pelk_check_for_link_media_swap(&hw_), PELK_ERR_SETUP);
    EXPECT_EQ(hw_.family.q315.media_port, 1);
    EXPECT_TRUE(hw_.family.q315.media_changed);
}

// The copper PHY powers down (register 0 bit 11) unless manageability passes
// traffic through it (MANC receive-TCO enable, firmware mode 2 in FWSM and
// the manageability clock not gated in FACTPS) or the firmware blocks PHY
// resets (MANC bit 18).
TEST_F(Q315Test, CopperPowerDownUnlessManagedOrBlocked) {
    struct Case {
        const char* name;
        uint32_t manc;
        uint32_t mode;
        uint32_t factps;
        bool powers_down;
    };
    const Case cases[] = {
        {"free", 0, 0, 0, true},
        {"pass-through", 1u << 17, 2, 0, false},
        {"pass-through, manageability clock gated", 1u << 17, 2, 1u << 29, true},
        {"another firmware mode", 1u << 17, 4, 0, true},
        {"resets blocked", 1u << 18, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallServer(0x10C9, 0);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        ASSERT_EQ(hw_.phy.ops.power_down, pelk_power_down_phy_copper_q315);
        device_->firmware.present = true;
        device_->firmware.mode = c.mode;
        device_->firmware.factps = c.factps;
        device_->firmware.manc = c.manc;
        device_->phy().Poke(0, 0x1140);
        pelk_power_down_phy(&hw_);
        EXPECT_EQ(device_->phy().Peek(0), c.powers_down ? 0x1940 : 0x1140);
    }
}

// SerDes power-up on a SerDes or SGMII port: PCS configuration bit 3 set and
// CTRL_EXT bit 7 (the module's power-down) cleared; a copper port is left alone.
TEST_F(Q315Test, SerdesPowerUpEnablesThePcsAndPowersTheModule) {
    constexpr uint32_t kPcsCfg0 = 0x4200;
    struct Case {
        const char* name;
        uint16_t device_id;
        uint32_t link_mode;
        Media media;
        bool acts;
    };
    const Case cases[] = {
        {"SerDes", 0x10E6, 3, Media::kSerdes, true},
        {"SGMII", 0x1509, 2, Media::kCopper, true},
        {"copper", 0x10C9, 0, Media::kCopper, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallServer(c.device_id, c.link_mode, c.media);
        ASSERT_EQ(hw_.mac.ops.power_up_serdes, pelk_power_up_serdes_link_q315);
        device_->Poke(kPcsCfg0, device_->Peek(kPcsCfg0) & ~0x8u);
        device_->Poke(PELK_CTRL_EXT, device_->Peek(PELK_CTRL_EXT) | 0x80u);
        const uint32_t pcs = device_->Peek(kPcsCfg0);
        const uint32_t ctrl_ext = device_->Peek(PELK_CTRL_EXT);
        pelk_power_up_serdes_link(&hw_);
        EXPECT_EQ(device_->Peek(kPcsCfg0), c.acts ? pcs | 0x8u : pcs);
        EXPECT_EQ(device_->Peek(PELK_CTRL_EXT), c.acts ? ctrl_ext & ~0x80u : ctrl_ext);
    }
}

using module0_test::GigabitLine;
using module0_test::Module0Test;

// Through module 0 the PHY of an SGMII port is reached over I2C under the
// PHY lock of function 0; while the firmware holds it the read fails.
TEST_F(Module0Test, SgmiiPhyOverI2cThroughModule0) {
    // NVM word 0x24 keeps the SGMII PHY off the external MDIO.
    Boot(GigabitLine(1, 0x1509, "family=server link-mode=sgmii i2c-phy=5 words=0x24:0"));
    VEK_ADAPTER_HANDLE handle = Open(1);
    ASSERT_NE(handle, nullptr);
    pelk_hw* hw = VekHaptHw(handle);
    EXPECT_EQ(hw->phy.ops.read_reg, pelk_read_phy_reg_sgmii_q315);
    uint16_t value = 0;
    EXPECT_EQ(VekReadPhyRegister16(handle, 2, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x0141);
    EXPECT_EQ(hw->phy.addr, 5u);
    EXPECT_EQ(Device(1).Peek(0x5B5C) & 0x2u, 0u);  // released again

    Device(1).firmware.holds_resources = 0x2;
    EXPECT_EQ(VekReadPhyRegister16(handle, 2, &value), 0xC86A2019u);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

}  // namespace
}  // namespace gigabit_link_test
