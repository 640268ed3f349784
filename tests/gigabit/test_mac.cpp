// Generic MAC operations over the simulated device: flow control, link
// checks, address tables, LEDs, bus information, the semaphore and the small
// register utilities.
#include "gigabit_fixture.h"
#include "sim_pci.h"

namespace gigabit_test {
namespace {

// Runs the driver's MAC operations against the simulated device and compares registers, hw_ fields
// and log text with expected values. A test normally installs a device through one of the helpers,
// presets registers or board conditions, calls one operation and then looks at the result. Install
// comes first in each test or helper, because the slot changes and register presets that follow
// apply to the device it sets up. Peek and Poke reach a register without the side effects that
// Read and Write can have. Tests that must see an order or a number of accesses turn on the
// device's access log.
constexpr uint32_t RFCE = 1u << 27;
// Both bits are in register 0x0000. RFCE goes with receiving pause frames and TFCE with sending
// them, so full flow control sets both.
constexpr uint32_t TFCE = 1u << 28;

class MacTest : public GigabitTest {
protected:
    // Gives a copper port with its link up. The get_link_up_info slot is filled by hand because
    // the default is a null operation that leaves speed and duplex untouched, and flow-control
    // resolution depends on the duplex.
    void InstallCopper(uint16_t device_id = 0x10C9) {
        Install(Config{}, device_id);
        UseMdicPhy();
        hw_.phy.media_type = pelk_media_type_copper;
        hw_.mac.autoneg = true;
        hw_.mac.ops.get_link_up_info = pelk_get_speed_and_duplex_copper_generic;
        device_->phy().SetLink(true);
    }

    // Pads the image to 0x100 words with 0xFFFF, so a word the caller leaves out reads as 0xFFFF
    // and an empty list gives an NVM full of them. The size passed to UseEerd matches the padded
    // length.
    void InstallWithNvm(std::vector<uint16_t> image, uint16_t device_id = 0x10C9) {
        image.resize(0x100, 0xFFFF);
        Config config;
        config.nvm_image = std::move(image);
        Install(config, device_id);
        UseEerd(0x100);
    }

    // Commits full flow control at the end, which puts 0x800001A0 in register 0x0178 and in
    // tx_config_word. The link tests below start from that value.
    void InstallFiber(Media media) {
        Config config;
        config.media = media;
        Install(config);
        hw_.phy.media_type = media == Media::kFiber ? pelk_media_type_fiber : pelk_media_type_internal_serdes;
        hw_.mac.autoneg = true;
        hw_.fc.current_mode = pelk_fc_full;
        hw_.fc.requested_mode = pelk_fc_full;
        ASSERT_EQ(pelk_commit_fc_settings_generic(&hw_), 0);
    }

    uint32_t FlowControlBits() { return device_->Peek(0x0000) & (RFCE | TFCE); }
};

// The PF's switch controls offered to callers: replication in 0x581C bit
// 30 on every type; loopback (bit 31) and anti-spoofing (bits 0-15, the PF's
// pool p and p + 8 left unchecked) in the switch register of types 29 (0x3500)
// and 31-32 (0x5ACC), nowhere on the others.
TEST_F(MacTest, SwitchControlsOfThePf) {
    struct Case {
        const char* name;
        uint16_t device_id;
        uint32_t switch_register;
    };
    const Case cases[] = {{"type 28", 0x10A7, 0}, {"type 29", 0x10C9, 0x3500}, {"type 31", 0x1521, 0x5ACC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install(Config{}, c.device_id);
        // Both candidate registers get the same pattern, so a write to the one that does not
        // belong to the type shows up as a change.
        for (uint32_t reg : {0x3500u, 0x5ACCu}) device_->Poke(reg, 0x00A50000);
        device_->Poke(0x581C, 0x00000013);
        pelk_set_vm_replication_q315(&hw_, true);
        EXPECT_EQ(device_->Peek(0x581C), 0x40000013u);
        pelk_set_vm_replication_q315(&hw_, false);
        EXPECT_EQ(device_->Peek(0x581C), 0x00000013u);
        pelk_set_vm_loopback_q315(&hw_, true);
        pelk_set_vm_anti_spoof_q315(&hw_, true, 2);
        for (uint32_t reg : {0x3500u, 0x5ACCu}) {
            // With pool 2, bits 2 and 10 stay clear in an otherwise full 16-bit mask, giving
            // 0xFBFB. Loopback adds bit 31, and the preset 0x00A50000 has to survive.
            const uint32_t expected = reg == c.switch_register ? 0x80A5FBFBu : 0x00A50000u;
            EXPECT_EQ(device_->Peek(reg), expected) << std::hex << reg;
        }
        pelk_set_vm_anti_spoof_q315(&hw_, false, 2);
        pelk_set_vm_loopback_q315(&hw_, false);
        for (uint32_t reg : {0x3500u, 0x5ACCu}) EXPECT_EQ(device_->Peek(reg), 0x00A50000u) << std::hex << reg;
    }
}

// Types 31 and 32 may drop a single VLAN filter write: each goes out ten
// times, to the word the index names.
TEST_F(MacTest, VlanFilterWritesAreRepeatedOnTheQ410) {
    Install(Config{}, 0x1521);
    // The family's initialiser puts the repeating writer in the slot; the next check makes sure
    // the dispatcher call below really goes there.
    ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
    ASSERT_EQ(hw_.mac.ops.write_vfta, pelk_write_vfta_q410);
    device_->accesses.clear();
    device_->log_accesses = true;
    pelk_write_vfta(&hw_, 5, 0x8001F00Fu);
    size_t writes = 0;
    for (const auto& access : device_->accesses) {
        // Reads and accesses to 0x0008 are not filter writes and are left out of the count.
        if (!access.write || access.offset == 0x0008) continue;
        EXPECT_EQ(access.offset, 0x5600u + 4 * 5);
        EXPECT_EQ(access.value, 0x8001F00Fu);
        ++writes;
    }
    EXPECT_EQ(writes, 10u);
    EXPECT_EQ(device_->Peek(0x5614), 0x8001F00Fu);
}

TEST_F(MacTest, Q320ReceiveBufferSizes) {
    Install(Config{});
    // The sizes do not follow the index in order (index 2 gives 144, index 3 gives 1, index 11
    // gives 0), so they have to come from a lookup.
    const uint16_t sizes[] = {36, 72, 144, 1, 2, 4, 8, 16, 35, 70, 140, 0};
    for (uint32_t index = 0; index < 12; ++index) EXPECT_EQ(pelk_get_rxpbs_size_q320(&hw_, index), sizes[index]) << index;
}

// The receive FIFO flush of a type-28 part receiving for the manageability
// (0x5820 bit 17): the queues are stopped, one pass with long packets and
// every bad packet refused, then everything is put back; other parts only
// set 0x5008 bit 16.
TEST_F(MacTest, ReceiveFifoFlushPutsTheReceiveSideBack) {
    constexpr uint32_t kRctl = 0x0100;
    for (bool manageability : {false, true}) {
        SCOPED_TRACE(manageability);
        Install(Config{}, 0x10A7);
        device_->Poke(0x5820, manageability ? 1u << 17 : 0);
        device_->Poke(0x5008, 0x00040000);
        device_->Poke(0x5004, 0x00002600);
        device_->Poke(kRctl, 0x00008006);
        for (uint32_t q = 0; q < 4; ++q) device_->Poke(0x2828 + 0x100 * q, 0x00010000u * (q + 1));
        // Logging starts after the presets. The final Peek shows just the restored value, so the
        // log is the one place where the values written in between can be seen.
        device_->accesses.clear();
        device_->log_accesses = true;
        pelk_rx_fifo_flush_q315(&hw_);
        EXPECT_EQ(device_->Peek(0x5008), 0x00050000u);
        EXPECT_EQ(device_->Peek(0x5004), 0x00002600u);
        EXPECT_EQ(device_->Peek(kRctl), 0x00008006u);
        std::vector<uint32_t> rctl;
        for (const auto& access : device_->accesses) {
            if (access.write && access.offset == kRctl) rctl.push_back(access.value);
        }
        if (manageability) {
            // From 0x8006, bits 1 and 2 are cleared and bit 5 is set (0x8020), then bit 1 is set
            // for the pass (0x8022), and last the saved value returns.
            EXPECT_EQ(rctl, (std::vector<uint32_t>{0x00008020, 0x00008022, 0x00008006}));
        } else {
            // Without the manageability bit the receive control register must not be written at
            // all, not even with its own value.
            EXPECT_TRUE(rctl.empty());
        }
    }
}

TEST_F(MacTest, FlowControlDefaultComesFromNvmWord0F) {
    struct Case {
        uint16_t word;
        pelk_fc_mode mode;
        uint32_t low;
        uint32_t high;
    };
    // Bits 13:12 of the word decide: 0 gives none, 2 gives transmit pause, and 1 or 3 gives full.
    // 0xCFFF has every other bit set and still gives none, so the remaining bits are ignored. The
    // low threshold 0x1000 gains bit 31 because send_xon is set.
    const Case cases[] = {
        {0x0000, pelk_fc_none, 0, 0},
        {0x1000, pelk_fc_full, 0x80001000, 0x2000},
        {0x2000, pelk_fc_tx_pause, 0x80001000, 0x2000},
        {0x3000, pelk_fc_full, 0x80001000, 0x2000},
        {0xCFFF, pelk_fc_none, 0, 0},
    };
    for (const Case& c : cases) {
        // The case's word is the sixteenth in the list, which is NVM word 0x0F.
        InstallWithNvm({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.word});
        // A leftover value, so that the none cases prove the thresholds are written to zero and
        // not just skipped.
        device_->Poke(0x2160, 0xDEAD);
        hw_.fc.requested_mode = pelk_fc_default;
        hw_.fc.pause_time = 0x0680;
        hw_.fc.low_water = 0x1000;
        hw_.fc.high_water = 0x2000;
        hw_.fc.send_xon = true;
        ASSERT_EQ(pelk_setup_link_generic(&hw_), 0) << std::hex << c.word;
        EXPECT_EQ(hw_.fc.requested_mode, c.mode) << std::hex << c.word;
        EXPECT_EQ(hw_.fc.current_mode, c.mode) << std::hex << c.word;
        // These three registers describe a standard pause frame: type 0x8808 and destination
        // 01:80:C2:00:00:01, with the first four bytes packed low byte first into 0x00C28001 and
        // the last two into 0x0100.
        EXPECT_EQ(device_->Peek(0x0030), 0x8808u);
        EXPECT_EQ(device_->Peek(0x002C), 0x0100u);
        EXPECT_EQ(device_->Peek(0x0028), 0x00C28001u);
        EXPECT_EQ(device_->Peek(0x0170), 0x0680u);
        EXPECT_EQ(device_->Peek(0x2160), c.low) << std::hex << c.word;
        EXPECT_EQ(device_->Peek(0x2168), c.high) << std::hex << c.word;
    }

    // A later LAN function of the Q410 has its own word.
    std::vector<uint16_t> image(0x100, 0);
    image[0x0F] = 0x0000;
    // Function 1 reads its word 0x80 further on, at 0x0F + 0x80 = 0x8F. Word 0x0F says none, so a
    // transmit-pause result can come from the second word alone.
    image[0x8F] = 0x2000;
    InstallWithNvm(image, 0x1521);
    hw_.bus.func = 1;
    ASSERT_EQ(pelk_set_default_fc_generic(&hw_), 0);
    EXPECT_EQ(hw_.fc.requested_mode, pelk_fc_tx_pause);

    // An unreadable word leaves full flow control and reports the read.
    device_->faults.eerd_never_done = true;
    hw_.fc.requested_mode = pelk_fc_none;
    EXPECT_EQ(pelk_set_default_fc_generic(&hw_), -1);
    EXPECT_EQ(hw_.fc.requested_mode, pelk_fc_full);
}

// Any non-zero answer would do here; it tells link set-up that the PHY may not be reset.
int32_t ResetBlocked(pelk_hw*) { return 12; }

TEST_F(MacTest, LinkSetUpLeavesABlockedPhyAlone) {
    InstallWithNvm({});
    hw_.phy.ops.check_reset_block = ResetBlocked;
    hw_.fc.requested_mode = pelk_fc_default;
    EXPECT_EQ(pelk_setup_link_generic(&hw_), 0);
    // The default request is still unresolved, which shows that set-up returned before it looked
    // at the NVM. The block is not an error for the caller, who gets 0.
    EXPECT_EQ(hw_.fc.requested_mode, pelk_fc_default);
    EXPECT_EQ(device_->Peek(0x0030), 0x8808u);  // the flow-control type as the reset left it
}

TEST_F(MacTest, CopperFlowControlIsResolvedFromBothAdvertisements) {
    constexpr uint16_t P = 0x0400;  // pause
    constexpr uint16_t A = 0x0800;  // asymmetric direction
    struct Case {
        uint16_t local;
        uint16_t partner;
        pelk_fc_mode requested;
        bool full_duplex;
        pelk_fc_mode expected;
        const char* text;
    };
    // Full needs the pause bit on both sides. A port with just the direction bit can send pause
    // frames to a partner offering both bits, and the mirrored case receives them. Row 2 has the
    // same outcome as a full match, but the receive-only request narrows it. In the last row the
    // match is logged as FULL and half duplex then turns flow control off.
    const Case cases[] = {
        {P, P, pelk_fc_full, true, pelk_fc_full, "Flow Control = FULL."},
        {P | A, P, pelk_fc_rx_pause, true, pelk_fc_rx_pause, "Flow Control = Rx PAUSE frames only."},
        {A, P | A, pelk_fc_full, true, pelk_fc_tx_pause, "Flow Control = Tx PAUSE frames only."},
        {P | A, A, pelk_fc_full, true, pelk_fc_rx_pause, "Flow Control = Rx PAUSE frames only."},
        {A, A, pelk_fc_full, true, pelk_fc_none, "Flow Control = NONE."},
        {P, 0, pelk_fc_full, true, pelk_fc_none, "Flow Control = NONE."},
        {P, P, pelk_fc_full, false, pelk_fc_none, "Flow Control = FULL."},
    };
    // Indexed by the mode's value: none 0, receive 1, transmit 2, full 3.
    const uint32_t ctrl_bits[] = {0, RFCE, TFCE, RFCE | TFCE};
    for (const Case& c : cases) {
        InstallCopper();
        // PHY register 4 is the port's own advertisement. 0x01E1 is the speed and selector part,
        // to which the case adds its pause bits.
        device_->phy().Poke(4, static_cast<uint16_t>(0x01E1 | c.local));
        device_->phy().partner_ability = static_cast<uint16_t>(0x01E1 | c.partner);
        device_->phy().full_duplex = c.full_duplex;
        hw_.fc.requested_mode = c.requested;
        hw_.fc.current_mode = c.requested;
        // The log keeps growing over the cases and some texts repeat, so the search covers just
        // what was logged after this mark.
        const size_t mark = Log().size();
        ASSERT_EQ(pelk_config_fc_after_link_up_generic(&hw_), 0);
        EXPECT_EQ(hw_.fc.current_mode, c.expected) << c.local << "/" << c.partner;
        EXPECT_EQ(FlowControlBits(), ctrl_bits[c.expected]) << c.local << "/" << c.partner;
        EXPECT_NE(LogSince(mark).find(std::string("pelk_config_fc_after_link_up_generic: ") + c.text), std::string::npos)
            << c.text;
    }
}

TEST_F(MacTest, CopperFlowControlWaitsForAutonegotiation) {
    InstallCopper();
    device_->phy().Poke(0, 0x0140);  // autonegotiation off: never completes
    hw_.fc.current_mode = pelk_fc_rx_pause;
    // An unfinished negotiation is not treated as a failure: the call returns 0 and current_mode
    // keeps its value.
    EXPECT_EQ(pelk_config_fc_after_link_up_generic(&hw_), 0);
    EXPECT_EQ(hw_.fc.current_mode, pelk_fc_rx_pause);
    EXPECT_EQ(FlowControlBits(), RFCE);  // the requested setting was forced first
    EXPECT_TRUE(Logged("pelk_config_fc_after_link_up_generic: Copper PHY and Auto Neg has not completed.\n"));
}

TEST_F(MacTest, SerdesFlowControlIsResolvedFromThePcs) {
    InstallFiber(Media::kSerdes);
    // The port offers both pause bits (0x80 and 0x100) and the partner only 0x100, which is the
    // same pairing that gives receive-only on copper.
    device_->Poke(0x4218, 0x180);
    device_->board.pcs_partner_ability = 0x100;
    EXPECT_EQ(pelk_config_fc_after_link_up_generic(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_config_fc_after_link_up_generic: PCS Auto Neg has not completed.\n"));
    // Nothing may be resolved before the PCS reports completion, even though both abilities can
    // already be read.
    EXPECT_EQ(hw_.fc.current_mode, pelk_fc_full);

    device_->board.pcs_autoneg_complete = true;
    ASSERT_EQ(pelk_config_fc_after_link_up_generic(&hw_), 0);
    EXPECT_EQ(hw_.fc.current_mode, pelk_fc_rx_pause);
    EXPECT_EQ(FlowControlBits(), RFCE);
    // Bit 7 of 0x4208 must also be set once the resolved setting is applied on this interface.
    EXPECT_EQ(device_->Peek(0x4208) & 0x80, 0x80u);
}

TEST_F(MacTest, FlowControlModesCommitAndForceAsTheyShould) {
    InstallWithNvm({});
    // Indexed by mode value. Receive-only is advertised exactly like full, 0x800001A0, since the
    // two pause bits cannot express it; the narrowing happens when the partner's answer is
    // resolved.
    const uint32_t txcw[] = {0x80000020, 0x800001A0, 0x80000120, 0x800001A0};
    const uint32_t ctrl[] = {0, RFCE, TFCE, RFCE | TFCE};
    // Bits 0 and 6 are preset to show that forcing flow control changes bits 27 and 28 and keeps
    // the rest of the register.
    device_->Poke(0x0000, 0x00000041);
    for (uint32_t mode = 0; mode < 4; ++mode) {
        hw_.fc.current_mode = static_cast<pelk_fc_mode>(mode);
        ASSERT_EQ(pelk_commit_fc_settings_generic(&hw_), 0);
        EXPECT_EQ(device_->Peek(0x0178), txcw[mode]);
        EXPECT_EQ(hw_.mac.tx_config_word, txcw[mode]);
        ASSERT_EQ(pelk_force_mac_fc(&hw_), 0);
        EXPECT_EQ(device_->Peek(0x0000), 0x00000041u | ctrl[mode]);
    }
    // The default mode must be resolved before it gets here. Both functions refuse it with -3 and
    // leave the registers as the last loop pass, full, set them.
    hw_.fc.current_mode = pelk_fc_default;
    EXPECT_EQ(pelk_commit_fc_settings_generic(&hw_), -3);
    EXPECT_EQ(pelk_force_mac_fc(&hw_), -3);
    EXPECT_EQ(device_->Peek(0x0178), txcw[3]);
    EXPECT_EQ(device_->Peek(0x0000), 0x00000041u | RFCE | TFCE);
    EXPECT_TRUE(Logged("pelk_commit_fc_settings_generic: Flow control param set incorrectly\n"));
}

TEST_F(MacTest, ReceiveAddressesAbove15LiveInTheSecondTable) {
    Install(Config{});
    const uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    struct Case {
        uint32_t index;
        uint32_t low;
    };
    // Entries 0 to 15 start at 0x5400 and later ones at 0x54E0, 8 bytes each. Entry 15 is 0x5400 +
    // 0x78 = 0x5478, and entry 20 is 0x54E0 + 4 * 8 = 0x5500. The cases take both sides of the
    // switch and the last entry.
    for (const Case c : {Case{0, 0x5400}, Case{15, 0x5478}, Case{16, 0x54E0}, Case{20, 0x5500}, Case{31, 0x5558}}) {
        device_->log_accesses = true;
        device_->accesses.clear();
        ASSERT_EQ(pelk_rar_set(&hw_, address, c.index), 0);
        EXPECT_EQ(device_->Peek(c.low), 0x33221100u) << c.index;
        EXPECT_EQ(device_->Peek(c.low + 4), 0x80005544u) << c.index;
        // Low half first: the entry becomes valid only with a complete address.
        ASSERT_EQ(device_->accesses.size(), 4u);
        // Accesses 0 and 2 are the two halves; the accesses that follow them are counted but not
        // examined.
        EXPECT_EQ(device_->accesses[0].offset, c.low);
        EXPECT_EQ(device_->accesses[2].offset, c.low + 4);
    }
    const uint8_t zero[6] = {};
    // An all-zero address is written without the valid bit, so this is also how an entry is
    // cleared.
    ASSERT_EQ(pelk_rar_set(&hw_, zero, 16), 0);
    EXPECT_EQ(device_->Peek(0x54E0), 0u);
    EXPECT_EQ(device_->Peek(0x54E4), 0u);
    EXPECT_EQ(device_->unmapped_accesses, 0u);

    std::memcpy(hw_.mac.addr, address, 6);
    for (uint32_t i = 0; i < 4; ++i) pelk_rar_set(&hw_, zero, i);
    // Entry 2 gets stale, valid contents, so the initialisation has something to clear. With a
    // count of 4, entry 0 takes mac.addr and entries 1 to 3 are zeroed.
    device_->Poke(0x5410, 0x12345678);
    device_->Poke(0x5414, 0x80009ABC);
    pelk_init_rx_addrs_generic(&hw_, 4);
    EXPECT_EQ(device_->Peek(0x5400), 0x33221100u);
    EXPECT_EQ(device_->Peek(0x5410), 0u);
    EXPECT_EQ(device_->Peek(0x5414), 0u);
    EXPECT_TRUE(Logged("pelk_init_rx_addrs_generic: Clearing RAR[1-3]\n"));
    uint8_t read_back[6] = {};
    pelk_get_mac_addr(&hw_, read_back);
    EXPECT_EQ(std::memcmp(read_back, address, 6), 0);
}

TEST_F(MacTest, AlternateAddressReplacesEntryZeroOnlyWhenUsable) {
    struct Case {
        const char* what;
        uint16_t device_id;
        uint16_t pointer;
        uint16_t function;
        uint16_t first_word;
        bool replaced;
    };
    const Case cases[] = {
        {"function 0", 0x10C9, 0x60, 0, 0x2200, true},
        {"function 2 skips six words", 0x10C9, 0x60, 2, 0x2200, true},
        {"no pointer", 0x10C9, 0xFFFF, 0, 0x2200, false},
        {"zero pointer", 0x10C9, 0x0000, 0, 0x2200, false},
        {"multicast address", 0x10C9, 0x60, 0, 0x2201, false},
        {"type without alternate addresses", 0x1075, 0x60, 0, 0x2200, false},
        {"later type", 0x1509, 0x60, 0, 0x2200, false},
    };
    for (const Case& c : cases) {
        // Words 0 to 2 hold the ordinary address, which the device loads into entry 0 by itself.
        // An entry still reading 0xCCBBAA00 therefore means that the alternate one was not taken.
        std::vector<uint16_t> image(0x80, 0);
        image[0] = 0xAA00;
        image[1] = 0xCCBB;
        image[2] = 0xEEDD;
        image[0x37] = c.pointer;
        // An address takes three words, so function 2 starts at 0x60 + 6 = 0x66. The position does
        // not follow c.pointer, so a usable address lies there even in the cases without a valid
        // pointer.
        const uint16_t at = static_cast<uint16_t>(0x60 + 3 * c.function);
        image[at] = c.first_word;
        image[at + 1] = 0x4433;
        image[at + 2] = 0x6655;
        InstallWithNvm(image, c.device_id);
        hw_.bus.func = c.function;
        // Having no usable alternate address is a normal outcome: the call returns 0 in the
        // refused cases too, so the return code does not tell whether entry 0 changed.
        ASSERT_EQ(pelk_check_alt_mac_addr_generic(&hw_), 0) << c.what;
        // A first word of 0x2200 gives 0x44332200. In 0x2201 the first address byte is 0x01, whose
        // lowest bit marks a multicast address.
        const uint32_t low = c.replaced ? (static_cast<uint32_t>(0x4433) << 16 | c.first_word) : 0xCCBBAA00u;
        EXPECT_EQ(device_->Peek(0x5400), low) << c.what;
    }
    EXPECT_TRUE(Logged("pelk_check_alt_mac_addr_generic: Ignoring Alternate Mac Address with MC bit set\n"));
}

// The Q315 and Q340LAN read their address after the alternate one has had
// its chance at entry 0: the address they keep is the alternate one.
TEST_F(MacTest, AddressReadersTakeTheAlternateAddressFirst) {
    struct Case {
        uint16_t device_id;
        int32_t (*reader)(pelk_hw*);
    };
    for (const Case& c : {Case{0x10A7, pelk_read_mac_addr_q315}, Case{0x1096, pelk_read_mac_addr_q340lan}}) {
        SCOPED_TRACE(c.device_id);
        std::vector<uint16_t> image(0x80, 0);
        // The ordinary address begins 02 AA and the alternate one 00 22, so the compared bytes
        // show which was read.
        image[0] = 0xAA02;
        image[1] = 0xCCBB;
        image[2] = 0xEEDD;
        image[0x37] = 0x60;
        image[0x60] = 0x2200;
        image[0x61] = 0x4433;
        image[0x62] = 0x6655;
        InstallWithNvm(image, c.device_id);
        // Installs the family's own address reader, which the next line checks before the
        // dispatcher is used.
        ASSERT_EQ(pelk_init_mac_params(&hw_), 0);
        ASSERT_EQ(hw_.mac.ops.read_mac_addr, c.reader);
        ASSERT_EQ(pelk_read_mac_addr(&hw_), 0);
        const uint8_t alternate[6] = {0x00, 0x22, 0x33, 0x44, 0x55, 0x66};
        EXPECT_EQ(std::memcmp(hw_.mac.perm_addr, alternate, 6), 0);
        EXPECT_EQ(std::memcmp(hw_.mac.addr, alternate, 6), 0);
    }
}

TEST_F(MacTest, MulticastHashTakesTheTopBitsOfTheLastTwoBytes) {
    Install(Config{});
    const uint8_t address[6] = {0x01, 0x00, 0x5E, 0x7F, 0xAB, 0xCD};
    // Type 0 with 128 registers combines 0xAB >> 4 = 0x00A and 0xCD << 4 = 0xCD0 into 0xCDA. Types
    // 1, 2 and 3 move the window by 1, 2 and 4 bits, and the result is cut to 12 bits; type 3
    // gives 0xAB | 0xCD00, cut to 0xDAB.
    const uint32_t with_128[] = {0xCDA, 0x9B5, 0x36A, 0xDAB};
    // With 32 registers there are 1024 bits to choose from, so the hash has 10 bits and both
    // shifts change by two. Type 0 becomes 0xAB >> 6 = 0x002 with 0xCD << 2 = 0x334, giving 0x336.
    const uint32_t with_32[] = {0x336, 0x26D, 0x0DA, 0x36A};
    for (uint32_t type = 0; type < 4; ++type) {
        hw_.mac.mc_filter_type = type;
        hw_.mac.mta_reg_count = 128;
        EXPECT_EQ(pelk_hash_mc_addr(&hw_, address), with_128[type]) << type;
        hw_.mac.mta_reg_count = 32;
        EXPECT_EQ(pelk_hash_mc_addr(&hw_, address), with_32[type]) << type;
    }
}

TEST_F(MacTest, MulticastTableIsRebuiltFromTheList) {
    Install(Config{});
    hw_.mac.mta_reg_count = 128;
    hw_.mac.mc_filter_type = 0;
    // Filling the table with ones shows that the update replaces it as a whole; merging the new
    // bits in would leave old ones behind.
    for (uint32_t i = 0; i < 128; ++i) device_->Poke(0x5200 + 4 * i, 0xFFFFFFFF);
    const uint8_t list[12] = {0x01, 0x00, 0x5E, 0x7F, 0xAB, 0xCD, 0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    device_->log_accesses = true;
    pelk_update_mc_addr_list_generic(&hw_, list, 2);
    for (uint32_t i = 0; i < 128; ++i) {
        // The hash's low five bits pick the bit and the rest the register: 0xCDA >> 5 = 0x66 and
        // 0xCDA & 31 = 26, while 0x010 gives register 0, bit 16.
        const uint32_t expected = i == 0x66 ? 1u << 26 : i == 0 ? 1u << 16 : 0;  // hashes 0xCDA and 0x010
        EXPECT_EQ(device_->Peek(0x5200 + 4 * i), expected) << i;
        EXPECT_EQ(hw_.mac.mta_shadow[i], expected) << i;
    }
    // Written from the top register down.
    std::vector<uint32_t> order;
    for (const auto& access : device_->accesses) {
        if (access.write && access.offset >= 0x5200 && access.offset < 0x5400) order.push_back(access.offset);
    }
    ASSERT_EQ(order.size(), 128u);
    EXPECT_EQ(order.front(), 0x5200u + 4 * 127);
    EXPECT_EQ(order.back(), 0x5200u);

    // With a count of zero the list may be null, and the call serves to empty the table.
    pelk_update_mc_addr_list_generic(&hw_, nullptr, 0);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(device_->Peek(0x5200 + 4 * i), 0u);
}

TEST_F(MacTest, VlanFilterWordsAreWrittenAndCleared) {
    Install(Config{});
    pelk_write_vfta_generic(&hw_, 3, 0x00F0000F);
    // Word 3 is at 0x5600 + 4 * 3 = 0x560C.
    EXPECT_EQ(device_->Peek(0x560C), 0x00F0000Fu);
    for (uint32_t i = 0; i < 128; ++i) device_->Poke(0x5600 + 4 * i, 0xFFFFFFFF);
    pelk_clear_vfta_generic(&hw_);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(device_->Peek(0x5600 + 4 * i), 0u) << i;
}

TEST_F(MacTest, LedPatternsComeFromTheNvmWord) {
    struct Case {
        uint16_t word;
        uint32_t mode1;
        uint32_t mode2;
        uint32_t blink;
    };
    // LEDCTL starts as 0x47068302: LED 3 inverted.
    const Case cases[] = {
        {0x9572, 0x0F0E0F02, 0x0F0E830E, 0x8E8E838E},
        {0xFFFF, 0x0F0F8302, 0x0E0F8302, 0x0E0F8302},  // the default word 0x8911
        {0x0000, 0x0F0F8302, 0x0E0F8302, 0x0E0F8302},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image(8, 0);
        image[4] = c.word;
        InstallWithNvm(image);
        hw_.phy.media_type = pelk_media_type_copper;
        // This reader replaces 0x0000 and 0xFFFF by the default word, which is why the last two
        // cases expect the same patterns.
        hw_.nvm.ops.valid_led_default = pelk_valid_led_default_generic;
        // Preset before the initialisation, which saves the register as ledctl_default and derives
        // both modes from it.
        device_->Poke(0x0E00, 0x47068302);
        ASSERT_EQ(pelk_id_led_init_generic(&hw_), 0);
        EXPECT_EQ(hw_.mac.ledctl_default, 0x47068302u);
        EXPECT_EQ(hw_.mac.ledctl_mode1, c.mode1) << std::hex << c.word;
        EXPECT_EQ(hw_.mac.ledctl_mode2, c.mode2) << std::hex << c.word;
        ASSERT_EQ(pelk_blink_led_generic(&hw_), 0);
        EXPECT_EQ(device_->Peek(0x0E00), c.blink) << std::hex << c.word;
    }

    // Set-up runs only from its own slot.
    EXPECT_EQ(pelk_setup_led(&hw_), 0);  // the default null operation
    // Called directly while the slot still holds the null operation, the generic set-up refuses
    // with -3. After the assignment below, the same function succeeds through the dispatcher.
    EXPECT_EQ(pelk_setup_led_generic(&hw_), -3);
    hw_.mac.ops.setup_led = pelk_setup_led_generic;
    ASSERT_EQ(pelk_setup_led(&hw_), 0);
    // Set-up and LED off both show mode 1, LED on shows mode 2, and clean-up writes back the saved
    // default. The patterns are those of the last case in the loop.
    EXPECT_EQ(device_->Peek(0x0E00), hw_.mac.ledctl_mode1);
    pelk_led_on_generic(&hw_);
    EXPECT_EQ(device_->Peek(0x0E00), hw_.mac.ledctl_mode2);
    pelk_led_off_generic(&hw_);
    EXPECT_EQ(device_->Peek(0x0E00), hw_.mac.ledctl_mode1);
    pelk_cleanup_led_generic(&hw_);
    EXPECT_EQ(device_->Peek(0x0E00), 0x47068302u);
}

TEST_F(MacTest, FiberLedHangsOnSoftwarePinZero) {
    InstallFiber(Media::kFiber);
    hw_.mac.ops.setup_led = pelk_setup_led_generic;
    // LED 0 starts as 0xC2, with both its inversion bit 0x40 and its blink bit 0x80 set, so the
    // set-up has to clear them.
    device_->Poke(0x0E00, 0x470683C2);
    ASSERT_EQ(pelk_setup_led(&hw_), 0);
    EXPECT_EQ(hw_.mac.ledctl_default, 0x470683C2u);
    EXPECT_EQ(device_->Peek(0x0E00), 0x4706830Fu);  // LED 0 off, not inverted, not blinking
    ASSERT_EQ(pelk_blink_led_generic(&hw_), 0);
    // On fiber the blink value replaces the whole register, so the fields of the other LEDs become
    // 0 until clean-up writes the default back.
    EXPECT_EQ(device_->Peek(0x0E00), 0x8Eu);
    pelk_led_on_generic(&hw_);
    // Bit 22 makes pin 0 an output and bit 18 is its level. The LED is lit with the pin low and
    // dark with it high.
    EXPECT_EQ(device_->Peek(0x0000) & 0x00440000, 0x00400000u);
    pelk_led_off_generic(&hw_);
    EXPECT_EQ(device_->Peek(0x0000) & 0x00440000, 0x00440000u);
}

TEST_F(MacTest, BusInformationFromTheStatusRegister) {
    struct Case {
        bool pcix;
        uint32_t pcix_speed;
        bool pci66;
        bool bus64;
        pelk_bus_type type;
        pelk_bus_speed speed;
        pelk_bus_width width;
    };
    // Plain PCI takes its speed from the 66 MHz flag and PCI-X from its own two-bit code, where 3
    // is reported as reserved. The fourth and sixth rows leave the 66 MHz flag off, to show that
    // PCI-X does not depend on it.
    const Case cases[] = {
        {false, 0, false, false, pelk_bus_type_pci, pelk_bus_speed_33, pelk_bus_width_32},
        {false, 0, true, true, pelk_bus_type_pci, pelk_bus_speed_66, pelk_bus_width_64},
        {true, 0, false, true, pelk_bus_type_pcix, pelk_bus_speed_66, pelk_bus_width_64},
        {true, 1, false, false, pelk_bus_type_pcix, pelk_bus_speed_100, pelk_bus_width_32},
        {true, 2, true, true, pelk_bus_type_pcix, pelk_bus_speed_133, pelk_bus_width_64},
        {true, 3, false, true, pelk_bus_type_pcix, pelk_bus_speed_reserved, pelk_bus_width_64},
    };
    Install(Config{});
    device_->board.function = 2;
    for (const Case& c : cases) {
        device_->board.pcix = c.pcix;
        device_->board.pcix_speed = c.pcix_speed;
        device_->board.pci66 = c.pci66;
        device_->board.bus64 = c.bus64;
        ASSERT_EQ(pelk_get_bus_info_pci_generic(&hw_), 0);
        EXPECT_EQ(hw_.bus.type, c.type);
        EXPECT_EQ(hw_.bus.speed, c.speed);
        EXPECT_EQ(hw_.bus.width, c.width);
        // The function number comes from the status register too, and is refreshed on each call.
        EXPECT_EQ(hw_.bus.func, 2);
    }
    // The PCI Express capability is out of the glue's reach: speed and width stay unknown.
    device_->board.function = 1;
    // An unreadable capability is not an error: the call returns 0, so callers have to check for
    // the unknown values themselves.
    ASSERT_EQ(pelk_get_bus_info_pcie_generic(&hw_), 0);
    EXPECT_EQ(hw_.bus.type, pelk_bus_type_pci_express);
    EXPECT_EQ(hw_.bus.speed, pelk_bus_speed_unknown);
    EXPECT_EQ(hw_.bus.width, pelk_bus_width_unknown);
    EXPECT_EQ(hw_.bus.func, 1);
}

// Configuration words of the opened function, reached through the kernel
// module: in driverless mode 16-bit configuration writes are refused.
class PciConfigTest : public MacTest {
protected:
    // The kernel module is selected before Install, so the adapter is opened through it. A failed
    // lookup is fatal here, and the framework then skips the test body that would use the null
    // pointer.
    void SetUp() override {
        MacTest::SetUp();
        opener_.UseKernelModule();
        Install(Config{});
        function_ = machine_->pci->Find(0, hw_.adapter->Location.Bus, 0, 0);
        ASSERT_NE(function_, nullptr);
    }
    void SetConfigByte(size_t at, uint8_t value) { function_->config[at] = value; }
    // Configuration space is little-endian, so the byte at the lower offset is the low half.
    uint16_t ConfigWord(unsigned at) {
        return static_cast<uint16_t>(function_->config[at] | (function_->config[at + 1] << 8));
    }

    // Points into the machine's own PCI model and is not owned here; SetUp looks it up again for
    // each test.
    sim::PciFunction* function_ = nullptr;
};

TEST_F(PciConfigTest, LanFunctionOfAPciDeviceDependsOnItBeingMultiFunction) {
    device_->board.function = 3;
    // Bit 7 of the header type byte at 0x0E marks a multi-function device. Without it the function
    // number in the status register is not used.
    SetConfigByte(0x0E, 0x80);
    pelk_set_lan_id_multi_port_pci(&hw_);
    EXPECT_EQ(hw_.bus.func, 3);
    SetConfigByte(0x0E, 0x00);
    // bus.func still holds 3 from the first call, so this call has to write 0 and not just skip
    // the update.
    pelk_set_lan_id_multi_port_pci(&hw_);
    EXPECT_EQ(hw_.bus.func, 0);
}

TEST_F(PciConfigTest, PcixReadSizeIsLimitedToTheDesignedOne) {
    hw_.bus.type = pelk_bus_type_pcix;
    struct Case {
        uint16_t command;
        uint16_t status_high;
        uint16_t expected;
    };
    // The command's bits 3:2 hold the size asked for and the status word's bits 6:5 the designed
    // one, on a scale where 1 is 1 KB, 2 is 2 KB and 3 is 4 KB. For 0x000F the field drops from 3
    // to 1 and the two low bits stay, giving 0x0007. In the second row a designed 3 is taken as 2,
    // so 0x000C becomes 0x0008.
    const Case cases[] = {
        {0x000F, 0x0020, 0x0007},  // designed 1 KB, asked 4 KB
        {0x000C, 0x0060, 0x0008},  // designed "4 KB" counts as 2 KB
        {0x0004, 0x0040, 0x0004},  // already below
    };
    for (const Case& c : cases) {
        SetConfigByte(0xE6, static_cast<uint8_t>(c.command & 0xFF));
        SetConfigByte(0xE7, static_cast<uint8_t>(c.command >> 8));
        SetConfigByte(0xEA, static_cast<uint8_t>(c.status_high & 0xFF));
        pelk_pcix_mmrbc_workaround_generic(&hw_);
        EXPECT_EQ(ConfigWord(0xE6), c.expected) << c.command;
    }
}

TEST_F(MacTest, FiberWithoutConfigurationSymbolsIsForcedUpOnTheSecondCheck) {
    InstallFiber(Media::kFiber);
    device_->board.partner_autoneg = false;
    const uint32_t ctrl_before = device_->Peek(0x0000);

    // The first check without configuration symbols just records the failure, which gives the
    // partner one more interval to start negotiating. Registers stay as they were.
    ASSERT_EQ(pelk_check_for_fiber_link_generic(&hw_), 0);
    EXPECT_TRUE(hw_.mac.autoneg_failed);
    EXPECT_EQ(device_->Peek(0x0000), ctrl_before);
    EXPECT_EQ(device_->Peek(0x0178), 0x800001A0u);
    EXPECT_EQ(device_->Read(0x0008, 4) & 2, 0u);

    ASSERT_EQ(pelk_check_for_fiber_link_generic(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_check_for_fiber_link_generic: NOT Rx'ing /C/, disable AutoNeg and force link.\n"));
    // Bit 31 turns autonegotiation on in this word, so forcing the link clears it and keeps the
    // advertised abilities.
    EXPECT_EQ(device_->Peek(0x0178), 0x000001A0u);
    EXPECT_EQ(device_->Peek(0x0000) & 0x41, 0x41u);  // link forced up, full duplex
    EXPECT_EQ(FlowControlBits(), RFCE | TFCE);
    EXPECT_EQ(device_->Read(0x0008, 4) & 2, 2u);

    // The partner negotiates again: back to autonegotiation.
    device_->board.partner_autoneg = true;
    ASSERT_EQ(pelk_check_for_fiber_link_generic(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_check_for_fiber_link_generic: Rx'ing /C/, enable AutoNeg and stop forcing link.\n"));
    // The saved tx_config_word goes back in with bit 31 set, and the bit that forced the link up
    // is cleared in register 0x0000.
    EXPECT_EQ(device_->Peek(0x0178), 0x800001A0u);
    EXPECT_EQ(device_->Peek(0x0000) & 0x40, 0u);
    EXPECT_TRUE(hw_.mac.serdes_has_link);
    EXPECT_EQ(device_->Read(0x0008, 4) & 2, 2u);
}

TEST_F(MacTest, FiberWithoutSignalIsLeftAlone) {
    InstallFiber(Media::kFiber);
    device_->board.signal = false;
    device_->board.partner_autoneg = false;
    // Two checks would be enough to force the link if there were a signal; the third shows that
    // the state does not build up without one.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pelk_check_for_fiber_link_generic(&hw_), 0);
    EXPECT_FALSE(hw_.mac.autoneg_failed);
    EXPECT_EQ(device_->Peek(0x0178), 0x800001A0u);

    ASSERT_EQ(pelk_setup_fiber_serdes_link_generic(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_setup_fiber_serdes_link_generic: No signal detected\n"));
}

TEST_F(MacTest, FiberLinkSetUpWaitsForNegotiationThenForces) {
    InstallFiber(Media::kFiber);
    hw_.mac.ops.check_for_link = pelk_check_for_fiber_link_generic;
    ASSERT_EQ(pelk_setup_fiber_serdes_link_generic(&hw_), 0);
    EXPECT_TRUE(Logged("pelk_poll_fiber_serdes_link_generic: Valid Link Found\n"));
    // Bit 3 of register 0x0000 must be clear for negotiation to run, so set-up leaves it off.
    EXPECT_EQ(device_->Peek(0x0000) & 0x8, 0u);

    device_->board.partner_autoneg = false;
    // The partner no longer negotiates, so this second set-up uses up its polls. Now counts
    // nanoseconds, and 50 * 10 ms is 500,000,000.
    const uint64_t start = Now();
    ASSERT_EQ(pelk_setup_fiber_serdes_link_generic(&hw_), 0);
    EXPECT_GE(Now() - start, 500'000'000u);  // 50 polls 10 ms apart
    EXPECT_TRUE(Logged("pelk_poll_fiber_serdes_link_generic: Never got a valid link from auto-neg!!!\n"));
    // The flag is false again after the fallback, so later link checks start from their first
    // step.
    EXPECT_FALSE(hw_.mac.autoneg_failed);
}

TEST_F(MacTest, SerdesLinkCheckReportsWhatTheReceiverSees) {
    struct Case {
        bool forced;
        bool partner_autoneg;
        bool sync;
        bool invalid;
        bool has_link;
        const char* text;
    };
    const Case cases[] = {
        {false, true, true, false, true, "SERDES: Link up - autoneg completed successfully.\n"},
        {false, true, true, true, false, "SERDES: Link down - invalid codewords detected in autoneg.\n"},
        {false, true, false, false, false, "SERDES: Link down - autoneg failed\n"},
        {true, false, true, false, true, "SERDES: Link up - forced.\n"},
        {true, false, false, false, false, "SERDES: Link down - force failed.\n"},
    };
    for (const Case& c : cases) {
        InstallFiber(Media::kSerdes);
        // Starts as the opposite of the expected answer, so the check has to write the field in
        // each case.
        hw_.mac.serdes_has_link = !c.has_link;
        if (c.forced) {
            // Clearing bit 31 in 0x0178 and setting link up and full duplex in 0x0000 is the state
            // a forced link leaves. The check tells forced from negotiated by it.
            device_->Poke(0x0178, 0x000001A0);
            device_->Poke(0x0000, 0x41);
        }
        device_->board.partner_autoneg = c.partner_autoneg;
        device_->board.partner_sync = c.sync;
        device_->board.invalid_symbols = c.invalid;
        const size_t mark = Log().size();
        ASSERT_EQ(pelk_check_for_serdes_link_generic(&hw_), 0) << c.text;
        EXPECT_EQ(hw_.mac.serdes_has_link, c.has_link) << c.text;
        EXPECT_NE(LogSince(mark).find(std::string("pelk_check_for_serdes_link_generic: ") + c.text),
                  std::string::npos)
            << c.text;
    }
}

TEST_F(MacTest, CopperLinkCheckRunsOnlyWhenAskedAndResolvesFlowControl) {
    InstallCopper();
    // The PHY type is set by hand because the way a speed downshift is read depends on it.
    hw_.phy.type = pelk_phy_m88;
    device_->phy().downshifted = true;
    device_->log_accesses = true;
    // get_link_status is still false, so the check returns at once and touches no register.
    EXPECT_EQ(pelk_check_for_copper_link_generic(&hw_), 0);
    EXPECT_TRUE(device_->accesses.empty());

    hw_.mac.get_link_status = true;
    device_->phy().SetLink(false);
    EXPECT_EQ(pelk_check_for_copper_link_generic(&hw_), 0);
    // With the link down the flag has to stay set; clearing it would stop the next call from
    // looking again.
    EXPECT_TRUE(hw_.mac.get_link_status);

    device_->phy().SetLink(true);
    // The port offers both pause bits (0x0DE1) and the partner symmetric pause (0x05E1), which
    // resolves to full.
    device_->phy().Poke(4, 0x0DE1);
    device_->phy().partner_ability = 0x05E1;
    hw_.fc.requested_mode = pelk_fc_full;
    hw_.fc.current_mode = pelk_fc_full;
    device_->Poke(0x0400, 0x000400F8);
    EXPECT_EQ(pelk_check_for_copper_link_generic(&hw_), 0);
    EXPECT_FALSE(hw_.mac.get_link_status);
    EXPECT_TRUE(hw_.phy.speed_downgraded);
    EXPECT_EQ(FlowControlBits(), RFCE | TFCE);
    // The distance field starts at bit 12: it goes from 0x40 to 0x3F, and the low bits 0xF8 are
    // kept.
    EXPECT_EQ(device_->Peek(0x0400), 0x0003F0F8u);  // collision distance 63

    hw_.mac.get_link_status = true;
    hw_.mac.autoneg = false;
    // With autonegotiation off there is nothing to resolve, and the check answers -3 even though
    // the link is up.
    EXPECT_EQ(pelk_check_for_copper_link_generic(&hw_), -3);
}

TEST_F(MacTest, SpeedAndDuplexFromTheStatusRegister) {
    struct Case {
        uint16_t device_id;
        uint32_t speed;
        bool full;
        uint16_t expected_speed;
        const char* text;
    };
    // A 2500 Mb/s link is reported as such on the 0x15F2 device, while 0x10C9 gives 1000 for the
    // same PHY speed. Duplex is 2 for full and 1 for half.
    const Case cases[] = {
        {0x10C9, 10, false, 10, "10 Mbs, "},
        {0x10C9, 100, true, 100, "100 Mbs, "},
        {0x10C9, 1000, true, 1000, "1000 Mbs, "},
        {0x10C9, 2500, true, 1000, "1000 Mbs, "},
        {0x15F2, 2500, true, 2500, "2500 Mbs, "},
    };
    for (const Case& c : cases) {
        InstallCopper(c.device_id);
        device_->phy().speed = c.speed;
        device_->phy().full_duplex = c.full;
        uint16_t speed = 0;
        uint16_t duplex = 0;
        const size_t mark = Log().size();
        ASSERT_EQ(pelk_get_speed_and_duplex(&hw_, &speed, &duplex), 0);
        EXPECT_EQ(speed, c.expected_speed);
        EXPECT_EQ(duplex, c.full ? 2 : 1);
        EXPECT_NE(LogSince(mark).find(c.text), std::string::npos);
    }
    uint16_t speed = 0;
    uint16_t duplex = 0;
    // The device from the last case still runs at 2500, yet the fiber and serdes reader answers
    // 1000 and full duplex, because it reports fixed values.
    ASSERT_EQ(pelk_get_speed_and_duplex_fiber_serdes_generic(&hw_, &speed, &duplex), 0);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(duplex, 2);
}

TEST_F(MacTest, SemaphoreIsTakenInTwoStepsAndGivenBack) {
    Install(Config{});
    // The wait limit is the word size plus one, so 63 allows the 64 reads counted below.
    hw_.nvm.word_size = 63;
    ASSERT_EQ(pelk_get_hw_semaphore_generic(&hw_), 0);
    // Bit 0 is SMBI, taken by reading the register, and bit 1 is SWESMBI, which the driver writes
    // and reads back. Peek is used because a Read would take the semaphore again.
    EXPECT_EQ(device_->Peek(0x5B50) & 3, 3u);
    pelk_put_hw_semaphore_generic(&hw_);
    EXPECT_EQ(device_->Peek(0x5B50) & 3, 0u);

    // Another agent holds SMBI: the wait is bounded by the NVM size.
    device_->faults.semaphore_held_forever = true;
    device_->log_accesses = true;
    EXPECT_EQ(pelk_get_hw_semaphore_generic(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_get_hw_semaphore_generic: Driver can't access device - SMBI bit is set.\n"));
    size_t reads = 0;
    for (const auto& access : device_->accesses) reads += (!access.write && access.offset == 0x5B50) ? 1 : 0;
    EXPECT_EQ(reads, 64u);

    // The firmware keeps SWESMBI: SMBI is given back.
    device_->faults.semaphore_held_forever = false;
    device_->faults.firmware_holds_swesmbi = true;
    EXPECT_EQ(pelk_get_hw_semaphore_generic(&hw_), -1);
    EXPECT_TRUE(Logged("pelk_get_hw_semaphore_generic: Driver can't access the NVM\n"));
    // SMBI had already been won when the second step failed. Keeping it would lock out other
    // users, so it must be clear here.
    EXPECT_EQ(device_->Peek(0x5B50) & 3, 0u);
}

// A Q316 gives back a SW_FW_SYNC resource under the hardware semaphore; a
// semaphore another agent never lets go ends the release with a message
// (200 tries 5 ms apart) and the resource still marked taken.
TEST_F(MacTest, SwFwSyncReleaseGivesUpWhenTheSemaphoreNeverComes) {
    Install(Config{}, 0x10C9);
    hw_.nvm.word_size = 63;
    ASSERT_EQ(pelk_acquire_swfw_sync_q315(&hw_, 0x0004), 0);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x0004, 0x0004u);

    device_->faults.semaphore_held_forever = true;
    const uint64_t before = Now();
    // The release returns nothing, so the log line is the one sign of the failure.
    pelk_release_swfw_sync_q315(&hw_, 0x0004);
    EXPECT_TRUE(Logged("pelk_release_swfw_sync_q315: Driver can't release resource, hardware semaphore timeout.\n"));
    EXPECT_GE(Now() - before, 200u * 5000000u);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x0004, 0x0004u);

    device_->faults.semaphore_held_forever = false;
    // Once the semaphore is free, a second release clears the bit, so a failed release can simply
    // be repeated.
    pelk_release_swfw_sync_q315(&hw_, 0x0004);
    EXPECT_EQ(device_->Peek(0x5B5C) & 0x0004, 0u);
}

TEST_F(MacTest, MasterDisableWaitsForRequestsToDrain) {
    Install(Config{});
    device_->log_accesses = true;
    EXPECT_EQ(pelk_disable_pcie_master(&hw_), 0);  // not PCI Express
    // On a bus that is not PCI Express the call succeeds without touching the device.
    EXPECT_TRUE(device_->accesses.empty());

    hw_.bus.type = pelk_bus_type_pci_express;
    EXPECT_EQ(pelk_disable_pcie_master(&hw_), 0);
    EXPECT_EQ(device_->Peek(0x0000) & 4, 4u);
    pelk_enable_pcie_master_generic(&hw_);
    EXPECT_EQ(device_->Peek(0x0000) & 4, 0u);

    device_->faults.master_requests_stuck = true;
    // Pending requests that never drain end the wait with -10, which differs from the -3 for a bad
    // configuration and the -1 of the semaphore.
    EXPECT_EQ(pelk_disable_pcie_master(&hw_), -10);
    EXPECT_TRUE(Logged("pelk_disable_pcie_master_generic: Master requests are pending.\n"));
}

TEST_F(MacTest, SmallRegisterUtilitiesReportTheirTimeOuts) {
    Install(Config{});
    EXPECT_EQ(pelk_get_auto_rd_done_generic(&hw_), 0);
    device_->faults.auto_read_never_done = true;
    EXPECT_EQ(pelk_get_auto_rd_done_generic(&hw_), -9);
    EXPECT_TRUE(Logged("pelk_get_auto_rd_done_generic: Auto read by HW from NVM has not completed.\n"));

    EXPECT_EQ(pelk_write_8bit_ctrl_reg(&hw_, 0x0024, 0x12, 0x34), 0);
    // 0x12 goes to bits 15:8 and 0x34 to bits 7:0. The mask leaves out the upper half, which is
    // not part of the value sent.
    EXPECT_EQ(device_->Peek(0x0024) & 0xFFFF, 0x1234u);
    device_->faults.eight_bit_register_never_ready = true;
    EXPECT_EQ(pelk_write_8bit_ctrl_reg(&hw_, 0x0024, 0x12, 0x35), -2);
    EXPECT_TRUE(Logged("pelk_write_8bit_ctrl_reg_generic: Reg 00000024 did not indicate ready\n"));

    hw_.bus.type = pelk_bus_type_pci_express;
    device_->Poke(0x5B00, 0xFFFFFFC0);
    pelk_set_pcie_no_snoop_generic(&hw_, 0);
    EXPECT_EQ(device_->Peek(0x5B00), 0xFFFFFFC0u);
    pelk_set_pcie_no_snoop_generic(&hw_, 0x2A);
    // 0xFFFFFFC0 with 0x2A in the low six bits gives 0xFFFFFFEA.
    EXPECT_EQ(device_->Peek(0x5B00), 0xFFFFFFEAu);
    // Bits 5:0 take the setting's low bits; the register's other bits stay.
    device_->Poke(0x5B00, 0x12345615);
    // The setting's low six bits are zero, so 0x15 is cleared; its high bits must not spill into
    // the register.
    pelk_set_pcie_no_snoop_generic(&hw_, 0xFFFFFFC0);
    EXPECT_EQ(device_->Peek(0x5B00), 0x12345600u);
}

TEST_F(MacTest, StatisticsClearReadsEachBaseCounterOnce) {
    Install(Config{});
    // Each counter holds its own offset, so one that still reads back its offset was not touched
    // by the clear.
    for (uint32_t offset = 0x4000; offset <= 0x40FC; offset += 4) device_->SetCounter(offset, offset);
    pelk_clear_hw_cntrs_base_generic(&hw_);
    const uint32_t cleared[] = {0x4000, 0x4010, 0x404C, 0x4094, 0x40B0, 0x40D4, 0x40F0, 0x40F4};
    // A counter is cleared by being read, so 0 here means the driver has already read it.
    for (uint32_t offset : cleared) EXPECT_EQ(device_->Read(offset, 4), 0u) << std::hex << offset;
    // Counters outside the base set (the 64-bit halves, the later ones) are kept.
    for (uint32_t offset : {0x4004u, 0x4024u, 0x405Cu, 0x4098u, 0x40F8u}) {
        EXPECT_EQ(device_->Read(offset, 4), offset) << std::hex << offset;
    }
}

TEST_F(MacTest, AdaptiveSpacingGrowsWithCollisionsAndFallsBack) {
    Install(Config{});
    pelk_reset_adaptive(&hw_);
    EXPECT_TRUE(Logged("pelk_reset_adaptive_generic: Not in Adaptive IFS mode!\n"));
    hw_.mac.adaptive_ifs = true;
    // Resetting works just when adaptive_ifs is on; before that it logs a message and leaves. It
    // sets the range from 40 to 80 that the updates below move through.
    pelk_reset_adaptive(&hw_);
    EXPECT_EQ(hw_.mac.ifs_min_val, 40);
    EXPECT_EQ(hw_.mac.ifs_max_val, 80);

    hw_.mac.tx_packet_delta = 2000;
    hw_.mac.collision_delta = 600;  // 4 x 600 > 2000
    // The first update starts at the minimum, later ones add 10, and the value stays at 80 once it
    // is reached.
    const uint32_t expected[] = {40, 50, 60, 70, 80, 80};
    for (uint32_t value : expected) {
        pelk_update_adaptive(&hw_);
        EXPECT_EQ(device_->Peek(0x0458), value);
    }
    EXPECT_TRUE(hw_.mac.in_ifs_mode);
    hw_.mac.collision_delta = 0;
    // With 900 packets and no collisions the spacing drops straight to 0 without stepping down,
    // and the mode is left.
    hw_.mac.tx_packet_delta = 900;
    pelk_update_adaptive(&hw_);
    EXPECT_EQ(device_->Peek(0x0458), 0u);
    EXPECT_FALSE(hw_.mac.in_ifs_mode);
}

// Shared by the whole file, so the test that uses it sets it to zero first.
int g_resets;
int32_t CountReset(pelk_hw*) {
    ++g_resets;
    return 0;
}

TEST_F(MacTest, StopMasksInterruptsAndResetsOnce) {
    g_resets = 0;
    Install(Config{});
    // Counting the calls replaces the family's reset, so the register checks below see what the
    // stop itself did.
    hw_.mac.ops.reset_hw = CountReset;
    device_->Poke(0x00D0, 0x0000FFFF);
    bool stopped = false;
    pelk_stop_adapter(&hw_, &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(device_->Peek(0x00D0), 0u);
    EXPECT_EQ(g_resets, 1);
    // The caller's flag is both input and output: still true from the first call, it makes this
    // one return before the reset.
    pelk_stop_adapter(&hw_, &stopped);
    EXPECT_EQ(g_resets, 1);
    EXPECT_TRUE(Logged("pelk_stop_adapter: Exiting because the adapter is already stopped!!!\n"));
}

TEST_F(MacTest, ForcedSpeedNeedsAFixedCrossover) {
    Install(Config{});
    struct Case {
        bool autoneg;
        uint8_t mdix;
        int32_t result;
        uint8_t after;
    };
    // With autonegotiation off, 0 and 3 are refused with -3 and the setting is replaced by 1,
    // while 2 is accepted as it is. With autonegotiation on, 0 may stay.
    for (const Case c : {Case{false, 0, -3, 1}, Case{false, 3, -3, 1}, Case{false, 2, 0, 2}, Case{true, 0, 0, 0}}) {
        hw_.mac.autoneg = c.autoneg;
        hw_.phy.mdix = c.mdix;
        EXPECT_EQ(pelk_validate_mdi_setting(&hw_), c.result);
        EXPECT_EQ(hw_.phy.mdix, c.after);
    }
    EXPECT_EQ(pelk_validate_mdi_setting_crossover_generic(&hw_), 0);
}

int g_phy_acquired;
int g_phy_released;
// Lets a test choose what the acquire answers; zero means that the semaphore was granted.
int32_t g_acquire_result;
// Counts the attempt even when it goes on to answer with an error, so failed acquires are included
// in g_phy_acquired.
int32_t CountingAcquire(pelk_hw*) {
    ++g_phy_acquired;
    return g_acquire_result;
}
void CountingRelease(pelk_hw*) { ++g_phy_released; }

TEST_F(MacTest, InterconnectRegistersAreReachedUnderThePhySemaphore) {
    g_phy_acquired = 0;
    g_phy_released = 0;
    g_acquire_result = 0;
    Install(Config{});
    hw_.phy.ops.acquire = CountingAcquire;
    hw_.phy.ops.release = CountingRelease;
    // 0x25 & 0x1F is 5, so the write reaches interconnect register 5.
    ASSERT_EQ(pelk_write_dstl_reg(&hw_, 0x25, 0xABCD), 0);  // only five register bits reach the interconnect
    EXPECT_EQ(device_->InterconnectRegister(5), 0xABCD);
    uint16_t value = 0;
    ASSERT_EQ(pelk_read_dstl_reg(&hw_, 5, &value), 0);
    EXPECT_EQ(value, 0xABCD);
    EXPECT_EQ(g_phy_acquired, 2);
    EXPECT_EQ(g_phy_released, 2);

    // The locked variants expect the caller to hold the semaphore already. They neither take nor
    // release it, so both counts stay at 2.
    ASSERT_EQ(pelk_write_dstl_reg_locked(&hw_, 6, 0x1234), 0);
    ASSERT_EQ(pelk_read_dstl_reg_locked(&hw_, 6, &value), 0);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(g_phy_acquired, 2);

    g_acquire_result = -13;
    // A failed acquire is handed back unchanged, the register keeps its value, and nothing is
    // released, since nothing was taken.
    EXPECT_EQ(pelk_write_dstl_reg(&hw_, 6, 0x5555), -13);
    EXPECT_EQ(device_->InterconnectRegister(6), 0x1234);
    EXPECT_EQ(g_phy_released, 2);

    hw_.phy.ops.acquire = nullptr;
    // With no acquire function in the slot the call answers 0 and does not write, so 0 alone does
    // not prove that the value arrived.
    EXPECT_EQ(pelk_write_dstl_reg(&hw_, 6, 0x5555), 0);
    EXPECT_EQ(device_->InterconnectRegister(6), 0x1234);
}

}  // namespace
}  // namespace gigabit_test
