// The Q503 family's operation tables for every device ID of the family: the
// MAC, PHY, link and EEPROM tables the initialiser leaves (on top of the
// Q502's, which it starts from), and the link operations chosen by media
// type. The expected tables are written here from the family's rules, each
// rule touching its slots only when it holds.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../tengigabit/tengigabit_fixture.h"
#include "shared/varn_hw.h"
#include "shared/varn_osdep.h"

namespace tengigabit_test {
namespace q503_tables {

// Compares the function-pointer tables that the shared code's initialisers leave in varn_hw, slot
// by slot, with tables built here. Both tests take snapshots as Tables values, apply rules keyed
// on device ID, kind and media type in sequence, so that a later rule may overwrite an earlier
// one's slot, and hand the result to Differences, which names the slots that disagree. One test
// covers the initialiser and the link operations for the whole device list; the other runs
// phy.init on the embedded variants across ports, PHY types, SFP types and low-power bits, with
// identification stubbed.
struct Tables {
    varn_mac_operations mac;
    varn_phy_operations phy;
    varn_link_operations link;
    varn_eeprom_operations eeprom;
    varn_mbx_operations mbx;
};

// Copies the tables by value, so a snapshot stays as it was when hw is initialised further. The
// braces fill Tables in declaration order, which the order here must follow.
Tables TablesOf(const varn_hw& hw) { return {hw.mac.ops, hw.phy.ops, hw.link.ops, hw.eeprom.ops, hw.mbx.ops}; }

// Reads both tables as arrays of pointers and compares them by index, which works only while every
// slot is a plain function pointer and the name arrays list the slots in the same order. Returns
// an empty string when all agree, otherwise a list such as " mac.led_on phy.reset"; a slot that is
// null on one side only counts as different.
std::string Differences(const Tables& actual, const Tables& expected) {
    std::string differ;
#define COMPARE(table, names)                                                                                   \
    {                                                                                                           \
        const auto* a = reinterpret_cast<const void* const*>(&actual.table);                                    \
        const auto* e = reinterpret_cast<const void* const*>(&expected.table);                                  \
        for (size_t i = 0; i < sizeof(actual.table) / sizeof(void*); ++i) {                                     \
            if (a[i] != e[i]) differ += std::string(" " #table ".") + names[i];                                 \
        }                                                                                                       \
    }
    COMPARE(mac, varn_mac_operation_names)
    COMPARE(phy, varn_phy_operation_names)
    COMPARE(link, varn_link_operation_names)
    COMPARE(eeprom, varn_eeprom_operation_names)
    COMPARE(mbx, varn_mbx_operation_names)
#undef COMPARE
    return differ;
}

enum Media { kUnknown = 0, kFibre = 1, kCopper = 4, kBackplane = 5 };

// IDs not listed, among them 0xF0C7, 0x1306 and 0x1307, come out as kUnknown. That matches no
// copper, fibre or backplane rule, but still falls under rules for everything except copper, such
// as the one that clears set_phy_power.
Media MediaOf(uint16_t d) {
    switch (d) {
        case 0x15A7: case 0x15AA: case 0x15AB: case 0x15B0: case 0x15C2: case 0x15C3: case 0x15C6: case 0x15C7:
            return kBackplane;
        case 0x15AC: case 0x15C4: case 0x15CA: case 0x15CC: case 0x15CE:
            return kFibre;
        case 0x15AD: case 0x15AE: case 0x15C8: case 0x15E4: case 0x15E5:
            return kCopper;
        default:
            return kUnknown;
    }
}

struct Device {
    uint16_t id;
    uint32_t kind;  // 0 Q503, 1 Q503EM_x, 2 Q503EM_a
};

// Kind 0 has 4 entries and the embedded kinds have 22. The combination count at the end of the PHY
// test repeats that 22, so a new embedded ID has to change it too.
constexpr Device kDevices[] = {
    {0x1562, 0}, {0x1563, 0}, {0x15D1, 0}, {0xF0C6, 0}, {0x15A7, 1}, {0x15AA, 1}, {0x15AB, 1}, {0x15AC, 1},
    {0x15AD, 1}, {0x15AE, 1}, {0x15B0, 1}, {0xF0C7, 1}, {0x1306, 2}, {0x1307, 2}, {0x15C2, 2}, {0x15C3, 2},
    {0x15C4, 2}, {0x15C6, 2}, {0x15C7, 2}, {0x15C8, 2}, {0x15CA, 2}, {0x15CC, 2}, {0x15CE, 2}, {0x15E4, 2},
    {0x15E5, 2}, {0xF0C9, 2}};

bool Any(uint16_t d, std::initializer_list<uint16_t> ids) {
    for (uint16_t id : ids) {
        if (id == d) return true;
    }
    return false;
}

TEST(Q503FamilyTables, EveryDeviceGetsTheTablesOfItsRules) {
    for (const Device& device : kDevices) {
        const uint16_t d = device.id;
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << d);
        auto hw = std::make_unique<varn_hw>();
        hw->vendor_id = 0x8086;
        hw->device_id = d;
        // Copied before any initialiser runs. base then goes through the Q502 initialiser alone,
        // which gives the expected tables a starting point that does not come from the Q503
        // initialiser under test.
        auto base = std::make_unique<varn_hw>(*hw);
        ASSERT_EQ(varn_set_mac_type(base.get()), 0);
        (void)varn_init_ops_Q502(base.get());

        (void)varn_init_shared_code(hw.get());
        ASSERT_EQ(hw->mac.type, device.kind == 0 ? varn_mac_q503 : device.kind == 1 ? varn_mac_q503em_x
                                                                                     : varn_mac_q503em_a);

        // The Q503's own slots on top of the Q502's tables.
        Tables e = TablesOf(*base);
        e.mac.dmac_config = varn_dmac_config_Q503;
        e.mac.dmac_config_tcs = varn_dmac_config_tcs_Q503;
        e.mac.dmac_update_tcs = varn_dmac_update_tcs_Q503;
        e.mac.setup_eee = varn_setup_eee_Q503;
        e.mac.set_source_address_pruning = varn_set_source_address_pruning_Q503;
        e.mac.set_ethertype_anti_spoofing = varn_set_ethertype_anti_spoofing_Q503;
        e.mac.get_rtrup2tc = varn_dcb_get_rtrup2tc_generic;
        e.mac.disable_mdd = varn_disable_mdd_Q503;
        e.mac.enable_mdd = varn_enable_mdd_Q503;
        e.mac.mdd_event = varn_mdd_event_Q503;
        e.mac.restore_mdd_vf = varn_restore_mdd_vf_Q503;
        e.mac.disable_rx = varn_disable_rx_q503;
        e.mac.set_fw_drv_ver = varn_set_fw_drv_ver_q503;
        e.eeprom.init_params = varn_init_eeprom_params_Q503;
        e.eeprom.calc_checksum = varn_calc_eeprom_checksum_Q503;
        e.eeprom.read = varn_read_ee_hostif_Q503;
        e.eeprom.read_buffer = varn_read_ee_hostif_buffer_Q503;
        e.eeprom.write = varn_write_ee_hostif_Q503;
        e.eeprom.write_buffer = varn_write_ee_hostif_buffer_Q503;
        e.eeprom.update_checksum = varn_update_eeprom_checksum_Q503;
        e.eeprom.validate_checksum = varn_validate_eeprom_checksum_Q503;
        e.eeprom.get_protected_blocks = varn_get_protected_blocks_Q503;
        // From here on the order of the blocks matters, because several of them set the same slot
        // and the last one that applies wins.
        if (d == 0x15AD || d == 0x15C8) {
            e.mac.led_on = varn_led_on_t_Q503em;
            e.mac.led_off = varn_led_off_t_Q503em;
        }
        if (d == 0x15AE) {
            e.mac.led_on = nullptr;
            e.mac.led_off = nullptr;
        }
        bool fpga = d == 0xF0C6;
        const Media media = MediaOf(d);
        const bool fw_phy = d == 0x15E4 || d == 0x15E5;
        if (device.kind != 0) {
            // The embedded variants must end with null in these slots, whatever the Q502
            // initialiser left there.
            e.mac.get_thermal_sensor_data = nullptr;
            e.mac.init_thermal_sensor_thresh = nullptr;
            e.mac.bypass_rw = nullptr;
            e.mac.bypass_valid_rd = nullptr;
            e.mac.bypass_set = nullptr;
            e.mac.bypass_rd_eep = nullptr;
            e.mac.get_san_mac_addr = nullptr;
            e.mac.set_san_mac_addr = nullptr;
            e.mac.get_wwn_prefix = nullptr;
            e.mac.get_fcoe_boot_status = nullptr;
            e.mac.disable_sec_rx_path = nullptr;
            e.mac.enable_sec_rx_path = nullptr;
            e.mac.prot_autoc_read = nullptr;
            e.mac.prot_autoc_write = nullptr;
            e.mac.get_bus_info = varn_get_bus_info_Q503em;
            e.mac.get_media_type = varn_get_media_type_Q503em;
            e.mac.setup_sfp = varn_setup_sfp_modules_Q503em;
            e.mac.get_link_capabilities = varn_get_link_capabilities_Q503em;
            e.mac.reset_hw = varn_reset_hw_Q503em;
            e.mac.get_supported_physical_layer = varn_get_supported_physical_layer_Q503em;
            // A first value that later rules replace for some IDs. For 0x15E4 it starts as the
            // generic function, since the media is copper, is cleared in the firmware-PHY branch
            // and ends as varn_setup_fc_fw_phy in the kind 2 block.
            e.mac.setup_fc = media == kCopper ? varn_setup_fc_generic : varn_setup_fc_Q503em;
            e.phy.init = varn_init_phy_ops_Q503em;
            if (d == 0x15AE) {
                e.mac.setup_fc = nullptr;
                e.phy.set_phy_power = nullptr;
                e.phy.identify = varn_identify_phy_q503em;
            } else if (fw_phy) {
                e.mac.setup_fc = nullptr;
                e.phy.set_phy_power = nullptr;
                e.phy.get_firmware_version = nullptr;
                e.phy.identify = varn_identify_fw_phy;
            } else {
                e.phy.identify = varn_identify_phy_q503em;
            }
            // Among the copper IDs only 0x15AD and 0x15C8 keep the slot as the Q502 initialiser
            // set it; the branches above already cleared it for the other three.
            if (media != kCopper) e.phy.set_phy_power = nullptr;
            fpga = fpga || d == 0xF0C7 || d == 0xF0C9;
            // Goes back on the Q503 rule above for this one slot; the other EEPROM slots keep
            // their Q503 functions.
            e.eeprom.init_params = varn_init_eeprom_params_Q502;
            EXPECT_FALSE(hw->mac.thermal_sensor_enabled);
            EXPECT_EQ(hw->bus.type, 4u);
        }
        if (device.kind == 1) {
            e.mac.read_nexa_sb_reg = varn_read_nexa_sb_reg_q503;
            e.mac.write_nexa_sb_reg = varn_write_nexa_sb_reg_q503;
            e.mac.acquire_swfw_sync = varn_acquire_swfw_sync_Q503em;
            e.mac.release_swfw_sync = varn_release_swfw_sync_Q503em;
            e.link.read = varn_read_i2c_combined_generic;
            e.link.read_unlocked = varn_read_i2c_combined_generic_unlocked;
            e.link.write = varn_write_i2c_combined_generic;
            e.link.write_unlocked = varn_write_i2c_combined_generic_unlocked;
            if (d == 0x15AE) {
                e.mac.setup_fc = nullptr;
                e.mac.setup_eee = nullptr;
                e.mac.init_led_link_act = nullptr;
            }
            if (d == 0x15A7) e.mac.setup_eee = varn_setup_eee_Q503;
            EXPECT_EQ(hw->link.addr, 0xBE);
        }
        if (device.kind == 2) {
            // These two backplane IDs share kind 1's sideband functions; the other kind 2 devices
            // use the q503a pair.
            const bool register_path = d == 0x15C6 || d == 0x15C7;
            e.mac.read_nexa_sb_reg = register_path ? varn_read_nexa_sb_reg_q503 : varn_read_nexa_sb_reg_q503a;
            e.mac.write_nexa_sb_reg = register_path ? varn_write_nexa_sb_reg_q503 : varn_write_nexa_sb_reg_q503a;
            e.mac.acquire_swfw_sync = varn_acquire_swfw_sync_Q503a;
            e.mac.release_swfw_sync = varn_release_swfw_sync_Q503a;
            if (media == kFibre) {
                // Clears the function that the block for all embedded variants chose; fibre ports
                // are left with fc_autoneg only.
                e.mac.setup_fc = nullptr;
                e.mac.fc_autoneg = varn_fc_autoneg_fiber_q503em_a;
            }
            if (media == kBackplane) {
                e.mac.fc_autoneg = varn_fc_autoneg_backplane_q503em_a;
                e.mac.setup_fc = varn_setup_fc_backplane_q503em_a;
            }
            // Has to follow the shared embedded block, which cleared setup_fc for these two IDs,
            // and it also replaces the family's EEE function.
            if (fw_phy) {
                EXPECT_EQ(hw->phy.eee_speeds_supported, 0x28u);
                EXPECT_EQ(hw->phy.eee_speeds_advertised, 0x28u);
                e.mac.fc_autoneg = varn_fc_autoneg_sgmii_q503em_a;
                e.mac.setup_fc = varn_setup_fc_fw_phy;
                e.mac.setup_eee = varn_setup_fw_phy_eee;
            }
        }
        EXPECT_EQ(hw->mac.fpga_platform, fpga);
        EXPECT_EQ(Differences(TablesOf(*hw), e), "");
        if (device.kind == 0) continue;

        // The link operations by media type.
        varn_init_mac_link_ops_Q503em(hw.get());
        // e carries on from the first comparison, so only what the link operations change is
        // listed. 0x15AE is copper but gains nothing, and 0x15C8 gets a setup_link while its
        // check_link stays.
        if (media == kCopper && d != 0x15AE) {
            if (device.kind == 1) {
                e.mac.setup_link = varn_setup_mac_link_t_Q503em;
                e.mac.check_link = varn_check_link_t_Q503em;
            } else if (fw_phy) {
                e.mac.setup_link = varn_setup_sgmii_fw;
                e.mac.check_link = varn_check_mac_link_generic;
            } else {
                e.mac.setup_link = varn_setup_mac_link_t_Q503em;
            }
        }
        if (media == kBackplane && (d == 0x15C6 || d == 0x15C7)) e.mac.setup_link = varn_setup_sgmii;
        if (media == kFibre) {
            e.mac.disable_tx_laser = nullptr;
            e.mac.enable_tx_laser = nullptr;
            e.mac.flap_tx_laser = nullptr;
            e.mac.setup_link = varn_setup_mac_link_multispeed_fiber;
            e.mac.set_rate_select_speed = varn_set_soft_rate_select_speed;
            // 0x15C4 and 0x15CE take the q503a function; the remaining fibre IDs, 0x15AC, 0x15CA
            // and 0x15CC, take the q503em one.
            e.mac.setup_mac_link = Any(d, {0x15C4, 0x15CE}) ? varn_setup_mac_link_sfp_q503a
                                                            : varn_setup_mac_link_sfp_q503em;
        }
        EXPECT_EQ(Differences(TablesOf(*hw), e), "") << "after the link operations";
    }
}

// The PHY set-up of the embedded variants (their phy.init) for every device,
// port, identified PHY type and SFP type, and both settings of the low-power
// link bits of register 0x11158. The identification is the PHY layer's; here
// it answers the PHY and SFP types the walk sets.
namespace q503_phy_init {

// Globals because the identify slot is a plain function pointer, so the stub cannot capture the
// loop's values; both must be set before phy.init runs.
uint32_t g_phy_type = 0;
uint32_t g_sfp_type = 0;
// Reports success, so that phy.init goes on to choose its functions from the types the test
// picked.
int32_t StubIdentify(varn_hw* hw) {
    hw->phy.type = static_cast<varn_phy_type>(g_phy_type);
    hw->phy.sfp_type = g_sfp_type;
    return 0;
}

class Q503PhyInit : public TengigabitTest {};

TEST_F(Q503PhyInit, EveryDevicePortAndPhyTypeGetsTheOperationsOfItsRules) {
    uint32_t combinations = 0;
    for (const Device& device : kDevices) {
        if (device.kind == 0) continue;
        const uint16_t d = device.id;
        for (uint32_t port : {0u, 1u}) {
            Config config;
            config.map = Q503MapOf(d);
            config.eeprom = false;
            config.function = port;
            Install(std::move(config), d);
            ASSERT_EQ(varn_init_shared_code(&hw_), 0) << std::hex << d;
            // Set before the snapshot on the next line, so the stub is back in place each time hw_
            // is restored from it.
            hw_.phy.ops.identify = StubIdentify;
            const varn_hw before = hw_;
            const Media media = MediaOf(d);
            for (uint32_t phy_type : {0u, 4u, 5u, 6u, 7u, 8u, 26u, 27u, 28u}) {
                for (uint32_t sfp_type : {0xFFFFu, 3u}) {
                    for (uint32_t lplu_bits : {0u, 0x40u, 0x80u}) {
                        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << d << " port " << port
                                                        << " phy type " << std::dec << phy_type << " sfp type 0x"
                                                        << std::hex << sfp_type << " 0x11158 bits 0x" << lplu_bits);
                        ++combinations;
                        // Without this restore, slots set for one PHY type would leak into the
                        // next combination.
                        hw_ = before;
                        g_phy_type = phy_type;
                        g_sfp_type = sfp_type;
                        device_->Set(0x11158, lplu_bits);
                        ASSERT_EQ(varn_read_reg(&hw_, 0x11158) & 0xC0, lplu_bits);
                        (void)hw_.phy.ops.init(&hw_);

                        Tables e = TablesOf(before);
                        uint32_t mask = before.phy.phy_semaphore_mask;
                        const bool fw_phy = d == 0x15E4 || d == 0x15E5;
                        const uint32_t port_mask = port == 0 ? 0x2 : 0x4;
                        if (media == kFibre) {
                            // Replaces the mask instead of adding to it. 0x1806 already holds both
                            // port bits, 0x2 and 0x4, so for 0x15CE the OR further down changes
                            // nothing.
                            mask = 0x1806;
                            e.phy.identify_sfp = varn_identify_sfp_module_Q503em;
                        }
                        if (d == 0x15AC) mask = 0x1806;
                        if (d == 0x15AE || fw_phy) {
                            e.phy.read_reg_mdi = varn_read_phy_reg_mdi_22;
                            e.phy.write_reg_mdi = varn_write_phy_reg_mdi_22;
                        }
                        if (d == 0x15C8 || d == 0x15CE || fw_phy) {
                            e.phy.read_reg = varn_read_phy_reg_q503a;
                            e.phy.write_reg = varn_write_phy_reg_q503a;
                            // The port's own bit joins the mask that was there: 0x2 on port 0, 0x4
                            // on port 1.
                            mask |= port_mask;
                        }
                        if (fw_phy) e.phy.check_overtemp = varn_check_fw_phy_overtemp;
                        // The link operations by media type (checked whole above).
                        varn_hw link = before;
                        // phy.init also installs the link operations, so the expected MAC table
                        // comes from a copy run through them. Using a copy keeps hw_ as phy.init
                        // left it for the comparison.
                        varn_init_mac_link_ops_Q503em(&link);
                        e.mac = link.mac.ops;
                        // An SFP type other than 0xFFFF clears reset, but PHY types 7 and 28 set
                        // their own reset further down, so this rule has to come before theirs.
                        if (sfp_type != 0xFFFF) e.phy.reset = nullptr;
                        // The media query behind the link operations sets
                        // the SGMII type on 0x15C6/0x15C7, after identification.
                        const uint32_t type = d == 0x15C6 || d == 0x15C7 ? 27u : phy_type;
                        // On 0x15C6 and 0x15C7 type is 27 whatever the stub answered, so even with
                        // a stubbed 4 they end with a null setup_link and not the KR function.
                        if (type == 4) e.phy.setup_link = varn_setup_kr_q503em;
                        if (type == 5) e.phy.setup_link = varn_setup_kx4_q503em;
                        if (type == 6) e.phy.setup_link = nullptr;
                        if (type >= 4 && type <= 6) {
                            // Overrides the q503a pair set above: 0x15C8 with PHY type 4 ends with
                            // the q503em accessors, while its mask keeps the port bit.
                            e.phy.read_reg = varn_read_phy_reg_q503em;
                            e.phy.write_reg = varn_write_phy_reg_q503em;
                        }
                        if (type == 7) {
                            e.phy.setup_internal_link = varn_setup_internal_phy_t_q503em;
                            // Only kind 1 gets this function, and only with bits 6 and 7 both
                            // clear; with 0x40 or 0x80 the slot keeps its former value.
                            if (device.kind == 1 && lplu_bits == 0) e.phy.enter_lplu = varn_enter_lplu_t_q503em;
                            e.phy.handle_lasi = varn_handle_lasi_ext_t_q503em;
                            e.phy.reset = varn_reset_phy_t_Q503em;
                        }
                        if (type == 8) {
                            e.phy.setup_link = nullptr;
                            e.phy.reset = nullptr;
                        }
                        if (type == 27) e.phy.setup_link = nullptr;
                        if (type == 28) {
                            e.phy.setup_link = varn_setup_fw_link;
                            e.phy.reset = varn_reset_fw_phy;
                        }
                        e.phy.identify = StubIdentify;
                        EXPECT_EQ(Differences(TablesOf(hw_), e), "");
                        EXPECT_EQ(hw_.phy.phy_semaphore_mask, mask);
                    }
                }
            }
        }
    }
    // 22 embedded devices, 2 ports, 9 PHY types, 2 SFP types and 3 bit settings make 2376
    // combinations. Changing the length of one of those lists makes this fail until its factor is
    // updated.
    EXPECT_EQ(combinations, 22u * 2u * 9u * 2u * 3u);
}

}  // namespace q503_phy_init
}  // namespace q503_tables
}  // namespace tengigabit_test
