// The API layer: MAC types from device IDs, set-up, the init-params runners,
// the dispatchers' answers for empty slots, and register access with the
// oldest type's relocated tables.
#include "gigabit_fixture.h"

namespace gigabit_test {
namespace {

// Checks how the driver goes from a device ID to a working hw structure, and what callers get when
// a function slot is empty. Set-up runs in a fixed order: the ID gives the MAC type, the register
// mapping is checked, default functions go into the ops slots, and an optional last pass runs the
// init-params functions. The tests stop that chain at different points by leaving out the ID or
// the mapping, or by clearing or replacing slots. Later tests call through the dispatchers and
// compare return codes, log text and the simulated device's registers.
class ApiTest : public GigabitTest {};

// Each case starts from a zeroed hw with no adapter and no register base, so the mapping has to
// work from device_id alone.
TEST_F(ApiTest, DeviceIdsMapToTheirMacTypes) {
    struct Case {
        uint16_t device_id;
        pelk_mac_type type;
    };
    const Case cases[] = {
        {0x1000, pelk_q303},  {0x1004, pelk_q304},   {0x10B5, pelk_q307_b}, {0x10BD, pelk_sov9lan},
        {0xF0F3, pelk_q314},  {0x150C, pelk_q323},   {0x294C, pelk_sov9lan}, {0x0D53, pelk_hob_hby},
        {0x1F45, pelk_q411},  {0x3100, pelk_q406},   {0x10CA, pelk_q316_vf}, {0x152F, pelk_q410_vf},
    };
    for (const Case& c : cases) {
        pelk_hw hw{};
        hw.device_id = c.device_id;
        EXPECT_EQ(pelk_set_mac_type(&hw), 0) << std::hex << c.device_id;
        EXPECT_EQ(hw.mac.type, c.type) << std::hex << c.device_id;
    }
}

TEST_F(ApiTest, UnknownDeviceIdIsRefusedAndTheTypeKept) {
    Install(Config{});
    // This second hw borrows the installed adapter and register base, so the bad device ID is the
    // one thing that can stop set-up. Without the base the answer could be the -3 for unmapped
    // registers instead of -5.
    pelk_hw hw{};
    hw.adapter = hw_.adapter;
    hw.register_base = hw_.register_base;
    hw.device_id = 0x1002;
    hw.mac.type = pelk_q316;
    EXPECT_EQ(pelk_set_mac_type(&hw), -5);
    // A refused ID must not overwrite a type that was set earlier.
    EXPECT_EQ(hw.mac.type, pelk_q316);

    EXPECT_EQ(pelk_setup_init_funcs(&hw, true), -5);
    EXPECT_TRUE(Logged("pelk_setup_init_funcs: ERROR: MAC type could not be set properly.\n"));
    // A still empty slot shows that set-up returned before installing the defaults.
    EXPECT_EQ(hw.mac.ops.rar_set, nullptr);
}

// The type is worked out before the mapping is checked, so a caller that gets -3 still finds
// mac.type filled in. No ops are installed at that point, and the dispatchers would find empty
// slots.
TEST_F(ApiTest, UnmappedRegistersStopSetUpOnceTheTypeIsKnown) {
    pelk_hw hw{};
    hw.device_id = 0x10BD;
    EXPECT_EQ(pelk_setup_init_funcs(&hw, true), -3);
    EXPECT_EQ(hw.mac.type, pelk_sov9lan);
    EXPECT_EQ(hw.mac.ops.rar_set, nullptr);
    EXPECT_EQ(hw.nvm.ops.read, nullptr);
    EXPECT_TRUE(Logged("pelk_setup_init_funcs: ERROR: Registers not mapped\n"));
}

int32_t Sentinel(pelk_hw*) { return 77; }
int32_t SentinelBlocks(pelk_hw*, pelk_protected_block*, uint16_t*, uint32_t, uint16_t*, uint32_t) { return 77; }

TEST_F(ApiTest, SetUpInstallsTheDefaultsAndLeavesTheFamilySlots) {
    Install(Config{});
    // These three slots hold sentinels because set-up must not overwrite them. rar_set is emptied
    // for the opposite reason: finding pelk_rar_set_generic in it afterwards proves that set-up
    // filled it.
    hw_.mac.ops.id_led_init = Sentinel;
    hw_.mac.ops.get_thermal_sensor_data = Sentinel;
    hw_.nvm.ops.get_protected_blocks = SentinelBlocks;
    hw_.mac.ops.rar_set = nullptr;

    // The second argument chooses whether the init-params functions run after the slots are
    // filled. With false they are installed and nothing more.
    ASSERT_EQ(pelk_setup_init_funcs(&hw_, false), 0);
    EXPECT_EQ(hw_.mac.ops.id_led_init, Sentinel);
    EXPECT_EQ(hw_.mac.ops.get_thermal_sensor_data, Sentinel);
    EXPECT_EQ(hw_.nvm.ops.get_protected_blocks, SentinelBlocks);
    // The family's parameter initialisers are installed, not run.
    EXPECT_EQ(hw_.mac.ops.init_mac_params, pelk_init_mac_params_q315);
    EXPECT_EQ(hw_.nvm.ops.init_nvm_params, pelk_init_nvm_params_q315);
    EXPECT_EQ(hw_.mac.ops.rar_set, pelk_rar_set_generic);
    EXPECT_EQ(hw_.mac.ops.set_lan_id, pelk_set_lan_id_multi_port_pcie);
    EXPECT_EQ(hw_.mac.ops.read_mac_addr, pelk_read_mac_addr_generic);
    EXPECT_EQ(hw_.mac.ops.check_mng_mode, pelk_null_mng_mode);
    EXPECT_EQ(hw_.phy.ops.read_reg_page, pelk_null_read_reg);
    EXPECT_EQ(hw_.phy.ops.release, pelk_null_phy_generic);
    EXPECT_EQ(hw_.nvm.ops.read, pelk_null_read_nvm);
    EXPECT_EQ(hw_.nvm.ops.reload, pelk_reload_nvm_generic);
    EXPECT_EQ(hw_.nvm.ops.write_protected_blocks, pelk_write_protected_blocks_generic);
    EXPECT_EQ(hw_.mbx.ops.check_for_rst, pelk_null_mbx_check_for_flag);
    // Without the parameter pass no init-params function ran.
    EXPECT_EQ(hw_.nvm.write_delay_ms, 0u);

    // A second set-up on the same hw is allowed. This time the parameter pass runs, and the write
    // delay going from 0 to 10 shows it.
    ASSERT_EQ(pelk_setup_init_funcs(&hw_, true), 0);
    EXPECT_EQ(hw_.nvm.write_delay_ms, 10u);
}

// Keeps the write delay that FailingInit saw at the moment it was called, so a test can check what
// a runner had done before the call.
uint32_t g_delay_seen = 0;
// Fits any of the four init-params slots, since they share one signature. It returns -7 so that a
// runner's own -3 for an empty slot can be told from a code it passes on.
int32_t FailingInit(pelk_hw* hw) {
    g_delay_seen = hw->nvm.write_delay_ms;
    return -7;
}

TEST_F(ApiTest, InitParamsRunnersReportEmptyAndFailingSlots) {
    Install(Config{});
    // Ties a runner to the slot it reads and to its two messages. The slot is a pointer to the
    // function pointer inside hw_, so assigning through it changes what the runner will call.
    struct Runner {
        int32_t (*run)(pelk_hw*);
        int32_t (**slot)(pelk_hw*);
        const char* empty_text;
        const char* error_text;
    };
    const Runner runners[] = {
        {pelk_init_mac_params, &hw_.mac.ops.init_mac_params, "pelk_init_mac_params: mac.init_mac_params was NULL\n",
         "pelk_init_mac_params: MAC Initialization Error\n"},
        {pelk_init_nvm_params, &hw_.nvm.ops.init_nvm_params, "pelk_init_nvm_params: nvm.init_nvm_params was NULL\n",
         "pelk_init_nvm_params: NVM Initialization Error\n"},
        {pelk_init_phy_params, &hw_.phy.ops.init_phy_params, "pelk_init_phy_params: phy.init_phy_params was NULL\n",
         "pelk_init_phy_params: PHY Initialization Error\n"},
        {pelk_init_mbx_params, &hw_.mbx.ops.init_mbx_params, "pelk_init_mbx_params: mbx.init_mbx_params was NULL\n",
         "pelk_init_mbx_params: Mailbox Initialization Error\n"},
    };
    for (const Runner& runner : runners) {
        *runner.slot = nullptr;
        // An empty slot gives -3 and its own message; a failing function gives the second message,
        // and its code comes back unchanged.
        EXPECT_EQ(runner.run(&hw_), -3);
        EXPECT_TRUE(Logged(runner.empty_text)) << runner.empty_text;
        *runner.slot = FailingInit;
        EXPECT_EQ(runner.run(&hw_), -7);
        EXPECT_TRUE(Logged(runner.error_text)) << runner.error_text;
    }
    // The NVM runner sets the write delay before the family's initialiser runs.
    hw_.nvm.write_delay_ms = 0;
    // The slot still holds FailingInit from the loop. The delay was zeroed just before, so seeing
    // 10 means the runner set it ahead of the call; setting it afterwards would leave 0 in
    // g_delay_seen.
    pelk_init_nvm_params(&hw_);
    EXPECT_EQ(g_delay_seen, 10u);
}

TEST_F(ApiTest, EmptySlotsGiveTheDispatchersFixedAnswers) {
    Install(Config{});
    // Clearing the ops structures empties each slot, defaults included, so the dispatchers have
    // nothing to call.
    std::memset(&hw_.mac.ops, 0, sizeof(hw_.mac.ops));
    std::memset(&hw_.phy.ops, 0, sizeof(hw_.phy.ops));
    std::memset(&hw_.nvm.ops, 0, sizeof(hw_.nvm.ops));
    // A recognisable value, checked at the end to show that neither the NVM read nor the PHY read
    // touched the caller's word.
    uint16_t word = 0x5555;
    uint16_t speed = 0;
    uint16_t duplex = 0;
    const uint8_t address[6] = {2, 0, 0, 0, 0, 1};

    EXPECT_EQ(pelk_read_nvm(&hw_, 0, 1, &word), -3);
    // A write with nowhere to go is a failure, not a silent success.
    EXPECT_EQ(pelk_write_nvm(&hw_, 0, 1, &word), -3);
    EXPECT_EQ(pelk_validate_nvm_checksum(&hw_), -3);
    EXPECT_EQ(pelk_update_nvm_checksum(&hw_), -3);
    EXPECT_EQ(pelk_get_protected_block_size(&hw_, nullptr, nullptr, 0), -3);
    EXPECT_EQ(pelk_check_for_link(&hw_), -3);
    EXPECT_EQ(pelk_reset_hw(&hw_), -3);
    EXPECT_EQ(pelk_init_hw(&hw_), -3);
    EXPECT_EQ(pelk_setup_link(&hw_), -3);
    EXPECT_EQ(pelk_power_up_phy(&hw_), -3);
    EXPECT_EQ(pelk_get_speed_and_duplex(&hw_, &speed, &duplex), -3);
    EXPECT_FALSE(pelk_check_mng_mode(&hw_));
    // These four answer 0 for an empty slot where the calls above answer -3. pelk_read_phy_reg
    // therefore reports success here without filling its output, so 0 does not prove that the word
    // was read.
    EXPECT_EQ(pelk_setup_led(&hw_), 0);
    EXPECT_EQ(pelk_rar_set(&hw_, address, 0), 0);
    EXPECT_EQ(pelk_read_phy_reg(&hw_, 1, &word), 0);
    EXPECT_EQ(pelk_acquire_phy(&hw_), 0);
    EXPECT_EQ(word, 0x5555);
}

// The null operations the defaults install (and the two offered beside
// them) only log their entry under the trace mask: they answer 0 or false,
// leave every output alone and touch no register.
TEST_F(ApiTest, NullOperationsOnlyLogTheirEntry) {
    Install(Config{});
    // The slots are emptied first, so what the three generic initialisers put in is known to come
    // from them and not from the family's set-up.
    std::memset(&hw_.mac.ops, 0, sizeof(hw_.mac.ops));
    std::memset(&hw_.phy.ops, 0, sizeof(hw_.phy.ops));
    std::memset(&hw_.nvm.ops, 0, sizeof(hw_.nvm.ops));
    pelk_init_mac_ops_generic(&hw_);
    pelk_init_phy_ops_generic(&hw_);
    pelk_init_nvm_ops_generic(&hw_);
    VekSetDebugPrintMask(0x10000);
    // Access logging starts after set-up, so the empty list checked below covers the null
    // operations alone.
    device_->accesses.clear();
    device_->log_accesses = true;

    // Each output gets its own non-zero value, so a null operation that wrote even a zero would be
    // noticed.
    uint16_t speed = 0x1111;
    uint16_t duplex = 0x2222;
    uint8_t byte = 0x33;
    uint8_t address[6] = {0x02, 0x1B, 0x21, 0x44, 0x55, 0x66};
    const uint8_t list[6] = {0x01, 0x00, 0x5E, 0x11, 0x22, 0x33};
    EXPECT_EQ(pelk_get_speed_and_duplex(&hw_, &speed, &duplex), 0);
    EXPECT_FALSE(pelk_check_mng_mode(&hw_));
    pelk_update_mc_addr_list(&hw_, list, 1);
    pelk_write_vfta(&hw_, 3, 0x89ABCDEF);
    EXPECT_EQ(pelk_set_obff_timer(&hw_, 0x1234), 0);
    hw_.nvm.ops.release(&hw_);
    EXPECT_EQ(hw_.phy.ops.set_page(&hw_, 0x1F), 0);
    EXPECT_EQ(hw_.phy.ops.read_i2c_byte(&hw_, 0x50, 0xA0, &byte), 0);
    EXPECT_EQ(hw_.phy.ops.write_i2c_byte(&hw_, 0x50, 0xA0, 0x77), 0);
    // pelk_null_mac_addr and pelk_null_rar_set are called by name and not through a slot.
    pelk_null_mac_addr(&hw_, address);
    EXPECT_EQ(pelk_null_rar_set(&hw_, address, 2), 0);
    EXPECT_EQ(pelk_cfg_on_link_up(&hw_), 0);
    EXPECT_EQ(pelk_get_phy_info(&hw_), 0);
    EXPECT_EQ(pelk_phy_commit(&hw_), 0);
    pelk_power_down_phy(&hw_);
    pelk_power_up_serdes_link(&hw_);  // a slot the defaults leave to the family: empty here
    EXPECT_EQ(speed, 0x1111);
    EXPECT_EQ(duplex, 0x2222);
    EXPECT_EQ(byte, 0x33);
    EXPECT_EQ(address[5], 0x66);
    EXPECT_TRUE(device_->accesses.empty());
    // The API layer's null operations log their entry without a line end,
    // the PHY defaults' with one.
    const std::string log = Log();
    for (const char* name : {"pelk_null_link_info", "pelk_null_mng_mode", "pelk_null_update_mc", "pelk_null_write_vfta",
                             "pelk_null_set_obff_timer", "pelk_null_nvm_generic", "pelk_null_mac_addr",
                             "pelk_null_rar_set", "pelk_null_ops_generic"}) {
        const std::string line = std::string("Entering ") + name;
        const size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << name;
        // substr takes the one character after the name. If the name ends the log, the result is
        // an empty string, which also counts as no line end.
        EXPECT_NE(log.substr(at + line.size(), 1), "\n") << name;
    }
    for (const char* name : {"pelk_null_set_page", "pelk_read_i2c_byte_null", "pelk_write_i2c_byte_null",
                             "pelk_null_phy_generic"}) {
        EXPECT_TRUE(Logged(std::string("Entering ") + name + "\n")) << name;
    }
}

TEST_F(ApiTest, MacAddressReaderFallsBackToTheGenericOne) {
    Config config;
    // NVM words hold the address low byte first: 0x1B00 gives 00 1B, 0x3C21 gives 21 3C and 0x5E4D
    // gives 4D 5E.
    config.nvm_image = {0x1B00, 0x3C21, 0x5E4D};
    Install(config);
    // Unlike the fixed answers for other empty slots, this dispatcher does the work itself through
    // the generic reader, and fills both the permanent and the current address.
    hw_.mac.ops.read_mac_addr = nullptr;
    ASSERT_EQ(pelk_read_mac_addr(&hw_), 0);
    const uint8_t expected[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(hw_.mac.perm_addr, expected, 6), 0);
    EXPECT_EQ(std::memcmp(hw_.mac.addr, expected, 6), 0);
}

// The oldest type keeps its address, multicast and VLAN tables and its
// flow-control thresholds elsewhere; the device has nothing at the later
// offsets, so any untranslated access shows as an unmapped one.
TEST_F(ApiTest, OldestTypeReachesItsRelocatedRegisters) {
    Config config;
    config.family = Family::kQ303;
    config.eeprom = EepromKind::kMicrowire;
    config.nvm_words = 64;
    Install(config, 0x1000);
    ASSERT_EQ(hw_.mac.type, pelk_q303);
    // The multicast update goes by this register count, so it is set by hand to match the 128
    // registers counted below.
    hw_.mac.mta_reg_count = 128;

    const uint8_t address[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    pelk_rar_set_generic(&hw_, address, 0);
    pelk_rar_set_generic(&hw_, address, 3);
    pelk_write_vfta_generic(&hw_, 5, 0x12345678);
    const uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    pelk_update_mc_addr_list_generic(&hw_, group, 1);
    hw_.fc.current_mode = pelk_fc_full;
    hw_.fc.low_water = 0x1000;
    hw_.fc.high_water = 0x2000;
    pelk_set_fc_watermarks_generic(&hw_);

    EXPECT_EQ(device_->unmapped_accesses, 0u);
    // Entry 0 sits at 0x0040 and entries are 8 bytes apart, so entry 3 is at 0x0040 + 24 = 0x0058.
    // The high half carries bit 31 as its valid mark above the last two address bytes, giving
    // 0x8000EEDD.
    EXPECT_EQ(device_->Peek(0x0040), 0xCCBBAA00u);
    EXPECT_EQ(device_->Peek(0x0044), 0x8000EEDDu);
    EXPECT_EQ(device_->Peek(0x0058), 0xCCBBAA00u);
    // VLAN word 5 lands at 0x0600 + 4 * 5 = 0x0614.
    EXPECT_EQ(device_->Peek(0x0614), 0x12345678u);
    // The low threshold goes to the higher offset, 0x0168, and the high one to 0x0160.
    EXPECT_EQ(device_->Peek(0x0168), 0x1000u);
    EXPECT_EQ(device_->Peek(0x0160), 0x2000u);
    uint32_t multicast_bits = 0;
    // One group address must set exactly one bit in the whole relocated table. The sum checks the
    // number of bits, not which one is set.
    for (uint32_t i = 0; i < 128; ++i) multicast_bits += __builtin_popcount(device_->Peek(0x0200 + 4 * i));
    EXPECT_EQ(multicast_bits, 1u);
}

}  // namespace
}  // namespace gigabit_test
