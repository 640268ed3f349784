// The integrated-LAN MACs over the hub model: set-up per type, the software
// flag and reset block, PHY identification and reachability, the link check
// with its timing and power steps, PHY workarounds, LEDs and receive
// addresses.
#include <algorithm>

#include "sim_pci.h"
#include "sov8lan_fixture.h"

namespace sov8lan_test {
namespace {

constexpr uint16_t kHob2lan = 0x1502;  // type 23
constexpr uint32_t kPhyNuq3 = 0x02A80390;
constexpr uint32_t kPhyJor = 0x02A80310;
constexpr uint32_t kPhyQ317 = 0x01540052;
constexpr uint32_t kPhyHubLate = 0x015400A0;
constexpr uint32_t kExtcnfCtrl = 0x0F00;
constexpr uint32_t kTipg = 0x0410;
constexpr uint32_t kLtr = 0x00F8;
constexpr uint32_t kHighWater = 0x00F4;
constexpr uint32_t kPhyCtrl = 0x0F10;

class HubLanTest : public HubNvmTest {
protected:
    // The device with a PHY of `phy_id` and the MAC parameters of the
    // device's type; the opened function answers the configuration reads.
    void Bring(uint16_t device_id, uint32_t phy_id, const std::function<void(GigabitDevice&)>& before = {}) {
        Config config = HubConfig();
        config.phy_id = phy_id;
        Install(device_id, config);
        function_ = machine_->pci->Find(0, hw_.adapter->Location.Bus, 0, 0);
        ASSERT_NE(function_, nullptr);
        if (before) before(*device_);
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    }

    void SetConfigWord(size_t at, uint16_t value) {
        function_->config[at] = static_cast<char>(value & 0xFF);
        function_->config[at + 1] = static_cast<char>(value >> 8);
    }

    uint64_t Now() { return machine_->clock.Now(); }
    sim::gigabit::CopperPhy& Phy() { return device_->phy(); }

    // The first value read from a MAC register since the access log was
    // started and the last value written to it (0 and 0 when none).
    std::pair<uint32_t, uint32_t> ReadThenWritten(uint32_t offset) {
        std::pair<uint32_t, uint32_t> seen{0, 0};
        bool read = false;
        for (const GigabitDevice::Access& a : device_->accesses) {
            if (a.offset != offset) continue;
            if (!a.write && !read) {
                seen.first = a.value;
                read = true;
            }
            if (a.write) seen.second = a.value;
        }
        return seen;
    }

    sim::PciFunction* function_ = nullptr;
};

TEST_F(HubLanTest, ReceiveAddressCountsAndOperationsFollowTheType) {
    struct Case {
        uint16_t device_id;
        uint16_t rar_count;
        bool hbx_copper;
    };
    const Case cases[] = {{kSov8lan, 6, false}, {kSov9lan, 7, false}, {kHoblan, 7, false},
                          {kHob2lan, 5, false}, {kHobHbx, 12, true},  {kHobGen5, 12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_id);
        Bring(c.device_id, kPhyHubLate);
        EXPECT_EQ(hw_.mac.rar_entry_count, c.rar_count);
        EXPECT_EQ(hw_.mac.mta_reg_count, 32);
        EXPECT_EQ(hw_.mac.ops.setup_physical_interface == pelk_setup_copper_link_hob_hbx, c.hbx_copper);
        EXPECT_EQ(hw_.mac.ops.rar_set == pelk_rar_set_hob_hbx, c.hbx_copper);
    }
}

TEST_F(HubLanTest, SharedReceiveAddressesHonourTheFirmwareLock) {
    const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    Bring(kHobHbx, kPhyHubLate, [](GigabitDevice& d) { d.firmware.locked_receive_addresses = 3; });
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(pelk_rar_set(&hw_, address, i), 0) << i;
    EXPECT_EQ(device_->Peek(0x5404 + 8 * 3), 0x80005544u);
    EXPECT_EQ(pelk_rar_set(&hw_, address, 4), -3);
    EXPECT_TRUE(Logged("pelk_rar_set_hob_hbx: Failed to write receive address at index 4"));
    EXPECT_EQ(device_->Peek(0x5404 + 8 * 4), 0u);

    device_->firmware.locked_receive_addresses = 1;
    EXPECT_EQ(pelk_rar_set(&hw_, address, 1), -3);
    EXPECT_EQ(pelk_rar_set(&hw_, address, 0), 0);  // the host's own entry is never locked

    // An all-zero address goes in without the valid bit.
    device_->firmware.locked_receive_addresses = 0;
    const uint8_t zero[6] = {};
    EXPECT_EQ(pelk_rar_set(&hw_, zero, 11), 0);
    EXPECT_EQ(device_->Peek(0x5404 + 8 * 11), 0u);
    EXPECT_EQ(pelk_rar_set(&hw_, zero, 12), -3);  // beyond the twelve entries
}

TEST_F(HubLanTest, AHeldSoftwareFlagGivesUpAfterAHundredReads) {
    Bring(kHobHbx, kPhyHubLate);
    device_->faults.stuck_high[kExtcnfCtrl] = 0x20;
    const uint64_t start = Now();
    EXPECT_EQ(pelk_acquire_swflag_sov8lan(&hw_), -3);
    EXPECT_NEAR(static_cast<double>(Now() - start), 100e6, 5e6);
    EXPECT_TRUE(Logged("pelk_acquire_swflag_sov8lan: SW has already locked the resource."));

    // A flag that never reads set is given back.
    device_->faults.stuck_high.clear();
    device_->faults.stuck_low[kExtcnfCtrl] = 0x20;
    device_->log_accesses = true;
    EXPECT_EQ(pelk_acquire_swflag_sov8lan(&hw_), -3);
    EXPECT_TRUE(Logged("Failed to acquire the semaphore, FW or HW has it"));
    const GigabitDevice::Access& last = device_->accesses.back();
    EXPECT_TRUE(last.write && last.offset == kExtcnfCtrl && (last.value & 0x20) == 0);

    device_->faults.stuck_low.clear();
    EXPECT_EQ(pelk_acquire_swflag_sov8lan(&hw_), 0);
    EXPECT_EQ(device_->Peek(kExtcnfCtrl) & 0x20, 0x20u);
    pelk_release_swflag_sov8lan(&hw_);
    EXPECT_EQ(device_->Peek(kExtcnfCtrl) & 0x20, 0u);
}

TEST_F(HubLanTest, ABlockedResetLeavesThePhyAndTheLinkAlone) {
    Bring(kHobHbx, kPhyHubLate);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->firmware.blocks_phy_reset = true;
    const uint64_t start = Now();
    EXPECT_EQ(pelk_check_reset_block(&hw_), 12);
    EXPECT_NEAR(static_cast<double>(Now() - start), 310e6, 10e6);

    const size_t pulses = device_->phy_reset_pulses.size();
    EXPECT_EQ(pelk_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->phy_reset_pulses.size(), pulses);
    const uint32_t ctrl = device_->Peek(0x0000);
    EXPECT_EQ(pelk_setup_link(&hw_), 0);
    EXPECT_EQ(device_->Peek(0x0000), ctrl);

    // Allowed again: the global reset takes the PHY with it and the
    // post-reset steps run.
    device_->firmware.blocks_phy_reset = false;
    EXPECT_EQ(pelk_reset_hw(&hw_), 0);
    EXPECT_EQ(device_->phy_reset_pulses.size(), pulses + 1);
    EXPECT_EQ(device_->Peek(kExtcnfCtrl) & 0x20, 0u);  // the reset dropped the flag
}

TEST_F(HubLanTest, IoHubPhysAreIdentifiedByTheirId) {
    struct Case {
        uint32_t id;
        int32_t result;
        pelk_phy_type type;
    };
    const Case cases[] = {{kPhyNuq3, 0, pelk_phy_nuq_3},
                          {kPhyJor, 0, pelk_phy_jor},
                          {0x01410CB0, 0, pelk_phy_zk},
                          {0x01410CC0, -2, pelk_phy_undefined}};  // a known PHY that is not a hub PHY
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Bring(kSov8lan, c.id);
        EXPECT_EQ(pelk_init_phy_params(&hw_), c.result);
        if (c.result == 0) {
            EXPECT_EQ(hw_.phy.type, c.type);
        }
    }
    // A PHY still coming out of reset for 5 ms is found by the retries (the
    // machine's clock does not start at 0).
    Bring(kSov8lan, kPhyNuq3, [this](GigabitDevice& d) { d.board.phy_silent_until_ns = Now() + 5'000'000; });
    EXPECT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, pelk_phy_nuq_3);
}

TEST_F(HubLanTest, AnUnreachablePhyIsReachedByTheToggleUnlessTheFirmwareBlocksIt) {
    Bring(kHobGen5, kPhyHubLate, [](GigabitDevice& d) { d.board.phy_needs_lanphypc_toggle = true; });
    EXPECT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(hw_.phy.type, pelk_phy_hub_late);
    EXPECT_EQ(hw_.phy.id, 0x015400A0u);
    EXPECT_EQ(device_->Peek(0x0018) & 0x800, 0u);  // forced SMBus is off again

    Bring(kHobGen5, kPhyHubLate, [](GigabitDevice& d) {
        d.board.phy_needs_lanphypc_toggle = true;
        d.firmware.blocks_phy_reset = true;
    });
    EXPECT_EQ(pelk_init_phy_params(&hw_), -2);
    EXPECT_TRUE(Logged("pelk_init_phy_workarounds_hoblan: Required LANPHYPC toggle blocked by QE"));
}

class HubLinkTest : public HubLanTest {
protected:
    void Up(uint16_t device_id, uint32_t speed, bool full) {
        Bring(device_id, kPhyHubLate);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        SetConfigWord(0xA8, 0x0FFF);
        hw_.mac.autoneg = true;
        hw_.mac.get_link_status = true;
        hw_.mac.max_frame_size = 1522;
        Phy().speed = speed;
        Phy().full_duplex = full;
        Phy().SetLink(true);
    }
};

TEST_F(HubLinkTest, TheGapAndReceiveTimingFollowSpeedAndDuplex) {
    struct Case {
        uint16_t device_id;
        uint32_t speed;
        bool full;
        uint32_t tipg;
        uint16_t emi;
    };
    const Case cases[] = {{kHobHbx, 10, false, 0xFF, 0},
                          {kHobHby, 100, true, 0x0C, 1},
                          {kHobHbx, 100, true, 0x08, 1},
                          {kHobGen5, 1000, true, 0x08, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device_id << " " << c.speed);
        Up(c.device_id, c.speed, c.full);
        EXPECT_EQ(pelk_check_for_link(&hw_), 0);
        EXPECT_EQ(device_->Peek(kTipg) & 0x3FF, c.tipg);
        EXPECT_EQ(Phy().DebugRegister(0xB20C), c.emi);
        EXPECT_FALSE(hw_.mac.get_link_status);
    }
    // Without autonegotiation the check fails once its steps have run.
    Up(kHobHbx, 1000, true);
    hw_.mac.autoneg = false;
    EXPECT_EQ(pelk_check_for_link(&hw_), -3);
    EXPECT_EQ(device_->Peek(kLtr), 0xC8B988B9u);
}

TEST_F(HubLinkTest, LatencyToleranceAndHighWaterMark) {
    Up(kHobHbx, 1000, true);
    EXPECT_EQ(pelk_platform_pm_hob_hbx(&hw_, true), 0);
    EXPECT_EQ(device_->Peek(kLtr), 0xC8B988B9u);  // 188640 ns: 185 × 2^10
    EXPECT_EQ(device_->Peek(kHighWater) & 0x1F, 3u);
    EXPECT_EQ(device_->Peek(0x00F0) & 0x1001, 0x1001u);

    // A platform that accepts less: its value, and the mark from it.
    SetConfigWord(0xA8, 0x0880);
    SetConfigWord(0xAA, 0x0800);
    EXPECT_EQ(pelk_platform_pm_hob_hbx(&hw_, true), 0);
    EXPECT_EQ(device_->Peek(kLtr), 0xC8808880u);
    EXPECT_EQ(device_->Peek(kHighWater) & 0x1F, 10u);

    EXPECT_EQ(pelk_platform_pm_hob_hbx(&hw_, false), 0);
    EXPECT_EQ(device_->Peek(kLtr), 0x40000000u);
    EXPECT_EQ(device_->Peek(kHighWater) & 0x1F, 0u);

    hw_.mac.max_frame_size = 0;
    EXPECT_EQ(pelk_platform_pm_hob_hbx(&hw_, true), -3);
    EXPECT_TRUE(Logged("pelk_platform_pm_hob_hbx: max_frame_size not set."));
    EXPECT_EQ(pelk_decode_ltr_latency_hob_hbx(0x08B9), 185u << 10);
}

TEST_F(HubLinkTest, EeeWithoutCommonAbilityLeavesBothEnablesClear) {
    Up(kHobHbx, 1000, true);
    Phy().PokePage(772, 20, 0x6000);
    Phy().PokeDebug(0x8001, 0x0002);  // we advertise 100 Mb/s EEE
    Phy().PokeDebug(0x8002, 0x0004);  // the partner 1000 Mb/s EEE
    EXPECT_EQ(pelk_set_eee_hoblan(&hw_), 0);
    EXPECT_EQ(Phy().PeekPage(772, 20) & 0x6000, 0);
    EXPECT_EQ(hw_.family.sov8lan.eee_lp_ability, 0x0004);

    Phy().PokeDebug(0x8001, 0x0006);
    EXPECT_EQ(pelk_set_eee_hoblan(&hw_), 0);
    EXPECT_EQ(Phy().PeekPage(772, 20) & 0x6000, 0x4000);
}

TEST_F(HubLanTest, LowPowerLinkUpRequests) {
    Bring(kSov9lan, kPhyJor);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(pelk_set_d0_lplu_state(&hw_, true), 0);
    EXPECT_EQ(device_->Peek(kPhyCtrl), 0u);  // the jor PHY has none in D0
    for (uint16_t advertised : {0x0F, 0x2F, 0x03, 0x01, 0x2E}) {
        SCOPED_TRACE(advertised);
        device_->Poke(kPhyCtrl, 0);
        hw_.phy.autoneg_advertised = advertised;
        EXPECT_EQ(pelk_set_d3_lplu_state(&hw_, true), 0);
        const bool applies = advertised == 0x0F || advertised == 0x2F || advertised == 0x03;
        EXPECT_EQ(device_->Peek(kPhyCtrl), applies ? 0x4u : 0u);
    }
}

TEST_F(HubLanTest, WorkaroundsThatMustNotTouchAnything) {
    Bring(kSov8lan, kPhyNuq3);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    Phy().log_transactions = true;
    pelk_set_dstl_lock_loss_workaround_sov8lan(&hw_, false);
    EXPECT_EQ(pelk_dstl_lock_loss_workaround_sov8lan(&hw_), 0);
    EXPECT_TRUE(Phy().transactions.empty());
    pelk_set_dstl_lock_loss_workaround_sov8lan(&hw_, true);
    EXPECT_EQ(pelk_dstl_lock_loss_workaround_sov8lan(&hw_), 0);  // no link
    for (const auto& t : Phy().transactions) EXPECT_FALSE(t.write);

    Bring(kHoblan, kPhyQ317);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->log_accesses = true;
    EXPECT_EQ(pelk_yx_jumbo_workaround_sov8lan(&hw_, true), 0);
    for (const auto& a : device_->accesses) EXPECT_FALSE(a.write);

    // No LCD configuration in the NVM: nothing is written.
    device_->Poke(0x0028, 0x08000000);
    device_->Poke(0x0F08, 0);
    Phy().transactions.clear();
    EXPECT_EQ(pelk_sw_lcd_config_sov8lan(&hw_), 0);
    for (const auto& t : Phy().transactions) EXPECT_FALSE(t.write);
}

TEST_F(HubLanTest, K1OfTheFirstPlatformHubFollowsTheLink) {
    Bring(kHoblan, kPhyQ317);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(pelk_k1_gig_workaround_wq(&hw_, false), 0);
    EXPECT_EQ(Phy().PeekPage(770, 19), 0x4100);
    EXPECT_EQ(pelk_k1_gig_workaround_wq(&hw_, true), 0);
    EXPECT_EQ(Phy().PeekPage(770, 19), 0x0100);
}

TEST_F(HubLanTest, SmbusAddressWithoutAFrequencyIsStillWritten) {
    Bring(kHobHbx, kPhyHubLate);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    ASSERT_EQ(pelk_acquire_phy(&hw_), 0);
    EXPECT_EQ(pelk_write_smbus_addr(&hw_), 0);
    pelk_release_phy(&hw_);
    EXPECT_TRUE(Logged("pelk_write_smbus_addr: Unsupported SMB frequency in PHY"));
    EXPECT_EQ(Phy().Peek(26) & 0x3FF, 0x280);
}

TEST_F(HubLanTest, DestinationAddressCrc) {
    const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(pelk_calc_rx_da_crc(address), 0x4F400C97u);
}

// The first hub parts' LEDs: LED control takes mode 2 (on), mode 1 (off) and
// the default (clean-up); behind a jor PHY the PHY's register 27 takes
// 0x27, 0x26 and 0 instead, and LED control is left alone.
TEST_F(HubLanTest, FirstHubLedsInLedControlOrTheJorPhy) {
    struct Case {
        const char* name;
        uint16_t device_id;
        uint32_t phy_id;
    };
    for (const Case& c : {Case{"nuq3", kSov8lan, kPhyNuq3}, Case{"jor", kSov9lan, kPhyJor}}) {
        SCOPED_TRACE(c.name);
        Bring(c.device_id, c.phy_id);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        const bool jor = c.phy_id == kPhyJor;
        hw_.mac.ledctl_default = 0x00071B2C;
        hw_.mac.ledctl_mode1 = 0x000F0E0D;
        hw_.mac.ledctl_mode2 = 0x004E0E4F;
        device_->Poke(0x0E00, 0x11111111);
        Phy().Poke(27, 0x5555);
        const struct {
            int32_t (*step)(pelk_hw*);
            uint32_t ledctl;
            uint16_t phy27;
        } steps[] = {{pelk_led_on, 0x004E0E4F, 0x27}, {pelk_led_off, 0x000F0E0D, 0x26}, {pelk_cleanup_led, 0x00071B2C, 0}};
        for (const auto& step : steps) {
            ASSERT_EQ(step.step(&hw_), 0);
            EXPECT_EQ(device_->Peek(0x0E00), jor ? 0x11111111u : step.ledctl);
            EXPECT_EQ(Phy().Peek(27), jor ? step.phy27 : 0x5555);
        }
    }
}

// The later hub parts keep their LED set-up in the PHY's LED configuration
// (page 768, register 30): mode 1 for the set-up, the default for the
// clean-up, each its low 16 bits.
TEST_F(HubLanTest, LaterHubLedSetUpAndCleanUpInThePhy) {
    Bring(kHoblan, kPhyQ317);
    ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    ASSERT_EQ(hw_.mac.ops.setup_led, pelk_setup_led_hoblan);
    hw_.mac.ledctl_mode1 = 0x0007A5C3;
    hw_.mac.ledctl_default = 0x00091E2D;
    ASSERT_EQ(pelk_setup_led(&hw_), 0);
    EXPECT_EQ(Phy().Peek(30), 0xA5C3);
    ASSERT_EQ(pelk_cleanup_led(&hw_), 0);
    EXPECT_EQ(Phy().Peek(30), 0x1E2D);
}

// The PHY powers down (register 0 bit 11) unless the manageability uses it
// or the firmware blocks PHY resets.
TEST_F(HubLanTest, ThePhyPowersDownUnlessManagedOrBlocked) {
    struct Case {
        const char* name;
        uint32_t mode;
        bool blocked;
        bool down;
    };
    const Case cases[] = {{"free", 0, false, true}, {"managed", 2, false, false}, {"blocked", 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bring(kSov8lan, kPhyNuq3);
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        ASSERT_EQ(hw_.phy.ops.power_down, pelk_power_down_phy_copper_sov8lan);
        device_->firmware.present = true;
        device_->firmware.valid = true;
        device_->firmware.mode = c.mode;
        device_->firmware.blocks_phy_reset = c.blocked;
        Phy().Poke(0, 0x1140);
        pelk_power_down_phy(&hw_);
        EXPECT_EQ(Phy().Peek(0), c.down ? 0x1940 : 0x1140);
    }
}

// The power-down sequences offered beside the family's operations: the wq
// one acts on type 22 alone, the nuq3 one with a nuq3 PHY alone; both set
// bits 0x48 of the PHY control register (gigabit off in every power state),
// and the nuq3 one then pulses bit 12 of interconnect register 3 on type 19.
TEST_F(HubLanTest, PowerDownSequencesOfTheWqAndNuq3Phys) {
    struct Case {
        const char* name;
        uint16_t device_id;
        uint32_t phy_id;
        void (*sequence)(pelk_hw*);
        bool acts;
        bool pulses;
    };
    const Case cases[] = {
        {"wq on type 22", kHoblan, kPhyQ317, pelk_wq_phy_powerdown_workaround_sov8lan, true, false},
        {"wq on type 19", kSov8lan, kPhyNuq3, pelk_wq_phy_powerdown_workaround_sov8lan, false, false},
        {"nuq3 with its PHY", kSov8lan, kPhyNuq3, pelk_nuq3_phy_powerdown_workaround_sov8lan, true, true},
        {"nuq3 without it", kHoblan, kPhyQ317, pelk_nuq3_phy_powerdown_workaround_sov8lan, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bring(c.device_id, c.phy_id);
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        device_->Poke(kPhyCtrl, 0x00000101);
        device_->accesses.clear();
        device_->log_accesses = true;
        c.sequence(&hw_);
        EXPECT_EQ(device_->Peek(kPhyCtrl), c.acts ? 0x00000149u : 0x00000101u);
        std::vector<uint32_t> register3;
        for (const auto& access : device_->accesses) {
            const bool read_request = (access.value & (1u << 21)) != 0;
            if (access.write && access.offset == 0x0034 && !read_request && ((access.value >> 16) & 0x1F) == 3) {
                register3.push_back(access.value & 0x1000);
            }
        }
        const std::vector<uint32_t> pulse = {0x1000, 0};
        EXPECT_EQ(register3, c.pulses ? pulse : std::vector<uint32_t>());
    }
}

// The OBFF timer of types 24-27: (itr AND 0xFFFFF) x 256 / 1000 in bits
// 16-31 of register 0xF0, its low half kept.
TEST_F(HubLanTest, ObffTimerGoesIntoTheHighHalf) {
    Bring(kHobHbx, kPhyHubLate);
    ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    ASSERT_EQ(hw_.mac.ops.set_obff_timer, pelk_set_obff_timer_hob_hbx);
    device_->Poke(0x00F0, 0xABCD1234);
    EXPECT_EQ(pelk_set_obff_timer(&hw_, 0xF123456), 0);
    EXPECT_EQ(device_->Peek(0x00F0), 0x90781234u);
}

// Manageability mode from FWSM (the mode in bits 1-3, bit 15 the firmware's
// validity): the first hub parts want mode 2 exactly, the later ones any
// mode with bit 2 of the register.
TEST_F(HubLanTest, ManageabilityModeFromFwsm) {
    struct Case {
        uint16_t device_id;
        uint32_t phy_id;
        uint32_t mode;
        bool valid;
        bool managed;
    };
    const Case cases[] = {
        {kSov8lan, kPhyNuq3, 2, true, true},  {kSov8lan, kPhyNuq3, 6, true, false},
        {kSov8lan, kPhyNuq3, 2, false, false}, {kHoblan, kPhyQ317, 6, true, true},
        {kHoblan, kPhyQ317, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device_id << " mode " << c.mode << " valid " << c.valid);
        Bring(c.device_id, c.phy_id);
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
        device_->firmware.present = true;
        device_->firmware.mode = c.mode;
        device_->firmware.valid = c.valid;
        EXPECT_EQ(pelk_check_mng_mode(&hw_), c.managed);
    }
}

// The later hub parts' low-power link-up: bit 2 of the PHY's OEM bits
// (page 768, register 25), and bit 10 too while the PHY may be reset.
TEST_F(HubLanTest, LaterHubLowPowerLinkUpInTheOemBits) {
    Bring(kHoblan, kPhyQ317);
    ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    ASSERT_EQ(hw_.phy.ops.set_d3_lplu_state, pelk_set_lplu_state_hoblan);
    Phy().Poke(25, 0x1001);
    ASSERT_EQ(pelk_set_d3_lplu_state(&hw_, true), 0);
    EXPECT_EQ(Phy().Peek(25), 0x1405);
    ASSERT_EQ(pelk_set_d0_lplu_state(&hw_, false), 0);
    EXPECT_EQ(Phy().Peek(25), 0x1401);
    // The firmware blocks PHY resets: bit 10 is left as it is.
    device_->firmware.blocks_phy_reset = true;
    Phy().Poke(25, 0x1001);
    ASSERT_EQ(pelk_set_d3_lplu_state(&hw_, true), 0);
    EXPECT_EQ(Phy().Peek(25), 0x1005);
}

TEST_F(HubLanTest, LedWordCodesAndLinkDownInversion) {
    Config config = HubConfig();
    config.hub_flash.banks[0][4] = 0x1981;
    config.hub_flash.banks[0][0x3F] = static_cast<uint16_t>(config.hub_flash.banks[0][0x3F] + 0x1234 - 0x1981);
    config.phy_id = kPhyHubLate;
    Install(kHobHbx, config);
    ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    device_->Poke(0x0E00, 0x00000000);
    ASSERT_EQ(pelk_id_led_init(&hw_), 0);
    // LED 0 code 1 and LED 3 code 1 keep the default; LED 1 code 8 is off in
    // mode 1 and on in mode 2; LED 2 code 9 is off in both.
    EXPECT_EQ(hw_.mac.ledctl_mode1, (10u << 5) | (10u << 10));
    EXPECT_EQ(hw_.mac.ledctl_mode2, (2u << 5) | (10u << 10));

    // Link down: the link-up LEDs are inverted so that they light as asked.
    EXPECT_EQ(pelk_led_on(&hw_), 0);
    EXPECT_EQ(Phy().Peek(30), (10u << 5) | (2u << 10));
    EXPECT_EQ(pelk_led_off(&hw_), 0);
    EXPECT_EQ(Phy().Peek(30), (2u << 5) | (2u << 10));
}

}  // namespace
}  // namespace sov8lan_test

namespace sov8lan_test {
namespace {

TEST_F(HubLanTest, ResumeRedoesThePhyFlowAndClearsTheSuspendSettings) {
    Bring(kHobGen5, 0x015400A0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    // The PHY flow resets the PHY; the settings after it are the resume's.
    EXPECT_EQ(pelk_resume_workarounds_hoblan(&hw_), 0);
    EXPECT_EQ(device_->phy().PeekPage(772, 18) & 0x0800, 0);
    EXPECT_EQ(device_->phy().PeekPage(772, 26) & 0x10, 0x10);
    EXPECT_EQ(device_->phy().PeekPage(772, 29) & 0x0002, 0);
    EXPECT_EQ(device_->phy().WakeupRegister(800, 70), 0);

    pelk_suspend_workarounds_sov8lan(&hw_);
    EXPECT_EQ(device_->Peek(0x0F10) & 0x40, 0x40u);  // gigabit off while suspended
}

// The suspend of a type-12 PHY writes its page 772/769 settings back as read
// and turns LPLU off only when 100 Mb/s EEE is advertised and both suspend
// flags ask for it.
TEST_F(HubLanTest, SuspendKeepsLpluUnlessEeeAndBothFlagsAskToClearIt) {
    Bring(kHobGen5, 0x015400A0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    const struct {
        uint16_t emi_8001;
        bool flag0;
        bool flag1;
        uint32_t lplu;  // PHY_CTRL bits 1-2 after the suspend
    } cases[] = {
        {0x0002, true, true, 0x0},
        {0x0006, true, true, 0x0},
        {0x0004, true, true, 0x6},
        {0x0002, true, false, 0x6},
        {0x0002, false, true, 0x6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.emi_8001 << ' ' << c.flag0 << c.flag1);
        Phy().PokePage(772, 18, 0x1A2B);
        Phy().PokePage(772, 26, 0x3C4D);
        Phy().PokePage(772, 29, 0x5E6F);
        Phy().PokePage(769, 28, 0x7182);
        Phy().PokeDebug(0x8001, c.emi_8001);
        hw_.family.sov8lan.suspend_lplu_flags[0] = c.flag0;
        hw_.family.sov8lan.suspend_lplu_flags[1] = c.flag1;
        device_->Poke(0x0F10, 0x0006);
        Phy().transactions.clear();
        Phy().log_transactions = true;
        pelk_suspend_workarounds_sov8lan(&hw_);
        Phy().log_transactions = false;
        EXPECT_EQ(device_->Peek(0x0F10) & 0x46, 0x40u | c.lplu);
        for (const auto& [reg, value] : {std::pair{18u, 0x1A2B}, {26u, 0x3C4D}, {29u, 0x5E6F}, {28u, 0x7182}}) {
            bool written = false;
            for (const auto& t : Phy().transactions) written |= t.write && t.reg == reg && t.value == value;
            EXPECT_TRUE(written) << "register " << reg;
        }
        EXPECT_EQ(Phy().PeekPage(772, 18), 0x1A2B);
        EXPECT_EQ(Phy().PeekPage(769, 28), 0x7182);
    }
}

}  // namespace
}  // namespace sov8lan_test

namespace sov8lan_test {
namespace {

TEST_F(HubLanTest, TheSecondPlatformHubWritesItsSharedEntries) {
    const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    Bring(kHob2lan, 0x015400A0);
    EXPECT_EQ(pelk_rar_set(&hw_, address, 2), 0);
    EXPECT_EQ(device_->Peek(0x5430 + 8 * 2), 0x33221100u);
    EXPECT_EQ(device_->Peek(0x5434 + 8 * 2), 0x80005544u);
    EXPECT_EQ(pelk_rar_set(&hw_, address, 5), -3);  // five entries

    // An entry that does not take the address may be the firmware's and is
    // named; a software flag that cannot be taken writes nothing and blames
    // no entry.
    device_->faults.stuck_low[0x5434 + 8 * 3] = 0x80000000;
    EXPECT_EQ(pelk_rar_set(&hw_, address, 3), -3);
    EXPECT_TRUE(Logged("pelk_rar_set_hob2lan: SHRA[2] might be locked by QE"));
    device_->faults.stuck_low.clear();
    device_->faults.stuck_high[kExtcnfCtrl] = 0x20;
    EXPECT_EQ(pelk_rar_set(&hw_, address, 4), -3);
    EXPECT_TRUE(Logged("pelk_rar_set_hob2lan: Failed to write receive address at index 4"));
    EXPECT_FALSE(Logged("SHRA[3]"));
    EXPECT_EQ(device_->Peek(0x5430 + 8 * 4), 0u);
}

// Types 23-27 copy the multicast table into the PHY's wake-up page
// (registers 128 + 2i and 129 + 2i: low and high half of word i), so that
// the PHY filters while the MAC sleeps.
TEST_F(HubLanTest, TheMulticastTableIsMirroredIntoTheWakeUpPage) {
    Bring(kHob2lan, 0x015400A0);
    ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    ASSERT_EQ(hw_.mac.ops.update_mc_addr_list, pelk_update_mc_addr_list_hob2lan);
    const uint8_t list[12] = {0x01, 0x00, 0x5E, 0x7F, 0xAB, 0xCD, 0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
    pelk_update_mc_addr_list(&hw_, list, 2);
    uint32_t set = 0;
    for (uint32_t i = 0; i < hw_.mac.mta_reg_count; ++i) {
        const uint32_t word = device_->Peek(0x5200 + 4 * i);
        set += word != 0 ? 1 : 0;
        ASSERT_EQ(Phy().WakeupRegister(800, 128 + 2 * i), word & 0xFFFF) << i;
        ASSERT_EQ(Phy().WakeupRegister(800, 129 + 2 * i), word >> 16) << i;
    }
    EXPECT_EQ(set, 2u) << "two addresses, two hash words";
}

// Copper set-up of the earlier hubs: CTRL set-link-up without forced speed
// or duplex, the interconnect's timeouts all ones and in-band bits 0-5 set,
// and on the jor PHY the crossover bits of register 28 as `phy.mdix` asks
// (1: both clear, 2: bit 6 only, else bit 7 with bit 6 kept).
TEST_F(HubLanTest, EarlierHubCopperSetUpWithTheJorCrossover) {
    struct Case {
        uint8_t mdix;
        uint16_t before, after;
    };
    const Case cases[] = {{1, 0x5AC3, 0x5A03}, {2, 0x5A83, 0x5A43}, {0, 0x5A43, 0x5AC3}, {3, 0x5A03, 0x5A83}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mdix));
        Bring(kSov9lan, kPhyJor);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        ASSERT_EQ(hw_.mac.ops.setup_physical_interface, pelk_setup_copper_link_sov8lan);
        hw_.phy.mdix = c.mdix;
        hw_.mac.autoneg = true;
        hw_.phy.autoneg_advertised = 0x2F;
        Phy().Poke(28, c.before);
        device_->Poke(PELK_CTRL, 0x00001A13);
        Phy().transactions.clear();
        Phy().log_transactions = true;
        device_->accesses.clear();
        device_->log_accesses = true;
        EXPECT_EQ(pelk_setup_copper_link_sov8lan(&hw_), 0);
        // The first CTRL and register 28 writes are the set-up's own; the
        // generic link set-up that follows resets the PHY.
        auto ctrl = std::find_if(device_->accesses.begin(), device_->accesses.end(),
                                 [](const GigabitDevice::Access& a) { return a.write && a.offset == PELK_CTRL; });
        ASSERT_NE(ctrl, device_->accesses.end());
        EXPECT_EQ(ctrl->value, 0x00000253u);
        auto mode = std::find_if(Phy().transactions.begin(), Phy().transactions.end(),
                                 [](const sim::gigabit::CopperPhy::Transaction& t) { return t.write && t.reg == 28; });
        ASSERT_NE(mode, Phy().transactions.end());
        EXPECT_EQ(mode->value, c.after);
        EXPECT_EQ(device_->InterconnectRegister(4), 0xFFFF);
        EXPECT_EQ(device_->InterconnectRegister(9) & 0x3F, 0x3F);
    }
}

// The second platform hub's PHY workarounds: MDIO slow mode (page 769
// register 16 bit 10), then EMI 0x084F := 0x34 and 0x2411 := 5; other types
// are left alone.
TEST_F(HubLanTest, SecondPlatformHubPhyWorkarounds) {
    Bring(kHob2lan, kPhyHubLate);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    Phy().PokePage(769, 16, 0x1A21);
    EXPECT_EQ(pelk_yx_phy_workarounds_sov8lan(&hw_), 0);
    EXPECT_EQ(Phy().PeekPage(769, 16), 0x1E21);
    EXPECT_EQ(Phy().DebugRegister(0x084F), 0x34);
    EXPECT_EQ(Phy().DebugRegister(0x2411), 0x5);

    Bring(kHoblan, kPhyQ317);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    Phy().log_transactions = true;
    EXPECT_EQ(pelk_yx_phy_workarounds_sov8lan(&hw_), 0);
    EXPECT_TRUE(Phy().transactions.empty());
}

// After a PHY reset the second platform hub programs EMI register 0x4805
// with 0x1387; the link check's receive-timing register 0x3412 is not the
// reset's to touch.
TEST_F(HubLanTest, SecondPlatformHubPostResetProgramsEmi4805) {
    Bring(kHob2lan, kPhyHubLate);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    Phy().PokeDebug(0x3412, 0x5A6B);
    Phy().PokeDebug(0x4805, 0x2C4D);
    EXPECT_EQ(pelk_post_phy_reset_sov8lan(&hw_), 0);
    EXPECT_EQ(Phy().DebugRegister(0x4805), 0x1387);
    EXPECT_EQ(Phy().DebugRegister(0x3412), 0x5A6B);
}

// The first platform hub's PHY workarounds by MAC revision and PHY kind and
// revision: slow MDIO and the first two tuning writes on an early q317, all
// four and a PHY reset with register 0 := 0x3140 on a first-revision q318;
// then on both K1 off for link (page 770 register 19 := 0x100), the high
// byte of page 769 register 17 cleared and EMI 0x887 := 0x34.
TEST_F(HubLanTest, FirstPlatformHubPhyWorkaroundsByRevision) {
    struct Case {
        const char* name;
        uint32_t phy_id;
        uint8_t revision_id;
        bool slow_mdio;
        bool late_tuning;
        uint16_t control_after;
        bool emi_port;  // the model keeps EMI registers of the q317 kind only
    };
    const Case cases[] = {
        {"q317 revision 2 on MAC revision 2", 0x01540052, 2, true, false, 0x1357, true},
        {"q318 revision 1 on MAC revision 1", 0x004DD041, 1, false, true, 0x3140, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bring(kHoblan, c.phy_id);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        hw_.revision_id = c.revision_id;
        Phy().PokePage(769, 16, 0x1A21);
        Phy().PokePage(769, 17, 0xC3B4);
        Phy().PokeDebug(0x29, 0x2468);
        Phy().PokeDebug(0x1E, 0x9753);
        Phy().Poke(0, 0x1357);
        EXPECT_EQ(pelk_wq_phy_workarounds_sov8lan(&hw_), 0);
        EXPECT_EQ(Phy().PeekPage(769, 16), c.slow_mdio ? 0x1E21 : 0x1A21);
        EXPECT_EQ(Phy().PeekPage(769, 25), 0x4431);
        EXPECT_EQ(Phy().PeekPage(770, 16), 0xA204);
        EXPECT_EQ(Phy().DebugRegister(0x29), c.late_tuning ? 0x66C0 : 0x2468);
        EXPECT_EQ(Phy().DebugRegister(0x1E), c.late_tuning ? 0xFFFF : 0x9753);
        EXPECT_EQ(Phy().Peek(0) & 0x7FFF, c.control_after);
        EXPECT_EQ(Phy().PeekPage(770, 19), 0x0100);
        EXPECT_EQ(Phy().PeekPage(769, 17), 0x00B4);
        if (c.emi_port) {
            EXPECT_EQ(Phy().DebugRegister(0x887), 0x34);
        }
    }

    Bring(kSov9lan, kPhyJor);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    Phy().log_transactions = true;
    EXPECT_EQ(pelk_wq_phy_workarounds_sov8lan(&hw_), 0);
    EXPECT_TRUE(Phy().transactions.empty());
}

// The gigabit downshift workaround of the first integrated LAN: interconnect
// register 3 is written with bit 12 set, then with it clear, the other bits
// as read; the jor PHY and the later types are left alone.
TEST_F(HubLanTest, GigabitDownshiftPulsesInterconnectBit12) {
    constexpr uint32_t kDstlCtrl = 0x0034;
    struct Case {
        const char* name;
        uint16_t device_id;
        uint32_t phy_id;
        uint16_t before;
        std::vector<uint32_t> writes;  // register 3 in bits 16-20, the data in 0-15
    };
    const Case cases[] = {
        {"nuq PHY, bit 12 clear", kSov8lan, kPhyNuq3, 0x2A5C, {3u << 16 | 0x3A5C, 3u << 16 | 0x2A5C}},
        {"nuq PHY, bit 12 set", kSov8lan, kPhyNuq3, 0x3A5C, {3u << 16 | 0x3A5C, 3u << 16 | 0x2A5C}},
        {"jor PHY", kSov8lan, kPhyJor, 0x2A5C, {}},
        {"later type", kSov9lan, kPhyNuq3, 0x2A5C, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bring(c.device_id, c.phy_id);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        device_->Write(kDstlCtrl, 4, 3u << 16 | c.before);
        ASSERT_EQ(device_->InterconnectRegister(3), c.before);
        device_->accesses.clear();
        device_->log_accesses = true;
        pelk_gig_downshift_workaround_sov8lan(&hw_);
        std::vector<uint32_t> writes;
        for (const auto& a : device_->accesses) {
            if (a.write && a.offset == kDstlCtrl && (a.value & (1u << 21)) == 0) writes.push_back(a.value);
        }
        EXPECT_EQ(writes, c.writes);
    }
}

// The PHY tuning of the first platform hub: four page registers written in
// turn, and the first failing write ends it.
TEST_F(HubLanTest, TheFirstHubPhyTuningWritesItsFourRegisters) {
    Bring(kHoblan, kPhyQ317);
    ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
    EXPECT_EQ(pelk_wq_phy_tuning_workaround_sov8lan(&hw_), 0);
    EXPECT_EQ(Phy().PeekPage(769, 25), 0x4431);
    EXPECT_EQ(Phy().PeekPage(770, 16), 0xA204);
    EXPECT_EQ(Phy().DebugRegister(0x29), 0x66C0);  // pages below 768: the debug port takes bits 0-5
    EXPECT_EQ(Phy().DebugRegister(0x1E), 0xFFFF);

    Phy().PokeDebug(0x29, 0x1357);
    ASSERT_EQ(hw_.phy.ops.write_reg, pelk_write_phy_reg_wq);
    hw_.phy.ops.write_reg = [](pelk_hw* hw, uint32_t offset, uint16_t data) -> int32_t {
        if (offset == (770u << 5 | 16u)) return PELK_ERR_PHY;
        return pelk_write_phy_reg_wq(hw, offset, data);
    };
    EXPECT_EQ(pelk_wq_phy_tuning_workaround_sov8lan(&hw_), PELK_ERR_PHY);
    EXPECT_EQ(Phy().DebugRegister(0x29), 0x1357);
}

// K1 of the second platform hub after link: at 100 or 1000 Mb/s bit 14 of
// page 770 register 17 is cleared, at 10 Mb/s FEXTNVM4 (0x24) is written
// back with bits 0-2 = 3; without link, and on other types, nothing changes.
TEST_F(HubLanTest, K1OfTheSecondPlatformHubFollowsTheLinkSpeed) {
    constexpr uint32_t kFextnvm4 = 0x0024;
    struct Case {
        const char* name;
        uint16_t device_id;
        uint32_t speed;  // 0: no link
        uint16_t k1_after;
        bool fextnvm4_written;
    };
    const Case cases[] = {
        {"1000 Mb/s", kHob2lan, 1000, 0x3BCD, false},
        {"100 Mb/s", kHob2lan, 100, 0x3BCD, false},
        {"10 Mb/s", kHob2lan, 10, 0x7BCD, true},
        {"no link", kHob2lan, 0, 0x7BCD, false},
        {"first platform hub", kHoblan, 10, 0x7BCD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bring(c.device_id, c.device_id == kHoblan ? kPhyQ317 : kPhyHubLate);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        if (c.speed != 0) {
            Phy().speed = c.speed;
            Phy().full_duplex = true;
            Phy().SetLink(true);
        }
        Phy().PokePage(770, 17, 0x7BCD);
        device_->accesses.clear();
        device_->log_accesses = true;
        EXPECT_EQ(pelk_k1_workaround_yx(&hw_), 0);
        EXPECT_EQ(Phy().PeekPage(770, 17), c.k1_after);
        const auto [read, written] = ReadThenWritten(kFextnvm4);
        bool wrote = false;
        for (const auto& a : device_->accesses) wrote = wrote || (a.write && a.offset == kFextnvm4);
        EXPECT_EQ(wrote, c.fextnvm4_written);
        if (c.fextnvm4_written) {
            EXPECT_EQ(written, (read & ~0x7u) | 0x3u);
        }
    }
}

// The later hub's K1 link workaround: at 1000 Mb/s FEXTNVM6 (0x10) gets bit
// 8 and interconnect register 7 is left as it was read; below that bit 8 is
// cleared and, on a PHY up to revision 5, page 770 register 18 bits 8-13 and
// FEXTNVM6 bit 9 follow the speed (100 half: 5 and clear, 10: 50 and set);
// 100 full and no link leave the PHY alone.
TEST_F(HubLanTest, LaterHubK1LinkWorkaroundFollowsSpeedAndDuplex) {
    constexpr uint32_t kFextnvm6 = 0x0010;
    struct Case {
        const char* name;
        bool link;
        uint32_t status;  // STATUS bits: 0 full duplex, 6 100 Mb/s, 7 1000 Mb/s
        uint32_t held;        // FEXTNVM6 bits 8-9 as read
        uint32_t set, clear;  // FEXTNVM6 bits the write changes
        uint16_t inband_after;
    };
    const Case cases[] = {
        {"1000 Mb/s", true, 0x81, 0x200, 0x100, 0, 0x8E6B},
        {"100 Mb/s half", true, 0x40, 0x300, 0, 0x300, 0x856B},
        {"10 Mb/s", true, 0x00, 0x100, 0x200, 0x100, 0xB26B},
        {"100 Mb/s full", true, 0x41, 0x300, 0, 0x100, 0x8E6B},
        {"no link", false, 0x00, 0x300, 0, 0x100, 0x8E6B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bring(0x1559, kPhyHubLate);
        ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
        hw_.phy.revision = 5;
        device_->faults.stuck_high[PELK_STATUS] = c.status;
        // The model answers 0x10 as its NVM control register: bits 8 and 9
        // read as the row says (9, its auto-read done, held clear unless set).
        device_->faults.auto_read_never_done = true;
        device_->faults.stuck_high[kFextnvm6] = c.held;
        Phy().PokePage(770, 18, 0x8E6B);
        const uint16_t interconnect = device_->InterconnectRegister(7);
        device_->accesses.clear();
        device_->log_accesses = true;
        EXPECT_EQ(pelk_link_k1_workaround_hob_hbx(&hw_, c.link), 0);
        const auto [read, written] = ReadThenWritten(kFextnvm6);
        ASSERT_EQ(read & 0x300u, c.held);
        EXPECT_EQ(written, (read | c.set) & ~c.clear);
        EXPECT_EQ(Phy().PeekPage(770, 18), c.inband_after);
        EXPECT_EQ(device_->InterconnectRegister(7), interconnect);
    }
}

}  // namespace
}  // namespace sov8lan_test
