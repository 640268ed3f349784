// PHY link information: cable length per kind, polarity, PHY information
// and downshift.
#include <gmock/gmock.h>

#include "phy_fixture.h"

namespace gigabit_phy_test {
namespace {

using testing::IsEmpty;

// Checks what the driver works out about a link: cable length, polarity, receiver state, low power
// idle and downshift. A test presets the simulated PHY through Phy(), calls a driver routine and
// compares its status and results, which the length, polarity and information routines leave in
// hw_.phy. Fields are often given an unlikely value first, so that one left alone can be told from
// one written. The gigabit information tests also fill the get_cable_length slot, through which
// the length is fetched.
TEST_F(PhyTest, M88CableLengthCodes) {
    struct Case {
        uint16_t code;
        int32_t status;
        uint16_t min, max, length;
    };
    // The length is the midpoint of the range in whole metres: code 5 spans 140 to 255, and 395 /
    // 2 gives 197. Codes 6 and 7 are refused, and the three fields must keep the 9 stored before
    // the call.
    const Case cases[] = {{0, 0, 0, 50, 25}, {3, 0, 110, 140, 125}, {5, 0, 140, 255, 197}, {6, -2, 9, 9, 9},
                          {7, -2, 9, 9, 9}};
    for (const Case& c : cases) {
        InstallPhy(0x01410CC0);
        Phy().SetLink(true);
        Phy().cable_code = c.code;
        hw_.phy.min_cable_length = hw_.phy.max_cable_length = hw_.phy.cable_length = 9;
        EXPECT_EQ(pelk_get_cable_length_m88(&hw_), c.status) << c.code;
        EXPECT_EQ(hw_.phy.min_cable_length, c.min);
        EXPECT_EQ(hw_.phy.max_cable_length, c.max);
        EXPECT_EQ(hw_.phy.cable_length, c.length);
    }
}

TEST_F(PhyTest, NuqCableLengthFromTheAgcOfTheFourPairs) {
    struct Case {
        std::array<uint16_t, 4> codes;
        int32_t status;
        uint16_t min, max, length;
    };
    // The range is the mean of the two middle pairs, 15 m either way, and does not go below zero.
    // A mean of 6 gives 0 to 21 and a length of 10; a mean of 71 gives 56 to 86 and 71. One bad
    // pair fails the whole call and leaves the three fields alone, even when the other pairs are
    // good.
    const Case cases[] = {
        {{8, 9, 10, 11}, 0, 0, 21, 10},       // 3, 5, 8, 11: the outer two dropped, (5 + 8) / 2 = 6
        {{60, 70, 80, 90}, 0, 56, 86, 71},    // 72, 70, 60, 108: (72 + 70) / 2 = 71
        {{8, 9, 113, 11}, -2, 7, 7, 7},       // beyond the table
        {{0, 9, 10, 11}, -2, 7, 7, 7},        // no code
    };
    for (const Case& c : cases) {
        InstallPhy(0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
        Phy().agc_codes = c.codes;
        hw_.phy.min_cable_length = hw_.phy.max_cable_length = hw_.phy.cable_length = 7;
        EXPECT_EQ(pelk_get_cable_length_nuq_2(&hw_), c.status) << c.codes[0];
        EXPECT_EQ(hw_.phy.min_cable_length, c.min);
        EXPECT_EQ(hw_.phy.max_cable_length, c.max);
        EXPECT_EQ(hw_.phy.cable_length, c.length);
    }
}

TEST_F(PhyTest, Q401CableLengthInMetresOrCentimetres) {
    // Bit 0x0400 in register 0x15 of page 7 means the reading is in metres. Without it the same
    // 250 counts centimetres, and the division by 100 drops the rest, leaving 2.
    const std::pair<uint16_t, uint16_t> cases[] = {{0x0000, 2}, {0x0400, 250}};
    for (const auto& [unit, metres] : cases) {
        InstallPhy(0x01410C00, pelk_read_phy_reg_tzq, pelk_write_phy_reg_tzq);
        Phy().PokePage(7, 0x10 + 1, 250);
        Phy().PokePage(7, 0x15, unit);
        EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), 0);
        EXPECT_EQ(hw_.phy.min_cable_length, metres);
        EXPECT_EQ(hw_.phy.max_cable_length, metres);
        EXPECT_EQ(hw_.phy.cable_length, metres);
    }
}

TEST_F(PhyTest, PagedCableLengthPutsThePageBackOnEveryWayOut) {
    InstallPhy(0x01410DC0);
    Phy().PokePage(7, 16 + 1, 3000);
    Phy().PokePage(7, 21, 0);
    // Puts the PHY on a page of the caller's choosing through register 22. The length is read from
    // page 7, so finding page 3 afterwards shows that the routine saved and restored it. The
    // reading is 3000 cm, hence 30 m.
    ASSERT_EQ(pelk_write_phy_reg_m88(&hw_, 22, 3), 0);
    EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), 0);
    EXPECT_EQ(hw_.phy.cable_length, 30);
    EXPECT_EQ(Phy().page(), 3u);

    InstallPhy(0x01410C90);
    ASSERT_EQ(pelk_write_phy_reg_m88(&hw_, 22, 2), 0);
    // This kind keeps a length code on page 5, in register 26 from bit 7 up, instead of a measured
    // distance. Code 4 gives 140 m, and code 6 is refused.
    Phy().PokePage(5, 26, 4u << 7);
    EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), 0);
    EXPECT_EQ(hw_.phy.cable_length, 140);
    Phy().PokePage(5, 26, 6u << 7);  // out of range
    EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), -2);
    // Looks at the page after the refused code as well, since an early return that skipped the
    // restore would leave later accesses on page 5.
    EXPECT_EQ(Phy().page(), 2u);

    // A read failing on the length page still ends on the caller's page.
    InstallPhy(0x01410DD0);
    ASSERT_EQ(pelk_write_phy_reg_m88(&hw_, 22, 1), 0);
    // The fault is armed only after the caller's page is set. Register 21 holds the unit, so the
    // call fails with the length page already selected, and the old length of 9 must stay.
    device_->faults.mdic_read_error_register = 21;
    hw_.phy.cable_length = 9;
    EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), -2);
    EXPECT_EQ(Phy().page(), 1u);
    EXPECT_EQ(hw_.phy.cable_length, 9);
}

// The Q411's EEE status is the LPI the PHY's PCS saw since its status was
// last read (either direction); other PHYs and media leave the answer alone.
TEST_F(PhyTest, Q411EeeStatusIsTheLowPowerIdleThePcsSaw) {
    struct Case {
        uint32_t phy_id;
        Media media;
        bool rx;
        bool tx;
        bool before;
        bool after;
    };
    // The third row starts with true and must end with false, so the answer is overwritten and not
    // merely set when idle was seen. The last two rows, another PHY and a fiber port, also start
    // with true and must keep it.
    const Case cases[] = {
        {0x01410DD0, Media::kCopper, true, false, false, true},   {0x01410EA0, Media::kCopper, false, true, false, true},
        {0x01410DD0, Media::kCopper, false, false, true, false},  {0x01410CC0, Media::kCopper, false, false, true, true},
        {0x01410DD0, Media::kFiber, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.phy_id << " " << c.rx << c.tx << " " << int(c.media));
        InstallPhy(c.phy_id);
        if (c.media == Media::kFiber) hw_.phy.media_type = pelk_media_type_fiber;
        Phy().rx_lpi_received = c.rx;
        Phy().tx_lpi_received = c.tx;
        bool status = c.before;
        ASSERT_EQ(pelk_get_eee_status_q411(&hw_, &status), 0);
        EXPECT_EQ(status, c.after);
    }
    InstallPhy(0x01410DD0);
    // Register 14 is the data half of the Clause 22 pair that reaches MMD registers, so this fault
    // hits the status read itself.
    device_->faults.mdic_read_error_register = 14;
    bool status = false;
    EXPECT_NE(pelk_get_eee_status_q411(&hw_, &status), 0);
}

// The Q314's check for a PHY that no longer answers: all ones in register
// 0x15 and in the low byte of register 0x0A.
TEST_F(PhyTest, Q314PhyCheckFindsAPhyThatReadsAllOnes) {
    InstallPhy(0x01410CC0);
    EXPECT_FALSE(pelk_check_phy_q314(&hw_)) << "a PHY that answers";
    // Both registers have to read all ones. Here only 0x15 does, which could be a genuine value,
    // so the PHY still counts as present.
    Phy().Poke(0x15, 0xFFFF);
    EXPECT_FALSE(pelk_check_phy_q314(&hw_)) << "register 0x0A still answers";
    Phy().idle_errors = 0xFE;
    EXPECT_FALSE(pelk_check_phy_q314(&hw_)) << "an idle error count short of all ones";
    Phy().held_in_reset = true;
    EXPECT_TRUE(pelk_check_phy_q314(&hw_));
    // The PHY is still held in reset, so only the failed read of register 0x0A turns the answer
    // back to false. The routine returns no status, so a caller cannot tell a failed read from a
    // PHY that answers.
    device_->faults.mdic_read_error_register = 10;
    EXPECT_FALSE(pelk_check_phy_q314(&hw_)) << "a failing read";
}

// An EMI register is read through the PHY's debug address and data ports.
TEST_F(PhyTest, EmiRegisterThroughTheDebugPorts) {
    InstallPhy(0x01540050);
    hw_.phy.addr = 2;
    Phy().PokeDebug(0x1B2C, 0x5A6B);
    Phy().PokeDebug(0x1B2D, 0x3C4D);
    Watch();
    uint16_t value = 0;
    ASSERT_EQ(pelk_read_emi_reg(&hw_, 0x1B2C, &value), 0);
    EXPECT_EQ(value, 0x5A6B);
    // The EMI address goes to the debug address port, register 16, and the value comes back
    // through register 17. Both are reached at hw_.phy.addr, which is why the test sets it to 2.
    EXPECT_THAT(Traffic(), testing::ElementsAre("W2.16=1B2C", "R2.17"));
    // Fails the data read after the address write has gone through, so the error of the second
    // step must reach the caller too.
    device_->faults.mdic_read_error_register = 17;
    EXPECT_NE(pelk_read_emi_reg(&hw_, 0x1B2D, &value), 0);
}

TEST_F(PhyTest, CableLengthOfOtherKinds) {
    InstallPhy(0x67C9DC00);
    hw_.phy.cable_length = 7;
    // For this PHY the call succeeds without measuring, so the old 7 stays and status 0 does not
    // promise a fresh length. The PHY after it is a kind this routine refuses with -2.
    EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), 0);
    EXPECT_EQ(hw_.phy.cable_length, 7);
    InstallPhy(0x01410CC0);
    EXPECT_EQ(pelk_get_cable_length_m88_gen2(&hw_), -2);

    InstallPhy(0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    Phy().cable_metres = 42;
    hw_.phy.min_cable_length = 1;
    EXPECT_EQ(pelk_get_cable_length_q317(&hw_), 0);
    EXPECT_EQ(hw_.phy.cable_length, 42);
    // This routine sets cable_length alone; the minimum and maximum keep whatever an earlier call
    // left there. A reading of 0xFF is an error and does not replace the 42.
    EXPECT_EQ(hw_.phy.min_cable_length, 1);
    Phy().cable_metres = 0xFF;
    EXPECT_EQ(pelk_get_cable_length_q317(&hw_), -2);
    EXPECT_EQ(hw_.phy.cable_length, 42);
}

TEST_F(PhyTest, PolarityOfEachKind) {
    struct Case {
        const char* name;
        uint32_t id;
        ReadReg read;
        WriteReg write;
        int32_t (*check)(pelk_hw*);
        uint32_t speed;
        bool correction;
    };
    // The nuq kind is tried at two speeds and the jor kind with correction on and off, because the
    // same check has to find the polarity in each of these states.
    const Case cases[] = {
        {"m88", 0x01410CC0, pelk_read_phy_reg_m88, pelk_write_phy_reg_m88, pelk_check_polarity_m88, 1000, true},
        {"nuq at 1000", 0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq, pelk_check_polarity_nuq, 1000, true},
        {"nuq at 100", 0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq, pelk_check_polarity_nuq, 100, true},
        {"jor corrected", 0x02A80310, pelk_read_phy_reg_m88, pelk_write_phy_reg_m88, pelk_check_polarity_jor, 100, true},
        {"jor forced", 0x02A80310, pelk_read_phy_reg_m88, pelk_write_phy_reg_m88, pelk_check_polarity_jor, 100, false},
        {"q317", 0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq, pelk_check_polarity_q317, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool reversed : {false, true}) {
            InstallPhy(c.id, c.read, c.write);
            Phy().SetLink(true);
            Phy().speed = c.speed;
            Phy().polarity_reversed = reversed;
            // Sets the correction on the PHY's side to agree with the driver's flag in the next
            // line, as the check may rely on either.
            Phy().polarity_correction_off = !c.correction;
            hw_.phy.polarity_correction = c.correction;
            // 7 is neither normal nor reversed, so a check that returned 0 without storing a
            // result would show.
            hw_.phy.cable_polarity = 7;
            EXPECT_EQ(c.check(&hw_), 0);
            EXPECT_EQ(hw_.phy.cable_polarity, reversed ? 1u : 0u);
        }
    }
}

TEST_F(PhyTest, M88InformationAtGigabit) {
    InstallPhy(0x01410CC0);
    // The information routine gets the length through this slot, so it has to be filled before the
    // call; code 2 comes out as 95 m.
    hw_.phy.ops.get_cable_length = pelk_get_cable_length_m88;
    Phy().SetLink(true);
    Phy().cable_code = 2;
    Phy().mdix = true;
    Phy().remote_receiver_ok = false;
    // Register 16 with bit 1 set has to come back as polarity_correction on.
    Phy().Poke(16, 0x0002);
    EXPECT_EQ(pelk_get_phy_info_m88(&hw_), 0);
    EXPECT_TRUE(hw_.phy.polarity_correction);
    EXPECT_TRUE(hw_.phy.is_mdix);
    EXPECT_EQ(hw_.phy.cable_length, 95);
    EXPECT_EQ(hw_.phy.local_rx, 1u);
    EXPECT_EQ(hw_.phy.remote_rx, 0u);

    hw_.phy.media_type = pelk_media_type_fiber;
    EXPECT_EQ(pelk_get_phy_info_m88(&hw_), -3);
    EXPECT_TRUE(Logged("pelk_get_phy_info_m88: Phy info is only valid for copper media\n"));
}

TEST_F(PhyTest, InformationNeedsALink) {
    InstallPhy(0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
    EXPECT_EQ(pelk_get_phy_info_nuq(&hw_), -3);
    EXPECT_TRUE(Logged("pelk_get_phy_info_nuq: Phy info is only valid if link is up\n"));
    // The error is armed while the link is still down, and -2 replaces -3: a failed status read
    // must not be reported as a missing link.
    device_->faults.mdic_error = true;
    EXPECT_EQ(pelk_get_phy_info_nuq(&hw_), -2);
}

TEST_F(PhyTest, NuqInformationBelowGigabitLeavesTheLengthUndefined) {
    InstallPhy(0x02A80380, pelk_read_phy_reg_nuq, pelk_write_phy_reg_nuq);
    hw_.phy.ops.get_cable_length = pelk_get_cable_length_nuq_2;
    Phy().agc_codes = {0, 0, 0, 0};  // would fail if it were asked
    Phy().SetLink(true);
    Phy().speed = 100;
    Phy().mdix = true;
    EXPECT_EQ(pelk_get_phy_info_nuq(&hw_), 0);
    // 255 marks a value as undefined. Below gigabit the length and both receiver states get it,
    // while polarity correction and crossover are still read from the PHY.
    EXPECT_EQ(hw_.phy.cable_length, 255);
    EXPECT_EQ(hw_.phy.local_rx, 255u);
    EXPECT_EQ(hw_.phy.remote_rx, 255u);
    EXPECT_TRUE(hw_.phy.polarity_correction);
    EXPECT_TRUE(hw_.phy.is_mdix);

    // The same zero codes now make the call fail, which also proves that they were not looked at
    // when the speed was 100.
    Phy().speed = 1000;  // now the length is asked for, and fails
    EXPECT_EQ(pelk_get_phy_info_nuq(&hw_), -2);
}

TEST_F(PhyTest, Q317InformationAtGigabit) {
    InstallPhy(0x01540050, pelk_read_phy_reg_wq, pelk_write_phy_reg_wq);
    // Needed because the link runs at gigabit, where the length is asked for through this slot.
    hw_.phy.ops.get_cable_length = pelk_get_cable_length_q317;
    Phy().SetLink(true);
    Phy().cable_metres = 17;
    EXPECT_EQ(pelk_get_phy_info_q317(&hw_), 0);
    EXPECT_EQ(hw_.phy.cable_length, 17);
    EXPECT_EQ(hw_.phy.local_rx, 1u);
    EXPECT_FALSE(hw_.phy.is_mdix);
}

TEST_F(PhyTest, JorInformationIsAlwaysBelowGigabit) {
    InstallPhy(0x02A80310);
    Phy().SetLink(true);
    Phy().speed = 100;
    Phy().mdix = true;
    // Only the PHY's side is set here. The driver's own flag must be worked out by the call,
    // unlike in the polarity test, which sets both.
    Phy().polarity_correction_off = true;
    Phy().polarity_reversed = true;
    EXPECT_EQ(pelk_get_phy_info_jor(&hw_), 0);
    EXPECT_FALSE(hw_.phy.polarity_correction);
    EXPECT_EQ(hw_.phy.cable_polarity, 1u);
    EXPECT_TRUE(hw_.phy.is_mdix);
    EXPECT_EQ(hw_.phy.cable_length, 255);
}

TEST_F(PhyTest, Downshift) {
    const std::pair<uint32_t, bool> cases[] = {{0x01410CC0, true}, {0x02A80380, true}, {0x01410C00, true}};
    for (const auto& [id, downshift] : cases) {
        // The nuq PHY is read through its paging routine; the other two identifiers use the plain
        // M88 one.
        InstallPhy(id, id == 0x02A80380 ? pelk_read_phy_reg_nuq : pelk_read_phy_reg_m88);
        Phy().SetLink(true);
        Phy().downshifted = downshift;
        EXPECT_EQ(pelk_check_downshift_generic(&hw_), 0);
        EXPECT_EQ(hw_.phy.speed_downgraded, downshift) << std::hex << id;
    }
    InstallPhy(0x02A80310);  // jor: nothing to read
    Phy().downshifted = true;
    // Starts at true so that the false below proves the flag was cleared and not just left alone.
    hw_.phy.speed_downgraded = true;
    Watch();
    EXPECT_EQ(pelk_check_downshift(&hw_), 0);
    EXPECT_FALSE(hw_.phy.speed_downgraded);
    EXPECT_THAT(Traffic(), IsEmpty());
}

}  // namespace
}  // namespace gigabit_phy_test
