// The generic MAC operations over the device model: the table fill, the life
// cycle with the PCIe master disable, statistics, bus information, addresses,
// receive and transmit unit controls, packet buffers and LEDs.
#include "tengigabit_fixture.h"

namespace tengigabit_test {
namespace common_cases {

// Stand-ins for the slots a MAC type's own initialiser fills.
int32_t ResetWithoutModule(varn_hw*) { return VARN_ERR_SFP_NOT_PRESENT; }
// Stands for a reset failure other than the absent module, and serves the fill test as a non-null
// value that the fill has to clear.
int32_t ResetFailing(varn_hw*) { return VARN_ERR_EEPROM; }

// Two-byte configuration reads need the kernel module.
class CommonTest : public TengigabitTest {
protected:
    // The OS layer set up by the base fixture is closed before it is opened again, and the debug
    // mask is set once the new start has succeeded. The assertion ends the set-up if that start
    // fails.
    void SetUp() override {
        TengigabitTest::SetUp();
        VekExitOs();
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        VekSetDebugPrintMask(VARN_DEBUG_SHARED);
    }
};

// Some slots are given values before the fill, so that the test can tell a slot the fill clears
// from one it leaves alone.
TEST_F(CommonTest, GenericFillChoosesTheNvmReadersByEecAndEmptiesTheListedSlots) {
    for (const bool eeprom_fitted : {false, true}) {
        Config config;
        config.eeprom = eeprom_fitted;
        Install(config);
        hw_.mac.ops.reset_hw = ResetFailing;
        hw_.mac.ops.check_link = varn_check_mac_link_generic;
        // A marker address that is compared and never called. The fill must leave this slot as it
        // was, in contrast to reset_hw and check_link, which it empties.
        hw_.eeprom.ops.get_protected_blocks = reinterpret_cast<decltype(hw_.eeprom.ops.get_protected_blocks)>(1);
        ASSERT_EQ(varn_init_ops_generic(&hw_), 0);
        // The choice of readers rests on a single read of EEC: with an EEPROM fitted the EERD
        // readers go in, otherwise the bit-bang ones. The write slot is the same in both cases.
        EXPECT_EQ(Reads(device_->EecOffset()), 1u);
        if (eeprom_fitted) {
            EXPECT_EQ(hw_.eeprom.ops.read, varn_read_eerd_generic);
            EXPECT_EQ(hw_.eeprom.ops.read_buffer, varn_read_eerd_buffer_generic);
        } else {
            EXPECT_EQ(hw_.eeprom.ops.read, varn_read_eeprom_bit_bang_generic);
            EXPECT_EQ(hw_.eeprom.ops.read_buffer, varn_read_eeprom_buffer_bit_bang_generic);
        }
        EXPECT_EQ(hw_.eeprom.ops.write, varn_write_eeprom_generic);
        EXPECT_EQ(hw_.eeprom.ops.get_protected_blocks,
                  reinterpret_cast<decltype(hw_.eeprom.ops.get_protected_blocks)>(1));
        EXPECT_EQ(hw_.mac.ops.reset_hw, nullptr);
        EXPECT_EQ(hw_.mac.ops.check_link, nullptr);
        EXPECT_EQ(hw_.mac.ops.set_rar, varn_set_rar_generic);
        EXPECT_EQ(hw_.mac.ops.setup_fc, varn_setup_fc_generic);
        EXPECT_EQ(hw_.mac.ops.prot_autoc_read, prot_autoc_read_generic);
        EXPECT_EQ(hw_.mac.ops.insert_mac_addr, nullptr);
    }
}

TEST_F(CommonTest, InitHwStartsAfterAMissingModuleAndAnswersTheStartsStatus) {
    InstallGeneric(0x10FB);
    hw_.mac.ops.reset_hw = ResetWithoutModule;
    hw_.mac.ops.setup_fc = nullptr;  // an empty flow-control set-up is no failure
    // Set by hand so that finding it false afterwards proves that the start ran to its end.
    hw_.adapter_stopped = true;
    EXPECT_EQ(varn_init_hw_generic(&hw_), 0);
    EXPECT_FALSE(hw_.adapter_stopped);
    EXPECT_EQ(device_->Peek(VARN_CTRL_EXT) & VARN_CTRL_EXT_NS_DIS, VARN_CTRL_EXT_NS_DIS);
    EXPECT_EQ(Reads(0x04000), 1u);  // statistics cleared

    // A start whose flow-control set-up fails answers that failure.
    hw_.mac.ops.setup_fc = varn_setup_fc_generic;
    hw_.fc.strict_ieee = true;
    // Receive-only pause is refused under strict IEEE rules, which makes the flow-control set-up
    // fail with -13. The adapter must then still count as stopped.
    hw_.fc.requested_mode = varn_fc_rx_pause;
    hw_.adapter_stopped = true;
    EXPECT_EQ(varn_init_hw_generic(&hw_), VARN_ERR_INVALID_LINK_SETTINGS);
    EXPECT_TRUE(hw_.adapter_stopped);
    EXPECT_TRUE(Logged("varn_start_hw_generic: Flow control setup failed, returning -13\n"));
    EXPECT_TRUE(Logged("varn_init_hw_generic: Failed to initialize HW, STATUS = -13\n"));

    // Any other reset failure skips the start.
    hw_.mac.ops.reset_hw = ResetFailing;
    // The start clears the statistics, so an unchanged read count at 0x04000 shows that it was not
    // entered.
    const uint32_t before = Reads(0x04000);
    EXPECT_EQ(varn_init_hw_generic(&hw_), VARN_ERR_EEPROM);
    EXPECT_EQ(Reads(0x04000), before);
}

TEST_F(CommonTest, StartDecidesTheCrosstalkFixFromTheDeviceCapabilities) {
    struct Case {
        uint16_t device;
        uint16_t caps;
        bool read_fails;
        bool fix;
    };
    // NVM word 0x2C holds the capabilities, and bit 0x0080 in it means that the fix is not needed.
    // The fourth row has that bit set in the image, but the failed read turns it into 0, so the
    // fix goes on. Device 0x1560 does without the fix even with capabilities 0.
    const Case cases[] = {
        {0x10FB, 0x0000, false, true},
        {0x10FB, 0x0080, false, false},
        {0x15AB, 0x0000, false, true},
        {0x10FB, 0x0080, true, true},  // a failed read counts as capabilities 0
        {0x1560, 0x0000, false, false},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> image(0x40, 0);
        image[0x2C] = c.caps;
        Config config;
        config.nvm_image = image;
        InstallGeneric(c.device, config);
        device_->faults.eerd_never_done = c.read_fails;
        hw_.mac.ops.setup_fc = nullptr;
        // Starting from the opposite of the expected value forces the start to write the flag in
        // both directions.
        hw_.need_crosstalk_fix = !c.fix;
        EXPECT_EQ(varn_start_hw_generic(&hw_), 0);
        EXPECT_EQ(hw_.need_crosstalk_fix, c.fix) << std::hex << c.device << " " << c.caps;
    }
}

TEST_F(CommonTest, DeviceCapsAnswerTheReadFailureWithCapabilitiesZero) {
    std::vector<uint16_t> image(0x40, 0);
    image[0x2C] = 0x0085;
    Config config;
    config.nvm_image = image;
    InstallGeneric(0x10FB, config);
    // A start value other than 0 makes the zero after the failed read provably written by the
    // call.
    uint16_t caps = 0xDEAD;
    EXPECT_EQ(varn_get_device_caps_generic(&hw_, &caps), 0);
    EXPECT_EQ(caps, 0x0085);
    device_->faults.eerd_never_done = true;
    caps = 0xDEAD;
    EXPECT_EQ(varn_get_device_caps_generic(&hw_, &caps), VARN_ERR_EEPROM);
    EXPECT_EQ(caps, 0);
}

// The good case: the master stops after the disable bit is set, so no double reset is requested.
TEST_F(CommonTest, MasterDisableWaitsForTheMasterToStop) {
    InstallGeneric(0x10FB);
    EXPECT_EQ(varn_disable_pcie_master(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_CTRL), VARN_CTRL_GIO_DIS);
    EXPECT_EQ(hw_.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, 0);
}

TEST_F(CommonTest, MasterThatNeverStopsRequestsResetsAndPollsTheTransactions) {
    struct Case {
        uint16_t device;
        bool pending;
        int32_t status;
    };
    // The master never stops in these rows, so the double-reset flag is set in each. The status
    // then depends on the transactions: 0x10B6 has none pending and answers 0, while 0x1563 and
    // 0x15C8 answer 0 even with some pending.
    const Case cases[] = {
        {0x10FB, true, VARN_ERR_MASTER_REQUESTS_PENDING},
        {0x10B6, false, 0},
        {0x1560, true, VARN_ERR_MASTER_REQUESTS_PENDING},
        {0x1563, true, 0},  // from the Q503 on the double reset alone answers
        {0x15C8, true, 0},
    };
    for (const Case& c : cases) {
        InstallGeneric(c.device);
        device_->faults.master_never_stops = true;
        device_->faults.transactions_pending = c.pending;
        const uint64_t start = Now();
        EXPECT_EQ(varn_disable_pcie_master(&hw_), c.status) << std::hex << c.device;
        EXPECT_EQ(hw_.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, VARN_FLAGS_DOUBLE_RESET_REQUIRED);
        EXPECT_EQ(Reads(VARN_STATUS), 800u);
        if (c.status != 0) {
            // 800 master polls and 880 transaction polls, 100 us apart.
            EXPECT_GE(Now() - start, (800u + 880u) * 100'000ull);
            EXPECT_TRUE(Logged("varn_disable_pcie_master: PCIe transaction pending bit also did not clear.\n\n"));
        }
    }
    EXPECT_TRUE(Logged("varn_disable_pcie_master: GIO Master Disable bit didn't clear - requesting resets\n"));
}

TEST_F(CommonTest, CompletionTimeoutPollCountByConfigurationWord) {
    // The expected counts are a base plus a tenth, such as 800 + 80 = 880 or 5200 + 520 = 5720. A
    // word outside the listed settings falls back to 880: 0xFFF7 has 7 in its low four bits and
    // gets the same count as 0.
    const std::pair<uint16_t, uint32_t> cases[] = {{0, 880},    {5, 880},      {15, 880},  {6, 1430},
                                                    {9, 5720},  {10, 22000},   {13, 88000}, {14, 37400},
                                                    {0xFFF7, 880}};
    for (const auto& [word, polls] : cases) {
        Config config;
        config.completion_timeout = word;
        InstallGeneric(0x10FB, config);
        EXPECT_EQ(varn_pcie_timeout_poll_count(&hw_), polls) << word;
    }
}

TEST_F(CommonTest, ClearTxPendingRunsOnlyAfterAFailedMasterDisable) {
    InstallGeneric(0x10FB);
    // Non-zero start values let the checks at the end tell a restored register from a cleared one.
    device_->Set(VARN_HLREG0, 0x0001);
    device_->Set(VARN_GCR_EXT, 0x0002);
    varn_clear_tx_pending(&hw_);
    EXPECT_EQ(Writes(VARN_HLREG0), 0u);

    // The flag left by a failed master disable is what lets the function act. It then writes each
    // register twice, once to change it and once to put the old value back, which is why the final
    // values equal the first ones.
    hw_.mac.flags |= VARN_FLAGS_DOUBLE_RESET_REQUIRED;
    varn_clear_tx_pending(&hw_);
    EXPECT_EQ(Writes(VARN_HLREG0), 2u);
    EXPECT_EQ(Writes(VARN_GCR_EXT), 2u);
    EXPECT_EQ(device_->Peek(VARN_HLREG0), 0x0001u);
    EXPECT_EQ(device_->Peek(VARN_GCR_EXT), 0x0002u);
}

TEST_F(CommonTest, StopAdapterQuiescesQueuesAndTheMaster) {
    InstallGeneric(0x10FB);
    device_->Set(VARN_RXCTRL, VARN_RXCTRL_RXEN);
    // The extra 0x20 stands for the other bits of the register: the stop has to clear the enable
    // bit and set the flush bit without losing them.
    device_->Set(VARN_RXDCTL(70), VARN_XDCTL_ENABLE | 0x20);
    EXPECT_EQ(varn_stop_adapter_generic(&hw_), 0);
    EXPECT_TRUE(hw_.adapter_stopped);
    EXPECT_EQ(device_->Peek(VARN_RXCTRL), 0u);
    EXPECT_EQ(device_->Peek(VARN_EIMC), 0xFFFFFFFFu);
    EXPECT_EQ(Reads(VARN_EICR), 1u);
    // Queue 127 is the last one, so a loop that ends early is noticed here.
    EXPECT_EQ(device_->Peek(VARN_TXDCTL(127)), VARN_XDCTL_SWFLSH);
    EXPECT_EQ(device_->Peek(VARN_RXDCTL(70)), VARN_XDCTL_SWFLSH | 0x20);
    // The address is worked out by hand, 0x0C028 + 0x40 x 70 = 0x0D1A8, so that this check does
    // not lean on the VARN_RXDCTL macro.
    EXPECT_EQ(device_->Peek(0x0C028 + 0x40 * 70), VARN_XDCTL_SWFLSH | 0x20);
    EXPECT_EQ(device_->Peek(VARN_CTRL), VARN_CTRL_GIO_DIS);
}

// The statistics registers of each MAC kind, in the hardware's places.
std::vector<uint32_t> StatisticsOf(bool q351) {
    std::vector<uint32_t> list;
    // Adds count offsets from first on, stride bytes apart: run(0x03F60, 2, 8) adds 0x03F60 and
    // 0x03F68.
    auto run = [&](uint32_t first, uint32_t count, uint32_t stride = 4) {
        for (uint32_t i = 0; i < count; ++i) list.push_back(first + i * stride);
    };
    run(0x04000, 3);
    run(0x04010, 1);
    run(0x03FA0, 8);
    run(0x04034, 2);
    run(0x04040, 1);
    run(0x03F60, 2, 8);
    run(q351 ? 0x0CF60 : 0x041A4, 2, q351 ? 8 : 4);
    run(0x03F00, 8);
    run(0x03F20, 8);
    run(q351 ? 0x0CF00 : 0x04140, 8);
    run(q351 ? 0x0CF20 : 0x04160, 8);
    if (!q351) run(0x03240, 8);
    run(0x0405C, 10);
    run(0x04088, 4);
    if (q351) run(0x03FC0, 8);
    run(0x040A4, 6);
    run(0x0CF90, 1);
    run(0x040C0, 2);
    run(0x040D0, 10);
    // One counter for each of 16 queues, with the queues 0x40 bytes apart: the last of this run is
    // 0x01030 + 15 x 0x40 = 0x013F0.
    run(0x01030, 16, 0x40);
    run(0x06030, 16, 0x40);
    run(0x01034, 16, 0x40);
    if (q351) {
        run(0x06034, 16, 0x40);
    } else {
        run(0x01038, 16, 0x40);
        // Two runs with stride 8 interleave: 0x08700, 0x08704, 0x08708 and so on.
        run(0x08700, 16, 8);
        run(0x08704, 16, 8);
        run(0x01430, 16, 0x40);
    }
    return list;
}

TEST_F(CommonTest, StatisticsClearReadsEachCounterOnce) {
    for (const uint16_t device : {0x10B6, 0x10FB, 0x1563}) {
        InstallGeneric(device);
        hw_.mac.fpga_platform = true;
        const bool q351 = hw_.mac.type == varn_mac_q351;
        // A count other than 0 is needed for the last check in the loop to show that the read
        // cleared it.
        device_->Set(0x04000, 17);
        ASSERT_EQ(varn_clear_hw_cntrs_generic(&hw_), 0);
        const std::vector<uint32_t> expected = StatisticsOf(q351);
        for (const uint32_t offset : expected) EXPECT_EQ(Reads(offset), 1u) << std::hex << device << " " << offset;
        // Offsets found only in the other layout must not be read. Those shared by both layouts
        // are skipped, since the loop above has already checked them.
        for (const uint32_t offset : StatisticsOf(!q351)) {
            if (std::find(expected.begin(), expected.end(), offset) == expected.end()) {
                EXPECT_EQ(Reads(offset), 0u) << std::hex << device << " " << offset;
            }
        }
        EXPECT_EQ(device_->Peek(0x04000), 0u);  // clear on read
    }
}

TEST_F(CommonTest, BusInformationFromTheLinkStatusWord) {
    struct Case {
        uint16_t link_status;
        uint32_t width;
        uint32_t speed;
    };
    // Bits 3:0 give the speed and bits 9:4 the width. 0x0082 has speed code 2 and width 8, so 5000
    // and 8. 0x0034 has code 4 and width 3, neither of which is known, so both are 0. 0x0102 has
    // width 16, which also becomes 0 while its speed is still reported.
    const Case cases[] = {{0x0082, 8, 5000}, {0x0041, 4, 2500}, {0x0013, 1, 8000}, {0x0034, 0, 0},
                          {0x0102, 0, 5000}};
    for (const Case& c : cases) {
        Config config;
        config.pcie_link_status = c.link_status;
        InstallGeneric(0x10FB, config);
        EXPECT_EQ(varn_get_bus_info_generic(&hw_), 0);
        EXPECT_EQ(hw_.bus.type, VARN_BUS_TYPE_PCI_EXPRESS);
        EXPECT_EQ(hw_.bus.width, c.width) << std::hex << c.link_status;
        EXPECT_EQ(hw_.bus.speed, c.speed) << std::hex << c.link_status;
    }
}

TEST_F(CommonTest, LanIdSwapInvertsOnlyTheFunctionNumber) {
    struct Case {
        uint32_t function;
        bool swap;
        uint16_t func;
        uint8_t lan_id;
    };
    // The swap flips the lowest bit of the function number, so 0 and 1 change places and 2 becomes
    // 3. lan_id keeps the number from before the swap.
    const Case cases[] = {{1, false, 1, 1}, {1, true, 0, 1}, {0, true, 1, 0}, {2, true, 3, 2}};
    for (const Case& c : cases) {
        Config config;
        config.function = c.function;
        config.lan_swap = c.swap;
        InstallGeneric(0x10FB, config);
        varn_set_lan_id_multi_port_pcie(&hw_);
        EXPECT_EQ(hw_.bus.func, c.func);
        EXPECT_EQ(hw_.bus.lan_id, c.lan_id);
    }
}

TEST_F(CommonTest, InstanceIdFromNvmWord45OnlyOnDevice15ce) {
    for (const uint16_t device : {0x15CE, 0x15C8}) {
        // The two words are complements: the first has only bit 4 set and the second has
        // everything but bit 4, so a test of the wrong bit fails on one of them.
        for (const uint16_t word : {0x0010, 0xFFEF}) {
            std::vector<uint16_t> image(0x50, 0);
            image[0x45] = word;
            Config config;
            config.nvm_image = image;
            config.lan_swap = true;
            InstallGeneric(device, config);
            varn_set_lan_id_multi_port_pcie(&hw_);
            const uint16_t expected = device == 0x15CE && (word & 0x10) != 0 ? 1 : 0;
            EXPECT_EQ(hw_.bus.instance_id, expected) << std::hex << device << " " << word;
        }
    }
}

TEST_F(CommonTest, MsixCountByMacTypeWithItsLimit) {
    struct Case {
        uint16_t device;
        uint16_t control;
        uint16_t count;
    };
    // The count is the low 11 bits plus one, held to the type's limit. 0x003F means 64 and is cut
    // to 19 on 0x10B6; 0x0007 gives 8. 0xF83F loses its upper bits and gives 64. Device 0x10ED
    // answers 1 whatever the word says.
    const Case cases[] = {{0x10B6, 0x003F, 19}, {0x10B6, 0x0007, 8}, {0x10FB, 0x07FF, 64}, {0x10FB, 0x000F, 16},
                          {0x15C8, 0xF83F, 64}, {0x10ED, 0x003F, 1}};
    for (const Case& c : cases) {
        Config config;
        config.msix_control = c.control;
        InstallGeneric(c.device, config);
        EXPECT_EQ(varn_get_pcie_msix_count_generic(&hw_), c.count) << std::hex << c.device;
    }
}

TEST_F(CommonTest, StationAddressFromReceiveAddressZero) {
    InstallGeneric(0x10FB);
    // The address is stored with its first byte lowest: 0x44332211 gives 11, 22, 33, 44 and the
    // low half of RAH gives 55, 66. The top bit of RAH is no part of the address and must not show
    // up in it.
    device_->Set(VARN_RAL(0), 0x44332211);
    device_->Set(VARN_RAH(0), 0x80006655);
    uint8_t addr[6] = {};
    EXPECT_EQ(varn_get_mac_addr_generic(&hw_, addr), 0);
    const uint8_t expected[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(std::memcmp(addr, expected, 6), 0);
}

TEST_F(CommonTest, SanAddressPerPortAndItsWrite) {
    std::vector<uint16_t> image(0x80, 0);
    // Word 0x28 points to the address block at 0x60, where each port has three words: port 0 from
    // 0x60 and port 1 from 0x63. The low byte comes first, so 0x2211 reads as 11, 22 and the
    // written bytes 1, 2 become 0x0201.
    image[0x28] = 0x60;
    image[0x60] = 0x2211;
    image[0x61] = 0x4433;
    image[0x62] = 0x6655;
    image[0x63] = 0xBBAA;
    image[0x64] = 0xDDCC;
    image[0x65] = 0xFFEE;
    for (const uint32_t function : {0u, 1u}) {
        Config config;
        config.nvm_image = image;
        config.function = function;
        InstallGeneric(0x10FB, config);
        uint8_t addr[6] = {};
        EXPECT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), 0);
        EXPECT_EQ(addr[0], function == 0 ? 0x11 : 0xAA);
        EXPECT_EQ(addr[5], function == 0 ? 0x66 : 0xFF);

        uint8_t written[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(varn_set_san_mac_addr_generic(&hw_, written), 0);
        EXPECT_EQ(DeviceWords(function == 0 ? 0x60 : 0x63, 3), (std::vector<uint16_t>{0x0201, 0x0403, 0x0605}));
    }
}

TEST_F(CommonTest, SanAddressWithoutPointerOrWithFailingNvm) {
    std::vector<uint16_t> image(0x80, 0);
    // A pointer of 0xFFFF means that there is no address block. Reading then still answers 0 with
    // an address of 0xFF bytes, so a caller has to look at the bytes; writing has no place to go
    // and answers an error.
    image[0x28] = 0xFFFF;
    Config config;
    config.nvm_image = image;
    InstallGeneric(0x10FB, config);
    uint8_t addr[6] = {};
    EXPECT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), 0);
    for (const uint8_t byte : addr) EXPECT_EQ(byte, 0xFF);
    uint8_t written[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(varn_set_san_mac_addr_generic(&hw_, written), VARN_ERR_NO_SAN_ADDR_PTR);

    // A write that fails is answered and the NVM keeps its words.
    image[0x28] = 0x60;
    config.nvm_image = image;
    InstallGeneric(0x10FB, config);
    device_->faults.grant_never = true;
    EXPECT_NE(varn_set_san_mac_addr_generic(&hw_, written), 0);
    EXPECT_EQ(DeviceWords(0x60, 3), (std::vector<uint16_t>{0, 0, 0}));

    // A read that fails leaves the address all 0xFF.
    device_->faults.eerd_never_done = true;
    // Zeroed first, so that the 0xFF bytes are known to come from this call. The status is 0 here
    // too, and the failure shows only in the log, where offset 40 is word 0x28 in decimal.
    std::memset(addr, 0, sizeof(addr));
    EXPECT_EQ(varn_get_san_mac_addr_generic(&hw_, addr), 0);
    for (const uint8_t byte : addr) EXPECT_EQ(byte, 0xFF);
    EXPECT_TRUE(Logged("varn_get_san_mac_addr_generic: eeprom at offset 40 failed\n"));
}

TEST_F(CommonTest, WwnPrefixesAndFcoeBootStatusFromTheNvm) {
    std::vector<uint16_t> image(0x80, 0);
    // Word 0x27 points to the block at 0x70. Bit 0 of its first word says that the prefixes are
    // present, and they lie 7 and 8 words in, at 0x77 and 0x78.
    image[0x27] = 0x70;
    image[0x70] = 0x0001;
    image[0x77] = 0x1234;
    image[0x78] = 0x5678;
    // The boot status takes three reads: word 0x33 must have bit 0x0020, word 0x17 points to the
    // block at 0x50, and bit 0 of the word there is the answer.
    image[0x33] = 0x0020;
    image[0x17] = 0x50;
    image[0x50] = 0x0001;
    Config config;
    config.nvm_image = image;
    InstallGeneric(0x10FB, config);
    uint16_t wwnn = 0;
    uint16_t wwpn = 0;
    EXPECT_EQ(varn_get_wwn_prefix_generic(&hw_, &wwnn, &wwpn), 0);
    EXPECT_EQ(wwnn, 0x1234);
    EXPECT_EQ(wwpn, 0x5678);
    uint16_t boot = 0;
    EXPECT_EQ(varn_get_fcoe_boot_status_generic(&hw_, &boot), 0);
    EXPECT_EQ(boot, 1);

    image[0x70] = 0x0000;  // no alternative WWN
    image[0x33] = 0x0000;  // FCoE boot not supported
    config.nvm_image = image;
    InstallGeneric(0x10FB, config);
    EXPECT_EQ(varn_get_wwn_prefix_generic(&hw_, &wwnn, &wwpn), 0);
    // 0xFFFF stands for "none" in both calls while the status stays 0, so callers must check the
    // value as well as the status.
    EXPECT_EQ(wwnn, 0xFFFF);
    EXPECT_EQ(wwpn, 0xFFFF);
    EXPECT_EQ(varn_get_fcoe_boot_status_generic(&hw_, &boot), 0);
    EXPECT_EQ(boot, 0xFFFF);
    // Unlike the SAN address read, the boot status passes an NVM failure on to its caller.
    device_->faults.eerd_never_done = true;
    EXPECT_EQ(varn_get_fcoe_boot_status_generic(&hw_, &boot), VARN_ERR_EEPROM);
}

TEST_F(CommonTest, ReceiveUnitKeepsTheLocalLoopbackAcrossADisable) {
    InstallGeneric(0x10FB);
    device_->Set(VARN_RXCTRL, VARN_RXCTRL_RXEN);
    device_->Set(VARN_PFDTXGSWC, VARN_PFDTXGSWC_VT_LBEN);
    // Without the enable bit in the value this call takes the disable path, which also turns the
    // local loopback off and remembers in hw_ that it was on.
    EXPECT_EQ(varn_enable_rx_dma_generic(&hw_, 0), 0);
    EXPECT_EQ(device_->Peek(VARN_RXCTRL), 0u);
    EXPECT_EQ(device_->Peek(VARN_PFDTXGSWC), 0u);
    EXPECT_TRUE(hw_.mac.local_loopback_was_enabled);
    // The second disable finds the receiver off and must leave everything as it is. If it looked
    // at the loopback again it would find it off, and the enable below would have nothing to
    // restore.
    const uint32_t writes = Writes(VARN_RXCTRL);
    varn_disable_rx_generic(&hw_);  // already off: nothing touched
    EXPECT_EQ(Writes(VARN_RXCTRL), writes);
    EXPECT_EQ(varn_enable_rx_dma_generic(&hw_, VARN_RXCTRL_RXEN), 0);
    EXPECT_EQ(device_->Peek(VARN_RXCTRL), VARN_RXCTRL_RXEN);
    EXPECT_EQ(device_->Peek(VARN_PFDTXGSWC), VARN_PFDTXGSWC_VT_LBEN);
    EXPECT_FALSE(hw_.mac.local_loopback_was_enabled);
}

TEST_F(CommonTest, SecurityReceivePathWaitsForReadyOrGoesOn) {
    InstallGeneric(0x10FB);
    EXPECT_EQ(varn_disable_sec_rx_path_generic(&hw_), 0);
    // A path that is ready at the first look costs a single status read.
    EXPECT_EQ(Reads(VARN_SECRXSTAT), 1u);
    EXPECT_EQ(varn_enable_sec_rx_path_generic(&hw_), 0);
    EXPECT_EQ(device_->Peek(VARN_SECRXCTRL), 0u);

    device_->faults.security_path_never_ready = true;
    const uint64_t start = Now();
    EXPECT_EQ(varn_disable_sec_rx_path_generic(&hw_), 0);
    // The count goes on from the one read above, so the timeout itself takes 4000. They last at
    // least 40,000,000 ns, or 10 us each, and the status is still 0 because the caller is meant to
    // continue.
    EXPECT_EQ(Reads(VARN_SECRXSTAT), 4001u);
    EXPECT_GE(Now() - start, 40'000'000ull);
    EXPECT_TRUE(Logged("Rx unit being enabled before security path fully disabled.  Continuing with init.\n"));
}

TEST_F(CommonTest, ToggleTxdctlPulsesEveryQueueOfThePool) {
    InstallGeneric(0x10FB);
    // Pools run from 0 to 63, so 64 is the first refused. The pool number is checked before the
    // virtualisation mode, which is still off at this point and gives the next error.
    EXPECT_EQ(varn_toggle_txdctl_generic(&hw_, 64), VARN_ERR_PARAM);
    EXPECT_EQ(varn_toggle_txdctl_generic(&hw_, 3), VARN_ERR_CONFIG);  // virtualisation off
    device_->Set(VARN_GCR_EXT, 2);  // four queues per pool
    EXPECT_EQ(varn_toggle_txdctl_generic(&hw_, 3), 0);
    // Pool 3 with four queues covers queues 3 x 4 = 12 to 15. Each is written twice, on and off
    // again, so the enable bit ends up clear; the range up to 19 shows that the neighbours are
    // left alone.
    for (uint32_t q = 0; q < 20; ++q) {
        EXPECT_EQ(Writes(VARN_TXDCTL(q)), q >= 12 && q < 16 ? 2u : 0u) << q;
        EXPECT_EQ(device_->Peek(VARN_TXDCTL(q)) & VARN_XDCTL_ENABLE, 0u);
    }
}

TEST_F(CommonTest, PacketBuffersBySizeAndStrategy) {
    InstallGeneric(0x10FB);
    // Old values in buffers 1 to 7 make it visible that the call clears the buffers it does not
    // use.
    for (uint32_t i = 1; i < 8; ++i) {
        device_->Set(VARN_RXPBSIZE_BASE + 4 * i, 0x1234);
        device_->Set(VARN_TXPBSIZE_BASE + 4 * i, 0x1234);
        device_->Set(VARN_TXPBTHRESH_BASE + 4 * i, 0x1234);
    }
    // A count of 0 is treated as one buffer, which gets the whole 512 KB. Sizes are written in
    // bytes, hence the shift by 10. The transmit buffer is 0x28000, or 160 KB, and its threshold
    // is 10 KB less, 150.
    varn_set_rxpba_generic(&hw_, 0, 0, 0);
    EXPECT_EQ(device_->Peek(VARN_RXPBSIZE_BASE), 512u << 10);
    EXPECT_EQ(device_->Peek(VARN_TXPBSIZE_BASE), 0x28000u);
    EXPECT_EQ(device_->Peek(VARN_TXPBTHRESH_BASE), 150u);
    for (uint32_t i = 1; i < 8; ++i) {
        EXPECT_EQ(device_->Peek(VARN_RXPBSIZE_BASE + 4 * i), 0u);
        EXPECT_EQ(device_->Peek(VARN_TXPBSIZE_BASE + 4 * i), 0u);
        EXPECT_EQ(device_->Peek(VARN_TXPBTHRESH_BASE + 4 * i), 0u);
    }

    // Weighted: the first half gets (512 x 5) / (8 x 4) = 80 KB each, the rest
    // share what is left.
    varn_set_rxpba_generic(&hw_, 8, 0, 1);
    // Four buffers of 80 KB leave 512 - 320 = 192 KB, or 48 KB for each of the other four.
    // Transmit has no weighting: 160 / 8 = 20 KB is 0x5000, with a threshold of 20 - 10 = 10.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(device_->Peek(VARN_RXPBSIZE_BASE + 4 * i), (i < 4 ? 80u : 48u) << 10) << i;
        EXPECT_EQ(device_->Peek(VARN_TXPBSIZE_BASE + 4 * i), 0x5000u);
        EXPECT_EQ(device_->Peek(VARN_TXPBTHRESH_BASE + 4 * i), 10u);
    }

    // Equal shares after the headroom; buffers past n cleared.
    varn_set_rxpba_generic(&hw_, 4, 32, 0);
    // (512 - 32) / 4 = 120 KB. Offset 12 is buffer 3, the last in use, and offset 16 is buffer 4,
    // which held 48 KB from the call before.
    EXPECT_EQ(device_->Peek(VARN_RXPBSIZE_BASE + 12), 120u << 10);
    EXPECT_EQ(device_->Peek(VARN_RXPBSIZE_BASE + 16), 0u);
}

// The LEDs are numbered 0 to 3. The index has to be checked before anything else, since blinking
// may otherwise force the link up through AUTOC before it reaches the LED register.
TEST_F(CommonTest, LedsOutOfRangeTouchNothing) {
    InstallGeneric(0x10FB);
    EXPECT_EQ(varn_led_on_generic(&hw_, 4), VARN_ERR_PARAM);
    EXPECT_EQ(varn_led_off_generic(&hw_, 4), VARN_ERR_PARAM);
    EXPECT_EQ(varn_blink_led_start_generic(&hw_, 4), VARN_ERR_PARAM);
    EXPECT_EQ(varn_blink_led_stop_generic(&hw_, 4), VARN_ERR_PARAM);
    EXPECT_EQ(Reads(VARN_LEDCTL), 0u);
    EXPECT_EQ(Writes(VARN_LEDCTL), 0u);
    EXPECT_EQ(Reads(VARN_AUTOC), 0u);
}

TEST_F(CommonTest, LedOnOffAndBlinkKeepTheOtherLeds) {
    Config config;
    // Each LED has one byte, LED 0 in the lowest, and the four differ so that a change to the
    // wrong one shows. On puts 0xE in the mode bits and off puts 0xF: LED 1 goes from 02 to 0E,
    // then LED 0 from 01 to 0F.
    config.led_control = 0x04030201;
    InstallGeneric(0x10FB, config);
    EXPECT_EQ(varn_led_on_generic(&hw_, 1), 0);
    EXPECT_EQ(device_->Peek(VARN_LEDCTL), 0x04030E01u);
    EXPECT_EQ(varn_led_off_generic(&hw_, 0), 0);
    EXPECT_EQ(device_->Peek(VARN_LEDCTL), 0x04030E0Fu);

    // Link down: force the link up and restart autonegotiation first.
    device_->Set(VARN_AUTOC, 0x0000C000);
    const uint64_t start = Now();
    EXPECT_EQ(varn_blink_led_start_generic(&hw_, 2), 0);
    // 0xC000 gains bit 0, which forces the link up, and bit 12, which restarts autonegotiation.
    // The call then waits at least 10 ms before it sets LED 2 to 0x80, which is the blink bit with
    // mode 0.
    EXPECT_EQ(device_->Peek(VARN_AUTOC), 0x0000D001u);
    EXPECT_GE(Now() - start, 10'000'000ull);
    EXPECT_EQ(device_->Peek(VARN_LEDCTL), 0x04800E0Fu);

    EXPECT_EQ(varn_blink_led_stop_generic(&hw_, 2), 0);
    // Stopping removes the forced link and keeps the restart bit. The LED does not get its old 03
    // back but goes to mode 4, link activity.
    EXPECT_EQ(device_->Peek(VARN_AUTOC), 0x0000D000u);
    EXPECT_EQ(device_->Peek(VARN_LEDCTL), 0x04040E0Fu);

    // Link up: AUTOC is left alone.
    device_->Set(VARN_LINKS, 0x70000000);
    device_->Set(VARN_AUTOC, 0);
    EXPECT_EQ(varn_blink_led_start_generic(&hw_, 3), 0);
    EXPECT_EQ(device_->Peek(VARN_AUTOC), 0u);
    EXPECT_EQ(device_->Peek(VARN_LEDCTL), 0x80040E0Fu);
}

TEST_F(CommonTest, LinkActivityLedIsTheFirstInModeFourOrTheTypesDefault) {
    struct Case {
        uint16_t device;
        uint32_t leds;
        uint8_t led;
    };
    // The bytes are searched from LED 0 upwards for mode 4: 0x04000400 has it in LEDs 1 and 3 and
    // gives 1, 0x04000000 gives 3. With no match the MAC type decides, 1 for 0x15AB and 0x15C8 and
    // 2 for the other two devices.
    const Case cases[] = {{0x10FB, 0x04000400, 1}, {0x10FB, 0x04000000, 3}, {0x10FB, 0, 2},
                          {0x15AB, 0, 1},          {0x15C8, 0, 1},          {0x1563, 0, 2}};
    for (const Case& c : cases) {
        Config config;
        config.led_control = c.leds;
        InstallGeneric(c.device, config);
        EXPECT_EQ(varn_init_led_link_act_generic(&hw_), 0);
        EXPECT_EQ(hw_.mac.led_link_act, c.led) << std::hex << c.device << " " << c.leds;
    }
}

TEST_F(CommonTest, DcbMapAndManageability) {
    Config config;
    config.firmware_mode = 2;  // FWSM bits 3:1 = 2: manageability firmware in pass-through
    InstallGeneric(0x10FB, config);
    // Priority i sits at bit 3 x i: the lowest three bits of 0x688 are 0, the next three are 1,
    // and so on.
    device_->Set(VARN_RTRUP2TC, 0x00FAC688);  // 0,1,2,3,4,5,6,7 in 3-bit fields
    uint8_t map[8] = {};
    varn_dcb_get_rtrup2tc_generic(&hw_, map);
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(map[i], i);

    EXPECT_TRUE(varn_manageability_present(&hw_));
    // Firmware being present is not enough. Receive to the manageability must be on as well and
    // its clock must not be gated; the steps below change one condition at a time.
    EXPECT_FALSE(varn_manageability_enabled(&hw_));  // receive to the manageability off
    device_->Set(VARN_MANC, VARN_MANC_RCV_TCO_EN);
    EXPECT_TRUE(varn_manageability_enabled(&hw_));
    device_->Set(0x10150, 1u << 29);  // the manageability clock gated
    EXPECT_FALSE(varn_manageability_enabled(&hw_));

    // The same firmware mode on a q351 device still counts as no manageability, so the answer
    // depends on the MAC type too.
    InstallGeneric(0x10B6, config);
    EXPECT_FALSE(varn_manageability_present(&hw_));
}

TEST_F(CommonTest, QueueDefaultsAndRelaxedOrdering) {
    InstallGeneric(0x10FB);
    hw_.mac.max_tx_queues = 4;
    hw_.mac.max_rx_queues = 20;
    varn_enable_relaxed_ordering_gen2(&hw_);
    EXPECT_EQ(device_->Peek(VARN_DCA_TXCTRL(3)), VARN_DCA_TXCTRL_DESC_WRO);
    // Receive queues use two register ranges, so one queue of each is checked: queue 15 at 0x02200
    // + 4 x 15 = 0x0223C, and queue 19 at 0x0100C + 0x40 x 19 = 0x014CC.
    EXPECT_EQ(device_->Peek(0x02200 + 4 * 15), VARN_DCA_RXCTRL_DATA_WRO | VARN_DCA_RXCTRL_HEAD_WRO);
    EXPECT_EQ(device_->Peek(0x0100C + 0x40 * 19), VARN_DCA_RXCTRL_DATA_WRO | VARN_DCA_RXCTRL_HEAD_WRO);
    device_->Set(VARN_RTTBCNRC, 0x1234);
    varn_start_hw_queue_defaults(&hw_);
    // One queue selection for each of the four transmit queues. RTTBCNRC is reached through that
    // selection, so the queue has to be chosen before its rate is cleared.
    EXPECT_EQ(Writes(VARN_RTTDQSEL), 4u);
    EXPECT_EQ(device_->Peek(VARN_RTTBCNRC), 0u);
    // The defaults take back the relaxed-ordering bits set above, so a driver that wants them has
    // to enable them after this call.
    EXPECT_EQ(device_->Peek(VARN_DCA_TXCTRL(3)), 0u);
    EXPECT_EQ(device_->Peek(0x0100C + 0x40 * 19), 0u);
}

TEST_F(CommonTest, AutocAccessIsPlain) {
    InstallGeneric(0x10FB);
    // Starts as true so that the false below is known to be written: the generic read takes no
    // lock, and its caller has none to give back.
    bool locked = true;
    uint32_t autoc = 0;
    EXPECT_EQ(prot_autoc_write_generic(&hw_, 0x12345678, true), 0);
    EXPECT_EQ(prot_autoc_read_generic(&hw_, &locked, &autoc), 0);
    EXPECT_FALSE(locked);
    EXPECT_EQ(autoc, 0x12345678u);
}

}  // namespace
}  // namespace tengigabit_test
