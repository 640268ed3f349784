// MAC type and register-offset table from the PCI IDs, the set-up, and the
// slot API's answers for empty slots and its PHY special cases.
#include "tengigabit_fixture.h"

#include "shared/varn_parts_early.h"
#include "shared/varn_parts_q503.h"

namespace tengigabit_test {
namespace api_cases {

// The tests build their own zeroed varn_hw and call the API on it directly, so a slot stays empty
// until a test fills it. The machine member serves the debug log that Log() reads.
class ApiTest : public testing::Test {
protected:
    // Log() is searched for driver messages, so their debug class has to be let through before a
    // test makes its first call.
    void SetUp() override { VekSetDebugPrintMask(VARN_DEBUG_SHARED); }
    std::string Log() { return testing_support::DebugLog(*machine_); }
    testing_support::ScopedMachine machine_;
};

TEST_F(ApiTest, SetMacTypeChoosesTypeAndRegisterTableByIds) {
    // A marker table, compared by address and not by content: hw.mvals starts out pointing here,
    // so finding it again proves that the call assigned no table.
    static const uint32_t kUntouched[VARN_MVALS_ENTRIES] = {};
    struct Case {
        uint16_t vendor;
        uint16_t device;
        int32_t status;
        varn_mac_type type;
        const uint32_t* table;
    };
    // The two refused rows differ. An unknown device of the known vendor still gets the q35x
    // table, while a foreign vendor leaves the pointer alone, even with device 0x1560, which the
    // first row accepts.
    const Case cases[] = {
        {0x8086, 0x1560, 0, varn_mac_q502, varn_mvals_q502},
        {0x8086, 0x10B6, 0, varn_mac_q351, varn_mvals_q35x},
        {0x8086, 0x10FB, 0, varn_mac_q352, varn_mvals_q35x},
        {0x8086, 0x1563, 0, varn_mac_q503, varn_mvals_q503},
        {0x8086, 0x15AB, 0, varn_mac_q503em_x, varn_mvals_q503em_x},
        {0x8086, 0x15C5, 0, varn_mac_q503em_a_vf, varn_mvals_q503em_a},
        {0x8086, 0xF0C9, 0, varn_mac_q503em_a, varn_mvals_q503em_a},
        {0x8086, 0x1000, -11, varn_mac_unknown, varn_mvals_q35x},
        {0x1678, 0x1560, -11, varn_mac_unknown, kUntouched},
    };
    for (const Case& c : cases) {
        varn_hw hw = {};
        hw.vendor_id = c.vendor;
        hw.device_id = c.device;
        hw.mvals = kUntouched;
        EXPECT_EQ(varn_set_mac_type(&hw), c.status) << std::hex << c.vendor << ":" << c.device;
        EXPECT_EQ(hw.mac.type, c.type) << std::hex << c.device;
        EXPECT_EQ(hw.mvals, c.table) << std::hex << c.device;
    }
    // The log gathers the messages of the whole loop, so the order of the rows does not matter
    // here. The IDs are printed in hexadecimal without a prefix; the number after "found mac"
    // follows the values of varn_mac_type and shifts if a type is inserted before it.
    EXPECT_NE(Log().find("varn_set_mac_type: Unsupported device id: 1000\n"), std::string::npos);
    EXPECT_NE(Log().find("varn_set_mac_type: Unsupported vendor id: 1678\n"), std::string::npos);
    EXPECT_NE(Log().find("varn_set_mac_type: varn_set_mac_type found mac: 4, returns: 0\n"), std::string::npos);
}

// Each part's media query answers by device ID, from the parts' lists: 1
// fibre, 2 fixed-speed fibre (which also marks the PHY multispeed), 3 QSFP
// fibre, 4 copper, 5 backplane, 6 CX4; the embedded parts' SGMII backplane
// ports also set PHY type 27; an ID of another part is unknown (0).
TEST_F(ApiTest, TheMediaQueryAnswersEachDeviceIdsMedia) {
    using Query = uint32_t (*)(varn_hw*);
    // The query is called directly and not through its slot, which lets a row put a device to
    // another part's query. For example 0x10FB asked of the q351 query must give 0, though the
    // q352 query answers 1.
    struct Case {
        Query query;
        std::vector<uint16_t> devices;
        uint32_t media;
    };
    const Case cases[] = {
        {varn_get_media_type_q351, {0x10B6, 0x1508}, 5},
        {varn_get_media_type_q351, {0x10C6, 0x10C7, 0x10DB, 0x10E1, 0x10F1, 0x10F4}, 1},
        {varn_get_media_type_q351, {0x10C8, 0x150B}, 4},
        {varn_get_media_type_q351, {0x10DD, 0x10EC}, 6},
        {varn_get_media_type_q351, {0x10FB, 0x15AC, 0x1000}, 0},
        {varn_get_media_type_q352, {0x10D8, 0x10F7, 0x10F8, 0x10FC, 0x1514, 0x1517, 0x152A}, 5},
        {varn_get_media_type_q352, {0x10F9}, 6},
        {varn_get_media_type_q352, {0x10FA, 0x151C}, 4},
        {varn_get_media_type_q352, {0x10FB, 0x1507, 0x1529, 0x154A, 0x154D, 0x1557, 0xF0C4}, 1},
        {varn_get_media_type_q352, {0x1558}, 3},
        {varn_get_media_type_q352, {0x155D}, 2},
        {varn_get_media_type_q352, {0x10C6, 0x15C4, 0x10ED}, 0},
        {varn_get_media_type_Q503em, {0x15A7, 0x15AA, 0x15AB, 0x15B0, 0x15C2, 0x15C3, 0x15C6, 0x15C7}, 5},
        {varn_get_media_type_Q503em, {0x15AC, 0x15C4, 0x15CA, 0x15CC, 0x15CE}, 1},
        {varn_get_media_type_Q503em, {0x15AD, 0x15AE, 0x15C8, 0x15E4, 0x15E5}, 4},
        {varn_get_media_type_Q503em, {0xF0C7, 0xF0C9, 0x1306, 0x15A8, 0x1563, 0x10FB}, 0},
        {varn_get_media_type_Q502, {0x1560, 0x1563}, 4},
    };
    for (const Case& c : cases) {
        for (uint16_t device : c.devices) {
            // A fresh hw for each device keeps the PHY fields that a query writes from leaking
            // into the next check. The set-up's status is dropped because the lists also hold IDs
            // it refuses, such as 0x1000.
            varn_hw hw = {};
            hw.vendor_id = 0x8086;
            hw.device_id = device;
            (void)varn_set_mac_type(&hw);
            EXPECT_EQ(c.query(&hw), c.media) << std::hex << device;
            EXPECT_EQ(hw.phy.multispeed_fiber, device == 0x155D) << std::hex << device;
            // Comparing two booleans checks both directions: type 27 has to appear for 0x15C6 and
            // 0x15C7 and must not appear for the other devices.
            const bool sgmii = c.query == varn_get_media_type_Q503em && (device == 0x15C6 || device == 0x15C7);
            EXPECT_EQ(hw.phy.type == 27, sgmii) << std::hex << device;
        }
    }
}

// The tables are indexed by register name and hold offsets. EEC, for instance, sits at 0x10010 in
// the q35x table and at 0x15FF8 in the q503em_a table, so code that used a fixed offset would
// reach the wrong register on one of them.
TEST_F(ApiTest, RegisterTablesMoveTheNvmBlockOnlyForTheQ503emA) {
    EXPECT_EQ(varn_mvals_q35x[VARN_EEC], 0x10010u);
    EXPECT_EQ(varn_mvals_q503em_x[VARN_SWSM], 0x10140u);
    EXPECT_EQ(varn_mvals_q503em_a[VARN_EEC], 0x15FF8u);
    EXPECT_EQ(varn_mvals_q503em_a[VARN_SWSM], 0x15F70u);
    EXPECT_EQ(varn_mvals_q503em_a[VARN_SW_FW_SYNC], 0x15F78u);
    EXPECT_EQ(varn_mvals_q503em_a[VARN_FWSM], 0x15F74u);
    EXPECT_EQ(varn_mvals_q502[8], 0x2u);
    EXPECT_EQ(varn_mvals_q503[VARN_I2CCTL], 0x15F5Cu);
    EXPECT_EQ(varn_mvals_q35x[VARN_I2CCTL], 0x00028u);
}

// An unknown device's set-up answers "not supported" with every table
// empty; the link-up time is set either way.
TEST_F(ApiTest, InitSharedCodeWithoutAnInitialiserKeepsEmptyTables) {
    for (const uint16_t device : {0x1000}) {
        varn_hw hw = {};
        hw.vendor_id = 0x8086;
        hw.device_id = device;
        EXPECT_EQ(varn_init_shared_code(&hw), -11) << std::hex << device;
        EXPECT_EQ(hw.mac.max_link_up_time, 90u);
        // Comparing the raw bytes with a zeroed hw covers a whole slot table at once, so a slot
        // added later is checked without a change here.
        const varn_hw empty = {};
        EXPECT_EQ(std::memcmp(&hw.mac.ops, &empty.mac.ops, sizeof(hw.mac.ops)), 0);
        EXPECT_EQ(std::memcmp(&hw.eeprom.ops, &empty.eeprom.ops, sizeof(hw.eeprom.ops)), 0);
    }
}

// The names are found by slot index, so they must stay in step with the slot order. Entries far
// down the lists are sampled because a name added or dropped earlier would shift them.
TEST_F(ApiTest, SlotNamesFollowTheSlotOrder) {
    EXPECT_STREQ(varn_mac_operation_names[0], "init_hw");
    EXPECT_STREQ(varn_mac_operation_names[22], "acquire_swfw_sync");
    EXPECT_STREQ(varn_mac_operation_names[84], "restore_mdd_vf");
    EXPECT_STREQ(varn_phy_operation_names[24], "write_i2c_byte_unlocked");
    EXPECT_STREQ(varn_link_operation_names[3], "write_unlocked");
    EXPECT_STREQ(varn_eeprom_operation_names[11], "write_protected_blocks");
    EXPECT_STREQ(varn_mbx_operation_names[8], "clear");
}

TEST_F(ApiTest, EmptySlotsAnswerTheirNotImplementedValues) {
    varn_hw hw = {};
    uint16_t word = 0;
    uint8_t address[6] = {};
    EXPECT_EQ(varn_init_hw(&hw), VARN_NOT_IMPLEMENTED);
    EXPECT_EQ(varn_read_eeprom(&hw, 0, &word), VARN_NOT_IMPLEMENTED);
    EXPECT_EQ(varn_get_mac_addr(&hw, address), VARN_NOT_IMPLEMENTED);
    EXPECT_EQ(varn_read_link(&hw, 0xBE, 0, &word), VARN_NOT_IMPLEMENTED);
    // These four slots do not answer VARN_NOT_IMPLEMENTED when empty: the media type and the
    // layers are 0, the internal PHY set-up counts as success, and the bypass check is false.
    EXPECT_EQ(varn_get_media_type(&hw), 0u);
    const uint64_t layers = varn_get_supported_physical_layer(&hw);
    EXPECT_EQ(layers, 0u);
    EXPECT_EQ(varn_setup_internal_phy(&hw), 0);
    EXPECT_FALSE(varn_bypass_valid_rd(&hw, 1, 1));
    uint8_t station[6] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
    // The outputs start with values that a default write of 0 or false would change, so the checks
    // after the loop can tell an untouched output from a cleared one.
    uint32_t speed = 0x5A;
    bool up = true;
    uint32_t changed = 0x6B;
    // Braced initialisers run in order, and the loop prints the index on a mismatch, so index 3
    // points to varn_clear_rar.
    const int32_t answers[] = {
        varn_get_fcoe_boot_status(&hw, &word),
        varn_blink_led_start(&hw, 2),
        varn_blink_led_stop(&hw, 2),
        varn_clear_rar(&hw, 5),
        varn_insert_mac_addr(&hw, station, 1),
        varn_set_quplex_san_mac(&hw, 1),
        varn_update_uc_addr_list(&hw, station, 1, nullptr),
        varn_enable_mc(&hw),
        varn_disable_mc(&hw),
        varn_set_vlvf(&hw, 100, 1, true, &changed, 0, false),
        varn_toggle_txdctl(&hw, 3),
        varn_init_thermal_sensor_thresh(&hw),
        varn_check_phy_link(&hw, &speed, &up),
        varn_enter_lplu(&hw),
        varn_handle_lasi(&hw),
    };
    for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(answers[i], VARN_NOT_IMPLEMENTED) << i;
    EXPECT_EQ(speed, 0x5Au) << "outputs are left as they were";
    EXPECT_TRUE(up);
    EXPECT_EQ(changed, 0x6Bu);
    // Slots without a result do nothing.
    varn_release_swfw_semaphore(&hw, 1);
    // With no result to compare, these calls pass by returning and not jumping through a null
    // pointer.
    varn_disable_rx(&hw);
    varn_mdd_event(&hw, nullptr);
    varn_enable_relaxed_ordering(&hw);
    varn_init_swfw_sync(&hw);
    varn_disable_tx_laser(&hw);
    varn_enable_tx_laser(&hw);
    uint8_t map[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    varn_dcb_get_rtrup2tc(&hw, map);
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[7], 8);
}

// A filled slot gets hw and the caller's arguments and its result comes back.
TEST_F(ApiTest, FilledSlotsReceiveTheArguments) {
    // The slots are plain function pointers, which accept lambdas only without captures, so what a
    // lambda sees is handed back through static variables.
    static varn_hw* seen_hw;
    static uint32_t seen_speed;
    static bool seen_wait;
    varn_hw hw = {};
    hw.mac.ops.check_link = [](varn_hw* h, uint32_t* speed, bool* up, bool wait) -> int32_t {
        seen_hw = h;
        seen_wait = wait;
        *speed = VARN_LINK_SPEED_10GB_FULL;
        *up = true;
        // A failure status together with written outputs shows that the API hands back both and
        // does not drop the outputs on an error.
        return -13;
    };
    // The value has bits above bit 31; if it were cut to 32 bits on the way, the caller would see
    // 1.
    hw.mac.ops.get_supported_physical_layer = [](varn_hw*) -> uint64_t { return 0x300000001ull; };
    // This slot takes no hw, so the API function has to leave it out: a call with (&hw, 7, 8)
    // arrives as in = 7 and out = 8.
    hw.mac.ops.bypass_valid_rd = [](uint32_t in, uint32_t out) { return in == out; };
    hw.mac.ops.set_rate_select_speed = [](varn_hw*, uint32_t speed) { seen_speed = speed; };
    uint32_t speed = 0;
    bool up = false;
    EXPECT_EQ(varn_check_link(&hw, &speed, &up, true), -13);
    EXPECT_EQ(seen_hw, &hw);
    EXPECT_TRUE(seen_wait);
    EXPECT_EQ(speed, VARN_LINK_SPEED_10GB_FULL);
    EXPECT_TRUE(up);
    EXPECT_EQ(varn_get_supported_physical_layer(&hw), 0x300000001ull);
    EXPECT_TRUE(varn_bypass_valid_rd(&hw, 7, 7));
    EXPECT_FALSE(varn_bypass_valid_rd(&hw, 7, 8));
    varn_set_rate_select_speed(&hw, VARN_LINK_SPEED_1GB_FULL);
    EXPECT_EQ(seen_speed, VARN_LINK_SPEED_1GB_FULL);
}

struct PhyCalls {
    int identify = 0;
    int reset = 0;
    int read = 0;
    int write = 0;
    int32_t identify_status = -3;
};
PhyCalls g_phy;

void FillPhy(varn_hw* hw) {
    g_phy = PhyCalls{};
    hw->phy.ops.identify = [](varn_hw*) -> int32_t {
        ++g_phy.identify;
        return g_phy.identify_status;
    };
    hw->phy.ops.reset = [](varn_hw*) -> int32_t {
        ++g_phy.reset;
        return 0;
    };
    hw->phy.ops.read_reg = [](varn_hw*, uint32_t, uint32_t, uint16_t* value) -> int32_t {
        ++g_phy.read;
        *value = 0x1234;
        return 0;
    };
    hw->phy.ops.write_reg = [](varn_hw*, uint32_t, uint32_t, uint16_t) -> int32_t {
        ++g_phy.write;
        return 0;
    };
}

TEST_F(ApiTest, PhyAccessIdentifiesFirstAndGoesAheadWhenIdentificationFails) {
    varn_hw hw = {};
    FillPhy(&hw);
    uint16_t value = 0;
    EXPECT_EQ(varn_read_phy_reg(&hw, 0x10, 7, &value), 0);
    EXPECT_EQ(g_phy.identify, 1);
    EXPECT_EQ(g_phy.read, 1);
    EXPECT_EQ(value, 0x1234);
    // The first identification left phy.id at 0, so this access identifies again and the count
    // goes from 1 to 2; the write still takes place although identification answered -3.
    EXPECT_EQ(varn_write_phy_reg(&hw, 0x10, 7, 1), 0);
    EXPECT_EQ(g_phy.identify, 2);
    EXPECT_EQ(g_phy.write, 1);

    // A known identifier skips the identification.
    hw.phy.id = 0x01540200;
    EXPECT_EQ(varn_read_phy_reg(&hw, 0x10, 7, &value), 0);
    EXPECT_EQ(g_phy.identify, 2);
}

// In contrast to register access, which goes ahead, a reset of a PHY of unknown type ends with the
// identification error and its slot is not called.
TEST_F(ApiTest, ResetPhyRefusesWhenTheUnknownPhyCannotBeIdentified) {
    varn_hw hw = {};
    FillPhy(&hw);
    EXPECT_EQ(varn_reset_phy(&hw), -3);
    EXPECT_EQ(g_phy.identify, 1);
    EXPECT_EQ(g_phy.reset, 0);

    // An empty identification slot is a failed identification too.
    hw.phy.ops.identify = nullptr;
    EXPECT_EQ(varn_reset_phy(&hw), -3);
    EXPECT_EQ(g_phy.reset, 0);

    // A known PHY type is neither identified again nor refused.
    FillPhy(&hw);
    hw.phy.type = 3;
    EXPECT_EQ(varn_identify_phy(&hw), 0);
    EXPECT_EQ(varn_reset_phy(&hw), 0);
    EXPECT_EQ(g_phy.identify, 0);
    EXPECT_EQ(g_phy.reset, 1);
}

// Three different numbers make a mix-up between the fields visible.
TEST_F(ApiTest, QueueAndReceiveAddressCountsComeFromTheMacInformation) {
    varn_hw hw = {};
    hw.mac.max_tx_queues = 128;
    hw.mac.max_rx_queues = 64;
    hw.mac.num_rar_entries = 16;
    EXPECT_EQ(varn_get_max_tx_queues(&hw), 128u);
    EXPECT_EQ(varn_get_max_rx_queues(&hw), 64u);
    EXPECT_EQ(varn_get_num_rar_entries(&hw), 16u);
}

}  // namespace
}  // namespace tengigabit_test
