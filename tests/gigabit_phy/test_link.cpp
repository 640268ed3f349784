// PHY link set-up: advertisement, autonegotiation against the partner,
// forcing, LPLU, resets, power and the fixed scripts.
#include <gmock/gmock.h>

#include "phy_fixture.h"

namespace gigabit_phy_test {
namespace {

using testing::IsEmpty;

// Drives the PHY link routines of the pelk code against a simulated adapter and judges them by
// what reaches the hardware. A test installs a PHY with a chosen identifier, fills in the settings
// in hw_, optionally gives the simulated PHY a link partner, and calls one routine. It then checks
// the return code, the PHY registers, the MAC's control and status registers, the log or the
// elapsed simulated time. Settings go in after the install call and before the routine. Where a
// test counts MDIO traffic, Watch() comes right before the call so that the preparation is not
// counted.
constexpr uint32_t kCtrl = 0x0000;
constexpr uint32_t kStatus = 0x0008;
// These two bits of the control register enable receive and transmit flow control. They show what
// the negotiation resolved to, as opposed to what was advertised.
constexpr uint32_t kCtrlRfce = 1u << 27;
constexpr uint32_t kCtrlTfce = 1u << 28;

class LinkTest : public PhyTest {
protected:
    // An M88 PHY with the generic MAC operations the copper set-up ends in.
    void InstallCopper(uint32_t phy_id = 0x01410CC0) {
        InstallPhy(phy_id);
        // The speed bits run from 10 half (0x01) to 100 full (0x08), then 1000 half (0x10) and
        // 1000 full (0x20). 0x2F therefore permits everything up to gigabit except 1000 half.
        hw_.phy.autoneg_mask = 0x2F;
        hw_.mac.ops.config_collision_dist = pelk_config_collision_dist_generic;
        hw_.mac.ops.get_link_up_info = pelk_get_speed_and_duplex_copper_generic;
    }
};

TEST_F(LinkTest, NothingLeftAfterMaskingAdvertisesTheWholeMask) {
    InstallCopper();
    // 0x10 & 0x2F is 0, so nothing the caller asked for survives the mask. The routine then falls
    // back to the full mask instead of advertising no speed at all.
    hw_.phy.autoneg_advertised = 0x10;
    hw_.fc.current_mode = pelk_fc_full;
    EXPECT_EQ(pelk_copper_link_autoneg(&hw_), 0);
    EXPECT_EQ(hw_.phy.autoneg_advertised, 0x2F);
    EXPECT_EQ(Phy().Peek(4) & 0x0DE0, 0x0DE0);  // 10/100 half and full, both pause bits
    EXPECT_EQ(Phy().Peek(9) & 0x0300, 0x0200);  // 1000 full only
    EXPECT_TRUE(hw_.mac.get_link_status);
    EXPECT_TRUE(Logged("pelk_phy_setup_autoneg: Auto-Neg Advertising de1\n"));
}

TEST_F(LinkTest, HalfDuplexAboveOneHundredIsDenied) {
    InstallCopper();
    // 0x50 is the 1000 half bit plus the 2500 half bit, and neither is in the default mask (0x50 &
    // 0x2F = 0). The mask is widened so that both requests are permitted by it and have to be
    // turned down one by one, each with its own message.
    hw_.phy.autoneg_mask = 0xFF;
    hw_.phy.autoneg_advertised = 0x50;
    EXPECT_EQ(pelk_phy_setup_autoneg(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_phy_setup_autoneg: Advertise 1000mb Half duplex request denied!\n"));
    EXPECT_TRUE(Logged("pelk_phy_setup_autoneg: Advertise 2500mb Half duplex request denied!\n"));
    // With both requests denied no ability is left, so the 10/100 bits of register 4 and the
    // gigabit bits of register 9 all stay clear. The call still counts as a success.
    EXPECT_EQ(Phy().Peek(4) & 0x01E0, 0);
    EXPECT_EQ(Phy().Peek(9) & 0x0300, 0);
}

TEST_F(LinkTest, PauseBitsFollowTheFlowControlMode) {
    // Bit 10 (0x0400) is symmetric pause and bit 11 (0x0800) the asymmetric direction.
    // Receive-only pause cannot be expressed by itself in these two bits, so it advertises both,
    // exactly as full does; transmit-only sets just bit 11.
    const std::pair<pelk_fc_mode, uint16_t> cases[] = {
        {pelk_fc_none, 0x0000}, {pelk_fc_rx_pause, 0x0C00}, {pelk_fc_tx_pause, 0x0800}, {pelk_fc_full, 0x0C00}};
    for (const auto& [mode, pause] : cases) {
        SCOPED_TRACE(mode);
        InstallCopper();
        hw_.phy.autoneg_advertised = 0x2F;
        hw_.fc.current_mode = mode;
        EXPECT_EQ(pelk_phy_setup_autoneg(&hw_), 0);
        EXPECT_EQ(Phy().Peek(4) & 0x0C00, pause);
    }
    InstallCopper();
    // 7 is none of the four modes in the table. The mode has to be rejected before the first
    // register write, so that a bad setting leaves the PHY's advertisement as it was: hence -3 and
    // zero writes.
    hw_.fc.current_mode = static_cast<pelk_fc_mode>(7);
    Watch();
    EXPECT_EQ(pelk_phy_setup_autoneg(&hw_), -3);
    EXPECT_TRUE(Logged("pelk_phy_setup_autoneg: Flow control param set incorrectly\n"));
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(LinkTest, FailedGigabitAdvertisementIsReportedPastTheMmdWrite) {
    InstallPhy(0x67C9DC00, pelk_read_phy_reg_vly, pelk_write_phy_reg_vly);
    // 0xAF is 0x2F plus 0x80, the 2500 full bit. That speed is advertised in MMD device 7,
    // register 0x20, bit 7, not in registers 4 or 9.
    hw_.phy.autoneg_mask = 0xAF;
    hw_.phy.autoneg_advertised = 0xAF;
    hw_.fc.current_mode = pelk_fc_none;
    EXPECT_EQ(pelk_phy_setup_autoneg(&hw_), 0);
    EXPECT_EQ(Phy().MmdRegister(7, 0x20) & 0x0080, 0x0080);

    // Register 9 refuses the write; the MMD write after it works, and the
    // failure is still returned.
    hw_.phy.autoneg_advertised = 0x2F;
    // The call above left the MMD bit set, and the new advertisement 0x2F lacks 0x80. Finding the
    // bit cleared afterwards thus proves that the MMD write still ran after register 9 had failed.
    device_->faults.mdic_write_error_register = 9;
    EXPECT_EQ(pelk_phy_setup_autoneg(&hw_), -2);
    EXPECT_EQ(Phy().MmdRegister(7, 0x20) & 0x0080, 0);  // the MMD write went through
}

TEST_F(LinkTest, CopperLinkAgainstAPartnerResolvesFlowControl) {
    struct Case {
        const char* name;
        uint16_t partner;
        uint32_t ctrl_pause;
    };
    // Our side advertises full flow control in both cases, so the partner's pause bit (0x0400)
    // decides. With it, pause is enabled in both directions; without it, neither enable bit may be
    // set, even though full was requested.
    const Case cases[] = {
        {"100 full with pause", 0x0100 | 0x0400, kCtrlRfce | kCtrlTfce},
        {"100 full without pause", 0x0100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallCopper();
        Phy().partner_ability = c.partner;
        Phy().SetLink(true);
        hw_.mac.autoneg = true;
        hw_.phy.autoneg_advertised = 0x2F;
        hw_.fc.requested_mode = pelk_fc_full;
        hw_.fc.current_mode = pelk_fc_full;
        // The success message appears in both passes. Searching from this mark keeps the second
        // pass from being satisfied by the first pass's line.
        const size_t mark = Log().size();
        EXPECT_EQ(pelk_setup_copper_link_generic(&hw_), 0);
        EXPECT_NE(LogSince(mark).find("pelk_setup_copper_link_generic: Valid link established!!!\n"), std::string::npos);
        const uint32_t status = device_->Read(kStatus, 4);
        // In the mask 0xC3, bit 0 is full duplex, bit 1 is link up and bits 7:6 are the speed.
        // 0x43 = 0x40 + 0x02 + 0x01, where 0x40 stands for 100 Mb/s.
        EXPECT_EQ(status & 0xC3, 0x43u);  // link up, full duplex, 100 Mb/s
        EXPECT_EQ(device_->Read(kCtrl, 4) & (kCtrlRfce | kCtrlTfce), c.ctrl_pause);
    }
}

TEST_F(LinkTest, NoPartnerMeansNoLinkAndNoError) {
    InstallCopper();
    hw_.mac.autoneg = true;
    hw_.fc.current_mode = pelk_fc_full;
    const uint64_t start = Now();
    EXPECT_EQ(pelk_setup_copper_link_generic(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_setup_copper_link_generic: Unable to establish link!!!\n"));
    // Ten passes of 10 us come to about 100 us. The 50 ms limit leaves ample room for register
    // access, yet would catch a wait for autonegotiation, which takes 4.5 s without a partner.
    EXPECT_LT(Now() - start, 50'000'000u);  // no autonegotiation wait: ten 10 us passes
}

TEST_F(LinkTest, WaitForAutonegotiationEndsWithoutErrorEitherWay) {
    for (bool partner : {true, false}) {
        InstallCopper();
        Phy().partner_ability = 0x01E0;
        Phy().SetLink(partner);
        hw_.phy.autoneg_advertised = 0x2F;
        hw_.phy.autoneg_wait_to_complete = true;
        hw_.fc.current_mode = pelk_fc_none;
        const uint64_t start = Now();
        // A timeout is not an error here: the caller gets 0 whether negotiation completed or not,
        // and has to look at the link itself to tell the two apart.
        EXPECT_EQ(pelk_copper_link_autoneg(&hw_), 0);
        if (partner) {
            EXPECT_LT(Now() - start, 100'000'000u);
        } else {
            EXPECT_GE(Now() - start, 4'500'000'000u);  // 45 passes 100 ms apart
        }
    }
}

TEST_F(LinkTest, LinkWaitReportsNoLinkWhenTheStatusCannotBeRead) {
    InstallCopper();
    Phy().SetLink(true);
    bool link = true;
    EXPECT_EQ(pelk_phy_has_link_generic(&hw_, 3, 10, &link), 0);
    EXPECT_TRUE(link);
    device_->faults.mdic_error = true;
    // The flag is set to true again so that the false below must come from the routine. A failed
    // status read has to clear it as well as return -2, or a caller looking at the flag alone
    // would see a stale link.
    link = true;
    EXPECT_EQ(pelk_phy_has_link_generic(&hw_, 3, 10, &link), -2);
    EXPECT_FALSE(link);
}

TEST_F(LinkTest, LinkWaitIntervals) {
    // The interval is in microseconds; 999 lies just under a millisecond and 100000 far above it,
    // and both must be waited out in full. For two passes that is 1,998,000 ns and 200,000,000 ns.
    // The lower bound also shows that the delay follows the last unsuccessful pass too.
    const std::pair<uint32_t, uint64_t> cases[] = {{999, 999'000}, {100000, 100'000'000}};
    for (const auto& [interval, per_pass_ns] : cases) {
        InstallCopper();
        bool link = true;
        const uint64_t start = Now();
        EXPECT_EQ(pelk_phy_has_link_generic(&hw_, 2, interval, &link), 0);
        EXPECT_FALSE(link);
        EXPECT_GE(Now() - start, 2 * per_pass_ns);
        EXPECT_LT(Now() - start, 2 * per_pass_ns + 5'000'000);
    }
}

TEST_F(LinkTest, MasterSlave) {
    struct Case {
        uint16_t before;
        uint32_t ms_type;
        uint32_t prior;
        uint16_t after;
    };
    // In register 9, bit 12 (0x1000) turns on manual configuration and bit 11 (0x0800) picks
    // master. Type 1 sets both, 2 sets bit 12 and clears bit 11, 3 clears bit 12 alone, and 0
    // changes nothing. The prior column is the same coding read from the register before the
    // change: 0x1800 gives 1, 0x1000 gives 2, and 0x0800 gives 3 because bit 12 is clear.
    const Case cases[] = {
        {0x1800, 2, 1, 0x1000}, {0x1000, 1, 2, 0x1800}, {0x0800, 3, 3, 0x0800}, {0x1800, 0, 1, 0x1800}};
    for (const Case& c : cases) {
        InstallCopper();
        Phy().Poke(9, c.before);
        hw_.phy.master_slave = c.ms_type;
        EXPECT_EQ(pelk_apply_master_slave(&hw_), 0);
        EXPECT_EQ(hw_.phy.saved_master_slave, c.prior);
        EXPECT_EQ(Phy().Peek(9), c.after);
    }
}

TEST_F(LinkTest, CopperSetUpOfEachKindLeavesAPhyWithResetDisabledAlone) {
    const std::pair<const char*, int32_t (*)(pelk_hw*)> routines[] = {
        {"m88", pelk_copper_link_setup_m88},
        {"m88 gen2", pelk_copper_link_setup_m88_gen2},
        {"nuq", pelk_copper_link_setup_nuq},
        {"q317", pelk_copper_link_setup_q317},
    };
    for (const auto& [name, routine] : routines) {
        SCOPED_TRACE(name);
        InstallCopper();
        // With this flag set each routine has to return success before its first MDIO access,
        // reads included. That is why one M88 PHY can serve for all four kinds.
        hw_.phy.reset_disable = true;
        Watch();
        EXPECT_EQ(routine(&hw_), 0);
        EXPECT_THAT(Traffic(), IsEmpty());
    }
}

TEST_F(LinkTest, M88CopperSetUpCrossoverAndPolarity) {
    // The low four bits of the identifier are the revision, so 0x01410CC2 is PHY 0x01410CC0 at
    // revision 2.
    InstallCopper(0x01410CC2);  // revision 2 of this PHY: its own downshift setting
    hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
    // The value 2 asks for fixed MDI-X, which is 0x0020 in register 16. Bit 6 (0x0040) must end up
    // clear, since 0x0060 would mean automatic crossover.
    hw_.phy.mdix = 2;
    hw_.phy.disable_polarity_correction = true;
    EXPECT_EQ(pelk_copper_link_setup_m88(&hw_), 0);
    EXPECT_EQ(Phy().Peek(16) & 0x0862, 0x0822);       // MDI-X, polarity reversal off, CRS on transmit
    EXPECT_EQ(Phy().Peek(20) & 0x0F70, 0x0870);
    EXPECT_EQ(Phy().Peek(0) & 0x8000, 0);             // the commit's reset cleared itself
}

TEST_F(LinkTest, Gen2AutomaticAtGigabitOnlyExceptOnePhy) {
    // Both PHYs get mdix 3, automatic crossover at gigabit only. The first takes it as 0x0040; the
    // second, 0x01410C90, gets 0x0060, automatic at every speed. The 0x5800 part is the same for
    // both.
    const std::pair<uint32_t, uint16_t> cases[] = {{0x01410DC0, 0x0040}, {0x01410C90, 0x0060}};
    for (const auto& [id, crossover] : cases) {
        InstallCopper(id);
        hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
        hw_.phy.mdix = 3;
        hw_.phy.master_slave = 1;
        EXPECT_EQ(pelk_copper_link_setup_m88_gen2(&hw_), 0);
        EXPECT_EQ(Phy().Peek(16) & 0x7860, 0x5800 | crossover) << std::hex << id;
        EXPECT_EQ(Phy().Peek(9) & 0x1800, 0x1800);
    }
}

TEST_F(LinkTest, NuqCopperSetUpForGigabitOnly) {
    InstallPhy(0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
    hw_.phy.ops.reset = pelk_phy_hw_reset_generic;
    hw_.phy.reset_delay_us = 100;
    hw_.mac.autoneg = true;
    // Only 1000 full is advertised. In this case the set-up turns SmartSpeed off and clears bit 12
    // of register 9, leaving master or slave to negotiation.
    hw_.phy.autoneg_advertised = 0x20;
    hw_.phy.mdix = 2;
    hw_.phy.master_slave = 0;
    Phy().Poke(16, 0x0080);
    ASSERT_EQ(pelk_copper_link_setup_nuq(&hw_), 0);
    EXPECT_EQ(device_->phy_reset_pulses.size(), 1u);
    // A hardware reset returns the PHY's registers to their defaults, so the crossover choice has
    // to be written after the reset pulse to last. mdix 2 becomes 0x2000, with the automatic bit
    // 0x1000 clear.
    EXPECT_EQ(Phy().Peek(18) & 0x3000, 0x2000);
    EXPECT_EQ(Phy().Peek(16) & 0x0080, 0);  // the reset cleared it, and SmartSpeed stays off
    EXPECT_EQ(Phy().Peek(9) & 0x1000, 0);
}

TEST_F(LinkTest, Q317CopperSetUp) {
    InstallPhy(0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    // An mdix of 0 states no preference and ends as automatic crossover, 0x0400 in the field
    // 0x0600.
    hw_.phy.mdix = 0;
    ASSERT_EQ(pelk_copper_link_setup_q317(&hw_), 0);
    EXPECT_EQ(Phy().Peek(22) & 0x8C00, 0x8C00);
    EXPECT_EQ(Phy().Peek(18) & 0x0600, 0x0400);
}

TEST_F(LinkTest, ForcingOnTheMacAndThePhy) {
    InstallCopper();
    hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
    Phy().partner_ability = 0x0180;  // 100 half and full
    Phy().SetLink(true);
    hw_.mac.forced_speed_duplex = 0x08;  // 100 full
    hw_.fc.current_mode = pelk_fc_full;
    hw_.phy.autoneg_wait_to_complete = true;
    EXPECT_EQ(pelk_phy_force_speed_duplex_m88(&hw_), 0);
    // Pause is agreed through autonegotiation, which forcing switches off, so the mode has to drop
    // from full to none.
    EXPECT_EQ(hw_.fc.current_mode, pelk_fc_none);
    // 0x1901 is 0x0800 (force speed) + 0x1000 (force duplex) + 0x0100 (100 Mb/s) + 0x0001 (full
    // duplex). The mask also holds 0x0020, automatic speed detection, which must be off so that
    // the MAC keeps the forced speed.
    EXPECT_EQ(device_->Read(kCtrl, 4) & 0x1B21, 0x1901u);  // forced speed and duplex, 100, full
    // 0x2100 is 100 Mb/s (0x2000) with full duplex (0x0100). Clear bits 0x1000 and 0x0040 mean
    // autonegotiation off and not gigabit. MAC and PHY have to be forced to the same values.
    EXPECT_EQ(Phy().Peek(0) & 0x3140, 0x2100);
    EXPECT_EQ(device_->Read(kStatus, 4) & 0xC3, 0x43u);
    EXPECT_EQ(Phy().Peek(16) & 0x0860, 0x0800);  // MDI forced, CRS on transmit back
    EXPECT_TRUE(Logged("pelk_phy_force_speed_duplex_setup: Forcing 100mb\n"));
}

TEST_F(LinkTest, ForcingWithoutPartnerWaitsTwoRoundsAndResetsTheDsp) {
    InstallCopper();
    hw_.phy.ops.commit = pelk_phy_sw_reset_generic;
    // 0x01 forces 10 half. As no partner is set, the first round of waiting fails, the DSP is
    // reset and a second round follows; the missing link is still not an error.
    hw_.mac.forced_speed_duplex = 0x01;
    hw_.phy.autoneg_wait_to_complete = true;
    const uint64_t start = Now();
    EXPECT_EQ(pelk_phy_force_speed_duplex_m88(&hw_), 0);
    EXPECT_GE(Now() - start, 4'000'000'000u);  // two rounds of 20 x 100 ms
    // Register 29 selects what register 30 gives access to, so it must hold 0x001D before the
    // writes to register 30.
    EXPECT_EQ(Phy().Peek(29), 0x001D);
    EXPECT_EQ(Phy().Peek(30), 0x0000);  // the DSP reset ends with 0
    EXPECT_TRUE(Logged("pelk_phy_force_speed_duplex_setup: Half Duplex\n"));
}

TEST_F(LinkTest, ForcingAQ401PhyKeepsAutomaticCrossover) {
    InstallPhy(0x01410C00);
    // 0x0060 is automatic crossover. Forcing clears it on the other M88 PHY above, but for this
    // identifier register 16 must come through unchanged.
    Phy().Poke(16, 0x0060);
    EXPECT_EQ(pelk_phy_force_speed_duplex_m88(&hw_), 0);
    EXPECT_EQ(Phy().Peek(16), 0x0060);
}

TEST_F(LinkTest, ForcingOtherKinds) {
    struct Case {
        const char* name;
        uint32_t id;
        ReadReg read;
        WriteReg write;
        int32_t (*force)(pelk_hw*);
        unsigned crossover_reg;
        uint16_t crossover_bits;
        const char* waiting;
    };
    const Case cases[] = {
        {"nuq", 0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq, pelk_phy_force_speed_duplex_nuq, 18, 0x3000,
         "pelk_phy_force_speed_duplex_nuq: Waiting for forced speed/duplex link on NUQ phy.\n"},
        {"jor", 0x02A80310, pelk_read_phy_reg_m88, pelk_write_phy_reg_m88, pelk_phy_force_speed_duplex_jor, 28, 0x00C0,
         "pelk_phy_force_speed_duplex_jor: Waiting for forced speed/duplex link on JOR phy.\n"},
        {"q317", 0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq, pelk_phy_force_speed_duplex_q317, 18, 0,
         "pelk_phy_force_speed_duplex_q317: Waiting for forced speed/duplex link on Q317 phy\n"},
        {"q340lan", 0x01410CA0, pelk_read_phy_reg_ggq332_q340lan, pelk_write_phy_reg_ggq332_q340lan,
         pelk_phy_force_speed_duplex_q340lan, 16, 0x0060,
         "pelk_phy_force_speed_duplex_q340lan: Waiting for forced speed/duplex link on GGQ332 phy.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallPhy(c.id, c.read, c.write);
        // One pattern covers the crossover bits of the different kinds, so each pass shows which
        // bits are cleared and that the rest survive: nuq leaves 0x00C0, jor 0x3000 and q340lan
        // 0x3080, while q317 keeps 0x30C0.
        Phy().Poke(c.crossover_reg, 0x30C0);
        Phy().partner_ability = 0x0040;  // 10 full
        Phy().SetLink(true);
        hw_.mac.forced_speed_duplex = 0x02;
        hw_.phy.autoneg_wait_to_complete = true;
        const size_t mark = Log().size();
        EXPECT_EQ(c.force(&hw_), 0);
        EXPECT_EQ(Phy().Peek(c.crossover_reg), 0x30C0 & ~c.crossover_bits);
        EXPECT_NE(LogSince(mark).find(c.waiting), std::string::npos);
        // The partner offers 10 full and the link is up, so the first round of waiting has to
        // succeed. The message about a slow link belongs to the path where it does not.
        EXPECT_EQ(LogSince(mark).find("Link taking longer than expected"), std::string::npos);
        EXPECT_EQ(device_->Read(kStatus, 4) & 0xC3, 0x03u);  // 10 full
    }
}

// The GGQ332's MAC interface follows a forced speed: page 2 register 21
// bits 2:0 say 10 Mb/s (4) or faster (5), bit 4 is set, the rest stays.
TEST_F(LinkTest, ForcedGgq332MacInterfaceSpeed) {
    struct Case {
        uint8_t forced;
        uint16_t expected;
    };
    for (const Case& c : {Case{0x01, 0x5A94}, Case{0x02, 0x5A94}, Case{0x04, 0x5A95}, Case{0x08, 0x5A95}}) {
        SCOPED_TRACE(int(c.forced));
        InstallPhy(0x01410CA0, pelk_read_phy_reg_ggq332_q340lan, pelk_write_phy_reg_ggq332_q340lan);
        // The starting value has 3 in bits 2:0 and bit 4 clear, so both must change. For 10 Mb/s:
        // 0x5A83 without its low three bits is 0x5A80, plus 0x10 and 4 gives 0x5A94; the faster
        // speeds give 0x5A95.
        Phy().PokePage(2, 21, 0x5A83);
        hw_.mac.forced_speed_duplex = c.forced;
        EXPECT_EQ(pelk_phy_force_speed_duplex_q340lan(&hw_), 0);
        EXPECT_EQ(Phy().PeekPage(2, 21), c.expected);
    }
    InstallPhy(0x01410CA0, pelk_read_phy_reg_ggq332_q340lan, pelk_write_phy_reg_ggq332_q340lan);
    // Register 16 is read for the crossover setting. If that read fails, the error has to reach
    // the caller.
    device_->faults.mdic_read_error_register = 16;
    EXPECT_NE(pelk_phy_force_speed_duplex_q340lan(&hw_), 0);
}

TEST_F(LinkTest, D3LowPowerLinkUp) {
    struct Case {
        bool active;
        uint16_t advertised;
        uint32_t smart_speed;
        uint16_t lplu;
        uint16_t pscr;
        size_t writes;
    };
    // Bit 2 of register 25 is low-power link-up and bit 7 of register 16 is SmartSpeed. Switching
    // on sets the first and clears the second, but does nothing when just 1000 full (0x20) is
    // advertised. Switching off clears the first, then smart_speed 1 turns SmartSpeed on, 2 turns
    // it off and 0 leaves it alone, which is why that row has one write instead of two.
    const Case cases[] = {
        {true, 0x2F, 0, 0x0004, 0x0000, 2},
        {true, 0x20, 0, 0x0000, 0x0080, 0},
        {false, 0x2F, 1, 0x0000, 0x0080, 2},
        {false, 0x2F, 2, 0x0000, 0x0000, 2},
        {false, 0x2F, 0, 0x0000, 0x0080, 1},
    };
    for (const Case& c : cases) {
        InstallCopper();
        Phy().Poke(16, 0x0080);
        Phy().Poke(25, c.active ? 0 : 0x0004);
        hw_.phy.autoneg_advertised = c.advertised;
        hw_.phy.smart_speed = c.smart_speed;
        Watch();
        EXPECT_EQ(pelk_set_d3_lplu_state_generic(&hw_, c.active), 0);
        EXPECT_EQ(Phy().Peek(25), c.lplu);
        EXPECT_EQ(Phy().Peek(16), c.pscr);
        EXPECT_EQ(Writes(), c.writes);
    }
}

TEST_F(LinkTest, HardwareResetHoldsTheLineForTheResetDelay) {
    InstallCopper();
    hw_.phy.reset_delay_us = 100;
    hw_.phy.ops.check_reset_block = pelk_check_reset_block_generic;
    // Replacing the configuration-done wait with one that does nothing leaves just the reset's own
    // delays to measure: 100 us with the line held and 150 us after its release.
    hw_.phy.ops.get_cfg_done = pelk_null_ops_generic;
    Phy().Poke(16, 0x1234);
    const uint64_t start = Now();
    EXPECT_EQ(pelk_phy_hw_reset_generic(&hw_), 0);
    ASSERT_EQ(device_->phy_reset_pulses.size(), 1u);
    const auto& pulse = device_->phy_reset_pulses[0];
    EXPECT_NEAR(static_cast<double>(pulse.released - pulse.asserted), 100'000.0, 1'000.0);
    EXPECT_NEAR(static_cast<double>(Now() - pulse.released), 150'000.0, 1'000.0);
    EXPECT_GE(pulse.asserted, start);
    EXPECT_EQ(Phy().Peek(16), 0);  // back to its defaults
    EXPECT_EQ(device_->Read(kCtrl, 4) & 0x80000000u, 0u);

    // The generic configuration-done wait.
    hw_.phy.ops.get_cfg_done = pelk_get_cfg_done_generic;
    const uint64_t again = Now();
    EXPECT_EQ(pelk_phy_hw_reset_generic(&hw_), 0);
    // 100 us held, 150 us of settling and 10 ms for the generic configuration-done wait add up to
    // 10.25 ms.
    EXPECT_GE(Now() - again, 10'250'000u);
}

TEST_F(LinkTest, BlockedResetSucceedsWithoutTouchingThePhy) {
    InstallCopper();
    device_->firmware.manc = 1u << 18;
    hw_.phy.ops.check_reset_block = pelk_check_reset_block_generic;
    // The check reports a blocked reset as the nonzero code 12. The reset routine must turn that
    // into success, so a caller cannot tell from 0 that a reset took place.
    EXPECT_EQ(pelk_check_reset_block_generic(&hw_), 12);
    device_->log_accesses = true;
    EXPECT_EQ(pelk_phy_hw_reset_generic(&hw_), 0);
    EXPECT_THAT(device_->phy_reset_pulses, IsEmpty());
    // Reading registers is allowed, since the block has to be looked up. What must not happen is a
    // write to the control register, which holds the reset bit.
    for (const auto& access : device_->accesses) EXPECT_FALSE(access.write && access.offset == kCtrl);

    // The line is blocked in the hardware too.
    device_->Write(kCtrl, 4, 0x80000000u);
    EXPECT_FALSE(Phy().held_in_reset);
}

TEST_F(LinkTest, FpgaPhyGetsItsFixUpAfterReset) {
    InstallCopper(0x01410CD0);
    hw_.mac.fpga_device = true;
    hw_.phy.ops.get_cfg_done = pelk_null_ops_generic;
    EXPECT_EQ(pelk_phy_hw_reset_generic(&hw_), 0);
    // The fix-up has to follow the reset pulse, because the reset would return register 24 to its
    // default.
    EXPECT_EQ(Phy().Peek(24), 0x4104);
}

TEST_F(LinkTest, SoftwareResetKeepsTheSettings) {
    InstallCopper();
    // The same register goes back to 0 in a hardware reset. A software reset through bit 15 of
    // register 0 must keep it, as the set-up routines write their settings first and commit them
    // this way.
    Phy().Poke(16, 0x0868);
    EXPECT_EQ(pelk_phy_sw_reset_generic(&hw_), 0);
    EXPECT_EQ(Phy().Peek(16), 0x0868);
    EXPECT_EQ(Phy().Peek(0) & 0x8000, 0);
}

TEST_F(LinkTest, PowerDownDropsTheLinkAndPowerUpBringsItBack) {
    InstallCopper();
    Phy().SetLink(true);
    Phy().Poke(16, 0x0868);
    pelk_power_down_phy_copper(&hw_);
    EXPECT_FALSE(Phy().link());
    EXPECT_EQ(device_->Read(kStatus, 4) & 0x2, 0u);
    pelk_power_up_phy_copper(&hw_);
    EXPECT_TRUE(Phy().link());
    // Power-down has to stop the PHY without losing its configuration; otherwise the copper set-up
    // would have to run again after each power-up.
    EXPECT_EQ(Phy().Peek(16), 0x0868);
}

TEST_F(LinkTest, Nuq3ScriptWritesItsThirtyTwoRegisters) {
    InstallPhy(0x02A80390, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
    Watch();
    EXPECT_EQ(pelk_phy_init_script_nuq3(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_phy_init_script_nuq3: Running NUQ 3 PHY init script\n"));
    // The low five bits of an address are the register and the bits above are the page: 0x2F5B is
    // page 0x17A, register 0x1B. 0x19 is below 0x20, so it needs no page.
    EXPECT_EQ(Phy().PeekPage(0x2F5B >> 5, 0x1B), 0x9018);
    EXPECT_EQ(Phy().PeekPage(0x187A >> 5, 0x1A), 0x0800);
    EXPECT_EQ(Phy().Peek(0x19), 0x008D);
    // The mask includes the restart bit 0x0200, which clears itself. What remains is
    // autonegotiation on (0x1000), full duplex (0x0100) and gigabit (0x0040).
    EXPECT_EQ(Phy().Peek(0) & 0x1340, 0x1140);  // the last write restarted autonegotiation
    size_t data_writes = 0;
    // Writes to register 31 select the page and are left out, so the count covers just the
    // script's own values.
    for (const CopperPhy::Transaction& t : Phy().transactions) data_writes += t.write && t.reg != 31 ? 1 : 0;
    EXPECT_EQ(data_writes, 32u);
}

TEST_F(LinkTest, LinkStallWorkaroundOnlyForAStalledQ318) {
    InstallPhy(0x004DD040, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    Phy().partner_gigabit = 0x0800;
    Phy().full_duplex = false;
    Phy().SetLink(true);  // 1000 Mb/s, speed and duplex resolved: the stall pattern
    Watch();
    const uint64_t start = Now();
    EXPECT_EQ(pelk_link_stall_workaround_wq(&hw_), 0);
    // The workaround waits 200 ms before it acts on the stall pattern, so a call in this state is
    // slow.
    EXPECT_GE(Now() - start, 200'000'000u);
    EXPECT_EQ(Phy().PeekPage(776, 16), 0x0400);

    // A refused first write does not stop the second; the second's status is the answer.
    Phy().PokePage(776, 16, 0x1357);
    device_->faults.mdic_write_error_register = 16;
    EXPECT_EQ(pelk_link_stall_workaround_wq(&hw_), -2);
    EXPECT_EQ(Phy().PeekPage(776, 16), 0x0400);
    device_->faults.mdic_write_error_register = -1;

    // Bit 14 of register 0 is loopback, where the workaround does not apply. Finding this out
    // takes MDIO reads, so the check is for no writes; a different PHY type, below, is turned away
    // before any traffic.
    Phy().Poke(0, 0x4140);  // loopback
    Watch();
    EXPECT_EQ(pelk_link_stall_workaround_wq(&hw_), 0);
    EXPECT_EQ(Writes(), 0u);

    hw_.phy.type = pelk_phy_q317;
    Watch();
    EXPECT_EQ(pelk_link_stall_workaround_wq(&hw_), 0);
    EXPECT_THAT(Traffic(), IsEmpty());
}

TEST_F(LinkTest, DefaultPhyOperationsDoNothing) {
    InstallCopper();
    // This replaces the register routines InstallCopper set up. The defaults report success
    // without acting: a read leaves the caller's variable as it was, so 0 does not mean that data
    // arrived.
    pelk_init_phy_ops_generic(&hw_);
    Watch();
    uint16_t data = 0x1234;
    EXPECT_EQ(hw_.phy.ops.read_reg(&hw_, 2, &data), 0);
    EXPECT_EQ(data, 0x1234);
    EXPECT_EQ(hw_.phy.ops.write_reg(&hw_, 0, 0x8000), 0);
    EXPECT_EQ(hw_.phy.ops.set_d3_lplu_state(&hw_, true), 0);
    EXPECT_THAT(Traffic(), IsEmpty());
}

}  // namespace
}  // namespace gigabit_phy_test
