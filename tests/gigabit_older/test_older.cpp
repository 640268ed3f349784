// The older gigabit families over the gigabit model: the Q303's register map
// and flow-control set-up, the Q301 family's NVM geometry, station address,
// PHY adjustments and reset routes, the Q304's bit-banged MDIO and
// workarounds, the Q302 family's DSP tuning and FIFO workaround, and the
// q340lan's resources, interconnect, GGQ332 paging and NVM rule.
#include <cstring>
#include <vector>

#include "../gigabit_link/link_fixture.h"
#include "shared/pelk_osdep.h"
#include "../module0/module0_fixture.h"

namespace gigabit_older_test {
namespace {

using gigabit_link_test::LinkTest;
using sim::gigabit::Config;
using sim::gigabit::EecdStyle;
using sim::gigabit::EepromKind;
using sim::gigabit::Family;
using sim::gigabit::Media;
using sim::gigabit::ResetRoute;

constexpr uint32_t kCtrlReset = 0x04000000;

class OlderTest : public LinkTest {
protected:
    Config Classic(uint32_t words = 64) {
        Config config;
        config.family = Family::kClassic;
        config.eeprom = EepromKind::kMicrowire;
        config.nvm_words = words;
        config.eecd_style = EecdStyle::kQ301;
        config.phy_id = 0x01410C20;
        return config;
    }
    uint16_t PhyRegister(unsigned reg) { return device_->phy().Peek(reg); }
};

// ---- Q303 ---------------------------------------------------------------------------------

TEST_F(OlderTest, Q303TablesMoveAndAReceiveAddressEntryIsWrittenAtItsQ303Place) {
    EXPECT_EQ(pelk_translate_register_q303(0x05400), 0x0040u);
    EXPECT_EQ(pelk_translate_register_q303(0x05408), 0x05408u);  // callers add the element offset afterwards
    EXPECT_EQ(pelk_translate_register_q303(PELK_CTRL), PELK_CTRL);
    EXPECT_EQ(pelk_translate_register_q303(0x4000), 0x4000u);

    Config config;
    config.family = Family::kQ303;
    config.eeprom = EepromKind::kMicrowire;
    config.nvm_words = 64;
    config.media = Media::kFiber;
    config.nvm_image = {0x1B00, 0xA021, 0x0203};
    InstallPart(config, 0x1000);
    EXPECT_EQ(hw_.nvm.word_size, 64u);
    EXPECT_EQ(hw_.nvm.address_bits, 6u);
    ASSERT_EQ(pelk_read_mac_addr(&hw_), 0);
    const uint8_t expected[6] = {0x00, 0x1B, 0x21, 0xA0, 0x03, 0x02};
    EXPECT_EQ(std::memcmp(hw_.mac.addr, expected, 6), 0);

    ASSERT_EQ(pelk_rar_set(&hw_, expected, 1), 0);
    EXPECT_EQ(device_->Peek(0x48), 0xA0211B00u);
    EXPECT_EQ(device_->Peek(0x4C), 0x80000203u);
    const uint8_t zero[6] = {};
    ASSERT_EQ(pelk_rar_set(&hw_, zero, 1), 0);
    EXPECT_EQ(device_->Peek(0x48), 0u);
    EXPECT_EQ(device_->Peek(0x4C), 0u);  // the entry is left invalid
}

TEST_F(OlderTest, Q303LinkSetUpReceivesPauseOnlyAndProgramsTheFixedFlowControlRegisters) {
    Config config;
    config.family = Family::kQ303;
    config.eeprom = EepromKind::kMicrowire;
    config.media = Media::kFiber;
    InstallPart(config, 0x1000);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, pelk_phy_none);
    hw_.fc.requested_mode = pelk_fc_full;
    hw_.fc.pause_time = 0x0680;
    const size_t mark = Log().size();
    ASSERT_EQ(pelk_setup_link_q303(&hw_), 0);
    EXPECT_EQ(hw_.fc.current_mode, pelk_fc_rx_pause);
    EXPECT_NE(Lines(mark).find("pelk_setup_link_q303: After fix-ups FlowControl is now = 1\n"), std::string::npos);
    EXPECT_EQ(device_->Peek(PELK_FCAL), 0x00C28001u);
    EXPECT_EQ(device_->Peek(PELK_FCAH), 0x0100u);
    EXPECT_EQ(device_->Peek(PELK_FCT), 0x8808u);
    EXPECT_EQ(device_->Peek(PELK_FCTTV), 0x0680u);
}

TEST_F(OlderTest, Q303RevisionTwoHoldsTheReceiverInResetWhileTheAddressesAreProgrammed) {
    Config config;
    config.family = Family::kQ303;
    config.eeprom = EepromKind::kMicrowire;
    config.media = Media::kFiber;
    InstallPart(config, 0x1000);
    hw_.revision_id = 2;
    device_->log_accesses = true;
    const size_t mark = Log().size();
    (void)pelk_init_hw_q303(&hw_);
    EXPECT_NE(Lines(mark).find("pelk_init_hw_q303: Disabling MWI on Q303 rev 2.0\n"), std::string::npos);
    // RCTL (0x100): reset, the receive addresses, then out of reset.
    std::vector<uint32_t> order;
    for (const auto& access : device_->accesses) {
        if (!access.write) continue;
        if (access.offset == 0x100) order.push_back(access.value == 1 ? 1 : 2);
        if (access.offset >= 0x40 && access.offset < 0x40 + 8 * 15) order.push_back(3);
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), 1u);
    EXPECT_EQ(order.back(), 2u);
    EXPECT_EQ(order[1], 3u);
}

// ---- Q301 family ---------------------------------------------------------------------------

TEST_F(OlderTest, Q301FamilyMicrowireSizeComesFromEecdBitNine) {
    struct Case {
        uint16_t device_id;
        uint32_t words;
        uint16_t address_bits;
    };
    for (const Case& c : {Case{0x1079, 256, 8}, Case{0x1079, 64, 6}, Case{0x100E, 64, 6}}) {
        InstallPart(Classic(c.words), c.device_id);
        EXPECT_EQ(hw_.nvm.word_size, c.words) << std::hex << c.device_id;
        EXPECT_EQ(hw_.nvm.address_bits, c.address_bits);
    }
    // A word written and the checksum updated: the model saw write enable,
    // the write and write disable, and words 0-0x3F sum to 0xBABA.
    InstallPart(Classic(256), 0x1079);
    uint16_t value = 0x1234;
    ASSERT_EQ(pelk_write_nvm(&hw_, 5, 1, &value), 0);
    ASSERT_EQ(pelk_update_nvm_checksum(&hw_), 0);
    uint16_t sum = 0;
    for (uint32_t word = 0; word < 0x40; ++word) sum = static_cast<uint16_t>(sum + device_->nvm().Word(word));
    EXPECT_EQ(sum, 0xBABA);
    EXPECT_EQ(device_->nvm().Word(5), 0x1234);
    ASSERT_EQ(pelk_validate_nvm_checksum(&hw_), 0);
}

TEST_F(OlderTest, Q301SecondPortFlipsTheLastAddressBit) {
    Config config = Classic();
    config.nvm_image = {0x1B00, 0xA021, 0x0203};
    InstallPart(config, 0x1079);
    hw_.bus.func = 0;
    ASSERT_EQ(pelk_read_mac_addr(&hw_), 0);
    EXPECT_EQ(hw_.mac.addr[5], 0x02);
    hw_.bus.func = 1;
    ASSERT_EQ(pelk_read_mac_addr(&hw_), 0);
    EXPECT_EQ(hw_.mac.addr[5], 0x03);
    EXPECT_EQ(hw_.mac.perm_addr[5], 0x03);
}

TEST_F(OlderTest, Q301PhyClassAmplitudeAndVcoFollowTheNvmAndRestoreThePage) {
    Config config = Classic();
    config.nvm_image = std::vector<uint16_t>(8, 0);
    config.nvm_image[6] = 0x1234;  // SerDes amplitude
    config.nvm_image[7] = 0xFFFF;  // bit 15 set, but erased: no PHY class
    InstallPart(config, 0x1028);  // a later Q306 with internal SerDes (type 6); its PHY answers on MDI
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->phy().log_transactions = true;
    ASSERT_EQ(pelk_set_phy_mode_q301(&hw_), 0);
    EXPECT_TRUE(device_->phy().transactions.empty());
    ASSERT_EQ(pelk_adjust_serdes_amplitude_q301(&hw_), 0);
    EXPECT_EQ(PhyRegister(0x1A) & 0x000F, 0x0004);
    ASSERT_EQ(hw_.phy.ops.write_reg(&hw_, 0x1D, 0x0003), 0);
    ASSERT_EQ(pelk_set_vco_speed_q301(&hw_), 0);
    EXPECT_EQ(PhyRegister(0x1D), 0x0003);
}

// The fiber and SerDes set-up of the later Q306: the SerDes amplitude from
// NVM word 6 on internal SerDes only, the VCO pages with the page register
// put back, then the transmit configuration word with autonegotiation.
TEST_F(OlderTest, TheLaterQ306FiberAndSerdesSetUpFollowTheMedia) {
    constexpr uint32_t kTxcw = 0x0178;
    struct Case {
        const char* name;
        uint16_t device_id;
        uint16_t amplitude;  // PHY register 0x1A afterwards
    };
    const Case cases[] = {
        {"internal SerDes", 0x1028, 0x0009},
        {"fiber", 0x1027, 0x00F0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = Classic();
        config.nvm_image = std::vector<uint16_t>(8, 0);
        config.nvm_image[6] = 0x1239;
        InstallPart(config, c.device_id);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        device_->phy().Poke(0x1A, 0x00F0);
        device_->phy().Poke(0x1D, 0x0003);
        pelk_write_reg(&hw_, kTxcw, 0);
        EXPECT_EQ(pelk_setup_fiber_serdes_link_q301(&hw_), 0);
        EXPECT_EQ(PhyRegister(0x1A), c.amplitude);
        EXPECT_EQ(PhyRegister(0x1D), 0x0003);
        EXPECT_NE(pelk_read_reg(&hw_, kTxcw) & 0x80000000u, 0u) << "autonegotiation";
    }
}

TEST_F(OlderTest, Q301ResetRoutes) {
    // The later Q306 resets through the CTRL duplicate; the memory-mapped
    // CTRL would not take it.
    Config later = Classic();
    later.reset_route = ResetRoute::kCtrlDuplicate;
    InstallPart(later, 0x1026);
    ASSERT_EQ(pelk_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->mac_resets, 1u);

    // A Q301 takes it only through the I/O window: without one the reset
    // fails instead of being reported done.
    Config early = Classic();
    early.reset_route = ResetRoute::kIoWindow;
    InstallPart(early, 0x100E);
    EXPECT_EQ(pelk_reset_hw(&hw_), PELK_ERR_SETUP);
    EXPECT_EQ(device_->mac_resets, 0u);
}

class OlderAdapterTest : public module0_test::Module0Test {};

TEST_F(OlderAdapterTest, AQ301IsResetThroughItsIoWindow) {
    Boot(module0_test::GigabitLine(3, 0x100E, module0_test::IoBar(3) +
                                                  " family=classic eeprom=microwire eecd=q301 reset-route=io "
                                                  "phy-id=0x01410C20"));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    pelk_hw hw{};
    hw.adapter = handle;
    hw.device_id = 0x100E;
    ASSERT_EQ(pelk_setup_init_funcs(&hw, false), 0);
    const uint32_t before = Device(3).mac_resets;
    ASSERT_EQ(pelk_reset_hw_q301(&hw), 0);
    EXPECT_EQ(Device(3).mac_resets, before + 1);
    // The same bit written to the mapped CTRL is lost.
    pelk_write_reg(&hw, PELK_CTRL, pelk_read_reg(&hw, PELK_CTRL) | kCtrlReset);
    EXPECT_EQ(Device(3).mac_resets, before + 1);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

// ---- Q304 / Q305 ------------------------------------------------------------------------------

class Q304Test : public OlderTest {
protected:
    void InstallQ304(uint16_t device_id = 0x1004, Media media = Media::kCopper) {
        Config config = Classic();
        config.eecd_style = EecdStyle::kDefault;
        config.bitbang_mdio = true;
        config.media = media;
        config.loss_of_signal_pin = true;
        config.phy_id = device_id == 0x1004 ? 0x01410C50 : 0x01410C30;
        config.reset_route = device_id == 0x1004 ? ResetRoute::kAny : ResetRoute::kIoWindow;
        InstallPart(config, device_id);
    }
};

// The LED hangs on software pin 0 (CTRL bit 18 its value, bit 22 its
// direction): driven high to light it, but low on a copper Q305.
TEST_F(Q304Test, TheLedOnSoftwarePinZero) {
    constexpr uint32_t kPin = 1u << 18;
    constexpr uint32_t kOutput = 1u << 22;
    struct Case {
        const char* name;
        uint16_t device_id;
        Media media;
        bool lit_high;
    };
    const Case cases[] = {
        {"Q303", 0x1000, Media::kFiber, true},
        {"Q304", 0x1004, Media::kCopper, true},
        {"copper Q305", 0x1008, Media::kCopper, false},
        {"fiber Q305", 0x1009, Media::kFiber, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device_id == 0x1000) {
            Config config;
            config.family = Family::kQ303;
            config.eeprom = EepromKind::kMicrowire;
            config.nvm_words = 64;
            config.media = Media::kFiber;
            InstallPart(config, 0x1000);
        } else {
            InstallQ304(c.device_id, c.media);
        }
        device_->Poke(PELK_CTRL, 0x00000241);  // other bits stay as they are
        constexpr uint32_t kSeen = kPin | kOutput | 0x241;  // (an input pin may read high beside them)
        ASSERT_EQ(pelk_led_on(&hw_), 0);
        EXPECT_EQ(device_->Peek(PELK_CTRL) & kSeen, 0x00000241u | kOutput | (c.lit_high ? kPin : 0));
        ASSERT_EQ(pelk_led_off(&hw_), 0);
        EXPECT_EQ(device_->Peek(PELK_CTRL) & kSeen, 0x00000241u | kOutput | (c.lit_high ? 0 : kPin));
        ASSERT_EQ(pelk_led_on(&hw_), 0);
        EXPECT_EQ(device_->Peek(PELK_CTRL) & kPin, c.lit_high ? kPin : 0);
    }
}

// The reset masks the interrupts, stops both units and resets the MAC: a
// Q304 through its mapped CTRL, a Q305 only through the I/O window (none
// here: the reset fails instead of being reported done).
TEST_F(Q304Test, ResetRoutesOfTheQ304AndQ305) {
    InstallQ304(0x1004);
    const size_t mark = Log().size();
    ASSERT_EQ(pelk_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->mac_resets, 1u);
    EXPECT_EQ(Lines(mark, "pelk_reset_hw_q304"),
              "pelk_reset_hw_q304: Masking off all interrupts\n"
              "pelk_reset_hw_q304: Issuing a global reset to Q304/Q305 MAC\n");

    InstallQ304(0x1008);
    EXPECT_EQ(pelk_reset_hw(&hw_), PELK_ERR_SETUP);
    EXPECT_EQ(device_->mac_resets, 0u);
}

// The initialisation clears the VLAN EtherType and the multicast table and
// sets the link up, answering the set-up's result.
TEST_F(Q304Test, InitialisationZeroesTheTablesThenSetsTheLinkUp) {
    InstallQ304(0x1004);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->Poke(0x0038, 0x00008100);
    for (uint32_t word = 0; word < 128; ++word) device_->Poke(0x5200 + 4 * word, 0xA5000000u | word);
    const size_t mark = Log().size();
    const int32_t result = pelk_init_hw(&hw_);
    EXPECT_EQ(device_->Peek(0x0038), 0u);
    for (uint32_t word = 0; word < 128; ++word) ASSERT_EQ(device_->Peek(0x5200 + 4 * word), 0u) << word;
    EXPECT_NE(Lines(mark, "pelk_init_hw_q304").find("pelk_init_hw_q304: Zeroing the MTA\n"), std::string::npos);
    EXPECT_EQ(result, pelk_setup_link(&hw_)) << "the link set-up's answer";
}

// A forced link set-up forces the PHY to the speed and duplex asked, with
// autonegotiation off.
TEST_F(Q304Test, ForcedLinkSetUpForcesThePhy) {
    InstallQ304(0x1004);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    hw_.mac.autoneg = false;
    hw_.mac.forced_speed_duplex = 0x08;  // 100 Mb/s full duplex
    (void)pelk_setup_link(&hw_);
    EXPECT_EQ(PhyRegister(0) & 0x3140, 0x2100) << "100 Mb/s, full duplex, no autonegotiation";
}

TEST_F(Q304Test, BitBangedMdioFramesReachThePhy) {
    InstallQ304();
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);  // resets the PHY on its pin and reads its ID over the lines
    EXPECT_EQ(hw_.phy.id, 0x01410C50u);
    device_->mdio_frames.clear();
    ASSERT_EQ(pelk_write_phy_reg(&hw_, 4, 0x1234), 0);
    ASSERT_EQ(device_->mdio_frames.size(), 1u);
    EXPECT_EQ(device_->mdio_frames[0].preamble, 32u);
    EXPECT_EQ(device_->mdio_frames[0].count, 32u);
    EXPECT_EQ(device_->mdio_frames[0].bits, 0x50921234u);
    EXPECT_EQ(PhyRegister(4), 0x1234);

    device_->phy().Poke(31, 0xBEEF);
    uint16_t value = 0;
    ASSERT_EQ(pelk_read_phy_reg(&hw_, 31, &value), 0);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(device_->mdio_frames.back().count, 14u);
    EXPECT_EQ(device_->mdio_frames.back().bits, 0x183Fu);

    device_->log_accesses = true;
    EXPECT_EQ(pelk_read_phy_reg(&hw_, 32, &value), PELK_ERR_RANGE);
    EXPECT_TRUE(device_->accesses.empty());  // no pin moved
}

TEST_F(Q304Test, AForcedTenMegabitLinkIsReportedAsForcedAfterThePolarityWorkaround) {
    InstallQ304();
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->phy().SetLink(true);
    hw_.mac.get_link_status = true;
    hw_.mac.autoneg = false;
    hw_.mac.forced_speed_duplex = 0x2;  // 10 Mb/s full
    device_->phy().log_transactions = true;
    EXPECT_EQ(pelk_check_for_link(&hw_), PELK_ERR_SETUP);
    bool page_19 = false;
    for (const auto& t : device_->phy().transactions) page_19 = page_19 || (t.write && t.reg == 0x1D && t.value == 0x19);
    EXPECT_TRUE(page_19);
}

// The fiber set-up: CTRL bit 3 cleared; without light (software pin 1
// set) it stops there and answers 0, with light it waits for the link.
TEST_F(Q304Test, FiberSetUpStopsWithoutSignal) {
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        InstallQ304(0x1001, Media::kFiber);
        device_->board.signal = light;
        hw_.mac.autoneg = true;
        device_->Poke(PELK_CTRL, device_->Peek(PELK_CTRL) | 0x8);
        const size_t mark = Log().size();
        EXPECT_EQ(pelk_setup_link(&hw_), 0);
        EXPECT_EQ(device_->Peek(PELK_CTRL) & 0x8, 0u);
        const std::string lines = Lines(mark, "pelk_setup_fiber_link_q304");
        EXPECT_NE(lines.find("pelk_setup_fiber_link_q304: Auto-negotiation enabled\n"), std::string::npos);
        EXPECT_EQ(lines.find("pelk_setup_fiber_link_q304: No signal detected\n") != std::string::npos, !light);
    }
}

TEST_F(Q304Test, AFiberPortWithoutConfigurationSymbolsIsForcedUpOnTheSecondCheck) {
    InstallQ304(0x1001, Media::kFiber);
    device_->board.partner_autoneg = false;
    device_->board.partner_sync = false;
    hw_.mac.tx_config_word = 0x800001A0;
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_TRUE(hw_.mac.autoneg_failed);
    EXPECT_EQ(device_->Peek(PELK_CTRL) & PELK_CTRL_SLU, 0u);
    EXPECT_EQ(pelk_check_for_link(&hw_), 0);
    EXPECT_EQ(device_->Peek(PELK_CTRL) & (PELK_CTRL_SLU | PELK_CTRL_FD), PELK_CTRL_SLU | PELK_CTRL_FD);
    EXPECT_EQ(device_->Peek(PELK_TXCW), 0x000001A0u);
}

TEST_F(Q304Test, Q305OddVlanWordsKeepTheirEvenNeighbour) {
    InstallQ304(0x1008);
    device_->Poke(0x5600 + 4 * 4, 0xAAAA5555);
    device_->log_accesses = true;
    pelk_write_vfta(&hw_, 5, 0x12345678);
    EXPECT_EQ(device_->Peek(0x5600 + 4 * 5), 0x12345678u);
    std::vector<uint32_t> written;
    for (const auto& access : device_->accesses) {
        if (access.write && access.offset >= 0x5600 && access.offset < 0x5800) written.push_back(access.offset);
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{0x5614, 0x5610}));
    EXPECT_EQ(device_->Peek(0x5610), 0xAAAA5555u);
}

TEST_F(Q304Test, TbiStatisticsCountAKeptFrameAsAGoodOneByteShorterFrame) {
    InstallQ304();
    pelk_tbi_stats stats{};
    stats.crcerrs = 1;
    stats.prc127 = 1;
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    pelk_set_tbi_sbp_q304(&hw_, true);  // refused while compatibility is off
    EXPECT_FALSE(pelk_tbi_sbp_enabled_q304(&hw_));
    pelk_set_tbi_compatibility_q304(&hw_, true);
    pelk_set_tbi_sbp_q304(&hw_, true);
    pelk_tbi_adjust_stats_q304(&hw_, &stats, 65, broadcast, 1518);
    EXPECT_EQ(stats.crcerrs, 0u);
    EXPECT_EQ(stats.gprc, 1u);
    EXPECT_EQ(stats.gorc, 64u);
    EXPECT_EQ(stats.bprc, 1u);
    EXPECT_EQ(stats.prc127, 0u);
    EXPECT_EQ(stats.prc64, 1u);
}

// ---- Q302 / Q308 -----------------------------------------------------------------------------

class Q302Test : public OlderTest {
protected:
    void InstallQ302(uint16_t device_id, EepromKind eeprom = EepromKind::kMicrowire, uint32_t words = 64,
                     std::vector<uint16_t> image = {}) {
        Config config = Classic(words);
        config.eeprom = eeprom;
        config.eecd_style = EecdStyle::kQ302;
        config.phy_id = 0x02A80380;
        config.nvm_image = std::move(image);
        if (eeprom == EepromKind::kSpi) config.address_bits = 8;
        InstallPart(config, device_id);
    }
    // The nuq PHY keeps its registers above 15 at (page << 5) | register.
    void PokeNuq(uint16_t offset, uint16_t value) { device_->phy().PokePage(offset >> 5, offset & 0x1F, value); }
};

// The switches offered to callers: the TTL workaround only on the first
// revisions, the DSP and FFE states only with the first nuq PHY, the start-up
// script only where there is one.
TEST_F(Q302Test, CallerSwitchesFollowTheRevisionAndThePhy) {
    InstallQ302(0x1013);  // first revision
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    ASSERT_EQ(hw_.phy.type, pelk_phy_nuq);
    pelk_set_ttl_workaround_state_q302(&hw_, true);
    EXPECT_TRUE(pelk_ttl_workaround_enabled_q302(&hw_));
    pelk_set_ttl_workaround_state_q302(&hw_, false);
    EXPECT_FALSE(pelk_ttl_workaround_enabled_q302(&hw_));
    pelk_init_script_state_q302(&hw_, false);
    EXPECT_FALSE(hw_.family.q302.phy_init_script);
    pelk_init_script_state_q302(&hw_, true);
    EXPECT_TRUE(hw_.family.q302.phy_init_script);
    ASSERT_EQ(pelk_set_dsp_config_q302(&hw_, 2), 0);
    ASSERT_EQ(pelk_set_ffe_config_q302(&hw_, 1), 0);
    EXPECT_EQ(hw_.family.q302.dsp_config, 2u);
    EXPECT_EQ(hw_.family.q302.ffe_config, 1u);
    uint32_t value = 0x5A5A;
    ASSERT_EQ(pelk_get_dsp_config_q302(&hw_, &value), 0);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(pelk_get_ffe_config_q302(&hw_, &value), 0);
    EXPECT_EQ(value, 1u);

    // Another PHY: the DSP and FFE states are refused and kept, the script
    // is not needed.
    hw_.phy.type = pelk_phy_m88;
    value = 0x5A5A;
    EXPECT_EQ(pelk_set_dsp_config_q302(&hw_, 0), -2);
    EXPECT_EQ(pelk_get_ffe_config_q302(&hw_, &value), -2);
    EXPECT_EQ(value, 0x5A5Au);
    EXPECT_EQ(hw_.family.q302.dsp_config, 2u);
    EXPECT_TRUE(Logged("pelk_set_dsp_config_q302: Supported only on NUQ (Rev 1) PHY."));
    pelk_init_script_state_q302(&hw_, false);
    EXPECT_TRUE(hw_.family.q302.phy_init_script);
    EXPECT_TRUE(Logged("pelk_init_script_state_q302: Initialization script not necessary."));

    InstallQ302(0x1076);  // second revision: no TTL workaround
    pelk_set_ttl_workaround_state_q302(&hw_, true);
    EXPECT_FALSE(pelk_ttl_workaround_enabled_q302(&hw_));
}

// The LED set-up keeps PHY register 0x14 and clears its bit 5 while LED
// control holds mode 1; the clean-up puts both back.
TEST_F(Q302Test, LedSetUpAndCleanUp) {
    InstallQ302(0x1076);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    PokeNuq(0x14, 0x0A3C);
    hw_.mac.ledctl_mode1 = 0x07061A2B;
    hw_.mac.ledctl_default = 0x00451234;
    ASSERT_EQ(pelk_setup_led(&hw_), 0);
    EXPECT_EQ(PhyRegister(0x14), 0x0A1C);
    EXPECT_EQ(device_->Peek(PELK_LEDCTL), 0x07061A2Bu);
    PokeNuq(0x14, 0x0001);
    ASSERT_EQ(pelk_cleanup_led(&hw_), 0);
    EXPECT_EQ(PhyRegister(0x14), 0x0A3C);
    EXPECT_EQ(device_->Peek(PELK_LEDCTL), 0x00451234u);
}

// The initialisation keeps PHY 0x14 and the transmit FIFO's place from
// PBA, zeroes the multicast table, and leaves transmit queue 0 with a
// write-back threshold of 1 and bit 24 set.
TEST_F(Q302Test, InitialisationKeepsTheFifoAndZeroesTheTables) {
    InstallQ302(0x1076);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    PokeNuq(0x14, 0x0A3C);
    device_->Poke(0x1000, 0x00180030);
    for (uint32_t word = 0; word < 128; ++word) device_->Poke(0x5200 + 4 * word, 0x5A000000u | word);
    device_->Poke(0x3828, 0);
    (void)pelk_init_hw(&hw_);
    EXPECT_EQ(hw_.family.q302.spd_default, 0x0A3C);
    EXPECT_EQ(hw_.family.q302.tx_fifo_start, 0x1800u);
    EXPECT_EQ(hw_.family.q302.tx_fifo_size, 0x6000u);
    for (uint32_t word = 0; word < 128; ++word) ASSERT_EQ(device_->Peek(0x5200 + 4 * word), 0u) << word;
    EXPECT_EQ(device_->Peek(0x3828) & 0x013F0000, 0x01010000u);
}

// Low-power link-up in D3 on the second revision: PHY 0x14 bit 4 with
// SmartSpeed in PHY 0x10 bit 7, only for the advertisements it allows.
TEST_F(Q302Test, SecondRevisionD3LowPowerLinkUp) {
    InstallQ302(0x1076);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    struct Case {
        const char* name;
        bool active;
        uint16_t advertised;
        uint16_t smart_speed;
        uint16_t before14, before10, after14, after10;
    };
    const Case cases[] = {
        {"on", true, 0x2F, 0, 0x0A20, 0x0C80, 0x0A30, 0x0C00},
        {"on, other speeds advertised", true, 0x2E, 0, 0x0A20, 0x0C80, 0x0A20, 0x0C80},
        {"off, SmartSpeed on", false, 0x2F, 1, 0x0A30, 0x0C00, 0x0A20, 0x0C80},
        {"off, SmartSpeed off", false, 0x2F, 2, 0x0A30, 0x0C80, 0x0A20, 0x0C00},
        {"off, SmartSpeed kept", false, 0x2F, 0, 0x0A30, 0x0C80, 0x0A20, 0x0C80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_.phy.autoneg_advertised = c.advertised;
        hw_.phy.smart_speed = c.smart_speed;
        PokeNuq(0x14, c.before14);
        PokeNuq(0x10, c.before10);
        EXPECT_EQ(pelk_set_d3_lplu_state(&hw_, c.active), 0);
        EXPECT_EQ(PhyRegister(0x14), c.after14);
        EXPECT_EQ(PhyRegister(0x10), c.after10);
    }
}

TEST_F(Q302Test, SpiSizeComesFromTheSizeWord) {
    std::vector<uint16_t> image(0x13, 0);
    image[0x12] = 3u << 10;
    InstallQ302(0x1019, EepromKind::kSpi, 1024, image);
    EXPECT_EQ(hw_.nvm.type, pelk_nvm_eeprom_spi);
    EXPECT_EQ(hw_.nvm.word_size, 1024u);
    InstallQ302(0x1019, EepromKind::kMicrowire, 256);
    EXPECT_EQ(hw_.nvm.word_size, 256u);
    EXPECT_EQ(hw_.nvm.address_bits, 8u);
}

TEST_F(Q302Test, CableLengthFromTheAgcRegisters) {
    InstallQ302(0x1013);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    const uint16_t agc[] = {10, 10, 10, 60};
    const uint16_t registers[] = {0x1172, 0x1272, 0x1472, 0x1872};
    for (int i = 0; i < 4; ++i) PokeNuq(registers[i], static_cast<uint16_t>(agc[i] << 7));
    ASSERT_EQ(pelk_get_cable_length(&hw_), 0);
    EXPECT_EQ(hw_.phy.min_cable_length, 10u);
    EXPECT_EQ(hw_.phy.max_cable_length, 30u);
    EXPECT_EQ(hw_.phy.cable_length, 20u);
    PokeNuq(0x1472, static_cast<uint16_t>(127 << 7));
    EXPECT_EQ(pelk_get_cable_length(&hw_), PELK_ERR_PHY);
    EXPECT_EQ(hw_.phy.cable_length, 20u);
}

TEST_F(Q302Test, Q308FifoWrapWorkaround) {
    InstallQ302(0x1019);
    hw_.family.q302.tx_fifo_size = 8192;
    hw_.family.q302.tx_fifo_start = 0x300;
    hw_.family.q302.tx_fifo_head = 0;
    EXPECT_EQ(pelk_fifo_workaround_q308(&hw_, 990), 0);  // 1008 bytes in the FIFO: below the threshold
    hw_.family.q302.tx_fifo_head = 8192 + 992 - 1024;
    device_->Poke(0x3410, 0x40);  // the FIFO is not empty
    EXPECT_EQ(pelk_fifo_workaround_q308(&hw_, 1000), PELK_ERR_FIFO_NOT_IDLE);
    device_->Poke(0x3418, 0x40);
    ASSERT_EQ(pelk_fifo_workaround_q308(&hw_, 1000), 0);
    EXPECT_EQ(device_->Peek(0x3410), 0x300u);
    EXPECT_EQ(hw_.family.q302.tx_fifo_head, 0u);

    hw_.family.q302.tx_fifo_head = 8192 - 100;
    pelk_update_tx_fifo_head_q308(&hw_, 100);
    EXPECT_EQ(hw_.family.q302.tx_fifo_head, 28u);
}

TEST_F(Q302Test, TheFirstRevisionResetsThePhyBeforeTheMacThroughTheIoWindow) {
    InstallQ302(0x1013);
    EXPECT_EQ(pelk_reset_hw(&hw_), PELK_ERR_SETUP);  // no I/O window here
    ASSERT_FALSE(device_->phy_reset_pulses.empty());
    InstallQ302(0x1075);  // type 12: memory-mapped, no PHY reset
    ASSERT_EQ(pelk_reset_hw(&hw_), 0);
    EXPECT_TRUE(device_->phy_reset_pulses.empty());
    EXPECT_EQ(device_->mac_resets, 1u);
}

// ---- q340lan -----------------------------------------------------------------------------------

class Q340lanTest : public OlderTest {
protected:
    void InstallQ340lan(uint16_t device_id = 0x1096) {
        Config config;
        config.family = Family::kQ311;
        config.eeprom = EepromKind::kSpi;
        config.nvm_words = 256;
        config.phy_id = 0x01410CA0;
        InstallPart(config, device_id);
    }
};

TEST_F(Q340lanTest, NvmWritesKeepTheFixedBits) {
    InstallQ340lan();
    uint16_t words[5] = {0, 0, 0, 0xFFFF, 0};
    ASSERT_EQ(pelk_write_nvm(&hw_, 0x18, 5, words), 0);
    EXPECT_EQ(device_->nvm().Word(0x19), 0x1000);
    EXPECT_EQ(device_->nvm().Word(0x1B), 0xFC3F);
    EXPECT_GE(device_->counters.swfw_nvm_taken, 1u);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x1, 0u);  // given back
}

TEST_F(Q340lanTest, PhyPagesCableLengthAndTheSerdesPart) {
    InstallQ340lan();
    hw_.bus.func = 1;
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->phy().log_transactions = true;
    uint16_t value = 0;
    ASSERT_EQ(pelk_read_phy_reg(&hw_, (3 << 5) | 30, &value), 0);
    ASSERT_EQ(pelk_read_phy_reg(&hw_, (3 << 5) | 5, &value), 0);
    const auto& t = device_->phy().transactions;
    ASSERT_GE(t.size(), 4u);
    EXPECT_TRUE(t[0].write && t[0].reg == 29 && t[0].value == 3);
    EXPECT_TRUE(t[2].write && t[2].reg == 22 && t[2].value == 3);

    struct Case {
        uint16_t code;
        int32_t status;
        uint16_t min;
        uint16_t max;
    };
    for (const Case& c : {Case{2, 0, 115, 150}, Case{6, PELK_ERR_PHY, 0, 0}}) {
        device_->phy().PokePage(5, 26, c.code);
        EXPECT_EQ(pelk_get_cable_length(&hw_), c.status) << c.code;
        if (c.status == 0) {
            EXPECT_EQ(hw_.phy.min_cable_length, c.min);
            EXPECT_EQ(hw_.phy.max_cable_length, c.max);
            EXPECT_EQ(hw_.phy.cable_length, 132u);
        }
    }

    InstallQ340lan(0x1098);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, pelk_phy_none);
    EXPECT_EQ(hw_.mac.ops.check_for_link, pelk_check_for_serdes_link_generic);
}

TEST_F(Q340lanTest, InterconnectRegisterThirtyOneDecidesThePageWorkaround) {
    InstallQ340lan();
    hw_.family.q340lan.mdic_workaround = false;
    ASSERT_EQ(pelk_write_dstl_reg_q340lan(&hw_, 31, 0x0004), 0);
    EXPECT_EQ(device_->InterconnectRegister(31), 0x0004);
    uint16_t value = 0;
    ASSERT_EQ(pelk_read_dstl_reg_q340lan(&hw_, 31, &value), 0);
    EXPECT_EQ(value, 0x0004);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x8, 0u);  // the CSR resource is given back
}

}  // namespace
}  // namespace gigabit_older_test
