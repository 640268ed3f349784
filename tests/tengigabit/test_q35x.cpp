// The Q351 and Q352 operation tables over the model: resets, AUTOC handling,
// VLAN and pool filters, flow control, link capabilities, smart speed, the
// protected AUTOC write; and the PF side of the mailbox.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace q35x_cases {

constexpr uint32_t kCtrlMacReset = 1u << 26;
constexpr uint32_t kCtrlLinkReset = 1u << 3;
constexpr uint32_t kAutoc = 0x042A0;
constexpr uint32_t kLinks = 0x042A4;
constexpr uint32_t kRal1 = 0x05408;
constexpr uint32_t kLinksUp1g = 1u << 30;
constexpr uint32_t kLinksUp10g = (1u << 30) | (1u << 29);

class Q35xTest : public TengigabitTest {
protected:
    // A device of the given ID through the MAC type's own initialiser.
    void InstallMac(uint16_t device_id, Config config = {}, uint8_t revision = 1) {
        Install(std::move(config), device_id);
        hw_.revision_id = revision;
        ASSERT_EQ(varn_init_shared_code(&hw_), 0);
    }

    // NVM that says the link firmware runs: word 0x0F -> 0x100, 0x102 ->
    // 0x110, 0x111 bit 15.
    static std::vector<uint16_t> LinkFirmwareImage() {
        std::vector<uint16_t> image(0x200, 0);
        image[0x0F] = 0x100;
        image[0x102] = 0x110;
        image[0x111] = 0x8000;
        return image;
    }
};

TEST_F(Q35xTest, Q351RevisionZeroResetsTenTimesWithoutPhyInitOrAddresses) {
    InstallMac(0x10B6, {}, 0);
    EXPECT_EQ(hw_.mac.ops.reset_hw, varn_reset_hw_rev_0_q351);
    ASSERT_EQ(varn_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->resets, 10u);
    EXPECT_EQ(Writes(kRal1), 0u) << "no receive-address initialisation";

    InstallMac(0x10B6, {}, 1);
    EXPECT_EQ(hw_.mac.ops.reset_hw, varn_reset_hw_q351);
    ASSERT_EQ(varn_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->resets, 1u);
    EXPECT_GT(Writes(kRal1), 0u);
}

TEST_F(Q35xTest, Q351FirstResetStoresAutocAndLaterOnesRestoreIt) {
    InstallMac(0x10B6);
    device_->Set(kAutoc, 0xC0008000u);
    ASSERT_EQ(varn_reset_hw(&hw_), 0);
    EXPECT_TRUE(hw_.mac.orig_link_settings_stored);
    EXPECT_EQ(hw_.mac.orig_autoc, 0xC0008000u);
    device_->Set(kAutoc, 0x2000);
    ASSERT_EQ(varn_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->Peek(kAutoc), 0xC0008000u);
}

TEST_F(Q35xTest, Q351VlanFilterAndPools) {
    InstallMac(0x10B6);
    const uint32_t writes = device_->counters.writes.size();
    EXPECT_EQ(varn_set_vfta(&hw_, 4096, 1, true, false), VARN_ERR_PARAM);
    EXPECT_EQ(varn_set_vfta(&hw_, 100, 16, true, false), VARN_ERR_PARAM) << "a pool wider than its nibble";
    EXPECT_EQ(device_->counters.writes.size(), writes) << "nothing was written";
    // VLAN 4095: table 3, word 127, nibble 7; VFTA word 127 bit 31.
    const uint32_t pools = 0x0A200 + 3 * 0x200 + 4 * 127;
    device_->Set(pools, 0x01234567);
    ASSERT_EQ(varn_set_vfta(&hw_, 4095, 0xA, true, false), 0);
    EXPECT_EQ(device_->Peek(pools), 0xA1234567u) << "the neighbours' pools stay";
    EXPECT_EQ(device_->Peek(0x0A000 + 4 * 127), 0x80000000u);

    const uint32_t rah3 = 0x05404 + 8 * 3;
    device_->Set(rah3, 0x80001234u);
    const uint32_t before = Writes(rah3);
    EXPECT_EQ(varn_clear_quplex(&hw_, 3, 0), 0);
    EXPECT_EQ(Writes(rah3), before) << "a pool already clear is not written";
    EXPECT_EQ(varn_set_quplex(&hw_, 3, 0x15), 0);
    EXPECT_EQ(device_->Peek(rah3), 0x80141234u);
    EXPECT_EQ(varn_set_quplex(&hw_, 16, 1), VARN_ERR_INVALID_ARGUMENT);
}

TEST_F(Q35xTest, Q351FlowControl) {
    InstallMac(0x10B6);
    hw_.fc.pause_time = 0;
    EXPECT_EQ(varn_fc_enable(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);

    hw_.fc.pause_time = 0x680;
    hw_.fc.requested_mode = varn_fc_full;
    hw_.fc.current_mode = varn_fc_full;
    hw_.fc.high_water[0] = 0x20;
    hw_.fc.low_water[0] = 0x10;
    hw_.fc.disable_fc_autoneg = true;
    device_->Set(kLinks, kLinksUp1g);
    ASSERT_EQ(varn_fc_enable(&hw_), 0);
    EXPECT_EQ(hw_.fc.requested_mode, varn_fc_tx_pause) << "full pause turns into transmit pause at 1 Gb/s";
    EXPECT_EQ(hw_.fc.current_mode, varn_fc_tx_pause);
    EXPECT_EQ(device_->Peek(0x03220), (0x10u << 10) | 0x80000000u);
    EXPECT_EQ(device_->Peek(0x03260), (0x20u << 10) | 0x80000000u);
    EXPECT_EQ(device_->Peek(0x03228), 0u) << "a class without a high mark is cleared";
    EXPECT_EQ(device_->Peek(0x032A0), 0x340u);

    hw_.fc.low_water[0] = 0x20;
    EXPECT_EQ(varn_fc_enable(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
}

TEST_F(Q35xTest, Q351PhysicalLayerAndCapabilities) {
    struct Case {
        uint16_t device;
        uint32_t autoc;
        uint64_t layer;
    };
    for (const Case& c : {Case{0x10F1, 0xC000C000u, 0x8}, Case{0x10B6, 0xC000C000u, 0x280},
                          Case{0x10B6, 0x00002100u, 0x100}, Case{0x10B6, 0x00004200u, 0x200}}) {
        InstallMac(c.device);
        device_->Set(kAutoc, c.autoc);
        EXPECT_EQ(varn_get_supported_physical_layer(&hw_), c.layer) << std::hex << c.device << " " << c.autoc;
    }
    uint32_t speed = 0;
    bool autoneg = false;
    device_->Set(kAutoc, 0xA000);
    EXPECT_EQ(varn_get_link_capabilities(&hw_, &speed, &autoneg), VARN_ERR_LINK_SETUP);
    device_->Set(kAutoc, 0x80008000u);
    ASSERT_EQ(varn_get_link_capabilities(&hw_, &speed, &autoneg), 0);
    EXPECT_EQ(speed, VARN_LINK_SPEED_10GB_FULL);
    EXPECT_TRUE(autoneg);
}

TEST_F(Q35xTest, Q352CapabilitiesFollowModuleAndBoard) {
    InstallMac(0x10FB);
    uint32_t speed = 0;
    bool autoneg = false;
    device_->Set(kAutoc, 0x2000);
    hw_.phy.sfp_type = varn_sfp_type_1g_cu_core0;
    ASSERT_EQ(varn_get_link_capabilities(&hw_, &speed, &autoneg), 0);
    EXPECT_EQ(speed, VARN_LINK_SPEED_1GB_FULL);
    EXPECT_TRUE(autoneg) << "a 1 Gb/s module autonegotiates whatever AUTOC says";

    hw_.phy.sfp_type = varn_sfp_type_srlr_core0;
    hw_.phy.multispeed_fiber = true;
    for (const uint32_t media : {varn_media_type_fiber, varn_media_type_fiber_qsfp}) {
        hw_.phy.media_type = media;
        ASSERT_EQ(varn_get_link_capabilities(&hw_, &speed, &autoneg), 0);
        EXPECT_EQ(speed, VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL);
        EXPECT_EQ(autoneg, media != varn_media_type_fiber_qsfp);
    }
}

// Without KR the second phase never starts: fewer link checks than with it.
TEST_F(Q35xTest, Q352SmartSpeedWithoutKrSkipsItsSecondPhase) {
    uint32_t checks[2] = {};
    for (const bool kr : {false, true}) {
        InstallMac(0x10F8);
        device_->Set(kAutoc, 0x8000u | 0x80000000u | (kr ? 0x10000u : 0u));
        device_->Set(0x042B0, 0x10000);  // autonegotiation under way
        const uint32_t before = Reads(kLinks);
        EXPECT_EQ(varn_setup_mac_link_smartspeed(&hw_, VARN_LINK_SPEED_10GB_FULL, false), 0);
        EXPECT_FALSE(hw_.phy.smart_speed_active);
        checks[kr ? 1 : 0] = Reads(kLinks) - before;
    }
    EXPECT_GT(checks[1], checks[0]) << "only KR brings the second phase's polls";
}

// With link firmware running the lock a caller took is given back even when
// manageability vetoes the write.
TEST_F(Q35xTest, Q352ProtectedAutocWriteAlwaysReleasesTheLock) {
    Config config;
    config.nvm_image = LinkFirmwareImage();
    InstallMac(0x10F8, std::move(config));
    device_->Set(kAutoc, 0x1234);
    bool locked = false;
    uint32_t autoc = 0;
    ASSERT_EQ(hw_.mac.ops.prot_autoc_read(&hw_, &locked, &autoc), 0);
    EXPECT_TRUE(locked);
    EXPECT_EQ(device_->sw_fw_sync() & 0x8u, 0x8u);
    device_->Set(0x042D0, 1);  // the manageability veto
    EXPECT_EQ(hw_.mac.ops.prot_autoc_write(&hw_, 0x5678, true), 0);
    EXPECT_EQ(device_->Peek(kAutoc), 0x1234u);
    EXPECT_EQ(device_->sw_fw_sync() & 0x8u, 0u);

    device_->Set(0x042D0, 0);
    EXPECT_EQ(hw_.mac.ops.prot_autoc_write(&hw_, 0x5678, false), 0);
    EXPECT_EQ(device_->Peek(kAutoc), 0x5678u | 0x1000u) << "written, then the pipeline restarted";
    EXPECT_EQ(device_->sw_fw_sync(), 0u);
    device_->faults.autoneg_never = true;
    EXPECT_EQ(hw_.mac.ops.prot_autoc_write(&hw_, 0x5678, false), VARN_ERR_RESET_FAILED);
    EXPECT_TRUE(Logged("varn_reset_pipeline_q352: auto negotiation not completed\n"));
}

TEST_F(Q35xTest, Q352ResetBitFollowsTheLinkAndASanAddressTakesAReceiveAddress) {
    std::vector<uint16_t> image(0x200, 0xFFFF);
    image[0x28] = 0x100;  // SAN addresses: port 0 at 0x100
    image[0x100] = 0x1B00;
    image[0x101] = 0x0021;
    image[0x102] = 0x5A00;
    Config config;
    config.nvm_image = image;
    InstallMac(0x10F8, std::move(config));
    for (const uint32_t links : {kLinksUp10g, 0u}) {
        device_->Set(kLinks, links);
        varn_reset_hw(&hw_);
        EXPECT_EQ(device_->last_reset, links != 0 ? kCtrlMacReset : kCtrlLinkReset) << links;
    }
    EXPECT_EQ(hw_.mac.num_rar_entries, 127u);
    EXPECT_EQ(hw_.mac.san_mac_rar_index, 127u);
    hw_.force_full_reset = true;
    device_->Set(kLinks, kLinksUp10g);
    varn_reset_hw(&hw_);
    EXPECT_EQ(device_->last_reset, kCtrlLinkReset);
}

// An initialisation list that ends at once writes nothing to CORECTL, yet
// the link restarts in 10 Gb/s serial mode.
TEST_F(Q35xTest, Q352EmptySfpSequenceStillRestartsTheLink) {
    std::vector<uint16_t> image(0x200, 0);
    image[0x2B] = 0x100;  // the list: SFP type 1 -> data at 0x110
    image[0x101] = varn_sfp_type_sr;
    image[0x102] = 0x110;
    image[0x103] = 0xFFFF;
    image[0x111] = 0xFFFF;
    Config config;
    config.nvm_image = image;
    InstallMac(0x10FB, std::move(config));
    hw_.eeprom.type = varn_eeprom_spi;
    hw_.eeprom.word_size = 0x200;
    hw_.phy.sfp_type = varn_sfp_type_sr;
    hw_.mac.orig_autoc = 0x0000;
    const uint32_t corectl = Writes(0x14F00);
    ASSERT_EQ(hw_.mac.ops.setup_sfp(&hw_), 0);
    EXPECT_EQ(Writes(0x14F00), corectl);
    EXPECT_EQ(device_->Peek(kAutoc) & 0xE000u, 0x6000u);
    EXPECT_EQ(device_->sw_fw_sync(), 0u);
}

TEST_F(Q35xTest, Q352ReadsThroughEerdBelowTheRegisterLimit) {
    InstallMac(0x10FB);
    hw_.eeprom.type = varn_eeprom_spi;
    hw_.eeprom.word_size = 0x8000;
    uint16_t word = 0;
    const uint32_t eerd = device_->counters.eerd_reads;
    ASSERT_EQ(varn_read_eeprom(&hw_, 0x10, &word), 0);
    EXPECT_EQ(device_->counters.eerd_reads, eerd + 1);
    (void)varn_read_eeprom(&hw_, 0x4000, &word);
    hw_.eeprom.type = varn_eeprom_none;
    (void)varn_read_eeprom(&hw_, 0x10, &word);
    EXPECT_EQ(device_->counters.eerd_reads, eerd + 1) << "bit-banged above 0x3FFF and on other parts";
    EXPECT_EQ(hw_.eeprom.ops.get_protected_blocks(&hw_, nullptr, nullptr, 0, nullptr, 0), VARN_ERR_INVALID_ARGUMENT);
}

// ---- The PF side of the mailbox -----------------------------------------------------------

TEST_F(Q35xTest, MailboxSizesAndPostedTimeOut) {
    InstallMac(0x10FB);
    varn_init_mbx_params_pf(&hw_);
    uint32_t message[20];
    for (uint32_t i = 0; i < 20; ++i) message[i] = 0x100 + i;
    EXPECT_EQ(varn_write_mbx(&hw_, message, 17, 2), VARN_ERR_MBX);
    EXPECT_TRUE(Logged("varn_write_mbx: Invalid mailbox message size 17\n"));
    ASSERT_EQ(varn_write_mbx(&hw_, message, 16, 2), 0);
    EXPECT_EQ(device_->vf_mailboxes[2].memory[15], 0x10Fu);
    EXPECT_TRUE(device_->vf_mailboxes[2].to_vf_message);
    EXPECT_FALSE(device_->vf_mailboxes[2].pf_owns) << "sending hands the buffer over";
    EXPECT_EQ(hw_.mbx.stats.msgs_tx, 1u);

    // The VF answers with 16 words of its own and a request.
    for (uint32_t i = 0; i < 16; ++i) device_->vf_mailboxes[2].memory[i] = 0xA00 + i;
    device_->vf_mailboxes[2].VfRequest();
    uint32_t received[20] = {};
    received[16] = 0xDEAD;
    ASSERT_EQ(varn_check_for_msg(&hw_, 2), 0);
    EXPECT_EQ(varn_check_for_msg(&hw_, 2), VARN_ERR_MBX) << "the request was cleared";
    ASSERT_EQ(varn_read_mbx(&hw_, received, 20, 2), 0);
    EXPECT_EQ(received[15], 0xA0Fu);
    EXPECT_EQ(received[16], 0xDEADu) << "at most 16 words";
    EXPECT_TRUE(device_->vf_mailboxes[2].to_vf_ack);

    // Posted operations refuse until a time-out is set; with 1 they check once.
    EXPECT_EQ(varn_read_posted_mbx(&hw_, received, 16, 2), VARN_ERR_MBX);
    hw_.mbx.timeout = 1;
    hw_.mbx.udelay = 1000;
    const uint32_t checks = Reads(0x00710);
    const uint64_t started = Now();
    EXPECT_EQ(varn_read_posted_mbx(&hw_, received, 16, 2), VARN_ERR_MBX);
    EXPECT_EQ(Reads(0x00710), checks + 1);
    EXPECT_LT(Now() - started, 1'000'000u) << "no wait after the only check";
    EXPECT_TRUE(Logged("varn_poll_for_msg: Polling for VF2 mailbox message timedout\n"));

    device_->vf_mailboxes[40].vf_was_reset = true;
    EXPECT_EQ(varn_check_for_rst(&hw_, 40), 0);
    EXPECT_FALSE(device_->vf_mailboxes[40].vf_was_reset);
    EXPECT_EQ(varn_clear_mbx(&hw_, 64), VARN_ERR_PARAM);
    ASSERT_EQ(varn_clear_mbx(&hw_, 2), 0);
    EXPECT_EQ(device_->vf_mailboxes[2].memory[0], 0u);
}

TEST_F(Q35xTest, TheQ351HasNoPfMailbox) {
    InstallMac(0x10B6);
    const varn_mbx_info before = hw_.mbx;
    varn_init_mbx_params_pf(&hw_);
    EXPECT_EQ(std::memcmp(&before, &hw_.mbx, sizeof(before)), 0);
    const size_t accesses = device_->counters.reads.size() + device_->counters.writes.size();
    const uint32_t all = [&] {
        uint32_t n = 0;
        for (const auto& [offset, count] : device_->counters.reads) n += count;
        return n;
    }();
    EXPECT_EQ(varn_check_for_rst_pf(&hw_, 0), VARN_ERR_MBX);
    uint32_t after = 0;
    for (const auto& [offset, count] : device_->counters.reads) after += count;
    EXPECT_EQ(after, all) << "no register was read";
    EXPECT_EQ(device_->counters.reads.size() + device_->counters.writes.size(), accesses);
}


// ---- Lasers, rate select, link start and stop on the Q352 ----------------------------------

constexpr uint32_t kEsdp = 0x00020;
constexpr uint32_t kAutoc2 = 0x042A8;
constexpr uint32_t kMmngc = 0x042D0;

// ESDP bit 3 turns the laser off; bit 13 makes SDP5 an output and bit 5 picks
// 10 Gb/s. The manageability veto keeps the laser on.
TEST_F(Q35xTest, Q352LasersAndRateSelectDriveEsdp) {
    InstallMac(0x10FB);
    constexpr uint32_t kOthers = 0x5A4C0140u;  // bits 3, 5 and 13 clear
    device_->Set(kEsdp, kOthers);
    varn_disable_tx_laser_multispeed_fiber(&hw_);
    EXPECT_EQ(device_->Peek(kEsdp), kOthers | 0x8u);
    varn_enable_tx_laser_multispeed_fiber(&hw_);
    EXPECT_EQ(device_->Peek(kEsdp), kOthers);
    device_->Set(kMmngc, 0x1);
    const uint32_t writes = Writes(kEsdp);
    varn_disable_tx_laser_multispeed_fiber(&hw_);
    EXPECT_EQ(Writes(kEsdp), writes) << "the veto blocks it";
    device_->Set(kMmngc, 0);

    struct Case {
        uint32_t speed;
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {
        {VARN_LINK_SPEED_10GB_FULL, kOthers, kOthers | 0x2020u},
        {VARN_LINK_SPEED_1GB_FULL, kOthers | 0x20u, kOthers | 0x2000u},
        {VARN_LINK_SPEED_100_FULL, kOthers | 0x20u, kOthers | 0x20u},
    };
    for (const Case& c : cases) {
        device_->Set(kEsdp, c.before);
        const uint32_t before = Writes(kEsdp);
        varn_set_hard_rate_select_speed(&hw_, c.speed);
        EXPECT_EQ(device_->Peek(kEsdp), c.after) << std::hex << c.speed;
        EXPECT_EQ(Writes(kEsdp) - before, c.after == c.before ? 0u : 1u) << std::hex << c.speed;
    }
    EXPECT_TRUE(Logged("varn_set_hard_rate_select_speed: Invalid fixed module speed\n"));
}

// The link firmware's version sits two pointers away from word 0x0F and
// must be above 5; only fiber boards ask.
TEST_F(Q35xTest, Q352FirmwareVersionCheckFollowsTwoPointers) {
    struct Case {
        const char* name;
        uint16_t module;     // word 0x0F
        uint16_t parameters; // word module + 4
        uint16_t version;    // word parameters + 7
        uint32_t media;
        int32_t status;
    };
    const Case cases[] = {
        {"version 6", 0x0120, 0x0150, 6, varn_media_type_fiber, 0},
        {"version 5", 0x0120, 0x0150, 5, varn_media_type_fiber, VARN_ERR_EEPROM_VERSION},
        {"no module", 0xFFFF, 0x0150, 6, varn_media_type_fiber, VARN_ERR_EEPROM_VERSION},
        {"no parameters", 0x0120, 0x0000, 6, varn_media_type_fiber, VARN_ERR_EEPROM_VERSION},
        {"copper board", 0x0000, 0x0000, 0, varn_media_type_copper, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image(0x200, 0x2B3C);
        image[0x0F] = c.module;
        if (c.module < 0x1F0) image[c.module + 4] = c.parameters;
        if (c.parameters != 0) image[c.parameters + 7] = c.version;
        Config config;
        config.nvm_image = image;
        InstallMac(0x10FB, std::move(config));
        hw_.eeprom.type = varn_eeprom_spi;
        hw_.eeprom.word_size = 0x200;
        hw_.phy.media_type = c.media;
        EXPECT_EQ(varn_verify_fw_version_q352(&hw_), c.status) << c.name;
    }
}

// In D3 the link goes off (AUTOC2 bits 28 and 30) only when NVM word 1
// asks for it and neither manageability nor wake-up needs it.
TEST_F(Q35xTest, Q352LinkOffInD3) {
    struct Case {
        const char* name;
        uint16_t word1;
        uint32_t firmware_mode;  // FWSM bits 3:1; mode 2 is manageability
        bool wake;
        bool off;
    };
    const Case cases[] = {
        {"asked", 0x7A5E, 0, false, true},
        {"not asked", 0x7A5C, 0, false, false},
        {"manageability", 0x7A5E, 2, false, false},
        {"wake-up", 0x7A5E, 0, true, false},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image(0x200, 0);
        image[0x01] = c.word1;
        Config config;
        config.nvm_image = image;
        config.firmware_mode = c.firmware_mode;
        InstallMac(0x10FB, std::move(config));
        hw_.eeprom.type = varn_eeprom_spi;
        hw_.eeprom.word_size = 0x200;
        hw_.wol_enabled = c.wake;
        device_->Set(kAutoc2, 0x0A0B0C0Du);
        varn_stop_mac_link_on_d3_q352(&hw_);
        EXPECT_EQ(device_->Peek(kAutoc2), c.off ? 0x5A0B0C0Du : 0x0A0B0C0Du) << c.name;
    }
}

// The link start resets the pipeline (AUTOC written with bit 12) under the
// link firmware's lock when that firmware runs; the lock held elsewhere is
// the answer and nothing is written. Waiting for KX4/KX autonegotiation that
// never completes answers -14.
TEST_F(Q35xTest, Q352LinkStartUnderTheLinkFirmwaresLock) {
    Config config;
    config.nvm_image = LinkFirmwareImage();
    InstallMac(0x10FB, std::move(config));
    hw_.eeprom.type = varn_eeprom_spi;
    hw_.eeprom.word_size = 0x200;
    device_->Set(kAutoc, 0x00002A00u);
    ASSERT_EQ(varn_start_mac_link_q352(&hw_, false), 0);
    EXPECT_EQ(device_->Peek(kAutoc), 0x00003A00u);
    EXPECT_EQ(device_->sw_fw_sync() & 0x8u, 0u) << "the lock given back";

    device_->Set(kAutoc, 0x00002A00u);
    device_->faults.firmware_holds = 0x8;
    const uint32_t writes = Writes(kAutoc);
    EXPECT_EQ(varn_start_mac_link_q352(&hw_, false), VARN_ERR_SWFW_SYNC);
    EXPECT_EQ(Writes(kAutoc), writes);
    device_->faults.firmware_holds = 0;

    device_->Set(kAutoc, 0x00008000u);  // LMS KX4/KX with autonegotiation
    device_->Set(kLinks, 0);
    EXPECT_EQ(varn_start_mac_link_q352(&hw_, true), VARN_ERR_AUTONEG_NOT_COMPLETE);
    EXPECT_TRUE(Logged("varn_start_mac_link_q352: Autoneg did not complete.\n"));
}

// A copper board sets up its PHY's advertisement, restarts the MAC's link
// and answers what the PHY answered, not the MAC's autonegotiation.
TEST_F(Q35xTest, CopperLinkSetUpAdvertisesThroughThePhy) {
    using Setup = int32_t (*)(varn_hw*, uint32_t, bool);
    struct Case {
        uint16_t device;
        Setup setup;
    };
    for (const Case& c : {Case{0x10B6, varn_setup_copper_link_q351}, Case{0x10FB, varn_setup_copper_link_q352}}) {
        sim::tengigabit::PhyConfig phy;
        phy.identifier = 0x12345670;  // a copper PHY of no known make
        phy.abilities = 0x0011;
        Config config;
        config.phys = {phy};
        InstallMac(c.device, std::move(config));
        ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
        device_->Phy(0)->Set(7, 0xC400, 0x8000);
        device_->Set(kAutoc, 0x00008000u);  // KX4/KX autonegotiation that never completes
        device_->Set(kLinks, 0);
        EXPECT_EQ(c.setup(&hw_, VARN_LINK_SPEED_10GB_FULL, true), 0) << std::hex << c.device;
        EXPECT_EQ(device_->Phy(0)->Peek(7, 0x0020) & 0x1000, 0x1000) << "10 Gb/s advertised";
        EXPECT_EQ(device_->Phy(0)->Peek(7, 0xC400) & 0x8000, 0) << "1 Gb/s withdrawn";
        EXPECT_NE(device_->Phy(0)->Peek(7, 0x0000) & 0x0200, 0) << "autonegotiation restarted";
        EXPECT_NE(device_->Peek(kAutoc) & 0x1000u, 0u) << "the MAC's link restarted";
    }
}

// Revision 0 starts without the generic start-up: CTRL_EXT bit 16, 0x02F08
// cleared, every transmit queue's rate limit cleared through RTTDQSEL. (Its
// PCI configuration write goes through the kernel module, which this test
// family's machine runs without: module 3's adapter tests check it.)
TEST_F(Q35xTest, Q352RevisionZeroStartUp) {
    InstallMac(0x10FB, {}, 0);
    ASSERT_EQ(hw_.mac.ops.start_hw, varn_start_hw_rev_0_q352);
    device_->Set(0x00018, 0x00001234u);
    device_->Set(0x02F08, 0x6B7C8D9Eu);
    device_->Set(0x04984, 0x11223344u);
    hw_.adapter_stopped = true;
    const uint32_t selects = Writes(0x04904);
    ASSERT_EQ(varn_start_hw(&hw_), 0);
    EXPECT_EQ(device_->Peek(0x00018), 0x00011234u);
    EXPECT_EQ(device_->Peek(0x02F08), 0u);
    EXPECT_EQ(Writes(0x04904) - selects, hw_.mac.max_tx_queues);
    EXPECT_EQ(device_->Peek(0x04904), hw_.mac.max_tx_queues - 1);
    EXPECT_EQ(device_->Peek(0x04984), 0u);
    EXPECT_FALSE(hw_.adapter_stopped);
}


// ---- The Q502's LEDs and thermal sensor -------------------------------------------------------

// One byte of LEDCTL per LED: blinking clears the mode nibble and sets bit 7,
// forcing the MAC link up (0x4330 bits 0x70001) while the link is down;
// stopping puts mode 4 back and lets the link go.
TEST_F(Q35xTest, Q502LedBlinkForcesTheLinkWhileItBlinks) {
    InstallMac(0x1560);
    constexpr uint32_t kLedctl = 0x00200;
    constexpr uint32_t kMacControl = 0x04330;
    struct Case {
        uint32_t index;
        uint32_t links;
        uint32_t blinking;
        uint32_t forced;
        uint32_t stopped;
    };
    const Case cases[] = {
        {0, 0, 0xCE8D4BC0u, 0x00870101u, 0xCE8D4B44u},
        {2, 0, 0xCE804B4Au, 0x00870101u, 0xCE044B4Au},
        {3, 0, 0xC08D4B4Au, 0x00870101u, 0x448D4B4Au},
        {1, kLinksUp10g, 0xCE8DC04Au, 0x00800100u, 0xCE8D444Au},
    };
    for (const Case& c : cases) {
        device_->Set(kLedctl, 0xCE8D4B4Au);
        device_->Set(kMacControl, 0x00800100u);
        device_->Set(kLinks, c.links);
        ASSERT_EQ(hw_.mac.ops.blink_led_start(&hw_, c.index), 0);
        EXPECT_EQ(device_->Peek(kLedctl), c.blinking) << c.index;
        EXPECT_EQ(device_->Peek(kMacControl), c.forced) << c.index;
        ASSERT_EQ(hw_.mac.ops.blink_led_stop(&hw_, c.index), 0);
        EXPECT_EQ(device_->Peek(kLedctl), c.stopped) << c.index;
        EXPECT_EQ(device_->Peek(kMacControl), 0x00800100u) << c.index;
    }
    device_->Set(kLedctl, 0xCE8D4B4Au);
    EXPECT_EQ(hw_.mac.ops.blink_led_start(&hw_, 4), -5);
    EXPECT_EQ(hw_.mac.ops.blink_led_stop(&hw_, 4), -5);
    EXPECT_EQ(device_->Peek(kLedctl), 0xCE8D4B4Au);
}

// The thresholds come from the PHY's 30.0xC421 and 30.0xC423 high bytes into
// sensor 0, the others cleared; the second port, an older MAC and a sensor
// the firmware did not enable answer before anything is read.
TEST_F(Q35xTest, Q502ThermalThresholdsFromThePhy) {
    struct Case {
        const char* name;
        uint16_t device;
        uint32_t status;  // STATUS bits 3:2: the LAN function
        bool enabled;
        int32_t answer;
    };
    const Case cases[] = {
        {"first port", 0x1560, 0, true, 0},
        {"second port", 0x1560, 0x4, true, VARN_NOT_IMPLEMENTED},
        {"not enabled", 0x1560, 0, false, -36},
        {"older MAC", 0x10FB, 0, true, VARN_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        sim::tengigabit::PhyConfig phy;
        phy.identifier = 0x12345670;
        Config config;
        config.phys = {phy};
        config.function = c.status >> 2;
        InstallMac(c.device, std::move(config));
        ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
        device_->Phy(0)->Set(30, 0xC421, 0x5B17);
        device_->Phy(0)->Set(30, 0xC423, 0x6C28);
        hw_.mac.thermal_sensor_enabled = c.enabled;
        for (varn_thermal_diode_data& sensor : hw_.mac.thermal_sensor_data) sensor = {0x71, 0x72, 0x73, 0x74};
        EXPECT_EQ(varn_init_thermal_sensor_thresh_Q502(&hw_), c.answer) << c.name;
        const varn_thermal_diode_data& first = hw_.mac.thermal_sensor_data[0];
        const varn_thermal_diode_data& third = hw_.mac.thermal_sensor_data[2];
        if (c.answer == 0) {
            EXPECT_EQ(first.location, 1);
            EXPECT_EQ(first.caution_thresh, 0x5B);
            EXPECT_EQ(first.max_op_thresh, 0x6C);
            EXPECT_EQ(third.location, 0);
            EXPECT_EQ(third.caution_thresh, 0);
        } else {
            EXPECT_EQ(first.location, 0x71) << c.name;
            EXPECT_EQ(first.caution_thresh, 0x73) << c.name;
        }
    }
}


// The Q351 copper board 0x150B trusts LINKS only once its PHY's 7.1 shows
// both link (bit 2) and autonegotiation complete (bit 5); it asks 50 times,
// 100 ms apart, and then calls the link down.
TEST_F(Q35xTest, Q351CopperLinkNeedsThePhysWordToo) {
    struct Case {
        uint16_t device;
        uint16_t phy_status;
        bool up;
    };
    for (const Case& c : {Case{0x150B, 0x0024, true}, Case{0x150B, 0x0004, false}, Case{0x150B, 0x0020, false},
                          Case{0x10B6, 0x0004, true}}) {
        sim::tengigabit::PhyConfig phy;
        phy.identifier = 0x12345670;
        Config config;
        config.phys = {phy};
        InstallMac(c.device, std::move(config));
        ASSERT_EQ(varn_identify_phy_generic(&hw_), 0);
        device_->Phy(0)->Set(7, 0x0001, c.phy_status);
        device_->Set(kLinks, kLinksUp10g);
        uint32_t speed = 0;
        bool up = !c.up;
        const uint64_t start = Now();
        const char* message = "varn_validate_link_ready: Link was indicated but link is down\n";
        const size_t before = Occurrences(message);
        ASSERT_EQ(varn_check_link(&hw_, &speed, &up, false), 0);
        EXPECT_EQ(up, c.up) << std::hex << c.device << " " << c.phy_status;
        const bool gave_up = c.device == 0x150B && !c.up;
        EXPECT_EQ(Occurrences(message) - before, gave_up ? 1u : 0u);
        if (gave_up) EXPECT_GE(Now() - start, 49 * 100'000'000ull);
    }
}

}  // namespace
}  // namespace tengigabit_test
