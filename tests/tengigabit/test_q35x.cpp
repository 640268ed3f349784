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

}  // namespace
}  // namespace tengigabit_test
