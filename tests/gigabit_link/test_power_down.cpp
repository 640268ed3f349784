// The copper PHY's power-down of each MAC family: register 0 bit 11 set,
// unless the manageability keeps the PHY in use (the SMBus enable of MANC
// on the older parts, the firmware's PHY-reset block on the later ones).
#include "link_fixture.h"

namespace gigabit_link_test {
namespace {

using PowerDownTest = LinkTest;

TEST_F(PowerDownTest, ThePhyPowersDownUnlessTheManageabilityUsesIt) {
    constexpr uint16_t kPowerDown = 1u << 11;
    struct Case {
        const char* name;
        uint16_t device_id;
        Family family;
        uint32_t phy_id;
        uint32_t manageability;  // MANC bits that keep the PHY powered
        void (*slot)(pelk_hw*);
    };
    const Case cases[] = {
        {"Q301", 0x100E, Family::kClassic, 0x01410C20, 1u << 0, pelk_power_down_phy_copper_q301},
        {"Q302", 0x1076, Family::kClassic, 0x02A80380, 1u << 0, pelk_power_down_phy_copper_q302},
        {"Q311", 0x105E, Family::kQ311, 0x01410CC0, 1u << 18, pelk_power_down_phy_copper_q311},
        {"Q340LAN", 0x1096, Family::kQ311, 0x01410CA0, 1u << 18, pelk_power_down_phy_copper_q340lan},
    };
    for (const Case& c : cases) {
        for (bool managed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (managed ? " managed" : ""));
            Config config;
            config.family = c.family;
            config.phy_id = c.phy_id;
            if (c.family == Family::kClassic) {
                config.eeprom = gigabit_test::EepromKind::kMicrowire;
                config.nvm_words = 64;
            }
            InstallPart(config, c.device_id);
            ASSERT_EQ(pelk_init_phy_params(&hw_), 0);
            ASSERT_EQ(hw_.phy.ops.power_down, c.slot);
            if (managed) device_->firmware.manc |= c.manageability;
            device_->phy().Poke(0, 0x1140);
            pelk_power_down_phy(&hw_);
            EXPECT_EQ(device_->phy().Peek(0), managed ? 0x1140 : 0x1140 | kPowerDown);
        }
    }
}

}  // namespace
}  // namespace gigabit_link_test

namespace gigabit_link_test {
namespace {

// Low-power link-up in the PHY power management register (0x0E14), read,
// changed and written back: the Q320's bit 1 (D0) and bit 2 (D3) with
// SmartSpeed in bit 0, the Q406's bits 6 and 11 (D0) and 3, 9 and 12 (D3).
TEST_F(PowerDownTest, LowPowerLinkUpBitsOfThePowerManagementRegister) {
    constexpr uint32_t kPhpm = 0x0E14;
    struct Case {
        const char* name;
        int32_t (*set)(pelk_hw*, bool);
        bool active;
        uint16_t smart_speed;  // 1 on, 2 off, 0 as it is
        uint16_t advertised;
        uint32_t before, after;
    };
    const Case cases[] = {
        {"Q320 D0 on", pelk_set_d0_lplu_state_q320, true, 1, 0x2F, 0xA5000001, 0xA5000002},
        {"Q320 D0 off, SmartSpeed on", pelk_set_d0_lplu_state_q320, false, 1, 0x2F, 0xA5000002, 0xA5000001},
        {"Q320 D0 off, SmartSpeed off", pelk_set_d0_lplu_state_q320, false, 2, 0x2F, 0xA5000003, 0xA5000000},
        {"Q320 D0 off, SmartSpeed kept", pelk_set_d0_lplu_state_q320, false, 0, 0x2F, 0xA5000003, 0xA5000001},
        {"Q320 D3 on", pelk_set_d3_lplu_state_q320, true, 1, 0x0F, 0xA5000001, 0xA5000004},
        {"Q320 D3 on, other speeds advertised", pelk_set_d3_lplu_state_q320, true, 1, 0x2E, 0xA5000001, 0xA5000001},
        {"Q320 D3 off", pelk_set_d3_lplu_state_q320, false, 1, 0x2F, 0xA5000004, 0xA5000001},
        {"Q406 D0 on", pelk_set_d0_lplu_state_q406, true, 0, 0x2F, 0xA5000001, 0xA5000841},
        {"Q406 D0 off", pelk_set_d0_lplu_state_q406, false, 0, 0x2F, 0xA5001E49, 0xA5001609},
        {"Q406 D3 on", pelk_set_d3_lplu_state_q406, true, 0, 0x2F, 0xA5000001, 0xA5001209},
        {"Q406 D3 off", pelk_set_d3_lplu_state_q406, false, 0, 0x2F, 0xA5001E49, 0xA5000C41},
    };
    Install(Config{}, 0x1533);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hw_.phy.smart_speed = c.smart_speed;
        hw_.phy.autoneg_advertised = c.advertised;
        device_->Poke(kPhpm, c.before);
        EXPECT_EQ(c.set(&hw_, c.active), 0);
        EXPECT_EQ(device_->Peek(kPhpm), c.after);
    }
}

}  // namespace
}  // namespace gigabit_link_test
