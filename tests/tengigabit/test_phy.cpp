// The generic PHY layer over the model's MDIO engine and clause-45 PHYs:
// MDIO cycles and their time-outs, discovery and the type table, the PHY
// semaphore, reset with its vetoes, copper abilities and link set-up.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace phy_cases {

using sim::tengigabit::PhyConfig;

// Checks the generic PHY functions by calling them on hw_ and comparing the simulated device's
// registers, PHY state, log and clock with fixed expectations. A test installs a device with its
// PHYs, often identifies the PHY so that hw_.phy holds its address, type and semaphore mask, then
// presets registers, runs one operation and peeks at the result. Faults and vetoes are set on the
// device after the install. Register counters and the clock keep running, so tests sample them
// before a call and compare the difference.
class PhyTest : public TengigabitTest {
protected:
    // A device of the given ID with the generic PHY table and PHYs on its bus.
    void InstallPhys(uint16_t device_id, std::vector<PhyConfig> phys, RegisterMap map = RegisterMap::kQ35x) {
        Config config;
        config.map = map;
        config.phys = std::move(phys);
        InstallGeneric(device_id, config);
        // An ASSERT inside a void helper returns from the helper only: the failure is recorded,
        // but the calling test goes on.
        ASSERT_EQ(varn_init_phy_ops_generic(&hw_), 0);
    }

    // Dereferences the lookup without a check, so pass only an address that the test gave to
    // InstallPhys.
    sim::tengigabit::Clause45Phy& Phy(uint32_t address) { return *device_->Phy(address); }
};

// Sets address and identifier only; the other PhyConfig fields keep their defaults until a test
// changes them.
PhyConfig At(uint32_t address, uint32_t identifier = 0x01540200) {
    PhyConfig phy;
    phy.address = address;
    phy.identifier = identifier;
    return phy;
}

TEST_F(PhyTest, GenericTableAndUnknownSfpType) {
    InstallPhys(0x10FB, {});
    EXPECT_EQ(hw_.phy.ops.identify, varn_identify_phy_generic);
    EXPECT_EQ(hw_.phy.ops.read_i2c_byte, varn_read_i2c_byte_generic);
    EXPECT_EQ(hw_.phy.ops.identify_sfp, varn_identify_module_generic);
    EXPECT_EQ(hw_.phy.ops.check_overtemp, varn_tn_check_overtemp);
    EXPECT_EQ(hw_.phy.ops.check_link, nullptr);
    EXPECT_EQ(hw_.phy.sfp_type, 0xFFFFu);
}

TEST_F(PhyTest, MdioCyclesCarryAddressDataAndTheBusyBit) {
    InstallPhys(0x10FB, {At(3)});
    hw_.phy.addr = 3;
    // Nothing here runs the identification that would fill in address and mask, so both are set by
    // hand.
    hw_.phy.phy_semaphore_mask = 2;
    ASSERT_EQ(varn_write_phy_reg_generic(&hw_, 0xC400, 7, 0x1234), 0);
    // The driver calls take the register before the device type, while Peek and Set take the
    // device type first.
    EXPECT_EQ(Phy(3).Peek(7, 0xC400), 0x1234);
    // Address cycle, then write: each leaves its command in MSCA.
    EXPECT_EQ(device_->Peek(0x0425C), (0xC400u | 7u << 16 | 3u << 21 | 0x44000000u));
    uint16_t value = 0;
    ASSERT_EQ(varn_read_phy_reg_generic(&hw_, 0xC400, 7, &value), 0);
    EXPECT_EQ(value, 0x1234);
    // The parts add up to 0x4C67C400: register 0xC400, device type 7 from bit 16, PHY address 3
    // from bit 21, and the command on top. Only bit 27 differs from the write's command.
    EXPECT_EQ(device_->Peek(0x0425C), (0xC400u | 7u << 16 | 3u << 21 | 0x4C000000u));
    // The semaphore is given back.
    EXPECT_EQ(device_->sw_fw_sync() & 2u, 0u);
}

TEST_F(PhyTest, StuckBusyBitTimesOutAfterAHundredPolls) {
    InstallPhys(0x10FB, {At(0)});
    device_->faults.mdio_busy_stuck = true;
    const uint32_t before = Reads(0x0425C);
    const uint64_t start = Now();
    uint16_t value = 0;
    EXPECT_EQ(varn_read_phy_reg_mdi(&hw_, 2, 1, &value), VARN_ERR_PHY);
    EXPECT_EQ(Reads(0x0425C) - before, 100u);
    // The clock counts nanoseconds, so 1'000'000 is 1 ms: a hundred polls of at least 10 us each
    // on average.
    EXPECT_GE(Now() - start, 1'000'000u);
    EXPECT_TRUE(Logged("varn_read_phy_reg_mdi: PHY address command did not complete.\n\n"));
    EXPECT_TRUE(Logged("varn_read_phy_reg_mdi: PHY address command did not complete, returning VARN_ERR_PHY\n"));
    EXPECT_EQ(varn_write_phy_reg_mdi(&hw_, 2, 1, 0), VARN_ERR_PHY);
    EXPECT_TRUE(Logged("varn_write_phy_reg_mdi: PHY address cmd didn't complete\n\n"));
}

TEST_F(PhyTest, FirmwareHoldingThePhySemaphoreRefusesAccess) {
    InstallPhys(0x10FB, {At(0)});
    hw_.phy.phy_semaphore_mask = 2;
    // The firmware holds the same bit that the mask asks for, so the semaphore cannot be taken.
    device_->faults.firmware_holds = 2;
    uint16_t value = 0;
    EXPECT_EQ(varn_read_phy_reg_generic(&hw_, 2, 1, &value), VARN_ERR_SWFW_SYNC);
    EXPECT_EQ(varn_write_phy_reg_generic(&hw_, 2, 1, 0), VARN_ERR_SWFW_SYNC);
    // The semaphore comes before the MDIO cycle, so a refused call must not leave even an address
    // command in MSCA.
    EXPECT_EQ(Writes(0x0425C), 0u);
}

TEST_F(PhyTest, ProbeStopsAtTheFirstAnsweringAddress) {
    InstallPhys(0x10FB, {At(6, 0x00A19410), At(9)});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    EXPECT_EQ(hw_.phy.addr, 6u);
    EXPECT_EQ(hw_.phy.id, 0x00A19410u);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_tn));
    EXPECT_EQ(hw_.phy.phy_semaphore_mask, 2u);
    EXPECT_TRUE(Logged("varn_validate_phy_addr: PHY ID HIGH is 0xFFFF\n"));
    EXPECT_FALSE(Logged("PHY ID HIGH is 0x0154"));  // address 9 is never asked
}

TEST_F(PhyTest, ManageabilitySelectionProbesOnlyItsAddress) {
    InstallPhys(0x10FB, {At(0), At(5, 0x01540242)});
    // 0x28 is 5 shifted left by three, and the PHY at address 5 must be chosen although address 0
    // would answer too.
    hw_.phy.nw_mng_if_sel = 0x28;
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    EXPECT_EQ(hw_.phy.addr, 5u);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_ext_copper));
    // Each probed address logs its ID once, so a single line proves that no other address was
    // tried.
    EXPECT_EQ(Occurrences("PHY ID HIGH is"), 1u);

    // With the selected address silent there is no fall-back to the PHY at address 0.
    InstallPhys(0x10FB, {At(0)});
    hw_.phy.nw_mng_if_sel = 0x28;
    EXPECT_EQ(varn_identify_phy_generic(&hw_), VARN_ERR_PHY_ADDR_INVALID);
}

TEST_F(PhyTest, TypeByIdentifierOrAbilities) {
    struct Case {
        uint32_t identifier;
        uint16_t extended;
        uint32_t type;
    };
    // The identifier decides first; the extended abilities matter only for the unlisted
    // 0x12345670, where 0x0004 or 0x0020 alone is enough for an unknown copper PHY and zero leaves
    // the generic type.
    const Case cases[] = {
        {0x01540221, 0, varn_phy_fw_copper}, {0x01410DA3, 0, varn_phy_ext_1g_t},  // revision bits dropped
        {0x0043A400, 0, varn_phy_copper_43a4}, {0x03429850, 0, varn_phy_nl},
        {0x12345670, 0x0004, varn_phy_copper_unknown}, {0x12345670, 0x0020, varn_phy_copper_unknown},
        {0x12345670, 0x0000, varn_phy_generic},
    };
    for (const Case& c : cases) {
        PhyConfig phy = At(0, c.identifier);
        phy.extended = c.extended;
        InstallPhys(0x10FB, {phy});
        ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
        EXPECT_EQ(hw_.phy.type, c.type) << std::hex << c.identifier;
        // The low four bits are kept as the revision: 0x01410DA3 gives 3, though the type match
        // ignores them.
        EXPECT_EQ(hw_.phy.revision, c.identifier & 0xFu);
    }
}

TEST_F(PhyTest, SilentBusOnAQ503AssumesItsPhy) {
    InstallPhys(0x1563, {});
    // Must be set before identification, which derives the semaphore mask from it: 4 for port 1,
    // against 2 for port 0 in the probe test.
    hw_.bus.lan_id = 1;
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    EXPECT_EQ(hw_.phy.id, 0x01540223u);
    EXPECT_EQ(hw_.phy.type, static_cast<uint32_t>(varn_phy_fw_copper));
    EXPECT_EQ(hw_.phy.phy_semaphore_mask, 4u);
    EXPECT_TRUE(Logged("Unable to read PHY dev ID from HW, assuming default.\n"));

    // The assumed PHY belongs to the 0x1563 device; on 0x10FB the same empty bus is an error and
    // the address ends at 0.
    InstallPhys(0x10FB, {});
    EXPECT_EQ(varn_identify_phy_generic(&hw_), VARN_ERR_PHY_ADDR_INVALID);
    EXPECT_EQ(hw_.phy.addr, 0u);
}

TEST_F(PhyTest, ResetWaitsForTheResetBit) {
    InstallPhys(0x10FB, {At(2)});
    const uint64_t start = Now();
    // No identification comes first, so the reset itself has to find the PHY at address 2.
    ASSERT_EQ(varn_reset_phy_generic(&hw_), 0);
    EXPECT_EQ(Phy(2).resets, 1u);
    EXPECT_GE(Now() - start, 100'000'000u);

    // The external PHY reports the end in its reset-done register.
    InstallPhys(0x10FB, {At(2, 0x01540250)});
    ASSERT_EQ(varn_reset_phy_generic(&hw_), 0);
    EXPECT_EQ(Phy(2).resets, 1u);
}

TEST_F(PhyTest, ResetNeverCompletingFailsAfterThirtyPolls) {
    PhyConfig phy = At(0);
    phy.reset_never_completes = true;
    InstallPhys(0x10FB, {phy});
    // Identifying before the clock is sampled keeps the probe's time out of the measured reset.
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    const uint64_t start = Now();
    EXPECT_EQ(varn_reset_phy_generic(&hw_), VARN_ERR_RESET_FAILED);
    EXPECT_GE(Now() - start, 3'000'000'000u);
    // Thirty polls 100 ms apart make 3 s; one more poll would reach 3.1 s and break this bound.
    EXPECT_LT(Now() - start, 3'100'000'000u);
    EXPECT_TRUE(Logged("varn_reset_phy_generic: PHY reset polling failed to complete.\n\n"));
}

TEST_F(PhyTest, ResetVetoes) {
    // Over temperature without the override: nothing is written.
    PhyConfig hot = At(0, 0x00A19410);
    hot.over_temperature = true;
    InstallPhys(0x151C, {hot});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    EXPECT_EQ(varn_tn_check_overtemp(&hw_), VARN_ERR_OVERTEMP);
    EXPECT_TRUE(Logged("varn_tn_check_overtemp: Device over temperature\n"));
    // Sampled after identification and the temperature check, so that the comparison covers the
    // vetoed reset alone.
    const uint32_t writes = Phy(0).writes;
    // A vetoed reset still answers 0, so callers cannot tell from the status that nothing was
    // reset.
    EXPECT_EQ(varn_reset_phy_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).writes, writes);
    hw_.phy.reset_if_overtemp = true;
    EXPECT_EQ(varn_reset_phy_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).resets, 1u);

    // Manageability's veto, except on the Q351.
    InstallPhys(0x10FB, {At(0)});
    device_->Set(0x042D0, 1);
    EXPECT_EQ(varn_reset_phy_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).resets, 0u);
    EXPECT_TRUE(Logged("varn_check_reset_blocked: MNG_VETO bit detected.\n\n"));
    // The veto bit is still set in the register; only the MAC type changes the answer.
    hw_.mac.type = varn_mac_q351;
    EXPECT_FALSE(varn_check_reset_blocked(&hw_));

    // No PHY at all: nothing to reset.
    InstallPhys(0x10FB, {});
    // Set by hand because an unknown type would send the reset looking for a PHY on the empty bus.
    hw_.phy.type = varn_phy_none;
    EXPECT_EQ(varn_reset_phy_generic(&hw_), 0);
}

TEST_F(PhyTest, CopperPowerRespectsManageability) {
    InstallPhys(0x10FB, {At(0)});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    ASSERT_EQ(varn_set_copper_phy_power(&hw_, false), 0);
    // Bit 11 of register 30.0 is the low-power bit: set when power goes off, cleared when it comes
    // back.
    EXPECT_EQ(Phy(0).Peek(30, 0) & 0x800, 0x800);
    ASSERT_EQ(varn_set_copper_phy_power(&hw_, true), 0);
    EXPECT_EQ(Phy(0).Peek(30, 0) & 0x800, 0);

    device_->Set(0x042D0, 1);  // a blocked reset keeps the PHY powered
    ASSERT_EQ(varn_set_copper_phy_power(&hw_, false), 0);
    EXPECT_EQ(Phy(0).Peek(30, 0) & 0x800, 0);
}

TEST_F(PhyTest, CopperCapabilitiesByMacType) {
    struct Case {
        uint16_t device;
        uint16_t abilities;
        uint32_t speeds;
    };
    // The same abilities 0x0031 give 100 Mb/s on 0x10FB but not on 0x15AD, while 0x1563 adds 5 and
    // 2.5 Gb/s to the 10 Gb/s that ability bit 0 stands for.
    const Case cases[] = {
        {0x10FB, 0x0031, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_100_FULL},
        {0x1563, 0x0001,
         VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_5GB_FULL | VARN_LINK_SPEED_2_5GB_FULL},
        {0x15AD, 0x0031, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL},
    };
    for (const Case& c : cases) {
        PhyConfig phy = At(0);
        phy.abilities = c.abilities;
        InstallPhys(c.device, {phy});
        ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
        uint32_t speed = 0;
        bool autoneg = false;
        ASSERT_EQ(varn_get_copper_link_capabilities_generic(&hw_, &speed, &autoneg), 0);
        EXPECT_EQ(speed, c.speeds) << std::hex << c.device;
        EXPECT_TRUE(autoneg);
    }
}

TEST_F(PhyTest, LinkSetUpAdvertisesTheRequestedSpeeds) {
    PhyConfig phy = At(0);
    phy.abilities = 0x0031;
    InstallPhys(0x1563, {phy});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    // Both 100 Mb/s bits are preset so that their removal shows, as that speed is not requested.
    Phy(0).Set(7, 0x0010, 0x0180);
    // The stray 0x1 is no known speed and must be dropped from autoneg_advertised.
    ASSERT_EQ(varn_setup_phy_link_speed_generic(&hw_, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_2_5GB_FULL | 0x1, false),
              0);
    EXPECT_EQ(hw_.phy.autoneg_advertised, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_2_5GB_FULL);
    EXPECT_EQ(Phy(0).Peek(7, 0x0020), 0x1000);
    // The exact value also shows that 1 Gb/s, bit 0x8000, stays off: the PHY is able to do it but
    // nobody asked.
    EXPECT_EQ(Phy(0).Peek(7, 0xC400), 0x0400);
    EXPECT_EQ(Phy(0).Peek(7, 0x0010), 0);
    EXPECT_EQ(Phy(0).Peek(7, 0x0000), 0x0200);

    // Under the veto the advertisement is written but autonegotiation not restarted.
    Phy(0).Set(7, 0x0000, 0);
    device_->Set(0x042D0, 1);
    // This entry point takes no speeds and works from autoneg_advertised, so the test fills the
    // field directly.
    hw_.phy.autoneg_advertised = VARN_LINK_SPEED_100_FULL | VARN_LINK_SPEED_1GB_FULL;
    ASSERT_EQ(varn_setup_phy_link_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).Peek(7, 0x0010), 0x0100);
    EXPECT_EQ(Phy(0).Peek(7, 0xC400), 0x8000);
    EXPECT_EQ(Phy(0).Peek(7, 0x0000), 0);
}

TEST_F(PhyTest, TnPhyLinkSetUpLinkCheckAndFirmwareVersions) {
    PhyConfig phy = At(0, 0x00A19410);
    phy.abilities = 0x0011;
    InstallPhys(0x10FB, {phy});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    Phy(0).Set(7, 0x0010, 0x0100);
    hw_.phy.autoneg_advertised = VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_100_FULL;
    ASSERT_EQ(varn_setup_phy_link_tnx(&hw_), 0);
    EXPECT_EQ(Phy(0).Peek(7, 0x0020), 0);
    // This PHY takes its 1 Gb/s advertisement in 7.0x17, not in the 7.0xC400 that the generic
    // set-up uses.
    EXPECT_EQ(Phy(0).Peek(7, 0x0017), 0x4000);
    EXPECT_EQ(Phy(0).Peek(7, 0x0010), 0x0100);  // 100 Mb/s is not supported: left alone

    uint32_t speed = 0;
    // Starts as true so that the false below can only come from the call.
    bool up = true;
    ASSERT_EQ(varn_check_phy_link_tnx(&hw_, &speed, &up), 0);
    EXPECT_FALSE(up);
    // The speed reads 10 Gb/s even with the link down, so it means nothing unless up is true.
    EXPECT_EQ(speed, VARN_LINK_SPEED_10GB_FULL);
    Phy(0).Set(30, 0x0001, 0x0018);
    ASSERT_EQ(varn_check_phy_link_tnx(&hw_, &speed, &up), 0);
    EXPECT_TRUE(up);
    EXPECT_EQ(speed, VARN_LINK_SPEED_1GB_FULL);

    uint16_t version = 0;
    ASSERT_EQ(varn_get_phy_firmware_version_tnx(&hw_, &version), 0);
    EXPECT_EQ(version, 0x0304);
    ASSERT_EQ(varn_get_phy_firmware_version_generic(&hw_, &version), 0);
    // The two calls report different numbers for one PHY, so they are not interchangeable.
    EXPECT_EQ(version, 0x0102);
}

// Copper flow control goes through the PHY's autonegotiation registers: the
// pause advertisement in 7.0x10, the partner's in 7.0x13.
TEST_F(PhyTest, CopperFlowControlUsesThePhyAdvertisement) {
    InstallPhys(0x1528, {At(0)});  // on the copper autonegotiation list
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    hw_.phy.media_type = varn_media_type_copper;
    // Starts with symmetric pause (0x0400) and an unrelated bit 0. Transmit pause must swap 0x0400
    // for asymmetric 0x0800 and keep bit 0, giving 0x0801; full pause sets both, giving 0x0C01.
    Phy(0).Set(7, 0x0010, 0x0401);
    hw_.fc.requested_mode = varn_fc_tx_pause;
    ASSERT_EQ(varn_setup_fc_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).Peek(7, 0x0010), 0x0801);

    hw_.fc.requested_mode = varn_fc_full;
    ASSERT_EQ(varn_setup_fc_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).Peek(7, 0x0010), 0x0C01);
    Phy(0).Set(7, 0x0013, 0x0400);  // the partner pauses symmetrically
    // Includes bits 30 and 29, link up at 10 Gb/s; flow control is negotiated only on a link that
    // is up.
    device_->Set(VARN_LINKS, 0x70000000);
    varn_fc_autoneg(&hw_);
    EXPECT_TRUE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_full);

    // Off the list: the advertisement stays and the requested mode holds.
    InstallPhys(0x10FB, {At(0)});
    ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
    hw_.phy.media_type = varn_media_type_copper;
    Phy(0).Set(7, 0x0010, 0x0401);
    // The partner offers the same pause as before, so only the device ID explains why nothing is
    // negotiated.
    Phy(0).Set(7, 0x0013, 0x0400);
    hw_.fc.requested_mode = varn_fc_tx_pause;
    ASSERT_EQ(varn_setup_fc_generic(&hw_), 0);
    EXPECT_EQ(Phy(0).Peek(7, 0x0010), 0x0401);
    device_->Set(VARN_LINKS, 0x70000000);
    varn_fc_autoneg(&hw_);
    EXPECT_FALSE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_tx_pause);
}

}  // namespace
}  // namespace tengigabit_test
