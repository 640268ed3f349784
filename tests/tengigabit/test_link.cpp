// The LINKS-based link check, the multispeed fibre set-up, and flow control:
// set-up, enable, autonegotiation and resolution over the model.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace link_cases {

// Stand-ins for the per-MAC slots the multispeed set-up runs through.
std::vector<uint32_t> g_setup_speeds;
// The ops slots take plain functions that cannot capture test state, so the medium is passed
// through this global. It keeps its value between tests, and a test that uses Media() has to set
// it first.
uint32_t g_media = varn_media_type_fiber_qsfp;

// Offers both speeds without autonegotiation, so the multispeed set-up has to work through them
// one after the other.
int32_t BothSpeeds(varn_hw*, uint32_t* speed, bool* autoneg) {
    *speed = VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL;
    *autoneg = false;
    return 0;
}

// Records the speed and reports success without changing the link. Whether an attempt worked is
// decided only by what the test puts in VARN_LINKS.
int32_t RecordSetup(varn_hw*, uint32_t speed, bool) {
    g_setup_speeds.push_back(speed);
    return 0;
}

uint32_t Media(varn_hw*) { return g_media; }

class LinkTest : public TengigabitTest {};

TEST_F(LinkTest, SpeedFromLinksByMacTypeAndDevice) {
    struct Case {
        uint16_t device;
        uint32_t links;
        bool up;
        uint32_t speed;
    };
    // Bit 30 is link up and bits 29:28 the speed; bit 27 selects a second meaning on some MAC
    // types. 0x78000000 is 2.5 Gb/s on 0x1563, while 0x10FB ignores bit 27 and reports 10 Gb/s.
    // The row with 0x38000000 shows that the speed is decoded even when the link is down.
    const Case cases[] = {
        {0x1563, 0x70000000, true, VARN_LINK_SPEED_10GB_FULL},
        {0x1563, 0x78000000, true, VARN_LINK_SPEED_2_5GB_FULL},
        {0x10FB, 0x78000000, true, VARN_LINK_SPEED_10GB_FULL},
        {0x15AB, 0x38000000, false, VARN_LINK_SPEED_2_5GB_FULL},
        {0x1563, 0x58000000, true, VARN_LINK_SPEED_5GB_FULL},
        {0x15AB, 0x58000000, true, VARN_LINK_SPEED_100_FULL},
        {0x10FB, 0x60000000, true, VARN_LINK_SPEED_1GB_FULL},
        {0x15E4, 0x40000000, true, VARN_LINK_SPEED_10_FULL},
        {0x15C8, 0x40000000, true, VARN_LINK_SPEED_UNKNOWN},
    };
    for (const Case& c : cases) {
        InstallGeneric(c.device);
        device_->Set(VARN_LINKS, c.links);
        uint32_t speed = 0xFFFF;
        // Both outputs start at values that differ from the expected ones, so a result that is not
        // written fails the test.
        bool up = !c.up;
        EXPECT_EQ(varn_check_mac_link_generic(&hw_, &speed, &up, false), 0);
        EXPECT_EQ(up, c.up) << std::hex << c.device << " " << c.links;
        EXPECT_EQ(speed, c.speed) << std::hex << c.device << " " << c.links;
    }
}

TEST_F(LinkTest, LinksIsReadTwiceAndAChangeIsReported) {
    InstallGeneric(0x10FB);
    // The script supplies one value for each read of the register. The link state comes from the
    // second, where bit 30 is set.
    device_->links_script = {0x30000000, 0x70000000};
    uint32_t speed = 0;
    bool up = false;
    EXPECT_EQ(varn_check_mac_link_generic(&hw_, &speed, &up, false), 0);
    EXPECT_TRUE(up);
    EXPECT_EQ(Reads(VARN_LINKS), 2u);
    EXPECT_TRUE(Logged("varn_check_mac_link_generic: LINKS changed from 30000000 to 70000000\n"));
}

TEST_F(LinkTest, WaitingCheckPollsUntilTheLinkComesUpOrTheTimeRunsOut) {
    InstallGeneric(0x10FB);
    uint32_t speed = 0;
    bool up = true;
    const uint64_t start = Now();
    EXPECT_EQ(varn_check_mac_link_generic(&hw_, &speed, &up, true), 0);
    EXPECT_FALSE(up);
    // Two initial reads are followed by 90 polls, 100 ms apart, which makes at least 9 seconds of
    // model time. Running out of time is not an error: the call returns 0 with the link down.
    EXPECT_EQ(Reads(VARN_LINKS), 2u + 90u);
    EXPECT_GE(Now() - start, 90u * 100'000'000ull);

    // The first two zeros serve the initial reads and the next two the first polls. The third poll
    // sees the link and ends the wait.
    device_->links_script = {0, 0, 0, 0, 0x70000000};
    EXPECT_EQ(varn_check_mac_link_generic(&hw_, &speed, &up, true), 0);
    EXPECT_TRUE(up);
    EXPECT_EQ(speed, VARN_LINK_SPEED_10GB_FULL);
}

TEST_F(LinkTest, CrosstalkFixReportsNoLinkWithoutAModule) {
    struct Case {
        uint16_t device;
        uint32_t esdp;
        bool up;
    };
    // The module-present pin depends on the device: bit 2 for 0x10FB and bit 0 for 0x15AB. The
    // 0x1563 device has none here, so it reports no link even with all four pins high.
    const Case cases[] = {{0x10FB, 0, false}, {0x10FB, 0x4, true}, {0x15AB, 0x1, true},
                          {0x15AB, 0x4, false}, {0x1563, 0xF, false}};
    g_media = varn_media_type_fiber;
    for (const Case& c : cases) {
        InstallGeneric(c.device);
        hw_.mac.ops.get_media_type = Media;
        hw_.need_crosstalk_fix = true;
        device_->Set(VARN_ESDP, c.esdp);
        // The register says that the link is up at 10 Gb/s, so a result of no link can only come
        // from the presence pin.
        device_->Set(VARN_LINKS, 0x70000000);
        uint32_t speed = 0xFF;
        bool up = !c.up;
        EXPECT_EQ(varn_check_mac_link_generic(&hw_, &speed, &up, false), 0);
        EXPECT_EQ(up, c.up) << std::hex << c.device << " " << c.esdp;
        if (!c.up) {
            EXPECT_EQ(speed, VARN_LINK_SPEED_UNKNOWN);
            // The pin is looked at first, and without a module the link register is not read at
            // all.
            EXPECT_EQ(Reads(VARN_LINKS), 0u);
        }
    }
}

TEST_F(LinkTest, MultispeedFibreWithNeitherSpeedLinkingTriesTenGigabitOnceMore) {
    InstallGeneric(0x10FB);
    g_media = varn_media_type_fiber_qsfp;
    g_setup_speeds.clear();
    hw_.phy.media_type = varn_media_type_fiber_qsfp;
    hw_.mac.ops.get_link_capabilities = BothSpeeds;
    hw_.mac.ops.setup_mac_link = RecordSetup;
    EXPECT_EQ(varn_setup_mac_link_multispeed_fiber(&hw_, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL, false),
              0);
    // Neither speed brings up the link, so after 10 and 1 Gb/s the highest one is tried once more
    // by itself. The third entry is that retry, and it does not start another.
    EXPECT_EQ(g_setup_speeds, (std::vector<uint32_t>{VARN_LINK_SPEED_10GB_FULL, VARN_LINK_SPEED_1GB_FULL,
                                                     VARN_LINK_SPEED_10GB_FULL}));
    // The advertised speeds are those the caller asked for, not the single speed used in the final
    // retry.
    EXPECT_EQ(hw_.phy.autoneg_advertised, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL);

    // A link at 10 Gb/s ends the set-up there.
    g_setup_speeds.clear();
    device_->Set(VARN_LINKS, 0x70000000);
    EXPECT_EQ(varn_setup_mac_link_multispeed_fiber(&hw_, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL, false),
              0);
    EXPECT_EQ(g_setup_speeds, (std::vector<uint32_t>{VARN_LINK_SPEED_10GB_FULL}));

    // Only 1 Gb/s asked and no link: one attempt, no retry.
    g_setup_speeds.clear();
    device_->Set(VARN_LINKS, 0);
    EXPECT_EQ(varn_setup_mac_link_multispeed_fiber(&hw_, VARN_LINK_SPEED_1GB_FULL, false), 0);
    EXPECT_EQ(g_setup_speeds, (std::vector<uint32_t>{VARN_LINK_SPEED_1GB_FULL}));
    EXPECT_EQ(hw_.phy.autoneg_advertised, VARN_LINK_SPEED_1GB_FULL);
}

TEST_F(LinkTest, SoftRateSelectRefusesOtherSpeedsAndReportsI2cFailures) {
    InstallGeneric(0x10FB);
    // The function returns nothing, so its failures can be seen only in the log.
    varn_set_soft_rate_select_speed(&hw_, VARN_LINK_SPEED_100_FULL);
    EXPECT_TRUE(Logged("varn_set_soft_rate_select_speed: Invalid fixed module speed\n"));
    varn_set_soft_rate_select_speed(&hw_, VARN_LINK_SPEED_10GB_FULL);  // no I2C master yet
    EXPECT_TRUE(Logged("varn_set_soft_rate_select_speed: Failed to read Rx Rate Select RS0\n"));
}

TEST_F(LinkTest, SetupFcRefusesRxPauseUnderStrictIeeeAndMapsTheDefault) {
    InstallGeneric(0x10FB);
    hw_.phy.media_type = varn_media_type_fiber;
    hw_.fc.strict_ieee = true;
    hw_.fc.requested_mode = varn_fc_rx_pause;
    EXPECT_EQ(varn_setup_fc_generic(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
    // The refusal comes before the advertisement register is written, so a rejected mode leaves
    // the hardware as it was.
    EXPECT_EQ(Writes(VARN_PCS1GANA), 0u);

    hw_.fc.requested_mode = varn_fc_default;
    // The time-out bit is set beforehand so that the check below can see it cleared.
    device_->Set(VARN_PCS1GLCTL, 0x00040000);
    EXPECT_EQ(varn_setup_fc_generic(&hw_), 0);
    // The default is replaced in the structure itself, so later calls see varn_fc_full as the
    // requested mode.
    EXPECT_EQ(hw_.fc.requested_mode, varn_fc_full);
    // Full flow control advertises both pause bits: 0x80 + 0x100 = 0x180.
    EXPECT_EQ(device_->Peek(VARN_PCS1GANA), 0x180u);
    EXPECT_EQ(device_->Peek(VARN_PCS1GLCTL), 0u);  // strict IEEE: no autonegotiation time-out

    // A value outside the known modes gives the configuration error, which is distinct from the
    // error for a mode that is known but not allowed.
    hw_.fc.requested_mode = 7;
    EXPECT_EQ(varn_setup_fc_generic(&hw_), VARN_ERR_CONFIG);
}

TEST_F(LinkTest, SetupFcAdvertisesPauseByModeAndMedium) {
    struct Case {
        uint16_t device;
        uint32_t media;
        uint32_t mode;
        uint32_t pcs;
        uint32_t autoc;
    };
    // In the PCS register 0x80 is symmetric and 0x100 asymmetric pause; in AUTOC they are
    // 0x10000000 and 0x20000000. On backplane the AUTOC bits follow the mode and 0x1000 is set as
    // well, while on fibre AUTOC keeps its starting value.
    const Case cases[] = {
        {0x10FB, varn_media_type_fiber, varn_fc_none, 0x000, 0x30000000},
        {0x10FB, varn_media_type_fiber, varn_fc_tx_pause, 0x100, 0x30000000},
        {0x10FB, varn_media_type_backplane, varn_fc_full, 0x180, 0x30001000},
        {0x10FB, varn_media_type_backplane, varn_fc_tx_pause, 0x100, 0x20001000},
        {0x10FB, varn_media_type_backplane, varn_fc_none, 0x000, 0x00001000},
        {0x1560, varn_media_type_fiber, varn_fc_full, 0x080, 0x30000000},  // the Q502 keeps the PCS register
    };
    for (const Case& c : cases) {
        InstallGeneric(c.device);
        hw_.phy.media_type = c.media;
        hw_.fc.requested_mode = c.mode;
        // Both registers start with pause bits set, so modes that need them cleared are tested
        // too.
        device_->Set(VARN_PCS1GANA, 0x80);
        device_->Set(VARN_AUTOC, 0x30000000);
        EXPECT_EQ(varn_setup_fc_generic(&hw_), 0);
        EXPECT_EQ(device_->Peek(VARN_PCS1GANA), c.pcs) << c.media << " " << c.mode;
        EXPECT_EQ(device_->Peek(VARN_AUTOC), c.autoc) << c.media << " " << c.mode;
    }
}

TEST_F(LinkTest, FcEnableChecksPauseTimeAndWaterMarks) {
    InstallGeneric(0x10FB);
    hw_.fc.requested_mode = varn_fc_full;
    hw_.fc.current_mode = varn_fc_full;
    hw_.fc.pause_time = 0;
    EXPECT_EQ(varn_fc_enable_generic(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
    hw_.fc.pause_time = 0x680;
    // Class 2 is used to show that the check is not limited to the first class. The low mark must
    // lie below the high mark, so equal marks are refused.
    hw_.fc.high_water[2] = 0x40;
    hw_.fc.low_water[2] = 0x40;
    EXPECT_EQ(varn_fc_enable_generic(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(Logged("varn_fc_enable_generic: Invalid water mark configuration\n"));
    // A low mark of zero is refused as well when the class has a high mark.
    hw_.fc.low_water[2] = 0;
    EXPECT_EQ(varn_fc_enable_generic(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
    // All three refusals come before any programming, so the receive control register has not been
    // written.
    EXPECT_EQ(Writes(VARN_MFLCN), 0u);

    // Receive-pause-only ignores the marks.
    hw_.fc.current_mode = varn_fc_rx_pause;
    hw_.fc.requested_mode = varn_fc_rx_pause;
    EXPECT_EQ(varn_fc_enable_generic(&hw_), 0);
}

TEST_F(LinkTest, FcEnableProgramsPauseRegistersForTheMode) {
    InstallGeneric(0x10FB);
    hw_.fc.pause_time = 0x680;
    hw_.fc.requested_mode = varn_fc_full;
    hw_.fc.high_water[0] = 0x60;
    hw_.fc.low_water[0] = 0x50;
    // Gives class 1 a buffer size of its own, because its high threshold is worked out from this
    // register when it has no high mark.
    device_->Set(VARN_RXPBSIZE_BASE + 4, 0x20000);
    // Starting with the low twelve bits set shows that old bits are cleared and not merely added
    // to: only 0x00B remains.
    device_->Set(VARN_MFLCN, 0xFFF);
    EXPECT_EQ(varn_fc_enable_generic(&hw_), 0);  // link down: the requested mode applies
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_full);
    EXPECT_FALSE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(device_->Peek(VARN_MFLCN), 0x00Bu);
    EXPECT_EQ(device_->Peek(VARN_FCCFG), 0x8u);
    // Water marks are in units of 1024 bytes, so 0x50 << 10 is 0x14000; bit 31 enables the
    // threshold.
    EXPECT_EQ(device_->Peek(VARN_FCRTL_BASE), (0x50u << 10) | 0x80000000u);
    EXPECT_EQ(device_->Peek(VARN_FCRTH_BASE), (0x60u << 10) | 0x80000000u);
    // A class without a high mark: its high threshold from its buffer size.
    EXPECT_EQ(device_->Peek(VARN_FCRTL_BASE + 4), 0u);
    // Without a mark the high threshold is the buffer size less 0x6000, here 0x1A000, and bit 31
    // stays clear.
    EXPECT_EQ(device_->Peek(VARN_FCRTH_BASE + 4), 0x20000u - 0x6000u);
    // Each register serves two classes, so the pause time 0x680 appears in both halves.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(device_->Peek(VARN_FCTTV_BASE + 4 * i), 0x06800680u);
    // The refresh value is half the pause time: 0x680 / 2 = 0x340.
    EXPECT_EQ(device_->Peek(VARN_FCRTV), 0x340u);

    // Receive pause only: no transmit pause, every high threshold from the buffer.
    hw_.fc.requested_mode = varn_fc_rx_pause;
    EXPECT_EQ(varn_fc_enable_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_MFLCN), 0x00Bu);
    EXPECT_EQ(device_->Peek(VARN_FCCFG), 0u);
    // Class 0 still has its marks, but without transmit pause they are not used: 0x80000 - 0x6000
    // = 0x7A000.
    EXPECT_EQ(device_->Peek(VARN_FCRTH_BASE), 0x80000u - 0x6000u);

    hw_.fc.requested_mode = 9;
    EXPECT_EQ(varn_fc_enable_generic(&hw_), VARN_ERR_CONFIG);
}

TEST_F(LinkTest, DefaultModeEnablesBothPauseDirections) {
    InstallGeneric(0x10FB);
    hw_.phy.media_type = varn_media_type_fiber;
    hw_.fc.requested_mode = varn_fc_default;
    hw_.fc.pause_time = 0x100;
    // The set-up has to run first, because it turns the default mode into full; the enable step
    // then applies that requested mode while the link is down.
    ASSERT_EQ(varn_setup_fc_generic(&hw_), 0);
    EXPECT_EQ(varn_fc_enable_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_MFLCN) & 0x8, 0x8u);
    EXPECT_EQ(device_->Peek(VARN_FCCFG) & 0x8, 0x8u);
}

TEST_F(LinkTest, ResolutionOfBothAdvertisements) {
    InstallGeneric(0x10FB);
    constexpr uint32_t S = 0x80;
    constexpr uint32_t A = 0x100;
    struct Case {
        uint32_t local;
        uint32_t partner;
        uint32_t requested;
        int32_t status;
        uint32_t mode;
    };
    // Two symmetric sides give full if full was requested, otherwise receive pause only. One-way
    // pause needs both asymmetric bits and one symmetric bit, and the side with the symmetric bit
    // receives. A side that advertises zero fails, while 0x200 is nonzero without pause bits and
    // resolves to none.
    const Case cases[] = {
        {S | A, S | A, varn_fc_full, 0, varn_fc_full},
        {S | A, S, varn_fc_rx_pause, 0, varn_fc_rx_pause},  // both symmetric, receive only asked
        {S, S, varn_fc_tx_pause, 0, varn_fc_rx_pause},
        {S | A, A, varn_fc_full, 0, varn_fc_rx_pause},
        {S, A, varn_fc_full, 0, varn_fc_none},
        {A, S | A, varn_fc_full, 0, varn_fc_tx_pause},
        {A, S, varn_fc_full, 0, varn_fc_none},
        {A, A, varn_fc_full, 0, varn_fc_none},
        {0x200, S | A, varn_fc_full, 0, varn_fc_none},
        {0, S | A, varn_fc_full, VARN_ERR_FC_NOT_NEGOTIATED, 99},
        {S | A, 0, varn_fc_full, VARN_ERR_FC_NOT_NEGOTIATED, 99},
    };
    for (const Case& c : cases) {
        hw_.fc.requested_mode = c.requested;
        // 99 is not a mode, so finding it afterwards proves that a failed negotiation leaves
        // current_mode alone.
        hw_.fc.current_mode = 99;
        EXPECT_EQ(varn_negotiate_fc(&hw_, c.local, c.partner, S, A, S, A), c.status);
        EXPECT_EQ(hw_.fc.current_mode, c.mode) << std::hex << c.local << " " << c.partner;
    }
}

TEST_F(LinkTest, FibreAutonegotiationAtOneGigabit) {
    InstallGeneric(0x10FB);
    hw_.phy.media_type = varn_media_type_fiber;
    hw_.fc.requested_mode = varn_fc_full;
    device_->Set(VARN_LINKS, 0x60000000);  // up at 1 Gb/s
    device_->Set(VARN_PCS1GANA, 0x180);
    device_->Set(VARN_PCS1GANLP, 0x100);
    // 0x50000 is the completion bit 0x10000 together with the time-out bit 0x40000. The time-out
    // wins, and the requested mode is used.
    device_->Set(VARN_PCS1GLSTA, 0x50000);  // complete but timed out
    varn_fc_autoneg(&hw_);
    EXPECT_FALSE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_full);
    EXPECT_TRUE(Logged("varn_fc_autoneg_fiber: Auto-Negotiation did not complete or timed out\n"));

    // Now only completion is set. The local side advertises both bits (0x180) and the partner only
    // the asymmetric one (0x100), so this side may only receive pause.
    device_->Set(VARN_PCS1GLSTA, 0x10000);
    varn_fc_autoneg(&hw_);
    EXPECT_TRUE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_rx_pause);

    // At 10 Gb/s fibre does not negotiate pause.
    device_->Set(VARN_LINKS, 0x70000000);
    varn_fc_autoneg(&hw_);
    // The flag was true after the previous call, so this also shows that it is cleared when
    // nothing is negotiated.
    EXPECT_FALSE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_full);

    hw_.fc.disable_fc_autoneg = true;
    varn_fc_autoneg(&hw_);
    EXPECT_TRUE(Logged("varn_fc_autoneg: Flow control autoneg is disabled\n"));
}

TEST_F(LinkTest, BackplaneAutonegotiationNeedsCompletionAndAnEnabledPartner) {
    InstallGeneric(0x10FB);
    hw_.phy.media_type = varn_media_type_backplane;
    hw_.fc.requested_mode = varn_fc_full;
    device_->Set(VARN_AUTOC, 0x30000000);
    // In the partner's word 0x400 is symmetric and 0x800 asymmetric pause. These positions differ
    // from AUTOC, where the local bits are 0x10000000 and 0x20000000.
    device_->Set(VARN_ANLP1, 0x400);
    device_->Set(VARN_LINKS, 0x70000000);
    EXPECT_EQ(varn_fc_autoneg_backplane(&hw_), VARN_ERR_FC_NOT_NEGOTIATED);
    EXPECT_TRUE(Logged("varn_fc_autoneg_backplane: Auto-Negotiation did not complete\n"));
    // Bit 31 marks autonegotiation as complete. Setting it moves the failure on to the next check,
    // the partner's own enable bit.
    device_->Set(VARN_LINKS, 0xF0000000);
    EXPECT_EQ(varn_fc_autoneg_backplane(&hw_), VARN_ERR_FC_NOT_NEGOTIATED);
    EXPECT_TRUE(Logged("varn_fc_autoneg_backplane: Link partner is not AN enabled\n"));
    // Bit 0x40 says that the partner has autonegotiation enabled. Both sides are now symmetric and
    // full was requested, so the result is full.
    device_->Set(VARN_LINKS2, 0x40);
    varn_fc_autoneg(&hw_);
    EXPECT_TRUE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_full);

    // Other MAC types do not look at the partner's enable.
    InstallGeneric(0x15AB);
    hw_.phy.media_type = varn_media_type_backplane;
    hw_.fc.requested_mode = varn_fc_full;
    device_->Set(VARN_AUTOC, 0x30000000);
    // VARN_LINKS2 is left alone on this device. The partner offers only asymmetric pause against
    // both bits on the local side, which gives receive pause.
    device_->Set(VARN_ANLP1, 0x800);
    device_->Set(VARN_LINKS, 0xF0000000);
    EXPECT_EQ(varn_fc_autoneg_backplane(&hw_), 0);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_rx_pause);
}

TEST_F(LinkTest, AutonegotiationCapabilityByMediumAndDevice) {
    struct Case {
        uint16_t device;
        uint32_t media;
        uint32_t links;
        bool supported;
    };
    // On fibre the answer depends on the link: 0x10FB supports it with the link down or at 1 Gb/s,
    // but not at 10 Gb/s. Copper and backplane depend on the device. Other media values, such as
    // 6, are refused.
    const Case cases[] = {
        {0x10FB, varn_media_type_fiber, 0, true},
        {0x10FB, varn_media_type_fiber, 0x60000000, true},
        {0x10FB, varn_media_type_fiber, 0x70000000, false},
        {0x15C4, varn_media_type_fiber, 0, false},
        {0x15CE, varn_media_type_fiber_qsfp, 0, false},
        {0x10FA, varn_media_type_copper, 0, true},
        {0x15E5, varn_media_type_copper, 0, true},
        {0x10FB, varn_media_type_copper, 0, false},
        {0x10FB, varn_media_type_backplane, 0, true},
        {0x15B0, varn_media_type_backplane, 0, false},
        {0x10FB, varn_media_type_unknown, 0, false},
        {0x10FB, 6, 0, false},
    };
    for (const Case& c : cases) {
        InstallGeneric(c.device);
        hw_.phy.media_type = c.media;
        device_->Set(VARN_LINKS, c.links);
        EXPECT_EQ(varn_device_supports_autoneg_fc(&hw_), c.supported) << std::hex << c.device << " " << c.media;
    }
    // The device number is printed in hexadecimal; this line comes from the refused backplane
    // case.
    EXPECT_TRUE(Logged("varn_device_supports_autoneg_fc: Device 15b0 does not support flow control autoneg\n"));
}

TEST_F(LinkTest, CopperWithoutAutonegotiationFallsBackToTheRequestedMode) {
    InstallGeneric(0x10FB);  // not on the copper list
    hw_.phy.media_type = varn_media_type_copper;
    hw_.fc.requested_mode = varn_fc_tx_pause;
    device_->Set(VARN_LINKS, 0x70000000);
    // The link is up, so the fallback comes from the missing support for this device on copper and
    // not from a link that is down.
    varn_fc_autoneg(&hw_);
    EXPECT_FALSE(hw_.fc.fc_was_autonegged);
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_tx_pause);
}

}  // namespace
}  // namespace tengigabit_test
