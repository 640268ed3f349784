// The Q503 family's malicious-driver detection, VF filters, EEE and DMA
// coalescing through the shared code's operation tables, over the device
// model: which VFs a flagged queue marks, the queues a restore lets run
// again, the anti-spoofing and pruning bits, EEE in the PHY or the internal
// link, and the coalescing thresholds per traffic class.
#include "../tengigabit/tengigabit_fixture.h"

namespace tengigabit_test {
namespace mdd_cases {

// Runs the shared code's Q503 operations against a device model and checks the registers, PHY
// words and internal-link words they leave. A test installs a device with InstallQ503, seeds
// registers with Set, calls an operation on hw_ and reads the outcome with Peek or counts writes
// with Writes. Many seeds carry patterns around the tested field, so an operation that overwrites
// neighbouring bits fails. DmacTest builds on MddTest and seeds buffer sizes and old thresholds
// for eight traffic classes before each of its tests.
constexpr uint16_t kQ503 = 0x1563;
constexpr uint32_t kQueueMode = 0x05818;
constexpr uint32_t kTxMdd = 0x08130;
constexpr uint32_t kRxMdd = 0x02FB0;
constexpr uint32_t kTxDmaControl = 0x04A80;
constexpr uint32_t kRxDmaControl = 0x02F00;
constexpr uint32_t kSpoof = 0x08200;
constexpr uint32_t kPruneLow = 0x050B0;
constexpr uint32_t kPruneHigh = 0x050B4;
constexpr uint32_t kEeeControl = 0x043A0;
constexpr uint32_t kDmac = 0x02400;
constexpr uint32_t kThreshold = 0x03300;
constexpr uint32_t kBuffer = 0x03C00;
constexpr uint32_t kMaxFrame = 0x04268;
constexpr uint32_t kLinkControl = 0x420C;

class MddTest : public TengigabitTest {
protected:
    // Leaves hw_ with its operation tables filled for the device ID, which the later calls rely
    // on. The ASSERT returns only from this helper, so after a failed initialisation the calling
    // test still runs on.
    void InstallQ503(uint16_t device_id, uint32_t mng_if_sel = 0) {
        Config config;
        config.map = Q503MapOf(device_id);
        config.eeprom = false;
        config.mng_if_sel = mng_if_sel;
        sim::tengigabit::PhyConfig phy;
        phy.address = 1;
        config.phys.push_back(phy);
        Install(std::move(config), device_id);
        ASSERT_EQ(varn_init_shared_code(&hw_), 0);
    }

    // The Q503's 10GBASE-T PHY at MDIO address 1, taken as identified.
    void UseExternalPhy() {
        hw_.phy.addr = 1;
        hw_.phy.id = 1;
        hw_.phy.phy_semaphore_mask = VARN_GSSR_PHY0_SM;
    }

    // Detection on in both directions, every queue flagged in both.
    void FlagEveryQueue() {
        // Detection has to be on first, since the model refuses to flag a queue while it is off.
        // The 128 queues fill all four 32-bit flag words of each direction with ones.
        varn_enable_mdd(&hw_);
        for (unsigned q = 0; q < 128; ++q) {
            ASSERT_TRUE(device_->DetectMaliciousQueue(true, q));
            ASSERT_TRUE(device_->DetectMaliciousQueue(false, q));
        }
    }
};

TEST_F(MddTest, EveryQ503TypeFillsTheSlots) {
    for (uint16_t device : {kQ503, uint16_t{0x15AB}, uint16_t{0x15C2}}) {
        InstallQ503(device, device == 0x15C2 ? 0x500 : 0);
        const varn_mac_operations& mac = hw_.mac.ops;
        EXPECT_EQ(mac.mdd_event, varn_mdd_event_Q503) << device;
        EXPECT_EQ(mac.restore_mdd_vf, varn_restore_mdd_vf_Q503) << device;
        EXPECT_EQ(mac.enable_mdd, varn_enable_mdd_Q503) << device;
        EXPECT_EQ(mac.disable_mdd, varn_disable_mdd_Q503) << device;
        EXPECT_EQ(mac.set_ethertype_anti_spoofing, varn_set_ethertype_anti_spoofing_Q503) << device;
        EXPECT_EQ(mac.set_source_address_pruning, varn_set_source_address_pruning_Q503) << device;
        EXPECT_EQ(mac.setup_eee, varn_setup_eee_Q503) << device;
        EXPECT_EQ(mac.dmac_config, varn_dmac_config_Q503) << device;
        EXPECT_EQ(mac.dmac_config_tcs, varn_dmac_config_tcs_Q503) << device;
        EXPECT_EQ(mac.dmac_update_tcs, varn_dmac_update_tcs_Q503) << device;
    }
}

// ---- Malicious-driver detection ----------------------------------------------------------

TEST_F(MddTest, DetectionFollowsTheEnableBitsAndKeepsTheOthers) {
    InstallQ503(kQ503);
    // Enabling adds bits 5 and 6 here (0x01 becomes 0x61) and bits 28 and 29 in the receive
    // control; the seeded bits must survive both the enable and the disable.
    device_->Set(kTxDmaControl, 0x00000001);
    device_->Set(kRxDmaControl, 0x0000A005);
    EXPECT_FALSE(device_->DetectMaliciousQueue(true, 3)) << "detection starts off";
    varn_enable_mdd(&hw_);
    EXPECT_EQ(device_->Peek(kTxDmaControl), 0x00000061u);
    EXPECT_EQ(device_->Peek(kRxDmaControl), 0x3000A005u);
    EXPECT_TRUE(device_->DetectMaliciousQueue(true, 3));
    EXPECT_TRUE(device_->DetectMaliciousQueue(false, 70));
    EXPECT_EQ(device_->Peek(kTxMdd), 1u << 3);
    EXPECT_EQ(device_->Peek(kRxMdd + 8), 1u << 6);
    varn_disable_mdd(&hw_);
    EXPECT_EQ(device_->Peek(kTxDmaControl), 0x00000001u);
    EXPECT_EQ(device_->Peek(kRxDmaControl), 0x0000A005u);
    EXPECT_FALSE(device_->DetectMaliciousQueue(true, 4));
    EXPECT_EQ(device_->Peek(kTxMdd), 1u << 3) << "a flag stays until software clears it";
}

TEST_F(MddTest, AFlaggedQueueMarksItsVf) {
    struct Case {
        uint32_t mode;
        bool transmit;
        unsigned queue;
        uint32_t vf;
    };
    // The mode sets how many queues a VF owns, and the VF is the queue number divided by that: 8
    // under 0xC (17 / 8 = 2), 4 under 0xA and 0xD (100 / 4 = 25), 2 under the other modes here (65
    // / 2 = 32).
    const Case cases[] = {
        {0xC, true, 17, 2},  {0xC, false, 127, 15}, {0xA, false, 17, 4}, {0xD, true, 100, 25},
        {0xB, true, 65, 32}, {0x8, false, 127, 63},  {0x1, true, 0, 0},
    };
    InstallQ503(kQ503);
    // Writing a one clears a flag bit, hence Write with all ones. Without this the flag of the
    // previous case would still mark its VF in the next one.
    auto clear_flags = [this] {
        for (uint32_t k = 0; k < 4; ++k) {
            device_->Write(kTxMdd + 4 * k, ~0u);
            device_->Write(kRxMdd + 4 * k, ~0u);
        }
    };
    for (const Case& c : cases) {
        clear_flags();
        device_->Set(kQueueMode, 0xABCD0000 | c.mode);
        varn_enable_mdd(&hw_);
        ASSERT_TRUE(device_->DetectMaliciousQueue(c.transmit, c.queue));
        const uint32_t before[2] = {0x00010000, 0x40000000};  // marks already there stay
        uint32_t bitmap[2] = {before[0], before[1]};
        varn_mdd_event(&hw_, bitmap);
        uint32_t expected[2] = {before[0], before[1]};
        expected[c.vf / 32] |= 1u << (c.vf % 32);
        EXPECT_EQ(bitmap[0], expected[0]) << c.mode << " queue " << c.queue;
        EXPECT_EQ(bitmap[1], expected[1]) << c.mode << " queue " << c.queue;
    }

    // Both directions and several registers at once.
    clear_flags();
    device_->Set(kQueueMode, 0xC);
    // At eight queues per VF, queue 17 gives VF 2, 64 gives VF 8 and 103 gives VF 12. Detection is
    // still on from the loop above.
    ASSERT_TRUE(device_->DetectMaliciousQueue(true, 17));
    ASSERT_TRUE(device_->DetectMaliciousQueue(false, 64));
    ASSERT_TRUE(device_->DetectMaliciousQueue(false, 103));
    uint32_t bitmap[2] = {0, 0};
    varn_mdd_event(&hw_, bitmap);
    EXPECT_EQ(bitmap[0], (1u << 2) | (1u << 8) | (1u << 12));
    EXPECT_EQ(bitmap[1], 0u);
}

TEST_F(MddTest, RestoringAVfClearsOnlyItsQueues) {
    struct Case {
        uint32_t mode;
        uint32_t vf;
        uint32_t word;
        uint32_t bits;
    };
    // The VF's first queue is its number times the queues per VF; word is that queue divided by
    // 32, and bits start at the remainder. VF 20 in mode 0xA owns queues 80 to 83, which are bits
    // 16 to 19 of word 2.
    const Case cases[] = {
        {0xB, 9, 0, 0x3u << 18}, {0x0, 63, 3, 0x3u << 30}, {0xC, 5, 1, 0xFFu << 8},
        {0xA, 20, 2, 0xFu << 16}, {0xD, 31, 3, 0xFu << 28},
    };
    InstallQ503(kQ503);
    for (const Case& c : cases) {
        // Flagged afresh in each round, because the previous restore left its VF's bits clear and
        // the check expects ones everywhere else.
        FlagEveryQueue();
        device_->Set(kQueueMode, 0x12340000 | c.mode);
        varn_restore_mdd_vf(&hw_, c.vf);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t expected = k == c.word ? ~c.bits : ~0u;
            EXPECT_EQ(device_->Peek(kTxMdd + 4 * k), expected) << "VF " << c.vf << " word " << k;
            EXPECT_EQ(device_->Peek(kRxMdd + 4 * k), expected) << "VF " << c.vf << " word " << k;
        }
    }
}

// ---- VF filters --------------------------------------------------------------------------

TEST_F(MddTest, EtherTypeAntiSpoofingChangesTheVfsBit) {
    struct Case {
        int32_t vf;
        uint32_t offset;
        uint32_t bit;
    };
    // Eight VFs share a register, with their EtherType bits from 16 up: VF 13 is in register 13 /
    // 8 = 1, at bit 16 + 13 % 8 = 21.
    const Case cases[] = {{0, kSpoof, 1u << 16}, {13, kSpoof + 4, 1u << 21}, {63, kSpoof + 28, 1u << 23}};
    InstallQ503(0x15AB);
    // Each register starts with a pattern of its own: the EtherType bits
    // clear before an enable, set before a disable.
    for (const Case& c : cases) {
        for (const bool enable : {true, false}) {
            const uint32_t base = enable ? 0x5A0096E1u : 0x5AFF96E1u;
            for (uint32_t i = 0; i < 8; ++i) device_->Set(kSpoof + 4 * i, base + i);
            varn_set_ethertype_anti_spoofing(&hw_, enable, c.vf);
            for (uint32_t i = 0; i < 8; ++i) {
                const uint32_t offset = kSpoof + 4 * i;
                const uint32_t changed = enable ? (base + i) | c.bit : (base + i) & ~c.bit;
                EXPECT_EQ(device_->Peek(offset), offset == c.offset ? changed : base + i) << "VF " << c.vf << enable;
            }
        }
    }
}

TEST_F(MddTest, PruningTakesThePoolsBitOnly) {
    InstallQ503(kQ503);
    // Pools 0 to 31 are in the low register and 32 to 63 in the high one, so pool 40 is bit 8 of
    // the high register and turns 0xAC00 into 0xAD00.
    device_->Set(kPruneLow, 0x13579BDF);
    device_->Set(kPruneHigh, 0x2468AC00);
    varn_set_source_address_pruning(&hw_, true, 40);
    EXPECT_EQ(device_->Peek(kPruneHigh), 0x2468AD00u);
    EXPECT_EQ(device_->Peek(kPruneLow), 0x13579BDFu);
    varn_set_source_address_pruning(&hw_, false, 40);
    EXPECT_EQ(device_->Peek(kPruneHigh), 0x2468AC00u);
    varn_set_source_address_pruning(&hw_, false, 0);
    EXPECT_EQ(device_->Peek(kPruneLow), 0x13579BDEu);
    EXPECT_EQ(device_->Peek(kPruneHigh), 0x2468AC00u);

    // Writes are counted too, since writing an unchanged value back would not show in the values.
    const uint32_t writes = Writes(kPruneLow) + Writes(kPruneHigh);
    varn_set_source_address_pruning(&hw_, true, 64);
    EXPECT_EQ(Writes(kPruneLow) + Writes(kPruneHigh), writes) << "pool 64 is none";
    EXPECT_EQ(device_->Peek(kPruneLow), 0x13579BDEu);
    EXPECT_EQ(device_->Peek(kPruneHigh), 0x2468AC00u);
}

// ---- EEE ---------------------------------------------------------------------------------

// The Q503 advertises EEE in its external PHY; the backplane ports switch
// their internal link (port 1's 0x4000 higher); the MAC bits follow.
TEST_F(MddTest, EeeOnAndOff) {
    // Whether switching on and switching off change the link word, per device. The MAC bits change
    // for every row, even where the link is left alone.
    struct Case {
        uint16_t device;
        uint32_t mng_if_sel;
        uint8_t lan_id;
        bool on_touches_link;
        bool off_touches_link;
    };
    const Case cases[] = {
        {0x15A7, 0, 0, true, true},      {0x15C2, 0x500, 1, true, true}, {0x15AB, 0, 0, false, true},
        {0x15AA, 0, 0, false, false},
    };
    constexpr uint32_t kLinkBefore = 0x0A00A5C3;
    for (const Case& c : cases) {
        InstallQ503(c.device, c.mng_if_sel);
        hw_.bus.lan_id = c.lan_id;
        const uint32_t link = kLinkControl + (c.lan_id != 0 ? 0x4000 : 0);
        device_->sideband[link] = kLinkBefore;
        device_->Set(kEeeControl, 0x00048421);
        ASSERT_EQ(varn_setup_eee(&hw_, true), 0) << c.device;
        EXPECT_EQ(device_->Peek(kEeeControl), 0x00078421u) << c.device;
        // Enabling sets bits 24 and 26 of the link word and clears bit 15 (0x0A00A5C3 to
        // 0x0F0025C3); disabling does the reverse (0x05FF25C3 to 0x00FFA5C3).
        EXPECT_EQ(device_->sideband[link], c.on_touches_link ? 0x0F0025C3u : kLinkBefore) << c.device;
        // Seeded again in the enabled state, so the disable has something to undo even for 0x15AB,
        // whose enable leaves the link word alone.
        device_->sideband[link] = 0x05FF25C3;
        ASSERT_EQ(varn_setup_eee(&hw_, false), 0) << c.device;
        EXPECT_EQ(device_->Peek(kEeeControl), 0x00048421u) << c.device;
        EXPECT_EQ(device_->sideband[link], c.off_touches_link ? 0x00FFA5C3u : 0x05FF25C3u) << c.device;
    }

    InstallQ503(kQ503);
    UseExternalPhy();
    sim::tengigabit::Clause45Phy& phy = *device_->Phy(1);
    // Only bits 2 and 3 of the PHY word may change: 0x8421 becomes 0x842D on enabling, and 0x7BDE
    // becomes 0x7BD2 on disabling.
    phy.Set(7, 0x003C, 0x8421);
    ASSERT_EQ(varn_setup_eee(&hw_, true), 0);
    EXPECT_EQ(phy.Peek(7, 0x003C), 0x842Du);
    EXPECT_EQ(device_->Peek(kEeeControl) & 0x30000, 0x30000u);
    phy.Set(7, 0x003C, 0x7BDE);
    ASSERT_EQ(varn_setup_eee(&hw_, false), 0);
    EXPECT_EQ(phy.Peek(7, 0x003C), 0x7BD2u);
    EXPECT_EQ(device_->Peek(kEeeControl) & 0x30000, 0u);
}

TEST_F(MddTest, AFailedEeeStepLeavesTheMacAsItWas) {
    InstallQ503(0x15A7);
    device_->sideband[kLinkControl] = 0x0A00A5C3;
    device_->Set(kEeeControl, 0x00048421);
    device_->faults.sideband_error = 0x21;
    EXPECT_NE(varn_setup_eee(&hw_, true), 0);
    EXPECT_EQ(device_->Peek(kEeeControl), 0x00048421u);
    EXPECT_EQ(device_->sideband[kLinkControl], 0x0A00A5C3u);

    InstallQ503(kQ503);
    UseExternalPhy();
    device_->Set(kEeeControl, 0x00078421);
    // The mask comes from UseExternalPhy, so that call has to stay before this one. EEE starts on
    // here, and the failed disable must leave it on.
    device_->StrandSoftwareBits(hw_.phy.phy_semaphore_mask);  // another driver never gave the PHY back
    EXPECT_EQ(varn_setup_eee(&hw_, false), VARN_ERR_SWFW_SYNC);
    EXPECT_EQ(device_->Peek(kEeeControl), 0x00078421u);
}

// ---- DMA coalescing ----------------------------------------------------------------------

class DmacTest : public MddTest {
protected:
    void SetUp() override {
        MddTest::SetUp();
        InstallQ503(kQ503);
        for (uint32_t tc = 0; tc < 8; ++tc) {
            device_->Set(kThreshold + 4 * tc, 0xA5A5A000u | (0x155u - tc));
            // The size in KB sits from bit 10 up: class 0 gets 40 KB, class 7 gets 47 KB.
            device_->Set(kBuffer + 4 * tc, (40u + tc) << 10);
        }
        // The maximum frame is in bytes in the upper half, so 2 << 26 means 2048 bytes, or 2 KB.
        device_->Set(kMaxFrame, 2u << 26 | 0x0100);
    }

    uint32_t Threshold(uint32_t tc) { return device_->Peek(kThreshold + 4 * tc); }
    uint32_t ThresholdWrites() {
        uint32_t writes = 0;
        for (uint32_t tc = 0; tc < 8; ++tc) writes += Writes(kThreshold + 4 * tc);
        return writes;
    }
};

TEST_F(DmacTest, WatchdogZeroLeavesCoalescingOff) {
    device_->Set(kDmac, 0xA5001234);
    // In order: the watchdog, whether FCoE is on, the link speed, the FCoE class and the number of
    // classes in use. A zero watchdog clears bit 31, the enable, and leaves the thresholds
    // unwritten.
    hw_.mac.dmac_config = {0, true, VARN_LINK_SPEED_1GB_FULL, 1, 4};
    EXPECT_EQ(varn_dmac_config(&hw_), 0);
    EXPECT_EQ(device_->Peek(kDmac), 0x25001234u);
    EXPECT_EQ(ThresholdWrites(), 0u);
}

TEST_F(DmacTest, ConfigurationSetsThresholdsAndTheControl) {
    device_->Set(kDmac, 0xA5001234);
    device_->Set(kBuffer + 4, 16u << 10);  // less room than a maximum frame
    device_->Set(kBuffer + 8, 4u << 10);   // smaller than the headroom
    device_->Set(kMaxFrame, 9u << 26);
    hw_.mac.dmac_config = {0x1000, true, VARN_LINK_SPEED_1GB_FULL, 2, 3};
    EXPECT_EQ(varn_dmac_config(&hw_), 0);
    // Bit 31 is the enable, bit 18 is FCoE class 2 (16 + 2), and the low half takes the watchdog
    // count. The counts in this test fit watchdog * 100 / 4096 rounded down: 0x1000 gives 100,
    // 0xFFFF gives 1599 and 0x29 gives 1.
    EXPECT_EQ(device_->Peek(kDmac), 0x25000000u | (1u << 28) | (1u << 31) | (1u << 18) | 100u);
    EXPECT_EQ(Threshold(0), 0xA5A5A000u | 31u) << "40 KB less 9 KB of headroom";
    EXPECT_EQ(Threshold(1), 0xA5A5A000u | 9u) << "at least the maximum frame";
    EXPECT_EQ(Threshold(2), 0xA5A5A000u | 9u) << "no room at all: the maximum frame";
    // Only three classes are in use; the others get a threshold of zero in place of the seeded
    // one.
    for (uint32_t tc = 3; tc < 8; ++tc) EXPECT_EQ(Threshold(tc), 0xA5A5A000u) << "class " << tc;

    // Without FCoE no class bit; a class past the field sets none either.
    hw_.mac.dmac_config = {0xFFFF, false, VARN_LINK_SPEED_1GB_FULL, 2, 1};
    EXPECT_EQ(varn_dmac_config(&hw_), 0);
    EXPECT_EQ(device_->Peek(kDmac), 0xB5000000u | 1599u);
    hw_.mac.dmac_config = {0x0029, true, VARN_LINK_SPEED_1GB_FULL, 8, 1};
    EXPECT_EQ(varn_dmac_config(&hw_), 0);
    EXPECT_EQ(device_->Peek(kDmac), 0xB5000000u | 1u);
}

// Class 0 holds 100 KB, class 7 47 KB; the maximum frame is 2 KB.
TEST_F(DmacTest, HeadroomByLinkSpeed) {
    struct Case {
        uint32_t speed;
        uint32_t class0;
        uint32_t class7;
    };
    // The headroom is 1 KB at 10 and 100 Mb/s, 9 KB at 1 Gb/s and 0x55 = 85 KB at 10 Gb/s. At that
    // top speed class 0 keeps 15 KB, while class 7 has too little and falls back to the 2 KB
    // frame.
    const Case cases[] = {{VARN_LINK_SPEED_10_FULL, 99, 46},
                          {VARN_LINK_SPEED_100_FULL, 99, 46},
                          {VARN_LINK_SPEED_1GB_FULL, 91, 38},
                          {VARN_LINK_SPEED_10GB_FULL, 100 - 0x55, 2}};
    device_->Set(kBuffer, 0x00F00000u | 100u << 10 | 0x3FF);
    for (const Case& c : cases) {
        hw_.mac.dmac_config = {0x1000, false, c.speed, 0, 8};
        EXPECT_EQ(varn_dmac_config_tcs(&hw_), 0);
        EXPECT_EQ(Threshold(0), 0xA5A5A000u | c.class0) << std::hex << c.speed;
        EXPECT_EQ(Threshold(7), 0xA5A5A000u | c.class7) << std::hex << c.speed;
    }
}

TEST_F(DmacTest, UpdateRewritesThresholdsAndEnables) {
    device_->Set(kDmac, 0x10000064);
    hw_.mac.dmac_config = {0x1000, false, VARN_LINK_SPEED_10GB_FULL, 0, 2};
    const uint32_t control_writes = Writes(kDmac);
    // The watchdog count already in the register stays: 0x10000064 only gains bit 31. Both classes
    // hold less than the 85 KB of headroom, so each gets the 2 KB frame.
    EXPECT_EQ(varn_dmac_update_tcs(&hw_), 0);
    EXPECT_EQ(Writes(kDmac), control_writes + 2) << "off, then on again";
    EXPECT_EQ(device_->Peek(kDmac), 0x90000064u);
    EXPECT_EQ(Threshold(0), 0xA5A5A000u | 2u);
    EXPECT_EQ(Threshold(1), 0xA5A5A000u | 2u);
    EXPECT_EQ(Threshold(2), 0xA5A5A000u);
}

}  // namespace mdd_cases
}  // namespace tengigabit_test
